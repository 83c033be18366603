/*
 * Tests an event loop, the world, from its time and descriptor-set helpers up to a full run. Most
 * tests build a world with makeWorld(), register sensors on it, move the fake clock with
 * advanceMs() or advanceUs() and run one pass with step(). Handlers append labels to the shared
 * gCalls, so the order and number of calls can be compared afterwards, which is why tests clear it
 * first. Tests that build several worlds delete the current one and null the pointer before the
 * next round. The TEST_P cases repeat the same checks for each world type they are instantiated
 * with.
 */
#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>

#include "BkTestWorld.h"

using namespace bktest;

namespace {

struct TvCase {
  timeval a, b, sum, diff;
};

TEST(BkTimeval, ArithmeticNormalisesMicroseconds) {
  // Row one borrows: 100 - 200 is negative, so one second is turned into 1000000 us, leaving {1,
  // 999900}. Row two carries: 600000 + 500000 = 1100000 gives {3, 100000}. Row three's sum is
  // exactly one million microseconds and has to become {1, 0}.
  const TvCase cases[] = {
      {{5, 100}, {3, 200}, {8, 300}, {1, 999900}},
      {{1, 600000}, {1, 500000}, {3, 100000}, {0, 100000}},
      {{0, 999999}, {0, 1}, {1, 0}, {0, 999998}},
      {{2, 0}, {0, 999999}, {2, 999999}, {1, 1}},
  };
  for (const TvCase &c : cases) {
    timeval s = c.a + c.b;
    timeval d = c.a - c.b;
    EXPECT_EQ(c.sum.tv_sec, s.tv_sec);
    EXPECT_EQ(c.sum.tv_usec, s.tv_usec);
    EXPECT_EQ(c.diff.tv_sec, d.tv_sec);
    EXPECT_EQ(c.diff.tv_usec, d.tv_usec);
    // The compound operators must undo each other, including a carry followed by a borrow, so the
    // value ends where it started.
    timeval acc = c.a;
    acc += c.b;
    acc -= c.b;
    EXPECT_EQ(c.a.tv_sec, acc.tv_sec);
    EXPECT_EQ(c.a.tv_usec, acc.tv_usec);
  }
}

TEST(BkTimeval, TimeStampForms) {
  // The expected strings are in UTC, so the zone is pinned, and tzset() makes the C library pick
  // it up. It is not restored, so later tests in this process see UTC too.
  setenv("TZ", "UTC", 1);
  tzset();
  timeval tv = {1709474709, 123};  // 2024-03-03 14:05:09 UTC
  char buf[32];
  // The flag adds the month and day in front. Microseconds are padded to six digits, so 123 prints
  // as 000123.
  ASSERT_EQ(bkRtn_SUCCESS, bkUtilGetTimeStr(buf, &tv, uTrue));
  EXPECT_STREQ("0303_140509_000123", buf);
  ASSERT_EQ(bkRtn_SUCCESS, bkUtilGetTimeStr(buf, &tv, uFalse));
  EXPECT_STREQ("140509_000123", buf);
  EXPECT_EQ(bkRtn_BADARG, bkUtilGetTimeStr(nullptr, &tv, uTrue));
}

TEST(BkFdSetCheck, WalksSetBitsInOrderAcrossWordsAndBytes) {
  fd_set set;
  FD_ZERO(&set);
  // The values sit on the edges of the set's storage: 7 and 8 straddle a byte, 63 and 64 a 64-bit
  // word, 511 is the last bit of its word, and 1023 is the last bit of a 1024-bit set.
  const int fds[] = {0, 7, 8, 63, 64, 200, 511, 1023};
  for (int fd : fds) FD_SET(fd, &set);
  BkFdSetCheck it;
  it.mInit(&set);
  for (int fd : fds) EXPECT_EQ(fd, it.mNext());
  // -2 marks the end, and asking again must keep returning it instead of running past the set.
  EXPECT_EQ(-2, it.mNext());
  EXPECT_EQ(-2, it.mNext());

  FD_ZERO(&set);
  // A second mInit() restarts the same iterator. With no bits set, the first call already reports
  // the end.
  it.mInit(&set);
  EXPECT_EQ(-2, it.mNext());
}

// ---- creation ----

TEST_F(BkWorldTest, OptionDefaultsAndRefusals) {
  BkWorldOpt opt;
  // The pattern makes any write by the refused call visible in the memcmp below.
  memset(&opt, 0x5A, sizeof(opt));
  BkWorldOpt before = opt;
  EXPECT_EQ(bkRtn_BADVAL, bkWorldOptSetDefault((BkWorldType)4, &opt));
  EXPECT_EQ(0, memcmp(&before, &opt, sizeof(opt)));
  EXPECT_EQ(bkRtn_BADARG, bkWorldOptSetDefault(bkWorld_Select, nullptr));

  ASSERT_EQ(bkRtn_SUCCESS, bkWorldOptSetDefault(bkWorld_Select, &opt));
  EXPECT_EQ(uTrue, opt.mIsUseSignalHandler);
  EXPECT_EQ(256u, opt.mMaxEleNum0);
  EXPECT_EQ(10u, opt.mGrowNum0);
  EXPECT_EQ(256u, opt.mMaxEleNum1);
  EXPECT_EQ(10u, opt.mGrowNum1);
  EXPECT_EQ(100u, opt.mDispatchNum);
  EXPECT_EQ(uFalse, opt.mIsUseStFdHandler);
  EXPECT_EQ(0, opt.mMaxPollFdVal);
  // The same struct is filled again, so mMaxPollFdVal moving from 0 to 256 shows that this default
  // depends on the world type.
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldOptSetDefault(bkWorld_DevPoll, &opt));
  EXPECT_EQ(256, opt.mMaxPollFdVal);
}

TEST_F(BkWorldTest, InitRefusesBadInputAndFirstWorldIsGlobal) {
  BkWorldOpt opt;
  bkWorldOptSetDefault(bkWorld_Select, &opt);
  opt.mIsUseSignalHandler = uFalse;
  // argv holds non-const char pointers, so the name needs a writable array. A null entry ends the
  // list, as in main().
  char name[] = "QALM";
  char *argv[] = {name, nullptr};
  BkWorld *w = nullptr;
  // Each call spoils one argument and keeps the others valid, so the return code can be tied to
  // that argument. Neither the result pointer nor g_World may change on a refusal.
  EXPECT_EQ(bkRtn_BADARG, bkWorldInit(bkWorld_Select, 0, argv, opt, &w));
  EXPECT_EQ(bkRtn_BADARG, bkWorldInit(bkWorld_Select, 1, nullptr, opt, &w));
  EXPECT_EQ(bkRtn_BADARG, bkWorldInit(bkWorld_Select, 1, argv, opt, nullptr));
  EXPECT_EQ(bkRtn_BADVAL, bkWorldInit((BkWorldType)7, 1, argv, opt, &w));
  EXPECT_EQ(nullptr, w);
  EXPECT_EQ(nullptr, g_World);

  makeWorld();
  EXPECT_EQ(world, g_World);
  // progName is only the last path component, while the stack trace keeps the full path of an
  // absolute program name.
  EXPECT_STREQ("QALM", world->progName);
  EXPECT_STREQ("/opt/qalm/bin/QALM", world->mStackTrace->mExecutableFileName);
  EXPECT_EQ(uTrue, world->running);
  EXPECT_EQ(bkWorld_Select, world->mType);

  BkWorld *second = nullptr;
  // A later world must not displace the first one in g_World. This one is owned by the test
  // itself, hence the unique_ptr.
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldInit(bkWorld_Select, 1, argv, opt, &second));
  std::unique_ptr<BkWorld> hold(second);
  EXPECT_EQ(world, g_World);
  // A relative program name is anchored at the working directory.
  char cwd[256];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  EXPECT_EQ(std::string(cwd) + "/QALM", second->mStackTrace->mExecutableFileName);
}

TEST_F(BkWorldTest, GettersRefuseNulls) {
  makeWorld();
  timeval tv;
  EXPECT_EQ(bkRtn_BADARG, bkWorldGetEventTime(nullptr, &tv));
  EXPECT_EQ(bkRtn_BADARG, bkWorldGetEventTime(world, nullptr));
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldGetEventTime(world, &tv));
  EXPECT_EQ(gNow.tv_sec, tv.tv_sec);
  Boolean *running = nullptr;
  // The getter hands out the address of the world's own field, not a copy. That is what lets a
  // handler stop the loop by writing through it.
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldGetRunningFlag(world, &running));
  EXPECT_EQ(&world->running, running);
  EXPECT_EQ(bkRtn_BADARG, bkWorldRun(nullptr));
}

// ---- timeout of a pass ----

TEST_F(BkWorldTest, TimeoutFollowsTheNearestTimerWithOneMillisecondFloor) {
  makeWorld();
  BkFdsInfo info;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
  EXPECT_EQ(1000000, info.mSelect.mTimeout.tv_sec);  // no timer: the no-limit value
  EXPECT_EQ(999999, info.mSelect.mTimeout.tv_usec);

  // Due 2000 us from now. After 1700 us only 300 us remain, which the request raises to its floor
  // of 1000 us.
  addTimer(noteTimer, 2, 100);
  advanceUs(1700);  // due in 300 us
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
  EXPECT_EQ(0, info.mSelect.mTimeout.tv_sec);
  EXPECT_EQ(1000, info.mSelect.mTimeout.tv_usec);

  // The caller passes in the longest wait it accepts, here the no-limit value, and gets back the
  // shorter time to the nearest timer.
  timeval raw = {1000000, 999999};
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequestTime(world, &raw));
  EXPECT_EQ(0, raw.tv_sec);
  EXPECT_EQ(300, raw.tv_usec);  // no floor when asked for the time alone

  // 2200 us have now passed for a timer due at 2000 us. The floor does not apply to an overdue
  // timer: the wait has to be zero so that it is served at once.
  advanceUs(500);  // overdue
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
  EXPECT_EQ(0, info.mSelect.mTimeout.tv_sec);
  EXPECT_EQ(0, info.mSelect.mTimeout.tv_usec);

  EXPECT_EQ(bkRtn_BADARG, bkWorldMakeRequestTime(world, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkWorldMakeRequest(nullptr, &info));
}

// ---- timers ----

TEST_P(BkAnyWorldTest, TimerFiresOnItsRhythmAndDisabledTimerWaits) {
  makeWorld();
  gCalls.clear();
  // The first expiry uses the initial 50 ms and the later ones the reload of 100 ms. Stopping at
  // 99 ms and then adding 1 ms pins the exact moment of the second firing.
  BkSensorTimer *t = addTimer(noteTimer, 50, 100);
  step();
  EXPECT_TRUE(gCalls.empty());
  advanceMs(50);
  step();
  EXPECT_EQ(1u, gCalls.size());
  advanceMs(99);
  step();
  EXPECT_EQ(1u, gCalls.size());
  advanceMs(1);
  step();
  EXPECT_EQ(2u, gCalls.size());

  ASSERT_EQ(bkRtn_SUCCESS, bkSensorTimerDisable(t));
  // Five periods go by while the timer is disabled, and none of them may be made up for.
  advanceMs(500);
  step();
  EXPECT_EQ(2u, gCalls.size());
  // Enabling re-bases on the event time and the reload, not the initial interval.
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorTimerEnable(t));
  timeval expect = world->eventTime + timeval{0, 100000};
  EXPECT_EQ(expect.tv_sec, t->mNextTo.tv_sec);
  EXPECT_EQ(expect.tv_usec, t->mNextTo.tv_usec);
}

TEST_P(BkAnyWorldTest, ZeroIntervalTimerFiresEveryPass) {
  makeWorld();
  gCalls.clear();
  // The clock stands still here, so the next expiry equals the current time after each firing. The
  // timer must still fire just once per pass and not spin inside one.
  addTimer(noteTimer, 0, 0);
  for (int i = 0; i < 5; i++) step();
  EXPECT_EQ(5u, gCalls.size());
}

TEST_P(BkAnyWorldTest, CountedTimerFiresItsCountThenFreesItsSlot) {
  makeWorld();
  gCalls.clear();
  // The loop below offers five expiries for a count of three. The last two show that nothing fires
  // once the count is used up; t is not read after that because its slot has been released.
  BkSensorTimer *t = addTimer(noteTimer, 100, 100, 3);
  EXPECT_EQ(3u, t->mRemainNum);
  for (int i = 0; i < 5; i++) {
    advanceMs(100);
    step();
  }
  EXPECT_EQ(3u, gCalls.size());
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
}

// Lateness beyond the guard restarts the rhythm from now; within it the rhythm is kept.
TEST_P(BkAnyWorldTest, LateGuardDecidesTheNextExpiry) {
  struct Case {
    long lateMs;
    bool restarts;
  };
  for (Case c : {Case{5000, true}, Case{2000, false}}) {
    SCOPED_TRACE(c.lateMs);
    makeWorld();
    gCalls.clear();
    BkSensorTimer *t = addTimer(noteTimer, 100, 100);
    // Saved before the pass, which overwrites mNextTo.
    timeval due = t->mNextTo;
    advanceMs(100 + c.lateMs);
    step();
    ASSERT_EQ(1u, gCalls.size());
    // At 5000 ms late the next expiry is the current time plus 100 ms. At 2000 ms late it is the
    // old due time plus 100 ms, which is still 1900 ms behind the clock.
    timeval expect = (c.restarts ? gNow : due) + timeval{0, 100000};
    EXPECT_EQ(expect.tv_sec, t->mNextTo.tv_sec);
    EXPECT_EQ(expect.tv_usec, t->mNextTo.tv_usec);
    if (!c.restarts) {
      // Still in the past: fires again in the next pass.
      step();
      EXPECT_EQ(2u, gCalls.size());
    }
    delete world;
    world = nullptr;
  }
}

TEST_P(BkAnyWorldTest, ClockGoingBackPullsTimersInAfterTheFirstDispatch) {
  makeWorld();
  gCalls.clear();
  // Next expiry 10 s ahead, reload 100 ms, guard 3000 ms: beyond the early guard of 3.1 s.
  BkSensorTimer *t = addTimer(noteTimer, 10000, 100);
  timeval far = t->mNextTo;
  Request r;
  // An expiry this far ahead is taken as it stands until a dispatch has happened, so the request
  // still waits the full 10000 ms.
  makeRequest(r);
  EXPECT_EQ(far.tv_sec, t->mNextTo.tv_sec);  // first pass: nothing re-based
  EXPECT_EQ(0, t->mIsAdjust);
  EXPECT_EQ(10000u, requestTimeoutMs(r));

  step();  // the first dispatch
  makeRequest(r);
  // After a dispatch, an expiry 10 s ahead is beyond the 3.1 s limit and is read as a clock that
  // went back. It is pulled in to one reload from now, and mIsAdjust records this until the timer
  // fires.
  timeval expect = gNow + timeval{0, 100000};
  EXPECT_EQ(expect.tv_sec, t->mNextTo.tv_sec);
  EXPECT_EQ(expect.tv_usec, t->mNextTo.tv_usec);
  EXPECT_EQ(1, t->mIsAdjust);
  EXPECT_EQ(100u, requestTimeoutMs(r));

  advanceMs(100);
  step();
  EXPECT_EQ(1u, gCalls.size());
  EXPECT_EQ(0, t->mIsAdjust);
}

// A counted timer whose handler unregisters it, or hands its slot to a new timer, at the
// last firing: the loop must leave the slot to its new owner.
struct Reuse {
  BkSensorTimer *replacement = nullptr;
  bool reRegister = false;
};

void unregisterSelf(BkWorld *w, BkSensorTimer *t) {
  // Fetched before the unregister, after which the slot may already belong to another timer.
  Reuse *r = static_cast<Reuse *>(t->mUserPtr);
  // The loop lowers mRemainNum before it calls the handler, so the last firing sees 0. With a
  // count of 2, the first firing sees 1 and returns here.
  if (t->mRemainNum != 0) return;
  bkWorldUnregister(w, t);
  if (r->reRegister) {
    BkSensorTimerOpt opt;
    bkSensorTimerOptSetDefault(&opt);
    opt.mHandleTimer = noteTimer;
    opt.mInitial = 1000;
    opt.mReload = 1000;
    opt.mRepeatNum = 2;
    bkWorldRegister(w, &opt, &r->replacement);
  }
}

TEST_P(BkAnyWorldTest, CountedTimerReleaseSparesASlotReusedByItsHandler) {
  for (bool reRegister : {false, true}) {
    SCOPED_TRACE(reRegister);
    makeWorld();
    gCalls.clear();
    Reuse r;
    r.reRegister = reRegister;
    BkSensorTimer *t = addTimer(unregisterSelf, 10, 10, 2, &r);
    // Kept by value, because t points into a slot that is released and may be handed out again.
    const uint32_t id = t->mId;
    advanceMs(10);
    step();
    advanceMs(10);
    step();
    if (reRegister) {
      ASSERT_NE(nullptr, r.replacement);
      EXPECT_EQ(id, r.replacement->mId);  // same slot, new registration
      EXPECT_EQ(1u, world->sTimerArray->mHoldNum);
      EXPECT_EQ(2u, r.replacement->mRemainNum);
      advanceMs(1000);
      step();
      // unregisterSelf records nothing, so the single entry comes from the replacement's noteTimer
      // and proves that it is still live.
      EXPECT_EQ(1u, gCalls.size());
    } else {
      EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
    }
    delete world;
    world = nullptr;
  }
}

TEST_P(BkAnyWorldTest, TimerWithoutHandlerIsCountedAndStays) {
  makeWorld();
  // An initial interval of 0 makes the line due in the first pass.
  BkSensorTimer *t = addTimer(nullptr, 0, 10);
  uint32_t inv = world->sInvNum;
  step();
  EXPECT_EQ(inv + 2, world->sInvNum);  // set to 1 by the first dispatch, then one for the line
  EXPECT_EQ(1u, world->sTimerArray->mHoldNum);
  EXPECT_EQ(1, t->mEnabled);
}

// ---- descriptor dispatch ----

TEST_F(BkWorldTest, DispatchOrderIsPriorityThenWriteReadSt) {
  makeWorld(false, true);
  gCalls.clear();
  Pipe r0, r1, s0, s1;
  int w0[2], w1[2];
  // A fresh stream socket is writable at once, so the write sensors are ready without any
  // preparation, unlike the pipes, which need fill().
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, w0));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, w1));
  // Registered in the opposite of the expected order.
  addSt(s1.rd, 1, noteSt, (void *)"st1");
  addRd(r1.rd, 1, noteRd, (void *)"rd1");
  addWr(w1[0], 1, noteWr, (void *)"wr1");
  BkSensorStFd *st0 = addSt(s0.rd, 0, noteSt, (void *)"st0");
  addRd(r0.rd, 0, noteRd, (void *)"rd0");
  addWr(w0[0], 0, noteWr, (void *)"wr0");
  BkSensorStFd *moved = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldExchange(world, st0, &moved));
  // The pointer of this sensor was not kept when it was registered. It is found again as the used
  // slot among the priority 1 St sensors, with mMaxEleId as the walk bound.
  BkSensorStFd *st1 = nullptr;
  for (uint32_t i = 0; i < world->sStDiFdArray[1]->mMaxEleId; i++)
    if (world->sStDiFdArray[1]->mArray[i]->mIsUsed) st1 = &world->sStDiFdArray[1]->mArray[i]->mObj;
  ASSERT_NE(nullptr, st1);
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldExchange(world, st1, &moved));
  r0.fill();
  r1.fill();
  s0.fill();
  s1.fill();
  EXPECT_EQ(6, step());
  const std::vector<std::string> expect = {"wr0", "rd0", "st0", "wr1", "rd1", "st1"};
  EXPECT_EQ(expect, gCalls);
  for (int fd : {w0[0], w0[1], w1[0], w1[1]}) close(fd);
}

// The pass ends once more handlers than the cap ran; what is left waits for the next pass.
TEST_P(BkAnyWorldTest, DispatchCapEndsThePassAndLeavesTheRestReady) {
  makeWorld(false, false, 100);
  gCalls.clear();
  std::vector<std::unique_ptr<Pipe>> pipes;
  for (int i = 0; i < 150; i++) {
    pipes.push_back(std::make_unique<Pipe>());
    ASSERT_GE(pipes.back()->rd, 0);
    addRd(pipes.back()->rd, 0, noteRd, (void *)"p0");
    pipes.back()->fill();
  }
  Pipe low;
  addRd(low.rd, 1, noteRd, (void *)"p1");
  low.fill();
  // The wait reports all 151 ready descriptors, but the pass stops when the number of handlers run
  // exceeds 100, so 101 of them are called.
  EXPECT_EQ(151, step());
  EXPECT_EQ(101u, gCalls.size());
  // Priorities order only the select dispatch; the back-ends walk their own order.
  if (type == bkWorld_Select) {
    // All 150 priority 0 sensors come first and only 101 calls are made, so priority 1 is not
    // reached.
    EXPECT_EQ(0, std::count(gCalls.begin(), gCalls.end(), "p1"));
  }
  gCalls.clear();
  // Nothing was read: every descriptor is reported again.
  EXPECT_EQ(151, step());
  EXPECT_EQ(101u, gCalls.size());
}

// Slot order and descriptor order differ: which one the calls follow shows the walk taken.
TEST_F(BkWorldTest, ReadDispatchWalksTheArrayOnlyWhenShortAndFewAreReady) {
  struct Case {
    int sensors;
    int ready;
    bool arrayWalk;
  };
  // The first row sits on both limits, 32 sensors and 16 ready. Each of the others passes just one
  // limit by one, so either condition alone must switch the walk.
  const Case cases[] = {{32, 16, true}, {33, 16, false}, {32, 17, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sensors << " sensors, " << c.ready << " ready");
    makeWorld();
    gCalls.clear();
    std::vector<std::unique_ptr<Pipe>> pipes;
    // The pipes are made before any sensor is registered, so that slot order can be chosen freely
    // below. The test relies on pipe() giving out rising descriptor numbers.
    for (int i = 0; i < c.sensors; i++) pipes.push_back(std::make_unique<Pipe>());
    // Slot i gets the pipe with the i-th highest read descriptor.
    std::vector<std::string> names(c.sensors);
    for (int i = 0; i < c.sensors; i++) {
      Pipe &p = *pipes[c.sensors - 1 - i];
      names[i] = std::to_string(p.rd);
      // The sensor holds the raw c_str() pointer, so names is sized once up front and its strings
      // are not touched again while the world exists.
      addRd(p.rd, 0, noteRd, (void *)names[i].c_str());
    }
    // The ready ones: the first `ready` slots.
    for (int i = 0; i < c.ready; i++) pipes[c.sensors - 1 - i]->fill();
    step();
    ASSERT_EQ((size_t)c.ready, gCalls.size());
    std::vector<std::string> bySlot(names.begin(), names.begin() + c.ready);
    // Slots hold falling descriptor numbers, so rising descriptor order is the slot order
    // reversed.
    std::vector<std::string> byFd(bySlot.rbegin(), bySlot.rend());
    EXPECT_EQ(c.arrayWalk ? bySlot : byFd, gCalls);
    delete world;
    world = nullptr;
  }
}

struct Victim {
  BkSensorRdFd *other = nullptr;
};

void unregisterOther(BkWorld *w, BkSensorRdFd *s) {
  Victim *v = static_cast<Victim *>(s->mUserPtr);
  gCalls.push_back("killer");
  if (v->other) bkWorldUnregister(w, v->other);
  // Cleared so that another call of this handler does not unregister the same sensor twice.
  v->other = nullptr;
}

// Two ready descriptors whose handlers each unregister the other: whichever the back-end
// serves first, the other is not called.
struct Pair {
  BkSensorRdFd *a = nullptr;
  BkSensorRdFd *b = nullptr;
  bool done = false;
};

void unregisterPartner(BkWorld *w, BkSensorRdFd *s) {
  Pair *p = static_cast<Pair *>(s->mUserPtr);
  // Recorded before the assertion, so a wrong second call also shows up in gCalls. A failed ASSERT
  // only leaves this handler, not the test.
  gCalls.push_back("first");
  ASSERT_FALSE(p->done);
  p->done = true;
  bkWorldUnregister(w, s == p->a ? p->b : p->a);
}

TEST_P(BkAnyWorldTest, SensorUnregisteredByAnEarlierHandlerOfThePassIsNotCalled) {
  makeWorld();
  gCalls.clear();
  Pipe a, b;
  Pair pair;
  pair.a = addRd(a.rd, 0, unregisterPartner, &pair);
  pair.b = addRd(b.rd, 0, unregisterPartner, &pair);
  a.fill();
  b.fill();
  // Both descriptors were ready when the wait returned, so the count is 2 even though only one
  // handler runs.
  EXPECT_EQ(2, step());
  const std::vector<std::string> expect = {"first"};
  EXPECT_EQ(expect, gCalls);
}

// Empties the descriptor so that it is not reported again in the next pass.
void noteAndDrain(BkWorld *, BkSensorRdFd *s) {
  char buf[16];
  ssize_t n = read(s->mFd, buf, sizeof(buf));
  (void)n;
  gCalls.push_back(static_cast<const char *>(s->mUserPtr));
}

// Read and write sensors on one descriptor, and on other descriptors, are all served.
TEST_P(BkAnyWorldTest, ReadAndWriteSensorsOfOneDescriptorAreBothServed) {
  makeWorld();
  gCalls.clear();
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  Pipe other;
  addRd(sp[0], 0, noteAndDrain, (void *)"rd");
  BkSensorWrFd *wr = addWr(sp[0], 1, noteWr, (void *)"wr");
  addRd(other.rd, 1, noteAndDrain, (void *)"other");
  ASSERT_EQ(1, write(sp[1], "m", 1));
  other.fill();
  step();
  // The serving order differs between back-ends, so a sorted copy is compared: this test is about
  // who is called, not when.
  std::vector<std::string> got = gCalls;
  std::sort(got.begin(), got.end());
  const std::vector<std::string> all = {"other", "rd", "wr"};
  EXPECT_EQ(all, got);

  // Without output waiting the write sensor is disabled and nothing else is ready.
  bkSensorWrFdDisable(wr);
  gCalls.clear();
  // Both read sensors drained their input in the first pass, so with the writer disabled nothing
  // is left to report.
  EXPECT_EQ(0, step());
  EXPECT_TRUE(gCalls.empty());
  bkSensorWrFdEnable(wr);
  step();
  const std::vector<std::string> wrOnly = {"wr"};
  EXPECT_EQ(wrOnly, gCalls);
  close(sp[0]);
  close(sp[1]);
}

TEST_F(BkWorldTest, SensorUnregisteredByAnEarlierHandlerIsNotCalled) {
  for (int walk = 0; walk < 2; walk++) {
    SCOPED_TRACE(walk == 0 ? "array walk" : "descriptor walk");
    makeWorld();
    gCalls.clear();
    std::vector<std::unique_ptr<Pipe>> filler;
    if (walk == 1)  // a walk bound above 32 takes the descriptor walk
      for (int i = 0; i < 33; i++) {
        // The fillers get no data and so are not ready; they only raise the number of sensors past
        // 32.
        filler.push_back(std::make_unique<Pipe>());
        addRd(filler.back()->rd, 0, noteRd, (void *)"filler");
      }
    // a is opened and registered before b, so the killer comes first both by slot and by
    // descriptor.
    Pipe a, b;
    Victim v;
    addRd(a.rd, 0, unregisterOther, &v);
    // Set after the killer is registered but before any pass. The handler reads it through the
    // pointer at dispatch time.
    v.other = addRd(b.rd, 0, noteRd, (void *)"victim");
    a.fill();
    b.fill();
    step();
    const std::vector<std::string> expect = {"killer"};
    EXPECT_EQ(expect, gCalls);
    delete world;
    world = nullptr;
  }
}

TEST_P(BkAnyWorldTest, WaitThatTimesOutServesTimersOnly) {
  makeWorld();
  gCalls.clear();
  Pipe p;
  addRd(p.rd, 0, noteRd, (void *)"rd");
  // Due at once, so the wait gets a zero timeout and returns with no descriptor ready, the pipe
  // being empty.
  addTimer(noteTimer, 0, 1000);
  EXPECT_EQ(0, step());
  const std::vector<std::string> expect = {"timer"};
  EXPECT_EQ(expect, gCalls);
}

// ---- the loop itself ----

void stopAfterThree(BkWorld *w, BkSensorTimer *t) {
  int *n = static_cast<int *>(t->mUserPtr);
  // Clearing the flag does not break off the current pass; the loop notices it afterwards. The
  // timer fires once per pass, so the count stays at 3.
  if (++*n == 3) {
    Boolean *running = nullptr;
    bkWorldGetRunningFlag(w, &running);
    *running = uFalse;
  }
}

TEST_P(BkAnyWorldTest, RunEndsAfterTheRunningFlagIsCleared) {
  makeWorld();
  int n = 0;
  // A repeat number of 0 sets no limit on the firings; only the running flag ends this loop.
  addTimer(stopAfterThree, 0, 0, 0, &n);
  EXPECT_EQ(bkRtn_SUCCESS, bkWorldRun(world));
  EXPECT_EQ(3, n);
}

// A descriptor closed behind the world's back: the loop drops its sensors, keeps the others
// and their descriptors, and goes on.
TEST_F(BkWorldTest, FailedWaitDropsOnlySensorsOfClosedDescriptors) {
  makeWorld(false, true);
  gCalls.clear();
  Pipe good;
  int bad[2];
  ASSERT_EQ(0, pipe(bad));
  close(bad[1]);
  addRd(good.rd, 0, noteRd, (void *)"good");
  BkSensorRdFd *badRd = addRd(bad[0], 1, noteRd, (void *)"bad");
  // The loop will release this slot, so the id is saved to look at the slot afterwards.
  const uint32_t badId = badRd->mId;
  BkSensorWrFd *goodWr = addWr(good.wr, 0, nullptr);
  // An empty pipe is writable all the time. Disabled, this sensor stays registered without being
  // ready in each pass.
  bkSensorWrFdDisable(goodWr);
  // select() fails with EBADF for the whole set when one descriptor is closed, so nothing can be
  // served until the bad sensor is gone.
  close(bad[0]);

  int n = 0;
  addTimer(stopAfterThree, 0, 0, 0, &n);
  EXPECT_EQ(bkRtn_SUCCESS, bkWorldRun(world));
  EXPECT_EQ(3, n);
  EXPECT_EQ(uFalse, world->sRdFdArray[1]->mArray[badId]->mIsUsed);
  EXPECT_EQ(1u, world->sRdFdArray[0]->mHoldNum);
  EXPECT_EQ(1u, world->sWrFdArray[0]->mHoldNum);
  // fcntl() returns -1 for a closed descriptor, so this shows that the recovery did not close the
  // healthy ones.
  EXPECT_NE(-1, fcntl(good.rd, F_GETFD));
  EXPECT_NE(-1, fcntl(good.wr, F_GETFD));
  // -1 in the descriptor-to-slot table means no sensor, so a later descriptor with the same number
  // starts with no stale entry.
  EXPECT_EQ(-1, world->sFd2RdArrayIdxArray[1][bad[0]]);
}

TEST_P(BkAnyWorldTest, CleanedUpWorldRefusesRegistrationAndStopsItsLoop) {
  makeWorld();
  // Due in each pass, so it would fire in the final step() if the clean-up left it reachable.
  addTimer(noteTimer, 0, 0);
  EXPECT_EQ(bkRtn_BADARG, bkWorldCleanUp(nullptr));
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldCleanUp(world));
  EXPECT_EQ(nullptr, world->sTimerArray);
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  BkSensorTimer *t = nullptr;
  // With the timer array gone there is no slot to give out. The refusal leaves the caller's
  // pointer alone.
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldRegister(world, &opt, &t));
  EXPECT_EQ(nullptr, t);
  step();  // nothing left to serve, and nothing breaks
}

}  // namespace
