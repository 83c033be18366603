// Requests and responses built for a call on its determined dialog.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"

// The caller owns the new message: it sends it or deletes it.
Boolean sipCallMsgMakeRequest(SipCallCtx *pCallCtx, SipMethod method, SipMsgId *pReqMsgId);
Boolean sipCallMsgMakeResponse(SipCallCtx *pCallCtx, SipMethod method, uint16_t rspCode,
                               SipMsgId *pRspMsgId);

// Until the dialog layer's builders are in place the two functions answer through these
// (null: they fail with a line); tests give builders of their own.
typedef Boolean (*SipCallMakeRequestFn)(SipCallCtx *, SipMethod, SipMsgId *);
typedef Boolean (*SipCallMakeResponseFn)(SipCallCtx *, SipMethod, uint16_t, SipMsgId *);
void sipCallMsgSetBuildersForTest(SipCallMakeRequestFn req, SipCallMakeResponseFn rsp);
