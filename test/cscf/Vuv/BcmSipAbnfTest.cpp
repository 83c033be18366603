// The extension-header codec through the codec engine: its tables, the generic values, the
// visited-network, Feature-Caps and UE-flow roots decoded, written back, printed, and their
// failures (error numbers, error trails, output sizes, the arena running out).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "cscf/Vuv/BcmSipAbnf.h"
#include "cscf/Vuv/BcmSipAbnfInt.h"

namespace bcmsipabnftest {

// A copy of the bytes in a heap block of exactly their size: a read past the end is caught.
class Exact {
 public:
  // The block carries no terminating NUL, so a decoder that runs on to one instead of using the
  // length it was given leaves the block. An empty text still gets one byte, which is left unset,
  // and the copy is skipped.
  explicit Exact(const std::string &s) : mBuf(new char[s.size() ? s.size() : 1]) {
    if (!s.empty()) memcpy(mBuf.get(), s.data(), s.size());
  }
  char *data() { return mBuf.get(); }

 private:
  std::unique_ptr<char[]> mBuf;
};

// Built from pointer and length, since the content of a quoted string may hold bytes of many
// kinds, such as tab and 0xFF in the tests below. The surrounding quotes are not part of the
// value, and a backslash pair is still in it as two characters.
std::string qstr(const BCM_QStr &q) { return std::string(q.value, q.length); }

// The text of a generic value as "kind:text".
std::string genVal(const BCM_GenVal &v) {
  // Two tags are read in turn: the outer one picks host, quoted string or token, and for a host
  // the inner one picks the form. An unknown inner tag gives "host?" and an unknown outer one "?",
  // so a wrong record shows up as a text mismatch. An IPv6 literal comes without its brackets.
  switch (v.choice) {
    case BCM_GenVal_mHostVal_chosen:
      switch (v.u.mHostVal.choice) {
        case BCM_HostVal_mIpv4_chosen:
          return std::string("ipv4:") + v.u.mHostVal.u.mIpv4;
        case BCM_HostVal_mIpv6literal_chosen:
          return std::string("ipv6:") + v.u.mHostVal.u.mIpv6literal;
        case BCM_HostVal_mHostNameVal_chosen:
          return std::string("host:") + v.u.mHostVal.u.mHostNameVal;
      }
      return "host?";
    case BCM_GenVal_mQStr_chosen:
      return "qstr:" + qstr(v.u.mQStr);
    case BCM_GenVal_mToken_chosen:
      return std::string("token:") + v.u.mToken;
  }
  return "?";
}

class BcmSipAbnfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test opens its own engine handle, so error number, error trail and used length from one
    // test do not reach the next. The assertion is fatal, which keeps a test body from running
    // with a null handle.
    g = apGlbInit(static_cast<const ApGlbEntry *>(BcmSipAbnf));
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override { apGlbClose(g); }

  // Decodes text with a root into a fresh arena of size bytes without pointer places.
  Boolean dec(uint16_t root, const std::string &text, uint32_t size = 32768) {
    // The arena is refilled with zeros and set up again on each call. Records from an earlier
    // decode are therefore gone: a test must copy what it needs, or fetch its node pointers anew,
    // before it decodes again.
    mArena.assign(size, 0);
    EXPECT_EQ(genSlistInit(mArena.data(), size, 0), uTrue);
    // The text block is held in a member and so outlives this call, until the next decode replaces
    // it.
    mText = std::make_unique<Exact>(text);
    // Cleared first, so that the record of an earlier decode cannot be mistaken for the result of
    // this one.
    mRec = nullptr;
    // The length is passed as 16 bits, so a text must stay below 65536 bytes. The longest one
    // here, 9999 parameters of two bytes after "icid-value=a", is 20010 bytes.
    return apGlbDecode(g, root, mText->data(), static_cast<uint16_t>(text.size()), mArena.data(),
                       &mRec);
  }
  // The visited-network and UE-flow roots are lists: mRec points to a slot that holds the address
  // of the first node, hence the second dereference. For Feature-Caps mRec points to the record
  // itself. The cast must match the root just decoded, because mRec carries no type.
  const BCM_PVisitNetIDValue_ *vnet() { return *static_cast<BCM_PVisitNetIDValue_ **>(mRec); }
  const BCM_TFeatureCapsValue *caps() { return static_cast<BCM_TFeatureCapsValue *>(mRec); }
  const BCM_PUEFlowInfoValue_ *flow() { return *static_cast<BCM_PUEFlowInfoValue_ **>(mRec); }

  // The encoded text, or "" with ok uFalse.
  std::string enc(uint16_t root, void *rec, uint16_t size = 4096, Boolean *ok = nullptr) {
    // The buffer is filled with 'x', so a NUL found behind the text must have been written by the
    // encoder and was not there by chance.
    std::vector<char> out(size, 'x');
    char *p = out.data();
    // Starts at a value that no buffer used here could hold as a length.
    uint16_t len = 0xFFFF;
    Boolean r = apGlbEncode(g, root, rec, &p, &len, size);
    if (ok != nullptr) *ok = r;
    if (r != uTrue) return std::string();
    // The reported length does not count the NUL, so a successful encode needs one byte more than
    // the text: "net;aa=b;cc=d" has 13 bytes and needs a size of 14.
    EXPECT_EQ(out[len], '\0');
    return std::string(out.data(), len);
  }
  // The error trail of an encode into exactly size bytes, which must fail with error 5.
  std::string encFail(uint16_t root, void *rec, uint16_t size) {
    // Starts as uTrue so that the check below depends on what enc reports. The result text is
    // dropped, and the trail is returned as a copy, which stays readable after further engine
    // calls. A trail gives the reason in brackets, then the rule names from the innermost
    // outwards.
    Boolean ok = uTrue;
    enc(root, rec, size, &ok);
    EXPECT_EQ(ok, uFalse) << "size " << size;
    EXPECT_EQ(g->mErrNo, 5);
    return g->mErrMsg;
  }
  std::string trace(uint16_t root, void *rec, Boolean octet = uTrue, uint16_t size = 8192,
                    Boolean *ok = nullptr) {
    // As in enc, the 'x' filling shows whether a NUL was really written. It is looked for on
    // failure too, since a listing cut short must still be a terminated string. With octet set to
    // uFalse quoted strings are listed in hexadecimal instead of as text.
    std::vector<char> out(size, 'x');
    Boolean r = apGlbTrace(g, root, rec, out.data(), size, octet);
    if (ok != nullptr) *ok = r;
    EXPECT_NE(memchr(out.data(), '\0', size), nullptr) << "listing ends with a NUL";
    return r == uTrue ? std::string(out.data()) : std::string();
  }
  // Decode, write back, decode what was written and write it again: the same text twice.
  std::string roundTrip(uint16_t root, const std::string &text) {
    // The first encode brings the text to its normal form, without optional blanks and with known
    // names in lower case. That form must then reproduce itself. The text is a copy, so the second
    // decode may reuse the arena that held the first record.
    EXPECT_EQ(dec(root, text), uTrue) << text;
    std::string once = enc(root, mRec);
    EXPECT_EQ(dec(root, once), uTrue) << once;
    EXPECT_EQ(enc(root, mRec), once);
    return once;
  }

  // Besides the tables, the handle carries the results of the latest call: mErrNo, mErrMsg and
  // mInStrUsedLen. Read them before the next encode, decode or trace.
  ApGlb *g = nullptr;
  // Holds the decoded records; its size is what dec was asked for, so tests can make it run out.
  std::vector<char> mArena;
  std::unique_ptr<Exact> mText;
  // Set by dec. For a list root it is the address of the slot with the first node, for
  // Feature-Caps and P-Charging-Vector the address of the record.
  void *mRec = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Tables

TEST_F(BcmSipAbnfTest, DescriptorAndRootRows) {
  EXPECT_EQ(BcmSipAbnf_BCM_Entry.mGlbKind, apGlbKind_Generated);
  EXPECT_EQ(BcmSipAbnf_BCM_Entry.mPDUNum, 8);
  EXPECT_EQ(BcmSipAbnf_BCM_Entry.mSrcArr, BcmSipAbnf_BCM_SrcArr);
  EXPECT_EQ(BcmSipAbnf_BCM_Entry.mCutArr, BcmSipAbnf_BCM_CutArr);
  EXPECT_EQ(BcmSipAbnf_BCM_Entry.mPDUArray, nullptr);
  EXPECT_EQ(BcmSipAbnf_BCM_Entry.mGenMEleArray, nullptr);
  const char *names[] = {"BCM_PVisitNetIDValue",     "BCM_PChargingFnAddrValue",
                         "BCM_PChargingVectorValue", "BCM_SecurityClient",
                         "BCM_SecurityServer",       "BCM_SecurityVerify",
                         "BCM_TFeatureCapsValue",    "BCM_PUEFlowInfoValue"};
  // Kind 4 marks the roots whose record is a pointer to a list, kind 3 the two whose record is a
  // structure, at positions 2 and 6. The accessors of the fixture and the sizes checked below
  // follow the same split.
  const uint16_t kinds[] = {4, 4, 3, 4, 4, 4, 3, 4};
  for (uint16_t i = 0; i < 8; ++i) {
    const ApGlbSrc &row = BcmSipAbnf_BCM_SrcArr[i];
    // A row's number must equal its position in the table, so rows cannot be reordered without
    // changing the root numbers.
    EXPECT_EQ(row.mId, i);
    EXPECT_EQ(row.mIsLCmp, 1);
    EXPECT_STREQ(row.mRuleName, names[i]);
    EXPECT_EQ(row.mVarType, kinds[i]) << i;
  }
  // A list root is as large as one pointer, however long the list is; a structure root has the
  // size of its record.
  EXPECT_EQ(BcmSipAbnf_BCM_SrcArr[0].mSize, sizeof(void *));
  EXPECT_EQ(BcmSipAbnf_BCM_SrcArr[6].mSize, sizeof(BCM_TFeatureCapsValue));
  EXPECT_EQ(BcmSipAbnf_BCM_SrcArr[7].mSize, sizeof(void *));
  // A root beyond the table is refused by the engine.
  char text[] = "x";
  // Root 8 is the first one past the eight rows. The text buffer is also passed as the arena,
  // although it was not set up as one, so the refusal has to come before the arena is used.
  EXPECT_EQ(apGlbDecode(g, 8, text, 1, text, &mRec), uFalse);
}

TEST_F(BcmSipAbnfTest, LiteralTableRowByRow) {
  // The expected text is a std::string because the entry at 42 contains a NUL; a plain C string
  // would end there.
  struct Row {
    int at;
    std::string text;
  } rows[] = {{0, ""},
              {1, ";"},
              {3, ","},
              {5, "\t"},
              {7, " "},
              {9, " "},
              {11, "="},
              {13, " "},
              {15, "A"},
              {17, "A"},
              {19, "0"},
              {21, "0"},
              {23, "\r\n"},
              {26, "="},
              {28, "["},
              {30, "]"},
              {32, "0"},
              {34, "0"},
              {36, "\t"},
              {38, "\""},
              {40, "\""},
              {42, std::string("\\\0", 2)},
              {45, ";"},
              {47, ","},
              {49, ";"},
              {51, "ccf="},
              {56, "ecf="},
              {61, "icid-value="},
              {73, ";"},
              {75, "icid-generated-at="},
              {94, "orig-ioi="},
              {104, "term-ioi="},
              {114, "cha="},
              {119, ","},
              {121, ","},
              {123, ","},
              {125, ";"},
              {127, "q="},
              {130, "alg="},
              {135, "prot="},
              {141, "mod="},
              {146, "ealg="},
              {152, "spi-c="},
              {159, "spi-s="},
              {166, "port-c="},
              {174, "port-s="},
              {182, "*"},
              {184, ";"},
              {186, "+g.3gpp.loopback="},
              {204, "+g.3gpp.trf="},
              {217, "+g.3gpp.home-visited="},
              {239, "+g.3gpp.icsi-ref="},
              {257, ","},
              {259, ";"},
              {261, ";"},
              {263, "src="},
              {268, "msrc="},
              {274, "dst="}};
  // An entry is one length byte followed by that many characters, without a terminator. The next
  // entry starts at offset + 1 + length: "ccf=" at 51 has length 4, so "ecf=" must be at 56.
  // Changing the length of a literal moves the offsets of those behind it.
  int next = 0;
  for (const Row &r : rows) {
    // Fatal, because after one wrong offset the following comparisons would read from the middle
    // of an entry.
    ASSERT_EQ(r.at, next) << "entries lie end to end";
    const unsigned char *e = BcmSipAbnf_BCM_CutArr + r.at;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 1), e[0]), r.text) << r.at;
    next = r.at + 1 + e[0];
  }
  // The last entry is "dst=" at 274, and 274 + 1 + 4 = 279. The array has exactly this size, so
  // nothing follows the last entry.
  EXPECT_EQ(next, 279);
  EXPECT_EQ(sizeof(BcmSipAbnf_BCM_CutArr), 279u);
}

TEST_F(BcmSipAbnfTest, ClassMembers) {
  using namespace bcmsipabnf;
  // Samples the ends of the digit and letter ranges and the special characters that a token may
  // hold.
  for (char c : std::string("!%'*+-.~_`09AZaz")) EXPECT_TRUE(_tokBcmSipAbnf_Token_P_1.has(c)) << c;
  // Separators, brackets and blanks are outside the class, which is what makes a token end before
  // them.
  for (char c : std::string("\"(),/:;<=>?@[\\]{|} \t"))
    EXPECT_FALSE(_tokBcmSipAbnf_Token_P_1.has(c));
  // The host of icid-generated-at may contain '#', while the host name of a generic value may not.
  // The charging-vector test relies on this with "pcscf#1".
  EXPECT_TRUE(_tokBcmSipAbnf_HostName_P_1.has('#'));
  EXPECT_FALSE(_tokBcmSipAbnf_HostNameVal_P_5.has('#'));
  // The two host name classes differ in the dot: P_1 leaves it out and P_5 has it, so one cannot
  // stand in for the other.
  EXPECT_FALSE(_tokBcmSipAbnf_HostNameVal_P_1.has('.'));
  EXPECT_TRUE(_tokBcmSipAbnf_HostNameVal_P_5.has('.'));
  EXPECT_TRUE(_tokBcmSipAbnf_HEXDIG.has('f') && _tokBcmSipAbnf_HEXDIG.has('F'));
  EXPECT_FALSE(_tokBcmSipAbnf_HEXDIG.has('g'));
  // This class accepts '0' and refuses '1', in line with the security tests, where "q=1.000" is
  // read and "q=1.5" is not.
  EXPECT_TRUE(_tokBcmSipAbnf_SecQValue_P_10.has('0') && !_tokBcmSipAbnf_SecQValue_P_10.has('1'));
}

// ---------------------------------------------------------------------------------------------
// Generic values, as the value of an icsi-ref indicator

TEST_F(BcmSipAbnfTest, GenericValueForms) {
  // 128 bytes is the longest quoted content that decodes; one more and the value does not match at
  // all.
  const std::string q128(128, 'q');
  // A value that does not match leaves the indicator out and the text after the star over
  // (error 36, 1 byte used); one that matches a prefix leaves the rest over.
  struct Case {
    std::string value;
    std::string want;  // "" when the decode fails
    size_t used;       // of the value, when it fails
  } cases[] = {
      {"10.0.0.1", "ipv4:10.0.0.1", 0},
      {"999.1.1.1", "ipv4:999.1.1.1", 0},  // numbers are not checked
      {"1.2.3", "host:1.2.3", 0},
      {"a.b", "host:a.b", 0},
      {"-x.y-z.", "host:-x.y-z.", 0},
      {"1234.1.1.1", "host:1234.1.1.1", 0},  // four digits are no IPv4 group
      {"1234", "token:1234", 0},
      {"abc", "token:abc", 0},
      {"a.", "token:a.", 0},
      {"~x", "token:~x", 0},
      {"[2001:db8::1]", "ipv6:2001:db8::1", 0},
      {"[::1]", "ipv6:::1", 0},
      {"[1::]", "ipv6:1::", 0},
      {"[ABCD:ef01::2:3]", "ipv6:ABCD:ef01::2:3", 0},
      {"\"a b\"", "qstr:a b", 0},
      {"\"\"", "qstr:", 0},
      {"\"a\\\"b\\\\\"", "qstr:a\\\"b\\\\", 0},  // quoted pairs kept as written
      {"\"\t\xff\x7f\"", "qstr:\t\xff\x7f", 0},
      {"\"" + q128 + "\"", "qstr:" + q128, 0},
      {"\"v\" \t", "qstr:v", 0},  // white space after a quoted string is its own
      // Failures.
      {"1.2.3.4.5", "", 7},      // the IPv4 form is kept: ".5" is left over
      {"10.0.0.1:5060", "", 8},  // no port in a host value
      {"abc ", "", 3},           // white space after a token is not taken
      {"abc\t", "", 3},
      {"a,b", "", 1},
      {"[::ffff:10.0.0.1]", "", 0},  // "10" is taken as a hex group
      {"[12345::1]", "", 0},         // a hex group holds 4 digits at most
      {"[::1", "", 0},
      {"\"" + q128 + "q\"", "", 0},  // 129 bytes
      {"\"a\\\r\"", "", 0},          // a backslash before CR ends the content
      {"\"open", "", 0},
      {"", "", 0},
      {"=", "", 0},
  };
  for (const Case &c : cases) {
    // The text before the value is 19 bytes long: "*;" and the 17 bytes of the indicator name with
    // its equal sign.
    std::string text = "*;+g.3gpp.icsi-ref=" + c.value;
    Boolean ok = dec(BCM_TFeatureCapsValue_PDU, text);
    if (c.want.empty()) {
      EXPECT_EQ(ok, uFalse) << c.value;
      EXPECT_EQ(g->mErrNo, 36) << c.value;
      // When part of the value matched, the count covers the prefix and that part. For "1.2.3.4.5"
      // the text has 28 bytes, and 28 - 9 + 7 = 26 are used. When no part matched, the whole
      // indicator is given back and the star alone counts.
      EXPECT_EQ(g->mInStrUsedLen, c.used == 0 ? 1 : text.size() - c.value.size() + c.used)
          << c.value;
      continue;
    }
    // Fatal, since the lines below follow pointers in the decoded record.
    ASSERT_EQ(ok, uTrue) << c.value;
    const BCM_TFeaCapsPrmList_ *n = caps()->mTFeaCapsPrmList;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value.choice, BCM_TFeaCapsPrm_micsi_chosen);
    EXPECT_EQ(genVal(n->value.u.micsi), c.want) << c.value;
    EXPECT_EQ(n->next, nullptr);
    // The whole text must be used, including the blanks that follow a quoted string, as in the
    // case "\"v\" \t".
    EXPECT_EQ(g->mInStrUsedLen, text.size());
  }
}

TEST_F(BcmSipAbnfTest, WhiteSpaceAroundSeparators) {
  // One line break at most, and only when SP or HT follows it.
  for (const char *text : {"* ; +g.3gpp.trf = x", "*\t;\t+g.3gpp.trf\t=\tx",
                           "*\r\n ;\r\n\t+g.3gpp.trf \r\n = \n x", "*\r ;+g.3gpp.trf=\r x"}) {
    // The accepted texts include a bare CR and a bare LF as well as CRLF, each followed by a
    // blank. Blanks may stand before and after both the semicolon and the equal sign.
    ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, text), uTrue) << text;
    EXPECT_EQ(genVal(caps()->mTFeaCapsPrmList->value.u.mtrf), "token:x");
  }
  // In order: no blank after the line break, two line breaks in one gap, a line break directly
  // before the semicolon, and a blank before the star.
  for (const char *text : {"*;+g.3gpp.trf=\r\nx", "*;+g.3gpp.trf=\r\n \r\n x", "*\n;+g.3gpp.trf=x",
                           " *;+g.3gpp.trf=x"})
    EXPECT_EQ(dec(BCM_TFeatureCapsValue_PDU, text), uFalse) << text;
}

// ---------------------------------------------------------------------------------------------
// P-Visited-Network-ID

TEST_F(BcmSipAbnfTest, VisitedNetworkDecodes) {
  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU, "visited1"), uTrue);
  const BCM_PVisitNetIDValue_ *n = vnet();
  EXPECT_EQ(n->value.choice, BCM_VNetworkSpec_mToken_chosen);
  EXPECT_STREQ(n->value.u.mToken, "visited1");
  // Without parameters the presence bit is clear and the list pointer is null as well.
  EXPECT_EQ(n->value.bit_mask, 0);
  EXPECT_EQ(n->value.mGenParmList, nullptr);
  EXPECT_EQ(n->next, nullptr);

  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU,
                "\"Visited network number 1\" ; a=b;c, other.net;x=\"y\";z=[::1]"),
            uTrue);
  n = vnet();
  EXPECT_EQ(n->value.choice, BCM_VNetworkSpec_mQStr_chosen);
  EXPECT_EQ(qstr(n->value.u.mQStr), "Visited network number 1");
  // Parameters after a semicolon belong to the specification they follow; a comma starts the next
  // specification. Here the first one owns "a" and "c", the second "x" and "z".
  ASSERT_EQ(n->value.bit_mask, BCM_VNetworkSpec_mGenParmList_present);
  const BCM_GenParmList_ *p = n->value.mGenParmList;
  EXPECT_STREQ(p->value.mPrmName, "a");
  EXPECT_EQ(p->value.bit_mask, BCM_GenPrm_mPrmValue_present);
  EXPECT_EQ(genVal(p->value.mPrmValue), "token:b");
  p = p->next;
  EXPECT_STREQ(p->value.mPrmName, "c");
  // "c" has no equal sign, so its presence bit is clear and its value member must not be read.
  EXPECT_EQ(p->value.bit_mask, 0);
  EXPECT_EQ(p->next, nullptr);
  n = n->next;
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n->value.u.mToken, "other.net");
  p = n->value.mGenParmList;
  EXPECT_EQ(genVal(p->value.mPrmValue), "qstr:y");
  // The brackets are dropped in decoding, so "[::1]" is stored as "::1". The encoder puts them
  // back.
  EXPECT_EQ(genVal(p->next->value.mPrmValue), "ipv6:::1");
  EXPECT_EQ(n->next, nullptr);

  // A token of 200 characters and one with a percent sign are taken whole.
  std::string longTok(200, 't');
  // The limit of 128 bytes applies to quoted content, not to a token.
  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU, longTok), uTrue);
  EXPECT_EQ(std::string(vnet()->value.u.mToken), longTok);
  // The percent sign is an ordinary token character. The text stays "net%41" and is not turned
  // into "netA".
  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU, "net%41"), uTrue);
  EXPECT_STREQ(vnet()->value.u.mToken, "net%41");
}

TEST_F(BcmSipAbnfTest, VisitedNetworkFailures) {
  struct Case {
    std::string text;
    uint16_t errNo;
  } cases[] = {
      {"\"quoted\"token", 36},  // no semicolon before the token
      {"\"" + std::string(129, 'v') + "\"", 1},
      {"a;b=", 36},  // the "=" without a value is left over
      {"a;b= ", 36},
      {"a;", 36},
      {"a,", 36},
      {",a", 1},
      {"@net", 1},
      {"a b", 36},
  };
  // Error 36 means that a valid beginning was read and text is left over: from "a;" the "a" is
  // taken and the semicolon stays. Error 1 means that not even the first specification could be
  // read, as with ",a" or quoted content of 129 bytes.
  for (const Case &c : cases) {
    EXPECT_EQ(dec(BCM_PVisitNetIDValue_PDU, c.text), uFalse) << c.text;
    EXPECT_EQ(g->mErrNo, c.errNo) << c.text;
  }
  // The engine refuses an empty value before the codec sees it.
  char empty[1] = {'\0'};
  // The arena is prepared as dec does it, so the length of 0 is what the engine has to object to.
  mArena.assign(32768, 0);
  genSlistInit(mArena.data(), 32768, 0);
  EXPECT_EQ(apGlbDecode(g, BCM_PVisitNetIDValue_PDU, empty, 0, mArena.data(), &mRec), uFalse);
}

TEST_F(BcmSipAbnfTest, VisitedNetworkEncodesAndPrints) {
  EXPECT_EQ(roundTrip(BCM_PVisitNetIDValue_PDU, "visited1"), "visited1");
  // Blanks and the folded line around separators disappear, while the blank inside the quotes
  // belongs to the value and stays.
  EXPECT_EQ(roundTrip(BCM_PVisitNetIDValue_PDU,
                      "\"Visited 1\" ;a = b ; c,\r\n other.net;x=\"y\";z=[::1];w=1.2.3.4"),
            "\"Visited 1\";a=b;c,other.net;x=\"y\";z=[::1];w=1.2.3.4");

  // Covers the forms a value can take in a listing. Nodes of a list are printed as siblings at one
  // depth, two blanks per level, and an absent value has no block, as for "c". Under mPrmValue the
  // form follows directly, without the mGenVal level that named parameters such as mtrf have.
  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU, "\"Vi\" ;a=b;c,net;h=x.y;i=1.2.3.4;j=[::1]"), uTrue);
  EXPECT_EQ(trace(BCM_PVisitNetIDValue_PDU, mRec),
            "pointer PVisitNetIDValue ::\n"
            "{\n"
            "  mVNetworkSpec {\n"
            "    mQStr 'Vi'\n"
            "    mGenParmList {\n"
            "      mGenPrm {\n"
            "        mPrmName a\n"
            "        mPrmValue {\n"
            "          mToken b\n"
            "        }\n"
            "      }\n"
            "      mGenPrm {\n"
            "        mPrmName c\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mVNetworkSpec {\n"
            "    mToken net\n"
            "    mGenParmList {\n"
            "      mGenPrm {\n"
            "        mPrmName h\n"
            "        mPrmValue {\n"
            "          mHostVal {\n"
            "            mHostNameVal x.y\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mGenPrm {\n"
            "        mPrmName i\n"
            "        mPrmValue {\n"
            "          mHostVal {\n"
            "            mIpv4 1.2.3.4\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mGenPrm {\n"
            "        mPrmName j\n"
            "        mPrmValue {\n"
            "          mHostVal {\n"
            "            mIpv6literal ::1\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  // Quoted strings in hexadecimal.
  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU, "\"a\xff\""), uTrue);
  // With uFalse the two bytes 'a' and 0xFF are listed as 61FF, so bytes that cannot be printed
  // remain readable.
  EXPECT_EQ(trace(BCM_PVisitNetIDValue_PDU, mRec, uFalse),
            "pointer PVisitNetIDValue ::\n{\n  mVNetworkSpec {\n    mQStr '61FF'H\n  }\n}\n");
}

TEST_F(BcmSipAbnfTest, VisitedNetworkEncodeFailures) {
  ASSERT_EQ(dec(BCM_PVisitNetIDValue_PDU, "net;aa=b;cc=d"), uTrue);
  // "net;aa=b;" fits, the second parameter's name does not.
  EXPECT_EQ(encFail(BCM_PVisitNetIDValue_PDU, mRec, 10),
            "[Buffer Space too small] GenPrm GenParmList VNetworkSpec PVisitNetIDValue ");
  // All 13 characters fit but the NUL does not. This is noticed after the rules have finished, so
  // the reason is another one and the trail names the root alone.
  EXPECT_EQ(encFail(BCM_PVisitNetIDValue_PDU, mRec, 13), "[Enc Space too small] PVisitNetIDValue ");
  EXPECT_EQ(enc(BCM_PVisitNetIDValue_PDU, mRec, 14), "net;aa=b;cc=d");
  // Every output size from 1 up fails cleanly until the text and its NUL fit.
  for (uint16_t size = 1; size < 14; ++size) encFail(BCM_PVisitNetIDValue_PDU, mRec, size);

  // Records a caller got wrong.
  auto *node = vnet();
  // The presence bit stays set while the list is null, a contradiction the encoder has to report
  // before it follows the pointer. The const_cast is allowed because the node lives in the
  // fixture's own writable arena.
  const_cast<BCM_PVisitNetIDValue_ *>(node)->value.mGenParmList = nullptr;
  EXPECT_EQ(encFail(BCM_PVisitNetIDValue_PDU, mRec, 100),
            "[genParmList NULL] GenParmList VNetworkSpec PVisitNetIDValue ");
  // The list is still null from the step before, yet the trail reports the choice, so the choice
  // is looked at first.
  const_cast<BCM_PVisitNetIDValue_ *>(node)->value.choice = 3;
  EXPECT_EQ(encFail(BCM_PVisitNetIDValue_PDU, mRec, 100),
            "[VNetworkSpec choice] VNetworkSpec PVisitNetIDValue ");
  // The slot passed as the record is valid, but the first node in it is null. An empty list cannot
  // be written.
  BCM_PVisitNetIDValue_ *none = nullptr;
  EXPECT_EQ(encFail(BCM_PVisitNetIDValue_PDU, &none, 100),
            "[pVisitNetIDValue NULL] PVisitNetIDValue ");
  // Encoding and listing report the same record fault with the same trail.
  Boolean ok = uTrue;
  trace(BCM_PVisitNetIDValue_PDU, &none, uTrue, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[pVisitNetIDValue NULL] PVisitNetIDValue ");
}

TEST_F(BcmSipAbnfTest, QuotedStringOutputSizes) {
  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.trf=\"<sip:as@x>\""), uTrue);
  const std::string text = "*;+g.3gpp.trf=\"<sip:as@x>\"";
  // The text is 26 bytes long. Size 27 is just enough, 25 stops at the closing quote inside
  // GenVal, and 26 stops at the NUL, after the rules are done.
  EXPECT_EQ(enc(BCM_TFeatureCapsValue_PDU, mRec, static_cast<uint16_t>(text.size() + 1)), text);
  // One byte short of the closing quote, then of the NUL.
  EXPECT_EQ(encFail(BCM_TFeatureCapsValue_PDU, mRec, static_cast<uint16_t>(text.size() - 1)),
            "[Buffer Space too small] GenVal trf TFeaCapsPrm TFeaCapsPrmList TFeatureCapsValue ");
  EXPECT_EQ(encFail(BCM_TFeatureCapsValue_PDU, mRec, static_cast<uint16_t>(text.size())),
            "[Enc Space too small] TFeatureCapsValue ");
}

// ---------------------------------------------------------------------------------------------
// Feature-Caps

TEST_F(BcmSipAbnfTest, FeatureCapsDecodes) {
  // A star alone is a complete value: the bit is clear and the list null.
  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, "*"), uTrue);
  EXPECT_EQ(caps()->bit_mask, 0);
  EXPECT_EQ(caps()->mTFeaCapsPrmList, nullptr);

  // The semicolon before "lr" is inside the quotes and does not start a new indicator. The address
  // is kept as plain quoted text and is not taken apart.
  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.trf=\"<sip:trf.home.net;lr>\""), uTrue);
  ASSERT_EQ(caps()->bit_mask, BCM_TFeatureCapsValue_mTFeaCapsPrmList_present);
  const BCM_TFeaCapsPrmList_ *n = caps()->mTFeaCapsPrmList;
  EXPECT_EQ(n->value.choice, BCM_TFeaCapsPrm_mtrf_chosen);
  EXPECT_EQ(genVal(n->value.u.mtrf), "qstr:<sip:trf.home.net;lr>");
  EXPECT_EQ(n->next, nullptr);

  // Any order, repeats, literals in either case.
  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU,
                "*;+G.3GPP.TRF=a;+g.3gpp.loopback=10.0.0.1;+g.3gpp.home-visited=net.b;"
                "+g.3gpp.icsi-ref=abc;+g.3gpp.trf=b"),
            uTrue);
  std::vector<std::string> got;
  // The value is read through u.mtrf whatever the choice is. This relies on the members of the
  // union all being generic values at the same place; a member of another type would need a switch
  // here.
  for (n = caps()->mTFeaCapsPrmList; n != nullptr; n = n->next)
    got.push_back(std::to_string(n->value.choice) + "=" + genVal(n->value.u.mtrf));
  // Choice numbers are 1 for loopback, 2 for trf, 3 for home-visited and 4 for icsi-ref. The list
  // keeps the order of the text, and the repeated trf gives a second node instead of replacing the
  // first.
  EXPECT_EQ(got, (std::vector<std::string>{"2=token:a", "1=ipv4:10.0.0.1", "3=host:net.b",
                                           "4=token:abc", "2=token:b"}));

  // Refused are unknown indicators, a value without the star, an indicator without a value, and a
  // second element after a comma or a second star.
  for (const char *text : {"*;+sip.instance=x", "+g.3gpp.trf=x", "*;+g.3gpp.trf",
                           "*;+g.3gpp.trf=x,*", "*;+g.3gpp.trf=x;+sip.y=z", "**", "x"})
    EXPECT_EQ(dec(BCM_TFeatureCapsValue_PDU, text), uFalse) << text;
}

TEST_F(BcmSipAbnfTest, FeatureCapsEncodesAndPrints) {
  EXPECT_EQ(roundTrip(BCM_TFeatureCapsValue_PDU, "*"), "*");
  // Names are written in the spelling of the literal table, so "+G.3gpp.Trf" comes back in lower
  // case, while values and their order stay as read.
  EXPECT_EQ(roundTrip(BCM_TFeatureCapsValue_PDU,
                      "* ; +G.3gpp.Trf = \"<sip:a@b>\";+g.3gpp.loopback=[::1];"
                      "+g.3gpp.home-visited=v.net;+g.3gpp.icsi-ref=x"),
            "*;+g.3gpp.trf=\"<sip:a@b>\";+g.3gpp.loopback=[::1];+g.3gpp.home-visited=v.net;"
            "+g.3gpp.icsi-ref=x");

  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.trf=\"q\";+g.3gpp.loopback=1.2.3.4"), uTrue);
  EXPECT_EQ(trace(BCM_TFeatureCapsValue_PDU, mRec),
            "value TFeatureCapsValue ::\n"
            "{\n"
            "  mTFeaCapsPrmList {\n"
            "    mTFeaCapsPrm {\n"
            "      mtrf {\n"
            "        mGenVal {\n"
            "          mQStr 'q'\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    mTFeaCapsPrm {\n"
            "      mloopback {\n"
            "        mGenVal {\n"
            "          mHostVal {\n"
            "            mIpv4 1.2.3.4\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, "*"), uTrue);
  EXPECT_EQ(trace(BCM_TFeatureCapsValue_PDU, mRec), "value TFeatureCapsValue ::\n{\n}\n");

  // A listing that does not fit fails and still ends with a NUL.
  ASSERT_EQ(dec(BCM_TFeatureCapsValue_PDU, "*;+g.3gpp.icsi-ref=abc"), uTrue);
  Boolean ok = uTrue;
  // The first three lines of the listing take 50 bytes and the fourth needs 19 more, so 60 bytes
  // end inside the list.
  trace(BCM_TFeatureCapsValue_PDU, mRec, uTrue, 60, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 5);
  // Compares the reason and leaves the rule names behind it open, so the test does not depend on
  // the depth at which the room ran out.
  EXPECT_EQ(std::string(g->mErrMsg).rfind("[Trace Space too small] ", 0), 0u) << g->mErrMsg;

  // Records a caller got wrong.
  BCM_TFeatureCapsValue bad = {BCM_TFeatureCapsValue_mTFeaCapsPrmList_present, nullptr};
  EXPECT_EQ(encFail(BCM_TFeatureCapsValue_PDU, &bad, 100),
            "[tFeaCapsPrmList NULL] TFeaCapsPrmList TFeatureCapsValue ");
  trace(BCM_TFeatureCapsValue_PDU, &bad, uTrue, 500, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[tFeaCapsPrmList NULL] TFeaCapsPrmList TFeatureCapsValue ");
  BCM_TFeaCapsPrmList_ node = {};
  // One above the highest indicator number, 4. From here on each step repairs the fault before it
  // and plants one a level deeper, so the trail grows by the rule names in between.
  node.value.choice = 5;
  bad.mTFeaCapsPrmList = &node;
  EXPECT_EQ(encFail(BCM_TFeatureCapsValue_PDU, &bad, 100),
            "[TFeaCapsPrm choice] TFeaCapsPrm TFeaCapsPrmList TFeatureCapsValue ");
  node.value.choice = BCM_TFeaCapsPrm_micsi_chosen;
  // 4 names none of the three forms of a generic value. The indicator adds its own name, "icsi",
  // to the trail.
  node.value.u.micsi.choice = 4;
  EXPECT_EQ(encFail(BCM_TFeatureCapsValue_PDU, &bad, 100),
            "[GenVal choice] GenVal icsi TFeaCapsPrm TFeaCapsPrmList TFeatureCapsValue ");
  node.value.u.micsi.choice = BCM_GenVal_mHostVal_chosen;
  // A choice of 0, as a zeroed record has it, is refused too, so a host value that was not filled
  // in does not get written.
  node.value.u.micsi.u.mHostVal.choice = 0;
  EXPECT_EQ(encFail(BCM_TFeatureCapsValue_PDU, &bad, 100),
            "[HostVal choice] HostVal GenVal icsi TFeaCapsPrm TFeaCapsPrmList TFeatureCapsValue ");
}

// ---------------------------------------------------------------------------------------------
// P-UE-Flow-Info

TEST_F(BcmSipAbnfTest, UeFlowDecodes) {
  // This record has no presence bit that the tests look at; a media type without parameters shows
  // by its null list.
  ASSERT_EQ(dec(BCM_PUEFlowInfoValue_PDU, "audio"), uTrue);
  EXPECT_EQ(flow()->value.mUEValTypePrm, BCM_maudio);
  EXPECT_EQ(flow()->value.mUEValList, nullptr);
  EXPECT_EQ(flow()->next, nullptr);

  ASSERT_EQ(dec(BCM_PUEFlowInfoValue_PDU, "Video"), uTrue);
  EXPECT_EQ(flow()->value.mUEValTypePrm, BCM_mvideo);

  ASSERT_EQ(dec(BCM_PUEFlowInfoValue_PDU,
                "audio;src=\"10.0.0.1:5004\";dst=10.0.0.2 , video;msrc=[::1],sig,APPLICATION"),
            uTrue);
  const BCM_PUEFlowInfoValue_ *n = flow();
  EXPECT_EQ(n->value.mUEValTypePrm, BCM_maudio);
  const BCM_UEValList_ *p = n->value.mUEValList;
  // The member names put an "m" before the parameter name: msrc is the parameter "src", and mmsrc
  // is the parameter "msrc". The two are easily mixed up.
  EXPECT_EQ(p->value.choice, BCM_UEValVecPrm_msrc_chosen);
  EXPECT_EQ(genVal(p->value.u.msrc), "qstr:10.0.0.1:5004");
  p = p->next;
  EXPECT_EQ(p->value.choice, BCM_UEValVecPrm_mdst_chosen);
  EXPECT_EQ(genVal(p->value.u.mdst), "ipv4:10.0.0.2");
  EXPECT_EQ(p->next, nullptr);
  n = n->next;
  EXPECT_EQ(n->value.mUEValTypePrm, BCM_mvideo);
  EXPECT_EQ(n->value.mUEValList->value.choice, BCM_UEValVecPrm_mmsrc_chosen);
  EXPECT_EQ(genVal(n->value.mUEValList->value.u.mmsrc), "ipv6:::1");
  n = n->next;
  EXPECT_EQ(n->value.mUEValTypePrm, BCM_msig);
  n = n->next;
  EXPECT_EQ(n->value.mUEValTypePrm, BCM_mapplication);
  EXPECT_EQ(n->next, nullptr);

  struct Case {
    const char *text;
    uint16_t errNo;
  } fails[] = {{"signal", 36},       {"audio;src=10.0.0.1:5060", 36},
               {"audio;port=1", 36}, {"text", 1},
               {"audio;src", 36},    {"audio,", 36}};
  // "signal" gives 36 because "sig" is read as the media type and "nal" is left over. "text"
  // begins with no known media type and gives 1.
  for (const Case &c : fails) {
    EXPECT_EQ(dec(BCM_PUEFlowInfoValue_PDU, c.text), uFalse) << c.text;
    EXPECT_EQ(g->mErrNo, c.errNo) << c.text;
  }
}

TEST_F(BcmSipAbnfTest, UeFlowEncodesAndPrints) {
  // Each media type in this text has a parameter on purpose, because the encoder refuses one
  // without, as shown further down.
  EXPECT_EQ(roundTrip(BCM_PUEFlowInfoValue_PDU,
                      "AUDIO ; SRC = \"10.0.0.1:5004\";dst=a.b, video;msrc=[::1],sig;src=x"),
            "audio;src=\"10.0.0.1:5004\";dst=a.b,video;msrc=[::1],sig;src=x");

  ASSERT_EQ(dec(BCM_PUEFlowInfoValue_PDU, "audio;src=x;dst=1.2.3.4"), uTrue);
  EXPECT_EQ(trace(BCM_PUEFlowInfoValue_PDU, mRec),
            "pointer PUEFlowInfoValue ::\n"
            "{\n"
            "  mUEValType {\n"
            "    maudio\n"
            "    mUEValList {\n"
            "      mUEValVecPrm {\n"
            "        msrc {\n"
            "          mGenVal {\n"
            "            mToken x\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "      mUEValVecPrm {\n"
            "        mdst {\n"
            "          mGenVal {\n"
            "            mHostVal {\n"
            "              mIpv4 1.2.3.4\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");

  // A media type without parameters is not written nor printed.
  ASSERT_EQ(dec(BCM_PUEFlowInfoValue_PDU, "audio;src=x,video"), uTrue);
  // Decoding accepts "video" without parameters, but encoding the same record fails at that second
  // node. A decoded value is therefore not sure to be writable for this root.
  EXPECT_EQ(encFail(BCM_PUEFlowInfoValue_PDU, mRec, 100),
            "[uEValList NULL] UEValList UEValType PUEFlowInfoValue ");
  Boolean ok = uTrue;
  trace(BCM_PUEFlowInfoValue_PDU, mRec, uTrue, 2000, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[uEValList NULL] UEValList UEValType PUEFlowInfoValue ");

  ASSERT_EQ(dec(BCM_PUEFlowInfoValue_PDU, "audio;src=x"), uTrue);
  auto *node = const_cast<BCM_PUEFlowInfoValue_ *>(flow());
  // The value 4 names none of the four media types; the cast is needed to get it into the
  // enumeration.
  node->value.mUEValTypePrm = static_cast<BCM_UEValTypePrm>(4);
  EXPECT_EQ(encFail(BCM_PUEFlowInfoValue_PDU, mRec, 100),
            "[UEValType choice] UEValType PUEFlowInfoValue ");
  // The type is put right again, so that the next failure comes from the parameter's choice.
  node->value.mUEValTypePrm = BCM_maudio;
  node->value.mUEValList->value.choice = 0;
  EXPECT_EQ(encFail(BCM_PUEFlowInfoValue_PDU, mRec, 100),
            "[UEValVecPrm choice] UEValVecPrm UEValList UEValType PUEFlowInfoValue ");
  BCM_PUEFlowInfoValue_ *none = nullptr;
  EXPECT_EQ(encFail(BCM_PUEFlowInfoValue_PDU, &none, 100),
            "[pUEFlowInfoValue NULL] PUEFlowInfoValue ");
}

// ---------------------------------------------------------------------------------------------
// The arena and the roots still to come

TEST_F(BcmSipAbnfTest, ArenaRunsOut) {
  // 300 network specifications need far more than one decode arena.
  std::string many = "a";
  // The text is only 599 bytes long, but its 300 nodes do not fit into 32768 bytes of arena. One
  // specification thus takes more than 109 bytes on average, bookkeeping included.
  for (int i = 1; i < 300; ++i) many += ",a";
  EXPECT_EQ(dec(BCM_PVisitNetIDValue_PDU, many), uFalse);
  // Running out must be reported as error 20 and not as text left over, or a caller would take a
  // valid value for a malformed one.
  EXPECT_EQ(g->mErrNo, 20);
  std::string caps = "*";
  for (int i = 0; i < 300; ++i) caps += ";+g.3gpp.trf=a";
  EXPECT_EQ(dec(BCM_TFeatureCapsValue_PDU, caps), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
  // The same value fits a larger arena.
  EXPECT_EQ(dec(BCM_PVisitNetIDValue_PDU, many, 131072), uTrue);

  // Every arena size from too small for the root record up: a clean failure or the value.
  const std::string text = "\"v\";p=1.2.3.4;q=[::1],net;r=\"s\"";
  // Remembers the first size that worked. From there on each larger arena has to work too, so a
  // failure after a success is an error in itself.
  bool sawSuccess = false;
  for (uint32_t size = 48; size <= 1200; size += 8) {
    Boolean ok = dec(BCM_PVisitNetIDValue_PDU, text, size);
    if (ok == uTrue) {
      sawSuccess = true;
      EXPECT_EQ(enc(BCM_PVisitNetIDValue_PDU, mRec), "\"v\";p=1.2.3.4;q=[::1],net;r=\"s\"");
    } else {
      EXPECT_FALSE(sawSuccess) << "a larger arena failed: " << size;
      // Two error numbers are accepted, because the size decides at which point the arena gives
      // out.
      EXPECT_TRUE(g->mErrNo == 20 || g->mErrNo == 60) << size << " " << g->mErrNo;
    }
  }
  EXPECT_TRUE(sawSuccess);
}

// ---------------------------------------------------------------------------------------------
// P-Charging-Function-Addresses

// Each parameter as "kind=value" ("gen:name=value" for a generic one).
std::vector<std::string> chargeAddrs(const BCM_PChargingFnAddrValue_ *n) {
  // Walks the list from its first node; a null pointer gives an empty result. A generic parameter
  // without a value is listed by its name alone, and its value member is read just when the
  // presence bit is set.
  std::vector<std::string> out;
  for (; n != nullptr; n = n->next) {
    const BCM_ChargeAddrPrm &p = n->value;
    switch (p.choice) {
      case BCM_ChargeAddrPrm_mCcfPrm_chosen:
        out.push_back("ccf=" + genVal(p.u.mCcfPrm));
        break;
      case BCM_ChargeAddrPrm_mEcfPrm_chosen:
        out.push_back("ecf=" + genVal(p.u.mEcfPrm));
        break;
      case BCM_ChargeAddrPrm_mGenPrm_chosen:
        out.push_back(std::string("gen:") + p.u.mGenPrm.mPrmName +
                      ((p.u.mGenPrm.bit_mask & BCM_GenPrm_mPrmValue_present)
                           ? "=" + genVal(p.u.mGenPrm.mPrmValue)
                           : std::string()));
        break;
      default:
        out.push_back("?");
    }
  }
  return out;
}

TEST_F(BcmSipAbnfTest, ChargingFunctionAddressesDecode) {
  using V = std::vector<std::string>;
  const std::string q128(128, 'q');
  // An empty expectation stands for failure. This works because a decoded list of this root has at
  // least one parameter; the charging-vector cases need a separate flag instead.
  struct Case {
    std::string text;
    V want;  // empty: the decode fails
  } cases[] = {
      // RFC 3455's example, blanks after the semicolons.
      {"ccf=192.1.1.1; ccf=192.1.1.2; ecf=192.1.1.3; ecf=192.1.1.4",
       {"ccf=ipv4:192.1.1.1", "ccf=ipv4:192.1.1.2", "ecf=ipv4:192.1.1.3", "ecf=ipv4:192.1.1.4"}},
      {"CCF=192.0.2.1;Ecf = \"x y\"", {"ccf=ipv4:192.0.2.1", "ecf=qstr:x y"}},
      {"ccf=[1:2:3:4:5:6:7:8];ecf=cdf.home1.net;ccf=tok%1",
       {"ccf=ipv6:1:2:3:4:5:6:7:8", "ecf=host:cdf.home1.net", "ccf=token:tok%1"}},
      // Near misses of the named parameters are generic ones.
      {"ccfx=1;ccf;e", {"gen:ccfx=token:1", "gen:ccf", "gen:e"}},
      {"ecf=\"" + q128 + "\"", {"ecf=qstr:" + q128}},
      // Failures: text left over, a value that is no generic value, nothing to read.
      {"ccf=a;", {}},
      {"ccf=a b", {}},
      {"ecf=\"" + q128 + "q\"", {}},
      {";ccf=a", {}},
      {"ccf=1.2.3.4,ccf=5.6.7.8", {}},
      // An equal sign without a value leaves the name and the sign over.
      {"ccf=a;ecf=", {}},
  };
  for (const Case &c : cases) {
    Boolean ok = dec(BCM_PChargingFnAddrValue_PDU, c.text);
    EXPECT_EQ(ok, c.want.empty() ? uFalse : uTrue) << c.text;
    if (ok == uTrue) {
      EXPECT_EQ(chargeAddrs(*static_cast<BCM_PChargingFnAddrValue_ **>(mRec)), c.want) << c.text;
    }
  }
  // A value that ends with a semicolon reads up to it, then fails on the text left over.
  EXPECT_EQ(dec(BCM_PChargingFnAddrValue_PDU, "ccf=a;"), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // "ccf=a" is 5 of the 6 bytes; the semicolon is not counted, since no parameter follows it.
  EXPECT_EQ(g->mInStrUsedLen, 5);
}

TEST_F(BcmSipAbnfTest, ChargingFunctionAddressesEncodeAndPrint) {
  EXPECT_EQ(roundTrip(BCM_PChargingFnAddrValue_PDU,
                      "ccf=192.1.1.1; CCF = \"a b\" ;ecf=[::1];ecf=cdf.x;p;q=tok"),
            "ccf=192.1.1.1;ccf=\"a b\";ecf=[::1];ecf=cdf.x;p;q=tok");

  ASSERT_EQ(dec(BCM_PChargingFnAddrValue_PDU, "ccf=192.0.2.1;ecf=\"x y\""), uTrue);
  // The encoder and the listing need the address of a slot that holds the first node, and a local
  // copy of that pointer serves as well. The nodes remain in the arena, so the copy must be
  // fetched again after the next decode.
  void *first = *static_cast<void **>(mRec);
  EXPECT_EQ(trace(BCM_PChargingFnAddrValue_PDU, &first),
            "pointer PChargingFnAddrValue ::\n"
            "{\n"
            "  mChargeAddrPrm {\n"
            "    mCcfPrm {\n"
            "      mGenVal {\n"
            "        mHostVal {\n"
            "          mIpv4 192.0.2.1\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mChargeAddrPrm {\n"
            "    mEcfPrm {\n"
            "      mGenVal {\n"
            "        mQStr 'x y'\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  // The three characters of "x y" are 78, 20 and 79 in hexadecimal.
  EXPECT_NE(trace(BCM_PChargingFnAddrValue_PDU, &first, uFalse).find("mQStr '782079'H"),
            std::string::npos);
  ASSERT_EQ(dec(BCM_PChargingFnAddrValue_PDU, "foo=bar.net"), uTrue);
  first = *static_cast<void **>(mRec);
  EXPECT_EQ(trace(BCM_PChargingFnAddrValue_PDU, &first),
            "pointer PChargingFnAddrValue ::\n{\n  mChargeAddrPrm {\n    mGenPrm {\n"
            "      mPrmName foo\n      mPrmValue {\n        mHostVal {\n"
            "          mHostNameVal bar.net\n        }\n      }\n    }\n  }\n}\n");

  // Every output size: a clean failure with error 5 until the text fits.
  ASSERT_EQ(dec(BCM_PChargingFnAddrValue_PDU, "ccf=192.0.2.1;ecf=\"x\""), uTrue);
  first = *static_cast<void **>(mRec);
  const std::string full = "ccf=192.0.2.1;ecf=\"x\"";
  // The text is 21 bytes long, so sizes 1 to 21 fail: the last of them for want of the NUL, the
  // others earlier. The trail must name the root wherever the encoder stopped.
  for (uint16_t size = 1; size <= full.size(); ++size) {
    std::string trail = encFail(BCM_PChargingFnAddrValue_PDU, &first, size);
    EXPECT_NE(trail.find("PChargingFnAddrValue "), std::string::npos) << size << trail;
  }
  // "ccf=" needs four bytes, so the failure lies in CcfPrm itself, before the value is reached.
  EXPECT_EQ(encFail(BCM_PChargingFnAddrValue_PDU, &first, 3),
            "[Buffer Space too small] CcfPrm ChargeAddrPrm PChargingFnAddrValue ");
  EXPECT_EQ(encFail(BCM_PChargingFnAddrValue_PDU, &first, 6),
            "[Buffer Space too small] HostVal GenVal CcfPrm ChargeAddrPrm PChargingFnAddrValue ");
  EXPECT_EQ(enc(BCM_PChargingFnAddrValue_PDU, &first, static_cast<uint16_t>(full.size() + 1)),
            full);

  // Records a caller got wrong.
  void *none = nullptr;
  EXPECT_EQ(encFail(BCM_PChargingFnAddrValue_PDU, &none, 100),
            "[pChargingFnAddrValue NULL] PChargingFnAddrValue ");
  BCM_PChargingFnAddrValue_ node = {};
  // One above the three kinds of parameter. The remaining members are zero, so the list ends after
  // this node.
  node.value.choice = 4;
  void *bad = &node;
  EXPECT_EQ(encFail(BCM_PChargingFnAddrValue_PDU, &bad, 100),
            "[ChargeAddrPrm choice] ChargeAddrPrm PChargingFnAddrValue ");
  node.value.choice = BCM_ChargeAddrPrm_mEcfPrm_chosen;
  node.value.u.mEcfPrm.choice = BCM_GenVal_mHostVal_chosen;
  // The choices above it are valid, so the encoder goes down to the host value, and the trail
  // shows the whole way back.
  node.value.u.mEcfPrm.u.mHostVal.choice = 9;
  EXPECT_EQ(encFail(BCM_PChargingFnAddrValue_PDU, &bad, 100),
            "[HostVal choice] HostVal GenVal EcfPrm ChargeAddrPrm PChargingFnAddrValue ");
  Boolean ok = uTrue;
  trace(BCM_PChargingFnAddrValue_PDU, &none, uTrue, 500, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[pChargingFnAddrValue NULL] PChargingFnAddrValue ");
}

// ---------------------------------------------------------------------------------------------
// P-Charging-Vector

std::vector<std::string> vecPrms(const BCM_PChargingVectorValue *v) {
  std::vector<std::string> out;
  // The presence bit is tested before the list is touched. A vector with the icid value alone
  // gives an empty result.
  if (!(v->bit_mask & BCM_PChargingVectorValue_mPChgVecPrmList_present)) return out;
  for (const BCM_PChgVecPrmList_ *n = v->mPChgVecPrmList; n != nullptr; n = n->next) {
    const BCM_PChgVecPrm &p = n->value;
    switch (p.choice) {
      case BCM_PChgVecPrm_mIcidGenAddr_chosen: {
        const BCM_Host &h = p.u.mIcidGenAddr;
        // The text is read through u.mHostName for all three kinds of host, which relies on the
        // union's members being the same kind of string pointer. The number before the colon tells
        // them apart: 1 for IPv4, 2 for IPv6, 3 for a host name.
        out.push_back(std::string("at=") + std::to_string(h.choice) + ":" + h.u.mHostName);
        break;
      }
      case BCM_PChgVecPrm_mOrigIoi_chosen:
        out.push_back("orig=" + genVal(p.u.mOrigIoi));
        break;
      case BCM_PChgVecPrm_mTermIoi_chosen:
        out.push_back("term=" + genVal(p.u.mTermIoi));
        break;
      case BCM_PChgVecPrm_mChaParm_chosen:
        out.push_back("cha=" + genVal(p.u.mChaParm));
        break;
      case BCM_PChgVecPrm_mGenPrm_chosen:
        // Only the name is listed, so the decode cases do not compare the values of generic
        // parameters.
        out.push_back(std::string("gen:") + p.u.mGenPrm.mPrmName);
        break;
      default:
        out.push_back("?");
    }
  }
  return out;
}

TEST_F(BcmSipAbnfTest, ChargingVectorDecodes) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    // Success is stated separately, because an empty list is also right for a value that has just
    // the icid, such as "icid-value=AB12".
    Boolean ok;
    std::string icid;
    V prms;
  } cases[] = {
      // RFC 3455's example as the flows carry it, folded over three lines.
      {"icid-value=1234bc9876e;\r\n                   icid-generated-at=192.0.6.8;\r\n"
       "                    orig-ioi=home1.net",
       uTrue,
       "token:1234bc9876e",
       {"at=1:192.0.6.8", "orig=host:home1.net"}},
      {"icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";orig-ioi=visited.example.net",
       uTrue,
       "qstr:AyretyU0dm+6O2IrT5tAFrbHLso=023551024",
       {"orig=host:visited.example.net"}},
      {"ICID-VALUE=AB12;ORIG-IOI=op1;Term-Ioi=\"op 2\";CHA=x",
       uTrue,
       "token:AB12",
       {"orig=token:op1", "term=qstr:op 2", "cha=token:x"}},
      {"icid-value=AB12", uTrue, "token:AB12", {}},
      // Hosts of icid-generated-at: brackets dropped, dotted text without a fourth group is a
      // host name, a host name needs no dot.
      {"icid-value=a;icid-generated-at=[2001:db8::5];icid-generated-at=1.2.3;"
       "icid-generated-at=pcscf#1",
       uTrue,
       "token:a",
       {"at=2:2001:db8::5", "at=3:1.2.3", "at=3:pcscf#1"}},
      // Near misses are generic parameters; RFC 7315's parameters too.
      {"icid-value=a;charge=1;cha;orig=2;term-ioi;transit-ioi=t;related-icid=\"r\";foo",
       uTrue,
       "token:a",
       {"gen:charge", "gen:cha", "gen:orig", "gen:term-ioi", "gen:transit-ioi", "gen:related-icid",
        "gen:foo"}},
      // Failures.
      {"orig-ioi=op1;icid-value=AB12", uFalse, "", {}},
      {"icid_value=AB12", uFalse, "", {}},
      {"icid-value=a;icid-generated-at=192.0.2.1a", uFalse, "", {}},
      {"icid-value=a;", uFalse, "", {}},
      {"icid-value=a;@", uFalse, "", {}},
      {"icid-value=", uFalse, "", {}},
  };
  for (const Case &c : cases) {
    Boolean ok = dec(BCM_PChargingVectorValue_PDU, c.text);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok != uTrue) continue;
    const auto *v = static_cast<const BCM_PChargingVectorValue *>(mRec);
    EXPECT_EQ(genVal(v->mIcidVal), c.icid) << c.text;
    EXPECT_EQ(vecPrms(v), c.prms) << c.text;
    // The bit is set exactly when there are parameters, so a reader may take it as proof that the
    // list is not empty.
    EXPECT_EQ(v->bit_mask != 0, !c.prms.empty()) << c.text;
  }
}

TEST_F(BcmSipAbnfTest, ChargingVectorListStopsAt9998Parameters) {
  // Small parameters in an arena large enough to reach the bound.
  std::string text = "icid-value=a";
  // Each parameter is two bytes of text, so even 9999 of them stay below the 16-bit text length
  // that dec passes on.
  for (int i = 0; i < 9998; ++i) text += ";p";
  // An arena of 4 MiB keeps error 20 out of the way, so that the bound on the list itself is what
  // decides.
  EXPECT_EQ(dec(BCM_PChargingVectorValue_PDU, text, 4u << 20), uTrue);
  text += ";p";
  EXPECT_EQ(dec(BCM_PChargingVectorValue_PDU, text, 4u << 20), uFalse);
  // The parameter after the bound is not an error of its own: the list ends at 9998, and the last
  // ";p" is reported as text left over.
  EXPECT_EQ(g->mErrNo, 36);
  // The helpers' arena runs out long before.
  EXPECT_EQ(dec(BCM_PChargingVectorValue_PDU, text), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
}

TEST_F(BcmSipAbnfTest, ChargingVectorEncodesAndPrints) {
  // Covers each kind of parameter once. The IPv6 host gets its brackets back, and the quotes
  // around "AB12" and "t" are written again, while tokens stay unquoted.
  EXPECT_EQ(roundTrip(BCM_PChargingVectorValue_PDU,
                      "icid-value = \"AB12\" ; icid-generated-at=[2001:db8::5];orig-ioi=op1;"
                      "term-ioi=\"t\";cha=1.2.3.4;foo;bar=baz"),
            "icid-value=\"AB12\";icid-generated-at=[2001:db8::5];orig-ioi=op1;term-ioi=\"t\";"
            "cha=1.2.3.4;foo;bar=baz");

  ASSERT_EQ(dec(BCM_PChargingVectorValue_PDU,
                "icid-value=\"AB12\";icid-generated-at=192.0.2.5;orig-ioi=op1;foo"),
            uTrue);
  EXPECT_EQ(trace(BCM_PChargingVectorValue_PDU, mRec),
            "value PChargingVectorValue ::\n"
            "{\n"
            "  mIcidVal {\n"
            "    mGenVal {\n"
            "      mQStr 'AB12'\n"
            "    }\n"
            "  }\n"
            "  mPChgVecPrmList {\n"
            "    mPChgVecPrm {\n"
            "      mIcidGenAddr {\n"
            "        mHost {\n"
            "          mIpv4 192.0.2.5\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    mPChgVecPrm {\n"
            "      mOrigIoi {\n"
            "        mGenVal {\n"
            "          mToken op1\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    mPChgVecPrm {\n"
            "      mGenPrm {\n"
            "        mPrmName foo\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  Boolean ok = uTrue;
  trace(BCM_PChargingVectorValue_PDU, mRec, uTrue, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(std::string(g->mErrMsg).rfind("[Trace Space too small] ", 0), 0u) << g->mErrMsg;

  // Every output size fails cleanly until the text and its NUL fit.
  const std::string full = "icid-value=\"AB12\";icid-generated-at=192.0.2.5;orig-ioi=op1;foo";
  // The text is 62 bytes long, so the loop ends with the size that lacks just the NUL.
  for (uint16_t size = 1; size <= full.size(); ++size) {
    std::string trail = encFail(BCM_PChargingVectorValue_PDU, mRec, size);
    EXPECT_NE(trail.find("PChargingVectorValue "), std::string::npos) << size << trail;
  }
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, mRec, static_cast<uint16_t>(full.size())),
            "[Enc Space too small] PChargingVectorValue ");
  // "icid-value=\"AB12\";" takes 18 bytes, which leaves two for the 18 of "icid-generated-at=".
  // The failure belongs to IcidGenAddr.
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, mRec, 20),
            "[Buffer Space too small] IcidGenAddr PChgVecPrm PChgVecPrmList PChargingVectorValue ");
  // Now both parts are in, 36 bytes together, and the two left are too few for the nine of the
  // address, so Host is the innermost rule.
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, mRec, 38),
            "[Buffer Space too small] Host IcidGenAddr PChgVecPrm PChgVecPrmList "
            "PChargingVectorValue ");
  // "icid-value=" alone needs 11 bytes, so the encoder stops before it reaches the value.
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, mRec, 5),
            "[Buffer Space too small] IcidVal PChargingVectorValue ");

  // Records a caller got wrong.
  BCM_PChargingVectorValue bad = {};
  // The icid value is written first, so it must be valid for the encoder to get as far as the
  // broken list. The const_cast is for the member's type alone.
  bad.mIcidVal.choice = BCM_GenVal_mToken_chosen;
  bad.mIcidVal.u.mToken = const_cast<char *>("a");
  bad.bit_mask = BCM_PChargingVectorValue_mPChgVecPrmList_present;
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, &bad, 100),
            "[pChgVecPrmList NULL] PChgVecPrmList PChargingVectorValue ");
  BCM_PChgVecPrmList_ node = {};
  bad.mPChgVecPrmList = &node;
  // One above the five kinds of parameter.
  node.value.choice = 6;
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, &bad, 100),
            "[PChgVecPrm choice] PChgVecPrm PChgVecPrmList PChargingVectorValue ");
  node.value.choice = BCM_PChgVecPrm_mIcidGenAddr_chosen;
  node.value.u.mIcidGenAddr.choice = 0;
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, &bad, 100),
            "[Host choice] Host IcidGenAddr PChgVecPrm PChgVecPrmList PChargingVectorValue ");
  node.value.choice = BCM_PChgVecPrm_mChaParm_chosen;
  node.value.u.mChaParm.choice = 0;
  EXPECT_EQ(encFail(BCM_PChargingVectorValue_PDU, &bad, 100),
            "[GenVal choice] GenVal ChaParm PChgVecPrm PChgVecPrmList PChargingVectorValue ");
  // The listing finds the same fault as the encoder and reports it with the same trail.
  trace(BCM_PChargingVectorValue_PDU, &bad, uTrue, 2000, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg,
               "[GenVal choice] GenVal ChaParm PChgVecPrm PChgVecPrmList PChargingVectorValue ");
}

// ---------------------------------------------------------------------------------------------
// Security-Client, Security-Server, Security-Verify

namespace {

// A mechanism as "name[;entry...]" with each entry's members as "k=v," in record order.
std::string secMech(const BCM_SecMechanism &m) {
  std::string s;
  const BCM_SecMechanismName &n = m.mSecMechanismName;
  // Known mechanisms are shown by their number, which the cases below fix: 0 digest, 1 tls, 2
  // ipsec-ike, 3 ipsec-man, 4 ipsec-3gpp. Other names are shown as read.
  if (n.choice == BCM_SecMechanismName_mBasicSecMechName_chosen)
    s = "basic:" + std::to_string(n.u.mBasicSecMechName);
  else
    s = std::string("other:") + n.u.mOtherSecMechName;
  if (!(m.bit_mask & BCM_SecMechanism_mSecMechParmList_present)) return s;
  for (const BCM_SecMechParmList_ *e = m.mSecMechParmList; e != nullptr; e = e->next) {
    const BCM_SecMechParm &p = e->value;
    // The semicolon is added before the members are looked at, so an empty entry still shows. It
    // also tells one entry with two members, ";q=0.5,alg=0,", from two entries with one member
    // each.
    s += ";";
    // The preference is kept as text, so "0.50" and "1.000" keep their zeros. The members are
    // tested in the order in which an entry has to hold them.
    if (p.bit_mask & BCM_mPreference_present) s += std::string("q=") + p.mPreference + ",";
    if (p.bit_mask & BCM_mAlgorithm_present) s += "alg=" + std::to_string(p.mAlgorithm) + ",";
    if (p.bit_mask & BCM_mProtocol_present) s += "prot=" + std::to_string(p.mProtocol) + ",";
    if (p.bit_mask & BCM_mMode_present) s += "mod=" + std::to_string(p.mMode) + ",";
    if (p.bit_mask & BCM_mEncryptAlgorithm_present)
      s += "ealg=" + std::to_string(p.mEncryptAlgorithm) + ",";
    if (p.bit_mask & BCM_mSpi_c_present) s += "spi-c=" + std::to_string(p.mSpi_c) + ",";
    if (p.bit_mask & BCM_mSpi_s_present) s += "spi-s=" + std::to_string(p.mSpi_s) + ",";
    if (p.bit_mask & BCM_mPort_c_present) s += "port-c=" + std::to_string(p.mPort_c) + ",";
    if (p.bit_mask & BCM_mPort_s_present) s += "port-s=" + std::to_string(p.mPort_s) + ",";
  }
  return s;
}

// The node type is a parameter because the three security roots have list types of their own. The
// record is the slot with the first node, as for the other list roots.
template <class Node>
std::vector<std::string> secList(void *rec) {
  std::vector<std::string> out;
  for (const Node *n = *static_cast<Node **>(rec); n != nullptr; n = n->next)
    out.push_back(secMech(n->value));
  return out;
}

}  // namespace

TEST_F(BcmSipAbnfTest, SecurityValuesDecode) {
  struct Case {
    const char *mText;
    std::vector<std::string> mWant;
  };
  // A semicolon starts a new entry, while members inside one entry follow each other without a
  // separator, as in "q=0.5alg=hmac-md5-96". The SPI goes up to 4294967295, the largest 32-bit
  // number, and a port is not held to 65535, as 70000 shows.
  const Case cases[] = {
      {"ipsec-3gpp", {"basic:4"}},
      {"ipsec-3gpp;", {"basic:4;"}},
      {"IPSEC-3GPP; ALG=HMAC-SHA-1-96; SPI-C = 1", {"basic:4;alg=1,;spi-c=1,"}},
      {"ipsec-3gpp ;\r\n alg=hmac-md5-96 , digest", {"basic:4;alg=0,", "basic:0"}},
      {"ipsec", {"other:ipsec"}},
      {"ipsec-foo", {"other:ipsec-foo"}},
      {"tls,ipsec-ike,ipsec-man,digest", {"basic:1", "basic:2", "basic:3", "basic:0"}},
      {"ipsec-3gpp; spi-c=4294967295", {"basic:4;spi-c=4294967295,"}},
      {"ipsec-3gpp; port-c=70000", {"basic:4;port-c=70000,"}},
      {"ipsec-3gpp;q=0.5alg=hmac-md5-96", {"basic:4;q=0.5,alg=0,"}},
      {"ipsec-3gpp;q=1", {"basic:4;q=1,"}},
      {"ipsec-3gpp;q=1.000", {"basic:4;q=1.000,"}},
      // The RFC 3329 client example with the 3GPP parameters.
      {"ipsec-3gpp; alg=hmac-sha-1-96; spi-c=23456789; spi-s=12345678; port-c=2468; "
       "port-s=1357",
       {"basic:4;alg=1,;spi-c=23456789,;spi-s=12345678,;port-c=2468,;port-s=1357,"}},
      {"ipsec-3gpp;q=0.1prot=espmod=tunealg=aes-cbcspi-c=1spi-s=2port-c=3port-s=4",
       {"basic:4;q=0.1,prot=1,mod=1,ealg=1,spi-c=1,spi-s=2,port-c=3,port-s=4,"}},
  };
  for (uint16_t root : {BCM_SecurityClient_PDU, BCM_SecurityServer_PDU, BCM_SecurityVerify_PDU}) {
    for (const Case &c : cases) {
      ASSERT_EQ(dec(root, c.mText), uTrue) << c.mText << " err " << g->mErrNo;
      // The lists of all three roots are read through the client's node type, which relies on the
      // three node types having the same layout.
      EXPECT_EQ(secList<BCM_SecurityClient_>(mRec), c.mWant) << c.mText;
    }
  }
}

TEST_F(BcmSipAbnfTest, SecurityValuesThatDoNotDecode) {
  struct Case {
    const char *mText;
    unsigned mErr;
  };
  // "tlsv2" fails because "tls" is taken as a known name and "v2" is left over, whereas
  // "ipsec-foo" begins with no known name and is read as another one. Members have a fixed order,
  // so "q" after "alg" is not taken, and a preference has three decimals at most.
  const Case cases[] = {
      {"ipsec-3gpp; alg=hmac-sha-1-96; foo=1", 36},
      {"tlsv2", 36},
      {"digest1", 36},
      {"ipsec-3gpp; spi-c=4294967296", 36},
      {"ipsec-3gpp; spi-c=12345678901", 36},
      {"ipsec-3gpp; port-c=12345678901", 36},
      {"ipsec-3gpp;alg=hmac-md5-96q=0.5", 36},
      {"ipsec-3gpp;q=0.1234", 36},
      {"ipsec-3gpp;q=1.5", 36},
      {"ipsec-3gpp,", 36},
      {"ipsec-3gpp ;\r\nalg=hmac-md5-96", 36},
      {" ipsec-3gpp", 1},
      {";alg=hmac-md5-96", 1},
      // RFC 3329 digest parameters are not in the grammar.
      {"digest;d-alg=md5", 36},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dec(BCM_SecurityClient_PDU, c.mText), uFalse) << c.mText;
    EXPECT_EQ(g->mErrNo, c.mErr) << c.mText;
  }
}

TEST_F(BcmSipAbnfTest, SecurityArenaTooSmall) {
  // Every arena size from too small for the root record up: a clean failure or the value.
  bool sawSuccess = false;
  // Steps of four bytes try arena sizes that are not multiples of eight as well.
  for (uint32_t size = 48; size <= 600; size += 4) {
    Boolean ok = dec(BCM_SecurityServer_PDU, "ipsec-3gpp;spi-c=1,foo", size);
    if (ok == uTrue) {
      sawSuccess = true;
      EXPECT_EQ(secList<BCM_SecurityServer_>(mRec),
                (std::vector<std::string>{"basic:4;spi-c=1,", "other:foo"}));
    } else {
      EXPECT_FALSE(sawSuccess) << "a larger arena failed: " << size;
      // Error 36 is accepted here in addition to 20 and 60, so with these roots a small arena may
      // also show up as text left over.
      EXPECT_TRUE(g->mErrNo == 20 || g->mErrNo == 60 || g->mErrNo == 36) << g->mErrNo;
    }
  }
  EXPECT_TRUE(sawSuccess);
}

TEST_F(BcmSipAbnfTest, SecurityEncodeAndRoundTrip) {
  EXPECT_EQ(roundTrip(BCM_SecurityClient_PDU,
                      "IPSEC-3GPP; q=0.50; ALG=hmac-sha-1-96; spi-c=1111, tls , foo; ealg=null"),
            "ipsec-3gpp;q=0.50;alg=hmac-sha-1-96;spi-c=1111,tls,foo;ealg=null");
  // Members of one entry follow each other without separator, and read back the same.
  EXPECT_EQ(roundTrip(BCM_SecurityVerify_PDU,
                      "ipsec-3gpp;q=0.5alg=hmac-md5-96prot=ahmod=transealg=des-ede3-cbc"
                      "spi-c=1spi-s=4294967295port-c=5062port-s=5064"),
            "ipsec-3gpp;q=0.5alg=hmac-md5-96prot=ahmod=transealg=des-ede3-cbcspi-c=1"
            "spi-s=4294967295port-c=5062port-s=5064");
  // Each semicolon makes an entry, even an empty one, so two semicolons must come back as two.
  EXPECT_EQ(roundTrip(BCM_SecurityServer_PDU, "ipsec-3gpp;;"), "ipsec-3gpp;;");
}

TEST_F(BcmSipAbnfTest, SecurityEncodeFailures) {
  // The finished text has 18 bytes, yet 26 are too few: room for ten digits, the length of
  // 4294967295, is asked for before the single digit is written. An output buffer for these roots
  // has to allow for that.
  ASSERT_EQ(dec(BCM_SecurityClient_PDU, "ipsec-3gpp;spi-c=1"), uTrue);
  // "ipsec-3gpp;spi-c=" is 17 bytes; a number asks for ten more.
  EXPECT_EQ(encFail(BCM_SecurityClient_PDU, mRec, 26),
            "[Buffer Space too small] SecMechParm SecMechParmList SecMechanism SecurityClient ");
  // The name "ipsec-3gpp" needs ten bytes, so it is the mechanism's name that does not fit.
  EXPECT_EQ(encFail(BCM_SecurityClient_PDU, mRec, 5),
            "[Buffer Space too small] SecMechanismName SecMechanism SecurityClient ");
  ASSERT_EQ(dec(BCM_SecurityClient_PDU, "ipsec-3gpp;alg=hmac-md5-96"), uTrue);
  // The text is exactly 26 bytes and lacks room for the NUL. Unlike the roots above, this one
  // reports it without a rule name in the trail.
  EXPECT_EQ(encFail(BCM_SecurityClient_PDU, mRec, 26), "[Enc Space too small] ");

  BCM_SecurityClient_ node = {};
  node.value.mSecMechanismName.choice = 3;
  // The head pointer is the record; its address is what the encoder gets.
  BCM_SecurityClient list = &node;
  EXPECT_EQ(encFail(BCM_SecurityClient_PDU, &list, 100),
            "[SecMechanismName choice] SecMechanismName SecMechanism SecurityClient ");
  node.value.mSecMechanismName.choice = 1;
  // The choice is valid now, but the number is one above the last known mechanism. Both faults
  // give the same reason and trail.
  node.value.mSecMechanismName.u.mBasicSecMechName = static_cast<BCM_SecMechBasicName>(5);
  EXPECT_EQ(encFail(BCM_SecurityClient_PDU, &list, 100),
            "[SecMechanismName choice] SecMechanismName SecMechanism SecurityClient ");
  node.value.mSecMechanismName.u.mBasicSecMechName = BCM_SecMechanismName_ipsec_3gpp;
  BCM_SecMechParmList_ entry = {};
  // Mode is the one member marked as present, so the encoder passes over the others and meets the
  // bad value, which is neither "trans" nor "tun".
  entry.value.bit_mask = BCM_mMode_present;
  entry.value.mMode = static_cast<BCM_SecMode>(2);
  node.value.bit_mask = BCM_SecMechanism_mSecMechParmList_present;
  node.value.mSecMechParmList = &entry;
  EXPECT_EQ(encFail(BCM_SecurityClient_PDU, &list, 100),
            "[SecMechParm choice] SecMechParm SecMechParmList SecMechanism SecurityClient ");

  // Lists that are said to be there and are not: error 1, as the engine set it.
  Boolean ok = uTrue;
  // The helper encFail cannot be used from here on, because it insists on error 5. The trail
  // starts at SecMechanism, so the null list is noticed before its own rule is entered.
  node.value.mSecMechParmList = nullptr;
  enc(BCM_SecurityClient_PDU, &list, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[secMechParmList NULL] SecMechanism SecurityClient ");
  BCM_SecurityVerify empty = nullptr;
  enc(BCM_SecurityVerify_PDU, &empty, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[securityVerify NULL] SecurityVerify ");
}

TEST_F(BcmSipAbnfTest, SecurityPrint) {
  // Members with a fixed set of values are listed by the name of the value, without the member's
  // name, while numbers and texts are listed with it.
  ASSERT_EQ(dec(BCM_SecurityClient_PDU, "ipsec-3gpp;alg=hmac-sha-1-96;spi-c=1234"), uTrue);
  EXPECT_EQ(trace(BCM_SecurityClient_PDU, mRec),
            "pointer SecurityClient ::\n"
            "{\n"
            "  mSecMechanism {\n"
            "    mSecMechanismName {\n"
            "      SecMechanismName_ipsec_3gpp\n"
            "    }\n"
            "    mSecMechParmList {\n"
            "      mSecMechParm {\n"
            "        Algorithm_hmac_sha_1_96\n"
            "      }\n"
            "      mSecMechParm {\n"
            "        mSpi_c 1234\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
  // The first mechanism has no entries and so no mSecMechParmList block. In the second, the
  // members run together in the text are listed one per line inside a single mSecMechParm.
  ASSERT_EQ(dec(BCM_SecurityServer_PDU,
                "foo,ipsec-3gpp;q=0.5prot=espmod=tunealg=des-ede3-cbcspi-s=2port-c=3port-s=4"),
            uTrue);
  EXPECT_EQ(trace(BCM_SecurityServer_PDU, mRec),
            "pointer SecurityServer ::\n{\n"
            "  mSecMechanism {\n    mSecMechanismName {\n      mOtherSecMechName foo\n    }\n  }\n"
            "  mSecMechanism {\n    mSecMechanismName {\n      SecMechanismName_ipsec_3gpp\n    }\n"
            "    mSecMechParmList {\n      mSecMechParm {\n        mPreference 0.5\n"
            "        Protocol_esp\n        Mode_tun\n        EncryptAlgorithm_des_deb3_cbc\n"
            "        mSpi_s 2\n        mPort_c 3\n        mPort_s 4\n      }\n    }\n  }\n}\n");
  // The root line alone does not fit: the reason stands alone.
  Boolean ok = uTrue;
  // The first line needs 25 bytes, so no rule has been entered yet and there is none to name.
  trace(BCM_SecurityServer_PDU, mRec, uTrue, 10, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] ");
  // The root lines and the opening of the mechanism take 46 bytes. The next line needs 24, so the
  // listing stops at the mechanism's name.
  trace(BCM_SecurityServer_PDU, mRec, uTrue, 60, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] SecMechanismName SecMechanism SecurityServer ");
  BCM_SecurityVerify empty = nullptr;
  trace(BCM_SecurityVerify_PDU, &empty, uTrue, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[securityVerify NULL] SecurityVerify ");
}

}  // namespace bcmsipabnftest
