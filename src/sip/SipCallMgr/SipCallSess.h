// The session timer's reading and writing of messages: Session-Expires as the application or
// the peer wrote it (the call manager never writes it), and Min-SE for a 422.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"

// The interval (decimal, saturating at 4,294,967,295) and refresher of the first Session-Expires
// value; uFalse without one. isSend changes nothing.
Boolean sipCallMsgGetSessionExpiresInfo(SipMsgId msgId, Boolean isSend, uint32_t *pSessExpires,
                                        SipCallSessRefresherParm *pRefresherParm);
Boolean sipCallMsgGetSessionExpires(SipMsgId msgId, uint32_t *pSessExpires);
// Adds Min-SE with minSE in decimal; a value below 90 adds nothing and fails.
Boolean sipCallMsgAddMinSE(SipMsgId msgId, uint32_t minSE);

// The session timer's steps on the messages of a call (the application's and the peer's).
void procSessTimer4InitReq(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend);
void procSessTimer4InitRsp(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend);
void procSessTimer4SubReq(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend);
void procSessTimer4SubRsp(SipCallCtx *pCallCtx, SipMsgId msgId, Boolean isSend, uint16_t rspCode,
                          Boolean *pIsRsp4SessRefreshReq);
// The refer bookkeeping of one NOTIFY of a call.
void procNOTIFY2REFER(SipCallCtx *pCallCtx, SipMsgId msgId);
