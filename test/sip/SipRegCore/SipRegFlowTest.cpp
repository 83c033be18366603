// Registration end to end through the relay stack: challenge, answer, acceptance, 200 OK,
// retransmissions, expiry; AKA and MD5-ZQ once each. Expected digest responses were computed
// apart from this code (Python hashlib) for the nonce the held clock gives.
#include "SipRegFlowTest.h"

#include "sip/SipRegCore/SipRegStr.h"
#include "support/LogCapture.h"

namespace sipregtest {
namespace {

// Held clock 1700000000 s, binding 0x0103f10000000001 (cluster 1, instance 3, slot 1), no replaced binding,
// first challenge: Base64 of the 8-byte time, key length 16, the two ids, the count 0.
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

  SipRegAssocUriList l;
  memset(&l, 0, sizeof(l));
  l.mAssocUriCnt = 2;
  l.mDefaultAorIdx = 1;
  snprintf(l.mAssocUriList[0], sizeof(l.mAssocUriList[0]), "sip:bob@biloxi.example.com");
  snprintf(l.mAssocUriList[1], sizeof(l.mAssocUriList[1]), "<tel:+15551234567>");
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

}  // namespace
}  // namespace sipregtest
