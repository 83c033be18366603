// The one source of time of the event world and its timers. Tests replace it to drive timeouts
// and guards without sleeping; production reads the system clocks.
#pragma once

#include <sys/time.h>
#include <time.h>

struct BkClockSource {
  int (*mGetTimeOfDay)(timeval *tv);                 // as gettimeofday(tv, nullptr)
  int (*mClockGetTime)(clockid_t id, timespec *ts);  // as clock_gettime
};

// Replaces the clocks; a null source (or a null member) goes back to the system clock.
void bkClockSetSource(const BkClockSource *src);

// Time of day through the current source.
int bkClockGetTimeOfDay(timeval *tv);

// clock_gettime through the current source.
int bkClockGetTime(clockid_t id, timespec *ts);
