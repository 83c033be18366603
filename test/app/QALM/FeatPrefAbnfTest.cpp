// The feature-parameter codec through the codec engine: its tables, the three roots decoded into
// records, written back and printed, and their failures (error numbers, text left over, error
// trails, every output size, arenas running out, texts read only within their bytes).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/FeatPrefAbnf.h"
#include "app/QALM/FeatPrefAbnfInt.h"
#include "base/Gen/GenSlist.h"

namespace featprefabnftest {

// A copy of the bytes in a heap block of exactly their size: a read past the end is caught.
class Exact {
 public:
  // An empty text gets a block of one byte while mLen stays 0, so str() still gives back an empty
  // text.
  explicit Exact(const std::string &s) : mBuf(new char[s.size() ? s.size() : 1]), mLen(s.size()) {
    if (!s.empty()) memcpy(mBuf.get(), s.data(), s.size());
  }
  char *data() { return mBuf.get(); }
  std::string str() const { return std::string(mBuf.get(), mLen); }

 private:
  std::unique_ptr<char[]> mBuf;
  size_t mLen;
};

// One value through one root: whether it decodes, the error number left and the text written
// back ("" when it does not decode).
struct Case {
  uint16_t root;
  std::string text;
  bool ok;
  // Compared after a success too: a plain success leaves 1, but an expires value of 4294967296
  // decodes and leaves 25.
  uint16_t err;
  // Differs from text where the codec normalises: "q=1.000;q=0." comes back as "q=1;q=0".
  std::string back;
};

// Holds one engine handle for the test together with the arena, the text copy and the record of
// the latest decode. The record lies in the arena and its counted texts point into the text copy,
// so both buffers must stay in place while a record is read, and a new dec() ends the use of
// everything taken from the one before.
class FeatPrefAbnfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh handle for each test keeps the error number and message of one test out of the next.
    // The fatal check below it keeps a test body from running with a null handle.
    g = apGlbInit(FeatPrefAbnf);
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override { apGlbClose(g); }

  // Decodes text with a root into a fresh arena laid out as the engine lays out its own.
  Boolean dec(uint16_t root, const std::string &text, uint32_t size = 10240,
              uint32_t places = 128) {
    // Overwrites the whole arena with zeros, so pointers kept from an earlier decode are useless
    // from here on, even when the new decode fails.
    mArena.assign(size, 0);
    EXPECT_EQ(genSlistInit(mArena.data(), size, places), uTrue);
    mText = std::make_unique<Exact>(text);
    mRec = nullptr;
    // The engine takes a 16-bit length, so a test text must stay below 65536 bytes; the longest
    // one here, with 9999 parameters, has 20004.
    Boolean r = apGlbDecode(g, root, mText->data(), static_cast<uint16_t>(text.size()),
                            mArena.data(), &mRec);
    EXPECT_EQ(mText->str(), text) << "the decoded text is left as it was";
    return r;
  }
  // Root 0 yields the record itself. Roots 1 and 2 yield the address of a pointer to the first
  // list node, which is why ac() and rc() dereference once more. Calling the accessor of another
  // root would read the arena as the wrong type.
  FP_ContactValue *cv() { return static_cast<FP_ContactValue *>(mRec); }
  FP_AcceptContactValue_ *ac() { return *static_cast<FP_AcceptContactValue_ **>(mRec); }
  FP_RejectContactValue_ *rc() { return *static_cast<FP_RejectContactValue_ **>(mRec); }
  // Turns the linked parameter list into a vector so that tests can index it. The elements are
  // pointers into the arena and last until the next dec(). An absent list gives an empty vector.
  std::vector<const FP_ContactPrms *> prms() {
    std::vector<const FP_ContactPrms *> v;
    for (const FP_ContactPrmsList_ *n = cv()->mPrmsList; n != nullptr; n = n->next)
      v.push_back(&n->value);
    return v;
  }

  // Writes a record into a buffer of exactly size bytes. The buffer starts full of 'x' and the
  // length starts at 0xFFFF, so a NUL or a length that the engine fails to set is noticed. A
  // refused write returns an empty string, hence the ok argument for callers that must tell the
  // outcome.
  std::string enc(uint16_t root, void *rec, uint16_t size = 8192, Boolean *ok = nullptr) {
    std::vector<char> out(size, 'x');
    char *p = out.data();
    uint16_t len = 0xFFFF;
    Boolean r = apGlbEncode(g, root, rec, &p, &len, size);
    if (ok != nullptr) *ok = r;
    if (r != uTrue) {
      // A failed write has to reset the length to 0, which the 0xFFFF above makes visible.
      EXPECT_EQ(len, 0);
      return std::string();
    }
    // The NUL is not counted in len but does take a byte of size, so a text of n bytes needs a
    // buffer of n + 1.
    EXPECT_EQ(out[len], '\0');
    return std::string(out.data(), len);
  }
  std::string trace(uint16_t root, void *rec, Boolean octet = uTrue, uint16_t size = 10240,
                    Boolean *ok = nullptr) {
    std::vector<char> out(size, 'x');
    Boolean r = apGlbTrace(g, root, rec, out.data(), size, octet);
    if (ok != nullptr) *ok = r;
    // Checked before the result is looked at: a listing that ran out of room must be terminated
    // within its buffer as well.
    EXPECT_NE(memchr(out.data(), '\0', size), nullptr) << "a listing ends with a NUL";
    return r == uTrue ? std::string(out.data()) : std::string();
  }

  // Takes one case through decode, write, listing and a second decode. A fatal check leaves only
  // this function, so the loop that calls it goes on with the next case.
  void run(const Case &c) {
    SCOPED_TRACE(std::to_string(c.root) + ": " + c.text);
    ASSERT_EQ(dec(c.root, c.text), c.ok ? uTrue : uFalse) << g->mErrNo;
    // Must come before enc() and trace(), which report through the same handle and can change its
    // error number.
    EXPECT_EQ(g->mErrNo, c.err);
    if (!c.ok) return;
    // Success means that the root consumed the text to its end; anything left over is a refusal
    // with 36.
    EXPECT_EQ(g->mInStrUsedLen, c.text.size());
    Boolean ok;
    std::string back = enc(c.root, mRec, 8192, &ok);
    ASSERT_EQ(ok, uTrue) << g->mErrMsg;
    EXPECT_EQ(back, c.back);
    trace(c.root, mRec, uTrue, 10240, &ok);
    EXPECT_EQ(ok, uTrue) << g->mErrMsg;
    // What was written decodes and writes the same text again.
    ASSERT_EQ(dec(c.root, back), uTrue) << back;
    // The second round compares with back rather than with the input, because the first write may
    // have normalised the text; from then on it must not change.
    EXPECT_EQ(enc(c.root, mRec), back);
  }

  // Every output size from one byte to the needed size + 1: a write fails with 5 or writes the
  // whole; so does a listing.
  void everyOutputSize(uint16_t root, const std::string &text) {
    SCOPED_TRACE(text);
    ASSERT_EQ(dec(root, text), uTrue);
    Boolean ok;
    // The full text and the full listing are taken first with ample room, as the yardsticks for
    // the loops below. The same record is then written over and over, so this also shows that a
    // failed write leaves it usable.
    const std::string full = enc(root, mRec, 8192, &ok);
    ASSERT_EQ(ok, uTrue);
    const std::string listing = trace(root, mRec, uTrue, 10240, &ok);
    ASSERT_EQ(ok, uTrue);
    // The limit is the text plus its NUL: for the 18 bytes of "Pbx <sip:h1>;q=0.5", sizes 1 to 18
    // must fail and 19 must give the whole text. A partly written text is never reported as a
    // success.
    for (size_t size = 1; size <= full.size() + 1; ++size) {
      std::string out = enc(root, mRec, static_cast<uint16_t>(size), &ok);
      EXPECT_EQ(ok, size > full.size() ? uTrue : uFalse) << size;
      if (ok == uTrue) {
        EXPECT_EQ(out, full);
      } else {
        EXPECT_EQ(g->mErrNo, 5);
      }
    }
    // Listings follow the same rule, and through trace() each size, down to a single byte, is also
    // checked for a NUL inside the buffer.
    for (size_t size = 1; size <= listing.size() + 1; ++size) {
      std::string out = trace(root, mRec, uTrue, static_cast<uint16_t>(size), &ok);
      EXPECT_EQ(ok, size > listing.size() ? uTrue : uFalse) << size;
      if (ok == uTrue) {
        EXPECT_EQ(out, listing);
      }
    }
  }

  ApGlb *g = nullptr;
  std::vector<char> mArena;
  // Must outlive the use of mRec, since counted texts such as an authority are pointers into this
  // copy and not copies in the arena.
  std::unique_ptr<Exact> mText;
  // Reset to null before each decode; its real type depends on the root that was decoded.
  void *mRec = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Tables

TEST_F(FeatPrefAbnfTest, DescriptorAndRootRows) {
  EXPECT_EQ(FeatPrefAbnf, &FeatPrefAbnf_FP_Entry);
  EXPECT_EQ(FeatPrefAbnf_FP_Entry.mGlbKind, apGlbKind_Generated);
  EXPECT_EQ(FeatPrefAbnf_FP_Entry.mPDUNum, 3);
  EXPECT_EQ(FeatPrefAbnf_FP_Entry.mSrcArr, FeatPrefAbnf_FP_SrcArr);
  EXPECT_EQ(FeatPrefAbnf_FP_Entry.mCutArr, FeatPrefAbnf_FP_CutArr);
  EXPECT_EQ(FeatPrefAbnf_FP_Entry.mPDUArray, nullptr);
  EXPECT_EQ(FeatPrefAbnf_FP_Entry.mGenMEleArray, nullptr);
  const char *names[] = {"FP_ContactValue", "FP_AcceptContactValue", "FP_RejectContactValue"};
  const uint16_t kinds[] = {3, 4, 4};
  // The list roots have the size of a pointer, which matches the extra dereference in ac() and
  // rc().
  const uint16_t sizes[] = {sizeof(FP_ContactValue), sizeof(void *), sizeof(void *)};
  for (uint16_t i = 0; i < 3; ++i) {
    const ApGlbSrc &row = FeatPrefAbnf_FP_SrcArr[i];
    // The root number passed to the engine is the row's index, so the rows have to stay in this
    // order.
    EXPECT_EQ(row.mId, i);
    EXPECT_EQ(row.mIsLCmp, 1);
    EXPECT_STREQ(row.mRuleName, names[i]);
    EXPECT_EQ(row.mVarType, kinds[i]);
    EXPECT_EQ(row.mSize, sizes[i]);
    EXPECT_NE(row.mDecFn, nullptr);
    EXPECT_NE(row.mEncFn, nullptr);
    EXPECT_NE(row.mTrcFn, nullptr);
  }
  EXPECT_EQ(FeatPrefAbnf_FP_SrcArr[0].mDecFn, featprefabnf::_xdpFeatPrefAbnf_FP_ContactValue);
  EXPECT_EQ(FeatPrefAbnf_FP_SrcArr[2].mTrcFn, featprefabnf::_xtpFeatPrefAbnf_FP_RejectContactValue);
  // A root beyond the table is refused by the engine.
  char text[] = "*";
  // Rows 0 to 2 exist, so 3 is the first number past the table. The two-byte text stands in for
  // the arena as well, which works because the refusal comes before an arena is needed.
  EXPECT_EQ(apGlbDecode(g, 3, text, 1, text, &mRec), uFalse);
}

// The pool is a zero byte followed by entries of a length byte and that many characters, without
// terminators. The first entries therefore start at offsets 1, 3 and 5. Equal literals appear
// several times because each entry is addressed by its own offset, so merging or reordering them
// would shift the ones behind.
TEST_F(FeatPrefAbnfTest, LiteralPoolEntryByEntry) {
  const std::vector<std::string> entries = {";",
                                            ",",
                                            "\t",
                                            " ",
                                            " ",
                                            "=",
                                            "\"",
                                            "\"",
                                            ">",
                                            " ",
                                            "A",
                                            "A",
                                            "0",
                                            ";",
                                            "A",
                                            "-",
                                            "%00",
                                            "0",
                                            std::string(1, '\0'),
                                            "\r\n",
                                            "=",
                                            "[",
                                            "]",
                                            "0",
                                            "0",
                                            "\t",
                                            "\"",
                                            "\"",
                                            std::string("\\\0", 2),
                                            ";",
                                            "q=",
                                            "expires=",
                                            "<",
                                            ">",
                                            "A",
                                            "A",
                                            ":",
                                            "/",
                                            "?",
                                            "/",
                                            "/",
                                            "/",
                                            "/",
                                            ";",
                                            "A",
                                            ":",
                                            "/",
                                            "/",
                                            "/",
                                            "/",
                                            "/",
                                            "/",
                                            "A",
                                            "=\"",
                                            "\"",
                                            "+",
                                            ",",
                                            "<",
                                            ">",
                                            "!",
                                            "#",
                                            ",",
                                            "*",
                                            ";",
                                            ",",
                                            "*",
                                            ";"};
  ASSERT_EQ(sizeof(FeatPrefAbnf_FP_CutArr), 148u);
  EXPECT_EQ(FeatPrefAbnf_FP_CutArr[0], 0);
  size_t at = 1;
  for (const std::string &e : entries) {
    // Stops the walk before a length byte beyond the array is read, in case an earlier length was
    // wrong and threw the offsets off.
    ASSERT_LT(at, sizeof(FeatPrefAbnf_FP_CutArr));
    EXPECT_EQ(FeatPrefAbnf_FP_CutArr[at], e.size()) << at;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(FeatPrefAbnf_FP_CutArr) + at + 1,
                          FeatPrefAbnf_FP_CutArr[at]),
              e)
        << at;
    // The named offsets must point at the length byte of their entry: "q=" is at 65, and its three
    // bytes put "expires=" at 68. The quoted equal sign follows at 119. Inserting an entry in
    // front of one of them means changing its constant.
    if (e == "q=") {
      EXPECT_EQ(at, featprefabnf::kCutQ);
    }
    if (e == "expires=") {
      EXPECT_EQ(at, featprefabnf::kCutExpires);
    }
    if (e == "=\"") {
      EXPECT_EQ(at, featprefabnf::kCutEqQuote);
    }
    // Steps over the length byte and the characters, so "expires=" advances by nine.
    at += 1 + e.size();
  }
  // The walk ends exactly at the array's size, which shows that no bytes follow the last entry.
  EXPECT_EQ(at, 148u);
}

TEST_F(FeatPrefAbnfTest, CharacterClassesHoldTheirMembers) {
  using namespace featprefabnf;
  EXPECT_TRUE(_tokFeatPrefAbnf_Token_P_1.has('!') && _tokFeatPrefAbnf_Token_P_1.has('`'));
  EXPECT_FALSE(_tokFeatPrefAbnf_Token_P_1.has('<') || _tokFeatPrefAbnf_Token_P_1.has(0x80));
  // Leaving out '!' lets the mark in front of a tag value be split off, so "!b" becomes a mark and
  // the token b. Having '<', '>' and '=' as members keeps a comparison such as ">=3" in one token.
  EXPECT_FALSE(_tokFeatPrefAbnf_TokenNobang_P_1.has('!'));
  EXPECT_TRUE(_tokFeatPrefAbnf_TokenNobang_P_1.has('<') &&
              _tokFeatPrefAbnf_TokenNobang_P_1.has('>') &&
              _tokFeatPrefAbnf_TokenNobang_P_1.has('='));
  EXPECT_TRUE(_tokFeatPrefAbnf_TokenEChar.has('\r') && _tokFeatPrefAbnf_TokenEChar.has(0xFF) &&
              _tokFeatPrefAbnf_TokenEChar.has(' '));
  // An authority inside angle brackets has to stop at the closing bracket or at the start of the
  // path, but may contain a semicolon.
  EXPECT_FALSE(_tokFeatPrefAbnf_Authority_P_2.has('>') || _tokFeatPrefAbnf_Authority_P_2.has('/'));
  EXPECT_TRUE(_tokFeatPrefAbnf_Authority_P_2.has(';') && _tokFeatPrefAbnf_Authority_P_2.has(0));
  // Without brackets a semicolon or comma ends the authority, because contact parameters or the
  // next value may follow. A '>' has no closing role there and is an ordinary character.
  EXPECT_FALSE(_tokFeatPrefAbnf_AuthorityNP_P_2.has(';') ||
               _tokFeatPrefAbnf_AuthorityNP_P_2.has(','));
  EXPECT_TRUE(_tokFeatPrefAbnf_AuthorityNP_P_2.has('>'));
  EXPECT_EQ(_tokFeatPrefAbnf_CpQ_P_13.count(), 1);
  EXPECT_TRUE(_tokFeatPrefAbnf_CpQ_P_13.has('0'));
}

// ---------------------------------------------------------------------------------------------
// Decoding, written back

TEST_F(FeatPrefAbnfTest, ValuesDecodeAndWriteBack) {
  // Each row gives root, text, success, error number and the text written back. An unquoted
  // display name keeps its blank, while the blank after a quoted one is dropped. The names q and
  // expires match in either case and are written in lower case. Where no special form fits, the
  // generic parameter takes over, as for "q=2". A refusal with 1 means that the value could not be
  // started, as with "sip:"; 36 means that a valid beginning was followed by text nothing accepts,
  // as "?x=1" after an address without brackets.
  const Case cases[] = {
      // Contact values
      {0, "Pbx <sip:h1>;q=0.5", true, 1, "Pbx <sip:h1>;q=0.5"},
      {0, "\"Pbx\" <sip:h1>", true, 1, "\"Pbx\"<sip:h1>"},
      {0, "sip:h1;expires=60", true, 1, "sip:h1;expires=60"},
      {0, "sip:h1;EXPIRES=60;Q=0.5", true, 1, "sip:h1;expires=60;q=0.5"},
      {0, "<sip:h1?x=1>", true, 1, "<sip:h1?x=1>"},
      {0, "sip:h1;q=1", true, 1, "sip:h1;q=1"},
      {0, "sip:h1;q=1.000;q=0.", true, 1, "sip:h1;q=1;q=0"},
      {0, "sip:h1;q=2", true, 1, "sip:h1;q=2"},
      {0, "sip:h1;expires=4294967295", true, 1, "sip:h1;expires=4294967295"},
      {0, "sip:h1;expires=4294967296", true, 25, "sip:h1;expires=4294967296"},
      {0, "sip:h1;expires=00000000001", true, 25, "sip:h1;expires=00000000001"},
      {0, "sip:h1;audio", true, 1, "sip:h1;audio"},
      {0, "sip:h1;Audio", true, 1, "sip:h1;Audio"},
      {0, "sip:h1;+sip.instance=\"<urn:uuid:1>\"", true, 1,
       "sip:h1;+sip.instance=\"<urn:uuid:1>\""},
      {0, "sip:h1;+g.x=\"a,!b, #>=3\"", true, 1, "sip:h1;+g.x=\"a,!b,#>=3\""},
      {0, "sip:h1;methods=\"INVITE,BYE\";q=0.2", true, 1, "sip:h1;methods=\"INVITE,BYE\";q=0.2"},
      {0, "sip:h1;x=1.2.3.4;x=a.b;x=ab;x=\"a b\";x=[1:2::3]", true, 1,
       "sip:h1;x=1.2.3.4;x=a.b;x=ab;x=\"a b\";x=[1:2::3]"},
      {0, "sip:h1;x=[:::1.2.3.4]", true, 1, "sip:h1;x=[:::1.2.3.4]"},
      {0, "sip:h1 ; q=0.5", true, 1, "sip:h1;q=0.5"},
      {0, "sip:h1;\r\n q=0.5", true, 1, "sip:h1;q=0.5"},
      {0, "<sip:h1> ", true, 1, "<sip:h1>"},
      {0, "x://h", true, 1, "x://h"},
      {0, "x://h/a/b;y", true, 1, "x://h/a/b;y"},
      {0, "x:/a/b", true, 1, "x:/a/b"},
      {0, "<x://u@h:5060/p/q?r=s>;video", true, 1, "<x://u@h:5060/p/q?r=s>;video"},
      {0, "<x:/p/%41/q>", true, 1, "<x:/p/%41/q>"},
      {0, "sip:%41b;x=\"\"", true, 1, "sip:%41b;x=\"\""},
      {0, "sip:h1;audio=\"TRUE\" ;video", true, 1, "sip:h1;audio=\"TRUE\";video"},
      {0, "sip:h1?x=1", false, 36, ""},
      {0, "sip:h1;q=1.5", false, 36, ""},
      {0, "sip:h1;q=0.1234", false, 36, ""},
      {0, "sip:h1;audiox", false, 36, ""},
      {0, "sip:h1;typeface", false, 36, ""},
      {0, "sip:h1;+g.x=\"#1:5\"", false, 36, ""},
      {0, "sip:h1;x=[::ffff:1.2.3.4]", false, 36, ""},
      {0, "sip:h1;\r\nq=0.5", false, 36, ""},
      {0, "sip:h1;q=1 ", false, 36, ""},
      {0, " sip:h1", false, 1, ""},
      {0, "\"Pbx <sip:h1>", false, 1, ""},
      {0, "<sip:h1", false, 1, ""},
      {0, "sip:", false, 1, ""},
      {0, "1sip:h1", false, 1, ""},
      // Accept-Contact values
      {1, "*;audio;require;explicit, *;video", true, 1, "*;audio;require;explicit,*;video"},
      {1, "*", true, 1, "*"},
      {1, "*;methods=\"BYE\";class=\"business\";q=1.0", true, 1,
       "*;methods=\"BYE\";class=\"business\";q=1.0"},
      {1, "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\"", true, 1,
       "*;+g.3gpp.icsi-ref=\"urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel\""},
      {1, "*;required", false, 36, ""},
      {1, "audio", false, 1, ""},
      {1, " *", false, 1, ""},
      {1, "*;audio ", false, 36, ""},
      {1, "*,", false, 36, ""},
      // Reject-Contact values
      {2, "*;actor=\"msg-taker\";video", true, 1, "*;actor=\"msg-taker\";video"},
      {2, "*;require;x=1,*", true, 1, "*;require;x=1,*"},
      {2, "x", false, 1, ""},
  };
  for (const Case &c : cases) run(c);
}

// "sip:h1;x=" ends the parameter after its name, which leaves the "=": a refusal with text left
// over, as any parameter that nothing accepts.
TEST_F(FeatPrefAbnfTest, AnEqualSignWithoutValueIsTextLeftOver) {
  EXPECT_EQ(dec(0, "sip:h1;x="), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // The address takes six bytes and ";x" two more, which leaves the ninth byte, the equal sign.
  EXPECT_EQ(g->mInStrUsedLen, 8);
}

TEST_F(FeatPrefAbnfTest, NameAddrRecord) {
  ASSERT_EQ(dec(0, "Pbx <sip:h1>;q=0.5"), uTrue);
  ASSERT_EQ(cv()->mUriAddr.choice, FP_UriAddr_mNameAddr_chosen);
  const FP_NameAddr &na = cv()->mUriAddr.u.mNameAddr;
  ASSERT_EQ(na.bit_mask & FP_NameAddr_mDisplayName_present, FP_NameAddr_mDisplayName_present);
  ASSERT_EQ(na.mDisplayName.choice, FP_DisplayName_mTStr_chosen);
  // The unquoted name runs up to the '<', so the blank belongs to it. It is a counted text and has
  // to be read with its length, unlike the scheme below, which ends with a NUL.
  EXPECT_EQ(std::string(na.mDisplayName.u.mTStr.value, na.mDisplayName.u.mTStr.length), "Pbx ");
  EXPECT_STREQ(na.mAbsUri.mScheme, "sip");
  ASSERT_EQ(na.mAbsUri.choice, FP_AbsUri_mOpaquePart_chosen);
  EXPECT_STREQ(na.mAbsUri.u.mOpaquePart, "h1");
  ASSERT_EQ(prms().size(), 1u);
  EXPECT_EQ(prms()[0]->choice, FP_ContactPrms_mCpQ_chosen);
  EXPECT_FLOAT_EQ(prms()[0]->u.mCpQ, 0.5f);

  ASSERT_EQ(dec(0, "\"Pbx\" <sip:h1>"), uTrue);
  // The decode above has reused the arena, so the reference na must not be read from here on.
  const FP_NameAddr &q = cv()->mUriAddr.u.mNameAddr;
  ASSERT_EQ(q.mDisplayName.choice, FP_DisplayName_mQStr_chosen);
  // The quotes are not part of the value; the choice of the quoted form is what makes the writer
  // put them back.
  EXPECT_EQ(std::string(q.mDisplayName.u.mQStr.value, q.mDisplayName.u.mQStr.length), "Pbx");
  // An absent list shows in two places, a clear presence bit and a null pointer, and readers may
  // meet either.
  EXPECT_EQ(cv()->bit_mask & FP_ContactValue_mPrmsList_present, 0);
  EXPECT_EQ(cv()->mPrmsList, nullptr);

  // Up to 128 bytes of display name, quoted or not; 129 fail the decode.
  for (const std::string &name : {std::string(128, 'a'), "\"" + std::string(128, 'b') + "\""}) {
    // The limit counts the name without its quotes, so the quoted variant decodes although it has
    // 130 bytes.
    EXPECT_EQ(dec(0, name + "<sip:h1>"), uTrue) << name.size();
  }
  for (const std::string &name : {std::string(129, 'a'), "\"" + std::string(129, 'b') + "\""}) {
    EXPECT_EQ(dec(0, name + "<sip:h1>"), uFalse) << name.size();
    // A name that is too long fails the root as a whole with 1; it is not cut and reported as text
    // left over.
    EXPECT_EQ(g->mErrNo, 1);
  }
}

TEST_F(FeatPrefAbnfTest, AddrSpecAndNetworkPaths) {
  ASSERT_EQ(dec(0, "sip:h1;expires=60"), uTrue);
  // Without angle brackets the address takes the NP form, which stops at the semicolon, so expires
  // becomes a parameter of the contact and not a part of the URI.
  ASSERT_EQ(cv()->mUriAddr.choice, FP_UriAddr_mAbsUriNP_chosen);
  const FP_AbsUriNP &au = cv()->mUriAddr.u.mAbsUriNP;
  ASSERT_EQ(au.choice, FP_AbsUriNP_mOpaquePartNP_chosen);
  EXPECT_STREQ(au.u.mOpaquePartNP, "h1");
  ASSERT_EQ(prms().size(), 1u);
  EXPECT_EQ(prms()[0]->choice, FP_ContactPrms_mCpExpires_chosen);
  EXPECT_EQ(prms()[0]->u.mCpExpires, 60u);

  ASSERT_EQ(dec(0, "x://h"), uTrue);
  const FP_AbsUriNP &np = cv()->mUriAddr.u.mAbsUriNP;
  ASSERT_EQ(np.choice, FP_AbsUriNP_mHierPartNP_chosen);
  ASSERT_EQ(np.u.mHierPartNP.choice, FP_HierPartNP_mNetPathNP_chosen);
  const FP_NetPathNP &n = np.u.mHierPartNP.u.mNetPathNP;
  EXPECT_EQ(std::string(n.mAuthorityNP.value, n.mAuthorityNP.length), "h");
  EXPECT_EQ(n.mAuthorityNP.value, mText->data() + 4) << "the authority points into the text";
  EXPECT_EQ(n.mAbsPathNP, nullptr);

  ASSERT_EQ(dec(0, "<x://u@h/p/q?r>"), uTrue);
  const FP_HierPart &hp = cv()->mUriAddr.u.mNameAddr.mAbsUri.u.mHierPart;
  ASSERT_EQ(hp.choice, FP_HierPart_mNetPath_chosen);
  // The user part is not split off: everything up to the first slash is one authority.
  EXPECT_EQ(std::string(hp.u.mNetPath.mAuthority.value, hp.u.mNetPath.mAuthority.length), "u@h");
  ASSERT_NE(hp.u.mNetPath.mAbsPath, nullptr);
  // Inside angle brackets a segment takes "/" as well: the path is one segment.
  EXPECT_STREQ(hp.u.mNetPath.mAbsPath->value, "p/q");
  EXPECT_EQ(hp.u.mNetPath.mAbsPath->next, nullptr);
  // The query is optional and has its own presence bit, so mQuery is read only after the bit was
  // seen.
  EXPECT_EQ(hp.bit_mask & FP_HierPart_mQuery_present, FP_HierPart_mQuery_present);
  EXPECT_STREQ(hp.mQuery, "r");

  // An expires value one above 32 bits stays a generic parameter with its digits.
  ASSERT_EQ(dec(0, "sip:h1;expires=4294967296"), uTrue);
  // The number stays although the decode succeeded, so the return value and not mErrNo tells
  // whether a text was accepted.
  EXPECT_EQ(g->mErrNo, 25);
  ASSERT_EQ(prms()[0]->choice, FP_ContactPrms_mGenPrm_chosen);
  EXPECT_STREQ(prms()[0]->u.mGenPrm.mPrmName, "expires");
  ASSERT_EQ(prms()[0]->u.mGenPrm.mPrmValue.choice, FP_GenVal_mToken_chosen);
  // The digits are kept as text, which is how the value can be written back unchanged although it
  // does not fit in 32 bits.
  EXPECT_STREQ(prms()[0]->u.mGenPrm.mPrmValue.u.mToken, "4294967296");

  // q=2 is no q value.
  ASSERT_EQ(dec(0, "sip:h1;q=2"), uTrue);
  ASSERT_EQ(prms()[0]->choice, FP_ContactPrms_mGenPrm_chosen);
  EXPECT_STREQ(prms()[0]->u.mGenPrm.mPrmName, "q");
  EXPECT_STREQ(prms()[0]->u.mGenPrm.mPrmValue.u.mToken, "2");
}

TEST_F(FeatPrefAbnfTest, FeatureParameters) {
  // Covers a tag without value, the same word in another case, a string value and a list of tag
  // values. Base tags are matched by exact case, so audio is a feature parameter while Audio falls
  // through to a generic one.
  ASSERT_EQ(dec(0, "sip:h1;audio;Audio;+sip.instance=\"<urn:uuid:1>\";+g.x=\"a,!b, #>=3\""), uTrue);
  auto p = prms();
  ASSERT_EQ(p.size(), 4u);
  ASSERT_EQ(p[0]->choice, FP_ContactPrms_mFeaturePrm_chosen);
  // A clear mask means that the tag had no value, and mFeatureValue is not to be read.
  EXPECT_EQ(p[0]->u.mFeaturePrm.bit_mask, 0);
  EXPECT_EQ(p[0]->u.mFeaturePrm.mEncFeatureTag.choice, FP_EncFeatureTag_mBaseTags_chosen);
  EXPECT_STREQ(p[0]->u.mFeaturePrm.mEncFeatureTag.u.mBaseTags, "audio");
  ASSERT_EQ(p[1]->choice, FP_ContactPrms_mGenPrm_chosen);
  EXPECT_STREQ(p[1]->u.mGenPrm.mPrmName, "Audio");

  const FP_FeaturePrm &inst = p[2]->u.mFeaturePrm;
  ASSERT_EQ(p[2]->choice, FP_ContactPrms_mFeaturePrm_chosen);
  EXPECT_EQ(inst.mEncFeatureTag.choice, FP_EncFeatureTag_mOtherTags_chosen);
  EXPECT_STREQ(inst.mEncFeatureTag.u.mOtherTags, "sip.instance");
  ASSERT_EQ(inst.bit_mask, FP_FeaturePrm_mFeatureValue_present);
  // The angle brackets inside the quotes select the string form; without them the quoted text is
  // read as a list of tag values, as for g.x below.
  ASSERT_EQ(inst.mFeatureValue.choice, FP_FeatureValue_mStringValue_chosen);
  const FP_StringValue &s = inst.mFeatureValue.u.mStringValue;
  EXPECT_EQ(s.length, 10);
  // The brackets are stripped from the value. As it points into the text, the byte after its ten
  // characters is the '>' and not a NUL, so it must be read with its length.
  EXPECT_EQ(std::string(s.value, s.length), "urn:uuid:1");
  EXPECT_GE(s.value, mText->data());
  EXPECT_LT(s.value, mText->data() + mText->str().size()) << "the string points into the text";

  const FP_FeaturePrm &gx = p[3]->u.mFeaturePrm;
  ASSERT_EQ(gx.mFeatureValue.choice, FP_FeatureValue_mTagValueList_chosen);
  std::vector<std::pair<std::string, int>> tags;
  for (const FP_TagValueList_ *n = gx.mFeatureValue.u.mTagValueList; n != nullptr; n = n->next)
    tags.emplace_back(n->value.mTokenNobang, n->value.bit_mask);
  // The marks are kept as bits and not in the token: "!b" gives b with 0x80, and "#>=3" gives
  // ">=3" with 0x40. The blank before the '#' leaves no trace.
  EXPECT_EQ(tags, (std::vector<std::pair<std::string, int>>{{"a", 0}, {"b", 0x80}, {">=3", 0x40}}));
}

TEST_F(FeatPrefAbnfTest, GenericValuesOfEachKind) {
  ASSERT_EQ(dec(0, "sip:h1;x=1.2.3.4;x=a.b;x=ab;x=\"a b\";x=[1:2::3];x"), uTrue);
  auto p = prms();
  ASSERT_EQ(p.size(), 6u);
  // Reads the generic member of the union without looking at the parameter's choice, so it is
  // meant only for texts like this one, in which each parameter is generic.
  auto val = [&](size_t i) -> const FP_GenVal & { return p[i]->u.mGenPrm.mPrmValue; };
  EXPECT_EQ(val(0).choice, FP_GenVal_mHostVal_chosen);
  EXPECT_EQ(val(0).u.mHostVal.choice, FP_HostVal_mIpv4_chosen);
  EXPECT_STREQ(val(0).u.mHostVal.u.mIpv4, "1.2.3.4");
  // A dot makes the difference here: "a.b" is taken as a host name, while "ab" below is a plain
  // token.
  EXPECT_EQ(val(1).u.mHostVal.choice, FP_HostVal_mHostNameVal_chosen);
  EXPECT_STREQ(val(1).u.mHostVal.u.mHostNameVal, "a.b");
  EXPECT_EQ(val(2).choice, FP_GenVal_mToken_chosen);
  EXPECT_STREQ(val(2).u.mToken, "ab");
  ASSERT_EQ(val(3).choice, FP_GenVal_mQStr_chosen);
  EXPECT_EQ(std::string(val(3).u.mQStr.value, val(3).u.mQStr.length), "a b");
  EXPECT_EQ(val(4).u.mHostVal.choice, FP_HostVal_mIpv6literal_chosen);
  // The square brackets are not stored, so the writer has to add them again for this choice.
  EXPECT_STREQ(val(4).u.mHostVal.u.mIpv6literal, "1:2::3");
  // The last parameter is a bare name; with the mask clear there is no value, and val(5) would
  // read an unset union.
  EXPECT_EQ(p[5]->u.mGenPrm.bit_mask, 0);
}

TEST_F(FeatPrefAbnfTest, AcceptAndRejectElements) {
  ASSERT_EQ(dec(1, "*;audio;require;explicit, *;video"), uTrue);
  const FP_AcceptContactValue_ *e = ac();
  ASSERT_NE(e, nullptr);
  std::vector<uint16_t> choices;
  for (const FP_AcPrmsList_ *p = e->value.mAcPrmsList; p != nullptr; p = p->next)
    choices.push_back(p->value.choice);
  // The numbers are the choices in the order of the text: audio is a feature parameter (1),
  // require is 2 and explicit is 3.
  EXPECT_EQ(choices, (std::vector<uint16_t>{1, 2, 3}));
  ASSERT_NE(e->next, nullptr);
  // The second element has a single parameter, which shows that the comma closed the first list
  // and that parameters do not run on across elements.
  EXPECT_EQ(e->next->value.mAcPrmsList->next, nullptr);
  EXPECT_EQ(e->next->next, nullptr);

  ASSERT_EQ(dec(1, "*"), uTrue);
  // A star alone has neither the bit nor a list. The writer depends on the two agreeing, as the
  // test of damaged records shows.
  EXPECT_EQ(ac()->value.bit_mask, 0);
  EXPECT_EQ(ac()->value.mAcPrmsList, nullptr);
  EXPECT_EQ(dec(1, "x"), uFalse);
  EXPECT_EQ(g->mErrNo, 1);

  // Reject-Contact knows no require or explicit: they are generic parameters there.
  ASSERT_EQ(dec(2, "*;actor=\"msg-taker\";require"), uTrue);
  const FP_RcPrmsList_ *r = rc()->value.mRcPrmsList;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value.choice, FP_RcPrms_mFeaturePrm_chosen);
  // With the same word, root 1 gives a choice of its own, so code shared between the two headers
  // cannot take the choice numbers of one for the other.
  EXPECT_EQ(r->next->value.choice, FP_RcPrms_mGenPrm_chosen);
  EXPECT_STREQ(r->next->value.u.mGenPrm.mPrmName, "require");
}

// ---------------------------------------------------------------------------------------------
// Text forms

TEST_F(FeatPrefAbnfTest, TraceOfAnAddrSpecHasNineLines) {
  ASSERT_EQ(dec(0, "sip:h1"), uTrue);
  // Members that are absent print nothing, so an address without parameters has no mPrmsList
  // block. Each level is indented by two blanks.
  EXPECT_EQ(trace(0, mRec),
            "value ContactValue ::\n"
            "{\n"
            "  mUriAddr {\n"
            "    mAbsUriNP {\n"
            "      mScheme sip\n"
            "      mOpaquePartNP h1\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(FeatPrefAbnfTest, TraceOfEveryMemberKind) {
  // One text that brings together a display name, a network path with a query, both kinds of
  // feature value and a quoted generic value, so that a change in the form of a member shows up in
  // a single comparison.
  ASSERT_EQ(dec(0, "Pbx <x://h/p?q>;q=0.5;expires=60;+g.x=\"!a,#>=3\";audio=\"<s>\";y=\"v\""),
            uTrue);
  // Counted texts stand in apostrophes, which makes the trailing blank of 'Pbx ' visible; texts
  // ending with a NUL are printed bare. A mark gets a line only when its bit is set.
  EXPECT_EQ(trace(0, mRec),
            "value ContactValue ::\n"
            "{\n"
            "  mUriAddr {\n"
            "    mNameAddr {\n"
            "      mDisplayName {\n"
            "        mTStr 'Pbx '\n"
            "      }\n"
            "      mAbsUri {\n"
            "        mScheme x\n"
            "        mHierPart {\n"
            "          mNetPath {\n"
            "            mAuthority 'h'\n"
            "            mAbsPath {\n"
            "              mSegment p\n"
            "            }\n"
            "          }\n"
            "          mQuery q\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "  mPrmsList {\n"
            "    mContactPrms {\n"
            "      mCpQ 0.5\n"
            "    }\n"
            "    mContactPrms {\n"
            "      mCpExpires 60\n"
            "    }\n"
            "    mContactPrms {\n"
            "      mFeaturePrm {\n"
            "        mEncFeatureTag {\n"
            "          mOtherTags g.x\n"
            "        }\n"
            "        mFeatureValue {\n"
            "          mTagValueList {\n"
            "            mTagValue {\n"
            "              mExclamationMark !\n"
            "              mTokenNobang a\n"
            "            }\n"
            "            mTagValue {\n"
            "              mNumericMark #\n"
            "              mTokenNobang >=3\n"
            "            }\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    mContactPrms {\n"
            "      mFeaturePrm {\n"
            "        mEncFeatureTag {\n"
            "          mBaseTags audio\n"
            "        }\n"
            "        mFeatureValue {\n"
            "          mStringValue 's'\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "    mContactPrms {\n"
            "      mGenPrm {\n"
            "        mPrmName y\n"
            "        mPrmValue {\n"
            "          mQStr 'v'\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}\n");
}

TEST_F(FeatPrefAbnfTest, TraceOfNetworkPathsAndLists) {
  ASSERT_EQ(dec(0, "x://h"), uTrue);
  EXPECT_EQ(trace(0, mRec),
            "value ContactValue ::\n{\n  mUriAddr {\n    mAbsUriNP {\n      mScheme x\n"
            "      mHierPartNP {\n        mNetPathNP {\n          mAuthorityNP 'h'\n"
            "        }\n      }\n    }\n  }\n}\n");
  // Writing after the listing shows that printing left the record as it was.
  EXPECT_EQ(enc(0, mRec), "x://h");

  ASSERT_EQ(dec(1, "*;audio;require,*;explicit;x=1.2.3.4"), uTrue);
  // The list roots print "pointer" where root 0 prints "value". Each element opens its own
  // mAcValue block, so the comma of the text appears only as the end of one block and the start of
  // the next.
  EXPECT_EQ(trace(1, mRec),
            "pointer AcceptContactValue ::\n{\n"
            "  mAcValue {\n    mAcPrmsList {\n"
            "      mAcPrms {\n        mFeaturePrm {\n          mEncFeatureTag {\n"
            "            mBaseTags audio\n          }\n        }\n      }\n"
            "      mAcPrms {\n        mReqPrm require\n      }\n"
            "    }\n  }\n"
            "  mAcValue {\n    mAcPrmsList {\n"
            "      mAcPrms {\n        mExplicitPrm explicit\n      }\n"
            "      mAcPrms {\n        mGenPrm {\n          mPrmName x\n          mPrmValue {\n"
            "            mHostVal {\n              mIpv4 1.2.3.4\n            }\n"
            "          }\n        }\n      }\n"
            "    }\n  }\n}\n");

  ASSERT_EQ(dec(2, "*"), uTrue);
  // An element without parameters still prints its block, empty, so the number of elements can be
  // read from the listing.
  EXPECT_EQ(trace(2, mRec), "pointer RejectContactValue ::\n{\n  mRcValue {\n  }\n}\n");
}

TEST_F(FeatPrefAbnfTest, CountedTextsInHexadecimal) {
  ASSERT_EQ(dec(0, "Pbx<sip:h1>"), uTrue);
  std::string t = trace(0, mRec, uFalse);
  // With the octet argument uFalse a counted text is printed as two hexadecimal digits a byte: P,
  // b and x are 50, 62 and 78. There is no blank before the '<' in this text, hence three bytes
  // only.
  EXPECT_NE(t.find("        mTStr '506278'H\n"), std::string::npos) << t;
}

TEST_F(FeatPrefAbnfTest, WritingIntoTooSmallBuffers) {
  const std::string text = "Pbx <sip:h1>;q=0.5";
  ASSERT_EQ(dec(0, text), uTrue);
  Boolean ok;
  // Only the NUL is missing.
  enc(0, mRec, static_cast<uint16_t>(text.size()), &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 5);
  // The message has the cause in brackets and then the rules from the innermost to the root. Only
  // the root is named here because the 18 characters fitted and just the closing NUL did not.
  EXPECT_STREQ(g->mErrMsg, "[Enc Space too small] ContactValue ");
  // A byte of the text is missing.
  enc(0, mRec, static_cast<uint16_t>(text.size() - 1), &ok);
  EXPECT_EQ(ok, uFalse);
  // With 17 bytes the parameter ";q=0.5" no longer fits, so the trail starts at ContactPrms, and
  // the cause has another wording than for the missing NUL.
  EXPECT_STREQ(g->mErrMsg, "[Buffer Space too small] ContactPrms ContactValue ");
  enc(0, mRec, 6, &ok);
  // The name and the '<' use five of the six bytes, so the scheme is the first thing without room,
  // which happens inside AbsUri.
  EXPECT_STREQ(g->mErrMsg, "[Buffer Space too small] AbsUri NameAddr UriAddr ContactValue ");
  trace(0, mRec, uTrue, 30, &ok);
  EXPECT_EQ(ok, uFalse);
  // The heading and the opening brace need 24 of the 30 bytes, and the mUriAddr line needs 13
  // more, so the listing stops in UriAddr.
  EXPECT_STREQ(g->mErrMsg, "[Trace Space too small] UriAddr ContactValue ");

  // The texts reach all three roots, addresses with and without brackets, escaped characters in a
  // name and in a string value, and the kinds of generic value, because each place that writes has
  // its own chance to run out of room.
  for (const auto &[root, t] : std::vector<std::pair<uint16_t, std::string>>{
           {0, text},
           {0, "\"A\\\"b\" <x://u@h/p/q?r>;expires=4294967295;+g.x=\"a,!b,#c\";audio=\"<s\\>>\""},
           {0, "x:/a/b;x=[1::2];x=a.b;x=\"q\";x=t"},
           {1, "*;audio;require;explicit;x=\"1\",*"},
           {2, "*;actor=\"msg-taker\";video;x,*"}})
    everyOutputSize(root, t);
}

TEST_F(FeatPrefAbnfTest, RecordsWithBadChoicesOrMissingListsAreRefused) {
  ASSERT_EQ(dec(0, "<sip:h1>;audio=\"a\""), uTrue);
  Boolean ok;
  // Damages the decoded record in place: 3 is no choice of UriAddr, and the writer has to refuse
  // it before it touches the union.
  cv()->mUriAddr.choice = 3;
  enc(0, mRec, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  // A bad choice shares the number 5 with a buffer that is too small; only the message tells them
  // apart.
  EXPECT_EQ(g->mErrNo, 5);
  EXPECT_STREQ(g->mErrMsg, "[UriAddr choice] UriAddr ContactValue ");
  trace(0, mRec, uTrue, 1000, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_STREQ(g->mErrMsg, "[UriAddr choice] UriAddr ContactValue ");
  // Puts back a choice that is accepted, so that the writer gets past the address and reaches the
  // parameter faults below.
  cv()->mUriAddr.choice = 1;

  FP_ContactPrmsList_ *list = cv()->mPrmsList;
  // The value "a" has no angle brackets and so was decoded as a list of tag values. Its presence
  // bit stays set while the pointer goes, and the writer must report this contradiction with 1
  // instead of following the null.
  list->value.u.mFeaturePrm.mFeatureValue.u.mTagValueList = nullptr;
  enc(0, mRec, 100, &ok);
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[tagValueList NULL] FeaturePrm ContactPrms ContactValue ");
  // The null list from above is still there, but the choice is tested first, so the trail now ends
  // one level further out and FeaturePrm is not named.
  list->value.choice = 9;
  enc(0, mRec, 100, &ok);
  EXPECT_STREQ(g->mErrMsg, "[ContactPrms choice] ContactPrms ContactValue ");
  // The presence bit of the parameter list is still set, which makes the null a fault and not an
  // absent list.
  cv()->mPrmsList = nullptr;
  enc(0, mRec, 100, &ok);
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(g->mErrNo, 1);
  EXPECT_STREQ(g->mErrMsg, "[contactPrmsList NULL] ContactValue ");

  ASSERT_EQ(dec(1, "*;x=[1::2]"), uTrue);
  ac()->value.mAcPrmsList->value.u.mGenPrm.mPrmValue.u.mHostVal.choice = 0;
  enc(1, mRec, 100, &ok);
  // The deepest trail of this test: each rule on the way out adds its name, down to the root.
  EXPECT_STREQ(g->mErrMsg,
               "[HostVal choice] HostVal GenVal GenPrm AcPrms AcValue AcceptContactValue ");
  ac()->value.mAcPrmsList = nullptr;
  enc(1, mRec, 100, &ok);
  EXPECT_STREQ(g->mErrMsg, "[acPrmsList NULL] AcValue AcceptContactValue ");
  ac()->value.mAcPrmsList = nullptr;
  // Clearing the bit makes the record consistent again: the same null pointer now means that there
  // are no parameters, and the element is written as a star.
  ac()->value.bit_mask = 0;
  EXPECT_EQ(enc(1, mRec), "*");
}

// ---------------------------------------------------------------------------------------------
// Bad inputs

TEST_F(FeatPrefAbnfTest, ParameterCountsUpTo9998) {
  std::string many = "sip:h1";
  for (int i = 0; i < 9998; ++i) many += ";a";
  // The arena gets 4 MB so that the repetition limit is what stops the list and not a lack of
  // memory. Each parameter needs a node and a name of its own.
  ASSERT_EQ(dec(0, many, 4u << 20, 0), uTrue);
  EXPECT_EQ(prms().size(), 9998u);
  // After the decode the handle holds the number of repetitions it counted.
  EXPECT_EQ(g->mRptIdx, 9998);
  ASSERT_EQ(dec(0, many + ";a", 4u << 20, 0), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // The parameter beyond the limit is not dropped silently: the list ends after 9998, and the ";a"
  // behind it is text left over, starting at byte 20002.
  EXPECT_EQ(g->mInStrUsedLen, many.size());

  std::string star = "*";
  for (int i = 0; i < 9999; ++i) star += ";x";
  EXPECT_EQ(dec(1, star, 4u << 20, 0), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  // Removing the last two bytes takes off one ";x", which leaves 9998 parameters and is accepted.
  // Root 2 is used here so that its list is held to the same limit as the others.
  EXPECT_EQ(dec(2, star.substr(0, star.size() - 2), 4u << 20, 0), uTrue);

  // A segment of 9999 characters keeps 9998 of them.
  EXPECT_EQ(dec(0, "x:/" + std::string(9999, 'a'), 65536, 0), uFalse);
  EXPECT_EQ(g->mErrNo, 36);
  EXPECT_EQ(dec(0, "x:/" + std::string(9998, 'a'), 65536, 0), uTrue);
}

TEST_F(FeatPrefAbnfTest, BadTextsFailWithTheirNumberAndWhere) {
  struct Bad {
    uint16_t root;
    std::string text;
    uint16_t err;
    // The bytes consumed, which is also the offset of the first byte that was not accepted; 0 when
    // the root could not start.
    uint16_t used;
  } bad[] = {
      {0, "\"Pbx <sip:h1>", 1, 0},
      {0, "<sip:h1>;x=\"unclosed", 36, 10},
      {0, "<sip:h1>;+g.x=\"<open", 36, 13},
      {0, "<sip:h1>;+g.x=\"a", 36, 13},
      {0, "sip:h1;q=0.5;", 36, 12},
      {0, "sip:h1\r\n", 36, 6},
      {0, std::string("sip:h1\0;a", 9), 36, 6},
      {1, "*;audio=\"a\" ,", 36, 12},
      {1, "", 1, 0},
      {2, "*; ", 36, 1},
  };
  // The offsets show how far a broken parameter is given up. In "<sip:h1>;x=" with an unclosed
  // quote, the address takes eight bytes and ";x" two, so the name is kept and the count is 10. A
  // semicolon at the end with nothing behind it is not consumed either.
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.text);
    // The length counts and not a terminator, so the row with a NUL in the middle stops at byte 6
    // and is refused instead of being read as "sip:h1".
    EXPECT_EQ(dec(b.root, b.text), uFalse);
    // For the empty text only the refusal is checked; the two numbers in its row are not compared.
    if (!b.text.empty()) {
      EXPECT_EQ(g->mErrNo, b.err);
      EXPECT_EQ(g->mInStrUsedLen, b.used);
    }
  }
}

// Arenas too small for the records: the root fails with 20 or 60, a list that stops short
// leaves text over (36); never a write past the arena.
TEST_F(FeatPrefAbnfTest, ArenasRunningOut) {
  const std::vector<std::pair<uint16_t, std::string>> texts = {
      {0, "\"Pbx\" <sip:u@h1>;audio;+g.x=\"a,b,c\";q=0.5;x=1.2.3.4"},
      {1, "*;audio;require,*;video;explicit,*;methods=\"BYE\""},
      {2, "*;actor=\"msg-taker\";video"}};
  // Tries 497 sizes for each text, from 128 to 4096 bytes in steps of 8, so that the shortage
  // falls on a different record or text each time.
  for (const auto &[root, text] : texts)
    for (uint32_t size = 128; size <= 4096; size += 8) {
      Boolean r = dec(root, text, size, 0);
      // A decode that succeeds is fine at any size. Which of the three numbers a failure gives
      // depends on what ran out first, so each of them is accepted.
      if (r != uTrue) {
        EXPECT_TRUE(g->mErrNo == 20 || g->mErrNo == 36 || g->mErrNo == 60)
            << size << ": " << g->mErrNo;
      }
    }
  // The smallest arena that holds the root record fails on the first text with 20.
  ASSERT_EQ(dec(0, "sip:h1", 40 + sizeof(FP_ContactValue) + 8, 0), uFalse);
  EXPECT_EQ(g->mErrNo, 20);
  // This size leaves no room for sizeof(FP_ContactValue), so the root record itself cannot be
  // placed, which has a number of its own.
  ASSERT_EQ(dec(0, "sip:h1", 48, 0), uFalse);
  EXPECT_EQ(g->mErrNo, 60);
  // Room for the root, its two texts and a parameter node, but not the parameter's name.
  ASSERT_EQ(dec(0, "sip:h1;" + std::string(24, 'a'),
                40 + sizeof(FP_ContactValue) + 16 + sizeof(FP_ContactPrmsList_) + 8, 0),
            uFalse);
  // A parameter that cannot be stored ends the list without failing the root, so a lack of memory
  // shows here as text left over. The number 36 alone therefore does not prove that the text was
  // wrong.
  EXPECT_EQ(g->mErrNo, 36);
}

}  // namespace featprefabnftest
