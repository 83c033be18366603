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
using M = SipPeerMeasure;

}  // namespace

const SipPeerLimit kSipPeerLimits[static_cast<size_t>(SipPeerField::count_)] = {
    {"SipDlgCTX", "mCallID", kDlgCallId, kDlgCallId - 1, M::text, "Call-ID", nullptr, kDlgPaths,
     "Call-ID Too Long (%u octets at most)", true},
    {"SipDlgCTX", "mLocalTag, mRemoteTag", kDlgTag, kDlgTag - 1, M::tag, "From", nullptr,
     kDlgPaths, "From Tag Too Long (%u octets at most)", true},
    {"SipDlgCTX", "mLocalTag, mRemoteTag", kDlgTag, kDlgTag - 1, M::tag, "To", nullptr, kDlgPaths,
     "To Tag Too Long (%u octets at most)", true},
    // This node's own entry is added to a request that makes a dialog.
    {"SipDlgCTX", "mRouteSet", kDlgRoutes, kDlgRoutes - 1, M::count, "Record-Route", nullptr,
     kDlgPaths, "Too Many Record-Route Entries (%u at most)", true},
    {"SipDlgCTX", "mRouteSet[]", kDlgUri, kDlgUri - 1, M::entry, "Record-Route", nullptr, kDlgPaths,
     "Record-Route Entry Too Long (%u octets at most)", true},
    {"SipTrsMsgInfo", "mVias", kTrsVias, kTrsVias, M::allWithNul, "Via", nullptr,
     sipPeerPath_AnyRequest, "Via Too Long (%u octets at most)", false},
    {"SipRegBindCtx", "sipCallId", kRegCallId, kRegCallId - 1, M::text, "Call-ID", nullptr, kReg,
     "Call-ID Too Long (%u octets at most)", false},
    {"SipRegBindCtx", "contact", kRegContact, kRegContact - 1, M::text, "Contact", nullptr, kReg,
     "Contact Too Long (%u octets at most)", false},
    {"SipRegBindCtx", "canContact", kRegKey, kRegKey - 1, M::canonicalPort, "Contact", nullptr,
     kReg, "Contact URI Too Long (%u octets at most)", false},
    {"SipRegBindCtx", "aor", kRegKey, kRegKey - 1, M::canonical, "To", nullptr, kReg,
     "To URI Too Long (%u octets at most)", false},
    // The served user's calls carry it in the routing messages.
    {"T_addrInfo", "mUserInfo", kAddrUser, kAddrUser - 1, M::user, "To", nullptr, kReg,
     "To User Too Long (%u octets at most)", false},
    {"SipRegBindCtx", "prid", kRegKey, kRegKey - 1, M::authUser, "Authorization", nullptr, kReg,
     "Authorization Username Too Long (%u octets at most)", false},
    {"SipRegBindCtx", "pathList", kRegPathList, kRegPathList - 1, M::list, "Path", nullptr, kReg,
     "Path Too Long (%u octets at most)", false},
    // Each entry becomes a Route value of the requests to the user.
    {"SipDlgCTX", "mRouteSet[]", kDlgUri, kDlgUri - 1, M::entry, "Path", nullptr, kReg,
     "Path Entry Too Long (%u octets at most)", false},
    {"SipTrsMsgInfo", "mRoute", kTrsRoutes, kTrsRoutes, M::count, "Path", nullptr, kReg,
     "Too Many Path Entries (%u at most)", false},
    {"BcmSRegCTX", "mICID", kIcid, kIcid - 1, M::param, "P-Charging-Vector", "icid-value", kReg,
     "P-Charging-Vector icid-value Too Long (%u octets at most)", false},
    // A call's or transaction's charging key, passed on to the callee and into its records.
    {"BcmSCallCTX, BcmSTrCTX", "mICID", kIcid, kIcid - 1, M::param, "P-Charging-Vector",
     "icid-value", kCall, "P-Charging-Vector icid-value Too Long (%u octets at most)", false},
    {"BcmScscfSubs", "mICID", kIcid, kIcid - 1, M::param, "P-Charging-Vector", "icid-value",
     sipPeerPath_Subscribe, "P-Charging-Vector icid-value Too Long (%u octets at most)", false},
    {"CSCF_Tran_RQ", "mCdAddr.mUserInfo", kAddrUser, kAddrUser - 1, M::user, "Request-URI",
     nullptr, kCall, "Request-URI User Too Long (%u octets at most)", false},
    {"CSCF_Tran_RQ", "mCgAddr.mUserInfo", kAddrUser, kAddrUser - 1, M::user, "From", nullptr,
     kCall, "From User Too Long (%u octets at most)", false},
    {"SipCallCtx", "fromCanUri", kCallUri, kCallUri - 1, M::canonical, "From", nullptr, kCall,
     "From URI Too Long (%u octets at most)", false},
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

size_t unquotedLen(SipMsgHdrValue v) {
  if (v.mLength < 2 || v.mValue[0] != '"' || v.mValue[v.mLength - 1] != '"') return v.mLength;
  size_t n = 0;
  for (size_t i = 1; i + 1 < v.mLength; ++i, ++n)
    if (v.mValue[i] == '\\') ++i;
  return n;
}

}  // namespace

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
    case M::param:
      return unquotedLen(paramOf(raw(msgId, h, 0), row.mParam, ';', true));
    case M::authUser: {
      // The scheme, a blank, then the parameters separated by commas.
      SipMsgHdrValue v = sipMsgTrim(raw(msgId, h, 0));
      size_t s = 0;
      while (s < v.mLength && !blank(v.mValue[s])) ++s;
      const SipMsgHdrValue rest{v.mValue + s, static_cast<uint32_t>(v.mLength - s)};
      return v.mValue == nullptr ? 0 : unquotedLen(paramOf(rest, "username", ',', true));
    }
  }
  return 0;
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
  for (const SipPeerLimit &row : kSipPeerLimits) {
    if (row.mByLayer || (row.mPaths & path) == 0) continue;
    if (sipPeerMeasure(msgId, row) <= row.mMax) continue;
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
