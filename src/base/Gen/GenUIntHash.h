// A small chained hash from byte keys to GenUInt values. The table grows by a fixed number of
// chains when it passes its load limit and rehashes every entry.
#pragma once

#include <cstdint>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenUtil.h"

struct GenUIntHashEntry {
  uint32_t mKeyLen;
  uint8_t *mKey;  // own copy, mKeyLen bytes and a 0 byte
  GenUInt mObj;
  GenUIntHashEntry *mCdr;
};

class GenUIntHash {
 public:
  uint32_t mKeyLen;  // fixed length of the forms without a length, maximum of the others
  GenKeyMethodFn mMethodFn;
  uint32_t mNumBuckets;
  uint32_t mMaxEntPerBucket;
  uint32_t mGrowNum;
  GenUIntHashEntry **mFirst;
  GenUIntHashEntry *mIterEntry;
  Boolean mIsOnKey;
  uint32_t mPosOfBucket;
  uint32_t mNumHoldData;

  GenUIntHash(uint32_t keyLen, GenKeyMethodFn method, uint32_t numBucket, uint32_t maxEperB,
              uint32_t growNum);
  ~GenUIntHash();
  GenUIntHash(const GenUIntHash &) = delete;
  GenUIntHash &operator=(const GenUIntHash &) = delete;

  // Builds the table on this object; releases nothing it held before.
  void mInit(uint32_t keyLen, GenKeyMethodFn method, uint32_t numBucket, uint32_t maxEperB,
             uint32_t growNum);
  void mFree();

  Boolean mInsert(const void *key, GenUInt *base, Boolean isCompVal);
  Boolean mInsert(const void *key, uint32_t keyLen, GenUInt *base, Boolean isCompVal);
  Boolean mLookup(const void *key, GenUInt **base);
  Boolean mLookup(const void *key, uint32_t keyLen, GenUInt **base);
  Boolean mDelete(const void *key);
  Boolean mDelete(const void *key, uint32_t keyLen);
  void mRewind(const void *key);
  Boolean mNext(GenUIntHashEntry **ent);

 private:
  Boolean mGrow();
  void mAdvance();
  GenUIntHashEntry **mFindLink(const void *key, uint32_t keyLen);
};
