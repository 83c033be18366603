// The poll back-end: its interest list, the poll loop, the wait request for an outside loop,
// the dispatch of one poll wait and the sweep after a failed wait.
#include "base/Bk/BkPoll.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkPollCommon.h"
#include "base/Util/ULog.h"

namespace {

// Start of the poll loop's timeout: the wait when no timer is enabled.
constexpr timeval kPollNoTimerTout = {360000, 0};

}  // namespace

// ---- construction ----

BkSensorPoll::BkSensorPoll(BkWorld *world, int maxFd)
    : mWorld(world),
      mBPos(0),
      mNFds(0),
      mPollFds(nullptr),
      mPollIdx(0),
      mRWArray(nullptr),
      mIsValid(uFalse),
      mPollCap(0) {
  // A negative maxFd counts as 0. The tables are asked for maxFd + 1 slots because they are
  // indexed by descriptor: with maxFd 63, descriptor 63 needs slot 64.
  if (maxFd < 0) maxFd = 0;
  // On failure mIsValid stays uFalse. The constructor cannot return an error, so sInitPoll tests
  // that flag before it keeps the back-end.
  if (!bkpoll::makeTables<BkSensorPoll, pollfd>(
          this, (uint32_t)maxFd + 1, bkSensorPollRWArrayGrowNotifyFn, "BkSensorPoll::BkSensorPoll"))
    return;
  mIsValid = uTrue;
}

BkSensorPoll::~BkSensorPoll() {
  // Both pointers may still be null after a failed construction; delete and free accept that.
  delete mRWArray;
  free(mPollFds);
}

// Handed to makeTables as the growth callback of mRWArray, so that the interest list can grow
// along with the entries. mAdd still compares mPollIdx with mPollCap afterwards, because this
// growth can fail.
void bkSensorPollRWArrayGrowNotifyFn(void *array, int32_t oldNum) {
  bkpoll::growNotify<BkSensorPoll, pollfd, false>(array, oldNum, "bkSensorPollRWArrayGrowNotifyFn",
                                                  "BkSensorPoll");
}

// ---- entries ----

BkSensorRW *BkSensorPoll::mEntry(int fd) const { return bkpoll::entry(mRWArray, fd); }

// Linear search over the used part of the list; -1 means the descriptor is not listed. A position
// holds only until the next mRemoveAt, so callers look it up again for each operation.
int BkSensorPoll::mFindPos(int fd) const {
  for (uint32_t i = 0; i < mPollIdx; i++)
    if (mPollFds[i].fd == fd) return (int)i;
  return -1;
}

// pos must be below mPollIdx. With 5 entries and pos 1, 5 - 1 - 1 = 3 pollfds move; for the last
// entry the count is 0 and only mPollIdx changes.
void BkSensorPoll::mRemoveAt(int pos) {
  // The list stays packed and in order: the later pollfds move one place forward.
  memmove(&mPollFds[pos], &mPollFds[pos + 1], (mPollIdx - (uint32_t)pos - 1) * sizeof(pollfd));
  mPollIdx--;
}

// Fills a separate array, so handlers may add or remove descriptors during dispatch without
// disturbing the results being read. out needs room for mPollIdx pollfds.
void BkSensorPoll::mCopyRequest(pollfd *out) const {
  for (uint32_t i = 0; i < mPollIdx; i++) {
    out[i] = mPollFds[i];
    out[i].revents = 0;
    // poll reports errors and hangups even when events is 0, so a disabled descriptor could wake
    // the wait again and again. A negative fd makes poll skip the slot, while mPollFds keeps the
    // real number for a later mEnableSensor.
    if (out[i].events == 0) out[i].fd = -1;
  }
}

BkSensorRW *BkSensorPoll::mAdd(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorPoll::mAdd", fd, rd, wr);
  if (fd < 0) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mAdd> Invalid Negative fd(%d)", fd);
    return nullptr;
  }
  BkSensorRW *rw = mEntry(fd);
  // A descriptor that already has an entry takes the new sensors into it and uses no further slot,
  // so this path works even when the list is full.
  if (rw) {
    bkpoll::takeSensors(rw, rd, wr);
    int pos = mFindPos(fd);
    if (pos >= 0) {
      ULOG(LIBBK, DEB3, "<BkSensorPoll::mAdd>Find fd(%d) mPollIdx(%d)", fd, pos);
      mPollFds[pos].events = (short)bkSensorRWInterest(rw);
      mPollFds[pos].revents = 0;
    }
    return rw;
  }
  // One wait of the poll loop holds kBkPollWaitFds descriptors: refuse what it cannot wait on.
  if (mPollIdx >= kBkPollWaitFds) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mAdd> fd(%d) refused: the poll wait is full (%u)", fd,
         mPollIdx);
    genErrorSet("poll wait full (%u)", mPollIdx);
    return nullptr;
  }
  // The entry is reserved before the room in mPollFds is checked, since reserving it can grow
  // mRWArray and, through the growth callback, the interest list.
  rw = mRWArray->mPreISet((uint32_t)fd, nullptr, uFalse);
  if (!rw) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mAdd> rw=mRWArray->mPreISet(%d) Fail. err(%s)", fd,
         errorData.string);
    return nullptr;
  }
  if (mPollIdx >= mPollCap) {
    // The interest list could not follow the entries' growth.
    ULOG(LIBBK, MIN, "<BkSensorPoll::mAdd> fd(%d) refused: no room in mPollFds(%u)", fd, mPollCap);
    // Gives the reserved entry back; otherwise the descriptor would have an entry but no pollfd,
    // and later calls would find it and fail on its position.
    mRWArray->mReset((uint32_t)fd);
    genErrorSet("no room in mPollFds(%u)", mPollCap);
    return nullptr;
  }
  rw->mSensorRd = rd;
  rw->mSensorWr = wr;
  mPollFds[mPollIdx].fd = fd;
  mPollFds[mPollIdx].events = (short)bkSensorRWInterest(rw);
  mPollFds[mPollIdx].revents = 0;
  mPollIdx++;
  return rw;
}

// Works only on a descriptor that mAdd has entered before. It recomputes the events from the
// sensors now in the entry and returns null if the entry or its pollfd is absent.
BkSensorRW *BkSensorPoll::mEnableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorPoll::mEnableSensor", fd, rd, wr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorPoll::mEnableSensor");
  if (!rw) return nullptr;
  bkpoll::takeSensors(rw, rd, wr);
  int pos = mFindPos(fd);
  if (pos < 0) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mEnableSensor> Modify (%d) Fail", fd);
    return nullptr;
  }
  mPollFds[pos].events = (short)bkSensorRWInterest(rw);
  if (mWorld && mWorld->sPollFdEvtFn) {
    pollfd p = {fd, mPollFds[pos].events, 0};
    mWorld->sPollFdEvtFn(&p, rw);
  }
  return rw;
}

// Unlike mDel, this keeps the entry and the pollfd even when no interest remains; mCopyRequest
// then hides the slot from poll.
Boolean BkSensorPoll::mDisableSensor(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr) {
  BKPOLL_OP_TRACE("BkSensorPoll::mDisableSensor", fd, rd, wr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorPoll::mDisableSensor", "");
  if (!rw) return uFalse;
  bkpoll::dropSensors(rw, rd, wr);
  const short interest = (short)bkSensorRWInterest(rw);
  int pos = mFindPos(fd);
  if (pos >= 0) mPollFds[pos].events = interest;
  // The hook hears of the new interest before the missing position is reported, so it is called on
  // the failing path too.
  if (mWorld && mWorld->sPollFdEvtFn) {
    pollfd p = {fd, interest, 0};
    mWorld->sPollFdEvtFn(&p, rw);
  }
  if (pos < 0) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mDisableSensor> Modify (%d,0x%x) Fail", fd,
         (unsigned)interest);
    return uFalse;
  }
  return uTrue;
}

Boolean BkSensorPoll::mDel(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, short *oevt) {
  BKPOLL_OP_TRACE("BkSensorPoll::mDel", fd, rd, wr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorPoll::mDel");
  if (!rw) return uFalse;
  bkpoll::dropSensors(rw, rd, wr);
  const short interest = (short)bkSensorRWInterest(rw);
  int pos = mFindPos(fd);
  // One sensor is left, for example the writer after the reader went: the descriptor stays listed
  // and only its events shrink. oevt receives the remaining interest, and is left untouched on
  // every failure.
  if (rw->mSensorRd || rw->mSensorWr) {
    if (pos < 0) {
      ULOG(LIBBK, MIN, "<BkSensorPoll::mDel> Modify isModify(%d,0x%x) Fail", fd,
           (unsigned)interest);
      return uFalse;
    }
    mPollFds[pos].events = interest;
    if (oevt) *oevt = interest;
    return uTrue;
  }
  if (pos < 0) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mDel> Reset(%d) isModify(%d) Fail", fd, 0);
    return uFalse;
  }
  // The entry is reset first and the pollfd is removed only if that worked, so a failed reset does
  // not leave an entry without its pollfd.
  if (!mRWArray->mReset((uint32_t)fd)) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mDel> mRWArray->mReset(%d) Fail err(%s)", fd,
         errorData.string);
    return uFalse;
  }
  mRemoveAt(pos);
  if (oevt) *oevt = 0;
  ULOG(LIBBK, DEB3, "<BkSensorPoll::mDel> mRWArray->mReset(%d) OK. (%d)/(%d)", fd, (int)mPollIdx,
       (int)mRWArray->mHoldNum);
  return uTrue;
}

// Clears both sensors whatever they are, where mDel drops just those it is given. After the
// removal the hook gets events 0 and a null entry.
Boolean BkSensorPoll::mForcedDel(int fd) {
  BKPOLL_OP_TRACE("BkSensorPoll::mForcedDel", fd, nullptr, nullptr);
  BkSensorRW *rw = bkpoll::findEntry(mRWArray, fd, "BkSensorPoll::mForcedDel");
  if (!rw) return uFalse;
  rw->mSensorRd = nullptr;
  rw->mSensorWr = nullptr;
  int pos = mFindPos(fd);
  if (pos < 0) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mForcedDel>Reset(%d)isModify(%d) Fail", fd, 0);
    return uFalse;
  }
  if (!mRWArray->mReset((uint32_t)fd)) {
    ULOG(LIBBK, MIN, "<BkSensorPoll::mForcedDel> mRWArray->mReset(%d) Fail err(%s)", fd,
         errorData.string);
    return uFalse;
  }
  mRemoveAt(pos);
  if (mWorld && mWorld->sPollFdEvtFn) {
    pollfd p = {fd, 0, 0};
    mWorld->sPollFdEvtFn(&p, nullptr);
  }
  return uTrue;
}

// ---- the world's side ----

Boolean BkWorld::sInitPoll(Boolean isUseSignalHandler, unsigned maxEleNum0, unsigned growNum0,
                           unsigned maxEleNum1, unsigned growNum1, unsigned dispatchNum,
                           Boolean isUseStFdHandler, Boolean isDisplaySelTime, int maxPollFdVal,
                           BkWorldPollFdEvtFn pollFdEvtFn) {
  if (!init(isUseSignalHandler, maxEleNum0, growNum0, maxEleNum1, growNum1, dispatchNum,
            isUseStFdHandler, isDisplaySelTime, 0)) {
    // Without its sensor arrays the world cannot take a single sensor.
    ULOG(APP, CRIT, "bkWorldInit : world->init() Fail");
    return uFalse;
  }
  sPollFdEvtFn = pollFdEvtFn;
  sSensorPoll = new (std::nothrow) BkSensorPoll(this, maxPollFdVal);
  if (!sSensorPoll) {
    ULOG(APP, CRIT, "sSensorDevPoll = new BkSensorPoll(%d) Fail", maxPollFdVal);
    return uFalse;
  }
  // Tables that could not be made are not an error for the caller: with sSensorPoll null, sRunPoll
  // falls back to run(). Returning here also keeps the fd-to-slot maps, which are released further
  // down.
  if (!sSensorPoll->mIsValid) {
    ULOG(APP, CRIT, "sSensorPoll->mIsValid is uFalse. maxFd(%d)", maxPollFdVal);
    delete sSensorPoll;
    sSensorPoll = nullptr;
    return uTrue;
  }
  // The back-end finds the sensors of a descriptor: no fd-to-slot maps.
  for (int p = 0; p < 2; p++) {
    delete[] sFd2RdArrayIdxArray[p];
    sFd2RdArrayIdxArray[p] = nullptr;
  }
  sFd2RdArrayIdxArrayMaxNum = 0;
  return uTrue;
}

// The order matters: start is the upper bound, the timers may change it, floor lifts a wait of 1
// to 999 microseconds to 1000, and pending reads override everything with 0. For example, 400
// microseconds becomes 1000, while an exact 0 stays 0.
int BkWorld::sRequestTimeoutMs(timeval start, Boolean floor, Boolean serveSignals) {
  if (serveSignals && this == g_World) sServeSignals();
  if (sInvNum == 0) bkClockGetTimeOfDay(&eventTime);
  timeval tout = start;
  if (sTimerArray && sTimerArray->mHoldNum > 0) sMakeSelectRequestSensorTimers(&tout);
  if (floor && tout.tv_sec == 0 && tout.tv_usec > 0 && tout.tv_usec < 1000) tout.tv_usec = 1000;
  if (!sRdPending.empty()) tout = {0, 0};
  return bkpoll::tvToMs(tout);
}

void BkWorld::sRunPoll() {
  if (!sSensorPoll) {
    // The back-end was dropped at creation: the world runs on select.
    run();
    return;
  }
  // mAdd stops at kBkPollWaitFds descriptors, so the copied list always fits; the extra slot is
  // for the wake pipe.
  pollfd *wait = new (std::nothrow) pollfd[kBkPollWaitFds + 1];
  if (!wait) {
    ULOG(APP, CRIT, "<%s> : new pollfd[%u] fail. err(%u:%s)", __func__, kBkPollWaitFds + 1, ENOMEM,
         strerror(ENOMEM));
    return;
  }
  running = uTrue;
  while (running == uTrue) {
    int tout = sRequestTimeoutMs(kPollNoTimerTout, uTrue, uTrue);
    // Signal handlers served while the timeout was computed may have stopped the loop or dropped
    // the back-end, so both are tested before the wait.
    if (running != uTrue || !sSensorPoll) break;
    BkSensorPoll *be = sSensorPoll;
    be->mBPos = 0;
    be->mNFds = be->mPollIdx;
    be->mCopyRequest(wait);
    nfds_t n = be->mNFds;
    // The signal handlers wake the wait through this pipe; it is not part of the dispatch.
    int wake = this == g_World ? sWakeFd() : -1;
    // Placed behind the mNFds copied slots, hence outside the range that sDispatchPoll scans.
    if (wake >= 0) wait[n++] = {wake, POLLIN, 0};
    int rcvNum = poll(wait, n, tout);
    if (wake >= 0 && rcvNum > 0 && wait[n - 1].revents != 0) sNoteWakeReady();
    if (rcvNum < 0) {
      int err = errno;
      ULOG(LIBBK, DEB3, "poll rcvNum -1 (%d,%s)", err, strerror(err));
      // An interrupted wait is simply repeated, and the next round serves the signals. Other
      // errors start a sweep of the list, since the same request could fail again.
      if (err != EINTR) sPollError();
      continue;
    }
    sDispatchPoll(wait, rcvNum);
  }
  delete[] wait;
}

void BkWorld::sMakePollRequest(pollfd *pollFds, unsigned *nfdsPtr, int *pollTout) {
  if (!pollFds || !nfdsPtr || !pollTout || !sSensorPoll) {
    ULOG(LIBBK, MIN, "<BkWorld::sMakePollRequest> invalid input(%p,%p,%p,%p)", (void *)pollFds,
         (void *)nfdsPtr, (void *)pollTout, (void *)sSensorPoll);
    return;
  }
  *pollTout = sRequestTimeoutMs(kPollNoTimerTout, uTrue, uTrue);
  BkSensorPoll *be = sSensorPoll;
  // The descriptors go behind those the caller already has. With *nfdsPtr 3 and mPollIdx 5 they
  // fill slots 3 to 7 and *nfdsPtr becomes 8. The caller provides the room and later passes the
  // same array to sDispatchPoll, which starts at mBPos.
  be->mBPos = *nfdsPtr;
  be->mNFds = be->mPollIdx;
  be->mCopyRequest(pollFds + be->mBPos);
  *nfdsPtr = be->mBPos + be->mNFds;
}

int BkWorld::sDispatchPoll(pollfd *pollFds, int rcvNum) {
  if (rcvNum < 0) {
    ULOG(LIBBK, MIN, "<BkWorld::sDispatchPoll> Invalid Negative rcvNum(%d)", rcvNum);
    return 0;
  }
  BkWorldPass pass(this);
  sBeginRdPending();
  // Timers are served on every pass, also when rcvNum is 0 because the wait timed out.
  sDispatchSensorTimers();
  // Read after the timers, whose handlers may have released the back-end or the world's tables.
  BkSensorPoll *be = sSensorPoll;
  if (!be || !pollFds || bkWorldTablesReleased(this)) return 0;
  static const char kWho[] = "BkWorld::sDispatchPoll";
  int count = 0;
  int left = rcvNum;
  // Fixed before any handler runs: descriptors added during this pass have no slot in pollFds and
  // wait for the next request.
  const uint32_t end = be->mBPos + be->mNFds;
  for (uint32_t i = be->mBPos; i < end && left > 0; i++) {
    const pollfd &p = pollFds[i];
    if (p.revents <= 0) continue;
    if (p.fd < 0) {
      if (!be->mForcedDel(p.fd)) ULOG(LIBBK, MIN, "<%s> mForcedDel(%d) Fail", kWho, p.fd);
      continue;
    }
    // A handler served earlier in this pass may have removed the descriptor, so its result is
    // passed over.
    if (!be->mEntry(p.fd)) continue;
    if (bkServeReadyFd(this, be, p.fd, (unsigned)(unsigned short)p.revents, kWho, &count))
      return count;
    left--;
  }
  return count + sDispatchRdPending(count);
}

Boolean BkWorld::sPollError() {
  BkSensorPoll *be = sSensorPoll;
  if (!be) return uTrue;
  uint32_t i = 0;
  // Each round either shortens the list or advances i, so the sweep ends even when a removal
  // fails.
  while (i < be->mPollIdx) {
    const uint32_t before = be->mPollIdx;
    const int fd = be->mPollFds[i].fd;
    if (fd < 0) {
      i++;
      continue;
    }
    BkSensorRW *rw = be->mEntry(fd);
    Boolean ok = uTrue;
    bool acted = false;
    if (!rw || (!rw->mSensorRd && !rw->mSensorWr)) {
      ok = be->mDel(fd, nullptr, nullptr, nullptr);
      acted = true;
    } else if ((rw->mSensorRd && !rw->mSensorRd->mHandleRdFd) ||
               (rw->mSensorWr && !rw->mSensorWr->mHandleWrFd)) {
      // Copied first because unregistering can clear the entry's pointers or remove the entry
      // itself.
      BkSensorRdFd *rd = rw->mSensorRd;
      BkSensorWrFd *wr = rw->mSensorWr;
      if (rd) sUnregister(rd);
      if (wr) sUnregister(wr);
      // The unregistrations usually took the descriptor out already.
      ok = be->mEntry(fd) ? be->mDel(fd, rd, wr, nullptr) : uTrue;
      acted = true;
    }
    if (acted) {
      if (ok)
        ULOG(APP, MAJ, "<BkWorld::pollError> BkWorld::sSensorPoll->mDel(%d) OK", fd);
      else
        ULOG(APP, MAJ, "<BkWorld::pollError> BkWorld::sSensorPoll->mDel(%d) Fail", fd);
    }
    // A removal moved the next pollfd into this position.
    if (be->mPollIdx >= before) i++;
  }
  return uTrue;
}
