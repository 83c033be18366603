/*
 * Sends SIP messages for the call model through the transaction layer. Each sender checks its
 * arguments, and the message kind is confirmed as request or response before anything is sent. The
 * request path creates a transaction, ties the context id to it and then sends; both response
 * paths end in one shared helper. Failures are logged and reported as uFalse, and who deletes the
 * message then depends on how far the send got and on who made the message.
 */
#include "cscf/Vuv/BcmProxy.h"

#include "base/Util/ULog.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Hands result back unchanged, so an exit path can log its end and return in one statement.
Boolean endWith(const char *me, Boolean result) {
  ULOG(APP, DEB1, "<%s> end", me);
  return result;
}

Boolean nullArg(const char *me, const char *what) {
  ULOG(APP, DEB2, "%s is NULL", what);
  return endWith(me, uFalse);
}

Boolean invalidId(const char *me, const char *text) {
  ULOG(APP, DEB2, "%s", text);
  return endWith(me, uFalse);
}

// Meant for failures of the transaction calls only; argument and kind refusals skip it, so there
// the caller still holds the message even with doDelMsgOnFail set.
void dropOnFail(SipMsgId msgId, Boolean doDelMsgOnFail) {
  if (doDelMsgOnFail) sipMsgDelete(msgId);
}

// The kind check both senders make: a request (class none) or a response.
bool kindIs(SipMsgId msgId, bool wantRequest) {
  SipMethod method;
  SipRspCls cls;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  // cls has no initial value, so it may be read only after this check.
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipMsgGetType(msgId:0x%lx) rtn(%s)", static_cast<unsigned long>(msgId),
         STR_SipRtn(rc));
    return false;
  }
  // With wantRequest true, a message of class none gives true != true and passes; a 200 response
  // gives false != true and is refused.
  if ((cls == sipRspCls_none) != wantRequest) {
    if (wantRequest)
      ULOG(APP, MIN, "INVALID SIP MESSAGE(msgId:0x%lx). only SIP request allowed",
           static_cast<unsigned long>(msgId));
    else
      ULOG(APP, MIN, "INVALID SIP MESSAGE(msgId:0x%lx). only SIP response allowed",
           static_cast<unsigned long>(msgId));
    return false;
  }
  return true;
}

// The response send shared by both response helpers, under the caller's name. A response the
// helper made itself (made) is its own to delete on any failure.
Boolean sendRsp(const char *me, SipEntity *pEntity, SipMsgId msgId, SipTrsId trsId,
                Boolean doDelMsgOnFail, SipTpInfo *pTpInfo, bool made = false) {
  if (pEntity == nullptr) return nullArg(me, "pEntity");
  if (msgId == 0) return invalidId(me, "SipMsgId is invalid");
  if (trsId == 0) return invalidId(me, "SipTrsId is invalid");
  if (!kindIs(msgId, false)) {
    // The caller of bcmSndSipFinalRsp never sees the id of the message made for it, so nobody else
    // could delete it here.
    if (made) sipMsgDelete(msgId);
    return endWith(me, uFalse);
  }
  SipRtn rc = sipTrsSend(pEntity, trsId, msgId, nullptr, nullptr, pTpInfo);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipTrsSend() rtn(%s)", STR_SipRtn(rc));
    dropOnFail(msgId, doDelMsgOnFail);
    return endWith(me, uFalse);
  }
  return endWith(me, uTrue);
}

}  // namespace

Boolean bcmSndSipReq(SipEntity *pEntity, SipMsgId msgId, SipTpInfo *pTpInfo, SipTrsId *pTrsId,
                     BcmBcsmId ctxId, Boolean doDelMsgOnFail, void *pUserPtr) {
  const char *me = "bcmSndSipReq";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (msgId == 0) return invalidId(me, "SipMsgId is invalid");
  if (pEntity == nullptr) return nullArg(me, "pEntity");
  // Must precede sipCreateTrs, which is passed *pTpInfo.
  if (pTpInfo == nullptr) return nullArg(me, "pTpInfo");
  if (pTrsId == nullptr) return nullArg(me, "pTrsId");
  if (!kindIs(msgId, true)) return endWith(me, uFalse);
  // Held locally until the send succeeds, so a failure leaves the caller's *pTrsId untouched.
  SipTrsId trsId = 0;
  SipRtn rc = sipCreateTrs(pEntity, *pTpInfo, pUserPtr, &trsId, sipUserType_App);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipCreateTrs() rtn(%s)", STR_SipRtn(rc));
    dropOnFail(msgId, doDelMsgOnFail);
    return endWith(me, uFalse);
  }
  // The process's one entity; a zero context id is refused here and only logged.
  SipEntity *own = DidUror::sInstance != nullptr ? DidUror::sInstance->mSipEntity : nullptr;
  // Done before the send so that the transaction already carries ctxId when the request goes out.
  // A failure does not stop the send.
  rc = sipTrsSetTrUserPtr(own, trsId, reinterpret_cast<void *>(ctxId));
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : sipTrsSetTrUserPtr(%lx:%lu) ptr(%lx) fail. err(%u:%s)", me,
         static_cast<unsigned long>(trsId), static_cast<unsigned long>(trsId),
         static_cast<unsigned long>(ctxId), static_cast<unsigned>(rc), STR_SipRtn(rc));
  // No tuple is passed, as the transaction was created with *pTpInfo.
  rc = sipTrsSend(pEntity, trsId, msgId, nullptr, nullptr, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipTrsSend() rtn(%s)", STR_SipRtn(rc));
    dropOnFail(msgId, doDelMsgOnFail);
    return endWith(me, uFalse);
  }
  *pTrsId = trsId;
  return endWith(me, uTrue);
}

Boolean bcmSndSipRsp(SipEntity *pEntity, SipMsgId msgId, SipTrsId trsId, Boolean doDelMsgOnFail,
                     SipTpInfo *pTpInfo) {
  const char *me = "bcmSndSipRsp";
  ULOG(APP, DEB1, "<%s> begin", me);
  return sendRsp(me, pEntity, msgId, trsId, doDelMsgOnFail, pTpInfo);
}

Boolean bcmSndSipFinalRsp(SipEntity *pEntity, SipTrsId trsId, uint16_t statusCode,
                          SipTpInfo *pTpInfo) {
  const char *me = "bcmSndSipFinalRsp";
  ULOG(APP, DEB1, "<%s> begin", me);
  if (pEntity == nullptr) return nullArg(me, "pEntity");
  if (trsId == 0) return invalidId(me, "SipTrsId is invalid");
  // Only zero is stopped here; any other value goes on to sipTrsMakeResponse, whose return code
  // decides.
  if (statusCode == 0) {
    ULOG(APP, DEB2, "%s is zero", "statusCode");
    return endWith(me, uFalse);
  }
  // Starting from 0 lets sendRsp refuse the id if none was filled in.
  SipMsgId msgId = 0;
  SipRtn rc = sipTrsMakeResponse(pEntity, statusCode, trsId, &msgId, nullptr);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "FAIL sipTrsMakeResponse(trsId:0x%lx) rtn(%s)",
         static_cast<unsigned long>(trsId), STR_SipRtn(rc));
    return endWith(me, uFalse);
  }
  // uTrue covers a failed send and made covers a failed kind check, so the new response is deleted
  // in both cases.
  return sendRsp(me, pEntity, msgId, trsId, uTrue, pTpInfo, true);
}
