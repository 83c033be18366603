// Growable id array that holds the sensors of a world: elements by value in separately
// allocated slot records, so the address of a stored element stays valid while its slot is
// used. It keeps the contract and texts of the shared id array of Gen; the sensor array names
// are aliases of it so that they can move onto that template once it is available.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/Gen/GenUtil.h"

// Stores objects in slots addressed by a small integer id and hands out the address of the stored
// object. The table holds pointers to the slots, so growth swaps the table while the slots stay
// where they are. mSet and mPreSet take the lowest free id through takeLowest, mISet and mPreISet
// a chosen id through takeAt; both paths grow the table when they must, and mReset gives a slot
// back through freeSlot. These calls keep mMinEmptyId, mMaxEleId and mHoldNum in step with the
// mIsUsed flags and do no locking of their own.
template <typename T>
class BkIdArray {
 public:
  struct Ele {
    Boolean mIsUsed;
    T mObj;
    // Belongs to the slot, not to the object: freeing a slot leaves it in place, so the next user
    // of the id gets the same pointer back.
    void *mPtr;
  };
  typedef void (*UserPtrNewFn)(Ele *ele, void *userArg);
  typedef void (*GrowNotifyFn)(BkIdArray *array, int32_t oldNum);

  uint32_t mSizeOfGenBase = sizeof(T);
  uint32_t mMaxEleNum = 0;
  uint32_t mOrgMaxEleNum = 0;
  uint32_t mGrowNum = 0;
  // Lowest free id. It equals mMaxEleNum when the array is full, which is then also the first id
  // that growth adds.
  uint32_t mMinEmptyId = 0;
  // Upper bound for scans: no used slot has an id at or above it. It starts at 1, not 0.
  uint32_t mMaxEleId = 1;
  uint32_t mHoldNum = 0;
  Boolean mUseISetOnly = uFalse;
  Boolean mIsValid = uFalse;
  UserPtrNewFn mUserPtrNewFn = nullptr;
  GrowNotifyFn mGrowNotifyFn = nullptr;
  void *mUserArg = nullptr;
  Ele **mArray = nullptr;

  BkIdArray(uint32_t maxEleNum, uint32_t growNum, UserPtrNewFn userPtrNewFn = nullptr,
            void *userArg = nullptr, GrowNotifyFn growNotifyFn = nullptr,
            Boolean useISetOnly = uFalse)
      : mGrowNum(growNum),
        mUseISetOnly(useISetOnly),
        mUserPtrNewFn(userPtrNewFn),
        mGrowNotifyFn(growNotifyFn),
        mUserArg(userArg) {
    if (maxEleNum == 0) maxEleNum = 1;
    // On failure mIsValid stays uFalse and the array has no slots, so the creator has to test
    // mIsValid.
    if (!addSlots(maxEleNum)) return;
    mOrgMaxEleNum = mMaxEleNum;
    mIsValid = uTrue;
  }

  ~BkIdArray() {
    for (uint32_t i = 0; i < mMaxEleNum; i++) delete mArray[i];
    delete[] mArray;
  }

  BkIdArray(const BkIdArray &) = delete;
  BkIdArray &operator=(const BkIdArray &) = delete;

  T *mSet(T *base, void **ptr = nullptr, uint32_t *idx = nullptr) {
    if (!base) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    uint32_t id;
    T *obj = takeLowest(&id, ptr);
    if (!obj) return nullptr;
    *obj = *base;
    if (idx) *idx = id;
    return obj;
  }

  // Unlike mSet it copies nothing in: a reused slot still holds what its previous user left in the
  // object, and the caller has to fill it.
  T *mPreSet(uint32_t *idx = nullptr, void **ptr = nullptr) {
    uint32_t id;
    T *obj = takeLowest(&id, ptr);
    if (obj && idx) *idx = id;
    return obj;
  }

  T *mISet(T *base, uint32_t idx, void **ptr = nullptr, Boolean isForced = uFalse) {
    if (!base) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    T *obj = takeAt(idx, ptr, isForced);
    if (obj) *obj = *base;
    return obj;
  }

  T *mPreISet(uint32_t idx, void **ptr = nullptr, Boolean isForced = uFalse) {
    return takeAt(idx, ptr, isForced);
  }

  Boolean mReset(T *base) {
    if (!base) return uFalse;
    // The second bound counts after a failed construction, when mMaxEleId is 1 but there are no
    // slots.
    for (uint32_t i = 0; i < mMaxEleId && i < mMaxEleNum; i++) {
      if (mArray[i]->mIsUsed && &mArray[i]->mObj == base) return freeSlot(i);
    }
    genErrorSet("cannot find obj for base");
    return uFalse;
  }

  Boolean mReset(uint32_t idx) {
    if (idx >= mMaxEleNum) {
      genErrorSet("Out of range idx(%d)/(%d)", (int)idx, (int)mMaxEleNum);
      return uFalse;
    }
    if (!mArray[idx]->mIsUsed) {
      genErrorSet("mArray[%d] is not used", (int)idx);
      return uFalse;
    }
    return freeSlot(idx);
  }

  Boolean mFind(uint32_t idx, T **base, void **ptr = nullptr) {
    if (!base) {
      genErrorSet("Invalid NULL Input for GenArray::mFind()");
      return uFalse;
    }
    if (idx >= mMaxEleNum) {
      genErrorSet("Too big idx (%d)/(%d)", (int)idx, (int)mMaxEleNum);
      return uFalse;
    }
    if (!mArray[idx]->mIsUsed) {
      genErrorSet("mArray[%d] is not used", (int)idx);
      return uFalse;
    }
    *base = &mArray[idx]->mObj;
    if (ptr) *ptr = mArray[idx]->mPtr;
    return uTrue;
  }

  Boolean mGrow() { return mGrow((int)mGrowNum); }

  // Adds slots without calling mGrowNotifyFn, which runs just for growth caused by taking an id.
  // Zero succeeds and changes nothing.
  Boolean mGrow(int growNum) {
    if (growNum < 0) {
      genErrorSet("<GenArray::mGrow> negative growNum(%d)", growNum);
      return uFalse;
    }
    return addSlots((uint32_t)growNum) ? uTrue : uFalse;
  }

  // Frees the ids but keeps the slots. mPtr is nulled without being released and mUserPtrNewFn is
  // not run again, so the owner of what it points to must release that beforehand.
  void mClean() {
    for (uint32_t i = 0; i < mMaxEleId && i < mMaxEleNum; i++) {
      mArray[i]->mIsUsed = uFalse;
      mArray[i]->mPtr = nullptr;
    }
    mMaxEleId = 1;
    mMinEmptyId = 0;
    mHoldNum = 0;
  }

  void mPrint() {
    genErrorSet("%s", "");
    size_t len = 0;
    for (uint32_t i = 0; i < mMaxEleNum; i++) {
      if (!mArray[i]->mIsUsed) continue;
      char one[64];
      int n = snprintf(one, sizeof(one), "[%d,%p]", (int)i, (void *)&mArray[i]->mObj);
      // Stops before the first entry that does not fit whole; with at most 1020 characters the
      // terminating zero lands at index 1020 or below.
      if (n < 0 || len + (size_t)n > 1020) break;
      memcpy(errorData.string + len, one, (size_t)n + 1);
      len += (size_t)n;
    }
  }

 private:
  // Adds n free slots; on any allocation failure the array stays as it was.
  bool addSlots(uint32_t n) {
    if (n == 0) return true;
    uint32_t newNum = mMaxEleNum + n;
    if (newNum < mMaxEleNum) return false;
    Ele **table = new (std::nothrow) Ele *[newNum];
    if (!table) return false;
    uint32_t made = mMaxEleNum;
    for (; made < newNum; made++) {
      table[made] = new (std::nothrow) Ele();
      if (!table[made]) break;
      table[made]->mIsUsed = uFalse;
      table[made]->mPtr = nullptr;
    }
    if (made < newNum) {
      for (uint32_t i = mMaxEleNum; i < made; i++) delete table[i];
      delete[] table;
      return false;
    }
    for (uint32_t i = 0; i < mMaxEleNum; i++) table[i] = mArray[i];
    // The hook sees the new slots before mArray and mMaxEleNum change, so it must work on the Ele
    // it is given and not look the slot up in the array.
    if (mUserPtrNewFn) {
      for (uint32_t i = mMaxEleNum; i < newNum; i++) mUserPtrNewFn(table[i], mUserArg);
    }
    delete[] mArray;
    mArray = table;
    mMaxEleNum = newNum;
    return true;
  }

  bool growNotified(uint32_t n) {
    uint32_t old = mMaxEleNum;
    if (!addSlots(n)) return false;
    if (mGrowNotifyFn) mGrowNotifyFn(this, (int32_t)old);
    return true;
  }

  T *takeLowest(uint32_t *id, void **ptr) {
    if (mMinEmptyId >= mMaxEleNum) {
      if (mGrowNum == 0) {
        genErrorSet("mMinEmptyId(%d)==mMaxEleNum(%d) but mGrowNum(%d)", (int)mMinEmptyId,
                    (int)mMaxEleNum, (int)mGrowNum);
        return nullptr;
      }
      if ((int32_t)mGrowNum < 0 || !growNotified(mGrowNum)) {
        genErrorSet("mGrow() Fail");
        return nullptr;
      }
    }
    uint32_t i = mMinEmptyId;
    Ele *ele = mArray[i];
    ele->mIsUsed = uTrue;
    mHoldNum++;
    mMinEmptyId = nextFree(i + 1);
    if (mMinEmptyId > mMaxEleId) mMaxEleId = mMinEmptyId;
    if (i + 1 > mMaxEleId) mMaxEleId = i + 1;
    if (ptr) *ptr = ele->mPtr;
    *id = i;
    return &ele->mObj;
  }

  T *takeAt(uint32_t idx, void **ptr, Boolean isForced) {
    if (idx >= mMaxEleNum) {
      uint32_t need = idx - mMaxEleNum + 1;
      uint32_t step;
      if (mGrowNum != 0) {
        // Grows by mGrowNum or by the shortfall, whichever is larger: with 20 slots and mGrowNum
        // 20, idx 25 lacks 6 and adds 20, while idx 50 lacks 31 and adds 31.
        step = mGrowNum > need ? mGrowNum : need;
      } else if (isForced) {
        step = need;
      } else {
        genErrorSet("Out of Range (%d)/(0,%d,%d)", (int)idx, (int)mMaxEleNum,
                    (int)(mMaxEleNum + mGrowNum));
        return nullptr;
      }
      if ((int32_t)step < 0 || !growNotified(step)) {
        if (step == mGrowNum)
          genErrorSet("mGrow() Fail");
        else
          genErrorSet("mGrow(%d) Fail", (int)(idx - mMaxEleNum));
        return nullptr;
      }
    }
    Ele *ele = mArray[idx];
    // A forced take of a used slot hands out the same object again, and mHoldNum stays as it is
    // because no further slot is taken.
    if (ele->mIsUsed) {
      if (!isForced) {
        genErrorSet("Already Used idx(%d)", (int)idx);
        return nullptr;
      }
    } else {
      ele->mIsUsed = uTrue;
      mHoldNum++;
    }
    if (idx == mMinEmptyId) mMinEmptyId = nextFree(idx + 1);
    if (idx + 1 > mMaxEleId) mMaxEleId = idx + 1;
    if (ptr) *ptr = ele->mPtr;
    return &ele->mObj;
  }

  uint32_t nextFree(uint32_t from) const {
    for (uint32_t i = from; i < mMaxEleNum; i++)
      if (!mArray[i]->mIsUsed) return i;
    return mMaxEleNum;
  }

  Boolean freeSlot(uint32_t idx) {
    mArray[idx]->mIsUsed = uFalse;
    mHoldNum--;
    if (idx < mMinEmptyId) mMinEmptyId = idx;
    // Pulls the bound down past free slots at the end: with ids 0, 1 and 5 used, freeing 5 takes
    // mMaxEleId from 6 to 2, while freeing 1 leaves it at 6. When no slot remains in use the bound
    // stays where it was.
    if (!mUseISetOnly && mHoldNum > 0) {
      uint32_t top = mMaxEleId;
      while (top > 0 && !(top - 1 < mMaxEleNum && mArray[top - 1]->mIsUsed)) top--;
      mMaxEleId = top;
    }
    return uTrue;
  }
};
