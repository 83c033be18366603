// Per-cluster shared-memory id table: fixed-capacity records of one type in a System V
// segment, one region per virtual cluster, addressed by cluster and integer id. Every change is
// reported to the change hook after the region's lock is released, so the replication client
// can copy the element to the mate.
//
// An instance is made with GEN_SHM_UID_DECLARE(Name, T): the front Name, its plane Name_2_ and
// its element Name_2_Ele. The region layout is read by every process attaching the table.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/Gen/GenShmFront.h"
#include "base/Gen/GenShmType.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"

// Head of one cluster's region; the region starts with its allocator.
struct GenShmUId2Head {
  // Must stay the first member: mInitBase hands the region start to the allocator, and the later
  // mNextPtr calls pass that same start.
  GenShmMat mShmMat;
  GenMutex mMutex;  // the lock when no semaphore key was given
  GenSem mSem;      // the lock when one was
  uint32_t mTblId;
  uint32_t mClustId;
  uint32_t mMaxEleNum;
  int32_t mMinEleIndex;
  int32_t mMaxEleIndex;
  // Equals the number of elements whose mIsUsed is uTrue. Taking a free slot adds one, resetting
  // or cleaning a used one takes one off, and a forced takeover of a used slot leaves it alone.
  uint32_t mHoldNum;
  uint32_t mLastEle;  // slot handed out last by the automatic ids
  // An offset from the region start rather than an address, because processes can map the segment
  // at different places.
  int64_t mArrayOffset;
  uint32_t mObjSize;
  uint32_t mEntrySize;
  // While this is uTrue, mHoldNum and mLastEle may not match the elements; rebuild() recounts them
  // and clears it.
  Boolean mNeedRebuild;
  uint32_t mPad;
};

// The head is cleared with memset and used in place by several processes, so it can have no
// virtual functions and no members that need a destructor or their own copy code.
static_assert(std::is_standard_layout<GenShmUId2Head>::value &&
                  std::is_trivially_copyable<GenShmUId2Head>::value,
              "GenShmUId2Head lies in shared memory");
// The array of element offsets starts right behind the head, at byte 168, and mChkRegion insists
// on that. Adding or moving a field shifts the region, so processes built with different heads
// could not share a segment.
static_assert(sizeof(GenShmUId2Head) == 168, "GenShmUId2Head is 168 bytes");
static_assert(offsetof(GenShmUId2Head, mMutex) == 56 && offsetof(GenShmUId2Head, mSem) == 104 &&
                  offsetof(GenShmUId2Head, mTblId) == 116 &&
                  offsetof(GenShmUId2Head, mClustId) == 120 &&
                  offsetof(GenShmUId2Head, mMaxEleNum) == 124 &&
                  offsetof(GenShmUId2Head, mMinEleIndex) == 128 &&
                  offsetof(GenShmUId2Head, mMaxEleIndex) == 132 &&
                  offsetof(GenShmUId2Head, mHoldNum) == 136 &&
                  offsetof(GenShmUId2Head, mLastEle) == 140 &&
                  offsetof(GenShmUId2Head, mArrayOffset) == 144 &&
                  offsetof(GenShmUId2Head, mObjSize) == 152 &&
                  offsetof(GenShmUId2Head, mEntrySize) == 156 &&
                  offsetof(GenShmUId2Head, mNeedRebuild) == 160,
              "GenShmUId2Head layout");

// The head as one line; into buff (at least 512 bytes) or, when null, a static buffer.
char *GenShmUId2Head2Str(const GenShmUId2Head *pHead, char *buff);

// An inline constexpr array has external linkage and one address in the whole program. That allows
// it as a template argument and makes the GenShmFront instance the same type in every source file.
inline constexpr char genShmUIdPlaneTag[] = "UId";

// Works on two levels: the front finds the cluster's Plane with planeOf and passes the call on,
// and the Plane changes the region under its lock. Texts carries the names for error and print
// texts, and it also keeps two tables of the same T apart as different types.
template <class T, class Texts>
class GenShmUId : public GenShmFront<GenShmUId<T, Texts>, genShmUIdPlaneTag> {
  using Front = GenShmFront<GenShmUId<T, Texts>, genShmUIdPlaneTag>;
  // Records are written into the segment with memcpy, and no constructor or destructor of T runs
  // there.
  static_assert(std::is_trivially_copyable<T>::value, "records in shared memory are plain");

 public:
  // One element in the segment.
  struct Ele : GenShmUIdEleOps<Ele, T> {
    Boolean mIsUsed;
    T mBase;
    uint32_t mUserIdx;  // the user's word: handed out, never written by the table

    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      if (buff == nullptr) {
        genErrorSet("<name2(%s,_2_)Ele::mPrint> buff is NULL", Texts::sName);
        return 0;
      }
      GenShmPrinter p(buff, buffLen);
      if (!p.line(indent, "Ele", "<name2(%s,_2_)Ele> Size[%d]\n", Texts::sName,
                  static_cast<int>(sizeof(Ele))) ||
          !p.line(indent + 1, "mIsUsed", "mIsUsed = %s\n", mIsUsed == uTrue ? "uTrue" : "uFalse")) {
        return 0;
      }
      // A record of 2047 bytes is still dumped in hex; from 2048 bytes on only its size is
      // printed. This is a plain if, so both branches must compile for whatever T is used.
      if (sizeof(T) < 2048) {
        if (!p.line(indent + 1, "mBase", "(%s)mBase Hex Dump Size = %4d\n", Texts::sObjName,
                    static_cast<int>(sizeof(T))) ||
            !p.line(indent + 1, "mBase", "%s\n",
                    genUtilGetHexDump(reinterpret_cast<const unsigned char *>(&mBase),
                                      static_cast<uint32_t>(sizeof(T)), uFalse))) {
          return 0;
        }
      } else if (!p.line(indent + 1, "mBase", " Size(%d) is too big(>= 2048)\n",
                         static_cast<int>(sizeof(T)))) {
        return 0;
      }
      if (!p.num(indent + 1, "mUserIdx", mUserIdx)) return 0;
      return p.used();
    }
  };

  static constexpr size_t sHeadSize = sizeof(GenShmUId2Head);
  // The stride between elements. mInitBase asks the allocator for the unrounded sizeof(Ele) and
  // relies on it rounding the same way; if the two differed, mChkRegion would refuse the region.
  // The head's mEntrySize holds the unrounded size.
  static size_t sEleSize() { return GenShmMat::mChkAlign(sizeof(Ele)); }

  // The view of one cluster's region in this process.
  class Plane {
   public:
    GenShmUId2Head *mHead;
    char *mShmStart;
    key_t mSemKey;
    Boolean mIsValid;
    void *mUserArg;
    GenShmChgInfo mShmChgInfo;
    GenShmChgdNotifyFn mShmChgNtfyFn;
    void *mSyncUserPtr;
    uint32_t mRewindIdx;
    bool mIsSemOpened;  // this process counted itself in to the region's semaphore set

    // Records addresses only and reads nothing from the region, so a view can be made before the
    // region is laid out or checked. The table and cluster ids in mShmChgInfo stay 0 until mInit
    // or mHook fills them.
    Plane(void *shmAddr, key_t semKey)
        : mHead(static_cast<GenShmUId2Head *>(shmAddr)),
          mShmStart(static_cast<char *>(shmAddr)),
          mSemKey(semKey),
          mIsValid(uTrue),
          mUserArg(nullptr),
          mShmChgInfo{0, 0, genShmOp_Set, GEN_SHM_NO_INDEX},
          mShmChgNtfyFn(nullptr),
          mSyncUserPtr(nullptr),
          mRewindIdx(0),
          mIsSemOpened(false) {}

    // Counts this process out of the region's semaphore set when it counted itself in. The
    // region's mutex is left alone: every process attached to the segment shares it, and it
    // lives as long as the segment.
    ~Plane() {
      // The head is read here when this process had opened the semaphore set, so the segment must
      // still be attached when the view is destroyed.
      if (mIsSemOpened && mHead->mSem.mIsValid == uTrue) mHead->mSem.mClose(mHead->mSem.mId);
    }
    Plane(const Plane &) = delete;
    Plane &operator=(const Plane &) = delete;

    // Head, then one 8-byte offset per element, then the elements at their rounded size. With 4
    // elements of 32 bytes that is 168 + 32 + 128 = 328. The products are worked out in 64 bits.
    static size_t mGetRequiredSize(uint32_t maxEleNum) {
      return sHeadSize + 8ull * maxEleNum + static_cast<size_t>(maxEleNum) * sEleSize();
    }

    // Lays out an empty region. The size must match mGetRequiredSize exactly, since mChkRegion
    // later repeats the same sum from the stored capacity. On failure usedSize is not written.
    Boolean mInitBase(size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum, size_t *usedSize) {
      size_t need = mGetRequiredSize(maxEleNum);
      if (shmSize != need) {
        genErrorSet(
            "The inputed size is different from the calculated size(%lu != %lu)maxEleNum(%d)",
            static_cast<unsigned long>(shmSize), static_cast<unsigned long>(need),
            static_cast<int>(maxEleNum));
        return uFalse;
      }
      // Clearing comes before the lock is opened and the allocator set up, as both live in the
      // head and would be wiped. It also starts each element's mUserIdx at 0.
      memset(mShmStart, 0, shmSize);
      if (genShmRegionLockOpen(&mHead->mMutex, &mHead->mSem, mSemKey) != uTrue) return uFalse;
      // Noted right after the open, so that if a later step fails the destructor still counts this
      // process out of the set.
      mIsSemOpened = mSemKey != 0;
      GenShmMat *mat = &mHead->mShmMat;
      if (mat->mInit(mShmStart, shmSize) != uTrue) return uFalse;
      mHead->mMaxEleNum = maxEleNum;
      mHead->mMinEleIndex = minEleIdx;
      // Summed in 64 bits before narrowing: a first id of 1 with 100 elements gives a last id of
      // 100.
      mHead->mMaxEleIndex = static_cast<int32_t>(static_cast<int64_t>(minEleIdx) + maxEleNum - 1);
      // Points at the last slot so that the cyclic search starts at slot 0: with 100 elements, (99
      // + 1) % 100 = 0.
      mHead->mLastEle = maxEleNum - 1;
      mHead->mHoldNum = 0;
      mHead->mObjSize = static_cast<uint32_t>(sizeof(T));
      mHead->mEntrySize = static_cast<uint32_t>(sizeof(Ele));
      // Reserves the head's own bytes, so the next chunk, the offset array, begins right behind
      // it.
      if (mat->mNextPtr(mShmStart, sHeadSize) == nullptr) return uFalse;
      char *array = static_cast<char *>(mat->mNextPtr(mShmStart, 8ull * maxEleNum));
      if (array == nullptr) return uFalse;
      mHead->mArrayOffset = array - mShmStart;
      for (uint32_t k = 0; k < maxEleNum; ++k) {
        char *ele = static_cast<char *>(mat->mNextPtr(mShmStart, sizeof(Ele)));
        if (ele == nullptr) return uFalse;
        int64_t off = ele - mShmStart;
        // Stores where element k begins. With 4 elements of 32 bytes the entries are 200, 232, 264
        // and 296.
        memcpy(array + 8ull * k, &off, sizeof(off));
      }
      mHead->mNeedRebuild = uFalse;
      if (usedSize != nullptr) *usedSize = static_cast<size_t>(mat->mCurOffset);
      return uTrue;
    }

    // The ids are written after mInitBase because that clears the whole region. The hook, user
    // pointers and change info are kept in this process's view; another process gets its own
    // through mHook. The useNtfyFn argument has no effect.
    Boolean mInit(size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum, void *userArg,
                  size_t *usedSize, GenShmChgdNotifyFn shmChgNtfyFn, uint32_t tblId,
                  uint32_t vClusterId, void *syncUserPtr, Boolean useNtfyFn) {
      (void)useNtfyFn;
      if (mInitBase(shmSize, minEleIdx, maxEleNum, usedSize) != uTrue) return uFalse;
      mHead->mTblId = tblId;
      mHead->mClustId = vClusterId;
      mShmChgNtfyFn = shmChgNtfyFn;
      mShmChgInfo.mTblId = tblId;
      mShmChgInfo.mClustId = vClusterId;
      mSyncUserPtr = syncUserPtr;
      mUserArg = userArg;
      mIsValid = uTrue;
      return uTrue;
    }

    // Checks a region laid out by another process before it is used here.
    Boolean mChkRegion(uint64_t regionSize) const {
      const GenShmUId2Head *h = mHead;
      uint32_t n = h->mMaxEleNum;
      // The expected size is recomputed from the stored capacity, so a region made for another T
      // or another element count is refused through the sizes, the last id or the array position.
      if (regionSize < sHeadSize || regionSize != mGetRequiredSize(n) ||
          h->mArrayOffset != static_cast<int64_t>(sHeadSize) || h->mEntrySize != sizeof(Ele) ||
          h->mObjSize != sizeof(T) || h->mHoldNum > n ||
          h->mMaxEleIndex != static_cast<int32_t>(static_cast<int64_t>(h->mMinEleIndex) + n - 1)) {
        return uFalse;
      }
      const char *array = mShmStart + h->mArrayOffset;
      // Each stored offset must be the one mInitBase would have written. eleAt follows these
      // offsets without a check of its own, so a stray value would lead it to the wrong memory.
      for (uint32_t k = 0; k < n; ++k) {
        int64_t off;
        memcpy(&off, array + 8ull * k, sizeof(off));
        if (off != static_cast<int64_t>(sHeadSize + 8ull * n + k * sEleSize())) return uFalse;
      }
      return uTrue;
    }

    // Connects a process to a region that is already laid out: the table and cluster ids for the
    // change reports are taken from the head. A null userArg keeps the one set before.
    void mHook(GenShmChgdNotifyFn fn, void *syncUserPtr, void *userArg) {
      mShmChgNtfyFn = fn;
      mSyncUserPtr = syncUserPtr;
      mShmChgInfo.mTblId = mHead->mTblId;
      mShmChgInfo.mClustId = mHead->mClustId;
      if (userArg != nullptr) mUserArg = userArg;
    }

    // uid -> slot; false when outside [mMinEleIndex, mMaxEleIndex].
    bool slotOf(int32_t uid, uint32_t *slot) const {
      // The difference is taken in 64 bits, so extreme ids cannot overflow. With a first id of 1
      // and 100 elements, uid 1 is slot 0, uid 100 is slot 99, and uids 0 and 101 are refused with
      // slot left unwritten.
      int64_t s = static_cast<int64_t>(uid) - mHead->mMinEleIndex;
      if (s < 0 || s >= static_cast<int64_t>(mHead->mMaxEleNum)) return false;
      *slot = static_cast<uint32_t>(s);
      return true;
    }
    // The distance from the first id, without a range check. It serves as the slot once the uid is
    // known to be in range, and some error texts print it in place of the uid: uid 0 in a table
    // starting at 1 shows as -1.
    int32_t rangeOff(int32_t uid) const {
      return static_cast<int32_t>(static_cast<int64_t>(uid) - mHead->mMinEleIndex);
    }

    // Goes through the stored offset and this process's own mapping address. The slot is not
    // checked here; callers pass one from slotOf or a loop below mMaxEleNum.
    Ele *eleAt(uint32_t slot) const {
      int64_t off;
      memcpy(&off, mShmStart + mHead->mArrayOffset + 8ull * slot, sizeof(off));
      return reinterpret_cast<Ele *>(mShmStart + off);
    }

    Boolean lock() { return genShmRegionLock(&mHead->mMutex, &mHead->mSem, &mHead->mNeedRebuild); }
    Boolean unlock() { return genShmRegionUnlock(&mHead->mMutex, &mHead->mSem); }

    // Reuses the one mShmChgInfo of this view, so the hook gets a pointer whose contents the next
    // report overwrites. The index is the zero-based slot, not the uid.
    void notify(GenShmOp op, uint32_t index) {
      if (mShmChgNtfyFn == nullptr) return;
      mShmChgInfo.mOp = op;
      mShmChgInfo.mIndex = index;
      mShmChgNtfyFn(mSyncUserPtr, &mShmChgInfo);
    }

    void holdUp() { ++mHead->mHoldNum; }
    // Stops at 0: an unsigned wrap to 4294967295 would make takeFree refuse new elements as if the
    // table were full.
    void holdDown() {
      if (mHead->mHoldNum > 0) --mHead->mHoldNum;
    }

    // Next free slot in cyclic order after mLastEle; n when none.
    uint32_t findFree() const {
      uint32_t n = mHead->mMaxEleNum;
      // With 4 slots and mLastEle 2 the order is 3, 0, 1, 2, so a slot just released is not handed
      // out again at once while others are free. The caller must have ruled out a capacity of 0,
      // which would divide by zero.
      uint32_t start = static_cast<uint32_t>((static_cast<uint64_t>(mHead->mLastEle) + 1) % n);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t slot = (start + i) % n;
        if (eleAt(slot)->mIsUsed != uTrue) return slot;
      }
      return n;
    }

    // Automatic id, under the lock: marks the slot used; the caller copies or hands out.
    Ele *takeFree(int32_t *uid) {
      // Refuses a full table without a scan, and a table of capacity 0 before findFree divides by
      // it. A null result leaves the lock held, so the caller has to release it.
      if (static_cast<uint64_t>(mHead->mHoldNum) + 1 > mHead->mMaxEleNum) {
        genErrorSet("Max Hold Num Over (%d)/(%d)", static_cast<int>(mHead->mHoldNum),
                    static_cast<int>(mHead->mMaxEleNum));
        return nullptr;
      }
      uint32_t slot = findFree();
      if (slot >= mHead->mMaxEleNum) {
        genErrorSet("No Ele is available");
        return nullptr;
      }
      // Moved by automatic ids and by the recount in rebuild, but not when a caller names the uid
      // itself.
      mHead->mLastEle = slot;
      *uid = static_cast<int32_t>(static_cast<int64_t>(slot) + mHead->mMinEleIndex);
      Ele *e = eleAt(slot);
      e->mIsUsed = uTrue;
      holdUp();
      return e;
    }

    // Ends a changing operation: releases the lock, then reports the change.
    template <class R>
    R finish(R result, R failure, GenShmOp op, uint32_t index) {
      // The hook runs with the lock already free, so it may take the lock itself and a slow one
      // does not hold up other processes. If the release fails, no report goes out and the caller
      // gets the failure value.
      if (unlock() != uTrue) return failure;
      notify(op, index);
      return result;
    }

    // Takes the next free slot and writes its id to *uid. The returned pointer leads into the
    // segment, and the lock is free again by then, so other processes can change the record behind
    // it.
    T *mSet(int32_t *uid, const T *base, uint32_t *userIdx) {
      // Cleared first in the changing calls, so after a failed one the change info does not still
      // name the element of an earlier change.
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (uid == nullptr || base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mSet()");
        return nullptr;
      }
      if (lock() != uTrue) return nullptr;
      Ele *e = takeFree(uid);
      if (e == nullptr) {
        unlock();
        return nullptr;
      }
      memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      return finish<T *>(&e->mBase, nullptr, genShmOp_Set, static_cast<uint32_t>(rangeOff(*uid)));
    }

    // Takes the slot the caller named and fails if it is in use; mModify overwrites a used record,
    // and mISet can do so when forced.
    T *mSet(int32_t uid, const T *base, uint32_t *userIdx) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mSet()");
        return nullptr;
      }
      uint32_t slot;
      if (!slotOf(uid, &slot)) {
        genErrorSet("Out of Range uid(%d)", rangeOff(uid));
        return nullptr;
      }
      if (lock() != uTrue) return nullptr;
      Ele *e = eleAt(slot);
      if (e->mIsUsed == uTrue) {
        genErrorSet("mEle[%d] is Already used", uid);
        unlock();
        return nullptr;
      }
      e->mIsUsed = uTrue;
      holdUp();
      memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      return finish<T *>(&e->mBase, nullptr, genShmOp_Set, slot);
    }

    // Takes a slot but leaves filling it to the caller, who writes through *base after the return.
    // The record still holds whatever the slot's last user left. The set report has gone out by
    // then, so mSync is the way to report the filled contents.
    Boolean mPreSet(int32_t *uid, T **base, Ele **ele) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (uid == nullptr || base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mPreSet()");
        return uFalse;
      }
      if (lock() != uTrue) return uFalse;
      Ele *e = takeFree(uid);
      if (e == nullptr) {
        unlock();
        return uFalse;
      }
      *base = &e->mBase;
      if (ele != nullptr) *ele = e;
      return finish<Boolean>(uTrue, uFalse, genShmOp_Set, static_cast<uint32_t>(rangeOff(*uid)));
    }

    // mISet and mPreISet: the slot is taken, or taken over when isForced.
    Boolean indexSet(int32_t uid, const T *base, T **pBase, Ele **ele, Boolean isForced) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      uint32_t slot;
      if (!slotOf(uid, &slot)) {
        genErrorSet("Out of Range uid(%d)", rangeOff(uid));
        return uFalse;
      }
      if (lock() != uTrue) return uFalse;
      Ele *e = eleAt(slot);
      if (e->mIsUsed == uTrue) {
        if (isForced != uTrue) {
          genErrorSet("Already Used uid(%d)", uid);
          unlock();
          return uFalse;
        }
      } else {
        // Counted only when the slot was free; a forced takeover replaces the record of an element
        // already in mHoldNum.
        e->mIsUsed = uTrue;
        holdUp();
      }
      // A null base comes from mPreISet, whose caller writes the record through the returned
      // pointer; the slot's old contents stay until then.
      if (base != nullptr) memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
      if (pBase != nullptr) *pBase = &e->mBase;
      if (ele != nullptr) *ele = e;
      return finish<Boolean>(uTrue, uFalse, genShmOp_Set, slot);
    }

    Boolean mISet(int32_t uid, const T *base, Ele **ele, Boolean isForced) {
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mISet()");
        return uFalse;
      }
      return indexSet(uid, base, nullptr, ele, isForced);
    }

    Boolean mPreISet(int32_t uid, T **base, Ele **ele, Boolean isForced) {
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mPreISet()");
        return uFalse;
      }
      return indexSet(uid, nullptr, base, ele, isForced);
    }

    Boolean mReset(int32_t uid) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      uint32_t slot;
      if (!slotOf(uid, &slot)) {
        genErrorSet("Out of Range uid(%d)", uid);
        return uFalse;
      }
      if (lock() != uTrue) return uFalse;
      Ele *e = eleAt(slot);
      if (e->mIsUsed != uTrue) {
        genErrorSet("Not Used");
        unlock();
        return uFalse;
      }
      // Only the mark is cleared. The record and the user's word keep their values, and a later
      // set of this slot hands that same word out again.
      e->mIsUsed = uFalse;
      holdDown();
      return finish<Boolean>(uTrue, uFalse, genShmOp_Reset, slot);
    }

    // Overwrites the record of a used element and reports an update. A free slot is an error, so a
    // modify cannot create an element or change mHoldNum.
    Boolean mModify(int32_t uid, const T *base, uint32_t *userIdx) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mModify()");
        return uFalse;
      }
      uint32_t slot;
      if (!slotOf(uid, &slot)) {
        genErrorSet("Out of Range uid(%d)", rangeOff(uid));
        return uFalse;
      }
      if (lock() != uTrue) return uFalse;
      Ele *e = eleAt(slot);
      if (e->mIsUsed != uTrue) {
        genErrorSet("Not Used");
        unlock();
        return uFalse;
      }
      memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      return finish<Boolean>(uTrue, uFalse, genShmOp_Update, slot);
    }

    // A used element for mFind and mSync; null with the text otherwise.
    Ele *usedEle(int32_t uid, uint32_t *slot) {
      // An in-range slot is written even when the element turns out to be free; mSync uses it as
      // the report index only after a non-null result.
      if (!slotOf(uid, slot)) {
        genErrorSet("Out of Range uid(%d)/(%d,%d)", uid, mHead->mMinEleIndex, mHead->mMaxEleIndex);
        return nullptr;
      }
      Ele *e = eleAt(*slot);
      if (e->mIsUsed != uTrue) {
        genErrorSet("ele(%d) is Not Used", uid);
        return nullptr;
      }
      return e;
    }

    // Takes no lock and returns a pointer into the segment rather than a copy. A caller who needs
    // the record to stay unchanged while reading can hold mMutexLock around the lookup and the
    // use.
    Boolean mFind(int32_t uid, T **base, uint32_t *userIdx) {
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mFind()");
        return uFalse;
      }
      uint32_t slot;
      Ele *e = usedEle(uid, &slot);
      if (e == nullptr) return uFalse;
      *base = &e->mBase;
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      return uTrue;
    }

    // Takes a zero-based slot, the same number that change reports carry, and returns the element
    // whether used or free, so the caller must look at its mIsUsed.
    Boolean mFindEle(uint32_t slot, Ele **ele) {
      if (ele == nullptr) {
        genErrorSet("Invalid NULL Input for GenShmUId::mFindEle()");
        return uFalse;
      }
      if (slot >= mHead->mMaxEleNum) {
        genErrorSet("Out of Range uid(%d)", static_cast<int>(slot));
        return uFalse;
      }
      *ele = eleAt(slot);
      return uTrue;
    }

    Boolean mIsUsed(int32_t uid) {
      uint32_t slot;
      if (!slotOf(uid, &slot)) {
        genErrorSet("Out of Range uid(%d)", uid);
        return uFalse;
      }
      return eleAt(slot)->mIsUsed == uTrue ? uTrue : uFalse;
    }

    // Reports an update without touching the record or taking the lock, for callers who wrote
    // through a pointer from mPreSet, mPreISet or mFind.
    Boolean mSync(int32_t uid) {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      uint32_t slot;
      if (usedEle(uid, &slot) == nullptr) return uFalse;
      notify(genShmOp_Update, slot);
      return uTrue;
    }

    // Proposes an id without claiming it: the slot stays free and mHoldNum is unchanged, so the
    // caller still has to set it, and that set fails if the slot was taken meanwhile. Moving
    // mLastEle makes the next call offer a later slot.
    Boolean mGetNextEleId(int32_t *uid) {
      if (uid == nullptr) {
        genErrorSet("Invalid NULL input for GenShmUId::mGetNextEleId()");
        return uFalse;
      }
      if (static_cast<uint64_t>(mHead->mHoldNum) + 1 > mHead->mMaxEleNum) {
        genErrorSet("Max Hold Num Over (%d)/(%d)", static_cast<int>(mHead->mHoldNum),
                    static_cast<int>(mHead->mMaxEleNum));
        return uFalse;
      }
      uint32_t slot = findFree();
      if (slot >= mHead->mMaxEleNum) {
        genErrorSet("No Ele is available");
        return uFalse;
      }
      mHead->mLastEle = slot;
      *uid = static_cast<int32_t>(static_cast<int64_t>(slot) + mHead->mMinEleIndex);
      return uTrue;
    }

    uint32_t mGetHoldEleNum() const { return mHead->mHoldNum; }

    void mRewind() { mRewindIdx = 0; }
    void mRewindKey(int32_t uid) { mRewindIdx = static_cast<uint32_t>(uid); }

    // Walks the used elements in slot order. The cursor belongs to this view and not to the
    // region, so processes walk independently, but two walks through one view disturb each other.
    Boolean mNext(T **base, int32_t *uid, Ele **ele) {
      if (base == nullptr || uid == nullptr) return uFalse;
      uint32_t n = mHead->mMaxEleNum;
      for (uint32_t slot = mRewindIdx; slot < n; ++slot) {
        Ele *e = eleAt(slot);
        if (e->mIsUsed != uTrue) continue;
        *base = &e->mBase;
        *uid = static_cast<int32_t>(static_cast<int64_t>(slot) + mHead->mMinEleIndex);
        if (ele != nullptr) *ele = e;
        // The cursor already stands past the returned slot, so the caller may reset that element
        // and go on walking.
        mRewindIdx = slot + 1;
        return uTrue;
      }
      return uFalse;
    }

    // Frees the used elements under one lock and sends a single report without an index instead of
    // one per element. Records are not erased and mLastEle stays, so automatic ids go on from
    // where they were.
    Boolean mClean() {
      mShmChgInfo.mIndex = GEN_SHM_NO_INDEX;
      if (lock() != uTrue) return uFalse;
      uint32_t n = mHead->mMaxEleNum;
      mRewindIdx = 0;
      for (uint32_t slot = 0; slot < n; ++slot) {
        Ele *e = eleAt(slot);
        if (e->mIsUsed != uTrue) continue;
        e->mIsUsed = uFalse;
        holdDown();
        mRewindIdx = slot + 1;
      }
      return finish<Boolean>(uTrue, uFalse, genShmOp_Clean, GEN_SHM_NO_INDEX);
    }

    // Recounts the head from the elements when a writer asked for it (or a holder died).
    Boolean rebuild() {
      // Looks at the flag without the lock first, so the usual case costs one atomic read.
      if (__atomic_load_n(&mHead->mNeedRebuild, __ATOMIC_ACQUIRE) != uTrue) return uTrue;
      if (lock() != uTrue) return uFalse;
      // Tested again under the lock, as another process may have done the recount while this one
      // waited.
      if (mHead->mNeedRebuild == uTrue) {
        uint32_t n = mHead->mMaxEleNum;
        uint32_t hold = 0;
        for (uint32_t slot = 0; slot < n; ++slot) {
          if (eleAt(slot)->mIsUsed != uTrue) continue;
          ++hold;
          // Ends at the highest used slot. With 5 slots of which 0 and 3 are used, the count is 2,
          // mLastEle is 3, and the next automatic slot is 4.
          mHead->mLastEle = slot;
        }
        mHead->mHoldNum = hold;
        mHead->mNeedRebuild = uFalse;
      }
      return unlock();
    }
    void mRebuild() { rebuild(); }

    // Lets a caller hold the region's lock across several reads; it is the same lock the changing
    // calls take.
    Boolean mMutexLock() { return lock(); }
    Boolean mMutexUnlock() { return unlock(); }

    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      if (buff == nullptr) {
        genErrorSet("<name2(%s,_2_)::mPrint> buff is NULL", Texts::sName);
        return 0;
      }
      GenShmPrinter p(buff, buffLen);
      const char *valid = mIsValid == uTrue ? "uTrue" : "uFalse";
      int in = indent + 1;
      // The && chain stops at the first line that fails, and the result is then 0 instead of a
      // partial length.
      bool ok = p.line(indent, "Plane", "<name2(%s,_2_)> Size[%d]\n", Texts::sName,
                       static_cast<int>(sizeof(Plane))) &&
                p.num(in, "mHead->mMaxEleNum", mHead->mMaxEleNum) &&
                p.num(in, "mHead->mMinEleIndex", mHead->mMinEleIndex) &&
                p.num(in, "mHead->mMaxEleIndex", mHead->mMaxEleIndex) &&
                p.num(in, "mHead->mLastEle", mHead->mLastEle) &&
                p.num(in, "mHead->mHoldNum", mHead->mHoldNum) &&
                p.line(in, "mIsValid", "mIsValid = %s\n", valid) &&
                p.ptr(in, "mUserArg", mUserArg) &&
                p.line(in, "mHead->mArrayOffset", "mHead->mArrayOffset = 0x%lX(%lu)\n",
                       static_cast<unsigned long>(mHead->mArrayOffset),
                       static_cast<unsigned long>(mHead->mArrayOffset)) &&
                p.line(in, "mShmChgNtfyFn", "mShmChgNtfyFn = GenShmChgdNotifyFn[%p]\n",
                       reinterpret_cast<void *>(mShmChgNtfyFn)) &&
                p.ptr(in, "mSyncUserPtr", mSyncUserPtr) && p.ptr(in, "mHead", mHead) &&
                p.ptr(in, "mShmStart", mShmStart) && p.num(in, "mSemKey", mSemKey) &&
                p.ptr(in, "mUserArg", mUserArg) && p.line(in, "mIsValid", "mIsValid = %s\n", valid);
      return ok ? p.used() : 0;
    }
  };

  // ---- the front over all clusters ----

  GenTableInfo *mHead;
  char *mShmStart;
  key_t mSemKey;
  // Starts with null entries, so the front has no views until they are made.
  Plane *mShmVC[MAX_VCLUSTER_PER_TBL];

  GenShmUId(void *shmAddr, key_t semKey)
      : mHead(static_cast<GenTableInfo *>(shmAddr)),
        mShmStart(static_cast<char *>(shmAddr)),
        mSemKey(semKey),
        mShmVC{} {}

  // The views are dropped here, and a view can read its region's head while closing, so destroy
  // the front before detaching the segment.
  ~GenShmUId() { dropPlanes(); }
  GenShmUId(const GenShmUId &) = delete;
  GenShmUId &operator=(const GenShmUId &) = delete;

  using Front::mChgNtfyUser;
  using Front::mChkInitCompleted;
  using Front::planeOf;

  // The table info comes first, then one region of equal size for each cluster.
  static size_t mGetRequiredSize(uint32_t vClusterCnt, uint32_t maxEleNum) {
    return sizeof(GenTableInfo) + vClusterCnt * Plane::mGetRequiredSize(maxEleNum);
  }

  // Gives the clusters the same capacity and first id. A null cluster list is accepted only with a
  // count of 0.
  Boolean mInit(size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum, void *userArg,
                size_t *usedSize, GenShmChgdNotifyFn shmChgNtfyFn, uint32_t tblId,
                uint32_t vClusterCnt, const uint32_t *vClusterIdList, void *syncUserPtr,
                Boolean useNtfyFn = uFalse) {
    (void)useNtfyFn;
    if (vClusterCnt > 0 && vClusterIdList == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mInit()");
      return uFalse;
    }
    // layOut is a member of a base class that depends on the template arguments, so the compiler
    // finds it only through this-> or a using declaration.
    return this->layOut(
        "shmSize", shmSize, mGetRequiredSize(vClusterCnt, maxEleNum),
        Plane::mGetRequiredSize(maxEleNum), genShmType_UId, tblId, vClusterCnt, vClusterIdList,
        usedSize, [&](Plane *plane, size_t regionSize, uint32_t vClusterId) {
          return plane->mInit(regionSize, minEleIdx, maxEleNum, userArg, nullptr, shmChgNtfyFn,
                              tblId, vClusterId, syncUserPtr, useNtfyFn);
        });
  }

  // Makes this process's front over a table inside a larger segment. The semaphore key is passed
  // as 0.
  static Boolean sInitObj(GenShmUId **ppNewObj, GenShmSyncInfo *syncInfo) {
    if (syncInfo == nullptr || ppNewObj == nullptr) {
      genErrorSet("<%s> : Input parameter syncInto is NULL", "sInitObj");
      return uFalse;
    }
    if (genShmChkSyncInfo(syncInfo) != uTrue) return uFalse;
    GenShmUId *obj = new (std::nothrow)
        GenShmUId(static_cast<char *>(syncInfo->mShmPtr) + syncInfo->mTblOffset, 0);
    if (obj == nullptr) {
      genErrorSet("<%s> : new GenShmUId fail", "sInitObj");
      return uFalse;
    }
    Boolean ok;
    // The process that created the segment lays the table out, with ids starting at 1 and mTuMax
    // elements per cluster; the others wait for that to finish and then connect their hook.
    if (syncInfo->mIsCreated == uTrue) {
      ok = obj->mInit(syncInfo->mTblSize, 1, syncInfo->mTuMax, syncInfo->mUserArg, nullptr,
                      syncInfo->mShmChgNtfyFn, syncInfo->mTblId, syncInfo->mClustCnt,
                      syncInfo->mClustIds, syncInfo->mGssEntity);
      if (ok == uTrue) genErrorSet("<%s> : Object init success", "sInitObj");
    } else {
      ok = sWaitAndAttach(obj, syncInfo) ? uTrue : uFalse;
    }
    if (ok != uTrue) {
      delete obj;
      return uFalse;
    }
    printf("*(syncInfo->mShmAddTblFn) = %p\n", reinterpret_cast<void *>(syncInfo->mShmAddTblFn));
    *ppNewObj = obj;
    return syncInfo->mShmAddTblFn(syncInfo->mGssEntity, syncInfo->mShmKey, syncInfo->mShmSize,
                                  syncInfo->mTblOffset);
  }

  // Like the calls below, this resolves the cluster first and returns the failure value when
  // planeOf gives null, so the Plane code runs only on a cluster that was found.
  T *mSet(uint32_t vc, int32_t uid, const T *base, uint32_t *userIdx) {
    Plane *p = planeOf("mSet", vc);
    return p == nullptr ? nullptr : p->mSet(uid, base, userIdx);
  }
  T *mSet(uint32_t vc, int32_t *uid, const T *base, uint32_t *userIdx) {
    Plane *p = planeOf("mSet", vc);
    return p == nullptr ? nullptr : p->mSet(uid, base, userIdx);
  }
  Boolean mPreSet(uint32_t vc, int32_t *uid, T **base, Ele **ele) {
    Plane *p = planeOf("mPreSet", vc);
    return p == nullptr ? uFalse : p->mPreSet(uid, base, ele);
  }
  Boolean mISet(uint32_t vc, int32_t uid, const T *base, Ele **ele, Boolean isForced) {
    Plane *p = planeOf("mISet", vc);
    return p == nullptr ? uFalse : p->mISet(uid, base, ele, isForced);
  }
  Boolean mPreISet(uint32_t vc, int32_t uid, T **base, Ele **ele, Boolean isForced) {
    Plane *p = planeOf("mPreISet", vc);
    return p == nullptr ? uFalse : p->mPreISet(uid, base, ele, isForced);
  }
  Boolean mReset(uint32_t vc, int32_t uid) {
    Plane *p = planeOf("mReset", vc);
    return p == nullptr ? uFalse : p->mReset(uid);
  }
  Boolean mModify(uint32_t vc, int32_t uid, const T *base, uint32_t *userIdx) {
    Plane *p = planeOf("mModify", vc);
    return p == nullptr ? uFalse : p->mModify(uid, base, userIdx);
  }
  Boolean mFind(uint32_t vc, int32_t uid, T **base, uint32_t *userIdx) {
    Plane *p = planeOf("mFind", vc);
    return p == nullptr ? uFalse : p->mFind(uid, base, userIdx);
  }
  Boolean mIsUsed(uint32_t vc, int32_t uid) {
    Plane *p = planeOf("mIsUsed", vc);
    return p == nullptr ? uFalse : p->mIsUsed(uid);
  }
  Boolean mGetNextEleId(uint32_t vc, int32_t *uid) {
    Plane *p = planeOf("mGetNextEleId", vc);
    return p == nullptr ? uFalse : p->mGetNextEleId(uid);
  }
  Boolean mRewind(uint32_t vc) {
    Plane *p = planeOf("mRewind", vc);
    if (p == nullptr) return uFalse;
    p->mRewind();
    return uTrue;
  }
  Boolean mRewindKey(uint32_t vc, int32_t uid) {
    Plane *p = planeOf("mRewindKey", vc);
    if (p == nullptr) return uFalse;
    p->mRewindKey(uid);
    return uTrue;
  }
  Boolean mNext(uint32_t vc, T **base, int32_t *uid, Ele **ele) {
    Plane *p = planeOf("mNext", vc);
    return p == nullptr ? uFalse : p->mNext(base, uid, ele);
  }
  Boolean mClean(uint32_t vc) {
    Plane *p = planeOf("mClean", vc);
    return p == nullptr ? uFalse : p->mClean();
  }
  Boolean mSync(uint32_t vc, int32_t uid) {
    Plane *p = planeOf("mSync", vc);
    return p == nullptr ? uFalse : p->mSync(uid);
  }

 private:
  using Front::dropPlanes;

  // The wait has to come first: until the creator has finished, the heads and offsets of the
  // regions may not be written yet.
  static bool sWaitAndAttach(GenShmUId *obj, GenShmSyncInfo *syncInfo) {
    if (genShmWaitComplete(obj->mHead, syncInfo) != uTrue) return false;
    return obj->mChgNtfyUser(syncInfo->mTblId, syncInfo->mShmChgNtfyFn, syncInfo->mGssEntity,
                             GEN_SHM_ALL_VCLUSTER, nullptr) == uTrue;
  }
};

// Ends without a semicolon, so the user writes one. T must contain no bare comma, since the
// preprocessor would split it into two arguments; name such a type with an alias first.
#define GEN_SHM_UID_DECLARE(Name, T)                             \
  struct Name##Texts {                                           \
    [[maybe_unused]] static constexpr const char *sName = #Name; \
    [[maybe_unused]] static constexpr const char *sObjName = #T; \
  };                                                             \
  using Name = GenShmUId<T, Name##Texts>;                        \
  using Name##_2_ = Name::Plane;                                 \
  using Name##_2_Ele = Name::Ele
