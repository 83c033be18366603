// Internal control messages an application entity exchanges with its IPC system manager:
// registration of its relay channels (with a retransmission timer until answered), the
// host-state subscription and the host-state notices, and the entity's statistics timer.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Util/LogStream.h"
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
struct IpcInternalCtlSetRemRdmType {
  uint8_t mHostID;
  uint8_t mChID;
};
struct IpcInternalNtfRemRdmStateType {
  uint8_t mHostID;
  uint8_t mChID;
  uint8_t mPad[2];
  EnumIpcConnState mConnSt;
};
struct IpcInternalCtlDisconnWithPeerRDM {
  uint32_t mHostID;
};

// ---- route trace

struct IpcInternalReqTraceDestType {
  IpcAddrID mBlockID;
};

// One hop: who wrote it, when the trace arrived there, and where it was addressed to.
struct IpcInternalReqTraceHistoryType {
  IpcAddrID mBlockID;
  uint32_t mPad;
  timeval mTimeStamp;
  IpcAddrID mDest;
  uint32_t mPad2;
  // The record of address, now, for a trace that arrived addressed to dest.
  void setHistory(uint32_t address, uint32_t dest);
};

struct IpcInternalReqTraceRteType {
  IpcAddrID mSrcID;  // the requester: the failure report goes there
  uint8_t mNeedProgressReport;
  uint8_t mCurDest;
  uint8_t mMaxDest;
  uint8_t mNextHistory;
  uint8_t mFinalHistory;
  uint8_t mFinalDest;
  uint8_t mPad[2];
  int32_t mFinalSendResultCode;
  IpcInternalReqTraceDestType mDestList[IPC_TRACE_MAX_DEST];
  IpcInternalReqTraceHistoryType mHistory[IPC_TRACE_MAX_HISTORY];
  uint32_t mUserData;
  uint32_t mPad2;

  // False when the list or the history is full.
  Boolean addDest(uint32_t address);
  Boolean addHistory(const IpcInternalReqTraceHistoryType &record);
  // Where the trace goes from this entity: 1 with head's addresses set for the next hop, 0
  // when it ends here.
  int getNextDest(IpcMsgHead *head, IpcEntity *entity, int relayChannel);
};

struct IpcInternalReqTraceRteResultType {
  IpcInternalReqTraceHistoryType mRecord;
  int32_t mSendResultCode;  // the relay channel the trace went on with, 0 off a relay
  uint32_t mPad;
};

static_assert(sizeof(IpcInternalReqTraceHistoryType) == 32 &&
                  offsetof(IpcInternalReqTraceHistoryType, mTimeStamp) == 8 &&
                  offsetof(IpcInternalReqTraceHistoryType, mDest) == 24,
              "trace hop record");
static_assert(sizeof(IpcInternalReqTraceRteType) == 2136 &&
                  offsetof(IpcInternalReqTraceRteType, mFinalSendResultCode) == 12 &&
                  offsetof(IpcInternalReqTraceRteType, mDestList) == 16 &&
                  offsetof(IpcInternalReqTraceRteType, mHistory) == 80 &&
                  offsetof(IpcInternalReqTraceRteType, mUserData) == 2128,
              "trace request");
static_assert(sizeof(IpcInternalReqTraceRteResultType) == 40 &&
                  offsetof(IpcInternalReqTraceRteResultType, mSendResultCode) == 32,
              "trace progress report");
static_assert(sizeof(IpcInternalCtlSetRemRdmType) == 2 &&
                  sizeof(IpcInternalNtfRemRdmStateType) == 8,
              "remote relay bodies");

LogStream &operator<<(LogStream &out, const IpcInternalReqTraceDestType &d);
LogStream &operator<<(LogStream &out, const IpcInternalReqTraceHistoryType &h);
LogStream &operator<<(LogStream &out, const IpcInternalReqTraceRteType &r);
LogStream &operator<<(LogStream &out, const IpcInternalReqTraceRteResultType &r);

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
// Log command (-13): applied, and answered with -14 on the connection it came in on. The result
// of the command.
int ipcInternalSetLog(IpcEntity *entity, IpcConn *conn, IpcMsg *msg);
// Remote-relay control (-8) and state (-9) on a connection.
Boolean ipcInternalSendIpcInternalCtlSetRemRdm(IpcEntity *entity, IpcConn *conn, uint32_t hostID,
                                               uint8_t channel);
Boolean ipcIpcInternalNtfRemRdmState(IpcEntity *entity, IpcConn *conn, IpcPhysicalID phid,
                                     EnumIpcConnState state);
// Route trace: true when handled here, false when the trace ends at this entity and goes on,
// with this entity's record added, to the handler table.
Boolean ipcInternalHandleTraceRoute(IpcEntity *entity, IpcConn *conn, IpcMsg *msg);
// The relay channel the message went on with (0 off a relay), or -1.
int ipcInternalSendTraceMsg(IpcEntity *entity, IpcMsg *msg, int relayChannel);
int ipcInternalSendProgressMsg(IpcEntity *entity, IpcMsg *request,
                               const IpcInternalReqTraceHistoryType &record, int result);

// Cancels the internal timers that carry the entity.
void ipcInternalCancelTimers(IpcEntity *entity);

constexpr uint32_t IPC_INTERNAL_RETRY_MS = 5000;
// The longest log command, without its terminating NUL.
constexpr uint32_t IPC_SET_LOG_MAX_LEN = 511;
