// Cancelling a context's timers: only a stored id that names this subscription's running timer
// of that slot is cancelled; ids written by the mate or left by another timer are left alone.
#include <gtest/gtest.h>

#include <cstring>

#include "SipSubsTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"
#include "support/LogCapture.h"
#include "support/SteppedWorld.h"

namespace {

// Arms real timers through bkTTmSet, writes their ids by hand into the slots of a context's
// timer.tmVal, and checks after a cancel or a removal both what the slots hold and which timers
// still run. The fixture sets up the log and segment hooks first, then a stepped world with its
// timer service. Each test must call start() before take(), because contexts come from the store
// that start() opens. No test steps the world, so the one-minute timers cannot expire and a timer
// that is gone was cancelled.
Boolean noop(BkTTm *) { return uTrue; }

class SipSubsTimerTest : public sipsubstest::SubsEnv {
 protected:
  void SetUp() override {
    sipsubstest::SubsEnv::SetUp();
    qtest::makeSteppedWorld(&mWorld);
    ASSERT_EQ(bkTTmInit(mWorld, TTM_100Msec), bkRtn_SUCCESS);
  }
  void TearDown() override {
    // The world goes before the base fixture stops the manager, the reverse of the order in SetUp.
    qtest::deleteSteppedWorld(&mWorld);
    sipsubstest::SubsEnv::TearDown();
  }

  // A one-minute timer carrying a subscription timer argument.
  static uint32_t arm(SipSubsId subsId, SipSubsTimerId id) {
    SipSubsTimerArg arg;
    memset(&arg, 0, sizeof(arg));
    arg.subsId = subsId;
    arg.timerId = id;
    BkTTmInfo info;
    info.mTimeMsec = 60000;
    info.mRepeatNum = 1;
    info.mArg = &arg;
    info.mArgSize = sizeof(arg);
    info.mTTmHandle = noop;
    // The same resolution that SetUp gave to bkTTmInit.
    info.mRes = TTM_100Msec;
    unsigned int tmId = 0;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // if the set fails, tmId stays 0.
    EXPECT_EQ(bkTTmSet(info, &tmId), bkRtn_SUCCESS);
    return tmId;
  }
  static bool alive(uint32_t tmId) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    return bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS;
  }

  BkWorld *mWorld = nullptr;
};

TEST_F(SipSubsTimerTest, CancelAllStopsOnlyThisSubscriptionsOwnTimers) {
  start(4);
  SipSubsCtx *ctx = take();
  SipSubsCtx *other = take();
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(other, nullptr);
  const uint32_t refresh = arm(ctx->subsId, sipSubsTimerId_Subs_refresh);
  const uint32_t notify = arm(ctx->subsId, sipSubsTimerId_Notify_await);
  // Carries Term_await but is stored under Refresh_await below, so the subscription matches and
  // only the slot does not.
  const uint32_t wrongSlot = arm(ctx->subsId, sipSubsTimerId_Term_await);
  const uint32_t others = arm(other->subsId, sipSubsTimerId_Auth_await);
  SipSubsTimer &t = ctx->timer;
  t.tmVal[sipSubsTimerId_Subs_refresh] = refresh;
  t.tmVal[sipSubsTimerId_Notify_await] = notify;
  t.tmVal[sipSubsTimerId_Refresh_await] = wrongSlot;  // a timer of another slot
  t.tmVal[sipSubsTimerId_Auth_await] = others;        // another context's live timer
  t.tmVal[sipSubsTimerId_Term_await] = 0x7ffffff1;    // an id the mate wrote
  other->timer.tmVal[sipSubsTimerId_Auth_await] = others;

  qtest::LogCapture cap;
  // Max stands for every slot here. The result is uTrue even though three of the five slots hold
  // ids that are not cancelled.
  ASSERT_EQ(sipSubsCancelTimer(ctx, sipSubsTimerId_Max), uTrue);
  EXPECT_EQ(t.tmVal[sipSubsTimerId_Subs_refresh], 0u);
  EXPECT_EQ(t.tmVal[sipSubsTimerId_Notify_await], 0u);
  EXPECT_FALSE(alive(refresh));
  EXPECT_FALSE(alive(notify));
  // A slot whose id is refused keeps its value; only a slot whose timer was really cancelled is
  // cleared to 0.
  EXPECT_EQ(t.tmVal[sipSubsTimerId_Refresh_await], wrongSlot);
  EXPECT_EQ(t.tmVal[sipSubsTimerId_Auth_await], others);
  EXPECT_EQ(t.tmVal[sipSubsTimerId_Term_await], 0x7ffffff1u);
  EXPECT_TRUE(alive(wrongSlot));
  EXPECT_TRUE(alive(others));
  EXPECT_TRUE(cap.has("bkTTmCancel(subsId:0x"));
  EXPECT_TRUE(cap.has("id:sipSubsTimerId_Notify_await)"));
  // Comes from the Term_await slot, whose id names no timer in this world, so the lookup itself
  // fails.
  EXPECT_TRUE(cap.has(") FAIL bkTTmGetUserTTm"));
  EXPECT_TRUE(cap.has("invalid SipSubsTimerArg(subsId:0x"));
  // The timer id logged is the one in the timer's own argument: wrongSlot was found under
  // Refresh_await but carries Term_await.
  EXPECT_TRUE(cap.has("timerId:sipSubsTimerId_Term_await) subsCtx("));
}

TEST_F(SipSubsTimerTest, SingleCancelsAndRefusals) {
  start(4);
  SipSubsCtx *ctx = take();
  ASSERT_NE(ctx, nullptr);
  const uint32_t auth = arm(ctx->subsId, sipSubsTimerId_Auth_await);
  ctx->timer.tmVal[sipSubsTimerId_Auth_await] = auth;
  // A slot holding 0 counts as success, and cancelling one slot must not touch the running timer
  // of another.
  EXPECT_EQ(sipSubsCancelTimer(ctx, sipSubsTimerId_Subs_refresh), uTrue);  // nothing ran
  EXPECT_TRUE(alive(auth));
  // A copy of all the slots, so that the memcmp below shows the refused calls wrote nothing.
  SipSubsTimer before = ctx->timer;
  qtest::LogCapture cap;
  EXPECT_EQ(sipSubsCancelTimer(nullptr, sipSubsTimerId_Max), uFalse);
  // Neither 6 nor -1 is a slot or Max, so both must be refused before they are used as an index
  // into tmVal.
  EXPECT_EQ(sipSubsCancelTimer(ctx, static_cast<SipSubsTimerId>(6)), uFalse);
  EXPECT_EQ(sipSubsCancelTimer(ctx, static_cast<SipSubsTimerId>(-1)), uFalse);
  EXPECT_EQ(memcmp(&before, &ctx->timer, sizeof(before)), 0);
  EXPECT_TRUE(cap.has("pSubsCtx is NULL"));
  EXPECT_TRUE(cap.has("invalid timer id(6)"));
  EXPECT_TRUE(alive(auth));
  EXPECT_EQ(sipSubsCancelTimer(ctx, sipSubsTimerId_Auth_await), uTrue);
  EXPECT_FALSE(alive(auth));
  EXPECT_EQ(ctx->timer.tmVal[sipSubsTimerId_Auth_await], 0u);
  // The timer was cancelled just above, so its id no longer names a running one.
  EXPECT_EQ(isValidTimerId(0, sipSubsTimerId_Auth_await, auth), uFalse);
}

TEST_F(SipSubsTimerTest, RemovalStopsTheTimersOnlyWhenAsked) {
  start(4);
  SipSubsCtx *kept = take();
  SipSubsCtx *stopped = take();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(stopped, nullptr);
  const uint32_t a = arm(kept->subsId, sipSubsTimerId_Term_await);
  const uint32_t b = arm(stopped->subsId, sipSubsTimerId_Term_await);
  kept->timer.tmVal[sipSubsTimerId_Term_await] = a;
  stopped->timer.tmVal[sipSubsTimerId_Term_await] = b;
  // Both contexts hold the same kind of timer, so only the second argument can make the
  // difference. The ids stay in a and b because the contexts must not be read once removed.
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(kept, uFalse), uTrue);
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(stopped, uTrue), uTrue);
  EXPECT_TRUE(alive(a));  // its expiry will find no context
  EXPECT_FALSE(alive(b));
}

}  // namespace
