// Internal control messages an application entity exchanges with its IPC system manager:
// registration of its relay channels (with a retransmission timer until answered), the
// host-state subscription and the host-state notices, and the entity's statistics timer.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "platform/Ipc/IpcEntity.h"

// Bodies as laid out in memory (the wire form is converted field by field).
struct IpcInternalReqAuthType {
  uint32_t mAccessID;
  IpcPhysicalID mPhID;
  uint16_t mPort;
  uint32_t mOutBuffSize;
};
struct IpcInternalResAuthType {
  Boolean mIsOK;
  uint32_t mDummy;
  uint32_t mOutBuffSize;
};
struct IpcInternalReqRdmChnType {
  IpcPhysicalID mAppPhID;
  uint16_t mRdmChID;
  EnumIpcConnState mState;
  uint32_t mTmrID;
};
struct IpcInternalResRdmChnType {
  uint16_t mIsOK;
  uint16_t mRdmChID;
  uint32_t mTmrID;
};
struct IpcInternalCtlRegHostStateNotifyType {
  uint32_t mDummy;
};
struct IpcInternalNtfHostStateChangeType {
  uint8_t mHostID;
  uint8_t mPad[3];
  EnumIpcHostState mHostState;
};
static_assert(sizeof(IpcInternalReqAuthType) == 16 && sizeof(IpcInternalResAuthType) == 12 &&
                  sizeof(IpcInternalReqRdmChnType) == 16 && sizeof(IpcInternalResRdmChnType) == 8 &&
                  sizeof(IpcInternalNtfHostStateChangeType) == 8,
              "internal bodies");

// Taken out of the normal dispatch; true when handled here.
Boolean ipcInternalMsgHandle(IpcEntity *entity, IpcConn *conn, IpcMsg *msg);
Boolean ipcInternalAddInternalAppMsgHandler(IpcEntity *entity);
void ipcInternalHandleIpcInternalResRdmChn(IpcEntity *entity, IpcConn *conn, IpcMsg *msg,
                                           void *userPtr);
Boolean ipcInternalSendIpcInternalReqRdmChn(IpcEntity *entity, IpcConn *relayConn);
Boolean ipcInternalSendMyRdmChnInfo(IpcEntity *entity);
Boolean ipcInternalRetransIpcInternalReqRdmChn(BkTTm *tm);
Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity *entity);
Boolean ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy(BkTTm *tm);
Boolean ipcInternalStatisticsReportCb(BkTTm *tm);
// Cancels the internal timers that carry the entity.
void ipcInternalCancelTimers(IpcEntity *entity);

constexpr uint32_t IPC_INTERNAL_RETRY_MS = 5000;
