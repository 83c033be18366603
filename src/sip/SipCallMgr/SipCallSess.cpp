/*
 * Keeps a call's session timer in step with its SIP messages, and its REFER state in step with
 * NOTIFYs. A request that carries Session-Expires leaves its interval, refresher wish and CSeq in
 * the SipCallCtx; the matching 2xx is checked against that wish, fixes which side refreshes, and
 * starts the timers through arm. The isSessTimer flag links these steps: a request step must run
 * before its response step, because agree and arm both consult the flag. Requests inside the call
 * are tied to their responses by cseqOfSessRefreshReq, where 0 means no refresh is outstanding.
 */
#include "sip/SipCallMgr/SipCallSess.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {
// Lowest interval sipCallMsgAddMinSE will write: 89 is refused, 90 is accepted.
constexpr uint32_t kMinSEFloor = 90;

// The decimal number at the start of the text; it saturates instead of wrapping.
uint32_t leadingNumber(const char *p, uint32_t len) {
  // 64 bits leave room for one more digit before the range test: n is at most 4294967295 when
  // multiplied by ten. "1800;refresher=uac" stops at the semicolon and gives 1800, while
  // "4294967296" gives 4294967295.
  uint64_t n = 0;
  for (uint32_t i = 0; i < len && p[i] >= '0' && p[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(p[i] - '0');
    if (n > 0xffffffffull) return 0xffffffffu;
  }
  return static_cast<uint32_t>(n);
}

// A value that does not start with a number counts as no Session-Expires.
bool firstValue(SipMsgId msgId, SipMsgHdrValue *v, SipRtn *rc) {
  *rc = sipMsgGetHdrValue(msgId, "Session-Expires", v, 0);
  if (*rc != sipRtn_OK || v->mValue == nullptr) return false;
  // The length is tested before the first character is read, so an empty value is rejected without
  // touching its text.
  if (v->mLength == 0 || v->mValue[0] < '0' || v->mValue[0] > '9') {
    ULOG(LIBPS, MIN, "msgId:0x%lx) invalid Session-Expires(%.*s)", msgId,
         static_cast<int>(v->mLength), v->mValue);
    *rc = sipRtn_InvalidMsg;
    return false;
  }
  return true;
}
}  // namespace

Boolean sipCallMsgGetSessionExpiresInfo(SipMsgId msgId, Boolean, uint32_t *pSessExpires,
                                        SipCallSessRefresherParm *pRefresherParm) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  // Both outputs are checked before the message is read; on a uFalse return neither has been
  // written.
  if (pSessExpires == nullptr || pRefresherParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pSessExpires == nullptr ? "pSessExpires" : "pRefresherParm");
    return uFalse;
  }
  SipMsgType type;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetMsgType(msgId:0x%lx) rtn:%s", msgId, STR_SipRtn(rc));
    return uFalse;
  }
  SipMsgHdrValue v{nullptr, 0};
  if (!firstValue(msgId, &v, &rc)) {
    ULOG(LIBPS, INFO, "FAIL sipMsgGetHdrValue(msgId:0x%lx Session-Expires) rtn:%s", msgId,
         STR_SipRtn(rc));
    return uFalse;
  }
  // The header value is a pointer with a length, so it is copied into a string that ends where the
  // value ends; the search below and the %s of the log both rely on that end.
  const std::string text(v.mValue, v.mLength);
  ULOG(LIBPS, DEB3, "msgId:0x%lx Session-Expires(%s)", msgId, text.c_str());
  *pSessExpires = leadingNumber(v.mValue, v.mLength);
  // The refresher is searched for in the whole value, with uac tried first. "1800;refresher=uas"
  // gives 1800 and Uas; plain "1800" gives 1800 and None.
  if (text.find("refresher=uac") != std::string::npos) {
    *pRefresherParm = sipCallSessRefresherParm_Uac;
  } else if (text.find("refresher=uas") != std::string::npos) {
    *pRefresherParm = sipCallSessRefresherParm_Uas;
  } else {
    *pRefresherParm = sipCallSessRefresherParm_None;
  }
  ULOG(LIBPS, DEB1, "Session-Expires(%u) refresher(%s)", *pSessExpires,
       STR_SipCallSessRefresherParm(*pRefresherParm));
  return uTrue;
}

Boolean sipCallMsgGetSessionExpires(SipMsgId msgId, uint32_t *pSessExpires) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (pSessExpires == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pSessExpires");
    return uFalse;
  }
  SipMsgHdrValue v{nullptr, 0};
  SipRtn rc;
  // Unlike sipCallMsgGetSessionExpiresInfo, this reader does not ask for the message type and
  // ignores the refresher.
  if (!firstValue(msgId, &v, &rc)) return uFalse;
  *pSessExpires = leadingNumber(v.mValue, v.mLength);
  ULOG(LIBPS, DEB3, "msgId:0x%lx) Session-Expires(%u)", msgId, *pSessExpires);
  return uTrue;
}

Boolean sipCallMsgAddMinSE(SipMsgId msgId, uint32_t minSE) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (minSE < kMinSEFloor) return uFalse;
  // Static storage keeps the text in place after the function returns; the next call overwrites
  // it. A 32-bit number has at most ten digits, so it always fits and n is its exact length.
  static char s_buff[32];
  const int n = snprintf(s_buff, sizeof(s_buff), "%u", minSE);
  return sipMsgAddHdrValue(msgId, "Min-SE", SipMsgHdrValue{s_buff, static_cast<uint32_t>(n)},
                           uTrue) == sipRtn_OK
             ? uTrue
             : uFalse;
}

// ---- the session timer's steps

namespace {

// Common entry check of the session timer and NOTIFY steps. The null test has to come first
// because the next one reads callId, where 0 marks a context without a call.
bool stGuard(SipCallCtx *c, SipMsgId msgId) {
  if (c == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCallCtx");
    return false;
  }
  if (c->callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return false;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return false;
  }
  return true;
}

// Whole seconds from the bkClock time of day, the base for the absolute times stored in the
// context.
int64_t nowSec() {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  return tv.tv_sec;
}

// Writes *pCSeq only on success, so a caller can fetch it before changing the context and give up
// with nothing altered.
bool cseqOf(const SipCallCtx *c, SipMsgId msgId, uint32_t *pCSeq) {
  SipCSeqValue v;
  memset(&v, 0, sizeof(v));
  if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &v, sizeof(v), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL getCSeqHdr(msgId:0x%lx)", c->callId, msgId);
    return false;
  }
  ULOG(LIBPS, DEB3, "msgId:0x%lx cseq:%d", msgId, v.mCount);
  *pCSeq = v.mCount;
  return true;
}

// "timer" among the determined dialog's own tags for a message this side sends, the peer's for
// one it receives.
bool timerTag(const SipCallCtx *c, Boolean isSend) {
  // An index outside dlgList falls back to the first dialog instead of reading past the array.
  const uint8_t idx = c->dlgInfo.mDetDlgIdx < kSipCallMaxDlg ? c->dlgInfo.mDetDlgIdx : 0;
  const SipCallDlg &d = c->dlgInfo.dlgList[idx];
  // Supported and Require count alike: the tag in either of them is enough.
  const uint32_t bits = isSend == uTrue ? d.mLocSupportedTagBit | d.mLocRequireTagBit
                                        : d.mRmtSupportedTagBit | d.mRmtRequireTagBit;
  if ((bits & 0x2u) == 0) return false;
  ULOG(LIBPS, INFO, "callId:0x%lx) %s side is supporting session-timer", c->callId,
       isSend == uTrue ? "local" : "remote");
  return true;
}

// Drops only the flag. Timers already running are not touched, so a caller that may have armed
// them cancels them first, as procSessTimer4SubRsp does.
void noSessTimer(SipCallCtx *c) {
  sipCallClrFlag(c, sipCallFlag::isSessTimer);
  ULOG(LIBPS, DEB0, "callId:0x%lx) no session timer", c->callId);
}

// The refresher agreement of a 2xx with the request; false for a protocol error (logged).
bool agree(SipCallCtx *c, SipCallSessRefresherParm rsp) {
  const SipCallSessRefresherParm req = c->reqSessRefresherParm;
  // A response naming no refresher stays false. Uac needs a timer already flagged on the call and
  // a request that did not ask for uas; uas needs only a request that did not ask for uac, so the
  // answering side can bring in a timer by itself. Example: request None with response uas passes
  // even without the flag, request uac with response uas fails.
  bool ok = false;
  if (rsp == sipCallSessRefresherParm_Uac) {
    ok = req != sipCallSessRefresherParm_Uas && sipCallHasFlag(c, sipCallFlag::isSessTimer);
  } else if (rsp == sipCallSessRefresherParm_Uas) {
    ok = req != sipCallSessRefresherParm_Uac;
  }
  if (!ok) {
    ULOG(LIBPS, MIN, "callId:0x%lx) protocol error(invalid refresher parm) req:%s rsp:%s)",
         c->callId, STR_SipCallSessRefresherParm(req), STR_SipCallSessRefresherParm(rsp));
  }
  return ok;
}

// isSend: this side sent the 2xx.
SipCallSessRefresher decide(SipCallSessRefresherParm rsp, Boolean isSend) {
  // The uac is the side that sent the request, so whoever sent the 2xx is the uas. With isSend
  // true, uac therefore means Remote and uas means Local. Anything but uac is taken as uas, which
  // holds because callers run agree first.
  const bool uac = rsp == sipCallSessRefresherParm_Uac;
  if (isSend == uTrue) return uac ? sipCallSessRefresher_Remote : sipCallSessRefresher_Local;
  return uac ? sipCallSessRefresher_Local : sipCallSessRefresher_Remote;
}

void logOutcome(const SipCallCtx *c, SipCallSessRefresherParm rsp) {
  ULOG(LIBPS, DEB0,
       "callId:0x%lx) isSessTimer(%s) expires(%d) refresher(%s) refresherParm(req:%s rsp:%s)",
       c->callId, sipCallHasFlag(c, sipCallFlag::isSessTimer) ? "T" : "F", c->sessExpiresVal,
       STR_SipCallSessRefresher(c->detSessRefresher),
       STR_SipCallSessRefresherParm(c->reqSessRefresherParm), STR_SipCallSessRefresherParm(rsp));
}

void arm(SipCallCtx *c) {
  // The flag has to be set before arm is called, and an interval of 0 starts nothing.
  if (!sipCallHasFlag(c, sipCallFlag::isSessTimer) || c->sessExpiresVal == 0) return;
  // One clock reading serves both stored times, so they stay exactly consistent with each other.
  const int64_t now = nowSec();
  sipCallSetTimer(c, sipCallTimerId_Sess_expiration_await, c->sessExpiresVal);
  c->sessExpirationTime = now + c->sessExpiresVal;
  // The refresh falls at half the interval: 1800 expires at now + 1800 and refreshes at now + 900.
  // An interval of 1 halves to 0 and gets no refresh timer. The refresh timer also needs this side
  // to be the refresher and mActUAOnSessTimer to be on.
  const uint32_t half = c->sessExpiresVal / 2;
  if (c->ccParm.mActUAOnSessTimer == uTrue && c->detSessRefresher == sipCallSessRefresher_Local &&
      half != 0) {
    sipCallSetTimer(c, sipCallTimerId_Sess_refresh_await, half);
    c->sessUpdateTime = now + half;
  }
}

}  // namespace

// Records what the initial request proposes and starts no timer yet. Everything is read before the
// first write, so a missing tag, Session-Expires or CSeq leaves the context as it was. The flag
// set at the end is what later lets agree accept a uac refresher.
void procSessTimer4InitReq(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend) {
  if (!stGuard(pCallCtx, msgId) || !timerTag(pCallCtx, isSend)) return;
  uint32_t se = 0;
  SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
  if (sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm) != uTrue) return;
  uint32_t cseq = 0;
  if (!cseqOf(pCallCtx, msgId, &cseq)) return;
  pCallCtx->sessExpiresVal = se;
  pCallCtx->reqSessRefresherParm = parm;
  pCallCtx->cseqOfSessRefreshReq = cseq;
  sipCallSetFlag(pCallCtx, sipCallFlag::isSessTimer);
}

// Settles the timer from the response to the initial request. It receives no response code, so the
// caller decides which responses reach it. A missing tag, a missing Session-Expires or a refused
// refresher clears the flag that procSessTimer4InitReq may have set.
void procSessTimer4InitRsp(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend) {
  if (!stGuard(pCallCtx, msgId)) return;
  if (!timerTag(pCallCtx, isSend)) {
    noSessTimer(pCallCtx);
    return;
  }
  uint32_t se = 0;
  SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
  if (sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm) != uTrue) {
    noSessTimer(pCallCtx);
    return;
  }
  pCallCtx->sessExpiresVal = se;
  if (!agree(pCallCtx, parm)) {
    noSessTimer(pCallCtx);
    return;
  }
  // Needed when the request proposed no timer and the response brought one in; arm would otherwise
  // return at once.
  sipCallSetFlag(pCallCtx, sipCallFlag::isSessTimer);
  pCallCtx->detSessRefresher = decide(parm, isSend);
  logOutcome(pCallCtx, parm);
  arm(pCallCtx);
}

// Notes a refresh sent or received within the call. It neither looks at the timer tag nor changes
// the flag. A request without Session-Expires leaves the stored CSeq alone, so its own response is
// not taken for a refresh response.
void procSessTimer4SubReq(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend) {
  if (!stGuard(pCallCtx, msgId)) return;
  uint32_t se = 0;
  SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
  if (sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm) != uTrue) return;
  uint32_t cseq = 0;
  if (!cseqOf(pCallCtx, msgId, &cseq)) return;
  pCallCtx->sessExpiresVal = se;
  pCallCtx->reqSessRefresherParm = parm;
  pCallCtx->cseqOfSessRefreshReq = cseq;
}

void procSessTimer4SubRsp(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend, uint16_t rspCode,
                          Boolean *pIsRsp4SessRefreshReq) {
  if (!stGuard(pCallCtx, msgId)) return;
  if (pIsRsp4SessRefreshReq == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pIsRsp4SessRefreshReq");
    return;
  }
  *pIsRsp4SessRefreshReq = uFalse;
  uint32_t cseq = 0;
  // The response belongs to the refresh only if its CSeq equals the stored one; a stored 0 matches
  // nothing, not even a CSeq of 0.
  if (!cseqOf(pCallCtx, msgId, &cseq) || cseq != pCallCtx->cseqOfSessRefreshReq ||
      pCallCtx->cseqOfSessRefreshReq == 0) {
    return;
  }
  *pIsRsp4SessRefreshReq = uTrue;
  // A provisional response leaves the refresh outstanding: its final response decides.
  if (rspCode < 200) return;
  // Cleared on any final response, so a repeated copy of it no longer matches and does not restart
  // the timers.
  pCallCtx->cseqOfSessRefreshReq = 0;
  // A failed refresh is still reported to the caller through the output flag, but the running
  // timers are left as they are.
  if (rspCode > 299) return;
  uint32_t se = 0;
  SipCallSessRefresherParm parm = sipCallSessRefresherParm_None;
  if (sipCallMsgGetSessionExpiresInfo(msgId, isSend, &se, &parm) == uTrue) {
    pCallCtx->sessExpiresVal = se;
    if (!agree(pCallCtx, parm)) {
      // Timers from an earlier agreement may still be running, so they are cancelled before the
      // flag goes.
      if (sipCallHasFlag(pCallCtx, sipCallFlag::isSessTimer)) {
        sipCallCancelTimer(pCallCtx, sipCallTimerId_Sess_expiration_await);
        sipCallCancelTimer(pCallCtx, sipCallTimerId_Sess_refresh_await);
      }
      noSessTimer(pCallCtx);
      return;
    }
    sipCallSetFlag(pCallCtx, sipCallFlag::isSessTimer);
    pCallCtx->detSessRefresher = decide(parm, isSend);
  } else {
    // A 2xx without Session-Expires keeps an existing timer going, with the interval
    // procSessTimer4SubReq stored, but does not create one.
    if (!sipCallHasFlag(pCallCtx, sipCallFlag::isSessTimer)) {
      ULOG(LIBPS, DEB0, "callId:0x%lx) no session timer", pCallCtx->callId);
      return;
    }
    // With no refresher named, the side that sent the request takes the role: Remote if this side
    // sent the 2xx, Local otherwise.
    pCallCtx->detSessRefresher =
        isSend == uTrue ? sipCallSessRefresher_Remote : sipCallSessRefresher_Local;
  }
  logOutcome(pCallCtx, parm);
  arm(pCallCtx);
}

// Follows the subscription a REFER creates. While it lives, the expiry time is updated; a
// terminated state clears that time and moves the call's NOTIFY flags one step on. Events other
// than "refer" change nothing.
void procNOTIFY2REFER(SipCallCtx *pCallCtx, SipMsgId msgId) {
  if (!stGuard(pCallCtx, msgId)) return;
  SipEventValue ev;
  memset(&ev, 0, sizeof(ev));
  if (sipMsgGetValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) != sipRtn_OK) return;
  // Forces an end on the text, since the log and strcmp read up to a terminator.
  ev.mType[sizeof(ev.mType) - 1] = '\0';
  ULOG(LIBPS, DEB3, "msgId:0x%lx event:%s", msgId, ev.mType);
  if (strcmp(ev.mType, "refer") != 0) return;
  SipSubStateValue st;
  memset(&st, 0, sizeof(st));
  if (sipMsgGetValue(msgId, sipMsgPDU_SubState, &st, sizeof(st), 0) != sipRtn_OK) return;
  ULOG(LIBPS, DEB3,
       "msgId:0x%lx mSubsStateVal:%d bit_mask:0x%x mReason:%d mExpires:%d mRetryAfter:%d", msgId,
       static_cast<int>(st.mSubStateVal), st.bit_mask, static_cast<int>(st.mReason), st.mExpires,
       st.mRetryAfter);
  if (st.mSubStateVal == sipSubStateVal_terminated) {
    SipCSeqValue v;
    memset(&v, 0, sizeof(v));
    // Read before any flag moves, so a failure here leaves the context unchanged.
    if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &v, sizeof(v), 0) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL getCSeqHdr", pCallCtx->callId);
      return;
    }
    ULOG(LIBPS, DEB3, "msgId:0x%lx cseq:%d", msgId, v.mCount);
    pCallCtx->cseqOfTermNOTIFY = v.mCount;
    // One terminating NOTIFY makes at most one move: from awaiting the NOTIFY to owing its
    // response, or from owing the NOTIFY to awaiting its response. With neither flag set, only the
    // CSeq and the expiry time change.
    if (sipCallHasFlag(pCallCtx, sipCallFlag::waitTermNOTIFY)) {
      sipCallClrFlag(pCallCtx, sipCallFlag::waitTermNOTIFY);
      sipCallSetFlag(pCallCtx, sipCallFlag::waitSndRsp2TermNOTIFY);
    } else if (sipCallHasFlag(pCallCtx, sipCallFlag::waitSndTermNOTIFY)) {
      sipCallClrFlag(pCallCtx, sipCallFlag::waitSndTermNOTIFY);
      sipCallSetFlag(pCallCtx, sipCallFlag::waitRsp2TermNOTIFY);
    }
    pCallCtx->expireTimeOfReferEvt = 0;
    return;
  }
  // Without an expires value the earlier expiry time stands. With one it is replaced: at second
  // 1000, an mExpires of 60 gives 1060.
  if (st.bit_mask & SipSubStateValue_expires_present) {
    pCallCtx->expireTimeOfReferEvt = nowSec() + static_cast<int64_t>(st.mExpires);
  }
}
