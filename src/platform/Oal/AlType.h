// The vocabulary between the agent's managers and its service libraries: the link towards an
// agent-process destination, the registration and service states of a library, and the
// notifications a library or a registration machine raises through its callback.
#pragma once

#include <cstdint>

#include "platform/Oal/OalApi.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OaType.h"

enum AlConnSt : uint32_t {
  alConnStDisconnected = 0,
  alConnStDisconnecting = 1,  // never produced in this process
  alConnStConnected = 2,
};

enum AlRegProcSt : uint32_t {
  alRegProcStIdle = 0,
  alRegProcStReqReg = 1,
  alRegProcStReqUnreg = 2,
};

enum AlRegSt : uint32_t {
  alRegStIdle = 0,
  alRegStUnregisterd = 1,
  alRegStRegisterd = 2,
};

enum AlSvcSt : uint32_t {
  alSvcStOut = 0,
  alSvcStIn = 1,
};

// How a destination's sender gathers messages into packs.
enum AlMsgBdlType : uint32_t {
  alMsgBdlTypeNone = 0,   // a pack per message
  alMsgBdlTypeQueue = 1,  // packs when the queues hold enough bytes, or on the send timer
  alMsgBdlTypeTime = 2,   // packs on the send timer
  alMsgBdlTypeMax = 3,
};

// The values are part of the interface towards the application's callback.
enum AlNtfy : uint32_t {
  alNtfyRegSt = 0,
  alNtfySvcSt = 1,
  alNtfyReqRpt = 2,
  alNtfySndAppMsg = 3,
  alNtfySndMgMsg = 4,
  alNtfyMax = 5,
};

// A finished pack to send.
struct AlSendAppMsg {
  AlDmId mDmId;
  uint32_t mBuffLen;
  unsigned char *mBuff;
};

// One message of a library for the agent process; the receiver copies it before it returns.
struct AlSendMgMsg {
  OaMsgFmt *mMsg;
  OalPriLvl mPriLvl;
};

// The member in use follows the AlNtfy value.
union AlNtfyParm {
  AlRegSt mRegSt;
  AlSvcSt mSvcSt;
  OalReq *mReqRpt;
  AlSendAppMsg mSndAppMsg;
  AlSendMgMsg mSndMgMsg;
};

typedef void *AlUserPtr;
typedef OaRtn (*AlNotifyCb)(OalLib lib, AlNtfy ntfy, AlNtfyParm *parm, void *userPtr);

struct AlNtfyCbInfo {
  AlNotifyCb mCb;
  AlUserPtr mUserPtr;  // handed back on every call
};
