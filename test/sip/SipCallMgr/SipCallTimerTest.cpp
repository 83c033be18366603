// The call timers on the fake clock: starting, restarting, expiry into a timer event, and ids
// that must never cancel somebody else's timer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipCallTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::CallEnv;
using sipcalltest::gPosted;

class SipCallTimerTest : public CallEnv {
 protected:
  // The timer service's view of a timer id: alive, and what it carries.
  static bool alive(uint32_t tmId, BkTTm *out = nullptr) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    bool ok = tmId != 0 && bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS;
    if (out != nullptr) *out = t;
    return ok;
  }
  static std::string hex(uint64_t v) {
    char b[32];
    snprintf(b, sizeof(b), "0x%lx", static_cast<unsigned long>(v));
    return b;
  }
};

TEST_F(SipCallTimerTest, AStartAsksTheWheelForOneShotOf64BitMilliseconds) {
  SipCallCtx *c = call();
  ASSERT_NE(c, nullptr);
  struct Case {
    SipCallTimerId id;
    unsigned sec;
    int64_t ms;
  };
  // 5,000,000 s is past what a 32-bit product of milliseconds holds.
  const Case cases[] = {{sipCallTimerId_Respond_await, 5, 5000},
                        {sipCallTimerId_Answer_await, 180, 180000},
                        {sipCallTimerId_Sess_expiration_await, 5000000, 5000000000LL}};
  for (const Case &k : cases) {
    ASSERT_EQ(sipCallSetTimer(c, k.id, k.sec), uTrue) << k.sec;
    BkTTm t;
    ASSERT_TRUE(alive(c->timer.tmVal[k.id], &t));
    EXPECT_EQ(t.mGivenTimeMsec, k.ms);
    EXPECT_EQ(t.mRemainRpt, 1);
    EXPECT_EQ(t.mUserPtr, nullptr);
    ASSERT_EQ(t.mArgSize, sizeof(SipCallTimerArg));
    SipCallTimerArg arg;
    memcpy(&arg, t.mArg, sizeof(arg));
    EXPECT_EQ(arg.callId, c->callId);
    EXPECT_EQ(arg.timerId, k.id);
  }
  ASSERT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
}

TEST_F(SipCallTimerTest, ARestartReplacesAndZeroOrABadIdStartsNothing) {
  SipCallCtx *c = call();
  ASSERT_EQ(sipCallSetTimer(c, sipCallTimerId_Respond_await, 5), uTrue);
  const uint32_t first = c->timer.tmVal[sipCallTimerId_Respond_await];
  ASSERT_EQ(sipCallSetTimer(c, sipCallTimerId_Respond_await, 8), uTrue);
  const uint32_t second = c->timer.tmVal[sipCallTimerId_Respond_await];
  EXPECT_NE(second, first);
  EXPECT_FALSE(alive(first));
  EXPECT_TRUE(alive(second));
  {
    qtest::LogCapture cap;
    EXPECT_EQ(sipCallSetTimer(c, sipCallTimerId_Respond_await, 0), uFalse);
    EXPECT_EQ(sipCallSetTimer(c, sipCallTimerId_Max, 5), uFalse);
    EXPECT_EQ(sipCallSetTimer(c, 77, 5), uFalse);
    EXPECT_EQ(sipCallSetTimer(nullptr, sipCallTimerId_Respond_await, 5), uFalse);
    EXPECT_TRUE(cap.has("expires is zero"));
    EXPECT_TRUE(cap.has("pCallCtx is NULL"));
  }
  EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Respond_await], second);
  EXPECT_TRUE(alive(second));
  mStack->advanceMs(9000);  // only the restarted timer fires, once
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].evt.evtId, static_cast<uint32_t>(sipCallTimerEvt_Respond_await_expired));
  ASSERT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
}

TEST_F(SipCallTimerTest, EachExpiryPostsItsTimerEventAndClearsItsId) {
  SipCallCtx *c = call();
  for (SipCallTimerId id = 0; id < sipCallTimerId_Max; ++id) {
    ASSERT_EQ(sipCallSetTimer(c, id, id + 1), uTrue);
  }
  qtest::LogCapture cap;
  mStack->advanceMs(6500);
  ASSERT_EQ(gPosted.size(), 6u);
  for (SipCallTimerId id = 0; id < sipCallTimerId_Max; ++id) {
    SipCallBsmEvt want;
    memset(&want, 0, sizeof(want));
    want.evtId = 0x22000001u + id;
    EXPECT_EQ(memcmp(&gPosted[id].evt, &want, sizeof(want)), 0) << id;
    EXPECT_EQ(gPosted[id].callId, c->callId);
    EXPECT_EQ(c->timer.tmVal[id], 0u);
  }
  // The refresh timer's expiry is the one not logged.
  const std::string line = "timerArg.callId:" + hex(c->callId) + " timerArg.timerId:";
  EXPECT_TRUE(cap.has(line + "sipCallTimerId_Respond_await"));
  EXPECT_TRUE(cap.has(line + "sipCallTimerId_Sess_expiration_await"));
  EXPECT_FALSE(cap.has(line + "sipCallTimerId_Sess_refresh_await"));
  EXPECT_EQ(cap.count(line), 5u);
  ASSERT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
}

TEST_F(SipCallTimerTest, AStaleIdIsNeverCancelled) {
  SipCallCtx *a = call();
  SipCallCtx *b = call();
  ASSERT_EQ(sipCallSetTimer(b, sipCallTimerId_Answer_await, 30), uTrue);
  ASSERT_EQ(sipCallSetTimer(a, sipCallTimerId_Respond_await, 30), uTrue);
  const uint32_t bTimer = b->timer.tmVal[sipCallTimerId_Answer_await];
  const uint32_t aRespond = a->timer.tmVal[sipCallTimerId_Respond_await];

  // The id names a running timer of another call (a record from the mate), a running timer of
  // this call under another timer id, or no timer at all: none is cancelled, each id stays.
  a->timer.tmVal[sipCallTimerId_Answer_await] = bTimer;
  a->timer.tmVal[sipCallTimerId_Call_auth_await] = aRespond;
  a->timer.tmVal[sipCallTimerId_Call_complete_await] = 0xdead;
  {
    qtest::LogCapture cap;
    sipCallCancelTimer(a, sipCallTimerId_Answer_await);
    sipCallCancelTimer(a, sipCallTimerId_Call_auth_await);
    sipCallCancelTimer(a, sipCallTimerId_Call_complete_await);
    EXPECT_TRUE(cap.has(hex(a->callId) + ") invalid SipCallTimerArg(callId:" + hex(b->callId) +
                        " timerId:sipCallTimerId_Answer_await) callCtx(callId:" + hex(a->callId) +
                        " timerId:sipCallTimerId_Answer_await)"))
        << cap.text();
    EXPECT_TRUE(cap.has("timerId:sipCallTimerId_Respond_await) callCtx(callId:" + hex(a->callId) +
                        " timerId:sipCallTimerId_Call_auth_await)"));
    EXPECT_TRUE(cap.has(hex(a->callId) + ") FAIL bkTTmGetUserTTm"));
  }
  EXPECT_TRUE(alive(bTimer));
  EXPECT_TRUE(alive(aRespond));
  EXPECT_EQ(a->timer.tmVal[sipCallTimerId_Answer_await], bTimer);
  EXPECT_EQ(a->timer.tmVal[sipCallTimerId_Call_complete_await], 0xdeadu);

  // A restart over a stale id starts its own timer and leaves the other call's running.
  ASSERT_EQ(sipCallSetTimer(a, sipCallTimerId_Answer_await, 2), uTrue);
  EXPECT_NE(a->timer.tmVal[sipCallTimerId_Answer_await], bTimer);
  EXPECT_TRUE(alive(bTimer));
  // Cancelling all stops only a's own timers.
  sipCallCancelTimer(a, sipCallTimerId_Max);
  EXPECT_EQ(a->timer.tmVal[sipCallTimerId_Respond_await], 0u);
  EXPECT_EQ(a->timer.tmVal[sipCallTimerId_Answer_await], 0u);
  EXPECT_EQ(a->timer.tmVal[sipCallTimerId_Call_auth_await], aRespond);  // its timer is gone now
  EXPECT_FALSE(alive(aRespond));
  EXPECT_TRUE(alive(bTimer));
  mStack->advanceMs(31000);
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].callId, b->callId);
  EXPECT_EQ(gPosted[0].evt.evtId, static_cast<uint32_t>(sipCallTimerEvt_Answer_await_expired));
  sipCallCancelTimer(nullptr, sipCallTimerId_Max);
}

TEST_F(SipCallTimerTest, ATimerFiringAfterItsCallWasRemovedPostsNothing) {
  SipCallCtx *kept = call();
  const SipCallId keptId = kept->callId;
  ASSERT_EQ(sipCallSetTimer(kept, sipCallTimerId_Call_complete_await, 10), uTrue);
  ASSERT_EQ(sipCallRemoveCtx(kept, uFalse), uTrue);  // the timer runs on
  SipCallCtx *stopped = call();
  ASSERT_EQ(sipCallSetTimer(stopped, sipCallTimerId_Call_complete_await, 10), uTrue);
  const uint32_t tm = stopped->timer.tmVal[sipCallTimerId_Call_complete_await];
  ASSERT_EQ(sipCallRemoveCtx(stopped, uTrue), uTrue);
  EXPECT_FALSE(alive(tm));
  // The freed slot of the first call goes to a newer call: the old timer must not reach it.
  qtest::gNow.tv_sec += 1;
  for (int i = 0; i < 7; ++i) ASSERT_NE(call(), nullptr);
  SipCallCtx *found = nullptr;
  EXPECT_EQ(sipCallFindCtx(keptId, &found), uFalse);
  qtest::LogCapture cap;
  mStack->advanceMs(10500);
  EXPECT_TRUE(gPosted.empty());
  EXPECT_EQ(cap.count("no call context"), 1u);
  EXPECT_TRUE(cap.has("differenct callId(" + hex(keptId)));

  SipCallTimerArg arg = {1, 0};
  BkTTm t;
  memset(&t, 0, sizeof(t));
  EXPECT_EQ(sipCallHandleTimer(nullptr), uFalse);
  EXPECT_EQ(sipCallHandleTimer(&t), uFalse);  // no argument
  t.mArg = &arg;
  t.mArgSize = sizeof(arg);
  EXPECT_EQ(sipCallHandleTimer(&t), uFalse);
}

}  // namespace
