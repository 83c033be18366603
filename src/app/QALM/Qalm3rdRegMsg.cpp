// The third-party REGISTER: built header by header from the run, its registration context and
// the registrar core's binding. Texts of the registration context live in shared memory that
// other processes write, so each is read within its field. A value that does not fit its
// buffer fails the build: a cut Contact or body would reach the server malformed. Values are
// formatted into a fixed buffer per build; the body areas are allocated once.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

// A Contact of the AS builder holds this node's URI, the UE's push parameters and its header
// parameters whole: room for a binding's whole Contact (1,023 octets) and this node's URI.
constexpr uint32_t kMsg3rdAsValueLen = 2048;
constexpr uint32_t kMsg3rdPsValueLen = 256;
constexpr uint32_t kMsg3rdBodyLen = 65536;
constexpr const char kMsg3rdBoundary[] = "--velmo389";
constexpr const char kMsg3rdQuotedBoundary[] = "\"--velmo389\"";

// The length of a text in a field of a shared record: up to its first NUL, never past the field.
template <size_t N>
int msg3rdLen(const char (&f)[N]) {
  return static_cast<int>(strnlen(f, N));
}

// A field copied into a terminated buffer one byte longer.
template <size_t N>
void msg3rdCopy(char (&dst)[N + 1], const char (&src)[N]) {
  const size_t n = strnlen(src, N);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// One builder call: its name, the message, and the value buffer of its size.
struct Msg3rdBuild {
  const char *mFn;
  SipMsgId mMsgId;
  uint32_t mValueLen;  // the builder's buffer, its NUL included
  uint32_t mLen;
  char mValue[kMsg3rdAsValueLen];
};

// Formats into the build's value; false with a line when the text does not fit the buffer.
bool msg3rdFormat(Msg3rdBuild &b, const char *hdr, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool msg3rdFormat(Msg3rdBuild &b, const char *hdr, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(b.mValue, b.mValueLen, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<uint32_t>(n) >= b.mValueLen) {
    ULOG(APP, MIN, "<%s> : %s value too long. len(%d) buff(%u)", b.mFn, hdr, n, b.mValueLen);
    b.mValue[0] = '\0';
    b.mLen = 0;
    return false;
  }
  b.mLen = static_cast<uint32_t>(n);
  return true;
}

bool msg3rdAdd(Msg3rdBuild &b, const char *hdr) {
  SipMsgHdrValue v{b.mValue, b.mLen};
  const SipRtn rc = sipMsgAddHdrValue(b.mMsgId, hdr, v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s, %s) fail. err(%u:%s)", b.mFn, hdr, b.mValue,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", b.mFn, hdr, b.mValue);
  return true;
}

const char *msg3rdName(SipMsgPDU pdu) { return sipMsgPDU2HeaderName(pdu); }

// The URI parameter named name of uri, "name=value" whole as written: its start and length;
// null when the URI has none.
const char *msg3rdUriParam(SipMsgHdrValue uri, const char *name, int *len) {
  const SipMsgHdrValue p = sipMsgUriParam(uri, name);
  *len = static_cast<int>(p.mLength);
  return p.mValue;
}

bool msg3rdBody(Msg3rdBuild &b, const char *body, uint32_t len) {
  SipMsgHdrValue v{const_cast<char *>(body), len};
  const SipRtn rc = sipMsgSetBody(b.mMsgId, v);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgSetBody(%" PRIx64 ") fail. err(%u:%s)", b.mFn, b.mMsgId,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  return true;
}

bool msg3rdContentLength(Msg3rdBuild &b, uint32_t len) {
  return msg3rdFormat(b, msg3rdName(sipMsgPDU_ContLength), "%u", len) &&
         msg3rdAdd(b, msg3rdName(sipMsgPDU_ContLength));
}

// The content type a followed by c.
bool msg3rdContentType(Msg3rdBuild &b, const char *a, const char *c) {
  return msg3rdFormat(b, msg3rdName(sipMsgPDU_ContType), "%s%s", a, c) &&
         msg3rdAdd(b, msg3rdName(sipMsgPDU_ContType));
}

// The AS builder's body: the text the registrar saved from the UE's REGISTER.
bool msg3rdSavedBody(Msg3rdBuild &b, const BcmSRegCTX *reg) {
  const int len = msg3rdLen(reg->mZOVEKSDP);
  if (len == 0) return true;
  if (!msg3rdBody(b, reg->mZOVEKSDP, static_cast<uint32_t>(len)) ||
      !msg3rdContentLength(b, static_cast<uint32_t>(len)))
    return false;
  char type[sizeof(reg->mContentType) + 1];
  msg3rdCopy(type, reg->mContentType);
  char bound[sizeof(reg->mZOVEKBOUND) + 1];
  msg3rdCopy(bound, reg->mZOVEKBOUND);
  if (strstr(type, "application") != nullptr)
    return msg3rdContentType(b, "application/vnd.3gpp.mcptt-info+xml", "");
  return msg3rdContentType(b, "multipart/mixed;boundary=", bound);
}

// The two areas of the service-information builder, allocated at the first use.
char *msg3rdArea(char **area) {
  if (*area == nullptr) *area = new char[kMsg3rdBodyLen];
  return *area;
}
char *gMsg3rdBodyArea = nullptr;
char *gMsg3rdPartArea = nullptr;

enum Msg3rdPartKind { msg3rdPart_Svc, msg3rdPart_Req, msg3rdPart_Rsp };

// One part of the service-information body into the part area: its length and content type,
// or false on an encoding failure.
bool msg3rdMakePart(Msg3rdBuild &b, const BcmS3rdRegCTX *pCTX, Msg3rdPartKind kind, uint32_t *len,
                    const char **type) {
  char *part = msg3rdArea(&gMsg3rdPartArea);
  if (kind == msg3rdPart_Svc) {
    const int n = snprintf(part, kMsg3rdBodyLen,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ims-3gpp><service-info>%.*s"
                           "</service-info></ims-3gpp>\r\n",
                           msg3rdLen(pCTX->mIfcResp.mServiceInfo), pCTX->mIfcResp.mServiceInfo);
    *len = static_cast<uint32_t>(n);
    *type = "application/3gpp-ims+xml";
    return true;
  }
  const SipMsgId id = kind == msg3rdPart_Req ? pCTX->mReqMsgId : pCTX->mRespMsgId;
  unsigned n = 0;
  const SipRtn rc = sipMsgEncode(id, part, kMsg3rdBodyLen, &n);
  if (rc != sipRtn_OK || n > kMsg3rdBodyLen) {
    ULOG(APP, MIN, "<%s> : sipMsgEncode(%" PRIx64 ") fail. err(%u:%s)", b.mFn, id,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : encoded %s[%u]\n%.*s", b.mFn,
       kind == msg3rdPart_Req ? "REGISTER REQUEST" : "REGISTER RESPONSE", n, static_cast<int>(n),
       part);
  *len = n;
  *type = "message/sip";
  return true;
}

// Appends to the body area; false with a line when the body would pass it. Parts are never cut.
bool msg3rdAppend(Msg3rdBuild &b, uint32_t *used, const char *text, uint32_t len) {
  if (len > kMsg3rdBodyLen - *used) {
    ULOG(APP, MIN, "<%s> : body too long. len(%u) buff(%u)", b.mFn, *used + len, kMsg3rdBodyLen);
    return false;
  }
  memcpy(msg3rdArea(&gMsg3rdBodyArea) + *used, text, len);
  *used += len;
  return true;
}

// The service-information builder's body: service information, the UE's REGISTER and the
// registrar's answer, each when present; several parts go into a multipart body.
bool msg3rdPsBody(Msg3rdBuild &b, const BcmS3rdRegCTX *pCTX) {
  Msg3rdPartKind kinds[3];
  int cnt = 0;
  if (msg3rdLen(pCTX->mIfcResp.mServiceInfo) != 0) kinds[cnt++] = msg3rdPart_Svc;
  if (pCTX->mIfcResp.mIncludeRegisterRequest == uTrue && pCTX->mReqMsgId != 0)
    kinds[cnt++] = msg3rdPart_Req;
  if (pCTX->mIfcResp.mIncludeRegisterResponse == uTrue && pCTX->mRespMsgId != 0)
    kinds[cnt++] = msg3rdPart_Rsp;
  if (cnt == 0) return true;
  uint32_t len = 0;
  const char *type = nullptr;
  if (cnt == 1) {
    return msg3rdMakePart(b, pCTX, kinds[0], &len, &type) &&
           msg3rdBody(b, msg3rdArea(&gMsg3rdPartArea), len) && msg3rdContentLength(b, len) &&
           msg3rdContentType(b, type, "");
  }
  if (!msg3rdContentType(b, "multipart/mixed;boundary=", kMsg3rdQuotedBoundary)) return false;
  uint32_t used = 0;
  for (int i = 0; i < cnt; i++) {
    if (!msg3rdMakePart(b, pCTX, kinds[i], &len, &type)) return false;
    char head[160];
    const int n =
        snprintf(head, sizeof(head), "--%s\r\nContent-Type : %s\r\nContnet-Length : %u\r\n\r\n",
                 kMsg3rdBoundary, type, len);
    if (!msg3rdAppend(b, &used, head, static_cast<uint32_t>(n)) ||
        !msg3rdAppend(b, &used, msg3rdArea(&gMsg3rdPartArea), len))
      return false;
  }
  char tail[32];
  const int n = snprintf(tail, sizeof(tail), "--%s--\r\n", kMsg3rdBoundary);
  return msg3rdAppend(b, &used, tail, static_cast<uint32_t>(n)) &&
         msg3rdBody(b, msg3rdArea(&gMsg3rdBodyArea), used) && msg3rdContentLength(b, used);
}

// The Contact of the AS builder: this node's URI with the UE's push tokens, then the header
// parameters of the UE's contact. contact is terminated.
bool msg3rdAsContact(Msg3rdBuild &b, const char *contact, const char *me, unsigned port) {
  ULOG(APP, DEB3, "<%s> : Contact  %s OK", b.mFn, contact);
  const char *hdr = msg3rdName(sipMsgPDU_Contact);
  // The header parameters after the UE's URI, whole: after a name-addr's '>' (a display name
  // may hold one), after an addr-spec's first ';'. A contact without them has no tail.
  const SipMsgHdrValue uri = sipMsgUriAsWritten(
      SipMsgHdrValue{const_cast<char *>(contact), static_cast<uint32_t>(strlen(contact))});
  const char *tail = nullptr;
  if (uri.mValue != nullptr) {
    const char *end = uri.mValue + uri.mLength;
    if (*end == '>') ++end;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end == ';' && end[1] != '\0') tail = end + 1;
  }
  if (tail != nullptr) ULOG(APP, DEB3, "<%s> :  Contact User Info  %s OK", b.mFn, tail);
  // The push parameters are the UE's URI's, taken whole; a header parameter or a display name
  // of the same text is none.
  int pridLen = 0;
  int typeLen = 0;
  const char *prid = msg3rdUriParam(uri, "pn-prid", &pridLen);
  if (prid != nullptr && pridLen == 7) prid = nullptr;  // a pn-prid without its value
  const char *type = prid == nullptr ? nullptr : msg3rdUriParam(uri, "pn-type", &typeLen);
  if (prid != nullptr) ULOG(APP, DEB3, "pridStr = %.*s", pridLen, prid);
  if (type != nullptr) ULOG(APP, DEB3, "pntypeStr = %.*s", typeLen, type);
  return msg3rdFormat(b, hdr, "<sip:%s:%u%s%.*s%s%.*s>%s%s", me, port, prid != nullptr ? ";" : "",
                      pridLen, prid != nullptr ? prid : "", type != nullptr ? ";" : "", typeLen,
                      type != nullptr ? type : "", tail != nullptr ? ";" : "",
                      tail != nullptr ? tail : "");
}

bool msg3rdBuild(Msg3rdBuild &b, BcmS3rdRegCTX *pCTX, uint64_t evtId, bool isPs) {
  const char *fn = b.mFn;
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return false;
  }
  BcmSRegCTX *reg = qalmRegFindCTX(pCTX->mRegID, uTrue, uFalse);
  if (reg == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%" PRIx64 ") fail", fn, pCTX->mRegID);
    return false;
  }
  const bool isDereg = evtId == bcmRegEvtId_Deregistered;
  const uint32_t vc = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);

  // Request line.
  const char *sl = msg3rdName(sipMsgPDU_StartLine);
  bool fit;
  if (!isDereg) {
    fit =
        msg3rdFormat(b, sl, "%.*s", msg3rdLen(pCTX->mIfcResp.mAsSipUri), pCTX->mIfcResp.mAsSipUri);
  } else if (isPs ? reg->mPsSipUri[0] != '\0' : reg->mAsSipUri[0] != '\0') {
    fit = isPs ? msg3rdFormat(b, sl, "%.*s", msg3rdLen(reg->mPsSipUri), reg->mPsSipUri)
               : msg3rdFormat(b, sl, "%.*s", msg3rdLen(reg->mAsSipUri), reg->mAsSipUri);
  } else {
    const T_domainAddr &addr = isPs ? reg->mPsAddr : reg->mOgtAddr;
    fit = msg3rdFormat(b, sl, "sip:%.*s", msg3rdLen(addr.mDomain), addr.mDomain);
  }
  if (!fit) return false;
  SipStartLineValue line;
  memset(static_cast<void *>(&line), 0, sizeof(line));
  line.choice = SipStartLineValue_mRequest_chosen;
  line.u.mRequest.mMethod = sipMethod_REGISTER;
  SipRtn rc = sipMsgDecode2SipUri(b.mValue, b.mLen, &line.u.mRequest.mUri);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : AS URI decode fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return false;
  }
  rc = sipMsgAddValue(b.mMsgId, sipMsgPDU_StartLine, &line, sizeof(line), uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddValue(%s, %s) fail. err(%u:%s)", fn, sl, b.mValue,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", fn, sl, b.mValue);

  // From: this system, the binding as tag.
  const char *sys = bcmUtilGetDefSysName();
  if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_From), "<sip:%s>;tag=%" PRIx64,
                    sys == nullptr ? "" : sys, reg->mBindId) ||
      !msg3rdAdd(b, msg3rdName(sipMsgPDU_From)))
    return false;

  // To: the first associated URI that is not barred; an identity the store does not know
  // counts as not barred. Without one the request has no To.
  const unsigned cnt = reg->mIRS.mAssocUriCnt < 10 ? reg->mIRS.mAssocUriCnt : 10;
  for (unsigned i = 0; i < cnt; i++) {
    char uri[sizeof(reg->mIRS.mAssocUriList[i]) + 1];
    msg3rdCopy(uri, reg->mIRS.mAssocUriList[i]);
    Boolean barred = uFalse;
    if (IfcGetBarringInfo(vc, uri, &barred) == uTrue && barred == uTrue) continue;
    if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_To), "<%s>", uri) ||
        !msg3rdAdd(b, msg3rdName(sipMsgPDU_To)))
      return false;
    break;
  }

  // The registrar core's copy is terminated within each field.
  SipRegBindInfo info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  rc = sipRegGetBindingInfo(reg->mBindId, &info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s>: sipRegGetBindingInfo(%" PRIx64 ") fail. err(%u:%s)", fn, reg->mBindId,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }

  const char *exp = msg3rdName(sipMsgPDU_Expires);
  if (!(isDereg ? msg3rdFormat(b, exp, "0") : msg3rdFormat(b, exp, "%u", info.mExpires)) ||
      !msg3rdAdd(b, exp))
    return false;

  const DidUror *u = DidUror::sInstance;
  char me[sizeof(u->mMyIP4URI) + 1] = {0};
  if (u != nullptr) {
    if (u->mMyIPVer == ipVer_v6)
      msg3rdCopy(me, u->mMyIP6URI);
    else
      msg3rdCopy(me, u->mMyIP4URI);
  }
  const unsigned port = u == nullptr ? 0u : u->mMyTermPort;
  const char *ct = msg3rdName(sipMsgPDU_Contact);
  if (!(isPs ? msg3rdFormat(b, ct, "<sip:%s:%u>", me, port)
             : msg3rdAsContact(b, info.mContact, me, port)) ||
      !msg3rdAdd(b, ct))
    return false;

  if (!(isPs ? msg3rdPsBody(b, pCTX) : msg3rdSavedBody(b, reg))) return false;

  // The charging headers are best effort: a refusal leaves them out.
  char icid[sizeof(reg->mICID) + 1];
  msg3rdCopy(icid, reg->mICID);
  bcmSipMsgSetPChrgVector(b.mMsgId, icid, nullptr, bcmUtilGetDefIOI(bcmIOI_Type_3), nullptr,
                          nullptr);
  CscfChrgAddr chrg;
  memset(&chrg, 0, sizeof(chrg));
  snprintf(chrg.mPriEvtChrgFnc, sizeof(chrg.mPriEvtChrgFnc), "%.*s", 127,
           reg->mChrgAddr.mPriEvtChrgFnc);
  snprintf(chrg.mSecEvtChrgFnc, sizeof(chrg.mSecEvtChrgFnc), "%.*s", 127,
           reg->mChrgAddr.mSecEvtChrgFnc);
  snprintf(chrg.mPriChrgCollFnc, sizeof(chrg.mPriChrgCollFnc), "%.*s", 127,
           reg->mChrgAddr.mPriChrgCollFnc);
  snprintf(chrg.mSecChrgCollFnc, sizeof(chrg.mSecChrgCollFnc), "%.*s", 127,
           reg->mChrgAddr.mSecChrgCollFnc);
  bcmSipMsgSetPChrgFnAddr(b.mMsgId, &chrg);

  if ((info.bit_mask & SipRegBindInfo_uaInfo_present) != 0 && info.mUaInfo[0] != '\0' &&
      (!msg3rdFormat(b, "User-Agent", "%s", info.mUaInfo) || !msg3rdAdd(b, "User-Agent")))
    return false;

  // Every build advances the registration's counter, sent or not.
  reg->mCSeq++;
  if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_CSeq), "%u REGISTER", reg->mCSeq) ||
      !msg3rdAdd(b, msg3rdName(sipMsgPDU_CSeq)))
    return false;
  if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_CallId), "%s", info.mSipCallId) ||
      !msg3rdAdd(b, msg3rdName(sipMsgPDU_CallId)))
    return false;
  if (!msg3rdFormat(b, "Max-Forwards", "70") || !msg3rdAdd(b, "Max-Forwards")) return false;

  const int ani = msg3rdLen(reg->mPAccessNetworkInfo);
  if (ani == 0) {
    ULOG(APP, DEB3,
         isPs ? "<%s> : mPAccessNetworkInfo NULL" : "<%s> : P-Access-Network-Info Hdr NULL", fn);
  } else if (!msg3rdFormat(b, "P-Access-Network-Info", "%.*s", ani < 127 ? ani : 127,
                           reg->mPAccessNetworkInfo) ||
             !msg3rdAdd(b, "P-Access-Network-Info")) {
    return false;
  }
  return true;
}

Boolean msg3rdMake(const char *fn, BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId *pMsgId) {
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pCTX == nullptr || pMsgId == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "pMsgId");
    return uFalse;
  }
  SipMsgId id = 0;
  const SipRtn rc = sipMsgCreate(&id);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgCreate() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return uFalse;
  }
  if (qalm3rdRegSetValue(pCTX, evtId, id) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalm3rdRegSetValue() fail", fn);
    sipMsgDelete(id);
    return uFalse;
  }
  *pMsgId = id;
  ULOG(APP, DEB0, "<%s> : created msgId(%" PRIx64 ") OK", fn, id);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

}  // namespace

Boolean qalm3rdRegMakeMsg(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId *pMsgId) {
  return msg3rdMake("qalm3rdRegMakeMsg", pCTX, evtId, pMsgId);
}

// The second server's de-registration is built by the AS builder too, so it carries the first
// server's Request-URI.
Boolean qalmPsRegMakeMsg(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId *pMsgId) {
  return msg3rdMake("qalmPsRegMakeMsg", pCTX, evtId, pMsgId);
}

Boolean qalm3rdRegSetValue(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId msgId) {
  Msg3rdBuild b;
  b.mFn = "qalm3rdRegSetValue";
  b.mMsgId = msgId;
  b.mValueLen = kMsg3rdAsValueLen;
  b.mLen = 0;
  b.mValue[0] = '\0';
  return msg3rdBuild(b, pCTX, evtId, false) ? uTrue : uFalse;
}

Boolean qalmPsRegSetValue(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId msgId) {
  Msg3rdBuild b;
  b.mFn = "qalmPsRegSetValue";
  b.mMsgId = msgId;
  b.mValueLen = kMsg3rdPsValueLen;
  b.mLen = 0;
  b.mValue[0] = '\0';
  return msg3rdBuild(b, pCTX, evtId, true) ? uTrue : uFalse;
}
