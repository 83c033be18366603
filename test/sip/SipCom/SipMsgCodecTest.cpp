// Received texts decoded into messages of the store and messages encoded back into text: the
// filing order, comma splits, drops, the body, the stand-alone split, the refusals that leave no
// message, the encoder's forms and buffer limits, and the RFC flows and torture messages.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/Gen/GenSlist.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgParser.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace sipmsgcodectest {

using V = std::vector<std::string>;

SipMsgFactory *factory() { return SipMsgFactory::sGetInstance(); }
SipMsgHdrValue val(const char *s) { return {const_cast<char *>(s), (uint32_t)strlen(s)}; }

SipMsg *msgOf(SipMsgId id) {
  SipMsg *m = nullptr;
  EXPECT_EQ(factory()->mFindMsg(id, &m), sipRtn_OK);
  return m;
}

std::vector<std::string> values(SipMsgId id, const char *name) {
  unsigned n = 0;
  EXPECT_EQ(sipMsgGetHdrValueCount(id, name, &n), sipRtn_OK) << name;
  std::vector<std::string> out;
  for (unsigned i = 0; i < n; i++) {
    SipMsgHdrValue v = {};
    EXPECT_EQ(sipMsgGetHdrValue(id, name, &v, i), sipRtn_OK);
    out.push_back(std::string(v.mValue, v.mLength));
  }
  return out;
}

// Header names in output order.
std::vector<std::string> order(SipMsgId id) {
  SipMsg *m = msgOf(id);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < m->mUsedHeaderNum; i++) {
    SipMsgHeader *h = m->mHeaderOf(m->mUsedHeader[i]);
    if (h != nullptr) out.push_back(h->mHeader);
  }
  return out;
}

std::vector<std::string> exts(SipMsgId id) {
  std::vector<std::string> out;
  for (auto *n = static_cast<FS_ExtHdrList_ *>(msgOf(id)->mExtHdrList); n != nullptr; n = n->next) {
    std::string s = n->value.mHdrName;
    if (n->value.bit_mask & FS_ExtHdr_mHdrValue_present)
      s += "=" + std::string(n->value.mHdrValue.value, n->value.mHdrValue.length);
    out.push_back(s);
  }
  return out;
}

const std::string kHead =
    "INVITE sip:bob@b.example SIP/2.0\r\n"
    "Call-ID: c1@a\r\n"
    "CSeq: 1 INVITE\r\n"
    "From: <sip:alice@a.example>;tag=1\r\n"
    "To: <sip:bob@b.example>\r\n";

class SipMsgCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(factory(), nullptr);
    ASSERT_EQ(factory()->mIsValid, uTrue);
    ASSERT_EQ(sipMsgGetHoldNum(&mHold, nullptr), sipRtn_OK);
  }
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
    unsigned hold = 0;
    EXPECT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
    EXPECT_EQ(hold, mHold);
  }
  unsigned held() {
    unsigned hold = 0;
    EXPECT_EQ(sipMsgGetHoldNum(&hold, nullptr), sipRtn_OK);
    return hold;
  }
  // Decodes a copy of the text that lives as long as the case; 0 when it fails.
  SipMsgId decode(const std::string &text, SipRtn want = sipRtn_OK) {
    mTexts.emplace_back(text.begin(), text.end());
    std::vector<char> &t = mTexts.back();
    SipMsgId id = 0;
    unsigned before = held();
    SipRtn rc = sipMsgDecode(&id, t.data(), static_cast<unsigned>(t.size()));
    EXPECT_EQ(rc, want);
    if (rc != sipRtn_OK) {
      EXPECT_EQ(held(), before);
      return 0;
    }
    mIds.push_back(id);
    return id;
  }
  SipMsgId create() {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
    mIds.push_back(id);
    return id;
  }
  std::string encode(SipMsgId id, unsigned size = 65536, SipRtn want = sipRtn_OK) {
    std::vector<char> out(size, 'x');
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(id, out.data(), size, &len), want);
    if (want != sipRtn_OK) return std::string();
    return std::string(out.data(), len);
  }
  // Decoded, encoded, decoded again and encoded the same.
  std::string stable(const std::string &text) {
    SipMsgId id = decode(text);
    if (id == 0) return std::string();
    std::string first = encode(id);
    SipMsgId again = decode(first);
    EXPECT_NE(again, 0u);
    if (again != 0) {
      EXPECT_EQ(encode(again), first);
    }
    return first;
  }

  unsigned mHold = 0;
  std::vector<SipMsgId> mIds;
  std::vector<std::vector<char>> mTexts;
};

// ---------------------------------------------------------------------------------------------
// Decoding

TEST_F(SipMsgCodecTest, TypedHeadersAreFiledInTheirOrderAndTheRestInTextOrder) {
  SipMsgId id = decode(
      "SIP/2.0 200 OK\r\n"
      "Content-Length: 0\r\n"
      "Allow: INVITE, ACK,BYE\r\n"
      "v: SIP/2.0/UDP h1;branch=z9hG4bK1, SIP/2.0/TCP h2;branch=z9hG4bK2\r\n"
      "i: c1@a\r\n"
      "Max-Forwards: 70\r\n"
      "X-Own: whatever, with, commas\r\n"
      "Via: SIP/2.0/UDP h3;branch=z9hG4bK3\r\n"
      "t: <sip:b@y>;tag=2\r\n"
      "CSeq: 1 INVITE\r\n"
      "f: <sip:a@x>;tag=1\r\n"
      "Max-Forwards: 69\r\n"
      "allow: lower\r\n"
      "Allow:\r\n"
      "StartLine: SIP/2.0 500 Oops\r\n"
      "X-Empty:\r\n"
      "\r\n");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(order(id), (V{"StartLine", "To", "From", "CSeq", "Call-ID", "Via", "Content-Length",
                          "Allow", "Max-Forwards"}));
  EXPECT_EQ(values(id, "StartLine"), (V{"SIP/2.0 200 OK"}));
  EXPECT_EQ(values(id, "Via"),
            (V{"SIP/2.0/UDP h1;branch=z9hG4bK1", "SIP/2.0/TCP h2;branch=z9hG4bK2",
               "SIP/2.0/UDP h3;branch=z9hG4bK3"}));
  // A name in another case is the same header (RFC 3261 7.3.1).
  EXPECT_EQ(values(id, "Allow"), (V{"INVITE", "ACK", "BYE", "lower"}));
  EXPECT_EQ(values(id, "Max-Forwards"), (V{"70"}));  // the second line is dropped
  EXPECT_EQ(exts(id), (V{"X-Own=whatever, with, commas", "X-Empty"}));
  SipMsgHdrValue body = {};
  ASSERT_EQ(sipMsgGetBody(id, &body), sipRtn_OK);
  EXPECT_EQ(body.mLength, 0u);
  EXPECT_EQ(encode(id),
            "SIP/2.0 200 OK\r\n"
            "To: <sip:b@y>;tag=2\r\n"
            "From: <sip:a@x>;tag=1\r\n"
            "CSeq: 1 INVITE\r\n"
            "Call-ID: c1@a\r\n"
            "Via: SIP/2.0/UDP h1;branch=z9hG4bK1\r\n"
            "Via: SIP/2.0/TCP h2;branch=z9hG4bK2\r\n"
            "Via: SIP/2.0/UDP h3;branch=z9hG4bK3\r\n"
            "Content-Length: 0\r\n"
            "Allow: INVITE, ACK, BYE, lower\r\n"
            "Max-Forwards: 70\r\n"
            "X-Own: whatever, with, commas\r\n"
            "X-Empty:\r\n"
            "\r\n");
}

TEST_F(SipMsgCodecTest, CommaLinesThatDoNotSplitAreDropped) {
  qtest::LogCapture log(ulog::DEB0);
  SipMsgId id = decode(kHead + "Allow:\r\nSupported: \"open, quote\r\nRequire: a, b\r\n\r\n");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(values(id, "Allow"), V{});
  EXPECT_EQ(values(id, "Supported"), V{});
  EXPECT_EQ(values(id, "Require"), (V{"a", "b"}));
  EXPECT_EQ(order(id), (V{"StartLine", "To", "From", "CSeq", "Call-ID", "Require"}));
  EXPECT_TRUE(log.has("mDecodeMValue : SipMsgParser error("));
}

TEST_F(SipMsgCodecTest, EventAndeventAreHeadersOfTheirOwn) {
  SipMsgId id = decode(kHead + "Event: reg\r\nevent: presence\r\n\r\n");
  ASSERT_NE(id, 0u);
  SipMsg *m = msgOf(id);
  ASSERT_NE(m->mHeaderOf(sipMsgPDU_Event), nullptr);
  ASSERT_NE(m->mHeaderOf(sipMsgPDU_event), nullptr);
  EXPECT_EQ(values(id, "Event"), (V{"reg"}));
  EXPECT_EQ(values(id, "event"), (V{"presence"}));
}

TEST_F(SipMsgCodecTest, TheBodyEndsWhereContentLengthSays) {
  // RFC 3261 18.3: the octets after Content-Length are not the body; a count beyond the text,
  // a sign or no number leave the rest of the text as the body and the fault on the message.
  const struct {
    const char *mCl;
    const char *mBody;
    bool mBad;
  } cases[] = {{"2", "v=", false},
               {" 9 ", "v=0\r\nbody", false},
               {"0", "", false},
               {"100", "v=0\r\nbody", true},
               {"x", "v=0\r\nbody", true},
               {"-999", "v=0\r\nbody", true},
               {"4294967298", "v=0\r\nbody", true},
               {"", "v=0\r\nbody", true}};
  for (const auto &c : cases) {
    std::string text = kHead + "Content-Length: " + c.mCl + "\r\n\r\nv=0\r\nbody";
    SipMsgId id = decode(text);
    ASSERT_NE(id, 0u) << c.mCl;
    SipMsgHdrValue body = {};
    ASSERT_EQ(sipMsgGetBody(id, &body), sipRtn_OK);
    EXPECT_EQ(std::string(body.mValue, body.mLength), c.mBody) << c.mCl;
    // Not a copy: the body lies in the text the caller keeps.
    EXPECT_EQ(body.mValue, mTexts.back().data() + text.size() - 9);
    const char *badHdr = "x";
    Boolean badLength = uFalse;
    ASSERT_EQ(sipMsgGetDecodeFault(id, &badHdr, &badLength), sipRtn_OK);
    EXPECT_EQ(badLength, c.mBad ? uTrue : uFalse) << c.mCl;
    EXPECT_EQ(badHdr, nullptr);
  }
}

TEST_F(SipMsgCodecTest, ASingleValueHeaderTwiceWithAnotherValueIsNamed) {
  const struct {
    const char *mLines;
    const char *mBad;  // null: none
  } cases[] = {
      {"Max-Forwards: 70\r\nMax-Forwards: 70\r\n", nullptr},
      {"Max-Forwards: 70\r\nmax-forwards: 69\r\n", "Max-Forwards"},
      {"Content-Length: 0\r\nl: 5\r\n", "Content-Length"},
      {"CSeq: 2 INVITE\r\n", "CSeq"},
      {"i: other@a\r\n", "Call-ID"},
      {"Call-ID: c1@a\r\n", nullptr},
      {"Allow: INVITE\r\nAllow: BYE\r\n", nullptr},  // a list header may come twice
  };
  for (const auto &c : cases) {
    SipMsgId id = decode(kHead + c.mLines + "\r\n");
    ASSERT_NE(id, 0u) << c.mLines;
    const char *badHdr = nullptr;
    Boolean badLength = uTrue;
    ASSERT_EQ(sipMsgGetDecodeFault(id, &badHdr, &badLength), sipRtn_OK);
    EXPECT_EQ(badHdr == nullptr ? std::string("-") : std::string(badHdr),
              c.mBad == nullptr ? std::string("-") : std::string(c.mBad))
        << c.mLines;
    EXPECT_EQ(badLength, uFalse);
  }
}

TEST_F(SipMsgCodecTest, BadTextsAreRefusedAndLeaveNoMessage) {
  qtest::LogCapture log;
  decode("", sipRtn_DecodeErr);
  decode("INVITE\r\n\r\n", sipRtn_DecodeErr);
  decode("garbage with no line end", sipRtn_DecodeErr);
  decode("INVITE sip:b@y SIP/2.0\r\nTo: <sip:b@y>\r\n\r\n", sipRtn_DecodeErr);  // no From
  EXPECT_NE(log.text().find("mDecode : SipMsgParser error("), std::string::npos);
  // The codec counts lengths in 16 bits: 65,536 bytes would wrap to an empty text.
  std::string big = kHead + "X-Pad: " + std::string(65536 - kHead.size() - 11, 'a') + "\r\n\r\n";
  ASSERT_EQ(big.size(), 65536u);
  decode(big, sipRtn_InvalidMsgSize);
  decode(big + std::string(65536, 'b'), sipRtn_InvalidMsgSize);
  SipMsgId id = 0;
  EXPECT_EQ(sipMsgDecode(nullptr, big.data(), 10), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgDecode(&id, nullptr, 10), sipRtn_DecodeErr);
}

TEST_F(SipMsgCodecTest, AValueWithoutRoomFailsTheDecodeInsteadOfVanishing) {
  // Splits of many short elements: each one a node, a place and a copy in the message arena.
  std::string many;
  for (int i = 0; i < 300; i++) many += std::string(i ? "," : "") + "t" + std::to_string(i);
  decode(kHead + "Supported: " + many + "\r\n\r\n", sipRtn_ResourceLimit);
  // Long values that the parse record holds but their copies do not find room for.
  std::string text = kHead;
  for (int i = 0; i < 8; i++)
    text += "X-Big" + std::to_string(i) + ": " + std::string(2000, 'z') + "\r\n";
  decode(text + "\r\n", sipRtn_ResourceLimit);
  // A text whose parse record alone does not fit: the same, told apart from a fault.
  text = kHead;
  for (int i = 0; i < 8; i++)
    text += "X-Big" + std::to_string(i) + ": " + std::string(4000, 'z') + "\r\n";
  decode(text + "\r\n", sipRtn_ResourceLimit);
}

// A comma inside <...> or a quoted string separates nothing (RFC 3261 allows one in a password,
// a URI parameter, an escaped header); a '<' never closed on its line is an octet as others.
TEST_F(SipMsgCodecTest, ACommaInsideAngleBracketsOrQuotesSplitsNothing) {
  struct Case {
    const char *text;
    V want;
  } cases[] = {
      {"<sip:user3:90817263545,1@127.0.0.1:5083>;q=1, <sip:b@h>",
       {"<sip:user3:90817263545,1@127.0.0.1:5083>;q=1", "<sip:b@h>"}},
      {"\"A, B\" <sip:a@h;x=1,2>, sip:c@h", {"\"A, B\" <sip:a@h;x=1,2>", "sip:c@h"}},
      {"<sip:u@h?Referred-By=sip%3Ax%3Ap,q%40h>,<sip:v@h>",
       {"<sip:u@h?Referred-By=sip%3Ax%3Ap,q%40h>", "<sip:v@h>"}},
      {"<sip:u:a,b@h", {"<sip:u:a", "b@h"}},
      {"a<b, c>d, e", {"a<b, c>d", "e"}},
  };
  for (const Case &c : cases) {
    std::string text = c.text;
    SipMsgMValue mv[4] = {};
    unsigned n = 0;
    ASSERT_EQ(sipMsgDecodeMValue(&text[0], static_cast<unsigned>(text.size()), mv, &n), sipRtn_OK)
        << c.text;
    V got;
    for (unsigned i = 0; i < n; i++)
      got.push_back(std::string(reinterpret_cast<char *>(mv[i].mValue), mv[i].mLength));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST_F(SipMsgCodecTest, StandAloneSplitsUseTheScratchArena) {
  SipMsgId id = decode(kHead + "Allow: A, B\r\n\r\n");
  ASSERT_NE(id, 0u);
  SipMsg *m = msgOf(id);
  uint32_t used = genSlistGetUsedSize(m->mSList);
  char text[] = "INVITE,ACK, \"a,b\"";
  SipMsgMValue mv[4] = {};
  unsigned n = 99;
  ASSERT_EQ(sipMsgDecodeMValue(text, static_cast<unsigned>(strlen(text)), mv, &n), sipRtn_OK);
  ASSERT_EQ(n, 3u);
  V got;
  for (unsigned i = 0; i < n; i++)
    got.push_back(std::string(reinterpret_cast<char *>(mv[i].mValue), mv[i].mLength));
  EXPECT_EQ(got, (V{"INVITE", "ACK", "\"a,b\""}));
  EXPECT_EQ(genSlistGetUsedSize(m->mSList), used);
  // The capacity form refuses more elements than the array holds and writes nothing.
  SipMsgMValue two[3] = {};
  two[2].mLength = 77;
  EXPECT_EQ(sipMsgDecodeMValue(text, static_cast<unsigned>(strlen(text)), two, &n, 2),
            sipRtn_InvalidMsgSize);
  EXPECT_EQ(two[0].mValue, nullptr);
  EXPECT_EQ(two[2].mLength, 77);
  EXPECT_EQ(sipMsgDecodeMValue(text, static_cast<unsigned>(strlen(text)), two, &n, 3), sipRtn_OK);
  EXPECT_EQ(n, 3u);
  char empty[] = "";
  EXPECT_EQ(sipMsgDecodeMValue(empty, 0, mv, &n), sipRtn_InternalErr);
  EXPECT_EQ(sipMsgUtilFSMValue2SipMValue(nullptr, mv, &n), sipRtn_BadArg);
}

// ---------------------------------------------------------------------------------------------
// Encoding

TEST_F(SipMsgCodecTest, BuiltMessagesEncodeInTheOrderOfTheirFirstValues) {
  SipMsgId id = create();
  EXPECT_EQ(encode(id, 100, sipRtn_InvalidMsg), "");
  ASSERT_EQ(sipMsgAddHdrValue(id, "StartLine", val("BYE sip:b@y SIP/2.0"), uTrue), sipRtn_OK);
  EXPECT_EQ(encode(id), "BYE sip:b@y SIP/2.0\r\n\r\n");
  ASSERT_EQ(sipMsgAddHdrValue(id, "Allow", val("INVITE"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "v", val("SIP/2.0/UDP h1"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Route", val("<sip:r1>"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Route", val("<sip:r2>"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Via", val("SIP/2.0/UDP h0"), uFalse), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Allow", val("ACK"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Allow", val("BYE"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Supported", val("x"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgDelHdrValue(id, "Supported", 0), sipRtn_OK);
  ASSERT_EQ(sipMsgAddHdrValue(id, "Content-Length", val("3"), uTrue), sipRtn_OK);
  ASSERT_EQ(sipMsgSetBody(id, {const_cast<char *>("abcdef"), 6}), sipRtn_OK);
  EXPECT_EQ(encode(id),
            "BYE sip:b@y SIP/2.0\r\n"
            "Allow: INVITE, ACK, BYE\r\n"
            "v: SIP/2.0/UDP h0\r\n"
            "v: SIP/2.0/UDP h1\r\n"
            "Route: <sip:r1>\r\n"
            "Route: <sip:r2>\r\n"
            "Content-Length: 3\r\n"  // never corrected
            "\r\n"
            "abcdef");
  // A header that gets a value again goes back to the place of its first creation.
  ASSERT_EQ(sipMsgAddHdrValue(id, "Supported", val("100rel"), uTrue), sipRtn_OK);
  EXPECT_EQ(encode(id).find("Allow: INVITE, ACK, BYE\r\nv: SIP/2.0/UDP h0\r\n"), 21u);
  EXPECT_NE(encode(id).find("Route: <sip:r2>\r\nSupported: 100rel\r\nContent-Length: 3\r\n"),
            std::string::npos);
  ASSERT_EQ(sipMsgDelHdrValue(id, "StartLine", 0), sipRtn_OK);
  encode(id, 1000, sipRtn_InvalidMsg);
}

TEST_F(SipMsgCodecTest, EmptyValuesKeepTheirBlankAndExtensionsWithoutValueDoNot) {
  SipMsgId id = decode(kHead + "Subject:\r\nX-None:\r\nX-Some: 1\r\n\r\n");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(values(id, "Subject"), (V{""}));
  std::string out = encode(id);
  EXPECT_NE(out.find("\r\nSubject: \r\nX-None:\r\nX-Some: 1\r\n\r\n"), std::string::npos) << out;
}

TEST_F(SipMsgCodecTest, ValuesGoOutWholeEvenWithANulInside) {
  // Cut at the NUL, the line would lose its closing quote and run on over the lines after it.
  const std::string line = std::string("Subject: \"a") + '\0' + "b\"\r\nX-N: c" + '\0' + "d\r\n";
  SipMsgId id = decode(kHead + line + "\r\n");
  ASSERT_NE(id, 0u);
  std::string out = encode(id);
  EXPECT_NE(out.find(line + "\r\n"), std::string::npos);
  EXPECT_EQ(stable(out), out);
}

TEST_F(SipMsgCodecTest, AQuoteLeftOpenStaysOnItsLineWhereverTheEncoderPutsIt) {
  // The open quote of "M" met the byte 0x01 of the To line and stayed an extension header; the
  // encoder writes To first and "M" last, so an open quote that ran over line ends would reach
  // the body's quote and take the empty line with it.
  const std::string text =
      "INVITE sip:bob@b.example SIP/2.0\r\nX-M: \"a\r\nTo: <sip:bob@b.example>\x01\r\n"
      "Call-ID: c1@a\r\nCSeq: 1 INVITE\r\nFrom: <sip:alice@a.example>;tag=1\r\n\r\n\"\r\n";
  SipMsgId id = decode(text);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(exts(id), V{"X-M=\"a"});
  std::string out = encode(id);
  EXPECT_NE(out.find("\r\nX-M: \"a\r\n\r\n\"\r\n"), std::string::npos) << out;
  EXPECT_EQ(stable(out), out);

  // Texts the fuzzer found: the second text did not decode, or its encoding was another text.
  const std::string found[] = {
      std::string("S\nCSeq:\x01\nF:C\nM:\"\nT:>\nI:\0\r\r\"\rM:\"\ro:\x05\n\n\"\n", 39),
      std::string("w\nM:\"\nI:2\nCSeq:o\rF:k\nM:\0\"\nT:\0\r\r\"\n\r\"\n\n", 37),
  };
  for (const std::string &f : found) {
    SipMsgId first = decode(f);
    ASSERT_NE(first, 0u);
    std::string second = encode(first);
    EXPECT_EQ(stable(second), second);
  }
}

TEST_F(SipMsgCodecTest, TheBufferMustHoldTheHeaderTextAndItsNulOrTheBodyExactly) {
  SipMsgId id = decode(kHead + "\r\n");
  ASSERT_NE(id, 0u);
  std::string full = encode(id);
  const unsigned h = static_cast<unsigned>(full.size());
  qtest::LogCapture log;
  // Every size up to the header text fails, one byte more succeeds and ends in a NUL.
  for (unsigned size = 1; size <= h; size++) encode(id, size, sipRtn_BuffOverflow);
  EXPECT_NE(log.text().find("mEncode :  encoded message over encBuffLen("), std::string::npos);
  std::vector<char> out(h + 1, 'x');
  unsigned len = 0;
  ASSERT_EQ(sipMsgEncode(id, out.data(), h + 1, &len), sipRtn_OK);
  EXPECT_EQ(len, h);
  EXPECT_EQ(out[h], '\0');
  EXPECT_EQ(std::string(out.data(), h), full);

  SipMsgId withBody = decode(kHead + "\r\n12345");
  ASSERT_NE(withBody, 0u);
  std::vector<char> exact(h + 5, 'x');
  ASSERT_EQ(sipMsgEncode(withBody, exact.data(), h + 5, &len), sipRtn_OK);
  EXPECT_EQ(len, h + 5);
  EXPECT_EQ(std::string(exact.data(), len), full + "12345");
  EXPECT_EQ(sipMsgEncode(withBody, exact.data(), h + 4, &len), sipRtn_BuffOverflow);
  EXPECT_EQ(sipMsgEncode(withBody, exact.data(), h, &len), sipRtn_BuffOverflow);
}

TEST_F(SipMsgCodecTest, EncodeArgumentsAreChecked) {
  SipMsgId id = decode(kHead + "\r\n");
  char buf[8];
  unsigned len = 0;
  EXPECT_EQ(sipMsgEncode(0, buf, 8, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncode(id, nullptr, 8, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncode(id, buf, 0, &len), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncode(id, buf, 8, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipMsgEncode(0x7FFFFFF0, buf, 8, &len), sipRtn_BadArg);
}

// ---------------------------------------------------------------------------------------------
// The SIP test messages

TEST_F(SipMsgCodecTest, EveryFlowMessageDecodesAndEncodesStably) {
  std::vector<std::string> files = qtest::testDataFiles("sip/flows", ".sip");
  ASSERT_FALSE(files.empty());
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    std::string text = qtest::readTestData("sip/flows/" + f);
    SipMsgId id = decode(text);
    ASSERT_NE(id, 0u);
    V o = order(id);
    ASSERT_GE(o.size(), 5u);
    EXPECT_EQ(V(o.begin(), o.begin() + 5), (V{"StartLine", "To", "From", "CSeq", "Call-ID"}));
    EXPECT_EQ(values(id, "StartLine")[0], text.substr(0, text.find("\r\n")));
    std::string out = stable(text);
    // The same header lines, in another order and with comma lists joined.
    EXPECT_EQ(out.size() <= text.size() + 64, true);
    SipMsgHdrValue body = {};
    ASSERT_EQ(sipMsgGetBody(id, &body), sipRtn_OK);
    EXPECT_EQ(out.substr(out.size() - body.mLength), std::string(body.mValue, body.mLength));
    sipMsgDelete(id);
  }
}

// Each torture message: decoded or refused, decoded ones stable after one encode round.
struct TortureRow {
  const char *file;
  SipRtn result;
  const char *why;
};

const TortureRow kTorture[] = {
    {"wsinv.dat", sipRtn_OK, "folds and odd white space stay in the raw values"},
    {"intmeth.dat", sipRtn_OK, "an unknown method is a start line like any other"},
    {"esc01.dat", sipRtn_OK, "escapes stay in the raw values"},
    {"escnull.dat", sipRtn_OK, "an escaped NUL stays escaped in the raw values"},
    {"esc02.dat", sipRtn_OK, "an escaped header name is an unregistered extension header"},
    {"lwsdisp.dat", sipRtn_OK, "display names stay raw"},
    {"longreq.dat", sipRtn_OK, "long values and many headers fit the arena"},
    {"dblreq.dat", sipRtn_OK, "the second request is the body"},
    {"semiuri.dat", sipRtn_OK, "URIs stay raw"},
    {"transports.dat", sipRtn_OK, "Via values stay raw"},
    {"mpart01.dat", sipRtn_OK, "the multipart body is not parsed"},
    {"unreason.dat", sipRtn_OK, "the reason phrase stays raw"},
    {"noreason.dat", sipRtn_OK, "the reason phrase stays raw"},
    {"badinv01.dat", sipRtn_OK, "accepted: values are judged when read as typed values"},
    {"clerr.dat", sipRtn_OK, "accepted: the body is the rest of the text"},
    {"scalar02.dat", sipRtn_OK, "accepted: numbers are judged when read"},
    {"scalarlg.dat", sipRtn_OK, "accepted: numbers are judged when read"},
    {"quotbal.dat", sipRtn_OK, "accepted: the quote lies in a raw value"},
    {"ltgtruri.dat", sipRtn_OK, "accepted: the start line is judged when read"},
    {"lwsruri.dat", sipRtn_OK, "accepted: the start line is judged when read"},
    {"lwsstart.dat", sipRtn_OK, "accepted: the start line is judged when read"},
    {"trws.dat", sipRtn_OK, "accepted: the start line is judged when read"},
    {"escruri.dat", sipRtn_OK, "accepted: the start line is judged when read"},
    {"baddate.dat", sipRtn_OK, "accepted: Date is judged when read"},
    {"regbadct.dat", sipRtn_OK, "accepted: Contact is judged when read"},
    {"badaspec.dat", sipRtn_OK, "accepted: From and To are judged when read"},
    {"baddn.dat", sipRtn_DecodeErr, "refused: no empty line ends the header part"},
    {"badvers.dat", sipRtn_OK, "accepted: the version is judged when read"},
    {"mismatch01.dat", sipRtn_OK, "accepted: CSeq is judged against the method by the checks"},
    {"mismatch02.dat", sipRtn_OK, "accepted: CSeq is judged against the method by the checks"},
    {"bigcode.dat", sipRtn_OK, "accepted: the status code is judged when read"},
    {"badbranch.dat", sipRtn_OK, "the branch stays raw"},
    {"insuf.dat", sipRtn_DecodeErr, "refused: Call-ID, From and To are missing"},
    {"unkscm.dat", sipRtn_OK, "URIs stay raw"},
    {"novelsc.dat", sipRtn_OK, "URIs stay raw"},
    {"unksm2.dat", sipRtn_OK, "URIs stay raw"},
    {"bext01.dat", sipRtn_OK, "Require values are split, Proxy-Require kept"},
    {"invut.dat", sipRtn_OK, "the body is not parsed"},
    {"regaut01.dat", sipRtn_OK, "Authorization stays raw"},
    {"multi01.dat", sipRtn_OK, "accepted: only the first of each repeated single header is kept"},
    {"mcl01.dat", sipRtn_OK, "accepted: only the first Content-Length is kept"},
    {"bcast.dat", sipRtn_OK, "Via values stay raw"},
    {"zeromf.dat", sipRtn_OK, "Max-Forwards 0 is a value like any other"},
    {"cparam01.dat", sipRtn_OK, "Contact values stay raw"},
    {"cparam02.dat", sipRtn_OK, "Contact values stay raw"},
    {"regescrt.dat", sipRtn_OK, "Contact values stay raw"},
    {"sdp01.dat", sipRtn_OK, "Accept is split"},
    {"ncl.dat", sipRtn_OK, "accepted: the body is the rest of the text"},
    {"inv2543.dat", sipRtn_OK, "an old-style request decodes like any other"},
    {"test.dat", sipRtn_DecodeErr, "refused: no CSeq, and a line without a colon"},
};

TEST_F(SipMsgCodecTest, EachTortureMessageIsHandledAsItsRowSays) {
  std::vector<std::string> files = qtest::testDataFiles("sip/rfc4475", ".dat");
  ASSERT_EQ(files.size(), sizeof(kTorture) / sizeof(kTorture[0]));
  std::map<std::string, const TortureRow *> rows;
  for (const TortureRow &r : kTorture) rows[r.file] = &r;
  for (const std::string &f : files) {
    ASSERT_EQ(rows.count(f), 1u) << f;
    const TortureRow &r = *rows[f];
    SCOPED_TRACE(f + ": " + r.why);
    std::string text = qtest::readTestData("sip/rfc4475/" + f);
    if (r.result != sipRtn_OK) {
      decode(text, r.result);
      continue;
    }
    stable(text);
  }
}

// ---------------------------------------------------------------------------------------------
// The project's corpus: IMS-shaped messages the flows lack, each decoded and encoded to its
// golden text byte for byte; the golden text itself encodes to the same.

std::string readCorpus(const std::string &name) {
  std::ifstream in(std::string(SIPCOM_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct CorpusRow {
  const char *file;
  SipRtn result;
  const char *what;
};

const CorpusRow kCorpus[] = {
    {"ims-invite-orig", sipRtn_OK,
     "originating INVITE with SDP, 3 Via, Route and Record-Route lists, asserted identity, "
     "charging vector, long Allow and Supported, Accept-Contact"},
    {"heavy-invite", sipRtn_OK, "every list long: near the data and places of a message arena"},
    {"message", sipRtn_OK, "a MESSAGE with a text body"},
    {"compact", sipRtn_OK, "compact names: typed ones filed under full names, others kept"},
    {"malformed-no-colon", sipRtn_DecodeErr, "a line without colon ends the headers before CSeq"},
    {"malformed-truncated", sipRtn_DecodeErr, "cut in transit inside the header part"},
};

TEST_F(SipMsgCodecTest, TheCorpusEncodesToItsGoldenTexts) {
  for (const CorpusRow &r : kCorpus) {
    SCOPED_TRACE(std::string(r.file) + ": " + r.what);
    std::string text = readCorpus(std::string(r.file) + ".sip");
    if (r.result != sipRtn_OK) {
      decode(text, r.result);
      continue;
    }
    std::string golden = readCorpus(std::string(r.file) + ".golden");
    SipMsgId id = decode(text);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(encode(id), golden);
    EXPECT_EQ(stable(golden), golden);
  }
}

TEST_F(SipMsgCodecTest, TheHeavyInviteKeepsEveryValue) {
  SipMsgId id = decode(readCorpus("heavy-invite.sip"));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(values(id, "Via").size(), 12u);
  EXPECT_EQ(values(id, "Route").size(), 20u);
  EXPECT_EQ(values(id, "Record-Route").size(), 10u);
  EXPECT_EQ(values(id, "Allow").size(), 26u);
  EXPECT_EQ(values(id, "Supported").size(), 40u);
  EXPECT_EQ(values(id, "Require").size(), 20u);
  EXPECT_EQ(values(id, "Accept").size(), 12u);
  EXPECT_EQ(exts(id).size(), 30u);
  // More than the 128 places the arenas once had, and close to the data area's end.
  const GenSlistPrim *p = reinterpret_cast<const GenSlistPrim *>(msgOf(id)->mSList);
  EXPECT_GT(p->mNumOfUsedPtr, 400u);
  EXPECT_GT(genSlistGetUsedSize(msgOf(id)->mSList), 29000u);
}

}  // namespace sipmsgcodectest

namespace sipmsgcodectest {

// The decoder's listing at DEB3 shows each value on its label's line: a value that holds a fold
// (kept raw in a quoted string or a header's value) cannot begin a line the listing's reader would
// take for a Call-ID's and keep whole, which showed the password it imitates (and any octets the
// same in the listing). The fold shows escaped, its secrets masked as in the header's own line.
TEST_F(SipMsgCodecTest, AFoldedValueCannotImitateAListingLine) {
  const std::string fake = "\r\n      mCallId 'sip:u:Pk7@h'";
  const struct {
    const char *where;
    std::string lines;
  } cases[] = {
      {"a display name",
       "From: \"Al" + fake + "\" <sip:alice@a.example>;tag=1\r\nTo: <sip:bob@b.example>\r\n"},
      {"a header's value",
       "From: <sip:alice@a.example>;tag=1\r\nTo: <sip:bob@b.example>\r\nX-Note: a" + fake +
           "\r\n"},
  };
  for (const auto &c : cases) {
    qtest::LogCapture log(ulog::DEB3);
    decode("INVITE sip:bob@b.example SIP/2.0\r\nCall-ID: c1@a\r\nCSeq: 1 INVITE\r\n" + c.lines +
           "Contact: <sip:u:Pk7@h>\r\n\r\n");
    const std::string &got = log.text();
    EXPECT_NE(got.find("###Trace"), std::string::npos) << c.where;
    EXPECT_NE(got.find("\\r\\n      mCallId 'sip:u:***@h'"), std::string::npos) << got;
    EXPECT_EQ(got.find("Pk7"), std::string::npos) << c.where << ":\n" << got;
  }
}

}  // namespace sipmsgcodectest
