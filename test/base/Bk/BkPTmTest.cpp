/*
 * Tests a timer service that keeps timers of equal delay in one group and drives them all from a
 * single sensor timer. Most tests open a service, set timers whose user pointer is a Probe, and
 * call the sensor's handler by hand through tick(); a few let the world run it under a fake clock.
 * probeHandle records each call in the Probe and returns what its act says, which decides whether
 * a repeat goes on. The world is shared by all tests, so a service must be closed before its test
 * ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkPTm.h"
#include "support/FakeClock.h"

namespace {

using qtest::advanceMs;

BkWorld *gWorld = nullptr;  // one per process, kept for its life

struct BkPTmTestSeen {
  uint32_t id;
  int32_t remain;
  long tick;  // sensor tick of the call
  std::vector<unsigned char> arg;
};

// Without an act of its own a probe returns uTrue, so its timer runs until its repeat count is
// used up.
struct Probe {
  std::vector<BkPTmTestSeen> calls;
  std::function<Boolean(BkPTm *)> act = [](BkPTm *) { return uTrue; };
};

// Counts the ticks of all services in a test together, so a call's tick can be compared directly
// only if tick() drives one service.
long gTick = 0;

// Records the call before act runs, so act can decide by the number of calls including its own.
// The argument is copied because the record belongs to the service; size 0 gives an empty copy.
Boolean probeHandle(BkPTm *t) {
  Probe *p = static_cast<Probe *>(t->mUserPtr);
  const unsigned char *a = static_cast<const unsigned char *>(t->mArg);
  p->calls.push_back(
      {t->mTmID, t->mRemainRpt, gTick, std::vector<unsigned char>(a, a + t->mArgSize)});
  return p->act(t);
}

class BkPTmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qtest::installFakeClock({5000, 0});
    gTick = 0;
    // The fake clock is installed before this, so the world is made with fake time as well.
    if (gWorld == nullptr) {
      BkWorldOpt opt;
      bkWorldOptSetDefault(bkWorld_Select, &opt);
      opt.mIsUseSignalHandler = uFalse;
      char name[] = "BkPTmTest";
      char *argv[] = {name, nullptr};
      ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld), bkRtn_SUCCESS);
    }
  }
  void TearDown() override {
    // The world outlives the test while the probes do not, so a service left open could later call
    // a handler with a dead Probe.
    for (BkPTmEntity *e : mOpened) bkPTmClose(e);
    bkClockSetSource(nullptr);
  }

  // Returns null for a refused service and keeps only the others for TearDown; a test must not
  // close what it got from here.
  BkPTmEntity *open(BkPTmUnit unit, uint32_t total, uint32_t per, uint32_t argSize,
                    int32_t totalGrow, int32_t perGrow, int32_t res) {
    BkPTmEntity *e = bkPTmOpen(gWorld, unit, total, per, argSize, totalGrow, perGrow, res);
    if (e != nullptr) mOpened.push_back(e);
    return e;
  }

  // n sensor ticks, as the world would call them.
  static void tick(BkPTmEntity *e, long n) {
    // Calls the handler directly, without moving the clock and even while the sensor is disabled,
    // so mEnabled has to be checked separately.
    for (long i = 0; i < n; i++) {
      gTick++;
      bkPTmUnitTickHandle(gWorld, e->mSensorTimer);
    }
  }

  std::vector<BkPTmEntity *> mOpened;
};

}  // namespace

TEST_F(BkPTmTest, UnitsAndResolutions) {
  // The period is the given resolution rounded down to a step that depends on the unit, and
  // multiple is the whole number of periods in a unit. 35 for 50 ms gives 30 and 50/30 = 1; 250
  // for a minute gives 200 and 60000/200 = 300. Resolution 0 takes the unit's default. One that is
  // negative, below the step or above the unit is refused, except that the 1 ms unit ignores 777.
  const struct {
    BkPTmUnit unit;
    int32_t res;
    uint32_t period;  // 0: refused
    uint32_t multiple;
  } cases[] = {
      {BkPTmUnit10MSEC, 0, 2, 5},    {BkPTmUnit10MSEC, 1, 2, 5},
      {BkPTmUnit10MSEC, 3, 3, 3},    {BkPTmUnit10MSEC, 10, 10, 1},
      {BkPTmUnit10MSEC, 11, 0, 0},   {BkPTmUnit50MSEC, 0, 10, 5},
      {BkPTmUnit50MSEC, 5, 0, 0},    {BkPTmUnit50MSEC, 35, 30, 1},
      {BkPTmUnit50MSEC, 51, 0, 0},   {BkPTmUnit100MSEC, 0, 10, 10},
      {BkPTmUnit100MSEC, 99, 90, 1}, {BkPTmUnitSEC, 0, 100, 10},
      {BkPTmUnitSEC, 9, 0, 0},       {BkPTmUnitSEC, 1000, 1000, 1},
      {BkPTmUnitMIN, 0, 100, 600},   {BkPTmUnitMIN, 99, 0, 0},
      {BkPTmUnitMIN, 250, 200, 300}, {BkPTmUnit1MSEC, 0, 1, 1},
      {BkPTmUnit1MSEC, 777, 1, 1},   {static_cast<BkPTmUnit>(6), 0, 0, 0},
      {BkPTmUnitSEC, -10, 0, 0},
  };
  for (const auto &c : cases) {
    BkPTmEntity *e = open(c.unit, 0, 0, 0, -1, -1, c.res);
    if (c.period == 0) {
      EXPECT_EQ(e, nullptr) << c.unit << "/" << c.res;
      continue;
    }
    ASSERT_NE(e, nullptr) << c.unit << "/" << c.res;
    EXPECT_EQ(e->mSensorTimer->mReload, c.period) << c.unit << "/" << c.res;
    EXPECT_EQ(e->mUnitMultiple, c.multiple) << c.unit << "/" << c.res;
    EXPECT_EQ(e->mSensorTimer->mEnabled, 0) << "a new service waits with its sensor off";
  }
  EXPECT_STREQ(bkPTmBkPTmUnit2Str(BkPTmUnitSEC), "SEC");
  EXPECT_STREQ(bkPTmBkPTmUnit2Str(static_cast<BkPTmUnit>(9)), "invalid unit=9");
  EXPECT_EQ(bkPTmOpen(nullptr, BkPTmUnitSEC, 0, 0, 0, -1, -1, 0), nullptr);
}

TEST_F(BkPTmTest, DerivedSizes) {
  BkPTmEntity *e = open(BkPTmUnitSEC, 0, 0, 16, -1, -1, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mPerTmNum, 1024u);
  EXPECT_EQ(e->mTotalGrowNum, 1024);
  EXPECT_EQ(e->mPerGrowNum, 1024);
  // A record takes 44 bytes beyond its argument, as 984 for 940 shows below, so 16 bytes make 60.
  // The pool adds 40 for the head of each message, which gives the 100 in the next check.
  EXPECT_EQ(e->mPerGrowLen, 60 * 1024);
  EXPECT_EQ(e->mTmPoolLen, 1024u * 100);
  EXPECT_EQ(e->mTmUID->mMaxBucketNum, 1024u);
  EXPECT_STREQ(e->mTmUID->mLable, "BkPTmUID_SEC");
  EXPECT_EQ(bkPTmDataLen(940), 984);
}

// The call-trace agent's use: a timer of 5 s repeated until the handler says no.
TEST_F(BkPTmTest, TraceAgentRegistrationRetry) {
  BkPTmEntity *e = open(BkPTmUnitSEC, 5, 5, 0, -1, -1, 0);
  ASSERT_NE(e, nullptr);
  BkPTmCtrl ctrl;
  ctrl.mCmd = BkPTmCmdCreateTick;
  ctrl.mPara.mCrtTickPara = {5, 5, 0, -1};
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);
  Probe p;
  // The call is already recorded here: the first two see 1 and 2 and go on, the third sees 3 and
  // ends the timer.
  p.act = [&p](BkPTm *) { return p.calls.size() < 3 ? uTrue : uFalse; };
  // A repeat count of 0 means no limit, which the handler sees as a remainder of -1.
  uint32_t id = bkPTmSet(e, 5, 0, &p, nullptr, 0, probeHandle, nullptr);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(e->mSensorTimer->mEnabled, 1);
  tick(e, 200);
  ASSERT_EQ(p.calls.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    // Seconds run on a 100 ms sensor, so 5 s are 50 ticks and the calls come at 50, 100 and 150.
    // The 200 ticks leave room for a fourth, which must not come.
    EXPECT_EQ(p.calls[i].tick, 50L * (i + 1));
    EXPECT_EQ(p.calls[i].remain, -1);
    EXPECT_EQ(p.calls[i].id, id);
  }
  EXPECT_EQ(e->mTmUID->mHoldBucket, 0u);
  EXPECT_EQ(e->mSensorTimer->mEnabled, 0);  // nothing pending: the sensor rests
}

TEST_F(BkPTmTest, RepeatCounts) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);  // one sensor tick per unit
  ASSERT_NE(e, nullptr);
  // The remainder is already lowered when the handler runs, so 3 repeats show 2, 1, 0. Only uTrue
  // keeps a timer going: uFalse ends one with 3 repeats left, and a return of 2 ends even an
  // unlimited one.
  const struct {
    uint32_t rpt;
    Boolean ret;
    std::vector<int32_t> remains;
  } cases[] = {
      {3, uTrue, {2, 1, 0}},
      {1, uTrue, {0}},
      {1, uFalse, {0}},
      {4, uFalse, {3}},
      {0, static_cast<Boolean>(2), {-1}},
  };
  for (const auto &c : cases) {
    Probe p;
    Boolean ret = c.ret;
    p.act = [ret](BkPTm *) { return ret; };
    ASSERT_NE(bkPTmSet(e, 2, c.rpt, &p, nullptr, 0, probeHandle, nullptr), 0u);
    // With a delay of 2 this is time for ten calls, so one too many would show.
    tick(e, 20);
    ASSERT_EQ(p.calls.size(), c.remains.size()) << c.rpt;
    for (size_t i = 0; i < c.remains.size(); i++) EXPECT_EQ(p.calls[i].remain, c.remains[i]);
    EXPECT_EQ(e->mTmUID->mHoldBucket, 0u) << c.rpt;
  }
}

TEST_F(BkPTmTest, SetRefusals) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe p;
  EXPECT_EQ(bkPTmSet(nullptr, 1, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  EXPECT_EQ(bkPTmSet(e, 0, 0, &p, nullptr, 0, probeHandle, nullptr), 0u);
  // 7200 is the first delay refused; 7199 is accepted below.
  EXPECT_EQ(bkPTmSet(e, 7200, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  EXPECT_EQ(e->mTickArray->mHoldNum, 0u);  // the group that could not be placed is gone
  std::vector<unsigned char> arg(1089);
  for (size_t i = 0; i < arg.size(); i++) arg[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(bkPTmSet(e, 3, 1, &p, arg.data(), 1089, probeHandle, nullptr), 0u);
  EXPECT_NE(e->mFindEle(3), nullptr);  // a group made by a failed set stays
  EXPECT_EQ(bkPTmSet(e, 3, 1, &p, arg.data(), 941, probeHandle, nullptr), 0u);  // queue refuses
  EXPECT_EQ(e->mTmUID->mHoldBucket, 0u);
  // The largest argument: 940 bytes, 44 of record and 40 of message head make 1024. One byte more
  // is refused, and the id taken for it must be given back.
  uint32_t id = bkPTmSet(e, 3, 1, &p, arg.data(), 940, probeHandle, nullptr);
  ASSERT_NE(id, 0u);
  EXPECT_NE(bkPTmSet(e, 7199, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  tick(e, 3);
  ASSERT_EQ(p.calls.size(), 1u);
  ASSERT_EQ(p.calls[0].arg.size(), 940u);
  EXPECT_EQ(memcmp(p.calls[0].arg.data(), arg.data(), 940), 0);
}

TEST_F(BkPTmTest, IdsRotateAndTheTableGrows) {
  // A total growth of 0 fixes the table at five timers, so the sixth set fails instead of
  // enlarging it.
  BkPTmEntity *fixed = open(BkPTmUnitSEC, 5, 0, 0, 0, -1, 0);
  ASSERT_NE(fixed, nullptr);
  Probe p;
  uint32_t ids[5];
  for (int i = 0; i < 5; i++) ids[i] = bkPTmSet(fixed, 1, 1, &p, nullptr, 0, probeHandle, nullptr);
  EXPECT_EQ(ids[0], 1u);
  EXPECT_EQ(ids[2], 3u);
  EXPECT_EQ(bkPTmSet(fixed, 1, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);  // no growth
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (5)/(5)");

  BkPTmEntity *e = open(BkPTmUnitSEC, 5, 0, 0, -1, -1, 0);
  ASSERT_NE(e, nullptr);
  for (int i = 0; i < 3; i++)
    ASSERT_EQ(bkPTmSet(e, 1, 1, &p, nullptr, 0, probeHandle, nullptr), i + 1u);
  // Id 1 is free from here on, yet the next sets get 4 and 5 first: ids go round the table, which
  // puts off the reuse of one just given back. Only then does 1 come again.
  ASSERT_EQ(bkPTmCancel(e, 1, nullptr), uTrue);
  EXPECT_EQ(bkPTmSet(e, 1, 1, &p, nullptr, 0, probeHandle, nullptr), 4u);  // not 1
  EXPECT_EQ(bkPTmSet(e, 1, 1, &p, nullptr, 0, probeHandle, nullptr), 5u);
  EXPECT_EQ(bkPTmSet(e, 1, 1, &p, nullptr, 0, probeHandle, nullptr), 1u);
  // All five ids are held now. Growth of -1 stands for the first size, so the table goes from 5 to
  // 10.
  EXPECT_NE(bkPTmSet(e, 1, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);  // grows
  EXPECT_EQ(e->mTmUID->mMaxBucketNum, 10u);
}

TEST_F(BkPTmTest, CancelPendingAndFromItsOwnHandler) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe quiet, self, plain;
  uint32_t qid = bkPTmSet(e, 2, 0, &quiet, nullptr, 0, probeHandle, nullptr);
  ASSERT_EQ(bkPTmCancel(e, qid, nullptr), uTrue);
  EXPECT_EQ(bkPTmCancel(e, qid, nullptr), uFalse);  // not held any more
  EXPECT_EQ(bkPTmCancel(e, 999999, nullptr), uFalse);
  EXPECT_EQ(bkPTmCancel(nullptr, qid, nullptr), uFalse);

  uint32_t sid = bkPTmSet(e, 1, 0, &self, nullptr, 0, probeHandle, nullptr);
  // Assigned after the set because it needs the id; that is early enough, since handlers run only
  // inside tick().
  self.act = [e, sid](BkPTm *t) {
    EXPECT_EQ(bkPTmCancel(e, sid, t), uFalse);  // its record has left the queue
    return uTrue;                               // ended anyway: mRemainRpt is 0 now
  };
  // Without the handler's record a cancel inside the handler does not end a repeat.
  uint32_t pid = bkPTmSet(e, 1, 3, &plain, nullptr, 0, probeHandle, nullptr);
  // Here the cancel is refused too but has no record to mark, so all three repeats take place.
  plain.act = [e, pid](BkPTm *) {
    EXPECT_EQ(bkPTmCancel(e, pid, nullptr), uFalse);
    return uTrue;
  };
  tick(e, 10);
  EXPECT_TRUE(quiet.calls.empty());
  EXPECT_EQ(self.calls.size(), 1u);
  EXPECT_EQ(plain.calls.size(), 3u);
  EXPECT_EQ(e->mTmUID->mHoldBucket, 0u);
}

TEST_F(BkPTmTest, CancelledRecordKeepsTheSensorUntilItsTime) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe p;
  uint32_t id = bkPTmSet(e, 3, 1, &p, nullptr, 0, probeHandle, nullptr);
  ASSERT_EQ(bkPTmCancel(e, id, nullptr), uTrue);
  // The cancelled record stays in its group's queue until it is due at tick 3. Until then the
  // sensor has to keep running; the third tick removes the record without a call and turns the
  // sensor off.
  tick(e, 2);
  EXPECT_EQ(e->mSensorTimer->mEnabled, 1);
  tick(e, 1);
  EXPECT_EQ(e->mSensorTimer->mEnabled, 0);
  EXPECT_TRUE(p.calls.empty());
}

TEST_F(BkPTmTest, SetDoesNotRestartARunningSensor) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe p;
  ASSERT_NE(bkPTmSet(e, 5, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  ASSERT_EQ(e->mSensorTimer->mEnabled, 1);
  timeval first = e->mSensorTimer->mNextTo;
  // 60 ms into a period of 100 ms. Were the second set to restart the sensor, sets coming closer
  // together than one period could keep it from ever firing.
  advanceMs(60);
  BkFdsInfo info;
  ASSERT_EQ(bkWorldMakeRequest(gWorld, &info), bkRtn_SUCCESS);  // the world takes the new time
  ASSERT_NE(bkPTmSet(e, 5, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  EXPECT_EQ(e->mSensorTimer->mNextTo.tv_sec, first.tv_sec);
  EXPECT_EQ(e->mSensorTimer->mNextTo.tv_usec, first.tv_usec);
}

TEST_F(BkPTmTest, WorldRunsTheSensorOnlyWhileTimersWait) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe p;
  ASSERT_NE(bkPTmSet(e, 3, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  for (int i = 0; i < 10; i++) {
    // Ten periods for a timer due after three: the world must call it once and then leave the
    // disabled sensor alone.
    advanceMs(100);
    ASSERT_EQ(bkWorldDispatchSensorTimers(gWorld), bkRtn_SUCCESS);
  }
  EXPECT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(e->mSensorTimer->mEnabled, 0);
}

TEST_F(BkPTmTest, TickGroupsByControl) {
  BkPTmEntity *e = open(BkPTmUnitSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  BkPTmCtrl ctrl;
  ctrl.mCmd = BkPTmCmdCreateTick;
  // Delay 0 is no valid group. The fields are delay, number of timers, argument size and growth.
  ctrl.mPara.mCrtTickPara = {0, 5, 0, -1};
  EXPECT_EQ(bkPTmControl(e, &ctrl), uFalse);
  ctrl.mPara.mCrtTickPara = {4, 7, 8, 2};
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);
  BkPTmEle *ele = e->mFindEle(4);
  ASSERT_NE(ele, nullptr);
  EXPECT_EQ(ele->mGivenTick, 40u);
  // Eight argument bytes and 44 of record are 52; with the 40-byte head each of the 7 timers takes
  // 92.
  EXPECT_EQ(ele->mPool->mQueueSize, 7u * (52 + 40));
  ctrl.mPara.mCrtTickPara = {4, 100, 100, 100};
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);  // exists: sizes kept
  EXPECT_EQ(e->mFindEle(4), ele);
  EXPECT_EQ(ele->mPool->mQueueSize, 7u * (52 + 40));

  // Destroying a group with pending timers: they never come, and their ids are free again.
  Probe p;
  uint32_t id = bkPTmSet(e, 4, 1, &p, nullptr, 0, probeHandle, nullptr);
  ASSERT_NE(id, 0u);
  ctrl.mCmd = BkPTmCmdDestroyTick;
  ctrl.mPara.mDstTickPara = 4;
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);
  EXPECT_EQ(e->mFindEle(4), nullptr);
  // The pending timer's id goes back with its group; otherwise every destroyed group would use up
  // part of the table.
  EXPECT_EQ(e->mTmUID->mHoldBucket, 0u);
  EXPECT_EQ(bkPTmCancel(e, id, nullptr), uFalse);
  EXPECT_EQ(bkPTmControl(e, &ctrl), uFalse);  // no such group
  ctrl.mPara.mDstTickPara = 0;
  EXPECT_EQ(bkPTmControl(e, &ctrl), uFalse);
  tick(e, 100);
  EXPECT_TRUE(p.calls.empty());

  // Units: groups made after a change count the new unit against the unchanged period.
  ASSERT_NE(bkPTmSet(e, 2, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  ctrl.mCmd = BkPTmCmdChangeUnit;
  ctrl.mPara.mUnit = BkPTmUnitMIN;
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);
  ASSERT_NE(bkPTmSet(e, 3, 1, &p, nullptr, 0, probeHandle, nullptr), 0u);
  // A group keeps the ticks it was made with: 2 s at ten ticks each, whatever the unit is now.
  EXPECT_EQ(e->mFindEle(2)->mGivenTick, 20u);
  EXPECT_EQ(e->mFindEle(3)->mGivenTick, 3u * 6000);
  ctrl.mCmd = BkPTmCmdGetUnit;
  // Set to another unit on purpose, so the value read back must come from the service.
  ctrl.mPara.mUnit = BkPTmUnit10MSEC;
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);
  EXPECT_EQ(ctrl.mPara.mUnit, BkPTmUnitMIN);
  ctrl.mCmd = static_cast<BkPTmCmd>(9);
  EXPECT_EQ(bkPTmControl(e, &ctrl), uFalse);
  EXPECT_EQ(bkPTmControl(nullptr, &ctrl), uFalse);
  EXPECT_EQ(bkPTmControl(e, nullptr), uFalse);
}

TEST_F(BkPTmTest, GroupWithoutRecordIdsIsNotCancelledBlindly) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  BkPTmCtrl ctrl;
  ctrl.mCmd = BkPTmCmdCreateTick;
  // The second field asks for a group with no timers of its own number; a timer can still be set
  // in it, but not cancelled by id.
  ctrl.mPara.mCrtTickPara = {2, 0, 0, -1};
  ASSERT_EQ(bkPTmControl(e, &ctrl), uTrue);
  Probe p;
  uint32_t id = bkPTmSet(e, 2, 1, &p, nullptr, 0, probeHandle, nullptr);
  ASSERT_NE(id, 0u);
  // The refusal must leave the timer whole: it still comes at its second tick.
  EXPECT_EQ(bkPTmCancel(e, id, nullptr), uFalse);
  tick(e, 2);
  EXPECT_EQ(p.calls.size(), 1u);
}

TEST_F(BkPTmTest, HandlersSetTimers) {
  BkPTmEntity *e = open(BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe outer, same;
  outer.act = [&](BkPTm *t) {
    // Its own tick value, from inside: due a full group delay after this tick.
    EXPECT_NE(bkPTmSet(e, 3, 1, &same, nullptr, 0, probeHandle, t), 0u);
    return uFalse;
  };
  ASSERT_NE(bkPTmSet(e, 3, 1, &outer, nullptr, 0, probeHandle, nullptr), 0u);
  tick(e, 3);
  ASSERT_EQ(outer.calls.size(), 1u);
  tick(e, 3);
  ASSERT_EQ(same.calls.size(), 1u);
  EXPECT_EQ(same.calls[0].tick, outer.calls[0].tick + 3);
}

TEST_F(BkPTmTest, CloseDropsPendingTimers) {
  // Opened without the fixture's open(), because this test closes the service itself and TearDown
  // would close it a second time.
  BkPTmEntity *e = bkPTmOpen(gWorld, BkPTmUnit100MSEC, 0, 0, 0, -1, -1, 100);
  ASSERT_NE(e, nullptr);
  Probe p;
  // Makes 49 groups of one unlimited timer each, with delays from 0.1 s to 4.9 s.
  for (uint32_t t = 1; t < 50; t++)
    ASSERT_NE(bkPTmSet(e, t, 0, &p, nullptr, 0, probeHandle, nullptr), 0u);
  bkPTmClose(e);
  bkPTmClose(nullptr);
  // Six seconds, longer than the longest delay, so each dropped timer would have had its turn if
  // the world still knew the sensor.
  for (int i = 0; i < 60; i++) {
    advanceMs(100);
    bkWorldDispatchSensorTimers(gWorld);
  }
  EXPECT_TRUE(p.calls.empty());
}
