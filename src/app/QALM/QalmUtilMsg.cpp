/*
 * Reads and edits SIP messages in place through the sipMsg calls and builds the URIs and header
 * texts that go into them. makeOwnUri lies under the own-URI texts, Record-Route and this node's
 * own Route, and its user part is what qalmMsgAnaylzeTopRoute later reads back from a returning
 * request. Address, ports and instance come from DidUror::sInstance. Several results and work
 * structures are function statics, so a returned text must be used before the same operation runs
 * again. Between calls the file also keeps a map of arrived Request-URIs by context id.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcNumNorm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The casts here and in rc fit message ids and return codes to the %lx, %lu and %u of the log
// formats.
unsigned long idOf(SipMsgId id) { return static_cast<unsigned long>(id); }
unsigned rc(SipRtn r) { return static_cast<unsigned>(r); }

// A terminated copy of at most n bytes, cut to the destination.
void copyCut(char *dst, size_t dstLen, const char *src, size_t n) {
  // Without this, dstLen - 1 below would wrap to a huge size. With dstLen 8 and n 10, seven bytes
  // are copied and the NUL takes the eighth.
  if (dstLen == 0) return;
  if (n > dstLen - 1) n = dstLen - 1;
  // A zero length skips memcpy, so src may then be null, as in an empty header value.
  if (n != 0) memcpy(dst, src, n);
  dst[n] = '\0';
}
template <size_t N>
void qalmUtilMsgCopyText(char (&dst)[N], const char *src) {
  // The size comes from the array type, so a plain pointer does not compile as destination. At
  // most N - 1 bytes of src are read, so a longer text is cut.
  copyCut(dst, N, src, strnlen(src, N - 1));
}
// A field of a record read within its size.
template <size_t N>
int fieldLen(const char (&f)[N]) {
  // An int, because the result serves as the precision of "%.*s"; that lets a field without a NUL
  // be printed.
  return static_cast<int>(strnlen(f, N));
}

// True means the argument is missing and already logged, so callers just return their failure
// value.
bool nullArg(const char *fn, const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(APP, MIN, "<%s> : %s is null", fn, name);
  return true;
}

uint16_t qalmUtilMsgPortOf(const DidUror *u, B_bcsmDir dir) {
  if (u == nullptr) return 0;
  return dir == BCSM_DIR_originate ? u->mMyOrigPort : u->mMyTermPort;
}

// This node's own URI for a context and leg: the user part names them, host and port are this
// node's, only lr is set.
bool makeOwnUri(const char *fn, const BcsmCtx *pCTX, Boolean svcLeg, uint8_t svcLegId, SipUri *uri,
                bool colonLine = false) {
  // Callers pass in static structures too; clearing keeps fields of an earlier call out of the new
  // URI.
  memset(static_cast<void *>(uri), 0, sizeof(*uri));
  uri->mScheme = sipUriScheme_sip;
  const DidUror *u = DidUror::sInstance;
  if (pCTX != nullptr) {
    BcmUserInfo info = {};
    info.mBcsmId = pCTX->mCtxId;
    info.mDir = pCTX->mBcsmDir;
    // These values come back in the top Route of a returning request, where qalmMsgAnaylzeTopRoute
    // unpacks them into the same structure.
    info.mInstId = u != nullptr ? u->mInstID : 0;
    info.mSvcLeg = svcLeg;
    info.mSvcLegId = svcLegId;
    if (bcmSipMsgMakeUserInfo(&info, uri->mUserInfo, sizeof(uri->mUserInfo)) != uTrue) {
      // colonLine changes nothing but the punctuation of the log line.
      if (colonLine)
        ULOG(APP, MIN, "<%s> : MakeUserInfo fail", fn);
      else
        ULOG(APP, MIN, "<%s> MakeUserInfo fail", fn);
      return false;
    }
  }
  uri->mAddress.mHost.mType =
      u != nullptr && u->mMyIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  if (u != nullptr) qalmUtilMsgCopyText(uri->mAddress.mHost.mValue, u->mMyIP);
  uri->mAddress.mPort = pCTX != nullptr ? qalmUtilMsgPortOf(u, pCTX->mBcsmDir) : 0;
  // In RFC 3261 lr marks a loose router; without it the peer would treat this node as a strict
  // router and rewrite the Request-URI. The mask is assigned whole, so a caller wanting more
  // parameters sets lr again.
  uri->bit_mask = SipUri_lr_present;
  return true;
}

// The caller's buffer is returned in both cases, empty on failure, so the result is never null.
const char *encodeOwn(const char *fn, SipUri *uri, char *buf, size_t bufLen) {
  unsigned used = 0;
  SipRtn r = sipMsgEncodeSipUri(uri, buf, static_cast<unsigned>(bufLen), &used);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Encode SipUri(%.*s) fail. err(%u:%s)", fn,
         fieldLen(uri->mAddress.mHost.mValue), uri->mAddress.mHost.mValue, rc(r), STR_SipRtn(r));
    // Drops whatever a failed encoding may have left in the buffer.
    buf[0] = '\0';
    return buf;
  }
  ULOG(APP, DEB3, "<%s> : MyURI(%s) OK", fn, buf);
  return buf;
}

const char *makeMyUri(const char *fn, const BcsmCtx *pCTX, Boolean isSvc, const SipHostType *dual,
                      bool iotl) {
  static char sBuf[3][256];
  // One buffer for each public variant: plain 0, Dual 1, Dual_Iotl 2. Results of different
  // variants can be held side by side, while a second call of the same variant overwrites the
  // first.
  char *buf = sBuf[dual == nullptr ? 0 : (iotl ? 2 : 1)];
  buf[0] = '\0';
  // Without a context the URI would name no context and carry no port.
  if (nullArg(fn, pCTX, "pCTX")) return buf;
  SipUri uri;
  if (!makeOwnUri(fn, pCTX, isSvc, 0, &uri)) return buf;
  const DidUror *u = DidUror::sInstance;
  // For the other host types the mMyIP text that makeOwnUri copied stays in place.
  if (dual != nullptr && *dual == sipHostType_IPv6 && u != nullptr)
    qalmUtilMsgCopyText(uri.mAddress.mHost.mValue, u->mMyIP6URI);
  if (iotl) {
    qalmUtilMsgCopyText(uri.mIotl, "visitedA-homeA");
    // The text alone is not enough: the presence bit goes with it, and lr is repeated because this
    // assignment replaces the mask.
    uri.bit_mask = SipUri_lr_present | SipUri_iotl_present;
  }
  return encodeOwn(fn, &uri, buf, sizeof(sBuf[0]));
}

Boolean addRecRoute(const char *fn, SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId,
                    const SipTpInfo *tp) {
  if (msgId == 0) {
    ULOG(APP, DEB2, "SipMsgId is invalid");
    return uFalse;
  }
  if (nullArg(fn, pCTX, "pCTX")) return uFalse;
  static SipUri uri;
  // The leg's type becomes the service flag and its id is narrowed to eight bits, the form the
  // user part carries.
  if (!makeOwnUri(fn, pCTX, legId.mType == bcmLeg_service ? uTrue : uFalse,
                  static_cast<uint8_t>(legId.mID), &uri))
    return uFalse;
  // With a tuple, the host is chosen by the address family of the far side rather than by this
  // node's own version, so the peer gets an address of its own family.
  if (tp != nullptr) {
    ULOG(APP, MIN, "<%s> Remote_Addr Host_Type = %d", fn,
         static_cast<int>(tp->mRemoteAddr.mHost.mType));
    const DidUror *u = DidUror::sInstance;
    uri.mAddress.mHost.mType = tp->mRemoteAddr.mHost.mType;
    // IPv4 takes mMyIP; every other host type, a domain included, takes mMyIP6.
    if (u != nullptr)
      qalmUtilMsgCopyText(uri.mAddress.mHost.mValue,
                          tp->mRemoteAddr.mHost.mType == sipHostType_IPv4 ? u->mMyIP : u->mMyIP6);
  }
  SipRtn r = sipMsgAddValue(msgId, sipMsgPDU_RecRoute, &uri, sizeof(uri), uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Add RecRoute fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
    return uFalse;
  }
  char text[256];
  unsigned used = 0;
  // This encoding serves the log line alone: when it fails the text is empty, but the header is
  // already added and the result stays uTrue.
  if (sipMsgEncodeSipUri(&uri, text, sizeof(text), &used) != sipRtn_OK) text[0] = '\0';
  ULOG(APP, DEB2, "<%s> : %s Add RecRoute my own URI %s OK", fn, STR_BcmBcsmId(pCTX->mCtxId), text);
  return uTrue;
}

// Builds the whole new Contact first and touches the message only afterwards, so a refusal before
// the removal leaves the old header as it was.
Boolean chgContact(const char *fn, SipMsgId msgId, const char *contact, const SipTpInfo *pTpInfo,
                   bool iphone) {
  if (msgId == 0) {
    ULOG(APP, DEB2, "SipMsgId is invalid");
    return uFalse;
  }
  if (contact == nullptr || pTpInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", contact == nullptr ? "contact" : "pTpInfo");
    return uFalse;
  }
  // The UE's header parameters stay; its URI becomes this node's.
  const SipMsgHdrValue value = {const_cast<char *>(contact),
                                static_cast<uint32_t>(strlen(contact))};
  // Both pieces point into contact and have no NUL of their own, so they are printed below by
  // length.
  const SipMsgHdrValue uri = sipMsgUriAsWritten(value);
  const SipMsgHdrValue params = sipMsgTrim(sipMsgHdrParamsAsWritten(value));
  // A Contact without header parameters is refused: "<sip:u@h>" fails, while
  // "<sip:u@h>;expires=600" passes. The shortest accepted parameter text is a ';' and one
  // character.
  if (uri.mLength == 0 || params.mLength < 2 || params.mValue[0] != ';') {
    ULOG(APP, DEB3, "<%s> : Fail, %s is Invalid Data", fn, "Contact");
    return uFalse;
  }
  const DidUror *u = DidUror::sInstance;
  // The terminating port is used whatever the call's direction, since the function is not told
  // one.
  const unsigned port = u != nullptr ? u->mMyTermPort : 0;
  const SipHost &host = pTpInfo->mLocalAddr.mHost;
  const int hostLen = fieldLen(host.mValue);
  const bool v6 = host.mType == sipHostType_IPv6;
  // The push parameters are the URI's own (RFC 8599), by their exact names, whole as written.
  SipMsgHdrValue prid = {nullptr, 0}, type = {nullptr, 0};
  if (iphone) {
    prid = sipMsgUriParam(uri, "pn-prid");
    type = sipMsgUriParam(uri, "pn-type");
    if (prid.mLength <= 8) prid.mValue = nullptr;  // "pn-prid=" without its value
    if (type.mLength <= 8) type.mValue = nullptr;
    if (prid.mValue != nullptr)
      ULOG(APP, DEB3, "<%s> : PN_PRID  [%.*s]", fn, static_cast<int>(prid.mLength), prid.mValue);
    if (type.mValue != nullptr)
      ULOG(APP, DEB3, "<%s> : PN_TYPE [%.*s]", fn, static_cast<int>(type.mLength), type.mValue);
  }
  // Both or neither: a URI with pn-prid but no pn-type gets no push parameter at all.
  const bool pn = prid.mValue != nullptr && type.mValue != nullptr;
  // Room for a whole Contact beside this node's address: nothing is cut.
  static char sNew[4096];
  // With host h, port 5060 and parameters ";expires=600" this gives "<sip:h:5060>;expires=600",
  // and with both push parameters "<sip:h:5060;pn-prid=a;pn-type=b>;expires=600". Unused parts
  // print as empty strings with precision 0, so one format serves both cases; IPv6 adds the
  // brackets a URI needs around the host.
  const int n = snprintf(sNew, sizeof(sNew),
                         v6 ? "<sip:[%.*s]:%u%s%.*s%s%.*s>%.*s" : "<sip:%.*s:%u%s%.*s%s%.*s>%.*s",
                         hostLen, host.mValue, port, pn ? ";" : "",
                         pn ? static_cast<int>(prid.mLength) : 0, pn ? prid.mValue : "",
                         pn ? ";" : "", pn ? static_cast<int>(type.mLength) : 0,
                         pn ? type.mValue : "", static_cast<int>(params.mLength), params.mValue);
  // snprintf returns the length it wanted, so 4096 or more means the text was cut. The test must
  // stay ahead of the removal below.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(sNew)) {
    ULOG(APP, MIN, "<%s> : Contact of %u octets past %zu: kept as it was", fn,
         static_cast<unsigned>(value.mLength), sizeof(sNew) - 1);
    return uFalse;
  }
  // Removes all Contact values, not just the first. The new text no longer depends on contact by
  // now, so contact may lie in the message itself.
  qalmMsgRemoveHdr(msgId, "Contact");
  SipMsgHdrValue v = {sNew, static_cast<uint32_t>(n)};
  SipRtn r = sipMsgAddHdrValue(msgId, "Contact", v, uFalse);
  // Past the removal there is no way back: uFalse from here means the message has lost its old
  // Contact.
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s, %s) fail. err(%u:%s)", fn, "Contact", sNew, rc(r),
         STR_SipRtn(r));
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", fn, "Contact", sNew);
  return uTrue;
}

}  // namespace

// A read error counts as no header; only errors other than absence are logged.
Boolean qalmMsgHaveHdr(SipMsgId msgId, const char *hdr) {
  const char *fn = "qalmMsgHaveHdr";
  if (nullArg(fn, hdr, "hdr")) return uFalse;
  unsigned count = 0;
  SipRtn r = sipMsgGetHdrValueCount(msgId, hdr, &count);
  if (r != sipRtn_OK) {
    if (r != sipRtn_NotExist)
      ULOG(APP, MIN, "<%s> : sipMsgHdrValueCount(%s). err(%u:%s)", fn, hdr, rc(r), STR_SipRtn(r));
    return uFalse;
  }
  return count > 0 ? uTrue : uFalse;
}

void qalmMsgRemoveHdr(SipMsgId msgId, const char *hdr) {
  const char *fn = "qalmMsgRemoveHdr";
  if (nullArg(fn, hdr, "hdr")) return;
  unsigned count = 0;
  SipRtn r = sipMsgGetHdrValueCount(msgId, hdr, &count);
  if (r != sipRtn_OK) {
    if (r != sipRtn_NotExist)
      ULOG(APP, MIN, "<%s> : sipMsgHdrValueCount(%s). err(%u:%s)", fn, hdr, rc(r), STR_SipRtn(r));
    return;
  }
  for (unsigned i = 0; i < count; ++i) {
    // Index 0 each time, because the remaining values move down after a deletion; counting up
    // would skip every second one. The loop runs count times even if a deletion fails, so it ends.
    r = sipMsgDelHdrValue(msgId, hdr, 0);
    if (r != sipRtn_OK)
      ULOG(APP, MIN, "<%s> : sipMsgDelHdrValue(%s) fail. err(%u:%s)", fn, hdr, rc(r),
           STR_SipRtn(r));
  }
  ULOG(APP, DEB3, "<%s> : msgId(%lx) removed hdr(%s) OK. count(%u)", fn, idOf(msgId), hdr, count);
}

void qalmMsgRemove100rel(SipMsgId msgId) {
  const char *fn = "qalmMsgRemove100rel";
  for (const char *hdr : {"Require", "Supported"}) {
    unsigned count = 0;
    SipRtn r = sipMsgGetHdrValueCount(msgId, hdr, &count);
    if (r != sipRtn_OK) {
      if (r != sipRtn_NotExist)
        ULOG(APP, MIN, "<%s> : sipMsgHdrValueCount(%s). err(%u:%s)", fn, hdr, rc(r), STR_SipRtn(r));
      // A missing Require must not stop the pass over Supported.
      continue;
    }
    unsigned i = 0;
    // The index moves only past values that stay. For "100rel, timer, 100rel": index 0 is deleted
    // and count falls to 2, timer moves the index to 1, and the last is deleted, leaving count 1
    // and ending the loop.
    while (i < count) {
      SipMsgHdrValue v = {};
      if (sipMsgGetHdrValue(msgId, hdr, &v, i) != sipRtn_OK) {
        // Stepping over an unreadable value keeps the loop from asking for it forever.
        ++i;
        continue;
      }
      char tag[128];
      // The value comes with a length and no NUL, so it is copied before the whole-text
      // comparison; "100relx" stays.
      copyCut(tag, sizeof(tag), v.mValue, v.mLength);
      if (strcmp(tag, "100rel") != 0) {
        ++i;
        continue;
      }
      r = sipMsgDelHdrValue(msgId, hdr, i);
      if (r != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : sipMsgDelHdrValue(%s) fail. err(%u:%s)", fn, hdr, rc(r),
             STR_SipRtn(r));
        // A tag that cannot be deleted is left and passed over, again so that the loop ends.
        ++i;
        continue;
      }
      ULOG(APP, DEB3, "<%s> : msgId(%lx) removed 100rel from (%s)", fn, idOf(msgId), hdr);
      --count;
    }
  }
}

// The header's presence decides and its value is only logged; a read error gives uFalse, the same
// as absence.
Boolean qalmMsgIsInitialReg(SipMsgId msgId) {
  const char *fn = "qalmMsgIsInitialReg";
  const char *hdr = "P-ZQ-Auth";
  SipMsgHdrValue v = {};
  SipRtn r = sipMsgGetHdrValue(msgId, hdr, &v, 0);
  if (r == sipRtn_OK) {
    ULOG(APP, DEB3, "<%s> : hdr(%s) value(%.*s)", fn, hdr, static_cast<int>(v.mLength), v.mValue);
    return uTrue;
  }
  if (r == sipRtn_NotExist)
    ULOG(APP, DEB3, "<%s> : hdr(%s)... not exist", fn, hdr);
  else
    ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%s) fail. err(%u:%s)", fn, hdr, rc(r), STR_SipRtn(r));
  return uFalse;
}

Boolean IsIphone(SipMsgId msgId) {
  static char sUA[1024];
  // Clears the static buffer, so nothing of an earlier message's text can be found in this one.
  memset(sUA, 0, sizeof(sUA));
  if (bcmSipMsgGetUAInfo(msgId, sUA, sizeof(sUA)) != uTrue) return uFalse;
  // The search is case-sensitive and finds the word anywhere in the text.
  return strstr(sUA, "iPhone") != nullptr ? uTrue : uFalse;
}

Boolean qalmUtilGetPPAccessNetworkInfo(SipMsgId msgId, char *pANI) {
  const char *fn = "qalmUtilGetPPAccessNetworkInfo";
  if (msgId == 0) {
    ULOG(APP, DEB2, "SipMsgId is invalid");
    return uFalse;
  }
  if (pANI == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pANI");
    return uFalse;
  }
  SipMsgHdrValue v = {};
  if (sipMsgGetHdrValue(msgId, "P-Access-Network-Info", &v, 0) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : FAIL sipMsgGetValue(P-Access-Network-Info)", fn);
    return uFalse;
  }
  // The size is fixed here, not passed in: a caller's buffer must have 128 bytes, of which 127 can
  // be text. On failure the buffer is left untouched.
  copyCut(pANI, 128, v.mValue, v.mLength);
  return uTrue;
}

QalmForkType qalmMsgGetForkType(SipMsgId msgId) {
  const char *fn = "qalmMsgGetForkType";
  const char *hdr = "Request-Disposition";
  unsigned count = 0;
  SipRtn r = sipMsgGetHdrValueCount(msgId, hdr, &count);
  // A header present with no values is treated like a missing one.
  if (r == sipRtn_NotExist || (r == sipRtn_OK && count == 0)) {
    ULOG(APP, DEB3, "<%s> : hdr(%s)... not exist", fn, hdr);
    return qalmFork_NotDefined;
  }
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgHdrValueCount(%s). err(%u:%s)", fn, hdr, rc(r), STR_SipRtn(r));
    return qalmFork_NotDefined;
  }
  struct Kw {
    const char *mText;
    QalmForkType mType;
  };
  // No two keywords share a first letter, so even a one-letter value has a single match and the
  // order of the table does not matter. A new keyword could change that.
  static const Kw kKws[] = {{"no-fork", qalmFork_NoFork},
                            {"parallel", qalmFork_Parallel},
                            {"sequential", qalmFork_Sequential}};
  // The first value matching a keyword decides. In "proxy, sequential" the first differs from
  // "parallel" at its second letter, so the result is sequential.
  for (unsigned i = 0; i < count; ++i) {
    SipMsgHdrValue v = {};
    r = sipMsgGetHdrValue(msgId, hdr, &v, i);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgHdrValue(%s) fail. err(%u:%s). (%u/%u)", fn, hdr, rc(r),
           STR_SipRtn(r), i, count);
      continue;
    }
    // A value matches a keyword it begins ("no" is no-fork); an empty one matches none.
    if (v.mLength == 0) continue;
    for (const Kw &k : kKws) {
      // The length test comes first so that memcmp stays inside the keyword: "par" (3 of 8)
      // matches parallel, and "parallel-x" (10) matches nothing. Case counts.
      if (v.mLength <= strlen(k.mText) && memcmp(k.mText, v.mValue, v.mLength) == 0) {
        ULOG(APP, DEB0, "<%s> : hdr(%s) : %.*s", fn, hdr, static_cast<int>(v.mLength), v.mValue);
        return k.mType;
      }
    }
  }
  return qalmFork_NotDefined;
}

const char *qalmUtilMakePCFA(const CscfChrgAddr *pAddr) {
  const char *fn = "qalmUtilMakePCFA";
  static char sBuf[256];
  sBuf[0] = '\0';
  if (nullArg(fn, pAddr, "pAddr")) return sBuf;
  struct Item {
    const char *mName;
    const char *mText;
    int mLen;
  };
  // The order here is the order in the header: primary before secondary, ecf before ccf.
  const Item items[] = {
      {"ecf", pAddr->mPriEvtChrgFnc, fieldLen(pAddr->mPriEvtChrgFnc)},
      {"ecf", pAddr->mSecEvtChrgFnc, fieldLen(pAddr->mSecEvtChrgFnc)},
      {"ccf", pAddr->mPriChrgCollFnc, fieldLen(pAddr->mPriChrgCollFnc)},
      {"ccf", pAddr->mSecChrgCollFnc, fieldLen(pAddr->mSecChrgCollFnc)},
  };
  size_t at = 0;
  for (const Item &it : items) {
    // Empty addresses are skipped, and so is everything once the buffer is full, that is when at
    // has reached 255.
    if (it.mLen == 0 || at >= sizeof(sBuf) - 1) continue;
    // The separator depends on at, not on the item's place, so an empty first field leaves no
    // leading "; ". Primary ecf "a" and primary ccf "b" give "ecf=a; ccf=b", with at going from 0
    // to 5 to 12.
    int n = snprintf(sBuf + at, sizeof(sBuf) - at, "%s%s=%.*s", at == 0 ? "" : "; ", it.mName,
                     it.mLen, it.mText);
    // snprintf returns the length it wanted, not what it wrote; a cut item therefore sets at to
    // the last byte, 255, where the NUL stands.
    if (n > 0)
      at += static_cast<size_t>(n) < sizeof(sBuf) - at ? static_cast<size_t>(n)
                                                       : sizeof(sBuf) - at - 1;
  }
  if (at == 0) ULOG(APP, MIN, "<%s> : All ChrgFnc is NULL", fn);
  return sBuf;
}

const char *qalmUtilMakePCV(const char *icid, const char *origIoi, const char *termIoi) {
  const char *fn = "qalmUtilMakePCV";
  static char sBuf[256];
  sBuf[0] = '\0';
  // Without an icid the text is empty, even when the operator identifiers are given.
  if (nullArg(fn, icid, "icid")) return sBuf;
  // Icid "x1" with origIoi "a" and no termIoi ends as icid-value="x1"; orig-ioi="a".
  int n = snprintf(sBuf, sizeof(sBuf), "icid-value=\"%s\"", icid);
  // A cut icid puts at on 255, and both identifiers below are then left out.
  size_t at =
      n < 0 ? 0
            : (static_cast<size_t>(n) < sizeof(sBuf) ? static_cast<size_t>(n) : sizeof(sBuf) - 1);
  if (origIoi != nullptr && origIoi[0] != '\0' && at < sizeof(sBuf) - 1) {
    n = snprintf(sBuf + at, sizeof(sBuf) - at, "%sorig-ioi=\"%s\"", "; ", origIoi);
    if (n > 0)
      at += static_cast<size_t>(n) < sizeof(sBuf) - at ? static_cast<size_t>(n)
                                                       : sizeof(sBuf) - at - 1;
  }
  if (termIoi != nullptr && termIoi[0] != '\0' && at < sizeof(sBuf) - 1)
    snprintf(sBuf + at, sizeof(sBuf) - at, "%sterm-ioi=\"%s\"", "; ", termIoi);
  return sBuf;
}

void qalmUtilContactReqUri(const char *fn, const char *contact, size_t fieldLen, char *out,
                           size_t outLen) {
  if (out == nullptr || outLen == 0) return;
  // Emptied before anything else, so that every later return without a URI leaves an empty text.
  out[0] = '\0';
  if (contact == nullptr) return;
  const size_t len = strnlen(contact, fieldLen);
  size_t from = 0, n = len;
  bool quoted = false, named = false;
  // Traced on "A;B" <sip:u@h;ob>;expires=60 with its quotes: the ';' inside the quotes is passed
  // over, '<' at index 6 sets from to 7, and '>' at 17 gives n = 10, the text sip:u@h;ob. For
  // sip:u@h;expires=60 the ';' at 7 stops the scan with n = 7.
  for (size_t i = 0; i < len; i++) {
    const char c = contact[i];
    if (quoted) {
      // A backslash takes the next character with it, so an escaped quote does not end the display
      // name.
      if (c == '\\' && i + 1 < len)
        i++;
      else if (c == '"')
        quoted = false;
    } else if (c == '"' && !named) {
      quoted = true;
    } else if (c == '<' && !named) {
      named = true;
      from = i + 1;
      // Stands when no '>' follows: the rest of the text is then taken as the URI.
      n = len - from;
    } else if (c == '>' && named) {
      n = i - from;
      break;
    } else if (c == ';' && !named) {
      // Reached only before a '<'; inside the brackets a ';' belongs to the URI and is kept.
      n = i;
      break;
    }
  }
  // Blanks are trimmed on both sides, as between an addr-spec and its ';', so that they do not get
  // into the Request-URI.
  while (n > 0 && (contact[from] == ' ' || contact[from] == '\t')) {
    from++;
    n--;
  }
  while (n > 0 && (contact[from + n - 1] == ' ' || contact[from + n - 1] == '\t')) n--;
  ULOG(APP, DEB3, "<%s> : org contact[%.*s]", fn, static_cast<int>(len), contact);
  // A URI cut short would name another contact, or none.
  if (n >= outLen) {
    ULOG(APP, MIN, "<%s> : contact(%u) longer than %u: not used", fn, static_cast<unsigned>(n),
         static_cast<unsigned>(outLen - 1));
    return;
  }
  copyCut(out, outLen, contact + from, n);
  ULOG(APP, DEB3, "<%s> : cutted contact[%s]", fn, out);
}

// The pointer returned has three possible homes: the static URI, overwritten by the next call; the
// caller's own text when it does not decode, such as a bare domain; or an empty literal for null.
// It must not be freed or kept.
const char *qalmUtilGetDomain(const char *uri) {
  const char *fn = "qalmUtilGetDomain";
  static SipUri sUri;
  if (uri == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "uri");
    return "";
  }
  memset(static_cast<void *>(&sUri), 0, sizeof(sUri));
  SipRtn r = sipMsgDecode2SipUri(uri, static_cast<unsigned>(strlen(uri)), &sUri);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> :sipMsgDecode2SipUri(%s) fail. err(%u:%s)", fn, uri, rc(r), STR_SipRtn(r));
    return uri;
  }
  return sUri.mAddress.mHost.mValue;
}

bool qalmUtilIsSameUri(const std::string &text, const char *field, size_t fieldLen) {
  if (field == nullptr || fieldLen == 0) return false;
  // The copy ends at the first NUL or at fieldLen, which gives sipMsgIsSameUri a terminated text
  // even from a full field.
  const std::string b(field, strnlen(field, fieldLen));
  // The byte comparison runs first, so equal texts skip the parsing, and texts that cannot be
  // parsed still match themselves.
  return text == b || sipMsgIsSameUri(text.c_str(), b.c_str());
}

std::string qalmUtilReqUriText(SipMsgId msgId) {
  SipMsgHdrValue v = {};
  if (msgId == 0 ||
      sipMsgGetHdrValue(msgId, sipMsgPDU2HeaderName(sipMsgPDU_StartLine), &v, 0) != sipRtn_OK ||
      v.mValue == nullptr)
    return std::string();
  // Method, Request-URI and version between blanks, as the message model reads the line; a
  // status line is no request line.
  const std::string line(v.mValue, v.mLength);
  // Traced on "INVITE sip:a@b SIP/2.0": m = 0, a = 6, u = 7, b = 14, so the result is the 7
  // characters from index 7. Once a step finds nothing, npos is passed on to b, and the one test
  // of b covers every incomplete line.
  const size_t m = line.find_first_not_of(" \t");
  const size_t a = m == std::string::npos ? m : line.find_first_of(" \t", m);
  const size_t u = a == std::string::npos ? a : line.find_first_not_of(" \t", a);
  const size_t b = u == std::string::npos ? u : line.find_first_of(" \t", u);
  // A line without a blank after the URI has no version and is refused. A status line such as
  // "SIP/2.0 200 OK" has enough blanks to pass, and would give "200" without the second test.
  if (b == std::string::npos || line.compare(m, 4, "SIP/") == 0) return std::string();
  return line.substr(u, b - u);
}

namespace {
// The map is built at first use, so it does not depend on the order in which statics are set up.
// An entry stays until it is forgotten, or until its context id is kept again with a message that
// has no request line.
std::unordered_map<BcmBcsmId, std::string> &qalmUtilArrived() {
  static std::unordered_map<BcmBcsmId, std::string> kept;
  return kept;
}
}  // namespace

void qalmUtilKeepArrivedReqUri(BcmBcsmId ctxId, SipMsgId msgId) {
  std::string uri = qalmUtilReqUriText(msgId);
  if (uri.empty())
    qalmUtilArrived().erase(ctxId);
  else
    qalmUtilArrived()[ctxId] = std::move(uri);
}

std::string qalmUtilArrivedReqUri(BcmBcsmId ctxId) {
  // find rather than [], which would add an empty entry for every id asked about.
  const auto it = qalmUtilArrived().find(ctxId);
  // Returns a copy, so the caller's text outlives a later forget or keep.
  return it == qalmUtilArrived().end() ? std::string() : it->second;
}

void qalmUtilForgetArrivedReqUri(BcmBcsmId ctxId) { qalmUtilArrived().erase(ctxId); }

bool qalmUtilIsSentOrArrivedUri(const std::string &uri, const char *sent, BcmBcsmId ctxId,
                                const char *orgReqUri, size_t orgLen, std::string *arrived) {
  *arrived = qalmUtilArrivedReqUri(ctxId);
  // The kept text is preferred because it has all parameters; the record's copy steps in only when
  // this process holds none. Since *arrived is filled before any comparison, the log has it even
  // when sent already matches.
  if (arrived->empty() && orgReqUri != nullptr)
    arrived->assign(orgReqUri, strnlen(orgReqUri, orgLen));
  // The added 1 counts the NUL and keeps the length above zero, which qalmUtilIsSameUri would
  // refuse outright.
  if (sent != nullptr && qalmUtilIsSameUri(uri, sent, strlen(sent) + 1)) return true;
  return qalmUtilIsSameUri(uri, arrived->c_str(), arrived->size() + 1);
}

// The text in buff is to be used only after uTrue; the last argument of the encoding and the form
// of the result are the same as in qalmUtilMakeURI.
Boolean qalmUtilGetURI(SipUri *pUri, char *buff, uint32_t buffLen) {
  const char *fn = "qalmUtilGetURI";
  if (nullArg(fn, pUri, "pUri") || nullArg(fn, buff, "buff")) return uFalse;
  if (buffLen == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "buffLen");
    return uFalse;
  }
  unsigned used = 0;
  SipRtn r = sipMsgEncodeSipUri2Canonical(pUri, buff, buffLen, &used, uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgEncodeSipUri2Canonical fail. err(%u:%s)", fn, rc(r),
         STR_SipRtn(r));
    return uFalse;
  }
  return uTrue;
}

Boolean qalmUtilMakeURI(char *pDest, const char *asURI, const char *svcInfo) {
  const char *fn = "qalmUtilMakeURI";
  if (nullArg(fn, pDest, "pDest") || nullArg(fn, asURI, "asURI")) return uFalse;
  static SipUri uri;
  memset(static_cast<void *>(&uri), 0, sizeof(uri));
  SipRtn r = sipMsgDecode2SipUri(asURI, static_cast<unsigned>(strlen(asURI)), &uri);
  // A server configured as a bare domain, without a scheme, does not decode. That is an expected
  // case, so the text becomes the host of a sip URI instead of an error.
  if (r != sipRtn_OK) {
    ULOG(APP, DEB0, " <%s> As URI(%s) decode fail. err(%u:%s). It may be only Domain", fn, asURI,
         rc(r), STR_SipRtn(r));
    // Cleared again, because the failed decoding may have filled some fields.
    memset(static_cast<void *>(&uri), 0, sizeof(uri));
    uri.mScheme = sipUriScheme_sip;
    uri.mAddress.mHost.mType = sipHostType_Domain;
    qalmUtilMsgCopyText(uri.mAddress.mHost.mValue, asURI);
  }
  // svcInfo replaces a user part that asURI already had; null or empty leaves that one in place.
  if (svcInfo != nullptr && svcInfo[0] != '\0') qalmUtilMsgCopyText(uri.mUserInfo, svcInfo);
  uri.mDisplayName[0] = '\0';
  unsigned used = 0;
  // Encoded into a local buffer first, so pDest is left unchanged when the encoding fails.
  char out[128];
  r = sipMsgEncodeSipUri2Canonical(&uri, out, sizeof(out), &used, uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> :sipMsgEncodeSipUri2Canonical(%s) fail. err(%u:%s)", fn, asURI, rc(r),
         STR_SipRtn(r));
    return uFalse;
  }
  copyCut(pDest, 128, out, strnlen(out, sizeof(out)));
  ULOG(APP, DEB3, "<%s> : AS-URI(%s) SVC-INFO(%s) result (%s)", fn, asURI,
       svcInfo != nullptr ? svcInfo : "", pDest);
  return uTrue;
}

Boolean qalmMsgGetPUID(SipMsgId msgId, char *pDest, const BcsmCtx *pCTX) {
  const char *fn = "qalmMsgGetPUID";
  if (msgId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return uFalse;
  }
  if (nullArg(fn, pDest, "pDest") || nullArg(fn, pCTX, "pCTX")) return uFalse;
  // From here on a failure leaves an empty identity rather than one from an earlier request.
  pDest[0] = '\0';
  char out[256];
  unsigned used = 0;
  if (pCTX->mBcsmDir == BCSM_DIR_terminate) {
    static SipStartLineValue line;
    SipRtn r = sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgGetValue(%lu) StartLine fail. err(%u:%s)", fn, idOf(msgId),
           rc(r), STR_SipRtn(r));
      return uFalse;
    }
    // A response has no Request-URI, and u.mRequest may be read only while this choice is set.
    if (line.choice != SipStartLineValue_mRequest_chosen) {
      ULOG(APP, MIN, "<%s> : This message(%lu) is not request(%u)", fn, idOf(msgId),
           static_cast<unsigned>(line.choice));
      return uFalse;
    }
    r = sipMsgEncodeSipUri2IdKey(&line.u.mRequest.mUri, out, sizeof(out), &used);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgEncodeSipUri2IdKey fail. err(%u:%s)", fn, rc(r),
           STR_SipRtn(r));
      return uFalse;
    }
  } else {
    // Every direction other than terminate takes this branch. Only the first identity is read when
    // the header lists several.
    const char *hdr = "P-Asserted-Identity";
    SipMsgHdrValue v = {};
    SipRtn r = sipMsgGetHdrValue(msgId, hdr, &v, 0);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%s) fail. err(%u:%s)", fn, hdr, rc(r),
           STR_SipRtn(r));
      return uFalse;
    }
    char text[1024];
    // The encoder is given a plain C string here, while the header value has only a length, hence
    // the terminated copy.
    copyCut(text, sizeof(text), v.mValue, v.mLength);
    r = sipMsgEncodeSipUri2IdKey(text, out, sizeof(out), &used);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgEncodeSipUri2IdKey(%s) fail. err(%u:%s)", fn, text, rc(r),
           STR_SipRtn(r));
      return uFalse;
    }
  }
  // Up to 255 characters may have been encoded, but the destination takes 127 and the NUL.
  copyCut(pDest, 128, out, strnlen(out, sizeof(out)));
  ULOG(APP, DEB0, "<%s> : %s saved PUID(%s)", fn, STR_BcmBcsmId(pCTX->mCtxId), pDest);
  return uTrue;
}

const char *qalmUtilMakeMyURI(const BcsmCtx *pCTX, Boolean isSvc) {
  return makeMyUri("qalmUtilMakeMyURI", pCTX, isSvc, nullptr, false);
}

const char *qalmUtilMakeMyURI_Dual(const BcsmCtx *pCTX, Boolean isSvc, SipHostType hostType) {
  return makeMyUri("qalmUtilMakeMyURI_Dual", pCTX, isSvc, &hostType, false);
}

const char *qalmUtilMakeMyURI_Dual_Iotl(const BcsmCtx *pCTX, Boolean isSvc, SipHostType hostType) {
  return makeMyUri("qalmUtilMakeMyURI_Dual_Iotl", pCTX, isSvc, &hostType, true);
}

// A proxy takes the Route naming itself off the top (RFC 3261); left there, the request would be
// sent back to this node. The Route goes only when both host and port are this node's.
void qalmMsgChkTopRoute(SipMsgId msgId) {
  const char *fn = "qalmMsgChkTopRoute";
  static SipUri route;
  if (sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0) != sipRtn_OK) {
    ULOG(APP, DEB0, "<%s> : sipMsgGetValue(%lu) have no Top Route", fn, idOf(msgId));
    return;
  }
  const DidUror *u = DidUror::sInstance;
  if (u == nullptr) return;
  char host[sizeof(route.mAddress.mHost.mValue)];
  qalmUtilMsgCopyText(host, route.mAddress.mHost.mValue);
  const char *mine[] = {u->mMyIP, u->mMyDomain, u->mMyIP6, u->mMyDomain_V6};
  const size_t sizes[] = {sizeof(u->mMyIP), sizeof(u->mMyDomain), sizeof(u->mMyIP6),
                          sizeof(u->mMyDomain_V6)};
  bool match = false;
  for (size_t i = 0; i < 4 && !match; ++i) {
    size_t n = strnlen(mine[i], sizes[i]);
    // The zero-length test keeps an unset name from matching an empty host. Lengths must be equal,
    // so a host that merely begins with one of the names does not match; case counts.
    match = n != 0 && n == strlen(host) && memcmp(mine[i], host, n) == 0;
  }
  if (!match) return;
  uint16_t port = route.mAddress.mPort;
  // Port 0 stands for a Route without a port and is accepted. Another port on the same host is not
  // one of this process's two, so that Route stays.
  if (port != 0 && port != u->mMyOrigPort && port != u->mMyTermPort) return;
  SipRtn r = sipMsgDelValue(msgId, sipMsgPDU_Route, 0);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Top Route delete fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
    return;
  }
  ULOG(APP, DEB0, "<%s> : Remove Top Route from msgId(%lx)", fn, idOf(msgId));
}

Boolean qalmMsgAnaylzeTopRoute(SipMsgId msgId, BcmUserInfo *pInfo, Boolean *pIsOrig) {
  const char *fn = "qalmMsgAnaylzeTopRoute";
  if (msgId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return uFalse;
  }
  if (nullArg(fn, pInfo, "pInfo")) return uFalse;
  // These defaults describe a request that names no context, and they are the answer when there is
  // no Route at all.
  pInfo->mDir = BCSM_DIR_terminate;
  pInfo->mSvcLeg = uFalse;
  pInfo->mBcsmId = 0;
  pInfo->mInstId = 0;
  static SipUri route;
  SipRtn r = sipMsgGetValue(msgId, sipMsgPDU_Route, &route, sizeof(route), 0);
  // No Route is a valid result, not an error. *pIsOrig has not been written at this point, so the
  // caller must set it beforehand.
  if (r == sipRtn_NotExist) return uTrue;
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetValue(%lu) get Top Route fail. err(%u:%s)", fn, idOf(msgId),
         rc(r), STR_SipRtn(r));
    return uFalse;
  }
  const bool orig = (route.bit_mask & SipUri_orig_present) != 0;
  if (pIsOrig != nullptr) {
    *pIsOrig = orig ? uTrue : uFalse;
    if (orig) ULOG(APP, DEB0, "<%s> : orig parameter", fn);
  }
  char user[sizeof(route.mUserInfo)];
  qalmUtilMsgCopyText(user, route.mUserInfo);
  // The analysis works on a copy, so a user part that fails halfway does not disturb the defaults
  // in *pInfo.
  BcmUserInfo got = *pInfo;
  if (bcmSipMsgAnalyzeUserInfo(user, &got) == uTrue) {
    *pInfo = got;
    return uTrue;
  }
  ULOG(APP, DEB0, "<%s> : it's not general form", fn);
  // With a user part this node did not make, only the orig parameter can tell the direction. The
  // result is still uTrue, and mBcsmId 0 shows the caller that no context was named.
  if (orig) {
    ULOG(APP, DEB0, "<%s> : AS orginating", fn);
    pInfo->mDir = BCSM_DIR_originate;
  }
  return uTrue;
}

// The null tuple keeps the host at this node's default address; the V6 form below chooses it by
// the tuple's remote address.
Boolean qalmMsgAddRecRoute(SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId) {
  return addRecRoute("qalmMsgAddRecRoute", msgId, pCTX, legId, nullptr);
}

Boolean qalmMsgAddRecRoute_V6(SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId, SipTpInfo tp) {
  return addRecRoute("qalmMsgAddRecRoute_V6", msgId, pCTX, legId, &tp);
}

Boolean qalmMsgAddRoute4AS(SipMsgId msgId, const BcsmCtx *pCTX, BcmLegID legId,
                           const IFCResType *pRes) {
  const char *fn = "qalmMsgAddRoute4AS";
  if (msgId == 0) {
    ULOG(APP, DEB2, "SipMsgId is invalid");
    return uFalse;
  }
  if (nullArg(fn, pCTX, "pCTX") || nullArg(fn, pRes, "pRes")) return uFalse;
  static SipUri uri;
  if (!makeOwnUri(fn, pCTX, legId.mType == bcmLeg_service ? uTrue : uFalse,
                  static_cast<uint8_t>(legId.mID), &uri, true))
    return uFalse;
  // The own Route goes in first so that the server's ends up above it. The request then visits the
  // server and comes back here, with the user part naming the context and leg to resume.
  SipRtn r = sipMsgAddValue(msgId, sipMsgPDU_Route, &uri, sizeof(uri), uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : Add my own URI fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
    return uFalse;
  }
  // The result's texts may fill their fields without a NUL.
  char as[sizeof(pRes->mAsSipUri)], svc[sizeof(pRes->mServiceInfo)];
  qalmUtilMsgCopyText(as, pRes->mAsSipUri);
  qalmUtilMsgCopyText(svc, pRes->mServiceInfo);
  // A failure here leaves this node's own Route in the message, so after uFalse the message is no
  // longer as it came.
  if (bcmSipMsgSetRoute4AS(msgId, pCTX, as, svc) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgSetRoute4AS(%lx, %s,%s) fail", fn, idOf(msgId), as, svc);
    return uFalse;
  }
  return uTrue;
}

Boolean qalmUtilChgContact(SipMsgId msgId, const char *contact, const SipTpInfo *pTpInfo) {
  return chgContact("qalmUtilChgContact", msgId, contact, pTpInfo, false);
}

// The flag lets pn-prid and pn-type of the UE's URI pass into the new one; the plain variant drops
// them with the rest of that URI.
Boolean qalmUtilChgContactIphone(SipMsgId msgId, const char *contact, const SipTpInfo *pTpInfo) {
  return chgContact("qalmUtilChgContactIphone", msgId, contact, pTpInfo, true);
}

Boolean qalmMsgChg4PBX(SipMsgId msgId, const char *number) {
  const char *fn = "qalmMsgChg4PBX";
  if (number == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "number");
    return uFalse;
  }
  // The Request-URI is changed first and not restored, so a later uFalse means that this part has
  // already taken effect.
  if (bcmSipMsgChgReqURI(msgId, number) != uTrue) {
    ULOG(APP, MIN, "<%s> Change ReqURI(%s) fail", fn, number);
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : Request header(%s) change OK", fn, number);
  static SipFromTo to;
  SipRtn r = sipMsgGetValue(msgId, sipMsgPDU_To, &to, sizeof(to), 0);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgGetValue(%lu) To fail. err(%u:%s)", fn, idOf(msgId), rc(r),
         STR_SipRtn(r));
    return uFalse;
  }
  // A To with any other scheme is left alone, and the Request-URI change by itself is the success.
  if (to.mUri.mScheme != sipUriScheme_tel) return uTrue;
  r = sipMsgDelValue(msgId, sipMsgPDU_To, 0);
  if (r != sipRtn_OK) ULOG(APP, MIN, "<%s> : To delete fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
  // The value read is edited and added back rather than built anew, so the fields not touched here
  // carry over.
  to.mUri.mScheme = sipUriScheme_sip;
  to.mUri.mDisplayName[0] = '\0';
  char tel[sizeof(to.mUri.mAddress.mHost.mValue)];
  // For a tel URI the number is found in the host field. It must be saved before the default
  // domain overwrites that field below.
  qalmUtilMsgCopyText(tel, to.mUri.mAddress.mHost.mValue);
  // The number becomes the user part; a global one in its local form when the plan has one.
  qalmUtilMsgCopyText(to.mUri.mUserInfo, tel);
  if (tel[0] == '+') {
    T_addrInfo in = {}, out = {};
    qalmUtilMsgCopyText(in.mUserInfo, tel);
    // Only 1 counts as success; otherwise the user part keeps the global number with its '+',
    // already copied above, and the rewrite goes on.
    if (ccNumberNormalize_Global2Local(&out, &in) == 1)
      qalmUtilMsgCopyText(to.mUri.mUserInfo, out.mUserInfo);
    else
      ULOG(APP, MIN, "ccNumberNormalize_Global2Local(%s) fail", tel);
  }
  to.mUri.mAddress.mHost.mType = sipHostType_Domain;
  qalmUtilMsgCopyText(to.mUri.mAddress.mHost.mValue, bcmUtilGetDefDomain());
  // Drops any port of the old value, since the host is now the default domain.
  to.mUri.mAddress.mPort = 0;
  r = sipMsgAddValue(msgId, sipMsgPDU_To, &to, sizeof(to), uFalse);
  // The old To has been taken out before this point, so the failure cannot be answered by leaving
  // the message as it was.
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : To add fail. err(%u:%s)", fn, rc(r), STR_SipRtn(r));
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : TO header change OK", fn);
  return uTrue;
}
