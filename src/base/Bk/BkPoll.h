// The poll and epoll back-ends of the event world: one entry per descriptor naming its read
// and write sensor, the kernel's interest list kept in step with the sensors, and the
// dispatch of the events of one wait.
#pragma once

#include <poll.h>
#include <sys/epoll.h>

#include <cstdint>

#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"

// pollfds that one wait of the poll loop hands to the kernel.
constexpr uint32_t kBkPollWaitFds = 1024;

class BkSensorPoll {
 public:
  BkWorld *mWorld;
  uint32_t mBPos;     // first pollfd of this world in the last wait request
  uint32_t mNFds;     // pollfds of this world in that request
  pollfd *mPollFds;   // interest list, packed in order
  uint32_t mPollIdx;  // pollfds in mPollFds
  BkSensorRWArray *mRWArray;
  Boolean mIsValid;
  uint32_t mPollCap;  // room of mPollFds; lags the entries when an enlargement failed

  BkSensorPoll(BkWorld *world, int maxFd);
  ~BkSensorPoll();
  BkSensorPoll(const BkSensorPoll &) = delete;
  BkSensorPoll &operator=(const BkSensorPoll &) = delete;

  BkSensorRW *mAdd(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  Boolean mDel(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, short *oevt);
  BkSensorRW *mEnableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  Boolean mDisableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  Boolean mForcedDel(int fd);

  // The entry of a descriptor in the back-end, or null (no log).
  BkSensorRW *mEntry(int fd) const;
  // Position of the descriptor's pollfd, -1 when it has none.
  int mFindPos(int fd) const;
  // Copies the interest list into out[0..mPollIdx). A descriptor without interest goes in
  // negated so that the kernel does not report its hang-up on every wait.
  void mCopyRequest(pollfd *out) const;

 private:
  void mRemoveAt(int pos);
};

class BkSensorDevPoll {
 public:
  BkWorld *mWorld;
  int32_t mFd;            // the epoll descriptor
  epoll_event *mPollFds;  // event buffer of the wait
  BkSensorRWArray *mRWArray;
  Boolean mIsValid;
  uint32_t mPollCap;  // events mPollFds holds
  int32_t mWakeFd;    // the world's signal wake-up pipe once it is in the epoll set

  BkSensorDevPoll(BkWorld *world, int maxFd);
  ~BkSensorDevPoll();
  BkSensorDevPoll(const BkSensorDevPoll &) = delete;
  BkSensorDevPoll &operator=(const BkSensorDevPoll &) = delete;

  Boolean mSetEvents(int fd, unsigned events);
  Boolean mModifyEvents(int fd, unsigned events);
  Boolean mResetEvents(int fd);
  Boolean mSetEvents(int fd, short events);
  Boolean mModifyEvents(int fd, short events);

  BkSensorRW *mAdd(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  Boolean mDel(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  BkSensorRW *mEnableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  Boolean mDisableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr);
  Boolean mForcedDel(int fd);

  int mWaitForEvents(timeval *tout);
  int mDispatchSensors(int rcvNum);
  // Dispatch of the events of one wait held in `events`.
  int mDispatchEvents(epoll_event *events, int rcvNum, const char *who);

  BkSensorRW *mEntry(int fd) const;
  // Puts the global world's wake-up pipe into the epoll set, once.
  void mWatchWakeFd();
  // Events one wait may return: the descriptors held (at least one) and the wake-up pipe,
  // within `room` events.
  int mWaitRoom(uint32_t room) const;

 private:
  // Brings the kernel's interest in line with the entry: a descriptor without interest
  // leaves the epoll set, since epoll reports hang-ups whatever the interest.
  Boolean mApply(int fd, unsigned before, unsigned after, const char *who);
};

void bkSensorPollRWArrayGrowNotifyFn(void *array, int32_t oldNum);
void bkSensorDevPollRWArrayGrowNotifyFn(void *array, int32_t oldNum);

// Interest of an entry: POLLIN for a read sensor, POLLOUT for a write sensor.
inline unsigned bkSensorRWInterest(const BkSensorRW *rw) {
  return (rw->mSensorRd ? POLLIN : 0u) | (rw->mSensorWr ? POLLOUT : 0u);
}

// Serves one ready descriptor of a back-end dispatch (poll or epoll) whose entry is in use:
// the read side, then the write side. Adds the handlers called to *count and returns true
// once *count exceeds the world's dispatch cap.
template <class Backend>
bool bkServeReadyFd(BkWorld *w, Backend *be, int fd, unsigned revt, const char *who, int *count) {
  BkSensorRW *rw = be->mEntry(fd);
  if (!rw) return false;
  ULOG(LIBBK, INFO, "<%s> fd(%d) revt(0x%x)", who, fd, revt);
  bool in = (revt & POLLIN) != 0;
  bool out = (revt & POLLOUT) != 0;
  if (!in && !out && (revt & (POLLHUP | POLLERR | POLLNVAL))) {
    // A hang-up or an error alone is reported on every wait until someone looks: the
    // sensor that waits on the descriptor finds out by reading (or writing).
    if (rw->mSensorRd)
      in = true;
    else if (rw->mSensorWr)
      out = true;
    else
      return false;  // nothing is asked of this descriptor
  }
  BkSensorWrFd *wrBefore = rw->mSensorWr;
  if (in) {
    BkSensorRdFd *rd = rw->mSensorRd;
    uint32_t inv = w->sInvNum++;
    if (rd && rd->mHandleRdFd) {
      ULOG(LIBBK, INFO, "<%s> RdF[0x%x] fd(%d) Inv[%d]", who, (unsigned)(uintptr_t)rd, fd,
           (int)inv);
      w->sClearRdPending(rd);
      rd->mHandleRdFd(w, rd);
      if ((uint32_t)++ * count > w->sDispatchNum) return true;
    } else {
      ULOG(APP, CRIT, "<%s> ERROR:RdF[%x] fd(%d) Inv[%d]", who, (unsigned)(uintptr_t)rd, fd,
           (int)inv);
      if (be->mForcedDel(fd)) return false;
      ULOG(LIBBK, MIN, "<%s> mForcedDel(%d) Fail", who, fd);
    }
    // The read handler may have closed the descriptor or ended its own writing.
    rw = be->mEntry(fd);
    if (!rw || (!rw->mSensorWr && wrBefore)) return false;
  }
  if (out) {
    BkSensorWrFd *wr = rw->mSensorWr;
    uint32_t inv = w->sInvNum++;
    if (wr && wr->mHandleWrFd) {
      ULOG(LIBBK, INFO, "<%s> WrF[0x%x] fd(%d) Inv[%d]", who, (unsigned)(uintptr_t)wr, fd,
           (int)inv);
      wr->mHandleWrFd(w, wr);
      if ((uint32_t)++ * count > w->sDispatchNum) return true;
    } else {
      ULOG(APP, CRIT, "<%s> ERROR:WrF[%x] fd(%d) Inv[%d]", who, (unsigned)(uintptr_t)wr, fd,
           (int)inv);
      if (!be->mForcedDel(fd)) ULOG(LIBBK, MIN, "<%s> mForcedDel(%d) Fail", who, fd);
    }
  }
  return false;
}

// Descriptor tables released by the world's clean-up: nothing may be dispatched any more.
inline bool bkWorldTablesReleased(const BkWorld *w) {
  return !w->sRdFdArray[0] && !w->sRdFdArray[1] && !w->sWrFdArray[0] && !w->sWrFdArray[1];
}
