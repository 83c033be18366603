// The originating call BCSM from the caller's INVITE until it leaves toward the next hop:
// admission and checks, the caller's profile over Cx when not registered, number analysis and
// routing, the INVITE on the outgoing leg and the first response of that leg.
#include <cstring>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCallMgr/SipCallApi.h"

namespace {

// INVITEs refused for overload: one CRIT line when it starts, then counts (UOutage).
UOutage sOrigOverload(ulog::APP, ulog::CRIT,
                      "<qalmOrigCall_AuthAttempt> : Overload control. result fail");

B_sipStatusCode qalmOrigSc(int code) { return static_cast<B_sipStatusCode>(code); }

// Writes a log line and nothing more: the caller must have changed the bit first, because the
// whole flag word is printed as it stands now. The same holds for qalmOrigFlagClear.
void qalmOrigFlagSet(const char *fn, BcmSCallCTX *pCTX, const char *name) {
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, name, pCTX->mFlags.value);
}
void qalmOrigFlagClear(const char *fn, BcmSCallCTX *pCTX, const char *name) {
  ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, name, pCTX->mFlags.value);
}

// Barring decides whether the call goes on to the iFC evaluation.
void qalmOrigBarring(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, bool secondUri) {
  SipMsgId msg = pCTX->mSaveMsg;
  ULOG(APP, DEB3, "<%s> : check barring", fn);
  // A result other than uTrue bars the call, so a barring check that cannot give a clear yes also
  // ends in 403.
  if (qalmCallCheckBarring(pCTX) != uTrue) {
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(403), FC_calling_barring);
    return;
  }
  // Both additions go into the saved INVITE before the iFC evaluation starts, because that is the
  // message the application servers are sent. secondUri is true for a caller found registered and
  // false after a profile fetched over Cx.
  qalmCallAddPCFA(msg, pCTX);
  if (secondUri) qalmCallAddSecondURI(msg, pCTX);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_EvaliFC);
}

// Entry step of the state. It ends with barring done at once for a registered caller, with a
// failure, or with a Cx query and its timer running; in that last case qalmOrigCxAnswer picks the
// call up again.
void qalmOrigAuthEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (sip == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Invalid event type(%lx)",
                  static_cast<unsigned long>(pEvt->mEvtId));
    return;
  }
  SipMsgId msg = pCTX->mSaveMsg;
  ULOG(APP, DEB3, "<%s> : check overload-control", fn);
  // A gap function returning 0 refuses the call. They are asked only while overload control is on,
  // and the CPU gap only when the call gap has let the call pass: results 1 and 0 give 503,
  // results 1 and 1 go on.
  if (bcmUtilCheckOVLC() == uTrue && (ccCallGap_INVITE() == 0 || ccCpuGap_INVITE() == 0)) {
    // The first refusal of an overload tells it; the others are counted.
    if (sOrigOverload.hit()) QALM_CALL_LOG(CRIT, fn, pCTX, "Overload control. result fail");
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(503), FC_overload_st);
    return;
  }
  sOrigOverload.ok();
  // Charged from here on: a call the overload control refused writes no record.
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Attempt]);
  qalmCallSendCDR(pCTX, CallTicketType_ATTEMPT, msg);
  ULOG(APP, DEB3, "<%s> : send CDR[ATTEMPT]", fn);
  ULOG(APP, DEB3, "<%s> : check session timer", fn);
  Boolean tooBrief = uFalse;
  // The call is refused only when the check itself worked and reported a too brief interval. If
  // the check fails, tooBrief is not looked at and the call goes on. 422 is the SIP answer for a
  // session interval that is too small.
  if (sipCallCheckSessExpires(sip->mCallId, msg, &tooBrief) == sipRtn_OK && tooBrief == uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "session interval too brief");
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(422), FC_protocol_error_unspecified);
    return;
  }
  qalmMsgChkTopRoute(msg);
  ULOG(APP, DEB3, "<%s> : check registered or unregistered?", fn);
  if (qalmCallIsRegistered(pCTX) == uTrue) {
    pCTX->mFlags.mIsRegistered = 1;
    qalmOrigFlagSet(fn, pCTX, "IsRegistered");
    qalmOrigBarring(fn, pEvt, pCTX, true);
    return;
  }
  // While bindings are still loading, a caller not found registered may simply not be loaded yet.
  // The call gets 503 here instead of being taken down the unregistered path. This test must stay
  // after the registered one, so that callers already loaded are served.
  if (qalmCallBindingsLoading(pCTX) == uTrue) {
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(503), FC_resource_unavailable);
    return;
  }
  // The flag is read again later: the iFC evaluation picks its trigger by it, and
  // qalmOrigNrcAnswer refuses the call with 403 when it is still 0.
  pCTX->mFlags.mIsRegistered = 0;
  qalmOrigFlagClear(fn, pCTX, "IsRegistered");
  // No assignment is asked for unless an application server originates the call for the user. The
  // same mIsASOrig flag is passed to the profile check when the answer comes, so both places must
  // agree.
  CscfAssignType type = cscfAssignType_NoAssign;
  if (pCTX->mFlags.mIsASOrig) {
    type = cscfAssignType_UnregUser;
    ULOG(APP, DEB3, "<%s> : AS Originating case. unregistered user", fn);
  } else {
    ULOG(APP, DEB3, "<%s> : UE Originating case. no assignment", fn);
  }
  ULOG(APP, DEB0, "<%s> : Try Unregi Process", fn);
  // The query does not wait: its answer comes back as a bcmCxEvtId_rsCxRegNotify event in this
  // same state. The timer is started after the query has gone out, so a failed query leaves none
  // running.
  if (qalmCxGetProfile(&pCTX->mBcsm, type, pCTX->mPUID, &pCTX->mTrcJobs, nullptr) != uTrue) {
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(500), FC_internal_communication_problem);
    return;
  }
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_CxQeury);
}

void qalmOrigCxAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  CSCF_rsCxRegNotifyStruct *rs = qalmCallCxAnswer(fn, pEvt, pCTX);
  if (rs == nullptr) return;
  // A refused profile carries its own fail code, which is translated into the cause. That is why
  // the cause is set and the state changed here by hand, instead of through qalmCallPicFail with a
  // fixed status.
  if (!qalmCallCxProfileOk(fn, pCTX, rs, pCTX->mFlags.mIsASOrig)) {
    bcmSetFailCause(pCTX, ccCxFailCode2FailCode(rs->mFailCode), causeLoc1_localSys);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  // The answer is restored into the context before barring, because the barring check is given
  // nothing but the context.
  qalmCallRestore(fn, pCTX, rs);
  qalmOrigBarring(fn, pEvt, pCTX, false);
}

// A translated called party: charging Request-URI, Request-URI and To of the INVITE.
void qalmOrigTranslated(const char *fn, BcmSCallCTX *pCTX, const CSCF_Tran_RS *rs, SipMsgId msg) {
  char uri[sizeof(CscfURI)] = {0};
  if (bcmUtilAddr2Uri(&rs->mChgCdAddr, uri, uTrue) != uTrue) uri[0] = '\0';
  snprintf(pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI), "%s", uri);
  // A tel number translated into a SIP URI is marked as a phone number: "tel:100" turned into
  // "sip:100@host" becomes "sip:100@host;user=phone". A call that was dialled with a sip URI, or
  // that stays tel, is left as it is. Only three letters are compared, so "sips" matches too.
  if (strncmp(pCTX->mOrgReqURI, "tel", 3) == 0 && strncmp(pCTX->mChrgReqURI, "sip", 3) == 0) {
    // The field was just written by snprintf, so n is at most its size minus one. The append gets
    // the remaining room as its limit and cannot run past the field.
    const size_t n = strnlen(pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI));
    snprintf(pCTX->mChrgReqURI + n, sizeof(pCTX->mChrgReqURI) - n, "%s", ";user=phone");
    ULOG(APP, DEB3, "<%s> : enum translation. set user=phone", fn);
  }
  bcmSipMsgChgReqURI(msg, pCTX->mChrgReqURI);
  ULOG(APP, DEB3, "<%s> : change request-URI(%s)", fn, pCTX->mChrgReqURI);
  snprintf(pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI), "%s", bcmUtilGetDefIOI(bcmIOI_Type_2));
  // The To header is rewritten only when the answer asks for it and its address can be turned into
  // a URI; otherwise the caller's To stays.
  if (rs->mChgToFlag == uTrue) {
    char to[sizeof(CscfURI)] = {0};
    if (bcmUtilAddr2Uri(&rs->mChgToAddr, to, uFalse) == uTrue) {
      bcmSipMsgChgFromToURI(msg, to, uTrue);
      QALM_CALL_LOG(DEB0, fn, pCTX, "Chagned TO(%s)", to);
    }
  }
}

// Turns the number analysis answer into changes of the saved INVITE and picks mOrigIOI, which
// qalmOrigSendEntry later writes into the charging vector. A null answer leaves nothing more to do
// here.
void qalmOrigNrcAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const CSCF_Tran_RS *rs = qalmCallNrcAnswer(fn, pEvt, pCTX, BCSM_PIC_O_Disconnect);
  if (rs == nullptr) return;
  SipMsgId msg = pCTX->mSaveMsg;
  pCTX->mFlags.mIsDetOrigLeg = 1;
  qalmOrigFlagSet(fn, pCTX, "IsDetOrigLeg");
  // The order matters when both marks are set: a translated number wins and the PSI data is not
  // used. With neither set, the Request-URI as received is taken for charging.
  if (rs->mChgFlag == uTrue) {
    qalmOrigTranslated(fn, pCTX, rs, msg);
  } else if (rs->mExistPSI == uTrue) {
    // The server's texts are read within their fields.
    char as[sizeof(rs->mApplicationServerInfo) + 1] = {0};
    char svc[sizeof(rs->mServiceInfo) + 1] = {0};
    // Each buffer is one byte longer than its field and zeroed, so the copy ends with a zero even
    // when the server filled the whole field. An empty service text is passed on as null.
    memcpy(as, rs->mApplicationServerInfo, sizeof(rs->mApplicationServerInfo));
    memcpy(svc, rs->mServiceInfo, sizeof(rs->mServiceInfo));
    ULOG(APP, DEB3, "<%s> : routing by PSI. AS(%s:%s)", fn, as, svc);
    bcmSipMsgSetRoute4AS(msg, &pCTX->mBcsm, as, svc[0] != '\0' ? svc : nullptr);
    snprintf(pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI), "%s", bcmUtilGetDefIOI(bcmIOI_Type_3));
  } else {
    snprintf(pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI), "%s", pCTX->mOrgReqURI);
    snprintf(pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI), "%s", bcmUtilGetDefIOI(bcmIOI_Type_2));
  }
  QALM_CALL_LOG(DEB3, fn, pCTX, "OrgReqURI[%s] ChrgReqURI[%s]", pCTX->mOrgReqURI,
                pCTX->mChrgReqURI);
  // The refusal comes after the iFC evaluation, so an application server may already have answered
  // an unregistered caller's call, which then never gets here. What is refused is routing such a
  // call to the next hop.
  if (!pCTX->mFlags.mIsRegistered) {
    QALM_CALL_LOG(MIN, fn, pCTX, "unregistered user not support");
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(403), FC_subs_absent);
    return;
  }
  // The event is handed on with the state change: SelectRoute and SendCall both read the NRC
  // answer from it again.
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SelectRoute);
}

}  // namespace

// Collects from the INVITE what the later states read from the context. Data that cannot be read
// is mostly left empty and the call goes on; failing to save the INVITE ends it with 500.
void qalmOrigCall_Null(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_Null";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  BcmBcsm::mIsBasicTransition(pEvt);
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (pEvt->mEvtId != bcmCallEvtId_Initiated || sip == nullptr) {
    ULOG(APP, MIN, "<%s> : Invalid Event(0x%08x:%s)", fn, static_cast<unsigned>(pEvt->mEvtId),
         STR_BcmEvtId(pEvt->mEvtId));
    return;
  }
  ULOG(APP, DEB0, "<%s> ================================================", fn);
  ULOG(APP, DEB0, "<%s>             NEW CALL                            ", fn);
  ULOG(APP, DEB0, "<%s> ================================================", fn);
  // The caller's leg is kept under mTermLegID, while mOrigLegID is for the outgoing leg saved in
  // qalmOrigSendEntry. Swapping them would attach later events to the wrong side.
  qalmCallSaveLeg(pCTX, g_QalmVar->mTermLegID, sip->mCallId);
  qalmCallSaveMsg(pCTX, sip->mMsgId);
  // The message is read back from the context because 0 there is how a failed save shows.
  SipMsgId msg = pCTX->mSaveMsg;
  if (msg == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "save INVITE fail");
    qalmCallPicFail(pEvt, pCTX, qalmOrigSc(500), FC_resource_unavailable);
    return;
  }
  bcmUtilSipAddr2DomAddr(&pCTX->mTpInfo.mRemoteAddr, &pCTX->mIncAddr);
  if (bcmSipMsgGetUEIP(msg, pCTX->mUEIP, sizeof(pCTX->mUEIP)) != uTrue) pCTX->mUEIP[0] = '\0';
  if (qalmMsgGetPUID(msg, pCTX->mPUID, &pCTX->mBcsm) != uTrue) pCTX->mPUID[0] = '\0';
  // Must come before the P-Charging-Vector header is removed below. The header is built anew from
  // mICID when the INVITE leaves.
  qalmCallSaveICID(pCTX, msg);
  if (bcmSipMsgGetUAInfo(msg, pCTX->mCgUAInfo, sizeof(pCTX->mCgUAInfo)) != uTrue)
    pCTX->mCgUAInfo[0] = '\0';
  qalmMsgRemoveHdr(msg, "P-Charging-Vector");
  qalmCallGetBindingInfo(pCTX, msg);
  if (bcmSipMsgGetSdpBody(msg, pCTX->mLocalSDP, sizeof(pCTX->mLocalSDP), nullptr) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "Get SDP fail");
  // The copy takes sizeof(mTrfUri) bytes out of this buffer, so that field must not grow larger
  // than CscfURI. An empty result means no TRF, and AnalyzeNumber then routes by the Request-URI.
  char trf[sizeof(CscfURI)] = {0};
  bcmSipMsgGetFeatureCaps(msg, trf, nullptr, nullptr, nullptr);
  trf[sizeof(trf) - 1] = '\0';
  memcpy(pCTX->mTrfUri, trf, sizeof(pCTX->mTrfUri));
  if (pCTX->mTrfUri[0] != '\0') QALM_CALL_LOG(MIN, fn, pCTX, "Get Trf URI = %s", pCTX->mTrfUri);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_AuthAttempt);
}

// The first run, on the state change, does the checks; later runs handle what arrives while the Cx
// query is open.
void qalmOrigCall_AuthAttempt(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_AuthAttempt";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmOrigAuthEntry(fn, pEvt, pCTX);
    return;
  }
  switch (pEvt->mEvtId) {
    case bcmCxEvtId_rsCxRegNotify:
      qalmOrigCxAnswer(fn, pEvt, pCTX);
      return;
    case bcmTimerEvtId_CxQuery:
      QALM_CALL_LOG(MIN, fn, pCTX, "Cx Query Timeout");
      qalmCallPicFail(pEvt, pCTX, qalmOrigSc(500), FC_temp_fail);
      return;
    // Unlike the timeout case, the timer is still running here and has to be stopped, or it would
    // fire into a call already being cancelled.
    case bcmCallEvtId_Canceled:
      qalmCallPicStopTimer(pCTX, BCSM_TIMER_CxQeury);
      qalmCallPicCancel(pEvt, pCTX);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

void qalmOrigCall_AnalyzeNumber(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_AnalyzeNumber";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    // Cleared first and set only once a TRF query has gone out, so the flag tells how this query
    // was routed. qalmOrigSendEntry rewrites Feature-Caps by it.
    pCTX->mFlags.mTrfRoute = 0;
    qalmOrigFlagClear(fn, pCTX, "TrfRoute");
    Boolean sent = uFalse;
    if (pCTX->mTrfUri[0] != '\0') {
      ULOG(APP, DEB3, "<%s> : routing for TRF-URI", fn);
      sent = qalmNrcTrfRouting(&pCTX->mBcsm, pCTX->mSaveMsg, pCTX->mCallingURI, pCTX->mTrfUri,
                               &pCTX->mTrcJobs);
      if (sent == uTrue) pCTX->mFlags.mTrfRoute = 1;
    } else {
      ULOG(APP, DEB3, "<%s> : routing for Request-URI", fn);
      sent = qalmNrcRouting(&pCTX->mBcsm, pCTX->mSaveMsg, pCTX->mCallingURI, &pCTX->mTrcJobs);
    }
    // Serves both kinds of query. The timer below is started only after a successful send.
    if (sent != uTrue) {
      QALM_CALL_LOG(MIN, fn, pCTX, "NRC query fail");
      qalmCallPicFail(pEvt, pCTX, qalmOrigSc(500), FC_routing_fail);
      return;
    }
    qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_NrcQeury);
    return;
  }
  switch (pEvt->mEvtId) {
    case bcmNrcEvtId_rsTran:
      qalmOrigNrcAnswer(fn, pEvt, pCTX);
      return;
    case bcmTimerEvtId_NrcQuery:
      QALM_CALL_LOG(MIN, fn, pCTX, "NRC query TIMEOUT");
      qalmCallPicFail(pEvt, pCTX, qalmOrigSc(500), FC_routing_fail);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicStopTimer(pCTX, BCSM_TIMER_NrcQeury);
      qalmCallPicCancel(pEvt, pCTX);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

// Passes straight through without waiting: it needs the NRC answer still in the event and copies
// what must outlive that event into the context.
void qalmOrigCall_SelectRoute(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_SelectRoute";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const CSCF_Tran_RS *rs = qalmCallPicNrc(pEvt);
  if (BcmBcsm::mIsBasicTransition(pEvt) != uTrue || rs == nullptr) {
    qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
    return;
  }
  pCTX->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
  pCTX->mOgtAddr = rs->mOgtAddr;
  ULOG(APP, DEB3, "<%s> : ogtAddr(%s)", fn, STR_T_domainAddr(&pCTX->mOgtAddr));
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SendCall);
}

namespace {

void qalmOrigSendEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const CSCF_Tran_RS *rs = qalmCallPicNrc(pEvt);
  if (pEvt->mEvtId != bcmNrcEvtId_rsTran || rs == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "not implemented event(%lx)",
                  static_cast<unsigned long>(pEvt->mEvtId));
    return;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  qalmUtilMakeTp_Send_Orig(&tp, rs, pCTX->mBcsm.mBcsmDir);
  SipMsgId msg = pCTX->mSaveMsg;
  // Ownership passes to the local msg, and the send below takes it in turn. Clearing the field
  // keeps later steps from using a message the context no longer owns.
  pCTX->mSaveMsg = 0;
  if (pCTX->mFlags.mTrfRoute) {
    qalmMsgRemoveHdr(msg, "Feature-Caps");
    bcmSipMsgSetFeatureCaps(msg, pCTX->mTrfUri, nullptr, bcmUtilGetDefNetID(), other_Iotl);
  }
  // Null already removed this header, but an INVITE returned by an application server replaces the
  // saved one and may bring its own. Removing it again leaves just the one set next.
  qalmMsgRemoveHdr(msg, "P-Charging-Vector");
  bcmSipMsgSetPChrgVector(msg, pCTX->mICID, nullptr, pCTX->mOrigIOI, nullptr, pCTX->mCha);
  // The From and To as sent are read now because the message is gone after the send.
  if (bcmSipMsgGetFromURI(msg, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue) != uTrue)
    pCTX->mTxCgURI[0] = '\0';
  if (bcmSipMsgGetToURI(msg, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue) != uTrue)
    pCTX->mTxCdURI[0] = '\0';
  ULOG(APP, DEB3, "<%s> : send INVITE", fn);
  // The send takes the message, also when it fails.
  bool tooLong = false;
  const SipCallId callId = qalmCallSendMsg_INVITE(pCTX, msg, &tp, &tooLong);
  if (callId == 0) {
    qalmCallPicSendFail(pEvt, pCTX, tooLong);
    return;
  }
  // Setup time and leg are recorded only for an INVITE that went out. The saved call id lets
  // qalmCallGetLegID match the responses to this leg.
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Setup]);
  qalmCallSaveLeg(pCTX, g_QalmVar->mOrigLegID, callId);
}

}  // namespace

void qalmOrigCall_SendCall(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_SendCall";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmOrigSendEntry(fn, pEvt, pCTX);
    return;
  }
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  switch (pEvt->mEvtId) {
    case bcmCallEvtId_Accepted:
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Alerting);
      return;
    // A call answered without earlier ringing goes straight to Active and skips Alerting.
    case bcmCallEvtId_Answered:
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Active);
      return;
    case bcmCallEvtId_Rejected:
    case bcmCallEvtId_Released:
      if (sip == nullptr) break;
      qalmCallPicRspCause(pCTX, qalmCallGetLegID(pCTX, sip->mCallId), sip->mMsgId, sip->mRspCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicCancel(pEvt, pCTX);
      return;
    // Both timeouts give the caller 408; the fail cause keeps no response at all apart from no
    // answer.
    case bcmCallEvtId_NoRespond:
      qalmCallPicFail(pEvt, pCTX, qalmOrigSc(408), FC_no_alert);
      return;
    case bcmCallEvtId_NoAnswer:
      qalmCallPicFail(pEvt, pCTX, qalmOrigSc(408), FC_no_answer);
      return;
    default:
      break;
  }
  qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
}
