/*
 * Renders a hash region's head as one line of text and holds the two key hashing decisions that
 * the table template relies on. genShmHashMethodChoice settles the method once, while a region is
 * laid out, and genShmHashBucket then applies the stored method to each key. Both must stay
 * stable: a changed result would send lookups of stored keys to other buckets.
 */
#include "base/Gen/GenShmHash.h"

#include <cstdio>

char *GenShmHash2Head2Str(const GenShmHash2Head *pHead, char *buff) {
  static char s_buf[512];
  char *out = buff != nullptr ? buff : s_buf;
  if (pHead == nullptr) {
    out[0] = '\0';
    return out;
  }
  // The bound is 512 bytes for either target; a longer line is cut.
  snprintf(out, sizeof(s_buf),
           "TblID[%u] ClustID[%u] MaxEleNum[%u] KeyLen[%u] MethodChoice[%i] BucketOffest[%lu] "
           "MaxBucketNum[%u] MaxEntPerBucket[%u] HoldNum[%u] LastUsedKey[%u] EntryOffset[%lu] "
           "ObjSize[%u] EntrySize[%u] NeedRebuild[%s]",
           pHead->mTblId, pHead->mClustId, pHead->mMaxEleNum, pHead->mKeyLen,
           static_cast<int>(pHead->mMethodChoice), static_cast<unsigned long>(pHead->mBucketOffset),
           pHead->mMaxBucketNum, pHead->mMaxEntPerBucket, pHead->mHoldNum, pHead->mLastUsedKey,
           static_cast<unsigned long>(pHead->mEntryOffset), pHead->mObjSize, pHead->mEntrySize,
           pHead->mNeedRebuild == uTrue ? "uTrue" : "uFalse");
  return out;
}

GenKeyMethodChoice genShmHashMethodChoice(GenKeyMethodChoice method, uint32_t keyLen,
                                          uint32_t numBucket) {
  if (method != genKeyMethodChoiceUnDetermined) return method;
  // A 4-byte key over 256 buckets takes the light method, over 257 the below-16 one.
  if (keyLen <= 4) {
    return numBucket <= 256 ? genKeyMethodChoiceLightKey : genKeyMethodChoiceDefBelow16Byte;
  }
  return keyLen < 16 ? genKeyMethodChoiceDefBelow16Byte : genKeyMethodChoiceDefOver16Byte;
}

uint32_t genShmHashBucket(GenKeyMethodChoice method, const void *key, uint32_t keySize,
                          uint32_t numBucket) {
  switch (method) {
    case genKeyMethodChoiceLightKey:
      return genKeyFnLight(key, keySize, numBucket);
    case genKeyMethodChoiceDefOver16Byte:
      return genKeyFnDefOver16Byte(key, keySize, numBucket);
    default:
      return genKeyFnDefBelow16Byte(key, keySize, numBucket);
  }
}
