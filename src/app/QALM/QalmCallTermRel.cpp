// The terminating call BCSM from the callee's first answer to the end of the context: alerting,
// the answer (the answering contact made the outgoing leg, the other forks cancelled, charging
// start), the caller's CANCEL across the forks, and the release - a final response to the
// caller before the answer, BYE on both legs after it - until every leg has ended.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Events a call does not take where they come (a peer's request or answer at the wrong time, on
// a leg gone): as many as the peers send, so the first of an outage is written, the others
// counted.
UOutage sTermEvtDropped(ulog::APP, ulog::CRIT, "<qalmTermCall> : call events not taken");

}  // namespace

#define QALM_TERM_DROPPED_LOG(fn, pCTX, ...)                               \
  do {                                                                     \
    if (sTermEvtDropped.hit()) QALM_CALL_LOG(CRIT, fn, pCTX, __VA_ARGS__); \
  } while (0)

namespace {

constexpr uint64_t kQalmTermRelTerminatedEvt = bcmEvtClass_Timer << 32 | BCSM_TIMER_Terminated;
// Posted with a forced move by the switch-over when it releases unstable calls.
constexpr uint64_t kQalmTermRelReleaseCallEvt = bcmCallEvtId_Base + 0x1a;

unsigned long qalmTermRelUl(uint64_t v) { return static_cast<unsigned long>(v); }

bool qalmTermRelIsRelease(uint64_t evt) {
  return evt == kQalmTermRelReleaseCallEvt || evt == bcmCallEvtId_ReleaseCallByOper;
}

// The event's leg; 0 when it carries no call of the context.
BcmLegID qalmTermRelLegOf(BcmSCallCTX *pCTX, const BcmSipCallEvtInfo_ *sip) {
  BcmLegID leg;
  leg.value = 0;
  if (sip != nullptr && sip->mCallId != 0) leg = qalmCallGetLegID(pCTX, sip->mCallId);
  return leg;
}

// The outgoing leg position: type, side and index compared, the fork mark not.
bool qalmTermRelIsOrigPos(BcmLegID leg) {
  const BcmLegID orig = g_QalmVar != nullptr ? g_QalmVar->mOrigLegID
                                             : qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
  return leg == orig;
}

BcmLegID qalmTermRelOrigLeg() {
  return g_QalmVar != nullptr ? g_QalmVar->mOrigLegID
                              : qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
}

void qalmTermRelRelay(const char *fn, BcmSCallCTX *pCTX, uint64_t evt, BcmLegID leg,
                      const BcmSipCallEvtInfo_ *sip, bool shortText = false) {
  if (shortText)
    ULOG(APP, DEB3, "<%s> : message proxying", fn);
  else
    ULOG(APP, DEB3, "<%s> : message proxying or event proxying", fn);
  qalmCallProxy(pCTX, evt, leg, sip != nullptr ? sip->mMsgId : 0,
                sip != nullptr ? sip->mMethod : sipMethod_INVITE);
}

void qalmTermRelFlagSet(const char *fn, const char *name, uint32_t flags) {
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, name, flags);
}

// Every leg has ended: the context goes a second later (never answered: on the next step).
void qalmTermRelWaitEnd(const char *fn, BcmSCallCTX *pCTX, const char *text) {
  if (qalmCallIsTermAll(pCTX) != uTrue) return;
  QALM_CALL_LOG(DEB3, fn, pCTX, "%s", text);
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_Terminated);
}

void qalmTermRelCopy(char *dst, size_t dstLen, const char *src, size_t fieldLen) {
  snprintf(dst, dstLen, "%.*s", static_cast<int>(strnlen(src, fieldLen)), src);
}

// The caller's INVITE answered with the cause's status and its charging headers.
void qalmTermRelFinalRsp(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg) {
  const SipCallId call = qalmCallGetCallId(pCTX, leg);
  if (call == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "leg(%x) have no call. no final response", leg.value);
    return;
  }
  unsigned status = static_cast<unsigned>(pCTX->mRelCauseInd.mSipStatusCode);
  // A cause whose row was missing leaves no status; a final failure must be 300 to 699.
  if (status < 300 || status > 699) {
    QALM_CALL_LOG(MIN, fn, pCTX, "final response(%u) out of range. 500 sent", status);
    status = 500;
  }
  ULOG(APP, DEB3, "<%s> : final response(%u)", fn, status);
  SipMsgId rsp = 0;
  SipRtn rc = sipCallMakeRsp(call, sipMethod_INVITE, static_cast<unsigned short>(status), &rsp);
  if (rc != sipRtn_OK || rsp == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Make %u response fail. err(%u:%s)", status,
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipCallTerm(call);
    qalmCallTermLeg(pCTX, leg, uFalse);
    return;
  }
  qalmCallAddPCFA(rsp, pCTX);
  char icid[sizeof(pCTX->mICID) + 1], orig[sizeof(pCTX->mOrigIOI) + 1];
  char term[sizeof(pCTX->mTermIOI) + 1], cha[sizeof(pCTX->mCha) + 1];
  qalmTermRelCopy(icid, sizeof(icid), pCTX->mICID, sizeof(pCTX->mICID));
  qalmTermRelCopy(orig, sizeof(orig), pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI));
  qalmTermRelCopy(term, sizeof(term), pCTX->mTermIOI, sizeof(pCTX->mTermIOI));
  qalmTermRelCopy(cha, sizeof(cha), pCTX->mCha, sizeof(pCTX->mCha));
  bcmSipMsgSetPChrgVector(rsp, icid, nullptr, orig, term, cha);
  bcmSipMsgSetReason(rsp, pCTX->mRelCauseInd.mQ850, nullptr);
  if (status == 503)
    bcmSipMsgSetRetryAfter(rsp, qalmRetryAfterOf(pCTX->mBcsm.mCtxId, pCTX->mRelCauseInd));
  qalmCallMarkCongestion(pCTX, rsp, static_cast<uint16_t>(status));
  // A retransmission of an INVITE refused and let go is refused again, charged once.
  if (sipMsgIsRepeat(rsp) != uTrue) {
    ULOG(APP, DEB3, "<%s> : send CDR[CANCEL]", fn);
    qalmCallSendCDR(pCTX, CallTicketType_CANCEL, rsp);
  }
  ULOG(APP, DEB3, "<%s> : reject call", fn);
  rc = sipCallReject(call, rsp);
  if (rc == sipRtn_OK) return;
  QALM_CALL_LOG(MIN, fn, pCTX, "sipCallReject(%lx,%lx) fail. err(%u:%s)", qalmTermRelUl(call),
                qalmTermRelUl(rsp), static_cast<unsigned>(rc), STR_SipRtn(rc));
  sipMsgDelete(rsp);
  sipCallTerm(call);
  qalmCallTermLeg(pCTX, leg, uFalse);
}

}  // namespace

// ---- alerting

void qalmTermCall_Alerting(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_Alerting";
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool entry = BcmBcsm::mIsBasicTransition(pEvt) == uTrue;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  const BcmLegID leg = qalmTermRelLegOf(pCTX, sip);
  if (leg.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
    return;
  }
  qalmCallRelAlerting(fn, pEvt, pCTX, leg, sip, entry, "message proxying or event proxying",
                      BCSM_PIC_T_Active, BCSM_PIC_T_Disconnect);
}

// ---- answered

namespace {

void qalmTermRelActiveEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  BcmLegID leg = qalmTermRelLegOf(pCTX, sip);
  ULOG(APP, DEB3, "evt->mEvtId = %d", static_cast<int>(pEvt->mEvtId));
  if (leg.value == 0) {
    QALM_TERM_DROPPED_LOG(fn, pCTX, "%s", "Cannot find leg.. discared");
    return;
  }
  const SipCallId call = sip->mCallId;
  const SipMsgId msg = sip->mMsgId;
  Boolean running = uFalse;
  if (sipCallCheckSessTimer(call, &running) != sipRtn_OK) running = uFalse;
  ULOG(APP, DEB3, "<%s> : session timer isRunning(%u)", fn, static_cast<unsigned>(running));
  if (running == uTrue) {
    pCTX->mFlags.mIsSessTimer = 1;
    qalmTermRelFlagSet(fn, "IsSessTimer", pCTX->mFlags.value);
  }
  const SipTpInfo *tp = qalmUtilGetTpInfo(pEvt);
  if (tp != nullptr) bcmUtilSipAddr2DomAddr(&tp->mRemoteAddr, &pCTX->mOgtAddr);
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Answer]);
  char term[sizeof(pCTX->mTermIOI)] = {0};
  char cha[sizeof(pCTX->mCha)] = {0};
  if (msg != 0 && bcmSipMsgGetPChrgVector(msg, nullptr, nullptr, nullptr, term, cha) == uTrue) {
    if (cha[0] != '\0') memcpy(pCTX->mCha, cha, sizeof(pCTX->mCha));
    if (pCTX->mFlags.mIsDetOrigLeg && term[0] != '\0')
      memcpy(pCTX->mTermIOI, term, sizeof(pCTX->mTermIOI));
  }
  if (!pCTX->mFlags.mIsDetOrigLeg && !pCTX->mFlags.mIsTermToAS) {
    qalmCallDetOrigLeg(pCTX, leg);
    leg = qalmCallGetLegID(pCTX, call);
  }
  if (pCTX->mFlags.mIsParallelFork) {
    ULOG(APP, DEB3, "<%s> : cancel other legs", fn);
    qalmCallCancelFork(pCTX);
  }
  if (msg != 0 && bcmSipMsgGetUAInfo(msg, pCTX->mCdUAInfo, sizeof(pCTX->mCdUAInfo)) != uTrue)
    pCTX->mCdUAInfo[0] = '\0';
  ULOG(APP, DEB3, "<%s> : send CDR[START]", fn);
  qalmCallSendCDR(pCTX, CallTicketType_START, msg);
  // The answer, whether or not it crossed a CANCEL on its way.
  if (leg.value != 0) qalmTermRelRelay(fn, pCTX, bcmCallEvtId_Answered, leg, sip, true);
  qalmCallSync(pCTX);
}

void qalmTermRelActiveSub(const char *fn, BcmSCallCTX *pCTX, uint64_t evt, BcmLegID leg,
                          const BcmSipCallEvtInfo_ *sip) {
  if (evt == bcmCallEvtId_SubReq && sip->mMethod == sipMethod_INVITE &&
      bcmUtilIsUse100ReINVITE() == uTrue &&
      qalmCallSndSubRsp(sip->mCallId, sipMethod_INVITE, static_cast<B_sipStatusCode>(100)) != uTrue)
    ULOG(APP, MIN, "FAIL qalmCallSndSubRsp(method:%s)", STR_SipMethod(sipMethod_INVITE, uFalse));
  if (evt == bcmCallEvtId_SubSuccRsp && sip->mMsgId != 0 &&
      (bcmSipMsgIsSdpBody(sip->mMsgId) == uTrue || sip->mMethod == sipMethod_UPDATE)) {
    ULOG(APP, DEB3, "<%s> : send CDR[INTERIM]", fn);
    qalmCallSendCDR(pCTX, CallTicketType_INTERIM, sip->mMsgId);
  }
  // A CANCEL of a re-INVITE is passed on; the answer to one is not.
  if (sip->mMethod == sipMethod_CANCEL && sip->mRspCode != 0) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "CANCEL %u response. Do not proxy",
                  static_cast<unsigned>(sip->mRspCode));
    return;
  }
  qalmTermRelRelay(fn, pCTX, evt, leg, sip);
}

// What a fork cancelled at the answer still sends: a provisional answer or a final failure
// crossing the CANCEL, the 487, the CANCEL's own answer.
bool qalmTermRelForkGivenUp(uint64_t evt, const BcmSipCallEvtInfo_ *sip) {
  if (evt == bcmCallEvtId_Accepted || evt == bcmCallEvtId_Rejected) return true;
  return (evt == bcmCallEvtId_SubSuccRsp || evt == bcmCallEvtId_SubFailRsp) &&
         sip->mMethod == sipMethod_CANCEL;
}

void qalmTermRelActiveEvent(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const uint64_t evt = pEvt->mEvtId;
  ULOG(APP, DEB3, "evt->mEvtId = %d", static_cast<int>(evt));
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  const BcmLegID leg = qalmTermRelLegOf(pCTX, sip);
  if (leg.value == 0) {
    QALM_TERM_DROPPED_LOG(fn, pCTX, "Not implemented event(%x)", static_cast<unsigned>(evt));
    return;
  }
  if (leg.mType == bcmLeg_physical && leg.mForked) {
    ULOG(APP, DEB3, "<%s> : fork leg event...", fn);
    if (evt == bcmCallEvtId_Terminated)
      qalmCallTermLeg(pCTX, leg, uFalse);
    else if (evt == bcmCallEvtId_GlareAnswered)
      qalmCallTermAckBye(fn, pCTX, leg, sip->mCallId, true);
    else if (qalmTermRelForkGivenUp(evt, sip))
      // Each fork cancelled at the answer sends these; the transaction layer ACKs its failure.
      QALM_CALL_LOG(DEB0, fn, pCTX, "Evt(%s) leg(%x) of a fork cancelled at the answer",
                    STR_BcmEvtId(evt), leg.value);
    else
      QALM_TERM_DROPPED_LOG(fn, pCTX, "Evt(%s) leg(%x) is discarded", STR_BcmEvtId(evt), leg.value);
    return;
  }
  switch (evt) {
    case bcmCallEvtId_Accepted:
    case bcmCallEvtId_Ack:
    case bcmCallEvtId_ServerTrsTimeout:
      qalmTermRelRelay(fn, pCTX, evt, leg, sip);
      return;
    case bcmCallEvtId_Rejected:
      ULOG(APP, DEB3, " T EvtID = %d", static_cast<int>(evt));
      qalmCallPicRspCause(pCTX, leg, sip->mMsgId, sip->mRspCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    case bcmCallEvtId_GlareAnswered:
      // Through a server: the 2xx passed on crossed the server's CANCEL back to this node.
      if (!qalmCallRelTakeLateAnswer(fn, pCTX, leg, sip->mCallId, true)) return;
      [[fallthrough]];
    case bcmCallEvtId_Answered: {
      char term[sizeof(pCTX->mTermIOI)] = {0};
      if (sip->mMsgId != 0)
        bcmSipMsgGetPChrgVector(sip->mMsgId, nullptr, nullptr, nullptr, term, nullptr);
      if (leg.mType == bcmLeg_service) {
        BcmIFCLeg *ifc = qalmCallGetIFC(pCTX, leg);
        if (ifc == nullptr) {
          QALM_CALL_LOG(CRIT, fn, pCTX, "GetIFCLeg(%08x) fail", leg.value);
          qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail);
          return;
        }
        memcpy(ifc->mTermIOI[leg.mLeg], term, sizeof(ifc->mTermIOI[leg.mLeg]));
        QALM_CALL_LOG(DEB3, fn, pCTX, "%s TermIOI(%s) OK",
                      leg.mLeg == LEG_TYPE_term ? "LEG_TYPE_term" : "LEG_TYPE_orig", term);
      } else {
        QALM_CALL_LOG(DEB3, fn, pCTX, "TermIOI(%s) OK", term);
      }
      qalmTermRelRelay(fn, pCTX, bcmCallEvtId_Answered, leg, sip);
      return;
    }
    case bcmCallEvtId_Canceled:
      qalmCallPicCancel(pEvt, pCTX);
      return;
    case bcmCallEvtId_Released:
      qalmCallRelByeCause(pCTX, leg, sip->mMsgId);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
      qalmTermRelActiveSub(fn, pCTX, evt, leg, sip);
      return;
    case bcmCallEvtId_No2xxAck:
    case bcmCallEvtId_SessExpired:
      bcmSetFailCause(pCTX, FC_protocol_error_unspecified, causeLoc1_localSys);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    default:
      QALM_TERM_DROPPED_LOG(fn, pCTX, "Not implemented event(%x)", static_cast<unsigned>(evt));
      return;
  }
}

}  // namespace

void qalmTermCall_Active(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_Active";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmTermRelActiveEntry(fn, pEvt, pCTX);
    return;
  }
  qalmTermRelActiveEvent(fn, pEvt, pCTX);
}

// ---- the caller's CANCEL

namespace {

bool qalmTermRelHasSipClass(uint64_t evt) {
  const uint64_t cls = evt >> 32;
  return (cls & (bcmEvtClass_Tr | bcmEvtClass_Reg | bcmEvtClass_Subs | bcmEvtClass_Call)) != 0;
}

// What a fork leg reports once the caller's side is being released: its end clears it, the
// last final failure (no other fork left to answer, RFC 3261 16.7) becomes the outgoing leg's
// and is relayed.
void qalmTermRelForkEvent(const char *fn, BcmSCallCTX *pCTX, uint64_t evt, BcmLegID leg,
                          const BcmSipCallEvtInfo_ *sip, bool first) {
  ULOG(APP, DEB3, "<%s> : forked leg event", fn);
  if (evt == bcmCallEvtId_Terminated) {
    qalmCallTermLeg(pCTX, leg, uFalse);
    return;
  }
  if (evt == bcmCallEvtId_GlareAnswered) {
    // Left unanswered the callee would keep its session.
    qalmCallTermAckBye(fn, pCTX, leg, sip->mCallId, false);
    return;
  }
  // Another fork may still answer 2xx, which the caller would then get.
  if (first && evt == bcmCallEvtId_Rejected && !pCTX->mFlags.mIsDetOrigLeg &&
      qalmCallRelBranchPending(pCTX, qalmCallGetOppLegID(pCTX, qalmTermRelOrigLeg()))) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) failed. other forks still to answer", leg.value);
    return;
  }
  if (first && !pCTX->mFlags.mIsDetOrigLeg) {
    ULOG(APP, DEB3, "<%s> : receive first event", fn);
    qalmCallTermLeg(pCTX, leg, uFalse);
    qalmCallSaveLeg(pCTX, qalmTermRelOrigLeg(), sip->mCallId);
    pCTX->mFlags.mIsDetOrigLeg = 1;
    qalmTermRelFlagSet(fn, "IsDetOrigLeg", pCTX->mFlags.value);
    qalmTermRelRelay(fn, pCTX, evt, qalmTermRelOrigLeg(), sip);
    return;
  }
  QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) is discarded", leg.value);
}

void qalmTermRelNoProxyCancel(const char *fn, BcmSCallCTX *pCTX, const BcmSipCallEvtInfo_ *sip) {
  QALM_CALL_LOG(DEB0, fn, pCTX, "CANCEL %u response. Do not proxy",
                static_cast<unsigned>(sip->mRspCode));
}

// The events of T_Abandon and T_Disconnect on legs other than forks. uFalse: not handled.
bool qalmTermRelEndingEvent(const char *fn, BcmSCallCTX *pCTX, uint64_t evt, BcmLegID leg,
                            const BcmSipCallEvtInfo_ *sip) {
  switch (evt) {
    case bcmCallEvtId_ReqTimeout:
      sipCallTerm(sip->mCallId);
      qalmCallTermLeg(pCTX, leg, uFalse);
      return true;
    case bcmCallEvtId_Terminated:
      qalmCallTermLeg(pCTX, leg, uFalse);
      return true;
    case bcmCallEvtId_GlareAnswered:
      qalmCallTermAckBye(fn, pCTX, leg, sip->mCallId, false);
      return true;
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
      if (leg.mType == bcmLeg_service && sip->mMethod == sipMethod_BYE)
        qalmCallEndServiceLegAtBye(fn, pCTX, leg, sip->mCallId);
      if (sip->mMethod == sipMethod_CANCEL) {
        qalmTermRelNoProxyCancel(fn, pCTX, sip);
        return true;
      }
      qalmTermRelRelay(fn, pCTX, evt, leg, sip);
      return true;
    default:
      return false;
  }
}

}  // namespace

void qalmTermCall_Abandon(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_Abandon";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const uint64_t evt = pEvt->mEvtId;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Release]);
    // Its record waits for the end: a branch's 2xx may still answer the call.
    if (sip != nullptr && sip->mMsgId != 0) qalmCallSaveMsg(pCTX, sip->mMsgId);
    const BcmLegID leg = qalmTermRelLegOf(pCTX, sip);
    const BcmLegID opp = leg.value != 0 ? qalmCallGetOppLegID(pCTX, leg) : leg;
    if (opp.value == 0) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
    } else if (qalmTermRelIsOrigPos(opp) && !pCTX->mFlags.mIsDetOrigLeg) {
      ULOG(APP, DEB3, "<%s> : cancel forked leg", fn);
      qalmCallCancelFork(pCTX);
    } else {
      qalmTermRelRelay(fn, pCTX, bcmCallEvtId_Canceled, leg, sip);
    }
    qalmCallSync(pCTX);
    return;
  }
  if (evt == kQalmTermRelTerminatedEvt) {
    if (qalmCallRelEndOwed(fn, pCTX)) return;
    qalmCallRelCancelRecord(fn, pCTX);
    QALM_CALL_LOG(DEB3, fn, pCTX, "Terminate all context");
    qalmCallTermCTX(pCTX);
    return;
  }
  if (!qalmTermRelHasSipClass(evt)) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "event(%lx) occurs..ignored", qalmTermRelUl(evt));
    return;
  }
  const BcmLegID leg = qalmTermRelLegOf(pCTX, sip);
  if (leg.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
    return;
  }
  // A 2xx after the caller's CANCEL: passed on while the caller's INVITE (or the server's on the
  // way back) still waits, the call then answered; else ended here.
  const bool answer = evt == bcmCallEvtId_Answered || evt == bcmCallEvtId_GlareAnswered;
  if (answer && qalmCallRelTakeLateAnswer(fn, pCTX, leg, sip->mCallId, false)) {
    qalmCallRelAnsweredAfterCancel(fn, pEvt, pCTX, BCSM_PIC_T_Active);
    return;
  }
  if (leg.mType == bcmLeg_physical && leg.mForked) {
    if (!answer) qalmTermRelForkEvent(fn, pCTX, evt, leg, sip, evt == bcmCallEvtId_Rejected);
    if (qalmCallIsTermAll(pCTX) == uTrue && qalmCallHaveOtherFork(pCTX, leg) != uTrue) {
      QALM_CALL_LOG(DEB3, fn, pCTX, "no more wait. because all terminated");
      qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_Terminated);
    }
    return;
  }
  if (!answer && !qalmTermRelEndingEvent(fn, pCTX, evt, leg, sip)) {
    switch (evt) {
      case bcmCallEvtId_Accepted:
      case bcmCallEvtId_Ack:
      case bcmCallEvtId_Canceled:
      case bcmCallEvtId_NoRespond:
      case bcmCallEvtId_NoAnswer:
      case bcmCallEvtId_SessExpired:
        qalmTermRelRelay(fn, pCTX, evt, leg, sip);
        break;
      case bcmCallEvtId_Released:
        qalmCallRelRelayBye(fn, pCTX, evt, leg, sip);
        break;
      case bcmCallEvtId_Rejected:
      case bcmCallEvtId_SubReq:
      case bcmCallEvtId_SubProvRsp:
        if (sip->mMethod == sipMethod_CANCEL)
          qalmTermRelNoProxyCancel(fn, pCTX, sip);
        else
          qalmTermRelRelay(fn, pCTX, evt, leg, sip);
        break;
      default:
        qalmCallPicNotImpl(fn, pCTX, evt);
        break;
    }
  }
  if (leg.mType == bcmLeg_physical)
    qalmTermRelWaitEnd(fn, pCTX, "Waiting for forking leg or ivr leg");
}

// ---- release

namespace {

// The legs of a call in set-up: the outgoing side cancelled, the caller's side answered.
void qalmTermRelSetupLegs(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg) {
  if (leg.mLeg == LEG_TYPE_orig) {
    if (qalmTermRelIsOrigPos(leg) &&
        (pCTX->mFlags.mIsSequentialFork || pCTX->mFlags.mIsParallelFork)) {
      ULOG(APP, DEB3, "<%s> : cancel forked leg", fn);
      qalmCallCancelFork(pCTX);
    } else {
      ULOG(APP, DEB3, "<%s> : cancel call", fn);
      const SipCallId call = qalmCallGetCallId(pCTX, leg);
      if (call != 0) qalmCallRelSendReq(fn, pCTX, leg, call, sipMethod_CANCEL, false, nullptr);
    }
    leg = qalmCallGetOppLegID(pCTX, leg);
  }
  qalmTermRelFinalRsp(fn, pCTX, leg);
}

// An answered call: BYE on the first leg with the STOP ticket, then on its opposite leg.
void qalmTermRelAnsweredLegs(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg) {
  ULOG(APP, DEB3, "<%s> : release call", fn);
  const BcmLegID opp = qalmCallGetOppLegID(pCTX, leg);
  SipCallId call = qalmCallGetCallId(pCTX, leg);
  if (call != 0) qalmCallRelSendReq(fn, pCTX, leg, call, sipMethod_BYE, true, nullptr);
  if (opp.value == 0) return;
  ULOG(APP, DEB3, "<%s> : release call", fn);
  call = qalmCallGetCallId(pCTX, opp);
  if (call != 0) qalmCallRelSendReq(fn, pCTX, opp, call, sipMethod_BYE, false, nullptr);
}

void qalmTermRelDiscEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const uint64_t evt = pEvt->mEvtId;
  const B_bcsmPic prev = pEvt->mPicPrev;
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  bcmSetSipNFailCause(pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail, causeLoc1_localSys,
                      uFalse);
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Release]);
  if (qalmTermRelIsRelease(evt)) {
    pCTX->mFlags.mInitRelCall = 1;
    qalmTermRelFlagSet(fn, "InitRelCall", pCTX->mFlags.value);
  }
  const BcmLegID evtLeg = qalmTermRelIsRelease(evt) ? BcmLegID{0} : qalmTermRelLegOf(pCTX, sip);
  if (evt == bcmCallEvtId_Rejected && evtLeg.value != 0) {
    if (prev == BCSM_PIC_T_Active) {
      ULOG(APP, DEB3, "<%s> : send CDR[STOP]", fn);
      qalmCallSendCDR(pCTX, CallTicketType_STOP, sip->mMsgId);
    } else {
      ULOG(APP, DEB3, "<%s> : send CDR[CANCEL]", fn);
      qalmCallSendCDR(pCTX, CallTicketType_CANCEL, sip->mMsgId);
    }
    qalmTermRelRelay(fn, pCTX, evt, evtLeg, sip);
  } else if (evt == bcmCallEvtId_Released && evtLeg.value != 0) {
    ULOG(APP, DEB3, "<%s> : send CDR[STOP]", fn);
    qalmCallSendCDR(pCTX, CallTicketType_STOP, sip->mMsgId);
    qalmCallRelRelayBye(fn, pCTX, evt, evtLeg, sip);
  } else if (prev < BCSM_PIC_T_EvaliFC) {
    qalmTermRelFinalRsp(fn, pCTX, g_QalmVar->mTermLegID);
  } else {
    BcmLegID leg = evtLeg;
    if (leg.value == 0) leg = qalmCallGetLastLegID(pCTX);
    if (leg.value == 0) {
      QALM_CALL_LOG(MIN, fn, pCTX, "no leg to release");
    } else if (prev >= BCSM_PIC_T_Active) {
      qalmTermRelAnsweredLegs(fn, pCTX, leg);
    } else {
      qalmTermRelSetupLegs(fn, pCTX, leg);
    }
  }
  qalmCallSync(pCTX);
  // Legs ended here (a request that could not be sent) report no end of their own.
  qalmTermRelWaitEnd(fn, pCTX, "Waiting for forking leg or ivr leg");
}

}  // namespace

void qalmTermCall_Disconnect(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_Disconnect";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    qalmTermRelDiscEntry(fn, pEvt, pCTX);
    return;
  }
  const uint64_t evt = pEvt->mEvtId;
  if (evt == kQalmTermRelTerminatedEvt) {
    if (qalmCallRelEndOwed(fn, pCTX)) return;
    QALM_CALL_LOG(DEB3, fn, pCTX, "Terminate all context");
    qalmCallTermCTX(pCTX);
    return;
  }
  if (!qalmTermRelHasSipClass(evt)) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "event(%lx) occurs..ignored", qalmTermRelUl(evt));
    return;
  }
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  BcmLegID leg;
  leg.value = 0;
  if (evt != bcmCallEvtId_Initiated) {
    leg = qalmTermRelLegOf(pCTX, sip);
    if (leg.value == 0) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
      return;
    }
  }
  if (leg.mType == bcmLeg_physical && leg.mForked) {
    qalmTermRelForkEvent(fn, pCTX, evt, leg, sip,
                         evt == bcmCallEvtId_SubSuccRsp || evt == bcmCallEvtId_SubFailRsp);
    return;
  }
  if (!qalmTermRelEndingEvent(fn, pCTX, evt, leg, sip)) {
    switch (evt) {
      case bcmCallEvtId_Released:
        qalmCallRelRelayBye(fn, pCTX, evt, leg, sip);
        break;
      case bcmCallEvtId_Rejected:
      case bcmCallEvtId_SubReq:
      case bcmCallEvtId_SubProvRsp:
        // A CANCEL of a re-INVITE still pending in the call's wait is passed on; the answer to
        // one is not.
        if (sip->mMethod == sipMethod_CANCEL && !(evt == bcmCallEvtId_SubReq && sip->mRspCode == 0))
          qalmTermRelNoProxyCancel(fn, pCTX, sip);
        else
          qalmTermRelRelay(fn, pCTX, evt, leg, sip, true);
        break;
      case bcmCallEvtId_Accepted:
      case bcmCallEvtId_Answered:
      case bcmCallEvtId_Ack:
      case bcmCallEvtId_Canceled:
      case bcmCallEvtId_No2xxAck:
      case bcmCallEvtId_NoRespond:
      case bcmCallEvtId_NoAnswer:
      case bcmCallEvtId_SessExpired:
        qalmTermRelRelay(fn, pCTX, evt, leg, sip);
        break;
      default:
        qalmCallPicNotImpl(fn, pCTX, evt);
        break;
    }
  }
  if (leg.value != 0 && leg.mType == bcmLeg_physical)
    qalmTermRelWaitEnd(fn, pCTX, "Waiting for forking leg or ivr leg");
}
