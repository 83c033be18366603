/*
 * Exercises a world's sensors through their life (registration, enabling and disabling, exchange,
 * unregistration) and then the slot arrays that store them. A test builds the world with
 * makeWorld, adds sensors through the add helpers and calls step to run one pass; the value step
 * returns is compared with the number of sensors found ready. The note handlers record their calls
 * in the global gCalls, so a test that checks it clears it first. The array tests at the end need
 * no world: they allocate and free ids directly and read the reason for a refusal from errorData
 * right after the failing call.
 */
#include <sys/socket.h>

#include <memory>
#include <string>

#include "BkTestWorld.h"

using namespace bktest;

namespace {

// Each bad pair is tried on the read, write and St paths, and afterwards the arrays must be as
// empty as before, so a refusal may leave no half-registered sensor behind.
TEST_F(BkWorldTest, RegistrationRefusesWhatTheSetsCannotHold) {
  makeWorld(false, true);
  struct Case {
    int fd;
    uint8_t pri;
  };
  // Descriptors must lie in 0..1023 and priorities in 0..1. The first three pairs break only the
  // descriptor rule, the last two only the priority rule, so each check is proved by itself.
  const Case bad[] = {{-1, 0}, {1024, 0}, {5000, 1}, {3, 2}, {3, 255}};
  for (const Case &c : bad) {
    SCOPED_TRACE(::testing::Message() << "fd " << c.fd << " pri " << (int)c.pri);
    BkSensorRdFdOpt rdOpt;
    bkSensorRdFdOptSetDefault(&rdOpt);
    rdOpt.mFd = c.fd;
    rdOpt.mPri = c.pri;
    BkSensorRdFd *rd = nullptr;
    EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, &rdOpt, &rd));
    EXPECT_EQ(nullptr, rd);
    BkSensorWrFdOpt wrOpt;
    bkSensorWrFdOptSetDefault(&wrOpt);
    wrOpt.mFd = c.fd;
    wrOpt.mPri = c.pri;
    BkSensorWrFd *wr = nullptr;
    EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, &wrOpt, &wr));
    EXPECT_EQ(nullptr, wr);
    BkSensorStFdOpt stOpt;
    bkSensorStFdOptSetDefault(&stOpt);
    stOpt.mFd = c.fd;
    stOpt.mPri = c.pri;
    BkSensorStFd *st = nullptr;
    EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, &stOpt, &st));
    EXPECT_EQ(nullptr, st);
  }
  for (int p = 0; p < 2; p++) {
    EXPECT_EQ(0u, world->sRdFdArray[p]->mHoldNum);
    EXPECT_EQ(0u, world->sWrFdArray[p]->mHoldNum);
    EXPECT_EQ(0u, world->sStDiFdArray[p]->mHoldNum);
  }
  // -1 stands for no read descriptor at all. A refused 1024 or 5000 must not have raised the
  // maximum.
  EXPECT_EQ(-1, world->sRdFdMaxFd);

  // The world-level step refuses them as well.
  BkSensorRdFd direct(world, noteRd, 1024, 0, nullptr, nullptr);
  // Sensors built by hand skip the option structs, so this reaches the range check inside
  // sRegister itself, which answers with null instead of a return code.
  EXPECT_EQ(nullptr, world->sRegister(&direct));
  BkSensorWrFd directWr(world, noteWr, -1, 0, nullptr, nullptr);
  EXPECT_EQ(nullptr, world->sRegister(&directWr));

  // The edges that do fit.
  EXPECT_NE(nullptr, addRd(0, 0, noteRd));
  // No step follows, so descriptor 1023 need not be open; only the bookkeeping is tested.
  EXPECT_NE(nullptr, addRd(1023, 1, noteRd));
}

TEST_F(BkWorldTest, RegistrationRefusesNullArgumentsAndWritesNothing) {
  makeWorld();
  BkSensorTimerOpt tOpt;
  bkSensorTimerOptSetDefault(&tOpt);
  // A non-null marker that is never dereferenced. Starting from null would hide a refused call
  // that stores null in the output; with the marker any write shows up.
  BkSensorTimer *sentinel = reinterpret_cast<BkSensorTimer *>(0x1);
  BkSensorTimer *t = sentinel;
  EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(nullptr, &tOpt, &t));
  EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, (BkSensorTimerOpt *)nullptr, &t));
  EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, &tOpt, (BkSensorTimer **)nullptr));
  EXPECT_EQ(sentinel, t);
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);

  EXPECT_EQ(bkRtn_BADARG, bkSensorTimerOptSetDefault(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkSensorRdFdOptSetDefault(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkSensorWrFdOptSetDefault(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkSensorStFdOptSetDefault(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkWorldUnregister(world, (BkSensorTimer *)nullptr));
  // 0x10 is no real sensor, so the null world has to be refused before the sensor pointer is
  // followed.
  EXPECT_EQ(bkRtn_BADARG, bkWorldUnregister(nullptr, (BkSensorRdFd *)0x10));
  EXPECT_EQ(bkRtn_BADARG, bkSensorTimerEnable(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkSensorRdFdGetFd(nullptr, nullptr));
}

TEST_F(BkWorldTest, OptionDefaultsBuildTheSensors) {
  makeWorld();
  BkSensorTimerOpt t;
  bkSensorTimerOptSetDefault(&t);
  EXPECT_EQ(100u, t.mInitial);
  EXPECT_EQ(100u, t.mReload);
  EXPECT_EQ(0u, t.mRepeatNum);
  EXPECT_EQ(3000u, t.mMinGuardTime);
  EXPECT_EQ(3u, t.mGuardNum);
  BkSensorRdFdOpt r;
  bkSensorRdFdOptSetDefault(&r);
  EXPECT_EQ(-1, r.mFd);
  EXPECT_EQ(1, r.mPri);

  int user = 0;
  // First expiry after 250 ms, then a reload of 100 ms. The due time below therefore uses the
  // initial value, while the guard time adds the reload: 3000 + 100 ms = 3.1 s.
  BkSensorTimer *timer = addTimer(noteTimer, 250, 100, 0, &user);
  EXPECT_EQ(world, timer->mWorld);
  EXPECT_EQ(1, timer->mEnabled);
  timeval expectNext = world->eventTime + timeval{0, 250000};
  EXPECT_EQ(expectNext.tv_sec, timer->mNextTo.tv_sec);
  EXPECT_EQ(expectNext.tv_usec, timer->mNextTo.tv_usec);
  EXPECT_EQ(3, timer->mGuardTimeVal.tv_sec);  // guard 3000 ms + reload 100 ms
  EXPECT_EQ(100000, timer->mGuardTimeVal.tv_usec);
  void *got = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorTimerGetUserPtr(timer, &got));
  EXPECT_EQ(&user, got);
  unsigned reload = 0;
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorTimerGetReload(timer, &reload));
  EXPECT_EQ(100u, reload);

  Pipe p;
  BkSensorRdFd *rd = addRd(p.rd, 0, noteRd, &user);
  int fd = -1;
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorRdFdGetFd(rd, &fd));
  EXPECT_EQ(p.rd, fd);
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorRdFdGetUserPtr(rd, &got));
  EXPECT_EQ(&user, got);
  // This world keeps no shared read/write entry for a descriptor; the poll and epoll back-ends are
  // the ones that fill this field.
  EXPECT_EQ(nullptr, rd->mSensorRW);
}

// The guard becomes three times the new reload, but only when that exceeds the current 3000 ms. A
// reload of 500 gives 1500 and changes nothing; 2000 gives 6000 and 5000 gives 15000.
TEST_F(BkWorldTest, ReloadChangeRaisesGuardsOnlyWhenTheyGrow) {
  makeWorld();
  struct Case {
    unsigned reload;
    uint32_t guardMs;
  };
  const Case cases[] = {{500, 3000}, {2000, 6000}, {5000, 15000}, {1, 3000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reload);
    // A fresh timer for every case, since a guard raised by an earlier case would otherwise be the
    // starting point of the next.
    BkSensorTimer *t = addTimer(noteTimer, 100, 100);
    advanceMs(7);
    step();
    ASSERT_EQ(bkRtn_SUCCESS, bkSensorTimerChangeReload(t, c.reload));
    EXPECT_EQ(c.reload, t->mReload);  // a select world keeps a reload of 1 ms
    EXPECT_EQ(c.guardMs, t->mMinGuardTime);
    // An untouched guard still holds the 3.1 s from registration, reload of 100 ms included. A
    // raised one is exactly the new minimum, such as 6 s for a reload of 2000, with no reload
    // added on top.
    timeval guard = c.guardMs == 3000 ? timeval{3, 100000} : timeval{(time_t)(c.guardMs / 1000), 0};
    EXPECT_EQ(guard.tv_sec, t->mGuardTimeVal.tv_sec);
    EXPECT_EQ(guard.tv_usec, t->mGuardTimeVal.tv_usec);
    // The next expiry is counted from the event time at the change, not from the old due time. A
    // reload of 500 ms gives {0, 500000} and 5000 ms gives {5, 0}.
    timeval next = world->eventTime +
                   timeval{(time_t)(c.reload / 1000), (suseconds_t)(c.reload % 1000) * 1000};
    EXPECT_EQ(next.tv_sec, t->mNextTo.tv_sec);
    EXPECT_EQ(next.tv_usec, t->mNextTo.tv_usec);
  }
  BkSensorTimer *t = addTimer(noteTimer, 100, 100);
  // Zero is refused before anything is stored, so the old reload of 100 stays in force.
  EXPECT_EQ(bkRtn_BADARG, bkSensorTimerChangeReload(t, 0));
  EXPECT_EQ(100u, t->mReload);
  EXPECT_EQ(bkRtn_BADARG, bkSensorTimerChangeReload(nullptr, 10));
}

TEST_F(BkWorldTest, UnregisteringTwiceIsHarmlessAndTheSlotIsReused) {
  makeWorld();
  BkSensorTimer *t = addTimer(noteTimer, 100, 100);
  const uint32_t id = t->mId;
  EXPECT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, t));
  EXPECT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, t));  // only logged
  // The second call must not count the hold number down again; it is unsigned and would wrap below
  // zero.
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);

  Pipe p;
  BkSensorRdFd *a = addRd(p.rd, 1, noteRd);
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, a));
  BkSensorRdFd *b = addRd(p.rd, 1, noteRd);
  // The freed slot 0 is handed out again at the same address, so a handle kept after unregistering
  // may later refer to a different sensor.
  EXPECT_EQ(a, b);
  EXPECT_EQ(0u, b->mId);
  EXPECT_NE(kBkSensorNoId, id);
}

TEST_F(BkWorldTest, TwoReadSensorsOnOneDescriptorShareTheMapEntry) {
  makeWorld();
  Pipe p;
  BkSensorRdFd *first = addRd(p.rd, 0, noteRd);
  BkSensorRdFd *last = addRd(p.rd, 0, noteRd);
  // The map has one index per priority and descriptor, so the later registration overwrites the
  // earlier one.
  EXPECT_EQ((int32_t)last->mId, world->sFd2RdArrayIdxArray[0][p.rd]);
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, first));
  // Unregistering either sensor clears the shared entry, even though the other one is still
  // registered.
  EXPECT_EQ(-1, world->sFd2RdArrayIdxArray[0][p.rd]);
}

TEST_F(BkWorldTest, DisabledReadSensorLeavesTheSetFromTheNextPass) {
  makeWorld();
  gCalls.clear();
  Pipe p;
  BkSensorRdFd *rd = addRd(p.rd, 0, noteRd, (void *)"rd");
  p.fill();
  // The pipe is filled only once. The later steps depend on noteRd leaving it readable, so a
  // result of 0 below comes from the disabling and not from missing data.
  EXPECT_EQ(1, step());
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorRdFdDisable(rd));
  EXPECT_EQ(0, step());
  EXPECT_EQ(1u, gCalls.size());
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorRdFdEnable(rd));
  EXPECT_EQ(1, step());
  EXPECT_EQ(2u, gCalls.size());
}

TEST_F(BkWorldTest, WriteSensorFollowsTheEnableList) {
  makeWorld();
  gCalls.clear();
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  BkSensorWrFd *wr = addWr(sp[0], 0, noteWr, (void *)"wr");
  // mEnableIdx is the sensor's position in sWrFdEnableArray for its priority, and -1 while it is
  // not listed. Disabling and unregistering must both take it off that list.
  EXPECT_EQ(0, wr->mEnableIdx);
  // A fresh socket pair has free buffer space, so it is writable at once and needs no preparation.
  EXPECT_EQ(1, step());

  ASSERT_EQ(bkRtn_SUCCESS, bkSensorWrFdDisable(wr));
  EXPECT_EQ(-1, wr->mEnableIdx);
  EXPECT_EQ(0u, world->sWrFdEnableArray[0]->mHoldNum);
  EXPECT_EQ(0, step());
  EXPECT_EQ(1u, gCalls.size());

  ASSERT_EQ(bkRtn_SUCCESS, bkSensorWrFdEnable(wr));
  EXPECT_EQ(0, wr->mEnableIdx);
  EXPECT_EQ(1, step());
  EXPECT_EQ(2u, gCalls.size());

  ASSERT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, wr));
  EXPECT_EQ(0u, world->sWrFdEnableArray[0]->mHoldNum);
  EXPECT_EQ(0, step());
  close(sp[0]);
  close(sp[1]);
}

// A write sensor disabled by an earlier handler of the same pass is not called.
void disableOtherWr(BkWorld *, BkSensorWrFd *s) {
  gCalls.push_back("first");
  bkSensorWrFdDisable(static_cast<BkSensorWrFd *>(s->mUserPtr));
}

TEST_F(BkWorldTest, WriteSensorDisabledEarlierInThePassIsSkipped) {
  makeWorld();
  gCalls.clear();
  int a[2], b[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, a));
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, b));
  BkSensorWrFd *first = addWr(a[0], 0, disableOtherWr);
  BkSensorWrFd *second = addWr(b[0], 0, noteWr, (void *)"second");
  // Set after registration because the second sensor does not exist when the first is added. The
  // first must be registered first so that its handler runs before the second's turn.
  first->mUserPtr = second;
  // Both descriptors were ready when the wait returned, so step reports 2 although only one
  // handler is called.
  EXPECT_EQ(2, step());
  const std::vector<std::string> expect = {"first"};
  EXPECT_EQ(expect, gCalls);
  for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
}

// St sensors live in two halves, disabled and enabled, and registration puts them in the disabled
// one. bkWorldExchange moves a sensor to the other half: the id stays, the address changes, so the
// caller must go on with the returned handle.
TEST_F(BkWorldTest, StSensorIsWatchedOnlyInTheEnabledHalf) {
  makeWorld(false, true);
  gCalls.clear();
  Pipe p;
  p.fill();
  BkSensorStFd *st = addSt(p.rd, 0, noteSt, (void *)"st");
  const uint32_t id = st->mId;
  EXPECT_EQ(uFalse, st->mIsEnable);
  EXPECT_EQ(0, step());

  BkSensorStFd *on = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldExchange(world, st, &on));
  EXPECT_NE(st, on);
  EXPECT_EQ(id, on->mId);
  EXPECT_EQ(uTrue, on->mIsEnable);
  EXPECT_EQ(1, step());
  EXPECT_EQ(1u, gCalls.size());

  // Disabled in its half: left out of the wait from the next pass on.
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorStFdDisable(on));
  EXPECT_EQ(0, step());
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorStFdEnable(on));
  EXPECT_EQ(1, step());
  EXPECT_EQ(2u, gCalls.size());

  BkSensorStFd *off = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldExchange(world, on, &off));
  EXPECT_EQ(id, off->mId);
  EXPECT_EQ(uFalse, off->mIsEnable);
  // The enabled half is empty again, so its highest descriptor must fall back to -1.
  EXPECT_EQ(-1, world->sStEnFdMaxFd);
  EXPECT_EQ(0, step());

  ASSERT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, off));
  EXPECT_EQ(0u, world->sStDiFdArray[0]->mHoldNum);
}

TEST_F(BkWorldTest, StExchangeRefusals) {
  makeWorld(false, true);
  Pipe p;
  BkSensorStFd *st = addSt(p.rd, 0, noteSt);
  BkSensorStFd *out = nullptr;
  EXPECT_EQ(bkRtn_BADARG, bkWorldExchange(world, st, nullptr));
  // A copy with a priority outside 0..1 reaches the exchange without passing through registration,
  // which would have refused it.
  BkSensorStFd odd = *st;
  odd.mPri = 2;
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldExchange(world, &odd, &out));
  EXPECT_EQ(nullptr, out);

  // The id is taken in the enabled half already: the sensor stays where it was.
  BkSensorStFd squatter = *st;
  squatter.mIsEnable = uTrue;
  ASSERT_NE(nullptr, world->sRegister(&squatter));
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldExchange(world, st, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1u, world->sStDiFdArray[0]->mHoldNum);
}

TEST_F(BkWorldTest, StSensorNeedsAWorldWithStSupport) {
  makeWorld(false, false);
  Pipe p;
  BkSensorStFdOpt opt;
  bkSensorStFdOptSetDefault(&opt);
  opt.mFd = p.rd;
  BkSensorStFd *st = nullptr;
  // The arguments are valid here, so the answer is a limit of this world and not a bad argument.
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldRegister(world, &opt, &st));
  EXPECT_EQ(nullptr, st);
}

// ---- the arrays behind the sensors ----

TEST_F(BkWorldTest, FullArrayGrowsAndKeepsEveryHandle) {
  makeWorld();
  std::vector<BkSensorRdFd *> sensors;
  // 256 sensors fill the array exactly. No step runs, so the descriptors need not be open.
  for (int i = 0; i < 256; i++) sensors.push_back(addRd(i % 1024, 0, noteRd));
  // Copies taken before growing give something to compare with: the old handles must still point
  // at their own sensors afterwards.
  std::vector<BkSensorRdFd> copies;
  for (BkSensorRdFd *s : sensors) copies.push_back(*s);
  BkSensorRdFd *extra = addRd(300, 0, noteRd);
  EXPECT_EQ(256u, extra->mId);
  // The 257th sensor makes the array grow by 10 slots, from 256 to 266, and takes the first new
  // one, id 256.
  EXPECT_EQ(266u, world->sRdFdArray[0]->mMaxEleNum);
  for (size_t i = 0; i < sensors.size(); i++) {
    EXPECT_EQ(i, sensors[i]->mId);
    EXPECT_EQ(copies[i].mFd, sensors[i]->mFd);
  }
}

TEST(BkSensorArray, LowestFreeSlotFirstAndWalkBound) {
  BkSensorTimerArray arr(16, 4);
  BkSensorTimer t;
  uint32_t id = 0;
  for (uint32_t i = 0; i < 10; i++) {
    ASSERT_NE(nullptr, arr.mSet(&t, nullptr, &id));
    EXPECT_EQ(i, id);
  }
  // mMaxEleId is one past the highest used id: ids 0 to 9 give 10. It bounds a walk over the
  // array.
  EXPECT_EQ(10u, arr.mMaxEleId);
  ASSERT_TRUE(arr.mReset(3u));
  ASSERT_NE(nullptr, arr.mSet(&t, nullptr, &id));
  EXPECT_EQ(3u, id);
  ASSERT_NE(nullptr, arr.mSet(&t, nullptr, &id));
  // With the gap at 3 filled again, the next free slot is 10, which moves the walk bound to 11.
  EXPECT_EQ(10u, id);

  // Freeing the highest used id lowers the walk bound; freeing the last one leaves it.
  ASSERT_TRUE(arr.mReset(10u));
  EXPECT_EQ(10u, arr.mMaxEleId);
  ASSERT_TRUE(arr.mReset(9u));
  ASSERT_TRUE(arr.mReset(8u));
  EXPECT_EQ(8u, arr.mMaxEleId);
  // Ids 0 to 6 lie below the highest used one and do not move the bound. Id 7 is the last one
  // held, so freeing it leaves the bound at 8 with nothing stored.
  for (uint32_t i = 0; i < 8; i++) ASSERT_TRUE(arr.mReset(i));
  EXPECT_EQ(0u, arr.mHoldNum);
  EXPECT_EQ(8u, arr.mMaxEleId);

  EXPECT_FALSE(arr.mReset(3u));
  EXPECT_STREQ("mArray[3] is not used", errorData.string);
  // The array has 16 slots, so 16 is the first index out of range.
  EXPECT_FALSE(arr.mReset(16u));
  EXPECT_STREQ("Out of range idx(16)/(16)", errorData.string);
  BkSensorTimer *found = nullptr;
  EXPECT_FALSE(arr.mFind(20u, &found, nullptr));
  EXPECT_STREQ("Too big idx (20)/(16)", errorData.string);
  EXPECT_FALSE(arr.mFind(2u, &found, nullptr));
  EXPECT_STREQ("mArray[2] is not used", errorData.string);
}

TEST(BkSensorArray, FixedSizeArrayRefusesWhenFull) {
  // A growth step of 0 makes the size fixed, so a full array refuses instead of growing.
  BkSensorRdFdArray arr(256, 0);
  BkSensorRdFd s;
  for (int i = 0; i < 256; i++) ASSERT_NE(nullptr, arr.mSet(&s, nullptr, nullptr));
  EXPECT_EQ(nullptr, arr.mSet(&s, nullptr, nullptr));
  EXPECT_STREQ("mMinEmptyId(256)==mMaxEleNum(256) but mGrowNum(0)", errorData.string);
  EXPECT_EQ(256u, arr.mHoldNum);
}

TEST(BkSensorArray, PlacingAtAnIdKeepsTheLowestFreeIdHonest) {
  BkSensorStFdArray arr(4, 2);
  BkSensorStFd s;
  ASSERT_NE(nullptr, arr.mISet(&s, 1u, nullptr, uFalse));
  ASSERT_NE(nullptr, arr.mISet(&s, 2u, nullptr, uFalse));
  ASSERT_NE(nullptr, arr.mISet(&s, 3u, nullptr, uFalse));
  ASSERT_NE(nullptr, arr.mISet(&s, 0u, nullptr,
                               uFalse));  // was the lowest free id, every higher one is used
  // Ids 1 to 3 were placed while 0 stayed the lowest free one. Filling 0 must skip past all of
  // them to 4, which equals the capacity and marks the array as full.
  EXPECT_EQ(4u, arr.mMinEmptyId);
  uint32_t id = 0;
  ASSERT_NE(nullptr, arr.mSet(&s, nullptr, &id));
  EXPECT_EQ(4u, id);
  // mSet then grows by the step: 4 + 2 = 6 slots.
  EXPECT_EQ(6u, arr.mMaxEleNum);
  EXPECT_EQ(nullptr, arr.mISet(&s, 2u, nullptr, uFalse));
  EXPECT_STREQ("Already Used idx(2)", errorData.string);
  // Beyond the end: grows by the larger of the step and what is needed.
  ASSERT_NE(nullptr, arr.mISet(&s, 20u, nullptr, uFalse));
  // Id 20 needs 21 slots. From 6 that is 15 more, which is larger than the step of 2, so the array
  // grows to exactly 21.
  EXPECT_EQ(21u, arr.mMaxEleNum);
  EXPECT_EQ(21u, arr.mMaxEleId);
}

}  // namespace
