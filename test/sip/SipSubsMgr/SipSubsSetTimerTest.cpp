// Arming and expiry of a subscription's timers on the stepped fake clock: seconds on the
// 100 ms wheel, milliseconds on the 10 ms wheel, a running timer of the same id replaced, the
// refresh timers held back by dontRefresh, durations past 32 bits of milliseconds held to the
// bound, and expiries of contexts that are gone or whose slot was retaken run nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "SipSubsAppRec.h"
#include "SipSubsTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipSubsMgr/SipSubsSetTimer.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/SteppedWorld.h"

namespace {

class SipSubsSetTimerTest : public sipsubstest::SubsEnv {
 protected:
  void SetUp() override {
    sipsubstest::SubsEnv::SetUp();
    qtest::makeSteppedWorld(&mWorld);
    ASSERT_EQ(bkTTmInit(mWorld, TTM_100Msec), bkRtn_SUCCESS);
    start(2);
  }
  void TearDown() override {
    qtest::deleteSteppedWorld(&mWorld);
    sipsubstest::SubsEnv::TearDown();
  }
  void tenMsWheel() { ASSERT_EQ(bkTTmInit(mWorld, TTM_10Msec), bkRtn_SUCCESS); }

  // The period the timer service holds for a timer id; -1 when it names no running timer.
  static int64_t period(uint32_t tmId) {
    BkTTm t;
    memset(&t, 0, sizeof(t));
    return bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS ? t.mGivenTimeMsec : -1;
  }
  // Steps the world until the log shows the dispatcher run for a timer's event; the clock
  // time it took.
  int64_t msUntilDispatch(const char *evtName, int maxMs) {
    qtest::LogCapture cap(ulog::DEB0);
    const int64_t from = qtest::nowMs();
    qtest::runWorld(mWorld, maxMs);
    const std::string &t = cap.text();
    return t.find(std::string("BEGIN - ") + evtName) == std::string::npos ? -1
                                                                          : qtest::nowMs() - from;
  }

  BkWorld *mWorld = nullptr;
};

TEST_F(SipSubsSetTimerTest, DurationsResolutionsAndTheExpiry) {
  tenMsWheel();
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  struct Case {
    bool msec;
    SipSubsTimerId id;
    uint32_t expires;
    int64_t period;
  } cases[] = {
      {false, sipSubsTimerId_Subs_refresh, 1, 1000},
      {false, sipSubsTimerId_Refresh_await, 3600, 3600000},
      {false, sipSubsTimerId_Term_await, 4294967, 4294967000},
      {false, sipSubsTimerId_Auth_await, 4294968, 4294967000},  // held, not wrapped to 704 ms
      {true, sipSubsTimerId_Notify_await, 15, 20},              // whole 10 ms ticks
  };
  for (const Case &k : cases) {
    const Boolean ok =
        k.msec ? sipSubsSetTimer_MSec(c, k.id, k.expires) : sipSubsSetTimer(c, k.id, k.expires);
    ASSERT_EQ(ok, uTrue) << k.id;
    EXPECT_EQ(period(c->timer.tmVal[k.id]), k.period) << k.id;
  }
  ASSERT_EQ(sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, 10), uTrue);
  EXPECT_EQ(period(c->timer.tmVal[sipSubsTimerId_Notify_await]), 10);

  // Only the second notify timer fires, and its slot is idle once it has.
  const uint32_t refresh = c->timer.tmVal[sipSubsTimerId_Subs_refresh];
  EXPECT_EQ(msUntilDispatch("sipSubsTimerEvt_Notify_await event", 20), 20);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Notify_await], 0u);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Subs_refresh], refresh);
  EXPECT_EQ(msUntilDispatch("sipSubsTimerEvt_Subs_refresh event", 1000), 1000);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Subs_refresh], 0u);
  EXPECT_EQ(period(refresh), -1);
  EXPECT_EQ(msUntilDispatch("sipSubsTimerEvt_", 2000), -1);  // nothing more of these soon
  EXPECT_NE(c->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
}

TEST_F(SipSubsSetTimerTest, ReArmingReplacesAndRefusalsChangeNothing) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 10), uTrue);
  const uint32_t first = c->timer.tmVal[sipSubsTimerId_Term_await];
  ASSERT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 2), uTrue);
  const uint32_t second = c->timer.tmVal[sipSubsTimerId_Term_await];
  EXPECT_NE(second, first);
  EXPECT_EQ(period(first), -1);
  EXPECT_EQ(period(second), 2000);

  // dontRefresh: the refresh timers are not armed and a running one is left running.
  ASSERT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh, 60), uTrue);
  const uint32_t running = c->timer.tmVal[sipSubsTimerId_Subs_refresh];
  c->flags |= sipSubsFlag_dontRefresh;
  EXPECT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh, 5), uTrue);
  EXPECT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 5), uTrue);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Subs_refresh], running);
  EXPECT_EQ(period(running), 60000);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
  EXPECT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Auth_await, 5), uTrue);  // others still arm

  const SipSubsTimer before = c->timer;
  qtest::LogCapture cap;
  EXPECT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 0), uFalse);
  EXPECT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Max, 5), uFalse);
  EXPECT_EQ(sipSubsSetTimer(nullptr, sipSubsTimerId_Term_await, 5), uFalse);
  // No 10 ms wheel in this world: arming in milliseconds fails and leaves the slot.
  EXPECT_EQ(sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, 10), uFalse);
  EXPECT_EQ(memcmp(&before, &c->timer, sizeof(before)), 0);
  EXPECT_TRUE(cap.has("expires is zero"));
  EXPECT_TRUE(cap.has("pSubsCtx is NULL"));
  EXPECT_TRUE(cap.has("FAIL bkTTmSet(subsId:0x"));
  EXPECT_TRUE(cap.has("SipSubsTimerId:sipSubsTimerId_Notify_await expires:10)"));
}

TEST_F(SipSubsSetTimerTest, StaleExpiriesRunNothing) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sipSubsSetTimer(c, sipSubsTimerId_Term_await, 1), uTrue);
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(c, uFalse), uTrue);  // its timer left running
  {
    qtest::LogCapture cap;
    qtest::runWorld(mWorld, 1100);
    EXPECT_TRUE(cap.has("no subs context"));
    EXPECT_FALSE(cap.has("@@@ SUBSCRIPTION BSM"));
  }

  // The slot retaken a second later by a new subscription: the old timer's expiry leaves it.
  SipSubsCtx *old = take();
  ASSERT_NE(old, nullptr);
  ASSERT_EQ(sipSubsSetTimer(old, sipSubsTimerId_Auth_await, 2), uTrue);
  const uint32_t oldTimer = old->timer.tmVal[sipSubsTimerId_Auth_await];
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(old, uFalse), uTrue);
  qtest::runWorld(mWorld, 1000);
  EXPECT_EQ(period(oldTimer), 2000);
  SipSubsCtx *fresh = nullptr;
  for (int i = 0; i < 2 && fresh != old; ++i) fresh = take();  // round robin to that slot
  ASSERT_EQ(fresh, old);
  fresh->timer.tmVal[sipSubsTimerId_Auth_await] = oldTimer;  // as the mate's copy may hold
  {
    qtest::LogCapture cap;
    qtest::runWorld(mWorld, 1100);
    EXPECT_EQ(period(oldTimer), -1);
    EXPECT_TRUE(cap.has("no subs context"));
    EXPECT_FALSE(cap.has("@@@ SUBSCRIPTION BSM"));
  }
  EXPECT_EQ(fresh->timer.tmVal[sipSubsTimerId_Auth_await], oldTimer);

  // Timer records that are not ours.
  qtest::LogCapture cap;
  EXPECT_EQ(sipSubsHandleTimer(nullptr), uFalse);
  BkTTm t;
  memset(&t, 0, sizeof(t));
  EXPECT_EQ(sipSubsHandleTimer(&t), uFalse);
  SipSubsTimerArg arg{fresh->subsId, static_cast<SipSubsTimerId>(7)};
  t.mArg = &arg;
  t.mArgSize = sizeof(arg);
  EXPECT_EQ(sipSubsHandleTimer(&t), uFalse);
  EXPECT_TRUE(cap.has("pTTm is NULL"));
  EXPECT_TRUE(cap.has("pTTm->mArg is invalid"));
  EXPECT_TRUE(cap.has("invalid SipSubsTimerId(7)"));
  EXPECT_EQ(fresh->timer.tmVal[sipSubsTimerId_Auth_await], oldTimer);
}

}  // namespace
