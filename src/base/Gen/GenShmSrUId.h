// Single-region shared-memory id table: fixed-capacity records of one type addressed by an
// integer id counted from a first id chosen at creation, in one region of a System V segment.
// Free ids are handed out in cyclic order after the last one handed out, so ids are reused as
// late as possible. The table object is the head of its region; there are no clusters and no
// change hook (the per-cluster table of the same name is ::GenShmUId).
//
// Region: head (168 bytes) | i64 element offsets (8n) | n elements of mChkAlign(sizeof(Ele)).
// The iteration position lies in the head: one process iterates a table at a time.
//
// An instance is made with GEN_SHM_SR_UID_DECLARE(Name, T): the table Name and its element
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

namespace genSr {

struct GenShmUIdHead {
  GenShmMat mShmMat;  // allocator of the region; the region starts with it
  GenMutex mMutex;    // the lock when no semaphore key was given
  GenSem mSem;        // the lock when one was
  uint32_t mMaxEleNum;
  int32_t mMinEleIndex;  // id of slot 0
  int32_t mMaxEleIndex;  // id of slot n - 1
  uint32_t mLastEle;     // slot handed out last by the automatic ids
  uint32_t mHoldNum;
  Boolean mIsValid;
  uint32_t mUserArg;
  int64_t mArrayOffset;
  int64_t mObjOffset;
  uint32_t mRewindIdx;  // a slot
  uint32_t mPad;
};

static_assert(std::is_standard_layout<GenShmUIdHead>::value &&
                  std::is_trivially_copyable<GenShmUIdHead>::value,
              "GenShmUIdHead lies in shared memory");
static_assert(sizeof(GenShmUIdHead) == 168, "GenShmUId head is 168 bytes");
static_assert(
    offsetof(GenShmUIdHead, mMutex) == 56 && offsetof(GenShmUIdHead, mSem) == 104 &&
        offsetof(GenShmUIdHead, mMaxEleNum) == 116 &&
        offsetof(GenShmUIdHead, mMinEleIndex) == 120 &&
        offsetof(GenShmUIdHead, mMaxEleIndex) == 124 && offsetof(GenShmUIdHead, mLastEle) == 128 &&
        offsetof(GenShmUIdHead, mHoldNum) == 132 && offsetof(GenShmUIdHead, mIsValid) == 136 &&
        offsetof(GenShmUIdHead, mUserArg) == 140 && offsetof(GenShmUIdHead, mArrayOffset) == 144 &&
        offsetof(GenShmUIdHead, mObjOffset) == 152 && offsetof(GenShmUIdHead, mRewindIdx) == 160,
    "GenShmUId head layout");

template <class T, class Texts>
class GenShmUId : public GenShmUIdHead {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied as bytes");

 public:
  // The element operations act on the element alone, without lock or counter.
  struct Ele : GenShmUIdEleOps<Ele, T> {
    Boolean mIsUsed;
    T mBase;
    uint32_t mUserIdx;  // handed out, never set by the table

    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      if (buff == nullptr) {
        genErrorSet("<%sEle::mPrint> buff is NULL", Texts::sName);
        return 0;
      }
      char name[128];
      snprintf(name, sizeof(name), "%sEle", Texts::sName);
      GenShmPrinter p(buff, buffLen);
      if (!printHead(p, indent, name, eleSize()) ||
          !p.line(indent + 1, "mIsUsed", "mIsUsed = %s\n", boolText(mIsUsed)) ||
          !printObj(p, indent + 1, Texts::sObjName, "mBase", &mBase, sizeof(T)) ||
          !p.num(indent + 1, "mUserIdx", mUserIdx)) {
        return 0;
      }
      return p.used();
    }
  };

  static size_t eleSize() { return GenShmMat::mChkAlign(sizeof(Ele)); }

  GenShmUId() {
    static_assert(sizeof(GenShmUId) == sizeof(GenShmUIdHead), "the table is its head");
    mIsValid = setUpLock(&mMutex, &mSem, nullptr, "<GenShmArray::mInit> mMutex.mInit() Fail");
  }
  explicit GenShmUId(key_t semKey) {
    mIsValid = setUpLock(&mMutex, &mSem, &semKey, "<GenShmArray::mInit> mMutex.mInit() Fail");
  }

  static size_t mGetRequiredSize(uint32_t maxEleNum) {
    return sizeof(GenShmUIdHead) + 8 * static_cast<size_t>(maxEleNum) +
           static_cast<size_t>(maxEleNum) * eleSize();
  }

  // Lays the region out without a lock; mIsValid stays uFalse. A region smaller than the
  // layout is refused instead of being written past its end.
  Boolean mInitBase(size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum, uint32_t userArg,
                    size_t *usedSize) {
    memset(static_cast<void *>(this), 0, shmSize);
    size_t req = mGetRequiredSize(maxEleNum);
    if (shmSize < req) {
      genErrorSet("too small assigned shm (%lu)/(%lu)", static_cast<unsigned long>(req),
                  static_cast<unsigned long>(shmSize));
      return uFalse;
    }
    // The last id must be representable.
    int64_t maxIdx = static_cast<int64_t>(minEleIdx) + maxEleNum - 1;
    if (maxIdx > INT32_MAX) {
      genErrorSet("Out of Range max(%lld) min(%d)", static_cast<long long>(maxIdx), minEleIdx);
      return uFalse;
    }
    if (mShmMat.mInit(this, req) != uTrue) {
      genErrorSet("<GenShmUId::mInit> pMat->mInit(%lu) fail\n", static_cast<unsigned long>(req));
      return uFalse;
    }
    if (usedSize != nullptr) *usedSize = req;
    if (mShmMat.mNextPtr(this, sizeof(GenShmUIdHead)) == nullptr) {
      return chunkFail(sizeof(GenShmUIdHead));
    }
    mMaxEleNum = maxEleNum;
    mMinEleIndex = minEleIdx;
    mMaxEleIndex = static_cast<int32_t>(maxIdx);
    mLastEle = maxEleNum - 1;
    mHoldNum = 0;
    mUserArg = userArg;
    size_t arrayLen = 8 * static_cast<size_t>(maxEleNum);
    char *array = static_cast<char *>(mShmMat.mNextPtr(this, arrayLen));
    if (array == nullptr) return chunkFail(arrayLen);
    memset(array, 0, arrayLen);
    mArrayOffset = array - base();
    mObjOffset = mArrayOffset + static_cast<int64_t>(arrayLen);
    for (uint32_t k = 0; k < maxEleNum; k++) {
      char *e = static_cast<char *>(mShmMat.mNextPtr(this, eleSize()));
      if (e == nullptr) return chunkFail(eleSize());
      memset(e, 0, eleSize());
      offsets()[k] = e - base();
    }
    return uTrue;
  }

  Boolean mInit(size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum, uint32_t userArg,
                size_t *usedSize) {
    return initWithLock(nullptr, shmSize, minEleIdx, maxEleNum, userArg, usedSize);
  }

  Boolean mInit(key_t *semkey, size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum,
                uint32_t userArg, size_t *usedSize) {
    if (semkey == nullptr) {
      genErrorSet("mSem->mOpen(0x%x) Fail. err(%s)", 0u, strerror(EINVAL));
      return uFalse;
    }
    return initWithLock(semkey, shmSize, minEleIdx, maxEleNum, userArg, usedSize);
  }

  // Stores a copy of *base under the given id.
  T *mSet(int32_t uid, T *base, uint32_t *userIdx) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mSet()");
      return nullptr;
    }
    if (!lock(&mMutex, &mSem)) return nullptr;
    T *result = nullptr;
    if (inRange(uid)) {
      Ele *e = ele(slotOf(uid));
      if (e->mIsUsed == uTrue) {
        genErrorSet("mEle[%d] is Already used", uid);
      } else {
        e->mIsUsed = uTrue;
        memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
        mHoldNum++;
        if (userIdx != nullptr) *userIdx = e->mUserIdx;
        result = &e->mBase;
      }
    }
    if (!unlock(&mMutex, &mSem)) return nullptr;
    return result;
  }

  // Stores a copy under a free id chosen by the table.
  T *mSet(int32_t *uid, T *base, uint32_t *userIdx) {
    if (uid == nullptr || base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mSet()");
      return nullptr;
    }
    if (!lock(&mMutex, &mSem)) return nullptr;
    T *result = nullptr;
    uint32_t slot;
    if (nextFree(&slot)) {
      mLastEle = slot;
      Ele *e = ele(slot);
      e->mIsUsed = uTrue;
      mHoldNum++;
      memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      *uid = idOf(slot);
      result = &e->mBase;
    }
    if (!unlock(&mMutex, &mSem)) return nullptr;
    return result;
  }

  // Reserves a free id and gives its element, old contents kept, for filling in place.
  Boolean mPreSet(int32_t *uid, T **base, Ele **pEle) {
    if (uid == nullptr || base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mPreSet()");
      return uFalse;
    }
    if (!lock(&mMutex, &mSem)) return uFalse;
    Boolean ok = uFalse;
    uint32_t slot;
    if (nextFree(&slot)) {
      mLastEle = slot;
      Ele *e = ele(slot);
      e->mIsUsed = uTrue;
      mHoldNum++;
      *uid = idOf(slot);
      *base = &e->mBase;
      if (pEle != nullptr) *pEle = e;
      ok = uTrue;
    }
    if (!unlock(&mMutex, &mSem)) return uFalse;
    return ok;
  }

  Boolean mISet(int32_t uid, T *base, Ele **pEle, Boolean isForced) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mISet()");
      return uFalse;
    }
    return takeGiven(uid, base, nullptr, pEle, isForced);
  }

  Boolean mPreISet(int32_t uid, T **base, Ele **pEle, Boolean isForced) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mPreISet()");
      return uFalse;
    }
    return takeGiven(uid, nullptr, base, pEle, isForced);
  }

  // Frees an id; the record's bytes, mUserIdx and mLastEle stay.
  Boolean mReset(int32_t uid) {
    if (!lock(&mMutex, &mSem)) return uFalse;
    Boolean ok = uFalse;
    if (uid < mMinEleIndex || uid > mMaxEleIndex || slotOf(uid) >= mMaxEleNum) {
      genErrorSet("Out of Range uid(%d)", uid);
    } else if (ele(slotOf(uid))->mIsUsed != uTrue) {
      genErrorSet("Not Used");
    } else {
      ele(slotOf(uid))->mIsUsed = uFalse;
      mHoldNum--;
      ok = uTrue;
    }
    if (!unlock(&mMutex, &mSem)) return uFalse;
    return ok;
  }

  Boolean mModify(int32_t uid, T *base, uint32_t *userIdx) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mModify()");
      return uFalse;
    }
    if (!lock(&mMutex, &mSem)) return uFalse;
    Boolean ok = uFalse;
    if (inRange(uid)) {
      Ele *e = ele(slotOf(uid));
      if (e->mIsUsed != uTrue) {
        genErrorSet("Not Used");
      } else {
        memcpy(static_cast<void *>(&e->mBase), base, sizeof(T));
        if (userIdx != nullptr) *userIdx = e->mUserIdx;
        ok = uTrue;
      }
    }
    if (!unlock(&mMutex, &mSem)) return uFalse;
    return ok;
  }

  Boolean mFind(int32_t uid, T **base, uint32_t *userIdx) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mFind()");
      return uFalse;
    }
    if (uid < mMinEleIndex || uid > mMaxEleIndex || slotOf(uid) >= mMaxEleNum) {
      genErrorSet("Out of Range uid(%d)/(%d,%d)", uid, mMinEleIndex, mMaxEleIndex);
      return uFalse;
    }
    Ele *e = ele(slotOf(uid));
    if (e->mIsUsed != uTrue) {
      genErrorSet("ele(%d) is Not Used", uid);
      return uFalse;
    }
    *base = &e->mBase;
    if (userIdx != nullptr) *userIdx = e->mUserIdx;
    return uTrue;
  }

  // The element of a slot, used or not.
  Boolean mFindEle(uint32_t slot, Ele **pEle) {
    if (pEle == nullptr) {
      genErrorSet("Invalid NULL Input for GenShmUId::mFindEle()");
      return uFalse;
    }
    if (slot >= mMaxEleNum) {
      genErrorSet("Out of Range uid(%d)", static_cast<int>(slot));
      return uFalse;
    }
    *pEle = ele(slot);
    return uTrue;
  }

  Boolean mIsUsed(int32_t uid) {
    if (uid < mMinEleIndex || uid > mMaxEleIndex || slotOf(uid) >= mMaxEleNum) {
      genErrorSet("Out of Range uid(%d)", uid);
      return uFalse;
    }
    return ele(slotOf(uid))->mIsUsed == uTrue ? uTrue : uFalse;
  }

  // Tells the next free id in cyclic order without taking it; the cyclic position moves to it.
  Boolean mGetNextEleId(int32_t *uid) {
    if (uid == nullptr) {
      genErrorSet("Invalid NULL input for GenShmUId::mGetNextEleId()");
      return uFalse;
    }
    uint32_t slot;
    if (!nextFree(&slot)) return uFalse;
    mLastEle = slot;
    *uid = idOf(slot);
    return uTrue;
  }

  uint32_t mGetHoldEleNum() { return mHoldNum; }

  Boolean mRewind() {
    mRewindIdx = 0;
    return uTrue;
  }
  // The position is the number itself taken as a slot.
  Boolean mRewindKey(int32_t uid) {
    mRewindIdx = static_cast<uint32_t>(uid);
    return uTrue;
  }

  // Next used element from the iteration position.
  Boolean mNext(T **base, int32_t *uid, Ele **pEle) {
    if (base == nullptr || uid == nullptr) return uFalse;
    for (uint32_t k = mRewindIdx; k < mMaxEleNum; k++) {
      Ele *e = ele(k);
      if (e->mIsUsed != uTrue) continue;
      *base = &e->mBase;
      *uid = idOf(k);
      if (pEle != nullptr) *pEle = e;
      mRewindIdx = k + 1;
      return uTrue;
    }
    return uFalse;
  }

  // Next element, used or not.
  Boolean mNext(Ele **pEle, uint32_t *slot) {
    if (pEle == nullptr || mRewindIdx >= mMaxEleNum) return uFalse;
    *pEle = ele(mRewindIdx);
    if (slot != nullptr) *slot = mRewindIdx;
    mRewindIdx++;
    return uTrue;
  }

  // Frees every id; records, mUserIdx and mLastEle stay. The iteration position ends one past
  // the last slot freed (0 when none was in use).
  Boolean mClean() {
    if (!lock(&mMutex, &mSem)) return uFalse;
    mRewindIdx = 0;
    for (uint32_t k = 0; k < mMaxEleNum; k++) {
      Ele *e = ele(k);
      if (e->mIsUsed != uTrue) continue;
      e->mIsUsed = uFalse;
      if (mHoldNum > 0) mHoldNum--;
      mRewindIdx = k + 1;
    }
    return unlock(&mMutex, &mSem);
  }

  uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
    if (buff == nullptr) {
      genErrorSet("<%s::mPrint> buff is NULL", Texts::sName);
      return 0;
    }
    GenShmPrinter p(buff, buffLen);
    if (!printHead(p, indent, Texts::sName, sizeof(GenShmUIdHead)) ||
        !p.num(indent + 1, "mMaxEleNum", mMaxEleNum) ||
        !p.num(indent + 1, "mMinEleIndex", mMinEleIndex) ||
        !p.num(indent + 1, "mMaxEleIndex", mMaxEleIndex) ||
        !p.num(indent + 1, "mLastEle", mLastEle) || !p.num(indent + 1, "mHoldNum", mHoldNum) ||
        !p.line(indent + 1, "mIsValid", "mIsValid = %s\n", boolText(mIsValid)) ||
        !p.num(indent + 1, "mUserArg", mUserArg) ||
        !p.line(indent + 1, "mArrayOffset", "mArrayOffset = 0x%lX(%lu)\n",
                static_cast<unsigned long>(mArrayOffset),
                static_cast<unsigned long>(mArrayOffset)) ||
        !p.num(indent + 1, "mRewindIdx", mRewindIdx)) {
      return 0;
    }
    return p.used();
  }

 private:
  char *base() { return reinterpret_cast<char *>(this); }
  int64_t *offsets() { return reinterpret_cast<int64_t *>(base() + mArrayOffset); }
  Ele *ele(uint32_t k) { return reinterpret_cast<Ele *>(base() + offsets()[k]); }
  int32_t idOf(uint32_t slot) const {
    return static_cast<int32_t>(static_cast<int64_t>(slot) + mMinEleIndex);
  }
  uint32_t slotOf(int32_t uid) const {
    return static_cast<uint32_t>(static_cast<int64_t>(uid) - mMinEleIndex);
  }

  Boolean chunkFail(size_t size) {
    genErrorSet("<GenShmUId::mInit> pMat->mNextPtr(%lu) Fail", static_cast<unsigned long>(size));
    return uFalse;
  }

  Boolean initWithLock(key_t *semkey, size_t shmSize, int32_t minEleIdx, uint32_t maxEleNum,
                       uint32_t userArg, size_t *usedSize) {
    if (!mInitBase(shmSize, minEleIdx, maxEleNum, userArg, usedSize)) return uFalse;
    if (!setUpLock(&mMutex, &mSem, semkey, "<GenShmArray::mInit> mMutex.mInit() Fail"))
      return uFalse;
    mIsValid = uTrue;
    return uTrue;
  }

  // A given id inside [mMinEleIndex, mMaxEleIndex]; the text carries uid - mMinEleIndex.
  bool inRange(int32_t uid) {
    if (uid < mMinEleIndex || uid > mMaxEleIndex || slotOf(uid) >= mMaxEleNum) {
      genErrorSet("Out of Range uid(%d)",
                  static_cast<int>(static_cast<int64_t>(uid) - mMinEleIndex));
      return false;
    }
    return true;
  }

  // Cyclic search from the slot after the one handed out last.
  bool nextFree(uint32_t *slot) {
    if (static_cast<uint64_t>(mHoldNum) + 1 > mMaxEleNum) {
      genErrorSet("Max Hold Num Over (%d)/(%d)", static_cast<int>(mHoldNum),
                  static_cast<int>(mMaxEleNum));
      return false;
    }
    uint32_t s = (mLastEle + 1) % mMaxEleNum;
    for (uint64_t probe = 0; probe <= mMaxEleNum; probe++) {
      if (ele(s)->mIsUsed != uTrue) {
        *slot = s;
        return true;
      }
      s = (s + 1 == mMaxEleNum) ? 0 : s + 1;
    }
    genErrorSet("No Ele is available");
    return false;
  }

  // mISet (src given, copied) and mPreISet (out given, filled by the caller).
  Boolean takeGiven(int32_t uid, T *src, T **out, Ele **pEle, Boolean isForced) {
    if (!lock(&mMutex, &mSem)) return uFalse;
    Boolean ok = uFalse;
    if (inRange(uid)) {
      Ele *e = ele(slotOf(uid));
      if (e->mIsUsed == uTrue && isForced != uTrue) {
        genErrorSet("Already Used uid(%d)", uid);
      } else {
        if (e->mIsUsed != uTrue) mHoldNum++;
        e->mIsUsed = uTrue;
        if (src != nullptr) memcpy(static_cast<void *>(&e->mBase), src, sizeof(T));
        if (out != nullptr) *out = &e->mBase;
        if (pEle != nullptr) *pEle = e;
        ok = uTrue;
      }
    }
    if (!unlock(&mMutex, &mSem)) return uFalse;
    return ok;
  }
};

}  // namespace genSr

#define GEN_SHM_SR_UID_DECLARE(Name, T)                          \
  struct Name##Texts {                                           \
    [[maybe_unused]] static constexpr const char *sName = #Name; \
    [[maybe_unused]] static constexpr const char *sObjName = #T; \
  };                                                             \
  using Name = genSr::GenShmUId<T, Name##Texts>;                 \
  using Name##Ele = Name::Ele
