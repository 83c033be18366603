// The call model's functions for the SIP stack's and the SIP managers' hooks: every SIP event
// passes the call model's checks here (Max-Forwards, the OPTIONS service, announcement legs, a
// missing application callback) before it reaches the application's BcmCBList; the trace hooks
// relay to the application and report OPTIONS messages to the call-trace service.
#pragma once

#include <cstdint>

#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

void bcmSipTrsRecvMsgFn(SipEntity *pEntity, uint64_t trsId, uint64_t msgId, SipTpInfo tpInfo,
                        char *encMsg, uint32_t encMsgLen, void *pUserPtr);
void bcmSipTrsEventFn(SipEntity *pEntity, uint64_t trsId, SipTpInfo tpInfo, SipTrsEvent trsEvent,
                      SipTrsState trsState, void *pUserPtr);
void bcmRegEventHandler(SipRegBindId bindId, SipRegBindEvt evt, SipMsgId msgId, SipTpInfo *pTpInfo,
                        char *encMsg, uint32_t encMsgLen);
void bcmRegCtxRemoveFn(SipRegBindId bindId);
// A REGISTER refused for a full binding table: counted by overload control; the Retry-After.
uint32_t bcmRegOverloadFn(uint8_t clustId);
void bcmCallEventHandler(SipCallId callId, SipCallEvt callEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                         char *encMsg, uint16_t encMsgLen);
void bcmSubsEventHandler(SipSubsId subsId, SipSubsEvt subsEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                         char *encMsg, uint16_t encMsgLen);

// Trace hooks.
void bcmSipTpDecodeFailEvent(SipEntity *pEntity, uint64_t tpId, SipTpInfo tpInfo, char *pEncMsg,
                             uint32_t encMsgLen);
void bcmUnusalTraceFn(SipEntity *pEntity, SipTraceInfo traceInfo);
void bcmSubsTraceFn(uint64_t subsId, SipTraceInfo traceInfo);
void bcmCallTraceFn(uint64_t callId, SipTraceInfo traceInfo, uint64_t msgId);
void bcmRegTraceFn(uint64_t bindId, SipTraceInfo traceInfo);
void bcmSipTrsTraceFn(SipEntity *pEntity, uint64_t trsId, SipTraceInfo trcInfo, uint64_t msgId);

struct BcmOptCTX;
// Matches an OPTIONS context's Request-URI, then its calling URI, against the call-trace jobs
// and reports the message (first line as brief) under the matched job. Nothing is reported for
// a text without a line end or when no job matches; uTrue only when a report went out.
Boolean bcmOptTrcReport(BcmOptCTX *pCTX, uint64_t trsId, const char *text, uint32_t textLen,
                        const SipTpInfo *pTpInfo);
