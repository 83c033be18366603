/*
 * Builds a subscription's requests and responses on its dialog and fills in the headers they need.
 * Both makers check the method against the context's role, obtain a message from the dialog layer,
 * pass it through the header adders and give out its id only when it is complete; one that fails
 * on the way is deleted. The state of a NOTIFY is a separate step for the caller,
 * sipSubsMsgAddSubsStateHdr. The raw adders write their text into buffers shared by all calls, and
 * an optional hook can have a message refused before it is made or sent.
 */
#include "sip/SipSubsMgr/SipSubsMsg.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsInt.h"

namespace {

unsigned long sipSubsMsgUl(uint64_t v) { return static_cast<unsigned long>(v); }
const char *sipSubsMsgMth(SipMethod m) { return STR_SipMethod(m, uFalse); }

// The text buffers of the raw adders; each as large as the field that fills it.
char gAllowEvents[SIP_SUBS_EVT_PKG_LIST_LEN];
// Overwritten by the next call of the same adder, whichever subscription it is for.
char gPaid[SIP_SUBS_URI_LEN];
char gAccept[SIP_SUBS_ACCEPT_LEN];
// Room enough: a 32-bit number takes at most ten digits and the terminator.
char gExpires[32];
char gMinExpires[32];

// Null refuses nothing.
SipSubsMsgRefuseFn gRefuse = nullptr;

// Logs the cause itself, so callers just return. An id of 0 marks a context without a
// subscription.
bool badCtx(const SipSubsCtx *c) {
  if (c == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pSubsCtx");
    return true;
  }
  if (c->subsId == 0) {
    ULOG(LIBPS, MIN, "SipSubsId is invalid");
    return true;
  }
  return false;
}
bool badAdderArgs(const SipSubsCtx *c, SipMsgId msgId) {
  if (badCtx(c)) return true;
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipMsgId is invalid");
    return true;
  }
  return false;
}

// Copies within the field, always terminated.
void sipSubsMsgCopyText(char *dst, size_t size, const char *src, size_t srcSize) {
  // strnlen keeps the read inside the source field even when that has no terminator. With size 8 a
  // text of 10 characters is cut to 7 and the terminator; size must be at least 1, or size - 1
  // wraps.
  size_t n = strnlen(src, srcSize);
  if (n > size - 1) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

Boolean addRaw(SipMsgId msgId, const char *name, char *buf) {
  // The value points into buf and takes its length from strlen, so buf must be terminated. The
  // callers pass the file's buffers, which outlive the call.
  SipMsgHdrValue v{buf, static_cast<uint32_t>(strlen(buf))};
  return sipMsgAddHdrValue(msgId, name, v, uFalse) == sipRtn_OK ? uTrue : uFalse;
}

Boolean sipSubsMsgAddEventHdr(SipSubsCtx *c, SipMsgId msgId) {
  SUBS_BEGIN();
  if (badAdderArgs(c, msgId)) return uFalse;
  // An event package is mandatory: without it the adder fails, and with it the whole request.
  if (c->event[0] == '\0') {
    ULOG(LIBPS, MIN, "subsId:0x%lx) no event package name in subscription context",
         sipSubsMsgUl(c->subsId));
    SUBS_END();
    return uFalse;
  }
  SipEventValue ev;
  memset(&ev, 0, sizeof(ev));
  sipSubsMsgCopyText(ev.mType, sizeof(ev.mType), c->event, sizeof(c->event));
  // A context without an event id holds a fixed marker text. Only a different text is sent as the
  // id parameter, with bit 0x1 set to go with mID.
  if (strncmp(c->evtId, SIP_SUBS_NULL_EVT_ID, sizeof(c->evtId)) != 0) {
    ev.bit_mask |= 0x1u;
    sipSubsMsgCopyText(ev.mID, sizeof(ev.mID), c->evtId, sizeof(c->evtId));
  }
  if (sipMsgAddValue(msgId, sipMsgPDU_Event, &ev, sizeof(ev), uFalse) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgAddValue(sipMsgPDU_Event)", sipSubsMsgUl(c->subsId));
    SUBS_END();
    return uFalse;
  }
  SUBS_END();
  return uTrue;
}

Boolean sipSubsMsgAddAllowEventsHdr(SipSubsCtx *c, SipMsgId msgId) {
  SUBS_BEGIN();
  if (badAdderArgs(c, msgId)) return uFalse;
  // The list is the manager's, the same for every subscription; the context is only checked.
  // Without a manager the message cannot be completed.
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr) return uFalse;
  sipSubsMsgCopyText(gAllowEvents, sizeof(gAllowEvents), e->mEvtPkgList, sizeof(e->mEvtPkgList));
  Boolean ok = addRaw(msgId, "Allow-Events", gAllowEvents);
  SUBS_END();
  return ok;
}

Boolean sipSubsMsgAddAcceptHdr(SipSubsCtx *c, SipMsgId msgId) {
  SUBS_BEGIN();
  if (badAdderArgs(c, msgId)) return uFalse;
  // No Accept text is no error: the header is left out and uTrue lets the caller go on.
  if (c->acceptCont[0] == '\0') {
    SUBS_END();
    return uTrue;
  }
  sipSubsMsgCopyText(gAccept, sizeof(gAccept), c->acceptCont, sizeof(c->acceptCont));
  Boolean ok = addRaw(msgId, "Accept", gAccept);
  SUBS_END();
  return ok;
}

Boolean sipSubsMsgAddExpiresHdr(SipSubsCtx *c, SipMsgId msgId, uint32_t expires) {
  SUBS_BEGIN();
  if (badAdderArgs(c, msgId)) return uFalse;
  // Zero is written like any other number; in a SUBSCRIBE it asks for the subscription to end.
  snprintf(gExpires, sizeof(gExpires), "%u", expires);
  Boolean ok = addRaw(msgId, "Expires", gExpires);
  SUBS_END();
  return ok;
}

Boolean sipSubsMsgAddMinExpiresHdr(SipSubsCtx *c, SipMsgId msgId, uint32_t expires) {
  SUBS_BEGIN();
  if (badAdderArgs(c, msgId)) return uFalse;
  snprintf(gMinExpires, sizeof(gMinExpires), "%u", expires);
  Boolean ok = addRaw(msgId, "Min-Expires", gMinExpires);
  SUBS_END();
  return ok;
}

Boolean sipSubsMsgAddPAssertedIdentityHdr(SipSubsCtx *c, SipMsgId msgId, const char *paid) {
  SUBS_BEGIN();
  if (badAdderArgs(c, msgId)) return uFalse;
  if (paid == nullptr || paid[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "paid");
    SUBS_END();
    return uFalse;
  }
  // The source limit is the buffer's own size, so paid must be terminated or at least that long. A
  // longer text is cut.
  sipSubsMsgCopyText(gPaid, sizeof(gPaid), paid, sizeof(gPaid));
  Boolean ok = addRaw(msgId, "P-Asserted-Identity", gPaid);
  SUBS_END();
  return ok;
}

// The role decides the direction: what a notifier may send as a request, a subscriber may only
// answer, and the other way round.
bool isNotifier(const SipSubsCtx *c) { return c->subsType == sipSubsType_Notifier; }

}  // namespace

Boolean sipSubsMsgMakeRequest(SipSubsCtx *pSubsCtx, SipMethod method, SipMsgId *pReqMsgId) {
  SUBS_BEGIN();
  if (badCtx(pSubsCtx)) return uFalse;
  if (pReqMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pReqMsgId");
    return uFalse;
  }
  SipSubsCtx *c = pSubsCtx;
  if (c->dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  // A notifier sends NOTIFY only, a subscriber SUBSCRIBE or REFER only. sipSubsMsgMakeResponse
  // applies the mirror image.
  const bool allowed = isNotifier(c) ? method == sipMethod_NOTIFY
                                     : (method == sipMethod_SUBSCRIBE || method == sipMethod_REFER);
  if (!allowed) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP method(%s)", sipSubsMsgUl(c->subsId),
         sipSubsMsgMth(method));
    SUBS_END();
    return uFalse;
  }
  SipMsgId id = 0;
  // The hook is asked first, with 0 as the code of a request. A refusal looks like a lack of
  // resources and skips sipDlgMakeReq, so there is no message to delete.
  const SipRtn rc = sipSubsMsgRefused(false, method, 0) ? sipRtn_ResourceLimit
                                                        : sipDlgMakeReq(c->dlgId, method, &id);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgMakeReq(rtn:%s dlgId:0x%lx method:%s)",
         sipSubsMsgUl(c->subsId), STR_SipRtn(rc), sipSubsMsgUl(c->dlgId), sipSubsMsgMth(method));
    SUBS_END();
    return uFalse;
  }
  // Success with id 0 counts as a failure, since the adders and the caller need a usable id.
  if (id == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) OK sipDlgMakeReq. but, reqMsgId is invalid(dlgId:0x%lx)",
         sipSubsMsgUl(c->subsId), sipSubsMsgUl(c->dlgId));
    SUBS_END();
    return uFalse;
  }
  bool ok = true;
  // The chain stops at the first header that fails. NOTIFY and REFER get Event and Allow-Events
  // here, SUBSCRIBE also Accept, Expires and, when the context has one, P-Asserted-Identity.
  if (sipSubsMsgAddEventHdr(c, id) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddEventHdr", sipSubsMsgUl(c->subsId));
    ok = false;
  } else if (sipSubsMsgAddAllowEventsHdr(c, id) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddAllowEventsHdr", sipSubsMsgUl(c->subsId));
    ok = false;
  } else if (method == sipMethod_SUBSCRIBE) {
    if (sipSubsMsgAddAcceptHdr(c, id) != uTrue) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddAcceptHdr", sipSubsMsgUl(c->subsId));
      ok = false;
    } else if (sipSubsMsgAddExpiresHdr(c, id, c->expires) != uTrue) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddExpiresHdr(expires:%d)",
           sipSubsMsgUl(c->subsId), static_cast<int>(c->expires));
      ok = false;
    } else if (c->paid[0] != '\0' && sipSubsMsgAddPAssertedIdentityHdr(c, id, c->paid) != uTrue) {
      // The request goes without it.
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddPAssertedIdentityHdr(paid:%.*s)",
           sipSubsMsgUl(c->subsId), static_cast<int>(sizeof(c->paid)), c->paid);
    }
  }
  if (!ok) {
    // The caller has no id yet, so the unfinished message must be deleted here; *pReqMsgId stays
    // as it was.
    sipMsgDelete(id);
    SUBS_END();
    return uFalse;
  }
  *pReqMsgId = id;
  SUBS_END();
  return uTrue;
}

Boolean sipSubsMsgMakeResponse(SipSubsCtx *pSubsCtx, SipMethod method, uint16_t rspCode,
                               SipMsgId *pRspMsgId) {
  SUBS_BEGIN();
  if (badCtx(pSubsCtx)) return uFalse;
  // Code 0 stands for a request in this file, so no response can have it.
  if (rspCode == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "rspCode");
    return uFalse;
  }
  if (pRspMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pRspMsgId");
    return uFalse;
  }
  SipSubsCtx *c = pSubsCtx;
  const bool subsOrRefer = method == sipMethod_SUBSCRIBE || method == sipMethod_REFER;
  // The answering side: a notifier replies to SUBSCRIBE and REFER, a subscriber to NOTIFY.
  const bool allowed = isNotifier(c) ? subsOrRefer : method == sipMethod_NOTIFY;
  if (!allowed) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SIP method(%s)", sipSubsMsgUl(c->subsId),
         sipSubsMsgMth(method));
    SUBS_END();
    return uFalse;
  }
  SipMsgId id = 0;
  // As for requests, but the hook sees the response code too and can refuse just one kind of
  // answer.
  const SipRtn rc = sipSubsMsgRefused(false, method, rspCode)
                        ? sipRtn_ResourceLimit
                        : sipDlgMakeResp(c->dlgId, method, rspCode, &id, 0, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgMakeResp(rtn:%s dlgId:0x%lx method:%s)",
         sipSubsMsgUl(c->subsId), STR_SipRtn(rc), sipSubsMsgUl(c->dlgId), sipSubsMsgMth(method));
    SUBS_END();
    return uFalse;
  }
  if (id == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) OK sipDlgMakeResp. but, rspMsgId is invalid(dlgId:0x%lx)",
         sipSubsMsgUl(c->subsId), sipSubsMsgUl(c->dlgId));
    SUBS_END();
    return uFalse;
  }
  bool ok = true;
  // Headers go by code. For SUBSCRIBE and REFER, 200 carries Expires and Allow-Events, 423
  // Min-Expires, and 489 Allow-Events so the peer learns which packages it may ask for. For
  // NOTIFY, 200 and 489 carry Allow-Events. Other codes go as the dialog layer made them.
  if (subsOrRefer) {
    if (rspCode == 200) {
      // A refresh's 200 gives the duration it asked for, the subscription's once the 200 goes.
      const uint32_t expires = c->refreshExpires != 0 ? c->refreshExpires : c->expires;
      // With 3600 running and a refresh asking for 600, the header says 600; without a pending
      // refresh it says 3600.
      if (sipSubsMsgAddExpiresHdr(c, id, expires) != uTrue) {
        ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddExpiresHdr", sipSubsMsgUl(c->subsId));
        ok = false;
      } else if (sipSubsMsgAddAllowEventsHdr(c, id) != uTrue) {
        ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddAllowEventsHdr", sipSubsMsgUl(c->subsId));
        ok = false;
      }
    } else if (rspCode == 423) {
      // The minimum comes from the context's own parameters, not from the manager's.
      if (sipSubsMsgAddMinExpiresHdr(c, id, c->scParm.mMinSubsExpires) != uTrue) {
        ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddMinExpiresHdr", sipSubsMsgUl(c->subsId));
        ok = false;
      }
    } else if (rspCode == 489 && sipSubsMsgAddAllowEventsHdr(c, id) != uTrue) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddAllowEventsHdr", sipSubsMsgUl(c->subsId));
      ok = false;
    }
  } else if ((rspCode == 200 || rspCode == 489) && sipSubsMsgAddAllowEventsHdr(c, id) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsMsgAddAllowEventsHdr", sipSubsMsgUl(c->subsId));
    ok = false;
  }
  if (!ok) {
    // Deleted here for the same reason as a failed request; *pRspMsgId is not written.
    sipMsgDelete(id);
    SUBS_END();
    return uFalse;
  }
  *pRspMsgId = id;
  SUBS_END();
  return uTrue;
}

Boolean sipSubsMsgAddSubsStateHdr(SipSubsCtx *pSubsCtx, SipMsgId msgId, SipSubsStateVal state,
                                  SipSubsEventRsnVal rsn, uint32_t retryAfter) {
  SUBS_BEGIN();
  if (badAdderArgs(pSubsCtx, msgId)) return uFalse;
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // Only a NOTIFY request can take the header: a code other than 0 means the message is a
  // response.
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || method != sipMethod_NOTIFY ||
      code != 0) {
    return uFalse;
  }
  SipSubStateValue v;
  // Zeroed so that a parameter not set below has its presence bit clear.
  memset(&v, 0, sizeof(v));
  switch (state) {
    case sipSubsStateVal_Active:
      v.mSubStateVal = sipSubStateVal_active;
      break;
    case sipSubsStateVal_Pending:
      v.mSubStateVal = sipSubStateVal_pending;
      break;
    case sipSubsStateVal_Terminated:
      // Only Terminated carries a reason, so only here is it checked. The range also keeps the
      // conversion below within the known reasons.
      if (rsn < sipSubsEventRsnVal_Deactivated || rsn > sipSubsEventRsnVal_Noresource) {
        return uFalse;
      }
      v.mSubStateVal = sipSubStateVal_terminated;
      break;
    default:
      return uFalse;
  }
  if (state != sipSubsStateVal_Terminated) {
    const struct timeval &exp = pSubsCtx->timeInfo.expireTime;
    // An expiry of 0 means none is set, and the header goes without expires.
    if (exp.tv_sec != 0) {
      struct timeval now;
      if (bkClockGetTimeOfDay(&now) != 0) now.tv_sec = 0;
      // A subscription past its expiry has no second left (not a wrapped 4.29e9).
      const long left = static_cast<long>(exp.tv_sec) - static_cast<long>(now.tv_sec);
      // Seconds left, held to 32 bits at both ends: an expiry at 5000 seen at 4700 gives 300, one
      // seen at 5100 gives 0.
      v.mExpires =
          left <= 0 ? 0u : (left > 0xffffffffL ? 0xffffffffu : static_cast<uint32_t>(left));
      v.bit_mask |= SipSubStateValue_expires_present;
    }
  } else {
    v.bit_mask |= SipSubStateValue_reason_present;
    // The message layer numbers its reasons one lower than the application's: 3 goes out as 2.
    v.mReason = static_cast<SipEventReasonValue>(static_cast<int32_t>(rsn) - 1);
    // Zero leaves retry-after out; it is read for Terminated only.
    if (retryAfter != 0) {
      v.bit_mask |= SipSubStateValue_retryAfter_present;
      v.mRetryAfter = retryAfter;
    }
  }
  if (sipMsgAddValue(msgId, sipMsgPDU_SubState, &v, sizeof(v), uFalse) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipMsgAddValue(msgId:0x%lx sipMsgPDU_SubState)",
         sipSubsMsgUl(pSubsCtx->subsId), sipSubsMsgUl(msgId));
    SUBS_END();
    return uFalse;
  }
  SUBS_END();
  return uTrue;
}

// Null takes the hook away again.
void sipSubsMsgSetRefuseForTest(SipSubsMsgRefuseFn fn) { gRefuse = fn; }

// The makers pass sending as false; sipSubsMsgSendRefused asks the hook with true, so making and
// sending can be refused separately.
bool sipSubsMsgRefused(bool sending, SipMethod method, uint16_t rspCode) {
  return gRefuse != nullptr && gRefuse(sending, method, rspCode);
}

bool sipSubsMsgSendRefused(SipMsgId msgId) {
  // Without a hook the message is not even looked at.
  if (gRefuse == nullptr) return false;
  SipMethod method = sipMethod_INVITE;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // The hook gets method and code as read from the message, 0 being a request. A message whose
  // type cannot be read is not refused here.
  return sipMsgGetType(msgId, &method, &cls, &code) == sipRtn_OK && gRefuse(true, method, code);
}
