// Registration end to end through the relay stack: challenge, answer, acceptance, 200 OK,
// retransmissions, expiry; AKA and MD5-ZQ once each. Expected digest responses were computed
// apart from this code (Python hashlib) for the nonce the held clock gives.
#include "SipRegFlowTest.h"

#include "base/Util/UOutage.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegTrs.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace sipregtest {
namespace {

// Held clock 1700000000 s, binding 0x0103f10000000001 (cluster 1, instance 3, slot 1), no replaced
// binding, first challenge: Base64 of the 8-byte time, key length 16, the two ids, the count 0.
constexpr const char *kNonce = "APFTZQAAAAAQAAEAAAAA8QMBAAAAAAAAAAAA";
// MD5 of bob@biloxi.example.com, realm biloxi.example.com, password zanzibar, uri
// sip:biloxi.example.com, qop auth, cnonce 0a4f113b, nc 00000001 and 00000002.
constexpr const char *kResponse1 = "7ce0a418cbe88b82a384a0b419ca0f64";
constexpr const char *kResponse2 = "170709c4cc2e8d7070b6b9da8745138f";

TEST_F(RegFlow, ChallengedAuthenticatedAcceptedThenExpired) {
  mParm.mApplyExpiresOfUE = uTrue;
  start();
  Req r;
  r.contact = "<sip:bob@192.0.2.10>;expires=600";
  r.extra = "Path: <sip:pcscf.visited.example.net;lr>\r\n";
  const SipRegBindId id = registering(r);
  ASSERT_NE(id, 0u);

  SipAuthInfo v = md5("bob@biloxi.example.com", "biloxi.example.com", "zanzibar", 1);
  ASSERT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
  std::string rsp = sent([&] { EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK); });
  EXPECT_EQ(status(rsp), "SIP/2.0 401 Unauthorized");
  EXPECT_NE(rsp.find(std::string("nonce=\"") + kNonce + "\""), std::string::npos) << rsp;
  EXPECT_NE(rsp.find("realm=\"biloxi.example.com\""), std::string::npos) << rsp;
  EXPECT_EQ(gApp.size(), 1u);

  // The retransmitted REGISTER gets the kept 401 and is not reported.
  EXPECT_EQ(status(push(r)), "SIP/2.0 401 Unauthorized");
  EXPECT_EQ(gApp.size(), 1u);

  Req a = r;
  a.cseq = 2;
  a.branch = "z9hG4bKnashds8";
  a.extra += std::string(
                 "Authorization: Digest username=\"bob@biloxi.example.com\", "
                 "realm=\"biloxi.example.com\", nonce=\"") +
             kNonce +
             "\", uri=\"sip:biloxi.example.com\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
             "response=\"" +
             kResponse1 + "\", algorithm=MD5\r\n";
  EXPECT_EQ(push(a), "");
  ASSERT_EQ(gApp.size(), 2u);
  EXPECT_EQ(gApp[1].mEvt, sipRegBindEvt_Authenticated);
  EXPECT_NE(gApp[1].mMsgId, 0u);

  SipRegAssocUriList l = uris({"sip:bob@biloxi.example.com", "<tel:+15551234567>"}, 1);
  ASSERT_EQ(sipRegSetAssocUriList(id, &l), sipRtn_OK);
  rsp = sent([&] { EXPECT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK); });
  EXPECT_EQ(status(rsp), "SIP/2.0 200 OK");
  EXPECT_NE(rsp.find("Contact: <sip:bob@192.0.2.10>;expires=600\r\n"), std::string::npos) << rsp;
  EXPECT_NE(rsp.find("P-Associated-URI: <tel:+15551234567>, <sip:bob@biloxi.example.com>\r\n"),
            std::string::npos)
      << rsp;
  EXPECT_NE(rsp.find("Path: <sip:pcscf.visited.example.net;lr>\r\n"), std::string::npos) << rsp;
  EXPECT_NE(rsp.find("Service-Route: <sip:orig@scscf.biloxi.example.com;lr>\r\n"),
            std::string::npos)
      << rsp;
  SipRegBindState st;
  ASSERT_EQ(sipRegGetBindingState(id, &st), sipRtn_OK);
  EXPECT_EQ(st, sipRegBindState_Registered);

  // The answered REGISTER again: the kept 200, no event.
  EXPECT_EQ(status(push(a)), "SIP/2.0 200 OK");
  EXPECT_EQ(gApp.size(), 2u);

  // Found under the associated URIs and the private identity.
  SipRegAor2Bind byAor;
  ASSERT_EQ(sipRegFindBindingByAor("tel:+15551234567", 1, &byAor), sipRtn_OK);
  EXPECT_EQ(byAor.mBindList[0], id);

  mStack->advanceMs(599 * 1000);
  EXPECT_EQ(gApp.size(), 2u);
  mStack->advanceMs(2000);
  ASSERT_EQ(gApp.size(), 3u);
  EXPECT_EQ(gApp[2].mEvt, sipRegBindEvt_Deregistered);
  EXPECT_EQ(gApp[2].mMsgId, 0u);
  SipRegDeRegRsn why;
  ASSERT_EQ(sipRegGetDeRegRsn(id, &why), sipRtn_OK);
  EXPECT_EQ(why, sipRegDeRegRsn_Refresh_timer_expired);
  EXPECT_EQ(sipRegRemoveBinding(id), sipRtn_OK);
  EXPECT_EQ(sipRegGetBindingState(id, &st), sipRtn_NotExist);
}

TEST_F(RegFlow, NoAnswerToAChallengeCancelsTheRegistration) {
  start();
  const SipRegBindId id = registering(Req());
  ASSERT_NE(id, 0u);
  SipAuthInfo v = md5("bob@biloxi.example.com", "biloxi.example.com", "zanzibar", 1);
  ASSERT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
  ASSERT_EQ(sipRegReqAuth(id, 0), sipRtn_OK);
  mStack->advanceMs(4800);
  EXPECT_EQ(gApp.size(), 1u);
  mStack->advanceMs(400);
  ASSERT_EQ(gApp.size(), 2u);
  EXPECT_EQ(gApp[1].mEvt, sipRegBindEvt_RegisteringCanceled);
  EXPECT_EQ(ctx(id), nullptr);
}

// A REGISTER's To in any spelling RFC 3261 19.1.4 makes equal is one address of record, found
// under each of those spellings and under no other.
TEST_F(RegFlow, TheAorIsTheToInEverySpellingEqualToIt) {
  start();
  std::string msg = text(Req());
  const std::string to = "To: <sip:bob@biloxi.example.com>";
  msg.replace(msg.find(to), to.size(), "To: <sip:%62ob@BILOXI.Example.COM;user=ip>");
  const size_t n = gApp.size();
  EXPECT_EQ(pushText(msg), "");
  ASSERT_EQ(gApp.size(), n + 1);
  const SipRegBindId id = gApp.back().mBindId;
  ASSERT_NE(ctx(id), nullptr);
  EXPECT_STREQ(ctx(id)->aor, "sip:bob@biloxi.example.com");
  EXPECT_EQ(countOf("sip:bob@biloxi.example.com"), 1);
  const struct {
    const char *aor;
    bool found;
  } cases[] = {
      {"sip:bob@biloxi.example.com", true},
      {"sip:bob@BILOXI.EXAMPLE.COM", true},
      {"sip:%62%6F%62@biloxi.example.com", true},
      {"<sip:bob@biloxi.example.com:5060;transport=tcp>", true},
      {"sip:Bob@biloxi.example.com", false},
      {"sip:%42ob@biloxi.example.com", false},
      {"sips:bob@biloxi.example.com", false},
  };
  for (const auto &c : cases) expectFound(c.aor, id, c.found);
  // A key entered as it was written (here an associated URI with capitals) is still found so.
  SipRegAssocUriList l = uris({"sip:carol@CHICAGO.example.com"});
  ASSERT_EQ(sipRegSetAssocUriList(id, &l), sipRtn_OK);
  ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK);
  SipRegAor2Bind byAor;
  ASSERT_EQ(sipRegFindBindingByAor("sip:carol@CHICAGO.example.com", 1, &byAor), sipRtn_OK);
  EXPECT_EQ(byAor.mBindList[0], id);
}

// Replaces the value of a quoted parameter name="..." in a message text.
std::string withParam(std::string msg, const std::string &name, const std::string &value) {
  const size_t at = msg.find(name + "=\"");
  if (at == std::string::npos) return msg;
  const size_t from = at + name.size() + 2;
  return msg.replace(from, msg.find('"', from) - from, value);
}

std::string without(std::string msg, const std::string &header) {
  const size_t at = msg.find("\r\n" + header + ":");
  if (at == std::string::npos) return msg;
  size_t end = msg.find("\r\n", at + 2);
  while (end != std::string::npos && (msg[end + 2] == ' ' || msg[end + 2] == '\t')) {
    end = msg.find("\r\n", end + 2);
  }
  return msg.erase(at, end - at);
}

void setBytes(char *dst, uint16_t *len, const char *hex) {
  const std::string h(hex);
  for (size_t i = 0; i < h.size() / 2; ++i) {
    dst[i] = static_cast<char>(std::stoi(h.substr(2 * i, 2), nullptr, 16));
  }
  *len = static_cast<uint16_t>(h.size() / 2);
}

// The RFC 3310 exchange of flows 34 and 35: a 401 with algorithm AKAv1-MD5, the nonce made of
// RAND and AUTN, ik and ck; the REGISTER answering with qop auth-int and RES as password. The
// flow's illustrative nonce, opaque and response give way to the vector's (RAND and RES of
// the 3GPP Milenage test set 1; response computed apart).
TEST_F(RegFlow, AkaChallengeAndAnswerAsInTheRfc3310Flow) {
  mParm.mUseOpaque = uTrue;
  start();
  const std::string flow =
      qtest::readTestData("sip/flows/35-rfc3310-register-aka-authorization.sip");
  std::string initial = without(flow, "Authorization");
  initial.replace(initial.find("CSeq: 2"), 7, "CSeq: 1");
  initial.replace(initial.find("nashds8"), 7, "nashds7");
  const size_t n = gApp.size();
  EXPECT_EQ(pushText(initial), "");
  ASSERT_EQ(gApp.size(), n + 1);
  const SipRegBindId id = gApp.back().mBindId;
  ASSERT_EQ(gApp.back().mEvt, sipRegBindEvt_Registering);

  SipAuthInfo v;
  memset(&v, 0, sizeof(v));
  snprintf(v.mPrid, sizeof(v.mPrid), "jon.dough@mobile.biz");
  snprintf(v.mRealm, sizeof(v.mRealm), "RoamingUsers@mobile.biz");
  v.mAlg = sipDigestAlg_AKAv1_MD5;
  v.mQopCnt = 2;
  v.mQop[0] = sipDigestQop_Auth;
  v.mQop[1] = sipDigestQop_Auth_int;
  auto &aka = v.u.digestAKA;
  setBytes(aka.mAuthInfo, &aka.mAuthInfoLen,
           "23553cbe9637a89d218ae64dae47bf3555f328b43577b9b94a9ffac354dfafb3");
  setBytes(aka.mXres, &aka.mXresLen, "a54211d5e3ba50bf");
  setBytes(aka.mIk, &aka.mIkLen, "f769bcd751044604127672711c6d3441");
  setBytes(aka.mCk, &aka.mCkLen, "b40ba9a3c58b2a05bbf0d987b21bf8cb");
  ASSERT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
  const std::string rsp = sent([&] { EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK); });
  EXPECT_EQ(status(rsp), "SIP/2.0 401 Unauthorized");
  const char *const parts[] = {
      "realm=\"RoamingUsers@mobile.biz\"",
      "nonce=\"I1U8vpY3qJ0hiuZNrke/NVXzKLQ1d7m5Sp/6w1Tfr7M=\"",
      "opaque=\"AQAAAADxAwEAAAAAAAAAAA==\"",
      "algorithm=AKAv1-MD5",
      "qop=\"auth,auth-int\"",
      "ik=\"f769bcd751044604127672711c6d3441\"",
      "ck=\"b40ba9a3c58b2a05bbf0d987b21bf8cb\"",
  };
  for (const char *p : parts) EXPECT_NE(rsp.find(p), std::string::npos) << p << "\n" << rsp;
  EXPECT_EQ(rsp.find("stale"), std::string::npos) << rsp;

  std::string answer = withParam(flow, "nonce", "I1U8vpY3qJ0hiuZNrke/NVXzKLQ1d7m5Sp/6w1Tfr7M=");
  answer = withParam(answer, "opaque", "AQAAAADxAwEAAAAAAAAAAA==");
  const std::string wrong = withParam(answer, "response", "6629fae49393a05397450978507c4ef1");
  EXPECT_EQ(pushText(wrong), "");
  ASSERT_EQ(gApp.size(), n + 2);
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_AuthFailed);
  // The application challenges again (same vector, same nonce); the right answer follows.
  EXPECT_EQ(status(sent([&] { EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK); })),
            "SIP/2.0 401 Unauthorized");
  answer = withParam(answer, "response", "4292398b7687d990d75189affc54ee89");
  answer.replace(answer.find("CSeq: 2"), 7, "CSeq: 3");
  answer.replace(answer.find("nashds8"), 7, "nashds9");
  EXPECT_EQ(pushText(answer), "");
  ASSERT_EQ(gApp.size(), n + 3);
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_Authenticated);
}

// MD5-ZQ: the application's own nonce goes out as Base64 under algorithm MD5, without stale;
// the check compares with the application's expected response only.
TEST_F(RegFlow, Md5ZqChallengeAndAnswer) {
  start();
  Req r;
  const SipRegBindId id = registering(r);
  ASSERT_NE(id, 0u);
  SipAuthInfo v;
  memset(&v, 0, sizeof(v));
  snprintf(v.mPrid, sizeof(v.mPrid), "bob@biloxi.example.com");
  snprintf(v.mRealm, sizeof(v.mRealm), "biloxi.example.com");
  v.mAlg = sipDigestAlg_MD5_ZQ;
  memcpy(v.u.digestMD5ZQ.mNonce, "zq-nonce-0001", 13);
  v.u.digestMD5ZQ.mNonceLen = 13;
  snprintf(v.u.digestMD5ZQ.mResponse, sizeof(v.u.digestMD5ZQ.mResponse),
           "00112233445566778899aabbccddeeff");
  ASSERT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
  const std::string rsp = sent([&] { EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK); });
  EXPECT_NE(rsp.find("nonce=\"enEtbm9uY2UtMDAwMQ==\""), std::string::npos) << rsp;
  EXPECT_NE(rsp.find("algorithm=MD5"), std::string::npos) << rsp;
  EXPECT_EQ(rsp.find("stale"), std::string::npos) << rsp;
  const std::string base =
      "username=\"bob@biloxi.example.com\", realm=\"biloxi.example.com\", "
      "nonce=\"enEtbm9uY2UtMDAwMQ==\", uri=\"sip:biloxi.example.com\", ";
  const size_t n = gApp.size();
  // Named MD5-sess, or a response differing only in case: refused.
  // Each failure is answered by the application before the UE tries again.
  r = next(r, authz(base + "response=\"00112233445566778899aabbccddeeff\", algorithm=MD5-sess"));
  EXPECT_EQ(push(r), "");
  EXPECT_EQ(sipRegRespond(id, 403, 0), sipRtn_OK);
  r = next(r, authz(base + "response=\"00112233445566778899AABBCCDDEEFF\", algorithm=MD5"));
  EXPECT_EQ(push(r), "");
  EXPECT_EQ(sipRegRespond(id, 403, 0), sipRtn_OK);
  r = next(r, authz(base + "response=\"00112233445566778899aabbccddeeff\", algorithm=MD5"));
  EXPECT_EQ(push(r), "");
  EXPECT_EQ(evtsSince(n),
            (std::vector<SipRegBindEvt>{sipRegBindEvt_AuthFailed, sipRegBindEvt_AuthFailed,
                                        sipRegBindEvt_Authenticated}));
}

uint8_t gOverloadClust = 0;
uint32_t overloadHook(uint8_t clustId) {
  gOverloadClust = clustId;
  return 120;
}

TEST_F(RegFlow, AFullBindingTableIsOverload503WithRetryAfter) {
  start();
  for (int i = 0; i < 16; ++i) {
    Req r;
    r.user = "full" + std::to_string(i);
    r.contact = "<sip:" + r.user + "@192.0.2.10>";
    r.callId = "full-" + std::to_string(i) + "@biloxi.example.com";
    r.branch = "z9hG4bKfull" + std::to_string(i);
    ASSERT_NE(registering(r), 0u) << i;
  }
  Req extra;
  extra.user = "onemore";
  extra.contact = "<sip:onemore:Pw7secret@192.0.2.10>";
  extra.branch = "z9hG4bKonemore1";
  // Without the application's hook the client still learns it is overload.
  const size_t before = gApp.size();
  {
    // The operator's line names the address of record, never the contact's password.
    sipRegTrsOutagesResetForTest();
    qtest::LogCapture cap(ulog::MAJ);
    EXPECT_EQ(status(push(extra)), "SIP/2.0 503 Service Unavailable");
    EXPECT_TRUE(
        cap.has("REGISTER: refused 503, the binding table full: "
                "aor[sip:onemore@biloxi.example.com]"))
        << cap.text();
    EXPECT_FALSE(cap.has("Pw7secret")) << cap.text();
    EXPECT_FALSE(cap.has("mPreSet")) << "no binding taken: " << cap.text();
  }
  ASSERT_EQ(sipRegSetOverloadFn(overloadHook), sipRtn_OK);
  extra.branch = "z9hG4bKonemore2";
  const std::string rsp = push(extra);
  EXPECT_EQ(status(rsp), "SIP/2.0 503 Service Unavailable");
  EXPECT_NE(rsp.find("\r\nRetry-After: 120\r\n"), std::string::npos) << rsp;
  EXPECT_EQ(gOverloadClust, 1u);
  EXPECT_EQ(gApp.size(), before) << "nothing reaches the application";
  EXPECT_EQ(countOf("sip:onemore@biloxi.example.com"), -1);
}

// A user holding its 5 bindings is the client's limit, found before any binding is taken: 403
// naming it, nothing to the application, and 1,000 of them write one line (an outage), where
// each was a 500 with 2 MAJ lines. A removal and a refresh of a binding held still pass.
TEST_F(RegFlow, AUserAtItsBindingsLimitIsRefused403NamingItOnceAnOutage) {
  start();
  for (int i = 0; i < 5; ++i) {
    Req r;
    r.contact = "<sip:bob@192.0.2." + std::to_string(20 + i) + ">";
    r.callId = "held-" + std::to_string(i) + "@biloxi.example.com";
    r.branch = "z9hG4bKheld" + std::to_string(i);
    ASSERT_NE(registering(r), 0u) << i;
  }
  ASSERT_EQ(countOf("sip:bob@biloxi.example.com"), 5);
  static int64_t now = 7000000;
  uOutageSetClockForTest([] { return now; });
  sipRegTrsOutagesResetForTest();
  const size_t before = gApp.size();
  {
    qtest::LogCapture cap(ulog::WARN | ulog::MAJ | ulog::CRIT);
    for (int i = 0; i < 1000; ++i) {
      Req r;
      r.contact =
          "<sip:bob@198.51.100." + std::to_string(i % 250) + ":" + std::to_string(5060 + i) + ">";
      r.callId = "past-" + std::to_string(i) + "@biloxi.example.com";
      r.branch = "z9hG4bKpast" + std::to_string(i);
      ASSERT_EQ(status(push(r)), "SIP/2.0 403 Too Many Bindings (5 per user)") << i;
      now += 5;
    }
    EXPECT_EQ(cap.count("\n"), 1u) << cap.text();
    EXPECT_TRUE(
        cap.has("REGISTER: refused 403 Too Many Bindings (5 per user): "
                "aor[sip:bob@biloxi.example.com]"))
        << cap.text();
  }
  uOutageSetClockForTest(nullptr);
  EXPECT_EQ(gApp.size(), before) << "nothing reaches the application";
  EXPECT_EQ(countOf("sip:bob@biloxi.example.com"), 5);
  // A binding held is still refreshed (its Call-ID and contact), not refused.
  Req again;
  again.contact = "<sip:bob@192.0.2.20>";
  again.callId = "held-0@biloxi.example.com";
  again.cseq = 2;
  again.branch = "z9hG4bKheldagain";
  EXPECT_NE(status(push(again)), "SIP/2.0 403 Too Many Bindings (5 per user)");
}

}  // namespace
}  // namespace sipregtest
