// The call BCSM's table and the steps its point-in-call functions share.
#include "app/QALM/QalmCallBcsm.h"

#include <cstdio>
#include <cstring>

#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"

// Maps the call BCSM's points in call to their handlers and gives the originating and terminating
// handlers their common steps. A handler takes its context from the event, reads the event's body
// through an accessor that yields null for another kind of event, and moves the call on with
// BcmBcsm::mProcNext. An iFC match spans two events: qalmCallIfcCheck asks for a route to the
// application server and starts a timer, and qalmCallIfcRoute takes the answer, adds a leg and
// sends the INVITE. Failures record a release cause first and then go to the direction's
// Disconnect point. Table entries are positional, so their order must stay that of the BCSM_PIC
// values.
const BcsmPicFunc callPICFunc[BCSM_PIC_max] = {
    qalmOrigCall_Null,           // BCSM_PIC_O_Null
    qalmOrigCall_AuthAttempt,    // BCSM_PIC_O_AuthAttempt
    qalmOrigCall_EvaliFC,        // BCSM_PIC_O_EvaliFC
    qalmOrigCall_AnalyzeNumber,  // BCSM_PIC_O_AnalyzeNumber
    qalmOrigCall_SelectRoute,    // BCSM_PIC_O_SelectRoute
    qalmOrigCall_SendCall,       // BCSM_PIC_O_SendCall
    qalmOrigCall_Alerting,       // BCSM_PIC_O_Alerting
    qalmOrigCall_Active,         // BCSM_PIC_O_Active
    qalmOrigCall_Abandon,        // BCSM_PIC_O_Abandon
    qalmOrigCall_Disconnect,     // BCSM_PIC_O_Disconnect
    qalmTermCall_Null,           // BCSM_PIC_T_Null
    qalmTermCall_AuthAttempt,    // BCSM_PIC_T_AuthAttempt
    qalmTermCall_EvaliFC,        // BCSM_PIC_T_EvaliFC
    qalmTermCall_AnalyzeNumber,  // BCSM_PIC_T_AnalyzeNumber
    qalmTermCall_SelectRoute,    // BCSM_PIC_T_SelectRoute
    qalmTermCall_SendCall,       // BCSM_PIC_T_SendCall
    qalmTermCall_Alerting,       // BCSM_PIC_T_Alerting
    qalmTermCall_Active,         // BCSM_PIC_T_Active
    qalmTermCall_Abandon,        // BCSM_PIC_T_Abandon
    qalmTermCall_Disconnect,     // BCSM_PIC_T_Disconnect
    qalmOrigCall_PlayAnnm,       // BCSM_PIC_B_PlayAnn
};

// Null means there is nothing to work on, and the caller has to return. The cast checks nothing,
// so this is only for events whose context is a BcmSCallCTX.
BcmSCallCTX *qalmCallPicCtx(BcsmEvent_ *pEvt, const char *fn) {
  if (pEvt == nullptr || pEvt->mCTXp == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return nullptr;
  }
  return static_cast<BcmSCallCTX *>(pEvt->mCTXp);
}

// Only logs; the call stays at its point. The cast keeps the low 32 bits, so the class is not
// printed: qalmCallEvtOf(5) is 0x800000005 and shows as 5.
void qalmCallPicNotImpl(const char *fn, const BcmSCallCTX *pCTX, uint64_t evtId) {
  QALM_CALL_LOG(MIN, fn, pCTX, "Not implemented event(%x)", static_cast<unsigned>(evtId));
}

// Any direction other than BCSM_DIR_terminate counts as originating.
B_bcsmPic qalmCallDiscPic(const BcmSCallCTX *pCTX) {
  return pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate ? BCSM_PIC_T_Disconnect : BCSM_PIC_O_Disconnect;
}

// The cause is set unforced, so one recorded earlier stays, and it is set before the move so that
// the Disconnect point finds it.
void qalmCallPicFail(BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, B_sipStatusCode status, B_failCode fc) {
  bcmSetSipNFailCause(pCTX, status, fc, causeLoc1_localSys, uFalse);
  BcmBcsm::mProcNext(pEvt, qalmCallDiscPic(pCTX));
}

// Status 503 alone is not enough: the stored cause must also be this node's own overload, as
// qalmCallPicSendFail records it when no client transaction is left. A 503 that stems from another
// cause stays unmarked.
void qalmCallMarkCongestion(const BcmSCallCTX *pCTX, SipMsgId rsp, uint16_t status) {
  const BcmRelCauseInd &c = pCTX->mRelCauseInd;
  if (status == 503 && c.mType == causeType_failCode && c.mFailCode == FC_overload_st &&
      c.mLoc1 == causeLoc1_localSys)
    sipMsgSetRefusal(rsp);
}

// Size is tested first, so an overlong INVITE gives 513 even while the transactions are used up.
// Without a DidUror instance fullness cannot be asked, and the result is 500.
void qalmCallPicSendFail(BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, bool tooLong) {
  // RFC 3261 21.5.11, as for a request that arrived too long to be sent on.
  if (tooLong)
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(513), FC_interworking_unspecified);
  else if (DidUror::sInstance != nullptr && sipTrsIsFull(DidUror::sInstance->mSipEntity) == uTrue)
    // No client transaction left: full, as the stack's own 503 says, not at fault.
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(503), FC_overload_st);
  else
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_resource_unavailable);
}

// The class test guards the union: for an event of another class mSipCall would overlay some other
// body. The pointer leads into the event and must not be kept beyond it.
const BcmSipCallEvtInfo_ *qalmCallPicSip(const BcsmEvent_ *pEvt) {
  if (pEvt == nullptr || pEvt->mEvtInfo == nullptr ||
      !qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Call))
    return nullptr;
  return &pEvt->mEvtInfo->u.mSipCall;
}

// The cause comes from the cancelling message when it carries one, otherwise CS_NORMAL_RELEASE is
// used. A message with Q.850 cause 31 records 31; no message, no such cause or a cause of 0
// records the default.
void qalmCallPicCancel(BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  B_q850Cause q850 = CS_NORMAL_RELEASE;
  if (sip == nullptr || sip->mMsgId == 0 || bcmSipMsgGetQ850Cause(sip->mMsgId, &q850) != uTrue ||
      q850 == 0)
    q850 = CS_NORMAL_RELEASE;
  bcmSetQ850Cause(pCTX, q850, causeLoc1_cgUser, uFalse);
  BcmBcsm::mProcNext(
      pEvt, pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate ? BCSM_PIC_T_Abandon : BCSM_PIC_O_Abandon);
}

// Zero stands for "no Q.850 cause" here, whether the message is absent, has none or says 0. A 486
// with cause 17 therefore records both numbers, a 486 alone only the SIP status.
void qalmCallPicRspCause(BcmSCallCTX *pCTX, BcmLegID leg, SipMsgId msgId, uint16_t status) {
  B_q850Cause q850 = static_cast<B_q850Cause>(0);
  if (msgId == 0 || bcmSipMsgGetQ850Cause(msgId, &q850) != uTrue)
    q850 = static_cast<B_q850Cause>(0);
  const auto st = static_cast<B_sipStatusCode>(status);
  // On a service leg the release is laid to the service, whatever side the leg is on.
  if (leg.mType == bcmLeg_service) {
    if (q850 != 0)
      bcmSetSipNQ850Cause(pCTX, st, q850, causeLoc1_svc, uFalse);
    else
      bcmSetSipRelCause4Svc(pCTX, st);
    return;
  }
  if (q850 != 0)
    bcmSetSipNQ850Cause(pCTX, st, q850, causeLoc1_cdUser, uFalse);
  else
    bcmSetSipRelCause(pCTX, st, leg);
}

// Interval 0 leaves the timer its usual length; only BCSM_TIMER_Terminated of a call without an
// answer time is shortened. A timer that cannot be started is just logged, and the caller goes on
// without it.
void qalmCallPicSetTimer(const char *fn, BcmSCallCTX *pCTX, B_bcsmTimer timer) {
  // A call never answered (refused) keeps its context no longer than the loop's next step: a
  // flood of refused INVITEs holds no context; an answered one keeps the timer's second.
  const BkTTmMsec64 intv =
      timer == BCSM_TIMER_Terminated && pCTX->mCallTime.time[sipCallTimeId_Answer].tv_sec == 0
          ? kQalmCallNextStepMs
          : 0;
  if (bcmBcsmSetTimer(&pCTX->mBcsm, timer, nullptr, intv) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmBcsmSetTimer(%s) fail", STR_B_bcsmTimer(timer));
}

// Does nothing when no timer runs, so callers need not check first.
void qalmCallPicStopTimer(BcmSCallCTX *pCTX, B_bcsmTimer timer) {
  if (pCTX->mBcsm.mTimerId != 0) bcmBcsmCancelTimer(&pCTX->mBcsm, timer);
}

const CSCF_Tran_RS *qalmCallPicNrc(const BcsmEvent_ *pEvt) {
  if (pEvt == nullptr || pEvt->mEvtInfo == nullptr ||
      !qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Nrc))
    return nullptr;
  return static_cast<const CSCF_Tran_RS *>(pEvt->mEvtInfo->u.mNrc.mMsg);
}

// Compares the whole event id, not just the class, because the cast holds for the body of this one
// answer only.
CSCF_rsCxRegNotifyStruct *qalmCallPicCx(const BcsmEvent_ *pEvt) {
  if (pEvt == nullptr || pEvt->mEvtInfo == nullptr || pEvt->mEvtId != bcmCxEvtId_rsCxRegNotify)
    return nullptr;
  return static_cast<CSCF_rsCxRegNotifyStruct *>(pEvt->mEvtInfo->u.mCx.mMsg);
}

// The HSS's restoration items: a restoration context, the user's binding rows deleted and the
// reg-event NOTIFY, which goes also when keeping failed.
void qalmCallRestore(const char *fn, BcmSCallCTX *pCTX, CSCF_rsCxRegNotifyStruct *pRs) {
  const uint32_t cnt = pRs->mGetRestorInfoCnt();
  // Without restoration items nothing changes and no NOTIFY goes out.
  if (cnt == 0) return;
  SipRegAssocUriList *assoc = nullptr;
  const BcmBcsmId id = qalmSaveRestoredInfo(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), pCTX->mPUID, cnt,
                                            pRs->mRestorInfo, &pRs->mProfile, &assoc);
  // From here on mRegID names the restoration context, and mIsRestored tells it from an ordinary
  // registration. The binding rows are deleted only on this path, so a failed save leaves them in
  // place.
  if (id != 0) {
    pCTX->mRegID = id;
    pCTX->mFlags.mIsRegistered = 1;
    pCTX->mFlags.mIsRestored = 1;
    QALM_CALL_LOG(DEB0, fn, pCTX, "save restoration information OK. regID(0x%lx)",
                  static_cast<unsigned long>(id));
    qalmRegDataDeletePUID(pCTX->mPUID);
  } else {
    QALM_CALL_LOG(MIN, fn, pCTX, "save restoration information fail");
  }
  ULOG(APP, DEB3, "<%s> : notify reg-event for trigger new registration", fn);
  qalmSubsNotifyRestore(pCTX->mPUID, &pCTX->mBcsm, cnt, pRs->mRestorInfo, assoc);
}

// ---- set-up steps both directions take

void qalmCallCopyField(char *dst, size_t dstLen, const char *src, size_t srcLen) {
  // The source need not be terminated, as the scan stops at srcLen. With dstLen 8 and
  // "abcdefghij", n is 10 and m is 7, so "abcdefg" is stored. dstLen must be at least 1, since
  // dstLen - 1 would wrap at 0.
  const size_t n = strnlen(src, srcLen);
  const size_t m = n < dstLen - 1 ? n : dstLen - 1;
  memcpy(dst, src, m);
  dst[m] = '\0';
}

// Null means the event is already dealt with, either dropped or moved to discPic, so the caller
// must return without touching the call further.
const CSCF_Tran_RS *qalmCallNrcAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                                      B_bcsmPic discPic) {
  const CSCF_Tran_RS *rs = qalmCallPicNrc(pEvt);
  if (rs == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "routing answer without body. dropped");
    return nullptr;
  }
  // Stopped only once a body is there: a dropped answer leaves the timer running, so the wait can
  // still end.
  qalmCallPicStopTimer(pCTX, BCSM_TIMER_NrcQeury);
  if (rs->mTodoNrc == TodoNrc_fail) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Nrc Fail.(%u: %.*s)", static_cast<unsigned>(rs->mFailCode),
                  static_cast<int>(sizeof(rs->mFailStr)), rs->mFailStr);
    bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
    BcmBcsm::mProcNext(pEvt, discPic);
    return nullptr;
  }
  return rs;
}

// Gives the answer back without judging its result; qalmCallCxProfileOk does that.
CSCF_rsCxRegNotifyStruct *qalmCallCxAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  CSCF_rsCxRegNotifyStruct *rs = qalmCallPicCx(pEvt);
  if (rs == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cx answer without body. dropped");
    return nullptr;
  }
  qalmCallPicStopTimer(pCTX, BCSM_TIMER_CxQeury);
  return rs;
}

// Judges and logs only; setting a cause and moving the call are left to the caller. Without
// lenient, nothing but mResult uTrue passes.
bool qalmCallCxProfileOk(const char *fn, const BcmSCallCTX *pCTX,
                         const CSCF_rsCxRegNotifyStruct *rs, bool lenient) {
  bool ok = rs->mResult == uTrue;
  if (lenient) {
    const char *name = STR_CscfFailCode(rs->mFailCode);
    ULOG(APP, DEB3, "<%s> : Result(%u) FailCode(%s)", fn, static_cast<unsigned>(rs->mResult),
         name != nullptr ? name : "Unknown CscfFailCode");
    // 15007: the HSS keeps the user as it was; the profile is still good.
    ok = ok || rs->mFailCode == cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE;
  }
  if (!ok)
    QALM_CALL_LOG(MIN, fn, pCTX, "Get Profile fail. reason(%u)",
                  static_cast<unsigned>(rs->mFailCode));
  return ok;
}

void qalmCallIfcCheck(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, IfcSessType sess,
                      B_bcsmPic analyzePic, bool trf) {
  ULOG(APP, DEB3, "<%s> : check iFC", fn);
  ULOG(APP, DEB3, "<%s> : construct iFC information", fn);
  IFCReqType req;
  memset(&req, 0, sizeof(req));
  // The priority handed in is the one held in mResp, the same structure IfcCheck is given for its
  // result below, so it carries over from one check to the next.
  if (qalmUtilGetIfcReq(sess, pCTX->mPUID, pCTX->mIFCSet.mResp.mPriority, pCTX->mSaveMsg, &req) !=
      uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Constrct Ifc Request fail");
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail);
    return;
  }
  if (IfcCheck(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), &req, &pCTX->mIFCSet.mResp) !=
      IfcRtn_TRIGGER) {
    ULOG(APP, DEB3, "<%s> : not matched iFC-trigger", fn);
    BcmBcsm::mProcNext(pEvt, analyzePic);
    return;
  }
  ULOG(APP, DEB3, "<%s> : matched iFC-trigger", fn);
  pCTX->mFlags.mIsIfcTriggering = 1;
  IFCResType &res = pCTX->mIFCSet.mResp;
  // Both fields are used as C strings from here on, so they are terminated in place even if filled
  // to the last byte.
  res.mAsSipUri[sizeof(res.mAsSipUri) - 1] = '\0';
  res.mServiceInfo[sizeof(res.mServiceInfo) - 1] = '\0';
  char asUri[sizeof(CscfURI)] = {0};
  qalmUtilMakeURI(asUri, res.mAsSipUri, res.mServiceInfo);
  if (trf && pCTX->mTrfUri[0] != '\0') {
    // Read again in qalmCallIfcRoute, when the routing answer arrives as a separate event.
    pCTX->mFlags.mTrfRoute = 1;
    ULOG(APP, DEB3, "<%s> : routing for TRF-URI", fn);
  }
  ULOG(APP, DEB3, "<%s> : routing to %s", fn, asUri);
  // Only starts the query. The timer below is set after the request was accepted, and
  // qalmCallNrcAnswer stops it.
  if (qalmNrcDomainRouting(&pCTX->mBcsm, asUri, pCTX->mCallingURI, &pCTX->mTrcJobs, 0) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "AS-URI(%s) Domain Routing request fail", asUri);
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_routing_fail);
    return;
  }
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_NrcQeury);
}

void qalmCallIfcRoute(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, B_bcsmPic discPic,
                      const char *legName, bool trf) {
  const CSCF_Tran_RS *rs = qalmCallNrcAnswer(fn, pEvt, pCTX, discPic);
  if (rs == nullptr) return;
  // The leg must exist before the send, because qalmCallSendMsg_INVITEtoAS works on the last iFC
  // leg, mLegCnt - 1, which is the one added here.
  const BcmLegID legId = qalmCallAssignIFC(pCTX);
  BcmIFCLeg *leg = legId.value != 0 ? qalmCallGetIFC(pCTX, legId) : nullptr;
  if (leg == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot assign iFC leg(%s) fail", legName);
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_resource_unavailable);
    return;
  }
  const IFCResType &res = pCTX->mIFCSet.mResp;
  // The leg keeps its own copy of the server's data, since mResp is reused by the next iFC check.
  qalmCallCopyField(leg->mAsSipUri, sizeof(leg->mAsSipUri), res.mAsSipUri, sizeof(res.mAsSipUri));
  qalmCallCopyField(leg->mServiceInfo, sizeof(leg->mServiceInfo), res.mServiceInfo,
                    sizeof(res.mServiceInfo));
  leg->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
  leg->mOgtAddr = rs->mOgtAddr;
  snprintf(leg->mOrigIOI[LEG_TYPE_orig], sizeof(leg->mOrigIOI[LEG_TYPE_orig]), "%s",
           bcmUtilGetDefIOI(bcmIOI_Type_3));
  // This is the saved message itself, not a copy. The send copies mSaveMsg, so header changes have
  // to be made here and before it. Old headers are removed first, so that a further pass for
  // another server does not add a second one.
  SipMsgId msg = pCTX->mSaveMsg;
  qalmMsgRemoveHdr(msg, "P-Charging-Vector");
  bcmSipMsgSetPChrgVector(msg, pCTX->mICID, nullptr, leg->mOrigIOI[LEG_TYPE_orig], nullptr,
                          pCTX->mCha);
  if (trf && pCTX->mFlags.mTrfRoute) {
    qalmMsgRemoveHdr(msg, "Feature-Caps");
    if (pCTX->mTrfUri[0] != '\0')
      bcmSipMsgSetFeatureCaps(msg, pCTX->mTrfUri, "visited-A", nullptr, homea_visiteda);
  }
  ULOG(APP, DEB3, "<%s> : send INVITE to AS(%s)", fn, leg->mAsSipUri);
  bool tooLong = false;
  const SipCallId callId = qalmCallSendMsg_INVITEtoAS(pCTX, msg, rs, &tooLong);
  if (callId == 0) {
    qalmCallPicSendFail(pEvt, pCTX, tooLong);
    return;
  }
  // The call manager reports a server that does not respond; no BCSM timer meanwhile.
  qalmCallSaveLeg(pCTX, legId, callId);
}
