// INVITEs leaving a call context on new outgoing calls: toward the next hop, and toward the
// application server an iFC chose. The call carries the context's BCSM id before its INVITE
// leaves, so its first response finds the context. A failure leaves no call and no message.
#include <cstring>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

unsigned long qalmCallSendUl(uint64_t v) { return static_cast<unsigned long>(v); }

void *qalmCallSendUserPtr(const BcmSCallCTX *pCTX) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(pCTX->mBcsm.mCtxId));
}

BcmLegID qalmCallSendOrigLeg() {
  return g_QalmVar != nullptr ? g_QalmVar->mOrigLegID
                              : qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
}

// Whether a message no longer fits the send buffer: read only once a send failed.
bool qalmCallSendTooLong(SipMsgId msgId) {
  static char buff[kSipEncBuffLen];
  unsigned len = 0;
  return sipMsgEncode(msgId, buff, sizeof(buff), &len) == sipRtn_BuffOverflow;
}

// Sends msgId on the new call; a refusal deletes the message and removes the call.
bool qalmCallSendInitiate(const char *fn, BcmSCallCTX *pCTX, SipCallId callId, SipMsgId msgId,
                          bool *pTooLong) {
  const SipRtn rc = sipCallInitiate(callId, msgId);
  if (rc == sipRtn_OK) return true;
  QALM_CALL_LOG(MIN, fn, pCTX, "sipCallInitiate(%lx,%lx) fail. err(%u:%s)", qalmCallSendUl(callId),
                qalmCallSendUl(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
  if (pTooLong != nullptr && (*pTooLong = qalmCallSendTooLong(msgId)))
    QALM_CALL_LOG(MIN, fn, pCTX, "INVITE grew past %u octets: it cannot be sent on",
                  static_cast<unsigned>(kSipEncBuffLen));
  sipMsgDelete(msgId);
  sipCallTerm(callId);
  return false;
}

}  // namespace

SipCallId qalmCallSendMsg_INVITE(BcmSCallCTX *pCTX, SipMsgId msgId, SipTpInfo *pTpInfo,
                                 bool *pTooLong) {
  const char *fn = "qalmCallSendMsg_INVITE";
  if (pTooLong != nullptr) *pTooLong = false;
  if (pCTX == nullptr || pTpInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pTpInfo");
    // The message was handed over; nobody else deletes it.
    if (msgId != 0) sipMsgDelete(msgId);
    return 0;
  }
  qalmMsgAddRecRoute(msgId, &pCTX->mBcsm, qalmCallSendOrigLeg());
  SipCallId callId = 0;
  const SipRtn rc = sipCallCreate(&callId, *pTpInfo, nullptr);
  if (rc != sipRtn_OK || callId == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallCreate(%s) fail. err(%u:%s)", STR_SipTpInfo(pTpInfo),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(msgId);
    return 0;
  }
  const SipRtn urc = sipCallSetUserPtr(callId, qalmCallSendUserPtr(pCTX));
  if (urc != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : sipCallSetUserPtr(%lx:%lu) ptr(%lx) fail. err(%u:%s)", fn,
         qalmCallSendUl(callId), qalmCallSendUl(callId), qalmCallSendUl(pCTX->mBcsm.mCtxId),
         static_cast<unsigned>(urc), STR_SipRtn(urc));
  if (!qalmCallSendInitiate(fn, pCTX, callId, msgId, pTooLong)) return 0;
  QALM_CALL_LOG(INFO, fn, pCTX, "send INVITE OK. callId(%lx:%lu) legID(%x)", qalmCallSendUl(callId),
                qalmCallSendUl(callId), qalmCallSendOrigLeg().value);
  return callId;
}

SipCallId qalmCallSendMsg_INVITEtoAS(BcmSCallCTX *pCTX, SipMsgId, const CSCF_Tran_RS *pRS,
                                     bool *pTooLong) {
  const char *fn = "qalmCallSendMsg_INVITEtoAS";
  if (pTooLong != nullptr) *pTooLong = false;
  if (pCTX == nullptr || pRS == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pRS");
    return 0;
  }
  if (pCTX->mSaveMsg == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "pCTX->mSaveMsg");
    return 0;
  }
  // The leg the caller assigned just before; without one there is no Route to name.
  const uint32_t ifcCnt = pCTX->mIFCSet.mLegCnt;
  if (ifcCnt == 0 || ifcCnt > BCM_MAX_IFC_LEG) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid IFC leg count(%u)", ifcCnt);
    return 0;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  if (qalmUtilMakeTp(&tp, pRS, pCTX->mBcsm.mBcsmDir) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Invalid NRC result");
    return 0;
  }
  SipMsgId copy = 0;
  SipRtn rc = sipMsgCopy(pCTX->mSaveMsg, &copy);
  if (rc != sipRtn_OK || copy == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgCopy(%lu) fail. err(%u:%s)", qalmCallSendUl(pCTX->mSaveMsg),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    return 0;
  }
  SipCallId callId = 0;
  rc = sipCallCreate(&callId, tp, nullptr);
  if (rc != sipRtn_OK || callId == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallCreate(%s) fail. err(%u:%s)", STR_SipTpInfo(&tp),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(copy);
    return 0;
  }
  const BcmLegID leg = qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, ifcCnt - 1);
  qalmMsgAddRoute4AS(copy, &pCTX->mBcsm, leg, &pCTX->mIFCSet.mResp);
  qalmMsgAddRecRoute(copy, &pCTX->mBcsm, leg);
  sipCallSetUserPtr(callId, qalmCallSendUserPtr(pCTX));
  if (!qalmCallSendInitiate(fn, pCTX, callId, copy, pTooLong)) return 0;
  char as[sizeof(pCTX->mIFCSet.mResp.mAsSipUri) + 1];
  snprintf(as, sizeof(as), "%.*s", static_cast<int>(sizeof(pCTX->mIFCSet.mResp.mAsSipUri)),
           pCTX->mIFCSet.mResp.mAsSipUri);
  QALM_CALL_LOG(INFO, fn, pCTX, "send INVITE to AS(%s) OK. callId(%lx:%lu) legID(%x)", as,
                qalmCallSendUl(callId), qalmCallSendUl(callId), leg.value);
  return callId;
}
