// Bookkeeping the poll and epoll back-ends share: their entry table, its growth notice and
// the look-up and sensor changes of an entry. Texts name the caller passed in, so each
// back-end's log stays its own.
#pragma once

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkPoll.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogScope.h"

// Traces the start and the end of an entry operation.
#define BKPOLL_OP_TRACE(who, fd, rd, wr)                                                          \
  ULOG_SCOPE(LIBBK, DEB3, "<%s> fd(%d) rw(0x%p,0x%p) begin", "<%s> fd(%d) rw(0x%p,0x%p) end",     \
             static_cast<const char *>(who), static_cast<int>(fd), static_cast<const void *>(rd), \
             static_cast<const void *>(wr))

namespace bkpoll {

// The entry of a descriptor in use, or null (no log).
inline BkSensorRW *entry(const BkSensorRWArray *arr, int fd) {
  if (fd < 0 || !arr || (uint32_t)fd >= arr->mMaxEleNum) return nullptr;
  BkSensorRWArrayEle *ele = arr->mArray[fd];
  return ele->mIsUsed ? &ele->mObj : nullptr;
}

// Checks the descriptor and finds its entry, or logs in `who`'s name and returns null.
// `gap` is what stands between the descriptor and "Fail" in the look-up text.
inline BkSensorRW *findEntry(BkSensorRWArray *arr, int fd, const char *who, const char *gap = " ") {
  if (fd < 0) {
    ULOG(LIBBK, MIN, "<%s> Invalid Negative fd(%d)", who, fd);
    return nullptr;
  }
  BkSensorRW *rw = nullptr;
  if (!arr->mFind((uint32_t)fd, &rw, nullptr)) {
    ULOG(LIBBK, MIN, "<%s> mRWArray->mFind(%d)%sFail. err(%s)", who, fd, gap, errorData.string);
    return nullptr;
  }
  return rw;
}

// Takes the sensors given; a null one leaves its side as it is.
inline void takeSensors(BkSensorRW *rw, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  if (rd) rw->mSensorRd = rd;
  if (wr) rw->mSensorWr = wr;
}

// Drops the sides that still name the sensors given.
inline void dropSensors(BkSensorRW *rw, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  if (rw->mSensorRd == rd) rw->mSensorRd = nullptr;
  if (rw->mSensorWr == wr) rw->mSensorWr = nullptr;
}

// Growth notice of a back-end's entry table: the back-end's buffer follows the entries.
// `fn` and `cls` name the notice and the back-end in the texts; the epoll buffer clears
// its new room.
template <class Backend, class Ev, bool kClearNew>
void growNotify(void *array, int32_t oldNum, const char *fn, const char *cls) {
  if (!array) {
    ULOG(LIBBK, MIN, "<%s> Invalid NULL Input", fn);
    return;
  }
  BkSensorRWArray *arr = static_cast<BkSensorRWArray *>(array);
  ULOG(APP, CRIT, "%s::mRWArray Grow (%d) --> (%d). hold(%d)", cls, (int)oldNum,
       (int)arr->mMaxEleNum, (int)arr->mHoldNum);
  Backend *be = static_cast<Backend *>(arr->mUserArg);
  if (!be) return;
  size_t bytes = (size_t)arr->mMaxEleNum * sizeof(Ev);
  void *grown = realloc(be->mPollFds, bytes);
  if (!grown) {
    int err = errno;
    ULOG(APP, MAJ, "<%s> pfds = (struct pollfd *) realloc(mPollFds,%d) Fail. err(%d,%s)", fn,
         (int)bytes, err, strerror(err));
    return;
  }
  be->mPollFds = static_cast<Ev *>(grown);
  if (kClearNew && arr->mMaxEleNum > be->mPollCap)
    memset(&be->mPollFds[be->mPollCap], 0, (size_t)(arr->mMaxEleNum - be->mPollCap) * sizeof(Ev));
  be->mPollCap = arr->mMaxEleNum;
}

// Makes a back-end's entry table and its buffer of `cap` records, logging in `who`'s name;
// false when either is missing.
template <class Backend, class Ev>
bool makeTables(Backend *be, uint32_t cap, void (*notify)(void *, int32_t), const char *who) {
  be->mRWArray = new (std::nothrow) BkSensorRWArray(cap, cap, nullptr, be, notify, uTrue);
  if (!be->mRWArray || !be->mRWArray->mIsValid) {
    ULOG(LIBBK, MIN, "<%s> mRWArray = new BkSensorRWArray(%d,%d) Fail", who, (int)cap, (int)cap);
    return false;
  }
  be->mPollFds = static_cast<Ev *>(calloc(cap, sizeof(Ev)));
  if (!be->mPollFds) {
    ULOG(LIBBK, MIN, "<%s> mPollFds = malloc(%d) Fail", who, (int)(cap * sizeof(Ev)));
    return false;
  }
  be->mPollCap = cap;
  return true;
}

// Milliseconds of a wait time, as the poll and epoll waits take it.
inline int tvToMs(const timeval &tv) {
  long ms = (long)tv.tv_sec * 1000;
  if (tv.tv_usec > 0) ms += tv.tv_usec / 1000;
  return (int)ms;
}

}  // namespace bkpoll
