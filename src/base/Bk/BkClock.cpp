/*
 * Routes time reads through one process-wide pair of function pointers that starts on the system
 * clocks. Each pointer is replaced separately, so a source may override just one.
 */
#include "base/Bk/BkClock.h"

namespace {

int sysGetTimeOfDay(timeval *tv) { return gettimeofday(tv, nullptr); }

BkClockSource sSource = {sysGetTimeOfDay, clock_gettime};

}  // namespace

void bkClockSetSource(const BkClockSource *src) {
  sSource.mGetTimeOfDay = (src && src->mGetTimeOfDay) ? src->mGetTimeOfDay : sysGetTimeOfDay;
  sSource.mClockGetTime = (src && src->mClockGetTime) ? src->mClockGetTime : clock_gettime;
}

int bkClockGetTimeOfDay(timeval *tv) { return sSource.mGetTimeOfDay(tv); }

int bkClockGetTime(clockid_t id, timespec *ts) { return sSource.mClockGetTime(id, ts); }
