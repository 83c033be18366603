// A select world on the fake clock that the test drives one pass at a time, for the clients
// under test and the stand-ins from sim/ that share it: each pass moves the clock 10 ms and
// waits for nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkPoll.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "support/FakeClock.h"

namespace qtest {

// The world "QALM" without signal handling, on the fake clock from 1000 s, its timer wheels
// afresh; a fatal failure when it cannot be made.
inline void makeSteppedWorld(BkWorld **world) {
  installFakeClock({1000, 0});
  g_BkTTmWorld = nullptr;
  clk_id = CLOCK_MONOTONIC;
  BkWorldOpt opt;
  bkWorldOptSetDefault(bkWorld_Select, &opt);
  opt.mIsUseSignalHandler = uFalse;
  char name[] = "QALM";
  char *argv[] = {name, nullptr};
  ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, world), bkRtn_SUCCESS);
}

// The world gone (when there is one), with the process's world, the wheels' world and the fake
// clock.
inline void deleteSteppedWorld(BkWorld **world) {
  if (*world == nullptr) return;
  delete *world;
  *world = nullptr;
  g_World = nullptr;
  g_BkTTmWorld = nullptr;
  bkClockSetSource(nullptr);
}

// One pass of the loop, 10 ms later.
inline void stepWorld(BkWorld *world) {
  advanceMs(10);
  BkFdsInfo fi;
  memset(&fi, 0, sizeof(fi));
  ASSERT_EQ(bkWorldMakeRequest(world, &fi), bkRtn_SUCCESS);
  fi.mSelect.mTimeout = {0, 0};
  ASSERT_EQ(bkWorldWaitForEvents(world, &fi), bkRtn_SUCCESS);
  ASSERT_EQ(bkWorldDispatchSensor(world, &fi), bkRtn_SUCCESS);
}

// One pass of any world on the real clock, waiting at most waitMs for an event: select,
// epoll (the process's own loop) or poll.
inline void passAnyWorld(BkWorld *world, int waitMs) {
  BkFdsInfo fi;
  memset(&fi, 0, sizeof(fi));
  std::vector<epoll_event> events;
  std::vector<pollfd> pfds;
  if (world->sSensorDevPoll != nullptr) {
    events.resize(world->sSensorDevPoll->mRWArray->mMaxEleNum);
    fi.mDevPoll.mFds = events.data();
    fi.mDevPoll.mMaxFdsLen = static_cast<uint32_t>(events.size() * sizeof(epoll_event));
  } else if (world->sSensorPoll != nullptr) {
    pfds.resize(world->sSensorPoll->mRWArray->mMaxEleNum + 1);
    fi.mPoll.mFds = pfds.data();
    fi.mPoll.mMaxFdsNum = static_cast<uint32_t>(pfds.size());
  }
  ASSERT_EQ(bkWorldMakeRequest(world, &fi), bkRtn_SUCCESS);
  if (world->sSensorDevPoll != nullptr) {
    if (fi.mDevPoll.mTimeout > waitMs) fi.mDevPoll.mTimeout = waitMs;
  } else if (world->sSensorPoll != nullptr) {
    if (fi.mPoll.mTimeout > waitMs) fi.mPoll.mTimeout = waitMs;
  } else if (bkWorldTimeval2msec(fi.mSelect.mTimeout) > static_cast<uint32_t>(waitMs)) {
    fi.mSelect.mTimeout = {waitMs / 1000, (waitMs % 1000) * 1000};
  }
  ASSERT_EQ(bkWorldWaitForEvents(world, &fi), bkRtn_SUCCESS);
  ASSERT_EQ(bkWorldDispatchSensor(world, &fi), bkRtn_SUCCESS);
}

// Passes for ms milliseconds of the clock.
inline void runWorld(BkWorld *world, int ms) {
  for (int t = 0; t < ms; t += 10) stepWorld(world);
}

// Passes until cond() holds, for at most maxMs milliseconds of the clock: whether it held.
template <typename F>
bool stepUntil(BkWorld *world, F cond, int maxMs = 3000) {
  for (int t = 0; t < maxMs; t += 10) {
    if (cond()) return true;
    stepWorld(world);
  }
  return cond();
}

}  // namespace qtest
