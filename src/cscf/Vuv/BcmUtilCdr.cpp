// The SIP part of the charging record, filled from the charged message, and its printers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Vuv/BcmSipMsgInt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

using bcmsipmsg::copyCut;

namespace {

// The first value of a header into a field, cut to it; a header that cannot be read leaves it.
template <size_t N>
void firstValue(SipMsgId msgId, const char *hdr, char (&field)[N]) {
  // Starting from a zeroed value keeps mValue null if the reader succeeds without setting it, so
  // the test below also skips that case.
  SipMsgHdrValue v = {};
  if (sipMsgGetHdrValue(msgId, hdr, &v, 0) == sipRtn_OK && v.mValue != nullptr)
    copyCut(field, N, v.mValue, v.mLength);
}

// The first value of a header read as a decimal number; 0 when it cannot be read.
uint32_t firstNumber(SipMsgId msgId, const char *hdr) {
  // Stays an empty string when the header cannot be read, because firstValue then leaves the field
  // alone; the digit loop finds nothing and the result is 0.
  char text[16] = "";
  firstValue(msgId, hdr, text);
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t n = 0;
  // Reading stops at the first character that is not a digit: "3600;x" gives 3600 and "abc" gives
  // 0.
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    // The check runs after each digit, so n never exceeds UINT32_MAX before the next
    // multiplication and the 64-bit sum cannot wrap. "4294967296" yields 4294967295.
    if (n > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(n);
}

// The count of a header's values and the first ones into the fields.
template <size_t K, size_t N>
uint32_t values(SipMsgId msgId, const char *hdr, char (&fields)[K][N]) {
  unsigned count = 0;
  if (sipMsgGetHdrValueCount(msgId, hdr, &count) != sipRtn_OK) return 0;
  // Copies at most K values but still returns the full count: three values with K = 2 fill two
  // fields and return 3. A reader of the array must bound its loop by the array size as well as by
  // the count.
  for (unsigned i = 0; i < count && i < K; ++i) {
    SipMsgHdrValue v = {};
    // A value that cannot be read leaves its own slot untouched, and the later ones keep their
    // index.
    if (sipMsgGetHdrValue(msgId, hdr, &v, i) == sipRtn_OK && v.mValue != nullptr)
      copyCut(fields[i], N, v.mValue, v.mLength);
  }
  return count;
}

}  // namespace

void bcmUtilFillCDRSipInfo(CSCF_ChargingInfo_NF *pCharInfo, B_CallTicketType callticketType,
                           SipMsgId msgId, BcmSipFromToRead *read) {
  const char *me = "bcmUtilFillCDRSipInfo";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pCharInfo == nullptr) {
    bcmsipmsg::refused(me, "pCharInfo");
    return;
  }
  CSCF_ChargingInfo_NF &r = *pCharInfo;
  // The SIP part, mSIPMethod to the end of mSdp, empty.
  char *from = reinterpret_cast<char *>(&r) + offsetof(CSCF_ChargingInfo_NF, mSIPMethod);
  // The range is given by member offsets, so it depends on the declaration order in
  // CSCF_ChargingInfo_NF: a member moved between mSIPMethod and mCvInfo gets wiped here, and one
  // moved out is no longer reset. The clearing comes before the msgId test, so a record without a
  // message, or with an unreadable one, carries no SIP data from earlier use.
  memset(from, 0,
         offsetof(CSCF_ChargingInfo_NF, mCvInfo) - offsetof(CSCF_ChargingInfo_NF, mSIPMethod));
  if (msgId == 0) {
    ULOG(APP, DEB1, "<%s> end", me);
    return;
  }

  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rtn = sipMsgGetType(msgId, &method, &cls, &code);
  if (rtn != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipMsgGetType() rtn(%u:%s)", static_cast<unsigned>(rtn), STR_SipRtn(rtn));
    ULOG(APP, DEB1, "<%s> end", me);
    return;
  }
  const char *name = STR_SipMethod(method, uTrue);
  copyCut(r.mSIPMethod, sizeof(r.mSIPMethod), name, strlen(name));
  // Zero here stands for a request; the Request-URI below is read only in that case.
  r.mSIPResponse = code;

  firstValue(msgId, "Event", r.mEvent);
  r.mExpires = firstNumber(msgId, "Expires");
  firstValue(msgId, "Content-Type", r.mContentType);
  r.mContentLength = firstNumber(msgId, "Content-Length");
  firstValue(msgId, "Content-Disposition", r.mContentDisposition);

  // Readers that fail leave their field empty; none of them is logged here.
  char uri[1024];
  // The uri buffer is shared by the readers from here to the Contact, so each text must be copied
  // into the record before the next read overwrites it.
  if (code == 0 && bcmSipMsgGetReqURI(msgId, uri, sizeof(uri), uFalse) == uTrue)
    copyCut(r.mReqUri, sizeof(r.mReqUri), uri, strlen(uri));
  firstValue(msgId, "Call-ID", r.mUserSessionID);
  // From and To are read once, for the caller too.
  if (bcmSipMsgFromToURIOf(msgId, read, uFalse, uri, sizeof(uri), uTrue) == uTrue)
    copyCut(r.mFrom, sizeof(r.mFrom), uri, strlen(uri));
  if (bcmSipMsgFromToURIOf(msgId, read, uTrue, uri, sizeof(uri), uTrue) == uTrue)
    copyCut(r.mTo, sizeof(r.mTo), uri, strlen(uri));

  SipContactValue contact;
  memset(&contact, 0, sizeof(contact));
  // The return code is kept because bcmsipmsg::ueIp needs it together with the parsed value;
  // contact is zeroed beforehand so a failed read still passes defined bytes.
  const SipRtn contactRtn = sipMsgGetValue(msgId, sipMsgPDU_Contact, &contact, sizeof(contact), 0);
  if (contactRtn == sipRtn_OK) {
    unsigned len = 0;
    if (contact.mSTAR == uTrue)
      strcpy(r.mContact, "*");
    else if (sipMsgEncodeSipUri2Canonical(&contact.mUri, uri, sizeof(uri), &len, uTrue) ==
             sipRtn_OK)
      copyCut(r.mContact, sizeof(r.mContact), uri, strnlen(uri, sizeof(uri)));
  }
  // The UE address falls back to the Contact just read.
  bcmsipmsg::ueIp(msgId, r.mPZQUEIP, sizeof(r.mPZQUEIP), &contact, contactRtn);

  // The same header goes to the calling side for an ATTEMPT ticket and to the called side for a
  // START ticket. Other ticket types leave both counts at the 0 set by the memset.
  if (callticketType == CallTicketType_ATTEMPT)
    r.mCallingPAssertedIDNum = values(msgId, "P-Asserted-Identity", r.mCallingPAssertedID);
  else if (callticketType == CallTicketType_START)
    r.mCalledPAssertedIDNum = values(msgId, "P-Asserted-Identity", r.mCalledPAssertedID);
  r.mPAssociatedURINum = values(msgId, "P-Associated-URI", r.mPAssociatedURI);
  firstValue(msgId, "P-Access-Network-Info", r.mPAccessNetworkInfo);
  firstValue(msgId, "Accept-Contact", r.mAcceptContact);

  uint32_t sdpLen = 0;
  // Ending the text at its first byte after a failure hides anything partly written and makes the
  // media type below MediaType_NONE.
  if (bcmSipMsgGetSdpBody(msgId, r.mSdp, sizeof(r.mSdp), &sdpLen) != uTrue) r.mSdp[0] = '\0';
  r.mSdpMediaType = r.mSdp[0] != '\0'
                        ? static_cast<B_MediaType>(bcmSipMsgGetMediaType(r.mSdp, sdpLen))
                        : MediaType_NONE;
  ULOG(APP, DEB1, "<%s> end", me);
}

// Writes local time into oBuff, which must hold 64 bytes, or into a static buffer that the next
// call with a null oBuff overwrites. Zero seconds count as "not set" and print "-", whatever
// tv_usec holds.
char *bcmUtilGetTimeStr(const timeval *tv, char *oBuff) {
  static char sBuff[64];
  char *out = oBuff != nullptr ? oBuff : sBuff;
  if (tv == nullptr || tv->tv_sec == 0) {
    strcpy(out, "-");
    return out;
  }
  time_t t = tv->tv_sec;
  struct tm lt;
  if (localtime_r(&t, &lt) == nullptr) {
    strcpy(out, "-");
    return out;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01. Microseconds are
  // cut, not rounded: 123999 prints as .123.
  snprintf(out, 64, "%04d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1,
           lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, static_cast<int>(tv->tv_usec / 1000));
  return out;
}

const char *STR_CscfChrgAddr(const CscfChrgAddr *pAddr) {
  static char sBuff[512];
  if (pAddr == nullptr) return "";
  // Gives the precision for %.*s, which keeps snprintf inside a CscfURI that fills its array
  // without a terminator.
  auto w = [](const CscfURI &f) { return static_cast<int>(strnlen(f, sizeof(CscfURI))); };
  snprintf(sBuff, sizeof(sBuff),
           "mPriEvtChrgFnc:%.*s mSecEvtChrgFnc:%.*s mPriChrgCollFnc:%.*s mSecChrgCollFnc:%.*s",
           w(pAddr->mPriEvtChrgFnc), pAddr->mPriEvtChrgFnc, w(pAddr->mSecEvtChrgFnc),
           pAddr->mSecEvtChrgFnc, w(pAddr->mPriChrgCollFnc), pAddr->mPriChrgCollFnc,
           w(pAddr->mSecChrgCollFnc), pAddr->mSecChrgCollFnc);
  return sBuff;
}
