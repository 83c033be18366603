// The C interface of the message store, the header registry and raw header access.
#include "sip/SipCom/SipMsgApi.h"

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

SipRtn sipMsgGetHoldNum(unsigned int *holdNum, unsigned int *maxNum) {
  SIPMSG_CALL("sipMsgGetHoldNum", f->mGetHoldNum(holdNum, maxNum));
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
