// The binding timers on the fake clock, and the state machine's dispatch as far as its
// default rows go.
#include <gtest/gtest.h>

#include <cstring>

#include "SipRegTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipRegCore/SipRegBSM.h"
#include "sip/SipRegCore/SipRegTimer.h"
#include "support/LogCapture.h"

namespace {

using sipregtest::gReported;

class SipRegTimerTest : public sipregtest::RegEnv {
 protected:
  // The timer service's view of a timer id: alive, and what it carries.
  static bool alive(uint32_t tmId, BkTTm *out = nullptr) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    bool ok = tmId != 0 && bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS;
    if (out != nullptr) *out = t;
    return ok;
  }
};

TEST_F(SipRegTimerTest, ArmingAsksTheWheelForOneShotInMillisecondsOf64Bits) {
  start(4);
  SipRegBindCtx *b = bind(1, "sip:a@x.example", "sip:a@10.0.0.1");
  ASSERT_NE(b, nullptr);
  struct Case {
    uint32_t sec;
    int64_t ms;
  };
  // 5,000,000 s is past what a 32-bit product of milliseconds holds.
  const Case cases[] = {{3600, 3600000}, {5, 5000}, {5000000, 5000000000LL}};
  for (const Case &k : cases) {
    ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_refresh_await, k.sec), uTrue) << k.sec;
    BkTTm t;
    ASSERT_TRUE(alive(b->refresh_await_timer, &t));
    EXPECT_EQ(t.mGivenTimeMsec, k.ms);
    EXPECT_EQ(t.mRemainRpt, 1);
    ASSERT_EQ(t.mArgSize, sizeof(SipRegTimerArg));
    SipRegTimerArg arg;
    memcpy(&arg, t.mArg, sizeof(arg));
    EXPECT_EQ(arg.bindId, b->bindId);
    EXPECT_EQ(arg.timerId, sipRegTimerId_refresh_await);
  }
  qtest::LogCapture cap;
  const uint32_t before = b->reg_await_timer;
  EXPECT_EQ(sipRegSetTimer(b, sipRegTimerId_reg_await, 0), uFalse);
  EXPECT_EQ(sipRegSetTimer(b, sipRegTimerId_all, 5), uFalse);
  EXPECT_EQ(sipRegSetTimer(nullptr, sipRegTimerId_reg_await, 5), uFalse);
  EXPECT_EQ(b->reg_await_timer, before);
  EXPECT_TRUE(cap.has("expires is zero"));
  EXPECT_TRUE(cap.has("invalid timer id(3)"));
}

TEST_F(SipRegTimerTest, ReArmingLeavesOneTimerAndCancellingClearsTheField) {
  start(4);
  SipRegBindCtx *b = bind(1, "sip:a@x.example", "sip:a@10.0.0.1");
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_reg_await, 5), uTrue);
  const uint32_t first = b->reg_await_timer;
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_reg_await, 5), uTrue);
  EXPECT_NE(b->reg_await_timer, first);
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(alive(b->reg_await_timer));
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_refresh_await, 60), uTrue);
  const uint32_t reg = b->reg_await_timer, refresh = b->refresh_await_timer;
  sipRegCancelTimer(b, sipRegTimerId_all);
  EXPECT_EQ(b->reg_await_timer, 0u);
  EXPECT_EQ(b->refresh_await_timer, 0u);
  EXPECT_FALSE(alive(reg));
  EXPECT_FALSE(alive(refresh));
  mStack->advanceMs(6000);
  EXPECT_TRUE(gReported.empty());
}

// A stored id that is not this binding's timer (it fired and the slot went to another timer,
// or the context came from the mate) never cancels anything.
TEST_F(SipRegTimerTest, AnIdNotConfirmedIsLeftAloneAndCancelsNothing) {
  start(4);
  SipRegBindCtx *a = bind(1, "sip:a@x.example", "sip:a@10.0.0.1");
  SipRegBindCtx *b = bind(1, "sip:b@x.example", "sip:b@10.0.0.2");
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_reg_await, 5), uTrue);
  ASSERT_EQ(sipRegSetTimer(a, sipRegTimerId_refresh_await, 60), uTrue);
  const uint32_t foreign = b->reg_await_timer;
  a->reg_await_timer = foreign;  // b's timer under a's id
  const uint32_t aRefresh = a->refresh_await_timer;
  {
    qtest::LogCapture cap;
    sipRegCancelTimer(a, sipRegTimerId_all);
    EXPECT_TRUE(cap.has("invalid SipRegTimerArg")) << cap.text();
  }
  EXPECT_EQ(a->reg_await_timer, foreign);
  EXPECT_TRUE(alive(foreign));
  EXPECT_EQ(a->refresh_await_timer, 0u);  // the valid one stops all the same
  EXPECT_FALSE(alive(aRefresh));
  // b's timer under b's refresh id: the kind differs.
  b->refresh_await_timer = foreign;
  sipRegCancelTimer(b, sipRegTimerId_refresh_await);
  EXPECT_TRUE(alive(foreign));
  // An id whose timer has ended.
  const uint32_t dead = aRefresh;
  a->refresh_await_timer = dead;
  sipRegCancelTimer(a, sipRegTimerId_refresh_await);
  EXPECT_EQ(a->refresh_await_timer, dead);
  // Re-arming over a stale id simply takes the field.
  ASSERT_EQ(sipRegSetTimer(a, sipRegTimerId_reg_await, 5), uTrue);
  EXPECT_TRUE(alive(foreign));
  EXPECT_NE(a->reg_await_timer, foreign);
  qtest::LogCapture cap;
  sipRegCancelTimer(a, static_cast<SipRegTimerId>(7));
  EXPECT_TRUE(cap.has("invalid timer id(7)"));
}

TEST_F(SipRegTimerTest, ExpiryClearsTheFieldAndFeedsTheStateMachine) {
  start(4);
  // reg_await has no row in Registering: the expiry reaches the state's default.
  SipRegBindCtx *b = bind(1, "sip:a@x.example", "sip:a@10.0.0.1", sipRegBindState_Registering);
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_reg_await, 5), uTrue);
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_refresh_await, 60), uTrue);
  qtest::LogCapture cap(qtest::LogCapture::kAllLevels);
  mStack->advanceMs(4900);
  EXPECT_NE(b->reg_await_timer, 0u);
  mStack->advanceMs(200);
  EXPECT_EQ(b->reg_await_timer, 0u);
  EXPECT_NE(b->refresh_await_timer, 0u);
  char line[160];
  snprintf(line, sizeof(line),
           "unexpected case (bindId:0x%lx event:sipRegTimerEvt_Reg_await_expired "
           "state:sipRegBindState_Registering)",
           b->bindId);
  EXPECT_TRUE(cap.has(line)) << cap.text();
  EXPECT_EQ(b->bindState, sipRegBindState_Registering);
  EXPECT_TRUE(gReported.empty());
}

TEST_F(SipRegTimerTest, ExpiryAfterRemovalChangesNothing) {
  start(4);
  SipRegBindCtx *b = bind(1, "sip:a@x.example", "sip:a@10.0.0.1");
  ASSERT_EQ(sipRegSetTimer(b, sipRegTimerId_refresh_await, 1), uTrue);
  ASSERT_EQ(sipRegRemoveBindCtx(b, uFalse), uTrue);  // the timer keeps running
  SipRegBindCtx *other = bind(1, "sip:c@x.example", "sip:c@10.0.0.3");
  ASSERT_NE(other, nullptr);
  SipRegBindCtx copy;
  memcpy(&copy, other, sizeof(copy));
  qtest::LogCapture cap;
  mStack->advanceMs(1200);
  EXPECT_TRUE(cap.has("no binding context")) << cap.text();
  EXPECT_EQ(memcmp(&copy, other, sizeof(copy)), 0);
  EXPECT_TRUE(gReported.empty());
}

// The dispatcher reaching a state's default row: commands are refused, a REGISTER is reported
// as invalid with its message, timer and transaction events only logged; a state outside the
// table runs nothing.
TEST_F(SipRegTimerTest, DispatchThroughTheDefaultRows) {
  start(4);
  SipRegBindCtx *b = bind(1, "sip:a@x.example", "sip:a@10.0.0.1", sipRegBindState_Deregistered);
  struct Case {
    uint32_t evtId;
    SipRtn rslt;
    bool reported;
  };
  const Case cases[] = {
      {sipRegCmdEvt_AcceptBinding, sipRtn_Unexpected, false},
      {0x11000099, sipRtn_Unexpected, false},
      {sipEvt_REGISTER, sipRtn_OK, true},
      {sipEvt_TrsTimeOut, sipRtn_OK, false},
      {sipRegTimerEvt_Refresh_await_expired, sipRtn_OK, false},
  };
  for (const Case &k : cases) {
    gReported.clear();
    SipRegEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = k.evtId;
    evt.msgId = 77;
    sipRegBindBSM(&evt, b);
    EXPECT_EQ(evt.rslt, k.rslt) << std::hex << k.evtId;
    ASSERT_EQ(gReported.size(), k.reported ? 1u : 0u) << std::hex << k.evtId;
    if (k.reported) {
      EXPECT_EQ(gReported[0].mBindId, b->bindId);
      EXPECT_EQ(gReported[0].mEvt, sipRegBindEvt_InvalidReg);
      EXPECT_EQ(gReported[0].mMsgId, 77u);
    }
    EXPECT_EQ(b->bindState, sipRegBindState_Deregistered);
  }
  // Every state's list ends with the marker row within the ten rows.
  for (int row = 0; row < sipRegBindState_Max; ++row) {
    bool ended = false;
    for (const BindStateTblType &r : g_RegBindStateTbl[row])
      ended = ended || r.evtId == kSipRegEvtMarker;
    EXPECT_TRUE(ended) << row;
  }
  b->bindState = static_cast<SipRegBindState>(9);
  SipRegEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipEvt_REGISTER;
  qtest::LogCapture cap;
  sipRegBindBSM(&evt, b);
  EXPECT_TRUE(cap.has("invalid binding state(9)"));
  EXPECT_EQ(evt.bindEvt, sipRegBindEvt_Unknown);
}

}  // namespace
