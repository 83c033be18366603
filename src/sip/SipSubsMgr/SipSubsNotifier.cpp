// The notifier's state machine: a SUBSCRIBE (or REFER) reported, accepted, rejected or
// challenged by the application, the application's NOTIFY requests sent and their answers
// followed, refreshes, unsubscriptions and the timers that end what would wait forever. The
// notifier never writes a NOTIFY itself; it reads the Subscription-State of each one it sends.
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsHdlr.h"
#include "sip/SipSubsMgr/SipSubsInt.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "sip/SipSubsMgr/SipSubsSetTimer.h"
#include "sip/SipSubsMgr/SipSubsStr.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"

namespace {

unsigned long sipSubsNotifierUl(uint64_t v) { return static_cast<unsigned long>(v); }
const char *sipSubsNotifierMth(SipMethod m) { return STR_SipMethod(m, uFalse); }

// Seconds an ending subscription may stay in Unsubscribing with waits open. When they run out,
// procSubsTimerEvt clears the wait flags together, so a lost answer or an application that stays
// silent cannot hold the subscription.
constexpr uint32_t kTermAwaitSec = 10;
// Seconds a challenged watcher has to come back with credentials before procSubsTimerEvt marks the
// subscription as terminating.
constexpr uint32_t kAuthAwaitSec = 5;
// Milliseconds between an accepted SUBSCRIBE and the cue to notify. The cue comes as a timer event
// of its own, after procAcceptSubs has returned.
constexpr uint32_t kNotifyAwaitMs = 10;

using sipsubs::badArgs;
using sipsubs::badCmd;
using sipsubs::badSipEvt;
using sipsubs::sendCmdMsg;

// A failed clock read yields time zero, so callers do not compute with fields that were left
// unset.
void now(struct timeval *tv) {
  if (bkClockGetTimeOfDay(tv) != 0) {
    tv->tv_sec = 0;
    tv->tv_usec = 0;
  }
}
// The subscription runs expires seconds from now.
void stampExpiry(SipSubsCtx *c) {
  // One clock reading serves both fields, so expireTime minus lastSubsTime is exactly expires
  // seconds.
  now(&c->timeInfo.lastSubsTime);
  c->timeInfo.expireTime = c->timeInfo.lastSubsTime;
  c->timeInfo.expireTime.tv_sec += static_cast<time_t>(c->expires);
}

// The leading decimal number of an Expires value, held to 32 bits; false when the text does
// not begin with a digit.
bool readSeconds(const SipMsgHdrValue &v, uint32_t *out) {
  uint32_t i = 0;
  while (i < v.mLength && (v.mValue[i] == ' ' || v.mValue[i] == '\t')) ++i;
  if (i >= v.mLength || v.mValue[i] < '0' || v.mValue[i] > '9') return false;
  // The sum is 64 bits wide and is cut back after each digit, so the largest step, 4294967295 * 10
  // + 9, cannot overflow it. The text 4294967296 gives 4294967295, and "3600;x" gives 3600, since
  // reading stops at the first character that is no digit.
  uint64_t n = 0;
  for (; i < v.mLength && v.mValue[i] >= '0' && v.mValue[i] <= '9'; ++i) {
    n = n * 10 + static_cast<uint64_t>(v.mValue[i] - '0');
    if (n > 0xffffffffu) n = 0xffffffffu;  // saturates: never wraps to a small number
  }
  *out = static_cast<uint32_t>(n);
  return true;
}

// The first Expires value of a message; false when there is none that reads.
bool msgExpires(SipMsgId msgId, uint32_t *out) {
  // On false the output is left untouched, so a caller must set its own default first. Absent and
  // unreadable values look alike to the callers.
  SipMsgHdrValue v;
  memset(&v, 0, sizeof(v));
  if (sipMsgGetHdrValue(msgId, "Expires", &v, 0) != sipRtn_OK || v.mValue == nullptr) {
    return false;
  }
  if (!readSeconds(v, out)) {
    // The value is printed by its length, held to 64 characters, so the log depends neither on a
    // terminator nor on what the peer chose to send.
    ULOG(LIBPS, MIN, "unreadable Expires(%.*s) msgId(0x%lx)",
         static_cast<int>(v.mLength > 64 ? 64 : v.mLength), v.mValue, sipSubsNotifierUl(msgId));
    return false;
  }
  ULOG(LIBPS, DEB2, "expires(%lu) msgId(0x%lx)", static_cast<unsigned long>(*out),
       sipSubsNotifierUl(msgId));
  return true;
}

// Both callers of settleDuration turn TooBrief into a 423 answer, but the initial request also
// loses its context while a refresh leaves the subscription as it was.
enum class Duration { Ok, TooBrief };

// The duration a SUBSCRIBE or REFER asks for, settled by the subscription's parameters.
Duration settleDuration(const SipSubsCtx *c, SipMsgId msgId, uint32_t *out) {
  // With a minimum of 60, a default of 600 and a maximum of 3600: no Expires gives 600, 0 gives 0,
  // and 30 is TooBrief. 7200 gives 3600 when mApplyExpiresOfMsg is set and 600 when it is not. On
  // TooBrief the output is not written.
  const SipSubsParm &p = c->scParm;
  uint32_t asked = 0;
  uint32_t d = 0;
  if (!msgExpires(msgId, &asked)) {
    d = p.mDefaultSubsExpires;
  } else if (asked == 0) {
    // Zero is tested before the minimum, because it asks for a fetch or an unsubscription; in the
    // other order it would be refused as too brief.
    d = 0;
  } else if (asked < p.mMinSubsExpires) {
    return Duration::TooBrief;
  } else if (p.mApplyExpiresOfMsg == uTrue) {
    d = asked < p.mMaxSubsExpires ? asked : p.mMaxSubsExpires;
  } else {
    d = asked < p.mDefaultSubsExpires ? asked : p.mDefaultSubsExpires;
  }
  *out = d;
  ULOG(LIBPS, DEB2, "subsId:0x%lx) a determined expires val(%u)", sipSubsNotifierUl(c->subsId), d);
  return Duration::Ok;
}

// The size must be at least 1, since size - 1 would otherwise wrap. Longer text is cut to size - 1
// bytes, and the result is terminated in either case; the source needs no terminator because its
// length is given.
void sipSubsNotifierCopyText(char *dst, size_t size, const char *src, size_t srcLen) {
  size_t n = srcLen < size - 1 ? srcLen : size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Allow-Events values joined by ",".
void readAllowEvents(SipSubsCtx *c, SipMsgId msgId) {
  char joined[SIP_SUBS_ALLOW_EVTS_LEN];
  size_t len = 0;
  joined[0] = '\0';
  unsigned int n = 0;
  if (sipMsgGetHdrValueCount(msgId, "Allow-Events", &n) == sipRtn_OK) {
    for (unsigned int i = 0; i < n; ++i) {
      SipMsgHdrValue v;
      memset(&v, 0, sizeof(v));
      if (sipMsgGetHdrValue(msgId, "Allow-Events", &v, i) != sipRtn_OK || v.mValue == nullptr) {
        // A value that cannot be read is skipped before the comma is written, so it leaves no
        // empty entry in the list.
        continue;
      }
      // One byte is kept back for the terminator throughout. In a 12-byte buffer, "presence" and
      // "dialog" would become "presence,di": 8 characters, the comma, then the 2 that still fit.
      if (len > 0 && len < sizeof(joined) - 1) joined[len++] = ',';
      size_t k = v.mLength < sizeof(joined) - 1 - len ? v.mLength : sizeof(joined) - 1 - len;
      memcpy(joined + len, v.mValue, k);
      len += k;
      joined[len] = '\0';
    }
  }
  // A message without Allow-Events leaves the list stored earlier as it is.
  if (len > 0) {
    ULOG(LIBPS, DEB3, "subsId:0x%lx) Allow-Events header value(%s)", sipSubsNotifierUl(c->subsId),
         joined);
    sipSubsNotifierCopyText(c->rmtAllowEvts, sizeof(c->rmtAllowEvts), joined, len);
  }
}

// Request-URI, From and To of the initial request.
void readRequestUris(SipSubsCtx *c, SipMsgId msgId) {
  // The three URIs are read independently: one that fails leaves its own field unchanged and the
  // others are still tried.
  char buf[SIP_SUBS_URI_LEN];
  unsigned int used = 0;
  SipStartLineValue sl;
  memset(&sl, 0, sizeof(sl));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &sl, sizeof(sl), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx sipMsgPDU_StartLine)",
         sipSubsNotifierUl(c->subsId), STR_SipRtn(rc), sipSubsNotifierUl(msgId));
  } else if (sipMsgEncodeSipUri(&sl.u.mRequest.mUri, buf, sizeof(buf), &used) == sipRtn_OK) {
    // The length is bounded by both the encoder's count and the first terminator, so the copy
    // stays within the bytes written.
    sipSubsNotifierCopyText(c->origReqUri, sizeof(c->origReqUri), buf, strnlen(buf, used));
  }

  // Pairs each header with the context field it fills and the names for the log, so From and To go
  // through the same steps.
  struct Side {
    SipMsgPDU pdu;
    char *field;
    const char *pduName;
    const char *uriName;
  } sides[] = {{sipMsgPDU_From, c->fromCanUri, "sipMsgPDU_From", "From-URI"},
               {sipMsgPDU_To, c->toCanUri, "sipMsgPDU_To", "To-URI"}};
  for (const Side &s : sides) {
    SipFromTo ft;
    memset(&ft, 0, sizeof(ft));
    rc = sipMsgGetValue(msgId, s.pdu, &ft, sizeof(ft), 0);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx %s)",
           sipSubsNotifierUl(c->subsId), STR_SipRtn(rc), sipSubsNotifierUl(msgId), s.pduName);
      continue;
    }
    // The buffer still holds the previous URI here; clearing it keeps that text from being taken
    // for this side's result.
    used = 0;
    memset(buf, 0, sizeof(buf));
    rc = sipMsgEncodeSipUri2Canonical(&ft.mUri, buf, sizeof(buf), &used, uFalse);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgEncodeSipUri2Canonical(rtn:%s %s)",
           sipSubsNotifierUl(c->subsId), STR_SipRtn(rc), s.uriName);
    } else if (used > 0 && buf[0] != '\0') {
      sipSubsNotifierCopyText(s.field, SIP_SUBS_URI_LEN, buf, strnlen(buf, used));
    }
  }
}

// Called for the initial request once its duration and event package have passed, so a refused
// request stores none of these texts.
void readInitialRequest(SipSubsCtx *c, SipMsgId msgId) {
  readAllowEvents(c, msgId);
  readRequestUris(c, msgId);
}

// ---- notifier handlers ----

void procSubsInitiated(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  // The checks run in the order duration, then event package. Either refusal answers first and
  // removes the context last, because the answer is built from that context. Nothing is reported
  // to the application in those cases, and the context must not be touched after the removal.
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  if (settleDuration(c, evt->msgId, &c->expires) == Duration::TooBrief) {
    sipSubsAnswer(evt, c, 423);
    sipSubsRemoveCtx(c, uTrue);
    return;
  }
  // The fact is kept as a flag because c->expires may later be overwritten by the Expires of the
  // accepting message. The flag is what makes procAcceptSubs go to Unsubscribing instead of
  // Subscribed.
  if (c->expires == 0) c->flags |= sipSubsFlag_isInitSubsOfZeroExpires;
  char pkg[SIP_SUBS_EVT_PKG_LEN];
  pkg[0] = '\0';
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (sipSubsReadEvent(evt->msgId, pkg, nullptr) != uTrue || pkg[0] == '\0' || e == nullptr ||
      strstr(e->mEvtPkgList, pkg) == nullptr) {
    sipSubsAnswer(evt, c, 489);
    sipSubsRemoveCtx(c, uTrue);
    return;
  }
  sipSubsNotifierCopyText(c->event, sizeof(c->event), pkg, strlen(pkg));
  // With this flag sipSubsSetTimer skips the refresh timers and still reports success, so a
  // REFER's subscription gets no refresh expiry.
  if (strcmp(c->event, "refer") == 0) c->flags |= sipSubsFlag_dontRefresh;
  readInitialRequest(c, evt->msgId);
  sipSubsSetState(c, sipSubsState_Subscribing);
  sipSubsSetEvt(evt, sipSubsEvtId_Subscribing);
  // The package is filled in after sipSubsSetEvt, which zeroes the whole event.
  sipSubsNotifierCopyText(evt->subsEvt.evtInfo.subsSubscribing.evtPkg,
                          sizeof(evt->subsEvt.evtInfo.subsSubscribing.evtPkg), c->event,
                          strlen(c->event));
  // A fetch is owed exactly one NOTIFY. This flag lets procNotifyEvt pass that NOTIFY after
  // acceptance has already moved the subscription to Unsubscribing.
  if ((c->flags & sipSubsFlag_isInitSubsOfZeroExpires) != 0) {
    c->flags |= sipSubsFlag_waitSndNOTIFY4Term;
  }
}

// Serves the first acceptance, one after a challenge, and the acceptance of a refresh. If the send
// fails, the state, duration and timers stay as they were.
void procAcceptSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badCmd(evt, c)) return;
  // An acceptance ends the round of challenges, so a later round counts from zero again.
  c->authCnt = 0;
  uint32_t inMsg = 0;
  // Read before the send, so nothing is needed from the message once it has been handed over.
  const bool hasExpires = msgExpires(evt->msgId, &inMsg);
  if (!sendCmdMsg(evt, c)) return;
  // An accepted refresh's duration is the subscription's from now on.
  if (c->refreshExpires != 0) {
    c->expires = c->refreshExpires;
    c->refreshExpires = 0;
  }
  if (hasExpires) {
    ULOG(LIBPS, DEB0, "subsId:0x%lx) expires check(ctx:%u VS msg:%u)", sipSubsNotifierUl(c->subsId),
         c->expires, inMsg);
    // The Expires of the application's own answer has the last word, since it is what the watcher
    // is told. If the context holds 3600 and the answer says 1800, the subscription runs for 1800
    // seconds.
    if (inMsg != c->expires) c->expires = inMsg;
  }
  // A zero duration has no expiry to stamp. For a refresh, setting the timer replaces the one
  // still running.
  if (c->expires != 0) {
    stampExpiry(c);
    sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, c->expires);
  }
  // An accepted fetch is over except for its NOTIFY, so it goes straight to Unsubscribing, and the
  // Term_await timer limits the wait for that NOTIFY.
  if ((c->flags & sipSubsFlag_isInitSubsOfZeroExpires) != 0) {
    sipSubsSetState(c, sipSubsState_Unsubscribing);
    sipSubsSetTimer(c, sipSubsTimerId_Term_await, kTermAwaitSec);
    sipSubsRecordRsn(c, sipSubsUnsubsRsn_Subscriber);
  } else {
    sipSubsSetState(c, sipSubsState_Subscribed);
    // When this fires, procSubsTimerEvt reports sipSubsEvtId_Subscribed, the application's cue. An
    // accepted refresh gets the cue as well.
    sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, kNotifyAwaitMs);
  }
}

// The checks and the send are chained, so a bad command or a failed send leaves the state
// unchanged and the application can try again.
void procRejectSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badCmd(evt, c) || !sendCmdMsg(evt, c)) return;
  sipSubsSetState(c, sipSubsState_Rejected);
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_RejectByNotifier);
  if ((c->flags & sipSubsFlag_isInitSubsOfZeroExpires) != 0) {
    // A rejected fetch is owed no NOTIFY, so that wait is dropped.
    c->flags &= ~sipSubsFlag_waitSndNOTIFY4Term;
  }
}

void procChallengeSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
  if (c->dlgId == 0)
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid dlgId(0x%lx)", sipSubsNotifierUl(c->subsId), 0ul);
  if (badCmd(evt, c) || !sendCmdMsg(evt, c)) return;
  // Timer, state and count change only after the challenge has gone, so a challenge that could not
  // be sent does not count towards mMaxAuthCnt.
  sipSubsSetTimer(c, sipSubsTimerId_Auth_await, kAuthAwaitSec);
  sipSubsSetState(c, sipSubsState_Challenging);
  c->authCnt = static_cast<uint8_t>(c->authCnt + 1);
}

// Handles the repeated request in Challenging. Success and an ordinary failure both leave the
// state there, and the application decides what follows: accept, reject or challenge again.
void procAuthenSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  // Stopped before the credentials are checked, whatever they turn out to be. A new challenge
  // starts the timer afresh.
  sipSubsCancelTimer(c, sipSubsTimerId_Auth_await);
  if (sipDlgCheckAuth(evt->dlgId, evt->msgId) == sipRtn_OK) {
    if (c->scParm.mSendTrying2SUBSCRIBE == uTrue) {
      // The method is derived from the stored event package, which procSubsInitiated set from the
      // first request.
      const SipMethod m = strcmp(c->event, "refer") == 0 ? sipMethod_REFER : sipMethod_SUBSCRIBE;
      // The 100 is a courtesy: if it cannot go, this is logged and the authentication still
      // stands.
      if (sipSubsSendRsp(evt->dlgId, m, 100) != uTrue) {
        ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
             sipSubsNotifierUl(c->subsId), sipSubsNotifierUl(evt->dlgId), sipSubsNotifierMth(m),
             100);
      }
    }
    c->flags |= sipSubsFlag_isAuthed;
    sipSubsSetEvt(evt, sipSubsEvtId_Authenticated);
    return;
  }
  // A limit of 0 means no limit. With a limit of 2, failures after the first and second challenge
  // are reported as AuthFailed; after a third, 2 < 3 holds and the request is answered 403.
  if (c->scParm.mMaxAuthCnt != 0 && c->scParm.mMaxAuthCnt < c->authCnt) {
    sipSubsAnswer(evt, c, 403);
    sipSubsSetState(c, sipSubsState_Rejected);
    sipSubsRecordRsn(c, sipSubsUnsubsRsn_MaxAuthCntReached);
    return;
  }
  sipSubsSetEvt(evt, sipSubsEvtId_AuthFailed);
}

// Relies on both enumerations listing the reasons in the same order, with this module's values one
// higher. Inserting or reordering a reason in one of them alone would shift the others. A value
// outside the range becomes Unknown.
SipSubsEventRsnVal mapRsn(SipEventReasonValue r) {
  if (r >= sipEventReasonValue_deactivated && r <= sipEventReasonValue_noresource) {
    return static_cast<SipSubsEventRsnVal>(static_cast<int32_t>(r) + 1);
  }
  return sipSubsEventRsnVal_Unknown;
}

// Sends the application's NOTIFY and moves the state by what its Subscription-State says. Both
// headers are read before the send, so a message lacking either is refused with nothing changed.
void procNotifyEvt(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badCmd(evt, c)) return;
  SipCSeqValue cs;
  memset(&cs, 0, sizeof(cs));
  SipSubStateValue ss;
  memset(&ss, 0, sizeof(ss));
  if (sipMsgGetValue(evt->msgId, sipMsgPDU_CSeq, &cs, sizeof(cs), 0) != sipRtn_OK ||
      sipMsgGetValue(evt->msgId, sipMsgPDU_SubState, &ss, sizeof(ss), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) NOTIFY without CSeq or Subscription-State(msgId:0x%lx)",
         sipSubsNotifierUl(c->subsId), sipSubsNotifierUl(evt->msgId));
    evt->rslt = sipRtn_InvalidMsg;
    return;
  }
  // Nothing follows a subscription's terminated NOTIFY: in Unsubscribing only the one NOTIFY
  // still owed (a fetch's, an unsubscription's) may go.
  if (c->subsState == sipSubsState_Unsubscribing &&
      (c->flags & sipSubsFlag_waitSndNOTIFY4Term) == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) NOTIFY after the final NOTIFY refused(msgId:0x%lx)",
         sipSubsNotifierUl(c->subsId), sipSubsNotifierUl(evt->msgId));
    evt->rslt = sipRtn_BadState;
    return;
  }
  // Its number is the subscription's before it goes: the send's own trace copy finds the
  // subscription of a dialog holding several by it, as its answer does later.
  const uint32_t lastCSeq = c->cseq;
  // If the last number was 4 and this NOTIFY carries 5, the context shows 5 during the send. A
  // failed send puts 4 back and forgets 5, so no answer is expected for a request that did not go.
  c->cseq = cs.mCount;
  sipSubsNoteNotify(c, cs.mCount);
  if (!sendCmdMsg(evt, c)) {
    c->cseq = lastCSeq;
    sipSubsForgetNotify(c, cs.mCount);
    return;
  }
  if (ss.mSubStateVal == sipSubStateVal_terminated) {
    // The reason is taken only when its presence bit is set, so a terminated NOTIFY without one
    // leaves termRsn as it was.
    if ((ss.bit_mask & SipSubStateValue_reason_present) != 0) c->termRsn = mapRsn(ss.mReason);
    // When the state is already Unsubscribing, the reason and the Term_await timer were set on the
    // way in; setting them again would lengthen the wait.
    if (c->subsState != sipSubsState_Unsubscribing) {
      sipSubsRecordRsn(c, sipSubsUnsubsRsn_Notifier);
      sipSubsSetState(c, sipSubsState_Unsubscribing);
      sipSubsSetTimer(c, sipSubsTimerId_Term_await, kTermAwaitSec);
      c->flags |= sipSubsFlag_waitRsp2NOTIFY4Term;
    }
  } else if (c->subsState == sipSubsState_Challenging) {
    // A NOTIFY that does not terminate, sent while a challenge is open, takes the subscription
    // back to Subscribing, where the application may still accept or reject.
    sipSubsSetState(c, sipSubsState_Subscribing);
  }
  // The one NOTIFY owed has gone, whatever state it declared, so the wait moves from sending it to
  // its answer. A second NOTIFY in Unsubscribing is then stopped by the check above.
  if ((c->flags & sipSubsFlag_waitSndNOTIFY4Term) != 0) {
    c->flags &= ~sipSubsFlag_waitSndNOTIFY4Term;
    c->flags |= sipSubsFlag_waitRsp2NOTIFY4Term;
  }
}

void procEvtSubscribing_N(SipSubsBsmEvt *evt, SipSubsCtx *c);
void procEvtSubscribed_N(SipSubsBsmEvt *evt, SipSubsCtx *c);
void procEvtUnsubscribing_N(SipSubsBsmEvt *evt, SipSubsCtx *c);

// The state's default for an answer to another method than NOTIFY.
void stateDefault(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  // The handlers that call this are listed in the Subscribing, Subscribed and Unsubscribing rows
  // alone, so the default branch stands for Unsubscribing.
  switch (c->subsState) {
    case sipSubsState_Subscribing:
      procEvtSubscribing_N(evt, c);
      break;
    case sipSubsState_Subscribed:
      procEvtSubscribed_N(evt, c);
      break;
    default:
      procEvtUnsubscribing_N(evt, c);
      break;
  }
}

// The table picks a handler by event and not by method, so the 200 to any request arrives here and
// the method must be checked.
void procOkRsp2Notify(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  if (evt->method != sipMethod_NOTIFY) {
    stateDefault(evt, c);
    return;
  }
  // Outside Unsubscribing the state and flags stay as they are and the acceptance is just
  // reported.
  if (c->subsState == sipSubsState_Unsubscribing) c->flags &= ~sipSubsFlag_waitRsp2NOTIFY4Term;
  sipSubsSetEvt(evt, sipSubsEvtId_NotifyAccepted);
}

void procErrRsp2Notify(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  if (evt->method != sipMethod_NOTIFY) {
    stateDefault(evt, c);
    return;
  }
  // An ending subscription needs no more than its wait released, since the outcome is settled. A
  // live one is over: a refused NOTIFY takes it to Rejected.
  if (c->subsState == sipSubsState_Unsubscribing) {
    c->flags &= ~sipSubsFlag_waitRsp2NOTIFY4Term;
  } else {
    sipSubsSetState(c, sipSubsState_Rejected);
    sipSubsRecordRsn(c, sipSubsUnsubsRsn_Protocol_error_response);
  }
  sipSubsSetEvt(evt, sipSubsEvtId_NotifyRejected);
}

// A refresh the application's gate refuses: 503 as a refusal (no record kept, a retransmission
// asked again).
bool refreshRefused(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  const SipSubsEntity *e = SipSubsEntity::sInstance;
  // Without an entity or a gate, refreshes are not held back here.
  if (e == nullptr || e->mRefreshGate == nullptr) return false;
  uint32_t retryAfter = 0;
  if (e->mRefreshGate(c->subsId, evt->msgId, &retryAfter) == uTrue) return false;
  const SipRtn rc = sipDlgRefuse(evt->dlgId, evt->method, 503, retryAfter);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgRefuse(dlgId:0x%lx rspCode:503 rtn:%s)",
         sipSubsNotifierUl(c->subsId), sipSubsNotifierUl(evt->dlgId), STR_SipRtn(rc));
  // True even if the 503 could not go, so the caller stops and does not report a refresh the gate
  // turned down.
  return true;
}

// One SUBSCRIBE in a live dialog means one of three things: too brief a refresh, a refresh, or
// with 0 an unsubscription. The duration goes to a local first, so that the first two leave
// c->expires alone.
void procReUnSubscribing(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  uint32_t asked = 0;
  // A refresh too brief is refused as any other: the subscription runs on as it was, which is
  // what its watcher holds after a 423 (RFC 6665 4.1.2.2).
  if (settleDuration(c, evt->msgId, &asked) == Duration::TooBrief) {
    sipSubsAnswer(evt, c, 423);
    return;
  }
  if (asked != 0) {
    if (refreshRefused(evt, c)) return;
    // Its 200 gives the new duration; until that 200 goes (procAcceptSubs) the subscription runs
    // on the duration, expiry and timer it has, which a refused refresh leaves as they are.
    c->refreshExpires = asked;
    sipSubsSetEvt(evt, sipSubsEvtId_Refreshed);
    return;
  }
  // A pending refresh is dropped too; otherwise its duration would outlive the unsubscription.
  c->expires = 0;
  c->refreshExpires = 0;
  // The expiry no longer matters, and Unsubscribing has no entry for this timer, so firing would
  // just be logged as invalid.
  sipSubsCancelTimer(c, sipSubsTimerId_Refresh_await);
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_Subscriber);
  sipSubsSetState(c, sipSubsState_Unsubscribing);
  // Two things are owed now and may come in either order: the answer, cleared by procAnswerUnsubs,
  // and the last NOTIFY, which procNotifyEvt turns into a wait for its own answer.
  c->flags |= sipSubsFlag_waitSndNOTIFY4Term | sipSubsFlag_waitSndRsp2UnSUBSCRIBE4Term;
  sipSubsSetTimer(c, sipSubsTimerId_Term_await, kTermAwaitSec);
  sipSubsSetEvt(evt, sipSubsEvtId_Unsubscribing);
}

// A refresh the application cannot accept: its answer goes, and the subscription runs on in
// the state, duration and expiry it has; the application ends it (a terminated NOTIFY, or
// sipSubsTerm) or not. Refused whether or not that answer could go.
void procRejectRefresh(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badCmd(evt, c)) return;
  sendCmdMsg(evt, c);
  // If it were kept, a later Accept in Subscribed would adopt the duration that was just refused.
  c->refreshExpires = 0;
}

// A SUBSCRIBE of a subscription that is ending (its final NOTIFY gone or owed): the
// subscription no longer exists for the watcher, so 481; it ends as it was going to.
void procSubsGone(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  ULOG(LIBPS, DEB1, "subsId:0x%lx) SUBSCRIBE of an ending subscription answered 481",
       sipSubsNotifierUl(c->subsId));
  sipSubsAnswer(evt, c, 481);
}

// Accepting and rejecting come to the same here: the watcher has its answer and the subscription
// ends regardless. If the send fails the wait stays set, and the Term_await timer clears it at the
// latest.
void procAnswerUnsubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  if (badArgs(evt, c) || badCmd(evt, c) || !sendCmdMsg(evt, c)) return;
  c->flags &= ~sipSubsFlag_waitSndRsp2UnSUBSCRIBE4Term;
}
void procAcceptUnsubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  procAnswerUnsubs(evt, c);
}
void procRejectUnsubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  procAnswerUnsubs(evt, c);
}

// ---- defaults ----

uint32_t familyOf(uint32_t evtId) { return evtId >> 24; }

// Subscribed and Unsubscribing: commands and timers refused, answers to NOTIFY logged,
// requests answered 400.
void liveDefault(SipSubsBsmEvt *evt, SipSubsCtx *c, bool subscribed) {
  if (badArgs(evt, c)) return;
  const uint32_t f = familyOf(evt->evtId);
  const char *name = STR_SipSubsBsmEvt(evt->evtId);
  ULOG(LIBPS, DEB2, "subsId:0x%lx) SUBSCRIPTION BSM event(%s-0x%lx)", sipSubsNotifierUl(c->subsId),
       name, static_cast<unsigned long>(evt->evtId));
  // A command is the one kind whose sender gets the refusal back, through evt->rslt.
  if (f == 0x31) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid API command event(%s-0x%lx)",
         sipSubsNotifierUl(c->subsId), name, static_cast<unsigned long>(evt->evtId));
    evt->rslt = sipRtn_BadState;
  } else if (f == 0x32) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid timer event(%s-0x%lx)", sipSubsNotifierUl(c->subsId),
         name, static_cast<unsigned long>(evt->evtId));
  } else if (f == 0 && evt->rspCode != 0) {
    // A response code other than 0 marks an answer, 0 a request. Answers to other methods need
    // nothing and pass quietly, while a request must get a reply.
    if (evt->method != sipMethod_NOTIFY) return;
    if (subscribed) {
      ULOG(LIBPS, DEB1, "subsId:0x%lx) response of NOTIFY received(method:%s rspCode:%d)",
           sipSubsNotifierUl(c->subsId), sipSubsNotifierMth(evt->method),
           static_cast<int>(evt->rspCode));
    } else {
      ULOG(LIBPS, DEB1, "subsId:0x%lx) invalid SIP response received(method:%s rspCode:%d)",
           sipSubsNotifierUl(c->subsId), sipSubsNotifierMth(evt->method),
           static_cast<int>(evt->rspCode));
    }
  } else if (f == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP request(method:%s)", sipSubsNotifierUl(c->subsId),
         sipSubsNotifierMth(evt->method));
    sipSubsAnswer(evt, c, 400);
  }
}

// The handlers from here to procEvtUnsubscribing_N close the rows of the table. They differ in
// which shared default they use and in whether a stray timer gets a log line of its own.
void procEvtNull_N(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, false);
}
void procEvtSubscribing_N(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, false);
}
void procEvtRejected_N(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, true);
}
void procEvtChallenging_N(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, true);
}
void procEvtSubscribed_N(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  liveDefault(evt, c, true);
}
void procEvtUnsubscribing_N(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  liveDefault(evt, c, false);
}

// Last entry of each row in the table, paired with the state's default handler. Entries placed
// behind it would not belong to the row.
constexpr uint32_t M = SIP_SUBS_BSM_END_MARKER;
using subsbsm::procEvtTerminated;
using subsbsm::procServerTrsTimeout;
using subsbsm::procSubsTimerEvt;
using subsbsm::procTrsTimeout;

}  // namespace

// ---- shared ----

void sipSubsSetEvt(SipSubsBsmEvt *evt, SipSubsEvtId id) {
  // Zeroes the whole event first, so callers must fill evtInfo after this call. A second call
  // replaces the first: one run carries one event to the application.
  memset(&evt->subsEvt, 0, sizeof(evt->subsEvt));
  evt->subsEvt.evtId = id;
}

void sipSubsRecordRsn(SipSubsCtx *c, SipSubsUnsubsRsn rsn) {
  // The first reason wins. If the watcher unsubscribes and a transaction then times out, the
  // reason stays Subscriber and does not become Protocol_timeout.
  if (c->unsubsRsn != sipSubsUnsubsRsn_Unknown) return;
  c->unsubsRsn = rsn;
  ULOG(LIBPS, DEB1, "subsId:0x%lx) unsubscription reason(%s)", sipSubsNotifierUl(c->subsId),
       STR_SipSubsUnsubsRsn(rsn));
}

void sipSubsAnswer(SipSubsBsmEvt *evt, SipSubsCtx *c, uint16_t code) {
  SipMsgId id = 0;
  // Returns nothing, so callers go on with their state change whether or not the answer went.
  if (sipSubsMsgMakeResponse(c, evt->method, code, &id) != uTrue) return;
  if (sipSubsSendMsg(evt->dlgId, id) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
         sipSubsNotifierUl(c->subsId), sipSubsNotifierUl(evt->dlgId),
         sipSubsNotifierMth(evt->method), static_cast<int>(code));
  }
}

// Default for states where no event outside the row is expected: it logs each one, then refuses a
// command with sipRtn_BadState and answers a request with 400. A stray response gets just the log
// line.
void sipSubsInvalidEvt(SipSubsBsmEvt *evt, SipSubsCtx *c, bool timerLogged) {
  if (badArgs(evt, c)) return;
  const uint32_t f = familyOf(evt->evtId);
  const char *name = STR_SipSubsBsmEvt(evt->evtId);
  ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SUBSCRIPTION BSM event(%s-0x%lx)",
       sipSubsNotifierUl(c->subsId), name, static_cast<unsigned long>(evt->evtId));
  if (f == 0x31) {
    evt->rslt = sipRtn_BadState;
  } else if (f == 0x32) {
    if (timerLogged) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) invalid timer event(%s-0x%lx)", sipSubsNotifierUl(c->subsId),
           name, static_cast<unsigned long>(evt->evtId));
    }
  } else if (f == 0 && evt->rspCode == 0) {
    sipSubsAnswer(evt, c, 400);
  }
}

void subsbsm::procEvtTerminated(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, false);
}

void subsbsm::procTrsTimeout(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
  // The state is left alone and no event is set; the flag and the reason carry the result.
  c->flags |= sipSubsFlag_isTerminating;
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_Protocol_timeout);
}

void subsbsm::procServerTrsTimeout(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
  ULOG(APP, MIN, "subsId:0x%lx) sipEvt_TrsServerTimeOut occurred! (state:%s method:%s)",
       sipSubsNotifierUl(c->subsId), STR_SipSubsState(c->subsState),
       sipSubsNotifierMth(evt->method));
  // Only reports: state, flags and timers stay as they are. The method is stored after
  // sipSubsSetEvt, which would otherwise wipe it.
  sipSubsSetEvt(evt, sipSubsEvtId_ServerTrsTimeout);
  evt->subsEvt.evtInfo.srvTrsTimeout.method = evt->method;
}

void subsbsm::procSubsTimerEvt(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
  // A copy of the flags for the log lambda, taken before the branches below change them.
  const SipSubsFlags f = c->flags;
  auto tf = [f](uint32_t bit) { return (f & bit) != 0 ? "T" : "F"; };
  switch (evt->evtId) {
    case sipSubsTimerEvt_Refresh_await_expired:
      // The state is not changed here. The reason is recorded and the application is told that no
      // refresh came in time.
      sipSubsRecordRsn(c, sipSubsUnsubsRsn_Subs_refresh_timeout);
      sipSubsSetEvt(evt, sipSubsEvtId_RefreshSubsExpired);
      break;
    case sipSubsTimerEvt_Term_await_expired:
      ULOG(LIBPS, DEB0,
           "subsId:0x%lx) term-flag(waitSndNOTIFY4Term:%s waitRsp2NOTIFY4Term:%s "
           "waitNOTIFY4Term:%s waitRsp2SUBSCRIBE4Term:%s waitRsp2UnSUBSCRIBE4Term:%s "
           "waitSndRsp2NOTIFY4Term:%s waitSndRsp2UnSUBSCRIBE4Term:%s)",
           sipSubsNotifierUl(c->subsId), tf(sipSubsFlag_waitSndNOTIFY4Term),
           tf(sipSubsFlag_waitRsp2NOTIFY4Term), tf(sipSubsFlag_waitNOTIFY4Term),
           tf(sipSubsFlag_waitRsp2SUBSCRIBE4Term), tf(sipSubsFlag_waitRsp2UnSUBSCRIBE4Term),
           tf(sipSubsFlag_waitSndRsp2NOTIFY4Term), tf(sipSubsFlag_waitSndRsp2UnSUBSCRIBE4Term));
      // Gives up all the waits at once. The log above is written first because it is the record of
      // which one was still open.
      c->flags &= ~SIP_SUBS_FLAG_WAIT4TERM_MASK;
      break;
    case sipSubsTimerEvt_Auth_await_expired:
      c->flags |= sipSubsFlag_isTerminating;
      sipSubsRecordRsn(c, sipSubsUnsubsRsn_Auth_await_timer_expired);
      break;
    case sipSubsTimerEvt_Notify_await:
      // In Unsubscribing the cue is a fetch's, whose one NOTIFY is still owed; one that comes
      // after the final NOTIFY went (a refresh's, crossed by an unsubscription) cues nothing.
      if (c->subsState == sipSubsState_Unsubscribing &&
          (c->flags & sipSubsFlag_waitSndNOTIFY4Term) == 0) {
        procEvtUnsubscribing_N(evt, c);
        break;
      }
      ULOG(LIBPS, DEB0, "subsId:0x%lx) notify timer expired: the subscription may be notified",
           sipSubsNotifierUl(c->subsId));
      sipSubsSetEvt(evt, sipSubsEvtId_Subscribed);
      // The package travels in the subsSubscribing member for Subscribed as well, so a receiver
      // reads it from the same place for both events.
      sipSubsNotifierCopyText(evt->subsEvt.evtInfo.subsSubscribing.evtPkg,
                              sizeof(evt->subsEvt.evtInfo.subsSubscribing.evtPkg), c->event,
                              strnlen(c->event, sizeof(c->event)));
      break;
    default:
      ULOG(LIBPS, MIN, "subsId:0x%lx) unexpected timer event(%s-0x%lx)",
           sipSubsNotifierUl(c->subsId), STR_SipSubsBsmEvt(evt->evtId),
           static_cast<unsigned long>(evt->evtId));
      break;
  }
}

// Indexed by state, so the rows must keep the order of the SipSubsState values. The same event may
// mean different things by row: Reject in Subscribing ends in Rejected, while in Subscribed it
// turns down a refresh and the subscription runs on. The longest rows hold eleven entries with the
// marker, which SIP_SUBS_BSM_ROW_NUM must cover.
const SubsStateTblType g_NotifierBsmStateTbl[sipSubsState_Max][SIP_SUBS_BSM_ROW_NUM] = {
    /* Null */
    {{sipEvt_SUBSCRIBE, procSubsInitiated}, {sipEvt_REFER, procSubsInitiated}, {M, procEvtNull_N}},
    /* Subscribing */
    {{sipSubsCmdEvt_Accept, procAcceptSubs},
     {sipSubsCmdEvt_Reject, procRejectSubs},
     {sipSubsCmdEvt_Notify, procNotifyEvt},
     {sipEvt_Ok, procOkRsp2Notify},
     {sipEvt_Release, procErrRsp2Notify},
     {sipEvt_TrsTimeOut, procTrsTimeout},
     {sipSubsCmdEvt_ReqAuth, procChallengeSubs},
     {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
     {M, procEvtSubscribing_N}},
    /* Subscribed */
    {{sipSubsCmdEvt_Notify, procNotifyEvt},
     {sipSubsCmdEvt_Accept, procAcceptSubs},
     {sipSubsCmdEvt_Reject, procRejectRefresh},
     {sipEvt_SUBSCRIBE, procReUnSubscribing},
     {sipEvt_Ok, procOkRsp2Notify},
     {sipEvt_Release, procErrRsp2Notify},
     {sipEvt_TrsTimeOut, procTrsTimeout},
     {sipSubsTimerEvt_Refresh_await_expired, procSubsTimerEvt},
     {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
     {sipSubsTimerEvt_Notify_await, procSubsTimerEvt},
     {M, procEvtSubscribed_N}},
    /* Unsubscribing */
    {{sipSubsCmdEvt_Accept, procAcceptUnsubs},
     {sipSubsCmdEvt_Reject, procRejectUnsubs},
     {sipSubsCmdEvt_Notify, procNotifyEvt},
     {sipEvt_Ok, procOkRsp2Notify},
     {sipEvt_Release, procErrRsp2Notify},
     {sipSubsTimerEvt_Term_await_expired, procSubsTimerEvt},
     {sipEvt_TrsTimeOut, procTrsTimeout},
     {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
     {sipSubsTimerEvt_Notify_await, procSubsTimerEvt},
     {sipEvt_SUBSCRIBE, procSubsGone},
     {M, procEvtUnsubscribing_N}},
    /* Rejected */
    {{M, procEvtRejected_N}},
    /* Challenging */
    {{sipEvt_SUBSCRIBE, procAuthenSubs},
     {sipEvt_REFER, procAuthenSubs},
     {sipSubsCmdEvt_ReqAuth, procChallengeSubs},
     {sipSubsCmdEvt_Accept, procAcceptSubs},
     {sipSubsCmdEvt_Reject, procRejectSubs},
     {sipSubsCmdEvt_Notify, procNotifyEvt},
     {sipSubsTimerEvt_Auth_await_expired, procSubsTimerEvt},
     {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
     {M, procEvtChallenging_N}},
    /* Terminated */
    {{M, procEvtTerminated}},
};

// ---- what the subscriber's table reads the same way ----

Boolean sipSubsMsgExpires(SipMsgId msgId, uint32_t *pExpires) {
  // These wrappers give other sources access to helpers in the unnamed namespace. On uFalse the
  // caller's value is left unwritten.
  return msgExpires(msgId, pExpires) ? uTrue : uFalse;
}
void sipSubsReadAllowEvents(SipSubsCtx *pSubsCtx, SipMsgId msgId) {
  readAllowEvents(pSubsCtx, msgId);
}
void sipSubsReadRequestUris(SipSubsCtx *pSubsCtx, SipMsgId msgId) {
  readRequestUris(pSubsCtx, msgId);
}
SipSubsEventRsnVal sipSubsMapRsn(SipEventReasonValue rsn) { return mapRsn(rsn); }

