/*
 * Receives DBHA's answers: the table binds DB_rsDbmOp to dbmRecvIpcMsg, which mInitIpc registers.
 * A message that passes the checks is handed to the client object's mCallback; a rejected one is
 * logged and dropped.
 */
#include <cstring>

#include "platform/Dbm/DbmEntity.h"
#include "platform/Dbm/DbmLog.h"

IpcMsgHandler gDbmIpcMsg[] = {
    {"DB_rsDbmOp", DB_rsDbmOp, dbmRecvIpcMsg, nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void dbmRecvIpcMsg(IpcEntity *ipcEntity, IpcConn *ipcConn, IpcMsg *ipcMsg, void *) {
  if (ipcEntity == nullptr || ipcConn == nullptr || ipcMsg == nullptr) {
    DBMLOG(MAJ, "invalid parameter: ipcEntity(%p) ipcConn(%p) ipcMsg(%p)",
           static_cast<void *>(ipcEntity), static_cast<void *>(ipcConn),
           static_cast<void *>(ipcMsg));
    return;
  }
  if (g_DbmEntity == nullptr || g_DbmEntity->mIsValid != uTrue) {
    DBMLOG(MIN, "invalid DbmEntity: DbmEntity(%p)", static_cast<void *>(g_DbmEntity));
    return;
  }
  if (ipcMsg->mHead.mMsgID != DB_rsDbmOp) {
    DBMLOG(MIN, "unknown mMsgID(0x%08x)", ipcMsg->mHead.mMsgID);
    return;
  }
  // The body comes from another block: it must hold a whole event.
  if (ipcMsg->mHead.mBodyLen < sizeof(DbmEvent)) {
    DBMLOG(MIN, "short DB_rsDbmOp: bodyLen(%u) < %u, dropped", ipcMsg->mHead.mBodyLen,
           static_cast<unsigned>(sizeof(DbmEvent)));
    return;
  }
  // A local copy gives the event proper alignment and lets mCallback write the user pointer
  // without changing the received message. Bytes beyond the 32 of the event are ignored.
  DbmEvent ev;
  memcpy(&ev, ipcMsg->mBody, sizeof(ev));
  DBMLOG(DEB0, "recv DB_rsDbmOp mType(%s)", dbmEventType2Str(ev.mType));
  if (ev.mType != dbmEventType_DB_STATUS_CHANGED) return;
  g_DbmEntity->mCallback(&ev);
}
