#include "BkTestWorld.h"

using namespace bktest;

namespace {

TEST(BkStep, Timeval2msec) {
  struct Case {
    timeval tv;
    uint32_t ms;
  };
  const Case cases[] = {
      {{2, 1500}, 2001}, {{3, -5}, 3000}, {{0, 999}, 0}, {{1000000, 999999}, 1000000999u}};
  for (const Case &c : cases) EXPECT_EQ(c.ms, bkWorldTimeval2msec(c.tv));
}

TEST_F(BkWorldTest, RequestCoversTheHighestDescriptor) {
  makeWorld();
  // Registration does not look at the descriptors: numbers are enough here.
  addRd(3, 0, noteRd);
  addRd(7, 1, noteRd);
  addWr(5, 0, noteWr);
  BkFdsInfo info;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
  EXPECT_EQ(7u, info.mSelect.mMaxFdId);
  EXPECT_TRUE(FD_ISSET(3, &info.mSelect.mRdFds));
  EXPECT_TRUE(FD_ISSET(7, &info.mSelect.mRdFds));
  EXPECT_TRUE(FD_ISSET(5, &info.mSelect.mWrFds));
  EXPECT_FALSE(FD_ISSET(5, &info.mSelect.mRdFds));
  EXPECT_EQ(0, info.mSelect.mEventNum);

  // Descriptors beyond a select set are refused before the wait reads past the sets.
  info.mSelect.mMaxFdId = 1024;
  EXPECT_EQ(bkRtn_BADARG, bkWorldWaitForEvents(world, &info));
  EXPECT_EQ(bkRtn_BADARG, bkWorldWaitForEvents(world, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkWorldDispatchSensor(nullptr, &info));
}

TEST_F(BkWorldTest, DispatchWithoutEventsServesTimersOnly) {
  makeWorld();
  gCalls.clear();
  Pipe p;
  p.fill();
  addRd(p.rd, 0, noteRd, (void *)"rd");
  addTimer(noteTimer, 0, 100);
  BkFdsInfo info;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
  // Not waited: the sets still hold the whole request.
  info.mSelect.mEventNum = 0;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensor(world, &info));
  const std::vector<std::string> timerOnly = {"timer"};
  EXPECT_EQ(timerOnly, gCalls);

  // A failed wait leaves the request in the sets too: nothing in them is ready.
  gCalls.clear();
  advanceMs(100);
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
  info.mSelect.mEventNum = -1;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensor(world, &info));
  EXPECT_EQ(timerOnly, gCalls);
}

TEST_F(BkWorldTest, TimersCanBeDrivenWithoutAnyWait) {
  makeWorld();
  gCalls.clear();
  addTimer(noteTimer, 30, 30, 2);
  timeval tout = {1000000, 999999};
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldMakeRequestTime(world, &tout));
  EXPECT_EQ(30000, tout.tv_usec);
  for (int i = 0; i < 4; i++) {
    advanceMs(30);
    ASSERT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensorTimers(world));
  }
  EXPECT_EQ(2u, gCalls.size());
  EXPECT_EQ(bkRtn_BADARG, bkWorldDispatchSensorTimers(nullptr));
}

}  // namespace
