#include "sip/SipCallMgr/SipCallMsg.h"

#include "base/Util/ULog.h"

namespace {
SipCallMakeRequestFn s_req = nullptr;
SipCallMakeResponseFn s_rsp = nullptr;
}  // namespace

void sipCallMsgSetBuildersForTest(SipCallMakeRequestFn req, SipCallMakeResponseFn rsp) {
  s_req = req;
  s_rsp = rsp;
}

Boolean sipCallMsgMakeRequest(SipCallCtx *pCallCtx, SipMethod method, SipMsgId *pReqMsgId) {
  if (pCallCtx == nullptr || pReqMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pCallCtx == nullptr ? "pCallCtx" : "pReqMsgId");
    return uFalse;
  }
  if (s_req != nullptr) return s_req(pCallCtx, method, pReqMsgId);
  ULOG(LIBPS, MIN, "callId:0x%lx) no request builder", pCallCtx->callId);
  return uFalse;
}

Boolean sipCallMsgMakeResponse(SipCallCtx *pCallCtx, SipMethod method, uint16_t rspCode,
                               SipMsgId *pRspMsgId) {
  if (pCallCtx == nullptr || pRspMsgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pCallCtx == nullptr ? "pCallCtx" : "pRspMsgId");
    return uFalse;
  }
  if (s_rsp != nullptr) return s_rsp(pCallCtx, method, rspCode, pRspMsgId);
  ULOG(LIBPS, MIN, "callId:0x%lx) no response builder", pCallCtx->callId);
  return uFalse;
}
