/*
 * Stores byte keys with their GenUInt values in an array of singly linked chains; the key function
 * picks the chain from the key and the chain count. An insert checks the load first, grows the
 * array if needed, then puts a private copy of the key at the head of its chain. Lookup and delete
 * share one search that yields the link to the match. The walk position lives in the object, so
 * only one walk runs at a time, and growing ends it until the next mRewind.
 */
#include "base/Gen/GenUIntHash.h"

#include <cstring>
#include <new>

GenUIntHash::GenUIntHash(uint32_t keyLen, GenKeyMethodFn method, uint32_t numBucket,
                         uint32_t maxEperB, uint32_t growNum) {
  mInit(keyLen, method, numBucket, maxEperB, growNum);
}

GenUIntHash::~GenUIntHash() { mFree(); }

void GenUIntHash::mInit(uint32_t keyLen, GenKeyMethodFn method, uint32_t numBucket,
                        uint32_t maxEperB, uint32_t growNum) {
  mKeyLen = keyLen;
  // A key function divides by the chain count: a table always has at least one chain.
  mNumBuckets = numBucket != 0 ? numBucket : 1;
  mMaxEntPerBucket = maxEperB;
  mMethodFn = method;
  if (mMethodFn == nullptr) {
    // The default depends on key length, and for keys up to 4 bytes also on the requested chain
    // count: 4-byte keys get the light function with 100 chains but not with 256.
    if (keyLen > 4)
      mMethodFn = keyLen <= 16 ? genKeyFnDefBelow16Byte : genKeyFnDefOver16Byte;
    else
      mMethodFn = numBucket >= 256 ? genKeyFnDefBelow16Byte : genKeyFnLight;
  }
  mGrowNum = growNum;
  mFirst = new (std::nothrow) GenUIntHashEntry *[mNumBuckets]();
  if (mFirst == nullptr) {
    genErrorSet("memory allocation fail for %u chains", mNumBuckets);
    // With mFirst null, inserts and searches stop before the key function could divide by this 0.
    mNumBuckets = 0;
  }
  mIterEntry = nullptr;
  mIsOnKey = uFalse;
  mPosOfBucket = 0;
  mNumHoldData = 0;
}

void GenUIntHash::mFree() {
  if (mFirst != nullptr) {
    for (uint32_t b = 0; b < mNumBuckets; ++b) {
      GenUIntHashEntry *e = mFirst[b];
      while (e != nullptr) {
        GenUIntHashEntry *next = e->mCdr;
        delete[] e->mKey;
        delete e;
        e = next;
      }
    }
    delete[] mFirst;
  }
  mFirst = nullptr;
  mNumBuckets = 0;
  mIterEntry = nullptr;
  mNumHoldData = 0;
}

Boolean GenUIntHash::mGrow() {
  uint32_t newNum = mNumBuckets + mGrowNum;
  // Allocated before anything changes, so a failure leaves the table and a running walk intact.
  GenUIntHashEntry **arr = new (std::nothrow) GenUIntHashEntry *[newNum]();
  if (arr == nullptr) {
    genErrorSet("memory allocation fail for %u chains", newNum);
    return uFalse;
  }
  for (uint32_t b = 0; b < mNumBuckets; ++b) {
    GenUIntHashEntry *e = mFirst[b];
    while (e != nullptr) {
      GenUIntHashEntry *next = e->mCdr;
      uint32_t nb = mMethodFn(e->mKey, e->mKeyLen, newNum);
      // Entries are relinked, not copied, so value pointers from mLookup survive growth.
      e->mCdr = arr[nb];
      arr[nb] = e;
      e = next;
    }
  }
  delete[] mFirst;
  mFirst = arr;
  mNumBuckets = newNum;
  // Entries moved chains: a walk in progress would follow the wrong links.
  mIterEntry = nullptr;
  mIsOnKey = uFalse;
  mPosOfBucket = 0;
  return uTrue;
}

Boolean GenUIntHash::mInsert(const void *key, GenUInt *base, Boolean isCompVal) {
  return mInsert(key, mKeyLen, base, isCompVal);
}

Boolean GenUIntHash::mInsert(const void *key, uint32_t keyLen, GenUInt *base, Boolean isCompVal) {
  if (keyLen > mKeyLen) {
    genErrorSet("too long key len(%d)/(%d)", static_cast<int>(keyLen), static_cast<int>(mKeyLen));
    return uFalse;
  }
  if (mFirst == nullptr || key == nullptr || base == nullptr) {
    genErrorSet("Invalid NULL Input for GenUIntHash::mInsert()");
    return uFalse;
  }
  // Runs before the chain is chosen, because growth changes the chain count. With 4 chains and a
  // limit of 2, the ninth insert grows the table (8 < 9). A duplicate refused below may already
  // have caused growth.
  if (static_cast<uint64_t>(mNumBuckets) * mMaxEntPerBucket <
          static_cast<uint64_t>(mNumHoldData) + 1 &&
      mGrow() == uFalse)
    return uFalse;
  uint32_t b = mMethodFn(key, keyLen, mNumBuckets);
  // Without isCompVal equal keys are stored side by side, and a lookup or delete takes the first
  // one in the chain.
  if (isCompVal == uTrue) {
    for (GenUIntHashEntry *e = mFirst[b]; e != nullptr; e = e->mCdr) {
      if (e->mKeyLen == keyLen && memcmp(e->mKey, key, keyLen) == 0) {
        genErrorSet("same key has already registered");
        return uFalse;
      }
    }
  }
  GenUIntHashEntry *e = new (std::nothrow) GenUIntHashEntry;
  uint8_t *copy = new (std::nothrow) uint8_t[keyLen + 1];
  if (e == nullptr || copy == nullptr) {
    delete e;
    delete[] copy;
    genErrorSet("memory allocation fail for a key of %u bytes", keyLen);
    return uFalse;
  }
  memcpy(copy, key, keyLen);
  copy[keyLen] = 0;
  e->mKeyLen = keyLen;
  e->mKey = copy;
  e->mObj = *base;
  e->mCdr = mFirst[b];
  mFirst[b] = e;
  ++mNumHoldData;
  return uTrue;
}

// Returns the address of the pointer that leads to the entry, so mDelete can unlink a chain's head
// and its later entries the same way.
GenUIntHashEntry **GenUIntHash::mFindLink(const void *key, uint32_t keyLen) {
  if (mFirst == nullptr || key == nullptr) return nullptr;
  GenUIntHashEntry **link = &mFirst[mMethodFn(key, keyLen, mNumBuckets)];
  for (; *link != nullptr; link = &(*link)->mCdr) {
    if ((*link)->mKeyLen == keyLen && memcmp((*link)->mKey, key, keyLen) == 0) return link;
  }
  return nullptr;
}

Boolean GenUIntHash::mLookup(const void *key, GenUInt **base) {
  return mLookup(key, mKeyLen, base);
}

Boolean GenUIntHash::mLookup(const void *key, uint32_t keyLen, GenUInt **base) {
  if (keyLen > mKeyLen) {
    genErrorSet("too long keyLen (%d)/(%d)", static_cast<int>(keyLen), static_cast<int>(mKeyLen));
    return uFalse;
  }
  GenUIntHashEntry **link = mFindLink(key, keyLen);
  if (link == nullptr) return uFalse;
  // Points into the entry itself, so it is valid only until that entry is deleted or the table
  // freed.
  if (base != nullptr) *base = &(*link)->mObj;
  return uTrue;
}

Boolean GenUIntHash::mDelete(const void *key) { return mDelete(key, mKeyLen); }

Boolean GenUIntHash::mDelete(const void *key, uint32_t keyLen) {
  if (keyLen > mKeyLen) {
    genErrorSet("too long keyLen (%d)/(%d)", static_cast<int>(keyLen), static_cast<int>(mKeyLen));
    return uFalse;
  }
  GenUIntHashEntry **link = mFindLink(key, keyLen);
  if (link == nullptr) {
    genErrorSet("not in the hash entry");
    return uFalse;
  }
  GenUIntHashEntry *e = *link;
  *link = e->mCdr;
  // Must precede the delete, since mAdvance reads the entry's mCdr.
  if (mIterEntry == e) mAdvance();  // never leave the walk on a freed entry
  delete[] e->mKey;
  delete e;
  --mNumHoldData;
  return uTrue;
}

void GenUIntHash::mRewind(const void *key) {
  mIterEntry = nullptr;
  mPosOfBucket = 0;
  if (mFirst == nullptr) {
    mIsOnKey = uFalse;
    return;
  }
  // A key limits the walk to its chain, which may also hold other keys, so the caller must
  // compare. mKeyLen bytes of the key are hashed.
  if (key != nullptr) {
    mIsOnKey = uTrue;
    mPosOfBucket = mMethodFn(key, mKeyLen, mNumBuckets);
    mIterEntry = mFirst[mPosOfBucket];
    return;
  }
  mIsOnKey = uFalse;
  for (uint32_t b = 0; b < mNumBuckets; ++b) {
    if (mFirst[b] != nullptr) {
      mPosOfBucket = b;
      mIterEntry = mFirst[b];
      return;
    }
  }
}

Boolean GenUIntHash::mNext(GenUIntHashEntry **ent) {
  if (ent != nullptr) *ent = mIterEntry;
  if (mIterEntry == nullptr) return uFalse;
  // Stepping on before returning lets the caller delete the entry it was just given.
  mAdvance();
  return uTrue;
}

// Needs a non-null mIterEntry. When no later chain has entries it stays null, which ends the walk.
void GenUIntHash::mAdvance() {
  mIterEntry = mIterEntry->mCdr;
  if (mIterEntry != nullptr || mIsOnKey == uTrue) return;
  for (uint32_t b = mPosOfBucket + 1; b < mNumBuckets; ++b) {
    if (mFirst[b] != nullptr) {
      mPosOfBucket = b;
      mIterEntry = mFirst[b];
      return;
    }
  }
}
