// Collection of forgotten transactions: a repeating timer walks the transaction table a share
// at a time and deletes by force every transaction idle for longer than a time to live, so that
// transactions whose users forgot them do not fill the table. Also the list of live ids.
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

// Each call rebuilds the timer from nothing, so calling it again while collection is on takes over
// the new ttl and checkTmr and restarts the walk at id 1. Switching off ends after the cancel and
// leaves the old settings in place.
SipRtn SipTrsEntity::mSetGarbageCollect(Boolean on, uint32_t ttl, uint32_t checkTmr) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetGarbageCollect]> begin ");
  // Set before the cancel: if switching off fails there, ticks that still arrive find the flag off
  // and delete nothing.
  mDoGarbageCollect = on;
  // Off, or on again: the running timer goes first, so that only one ever runs and its id is
  // the one kept.
  if (mGarbageTmrId != 0) {
    BkRtn brc = bkMTmCancel(mBkWorld, mGarbageTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mSetGarbageCollect] bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(mGarbageTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      // The id is kept, so a later call can try to cancel the same timer again.
      return sipRtn_InternalErr;
    }
    // Zero stands for no timer. If setting the new one fails below, the next call won't cancel the
    // old id a second time.
    mGarbageTmrId = 0;
  }
  if (!on) return sipRtn_OK;
  BkTTmInfo info;
  info.mTimeMsec = checkTmr / 100;  // a hundredth: the sweep, not each tick, takes checkTmr
  info.mRepeatNum = 0;
  // The handler gets this entity back through mUserPtr, so the entity must outlive the timer.
  info.mUserPtr = this;
  info.mArg = nullptr;
  info.mArgSize = 0;
  info.mTTmHandle = sipTrsGarbageHandle;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  unsigned int id = 0;
  BkRtn brc = bkMTmSet(mBkWorld, info, &id);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTrsEntity::SipTrsEntity] bkMTmSet() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return STR_BkRtn2SipRtn(brc);
  }
  mGarbageTmrId = id;
  mTTLValue = ttl;
  mCheckTmr = checkTmr;
  uint32_t slots = mTrsUID != nullptr ? static_cast<uint32_t>(mTrsUID->mMaxBucketNum) : 0;
  mSearchCnt = slots / (checkTmr / 100);
  // With a share of zero the walk would stay at the same id forever. For example, 500 slots and a
  // checkTmr of 60000 give 500 / 600 = 0, raised to 1.
  if (mSearchCnt == 0) mSearchCnt = 1;
  mRestCnt = 1;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetGarbageCollect]> end ");
  return sipRtn_OK;
}

// One tick of the walk. mRestCnt carries the position from tick to tick, and mSearchCnt sets how
// far each one goes.
Boolean sipTrsGarbageHandle(BkTTm *bkTTm) {
  if (bkTTm == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGarbageHandle] bkTTm is NULL");
    return uFalse;
  }
  SipTrsEntity *te = static_cast<SipTrsEntity *>(bkTTm->mUserPtr);
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGarbageHandle] pTrsEntity is NULL");
    return uFalse;
  }
  SipTrsUID *table = te->mTrsUID;
  if (table == nullptr) {
    ULOG(LIBPS, MIN, "sipTrsGarbageHandle] mTrsUID is NULL");
    return uFalse;
  }
  if (!te->mDoGarbageCollect) {
    ULOG(LIBPS, DEB0,
         "sipTrsGarbageHandle] Garbage Timer has expired, but DoGarbageCollection flag is not ON");
    return uTrue;
  }
  timeval now;
  if (bkClockGetTimeOfDay(&now) != 0) {
    ULOG(LIBPS, MIN, "sipTrsGarbageHandle] gettimeofday() Fail");
    return uFalse;
  }
  // The highest id is read now: growth after switching on is swept too.
  int64_t maxId = table->mMaxBucketIndex;
  int64_t first = te->mRestCnt;
  // Both ends are included. With mRestCnt 1, mSearchCnt 10 and a highest id of 25, the ticks cover
  // 1 to 11, 11 to 21 and 21 to 25, then start at 1 again.
  int64_t last = first + te->mSearchCnt;
  if (last > maxId) last = maxId;
  // Whole seconds, rounded down: a ttl of 32500 counts as 32.
  int64_t ttlSec = te->mTTLValue / 1000;
  for (int64_t id = first; id <= last; id++) {
    SipTrs *trs = nullptr;
    if (!table->mIsUsed(static_cast<int32_t>(id)) ||
        !table->mFind(static_cast<int32_t>(id), &trs, nullptr))
      continue;
    bool used = trs->mIsUsed != uFalse;
    // A transaction not yet marked used has its age counted from its start instead.
    const timeval &ref = used ? trs->mUsedTime : trs->mStartTime;
    int64_t diff = static_cast<int64_t>(now.tv_sec) - ref.tv_sec;
    ULOG(LIBPS, DEB3, "sipTrsGarbageHandle] Diff:%d, TTLSecond:%d", static_cast<int>(diff),
         static_cast<int>(ttlSec));
    // Reaching the limit is enough: with a limit of 32, an age of 31 stays and 32 goes. A time
    // later than now gives a negative age and stays too.
    if (diff < ttlSec) continue;
    if (used)
      ULOG(LIBPS, DEB3, "sipTrsGarbageHandle] currTime:%d, usedTime:%d",
           static_cast<int>(now.tv_sec), static_cast<int>(ref.tv_sec));
    else
      ULOG(LIBPS, DEB3, "sipTrsGarbageHandle] currTime:%d, startime:%d",
           static_cast<int>(now.tv_sec), static_cast<int>(ref.tv_sec));
    // Read before the delete, since trs, and ref which points into it, must not be touched
    // afterwards.
    SipMethod method = trs->mMsgInfo.mMethod;
    SipRtn rc = te->mDeleteTrs(trs, uTrue);
    if (rc != sipRtn_OK) {
      // Tried again when the walk comes back to it.
      ULOG(LIBPS, MIN, "sipTrsGarbageHandle] mDeleteTrs() Fail(%s)", STR_SipRtn(rc));
      continue;
    }
    ULOG(LIBPS, CRIT, "sipTrsGarbageHandle] Trasaction[%d:%s] is deleted", static_cast<int>(id),
         method != 0 ? STR_SipMethod(method, uTrue) : "");
  }
  // The last id of this tick is the first of the next.
  te->mRestCnt = last >= maxId ? 1 : te->mRestCnt + te->mSearchCnt;
  return uTrue;
}

SipRtn sipSetGarbageCollection(SipEntity *pEntity, Boolean on, unsigned int ttl,
                               unsigned int checkTmr) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipRtn rc = te->mSetGarbageCollect(on, ttl, checkTmr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipSetGarbageCollection] mSetGarbageCollect() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // The message side follows only once the transaction side has succeeded. If this call fails, the
  // transaction setting stays in force despite the error returned.
  rc = sipMsgSetGarbageCollection(te->mBkWorld, on, ttl, checkTmr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipSetGarbageCollection] sipMsgSetGarbageCollection() Fail(%s)",
         STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, DEB3, "sipSetGarbageCollection] Garbage Collect:%s, ttl:%d, checkTmr:%d",
       on ? "ON" : "OFF", on ? static_cast<int>(ttl) : 0, on ? static_cast<int>(checkTmr) : 0);
  return sipRtn_OK;
}

// Writes the ids as text, two spaces after each but the highest: 3 and 7, with 7 the highest, give
// "3  7" and a length of 4. With no id in use, the length is 0 and pBuff is left unwritten. On an
// error, pUsedLen is not set.
SipRtn sipGetRemainTrs(SipEntity *pEntity, char *pBuff, unsigned int buffLen,
                       unsigned int *pUsedLen) {
  if (pEntity == nullptr || pBuff == nullptr || pUsedLen == nullptr || buffLen == 0) {
    ULOG(LIBPS, MIN,
         "sipGetRemainTrs] pEntity(%p), pBuff(%d), buffLen(%d), or pUsedLen(%p) is NULL",
         static_cast<void *>(pEntity), pBuff != nullptr ? 1 : 0, static_cast<int>(buffLen),
         static_cast<void *>(pUsedLen));
    return sipRtn_BadArg;
  }
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr || te->mTrsUID == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipTrsUID *table = te->mTrsUID;
  int32_t minId = table->mMinBucketIndex;
  int32_t maxId = table->mMaxBucketIndex;
  ULOG(LIBPS, DEB3, "sipGetRemainTrs] buffLen:%d, MaxEle:%d, MinEle:%d", static_cast<int>(buffLen),
       static_cast<int>(maxId), static_cast<int>(minId));
  uint32_t total = 0;
  for (int32_t id = minId; id <= maxId && id >= minId; id++) {
    if (!table->mIsUsed(id)) continue;
    ULOG(LIBPS, DEB3, "Used Tr:%d", static_cast<int>(id));
    // The longest 32-bit id takes 11 characters, so with two spaces and the NUL it needs 14 bytes.
    char piece[16];
    int n = snprintf(piece, sizeof(piece), id == maxId ? "%d" : "%d  ", static_cast<int>(id));
    uint32_t len = static_cast<uint32_t>(n);
    // The closing NUL needs its byte too.
    if (static_cast<uint64_t>(total) + len >= buffLen) {
      ULOG(LIBPS, MIN, "sipGetRemainTrs] totalLen(%d) + usedLen(%d) > buffLen(%d)",
           static_cast<int>(total), static_cast<int>(len), static_cast<int>(buffLen));
      return sipRtn_ResourceLimit;
    }
    // The NUL is copied along and overwritten by the next piece, so the text is terminated after
    // every step.
    memcpy(pBuff + total, piece, len + 1);
    total += len;
  }
  *pUsedLen = total;
  ULOG(APP, DEB2, "sipGetRemainTrs] %.*s", static_cast<int>(total), total != 0 ? pBuff : "");
  return sipRtn_OK;
}
