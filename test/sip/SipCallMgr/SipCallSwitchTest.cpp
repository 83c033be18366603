// A cluster switched over in one process, in the order the SIP switch-over drives it: the calls
// of this instance that were established survive, confirmed by their dialogs, reported to the
// application with NeedSync and with their session timers re-armed from the stored times; the
// others go; another instance's records are left alone.
#include <gtest/gtest.h>

#include <string>

#include "SipCallLayerEnv.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"

namespace {

using sipcalltest::CallLayerEnv;
using sipcalltest::gHeard;
using sipcalltest::gPosted;
using sipcalltest::kClust;

class SipCallSwitchTest : public CallLayerEnv {
 protected:
  static int64_t nowSec() {
    timeval tv = {0, 0};
    bkClockGetTimeOfDay(&tv);
    return tv.tv_sec;
  }
  // The running timer's length in ms; 0 when none runs.
  static int64_t timerMs(uint32_t tmVal) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    return tmVal != 0 && bkTTmGetUserTTm(tmVal, &t) == bkRtn_SUCCESS ? t.mGivenTimeMsec : 0;
  }
  // A terminating call whose dialog is confirmed (answered and acknowledged) or left early.
  SipCallCtx *call(const std::string &cid, bool confirmed) {
    const SipCallId id = termCall("z9hG4bK" + cid, cid);
    SipCallCtx *c = find(id);
    if (c == nullptr) return nullptr;
    const SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
    EXPECT_EQ(sipDlgSetLocalTag(d, kBobTag), sipRtn_OK);
    EXPECT_EQ(sipDlgSetLocalTargetURI(d, "sip:bob@client.biloxi.example.com"), sipRtn_OK);
    SipMsgId m = 0;
    EXPECT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, confirmed ? 200 : 180, &m), sipRtn_OK);
    EXPECT_EQ(sipCallSendMsg(d, m), uTrue);
    if (confirmed) {
      EXPECT_EQ(
          mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKack" + cid, cid, kAliceTag, kBobTag),
                       sipdlgtest::tuple()),
          sipRtn_OK);
    }
    sipCallSetFlag(c, sipCallFlag::isAck2InitialINVITE);
    return c;
  }
  void sessTimer(SipCallCtx *c, int64_t expiresIn, int64_t updateIn, SipCallSessRefresher who) {
    const int64_t now = nowSec();
    sipCallSetFlag(c, sipCallFlag::isSessTimer);
    c->sessExpiresVal = 1800;
    c->sessExpirationTime = now + expiresIn;
    c->sessUpdateTime = now + updateIn;
    c->detSessRefresher = who;
    c->ccParm.mActUAOnSessTimer = uTrue;
    c->cseqOfSessRefreshReq = 5;
    // Ids of the mate's process.
    c->timer.tmVal[sipCallTimerId_Sess_refresh_await] = 0x7fff0001;
    c->timer.tmVal[sipCallTimerId_Sess_expiration_await] = 0x7fff0002;
  }
  bool heard(SipCallId id) const {
    for (const auto &h : gHeard) {
      if (h.mCallId == id && h.mEvt.evtId == sipCallEvtId_NeedSync) return true;
    }
    return false;
  }
};

TEST_F(SipCallSwitchTest, EstablishedCallsSurviveWithTheirSessionTimersReArmed) {
  SipEntity *e = mStack->entity();
  SipCallCtx *a = call("sw-a", true);
  SipCallCtx *b = call("sw-b", false);
  SipCallCtx *c = call("sw-c", false);  // Confirmed as a call, its dialog still early
  SipCallCtx *d = call("sw-d", true);
  ASSERT_TRUE(a && b && c && d);
  a->callState = sipCallState_Confirmed;
  b->callState = sipCallState_Early;
  c->callState = sipCallState_Confirmed;
  d->callState = sipCallState_Confirmed;
  sessTimer(a, 100, -1, sipCallSessRefresher_Local);
  sessTimer(d, -30, 50, sipCallSessRefresher_Remote);
  // Another instance's established call in the same plane.
  SipCallCtx *x = nullptr;
  const uint8_t otherInst = static_cast<uint8_t>(SipCallEntity::sInstance->mInstId + 1);
  ASSERT_EQ(sipCallGetCtx(kClust, otherInst, &x), uTrue);
  ASSERT_EQ(sipCallInitCtx(x, sipCallType_Term, 0x0100000000000777ull, sipCallState_Confirmed,
                           nullptr, nullptr),
            uTrue);
  const SipCallCtx xBefore = *x;
  const SipCallId ida = a->callId, idb = b->callId, idc = c->callId, idd = d->callId;
  const SipDlgId dlgA = a->dlgInfo.dlgList[0].mDlgId;

  // An active cluster loads nothing; a cluster this process does not serve is refused.
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
  EXPECT_FALSE(sipCallHasFlag(a, sipCallFlag::needSyncWithDlg));
  EXPECT_NE(find(idb), nullptr);
  EXPECT_EQ(sipCallLoadData(5), sipRtn_InternalErr);
  EXPECT_EQ(sipCallSyncWithUser(5), sipRtn_InternalErr);
  EXPECT_EQ(sipCallClearData(5), sipRtn_InternalErr);

  // Standby: timers stop, records stay.
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipCallClearData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgClearData(kClust), sipRtn_OK);
  EXPECT_EQ(calls(), 5u);

  // Active again, in the switch-over's order.
  gHeard.clear();
  const int64_t now = nowSec();
  ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
  EXPECT_EQ(find(idb), nullptr);  // not established
  EXPECT_TRUE(sipCallHasFlag(a, sipCallFlag::needSyncWithDlg));
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::needSyncWithDlg));
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  EXPECT_FALSE(sipCallHasFlag(a, sipCallFlag::needSyncWithDlg));
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::needSyncWithDlg));  // its dialog did not report
  EXPECT_TRUE(gHeard.empty());
  ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);

  EXPECT_EQ(find(idc), nullptr);
  EXPECT_TRUE(heard(ida));
  EXPECT_TRUE(heard(idd));
  EXPECT_FALSE(heard(idc));
  EXPECT_FALSE(heard(x->callId));
  EXPECT_EQ(gHeard.size(), 2u);
  EXPECT_EQ(gHeard[0].mMsgId, 0u);
  EXPECT_EQ(memcmp(&xBefore, x, sizeof(xBefore)), 0);

  // a: expiry 100 s ahead gives 105 s; its refresh, overdue, 3 + id mod 5.
  const uint32_t aRefresh = static_cast<uint32_t>(ida % 5) + 3;
  EXPECT_EQ(timerMs(a->timer.tmVal[sipCallTimerId_Sess_expiration_await]), 105000);
  EXPECT_EQ(timerMs(a->timer.tmVal[sipCallTimerId_Sess_refresh_await]), aRefresh * 1000);
  EXPECT_EQ(a->sessExpirationTime, now + 105);
  EXPECT_EQ(a->sessUpdateTime, now + aRefresh);
  EXPECT_EQ(a->cseqOfSessRefreshReq, 0u);
  // d: overdue expiry, 3 + the low 5 bits of its id; the peer refreshes: no refresh timer.
  const uint32_t dExp = static_cast<uint32_t>(idd & 0x1f) + 3;
  EXPECT_EQ(timerMs(d->timer.tmVal[sipCallTimerId_Sess_expiration_await]), dExp * 1000);
  EXPECT_EQ(d->timer.tmVal[sipCallTimerId_Sess_refresh_await], 0u);

  // The re-armed timers fire on the fake clock as computed.
  gPosted.clear();
  mStack->advanceMs(static_cast<long>(aRefresh) * 1000 - 200);
  for (const auto &p : gPosted) EXPECT_NE(p.callId, ida);
  mStack->advanceMs(400);
  ASSERT_FALSE(gPosted.empty());
  EXPECT_EQ(gPosted.back().callId, ida);
  EXPECT_EQ(gPosted.back().evt.evtId,
            static_cast<uint32_t>(sipCallTimerEvt_Sess_refresh_await_expired));

  // The surviving call's dialog still takes its BYE.
  gPosted.clear();
  ASSERT_EQ(mStack->push(farRequest(sipMethod_BYE, 2, "z9hG4bKswbye", "sw-a", kAliceTag, kBobTag),
                         sipdlgtest::tuple()),
            sipRtn_OK);
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].callId, ida);
  EXPECT_EQ(gPosted[0].evt.dlgId, dlgA);
  EXPECT_EQ(gPosted[0].evt.evtId, 4u);  // BYE

  // A plane without calls synchronises without counting.
  EXPECT_EQ(sipCallSyncWithUser(sipcalltest::kClust2), sipRtn_OK);
}

}  // namespace
