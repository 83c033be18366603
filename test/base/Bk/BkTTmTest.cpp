#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "support/FakeClock.h"

namespace {

// The clocks the world and the wheels read: the test's clock, whose monotonic or real time a
// test may refuse.
using qtest::advanceMs;
using qtest::nowMs;
bool gMonotonicRefused = false;
bool gRealtimeRefused = false;

int refusableClockGetTime(clockid_t id, timespec *ts) {
  if ((id == CLOCK_MONOTONIC && gMonotonicRefused) || (id == CLOCK_REALTIME && gRealtimeRefused)) {
    errno = EINVAL;
    return -1;
  }
  return qtest::fakeClockGetTime(id, ts);
}

// Worlds live as long as the process, like their timers: keep them reachable.
BkWorld *gWorlds[8];
int gWorldCnt = 0;

// What a callback saw.
struct BkTTmTestSeen {
  uint32_t id;
  int32_t remain;
  int64_t tick;  // wheel time at the call
  std::vector<unsigned char> arg;
};

// A timer's user pointer: records every call and answers with what the test wants.
struct BkTTmTestProbe {
  std::vector<BkTTmTestSeen> calls;
  BkTTmEntity *wheel = nullptr;
  std::function<Boolean(BkTTm *)> act = [](BkTTm *) { return uTrue; };
};

Boolean bkTTmTestProbeHandle(BkTTm *t) {
  BkTTmTestProbe *p = static_cast<BkTTmTestProbe *>(t->mUserPtr);
  const unsigned char *a = static_cast<const unsigned char *>(t->mArg);
  p->calls.push_back({t->mTmID, t->mRemainRpt, p->wheel ? p->wheel->mCurrentTick : 0,
                      std::vector<unsigned char>(a, a + t->mArgSize)});
  return p->act(t);
}

class BkTTmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qtest::gNow = {1000, 0};  // the wheels start at a multiple of every cascade tick
    g_BkTTmWorld = nullptr;
    clk_id = CLOCK_MONOTONIC;
    BkClockSource src = {qtest::fakeTimeOfDay, refusableClockGetTime};
    bkClockSetSource(&src);
    // One world per process; its wheels start afresh for every test.
    if (sWorld == nullptr) sWorld = makeWorld();
    mWorld = sWorld;
    ASSERT_NE(mWorld, nullptr);
    delete mWorld->mMTmEntity;
    mWorld->mMTmEntity = nullptr;
    ASSERT_EQ(bkTTmInit(mWorld, TTM_100Msec), bkRtn_SUCCESS);
    mEnt = mWorld->mMTmEntity;
    ASSERT_NE(mEnt, nullptr);
    mRoot = mEnt->mTTmEnt100Msec;
  }
  void TearDown() override { bkClockSetSource(nullptr); }

  static BkWorld *makeWorld() {
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "BkTTmTest";
    char *argv[] = {name, nullptr};
    BkWorld *w = nullptr;
    if (bkWorldInit(bkWorld_Select, 1, argv, opt, &w) != bkRtn_SUCCESS) return nullptr;
    if (gWorldCnt < 8) gWorlds[gWorldCnt++] = w;
    return w;
  }

  // Runs n ticks of a root wheel through its sensor handler.
  void tick(BkTTmEntity *wheel, long n) {
    for (long i = 0; i < n; i++) bkTTmUnitTickHandle(mWorld, wheel->mSensorTimer);
  }

  unsigned int set(BkTTmTestProbe &p, long long ms, unsigned int rpt,
                   BkTTmResolution res = TTM_100Msec, const void *arg = nullptr,
                   unsigned short argSize = 0, unsigned short chunk = 0) {
    unsigned int id = 0xdead;
    BkTTmInfo info;
    info.mTimeMsec = ms;
    info.mRepeatNum = rpt;
    info.mUserPtr = &p;
    info.mArg = const_cast<void *>(arg);
    info.mArgSize = argSize;
    info.mTTmHandle = bkTTmTestProbeHandle;
    info.mRes = res;
    info.mChunkSize = chunk;
    EXPECT_EQ(bkTTmSet(info, &id), bkRtn_SUCCESS) << ms;
    return id;
  }

  static BkWorld *sWorld;
  BkWorld *mWorld = nullptr;
  BkMTmEntity *mEnt = nullptr;
  BkTTmEntity *mRoot = nullptr;
};

BkWorld *BkTTmTest::sWorld = nullptr;

}  // namespace

TEST(BkTTmNoWorld, EveryOperationNeedsTheGlobalTimerWorld) {
  g_BkTTmWorld = nullptr;
  unsigned int id = 77;
  BkTTmInfo info;
  info.mRes = TTM_100Msec;
  info.mTimeMsec = 100;
  EXPECT_EQ(bkTTmSet(info, &id), bkRtn_BADVAL);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(bkTTmCancel(5), bkRtn_BADVAL);
  BkTTm t;
  EXPECT_EQ(bkTTmGetUserTTm(5, &t), bkRtn_BADVAL);
  EXPECT_EQ(bkTTmPreAllocNode(4, 10), bkRtn_BADVAL);
  EXPECT_EQ(bkTTmInit(nullptr, TTM_100Msec), bkRtn_BADVAL);
  EXPECT_EQ(bkMTmInit(nullptr, TTM_10Msec), bkRtn_BADVAL);
  EXPECT_EQ(bkWorldGetMTmEntity(nullptr, nullptr), bkRtn_BADARG);
  bkTTmUnitTickHandle(nullptr, nullptr);  // refused, nothing happens
}

TEST_F(BkTTmTest, InitAndItsRefusals) {
  BkTTmEntity *root = mRoot;
  ASSERT_NE(mEnt->mTTmEnt100Msec1, nullptr);
  ASSERT_NE(mEnt->mTTmEnt100Msec2, nullptr);
  EXPECT_EQ(root->mTickArrayCnt, 4096u);
  EXPECT_EQ(mEnt->mTTmEnt100Msec1->mTickArrayCnt, 512u);
  EXPECT_EQ(mEnt->mTTmEnt100Msec2->mTickArrayCnt, 512u);
  EXPECT_EQ(mEnt->mTTmEnt100Msec1->mCascadeRoot, root);
  EXPECT_EQ(mEnt->mTTmEnt100Msec2->mCascadeParent, mEnt->mTTmEnt100Msec1);
  EXPECT_EQ(root->mCurrentTick, 1000000);
  EXPECT_EQ(root->mCurrentTickIdx, (1000000u % 409600u) / 100u);
  ASSERT_NE(root->mSensorTimer, nullptr);
  EXPECT_EQ(root->mSensorTimer->mReload, 100u);
  EXPECT_EQ(mEnt->mTTmEnt100Msec1->mSensorTimer, nullptr);

  // Again on the same world: nothing new.
  EXPECT_EQ(bkTTmInit(mWorld, TTM_100Msec), bkRtn_SUCCESS);
  EXPECT_EQ(mEnt->mTTmEnt100Msec, root);
  // Another world must use the per-world form.
  BkWorld *other = makeWorld();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(bkTTmInit(other, TTM_100Msec), bkRtn_BADSTATE);
  EXPECT_EQ(bkMTmInit(other, TTM_10Msec), bkRtn_SUCCESS);
  EXPECT_EQ(bkTTmInit(mWorld, static_cast<BkTTmResolution>(3)), bkRtn_BADVAL);

  const struct {
    BkTTmResolution res;
    uint32_t tick, slots;
  } single[] = {
      {TTM_1Msec, 1, 2000}, {TTM_2Msec, 2, 1000}, {TTM_5Msec, 5, 1000}, {TTM_10Msec, 10, 1000}};
  BkTTmTestProbe p;
  unsigned int id = 5;
  EXPECT_EQ(bkTTmSet(100, 1, bkTTmTestProbeHandle, &p, &id, nullptr, 0, TTM_5Msec, 0),
            bkRtn_NOTALLOC);
  EXPECT_EQ(id, 5u);
  for (const auto &s : single) {
    ASSERT_EQ(bkTTmInit(mWorld, s.res), bkRtn_SUCCESS);
  }
  BkTTmEntity *wheels[] = {mEnt->mTTmEnt1Msec, mEnt->mTTmEnt2Msec, mEnt->mTTmEnt5Msec,
                           mEnt->mTTmEnt10Msec};
  for (int i = 0; i < 4; i++) {
    ASSERT_NE(wheels[i], nullptr);
    EXPECT_EQ(wheels[i]->mTickMsec, single[i].tick);
    EXPECT_EQ(wheels[i]->mTickArrayCnt, single[i].slots);
    EXPECT_EQ(wheels[i]->mCascadeChild, nullptr);
  }
  EXPECT_EQ(bkTTmSet(100, 1, bkTTmTestProbeHandle, &p, nullptr, nullptr, 0, TTM_10Msec, 0),
            bkRtn_BADARG);
  EXPECT_EQ(bkTTmSet(100, 1, bkTTmTestProbeHandle, &p, &id, nullptr, 0,
                     static_cast<BkTTmResolution>(7), 0),
            bkRtn_BADVAL);
}

TEST_F(BkTTmTest, PeriodIsRoundedAndFiresOnTime) {
  BkTTmTestProbe p;
  p.wheel = mRoot;
  unsigned int id = set(p, 150, 1);
  BkTTm t;
  ASSERT_EQ(bkTTmGetUserTTm(id, &t), bkRtn_SUCCESS);
  EXPECT_EQ(t.mGivenTimeMsec, 200);
  EXPECT_EQ(t.mUserPtr, &p);
  EXPECT_EQ(t.mWorld, mWorld);
  tick(mRoot, 2);  // the tick due next, then one more
  EXPECT_TRUE(p.calls.empty());
  tick(mRoot, 1);
  ASSERT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(p.calls[0].tick, 1000000 + 200);
  EXPECT_EQ(p.calls[0].id, id);
}

TEST_F(BkTTmTest, RepeatsContinueOnlyOnExactlyTrue) {
  const struct {
    unsigned int rpt;
    Boolean ret;
    std::vector<int32_t> remains;
  } cases[] = {
      {3, uTrue, {3, 2, 1}},
      {1, uTrue, {1}},                    // one-shot whatever it returns
      {0, uFalse, {0}},                   // without limit, ended by the callback
      {5, static_cast<Boolean>(2), {5}},  // anything but uTrue ends the timer
  };
  for (const auto &c : cases) {
    BkTTmTestProbe p;
    Boolean ret = c.ret;
    p.act = [ret](BkTTm *) { return ret; };
    unsigned int id = set(p, 100, c.rpt);
    tick(mRoot, 30);
    ASSERT_EQ(p.calls.size(), c.remains.size()) << c.rpt;
    for (size_t i = 0; i < c.remains.size(); i++) {
      EXPECT_EQ(p.calls[i].remain, c.remains[i]);
      EXPECT_EQ(p.calls[i].id, id);  // one id for every repetition
    }
    BkTTm t;
    EXPECT_EQ(bkTTmGetUserTTm(id, &t), bkRtn_BADARG) << c.rpt;  // ended: stale
    EXPECT_EQ(bkTTmCancel(id), bkRtn_SUCCESS);                  // ignored
  }

  // Without limit it runs until the callback says no; it always sees 0.
  BkTTmTestProbe p;
  p.act = [&p](BkTTm *) { return p.calls.size() < 7 ? uTrue : uFalse; };
  unsigned int id = set(p, 300, 0);
  tick(mRoot, 100);
  ASSERT_EQ(p.calls.size(), 7u);
  for (const BkTTmTestSeen &s : p.calls) EXPECT_EQ(s.remain, 0);
  BkTTm t;
  EXPECT_EQ(bkTTmGetUserTTm(id, &t), bkRtn_BADARG);
}

TEST_F(BkTTmTest, CancelBeforeAndInsideCallbacks) {
  BkTTmTestProbe a, b, self;
  a.wheel = b.wheel = self.wheel = mRoot;
  // a and b fall due in the same slot; a cancels b, which must not fire.
  unsigned int ida = set(a, 500, 1);
  unsigned int idb = set(b, 500, 1);
  a.act = [idb](BkTTm *) {
    EXPECT_EQ(bkTTmCancel(idb), bkRtn_SUCCESS);
    return uTrue;
  };
  // self cancels itself twice and returns uTrue: it ends after this call.
  unsigned int idSelf = set(self, 200, 0);
  self.act = [idSelf](BkTTm *) {
    BkTTm t;
    EXPECT_EQ(bkTTmGetUserTTm(idSelf, &t), bkRtn_SUCCESS);  // still found while pending
    EXPECT_EQ(bkTTmCancel(idSelf), bkRtn_SUCCESS);
    EXPECT_EQ(bkTTmCancel(idSelf), bkRtn_SUCCESS);  // second cancel changes nothing
    return uTrue;
  };
  // A plain cancel before expiry.
  BkTTmTestProbe c;
  unsigned int idc = set(c, 300, 0);
  EXPECT_EQ(bkTTmCancel(idc), bkRtn_SUCCESS);
  BkTTm t;
  EXPECT_EQ(bkTTmGetUserTTm(idc, &t), bkRtn_BADARG);

  tick(mRoot, 20);
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_TRUE(b.calls.empty());
  EXPECT_EQ(self.calls.size(), 1u);
  EXPECT_TRUE(c.calls.empty());
  EXPECT_EQ(bkTTmGetUserTTm(ida, &t), bkRtn_BADARG);
  EXPECT_EQ(bkTTmGetUserTTm(idSelf, &t), bkRtn_BADARG);

  // Ids never issued and id 0 are only logged.
  EXPECT_EQ(bkTTmCancel(0), bkRtn_SUCCESS);
  EXPECT_EQ(bkTTmCancel(0xffffff01), bkRtn_SUCCESS);
  EXPECT_EQ(bkTTmGetUserTTm(0xffffff01, &t), bkRtn_BADARG);
  EXPECT_EQ(bkTTmGetUserTTm(1, nullptr), bkRtn_BADVAL);
}

TEST_F(BkTTmTest, StaleIdOfAReusedNodeIsRefused) {
  BkTTmTestProbe p;
  unsigned int first = set(p, 100, 1);
  ASSERT_EQ(bkTTmCancel(first), bkRtn_SUCCESS);
  unsigned int second = set(p, 100, 1);
  // The node is reused (same index), under a new magic.
  EXPECT_EQ(first >> 8, second >> 8);
  EXPECT_NE(first, second);
  EXPECT_EQ(bkTTmCancel(first), bkRtn_SUCCESS);  // refused by the magic: second still runs
  tick(mRoot, 5);
  EXPECT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(p.calls[0].id, second);
}

TEST_F(BkTTmTest, SameSlotFiresInSetOrder) {
  std::vector<int> order;
  BkTTmTestProbe p[5];
  for (int i = 0; i < 5; i++) {
    p[i].act = [&order, i](BkTTm *) {
      order.push_back(i);
      return uTrue;
    };
  }
  // Different requested times that round to the same tick.
  set(p[0], 301, 1);
  set(p[1], 400, 1);
  set(p[2], 350, 1);
  set(p[3], 399, 1);
  set(p[4], 302, 1);
  tick(mRoot, 10);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(BkTTmTest, TimesEachWheelRefuses) {
  ASSERT_EQ(bkTTmInit(mWorld, TTM_1Msec), bkRtn_SUCCESS);
  ASSERT_EQ(bkTTmInit(mWorld, TTM_10Msec), bkRtn_SUCCESS);
  BkTTmTestProbe p;
  const struct {
    BkTTmResolution res;
    long long ms;
    BkRtn rtn;
  } cases[] = {
      {TTM_1Msec, 1999, bkRtn_SUCCESS},       {TTM_1Msec, 2000, bkRtn_BADVAL},
      {TTM_10Msec, 9990, bkRtn_SUCCESS},      {TTM_10Msec, 9991, bkRtn_BADVAL},
      {TTM_10Msec, 0, bkRtn_BADVAL},          {TTM_10Msec, -5, bkRtn_BADVAL},
      {TTM_1Msec, -1, bkRtn_BADVAL},          {TTM_100Msec, 0, bkRtn_BADVAL},
      {TTM_100Msec, -5, bkRtn_BADVAL},        {TTM_100Msec, 107374182399LL, bkRtn_SUCCESS},
      {TTM_100Msec, 1LL << 62, bkRtn_BADVAL},
  };
  for (const auto &c : cases) {
    unsigned int id = 0xabcd;
    EXPECT_EQ(bkTTmSet(c.ms, 1, bkTTmTestProbeHandle, &p, &id, nullptr, 0, c.res, 0), c.rtn)
        << c.res << "/" << c.ms;
    if (c.rtn == bkRtn_SUCCESS)
      EXPECT_NE(id, 0u);
    else if (c.res == TTM_100Msec && c.ms < 1)
      EXPECT_EQ(id, 0xabcdu);  // refused before the wheel: untouched
    else
      EXPECT_EQ(id, 0u);
  }
}

TEST_F(BkTTmTest, ArgumentsAreCopiedIntoTheirClass) {
  BkTTmTestProbe p;
  std::vector<unsigned char> big(4096);
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<unsigned char>(i * 7);
  set(p, 100, 1, TTM_100Msec, big.data(), 4096);
  EXPECT_GT(mEnt->mMemPool->mList[255].mAllocatedNodeCnt, 0u);
  big[0] ^= 0xff;  // the timer keeps its own copy
  unsigned int id = 9;
  EXPECT_EQ(bkTTmSet(100, 1, bkTTmTestProbeHandle, &p, &id, big.data(), 4097, TTM_100Msec, 0),
            bkRtn_BADVAL);
  EXPECT_EQ(id, 0u);

  uint32_t key = 0x11223344;
  set(p, 100, 1, TTM_100Msec, &key, sizeof(key), 100);
  EXPECT_GT(mEnt->mMemPool->mList[6].mAllocatedNodeCnt, 0u);  // 112-byte class
  EXPECT_EQ(mEnt->mMemPool->mList[0].mAllocatedNodeCnt, 0u);
  set(p, 100, 1, TTM_100Msec, nullptr, 8);  // no argument given: size 0

  tick(mRoot, 3);
  ASSERT_EQ(p.calls.size(), 3u);
  ASSERT_EQ(p.calls[0].arg.size(), 4096u);
  EXPECT_EQ(p.calls[0].arg[0], 0);
  EXPECT_EQ(p.calls[0].arg[4095], static_cast<unsigned char>(4095 * 7));
  ASSERT_EQ(p.calls[1].arg.size(), 4u);
  EXPECT_EQ(memcmp(p.calls[1].arg.data(), &key, 4), 0);
  EXPECT_TRUE(p.calls[2].arg.empty());
}

TEST_F(BkTTmTest, PreAllocatedClassServesChunkedTimers) {
  ASSERT_EQ(bkTTmPreAllocNode(4, 1000), bkRtn_SUCCESS);
  EXPECT_EQ(mEnt->mMemPool->mList[0].mAllocatedNodeCnt, 1000u);
  EXPECT_EQ(bkTTmPreAllocNode(5000, 10), bkRtn_SUCCESS);  // no such class: only logged
  BkTTmTestProbe p;
  for (int i = 0; i < 1000; i++) set(p, 100 + i, 1, TTM_100Msec, nullptr, 0, 16);
  EXPECT_EQ(mEnt->mMemPool->mList[0].mAllocatedNodeCnt, 1000u);  // nothing allocated
  EXPECT_EQ(mEnt->mMemPool->mList[0].mFreeCnt, 0u);
}

TEST_F(BkTTmTest, CascadeCarriesLongTimersDownOnTime) {
  BkTTmTestProbe stay, move, far;
  stay.wheel = move.wheel = far.wheel = mRoot;
  set(stay, 409500, 1);
  set(move, 409600, 1);
  const long long farMs = 209715200LL + 409600 + 300;  // beyond the second wheel
  set(far, farMs, 1);
  // 409,500 ms stays in the finest wheel, 409,600 ms waits in the second.
  EXPECT_EQ(mRoot->mTickArray[(1000000 + 409500) % 409600 / 100].mNodeCnt, 1u);
  uint32_t inSecond = 0, inThird = 0;
  for (uint32_t i = 0; i < 512; i++) inSecond += mEnt->mTTmEnt100Msec1->mTickArray[i].mNodeCnt;
  for (uint32_t i = 0; i < 512; i++) inThird += mEnt->mTTmEnt100Msec2->mTickArray[i].mNodeCnt;
  EXPECT_EQ(inSecond, 1u);
  EXPECT_EQ(inThird, 1u);

  tick(mRoot, 4096 + 1);
  ASSERT_EQ(stay.calls.size(), 1u);
  EXPECT_EQ(stay.calls[0].tick, 1000000 + 409500);
  ASSERT_EQ(move.calls.size(), 1u);
  EXPECT_EQ(move.calls[0].tick, 1000000 + 409600);

  tick(mRoot, farMs / 100 - 4097);
  EXPECT_TRUE(far.calls.empty());
  tick(mRoot, 1);
  ASSERT_EQ(far.calls.size(), 1u);
  EXPECT_EQ(far.calls[0].tick, 1000000 + farMs);
}

TEST_F(BkTTmTest, RepeatAcrossTheCascade) {
  // A repeating timer longer than the finest wheel goes back through the cascade each time.
  BkTTmTestProbe p;
  p.wheel = mRoot;
  set(p, 500000, 3);
  tick(mRoot, 5000 * 3 + 1);
  ASSERT_EQ(p.calls.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(p.calls[i].tick, 1000000 + 500000LL * (i + 1)) << i;
}

TEST_F(BkTTmTest, MissedPeriodsAreCaughtUpInOneTick) {
  BkTTmTestProbe p;
  p.wheel = mRoot;
  unsigned int id = set(p, 100, 0);
  p.act = [&p](BkTTm *) { return p.calls.size() < 50 ? uTrue : uFalse; };
  // Put the expiry five periods behind while the node stays in its slot.
  BkTTmNode *n = mEnt->mMemPool->mIdList.mGetBkTTmData(id);
  ASSERT_NE(n, nullptr);
  n->mExpireTick -= 500;
  tick(mRoot, 2);
  // Called for the stale expiry, then once per missed period up to the current tick.
  ASSERT_EQ(p.calls.size(), 6u);
  for (const BkTTmTestSeen &s : p.calls) EXPECT_EQ(s.tick, 1000000 + 100);
  tick(mRoot, 1);
  EXPECT_EQ(p.calls.size(), 7u);
}

TEST_F(BkTTmTest, CallbackMaySetAndCancelTimers) {
  BkTTmTestProbe later, setter;
  later.wheel = setter.wheel = mRoot;
  unsigned int laterId = 0;
  setter.act = [&](BkTTm *) {
    // Set from inside: based on the tick being processed.
    EXPECT_EQ(bkTTmSet(200, 1, bkTTmTestProbeHandle, &later, &laterId, nullptr, 0, TTM_100Msec, 0),
              bkRtn_SUCCESS);
    return uFalse;
  };
  set(setter, 100, 1);
  tick(mRoot, 2);
  ASSERT_EQ(setter.calls.size(), 1u);
  tick(mRoot, 2);
  ASSERT_EQ(later.calls.size(), 1u);
  EXPECT_EQ(later.calls[0].tick, setter.calls[0].tick + 200);
}

TEST_F(BkTTmTest, PerWorldFormsAreIndependent) {
  BkWorld *other = makeWorld();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(bkMTmInit(other, TTM_10Msec), bkRtn_SUCCESS);
  BkMTmEntity *ent = nullptr;
  ASSERT_EQ(bkWorldGetMTmEntity(other, &ent), bkRtn_SUCCESS);
  ASSERT_NE(ent, mEnt);
  BkTTmTestProbe p;
  unsigned int id = 0;
  ASSERT_EQ(bkMTmSet(other, 30, 2, bkTTmTestProbeHandle, &p, &id, nullptr, 0, TTM_10Msec, 0),
            bkRtn_SUCCESS);
  BkTTm t;
  ASSERT_EQ(bkMTmGetUserTTm(other, id, &t), bkRtn_SUCCESS);
  EXPECT_EQ(t.mWorld, other);
  EXPECT_EQ(t.mRemainRpt, 2);
  EXPECT_EQ(bkMTmSet(other, 30, 2, bkTTmTestProbeHandle, &p, &id, nullptr, 0, TTM_100Msec, 0),
            bkRtn_NOTALLOC);
  EXPECT_EQ(bkMTmPreAllocNode(other, 16, 0), bkRtn_SUCCESS);
  for (int i = 0; i < 7; i++) bkTTmUnitTickHandle(other, ent->mTTmEnt10Msec->mSensorTimer);
  EXPECT_EQ(p.calls.size(), 2u);
  EXPECT_EQ(bkMTmGetUserTTm(other, id, &t), bkRtn_BADARG);
  EXPECT_EQ(bkMTmCancel(other, id), bkRtn_SUCCESS);
  EXPECT_EQ(bkMTmCancel(nullptr, id), bkRtn_BADVAL);
  EXPECT_EQ(bkMTmGetUserTTm(nullptr, id, &t), bkRtn_BADVAL);
  EXPECT_EQ(bkMTmSet(nullptr, 30, 2, bkTTmTestProbeHandle, &p, &id, nullptr, 0, TTM_10Msec, 0),
            bkRtn_BADVAL);
}

TEST_F(BkTTmTest, WorldDrivesTheWheelThroughItsSensor) {
  BkTTmTestProbe p;
  set(p, 300, 1);
  for (int i = 0; i < 10 && p.calls.empty(); i++) {
    advanceMs(100);
    ASSERT_EQ(bkWorldDispatchSensorTimers(mWorld), bkRtn_SUCCESS);
  }
  ASSERT_EQ(p.calls.size(), 1u);
}

// An empty cascade does not tick: the loop's wait has no time limit from it. A timer set then
// brings the ticks back and fires after its own time, as on a wheel that never stopped.
TEST_F(BkTTmTest, IdleWheelStopsTickingUntilATimerIsSet) {
  auto waitMs = [this] {
    timeval tout = {1000000, 999999};
    EXPECT_EQ(bkWorldMakeRequestTime(mWorld, &tout), bkRtn_SUCCESS);
    return tout.tv_sec == 1000000 ? -1L : long(tout.tv_sec * 1000 + tout.tv_usec / 1000);
  };
  auto pass = [this](long ms) {
    advanceMs(ms);
    ASSERT_EQ(bkWorldDispatchSensorTimers(mWorld), bkRtn_SUCCESS);
  };
  // The first tick finds nothing to wait for.
  pass(waitMs());
  EXPECT_EQ(mRoot->mSensorTimer->mEnabled, 0);
  EXPECT_EQ(waitMs(), -1);
  const int64_t frozen = mRoot->mCurrentTick;
  pass(5000);
  EXPECT_EQ(mRoot->mCurrentTick, frozen);

  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    BkTTmTestProbe p;
    set(p, 300, 1);
    EXPECT_EQ(waitMs(), 0);
    long waited = 0;
    for (int i = 0; i < 10 && p.calls.empty(); i++) {
      long ms = waitMs();
      ASSERT_GE(ms, 0);
      pass(ms);
      waited += ms;
    }
    ASSERT_EQ(p.calls.size(), 1u);
    EXPECT_EQ(waited, 300);
    // The expiry emptied the cascade: no more ticks.
    EXPECT_EQ(waitMs(), -1);
    pass(700);
  }

  // A repeating timer keeps it ticking until it ends.
  BkTTmTestProbe r;
  set(r, 100, 3);
  for (int i = 0; i < 3; i++) pass(waitMs() == 0 ? 0 : 100);
  for (int i = 0; i < 6 && r.calls.size() < 3; i++) {
    EXPECT_EQ(waitMs(), 100);
    pass(100);
  }
  EXPECT_EQ(r.calls.size(), 3u);
  EXPECT_EQ(waitMs(), -1);
}

// Between timers the sensor waits for the next slot that holds one, not every tick; a timer
// set meanwhile still fires after its own time, measured from when it was set.
TEST_F(BkTTmTest, SensorWaitsOverEmptySlots) {
  auto waitMs = [this] {
    timeval tout = {1000000, 999999};
    EXPECT_EQ(bkWorldMakeRequestTime(mWorld, &tout), bkRtn_SUCCESS);
    return tout.tv_sec == 1000000 ? -1L : long(tout.tv_sec * 1000 + tout.tv_usec / 1000);
  };
  // Runs the loop on the fake clock for ms: passes at each wake-up only. Returns the passes.
  auto run = [&](long ms) {
    int passes = 0;
    for (long left = ms; left > 0;) {
      long w = waitMs();
      if (w < 0 || w > left) {
        // Something else wakes the loop at the end: a pass with no timer due.
        advanceMs(left);
        EXPECT_EQ(bkWorldDispatchSensorTimers(mWorld), bkRtn_SUCCESS);
        break;
      }
      advanceMs(w);
      left -= w;
      EXPECT_EQ(bkWorldDispatchSensorTimers(mWorld), bkRtn_SUCCESS);
      passes++;
    }
    return passes;
  };
  // The empty wheel stops first, so that it starts again with the timer.
  for (int i = 0; i < 100 && mRoot->mSensorTimer->mEnabled; i++)
    run(waitMs() < 0 ? 0 : waitMs() + 1);
  ASSERT_EQ(mRoot->mSensorTimer->mEnabled, 0);
  BkTTmTestProbe every;
  every.wheel = mRoot;
  const int64_t t0 = nowMs();
  set(every, 1000, 0);
  std::vector<int64_t> at;
  every.act = [&](BkTTm *) {
    at.push_back(nowMs() - t0);
    return uTrue;
  };
  int passes = run(5050);
  ASSERT_EQ(at.size(), 5u);
  // On time within the wheel's tick, then exactly a second apart.
  EXPECT_NEAR(at[0], 1000, 100);
  for (size_t i = 1; i < at.size(); i++) EXPECT_EQ(at[i] - at[i - 1], 1000) << i;
  // A wake-up a second (and the ones that start the wheel), not ten.
  EXPECT_LE(passes, 12);

  // Set half-way through a wait: fires 300 ms later, not at the end of that wait.
  BkTTmTestProbe mid;
  mid.wheel = mRoot;
  run(450);
  const int64_t t1 = nowMs();
  int64_t midAt = -1;
  mid.act = [&](BkTTm *) {
    midAt = nowMs() - t1;
    return uFalse;
  };
  set(mid, 300, 1);
  run(400);
  EXPECT_GE(midAt, 300);
  EXPECT_LE(midAt, 400);
  EXPECT_EQ(at.size(), 5u);
}

TEST_F(BkTTmTest, ClockFallsBackToRealtimeForGood) {
  timeval tv;
  ASSERT_EQ(bkTTmGetHighResClk(&tv, uFalse), 0);
  EXPECT_EQ(tv.tv_sec, nowMs() / 1000);
  EXPECT_EQ(bkTTmGetHighResClk(uTrue), nowMs() * 1000000);
  advanceMs(1500);
  ASSERT_EQ(bkTTmGetHighResClk(&tv, uTrue), 0);  // cached: the old reading
  EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, nowMs() - 1500);
  EXPECT_EQ(bkTTmGetHighResClk(nullptr, uFalse), -1);

  gMonotonicRefused = true;
  timespec ts;
  EXPECT_EQ(bkTTmGetMonotonicLinux(&ts), 0);
  EXPECT_EQ(clk_id, CLOCK_REALTIME);
  gMonotonicRefused = false;
  gRealtimeRefused = true;  // no further fallback: a failure is reported
  EXPECT_EQ(bkTTmGetMonotonicLinux(&ts), -1);
  EXPECT_EQ(bkTTmGetHighResClk(uFalse), 0);
  gRealtimeRefused = false;
  clk_id = CLOCK_MONOTONIC;
}
