// Parameters without a typed field: read by name from every header that takes them, the named
// parameters never found, the refusals, and the append that keeps what was there.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgCnvt.h"

namespace sipmsgextparmtest {

// Decodes whole SIP messages from text and checks how parameters are read from and appended to
// their header values by name. The tests build a message through request or decode, then look at
// it in two ways: get asks for one parameter, raw returns the full text of a header value.
// Comparing raw before and after a call shows whether a write changed just what it should. The
// fixture holds the message ids and their source texts, and deletes the messages after each test
// while those texts still exist.
class SipMsgExtParmTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
  }
  // Puts the start line first, then a fixed set of headers, then the extra ones. Each line gets
  // its CRLF here, so callers pass lines without one, and a last empty line ends the headers.
  // Since the fixed set already has a Via, a Via added later has index 1.
  SipMsgId decode(const std::vector<std::string> &extra, const char *startLine) {
    std::vector<std::string> l = {startLine,
                                  "Via: SIP/2.0/UDP pc33.atlanta.com;branch=z9hG4bK776asdhds;"
                                  "comp=sigcomp;x-host=a.b.example;ttl=3",
                                  "To: Bob <sip:bob@biloxi.com>;x-to=1",
                                  "From: Alice <sip:alice@atlanta.com>;tag=1928301774",
                                  "Call-ID: a84b4c76e66710@pc33.atlanta.com",
                                  "CSeq: 314159 INVITE"};
    l.insert(l.end(), extra.begin(), extra.end());
    std::string t;
    for (const std::string &s : l) t += s + "\r\n";
    t += "\r\n";
    // The text is stored before it is decoded, so the decoder gets a pointer into the stored
    // string and not into the local t, which is gone on return.
    mTexts.push_back(t);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(t.size())), sipRtn_OK)
        << t;
    mIds.push_back(id);
    return id;
  }
  // The URI carries the three cases a reader has to tell apart: transport, which has a typed
  // field, x-uri with a value, and flag without one.
  SipMsgId request(const std::vector<std::string> &extra = {}) {
    return decode(extra, "INVITE sip:bob@biloxi.com;transport=udp;x-uri=v1;flag SIP/2.0");
  }
  // The value is copied by its length, without relying on a NUL behind it. Any failure gives
  // "(none)", so a missing value can't be mistaken for an empty one.
  static std::string raw(SipMsgId id, SipMsgPDU pdu, unsigned idx = 0) {
    SipMsgHdrValue v = {};
    if (sipMsgGetHdrValue(id, sipMsgPDU2HeaderName(pdu), &v, idx) != sipRtn_OK) return "(none)";
    return std::string(v.mValue, v.mLength);
  }
  // "rc:value", the value "(null)" for a parameter without one.
  static std::string get(SipMsgId id, SipMsgPDU pdu, const char *name, unsigned idx = 0) {
    // Pointer and length start with values that can't pass for a result. "(null)" therefore comes
    // out only if the call itself has set the pointer to null and the length to 0.
    char *v = reinterpret_cast<char *>(1);
    unsigned len = 77;
    SipRtn rc = sipMsgGetExtParm(id, pdu, name, &v, &len, idx);
    // A refusal is returned as the number of its code, which is why the tests compare with
    // std::to_string of a sipRtn value.
    if (rc != sipRtn_OK) return std::to_string(rc);
    if (v == nullptr) return len == 0 ? "(null)" : "(null with length)";
    return std::string(v, len);
  }

  // Filled by decode and emptied of its messages in TearDown, so tests don't delete ids
  // themselves.
  std::vector<SipMsgId> mIds;
  // A deque leaves its elements in place when another is added at the end. A vector could move the
  // strings, and pointers to earlier texts would then dangle.
  std::deque<std::string> mTexts;
};

// A parameter with a typed field gives NotExist even though it stands in the text, as ttl and
// branch do in Via. Names have to match whole and in the same case: comp is found, COMP and com
// are not. Quoted values come back without their quotes, so x-rr="q v" reads as q v.
TEST_F(SipMsgExtParmTest, ReadsTheUnnamedParametersOfEveryHeaderAndNeverTheNamedOnes) {
  SipMsgId id = request({
      "Contact: <sip:alice@pc33.atlanta.com>;q=0.7;expires=60;+sip.instance=\"<urn:x>\";isfocus",
      "Contact: *",
      "Route: <sip:p1.example.com;lr>;x-r=abc",
      "Record-Route: <sip:p2.example.com;lr>;x-rr=\"q v\"",
      "WWW-Authenticate: Digest realm=\"atlanta.com\", nonce=\"84a4cc6f\", x-auth=tok, "
      "x-q=\"quoted\"",
      "Authorization: Digest username=\"alice\", realm=\"atlanta.com\", nonce=\"84a4cc6f\", "
      "uri=\"sip:bob@biloxi.com\", response=\"7587245234b3434cc3412213e5f113a5\", x-cred=9",
      "Content-Type: multipart/mixed;boundary=\"unique-boundary-1\";charset=utf-8",
      "Event: presence;id=7;x-ev=e1",
      "Subscription-State: active;expires=600;x-ss=s1",
      "Reason: SIP;cause=200;text=\"Call completed\";x-rs=r1",
  });
  const SipRtn notExist = sipRtn_NotExist;
  struct Row {
    SipMsgPDU pdu;
    const char *name;
    // Counts the values of one header from 0. The two Contact lines are 0 and 1: "*" exists but
    // has no parameters, which gives NotExist, while 2 is past the end and gives BadArg.
    unsigned idx;
    std::string want;
  } rows[] = {
      {sipMsgPDU_StartLine, "x-uri", 0, "v1"},
      {sipMsgPDU_StartLine, "flag", 0, "(null)"},
      {sipMsgPDU_StartLine, "transport", 0, std::to_string(notExist)},
      {sipMsgPDU_To, "x-to", 0, "1"},
      {sipMsgPDU_From, "tag", 0, std::to_string(notExist)},
      {sipMsgPDU_Via, "comp", 0, "sigcomp"},
      {sipMsgPDU_Via, "x-host", 0, "a.b.example"},
      {sipMsgPDU_Via, "branch", 0, std::to_string(notExist)},
      {sipMsgPDU_Via, "ttl", 0, std::to_string(notExist)},
      {sipMsgPDU_Via, "COMP", 0, std::to_string(notExist)},
      {sipMsgPDU_Via, "com", 0, std::to_string(notExist)},
      {sipMsgPDU_Contact, "+sip.instance", 0, "<urn:x>"},
      {sipMsgPDU_Contact, "isfocus", 0, "(null)"},
      {sipMsgPDU_Contact, "q", 0, std::to_string(notExist)},
      {sipMsgPDU_Contact, "expires", 0, std::to_string(notExist)},
      {sipMsgPDU_Contact, "isfocus", 1, std::to_string(notExist)},       // "*"
      {sipMsgPDU_Contact, "isfocus", 2, std::to_string(sipRtn_BadArg)},  // no such value
      {sipMsgPDU_Route, "x-r", 0, "abc"},
      {sipMsgPDU_RecRoute, "x-rr", 0, "q v"},
      {sipMsgPDU_WwwAuthenticate, "x-auth", 0, "tok"},
      {sipMsgPDU_WwwAuthenticate, "x-q", 0, "quoted"},
      {sipMsgPDU_WwwAuthenticate, "nonce", 0, std::to_string(notExist)},
      {sipMsgPDU_Authorization, "x-cred", 0, "9"},
      {sipMsgPDU_Authorization, "username", 0, std::to_string(notExist)},
      {sipMsgPDU_ContType, "boundary", 0, "unique-boundary-1"},
      {sipMsgPDU_ContType, "charset", 0, "utf-8"},
      {sipMsgPDU_Event, "x-ev", 0, "e1"},
      {sipMsgPDU_Event, "id", 0, std::to_string(notExist)},
      {sipMsgPDU_SubState, "x-ss", 0, "s1"},
      {sipMsgPDU_SubState, "expires", 0, std::to_string(notExist)},
      {sipMsgPDU_Reason, "x-rs", 0, "r1"},
      {sipMsgPDU_Reason, "cause", 0, std::to_string(notExist)},
      {sipMsgPDU_ProxyAuthenticate, "x-auth", 0, std::to_string(notExist)},  // no header
  };
  for (const Row &r : rows)
    EXPECT_EQ(get(id, r.pdu, r.name, r.idx), r.want) << r.pdu << " " << r.name << " " << r.idx;
}

TEST_F(SipMsgExtParmTest, AStatusLineHasNoParametersAndTheRefusalsChangeNothing) {
  SipMsgId rsp = decode({}, "SIP/2.0 200 OK");
  // A start line is a place where parameters can stand, so the answer is NotExist and not the
  // NotSupport that CSeq gets below.
  EXPECT_EQ(get(rsp, sipMsgPDU_StartLine, "x"), std::to_string(sipRtn_NotExist));

  SipMsgId id = request();
  // Kept to compare with at the end, after all the refused writes.
  std::string via = raw(id, sipMsgPDU_Via);
  // Three refusals are kept apart: NotSupport for a real header that takes no such parameters,
  // BadArg for a number that is no header, such as 0 or sipMsgPDU_Max, and InvalParam for a zero
  // message id or a null pointer.
  EXPECT_EQ(sipMsgUtilCheckExtParm(sipMsgPDU_CSeq), sipRtn_NotSupport);
  EXPECT_EQ(sipMsgUtilCheckExtParm(sipMsgPDU_Date), sipRtn_NotSupport);
  EXPECT_EQ(sipMsgUtilCheckExtParm(static_cast<SipMsgPDU>(0)), sipRtn_BadArg);
  EXPECT_EQ(get(id, sipMsgPDU_CSeq, "x"), std::to_string(sipRtn_NotSupport));
  EXPECT_EQ(get(id, sipMsgPDU_Max, "x"), std::to_string(sipRtn_BadArg));
  EXPECT_EQ(get(0, sipMsgPDU_Via, "x"), std::to_string(sipRtn_InvalParam));
  char *v = nullptr;
  unsigned len = 0;
  EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_Via, nullptr, &v, &len, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_Via, "x", nullptr, &len, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgGetExtParm(id, sipMsgPDU_Via, "x", &v, nullptr, 0), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_CallId, "x", "1", 1, 0, uFalse), sipRtn_NotSupport);
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Via, nullptr, "1", 1, 0, uFalse), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgSetExtParm(0, sipMsgPDU_Via, "x", "1", 1, 0, uFalse), sipRtn_InvalParam);
  // The message has a single Via, so index 5 names no value and nothing is appended.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Via, "x", "1", 1, 5, uFalse), sipRtn_BadArg);
  // A text that would not fit the encode buffer with its NUL; and a length near 2^32.
  std::string big(18432 - via.size() - 3, 'v');
  // The new text would be the old Via, the three characters ";x=" and big, together exactly 18432,
  // which leaves no byte for the NUL.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Via, "x", big.data(), static_cast<unsigned>(big.size()),
                             0, uFalse),
            sipRtn_BuffOverflow);
  // Added up in 32 bits, this length would wrap: 4294967295 + 3 gives 2, which seems to fit. It
  // has to be refused before any byte is copied, because big is far shorter than the length
  // claims.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Via, "x", big.data(), 0xFFFFFFFFu, 0, uFalse),
            sipRtn_BuffOverflow);
  EXPECT_EQ(raw(id, sipMsgPDU_Via), via);
}

TEST_F(SipMsgExtParmTest, WritingAppendsAndReadingFindsTheFirstOfTwo) {
  SipMsgId id = request({"Contact: <sip:alice@pc33.atlanta.com>;q=0.7", "Reason: Q.850;cause=16",
                         "WWW-Authenticate: Digest realm=\"atlanta.com\", nonce=\"84a4cc6f\""});
  // The last argument asks for quotes around the value: a b is written as "a b", and the length 3
  // counts the characters without them.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Contact, "+g.x", "a b", 3, 0, uTrue), sipRtn_OK);
  // A length of 0 writes the bare name: the text "ignored" is dropped and no quotes appear,
  // although they are asked for.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Contact, "flag", "ignored", 0, 0, uTrue), sipRtn_OK);
  // The name is already there, but the call adds a second +g.x at the end and leaves the first as
  // it is.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Contact, "+g.x", "second", 6, 0, uFalse), sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Contact),
            "<sip:alice@pc33.atlanta.com>;q=0.7;+g.x=\"a b\";flag;+g.x=second");
  // The search stops at the first match, so "a b" is returned and not "second".
  EXPECT_EQ(get(id, sipMsgPDU_Contact, "+g.x"), "a b");
  EXPECT_EQ(get(id, sipMsgPDU_Contact, "flag"), "(null)");

  // The separator is a semicolon whatever the header.
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_WwwAuthenticate, "x", nullptr, 4, 0, uFalse), sipRtn_OK);
  // A null value also gives the bare name, even with a length of 4.
  EXPECT_EQ(raw(id, sipMsgPDU_WwwAuthenticate),
            "Digest realm=\"atlanta.com\", nonce=\"84a4cc6f\";x");

  // The second Via of the message gets it; the first keeps its text.
  EXPECT_EQ(
      sipMsgAddHdrValue(id, "Via", {const_cast<char *>("SIP/2.0/TCP p.example.com"), 25}, uTrue),
      sipRtn_OK);
  // Taken after the second Via was added and before the parameter is written, so the comparison
  // below covers the write alone.
  std::string first = raw(id, sipMsgPDU_Via);
  EXPECT_EQ(sipMsgSetExtParm(id, sipMsgPDU_Via, "sigcomp-id", "urn:uuid:1", 10, 1, uTrue),
            sipRtn_OK);
  EXPECT_EQ(raw(id, sipMsgPDU_Via), first);
  // The new Via stands behind the one from the message, at index 1, and only its text has grown.
  EXPECT_EQ(raw(id, sipMsgPDU_Via, 1), "SIP/2.0/TCP p.example.com;sigcomp-id=\"urn:uuid:1\"");
  // Reading finds the parameter just written, again without its quotes.
  EXPECT_EQ(get(id, sipMsgPDU_Via, "sigcomp-id", 1), "urn:uuid:1");
  // cause=16 is in the text but belongs to a typed field, so it can't be read by name here.
  EXPECT_EQ(get(id, sipMsgPDU_Reason, "cause"), std::to_string(sipRtn_NotExist));
}

}  // namespace sipmsgextparmtest
