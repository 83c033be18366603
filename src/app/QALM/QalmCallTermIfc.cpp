// The terminating iFC evaluation: every application server a matching iFC of the callee names
// gets the INVITE in turn, on a service leg of its own; a server that changes the Request-URI
// decides the target itself.
#include <cstring>
#include <string>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

B_sipStatusCode qalmTermIfcSc(int code) { return static_cast<B_sipStatusCode>(code); }

// The next matching iFC after the last position: its server's route asked for, or analysis.
void qalmTermIfcCheck(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  qalmCallIfcCheck(fn, pEvt, pCTX, pCTX->mFlags.mIsRegistered ? IFC_TERM_REGINV : IFC_TERM_UNREGINV,
                   BCSM_PIC_T_AnalyzeNumber, false);
}

// The server's route came: a new service leg and a copy of the saved INVITE sent on it.
void qalmTermIfcRoute(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  qalmCallIfcRoute(fn, pEvt, pCTX, BCSM_PIC_T_Disconnect, "LEG_TYPE_term", false);
}

// The server sent the INVITE back: it becomes the saved INVITE; the same callee goes on with
// the next iFC, another Request-URI is a target the server decided.
void qalmTermIfcReturned(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID legId,
                         SipMsgId msg) {
  // The INVITE the server got, before the one back takes its place: its Request-URI as it went.
  const std::string sent = qalmUtilReqUriText(pCTX->mSaveMsg);
  qalmCallSaveMsg(pCTX, msg);
  BcmIFCLeg *leg = qalmCallGetIFC(pCTX, legId);
  if (leg == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "GetIFCLeg(%08x) fail", legId.value);
    qalmCallPicFail(pEvt, pCTX, qalmTermIfcSc(500), FC_temp_fail);
    return;
  }
  SipMsgId saved = pCTX->mSaveMsg;
  if (saved == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "save INVITE fail");
    qalmCallPicFail(pEvt, pCTX, qalmTermIfcSc(500), FC_resource_unavailable);
    return;
  }
  if (bcmSipMsgGetReqURI(saved, leg->mCalledURI, sizeof(leg->mCalledURI), uFalse) != uTrue)
    leg->mCalledURI[0] = '\0';
  char origIoi[sizeof(CscfIOI)] = {0};
  if (bcmSipMsgGetPChrgVector(saved, nullptr, nullptr, origIoi, nullptr, nullptr) == uTrue)
    snprintf(leg->mOrigIOI[LEG_TYPE_term], sizeof(leg->mOrigIOI[LEG_TYPE_term]), "%s", origIoi);
  else
    leg->mOrigIOI[LEG_TYPE_term][0] = '\0';
  snprintf(leg->mTermIOI[LEG_TYPE_term], sizeof(leg->mTermIOI[LEG_TYPE_term]), "%s",
           bcmUtilGetDefIOI(bcmIOI_Type_3));
  QALM_CALL_LOG(DEB3, fn, pCTX, "%s OrigIOI(%s) TermIOI(%s)", leg->mCalledURI,
                leg->mOrigIOI[LEG_TYPE_term], leg->mTermIOI[LEG_TYPE_term]);
  qalmMsgRemoveHdr(saved, "P-Charging-Vector");
  ULOG(APP, DEB3, "<%s> : check request-uri", fn);
  if (qalmCallIsSameReqURI(pCTX, saved, sent.empty() ? nullptr : sent.c_str()) == uTrue) {
    qalmTermIfcCheck(fn, pEvt, pCTX);
    return;
  }
  ULOG(APP, DEB3, "<%s> : changed request-uri", fn);
  pCTX->mFlags.mIsDetOrigLeg = 1;
  if (bcmSipMsgGetReqURI(saved, pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI), uFalse) != uTrue)
    pCTX->mChrgReqURI[0] = '\0';
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_AnalyzeNumber);
}

// 408 or 5xx, or no response, from the newest server: the next iFC when the session continues.
void qalmTermIfcContinue(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID legId,
                         B_sipStatusCode status, bool noRsp) {
  ULOG(APP, DEB3, "<%s> : check iFC session-continue", fn);
  if (qalmCallIsSessCont(pCTX) == uTrue) {
    ULOG(APP, DEB3, "<%s> : continue", fn);
    qalmCallTermIFC(pCTX, legId);
    qalmTermIfcCheck(fn, pEvt, pCTX);
    return;
  }
  ULOG(APP, DEB3, "<%s> : do not continue", fn);
  if (noRsp)
    bcmSetSipNFailCause(pCTX, qalmTermIfcSc(408), FC_svc_timeout, causeLoc1_localSys, uFalse);
  else
    bcmSetSipRelCause4Svc(pCTX, status);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
}

// The INVITE back from the newest server: its leg's terminating side takes the new call.
void qalmTermIfcInitiated(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                          const BcmSipCallEvtInfo_ *sip) {
  BcmLegID legId = qalmCallGetLastLegID(pCTX);
  if (legId.value == 0 || legId.mType != bcmLeg_service) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot assign iFC leg(%s) fail", "LEG_TYPE_term");
    // The returned call is no leg of the context: it ends here.
    sipCallTerm(sip->mCallId);
    qalmCallPicFail(pEvt, pCTX, qalmTermIfcSc(500), FC_temp_fail);
    return;
  }
  legId.mLeg = LEG_TYPE_term;
  qalmCallSaveLeg(pCTX, legId, sip->mCallId);
  qalmMsgChkTopRoute(sip->mMsgId);
  qalmTermIfcReturned(fn, pEvt, pCTX, legId, sip->mMsgId);
}

void qalmTermIfcCallEvt(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  ULOG(APP, DEB3, "<%s> : service leg event", fn);
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (sip == nullptr) {
    qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
    return;
  }
  if (pEvt->mEvtId == bcmCallEvtId_Canceled) {
    qalmCallPicCancel(pEvt, pCTX);
    return;
  }
  if (pEvt->mEvtId == bcmCallEvtId_Initiated) {
    qalmTermIfcInitiated(fn, pEvt, pCTX, sip);
    return;
  }
  const BcmLegID legId = qalmCallGetLegID(pCTX, sip->mCallId);
  if (legId.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find IFC leg.. discared");
    qalmCallPicFail(pEvt, pCTX, qalmTermIfcSc(500), FC_temp_fail);
    return;
  }
  const bool last = legId.mType == bcmLeg_service && qalmCallIsLastIFC(pCTX, legId) == uTrue;
  const auto status = static_cast<B_sipStatusCode>(sip->mRspCode);
  switch (pEvt->mEvtId) {
    case bcmCallEvtId_Accepted:
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
    case bcmCallEvtId_ServerTrsTimeout:
      ULOG(APP, DEB3, "<%s> : message proxying", fn);
      qalmCallProxy(pCTX, pEvt->mEvtId, legId, sip->mMsgId, sip->mMethod);
      return;
    case bcmCallEvtId_Answered:
      ULOG(APP, DEB3, "<%s> : terminated to AS", fn);
      pCTX->mFlags.mIsTermToAS = 1;
      if (bcmSipMsgGetFromURI(sip->mMsgId, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue) != uTrue)
        pCTX->mTxCgURI[0] = '\0';
      if (bcmSipMsgGetToURI(sip->mMsgId, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue) != uTrue)
        pCTX->mTxCdURI[0] = '\0';
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Active);
      return;
    case bcmCallEvtId_Rejected:
      if (!last) {
        // An older server's rejection is relayed by the release point as it stands.
        ULOG(APP, DEB3, "<%s> : rejected by AS", fn);
        QALM_CALL_LOG(MIN, fn, pCTX, "event(%s) occurs in middle IFC(%x)",
                      STR_BcmEvtId(pEvt->mEvtId), legId.value);
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
        return;
      }
      if (sip->mRspCode == 408 || sip->mRspCls == sipRspCls_5xx) {
        ULOG(APP, DEB3, "<%s>: rspCode(%u) rspCls(%u)", fn, static_cast<unsigned>(sip->mRspCode),
             static_cast<unsigned>(sip->mRspCls));
        qalmTermIfcContinue(fn, pEvt, pCTX, legId, status, false);
        return;
      }
      {
        B_q850Cause q850 = static_cast<B_q850Cause>(0);
        if (bcmSipMsgGetQ850Cause(sip->mMsgId, &q850) == uTrue && q850 != 0)
          bcmSetSipNQ850Cause(pCTX, status, q850, causeLoc1_svc, uFalse);
        else
          bcmSetSipRelCause4Svc(pCTX, status);
      }
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    case bcmCallEvtId_NoRespond:
      if (!last) {
        ULOG(APP, DEB3, "<%s> : no response from AS", fn);
        QALM_CALL_LOG(MIN, fn, pCTX, "event(%s) occurs in middle IFC(%x)",
                      STR_BcmEvtId(pEvt->mEvtId), legId.value);
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
        return;
      }
      qalmTermIfcContinue(fn, pEvt, pCTX, legId, status, true);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

}  // namespace

void qalmTermCall_EvaliFC(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_EvaliFC";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmTermIfcCheck(fn, pEvt, pCTX);
    return;
  }
  if (qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Nrc)) {
    qalmTermIfcRoute(fn, pEvt, pCTX);
    return;
  }
  if (qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Timer)) {
    QALM_CALL_LOG(MIN, fn, pCTX, "NRC Query Timeout");
    qalmCallPicFail(pEvt, pCTX, qalmTermIfcSc(500), FC_routing_fail);
    return;
  }
  qalmTermIfcCallEvt(fn, pEvt, pCTX);
}
