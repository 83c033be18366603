// The registrar's handlers after the first 200 OK: the refresh, the de-registration by the user
// or by expiry with its completion at the HSS, and the requests of the HSS (network
// de-registration, profile push) and of the operator (de-registration, forced
// re-registration). An HSS or operator request that reaches several contexts is answered once,
// by the context that gets it last; a REGISTER still waiting when such a request ends its
// context is answered 500 first.
#include <cstdio>
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmRegBsmInt.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// The log formats use %lx and %lu, which need an unsigned long. uint64_t is a different type on
// some platforms, so each 64-bit id goes through this cast before it reaches a variadic call.
unsigned long qalmRegHdlUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Gives the enum the unsigned type that the %u in the log lines expects.
unsigned qalmRegHdlRc(SipRtn r) { return static_cast<unsigned>(r); }

// The request's body of a Cx request event; null (logged) when the producer gave none.
template <typename T>
T *qalmRegHdlBody(const char *fn, T *body, const char *name) {
  // The pointer comes back unchanged even when null, so each caller tests the result and gives up
  // before it reads the request.
  if (body == nullptr) ULOG(APP, MIN, "<%s> : %s is null", fn, name);
  return body;
}

// Only the last context that gets one HSS or operator request answers it.
bool qalmRegHdlAnswers(const char *fn, const QalmRegEvt *pEVT) {
  // mCtxLeft counts the contexts that still get the request after this one. At 2 the function logs
  // two more and returns false; at 0 it returns true and the caller sends the one answer.
  if (pEVT->mCtxLeft == 0) return true;
  ULOG(APP, DEB3, "<%s> : %u more context(s) get the request; the last answers", fn,
       pEVT->mCtxLeft);
  return false;
}

// Moves the saved message id out of the context. The field is zeroed in the same step, so the
// context no longer refers to a message that the caller is about to pass on.
SipMsgId qalmRegHdlTakeSaved(BcmSRegCTX *pCTX) {
  const SipMsgId saved = pCTX->mMsgId;
  pCTX->mMsgId = 0;
  return saved;
}

// A REGISTER still waiting gets 500 before a network or operator request ends its context, so
// that the UE is not left without answer.
// The context is found again after the answer (null when the core's rejection removed it).
BcmSRegCTX *qalmRegHdlAnswerWaiting(const char *fn, BcmSRegCTX *pCTX) {
  // With no REGISTER waiting, nothing is sent and the same pointer comes back without a lookup.
  if ((pCTX->mFlags.value & kQalmRegFlagWaitRsp) == 0) return pCTX;
  // Taken now because the answer below can remove the context, and the id is what finds it again
  // at the end.
  const uint64_t id = pCTX->mBcsm.mCtxId;
  const unsigned long bindId = qalmRegHdlUl(pCTX->mBindId);
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) waiting REGISTER answered 500", fn,
       qalmRegHdlUl(pCTX->mBcsm.mCtxId), bindId);
  pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
  SipMsgId rsp = 0;
  SipRtn rc = sipRegMakeRsp(pCTX->mBindId, 500, &rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegMakeRsp(%lx:%lu) %03u response fail. err(%u:%s)", fn, bindId,
         bindId, 500u, qalmRegHdlRc(rc), STR_SipRtn(rc));
    // Message id 0 means that no response was built. The CDR and sipRegRespond still run with it,
    // and the delete after a failed respond is skipped.
    rsp = 0;
  }
  // Slot 1 takes the time of the answer; slot 0 was set when the request came in. Both the time
  // and the cause are stored before the CDR is sent from this context.
  qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
  qalmRegSipCause(pCTX, 500);
  ULOG(APP, DEB3, "<%s> : send CDR[EVENT]", fn);
  qalmRegSendCDR(pCTX, CallTicketType_EVENT, rsp);
  // From this call on pCTX may point to a removed context, so everything that needs it, the CDR
  // included, comes before.
  rc = sipRegRespond(pCTX->mBindId, 500, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegRespond(%lx:%lu, %lx:%lu) fail. err(%u:%s)", fn, bindId, bindId,
         qalmRegHdlUl(rsp), qalmRegHdlUl(rsp), qalmRegHdlRc(rc), STR_SipRtn(rc));
    // The response still belongs to this function only when sipRegRespond failed; after a success
    // it must not be deleted here.
    if (rsp != 0) sipMsgDelete(rsp);
  }
  // Callers must go on with this result and drop the pointer they passed in.
  return qalmRegFindCTX(id, uFalse, uFalse);
}

// Removes the context's binding row. A failure is logged and not returned, so the de-registration
// goes on with the row possibly still in the table.
void qalmRegHdlDeleteRow(const char *fn, const char *what, BcmSRegCTX *pCTX) {
  ULOG(APP, DEB0, "<%s> : %s %s", fn, pCTX->mPUID, what);
  if (qalmRegDataDeleteBindTbl(pCTX->mBindId) == 0)
    ULOG(APP, MIN, "<%s> : qalmRegDataDeleteBindTbl(%lx) fail. PUID(%s)", fn,
         qalmRegHdlUl(pCTX->mBindId), pCTX->mPUID);
}

// Marks the binding as de-registered in the registrar core. A refusal by the core is only logged,
// and the callers still carry their own part of the de-registration through.
void qalmRegHdlSetDereg(const char *fn, BcmSRegCTX *pCTX) {
  const unsigned long regId = qalmRegHdlUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegHdlUl(pCTX->mBindId);
  const SipRtn rc = sipRegSetDeregBinding(pCTX->mBindId);
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegSetDeregBinding(%u) fail. err(%u:%s)", fn,
         regId, bindId, static_cast<unsigned>(pCTX->mBindId), qalmRegHdlRc(rc), STR_SipRtn(rc));
  else
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) sipRegSetDeregBinding(%lx) OK", fn, regId,
         bindId, bindId);
}

// The third-party de-registration; the context may be gone afterwards, so it is found again.
BcmSRegCTX *qalmRegHdlDeregIfc(BcmSRegCTX *pCTX, SipMsgId req, SipMsgId rsp) {
  // Read before the trigger check, since pCTX may no longer be valid once qalmRegCheckIFC returns.
  const uint64_t id = pCTX->mBcsm.mCtxId;
  qalmRegCheckIFC(pCTX, IFC_DEREGISTER, req, rsp);
  return qalmRegFindCTX(id, uFalse, uFalse);
}

// The reg-event change of a context, or of its identity when the context is already gone.
void qalmRegHdlNotify(BcmSRegCTX *pCTX, const char *puid, uint64_t id, QalmSubsRegEvt evt,
                      AS_TRC_CALL_ID *pTrc) {
  // A live context carries its own identity, so puid and id are used only when it is gone. Callers
  // therefore copy both before any step that can remove the context.
  if (pCTX != nullptr) {
    qalmRegNotifyRegEvt(pCTX, evt, pTrc);
    return;
  }
  // A local, writable copy of the identity, cut to the size of a CscfURI and terminated by
  // snprintf.
  char copy[sizeof(CscfURI)];
  snprintf(copy, sizeof(copy), "%s", puid);
  qalmSubsNotifyEvt(copy, evt, id, pTrc);
}

// The reason of a binding's de-registration; false (logged) when the core cannot tell.
bool qalmRegHdlDeregRsn(const char *fn, BcmSRegCTX *pCTX, SipRegDeRegRsn *pRsn) {
  *pRsn = sipRegDeRegRsn_Unknown;
  // The reason is preset to Unknown above, so it has a defined value even for a caller that gets
  // false.
  const SipRtn rc = sipRegGetDeRegRsn(pCTX->mBindId, pRsn);
  if (rc != sipRtn_OK) {
    const unsigned long bindId = qalmRegHdlUl(pCTX->mBindId);
    ULOG(APP, MIN, "<%s> : sipRegGetDeRegRsn(%lx:%lu) fail. err(%u:%s)", fn, bindId, bindId,
         qalmRegHdlRc(rc), STR_SipRtn(rc));
    return false;
  }
  return true;
}

// The HSS answered the de-registration (complete) or refused it or never answered (!complete):
// either way the de-registration is completed.
void qalmRegHdlDeregDone(const char *fn, QalmRegEvt *pEVT, BcmSRegCTX *pCTX, bool complete) {
  // Second half of a de-registration that qalmRegProcDereg began: report the event, answer the
  // user's de-REGISTER if there is one, run the third-party step, then end the context. The order
  // matters because the third-party step can remove the context.
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  // Stops the guard that qalmRegProcDereg started when it sent the notification to the HSS.
  qalmRegCancelTimer(pCTX, BCSM_TIMER_CxQeury);
  SipRegDeRegRsn rsn = sipRegDeRegRsn_Unknown;
  if (!qalmRegHdlDeregRsn(fn, pCTX, &rsn)) return;
  ULOG(APP, DEB3, "<%s> : dereg reason(%u)", fn, static_cast<unsigned>(rsn));
  // Sent while the context is certain to exist. A user's request gives unregistered and a run-out
  // timer gives expired; another reason sends no event from here.
  if (rsn == sipRegDeRegRsn_UE_deregistration)
    qalmRegNotifyRegEvt(pCTX, qalmSubsRegEvt_unregistered, &pCTX->mTrcJobs);
  else if (rsn == sipRegDeRegRsn_Refresh_timer_expired)
    qalmRegNotifyRegEvt(pCTX, qalmSubsRegEvt_expired, &pCTX->mTrcJobs);
  const unsigned long bindId = qalmRegHdlUl(pCTX->mBindId);
  // Only a de-registration by the user has a REGISTER to answer. An expiry goes straight to the
  // third-party step with no messages.
  if (rsn == sipRegDeRegRsn_UE_deregistration) {
    ULOG(APP, DEB3, "<%s> : respond 200 OK%s", fn, complete ? " in ue deregistration" : "");
    SipMsgId rsp = 0;
    SipRtn rc = sipRegMakeRsp(pCTX->mBindId, 200, &rsp);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipRegMakeRsp(%lx:%lu) %03u response fail. err(%u:%s)", fn, bindId,
           bindId, 200u, qalmRegHdlRc(rc), STR_SipRtn(rc));
      if (!complete) return;
      // With no response built, a completed de-registration still goes on: the copy is skipped,
      // and the context is terminated at the end as usual.
      rsp = 0;
    }
    qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
    qalmRegSipCause(pCTX, 200);
    ULOG(APP, DEB3, "<%s> : send CDR[EVENT]", fn);
    qalmRegSendCDR(pCTX, CallTicketType_EVENT, rsp);
    // The copy has to be made before sipRegRespond, which takes the response over on success. It
    // is made only when something will read it, and a failed copy leaves 0, which does not stop
    // the de-registration.
    SipMsgId copy = 0;
    if (complete && rsp != 0 && qalmRegDeregReadsCopies(pCTX) &&
        sipMsgCopy(rsp, &copy) != sipRtn_OK)
      copy = 0;
    rc = sipRegRespond(pCTX->mBindId, 200, rsp);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipRegResponsd(%lx:%lu) %03u response msgId(%lu) fail err(%u:%s)", fn,
           bindId, bindId, 200u, qalmRegHdlUl(rsp), qalmRegHdlRc(rc), STR_SipRtn(rc));
      // After a failed respond the message is still held here and must be deleted; the separate
      // copy is not affected.
      if (rsp != 0) sipMsgDelete(rsp);
      if (!complete) return;
    } else {
      ULOG(APP, DEB0, "<%s> : sipRegResponsd(%lx,%lx) %03u response OK", fn, bindId,
           qalmRegHdlUl(rsp), 200u);
    }
    // The REGISTER has had its answer, so a later request that ends this context must not answer
    // it again with 500.
    pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
    // The saved de-REGISTER and the copy of its 200 OK go together to the third-party step, as
    // request and response.
    const SipMsgId saved = qalmRegHdlTakeSaved(pCTX);
    ULOG(APP, DEB3, "<%s> : check iFC trigger", fn);
    pCTX = qalmRegHdlDeregIfc(pCTX, saved, copy);
  } else {
    pCTX = qalmRegHdlDeregIfc(pCTX, 0, 0);
  }
  // The third-party step removed the context, so there is no state left to change and nothing to
  // terminate.
  if (pCTX == nullptr) return;
  // Cleared so that a Cx timeout is no longer taken for a pending de-registration. Termination
  // comes last, as pCTX must not be used after it.
  pCTX->mFlags.mDeRegIng = 0;
  qalmRegBsmSetState(pCTX, sipRegBindState_Deregistered);
  qalmRegTermCTX(pCTX);
}

}  // namespace

// Tells whether the de-registration's messages will be read later. qalmRegProcDereg asks it when
// it saves the request, and qalmRegHdlDeregDone asks it before it copies the 200 OK.
bool qalmRegDeregReadsCopies(const BcmSRegCTX *pCTX) {
  // Either condition is enough: an address text that is not empty, or a third-party registration
  // that is running. The id is tested first, so qalm3rdRegIsRunning is not called with 0.
  return pCTX->mOgtAddr.mIP[0] != '\0' ||
         (pCTX->m3rdRegID != 0 && qalm3rdRegIsRunning(pCTX->m3rdRegID) == uTrue);
}

// A refresh takes the same path as a first registration. The start time and the REGISTER are
// stored in the context first, and an event without a message is dropped before the context is
// changed.
void qalmRegProcRefreshed(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcRefreshed";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  if (pEVT->mMsgID == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "pEVT->mMsgID");
    return;
  }
  ULOG(APP, DEB3, "<%s> : refreshed", fn);
  qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
  qalmRegSaveMsg(pCTX, pEVT->mMsgID);
  qalmRegProcInitialReg(pEVT, pCTX);
}

// First half of a de-registration reported by the core: it removes the row, tells the HSS and
// starts the guard timer. The context stays until the HSS answers, refuses or lets the timer run
// out, except after a Call-ID change, which ends it at once.
void qalmRegProcDereg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcDereg";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  SipRegDeRegRsn rsn = sipRegDeRegRsn_Unknown;
  // Without a reason the right assignment type for the HSS cannot be chosen, so the handler stops
  // before it deletes the row.
  if (!qalmRegHdlDeregRsn(fn, pCTX, &rsn)) {
    qalmRegBsmError(pCTX, 500);
    return;
  }
  ULOG(APP, DEB3, "<%s> : de-regitered. reason(%u)", fn, static_cast<unsigned>(rsn));
  qalmRegHdlDeleteRow(fn, "delete form DB", pCTX);
  CscfAssignType assign;
  switch (rsn) {
    case sipRegDeRegRsn_UE_deregistration:
      ULOG(APP, DEB3, "<%s> : UE deregisteration", fn);
      // The request is kept because its 200 OK is sent only at completion. The last argument tells
      // whether its content will be read by then.
      qalmRegSaveMsg(pCTX, pEVT->mMsgID, qalmRegDeregReadsCopies(pCTX));
      // The de-REGISTER waits for the HSS's answer.
      if (pEVT->mMsgID != 0) pCTX->mFlags.value |= kQalmRegFlagWaitRsp;
      qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
      // The transport information is optional in the event; without it the context keeps what it
      // had.
      if (pEVT->mTp != nullptr) pCTX->mTpInfo = *pEVT->mTp;
      assign = cscfAssignType_UserDeregStore;
      break;
    // No message arrives with an expiry, so nothing is saved and the waiting flag is not set here.
    // Only the assignment type differs for the HSS.
    case sipRegDeRegRsn_Refresh_timer_expired:
      ULOG(APP, DEB3, "<%s> : registration timeout", fn);
      assign = cscfAssignType_TimeoutDeregStore;
      break;
    // A new registration of the same UE replaces this binding. The context is reported as rejected
    // and ended here, with no notification to the HSS and no guard timer.
    case sipRegDeRegRsn_New_registration_same_ue:
      ULOG(APP, DEB3, "<%s> : call-ID changed", fn);
      qalmRegBsmSetState(pCTX, sipRegBindState_Deregistered);
      qalmRegNotifyRegEvt(pCTX, qalmSubsRegEvt_rejected, &pCTX->mTrcJobs);
      qalmRegTermCTX(pCTX);
      return;
    default:
      ULOG(APP, MIN, "<%s> : NOT SUPPORT reason(%u)", fn, static_cast<unsigned>(rsn));
      return;
  }
  ULOG(APP, DEB3, "<%s> : notify dereg to hss ", fn);
  // When the notification cannot be sent, no HSS answer will follow. The error path is taken at
  // once, and neither the pending flag nor the timer is set.
  if (qalmRegSendDeRegNotify(pCTX, assign, uFalse) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmRegSendDeRegNotify() assign-type(%u) fail", fn,
         static_cast<unsigned>(assign));
    qalmRegBsmError(pCTX, 500);
    return;
  }
  // Set only once the notification is on its way. qalmRegProcCxTimeout reads this flag to tell a
  // pending de-registration from a pending registration query.
  pCTX->mFlags.mDeRegIng = 1;
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "DeRegIng", pCTX->mFlags.value);
  // Without this guard, silence from the HSS would leave the context, and a de-REGISTER waiting in
  // it, pending.
  qalmRegSetTimer(pCTX, BCSM_TIMER_CxQeury);
}

// Completes the de-registration in the mode that also hands a copy of the 200 OK to the
// third-party step and carries on when the response cannot be built or sent.
void qalmRegProcDeregComplete(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  qalmRegHdlDeregDone("qalmRegProcDeregComplete", pEVT, pCTX, true);
}

// Reached on a refusal by the HSS and, through qalmRegProcCxTimeout, on its silence. The user
// still gets 200 OK, but no copy of it goes to the third-party step.
void qalmRegProcDeregFail(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  qalmRegHdlDeregDone("qalmRegProcDeregFail", pEVT, pCTX, false);
}

// One timeout event serves two kinds of wait, and mDeRegIng decides which one ended. A null
// context cannot hold the flag and takes the registration branch.
void qalmRegProcCxTimeout(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  // The guard of a de-registration: the HSS's silence completes it as a refusal would.
  if (pCTX != nullptr && pCTX->mFlags.mDeRegIng != 0) {
    qalmRegProcDeregFail(pEVT, pCTX);
    return;
  }
  qalmRegProcReRegFail(pEVT, pCTX);
}

// Ends one context at the HSS's request. Both the 500 to a waiting REGISTER and the third-party
// step can remove the context, so pCTX is tested again after each, while the notification and the
// answer to the HSS work without it.
void qalmRegProcNetworkDereg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcNetworkDereg";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  CSCF_rqCxNetworkDeregStruct *rq = qalmRegHdlBody(fn, pEVT->Cx.mRqNetDereg, "mRqNetDereg");
  if (rq == nullptr) return;
  // Both ids are copied while the context is certain to exist; the event and the answer to the HSS
  // need them at the end.
  const uint64_t id = pCTX->mBcsm.mCtxId;
  const SipRegBindId bindId = pCTX->mBindId;
  // This only logs. A context in another state is de-registered all the same, and for a permanent
  // termination the state is not remarked on.
  if (pCTX->mState != sipRegBindState_Registered && rq->mDeregReason != cscfDR_PermTerm)
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID(%s) %s is not sipRegBindState_Registered",
         fn, qalmRegHdlUl(id), qalmRegHdlUl(bindId), pCTX->mPUID,
         STR_SipRegBindState(pCTX->mState));
  // The identity must outlive the context, because qalmRegHdlNotify falls back to it when the
  // context is gone.
  char puid[sizeof(CscfURI)];
  snprintf(puid, sizeof(puid), "%s", pCTX->mPUID);
  pCTX = qalmRegHdlAnswerWaiting(fn, pCTX);
  if (pCTX != nullptr) {
    qalmRegHdlDeleteRow(fn, "delete from DB", pCTX);
    ULOG(APP, DEB3, "<%s> : set deregistered", fn);
    qalmRegHdlSetDereg(fn, pCTX);
    pCTX = qalmRegHdlDeregIfc(pCTX, 0, 0);
  }
  if (pCTX != nullptr) qalmRegBsmSetState(pCTX, sipRegBindState_Deregistered);
  ULOG(APP, DEB3, "<%s> : registration event", fn);
  AS_TRC_CALL_ID trc = rq->mTrcJob;
  // A permanent termination is reported as rejected and every other reason as deactivated. The
  // event goes out whether or not the context survived.
  qalmRegHdlNotify(
      pCTX, puid, id,
      rq->mDeregReason == cscfDR_PermTerm ? qalmSubsRegEvt_rejected : qalmSubsRegEvt_deactivated,
      &trc);
  // Not tied to pCTX: the last context's event must produce the answer even if the context has
  // been removed, or the HSS would get none.
  if (qalmRegHdlAnswers(fn, pEVT)) {
    ULOG(APP, DEB3, "<%s> : respond RTR to HSS", fn);
    qalmRegSendRsNetworkDereg(uTrue, static_cast<uint32_t>(rq->mTrsID), &pEVT->mIpcHead, bindId,
                              cscfFC_blkErr);
  }
  // Kept for the end, since the notification above still reads the context.
  if (pCTX != nullptr) qalmRegTermCTX(pCTX);
}

// Applies a profile push to one context. Profile and charging addresses are separate bits of
// bit_mask; a refused profile ends the request before the addresses are touched, and one part
// taken is enough for a positive answer.
void qalmRegProcUpdateProfile(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcUpdateProfile";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  CSCF_rqCxUserProfileUpdateStruct *rq =
      qalmRegHdlBody(fn, pEVT->Cx.mRqProfileUpdate, "mRqProfileUpdate");
  if (rq == nullptr) return;
  const unsigned long regId = qalmRegHdlUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegHdlUl(pCTX->mBindId);
  // Decided once at the start, so that each way out below follows the same rule about who answers.
  const bool answer = qalmRegHdlAnswers(fn, pEVT);
  const uint32_t trsId = static_cast<uint32_t>(rq->mTrsID);
  bool done = false;
  if ((rq->bit_mask & CX_RQPPR_PROFILE) != 0) {
    // A profile is taken whole or not at all: one whose set this node cannot hold (more
    // identities than a binding keeps, or a reg-event document no NOTIFY could carry) is
    // refused as too much data, and the profile held stays, with everything else the request
    // carries.
    static QalmRegProfileSet set;
    size_t len = 0;
    // The new set is built beside the context, not in it, so a refusal needs no undoing.
    const bool made = qalmRegProfileSet(pCTX, &rq->mProfile, &set) == uTrue;
    // The size check runs only on a set that was built. Both checks come before
    // qalmRegTakeProfileSet, the step that changes the context.
    if (!made || !qalmSubsRegFits(pCTX->mPUID, bcmUtilGetClustId(pCTX->mBcsm.mCtxId), set.mAll,
                                  pCTX->mBindId, &len)) {
      if (made)
        ULOG(APP, MIN,
             "<%s> : RegID(%lx) BindId(%lx) PUID(%s) reg-event document of %zu octets past %u: "
             "profile refused (too much data), the one held kept",
             fn, regId, bindId, pCTX->mPUID, len, kQalmSubsXmlLen - 1);
      else
        ULOG(APP, MIN,
             "<%s> : RegID(%lx) BindId(%lx) PUID(%s) set not held: profile refused (too much "
             "data), the one held kept",
             fn, regId, bindId, pCTX->mPUID);
      // Each context judges the profile for itself, but only the last one's verdict reaches the
      // HSS. The return skips the charging addresses as well.
      if (answer)
        qalmRegSendRsUserProfileUpdate(uFalse, trsId, &pEVT->mIpcHead,
                                       cscfFC_DIAMETER_ERROR_TOO_MUCH_DATA);
      return;
    }
    if (qalmRegTakeProfileSet(pCTX, set) == uTrue) {
      ULOG(APP, DEB3, "<%s> : RegID(%lx) BindId(%lx) Profile update", fn, regId, bindId);
      done = true;
    } else {
      ULOG(APP, MIN, "<%s> : qalmRegTakeProfileSet() fail", fn);
    }
  }
  if ((rq->bit_mask & CX_RQPPR_CHRGADDR) != 0) {
    // The whole structure is replaced, so an address that the request leaves empty is emptied in
    // the context too.
    pCTX->mChrgAddr = rq->mChrgAddr;
    // The texts came from the HSS: each ends within its field.
    CscfChrgAddr &a = pCTX->mChrgAddr;
    a.mPriChrgCollFnc[sizeof(a.mPriChrgCollFnc) - 1] = '\0';
    a.mSecChrgCollFnc[sizeof(a.mSecChrgCollFnc) - 1] = '\0';
    a.mPriEvtChrgFnc[sizeof(a.mPriEvtChrgFnc) - 1] = '\0';
    a.mSecEvtChrgFnc[sizeof(a.mSecEvtChrgFnc) - 1] = '\0';
    ULOG(APP, DEB3, "<%s> : RegID(%lx) BindId(%lx) ChrgAddr %s", fn, regId, bindId,
         a.mPriChrgCollFnc);
    done = true;
  }
  if (done) {
    // Runs after both parts have been applied, so one synchronisation covers the profile and the
    // addresses together.
    qalmRegSync(pCTX);
    ULOG(APP, DEB3, "<%s> : registration event", fn);
    AS_TRC_CALL_ID trc = rq->mTrcJob;
    qalmRegNotifyRegEvt(pCTX, qalmSubsRegEvt_registered, &trc);
    if (answer) qalmRegSendRsUserProfileUpdate(uTrue, trsId, &pEVT->mIpcHead, cscfFC_blkErr);
    return;
  }
  // Reached when neither part was applied, for example when bit_mask has neither bit set. Nothing
  // is synchronised or notified, and the answer is negative.
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) operation fail. bit_mask(0x%08x)", fn, regId,
       bindId, rq->bit_mask);
  if (answer) qalmRegSendRsUserProfileUpdate(uFalse, trsId, &pEVT->mIpcHead, cscfFC_blkErr);
}

// Ends one context at the operator's request. Unlike a network de-registration, it must also tell
// the HSS, which did not start this one.
void qalmRegProcOamDeReg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcOamDeReg";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  CSCF_rqCxOamDeRegStruct *rq = qalmRegHdlBody(fn, pEVT->Cx.mRqOamDeReg, "mRqOamDeReg");
  if (rq == nullptr) return;
  // The private identity may fill its field without a terminator, so strnlen bounds what %.*s
  // prints.
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID(%s) PRID(%.*s) %s requested OAM DE-REG", fn,
       qalmRegHdlUl(pCTX->mBcsm.mCtxId), qalmRegHdlUl(pCTX->mBindId), pCTX->mPUID,
       static_cast<int>(strnlen(rq->mPRID, sizeof(rq->mPRID))), rq->mPRID,
       STR_SipRegBindState(pCTX->mState));
  pCTX = qalmRegHdlAnswerWaiting(fn, pCTX);
  // Only a registered context has its row deleted, its binding de-registered and its watchers
  // told. One in another state goes straight to the HSS notification and termination.
  if (pCTX != nullptr && pCTX->mState == sipRegBindState_Registered) {
    qalmRegHdlDeleteRow(fn, "delete form DB", pCTX);
    ULOG(APP, DEB3, "<%s> : set deregistration", fn);
    qalmRegHdlSetDereg(fn, pCTX);
    // State and event are done before the third-party step, while the context is certain to exist,
    // so no copy of the identity is needed here.
    qalmRegBsmSetState(pCTX, sipRegBindState_Deregistered);
    qalmRegNotifyRegEvt(pCTX, qalmSubsRegEvt_rejected, &pCTX->mTrcJobs);
    ULOG(APP, DEB3, "<%s> : check iFC trigger", fn);
    pCTX = qalmRegHdlDeregIfc(pCTX, 0, 0);
  }
  if (pCTX != nullptr) {
    ULOG(APP, DEB3, "<%s> : notify dereg to HSS", fn);
    // A failed notification is logged and the context is ended regardless. The handler does not
    // wait for the HSS, so no guard timer is set.
    if (qalmRegSendDeRegNotify(pCTX, cscfAssignType_AdminDereg, uTrue) != uTrue)
      ULOG(APP, MIN, "<%s> : qalmRegSendDeRegNotify() assign-type(%u) fail", fn,
           static_cast<unsigned>(cscfAssignType_AdminDereg));
    qalmRegTermCTX(pCTX);
  }
  // Outside the pCTX test, as the operator must get an answer even when the context is already
  // gone. It is built from the event alone.
  if (qalmRegHdlAnswers(fn, pEVT)) {
    ULOG(APP, DEB3, "<%s> : respond OamDeReg", fn);
    qalmRegSendRsDeReg(uTrue, rq->mTrsId, &pEVT->mIpcHead, cscfFC_blkErr);
  }
}

// Makes the UE register again soon by shortening the binding's expiry. The binding stays
// registered throughout; if the core refuses either step, the request is answered negatively and
// the context is unchanged.
void qalmRegProcOamReReg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcOamReReg";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  CSCF_rqCxOamReRegStruct *rq = qalmRegHdlBody(fn, pEVT->Cx.mRqOamReReg, "mRqOamReReg");
  if (rq == nullptr) return;
  const bool answer = qalmRegHdlAnswers(fn, pEVT);
  const unsigned long bindId = qalmRegHdlUl(pCTX->mBindId);
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  // The values read here serve the log line, but a failure also shows that the core cannot give
  // the binding, so the request ends before the expiry is touched.
  SipRtn rc = sipRegGetBindingInfo(pCTX->mBindId, &info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegGetBindingInfo(%lx) fail. err(%u:%s)", fn, bindId,
         qalmRegHdlRc(rc), STR_SipRtn(rc));
    if (answer) qalmRegSendRsReReg(uFalse, rq->mTrsId, &pEVT->mIpcHead, cscfFC_blkErr);
    return;
  }
  char when[32] = {0};
  const time_t t = info.mExpireTime.tv_sec;
  struct tm tmv;
  // The format gives 19 characters for a four-digit year, which fits the 32 of the buffer. If the
  // conversion fails, the text stays empty and the log line is still valid.
  if (localtime_r(&t, &tmv) != nullptr) strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tmv);
  ULOG(APP, MIN,
       "<%s> : RegID(%lx) BindId(%lx) PUID(%s) PRID(%.*s) expires(%u) expireTime(%s) requested "
       "OAM RE-REG",
       fn, qalmRegHdlUl(pCTX->mBcsm.mCtxId), bindId, pCTX->mPUID,
       static_cast<int>(strnlen(rq->mPRID, sizeof(rq->mPRID))), rq->mPRID, info.mExpires, when);
  uint32_t secs = 0;
  qalmUtilGetReRegTime(&secs);
  // The core's expiry is changed first. The flag, the synchronisation and the event follow only on
  // success, so watchers are not told of a shortening that did not happen.
  rc = sipRegAdjustExpiresTime(pCTX->mBindId, secs);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegAdjustExpiresTime(%lx, %u) fail. err(%u:%s)", fn, bindId, secs,
         qalmRegHdlRc(rc), STR_SipRtn(rc));
    if (answer) qalmRegSendRsReReg(uFalse, rq->mTrsId, &pEVT->mIpcHead, cscfFC_blkErr);
    return;
  }
  // The UE's next REGISTER goes to the HSS, not through the Call-ID-changed shortcut.
  pCTX->mFlags.mCheckAuth = 1;
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "CheckAuth", pCTX->mFlags.value);
  ULOG(APP, DEB3, "<%s> : sipRegAdjustExpiresTime(%lx,%u) OK", fn, bindId, secs);
  // Called once the new expiry and the CheckAuth flag are both in place, so that neither is
  // missed.
  qalmRegSync(pCTX);
  qalmRegNotifyRegEvt(pCTX, qalmSubsRegEvt_shortened, &pCTX->mTrcJobs);
  if (answer) {
    ULOG(APP, DEB3, "<%s> : respond OamReReg", fn);
    qalmRegSendRsReReg(uTrue, rq->mTrsId, &pEVT->mIpcHead, cscfFC_blkErr);
  }
}
