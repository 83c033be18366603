// The head of a per-cluster shared-memory table, and the parameters a table's sInitObj takes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenShmType.h"
#include "base/Gen/GenUtil.h"

constexpr int MAX_VCLUSTER_PER_TBL = 10;

// Cluster id that makes mChgNtfyUser attach every cluster of a table.
constexpr uint32_t GEN_SHM_ALL_VCLUSTER = 0xFFFF;

// The first 264 bytes of a table. It is never constructed in the segment, only zeroed and filled.
struct GenTableInfo {
  uint64_t mReserved;  // zero
  uint32_t mTblId;
  uint32_t mVClusterCnt;
  VClusterInfo mVClusterInfo[MAX_VCLUSTER_PER_TBL];
  Boolean mIsComplete;  // set last by the creator; written and read across processes
  GenShmType mShmType;

  uint32_t mGetTblId() const { return mTblId; }
  void mSetTblId(uint32_t tblId) { mTblId = tblId; }
  // Never more than the array holds, whatever another process wrote.
  uint32_t mGetVClusterCnt() const {
    return mVClusterCnt > static_cast<uint32_t>(MAX_VCLUSTER_PER_TBL) ? MAX_VCLUSTER_PER_TBL
                                                                      : mVClusterCnt;
  }
  void mSetShmType(GenShmType type) { mShmType = type; }
  Boolean mSetVClusterInfo(int idx, uint32_t vClusterId, uint64_t size, int64_t offset);
  const VClusterInfo *mGetVClusterInfo(int idx) const;
  // Position of the cluster among the first mVClusterCnt entries, -1 when absent.
  int mGetVClusterIdx(uint32_t vClusterId) const;
  Boolean mSettVClusterISize(int idx, uint64_t size);
  void mClone(const GenTableInfo *src);

  Boolean mGetIsComplete() const { return __atomic_load_n(&mIsComplete, __ATOMIC_ACQUIRE); }
  void mSetIsComplete(Boolean isComplete) {
    __atomic_store_n(&mIsComplete, isComplete, __ATOMIC_RELEASE);
  }
};

static_assert(std::is_standard_layout<GenTableInfo>::value &&
                  std::is_trivially_copyable<GenTableInfo>::value,
              "GenTableInfo lies in shared memory");
static_assert(sizeof(GenTableInfo) == 264, "GenTableInfo is 264 bytes");
static_assert(offsetof(GenTableInfo, mTblId) == 8 && offsetof(GenTableInfo, mVClusterCnt) == 12 &&
                  offsetof(GenTableInfo, mVClusterInfo) == 16 &&
                  offsetof(GenTableInfo, mIsComplete) == 256 &&
                  offsetof(GenTableInfo, mShmType) == 260,
              "GenTableInfo layout");

// Process-local parameters of sInitObj.
struct GenShmSyncInfo {
  Boolean mIsCreated;     // this process lays the table out
  uint32_t mMaxRetryCnt;  // 1 ms polls while waiting for the creator
  void *mShmPtr;          // segment start in this process
  key_t mShmKey;
  size_t mShmSize;
  uint32_t mClustCnt;
  uint32_t *mClustIds;
  ptrdiff_t mTblOffset;  // of the table in the segment
  void *mGssEntity;      // first argument of both hooks
  uint32_t mTblId;       // 0xFFFFFFFF accepts any table when attaching
  uint32_t mTuMax;       // id tables: capacity per cluster
  size_t mTblSize;
  uint32_t mHashKeyLen;
  GenKeyMethodChoice mHashKeyMetChoice;
  uint32_t mHashNumBucket;
  uint32_t mHashMaxEperB;
  GenShmChgdNotifyFn mShmChgNtfyFn;
  GenShmAddTblFn mShmAddTblFn;
  void *mUserArg;
};

// Shared steps of the tables' creation and attach protocol (texts as the tables give them).

// The table is complete and the expected one (0xFFFFFFFF: any).
Boolean genShmChkInitCompleted(const GenTableInfo *head, uint32_t tblId);
// The end of the last region as the head records it; 0 when the head is not sound.
size_t genShmTableExtent(const GenTableInfo *head);
// The table of syncInfo lies inside its segment (when creating, all of mTblSize).
Boolean genShmChkSyncInfo(const GenShmSyncInfo *syncInfo);
// Polls the head every millisecond, at most mMaxRetryCnt times, for a complete table, then
// checks that the table it describes lies inside the segment.
Boolean genShmWaitComplete(const GenTableInfo *head, const GenShmSyncInfo *syncInfo);
