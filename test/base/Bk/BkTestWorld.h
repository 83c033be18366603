// A world on a clock that the test moves, and pipes that are ready on demand.
#pragma once

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkPoll.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

namespace bktest {

// The fake clock lives in test/support.
using qtest::advanceMs;
using qtest::advanceUs;
using qtest::fakeTimeOfDay;
using qtest::gNow;

// A pipe whose read end is readable once filled.
struct Pipe {
  // Both ends start at -1, so if pipe fails the destructor finds nothing to close.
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
  // A copy would hold the same two descriptors, and its destructor would close them a second time,
  // perhaps after the process had reused the numbers.
  Pipe(const Pipe &) = delete;
  Pipe &operator=(const Pipe &) = delete;
  // Nothing here reads the byte back, so the read end stays readable on every later pass until a
  // handler drains it.
  void fill() { ASSERT_EQ(1, write(wr, "x", 1)); }
};

// SetUp installs the fake clock but builds no world, so a test first changes type, maxPollFdVal or
// pollFdEvtFn if it needs to, then calls makeWorld, registers sensors with the add helpers and
// drives passes with step. The fixture owns the world and deletes it in TearDown.
class BkWorldTest : public ::testing::Test {
 protected:
  BkWorld *world = nullptr;
  // The back-end the next makeWorld builds; options may be changed before it.
  BkWorldType type = bkWorld_Select;
  // Handed over for the poll and epoll worlds only; a select world keeps the default from
  // bkWorldOptSetDefault.
  int32_t maxPollFdVal = 256;
  BkWorldPollFdEvtFn pollFdEvtFn = nullptr;

  void SetUp() override {
    gNow = {1700000000, 0};
    BkClockSource src = {fakeTimeOfDay, nullptr};
    bkClockSetSource(&src);
    g_World = nullptr;
  }

  void TearDown() override {
    // The world goes while the fake clock is still installed, so whatever its destruction reads is
    // the test's time. Deleting null is harmless, which covers a test that never built a world.
    delete world;
    world = nullptr;
    g_World = nullptr;
    bkClockSetSource(nullptr);
  }

  // A failed ASSERT leaves only this function, not the calling test, so the test carries on and
  // world may still be null.
  void makeWorld(bool signals = false, bool st = false, uint32_t dispatchNum = 100) {
    BkWorldOpt opt;
    ASSERT_EQ(bkRtn_SUCCESS, bkWorldOptSetDefault(type, &opt));
    opt.mIsUseSignalHandler = signals ? uTrue : uFalse;
    opt.mIsUseStFdHandler = st ? uTrue : uFalse;
    opt.mDispatchNum = dispatchNum;
    if (type != bkWorld_Select) opt.mMaxPollFdVal = maxPollFdVal;
    opt.mPollFdEvtFn = pollFdEvtFn;
    char name[] = "/opt/qalm/bin/QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkRtn_SUCCESS, bkWorldInit(type, 1, argv, opt, &world));
    // At most one of the two pointers is set, and a select world has neither. The helpers below
    // rely on this to tell the back-ends apart.
    ASSERT_EQ(type == bkWorld_Poll, world->sSensorPoll != nullptr);
    ASSERT_EQ(type == bkWorld_DevPoll, world->sSensorDevPoll != nullptr);
  }

  // A request with buffers the size the world's back-end asks for.
  struct Request {
    // info points into the two vectors, so a Request must outlive the wait and the dispatch, and
    // its vectors must not be resized after makeRequest.
    BkFdsInfo info;
    std::vector<pollfd> pfds;
    std::vector<epoll_event> evs;
  };

  void makeRequest(Request &r) {
    memset(&r.info, 0, sizeof(r.info));
    if (world->sSensorPoll) {
      r.pfds.assign(world->sSensorPoll->mRWArray->mMaxEleNum, pollfd{});
      r.info.mPoll.mFds = r.pfds.data();
      // Poll takes its room as a number of entries, while epoll below takes it in bytes: 10
      // entries of 12 bytes are passed there as 120.
      r.info.mPoll.mMaxFdsNum = (uint32_t)r.pfds.size();
    } else if (world->sSensorDevPoll) {
      r.evs.assign(world->sSensorDevPoll->mRWArray->mMaxEleNum, epoll_event{});
      r.info.mDevPoll.mFds = r.evs.data();
      r.info.mDevPoll.mMaxFdsLen = (uint32_t)(r.evs.size() * sizeof(epoll_event));
    }
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldMakeRequest(world, &r.info));
  }

  // The back-end's entry of a descriptor (null when it has none, or in a select world).
  BkSensorRW *entryOf(int fd) const {
    if (world->sSensorPoll) return world->sSensorPoll->mEntry(fd);
    if (world->sSensorDevPoll) return world->sSensorDevPoll->mEntry(fd);
    return nullptr;
  }
  // A select world has no back-end array, so the 0 it returns says nothing about how many sensors
  // are registered.
  uint32_t backEndHold() const {
    if (world->sSensorPoll) return world->sSensorPoll->mRWArray->mHoldNum;
    if (world->sSensorDevPoll) return world->sSensorDevPoll->mRWArray->mHoldNum;
    return 0;
  }
  uint32_t backEndBufferCap() const {
    if (world->sSensorPoll) return world->sSensorPoll->mPollCap;
    if (world->sSensorDevPoll) return world->sSensorDevPoll->mPollCap;
    return 0;
  }

  // Timeout of a request in ms, whatever the back-end.
  uint32_t requestTimeoutMs(const Request &r) const {
    // The cast makes a negative timeout very large: -1 would come back as 4294967295, which a test
    // must expect for a wait without limit.
    if (world->sSensorPoll) return (uint32_t)r.info.mPoll.mTimeout;
    if (world->sSensorDevPoll) return (uint32_t)r.info.mDevPoll.mTimeout;
    return bkWorldTimeval2msec(r.info.mSelect.mTimeout);
  }

  // One pass driven from outside: request, wait (never blocks: zero timeout unless asked),
  // dispatch. Returns what the wait returned.
  int step(bool useTimeout = false) {
    Request r;
    makeRequest(r);
    // Each back-end reports its event count in its own part of info, so the pointer is chosen
    // before the wait and read after the dispatch.
    int32_t *eventNum = &r.info.mSelect.mEventNum;
    if (world->sSensorPoll) {
      // The timeout can be replaced only after makeRequest, which has just computed it from the
      // world.
      if (!useTimeout) r.info.mPoll.mTimeout = 0;
      eventNum = &r.info.mPoll.mEventNum;
    } else if (world->sSensorDevPoll) {
      if (!useTimeout) r.info.mDevPoll.mTimeout = 0;
      eventNum = &r.info.mDevPoll.mEventNum;
    } else if (!useTimeout) {
      r.info.mSelect.mTimeout = {0, 0};
    }
    // EXPECT is needed in the helpers that return a value, since a failing ASSERT executes a plain
    // return. A failure here is recorded and the pass goes on.
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldWaitForEvents(world, &r.info));
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldDispatchSensor(world, &r.info));
    return *eventNum;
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
    // Stays null if registration fails without setting it, so a test that uses the sensor's fields
    // should check the result.
    BkSensorTimer *t = nullptr;
    // bkWorldRegister is overloaded on the option type; the same call in the helpers below yields
    // a read, write or St sensor.
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(world, &opt, &t));
    return t;
  }

  // The descriptor remains the caller's. A Pipe local to a test is destroyed before TearDown
  // deletes the world, so a sensor still registered then names a closed descriptor.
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

// The same tests on the three back-ends.
class BkAnyWorldTest : public BkWorldTest, public ::testing::WithParamInterface<BkWorldType> {
 protected:
  void SetUp() override {
    // The base SetUp builds no world, so the parameter is in place before makeWorld reads type.
    BkWorldTest::SetUp();
    type = GetParam();
  }
};

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so a new back-end needs its own case here.
inline std::string worldTypeParamName(const ::testing::TestParamInfo<BkWorldType> &info) {
  switch (info.param) {
    case bkWorld_Select:
      return "Select";
    case bkWorld_Poll:
      return "Poll";
    case bkWorld_DevPoll:
      return "DevPoll";
  }
  return "Unknown";
}

// The terminal log of these tests: the shared capture with this file's levels.
class BkLogCapture : public qtest::LogCapture {
 public:
  BkLogCapture()
      : qtest::LogCapture(ulog::INFO | ulog::MIN | ulog::MAJ | ulog::CRIT | ulog::DEB0 |
                          ulog::DEB3) {}
};

// Handlers that note who was called, in order.
inline std::vector<std::string> gCalls;

// The user pointer must be a zero-terminated string, because a std::string is built from it; null
// is not allowed here. The fixture never clears gCalls, so a test that compares it has to empty it
// first.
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
  // Timers may come without a name, as addTimer passes null by default, and are then noted as
  // "timer".
  gCalls.push_back(t->mUserPtr ? static_cast<const char *>(t->mUserPtr) : "timer");
}

}  // namespace bktest
