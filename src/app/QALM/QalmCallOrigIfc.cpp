// The originating iFC evaluation: every application server a matching iFC of the caller names
// gets the INVITE in turn, on a service leg of its own, before number analysis.
#include <cstring>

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

B_sipStatusCode qalmOrigIfcSc(int code) { return static_cast<B_sipStatusCode>(code); }

// The next matching iFC after the last position: its server's route asked for, or analysis.
void qalmOrigIfcCheck(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  // The registration flag picks the trigger, so AuthAttempt must have settled it before this state
  // is entered. For a registered caller it is IFC_ORIG_INV, otherwise IFC_ORIG_UNREGINV.
  qalmCallIfcCheck(fn, pEvt, pCTX, pCTX->mFlags.mIsRegistered ? IFC_ORIG_INV : IFC_ORIG_UNREGINV,
                   BCSM_PIC_O_AnalyzeNumber, true);
}

// The server's route came: a new service leg and the saved INVITE sent on it.
void qalmOrigIfcRoute(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  qalmCallIfcRoute(fn, pEvt, pCTX, BCSM_PIC_O_Disconnect, "LEG_TYPE_orig", true);
}

// The server sent the INVITE back: it becomes the saved INVITE and the evaluation goes on.
void qalmOrigIfcReturned(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID legId,
                         SipMsgId msg) {
  // Looked up before the message is saved, so a missing leg fails the call with the previous
  // INVITE still in the context.
  BcmIFCLeg *leg = qalmCallGetIFC(pCTX, legId);
  if (leg == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "GetIFCLeg(%08x) fail", legId.value);
    qalmCallPicFail(pEvt, pCTX, qalmOrigIfcSc(500), FC_temp_fail);
    return;
  }
  // From here on the server's version of the INVITE is the one in use: the next server and the
  // number analysis see the changes it made.
  qalmCallSaveMsg(pCTX, msg);
  if (bcmSipMsgGetReqURI(msg, leg->mCalledURI, sizeof(leg->mCalledURI), uFalse) != uTrue)
    leg->mCalledURI[0] = '\0';
  char icid[sizeof(CscfICID)] = {0};
  char origIoi[sizeof(CscfIOI)] = {0};
  // A returned INVITE without a readable charging vector leaves this IOI empty, so no older value
  // of the leg stays behind.
  if (bcmSipMsgGetPChrgVector(msg, icid, nullptr, origIoi, nullptr, nullptr) == uTrue)
    snprintf(leg->mOrigIOI[LEG_TYPE_term], sizeof(leg->mOrigIOI[LEG_TYPE_term]), "%s", origIoi);
  else
    leg->mOrigIOI[LEG_TYPE_term][0] = '\0';
  snprintf(leg->mTermIOI[LEG_TYPE_term], sizeof(leg->mTermIOI[LEG_TYPE_term]), "%s",
           bcmUtilGetDefIOI(bcmIOI_Type_3));
  QALM_CALL_LOG(DEB3, fn, pCTX, "%s OrigIOI(%s) TermIOI(%s)", leg->mCalledURI,
                leg->mOrigIOI[LEG_TYPE_term], leg->mTermIOI[LEG_TYPE_term]);
  // This closes the loop: check, route, send, return, and check again, until no further iFC
  // matches and number analysis begins.
  qalmOrigIfcCheck(fn, pEvt, pCTX);
}

// 408 or 5xx, or no response, from the newest server: the next iFC when the session continues.
void qalmOrigIfcContinue(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID legId,
                         B_sipStatusCode status, bool noRsp) {
  ULOG(APP, DEB3, "<%s> : check iFC session-continue", fn);
  if (qalmCallIsSessCont(pCTX) == uTrue) {
    ULOG(APP, DEB3, "<%s> : continue", fn);
    // The silent or failing server's leg is ended before the next iFC is looked for, so the call
    // does not keep two servers at work. The saved INVITE is not replaced here.
    qalmCallTermIFC(pCTX, legId);
    qalmOrigIfcCheck(fn, pEvt, pCTX);
    return;
  }
  ULOG(APP, DEB3, "<%s> : do not continue", fn);
  // Without a response there is no status to pass on, so 408 is supplied; otherwise the server's
  // own status becomes the release cause.
  if (noRsp)
    bcmSetSipNFailCause(pCTX, qalmOrigIfcSc(408), FC_svc_timeout, causeLoc1_localSys, uFalse);
  else
    bcmSetSipRelCause4Svc(pCTX, status);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
}

// The order of the tests matters. Cancel needs no leg, and a returned INVITE has a call id the
// context does not know yet; the remaining events must belong to a saved leg.
void qalmOrigIfcCallEvt(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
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
  BcmLegID legId;
  if (pEvt->mEvtId == bcmCallEvtId_Initiated) {
    // A returned INVITE arrives as a new call, so it is tied to the newest leg instead of being
    // searched by call id. If that is no service leg, no server can have sent it back.
    legId = qalmCallGetLastLegID(pCTX);
    if (legId.value == 0 || legId.mType != bcmLeg_service) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Cannot assign iFC leg(%s) fail", "LEG_TYPE_term");
      // The returned call is no leg of the context: it ends here.
      sipCallTerm(sip->mCallId);
      qalmCallPicFail(pEvt, pCTX, qalmOrigIfcSc(500), FC_interworking_unspecified);
      return;
    }
    // Same service leg, other half: the INVITE went out on the orig half and comes back on the
    // term half. Saving the call id under it lets later events find it.
    legId.mLeg = LEG_TYPE_term;
    qalmCallSaveLeg(pCTX, legId, sip->mCallId);
    qalmMsgChkTopRoute(sip->mMsgId);
    qalmOrigIfcReturned(fn, pEvt, pCTX, legId, sip->mMsgId);
    return;
  }
  legId = qalmCallGetLegID(pCTX, sip->mCallId);
  if (legId.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find IFC leg.. discared");
    qalmCallPicFail(pEvt, pCTX, qalmOrigIfcSc(500), FC_interworking_unspecified);
    return;
  }
  // False for legs that are not service legs, so a rejection there is treated like one from a
  // middle server.
  const bool last = legId.mType == bcmLeg_service && qalmCallIsLastIFC(pCTX, legId) == uTrue;
  const auto status = static_cast<B_sipStatusCode>(sip->mRspCode);
  switch (pEvt->mEvtId) {
    // These events are passed to the other side and leave the state unchanged.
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
      // The server took the call itself, so number analysis and the outgoing INVITE are skipped.
      // The From and To that qalmOrigSendEntry would have stored are taken from the answer
      // instead.
      pCTX->mFlags.mIsTermToAS = 1;
      if (bcmSipMsgGetFromURI(sip->mMsgId, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue) != uTrue)
        pCTX->mTxCgURI[0] = '\0';
      if (bcmSipMsgGetToURI(sip->mMsgId, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue) != uTrue)
        pCTX->mTxCdURI[0] = '\0';
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Active);
      return;
    case bcmCallEvtId_Rejected:
    case bcmCallEvtId_NoRespond: {
      const bool noRsp = pEvt->mEvtId == bcmCallEvtId_NoRespond;
      // Session-continue is weighed for the newest server alone; with an earlier one the INVITE
      // has already moved on, so the call is disconnected.
      if (!last) {
        QALM_CALL_LOG(MIN, fn, pCTX, "event(%s) occurs in middle IFC(%x)",
                      STR_BcmEvtId(pEvt->mEvtId), legId.value);
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
        return;
      }
      if (noRsp) {
        ULOG(APP, DEB3, "<%s> : no response from AS", fn);
        qalmOrigIfcContinue(fn, pEvt, pCTX, legId, status, true);
        return;
      }
      // A 503 or a 408 may let the call go on to the next iFC, while a 486 falls through and ends
      // it with a cause taken from the response.
      if (sip->mRspCode == 408 || sip->mRspCls == sipRspCls_5xx) {
        ULOG(APP, DEB3, "<%s> : rspCode(%u) rspCls(%u)", fn, static_cast<unsigned>(sip->mRspCode),
             static_cast<unsigned>(sip->mRspCls));
        qalmOrigIfcContinue(fn, pEvt, pCTX, legId, status, false);
        return;
      }
      // A Q.850 cause in the response is preferred to one derived from the SIP status. Zero counts
      // as no cause.
      B_q850Cause q850 = static_cast<B_q850Cause>(0);
      if (bcmSipMsgGetQ850Cause(sip->mMsgId, &q850) == uTrue && q850 != 0)
        bcmSetSipNQ850Cause(pCTX, status, q850, causeLoc1_svc, uFalse);
      else
        bcmSetSipRelCause4Svc(pCTX, status);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    default:
      QALM_CALL_LOG(MIN, fn, pCTX, "Not implemented event(%x)",
                    static_cast<unsigned>(pEvt->mEvtId));
      return;
  }
}

}  // namespace

void qalmOrigCall_EvaliFC(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_EvaliFC";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmOrigIfcCheck(fn, pEvt, pCTX);
    return;
  }
  if (qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Nrc)) {
    qalmOrigIfcRoute(fn, pEvt, pCTX);
    return;
  }
  // Any timer event in this state is taken as the timeout of the server route query.
  if (qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Timer)) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Nrc Query Timeout");
    qalmCallPicFail(pEvt, pCTX, qalmOrigIfcSc(500), FC_routing_fail);
    return;
  }
  qalmOrigIfcCallEvt(fn, pEvt, pCTX);
}
