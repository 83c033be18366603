// The database-status client: follows the state of the database as the database-status block
// DBHA reports it over inter-block messaging, hands the events to the handler the application
// registered for their type, and offers the process frame's reaction - on a change between
// normal and abnormal, drop the database connection (towards abnormal), switch the access layer
// to the database host the event names and reconnect once a second until it stands. At opening
// it can ask the shadow-table layer for the direct connection to the replication block DBRM.
// Log lines begin with the operation's name and "> ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"
#include "platform/Ipc/BlkEntity.h"
#include "platform/Ipc/IpcApp.h"

enum DbmEventType : uint32_t {
  dbmEventType_DB_STATUS_CHANGED = 1,
  dbmEventType_SERVICE = 2,
  dbmEventType_MAX_COUNT = 3,
};

// One bit each.
enum DbmStatus : uint32_t {
  dbmStatus_DB_INIT = 1,
  dbmStatus_DB_NORMAL = 2,
  dbmStatus_DB_ABNORMAL = 4,
  dbmStatus_DB_REPGAP = 8,
  dbmStatus_DB_OVERLOAD = 16,
};

enum DbmConnState : uint32_t {
  dbmConnState_CONNECTED = 1,
  dbmConnState_DISCONNECTED = 2,
  dbmConnState_CLOSED = 3,
};

enum DbmMode : uint32_t {
  dbmMode_DB_CONNECT = 1,
  dbmMode_DB_DISCONNECT = 2,
  dbmMode_DB_MONITOR = 3,
  dbmMode_DB_TIMEOUT = 4,
};

enum DbmRtn : int32_t {
  dbmRtn_SUCCESS = 0,
  dbmRtn_ERROR = 1,
  dbmRtn_BADARG = 2,
  dbmRtn_NOTCONN = 3,
  dbmRtn_SENDFAIL = 4,
};

enum DbmBlkStatus : int32_t {
  dbmBlkStatus_INIT = 0,
  dbmBlkStatus_NORM = 1,
};

struct DbmEventStatus {
  uint16_t mDbHostIdx;  // the database host to use: 0 or 1
  uint16_t mPad;
  DbmStatus mCurStatus;
  DbmStatus mOldStatus;
};

struct DbmEventConn {
  DbmConnState mState;
};

struct DbmEventMode {
  DbmMode mOldMode;
  DbmMode mCurMode;
};

// The record handed to handlers and, as it lies in memory, the body of both messages.
struct DbmEvent {
  DbmEventType mType;
  uint32_t mPad0;
  void *mUserPtr;  // zero on the wire; the receiver puts the registration's user pointer here
  union {
    DbmEventStatus mStatus;
    DbmEventConn mConn;
    DbmEventMode mMode;
  } u;
  uint32_t mPad1;
};
static_assert(sizeof(DbmEvent) == 32 && offsetof(DbmEvent, mUserPtr) == 8 &&
                  offsetof(DbmEvent, u) == 16,
              "DbmEvent is the 32-byte body of the database-status messages");
static_assert(offsetof(DbmEventStatus, mCurStatus) == 4 &&
                  offsetof(DbmEventStatus, mOldStatus) == 8 && sizeof(DbmEventStatus) == 12,
              "status event");

typedef void (*DbmEventHandle)(DbmEvent *event);

// The messages with DBHA.
constexpr IpcMsgID DB_rqDbmOp = 0x01000bc6;
constexpr IpcMsgID DB_rsDbmOp = 0x02000bc6;

struct DbmBlkInfo {
  DbmBlkStatus mBlkStatus;
  char mBlkName[64];
  uint8_t mBlkId;
  uint8_t mInstId;
  IpcID mIpcId;
  uint8_t mHostId;
  BkIPvMode mIpMode;
  char mLocalIp[47];
  uint16_t mPort;
  uint32_t mMaxStamp;
};

DbmRtn dbmOpen(BkWorld *bkWorld, IpcEntity *ipcEntity, const char *blkName, uint8_t instId,
               IpcID ipcId, Boolean reqDbrmConn);
DbmRtn dbmOpen(BlkEntity *blkEntity, Boolean reqDbrmConn);
void dbmClose();
DbmRtn dbmRegEvent(DbmEventType event, DbmEventHandle eventHandle, void *userPtr);
DbmRtn dbmReqEvent(DbmEventType event);
// The process frame's reaction to a status change.
DbmRtn dbmHndEvent(DbmEvent *event);
void dbmChgDbHost(uint16_t dbHostIdx);
// The inter-block handler of DB_rsDbmOp.
void dbmRecvIpcMsg(IpcEntity *ipcEntity, IpcConn *ipcConn, IpcMsg *ipcMsg, void *userPtr);
// A timer of the 100-ms wheel of sec seconds (repeat 0: again while the handler says uTrue).
Boolean dbmSetTimer(uint32_t *timerId, uint32_t sec, uint32_t repeat, Boolean (*ttmHandle)(BkTTm *),
                    void *userPtr);
Boolean dbmCancelTimer(uint32_t *timerId);

// Texts; a null buffer gives a static one (dbmEvent2Str: a static 1,024-byte buffer).
const char *dbmEvent2Str(const DbmEvent *event);
const char *dbmEventType2Str(DbmEventType type);
const char *dbmStatus2Str(DbmStatus status, char *buff);
const char *dbmConnState2Str(DbmConnState state, char *buff);
const char *dbmRtn2Str(DbmRtn rtn, char *buff);
