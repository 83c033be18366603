// The originating call BCSM after the INVITE has left: ringing, answer, the caller's CANCEL,
// release and failure, and the announcement a failed call may get before its final response.
// Every leg still up is answered or released, the charging records follow each step, and the
// context goes one second after its last leg (a call never answered, on the loop's next step). A
// message built here and not taken by the call manager is deleted here; what a relaying or sending
// step took is not touched again.
#include <cstring>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

unsigned long qalmOrigRelUl(uint64_t v) { return static_cast<unsigned long>(v); }

bool qalmOrigRelIsSipClass(uint64_t evtId) { return ((evtId >> 32) & 0xF) != 0; }

bool qalmOrigRelIsReleaseEvt(uint64_t evtId) {
  return evtId == bcmCallEvtId_ReleaseCall || evtId == bcmCallEvtId_ReleaseCallByOper;
}

// The caller's side: the leg on which its INVITE arrived.
BcmLegID qalmOrigRelTermLeg() {
  return g_QalmVar != nullptr ? g_QalmVar->mTermLegID
                              : qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0);
}

// The call a leg holds, without the complaint of an empty slot.
SipCallId qalmOrigRelCallOf(BcmSCallCTX *pCTX, BcmLegID leg) {
  if (leg.value == 0) return 0;
  if (leg.mType == bcmLeg_physical && leg.mLeg <= LEG_TYPE_orig && !leg.mForked)
    return pCTX->mLegID[leg.mLeg];
  return qalmCallGetCallId(pCTX, leg);
}

// The leg of a call event's call; 0 (logged) for a call that is no leg of the context.
BcmLegID qalmOrigRelLegOf(const char *fn, BcmSCallCTX *pCTX, const BcmSipCallEvtInfo_ *sip) {
  BcmLegID leg;
  leg.value = 0;
  if (sip != nullptr && sip->mCallId != 0) leg = qalmCallGetLegID(pCTX, sip->mCallId);
  if (leg.value == 0) QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find IFC leg.. discared");
  return leg;
}

void qalmOrigRelRelay(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                      const BcmSipCallEvtInfo_ *sip) {
  ULOG(APP, DEB3, "<%s> : message proxying", fn);
  qalmCallProxy(pCTX, pEvt->mEvtId, leg, sip->mMsgId, sip->mMethod);
}

// A 2xx to the INVITE passed on, whether or not it crossed a CANCEL on its way.
void qalmOrigRelAnswer(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg,
                       const BcmSipCallEvtInfo_ *sip) {
  ULOG(APP, DEB3, "<%s> : message proxying", fn);
  qalmCallProxy(pCTX, bcmCallEvtId_Answered, leg, sip->mMsgId, sip->mMethod);
}

// A response to a CANCEL stays on its leg.
bool qalmOrigRelIsCancelRsp(const char *fn, BcmSCallCTX *pCTX, const BcmSipCallEvtInfo_ *sip) {
  if (sip->mMethod != sipMethod_CANCEL || sip->mRspCode == 0) return false;
  QALM_CALL_LOG(DEB0, fn, pCTX, "CANCEL %u response. Do not proxy",
                static_cast<unsigned>(sip->mRspCode));
  return true;
}

void qalmOrigRelRelayNoCancelRsp(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                                 const BcmSipCallEvtInfo_ *sip) {
  if (!qalmOrigRelIsCancelRsp(fn, pCTX, sip)) qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
}

void qalmOrigRelCdr(const char *fn, BcmSCallCTX *pCTX, B_CallTicketType type, SipMsgId msg) {
  const char *name = type == CallTicketType_START     ? "START"
                     : type == CallTicketType_INTERIM ? "INTERIM"
                     : type == CallTicketType_STOP    ? "STOP"
                     : type == CallTicketType_ATTEMPT ? "ATTEMPT"
                                                      : "CANCEL";
  ULOG(APP, DEB3, "<%s> : send CDR[%s]", fn, name);
  qalmCallSendCDR(pCTX, type, msg);
}

template <size_t N>
void qalmOrigRelCopy(char (&dst)[N], const char *src) {
  snprintf(dst, N, "%.*s", static_cast<int>(N - 1), src);
}

// The term-ioi (and, when cha is given, the charging parameter) of a response of leg: into the
// iFC leg's entry on a service leg, else into the context. false: the iFC leg cannot be read.
bool qalmOrigRelTermIOI(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipMsgId msg,
                        bool withCha) {
  char term[sizeof(CscfIOI) + 1] = {0};
  char cha[sizeof(CscfChaParm) + 1] = {0};
  // Without a vector the values kept so far stay.
  const bool have = msg != 0 && qalmMsgHaveHdr(msg, "P-Charging-Vector") == uTrue &&
                    bcmSipMsgGetPChrgVector(msg, nullptr, nullptr, nullptr, term, cha) == uTrue;
  term[sizeof(term) - 1] = '\0';
  cha[sizeof(cha) - 1] = '\0';
  if (leg.mType == bcmLeg_service) {
    BcmIFCLeg *ifc = qalmCallGetIFC(pCTX, leg);
    if (ifc == nullptr) {
      QALM_CALL_LOG(CRIT, fn, pCTX, "GetIFCLeg(%08x) fail", leg.value);
      return false;
    }
    if (!have) return true;
    qalmOrigRelCopy(ifc->mTermIOI[leg.mLeg], term);
    QALM_CALL_LOG(DEB3, fn, pCTX, "%s TermIOI(%s) OK", ifc->mAsSipUri, ifc->mTermIOI[leg.mLeg]);
    if (withCha) qalmOrigRelCopy(pCTX->mTermIOI, term);
  } else {
    if (!have) return true;
    qalmOrigRelCopy(pCTX->mTermIOI, term);
    QALM_CALL_LOG(DEB3, fn, pCTX, "TermIOI(%s) OK", pCTX->mTermIOI);
  }
  if (withCha) qalmOrigRelCopy(pCTX->mCha, cha);
  return true;
}

// The status of a final response this node builds: a cause without a valid final status (a
// fail code without its row leaves 0) is answered 500 rather than never.
uint16_t qalmOrigRelFinalStatus(const char *fn, BcmSCallCTX *pCTX) {
  const unsigned st = static_cast<unsigned>(pCTX->mRelCauseInd.mSipStatusCode);
  if (st >= 300 && st <= 699) return static_cast<uint16_t>(st);
  QALM_CALL_LOG(MIN, fn, pCTX, "invalid final status(%u) of %s. 500 sent", st,
                STR_B_failCode(pCTX->mRelCauseInd.mFailCode));
  return 500;
}

// The SIP call of a leg that can no longer be answered or released goes, and the leg with it.
void qalmOrigRelDropLeg(BcmSCallCTX *pCTX, BcmLegID leg, SipCallId callId) {
  if (callId != 0) sipCallTerm(callId);
  qalmCallTermLeg(pCTX, leg, uFalse);
}

// A saved message replaced by msg, which the context owns from now on.
void qalmOrigRelKeep(BcmSCallCTX *pCTX, SipMsgId msg) {
  if (pCTX->mSaveMsg != 0 && pCTX->mSaveMsg != msg) sipMsgDelete(pCTX->mSaveMsg);
  pCTX->mSaveMsg = msg;
}

// No leg left: the context goes after BCSM_TIMER_Terminated.
void qalmOrigRelCheckEnd(const char *fn, BcmSCallCTX *pCTX) {
  if (qalmCallIsTermAll(pCTX) != uTrue) return;
  QALM_CALL_LOG(DEB3, fn, pCTX, "Waiting for forking leg or ivr leg. Trace issue");
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_Terminated);
}

// What O_Abandon and O_Disconnect do alike with the events of their legs. false: not one of
// them.
bool qalmOrigRelFinalEvt(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                         const BcmSipCallEvtInfo_ *sip) {
  switch (pEvt->mEvtId) {
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
      if (leg.mType == bcmLeg_service && sip->mMethod == sipMethod_BYE)
        qalmCallEndServiceLegAtBye(fn, pCTX, leg, sip->mCallId);
      qalmOrigRelRelayNoCancelRsp(fn, pEvt, pCTX, leg, sip);
      return true;
    case bcmCallEvtId_GlareAnswered:
      qalmCallTermAckBye(fn, pCTX, leg, sip->mCallId, false);
      return true;
    case bcmCallEvtId_ReqTimeout:
      sipCallTerm(sip->mCallId);
      qalmCallTermLeg(pCTX, leg, uFalse);
      return true;
    case bcmCallEvtId_Terminated:
      qalmCallTermLeg(pCTX, leg, uFalse);
      return true;
    default:
      return false;
  }
}

// The final points' events that are no call events: the end timer frees the context; the rest
// is ignored. false: a call event.
bool qalmOrigRelOtherEvt(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, bool crit) {
  if (pEvt->mEvtId == bcmTimerEvtId_Terminated) {
    if (qalmCallRelEndOwed(fn, pCTX)) return true;
    if (pCTX->mBcsm.mBcsmPic == BCSM_PIC_O_Abandon) qalmCallRelCancelRecord(fn, pCTX);
    QALM_CALL_LOG(DEB3, fn, pCTX, "Terminate all context");
    qalmCallTermCTX(pCTX);
    return true;
  }
  if (qalmOrigRelIsSipClass(pEvt->mEvtId) && qalmCallPicSip(pEvt) != nullptr) return false;
  // As many as the peers send: the first of an outage is written, the others counted.
  static UOutage sIgnored(ulog::APP, ulog::CRIT, "<qalmOrigCall> : call events ignored");
  if (crit && sIgnored.hit())
    QALM_CALL_LOG(CRIT, fn, pCTX, "event(%lx) occurs..ignored", qalmOrigRelUl(pEvt->mEvtId));
  else if (!crit)
    QALM_CALL_LOG(DEB0, fn, pCTX, "event(%lx) occurs..ignored", qalmOrigRelUl(pEvt->mEvtId));
  return true;
}

}  // namespace

// ---- O_Alerting

void qalmOrigCall_Alerting(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_Alerting";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool entry = BcmBcsm::mIsBasicTransition(pEvt) == uTrue;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (sip == nullptr) {
    qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
    return;
  }
  const BcmLegID leg = qalmOrigRelLegOf(fn, pCTX, sip);
  if (leg.value == 0) return;
  qalmCallRelAlerting(fn, pEvt, pCTX, leg, sip, entry, "message proxying", BCSM_PIC_O_Active,
                      BCSM_PIC_O_Disconnect);
}

// ---- O_Active

namespace {

void qalmOrigRelActiveEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                            const BcmSipCallEvtInfo_ *sip) {
  ULOG(APP, DEB3, "evt->mEvtId = %d", static_cast<int>(static_cast<uint32_t>(pEvt->mEvtId)));
  Boolean running = uFalse;
  if (sipCallCheckSessTimer(sip->mCallId, &running) != sipRtn_OK) running = uFalse;
  ULOG(APP, DEB3, "<%s> : session timer isRunning(%u)", fn, static_cast<unsigned>(running));
  if (running == uTrue) pCTX->mFlags.mIsSessTimer = 1;
  const SipTpInfo *tp = qalmUtilGetTpInfo(pEvt);
  if (tp != nullptr) bcmUtilSipAddr2DomAddr(&tp->mRemoteAddr, &pCTX->mOgtAddr);
  const SipMsgId answer = sip->mMsgId;
  if (!qalmOrigRelTermIOI(fn, pCTX, leg, answer, true)) {
    qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail);
    return;
  }
  if (answer != 0) {
    qalmCallAddPCFA(answer, pCTX);
    if (bcmSipMsgGetUAInfo(answer, pCTX->mCdUAInfo, sizeof(pCTX->mCdUAInfo)) != uTrue)
      pCTX->mCdUAInfo[0] = '\0';
  }
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Answer]);
  qalmOrigRelCdr(fn, pCTX, CallTicketType_START, answer);
  qalmOrigRelAnswer(fn, pCTX, leg, sip);
  qalmCallSync(pCTX);
}

void qalmOrigRelInDialog(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                         const BcmSipCallEvtInfo_ *sip) {
  if (pEvt->mEvtId == bcmCallEvtId_SubReq && sip->mMethod == sipMethod_INVITE &&
      bcmUtilIsUse100ReINVITE() == uTrue &&
      qalmCallSndSubRsp(sip->mCallId, sipMethod_INVITE, static_cast<B_sipStatusCode>(100)) != uTrue)
    ULOG(APP, MIN, "FAIL qalmCallSndSubRsp(method:%s)", STR_SipMethod(sipMethod_INVITE, uTrue));
  if (pEvt->mEvtId == bcmCallEvtId_SubSuccRsp &&
      (sip->mMethod == sipMethod_UPDATE || bcmSipMsgIsSdpBody(sip->mMsgId) == uTrue))
    qalmOrigRelCdr(fn, pCTX, CallTicketType_INTERIM, sip->mMsgId);
  qalmOrigRelRelayNoCancelRsp(fn, pEvt, pCTX, leg, sip);
}

}  // namespace

void qalmOrigCall_Active(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_Active";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool entry = BcmBcsm::mIsBasicTransition(pEvt) == uTrue;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (sip == nullptr) {
    qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
    return;
  }
  const BcmLegID leg = qalmOrigRelLegOf(fn, pCTX, sip);
  if (leg.value == 0) return;
  if (entry) {
    qalmOrigRelActiveEntry(fn, pEvt, pCTX, leg, sip);
    return;
  }
  switch (pEvt->mEvtId) {
    case bcmCallEvtId_Accepted:
    case bcmCallEvtId_Ack:
    case bcmCallEvtId_ServerTrsTimeout:
      qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
      return;
    case bcmCallEvtId_GlareAnswered:
      // Through a server: the 2xx passed on crossed the server's CANCEL back to this node.
      if (!qalmCallRelTakeLateAnswer(fn, pCTX, leg, sip->mCallId, true)) return;
      [[fallthrough]];
    case bcmCallEvtId_Answered:
      if (!qalmOrigRelTermIOI(fn, pCTX, leg, sip->mMsgId, false)) {
        qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail);
        return;
      }
      qalmOrigRelAnswer(fn, pCTX, leg, sip);
      return;
    case bcmCallEvtId_Rejected:
      qalmCallPicRspCause(pCTX, leg, sip->mMsgId, sip->mRspCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicCancel(pEvt, pCTX);
      return;
    case bcmCallEvtId_Released:
      qalmCallRelByeCause(pCTX, leg, sip->mMsgId);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
      qalmOrigRelInDialog(fn, pEvt, pCTX, leg, sip);
      return;
    case bcmCallEvtId_No2xxAck:
    case bcmCallEvtId_SessExpired:
      bcmSetFailCause(pCTX, FC_protocol_error_unspecified, causeLoc1_localSys);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

// ---- O_Abandon

namespace {

void qalmOrigRelAbandonEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                             const BcmSipCallEvtInfo_ *sip) {
  if (pEvt->mPicPrev == BCSM_PIC_B_PlayAnn) {
    qalmCallRelSend487(fn, pCTX, qalmOrigRelTermLeg());
    return;
  }
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Release]);
  // Its record waits for the end: a 2xx may still answer the call.
  if (sip->mMsgId != 0) qalmCallSaveMsg(pCTX, sip->mMsgId);
  qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
  qalmCallSync(pCTX);
}

}  // namespace

void qalmOrigCall_Abandon(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_Abandon";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool entry = BcmBcsm::mIsBasicTransition(pEvt) == uTrue;
  if (qalmOrigRelOtherEvt(fn, pEvt, pCTX, false)) return;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  const BcmLegID leg = qalmOrigRelLegOf(fn, pCTX, sip);
  if (leg.value == 0) return;
  // A 2xx after the caller's CANCEL: passed on while the caller's INVITE (or the server's on the
  // way back) still waits, the call then answered; else ended here.
  const bool answer =
      pEvt->mEvtId == bcmCallEvtId_Answered || pEvt->mEvtId == bcmCallEvtId_GlareAnswered;
  if (entry) {
    qalmOrigRelAbandonEntry(fn, pEvt, pCTX, leg, sip);
  } else if (answer) {
    if (qalmCallRelTakeLateAnswer(fn, pCTX, leg, sip->mCallId, false)) {
      qalmCallRelAnsweredAfterCancel(fn, pEvt, pCTX, BCSM_PIC_O_Active);
      return;
    }
  } else if (!qalmOrigRelFinalEvt(fn, pEvt, pCTX, leg, sip)) {
    switch (pEvt->mEvtId) {
      case bcmCallEvtId_Accepted:
      case bcmCallEvtId_Ack:
      case bcmCallEvtId_Canceled:
      case bcmCallEvtId_NoRespond:
      case bcmCallEvtId_NoAnswer:
      case bcmCallEvtId_SessExpired:
        qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
        break;
      case bcmCallEvtId_Released:
        qalmCallRelRelayBye(fn, pCTX, pEvt->mEvtId, leg, sip);
        break;
      case bcmCallEvtId_Rejected:
        qalmOrigRelTermIOI(fn, pCTX, leg, sip->mMsgId, false);
        qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
        break;
      case bcmCallEvtId_SubReq:
      case bcmCallEvtId_SubProvRsp:
        qalmOrigRelRelayNoCancelRsp(fn, pEvt, pCTX, leg, sip);
        break;
      default:
        qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
        break;
    }
  }
  if (leg.mType == bcmLeg_physical) qalmOrigRelCheckEnd(fn, pCTX);
}

// ---- O_Disconnect

namespace {

// Builds the final response of leg q (the cause's status, PCFA, Reason, Retry-After for 503) and
// sends it, or keeps it for the announcement when it goes to the caller. true: the PIC moved.
bool qalmOrigRelAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID q) {
  const uint16_t status = qalmOrigRelFinalStatus(fn, pCTX);
  ULOG(APP, DEB3, "<%s> : final response(%u)", fn, static_cast<unsigned>(status));
  const SipCallId callId = qalmOrigRelCallOf(pCTX, q);
  if (callId == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "leg(%x) have no callId. no final response", q.value);
    return false;
  }
  SipMsgId rsp = 0;
  SipRtn rc = sipCallMakeRsp(callId, sipMethod_INVITE, status, &rsp);
  if (rc != sipRtn_OK || rsp == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Make %u response fail. err(%u:%s)", static_cast<unsigned>(status),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    qalmOrigRelDropLeg(pCTX, q, callId);
    return false;
  }
  qalmCallAddPCFA(rsp, pCTX);
  if (pCTX->mRelCauseInd.mQ850 != 0) bcmSipMsgSetReason(rsp, pCTX->mRelCauseInd.mQ850, nullptr);
  if (status == 503)
    bcmSipMsgSetRetryAfter(rsp, qalmRetryAfterOf(pCTX->mBcsm.mCtxId, pCTX->mRelCauseInd));
  qalmCallMarkCongestion(pCTX, rsp, status);
  // A retransmission of an INVITE refused and let go is refused again, charged once.
  if (sipMsgIsRepeat(rsp) != uTrue) qalmOrigRelCdr(fn, pCTX, CallTicketType_CANCEL, rsp);
  if (q == qalmOrigRelTermLeg() && qalmCallIsNeedPlayAnnm(pCTX, rsp) == uTrue) {
    ULOG(APP, DEB0, "<%s> : try play annoucement", fn);
    qalmOrigRelKeep(pCTX, rsp);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_B_PlayAnn);
    return true;
  }
  ULOG(APP, DEB3, "<%s> : reject call", fn);
  rc = sipCallReject(callId, rsp);
  if (rc != sipRtn_OK) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallReject(%lx,%lx) fail. err(%u:%s)", qalmOrigRelUl(callId),
                  qalmOrigRelUl(rsp), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(rsp);
    qalmOrigRelDropLeg(pCTX, q, callId);
  }
  return false;
}

// BYE on leg a, with the STOP record when asked.
void qalmOrigRelBye(const char *fn, BcmSCallCTX *pCTX, BcmLegID a, bool stop) {
  const SipCallId callId = qalmOrigRelCallOf(pCTX, a);
  if (callId == 0) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) have no callId. no BYE", a.value);
    return;
  }
  qalmCallRelSendReq(fn, pCTX, a, callId, sipMethod_BYE, stop, "release call");
}

// The pending INVITE this node sent on leg q is cancelled.
void qalmOrigRelCancel(const char *fn, BcmSCallCTX *pCTX, BcmLegID q) {
  const SipCallId callId = qalmOrigRelCallOf(pCTX, q);
  if (callId == 0) return;
  ULOG(APP, DEB3, "<%s> : cancel call", fn);
  qalmCallRelSendReq(fn, pCTX, q, callId, sipMethod_CANCEL, false, nullptr);
}

// The final response kept for the announcement, or one built now, goes to the caller.
void qalmOrigRelAfterAnn(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const BcmLegID t = qalmOrigRelTermLeg();
  const SipCallId callId = qalmOrigRelCallOf(pCTX, t);
  SipMsgId rsp = pCTX->mSaveMsg;
  pCTX->mSaveMsg = 0;
  if (callId == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "leg(%x) have no callId. no final response", t.value);
    if (rsp != 0) sipMsgDelete(rsp);
    return;
  }
  if (rsp == 0) {
    const uint16_t status = qalmOrigRelFinalStatus(fn, pCTX);
    const SipRtn rc = sipCallMakeRsp(callId, sipMethod_INVITE, status, &rsp);
    if (rc != sipRtn_OK || rsp == 0) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Make %u response fail. err(%u:%s)",
                    static_cast<unsigned>(status), static_cast<unsigned>(rc), STR_SipRtn(rc));
      qalmOrigRelDropLeg(pCTX, t, callId);
      return;
    }
  }
  if (pEvt->mEvtId == bcmPaEvtId_nfOperComplete && pEvt->mEvtInfo != nullptr &&
      pEvt->mEvtInfo->u.mPa.mMsg != nullptr &&
      static_cast<const CSCF_PA_OperComplete *>(pEvt->mEvtInfo->u.mPa.mMsg)->mResult != 0) {
    // Played: the caller has heard why; the response says normal release.
    qalmMsgRemoveHdr(rsp, "Reason");
    bcmSipMsgSetReason(rsp, CS_NORMAL_RELEASE, nullptr);
  }
  qalmCallRelReject(fn, pCTX, t, callId, rsp);
}

// A rejection about to reach the caller waits for the announcement of its fail code. true: the
// PIC moved.
bool qalmOrigRelRejectToAnn(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                            SipMsgId rejection) {
  if (!(qalmCallGetOppLegID(pCTX, leg) == qalmOrigRelTermLeg()) ||
      qalmCallIsNeedPlayAnnm(pCTX, rejection) != uTrue)
    return false;
  ULOG(APP, DEB0, "<%s> : try play announcement", fn);
  qalmCallSaveMsg(pCTX, rejection);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_B_PlayAnn);
  return true;
}

// The legs still up, by the point the call was in. true: the PIC moved.
bool qalmOrigRelEndLegs(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID evtLeg) {
  const B_bcsmPic prev = pEvt->mPicPrev;
  const BcmLegID t = qalmOrigRelTermLeg();
  const bool rel = qalmOrigRelIsReleaseEvt(pEvt->mEvtId);
  if (prev == BCSM_PIC_O_Null || prev == BCSM_PIC_O_AuthAttempt)
    return qalmOrigRelAnswer(fn, pEvt, pCTX, t);
  if (prev >= BCSM_PIC_O_Active && prev <= BCSM_PIC_O_Disconnect) {
    const BcmLegID a = rel || evtLeg.value == 0 ? t : evtLeg;
    qalmOrigRelBye(fn, pCTX, a, true);
    const BcmLegID b = qalmCallGetOppLegID(pCTX, a);
    if (b.value != 0) qalmOrigRelBye(fn, pCTX, b, false);
    return false;
  }
  if (prev < BCSM_PIC_O_EvaliFC || prev > BCSM_PIC_O_Alerting) return false;
  BcmLegID q;
  if (rel) {
    q = qalmCallGetOppLegID(pCTX, t);
    if (q.value == 0 || qalmOrigRelCallOf(pCTX, q) == 0) q = t;
  } else if (evtLeg.value != 0) {
    q = evtLeg;
  } else {
    q = qalmCallGetLastLegID(pCTX);
  }
  if (q.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "no leg left to answer");
    return false;
  }
  if (q.mLeg == LEG_TYPE_orig) {
    qalmOrigRelCancel(fn, pCTX, q);
    q = qalmCallGetOppLegID(pCTX, q);
    if (q.value == 0) return false;
  }
  return qalmOrigRelAnswer(fn, pEvt, pCTX, q);
}

void qalmOrigRelDisconnectEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  if (pEvt->mPicPrev == BCSM_PIC_B_PlayAnn) {
    qalmOrigRelAfterAnn(fn, pEvt, pCTX);
    qalmCallSync(pCTX);
    return;
  }
  // Only the first cause counts: this one when nothing was recorded.
  bcmSetSipNFailCause(pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail, causeLoc1_localSys,
                      uFalse);
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Release]);
  if (qalmOrigRelIsReleaseEvt(pEvt->mEvtId)) {
    pCTX->mFlags.mInitRelCall = 1;
    ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "InitRelCall", pCTX->mFlags.value);
  }
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  BcmLegID leg;
  leg.value = 0;
  if (sip != nullptr && sip->mCallId != 0) leg = qalmCallGetLegID(pCTX, sip->mCallId);
  if ((pEvt->mEvtId == bcmCallEvtId_Rejected || pEvt->mEvtId == bcmCallEvtId_Released) &&
      leg.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find IFC leg.. discared");
  } else if (pEvt->mEvtId == bcmCallEvtId_Rejected) {
    qalmOrigRelTermIOI(fn, pCTX, leg, sip->mMsgId, false);
    qalmOrigRelCdr(
        fn, pCTX, pEvt->mPicPrev == BCSM_PIC_O_Active ? CallTicketType_STOP : CallTicketType_CANCEL,
        sip->mMsgId);
    if (qalmOrigRelRejectToAnn(fn, pEvt, pCTX, leg, sip->mMsgId)) return;
    qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
  } else if (pEvt->mEvtId == bcmCallEvtId_Released) {
    qalmOrigRelCdr(fn, pCTX, CallTicketType_STOP, sip->mMsgId);
    qalmCallRelRelayBye(fn, pCTX, pEvt->mEvtId, leg, sip);
  } else if (qalmOrigRelEndLegs(fn, pEvt, pCTX, leg)) {
    return;
  }
  qalmCallSync(pCTX);
}

// A server whose INVITE toward the callee failed sends a new one on its service leg: the call
// goes back to number analysis with it.
void qalmOrigRelNewInvite(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                          const BcmSipCallEvtInfo_ *sip) {
  const SipCallId callId = sip->mCallId;
  const SipMsgId msg = sip->mMsgId;
  BcmUserInfo info;
  memset(&info, 0, sizeof(info));
  Boolean isOrig = uFalse;
  if (qalmMsgAnaylzeTopRoute(msg, &info, &isOrig) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmCallProcTopRoute() fail", fn);
    qalmCallReject(callId, 400);
    return;
  }
  qalmMsgChkTopRoute(msg);
  if (info.mSvcLeg != uTrue || info.mSvcLegId >= BCM_MAX_IFC_LEG) {
    ULOG(APP, MIN, "<%s> : It's not from service leg", fn);
    qalmCallReject(callId, 400);
    return;
  }
  const BcmLegID l = qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, info.mSvcLegId);
  BcmIFCLeg *ifc = qalmCallGetIFC(pCTX, l);
  if (ifc == nullptr) {
    ULOG(APP, MIN, "<%s> : It's not from service leg", fn);
    qalmCallReject(callId, 400);
    return;
  }
  const SipCallId old = ifc->mLegID[LEG_TYPE_term];
  if (old != 0) {
    SipCallState st = sipCallState_Null;
    const SipRtn rc = sipCallGetState(old, &st);
    const char *name = rc == sipRtn_OK ? STR_SipCallState(st) : STR_SipRtn(rc);
    if (rc == sipRtn_OK && st != sipCallState_Rejected) {
      QALM_CALL_LOG(MIN, fn, pCTX, "leg(%x) have already callId(%lx). %s", l.value,
                    qalmOrigRelUl(old), name);
      qalmCallReject(callId, 491);
      return;
    }
    // Rejected, or already gone from the call manager.
    QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) have old callId(%lx). terminate it %s", l.value,
                  qalmOrigRelUl(old), name);
    qalmOrigRelDropLeg(pCTX, l, old);
  }
  qalmMsgRemoveHdr(msg, "P-Charging-Vector");
  qalmCallSaveLeg(pCTX, l, callId);
  qalmCallSaveMsg(pCTX, msg);
  qalmOrigRelCdr(fn, pCTX, CallTicketType_ATTEMPT, msg);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_AnalyzeNumber);
}

}  // namespace

void qalmOrigCall_Disconnect(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_Disconnect";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmOrigRelDisconnectEntry(fn, pEvt, pCTX);
    // Every command of the entry may have failed, leaving no leg and no event to come.
    if (pEvt->mPic == BCSM_PIC_O_Disconnect) qalmOrigRelCheckEnd(fn, pCTX);
    return;
  }
  if (qalmOrigRelOtherEvt(fn, pEvt, pCTX, true)) return;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (pEvt->mEvtId == bcmCallEvtId_Initiated) {
    qalmOrigRelNewInvite(fn, pEvt, pCTX, sip);
    return;
  }
  const BcmLegID leg = qalmOrigRelLegOf(fn, pCTX, sip);
  if (leg.value == 0) return;
  if (!qalmOrigRelFinalEvt(fn, pEvt, pCTX, leg, sip)) {
    switch (pEvt->mEvtId) {
      case bcmCallEvtId_Rejected:
        qalmOrigRelTermIOI(fn, pCTX, leg, sip->mMsgId, false);
        if (qalmOrigRelRejectToAnn(fn, pEvt, pCTX, leg, sip->mMsgId)) return;
        qalmOrigRelRelayNoCancelRsp(fn, pEvt, pCTX, leg, sip);
        break;
      case bcmCallEvtId_Accepted:
      case bcmCallEvtId_Answered:
      case bcmCallEvtId_Ack:
      case bcmCallEvtId_Canceled:
      case bcmCallEvtId_No2xxAck:
      case bcmCallEvtId_NoRespond:
      case bcmCallEvtId_NoAnswer:
      case bcmCallEvtId_SessExpired:
        qalmOrigRelRelay(fn, pEvt, pCTX, leg, sip);
        break;
      case bcmCallEvtId_Released:
        qalmCallRelRelayBye(fn, pCTX, pEvt->mEvtId, leg, sip);
        break;
      case bcmCallEvtId_SubReq:
      case bcmCallEvtId_SubProvRsp:
        qalmOrigRelRelayNoCancelRsp(fn, pEvt, pCTX, leg, sip);
        break;
      default:
        qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
        return;
    }
  }
  if (leg.mType == bcmLeg_physical) qalmOrigRelCheckEnd(fn, pCTX);
}

// ---- B_PlayAnn

namespace {

void qalmOrigRelPlayEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  if (pCTX->mFlags.mIsIfcTriggering) {
    ULOG(APP, DEB3, "Trig call Ann no Play");
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  pCTX->mFlags.mPlayAnnm = 1;
  ULOG(APP, DEB3, "<%s> : request to play announcement", fn);
  if (bcmPaRqPlayAnn(pCTX->mBcsm.mCtxId, pCTX->mRelCauseInd.mFailCode,
                     pCTX->mFlags.mIsTrc ? uTrue : uFalse, &pCTX->mTrcJobs) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Request to play announcemennt. %s fail",
                  STR_B_failCode(pCTX->mRelCauseInd.mFailCode));
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
  }
}

// The media server's SDP to the caller as early media. false: it could not be sent.
bool qalmOrigRelEarlyMedia(const char *fn, BcmSCallCTX *pCTX, const CSCF_PA_SessEstablished *pa) {
  const SipCallId callId = qalmOrigRelCallOf(pCTX, qalmOrigRelTermLeg());
  SipMsgId rsp = 0;
  SipRtn rc = callId != 0 ? sipCallMakeRsp(callId, sipMethod_INVITE, 183, &rsp) : sipRtn_NotExist;
  if (rc != sipRtn_OK || rsp == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Make %u response fail. err(%u:%s)", 183u,
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  if (bcmSipMsgSetSdpBody(rsp, pa->mSDP) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Make message fail. SDP length(%u)",
                  static_cast<unsigned>(strnlen(pa->mSDP, sizeof(pa->mSDP))));
    sipMsgDelete(rsp);
    return false;
  }
  qalmCallAddPCFA(rsp, pCTX);
  rc = sipCallAccept(callId, rsp);
  if (rc != sipRtn_OK) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Send %u response fail. err(%u:%s)", 183u,
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(rsp);
    return false;
  }
  QALM_CALL_LOG(DEB0, fn, pCTX, "Send %u response OK", 183u);
  return true;
}

}  // namespace

void qalmOrigCall_PlayAnnm(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmOrigCall_PlayAnnm";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmOrigRelPlayEntry(fn, pEvt, pCTX);
    return;
  }
  const void *body = qalmCallIsClass(pEvt->mEvtId, bcmEvtClass_Pa) && pEvt->mEvtInfo != nullptr
                         ? pEvt->mEvtInfo->u.mPa.mMsg
                         : nullptr;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  switch (pEvt->mEvtId) {
    case bcmPaEvtId_nfSessEstablished: {
      if (body == nullptr) break;
      const auto *pa = static_cast<const CSCF_PA_SessEstablished *>(body);
      pCTX->mPaId = pa->mPaID;
      if (qalmOrigRelEarlyMedia(fn, pCTX, pa)) return;
      if (bcmPaRqCancelAnn(pCTX->mBcsm.mCtxId, pCTX->mPaId) != uTrue)
        QALM_CALL_LOG(MIN, fn, pCTX, "Request to cancel announcement. fail");
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    case bcmPaEvtId_nfOperComplete: {
      if (body == nullptr) break;
      const auto *pa = static_cast<const CSCF_PA_OperComplete *>(body);
      QALM_CALL_LOG(DEB0, fn, pCTX, "announcement operation result(%s)",
                    pa->mResult != 0 ? "success" : "fail");
      pCTX->mPaId = 0;
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    case bcmCallEvtId_Canceled: {
      if (sip == nullptr) break;
      // The caller's cancel replaces the cause that led to the announcement.
      bcmSetQ850Cause(pCTX, qalmCallRelQ850(sip->mMsgId), causeLoc1_cgUser, uTrue);
      ULOG(APP, DEB3, "<%s> : cancel playing announcement", fn);
      if (bcmPaRqCancelAnn(pCTX->mBcsm.mCtxId, pCTX->mPaId) != uTrue)
        QALM_CALL_LOG(MIN, fn, pCTX, "Request to cancel announcement. fail");
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Abandon);
      return;
    }
    case bcmCallEvtId_Terminated: {
      if (sip == nullptr || sip->mCallId == 0) break;
      const BcmLegID leg = qalmCallGetLegID(pCTX, sip->mCallId);
      if (leg.value != 0) qalmCallTermLeg(pCTX, leg, uFalse);
      return;
    }
    default:
      break;
  }
  qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
}
