/*
 * Connects the dialog layer to the subscription state machine. A dialog keeps one id as its usage
 * value: a subscription's own or, once the dialog is shared, that of a multi-subscription record.
 * Messages, transaction events and traces first turn this value into one context, by Event id for
 * requests on a shared dialog and by CSeq for answers, timeouts and traces there. Messages and
 * timeouts then go to sipSubsBSM, copies of messages to the trace handler. Dialog events create,
 * end and re-check contexts. Refusals for lack of room are decided before anything is taken, so
 * existing subscriptions stay untouched.
 */
#include "sip/SipSubsMgr/SipSubsDlgIf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

namespace {

unsigned long sipSubsDlgIfUl(uint64_t v) { return static_cast<unsigned long>(v); }

// The usage value is a number carried in a pointer and is never dereferenced or freed. This needs
// pointers at least as wide as the id. An id of 0 becomes a null pointer, which the handlers read
// as no usage.
SipSubsId idOf(void *usageInfo) {
  return static_cast<SipSubsId>(reinterpret_cast<uintptr_t>(usageInfo));
}
void *infoOf(SipSubsId id) { return reinterpret_cast<void *>(static_cast<uintptr_t>(id)); }
// sipSubsGetMultiSubsCtx builds its ids with this instance number, so the id alone shows its kind
// and no lookup is needed.
bool isMulti(SipSubsId id) { return sipSubsIdInst(id) == SIP_SUBS_MULTI_INST_ID; }
const char *sipSubsDlgIfMth(SipMethod m) { return STR_SipMethod(m, uFalse); }

uint8_t instId() {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  return e == nullptr ? 0 : e->mInstId;
}

// Cut to the field, always terminated.
void copyText(char *dst, size_t size, const char *src) {
  // The size must be at least 1 and src must not be null. With size 4, "abcdef" becomes "abc".
  // strnlen reads no further than what can be copied, so a long source is not walked to its end.
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The stack's unusual-message trace, when one is registered.
void unusualTrace(SipEntity *pEntity, SipTraceInfo info) {
  // Without an entity or a registered function the trace is dropped silently, so callers need no
  // check of their own.
  SipUnusualTraceFn fn = nullptr;
  if (pEntity == nullptr || sipGetUnusualTraceFn(pEntity, &fn) != sipRtn_OK || fn == nullptr) {
    return;
  }
  fn(pEntity, info);
}

void unusualTrace(SipEntity *pEntity, char *encMsg, unsigned encMsgLen, const SipTpInfo &tp) {
  // Wraps a received message that could not be given to a subscription. It is marked as neither
  // sent nor retransmitted and carries no user pointer, as there is no context to take one from.
  SipTraceInfo info;
  memset(&info, 0, sizeof(info));
  info.mEncMsg = encMsg;
  info.mEncMsgLen = encMsgLen;
  info.mTpInfo = tp;
  info.mIsSend = uFalse;
  info.mIsRetrans = uFalse;
  info.mUserPtr = nullptr;
  unusualTrace(pEntity, info);
}

uint32_t msgEvt(SipMethod method, SipRspCls rspCls, uint16_t rspCode) {
  // A non-zero code means a response. 100 is split from the other provisional answers: 100 gives
  // Trying and 180 gives Ringing. 200 and 202 both give Ok, and a final failure such as 481 gives
  // Release, as does a redirect.
  if (rspCode != 0) {
    if (rspCode == 100) return sipEvt_Trying;
    switch (rspCls) {
      case sipRspCls_1xx:
        return sipEvt_Ringing;
      case sipRspCls_2xx:
        return sipEvt_Ok;
      case sipRspCls_3xx:
      case sipRspCls_4xx:
      case sipRspCls_5xx:
      case sipRspCls_6xx:
        return sipEvt_Release;
      default:
        return sipEvt_Unknown;
    }
  }
  // In this range the method's own number is returned as the event, so the two enumerations must
  // keep the same values from REGISTER to NOTIFY. Methods outside it are mapped one by one below.
  if (method >= sipMethod_REGISTER && method <= sipMethod_NOTIFY) {
    return static_cast<uint32_t>(method);
  }
  switch (method) {
    case sipMethod_PRACK:
      return sipEvt_PRACK;
    case sipMethod_REFER:
      return sipEvt_REFER;
    case sipMethod_MESSAGE:
      return sipEvt_MESSAGE;
    case sipMethod_INFO:
      return sipEvt_INFO;
    case sipMethod_UPDATE:
      return sipEvt_UPDATE;
    case sipMethod_PUBLISH:
      return sipEvt_PUBLISH;
    case sipMethod_PING:
      return sipEvt_PING;
    default:
      return sipEvt_Unknown;
  }
}

// Translates transaction events into state machine events. sipSubsHandleTrsEvt lets just the two
// time-outs through; the other results are named for its log line.
uint32_t trsEvt(SipTrsEvent e) {
  switch (e) {
    case sipTrsEventTimeOut:
      return sipEvt_TrsTimeOut;
    case sipTrsEventNoACK:
      return sipEvt_TrsNoAck;
    case sipTrsEventTransportErr:
      return sipEvt_TrsTrptErr;
    case sipTrsEventProvRetransTimeOut:
      return sipEvt_TrsProvRetransTimeOut;
    case sipTrsEventServerTimeOut:
      return sipEvt_TrsServerTimeOut;
    default:
      return sipEvt_Unknown;
  }
}

// New subscriptions refused for a full table: the first line is the caller's, then counts.
UOutage sSubsFull(ulog::LIBPS, ulog::MAJ, "SUBSCRIBEs refused 503: the subscription table full");

// Whether a new subscription of the cluster finds no room: a full table is overload, not a
// fault, whichever request asks (a new dialog or another Event id in one), so its refusal is
// 503 with Retry-After (RFC 3261 21.5.4) and one line an outage. Checked before anything is
// taken, so the dialog and the subscriptions it holds stay as they were.
bool tableFull(uint8_t clustId) {
  // Finding room reports ok to the outage counter, so the next full table counts as a new outage
  // and gets a line again.
  if (sipSubsTableFull(clustId) != uTrue) {
    sSubsFull.ok();
    return false;
  }
  if (sSubsFull.hit())
    ULOG(LIBPS, MAJ, "SUBSCRIBE: refused 503, the subscription table of cluster(%u) full",
         static_cast<unsigned>(clustId));
  return true;
}

// The stack's refusal interval, as a full transaction table gives it; 0: none. A SUBSCRIBE in a
// dialog refused for a full table carries it, its transaction not kept (a retransmission meets
// the same table and is refused again).
uint32_t refuseRetryAfter() {
  // The entity, the stack and its transaction table may each be missing; the result is then 0, so
  // the refusal goes out without an interval.
  const SipSubsEntity *e = SipSubsEntity::sInstance;
  const SipEntity *sip = e == nullptr ? nullptr : e->mSipEntity;
  return sip == nullptr || sip->mTrsEntity == nullptr ? 0 : sip->mTrsEntity->mRefuseRetryAfter;
}

// Another Event id in a dialog that holds kSipSubsPerDlg subscriptions: the subscriber's own
// doing, which no retry elsewhere or later mends, so 403 naming the limit, as a user's limit is
// refused (not 500: nothing failed here). A refusal: its transaction is not kept, a
// retransmission is refused again; the dialog keeps its subscriptions.
void refuseLimit(SipDlgId dlgId, SipMethod method) {
  // With a limit of 3 the phrase reads "Subscription Limit Reached (3 per dialog)", well within
  // the 64 bytes; snprintf would cut a longer one.
  char phrase[64];
  snprintf(phrase, sizeof(phrase), "Subscription Limit Reached (%u per dialog)",
           static_cast<unsigned>(kSipSubsPerDlg));
  SipMsgId rsp = 0;
  const SipRtn rc = sipDlgMakeResp(dlgId, method, 403, &rsp, 0, phrase);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)", STR_SipRtn(rc),
         sipSubsDlgIfUl(dlgId), sipSubsDlgIfMth(method), 403);
    return;
  }
  // Marked before sending, because sipSubsHandleTrc looks for the mark when the sent copy is
  // traced and then skips the search for an owner.
  sipMsgSetRefusal(rsp);
  if (sipSubsSendMsg(dlgId, rsp) != uTrue)
    ULOG(LIBPS, MIN, "FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", sipSubsDlgIfUl(dlgId),
         sipSubsDlgIfUl(rsp));
}

bool unbind(SipSubsId id, SipDlgId dlgId) {
  const SipRtn rc = sipDlgUnbindUsage(dlgId, sipDlgUsage_Subscription);
  if (rc == sipRtn_OK) return true;
  ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgUnbindUsage(dlgId:0x%lx rtn:%s)", sipSubsDlgIfUl(id),
       sipSubsDlgIfUl(dlgId), STR_SipRtn(rc));
  return false;
}

// A new notifier context of the dialog, not yet the dialog's usage value: on failure it is
// freed without touching the dialog's binding, which is still another's or none.
SipSubsCtx *newNotifier(uint8_t clustId, SipDlgId dlgId, const char *evtId, const char *who,
                        SipSubsId whoId) {
  // who and whoId just shape the log lines: null for the first subscription of a new dialog,
  // otherwise the kind and id of what the dialog already holds.
  SipSubsCtx *ctx = nullptr;
  if (sipSubsGetCtx(clustId, instId(), &ctx) != uTrue) {
    if (who == nullptr) {
      ULOG(LIBPS, MIN, "FAIL sipSubsGetCtx");
    } else {
      ULOG(LIBPS, MIN, "%s:0x%lx) FAIL sipSubsGetCtx", who, sipSubsDlgIfUl(whoId));
    }
    return nullptr;
  }
  // The context starts in the Null state. On a single-subscription dialog, sipSubsDetermineSubsCtx
  // takes that state to mean that the first request has yet to supply the Event data.
  if (sipSubsInitCtx(ctx, sipSubsType_Notifier, dlgId, sipSubsState_Null, evtId) != uTrue) {
    if (who == nullptr) {
      ULOG(LIBPS, MIN, "FAIL sipSubsInitCtx(subsId:0x%lx)", sipSubsDlgIfUl(ctx->subsId));
    } else {
      ULOG(LIBPS, MIN, "%s:0x%lx) FAIL sipSubsInitCtx(subsId:0x%lx)", who, sipSubsDlgIfUl(whoId),
           sipSubsDlgIfUl(ctx->subsId));
    }
    sipSubsRemoveCtxNoDlgUnbind(ctx, uFalse);
    return nullptr;
  }
  return ctx;
}

// A SUBSCRIBE on a multi-subscription dialog: its member by Event id, or a new member.
Boolean determineMultiReq(SipMultiSubsId multiSubsId, SipDlgId dlgId, SipMsgId msgId, uint32_t cseq,
                          uint8_t clustId, SipSubsCtx **ppSubsCtx, bool *pFull, bool *pLimit) {
  char evtId[SIP_SUBS_EVT_ID_LEN];
  // The result can be ignored: without an Event header or an id in it, evtId holds
  // SIP_SUBS_NULL_EVT_ID, and the request is matched by that text.
  sipSubsReadEvent(msgId, nullptr, evtId);
  SipSubsCtx *ctx = nullptr;
  if (sipSubsFindCtx(multiSubsId, evtId, &ctx) == uTrue) {
    // Recorded so that a later time-out or trace of this SUBSCRIBE can be led back to the member
    // by its number.
    ctx->subsCSeq = cseq;
    *ppSubsCtx = ctx;
    return uTrue;
  }
  SipMultiSubsCtx *m = nullptr;
  if (sipSubsFindMultiSubsCtx(multiSubsId, &m) != uTrue) {
    ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsFindMultiSubsCtx",
         sipSubsDlgIfUl(multiSubsId));
    return uFalse;
  }
  // The dialog holds as many as it may: the subscriber's limit, whatever the table's room.
  if (m->subsCnt >= kSipSubsPerDlg) {
    ULOG(LIBPS, DEB0, "multiSubsId:0x%lx) evtId(%s) refused: %u subscriptions in the dialog",
         sipSubsDlgIfUl(multiSubsId), evtId, static_cast<unsigned>(m->subsCnt));
    *pLimit = true;
    return uFalse;
  }
  if (tableFull(clustId)) {
    *pFull = true;
    return uFalse;
  }
  ctx = newNotifier(clustId, dlgId, evtId, "multiSubsId", multiSubsId);
  if (ctx == nullptr) return uFalse;
  ctx->subsCSeq = cseq;
  // Set before the listing on purpose. If the listing fails, sipSubsRemoveCtx sees a member, finds
  // that its removal freed no record and leaves the dialog bound. With multiSubsId still 0 it
  // would be treated as a single subscription, and the dialog would be unbound from the others.
  ctx->multiSubsId = multiSubsId;
  if (sipSubsUpdateMultiSubsCtxAddSubs(m, ctx->subsId) != uTrue) {
    ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsUpdateMultiSubsCtxAddSubs(subsId:0x%lx)",
         sipSubsDlgIfUl(multiSubsId), sipSubsDlgIfUl(ctx->subsId));
    // Not listed: the removal leaves the others and the dialog's binding alone.
    sipSubsRemoveCtx(ctx, uTrue);
    return uFalse;
  }
  ULOG(LIBPS, DEB0, "a new subscription context created(subsId:0x%lx dlgId:0x%lx evtId:%s)",
       sipSubsDlgIfUl(ctx->subsId), sipSubsDlgIfUl(dlgId), ctx->evtId);
  *ppSubsCtx = ctx;
  return uTrue;
}

// A SUBSCRIBE of another Event id on a single subscription's dialog: the dialog becomes a
// multi-subscription dialog with the old and a new subscription.
Boolean becomeMulti(SipSubsCtx *old, SipDlgId dlgId, const char *evtId, uint32_t cseq,
                    uint8_t clustId, SipSubsCtx **ppSubsCtx, bool *pFull) {
  // The order keeps every failure reversible: room check, record, new context, listing, then
  // rebinding the dialog. The old context is changed only after the rebinding has succeeded, so
  // until then undoing means freeing the two new objects.
  const SipSubsId oldId = old->subsId;
  if (tableFull(clustId)) {
    *pFull = true;
    return uFalse;
  }
  SipMultiSubsCtx *m = nullptr;
  if (sipSubsGetMultiSubsCtx(clustId, &m) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsGetMultiSubsCtx", sipSubsDlgIfUl(oldId));
    return uFalse;
  }
  const SipMultiSubsId multiSubsId = m->multiSubsId;
  ULOG(LIBPS, DEB0, "subsId:0x%lx) a new multi-subscription context created(multiSubsId:0x%lx)",
       sipSubsDlgIfUl(oldId), sipSubsDlgIfUl(multiSubsId));
  SipSubsCtx *ctx = newNotifier(clustId, dlgId, evtId, "subsId", oldId);
  if (ctx == nullptr) {
    // Nothing names the record yet, so freeing it is the whole clean-up.
    sipSubsRemoveMultiSubsCtx(m);
    return uFalse;
  }
  ULOG(LIBPS, DEB0, "subsId:0x%lx) a new subscription context created(subsId:0x%lx dlgId:0x%lx)",
       sipSubsDlgIfUl(oldId), sipSubsDlgIfUl(ctx->subsId), sipSubsDlgIfUl(dlgId));
  bool ok = true;
  SipSubsId failed = 0;
  // The old subscription is listed first, then the new one; failed keeps the id that could not be
  // added, for the log line.
  if (sipSubsUpdateMultiSubsCtxAddSubs(m, oldId) != uTrue) {
    failed = oldId;
  } else if (sipSubsUpdateMultiSubsCtxAddSubs(m, ctx->subsId) != uTrue) {
    failed = ctx->subsId;
  }
  if (failed != 0) {
    ULOG(LIBPS, MIN,
         "subsId:0x%lx) FAIL sipSubsUpdateMultiSubsCtxAddSubs(multiSubsId:0x%lx subsId:0x%lx)",
         sipSubsDlgIfUl(oldId), sipSubsDlgIfUl(multiSubsId), sipSubsDlgIfUl(failed));
    ok = false;
  }
  if (ok) {
    // From here the dialog names the record instead of the old subscription, and its events arrive
    // with a multi-subscription id.
    const SipRtn rc = sipDlgRebindUsage(dlgId, sipDlgUsage_Subscription, infoOf(multiSubsId));
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)",
           sipSubsDlgIfUl(oldId), sipSubsDlgIfUl(dlgId), STR_SipRtn(rc));
      ok = false;
    }
  }
  // The new context's multiSubsId is still 0 here, so its removal does not look for the record
  // that has just been freed.
  if (!ok) {
    // The dialog still names the old subscription: it keeps its binding.
    sipSubsRemoveMultiSubsCtx(m);
    sipSubsRemoveCtxNoDlgUnbind(ctx, uFalse);
    return uFalse;
  }
  // Both contexts now point back to the record, which their removal needs in order to strike them
  // off the list.
  old->multiSubsId = multiSubsId;
  // Answers to NOTIFYs sent before the change now arrive with the record's id. If the old
  // subscription had sent up to number 7, an answer to 6 or 7 is still led to it.
  sipSubsNoteSoloNotifies(m, old);
  ctx->multiSubsId = multiSubsId;
  ctx->subsCSeq = cseq;
  *ppSubsCtx = ctx;
  return uTrue;
}

// The number, then the method token after "CSeq:" in a trace text, each read whole within
// the text. uFalse when either is missing or the number is not a decimal of at most 15
// digits that fits 32 bits; a method of more than 15 characters comes back empty.
Boolean readTraceCSeq(const char *text, uint32_t len, bool *found, uint32_t *cseq,
                      char method[16]) {
  // The search is for these exact letters, case included, anywhere in the text. The text need not
  // be terminated, so the reads below are bounded by len.
  static const char kName[] = "CSeq:";
  const uint32_t nameLen = sizeof(kName) - 1;
  *found = false;
  uint32_t at = 0;
  for (; at + nameLen <= len; ++at) {
    if (memcmp(text + at, kName, nameLen) == 0) break;
  }
  // found stays false here, which lets the caller tell a text without the header from one whose
  // header is malformed.
  if (at + nameLen > len) return uFalse;
  *found = true;
  uint32_t p = at + nameLen;
  // Line ends count as space, so a value folded onto the next line is read too.
  auto space = [&](uint32_t i) {
    return text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
  };
  // Skips leading space and returns the token's length, 0 at the end of the text. The position p
  // is shared, so a second call goes on behind the first token.
  auto token = [&](uint32_t *start) {
    while (p < len && space(p)) ++p;
    *start = p;
    while (p < len && !space(p) && text[p] != '\0') ++p;
    return p - *start;
  };
  uint32_t s = 0;
  uint32_t n = token(&s);
  // At most 15 digits keep the sum far below the limit of 64 bits, so the range test after the
  // loop sees the true value. 4294967295 passes and 4294967296 is refused.
  if (n == 0 || n > 15) return uFalse;
  uint64_t v = 0;
  for (uint32_t i = s; i < s + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return uFalse;
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (v > UINT32_MAX) return uFalse;
  *cseq = static_cast<uint32_t>(v);
  // From "CSeq: 12 NOTIFY" the first token gave 12 and this one gives "NOTIFY".
  n = token(&s);
  if (n == 0) return uFalse;
  method[0] = '\0';
  // A longer method cannot be one the caller looks for; the empty text matches none of its
  // comparisons.
  if (n <= 15) {
    memcpy(method, text + s, n);
    method[n] = '\0';
  }
  return uTrue;
}

}  // namespace

Boolean sipSubsReadEvent(SipMsgId msgId, char *pkg, char *evtId) {
  // The default is written before anything can fail, so evtId is usable even when the result is
  // uFalse. pkg gets no default and must not be read after a failure.
  if (evtId != nullptr) copyText(evtId, SIP_SUBS_EVT_ID_LEN, SIP_SUBS_NULL_EVT_ID);
  SipEventValue ev;
  memset(&ev, 0, sizeof(ev));
  // The lower-case spelling is a header of its own to the codec; names are case-insensitive.
  if (sipMsgGetValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), 0) != sipRtn_OK) {
    // Cleared again so that nothing the first attempt may have written is taken for part of this
    // header.
    memset(&ev, 0, sizeof(ev));
    if (sipMsgGetValue(msgId, sipMsgPDU_event, &ev, sizeof(ev), 0) != sipRtn_OK) {
      // A REFER names none: the package of the subscription it makes is "refer" (RFC 3515).
      SipMethod method = sipMethod_EXTENSION;
      SipRspCls cls = sipRspCls_none;
      unsigned short code = 0;
      // The exception is for a REFER request; a response to one, or another method without an
      // Event header, is a failure.
      if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK ||
          method != sipMethod_REFER || cls != sipRspCls_none)
        return uFalse;
      if (pkg != nullptr) copyText(pkg, SIP_SUBS_EVT_PKG_LEN, "refer");
      return uTrue;
    }
  }
  // The terminators are forced, because both fields are read as strings below.
  ev.mType[sizeof(ev.mType) - 1] = '\0';
  ev.mID[sizeof(ev.mID) - 1] = '\0';
  if (pkg != nullptr) copyText(pkg, SIP_SUBS_EVT_PKG_LEN, ev.mType);
  // The id is copied only when bit 0 of bit_mask is set; otherwise the default written above
  // stays.
  if (evtId != nullptr && (ev.bit_mask & 0x1u) != 0) copyText(evtId, SIP_SUBS_EVT_ID_LEN, ev.mID);
  return uTrue;
}

Boolean sipSubsDetermineSubsCtx(SipSubsId subsId, SipDlgId dlgId, SipMsgId msgId, SipMethod method,
                                uint16_t rspCode, uint8_t clustId, SipSubsCtx **ppSubsCtx,
                                bool *pFull, bool *pLimit) {
  bool full = false, limit = false;
  if (pFull == nullptr) pFull = &full;
  if (pLimit == nullptr) pLimit = &limit;
  *pFull = false;
  *pLimit = false;
  if (subsId == 0) {
    ULOG(LIBPS, MIN, "SipSubsId is invalid");
    return uFalse;
  }
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  if (ppSubsCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "ppSubsCtx");
    return uFalse;
  }
  SipCSeqValue cs;
  memset(&cs, 0, sizeof(cs));
  // The number is read up front: it finds the owner of an answer on a shared dialog and is stored
  // with the context that takes a SUBSCRIBE.
  if (sipMsgGetValue(msgId, sipMsgPDU_CSeq, &cs, sizeof(cs), 0) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgGetValue(msgId:0x%lx, sipMsgPDU_CSeq)",
         sipSubsDlgIfUl(subsId), sipSubsDlgIfUl(msgId));
    return uFalse;
  }
  const uint32_t cseq = cs.mCount;

  if (isMulti(subsId)) {
    // On a shared dialog an answer is accepted for NOTIFY alone, and its number tells which member
    // sent the request.
    if (rspCode != 0) {
      if (method != sipMethod_NOTIFY) {
        ULOG(LIBPS, MIN, "multiSubsId:0x%lx) unexpected SIP method(%s)", sipSubsDlgIfUl(subsId),
             sipSubsDlgIfMth(method));
        return uFalse;
      }
      if (sipSubsFindCtx(subsId, sipMethod_NOTIFY, cseq, ppSubsCtx) != uTrue) {
        ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsFindCtx(cseq:%d of NOTIFY)",
             sipSubsDlgIfUl(subsId), static_cast<int>(cseq));
        return uFalse;
      }
      return uTrue;
    }
    if (method != sipMethod_SUBSCRIBE) {
      ULOG(LIBPS, MIN, "multiSubsId:0x%lx) unexpected SIP method(%s)", sipSubsDlgIfUl(subsId),
           sipSubsDlgIfMth(method));
      return uFalse;
    }
    return determineMultiReq(subsId, dlgId, msgId, cseq, clustId, ppSubsCtx, pFull, pLimit);
  }

  SipSubsCtx *ctx = nullptr;
  if (sipSubsFindCtx(subsId, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipSubsFindCtx(subsId:0x%lx)", sipSubsDlgIfUl(subsId));
    return uFalse;
  }
  // A subscriber's dialog is not split by Event id: whatever arrives belongs to its one context,
  // so no further check is made.
  if (ctx->subsType == sipSubsType_Subscriber) {
    *ppSubsCtx = ctx;
    return uTrue;
  }
  if (ctx->subsState == sipSubsState_Null) {
    // The first request of a new notifier dialog names the package and the Event id.
    char pkg[SIP_SUBS_EVT_PKG_LEN];
    char evtId[SIP_SUBS_EVT_ID_LEN];
    // A first request without an Event header cannot say what it subscribes to; it fails here, and
    // sipSubsHandleDlgMsg answers it 500.
    if (sipSubsReadEvent(msgId, pkg, evtId) != uTrue) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgGetValue(msgId:0x%lx, sipMsgPDU_Event)",
           sipSubsDlgIfUl(subsId), sipSubsDlgIfUl(msgId));
      return uFalse;
    }
    copyText(ctx->event, sizeof(ctx->event), pkg);
    // The default text is not copied; the context then keeps the id it was given when it was set
    // up.
    if (strcmp(evtId, SIP_SUBS_NULL_EVT_ID) != 0) copyText(ctx->evtId, sizeof(ctx->evtId), evtId);
    ctx->subsCSeq = cseq;
    *ppSubsCtx = ctx;
    return uTrue;
  }
  // With one subscription in the dialog an answer can have just one owner, so its number need not
  // be compared.
  if (rspCode != 0) {
    *ppSubsCtx = ctx;
    return uTrue;
  }
  if (method != sipMethod_SUBSCRIBE) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) unexpected SIP method(%s)", sipSubsDlgIfUl(subsId),
         sipSubsDlgIfMth(method));
    return uFalse;
  }
  char evtId[SIP_SUBS_EVT_ID_LEN];
  sipSubsReadEvent(msgId, nullptr, evtId);
  // The same Event id means another SUBSCRIBE for the existing subscription; a different one goes
  // on to becomeMulti.
  if (strncmp(evtId, ctx->evtId, sizeof(ctx->evtId)) == 0) {
    ctx->subsCSeq = cseq;
    *ppSubsCtx = ctx;
    return uTrue;
  }
  // No limit flag is passed on: this dialog holds one subscription and may hold more, so only a
  // full table can refuse.
  return becomeMulti(ctx, dlgId, evtId, cseq, clustId, ppSubsCtx, pFull);
}

void sipSubsHandleDlgMsg(SipEntity *pEntity, SipDlgId dlgId, SipMsgId msgId, SipTpInfo tpInfo,
                         void *usageInfo, char *encMsg, unsigned encMsgLen) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return;
  }
  if (usageInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "usageInfo");
    return;
  }
  const SipSubsId usage = idOf(usageInfo);
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls rspCls = sipRspCls_none;
  unsigned short rspCode = 0;
  // Without type and method no owner can be sought and no answer chosen, so the message is traced
  // as unusual and dropped.
  if (sipMsgGetType(msgId, &method, &rspCls, &rspCode) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipMsgGetType(msgId:0x%lx)", sipSubsDlgIfUl(msgId));
    unusualTrace(pEntity, encMsg, encMsgLen, tpInfo);
    return;
  }
  char rmt[128];
  char lcl[128];
  ULOG(LIBPS, DEB0, ">>> SIP message(%s/%s/%d) received (%s --> %s)", sipSubsDlgIfMth(method),
       STR_SipRspCls(rspCls), static_cast<int>(rspCode),
       STR_SipAddress(&tpInfo.mRemoteAddr, rmt, sizeof(rmt)),
       STR_SipAddress(&tpInfo.mLocalAddr, lcl, sizeof(lcl)));
  if (encMsg != nullptr && encMsgLen != 0) {
    // The precision of %.*s is an int, so the unsigned length is capped before the cast; a huge
    // value would otherwise turn negative. The length is needed because the text may lack a
    // terminator.
    ULOG(LIBPS, INFO, "<<< SIP MESSAGE RECEIVED >>> \n%.*s",
         static_cast<int>(encMsgLen > INT32_MAX ? INT32_MAX : encMsgLen), encMsg);
  }
  SipSubsCtx *ctx = nullptr;
  bool full = false, limit = false;
  if (sipSubsDetermineSubsCtx(usage, dlgId, msgId, method, rspCode, tpInfo.mClusterId, &ctx,
                              &full, &limit) != uTrue) {
    // The outcomes are told apart in this order: the dialog's limit gives 403, a full table gives
    // 503 with the retry interval, and anything else is a fault.
    if (limit) {
      refuseLimit(dlgId, method);
      return;
    }
    if (full) {
      sipDlgRefuse(dlgId, method, 503, refuseRetryAfter());
      return;
    }
    ULOG(LIBPS, MIN, "FAIL sipSubsDetermineSubsId(subsId:0x%lx dlgId:0x%lx)", sipSubsDlgIfUl(usage),
         sipSubsDlgIfUl(dlgId));
    unusualTrace(pEntity, encMsg, encMsgLen, tpInfo);
    // Only a request gets the 500; a response that fits no subscription is traced and dropped,
    // since responses are not answered.
    if (rspCode == 0 && sipSubsSendRsp(dlgId, method, 500) != uTrue) {
      ULOG(LIBPS, MIN, "FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
           sipSubsDlgIfUl(dlgId), sipSubsDlgIfMth(method), 500);
    }
    return;
  }
  // The trace copy is handed over before the state machine runs, so it comes ahead of whatever the
  // message causes there.
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e != nullptr && e->mSubsTrcHandler != nullptr) {
    SipTraceInfo info;
    memset(&info, 0, sizeof(info));
    info.mEncMsg = encMsg;
    info.mEncMsgLen = encMsgLen;
    info.mTpInfo = tpInfo;
    info.mIsSend = uFalse;
    info.mIsRetrans = uFalse;
    info.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->userPtr));
    e->mSubsTrcHandler(ctx->subsId, info);
  }
  // The setting comes from the context's own copy of the parameters. The 100 leaves before the
  // state machine handles the request, so it precedes any answer made there; if it cannot be sent,
  // handling goes on.
  if (rspCode == 0 && method == sipMethod_SUBSCRIBE && ctx->scParm.mSendTrying2SUBSCRIBE == uTrue &&
      sipSubsSendRsp(dlgId, sipMethod_SUBSCRIBE, 100) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsSendRsp(dlgId:0x%lx method:%s rspCode:%d)",
         sipSubsDlgIfUl(ctx->subsId), sipSubsDlgIfUl(dlgId), sipSubsDlgIfMth(sipMethod_SUBSCRIBE),
         100);
  }
  SipSubsBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = msgEvt(method, rspCls, rspCode);
  evt.msgId = msgId;
  evt.dlgId = dlgId;
  // The event points at this call's own tpInfo and at the caller's buffer, so neither may be used
  // after sipSubsBSM has returned.
  evt.pTpInfo = &tpInfo;
  evt.method = method;
  evt.rspCls = rspCls;
  evt.rspCode = rspCode;
  evt.pEncMsg = encMsg;
  evt.encMsgLen = encMsgLen;
  sipSubsBSM(&evt, ctx);
}

// Ends one subscription because its dialog has ended: settle the reason, change the state, report,
// then remove. The report comes before the removal, while the context still exists.
Boolean sipSubsTerminateSingleCtx(SipSubsId subsId, SipDlgId dlgId) {
  if (subsId == 0) {
    ULOG(LIBPS, MIN, "SipSubsId is invalid");
    return uFalse;
  }
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  SipSubsCtx *ctx = nullptr;
  if (sipSubsFindCtx(subsId, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsFindCtx", sipSubsDlgIfUl(subsId));
    return uFalse;
  }
  // The dialog must be the one the context names, so the end of one dialog does not end a
  // subscription that belongs to another.
  if (ctx->dlgId != dlgId) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) dlgId mismatched(0x%lx vs 0x%lx)", sipSubsDlgIfUl(subsId),
         sipSubsDlgIfUl(ctx->dlgId), sipSubsDlgIfUl(dlgId));
    return uFalse;
  }
  // A reason set earlier is kept, so the report tells why the subscription really ended; the
  // dialog's end is given only when none was known.
  if (ctx->unsubsRsn == sipSubsUnsubsRsn_Unknown) {
    ctx->unsubsRsn = sipSubsUnsubsRsn_DialogDestroyed;
    ULOG(LIBPS, DEB1, "subsId:0x%lx) unsubscription reason(%s)", sipSubsDlgIfUl(subsId),
         STR_SipSubsUnsubsRsn(ctx->unsubsRsn));
  }
  sipSubsSetState(ctx, sipSubsState_Terminated);
  SipSubsEvt term;
  memset(&term, 0, sizeof(term));
  term.evtId = sipSubsEvtId_Terminated;
  term.evtInfo.subsTerminated.rsn = ctx->unsubsRsn;
  sipSubsReportEvt(subsId, term, 0, nullptr, nullptr, 0);
  // The report may already have led to the removal. sipSubsRemoveCtx zeroes the id, so the
  // comparison prevents a second removal, also when the slot has a new occupant with another id.
  if (ctx->subsId == subsId) sipSubsRemoveCtx(ctx, uTrue);
  return uTrue;
}

void sipSubsHandleDlgEvt(SipEntity *, SipDlgId dlgId, SipDlgEvent event, SipTpInfo tpInfo,
                         void *usageInfo, char *, char *) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return;
  }
  const SipSubsId usage = idOf(usageInfo);
  switch (event) {
    case sipDlgEvent_Created: {
      // A dialog just created has no usage yet; one that has is left as it is, so its binding is
      // not overwritten.
      if (usageInfo != nullptr) {
        ULOG(LIBPS, MIN, "subsId:0x%lx) unexpected dialog event(sipDlgEvent_Created)",
             sipSubsDlgIfUl(usage));
        return;
      }
      // The dialog layer refuses its request 503 with Retry-After.
      if (tableFull(tpInfo.mClusterId)) {
        sipDlgUsageFull(dlgId);
        return;
      }
      // No Event id is known at this point, hence the null; the dialog's first request fills it in
      // through sipSubsDetermineSubsCtx.
      SipSubsCtx *ctx = newNotifier(tpInfo.mClusterId, dlgId, nullptr, nullptr, 0);
      if (ctx == nullptr) return;
      ULOG(LIBPS, DEB0, "a new subscription context created(subsId:0x%lx dlgId:0x%lx)",
           sipSubsDlgIfUl(ctx->subsId), sipSubsDlgIfUl(dlgId));
      // Binding comes last, so the dialog never names a context that failed its set-up. The value
      // is the context's id, which later events bring back as usageInfo.
      const SipRtn rc = sipDlgBindUsage(dlgId, sipDlgUsage_Subscription, infoOf(ctx->subsId));
      if (rc != sipRtn_OK) {
        ULOG(LIBPS, MIN, "FAIL sipDlgBindUsage(dlgId:0x%lx rtn:%s)", sipSubsDlgIfUl(dlgId),
             STR_SipRtn(rc));
        // Not bound by us: whatever the dialog holds stays.
        sipSubsRemoveCtxNoDlgUnbind(ctx, uTrue);
      }
      return;
    }
    case sipDlgEvent_Terminated: {
      if (usageInfo == nullptr) {
        ULOG(LIBPS, DEB2, "%s is NULL", "usageInfo");
        return;
      }
      if (!isMulti(usage)) {
        sipSubsTerminateSingleCtx(usage, dlgId);
      } else {
        SipMultiSubsCtx *m = nullptr;
        if (sipSubsFindMultiSubsCtx(usage, &m) != uTrue) return;
        // The ids are copied because ending a member clears its place in the record, and ending
        // the last one frees the record during the loop.
        SipSubsId ids[3];
        memcpy(ids, m->subsId, sizeof(ids));
        for (SipSubsId id : ids) {
          if (id != 0) sipSubsTerminateSingleCtx(id, dlgId);
        }
        // The last member's removal may have freed the record already.
        if (sipSubsFindMultiSubsCtx(usage, &m) == uTrue) sipSubsRemoveMultiSubsCtx(m);
      }
      // Also runs when sipSubsTerminateSingleCtx found no matching context, so a usage value whose
      // subscription is gone is cleared too.
      unbind(usage, dlgId);
      return;
    }
    case sipDlgEvent_NeedSync: {
      if (usageInfo == nullptr) {
        ULOG(LIBPS, DEB2, "%s is NULL", "usageInfo");
        return;
      }
      if (!isMulti(usage)) {
        SipSubsCtx *ctx = nullptr;
        if (sipSubsFindCtx(usage, &ctx) != uTrue) {
          // The dialog names a subscription that no longer exists, so there is nothing to remove
          // and just the binding is dropped.
          ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsFindCtx", sipSubsDlgIfUl(usage));
          unbind(usage, dlgId);
        } else if (ctx->dlgId == dlgId) {
          // Both sides agree, so the context no longer waits to be matched with its dialog.
          ctx->flags &= ~sipSubsFlag_needSyncWithDlg;
        } else {
          // The context names another dialog. An ordinary removal would unbind that one, so the
          // context goes without unbinding, and the dialog of this event is unbound explicitly.
          sipSubsRemoveCtxNoDlgUnbind(ctx, uTrue);
          unbind(usage, dlgId);
        }
        return;
      }
      SipMultiSubsCtx *m = nullptr;
      if (sipSubsFindMultiSubsCtx(usage, &m) != uTrue) {
        ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsFindMultiSubsCtx", sipSubsDlgIfUl(usage));
        unbind(usage, dlgId);
        return;
      }
      for (int i = 0; i < 3; ++i) {
        // Read from the live record on each turn. Delisting zeroes a place without moving the
        // others, so the index stays right.
        const SipSubsId id = m->subsId[i];
        if (id == 0) continue;
        SipSubsCtx *ctx = nullptr;
        if (sipSubsFindCtx(id, &ctx) == uTrue) {
          ctx->flags &= ~sipSubsFlag_needSyncWithDlg;
          continue;
        }
        Boolean removed = uFalse;
        // With A and B listed and B gone, B is taken off and the dialog stays bound for A. If both
        // are gone, the second removal frees the record and the dialog is unbound.
        sipSubsUpdateMultiSubsCtxDelSubs(m, id, &removed);
        if (removed == uTrue) {
          // The record went with its last member: no slot after this one is listed.
          unbind(usage, dlgId);
          return;
        }
      }
      return;
    }
    default:
      ULOG(LIBPS, MIN, "invalid dialog event(%d)", static_cast<int>(event));
      return;
  }
}

void sipSubsHandleTrsEvt(SipEntity *, SipDlgId dlgId, SipDlgTrsEvent trsEvent, void *usageInfo) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return;
  }
  if (usageInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "usageInfo");
    return;
  }
  const SipSubsId usage = idOf(usageInfo);
  ULOG(LIBPS, DEB0, ">>> SIP transaction event(%s-%s) received", STR_SipTrsEvent(trsEvent.mEvent),
       sipSubsDlgIfMth(trsEvent.mMethod));
  SipSubsCtx *ctx = nullptr;
  if (isMulti(usage)) {
    // On a shared dialog the transaction's method and number find the member. Methods other than
    // SUBSCRIBE and NOTIFY are refused by that lookup.
    if (sipSubsFindCtx(usage, trsEvent.mMethod, trsEvent.mCSeq, &ctx) != uTrue) {
      ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsFindCtx(method:%s cseq:%d)",
           sipSubsDlgIfUl(usage), sipSubsDlgIfMth(trsEvent.mMethod),
           static_cast<int>(trsEvent.mCSeq));
      return;
    }
  } else if (sipSubsFindCtx(usage, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsFindCtx", sipSubsDlgIfUl(usage));
    return;
  }
  // The event is dropped if the context has meanwhile come to name another dialog.
  if (ctx->dlgId != dlgId) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) dlgId mismatched(0x%lx vs 0x%lx)", sipSubsDlgIfUl(ctx->subsId),
         sipSubsDlgIfUl(ctx->dlgId), sipSubsDlgIfUl(dlgId));
    return;
  }
  const uint32_t ev = trsEvt(trsEvent.mEvent);
  // Only time-outs are passed on; transport errors and the other results end here with a log line.
  if (ev != sipEvt_TrsTimeOut && ev != sipEvt_TrsServerTimeOut) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) unexptected sipEvt(%s-%d)", sipSubsDlgIfUl(ctx->subsId),
         STR_SipRegEvt(ev), static_cast<int>(ev));
    return;
  }
  // No message comes with a time-out, so the message fields stay zero; the method tells the state
  // machine which request ran out.
  SipSubsBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = ev;
  evt.dlgId = dlgId;
  evt.method = trsEvent.mMethod;
  sipSubsBSM(&evt, ctx);
}

void sipSubsHandleTrc(SipEntity *pEntity, SipDlgId dlgId, SipTraceInfo trcInfo, void *usageInfo,
                      SipMsgId msgId) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return;
  }
  if (usageInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "usageInfo");
    return;
  }
  // Nothing to show, so no owner is sought.
  if (trcInfo.mEncMsg == nullptr || trcInfo.mEncMsgLen == 0) return;
  // First receptions reach the application through the message callback.
  if (trcInfo.mIsSend != uTrue && trcInfo.mIsRetrans != uTrue) return;
  const SipSubsId usage = idOf(usageInfo);
  SipSubsCtx *ctx = nullptr;
  if (!isMulti(usage)) {
    if (sipSubsFindCtx(usage, &ctx) != uTrue) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsFindCtx", sipSubsDlgIfUl(usage));
      unusualTrace(pEntity, trcInfo);
      return;
    }
  } else {
    // The trace brings the message as text, so number and method are read from it to find the
    // member that owns it.
    bool found = false;
    uint32_t cseq = 0;
    char method[16];
    if (readTraceCSeq(trcInfo.mEncMsg, trcInfo.mEncMsgLen, &found, &cseq, method) != uTrue) {
      // A text without the header is just logged; a malformed header is also passed on as unusual.
      if (!found) {
        ULOG(LIBPS, MIN, "no CSeq header");
        return;
      }
      ULOG(LIBPS, MIN, "invalid CSeq header format");
      unusualTrace(pEntity, trcInfo);
      return;
    }
    // A refusal (a full table, the dialog's limit) belongs to no subscription by design: traced
    // as unusual, without a line of its own (its cause has its own).
    const bool refusal = msgId != 0 && sipMsgIsRefusal(msgId) == uTrue;
    if (refusal) {
      ctx = nullptr;
    } else if (strcmp(method, "NOTIFY") == 0) {
      if (sipSubsFindCtx(usage, sipMethod_NOTIFY, cseq, &ctx) != uTrue) {
        ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsFindCtx(methodL:sipMethod_NOTIFY cseq:%d)",
             sipSubsDlgIfUl(usage), static_cast<int>(cseq));
        ctx = nullptr;
      }
    } else if (strcmp(method, "SUBSCRIBE") == 0) {
      if (sipSubsFindCtx(usage, sipMethod_SUBSCRIBE, cseq, &ctx) != uTrue) {
        ULOG(LIBPS, MIN,
             "multiSubsId:0x%lx) FAIL sipSubsFindCtx(method:sipMethod_SUBSCRIBE cseq:%d)",
             sipSubsDlgIfUl(usage), static_cast<int>(cseq));
        ctx = nullptr;
      }
    }
    // Reached by refusals, by methods other than the two above and by numbers that match no
    // member. The copy still goes out as unusual, so it is not lost.
    if (ctx == nullptr) {
      unusualTrace(pEntity, trcInfo);
      return;
    }
    ULOG(LIBPS, DEB3, "multiSubsId:0x%lx) OK sipSubsFindCtx() --> subsId(0x%lx)",
         sipSubsDlgIfUl(usage), sipSubsDlgIfUl(ctx->subsId));
  }
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr || e->mSubsTrcHandler == nullptr) return;
  // trcInfo is this call's own copy, so setting the user pointer does not affect the caller's.
  trcInfo.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->userPtr));
  e->mSubsTrcHandler(ctx->subsId, trcInfo);
}

// Takes over the message: on a failed send it is deleted here, so a caller may still log the id
// afterwards but must not use or delete it. The two argument checks return before that and delete
// nothing.
Boolean sipSubsSendMsg(SipDlgId dlgId, SipMsgId msgId) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return uFalse;
  }
  // A refused send skips sipDlgSend and is treated as a transport failure, so it shares the
  // logging and clean-up below.
  const SipRtn rc =
      sipSubsMsgSendRefused(msgId) ? sipRtn_TransportFail : sipDlgSend(dlgId, msgId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgSend(rtn:%s dlgId:0x%lx msgId:0x%lx)", STR_SipRtn(rc),
         sipSubsDlgIfUl(dlgId), sipSubsDlgIfUl(msgId));
    sipMsgDelete(msgId);
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "OK sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", sipSubsDlgIfUl(dlgId),
       sipSubsDlgIfUl(msgId));
  return uTrue;
}

Boolean sipSubsSendRsp(SipDlgId dlgId, SipMethod method, uint16_t rspCode) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    return uFalse;
  }
  SipMsgId msgId = 0;
  // The null phrase leaves the reason text to the dialog layer; refuseLimit builds its own answer
  // because it needs a special one.
  const SipRtn rc = sipDlgMakeResp(dlgId, method, rspCode, &msgId, 0, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s rspCode:%d)", STR_SipRtn(rc),
         sipSubsDlgIfUl(dlgId), sipSubsDlgIfMth(method), static_cast<int>(rspCode));
    return uFalse;
  }
  // No clean-up is needed on failure, as sipSubsSendMsg has already deleted the message.
  if (sipSubsSendMsg(dlgId, msgId) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", sipSubsDlgIfUl(dlgId),
         sipSubsDlgIfUl(msgId));
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "OK sipSubsSendRsp(dlgId:0x%lx msgId:0x%lx)", sipSubsDlgIfUl(dlgId),
       sipSubsDlgIfUl(msgId));
  return uTrue;
}

Boolean sipSubsSendReq(SipDlgId dlgId, SipMethod method) {
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  SipMsgId msgId = 0;
  // The dialog layer builds the request, and msgId is used only once that has succeeded. From then
  // on sipSubsSendMsg is responsible for the message, as with a response.
  const SipRtn rc = sipDlgMakeReq(dlgId, method, &msgId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)", STR_SipRtn(rc),
         sipSubsDlgIfUl(dlgId), sipSubsDlgIfMth(method));
    return uFalse;
  }
  if (sipSubsSendMsg(dlgId, msgId) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipSubsSendMsg(dlgId:0x%lx msgId:0x%lx)", sipSubsDlgIfUl(dlgId),
         sipSubsDlgIfUl(msgId));
    return uFalse;
  }
  ULOG(LIBPS, DEB2, "OK sipSubsSendReq(dlgId:0x%lx msgId:0x%lx)", sipSubsDlgIfUl(dlgId),
       sipSubsDlgIfUl(msgId));
  return uTrue;
}
