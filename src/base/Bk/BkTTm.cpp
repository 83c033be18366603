/*
 * Runs millisecond timers on timing wheels, each an array of slots that a world's sensor timer
 * steps through one tick at a time. Setting a timer takes a node from the pool, computes its
 * expiry against the wheel's own time and links it into a slot; the tick that reaches the slot
 * calls the callback, then re-arms or frees the node. A time beyond the finest wheel's reach goes
 * to a coarser child wheel and is handed back as it comes near. When no timer is left the sensor
 * timer is stopped, and over empty slots its expiry is pushed ahead, so a set has to bring the
 * wheel back to the present before it reads mCurrentTick. The wheels and the pool belong to one
 * entity per world, and a resolution must be initialised before timers are set on it.
 */
#include "base/Bk/BkTTm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"

// The world behind the bkTTm functions that take no world. The first bkTTmInit binds it; until
// then those functions pass null on and get bkRtn_BADVAL.
BkWorld *g_BkTTmWorld = nullptr;
// Last clock reading in nanoseconds, shared by both bkTTmGetHighResClk overloads. It is 0 until
// the first successful read, and a failed read leaves the older value in place.
int64_t g_CacheHighResClk = 0;
// Clock in use for the whole process. bkTTmGetMonotonicLinux may switch it to CLOCK_REALTIME,
// after which later reads use that clock as well.
clockid_t clk_id = CLOCK_MONOTONIC;

// Beyond this no wheel can hold a timer; refusing early keeps the arithmetic in range.
static constexpr BkTTmMsec64 kMaxTimeMsec = BkTTmMsec64(1) << 50;

static constexpr uint32_t kPoolMaxArgSize = 4096;
static constexpr uint32_t kPoolGrowPercent = 10;

// int64_t is long on some platforms and long long on others; the cast makes it match %lld on both.
static long long ll(int64_t v) { return static_cast<long long>(v); }

// Dumps are written at the level the caller gives.
#define BKTTM_DUMP(lev, pFile, line, ...)                                                \
  do {                                                                                   \
    if ((g_logLev & (lev)) && (g_procMask & ulog::LIBBK))                                \
      uLogGen((lev), (pFile) != nullptr ? (pFile) : __FILE_NAME__, (line), __VA_ARGS__); \
    else                                                                                 \
      uLogDropped();                                                                     \
  } while (0)

// ---------------------------------------------------------------- slot rings

void BkTTmTimingWheel::mInit(BkTTmEntity *entity) {
  mEntity = entity;
  mList = nullptr;
  mNodeCnt = 0;
}

// The slot is a circular list with mList at the newest node, so mList->mPrev is the oldest and
// both ends are reached without a walk. The node must not be linked anywhere else, as its links
// are overwritten.
void BkTTmTimingWheel::mInsert(BkTTmNode *node) {
  if (mList == nullptr) {
    node->mNext = node;
    node->mPrev = node;
  } else {
    BkTTmNode *newest = mList;
    BkTTmNode *oldest = mList->mPrev;
    node->mNext = newest;
    node->mPrev = oldest;
    oldest->mNext = node;
    newest->mPrev = node;
  }
  mList = node;
  mNodeCnt++;
  node->mWheel = this;
  // Counted on the root for the whole cascade, so a timer parked in a coarse wheel also keeps the
  // root ticking. Moving a node between wheels takes one off in mDelete and adds it again here.
  mEntity->mCascadeRoot->mLiveCnt++;
}

// Unlinks a node that must be in this slot. Clearing mWheel, mPrev and mNext matters: mCancel
// reads them to tell a queued node from one that has been taken out.
void BkTTmTimingWheel::mDelete(BkTTmNode *node) {
  if (node->mNext == node) {
    mList = nullptr;
  } else {
    // When the newest node leaves, the next newest becomes the head; the head must never point at
    // an unlinked node.
    if (mList == node) mList = node->mNext;
    node->mPrev->mNext = node->mNext;
    node->mNext->mPrev = node->mPrev;
  }
  if (mNodeCnt > 0) mNodeCnt--;
  BkTTmEntity *root = mEntity->mCascadeRoot;
  if (root->mLiveCnt > 0) root->mLiveCnt--;
  node->mWheel = nullptr;
  node->mPrev = nullptr;
  node->mNext = nullptr;
}

// Takes the oldest node, so timers sharing a slot run in the order they were inserted. Ownership
// passes to the caller, which must insert the node again or free it.
BkTTmNode *BkTTmTimingWheel::mDeleteFirst() {
  if (mList == nullptr) return nullptr;
  BkTTmNode *oldest = mList->mPrev;
  mDelete(oldest);
  return oldest;
}

// ---------------------------------------------------------------- clock

int bkTTmGetMonotonicLinux(timespec *tp) {
  // Returns 0 with *tp filled, or -1. errno is saved at once after a failure, since logging may
  // change it.
  if (bkClockGetTime(clk_id, tp) == 0) return 0;
  int err = errno;
  ULOG(APP, CRIT, "bkTTmGetMonotonicLinux: clock_gettime clk_id=%d fail(%d):%s",
       static_cast<int>(clk_id), err, strerror(err));
  // Only an unsupported monotonic clock (EINVAL) leads to the fallback. Any other error, or a
  // failure once the fallback is in use, is returned, so the switch happens at most once.
  if (clk_id != CLOCK_MONOTONIC || err != EINVAL) return -1;
  clk_id = CLOCK_REALTIME;
  ULOG(APP, CRIT, "bkTTmGetMonotonicLinux: new clk_id=%d", static_cast<int>(clk_id));
  if (bkClockGetTime(clk_id, tp) == 0) return 0;
  err = errno;
  ULOG(APP, CRIT, "bkTTmGetMonotonicLinux: clock_gettime clk_id=%d fail(%d):%s",
       static_cast<int>(clk_id), err, strerror(err));
  // The fallback clock failed too: *tp holds nothing usable.
  return -1;
}

int bkTTmGetHighResClk(timeval *tv, Boolean useCache) {
  if (tv == nullptr) {
    ULOG(APP, CRIT, "bkTTmGetHighResClk: tv is NULL");
    return -1;
  }
  if (useCache) {
    tv->tv_sec = static_cast<time_t>(g_CacheHighResClk / 1000000000);
    // The operators run left to right: 1234567891 ns gives 1 s, then 234567891 / 1000 = 234567 us.
    // The last three digits are dropped.
    tv->tv_usec = static_cast<suseconds_t>(g_CacheHighResClk % 1000000000 / 1000);
    return 0;
  }
  timespec ts;
  if (bkTTmGetMonotonicLinux(&ts) != 0) return -1;
  tv->tv_sec = ts.tv_sec;
  tv->tv_usec = ts.tv_nsec / 1000;
  g_CacheHighResClk = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return 0;
}

// Returns nanoseconds. A failed read gives 0, which a caller cannot tell from an empty cache.
int64_t bkTTmGetHighResClk(Boolean useCache) {
  if (useCache) return g_CacheHighResClk;
  timespec ts;
  if (bkTTmGetMonotonicLinux(&ts) != 0) return 0;
  g_CacheHighResClk = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return g_CacheHighResClk;
}

// ---------------------------------------------------------------- one wheel

BkTTmEntity::~BkTTmEntity() { free(mTickArray); }

// Rounds up to a multiple of step: with step 100, 1001 becomes 1100 and 1000 stays. It expects v
// not negative and step above zero.
static BkTTmMsec64 roundUp(BkTTmMsec64 v, BkTTmMsec64 step) { return (v + step - 1) / step * step; }

// Sets up one wheel. With a null cascade it becomes a root driven by a sensor timer; otherwise it
// becomes the coarser child of the wheel passed in, which must be set up already because its
// mCurrentTick and root are read here. On failure the caller deletes the object, and the
// destructor frees the slots.
Boolean BkTTmEntity::mInit(uint32_t tickTimeMsec, BkTTmMsec64 maxTimeMsec, BkTTmEntity *cascade) {
  ULOG(LIBBK, DEB3, "this(%p)", static_cast<void *>(this));
  ULOG(APP, CRIT, "BkTTmEntity::mInit: tickTimeMsec=%d maxTimeMsec=%lld", tickTimeMsec,
       ll(maxTimeMsec));
  mTickMsec = tickTimeMsec;
  // Rounded up so that the slots cover the whole span: 409600 ms in ticks of 100 ms gives 4096
  // slots.
  mTickArrayCnt = static_cast<uint32_t>((maxTimeMsec + tickTimeMsec - 1) / tickTimeMsec);
  mTickArray = static_cast<BkTTmTimingWheel *>(malloc(sizeof(BkTTmTimingWheel) * mTickArrayCnt));
  if (mTickArray == nullptr) {
    ULOG(APP, CRIT, "BkTTmTimingWheel Alloc fail");
    return uFalse;
  }
  for (uint32_t i = 0; i < mTickArrayCnt; i++) mTickArray[i].mInit(this);

  if (cascade == nullptr) {
    BkSensorTimerOpt opt;
    bkSensorTimerOptSetDefault(&opt);
    opt.mHandleTimer = bkTTmUnitTickHandle;
    opt.mUserPtr = this;
    opt.mInitial = 10;
    opt.mReload = tickTimeMsec;
    ULOG(APP, CRIT, "BkTTmEntity::mInit set sensor timer callback");
    BkRtn rtn = bkWorldRegister(mWorld, &opt, &mSensorTimer);
    if (rtn != bkRtn_SUCCESS) {
      // createWheels and the destructor unregister whatever sensor timer is set here, so a failed
      // registration must leave null.
      mSensorTimer = nullptr;
      ULOG(LIBBK, MIN, "BkTTmEntity::mInit : sensor timer register fail(%u)",
           static_cast<unsigned int>(rtn));
      return uFalse;
    }
    // A failed clock read gives 0 here. The wheel can start from that too, since expiries are
    // counted from mCurrentTick and not compared with the clock.
    int64_t ms = bkTTmGetHighResClk(uFalse) / 1000000;
    mCurrentTick = roundUp(ms, tickTimeMsec);
    mCascadeRoot = this;
  } else {
    ULOG(APP, CRIT, "BkTTmEntity::mInit set cascade callback");
    mCascadeParent = cascade;
    cascade->mCascadeChild = this;
    // A child starts at the first of its own ticks at or after the parent's time. With the parent
    // at 1000000 and a tick of 409600 that is 1228800, which is also the moment the parent's index
    // next comes round to 0.
    mCurrentTick = roundUp(cascade->mCurrentTick, tickTimeMsec);
    mCascadeRoot = cascade->mCascadeRoot;
  }
  mCascadeChild = nullptr;
  // The index follows from the absolute time, by the same formula mInsert uses for an expiry, so
  // both agree on which slot a time belongs to. With 4096 slots of 100 ms, 1000000 % 409600 =
  // 180800, and / 100 gives slot 1808.
  mCurrentTickIdx =
      static_cast<uint32_t>(mCurrentTick % (BkTTmMsec64(mTickArrayCnt) * mTickMsec) / mTickMsec);
  mIsValid = uTrue;
  return uTrue;
}

// Creates a timer and returns its id, or 0 on any failure. Called on the root wheel; mInsert then
// finds the wheel that can hold the time.
uint32_t BkTTmEntity::mSet(BkTTmMsec64 timeMsec, uint32_t repeatNum, void *userPtr, void *arg,
                           uint32_t argSize, BkTTmHandle tTmHandle, uint32_t chunkSize) {
  ULOG(LIBBK, DEB3, "mSet: timeMsec=%lld repeatNum=%d userPtr=%08x arg=%p argSize=%d tTmHandle=%p",
       ll(timeMsec), repeatNum, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(userPtr)),
       arg, argSize, reinterpret_cast<void *>(tTmHandle));
  if (argSize > mMemPool->mMaxArgSize) {
    ULOG(APP, CRIT, "BkTTmEntity::mSet invalid argSize=%d", argSize);
    return 0;
  }
  // Zero and negative times have no period: a repeat would never move on.
  if (timeMsec <= 0) {
    ULOG(APP, CRIT, "BkTTmEntity::mSet(%p) invalid timeMsec=%d mTickMsec=%d",
         static_cast<void *>(this), static_cast<int>(timeMsec), mTickMsec);
    return 0;
  }
  if (timeMsec > kMaxTimeMsec) {
    ULOG(LIBBK, MIN, "mInsert(%p): No cascade, duration is out of range",
         static_cast<void *>(this));
    ULOG(LIBBK, MIN, "mSet: Fail");
    return 0;
  }
  // chunkSize can ask for more room than this argument needs; the larger of the two is allocated,
  // so the copy below fits.
  BkTTmNode *node = mMemPool->mAlloc(argSize > chunkSize ? argSize : chunkSize);
  if (node == nullptr) {
    ULOG(APP, CRIT, "BkTTmEntity::mSet node alloc fail");
    return 0;
  }
  // Expiries are measured from the wheel's time: it must be now's.
  mCascadeRoot->mResume();
  node->mRemainRpt = static_cast<int32_t>(repeatNum);
  node->mUserPtr = userPtr;
  // A time is lengthened to whole ticks and never shortened: 250 ms on the 100 ms wheel becomes
  // 300. Repeats use the rounded period too.
  node->mGivenTimeMsec = roundUp(timeMsec, mTickMsec);
  // Outside a tick, mCurrentTick is the tick due next, so the timer fires a full rounded period
  // after that tick and not early. Inside a callback it is the tick now running.
  node->mExpireTick = mCurrentTick + node->mGivenTimeMsec;
  if (arg != nullptr) {
    memcpy(node->mArg(), arg, argSize);
    node->mArgSize = argSize;
  } else {
    node->mArgSize = 0;
  }
  node->mTTmHandle = tTmHandle;
  node->mIsCallbacking = 0;
  node->mIsDeletePending = 0;
  if (mInsert(node) == 0) {
    ULOG(LIBBK, MIN, "mSet: Fail");
    // The node was not linked into any slot, so it can go straight back to its free list.
    node->mFreeList->mFree(node);
    return 0;
  }
  uint32_t id = node->mTmID.mGet();
  ULOG(LIBBK, DEB1,
       "mSet: tmid=%08x timeMsec=%lld repeatNum=%d userPtr=%08x arg=%p argSize=%d tTmHandle=%p "
       "chunkSize=%d",
       id, ll(timeMsec), repeatNum, static_cast<unsigned int>(reinterpret_cast<uintptr_t>(userPtr)),
       arg, argSize, reinterpret_cast<void *>(tTmHandle), chunkSize);
  return id;
}

// Walks the cascade until a wheel can hold the expiry, and returns the node's id, or 0 if none
// can. The node stays with the caller on 0. It serves new timers, repeats, and nodes a coarse
// wheel hands back.
uint32_t BkTTmEntity::mInsert(BkTTmNode *node) {
  ULOG(LIBBK, DEB3, "mInsert(%p)", static_cast<void *>(this));
  BkTTmEntity *w = this;
  for (;;) {
    BkTTmMsec64 diff = node->mExpireTick - w->mCurrentTick;
    BkTTmMsec64 offset = diff / w->mTickMsec;
    ULOG(LIBBK, DEB3,
         "mInsert(%p): mTickMsec=%d offset=%d given=%lld cur=%lld expire=%lld diff=%lld",
         static_cast<void *>(w), w->mTickMsec, static_cast<int>(offset), ll(node->mGivenTimeMsec),
         ll(w->mCurrentTick), ll(node->mExpireTick), ll(diff));
    // The expiry lies at least one tick behind this wheel. A child passes the node back to its
    // finer parent; the root puts it in the next slot, because its own slot by time has gone by
    // and would not come round again for a full turn.
    if (offset < 0) {
      if (w->mCascadeParent != nullptr) {
        ULOG(APP, CRIT,
             "mInsert(%p): expire??? offset=%d mTickMsec=%d given=%lld cur=%lld expire=%lld "
             "diff=%lld",
             static_cast<void *>(w), static_cast<int>(offset), w->mTickMsec,
             ll(node->mGivenTimeMsec), ll(w->mCurrentTick), ll(node->mExpireTick), ll(diff));
        w->mPrint(ulog::CRIT, __FILE_NAME__, __LINE__, 0);
        w = w->mCascadeParent;
        continue;
      }
      ULOG(LIBBK, DEB1, "mInsert(%p): ADJUST offset=%d arr=%d curidx=%d ch1idx=%d",
           static_cast<void *>(w), static_cast<int>(offset), w->mTickArrayCnt, w->mCurrentTickIdx,
           w->mCascadeChild != nullptr ? static_cast<int>(w->mCascadeChild->mCurrentTickIdx) : -1);
      offset = 1;
    }
    // The slot count itself is already out of reach, as that slot is the current one again. On the
    // 2 ms wheel with 1000 slots, 1998 ms gives offset 999 and fits, while 1999 ms is rounded to
    // 2000, gives 1000 and is refused for want of a child.
    if (offset >= w->mTickArrayCnt) {
      if (w->mCascadeChild != nullptr) {
        ULOG(LIBBK, DEB3, "mInsert(%p): cascaded offset=%d arr=%d", static_cast<void *>(w),
             static_cast<int>(offset), w->mTickArrayCnt);
        w = w->mCascadeChild;
        continue;
      }
      ULOG(LIBBK, MIN, "mInsert(%p): No cascade, duration is out of range", static_cast<void *>(w));
      return 0;
    }
    uint32_t idx;
    // Offset 1 is taken from the index and not from the expiry, because an adjusted late node also
    // arrives here and its expiry would name a slot already passed. In the other case a coarse
    // wheel rounds down: expiry 1500000 with ticks of 409600 lands in slot 3, the one for 1228800,
    // and is sorted finely when handed back.
    if (offset == 1)
      idx = (w->mCurrentTickIdx + 1) % w->mTickArrayCnt;
    else
      idx = static_cast<uint32_t>(node->mExpireTick %
                                  (BkTTmMsec64(w->mTickArrayCnt) * w->mTickMsec) / w->mTickMsec);
    ULOG(LIBBK, DEB3, "idx=%d cur=%d offset=%d", idx, w->mCurrentTickIdx, static_cast<int>(offset));
    BkTTmTimingWheel *slot = &w->mTickArray[idx];
    ULOG(LIBBK, DEB3, "mInsert: Before mNodeCnt=%d", slot->mNodeCnt);
    slot->mInsert(node);
    ULOG(LIBBK, DEB3, "mInsert: mNodeCnt=%d", slot->mNodeCnt);
    return node->mTmID.mGet();
  }
}

// Calls the callback of a due root node, again for every missed period, and re-arms or ends
// the timer.
void BkTTmEntity::mFire(BkTTmNode *node) {
  // The node is out of its slot during the callback and still owned here, so it must end up
  // inserted again or freed on every way out of this loop.
  for (;;) {
    BkTTm ttm;
    ttm.mTmID = node->mTmID.mGet();
    ttm.mGivenTimeMsec = node->mGivenTimeMsec;
    ttm.mRemainRpt = node->mRemainRpt;
    ttm.mUserPtr = node->mUserPtr;
    // Points at the node's own storage, so the callback may use the argument only while the timer
    // lives.
    ttm.mArg = node->mArg();
    ttm.mArgSize = static_cast<uint16_t>(node->mArgSize);
    ttm.mWorld = mWorld;
    ULOG(LIBBK, DEB3, "mUnitTickHandle: CB begin TicknodeCnt=%d TmID=0x%08x",
         mTickArray[mCurrentTickIdx].mNodeCnt, ttm.mTmID);
    // While this is set, mCancel only marks the node. Freeing it inside the callback would leave
    // the lines below reading a node that may be in use again.
    node->mIsCallbacking = 1;
    node->mIsDeletePending = 0;
    Boolean ret = node->mTTmHandle != nullptr ? node->mTTmHandle(&ttm) : uFalse;
    node->mIsCallbacking = 0;
    // The timer goes on only if it was not cancelled, the callback returned uTrue and this was not
    // the last call. A count of 3 runs as 3, 2, 1 and ends after the third call; 0 is never
    // counted down and so repeats without end.
    if (node->mIsDeletePending == 0 && ret == uTrue && node->mRemainRpt != 1) {
      if (node->mRemainRpt > 0) node->mRemainRpt--;
      // The next expiry is counted from the last one, not from now, so a late tick does not make
      // the period drift.
      node->mExpireTick += node->mGivenTimeMsec;
      ULOG(LIBBK, DEB3, "mUnitTickHandle: Set Again TmID=0x%08x remain=%d ret=%d",
           node->mTmID.mGet(), node->mRemainRpt, static_cast<int>(ret));
      // With a period of 100, expiry 1000 and the wheel at 1300, the loop calls for 1000, 1100 and
      // 1200. At 1300 the node goes into the current slot, where the drain loop in mUnitTickHandle
      // still picks it up in the same tick.
      if (node->mExpireTick < mCurrentTick) continue;
      if (mInsert(node) != 0) return;
      // The cascade cannot hold the next expiry: the timer ends rather than linger unseen.
      ULOG(LIBBK, MIN, "mSet: Fail");
    }
    node->mIsDeletePending = 0;
    ULOG(LIBBK, DEB1, "mUnitTickHandle: Cancel TmID=0x%08x remain=%d ret=%d", node->mTmID.mGet(),
         node->mRemainRpt, static_cast<int>(ret));
    node->mFreeList->mFree(node);
    return;
  }
}

// Runs one tick: catch up over skipped slots, let the child hand down its nodes, drain the current
// slot, then step on. On a child, draining moves nodes to the finer parent instead of calling
// them.
void BkTTmEntity::mUnitTickHandle() {
  if (mCascadeParent != nullptr)
    ULOG(LIBBK, DEB3, "mUnitTickHandle(%p): mTickMsec=%d cur=%lld", static_cast<void *>(this),
         mTickMsec, ll(mCurrentTick));
  if (mCascadeParent == nullptr && mSkipTicks > 1) {
    // The empty slots this expiry passed over.
    mAdvanceEmpty(mTicksDue(mSkipTicks - 1, false));
    // Reset before the callbacks run: a callback that sets a timer goes through mResume, which
    // must not advance over the same slots again.
    mSkipTicks = 1;
  }
  // The wheel has come round, so the child's current tick starts now. It has to run before the
  // slot below is drained, because a node expiring exactly now is handed down into slot 0 and
  // would otherwise wait a full turn.
  if (mCurrentTickIdx == 0 && mCascadeChild != nullptr) {
    ULOG(LIBBK, DEB3, "mUnitTickHandle(%p): cascade", static_cast<void *>(this));
    mCascadeChild->mUnitTickHandle();
  }
  BkTTmTimingWheel *slot = &mTickArray[mCurrentTickIdx];
  if (mCascadeParent != nullptr && slot->mNodeCnt > 0)
    ULOG(LIBBK, DEB1, "CASCADE CNT=%d", slot->mNodeCnt);
  // The count is read again on each pass, so nodes added to this slot during the drain are handled
  // in the same tick.
  while (slot->mNodeCnt > 0) {
    if (slot->mList == nullptr) {
      ULOG(APP, CRIT,
           "=======================================================\n"
           "mUnitTickHandle: mDeleteFirst error NodeCnt=%d mList=%p\n"
           "=======================================================",
           slot->mNodeCnt, static_cast<void *>(slot->mList));
      slot->mNodeCnt = 0;
      slot->mList = nullptr;
      break;
    }
    BkTTmNode *node = slot->mDeleteFirst();
    if (mCascadeParent != nullptr) {
      // Both wheels stand at the same time here, and the node expires within one tick of this
      // wheel, which is the parent's whole span, so it fits there.
      if (mCascadeParent->mInsert(node) == 0) node->mFreeList->mFree(node);
      continue;
    }
    ULOG(LIBBK, DEB3, "mUnitTickHandle(%p): expire=%lld cur=%lld", static_cast<void *>(this),
         ll(node->mExpireTick), ll(mCurrentTick));
    mFire(node);
  }
  // Time and index move together, and only after the drain; callbacks and handed-down nodes are
  // placed relative to the tick still running.
  mCurrentTick += mTickMsec;
  mCurrentTickIdx = (mCurrentTickIdx + 1) % mTickArrayCnt;
  // Nothing left to wait for: stop ticking until the next set. The wheels keep their time,
  // which is all a timer's expiry is measured against.
  if (mCascadeParent != nullptr || mSensorTimer == nullptr) return;
  // The stop is decided here and not in mCancel: cancelling the last timer leaves the sensor
  // running until its next tick.
  if (mLiveCnt == 0)
    mSensorTimer->mDisable();
  else
    mPlanSkip();
}

namespace {
int64_t tvMs(const timeval &tv) { return int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000; }
// 1250 ms becomes 1 s and 250000 us.
timeval msToTimeval(BkTTmMsec64 ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  return tv;
}
}  // namespace

// Counts how many skipped ticks have passed by the world's event time, at most cap. With a tick of
// 100 and the event 250 ms after mSkipBase, the ticks at 0, 100 and 200 are due: the sensor's
// handler gets 2 and runs the third itself, mResume gets 3.
uint32_t BkTTmEntity::mTicksDue(uint32_t cap, bool dueNowPassed) const {
  if (mWorld == nullptr || cap == 0) return 0;
  const int64_t late = tvMs(mWorld->eventTime) - tvMs(mSkipBase);
  if (late < 0) return 0;
  // At the sensor's expiry the slot due now is the one to tick; for a set in between, a wheel
  // that never waited would have ticked it already in this pass.
  const int64_t n = late / mTickMsec + (dueNowPassed ? 1 : 0);
  return n < int64_t(cap) ? uint32_t(n) : cap;
}

// Moves the wheel over n slots without looking at them. The caller must know they are empty and
// that slot 0 is not among them; the cap given to mTicksDue, taken from the plan in mPlanSkip,
// ensures both.
void BkTTmEntity::mAdvanceEmpty(uint32_t n) {
  mCurrentTick += BkTTmMsec64(n) * mTickMsec;
  mCurrentTickIdx = (mCurrentTickIdx + n) % mTickArrayCnt;
  mSkipBase = mSkipBase + msToTimeval(BkTTmMsec64(n) * mTickMsec);
}

void BkTTmEntity::mPlanSkip() {
  // Never past slot 0 (its tick runs the next coarser wheel), and short of the sensor's guard
  // time: the world takes an expiry further ahead for a clock that went back.
  uint32_t kMaxSkip = mSensorTimer->mMinGuardTime / mTickMsec;
  // One tick is kept in reserve below the guard time: a guard of 1000 with a tick of 100 allows 9
  // skipped ticks, and a guard shorter than two ticks allows none.
  kMaxSkip = kMaxSkip > 1 ? kMaxSkip - 1 : 0;
  if (kMaxSkip > 512) kMaxSkip = 512;
  uint32_t idx = mCurrentTickIdx, k = 0;
  while (k < kMaxSkip && idx != 0 && mTickArray[idx].mNodeCnt == 0) {
    idx = (idx + 1) % mTickArrayCnt;
    k++;
  }
  // The count includes the tick that will do the work. If slots 10 to 12 are empty and 13 is not,
  // k is 3, the expiry moves three ticks ahead, and the handler advances by 3 and then drains slot
  // 13.
  mSkipTicks = k + 1;
  // The world has set the next expiry to the next tick's time.
  mSkipBase = mSensorTimer->mNextTo;
  if (k > 0) mSensorTimer->mNextTo = mSkipBase + msToTimeval(BkTTmMsec64(k) * mTickMsec);
}

// Undoes a stop or a skip so that mCurrentTick fits the present. It has to run before anything is
// inserted, since a node put into a slot planned as empty would be passed over.
void BkTTmEntity::mResume() {
  if (mSensorTimer == nullptr) return;
  if (!mSensorTimer->mEnabled) {
    // The tick due next comes at once (its slot is empty), so a timer set now fires after its
    // own time, as on a wheel that never stopped.
    if (mWorld != nullptr) mSensorTimer->mNextTo = mWorld->eventTime;
    mSensorTimer->mEnabled = 1;
    mSkipTicks = 1;
    return;
  }
  // A value of 1 means that no slots are being skipped, and the sensor's expiry is right as it
  // stands.
  if (mSkipTicks <= 1) return;
  // Catch up over the empty slots passed by now; the slot due next ticks on time again.
  mAdvanceEmpty(mTicksDue(mSkipTicks - 1, true));
  mSkipTicks = 1;
  // mAdvanceEmpty has moved mSkipBase to the first tick not yet done. If three of five skipped 100
  // ms ticks have passed, the sensor now expires 300 ms after the old base and not 500.
  mSensorTimer->mNextTo = mSkipBase;
}

// Looks up a live timer by id and returns null for an unknown one. The node stays with the wheel
// or the running callback, so the caller must neither free nor keep it.
BkTTmNode *BkTTmEntity::mGetNode(BkTTmMemPool *pool, uint32_t tmID) {
  ULOG(LIBBK, DEB1, "id=%08x", tmID);
  if (pool == nullptr) {
    ULOG(APP, MIN, "mGetNode : pool is null");
    return nullptr;
  }
  BkTTmNode *node = pool->mIdList.mGetBkTTmData(tmID);
  if (node == nullptr) ULOG(LIBBK, MIN, "mGetNode : id not found id=%08x", tmID);
  return node;
}

// Ends a timer in one of two ways: a queued node is unlinked and freed at once, while one whose
// callback is running is only marked, and mFire frees it when the callback returns. uFalse means
// that the pool is null or the id unknown.
Boolean BkTTmEntity::mCancel(BkTTmMemPool *pool, uint32_t tmID) {
  ULOG(LIBBK, DEB1, "mCancel id=%08x", tmID);
  if (pool == nullptr) {
    ULOG(APP, MIN, "mCancel : pool is null");
    return uFalse;
  }
  BkTTmNode *node = pool->mIdList.mGetBkTTmData(tmID);
  if (node == nullptr) {
    ULOG(LIBBK, MIN, "mCancel id not found id=%08x", tmID);
    return uFalse;
  }
  // A second cancel from the same callback has nothing more to do and counts as success.
  if (node->mIsDeletePending) {
    ULOG(LIBBK, MIN,
         "mGetBkTTmData: Fail: mIsDeletePending is already set tmid=%08x mNext=%p mPrev=%p", tmID,
         static_cast<void *>(node->mNext), static_cast<void *>(node->mPrev));
    return uTrue;
  }
  if (node->mIsCallbacking) {
    node->mIsDeletePending = 1;
    ULOG(LIBBK, DEB3,
         "mGetBkTTmData: OK: callbackstate set mIsDeletePending tmid=%08x mNext=%p mPrev=%p", tmID,
         static_cast<void *>(node->mNext), static_cast<void *>(node->mPrev));
    return uTrue;
  }
  if (node->mNext != nullptr && node->mPrev != nullptr && node->mWheel != nullptr) {
    node->mWheel->mDelete(node);
    node->mFreeList->mFree(node);
    ULOG(LIBBK, DEB3, "mCancel END id=%08x", tmID);
    return uTrue;
  }
  node->mIsDeletePending = 1;
  ULOG(LIBBK, DEB3,
       "mGetBkTTmData: OK2: callbackstate set mIsDeletePending tmid=%08x mNext=%p mPrev=%p", tmID,
       static_cast<void *>(node->mNext), static_cast<void *>(node->mPrev));
  return uTrue;
}

// Dumps this wheel and the coarser ones below it. With detail set, the slots in use are listed for
// the first wheel only.
void BkTTmEntity::mPrint(unsigned int lev, const char *pFile, int line, unsigned int detail) {
  if (!(g_logLev & lev)) return;
  bool first = true;
  for (BkTTmEntity *w = this; w != nullptr; w = w->mCascadeChild) {
    BKTTM_DUMP(lev, pFile, line,
               "BkTTmEntity: this=%p ticMsec=%d arrCnt=%d curTick=%lld curTickIdx=%d\n"
               "\t\tmIsValid=%d growPercent=%d mTickArray=%p mMemPool=%p mSensorTimer=%p "
               "mCascadeParent=%p mCascadeChild=%p mCascadeRoot=%p",
               static_cast<void *>(w), w->mTickMsec, w->mTickArrayCnt, ll(w->mCurrentTick),
               w->mCurrentTickIdx, static_cast<int>(w->mIsValid), w->mGrowPercent,
               static_cast<void *>(w->mTickArray), static_cast<void *>(w->mMemPool),
               static_cast<void *>(w->mSensorTimer), static_cast<void *>(w->mCascadeParent),
               static_cast<void *>(w->mCascadeChild), static_cast<void *>(w->mCascadeRoot));
    if (first && detail) {
      uint32_t total = 0;
      for (uint32_t i = 0; i < w->mTickArrayCnt; i++) {
        if (w->mTickArray[i].mList == nullptr) continue;
        BKTTM_DUMP(lev, pFile, line, "wheel[%d]: nodeCnt=%d", i, w->mTickArray[i].mNodeCnt);
        total += w->mTickArray[i].mNodeCnt;
      }
      BKTTM_DUMP(lev, pFile, line, " nodeCount=%d", total);
    }
    first = false;
  }
}

// Bridge from the sensor timer to the wheel: mInit stores the root wheel as the user pointer, and
// child wheels are ticked by their parent, not from here.
void bkTTmUnitTickHandle(BkWorld *pWorld, BkSensorTimer *sensor) {
  (void)pWorld;
  if (sensor == nullptr) {
    ULOG(LIBBK, MIN, "Invalid NULL Input for sensor");
    return;
  }
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  if (user == nullptr) {
    ULOG(LIBBK, MIN, "Invalid NULL mUserPtr from BkSensorTimer");
    return;
  }
  static_cast<BkTTmEntity *>(user)->mUnitTickHandle();
}

// ---------------------------------------------------------------- timer entity of a world

BkMTmEntity::BkMTmEntity() {
  // The allocation may fail without an exception, so the pool can be null afterwards;
  // bkWorldGetMTmEntity checks this before it hands the entity out.
  mMemPool = new (std::nothrow) BkTTmMemPool(kPoolMaxArgSize, kPoolGrowPercent);
}

BkMTmEntity::~BkMTmEntity() {
  BkTTmEntity *roots[] = {mTTmEnt1Msec, mTTmEnt2Msec, mTTmEnt5Msec, mTTmEnt10Msec, mTTmEnt100Msec};
  for (BkTTmEntity *r : roots) {
    // The sensor timers go first, because the world would otherwise still hold pointers to wheels
    // deleted below. Only the five root wheels have one.
    if (r != nullptr && r->mSensorTimer != nullptr) bkWorldUnregister(r->mWorld, r->mSensorTimer);
  }
  delete mTTmEnt1Msec;
  delete mTTmEnt2Msec;
  delete mTTmEnt5Msec;
  delete mTTmEnt10Msec;
  delete mTTmEnt100Msec;
  delete mTTmEnt100Msec1;
  delete mTTmEnt100Msec2;
  delete mMemPool;
}

// Returns the world's timer entity, creating it on first use. It is stored in the world only when
// complete, so after a failure the next call tries again.
BkRtn bkWorldGetMTmEntity(BkWorld *world, BkMTmEntity **ppEntity) {
  if (world == nullptr || ppEntity == nullptr) {
    ULOG(APP, MIN, "bkWorldGetMTmEntity : null input[%p,%p]", static_cast<void *>(world),
         static_cast<void *>(ppEntity));
    return bkRtn_BADARG;
  }
  if (world->mMTmEntity == nullptr) {
    BkMTmEntity *ent = new (std::nothrow) BkMTmEntity();
    if (ent == nullptr || ent->mMemPool == nullptr || ent->mMemPool->mList == nullptr) {
      delete ent;
      ULOG(APP, MIN, "bkWorldGetMTmEntity : new BkMTmEntity() Fail");
      return bkRtn_RLIMIT;
    }
    world->mMTmEntity = ent;
    ULOG(APP, MIN, "bkWorldGetMTmEntity : new BkMTmEntity(%p) in BkWorld(%p) OK",
         static_cast<void *>(ent), static_cast<void *>(world));
  }
  *ppEntity = world->mMTmEntity;
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- flat interface

struct WheelSpec {
  // Slot width in milliseconds.
  uint32_t tick;
  // Time covered by one full turn. In a cascade it must equal the next wheel's tick, because a
  // child is ticked each time its parent comes round to slot 0.
  BkTTmMsec64 maxTime;
};

// Creates the wheels of one resolution, finest first; a set-up that fails leaves none behind.
static Boolean createWheels(BkWorld *world, BkMTmEntity *ent, const WheelSpec *specs, int cnt,
                            BkTTmEntity **slots[]) {
  BkTTmEntity *made[3] = {nullptr, nullptr, nullptr};
  bool ok = true;
  for (int i = 0; i < cnt && ok; i++) {
    BkTTmEntity *w = new (std::nothrow) BkTTmEntity();
    if (w == nullptr) {
      ULOG(APP, CRIT, "BkTTmTimingWheel Alloc fail");
      ok = false;
      break;
    }
    made[i] = w;
    w->mWorld = world;
    w->mIsValid = uFalse;
    w->mMemPool = ent->mMemPool;
    // Each wheel is chained to the one before it, so the specs must run from fine to coarse; the
    // first gets no cascade and becomes the root.
    if (w->mInit(specs[i].tick, specs[i].maxTime, i == 0 ? nullptr : made[i - 1]) != uTrue)
      ok = false;
  }
  if (!ok) {
    // The world may already hold the root's sensor timer when a coarser wheel fails, so it is
    // withdrawn before the wheel it points at is deleted.
    if (made[0] != nullptr && made[0]->mSensorTimer != nullptr)
      bkWorldUnregister(world, made[0]->mSensorTimer);
    for (int i = 0; i < cnt; i++) delete made[i];
    return uFalse;
  }
  // Published only after every wheel is ready; bkMTmInit takes a root that is not null as proof of
  // a finished set-up.
  for (int i = 0; i < cnt; i++) *slots[i] = made[i];
  return uTrue;
}

// Fetches or creates the entity and turns every failure into bkRtn_RLIMIT, logged under the
// caller's name.
static BkRtn getEntity(BkWorld *world, BkMTmEntity **ent, const char *who) {
  BkRtn rtn = bkWorldGetMTmEntity(world, ent);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "%s : bkWorldGetMTmEntity() fail. err(%u:%s)", who,
         static_cast<unsigned int>(rtn), bkUtilRtn2Str(rtn));
    return bkRtn_RLIMIT;
  }
  return bkRtn_SUCCESS;
}

// Creates the wheels for one resolution in this world. A repeated call for the same resolution
// succeeds and leaves the running wheels and their timers alone.
BkRtn bkMTmInit(BkWorld *world, BkTTmResolution res) {
  if (world == nullptr) {
    ULOG(APP, MIN, "bkMTmInit() : null input()");
    return bkRtn_BADVAL;
  }
  BkMTmEntity *ent = nullptr;
  if (getEntity(world, &ent, "bkMTmInit()") != bkRtn_SUCCESS) return bkRtn_RLIMIT;
  BkTTmEntity **root = nullptr;
  switch (res) {
    case TTM_1Msec:
      root = &ent->mTTmEnt1Msec;
      break;
    case TTM_2Msec:
      root = &ent->mTTmEnt2Msec;
      break;
    case TTM_5Msec:
      root = &ent->mTTmEnt5Msec;
      break;
    case TTM_10Msec:
      root = &ent->mTTmEnt10Msec;
      break;
    case TTM_100Msec:
      root = &ent->mTTmEnt100Msec;
      break;
    default:
      ULOG(APP, CRIT, "bkTTmInit: unknown resolution=%d", static_cast<int>(res));
      return bkRtn_BADVAL;
  }
  if (*root != nullptr) return bkRtn_SUCCESS;
  Boolean ok = uFalse;
  switch (res) {
    case TTM_1Msec: {
      ULOG(APP, CRIT, "bkTTmInit: TTM_1Msec");
      // 2000 slots of 1 ms, with no coarser wheel behind them: the longest timer is 1999 ms.
      const WheelSpec s[] = {{1, 2000}};
      BkTTmEntity **slots[] = {root};
      ok = createWheels(world, ent, s, 1, slots);
      break;
    }
    case TTM_2Msec: {
      ULOG(APP, CRIT, "bkTTmInit: TTM_2Msec");
      const WheelSpec s[] = {{2, 2000}};
      BkTTmEntity **slots[] = {root};
      ok = createWheels(world, ent, s, 1, slots);
      break;
    }
    case TTM_5Msec: {
      ULOG(APP, CRIT, "bkTTmInit: TTM_5Msec");
      const WheelSpec s[] = {{5, 5000}};
      BkTTmEntity **slots[] = {root};
      ok = createWheels(world, ent, s, 1, slots);
      break;
    }
    case TTM_10Msec: {
      ULOG(APP, CRIT, "bkTTmInit: TTM_10Msec");
      const WheelSpec s[] = {{10, 10000}};
      BkTTmEntity **slots[] = {root};
      ok = createWheels(world, ent, s, 1, slots);
      break;
    }
    case TTM_100Msec: {
      ULOG(APP, CRIT, "bkTTmInit: TTM_100Msec");
      // The slot counts come to 4096, 512 and 512. One turn takes about 410 seconds, 58 hours and
      // 1242 days, and each span is the tick of the next wheel.
      const WheelSpec s[] = {{100, 409600}, {409600, 209715200}, {209715200, 107374182400LL}};
      BkTTmEntity **slots[] = {root, &ent->mTTmEnt100Msec1, &ent->mTTmEnt100Msec2};
      ok = createWheels(world, ent, s, 3, slots);
      break;
    }
  }
  if (ok != uTrue) {
    ULOG(APP, MIN, "<%s> : wheel set-up fail. res(%d)", __func__, static_cast<int>(res));
    return bkRtn_RLIMIT;
  }
  return bkRtn_SUCCESS;
}

// Binds the default world on the first call and accepts only that world from then on; further
// calls with it add other resolutions.
BkRtn bkTTmInit(BkWorld *world, BkTTmResolution res) {
  if (g_BkTTmWorld == nullptr) {
    if (world == nullptr) {
      ULOG(APP, MIN, "bkMTmInit() : null input()");
      return bkRtn_BADVAL;
    }
    g_BkTTmWorld = world;
  } else if (g_BkTTmWorld != world) {
    ULOG(APP, MIN,
         "bkTTmInit : already initialized(%p). but other world(%p).If you have multi-world, you "
         "must call bkMTmInit()",
         static_cast<void *>(g_BkTTmWorld), static_cast<void *>(world));
    return bkRtn_BADSTATE;
  }
  return bkMTmInit(world, res);
}

// Starts a timer on the wheel of info.mRes. bkRtn_NOTALLOC means that bkMTmInit has not been run
// for that resolution in this world.
BkRtn bkMTmSet(BkWorld *world, BkTTmInfo info, unsigned int *tmId) {
  if (world == nullptr) {
    ULOG(APP, MIN, "bkMTmInit() : null input()");
    return bkRtn_BADVAL;
  }
  BkMTmEntity *ent = nullptr;
  if (getEntity(world, &ent, "bkMTmInit()") != bkRtn_SUCCESS) return bkRtn_RLIMIT;
  if (tmId == nullptr) {
    ULOG(LIBBK, MIN, "bkTTmSet : invalid input(%p)", static_cast<void *>(tmId));
    return bkRtn_BADARG;
  }
  BkTTmEntity *wheel = nullptr;
  switch (info.mRes) {
    case TTM_1Msec:
      wheel = ent->mTTmEnt1Msec;
      break;
    case TTM_2Msec:
      wheel = ent->mTTmEnt2Msec;
      break;
    case TTM_5Msec:
      wheel = ent->mTTmEnt5Msec;
      break;
    case TTM_10Msec:
      wheel = ent->mTTmEnt10Msec;
      break;
    case TTM_100Msec:
      wheel = ent->mTTmEnt100Msec;
      break;
    default:
      ULOG(APP, CRIT, "bkTTmSet: invalid resolution=%d", static_cast<int>(info.mRes));
      return bkRtn_BADVAL;
  }
  if (wheel == nullptr) return bkRtn_NOTALLOC;
  if (info.mRes == TTM_100Msec && info.mTimeMsec < 1) return bkRtn_BADVAL;
  // The arguments pass through unchanged, and 0 is the one sign of failure. It is stored in *tmId
  // as well, and each cause, from a bad time to a lack of nodes, is reported as bkRtn_BADVAL.
  uint32_t id = wheel->mSet(info.mTimeMsec, info.mRepeatNum, info.mUserPtr, info.mArg,
                            info.mArgSize, info.mTTmHandle, info.mChunkSize);
  *tmId = id;
  return id != 0 ? bkRtn_SUCCESS : bkRtn_BADVAL;
}

// Packs its arguments into a BkTTmInfo, so both forms share the checks of the overload above.
BkRtn bkMTmSet(BkWorld *world, long long timeMsec, unsigned int repeatNum, BkTTmHandle handle,
               void *userPtr, unsigned int *tmId, void *arg, unsigned short argSize,
               BkTTmResolution res, unsigned short chunkSize) {
  BkTTmInfo info;
  info.mTimeMsec = timeMsec;
  info.mRepeatNum = repeatNum;
  info.mTTmHandle = handle;
  info.mUserPtr = userPtr;
  info.mArg = arg;
  info.mArgSize = argSize;
  info.mRes = res;
  info.mChunkSize = chunkSize;
  return bkMTmSet(world, info, tmId);
}

BkRtn bkTTmSet(BkTTmInfo info, unsigned int *tmId) { return bkMTmSet(g_BkTTmWorld, info, tmId); }

BkRtn bkTTmSet(long long timeMsec, unsigned int repeatNum, BkTTmHandle handle, void *userPtr,
               unsigned int *tmId, void *arg, unsigned short argSize, BkTTmResolution res,
               unsigned short chunkSize) {
  return bkMTmSet(g_BkTTmWorld, timeMsec, repeatNum, handle, userPtr, tmId, arg, argSize, res,
                  chunkSize);
}

// The result of mCancel is not passed on, so an id whose timer has already ended also gives
// bkRtn_SUCCESS.
BkRtn bkMTmCancel(BkWorld *world, unsigned int tmID) {
  if (world == nullptr) {
    ULOG(APP, MIN, "bkMTmCancel : null input()");
    return bkRtn_BADVAL;
  }
  BkMTmEntity *ent = nullptr;
  if (getEntity(world, &ent, "bkMTmCancel") != bkRtn_SUCCESS) return bkRtn_RLIMIT;
  BkTTmEntity::mCancel(ent->mMemPool, tmID);
  return bkRtn_SUCCESS;
}

BkRtn bkTTmCancel(unsigned int tmID) { return bkMTmCancel(g_BkTTmWorld, tmID); }

// Fills *ttm with the timer's present state, as a callback would see it. The values are copied
// except for mArg, which points into the node and must not be used once the timer has ended.
BkRtn bkMTmGetUserTTm(BkWorld *world, unsigned int tmID, BkTTm *ttm) {
  if (world == nullptr || ttm == nullptr) {
    ULOG(APP, MIN, "bkMTmGetUserPtr : null input()");
    return bkRtn_BADVAL;
  }
  BkMTmEntity *ent = nullptr;
  if (getEntity(world, &ent, "bkMTmGetUserPtr") != bkRtn_SUCCESS) return bkRtn_RLIMIT;
  BkTTmNode *node = BkTTmEntity::mGetNode(ent->mMemPool, tmID);
  if (node == nullptr) {
    ULOG(APP, MIN, "bkMTmGetUserPtr : pNode is NULL");
    return bkRtn_BADARG;
  }
  ttm->mTmID = node->mTmID.mGet();
  ttm->mGivenTimeMsec = node->mGivenTimeMsec;
  ttm->mRemainRpt = node->mRemainRpt;
  ttm->mUserPtr = node->mUserPtr;
  ttm->mArg = node->mArg();
  ttm->mArgSize = static_cast<uint16_t>(node->mArgSize);
  ttm->mWorld = world;
  return bkRtn_SUCCESS;
}

BkRtn bkTTmGetUserTTm(unsigned int tmID, BkTTm *pTTm) {
  return bkMTmGetUserTTm(g_BkTTmWorld, tmID, pTTm);
}

// Grows the pool ahead of time, creating the entity if needed, so it can be called before
// bkMTmInit. Success means that the pool exists; nothing is read back from mGrow.
BkRtn bkMTmPreAllocNode(BkWorld *world, unsigned int size, unsigned int preAllocCnt) {
  if (world == nullptr) {
    ULOG(APP, MIN, "bkMTmInit() : null input()");
    return bkRtn_BADVAL;
  }
  BkMTmEntity *ent = nullptr;
  if (getEntity(world, &ent, "bkMTmInit()") != bkRtn_SUCCESS) return bkRtn_RLIMIT;
  ULOG(APP, CRIT, "bkTTmPreAllocNode: size=%d preAllocCnt=%d", size, preAllocCnt);
  ent->mMemPool->mGrow(size, preAllocCnt);
  return bkRtn_SUCCESS;
}

BkRtn bkTTmPreAllocNode(unsigned int size, unsigned int preAllocCnt) {
  return bkMTmPreAllocNode(g_BkTTmWorld, size, preAllocCnt);
}
