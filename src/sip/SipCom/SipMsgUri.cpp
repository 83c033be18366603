// URI text forms: a typed URI written as a header writes it, as a Request-URI, and in the
// canonical form the SIP managers use as a lookup key; URI text read into a typed URI.
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgCnvt.h"
#include "sip/SipCom/SipMsgStr.h"

namespace {

// The widest key buffer written through room of its own, and the room the codec asks for
// before a number.
constexpr unsigned int kSipMsgUriKeyWide = 1024;
constexpr unsigned int kSipMsgNumRoom = 10;

char sUriTrace[32768];
char sReqUriTrace[32768];
char sSipMsgUriDecodeTrace[32768];

void sipMsgUriTrace(ApGlb *ap, void *rec, char *buf, const char *fn) {
  if (!((g_logLev & ulog::DEB3) && (g_procMask & ulog::LIBPSM))) return;
  if (apGlbTrace(ap, FS_Uri_PDU, rec, buf, 32768, uTrue) != uTrue) {
    ULOG(APP, MIN, "%s : SipMsgParser trace fail. err(%u:%s)", fn, ap->mErrNo, ap->mErrMsg);
    return;
  }
  ULOG(LIBPSM, DEB3, "%s : ###Trace\n%s", fn, buf);
}

}  // namespace

SipRtn SipMsgFactory::mEncodeUriForm(bool reqUri, SipUri *pUri, char *encBuff,
                                     unsigned int encBuffLen, unsigned int *encMsgLen) {
  const char *fn = reqUri ? "mEncodeSipUri2ReqUri" : "mEncodeSipUri";
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  if (pUri == nullptr || encBuff == nullptr || encMsgLen == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn,
         pUri == nullptr      ? "pUri"
         : encBuff == nullptr ? "encBuff"
                              : "encMsgLen");
    return sipRtn_InvalParam;
  }
  if (encBuffLen == 0) {
    ULOG(APP, MIN, "%s : Invalid input. %s is null.", fn, "encBuffLen");
    return sipRtn_InvalParam;
  }
  mCleanScratch();
  auto *rec = static_cast<FS_Uri *>(genSlistNextPtr(mSList, sizeof(FS_Uri)));
  if (rec == nullptr) {
    ULOG(APP, MIN, "%s : memory allocate fail. err(%s)", fn, errorData.string);
    return sipRtn_InternalErr;
  }
  memset(rec, 0, sizeof(*rec));
  SipRtn rc = reqUri ? sipMsgReqUri2FS_Uri(pUri, mSList, rec, uFalse)
                     : sipMsgSipUri2FS_Uri(pUri, mSList, rec, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "%s : %s() fail. err(%u)", fn,
         reqUri ? "sipMsgReqUri2FS_Uri" : "sipMsgSipUri2FS_Uri", static_cast<unsigned>(rc));
    ULOG(APP, MIN, "%s : %s", fn, STR_SipUri(pUri, nullptr, 0));
    return rc;
  }
  // The codec counts in 16 bits and writes no byte beyond the length it is given.
  uint16_t room =
      static_cast<uint16_t>(encBuffLen > kSipMsgMaxTextLen ? kSipMsgMaxTextLen : encBuffLen);
  char *out = encBuff;
  uint16_t len = 0;
  if (apGlbEncode(mApGlb, FS_Uri_PDU, rec, &out, &len, room) != uTrue) {
    ULOG(APP, MIN, "%s : SipMsgParser error(%u:%s)", fn, mApGlb->mErrNo, mApGlb->mErrMsg);
    return sipRtn_BuffOverflow;
  }
  sipMsgUriTrace(mApGlb, rec, reqUri ? sReqUriTrace : sUriTrace, fn);
  *encMsgLen = len;
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return sipRtn_OK;
}

SipRtn SipMsgFactory::mEncodeSipUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                    unsigned int *encMsgLen) {
  return mEncodeUriForm(false, pUri, encBuff, encBuffLen, encMsgLen);
}

SipRtn SipMsgFactory::mEncodeSipUri2ReqUri(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                           unsigned int *encMsgLen) {
  return mEncodeUriForm(true, pUri, encBuff, encBuffLen, encMsgLen);
}

SipRtn SipMsgFactory::mEncodeSipUri2Canonical(SipUri *pUri, char *encBuff, unsigned int encBuffLen,
                                              unsigned int *encMsgLen, Boolean isPort) {
  const char *fn = "mEncodeSipUri2Canonical";
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  if (pUri == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn, "pUri");
    return sipRtn_InvalParam;
  }
  SipUri key = *pUri;
  key.mDisplayName[0] = '\0';
  key.bit_mask = 0;
  if (isPort == uFalse) key.mAddress.mPort = 0;
  // The codec asks for room for ten digits before it writes a port, whatever its length: a key
  // that fits its buffer but for that room (127 octets ending in ":5060" in 128) is written
  // beside the room, then taken.
  char wide[kSipMsgUriKeyWide + kSipMsgNumRoom];
  if (encBuff == nullptr || encMsgLen == nullptr || encBuffLen == 0 ||
      encBuffLen > kSipMsgUriKeyWide)
    return mEncodeSipUri(&key, encBuff, encBuffLen, encMsgLen);
  unsigned int used = 0;
  SipRtn rc = mEncodeSipUri(&key, wide, encBuffLen + kSipMsgNumRoom, &used);
  if (rc == sipRtn_OK && used >= encBuffLen) {
    ULOG(APP, MIN, "%s : key of %u octets past its buffer(%u)", fn, used, encBuffLen);
    rc = sipRtn_BuffOverflow;
  }
  if (rc != sipRtn_OK) return rc;
  memcpy(encBuff, wide, used);
  encBuff[used] = '\0';
  *encMsgLen = used;
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}

SipRtn SipMsgFactory::mDecode2SipUri(const char *uri, unsigned int uriLen, SipUri *decodeUri) {
  const char *fn = "mDecode2SipUri";
  ULOG(LIBPSM, DEB1, "<%s> begin", fn);
  if (uri == nullptr || decodeUri == nullptr || mApGlb == nullptr) {
    ULOG(APP, MIN, "%s : Invalid input. %s is zero.", fn,
         uri == nullptr         ? "uri"
         : decodeUri == nullptr ? "decodeUri"
                                : "mApGlb");
    return sipRtn_InvalParam;
  }
  if (uriLen > kSipMsgMaxTextLen) {
    ULOG(APP, MIN, "%s : text length(%u) over max(%u)", fn, uriLen, kSipMsgMaxTextLen);
    return sipRtn_InvalidMsgSize;
  }
  mCleanScratch();
  void *rec = nullptr;
  if (apGlbDecode(mApGlb, FS_Uri_PDU, uri, static_cast<uint16_t>(uriLen), mSList, &rec) != uTrue ||
      mApGlb->mInStrUsedLen != uriLen) {
    ULOG(APP, MIN, "%s : SipMsgParser error(%u:%s)", fn, mApGlb->mErrNo, mApGlb->mErrMsg);
    char in[kULogTextBufLen];
    ULOG(APP, MIN, "%s : INPUT[%s]", fn, uLogText(uri, uriLen, in, sizeof(in)));
    return sipRtn_DecodeErr;
  }
  sipMsgUriTrace(mApGlb, rec, sSipMsgUriDecodeTrace, fn);
  SipRtn rc = sipMsgFS_Uri2SipUri(static_cast<FS_Uri *>(rec), decodeUri);
  ULOG(LIBPSM, DEB1, "<%s> end", fn);
  return rc;
}
