// The call-trace hook: every message of a call (every leg, the announcement leg included) goes
// to the log, and to the trace agent when an operator traces the call's calling or called party.
#include <cstring>
#include <string>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmMain.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCallMgr/SipCallApi.h"

namespace {

constexpr size_t kQalmTrcBriefMax = 126;

// A host text read within its field.
std::string qalmTrcHost(const SipAddress &a) {
  return std::string(a.mHost.mValue, strnlen(a.mHost.mValue, sizeof(a.mHost.mValue)));
}

void qalmTrcParty(AS_TRC_COND *cond, const char *uri, size_t uriSize) {
  memset(cond, 0, sizeof(*cond));
  size_t n = strnlen(uri, uriSize);
  if (n >= sizeof(cond->pttId)) n = sizeof(cond->pttId) - 1;
  memcpy(cond->pttId, uri, n);
  cond->protocol = 1;
}

}  // namespace

void qalmCallTraceFn(SipCallId callId, SipTraceInfo trcInfo, SipMsgId) {
  const char *fn = "qalmCallTraceFn";
  if (callId == 0) {
    ULOG(APP, DEB2, "SipCallId is invalid");
    return;
  }
  if (trcInfo.mEncMsg == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "trcInfo.mEncMsg");
    return;
  }
  bcmUtilTrcLog(&trcInfo, "CALL");

  void *user = nullptr;
  if (sipCallGetUserPtr(callId, &user) != sipRtn_OK) return;
  uint64_t ctxId = reinterpret_cast<uintptr_t>(user);
  if (ctxId == 0) {
    ULOG(APP, DEB3, "<%s> : CallCtxId == 0 ", fn);
    return;
  }
  // The announcement leg reports under the call it serves.
  if (bcmUtilGetBcsmType(ctxId) == BCSM_TYPE_pa) {
    BcmPaCTX *pa = bcmPaFindCTX(ctxId);
    if (pa != nullptr) ctxId = pa->mCallID;
  }
  BcmSCallCTX *pCTX = qalmCallFindCTX(ctxId);
  if (pCTX == nullptr) return;

  // The start line ends at the first CRLF within the message's length.
  const char *msg = trcInfo.mEncMsg;
  const size_t len = trcInfo.mEncMsgLen;
  const void *crlf = memmem(msg, len, "\r\n", 2);
  if (crlf == nullptr) return;
  const size_t lineLen = static_cast<size_t>(static_cast<const char *>(crlf) - msg);

  AS_TRC_COND cond;
  AS_TRC_CALL_ID traceId;
  memset(&traceId, 0, sizeof(traceId));
  qalmTrcParty(&cond, pCTX->mCallingURI, sizeof(pCTX->mCallingURI));
  if (trcCond(&cond, callId, &traceId) != uTrue) {
    qalmTrcParty(&cond, pCTX->mCalledURI, sizeof(pCTX->mCalledURI));
    if (trcCond(&cond, callId, &traceId) != uTrue) return;
  }

  DidUror *bcm = DidUror::sInstance;
  char *brief = bcm->mBriefBuff;
  const size_t briefLen = lineLen < kQalmTrcBriefMax ? lineLen : kQalmTrcBriefMax;
  memcpy(brief, msg, briefLen);
  brief[briefLen] = '\0';

  traceId = pCTX->mTrcJobs;

  const bool sent = trcInfo.mIsSend == uTrue;
  const int mode = sent ? AS_TRC_TRF_TX : AS_TRC_TRF_RX;
  const SipAddress &src = sent ? trcInfo.mTpInfo.mLocalAddr : trcInfo.mTpInfo.mRemoteAddr;
  const SipAddress &dst = sent ? trcInfo.mTpInfo.mRemoteAddr : trcInfo.mTpInfo.mLocalAddr;
  const std::string srcHost = qalmTrcHost(src);
  const std::string dstHost = qalmTrcHost(dst);
  const BkIPvMode ipMode = bcm->mMyIPVer == ipVer_v4   ? bkIPvModeV4
                           : bcm->mMyIPVer == ipVer_v6 ? bkIPvModeV6
                                                       : bkIPvModeAll;
  // The detail handed on is the message within its length.
  const std::string detail(msg, len);
  if (sipTrcReport(ipMode, callId, &traceId, mode, 3, srcHost.c_str(), src.mPort, dstHost.c_str(),
                   dst.mPort, brief, detail.c_str()) == uFalse)
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
  ULOG(APP, DEB3, "<%s> : SrcIP(%s) DstIP(%s) Cg(%.*s) Cd(%.*s) Brief(%s), trcInfo.mEncMsg %s", fn,
       srcHost.c_str(), dstHost.c_str(), static_cast<int>(sizeof(pCTX->mCallingURI)),
       pCTX->mCallingURI, static_cast<int>(sizeof(pCTX->mOrgReqURI)), pCTX->mOrgReqURI, brief,
       detail.c_str());
}
