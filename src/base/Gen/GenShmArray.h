// Single-region shared-memory array: fixed-capacity records of one type addressed by a 0-based
// id, in one region of a System V segment. The table object is the head of its region, so a
// process that attaches the segment uses the table where it finds it, lock included.
//
// Region: head (168 bytes) | i64 element offsets (8n) | n elements of mChkAlign(sizeof(Ele)).
// The iteration position lies in the head: one process iterates a table at a time.
//
// An instance is made with GEN_SHM_ARRAY_DECLARE(Name, T): the table Name and its element
// NameEle.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "base/Gen/GenShmSrBase.h"
#include "base/Gen/GenShmType.h"
#include "base/Gen/GenUtil.h"

// The head as every process reads it.
struct GenShmArrayHead {
  GenShmMat mShmMat;  // allocator of the region; the region starts with it
  GenMutex mMutex;    // the lock when no semaphore key was given
  GenSem mSem;        // the lock when one was
  uint32_t mSizeOfGenBase;
  uint32_t mMaxEleNum;
  uint32_t mMinEmptyId;  // lowest free id, mMaxEleNum when full
  uint32_t mMaxEleId;    // one past the highest id in use; 1 when empty
  uint32_t mHoldNum;
  Boolean mIsValid;
  uint32_t mPad;
  int64_t mArrayOffset;
  int64_t mObjOffset;
  uint32_t mRewindIdx;
  uint32_t mUserArg;
};

static_assert(std::is_standard_layout<GenShmArrayHead>::value &&
                  std::is_trivially_copyable<GenShmArrayHead>::value,
              "GenShmArrayHead lies in shared memory");
static_assert(sizeof(GenShmArrayHead) == 168, "GenShmArray head is 168 bytes");
static_assert(offsetof(GenShmArrayHead, mMutex) == 56 && offsetof(GenShmArrayHead, mSem) == 104 &&
                  offsetof(GenShmArrayHead, mSizeOfGenBase) == 116 &&
                  offsetof(GenShmArrayHead, mMaxEleNum) == 120 &&
                  offsetof(GenShmArrayHead, mMinEmptyId) == 124 &&
                  offsetof(GenShmArrayHead, mMaxEleId) == 128 &&
                  offsetof(GenShmArrayHead, mHoldNum) == 132 &&
                  offsetof(GenShmArrayHead, mIsValid) == 136 &&
                  offsetof(GenShmArrayHead, mArrayOffset) == 144 &&
                  offsetof(GenShmArrayHead, mObjOffset) == 152 &&
                  offsetof(GenShmArrayHead, mRewindIdx) == 160 &&
                  offsetof(GenShmArrayHead, mUserArg) == 164,
              "GenShmArray head layout");

template <class T, class Texts>
class GenShmArray : public GenShmArrayHead {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied as bytes");

 public:
  struct Ele {
    Boolean mIsUsed;
    T mObj;
    uint32_t mUserIdx;  // handed out, never set by the table

    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      if (buff == nullptr) {
        genErrorSet("<%sEle::mPrint> buff is NULL", Texts::sName);
        return 0;
      }
      char name[128];
      snprintf(name, sizeof(name), "%sEle", Texts::sName);
      GenShmPrinter p(buff, buffLen);
      if (!genSr::printHead(p, indent, name, eleSize()) ||
          !p.line(indent + 1, "mIsUsed", "mIsUsed = %s\n", genSr::boolText(mIsUsed)) ||
          !genSr::printObj(p, indent + 1, Texts::sObjName, "mObj", &mObj, sizeof(T)) ||
          !p.num(indent + 1, "mUserIdx", mUserIdx)) {
        return 0;
      }
      return p.used();
    }
  };

  static size_t eleSize() { return GenShmMat::mChkAlign(sizeof(Ele)); }

  // Sets up the lock of a head already laid out (or about to be): the mutex in place.
  GenShmArray() {
    static_assert(sizeof(GenShmArray) == sizeof(GenShmArrayHead), "the table is its head");
    mIsValid =
        genSr::setUpLock(&mMutex, &mSem, nullptr, "<GenShmArray::mInit> mMutex.mInit() Fail");
  }
  // The same with the semaphore set of semKey.
  explicit GenShmArray(key_t semKey) {
    mIsValid =
        genSr::setUpLock(&mMutex, &mSem, &semKey, "<GenShmArray::mInit> mMutex.mInit() Fail");
  }

  static size_t mGetRequiredSize(uint32_t maxEleNum) {
    return sizeof(GenShmArrayHead) + 8 * static_cast<size_t>(maxEleNum) +
           static_cast<size_t>(maxEleNum) * eleSize();
  }

  // Lays the region out without a lock; mIsValid stays uFalse.
  Boolean mInitBase(size_t shmSize, uint32_t maxEleNum, uint32_t userArg, size_t *usedSize) {
    // Zeroing clears mIsValid too; nothing is written past a region that is too small.
    memset(static_cast<void *>(this), 0, shmSize);
    size_t req = mGetRequiredSize(maxEleNum);
    if (shmSize < req) {
      genErrorSet("too small assigned shm (%lu)/(%lu)", static_cast<unsigned long>(req),
                  static_cast<unsigned long>(shmSize));
      return uFalse;
    }
    if (mShmMat.mInit(this, req) != uTrue) {
      genErrorSet("<GenShmArray::mInit> pMat->mInit(%lu) fail\n", static_cast<unsigned long>(req));
      return uFalse;
    }
    if (usedSize != nullptr) *usedSize = req;
    if (mShmMat.mNextPtr(this, sizeof(GenShmArrayHead)) == nullptr) {
      genErrorSet("<GenShmArray::mInit> pMat->mNextPtr(%lu)  Fail",
                  static_cast<unsigned long>(sizeof(GenShmArrayHead)));
      return uFalse;
    }
    mSizeOfGenBase = sizeof(T);
    mMaxEleNum = maxEleNum;
    mMinEmptyId = 0;
    mMaxEleId = 1;
    mHoldNum = 0;
    mRewindIdx = 0;
    mUserArg = userArg;
    size_t arrayLen = 8 * static_cast<size_t>(maxEleNum);
    char *array = static_cast<char *>(mShmMat.mNextPtr(this, arrayLen));
    if (array == nullptr) {
      genErrorSet("<<GenShmArray::mInit> pMat->mNextPtr(%lu) Fail",
                  static_cast<unsigned long>(arrayLen));
      return uFalse;
    }
    mArrayOffset = array - base();
    mObjOffset = mArrayOffset + static_cast<int64_t>(arrayLen);
    memset(array, 0, arrayLen);
    for (uint32_t k = 0; k < maxEleNum; k++) {
      char *ele = static_cast<char *>(mShmMat.mNextPtr(this, eleSize()));
      if (ele == nullptr) {
        genErrorSet("<GenShmArray::mInit> pMat->mNextPtr(%lu)  Fail",
                    static_cast<unsigned long>(eleSize()));
        return uFalse;
      }
      memset(ele, 0, eleSize());
      offsets()[k] = ele - base();
    }
    return uTrue;
  }

  Boolean mInit(size_t shmSize, uint32_t maxEleNum, uint32_t userArg, size_t *usedSize) {
    return initWithLock(nullptr, shmSize, maxEleNum, userArg, usedSize);
  }

  Boolean mInit(key_t *semkey, size_t shmSize, uint32_t maxEleNum, uint32_t userArg,
                size_t *usedSize) {
    if (semkey == nullptr) {
      genErrorSet("mSem->mOpen(0x%x) Fail. err(%s)", 0u, strerror(EINVAL));
      return uFalse;
    }
    return initWithLock(semkey, shmSize, maxEleNum, userArg, usedSize);
  }

  // Stores a copy of *base under the lowest free id.
  T *mSet(T *base, uint32_t *userIdx, uint32_t *idx) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    return takeLowest(base, userIdx, idx);
  }

  // Takes the lowest free id for filling in place.
  T *mPreSet(uint32_t *idx, uint32_t *userIdx) {
    if (idx == nullptr) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    return takeLowest(nullptr, userIdx, idx);
  }

  T *mISet(T *base, uint32_t idx, uint32_t *userIdx, Boolean isForced) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL base ptr");
      return nullptr;
    }
    return takeGiven(base, idx, userIdx, isForced);
  }

  T *mPreISet(uint32_t idx, uint32_t *userIdx, Boolean isForced) {
    return takeGiven(nullptr, idx, userIdx, isForced);
  }

  // Frees an id; the record's bytes stay.
  Boolean mReset(uint32_t idx) {
    if (!genSr::lock(&mMutex, &mSem)) return uFalse;
    Boolean ok = uFalse;
    if (idx >= mMaxEleNum) {
      genErrorSet("Out of range idx(%d)/(%d)", static_cast<int>(idx), static_cast<int>(mMaxEleNum));
    } else if (ele(idx)->mIsUsed != uTrue) {
      genErrorSet("mArray[%d] is not used", static_cast<int>(idx));
    } else {
      mHoldNum--;
      if (idx < mMinEmptyId) mMinEmptyId = idx;
      ele(idx)->mIsUsed = uFalse;
      uint32_t top = mMaxEleId < mMaxEleNum ? mMaxEleId : mMaxEleNum;
      for (uint32_t k = top; k > 0; k--) {
        if (ele(k - 1)->mIsUsed == uTrue) {
          mMaxEleId = k;
          break;
        }
      }
      ok = uTrue;
    }
    if (!genSr::unlock(&mMutex, &mSem)) return uFalse;
    return ok;
  }

  Boolean mFind(uint32_t idx, T **base, uint32_t *userIdx) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmArray::mFind()");
      return uFalse;
    }
    if (idx >= mMaxEleNum) {
      genErrorSet("out of boundary (%d)/(%d)", static_cast<int>(idx), static_cast<int>(mMaxEleNum));
      return uFalse;
    }
    Ele *e = ele(idx);
    if (e->mIsUsed != uTrue) {
      genErrorSet("mArray[%d] is not used", static_cast<int>(idx));
      return uFalse;
    }
    *base = &e->mObj;
    if (userIdx != nullptr) *userIdx = e->mUserIdx;
    return uTrue;
  }

  // Next element, used or not, from the iteration position.
  Boolean mNext(Ele **pEle, uint32_t *idx) {
    if (pEle == nullptr || mRewindIdx >= mMaxEleNum) return uFalse;
    *pEle = ele(mRewindIdx);
    if (idx != nullptr) *idx = mRewindIdx;
    mRewindIdx++;
    return uTrue;
  }

  // Next used record from the iteration position.
  Boolean mNext(T **base, uint32_t *idx, uint32_t *userIdx) {
    if (base == nullptr) return uFalse;
    uint32_t top = mMaxEleId < mMaxEleNum ? mMaxEleId : mMaxEleNum;
    for (uint32_t k = mRewindIdx; k < top; k++) {
      Ele *e = ele(k);
      if (e->mIsUsed != uTrue) continue;
      *base = &e->mObj;
      if (idx != nullptr) *idx = k;
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      mRewindIdx = k + 1;
      return uTrue;
    }
    return uFalse;
  }

  void mRewind() { mRewindIdx = 0; }
  void mRewind(uint32_t ridx) {
    if (ridx < mMaxEleNum) mRewindIdx = ridx;
  }

  // Frees and clears every element; the iteration position stays.
  void mClean() {
    if (!genSr::lock(&mMutex, &mSem)) return;
    for (uint32_t k = 0; k < mMaxEleNum; k++) memset(static_cast<void *>(ele(k)), 0, sizeof(Ele));
    mMaxEleId = 1;
    mMinEmptyId = 0;
    mHoldNum = 0;
    genSr::unlock(&mMutex, &mSem);
  }

  // Lists the used elements as "[id,address]" in errorData, as many as fit.
  void mPrint() {
    char text[sizeof(errorData.string)];
    size_t len = 0;
    text[0] = '\0';
    for (uint32_t k = 0; k < mMaxEleNum; k++) {
      Ele *e = ele(k);
      if (e->mIsUsed != uTrue) continue;
      char one[64];
      int n =
          snprintf(one, sizeof(one), "[%d,%p]", static_cast<int>(k), static_cast<void *>(&e->mObj));
      if (n < 0 || len + static_cast<size_t>(n) >= 1021) break;
      memcpy(text + len, one, static_cast<size_t>(n) + 1);
      len += static_cast<size_t>(n);
    }
    genErrorSet("%s", text);
  }

  uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
    if (buff == nullptr) {
      genErrorSet("<%s::mPrint> buff is NULL", Texts::sName);
      return 0;
    }
    GenShmPrinter p(buff, buffLen);
    if (!genSr::printHead(p, indent, Texts::sName, sizeof(GenShmArrayHead)) ||
        !p.num(indent + 1, "mSizeOfGenBase", mSizeOfGenBase) ||
        !p.num(indent + 1, "mMaxEleNum", mMaxEleNum) ||
        !p.num(indent + 1, "mMinEmptyId", mMinEmptyId) ||
        !p.num(indent + 1, "mMaxEleId", mMaxEleId) || !p.num(indent + 1, "mHoldNum", mHoldNum) ||
        !p.line(indent + 1, "mIsValid", "mIsValid = %s\n", genSr::boolText(mIsValid)) ||
        !p.line(indent + 1, "mArrayOffset", "mArrayOffset = 0x%lX(%lu)\n",
                static_cast<unsigned long>(mArrayOffset),
                static_cast<unsigned long>(mArrayOffset)) ||
        !p.num(indent + 1, "mRewindIdx", mRewindIdx) || !p.num(indent + 1, "mUserArg", mUserArg)) {
      return 0;
    }
    return p.used();
  }

 private:
  char *base() { return reinterpret_cast<char *>(this); }
  int64_t *offsets() { return reinterpret_cast<int64_t *>(base() + mArrayOffset); }
  Ele *ele(uint32_t k) { return reinterpret_cast<Ele *>(base() + offsets()[k]); }

  Boolean initWithLock(key_t *semkey, size_t shmSize, uint32_t maxEleNum, uint32_t userArg,
                       size_t *usedSize) {
    if (!mInitBase(shmSize, maxEleNum, userArg, usedSize)) return uFalse;
    if (!genSr::setUpLock(&mMutex, &mSem, semkey, "<GenShmArray::mInit> mMutex.mInit() Fail"))
      return uFalse;
    mIsValid = uTrue;
    return uTrue;
  }

  // First free id above k, or n.
  uint32_t nextFreeAbove(uint32_t k) {
    for (uint32_t j = k + 1; j < mMaxEleNum; j++)
      if (ele(j)->mIsUsed != uTrue) return j;
    return mMaxEleNum;
  }

  bool full() {
    genErrorSet("Array is Full. mMinEmptyId(%d)==mMaxEleNum(%d)", static_cast<int>(mMinEmptyId),
                static_cast<int>(mMaxEleNum));
    return false;
  }

  // mSet (base given) and mPreSet (base null).
  T *takeLowest(T *src, uint32_t *userIdx, uint32_t *idx) {
    if (!genSr::lock(&mMutex, &mSem)) return nullptr;
    T *result = nullptr;
    // A position from the segment at or past the end counts as full.
    if (mMinEmptyId >= mMaxEleNum) {
      mMinEmptyId = mMaxEleNum;
      full();
    } else {
      uint32_t k = mMinEmptyId;
      if (ele(k)->mIsUsed == uTrue) {
        k = mMaxEleNum;
        for (uint32_t j = 0; j < mMaxEleNum; j++) {
          if (ele(j)->mIsUsed != uTrue) {
            k = j;
            break;
          }
        }
        mMinEmptyId = k;
      }
      if (k >= mMaxEleNum) {
        full();
      } else {
        Ele *e = ele(k);
        e->mIsUsed = uTrue;
        if (src != nullptr) memcpy(static_cast<void *>(&e->mObj), src, sizeof(T));
        if (userIdx != nullptr) *userIdx = e->mUserIdx;
        if (idx != nullptr) *idx = k;
        mMinEmptyId = nextFreeAbove(k);
        mHoldNum++;
        if (mMinEmptyId > mMaxEleId) mMaxEleId = mMinEmptyId;
        result = &e->mObj;
      }
    }
    if (!genSr::unlock(&mMutex, &mSem)) return nullptr;
    return result;
  }

  // mISet (src given) and mPreISet (src null).
  T *takeGiven(T *src, uint32_t idx, uint32_t *userIdx, Boolean isForced) {
    if (!genSr::lock(&mMutex, &mSem)) return nullptr;
    T *result = nullptr;
    if (idx >= mMaxEleNum) {
      genErrorSet("Out of Range (%d)/(0,%d)", static_cast<int>(idx), static_cast<int>(mMaxEleNum));
    } else if (ele(idx)->mIsUsed == uTrue && isForced != uTrue) {
      genErrorSet("Already Used idx(%d)", static_cast<int>(idx));
    } else {
      Ele *e = ele(idx);
      if (e->mIsUsed != uTrue) mHoldNum++;
      e->mIsUsed = uTrue;
      if (src != nullptr) memcpy(static_cast<void *>(&e->mObj), src, sizeof(T));
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      if (idx == mMinEmptyId) mMinEmptyId = nextFreeAbove(idx);
      if (idx + 1 > mMaxEleId) mMaxEleId = idx + 1;
      result = &e->mObj;
    }
    if (!genSr::unlock(&mMutex, &mSem)) return nullptr;
    return result;
  }
};

#define GEN_SHM_ARRAY_DECLARE(Name, T)                           \
  struct Name##Texts {                                           \
    [[maybe_unused]] static constexpr const char *sName = #Name; \
    [[maybe_unused]] static constexpr const char *sObjName = #T; \
  };                                                             \
  using Name = GenShmArray<T, Name##Texts>;                      \
  using Name##Ele = Name::Ele
