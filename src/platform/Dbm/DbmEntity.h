// The database-status client object: the process's address, the addresses of DBHA and DBRM,
// the reconnect timer and the table of registered event handlers.
#pragma once

#include <cstdint>

#include "base/Gen/GenArray.h"
#include "platform/Dbm/DbmApp.h"

struct DbmMsgHandler {
  DbmEventType mType;
  void *mUserPtr;
  DbmEventHandle mHandleFn;
};
static_assert(sizeof(DbmMsgHandler) == 24, "a handler row is 24 bytes");

GEN_ARRAY_DECLARE(DbmMsgArray, DbmMsgHandler);

constexpr uint32_t DBM_MSG_ARRAY_NUM = 3;

class DbmEntity {
 public:
  IpcID mMyIpcId;
  Boolean mIsValid;
  BkWorld *mWorld;
  IpcEntity *mIpcEntity;
  IpcPhysicalID mDbhaDstId;
  uint32_t mTimerId;
  DbmMsgArray *mMsgArray;
  Boolean mReqDbrmConn;
  IpcPhysicalID mDbrmDstId;

  DbmEntity(BkWorld *world, IpcEntity *ipcEntity, const char *blkName, uint8_t instId, IpcID ipcId,
            Boolean reqDbrmConn);
  ~DbmEntity();
  DbmEntity(const DbmEntity &) = delete;
  DbmEntity &operator=(const DbmEntity &) = delete;

  Boolean mInitIpc();
  Boolean mGetDstId();
  DbmRtn mRegEvent(DbmEventType event, DbmEventHandle eventHandle, void *userPtr);
  DbmRtn mReqEvent(DbmEventType event);
  // Hands an event to the first handler registered for its type.
  void mCallback(DbmEvent *event);
};

extern DbmEntity *g_DbmEntity;
// The client's inter-block handler table; ends with a row whose name is null.
extern IpcMsgHandler gDbmIpcMsg[];

void dbmMsgArrayGrowFn(void *array, int32_t oldMaxEleNum);
