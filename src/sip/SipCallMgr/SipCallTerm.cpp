// The terminating leg: the received INVITE, the application's provisional, final and challenge
// responses, reliable provisional responses and PRACK, CANCEL, and the responses the call
// manager sends by itself (100, 200 to CANCEL, 400, 403, 500).
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDlgIf.h"
#include "sip/SipCallMgr/SipCallHandler.h"
#include "sip/SipCallMgr/SipCallMsg.h"
#include "sip/SipCallMgr/SipCallSess.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace sipcallbsm {

namespace {

// The dialog of a prepared response, by its To tag; rslt set on failure.
bool rspDlg(SipCallBsmEvt *evt, SipCallCtx *c, SipDlgId *pDlgId) {
  if (determineSipDlg(c, evt->msgId, pDlgId, uFalse) != uTrue) {
    ULOG(LIBPS, MIN, "calId:0x%lx) FAIL determineSipDlg(msgId:0x%lx)", c->callId, evt->msgId);
    evt->rslt = sipRtn_InternalErr;
    return false;
  }
  if (*pDlgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgId(0x%lx)", c->callId, *pDlgId);
    evt->rslt = sipRtn_InternalErr;
    return false;
  }
  return true;
}

void logCase(const SipCallCtx *c, SipDlgId dlgId) {
  ULOG(LIBPS, INFO, "callId:0x%lx) dlgId(0x%lx) is determined in the %s dialog case", c->callId,
       dlgId, c->dlgInfo.mDlgCnt > 1 ? "multi" : "single");
}

bool entryOf(SipCallBsmEvt *evt, SipCallCtx *c, SipDlgId dlgId, unsigned char *pIdx) {
  if (sipCallGetDlgIdx(c, pIdx, dlgId) == uTrue && *pIdx < kSipCallMaxDlg) return true;
  ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", c->callId, dlgId);
  evt->rslt = sipRtn_InternalErr;
  return false;
}

bool cmdMsg(SipCallBsmEvt *evt) {
  if (evt->msgId != 0) return true;
  evt->rslt = sipRtn_InvalidMsg;
  return false;
}

// A transaction event that reaches a default handler counts as a request of its method.
bool asRequest(const SipCallBsmEvt *evt) { return isSip(evt->evtId) && evt->rspCode == 0; }

}  // namespace

void procCallInitiated(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  sipCallSetTime(c, sipCallTimeId_Setup, uFalse);
  sipCallSetState(c, sipCallState_Trying);
  if (c->ccParm.mSendTrying2INVITE == uTrue) {
    if (sipCallSendRsp(evt->dlgId, sipMethod_INVITE, 100) == uTrue) {
      sipCallSetState(c, sipCallState_Proceeding);
    } else {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
           c->callId, evt->dlgId, method(sipMethod_INVITE), 100);
    }
  }
  keepInitialInvite(c, evt->msgId);
  c->dlgInfo.dlgList[0].mRmtSupportedTagBit |= tagBits(evt->msgId, "Supported");
  c->dlgInfo.dlgList[0].mRmtRequireTagBit |= tagBits(evt->msgId, "Require");
  if (c->ccParm.mSupportSessTimer == uTrue) procSessTimer4InitReq(c, evt->msgId, uFalse);
  setEvt(evt, sipCallEvtId_Initiated);
}

void procAcceptCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !cmdMsg(evt)) return;
  const SipCallId id = c->callId;
  SipDlgId dlgId = 0;
  if (!rspDlg(evt, c, &dlgId)) return;
  if (evt->rspCode == 100) {
    if (c->ccParm.mSendTrying2INVITE == uTrue || c->callState != sipCallState_Trying) {
      ULOG(LIBPS, MIN, "callId:0x%lx) Sending 100 Trying NOT allowed", id);
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
    if (sendCmd(evt, c, dlgId)) sipCallSetState(c, sipCallState_Proceeding);
    return;
  }
  unsigned char idx = 0;
  if (!entryOf(evt, c, dlgId, &idx)) return;
  if (c->dlgInfo.mDlgCnt > 1) ULOG(LIBPS, INFO, "callId:0x%lx) multi dialog case", id);
  SipCallDlg &d = c->dlgInfo.dlgList[idx];
  const bool reliable = (tagBits(evt->msgId, "Require") & sipCallTag::k100rel) != 0;
  if (d.mRequiredPRACK == uTrue) {
    if (reliable) {
      uint32_t rseq = 0;
      if (!getRSeq(evt->msgId, &rseq)) {
        logNoRSeq();
        // Not sent: the application keeps its message.
        evt->rslt = sipRtn_InvalidMsg;
        return;
      }
      if (sipCallHasFlag(c, sipCallFlag::isNotAckPR)) {
        ULOG(LIBPS, MIN, "callId:0x%lx) a provisional response(rseq:%d) is not acked yet", id,
             d.mRSeq);
        evt->rslt = sipRtn_ProtocolErr;
        return;
      }
      if (d.mRSeq != 0) {
        if (rseq == d.mRSeq) {
          ULOG(LIBPS, MIN, "callId:0x%lx) a provisional response retransmition not allowed", id);
          // Reported as taken: the message goes here.
          sipMsgDelete(evt->msgId);
          return;
        }
        if (rseq < d.mRSeq) {
          ULOG(LIBPS, MIN, "callId:0x%lx) invalid RSeq(%d). It must be more than %d", id, rseq,
               d.mRSeq);
          evt->rslt = sipRtn_ProtocolErr;
          return;
        }
      }
    } else {
      d.mRequiredPRACK = uFalse;
    }
  }
  d.mLocSupportedTagBit |= tagBits(evt->msgId, "Supported");
  d.mLocRequireTagBit |= tagBits(evt->msgId, "Require");
  ULOG(LIBPS, DEB2,
       "GET_DLG_INFO(pCallCtx, dlgIdx).mLocSupportedTagBit(%x) GET_DLG_INFO(pCallCtx, "
       "dlgIdx).mLocRequireTagBit(%x) GET_DLG_INFO(pCallCtx, dlgIdx).mRmtSupportedTagBit(%x) "
       "GET_DLG_INFO(pCallCtx, dlgIdx).mRmtRequireTagBit(%x)",
       d.mLocSupportedTagBit, d.mLocRequireTagBit, d.mRmtSupportedTagBit, d.mRmtRequireTagBit);
  const uint32_t loc = d.mLocSupportedTagBit | d.mLocRequireTagBit;
  const uint32_t rmt = d.mRmtSupportedTagBit | d.mRmtRequireTagBit;
  if ((loc & rmt & sipCallTag::k100rel) != 0) {
    uint32_t rseq = 0;
    if (getRSeq(evt->msgId, &rseq)) {
      d.mRSeq = rseq;
      d.mRequiredPRACK = uTrue;
      ULOG(LIBPS, DEB2,
           "callId:0x%lx) Reliable Provisional Response required(rseq:%d dlgId:0x%lx dlgIdx:%d)",
           id, rseq, dlgId, idx);
    } else if (reliable) {
      // A reliable response the peer would have to acknowledge by an RSeq it cannot see.
      logNoRSeq();
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
  }
  if (d.mRequiredPRACK == uTrue) sipCallSetFlag(c, sipCallFlag::isNotAckPR);
  if (!sendCmd(evt, c, dlgId)) return;
  sipCallSetTime(c, sipCallTimeId_Alert, uFalse);
  sipCallSetState(c, sipCallState_Early);
}

void procAnswerCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !cmdMsg(evt)) return;
  SipDlgId dlgId = 0;
  if (!rspDlg(evt, c, &dlgId)) return;
  logCase(c, dlgId);
  unsigned char idx = 0;
  if (!entryOf(evt, c, dlgId, &idx)) return;
  SipCallDlg &d = c->dlgInfo.dlgList[idx];
  d.mLocSupportedTagBit |= tagBits(evt->msgId, "Supported");
  d.mLocRequireTagBit |= tagBits(evt->msgId, "Require");
  if (c->ccParm.mSupportSessTimer == uTrue) procSessTimer4InitRsp(c, evt->msgId, uTrue);
  if (!sendCmd(evt, c, dlgId)) return;
  sipCallSetTime(c, sipCallTimeId_Answer, uFalse);
  sipCallDetermineDlg(c, idx);
  sipCallSetState(c, sipCallState_Confirmed);
}

void procRejectCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !cmdMsg(evt)) return;
  SipDlgId dlgId = 0;
  if (!rspDlg(evt, c, &dlgId)) return;
  logCase(c, dlgId);
  if (!sendCmd(evt, c, dlgId)) return;
  unsigned char idx = 0;
  if (sipCallGetDlgIdx(c, &idx, dlgId) == uTrue && idx < kSipCallMaxDlg) {
    sipCallDetermineDlg(c, idx);
  }
  // The call ends with its answer, on the loop's next step (or at the ACK, if sooner): the
  // INVITE's server transaction alone absorbs the retransmissions and the ACK, so that a
  // refused call holds no context while it waits for an ACK that may never come.
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallSetFlag(c, sipCallFlag::waitACK4Rel);
  // The answer to the caller's early BYE may come after the 487 it brought: waited for.
  if (sipCallHasFlag(c, sipCallFlag::waitSndRsp2BYE))
    sipCallSetTimer(c, sipCallTimerId_Call_complete_await, kSipCallEarlyByeWaitS);
  else
    sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, kSipCallRefusedEndMs);
  sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Error_response);
  sipCallSetState(c, sipCallState_Rejected);
}

void procChallengeCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !cmdMsg(evt)) return;
  const SipDlgId dlgId = c->dlgInfo.dlgList[0].mDlgId;
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgId(0x%lx)", c->callId, dlgId);
    evt->rslt = sipRtn_InternalErr;
    return;
  }
  if (!sendCmd(evt, c, dlgId)) return;
  sipCallSetTimer(c, sipCallTimerId_Call_auth_await, 5);
  if (c->authCnt < 0xff) ++c->authCnt;
  sipCallSetState(c, sipCallState_Challenging);
}

void procAuthenCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  sipCallCancelTimer(c, sipCallTimerId_Call_auth_await);
  // The retry carries the next CSeq number: from here on it is the call's INVITE.
  uint32_t cseq = 0;
  if (getCSeq(evt->msgId, &cseq)) {
    c->invCSeq = cseq;
  } else {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL getCSeqHdr(msgId:0x%lx)", c->callId, evt->msgId);
  }
  if (sipDlgCheckAuth(evt->dlgId, evt->msgId) == sipRtn_OK) {
    if (c->ccParm.mSendTrying2INVITE == uTrue) answer(evt, c, sipMethod_INVITE, 100);
    sipCallSetFlag(c, sipCallFlag::isAuthed);
    setEvt(evt, sipCallEvtId_Authenticated);
    return;
  }
  if (c->ccParm.mMaxAuthCnt != 0 && c->authCnt > c->ccParm.mMaxAuthCnt) {
    answer(evt, c, evt->method, 403);
    sipCallSetFlag(c, sipCallFlag::waitACK4Rel);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_MaxAuthCntReached);
    sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, kSipCallRefusedEndMs);
    sipCallSetState(c, sipCallState_Rejected);
    return;
  }
  setEvt(evt, sipCallEvtId_AuthFailed);
}

void procCallCanceled(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  if (c->ccParm.mSend2xx2CANCEL == uTrue) {
    answer(evt, c, sipMethod_CANCEL, 200);
  } else {
    sipCallSetFlag(c, sipCallFlag::waitSndRsp2CANCEL);
  }
  sipCallSetFlag(c, sipCallFlag::waitSndFinalRsp4Rel);
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallSetTimer(c, sipCallTimerId_Call_complete_await, 10);
  sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Cancel);
  setEvt(evt, sipCallEvtId_Canceled);
  sipCallSetState(c, sipCallState_Canceled);
}

void procRejectCancelCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !cmdMsg(evt)) return;
  // An INVITE has one final response: once it is sent, a second reject is refused, not sent.
  if (!sipCallHasFlag(c, sipCallFlag::waitSndFinalRsp4Rel)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", c->callId, evtName(evt->evtId));
    evt->rslt = sipRtn_BadState;
    return;
  }
  SipDlgId dlgId = 0;
  if (!rspDlg(evt, c, &dlgId)) return;
  logCase(c, dlgId);
  if (!sendCmd(evt, c, dlgId)) return;
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  unsigned char idx = 0;
  if (sipCallGetDlgIdx(c, &idx, dlgId) == uTrue && idx < kSipCallMaxDlg) {
    sipCallDetermineDlg(c, idx);
  }
  // As any refusal: the ACK is the transaction's; only an answer to the CANCEL still owed
  // keeps the call past the loop's next step.
  sipCallClrFlag(c, sipCallFlag::waitSndFinalRsp4Rel);
  if (sipCallHasFlag(c, sipCallFlag::waitSndRsp2CANCEL)) return;
  sipCallSetFlag(c, sipCallFlag::waitACK4Rel);
  sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, kSipCallRefusedEndMs);
}

void procAnswerCancelCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !cmdMsg(evt)) return;
  // The callee's 2xx that crossed the CANCEL goes on as the INVITE's one final response (RFC
  // 3261 16.7); once the INVITE has its final, none other is sent. The CANCEL is answered first:
  // an answered call takes no answer to it.
  if (!sipCallHasFlag(c, sipCallFlag::waitSndFinalRsp4Rel) ||
      sipCallHasFlag(c, sipCallFlag::waitSndRsp2CANCEL)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", c->callId, evtName(evt->evtId));
    evt->rslt = sipRtn_BadState;
    return;
  }
  procAnswerCall(evt, c);
  if (c->callState == sipCallState_Confirmed) answeredAfterCancel(c);
}

void procNoPrack(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_prack);
  SipMsgId rsp = 0;
  if (sipCallMsgMakeResponse(c, sipMethod_INVITE, 500, &rsp) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallMsgMakeResponse(sipMethod_INVITE)", c->callId);
    sipCallSetFlag(c, sipCallFlag::isTerminating);
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
    return;
  }
  memset(evt, 0, sizeof(*evt));
  evt->evtId = sipCallCmdEvt_Reject;
  evt->msgId = rsp;
  evt->method = sipMethod_INVITE;
  evt->rspCls = sipRspCls_5xx;
  evt->rspCode = 500;
  evt->rslt = sipRtn_OK;
  sipCallBSM(evt, c);
  // A 500 that did not go out is ours to drop.
  if (evt->rslt != sipRtn_OK) sipMsgDelete(rsp);
  // The inner dispatch reported and ended what it had to: nothing more to tell here.
  memset(&evt->callEvt, 0, sizeof(evt->callEvt));
}

void procNo2xxACK(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  setEvt(evt, sipCallEvtId_No2xxAck);
}

void procEvtNull_T(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  ULOG(LIBPS, MIN, "callId:0x%lx) invalid Call BSM event(%s-0x%lx)", c->callId, evtName(evt->evtId),
       static_cast<unsigned long>(evt->evtId));
  if (asRequest(evt) && evt->method != sipMethod_ACK) answer(evt, c, evt->method, 400);
  // A command the state ignores is not a success.
  if (isCmd(evt->evtId)) evt->rslt = sipRtn_BadState;
}

bool takePrack(SipCallBsmEvt *evt, SipCallCtx *c, bool confirmed) {
  const SipCallId id = c->callId;
  SipRAckValue rack;
  memset(&rack, 0, sizeof(rack));
  if (evt->msgId == 0 ||
      sipMsgGetValue(evt->msgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) no RAck", id);
    // Once answered it acknowledges nothing either; while ringing it is dropped, as ever.
    if (confirmed) answer(evt, c, sipMethod_PRACK, 481);
    return false;
  }
  // RFC 3262 3: a PRACK that acknowledges no reliable provisional response of ours is 481, the
  // peer's mistake: no dialog entry, a dialog that sent none, another RSeq, or (once answered)
  // one already acknowledged. An originating leg sends no provisional response at all.
  unsigned char idx = 0;
  if (sipCallGetDlgIdx(c, &idx, evt->dlgId) != uTrue || idx >= kSipCallMaxDlg) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", id, evt->dlgId);
    answer(evt, c, sipMethod_PRACK, 481);
    return false;
  }
  const SipCallDlg &d = c->dlgInfo.dlgList[idx];
  const bool sent = c->callType == sipCallType_Term && d.mRequiredPRACK == uTrue;
  const bool waiting = !confirmed || sipCallHasFlag(c, sipCallFlag::isNotAckPR);
  // The RAck names the provisional response by its RSeq and by the CSeq number and method of the
  // INVITE it answered (RFC 3262 7.2); while ringing that INVITE is the call's own.
  const bool ofInvite = rack.mMethod == sipMethod_INVITE && (confirmed || rack.mCSeq == c->invCSeq);
  if (!sent || !waiting || !ofInvite || rack.mRSeq != d.mRSeq) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid rseq(%d vs %d)", id, rack.mRSeq,
         sent && waiting ? d.mRSeq : 0);
    answer(evt, c, sipMethod_PRACK, 481);
    return false;
  }
  sipCallClrFlag(c, sipCallFlag::isNotAckPR);
  return true;
}

void procEvtEarly_T(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  if (isTimer(evt->evtId)) return;
  if (!isCmd(evt->evtId)) {
    earlyReceived(evt, c);
    return;
  }
  const SipDlgId dlgId = earlyCmdDlg(evt, c);
  if (dlgId != 0 && sendCmd(evt, c, dlgId)) earlyByeSent(evt, c);
}

void procEvtRejected_T(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    if (lateAnswerSent(evt, c)) return;
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", id, evtName(evt->evtId));
    evt->rslt = sipRtn_BadState;
  } else if (isRequest(evt)) {
    if (evt->method == sipMethod_ACK) {
      sipCallClrFlag(c, sipCallFlag::waitACK4Rel);
      return;
    }
    // The INVITE's transaction still stands while its final response waits for the ACK: the
    // CANCEL matches it and, too late to change anything, is answered 200 (RFC 3261 9.2).
    if (evt->method == sipMethod_CANCEL) {
      ULOG(LIBPS, DEB2, "callId:0x%lx) CANCEL after the final response: 200", id);
      answer(evt, c, sipMethod_CANCEL, 200);
      return;
    }
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Rejected state", id,
         method(evt->method));
    answer(evt, c, evt->method, 400);
  } else if (lateAnswerReceived(evt, c)) {
    return;
  } else if (isResponse(evt)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Rejected state", id,
         method(evt->method));
  }
}

void procEvtCanceled_T(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    if (evt->msgId == 0) {
      ULOG(LIBPS, MIN, "callId:0x%lx) invalid msgId", id);
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
    if (evt->evtId != sipCallCmdEvt_SubRsp) {
      ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", id, evtName(evt->evtId));
      evt->rslt = sipRtn_BadState;
      return;
    }
    if (evt->method != sipMethod_CANCEL) {
      if (lateAnswerSent(evt, c)) return;
      ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s)", id,
           method(evt->method));
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
    SipDlgId dlgId = 0;
    if (determineSipDlg(c, evt->msgId, &dlgId, uFalse) != uTrue || dlgId == 0) {
      ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgId", id);
      evt->rslt = sipRtn_InternalErr;
      return;
    }
    if (sendCmd(evt, c, dlgId)) sipCallClrFlag(c, sipCallFlag::waitSndRsp2CANCEL);
    return;
  }
  if (isRequest(evt)) {
    if (evt->method == sipMethod_ACK) {
      sipCallClrFlag(c, sipCallFlag::waitACK4Rel);
      return;
    }
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Canceled state", id,
         method(evt->method));
    answer(evt, c, evt->method, 400);
  } else if (lateAnswerReceived(evt, c)) {
    return;
  } else if (isResponse(evt)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Canceled state", id,
         method(evt->method));
  }
}

void procEvtChallenging_T(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", id, evtName(evt->evtId));
    evt->rslt = sipRtn_BadState;
  } else if (isTimer(evt->evtId)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected timer event(%s)", id, evtName(evt->evtId));
  } else if (isRequest(evt)) {
    if (evt->method == sipMethod_ACK) {
      ULOG(LIBPS, DEB3, "callId:0x%lx) ACK received", id);
      return;
    }
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Challenging state", id,
         method(evt->method));
    answer(evt, c, evt->method, 400);
  } else {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Challenging state", id,
         method(evt->method));
  }
}

}  // namespace sipcallbsm
