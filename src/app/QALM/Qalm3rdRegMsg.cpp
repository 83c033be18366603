// The third-party REGISTER: built header by header from the run, its registration context and
// the registrar core's binding. Texts of the registration context live in shared memory that
// other processes write, so each is read within its field. A value that does not fit its
// buffer fails the build: a cut Contact or body would reach the server malformed.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

constexpr uint32_t kMsg3rdAsValueLen = 1024;
constexpr uint32_t kMsg3rdPsValueLen = 256;
constexpr uint32_t kMsg3rdBodyLen = 65536;
constexpr uint32_t kMsg3rdTokenLen = 511;
constexpr const char kMsg3rdBoundary[] = "--velmo389";

// A field of a shared record as a string: up to its first NUL, never past the field.
template <size_t N>
std::string msg3rdField(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// One builder call: which builder, its value buffer and the message.
struct Msg3rdBuild {
  const char *mFn;
  SipMsgId mMsgId;
  uint32_t mValueLen;  // the builder's buffer, its NUL included
  std::string mValue;
};

// Formats into the build's value; false with a line when the text does not fit the buffer.
bool msg3rdFormat(Msg3rdBuild &b, const char *hdr, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool msg3rdFormat(Msg3rdBuild &b, const char *hdr, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<uint32_t>(n) >= b.mValueLen) {
    va_end(ap2);
    ULOG(APP, MIN, "<%s> : %s value too long. len(%d) buff(%u)", b.mFn, hdr, n, b.mValueLen);
    return false;
  }
  b.mValue.assign(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(&b.mValue[0], b.mValue.size(), fmt, ap2);
  va_end(ap2);
  b.mValue.resize(static_cast<size_t>(n));
  return true;
}

bool msg3rdAdd(Msg3rdBuild &b, const char *hdr) {
  SipMsgHdrValue v{&b.mValue[0], static_cast<uint32_t>(b.mValue.size())};
  const SipRtn rc = sipMsgAddHdrValue(b.mMsgId, hdr, v, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s, %s) fail. err(%u:%s)", b.mFn, hdr,
         b.mValue.c_str(), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", b.mFn, hdr, b.mValue.c_str());
  return true;
}

const char *msg3rdName(SipMsgPDU pdu) { return sipMsgPDU2HeaderName(pdu); }

// The token starting at the first `key` of text, up to the next ';' or '>' (or the end), cut.
std::string msg3rdToken(const std::string &text, const char *key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::string();
  size_t end = text.find_first_of(";>", at);
  if (end == std::string::npos) end = text.size();
  std::string t = text.substr(at, end - at);
  if (t.size() > kMsg3rdTokenLen) t.resize(kMsg3rdTokenLen);
  return t;
}

bool msg3rdBody(Msg3rdBuild &b, const std::string &body) {
  SipMsgHdrValue v{const_cast<char *>(body.data()), static_cast<uint32_t>(body.size())};
  const SipRtn rc = sipMsgSetBody(b.mMsgId, v);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgSetBody(%" PRIx64 ") fail. err(%u:%s)", b.mFn, b.mMsgId,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  return true;
}

// Content-Length and Content-Type of a body already set.
bool msg3rdBodyHeaders(Msg3rdBuild &b, size_t bodyLen, const std::string &type) {
  return msg3rdFormat(b, msg3rdName(sipMsgPDU_ContLength), "%u", static_cast<unsigned>(bodyLen)) &&
         msg3rdAdd(b, msg3rdName(sipMsgPDU_ContLength)) &&
         msg3rdFormat(b, msg3rdName(sipMsgPDU_ContType), "%s", type.c_str()) &&
         msg3rdAdd(b, msg3rdName(sipMsgPDU_ContType));
}

// The AS builder's body: the text the registrar saved from the UE's REGISTER.
bool msg3rdSavedBody(Msg3rdBuild &b, const BcmSRegCTX *reg) {
  const std::string body = msg3rdField(reg->mZOVEKSDP);
  if (body.empty()) return true;
  if (!msg3rdBody(b, body)) return false;
  const std::string type = msg3rdField(reg->mContentType);
  if (type.find("application") != std::string::npos)
    return msg3rdBodyHeaders(b, body.size(), "application/vnd.3gpp.mcptt-info+xml");
  return msg3rdBodyHeaders(b, body.size(),
                           "multipart/mixed;boundary=" + msg3rdField(reg->mZOVEKBOUND));
}

struct Msg3rdPart {
  std::string mText;
  const char *mType;
};

// A saved message encoded as a part; false on an encoding failure.
bool msg3rdEncodePart(Msg3rdBuild &b, SipMsgId id, const char *what, std::vector<Msg3rdPart> *out) {
  static char *sPart = nullptr;  // one area for the life of the process
  if (sPart == nullptr) sPart = new char[kMsg3rdBodyLen];
  unsigned len = 0;
  const SipRtn rc = sipMsgEncode(id, sPart, kMsg3rdBodyLen, &len);
  if (rc != sipRtn_OK || len > kMsg3rdBodyLen) {
    ULOG(APP, MIN, "<%s> : sipMsgEncode(%" PRIx64 ") fail. err(%u:%s)", b.mFn, id,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : encoded %s[%u]\n%.*s", b.mFn, what, len, static_cast<int>(len), sPart);
  out->push_back({std::string(sPart, len), "message/sip"});
  return true;
}

// The service-information builder's body: service information, the UE's REGISTER and the
// registrar's answer, each when present; several parts go into a multipart body.
bool msg3rdPsBody(Msg3rdBuild &b, const BcmS3rdRegCTX *pCTX) {
  std::vector<Msg3rdPart> parts;
  const std::string svc = msg3rdField(pCTX->mIfcResp.mServiceInfo);
  if (!svc.empty())
    parts.push_back({"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ims-3gpp><service-info>" + svc +
                         "</service-info></ims-3gpp>\r\n",
                     "application/3gpp-ims+xml"});
  if (pCTX->mIfcResp.mIncludeRegisterRequest == uTrue && pCTX->mReqMsgId != 0 &&
      !msg3rdEncodePart(b, pCTX->mReqMsgId, "REGISTER REQUEST", &parts))
    return false;
  if (pCTX->mIfcResp.mIncludeRegisterResponse == uTrue && pCTX->mRespMsgId != 0 &&
      !msg3rdEncodePart(b, pCTX->mRespMsgId, "REGISTER RESPONSE", &parts))
    return false;
  if (parts.empty()) return true;
  if (parts.size() == 1) {
    if (parts[0].mText.size() > kMsg3rdBodyLen) {
      ULOG(APP, MIN, "<%s> : body too long. len(%zu) buff(%u)", b.mFn, parts[0].mText.size(),
           kMsg3rdBodyLen);
      return false;
    }
    return msg3rdBody(b, parts[0].mText) &&
           msg3rdBodyHeaders(b, parts[0].mText.size(), parts[0].mType);
  }
  if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_ContType), "%s;boundary=\"%s\"", "multipart/mixed",
                    kMsg3rdBoundary) ||
      !msg3rdAdd(b, msg3rdName(sipMsgPDU_ContType)))
    return false;
  std::string body;
  for (const Msg3rdPart &p : parts) {
    char head[256];
    snprintf(head, sizeof(head), "--%s\r\nContent-Type : %s\r\nContnet-Length : %u\r\n\r\n",
             kMsg3rdBoundary, p.mType, static_cast<unsigned>(p.mText.size()));
    body += head;
    body += p.mText;
  }
  body += std::string("--") + kMsg3rdBoundary + "--\r\n";
  // Parts are never cut: a body that does not fit the area is refused whole.
  if (body.size() > kMsg3rdBodyLen) {
    ULOG(APP, MIN, "<%s> : body too long. len(%zu) buff(%u)", b.mFn, body.size(), kMsg3rdBodyLen);
    return false;
  }
  return msg3rdBody(b, body) &&
         msg3rdFormat(b, msg3rdName(sipMsgPDU_ContLength), "%u",
                      static_cast<unsigned>(body.size())) &&
         msg3rdAdd(b, msg3rdName(sipMsgPDU_ContLength));
}

// The Contact of the AS builder: this node's URI with the UE's push tokens, then the header
// parameters of the UE's contact.
bool msg3rdAsContact(Msg3rdBuild &b, const std::string &contact, const char *me, unsigned port) {
  ULOG(APP, DEB3, "<%s> : Contact  %s OK", b.mFn, contact.c_str());
  const char *hdr = msg3rdName(sipMsgPDU_Contact);
  // A contact without header parameters has no tail.
  const size_t at = contact.find(">;");
  const bool hasTail = at != std::string::npos;
  const std::string tail = hasTail ? contact.substr(at + 2) : std::string();
  if (hasTail) ULOG(APP, DEB3, "<%s> :  Contact User Info  %s OK", b.mFn, tail.c_str());
  std::string uri;
  if (contact.find("pn-prid=") != std::string::npos) {
    const std::string prid = msg3rdToken(contact, "pn-prid=");
    ULOG(APP, DEB3, "pridStr = %s", prid.c_str());
    uri = ";" + prid;
    if (contact.find("pn-type") != std::string::npos) {
      const std::string type = msg3rdToken(contact, "pn-type");
      ULOG(APP, DEB3, "pntypeStr = %s", type.c_str());
      uri += ";" + type;
    }
  }
  if (hasTail) return msg3rdFormat(b, hdr, "<sip:%s:%u%s>;%s", me, port, uri.c_str(), tail.c_str());
  return msg3rdFormat(b, hdr, "<sip:%s:%u%s>", me, port, uri.c_str());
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
    fit = msg3rdFormat(b, sl, "%s", msg3rdField(pCTX->mIfcResp.mAsSipUri).c_str());
  } else {
    const std::string uri = msg3rdField(isPs ? reg->mPsSipUri : reg->mAsSipUri);
    const T_domainAddr &addr = isPs ? reg->mPsAddr : reg->mOgtAddr;
    fit = !uri.empty() ? msg3rdFormat(b, sl, "%s", uri.c_str())
                       : msg3rdFormat(b, sl, "sip:%s", msg3rdField(addr.mDomain).c_str());
  }
  if (!fit) return false;
  SipStartLineValue line;
  memset(static_cast<void *>(&line), 0, sizeof(line));
  line.choice = SipStartLineValue_mRequest_chosen;
  line.u.mRequest.mMethod = sipMethod_REGISTER;
  SipRtn rc = sipMsgDecode2SipUri(b.mValue.c_str(), static_cast<unsigned>(b.mValue.size()),
                                  &line.u.mRequest.mUri);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : AS URI decode fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return false;
  }
  rc = sipMsgAddValue(b.mMsgId, sipMsgPDU_StartLine, &line, sizeof(line), uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgAddValue(%s, %s) fail. err(%u:%s)", fn, sl, b.mValue.c_str(),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", fn, sl, b.mValue.c_str());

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
    const std::string uri = msg3rdField(reg->mIRS.mAssocUriList[i]);
    Boolean barred = uFalse;
    if (IfcGetBarringInfo(vc, uri.c_str(), &barred) == uTrue && barred == uTrue) continue;
    if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_To), "<%s>", uri.c_str()) ||
        !msg3rdAdd(b, msg3rdName(sipMsgPDU_To)))
      return false;
    break;
  }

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
  const std::string me = u == nullptr              ? std::string()
                         : u->mMyIPVer == ipVer_v6 ? msg3rdField(u->mMyIP6URI)
                                                   : msg3rdField(u->mMyIP4URI);
  const unsigned port = u == nullptr ? 0u : u->mMyTermPort;
  const char *ct = msg3rdName(sipMsgPDU_Contact);
  if (!(isPs ? msg3rdFormat(b, ct, "<sip:%s:%u>", me.c_str(), port)
             : msg3rdAsContact(b, msg3rdField(info.mContact), me.c_str(), port)) ||
      !msg3rdAdd(b, ct))
    return false;

  if (!(isPs ? msg3rdPsBody(b, pCTX) : msg3rdSavedBody(b, reg))) return false;

  // The charging headers are best effort: a refusal leaves them out.
  const std::string icid = msg3rdField(reg->mICID);
  bcmSipMsgSetPChrgVector(b.mMsgId, icid.c_str(), nullptr, bcmUtilGetDefIOI(bcmIOI_Type_3), nullptr,
                          nullptr);
  CscfChrgAddr chrg;
  memset(&chrg, 0, sizeof(chrg));
  snprintf(chrg.mPriEvtChrgFnc, sizeof(chrg.mPriEvtChrgFnc), "%s",
           msg3rdField(reg->mChrgAddr.mPriEvtChrgFnc).substr(0, 127).c_str());
  snprintf(chrg.mSecEvtChrgFnc, sizeof(chrg.mSecEvtChrgFnc), "%s",
           msg3rdField(reg->mChrgAddr.mSecEvtChrgFnc).substr(0, 127).c_str());
  snprintf(chrg.mPriChrgCollFnc, sizeof(chrg.mPriChrgCollFnc), "%s",
           msg3rdField(reg->mChrgAddr.mPriChrgCollFnc).substr(0, 127).c_str());
  snprintf(chrg.mSecChrgCollFnc, sizeof(chrg.mSecChrgCollFnc), "%s",
           msg3rdField(reg->mChrgAddr.mSecChrgCollFnc).substr(0, 127).c_str());
  bcmSipMsgSetPChrgFnAddr(b.mMsgId, &chrg);

  if ((info.bit_mask & SipRegBindInfo_uaInfo_present) != 0) {
    const std::string ua = msg3rdField(info.mUaInfo);
    if (!ua.empty() &&
        (!msg3rdFormat(b, "User-Agent", "%s", ua.c_str()) || !msg3rdAdd(b, "User-Agent")))
      return false;
  }

  // Every build advances the registration's counter, sent or not.
  reg->mCSeq++;
  if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_CSeq), "%u REGISTER", reg->mCSeq) ||
      !msg3rdAdd(b, msg3rdName(sipMsgPDU_CSeq)))
    return false;
  if (!msg3rdFormat(b, msg3rdName(sipMsgPDU_CallId), "%s", msg3rdField(info.mSipCallId).c_str()) ||
      !msg3rdAdd(b, msg3rdName(sipMsgPDU_CallId)))
    return false;
  if (!msg3rdFormat(b, "Max-Forwards", "70") || !msg3rdAdd(b, "Max-Forwards")) return false;

  const std::string ani = msg3rdField(reg->mPAccessNetworkInfo);
  if (ani.empty()) {
    ULOG(APP, DEB3,
         isPs ? "<%s> : mPAccessNetworkInfo NULL" : "<%s> : P-Access-Network-Info Hdr NULL", fn);
  } else if (!msg3rdFormat(b, "P-Access-Network-Info", "%.127s", ani.c_str()) ||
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
  Msg3rdBuild b{"qalm3rdRegSetValue", msgId, kMsg3rdAsValueLen, std::string()};
  return msg3rdBuild(b, pCTX, evtId, false) ? uTrue : uFalse;
}

Boolean qalmPsRegSetValue(BcmS3rdRegCTX *pCTX, uint64_t evtId, SipMsgId msgId) {
  Msg3rdBuild b{"qalmPsRegSetValue", msgId, kMsg3rdPsValueLen, std::string()};
  return msg3rdBuild(b, pCTX, evtId, true) ? uTrue : uFalse;
}
