// Keyed two-level id table: a prime number of buckets, each an array of entries searched in
// order. A full bucket may grow in place; a full table is rebuilt with more buckets, and every
// entry the rebuild moves is reported to the creator with its new address.
//
// Beside its entries a bucket keeps one word per entry, a tag of the key it holds (0: free), so
// that a search reads one small array and opens only the entries whose tag matches: a bucket
// holds tens of entries, each its own allocation, and a key that is not there would otherwise
// read every one of them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenUtil.h"

using GenPIdGrowEachNotifyFn = void (*)(void *table, void *newBase, void *newEntry);

// Maps byte-string keys to values of type T. A lookup cuts the key to mMaxKeySize, lets mMethodFn
// pick a bucket, and the bucket compares tags before it compares keys. Inserts go through
// mSetInternal, which grows one bucket in place or calls mRebuild when room is short, and then
// lets mPlace store the key. A bucket that grows calls mNoteBucketGrowth, so mMaxEntryNum follows
// the real number of slots. The walk that mRewind starts and mNext continues keeps its position in
// the table and its buckets, so one walk runs at a time. Check mIsValid after construction, before
// any keyed call.
template <typename T>
class GenPId {
 public:
  class BEntry;

  // A slot that is reused for as long as its bucket lives: freeing it keeps the key buffer and the
  // last mBase. mIsUsed and the bucket's tag at mSlot have to change together, because key
  // searches read the tag while mNext and mRewindKey read mIsUsed.
  class Entry {
   public:
    uint8_t mIsUsed = 0;
    uint16_t mKeySize = 0;
    uint8_t *mKey = nullptr;  // own buffer of the table's mMaxKeySize bytes
    T mBase{};
    // Not owned: the destructor deletes mKey and nothing else.
    void *mUserPtr = nullptr;
    uint32_t mPtrLen = 0;  // reserved
    BEntry *mMyBEntry = nullptr;
    // Indexes both mEntry and mTag of the bucket. Growth in place copies entries to the same
    // index, so it stays fixed for the entry's life.
    uint32_t mSlot = 0;  // place in its bucket

    ~Entry() { delete[] mKey; }

    Boolean mSet(const void *key, uint16_t keySize, const T *base, void *ptr) {
      mPreSet(key, keySize, ptr);
      mBase = *base;
      return uTrue;
    }
    // Needs keySize no larger than the table's mMaxKeySize, the size of the mKey buffer. mBase is
    // left alone, so in a reused slot it still holds the former value until the caller writes
    // through the pointer that the insert returned.
    Boolean mPreSet(const void *key, uint16_t keySize, void *ptr) {
      mIsUsed = 1;
      mKeySize = keySize;
      memcpy(mKey, key, keySize);
      mUserPtr = ptr;
      mTagAs(sTagOf(key, keySize));
      return uTrue;
    }
    // Clears the user pointer, which mRelease does not. What it points to is not freed here, so
    // the caller must keep its own copy if it still needs it.
    Boolean mReset(uint16_t /*keySize*/) {
      mIsUsed = 0;
      mKeySize = 0;
      mUserPtr = nullptr;
      mTagAs(0);
      return uTrue;
    }
    // Frees the entry and keeps its user pointer.
    void mRelease() {
      mIsUsed = 0;
      mKeySize = 0;
      mTagAs(0);
    }
    void mTagAs(uint32_t tag) {
      if (mMyBEntry != nullptr && mMyBEntry->mTag != nullptr) mMyBEntry->mTag[mSlot] = tag;
    }
    // The lengths are compared before the bytes, so a 2-byte key never equals a 3-byte key that
    // starts with the same two bytes.
    bool mSameKey(const void *key, uint16_t keySize) const {
      return mIsUsed != 0 && mKeySize == keySize && memcmp(mKey, key, keySize) == 0;
    }
  };

  // Index i of mEntry and of mTag describes the same slot. Resets leave holes anywhere, so entries
  // in use are not packed at the front and searches cover the full range up to mMaxBEntry.
  class BEntry {
   public:
    GenPId *mGPId = nullptr;
    uint16_t mMaxBEntry = 0;
    // Number of entries in use. Equal to mMaxBEntry means full, which is the test made before an
    // insert.
    uint16_t mHoldBEntry = 0;
    uint32_t mMyBIdx = 0;
    // Slot at which the next mNext starts looking.
    uint32_t mCurrent = 0;
    char *mLable = nullptr;
    void *mUserArg = nullptr;
    GenUserPtrNewFn mUserPtrNewFn = nullptr;
    Boolean mIsValid = uFalse;
    Entry **mEntry = nullptr;
    uint32_t *mTag = nullptr;  // sTagOf the key of each entry in use, 0 for a free one

    // A failure shows only in mIsValid, which stays uFalse; mMaxBEntry is then still 0 and mEntry
    // null, so the destructor has nothing to walk. mBuildBuckets tests the flag for this reason.
    BEntry(uint32_t maxBENum, uint16_t keySize, char *lable, GenUserPtrNewFn userPtrNewFn,
           void *userArg, GenPId *gpid, uint32_t bidx)
        : mMyBIdx(bidx), mLable(lable), mUserArg(userArg), mUserPtrNewFn(userPtrNewFn) {
      if (gpid == nullptr) {
        genErrorSet("Invalid NULL GenPId for name2(GenPId,BEntry)::name2(GenPId,BEntry)");
        return;
      }
      mGPId = gpid;
      uint32_t n = maxBENum != 0 ? maxBENum : 4;
      if (n > 0xFFFF) {
        genErrorSet("Exceed xui16 limit mMaxBEntry(%d)  growNum(%d) for bidx(%d)", 0,
                    static_cast<int>(n), static_cast<int>(bidx));
        return;
      }
      Entry **arr = newEntries(0, n, keySize);
      if (arr == nullptr) return;
      mEntry = arr;
      mMaxBEntry = static_cast<uint16_t>(n);
      mIsValid = uTrue;
    }

    ~BEntry() {
      if (mEntry != nullptr) {
        for (uint32_t i = 0; i < mMaxBEntry; ++i) delete mEntry[i];
        delete[] mEntry;
      }
      delete[] mTag;
    }
    BEntry(const BEntry &) = delete;
    BEntry &operator=(const BEntry &) = delete;

    // Finds a slot without claiming it. The caller must fill the entry and raise mHoldBEntry
    // itself, as mMoveAll does, or the next call returns the same slot.
    Boolean mGetEmptyEntry(Entry **entry) {
      if (entry == nullptr) {
        genErrorSet("Invalid NULL pointer");
        return uFalse;
      }
      if (mMaxBEntry == 0) {
        genErrorSet("GenPIdBEntry::mMaxBEntry=(0)");
        return uFalse;
      }
      for (uint32_t i = 0; i < mMaxBEntry; ++i) {
        if (mTag[i] == 0) {
          *entry = mEntry[i];
          return uTrue;
        }
      }
      return uFalse;
    }

    // Works on this bucket alone: it does not cut the key to mMaxKeySize and does not raise the
    // table's mHoldEntry. The table's own inserts call mPlace from mSetInternal, which does both.
    T *mSet(const void *key, uint16_t keySize, uint32_t growNum, const T *base, void *ptr,
            Entry **pentry) {
      if (key == nullptr || base == nullptr) {
        genErrorSet("Invalid NULL Input for GenPIdBEntry::mSet()");
        return nullptr;
      }
      if (mHoldBEntry >= mMaxBEntry && mGrowBEntry(mGPId->mMaxKeySize, growNum) == uFalse)
        return nullptr;
      return mPlace(key, keySize, base, ptr, pentry);
    }

    T *mPreSet(const void *key, uint16_t keySize, uint32_t growNum, void *ptr, Entry **pentry) {
      if (key == nullptr) {
        genErrorSet("Invalid NULL Input for GenPIdBEntry::mPreSet()");
        return nullptr;
      }
      if (mHoldBEntry >= mMaxBEntry && mGrowBEntry(mGPId->mMaxKeySize, growNum) == uFalse)
        return nullptr;
      return mPlace(key, keySize, nullptr, ptr, pentry);
    }

    // Stores a key into the first free entry after checking that it is not present already.
    T *mPlace(const void *key, uint16_t keySize, const T *base, void *ptr, Entry **pentry) {
      if (mMaxBEntry == 0) {
        genErrorSet("NULL return from mGetEmptyEntry --> Fail");
        return nullptr;
      }
      Entry *empty = nullptr;
      const uint32_t tag = sTagOf(key, keySize);
      // The scan goes on after a free slot is found, since the same key may sit behind a hole.
      // With slots A, free, B, inserting B notes slot 1 as empty and is then refused at slot 2.
      for (uint32_t i = 0; i < mMaxBEntry; ++i) {
        if (mTag[i] == tag && mEntry[i]->mSameKey(key, keySize)) {
          genErrorSet("same key already registered");
          return nullptr;
        }
        if (empty == nullptr && mTag[i] == 0) empty = mEntry[i];
      }
      if (empty == nullptr) {
        genErrorSet("NULL return from mGetEmptyEntry --> Fail");
        return nullptr;
      }
      if (base != nullptr)
        empty->mSet(key, keySize, base, ptr);
      else
        empty->mPreSet(key, keySize, ptr);
      if (pentry != nullptr) *pentry = empty;
      // Counts for the bucket only; mSetInternal raises the table's count once this returns a
      // non-null pointer.
      ++mHoldBEntry;
      return &empty->mBase;
    }

    // Shared by find and reset. A free slot has tag 0 and sTagOf never yields 0, so free slots
    // drop out on the tag test. Different keys can share a tag, which is why mSameKey has the last
    // word.
    Entry *mLocate(const void *key, uint16_t keySize) {
      const uint32_t tag = sTagOf(key, keySize);
      for (uint32_t i = 0; i < mMaxBEntry; ++i)
        if (mTag[i] == tag && mEntry[i]->mSameKey(key, keySize)) return mEntry[i];
      // Counted only after a miss, for the error text, so that a hit pays for no second pass.
      uint32_t freeNum = 0;
      for (uint32_t i = 0; i < mMaxBEntry; ++i)
        if (mTag[i] == 0) ++freeNum;
      sMissText(mMaxBEntry, freeNum);
      return nullptr;
    }

    // "GenPIdBEntry::mFindEntry() Fail (%d), test_isUsed = %d" into errorData, written without
    // printf: every new SIP transaction's key misses once or twice.
    static void sMissText(uint32_t maxBEntry, uint32_t freeNum) {
      // Moves forward as each piece is written; with 8 slots of which 3 are free the text ends in
      // "(8), test_isUsed = 3".
      char *p = errorData.string;
      auto text = [&p](const char *t, size_t n) {
        memcpy(p, t, n);
        p += n;
      };
      static const char kHead[] = "GenPIdBEntry::mFindEntry() Fail (";
      static const char kMid[] = "), test_isUsed = ";
      text(kHead, sizeof(kHead) - 1);
      p += genUtilDecimal(p, maxBEntry);
      text(kMid, sizeof(kMid) - 1);
      p += genUtilDecimal(p, freeNum);
      *p = '\0';
    }

    // Lowers this bucket's count only. GenPId::mReset lowers the table's count after it sees
    // uTrue.
    Boolean mReset(const void *key, uint16_t keySize) {
      Entry *e = mLocate(key, keySize);
      if (e == nullptr) return uFalse;
      e->mReset(keySize);
      --mHoldBEntry;
      return uTrue;
    }

    Boolean mFind(const void *key, uint16_t keySize, T **base) {
      if (key == nullptr || base == nullptr) {
        genErrorSet("Invalid NULL Input for BEntry::mFind()");
        return uFalse;
      }
      Entry *e = mLocate(key, keySize);
      if (e == nullptr) return uFalse;
      *base = &e->mBase;
      return uTrue;
    }

    Boolean mFindEntry(const void *key, uint16_t keySize, Entry **entry) {
      if (key == nullptr || entry == nullptr) {
        genErrorSet("Invalid NULL pointer");
        return uFalse;
      }
      Entry *e = mLocate(key, keySize);
      if (e == nullptr) return uFalse;
      *entry = e;
      return uTrue;
    }

    Boolean mRewind() {
      mCurrent = 0;
      return uTrue;
    }

    // Cursor to the first entry in use whose stored key begins with the given bytes.
    Boolean mRewindKey(const void *key, uint16_t keySize) {
      if (key == nullptr || keySize == 0) {
        genErrorSet("Invalid Null Input");
        return uFalse;
      }
      for (uint32_t i = 0; i < mMaxBEntry; ++i) {
        Entry *e = mEntry[i];
        if (e->mIsUsed != 0 && memcmp(e->mKey, key, keySize) == 0) {
          mCurrent = i;
          return uTrue;
        }
      }
      return uFalse;
    }

    // Returns the next entry in use and tells the caller through goNext when it was the last slot.
    // With 4 slots and entries in 1 and 3, the first call gives slot 1 and sets mCurrent to 2, the
    // second gives slot 3 with goNext at uTrue. If slot 3 were free, the second call would return
    // uFalse and the table would move on by itself.
    Boolean mNext(T **base, Boolean *goNext, Entry **entry) {
      if (base == nullptr || goNext == nullptr) {
        genErrorSet("Invalid Null Input for GenPIdBEntry::mNext()");
        return uFalse;
      }
      *goNext = uFalse;
      for (uint32_t i = mCurrent; i < mMaxBEntry; ++i) {
        Entry *e = mEntry[i];
        if (e->mIsUsed == 0) continue;
        *base = &e->mBase;
        if (entry != nullptr) *entry = e;
        // mCurrent is not advanced here, so the caller has to leave this bucket when goNext is
        // uTrue; another call would return the same entry again.
        if (i + 1u == mMaxBEntry)
          *goNext = uTrue;
        else
          mCurrent = i + 1;
        return uTrue;
      }
      return uFalse;
    }

    // Adds growNum entries; entries keep their addresses.
    Boolean mGrowBEntry(uint16_t keySize, uint32_t growNum) {
      // Slot counts are kept in 16 bits, hence the limit: 65530 slots plus 10 makes 65540, above
      // 65535, and is refused with the bucket unchanged.
      uint32_t newSize = static_cast<uint32_t>(mMaxBEntry) + growNum;
      if (newSize > 0xFFFF) {
        genErrorSet("Exceed xui16 limit mMaxBEntry(%d)  growNum(%d) for bidx(%d)",
                    static_cast<int>(mMaxBEntry), static_cast<int>(growNum),
                    static_cast<int>(mMyBIdx));
        return uFalse;
      }
      Entry **arr = newEntries(mMaxBEntry, newSize, keySize);
      if (arr == nullptr) return uFalse;
      // Frees just the old pointer array. The entries it pointed to now belong to arr.
      delete[] mEntry;
      mEntry = arr;
      mMaxBEntry = static_cast<uint16_t>(newSize);
      // Must come after mMaxBEntry is updated, because the table reads the new size from the
      // bucket.
      mGPId->mNoteBucketGrowth(this, growNum);
      return uTrue;
    }

   private:
    // An entry array of n slots: the first `keep` taken over from mEntry, the rest new; the tag
    // array follows it.
    Entry **newEntries(uint32_t keep, uint32_t n, uint16_t keySize) {
      // Both arrays are obtained before anything in the bucket changes, so running out of memory
      // leaves mEntry and mTag as they were. The () clears the tags, which marks the new slots as
      // free.
      Entry **arr = new (std::nothrow) Entry *[n];
      uint32_t *tags = arr != nullptr ? new (std::nothrow) uint32_t[n]() : nullptr;
      if (tags == nullptr) {
        delete[] arr;
        genErrorSet("new name2(GenPId,Entry) * [%d] Fail", static_cast<int>(n));
        return nullptr;
      }
      for (uint32_t i = 0; i < keep; ++i) {
        arr[i] = mEntry[i];
        tags[i] = mTag[i];
      }
      for (uint32_t i = keep; i < n; ++i) {
        Entry *e = new (std::nothrow) Entry;
        uint8_t *k = e != nullptr ? new (std::nothrow) uint8_t[keySize]() : nullptr;
        if (k == nullptr) {
          delete e;
          // Undoes the new entries only. Those below keep are still owned through mEntry and must
          // survive the failure.
          for (uint32_t j = keep; j < i; ++j) delete arr[j];
          delete[] arr;
          delete[] tags;
          genErrorSet("new name2(GenPId,Entry)(%d) Fail", static_cast<int>(keySize));
          return nullptr;
        }
        e->mKey = k;
        e->mMyBEntry = this;
        e->mSlot = i;
        arr[i] = e;
        // Called for each new entry once its key buffer, bucket and slot are set. Rebuilds create
        // new entries too, so the hook runs again for those.
        if (mUserPtrNewFn != nullptr) mUserPtrNewFn(e, mUserArg);
      }
      // The old tags go only now, when nothing can fail any more. mEntry is left to the caller to
      // replace, so the two arrays differ in length until it does.
      delete[] mTag;
      mTag = tags;
      return arr;
    }
  };

  // Buckets added per rebuild, before the sum is turned into a prime.
  uint32_t mGrowBucketNum;
  uint32_t mMaxBucketNum;
  // Slots in all buckets together, capped at 32 bits. Reaching it with mHoldEntry is what triggers
  // a rebuild.
  uint32_t mMaxEntryNum;
  uint32_t mHoldEntry;
  // Bucket the walk is in; a value of mMaxBucketNum means the walk is over.
  uint32_t mCurrent;
  // Buckets keep a pointer to this array, not a copy, so it has to stay in place for as long as
  // they live.
  char mLable[256];
  uint32_t mGrowBEntryNum;
  uint16_t mMaxKeySize;
  // Slots a bucket starts with, also in every later rebuild. Growth in place does not change it.
  uint32_t mMaxBEntryNum;
  // Distance from the start of an Entry to its mBase, used to get back from a value pointer to its
  // entry.
  uint32_t mBaseOffset;
  // Value of mMaxEntryNum before the latest growth; it is what mGrowNotifyFn receives.
  uint32_t mOldMaxEntryNum;
  uint32_t mMaxBEntryBIdx;
  // Size of the largest bucket at present, with its index in mMaxBEntryBIdx.
  uint32_t mRealMaxBEntryNum;
  Boolean mBCanGrow;
  Boolean mBECanGrow;
  Boolean mIsValid;
  void *mUserArg;
  GenUserPtrNewFn mUserPtrNewFn;
  GenKeyMethodFn mMethodFn;
  GenUserGrowNotifyFn mGrowNotifyFn;
  GenPIdGrowEachNotifyFn mGrowEachNotifyFn;
  BEntry **mBEntry;

  // A growth argument of 0 forbids that kind of growth, a positive one is the step, and a negative
  // one uses the starting size as the step. With maxBENum 8 and growBENum -1, a bucket goes from 8
  // to 16 to 24 slots. Any early return leaves mIsValid at uFalse, with no buckets and a bucket
  // count of 0.
  GenPId(uint32_t maxBNum, uint32_t maxBENum, uint16_t keySize, const char *lable, int32_t growBNum,
         int32_t growBENum, GenUserPtrNewFn userPtrNewFn, void *userArg, GenKeyMethodFn method,
         GenUserGrowNotifyFn growNotifyFn, GenPIdGrowEachNotifyFn growEachNotifyFn)
      : mGrowBucketNum(0),
        mMaxBucketNum(0),
        mMaxEntryNum(0),
        mHoldEntry(0),
        mCurrent(0),
        mLable{},
        mGrowBEntryNum(0),
        mMaxKeySize(keySize),
        mMaxBEntryNum(0),
        mBaseOffset(0),
        mOldMaxEntryNum(0),
        mMaxBEntryBIdx(0),
        mRealMaxBEntryNum(0),
        mBCanGrow(uFalse),
        mBECanGrow(uFalse),
        mIsValid(uFalse),
        mUserArg(userArg),
        mUserPtrNewFn(userPtrNewFn),
        mMethodFn(method),
        mGrowNotifyFn(nullptr),
        mGrowEachNotifyFn(nullptr),
        mBEntry(nullptr) {
    if (keySize == 0) {
      genErrorSet("Invalid (%d) keySize", static_cast<int>(keySize));
      return;
    }
    uint32_t buckets = genUtilGetPrimNum(maxBNum != 0 ? maxBNum : 128);
    mMaxBEntryNum = maxBENum != 0 ? maxBENum : 4;
    if (mMaxBEntryNum > 0xFFFF) {
      genErrorSet("Exceed xui16 limit mMaxBEntry(%d)  growNum(%d) for bidx(%d)", 0,
                  static_cast<int>(mMaxBEntryNum), 0);
      return;
    }
    mRealMaxBEntryNum = mMaxBEntryNum;
    if (growBNum != 0) {
      mBCanGrow = uTrue;
      mGrowBucketNum = growBNum > 0 ? static_cast<uint32_t>(growBNum) : buckets;
    }
    if (growBENum != 0) {
      mBECanGrow = uTrue;
      mGrowBEntryNum = growBENum > 0 ? static_cast<uint32_t>(growBENum) : mMaxBEntryNum;
    }
    if (mMethodFn == nullptr)
      mMethodFn = keySize > 16 ? genKeyFnDefOver16Byte : genKeyFnDefBelow16Byte;
    snprintf(mLable, sizeof(mLable), "%s", lable != nullptr ? lable : "");
    BEntry **arr = mBuildBuckets(buckets);
    if (arr == nullptr) return;
    mBEntry = arr;
    mMaxBucketNum = buckets;
    mMaxEntryNum = mOldMaxEntryNum =
        static_cast<uint32_t>(static_cast<uint64_t>(buckets) * mMaxBEntryNum > 0xFFFFFFFFu
                                  ? 0xFFFFFFFFu
                                  : static_cast<uint64_t>(buckets) * mMaxBEntryNum);
    // Measured on a real entry, since T decides where mBase lies. Slot 0 of bucket 0 exists by now
    // because both counts are at least 1.
    Entry *probe = mBEntry[0]->mEntry[0];
    mBaseOffset = static_cast<uint32_t>(reinterpret_cast<char *>(&probe->mBase) -
                                        reinterpret_cast<char *>(probe));
    mGrowNotifyFn = growNotifyFn;
    mGrowEachNotifyFn = growEachNotifyFn;
    mIsValid = uTrue;
  }

  ~GenPId() { mFreeBuckets(mBEntry, mMaxBucketNum); }
  GenPId(const GenPId &) = delete;
  GenPId &operator=(const GenPId &) = delete;

  T *mSet(const void *key, uint16_t keySize, const T *base, void *ptr, Entry **entry) {
    if (key == nullptr || base == nullptr) {
      genErrorSet("Invalid NULL Input for GenPId::mSet()");
      return nullptr;
    }
    return mSetInternal(key, keySize, base, ptr, entry);
  }
  // Stores the key without a value: the null base passed on makes mPlace leave mBase untouched,
  // and the caller fills it through the returned pointer.
  T *mPreSet(const void *key, uint16_t keySize, void *ptr, Entry **entry) {
    if (key == nullptr) {
      genErrorSet("Invalid NULL Input for GenPId::mSet()");
      return nullptr;
    }
    return mSetInternal(key, keySize, nullptr, ptr, entry);
  }
  T *mSet(const void *key, const T *base, void *uPtr, Entry **entry) {
    return mSet(key, mMaxKeySize, base, uPtr, entry);
  }
  T *mPreSet(const void *key, void *uPtr, Entry **entry) {
    return mPreSet(key, mMaxKeySize, uPtr, entry);
  }

  Boolean mFind(const void *key, uint16_t keySize, T **base) {
    if (key == nullptr || base == nullptr) {
      genErrorSet("Invalid NULL Input for BEntry::mFind()");
      return uFalse;
    }
    // The stored key was cut the same way, so a longer key finds its entry. The other side of it
    // is that keys alike in their first mMaxKeySize bytes count as one key.
    uint16_t len = mCut(keySize);
    return mBucketOf(key, len)->mFind(key, len, base);
  }
  Boolean mFind(const void *key, T **base) { return mFind(key, mMaxKeySize, base); }

  Boolean mFindEntry(const void *key, uint16_t keySize, Entry **entry) {
    if (key == nullptr || entry == nullptr) {
      genErrorSet("Invalid NULL pointer");
      return uFalse;
    }
    uint16_t len = mCut(keySize);
    return mBucketOf(key, len)->mFindEntry(key, len, entry);
  }
  Boolean mFindEntry(const void *key, Entry **entry) { return mFindEntry(key, mMaxKeySize, entry); }

  // The bucket a key hashes to. Cut like every other keyed operation, so that it is the bucket
  // where the table keeps that key.
  Boolean mFindBEntry(const void *key, uint16_t keySize, BEntry **bentry) {
    if (key == nullptr || bentry == nullptr) {
      genErrorSet("Invalid NULL pointer");
      return uFalse;
    }
    *bentry = mBucketOf(key, mCut(keySize));
    return uTrue;
  }

  Boolean mReset(const void *key, uint16_t keySize) {
    if (key == nullptr) {
      genErrorSet("Invalid NULL for GenPId::mReset");
      return uFalse;
    }
    uint16_t len = mCut(keySize);
    if (mBucketOf(key, len)->mReset(key, len) == uFalse) return uFalse;
    --mHoldEntry;
    return uTrue;
  }
  Boolean mReset(const void *key) { return mReset(key, mMaxKeySize); }

  // Frees the entry without hashing or searching, so it must belong to this table. Unlike a reset
  // by key, it leaves mUserPtr in place, where the caller can still read it.
  Boolean mReset(Entry *entry) {
    if (entry == nullptr) {
      genErrorSet("Invalid NULL for GenPId::mReset");
      return uFalse;
    }
    if (entry->mIsUsed == 0) {
      genErrorSet("Not used entry for GenPId::mReset");
      return uFalse;
    }
    entry->mRelease();
    --entry->mMyBEntry->mHoldBEntry;
    --mHoldEntry;
    return uTrue;
  }
  // Steps back from the value to its entry: with mBaseOffset 16, a base at 0x1010 belongs to the
  // entry at 0x1000. The pointer must be one this table handed out. A T pointer passed to the
  // one-argument mReset selects this overload even if it was meant as a key.
  Boolean mReset(T *base) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL for GenPId::mReset");
      return uFalse;
    }
    return mReset(reinterpret_cast<Entry *>(reinterpret_cast<char *>(base) - mBaseOffset));
  }

  Boolean mRewind() {
    mCurrent = 0;
    for (uint32_t b = 0; b < mMaxBucketNum; ++b) mBEntry[b]->mRewind();
    return uTrue;
  }

  // Positions the walk instead of returning an entry. The next mNext yields the entry found, and
  // later calls go on through the rest of this bucket and the buckets after it.
  Boolean mRewindKey(const void *key, uint16_t keySize) {
    uint16_t len = mCut(keySize);
    if (key == nullptr || len == 0) {
      genErrorSet("bentry->mRewindKey() Fail");
      return uFalse;
    }
    BEntry *b = mBucketOf(key, len);
    if (b->mRewindKey(key, len) == uFalse) {
      genErrorSet("bentry->mRewindKey() Fail");
      return uFalse;
    }
    mCurrent = b->mMyBIdx;
    return uTrue;
  }

  // Entries come in bucket and slot order, not in order of insertion. Resetting the entry just
  // returned does not disturb the walk, since slots do not move, but an insert may rebuild the
  // table and spread the entries anew, so a walk across inserts can repeat or miss some.
  Boolean mNext(T **base, Entry **entry) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for GenPId::mNext()");
      return uFalse;
    }
    while (mCurrent < mMaxBucketNum) {
      Boolean goNext = uFalse;
      if (mBEntry[mCurrent]->mNext(base, &goNext, entry) == uTrue) {
        if (goNext == uTrue) ++mCurrent;
        return uTrue;
      }
      ++mCurrent;
    }
    return uFalse;
  }

  uint32_t mGetHoldEntryNum() const { return mHoldEntry; }

  // Reports slots, not entries in use.
  uint32_t mGetMaxEntryPerBucket() const {
    uint32_t max = 0;
    for (uint32_t b = 0; b < mMaxBucketNum; ++b)
      if (mBEntry[b]->mMaxBEntry > max) max = mBEntry[b]->mMaxBEntry;
    return max;
  }

  // Changes the step only. A table created with growBNum 0 has mBCanGrow at uFalse and still
  // refuses to rebuild on insert.
  Boolean mChangeGrowBucketNum(uint32_t growNum) {
    mGrowBucketNum = growNum;
    return uTrue;
  }
  // Likewise leaves mBECanGrow as it is. With a step of 0 a bucket that may grow gains no slot,
  // and the insert fails in mPlace.
  Boolean mChangeGrowBEntryNum(uint32_t growNum) {
    mGrowBEntryNum = growNum;
    return uTrue;
  }

  // First half of a rebuild by hand: new empty buckets replace the array, which the caller
  // has read beforehand and hands to mRearrangeBEntry. Fails with the table unchanged.
  Boolean mGrowBucket() {
    // Does not look at mBCanGrow, so this works on a table that may not grow on its own.
    // mHoldEntry keeps the old count until mRearrangeBEntry starts it again from 0.
    uint32_t count = mNextBucketCount(mMaxBucketNum);
    BEntry **arr = mBuildBuckets(count);
    if (arr == nullptr) return uFalse;
    mBEntry = arr;
    mMaxBucketNum = count;
    mMaxBEntryBIdx = 0;
    mRealMaxBEntryNum = mMaxBEntryNum;
    mOldMaxEntryNum = mMaxEntryNum;
    mMaxEntryNum = mCapacity(count);
    for (uint32_t b = 0; b < count; ++b) mBEntry[b]->mRewind();
    return uTrue;
  }

  // Second half: moves every entry of the old buckets into the table. On a failure the entries
  // not moved stay in the old buckets, which then remain the caller's.
  Boolean mRearrangeBEntry(BEntry **oldBEntry, uint32_t oldMaxBNum) {
    mHoldEntry = 0;
    for (uint32_t b = 0; oldBEntry != nullptr && b < oldMaxBNum; ++b) {
      BEntry *ob = oldBEntry[b];
      for (uint32_t i = 0; i < ob->mMaxBEntry; ++i) {
        Entry *oe = ob->mEntry[i];
        if (oe->mIsUsed == 0) continue;
        Entry *ne = nullptr;
        // Uses the normal insert, so a bucket may grow or the whole table be rebuilt along the
        // way. A rebuild then reports the entries already moved a second time, with yet another
        // address.
        T *nb = mSetInternal(oe->mKey, oe->mKeySize, &oe->mBase, oe->mUserPtr, &ne);
        if (nb == nullptr) return uFalse;
        // Marked free as soon as it is copied, so that after a failure the old buckets hold
        // exactly the entries still to be moved.
        oe->mRelease();
        --ob->mHoldBEntry;
        if (mGrowEachNotifyFn != nullptr) mGrowEachNotifyFn(this, nb, ne);
      }
    }
    mFreeBuckets(oldBEntry, oldMaxBNum);
    if (mGrowNotifyFn != nullptr) mGrowNotifyFn(this, static_cast<int32_t>(mOldMaxEntryNum));
    return uTrue;
  }

  // Frees the entries but none of the memory: buckets keep their grown size, so refilling needs no
  // new allocation up to that size. User pointers are set to null without anything being done to
  // what they point to.
  Boolean mClean() {
    for (uint32_t b = 0; b < mMaxBucketNum; ++b) mBEntry[b]->mRewind();
    for (uint32_t b = 0; b < mMaxBucketNum; ++b) {
      BEntry *bk = mBEntry[b];
      for (uint32_t i = 0; i < bk->mMaxBEntry; ++i) {
        Entry *e = bk->mEntry[i];
        if (e->mIsUsed == 0) continue;
        e->mReset(e->mKeySize);
        --bk->mHoldBEntry;
        --mHoldEntry;
      }
    }
    // Puts the walk at its end, so mNext returns uFalse until mRewind is called.
    mCurrent = mMaxBucketNum;
    return uTrue;
  }

  // Called by a bucket after it grew in place.
  void mNoteBucketGrowth(BEntry *bucket, uint32_t growNum) {
    if (bucket->mMaxBEntry > mRealMaxBEntryNum) {
      mRealMaxBEntryNum = bucket->mMaxBEntry;
      mMaxBEntryBIdx = bucket->mMyBIdx;
    }
    // The old capacity is saved before the new slots are added, for the notice below: growing by 2
    // from 28 sets mMaxEntryNum to 30 and reports 28.
    mOldMaxEntryNum = mMaxEntryNum;
    mMaxEntryNum += growNum;
    if (mGrowNotifyFn != nullptr) mGrowNotifyFn(this, static_cast<int32_t>(mOldMaxEntryNum));
  }

 private:
  uint16_t mCut(uint16_t keySize) const { return keySize < mMaxKeySize ? keySize : mMaxKeySize; }

 public:
  // The tag of a key in its bucket's tag array: never 0, which marks a free entry.
  static uint32_t sTagOf(const void *key, uint16_t keySize) {
    // Takes the upper half of the 64-bit hash and sets its lowest bit. An upper half of 0 becomes
    // 1, and 0x1234 becomes 0x1235. Two keys that differ in that bit alone share a tag, which
    // costs one extra key comparison.
    return static_cast<uint32_t>(MurmurHash64A(key, keySize, 0x9e3779b9u) >> 32) | 1u;
  }

 private:
  BEntry *mBucketOf(const void *key, uint16_t len) const {
    // The index depends on mMaxBucketNum, so a bucket obtained before a rebuild must be looked up
    // again. mMethodFn has to return a value below the count it is given.
    return mBEntry[mMethodFn(key, len, mMaxBucketNum)];
  }

  // Adds in 64 bits so that the sum cannot wrap before it is capped. With a step of 0 the result
  // need not exceed from, a case mRebuild checks for.
  uint32_t mNextBucketCount(uint32_t from) const {
    uint64_t want = static_cast<uint64_t>(from) + mGrowBucketNum;
    if (want < 2) return 2;
    if (want > 0xFFFFFFFFu) want = 0xFFFFFFFFu;
    return genUtilGetPrimNum(static_cast<uint32_t>(want));
  }

  uint32_t mCapacity(uint32_t buckets) const {
    // Multiplied in 64 bits: 70000 buckets of 65535 slots make 4587450000, which is cut to
    // 4294967295.
    uint64_t cap = static_cast<uint64_t>(buckets) * mMaxBEntryNum;
    return cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cap);
  }

  // A bucket array of `count` empty buckets, or null with the text set.
  BEntry **mBuildBuckets(uint32_t count) {
    BEntry **arr = new (std::nothrow) BEntry *[count];
    if (arr == nullptr) {
      genErrorSet("new name2(GenPId,BEntry)*[%d] Fail", static_cast<int>(count));
      return nullptr;
    }
    for (uint32_t i = 0; i < count; ++i) {
      BEntry *b = new (std::nothrow)
          BEntry(mMaxBEntryNum, mMaxKeySize, mLable, mUserPtrNewFn, mUserArg, this, i);
      if (b == nullptr || b->mIsValid != uTrue) {
        delete b;
        // Bucket i was never put into arr and is deleted on its own above, so only the i buckets
        // before it are freed here.
        mFreeBuckets(arr, i);
        genErrorSet("mBEntry[%d] = new name2(GenPId,BEntry)(%d,%d) Fail", static_cast<int>(i),
                    static_cast<int>(mMaxBEntryNum), static_cast<int>(mMaxKeySize));
        return nullptr;
      }
      arr[i] = b;
    }
    return arr;
  }

  static void mFreeBuckets(BEntry **arr, uint32_t count) {
    if (arr == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) delete arr[i];
    delete[] arr;
  }

  // The one way into the table for all its inserts. A duplicate is noticed only in mPlace, so a
  // refused insert may already have grown the table. key and base must not point into this table's
  // own entries, because mRebuild frees those before they are read here.
  T *mSetInternal(const void *key, uint16_t keySize, const T *base, void *ptr, Entry **entry) {
    uint16_t len = mCut(keySize);
    // A table with no slot left needs mBCanGrow, even if its buckets may grow: growth in place is
    // used when one bucket is full while the total still has room.
    if (mHoldEntry >= mMaxEntryNum) {
      if (mBCanGrow != uTrue) {
        genErrorSet("should grow (%d)(%d) but mBCanGrow(%d)", static_cast<int>(mHoldEntry),
                    static_cast<int>(mMaxEntryNum), 0);
        return nullptr;
      }
      if (mRebuild() == uFalse) return nullptr;
    }
    BEntry *b = mBucketOf(key, len);
    if (b->mHoldBEntry >= b->mMaxBEntry && mBECanGrow != uTrue) {
      if (mBCanGrow != uTrue) {
        genErrorSet("should grow Bucket(%d)/(%d) BEntry(%d)(%d) but mBCanGrow(%d) mBECanGrow(%d)",
                    static_cast<int>(mHoldEntry), static_cast<int>(mMaxEntryNum),
                    static_cast<int>(b->mHoldBEntry), static_cast<int>(b->mMaxBEntry), 0, 0);
        return nullptr;
      }
      if (mRebuild() == uFalse) return nullptr;
      // The key can hash to another bucket under the new count, and the old pointer refers to
      // freed memory.
      b = mBucketOf(key, len);
      if (b->mHoldBEntry >= b->mMaxBEntry) {
        genErrorSet("Cannot Grow after grow for BEntry(%d)/(%d) mBECanGrow(%d)",
                    static_cast<int>(b->mHoldBEntry), static_cast<int>(b->mMaxBEntry),
                    static_cast<int>(mBECanGrow));
        return nullptr;
      }
    }
    // Reached with a full bucket only when buckets may grow, since the block above dealt with the
    // other case.
    if (b->mHoldBEntry >= b->mMaxBEntry && b->mGrowBEntry(mMaxKeySize, mGrowBEntryNum) == uFalse)
      return nullptr;
    T *res = b->mPlace(key, len, base, ptr, entry);
    if (res != nullptr) ++mHoldEntry;
    return res;
  }

  // Rebuild with more buckets. The new generation is built aside and takes over only when every
  // entry found its place in it; on any failure the table stays as it was.
  Boolean mRebuild() {
    uint32_t count = mMaxBucketNum;
    bool first = true, bucketRetried = false;
    for (;;) {
      uint32_t next = mNextBucketCount(count);
      // From the second round on the count must really rise. Without this a step of 0, or a count
      // at its upper limit, would repeat the same failing round for ever.
      if (!first && next <= count) {
        genErrorSet("Cannot Grow after grow for BEntry(%d)/(%d) mBECanGrow(%d)",
                    static_cast<int>(mHoldEntry), static_cast<int>(mCapacity(count)),
                    static_cast<int>(mBECanGrow));
        return uFalse;
      }
      first = false;
      count = next;
      BEntry **arr = mBuildBuckets(count);
      if (arr == nullptr) return uFalse;
      // Collected in locals while the new buckets fill, so that a failed round has nothing to undo
      // in the table's fields.
      uint32_t realMax = mMaxBEntryNum, realIdx = 0;
      uint64_t cap = static_cast<uint64_t>(count) * mMaxBEntryNum;
      BEntry *full = nullptr;
      int status = mMoveAll(arr, count, &cap, &realMax, &realIdx, &full);
      if (status == 2 && bucketRetried) {
        // A second generation that still overflows a bucket: give up, as a set would.
        genErrorSet("Cannot Grow after grow for BEntry(%d)/(%d) mBECanGrow(%d)",
                    static_cast<int>(full->mHoldBEntry), static_cast<int>(full->mMaxBEntry),
                    static_cast<int>(mBECanGrow));
        status = -1;
      }
      if (status < 0) {  // keep the old generation
        mFreeBuckets(arr, count);
        return uFalse;
      }
      if (status > 0) {  // did not fit: try again with more buckets
        // Allows one more round after a bucket overflow. More buckets may part the colliding keys,
        // but nothing guarantees it, so a second overflow ends the attempt.
        if (status == 2) bucketRetried = true;
        mFreeBuckets(arr, count);
        continue;
      }
      BEntry **old = mBEntry;
      uint32_t oldCount = mMaxBucketNum;
      // mHoldEntry is not touched, because the new buckets hold the same entries as the old ones.
      mBEntry = arr;
      mMaxBucketNum = count;
      mMaxBEntryBIdx = realIdx;
      mRealMaxBEntryNum = realMax;
      mOldMaxEntryNum = mMaxEntryNum;
      mMaxEntryNum = cap > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(cap);
      if (mCurrent > mMaxBucketNum) mCurrent = mMaxBucketNum;
      // Happens before the notices, so a callback must not follow addresses it kept from before.
      // The table is complete by then, and lookups from within the callback reach the new entries.
      mFreeBuckets(old, oldCount);
      if (mGrowEachNotifyFn != nullptr) {
        for (uint32_t b = 0; b < mMaxBucketNum; ++b) {
          BEntry *bk = mBEntry[b];
          for (uint32_t i = 0; i < bk->mMaxBEntry; ++i)
            if (bk->mEntry[i]->mIsUsed != 0)
              mGrowEachNotifyFn(this, &bk->mEntry[i]->mBase, bk->mEntry[i]);
        }
      }
      if (mGrowNotifyFn != nullptr) mGrowNotifyFn(this, static_cast<int32_t>(mOldMaxEntryNum));
      return uTrue;
    }
  }

  // Copies every entry in use into the new buckets: 0 done, 1 the generation is full, 2 a
  // bucket is full and may not grow (*full), -1 failed.
  int mMoveAll(BEntry **arr, uint32_t count, uint64_t *cap, uint32_t *realMax, uint32_t *realIdx,
               BEntry **full) {
    // Compared with *cap, which rises as new buckets grow. A table whose buckets had grown can
    // hold more than the new count times mMaxBEntryNum: 30 entries do not fit 7 buckets of 4
    // unless some bucket grows first.
    uint64_t placed = 0;
    for (uint32_t b = 0; b < mMaxBucketNum; ++b) {
      BEntry *ob = mBEntry[b];
      for (uint32_t i = 0; i < ob->mMaxBEntry; ++i) {
        Entry *oe = ob->mEntry[i];
        if (oe->mIsUsed == 0) continue;
        if (placed >= *cap) return 1;
        // Hashes with the new count, not mMaxBucketNum. The stored length is already cut, so later
        // lookups arrive at the same bucket.
        BEntry *nb = arr[mMethodFn(oe->mKey, oe->mKeySize, count)];
        if (nb->mHoldBEntry >= nb->mMaxBEntry) {
          if (mBECanGrow != uTrue) {
            *full = nb;
            return 2;
          }
          if (mGrowAside(nb, mGrowBEntryNum) == uFalse) return -1;
          *cap += mGrowBEntryNum;
          if (nb->mMaxBEntry > *realMax) {
            *realMax = nb->mMaxBEntry;
            *realIdx = nb->mMyBIdx;
          }
        }
        Entry *ne = nullptr;
        // Can fail after the growth above when mGrowBEntryNum is 0 and no slot was added;
        // returning 1 then asks for more buckets.
        if (nb->mGetEmptyEntry(&ne) == uFalse) return 1;
        // Skips the duplicate search of mPlace, as the keys come from one table and are distinct
        // already. The old entry is only read, which is what lets mRebuild drop the new buckets
        // and carry on with the old.
        ne->mSet(oe->mKey, oe->mKeySize, &oe->mBase, oe->mUserPtr);
        ++nb->mHoldBEntry;
        ++placed;
      }
    }
    return 0;
  }

  // Bucket growth inside a generation that is not the table's yet: no notice, no counts.
  Boolean mGrowAside(BEntry *bucket, uint32_t growNum) {
    GenUserGrowNotifyFn saved = mGrowNotifyFn;
    uint32_t savedMax = mMaxEntryNum, savedOld = mOldMaxEntryNum;
    uint32_t savedReal = mRealMaxBEntryNum, savedIdx = mMaxBEntryBIdx;
    mGrowNotifyFn = nullptr;
    Boolean ok = bucket->mGrowBEntry(mMaxKeySize, growNum);
    mGrowNotifyFn = saved;
    mMaxEntryNum = savedMax;
    mOldMaxEntryNum = savedOld;
    mRealMaxBEntryNum = savedReal;
    mMaxBEntryBIdx = savedIdx;
    return ok;
  }
};

// Declares an instance: the table X and its XBEntry and XEntry.
#define GEN_PID_DECLARE(X, T)  \
  using X = GenPId<T>;         \
  using X##BEntry = X::BEntry; \
  using X##Entry = X::Entry

// Gives the names GenUIntPId, GenUIntPIdBEntry and GenUIntPIdEntry, the last two standing for the
// classes nested in the first.
GEN_PID_DECLARE(GenUIntPId, GenUInt);
