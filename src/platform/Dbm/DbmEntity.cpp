/*
 * Holds what the client needs between calls: its messaging entity, the addresses of DBHA and DBRM,
 * the retry timer's id and the table of handlers. The constructor builds the table; mInitIpc then
 * registers for messages and looks up the addresses, and has to run before mReqEvent, which sends
 * to the DBHA address. The answer arrives through the message handler, which passes it to
 * mCallback, and that finds the row mRegEvent stored for the type.
 */
#include "platform/Dbm/DbmEntity.h"

#include <cstring>

#include "platform/Dbm/DbmLog.h"
#include "platform/Dbm/XdiShadow.h"
#include "platform/Ipc/IpcUtil.h"
#include "platform/Scfg/Scfg.h"

DbmEntity *g_DbmEntity = nullptr;

// Called by the handler table when it grows, and only logs the new size. It reads that size
// through g_DbmEntity; while the object or its table is not reachable there, it reports the old
// size plus one, for example 3 -> 4.
void dbmMsgArrayGrowFn(void *, int32_t oldMaxEleNum) {
  uint32_t now = g_DbmEntity != nullptr && g_DbmEntity->mMsgArray != nullptr
                     ? g_DbmEntity->mMsgArray->mMaxEleNum
                     : static_cast<uint32_t>(oldMaxEleNum) + 1;
  DBMLOG(MIN, "oldMaxEleNum(%u) -> mMaxEleNum(%u)", static_cast<unsigned>(oldMaxEleNum), now);
}

DbmEntity::DbmEntity(BkWorld *world, IpcEntity *ipcEntity, const char *blkName, uint8_t instId,
                     IpcID ipcId, Boolean reqDbrmConn) {
  // Every field gets a neutral value before the arguments are checked, because openWith deletes an
  // object that turns out invalid: the destructor then meets a timer id of 0 and a null table, and
  // both are harmless.
  mMyIpcId.ipcid_i = 0;
  mIsValid = uFalse;
  mWorld = nullptr;
  mIpcEntity = nullptr;
  mDbhaDstId = IpcPhysicalID(0);
  mTimerId = 0;
  mMsgArray = nullptr;
  mReqDbrmConn = uFalse;
  mDbrmDstId = IpcPhysicalID(0);
  if (world == nullptr || ipcEntity == nullptr || blkName == nullptr) {
    DBMLOGF("DbmEntity", MIN, "faled by invalid input: world(%p) ipcEntity(%p) blkname(%p)",
            static_cast<void *>(world), static_cast<void *>(ipcEntity),
            static_cast<const void *>(blkName));
    return;
  }
  mMyIpcId = ipcId;
  mWorld = world;
  mIpcEntity = ipcEntity;
  mReqDbrmConn = reqDbrmConn;
  DBMLOGF("DbmEntity", DEB0,
          "mWorld(%p) mIpcEntity(%p) blkName(%s) instId(%u) IpcId(0x%08x:HostID[%u] BlockID[%u] "
          "InstID[%u]) mReqDbrmConn(%d)",
          static_cast<void *>(mWorld), static_cast<void *>(mIpcEntity), blkName, instId,
          ipcId.ipcid_i, ipcId.ipcid_s.mHostID, ipcId.ipcid_s.mBlkID, ipcId.ipcid_s.mInstID,
          static_cast<int>(reqDbrmConn));
  mMsgArray = new (std::nothrow)
      DbmMsgArray(DBM_MSG_ARRAY_NUM, 1, nullptr, nullptr, dbmMsgArrayGrowFn, uFalse);
  if (mMsgArray == nullptr || mMsgArray->mIsValid != uTrue) {
    DBMLOGF("DbmEntity", MIN, "new DbmMsgArray(%u) failed(%s)", DBM_MSG_ARRAY_NUM,
            errorData.string);
    delete mMsgArray;
    mMsgArray = nullptr;
    return;
  }
  // Set last, so an early return above leaves the object marked invalid.
  mIsValid = uTrue;
}

DbmEntity::~DbmEntity() {
  DBMLOGF("~DbmEntity", DEB1, "###BEGIN###");
  dbmCancelTimer(&mTimerId);
  delete mMsgArray;
  mMsgArray = nullptr;
  mWorld = nullptr;
  mIsValid = uFalse;
  DBMLOGF("~DbmEntity", DEB1, "###END###");
}

// DBHA is addressed on the local host constant, DBRM by this host's own configured id, and the
// latter is looked up only when mReqDbrmConn is set; otherwise mDbrmDstId stays 0. Once scfgOpen
// has succeeded, each way out must pass scfgClose.
Boolean DbmEntity::mGetDstId() {
  char err[64];
  ScfgRtn r = scfgOpen();
  if (r != scfgRtnSucc) {
    DBMLOG(MIN, "scfgOpen failed(%d:%s)", static_cast<int>(r), scfgRtn2Str(r, err));
    return uFalse;
  }
  xBlockID dbha = 0;
  r = scfgGetBlkID("DBHA", &dbha);
  if (r != scfgRtnSucc) {
    DBMLOG(MIN, "scfgGetBlkID DBHA(%s) failed(%d:%s)", "DBHA", static_cast<int>(r),
           scfgRtn2Str(r, err));
    scfgClose();
    return uFalse;
  }
  mDbhaDstId = ipcMakePhID(IPC_HOST_LOCAL, dbha, 0);
  if (mReqDbrmConn == uTrue) {
    xHostID host = 0;
    r = scfgGetMyHostID(&host);
    if (r != scfgRtnSucc) {
      DBMLOG(MIN, "scfgGetMyHostID failed(%d:%s)", static_cast<int>(r), scfgRtn2Str(r, err));
      scfgClose();
      return uFalse;
    }
    xBlockID dbrm = 0;
    r = scfgGetBlkID("DBRM", &dbrm);
    if (r != scfgRtnSucc) {
      DBMLOG(MIN, "scfgGetBlkID DBRM(%s) failed(%d:%s)", "DBRM", static_cast<int>(r),
             scfgRtn2Str(r, err));
      scfgClose();
      return uFalse;
    }
    mDbrmDstId = ipcMakePhID(host, dbrm, 0);
  }
  scfgClose();
  return uTrue;
}

// The message handler is registered first, so it is in place before any request can be answered.
// The addresses must be known before the shadow connection, which uses mDbrmDstId.
Boolean DbmEntity::mInitIpc() {
  IpcRtn r = ipcRegMsgHandler(&gDbmIpcMsg[0], mIpcEntity);
  if (r != ipcRtn_SUCCESS) {
    DBMLOG(MAJ, "ipcRegMsgHandler failed(%d)", static_cast<int>(r));
    return uFalse;
  }
  if (mGetDstId() != uTrue) {
    DBMLOG(MAJ, "mGetDstId failed");
    return uFalse;
  }
  if (mReqDbrmConn == uTrue) {
    XdiRtn x = xdiConnectShadow(mIpcEntity, mDbrmDstId);
    // A failed shadow connection is logged but does not fail the opening: status events work
    // without it.
    if (x != xdiRtn_SUCCESS) DBMLOG(MAJ, "XDI_CONNECT_SHADOW failed(%d)", static_cast<int>(x));
  }
  return uTrue;
}

DbmRtn DbmEntity::mRegEvent(DbmEventType event, DbmEventHandle eventHandle, void *userPtr) {
  // The smaller of the two counters bounds the scan: with mMaxEleId 2 and mMaxEleNum 3, rows 0 and
  // 1 are looked at. mCallback uses the same bound.
  const uint32_t top =
      mMsgArray->mMaxEleId < mMsgArray->mMaxEleNum ? mMsgArray->mMaxEleId : mMsgArray->mMaxEleNum;
  for (uint32_t i = 0; i < top; i++) {
    DbmMsgHandler *h = nullptr;
    if (mMsgArray->mFind(i, &h, nullptr) != uTrue || h == nullptr || h->mType != event) continue;
    // Registering a type again changes its row instead of adding one, as mCallback stops at the
    // first match and would never reach a second.
    h->mHandleFn = eventHandle;
    DBMLOG(DEB0, "event(%s) update handle(%p)", dbmEventType2Str(event),
           reinterpret_cast<void *>(eventHandle));
    return dbmRtn_SUCCESS;
  }
  DbmMsgHandler row = {event, userPtr, eventHandle};
  if (mMsgArray->mSet(&row, nullptr, nullptr) == nullptr) {
    DBMLOG(MIN, "event(%s) registration failed(%s)", dbmEventType2Str(event), errorData.string);
    return dbmRtn_ERROR;
  }
  DBMLOG(MIN, "event(%s) registartion handle(%p)", dbmEventType2Str(event),
         reinterpret_cast<void *>(eventHandle));
  return dbmRtn_SUCCESS;
}

DbmRtn DbmEntity::mReqEvent(DbmEventType event) {
  if (mIpcEntity == nullptr) {
    DBMLOG(MIN, "failed by null mIpcEntity(%p)", static_cast<void *>(mIpcEntity));
    return dbmRtn_ERROR;
  }
  // The body is built in a message of its own: the shared send message may hold another.
  static IpcMsg sMsg;
  // The message is static and still carries the header of the previous send, so it is cleared each
  // time. One buffer serves all calls, so they must not overlap.
  memset(static_cast<void *>(&sMsg.mHead), 0, sizeof(sMsg.mHead));
  DbmEvent ev;
  // Clears the padding, the user pointer and the union too, since all 32 bytes are sent as they
  // lie in memory.
  memset(&ev, 0, sizeof(ev));
  ev.mType = event;
  memcpy(sMsg.mBody, &ev, sizeof(ev));
  DBMLOG(DEB1,
         "ipcSend2Phy: DB_rqDbmOp(0x%x) msgSize(%d) mDbhaDstId(0x%08x) mIpcEntity{mWorld(%p) "
         "mMyPhID(0x%x)}",
         DB_rqDbmOp, static_cast<int>(sizeof(ev)), mDbhaDstId.value,
         static_cast<void *>(mIpcEntity->mWorld), mIpcEntity->mMyPhID.value);
  int32_t rdm = -1;
  IpcRtn r = ipcSend2Phy(DB_rqDbmOp, sizeof(ev), mDbhaDstId, &rdm, &sMsg, 0, mIpcEntity);
  if (r != ipcRtn_SUCCESS) {
    DBMLOG(MAJ, "ipcSend2Phy failed: ipcRtn(%d)", static_cast<int>(r));
    return dbmRtn_ERROR;
  }
  DBMLOG(DEB0, "ipcSend2Phy succeed: DB_rqDbmOp(0x%x) mType(%s) msgSize(%d)", DB_rqDbmOp,
         dbmEventType2Str(event), static_cast<int>(sizeof(ev)));
  return dbmRtn_SUCCESS;
}

void DbmEntity::mCallback(DbmEvent *event) {
  const uint32_t top =
      mMsgArray->mMaxEleId < mMsgArray->mMaxEleNum ? mMsgArray->mMaxEleId : mMsgArray->mMaxEleNum;
  for (uint32_t i = 0; i < top; i++) {
    DbmMsgHandler *h = nullptr;
    if (mMsgArray->mFind(i, &h, nullptr) != uTrue || h == nullptr || h->mType != event->mType)
      continue;
    // Replaces whatever the message carried in this field, so the handler sees only a pointer from
    // its own process. The handler must not keep the event itself: dbmRecvIpcMsg passes a local
    // variable.
    event->mUserPtr = h->mUserPtr;
    DBMLOG(CRIT, "DB EVENT occurred: %s", dbmEvent2Str(event));
    if (h->mHandleFn != nullptr) h->mHandleFn(event);
    return;
  }
  DBMLOG(WARN, "Event(%s) is not registered", dbmEventType2Str(event->mType));
}
