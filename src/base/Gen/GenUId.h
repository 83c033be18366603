// Heap id table: hands out integer ids of one contiguous range round robin and keeps one
// element by value per id in use, plus a per-entry user pointer that survives reuse. Entries
// are allocated one by one and never moved, so element addresses stay valid across growth; the
// entries of the next growth may be made ahead, a few at a time (mPrepareGrowth).
// An instance is made with GEN_UID_DECLARE(Name, T): the table Name and its entry NameEntry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>

#include "base/Gen/GenUtil.h"

template <class T>
class GenUId {
 public:
  class Entry {
   public:
    uint32_t mEntryId;  // slot index, not the id
    Boolean mIsUsed;
    T mBase;
    void *mUserPtr;

    explicit Entry(uint32_t entryId)
        : mEntryId(entryId), mIsUsed(uFalse), mBase(), mUserPtr(nullptr) {}

    // The entry operations leave the table's hold count alone.
    Boolean mSet(T *base, void **ptr) {
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for name2(GenUId,Entry)::mSet()");
        return uFalse;
      }
      if (mIsUsed) {
        genErrorSet("Already Used");
        return uFalse;
      }
      mIsUsed = uTrue;
      mBase = *base;
      if (ptr != nullptr) *ptr = mUserPtr;
      return uTrue;
    }

    Boolean mModify(T *base, void **ptr) {
      if (base == nullptr) {
        genErrorSet("Invalid NULL Input for name2(GenUId,Entry)::mModify()");
        return uFalse;
      }
      if (!mIsUsed) {
        genErrorSet("Not Used");
        return uFalse;
      }
      mBase = *base;
      if (ptr != nullptr) *ptr = mUserPtr;
      return uTrue;
    }

    Boolean mReset() {
      if (!mIsUsed) {
        genErrorSet("Not Used");
        return uFalse;
      }
      mIsUsed = uFalse;
      return uTrue;
    }
  };

  uint32_t mGrowNum;  // slots added by one growth; 0: never grows on its own
  uint32_t mMaxBucketNum;
  int32_t mMinBucketIndex;  // first id
  int32_t mMaxBucketIndex;  // last id
  uint32_t mLastBucket;     // slot handed out last by the automatic allocation
  uint32_t mHoldBucket;     // entries in use
  uint32_t mCurrent;        // walk cursor
  char mLable[256];
  Boolean mIsValid;
  void *mUserPtr;
  GenUserGrowNotifyFn mGrowNotify;
  GenUserPtrNewFn mUserPtrNewFn;
  Entry **mEntry;

  // maxBNum 0 gives 128 slots; a negative growNum grows by the initial capacity.
  GenUId(int32_t minBIndex, uint32_t maxBNum, const char *lable, int32_t growNum,
         GenUserPtrNewFn userPtrNewFn = nullptr, void *userPtr = nullptr,
         GenUserGrowNotifyFn growNotify = nullptr)
      : mGrowNum(0),
        mMaxBucketNum(0),
        mMinBucketIndex(minBIndex),
        mMaxBucketIndex(0),
        mLastBucket(0),
        mHoldBucket(0),
        mCurrent(0),
        mLable{},
        mIsValid(uFalse),
        mUserPtr(userPtr),
        mGrowNotify(nullptr),
        mUserPtrNewFn(userPtrNewFn),
        mEntry(nullptr) {
    uint32_t n = (maxBNum != 0) ? maxBNum : 128;
    mGrowNum = (growNum >= 0) ? static_cast<uint32_t>(growNum) : n;
    mMaxBucketIndex = minBIndex;
    // The last id must be representable.
    if (static_cast<int64_t>(minBIndex) + n - 1 > INT32_MAX) {
      genErrorSet("Out of Range max(%lld) min(%d)", static_cast<long long>(minBIndex) + n - 1,
                  minBIndex);
      return;
    }
    mMaxBucketIndex = static_cast<int32_t>(static_cast<int64_t>(minBIndex) + n - 1);
    mLastBucket = n - 1;
    mEntry = new (std::nothrow) Entry *[n]();
    if (mEntry == nullptr) {
      genErrorSet("new name2(GenUId,Entry) * [%d] Fail", static_cast<int>(n));
      return;
    }
    mMaxBucketNum = n;
    for (uint32_t i = 0; i < n; i++) {
      mEntry[i] = new (std::nothrow) Entry(i);
      if (mEntry[i] == nullptr) {
        genErrorSet("mEntry[%d] = new name2(GenUId,Entry)(%d) Fail", static_cast<int>(i),
                    static_cast<int>(i));
        return;
      }
    }
    if (mUserPtrNewFn != nullptr)
      for (uint32_t i = 0; i < n; i++) mUserPtrNewFn(mEntry[i], this);
    if (lable != nullptr) snprintf(mLable, sizeof(mLable), "%s", lable);
    mGrowNotify = growNotify;
    mIsValid = uTrue;
  }

  // Per-entry user pointers belong to the creator and are not released here.
  ~GenUId() {
    for (uint32_t i = 0; i < mSpareNum; i++) delete mSpare[i];
    delete[] mSpare;
    if (mEntry == nullptr) return;
    for (uint32_t i = 0; i < mMaxBucketNum; i++) delete mEntry[i];
    delete[] mEntry;
  }

  GenUId(const GenUId &) = delete;
  GenUId &operator=(const GenUId &) = delete;

  // Takes the next free id round robin and stores a copy of *base there.
  T *mSet(int32_t *uid, T *base, void **ptr) {
    if (uid == nullptr || base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mSet()");
      return nullptr;
    }
    uint32_t slot;
    if (!nextFree(&slot)) return nullptr;
    Entry *e = mEntry[slot];
    e->mIsUsed = uTrue;
    e->mBase = *base;
    if (ptr != nullptr) *ptr = e->mUserPtr;
    mHoldBucket++;
    *uid = idOf(slot);
    return &e->mBase;
  }

  // Takes the next free id and hands back its element for filling in place.
  Boolean mPreSet(int32_t *uid, T **base, Entry **entry, void **uptr) {
    if (uid == nullptr || base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mPreSet()");
      return uFalse;
    }
    uint32_t slot;
    if (!nextFree(&slot)) return uFalse;
    Entry *e = mEntry[slot];
    e->mIsUsed = uTrue;
    *base = &e->mBase;
    if (entry != nullptr) *entry = e;
    if (uptr != nullptr) *uptr = e->mUserPtr;
    mHoldBucket++;
    *uid = idOf(slot);
    return uTrue;
  }

  // Tells the id that is free next and moves the round-robin cursor to it; takes nothing.
  Boolean mGetNextEntryId(int32_t *uid) {
    if (uid == nullptr) {
      genErrorSet("Invalid NULL input for GenUId::mGetNextEntryId()");
      return uFalse;
    }
    uint32_t slot;
    if (!nextFree(&slot)) return uFalse;
    *uid = idOf(slot);
    return uTrue;
  }

  // Sets the given id; never grows.
  T *mSet(int32_t uid, T *base, void **ptr) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mSet()");
      return nullptr;
    }
    if (uid < mMinBucketIndex) {
      genErrorSet("too small uid(%d)/min(%d)", uid, mMinBucketIndex);
      return nullptr;
    }
    int64_t slot = slotOf(uid);
    if (slot >= mMaxBucketNum) {
      genErrorSet("Out of Range uid(%lld)", static_cast<long long>(slot));
      return nullptr;
    }
    Entry *e = mEntry[slot];
    if (e->mIsUsed) {
      genErrorSet("mEntry[%d] is Already used", uid);
      return nullptr;
    }
    e->mIsUsed = uTrue;
    e->mBase = *base;
    if (ptr != nullptr) *ptr = e->mUserPtr;
    mHoldBucket++;
    return &e->mBase;
  }

  // Sets the given id, growing the table up to it when needed.
  Boolean mISet(int32_t uid, T *base, Entry **entry, void **uptr, Boolean isForced) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mISet()");
      return uFalse;
    }
    Entry *e = takeGiven(uid, isForced);
    if (e == nullptr) return uFalse;
    e->mBase = *base;
    if (entry != nullptr) *entry = e;
    if (uptr != nullptr) *uptr = e->mUserPtr;
    return uTrue;
  }

  Boolean mPreISet(int32_t uid, T **base, Entry **entry, void **uptr, Boolean isForced) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mPreISet()");
      return uFalse;
    }
    Entry *e = takeGiven(uid, isForced);
    if (e == nullptr) return uFalse;
    *base = &e->mBase;
    if (entry != nullptr) *entry = e;
    if (uptr != nullptr) *uptr = e->mUserPtr;
    return uTrue;
  }

  // Frees the id; the element's bytes and the user pointer stay in the entry.
  Boolean mReset(int32_t uid) {
    if (uid < mMinBucketIndex || uid > mMaxBucketIndex) {
      genErrorSet("Out of Range uid(%d)", uid);
      return uFalse;
    }
    Entry *e = mEntry[slotOf(uid)];
    if (!e->mIsUsed) {
      genErrorSet("Not Used");
      return uFalse;
    }
    e->mIsUsed = uFalse;
    mHoldBucket--;
    return uTrue;
  }

  Boolean mModify(int32_t uid, T *base, void **ptr) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mModify()");
      return uFalse;
    }
    if (uid < mMinBucketIndex) {
      genErrorSet("too small uid(%d)/min(%d)", uid, mMinBucketIndex);
      return uFalse;
    }
    int64_t slot = slotOf(uid);
    if (slot >= mMaxBucketNum) {
      genErrorSet("Out of Range uid(%lld)", static_cast<long long>(slot));
      return uFalse;
    }
    Entry *e = mEntry[slot];
    if (!e->mIsUsed) {
      genErrorSet("Not Used");
      return uFalse;
    }
    e->mBase = *base;
    if (ptr != nullptr) *ptr = e->mUserPtr;
    return uTrue;
  }

  Boolean mFind(int32_t uid, T **base, void **ptr) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mFind()");
      return uFalse;
    }
    if (uid < mMinBucketIndex || uid > mMaxBucketIndex) {
      genErrorSet("Out of Range uid(%d)/(%d,%d)", uid, mMinBucketIndex, mMaxBucketIndex);
      return uFalse;
    }
    Entry *e = mEntry[slotOf(uid)];
    if (!e->mIsUsed) {
      genErrorSet("entry(%d) is Not Used", uid);
      return uFalse;
    }
    *base = &e->mBase;
    if (ptr != nullptr) *ptr = e->mUserPtr;
    return uTrue;
  }

  // The entry of a SLOT INDEX (0 is the first id), in use or free.
  Boolean mFindEntry(uint32_t uid, Entry **entry) {
    if (entry == nullptr) {
      genErrorSet("Invalid NULL Input for GenUId::mFindEntry()");
      return uFalse;
    }
    if (uid >= mMaxBucketNum) {
      genErrorSet("Out of Range uid(%d)", static_cast<int>(uid));
      return uFalse;
    }
    *entry = mEntry[uid];
    return uTrue;
  }

  Boolean mIsUsed(int32_t uid) {
    if (uid < mMinBucketIndex || uid > mMaxBucketIndex) {
      genErrorSet("Out of Range uid(%d)", uid);
      return uFalse;
    }
    return mEntry[slotOf(uid)]->mIsUsed;
  }

  Boolean mRewind() {
    mCurrent = 0;
    return uTrue;
  }

  // Cursor to the slot of uid; an id below the first one puts it past the last slot.
  Boolean mRewindKey(int32_t uid) {
    int64_t slot = slotOf(uid);
    mCurrent = (slot < 0) ? UINT32_MAX : static_cast<uint32_t>(slot);
    return uTrue;
  }

  // Next entry in use at or after the cursor, in increasing id order.
  Boolean mNext(T **base, int32_t *uid, Entry **entry) {
    if (base == nullptr || uid == nullptr) return uFalse;
    for (uint32_t k = mCurrent; k < mMaxBucketNum; k++) {
      Entry *e = mEntry[k];
      if (!e->mIsUsed) continue;
      mCurrent = k + 1;
      if (entry != nullptr) *entry = e;
      *base = &e->mBase;
      *uid = idOf(k);
      return uTrue;
    }
    return uFalse;
  }

  uint32_t mGetHoldEntryNum() { return mHoldBucket; }

  Boolean mChangeGrowNum(uint32_t growNum) {
    mGrowNum = growNum;
    return uTrue;
  }

  // Makes up to `most` of the entries the next growth by mGrowNum adds, so that a caller can
  // spread their making over its passes and the growth itself only links them in. Returns how
  // many it made: 0 once the next growth is ready (or the table never grows).
  uint32_t mPrepareGrowth(uint32_t most) {
    if (mGrowNum == 0) return 0;
    if (mSpareCap < mGrowNum) {
      Entry **spare = new (std::nothrow) Entry *[mGrowNum];
      if (spare == nullptr) return 0;
      for (uint32_t i = 0; i < mSpareNum; i++) spare[i] = mSpare[i];
      delete[] mSpare;
      mSpare = spare;
      mSpareCap = mGrowNum;
    }
    uint32_t made = 0;
    while (made < most && mSpareNum < mGrowNum) {
      Entry *e = new (std::nothrow) Entry(0);
      if (e == nullptr) break;
      mSpare[mSpareNum++] = e;
      made++;
    }
    return made;
  }

  uint32_t mGetPreparedNum() const { return mSpareNum; }

  // Adds mGrowNum slots without notifying.
  Boolean mGrowBucket() {
    if (!grow(mGrowNum)) {
      genErrorSet("mGrowBucket Fail");
      return uFalse;
    }
    return uTrue;
  }

  // Frees every id in use; elements and user pointers stay.
  Boolean mClean() {
    mRewind();
    for (uint32_t k = 0; k < mMaxBucketNum; k++) {
      Entry *e = mEntry[k];
      if (!e->mIsUsed) continue;
      e->mIsUsed = uFalse;
      mHoldBucket--;
      mCurrent = k + 1;
    }
    return uTrue;
  }

 private:
  Entry **mSpare = nullptr;  // entries made ahead for the next growth
  uint32_t mSpareNum = 0;
  uint32_t mSpareCap = 0;

  int32_t idOf(uint32_t slot) const {
    return static_cast<int32_t>(static_cast<int64_t>(slot) + mMinBucketIndex);
  }
  int64_t slotOf(int32_t uid) const {
    return static_cast<int64_t>(uid) - static_cast<int64_t>(mMinBucketIndex);
  }

  // Adds g slots. Everything is allocated before anything changes, so a failure leaves the
  // table exactly as it was.
  bool grow(uint32_t g) {
    if (g == 0) return true;
    uint64_t newNum = static_cast<uint64_t>(mMaxBucketNum) + g;
    if (newNum > UINT32_MAX || static_cast<int64_t>(mMaxBucketIndex) + g > INT32_MAX) return false;
    uint32_t old = mMaxBucketNum;
    Entry **array = new (std::nothrow) Entry *[newNum];
    if (array == nullptr) return false;
    // Entries made ahead first (mPrepareGrowth); they are given back only on success.
    const uint32_t ready = g < mSpareNum ? g : mSpareNum;
    for (uint32_t i = old + ready; i < newNum; i++) {
      array[i] = new (std::nothrow) Entry(i);
      if (array[i] == nullptr) {
        for (uint32_t j = old + ready; j < i; j++) delete array[j];
        delete[] array;
        return false;
      }
    }
    for (uint32_t k = 0; k < ready; k++) {
      Entry *e = mSpare[mSpareNum - ready + k];
      e->mEntryId = old + k;
      array[old + k] = e;
    }
    mSpareNum -= ready;
    for (uint32_t i = 0; i < old; i++) array[i] = mEntry[i];
    delete[] mEntry;
    mEntry = array;
    mMaxBucketNum = static_cast<uint32_t>(newNum);
    mMaxBucketIndex = static_cast<int32_t>(mMaxBucketIndex + static_cast<int64_t>(g));
    if (mUserPtrNewFn != nullptr)
      for (uint32_t i = old; i < mMaxBucketNum; i++) mUserPtrNewFn(mEntry[i], this);
    return true;
  }

  // Round-robin search from the slot after the one handed out last, growing a full table.
  bool nextFree(uint32_t *slot) {
    if (static_cast<uint64_t>(mHoldBucket) + 1 > mMaxBucketNum) {
      if (mGrowNum == 0) {
        genErrorSet("Max Hold Num Over (%d)/(%d)", static_cast<int>(mHoldBucket),
                    static_cast<int>(mMaxBucketNum));
        return false;
      }
      uint32_t old = mMaxBucketNum;
      if (!grow(mGrowNum)) {
        genErrorSet("mGrowBucket Fail");
        return false;
      }
      if (mGrowNotify != nullptr) mGrowNotify(this, static_cast<int32_t>(old));
    }
    uint32_t s = (mLastBucket + 1) % mMaxBucketNum;
    for (uint64_t probe = 0; probe <= mMaxBucketNum; probe++) {
      if (!mEntry[s]->mIsUsed) {
        mLastBucket = s;
        *slot = s;
        return true;
      }
      s = (s + 1 == mMaxBucketNum) ? 0 : s + 1;
    }
    genErrorSet("No Entry is available");
    return false;
  }

  // Marks the given id used for mISet/mPreISet, growing up to it first.
  Entry *takeGiven(int32_t uid, Boolean isForced) {
    if (uid > mMaxBucketIndex) {
      if (mGrowNum == 0) {
        genErrorSet("Out of Range uid(%d), max(%d) min(%d)", uid, mMaxBucketIndex, mMinBucketIndex);
        return nullptr;
      }
      uint32_t old = mMaxBucketNum;
      if (!grow(static_cast<uint32_t>(static_cast<int64_t>(uid) - mMaxBucketIndex))) {
        genErrorSet("malloc Fail");
        return nullptr;
      }
      if (mGrowNotify != nullptr) mGrowNotify(this, static_cast<int32_t>(old));
    }
    int64_t slot = slotOf(uid);
    if (slot < 0) {
      genErrorSet("Out of Range uid(%lld)", static_cast<long long>(slot));
      return nullptr;
    }
    Entry *e = mEntry[slot];
    if (e->mIsUsed) {
      if (!isForced) {
        genErrorSet("Already Used uid(%d)", uid);
        return nullptr;
      }
    } else {
      mHoldBucket++;
    }
    e->mIsUsed = uTrue;
    return e;
  }
};

#define GEN_UID_DECLARE(Name, T) \
  using Name = GenUId<T>;        \
  using Name##Entry = GenUId<T>::Entry

extern template class GenUId<GenUInt>;
GEN_UID_DECLARE(GenUIntUId, GenUInt);
