// The message accessors and the key of a message, on the RFC 3665 and RFC 3262 flows and on
// messages built around them.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgUtil.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/TestData.h"

namespace {

class SipDlgMsgTest : public qtest::LogFixture {
 protected:
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
    qtest::LogFixture::TearDown();
  }
  SipMsgId decodeText(const std::string &text) {
    mTexts.push_back(text);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK)
        << text;
    mIds.push_back(id);
    return id;
  }
  SipMsgId flow(const std::string &file) {
    return decodeText(qtest::readTestData("sip/flows/" + file));
  }
  // A flow message with extra header lines put in front of its Call-ID line.
  SipMsgId flowWith(const std::string &file, const std::vector<std::string> &lines) {
    std::string text = qtest::readTestData("sip/flows/" + file);
    size_t at = text.find("Call-ID:");
    std::string extra;
    for (const std::string &l : lines) extra += l + "\r\n";
    text.insert(at, extra);
    return decodeText(text);
  }

  std::list<std::string> mTexts;  // decoded bodies point into their text
  std::vector<SipMsgId> mIds;
};

const char *kCallId = "3848276298220188511@atlanta.example.com";

TEST_F(SipDlgMsgTest, KeyTagsFollowDirectionAndMessageType) {
  struct Case {
    const char *file;
    Boolean isSend;
    const char *local;
    const char *remote;
  };
  const Case cases[] = {
      // The INVITE has no To tag yet: received, its local tag is empty.
      {"06-rfc3665-invite-sdp.sip", uFalse, "", "9fxced76sl"},
      {"06-rfc3665-invite-sdp.sip", uTrue, "9fxced76sl", ""},
      {"07-rfc3665-200-sdp.sip", uFalse, "9fxced76sl", "8321234356"},
      {"07-rfc3665-200-sdp.sip", uTrue, "8321234356", "9fxced76sl"},
      {"08-rfc3665-ack.sip", uFalse, "8321234356", "9fxced76sl"},
      // Bob's BYE, as Alice's side receives it and as Bob's side sends it.
      {"09-rfc3665-bye.sip", uFalse, "9fxced76sl", "8321234356"},
      {"09-rfc3665-bye.sip", uTrue, "8321234356", "9fxced76sl"},
      {"13-rfc3262-180-reliable.sip", uFalse, "9fxced76sl", "8321234356"},
      {"14-rfc3262-prack.sip", uFalse, "8321234356", "9fxced76sl"},
  };
  for (const Case &c : cases) {
    SipMsgId id = flow(c.file);
    SipDlgKey key;
    memset(&key, 0x33, sizeof(key));
    ASSERT_EQ(sipDlgUtilGetDlgKey(id, &key, c.isSend), sipRtn_OK) << c.file;
    SipDlgKey want;
    memset(&want, 0, sizeof(want));
    strcpy(want.mCallID, kCallId);
    strcpy(want.mLocalTag, c.local);
    strcpy(want.mRemoteTag, c.remote);
    EXPECT_EQ(memcmp(&key, &want, sizeof(key)), 0)
        << c.file << " send " << c.isSend << ": " << STR_SipDlgKey(&key, nullptr, 0);
  }
}

TEST_F(SipDlgMsgTest, InDialogRequestKeyEqualsTheDialogKeyBuiltFromItsRecordRoutes) {
  // The INVITE that crossed two proxies carries their Record-Route; Bob's later requests come
  // back with the same values as Route. The dialog's key (record-route set, tags) must equal the
  // key of such a request byte for byte.
  SipMsgId inv = flow("11-rfc3665-invite-3via-record-route.sip");
  SipDlgCTX ctx;
  ASSERT_EQ(sipDlgMsgGetRecRouteURI(inv, ctx.mRecRouteSet, &ctx.mRecRouteNum, maxRouteNum),
            sipRtn_OK);
  ASSERT_EQ(ctx.mRecRouteNum, 2u);
  EXPECT_STREQ(ctx.mRecRouteSet[0], "<sip:ss2.biloxi.example.com;lr>");
  EXPECT_STREQ(ctx.mRecRouteSet[1], "<sip:ss1.atlanta.example.com;lr>");
  ASSERT_EQ(sipDlgMsgGetCallID(inv, ctx.mCallID, sizeof(ctx.mCallID)), sipRtn_OK);
  strcpy(ctx.mLocalTag, "9fxced76sl");
  strcpy(ctx.mRemoteTag, "8321234356");
  SipDlgKey dialogKey;
  ctx.mMakeHashKey(&dialogKey);

  SipMsgId bye = flowWith("09-rfc3665-bye.sip", {"Route: <sip:ss2.biloxi.example.com;lr>,",
                                                 " <sip:ss1.atlanta.example.com;lr>"});
  SipDlgKey msgKey;
  ASSERT_EQ(sipDlgUtilGetDlgKey(bye, &msgKey, uFalse), sipRtn_OK);
  EXPECT_EQ(memcmp(&dialogKey, &msgKey, sizeof(msgKey)), 0)
      << STR_SipDlgKey(&dialogKey, nullptr, 0) << "\n"
      << STR_SipDlgKey(&msgKey, nullptr, 0);
}

TEST_F(SipDlgMsgTest, AccessorsReadTheDialogFieldsOfARequest) {
  SipMsgId inv = flow("10-rfc3665-invite-proxy-authorization.sip");
  char uri[128], tag[64];
  // From and To are kept as written: a display name makes a name-addr, none the URI alone.
  ASSERT_EQ(sipDlgMsgGetFrom(inv, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
  EXPECT_STREQ(uri, "Alice <sip:alice@atlanta.example.com>");
  EXPECT_STREQ(tag, "9fxced76sl");
  strcpy(tag, "stale");
  ASSERT_EQ(sipDlgMsgGetTo(inv, uri, sizeof(uri), tag, sizeof(tag)), sipRtn_OK);
  EXPECT_STREQ(uri, "Bob <sip:bob@biloxi.example.com>");
  EXPECT_STREQ(tag, "");  // no tag: empty
  ASSERT_EQ(sipDlgMsgGetTo(inv, nullptr, 0, nullptr, 0), sipRtn_OK);
  ASSERT_EQ(sipDlgMsgGetFrom(inv, uri, 8, tag, 11), sipRtn_OK);  // a URI is cut at its size
  EXPECT_STREQ(uri, "\"Alice ");
  EXPECT_STREQ(tag, "9fxced76sl");
  // A tag or Call-ID, a dialog's key, is refused rather than cut.
  strcpy(tag, "kept");
  qtest::LogCapture log;
  EXPECT_EQ(sipDlgMsgGetFrom(inv, uri, sizeof(uri), tag, 10), sipRtn_BuffOverflow);
  EXPECT_STREQ(tag, "kept");
  EXPECT_TRUE(log.has("From tag of 10 octets longer than the dialog holds(9)")) << log.text();
  char callId[128];
  const size_t idLen = strlen(kCallId);
  EXPECT_EQ(sipDlgMsgGetCallID(inv, callId, static_cast<uint32_t>(idLen)), sipRtn_BuffOverflow);
  ASSERT_EQ(sipDlgMsgGetCallID(inv, callId, static_cast<uint32_t>(idLen + 1)), sipRtn_OK);
  EXPECT_STREQ(callId, kCallId);
  ASSERT_EQ(sipDlgMsgGetContact(inv, uri, sizeof(uri)), sipRtn_OK);
  EXPECT_STREQ(uri, "sip:alice@client.atlanta.example.com;transport=tcp");
  ASSERT_EQ(sipDlgMsgGetReqURI(inv, uri, sizeof(uri)), sipRtn_OK);
  EXPECT_STREQ(uri, "sip:bob@biloxi.example.com");
  uint32_t cseq = 0;
  ASSERT_EQ(sipDlgMsgGetCSeq(inv, &cseq), sipRtn_OK);
  EXPECT_EQ(cseq, 2u);
  EXPECT_EQ(sipDlgMsgGetCSeq(inv, nullptr), sipRtn_OK);
  SipDlgURI routes[10];
  uint32_t n = 0;
  ASSERT_EQ(sipDlgMsgGetRoute(inv, routes, &n, maxRouteNum), sipRtn_OK);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(routes[0], "<sip:ss1.atlanta.example.com;lr>");
  SipDlgKey key;
  ASSERT_EQ(sipDlgUtilGetDlgKey(inv, &key, uTrue), sipRtn_OK);
  EXPECT_EQ(key.mRouteNum, 1u);
  EXPECT_STREQ(key.mRoute[0], "<sip:ss1.atlanta.example.com;lr>");
  // No Record-Route: none, and fine.
  n = 5;
  ASSERT_EQ(sipDlgMsgGetRecRouteURI(inv, routes, &n, maxRouteNum), sipRtn_OK);
  EXPECT_EQ(n, 0u);
}

TEST_F(SipDlgMsgTest, BadInputGetsAClearErrorAndChangesNothing) {
  qtest::LogCapture cap;
  SipMsgId ok200 = flow("07-rfc3665-200-sdp.sip");
  char uri[128] = "kept";
  EXPECT_EQ(sipDlgMsgGetReqURI(ok200, uri, sizeof(uri)), sipRtn_BadArg);
  EXPECT_EQ(sipDlgMsgGetContact(ok200, nullptr, 128), sipRtn_BadArg);
  EXPECT_EQ(sipDlgMsgGetReqURI(ok200, nullptr, 128), sipRtn_BadArg);
  // A Contact that does not fit the caller's buffer fails rather than being cut mid-URI.
  EXPECT_NE(sipDlgMsgGetContact(ok200, uri, 10), sipRtn_OK);

  // Eleven Route or Record-Route values: refused, the list and its count as they were.
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("Route: <sip:p" + std::to_string(i) + ".net;lr>");
  SipMsgId routed = flowWith("09-rfc3665-bye.sip", eleven);
  SipDlgURI routes[11];
  memset(routes, 0x44, sizeof(routes));
  uint32_t n = 77;
  EXPECT_EQ(sipDlgMsgGetRoute(routed, routes, &n, maxRouteNum), sipRtn_ResourceLimit);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(routes[0][0], 0x44);
  SipDlgKey key;
  EXPECT_EQ(sipDlgUtilGetDlgKey(routed, &key, uFalse), sipRtn_ResourceLimit);
  EXPECT_EQ(sipDlgMsgGetRoute(routed, routes, &n, 11), sipRtn_OK);  // room for them all
  EXPECT_EQ(n, 11u);
  for (std::string &l : eleven) l.replace(0, 5, "Record-Route");
  SipMsgId recRouted = flowWith("06-rfc3665-invite-sdp.sip", eleven);
  n = 77;
  EXPECT_EQ(sipDlgMsgGetRecRouteURI(recRouted, routes, &n, maxRouteNum), sipRtn_ResourceLimit);
  EXPECT_EQ(n, 77u);
  // A message that does not exist.
  EXPECT_NE(sipDlgMsgGetCallID(987654, uri, sizeof(uri)), sipRtn_OK);
  EXPECT_NE(sipDlgUtilGetDlgKey(987654, &key, uFalse), sipRtn_OK);
  EXPECT_EQ(sipDlgUtilGetDlgKey(ok200, nullptr, uFalse), sipRtn_BadArg);

  const std::string &t = cap.text();
  EXPECT_NE(t.find("<sipDlgMsgGetReqURI> msgId("), std::string::npos) << t;
  EXPECT_NE(t.find(") is not request. "), std::string::npos) << t;
  EXPECT_NE(t.find("<sipDlgMsgGetContact> uri is null"), std::string::npos) << t;
  EXPECT_NE(t.find("<sipDlgMsgGetRoute> too many sipMsgPDU_Route's number(11) maxUri(10)"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<sipDlgMsgGetRecRouteURI>  Record-Route number(11) is over max number(10)"),
            std::string::npos)
      << t;
}

TEST_F(SipDlgMsgTest, RequireMatchesAnOptionTagExactly) {
  SipMsgId reliable = flow("13-rfc3262-180-reliable.sip");
  EXPECT_EQ(sipDlgMsgIsRequire(reliable, "100rel"), sipRtn_OK);
  EXPECT_EQ(sipDlgMsgIsRequire(reliable, "100REL"), sipRtn_NotExist);
  EXPECT_EQ(sipDlgMsgIsRequire(reliable, "100re"), sipRtn_NotExist);
  EXPECT_EQ(sipDlgMsgIsRequire(reliable, nullptr), sipRtn_BadArg);
  SipMsgId both = flowWith("06-rfc3665-invite-sdp.sip", {"Require: timer, 100rel"});
  EXPECT_EQ(sipDlgMsgIsRequire(both, "100rel"), sipRtn_OK);
  EXPECT_EQ(sipDlgMsgIsRequire(both, "timer"), sipRtn_OK);
  SipMsgId upper = flowWith("06-rfc3665-invite-sdp.sip", {"Require: 100REL"});
  EXPECT_EQ(sipDlgMsgIsRequire(upper, "100rel"), sipRtn_NotExist);
  SipMsgId none = flow("06-rfc3665-invite-sdp.sip");
  EXPECT_EQ(sipDlgMsgIsRequire(none, "100rel"), sipRtn_NotExist);
}

TEST_F(SipDlgMsgTest, ImpactOfAFailureResponseOnTheDialog) {
  struct Case {
    uint16_t code;
    SipDlgTrsImpact impact;
  };
  const Case cases[] = {
      {404, sipDlgTrsImpact_Dialog},      {410, sipDlgTrsImpact_Dialog},
      {416, sipDlgTrsImpact_Dialog},      {482, sipDlgTrsImpact_Dialog},
      {483, sipDlgTrsImpact_Dialog},      {484, sipDlgTrsImpact_Dialog},
      {485, sipDlgTrsImpact_Dialog},      {502, sipDlgTrsImpact_Dialog},
      {604, sipDlgTrsImpact_Dialog},      {405, sipDlgTrsImpact_Usage},
      {480, sipDlgTrsImpact_Usage},       {481, sipDlgTrsImpact_Usage},
      {489, sipDlgTrsImpact_Usage},       {501, sipDlgTrsImpact_Usage},
      {487, sipDlgTrsImpact_Transaction}, {200, sipDlgTrsImpact_Transaction},
      {180, sipDlgTrsImpact_Transaction}, {408, sipDlgTrsImpact_Transaction},
      {503, sipDlgTrsImpact_Transaction}, {0, sipDlgTrsImpact_Transaction},
  };
  for (const Case &c : cases) EXPECT_EQ(sipDlgMsgGetImpact(c.code), c.impact) << c.code;
}

TEST_F(SipDlgMsgTest, NonTwoHundredFinalClasses) {
  EXPECT_EQ(SIP_DLG_IS_NON_2xx_FINAL(sipRspCls_1xx), uFalse);
  EXPECT_EQ(SIP_DLG_IS_NON_2xx_FINAL(sipRspCls_2xx), uFalse);
  for (SipRspCls c : {sipRspCls_3xx, sipRspCls_4xx, sipRspCls_5xx, sipRspCls_6xx}) {
    EXPECT_EQ(SIP_DLG_IS_NON_2xx_FINAL(c), uTrue) << c;
  }
  qtest::LogCapture cap;
  EXPECT_EQ(SIP_DLG_IS_NON_2xx_FINAL(sipRspCls_none), uFalse);
  EXPECT_EQ(SIP_DLG_IS_NON_2xx_FINAL(static_cast<SipRspCls>(9)), uFalse);
  EXPECT_NE(cap.text().find("<SIP_DLG_IS_NON_2xx_FINAL> : invalid sipRspCls_none"),
            std::string::npos)
      << cap.text();
}

TEST_F(SipDlgMsgTest, TraceTextIsTheWholeMessageAlwaysTerminated) {
  SipMsgId inv = flow("06-rfc3665-invite-sdp.sip");  // with a body
  std::vector<char> buff(4096, 'x');
  sipDlgMsgTrace(inv, buff.data(), static_cast<uint32_t>(buff.size()));
  std::string t(buff.data());
  EXPECT_EQ(t.rfind("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n", 0), 0u) << t;
  EXPECT_NE(t.find("\r\n\r\nv=0"), std::string::npos) << t;
  char small[32];
  memset(small, 'x', sizeof(small));
  sipDlgMsgTrace(inv, small, sizeof(small));  // does not fit: empty
  EXPECT_STREQ(small, "");
  sipDlgMsgTrace(inv, nullptr, 100);
}


// The display name a To holds is measured as written, without its quotes, in both forms of RFC
// 3261 25.1 (a quoted string, its escapes as written, or a run of tokens); an addr-spec has
// none, whatever its parameters hold.
TEST_F(SipDlgMsgTest, DisplayNameIsMeasuredAsWrittenWithoutItsQuotes) {
  const struct {
    std::string mValue;
    size_t mLen;
  } cases[] = {
      {"\"Bob\" <sip:bob@biloxi.com>", 3},
      {"Bob <sip:bob@biloxi.com>;tag=a6c85cf", 3},
      {"The Operator <sip:operator@cs.columbia.edu>;tag=287447", 12},
      {"  \"A \\\"q\\\" <x>\" <sip:x@y>", 11},
      {"\"\" <sip:x@y>", 0},
      {"<sip:bob@biloxi.com>;tag=a6c85cf", 0},
      {"sip:bob@biloxi.com;tag=a6c85cf", 0},
      {"\"" + std::string(129, 'd') + "\" <sip:x@y>", 129},
      {std::string(128, 'd') + " <sip:x@y>", 128},
      {"\"unclosed <sip:x@y>", 18},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sipDlgMsgDisplayNameLen(c.mValue.data(), c.mValue.size()), c.mLen) << c.mValue;
  }
  EXPECT_EQ(sipDlgMsgDisplayNameLen(nullptr, 5), 0u);
}


// A Contact value that holds no URI gives no target, and one longer than the output is
// measured, never cut.
TEST_F(SipDlgMsgTest, ATargetIsTheContactsUriWholeOrNone) {
  char out[16];
  for (const char *bad : {"*", "", "<sip:bob@192.0.2.4", "<>", "\"Bob\" <sip:bob@192.0.2.4"}) {
    memcpy(out, "untouched", 10);
    EXPECT_EQ(sipDlgMsgTargetOf(bad, strlen(bad), out, sizeof(out)), 0u) << bad;
  }
  const std::string longer = "<sip:bob@client.biloxi.example.com;ob>";
  memcpy(out, "untouched", 10);
  EXPECT_EQ(sipDlgMsgTargetOf(longer.data(), longer.size(), out, sizeof(out)), longer.size() - 2);
  EXPECT_STREQ(out, "untouched");
  const std::string fits = " <sip:b@c;ob?x=y> ;q=1";
  EXPECT_EQ(sipDlgMsgTargetOf(fits.data(), fits.size(), out, sizeof(out)), 10u);
  EXPECT_STREQ(out, "sip:b@c;ob");
}

}  // namespace
