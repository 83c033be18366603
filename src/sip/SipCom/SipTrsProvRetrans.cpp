// Retransmission of a reliable provisional response: the transaction's last sent text goes out
// again at T1, 2 T1, 4 T1 ... until its user stops it (PRACK came) or the retransmission period
// ends, which the user hears as sipTrsEventProvRetransTimeOut.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The transaction a timer was armed for, or null when it is gone. The timers carry the
// transaction's id, not its address, so a slot given to another transaction is never touched
// (deletion cancels both timers anyway).
SipTrs *provTrs(BkTTm *bkTTm, const char *fn) {
  if (bkTTm == nullptr) {
    ULOG(LIBPS, MIN, "%s] bkTTm is NULL", fn);
    return nullptr;
  }
  SipTrsEntity *te = nullptr;
  SipTrs *trs = nullptr;
  if (SipTrs::sGetTimeInfo(bkTTm, &te, &trs) != sipRtn_OK) trs = nullptr;
  if (trs == nullptr) ULOG(LIBPS, MIN, "%s] pTrs is NULL", fn);
  return trs;
}

// Cancels a timer id when set; the id is kept, the caller clears it.
BkRtn cancelIf(BkWorld *world, uint32_t id) {
  return id == 0 ? bkRtn_SUCCESS : bkMTmCancel(world, id);
}

// The timer callbacks; file-local, as the dialog layer keeps callbacks of the same names.
Boolean sipTrsProvRetransFn(BkTTm *bkTTm);
Boolean sipTrsProvRetransTmOutFn(BkTTm *bkTTm);

}  // namespace

SipRtn SipTrsEntity::mSetProvRetrans(SipTrsId trsId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetProvRetrans]> begin ");
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetProvRetrans] trsId is NULL");
    return sipRtn_BadArg;
  }
  SipTrs *trs = mFindTrs(trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetProvRetrans] Transaction(%d) does not exist",
         static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  // A second start replaces the running pair: only one pair of ids is kept, and a timer whose
  // id is lost could no longer be stopped or reached by deletion.
  for (uint32_t *id : {&trs->mProvRetransTmrId, &trs->mProvRetransTmOutTmrId}) {
    BkRtn brc = cancelIf(mBkWorld, *id);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mSetProvRetrans] bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(*id), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return sipRtn_InternalErr;
    }
    *id = 0;
  }
  BkRtn brc = trs->mArmTimer(mTrsCfgTime.mValue[sipTrsTimerT1], sipTrsProvRetransFn,
                             &trs->mProvRetransTmrId);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetProvRetrans]bkTTmSet() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return sipRtn_InternalErr;
  }
  brc = trs->mArmTimer(mTrsCfgTime.mValue[sipTrsTimerProvRetrans], sipTrsProvRetransTmOutFn,
                       &trs->mProvRetransTmOutTmrId);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mSetProvRetrans] bkTTmSet() Fail(%s)",
         STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB3, "SipTrsEntity::mSetProvRetrans] TrsId=%d RetransTmrId=%u TmOutTmrId=%u",
       static_cast<int>(trs->mTrsIdx), trs->mProvRetransTmrId, trs->mProvRetransTmOutTmrId);
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mSetProvRetrans]> end ");
  return sipRtn_OK;
}

SipRtn SipTrsEntity::mResetProvRetrans(SipTrsId trsId) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mResetProvRetrans]> begin ");
  if (trsId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mResetProvRetrans] trsId is NULL");
    return sipRtn_BadArg;
  }
  SipTrs *trs = mFindTrs(trsId);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mResetProvRetrans] Transaction(%d) does not exist",
         static_cast<int>(trsId));
    return sipRtn_NotExist;
  }
  for (uint32_t id : {trs->mProvRetransTmrId, trs->mProvRetransTmOutTmrId}) {
    BkRtn brc = cancelIf(mBkWorld, id);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mResetProvRetrans] bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(id), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return sipRtn_InternalErr;
    }
  }
  if (trs->mProvRetransTmrId == 0 && trs->mProvRetransTmOutTmrId == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mResetProvRetrans] Does not retransmit provisional response");
    return sipRtn_BadState;
  }
  trs->mProvRetransTmrId = 0;
  trs->mProvRetransTmOutTmrId = 0;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mResetProvRetrans]> end ");
  return sipRtn_OK;
}

namespace {

Boolean sipTrsProvRetransFn(BkTTm *bkTTm) {
  SipTrs *trs = provTrs(bkTTm, "sipTrsProvRetransFn");
  if (trs == nullptr) return uFalse;
  SipRtn rc = trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
  if (rc != sipRtn_OK) {
    // Quiet for the user: only the end of the period is reported.
    ULOG(LIBPS, MIN, "sipTrsProvRetransFn] pTrs->mSend() Fail(%s)", STR_SipRtn(rc));
    return uFalse;
  }
  // The interval doubles without a bound of its own; the period timer ends it.
  int64_t next = 2 * bkTTm->mGivenTimeMsec;
  if (next > UINT32_MAX) next = UINT32_MAX;
  BkRtn brc =
      trs->mArmTimer(static_cast<uint32_t>(next), sipTrsProvRetransFn, &trs->mProvRetransTmrId);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "sipTrsProvRetransFn] bkTTmSet() Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
    return uFalse;
  }
  return uTrue;
}

Boolean sipTrsProvRetransTmOutFn(BkTTm *bkTTm) {
  SipTrs *trs = provTrs(bkTTm, "sipTrsProvRetransTmOutFn");
  if (trs == nullptr) return uFalse;
  SipTrsEntity *te = trs->mTrsEntity;
  if (trs->mProvRetransTmrId != 0) {
    BkRtn brc = bkMTmCancel(te->mBkWorld, trs->mProvRetransTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "sipTrsProvRetransTmOutFn] bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(trs->mProvRetransTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return uFalse;
    }
    trs->mProvRetransTmrId = 0;
  }
  // The user may delete the transaction in the upcall: nothing of it is touched afterwards.
  SipRtn rc = te->mEventCallBack(trs->mTrsIdx, trs->mTpInfo, sipTrsEventProvRetransTimeOut,
                                 trs->mTrsState, 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsProvRetransTmOutFn] mEventCallBack() Fail(%s)", STR_SipRtn(rc));
    return uFalse;
  }
  return uTrue;
}

}  // namespace

SipRtn sipTrsSetProvRetrans(SipEntity *pEntity, SipTrsId trsId) {
  ULOG(LIBPS, DEB1, "<sipTrsSetProvRetrans]> begin ");
  if (pEntity == nullptr || trsId == 0) {
    ULOG(LIBPS, MIN, "sipTrsSetProvRetrans] pEntity(%p) or trsId(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId));
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipRtn rc = pEntity->mTrsEntity->mSetProvRetrans(trsId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsSetProvRetrans] mSetProvRetrans(%d) Fail(%s)", static_cast<int>(trsId),
         STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, DEB1, "<sipTrsSetProvRetrans]> end ");
  return sipRtn_OK;
}

SipRtn sipTrsResetProvRetrans(SipEntity *pEntity, SipTrsId trsId) {
  ULOG(LIBPS, DEB1, "<sipTrsResetProvRetrans]> begin ");
  if (pEntity == nullptr || trsId == 0) {
    ULOG(LIBPS, MIN, "sipTrsResetProvRetrans] pEntity(%p) or trsId(%d) is NULL",
         static_cast<void *>(pEntity), static_cast<int>(trsId));
    return sipRtn_BadArg;
  }
  if (pEntity->mTrsEntity == nullptr) {
    ULOG(LIBPS, MIN, "%s] pTrsEntity is NULL", "_funcname_");
    return sipRtn_InternalErr;
  }
  SipRtn rc = pEntity->mTrsEntity->mResetProvRetrans(trsId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "sipTrsResetProvRetrans] mResetProvRetrans(%d) Fail(%s)",
         static_cast<int>(trsId), STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, DEB1, "<sipTrsResetProvRetrans]> end ");
  return sipRtn_OK;
}
