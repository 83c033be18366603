// Plain-text headers the services read and write: asserted service and identity, profile key,
// User-Agent, Reason with its Q.850 cause, the application server's Route and Retry-After.
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::idOf;
using bcmsipmsg::refused;

namespace {

// Writes the end line and passes the result through, so an exit stays a single return statement.
Boolean bcmSipMsgHdrEndWith(const char *me, Boolean result) {
  ULOG(APP, DEB1, "<%s> end", me);
  return result;
}

// Borrows the text without copying it: the text must be terminated and must outlive the call that
// uses the value. The const_cast is there because mValue is not a pointer to const.
SipMsgHdrValue valueOf(const char *text) {
  return {const_cast<char *>(text), static_cast<uint32_t>(strlen(text))};
}

// The first value of a header copied raw into out (outLen bytes, cut); the empty text when the
// message has none.
Boolean readRaw(const char *me, SipMsgId msgId, const char *hdr, char *out, size_t outLen) {
  SipMsgHdrValue v = {};
  SipRtn rc = sipMsgGetHdrValue(msgId, hdr, &v, 0);
  // A missing header counts as success with an empty text, so callers of the getters built on this
  // see uTrue and must test the text itself.
  if (rc == sipRtn_NotExist) {
    out[0] = '\0';
    return bcmSipMsgHdrEndWith(me, uTrue);
  }
  // On any other failure out is left untouched.
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s>:  MsgId(%lu) Get Hdr(%s) fail. err(%u:%s)", me, idOf(msgId), hdr,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  // A null value gets length 0, so neither the log line nor the copy reads through the pointer.
  if (v.mValue == nullptr) v.mLength = 0;
  // The level is tested first so that the log text is built only when it will be shown.
  if (g_logLev & ulog::DEB0) {
    char shown[kULogTextBufLen];
    ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Get Hdr(%s) Value(%s)", me, idOf(msgId), idOf(msgId),
         hdr, uLogTextIn(hdr, v.mValue, v.mLength, shown, sizeof(shown)));
  }
  bcmsipmsg::copyCut(out, outLen, v.mValue, v.mLength);
  return bcmSipMsgHdrEndWith(me, uTrue);
}

// A value from outside text must stay on its header line.
bool crLfRefused(const char *me, const char *what, const char *text) {
  // The callers rule out null before they come here.
  if (!bcmsipmsg::hasCrLf(text)) return false;
  ULOG(APP, MIN, "<%s> : %s holds CR or LF: not added", me, what);
  return true;
}

// A Reason of a basic protocol, added through the record form.
Boolean setReasonOf(SipMsgId msgId, SipReasonBasicProt prot, uint32_t cause, const char *text) {
  SipReasonValue r;
  // The whole record is zeroed first, so members not set below, and their presence bits, stay
  // clear.
  memset(&r, 0, sizeof(r));
  r.mReasonProtocol.choice = SipReasonProtocol_mBasicProtocol_chosen;
  r.mReasonProtocol.u.mBasicProtocol = prot;
  r.mProtocolCause = cause;
  r.bit_mask = SipReasonValue_cause_present;
  // Null means no text parameter at all, while an empty text still sets the presence bit. The
  // strnlen bound is the field size less its NUL, so a longer text is cut.
  if (text != nullptr) {
    bcmsipmsg::copyCut(r.mReasonText, sizeof(r.mReasonText), text,
                       strnlen(text, sizeof(r.mReasonText) - 1));
    r.bit_mask |= SipReasonValue_text_present;
  }
  // The pointer argument selects the record overload, which also does the check for a zero msgId.
  return bcmSipMsgSetReason(msgId, &r);
}

}  // namespace

// Unlike the getters that go through readRaw, this one returns uFalse when the header is missing,
// and then leaves the buffer untouched.
Boolean bcmSipMsgGetPAssertedService(SipMsgId msgId, uint32_t buffLen, char *PAssertedService) {
  const char *me = "bcmSipMsgGetPAssertedService";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (PAssertedService == nullptr) return refused(me, "PAssertedService");
  // A zero length has no room even for the NUL that copyCut writes.
  if (buffLen == 0) return bcmsipmsg::refusedZero(me, "buffLen");
  SipMsgHdrValue v = {};
  if (sipMsgGetHdrValue(msgId, "P-Asserted-Service", &v, 0) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> FAIL, get P-Asserted-Service", me);
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  if (v.mValue == nullptr) v.mLength = 0;
  bcmsipmsg::copyCut(PAssertedService, buffLen, v.mValue, v.mLength);
  ULOG(APP, DEB1, "PAssertedService(%s) size(%u) len(%u)", PAssertedService, buffLen, v.mLength);
  return bcmSipMsgHdrEndWith(me, uTrue);
}

// Reads into a local record and copies it out only on success, so after uFalse the caller's record
// is as it was.
Boolean bcmSipMsgGetReason(SipMsgId msgId, SipReasonValue *pReason) {
  const char *me = "bcmSipMsgGetReason";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pReason == nullptr) return refused(me, "pReason");
  SipReasonValue r;
  memset(&r, 0, sizeof(r));
  if (sipMsgGetValue(msgId, sipMsgPDU_Reason, &r, sizeof(r), 0) != sipRtn_OK)
    return bcmSipMsgHdrEndWith(me, uFalse);
  *pReason = r;
  return bcmSipMsgHdrEndWith(me, uTrue);
}

// Succeeds only if the Reason read by bcmSipMsgGetReason names Q.850 and carries a cause. A Reason
// of protocol SIP with cause 486 gives uFalse and leaves *pCause unchanged, so a status code is
// never taken for a Q.850 cause.
Boolean bcmSipMsgGetQ850Cause(SipMsgId msgId, B_q850Cause *pCause) {
  const char *me = "bcmSipMsgGetQ850Cause";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pCause == nullptr) return refused(me, "pCause");
  SipReasonValue r;
  if (bcmSipMsgGetReason(msgId, &r) != uTrue) return bcmSipMsgHdrEndWith(me, uFalse);
  // Must come before the protocol test, since mBasicProtocol is the valid union member only under
  // this choice.
  if (r.mReasonProtocol.choice != SipReasonProtocol_mBasicProtocol_chosen) {
    ULOG(APP, DEB3, "<%s> : ReasonProtocol choice(%u)", me, r.mReasonProtocol.choice);
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  if (r.mReasonProtocol.u.mBasicProtocol != sipReasonBasicProt_Q850) {
    ULOG(APP, DEB3, "<%s> : BasicProtocol(%u)", me,
         static_cast<unsigned>(r.mReasonProtocol.u.mBasicProtocol));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  // The cause is optional in a Reason; without this test a missing one would be handed out as
  // whatever the field holds.
  if ((r.bit_mask & SipReasonValue_cause_present) == 0) {
    ULOG(APP, DEB3, "<%s> : reason.bit_mask(%08x)", me, r.bit_mask);
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  *pCause = static_cast<B_q850Cause>(r.mProtocolCause);
  ULOG(APP, DEB3, "<%s> : q850 cause(%u:%s)", me, r.mProtocolCause, STR_B_q850Cause(*pCause));
  return bcmSipMsgHdrEndWith(me, uTrue);
}

Boolean bcmSipMsgSetReason(SipMsgId msgId, const SipReasonValue *pReason) {
  const char *me = "bcmSipMsgSetReason";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pReason == nullptr) return refused(me, "pReason");
  // The message model is given a local copy, so the caller's const record is not passed on.
  SipReasonValue r = *pReason;
  return bcmSipMsgHdrEndWith(
      me,
      sipMsgAddValue(msgId, sipMsgPDU_Reason, &r, sizeof(r), uFalse) == sipRtn_OK ? uTrue : uFalse);
}

// The enum type of the second argument chooses the protocol: a B_q850Cause of 16 is written as
// Q.850 cause 16, and a B_sipStatusCode of 486 by the overload below as SIP cause 486. Casting a
// number to the wrong enum would therefore change the protocol, not just the cause.
Boolean bcmSipMsgSetReason(SipMsgId msgId, B_q850Cause q850, const char *text) {
  return setReasonOf(msgId, sipReasonBasicProt_Q850, static_cast<uint32_t>(q850), text);
}

Boolean bcmSipMsgSetReason(SipMsgId msgId, B_sipStatusCode statusCode, const char *text) {
  return setReasonOf(msgId, sipReasonBasicProt_SIP, static_cast<uint32_t>(statusCode), text);
}

// There is no length argument, so pURI must have room for sizeof(CscfURI) bytes. The header value
// is copied raw, with any display name and angle brackets it has.
Boolean bcmSipMsgGetAsstURI(SipMsgId msgId, char *pURI) {
  const char *me = "bcmSipMsgGetAsstURI";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pURI == nullptr) return refused(me, "pURI");
  return readRaw(me, msgId, "P-Asserted-Identity", pURI, sizeof(CscfURI));
}

// Gives uTrue with an empty text when the message has no profile key; a key longer than buffLen -
// 1 characters is cut.
Boolean bcmSipMsgGetPProfileKey(SipMsgId msgId, char *buff, uint32_t buffLen) {
  const char *me = "bcmSipMsgGetPProfileKey";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr) return refused(me, "buff");
  if (buffLen == 0) return bcmsipmsg::refusedZero(me, "buffLen");
  return readRaw(me, msgId, "P-Profile-Key", buff, buffLen);
}

Boolean bcmSipMsgGetUAInfo(SipMsgId msgId, char *buff, uint32_t buffLen) {
  const char *me = "bcmSipMsgGetUAInfo";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (buff == nullptr) return refused(me, "buff");
  if (buffLen == 0) return bcmsipmsg::refusedZero(me, "buffLen");
  return readRaw(me, msgId, "User-Agent", buff, buffLen);
}

// The text is written as given, neither parsed nor bracketed, so the caller supplies a complete
// header value. Only a line break is refused.
Boolean bcmSipMsgSetAsstURI(SipMsgId msgId, const char *pURI) {
  const char *me = "bcmSipMsgSetAsstURI";
  const char *hdr = "P-Asserted-Identity";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (pURI == nullptr) return refused(me, "pURI");
  if (crLfRefused(me, "pURI", pURI)) return bcmSipMsgHdrEndWith(me, uFalse);
  SipMsgHdrValue v = valueOf(pURI);
  // Passes uTrue where the profile key setter passes uFalse, the flag value that puts a new value
  // in front of the existing ones.
  SipRtn rc = sipMsgAddHdrValue(msgId, hdr, v, uTrue);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
         hdr, static_cast<int>(v.mLength), pURI);
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       hdr, static_cast<int>(v.mLength), pURI);
  return bcmSipMsgHdrEndWith(me, uTrue);
}

Boolean bcmSipMsgSetPProfileKey(SipMsgId msgId, const char *key) {
  const char *me = "bcmSipMsgSetPProfileKey";
  const char *hdr = "P-Profile-Key";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  if (key == nullptr) return refused(me, "key");
  if (crLfRefused(me, "key", key)) return bcmSipMsgHdrEndWith(me, uFalse);
  SipMsgHdrValue v = valueOf(key);
  SipRtn rc = sipMsgAddHdrValue(msgId, hdr, v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s>:  MsgId(%lu) Set Hdr(%s) fail. err(%u:%s)", me, idOf(msgId), hdr,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Set Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       hdr, static_cast<int>(v.mLength), key);
  return bcmSipMsgHdrEndWith(me, uTrue);
}

Boolean bcmSipMsgSetRetryAfter(SipMsgId msgId, uint32_t intv) {
  const char *me = "bcmSipMsgSetRetryAfter";
  const char *hdr = "Retry-After";
  static char sText[128];
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return refused(me, nullptr);
  // The largest interval, 4294967295, has ten digits, so the text is never cut.
  snprintf(sText, sizeof(sText), "%u", intv);
  SipMsgHdrValue v = valueOf(sText);
  SipRtn rc = sipMsgAddHdrValue(msgId, hdr, v, uTrue);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
         hdr, static_cast<int>(v.mLength), sText);
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  ULOG(APP, DEB0, "<%s> : MsgId(%lu:%lx) Add Hdr(%s) Value(%.*s)", me, idOf(msgId), idOf(msgId),
       hdr, static_cast<int>(v.mLength), sText);
  return bcmSipMsgHdrEndWith(me, uTrue);
}

// Builds the Route that sends the message to an application server and tells it, by a trailing
// word, which side of the call it serves. If the encoder gives "sip:svc@as1" for an originating
// context, the value is "<sip:svc@as1;lr;orig>". Every check comes before the add, so a uFalse
// result leaves the message without a new Route.
Boolean bcmSipMsgSetRoute4AS(SipMsgId msgId, const BcsmCtx *pCTX, const char *asURI,
                             const char *svcInfo) {
  const char *me = "bcmSipMsgSetRoute4AS";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pCTX == nullptr) return refused(me, "pCTX");
  if (asURI == nullptr) return refused(me, "asURI");
  if (crLfRefused(me, "asURI", asURI) ||
      (svcInfo != nullptr && crLfRefused(me, "svcInfo", svcInfo)))
    return bcmSipMsgHdrEndWith(me, uFalse);
  SipUri uri;
  memset(&uri, 0, sizeof(uri));
  SipRtn rc = sipMsgDecode2SipUri(asURI, static_cast<unsigned>(strnlen(asURI, 65536)), &uri);
  // A text that does not decode is not refused but taken whole as a domain name, so "as1" works
  // without a scheme.
  if (rc != sipRtn_OK) {
    ULOG(APP, DEB0, "<%s> : AS URI(%.*s) decode fail. err(%u:%s). It may be domain only ", me,
         static_cast<int>(strnlen(asURI, 512)), asURI, static_cast<unsigned>(rc), STR_SipRtn(rc));
    // Zeroed again to drop anything the failed decode may have left in the record.
    memset(&uri, 0, sizeof(uri));
    uri.mScheme = sipUriScheme_sip;
    uri.mAddress.mHost.mType = sipHostType_Domain;
    bcmsipmsg::copyCut(uri.mAddress.mHost.mValue, sizeof(uri.mAddress.mHost.mValue), asURI,
                       strnlen(asURI, sizeof(uri.mAddress.mHost.mValue) - 1));
  }
  // The service info replaces the user part of the URI; null or empty keeps the user part that was
  // decoded.
  if (svcInfo != nullptr && svcInfo[0] != '\0')
    bcmsipmsg::copyCut(uri.mUserInfo, sizeof(uri.mUserInfo), svcInfo,
                       strnlen(svcInfo, sizeof(uri.mUserInfo) - 1));
  // Clears the presence bits the decode may have set, before the URI is encoded. The lr parameter
  // and the direction word are appended as text below.
  uri.bit_mask = 0;
  char enc[256];
  unsigned encLen = 0;
  rc = sipMsgEncodeSipUri2Canonical(&uri, enc, sizeof(enc), &encLen, uTrue);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : EncodeURI(%s) fail.  err(%u:%s)", me, STR_SipUri(&uri, nullptr, 0),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  const char *word = pCTX->mBcsmDir == BCSM_DIR_originate   ? "orig"
                     : pCTX->mBcsmDir == BCSM_DIR_terminate ? "term"
                                                            : nullptr;
  // A direction other than originate or terminate has no word, and a Route without one is not
  // added.
  if (word == nullptr) {
    ULOG(APP, MIN, "<%s> : Invalid dir(%u) %s", me, static_cast<unsigned>(pCTX->mBcsmDir),
         STR_BcsmCtx(pCTX));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  char route[256];
  // snprintf returns the length the full text needs, which is how a cut is noticed. The fixed
  // parts take 10 characters and 255 fit, so an encoded URI of more than 245 is refused.
  int n = snprintf(route, sizeof(route), "<%s;lr;%s>", enc, word);
  // Cut, the Route would lose its closing bracket and mislead every hop after it.
  if (n < 0 || n >= static_cast<int>(sizeof(route))) {
    ULOG(APP, MIN, "<%s> : Route of %d characters over %u: not added", me, n,
         static_cast<unsigned>(sizeof(route) - 1));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  SipMsgHdrValue v = {route, static_cast<uint32_t>(n)};
  // With uFalse the value goes in front of the Routes already there, which makes the application
  // server the next hop.
  rc = sipMsgAddHdrValue(msgId, "Route", v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Add AS URI(%s) fail. err(%u:%s)", me, route, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return bcmSipMsgHdrEndWith(me, uFalse);
  }
  ULOG(APP, DEB2, "<%s> : %s Add Route AS URI %s OK", me, STR_BcmBcsmId(pCTX->mCtxId),
       STR_SipUri(&uri, nullptr, 0));
  return bcmSipMsgHdrEndWith(me, uTrue);
}
