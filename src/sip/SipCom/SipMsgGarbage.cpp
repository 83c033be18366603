// Collection of forgotten messages: a repeating timer deletes every message older than a time
// to live, examining a share of the ids at each expiry so that a sweep's cost is spread out.
#include <sys/time.h>

#include <cstdint>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"

SipRtn SipMsgFactory::mSetGarbageCollect(BkWorld *pWorld, Boolean on, uint32_t ttl,
                                         uint32_t checkTmr) {
  if (pWorld == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mSetGarbageCollect", "pWorld");
    return sipRtn_InvalParam;
  }
  mDoGC = on;
  // Off, or on again: the running timer goes first. Only one id is kept, and a second timer
  // would run on where nothing could stop it. A cancelled id is forgotten, so that a later
  // switch never cancels a timer that has since been given the same id.
  if (mGCTmrId != 0) {
    if (bkMTmCancel(pWorld, mGCTmrId) != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "mSetGarbageCollect] bkTTmCancel(%d) Fail()", static_cast<int>(mGCTmrId));
      return sipRtn_InternalErr;
    }
    mGCTmrId = 0;
  }
  if (!on) return sipRtn_OK;
  BkTTmInfo info;
  info.mTimeMsec = checkTmr / 100;  // a hundredth: the sweep, not each tick, takes checkTmr
  info.mRepeatNum = 0;
  info.mUserPtr = this;
  info.mArg = nullptr;
  info.mArgSize = 0;
  info.mTTmHandle = sipMsgGarbageHandle;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  unsigned int id = 0;
  if (bkMTmSet(pWorld, info, &id) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "mSetGarbageCollect] bkMTmSet() Fail()");
    return sipRtn_InternalErr;
  }
  mGCTmrId = id;
  mTTL4GC = ttl;
  mCheckTmr = checkTmr;
  uint32_t slots = mMsgUId != nullptr ? static_cast<uint32_t>(mMsgUId->mMaxBucketNum) : 0;
  mSearchCnt = slots / (checkTmr / 100);
  if (mSearchCnt == 0) mSearchCnt = 1;
  mRestCnt = 1;
  ULOG(LIBPS, DEB3, "mSetGarbageCollect] mTTL4GC(%d), mCheckTmr(%d), mSearchCnt(%d), mRestCnt(%d)",
       static_cast<int>(mTTL4GC), static_cast<int>(mCheckTmr), static_cast<int>(mSearchCnt),
       static_cast<int>(mRestCnt));
  return sipRtn_OK;
}

SipRtn SipMsgFactory::mDoGarbageCollect() {
  ULOG(LIBPS, DEB3, "mDoGarbageCollect] mDoGC(%s)", mDoGC ? "YES" : "NO");
  if (!mDoGC) return sipRtn_OK;
  timeval now;
  if (bkClockGetTimeOfDay(&now) != 0) {
    ULOG(LIBPS, MIN, "mDoGarbageCollect] gettimeofday() Fail");
    return sipRtn_InternalErr;
  }
  if (mMsgUId == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "mDelete", "mMsgUId");
    return sipRtn_OK;
  }
  // The highest id is read now, so that growth after switching on is swept too.
  int64_t maxCnt = mMsgUId->mMaxBucketIndex;
  int64_t first = mRestCnt;
  int64_t last = first + mSearchCnt;
  if (last > maxCnt) last = maxCnt;
  int64_t ttlSec = mTTL4GC / 1000;
  for (int64_t id = first; id <= last; id++) {
    if (!mMsgUId->mIsUsed(static_cast<int32_t>(id))) continue;
    SipMsg *msg = nullptr;
    if (mFindMsg(static_cast<SipMsgId>(id), &msg) != sipRtn_OK) continue;
    int64_t diff = static_cast<int64_t>(now.tv_sec) - msg->mStartTime.tv_sec;
    ULOG(LIBPS, DEB3, "mDoGarbageCollect] Diff:%d, TTLSecond:%d", static_cast<int>(diff),
         static_cast<int>(ttlSec));
    if (diff < ttlSec) continue;
    ULOG(LIBPS, DEB3, "mDoGarbageCollect] currTime:%d, startime:%d", static_cast<int>(now.tv_sec),
         static_cast<int>(msg->mStartTime.tv_sec));
    if (mDelete(static_cast<SipMsgId>(id)) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "mDoGarbageCollect] mDeleteMsg(%d) Fail", static_cast<int>(id));
      continue;
    }
    ULOG(LIBPS, CRIT, "mDoGarbageCollect] Msg[%d] is deleted", static_cast<int>(id));
  }
  ULOG(LIBPS, DEB3, "mDoGarbageCollect] mRestCnt:%d, maxCnt:%d, mSearchCnt:%d",
       static_cast<int>(mRestCnt), static_cast<int>(maxCnt), static_cast<int>(mSearchCnt));
  // The last id of this run is the first of the next.
  mRestCnt = last >= maxCnt ? 1 : mRestCnt + mSearchCnt;
  return sipRtn_OK;
}

Boolean sipMsgGarbageHandle(BkTTm *bkTTm) {
  ULOG(LIBPS, DEB1, "<sipMsgGarbageHandle]> begin ");
  if (bkTTm == nullptr) {
    ULOG(LIBPS, MIN, "sipMsgGarbageHandle] bkTTm is NULL");
    return uFalse;
  }
  SipMsgFactory *f = static_cast<SipMsgFactory *>(bkTTm->mUserPtr);
  if (f == nullptr || f->mDoGarbageCollect() != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipMsgGarbageHandle] mDoGarbageCollect() Fail()");
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "<sipMsgGarbageHandle]> end ");
  return uTrue;
}
