/*
 * Reads out of a message, by its id, the values a dialog is keyed, routed and judged by, and works
 * out where a request goes next. A typical reader fetches the typed value, logs and returns the
 * stack's error when that fails, and otherwise fills the caller's field; raw header text is
 * preferred where the typed value would lose parameters. The limit checks work the other way
 * round: null means the message can be held, and a phrase says why not. sipDlgMsgNextHop is the
 * one function here that may change the message, rewriting its start line and Route values for a
 * strict router before it picks the address.
 */
#include "sip/SipDlg/SipDlgMsg.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

// Hands rc back unchanged, so a reader can log and leave in one return statement.
SipRtn readFailed(const char *fn, SipMsgPDU pdu, SipMsgId msgId, SipRtn rc) {
  ULOG(LIBPS, MIN, "<%s> get %s from msg(%u) fail. err(%u:%s)", fn, STR_SipMsgPDU(pdu),
       static_cast<unsigned>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
  return rc;
}

// A tag or Call-ID is a dialog's key: cut, it would match another dialog or none, so one
// longer than the field is refused, never cut.
bool fits(const char *fn, const char *what, const char *text, size_t textSize, uint32_t field) {
  // The terminator needs the last octet of the field: with a field of 64, a text of 63 octets
  // passes and one of 64 is refused. The strnlen bound keeps the scan inside the source array.
  const size_t len = strnlen(text, textSize);
  if (len < field) return true;
  ULOG(LIBPS, MIN, "<%s> %s of %u octets longer than the dialog holds(%u): %s", fn, what,
       static_cast<unsigned>(len), field - 1, text);
  return false;
}

// From or To: the URI as text and the tag, each skipped when its output is.
SipRtn getFromTo(const char *fn, SipMsgPDU pdu, SipMsgId msgId, char *uri, uint32_t uriLen,
                 char *tag, uint32_t tagLen) {
  SipFromTo v;
  SipRtn rc = sipMsgGetValue(msgId, pdu, &v, sizeof(v), 0);
  if (rc != sipRtn_OK) return readFailed(fn, pdu, msgId, rc);
  if (uri != nullptr && uriLen > 0) {
    // As the peer wrote it; a value only typed (set by this node) as the model writes it.
    SipMsgHdrValue raw = {nullptr, 0};
    if (sipMsgGetHdrValue(msgId, pdu == sipMsgPDU_From ? "From" : "To", &raw, 0) != sipRtn_OK ||
        !sipDlgUtilNameAddr(raw.mValue, raw.mLength, uri, uriLen))
      sipDlgUtilCopyField(uri, uriLen, sipDlgUtilMakeStr(&v.mUri), 1024);
  }
  if (tag != nullptr && tagLen > 0) {
    if (v.bit_mask & SipFromTo_tag_present) {
      // The URI may already be written when the tag is refused here, so a caller can use the
      // outputs only after sipRtn_OK.
      if (!fits(fn, pdu == sipMsgPDU_From ? "From tag" : "To tag", v.mTag, sizeof(v.mTag), tagLen))
        return sipRtn_BuffOverflow;
      sipDlgUtilCopyField(tag, tagLen, v.mTag, sizeof(v.mTag));
    } else {
      // A missing tag is no error. The empty string tells the caller there is none, and clears
      // whatever the buffer held before.
      tag[0] = '\0';
    }
  }
  return sipRtn_OK;
}

// A URI in Request-URI form straight into the caller's buffer.
SipRtn reqUriForm(const char *fn, SipUri *pUri, char *uri, uint32_t uriLen) {
  unsigned len = 0;
  SipRtn rc = sipMsgEncodeSipUri2ReqUri(pUri, uri, uriLen, &len);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : make request-uri form. fail. err(%u:%s)", fn,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    // After a failed encode the buffer reads as an empty string, so a caller that goes on
    // regardless finds no half-written URI.
    if (uriLen > 0) uri[0] = '\0';
  }
  return rc;
}

// Route or Record-Route values as text, in header order.
SipRtn getUriList(const char *fn, SipMsgPDU pdu, SipMsgId msgId, SipDlgURI *uris, uint32_t *uriNum,
                  uint32_t maxUri) {
  if (uris == nullptr || uriNum == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, uris == nullptr ? "uris" : "uriNum");
    return sipRtn_BadArg;
  }
  unsigned count = 0;
  SipRtn rc = sipMsgGetValueCount(msgId, pdu, &count);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> get %s's count from msg(%u) fail. err(%u:%s)", fn, STR_SipMsgPDU(pdu),
         static_cast<unsigned>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  bool isRecRoute = pdu == sipMsgPDU_RecRoute;
  // Checked before anything is written: with too many values both uris and *uriNum keep what they
  // held. Exactly maxUri values are still accepted.
  if (count > maxUri) {
    if (isRecRoute) {
      ULOG(LIBPS, MIN, "<%s>  Record-Route number(%u) is over max number(%u)", fn, count, maxUri);
    } else {
      ULOG(LIBPS, MIN, "<%s> too many %s's number(%u) maxUri(%u)", fn, STR_SipMsgPDU(pdu), count,
           maxUri);
    }
    return sipRtn_ResourceLimit;
  }
  *uriNum = 0;
  if (isRecRoute) {
    ULOG(LIBPS, DEB3, "<%s> : Record-Route number(%u)", fn, count);
  } else {
    ULOG(LIBPS, DEB3, "<%s> : Route number(%u)", fn, count);
  }
  // Each entry's text as received, every parameter in its place (RFC 3261 12.1.2: the route set
  // keeps them all): the typed value would keep only those it has fields for. One that does not
  // read is refused as before; one longer than an entry holds is refused, never cut.
  const char *name = isRecRoute ? "Record-Route" : "Route";
  for (unsigned i = 0; i < count; ++i) {
    SipUri v;
    SipMsgHdrValue raw = {nullptr, 0};
    // The typed value is read only to prove that the entry parses, and is then dropped. The text
    // kept is that of the same index i, so both reads have to succeed for the entry to count.
    rc = sipMsgGetValue(msgId, pdu, &v, sizeof(v), i);
    if (rc == sipRtn_OK) rc = sipMsgGetHdrValue(msgId, name, &raw, i);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> get %s's %uth from msgId(%u) fail. err(%u:%s)", fn, STR_SipMsgPDU(pdu),
           i, static_cast<unsigned>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      return rc;
    }
    raw = sipMsgTrim(raw);
    const char *b = raw.mValue;
    const size_t len = raw.mLength;
    if (len >= kSipDlgUriLen) {
      ULOG(LIBPS, MIN, "<%s> %s's %uth of %u octets longer than an entry holds(%u)", fn,
           STR_SipMsgPDU(pdu), i, static_cast<unsigned>(len), kSipDlgUriLen - 1);
      return sipRtn_BuffOverflow;
    }
    // The whole entry is cleared first and len is below kSipDlgUriLen, so at least one zero
    // follows the copied text.
    memset(uris[i], 0, kSipDlgUriLen);
    memcpy(uris[i], b, len);
    // Counted entry by entry: if a later entry is refused, *uriNum holds the number already
    // copied, not the number in the message. Only sipRtn_OK means that the list is whole.
    ++*uriNum;
  }
  return sipRtn_OK;
}

}  // namespace

// Measures the message against what a dialog record can store. Returns null when it fits,
// otherwise the phrase for the limit it broke.
const char *sipDlgMsgPastLimit(SipMsgId msgId, char *why, size_t whyLen) {
  // Text limits are the field sizes less the terminator, so they follow the record when a field is
  // resized; the route count comes from the peer limit table. The values are positional and must
  // stay in the order Call-ID, tag, route count, URI length.
  static const SipTrsRecvLimits kHeld = {kSipDlgCallIdLen - 1, kSipDlgTagLen - 1,
                                         sipPeerLimit(SipPeerField::dlgRspRouteCount).mMax,
                                         kSipDlgUriLen - 1};
  return sipPastRecvLimits(msgId, kHeld, why, whyLen);
}

// Tries the typed read of Call-ID, From and To in that order and names the first that fails; null
// means all three read. sipDlgMsgRspUnread compares the name with the header names of the limit
// table, so the spelling here matters beyond the log.
const char *sipDlgMsgUnreadable(SipMsgId msgId) {
  SipCallIdValue id;
  if (sipMsgGetValue(msgId, sipMsgPDU_CallId, &id, sizeof(id), 0) != sipRtn_OK) return "Call-ID";
  for (SipMsgPDU pdu : {sipMsgPDU_From, sipMsgPDU_To}) {
    SipFromTo v;
    if (sipMsgGetValue(msgId, pdu, &v, sizeof(v), 0) != sipRtn_OK)
      return pdu == sipMsgPDU_From ? "From" : "To";
  }
  return nullptr;
}

// Counts the octets of the display name in front of a name-addr, without its enclosing quotes or
// the blanks around it. A quoted "Bob" gives 3, an unquoted Bob Lee before the '<' gives 7, and a
// value that starts with '<' gives 0.
size_t sipDlgMsgDisplayNameLen(const char *value, size_t len) {
  if (value == nullptr) return 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0;
  while (b < len && blank(value[b])) ++b;
  if (b < len && value[b] == '"') {
    // A backslash is skipped together with the octet after it, so an escaped quote does not end
    // the name. Both octets count towards the length, since the name is measured as written.
    size_t q = b + 1;
    while (q < len && value[q] != '"') q += value[q] == '\\' ? 2 : 1;
    // A name whose quote never closes runs to the end of the value. The clamp is also needed
    // because a backslash as the last octet moves q one past len. For "Bob" the closing quote is
    // at 4 and 4 - 0 - 1 gives 3.
    return (q < len ? q : len) - b - 1;
  }
  // Tokens before the '<' of a name-addr; an addr-spec has no display name.
  const char *lt = static_cast<const char *>(memchr(value + b, '<', len - b));
  if (lt == nullptr) return 0;
  // Works back from the '<' over blanks. For Bob Lee and one space the '<' is at 8, e stops at 7,
  // and the length is 7.
  size_t e = static_cast<size_t>(lt - value);
  while (e > b && blank(value[e - 1])) --e;
  return e - b;
}

namespace {

// The phrase of a row with its limit, written into why.
const char *rowPhrase(const SipPeerLimit &row, char *why, size_t whyLen) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // mPhrase is itself the printf format and mMax its one argument, which is why the warning is
  // switched off here. Any conversion in a row's phrase has to fit the type of mMax.
  snprintf(why, whyLen, row.mPhrase, row.mMax);
#pragma GCC diagnostic pop
  return why;
}

// A dialog's keys alone (Call-ID, From and To tags): a request that makes no route set.
const char *keysPast(SipMsgId msgId, char *why, size_t whyLen) {
  for (SipPeerField f : {SipPeerField::dlgCallId, SipPeerField::dlgFromTag, SipPeerField::dlgToTag}) {
    const SipPeerLimit &row = sipPeerLimit(f);
    // A value of exactly mMax still fits. The first of the three past its limit supplies the
    // phrase, and later ones are not looked at.
    if (sipPeerMeasure(msgId, row) > row.mMax) return rowPhrase(row, why, whyLen);
  }
  return nullptr;
}

}  // namespace

// Decides whether a response can be taken into a dialog, and returns null when it can. With routed
// set, the Record-Route count and URI length are checked too; without it only Call-ID and tags
// are. The checks run in a fixed order, so a response with several faults is described by the
// first one found, and why is written only when something is found.
const char *sipDlgMsgRspUnheld(SipMsgId msgId, size_t textLen, bool routed, char *why,
                               size_t whyLen) {
  if ((routed ? sipDlgMsgPastLimit(msgId, why, whyLen) : keysPast(msgId, why, whyLen)) != nullptr)
    return why;
  SipMsgHdrValue to = {nullptr, 0};
  // A To that has no raw text to give is passed over here. Whether the header reads at all is
  // settled by the last check.
  if (sipMsgGetHdrValue(msgId, "To", &to, 0) == sipRtn_OK &&
      sipDlgMsgDisplayNameLen(to.mValue, to.mLength) > kSipDlgDisplayNameMax) {
    snprintf(why, whyLen, "To Display Name Too Long (%u octets at most)", kSipDlgDisplayNameMax);
    return why;
  }
  if (textLen > kSipDlgRspTextMax) {
    snprintf(why, whyLen, "Response Too Large (%u octets at most)", kSipDlgRspTextMax);
    return why;
  }
  // Past a limit first: a value too long for its typed field does not read either.
  return sipDlgMsgRspUnread(msgId, why, whyLen);
}

// Finds a phrase for a response whose Call-ID, From or To does not read, and returns null when all
// three do. If the failing header is past one of the limits marked as the decoder's, that row's
// phrase with its number is used; a To that is within them all but malformed gives "Bad To".
const char *sipDlgMsgRspUnread(SipMsgId msgId, char *why, size_t whyLen) {
  const char *bad = sipDlgMsgUnreadable(msgId);
  if (bad == nullptr) return nullptr;
  // A value past the message model's record is why it does not read: named with its limit,
  // as a request's is.
  for (const SipPeerLimit &row : kSipPeerLimits)
    if (row.mBy == SipPeerBy::decoder && strcmp(row.mHeader, bad) == 0 &&
        sipPeerMeasure(msgId, row) > row.mMax)
      return rowPhrase(row, why, whyLen);
  snprintf(why, whyLen, "Bad %s", bad);
  return why;
}

SipRtn sipDlgMsgGetFrom(SipMsgId msgId, char *uri, uint32_t uriLen, char *tag, uint32_t tagLen) {
  return getFromTo("sipDlgMsgGetFrom", sipMsgPDU_From, msgId, uri, uriLen, tag, tagLen);
}

SipRtn sipDlgMsgGetTo(SipMsgId msgId, char *uri, uint32_t uriLen, char *tag, uint32_t tagLen) {
  return getFromTo("sipDlgMsgGetTo", sipMsgPDU_To, msgId, uri, uriLen, tag, tagLen);
}

SipRtn sipDlgMsgGetCallID(SipMsgId msgId, char *callID, uint32_t callIDLen) {
  SipCallIdValue v;
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_CallId, &v, sizeof(v), 0);
  if (rc != sipRtn_OK) return readFailed("sipDlgMsgGetCallID", sipMsgPDU_CallId, msgId, rc);
  // Without an output buffer the call still reads the header, and so only tells whether a Call-ID
  // is there and parses.
  if (callID != nullptr && callIDLen > 0) {
    if (!fits("sipDlgMsgGetCallID", "Call-ID", v, sizeof(v), callIDLen)) return sipRtn_BuffOverflow;
    sipDlgUtilCopyField(callID, callIDLen, v, sizeof(v));
  }
  return sipRtn_OK;
}

namespace {

// The URI of the first value of a header in Request-URI form.
template <typename Value>
SipRtn targetOf(const char *fn, SipMsgPDU pdu, SipMsgId msgId, char *uri, uint32_t uriLen) {
  if (uri == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "uri");
    return sipRtn_BadArg;
  }
  // Value has to be the typed struct that belongs to pdu: its size is what the message model is
  // given, and mUri is taken from it.
  Value v;
  SipRtn rc = sipMsgGetValue(msgId, pdu, &v, sizeof(v), 0);
  if (rc != sipRtn_OK) return readFailed(fn, pdu, msgId, rc);
  return reqUriForm(fn, &v.mUri, uri, uriLen);
}

}  // namespace

// Cuts the bare URI out of a Contact-like value and returns its length, or 0 when there is none.
// For "B;b" <sip:bob;ob?x=1>;expires=60 it yields sip:bob;ob and returns 10: the name, the URI's
// headers and the header's own parameter go, while the URI's parameter stays. As with snprintf,
// the length is returned even when the text does not fit, so the caller has to compare it with
// outLen.
size_t sipDlgMsgTargetOf(const char *value, size_t len, char *out, size_t outLen) {
  if (value == nullptr) return 0;
  const SipMsgHdrValue v = sipMsgTrim(SipMsgHdrValue{const_cast<char *>(value),
                                                     static_cast<uint32_t>(len)});
  size_t b = 0, e = v.mLength;
  // A quoted name may itself hold '<' or ';', so the search for the URI starts only after its
  // closing quote.
  if (e > 0 && v.mValue[0] == '"') {
    size_t q = 1;
    while (q < e && v.mValue[q] != '"') q += v.mValue[q] == '\\' ? 2 : 1;
    b = q + 1;
  }
  // A quote that never closes leaves b beyond e. The comparison keeps e - b from wrapping round to
  // a huge length.
  const char *lt = b < e ? static_cast<const char *>(memchr(v.mValue + b, '<', e - b)) : nullptr;
  if (lt != nullptr) {
    // Inside the brackets every ';' belongs to the URI, so nothing is cut at one here. A '<'
    // without its '>' gives no URI at all.
    b = static_cast<size_t>(lt - v.mValue) + 1;
    const char *gt = static_cast<const char *>(memchr(v.mValue + b, '>', e - b));
    if (gt == nullptr) return 0;
    e = static_cast<size_t>(gt - v.mValue);
  } else {
    // An addr-spec: what follows its first ';' is the header's (RFC 3261 20.10).
    b = 0;
    const char *semi = static_cast<const char *>(memchr(v.mValue, ';', e));
    if (semi != nullptr) e = static_cast<size_t>(semi - v.mValue);
    while (e > b && (v.mValue[e - 1] == ' ' || v.mValue[e - 1] == '\t')) --e;
  }
  // A Request-URI carries no headers.
  const char *q = b < e ? static_cast<const char *>(memchr(v.mValue + b, '?', e - b)) : nullptr;
  if (q != nullptr) e = static_cast<size_t>(q - v.mValue);
  // A URI needs a colon after its scheme. This also turns away the Contact value "*", which names
  // no target.
  if (e <= b || memchr(v.mValue + b, ':', e - b) == nullptr) return 0;
  const size_t n = e - b;
  // The terminator needs room as well, so n equal to outLen is not copied. out is then left
  // untouched, never filled with a cut URI.
  if (out != nullptr && n < outLen) {
    memcpy(out, v.mValue + b, n);
    out[n] = '\0';
  }
  return n;
}

SipRtn sipDlgMsgGetContact(SipMsgId msgId, char *uri, uint32_t uriLen) {
  static const char *fn = "sipDlgMsgGetContact";
  if (uri == nullptr || uriLen == 0) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "uri");
    return sipRtn_BadArg;
  }
  SipMsgHdrValue raw = {nullptr, 0};
  // The raw text comes first because it keeps parameters that the typed URI has no field for.
  if (sipMsgGetHdrValue(msgId, "Contact", &raw, 0) == sipRtn_OK && raw.mValue != nullptr) {
    const size_t n = sipDlgMsgTargetOf(raw.mValue, raw.mLength, uri, uriLen);
    // Both a value with no usable URI (0) and one too long fall through to the typed read below.
    // With uriLen 128, a URI of 127 octets is kept as written and one of 128 is not.
    if (n > 0 && n < uriLen) return sipRtn_OK;
    // Longer than uriLen holds: the typed form, its known parameters only, when that fits.
    if (n > 0)
      ULOG(LIBPS, DEB0, "<%s> Contact's URI of %u octets longer than the target holds(%u)", fn,
           static_cast<unsigned>(n), uriLen - 1);
  }
  return targetOf<SipContactValue>(fn, sipMsgPDU_Contact, msgId, uri, uriLen);
}

// Gives the From URI in Request-URI form, ready to be used as a target, whereas sipDlgMsgGetFrom
// prefers the text as the peer wrote it.
SipRtn sipDlgMsgGetFromTarget(SipMsgId msgId, char *uri, uint32_t uriLen) {
  return targetOf<SipFromValue>("sipDlgMsgGetFromTarget", sipMsgPDU_From, msgId, uri, uriLen);
}

SipRtn sipDlgMsgGetCSeq(SipMsgId msgId, uint32_t *pCSeq) {
  SipCSeqValue v;
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_CSeq, &v, sizeof(v), 0);
  if (rc != sipRtn_OK) return readFailed("sipDlgMsgGetCSeq", sipMsgPDU_CSeq, msgId, rc);
  if (pCSeq != nullptr) *pCSeq = v.mCount;
  return sipRtn_OK;
}

SipRtn sipDlgMsgGetReqURI(SipMsgId msgId, char *uri, uint32_t uriLen) {
  static const char *fn = "sipDlgMsgGetReqURI";
  if (uri == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "uri");
    return sipRtn_BadArg;
  }
  SipStartLineValue v;
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &v, sizeof(v), 0);
  if (rc != sipRtn_OK) return readFailed(fn, sipMsgPDU_StartLine, msgId, rc);
  // choice tells whether the start line holds a request. A status line has no URI, so mRequest
  // must not be read from it, and a response is refused with sipRtn_BadArg.
  if (v.choice != SipStartLineValue_mRequest_chosen) {
    char line[512];
    ULOG(LIBPS, MIN, "<%s> msgId(%u) is not request. %s", fn, static_cast<unsigned>(msgId),
         STR_SipMsgPDUValue(sipMsgPDU_StartLine, &v, sizeof(v), line, sizeof(line)));
    return sipRtn_BadArg;
  }
  return reqUriForm(fn, &v.u.mRequest.mUri, uri, uriLen);
}

SipRtn sipDlgMsgGetRecRouteURI(SipMsgId msgId, SipDlgURI *uris, uint32_t *uriNum, uint32_t maxUri) {
  return getUriList("sipDlgMsgGetRecRouteURI", sipMsgPDU_RecRoute, msgId, uris, uriNum, maxUri);
}

SipRtn sipDlgMsgGetRoute(SipMsgId msgId, SipDlgURI *uris, uint32_t *uriNum, uint32_t maxUri) {
  return getUriList("sipDlgMsgGetRoute", sipMsgPDU_Route, msgId, uris, uriNum, maxUri);
}

namespace {

// The strict form of a request whose top Route has no lr; *pStrict tells whether it was made.
SipRtn strictForm(SipMsgId msgId, bool *pStrict) {
  static const char *fn = "sipDlgMsgNextHop";
  *pStrict = false;
  unsigned n = 0;
  // No Route, or a count that cannot be read, means there is nothing to rewrite. That is success
  // with *pStrict still false.
  if (sipMsgGetValueCount(msgId, sipMsgPDU_Route, &n) != sipRtn_OK || n == 0) return sipRtn_OK;
  SipUri top;
  memset(static_cast<void *>(&top), 0, sizeof(top));
  SipRtn rc = sipMsgGetValue(msgId, sipMsgPDU_Route, &top, sizeof(top), 0);
  if (rc != sipRtn_OK) return readFailed(fn, sipMsgPDU_Route, msgId, rc);
  // The top Route names a loose router, so the message already has the right form and stays as it
  // is.
  if (top.bit_mask & SipUri_lr_present) return sipRtn_OK;
  SipStartLineValue line;
  memset(static_cast<void *>(&line), 0, sizeof(line));
  rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rc != sipRtn_OK) return readFailed(fn, sipMsgPDU_StartLine, msgId, rc);
  if (line.choice != SipStartLineValue_mRequest_chosen) return sipRtn_BadArg;
  char target[1024];
  // The old Request-URI has to be saved as text now, because line is overwritten with the router's
  // URI further down.
  rc = reqUriForm(fn, &line.u.mRequest.mUri, target, sizeof(target) - 2);
  if (rc != sipRtn_OK) return rc;
  // The remote target goes last, as a name-addr.
  char last[sizeof(target) + 2];
  // The encoder was given 1022 octets, so the target with its two brackets and terminator fits in
  // the 1026 of last, and len is the length really written. Without the brackets, a parameter of
  // the target would be read as one of the Route header.
  const int len = snprintf(last, sizeof(last), "<%s>", target);
  // A Request-URI has no display name, so the one the Route value may carry is dropped before the
  // URI moves.
  top.mDisplayName[0] = '\0';
  line.u.mRequest.mUri = top;
  // With target T and Routes A, B, where A has no lr, the message leaves with Request-URI A and
  // Routes B, T. The old top is deleted first, while it still has index 0. Steps already done are
  // not undone when a later one fails, so after an error the message is no longer the one passed
  // in.
  if ((rc = sipMsgDelValue(msgId, sipMsgPDU_Route, 0)) != sipRtn_OK ||
      (rc = sipMsgAddHdrValue(msgId, "Route", SipMsgHdrValue{last, static_cast<uint32_t>(len)},
                              uTrue)) != sipRtn_OK ||
      (rc = sipMsgChgValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0)) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> msg(%u) strict route not written. err(%u:%s)", fn,
         static_cast<unsigned>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  ULOG(LIBPS, DEB2, "<%s> msg(%u) to a strict router: its URI the Request-URI, %s the last Route",
       fn, static_cast<unsigned>(msgId), last);
  *pStrict = true;
  return sipRtn_OK;
}

}  // namespace

// Works out the transport address a request goes to from its top Route, or from its Request-URI
// when it has none. *pHop starts as a copy of base, and only the remote address and protocol are
// replaced, at the very end, so on failure it still equals base. Call it once for a message: after
// a strict rewrite another Route is on top, and a second call would judge that one afresh.
SipRtn sipDlgMsgNextHop(SipMsgId msgId, const SipTpInfo &base, SipTpInfo *pHop) {
  static const char *fn = "sipDlgMsgNextHop";
  if (pHop == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "pHop");
    return sipRtn_BadArg;
  }
  *pHop = base;
  bool strict = false;
  SipRtn rc = strictForm(msgId, &strict);
  if (rc != sipRtn_OK) return rc;
  SipStartLineValue line;  // the Request-URI, or the top Route in its place
  memset(static_cast<void *>(&line), 0, sizeof(line));
  // uri refers into line, so either branch below leaves the URI to be resolved in the same place,
  // and the rest need not know which header it came from.
  SipUri &uri = line.u.mRequest.mUri;
  unsigned n = 0;
  rc = sipMsgGetValueCount(msgId, sipMsgPDU_Route, &n);
  // After a strict rewrite the router to send to is in the Request-URI and the Routes left are for
  // later hops, so the start line is read even though Route values exist.
  if (rc == sipRtn_OK && n > 0 && !strict) {
    rc = sipMsgGetValue(msgId, sipMsgPDU_Route, &uri, sizeof(uri), 0);
    if (rc != sipRtn_OK) return readFailed(fn, sipMsgPDU_Route, msgId, rc);
  } else {
    rc = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
    if (rc != sipRtn_OK) return readFailed(fn, sipMsgPDU_StartLine, msgId, rc);
    if (line.choice != SipStartLineValue_mRequest_chosen) return sipRtn_BadArg;
  }
  const bool sips = uri.mScheme == sipUriScheme_sips;
  if (uri.mScheme != sipUriScheme_sip && !sips) {
    ULOG(LIBPS, MIN, "<%s> msg(%u) next hop(%s) is no SIP URI", fn, static_cast<unsigned>(msgId),
         sipDlgUtilMakeStr(&uri));
    return sipRtn_InvalParam;
  }
  // The scheme sets the default and the transport parameter may change it. A sip URI goes by UDP
  // when it names none, or by UDP, TCP or TLS as named. A sips URI goes by TLS whether it names
  // nothing, tcp or tls, and is refused with udp, as it may not fall back to an unprotected
  // transport.
  SipProtocol proto = sips ? sipProtocol_tls : sipProtocol_udp;
  if (uri.bit_mask & SipUri_transport_present) {
    if (uri.mTransport == sipProtocol_tcp) {
      proto = sips ? sipProtocol_tls : sipProtocol_tcp;
    } else if (uri.mTransport == sipProtocol_tls || (!sips && uri.mTransport == sipProtocol_udp)) {
      proto = uri.mTransport;
    } else {
      ULOG(LIBPS, MIN, "<%s> msg(%u) next hop(%s): transport not supported", fn,
           static_cast<unsigned>(msgId), sipDlgUtilMakeStr(&uri));
      return sipRtn_UnknownType;
    }
  }
  // maddr names the address in place of the host (RFC 3263 4, RFC 3261 19.1.1); the URI's port
  // and transport stay.
  if (uri.bit_mask & SipUri_maddr_present) {
    const size_t n = strnlen(uri.mMaddr, sizeof(uri.mMaddr));
    // A colon can only mean an IPv6 address here, and inside a URI that needs brackets. One that
    // already has them must not get a second pair.
    const bool v6 = memchr(uri.mMaddr, ':', n) != nullptr && uri.mMaddr[0] != '[';
    // The longest wrapping is sip:[ and ] with the terminator, 7 octets, so even a maddr that
    // fills its field is never cut and len is the true length of the text.
    char text[sizeof(uri.mMaddr) + 8];
    const int len = snprintf(text, sizeof(text), v6 ? "sip:[%.*s]" : "sip:%.*s",
                             static_cast<int>(n), uri.mMaddr);
    static SipUri s_maddr;  // large; one thread
    memset(static_cast<void *>(&s_maddr), 0, sizeof(s_maddr));
    rc = sipMsgDecode2SipUri(text, static_cast<unsigned>(len), &s_maddr);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> msg(%u) next hop(%s): maddr does not read. err(%u:%s)", fn,
           static_cast<unsigned>(msgId), sipDlgUtilMakeStr(&uri), static_cast<unsigned>(rc),
           STR_SipRtn(rc));
      return sipRtn_InvalParam;
    }
    uri.mAddress.mHost = s_maddr.mAddress.mHost;
  }
  if (uri.mAddress.mHost.mType != sipHostType_IPv4 &&
      uri.mAddress.mHost.mType != sipHostType_IPv6) {
    ULOG(LIBPS, DEB0, "<%s> msg(%u) next hop(%s) is a name", fn, static_cast<unsigned>(msgId),
         sipDlgUtilMakeStr(&uri));
    // No name is looked up here. This code lets the caller tell a host name apart from a URI that
    // is refused.
    return sipRtn_NotExist;
  }
  // The local end is the dialog's: an address of the other family cannot be sent to from it.
  if (base.mLocalAddr.mHost.mType != uri.mAddress.mHost.mType) {
    ULOG(LIBPS, MIN, "<%s> msg(%u) next hop(%s) not of the local end's address family", fn,
         static_cast<unsigned>(msgId), sipDlgUtilMakeStr(&uri));
    return sipRtn_InvalParam;
  }
  pHop->mRemoteAddr = uri.mAddress;
  if (pHop->mRemoteAddr.mPort == 0) pHop->mRemoteAddr.mPort = sips ? 5061 : 5060;
  pHop->mProtocol = proto;
  return sipRtn_OK;
}

// Tells how far a response to a request inside a dialog reaches: 404 concerns the whole dialog,
// 481 only the usage the request belonged to, and 486 just its own transaction. Codes not listed,
// successes included, take the default, so a code that should end more has to be added here.
SipDlgTrsImpact sipDlgMsgGetImpact(uint16_t respCode) {
  switch (respCode) {
    case 404:
    case 410:
    case 416:
    case 482:
    case 483:
    case 484:
    case 485:
    case 502:
    case 604:
      return sipDlgTrsImpact_Dialog;
    case 405:
    case 480:
    case 481:
    case 489:
    case 501:
      return sipDlgTrsImpact_Usage;
    default:
      return sipDlgTrsImpact_Transaction;
  }
}

// Looks for one option tag among the Require values. The answer is a return code, not a Boolean:
// sipRtn_OK for present, sipRtn_NotExist for absent, and another code when the question could not
// be answered.
SipRtn sipDlgMsgIsRequire(SipMsgId msgId, const char *extTag) {
  static const char *fn = "sipDlgMsgIsRequire";
  static const char *kRequire = "Require";
  if (extTag == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : extTag is null.", fn);
    return sipRtn_BadArg;
  }
  unsigned count = 0;
  SipRtn rc = sipMsgGetHdrValueCount(msgId, kRequire, &count);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get header(%s) count fail. err(%u:%s)", fn, kRequire,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  size_t tagLen = strlen(extTag);
  for (unsigned i = 0; i < count; ++i) {
    SipMsgHdrValue v = {nullptr, 0};
    rc = sipMsgGetHdrValue(msgId, kRequire, &v, i);
    if (rc != sipRtn_OK || v.mValue == nullptr) {
      ULOG(LIBPS, MIN, "<%s> : get header(%s) value idx(%u) fail.err(%u:%s)", fn, kRequire, i,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      // One value that cannot be read does not end the search, as the tag may still be among those
      // after it.
      continue;
    }
    // The lengths are compared first, so 100rel does not match a longer tag that merely begins
    // with it, and memcmp never reads past the value.
    if (v.mLength == tagLen && memcmp(v.mValue, extTag, tagLen) == 0) {
      ULOG(LIBPS, DEB3, "<%s> : msgID(%u) require(%s) OK", fn, static_cast<unsigned>(msgId),
           extTag);
      return sipRtn_OK;
    }
  }
  ULOG(LIBPS, DEB3, "<%s> : msgID(%u) require(%s) not exist", fn, static_cast<unsigned>(msgId),
       extTag);
  return sipRtn_NotExist;
}

// Writes the message as text for a log. Given a usable buffer it leaves a terminated string in
// every case: empty when encoding fails, and ended at the last octet when the encoded length
// reaches buffLen.
void sipDlgMsgTrace(SipMsgId msgId, char *buff, uint32_t buffLen) {
  static const char *fn = "sipDlgMsgTrace";
  if (buff == nullptr || buffLen == 0) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "buff");
    return;
  }
  buff[0] = '\0';
  unsigned len = 0;
  SipRtn rc = sipMsgEncode(msgId, buff, buffLen, &len);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : encode msg(%lu) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    buff[0] = '\0';
    return;
  }
  // The encoder ends the text only when there is no body.
  buff[len < buffLen ? len : buffLen - 1] = '\0';
}

// Meant for the class of a response. A request's sipRspCls_none lands in the default branch, which
// logs it as invalid and answers uFalse, so callers should know they hold a response first.
Boolean SIP_DLG_IS_NON_2xx_FINAL(SipRspCls rspCls) {
  switch (rspCls) {
    case sipRspCls_3xx:
    case sipRspCls_4xx:
    case sipRspCls_5xx:
    case sipRspCls_6xx:
      return uTrue;
    case sipRspCls_1xx:
    case sipRspCls_2xx:
      return uFalse;
    default:
      ULOG(LIBPS, MIN, "<%s> : invalid %s", "SIP_DLG_IS_NON_2xx_FINAL", STR_SipRspCls(rspCls));
      return uFalse;
  }
}
