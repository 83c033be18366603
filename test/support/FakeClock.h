// A clock that the test moves: the event world and its timers read it instead of the system
// clocks while a FakeClock lives (or after installFakeClock).
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "base/Bk/BkClock.h"

namespace qtest {

inline timeval gNow = {1700000000, 0};

inline int fakeTimeOfDay(timeval *tv) {
  *tv = gNow;
  return 0;
}

// Monotonic and real time alike read the same moment.
inline int fakeClockGetTime(clockid_t, timespec *ts) {
  ts->tv_sec = gNow.tv_sec;
  ts->tv_nsec = gNow.tv_usec * 1000;
  return 0;
}

inline void advanceUs(long us) {
  gNow.tv_usec += us;
  gNow.tv_sec += gNow.tv_usec / 1000000;
  gNow.tv_usec %= 1000000;
}

inline void advanceMs(long ms) { advanceUs(ms * 1000); }

// The moment in milliseconds.
inline int64_t nowMs() { return gNow.tv_sec * 1000LL + gNow.tv_usec / 1000; }

inline void installFakeClock(timeval start = {1700000000, 0}) {
  gNow = start;
  BkClockSource src = {fakeTimeOfDay, fakeClockGetTime};
  bkClockSetSource(&src);
}

class FakeClock {
 public:
  explicit FakeClock(timeval start = {1700000000, 0}) { installFakeClock(start); }
  ~FakeClock() { bkClockSetSource(nullptr); }
  FakeClock(const FakeClock &) = delete;
  FakeClock &operator=(const FakeClock &) = delete;
};

}  // namespace qtest
