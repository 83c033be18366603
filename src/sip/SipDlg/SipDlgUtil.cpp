/*
 * Supplies the dialog code with bounded field copies, id packing, message keys, URI text, usage
 * bindings and printable forms of its types. The fixed-size char fields of a record are written
 * through one copy routine that cuts and terminates, so the other code can treat them as strings.
 * URI lists are joined with commas and split again by a matching pair of functions. The printable
 * forms fall back on a static buffer inside each function when the caller passes none, so such a
 * result holds only until the next call and must not be shared between threads.
 */
#include "sip/SipDlg/SipDlgUtil.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgMsg.h"
#include "sip/SipDlg/SipDlgText.h"

namespace {

// The value is printed as unsigned, so -1 shows as unknown(4294967295), which still fits the 32
// bytes. The caller owns the buffer and decides how long the text lives.
const char *unknownName(char (&buff)[32], int32_t value) {
  snprintf(buff, sizeof(buff), "unknown(%u)", static_cast<unsigned>(value));
  return buff;
}

}  // namespace

// The source needs no terminator within srcSize, and a null source empties the field. A longer
// text is cut: ten characters into a field of 8 leave seven and a terminator. Bytes after the
// terminator keep their old content, and the two areas must not overlap.
void sipDlgUtilCopyField(char *dst, uint32_t dstSize, const char *src, uint32_t srcSize) {
  if (dst == nullptr || dstSize == 0) return;
  size_t n = src == nullptr ? 0 : strnlen(src, srcSize);
  if (n > dstSize - 1) n = dstSize - 1;
  if (n > 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

// ---- ids ----

SipDlgId sipDlgUtilMakeDlgId(unsigned char clusterId, uint32_t id, unsigned char instId) {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  // From the top the id holds 8 bits of cluster, 8 of instance, the low 16 bits of the seconds and
  // the 32-bit id. Cluster 1, instance 2, seconds 0x12345678 and id 5 give 0x0102567800000005. The
  // time part tells apart two uses of the same id, though it repeats after 65536 seconds, about 18
  // hours.
  SipDlgId dlgId = (static_cast<uint64_t>(clusterId) << 56) |
                   (static_cast<uint64_t>(instId) << 48) |
                   ((static_cast<uint64_t>(tv.tv_sec) & 0xFFFFu) << 32) | id;
  ULOG(LIBPS, INFO, "dlgId value(0x%lx/%lu) created", static_cast<unsigned long>(dlgId),
       static_cast<unsigned long>(dlgId));
  return dlgId;
}

// This and the two getters below undo the packing, so their shifts and masks must change together
// with it.
uint32_t sipDlgUtilGetUID(SipDlgId dlgId) { return static_cast<uint32_t>(dlgId & 0xFFFFFFFFu); }
unsigned char sipDlgUtilGetInstId(SipDlgId dlgId) {
  return static_cast<unsigned char>((dlgId >> 48) & 0xFF);
}
unsigned char sipDlgUtilGetClustId(SipDlgId dlgId) {
  return static_cast<unsigned char>((dlgId >> 56) & 0xFF);
}

// ---- the key of a message ----

SipRtn sipDlgUtilGetDlgKey(SipMsgId msgId, SipDlgKey *key, Boolean isSend) {
  static const char *fn = "sipDlgUtilGetDlgKey";
  if (key == nullptr) {
    ULOG(LIBPS, MIN, "<%s> %s is null", fn, "key");
    return sipRtn_BadArg;
  }
  // Fields not reached before an error stay zero, but those already read remain. A key is complete
  // only when the function returns OK.
  memset(key, 0, sizeof(*key));
  SipMsgType type;
  SipRtn rc = sipMsgGetMsgType(msgId, &type);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> get type from msg(%u) fail. err(%u:%s)", fn,
         static_cast<unsigned>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  rc = sipDlgMsgGetCallID(msgId, key->mCallID, sizeof(key->mCallID));
  if (rc != sipRtn_OK) return rc;
  // The local tag is this node's: From of what it sends as a request or receives as a response.
  bool localIsFrom = (isSend == uTrue) == (type == sipMsgType_Request);
  // For a received request the two comparisons differ, so From fills the remote tag and To the
  // local one. For a received response both are false and therefore equal, and From fills the
  // local tag.
  char *fromTag = localIsFrom ? key->mLocalTag : key->mRemoteTag;
  char *toTag = localIsFrom ? key->mRemoteTag : key->mLocalTag;
  rc = sipDlgMsgGetFrom(msgId, nullptr, 0, fromTag, kSipDlgTagLen);
  if (rc != sipRtn_OK) return rc;
  rc = sipDlgMsgGetTo(msgId, nullptr, 0, toTag, kSipDlgTagLen);
  if (rc != sipRtn_OK) return rc;
  rc = sipDlgMsgGetRoute(msgId, key->mRoute, &key->mRouteNum, maxRouteNum);
  if (rc != sipRtn_OK) {
    // A failed read may have filled some entries, so list and count are cleared together and stay
    // in agreement.
    memset(key->mRoute, 0, sizeof(key->mRoute));
    key->mRouteNum = 0;
    return rc;
  }
  if (g_logLev & ulog::DEB3) {
    ULOG(LIBPS, DEB3, "<%s> msgId(%u) Key(%s)", fn, static_cast<unsigned>(msgId),
         STR_SipDlgKey(key, nullptr, 0));
  }
  return sipRtn_OK;
}

// ---- URI strings ----

const char *sipDlgUtilMakeStr(SipUri *uri) {
  // The text sits in one buffer shared by all calls, so it must be used or copied before the next
  // one. A failure returns an empty string rather than null.
  static char sBuff[1024];
  unsigned len = 0;
  sBuff[0] = '\0';
  if (uri == nullptr || sipMsgEncodeSipUri(uri, sBuff, sizeof(sBuff), &len) != sipRtn_OK) {
    char dump[1024];
    ULOG(LIBPS, MIN, "<%s> : %s makek string fail", "sipDlgUtilMakeStr",
         uri == nullptr ? "null" : STR_SipUri(uri, dump, sizeof(dump)));
    sBuff[0] = '\0';
  }
  return sBuff;
}

// Cuts a From or To style value down to the part worth keeping, without header parameters. The
// value needs no terminator, as len bounds it. On false, out is left untouched.
bool sipDlgUtilNameAddr(const char *value, size_t len, char *out, size_t outLen) {
  if (value == nullptr || out == nullptr || outLen == 0) return false;
  std::string v(value, len);
  // A folded header can contain line breaks and tabs. Turning them into spaces lets the searches
  // below look for one kind of blank.
  for (char &c : v)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  const size_t b = v.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  // Staying at npos means that no angle bracket was found, which selects the addr-spec branch
  // further down.
  size_t lt = std::string::npos;
  if (v[b] == '"') {
    // A quoted display name ends at the first quote that no backslash escapes.
    size_t q = b + 1;
    while (q < v.size() && v[q] != '"') q += v[q] == '\\' ? 2 : 1;
    // A backslash as the last character moves q one past the end, so the test has to be >= rather
    // than ==.
    if (q >= v.size()) return false;
    lt = v.find_first_not_of(' ', q + 1);
    if (lt == std::string::npos || v[lt] != '<') return false;
  } else {
    lt = v.find('<', b);
  }
  std::string text;
  if (lt == std::string::npos) {
    // An addr-spec: what follows its first ';' is the header's.
    size_t e = v.find(';', b);
    // Steps back over blanks before the semicolon. In "sip:a ;tag=1" the semicolon is at 6, the
    // search starts at 5 and stops at 4, and the text is "sip:a".
    e = v.find_last_not_of(' ', e == std::string::npos ? v.size() - 1 : e - 1);
    text = v.substr(b, e - b + 1);
  } else {
    const size_t gt = v.find('>', lt);
    // An unclosed bracket or an empty pair holds no URI, so the value is refused.
    if (gt == std::string::npos || gt == lt + 1) return false;
    // Without a display name (or without room for it) the URI alone: the writer puts it in <>.
    text = lt > b && gt + 1 - b < outLen ? v.substr(b, gt + 1 - b) : v.substr(lt + 1, gt - lt - 1);
  }
  // One byte is needed for the terminator. A text that doesn't fit is refused whole, since a cut
  // URI would name something else.
  if (text.empty() || text.size() >= outLen) return false;
  memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return true;
}

// Writes back what sipDlgUtilNameAddr() kept. A bare URI gets its brackets again, so that the tag
// belongs to the header and not to the URI: sip:a with tag 7 becomes <sip:a>;tag=7. An empty text
// gets no brackets. kept must not be null, and output longer than outLen is cut.
void sipDlgUtilWriteNameAddr(const char *kept, const char *tag, char *out, size_t outLen) {
  const bool bare = kept[0] != '\0' && strchr(kept, '<') == nullptr;
  if (tag != nullptr && tag[0] != '\0')
    snprintf(out, outLen, bare ? "<%s>;tag=%s" : "%s;tag=%s", kept, tag);
  else
    snprintf(out, outLen, bare ? "<%s>" : "%s", kept);
}

// A null list or a count of zero adds nothing and still returns OK; only a missing output buffer
// is an error.
SipRtn sipDlgUtilMakeStr(uint32_t uriNum, const SipDlgURI *pURI, char *buff, uint32_t buffLen) {
  if (buff == nullptr || buffLen == 0) {
    ULOG(LIBPS, MIN, "<%s> : invalid arg. buff(%p) buffLen(%u)", "sipDlgUtilMakeStr",
         static_cast<void *>(buff), buffLen);
    return sipRtn_BadArg;
  }
  SipDlgOut out(buff, buffLen);
  for (uint32_t i = 0; pURI != nullptr && i < uriNum; ++i) {
    SipDlgField<kSipDlgUriLen> u(pURI[i]);
    out.add(i == 0 ? "%s" : ",%s", u.s);
  }
  return sipRtn_OK;
}

// Splits at the first uriNum - 1 commas, and the last entry takes all that remains. "a,b,c" with a
// count of 2 gives "a" and "b,c". A string with too few commas is refused, but the entries copied
// before that point stay written.
SipRtn sipDlgUtilDelimitURI(const char *string, uint32_t uriNum, SipDlgURI *pURI,
                            uint32_t buffNum) {
  static const char *fn = "sipDlgUtilDelimitURI";
  if (buffNum < uriNum) {
    ULOG(LIBPS, MIN, "<%s> : uriNum(%u) > buffNum(%u)", fn, uriNum, buffNum);
    return sipRtn_ResourceLimit;
  }
  // Has to come before the last copy, where uriNum - 1 would wrap for zero. It also lets an empty
  // list pass with null pointers.
  if (uriNum == 0) return sipRtn_OK;
  if (string == nullptr || pURI == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : invalid arg. string(%p) pURI(%p)", fn,
         static_cast<const void *>(string), static_cast<void *>(pURI));
    return sipRtn_BadArg;
  }
  const char *p = string;
  for (uint32_t i = 0; i + 1 < uriNum; ++i) {
    const char *comma = strchr(p, ',');
    if (comma == nullptr) {
      int err = errno;
      ULOG(LIBPS, MIN, "<%s> : invalid string(%s) uriNum(%u) err(%u:%s) ", fn, string, uriNum,
           static_cast<unsigned>(err), strerror(err));
      return sipRtn_BadArg;
    }
    // The distance to the comma bounds the copy, so the comma itself is left out and two commas in
    // a row give an empty entry.
    sipDlgUtilCopyField(pURI[i], kSipDlgUriLen, p, static_cast<uint32_t>(comma - p));
    p = comma + 1;
  }
  sipDlgUtilCopyField(pURI[uriNum - 1], kSipDlgUriLen, p, kSipDlgUriLen);
  return sipRtn_OK;
}

// ---- usage bindings ----

namespace {

// Only these two usages have fields in the record, so the None and Max values are refused along
// with unknown ones.
bool usageChecked(const char *fn, const SipDlgCTX *pDLG, SipDlgUsage usage) {
  if (pDLG == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : SipDlgCTX is NULL", fn);
    return false;
  }
  if (usage != sipDlgUsage_Call && usage != sipDlgUsage_Subscription) {
    ULOG(LIBPS, MIN, "<%s> : invalid %s", fn, STR_SipDlgUsage(usage));
    return false;
  }
  return true;
}

}  // namespace

// When the check fails the outputs are not written, so a caller should set them beforehand. Either
// output pointer may be null if that part isn't wanted.
void sipDlgGetUsageInfo(SipDlgCTX *pDLG, SipDlgUsage usage, Boolean *pBind, void **ppUsageInfo) {
  if (!usageChecked("sipDlgGetUsageInfo", pDLG, usage)) return;
  bool call = usage == sipDlgUsage_Call;
  if (pBind != nullptr) *pBind = call ? pDLG->mCallBind : pDLG->mSubsBind;
  if (ppUsageInfo != nullptr) {
    *ppUsageInfo = reinterpret_cast<void *>(
        static_cast<uintptr_t>(call ? pDLG->mCallUsage : pDLG->mSubsUsage));
  }
}

void sipDlgSetUsageInfo(SipDlgCTX *pDLG, SipDlgUsage usage, Boolean bind, void *usageInfo) {
  if (!usageChecked("sipDlgSetUsageInfo", pDLG, usage)) return;
  // The pointer is kept as a plain 64-bit number and turned back by sipDlgGetUsageInfo(). Nothing
  // here follows or frees it, so its lifetime stays with the caller.
  uint64_t value = reinterpret_cast<uintptr_t>(usageInfo);
  if (usage == sipDlgUsage_Call) {
    pDLG->mCallBind = bind;
    pDLG->mCallUsage = value;
  } else {
    pDLG->mSubsBind = bind;
    pDLG->mSubsUsage = value;
  }
}

// ---- text forms ----

const char *STR_SipDlgUsage(SipDlgUsage usage) {
  // The names are indexed by the enum value, so table, enum and range check must stay in step when
  // a value is added. The two tables below work the same way.
  static const char *const k[] = {"sipDlgUsage_None", "sipDlgUsage_Call",
                                  "sipDlgUsage_Subscription", "sipDlgUsage_Max"};
  static char sUnknown[32];
  if (usage < sipDlgUsage_None || usage > sipDlgUsage_Max) return unknownName(sUnknown, usage);
  return k[usage];
}

const char *STR_SipDlgState(SipDlgState state) {
  static const char *const k[] = {"sipDlgState_Null", "sipDlgState_Trying", "sipDlgState_Completed",
                                  "sipDlgState_Terminated"};
  static char sUnknown[32];
  if (state < sipDlgState_Null || state > sipDlgState_Terminated) {
    return unknownName(sUnknown, state);
  }
  return k[state - sipDlgState_Null];
}

const char *STR_SipDlgType(SipDlgType type) {
  static const char *const k[] = {"sipDlgType_orig", "sipDlgType_term"};
  static char sUnknown[32];
  if (type < sipDlgType_orig || type > sipDlgType_term) return unknownName(sUnknown, type);
  return k[type - sipDlgType_orig];
}

const char *STR_SipDlgKey(const SipDlgKey *key, char *buff, uint32_t buffLen) {
  static char sBuff[1024];
  char *b = sipDlgOutTarget(buff, &buffLen, sBuff, sizeof(sBuff));
  SipDlgOut out(b, buffLen);
  if (key == nullptr) return b;
  SipDlgCallId callId(key->mCallID);
  SipDlgField<kSipDlgTagLen> local(key->mLocalTag);
  SipDlgField<kSipDlgTagLen> remote(key->mRemoteTag);
  out.add("callID(%s) localTag(%s) remoteTag(%s) routeNum(%u)", callId.s, local.s, remote.s,
          key->mRouteNum);
  // The text above prints the stored count as it is, while the loop is capped so that too large a
  // count can't read past the route array.
  uint32_t n = key->mRouteNum < maxRouteNum ? key->mRouteNum : maxRouteNum;
  for (uint32_t i = 0; i < n; ++i) {
    SipDlgField<kSipDlgUriLen> r(key->mRoute[i]);
    out.add(" route(%u:%s)", i, r.s);
  }
  return b;
}

const char *STR_SipDlgAuthInfo(const SipDlgAuthInfo *pAV, char *buff, uint32_t buffLen) {
  static char sBuff[1024];
  char *b = sipDlgOutTarget(buff, &buffLen, sBuff, sizeof(sBuff));
  SipDlgOut out(b, buffLen);
  if (pAV == nullptr) {
    out.add("invalid null SipDlgAuthInfo");
    return b;
  }
  SipDlgField<128> prid(pAV->mPrid);
  SipDlgField<128> realm(pAV->mRealm);
  SipDlgField<128> nonce(pAV->mNonce);
  SipDlgField<128> opaque(pAV->mOpaque);
  // Only the length of the auth data is printed, capped at the size of its array; the bytes
  // themselves stay out of the text.
  int authLen = pAV->mAuthInfoLen < sizeof(pAV->mAuthInfo)
                    ? pAV->mAuthInfoLen
                    : static_cast<int>(sizeof(pAV->mAuthInfo));
  // The secret never reaches a log line: only that one is held.
  out.add("prid(%s) realm(%s) xres(%.*s) authInfo(<%d bytes>) %s nonce(****) opaque(%s)", prid.s,
          realm.s, 4, "****", authLen, STR_SipDigestAlg(pAV->mAlg), opaque.s);
  return b;
}

// Two calls without a buffer in one log statement would both show the later text, so pass separate
// buffers when printing two records.
const char *STR_SipDlgCTX(const SipDlgCTX *pCTX, char *buff, uint32_t buffLen) {
  static char sBuff[2048];
  char *b = sipDlgOutTarget(buff, &buffLen, sBuff, sizeof(sBuff));
  SipDlgOut out(b, buffLen);
  if (pCTX == nullptr) {
    out.add("invalid null SipDlgCtx");
    return b;
  }
  SipDlgCallId callId(pCTX->mCallID);
  SipDlgField<kSipDlgTagLen> local(pCTX->mLocalTag);
  SipDlgField<kSipDlgTagLen> remote(pCTX->mRemoteTag);
  SipDlgField<kSipDlgUriLen> localUri(pCTX->mLocalURI);
  SipDlgField<kSipDlgUriLen> remoteUri(pCTX->mRemoteURI);
  SipDlgField<kSipDlgUriLen> localTarget(pCTX->mLocalTargetURI);
  SipDlgField<kSipDlgUriLen> remoteTarget(pCTX->mRemoteTargetURI);
  SipDlgField<kSipDlgUriLen> reqUri(pCTX->mReqURI);
  char routes[1280];
  char recRoutes[1280];
  // The joined lists go by the count functions, whereas num[...] prints the stored numbers, so a
  // difference between the two shows up in the log.
  sipDlgUtilMakeStr(pCTX->mRouteCount(), pCTX->mRouteSet, routes, sizeof(routes));
  sipDlgUtilMakeStr(pCTX->mRecRouteCount(), pCTX->mRecRouteSet, recRoutes, sizeof(recRoutes));
  out.add(
      "Dialog : dlgId(%lu) %s %s callID(%s) localTag(%s) remoteTag(%s)\n\tlocalURI(%s) "
      "remoteURI(%s) localTarget(%s) remoteTarget(%s) reqURI(%s) localCseq(%u) "
      "remoteCseq(%u)\n\tcall : bind(%u) usage(%lu)\tsubscription : bind(%u) usage(%lu)\n\tTP : "
      "%s\n\troute set[%s] num[%u]\n\trec-route set[%s] num[%u]\n\tbit_mask[0x%08x] dlgId[%u]",
      static_cast<unsigned long>(pCTX->mDlgId), STR_SipDlgState(pCTX->mDlgState),
      STR_SipDlgType(pCTX->mDlgType), callId.s, local.s, remote.s, localUri.s, remoteUri.s,
      localTarget.s, remoteTarget.s, reqUri.s, pCTX->mLocalCSeq, pCTX->mRemoteCSeq,
      static_cast<unsigned>(pCTX->mCallBind), static_cast<unsigned long>(pCTX->mCallUsage),
      static_cast<unsigned>(pCTX->mSubsBind), static_cast<unsigned long>(pCTX->mSubsUsage),
      STR_SipTpInfo(&pCTX->mTpInfo), routes, pCTX->mRouteNum, recRoutes, pCTX->mRecRouteNum,
      pCTX->bit_mask, pCTX->mTDlgId);
  if (pCTX->bit_mask & SipDlgCTX_authInfo_present) {
    char av[1024];
    out.add("\nAV : %s", STR_SipDlgAuthInfo(&pCTX->mAuthInfo, av, sizeof(av)));
  }
  return b;
}

// Zero seconds means that no header is added. A failed add is only logged, since the function
// returns nothing and the caller goes on with the response either way.
void sipDlgUtilAddRetryAfter(SipMsgId rsp, uint32_t seconds, const char *fn) {
  if (seconds == 0) return;
  char text[16];
  // A 32-bit number has at most ten digits, so the text is never cut and n is its true length.
  const int n = snprintf(text, sizeof(text), "%u", seconds);
  const SipRtn rc =
      sipMsgAddHdrValue(rsp, "Retry-After", SipMsgHdrValue{text, static_cast<uint32_t>(n)}, uTrue);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "<%s> : add Retry-After(%u) fail. err(%u:%s)", fn, seconds,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
}
