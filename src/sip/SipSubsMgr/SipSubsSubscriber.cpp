// The subscriber's state machine: the application's SUBSCRIBE (or REFER for "refer") sent and
// its answer followed, refreshes at two thirds of the granted duration, each received NOTIFY
// checked and reported for the application to answer, and the unsubscription run until the
// messages a clean end needs have come or its timer ends the wait.
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"
#include "sip/SipSubsMgr/SipSubsHdlr.h"
#include "sip/SipSubsMgr/SipSubsInt.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "sip/SipSubsMgr/SipSubsSetTimer.h"
#include "sip/SipSubsMgr/SipSubsStr.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"

namespace {

// Ids are 64-bit values, while the log formats use %lx, so they pass through this cast before
// being logged.
unsigned long sipSubsSubscriberUl(uint64_t v) { return static_cast<unsigned long>(v); }
const char *sipSubsSubscriberMth(SipMethod m) { return STR_SipMethod(m, uFalse); }

// Bounds the wait for the messages of a clean end; startTermAwait arms it when a subscription
// enters Unsubscribing.
constexpr uint32_t kSipSubsSubscriberTermAwaitSec = 10;

using sipsubs::badArgs;
using sipsubs::badCmd;
using sipsubs::badSipEvt;
using sipsubs::sendCmdMsg;

// Same split as in STR_SipSubsBsmEvt: 0x31 in the top byte is a command, 0x32 a timer.
uint32_t sipSubsSubscriberFamilyOf(uint32_t evtId) { return evtId >> 24; }

// The method that opened the subscription. Handlers compare it with a response's method, so that
// an answer to some other request is not taken for the answer to the subscription.
SipMethod initialMethod(const SipSubsCtx *c) {
  return strcmp(c->event, "refer") == 0 ? sipMethod_REFER : sipMethod_SUBSCRIBE;
}

// Two thirds of the granted duration, in 64 bits: twice a large Expires does not wrap to a
// refresh every few seconds.
uint32_t refreshSec(uint32_t expires) {
  // Division rounds down: 3600 gives 2400 and 100 gives 66. The largest value, 4294967295, gives
  // 2863311530, which fits the 32-bit result; the timer then holds it to its own maximum.
  return static_cast<uint32_t>((2 * static_cast<uint64_t>(expires)) / 3);
}

// Takes the duration a 2xx grants (no Expires: the default; 0 kept) and, when not 0, runs the
// subscription that long with its refresh armed.
void takeGrant(SipSubsCtx *c, SipMsgId msgId) {
  uint32_t expires = 0;
  // A message without a usable Expires falls back to the configured default, while an explicit 0
  // is kept and handled below.
  if (sipSubsMsgExpires(msgId, &expires) != uTrue) expires = c->scParm.mDefaultSubsExpires;
  struct timeval tv;
  // If the clock cannot be read, the time is set to zero instead of being left undefined, and the
  // subscription goes on. The refresh does not depend on it, since the timer takes a duration.
  if (bkClockGetTimeOfDay(&tv) != 0) {
    tv.tv_sec = 0;
    tv.tv_usec = 0;
  }
  c->timeInfo.lastSubsTime = tv;
  c->expires = expires;
  // A grant of 0 leaves expireTime as it was and arms no refresh.
  if (expires == 0) return;
  c->timeInfo.expireTime = tv;
  c->timeInfo.expireTime.tv_sec += static_cast<time_t>(expires);
  const uint32_t refresh = refreshSec(expires);
  // Arming replaces a refresh timer still running, so a renewed grant leaves one timer, counted
  // from now. For a context with dontRefresh, such as a REFER subscription, the call arms nothing.
  sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh, refresh);
  ULOG(LIBPS, DEB0, "subsId:0x%lx) expires value(%u) refreshTime(%u)",
       sipSubsSubscriberUl(c->subsId), expires, refresh);
}

// Translates the message parser's state value into the manager's own enumeration; the two names
// differ by a single letter. A value outside the three known ones becomes Unknown.
SipSubsStateVal mapState(SipSubStateVal v) {
  switch (v) {
    case sipSubStateVal_active:
      return sipSubsStateVal_Active;
    case sipSubStateVal_pending:
      return sipSubsStateVal_Pending;
    case sipSubStateVal_terminated:
      return sipSubsStateVal_Terminated;
    default:
      return sipSubsStateVal_Unknown;
  }
}

// Checks a received NOTIFY's package and Subscription-State; a NOTIFY that fails is answered
// here (489 or 500) and false returned. A terminated state records its reason and retry-after.
bool readNotify(SipSubsBsmEvt *evt, SipSubsCtx *c, SipSubStateValue *ss) {
  char pkg[SIP_SUBS_EVT_PKG_LEN];
  pkg[0] = '\0';
  // Without a readable Event header the package cannot be compared, so the request is answered 500
  // and the state machine stays where it is.
  if (sipSubsReadEvent(evt->msgId, pkg, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgGetValue(msgId:0x%lx sipMsgPDU_Event)",
         sipSubsSubscriberUl(c->subsId), sipSubsSubscriberUl(evt->msgId));
    sipSubsAnswer(evt, c, 500);
    return false;
  }
  // The comparison is bounded by the context's field and is case-sensitive. A NOTIFY for another
  // package gets 489, which is Bad Event in SIP.
  if (strncmp(pkg, c->event, sizeof(c->event)) != 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid event package(msg:%s vs ctx:%.*s)",
         sipSubsSubscriberUl(c->subsId), pkg, static_cast<int>(sizeof(c->event)), c->event);
    sipSubsAnswer(evt, c, 489);
    return false;
  }
  // Cleared first so that the presence bits and values the callers read later are defined.
  memset(ss, 0, sizeof(*ss));
  const SipRtn rc = sipMsgGetValue(evt->msgId, sipMsgPDU_SubState, ss, sizeof(*ss), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgGetValue(rtn:%s msgId:0x%lx sipMsgPDU_SubState)",
         sipSubsSubscriberUl(c->subsId), STR_SipRtn(rc), sipSubsSubscriberUl(evt->msgId));
    sipSubsAnswer(evt, c, 500);
    return false;
  }
  // Reason and retry-after are optional. When one is absent, the context keeps the value it had,
  // which matters to procEvtNotified because it reports termRsn from the context.
  if (ss->mSubStateVal == sipSubStateVal_terminated) {
    if ((ss->bit_mask & SipSubStateValue_reason_present) != 0) {
      c->termRsn = sipSubsMapRsn(ss->mReason);
    }
    if ((ss->bit_mask & SipSubStateValue_retryAfter_present) != 0) {
      c->termRetryAfter = ss->mRetryAfter;
    }
  }
  return true;
}

// Fills the event for the application. The reason is written for a terminated state only, since
// other states have none to give.
void reportNotified(SipSubsBsmEvt *evt, SipSubStateVal v, SipSubsEventRsnVal rsn) {
  sipSubsSetEvt(evt, sipSubsEvtId_Notified);
  evt->subsEvt.evtInfo.subsNotified.state = mapState(v);
  if (v == sipSubStateVal_terminated) evt->subsEvt.evtInfo.subsNotified.rsn = rsn;
}

// The expiry comes back as the Term_await_expired event, which the Unsubscribing row hands to
// procSubsTimerEvt. Callers therefore move the context to Unsubscribing as well.
void startTermAwait(SipSubsCtx *c) {
  sipSubsSetTimer(c, sipSubsTimerId_Term_await, kSipSubsSubscriberTermAwaitSec);
}

// ---- defaults ----

void procEvtNull_S(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  // The default handlers are the last entry of their state's row and take the events that the row
  // does not list.
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, false);
}
// Also called directly by procSubsAccepted and procSubsRejected when a response belongs to a
// different method than the one that opened the subscription.
void procEvtSubscribing_S(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, false);
}
void procEvtRejected_S(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  sipSubsInvalidEvt(evt, c, true);
}
// An event in this state is dropped after the trace: no answer, no result code and no change of
// state.
void procEvtChallenging_S(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  (void)evt;
  (void)c;
}

// Logs the event; true when it was a command or timer (handled here) and not a SIP event.
bool liveCmdOrTimer(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  const uint32_t f = sipSubsSubscriberFamilyOf(evt->evtId);
  const char *name = STR_SipSubsBsmEvt(evt->evtId);
  ULOG(LIBPS, MIN, "subsId:0x%lx) SUBSCRIPTION BSM event(%s-0x%lx)", sipSubsSubscriberUl(c->subsId),
       name, static_cast<unsigned long>(evt->evtId));
  // A command comes from the application, so the refusal is also returned to it in rslt.
  if (f == 0x31) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid API command event(%s-0x%lx)",
         sipSubsSubscriberUl(c->subsId), name, static_cast<unsigned long>(evt->evtId));
    evt->rslt = sipRtn_BadState;
    return true;
  }
  // A timer event has no caller waiting for a result, so it is logged and nothing else.
  if (f == 0x32) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid timer event(%s-0x%lx)", sipSubsSubscriberUl(c->subsId),
         name, static_cast<unsigned long>(evt->evtId));
    return true;
  }
  return false;
}

// Reached from the table and from procRspRefreshSubs, which passes on responses to methods other
// than SUBSCRIBE.
void procEvtSubscribed_S(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || liveCmdOrTimer(evt, c)) return;
  // A response code other than 0 marks a response. Responses are not answered in SIP, so it is
  // logged and dropped; a request goes on to the 400 below.
  if (evt->rspCode != 0) {
    ULOG(LIBPS, DEB1, "subsId:0x%lx) SIP response received(method:%s rspCode:%d)",
         sipSubsSubscriberUl(c->subsId), sipSubsSubscriberMth(evt->method),
         static_cast<int>(evt->rspCode));
    return;
  }
  ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP request(method:%s)", sipSubsSubscriberUl(c->subsId),
       sipSubsSubscriberMth(evt->method));
  sipSubsAnswer(evt, c, 400);
}

// The Unsubscribing row lists neither Ok nor Release, so the final responses to SUBSCRIBE and
// REFER arrive here and settle the waits that the flags record.
void procEvtUnsubscribing_S(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || liveCmdOrTimer(evt, c)) return;
  if (evt->method != sipMethod_SUBSCRIBE && evt->method != sipMethod_REFER) {
    if (evt->rspCode != 0) {
      ULOG(LIBPS, DEB2, "subsId:0x%lx) unexpected SIP message(method:%s rspCode:%d)",
           sipSubsSubscriberUl(c->subsId), sipSubsSubscriberMth(evt->method),
           static_cast<int>(evt->rspCode));
      return;
    }
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP request(method:%s)", sipSubsSubscriberUl(c->subsId),
         sipSubsSubscriberMth(evt->method));
    sipSubsAnswer(evt, c, 400);
    return;
  }
  // Without a response code there is no answer to settle, so flags and event stay unchanged.
  if (evt->rspCode == 0) return;
  // This flag tells two waits apart. procTerminateSubs sets it, so the answer belongs to the
  // unsubscription; otherwise the state was entered from Subscribing by a terminating NOTIFY, and
  // the answer is the late one to the initial request.
  const bool unsubs = (c->flags & sipSubsFlag_waitRsp2UnSUBSCRIBE4Term) != 0;
  // A provisional 1xx response matches neither branch, so the wait goes on.
  if (evt->rspCls == sipRspCls_2xx) {
    if (unsubs) {
      c->flags &= ~sipSubsFlag_waitRsp2UnSUBSCRIBE4Term;
      sipSubsSetEvt(evt, sipSubsEvtId_UnsubsAccepted);
    } else {
      // The initial request was accepted after its NOTIFY had already ended the subscription. It
      // is reported, but takeGrant is not called, so no refresh is armed.
      c->flags &= ~sipSubsFlag_waitRsp2SUBSCRIBE4Term;
      sipSubsSetEvt(evt, sipSubsEvtId_SubsAccepted);
    }
  } else if (evt->rspCls >= sipRspCls_3xx && evt->rspCls <= sipRspCls_6xx) {
    if (unsubs) {
      // Rejected: no final NOTIFY comes for it.
      c->flags &= ~(sipSubsFlag_waitRsp2UnSUBSCRIBE4Term | sipSubsFlag_waitNOTIFY4Term);
      sipSubsSetEvt(evt, sipSubsEvtId_UnsubsRejected);
    } else {
      // Only the wait for the response is dropped here. The application may still owe its answer
      // to the NOTIFY that brought the context into this state, and that flag stays set.
      c->flags &= ~sipSubsFlag_waitRsp2SUBSCRIBE4Term;
      sipSubsSetEvt(evt, sipSubsEvtId_SubsRejected);
    }
  }
}

// ---- handlers ----

void procInitiateSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
  // Both the request to send and a dialog to send it on must exist. The check comes before the
  // context is changed, so a refused command leaves it in Null.
  if (evt->msgId == 0 || c->dlgId == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid msgId(0x%lx) or dlgId(0x%lx)",
         sipSubsSubscriberUl(c->subsId), sipSubsSubscriberUl(evt->msgId),
         sipSubsSubscriberUl(c->dlgId));
    evt->rslt = sipRtn_InvalidMsg;
    return;
  }
  sipSubsReadRequestUris(c, evt->msgId);
  SipMsgHdrValue v;
  memset(&v, 0, sizeof(v));
  // The asserted identity is optional: without the header the context's field is left alone and
  // the subscription proceeds.
  if (sipMsgGetHdrValue(evt->msgId, "P-Asserted-Identity", &v, 0) == sipRtn_OK &&
      v.mValue != nullptr) {
    // The header value comes with a length and is copied by it, cut to leave one byte for the
    // terminator. In a field of 256 bytes, for example, a value of 300 would keep its first 255.
    const size_t n = v.mLength < sizeof(c->paid) - 1 ? v.mLength : sizeof(c->paid) - 1;
    memcpy(c->paid, v.mValue, n);
    c->paid[n] = '\0';
  }
  // Set before sending, so the flag is in place when the answer's grant reaches takeGrant and the
  // refresh timer is not armed.
  if (strcmp(c->event, "refer") == 0) c->flags |= sipSubsFlag_dontRefresh;
  // The state moves on only once the request has gone out; after a failed send the context remains
  // in Null.
  if (!sendCmdMsg(evt, c)) return;
  sipSubsSetState(c, sipSubsState_Subscribing);
}

// A provisional answer changes nothing, but it needs its own entry in the table: otherwise it
// would fall to the state's default handler and be treated as an invalid event.
void procSubsTrying(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
}

void procSubsAccepted(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  // An Ok for a method other than the opening one must not establish the subscription, so it goes
  // to the default handler.
  if (evt->method != initialMethod(c)) {
    procEvtSubscribing_S(evt, c);
    return;
  }
  sipSubsReadAllowEvents(c, evt->msgId);
  // Runs before the event is filled, because subsAccepted.expires is read from the context and
  // would otherwise still hold the earlier duration.
  takeGrant(c, evt->msgId);
  sipSubsSetEvt(evt, sipSubsEvtId_SubsAccepted);
  evt->subsEvt.evtInfo.subsAccepted.expires = c->expires;
  // Entered for a grant of 0 too; no refresh timer was armed in that case.
  sipSubsSetState(c, sipSubsState_Subscribed);
}

void procSubsRejected(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  if (evt->method != initialMethod(c)) {
    procEvtSubscribing_S(evt, c);
    return;
  }
  // Rejected has a single entry in the table, so whatever comes later for this context goes to
  // procEvtRejected_S.
  sipSubsSetState(c, sipSubsState_Rejected);
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_RejectByNotifier);
  sipSubsSetEvt(evt, sipSubsEvtId_SubsRejected);
}

// A NOTIFY can overtake the answer to the SUBSCRIBE. If it does not terminate, it is reported and
// the state stays Subscribing, so that the answer still moves the machine on.
void procEvtNotifiedSubscribing(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  SipSubStateValue ss;
  if (!readNotify(evt, c, &ss)) return;
  SipSubsEventRsnVal rsn = sipSubsEventRsnVal_Unknown;
  if (ss.mSubStateVal == sipSubStateVal_terminated) {
    // Starts from Unknown and takes the reason from this message, so a NOTIFY without one reports
    // Unknown, whatever the context holds.
    if ((ss.bit_mask & SipSubStateValue_reason_present) != 0) rsn = sipSubsMapRsn(ss.mReason);
    sipSubsSetState(c, sipSubsState_Unsubscribing);
    startTermAwait(c);
    // Two things are still open: the answer to the initial request, cleared in
    // procEvtUnsubscribing_S, and the application's answer to this NOTIFY, cleared in
    // procAcceptNotify or procRejectNotify.
    c->flags |= sipSubsFlag_waitRsp2SUBSCRIBE4Term | sipSubsFlag_waitSndRsp2NOTIFY4Term;
    sipSubsRecordRsn(c, sipSubsUnsubsRsn_Notifier);
  }
  reportNotified(evt, ss.mSubStateVal, rsn);
}

// Serves both the Subscribed and the Unsubscribing row, so a terminating NOTIFY has to be told
// apart by state.
void procEvtNotified(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  SipSubStateValue ss;
  if (!readNotify(evt, c, &ss)) return;
  if (ss.mSubStateVal == sipSubStateVal_terminated) {
    if (c->subsState == sipSubsState_Subscribed) {
      // The refresh must not fire after the end has begun: Unsubscribing has no entry for it, and
      // a further SUBSCRIBE would be wrong by then.
      sipSubsCancelTimer(c, sipSubsTimerId_Subs_refresh);
      sipSubsRecordRsn(c, sipSubsUnsubsRsn_Notifier);
      sipSubsSetState(c, sipSubsState_Unsubscribing);
      c->flags |= sipSubsFlag_waitSndRsp2NOTIFY4Term;
      startTermAwait(c);
    } else {
      // This is the final NOTIFY that the unsubscription was waiting for. That wait is exchanged
      // for the wait for the application's answer; the timer started on entering the state keeps
      // running and still bounds both.
      c->flags &= ~sipSubsFlag_waitNOTIFY4Term;
      c->flags |= sipSubsFlag_waitSndRsp2NOTIFY4Term;
    }
  }
  // readNotify has already stored the reason in the context, if the message had one; otherwise the
  // value held before is reported.
  reportNotified(evt, ss.mSubStateVal, c->termRsn);
}

void procAcceptNotify(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  // The order matters: the arguments are checked before the command, and sending comes last, so
  // nothing is sent for a bad call.
  if (badArgs(evt, c) || badCmd(evt, c) || !sendCmdMsg(evt, c)) return;
  // Cleared only after the answer was sent. After a failed send the wait stays, and the
  // application can try again until the Term_await timer ends it.
  if (c->subsState == sipSubsState_Unsubscribing) c->flags &= ~sipSubsFlag_waitSndRsp2NOTIFY4Term;
}

void procRejectNotify(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badCmd(evt, c) || !sendCmdMsg(evt, c)) return;
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_Protocol_error_response);
  // While ending, the refusal just settles the open answer, and the other waits go on. In
  // Subscribing or Subscribed, refusing a NOTIFY ends the subscription by moving it to Rejected.
  if (c->subsState == sipSubsState_Unsubscribing) {
    c->flags &= ~sipSubsFlag_waitSndRsp2NOTIFY4Term;
  } else {
    sipSubsSetState(c, sipSubsState_Rejected);
  }
}

// Runs when the refresh timer expires. It does not arm the timer again; the next one starts in
// takeGrant when the 2xx to this SUBSCRIBE arrives.
void procRefreshSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c)) return;
  SipMsgId msgId = 0;
  // A failure to build or send the request is logged, with the state unchanged and no event for
  // the application.
  if (sipSubsMsgMakeRequest(c, sipMethod_SUBSCRIBE, &msgId) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgMakeRequest(sipMethod_SUBSCRIBE)",
         sipSubsSubscriberUl(c->subsId));
    return;
  }
  if (sipSubsSendMsg(c->dlgId, msgId) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)",
         sipSubsSubscriberUl(c->subsId), sipSubsSubscriberUl(c->dlgId), sipSubsSubscriberUl(msgId));
  }
}

void procRspRefreshSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badSipEvt(evt)) return;
  // The dialog's other responses also come as Ok or Release, so the method has to be checked
  // before the grant is touched.
  if (evt->method != sipMethod_SUBSCRIBE) {
    procEvtSubscribed_S(evt, c);
    return;
  }
  ULOG(LIBPS, DEB2, "subsId:0x%lx) response(%d) of (re)SUBSCRIBE received",
       sipSubsSubscriberUl(c->subsId), static_cast<int>(evt->rspCode));
  // An accepted refresh starts the duration afresh: new times, new expiry and a new timer at two
  // thirds. With 3600 granted again, the next refresh follows 2400 seconds later.
  if (evt->evtId == sipEvt_Ok) {
    takeGrant(c, evt->msgId);
    return;
  }
  // A refused refresh does not change the state here; the flag marks the context as ending and the
  // reason is recorded.
  c->flags |= sipSubsFlag_isTerminating;
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_Protocol_error_response);
}

void procTerminateSubs(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  HDLR_TRACE();
  if (badArgs(evt, c) || badCmd(evt, c)) return;
  // Sent before anything else is touched. If it fails, the subscription stays Subscribed with its
  // refresh timer running, and the command reports TransportFail.
  if (sipSubsSendMsg(c->dlgId, evt->msgId) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsSendMsg(msgId:0x%lx)",
         sipSubsSubscriberUl(c->subsId), sipSubsSubscriberUl(evt->msgId));
    evt->rslt = sipRtn_TransportFail;
    return;
  }
  sipSubsCancelTimer(c, sipSubsTimerId_Subs_refresh);
  sipSubsRecordRsn(c, sipSubsUnsubsRsn_Subscriber);
  sipSubsSetState(c, sipSubsState_Unsubscribing);
  // A clean end needs the answer to the unsubscription and the final NOTIFY, in either order. In
  // the usual run the 2xx clears the first flag, the terminating NOTIFY swaps the second for
  // waitSndRsp2NOTIFY4Term, and the application's answer clears that one.
  c->flags |= sipSubsFlag_waitNOTIFY4Term | sipSubsFlag_waitRsp2UnSUBSCRIBE4Term;
  startTermAwait(c);
}

// Short name for the marker that closes each row below; its entry carries the state's default
// handler and has to stay last.
constexpr uint32_t SipSubsSubscriberM = SIP_SUBS_BSM_END_MARKER;
using subsbsm::procEvtTerminated;
using subsbsm::procServerTrsTimeout;
using subsbsm::procSubsTimerEvt;
using subsbsm::procTrsTimeout;

}  // namespace

// The first index is the state, so the rows must keep the order of SipSubsState. Entries after a
// row's marker are zero. The longest row, Subscribed, uses ten entries with its marker, so
// SIP_SUBS_BSM_ROW_NUM cannot be less than ten. An event added to a row goes before the marker.
const SubsStateTblType g_SubscriberBsmStateTbl[sipSubsState_Max][SIP_SUBS_BSM_ROW_NUM] = {
    /* Null */
    {{sipSubsCmdEvt_Subscribe, procInitiateSubs}, {SipSubsSubscriberM, procEvtNull_S}},
    /* Subscribing */
    {{sipEvt_Trying, procSubsTrying},
     {sipEvt_Ok, procSubsAccepted},
     {sipEvt_Release, procSubsRejected},
     {sipEvt_NOTIFY, procEvtNotifiedSubscribing},
     {sipSubsCmdEvt_AcceptNotify, procAcceptNotify},
     {sipSubsCmdEvt_RejectNotify, procRejectNotify},
     {sipEvt_TrsTimeOut, procTrsTimeout},
     {SipSubsSubscriberM, procEvtSubscribing_S}},
    /* Subscribed */
    {{sipEvt_NOTIFY, procEvtNotified},
     {sipSubsCmdEvt_AcceptNotify, procAcceptNotify},
     {sipSubsCmdEvt_RejectNotify, procRejectNotify},
     {sipSubsCmdEvt_Unsubscribe, procTerminateSubs},
     {sipSubsTimerEvt_Subs_refresh, procRefreshSubs},
     {sipEvt_Ok, procRspRefreshSubs},
     {sipEvt_Release, procRspRefreshSubs},
     {sipEvt_TrsTimeOut, procTrsTimeout},
     {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
     {SipSubsSubscriberM, procEvtSubscribed_S}},
    /* Unsubscribing */
    {{sipEvt_NOTIFY, procEvtNotified},
     {sipSubsCmdEvt_AcceptNotify, procAcceptNotify},
     {sipSubsCmdEvt_RejectNotify, procRejectNotify},
     {sipSubsTimerEvt_Term_await_expired, procSubsTimerEvt},
     {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
     {SipSubsSubscriberM, procEvtUnsubscribing_S}},
    /* Rejected */
    {{SipSubsSubscriberM, procEvtRejected_S}},
    /* Challenging */
    {{SipSubsSubscriberM, procEvtChallenging_S}},
    /* Terminated */
    {{SipSubsSubscriberM, procEvtTerminated}},
};

