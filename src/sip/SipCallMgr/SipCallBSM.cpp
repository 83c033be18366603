/*
 * Runs the state machine of one SIP call. sipCallBSM takes an event (a received message, an
 * application command or a timer), picks a row by call type, current state and event id, and runs
 * its handler. The handler works on the call context and answers through the event: rslt says why
 * a command failed, callEvt says what the application is to hear. Only after it returns does
 * sipCallBSM sync, report and, once nothing is awaited any more, end and remove the call. The
 * context can disappear inside an application callback, so its id is compared again before further
 * use.
 */
#include "sip/SipCallMgr/SipCallBSM.h"

#include <sys/time.h>

#include <cstdlib>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDlgIf.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCallMgr/SipCallHandler.h"
#include "sip/SipCallMgr/SipCallMsg.h"
#include "sip/SipCallMgr/SipCallSess.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"

// Two headers state this size independently; changing only one of them stops the build here.
static_assert(sizeof(SipCallCtx::fromCanUri) == sippeer::kCallUri,
              "SipCallCtx against the table of peers' values");

namespace {
// While set, it gets each event that passes the null checks in place of the tables, so no handler
// runs and nothing is reported.
SipCallBsmObserverFn s_observer = nullptr;

// With no manager or no registered handler the event is dropped without a log line. Example for
// the length: 70000 is passed as 65535, where a plain cast would give 4464.
void report(SipCallId callId, SipCallEvt evt, SipMsgId msgId, SipTpInfo *pTp, char *text,
            uint32_t len) {
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr || e->mCallEvtHandler == nullptr) return;
  // The application's length is 16 bits: a longer text is cut rather than wrapped.
  e->mCallEvtHandler(callId, evt, msgId, pTp, text,
                     static_cast<uint16_t>(len > 0xffffu ? 0xffffu : len));
}

// A call being ended stays while a request of its dialogs still waits for its final answer, so
// that the answer the far end gives is relayed (RFC 3261 16.7), at most the owed-answer wait
// after its release; what is still owed then gets 487 as the call goes.
// Milliseconds since the call's release, 0 when the wall clock stepped back.
int64_t msSinceRelease(const SipCallCtx *c) {
  const timeval &rel = c->callTime.time[sipCallTimeId_Release];
  timeval now = {0, 0};
  bkClockGetTimeOfDay(&now);
  // The signed casts let the microsecond part go negative. Example: released at 10 s 900000 us,
  // now 12 s 100000 us, gives 2000 + (-800) = 1200 ms.
  const int64_t since = (static_cast<int64_t>(now.tv_sec) - rel.tv_sec) * 1000 +
                        (static_cast<int64_t>(now.tv_usec) - rel.tv_usec) / 1000;
  // After a step back the wait counts from zero again, so the hold gets longer rather than being
  // cut off.
  return since < 0 ? 0 : since;
}

// True keeps the call alive although its handlers are done with it. It may also arm a timer, so
// sipCallBSM asks it last, once every other condition for the end is met.
bool holdForOwedAnswers(const SipCallBsmEvt *evt, SipCallCtx *c) {
  const uint32_t owed = sipCallCountOwed(c);
  // A zero release time means there is no start to measure the wait from, so such a call is not
  // held.
  if (owed == 0 || c->callTime.time[sipCallTimeId_Release].tv_sec == 0) return false;
  const int64_t since = msSinceRelease(c);
  if (since >= static_cast<int64_t>(kSipCallOwedAnswerWaitMs)) return false;
  const uint64_t left = kSipCallOwedAnswerWaitMs - static_cast<uint64_t>(since);
  // The timer is armed only when it has just fired or is not running. Other events leave a running
  // one alone, otherwise each of them would set it anew. At least 100 ms are set: 30 ms left
  // become 100.
  if (evt->evtId == sipCallTimerEvt_Call_complete_await_expired ||
      c->timer.tmVal[sipCallTimerId_Call_complete_await] == 0)
    sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, left < 100 ? 100 : left);
  ULOG(LIBPS, DEB0, "callId:0x%lx) ends once its %u request(s) pending are answered", c->callId,
       owed);
  return true;
}

// How long a 2xx to an INVITE is resent unacknowledged: 64*T1 (RFC 3261 13.3.1.4).
uint64_t ackOf2xxWaitMs() {
  // 500 ms stands in when there is no entity, the query fails or it yields zero, so the wait is
  // never zero: 64 * 500 = 32000 ms.
  unsigned int t1 = 0;
  const SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr || e->mSipEntity == nullptr ||
      sipTrsGetTimeVal(e->mSipEntity, sipTrsTimerT1, &t1) != sipRtn_OK || t1 == 0)
    t1 = 500;
  return 64 * static_cast<uint64_t>(t1);
}

}  // namespace

void sipCallBsmSetObserverForTest(SipCallBsmObserverFn fn) { s_observer = fn; }

// Handles one event to its end, in a fixed order: handler, sync, decision to end, the handler's
// own report, then the Terminated report and the removal. The context may be gone when this
// returns, so a caller must not rely on pCallCtx afterwards.
void sipCallBSM(SipCallBsmEvt *evt, SipCallCtx *pCallCtx) {
  using namespace sipcallbsm;
  if (evt == nullptr || pCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", evt == nullptr ? "evt" : "pCallCtx");
    return;
  }
  if (s_observer != nullptr) {
    s_observer(evt, pCallCtx);
    return;
  }
  // Id and state are copied before the handler can change them. The id later proves that the slot
  // still holds this call, and the old state shows whether Confirmed was entered or left.
  const SipCallId callId = pCallCtx->callId;
  const SipCallState before = pCallCtx->callState;
  ULOG(LIBPS, DEB0, "callId:0x%lx) @@@ CALL BSM(%s) BEGIN - %s event occurred at '%s'", callId,
       STR_SipCallType(pCallCtx->callType), STR_SipCallBsmEvt(evt->evtId),
       STR_SipCallState(before));
  // Points at whole rows of a table, so tbl[before] is the row list of one state.
  const Row(*tbl)[kRows] = nullptr;
  if (pCallCtx->callType == sipCallType_Orig) {
    tbl = g_OrigCallBsmStateTbl;
  } else if (pCallCtx->callType == sipCallType_Term) {
    tbl = g_TermCallBsmStateTbl;
  } else {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid call type(%d)", callId,
         static_cast<int>(pCallCtx->callType));
    return;
  }
  // A record from another process may hold any state: never index past the table.
  if (before < sipCallState_Null || before >= sipCallState_Max) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid call state(%d)", callId, static_cast<int>(before));
    return;
  }
  // The first match wins. Each state's list ends in a default row that takes whatever is left, so
  // a specific row must stand before it and the loop never needs to reach the unused rows.
  for (uint32_t i = 0; i < kRows; ++i) {
    const Row &r = tbl[before][i];
    if (r.mEvtId == evt->evtId || r.mEvtId == kDefaultRow) {
      if (r.mHandler != nullptr) r.mHandler(evt, pCallCtx);
      break;
    }
  }
  // A handler (or the application inside it) may have freed the slot, even for a new call.
  if (pCallCtx->callId != callId) {
    ULOG(LIBPS, DEB0, "callId:0x%lx) call context removed", callId);
    return;
  }
  const SipCallState after = pCallCtx->callState;
  if (after != before) {
    ULOG(LIBPS, DEB0, "callId:0x%lx) @@@ CALL BSM END - Call State changed ('%s') ---> ('%s')",
         callId, STR_SipCallState(before), STR_SipCallState(after));
  }
  // Testing both states covers the entry into Confirmed, each event handled within it and the exit
  // from it.
  if (before == sipCallState_Confirmed || after == sipCallState_Confirmed) {
    sipCallSyncCtx(pCallCtx);
  }
  bool end = false;
  // A call ends when a handler has set isTerminating and no flag of waitAll is left. Setting
  // mustBeTerminated makes this happen once: an event raised from inside the reports below finds
  // the flag and cannot end the call a second time.
  if (sipCallHasFlag(pCallCtx, sipCallFlag::isTerminating) &&
      (pCallCtx->flags & sipCallFlag::waitAll) == 0 &&
      !sipCallHasFlag(pCallCtx, sipCallFlag::mustBeTerminated) &&
      !holdForOwedAnswers(evt, pCallCtx)) {
    sipCallSetFlag(pCallCtx, sipCallFlag::mustBeTerminated);
    end = true;
  }
  // The handler's event goes out before Terminated, so the application learns the cause first.
  // Only an event that came in as SIP carries message, transport and text; for commands and timers
  // they are zero.
  if (evt->callEvt.evtId != sipCallEvtId_Unknown) {
    if (isSip(evt->evtId)) {
      report(callId, evt->callEvt, evt->msgId, evt->pTpInfo, evt->pEncMsg, evt->encMsgLen);
    } else {
      report(callId, evt->callEvt, 0, nullptr, nullptr, 0);
    }
  }
  // The report just made may have removed the context, hence the second look at the id. The state
  // is set before Terminated is reported, so a command issued from that callback reaches
  // procEvtTerminated and is refused with BadState.
  if (end && pCallCtx->callId == callId) {
    sipCallSetTime(pCallCtx, sipCallTimeId_Release, uFalse);
    sipCallSetState(pCallCtx, sipCallState_Terminated);
    SipCallEvt t;
    memset(&t, 0, sizeof(t));
    t.evtId = sipCallEvtId_Terminated;
    report(callId, t, 0, nullptr, nullptr, 0);
    // The application may have removed it from its callback. What its dialogs still owe an
    // answer gets one as the call's release completes.
    if (pCallCtx->callId == callId) {
      // The count comes from the context and is capped at the array size. A dialog that cannot be
      // answered is only logged, and the removal goes on regardless.
      for (uint32_t i = 0; i < pCallCtx->dlgInfo.mDlgCnt && i < kSipCallMaxDlg; ++i) {
        const SipDlgId d = pCallCtx->dlgInfo.dlgList[i].mDlgId;
        if (d != 0 && sipDlgAnswerPending(d) != sipRtn_OK)
          ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgAnswerPending(dlgId:0x%lx)", callId, d);
      }
      sipCallRemoveCtx(pCallCtx, uTrue);
    }
  }
}

namespace sipcallbsm {

// ---- helpers

bool guard(SipCallBsmEvt *evt, SipCallCtx *c) {
  // Most handlers here call this before touching the context; a call id of 0 is refused like a
  // null pointer.
  if (evt == nullptr || c == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", evt == nullptr ? "evt" : "pCallCtx");
    return false;
  }
  if (c->callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return false;
  }
  return true;
}

// For handlers that cannot work without a real message and dialog. It leaves rslt alone, unlike
// sendCmd.
bool msgGuard(const SipCallBsmEvt *evt) {
  if (evt->msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return false;
  }
  if (evt->dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return false;
  }
  return true;
}

// An index outside the list stands for "no dialog determined yet" and gives 0, which sendCmd
// refuses with InternalErr.
SipDlgId detDlgId(const SipCallCtx *c) {
  return c->dlgInfo.mDetDlgIdx < kSipCallMaxDlg ? c->dlgInfo.dlgList[c->dlgInfo.mDetDlgIdx].mDlgId
                                                : 0;
}

// Sends a command's message on a dialog. On failure rslt holds the reason and on success it stays
// as it was. After success the message is no longer the handler's to read, so callers take its
// CSeq, session timer values and the like beforehand.
bool sendCmd(SipCallBsmEvt *evt, SipCallCtx *c, SipDlgId dlgId) {
  if (evt->msgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid msgId", c->callId);
    evt->rslt = sipRtn_InvalidMsg;
    return false;
  }
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgId", c->callId);
    evt->rslt = sipRtn_InternalErr;
    return false;
  }
  SipRtn rc = sipRtn_OK;
  if (sipCallSendMsg(dlgId, evt->msgId, &rc) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", c->callId, dlgId,
         evt->msgId);
    // An ACK of no INVITE the dialog holds was never meant for the transport.
    evt->rslt = evt->method == sipMethod_ACK && rc == sipRtn_NotExist ? sipRtn_NotExist
                                                                      : sipRtn_TransportFail;
    return false;
  }
  ULOG(LIBPS, DEB2, "callId:0x%lx) OK sipCallSendMsg(dlgId:0x%lx msgId:0x%lx)", c->callId, dlgId,
       evt->msgId);
  return true;
}

bool getCSeq(SipMsgId msgId, uint32_t *pCSeq);

// The answer goes to the request of evt (its CSeq number), not an older one of its method still
// pending.
void answer(const SipCallBsmEvt *evt, SipCallCtx *c, SipMethod m, uint16_t code) {
  // getCSeq leaves the variable untouched when it fails, so an unreadable header passes 0 on.
  uint32_t cseq = 0;
  getCSeq(evt->msgId, &cseq);
  if (sipCallSendRsp(evt->dlgId, m, code, cseq) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
         c->callId, evt->dlgId, method(m), code);
  }
}

// Besides failed INVITEs, procCallTimerEvt uses this for the 2xx of a re-INVITE whose own ACK
// never came. A failure to send is only logged.
void ackNon2xx(const SipCallCtx *c, SipDlgId dlgId) {
  if (sipCallSendReq(dlgId, sipMethod_ACK) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallSendReq(dlgId:0x%lx method:%s)", c->callId, dlgId,
         method(sipMethod_ACK));
  }
}

// Wipes the whole event, so evtInfo must be filled in after this call. A later call replaces the
// event set earlier, and procEvtConfirmed uses that to turn a failure response into an expired
// session.
void setEvt(SipCallBsmEvt *evt, SipCallEvtId id) {
  memset(&evt->callEvt, 0, sizeof(evt->callEvt));
  evt->callEvt.evtId = id;
}

// Maps a response class to the event reported: 183 gives SubProvRsp, 200 SubSuccRsp, 486
// SubFailRsp. False means an unknown class, with no event set and so nothing reported. A 100
// counts as provisional here; a handler that must not relay it has to filter it first.
bool rspEvt(SipCallBsmEvt *evt, const SipCallCtx *c) {
  switch (evt->rspCls) {
    case sipRspCls_1xx:
      setEvt(evt, sipCallEvtId_SubProvRsp);
      return true;
    case sipRspCls_2xx:
      setEvt(evt, sipCallEvtId_SubSuccRsp);
      return true;
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx:
      setEvt(evt, sipCallEvtId_SubFailRsp);
      return true;
    default:
      ULOG(LIBPS, MIN, "callId:0x%lx) invalid SIP response class(method:%s rspCls:%s)", c->callId,
           method(evt->method), STR_SipRspCls(evt->rspCls));
      return false;
  }
}

// On false *pCSeq keeps its value, so callers start it at 0 or test the result before they
// compare.
bool getCSeq(SipMsgId msgId, uint32_t *pCSeq) {
  SipCSeqValue v;
  memset(&v, 0, sizeof(v));
  if (msgId == 0 || sipMsgGetValue(msgId, sipMsgPDU_CSeq, &v, sizeof(v), 0) != sipRtn_OK) {
    return false;
  }
  ULOG(LIBPS, DEB3, "msgId:0x%lx cseq:%d", msgId, v.mCount);
  *pCSeq = v.mCount;
  return true;
}

void logNoRSeq() {
  // The static counter is shared by all calls; hit() decides whether this occurrence writes a
  // line.
  static UOutage sNoRSeq(ulog::LIBPS, ulog::MAJ, "reliable provisional responses without RSeq");
  if (sNoRSeq.hit()) ULOG(LIBPS, MAJ, "sipMsgGetHdrValue(RSeq) Fail");
}

bool getRSeq(SipMsgId msgId, uint32_t *pRSeq) {
  SipMsgHdrValue v{nullptr, 0};
  const SipRtn rc = sipMsgGetHdrValue(msgId, "RSeq", &v, 0);
  if (rc != sipRtn_OK || v.mValue == nullptr || v.mLength == 0) return false;
  uint64_t n = 0;
  // Reads leading digits and stops at the first other character: "12 x" gives 12. A value that
  // starts with something else gives 0 and still returns true. The cap after each digit turns
  // 4294967296 into 4294967295 and keeps the 64-bit sum from overflowing on a long digit string.
  for (uint32_t i = 0; i < v.mLength && v.mValue[i] >= '0' && v.mValue[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(v.mValue[i] - '0');
    if (n > 0xffffffffull) n = 0xffffffffull;
  }
  ULOG(LIBPS, DEB2, "rtn(%s) rseq(%.*s:%u)", STR_SipRtn(rc), static_cast<int>(v.mLength), v.mValue,
       static_cast<uint32_t>(n));
  *pRSeq = static_cast<uint32_t>(n);
  return true;
}

uint32_t tagBits(SipMsgId msgId, const char *header) {
  uint32_t bits = 0;
  sipCallUtilGetTagBit(msgId, header, &bits);
  return bits;
}

// Copies from the initial INVITE what the call needs later: request URI, canonical From and To,
// and the CSeq number. Each part stands alone, so a failure is logged and the next one is still
// tried. A failed URI leaves its field as it was, while a failed CSeq stores 0.
void keepInitialInvite(SipCallCtx *c, SipMsgId msgId) {
  const SipCallId id = c->callId;
  static SipStartLineValue s_line;  // large; one thread
  static SipFromTo s_ft;
  memset(&s_line, 0, sizeof(s_line));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &s_line, sizeof(s_line), 0);
  if (rc != sipRtn_OK || s_line.choice != SipStartLineValue_mRequest_chosen) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx sipMsgPDU_StartLine)",
         id, STR_SipRtn(rc), msgId);
  } else {
    // Encoded into a local buffer first, so a failed encoding cannot leave half a URI in the
    // context. The copy takes the whole buffer, which must therefore be as large as the field.
    char uri[kSipCallUriLen];
    unsigned int len = 0;
    if (sipMsgEncodeSipUri(&s_line.u.mRequest.mUri, uri, sizeof(uri), &len) == sipRtn_OK) {
      memcpy(c->origReqUri, uri, sizeof(uri));
      c->origReqUri[kSipCallUriLen - 1] = '\0';
    }
  }
  // Pairs each header with the field it fills, so From and To go through the same steps.
  const struct {
    SipMsgPDU mPdu;
    char *mField;
    const char *mName;
    const char *mUriName;
  } hs[] = {{sipMsgPDU_From, c->fromCanUri, "sipMsgPDU_From", "From-URI"},
            {sipMsgPDU_To, c->toCanUri, "sipMsgPDU_To", "To-URI"}};
  for (const auto &h : hs) {
    memset(&s_ft, 0, sizeof(s_ft));
    rc = sipMsgGetValue(msgId, h.mPdu, &s_ft, sizeof(s_ft), 0);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx %s)", id,
           STR_SipRtn(rc), msgId, h.mName);
      continue;
    }
    char can[kSipCallUriLen];
    unsigned int len = 0;
    rc = sipMsgEncodeSipUri2Canonical(&s_ft.mUri, can, sizeof(can), &len, uFalse);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipMsgEncodeSipUri2Canonical(rtn:%s %s)", id,
           STR_SipRtn(rc), h.mUriName);
      continue;
    }
    // An empty canonical form does not overwrite what the field holds.
    if (can[0] != '\0') {
      memcpy(h.mField, can, sizeof(can));
      h.mField[kSipCallUriLen - 1] = '\0';
    }
  }
  uint32_t cseq = 0;
  if (!getCSeq(msgId, &cseq)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL getCSeqHdr(msgId:0x%lx)", id, msgId);
  }
  // procEvtConfirmed compares this with the CSeq of an incoming ACK to tell the initial INVITE's
  // ACK from a re-INVITE's.
  c->invCSeq = cseq;
}

const char *evtName(uint32_t evtId) { return STR_SipCallBsmEvt(evtId); }
const char *method(SipMethod m) { return STR_SipMethod(m, uFalse); }

namespace {

// The CSeq check of the final NOTIFY of a REFER: flag f goes when the numbers match.
void clearOnTermNotify(SipCallCtx *c, SipMsgId msgId, uint32_t f) {
  // Other NOTIFYs of the subscription carry other numbers: with 7 noted as the final one, the
  // message with CSeq 6 leaves the flag and the one with 7 clears it.
  uint32_t cseq = 0;
  if (getCSeq(msgId, &cseq) && cseq == c->cseqOfTermNOTIFY) sipCallClrFlag(c, f);
}

// Callers pass withAck as true for requests and false for responses, since nothing answers an ACK.
// CANCEL is not accepted here and is handled by the callers.
bool confirmedMethod(SipMethod m, bool withAck) {
  if (m == sipMethod_INVITE) return true;
  if (m == sipMethod_ACK) return withAck;
  return sipCallIsSubMethod(m);
}

void unexpectedCmd(SipCallBsmEvt *evt, const SipCallCtx *c) {
  ULOG(LIBPS, MIN, "callId:0x%lx) unexpected command event(%s)", c->callId, evtName(evt->evtId));
  evt->rslt = sipRtn_BadState;
}

}  // namespace

// ---- Early

bool earlyCarries(SipMethod m, bool fromCaller) {
  // On an early dialog only the caller may send BYE (RFC 3261 15), so its direction counts. The
  // other methods pass both ways.
  return sipCallIsSubMethod(m) || (m == sipMethod_BYE && fromCaller);
}

void earlyReceived(SipCallBsmEvt *evt, SipCallCtx *c) {
  const SipCallId id = c->callId;
  // The terminating leg hears the caller's requests, the originating leg the callee's.
  const bool callerSide = c->callType == sipCallType_Term;
  if (isRequest(evt)) {
    if (evt->method == sipMethod_PRACK) {
      // When takePrack returns false no event is set, so the application hears nothing of this
      // PRACK.
      if (takePrack(evt, c, false)) setEvt(evt, sipCallEvtId_SubReq);
      return;
    }
    if (earlyCarries(evt->method, callerSide)) {
      // The caller's BYE is owed its answer even once the INVITE failed.
      if (evt->method == sipMethod_BYE) sipCallSetFlag(c, sipCallFlag::waitSndRsp2BYE);
      setEvt(evt, sipCallEvtId_SubReq);
      return;
    }
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Early state", id,
         method(evt->method));
    // An ACK is never answered in SIP, so it is only logged.
    if (evt->method != sipMethod_ACK) answer(evt, c, evt->method, 400);
    return;
  }
  if (!isResponse(evt)) return;
  // The direction is turned round because a response answers a request this leg sent. On the
  // originating leg callerSide is false, so a response to BYE passes; on the terminating leg it
  // does not.
  if (!earlyCarries(evt->method, !callerSide)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP response(method:%s) in Early state", id,
         method(evt->method));
    return;
  }
  if (evt->rspCode == 100) {
    ULOG(LIBPS, DEB3, "This response is 100 trying. So no relay");
    return;
  }
  // Ends the wait that earlyByeSent began when the BYE went out. A provisional response leaves it
  // running.
  if (evt->method == sipMethod_BYE && evt->rspCode >= 200)
    sipCallClrFlag(c, sipCallFlag::waitRsp2BYE);
  rspEvt(evt, c);
}

// To be called only after sendCmd succeeded. A BYE sent starts the wait for its answer; a final
// answer sent ends the debt that earlyReceived noted for the caller's BYE.
void earlyByeSent(const SipCallBsmEvt *evt, SipCallCtx *c) {
  if (evt->method != sipMethod_BYE) return;
  if (evt->evtId == sipCallCmdEvt_SubReq) sipCallSetFlag(c, sipCallFlag::waitRsp2BYE);
  if (evt->evtId == sipCallCmdEvt_SubRsp && evt->rspCode >= 200)
    sipCallClrFlag(c, sipCallFlag::waitSndRsp2BYE);
}

// Checks an early command and finds its dialog. 0 means refused, with rslt already set, so the
// caller just returns.
SipDlgId earlyCmdDlg(SipCallBsmEvt *evt, SipCallCtx *c) {
  const SipCallId id = c->callId;
  if (evt->msgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid msgId", id);
    evt->rslt = sipRtn_InvalidMsg;
    return 0;
  }
  const bool req = evt->evtId == sipCallCmdEvt_SubReq;
  if (!req && evt->evtId != sipCallCmdEvt_SubRsp) {
    unexpectedCmd(evt, c);
    return 0;
  }
  // The originating leg sends the caller's requests, the terminating leg answers them.
  if (!earlyCarries(evt->method, (c->callType == sipCallType_Orig) == req)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP method(%s) in Early state", id,
         method(evt->method));
    evt->rslt = sipRtn_InvalidMsg;
    return 0;
  }
  SipDlgId dlgId = 0;
  if (determineSipDlg(c, evt->msgId, &dlgId, req ? uTrue : uFalse) != uTrue || dlgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgId", id);
    evt->rslt = sipRtn_InternalErr;
    return 0;
  }
  return dlgId;
}

// ---- a cancelled INVITE answered

void answeredAfterCancel(SipCallCtx *c) {
  // Takes back what the cancelling set up: the timer, the wait flags, the release time and the
  // cause. If isTerminating stayed set, sipCallBSM would end the call as soon as the waits were
  // gone. The state itself is left to the caller.
  ULOG(LIBPS, INFO, "callId:0x%lx) the cancelled INVITE was answered: the call goes on",
       c->callId);
  sipCallCancelTimer(c, sipCallTimerId_Call_complete_await);
  sipCallClrFlag(c, sipCallFlag::isTerminating | sipCallFlag::waitRsp2CANCEL |
                        sipCallFlag::waitFinalRsp4Rel | sipCallFlag::waitSndFinalRsp4Rel);
  // holdForOwedAnswers reads a zero time as "not released", which is what this call is again.
  c->callTime.time[sipCallTimeId_Release] = timeval{0, 0};
  c->relLoc = sipCallRelLoc_Unknown;
  c->relCause = sipCallRelCause_Unknown;
}

// ---- after the INVITE's final failure

bool lateAnswerReceived(SipCallBsmEvt *evt, SipCallCtx *c) {
  // True means the response is dealt with and the caller must stop; INVITE and CANCEL are left to
  // the caller's own rules. A 100 counts as dealt with but is not reported.
  if (!isResponse(evt) || evt->method == sipMethod_INVITE || evt->method == sipMethod_CANCEL)
    return false;
  if (evt->rspCode == 100) return true;
  if (evt->method == sipMethod_BYE && evt->rspCode >= 200)
    sipCallClrFlag(c, sipCallFlag::waitRsp2BYE);
  rspEvt(evt, c);
  return true;
}

// True means the command was handled here, even if it failed and rslt holds an error, so the
// caller must not go on and refuse it for its state.
bool lateAnswerSent(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (evt->evtId != sipCallCmdEvt_SubRsp || evt->method == sipMethod_INVITE ||
      evt->method == sipMethod_CANCEL)
    return false;
  SipDlgId dlgId = 0;
  if (evt->msgId == 0 || determineSipDlg(c, evt->msgId, &dlgId, uFalse) != uTrue || dlgId == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) no dialog for the answer(method:%s)", c->callId,
         method(evt->method));
    evt->rslt = evt->msgId == 0 ? sipRtn_InvalidMsg : sipRtn_InternalErr;
    return true;
  }
  // The BYE flags change only once the message is out, so an answer that fails to send is still
  // owed.
  if (sendCmd(evt, c, dlgId)) earlyByeSent(evt, c);
  return true;
}

// ---- Confirmed

void procEvtConfirmed(SipCallBsmEvt *evt, SipCallCtx *c) {
  // Takes what has no row of its own in the Confirmed state, for both call types. The branches
  // test the kind of event in turn: timer, command, request, response. Commands are checked and
  // sent on the determined dialog, and messages received become events for the application.
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isTimer(evt->evtId)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected timer event(%s)", id, evtName(evt->evtId));
    return;
  }
  if (isCmd(evt->evtId)) {
    if (evt->msgId == 0) {
      ULOG(LIBPS, MIN, "callId:0x%lx) invalid msgId", id);
      evt->rslt = sipRtn_InvalidMsg;
      return;
    }
    switch (evt->evtId) {
      case sipCallCmdEvt_Ack:
        // Only the originating leg sends the ACK of the initial INVITE, and only once. Later ACKs
        // belong to re-INVITEs and come as SubReq.
        if (c->callType != sipCallType_Orig ||
            sipCallHasFlag(c, sipCallFlag::isAck2InitialINVITE)) {
          ULOG(LIBPS, MIN,
               "callId:0x%lx) INVITE transaction is alreday acked(dlgId:0x%lx msgId:0x%lx)", id,
               detDlgId(c), evt->msgId);
          evt->rslt = sipRtn_BadState;
          return;
        }
        // Set only after the ACK went out, so a failed attempt can be repeated.
        if (sendCmd(evt, c, detDlgId(c))) sipCallSetFlag(c, sipCallFlag::isAck2InitialINVITE);
        return;
      case sipCallCmdEvt_SubReq:
        // A CANCEL passes on the caller's cancel of a re-INVITE to the INVITE sent on for it.
        if (!confirmedMethod(evt->method, true) && evt->method != sipMethod_CANCEL) {
          ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Confirmed state",
               id, method(evt->method));
          evt->rslt = sipRtn_InvalidMsg;
          return;
        }
        // Session timer and NOTIFY are worked out before sendCmd, because the message is not ours
        // to read afterwards.
        if (evt->method == sipMethod_INVITE || evt->method == sipMethod_UPDATE) {
          procSessTimer4SubReq(c, evt->msgId, uTrue);
        } else if (evt->method == sipMethod_NOTIFY &&
                   sipCallHasFlag(c, sipCallFlag::waitSndTermNOTIFY)) {
          procNOTIFY2REFER(c, evt->msgId);
        }
        sendCmd(evt, c, detDlgId(c));
        return;
      case sipCallCmdEvt_SubRsp: {
        if (!confirmedMethod(evt->method, false)) {
          ULOG(LIBPS, MIN,
               "callId:0x%lx) not allowed SIP response(method:%s rspCode:%d) in Confirmed state",
               id, method(evt->method), evt->rspCode);
          evt->rslt = sipRtn_InvalidMsg;
          return;
        }
        if (evt->method == sipMethod_INVITE || evt->method == sipMethod_UPDATE) {
          // The outcome is not needed when sending; only a received response can show that a
          // refresh failed.
          Boolean refresh = uFalse;
          procSessTimer4SubRsp(c, evt->msgId, uTrue, evt->rspCode, &refresh);
        } else if (evt->method == sipMethod_REFER && evt->rspCls == sipRspCls_2xx) {
          // Accepting a REFER makes this side owe NOTIFYs up to a final one. The flag makes the
          // SubReq branch above read each NOTIFY sent, and it keeps that up into the Released
          // state.
          sipCallSetFlag(c, sipCallFlag::waitSndTermNOTIFY);
          ULOG(LIBPS, DEB3, "callId:0x%lx) SET waitSndTermNOTIFY flag", id);
        } else if (evt->method == sipMethod_NOTIFY &&
                   sipCallHasFlag(c, sipCallFlag::waitSndRsp2TermNOTIFY)) {
          clearOnTermNotify(c, evt->msgId, sipCallFlag::waitSndRsp2TermNOTIFY);
        }
        sendCmd(evt, c, detDlgId(c));
        return;
      }
      default:
        unexpectedCmd(evt, c);
        return;
    }
  }
  if (isRequest(evt)) {
    // The initial INVITE's ACK carries its CSeq number; a re-INVITE's ACK passes before it when
    // that one is late.
    uint32_t cseq = 0;
    // Example: the INVITE had CSeq 1 and a re-INVITE CSeq 2. An ACK with 2 that arrives first does
    // not match and is relayed as SubReq; the ACK with 1 then sets the flag and is reported as
    // Ack.
    if (evt->method == sipMethod_ACK && c->callType == sipCallType_Term &&
        !sipCallHasFlag(c, sipCallFlag::isAck2InitialINVITE) && getCSeq(evt->msgId, &cseq) &&
        cseq == c->invCSeq) {
      sipCallSetFlag(c, sipCallFlag::isAck2InitialINVITE);
      setEvt(evt, sipCallEvtId_Ack);
    } else if (evt->method == sipMethod_PRACK) {
      if (!takePrack(evt, c, true)) return;
      setEvt(evt, sipCallEvtId_SubReq);
    } else if (confirmedMethod(evt->method, true)) {
      setEvt(evt, sipCallEvtId_SubReq);
    } else if (evt->method == sipMethod_CANCEL) {
      // The dialog layer found the re-INVITE it cancels still unanswered: 200 here (RFC 3261
      // 9.2), and the application passes it on (16.10); the re-INVITE's answer follows.
      answer(evt, c, sipMethod_CANCEL, 200);
      setEvt(evt, sipCallEvtId_SubReq);
      return;
    } else {
      ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Confirmed state", id,
           method(evt->method));
      answer(evt, c, evt->method, 400);
      return;
    }
    // The flag was set by the 2xx to a REFER this side sent. From then on each NOTIFY received is
    // read for the end of the subscription.
    if (evt->method == sipMethod_NOTIFY && sipCallHasFlag(c, sipCallFlag::waitTermNOTIFY)) {
      procNOTIFY2REFER(c, evt->msgId);
    } else if (evt->method == sipMethod_INVITE || evt->method == sipMethod_UPDATE) {
      procSessTimer4SubReq(c, evt->msgId, uFalse);
    }
    return;
  }
  if (!isResponse(evt)) return;
  // The CANCEL was answered by the next hop only; the application waits for the INVITE's own final
  // response, so this one is not reported.
  if (evt->method == sipMethod_CANCEL) {
    ULOG(LIBPS, DEB3, "callId:0x%lx) response(%d) to CANCEL: the INVITE's answer follows", id,
         evt->rspCode);
    return;
  }
  if (!confirmedMethod(evt->method, false)) {
    ULOG(LIBPS, MIN,
         "callId:0x%lx) not allowed SIP response(method:%s rspCode:%d) in Confirmed state", id,
         method(evt->method), evt->rspCode);
    return;
  }
  switch (evt->rspCls) {
    case sipRspCls_1xx:
      if (evt->rspCode == 100) {
        ULOG(LIBPS, DEB3, "This response is 100 trying. So no relay");
        return;
      }
      setEvt(evt, sipCallEvtId_SubProvRsp);
      break;
    case sipRspCls_2xx:
      if (evt->method == sipMethod_REFER) {
        sipCallSetFlag(c, sipCallFlag::waitTermNOTIFY);
        ULOG(LIBPS, DEB3, "callId:0x%lx) SET waitTermNOTIFY flag", id);
      }
      setEvt(evt, sipCallEvtId_SubSuccRsp);
      break;
    default:
      // Classes 3xx to 6xx arrive here. An unknown class returns at once, before an ACK is sent or
      // a flag or session timer is touched.
      if (!rspEvt(evt, c)) return;
      // Only an INVITE's failure is acknowledged, and the call's parameter decides whether this
      // layer sends that ACK itself.
      if (evt->method == sipMethod_INVITE && c->ccParm.mSendACK2Non2xx == uTrue) {
        ackNon2xx(c, evt->dlgId);
      }
      break;
  }
  if (evt->method == sipMethod_NOTIFY && sipCallHasFlag(c, sipCallFlag::waitRsp2TermNOTIFY)) {
    clearOnTermNotify(c, evt->msgId, sipCallFlag::waitRsp2TermNOTIFY);
  } else if (evt->method == sipMethod_INVITE || evt->method == sipMethod_UPDATE) {
    Boolean refresh = uFalse;
    procSessTimer4SubRsp(c, evt->msgId, uFalse, evt->rspCode, &refresh);
    // 408 or 481 to a session refresh means the far end no longer holds the session. The
    // SubFailRsp set above is then replaced by SessExpired; other failure codes keep it.
    if (refresh == uTrue && (evt->rspCode == 408 || evt->rspCode == 481)) {
      setEvt(evt, sipCallEvtId_SessExpired);
      evt->callEvt.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_Error_response;
      evt->callEvt.evtInfo.sessExpired.method = evt->method;
    }
  }
}

// A re-INVITE's 2xx passed in the Released state: the call stays for its ACK (flag f), at
// most as long as the 2xx is resent.
namespace {

// How long the leg still waits for a REFER subscription's end (its expiry plus 3 s) or for
// the wait after its release, whichever is later; 0 when for neither.
uint64_t holdLeftMs(const SipCallCtx *c) {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  int64_t left = static_cast<int64_t>(kSipCallOwedAnswerWaitMs) - msSinceRelease(c);
  // An expiry already past is ignored. Example: a subscription that ends in 20 s gives (20 + 3) *
  // 1000 = 23000 ms, which wins over 5000 ms left of the wait after the release.
  if (c->expireTimeOfReferEvt != 0 && c->expireTimeOfReferEvt >= tv.tv_sec) {
    const int64_t refer = (c->expireTimeOfReferEvt - tv.tv_sec + 3) * 1000;
    if (refer > left) left = refer;
  }
  return left > 0 ? static_cast<uint64_t>(left) : 0;
}

// The CSeq number of the INVITE whose 2xx is to be ACKed (the ACK carries it, RFC 3261
// 13.2.2.4). Each end numbers its own requests, and a re-INVITE each way may be answered in the
// wait, so each wait keeps its own: the far end's ACK (waitACK4Rel) in invCSeq, the ACK sent on
// (waitSndACK4Rel) in the determined dialog's mRSeq. Once released, nothing else reads either.
uint32_t *awaitedAckCSeq(SipCallCtx *c, uint32_t f) {
  if (f == sipCallFlag::waitACK4Rel) return &c->invCSeq;
  const uint8_t idx = c->dlgInfo.mDetDlgIdx;
  // Without a determined dialog there is nowhere to keep the number, so awaitAckOf2xx stores
  // nothing and isAwaitedAck matches no ACK.
  return idx < kSipCallMaxDlg ? &c->dlgInfo.dlgList[idx].mRSeq : nullptr;
}

// Replaces whatever the timer had left. Nothing of the old wait need be saved, because holdLeftMs
// works the rest out again from the release time and the REFER expiry.
void awaitAckOf2xx(SipCallCtx *c, uint32_t f, uint32_t cseq) {
  sipCallSetFlag(c, f);
  if (uint32_t *awaited = awaitedAckCSeq(c, f)) *awaited = cseq;
  sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, ackOf2xxWaitMs());
}

// An ACK of another 2xx (an earlier INVITE's, late) passes on as in a confirmed call, and the
// wait f goes on for the one awaited.
bool isAwaitedAck(SipCallCtx *c, uint32_t f, SipMsgId msgId) {
  const uint32_t *awaited = awaitedAckCSeq(c, f);
  const uint32_t want = awaited != nullptr ? *awaited : 0;
  uint32_t cseq = 0;
  // A null store fails even when the ACK's CSeq is 0, so a missing number never passes for a
  // match.
  if (getCSeq(msgId, &cseq) && awaited != nullptr && cseq == want) return true;
  ULOG(LIBPS, MIN, "callId:0x%lx) ACK(cseq:%u) is not the one of the 2xx awaited(cseq:%u)",
       c->callId, cseq, want);
  return false;
}

// The ACK awaited passed: the call waits again only for what the release still owes, within
// the wait after its release, and for a REFER subscription still alive. While the other way's
// ACK is still awaited the timer keeps running for it.
void ackOf2xxPassed(SipCallCtx *c, uint32_t f) {
  sipCallClrFlag(c, f);
  if (sipCallHasFlag(c, sipCallFlag::waitACK4Rel) || sipCallHasFlag(c, sipCallFlag::waitSndACK4Rel))
    return;
  // With nothing left 100 ms are still set, so the timer event comes and procCallTimerEvt takes
  // the call to its end.
  const uint64_t left = holdLeftMs(c);
  sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, left < 100 ? 100 : left);
}

}  // namespace

void procCallReleased(SipCallBsmEvt *evt, SipCallCtx *c) {
  // The far end sent BYE. Its answer comes from the application as a SubRsp, and waitSndRsp2BYE
  // keeps the call until then. The old timers are cancelled before the new one is set, or that one
  // would go with them. The 10 is in seconds.
  if (!guard(evt, c) || !msgGuard(evt)) return;
  sipCallCancelTimer(c, sipCallTimerId_Max);
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallSetFlag(c, sipCallFlag::waitSndRsp2BYE);
  sipCallSetRelCause(c, sipCallRelLoc_Remote, sipCallRelCause_Bye);
  sipCallSetTimer(c, sipCallTimerId_Call_complete_await, 10);
  setEvt(evt, sipCallEvtId_Released);
  sipCallSetState(c, sipCallState_Released);
}

void procReleaseCall(SipCallBsmEvt *evt, SipCallCtx *c) {
  // The local counterpart of procCallReleased: the application's BYE goes out and its answer is
  // awaited.
  if (!guard(evt, c)) return;
  if (evt->msgId == 0) {
    evt->rslt = sipRtn_InvalidMsg;
    return;
  }
  if (detDlgId(c) == 0) {
    evt->rslt = sipRtn_InternalErr;
    return;
  }
  // Nothing has changed up to here, so when the BYE cannot be sent the call stays Confirmed with
  // its timers running, and the application may try again.
  if (!sendCmd(evt, c, detDlgId(c))) return;
  sipCallCancelTimer(c, sipCallTimerId_Max);
  sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  sipCallSetFlag(c, sipCallFlag::waitRsp2BYE);
  sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Bye);
  sipCallSetTimer(c, sipCallTimerId_Call_complete_await, 10);
  sipCallSetState(c, sipCallState_Released);
}

// After the BYE only leftovers still pass: the answer to the BYE, NOTIFYs of a REFER subscription,
// answers to requests still pending, and the ACK or CANCEL of a re-INVITE caught by the release.
// Other commands get BadState and other requests 481.
void procEvtReleased(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    if (evt->evtId == sipCallCmdEvt_SubReq) {
      // The sender's ACK of the 2xx to a re-INVITE the far end answered in the wait, and the
      // CANCEL of a re-INVITE still pending, go on as in a confirmed call.
      if (evt->method == sipMethod_ACK && sipCallHasFlag(c, sipCallFlag::waitSndACK4Rel)) {
        // Compared before sending, as the message cannot be read afterwards. An ACK of another 2xx
        // is sent too but leaves the wait as it is.
        const bool awaited = isAwaitedAck(c, sipCallFlag::waitSndACK4Rel, evt->msgId);
        if (sendCmd(evt, c, detDlgId(c)) && awaited) ackOf2xxPassed(c, sipCallFlag::waitSndACK4Rel);
        return;
      }
      if (evt->method == sipMethod_CANCEL) {
        sendCmd(evt, c, detDlgId(c));
        return;
      }
      if (evt->method != sipMethod_NOTIFY) {
        ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Released state", id,
             method(evt->method));
        evt->rslt = sipRtn_BadState;
        return;
      }
      // The NOTIFY is read while it is still ours; what it changes stands only once it is out.
      const SipCallFlags flags = c->flags;
      const uint32_t cseq = c->cseqOfTermNOTIFY;
      const int64_t expire = c->expireTimeOfReferEvt;
      if (sipCallHasFlag(c, sipCallFlag::waitSndTermNOTIFY) && evt->msgId != 0) {
        procNOTIFY2REFER(c, evt->msgId);
      }
      // Putting back all three values undoes procNOTIFY2REFER, so a second attempt with the final
      // NOTIFY is judged exactly like the first.
      if (!sendCmd(evt, c, detDlgId(c))) {
        c->flags = flags;
        c->cseqOfTermNOTIFY = cseq;
        c->expireTimeOfReferEvt = expire;
      }
      return;
    }
    if (evt->evtId == sipCallCmdEvt_SubRsp) {
      if (evt->method != sipMethod_NOTIFY && evt->method != sipMethod_BYE) {
        // The answer to a request still pending as the call ends goes on to its sender.
        uint32_t owed = 0;
        // The dialog must still hold an unanswered request of this method; otherwise the answer
        // has no addressee and is refused with BadState below.
        if (evt->method != sipMethod_CANCEL && evt->msgId != 0 && detDlgId(c) != 0 &&
            sipDlgCountPending(detDlgId(c), evt->method, &owed) == sipRtn_OK && owed > 0) {
          // A re-INVITE's 2xx: its sender's ACK is still to pass. The CSeq is read before the
          // message is handed over.
          uint32_t cseq = 0;
          const bool ok2xx = evt->method == sipMethod_INVITE && evt->rspCls == sipRspCls_2xx;
          if (ok2xx) getCSeq(evt->msgId, &cseq);
          // The wait for the ACK begins only if the 2xx really went out; a failed send leaves
          // timer and flag alone.
          if (sendCmd(evt, c, detDlgId(c)) && ok2xx)
            awaitAckOf2xx(c, sipCallFlag::waitACK4Rel, cseq);
          return;
        }
        ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Released state", id,
             method(evt->method));
        evt->rslt = sipRtn_BadState;
        return;
      }
      // Cleared before the send and whatever its result, so an answer that cannot be sent does not
      // hold the call.
      if (evt->method == sipMethod_BYE && evt->msgId != 0) {
        sipCallClrFlag(c, sipCallFlag::waitSndRsp2BYE);
      }
      // The CSeq is read before the message is handed over.
      uint32_t cseq = 0;
      // Whether this answers the final NOTIFY is settled while the message can still be read; the
      // flag goes only after it has been sent.
      const bool term = evt->method == sipMethod_NOTIFY &&
                        sipCallHasFlag(c, sipCallFlag::waitSndRsp2TermNOTIFY) &&
                        getCSeq(evt->msgId, &cseq) && cseq == c->cseqOfTermNOTIFY;
      if (sendCmd(evt, c, detDlgId(c)) && term) {
        sipCallClrFlag(c, sipCallFlag::waitSndRsp2TermNOTIFY);
      }
      return;
    }
    unexpectedCmd(evt, c);
    return;
  }
  if (isTimer(evt->evtId)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected timer event(%s)", id, evtName(evt->evtId));
    return;
  }
  if (isRequest(evt)) {
    // A REFER subscription can outlive the BYE, so its NOTIFYs are still passed on.
    if (evt->method == sipMethod_NOTIFY) {
      setEvt(evt, sipCallEvtId_SubReq);
      if (sipCallHasFlag(c, sipCallFlag::waitTermNOTIFY)) procNOTIFY2REFER(c, evt->msgId);
      return;
    }
    // The ACK of the 2xx relayed to a re-INVITE's sender goes on to the far end that gave it.
    if (evt->method == sipMethod_ACK && sipCallHasFlag(c, sipCallFlag::waitACK4Rel)) {
      // Each ACK that arrives during the wait is relayed, but only the one with the awaited number
      // ends it.
      if (isAwaitedAck(c, sipCallFlag::waitACK4Rel, evt->msgId))
        ackOf2xxPassed(c, sipCallFlag::waitACK4Rel);
      setEvt(evt, sipCallEvtId_SubReq);
      return;
    }
    // The dialog layer found the INVITE it cancels: 200 (RFC 3261 9.2); a re-INVITE still
    // pending is cancelled further on too (16.10).
    if (evt->method == sipMethod_CANCEL) {
      answer(evt, c, sipMethod_CANCEL, 200);
      uint32_t pending = 0;
      // When no INVITE is pending any more, the CANCEL has its 200 and there is nothing to cancel
      // further on, so no event is set.
      if (sipDlgCountPending(evt->dlgId, sipMethod_INVITE, &pending) == sipRtn_OK && pending > 0)
        setEvt(evt, sipCallEvtId_SubReq);
      return;
    }
    ULOG(LIBPS, MIN, "callId:0x%lx) not allowed SIP request(method:%s) in Released state", id,
         method(evt->method));
    if (evt->method != sipMethod_ACK) answer(evt, c, evt->method, 481);
    return;
  }
  if (!isResponse(evt)) return;
  // Takes over late answers to methods such as INFO or UPDATE. It declines CANCEL, so a response
  // to CANCEL is the only one to reach the check below, where it is logged and dropped.
  if (evt->method != sipMethod_INVITE && evt->method != sipMethod_BYE &&
      evt->method != sipMethod_NOTIFY && lateAnswerReceived(evt, c))
    return;
  if (evt->method != sipMethod_INVITE && evt->method != sipMethod_BYE &&
      evt->method != sipMethod_NOTIFY) {
    ULOG(LIBPS, MIN,
         "callId:0x%lx) not allowed SIP response(method:%s rspCode:%d) in Released state", id,
         method(evt->method), evt->rspCode);
    return;
  }
  if (!rspEvt(evt, c)) return;
  // Relies on the classes being numbered in rising order. An unknown class cannot get here, since
  // rspEvt has already returned false for it.
  if (evt->rspCls >= sipRspCls_3xx && evt->method == sipMethod_INVITE &&
      c->ccParm.mSendACK2Non2xx == uTrue) {
    ackNon2xx(c, evt->dlgId);
  }
  // A re-INVITE's 2xx: relayed, and acknowledged once its sender's ACK passes.
  if (evt->rspCls == sipRspCls_2xx && evt->method == sipMethod_INVITE) {
    uint32_t cseq = 0;
    getCSeq(evt->msgId, &cseq);
    awaitAckOf2xx(c, sipCallFlag::waitSndACK4Rel, cseq);
  }
  // A provisional response to the BYE does not end the wait for its final one.
  if (evt->method == sipMethod_BYE && evt->rspCls >= sipRspCls_2xx) {
    sipCallClrFlag(c, sipCallFlag::waitRsp2BYE);
  } else if (evt->method == sipMethod_NOTIFY &&
             sipCallHasFlag(c, sipCallFlag::waitRsp2TermNOTIFY)) {
    if (evt->msgId == 0) {
      ULOG(LIBPS, MIN, "SipMsgId is invalid");
    } else {
      clearOnTermNotify(c, evt->msgId, sipCallFlag::waitRsp2TermNOTIFY);
    }
  }
}

void procEvtTerminated(SipCallBsmEvt *evt, SipCallCtx *c) {
  // Nothing is accepted any more and no state changes. A request still gets its 481 so that its
  // sender stops waiting, except an ACK, which takes no answer.
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  if (isCmd(evt->evtId)) {
    unexpectedCmd(evt, c);
  } else if (isTimer(evt->evtId)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected timer event(%s)", id, evtName(evt->evtId));
  } else if (isRequest(evt)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected SIP request(method:%s) in Terminated state", id,
         method(evt->method));
    if (evt->method != sipMethod_ACK) answer(evt, c, evt->method, 481);
  } else {
    ULOG(LIBPS, MIN, "callId:0x%lx) unexpected SIP response(method:%s) in Terminated state", id,
         method(evt->method));
  }
}

// Handles the call timers of both tables. Some expiries only raise an event and leave the next
// step to the application; two of them, the authentication wait and the wait after the end, can
// set isTerminating, on which sipCallBSM ends the call within the same event.
void procCallTimerEvt(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  const SipCallId id = c->callId;
  switch (evt->evtId) {
    case sipCallTimerEvt_Respond_await_expired:
      sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_respond);
      setEvt(evt, sipCallEvtId_NoRespond);
      break;
    case sipCallTimerEvt_Answer_await_expired:
      sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_No_answer);
      setEvt(evt, sipCallEvtId_NoAnswer);
      break;
    case sipCallTimerEvt_Call_auth_await_expired:
      // No event is set, so the application hears of this end only through Terminated.
      sipCallSetFlag(c, sipCallFlag::isTerminating);
      sipCallSetRelCause(c, sipCallRelLoc_Local, sipCallRelCause_Auth_await_timer_expired);
      break;
    case sipCallTimerEvt_Call_complete_await_expired: {
      auto tf = [c](uint32_t f) { return sipCallHasFlag(c, f) ? "T" : "F"; };
      using namespace sipCallFlag;
      ULOG(LIBPS, DEB0,
           "callId:0x%lx) rel-flag(waitRsp2BYE:%s waitRsp2CANCEL:%s waitFinalRsp4Rel:%s "
           "waitACK4Rel:%s waitSndFinalRsp4Rel:%s waitSndRsp2BYE:%s waitSndACK4Rel:%s "
           "waitSndRsp2CANCEL:%s waitTermNOTIFY:%s waitSndTermNOTIFY:%s waitRsp2TermNOTIFY:%s "
           "waitSndRsp2TermNOTIFY:%s)",
           id, tf(waitRsp2BYE), tf(waitRsp2CANCEL), tf(waitFinalRsp4Rel), tf(waitACK4Rel),
           tf(waitSndFinalRsp4Rel), tf(waitSndRsp2BYE), tf(waitSndACK4Rel), tf(waitSndRsp2CANCEL),
           tf(waitTermNOTIFY), tf(waitSndTermNOTIFY), tf(waitRsp2TermNOTIFY),
           tf(waitSndRsp2TermNOTIFY));
      // The ACK wait's end: a re-INVITE's 2xx its sender never acknowledged gets this node's
      // ACK, so that the far end stops resending it; then the leg waits on for what else holds it.
      if (c->callState == sipCallState_Released &&
          (sipCallHasFlag(c, waitSndACK4Rel) || sipCallHasFlag(c, waitACK4Rel))) {
        if (sipCallHasFlag(c, waitSndACK4Rel)) {
          ULOG(LIBPS, MIN, "callId:0x%lx) no ACK of the re-INVITE's 2xx came: ACK sent", id);
          ackNon2xx(c, detDlgId(c));
        }
        sipCallClrFlag(c, waitSndACK4Rel);
        sipCallClrFlag(c, waitACK4Rel);
        const uint64_t left = holdLeftMs(c);
        // If something else still holds the leg the timer starts again and the call stays. Both
        // flags are already gone, so the next expiry passes this block.
        if (left > 0) {
          sipCallSetTimerMs(c, sipCallTimerId_Call_complete_await, left);
          return;
        }
      }
      timeval tv = {0, 0};
      bkClockGetTimeOfDay(&tv);
      const int64_t now = tv.tv_sec;
      // Kept, not cleared: an ACK wait may replace this timer and must find it again; once past
      // it ends the hold.
      if (c->expireTimeOfReferEvt != 0 && c->expireTimeOfReferEvt >= now) {
        const uint32_t remain = static_cast<uint32_t>(c->expireTimeOfReferEvt - now) + 3;
        ULOG(LIBPS, DEB2, "callId:0x%lx) remaining time(%u)", id, remain);
        sipCallSetTimer(c, sipCallTimerId_Call_complete_await, remain);
        return;
      }
      // A cancelled INVITE whose user never sent its final response still gets one: the call
      // goes, the caller would wait for it to the end of its own timer.
      if (c->callType == sipCallType_Term && sipCallHasFlag(c, waitSndFinalRsp4Rel) &&
          sipCallSendRsp(detDlgId(c), sipMethod_INVITE, 487) != uTrue)
        ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallSendRsp(dlgId:0x%lx method:%s rspCode:%d)", id,
             detDlgId(c), method(sipMethod_INVITE), 487);
      // Gives up on whatever never came. With waitAll cleared and isTerminating set, sipCallBSM
      // ends the call right after this handler, unless holdForOwedAnswers finds requests still to
      // be answered and arms this same timer again.
      sipCallClrFlag(c, sipCallFlag::waitAll);
      sipCallSetFlag(c, sipCallFlag::isTerminating);
      break;
    }
    case sipCallTimerEvt_Sess_refresh_await_expired:
      setEvt(evt, sipCallEvtId_UpdateSess);
      break;
    case sipCallTimerEvt_Sess_expiration_await_expired:
      setEvt(evt, sipCallEvtId_SessExpired);
      evt->callEvt.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_No_refresh;
      // No request belongs to this expiry, so the method is 0.
      evt->callEvt.evtInfo.sessExpired.method = static_cast<SipMethod>(0);
      break;
    default:
      ULOG(LIBPS, MIN, "callId:0x%lx) unexpected timer event(%s-0x%lx)", id, evtName(evt->evtId),
           static_cast<unsigned long>(evt->evtId));
      return;
  }
  // The wait for owed answers is measured from this time, so it has to be set before sipCallBSM
  // asks holdForOwedAnswers.
  if (sipCallHasFlag(c, sipCallFlag::isTerminating)) {
    sipCallSetTime(c, sipCallTimeId_Release, uFalse);
  }
}

void procTrsTimeout(SipCallBsmEvt *evt, SipCallCtx *c) {
  if (!guard(evt, c)) return;
  // A number of 0 means no refresh was noted; without the second test a timeout whose cseq is 0
  // would count as an expired session. Neither outcome changes the state: the application decides
  // what follows.
  if (evt->cseq == c->cseqOfSessRefreshReq && c->cseqOfSessRefreshReq != 0) {
    setEvt(evt, sipCallEvtId_SessExpired);
    evt->callEvt.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_Trs_timeout;
    evt->callEvt.evtInfo.sessExpired.method = evt->method;
    return;
  }
  setEvt(evt, sipCallEvtId_ReqTimeout);
  evt->callEvt.evtInfo.reqTimeout.method = evt->method;
}

void procServerTrsTimeout(SipCallBsmEvt *evt, SipCallCtx *c) {
  // Only reported: state, flags and timers stay as they are.
  if (!guard(evt, c)) return;
  ULOG(LIBPS, MIN, "callId:0x%lx) sipEvt_TrsServerTimeOut occurred! (state:%s method:%s)",
       c->callId, STR_SipCallState(c->callState), method(evt->method));
  setEvt(evt, sipCallEvtId_ServerTrsTimeout);
  evt->callEvt.evtInfo.srvTrsTimeout.method = evt->method;
}

// ---- the tables

#define ROW(e, h) \
  { static_cast<uint32_t>(e), h }
// Matches any event, so it has to be the last row of its state; a row placed after it would never
// be reached.
#define DEF(h) \
  { kDefaultRow, h }

// The lists are found by position, so their order must follow the SipCallState values. Trying
// watches for any response and Proceeding and Early for the answer, each through its own timer
// row; an expiry with no row falls to the default handler. Challenging has nothing but a default
// row on this side.
const Row g_OrigCallBsmStateTbl[sipCallState_Max][kRows] = {
    /* Null */ {ROW(sipCallCmdEvt_Initiate, procInitiateCall), DEF(procEvtNull_O)},
    /* Trying */
    {ROW(sipEvt_Trying, procCallTrying), ROW(sipEvt_Ringing, procCallRinging),
     ROW(sipEvt_Ok, procCallAnswered), ROW(sipEvt_Release, procCallRejected),
     ROW(sipCallCmdEvt_Cancel, procCancelCall),
     ROW(sipCallTimerEvt_Respond_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsTimeOut, procTrsTimeout), DEF(procEvtNull_O)},
    /* Proceeding */
    {ROW(sipEvt_Ringing, procCallRinging), ROW(sipEvt_Ok, procCallAnswered),
     ROW(sipEvt_Release, procCallRejected), ROW(sipCallCmdEvt_Cancel, procCancelCall),
     ROW(sipCallTimerEvt_Answer_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsTimeOut, procTrsTimeout), DEF(procEvtNull_O)},
    /* Early */
    {ROW(sipEvt_Ringing, procCallRinging), ROW(sipEvt_Ok, procCallAnswered),
     ROW(sipEvt_Release, procCallRejected), ROW(sipCallCmdEvt_Cancel, procCancelCall),
     ROW(sipCallTimerEvt_Answer_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsTimeOut, procTrsTimeout), ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout),
     DEF(procEvtEarly_O)},
    /* Confirmed */
    {ROW(sipEvt_BYE, procCallReleased), ROW(sipCallCmdEvt_Release, procReleaseCall),
     ROW(sipEvt_TrsTimeOut, procTrsTimeout),
     ROW(sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt),
     ROW(sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout), DEF(procEvtConfirmed)},
    /* Rejected */
    {ROW(sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt), DEF(procEvtRejected_O)},
    /* Canceled */
    {ROW(sipEvt_Release, procCallCancelRejected),
     ROW(sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt), DEF(procEvtCanceled_O)},
    /* Challenging */ {DEF(procEvtChallenging_O)},
    /* Released */
    {ROW(sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt), DEF(procEvtReleased)},
    /* Terminated */ {DEF(procEvtTerminated)},
};

// Must follow the same state order as the table above. A challenge can be requested in Trying,
// Proceeding and Challenging but not once the call is Early, and the INVITE that follows it
// arrives in Challenging as procAuthenCall. CANCEL has its own row in Proceeding and Early; in
// Confirmed it falls to procEvtConfirmed, where it concerns a re-INVITE. The row for a missing ACK
// exists only here, since this side sends the 2xx to the initial INVITE.
const Row g_TermCallBsmStateTbl[sipCallState_Max][kRows] = {
    /* Null */
    {ROW(sipEvt_INVITE, procCallInitiated), ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout),
     DEF(procEvtNull_T)},
    /* Trying */
    {ROW(sipCallCmdEvt_Accept, procAcceptCall), ROW(sipCallCmdEvt_Answer, procAnswerCall),
     ROW(sipCallCmdEvt_Reject, procRejectCall), ROW(sipCallCmdEvt_ReqAuth, procChallengeCall),
     ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout), DEF(procEvtNull_T)},
    /* Proceeding */
    {ROW(sipCallCmdEvt_Accept, procAcceptCall), ROW(sipCallCmdEvt_Answer, procAnswerCall),
     ROW(sipCallCmdEvt_Reject, procRejectCall), ROW(sipCallCmdEvt_ReqAuth, procChallengeCall),
     ROW(sipEvt_CANCEL, procCallCanceled), ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout),
     DEF(procEvtNull_T)},
    /* Early */
    {ROW(sipCallCmdEvt_Accept, procAcceptCall), ROW(sipCallCmdEvt_Answer, procAnswerCall),
     ROW(sipCallCmdEvt_Reject, procRejectCall), ROW(sipEvt_CANCEL, procCallCanceled),
     ROW(sipEvt_TrsTimeOut, procTrsTimeout), ROW(sipEvt_TrsProvRetransTimeOut, procNoPrack),
     ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout), DEF(procEvtEarly_T)},
    /* Confirmed */
    {ROW(sipEvt_BYE, procCallReleased), ROW(sipCallCmdEvt_Release, procReleaseCall),
     ROW(sipEvt_TrsNoAck, procNo2xxACK), ROW(sipEvt_TrsTimeOut, procTrsTimeout),
     ROW(sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt),
     ROW(sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout), DEF(procEvtConfirmed)},
    /* Rejected */
    {ROW(sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt), DEF(procEvtRejected_T)},
    /* Canceled */
    {ROW(sipCallCmdEvt_Reject, procRejectCancelCall),
     ROW(sipCallCmdEvt_Answer, procAnswerCancelCall),
     ROW(sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout), DEF(procEvtCanceled_T)},
    /* Challenging */
    {ROW(sipEvt_INVITE, procAuthenCall), ROW(sipCallCmdEvt_Accept, procAcceptCall),
     ROW(sipCallCmdEvt_Answer, procAnswerCall), ROW(sipCallCmdEvt_Reject, procRejectCall),
     ROW(sipCallCmdEvt_ReqAuth, procChallengeCall),
     ROW(sipCallTimerEvt_Call_auth_await_expired, procCallTimerEvt),
     ROW(sipEvt_TrsServerTimeOut, procServerTrsTimeout), DEF(procEvtChallenging_T)},
    /* Released */
    {ROW(sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt), DEF(procEvtReleased)},
    /* Terminated */ {DEF(procEvtTerminated)},
};

}  // namespace sipcallbsm
