// Conversions between the SIP stack's, the load distributor's and the routing messages' address
// forms, Max-Forwards on a received request, and small helpers on URI texts. Every text is
// copied as data and cut or refused at the size of its target.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUriUser.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Copies at most max characters of src (read within srcSize) into dst and terminates it.
void bcmUtilAddrCopyCut(char *dst, const char *src, size_t srcSize, size_t max) {
  // max leaves out the terminator, so callers pass the target's size less one: for a 128-byte
  // buffer a 200-character text keeps 127 characters and the zero goes to index 127. A longer text
  // is cut without a log line, unlike putText. Callers whose source has no known size pass
  // SIZE_MAX and must hand over a terminated text.
  size_t n = strnlen(src, srcSize);
  if (n > max) n = max;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Gives true when the pointer is null, so callers chain the checks with || and leave at the first
// null argument. It writes the "end" line itself because the caller returns at once and its
// "begin" line would otherwise stay unpaired in the log.
bool bcmUtilAddrNullArg(const char *fn, const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(APP, DEB2, "%s is NULL", name);
  ULOG(APP, DEB1, "<%s> end", fn);
  return true;
}

// A text into a field of size bytes, or false with the overflow line.
bool putText(const char *fn, char *dst, size_t size, const char *src, size_t srcSize) {
  // A source field without a terminator gives n equal to srcSize and is not read further.
  size_t n = strnlen(src, srcSize);
  // Equality is refused too, because the terminator needs a byte: a field of 8 takes 7 characters
  // and refuses 8. On refusal dst keeps what it held, so a caller sees either the whole text or
  // the old content, not a shortened address.
  if (n >= size) {
    ULOG(APP, MIN, "<%s> : buffer overflow. need(%u) > buff(%u)", fn, static_cast<unsigned>(n),
         static_cast<unsigned>(size));
    return false;
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
  return true;
}

// Shared by bcmUtilSipUri2Addr and bcmUtilUri2Addr, which is why the log lines carry the public
// name. A sip-like URI fills user and domain; a tel URI fills the user alone, and the empty domain
// is what bcmUtilAddr2SipUri later reads as "tel".
Boolean sipUri2Addr(const SipUri *pUri, T_addrInfo *pAddr) {
  const char *fn = "bcmUtilSipUri2Addr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcmUtilAddrNullArg(fn, pUri, "pUri") || bcmUtilAddrNullArg(fn, pAddr, "pAddr")) return uFalse;
  // Fields that the scheme does not fill must read as empty. An overflow further down returns
  // uFalse with the earlier fields already filled, so the output counts only when the result is
  // uTrue.
  memset(pAddr, 0, sizeof(*pAddr));
  // One limit serves the user, the domain and the phone context, so it holds only while the latter
  // two fields are at least as large as mUserInfo.
  const size_t kAddr = sizeof(pAddr->mUserInfo);
  switch (pUri->mScheme) {
    case sipUriScheme_sip:
    case sipUriScheme_sips:
    case sipUriScheme_pres:
    case sipUriScheme_im:
      // The user: a password after its colon is no part of an address to route or number to
      // translate, and would go to the routing block and its message dumps.
      if (!putText(fn, pAddr->mUserInfo, kAddr, pUri->mUserInfo,
                   sipUriUserLen(pUri->mUserInfo, strnlen(pUri->mUserInfo, sizeof(pUri->mUserInfo)))) ||
          !putText(fn, pAddr->mDomain, kAddr, pUri->mAddress.mHost.mValue,
                   sizeof(pUri->mAddress.mHost.mValue)))
        return uFalse;
      break;
    case sipUriScheme_tel:
      // The decoded number of a tel URI sits in the host value, not in the user part; it moves to
      // mUserInfo so that routing finds a number in the same field for both kinds of URI.
      if (!putText(fn, pAddr->mUserInfo, kAddr, pUri->mAddress.mHost.mValue,
                   sizeof(pUri->mAddress.mHost.mValue)))
        return uFalse;
      break;
    // Another scheme is no failure here: user and domain stay empty and the result is still uTrue,
    // so a caller that needs an address has to look at the fields.
    default:
      break;
  }
  // The bit, not the text, tells whether the URI has a phone context; without it the field is not
  // read.
  if ((pUri->bit_mask & SipUri_phone_present) &&
      !putText(fn, pAddr->mPhoneContext, kAddr, pUri->mPhoneContext, sizeof(pUri->mPhoneContext)))
    return uFalse;
  // The level and process masks are tested first so that the URI is turned into text only when the
  // line will be written.
  if ((g_logLev & ulog::DEB3) && (g_procMask & ulog::APP)) {
    char text[1024];
    ULOG(APP, DEB3, "<%s> : %s to UI(%s) DM(%s) PC(%s)", fn, STR_SipUri(pUri, text, sizeof(text)),
         pAddr->mUserInfo, pAddr->mDomain, pAddr->mPhoneContext);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

}  // namespace

// ---- transport forms

SldTpProt bcmUtilSipProt2SldProt(SipProtocol protocol) {
  switch (protocol) {
    case sipProtocol_udp:
      return sldTpProtUDP;
    case sipProtocol_tcp:
      return sldTpProtTCP;
    case sipProtocol_tls:
      return sldTpProtTLS;
    default:
      ULOG(APP, MIN, "<%s> : Cannot support %s", "bcmUtilSipProt2SldProt",
           STR_SipProtocol(protocol));
      return sldTpProtUDP;
  }
}

SipProtocol bcmUtilSldProt2SipProt(SldTpProt tpProt) {
  switch (tpProt) {
    case sldTpProtUDP:
      return sipProtocol_udp;
    case sldTpProtTCP:
      return sipProtocol_tcp;
    case sldTpProtTLS:
      return sipProtocol_tls;
    default:
      ULOG(APP, MIN, "<%s> : Cannot support %u", "bcmUtilSldProt2SipProt",
           static_cast<unsigned>(tpProt));
      return sipProtocol_udp;
  }
}

SipProtocol bcmUtilTrsp2SipProtocol(int trsp) {
  (void)trsp;
  return sipProtocol_udp;
}

void bcmUtilSipAddr2SldTpAddr(SipAddress sipAddr, SldTpAddr *pTpAddr) {
  const char *fn = "bcmUtilSipAddr2SldTpAddr";
  if (pTpAddr == nullptr) {
    ULOG(APP, MIN, "<%s> : null input. pTpAddr(%p)", fn, static_cast<void *>(pTpAddr));
    return;
  }
  pTpAddr->mPort = sipAddr.mPort;
  if (sipAddr.mHost.mType == sipHostType_IPv4 || sipAddr.mHost.mType == sipHostType_IPv6) {
    bcmUtilAddrCopyCut(pTpAddr->mIPAddr, sipAddr.mHost.mValue, sizeof(sipAddr.mHost.mValue),
                       sizeof(pTpAddr->mIPAddr) - 1);
  } else {
    // The port is already set at this point. With no return value, the empty address text is the
    // only sign to the caller that a domain name was refused; it has to be resolved to an IP
    // address before this call.
    pTpAddr->mIPAddr[0] = '\0';
    ULOG(APP, MIN, "<%s> : Not Support Host Type(%s)", fn, STR_SipHostType(sipAddr.mHost.mType));
  }
}

void bcmUtilSldTpAddr2SipAddr(BkIPvMode mode, SldTpAddr tpAddr, SipAddress *pSipAddr) {
  if (pSipAddr == nullptr) {
    ULOG(APP, MIN, "<%s> : null input pSipAddr(%p)", "bcmUtilSldTpAddr2SipAddr",
         static_cast<void *>(pSipAddr));
    return;
  }
  pSipAddr->mPort = tpAddr.mPort;
  bcmUtilAddrCopyCut(pSipAddr->mHost.mValue, tpAddr.mIPAddr, sizeof(tpAddr.mIPAddr),
                     sizeof(pSipAddr->mHost.mValue) - 1);
  // The type follows mode alone and the text is not examined, so the caller must pass the mode the
  // address belongs to. Whatever is not bkIPvModeV6 counts as IPv4.
  pSipAddr->mHost.mType = mode == bkIPvModeV6 ? sipHostType_IPv6 : sipHostType_IPv4;
}

void bcmUtilSetSipAddress(SipAddress *pSipAddr, const char *ip, uint16_t port, B_ipVer ipVer) {
  if (pSipAddr == nullptr || ip == nullptr) {
    ULOG(APP, MIN, "<%s> null input. pSipAddr(%p) ip(%p)", "bcmUtilSetSipAddress",
         static_cast<void *>(pSipAddr), static_cast<const void *>(ip));
    return;
  }
  pSipAddr->mPort = port;
  // ip comes without a size, so it must be terminated; only the copy is bounded, by the host
  // field.
  bcmUtilAddrCopyCut(pSipAddr->mHost.mValue, ip, SIZE_MAX, sizeof(pSipAddr->mHost.mValue) - 1);
  pSipAddr->mHost.mType = ipVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
}

// ---- routing-message forms

Boolean bcmUtilDomAddr2SipAddr(const T_domainAddr *pDomAddr, SipAddress *pSipAddr) {
  const char *fn = "bcmUtilDomAddr2SipAddr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcmUtilAddrNullArg(fn, pDomAddr, "pDomAddr") || bcmUtilAddrNullArg(fn, pSipAddr, "pSipAddr"))
    return uFalse;
  bcmUtilAddrCopyCut(pSipAddr->mHost.mValue, pDomAddr->mIP, sizeof(pDomAddr->mIP),
                     sizeof(pSipAddr->mHost.mValue) - 1);
  pSipAddr->mPort = pDomAddr->mPort;
  pSipAddr->mHost.mType = pDomAddr->mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean bcmUtilSipAddr2DomAddr(const SipAddress *pSipAddr, T_domainAddr *pDomAddr) {
  const char *fn = "bcmUtilSipAddr2DomAddr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcmUtilAddrNullArg(fn, pSipAddr, "pSipAddr") || bcmUtilAddrNullArg(fn, pDomAddr, "pDomAddr"))
    return uFalse;
  // Clears what the copy below does not reach, including the bytes behind the address text, so
  // that nothing of an earlier use stays in the record.
  memset(static_cast<void *>(pDomAddr), 0, sizeof(*pDomAddr));
  bcmUtilAddrCopyCut(pDomAddr->mIP, pSipAddr->mHost.mValue, sizeof(pSipAddr->mHost.mValue),
                     sizeof(pDomAddr->mIP) - 1);
  pDomAddr->mPort = pSipAddr->mPort;
  // Only an IPv6 host gives ipVer_v6. A domain name is copied like an address and marked ipVer_v4,
  // where bcmUtilSipAddr2SldTpAddr would refuse it.
  pDomAddr->mIPVer = pSipAddr->mHost.mType == sipHostType_IPv6 ? ipVer_v6 : ipVer_v4;
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean bcmUtilSipUri2Addr(const SipUri *pUri, T_addrInfo *pAddr) {
  return sipUri2Addr(pUri, pAddr);
}

Boolean bcmUtilUri2Addr(const char *pUri, T_addrInfo *pAddr) {
  const char *fn = "bcmUtilUri2Addr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcmUtilAddrNullArg(fn, pUri, "pUri") || bcmUtilAddrNullArg(fn, pAddr, "pAddr")) return uFalse;
  SipUri uri;
  memset(static_cast<void *>(&uri), 0, sizeof(uri));
  // The length is bounded by the size of a CscfURI and handed to the decoder, so a text that fills
  // the whole field needs no terminator. The failure line prints with the same length for that
  // reason.
  size_t len = strnlen(pUri, sizeof(CscfURI));
  if (sipMsgDecode2SipUri(pUri, static_cast<unsigned>(len), &uri) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : URI(%.*s) Decode fail", fn, static_cast<int>(len), pUri);
    return uFalse;
  }
  return sipUri2Addr(&uri, pAddr);
}

Boolean bcmUtilAddr2SipUri(const T_addrInfo *pAddr, SipUri *pUri) {
  const char *fn = "bcmUtilAddr2SipUri";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcmUtilAddrNullArg(fn, pUri, "pUri") || bcmUtilAddrNullArg(fn, pAddr, "pAddr")) return uFalse;
  // Only these fields are reset; the others keep the caller's content. An old phone context may
  // stay in its field but no longer counts, because its bit in bit_mask is cleared.
  pUri->mDisplayName[0] = '\0';
  pUri->mUserInfo[0] = '\0';
  pUri->mAddress.mPort = 0;
  pUri->bit_mask = 0;
  const size_t kHost = sizeof(pUri->mAddress.mHost.mValue);
  // The domain decides the scheme. User "1234" with domain "host" becomes a sip URI with both
  // parts; user "1234" with an empty domain becomes a tel URI whose host value is "1234", the
  // place where sipUri2Addr reads it back.
  if (pAddr->mDomain[0] != '\0') {
    pUri->mScheme = sipUriScheme_sip;
    pUri->mAddress.mHost.mType = sipHostType_Domain;
    if (!putText(fn, pUri->mAddress.mHost.mValue, kHost, pAddr->mDomain, sizeof(pAddr->mDomain)) ||
        !putText(fn, pUri->mUserInfo, sizeof(pUri->mUserInfo), pAddr->mUserInfo,
                 sizeof(pAddr->mUserInfo)))
      return uFalse;
  } else {
    pUri->mScheme = sipUriScheme_tel;
    pUri->mAddress.mHost.mType = sipHostType_Domain;
    if (!putText(fn, pUri->mAddress.mHost.mValue, kHost, pAddr->mUserInfo,
                 sizeof(pAddr->mUserInfo)))
      return uFalse;
  }
  if (pAddr->mPhoneContext[0] != '\0') {
    pUri->bit_mask |= SipUri_phone_present;
    if (!putText(fn, pUri->mPhoneContext, sizeof(pUri->mPhoneContext), pAddr->mPhoneContext,
                 sizeof(pAddr->mPhoneContext)))
      return uFalse;
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean bcmUtilAddr2Uri(const T_addrInfo *pAddr, char *pUri, Boolean isReqURI) {
  const char *fn = "bcmUtilAddr2Uri";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcmUtilAddrNullArg(fn, pAddr, "pAddr") || bcmUtilAddrNullArg(fn, pUri, "pUri")) return uFalse;
  SipUri uri;
  memset(static_cast<void *>(&uri), 0, sizeof(uri));
  if (bcmUtilAddr2SipUri(pAddr, &uri) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmUtilAddr2SipUri() fail", fn);
    return uFalse;
  }
  // Encoding goes to a local buffer first, so pUri stays as it was when a conversion fails. The
  // caller's buffer must have the size of a CscfURI, since that is the only bound on the copy.
  char buf[sizeof(CscfURI)];
  unsigned len = 0;
  SipRtn r = isReqURI == uTrue ? sipMsgEncodeSipUri2ReqUri(&uri, buf, sizeof(buf), &len)
                               : sipMsgEncodeSipUri2Canonical(&uri, buf, sizeof(buf), &len, uFalse);
  // A length equal to the buffer is refused as well, because the terminator is added after the
  // copy. The line below names the canonical encoder for both forms; isReqURI tells which one ran.
  if (r != sipRtn_OK || len >= sizeof(buf)) {
    char text[1024];
    ULOG(APP, MIN, "<%s> : sipMsgEncodeSipUri2Canonical(%s) fail", fn,
         STR_SipUri(&uri, text, sizeof(text)));
    return uFalse;
  }
  memcpy(pUri, buf, len);
  pUri[len] = '\0';
  ULOG(APP, DEB3, "<%s> : result URI(%s) isReqUri(%u)", fn, pUri, static_cast<unsigned>(isReqURI));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// ---- other helpers

Boolean bcmUtilChkNDecMaxForwards(SipMsgId msgId, Boolean *isZero) {
  // Three outcomes: uFalse when the message is no request, has no Max-Forwards or cannot be
  // changed; uTrue with *isZero set when the count is used up; uTrue with it cleared once the
  // lowered value is written. A caller has to test both before it forwards.
  SipMsgType type = sipMsgType_Request;
  SipRtn r = sipMsgGetMsgType(msgId, &type);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipMsgGetType(msgId:0x%lx) rtn(%s)", static_cast<unsigned long>(msgId),
         STR_SipRtn(r));
    return uFalse;
  }
  if (type != sipMsgType_Request) return uFalse;
  SipMsgHdrValue v = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Max-Forwards", &v, 0) != sipRtn_OK || v.mValue == nullptr)
    return uFalse;
  // The header value is a pointer with a length, so it is copied and terminated before strtoul
  // reads it. At most 31 characters are taken.
  char text[32];
  size_t n = v.mLength < sizeof(text) - 1 ? v.mLength : sizeof(text) - 1;
  memcpy(text, v.mValue, n);
  text[n] = '\0';
  // A value that does not start with a number reads as 0 and is handled like a used-up count.
  unsigned long mf = strtoul(text, nullptr, 10);
  if (mf == 0) {
    // The message is left unchanged here: lowering 0 would wrap to a huge count.
    if (isZero != nullptr) *isZero = uTrue;
    return uTrue;
  }
  // Cleared before the header is written, so it is also uFalse when the change below fails. On the
  // earlier uFalse returns *isZero is not touched.
  if (isZero != nullptr) *isZero = uFalse;
  char dec[32];
  // "70" becomes "69"; the new text replaces the first Max-Forwards value, the one read above.
  int len = snprintf(dec, sizeof(dec), "%u", static_cast<unsigned>(mf - 1));
  SipMsgHdrValue nv = {dec, static_cast<uint32_t>(len)};
  r = sipMsgChgHdrValue(msgId, "Max-Forwards", nv, 0);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipMsgSetHdrValue(\"Max-Forwards\" msgId:0x%lx) rtn(%s)",
         static_cast<unsigned long>(msgId), STR_SipRtn(r));
    return uFalse;
  }
  return uTrue;
}

namespace {

// bcmUtilGetE164Num of uri, decoded: its decoding held by the caller, or null.
Boolean e164Num(const char *uri, const SipUri *decoded, char *buff, uint16_t buffSize) {
  // The text is checked even when the caller brings its decoding, so an empty uri gives uFalse
  // whatever decoded holds.
  if (uri == nullptr || uri[0] == '\0') {
    ULOG(APP, DEB2, "%s is NULL or null value", "uri");
    return uFalse;
  }
  if (buff == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "buff");
    return uFalse;
  }
  // The copies below are bounded by buffSize - 1u, which for 0 would wrap to the largest unsigned
  // value and lift the bound.
  if (buffSize == 0) {
    ULOG(APP, DEB2, "%s is zero", "buffSize");
    return uFalse;
  }
  SipUri own;
  const SipUri *u = decoded;
  // Decodes only when the caller has no decoding. The result lies in own, which has to live as
  // long as u is used. The length comes from strlen, so uri must be terminated here.
  if (u == nullptr) {
    memset(static_cast<void *>(&own), 0, sizeof(own));
    SipRtn r = sipMsgDecode2SipUri(uri, static_cast<unsigned>(strlen(uri)), &own);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "FAIL sipMsgDecode2SipUri(uri:%s) rtn(%s)", uri, STR_SipRtn(r));
      return uFalse;
    }
    u = &own;
  }
  // The part is copied as it stands, without a check that it is a number: "sip:1234@host" gives
  // "1234", and a user name comes back as a name with uTrue. A part longer than the buffer is cut
  // without notice, so a buffSize of 8 keeps 7 characters.
  switch (u->mScheme) {
    case sipUriScheme_sip:
    case sipUriScheme_sips: {
      // The user part: a password after its colon is no part of the number (and would go
      // into charging records and their log lines).
      bcmUtilAddrCopyCut(buff, u->mUserInfo,
                         sipUriUserLen(u->mUserInfo, strnlen(u->mUserInfo, sizeof(u->mUserInfo))),
                         buffSize - 1u);
      return uTrue;
    }
    case sipUriScheme_tel:
      bcmUtilAddrCopyCut(buff, u->mAddress.mHost.mValue, sizeof(u->mAddress.mHost.mValue),
                         buffSize - 1u);
      return uTrue;
    default:
      // No number can be taken from other schemes; buff is left as the caller had it.
      ULOG(APP, MIN, "%s NOT SUPPORTED", STR_SipUriScheme(u->mScheme));
      return uFalse;
  }
}

}  // namespace

Boolean bcmUtilGetE164Num(const char *uri, char *buff, uint16_t buffSize) {
  return e164Num(uri, nullptr, buff, buffSize);
}

Boolean bcmUtilGetE164NumOf(const char *uri, const SipUri &decoded, char *buff, uint16_t buffSize) {
  return e164Num(uri, &decoded, buff, buffSize);
}

Boolean bcmUtilIsWCard(const char *puid) {
  if (puid == nullptr || puid[0] == '\0') {
    ULOG(APP, DEB2, "%s is NULL or null value", "puid");
    return uFalse;
  }
  // A wildcarded identity holds an expression between two '!' marks, as in "sip:room!.*!@host".
  // With a single mark both searches stop at the same character and the answer is uFalse. What
  // stands between the marks is not examined.
  const char *first = strchr(puid, '!');
  const char *last = strrchr(puid, '!');
  return first != nullptr && first != last ? uTrue : uFalse;
}

const char *bcmUtilGetUserName(const char *uri) {
  static char buf[128];
  buf[0] = '\0';
  if (uri == nullptr || uri[0] == '\0') {
    ULOG(APP, DEB2, "%s is NULL or null value", "uri");
    return buf;
  }
  const char *colon = strchr(uri, ':');
  if (colon == nullptr) {
    ULOG(APP, MIN, "<%s> :Get SEMI COLONE fail from (%s)", "bcmUtilGetUserName", uri);
    return buf;
  }
  // Takes everything after the first colon, not the user part alone: "sip:1234@host" gives
  // "1234@host", parameters included. A text beyond 127 characters is cut.
  bcmUtilAddrCopyCut(buf, colon + 1, SIZE_MAX, sizeof(buf) - 1);
  return buf;
}

const char *bcmUtilGetTrf(const char *uri) {
  static char buf[256];
  const char *fn = "bcmUtilGetTrf";
  buf[0] = '\0';
  if (uri == nullptr || uri[0] == '\0') {
    ULOG(APP, DEB2, "%s is NULL or null value", "uri");
    return buf;
  }
  const char *trf = strstr(uri, "g.3gpp.trf");
  if (trf == nullptr) {
    ULOG(APP, MIN, "<%s> :Get pTrf  fail from (%s)", fn, uri);
    return buf;
  }
  char value[256];
  // Work goes on with the text behind the tag only; a search for the colon in the whole uri would
  // stop at the scheme of an address standing before it.
  bcmUtilAddrCopyCut(value, trf + strlen("g.3gpp.trf"), SIZE_MAX, sizeof(value) - 1);
  ULOG(APP, MIN, "trf = %s", value);
  const char *colon = strchr(value, ':');
  if (colon == nullptr) {
    ULOG(APP, MIN, "<%s> :Get SEMI COLONE fail from (%s)", fn, uri);
    return buf;
  }
  // Drops the scheme of the tag's address: for a value with "<sip:host" the result starts at
  // "host".
  bcmUtilAddrCopyCut(buf, colon + 1, SIZE_MAX, sizeof(buf) - 1);
  ULOG(APP, MIN, "semi = %s", buf);
  // The bracket is looked for in value because it stands before the colon and so is no longer in
  // buf. An address without brackets is returned as cut above; one that opens without closing
  // gives the empty text.
  if (strchr(value, '<') != nullptr) {
    if (strchr(value, '>') == nullptr) {
      ULOG(APP, MIN, "<%s> :Get SEMI COLONE fail from (%s)", fn, uri);
      buf[0] = '\0';
      return buf;
    }
    // The closing characters after the address go; a text too short for them leaves nothing.
    size_t len = strlen(buf);
    buf[len >= 3 ? len - 3 : 0] = '\0';
    ULOG(APP, MIN, "Final = %s len = %d", buf, static_cast<int>(strlen(buf)));
  }
  return buf;
}

const char *STR_T_addrInfo(const T_addrInfo *pAddr) {
  static char buf[256];
  if (pAddr == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  // Each field is printed with its bounded length, so one that fills its array without a
  // terminator is not read past its end.
  snprintf(buf, sizeof(buf), "userinfo:%.*s domain:%.*s phone-context:%.*s",
           static_cast<int>(strnlen(pAddr->mUserInfo, sizeof(pAddr->mUserInfo))), pAddr->mUserInfo,
           static_cast<int>(strnlen(pAddr->mDomain, sizeof(pAddr->mDomain))), pAddr->mDomain,
           static_cast<int>(strnlen(pAddr->mPhoneContext, sizeof(pAddr->mPhoneContext))),
           pAddr->mPhoneContext);
  return buf;
}

const char *STR_T_domainAddr(const T_domainAddr *pAddr) {
  static char buf[256];
  if (pAddr == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  bcmUtilAddrCopyCut(buf, pAddr->mGetMsg(), 256, sizeof(buf) - 1);
  return buf;
}
