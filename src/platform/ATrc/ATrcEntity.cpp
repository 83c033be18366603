/*
 * Keeps the agent's trace jobs in a table keyed by table id, with mJobID mapping each job index to
 * that id. mInit has to succeed before jobs can be stored. After that mSet fills both the table
 * and the map, mReset goes through the map to remove a job, and the condition form of mFind scans
 * the table directly. Without a table these calls fail or report zero.
 */
#include "platform/ATrc/ATrcEntity.h"

#include <strings.h>

#include <cstring>

#include "base/Util/ULog.h"

// Zeroed pointers let the destructor and the null tests work even if mInit was not called or
// failed.
ATrcEntity::ATrcEntity() { memset(static_cast<void *>(this), 0, sizeof(*this)); }

ATrcEntity::~ATrcEntity() {
  if (mPTmEntity != nullptr) bkPTmClose(mPTmEntity);
  mPTmEntity = nullptr;
  delete mJobList;
  mJobList = nullptr;
}

Boolean ATrcEntity::mInit(int num) {
  // A negative count becomes 0 instead of a huge unsigned number.
  uint32_t n = num > 0 ? static_cast<uint32_t>(num) : 0;
  mJobList = new (std::nothrow) ATrcDataUId(1, n, "ATrcDataUId", -1);
  mTrcData = reinterpret_cast<MA_nfTrcDataType *>(mTrcMsg.mBody);
  if (mJobList == nullptr || mJobList->mIsValid != uTrue) {
    ULOG(APP, MIN, "<ATrcEntity::mInit> new ATrcDataUId(%d) Fail. err(%s)", num, errorData.string);
    delete mJobList;
    mJobList = nullptr;
    return uFalse;
  }
  return uTrue;
}

uint32_t ATrcEntity::mHoldNum() const {
  return mJobList != nullptr ? mJobList->mGetHoldEntryNum() : 0;
}

ATrcData *ATrcEntity::mSet(ATrcData *base) {
  if (base == nullptr || mJobList == nullptr) {
    ULOG(APP, MIN, "mSet() Fail");
    return nullptr;
  }
  uint32_t idx = trcTrcJobId2JobIdx(base->mIdx);
  // The caller checks the range; the slot array must never be passed all the same.
  if (idx > TRC_MAX_JOB_IDX) {
    ULOG(APP, MIN, "mSet() Fail : job index(%u) out of range", idx);
    return nullptr;
  }
  int32_t uid = 0;
  ATrcData *stored = mJobList->mSet(&uid, base, nullptr);
  if (stored == nullptr) {
    ULOG(APP, MIN, "mSet() Fail : %s", errorData.string);
    return nullptr;
  }
  mJobID[idx] = static_cast<uint32_t>(uid);
  return stored;
}

Boolean ATrcEntity::mReset(uint32_t jobid) {
  uint32_t idx = trcTrcJobId2JobIdx(jobid);
  if (mJobList == nullptr || idx > TRC_MAX_JOB_IDX) {
    ULOG(APP, MIN, "mReset(uid=%d) Fail", -1);
    return uFalse;
  }
  int32_t uid = static_cast<int32_t>(mJobID[idx]);
  if (mJobList->mReset(uid) != uTrue) {
    ULOG(APP, MIN, "mReset(uid=%d) Fail : %s", uid, errorData.string);
    return uFalse;
  }
  // Cleared only after the table has dropped the job, so a failed removal keeps its id in the map.
  mJobID[idx] = 0;
  return uTrue;
}

Boolean ATrcEntity::mClean() {
  // The map is emptied first, even when the table is missing or fails to clean.
  memset(mJobID, 0, sizeof(mJobID));
  if (mJobList == nullptr || mJobList->mClean() != uTrue) {
    ULOG(APP, MIN, "mClean() Fail");
    return uFalse;
  }
  return uTrue;
}

Boolean ATrcEntity::mFind(int32_t uid, ATrcData **base) {
  if (mJobList == nullptr || mJobList->mFind(uid, base, nullptr) != uTrue) {
    ULOG(APP, MIN, "mFindEntry() Fail : %s", errorData.string);
    return uFalse;
  }
  return uTrue;
}

Boolean ATrcEntity::mFind(AS_TRC_COND *cond, ATrcData **base) {
  if (cond == nullptr || base == nullptr || mJobList == nullptr) return uFalse;
  if (mJobList->mGetHoldEntryNum() == 0) {
    ULOG(APP, DEB3, "<ATrcEntity::mFind> no job");
    return uFalse;
  }
  for (uint32_t slot = 0; slot < mJobList->mMaxBucketNum; slot++) {
    ATrcDataUIdEntry *e = mJobList->mEntry[slot];
    if (e == nullptr || e->mIsUsed != uTrue) continue;
    const duvoTraceJob &job = e->mBase.mData;
    // Protocols are bit sets and one shared bit is enough: job 5 and condition 4 share bit 4, job
    // 1 and condition 4 share none.
    if ((job.protocol & cond->protocol) == 0) continue;
    // Stored identities are terminated; n stays below the condition's field.
    size_t n = strnlen(job.pttId, sizeof(job.pttId));
    ULOG(APP, DEB3, "<ATrcEntity::mFind> job(%u) pttId(%s) prot(%d) / pttId(%.*s) prot(%d)",
         e->mBase.mIdx, job.pttId, job.protocol, static_cast<int>(sizeof(cond->pttId)), cond->pttId,
         cond->protocol);
    // Compares only the stored length, ignoring case, so a job for "tel:010" matches the party
    // "tel:0105". An empty stored identity has n 0 and matches any party.
    if (strncasecmp(cond->pttId, job.pttId, n) != 0) continue;
    *base = &e->mBase;
    return uTrue;
  }
  return uFalse;
}
