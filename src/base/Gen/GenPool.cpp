/*
 * Stages a payload in mMyPayload, copies it into the ring, and later removes it from the front,
 * either on request or when ticks use up its time. Both payload setters fill the staged head and
 * hand over to setStaged, which obtains a uid, appends, grows the ring if the append fails, and
 * then registers the record's address. Removal goes through releaseFront, which keeps the record
 * pointers and the space counters in step. mHandleTtl has to be called once per tick, and mIsValid
 * has to be checked after construction before the pool is used.
 */
#include "base/Gen/GenPool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int GENPOOL_ZERO = 0;

// Gives the bytes missing to the next multiple of 8: 5 gives 3, 8 gives 0. Together with the
// 40-byte head this makes a record size a multiple of 8, so the record behind it starts aligned.
uint32_t fillOf(uint32_t len) { return (8 - len % 8) % 8; }

}  // namespace

// An early return leaves mIsValid at uFalse; the owned pointers start as null, so the destructor
// can still run on a half-built pool. Zero selects a default for size (100 bytes), ttl (10 ticks)
// and maxProcessingTtlCount (100), but switches the feature off for growsize, uidsize, maxArgLen
// and maxPayloadSize.
GenPool::GenPool(uint32_t size, uint32_t ttl, uint32_t growsize, uint32_t uidsize,
                 int32_t uidGrowNum, int32_t maxProcessingTtlCount, const char *lable,
                 uint16_t maxArgLen, GenUserGrowNotifyFn growNotifyFn, uint32_t maxPayloadSize)
    : mLable{},
      mRemSpace(0),
      mQueueSize(0),
      mMaxTTL(ttl != 0 ? ttl : 10),
      mCurPCount(0),
      mCurDelPCount(0),
      mPoolGrowSize(growsize),
      mUserPtr(nullptr),
      mDoHappenSetPayloadInTic(uFalse),
      mNhc(0),
      mLocalBuffer(nullptr),
      mMaxGrowSize(GENPOOL_MAX_GROW_SIZE),
      mMyID(nullptr),
      mGrowNotifyFn(nullptr),
      mIsValid(uFalse),
      mIsGrow(growsize != 0 ? uTrue : uFalse),
      mTtlHandle(nullptr),
      mTtlArgHandle(nullptr),
      mQueue(nullptr),
      mMyPayload{},
      mFirstPPtr(nullptr),
      mLastPPtr(nullptr),
      mNextPPtr(nullptr),
      mEndPPtr(nullptr),
      mRemRightSpace(0),
      mRemLeftSpace(0),
      mRemButNotUsed(0),
      mMaxHeadArgLen(maxArgLen),
      mMaxProcessingTtlCount(maxProcessingTtlCount != 0 ? maxProcessingTtlCount : 100),
      mFirst(uFalse),
      mLast(uFalse),
      mCthf(uFalse),
      mMaxPayloadSize(maxPayloadSize) {
  uint32_t qsize = size != 0 ? size : 100;
  mQueueSize = mRemSpace = mRemRightSpace = mRemLeftSpace = qsize;
  // The ring is allocated with malloc's alignment, which keeps every record head aligned.
  mQueue = calloc(1, qsize);
  if (mQueue == nullptr) {
    genErrorSet("malloc(mQueueSize(%d)) return NULL", static_cast<int>(qsize));
    return;
  }
  mFirstPPtr = mLastPPtr = reinterpret_cast<GenPayload *>(mQueue);
  // The prefix takes 8 of the 16 bytes, so at most 7 characters of lable fit before the terminator
  // and snprintf cuts the rest.
  if (lable != nullptr)
    snprintf(mLable, sizeof(mLable), "GenPool_%s", lable);
  else
    snprintf(mLable, sizeof(mLable), "GenPool");
  // mHandleTtl copies a whole record into this buffer, so mMaxPayloadSize limits head, payload,
  // argument and fill together, not the payload alone.
  if (mMaxPayloadSize != 0) {
    mLocalBuffer = new (std::nothrow) char[mMaxPayloadSize];
    if (mLocalBuffer == nullptr) {
      genErrorSet("mLocalBuffer is NULL");
      return;
    }
  }
  if (uidsize != 0) {
    mMyID = new (std::nothrow) GenID(1, uidsize, mLable, uidGrowNum);
    if (mMyID == nullptr || mMyID->mIsValid != uTrue) {
      genErrorSet("new GenID(1,%d) is Not Valid", static_cast<int>(uidsize));
      return;
    }
  }
  mGrowNotifyFn = growNotifyFn;
  mIsValid = uTrue;
}

// Records still queued are dropped without calling their handlers. mUserPtr is not freed here.
GenPool::~GenPool() {
  free(mQueue);
  delete[] mLocalBuffer;
  delete mMyID;
}

// A 5-byte payload with a 10-byte argument takes 40 + 5 + 3 + 10 + 6 = 64 bytes.
uint32_t GenPool::recordSize(const GenPayload *p) {
  const GenPayloadHead &h = p->mPayloadHead;
  return GENPOOL_HEAD_LEN + h.mPayloadLength + h.mPayloadPendingInfo + h.mArgLen +
         h.mArgPendingInfo;
}

// Plain address arithmetic that knows nothing of the wrap. Behind mLastPPtr lies free space and,
// while wrapped, behind mEndPPtr lies the unused gap, so callers test for those two before
// treating the result as a record.
GenPayload *GenPool::behind(GenPayload *p) {
  return reinterpret_cast<GenPayload *>(reinterpret_cast<char *>(p) + recordSize(p));
}

// Bytes taken by the queued records alone.
uint32_t GenPool::bytesQueued() const {
  if (mCurPCount == 0) return 0;
  // While wrapped, the gap at the ring's end has already been taken out of mRemSpace although it
  // holds no record, so it must be subtracted as well.
  if (isWrapped()) return mQueueSize - mRemSpace - mRemButNotUsed;
  return mQueueSize - mRemSpace;
}

Boolean GenPool::mSetPayload(const void *stkpload, uint32_t plength, int32_t *uid,
                             GenPoolTtlHandle ttlcb, uint32_t ttl) {
  if (plength > GENPOOL_MAX_LEN) {
    genErrorSet("Invalid payload length(%u), Max length(%u)", plength, GENPOOL_MAX_LEN);
    return uFalse;
  }
  GenPayloadHead &h = mMyPayload.mPayloadHead;
  h = GenPayloadHead{};
  h.mPayloadLength = static_cast<uint16_t>(plength);
  h.mPayloadPendingInfo = static_cast<uint16_t>(fillOf(plength));
  // The cast only serves staging: the bytes are copied into the ring before the call returns, so
  // the source need not outlive it.
  mMyPayload.mPayload = const_cast<void *>(stkpload);
  mMyPayload.mArg = nullptr;
  // Only the first record of an empty queue uses the ttl argument; later ones store the ticks
  // counted since the last set. With A set for 10 ticks and B set 3 ticks later, A has 7 left and
  // B stores 3, so B runs out 7 + 3 = 10 ticks after its own set.
  if (mCurPCount == 0)
    h.mTtl = ttl != 0 ? ttl : mMaxTTL;
  else
    h.mTtl = mCthf == uTrue ? mNhc : 0;
  h.mTtlHandle = ttlcb != nullptr ? ttlcb : mTtlHandle;
  h.mTtlArgHandle = nullptr;
  return setStaged(uid);
}

Boolean GenPool::mSetPayload(const void *stkpload, const void *arg, uint32_t plength,
                             uint32_t argLen, int32_t *uid, GenPoolTtlArgHandle ttlcb,
                             uint32_t ttl) {
  if (plength > GENPOOL_MAX_LEN) {
    genErrorSet("Invalid payload length(%u), Max length(%u)", plength, GENPOOL_MAX_LEN);
    return uFalse;
  }
  GenPayloadHead &h = mMyPayload.mPayloadHead;
  h = GenPayloadHead{};
  h.mPayloadLength = static_cast<uint16_t>(plength);
  h.mPayloadPendingInfo = static_cast<uint16_t>(fillOf(plength));
  mMyPayload.mPayload = const_cast<void *>(stkpload);
  mMyPayload.mArg = nullptr;
  // With an argument limit of 0 the argument is not stored and the record is queued without one.
  // Otherwise the 16-bit limit ensures that the narrowing of argLen below loses nothing.
  if (mMaxHeadArgLen != 0) {
    if (argLen > mMaxHeadArgLen) {
      genErrorSet("Invalid argument length(%u), Max argument length(%u)", argLen,
                  static_cast<unsigned>(mMaxHeadArgLen));
      return uFalse;
    }
    h.mIsArg = 1;
    h.mArgLen = static_cast<uint16_t>(argLen);
    h.mArgPendingInfo = static_cast<uint16_t>(fillOf(argLen));
    mMyPayload.mArg = const_cast<void *>(arg);
  }
  // Same distance rule as in the plain setter, except that with mDoHappenSetPayloadInTic on, a
  // record set after a tick is placed a full mMaxTTL behind its predecessor.
  if (mCurPCount == 0)
    h.mTtl = ttl != 0 ? ttl : mMaxTTL;
  else if (mCthf == uTrue)
    h.mTtl = mDoHappenSetPayloadInTic == uTrue ? mMaxTTL : mNhc;
  else
    h.mTtl = 0;
  h.mTtlHandle = nullptr;
  h.mTtlArgHandle = ttlcb != nullptr ? ttlcb : mTtlArgHandle;
  return setStaged(uid);
}

// Queues the four bytes of the value itself, not what it may point to. The ttl of 0 means mMaxTTL
// when the queue is empty.
Boolean GenPool::mSetPayload(uint32_t addr, int32_t *uid, GenPoolTtlHandle ttlcb) {
  return mSetPayload(&addr, sizeof(addr), uid, ttlcb, 0);
}

// Places the staged record, growing the ring when allowed, and registers its uid.
Boolean GenPool::setStaged(int32_t *uid) {
  GenPayloadHead &h = mMyPayload.mPayloadHead;
  int32_t newUid = 0;
  // The id is obtained before the append because it is written into the head, but it is registered
  // only afterwards, since the table stores the record's address.
  if (mMyID != nullptr) {
    bool found = mMyID->mGetNextEntryId(&newUid) == uTrue;
    if (!found || newUid < mMyID->mMinBucketIndex || newUid > mMyID->mMaxBucketIndex) {
      genErrorSet("Invalid Range from mMyID->mGetNextEntryId()(%d)/(%d,%d)", found ? newUid : 0,
                  mMyID->mMinBucketIndex, mMyID->mMaxBucketIndex);
      return uFalse;
    }
  }
  h.mUId = newUid;
  uint32_t size = recordSize(&mMyPayload);
  if (mMaxPayloadSize != 0 && size > mMaxPayloadSize) {
    genErrorSet("Invalid payload lengthInput payload length(%d), Max payload length(%d)",
                static_cast<int>(size), static_cast<int>(mMaxPayloadSize));
    return uFalse;
  }
  GenPayload *rec = nullptr;
  if (mAppendPayload(&rec) == uFalse) {
    if (mIsGrow != uTrue) {
      genErrorSet("Grow Flag is uFalse");
      return uFalse;
    }
    // The ring never passes its cap: the steps this record needs are all checked before the
    // first one is taken.
    uint64_t need = static_cast<uint64_t>(bytesQueued()) + size;
    // At least one step is taken even if the total free space would suffice, because that space
    // may be split between both ends of the ring. With a ring of 200, a step of 50, 144 bytes
    // queued and a record of 120, need is 264 and target goes through 250 to 300.
    uint64_t target = mQueueSize;
    do {
      target += mPoolGrowSize;
    } while (target < need);
    if (static_cast<uint64_t>(mQueueSize) + mPoolGrowSize > mMaxGrowSize || target > mMaxGrowSize) {
      genErrorSet("[GenPool::mSetPayload] Grow Fail QSize*2(%d)tlength(%d)",
                  static_cast<int>(mQueueSize * 2), static_cast<int>(size));
      return uFalse;
    }
    while (mQueueSize < target) {
      // If a later step fails, the ring stays usable at the size reached so far, because mGrowPool
      // changes nothing until its allocation has succeeded.
      if (mGrowPool() == uFalse) return uFalse;
      // Growing moves the records, so the addresses held in the uid table must be replaced before
      // anyone looks one up.
      if (mMyID != nullptr) mIndexReArrange();
    }
    // After growing, all free space lies in one piece behind the last record and is at least size
    // bytes, so this append finds room.
    if (mAppendPayload(&rec) == uFalse) return uFalse;
  }
  if (mMyID != nullptr) {
    if (rec == nullptr) rec = mLastPPtr;
    // On failure the caller gets uFalse although the payload stays in the queue and will still be
    // handed out or expire.
    if (mMyID->mSet(newUid, &rec, nullptr) == nullptr) {
      // Queued without a uid: its removal must not free an id it does not hold.
      rec->mPayloadHead.mUId = 0;
      genErrorSet("[GenPool::mSetPayload] mMyID->mSet(%d) Fail", newUid);
      mNhc = 0;
      mCthf = uFalse;
      return uFalse;
    }
    if (uid != nullptr) *uid = newUid;
  }
  // The counted ticks now live in the new record's head, so counting restarts. Returns taken
  // before the record is queued skip this, which lets the next successful set still carry the
  // whole distance.
  mNhc = 0;
  mCthf = uFalse;
  return uTrue;
}

// Writes head, payload and argument as one block. The caller must have checked the room, as only
// the start address is tested here. A null source still takes up its space, but no bytes are
// written for it.
void GenPool::mCopyPayloadToQueue(GenPayload *tQPtr, GenPayload *tBufferPtr) {
  char *at = reinterpret_cast<char *>(tQPtr);
  if (at < ringStart() || at >= ringStart() + mQueueSize) return;
  const GenPayloadHead &s = tBufferPtr->mPayloadHead;
  GenPayloadHead &d = tQPtr->mPayloadHead;
  d = GenPayloadHead{};
  d.mPayloadLength = s.mPayloadLength;
  d.mPayloadPendingInfo = s.mPayloadPendingInfo;
  d.mTtl = s.mTtl;
  d.mTtlHandle = s.mTtlHandle;
  d.mUId = s.mUId;
  if (s.mIsArg == 1) {
    d.mIsArg = s.mIsArg;
    d.mArgLen = s.mArgLen;
    d.mArgPendingInfo = s.mArgPendingInfo;
    d.mTtlArgHandle = s.mTtlArgHandle;
  }
  if (tBufferPtr->mPayload != nullptr && s.mPayloadLength != 0)
    memcpy(at + GENPOOL_HEAD_LEN, tBufferPtr->mPayload, s.mPayloadLength);
  if (d.mIsArg == 1) {
    // An offset rather than a pointer, so the record stays correct when it is copied as raw bytes
    // into a bigger ring or into mLocalBuffer.
    d.mArgPtr = GENPOOL_HEAD_LEN + s.mPayloadLength + s.mPayloadPendingInfo;
    if (tBufferPtr->mArg != nullptr && s.mArgLen != 0)
      memcpy(at + d.mArgPtr, tBufferPtr->mArg, s.mArgLen);
  }
}

// Tries four cases in order: empty queue, already wrapped, room on the right, and wrapping to the
// start. A record is never split across the ring's end. On failure the pointers and counters are
// unchanged, so setStaged can grow and try again.
Boolean GenPool::mAppendPayload(GenPayload **PIndex) {
  uint32_t e = recordSize(&mMyPayload);
  if (mRemSpace < e) {
    genErrorSet("tRealPL(%d)>mRemSpace(%d)", static_cast<int>(e), static_cast<int>(mRemSpace));
    return uFalse;
  }
  GenPayload *start = reinterpret_cast<GenPayload *>(mQueue);
  GenPayload *at;
  if (mCurPCount == 0) {
    // releaseFront leaves the pointers on the last record taken, so an emptied ring may still have
    // its free space booked on both sides. As the new record goes to the start, the counters are
    // reset to one whole ring first.
    if (mLastPPtr != start) {
      mRemLeftSpace = 0;
      mRemButNotUsed = 0;
      mRemRightSpace = mRemSpace = mQueueSize;
    }
    at = start;
    mCopyPayloadToQueue(at, &mMyPayload);
    mFirstPPtr = mLastPPtr = mEndPPtr = at;
    mRemRightSpace -= e;
    mRemSpace -= e;
    mRemLeftSpace = 0;
    mCurPCount = 1;
  } else if (isWrapped()) {
    // While wrapped, mRemSpace is exactly the room between the last and the front record, so the
    // check at the top is enough.
    at = behind(mLastPPtr);
    mCopyPayloadToQueue(at, &mMyPayload);
    mLastPPtr = at;
    mRemSpace -= e;
    ++mCurPCount;
  } else if (mRemRightSpace >= e) {
    at = behind(mLastPPtr);
    mCopyPayloadToQueue(at, &mMyPayload);
    mLastPPtr = mEndPPtr = at;
    mRemRightSpace -= e;
    mRemSpace -= e;
    ++mCurPCount;
  } else {
    // mRemSpace minus the right part is the room before the front record. Both parts cannot be
    // added up, because a record needs one continuous piece.
    if (mRemLeftSpace == 0 || mRemSpace - mRemRightSpace < e) {
      genErrorSet("Queue is FULL for mFirstPPtr <= mLastPPtr");
      return uFalse;
    }
    at = start;
    mCopyPayloadToQueue(at, &mMyPayload);
    mEndPPtr = mLastPPtr;
    // The right end is given up until the front passes it. In a ring of 200 holding four 48-byte
    // records, with the first two taken, mRemSpace is 104 and the right part 8; appending 48 more
    // bytes leaves mRemSpace at 104 - 8 - 48 = 48 and a gap of 8.
    mRemButNotUsed = mRemRightSpace;
    mLastPPtr = at;
    mRemSpace = mRemSpace - mRemRightSpace - e;
    mRemRightSpace = mRemLeftSpace = 0;
    ++mCurPCount;
  }
  if (PIndex != nullptr) *PIndex = at;
  return uTrue;
}

// Copies the records, oldest first, to the start of a larger ring, which removes any wrap and gap.
// Pointers into the old ring, including those handed out earlier, are invalid afterwards.
Boolean GenPool::mGrowPool() {
  uint64_t newSize64 = static_cast<uint64_t>(mQueueSize) + mPoolGrowSize;
  char *nq = newSize64 <= 0xFFFFFFFFu ? static_cast<char *>(calloc(1, newSize64)) : nullptr;
  if (nq == nullptr) {
    genErrorSet("mTempQueue is NULL");
    return uFalse;
  }
  uint32_t newSize = static_cast<uint32_t>(newSize64);
  char *old = ringStart();
  uint32_t used = 0, backAt = 0;
  int64_t cursorAt = -1;
  // Copies one continuous run and notes the new offset of the iteration cursor if it lies inside
  // that run.
  auto carry = [&](char *from, char *to) {
    char *cur = reinterpret_cast<char *>(mNextPPtr);
    if (cur >= from && cur < to) cursorAt = used + (cur - from);
    memcpy(nq + used, from, static_cast<size_t>(to - from));
    used += static_cast<uint32_t>(to - from);
  };
  if (mCurPCount != 0) {
    char *front = reinterpret_cast<char *>(mFirstPPtr);
    char *last = reinterpret_cast<char *>(mLastPPtr);
    if (isWrapped()) {
      carry(front, reinterpret_cast<char *>(behind(mEndPPtr)));
      // The last record's new offset is its distance from the old start plus the bytes of the
      // front run already copied; it must be taken before the second carry raises used.
      backAt = used + static_cast<uint32_t>(last - old);
      carry(old, reinterpret_cast<char *>(behind(mLastPPtr)));
    } else {
      backAt = static_cast<uint32_t>(last - front);
      carry(front, reinterpret_cast<char *>(behind(mLastPPtr)));
    }
  }
  // An iteration in progress follows its record into the new ring.
  if (mNextPPtr != nullptr) {
    if (cursorAt >= 0) {
      mNextPPtr = reinterpret_cast<GenPayload *>(nq + cursorAt);
    } else {
      // The cursor's record is no longer queued, so there is nothing to continue from and the
      // iteration ends until mRewind.
      mNextPPtr = nullptr;
      mLast = uTrue;
    }
  }
  mFirstPPtr = reinterpret_cast<GenPayload *>(nq);
  mLastPPtr = mEndPPtr = reinterpret_cast<GenPayload *>(nq + backAt);
  mRemLeftSpace = 0;
  mRemButNotUsed = 0;
  mRemRightSpace = mRemSpace = newSize - used;
  free(mQueue);
  mQueue = nq;
  uint32_t oldSize = mQueueSize;
  mQueueSize = newSize;
  // The callback sees the new ring and receives the old size, but runs before setStaged has
  // updated the uid table.
  if (mGrowNotifyFn != nullptr) mGrowNotifyFn(this, static_cast<int32_t>(oldSize));
  return uTrue;
}

// Walks from front to back and stores each record's current address under its uid. Records with
// uid 0 have no table entry and are skipped.
Boolean GenPool::mIndexReArrange() {
  if (mMyID == nullptr || mCurPCount == 0) return uTrue;
  GenPayload *p = mFirstPPtr;
  for (uint32_t i = 0; i < mCurPCount; ++i) {
    int32_t u = p->mPayloadHead.mUId;
    if (u != 0 && mMyID->mModify(u, &p, nullptr) == uFalse) return uFalse;
    if (p == mLastPPtr) break;
    p = (isWrapped() && p == mEndPPtr) ? reinterpret_cast<GenPayload *>(mQueue) : behind(p);
  }
  return uTrue;
}

// Passes when there is nothing to check, that is without a table or for uid 0. Otherwise the uid
// must be in range and in use.
Boolean GenPool::checkUidInUse(int32_t uid) {
  if (mMyID == nullptr || uid == 0) return uTrue;
  if (uid < mMyID->mMinBucketIndex || uid > mMyID->mMaxBucketIndex) {
    genErrorSet("Out of Range uid(%d)", uid);
    return uFalse;
  }
  if (mMyID->mIsUsed(uid) != uTrue) {
    genErrorSet("Not Used");
    return uFalse;
  }
  return uTrue;
}

// Hands out pointers into the record, not copies. For a record without an argument, arg and length
// are left untouched, so callers should set them beforehand.
void GenPool::handOut(GenPayload *rec, void **payload, uint16_t *plength, void **arg,
                      uint16_t *length) {
  const GenPayloadHead &h = rec->mPayloadHead;
  if (payload != nullptr) *payload = reinterpret_cast<char *>(rec) + GENPOOL_HEAD_LEN;
  if (plength != nullptr) *plength = h.mPayloadLength;
  if (h.mIsArg == 1) {
    if (arg != nullptr) *arg = reinterpret_cast<char *>(rec) + h.mArgPtr;
    if (length != nullptr) *length = h.mArgLen;
  }
}

// Frees the space of the front record f and moves the front on.
void GenPool::releaseFront(GenPayload *f, uint32_t size) {
  // Callers have already lowered mCurPCount and added size to mRemSpace; only the pointers and the
  // split of the free space are settled here.
  GenPayload *start = reinterpret_cast<GenPayload *>(mQueue);
  if (isWrapped()) {
    // The last record before the gap is leaving, so the ring is unwrapped and the gap counts as
    // free again. With 48 bytes left in a ring of 200 and a gap of 8, mRemSpace goes from 144 to
    // 152, all of it on the right.
    if (f == mEndPPtr) {
      mFirstPPtr = start;
      mRemSpace += mRemButNotUsed;
      mRemRightSpace = mRemSpace;
      mRemButNotUsed = 0;
      mEndPPtr = mLastPPtr;
    } else {
      mFirstPPtr = behind(f);
    }
  } else if (f == mLastPPtr) {
    // The queue is now empty, yet the pointers stay on this record; mCurPCount, not a null
    // pointer, tells that nothing is queued.
    mRemRightSpace += size;
    if (f == start) mRemLeftSpace = mQueueSize;
  } else {
    mFirstPPtr = behind(f);
    mRemLeftSpace += size;
  }
}

// Removes the front record without adding its time to the next one, as mGetPayload does: here the
// time has run out, so the next record's distance counts from now.
GenPayload *GenPool::mGetNextPayloadPtr(GenPayload *ptr, GenPayload *lptr, uint32_t *plength) {
  uint32_t size = recordSize(ptr);
  if (plength != nullptr) *plength = size;
  --mCurPCount;
  mRemSpace += size;
  GenPayload *savedLast = mLastPPtr;
  // releaseFront reads mLastPPtr, so lptr stands in for it during that call only.
  mLastPPtr = lptr;
  releaseFront(ptr, size);
  mLastPPtr = savedLast;
  if (mCurPCount == 0) mRemSpace = mRemLeftSpace = mRemRightSpace = mQueueSize;
  return mFirstPPtr;
}

// The returned pointers address space that is already free again, so the caller must use or copy
// the data before the next set, growth or mClean.
Boolean GenPool::mGetPayload(void **payload, uint16_t *plength, void **arg, uint16_t *length) {
  if (mCurPCount == 0) {
    genErrorSet("mCurPCount == 0");
    return uFalse;
  }
  GenPayload *f = mFirstPPtr;
  int32_t u = f->mPayloadHead.mUId;
  if (checkUidInUse(u) == uFalse) return uFalse;
  uint32_t size = recordSize(f);
  --mCurPCount;
  mRemSpace += size;
  handOut(f, payload, plength, arg, length);
  if (mMyID != nullptr && u != 0) mMyID->mReset(u);
  releaseFront(f, size);
  // Taking a record early must not shorten the wait of those behind it: with 7 ticks left on the
  // front and a distance of 3, the next record becomes the front with 10. The released head is
  // still readable because nothing has overwritten it yet.
  if (mCurPCount != 0) mFirstPPtr->mPayloadHead.mTtl += f->mPayloadHead.mTtl;
  return uTrue;
}

Boolean GenPool::mGetPayload(uint32_t *addr) {
  void *payload = nullptr;
  uint16_t len = 0;
  if (mGetPayload(&payload, &len, nullptr, nullptr) == uFalse) return uFalse;
  // A payload shorter than four bytes fills only the first bytes of *addr and leaves the others as
  // they were.
  if (addr != nullptr) memcpy(addr, payload, len < sizeof(*addr) ? len : sizeof(*addr));
  return uTrue;
}

// Advances the queue by one tick. If the front has more than one tick left, only its counter
// drops; otherwise it expires together with the records behind it whose distance is 0.
Boolean GenPool::mHandleTtl() {
  if (mMaxPayloadSize == 0) {
    genErrorSet("mMaxPayloadSize setted zero");
    return uFalse;
  }
  if (static_cast<int32_t>(mCurPCount) < GENPOOL_ZERO) {
    genErrorSet("mCurPCount(%d)<GENPOOL_ZERO(%d)", static_cast<int32_t>(mCurPCount), GENPOOL_ZERO);
    return uFalse;
  }
  if (mCurPCount == 0) return uTrue;
  if (mFirstPPtr == nullptr || mLastPPtr == nullptr) {
    genErrorSet("Internal member NULL mFirstPPtr(0x%p) mLastPPtr(0x%p)",
                static_cast<void *>(mFirstPPtr), static_cast<void *>(mLastPPtr));
    return uFalse;
  }
  // Counted only while something is queued; the next set turns this into its distance to the last
  // record.
  ++mNhc;
  mCthf = uTrue;
  mCurDelPCount = 0;
  uint32_t t = mFirstPPtr->mPayloadHead.mTtl;
  if (t > 1) {
    mFirstPPtr->mPayloadHead.mTtl = t - 1;
    return uTrue;
  }
  int32_t n = 0;
  // Bounds the pass to the records present at its start, so payloads queued by a handler do not
  // prolong it.
  uint32_t k = mCurPCount;
  // A negative limit removes the bound. Records left over by the limit stay in front with time 0
  // and are taken on the next tick.
  while (mCurPCount != 0 && (mMaxProcessingTtlCount < 0 || n <= mMaxProcessingTtlCount)) {
    GenPayload *f = mFirstPPtr;
    uint32_t size = recordSize(f);
    int32_t u = f->mPayloadHead.mUId;
    if (checkUidInUse(u) == uFalse) {
      char prev[sizeof(errorData.string)];
      snprintf(prev, sizeof(prev), "%s", errorData.string);
      genErrorSet("%s mMyID->mReset(%d) Fail", prev, u);
      return uFalse;
    }
    if (size > mMaxPayloadSize) {
      // Only a record set before the limit existed could be larger; it cannot be copied.
      genErrorSet("Invalid payload lengthInput payload length(%d), Max payload length(%d)",
                  static_cast<int>(size), static_cast<int>(mMaxPayloadSize));
      return uFalse;
    }
    // The record is copied and released before its handler runs, so the handler may set new
    // payloads, even if that overwrites or replaces the ring. Its pointers hold only until the
    // next record is copied.
    memcpy(mLocalBuffer, f, size);
    mGetNextPayloadPtr(f, mLastPPtr, nullptr);
    if (mMyID != nullptr && u != 0) mMyID->mReset(u);
    ++mCurDelPCount;
    // Read before the handlers run, because they may change the queue. A distance other than 0
    // means the next record is not due yet.
    uint32_t d = mCurPCount != 0 ? mFirstPPtr->mPayloadHead.mTtl : 0;
    GenPayloadHead *copy = reinterpret_cast<GenPayloadHead *>(mLocalBuffer);
    void *pl = mLocalBuffer + GENPOOL_HEAD_LEN;
    if (copy->mTtlHandle != nullptr) {
      ++n;
      copy->mTtlHandle(pl, copy->mPayloadLength, this);
    }
    if (copy->mTtlArgHandle != nullptr)
      copy->mTtlArgHandle(pl, copy->mPayloadLength, mLocalBuffer + copy->mArgPtr, copy->mArgLen,
                          this);
    --k;
    if (d != 0 || k == 0 || mCurPCount == 0) return uTrue;
  }
  return uTrue;
}

// The table yields the address of its own entry, and that entry holds the record pointer. Callers
// still check the result for null.
Boolean GenPool::findRecord(int32_t uid, GenPayload **rec) {
  if (mMyID == nullptr) {
    genErrorSet("no uid table for uid(%d)", uid);
    return uFalse;
  }
  GenPayload **elem = nullptr;
  if (mMyID->mFind(uid, &elem, nullptr) == uFalse) return uFalse;
  *rec = *elem;
  return uTrue;
}

// Uid 0 selects the front record; another uid goes through the table. The record stays queued and
// its time is unchanged.
Boolean GenPool::mPeekPayload(void **stkpload, uint16_t *length, int32_t uid, void **arg,
                              uint16_t *argLen) {
  if (mCurPCount == 0) {
    genErrorSet("mCurPCount==0");
    return uFalse;
  }
  GenPayload *rec = mFirstPPtr;
  if (uid != 0) {
    if (mMyID == nullptr) {
      genErrorSet("no uid table for uid(%d)", uid);
      return uFalse;
    }
    if (uid < mMyID->mMinBucketIndex || uid > mMyID->mMaxBucketIndex)
      genErrorSet("Out of Range uid(%d)", uid);
    if (mMyID->mIsUsed(uid) != uTrue || findRecord(uid, &rec) == uFalse || rec == nullptr) {
      // The earlier text is copied first because genErrorSet writes to errorData, which would
      // otherwise be source and target at once.
      char prev[sizeof(errorData.string)];
      snprintf(prev, sizeof(prev), "%s", errorData.string);
      genErrorSet("mMyID->mIsUsed Fail (%s)", prev);
      return uFalse;
    }
  }
  handOut(rec, stkpload, length, arg, argLen);
  return uTrue;
}

// Must precede a walk with mNextPayload. There is one cursor per pool, so a new walk replaces one
// in progress.
Boolean GenPool::mRewind() {
  if (mCurPCount == 0) {
    genErrorSet("mCurPCount == 0");
    return uFalse;
  }
  if (mFirstPPtr == nullptr) {
    genErrorSet("mFirstPPtr is NULL");
    return uFalse;
  }
  mNextPPtr = mFirstPPtr;
  mFirst = mLast = uFalse;
  return uTrue;
}

// Returns the records from oldest to newest without removing them. pHead points to the live head,
// so changes through it affect the queue. Growing moves the cursor along, but taking records does
// not, so they should not be removed during a walk.
Boolean GenPool::mNextPayload(void **payload, uint16_t *plength, void **arg, uint16_t *argLength,
                              GenPayloadHead **pHead) {
  if (mCurPCount == 0 || mLast == uTrue || mNextPPtr == nullptr) {
    genErrorSet("mCurPCount==0 || mLast = uTrue");
    return uFalse;
  }
  GenPayload *rec = mNextPPtr;
  handOut(rec, payload, plength, arg, argLength);
  if (pHead != nullptr) *pHead = &rec->mPayloadHead;
  mFirst = uTrue;
  // The last record is still handed out with uTrue; the following call fails, even if more
  // payloads have been added, until mRewind.
  if (rec == mLastPPtr)
    mLast = uTrue;
  else if (isWrapped() && rec == mEndPPtr)
    mNextPPtr = reinterpret_cast<GenPayload *>(mQueue);
  else
    mNextPPtr = behind(rec);
  return uTrue;
}

Boolean GenPool::mCancelPayload(int32_t uid) {
  if (mMyID == nullptr) {
    genErrorSet("no uid table for uid(%d)", uid);
    return uFalse;
  }
  if (uid < mMyID->mMinBucketIndex || uid > mMyID->mMaxBucketIndex) {
    genErrorSet("Out of Range uid(%d)", uid);
    return uFalse;
  }
  if (mMyID->mIsUsed(uid) != uTrue) {
    genErrorSet("uid(%d) is Not Used", uid);
    return uFalse;
  }
  GenPayload *rec = nullptr;
  if (findRecord(uid, &rec) == uFalse || rec == nullptr) {
    genErrorSet("mMyID -> mFind(%d) return NULL", uid);
    return uFalse;
  }
  // The record keeps its place, space and time, since the records behind it count from it. It
  // later expires without a call to this handler.
  rec->mPayloadHead.mTtlHandle = nullptr;
  return uTrue;
}

// Empties the queue without calling handlers and keeps the ring at its current size. A walk must
// start again with mRewind.
Boolean GenPool::mClean() {
  memset(mQueue, 0, mQueueSize);
  if (mMyID != nullptr) mMyID->mClean();
  mCurPCount = 0;
  mCurDelPCount = 0;
  mFirstPPtr = mLastPPtr = reinterpret_cast<GenPayload *>(mQueue);
  mNextPPtr = nullptr;
  mEndPPtr = nullptr;
  mRemSpace = mRemRightSpace = mRemLeftSpace = mQueueSize;
  mRemButNotUsed = 0;
  mFirst = uFalse;
  mCthf = uFalse;
  mNhc = 0;
  return uTrue;
}

// Carries over what the constructor does not take as parameters.
Boolean GenPool::mCopyAttr(GenPool *clone) {
  if (clone == nullptr) {
    genErrorSet("Invalid Null Argument");
    return uFalse;
  }
  clone->mDoHappenSetPayloadInTic = mDoHappenSetPayloadInTic;
  clone->mTtlHandle = mTtlHandle;
  clone->mTtlArgHandle = mTtlArgHandle;
  clone->mUserPtr = mUserPtr;
  return uTrue;
}

// Appends this pool's records to clone in queue order through its setters, so the clone assigns
// its own uids. It uses the shared cursor and thereby ends a walk in progress on this pool. After
// a failure, clone keeps the records already added.
Boolean GenPool::mRebuild(GenPool *clone) {
  if (clone == nullptr) {
    genErrorSet("<GenPool::mRebuild> Fail!!");
    return uFalse;
  }
  if (mCurPCount == 0) return uTrue;
  if (mFirstPPtr == nullptr) {
    genErrorSet("<GenPool::mRewind()> Fail!!");
    return uFalse;
  }
  mRewind();
  void *pl = nullptr, *arg = nullptr;
  uint16_t len = 0, argLen = 0;
  GenPayloadHead *h = nullptr;
  while (mNextPayload(&pl, &len, &arg, &argLen, &h) == uTrue) {
    Boolean ok;
    if (h->mIsArg == 1)
      ok = clone->mSetPayload(pl, arg, len, argLen, nullptr, h->mTtlArgHandle, h->mTtl);
    else
      ok = clone->mSetPayload(pl, len, nullptr, h->mTtlHandle, h->mTtl);
    if (ok == uFalse) {
      genErrorSet("<GenPool::mRebuildmSetPayload() Fail");
      return uFalse;
    }
  }
  return uTrue;
}

// On success the caller owns the new pool and must delete it; the later failures delete it and set
// *clone to null.
Boolean GenPool::mClone(GenPool **clone, uint32_t poolSize) {
  if (clone == nullptr) {
    genErrorSet("Invalid Null Argument");
    return uFalse;
  }
  // While wrapped this includes the gap, so poolSize must cover slightly more than the records. A
  // poolSize of 0 passes only for an empty pool and then means the same ring size.
  uint32_t inUse = mQueueSize - mRemSpace;
  if (mCurPCount == 0) inUse = 0;
  if (poolSize < inUse) {
    genErrorSet("clone pool size > [%u]", inUse);
    return uFalse;
  }
  // The payload limit of 0 lets the clone accept records of whatever size this pool holds, but
  // gives it no local buffer, so mHandleTtl returns uFalse on it.
  GenPool *c =
      new (std::nothrow) GenPool(poolSize != 0 ? poolSize : mQueueSize, mMaxTTL, mPoolGrowSize,
                                 mMyID != nullptr ? mMyID->mMaxBucketNum : 0,
                                 mMyID != nullptr ? static_cast<int32_t>(mMyID->mGrowNum) : -1,
                                 mMaxProcessingTtlCount, mLable, mMaxHeadArgLen, mGrowNotifyFn, 0);
  if (c == nullptr) {
    genErrorSet("new GenPool(%u) Fail", poolSize);
    *clone = nullptr;
    return uFalse;
  }
  if (c->mIsValid != uTrue) {
    delete c;
    *clone = nullptr;
    return uFalse;
  }
  *clone = c;
  // Must come before mRebuild, whose setters fall back on the clone's default handlers.
  mCopyAttr(c);
  if (mRebuild(c) == uFalse) {
    delete c;
    *clone = nullptr;
    return uFalse;
  }
  return uTrue;
}

// Reads the front record's uid without removing the record; 0 means it was queued without one.
Boolean GenPool::mGetUId(int32_t *uid) {
  if (mFirstPPtr == nullptr) return uFalse;
  if (uid != nullptr) *uid = mFirstPPtr->mPayloadHead.mUId;
  return uTrue;
}
