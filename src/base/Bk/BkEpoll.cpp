// The epoll back-end: the epoll set kept in step with the sensors, the wait, the dispatch of
// its events and the sweep after a failed wait. Interest is always level-triggered, so that a
// handler that reads one message per wake-up is called again while data is left.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkPoll.h"
#include "base/Bk/BkPollCommon.h"
#include "base/Util/ULog.h"

// Four bytes of events followed directly by the 8-byte data union. An ABI that aligns the union to
// 8 bytes would give 16, and the build would stop here.
static_assert(sizeof(epoll_event) == 12, "epoll events are packed 12-byte records");

namespace {

const char kDispatchWho[] = "BkSensorDevPoll::mDispatchSensors";

// Returns 0 or the errno value itself, so callers can compare it with EEXIST or ENOENT, and log
// it, without errno being overwritten in between. The memset matters because data.fd fills only
// four of the eight bytes of the data union.
int ctl(int epfd, int op, int fd, unsigned events) {
  epoll_event ev;
  memset(&ev, 0, sizeof(ev));
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(epfd, op, fd, &ev) == 0 ? 0 : errno;
}

}  // namespace

// ---- construction ----

BkSensorDevPoll::BkSensorDevPoll(BkWorld *world, int maxFd)
    : mWorld(world),
      mFd(-1),
      mPollFds(nullptr),
      mRWArray(nullptr),
      mIsValid(uFalse),
      mPollCap(0),
      mWakeFd(-1) {
  // Descriptors index the table directly, so it needs one slot more than the highest of them:
  // maxFd 1023 gives 1024 slots, and a negative maxFd is taken as 0 and gives one.
  if (maxFd < 0) maxFd = 0;
  const uint32_t cap = (uint32_t)maxFd + 1;
  mFd = epoll_create1(EPOLL_CLOEXEC);
  if (mFd < 0) {
    int err = errno;
    ULOG(APP, CRIT, "<BkSensorDevPoll::BkSensorDevPoll> mFd = epoll_create(%d) Fail. err(%d,%s",
         maxFd, err, strerror(err));
    return;
  }
  // On failure the object stays with mIsValid at uFalse and the epoll descriptor open; the
  // destructor closes it.
  if (!bkpoll::makeTables<BkSensorDevPoll, epoll_event>(
          this, cap, bkSensorDevPollRWArrayGrowNotifyFn, "BkSensorDevPoll::BkSensorDevPoll"))
    return;
  mIsValid = uTrue;
}

// Also runs for a half-built object: the pointers may still be null, which delete and free accept,
// and mFd is -1 when epoll_create1 failed.
BkSensorDevPoll::~BkSensorDevPoll() {
  delete mRWArray;
  free(mPollFds);
  if (mFd >= 0) close(mFd);
}

void bkSensorDevPollRWArrayGrowNotifyFn(void *array, int32_t oldNum) {
  bkpoll::growNotify<BkSensorDevPoll, epoll_event, true>(
      array, oldNum, "bkSensorDevPollRWArrayGrowNotifyFn", "BkSensorDevPoll");
}

// ---- the epoll set ----

Boolean BkSensorDevPoll::mSetEvents(int fd, unsigned events) {
  if (fd < 0) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mSetEvents> Invalid fd(%d)", fd);
    return uFalse;
  }
  int err = ctl(mFd, EPOLL_CTL_ADD, fd, events);
  if (err) {
    ULOG(LIBBK, MIN,
         "<BkSensorDevPoll:mSetEvents> epoll_ctl(mFd,EPOL_CTL_ADD) Fail. fd(%d) emabk(0x%x) "
         "err(%d,%s)",
         fd, events, err, strerror(err));
    return uFalse;
  }
  return uTrue;
}

Boolean BkSensorDevPoll::mModifyEvents(int fd, unsigned events) {
  if (fd < 0) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mModifyEvents> Invalid fd(%d)", fd);
    return uFalse;
  }
  int err = ctl(mFd, EPOLL_CTL_MOD, fd, events);
  if (err) {
    ULOG(LIBBK, MIN,
         "<BkSensorDevPoll:mSetEvents> epoll_ctl(mFd,EPOL_CTL_MOD) Fail. fd(%d) emabk(0x%x) "
         "err(%d,%s)",
         fd, events, err, strerror(err));
    return uFalse;
  }
  return uTrue;
}

// A failed EPOLL_CTL_DEL still returns uTrue, because a descriptor that was closed first has
// already left the set. Only a negative fd gives uFalse.
Boolean BkSensorDevPoll::mResetEvents(int fd) {
  if (fd < 0) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mResetEvents> Invalid fd(%d)", fd);
    return uFalse;
  }
  int err = ctl(mFd, EPOLL_CTL_DEL, fd, 0);
  if (err) {
    ULOG(LIBBK, DEB3,
         "<BkSensorDevPoll::mResetEvents> epoll_ctl(mFd,EPOL_CTL_DEL) Fail. fd(%d) err(%d,%s). The "
         "close of an fd will cause it to be removed from all epoll sets automatically. So this "
         "error event is ignored",
         fd, err, strerror(err));
  }
  return uTrue;
}

// The type of the second argument picks the overload: a short mask lands here and changes nothing,
// while the calls from mApply pass unsigned and reach the versions that talk to epoll.
Boolean BkSensorDevPoll::mSetEvents(int, short) { return uTrue; }

Boolean BkSensorDevPoll::mModifyEvents(int, short) { return uTrue; }

// Turns a change of interest into the matching epoll operation. From 0 to EPOLLIN is an ADD, from
// EPOLLIN to EPOLLIN|EPOLLOUT a MOD, from EPOLLIN to 0 a DEL, and from 0 to 0 nothing. Callers
// must compute `before` ahead of editing the entry, or the wrong operation is chosen.
Boolean BkSensorDevPoll::mApply(int fd, unsigned before, unsigned after, const char *who) {
  (void)who;
  if (before == after && after != 0) return mModifyEvents(fd, after);
  if (after == 0) {
    if (before != 0) mResetEvents(fd);
    return uTrue;
  }
  if (before == 0) {
    // A descriptor without interest is out of the epoll set; put it back.
    int err = ctl(mFd, EPOLL_CTL_ADD, fd, after);
    // The set already holds this descriptor although the entry had no interest, so its mask is
    // replaced instead.
    if (err == EEXIST) return mModifyEvents(fd, after);
    if (err) {
      ULOG(LIBBK, MIN,
           "<BkSensorDevPoll:mSetEvents> epoll_ctl(mFd,EPOL_CTL_ADD) Fail. fd(%d) emabk(0x%x) "
           "err(%d,%s)",
           fd, after, err, strerror(err));
      return uFalse;
    }
    return uTrue;
  }
  // A descriptor closed and opened again under the same number has left the set.
  int err = ctl(mFd, EPOLL_CTL_MOD, fd, after);
  if (err == ENOENT) return mSetEvents(fd, after);
  if (err) {
    ULOG(LIBBK, MIN,
         "<BkSensorDevPoll:mSetEvents> epoll_ctl(mFd,EPOL_CTL_MOD) Fail. fd(%d) emabk(0x%x) "
         "err(%d,%s)",
         fd, after, err, strerror(err));
    return uFalse;
  }
  return uTrue;
}

// Only the back-end of g_World listens on the wake descriptor. mWakeFd is set after a successful
// ADD, so later waits skip the call, while a failed ADD is tried again before the next wait.
void BkSensorDevPoll::mWatchWakeFd() {
  int wake = mWorld && mWorld == g_World ? BkWorld::sWakeFd() : -1;
  if (wake < 0 || wake == mWakeFd) return;
  if (ctl(mFd, EPOLL_CTL_ADD, wake, EPOLLIN) == 0) mWakeFd = wake;
}

// Bounds the number of events asked of one epoll_wait. Three held entries plus the wake descriptor
// give 4, or 2 when `room` is 2, so the kernel cannot write past the buffer. An empty table still
// asks for 1, because epoll_wait rejects a maximum of 0 with EINVAL.
int BkSensorDevPoll::mWaitRoom(uint32_t room) const {
  uint32_t n = mRWArray ? mRWArray->mHoldNum : 0;
  if (mWakeFd >= 0) n++;
  if (n == 0) n = 1;
  if (n > room) n = room;
  return (int)n;
}

// ---- entries ----

BkSensorRW *BkSensorDevPoll::mEntry(int fd) const { return bkpoll::entry(mRWArray, fd); }

// An existing entry takes the new sensors and has its epoll mask adjusted; otherwise a slot is
// made at index fd. On either path a refused epoll change is undone in the table before null is
// returned, so table and epoll set stay in step.
BkSensorRW *BkSensorDevPoll::mAdd(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorDevPoll::mAdd", fd, rd, wr);
  if (fd < 0) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mAdd> Invalid Negative fd(%d)", fd);
    return nullptr;
  }
  BkSensorRW *rw = mEntry(fd);
  if (rw) {
    const BkSensorRW saved = *rw;
    const unsigned before = bkSensorRWInterest(rw);
    bkpoll::takeSensors(rw, rd, wr);
    const unsigned after = bkSensorRWInterest(rw);
    if (!mApply(fd, before, after, "mAdd")) {
      ULOG(LIBBK, MIN, "<BkSensorDevPoll::mAdd> mModifyEvents(%d,0x%x) Fail", fd, after);
      // The registration fails: the entry must not name a sensor that is going away.
      *rw = saved;
      return nullptr;
    }
    return rw;
  }
  rw = mRWArray->mPreISet((uint32_t)fd, nullptr, uFalse);
  if (!rw) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mAdd> rw=mRWArray->mPreISet(%d) Fail. err(%s)", fd,
         errorData.string);
    return nullptr;
  }
  rw->mSensorRd = rd;
  rw->mSensorWr = wr;
  const unsigned interest = bkSensorRWInterest(rw);
  // An entry without interest is kept in the table but out of the epoll set; a later mEnableSensor
  // sees `before` as 0 and adds it.
  if (interest != 0 && !mApply(fd, 0, interest, "mAdd")) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mAdd> mSetEvents(%d,0x%x) Fail", fd, interest);
    rw->mSensorRd = nullptr;
    rw->mSensorWr = nullptr;
    mRWArray->mReset((uint32_t)fd);
    return nullptr;
  }
  return rw;
}

// Works only on a descriptor that already has an entry; unlike mAdd it does not create one.
BkSensorRW *BkSensorDevPoll::mEnableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorDevPoll::mEnableSensor", fd, rd, wr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorDevPoll::mEnableSensor");
  if (!rw) return nullptr;
  const BkSensorRW saved = *rw;
  const unsigned before = bkSensorRWInterest(rw);
  bkpoll::takeSensors(rw, rd, wr);
  const unsigned after = bkSensorRWInterest(rw);
  // Level-triggered like every other change: an edge-triggered descriptor would stall a
  // handler that leaves data behind.
  if (!mApply(fd, before, after, "mEnableSensor")) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mEnableSensor> mModifyEvents(%d,0x%x) Fail", fd, after);
    *rw = saved;
    return nullptr;
  }
  return rw;
}

// The entry stays in the table even when no interest is left and the descriptor leaves the epoll
// set. Freeing the slot is the work of mDel and mForcedDel.
Boolean BkSensorDevPoll::mDisableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorDevPoll::mDisableSensor", fd, rd, wr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorDevPoll::mDisableSensor", "");
  if (!rw) return uFalse;
  const BkSensorRW saved = *rw;
  const unsigned before = bkSensorRWInterest(rw);
  bkpoll::dropSensors(rw, rd, wr);
  if (!mApply(fd, before, bkSensorRWInterest(rw), "mDisableSensor")) {
    *rw = saved;
    return uFalse;
  }
  return uTrue;
}

Boolean BkSensorDevPoll::mDel(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorDevPoll::mDel", fd, rd, wr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorDevPoll::mDel");
  if (!rw) return uFalse;
  const unsigned before = bkSensorRWInterest(rw);
  bkpoll::dropSensors(rw, rd, wr);
  const unsigned after = bkSensorRWInterest(rw);
  // Interest remains after the drop, so the descriptor keeps its slot and only its mask changes. A
  // failure here does not put the dropped sensors back, so the entry does not name a sensor that
  // is being removed.
  if (after != 0) {
    if (!mApply(fd, before, after, "mDel")) {
      ULOG(LIBBK, MIN, "<BkSensorDevPoll::mDel> mModifyEvents(%d,0x%x) Fail", fd, after);
      return uFalse;
    }
    return uTrue;
  }
  if (before != 0) mResetEvents(fd);
  if (!mRWArray->mReset((uint32_t)fd)) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mDel> mRWArray->mReset(%d) Fail err(%s)", fd,
         errorData.string);
    return uFalse;
  }
  return uTrue;
}

// Clears both sensors whatever they are, so the caller need not know them, then frees the slot.
Boolean BkSensorDevPoll::mForcedDel(int fd) {
  BKPOLL_OP_TRACE("BkSensorDevPoll::mForcedDel", fd, nullptr, nullptr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorDevPoll::mForcedDel");
  if (!rw) return uFalse;
  const unsigned before = bkSensorRWInterest(rw);
  rw->mSensorRd = nullptr;
  rw->mSensorWr = nullptr;
  if (before != 0) mResetEvents(fd);
  if (!mRWArray->mReset((uint32_t)fd)) {
    ULOG(LIBBK, MIN, "<BkSensorDevPoll::mForcedDel> mRWArray->mReset(%d) Fail err(%s)", fd,
         errorData.string);
    return uFalse;
  }
  return uTrue;
}

// ---- wait and dispatch ----

int BkSensorDevPoll::mWaitForEvents(timeval *tout) {
  // Rounded up: a wait that ends before the timer is due costs a pass that does nothing.
  int ms = -1;
  // A null tout leaves ms at -1, which makes epoll_wait block without limit. One second and 1500
  // us give 1000 + (1500 + 999) / 1000 = 1002 ms; a zero timeval gives 0 and returns at once.
  if (tout)
    ms = (int)((long)tout->tv_sec * 1000 + (tout->tv_usec > 0 ? (tout->tv_usec + 999) / 1000 : 0));
  ULOG(LIBBK, INFO, "<mWaitForEvents> tv_sec(%u) msec(%u)", tout ? (unsigned)tout->tv_sec : 0u,
       (unsigned)ms);
  // Must come before mWaitRoom, which counts the wake descriptor only once mWakeFd is set.
  mWatchWakeFd();
  return epoll_wait(mFd, mPollFds, mWaitRoom(mPollCap), ms);
}

int BkSensorDevPoll::mDispatchSensors(int rcvNum) {
  return mDispatchEvents(mPollFds, rcvNum, kDispatchWho);
}

// Runs one pass: due timers first, then the ready descriptors, then the pending reads. With rcvNum
// 0 the timers and pending reads still run; a negative rcvNum returns before either. The result
// counts what was dispatched.
int BkSensorDevPoll::mDispatchEvents(epoll_event *events, int rcvNum, const char *who) {
  if (rcvNum < 0) {
    ULOG(LIBBK, MIN, "<%s> Invalid Negative rcvNum(%d)", who, rcvNum);
    return 0;
  }
  BkWorldPass pass(mWorld);
  mWorld->sBeginRdPending();
  mWorld->sDispatchSensorTimers();
  // A timer handler may have released the world's tables, so this is checked again before the
  // events and entries are used.
  if (!events || bkWorldTablesReleased(mWorld)) return 0;
  if ((uint32_t)rcvNum > mPollCap) {
    ULOG(LIBBK, MIN, "<%s> too big rcvNum (%d)/(%d)", who, rcvNum, (int)mPollCap);
    rcvNum = (int)mPollCap;
  }
  int count = 0;
  for (int i = rcvNum - 1; i >= 0; i--) {
    const unsigned mask = events[i].events;
    const int fd = events[i].data.fd;
    if (fd >= 0 && fd == mWakeFd) {
      BkWorld::sNoteWakeReady();
      continue;
    }
    // The entry is looked up for each event because a handler called earlier in this loop may have
    // deleted the entry of a descriptor still to come.
    if (mask == 0 || fd < 0 || !mEntry(fd)) continue;
    // A true result ends the pass at once, without the pending reads below.
    if (bkServeReadyFd(mWorld, this, fd, mask, who, &count)) return count;
  }
  return count + mWorld->sDispatchRdPending(count);
}

// `events` must point to epoll_event records; the untyped pointer is cast without a check.
int BkWorld::sDispatchDevPoll(void *events, int rcvNum) {
  if (!sSensorDevPoll) return 0;
  return sSensorDevPoll->mDispatchEvents(static_cast<epoll_event *>(events), rcvNum, kDispatchWho);
}

Boolean BkWorld::sDevPollError() {
  BkSensorDevPoll *be = sSensorDevPoll;
  if (!be || !be->mPollFds) return uTrue;
  // The table pointer and its count are read again on every turn, since the deletions in the body
  // may change them.
  for (uint32_t i = 0; be->mRWArray && i < be->mRWArray->mHoldNum && i < be->mPollCap; i++) {
    const int fd = be->mPollFds[i].data.fd;
    if (fd < 0 || fd == be->mWakeFd) continue;
    BkSensorRW *rw = be->mEntry(fd);
    Boolean ok = uTrue;
    if (!rw || (!rw->mSensorRd && !rw->mSensorWr)) {
      ok = be->mDel(fd, nullptr, nullptr);
    } else if ((rw->mSensorRd && !rw->mSensorRd->mHandleRdFd) ||
               (rw->mSensorWr && !rw->mSensorWr->mHandleWrFd)) {
      // Both pointers are copied first, because unregistering may clear or free the entry they
      // came from. If the entry is gone afterwards, that counts as a successful removal.
      BkSensorRdFd *rd = rw->mSensorRd;
      BkSensorWrFd *wr = rw->mSensorWr;
      if (rd) sUnregister(rd);
      if (wr) sUnregister(wr);
      ok = be->mEntry(fd) ? be->mDel(fd, rd, wr) : uTrue;
    } else {
      continue;
    }
    if (ok)
      ULOG(APP, MAJ, "<BkWorld::pollError> BkWorld::sSensorDevPoll->mDel(%d) OK", fd);
    else
      ULOG(APP, MAJ, "<BkWorld::pollError> BkWorld::sSensorDevPoll->mDel(%d) Fail", fd);
  }
  return uTrue;
}
