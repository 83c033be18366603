// The terminating call BCSM from the INVITE for a served user until its target is decided:
// admission and checks, the indirect-PSI query and the callee's profile over Cx when not
// registered, and the ordering of the registered contacts with the forking mode.
#include <cstring>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"

namespace {

// INVITEs refused for overload: one CRIT line when it starts, then counts (UOutage).
UOutage sTermOverload(ulog::APP, ulog::CRIT,
                      "<qalmTermCall_AuthAttempt> : Overload control. result fail");

B_sipStatusCode qalmTermSc(int code) { return static_cast<B_sipStatusCode>(code); }

// P-Charging-Function-Addresses from the callee's profile, only when the INVITE has none: a
// second header would give the next hop two sets of charging addresses.
void qalmTermAddPcfa(BcmSCallCTX *pCTX) {
  CscfChrgAddr have;
  memset(&have, 0, sizeof(have));
  // A header already in the INVITE wins over the profile's. The saved message is changed in place,
  // so a second call for the same INVITE finds the header an earlier one added and does nothing.
  if (bcmSipMsgGetPChrgFnAddr(pCTX->mSaveMsg, &have) == uTrue) return;
  qalmCallAddPCFA(pCTX->mSaveMsg, pCTX);
}

// A callee not barred goes on to its iFCs.
void qalmTermBarring(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, bool addPcfa) {
  ULOG(APP, DEB3, "<%s> : check barring", fn);
  // uTrue here means the callee may be called, in spite of the function's name; any other result
  // ends the call with 404.
  if (qalmCallCheckBarring(pCTX) != uTrue) {
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(404), FC_called_barring);
    return;
  }
  // A registered callee passes false, since the entry step has already tried the profile. After a
  // Cx answer it is true, because the profile came only with that answer.
  if (addPcfa) qalmTermAddPcfa(pCTX);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_EvaliFC);
}

// Runs once, on entry to T_AuthAttempt. It ends in one of three ways: a failure, a move to the
// iFCs for a registered callee, or a wait for the PSI answer, which comes back as a later event of
// the same state.
void qalmTermAuthEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (sip == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Invalid event type(%lx)",
                  static_cast<unsigned long>(pEvt->mEvtId));
    return;
  }
  SipMsgId msg = pCTX->mSaveMsg;
  ULOG(APP, DEB3, "<%s> : check overload-control", fn);
  // A gap of 0 refuses the INVITE, and either gap is enough: with the control on, 1 and 0 refuse,
  // 1 and 1 admit. With the control off neither gap is asked, and after a refusing call gap the
  // CPU gap is not asked.
  if (bcmUtilCheckOVLC() == uTrue && (ccCallGap_INVITE() == 0 || ccCpuGap_INVITE() == 0)) {
    // The first refusal of an overload tells it; the others are counted.
    if (sTermOverload.hit()) QALM_CALL_LOG(CRIT, fn, pCTX, "Overload control. result fail");
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(503), FC_overload_st);
    return;
  }
  // Reached by each admitted INVITE, also with the control off, so that the next refusal counts as
  // the start of a new overload and is logged again.
  sTermOverload.ok();
  // Charged from here on: a call the overload control refused writes no record. The ATTEMPT
  // reads the INVITE as it came, before its change for a PBX.
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Attempt]);
  ULOG(APP, DEB3, "<%s> : send CDR[ATTEMPT]", fn);
  qalmCallSendCDR(pCTX, CallTicketType_ATTEMPT, msg);
  if (pCTX->mFlags.mIsWCardMatched) {
    ULOG(APP, DEB3, "<%s> : change message for PBX", fn);
    qalmMsgChg4PBX(msg, pCTX->mPUID);
  }
  ULOG(APP, DEB3, "<%s> : check session timer", fn);
  Boolean tooBrief = uFalse;
  // Only a check that succeeded and found the interval too brief refuses the call. If the check
  // itself fails, the call goes on.
  if (sipCallCheckSessExpires(sip->mCallId, msg, &tooBrief) == sipRtn_OK && tooBrief == uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "session interval too brief");
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(422), FC_protocol_error_unspecified);
    return;
  }
  qalmTermAddPcfa(pCTX);
  qalmMsgChkTopRoute(msg);
  ULOG(APP, DEB3, "<%s> : check registered or unregistered?", fn);
  if (qalmCallIsRegistered(pCTX) == uTrue) {
    pCTX->mFlags.mIsRegistered = 1;
    qalmTermBarring(fn, pEvt, pCTX, false);
    return;
  }
  // Must come before the callee is taken as unregistered: while the bindings are still loading, a
  // missing registration proves nothing, so the caller gets 503 instead of the unregistered
  // handling.
  if (qalmCallBindingsLoading(pCTX) == uTrue) {
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(503), FC_resource_unavailable);
    return;
  }
  pCTX->mFlags.mIsRegistered = 0;
  QALM_CALL_LOG(DEB0, fn, pCTX, "Check Indirect PSI. %s", pCTX->mChrgReqURI);
  // The query only starts here. Its answer arrives as bcmNrcEvtId_rsTran and goes to
  // qalmTermPsiAnswer, so nothing after this call may count on a route.
  if (qalmNrcCheckIndirectPSI(&pCTX->mBcsm, msg, &pCTX->mTrcJobs) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "NRC query fail. %s for Indirect PSI", pCTX->mOrgReqURI);
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(500), FC_routing_fail);
    return;
  }
  // Bounds the wait: if no answer stops this timer, bcmTimerEvtId_NrcQuery fails the call with
  // 500.
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_NrcQeury);
}

// The PSI check's answer: a route sends the call to the server that serves the identity; none
// asks the HSS for the callee's profile.
void qalmTermPsiAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const CSCF_Tran_RS *rs = qalmCallPicNrc(pEvt);
  // The timer is left running on purpose of the wait: an answer without body decides nothing, and
  // the call still ends by the timeout if no usable one follows.
  if (rs == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "routing answer without body. dropped");
    return;
  }
  qalmCallPicStopTimer(pCTX, BCSM_TIMER_NrcQeury);
  if (rs->mTodoNrc != TodoNrc_fail) {
    pCTX->mFlags.mIsIndirectPSI = 1;
    // The target is now fixed, so at the answer qalmTermRelActiveEntry does not pick an outgoing
    // leg from the forks, and it takes the terminating IOI from the response.
    pCTX->mFlags.mIsDetOrigLeg = 1;
    pCTX->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
    pCTX->mOgtAddr = rs->mOgtAddr;
    ULOG(APP, DEB3, "<%s> : indirect PSI.%s", fn, STR_T_domainAddr(&pCTX->mOgtAddr));
    // Goes straight to sending: barring, iFCs and contact ordering are passed over for an indirect
    // PSI.
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
    return;
  }
  // The precision limits the print to the field's size, so a text that fills mFailStr without a
  // terminator is not read past its end.
  QALM_CALL_LOG(DEB0, fn, pCTX, "Indirect PSI check fail.(%u: %.*s)",
                static_cast<unsigned>(rs->mFailCode), static_cast<int>(sizeof(rs->mFailStr)),
                rs->mFailStr);
  char key[128] = {0};
  // Stays null for an ordinary identity and for a wildcard one without a usable P-Profile-Key; the
  // query is made all the same.
  const char *wild = nullptr;
  if (pCTX->mFlags.mIsWCardMatched) {
    if (bcmSipMsgGetPProfileKey(pCTX->mSaveMsg, key, sizeof(key)) == uTrue && key[0] != '\0')
      wild = key;
    else
      QALM_CALL_LOG(MIN, fn, pCTX, "no P-Profile-Key for the wildcard identity");
  } else {
    ULOG(APP, DEB0, "<%s> : Try Unregister HSS", fn);
  }
  if (qalmCxGetProfile(&pCTX->mBcsm, cscfAssignType_UnregUser, pCTX->mPUID, &pCTX->mTrcJobs,
                       wild) != uTrue) {
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(500), FC_interworking_unspecified);
    return;
  }
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_CxQeury);
}

// Second wait of an unregistered callee. A usable profile leads on to the same barring check a
// registered callee gets; a refused one ends the call with a cause derived from the Cx failure
// code.
void qalmTermCxAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  CSCF_rsCxRegNotifyStruct *rs = qalmCallCxAnswer(fn, pEvt, pCTX);
  if (rs == nullptr) return;
  if (!qalmCallCxProfileOk(fn, pCTX, rs, true)) {
    bcmSetFailCause(pCTX, ccCxFailCode2FailCode(rs->mFailCode), causeLoc1_localSys);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
    return;
  }
  // Has to precede the barring check and the charging addresses, which both work from the context
  // this call fills from the answer.
  qalmCallRestore(fn, pCTX, rs);
  qalmTermBarring(fn, pEvt, pCTX, true);
}

}  // namespace

// Takes in a new INVITE: gathers into the context what later states need, strips the charging
// vector from the saved message, then moves to T_AuthAttempt. Missing optional headers leave empty
// fields; only a failed save ends the call.
void qalmTermCall_Null(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_Null";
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
  // The caller's leg is saved before anything can fail, because the final response in T_Disconnect
  // finds the call to answer through mTermLegID.
  qalmCallSaveLeg(pCTX, g_QalmVar->mTermLegID, sip->mCallId);
  qalmCallSaveMsg(pCTX, sip->mMsgId);
  SipMsgId msg = pCTX->mSaveMsg;
  if (msg == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "save INVITE fail");
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(500), FC_resource_unavailable);
    return;
  }
  bcmUtilSipAddr2DomAddr(&pCTX->mTpInfo.mRemoteAddr, &pCTX->mIncAddr);
  if (bcmSipMsgGetUEIP(msg, pCTX->mUEIP, sizeof(pCTX->mUEIP)) != uTrue) pCTX->mUEIP[0] = '\0';
  BcmSldExtInfo ext;
  // Zeroed so that without a DidUror instance no wildcard match is seen and the identity is read
  // from the INVITE.
  memset(&ext, 0, sizeof(ext));
  if (DidUror::sInstance != nullptr) DidUror::sInstance->mGetSldExtInfo(&ext);
  if (ext.mIsWCardMatched == uTrue) {
    pCTX->mFlags.mIsWCardMatched = 1;
    qalmCallCopyField(pCTX->mPUID, sizeof(pCTX->mPUID), ext.mVDN, sizeof(ext.mVDN));
  } else if (qalmMsgGetPUID(msg, pCTX->mPUID, &pCTX->mBcsm) != uTrue) {
    pCTX->mPUID[0] = '\0';
  }
  // This and the originating IOI have to be read before the P-Charging-Vector is removed below;
  // afterwards the saved message no longer holds them.
  qalmCallSaveICID(pCTX, msg);
  if (bcmSipMsgGetPChrgVector(msg, nullptr, nullptr, pCTX->mOrigIOI, nullptr, nullptr) != uTrue)
    pCTX->mOrigIOI[0] = '\0';
  if (bcmSipMsgGetPChrgFnAddr(msg, &pCTX->mChrgAddr) == uTrue) pCTX->mFlags.mIsHavePCFA = 1;
  snprintf(pCTX->mTermIOI, sizeof(pCTX->mTermIOI), "%s", bcmUtilGetDefIOI(bcmIOI_Type_2));
  if (bcmSipMsgGetUAInfo(msg, pCTX->mCgUAInfo, sizeof(pCTX->mCgUAInfo)) != uTrue)
    pCTX->mCgUAInfo[0] = '\0';
  qalmMsgRemoveHdr(msg, "P-Charging-Vector");
  qalmCallGetBindingInfo(pCTX, msg);
  // An INVITE without SDP is accepted; the miss is only logged.
  if (bcmSipMsgGetSdpBody(msg, pCTX->mLocalSDP, sizeof(pCTX->mLocalSDP), nullptr) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "Get SDP fail");
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_AuthAttempt);
}

// The first pass, on entry, does the checks and may start a query. Later events are the query
// answers, their timeouts or the caller's CANCEL, and each query in turn brings the call back
// here.
void qalmTermCall_AuthAttempt(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_AuthAttempt";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmTermAuthEntry(fn, pEvt, pCTX);
    return;
  }
  switch (pEvt->mEvtId) {
    case bcmNrcEvtId_rsTran:
      qalmTermPsiAnswer(fn, pEvt, pCTX);
      return;
    case bcmCxEvtId_rsCxRegNotify:
      qalmTermCxAnswer(fn, pEvt, pCTX);
      return;
    case bcmTimerEvtId_CxQuery:
      QALM_CALL_LOG(MIN, fn, pCTX, "Cx Query Timeout");
      qalmCallPicFail(pEvt, pCTX, qalmTermSc(500), FC_temp_fail);
      return;
    case bcmTimerEvtId_NrcQuery:
      QALM_CALL_LOG(MIN, fn, pCTX, "NRC query TIMEOUT");
      qalmCallPicFail(pEvt, pCTX, qalmTermSc(500), FC_routing_fail);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicStopTimer(pCTX, BCSM_TIMER_CxQeury);
      qalmCallPicCancel(pEvt, pCTX);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

void qalmTermCall_AnalyzeNumber(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_AnalyzeNumber";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) != uTrue) {
    qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
    return;
  }
  // Set when a server returned the INVITE with another Request-URI: that target stands, so the
  // callee's contacts are neither ordered nor forked.
  if (pCTX->mFlags.mIsDetOrigLeg) {
    ULOG(APP, DEB3, "<%s> : already determined target", fn);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SelectRoute);
    return;
  }
  ULOG(APP, DEB3, "<%s> : try feature preference", fn);
  if (!pCTX->mFlags.mIsRegistered && pCTX->mFlags.mIsIfcTriggering) {
    // The server that took the call in the callee's place needs no contact order.
    ULOG(APP, DEB3, "<%s> : Unreg Ifc Trigger", fn);
    qalmCallCheckFork(pCTX);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SelectRoute);
    return;
  }
  qalmCallHndlFeatPref(pCTX);
  ULOG(APP, DEB3, "<%s> : check forking", fn);
  qalmCallCheckFork(pCTX);
  // An unregistered callee gets this far only when no iFC triggering is marked; with no contact to
  // ring, the caller gets 480.
  if (!pCTX->mFlags.mIsRegistered) {
    QALM_CALL_LOG(MIN, fn, pCTX, "unregistered user not support");
    qalmCallPicFail(pEvt, pCTX, qalmTermSc(480), FC_subs_absent);
    return;
  }
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SelectRoute);
}
