// The C interface of the message store, the header registry and raw header access.
#include "sip/SipCom/SipMsgApi.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsg.h"

// Entry and exit lines around one factory operation; no factory (or one whose construction
// stopped) answers sipRtn_NotInit without a line.
#define SIPMSG_CALL(fn, expr)                \
  do {                                       \
    ULOG(LIBPSM, DEB1, "<%s> begin", fn);    \
    SipMsgFactory *f = sipMsgFactoryReady(); \
    if (f == nullptr) return sipRtn_NotInit; \
    SipRtn rc_ = (expr);                     \
    ULOG(LIBPSM, DEB1, "<%s> end", fn);      \
    return rc_;                              \
  } while (0)

SipRtn sipMsgGrow(unsigned int msgNumber) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "sipMsgGrow");
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  f->mGrow(msgNumber);
  ULOG(LIBPSM, DEB1, "<%s> end", "sipMsgGrow");
  return sipRtn_OK;
}

SipRtn sipMsgCreate(SipMsgId *id) { SIPMSG_CALL("sipMsgCreate", f->mCreate(id, nullptr)); }

SipRtn sipMsgDelete(SipMsgId id) { SIPMSG_CALL("sipMsgDelete", f->mDelete(id)); }

SipRtn sipMsgCopy(SipMsgId id, SipMsgId *copyID) {
  SIPMSG_CALL("sipMsgCopy", f->mCopy(id, copyID));
}

SipRtn sipMsgGetDecodeFault(SipMsgId id, const char **badHdr, Boolean *badLength) {
  SIPMSG_CALL("sipMsgGetDecodeFault", f->mGetDecodeFault(id, badHdr, badLength));
}

SipRtn sipMsgSetRefusal(SipMsgId id) { SIPMSG_CALL("sipMsgSetRefusal", f->mSetRefusal(id)); }

Boolean sipMsgIsRefusal(SipMsgId id) {
  SipMsgFactory *f = sipMsgFactoryReady();
  return f != nullptr ? f->mIsRefusal(id) : uFalse;
}

SipRtn sipMsgSetCountRefusal(SipMsgId id) {
  SIPMSG_CALL("sipMsgSetCountRefusal", f->mSetCountRefusal(id));
}

Boolean sipMsgIsCountRefusal(SipMsgId id) {
  SipMsgFactory *f = sipMsgFactoryReady();
  return f != nullptr ? f->mIsCountRefusal(id) : uFalse;
}

SipRtn sipMsgSetRepeat(SipMsgId id, uint16_t firstStatus, Boolean byCount) {
  SIPMSG_CALL("sipMsgSetRepeat", f->mSetRepeat(id, firstStatus, byCount));
}

Boolean sipMsgIsRepeat(SipMsgId id) {
  SipMsgFactory *f = sipMsgFactoryReady();
  return f != nullptr ? f->mIsRepeat(id) : uFalse;
}

uint16_t sipMsgRepeatStatus(SipMsgId id) {
  SipMsgFactory *f = sipMsgFactoryReady();
  return f != nullptr ? f->mRepeatStatus(id) : 0;
}

Boolean sipMsgIsCountRepeat(SipMsgId id) {
  SipMsgFactory *f = sipMsgFactoryReady();
  return f != nullptr ? f->mIsCountRepeat(id) : uFalse;
}

SipRtn sipMsgGetHoldNum(unsigned int *holdNum, unsigned int *maxNum) {
  SIPMSG_CALL("sipMsgGetHoldNum", f->mGetHoldNum(holdNum, maxNum));
}

SipRtn sipMsgSetGarbageCollection(BkWorld *pWorld, Boolean on, unsigned int ttl,
                                  unsigned int checkTmr) {
  if (pWorld == nullptr) {
    ULOG(LIBPS, MIN, "sipMsgSetGarbageCollection] pWorld is NULL");
    return sipRtn_BadArg;
  }
  SIPMSG_CALL("sipMsgSetGarbageCollection", f->mSetGarbageCollect(pWorld, on, ttl, checkTmr));
}

SipRtn sipMsgCopy2Buff(SipMsgId id, char *buff, unsigned int buffLen, unsigned int *usedLen) {
  SIPMSG_CALL("sipMsgCopy2Buff", f->mCopy2Buff(id, buff, buffLen, usedLen));
}

SipRtn sipMsgRecover2Msg(SipMsgId *id, char *buff, unsigned int buffLen) {
  SIPMSG_CALL("sipMsgRecover2Msg", f->mRecover2Msg(id, buff, buffLen));
}

namespace {

SipRtn regHeader(const char *header, const SipMsgHeaderOpt *pOpt) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "sipMsgRegHeader");
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  SipRtn rc = f->mRegHeader(header, uTrue, pOpt);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SipMsgFactory register header(%s) fail. err(%u)", "sipMsgRegHeader",
         header != nullptr ? header : "(null)", static_cast<unsigned>(rc));
    return rc;
  }
  rc = f->mAdjustMem();
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SipMsgFactory adjust memory fail. err(%u)", "sipMsgRegHeader",
         static_cast<unsigned>(rc));
    return rc;
  }
  ULOG(LIBPSM, DEB1, "<%s> end", "sipMsgRegHeader");
  return sipRtn_OK;
}

}  // namespace

SipRtn sipMsgRegHeader(const char *header) {
  const SipMsgHeaderOpt none = {uFalse, uFalse, uFalse, uFalse};
  return regHeader(header, &none);
}

SipRtn sipMsgRegHeader(const char *header, const SipMsgHeaderOpt *pOpt) {
  return regHeader(header, pOpt);
}

SipRtn sipMsgGetHdrValue(SipMsgId id, const char *header, SipMsgHdrValue *pValue,
                         unsigned int idx) {
  SIPMSG_CALL("sipMsgGetHdrValue", f->mGetHdrValue(id, header, pValue, idx, 0));
}

SipRtn sipMsgGetHdrValueCount(SipMsgId id, const char *header, unsigned int *count) {
  SIPMSG_CALL("sipMsgGetHdrValueCount", f->mGetHdrValueCount(id, header, count, 0));
}

SipRtn sipMsgAddHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value, Boolean toLast) {
  SIPMSG_CALL("sipMsgAddHdrValue", f->mAddHdrValue(id, header, value, toLast));
}

SipRtn sipMsgChgHdrValue(SipMsgId id, const char *header, SipMsgHdrValue value, unsigned int idx) {
  SIPMSG_CALL("sipMsgChgHdrValue", f->mChgHdrValue(id, header, value, idx, 0));
}

SipRtn sipMsgDelHdrValue(SipMsgId id, const char *header, unsigned int idx) {
  SIPMSG_CALL("sipMsgDelHdrValue", f->mDelHdrValue(id, header, idx, 0));
}

SipRtn sipMsgGetBody(SipMsgId id, SipMsgHdrValue *body) {
  SIPMSG_CALL("sipMsgGetBody", f->mGetBody(id, body));
}

SipRtn sipMsgSetBody(SipMsgId id, SipMsgHdrValue body) {
  SIPMSG_CALL("sipMsgSetBody", f->mSetBody(id, body));
}

SipRtn sipMsgDecode(SipMsgId *id, char *msg, unsigned int msgLen) {
  unsigned int usedLen = 0;
  SIPMSG_CALL("sipMsgDecode", f->mDecode(msg, msgLen, id, &usedLen));
}

namespace {

SipRtn decodeMValue(char *msg, unsigned int msgLen, SipMsgMValue *pMValue, unsigned int *pCnt,
                    const unsigned int *capacity) {
  ULOG(LIBPSM, DEB1, "<%s> begin", "sipMsgDecodeMValue");
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  void *first = nullptr;
  SipRtn rc = f->mDecodeMValue(msg, msgLen, &first);
  if (rc == sipRtn_OK)
    rc = capacity != nullptr ? sipMsgUtilFSMValue2SipMValue(first, pMValue, pCnt, *capacity)
                             : sipMsgUtilFSMValue2SipMValue(first, pMValue, pCnt);
  ULOG(LIBPSM, DEB1, "<%s> end", "sipMsgDecodeMValue");
  return rc;
}

}  // namespace

SipRtn sipMsgDecodeMValue(char *msg, unsigned int msgLen, SipMsgMValue *pMValue,
                          unsigned int *pCnt) {
  return decodeMValue(msg, msgLen, pMValue, pCnt, nullptr);
}

SipRtn sipMsgDecodeMValue(char *msg, unsigned int msgLen, SipMsgMValue *pMValue, unsigned int *pCnt,
                          unsigned int capacity) {
  return decodeMValue(msg, msgLen, pMValue, pCnt, &capacity);
}

SipRtn sipMsgEncode(SipMsgId id, char *encBuff, unsigned int encBuffLen, unsigned int *encMsgLen) {
  SIPMSG_CALL("sipMsgEncode", f->mEncode(id, encBuff, encBuffLen, encMsgLen));
}

// ---------------------------------------------------------------------------------------------
// Typed header access

SipRtn sipMsgGetValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                      unsigned int idx) {
  SIPMSG_CALL("sipMsgGetValue", f->mGetValue(id, pdu, value, valLen, idx));
}

SipRtn sipMsgAddValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                      Boolean toLast) {
  SIPMSG_CALL("sipMsgAddValue", f->mAddValue(id, pdu, value, valLen, toLast));
}

SipRtn sipMsgChgValue(SipMsgId id, SipMsgPDU pdu, void *value, unsigned int valLen,
                      unsigned int idx) {
  SIPMSG_CALL("sipMsgChgValue", f->mChgValue(id, pdu, value, valLen, idx));
}

SipRtn sipMsgDelValue(SipMsgId id, SipMsgPDU pdu, unsigned int idx) {
  SIPMSG_CALL("sipMsgDelValue", f->mDelValue(id, pdu, idx));
}

SipRtn sipMsgGetValueCount(SipMsgId id, SipMsgPDU pdu, unsigned int *count) {
  SIPMSG_CALL("sipMsgGetValueCount", f->mGetValueCount(id, pdu, count));
}

SipRtn sipMsgDecodePDU(SipMsgHdrValue str, SipMsgPDU pdu, void *value, unsigned int valLen) {
  SIPMSG_CALL("sipMsgDecodePDU", f->mDecodePDU(str, pdu, value, valLen));
}

// ---------------------------------------------------------------------------------------------
// Message type and request line

SipRtn sipMsgGetType(SipMsgId id, SipMethod *pMethod, SipRspCls *pRspCls,
                     unsigned short *pRspCode) {
  SIPMSG_CALL("sipMsgGetType", f->mGetType(id, pMethod, pRspCls, pRspCode));
}

SipRtn sipMsgGetMsgType(SipMsgId id, SipMsgType *pType) {
  if (pType == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", "sipMsgGetMsgType", "pType");
    return sipRtn_InvalParam;
  }
  SIPMSG_CALL("sipMsgGetMsgType", f->mGetMsgTypeCached(id, pType));
}

SipRtn sipMsgGetReqLine(SipMsgId msgId, SipMethod *pMethod, char *pReqUri, unsigned int uriBuffSize,
                        unsigned int *pUsedLen) {
  const char *fn = "sipMsgGetReqLine";
  if (pMethod == nullptr || pReqUri == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn,
         pMethod == nullptr ? "pMethod" : "pReqUri");
    return sipRtn_InvalParam;
  }
  if (uriBuffSize == 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", fn, "uriBuffSize");
    return sipRtn_InvalParam;
  }
  SIPMSG_CALL(fn, f->mGetReqLine(msgId, pMethod, pReqUri, uriBuffSize, pUsedLen));
}

SipRtn sipMsgSetReqLine(SipMsgId msgId, SipMethod method, const char *uriStr) {
  const char *fn = "sipMsgSetReqLine";
  if (uriStr == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, "uriStr");
    return sipRtn_InvalParam;
  }
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) {
    ULOG(APP, MIN, "sipMsgSetReqLine] pFactory is NULL");
    return sipRtn_NotInit;
  }
  SipRtn rc = f->mSetReqLine(msgId, method, uriStr);
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}

// ---------------------------------------------------------------------------------------------
// URI text forms

SipRtn sipMsgEncodeSipUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                          unsigned int *encMsgLen) {
  SIPMSG_CALL("sipMsgEncodeSipUri", f->mEncodeSipUri(pUri, encBuff, encBuffLen, encMsgLen));
}

SipRtn sipMsgEncodeSipUri2ReqUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                 unsigned int *encMsgLen) {
  SIPMSG_CALL("sipMsgEncodeSipUri2ReqUri",
              f->mEncodeSipUri2ReqUri(pUri, encBuff, encBuffLen, encMsgLen));
}

SipRtn sipMsgEncodeSipUri2Canonical(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                    unsigned int *encMsgLen, Boolean isPort) {
  SIPMSG_CALL("sipMsgEncodeSipUri2Canonical",
              f->mEncodeSipUri2Canonical(pUri, encBuff, encBuffLen, encMsgLen, isPort));
}

SipRtn sipMsgEncodeSipUri2Canonical(const char *pUri, char *encBuff, unsigned int encBuffLen,
                                    unsigned int *encMsgLen, Boolean isPort) {
  const char *fn = "sipMsgEncodeSipUri2Canonical";
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  if (pUri == nullptr) {
    ULOG(APP, MIN, "<%s> : invalid input. pUri is null", fn);
    return sipRtn_BadArg;
  }
  SipUri uri;
  size_t len = strnlen(pUri, kSipMsgMaxTextLen + 1);
  SipRtn rc = f->mDecode2SipUri(pUri, static_cast<unsigned int>(len), &uri);
  if (rc == sipRtn_OK)
    rc = f->mEncodeSipUri2Canonical(&uri, encBuff, encBuffLen, encMsgLen, isPort);
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}

namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3261 25.1: alphanum and mark; the others an escape may stand for are reserved or cannot
// stand unescaped, so only these have two spellings.
bool unreserved(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c != 0 && strchr("-_.!~*'()", c) != nullptr);
}

// A text's escapes written one way, in place (never longer): an unreserved character's
// unescaped, any other's hex in upper case.
void escNormalize(char *in, size_t n) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    const int hi = i + 2 < n && in[i] == '%' ? hexVal(in[i + 1]) : -1;
    const int lo = hi >= 0 ? hexVal(in[i + 2]) : -1;
    if (lo < 0) {
      in[o++] = in[i];
      continue;
    }
    const auto c = static_cast<unsigned char>(hi * 16 + lo);
    if (unreserved(c)) {
      in[o++] = static_cast<char>(c);
    } else {
      in[o++] = '%';
      in[o++] = "0123456789ABCDEF"[hi];
      in[o++] = "0123456789ABCDEF"[lo];
    }
    i += 2;
  }
  in[o] = '\0';
}

// The user info and host of a sip or sips URI written one way for each RFC 3261 19.1.4 class.
void idNormalize(SipUri *u) {
  if (u->mScheme != sipUriScheme_sip && u->mScheme != sipUriScheme_sips &&
      u->mScheme != sipUriScheme_unspec)
    return;
  escNormalize(u->mUserInfo, strnlen(u->mUserInfo, sizeof(u->mUserInfo) - 1));
  for (char *h = u->mAddress.mHost.mValue; *h != '\0'; ++h)
    if (*h >= 'A' && *h <= 'Z') *h = static_cast<char>(*h - 'A' + 'a');
}

}  // namespace

SipRtn sipMsgEncodeSipUri2IdKey(const SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                unsigned int *encMsgLen) {
  const char *fn = "sipMsgEncodeSipUri2IdKey";
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  if (pUri == nullptr) {
    ULOG(APP, MIN, "<%s> : invalid input. pUri is null", fn);
    return sipRtn_InvalParam;
  }
  SipUri key = *pUri;
  idNormalize(&key);
  SipRtn rc = f->mEncodeSipUri2Canonical(&key, encBuff, encBuffLen, encMsgLen, uFalse);
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}

SipRtn sipMsgEncodeSipUri2IdKey(const char *pUri, char *encBuff, unsigned int encBuffLen,
                                unsigned int *encMsgLen) {
  const char *fn = "sipMsgEncodeSipUri2IdKey";
  SipMsgFactory *f = sipMsgFactoryReady();
  if (f == nullptr) return sipRtn_NotInit;
  if (pUri == nullptr) {
    ULOG(APP, MIN, "<%s> : invalid input. pUri is null", fn);
    return sipRtn_BadArg;
  }
  SipUri uri;
  size_t len = strnlen(pUri, kSipMsgMaxTextLen + 1);
  SipRtn rc = f->mDecode2SipUri(pUri, static_cast<unsigned int>(len), &uri);
  if (rc != sipRtn_OK) return rc;
  return sipMsgEncodeSipUri2IdKey(&uri, encBuff, encBuffLen, encMsgLen);
}

namespace {

bool sameNoCase(const char *a, const char *b, size_t n) { return strncasecmp(a, b, n) == 0; }

// A parameter that changes where the URI leads: in both and equal, or in neither.
bool sameMust(uint16_t ma, uint16_t mb, uint16_t bit, bool equal) {
  if ((ma & bit) != (mb & bit)) return false;
  return (ma & bit) == 0 || equal;
}

// Another parameter: compared only when both carry it.
bool sameIfBoth(uint16_t ma, uint16_t mb, uint16_t bit, bool equal) {
  return (ma & bit) == 0 || (mb & bit) == 0 || equal;
}

}  // namespace

bool sipMsgIsSameUri(const SipUri *a, const SipUri *b) {
  if (a == nullptr || b == nullptr) return false;
  const auto sipLike = [](SipUriScheme s) {
    return s == sipUriScheme_sip || s == sipUriScheme_sips;
  };
  if (a->mScheme != b->mScheme) return false;
  if (!sipLike(a->mScheme)) {
    char ta[1024], tb[1024];
    unsigned la = 0, lb = 0;
    SipUri ca = *a, cb = *b;
    return sipMsgEncodeSipUri2ReqUri(&ca, ta, sizeof(ta), &la) == sipRtn_OK &&
           sipMsgEncodeSipUri2ReqUri(&cb, tb, sizeof(tb), &lb) == sipRtn_OK && la == lb &&
           memcmp(ta, tb, la) == 0;
  }
  SipUri na = *a, nb = *b;
  idNormalize(&na);
  idNormalize(&nb);
  if (strncmp(na.mUserInfo, nb.mUserInfo, sizeof(na.mUserInfo)) != 0 ||
      strncmp(na.mAddress.mHost.mValue, nb.mAddress.mHost.mValue,
              sizeof(na.mAddress.mHost.mValue)) != 0 ||
      a->mAddress.mPort != b->mAddress.mPort)
    return false;
  const uint16_t ma = a->bit_mask, mb = b->bit_mask;
  return sameMust(ma, mb, SipUri_transport_present, a->mTransport == b->mTransport) &&
         sameMust(ma, mb, SipUri_user_present, sameNoCase(a->mUser, b->mUser, sizeof(a->mUser))) &&
         sameMust(ma, mb, SipUri_ttl_present, a->mTtl == b->mTtl) &&
         sameMust(ma, mb, SipUri_method_present, a->mMethod == b->mMethod) &&
         sameMust(ma, mb, SipUri_maddr_present,
                  sameNoCase(a->mMaddr, b->mMaddr, sizeof(a->mMaddr))) &&
         sameIfBoth(ma, mb, SipUri_iotl_present,
                    sameNoCase(a->mIotl, b->mIotl, sizeof(a->mIotl))) &&
         sameIfBoth(ma, mb, SipUri_phone_present,
                    sameNoCase(a->mPhoneContext, b->mPhoneContext, sizeof(a->mPhoneContext)));
}

namespace {

// The parameters (name lower-cased, value as written) and headers of a sip or sips URI text
// that read: the typed URI holds neither all parameters nor any header.
struct UriTail {
  std::vector<std::pair<std::string, std::string>> mParams, mHeaders;
};

// The URI of a text: inside the angle brackets of a name-addr, else the whole.
std::string uriBody(const char *text) {
  std::string s(text);
  const size_t lt = s.find('<');
  if (lt != std::string::npos) s = s.substr(lt + 1, s.find('>', lt + 1) - lt - 1);
  return s;
}

std::string escNormalized(std::string s) {
  escNormalize(&s[0], s.size());
  s.resize(strlen(s.c_str()));
  return s;
}

std::string lowered(std::string s) {
  for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

UriTail uriTail(const char *text) {
  UriTail t;
  const std::string s = uriBody(text);
  // No unescaped @ follows the user info: the host starts after the first one.
  size_t at = s.find('@');
  size_t pos = at != std::string::npos ? at + 1 : s.find(':') + 1;
  if (pos < s.size() && s[pos] == '[') pos = s.find(']', pos);
  if (pos == std::string::npos) return t;
  const size_t q = s.find('?', pos);
  const std::string params = s.substr(pos, q == std::string::npos ? std::string::npos : q - pos);
  const auto split = [](const std::string &text, char sep, bool lowerName,
                        std::vector<std::pair<std::string, std::string>> *out) {
    size_t i = 0;
    while (i <= text.size()) {
      size_t e = text.find(sep, i);
      if (e == std::string::npos) e = text.size();
      const std::string one = text.substr(i, e - i);
      if (!one.empty()) {
        const size_t eq = one.find('=');
        std::string name = escNormalized(one.substr(0, eq));
        if (lowerName) name = lowered(name);
        out->emplace_back(name, eq == std::string::npos ? "" : escNormalized(one.substr(eq + 1)));
      }
      i = e + 1;
    }
  };
  const size_t semi = params.find(';');
  if (semi != std::string::npos) split(params.substr(semi + 1), ';', true, &t.mParams);
  if (q != std::string::npos) split(s.substr(q + 1), '&', false, &t.mHeaders);
  return t;
}

// A parameter both carry equal (without case), headers the same set.
bool sameTail(const UriTail &a, const UriTail &b) {
  for (const auto &pa : a.mParams)
    for (const auto &pb : b.mParams)
      if (pa.first == pb.first && strcasecmp(pa.second.c_str(), pb.second.c_str()) != 0)
        return false;
  if (a.mHeaders.size() != b.mHeaders.size()) return false;
  for (const auto &ha : a.mHeaders) {
    bool found = false;
    for (const auto &hb : b.mHeaders)
      found = found || (strcasecmp(ha.first.c_str(), hb.first.c_str()) == 0 &&
                        ha.second == hb.second);
    if (!found) return false;
  }
  return true;
}

// RFC 3966 5.1.1: the visual separators a number may carry, no part of it.
std::string withoutSeparators(const std::string &s) {
  std::string o;
  for (char c : s)
    if (c != '-' && c != '.' && c != '(' && c != ')') o += c;
  return o;
}

// A tel URI as RFC 3966 4 compares it: the number without visual separators, the parameters by
// name, all without case and escapes of unreserved characters unescaped; a number-valued
// parameter (an extension, a routing number, a carrier code, a context that is a global number)
// without its separators too.
struct TelUri {
  std::string mNumber;
  std::vector<std::pair<std::string, std::string>> mParams;
};

// RFC 3966 3: a parameter value's characters, and an isdn-subaddress's (uric: any reserved
// character, ';' too, unreserved or escaped).
bool paramChar(char c) {
  return unreserved(static_cast<unsigned char>(c)) || (c != 0 && strchr("[]/:&+$", c) != nullptr);
}
bool uricChar(char c) {
  return unreserved(static_cast<unsigned char>(c)) ||
         (c != 0 && strchr(";/?:@&=+$,", c) != nullptr);
}

// Every character in [from, to) is one ok takes or an escape: '%' and two hex digits.
bool allOf(const std::string &s, size_t from, size_t to, bool (*ok)(char)) {
  for (size_t i = from; i < to; ++i) {
    if (s[i] != '%') {
      if (!ok(s[i])) return false;
    } else if (i + 2 < to && hexVal(s[i + 1]) >= 0 && hexVal(s[i + 2]) >= 0) {
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// A tel URI text (after its scheme) as RFC 3966 3 writes it: a number of hex digits, '*' and
// '#' among visual separators, a global one after '+', then parameters. An isdn-subaddress may
// hold ';', so where one ends is no place of its own: it runs on over the pieces after it that
// are uric until the rest reads as parameters, and ends at the first such place (a piece that
// reads as a parameter there is one). Sets *number to the number's end and fills *params with
// each parameter's text, an isdn-subaddress whole; false when no reading makes every piece a
// parameter or a part of an isdn-subaddress. Linear in the text.
bool telSplit(const std::string &s, size_t *number,
              std::vector<std::pair<size_t, size_t>> *params) {
  size_t i = 4;
  if (i < s.size() && s[i] == '+') ++i;
  size_t digits = 0;
  for (; i < s.size() && s[i] != ';'; ++i) {
    const bool digit = isxdigit(static_cast<unsigned char>(s[i])) || s[i] == '*' || s[i] == '#';
    if (!digit && strchr("-.()", s[i]) == nullptr) return false;
    digits += digit ? 1 : 0;
  }
  if (digits == 0) return false;
  *number = i;
  params->clear();
  if (i == s.size()) return true;
  struct Piece {
    size_t mFrom, mTo;
    bool mParam, mIsub, mIsubValue, mUric;
  };
  std::vector<Piece> pieces;
  for (size_t at = i + 1;; at = pieces.back().mTo + 1) {
    const size_t e = std::min(s.find(';', at), s.size());
    size_t n = at;
    while (n < e && (isalnum(static_cast<unsigned char>(s[n])) || s[n] == '-')) ++n;
    Piece p{at, e, false, false, false, false};
    p.mParam = n > at && (n == e || (s[n] == '=' && n + 1 < e && allOf(s, n + 1, e, paramChar)));
    p.mIsub = n - at == 4 && strncasecmp(&s[at], "isub", 4) == 0 && n < e && s[n] == '=' &&
              allOf(s, n + 1, e, uricChar);
    p.mIsubValue = p.mIsub && n + 1 < e;
    p.mUric = allOf(s, at, e, uricChar);
    pieces.push_back(p);
    if (e == s.size()) break;
  }
  // From the last piece back: whether the pieces from k on read as parameters (rest[k]), and
  // whether they do with an isdn-subaddress running on over piece k (within[k]).
  const size_t k = pieces.size();
  std::vector<char> rest(k + 1, 0), within(k + 1, 0);
  rest[k] = 1;
  for (size_t j = k; j-- > 0;) {
    const Piece &p = pieces[j];
    within[j] = p.mUric && (rest[j + 1] || within[j + 1]);
    rest[j] = (p.mParam && rest[j + 1]) ||
              (p.mIsub && ((p.mIsubValue && rest[j + 1]) || within[j + 1]));
  }
  if (!rest[0]) return false;
  for (size_t j = 0; j < k;) {
    const size_t from = pieces[j].mFrom;
    if (pieces[j].mParam && rest[j + 1]) {
      params->emplace_back(from, pieces[j++].mTo);
      continue;
    }
    bool filled = pieces[j++].mIsubValue;
    while (!(filled && rest[j])) {
      ++j;
      filled = true;
    }
    params->emplace_back(from, pieces[j - 1].mTo);
  }
  return true;
}

// The tel URI a text (after its scheme) holds; false when it does not read.
bool telOf(const std::string &body, TelUri *t) {
  size_t end = 0;
  std::vector<std::pair<size_t, size_t>> params;
  if (!telSplit(body, &end, &params)) return false;
  t->mNumber = withoutSeparators(lowered(body.substr(4, end - 4)));
  t->mParams.clear();
  for (const auto &at : params) {
    const std::string one = lowered(escNormalized(body.substr(at.first, at.second - at.first)));
    const size_t eq = one.find('=');
    const std::string name = one.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : one.substr(eq + 1);
    const bool number = name == "ext" || name == "rn" || name == "cic";
    const bool context = name == "phone-context" || name == "rn-context" || name == "cic-context";
    if (number || (context && !value.empty() && value[0] == '+')) value = withoutSeparators(value);
    t->mParams.emplace_back(name, value);
  }
  return true;
}

// A parameter in one only keeps two tel URIs apart: both hold the same set of them. Sorted,
// as a long text holds many.
bool sameTel(TelUri a, TelUri b) {
  if (a.mNumber != b.mNumber || a.mParams.size() != b.mParams.size()) return false;
  for (TelUri *t : {&a, &b}) {
    std::sort(t->mParams.begin(), t->mParams.end());
    t->mParams.erase(std::unique(t->mParams.begin(), t->mParams.end()), t->mParams.end());
  }
  return a.mParams == b.mParams;
}

}  // namespace

bool sipMsgIsSameUri(const char *a, const char *b) {
  if (a == nullptr || b == nullptr) return false;
  // tel URIs by their own rules, read here: the message reader takes no parenthesis in a number.
  const std::string ta = uriBody(a), tb = uriBody(b);
  const auto isTel = [](const std::string &s) {
    return s.size() >= 4 && strncasecmp(s.c_str(), "tel:", 4) == 0;
  };
  if (isTel(ta) || isTel(tb)) {
    TelUri telA, telB;
    return isTel(ta) && isTel(tb) && telOf(ta, &telA) && telOf(tb, &telB) && sameTel(telA, telB);
  }
  SipUri ua, ub;
  memset(&ua, 0, sizeof(ua));
  memset(&ub, 0, sizeof(ub));
  const size_t la = strnlen(a, kSipMsgMaxTextLen + 1), lb = strnlen(b, kSipMsgMaxTextLen + 1);
  return la > 0 && lb > 0 &&
         sipMsgDecode2SipUri(a, static_cast<unsigned>(la), &ua) == sipRtn_OK &&
         sipMsgDecode2SipUri(b, static_cast<unsigned>(lb), &ub) == sipRtn_OK &&
         sipMsgIsSameUri(&ua, &ub) &&
         ((ua.mScheme != sipUriScheme_sip && ua.mScheme != sipUriScheme_sips) ||
          sameTail(uriTail(a), uriTail(b)));
}

SipRtn sipMsgDecode2SipUri(const char *uri, unsigned int uriLen, SipUri *decodedUri) {
  SIPMSG_CALL("sipMsgDecode2SipUri", f->mDecode2SipUri(uri, uriLen, decodedUri));
}
