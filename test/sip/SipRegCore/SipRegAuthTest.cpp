// Digest challenge and check. After each challenge the binding's nonce is set to the RFC 2617
// example nonce so that the expected responses could be computed apart (Python hashlib) for
// user bob@biloxi.example.com, password zanzibar, uri sip:biloxi.example.com, cnonce 0a4f113b.
#include "SipRegFlowTest.h"
#include "sip/SipRegCore/SipRegAuth.h"
#include "support/LogCapture.h"

namespace sipregtest {
namespace {

constexpr const char *kN = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
constexpr const char *kUser = "bob@biloxi.example.com";
constexpr const char *kRealm = "biloxi.example.com";
// qop auth with nc 00000001 and 00000002; the RFC 2069 form (no qop); MD5-sess from a stored
// HA1 (03322c54d419df468602f6067ea84b34) with nc 00000001.
constexpr const char *kAuthNc1 = "e4e1de46b372aeb81a41966759cf22d6";
constexpr const char *kAuthNc2 = "8f4861e5d6708c416a62630111e1d85f";
constexpr const char *kRfc2069 = "02b7350afd5a165ab8199a60bdfc2391";
constexpr const char *kSessHa1 = "c721cc285ae9d4a8d90efa06cc2d5a62";
// The realm of 79 characters cut to its first 64, answered with qop auth and nc 00000001.
const std::string kLongRealm = std::string(60, 'r') + "-long-realm.example";
constexpr const char *kCutRealmRsp = "b3d9777dd321b2ef67a6ee0a082f48c1";

std::string cred(const std::string &realm, const std::string &rest) {
  return std::string("username=\"") + kUser + "\", realm=\"" + realm +
         "\", uri=\"sip:biloxi.example.com\", " + rest;
}
std::string qopAuth(const char *nc, const char *rsp, const char *alg = "MD5") {
  return std::string("nonce=\"") + kN + "\", qop=auth, nc=" + nc + ", cnonce=\"0a4f113b\", " +
         "response=\"" + rsp + "\", algorithm=" + alg;
}

class RegAuth : public RegFlow {
 public:
  // A binding challenged with vector v, its nonce then fixed to kN.
  SipRegBindId challenged(Req &r, SipAuthInfo v) {
    const SipRegBindId id = registering(r);
    if (id == 0) return 0;
    EXPECT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
    EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK);
    snprintf(ctx(id)->nonce, sizeof(ctx(id)->nonce), "%s", kN);
    return id;
  }
  // A binding challenged, answered with the first count of the nonce and accepted.
  void registered(Req &r, SipRegBindId *id) {
    *id = challenged(r, md5(kUser, kRealm, "zanzibar", 1));
    ASSERT_NE(*id, 0u);
    EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000001", kAuthNc1))), sipRegBindEvt_Authenticated);
    ASSERT_EQ(sipRegAcceptBinding(*id, 200, 0), sipRtn_OK);
  }
  // Answers with the credentials given; the event reported (Unknown for none).
  SipRegBindEvt answer(Req &r, const std::string &credentials) {
    r = next(r, authz(credentials));
    const size_t n = gApp.size();
    mLast = push(r);
    return gApp.size() == n + 1 ? gApp.back().mEvt : sipRegBindEvt_Unknown;
  }
  std::string mLast;
};

TEST_F(RegAuth, QopAuthCountsTheNonceAndAReRegistrationIsCheckedAgain) {
  mParm.mAuthReRegi = uTrue;
  start();
  Req r;
  SipRegBindId id = 0;
  ASSERT_NO_FATAL_FAILURE(registered(r, &id));
  // The refresh reuses the nonce with the next count.
  EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000002", kAuthNc2))), sipRegBindEvt_Refreshed);
  ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK);
  // The same count again is a replayed Authorization: refused, the count being checked by
  // default.
  EXPECT_TRUE(mParm.mCheckNonceCount);
  {
    qtest::LogCapture cap;
    EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000002", kAuthNc2))), sipRegBindEvt_AuthFailed);
    EXPECT_TRUE(cap.has("invalid nonceCount(0x2 vs 0x3)")) << cap.text();
  }
}

// RFC 7616 3.4: the count only has to grow. One that skips ahead (the requests between were
// lost) is taken and the next must lie beyond it; one that repeats or goes back is refused, and
// the last count of all spends the nonce.
TEST_F(RegAuth, ANonceCountMaySkipAheadButNeverRepeatOrGoBack) {
  mParm.mAuthReRegi = uTrue;
  start();
  Req r;
  SipRegBindId id = 0;
  ASSERT_NO_FATAL_FAILURE(registered(r, &id));
  struct Step {
    const char *nc;
    const char *rsp;
    SipRegBindEvt evt;
    const char *log;
  } steps[] = {
      {"00000005", "182959d1454bf731791bbe92632d25e2", sipRegBindEvt_Refreshed, nullptr},
      {"00000005", "182959d1454bf731791bbe92632d25e2", sipRegBindEvt_AuthFailed,
       "invalid nonceCount(0x5 vs 0x6)"},
      {"00000003", "f60929ab4fb347113d15fd659389b6de", sipRegBindEvt_AuthFailed,
       "invalid nonceCount(0x3 vs 0x6)"},
      {"00000006", "4c3547362a1eacfce21230afca2176f5", sipRegBindEvt_Refreshed, nullptr},
      {"ffffffff", "f17b13d47339e59e7c12229e515a57d2", sipRegBindEvt_AuthFailed,
       "invalid nonceCount(0xffffffff vs 0x7)"},
  };
  for (const Step &s : steps) {
    qtest::LogCapture cap;
    EXPECT_EQ(answer(r, cred(kRealm, qopAuth(s.nc, s.rsp))), s.evt) << s.nc;
    if (s.log != nullptr) {
      EXPECT_TRUE(cap.has(s.log)) << s.nc << cap.text();
    }
    if (s.evt == sipRegBindEvt_Refreshed) {
      ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK);
    } else {
      // A failed check leaves the answer to the application.
      EXPECT_EQ(sipRegRespond(id, 403, 0), sipRtn_OK);
    }
  }
}

TEST_F(RegAuth, WithTheNonceCountCheckOffAReplayIsOnlyLogged) {
  mParm.mAuthReRegi = uTrue;
  mParm.mCheckNonceCount = uFalse;
  start();
  Req r;
  SipRegBindId id = 0;
  ASSERT_NO_FATAL_FAILURE(registered(r, &id));
  qtest::LogCapture cap;
  EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000001", kAuthNc1))), sipRegBindEvt_Refreshed);
  EXPECT_TRUE(cap.has("invalid nonceCount(0x1 vs 0x2)")) << cap.text();
}

TEST_F(RegAuth, Rfc2069FormWithoutQop) {
  start();
  Req r;
  const SipRegBindId id = challenged(r, md5(kUser, kRealm, "zanzibar", 0));
  ASSERT_NE(id, 0u);
  const std::string base = std::string("nonce=\"") + kN + "\", algorithm=MD5, response=\"";
  // A qop without its nonce count is refused before any hashing.
  EXPECT_EQ(answer(r, cred(kRealm, base + kRfc2069 + "\", qop=auth")), sipRegBindEvt_AuthFailed);
  EXPECT_EQ(sipRegRespond(id, 403, 0), sipRtn_OK);
  EXPECT_EQ(answer(r, cred(kRealm, base + kRfc2069 + "\"")), sipRegBindEvt_Authenticated);
}

TEST_F(RegAuth, Md5SessWithAStoredHa1AppliesTheSessStep) {
  start();
  Req r;
  SipAuthInfo v = md5(kUser, kRealm, "", 1);
  v.mAlg = sipDigestAlg_MD5_sess;
  v.u.digestMD5.mChosen = 1;
  snprintf(v.u.digestMD5.u.mHA1, sizeof(v.u.digestMD5.u.mHA1), "03322c54d419df468602f6067ea84b34");
  const SipRegBindId id = challenged(r, v);
  ASSERT_NE(id, 0u);
  qtest::LogCapture cap;
  EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000001", kSessHa1, "MD5-sess"))),
            sipRegBindEvt_Authenticated);
  // No secret in the log: the HA1 is shown by its length.
  EXPECT_EQ(cap.text().find("03322c54d419df468602f6067ea84b34"), std::string::npos);
}

TEST_F(RegAuth, ARealmOver64IsCutInTheChallengeAndTheAnswerFails) {
  start();
  Req r;
  const SipRegBindId id = registering(r);
  SipAuthInfo v = md5(kUser, kLongRealm.c_str(), "zanzibar", 1);
  ASSERT_EQ(sipRegSetAuth(id, &v, 0, 1), sipRtn_OK);
  const std::string rsp = sent([&] { EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK); });
  EXPECT_NE(rsp.find("realm=\"" + kLongRealm.substr(0, 64) + "\""), std::string::npos) << rsp;
  snprintf(ctx(id)->nonce, sizeof(ctx(id)->nonce), "%s", kN);
  EXPECT_EQ(answer(r, cred(kLongRealm.substr(0, 64), qopAuth("00000001", kCutRealmRsp))),
            sipRegBindEvt_AuthFailed);
}

// With opaque values sent, credentials that leave the opaque out still pass; a wrong one fails.
TEST_F(RegAuth, AnOmittedOpaquePassesAWrongOneFails) {
  mParm.mUseOpaque = uTrue;
  start();
  Req r;
  const SipRegBindId id = challenged(r, md5(kUser, kRealm, "zanzibar", 1));
  ASSERT_NE(id, 0u);
  EXPECT_EQ(strlen(ctx(id)->opaque), 24u);
  const std::string good = qopAuth("00000001", kAuthNc1);
  EXPECT_EQ(answer(r, cred(kRealm, good + ", opaque=\"AAAAAAAAAAAAAAAAAAAAAA==\"")),
            sipRegBindEvt_AuthFailed);
  EXPECT_EQ(sipRegRespond(id, 403, 0), sipRtn_OK);
  EXPECT_EQ(answer(r, cred(kRealm, good)), sipRegBindEvt_Authenticated);
}

// Bad credentials, each answered by the application with a 403 so the UE may try again; the
// binding stays Challenging with its counters until the right answer comes.
TEST_F(RegAuth, BadCredentialsFailWithoutChangingTheBinding) {
  start();
  Req other;
  other.user = "alice";
  other.callId = "alice-call";
  other.branch = "z9hG4bKalice";
  const SipRegBindId aliceId = registering(other);
  SipAuthInfo av = md5("alice@biloxi.example.com", kRealm, "x", 1);
  ASSERT_EQ(sipRegSetAuth(aliceId, &av, 0, 1), sipRtn_OK);
  ASSERT_EQ(sipRegReqAuth(aliceId, 0), sipRtn_OK);
  const std::string aliceNonce = ctx(aliceId)->nonce;

  Req r;
  const SipRegBindId id = challenged(r, md5(kUser, kRealm, "zanzibar", 1));
  ASSERT_NE(id, 0u);
  const std::string good = qopAuth("00000001", kAuthNc1);
  struct Bad {
    const char *name;
    std::string credentials;
    const char *answer;  // intake's refusal, or "" when the machine reports AuthFailed
  } cases[] = {
      {"no nonce",
       cred(kRealm, std::string("qop=auth, nc=00000001, cnonce=\"0a4f113b\", ") + "response=\"" +
                        kAuthNc1 + "\", algorithm=MD5"),
       "SIP/2.0 400 Bad Request"},
      {"no algorithm",
       cred(kRealm, std::string("nonce=\"") + kN +
                        "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
                        "response=\"" +
                        kAuthNc1 + "\""),
       "SIP/2.0 400 Bad Request"},
      {"empty response", cred(kRealm, qopAuth("00000001", "")), ""},
      {"wrong algorithm", cred(kRealm, qopAuth("00000001", kAuthNc1, "MD5-sess")), ""},
      {"another binding's nonce",
       cred(kRealm, "nonce=\"" + aliceNonce +
                        "\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", response=\"" + kAuthNc1 +
                        "\", algorithm=MD5"),
       ""},
      {"nonce count not hex", cred(kRealm, qopAuth("zzzzzzzz", kAuthNc1)), ""},
      {"user name in another case",
       std::string("username=\"Bob@biloxi.example.com\", realm=\"biloxi.example.com\", "
                   "uri=\"sip:biloxi.example.com\", ") +
           good,
       ""},
      {"other realm", cred("example.com", good), ""},
      {"opaque echoed while none is sent", cred(kRealm, good + ", opaque=\"5ccc069c\""), ""},
      {"wrong response", cred(kRealm, qopAuth("00000001", kAuthNc2)), ""},
  };
  for (const Bad &c : cases) {
    const SipRegBindEvt evt = answer(r, c.credentials);
    EXPECT_EQ(status(mLast), c.answer) << c.name;
    if (c.answer[0] == '\0') {
      EXPECT_EQ(evt, sipRegBindEvt_AuthFailed) << c.name;
      EXPECT_EQ(sipRegRespond(id, 403, 0), sipRtn_OK) << c.name;
    }
    EXPECT_EQ(ctx(id)->bindState, sipRegBindState_Challenging) << c.name;
    EXPECT_EQ(ctx(id)->nonceCnt, 1u) << c.name;
  }
  EXPECT_EQ(answer(r, cred(kRealm, good)), sipRegBindEvt_Authenticated);
  EXPECT_EQ(ctx(id)->nonceCnt, 2u);
}

// A binding reloaded from the database keeps its vector with the secret zeroed: a re-registration
// checked against it fails, also with a response computed from an empty password (8ff6da2f...,
// nc 00000002, computed apart), so the application challenges again with a fresh vector.
TEST_F(RegAuth, AVectorWithoutItsSecretChecksNothing) {
  mParm.mAuthReRegi = uTrue;
  start();
  Req r;
  SipRegBindId id = 0;
  ASSERT_NO_FATAL_FAILURE(registered(r, &id));
  SipAuthInfo *v = const_cast<SipAuthInfo *>(sipRegCurrentAuthInfo(ctx(id)));
  ASSERT_NE(v, nullptr);
  memset(&v->u.digestMD5.u, 0, sizeof(v->u.digestMD5.u));
  qtest::LogCapture cap;
  EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000002", "8ff6da2f0eb46037b6557662d04c50f8"))),
            sipRegBindEvt_AuthFailed);
  EXPECT_TRUE(cap.has("no secret in the current authentication vector")) << cap.text();
}

// Values read from the segment stay within their arrays: a vector index past the vectors fails
// the challenge and the check with a line.
TEST_F(RegAuth, AVectorIndexOutOfRangeFailsChallengeAndCheck) {
  start();
  Req r;
  const SipRegBindId id = challenged(r, md5(kUser, kRealm, "zanzibar", 1));
  ASSERT_NE(id, 0u);
  ctx(id)->multiAuthInfo.mCurrAuthItem = 9;
  {
    qtest::LogCapture cap;
    EXPECT_EQ(answer(r, cred(kRealm, qopAuth("00000001", kAuthNc1))), sipRegBindEvt_AuthFailed);
    EXPECT_TRUE(cap.has("no authentication vector(num:1 curr:9)")) << cap.text();
  }
  qtest::LogCapture cap;
  EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_InternalErr);
  EXPECT_TRUE(cap.has("no authentication vector(num:1 curr:9)"));
  EXPECT_EQ(ctx(id)->bindState, sipRegBindState_Challenging);
}

// With three vectors the next challenge moves on each time, and then there is none left.
TEST_F(RegAuth, MultipleVectorsAreUsedInTurn) {
  start();
  Req r;
  const SipRegBindId id = registering(r);
  for (int i = 0; i < 3; ++i) {
    SipAuthInfo v = md5(kUser, ("realm" + std::to_string(i)).c_str(), "zanzibar", 1);
    ASSERT_EQ(sipRegSetAuth(id, &v, i, 3), sipRtn_OK);
  }
  EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_OK);
  EXPECT_NE(sent([&] { sipRegReqAuth(id, 0); }).find("realm=\"realm1\""), std::string::npos);
  EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_OK);
  EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_InternalErr);
  SipAuthInfo one = md5(kUser, kRealm, "zanzibar", 1);
  ASSERT_EQ(sipRegSetAuth(id, &one, 0, 1), sipRtn_OK);
  EXPECT_EQ(sipRegCheckMultiAuth(id), sipRtn_InternalErr);
}

}  // namespace
}  // namespace sipregtest
