/*
 * Turns the subscription manager's enumeration values, state-machine event numbers and records
 * into text for log lines. The enumeration printers index a table of names through one
 * bounds-checked lookup, so a table's order has to follow the numeric order of its enumeration.
 * The record printers format into function-static buffers and return them, so a caller uses or
 * copies the text before asking the same printer again. The context printer nests the results of
 * the time, timer, parameter and flag printers in one text, while the info printer builds its text
 * piece by piece through a bounded appender.
 */
#include "sip/SipSubsMgr/SipSubsStr.h"

#include <time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// The table size N is deduced from the array, so a name added to a table widens the accepted range
// by itself. Taking the value as int64_t lets one test reject both a negative enumeration value
// and an unsigned one past the end.
template <size_t N>
const char *nameOf(const char *const (&names)[N], int64_t v, const char *unknown) {
  // With the two names of SipSubsType, 0 and 1 give a name, while -1 and 2 give the unknown text.
  return (v >= 0 && static_cast<uint64_t>(v) < N) ? names[v] : unknown;
}

// One letter per boolean keeps the long parameter and flag lines short.
const char *tf(bool b) { return b ? "T" : "F"; }

// Local time to the millisecond, or "-" for a time not set.
void timeText(const struct timeval &tv, char *out, size_t outLen) {
  // The seconds alone decide: a time of 0 seconds counts as not set even when its microseconds are
  // not 0.
  if (tv.tv_sec == 0) {
    snprintf(out, outLen, "-");
    return;
  }
  time_t sec = tv.tv_sec;
  struct tm tmv;
  // If the conversion fails, the zeroed fields still print in a fixed form, as 1900-01-00
  // 00:00:00, instead of uninitialised values.
  if (localtime_r(&sec, &tmv) == nullptr) memset(&tmv, 0, sizeof(tmv));
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. Microseconds are cut to
  // milliseconds, not rounded: 123999 prints as 123.
  snprintf(out, outLen, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tmv.tm_year + 1900, tmv.tm_mon + 1,
           tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

// A text of a record written by another process: never read past its field.
int w(size_t field) { return static_cast<int>(field); }

// Appends to a buffer; a text that does not fit is cut.
struct Appender {
  // Borrowed from the caller, which keeps it alive while the appender is in use.
  char *buf;
  size_t size;
  // Characters stored so far, without the terminator. It stays at or below size - 1, so buf + used
  // is where the next text starts.
  size_t used;
  // The format string is argument 2 and the values start at 3 because the hidden this pointer
  // counts as argument 1; the attribute lets the compiler check the calls.
  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...) {
    // With room for the terminator alone, nothing more is added. Past this test at least two bytes
    // remain, so size - used cannot wrap.
    if (used + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + used, size - used, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the whole text needed, which can exceed what was stored, so the
    // sum may pass the end until the next line corrects it.
    used += static_cast<size_t>(n);
    // Example: size 10, used 6 and a text of 8 give 14, held to 9. Three characters were stored
    // and the terminator sits at index 9; later calls then return at once.
    if (used >= size) used = size - 1;
  }
};

}  // namespace

const char *STR_SipSubsType(SipSubsType v) {
  // Position in the table is the value's number, so a value inserted into the enumeration needs
  // its name at the same place here. The same holds for the tables of the printers below.
  static const char *const n[] = {"sipSubsType_Subscriber", "sipSubsType_Notifier"};
  return nameOf(n, v, "unknown_SipSubsType");
}

const char *STR_SipSubsState(SipSubsState v) {
  static const char *const n[] = {
      "sipSubsState_Null",          "sipSubsState_Subscribing", "sipSubsState_Subscribed",
      "sipSubsState_Unsubscribing", "sipSubsState_Rejected",    "sipSubsState_Challenging",
      "sipSubsState_Terminated",
  };
  return nameOf(n, v, "unknown_SipSubsState");
}

const char *STR_SipSubsStateVal(SipSubsStateVal v) {
  static const char *const n[] = {"sipSubsStateVal_Unknown", "sipSubsStateVal_Active",
                                  "sipSubsStateVal_Pending", "sipSubsStateVal_Terminated"};
  return nameOf(n, v, "unknown_SipSubsStateVal");
}

const char *STR_SipSubsEventRsnVal(SipSubsEventRsnVal v) {
  static const char *const n[] = {
      "sipSubsEventRsnVal_Unknown",    "sipSubsEventRsnVal_Deactivated",
      "sipSubsEventRsnVal_Probation",  "sipSubsEventRsnVal_Rejected",
      "sipSubsEventRsnVal_Timeout",    "sipSubsEventRsnVal_Giveup",
      "sipSubsEventRsnVal_Noresource",
  };
  return nameOf(n, v, "unknown_SipSubsEventRsnVal");
}

const char *STR_SipSubsUnsubsRsn(SipSubsUnsubsRsn v) {
  static const char *const n[] = {
      "sipSubsUnsubsRsn_Unknown",
      "sipSubsUnsubsRsn_Subscriber",
      "sipSubsUnsubsRsn_Notifier",
      "sipSubsUnsubsRsn_RejectByNotifier",
      "sipSubsUnsubsRsn_Protocol_error_response",
      "sipSubsUnsubsRsn_Protocol_timeout",
      "sipSubsUnsubsRsn_Subs_refresh_timeout",
      "sipSubsUnsubsRsn_Auth_await_timer_expired",
      "sipSubsUnsubsRsn_MaxAuthCntReached",
      "sipSubsUnsubsRsn_DialogDestroyed",
  };
  return nameOf(n, v, "unknown_SipSubsUnsubsRsn");
}

const char *STR_SipSubsEvtId(SipSubsEvtId v) {
  static const char *const n[] = {
      "sipSubsEvtId_Unknown",
      "sipSubsEvtId_SubsAccepted",
      "sipSubsEvtId_SubsRejected",
      "sipSubsEvtId_UnsubsAccepted",
      "sipSubsEvtId_UnsubsRejected",
      "sipSubsEvtId_Notified",
      "sipSubsEvtId_Subscribing",
      "sipSubsEvtId_Refreshed",
      "sipSubsEvtId_Unsubscribing",
      "sipSubsEvtId_NotifyAccepted",
      "sipSubsEvtId_NotifyRejected",
      "sipSubsEvtId_Authenticated",
      "sipSubsEvtId_AuthFailed",
      "sipSubsEvtId_Terminated",
      "sipSubsEvtId_NeedSync",
      "sipSubsEvtId_ServerTrsTimeout",
      "sipSubsEvtId_RefreshSubsExpired",
      "sipSubsEvtId_Subscribed",
  };
  return nameOf(n, v, "unknown_SipSubsEvtId");
}

const char *STR_SipSubsTimerId(SipSubsTimerId v) {
  static const char *const n[] = {
      "sipSubsTimerId_Subs_refresh", "sipSubsTimerId_Refresh_await", "sipSubsTimerId_Term_await",
      "sipSubsTimerId_Auth_await",   "sipSubsTimerId_Notify_await",
  };
  return nameOf(n, v, "unknown_SipSubsTimerId");
}

// The top byte selects the event family, and the rest is looked up within that family. An event
// outside the command and timer families is taken as a message or transaction event.
const char *STR_SipSubsBsmEvt(uint32_t evt) {
  // Example: 0x31000002 >> 24 is 0x31, the command family.
  const uint32_t family = evt >> 24;
  if (family == 0x31) {
    static const char *const n[] = {
        "sipSubsCmdEvt_Unknown",      "sipSubsCmdEvt_Subscribe",    "sipSubsCmdEvt_Unsubscribe",
        "sipSubsCmdEvt_AcceptNotify", "sipSubsCmdEvt_RejectNotify", "sipSubsCmdEvt_Accept",
        "sipSubsCmdEvt_Reject",       "sipSubsCmdEvt_Notify",       "sipSubsCmdEvt_ReqAuth",
    };
    // The family's first event is subtracted to get a table index. An event below that base wraps
    // to a large unsigned number, which nameOf turns into the unknown text.
    return nameOf(n, evt - sipSubsCmdEvt_Unknown, "unknown_SipSubsCdmEvt");
  }
  // Timer events have their own base and table. Their names are those of the state machine's
  // events, not of the timer ids that STR_SipSubsTimerId prints.
  if (family == 0x32) {
    static const char *const n[] = {
        "sipSubsTimerEvt_Unknown",
        "sipSubsTimerEvt_Subs_refresh",
        "sipSubsTimerEvt_Refresh_await_expired",
        "sipSubsTimerEvt_Term_await_expired",
        "sipSubsTimerEvt_Auth_await_expired",
        "sipSubsTimerEvt_Notify_await",
    };
    return nameOf(n, evt - sipSubsTimerEvt_Unknown, "unknown_SipSubsTimerEvt");
  }
  // The message and transaction events share the SIP managers' names.
  return evt <= 24 ? STR_SipRegEvt(evt) : "unknown_SipEvt";
}

const char *STR_SipSubsTime(const SipSubsTime *t) {
  static char buf[512];
  buf[0] = '\0';
  if (t == nullptr) return buf;
  // A formatted time with a four-digit year takes 23 characters, so 64 bytes leave ample room.
  char a[64], b[64], c[64];
  timeText(t->initSubsTime, a, sizeof(a));
  timeText(t->lastSubsTime, b, sizeof(b));
  timeText(t->expireTime, c, sizeof(c));
  // Each entry starts with a line break and two tabs, so the three times sit indented under
  // timeInfo when the context printer embeds this text.
  snprintf(buf, sizeof(buf), "\n\t\t%s:%s\n\t\t%s:%s\n\t\t%s:%s", "initSubsTime", a, "lastSubsTime",
           b, "expireTime", c);
  return buf;
}

const char *STR_SipSubsTimer(const SipSubsTimer *t) {
  static char buf[512];
  buf[0] = '\0';
  if (t == nullptr) return buf;
  size_t used = 0;
  // The slot number is the timer id, so the loop index serves both as the name to print and as the
  // place to read.
  for (int i = 0; i < sipSubsTimerId_Max; ++i) {
    int n = snprintf(buf + used, sizeof(buf) - used, "%s:0x%x ",
                     STR_SipSubsTimerId(static_cast<SipSubsTimerId>(i)), t->tmVal[i]);
    // An entry that does not fit ends the loop. Without this stop, used would pass the buffer's
    // end and the size left would wrap to a huge number. What was stored of the cut entry stays,
    // terminated.
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf) - used) break;
    used += static_cast<size_t>(n);
  }
  return buf;
}

const char *STR_SipSubsParm(const SipSubsParm *p) {
  static char buf[512];
  buf[0] = '\0';
  if (p == nullptr) return buf;
  // The two booleans are compared with uTrue, so another value stored there prints as F.
  snprintf(buf, sizeof(buf),
           "mDefaultSubsExpires(%u) mMinSubsExpires(%u) mMaxSubsExpires(%u)"
           "mApplyExpiresOfMsg(%s) mSendTrying2SUBSCRIBE(%s) mMaxAuthCnt(%u)",
           p->mDefaultSubsExpires, p->mMinSubsExpires, p->mMaxSubsExpires,
           tf(p->mApplyExpiresOfMsg == uTrue), tf(p->mSendTrying2SUBSCRIBE == uTrue),
           static_cast<unsigned>(p->mMaxAuthCnt));
  return buf;
}

const char *STR_SipSubsFlags(const SipSubsFlags *f) {
  static char buf[512];
  buf[0] = '\0';
  if (f == nullptr) return buf;
  // The flag word is read once, so the letters printed below all describe the same moment even if
  // the context changes meanwhile.
  const uint32_t v = *f;
  // Tests one mask against the copied word and gives its letter, which keeps the argument list in
  // step with the names in the format.
  auto on = [v](uint32_t mask) { return tf((v & mask) != 0); };
  snprintf(buf, sizeof(buf),
           "isAuthed(%s) dontRefresh(%s) isTerminating(%s) mustBeTerminated(%s) "
           "isInitSubsOfZeroExpires(%s) waitSndNOTIFY4Term(%s) waitRsp2NOTIFY4Term(%s) "
           "waitNOTIFY4Term(%s) waitRsp2SUBSCRIBE4Term(%s) waitRsp2UnSUBSCRIBE4Term(%s) "
           "waitSndRsp2NOTIFY4Term(%s) waitSndRsp2UnSUBSCRIBE4Term(%s) needSyncWithDlg(%s)",
           on(sipSubsFlag_isAuthed), on(sipSubsFlag_dontRefresh), on(sipSubsFlag_isTerminating),
           on(sipSubsFlag_mustBeTerminated), on(sipSubsFlag_isInitSubsOfZeroExpires),
           on(sipSubsFlag_waitSndNOTIFY4Term), on(sipSubsFlag_waitRsp2NOTIFY4Term),
           on(sipSubsFlag_waitNOTIFY4Term), on(sipSubsFlag_waitRsp2SUBSCRIBE4Term),
           on(sipSubsFlag_waitRsp2UnSUBSCRIBE4Term), on(sipSubsFlag_waitSndRsp2NOTIFY4Term),
           on(sipSubsFlag_waitSndRsp2UnSUBSCRIBE4Term), on(sipSubsFlag_needSyncWithDlg));
  return buf;
}

const char *STR_SipSubsCtx(const SipSubsCtx *c) {
  static char buf[10240];
  buf[0] = '\0';
  if (c == nullptr) return buf;
  // The ids are widened to unsigned long to match the %lx and %lu of the format; each is printed
  // in hexadecimal and in decimal.
  const unsigned long sid = static_cast<unsigned long>(c->subsId);
  const unsigned long did = static_cast<unsigned long>(c->dlgId);
  const unsigned long mid = static_cast<unsigned long>(c->multiSubsId);
  // Four nested printers run as arguments of this one call. That works because each has its own
  // static buffer; two calls of the same printer here would show the later result twice. The
  // record's text fields are passed with their field size as the precision, so a field filled to
  // its last byte is not read past its end.
  snprintf(buf, sizeof(buf),
           "SUBSCRIPTION INFO :: subsId(0x%lx-%lu) clustId(%u) instId(%u)\n\n\tsubsType(%s) "
           "subsState(%s) dlgId(0x%lx-%lu)\n\torigReqUri(%.*s) fromCanUri(%.*s) "
           "toCanUri(%.*s)\n\tevent(%.*s) evtId(%.*s)\n\tcseq(%u) subsCSeq(%u) "
           "expires(%u)\n\tmultiSubsId(0x%lx-%lu)\n\trmtAllowEvts(%.*s) acceptCont(%.*s) "
           "paid(%.*s)\n\tdefaultSubsExpires(%u) minSubsExpires(%u) "
           "maxSubsExpires(%u)\n\ttimeInfo(%s)\n\tauthCnt(%u) timer(%s) "
           "userPtr(0x%lx)\n\tscParm(%s)\n\tflags(%s)\n\ttermRsn(%s) termRetryAfter(%u) "
           "unsubsRsn(%s)\n",
           sid, sid, static_cast<unsigned>(c->clustId), static_cast<unsigned>(c->instId),
           STR_SipSubsType(c->subsType), STR_SipSubsState(c->subsState), did, did,
           w(sizeof(c->origReqUri)), c->origReqUri, w(sizeof(c->fromCanUri)), c->fromCanUri,
           w(sizeof(c->toCanUri)), c->toCanUri, w(sizeof(c->event)), c->event, w(sizeof(c->evtId)),
           c->evtId, c->cseq, c->subsCSeq, c->expires, mid, mid, w(sizeof(c->rmtAllowEvts)),
           c->rmtAllowEvts, w(sizeof(c->acceptCont)), c->acceptCont, w(sizeof(c->paid)), c->paid,
           c->defaultSubsExpires, c->minSubsExpires, c->maxSubsExpires,
           STR_SipSubsTime(&c->timeInfo), static_cast<unsigned>(c->authCnt),
           STR_SipSubsTimer(&c->timer), static_cast<unsigned long>(c->userPtr),
           STR_SipSubsParm(&c->scParm), STR_SipSubsFlags(&c->flags),
           STR_SipSubsEventRsnVal(c->termRsn), c->termRetryAfter,
           STR_SipSubsUnsubsRsn(c->unsubsRsn));
  return buf;
}

const char *STR_SipSubsInfo(const SipSubsInfo *i) {
  static char buf[20480];
  buf[0] = '\0';
  if (i == nullptr) return buf;
  // Starts empty and shares this function's static buffer. The pieces below are appended in order,
  // and once it is full the rest is dropped.
  Appender a{buf, sizeof(buf), 0};
  a.add(
      "\n\tmSubsId(0x%lx) \n\tmType(%s) \n\tmState(%s) \n\tmEvtPkg(%.*s) \n\tmLocalUri(%.*s) "
      "\n\tmLocalTag(%.*s) \n\tmRemoteUri(%.*s) \n\tmRemoteTag(%.*s) \n\tmSipCallId(%.*s) "
      "\n\tmLocalTarget(%.*s) \n\tmRemoteTarget(%.*s) \n\tmLocalSeq(%d) \n\tmRemoteSeq(%d) "
      "\n\tmNextHop(%s) ",
      static_cast<unsigned long>(i->mSubsId), STR_SipSubsType(i->mType),
      STR_SipSubsState(i->mState), w(sizeof(i->mEvtPkg)), i->mEvtPkg, w(sizeof(i->mLocalUri)),
      i->mLocalUri, w(sizeof(i->mLocalTag)), i->mLocalTag, w(sizeof(i->mRemoteUri)), i->mRemoteUri,
      w(sizeof(i->mRemoteTag)), i->mRemoteTag, w(sizeof(i->mSipCallId)), i->mSipCallId,
      w(sizeof(i->mLocalTarget)), i->mLocalTarget, w(sizeof(i->mRemoteTarget)), i->mRemoteTarget,
      static_cast<int>(i->mLocalSeq), static_cast<int>(i->mRemoteSeq), STR_SipTpInfo(&i->mNextHop));
  // The count is printed as stored, even when it is larger than the number of routes listed below.
  a.add("mRouteSetNum(%d) ", static_cast<int>(i->mRouteSetNum));
  // At most ten routes are read, whatever the record says: a count of 12 prints as 12 but lists
  // ten entries. This keeps a bad count from running the loop through memory beyond them.
  const unsigned routes = i->mRouteSetNum < 10 ? i->mRouteSetNum : 10;
  if (routes > 0) {
    a.add("%s", "\n\tmRouteSet( ");
    for (unsigned k = 0; k < routes; ++k)
      a.add("%.*s ", w(sizeof(i->mRouteSet[k])), i->mRouteSet[k]);
    a.add("%s", ") ");
  }
  // Pairs of label and pointer into the record, so the three times share one formatting loop and
  // none is copied.
  const struct {
    const char *label;
    const struct timeval *tv;
  } times[] = {{"mInitSubsTime", &i->mInitSubsTime},
               {"mLastSubsTime", &i->mLastSubsTime},
               {"mExpireTime", &i->mExpireTime}};
  for (const auto &t : times) {
    char text[64];
    timeText(*t.tv, text, sizeof(text));
    a.add("\n\t%s(%s) ", t.label, text);
  }
  return buf;
}
