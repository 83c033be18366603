// The charging-header, UE-address and Feature-Caps helpers on messages decoded from SIP text:
// the RFC 3455 flows and requests built around one header line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace bcmchrgtest {

using V = std::vector<std::string>;

// A request with the given extra header lines (each ended by CR LF).
std::string invite(const std::string &extra, const std::string &contact = "sip:ua1@198.51.100.2") {
  // The fixed lines give every request the same base, so a test differs only in the header under
  // test and the Contact. An extra line without its CR LF would run into Content-Length.
  std::string t =
      "INVITE sip:joe@example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7\r\n"
      "Max-Forwards: 69\r\n"
      "To: <sip:joe@example.com>\r\n"
      "From: <sip:ua1@home1.net>;tag=456248\r\n"
      "Call-ID: 843817637684230998sdasdh09\r\n"
      "CSeq: 18 INVITE\r\n";
  // An empty contact drops the header line altogether, which is how the UE address test gets a
  // message with no Contact.
  if (!contact.empty()) t += "Contact: <" + contact + ">\r\n";
  return t + extra + "Content-Length: 0\r\n\r\n";
}

// Fixture that owns the SIP texts and the messages decoded from them. Tests get ids from msg(),
// flow() or resent() and must not delete them, because TearDown does. TearDown runs before the
// members are destroyed, so each message goes before its text.
class ChrgUeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Headers the call model registers at start-up; the store may know some already.
    for (const char *h : {"D-AR-IV-OV", "P-UE-Flow-Info", "Feature-Caps"}) sipMsgRegHeader(h);
  }
  void TearDown() override {
    // An id is recorded even when its decode failed the expectation in msg(), so this loop may
    // also pass 0 or whatever the decoder left there.
    for (SipMsgId id : mIds) sipMsgDelete(id);
  }
  // The message of a SIP text, kept alive with the test.
  SipMsgId msg(const std::string &text) {
    // The decoder gets a writable pointer into this stored copy and not into the argument, which
    // may be a temporary that ends with the calling statement.
    mTexts.push_back(text);
    std::string &t = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK) << text;
    mIds.push_back(id);
    return id;
  }
  SipMsgId flow(const std::string &file) { return msg(qtest::readTestData("sip/flows/" + file)); }
  // Collects the header's values in message order. A failed count gives an empty list, so an empty
  // result means either that the header is absent or that the id was refused.
  V values(SipMsgId id, const char *hdr) {
    unsigned n = 0;
    V out;
    if (sipMsgGetHdrValueCount(id, hdr, &n) != sipRtn_OK) return out;
    for (unsigned i = 0; i < n; ++i) {
      SipMsgHdrValue v = {};
      EXPECT_EQ(sipMsgGetHdrValue(id, hdr, &v, i), sipRtn_OK);
      // Built from pointer and length, so the value need not end in a NUL.
      out.emplace_back(v.mValue, v.mLength);
    }
    return out;
  }
  // The message encoded to text and decoded again: what a peer would read.
  SipMsgId resent(SipMsgId id) {
    // If encoding fails, len stays 0 and the empty text goes on to msg(), so one fault can show up
    // as two failed expectations.
    std::vector<char> buf(65536);
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(id, buf.data(), static_cast<unsigned>(buf.size()), &len), sipRtn_OK);
    return msg(std::string(buf.data(), len));
  }

  std::vector<std::string> mTexts;  // a list would keep addresses; reserve instead
  std::vector<SipMsgId> mIds;

 public:
  // Reserved up front so that push_back does not reallocate and move the strings while messages
  // are in use. A test that decodes more than 256 messages would lose that guarantee.
  ChrgUeTest() { mTexts.reserve(256); }
};

// Fixes the order used in all expected lists: primary and secondary event function (ecf), then
// primary and secondary collection function (ccf).
V addrs(const CscfChrgAddr &a) {
  return {a.mPriEvtChrgFnc, a.mSecEvtChrgFnc, a.mPriChrgCollFnc, a.mSecChrgCollFnc};
}
// Puts one marker text in all four fields, so a test can tell a field the reader cleared ("") from
// one it left alone ("old").
CscfChrgAddr filled(const char *text) {
  CscfChrgAddr a;
  for (char *f : {a.mPriEvtChrgFnc, a.mSecEvtChrgFnc, a.mPriChrgCollFnc, a.mSecChrgCollFnc})
    strcpy(f, text);
  return a;
}

// ---------------------------------------------------------------------------------------------
// P-Charging-Function-Addresses

TEST_F(ChrgUeTest, FunctionAddressesReadFromTheFlows) {
  for (const char *f : {"32-rfc3455-invite-p-charging-function-addresses.sip",
                        "37-ims-register-200-composite.sip"}) {
    CscfChrgAddr a = filled("old");
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(flow(f), &a), uTrue) << f;
    EXPECT_EQ(addrs(a), (V{"192.1.1.3", "192.1.1.4", "192.1.1.1", "192.1.1.2"})) << f;
  }
}

TEST_F(ChrgUeTest, FunctionAddressesReadCases) {
  // Two characters more than the 127 the writer puts out for a field. The reader refuses the whole
  // value here, where the vector reader cuts a long icid-value instead.
  const std::string q129(129, 'q');
  struct Case {
    std::string value;
    Boolean ok;
    // Slots fill in order of appearance within each kind: of ccf .1, .2 and .3 the first two are
    // kept and the third is dropped, still with uTrue. Names match in any case, and quotes and
    // brackets are removed. An unknown name such as ccfx, or a ccf with no value, is passed over,
    // but the old fields are still cleared.
    V want;  // ecf, ecf, ccf, ccf
  } cases[] = {
      {"ccf=192.0.2.1;ccf=192.0.2.2;ccf=192.0.2.3;ecf=192.0.2.4",
       uTrue,
       {"192.0.2.4", "", "192.0.2.1", "192.0.2.2"}},
      {"CCF=192.0.2.1", uTrue, {"", "", "192.0.2.1", ""}},
      {"ccfx=1;ccf", uTrue, {"", "", "", ""}},
      {"ccf=\"abc\";ecf=[1:2:3:4:5:6:7:8]", uTrue, {"1:2:3:4:5:6:7:8", "", "abc", ""}},
      {"ecf=\"\";ecf=e2;ecf=e3", uTrue, {"e2", "e3", "", ""}},  // an empty text keeps the slot
      // Decode failures: every field empty.
      {"ccf=a b", uFalse, {"", "", "", ""}},
      {"ccf=a;", uFalse, {"", "", "", ""}},
      {"ecf=\"" + q129 + "\"", uFalse, {"", "", "", ""}},
  };
  for (const Case &c : cases) {
    CscfChrgAddr a = filled("old");
    qtest::LogCapture log(ulog::MIN | ulog::DEB0);
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(
                  msg(invite("P-Charging-Function-Addresses: " + c.value + "\r\n")), &a),
              c.ok)
        << c.value;
    EXPECT_EQ(addrs(a), c.want) << c.value;
    if (c.ok == uFalse) {
      // The check is split in two so that the text between the brackets, which varies with the
      // case, need not be spelled out.
      EXPECT_TRUE(log.has("<bcmSipMsgGetPChrgFnAddr> : P-Charging-Function-Addresses("))
          << log.text();
      EXPECT_TRUE(log.has(") decode fail. err(")) << log.text();
    }
    // rfind with position 0 is a starts-with test. It picks out the row with three ccf entries,
    // the one where a surplus address must be logged.
    if (c.value.rfind("ccf=192.0.2.1;ccf=192.0.2.2;ccf=", 0) == 0) {
      EXPECT_TRUE(log.has("<bcmSipMsgGetPChrgFnAddr> : CCF is ignored")) << log.text();
    }
  }
}

TEST_F(ChrgUeTest, FunctionAddressesReaderLeavesTheRecordWhenNothingIsRead) {
  CscfChrgAddr a = filled("old");
  {
    qtest::LogCapture log(ulog::DEB0);
    // A missing header returns uFalse as a decode failure does, but the record keeps its contents.
    // A caller that must tell the two apart has to look at the fields.
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(msg(invite("")), &a), uFalse);
    EXPECT_TRUE(log.has("Get Hdr(P-Charging-Function-Addresses) NotExist")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(0, &a), uFalse);
  EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(msg(invite("")), nullptr), uFalse);
  // A nonzero id that msg() did not hand out here, so the refusal has to come from the message
  // lookup and not from a check for 0.
  EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(0x7FFFFFF0, &a), uFalse);
  // One check serves all four calls above, since they share the record: had any of them cleared or
  // filled a field, it would show here.
  EXPECT_EQ(addrs(a), (V{"old", "old", "old", "old"}));
}

TEST_F(ChrgUeTest, FunctionAddressesWritten) {
  struct Case {
    V fields;  // ecf, ecf, ccf, ccf
    std::string want;
    // Differs from fields where the text changes on the way: a lone secondary comes back as
    // primary, and brackets and quotes are gone.
    V back;  // as a peer reads the value
  } cases[] = {
      {{"192.0.2.9", "", "192.0.2.1", "192.0.2.2"},
       "ecf=192.0.2.9;ccf=192.0.2.1;ccf=192.0.2.2",
       {"192.0.2.9", "", "192.0.2.1", "192.0.2.2"}},
      {{"e1", "", "c1", ""}, "ecf=e1;ccf=c1", {"e1", "", "c1", ""}},
      // A lone secondary is the first of its kind once written.
      {{"", "", "", "c2"}, "ccf=c2", {"", "", "c2", ""}},
      // Brackets and quotes stored with the address are written as they stand.
      {{"[2001:db8::1]", "\"x y\"", "c1", "c2"},
       "ecf=[2001:db8::1];ecf=\"x y\";ccf=c1;ccf=c2",
       {"2001:db8::1", "x y", "c1", "c2"}},
  };
  for (const Case &c : cases) {
    CscfChrgAddr a = {};
    // Same order as addrs(), so index i means the same slot in fields, in want and in back.
    char *f[] = {a.mPriEvtChrgFnc, a.mSecEvtChrgFnc, a.mPriChrgCollFnc, a.mSecChrgCollFnc};
    for (int i = 0; i < 4; ++i) strcpy(f[i], c.fields[i].c_str());
    // In front of the value the message had; it reads back the same after a resend.
    SipMsgId id = msg(invite("P-Charging-Function-Addresses: ccf=old\r\n"));
    ASSERT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uTrue);
    // The new value must come first, because the reader takes the first one. In the e1/c1 row the
    // secondary ccf reads back empty; had the reader merged both values, "old" would stand there.
    EXPECT_EQ(values(id, "P-Charging-Function-Addresses"), (V{c.want, "ccf=old"}));
    CscfChrgAddr back = {};
    EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(resent(id), &back), uTrue) << c.want;
    EXPECT_EQ(addrs(back), c.back);
  }
  // An IPv6 address stored without brackets is written as it stands and reads no more.
  CscfChrgAddr a = {};
  strcpy(a.mPriChrgCollFnc, "1:2:3:4:5:6:7:8");
  SipMsgId id = msg(invite(""));
  // The writer does not check address syntax, so uTrue here is no promise that a peer can decode
  // the value.
  ASSERT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uTrue);
  EXPECT_EQ(values(id, "P-Charging-Function-Addresses"), (V{"ccf=1:2:3:4:5:6:7:8"}));
  EXPECT_EQ(bcmSipMsgGetPChrgFnAddr(id, &a), uFalse);
}

TEST_F(ChrgUeTest, FunctionAddressesWriterRefusals) {
  SipMsgId id = msg(invite(""));
  CscfChrgAddr a = {};
  {
    qtest::LogCapture log(ulog::MIN);
    // With all four fields empty there is nothing to write. The call still gets as far as adding
    // the value, and the refusal is logged from there.
    EXPECT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uFalse);
    EXPECT_TRUE(
        log.has("<bcmSipMsgSetPChrgFnAddr> : sipMsgAddHdrValue("
                "P-Charging-Function-Addresses) fail. err(7:"))
        << log.text();
  }
  // Written out as it stands, the CR LF would end the header line and start another one in the
  // encoded message, so the whole write is refused.
  strcpy(a.mPriChrgCollFnc, "c1\r\nX-Injected: 1");
  EXPECT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uFalse);
  // A good field again, so the next two refusals can only be due to the id 0 and the null record.
  strcpy(a.mPriChrgCollFnc, "c1");
  EXPECT_EQ(bcmSipMsgSetPChrgFnAddr(0, &a), uFalse);
  EXPECT_EQ(bcmSipMsgSetPChrgFnAddr(id, nullptr), uFalse);
  EXPECT_TRUE(values(id, "P-Charging-Function-Addresses").empty());
  // A field without its NUL is written cut to 127 characters.
  memset(a.mSecEvtChrgFnc, 'e', sizeof(a.mSecEvtChrgFnc));
  // The refused calls left the message usable. The ccf=c1 is the field set above, and the empty
  // primary ecf is skipped, so the secondary becomes the only ecf.
  ASSERT_EQ(bcmSipMsgSetPChrgFnAddr(id, &a), uTrue);
  EXPECT_EQ(values(id, "P-Charging-Function-Addresses"),
            (V{"ecf=" + std::string(127, 'e') + ";ccf=c1"}));
}

// ---------------------------------------------------------------------------------------------
// P-Charging-Vector

struct Vec {
  // The reader is given no sizes, so these are the sizes it relies on: 127 characters and a NUL
  // for the first four, 15 and a NUL for cha. Smaller buffers would be overrun by the long values
  // in the tests below.
  char icid[128], addr[128], orig[128], term[128], cha[16];
  Vec() {
    for (char *b : {icid, addr, orig, term}) strcpy(b, "old");
    strcpy(cha, "old");
  }
  V all() const { return {icid, addr, orig, term, cha}; }
};

TEST_F(ChrgUeTest, VectorReadFromTheFlows) {
  Vec v;
  // Folded over three lines in the flow.
  EXPECT_EQ(bcmSipMsgGetPChrgVector(flow("31-rfc3455-invite-p-charging-vector.sip"), v.icid, v.addr,
                                    v.orig, v.term, v.cha),
            uTrue);
  // The empty last two show that once a vector is found, buffers for absent parameters are cleared
  // from "old" to "".
  EXPECT_EQ(v.all(), (V{"1234bc9876e", "192.0.6.8", "home1.net", "", ""}));
  // A request without a vector leaves the buffers: the caller then generates an ICID.
  Vec none;
  // Unlike the function address reader, this one returns uTrue for a missing header. The return
  // value alone does not tell a caller that there was a vector.
  EXPECT_EQ(bcmSipMsgGetPChrgVector(flow("32-rfc3455-invite-p-charging-function-addresses.sip"),
                                    none.icid, none.addr, none.orig, none.term, none.cha),
            uTrue);
  EXPECT_EQ(none.all(), (V{"old", "old", "old", "old", "old"}));
}

TEST_F(ChrgUeTest, VectorReadCases) {
  const std::string i200(200, 'i');
  struct Case {
    std::string value;
    Boolean ok;
    // Parameter rules seen in the rows: a repeated term-ioi keeps the last value (op3), an unknown
    // charge=1 is skipped, and the 20 letters of cha are cut to 15. icid-value has to come first,
    // so the row that starts with orig-ioi fails even though it holds a valid icid-value.
    V want;
  } cases[] = {
      {"icid-value=AB12;term-ioi=op2;term-ioi=op3", uTrue, {"AB12", "", "", "op3", ""}},
      {"ICID-VALUE=AB12;ORIG-IOI=op1", uTrue, {"AB12", "", "op1", "", ""}},
      {"icid-value=\"AB12\";cha=\"abcdefghijklmnopqrst\"",
       uTrue,
       {"AB12", "", "", "", "abcdefghijklmno"}},
      {"icid-value=a;icid-generated-at=[2001:db8::5];charge=1;cha=x",
       uTrue,
       {"a", "2001:db8::5", "", "", "x"}},
      {"icid-value=" + i200, uTrue, {i200.substr(0, 127), "", "", "", ""}},
      {"orig-ioi=op1;icid-value=AB12", uFalse, {"", "", "", "", ""}},
      {"icid_value=AB12", uFalse, {"", "", "", "", ""}},
      {"icid-value=a;icid-generated-at=192.0.2.1a", uFalse, {"", "", "", "", ""}},
  };
  for (const Case &c : cases) {
    Vec v;
    EXPECT_EQ(bcmSipMsgGetPChrgVector(msg(invite("P-Charging-Vector: " + c.value + "\r\n")), v.icid,
                                      v.addr, v.orig, v.term, v.cha),
              c.ok)
        << c.value;
    // In the failing rows all five buffers must be empty, including those whose parameter came
    // before the fault, such as icid-value=a ahead of the bad address.
    EXPECT_EQ(v.all(), c.want) << c.value;
  }
  // Null buffers are skipped.
  Vec v;
  EXPECT_EQ(bcmSipMsgGetPChrgVector(msg(invite("P-Charging-Vector: icid-value=a;orig-ioi=o;"
                                               "term-ioi=t\r\n")),
                                    nullptr, nullptr, nullptr, v.term, nullptr),
            uTrue);
  EXPECT_STREQ(v.term, "t");
  // Still the marker, because the call was given a null pointer in place of this buffer.
  EXPECT_STREQ(v.icid, "old");
  EXPECT_EQ(bcmSipMsgGetPChrgVector(0, v.icid, v.addr, v.orig, v.term, v.cha), uFalse);
}

TEST_F(ChrgUeTest, VectorWritten) {
  const char *icid = "0300010203_00000000000000010001e240_0001";
  struct Case {
    // Null and empty both leave a parameter out, except for icid: an empty icid is written as a
    // pair of quotes, and a null one is refused in VectorWriterRefusals.
    const char *icid, *addr, *orig, *term, *cha;
    // The address is written bare and the other parameters in quotes. In A"B\C the lone quote
    // gains a backslash, while \C already counts as a pair and is left alone, giving A\"B\C.
    std::string want;
  } cases[] = {
      {icid, "192.0.2.5", "op1", nullptr, "",
       "icid-value=\"0300010203_00000000000000010001e240_0001\";icid-generated-at=192.0.2.5;"
       "orig-ioi=\"op1\""},
      {"AB12", nullptr, nullptr, nullptr, nullptr, "icid-value=\"AB12\""},
      {"", "", "", "", "", "icid-value=\"\""},
      // A quote alone becomes a pair; a pair as a peer wrote it stays one.
      {"A\"B\\C", nullptr, "o", "t", "ch",
       "icid-value=\"A\\\"B\\C\";orig-ioi=\"o\";term-ioi=\"t\";cha=\"ch\""},
  };
  for (const Case &c : cases) {
    SipMsgId id = msg(invite(""));
    ASSERT_EQ(bcmSipMsgSetPChrgVector(id, c.icid, c.addr, c.orig, c.term, c.cha), uTrue);
    EXPECT_EQ(values(id, "P-Charging-Vector"), (V{c.want}));
    // A peer reads back what was written (quoted pairs as written).
    Vec v;
    EXPECT_EQ(bcmSipMsgGetPChrgVector(resent(id), v.icid, v.addr, v.orig, v.term, v.cha), uTrue);
    // The reader takes off the outer quotes but keeps backslashes, so the row with a quote in it
    // reads back one character longer than it was given. The other rows come back unchanged.
    EXPECT_EQ(v.icid, std::string(c.icid) == "A\"B\\C" ? "A\\\"B\\C" : std::string(c.icid));
  }
  // Texts cut to their types: the longest value fits the buffer.
  const std::string l(2000, '"'), a(2000, 'a');
  SipMsgId id = msg(invite(""));
  ASSERT_EQ(bcmSipMsgSetPChrgVector(id, l.c_str(), a.c_str(), l.c_str(), l.c_str(), l.c_str()),
            uTrue);
  // The cut is made on the input before escaping: 127 quotes become 254 characters and the 15 of
  // cha become 30. With names, separators and the 127 letters of the address, the longest value
  // comes to 982 characters.
  std::string pairs127, pairs15;
  for (int i = 0; i < 127; ++i) pairs127 += "\\\"";
  for (int i = 0; i < 15; ++i) pairs15 += "\\\"";
  EXPECT_EQ(
      values(id, "P-Charging-Vector"),
      (V{"icid-value=\"" + pairs127 + "\";icid-generated-at=" + a.substr(0, 127) + ";orig-ioi=\"" +
         pairs127 + "\";term-ioi=\"" + pairs127 + "\";cha=\"" + pairs15 + "\""}));
}

// A quoted value read from a peer and written on is the peer's octet for octet, its pairs
// as written, up to the record's 127 octets between the quotes.
TEST_F(ChrgUeTest, VectorPassedOnAsThePeerWroteIt) {
  std::string pairs127;
  // Each round adds two characters, alternating an escaped backslash and an escaped quote. 63
  // rounds give 126, and the "a" below makes exactly 127, so the text fills the buffer without
  // being cut.
  for (int i = 0; pairs127.size() < 126; ++i) pairs127 += i % 2 ? "\\\"" : "\\\\";
  pairs127 += "a";
  std::string apairs;
  // Again 63 pairs, or 126 characters, and the "b" added in the case list makes 127. These pairs
  // escape an ordinary letter, which a writer that doubled every backslash would change.
  for (int i = 0; i < 63; ++i) apairs += "\\a";
  const std::string cases[] = {
      "icid-value=\"a\\\"b\"",
      "icid-value=\"a\\\\b\";orig-ioi=\"o\\\"x\"",
      "icid-value=\"" + pairs127 + "\";orig-ioi=\"" + pairs127 + "\"",
      "icid-value=\"" + apairs + "b\"",
      "icid-value=\"\\\\\"",
  };
  for (const std::string &c : cases) {
    Vec v;
    ASSERT_EQ(bcmSipMsgGetPChrgVector(msg(invite("P-Charging-Vector: " + c + "\r\n")), v.icid,
                                      v.addr, v.orig, v.term, v.cha),
              uTrue)
        << c;
    // Written to a fresh message, because one that already has a vector refuses a second. Only
    // icid and orig are passed on, as the cases hold no other parameter.
    SipMsgId out = msg(invite(""));
    ASSERT_EQ(bcmSipMsgSetPChrgVector(out, v.icid, nullptr, v.orig, nullptr, nullptr), uTrue);
    EXPECT_EQ(values(out, "P-Charging-Vector"), (V{c})) << c;
  }
}

TEST_F(ChrgUeTest, VectorWriterRefusals) {
  SipMsgId id = msg(invite("P-Charging-Vector: icid-value=first\r\n"));
  {
    // One vector per message.
    qtest::LogCapture log(ulog::MIN);
    // Differs from the Feature-Caps and function address writers, which put a new value in front
    // of the one already there.
    EXPECT_EQ(bcmSipMsgSetPChrgVector(id, "AB12", nullptr, nullptr, nullptr, nullptr), uFalse);
    EXPECT_TRUE(
        log.has("<bcmSipMsgSetPChrgVector> : sipMsgAddHdrValue(P-Charging-Vector) fail. "
                "err("))
        << log.text();
  }
  SipMsgId fresh = msg(invite(""));
  EXPECT_EQ(bcmSipMsgSetPChrgVector(fresh, nullptr, nullptr, nullptr, nullptr, nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgSetPChrgVector(0, "AB12", nullptr, nullptr, nullptr, nullptr), uFalse);
  // Line breaks are refused in the unquoted address and in the quoted term-ioi below, where a lone
  // LF is enough.
  EXPECT_EQ(bcmSipMsgSetPChrgVector(fresh, "AB12", "a\r\nX: 1", nullptr, nullptr, nullptr), uFalse);
  EXPECT_EQ(bcmSipMsgSetPChrgVector(fresh, "AB12", nullptr, nullptr, "t\n", nullptr), uFalse);
  // The good icid AB12 in the last two calls must not have been written before the bad text was
  // found.
  EXPECT_TRUE(values(fresh, "P-Charging-Vector").empty());
  EXPECT_EQ(values(id, "P-Charging-Vector"), (V{"icid-value=first"}));
}

// ---------------------------------------------------------------------------------------------
// UE address

TEST_F(ChrgUeTest, UeAddress) {
  char buff[128];
  SipMsgId both = msg(invite("D-AR-IV-OV: 192.0.2.33\r\n"));
  EXPECT_EQ(bcmSipMsgGetUEIP(both, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "192.0.2.33");
  SipMsgId contact = msg(invite(""));
  EXPECT_EQ(bcmSipMsgGetUEIP(contact, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "198.51.100.2");
  SipMsgId neither = msg(invite("", ""));
  strcpy(buff, "old");
  // Having neither source is not an error: the result is uTrue with the buffer emptied, so callers
  // must check for an empty text.
  EXPECT_EQ(bcmSipMsgGetUEIP(neither, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "");
  // The Contact of the RFC flow: the host without its port.
  EXPECT_EQ(bcmSipMsgGetUEIP(flow("37-ims-register-200-composite.sip"), buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "192.0.2.4");

  // Cut to the buffer, and never more than 127 characters.
  SipMsgId longer = msg(invite("D-AR-IV-OV: " + std::string(300, '7') + "\r\n"));
  char small[8];
  // The size counts the NUL, so 8 bytes hold seven characters. The cut is not reported, and the
  // result is still uTrue.
  EXPECT_EQ(bcmSipMsgGetUEIP(longer, small, sizeof(small)), uTrue);
  EXPECT_STREQ(small, "7777777");
  EXPECT_EQ(bcmSipMsgGetUEIP(longer, buff, sizeof(buff)), uTrue);
  EXPECT_EQ(std::string(buff), std::string(127, '7'));

  // D-AR-IV-OV only.
  EXPECT_EQ(bcmSipMsgGetZQUEIP(both, buff, sizeof(buff)), uTrue);
  EXPECT_STREQ(buff, "192.0.2.33");
  {
    qtest::LogCapture log(ulog::MIN);
    strcpy(buff, "old");
    EXPECT_EQ(bcmSipMsgGetZQUEIP(contact, buff, sizeof(buff)), uFalse);
    EXPECT_STREQ(buff, "");
    EXPECT_TRUE(log.has("D-AR-IV-OV no value")) << log.text();
  }
  EXPECT_EQ(bcmSipMsgGetUEIP(0, buff, sizeof(buff)), uFalse);
  EXPECT_EQ(bcmSipMsgGetUEIP(both, nullptr, 128), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSipMsgGetUEIP(0x7FFFFFF0, buff, sizeof(buff)), uFalse);
    EXPECT_TRUE(log.has("<bcmSipMsgGetUEIP> :sipMsgGetHdrValue(")) << log.text();
  }
}

TEST_F(ChrgUeTest, AddressSplit) {
  struct Case {
    const char *text;
    Boolean ok;
    // "old" marks an output that is not written. A plain address without a port leaves port alone,
    // while a bracketed one without a port sets it to "".
    const char *ip, *port;
  } cases[] = {
      {"[2001:db8::1]:5060", uTrue, "2001:db8::1", "5060"},
      {"192.0.2.5:4000", uTrue, "192.0.2.5", "4000"},
      {"192.0.2.5", uTrue, "192.0.2.5", "old"},
      {"2001:db8::1", uTrue, "2001", "db8"},
      {"::a::b:c", uTrue, "a", "b"},
      {":::", uTrue, "old", "old"},
      {"[::1]", uTrue, "::1", ""},
      {"[::1]x", uTrue, "::1", ""},
      {"[::1", uFalse, "old", "old"},
  };
  // Without brackets the text is split at runs of colons: "::a::b:c" gives a and b and drops c,
  // and a bare IPv6 address falls apart into 2001 and db8. ":::" has no piece at all and still
  // returns uTrue. Of these rows only the unclosed bracket fails.
  for (const Case &c : cases) {
    char ip[128] = "old", port[128] = "old";
    EXPECT_EQ(getAddrIP_PORT(c.text, ip, port), c.ok) << c.text;
    EXPECT_STREQ(ip, c.ip) << c.text;
    EXPECT_STREQ(port, c.port) << c.text;
  }
  // At most 127 characters into each output.
  std::string big = std::string(300, '1') + ":" + std::string(300, '2');
  char ip[128], port[128];
  EXPECT_EQ(getAddrIP_PORT(big.c_str(), ip, port), uTrue);
  EXPECT_EQ(std::string(ip), std::string(127, '1'));
  EXPECT_EQ(std::string(port), std::string(127, '2'));
}

TEST_F(ChrgUeTest, UeFlowAddresses) {
  // Each output starts with its own marker, so a result stored in the wrong buffer shows up as
  // well as one not stored.
  char aip[128] = "a", vip[128] = "v", sip[128] = "s", ap[128] = "ap", vp[128] = "vp",
       sp[128] = "sp";
  SipMsgId id = msg(invite(
      "P-UE-Flow-Info: sig;src=\"192.0.2.1:5060\", audio;src=\"192.0.2.9:1\";dst=\"1.1.1.1:2\";"
      "src=\"192.0.2.5:4000\", video;msrc=\"9.9.9.9:9\";src=\"[2001:db8::1]:5062\", "
      "application\r\n"));
  EXPECT_EQ(bcmSipMsgGetLOUEIP(id, aip, vip, sip, ap, vp, sp, 0), uTrue);
  EXPECT_EQ((V{aip, ap, vip, vp, sip, sp}),
            (V{"192.0.2.5", "4000", "2001:db8::1", "5062", "s", "sp"}));
  // No header, a value that does not decode: uFalse, outputs as they were.
  char x[128] = "x", y[128] = "y";
  EXPECT_EQ(bcmSipMsgGetLOUEIP(msg(invite("")), x, y, sip, ap, vp, sp, 0), uFalse);
  // The src here has no quotes, which is enough for the value not to decode.
  EXPECT_EQ(bcmSipMsgGetLOUEIP(msg(invite("P-UE-Flow-Info: audio;src=192.0.2.5:4000\r\n")), x, y,
                               sip, ap, vp, sp, 0),
            uFalse);
  EXPECT_STREQ(x, "x");
  EXPECT_STREQ(y, "y");
}

// ---------------------------------------------------------------------------------------------
// Feature-Caps

TEST_F(ChrgUeTest, FeatureCapsRead) {
  char trf[128] = "t", loop[128] = "l", vis[128] = "v", icsi[128] = "i";
  SipMsgId id =
      msg(invite("Feature-Caps: *;+g.3gpp.trf=\"<sip:192.0.2.7;lr>\";"
                 "+g.3gpp.icsi-ref=abc\r\n"));
  EXPECT_EQ(bcmSipMsgGetFeatureCaps(id, trf, loop, vis, icsi), uTrue);
  // The outer quotes of trf are removed but its angle brackets and ;lr stay. loop and vis are
  // cleared because the header was there without them.
  EXPECT_EQ((V{trf, loop, vis, icsi}), (V{"<sip:192.0.2.7;lr>", "", "", "abc"}));
  // Only the TRF asked for; the last trf wins.
  char only[128] = "o";
  EXPECT_EQ(bcmSipMsgGetFeatureCaps(msg(invite("Feature-Caps: *;+g.3gpp.trf=a;+g.3gpp.loopback="
                                               "10.0.0.1;+g.3gpp.trf=b.net\r\n")),
                                    only, nullptr, nullptr, nullptr),
            uTrue);
  EXPECT_STREQ(only, "b.net");
  // No header: outputs untouched.
  strcpy(trf, "t");
  EXPECT_EQ(bcmSipMsgGetFeatureCaps(msg(invite("")), trf, loop, vis, icsi), uTrue);
  EXPECT_STREQ(trf, "t");
  // Another indicator: no decode, all four empty.
  EXPECT_EQ(bcmSipMsgGetFeatureCaps(msg(invite("Feature-Caps: *;+g.3gpp.trf=a;+sip.x=1\r\n")), trf,
                                    loop, vis, icsi),
            uFalse);
  // The trf=a ahead of the unknown indicator is not kept. The vector reader, by contrast, skips
  // parameters it does not know.
  EXPECT_EQ((V{trf, loop, vis, icsi}), (V{"", "", "", ""}));
}

TEST_F(ChrgUeTest, FeatureCapsWritten) {
  struct Case {
    const char *trf, *visited, *loopback;
    BcmIotlValue iotl;
    // A loopback text that is not empty replaces both trf and visited; an empty one counts as
    // none. A trf without a sip: scheme is wrapped as <sip:...>, with ;lr and ;iotl added for the
    // named directions but not for other_Iotl or the out-of-range 99. One that has the scheme is
    // written as given, even with homea_homeb. Here a backslash is escaped too: n\1 becomes n\\1.
    std::string want;
  } cases[] = {
      {"192.0.2.7", "visited-A", nullptr, homea_visiteda,
       "*;+g.3gpp.trf=\"<sip:192.0.2.7;lr;iotl=homeA-visitedA>\";+g.3gpp.home-visited="
       "\"<visited-A>\""},
      {"x", "visited-A", "net1", homea_homeb, "*;+g.3gpp.loopback=\"net1\""},
      {"sip:trf1", "visited-A", "", homea_homeb,
       "*;+g.3gpp.trf=\"sip:trf1\";+g.3gpp.home-visited=\"<visited-A>\""},
      // A URI already, its scheme in any case (RFC 3261 25.1).
      {"SIP:trf1", nullptr, "", other_Iotl, "*;+g.3gpp.trf=\"SIP:trf1\""},
      {"192.0.2.7", nullptr, nullptr, other_Iotl, "*;+g.3gpp.trf=\"<sip:192.0.2.7>\""},
      {"t", "", nullptr, static_cast<BcmIotlValue>(99), "*;+g.3gpp.trf=\"<sip:t>\""},
      {"t", nullptr, nullptr, homeb_visitedb, "*;+g.3gpp.trf=\"<sip:t;lr;iotl=homeB-visitedB>\""},
      {"t", nullptr, nullptr, visiteda_homea, "*;+g.3gpp.trf=\"<sip:t;lr;iotl=visitedA-homeA>\""},
      {"t", nullptr, nullptr, visiteda_homeb, "*;+g.3gpp.trf=\"<sip:t;lr;iotl=visitedA-homeB>\""},
      // Outside text inside the quotes: quoted pairs.
      {"sip:a\"b", nullptr, "", other_Iotl, "*;+g.3gpp.trf=\"sip:a\\\"b\""},
      {"t", nullptr, "n\\1", other_Iotl, "*;+g.3gpp.loopback=\"n\\\\1\""},
  };
  for (const Case &c : cases) {
    SipMsgId id = msg(invite("Feature-Caps: *;+g.3gpp.icsi-ref=old\r\n"));
    ASSERT_EQ(bcmSipMsgSetFeatureCaps(id, c.trf, c.visited, c.loopback, c.iotl), uTrue) << c.want;
    EXPECT_EQ(values(id, "Feature-Caps"), (V{c.want, "*;+g.3gpp.icsi-ref=old"}));
    // What was written decodes again.
    char trf[128] = "", loop[128] = "";
    // Only success is checked, not the texts, since the reader may return a different form from
    // the one passed in. The two null outputs are skipped.
    EXPECT_EQ(bcmSipMsgGetFeatureCaps(resent(id), trf, loop, nullptr, nullptr), uTrue) << c.want;
  }
  // The value is cut to the buffer, never inside a quoted pair.
  SipMsgId id = msg(invite(""));
  std::string quotes(2000, '"');
  // Each quote takes two characters once escaped, so the 2000 given would need 4000 and cannot
  // fit. The call still returns uTrue.
  ASSERT_EQ(bcmSipMsgSetFeatureCaps(id, "t", nullptr, quotes.c_str(), other_Iotl), uTrue);
  V v = values(id, "Feature-Caps");
  ASSERT_EQ(v.size(), 1u);
  // 20 characters of the start, 501 whole pairs, the closing quote.
  EXPECT_EQ(v[0].size(), 1023u);
  // The last five characters are two whole pairs and the closing quote, so the cut value is still
  // a complete quoted string.
  EXPECT_EQ(v[0].substr(1018), "\\\"\\\"\"");

  SipMsgId fresh = msg(invite(""));
  EXPECT_EQ(bcmSipMsgSetFeatureCaps(0, "t", nullptr, nullptr, other_Iotl), uFalse);
  // Neither a trf nor a loopback leaves nothing to announce, so the call is refused.
  EXPECT_EQ(bcmSipMsgSetFeatureCaps(fresh, nullptr, nullptr, nullptr, other_Iotl), uFalse);
  // This call and the two after it put a line break in trf, visited and loopback in turn. A lone
  // LF or a lone CR is refused just as the CR LF is.
  EXPECT_EQ(bcmSipMsgSetFeatureCaps(fresh, "t\r\nX: 1", nullptr, nullptr, other_Iotl), uFalse);
  EXPECT_EQ(bcmSipMsgSetFeatureCaps(fresh, "t", "v\n", nullptr, other_Iotl), uFalse);
  EXPECT_EQ(bcmSipMsgSetFeatureCaps(fresh, "t", nullptr, "l\r", other_Iotl), uFalse);
  EXPECT_TRUE(values(fresh, "Feature-Caps").empty());
}

}  // namespace bcmchrgtest
