// Growable heap array whose indexes serve as ids: mSet fills the lowest free slot, mISet the
// slot the caller names. Elements are allocated one by one and never move. An instance is
// made with GEN_ARRAY_DECLARE(Name, T): the array Name and its element NameEle. Users walk
// the indexes below mMaxEleId and skip elements not in use.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/Gen/GenUtil.h"

template <class T>
class GenArray {
 public:
  class Ele {
   public:
    Boolean mIsUsed;
    T mObj;
    void *mPtr;  // per-slot user pointer
    Ele() : mIsUsed(uFalse), mObj(), mPtr(nullptr) {}
  };

  uint32_t mSizeOfGenBase;
  uint32_t mMaxEleNum;
  uint32_t mOrgMaxEleNum;
  uint32_t mGrowNum;     // 0: no growth; negative as a signed number: every growth refused
  uint32_t mMinEmptyId;  // lowest free index, mMaxEleNum when full
  uint32_t mMaxEleId;    // walk bound: every slot in use lies below it
  uint32_t mHoldNum;
  Boolean mUseISetOnly;  // filled by index only: frees do not lower mMaxEleId
  Boolean mIsValid;
  GenUserPtrNewFn mUserPtrNewFn;
  GenUserGrowNotifyFn mGrowNotifyFn;
  void *mUserArg;
  Ele **mArray;

  GenArray(uint32_t maxEleNum, uint32_t growNum, GenUserPtrNewFn userPtrNewFn = nullptr,
           void *userArg = nullptr, GenUserGrowNotifyFn growNotifyFn = nullptr,
           Boolean useISetOnly = uFalse)
      : mSizeOfGenBase(sizeof(T)),
        mMaxEleNum(0),
        mOrgMaxEleNum(maxEleNum),
        mGrowNum(growNum),
        mMinEmptyId(0),
        mMaxEleId(0),
        mHoldNum(0),
        mUseISetOnly(useISetOnly),
        mIsValid(uFalse),
        mUserPtrNewFn(userPtrNewFn),
        mGrowNotifyFn(growNotifyFn),
        mUserArg(userArg),
        mArray(nullptr) {
    mArray = new (std::nothrow) Ele *[maxEleNum]();
    if (mArray == nullptr) return;
    mMaxEleNum = maxEleNum;
    // The walk bound never passes the slots there are (an empty array walks nothing).
    mMaxEleId = walkLimit(1);
    for (uint32_t i = 0; i < maxEleNum; i++) {
      mArray[i] = new (std::nothrow) Ele();
      if (mArray[i] == nullptr) return;
    }
    if (mUserPtrNewFn != nullptr)
      for (uint32_t i = 0; i < maxEleNum; i++) mUserPtrNewFn(mArray[i], mUserArg);
    mIsValid = uTrue;
  }

  // User pointers belong to the creator and are not released here.
  ~GenArray() {
    if (mArray == nullptr) return;
    for (uint32_t i = 0; i < mMaxEleNum; i++) delete mArray[i];
    delete[] mArray;
  }

  GenArray(const GenArray &) = delete;
  GenArray &operator=(const GenArray &) = delete;

  // Stores a copy of *base in the lowest free slot, growing a full array.
  T *mSet(T *base, void **ptr, uint32_t *idx) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    Ele *e = takeLowest(ptr, idx);
    if (e == nullptr) return nullptr;
    copyIn(e->mObj, base);
    return &e->mObj;
  }

  // Takes the lowest free slot and hands back its element for filling in place.
  T *mPreSet(uint32_t *idx, void **ptr) {
    Ele *e = takeLowest(ptr, idx);
    return (e != nullptr) ? &e->mObj : nullptr;
  }

  // Stores a copy of *base at idx, growing to reach it; isForced overwrites a slot in use and
  // lets an array without a grow number grow.
  T *mISet(T *base, uint32_t idx, void **ptr, Boolean isForced) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    Ele *e = takeAt(idx, ptr, isForced);
    if (e == nullptr) return nullptr;
    copyIn(e->mObj, base);
    return &e->mObj;
  }

  T *mPreISet(uint32_t idx, void **ptr, Boolean isForced) {
    Ele *e = takeAt(idx, ptr, isForced);
    return (e != nullptr) ? &e->mObj : nullptr;
  }

  // Frees the slot whose element lies at base.
  Boolean mReset(T *base) {
    if (base == nullptr) return uFalse;
    uint32_t limit = walkLimit(mMaxEleId);
    for (uint32_t i = 0; i < limit; i++) {
      if (mArray[i]->mIsUsed && &mArray[i]->mObj == base) {
        release(i);
        return uTrue;
      }
    }
    genErrorSet("cannot find obj for base");
    return uFalse;
  }

  Boolean mReset(uint32_t idx) {
    if (idx >= mMaxEleNum) {
      genErrorSet("Out of range idx(%d)/(%d)", static_cast<int>(idx), static_cast<int>(mMaxEleNum));
      return uFalse;
    }
    if (!mArray[idx]->mIsUsed) {
      genErrorSet("mArray[%d] is not used", static_cast<int>(idx));
      return uFalse;
    }
    release(idx);
    return uTrue;
  }

  Boolean mFind(uint32_t idx, T **base, void **ptr) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenArray::mFind()");
      return uFalse;
    }
    if (idx >= mMaxEleNum) {
      genErrorSet("Too big idx (%d)/(%d)", static_cast<int>(idx), static_cast<int>(mMaxEleNum));
      return uFalse;
    }
    Ele *e = mArray[idx];
    if (!e->mIsUsed) {
      genErrorSet("mArray[%d] is not used", static_cast<int>(idx));
      return uFalse;
    }
    *base = &e->mObj;
    if (ptr != nullptr) *ptr = e->mPtr;
    return uTrue;
  }

  // Adds slots without notifying; an allocation failure leaves the array as it was.
  Boolean mGrow() { return mGrow(static_cast<int32_t>(mGrowNum)); }

  Boolean mGrow(int32_t growNum) {
    if (growNum < 0) {
      genErrorSet("<GenArray::mGrow> negative growNum(%d)", growNum);
      return uFalse;
    }
    return grow(static_cast<uint32_t>(growNum)) ? uTrue : uFalse;
  }

  // Frees every slot and clears the user pointers; element bytes stay.
  void mClean() {
    uint32_t limit = walkLimit(mMaxEleId);
    for (uint32_t i = 0; i < limit; i++) {
      mArray[i]->mIsUsed = uFalse;
      mArray[i]->mPtr = nullptr;
    }
    mMaxEleId = walkLimit(1);
    mMinEmptyId = 0;
    mHoldNum = 0;
  }

  // Writes "[index,address]" of every slot in use into errorData, as far as 1,020 characters.
  void mPrint() {
    char text[1024];
    size_t len = 0;
    text[0] = '\0';
    uint32_t limit = walkLimit(mMaxEleId);
    for (uint32_t i = 0; i < limit; i++) {
      if (!mArray[i]->mIsUsed) continue;
      char piece[64];
      int n = snprintf(piece, sizeof(piece), "[%d,%p]", static_cast<int>(i),
                       static_cast<void *>(&mArray[i]->mObj));
      if (n < 0 || len + static_cast<size_t>(n) > 1020) break;
      memcpy(text + len, piece, static_cast<size_t>(n) + 1);
      len += static_cast<size_t>(n);
    }
    genErrorSet("%s", text);
  }

 private:
  uint32_t walkLimit(uint32_t bound) const { return bound < mMaxEleNum ? bound : mMaxEleNum; }

  void copyIn(T &dst, const T *src) {
    if constexpr (std::is_trivially_copyable_v<T>)
      memcpy(static_cast<void *>(&dst), src, mSizeOfGenBase);
    else
      dst = *src;
  }

  uint32_t nextFreeAbove(uint32_t k) const {
    for (uint32_t i = k + 1; i < mMaxEleNum; i++)
      if (!mArray[i]->mIsUsed) return i;
    return mMaxEleNum;
  }

  // Adds g slots. Everything is allocated before anything changes, so a failure leaves the
  // array exactly as it was.
  bool grow(uint32_t g) {
    if (g == 0) return true;
    uint64_t newNum = static_cast<uint64_t>(mMaxEleNum) + g;
    if (newNum > UINT32_MAX) return false;
    uint32_t old = mMaxEleNum;
    Ele **array = new (std::nothrow) Ele *[newNum];
    if (array == nullptr) return false;
    for (uint32_t i = old; i < newNum; i++) {
      array[i] = new (std::nothrow) Ele();
      if (array[i] == nullptr) {
        for (uint32_t j = old; j < i; j++) delete array[j];
        delete[] array;
        return false;
      }
    }
    for (uint32_t i = 0; i < old; i++) array[i] = mArray[i];
    delete[] mArray;
    mArray = array;
    mMaxEleNum = static_cast<uint32_t>(newNum);
    mMaxEleId = walkLimit(mMaxEleId + 1);
    if (mUserPtrNewFn != nullptr)
      for (uint32_t i = old; i < mMaxEleNum; i++) mUserPtrNewFn(mArray[i], mUserArg);
    return true;
  }

  void notifyGrowth(uint32_t old) {
    if (mGrowNotifyFn != nullptr) mGrowNotifyFn(this, static_cast<int32_t>(old));
  }

  Ele *takeLowest(void **ptr, uint32_t *idx) {
    if (mMinEmptyId == mMaxEleNum) {
      if (mGrowNum == 0) {
        genErrorSet("mMinEmptyId(%d)==mMaxEleNum(%d) but mGrowNum(%d)",
                    static_cast<int>(mMinEmptyId), static_cast<int>(mMaxEleNum),
                    static_cast<int>(mGrowNum));
        return nullptr;
      }
      uint32_t old = mMaxEleNum;
      if (static_cast<int32_t>(mGrowNum) < 0 || !grow(mGrowNum)) {
        genErrorSet("mGrow() Fail");
        return nullptr;
      }
      notifyGrowth(old);
    }
    uint32_t k = mMinEmptyId;
    Ele *e = mArray[k];
    e->mIsUsed = uTrue;
    if (ptr != nullptr) *ptr = e->mPtr;
    if (idx != nullptr) *idx = k;
    mMinEmptyId = nextFreeAbove(k);
    mHoldNum++;
    if (mMinEmptyId > mMaxEleId) mMaxEleId = mMinEmptyId;
    return e;
  }

  Ele *takeAt(uint32_t idx, void **ptr, Boolean isForced) {
    if (idx >= mMaxEleNum) {
      uint32_t old = mMaxEleNum;
      uint64_t need = static_cast<uint64_t>(idx) - mMaxEleNum + 1;
      if (mGrowNum != 0) {
        uint64_t g = need > mGrowNum ? need : mGrowNum;
        if (static_cast<int32_t>(mGrowNum) < 0 || g > INT32_MAX ||
            !grow(static_cast<uint32_t>(g))) {
          genErrorSet("mGrow() Fail");
          return nullptr;
        }
      } else if (!isForced) {
        genErrorSet("Out of Range (%d)/(0,%d,%d)", static_cast<int>(idx),
                    static_cast<int>(mMaxEleNum), static_cast<int>(mMaxEleNum + mGrowNum));
        return nullptr;
      } else if (!grow(static_cast<uint32_t>(need))) {
        genErrorSet("mGrow(%d) Fail", static_cast<int>(idx - mMaxEleNum));
        return nullptr;
      }
      notifyGrowth(old);
    }
    Ele *e = mArray[idx];
    if (e->mIsUsed) {
      if (!isForced) {
        genErrorSet("Already Used idx(%d)", static_cast<int>(idx));
        return nullptr;
      }
    } else {
      mHoldNum++;
    }
    e->mIsUsed = uTrue;
    if (ptr != nullptr) *ptr = e->mPtr;
    if (idx == mMinEmptyId) mMinEmptyId = nextFreeAbove(idx);
    if (idx + 1 > mMaxEleId) mMaxEleId = idx + 1;
    return e;
  }

  void release(uint32_t idx) {
    mArray[idx]->mIsUsed = uFalse;
    mHoldNum--;
    if (idx < mMinEmptyId) mMinEmptyId = idx;
    if (mUseISetOnly) return;
    uint32_t limit = walkLimit(mMaxEleId);
    for (uint32_t i = limit; i > 0; i--) {
      if (mArray[i - 1]->mIsUsed) {
        mMaxEleId = i;
        return;
      }
    }
  }
};

#define GEN_ARRAY_DECLARE(Name, T) \
  using Name = GenArray<T>;        \
  using Name##Ele = GenArray<T>::Ele

extern template class GenArray<GenUInt>;
GEN_ARRAY_DECLARE(GenUIntArray, GenUInt);
