/*
 * Formats the fields of a table head as one line of text, in the caller's buffer or a static one.
 */
#include "base/Gen/GenShmUId.h"

char *GenShmUId2Head2Str(const GenShmUId2Head *pHead, char *buff) {
  static char s_buf[512];
  char *out = buff != nullptr ? buff : s_buf;
  if (pHead == nullptr) {
    out[0] = '\0';
    return out;
  }
  // The limit is 512 bytes for either target, so a caller's buffer must have room for that many.
  snprintf(out, sizeof(s_buf),
           "TblID[%u] ClustID[%u] MaxEleNum[%u] MinEleIndex[%i] MaxEleIndex[%i] HoldNum[%u] "
           "LastEle[%u] ArrayOffset[%lu] ObjSize[%u] EntrySize[%u] NeedRebuild[%s]",
           pHead->mTblId, pHead->mClustId, pHead->mMaxEleNum, pHead->mMinEleIndex,
           pHead->mMaxEleIndex, pHead->mHoldNum, pHead->mLastEle,
           static_cast<unsigned long>(pHead->mArrayOffset), pHead->mObjSize, pHead->mEntrySize,
           pHead->mNeedRebuild == uTrue ? "uTrue" : "uFalse");
  return out;
}
