// Release steps both call directions take alike: the alerting point, ACK and BYE on a 2xx no
// longer wanted, a CANCEL or BYE whose failure ends its call here, the cause of a BYE received,
// and the 487 every cancelled INVITE gets. The caller passes its own function name for the log
// lines.
#include <cstring>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

// At CRIT in the answered call, else at MIN.
#define QALM_REL_STEP_LOG2(crit, fn, pCTX, fmt, ...)   \
  do {                                                 \
    if (crit)                                          \
      QALM_CALL_LOG(CRIT, fn, pCTX, fmt, __VA_ARGS__); \
    else                                               \
      QALM_CALL_LOG(MIN, fn, pCTX, fmt, __VA_ARGS__);  \
  } while (0)

namespace {

unsigned long qalmRelStepUl(uint64_t v) { return static_cast<unsigned long>(v); }

// The call is gone for this node: its SIP call ended and its leg cleared.
void qalmRelStepDrop(BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call) {
  sipCallTerm(call);
  qalmCallTermLeg(pCTX, leg, uFalse);
}

// The event's message relayed to the opposite leg, logged with the caller's text.
void qalmRelStepRelay(const char *fn, BcmSCallCTX *pCTX, uint64_t evt, BcmLegID leg,
                      const BcmSipCallEvtInfo_ *sip, const char *proxyText) {
  ULOG(APP, DEB3, "<%s> : %s", fn, proxyText);
  qalmCallProxy(pCTX, evt, leg, sip->mMsgId, sip->mMethod);
}

// The call a leg's slot holds, read without the complaint of an empty one; 0 for none.
SipCallId qalmRelStepSlot(const BcmSCallCTX *pCTX, BcmLegID leg) {
  if (leg.mLeg > LEG_TYPE_orig) return 0;
  if (leg.mType == bcmLeg_service)
    return leg.mID < pCTX->mIFCSet.mLegCnt && leg.mID < BCM_MAX_IFC_LEG
               ? pCTX->mIFCSet.mLegs[leg.mID].mLegID[leg.mLeg]
               : 0;
  if (leg.mType != bcmLeg_physical) return 0;
  if (leg.mForked) return leg.mID < BCM_MAX_FORK_LEG ? pCTX->mForkSet.mLegs[leg.mID].mLegID : 0;
  return pCTX->mLegID[leg.mLeg];
}

bool qalmRelStepFinalPending(SipCallId call) {
  Boolean pending = uFalse;
  return call != 0 && sipCallIsFinalRspPending(call, &pending) == sipRtn_OK && pending == uTrue;
}

// Whether a branch the INVITE of leg went on to can still bring its final response: the next
// server's INVITE, or toward the callee the outgoing leg's or any fork's.
bool qalmRelStepBranchPending(BcmSCallCTX *pCTX, BcmLegID leg) {
  const BcmLegID next = qalmCallGetOppLegID(pCTX, leg);
  if (next.value == 0) return false;
  if (next.mType != bcmLeg_physical || next.mLeg != LEG_TYPE_orig)
    return qalmRelStepFinalPending(qalmRelStepSlot(pCTX, next));
  if (qalmRelStepFinalPending(pCTX->mLegID[LEG_TYPE_orig])) return true;
  const uint32_t n =
      pCTX->mForkSet.mLegCnt < BCM_MAX_FORK_LEG ? pCTX->mForkSet.mLegCnt : BCM_MAX_FORK_LEG;
  for (uint32_t i = 0; i < n; i++)
    if (qalmRelStepFinalPending(pCTX->mForkSet.mLegs[i].mLegID)) return true;
  return false;
}

// The leg's INVITE took a CANCEL and still waits for its final response.
bool qalmRelStepCanceledUnanswered(SipCallId call) {
  SipCallState st = sipCallState_Null;
  return call != 0 && sipCallGetState(call, &st) == sipRtn_OK && st == sipCallState_Canceled &&
         qalmRelStepFinalPending(call);
}

// A dialog as its two ends know it: Call-ID and the tags, local first.
struct QalmRelStepDlg {
  char mCallId[128];
  char mLocalTag[64];
  char mRemoteTag[64];
};

bool qalmRelStepDlgOf(SipCallId call, QalmRelStepDlg *d) {
  SipCallInfo info;
  if (sipCallGetInfo(call, &info) != sipRtn_OK ||
      (info.bit_mask & SipCallInfo_SipCallId_present) == 0)
    return false;
  memcpy(d->mCallId, info.mSipCallId, sizeof(d->mCallId));
  memcpy(d->mLocalTag, info.mLocalTag, sizeof(d->mLocalTag));
  memcpy(d->mRemoteTag, info.mRemoteTag, sizeof(d->mRemoteTag));
  return true;
}

bool qalmRelStepSameDlg(const QalmRelStepDlg &a, const QalmRelStepDlg &b) {
  return strcmp(a.mCallId, b.mCallId) == 0 && strcmp(a.mLocalTag, b.mLocalTag) == 0 &&
         strcmp(a.mRemoteTag, b.mRemoteTag) == 0;
}

// The same dialog seen from its other end: the tags swapped.
bool qalmRelStepFacingDlg(const QalmRelStepDlg &a, const QalmRelStepDlg &b) {
  return strcmp(a.mCallId, b.mCallId) == 0 && strcmp(a.mLocalTag, b.mRemoteTag) == 0 &&
         strcmp(a.mRemoteTag, b.mLocalTag) == 0;
}

// The far end of the call ended its dialog: the call took its BYE.
bool qalmRelStepEndedThere(SipCallId call) {
  SipCallState st = sipCallState_Null;
  SipCallRelCause cause = sipCallRelCause_Unknown;
  SipCallRelLoc loc = sipCallRelLoc_Unknown;
  return sipCallGetState(call, &st) == sipRtn_OK && st == sipCallState_Released &&
         sipCallGetRelCause(call, &cause, &loc) == sipRtn_OK && loc == sipCallRelLoc_Remote &&
         cause == sipCallRelCause_Bye;
}

// The end timer on the loop's next step.
void qalmRelStepEndNext(const char *fn, BcmSCallCTX *pCTX) {
  if (bcmBcsmSetTimer(&pCTX->mBcsm, BCSM_TIMER_Terminated, nullptr, kQalmCallNextStepMs) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmBcsmSetTimer(%s) fail", "BCSM_TIMER_Terminated");
}

}  // namespace

void qalmCallRelSend487(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg) {
  const SipCallId callId = qalmRelStepSlot(pCTX, leg);
  SipMsgId rsp = 0;
  SipRtn rc = callId != 0 ? sipCallMakeRsp(callId, sipMethod_INVITE, 487, &rsp) : sipRtn_NotExist;
  if (rc != sipRtn_OK || rsp == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Make 487 respnse fail. err(%u:%s)", static_cast<unsigned>(rc),
                  STR_SipRtn(rc));
    return;
  }
  qalmCallAddPCFA(rsp, pCTX);
  if (pCTX->mRelCauseInd.mQ850 != 0) bcmSipMsgSetReason(rsp, pCTX->mRelCauseInd.mQ850, nullptr);
  ULOG(APP, DEB3, "<%s> : reject call", fn);
  qalmCallRelReject(fn, pCTX, leg, callId, rsp);
}

void qalmCallRelReject(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId callId,
                       SipMsgId rsp) {
  const SipRtn rc = sipCallReject(callId, rsp);
  if (rc != sipRtn_OK) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Reject call(%lx) msgId(%lx) fail. err(%u:%s)",
                  qalmRelStepUl(callId), qalmRelStepUl(rsp), static_cast<unsigned>(rc),
                  STR_SipRtn(rc));
    sipMsgDelete(rsp);
    qalmRelStepDrop(pCTX, leg, callId);
    return;
  }
  QALM_CALL_LOG(DEB0, fn, pCTX, "Send final response OK");
}

void qalmCallAnswerCanceled(BcmSCallCTX *pCTX) {
  static const char fn[] = "qalmCallAnswerCanceled";
  if (pCTX == nullptr || pCTX->mBcsm.mCtxId == 0) return;
  // The legs on which an INVITE came in: the caller's, and each server's on its way back.
  const uint32_t ifcCnt =
      pCTX->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? pCTX->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
  for (uint32_t i = 0; i <= ifcCnt; i++) {
    const BcmLegID leg = i == 0 ? qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0)
                                : qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, i - 1);
    if (!qalmRelStepCanceledUnanswered(qalmRelStepSlot(pCTX, leg))) continue;
    // Still a branch to bring the final response, which is relayed as it comes.
    if (qalmRelStepBranchPending(pCTX, leg)) continue;
    QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) cancelled INVITE has no branch left to answer it",
                  leg.value);
    qalmCallRelSend487(fn, pCTX, leg);
  }
}

void qalmCallTermAckBye(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call,
                        bool crit) {
  ULOG(APP, DEB3, "<%s> : send ACK & BYE", fn);
  SipMsgId ack = 0;
  SipRtn rc = sipCallMakeReq(call, sipMethod_ACK, &ack);
  if (rc != sipRtn_OK || ack == 0) {
    QALM_REL_STEP_LOG2(crit, fn, pCTX, "Make ACK request fail. err(%u:%s)",
                       static_cast<unsigned>(rc), STR_SipRtn(rc));
  } else if ((rc = sipCallAck(call, ack)) != sipRtn_OK) {
    QALM_REL_STEP_LOG2(crit, fn, pCTX, "Send ACK request fail. err(%u:%s)",
                       static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(ack);
  }
  SipMsgId bye = 0;
  rc = sipCallMakeReq(call, sipMethod_BYE, &bye);
  if (rc != sipRtn_OK || bye == 0) {
    QALM_REL_STEP_LOG2(crit, fn, pCTX, "Make BYE request fail. err(%u:%s)",
                       static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  rc = sipCallRelease(call, bye);
  if (rc == sipRtn_OK) return;
  QALM_REL_STEP_LOG2(crit, fn, pCTX, "Send BYE request fail. err(%u:%s)", static_cast<unsigned>(rc),
                     STR_SipRtn(rc));
  sipMsgDelete(bye);
  qalmRelStepDrop(pCTX, leg, call);
}

bool qalmCallRelBranchPending(BcmSCallCTX *pCTX, BcmLegID leg) {
  return qalmRelStepBranchPending(pCTX, leg);
}

bool qalmCallRelAnswerOwed(BcmSCallCTX *pCTX, BcmLegID leg) {
  const BcmLegID back = qalmCallGetOppLegID(pCTX, leg);
  return back.value != 0 && qalmRelStepFinalPending(qalmRelStepSlot(pCTX, back));
}

bool qalmCallRelTakeLateAnswer(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call,
                               bool crit) {
  if (qalmCallRelAnswerOwed(pCTX, leg)) return true;
  QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) 2xx that no INVITE waits for", leg.value);
  qalmCallTermAckBye(fn, pCTX, leg, call, crit);
  return false;
}

void qalmCallRelAnsweredAfterCancel(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                                    B_bcsmPic activePic) {
  QALM_CALL_LOG(DEB0, fn, pCTX, "answered after the caller's CANCEL. the call goes on");
  // The call is charged and ended as any answered one: its release is still to come.
  pCTX->mCallTime.time[sipCallTimeId_Release] = timeval{0, 0};
  memset(&pCTX->mRelCauseInd, 0, sizeof(pCTX->mRelCauseInd));
  BcmBcsm::mProcNext(pEvt, activePic);
}

void qalmCallRelCancelRecord(const char *fn, BcmSCallCTX *pCTX) {
  // After an announcement the record went with the final response that led to it.
  if (pCTX->mFlags.mPlayAnnm) return;
  ULOG(APP, DEB3, "<%s> : send CDR[CANCEL]", fn);
  qalmCallSendCDR(pCTX, CallTicketType_CANCEL, pCTX->mSaveMsg);
}

void qalmCallRelSendReq(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call,
                        SipMethod method, bool stopTicket, const char *sendText) {
  const bool bye = method == sipMethod_BYE;
  SipMsgId req = 0;
  SipRtn rc = sipCallMakeReq(call, method, &req);
  if (rc != sipRtn_OK || req == 0) {
    req = 0;
    if (bye)
      QALM_CALL_LOG(MIN, fn, pCTX, "Make BYE request fail. err(%u:%s)", static_cast<unsigned>(rc),
                    STR_SipRtn(rc));
    else
      QALM_CALL_LOG(MIN, fn, pCTX, "Make CANCEL request fail. err(%u:%s)",
                    static_cast<unsigned>(rc), STR_SipRtn(rc));
  }
  // The call is over here whether its BYE leaves now or on a later try.
  if (bye && stopTicket) {
    ULOG(APP, DEB3, "<%s> : send CDR[STOP]", fn);
    qalmCallSendCDR(pCTX, CallTicketType_STOP, req);
  }
  if (req != 0) {
    if (sendText != nullptr) ULOG(APP, DEB3, "<%s> : %s", fn, sendText);
    rc = bye ? sipCallRelease(call, req) : sipCallCancel(call, req);
    if (rc == sipRtn_OK) return;
    QALM_CALL_LOG(MIN, fn, pCTX, "%s(%lx,%lx) fail. err(%u:%s)",
                  bye ? "sipCallRelease" : "sipCallCancel", qalmRelStepUl(call),
                  qalmRelStepUl(req), static_cast<unsigned>(rc), STR_SipRtn(rc));
    // Refused: the request is still ours.
    sipMsgDelete(req);
  }
  // A call still answered keeps its leg: the end timer tries its BYE again (qalmCallRelEndOwed).
  SipCallState st = sipCallState_Null;
  if (bye && sipCallGetState(call, &st) == sipRtn_OK && st == sipCallState_Confirmed) {
    qalmRelStepEndNext(fn, pCTX);
    return;
  }
  qalmRelStepDrop(pCTX, leg, call);
}

void qalmCallRelRelayBye(const char *fn, BcmSCallCTX *pCTX, uint64_t evtId, BcmLegID leg,
                         const BcmSipCallEvtInfo_ *sip) {
  ULOG(APP, DEB3, "<%s> : message proxying", fn);
  if (qalmCallProxy(pCTX, evtId, leg, sip->mMsgId, sip->mMethod) == uTrue) return;
  // The sender's session is over once its BYE is sent: the call must not stay up at the other
  // end because this node could not pass the BYE on.
  QALM_CALL_LOG(MIN, fn, pCTX, "BYE of leg(%x) not sent on. the call ends here", leg.value);
  const SipCallId own = qalmCallGetCallId(pCTX, leg);
  if (own != 0 && qalmCallSndSubRsp(own, sipMethod_BYE, static_cast<B_sipStatusCode>(200)) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "BYE of leg(%x) not answered", leg.value);
  qalmRelStepEndNext(fn, pCTX);
}

bool qalmCallRelEndOwed(const char *fn, BcmSCallCTX *pCTX) {
  SipCallId calls[2 + 2 * BCM_MAX_IFC_LEG + BCM_MAX_FORK_LEG];
  size_t n = 0;
  calls[n++] = pCTX->mLegID[LEG_TYPE_term];
  calls[n++] = pCTX->mLegID[LEG_TYPE_orig];
  const uint32_t ifcCnt =
      pCTX->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? pCTX->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
  for (uint32_t i = 0; i < ifcCnt; i++) {
    calls[n++] = pCTX->mIFCSet.mLegs[i].mLegID[LEG_TYPE_term];
    calls[n++] = pCTX->mIFCSet.mLegs[i].mLegID[LEG_TYPE_orig];
  }
  const uint32_t forkCnt =
      pCTX->mForkSet.mLegCnt < BCM_MAX_FORK_LEG ? pCTX->mForkSet.mLegCnt : BCM_MAX_FORK_LEG;
  for (uint32_t i = 0; i < forkCnt; i++) calls[n++] = pCTX->mForkSet.mLegs[i].mLegID;
  timeval now = {0, 0};
  qalmUtilSetCurrTime(&now);
  timeval &rel = pCTX->mCallTime.time[sipCallTimeId_Release];
  int64_t sinceMs = (static_cast<int64_t>(now.tv_sec) - rel.tv_sec) * 1000 +
                    (static_cast<int64_t>(now.tv_usec) - rel.tv_usec) / 1000;
  // The wall clock stepped back past the release: the retry would last as long as the step, and
  // none at all would drop the legs with no BYE on the smallest step. It counts from now instead
  // (the STOP, written at the release, keeps the time it had).
  if (rel.tv_sec != 0 && sinceMs < 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "clock stepped back %lld ms past the release. BYE retry from now",
                  static_cast<long long>(-sinceMs));
    rel = now;
    sinceMs = 0;
  }
  const bool retry = rel.tv_sec != 0 && sinceMs < kQalmCallByeRetryMs;
  // Dialogs a far end ended. Through a server that proxies, the legs on either side of it hold
  // one dialog: a leg still answered in a dialog whose far end sent its BYE faces that same end,
  // which has nothing left to end (a BYE there would reach it, or this node, as 481). The leg
  // stays for what the server passes on to it, and goes with the context.
  QalmRelStepDlg ended[sizeof(calls) / sizeof(calls[0])];
  size_t endedCnt = 0;
  for (size_t i = 0; i < n; i++)
    if (calls[i] != 0 && qalmRelStepEndedThere(calls[i]) &&
        qalmRelStepDlgOf(calls[i], &ended[endedCnt]))
      ++endedCnt;
  auto endedDlg = [&](const QalmRelStepDlg &dlg) {
    for (size_t k = 0; k < endedCnt; k++)
      if (qalmRelStepSameDlg(dlg, ended[k])) return true;
    return false;
  };
  bool owed = false, failed = false;
  for (size_t i = 0; i < n; i++) {
    const SipCallId call = calls[i];
    SipCallState st = sipCallState_Null;
    if (call == 0 || sipCallGetState(call, &st) != sipRtn_OK || st != sipCallState_Confirmed)
      continue;
    const BcmLegID leg = qalmCallGetLegID(pCTX, call);
    QalmRelStepDlg dlg;
    const bool known = qalmRelStepDlgOf(call, &dlg);
    if (known && endedDlg(dlg)) {
      QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) call(%lx) is a dialog its far end ended. no BYE",
                    leg.value, qalmRelStepUl(call));
      continue;
    }
    // A server's return leg in the dialog of the leg to that server (a server that proxies):
    // the BYE this node sends, or sent, on the leg to the server comes back on it through the
    // server, and one of this node's own there would cross it (481). It gets one only when the
    // far end on the callee's side ended that dialog, and the leg to the server gets none.
    const size_t ifcAt = i >= 2 && i < 2 + 2 * static_cast<size_t>(ifcCnt) ? i - 2 : 1;
    QalmRelStepDlg toServer;
    if (known && ifcAt % 2 == 0 && calls[i + 1] != 0 && !qalmRelStepEndedThere(calls[i + 1]) &&
        qalmRelStepDlgOf(calls[i + 1], &toServer) && qalmRelStepFacingDlg(dlg, toServer) &&
        !endedDlg(toServer)) {
      QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) call(%lx) takes the BYE of the leg to its server",
                    leg.value, qalmRelStepUl(call));
      continue;
    }
    owed = true;
    SipMsgId bye = 0;
    SipRtn rc = sipCallMakeReq(call, sipMethod_BYE, &bye);
    if (rc == sipRtn_OK && bye != 0) {
      ULOG(APP, DEB3, "<%s> : release call", fn);
      rc = sipCallRelease(call, bye);
      if (rc == sipRtn_OK) continue;
      sipMsgDelete(bye);
    }
    if (!failed)
      QALM_CALL_LOG(MIN, fn, pCTX, "BYE to leg(%x) call(%lx) not sent. err(%u:%s)%s", leg.value,
                    qalmRelStepUl(call), static_cast<unsigned>(rc), STR_SipRtn(rc),
                    retry ? ". again in a second" : ". leg dropped");
    failed = true;
    if (!retry && leg.value != 0) qalmRelStepDrop(pCTX, leg, call);
  }
  if (!owed || (failed && !retry)) return false;
  // Back in a second: to try again, or to end what the BYEs sent leave.
  if (bcmBcsmSetTimer(&pCTX->mBcsm, BCSM_TIMER_Terminated, nullptr, 0) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmBcsmSetTimer(%s) fail", "BCSM_TIMER_Terminated");
    return false;
  }
  return true;
}

B_q850Cause qalmCallRelQ850(SipMsgId msg) {
  B_q850Cause q850 = CS_NORMAL_RELEASE;
  if (msg == 0 || bcmSipMsgGetQ850Cause(msg, &q850) != uTrue || q850 == 0) q850 = CS_NORMAL_RELEASE;
  return q850;
}

void qalmCallRelByeCause(BcmSCallCTX *pCTX, BcmLegID leg, SipMsgId msg) {
  const B_causeLoc1 loc = leg.mType == bcmLeg_service ? causeLoc1_svc
                          : leg.mLeg == LEG_TYPE_orig ? causeLoc1_cdUser
                                                      : causeLoc1_cgUser;
  bcmSetQ850Cause(pCTX, qalmCallRelQ850(msg), loc, uFalse);
}

void qalmCallRelAlerting(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                         const BcmSipCallEvtInfo_ *sip, bool entry, const char *proxyText,
                         B_bcsmPic activePic, B_bcsmPic discPic) {
  const uint64_t evt = pEvt->mEvtId;
  if (entry) {
    qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Alert]);
    qalmRelStepRelay(fn, pCTX, evt, leg, sip, proxyText);
    return;
  }
  switch (evt) {
    case bcmCallEvtId_Accepted:
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ReqTimeout:
    case bcmCallEvtId_ServerTrsTimeout:
      qalmRelStepRelay(fn, pCTX, evt, leg, sip, proxyText);
      return;
    case bcmCallEvtId_Answered:
      BcmBcsm::mProcNext(pEvt, activePic);
      return;
    case bcmCallEvtId_Rejected:
    case bcmCallEvtId_Released:
      qalmCallPicRspCause(pCTX, leg, sip->mMsgId, sip->mRspCode);
      BcmBcsm::mProcNext(pEvt, discPic);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicCancel(pEvt, pCTX);
      return;
    case bcmCallEvtId_NoRespond:
      qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(408), FC_no_alert);
      return;
    case bcmCallEvtId_NoAnswer:
      qalmCallPicFail(pEvt, pCTX, static_cast<B_sipStatusCode>(408), FC_no_answer);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, evt);
      return;
  }
}

#undef QALM_REL_STEP_LOG2
