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

int32_t &eventNumOf(BkWorld *w, BkFdsInfo &info) {
  if (w->sSensorPoll) return info.mPoll.mEventNum;
  if (w->sSensorDevPoll) return info.mDevPoll.mEventNum;
  return info.mSelect.mEventNum;
}

TEST_P(BkAnyWorldTest, DispatchWithoutEventsServesTimersOnly) {
  makeWorld();
  gCalls.clear();
  Pipe p;
  p.fill();
  addRd(p.rd, 0, noteRd, (void *)"rd");
  addTimer(noteTimer, 0, 100);
  Request r;
  makeRequest(r);
  // Not waited: the request still holds every descriptor asked for.
  eventNumOf(world, r.info) = 0;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensor(world, &r.info));
  const std::vector<std::string> timerOnly = {"timer"};
  EXPECT_EQ(timerOnly, gCalls);

  // A failed wait: the select dispatch still fires the timers, a back-end dispatch refuses
  // the negative count before anything.
  gCalls.clear();
  advanceMs(100);
  makeRequest(r);
  eventNumOf(world, r.info) = -1;
  BkLogCapture log;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensor(world, &r.info));
  if (type == bkWorld_Select) {
    EXPECT_EQ(timerOnly, gCalls);
  } else {
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(log.has(type == bkWorld_Poll
                            ? "<BkWorld::sDispatchPoll> Invalid Negative rcvNum(-1)"
                            : "<BkSensorDevPoll::mDispatchSensors> Invalid Negative rcvNum(-1)"));
  }
}

// A request whose buffer cannot hold the back-end's table is refused before anything is
// copied; the step functions refuse null arguments.
TEST_P(BkAnyWorldTest, RequestRefusesASmallBufferAndNulls) {
  makeWorld();
  Pipe p;
  addRd(p.rd, 0, noteRd);
  BkFdsInfo info;
  EXPECT_EQ(bkRtn_BADARG, bkWorldMakeRequest(world, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkWorldWaitForEvents(nullptr, &info));
  EXPECT_EQ(bkRtn_BADARG, bkWorldDispatchSensor(world, nullptr));
  if (type == bkWorld_Select) return;
  std::vector<pollfd> pfds(4, pollfd{-7, 0, 0});
  std::vector<epoll_event> evs(4);
  memset(&info, 0, sizeof(info));
  info.mPoll.mFds = pfds.data();
  info.mPoll.mMaxFdsNum = 4;
  if (type == bkWorld_DevPoll) {
    info.mDevPoll.mFds = evs.data();
    info.mDevPoll.mMaxFdsLen = 4 * sizeof(epoll_event);
  }
  BkLogCapture log;
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldMakeRequest(world, &info));
  EXPECT_TRUE(log.has("bkWorldMakeRequest : it need more buffer(" +
                      std::to_string(type == bkWorld_Poll ? 257 : 257 * 12) + ") > max(" +
                      std::to_string(type == bkWorld_Poll ? 4 : 48) + ")"));
  EXPECT_EQ(-7, pfds[0].fd);
}

// Back-end requests carry the timeout in ms without the 1 ms floor; the wait lists the
// descriptors the back-end holds.
TEST_P(BkAnyWorldTest, BackEndRequestTimeoutAndCount) {
  if (type == bkWorld_Select) GTEST_SKIP() << "select requests are covered above";
  makeWorld();
  Request r;
  makeRequest(r);
  EXPECT_EQ(1000000999u, requestTimeoutMs(r));  // no timer
  addTimer(noteTimer, 2, 100);
  advanceUs(1700);  // due in 300 us
  Pipe a, b;
  addRd(a.rd, 0, noteRd);
  addRd(b.rd, 1, noteRd);
  addWr(b.rd, 1, noteWr);
  makeRequest(r);
  EXPECT_EQ(0u, requestTimeoutMs(r));
  if (type == bkWorld_Poll) {
    ASSERT_EQ(BkWorld::sWakeFd() >= 0 ? 3u : 2u, r.info.mPoll.mFdNum);
    EXPECT_EQ(a.rd, r.pfds[0].fd);
    EXPECT_EQ(POLLIN, r.pfds[0].events);
    EXPECT_EQ(b.rd, r.pfds[1].fd);
    EXPECT_EQ(POLLIN | POLLOUT, r.pfds[1].events);
  } else {
    EXPECT_EQ(2u, r.info.mDevPoll.mFdNum);
  }
}

TEST_P(BkAnyWorldTest, TimersCanBeDrivenWithoutAnyWait) {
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

namespace {
INSTANTIATE_TEST_SUITE_P(Back, BkAnyWorldTest,
                         ::testing::Values(bkWorld_Select, bkWorld_Poll, bkWorld_DevPoll),
                         worldTypeParamName);
}  // namespace
