// Single-region shared-memory hash: fixed-capacity records of one type keyed by byte strings,
// in one region of a System V segment. Keys go to a prime number of buckets through the key
// function named in the head; each bucket chains its entries by index, so chains hold in every
// process whatever address the segment has there. The table object is the head of its region;
// there are no clusters and no change hook (the per-cluster table of the same name is
// ::GenShmHash).
//
// Region: head (216) | key list (8N) | key slots (N x A) | bucket heads (mChkAlign(4B)) |
// entries (N x sizeof(Entry)), with B buckets, N = B x entries per bucket, A = mChkAlign(keyLen).
// The iteration fields lie in the head: one process iterates a table at a time.
//
// An instance is made with GEN_SHM_SR_HASH_DECLARE(Name, T): the table Name, its entry
// NameEntry and its key-list record NameEntryList.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenShmSrBase.h"
#include "base/Gen/GenShmType.h"
#include "base/Gen/GenUtil.h"

namespace genSr {

struct GenShmHashHead {
  GenShmMat mShmMat;  // allocator of the region; the region starts with it
  GenMutex mMutex;    // the lock when no semaphore key was given
  GenSem mSem;        // the lock when one was
  uint32_t mMaxEleNum;
  uint32_t mHoldNum;
  int32_t mLastUsedKey;  // entry taken last, -1 when none is in use
  uint64_t mUsedSize;
  int64_t mKeyList;
  int64_t mKeyStr;
  int64_t mKeyBEntry;
  int64_t mKeyEntry;
  uint32_t mKeyLen;
  uint32_t mKeyAllignLen;
  GenKeyMethodChoice mMethodChoice;
  uint32_t mNumBuckets;
  uint32_t mMaxEntPerBucket;
  uint32_t mPad;
  int64_t mFirst;
  int32_t mIterEntry;
  Boolean mIsOnKey;
  uint32_t mPosOfBucket;
  uint32_t mPosOfEntry;
};

static_assert(std::is_standard_layout<GenShmHashHead>::value &&
                  std::is_trivially_copyable<GenShmHashHead>::value,
              "GenShmHashHead lies in shared memory");
static_assert(sizeof(GenShmHashHead) == 216, "GenShmHash head is 216 bytes");
static_assert(
    offsetof(GenShmHashHead, mMutex) == 56 && offsetof(GenShmHashHead, mSem) == 104 &&
        offsetof(GenShmHashHead, mMaxEleNum) == 116 && offsetof(GenShmHashHead, mHoldNum) == 120 &&
        offsetof(GenShmHashHead, mLastUsedKey) == 124 &&
        offsetof(GenShmHashHead, mUsedSize) == 128 && offsetof(GenShmHashHead, mKeyList) == 136 &&
        offsetof(GenShmHashHead, mKeyStr) == 144 && offsetof(GenShmHashHead, mKeyBEntry) == 152 &&
        offsetof(GenShmHashHead, mKeyEntry) == 160 && offsetof(GenShmHashHead, mKeyLen) == 168 &&
        offsetof(GenShmHashHead, mKeyAllignLen) == 172 &&
        offsetof(GenShmHashHead, mMethodChoice) == 176 &&
        offsetof(GenShmHashHead, mNumBuckets) == 180 &&
        offsetof(GenShmHashHead, mMaxEntPerBucket) == 184 &&
        offsetof(GenShmHashHead, mFirst) == 192 && offsetof(GenShmHashHead, mIterEntry) == 200 &&
        offsetof(GenShmHashHead, mIsOnKey) == 204 &&
        offsetof(GenShmHashHead, mPosOfBucket) == 208 &&
        offsetof(GenShmHashHead, mPosOfEntry) == 212,
    "GenShmHash head layout");

// Whether an entry is free is decided by this mark, not by the entry's own flag.
struct GenShmHashEntryList {
  Boolean mIsUsed;
  int32_t mIdx;
};
static_assert(sizeof(GenShmHashEntryList) == 8 && offsetof(GenShmHashEntryList, mIdx) == 4,
              "GenShmHash key-list record layout");

template <class T, class Texts>
class GenShmHash : public GenShmHashHead {
  static_assert(std::is_trivially_copyable<T>::value, "records are copied as bytes");

 public:
  struct EntryList : GenShmHashEntryList {
    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      char name[128];
      snprintf(name, sizeof(name), "%sEntryList", Texts::sName);
      if (buff == nullptr) {
        genErrorSet("<%s::mPrint> buff is NULL", name);
        return 0;
      }
      GenShmPrinter p(buff, buffLen);
      if (!printHead(p, indent, name, sizeof(GenShmHashEntryList)) ||
          !p.num(indent + 1, "mIdx", mIdx) ||
          !p.line(indent + 1, "mIsUsed", "mIsUsed = %s\n", boolText(mIsUsed))) {
        return 0;
      }
      return p.used();
    }
  };

  struct Entry {
    Boolean mIsUsed;
    char *mKey;  // this process's address of the key slot, refreshed by the iterators
    uint32_t mKeySize;
    T mObj;
    int32_t mCdr;  // next entry of the chain, -1 at its end
    int32_t mIdx;
    uint32_t mUserIdx;  // handed out, never set by the table

    // Marks the entry used with its key (copied to keyStrPtr) and record, chained before next.
    void mInit(const void *key, uint32_t keyLen, const T *base, int32_t next, char *keyStrPtr) {
      mIsUsed = uTrue;
      if (keyLen > 0) memcpy(keyStrPtr, key, keyLen);
      memcpy(static_cast<void *>(&mObj), base, sizeof(T));
      mKeySize = keyLen;
      mCdr = next;
    }
    void mClean() {}

    uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
      char name[128];
      snprintf(name, sizeof(name), "%sEntry", Texts::sName);
      if (buff == nullptr) {
        genErrorSet("<%s::mPrint> buff is NULL", name);
        return 0;
      }
      GenShmPrinter p(buff, buffLen);
      if (!printHead(p, indent, name, sizeof(Entry)) ||
          !p.line(indent + 1, "mIsUsed", "mIsUsed = %s\n", boolText(mIsUsed)) ||
          !p.ptr(indent + 1, "mKey", mKey) || !p.num(indent + 1, "mKeySize", mKeySize) ||
          !printObj(p, indent + 1, Texts::sObjName, "mObj", &mObj, sizeof(T)) ||
          !p.num(indent + 1, "mCdr", mCdr) || !p.num(indent + 1, "mIdx", mIdx) ||
          !p.num(indent + 1, "mUserIdx", mUserIdx)) {
        return 0;
      }
      return p.used();
    }
  };

  GenShmHash() {
    static_assert(sizeof(GenShmHash) == sizeof(GenShmHashHead), "the table is its head");
    static_assert(sizeof(EntryList) == sizeof(GenShmHashEntryList), "key-list record");
    setUpLock(&mMutex, &mSem, nullptr, "mMutex.mInit() Fail");
  }
  explicit GenShmHash(key_t semKey) { setUpLock(&mMutex, &mSem, &semKey, "mMutex.mInit() Fail"); }

  // The region size; also stores the geometry into this head.
  size_t mGetRequiredSize(uint32_t keyLen, uint32_t numBucket, uint32_t maxEperB) {
    uint32_t b = genUtilGetPrimNum(numBucket);
    uint64_t n = static_cast<uint64_t>(b) * maxEperB;
    mKeyLen = keyLen;
    mKeyAllignLen = static_cast<uint32_t>(GenShmMat::mChkAlign(keyLen));
    mNumBuckets = b;
    mMaxEntPerBucket = maxEperB;
    mLastUsedKey = -1;
    // Entries are linked by i32 index: a pool past that cannot be laid out.
    if (n > INT32_MAX) {
      mMaxEleNum = 0;
      return SIZE_MAX;
    }
    mMaxEleNum = static_cast<uint32_t>(n);
    return sizeof(GenShmHashHead) + 8 * n + n * mKeyAllignLen +
           GenShmMat::mChkAlign(4 * static_cast<size_t>(b)) + n * sizeof(Entry);
  }

  // Lays the region out without setting up a lock.
  Boolean mInitBase(size_t initSize, size_t *usedSize, uint32_t keyLen, GenKeyMethodChoice method,
                    uint32_t numBucket, uint32_t maxEperB) {
    memset(static_cast<void *>(this), 0, initSize);
    if (initSize < sizeof(GenShmHashHead)) {
      genErrorSet("<GenShmHash::mInit> initSize(%lu) < mUsedSize(%lu)",
                  static_cast<unsigned long>(initSize),
                  static_cast<unsigned long>(sizeof(GenShmHashHead)));
      return uFalse;
    }
    size_t req = mGetRequiredSize(keyLen, numBucket, maxEperB);
    if (method == genKeyMethodChoiceUnDetermined) {
      if (keyLen > 4)
        method = keyLen < 16 ? genKeyMethodChoiceDefBelow16Byte : genKeyMethodChoiceDefOver16Byte;
      else
        method = mNumBuckets > 256 ? genKeyMethodChoiceDefBelow16Byte : genKeyMethodChoiceLightKey;
    }
    mMethodChoice = method;
    mUsedSize = req;
    if (initSize < req) {
      genErrorSet("<GenShmHash::mInit> initSize(%lu) < mUsedSize(%lu)",
                  static_cast<unsigned long>(initSize), static_cast<unsigned long>(req));
      return uFalse;
    }
    if (mShmMat.mInit(this, req) != uTrue) {
      genErrorSet("<GenShmHash::mInit> pMat->mInit() fail");
      return uFalse;
    }
    uint32_t n = mMaxEleNum;
    char *keyList = nullptr, *keyStr = nullptr, *bHeads = nullptr, *entries = nullptr;
    if (mShmMat.mNextPtr(this, sizeof(GenShmHashHead)) == nullptr ||
        (keyList = static_cast<char *>(mShmMat.mNextPtr(this, 8 * static_cast<size_t>(n)))) ==
            nullptr ||
        (keyStr = static_cast<char *>(
             mShmMat.mNextPtr(this, static_cast<size_t>(n) * mKeyAllignLen))) == nullptr ||
        (bHeads = static_cast<char *>(
             mShmMat.mNextPtr(this, 4 * static_cast<size_t>(mNumBuckets)))) == nullptr ||
        (entries = static_cast<char *>(
             mShmMat.mNextPtr(this, static_cast<size_t>(n) * sizeof(Entry)))) == nullptr) {
      return uFalse;  // the allocator's own text
    }
    mKeyList = keyList - base();
    mKeyStr = keyStr - base();
    mKeyBEntry = bHeads - base();
    mKeyEntry = entries - base();
    for (uint32_t i = 0; i < n; i++) {
      Entry *e = entryAt(static_cast<int32_t>(i));
      e->mIdx = static_cast<int32_t>(i);
      e->mCdr = -1;
      keyListAt(i)->mIsUsed = uFalse;
      keyListAt(i)->mIdx = static_cast<int32_t>(i);
    }
    for (uint32_t b = 0; b < mNumBuckets; b++) bucketHeads()[b] = -1;
    mFirst = mKeyBEntry;
    mIterEntry = -1;
    mIsOnKey = uFalse;
    mPosOfBucket = 0;
    mHoldNum = 0;
    if (usedSize != nullptr) *usedSize = req;
    return uTrue;
  }

  Boolean mInit(size_t initSize, size_t *usedSize, uint32_t keyLen, GenKeyMethodChoice method,
                uint32_t numBucket, uint32_t maxEperB) {
    if (!mInitBase(initSize, usedSize, keyLen, method, numBucket, maxEperB)) return uFalse;
    return setUpLock(&mMutex, &mSem, nullptr, "mMutex.mInit() Fail");
  }

  Boolean mInit(key_t *semkey, size_t initSize, size_t *usedSize, uint32_t keyLen,
                GenKeyMethodChoice method, uint32_t numBucket, uint32_t maxEperB) {
    if (semkey == nullptr) {
      genErrorSet("mSem->mOpen(0x%x) Fail. err(%s)", 0u, strerror(EINVAL));
      return uFalse;
    }
    if (!mInitBase(initSize, usedSize, keyLen, method, numBucket, maxEperB)) return uFalse;
    return setUpLock(&mMutex, &mSem, semkey, "mMutex.mInit() Fail");
  }

  // Stores a copy of *base under a new key; the newest entry goes first in its chain.
  T *mInsert(const void *key, uint32_t keySize, T *base, uint32_t *userIdx, int32_t *rIdx,
             Entry *preEnt = nullptr) {
    (void)preEnt;
    if (!keyFits(keySize)) return nullptr;
    if (!lock(&mMutex, &mSem)) return nullptr;
    T *result = nullptr;
    Entry *e = nullptr;
    if (mHoldNum >= mMaxEleNum) {
      genErrorSet("No emptry room (%d)/(%d)", static_cast<int>(mHoldNum),
                  static_cast<int>(mMaxEleNum));
    } else if (find(key, keySize, nullptr) != nullptr) {
      genErrorSet("Already data exist key len(%d)(%s)", static_cast<int>(keySize),
                  genUtilGetHexDump(static_cast<const unsigned char *>(key), keySize, uTrue));
    } else if (mGetIdleEntry(&e)) {
      int32_t *head = bucketHeads() + bucketOf(key, keySize);
      e->mInit(key, keySize, base, *head, keySlot(e->mIdx));
      *head = e->mIdx;
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      mHoldNum++;
      if (rIdx != nullptr) *rIdx = e->mIdx;
      result = &e->mObj;
    }
    if (!unlock(&mMutex, &mSem)) return nullptr;
    return result;
  }

  Boolean mLookup(const void *key, uint32_t keySize, T **base, uint32_t *userIdx, int32_t *rIdx,
                  Boolean errNotify = uTrue) {
    if (!keyFits(keySize)) return uFalse;
    Entry *e = find(key, keySize, nullptr);
    if (e == nullptr) {
      if (errNotify == uTrue) noData(key, keySize);
      return uFalse;
    }
    if (base != nullptr) *base = &e->mObj;
    if (userIdx != nullptr) *userIdx = e->mUserIdx;
    if (rIdx != nullptr) *rIdx = e->mIdx;
    return uTrue;
  }

  Boolean mUpdate(const void *key, uint32_t keySize, T *base, uint32_t *userIdx, int32_t *rIdx) {
    if (!keyFits(keySize)) return uFalse;
    if (!lock(&mMutex, &mSem)) return uFalse;
    Boolean ok = uFalse;
    Entry *e = find(key, keySize, nullptr);
    if (e == nullptr) {
      noData(key, keySize);
    } else {
      if (userIdx != nullptr) *userIdx = e->mUserIdx;
      if (rIdx != nullptr) *rIdx = e->mIdx;
      if (base != nullptr) memcpy(static_cast<void *>(&e->mObj), base, sizeof(T));
      ok = uTrue;
    }
    if (!unlock(&mMutex, &mSem)) return uFalse;
    return ok;
  }

  Boolean mDelete(const void *key, uint32_t keySize) { return remove(key, keySize, false); }
  // The same, also ending the removed entry's own chain link.
  Boolean mDelete_new(const void *key, uint32_t keySize) { return remove(key, keySize, true); }

  // Chain iteration over the bucket of one key, or over the whole table when key is null.
  void mRewind(const void *key, uint32_t keySize) {
    if (key != nullptr) {
      mIsOnKey = uTrue;
      mPosOfBucket = bucketOf(key, keySize);
      mIterEntry = bucketHeads()[mPosOfBucket];
    } else {
      mIsOnKey = uFalse;
      mIterEntry = -1;
      mPosOfBucket = 0;
      moveToBucketFrom(0);
    }
    mPosOfEntry = 0;
  }

  Boolean mNext(char **key, uint32_t *keySize, T **base, uint32_t *userIdx) {
    Entry *e = entryAt(mIterEntry);
    if (e == nullptr) {
      mIterEntry = -1;
      if (base != nullptr) *base = nullptr;
      return uFalse;
    }
    e->mKey = keySlot(e->mIdx);
    if (key != nullptr) *key = e->mKey;
    if (keySize != nullptr) *keySize = e->mKeySize;
    if (base != nullptr) *base = &e->mObj;
    if (userIdx != nullptr) *userIdx = e->mUserIdx;
    mIterEntry = e->mCdr;
    if (entryAt(mIterEntry) == nullptr) {
      mIterEntry = -1;
      if (mIsOnKey != uTrue) moveToBucketFrom(mPosOfBucket + 1);
    }
    return uTrue;
  }

  // Next entry in index order, used or not.
  Boolean mNext(Entry **ent) {
    if (ent == nullptr) return uFalse;
    if (mPosOfEntry >= mMaxEleNum) {
      *ent = nullptr;
      return uFalse;
    }
    Entry *e = entryAt(static_cast<int32_t>(mPosOfEntry));
    e->mKey = keySlot(e->mIdx);
    *ent = e;
    mPosOfEntry++;
    return uTrue;
  }

  void mGetEntryPtr(Entry **ent) {
    if (ent != nullptr) *ent = reinterpret_cast<Entry *>(base() + mKeyEntry);
  }

  T *mGetGenBasePtrByIdx(int32_t idx) {
    if (!usedIdx(idx)) return nullptr;
    return &entryAt(idx)->mObj;
  }

  Boolean mGetKeyByIdx(int32_t idx, char **key, uint32_t *keySize) {
    if (!usedIdx(idx)) return uFalse;
    if (key != nullptr) *key = keySlot(idx);
    if (keySize != nullptr) *keySize = entryAt(idx)->mKeySize;
    return uTrue;
  }

  // Pool access for a caller that holds the table's lock.
  Boolean mGetIdleEntry(Entry **ent) {
    if (ent == nullptr) return uFalse;
    int32_t n = static_cast<int32_t>(mMaxEleNum);
    int32_t found = -1;
    if (mLastUsedKey < 0 || mLastUsedKey >= n) {
      for (int32_t i = 0; i < n && found < 0; i++)
        if (keyListAt(static_cast<uint32_t>(i))->mIsUsed != uTrue) found = i;
    } else {
      for (int32_t i = mLastUsedKey + 1; i < n && found < 0; i++)
        if (keyListAt(static_cast<uint32_t>(i))->mIsUsed != uTrue) found = i;
      for (int32_t i = 0; i < mLastUsedKey && found < 0; i++)
        if (keyListAt(static_cast<uint32_t>(i))->mIsUsed != uTrue) found = i;
    }
    if (found < 0) {
      genErrorSet("<GenShmHash::mGetIdleEntry> no idle entry");
      return uFalse;
    }
    keyListAt(static_cast<uint32_t>(found))->mIsUsed = uTrue;
    mLastUsedKey = found;
    *ent = entryAt(found);
    return uTrue;
  }

  Boolean mFreeEntry(Entry *ent) {
    freeEntry(ent);
    return uTrue;
  }
  Boolean mFreeEntry_new(Entry *ent) {
    if (freeEntry(ent)) ent->mCdr = -1;
    return uTrue;
  }

  // Empties the table; the entries themselves are not touched.
  void mClean() {
    if (!lock(&mMutex, &mSem)) return;
    for (uint32_t i = 0; i < mMaxEleNum; i++) {
      keyListAt(i)->mIsUsed = uFalse;
      memset(keySlot(static_cast<int32_t>(i)), 0, keyLenClamped());
    }
    for (uint32_t b = 0; b < mNumBuckets; b++) bucketHeads()[b] = -1;
    mIterEntry = -1;
    mHoldNum = 0;
    mLastUsedKey = -1;
    unlock(&mMutex, &mSem);
  }

  uint32_t mPrint(char *buff, uint32_t buffLen, int indent) {
    if (buff == nullptr) {
      genErrorSet("<%s::mPrint> buff is NULL", Texts::sName);
      return 0;
    }
    GenShmPrinter p(buff, buffLen);
    if (!printHead(p, indent, Texts::sName, sizeof(GenShmHashHead)) ||
        !p.num(indent + 1, "mMaxEleNum", mMaxEleNum) || !p.num(indent + 1, "mHoldNum", mHoldNum) ||
        !p.num(indent + 1, "mLastUsedKey", mLastUsedKey) ||
        !off(p, indent + 1, "mUsedSize", static_cast<unsigned long>(mUsedSize)) ||
        !off(p, indent + 1, "mKeyList", static_cast<unsigned long>(mKeyList)) ||
        !off(p, indent + 1, "mKeyStr", static_cast<unsigned long>(mKeyStr)) ||
        !off(p, indent + 1, "mKeyBEntry", static_cast<unsigned long>(mKeyBEntry)) ||
        !off(p, indent + 1, "mKeyEntry", static_cast<unsigned long>(mKeyEntry)) ||
        !p.num(indent + 1, "mKeyLen", mKeyLen) ||
        !p.num(indent + 1, "mMethodChoice", mMethodChoice) ||
        !p.num(indent + 1, "mNumBuckets", mNumBuckets) ||
        !p.num(indent + 1, "mMaxEntPerBucket", mMaxEntPerBucket) ||
        !off(p, indent + 1, "mFirst", static_cast<unsigned long>(mFirst)) ||
        !p.num(indent + 1, "mIterEntry", mIterEntry) ||
        !p.line(indent + 1, "mIsOnKey", "mIsOnKey = %s\n", boolText(mIsOnKey)) ||
        !p.num(indent + 1, "mPosOfBucket", mPosOfBucket) ||
        !p.num(indent + 1, "mPosOfEntry", mPosOfEntry)) {
      return 0;
    }
    return p.used();
  }

 private:
  char *base() { return reinterpret_cast<char *>(this); }
  EntryList *keyListAt(uint32_t i) { return reinterpret_cast<EntryList *>(base() + mKeyList) + i; }
  char *keySlot(int32_t i) { return base() + mKeyStr + static_cast<int64_t>(i) * mKeyAllignLen; }
  int32_t *bucketHeads() { return reinterpret_cast<int32_t *>(base() + mKeyBEntry); }
  // Indexes come from the segment: anything outside the pool ends a walk.
  Entry *entryAt(int32_t i) {
    if (i < 0 || static_cast<uint32_t>(i) >= mMaxEleNum) return nullptr;
    return reinterpret_cast<Entry *>(base() + mKeyEntry) + i;
  }
  uint32_t keyLenClamped() const { return mKeyLen < mKeyAllignLen ? mKeyLen : mKeyAllignLen; }
  bool usedIdx(int32_t idx) {
    return idx >= 0 && static_cast<uint32_t>(idx) < mMaxEleNum &&
           keyListAt(static_cast<uint32_t>(idx))->mIsUsed == uTrue;
  }

  static bool off(GenShmPrinter &p, int indent, const char *field, unsigned long v) {
    return p.line(indent, field, "%s = 0x%lX(%lu)\n", field, v, v);
  }

  // A key longer than its slot would be written past the slot.
  bool keyFits(uint32_t keySize) {
    if (keySize > mKeyLen) {
      genErrorSet("too long key len(%d)/(%d)", static_cast<int>(keySize),
                  static_cast<int>(mKeyLen));
      return false;
    }
    return true;
  }

  void noData(const void *key, uint32_t keySize) {
    genErrorSet("No Data for key(%s)",
                genUtilGetHexDump(static_cast<const unsigned char *>(key), keySize, uFalse));
  }

  uint32_t bucketOf(const void *key, uint32_t keySize) {
    uint32_t b = mNumBuckets == 0 ? 1 : mNumBuckets;
    switch (mMethodChoice) {
      case genKeyMethodChoiceLightKey:
        return genKeyFnLight(key, keySize, b);
      case genKeyMethodChoiceDefOver16Byte:
        return genKeyFnDefOver16Byte(key, keySize, b);
      default:
        return genKeyFnDefBelow16Byte(key, keySize, b);
    }
  }

  // The entry of an equal key, with its predecessor in the chain (-1 when first).
  Entry *find(const void *key, uint32_t keySize, int32_t *prev) {
    // The key slot is the one of the index walked, not of the entry's own mIdx: both come
    // from the segment, and only the first is bounded.
    int32_t before = -1;
    int32_t at = bucketHeads()[bucketOf(key, keySize)];
    Entry *e = entryAt(at);
    for (uint32_t steps = 0; e != nullptr && steps < mMaxEleNum; steps++) {
      if (e->mKeySize == keySize && (keySize == 0 || memcmp(keySlot(at), key, keySize) == 0)) {
        if (prev != nullptr) *prev = before;
        return e;
      }
      before = at;
      at = e->mCdr;
      e = entryAt(at);
    }
    return nullptr;
  }

  void moveToBucketFrom(uint32_t b) {
    for (; b < mNumBuckets; b++) {
      if (bucketHeads()[b] != -1) {
        mPosOfBucket = b;
        mIterEntry = bucketHeads()[b];
        return;
      }
    }
    mIterEntry = -1;
  }

  bool freeEntry(Entry *ent) {
    if (ent == nullptr || entryAt(ent->mIdx) == nullptr) return false;
    ent->mIsUsed = uFalse;
    keyListAt(static_cast<uint32_t>(ent->mIdx))->mIsUsed = uFalse;
    memset(keySlot(ent->mIdx), 0, keyLenClamped());
    return true;
  }

  Boolean remove(const void *key, uint32_t keySize, bool endLink) {
    if (!keyFits(keySize)) return uFalse;
    if (!lock(&mMutex, &mSem)) return uFalse;
    int32_t prev = -1;
    Entry *e = find(key, keySize, &prev);
    if (e != nullptr) {
      if (prev < 0)
        bucketHeads()[bucketOf(key, keySize)] = e->mCdr;
      else
        entryAt(prev)->mCdr = e->mCdr;
      freeEntry(e);
      if (endLink) e->mCdr = -1;
      if (mHoldNum > 0) mHoldNum--;
      if (mHoldNum == 0) mLastUsedKey = -1;
    }
    if (!unlock(&mMutex, &mSem)) return uFalse;
    return e != nullptr ? uTrue : uFalse;
  }
};

}  // namespace genSr

#define GEN_SHM_SR_HASH_DECLARE(Name, T)                         \
  struct Name##Texts {                                           \
    [[maybe_unused]] static constexpr const char *sName = #Name; \
    [[maybe_unused]] static constexpr const char *sObjName = #T; \
  };                                                             \
  using Name = genSr::GenShmHash<T, Name##Texts>;                \
  using Name##Entry = Name::Entry;                               \
  using Name##EntryList = Name::EntryList
