// A world on a clock that the test moves, and pipes that are ready on demand.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkWorld.h"

namespace bktest {

inline timeval gNow = {1700000000, 0};

inline int fakeTimeOfDay(timeval *tv) {
  *tv = gNow;
  return 0;
}

inline void advanceUs(long us) {
  gNow.tv_usec += us;
  gNow.tv_sec += gNow.tv_usec / 1000000;
  gNow.tv_usec %= 1000000;
}

inline void advanceMs(long ms) { advanceUs(ms * 1000); }

// A pipe whose read end is readable once filled.
struct Pipe {
  int rd = -1;
  int wr = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      rd = fds[0];
      wr = fds[1];
    }
  }
  ~Pipe() {
    if (rd >= 0) close(rd);
    if (wr >= 0) close(wr);
  }
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  void fill() { ASSERT_EQ(1, write(wr, "x", 1)); }
};

class BkWorldTest : public ::testing::Test {
 protected:
  BkWorld *world = nullptr;

  void SetUp() override {
    gNow = {1700000000, 0};
    BkClockSource src = {fakeTimeOfDay, nullptr};
    bkClockSetSource(&src);
    g_World = nullptr;
  }

  void TearDown() override {
    delete world;
    world = nullptr;
    g_World = nullptr;
    bkClockSetSource(nullptr);
  }

  void makeWorld(bool signals = false, bool st = false, uint32_t dispatchNum = 100) {
    BkWorldOpt opt;
    ASSERT_EQ(bkRtn_SUCCESS, bkWorldOptSetDefault(bkWorld_Select, &opt));
    opt.mIsUseSignalHandler = signals ? uTrue : uFalse;
    opt.mIsUseStFdHandler = st ? uTrue : uFalse;
    opt.mDispatchNum = dispatchNum;
    char name[] = "/opt/qalm/bin/QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkRtn_SUCCESS, bkWorldInit(bkWorld_Select, 1, argv, opt, &world));
  }

  // One pass driven from outside: request, wait (never blocks: zero timeout unless asked),
  // dispatch. Returns what the wait returned.
  int step(bool useTimeout = false) {
    BkFdsInfo info;
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &info));
    if (!useTimeout) info.mSelect.mTimeout = {0, 0};
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldWaitForEvents(world, &info));
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensor(world, &info));
    return info.mSelect.mEventNum;
  }

  BkSensorTimer *addTimer(BkSensorHandleTimer fn, uint32_t initial, uint32_t reload,
                          uint32_t repeat = 0, void *user = nullptr) {
    BkSensorTimerOpt opt;
    bkSensorTimerOptSetDefault(&opt);
    opt.mHandleTimer = fn;
    opt.mInitial = initial;
    opt.mReload = reload;
    opt.mRepeatNum = repeat;
    opt.mUserPtr = user;
    BkSensorTimer *t = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(world, &opt, &t));
    return t;
  }

  BkSensorRdFd *addRd(int fd, uint8_t pri, BkSensorHandleRdFd fn, void *user = nullptr,
                      BkSensorHandleCleanRdFd clean = nullptr) {
    BkSensorRdFdOpt opt;
    bkSensorRdFdOptSetDefault(&opt);
    opt.mHandleRdFd = fn;
    opt.mFd = fd;
    opt.mPri = pri;
    opt.mUserPtr = user;
    opt.mHandleCleanRdFd = clean;
    BkSensorRdFd *s = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(world, &opt, &s));
    return s;
  }

  BkSensorWrFd *addWr(int fd, uint8_t pri, BkSensorHandleWrFd fn, void *user = nullptr,
                      BkSensorHandleCleanWrFd clean = nullptr) {
    BkSensorWrFdOpt opt;
    bkSensorWrFdOptSetDefault(&opt);
    opt.mHandleWrFd = fn;
    opt.mFd = fd;
    opt.mPri = pri;
    opt.mUserPtr = user;
    opt.mHandleCleanWrFd = clean;
    BkSensorWrFd *s = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(world, &opt, &s));
    return s;
  }

  BkSensorStFd *addSt(int fd, uint8_t pri, BkSensorHandleStFd fn, void *user = nullptr) {
    BkSensorStFdOpt opt;
    bkSensorStFdOptSetDefault(&opt);
    opt.mHandleStFd = fn;
    opt.mFd = fd;
    opt.mPri = pri;
    opt.mUserPtr = user;
    BkSensorStFd *s = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(world, &opt, &s));
    return s;
  }
};

// Handlers that note who was called, in order.
inline std::vector<std::string> gCalls;

inline void noteRd(BkWorld *, BkSensorRdFd *s) {
  gCalls.push_back(static_cast<const char *>(s->mUserPtr));
}
inline void noteWr(BkWorld *, BkSensorWrFd *s) {
  gCalls.push_back(static_cast<const char *>(s->mUserPtr));
}
inline void noteSt(BkWorld *, BkSensorStFd *s) {
  gCalls.push_back(static_cast<const char *>(s->mUserPtr));
}
inline void noteTimer(BkWorld *, BkSensorTimer *t) {
  gCalls.push_back(t->mUserPtr ? static_cast<const char *>(t->mUserPtr) : "timer");
}

}  // namespace bktest
