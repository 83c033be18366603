// The sizes of a message's keys measured on its text as received, not on its typed values: a
// value longer than its typed field does not read typed, and must still be told too long.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t trimmedLen(const char *text, size_t len) {
  return sipMsgTrim(SipMsgHdrValue{const_cast<char *>(text), static_cast<uint32_t>(len)}).mLength;
}

}  // namespace

SipMsgHdrValue sipMsgTrim(SipMsgHdrValue v) {
  if (v.mValue == nullptr) return v;
  while (v.mLength > 0 && blank(v.mValue[0])) {
    ++v.mValue;
    --v.mLength;
  }
  while (v.mLength > 0 && blank(v.mValue[v.mLength - 1])) --v.mLength;
  return v;
}

bool sipMsgTagOf(const char *value, size_t len, size_t *at, size_t *tag, size_t *tagLen) {
  if (value == nullptr) return false;
  size_t i = 0;
  while (i < len && blank(value[i])) ++i;
  // The header's parameters begin after the name-addr's '>', or at an addr-spec's first ';'.
  if (i < len && value[i] == '"') {
    for (++i; i < len && value[i] != '"'; ++i)
      if (value[i] == '\\') ++i;
    ++i;
  }
  size_t p = i;
  while (p < len && value[p] != '<' && value[p] != ';') ++p;
  if (p < len && value[p] == '<') {
    while (p < len && value[p] != '>') ++p;
    while (p < len && value[p] != ';') ++p;
  }
  while (p < len) {
    // value[p] is a ';': one parameter up to the next ';' outside quotes.
    const size_t semi = p++;
    size_t e = p;
    bool quoted = false;
    for (; e < len && (quoted || value[e] != ';'); ++e) {
      if (value[e] == '\\' && quoted) ++e;
      else if (value[e] == '"') quoted = !quoted;
    }
    if (e > len) e = len;
    size_t n = p;
    while (n < e && blank(value[n])) ++n;
    if (e - n >= 3 && strncasecmp(value + n, "tag", 3) == 0) {
      size_t q = n + 3;
      while (q < e && blank(value[q])) ++q;
      if (q == e || value[q] == '=') {
        q = q < e ? q + 1 : e;
        while (q < e && blank(value[q])) ++q;
        *at = semi;
        *tag = q;
        *tagLen = trimmedLen(value + q, e - q);
        return true;
      }
    }
    p = e;
  }
  return false;
}

const char *sipPastRecvLimits(SipMsgId msgId, const SipTrsRecvLimits &lim, char *why,
                              size_t whyLen) {
  if (why == nullptr || whyLen == 0) return nullptr;
  why[0] = '\0';
  SipMsgHdrValue v = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Call-ID", &v, 0) == sipRtn_OK && v.mValue != nullptr &&
      trimmedLen(v.mValue, v.mLength) > lim.mCallIdMax) {
    snprintf(why, whyLen, "Call-ID Too Long (%u octets at most)", lim.mCallIdMax);
    return why;
  }
  for (const char *name : {"From", "To"}) {
    size_t at = 0, tag = 0, tagLen = 0;
    if (sipMsgGetHdrValue(msgId, name, &v, 0) == sipRtn_OK && v.mValue != nullptr &&
        sipMsgTagOf(v.mValue, v.mLength, &at, &tag, &tagLen) && tagLen > lim.mTagMax) {
      snprintf(why, whyLen, "%s Tag Too Long (%u octets at most)", name, lim.mTagMax);
      return why;
    }
  }
  unsigned rr = 0;
  if (sipMsgGetHdrValueCount(msgId, "Record-Route", &rr) != sipRtn_OK) return nullptr;
  if (rr > lim.mRecRouteMax) {
    snprintf(why, whyLen, "Too Many Record-Route Entries (%u at most)", lim.mRecRouteMax);
    return why;
  }
  // Each entry is kept as its text without the blanks around it: that is what must fit.
  for (unsigned i = 0; i < rr; i++) {
    if (sipMsgGetHdrValue(msgId, "Record-Route", &v, i) == sipRtn_OK && v.mValue != nullptr &&
        trimmedLen(v.mValue, v.mLength) > lim.mRouteEntryMax) {
      snprintf(why, whyLen, "Record-Route Entry Too Long (%u octets at most)",
               lim.mRouteEntryMax);
      return why;
    }
  }
  // An entry that fits as text is still read as a URI (the next hop's among them): a host the
  // message model cannot hold would leave the dialog unmade.
  const SipPeerLimit &host = sipPeerLimit(SipPeerField::dlgRouteHost);
  if (sipPeerMeasure(msgId, host) > host.mMax) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(why, whyLen, host.mPhrase, host.mMax);
#pragma GCC diagnostic pop
    return why;
  }
  return nullptr;
}

SipRtn sipMsgSetStatus(SipMsgId rsp, unsigned short code, const char *phrase) {
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rc = sipMsgGetValue(rsp, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  if (rc != sipRtn_OK) return rc;
  if (line.choice != SipStartLineValue_mResponse_chosen) return sipRtn_BadArg;
  if (code != 0) line.u.mResponse.mStatusCode = code;
  if (phrase != nullptr)
    snprintf(line.u.mResponse.mReason, sizeof(line.u.mResponse.mReason), "%s", phrase);
  return sipMsgChgValue(rsp, sipMsgPDU_StartLine, &line, sizeof(line), 0);
}
