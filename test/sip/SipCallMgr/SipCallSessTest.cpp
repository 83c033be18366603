// The session timer on both legs through the commands and the relay-mode stack: the refresher
// agreement of the initial INVITE and its 2xx as one table, the refresh asked at half the
// interval and tracked to its final response (also after a 1xx), the expiry reasons, and a
// refresher disagreement in a refresh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "base/Bk/BkTTm.h"

namespace {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;
using Names = std::vector<std::string>;

class SipCallSessTest : public CallFlowEnv {
 protected:
  void SetUp() override {
    CallFlowEnv::SetUp();
    SipCallParm p = kSipCallDefaultParm;
    p.mActUAOnSessTimer = uTrue;
    ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  }
  static int64_t timerMs(uint32_t tmVal) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    return tmVal != 0 && bkTTmGetUserTTm(tmVal, &t) == bkRtn_SUCCESS ? t.mGivenTimeMsec : 0;
  }
  static sipdlgtest::Headers se(const char *v, bool timer = true) {
    sipdlgtest::Headers h;
    if (timer) h.push_back({"Supported", "timer"});
    if (v != nullptr) h.push_back({"Session-Expires", v});
    return h;
  }
  // An originating call answered by the far end with the given headers.
  SipCallId origAnswered(const char *cid, const sipdlgtest::Headers &inv,
                         const sipdlgtest::Headers &ok, std::string *invText = nullptr) {
    std::string t;
    const SipCallId id = initiate(&t, cid, inv);
    EXPECT_EQ(push(farResponse(t, 200, kBobTag, ok)), sipRtn_OK);
    EXPECT_EQ(state(id), sipCallState_Confirmed);
    if (invText != nullptr) *invText = t;
    return id;
  }
};

TEST_F(SipCallSessTest, TheAgreementOfTheInitialInviteAndItsAnswer) {
  struct Case {
    bool orig;        // the originating side receives the 2xx, the terminating one sends it
    const char *inv;  // Session-Expires of the INVITE (null: none)
    bool invTimer;    // "timer" in the INVITE's Supported
    const char *ok;   // Session-Expires of the 2xx
    bool on;          // a session timer in force
    SipCallSessRefresher who;
    int64_t expMs, refreshMs;
  };
  const SipCallSessRefresher L = sipCallSessRefresher_Local, R = sipCallSessRefresher_Remote,
                             N = sipCallSessRefresher_None;
  const Case cases[] = {
      {true, "1800", true, "1800;refresher=uac", true, L, 1800000, 900000},
      {true, "91", true, "91;refresher=uac", true, L, 91000, 45000},
      {true, "1", true, "1;refresher=uac", true, L, 1000, 0},
      {true, "1800", true, "1800;refresher=uas", true, R, 1800000, 0},
      {true, "1800;refresher=uas", true, "1800;refresher=uac", false, N, 0, 0},
      {true, "1800;refresher=uac", true, "1800;refresher=uas", false, N, 0, 0},
      {true, nullptr, true, "1800;refresher=uac", false, N, 0, 0},
      {true, nullptr, true, "1800;refresher=uas", true, R, 1800000, 0},
      {true, "1800", true, "1800;refresher=UAC", false, N, 0, 0},
      {true, "1800", true, "1800", false, N, 0, 0},
      {true, "1800", true, nullptr, false, N, 0, 0},
      {true, "1800", false, "1800;refresher=uac", false, N, 0, 0},
      // Not a number: no interval asked, so the uac answer is refused; nor one answered.
      {true, "x", true, "1800;refresher=uac", false, N, 0, 0},
      {true, "1800", true, "soon;refresher=uas", false, N, 0, 0},
      {false, "1800", true, "1800;refresher=uac", true, R, 1800000, 0},
      {false, "1800", true, "1800;refresher=uas", true, L, 1800000, 900000},
      {false, "1800;refresher=uac", true, "1800;refresher=uas", false, N, 0, 0},
      // Without "timer" the INVITE's interval is not taken; a 2xx naming uas still is.
      {false, "1800", false, "1800;refresher=uas", true, L, 1800000, 900000},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(n) + (k.orig ? " orig " : " term ") + (k.inv ? k.inv : "-") +
                 " / " + (k.ok ? k.ok : "-"));
    const std::string cid = "sess-" + std::to_string(++n);
    SipCallId id = 0;
    if (k.orig) {
      id = origAnswered(cid.c_str(), se(k.inv, k.invTimer), se(k.ok));
    } else {
      id = incoming(cid, se(k.inv, k.invTimer), "z9hG4bKsess" + std::to_string(n));
      ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200, se(k.ok))), sipRtn_OK);
    }
    SipCallCtx *c = find(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sipCallHasFlag(c, sipCallFlag::isSessTimer), k.on);
    if (k.on) {
      EXPECT_EQ(c->detSessRefresher, k.who);
    }
    EXPECT_EQ(timerMs(c->timer.tmVal[sipCallTimerId_Sess_expiration_await]), k.expMs);
    EXPECT_EQ(timerMs(c->timer.tmVal[sipCallTimerId_Sess_refresh_await]), k.refreshMs);
    Boolean running = uFalse;
    ASSERT_EQ(sipCallCheckSessTimer(id, &running), sipRtn_OK);
    EXPECT_EQ(running == uTrue, k.expMs != 0);
    ASSERT_EQ(sipCallTerm(id), sipRtn_OK);
  }
}

TEST_F(SipCallSessTest, TheRefreshIsAskedAtHalfTheIntervalAndItsAnswerReArmsBothTimers) {
  const SipCallId id = origAnswered("sess-refresh", se("1800"), se("1800;refresher=uac"));
  SipCallCtx *c = find(id);
  mStack->advanceMs(899000);
  EXPECT_NE(heard(id).back(), "sipCallEvtId_UpdateSess");
  mStack->advanceMs(1100);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_UpdateSess");
  // The application refreshes with a re-INVITE; a 180 to it keeps the refresh outstanding.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id,
                prepReq(id, sipMethod_INVITE, {{"Session-Expires", "1200;refresher=uac"}})),
            sipRtn_OK);
  const std::string reinv = sent(from, "INVITE ");
  ASSERT_FALSE(reinv.empty());
  EXPECT_NE(c->cseqOfSessRefreshReq, 0u);
  ASSERT_EQ(push(farResponse(reinv, 180, kBobTag)), sipRtn_OK);
  EXPECT_NE(c->cseqOfSessRefreshReq, 0u);
  ASSERT_EQ(push(farResponse(reinv, 200, kBobTag,
                             {{"Supported", "timer"}, {"Session-Expires", "1200;refresher=uac"}})),
            sipRtn_OK);
  EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);
  EXPECT_EQ(timerMs(c->timer.tmVal[sipCallTimerId_Sess_expiration_await]), 1200000);
  EXPECT_EQ(timerMs(c->timer.tmVal[sipCallTimerId_Sess_refresh_await]), 600000);
  // Past the old expiry nothing expires.
  mStack->advanceMs(1000000);
  for (const auto &h : gHeard) EXPECT_NE(h.mEvt.evtId, sipCallEvtId_SessExpired);
  // An UPDATE refresh whose 2xx has no Session-Expires keeps the interval; this side refreshes.
  ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_UPDATE, {{"Session-Expires", "1200"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farResponse(sent(from, "UPDATE "), 200, kBobTag)), sipRtn_OK);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isSessTimer));
  EXPECT_EQ(c->detSessRefresher, sipCallSessRefresher_Local);
  EXPECT_EQ(timerMs(c->timer.tmVal[sipCallTimerId_Sess_expiration_await]), 1200000);
}

TEST_F(SipCallSessTest, ExpiryReasons) {
  // The timer.
  const SipCallId a = origAnswered("sess-exp-a", se("90"), se("90;refresher=uas"));
  mStack->advanceMs(90100);
  ASSERT_EQ(gHeard.back().mCallId, a);
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_SessExpired);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.sessExpired.reason, sipCallSessExpiredRsn_No_refresh);
  EXPECT_EQ(state(a), sipCallState_Confirmed);  // the application decides

  // A 481 to the refresh; a 481 to another request is only a failure response.
  const SipCallId b = origAnswered("sess-exp-b", se("1800"), se("1800;refresher=uac"));
  ASSERT_EQ(cmd(sipCallAck, b, prepReq(b, sipMethod_ACK)), sipRtn_OK);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, b, prepReq(b, sipMethod_INFO)), sipRtn_OK);
  ASSERT_EQ(push(farResponse(sent(from, "INFO "), 481, kBobTag)), sipRtn_OK);
  EXPECT_EQ(heard(b).back(), "sipCallEvtId_SubFailRsp");
  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, b, prepReq(b, sipMethod_UPDATE, {{"Session-Expires", "1800"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farResponse(sent(from, "UPDATE "), 481, kBobTag)), sipRtn_OK);
  EXPECT_EQ(heard(b).back(), "sipCallEvtId_SessExpired");
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.sessExpired.reason, sipCallSessExpiredRsn_Error_response);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.sessExpired.method, sipMethod_UPDATE);
}

TEST_F(SipCallSessTest, ARefresherDisagreementStopsTheSessionTimer) {
  const SipCallId id = origAnswered("sess-disagree", se("1800"), se("1800;refresher=uac"));
  SipCallCtx *c = find(id);
  ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id,
                prepReq(id, sipMethod_UPDATE, {{"Session-Expires", "1800;refresher=uas"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farResponse(sent(from, "UPDATE "), 200, kBobTag,
                             {{"Session-Expires", "1800;refresher=uac"}})),
            sipRtn_OK);
  EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::isSessTimer));
  EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Sess_expiration_await], 0u);
  EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Sess_refresh_await], 0u);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubSuccRsp");
  // A request without Session-Expires changes nothing.
  c->cseqOfSessRefreshReq = 0;
  const size_t f2 = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_UPDATE)), sipRtn_OK);
  EXPECT_FALSE(sent(f2, "UPDATE ").empty());
  EXPECT_EQ(c->cseqOfSessRefreshReq, 0u);
}

}  // namespace
