// Small helpers of the agent library and its manager: texts of their enumerations, libraries
// and their modules, the address stamps of outgoing messages, the size of a statistics value,
// and the records of received packs, requests and answers in the library's own log (slot 0).
//
// Texts live in static buffers valid until the next call of a helper that writes the same
// buffer; the three record writers share one record buffer and never interleave.
#pragma once

#include <cstdint>

#include "platform/Oal/AlType.h"
#include "platform/Oal/OalApi.h"
#include "platform/Oam/OaLog.h"
#include "platform/Oam/OaMsg.h"

class AlMg;

// The type of one statistics value.
enum STAT_DATA_TYPE : uint32_t {
  SDT_DATA_TYPE_NOUSE = 0,
  SDT_XC8 = 1,
  SDT_XUC8 = 2,
  SDT_XI8 = 3,
  SDT_XUI8 = 4,
  SDT_XI16 = 5,
  SDT_XUI16 = 6,
  SDT_XI32 = 7,
  SDT_XUI32 = 8,
  SDT_XI64 = 9,
  SDT_XUI64 = 10,
  SDT_XF32 = 11,
  SDT_XF64 = 12,
  SDT_DATA_TYPE_MAX = 13,
};

// The longest record of the log writers, its NUL included; a longer one is cut with
// AL_REC_CUT_MARK at its end.
constexpr uint32_t AL_REC_BUF_LEN = 65535;
constexpr const char *AL_REC_CUT_MARK = "...(record cut)\n";

// ---- texts of the library interface: "Unknown[%d]" for other values

const char *oalRtn2Str(OalRtn rtn);
const char *oalLib2Str(OalLib lib);
const char *oalNotify2Str(OalNotify notify);
const char *oalStatus2Str(OalStatus status);
const char *oalConfSrc2Str(OalConfSrcFlag flag);
const char *oalTraceChoice2Str(OalTraceReqChoice choice);

// ---- texts of the agent manager: the enumerator's name, "Unknown(%d)" for other values

const char *alUtilConnectSt2Str(AlConnSt st);
const char *alUtilRegProcSt2Str(AlRegProcSt st);
const char *alUtilRegSt2Str(AlRegSt st);
const char *alUtilSvcSt2Str(AlSvcSt st);
const char *alUtilMsgBdlType2Str(AlMsgBdlType type);
const char *alUtilLibType2Str(OalLib lib);
const char *alUtilNtfyType2Str(AlNtfy ntfy);
// The block text of the OAM helpers.
const char *alUtilDmId2Str(const OaBlkPhy *pDmId);
// "blkname:%s, instid:%d".
const char *alUtilBlkInfo2Str(const OalBlkInfo *pBlkInfo);

// ---- libraries and modules

// oaModIdMax for no library.
OaModId alUtilGetModId(OalLib lib);
// oalLib_Max for a module that is not a library's; the library mask is not consulted.
OalLib alUtilGetLibType(OaModId modId);

// The header of a message that library srcLib sends to module dstModId of its destination,
// with an empty body. A library that has no holder in the manager is refused.
OaRtn alUtilMakeMsg(AlMg *pMg, OaMsgType msgType, OalLib srcLib, OaModId dstModId,
                    OaMsgFmt *pRetMsg);
// Re-stamps the two block addresses of a library's message: from this block, to the
// library's destination. Type and modules stay.
OaRtn alUtilModifyMsg(AlMg *pMg, OalLib libType, OaMsgFmt *pRetMsg);

// Bytes of one value; -1 for a type without size.
int32_t alUtilSizeOfDataType(STAT_DATA_TYPE type);

// ---- records in the library log

// A received pack: refused (oalRtn_Fail, nothing written) when it does not match its header;
// a short or truncated message ends the walk and what was built is still written.
OalRtn oalRecvMsgLogWrite(unsigned char *pBuff, uint32_t buffLen, OaLog *pEntity);
// A request before it reaches the application.
OalRtn oalReqLogWrite(OalLib libType, OalReq *pReqInfo, OaLog *pEntity);
// An answer of the application.
OalRtn oalResLogWrite(OalLib libType, OalRes *pResInfo, OaLog *pEntity);
