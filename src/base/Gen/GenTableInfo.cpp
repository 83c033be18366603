/*
 * Fills and searches the region entries of a shared table head, and checks a head against its
 * segment. genShmChkSyncInfo has to pass first, because genShmWaitComplete subtracts the table
 * offset from the segment size without testing it again. The wait then polls the completion flag
 * and compares the recorded extent with the space left.
 */
#include "base/Gen/GenTableInfo.h"

#include <time.h>

#include <cstring>

Boolean GenTableInfo::mSetVClusterInfo(int idx, uint32_t vClusterId, uint64_t size,
                                       int64_t offset) {
  if (idx < 0 || idx >= MAX_VCLUSTER_PER_TBL) {
    genErrorSet("<GenTableInfo::mSetVClusterInfo> idx(%d) is exceed(MAX_VCLUSTER_PER_TBL(%d)).",
                idx, MAX_VCLUSTER_PER_TBL);
    return uFalse;
  }
  // A region is never empty, so a size marks an entry in use (cluster id 0 is a valid id).
  if (mVClusterInfo[idx].mSize != 0) {
    genErrorSet("<GenTableInfo::mSetVClusterInfo> Already exist set. idx=%d \n", idx);
    return uFalse;
  }
  mVClusterInfo[idx].mVClusterId = vClusterId;
  mVClusterInfo[idx].mPad = 0;
  mVClusterInfo[idx].mSize = size;
  mVClusterInfo[idx].mOffset = offset;
  return uTrue;
}

const VClusterInfo *GenTableInfo::mGetVClusterInfo(int idx) const {
  if (idx < 0 || idx >= static_cast<int>(mGetVClusterCnt())) return nullptr;
  return &mVClusterInfo[idx];
}

int GenTableInfo::mGetVClusterIdx(uint32_t vClusterId) const {
  int cnt = static_cast<int>(mGetVClusterCnt());
  for (int i = 0; i < cnt; ++i) {
    if (mVClusterInfo[i].mVClusterId == vClusterId) return i;
  }
  return -1;
}

// Overwrites the size of an entry in use, which mSetVClusterInfo refuses. idx is held to the array
// size, not to mVClusterCnt.
Boolean GenTableInfo::mSettVClusterISize(int idx, uint64_t size) {
  if (idx < 0 || idx >= MAX_VCLUSTER_PER_TBL) return uFalse;
  mVClusterInfo[idx].mSize = size;
  return uTrue;
}

// Copies the raw bytes of the head, completion flag included.
void GenTableInfo::mClone(const GenTableInfo *src) {
  if (src != nullptr && src != this) memcpy(static_cast<void *>(this), src, sizeof(*this));
}

Boolean genShmChkInitCompleted(const GenTableInfo *head, uint32_t tblId) {
  // The flag is read first, with acquire order, so the id read after it is the one stored before
  // completion.
  if (head->mGetIsComplete() != uTrue) {
    genErrorSet("<%s> mInit is NOT Completed", "mChkInitCompleted");
    return uFalse;
  }
  if (tblId != 0xFFFFFFFFu && tblId != head->mTblId) {
    genErrorSet("<%s> Inputed tblId(%d) is invalid.(MyID:%d)", "mChkInitCompleted",
                static_cast<int>(tblId), static_cast<int>(head->mTblId));
    return uFalse;
  }
  return uTrue;
}

// Regions may lie in any order, so the highest end wins: offsets 264 and 1264 with sizes 1000 and
// 500 give 1764, and no regions give 264. The raw count is tested because the clamping getter
// would hide a bad one.
size_t genShmTableExtent(const GenTableInfo *head) {
  if (head->mVClusterCnt > static_cast<uint32_t>(MAX_VCLUSTER_PER_TBL)) return 0;
  const uint64_t limit = 1ull << 48;  // no segment is this large: the head is garbage
  size_t end = sizeof(GenTableInfo);
  for (uint32_t i = 0; i < head->mVClusterCnt; ++i) {
    const VClusterInfo &vc = head->mVClusterInfo[i];
    // With both parts capped at 2^48, the sum below cannot wrap.
    if (vc.mOffset < static_cast<int64_t>(sizeof(GenTableInfo)) || vc.mSize > limit ||
        static_cast<uint64_t>(vc.mOffset) > limit) {
      return 0;
    }
    size_t regionEnd = static_cast<size_t>(vc.mOffset) + vc.mSize;
    if (regionEnd > end) end = regionEnd;
  }
  return end;
}

static void notInside(const GenShmSyncInfo *si, size_t size) {
  genErrorSet("<%s> : table(offset %ld size %lu) is not inside the segment(size %lu)", "sInitObj",
              static_cast<long>(si->mTblOffset), static_cast<unsigned long>(size),
              static_cast<unsigned long>(si->mShmSize));
}

Boolean genShmChkSyncInfo(const GenShmSyncInfo *si) {
  if (si->mShmAddTblFn == nullptr || si->mShmPtr == nullptr) {
    genErrorSet("<%s> : Input parameter mShmAddTblFn or mShmPtr is NULL", "sInitObj");
    return uFalse;
  }
  // The head must fit before the subtraction, which would wrap otherwise. In a 1000-byte segment,
  // offset 200 passes (464) and leaves 800 for mTblSize.
  if (si->mTblOffset < 0 ||
      static_cast<size_t>(si->mTblOffset) + sizeof(GenTableInfo) > si->mShmSize ||
      (si->mIsCreated == uTrue &&
       si->mTblSize > si->mShmSize - static_cast<size_t>(si->mTblOffset))) {
    notInside(si, si->mTblSize);
    return uFalse;
  }
  return uTrue;
}

Boolean genShmWaitComplete(const GenTableInfo *head, const GenShmSyncInfo *si) {
  struct timespec ms = {0, 1000 * 1000};
  // A complete table with another id also keeps the loop polling until the retries run out.
  for (uint32_t i = 0; i < si->mMaxRetryCnt && genShmChkInitCompleted(head, si->mTblId) != uTrue;
       ++i) {
    nanosleep(&ms, nullptr);
  }
  if (head->mGetIsComplete() != uTrue) return uTrue;  // the attach reports it
  size_t extent = genShmTableExtent(head);
  if (extent == 0 || extent > si->mShmSize - static_cast<size_t>(si->mTblOffset)) {
    notInside(si, extent);
    return uFalse;
  }
  return uTrue;
}
