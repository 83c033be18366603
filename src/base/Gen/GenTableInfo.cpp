#include "base/Gen/GenTableInfo.h"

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

Boolean GenTableInfo::mSettVClusterISize(int idx, uint64_t size) {
  if (idx < 0 || idx >= MAX_VCLUSTER_PER_TBL) return uFalse;
  mVClusterInfo[idx].mSize = size;
  return uTrue;
}

void GenTableInfo::mClone(const GenTableInfo *src) {
  if (src != nullptr && src != this) memcpy(static_cast<void *>(this), src, sizeof(*this));
}
