// The table of the fixed fields a peer's values fill, and the measures of a message against it.
#include "sip/SipCom/SipPeerLimit.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUriUser.h"

using namespace sippeer;

namespace {

constexpr uint32_t kDlgPaths = sipPeerPath_AnyRequest | sipPeerPath_Provisional | sipPeerPath_Final;
constexpr uint32_t kCall = sipPeerPath_Request;
constexpr uint32_t kReg = sipPeerPath_Register;
constexpr uint32_t kAny = sipPeerPath_AnyRequest;
using M = SipPeerMeasure;

}  // namespace

const SipPeerLimit kSipPeerLimits[static_cast<size_t>(SipPeerField::count_)] = {
    {"SipDlgCTX", "mCallID", kDlgCallId, kDlgCallId - 1, M::text, "Call-ID", nullptr, kDlgPaths,
     "Call-ID Too Long (%u octets at most)", SipPeerBy::layer},
    {"SipDlgCTX", "mLocalTag, mRemoteTag", kDlgTag, kDlgTag - 1, M::tag, "From", nullptr,
     kDlgPaths, "From Tag Too Long (%u octets at most)", SipPeerBy::layer},
    {"SipDlgCTX", "mLocalTag, mRemoteTag", kDlgTag, kDlgTag - 1, M::tag, "To", nullptr, kDlgPaths,
     "To Tag Too Long (%u octets at most)", SipPeerBy::layer},
    // This node's own entry is added to a request that makes a dialog; a callee's answer holds
    // it already.
    {"SipDlgCTX", "mRouteSet", kDlgRoutes, kDlgRoutes - 1, M::count, "Record-Route", nullptr,
     kAny, "Too Many Record-Route Entries (%u at most)", SipPeerBy::layer},
    {"SipDlgCTX", "mRouteSet", kDlgRoutes, kDlgRoutes, M::count, "Record-Route", nullptr,
     sipPeerPath_Provisional | sipPeerPath_Final, "Too Many Record-Route Entries (%u at most)",
     SipPeerBy::layer},
    {"SipDlgCTX", "mRouteSet[]", kDlgUri, kDlgUri - 1, M::entry, "Record-Route", nullptr, kDlgPaths,
     "Record-Route Entry Too Long (%u octets at most)", SipPeerBy::layer},
    // Each entry is read as a URI, the next hop's among them: its host must fit the message
    // model's record (sipPastRecvLimits asks this row).
    {"SipHost", "mValue", kUriHost, kUriHost - 1, M::entryHost, "Record-Route", nullptr,
     kDlgPaths, "Record-Route Host Too Long (%u octets at most)", SipPeerBy::layer},
    {"SipTrsMsgInfo", "mVias", kTrsVias, kTrsVias, M::allWithNul, "Via", nullptr,
     sipPeerPath_AnyRequest, "Via Too Long (%u octets at most)", SipPeerBy::table},
    {"SipRegBindCtx", "sipCallId", kRegCallId, kRegCallId - 1, M::text, "Call-ID", nullptr, kReg,
     "Call-ID Too Long (%u octets at most)", SipPeerBy::table},
    {"SipRegBindCtx", "contact", kRegContact, kRegContact - 1, M::text, "Contact", nullptr, kReg,
     "Contact Too Long (%u octets at most)", SipPeerBy::table},
    {"SipRegBindCtx", "canContact", kRegKey, kRegKey - 1, M::canonicalPort, "Contact", nullptr,
     kReg, "Contact URI Too Long (%u octets at most)", SipPeerBy::table},
    {"SipRegBindCtx", "aor", kRegKey, kRegKey - 1, M::canonical, "To", nullptr, kReg,
     "To URI Too Long (%u octets at most)", SipPeerBy::table},
    // The served user's calls carry it in the routing messages.
    {"T_addrInfo", "mUserInfo", kAddrUser, kAddrUser - 1, M::user, "To", nullptr, kReg,
     "To User Too Long (%u octets at most)", SipPeerBy::table},
    {"SipRegBindCtx", "prid", kRegKey, kRegKey - 1, M::authUser, "Authorization", nullptr, kReg,
     "Authorization Username Too Long (%u octets at most)", SipPeerBy::table},
    {"SipRegBindCtx", "pathList", kRegPathList, kRegPathList - 1, M::list, "Path", nullptr, kReg,
     "Path Too Long (%u octets at most)", SipPeerBy::table},
    // Each entry becomes a Route value of the requests to the user.
    {"SipDlgCTX", "mRouteSet[]", kDlgUri, kDlgUri - 1, M::entry, "Path", nullptr, kReg,
     "Path Entry Too Long (%u octets at most)", SipPeerBy::table},
    // The first Route value of a request to the user names its next hop, read as a URI.
    {"SipHost", "mValue", kUriHost, kUriHost - 1, M::entryHost, "Path", nullptr, kReg,
     "Path Host Too Long (%u octets at most)", SipPeerBy::table},
    {"SipTrsMsgInfo", "mRoute", kTrsRoutes, kTrsRoutes, M::count, "Path", nullptr, kReg,
     "Too Many Path Entries (%u at most)", SipPeerBy::table},
    {"BcmSRegCTX", "mICID", kIcid, kIcid - 1, M::param, "P-Charging-Vector", "icid-value", kReg,
     "P-Charging-Vector icid-value Too Long (%u octets at most)", SipPeerBy::table},
    // A call's or transaction's charging key, passed on to the callee and into its records.
    {"BcmSCallCTX, BcmSTrCTX", "mICID", kIcid, kIcid - 1, M::param, "P-Charging-Vector",
     "icid-value", kCall, "P-Charging-Vector icid-value Too Long (%u octets at most)", SipPeerBy::table},
    {"BcmScscfSubs", "mICID", kIcid, kIcid - 1, M::param, "P-Charging-Vector", "icid-value",
     sipPeerPath_Subscribe, "P-Charging-Vector icid-value Too Long (%u octets at most)", SipPeerBy::table},
    {"CSCF_Tran_RQ", "mCdAddr.mUserInfo", kAddrUser, kAddrUser - 1, M::user, "Request-URI",
     nullptr, kCall, "Request-URI User Too Long (%u octets at most)", SipPeerBy::table},
    {"CSCF_Tran_RQ", "mCgAddr.mUserInfo", kAddrUser, kAddrUser - 1, M::user, "From", nullptr,
     kCall, "From User Too Long (%u octets at most)", SipPeerBy::table},
    {"SipCallCtx", "fromCanUri", kCallUri, kCallUri - 1, M::canonical, "From", nullptr, kCall,
     "From URI Too Long (%u octets at most)", SipPeerBy::table},
    // The dialog's parties, written again into each request it makes (its BYE among them).
    {"SipDlgCTX", "mRemoteURI, mLocalURI", kDlgUri, kDlgUri - 1, M::uri, "From", nullptr,
     kCall | sipPeerPath_Subscribe, "From URI Too Long (%u octets at most)", SipPeerBy::table},
    {"SipDlgCTX", "mLocalURI, mRemoteURI", kDlgUri, kDlgUri - 1, M::uri, "To", nullptr,
     kCall | sipPeerPath_Subscribe, "To URI Too Long (%u octets at most)", SipPeerBy::table},
    // The message model's records of a URI and a Via.
    {"SipUri", "mDisplayName", kUriText, kUriText - 1, M::displayName, "From", nullptr, kAny,
     "From Display Name Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipUri", "mDisplayName", kUriText, kUriText - 1, M::displayName, "To", nullptr, kAny,
     "To Display Name Too Long (%u octets at most)", SipPeerBy::decoder},
    // A dialog keeps the Contact's URI alone: a request that makes one is not refused for it.
    {"SipUri", "mDisplayName", kUriText, kUriText - 1, M::displayName, "Contact", nullptr,
     kAny & ~kCall, "Contact Display Name Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipUri", "mUserInfo", kUriText, kUriText - 1, M::userInfo, "Request-URI", nullptr, kAny,
     "Request-URI User Info Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipUri", "mUserInfo", kUriText, kUriText - 1, M::userInfo, "From", nullptr, kAny,
     "From User Info Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipUri", "mUserInfo", kUriText, kUriText - 1, M::userInfo, "To", nullptr, kAny,
     "To User Info Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipUri", "mUserInfo", kUriText, kUriText - 1, M::userInfo, "Contact", nullptr, kAny,
     "Contact User Info Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipHost", "mValue", kUriHost, kUriHost - 1, M::host, "Request-URI", nullptr, kAny,
     "Request-URI Host Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipHost", "mValue", kUriHost, kUriHost - 1, M::host, "From", nullptr, kAny,
     "From Host Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipHost", "mValue", kUriHost, kUriHost - 1, M::host, "To", nullptr, kAny,
     "To Host Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipHost", "mValue", kUriHost, kUriHost - 1, M::host, "Contact", nullptr, kAny,
     "Contact Host Too Long (%u octets at most)", SipPeerBy::decoder},
    {"SipViaValue", "mBranch", kUriText, kUriText - 1, M::param, "Via", "branch", kAny,
     "Via Branch Too Long (%u octets at most)", SipPeerBy::decoder},
    // The binding keeps the Contact's text whole; the registrar reads its value typed.
    {"FS_QStr", "value", kQuoted, kQuoted, M::param, "Contact", "+sip.instance", kReg,
     "Contact +sip.instance Too Long (%u octets at most)", SipPeerBy::decoder},
};

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

SipMsgHdrValue raw(SipMsgId msgId, const char *header, unsigned idx) {
  SipMsgHdrValue v = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, header, &v, idx) != sipRtn_OK || v.mValue == nullptr)
    return SipMsgHdrValue{nullptr, 0};
  return v;
}

unsigned countOf(SipMsgId msgId, const char *header) {
  unsigned n = 0;
  if (sipMsgGetHdrValueCount(msgId, header, &n) != sipRtn_OK) return 0;
  return n;
}

// The URI of the start line, or of the first From, To or Contact value; false when none.
bool uriOf(SipMsgId msgId, const char *header, SipUri *uri) {
  if (strcmp(header, "Request-URI") == 0) {
    static SipStartLineValue line;
    memset(&line, 0, sizeof(line));
    if (sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0) != sipRtn_OK ||
        line.choice != SipStartLineValue_mRequest_chosen)
      return false;
    *uri = line.u.mRequest.mUri;
    return true;
  }
  if (strcmp(header, "Contact") == 0) {
    static SipContactValue c;
    memset(&c, 0, sizeof(c));
    if (sipMsgGetValue(msgId, sipMsgPDU_Contact, &c, sizeof(c), 0) != sipRtn_OK || c.mSTAR)
      return false;
    *uri = c.mUri;
    return true;
  }
  static SipFromTo ft;
  memset(&ft, 0, sizeof(ft));
  const SipMsgPDU pdu = strcmp(header, "From") == 0 ? sipMsgPDU_From : sipMsgPDU_To;
  if (sipMsgGetValue(msgId, pdu, &ft, sizeof(ft), 0) != sipRtn_OK) return false;
  *uri = ft.mUri;
  return true;
}

size_t userLen(const SipUri &uri) {
  switch (uri.mScheme) {
    case sipUriScheme_tel:
      return strnlen(uri.mAddress.mHost.mValue, sizeof(uri.mAddress.mHost.mValue));
    case sipUriScheme_sip:
    case sipUriScheme_sips:
    case sipUriScheme_pres:
    case sipUriScheme_im:
      return sipUriUserLen(uri.mUserInfo, strnlen(uri.mUserInfo, sizeof(uri.mUserInfo)));
    default:
      return 0;
  }
}

// The value of parameter name in a list of parameters separated by sep (';' or ','), as
// written; the list may begin with a parameter or with text before the first separator.
SipMsgHdrValue paramOf(SipMsgHdrValue v, const char *name, char sep, bool fromStart) {
  const size_t nameLen = strlen(name);
  size_t p = 0;
  const size_t len = v.mLength;
  const char *t = v.mValue;
  bool atParam = fromStart;
  while (p <= len) {
    size_t e = p;
    bool quoted = false;
    for (; e < len && (quoted || t[e] != sep); ++e) {
      if (t[e] == '\\' && quoted)
        ++e;
      else if (t[e] == '"')
        quoted = !quoted;
    }
    if (e > len) e = len;
    if (atParam) {
      size_t n = p;
      while (n < e && blank(t[n])) ++n;
      if (e - n > nameLen && strncasecmp(t + n, name, nameLen) == 0) {
        size_t q = n + nameLen;
        while (q < e && blank(t[q])) ++q;
        if (q < e && t[q] == '=') {
          ++q;
          return sipMsgTrim(SipMsgHdrValue{const_cast<char *>(t + q), static_cast<uint32_t>(e - q)});
        }
      }
    }
    atParam = true;
    p = e + 1;
  }
  return SipMsgHdrValue{nullptr, 0};
}

// A quoted value's text between its quotes as written, its quoted pairs two octets each: the
// records keep it so and write it on so.
size_t unquotedLen(SipMsgHdrValue v) {
  if (v.mLength < 2 || v.mValue[0] != '"' || v.mValue[v.mLength - 1] != '"') return v.mLength;
  return v.mLength - 2;
}

// The URI of the start line, or of the first value of header, as written: inside a
// name-addr's <>, an addr-spec up to its parameters. Empty when none.
SipMsgHdrValue uriText(SipMsgId msgId, const char *header) {
  if (strcmp(header, "Request-URI") == 0) {
    // The method, a blank, the URI, a blank, the version.
    SipMsgHdrValue line = raw(msgId, "StartLine", 0);
    size_t b = 0;
    while (b < line.mLength && line.mValue[b] != ' ') ++b;
    while (b < line.mLength && line.mValue[b] == ' ') ++b;
    size_t e = b;
    while (e < line.mLength && !blank(line.mValue[e])) ++e;
    return SipMsgHdrValue{line.mValue + b, static_cast<uint32_t>(e - b)};
  }
  return sipMsgUriAsWritten(raw(msgId, header, 0));
}

}  // namespace

SipMsgHdrValue sipMsgUriAsWritten(SipMsgHdrValue value) {
  const SipMsgHdrValue v = sipMsgTrim(value);
  const char *t = v.mValue;
  size_t b = 0, e = v.mLength;
  if (t == nullptr) return SipMsgHdrValue{nullptr, 0};
  if (e > 0 && t[0] == '"') {
    size_t q = 1;
    while (q < e && t[q] != '"') q += t[q] == '\\' ? 2 : 1;
    b = q + 1 < e ? q + 1 : e;
  }
  // A name-addr's '<' comes before any ';': one after it is inside an addr-spec's parameter.
  const char *semi0 = b < e ? static_cast<const char *>(memchr(t + b, ';', e - b)) : nullptr;
  const size_t upTo = semi0 != nullptr ? static_cast<size_t>(semi0 - t) : e;
  const char *lt = b < upTo ? static_cast<const char *>(memchr(t + b, '<', upTo - b)) : nullptr;
  if (lt != nullptr) {
    b = static_cast<size_t>(lt - t) + 1;
    const char *gt = static_cast<const char *>(memchr(t + b, '>', e - b));
    if (gt != nullptr) e = static_cast<size_t>(gt - t);
  } else {
    b = 0;
    const char *semi = static_cast<const char *>(memchr(t, ';', e));
    if (semi != nullptr) e = static_cast<size_t>(semi - t);
  }
  return sipMsgTrim(SipMsgHdrValue{const_cast<char *>(t + b), static_cast<uint32_t>(e - b)});
}

namespace {

// An octet the message model takes into a URI's user info (not '<', '>', '@' nor a blank).
bool uriUserInfoOctet(unsigned char c) {
  return (c >= 0x21 && c <= 0x3B) || c == '=' || c == '?' || c >= 0x41;
}

// The user info (before the first '@') and the host of a URI as written; a tel URI's number is
// its host, as the message model keeps it.
void uriParts(SipMsgHdrValue uri, size_t *userInfo, size_t *host) {
  *userInfo = *host = 0;
  const char *t = uri.mValue;
  const size_t len = uri.mLength;
  const char *colon = t != nullptr ? static_cast<const char *>(memchr(t, ':', len)) : nullptr;
  if (colon == nullptr) return;
  size_t b = static_cast<size_t>(colon - t) + 1;
  // The user info is the run the message model reads as one when a '@' ends it: a user may
  // hold ';' and '?' (RFC 3261 user-unreserved), so a parameter's ';' does not end the search.
  size_t end = b;
  while (end < len && uriUserInfoOctet(static_cast<unsigned char>(t[end]))) ++end;
  if (end < len && t[end] == '@') {
    *userInfo = end - b;
    b = end + 1;
  }
  if (b < len && t[b] == '[') {
    const char *close = static_cast<const char *>(memchr(t + b, ']', len - b));
    *host = close != nullptr ? static_cast<size_t>(close - t) - b - 1 : len - b - 1;
    return;
  }
  size_t e = b;
  while (e < len && t[e] != ':' && t[e] != ';' && t[e] != '?') ++e;
  *host = e - b;
}

bool nameAddrHeader(const char *h) {
  return strcmp(h, "Contact") == 0 || strcmp(h, "From") == 0 || strcmp(h, "To") == 0;
}

// The header's parameters of a name-addr or addr-spec value: what follows its URI as written,
// after a name-addr's '>' or from an addr-spec's first ';'.
SipMsgHdrValue hdrParams(SipMsgHdrValue v) {
  const SipMsgHdrValue uri = sipMsgUriAsWritten(v);
  if (uri.mValue == nullptr || v.mValue == nullptr) return SipMsgHdrValue{nullptr, 0};
  const char *end = uri.mValue + uri.mLength;
  const char *stop = v.mValue + v.mLength;
  if (end < stop && *end == '>') ++end;
  return SipMsgHdrValue{const_cast<char *>(end), static_cast<uint32_t>(stop - end)};
}

size_t displayNameLen(SipMsgHdrValue v) {
  if (v.mValue == nullptr) return 0;
  v = sipMsgTrim(v);
  if (v.mLength > 0 && v.mValue[0] == '"') {
    size_t q = 1;
    while (q < v.mLength && v.mValue[q] != '"') q += v.mValue[q] == '\\' ? 2 : 1;
    return (q < v.mLength ? q : v.mLength) - 1;
  }
  // The words before the '<' of a name-addr; an addr-spec has no display name.
  const char *lt = static_cast<const char *>(memchr(v.mValue, '<', v.mLength));
  if (lt == nullptr) return 0;
  size_t e = static_cast<size_t>(lt - v.mValue);
  while (e > 0 && blank(v.mValue[e - 1])) --e;
  return e;
}

}  // namespace

size_t sipMsgUriHostLen(SipMsgHdrValue value) {
  size_t userInfo = 0, host = 0;
  uriParts(sipMsgUriAsWritten(value), &userInfo, &host);
  return host;
}

size_t sipPeerMeasure(SipMsgId msgId, const SipPeerLimit &row) {
  const char *h = row.mHeader;
  switch (row.mMeasure) {
    case M::text:
      return sipMsgTrim(raw(msgId, h, 0)).mLength;
    case M::tag: {
      const SipMsgHdrValue v = raw(msgId, h, 0);
      size_t at = 0, tag = 0, tagLen = 0;
      return sipMsgTagOf(v.mValue, v.mLength, &at, &tag, &tagLen) ? tagLen : 0;
    }
    case M::count:
      return countOf(msgId, h);
    case M::entry:
    case M::list:
    case M::allWithNul: {
      const unsigned n = countOf(msgId, h);
      size_t most = 0, sum = 0;
      for (unsigned i = 0; i < n; ++i) {
        const SipMsgHdrValue v = raw(msgId, h, i);
        const size_t len = row.mMeasure == M::entry ? sipMsgTrim(v).mLength : v.mLength;
        if (len > most) most = len;
        sum += len + (row.mMeasure == M::allWithNul ? 1 : 0) + (row.mMeasure == M::list && i ? 2 : 0);
      }
      return row.mMeasure == M::entry ? most : sum;
    }
    case M::entryHost: {
      const unsigned n = countOf(msgId, h);
      size_t most = 0;
      for (unsigned i = 0; i < n; ++i) {
        const size_t host = sipMsgUriHostLen(raw(msgId, h, i));
        if (host > most) most = host;
      }
      return most;
    }
    case M::user:
    case M::canonical:
    case M::canonicalPort: {
      static SipUri uri;
      memset(&uri, 0, sizeof(uri));
      if (!uriOf(msgId, h, &uri)) return 0;
      if (row.mMeasure == M::user) return userLen(uri);
      static char key[2048];
      unsigned len = 0;
      if (sipMsgEncodeSipUri2Canonical(&uri, key, sizeof(key), &len,
                                       row.mMeasure == M::canonicalPort ? uTrue : uFalse) !=
          sipRtn_OK)
        return 0;
      return len;
    }
    case M::param: {
      if (!nameAddrHeader(h)) return unquotedLen(paramOf(raw(msgId, h, 0), row.mParam, ';', true));
      // The header's own parameters of each value, the longest: a parameter of the same name
      // inside the URI is the URI's, not the header's (a Contact's feature tags, RFC 3840).
      const unsigned n = countOf(msgId, h);
      size_t most = 0;
      for (unsigned i = 0; i < n; ++i) {
        const size_t len = unquotedLen(sipMsgHdrParam(raw(msgId, h, i), row.mParam));
        if (len > most) most = len;
      }
      return most;
    }
    case M::authUser: {
      // The scheme, a blank, then the parameters separated by commas.
      SipMsgHdrValue v = sipMsgTrim(raw(msgId, h, 0));
      size_t s = 0;
      while (s < v.mLength && !blank(v.mValue[s])) ++s;
      const SipMsgHdrValue rest{v.mValue + s, static_cast<uint32_t>(v.mLength - s)};
      return v.mValue == nullptr ? 0 : unquotedLen(paramOf(rest, "username", ',', true));
    }
    case M::displayName:
      return displayNameLen(raw(msgId, h, 0));
    case M::uri:
      return uriText(msgId, h).mLength;
    case M::userInfo:
    case M::host: {
      size_t userInfo = 0, host = 0;
      uriParts(uriText(msgId, h), &userInfo, &host);
      return row.mMeasure == M::userInfo ? userInfo : host;
    }
  }
  return 0;
}

SipMsgHdrValue sipMsgHdrParamsAsWritten(SipMsgHdrValue value) { return hdrParams(value); }

SipMsgHdrValue sipMsgHdrParam(SipMsgHdrValue value, const char *name) {
  if (name == nullptr) return SipMsgHdrValue{nullptr, 0};
  return paramOf(hdrParams(value), name, ';', false);
}

SipMsgHdrValue sipMsgUriParam(SipMsgHdrValue uri, const char *name) {
  const char *t = uri.mValue;
  if (t == nullptr || name == nullptr) return SipMsgHdrValue{nullptr, 0};
  size_t end = 0;
  while (end < uri.mLength && t[end] != '?') ++end;
  const char *at = static_cast<const char *>(memchr(t, '@', end));
  size_t p = at != nullptr ? static_cast<size_t>(at - t) + 1 : 0;
  const size_t nameLen = strlen(name);
  while (p < end) {
    const char *semi = static_cast<const char *>(memchr(t + p, ';', end - p));
    if (semi == nullptr) break;
    const size_t b = static_cast<size_t>(semi - t) + 1;
    size_t e = b;
    while (e < end && t[e] != ';') ++e;
    if (e - b >= nameLen && strncasecmp(t + b, name, nameLen) == 0 &&
        (e - b == nameLen || t[b + nameLen] == '='))
      return SipMsgHdrValue{const_cast<char *>(t + b), static_cast<uint32_t>(e - b)};
    p = e;
  }
  return SipMsgHdrValue{nullptr, 0};
}

uint32_t sipPeerPathOf(SipMsgId msgId) {
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) return 0;
  if (code != 0) return code < 200 ? sipPeerPath_Provisional : sipPeerPath_Final;
  switch (method) {
    case sipMethod_REGISTER:
      return sipPeerPath_Register;
    case sipMethod_SUBSCRIBE:
      return sipPeerPath_Subscribe;
    case sipMethod_NOTIFY:
      return sipPeerPath_Notify;
    default:
      break;
  }
  const SipMsgHdrValue to = raw(msgId, "To", 0);
  size_t at = 0, tag = 0, tagLen = 0;
  return sipMsgTagOf(to.mValue, to.mLength, &at, &tag, &tagLen) ? sipPeerPath_InDialog
                                                                 : sipPeerPath_Request;
}

const SipPeerLimit *sipPeerPastLimits(SipMsgId msgId, uint32_t path, char *why, size_t whyLen) {
  if (why == nullptr || whyLen == 0) return nullptr;
  why[0] = '\0';
  // A value the message model cannot read at all is named by its record first.
  for (const SipPeerBy by : {SipPeerBy::decoder, SipPeerBy::table})
    for (const SipPeerLimit &row : kSipPeerLimits) {
      if (row.mBy != by || (row.mPaths & path) == 0) continue;
      if (sipPeerMeasure(msgId, row) <= row.mMax) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      snprintf(why, whyLen, row.mPhrase, row.mMax);
#pragma GCC diagnostic pop
      return &row;
    }
  return nullptr;
}

const SipPeerLimit *sipPeerPastDecoder(SipMsgId msgId, char *why, size_t whyLen) {
  if (why == nullptr || whyLen == 0) return nullptr;
  why[0] = '\0';
  // A start line that does not read has no path: every request path's rows then.
  uint32_t path = sipPeerPathOf(msgId);
  if (path == 0) path = sipPeerPath_AnyRequest;
  for (const SipPeerLimit &row : kSipPeerLimits) {
    if (row.mBy != SipPeerBy::decoder || (row.mPaths & path) == 0 ||
        sipPeerMeasure(msgId, row) <= row.mMax)
      continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(why, whyLen, row.mPhrase, row.mMax);
#pragma GCC diagnostic pop
    return &row;
  }
  return nullptr;
}

bool sipMsgListValue(const char *list, size_t len, size_t *at, SipMsgHdrValue *value) {
  while (*at < len) {
    // One value: up to a comma outside quotes and angle brackets.
    size_t p = *at, e = p;
    bool quoted = false, angled = false;
    for (; e < len && (quoted || angled || list[e] != ','); ++e) {
      if (quoted && list[e] == '\\')
        ++e;
      else if (list[e] == '"')
        quoted = !quoted;
      else if (!quoted && list[e] == '<')
        angled = true;
      else if (!quoted && list[e] == '>')
        angled = false;
    }
    if (e > len) e = len;
    *at = e + 1;
    *value = sipMsgTrim(SipMsgHdrValue{const_cast<char *>(list + p), static_cast<uint32_t>(e - p)});
    if (value->mLength != 0) return true;
  }
  return false;
}

SipRtn sipMsgAddHdrList(SipMsgId msgId, const char *header, const char *list, size_t len,
                        Boolean toLast) {
  SipMsgHdrValue vals[kSipMsgHdrListMax];
  size_t n = 0, at = 0;
  for (SipMsgHdrValue v; sipMsgListValue(list, len, &at, &v);) {
    if (n == kSipMsgHdrListMax) return sipRtn_ResourceLimit;
    vals[n++] = v;
  }
  // In front of the header's values, the first of the list first.
  for (size_t i = 0; i < n; ++i) {
    const SipRtn rc =
        sipMsgAddHdrValue(msgId, header, toLast ? vals[i] : vals[n - 1 - i], toLast);
    if (rc != sipRtn_OK) return rc;
  }
  return sipRtn_OK;
}
