// The announcement BCSM: from the call's play request through the routing query for a media
// server (MRF), the SIP leg to it and the play it reports, to the release of the leg. Only the
// originating points in call are used; the call hears back only when the session is up and when
// the play is over (never after it cancelled the request).
#include <cinttypes>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComENUM.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// An event id holds its class in the upper 32 bits and the event within that class in the lower
// 32, so equal low halves of different classes never collide: class 3 with event 5 gives
// 0x300000005.
constexpr uint64_t kPaPlayAnn = bcmEvtClass_Pa << 32 | 0x1950e26u;
constexpr uint64_t kPaCancelAnn = bcmEvtClass_Pa << 32 | 0x1950e27u;
constexpr uint64_t kTimerNrc = bcmEvtClass_Timer << 32 | BCSM_TIMER_NrcQeury;
// constexpr lets the result stand as a case label. The cast to 32 bits keeps a value from spilling
// into the class half.
constexpr uint64_t callEvt(SipCallEvtId id) {
  return bcmEvtClass_Call << 32 | static_cast<uint32_t>(id);
}

// Matches the %lx used in the log texts, whatever type uint64_t is on the platform.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

// Covers both a null event and an event without a context. The handlers that work on a context
// call it first and return on null, so the helpers below may use p and pEvt untested.
BcmPaCTX *bcmPaBcsmCtxOf(const char *fn, BcsmEvent_ *pEvt) {
  BcmPaCTX *p = pEvt == nullptr ? nullptr : static_cast<BcmPaCTX *>(pEvt->mCTXp);
  if (p == nullptr) ULOG(APP, DEB2, "%s is NULL", "pCTX");
  (void)fn;
  return p;
}

const char *name(const BcmPaCTX *p) { return STR_BcmBcsmId(p->mBcsm.mCtxId); }

// The class half of the id decides which member of mEvtInfo->u may be read. Timer, routing and
// announcement events give null here, so callers test the result before they use it.
const BcmSipCallEvtInfo_ *callInfo(const BcsmEvent_ *pEvt) {
  if (pEvt->mEvtInfo == nullptr || (pEvt->mEvtId >> 32) != bcmEvtClass_Call) return nullptr;
  return &pEvt->mEvtInfo->u.mSipCall;
}

void bcmPaBcsmNotImpl(const char *fn, const BcmPaCTX *p, const BcsmEvent_ *pEvt) {
  ULOG(APP, MIN, "<%s> : %s context. Not Implemented event(%lx:%s)", fn, name(p), ul(pEvt->mEvtId),
       STR_BcmEvtId(pEvt->mEvtId));
}

// For failures decided on this side, hence the local location. Call it before mProcNext, so that
// the next point already finds the cause in the context.
void recSipNFail(BcmPaCTX *p, uint32_t status, B_failCode fc) {
  bcmSetSipNFailCause(p->mBcsm.mCtxId, &p->mRelCauseInd, causeLoc2_oBcc,
                      static_cast<B_sipStatusCode>(status), fc, causeLoc1_localSys);
}
void recUnknownMsg(BcmPaCTX *p) {
  // bcmPa_Active reads mSipStatusCode back from mRelCauseInd for its SIP answer, so the cause has
  // to be recorded before that answer is sent.
  bcmSetUnknownMsgCause(p->mBcsm.mCtxId, &p->mRelCauseInd, causeLoc2_oBcc);
}
void recCancel(const char *fn, BcmPaCTX *p, BcsmEvent_ *pEvt) {
  ULOG(APP, DEB1, "<%s> : %s context. cancel annoucement", fn, name(p));
  bcmSetQ850Cause(p->mBcsm.mCtxId, &p->mRelCauseInd, causeLoc2_oBcc, CS_NORMAL_RELEASE,
                  causeLoc1_cgUser);
  // Goes to Abandon and not to Disconnect, because only Disconnect tells the call that the
  // operation is complete. The context may be ended by this move, so callers return at once.
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Abandon);
}

// Asks the call manager to end the leg; a refusal ends the context (removing the leg at once).
void releaseLeg(const char *fn, BcmPaCTX *p) {
  SipRtn r = sipCallSendRelSignal(p->mIvrLeg);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : %s context.. sipCallReleaseProtocol(%lx) fail. err(%u:%s)", fn, name(p),
         ul(p->mIvrLeg), static_cast<unsigned>(r), STR_SipRtn(r));
    // Logged before this call, since ending the context clears the id that name() prints.
    bcmPaTermCTX(p);
    return;
  }
  // The context stays in its slot after a successful request. It is freed later, when waitRelease
  // sees the leg terminated, a failure response or a request timeout.
  ULOG(APP, DEB1, "<%s> : %s context. LegId(%lx) released", fn, name(p), ul(p->mIvrLeg));
}

// The events of a context waiting for its leg to end (Abandon and Disconnect).
void waitRelease(const char *fn, BcmPaCTX *p, BcsmEvent_ *pEvt) {
  const BcmSipCallEvtInfo_ *ci = callInfo(pEvt);
  // Empty text and status 0 stand in when the event carries no SIP details, so the log lines below
  // need no further tests.
  const char *method = ci != nullptr ? STR_SipMethod(ci->mMethod, uTrue) : "";
  unsigned status = ci != nullptr ? ci->mRspCode : 0;
  switch (pEvt->mEvtId) {
    // Neither event means that the leg is gone, so the context goes on waiting.
    case callEvt(sipCallEvtId_Rejected):
    case callEvt(sipCallEvtId_SubSuccRsp):
      ULOG(APP, DEB0, "<%s> : %s context. receive %s %u response ", fn, name(p), method, status);
      return;
    case callEvt(sipCallEvtId_SubFailRsp):
      ULOG(APP, MIN, "<%s> : %s context. receive %s %u response ", fn, name(p), method, status);
      // mIvrLeg is still set here and after a timeout, so bcmPaTermCTX forces the leg down instead
      // of waiting for an orderly end.
      bcmPaTermCTX(p);
      return;
    case callEvt(sipCallEvtId_ReqTimeout):
      ULOG(APP, MIN, "<%s> : %s context. %s Request timeout", fn, name(p), method);
      bcmPaTermCTX(p);
      return;
    case callEvt(sipCallEvtId_Terminated):
      ULOG(APP, DEB1, "<%s> : %s context. IvrLeg(%lx) is terminated", fn, name(p), ul(p->mIvrLeg));
      // Cleared first because the call manager has already ended the leg; otherwise bcmPaTermCTX
      // would terminate it a second time.
      p->mIvrLeg = 0;
      bcmPaTermCTX(p);
      return;
    default:
      bcmPaBcsmNotImpl(fn, p, pEvt);
      return;
  }
}

void stub(const char *fn, BcsmEvent_ *pEvt) {
  if (pEvt == nullptr) return;
  ULOG(APP, MIN, "<%s> : Not Implemented event(%lx:%s)", fn, ul(pEvt->mEvtId),
       STR_BcmEvtId(pEvt->mEvtId));
}

}  // namespace

void bcmPa_Null(BcsmEvent_ *pEvt) {
  const char *fn = "bcmPa_Null";
  BcmPaCTX *p = bcmPaBcsmCtxOf(fn, pEvt);
  if (p == nullptr) return;
  if (pEvt->mEvtId == kPaPlayAnn && pEvt->mEvtInfo != nullptr) {
    // The later events do not carry the play request, so what is needed from it is copied now. The
    // fail code, for instance, is used only when bcmPa_Active sends its INFO.
    bcmPaSaveInfo(p, static_cast<const CSCF_PA_PlayAnn *>(pEvt->mEvtInfo->u.mPa.mMsg));
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SelectRoute);
    return;
  }
  ULOG(APP, MIN, "<%s> : Not Implemented event(%lx:%s)", fn, ul(pEvt->mEvtId),
       STR_BcmEvtId(pEvt->mEvtId));
}

void bcmPa_AuthAttempt(BcsmEvent_ *pEvt) { stub("bcmPa_AuthAttempt", pEvt); }
void bcmPa_EvaliFC(BcsmEvent_ *pEvt) { stub("bcmPa_EvaliFC", pEvt); }
void bcmPa_AnalyzeNumber(BcsmEvent_ *pEvt) { stub("bcmPa_AnalyzeNumber", pEvt); }
void bcmPa_Alerting(BcsmEvent_ *pEvt) { stub("bcmPa_Alerting", pEvt); }

void bcmPa_SelectRoute(BcsmEvent_ *pEvt) {
  const char *fn = "bcmPa_SelectRoute";
  BcmPaCTX *p = bcmPaBcsmCtxOf(fn, pEvt);
  if (p == nullptr) return;
  // True on entry through mProcNext. The event is then still the one that caused the move, here
  // the play request, so it must not fall through to the switch, which is for events that arrive
  // while the context waits in this point. The other handlers are split the same way.
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    if (bcmPaQueryMrfAddr(&p->mBcsm, &p->mTrcJobs) == uTrue) {
      // Started only once the query is out. The reply stops it, and when a cancel comes first,
      // bcmPaTermCTX does.
      bcmBcsmSetTimer(&p->mBcsm, BCSM_TIMER_NrcQeury, nullptr);
      return;
    }
    ULOG(APP, MIN, "<%s> : %s context. NRC query fail", fn, name(p));
    recSipNFail(p, 500, FC_internal_communication_problem);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  switch (pEvt->mEvtId) {
    case bcmNrcEvtId_rsTran: {
      // Stopped before the reply is looked at, so that a good and a failed reply alike cannot be
      // followed by a timeout.
      bcmBcsmCancelTimer(&p->mBcsm, BCSM_TIMER_NrcQeury);
      const auto *rs = pEvt->mEvtInfo != nullptr
                           ? static_cast<const CSCF_Tran_RS *>(pEvt->mEvtInfo->u.mNrc.mMsg)
                           : nullptr;
      if (rs == nullptr) {
        bcmPaBcsmNotImpl(fn, p, pEvt);
        return;
      }
      if (rs->mTodoNrc != TodoNrc_fail) {
        ULOG(APP, DEB1, "<%s> : %s context. MRF(%s)", fn, name(p), rs->mOgtAddr.mGetMsg());
        // The MRF address is not kept in the context: bcmPa_SendCall takes it from this same
        // event, which mProcNext hands on.
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SendCall);
        return;
      }
      // The peer's text need not be terminated: printed within its field.
      ULOG(APP, MIN, "<%s> : %s context Nrc Fail.(%u: %.*s)", fn, name(p),
           static_cast<unsigned>(rs->mFailCode),
           static_cast<int>(strnlen(rs->mFailStr, sizeof(rs->mFailStr))), rs->mFailStr);
      // The cause follows the peer's own fail code, unlike the fixed 500 used when the query could
      // not be sent or got no reply.
      bcmSetFailCause4Nrc(p->mBcsm.mCtxId, &p->mRelCauseInd, rs->mFailCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    case kTimerNrc:
      ULOG(APP, MIN, "<%s> : %s context. NRC query timeout", fn, name(p));
      // Also status 500, but with a routing fail code, which keeps a missing reply apart from a
      // query that was never sent.
      recSipNFail(p, 500, FC_routing_fail);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case kPaCancelAnn:
      recCancel(fn, p, pEvt);
      return;
    default:
      bcmPaBcsmNotImpl(fn, p, pEvt);
      return;
  }
}

void bcmPa_SendCall(BcsmEvent_ *pEvt) {
  const char *fn = "bcmPa_SendCall";
  BcmPaCTX *p = bcmPaBcsmCtxOf(fn, pEvt);
  if (p == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    // On entry the event must be the routing reply, since the MRF address comes from nowhere else.
    const auto *rs = pEvt->mEvtId == bcmNrcEvtId_rsTran && pEvt->mEvtInfo != nullptr
                         ? static_cast<CSCF_Tran_RS *>(pEvt->mEvtInfo->u.mNrc.mMsg)
                         : nullptr;
    if (rs == nullptr) {
      ULOG(APP, MIN, "<%s> : %s context. not implemented event(%lx:%s)", fn, name(p),
           ul(pEvt->mEvtId), STR_BcmEvtId(pEvt->mEvtId));
      return;
    }
    // A copy, because the message is read as const here while bcmPaSendMsg_INVITE takes a pointer
    // it may write through.
    T_domainAddr mrf = rs->mOgtAddr;
    uint64_t leg = bcmPaSendMsg_INVITE(&p->mBcsm, p->mCallID, &mrf);
    if (leg != 0) {
      p->mIvrLeg = leg;
      ULOG(APP, DEB1, "<%s> : %s context. IvrLeg(%lx)", fn, name(p), ul(leg));
      return;
    }
    // mIvrLeg is still 0 on this path, so the release in Disconnect is refused and the context
    // ends there without waiting for a leg event.
    recSipNFail(p, 500, FC_resource_unavailable);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  const BcmSipCallEvtInfo_ *ci = callInfo(pEvt);
  switch (pEvt->mEvtId) {
    case callEvt(sipCallEvtId_Answered):
      // The ACK is not sent here. bcmPa_Active gets the same event on entry, and with it the
      // message id of the answer.
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Active);
      return;
    case callEvt(sipCallEvtId_Rejected):
      // Records the status the MRF itself sent, so a 486 stays a 486; 0 is used when the event has
      // no SIP details.
      bcmSetSipRelCause(p->mBcsm.mCtxId, &p->mRelCauseInd, causeLoc2_oBcc,
                        static_cast<B_sipStatusCode>(ci != nullptr ? ci->mRspCode : 0));
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case callEvt(sipCallEvtId_NoRespond):
      // No response and no answer both become 408 and differ only in the fail code.
      recSipNFail(p, 408, FC_no_alert);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case callEvt(sipCallEvtId_NoAnswer):
      recSipNFail(p, 408, FC_no_answer);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case kPaCancelAnn:
      recCancel(fn, p, pEvt);
      return;
    default:
      bcmPaBcsmNotImpl(fn, p, pEvt);
      return;
  }
}

void bcmPa_Active(BcsmEvent_ *pEvt) {
  const char *fn = "bcmPa_Active";
  BcmPaCTX *p = bcmPaBcsmCtxOf(fn, pEvt);
  if (p == nullptr) return;
  const BcmSipCallEvtInfo_ *ci = callInfo(pEvt);
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    if (pEvt->mEvtId != callEvt(sipCallEvtId_Answered) || ci == nullptr) {
      ULOG(APP, MIN, "<%s> : %s context. not implemented event(%lx:%s)", fn, name(p),
           ul(pEvt->mEvtId), STR_BcmEvtId(pEvt->mEvtId));
      return;
    }
    bool ok = false;
    // The order matters: the call first gets the MRF's SDP, then the leg is acknowledged, and only
    // then does the INFO ask for the announcement chosen by mFC. The first step that fails skips
    // the rest, so no play is requested for a session the call was not told about.
    if (bcmPaNotifySessEstab(p, ci->mMsgId) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s context. notify session established Fail.", fn, name(p));
    } else if (bcmPaSendMsg_ACK(p->mIvrLeg) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s context. send ACK fail", fn, name(p));
    } else if (bcmPaSendMsg_INFO(p->mIvrLeg, p->mFC) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s context. send INFO with pa Fail.", fn, name(p));
    } else {
      ULOG(APP, DEB1, "<%s> : %s context. send INFO with FC(%u)", fn, name(p),
           static_cast<unsigned>(p->mFC));
      ok = true;
    }
    if (!ok) {
      // One cause serves all three failures; only the log tells which step it was.
      recSipNFail(p, 500, FC_internal_communication_problem);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    }
    return;
  }
  switch (pEvt->mEvtId) {
    case callEvt(sipCallEvtId_SubReq): {
      SipMethod method = ci != nullptr ? ci->mMethod : static_cast<SipMethod>(0);
      if (method != sipMethod_INFO) {
        ULOG(APP, MIN, "<%s> : %s context. received not supported method(%s)", fn, name(p),
             STR_SipMethod(method, uTrue));
        // Recorded ahead of the response, which takes its status code from this cause.
        recUnknownMsg(p);
        bcmPaSendResp(p->mIvrLeg, method, static_cast<uint16_t>(p->mRelCauseInd.mSipStatusCode));
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
        return;
      }
      BcmPaBody kind = bcmPaBody_max;
      Boolean got = bcmPaGetMsgBody(ci->mMsgId, &kind);
      ULOG(APP, DEB1, "<%s> : %s context. Receive %s", fn, name(p),
           got != uTrue           ? "unknown"
           : kind == bcmPaBody_OS ? "bcmPaBody_OS"
                                  : "bcmPaBody_OC");
      if (got == uTrue && kind == bcmPaBody_OS) {
        // The play has only started, so the INFO is answered and the context stays in this point
        // until the completion report.
        bcmPaSendResp(p->mIvrLeg, sipMethod_INFO, 200);
        return;
      }
      if (got == uTrue && kind == bcmPaBody_OC) {
        bcmPaSendResp(p->mIvrLeg, sipMethod_INFO, 200);
        // A finished play is a normal release located at the called user, where recCancel names
        // the calling user.
        bcmSetQ850Cause(p->mBcsm.mCtxId, &p->mRelCauseInd, causeLoc2_oBcc, CS_NORMAL_RELEASE,
                        causeLoc1_cdUser);
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
        return;
      }
      ULOG(APP, MIN, "<%s> : %s context. unknown body information", fn, name(p));
      // Reached when the body could not be read or is neither of the two known kinds. The INFO
      // still gets an answer, with the status just recorded, before the leg is released.
      recUnknownMsg(p);
      bcmPaSendResp(p->mIvrLeg, sipMethod_INFO,
                    static_cast<uint16_t>(p->mRelCauseInd.mSipStatusCode));
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    case callEvt(sipCallEvtId_SubSuccRsp):
      // The MRF accepting our INFO needs no action: the progress of the play comes in INFO
      // requests of its own.
      if (ci != nullptr && ci->mMethod == sipMethod_INFO) return;
      ULOG(APP, MIN, "<%s> : %s context. received not supported method(%s)", fn, name(p),
           ci != nullptr ? STR_SipMethod(ci->mMethod, uTrue) : "");
      recUnknownMsg(p);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case callEvt(sipCallEvtId_Released):
      // The MRF's BYE is answered here: the call manager leaves that to its user, and the leg
      // is removed once the call hears of the end.
      bcmPaSendResp(p->mIvrLeg, sipMethod_BYE, 200);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case callEvt(sipCallEvtId_SubFailRsp):
    case callEvt(sipCallEvtId_ReqTimeout):
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case kPaCancelAnn:
      recCancel(fn, p, pEvt);
      return;
    default:
      bcmPaBcsmNotImpl(fn, p, pEvt);
      return;
  }
}

void bcmPa_Abandon(BcsmEvent_ *pEvt) {
  const char *fn = "bcmPa_Abandon";
  BcmPaCTX *p = bcmPaBcsmCtxOf(fn, pEvt);
  if (p == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    // Nothing goes back to the call: it withdrew its request.
    if (p->mIvrLeg == 0) {
      // The cancel came before there was a leg, while the routing query was open. Nothing further
      // will arrive for a leg, so the context ends now, and its query timer with it.
      bcmPaTermCTX(p);
      return;
    }
    releaseLeg(fn, p);
    return;
  }
  waitRelease(fn, p, pEvt);
}

void bcmPa_Disconnect(BcsmEvent_ *pEvt) {
  const char *fn = "bcmPa_Disconnect";
  BcmPaCTX *p = bcmPaBcsmCtxOf(fn, pEvt);
  if (p == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    // Sent before the release, because releaseLeg may end the context and clear its id. A failed
    // notice is only logged: the leg has to be released in any case.
    if (bcmPaNotifyOperComp(p) != uTrue)
      ULOG(APP, MIN, "<%s> : %s context. notify operation  complete Fail.", fn, name(p));
    // Also without a leg: the call manager refuses id 0 and the context ends.
    releaseLeg(fn, p);
    return;
  }
  // A cancel that arrives from here on is just logged by waitRelease, as the release is already
  // under way.
  waitRelease(fn, p, pEvt);
}
