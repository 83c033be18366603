// The originating leg: the application's INVITE, the responses of one or several early
// dialogs, reliable provisional responses and PRACK, CANCEL and the 2xx that crosses it.
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDlgIf.h"
#include "sip/SipCallMgr/SipCallEntity.h"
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

// Logs a message whose method does not fit the handler; the handler then returns with call state
// and timers unchanged.
void invalidMsg(const SipCallBsmEvt *evt, const SipCallCtx *c) {
  ULOG(LIBPS, MIN, "callId:0x%lx) invalid message(msgId:0x%lx method:%s rspCode:%d)", c->callId,
       evt->msgId, method(evt->method), evt->rspCode);
}

// The response's entry in the dialog list; false (logged) when it is not there.
bool dlgIdxOf(const SipCallBsmEvt *evt, SipCallCtx *c, unsigned char *pIdx) {
  // The range check lets callers index dlgList with the result directly.
  if (sipCallGetDlgIdx(c, pIdx, evt->dlgId) == uTrue && *pIdx < kSipCallMaxDlg) return true;
  ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", c->callId, evt->dlgId);
  return false;
}

// With several dialogs, the one of the final response survives.
bool determineByRsp(const SipCallBsmEvt *evt, SipCallCtx *c) {
  // With a single dialog there is nothing to choose, so the response's dialog id is not looked up
  // at all. False means several dialogs exist and none is the response's; the callers then stop
  // before they set the event.
  if (c->dlgInfo.mDlgCnt <= 1) return true;
  unsigned char idx = 0;
  if (!dlgIdxOf(evt, c, &idx)) return false;
  sipCallDetermineDlg(c, idx);
  return true;
}

// The ACK to a final non-2xx response, or the application's duty to send it.
void ackOrWait(const SipCallBsmEvt *evt, SipCallCtx *c) {
  // With mSendACK2Non2xx set the ACK goes out at once on the response's own dialog. Otherwise
  // waitSndACK4Rel records the debt, and sendWaitedAck settles it when the application's ACK
  // command arrives.
  if (c->ccParm.mSendACK2Non2xx == uTrue) {
    ackNon2xx(c, evt->dlgId);
  } else {
    sipCallSetFlag(c, sipCallFlag::waitSndACK4Rel);
  }
}

// The 2xx to the INVITE on the determined dialog: its answer time, option tags and session
// timer.
void takeAnswer(const SipCallBsmEvt *evt, SipCallCtx *c) {
  // Works on mDetDlgIdx, so the dialog must have been determined first; otherwise the tags would
  // land on another branch's entry. The bits are added to those already learned from provisional
  // responses.
  sipCallSetTime(c, sipCallTimeId_Answer, uFalse);
  SipCallDlg &d =
      c->dlgInfo.dlgList[c->dlgInfo.mDetDlgIdx < kSipCallMaxDlg ? c->dlgInfo.mDetDlgIdx : 0];
  d.mRmtSupportedTagBit |= tagBits(evt->msgId, "Supported");
  d.mRmtRequireTagBit |= tagBits(evt->msgId, "Require");
  if (c->ccParm.mSupportSessTimer == uTrue) procSessTimer4InitRsp(c, evt->msgId, uFalse);
}

// The application's ACK to a final non-2xx response (Rejected and Canceled).
void sendWaitedAck(SipCallBsmEvt *evt, SipCallCtx *c) {
  // Without a prepared message there is nothing to send, whichever command this is.
  if (evt->msgId == 0) {
    evt->rslt = sipRtn_InvalidMsg;
    return;
  }
  if (evt->evtId == sipCallCmdEvt_Ack && sipCallHasFlag(c, sipCallFlag::waitSndACK4Rel)) {
    // The flag is cleared only after a successful send, so a failed ACK is still owed and the
    // command can be repeated.
    if (sendCmd(evt, c, detDlgId(c))) sipCallClrFlag(c, sipCallFlag::waitSndACK4Rel);
    return;
  }
  // The answer to a callee's request of the early dialog, which passes after the INVITE failed.
  if (lateAnswerSent(evt, c)) return;
  ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", c->callId, evtName(evt->evtId));
  evt->rslt = sipRtn_BadState;
}

}  // namespace

// Starts the call: records the INVITE, sends it, and only then sets the setup time, the response
// timer and the Trying state. If the send fails, the state stays as it was and no timer runs.
void procInitiateCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  if (evt->msgId == 0) {
    evt->rslt = sipRtn_InvalidMsg;
    return;
  }
  // No response has arrived yet, so there is no choice of dialogs: the INVITE goes on the first
  // entry, which must have been filled before this command.
  const SipDlgId dlgId = c->dlgInfo.dlgList[0].mDlgId;
  if (dlgId == 0) {
    evt->rslt = sipRtn_InternalErr;
    return;
  }
  keepInitialInvite(c, evt->msgId);
  // What this side offers is kept per dialog, because procCallRinging later intersects it with the
  // callee's tags to decide whether a PRACK is needed.
  c->dlgInfo.dlgList[0].mLocSupportedTagBit |= tagBits(evt->msgId, "Supported");
  c->dlgInfo.dlgList[0].mLocRequireTagBit |= tagBits(evt->msgId, "Require");
  if (c->ccParm.mSupportSessTimer == uTrue) procSessTimer4InitReq(c, evt->msgId, uTrue);
  if (!sendCmd(evt, c, dlgId)) return;
  sipCallSetTime(c, sipCallTimeId_Setup, uFalse);
  // Zero switches the wait for a first response off; the call then has no such limit from here.
  if (c->ccParm.mNoRespondTimer != 0) {
    sipCallSetTimer(c, sipCallTimerId_Respond_await, c->ccParm.mNoRespondTimer);
  }
  sipCallSetState(c, sipCallState_Trying);
}

// The first sign of life from the far end: the wait for a response ends and the longer wait for an
// answer begins, if mNoAnswerTimer is not zero. No application event is set here.
void procCallTrying(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  if (evt->method != sipMethod_INVITE) {
    invalidMsg(evt, c);
    return;
  }
  sipCallCancelTimer(c, sipCallTimerId_Respond_await);
  if (c->ccParm.mNoAnswerTimer != 0) {
    sipCallSetTimer(c, sipCallTimerId_Answer_await, c->ccParm.mNoAnswerTimer);
  }
  sipCallSetState(c, sipCallState_Proceeding);
}

// Handles a provisional response that belongs to an early dialog. It restarts the answer timer,
// filters reliable responses by RSeq, merges the callee's option tags, decides whether a PRACK is
// owed, and then reports Accepted and enters Early. A response dropped by the filter returns
// before the event and state are set.
void procCallRinging(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  const SipCallId id = c->callId;
  if (evt->method != sipMethod_INVITE) {
    invalidMsg(evt, c);
    return;
  }
  unsigned char idx = 0;
  if (!dlgIdxOf(evt, c, &idx)) return;
  SipCallDlg &d = c->dlgInfo.dlgList[idx];
  // Both timers are stopped because the 18x may come without a preceding 100. The answer wait
  // starts afresh even for an 18x that is dropped further down.
  sipCallCancelTimer(c, sipCallTimerId_Respond_await);
  sipCallCancelTimer(c, sipCallTimerId_Answer_await);
  if (c->ccParm.mNoAnswerTimer != 0) {
    sipCallSetTimer(c, sipCallTimerId_Answer_await, c->ccParm.mNoAnswerTimer);
  }
  const bool reliable = (tagBits(evt->msgId, "Require") & sipCallTag::k100rel) != 0;
  // The filter applies only once an earlier response on this dialog made PRACK a requirement. A
  // dialog's first 18x skips it and is judged by the tag check below.
  if (d.mRequiredPRACK == uTrue) {
    if (reliable) {
      uint32_t rseq = 0;
      if (!getRSeq(evt->msgId, &rseq)) {
        logNoRSeq();
        return;
      }
      // With mRSeq 5, another response numbered 5 is a retransmission and is dropped. Number 6 is
      // dropped too while 5 has no PRACK, because the callee must not send the next reliable
      // response before that (RFC 3262); once the PRACK is out, 6 is taken.
      if (d.mRSeq != 0) {
        if (rseq == d.mRSeq) {
          ULOG(LIBPS, INFO, "callId:0x%lx) 18x retransmition because of no PRACK", id);
          return;
        }
        if (rseq > d.mRSeq && sipCallHasFlag(c, sipCallFlag::isNotAckPR)) {
          ULOG(LIBPS, MIN,
               "callId:0x%lx) PROTOCOL ERROR (provisonal response(RSeq:%d) is NOT acked yet)", id,
               rseq);
          return;
        }
      }
    } else {
      // An unreliable 18x may not overtake a reliable one whose PRACK is outstanding. When none
      // is, the dialog drops its PRACK requirement and the response is processed as an ordinary
      // one.
      if (sipCallHasFlag(c, sipCallFlag::isNotAckPR)) {
        ULOG(LIBPS, INFO, "callId:0x%lx) 18x fail because of don't receive PRACK", id);
        return;
      }
      d.mRequiredPRACK = uFalse;
      sipCallUtilClrTagBit(evt->msgId, "Supported", &d.mRmtSupportedTagBit);
    }
  }
  sipCallSetTime(c, sipCallTimeId_Alert, uFalse);
  d.mRmtSupportedTagBit |= tagBits(evt->msgId, "Supported");
  d.mRmtRequireTagBit |= tagBits(evt->msgId, "Require");
  // Supported and Require count alike on both sides. With loc 0x3 and rmt 0x1, the intersection
  // with k100rel is 0x1, so both ends know 100rel; a PRACK is then required only if the response
  // also carries an RSeq.
  const uint32_t loc = d.mLocSupportedTagBit | d.mLocRequireTagBit;
  const uint32_t rmt = d.mRmtSupportedTagBit | d.mRmtRequireTagBit;
  uint32_t rseq = 0;
  if ((loc & rmt & sipCallTag::k100rel) != 0 && getRSeq(evt->msgId, &rseq)) {
    d.mRSeq = rseq;
    d.mRequiredPRACK = uTrue;
    ULOG(LIBPS, DEB2,
         "callId:0x%lx) Reliable Provisional Response required(rseq:%d dlgId:0x%lx dlgIdx:%d)", id,
         rseq, d.mDlgId, idx);
  }
  // Stays set until procEvtEarly_O has sent a PRACK with the matching RSeq.
  if (d.mRequiredPRACK == uTrue) sipCallSetFlag(c, sipCallFlag::isNotAckPR);
  setEvt(evt, sipCallEvtId_Accepted);
  sipCallSetState(c, sipCallState_Early);
}

// Confirms the call on a 2xx to the INVITE. A 2xx to another method, such as PRACK or UPDATE,
// belongs to the early dialog and is passed on before the timers are touched.
void procCallAnswered(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  if (evt->method != sipMethod_INVITE) {
    procEvtEarly_O(evt, c);
    return;
  }
  sipCallCancelTimer(c, sipCallTimerId_Respond_await);
  sipCallCancelTimer(c, sipCallTimerId_Answer_await);
  // Must precede takeAnswer, which stores the answer's tags in the determined dialog.
  if (!determineByRsp(evt, c)) return;
  takeAnswer(evt, c);
  setEvt(evt, sipCallEvtId_Answered);
  sipCallSetState(c, sipCallState_Confirmed);
}

// Takes the final failure of the INVITE. A failure response to another method does not end the
// call: in Early it is relayed as early dialog traffic, in other states it is only logged.
void procCallRejected(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  if (evt->method != sipMethod_INVITE) {
    if (c->callState == sipCallState_Early) {
      procEvtEarly_O(evt, c);
    } else {
      invalidMsg(evt, c);
    }
    return;
  }
  // The ACK comes before the dialog is determined: it needs only the response's own dialog id, and
  // an early return below would otherwise leave the callee retransmitting its failure.
  ackOrWait(evt, c);
  if (!determineByRsp(evt, c)) return;
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Error_response);
  sipCallSetTimer(c, sipCallTimerId_Call_complete_await, 10);
  setEvt(evt, sipCallEvtId_Rejected);
  sipCallSetState(c, sipCallState_Rejected);
}

// Serves everything an early dialog carries besides the INVITE's own responses. Timer events are
// ignored, received messages go to earlyReceived, and commands are sent on the dialog that
// earlyCmdDlg picks. A PRACK command is first checked against the reliable response it
// acknowledges.
void procEvtEarly_O(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isTimer(evt->evtId)) return;
  if (!isCmd(evt->evtId)) {
    earlyReceived(evt, c);
    return;
  }
  const SipDlgId dlgId = earlyCmdDlg(evt, c);
  // earlyCmdDlg has already set rslt, so the failure reaches the application without more work
  // here.
  if (dlgId == 0) return;
  bool acked = false;
  if (evt->evtId == sipCallCmdEvt_SubReq && evt->method == sipMethod_PRACK) {
    // RSeq numbers are kept per dialog, so the PRACK must be compared with the entry of the dialog
    // it is sent on, not with the determined one.
    unsigned char idx = 0;
    if (sipCallGetDlgIdx(c, &idx, dlgId) != uTrue || idx >= kSipCallMaxDlg) {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallGetDlgIdx(dlgId:0x%lx)", id, dlgId);
      evt->rslt = sipRtn_InternalErr;
      return;
    }
    SipRAckValue rack;
    memset(&rack, 0, sizeof(rack));
    if (sipMsgGetValue(evt->msgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "callId:0x%lx) no RAck", id);
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
    const uint32_t mine = c->dlgInfo.dlgList[idx].mRSeq;
    ULOG(LIBPS, INFO, "callId:0x%lx) RAck(mRSeq:%d mCSeq:%d mMethod:%s)", id, rack.mRSeq,
         rack.mCSeq, method(rack.mMethod));
    ULOG(LIBPS, INFO, "callId:0x%lx) rack.mRSeq(%d) VS GET_DLG_INFO(pCallCtx, %d).mRSeq(%d)", id,
         rack.mRSeq, idx, mine);
    // Only the latest reliable response of the dialog can be acknowledged. With mine 7, an RAck of
    // 6 is refused as sipRtn_InvalidMsg, nothing is sent, and isNotAckPR stays set.
    if (rack.mRSeq != mine) {
      ULOG(LIBPS, MIN, "callId:0x%lx) invalid rseq(%d vs %d) ", id, rack.mRSeq, mine);
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
    acked = true;
  }
  // The PRACK counts once it is out.
  if (!sendCmd(evt, c, dlgId)) return;
  if (acked) sipCallClrFlag(c, sipCallFlag::isNotAckPR);
  earlyByeSent(evt, c);
}

// Finds the dialog for a message the application prepared. Without an own tag it is the first
// dialog; a lone dialog without a tag adopts the message's; otherwise both tags are looked up. If
// that fails, a response of the terminating leg gets a new dialog copied from the first. Example:
// an answer with tag "a" names the first entry, and a later one with tag "b" gets a copy in a free
// entry.
Boolean determineSipDlg(SipCallCtx *c, SipMsgId msgId, SipDlgId *pDlgId, Boolean useFromTag) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (c == nullptr || pDlgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", c == nullptr ? "pCallCtx" : "pDlgId");
    return uFalse;
  }
  const SipCallId id = c->callId;
  static SipFromTo s_own, s_peer;  // large; one thread
  // The buffers outlive the call, so they are cleared to keep an earlier message's tag from
  // showing through.
  memset(&s_own, 0, sizeof(s_own));
  memset(&s_peer, 0, sizeof(s_peer));
  const SipMsgPDU ownPdu = useFromTag == uTrue ? sipMsgPDU_From : sipMsgPDU_To;
  const SipMsgPDU peerPdu = useFromTag == uTrue ? sipMsgPDU_To : sipMsgPDU_From;
  SipRtn rc = sipMsgGetValue(msgId, ownPdu, &s_own, sizeof(s_own), 0);
  if (rc == sipRtn_OK) rc = sipMsgGetValue(msgId, peerPdu, &s_peer, sizeof(s_peer), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx)", id, STR_SipRtn(rc),
         msgId);
    return uFalse;
  }
  // Both arrays start zero-filled, so an absent tag reads as empty and the full-size copies below
  // carry no stray bytes.
  char own[kSipCallTagLen] = "", peer[kSipCallTagLen] = "";
  // Tags are cut to the call's fields.
  auto take = [](char *to, const SipFromTo &ft) {
    if ((ft.bit_mask & SipFromTo_tag_present) == 0) return;
    const size_t n = strnlen(ft.mTag, kSipCallTagLen - 1);
    memcpy(to, ft.mTag, n);
    to[n] = '\0';
  };
  take(own, s_own);
  take(peer, s_peer);
  SipCallDlg &first = c->dlgInfo.dlgList[0];
  if (own[0] == '\0') {
    *pDlgId = first.mDlgId;
    return uTrue;
  }
  SipCallEntity *e = SipCallEntity::sInstance;
  // In this mode a call keeps to its first dialog. The first tag seen is stored and kept; a
  // different one later is logged, and the same dialog is still returned.
  if (e != nullptr && e->mMgrType == sipCallMgrType_CallInfo) {
    if (first.mTag[0] != '\0' && strncmp(first.mTag, own, kSipCallTagLen) != 0) {
      ULOG(LIBPS, MIN, "callId:0x%lx) another to-tag received(dlgId:0x%lx orig:%s new:%s)", id,
           first.mDlgId, first.mTag, own);
    }
    if (first.mTag[0] == '\0') memcpy(first.mTag, own, sizeof(own));
    *pDlgId = first.mDlgId;
    return uTrue;
  }
  const uint32_t cnt = sipCallDlgCount(c);
  if (cnt == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid SipCallDlgInfo(dialog count:%d)", id, cnt);
    return uFalse;
  }
  // The dialog exists before its tag is known, so the first tagged message names it. Later
  // messages must match this tag or be treated as another branch.
  if (cnt == 1 && first.mTag[0] == '\0') {
    ULOG(LIBPS, DEB2, "GET_DLG_CNT = 1 && TAG is NULL");
    memcpy(first.mTag, own, sizeof(own));
    memcpy(first.mServeTag, peer, sizeof(peer));
    *pDlgId = first.mDlgId;
    return uTrue;
  }
  SipDlgId found = 0;
  // The peer tag narrows the search only when the message has one; null is passed otherwise.
  if (sipCallGetDlgId(c, own, peer[0] != '\0' ? peer : nullptr, &found) == uTrue && found != 0) {
    *pDlgId = found;
    return uTrue;
  }
  // Only an answer of the terminating leg brings a local tag of its own: another branch's.
  if (c->callType == sipCallType_Orig || useFromTag == uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) can't find any SipDlgId(tag:%s)", id, own);
    return uFalse;
  }
  // Checked before copying, so a full list does not create a dialog that has nowhere to go.
  if (c->dlgInfo.mDlgCnt >= kSipCallMaxDlg) {
    ULOG(LIBPS, MIN, "callId:0x%lx) SipDlg count reached at maximum(%d)", id, kSipCallMaxDlg);
    return uFalse;
  }
  SipDlgId copy = 0;
  rc = sipDlgCopy(first.mDlgId, &copy, own);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgCopy(dlgId:0x%lx to-tag:%s)", id, first.mDlgId, own);
    return uFalse;
  }
  unsigned char idx = 0;
  // Searching for dialog id 0 finds an unused entry.
  if (sipCallGetDlgIdx(c, &idx, 0) != uTrue || idx >= kSipCallMaxDlg) {
    ULOG(LIBPS, MIN, "callId:0x%lx FAIL sipCallGetDlgIdx(dlgId:0x%lx)", id, copy);
    // The copy is not yet in the call's list, so nothing else would end it; it must be terminated
    // here.
    sipDlgTerm(copy);
    return uFalse;
  }
  sipCallSetDlgInfo(c, idx, copy, own, first.mServeTag);
  // The caller is the same for every branch, so what its INVITE supports and requires holds for
  // the copied dialog as well.
  c->dlgInfo.dlgList[idx].mRmtSupportedTagBit = first.mRmtSupportedTagBit;
  c->dlgInfo.dlgList[idx].mRmtRequireTagBit = first.mRmtRequireTagBit;
  ULOG(LIBPS, DEB0, "callId:0x%lx) SipDlg copied(dlgId:0x%lx to-tag:%s)", id, copy, own);
  *pDlgId = copy;
  return uTrue;
}

// Sends the CANCEL and moves to Canceled, where the call waits for the outcome. If the send fails,
// flags, timers and state stay as they were and the call goes on.
void procCancelCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  if (evt->msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return;
  }
  if (!sendCmd(evt, c, detDlgId(c))) return;
  sipCallCancelTimer(c, sipCallTimerId_Max);
  // A CANCEL has its own answer, and the INVITE still gets a final response, in either order.
  // procEvtCanceled_O clears the first flag and procCallCancelRejected the second.
  sipCallSetFlag(c, sipCallFlag::waitRsp2CANCEL | sipCallFlag::waitFinalRsp4Rel);
  sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Cancel);
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallSetTimer(c, sipCallTimerId_Call_complete_await, 10);
  sipCallSetState(c, sipCallState_Canceled);
}

// The INVITE's final failure after a CANCEL, usually a 487. The state stays Canceled and the
// release cause stays the local cancel set by procCancelCall. Failures of other methods, such as a
// 481 to the CANCEL itself, go to procEvtCanceled_O.
void procCallCancelRejected(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c) || !msgGuard(evt)) return;
  if (evt->method != sipMethod_INVITE) {
    procEvtCanceled_O(evt, c);
    return;
  }
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallClrFlag(c, sipCallFlag::waitFinalRsp4Rel);
  ackOrWait(evt, c);
  if (!determineByRsp(evt, c)) return;
  sipCallSetTimer(c, sipCallTimerId_Call_complete_await, 10);
  setEvt(evt, sipCallEvtId_Rejected);
}

// Takes what may still arrive once the CANCEL is out: the application's ACK, the CANCEL's answer,
// a 2xx that crossed the CANCEL, and late answers to early dialog requests.
void procEvtCanceled_O(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    sendWaitedAck(evt, c);
    return;
  }
  if (isRequest(evt)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Canceled state", id,
         method(evt->method));
    // New requests are turned down with 400. An ACK is exempt because SIP defines no response to
    // it.
    if (evt->method != sipMethod_ACK) answer(evt, c, evt->method, 400);
    return;
  }
  if (!isResponse(evt)) return;
  switch (evt->method) {
    case sipMethod_CANCEL:
      // Any response settles the wait, a failure included; rspEvt then picks the application's
      // event from its class.
      sipCallClrFlag(c, sipCallFlag::waitRsp2CANCEL);
      rspEvt(evt, c);
      return;
    case sipMethod_INVITE:
      // A provisional response that crossed the CANCEL changes nothing, as the final response is
      // still to come.
      if (evt->rspCls == sipRspCls_1xx) {
        ULOG(LIBPS, MIN,
             "callId:0x%lx) a glare SIP response(method:%s rspCode:%d) in Canceled state", id,
             method(evt->method), evt->rspCode);
        return;
      }
      if (evt->rspCls == sipRspCls_2xx) {
        // The callee answered before the CANCEL reached it: the call is answered (RFC 3261
        // 9.1), confirmed as any other; the application passes the 2xx on or ends the call.
        if (c->dlgInfo.mDlgCnt > 1) {
          unsigned char idx = 0;
          // Unlike determineByRsp, an unknown dialog does not stop the handling: the first entry
          // is used, so that the answered call is still confirmed.
          if (!dlgIdxOf(evt, c, &idx)) idx = 0;
          sipCallDetermineDlg(c, idx);
        }
        takeAnswer(evt, c);
        answeredAfterCancel(c);
        sipCallSetFlag(c, sipCallFlag::isGlareAnswered);
        setEvt(evt, sipCallEvtId_GlareAnswered);
        sipCallSetState(c, sipCallState_Confirmed);
      }
      return;
    default:
      break;
  }
  if (lateAnswerReceived(evt, c)) return;
  ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Canceled state", id,
       method(evt->method));
}

// A late answer is tried before the other responses, so only what lateAnswerReceived declines is
// logged as not allowed. Timer events match none of the branches and are ignored.
void procEvtRejected_O(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    sendWaitedAck(evt, c);
  } else if (lateAnswerReceived(evt, c)) {
    return;
  } else if (isResponse(evt)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Rejected state", id,
         method(evt->method));
  } else if (isRequest(evt)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Rejected state", id,
         method(evt->method));
    if (evt->method != sipMethod_ACK) answer(evt, c, evt->method, 400);
  }
}

// Nothing is expected here before the INVITE is sent: a response is only logged, a request other
// than ACK gets a 400, and a command fails with sipRtn_BadState.
void procEvtNull_O(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  ULOG(LIBPS, MIN, "callId:0x%lx) invalid Call BSM event(%s-0x%lx)", c->callId, evtName(evt->evtId),
       static_cast<unsigned long>(evt->evtId));
  if (isRequest(evt) && evt->method != sipMethod_ACK) answer(evt, c, evt->method, 400);
  // A command the state ignores is not a success.
  if (isCmd(evt->evtId)) evt->rslt = sipRtn_BadState;
}

// Events are ignored in this state: nothing is sent or logged, and rslt keeps the value it came
// with.
void procEvtChallenging_O(SipCallBsmEvt *, SipCallCtx *) {}

}  // namespace sipcallbsm
