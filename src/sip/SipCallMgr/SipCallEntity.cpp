/*
 * Ties the call manager together: it registers the call callbacks with the dialog layer, copies
 * the instance and cluster ids from the stack's capacities, and owns the data manager with the
 * shared call table. On a switch-over, mLoadCallData first marks the calls this instance keeps,
 * the dialog layer's NeedSync events then clear the marks, and mSyncWithUser last drops the calls
 * still marked and rearms the session timers of the others. mClearAllCalls serves the opposite
 * direction. The callbacks reach the entity through sInstance, which the constructor sets.
 */
#include "sip/SipCallMgr/SipCallEntity.h"

#include <sys/time.h>

#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDataMgr.h"
#include "sip/SipCallMgr/SipCallDlgIf.h"
#include "sip/SipCallMgr/SipCallLog.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"

SipCallEntity *SipCallEntity::sInstance = nullptr;

SipCallEntity::SipCallEntity()
    : mSipEntity(nullptr),
      mCallEvtHandler(nullptr),
      mCallTrcHandler(nullptr),
      mMgrType(sipCallMgrType_Message),
      mCcParm(),
      mCallDataMgr(nullptr),
      mInstId(0),
      mClustCnt(0),
      mClustInfo(),
      mIsValid(uFalse) {
  sInstance = this;
}

// Clears the pointer only if it still names this object, so destroying an older entity does not
// unhook a newer one.
SipCallEntity::~SipCallEntity() {
  if (sInstance == this) sInstance = nullptr;
}

// Gives the table's manager only when the entity, the data manager and the table itself all exist;
// a caller that gets null has no calls to work on.
SipCallCtxMgr *sipCallCtxMgr() {
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr || e->mCallDataMgr == nullptr) return nullptr;
  SipCallCtxMgr *m = e->mCallDataMgr->mCallCtxMgr;
  return (m != nullptr && m->mShmUId != nullptr) ? m : nullptr;
}

Boolean SipCallEntity::mInitialize(SipEntity *pEntity, SipCallEvtRecvFn callEvtHandler,
                                   SipCallMgrType mgrType, SipCallParm ccParm) {
  SIPCALL_BEGIN();
  if (pEntity == nullptr || callEvtHandler == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pEntity == nullptr ? "pEntity" : "callEvtHandler");
    return uFalse;
  }
  mCcParm = ccParm;
  mSipEntity = pEntity;
  mCallEvtHandler = callEvtHandler;
  mMgrType = mgrType;
  // The stack pointer and handlers are stored before this call, so they are in place as soon as a
  // callback can arrive.
  SipRtn rc = sipDlgMgrInit(pEntity, sipDlgUsage_Call, sipCallHandleDlgMsg, sipCallHandleDlgEvt,
                            sipCallHandleTrsEvt, sipCallHandleTrc);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipDlgMgrInit(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  if ((rc = sipGetCapaInfo(pEntity, &capa)) != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipGetCapaInfo(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  // The number under which this instance's records are told apart in the segment it shares with
  // others.
  mInstId = capa.mInstID;
  // mClustInfo is used for two entries at most, so a reported count of 3 is cut to 2.
  mClustCnt = static_cast<uint8_t>(capa.mClustNum < 2 ? capa.mClustNum : 2);
  for (uint8_t i = 0; i < mClustCnt; ++i)
    mClustInfo[i].mId = static_cast<uint8_t>(capa.mClustIDs[i]);
  if (mCallDataMgr == nullptr) mCallDataMgr = new SipCallDataMgr();
  if (mCallDataMgr->mInitialize(&capa) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL mCallDataMgr->mInitialize");
    return uFalse;
  }
  mIsValid = uTrue;
  SIPCALL_END();
  return uTrue;
}

void SipCallEntity::mTerminate() {
  SIPCALL_BEGIN();
  // The callbacks are withdrawn before the table is released, so that no dialog event looks for a
  // call in a table being torn down. A failure is logged and the teardown goes on.
  const SipRtn rc = sipDlgMgrTerm(sipDlgUsage_Call);
  if (rc != sipRtn_OK) ULOG(LIBPS, MIN, "FAIL sipDlgMgrTerm(rtn:%s)", STR_SipRtn(rc));
  if (mCallDataMgr != nullptr) {
    mCallDataMgr->mTerminate();
    delete mCallDataMgr;
    mCallDataMgr = nullptr;
  }
  mIsValid = uFalse;
  SIPCALL_END();
}

Boolean SipCallEntity::mCheckClustId(unsigned char clustId) {
  for (uint8_t i = 0; i < mClustCnt && i < 2; ++i) {
    if (mClustInfo[i].mId == clustId) return uTrue;
  }
  ULOG(LIBPS, MIN, "unknwon cluster ID (clustId:%d)", clustId);
  return uFalse;
}

Boolean SipCallEntity::mLoadCallData(unsigned char clustId) {
  SIPCALL_BEGIN();
  if (mCallDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  SipHaStatus status = sipHaStatus_Init;
  const SipRtn rc = sipGetHaStatus(mSipEntity, clustId, &status);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipGetHaStatus(clustId:%d rtn:%s)", clustId, STR_SipRtn(rc));
    return uFalse;
  }
  // Loading is for a cluster that is not yet active. In any other status the records are left
  // untouched and the call still succeeds, since loading would remove running calls that are not
  // yet Confirmed.
  if (status == sipHaStatus_Init || status == sipHaStatus_Standby) {
    mCallDataMgr->mLoadCallCtx(clustId, mInstId);
  }
  SIPCALL_END();
  return uTrue;
}

// Despite the name, the records stay in the table; what ends is this instance's timers for the
// cluster.
Boolean SipCallEntity::mClearAllCalls(unsigned char clustId) {
  SIPCALL_BEGIN();
  if (mCallDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  mCallDataMgr->mUnloadCallCtx(clustId, mInstId);
  SIPCALL_END();
  return uTrue;
}

// Must follow the NeedSync events, because a call whose mark has not been cleared by then is
// removed. An absent or empty table counts as success.
Boolean SipCallEntity::mSyncWithUser(unsigned char clustId) {
  SIPCALL_BEGIN();
  if (mCallDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  CallShmUId *tbl =
      mCallDataMgr->mCallCtxMgr != nullptr ? mCallDataMgr->mCallCtxMgr->mShmUId : nullptr;
  if (tbl == nullptr || tbl->mGetHoldEleNum(clustId) == 0) return uTrue;
  tbl->mRewind(clustId);
  // Read once, so that all calls of the pass are measured against the same second.
  const int64_t now = [] {
    timeval tv = {0, 0};
    bkClockGetTimeOfDay(&tv);
    return static_cast<int64_t>(tv.tv_sec);
  }();
  int synced = 0, unsynced = 0;
  SipCallCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    if (c->instId != mInstId) continue;
    if (sipCallHasFlag(c, sipCallFlag::needSyncWithDlg)) {
      sipCallRemoveCtxNoDlgUnbind(c, uFalse);
      ++unsynced;
      continue;
    }
    // The mate's timers do not exist in this process.
    c->timer.tmVal[sipCallTimerId_Sess_refresh_await] = 0;
    c->timer.tmVal[sipCallTimerId_Sess_expiration_await] = 0;
    if (sipCallHasFlag(c, sipCallFlag::isSessTimer) && c->sessExpiresVal != 0) {
      c->cseqOfSessRefreshReq = 0;
      // Overdue calls are spread over 3 to 34 seconds by their ids.
      const uint32_t expires = now < c->sessExpirationTime
                                   ? static_cast<uint32_t>(c->sessExpirationTime - now + 5)
                                   : static_cast<uint32_t>(c->callId & 0x1f) + 3;
      // With now at 1000 and an expiration time of 1600, the timer gets 605 seconds and the stored
      // time becomes 1605. Storing the new time keeps the record in step with the timer.
      sipCallSetTimer(c, sipCallTimerId_Sess_expiration_await, expires);
      c->sessExpirationTime = now + expires;
      if (c->ccParm.mActUAOnSessTimer == uTrue &&
          c->detSessRefresher == sipCallSessRefresher_Local) {
        // Only the side that does the refreshing needs this timer. An overdue refresh is due in 3
        // to 7 seconds, depending on the call id.
        const uint32_t refresh = now < c->sessUpdateTime
                                     ? static_cast<uint32_t>(c->sessUpdateTime - now + 5)
                                     : static_cast<uint32_t>(c->callId % 5) + 3;
        sipCallSetTimer(c, sipCallTimerId_Sess_refresh_await, refresh);
        c->sessUpdateTime = now + refresh;
      }
    }
    // Sent after the timers are set, so the replicated record holds the new deadlines.
    sipCallSyncCtx(c);
    if (mCallEvtHandler != nullptr) {
      SipCallEvt evt;
      memset(&evt, 0, sizeof(evt));
      // Tells the application which calls survived; the event carries just the call id, with no
      // message behind it.
      evt.evtId = sipCallEvtId_NeedSync;
      mCallEvtHandler(c->callId, evt, 0, nullptr, nullptr, 0);
    }
    ++synced;
  }
  ULOG(APP, MAJ, "total sync call(%d) total unsynced call(%d)", synced, unsynced);
  SIPCALL_END();
  return uTrue;
}
