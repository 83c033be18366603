// The body codec of the service libraries: a received item sequence becomes a request record
// (alMsgDecode), a result record becomes an item sequence (alMsgEncode). Both work through one
// process-wide cursor bound anew by every call, so a call never nests inside another.
//
// After a decode the last byte of every character array of the record is NUL, whatever the
// sender put there: logs and matching print and compare these texts.
#pragma once

#include <cstdint>

#include "platform/Oal/OalApi.h"
#include "platform/Oam/OaMsgMgr.h"
#include "platform/Oam/OaType.h"

extern OaMsgMgr gMsgMgr;
extern OaRtn gRet;  // result of the last cursor call

// pReqInfo should come cleared: an item shorter than its field fills only its first bytes.
// A failure leaves the fields read so far filled.
OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalConfReqInfo *pReqInfo);
OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalMsrmtReqInfo *pReqInfo);
OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalRscmtReqInfo *pReqInfo);
OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalTestReqInfo *pReqInfo);
OaRtn alMsgDecode(unsigned char *pBuffer, uint32_t buffLen, OalTraceReqInfo *pReqInfo);

// *pBuffLen gives the room on entry and receives the bytes written on success; a failure
// leaves it as it was. A successful configuration result has its error fields cleared in the
// caller's record first.
OaRtn alMsgEncode(OalConfResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen);
OaRtn alMsgEncode(OalMsrmtResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen);
OaRtn alMsgEncode(OalRscmtResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen);
OaRtn alMsgEncode(OalTestResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen);
OaRtn alMsgEncode(OalEventResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen);
OaRtn alMsgEncode(OalTraceResInfo *pResInfo, unsigned char *pBuffer, uint32_t *pBuffLen);
