/*
 * Keeps one process-wide client object, g_DbmEntity, and puts the public calls in front of it.
 * Opening builds the object and starts its messaging; registering and requesting events are
 * checked here, then passed on to it, and give dbmRtn_BADARG while the pointer is null. A status
 * change passed to dbmHndEvent leads to a switch of database host and a one-second timer that
 * retries the connection; the timer's id lives in the object, so a later change or a close can
 * cancel it. The text functions at the end serve the log lines.
 */
#include "platform/Dbm/DbmApp.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/Dbm/DbmEntity.h"
#include "platform/Dbm/DbmLog.h"
#include "platform/Xdi/XdiAltibase.h"

namespace {

// The one database host index an event may name: the access layer keeps two hosts.
constexpr uint16_t kDbHostNum = 2;

// Shared body of both dbmOpen forms; blkForm only picks the wording of the failure line. When the
// object already exists, its world, messaging entity, address and DBRM flag are replaced, while
// registered handlers and a running timer stay as they are; blkName and instId are then ignored.
DbmRtn openWith(BkWorld *world, IpcEntity *ipc, const char *blkName, uint8_t instId, IpcID ipcId,
                Boolean reqDbrmConn, const char *fn, bool blkForm) {
  if (g_DbmEntity != nullptr) {
    g_DbmEntity->mMyIpcId = ipcId;
    g_DbmEntity->mReqDbrmConn = reqDbrmConn;
    g_DbmEntity->mWorld = world;
    g_DbmEntity->mIpcEntity = ipc;
    DBMLOGF(fn, MIN, "already opened, just return");
    return dbmRtn_SUCCESS;
  }
  g_DbmEntity = new (std::nothrow) DbmEntity(world, ipc, blkName, instId, ipcId, reqDbrmConn);
  // The constructor reports failure through mIsValid, so a non-null pointer is not enough. The
  // delete below covers both cases, since deleting null does nothing, and the null pointer lets a
  // later open start again.
  if (g_DbmEntity == nullptr || g_DbmEntity->mIsValid != uTrue) {
    if (blkForm)
      DBMLOGF(fn, MIN,
              "new DbmEntity failed: blkEntity{mBkWorld(%p) mBlkName(%s) mInstId(%d) "
              "mMyIpcId(0x%08x:%s)} reqDbrmConn(%d)",
              static_cast<void *>(world), blkName, instId, ipcId.ipcid_i, ipcID2Str(&ipcId),
              static_cast<int>(reqDbrmConn));
    else
      DBMLOGF(fn, MIN,
              "new DbmEntity failed: bkWorld(%p) blkName(%s) instId(%d) ipcId(0x%08x:%s) "
              "reqDbrmConn(%d)",
              static_cast<void *>(world), blkName, instId, ipcId.ipcid_i, ipcID2Str(&ipcId),
              static_cast<int>(reqDbrmConn));
    delete g_DbmEntity;
    g_DbmEntity = nullptr;
    return dbmRtn_ERROR;
  }
  if (ipc != nullptr && g_DbmEntity->mInitIpc() != uTrue) {
    DBMLOGF(fn, MIN, "mInitIpc failed");
    return dbmRtn_ERROR;
  }
  g_DbmEntity->mTimerId = 0;
  return dbmRtn_SUCCESS;
}

// The pending retry is cancelled before the connection is dropped, so a timer left from an earlier
// change cannot bring it up again afterwards. Requires a non-null g_DbmEntity.
void hndDisconnect() {
  dbmCancelTimer(&g_DbmEntity->mTimerId);
  DBMLOGF("dbmHndDisconnect", MAJ, "XDI_DISCONNECT will be executed");
  xdiAltibaseDisconnect();
}

// Timer handler armed by hndReconnect. A failed attempt returns uTrue, which keeps the timer
// repeating, so the next try comes a second later without a new timer. Success cancels the timer,
// which also sets mTimerId back to 0, and returns uFalse. Without an object there is no stored id
// to clear, and uFalse alone ends the repetition.
Boolean dbmReconnect(BkTTm *tm) {
  XdiRtn r = xdiAltibaseReconnect(uFalse);
  if (r != xdiRtn_SUCCESS) {
    DBMLOGF("dbmReconnect", MAJ, "XDI_RECONNECT failed(%d): retry DB connect after 1 second",
            static_cast<int>(r));
    return uTrue;
  }
  uint32_t *id = g_DbmEntity != nullptr ? &g_DbmEntity->mTimerId : nullptr;
  DBMLOGF("dbmReconnect", MAJ,
          "XDI_RECONNECT succeed: cancel timer bkTTm{mTmID(%d)} g_DbmEntity{mTimerId(%d)}",
          tm != nullptr ? static_cast<int>(tm->mTmID) : 0,
          id != nullptr ? static_cast<int>(*id) : 0);
  if (id != nullptr) dbmCancelTimer(id);
  return uFalse;
}

// The host is switched first, so that the first attempt one second later already goes to the new
// one. The old timer is cancelled before a new one is set, because mTimerId holds a single id:
// overwriting it would leave the earlier timer running with nothing able to cancel it.
void hndReconnect(uint16_t dbHostIdx) {
  dbmChgDbHost(dbHostIdx);
  dbmCancelTimer(&g_DbmEntity->mTimerId);
  if (dbmSetTimer(&g_DbmEntity->mTimerId, 1, 0, dbmReconnect, nullptr) == uTrue)
    DBMLOGF("dbmHndReconnect", DEB0, "dbmSetTimer succeed for dbmReconnect");
  else
    DBMLOGF("dbmHndReconnect", MAJ, "dbmSetTimer failed for dbmReconnect");
}

}  // namespace

DbmRtn dbmOpen(BkWorld *bkWorld, IpcEntity *ipcEntity, const char *blkName, uint8_t instId,
               IpcID ipcId, Boolean reqDbrmConn) {
  DBMLOG(DEB1, "###BEGIN###");
  if (bkWorld == nullptr || ipcEntity == nullptr || blkName == nullptr) {
    DBMLOG(MIN, "failed by invalid input: bkWorld(%p) ipcEntity(%p) blkname(%p)",
           static_cast<void *>(bkWorld), static_cast<void *>(ipcEntity),
           static_cast<const void *>(blkName));
    return dbmRtn_BADARG;
  }
  // Noted before openWith, which sets the pointer. A repeated open returns at the test below and
  // does not log a second success line.
  bool fresh = g_DbmEntity == nullptr;
  DbmRtn r = openWith(bkWorld, ipcEntity, blkName, instId, ipcId, reqDbrmConn, __func__, false);
  if (r != dbmRtn_SUCCESS || !fresh) return r;
  DBMLOG(INFO, "succeed: bkWorld(%p) blkName(%s) instId(%d), ipcId(0x%08x:%s) reqDbrmConn(%d)",
         static_cast<void *>(bkWorld), blkName, instId, ipcId.ipcid_i, ipcID2Str(&ipcId),
         static_cast<int>(reqDbrmConn));
  DBMLOG(DEB1, "###END###");
  return dbmRtn_SUCCESS;
}

DbmRtn dbmOpen(BlkEntity *blkEntity, Boolean reqDbrmConn) {
  DBMLOG(DEB1, "###BEGIN###");
  if (blkEntity == nullptr) {
    DBMLOG(MIN, "failed by invalid input: blkEntity(%p)", static_cast<void *>(blkEntity));
    return dbmRtn_BADARG;
  }
  if (blkEntity->mIsValid != uTrue) {
    DBMLOG(MIN, "failed by invalid blkEntity(%d)", static_cast<int>(blkEntity->mIsValid));
    return dbmRtn_BADARG;
  }
  if (blkEntity->mBkWorld == nullptr || blkEntity->mIpcEntity == nullptr ||
      blkEntity->mBlkName == nullptr) {
    DBMLOG(MIN, "failed by invalid  blkEntity{mBkWorld(%p) mIpcEntity(%p) mBlkName(%p)}",
           static_cast<void *>(blkEntity->mBkWorld), static_cast<void *>(blkEntity->mIpcEntity),
           static_cast<void *>(blkEntity->mBlkName));
    return dbmRtn_BADARG;
  }
  bool fresh = g_DbmEntity == nullptr;
  DbmRtn r = openWith(blkEntity->mBkWorld, blkEntity->mIpcEntity, blkEntity->mBlkName,
                      blkEntity->mInstId, blkEntity->mMyIpcId, reqDbrmConn, __func__, true);
  if (r != dbmRtn_SUCCESS || !fresh) return r;
  // The retry timer is set on the 100 ms wheel, so the wheel is initialised before success is
  // reported. A repeated open has already returned above and does not initialise it again.
  BkRtn t = bkTTmInit(blkEntity->mBkWorld, TTM_100Msec);
  if (t != bkRtn_SUCCESS) {
    DBMLOG(CRIT, "bkTTmInit failed(%d) for TTM_100Msec", static_cast<int>(t));
    return dbmRtn_ERROR;
  }
  DBMLOG(INFO,
         "succeed: blkEntity{mBkWorld(%p) mBlkName(%s) mInstId(%d) mMyIpcId(0x%08x:%s)} "
         "reqDbrmConn(%d)",
         static_cast<void *>(blkEntity->mBkWorld), blkEntity->mBlkName, blkEntity->mInstId,
         blkEntity->mMyIpcId.ipcid_i, ipcID2Str(&blkEntity->mMyIpcId),
         static_cast<int>(reqDbrmConn));
  DBMLOG(DEB1, "###END###");
  return dbmRtn_SUCCESS;
}

// The destructor cancels a pending retry timer and frees the handler table, so registrations do
// not survive a close and must be made again after the next dbmOpen. Calling this twice, or
// without an open, does nothing, because the pointer is null by then.
void dbmClose() {
  delete g_DbmEntity;
  g_DbmEntity = nullptr;
}

DbmRtn dbmRegEvent(DbmEventType event, DbmEventHandle eventHandle, void *userPtr) {
  if (g_DbmEntity == nullptr || eventHandle == nullptr) {
    DBMLOG(MIN, "failed by invalid input: g_DbmEntity(%p) eventHandle(%p)",
           static_cast<void *>(g_DbmEntity), reinterpret_cast<void *>(eventHandle));
    return dbmRtn_BADARG;
  }
  DbmRtn r = g_DbmEntity->mRegEvent(event, eventHandle, userPtr);
  if (r != dbmRtn_SUCCESS) DBMLOG(MIN, "mRegEvent failed: event(%s)", dbmEventType2Str(event));
  return r;
}

// Success means only that the request was handed to the messaging layer. The answer comes later
// through dbmRecvIpcMsg, so the handler should be registered before this call.
DbmRtn dbmReqEvent(DbmEventType event) {
  if (g_DbmEntity == nullptr) {
    DBMLOG(MIN, "failed by null g_DbmEntity(%p)", static_cast<void *>(g_DbmEntity));
    return dbmRtn_BADARG;
  }
  if (g_DbmEntity->mIsValid != uTrue) {
    DBMLOG(MIN, "failed by invalid g_DbmEntity(%d)", static_cast<int>(g_DbmEntity->mIsValid));
    return dbmRtn_BADARG;
  }
  DbmRtn r = g_DbmEntity->mReqEvent(event);
  if (r != dbmRtn_SUCCESS) DBMLOG(MIN, "mRqEvent failed: event(%s)", dbmEventType2Str(event));
  return r;
}

// Acts on two transitions only: abnormal to normal reconnects, normal to abnormal disconnects and
// then reconnects to the host the event names. Others, such as DB_INIT to DB_NORMAL or DB_NORMAL
// to DB_OVERLOAD, are logged and still return dbmRtn_SUCCESS. That result says nothing about the
// connection, which is made later by the timer.
DbmRtn dbmHndEvent(DbmEvent *event) {
  if (event == nullptr) {
    DBMLOG(MAJ, "failed by null event(%p)", static_cast<void *>(event));
    return dbmRtn_BADARG;
  }
  if (event->mType != dbmEventType_DB_STATUS_CHANGED) {
    DBMLOG(WARN, "Handle event(%s) not implemented", dbmEventType2Str(event->mType));
    return dbmRtn_ERROR;
  }
  // Two buffers are needed because both texts appear in one log line; with null buffers they would
  // share one static buffer.
  char o[32], c[32];
  const DbmStatus oldSt = event->u.mStatus.mOldStatus, curSt = event->u.mStatus.mCurStatus;
  dbmStatus2Str(oldSt, o);
  dbmStatus2Str(curSt, c);
  // hndDisconnect and hndReconnect use g_DbmEntity without testing it, so this check has to stay
  // ahead of them.
  if (g_DbmEntity == nullptr) {
    DBMLOG(CRIT, "DB STATUS CHANGED: %s -> %s: do nothing", o, c);
    return dbmRtn_SUCCESS;
  }
  if (oldSt == dbmStatus_DB_ABNORMAL && curSt == dbmStatus_DB_NORMAL) {
    DBMLOG(CRIT, "DB STATUS CHANGED: %s -> %s: do reconnect to DB", o, c);
    hndReconnect(event->u.mStatus.mDbHostIdx);
  } else if (oldSt == dbmStatus_DB_NORMAL && curSt == dbmStatus_DB_ABNORMAL) {
    DBMLOG(CRIT, "DB STATUS CHANGED: %s -> %s: do disconnect to DB", o, c);
    hndDisconnect();
    hndReconnect(event->u.mStatus.mDbHostIdx);
  } else {
    DBMLOG(CRIT, "DB STATUS CHANGED: %s -> %s: do nothing", o, c);
  }
  return dbmRtn_SUCCESS;
}

void dbmChgDbHost(uint16_t dbHostIdx) {
  // An index from another block names one of the two hosts or none: any other would make
  // every later connect fail, so the host in use is kept.
  if (dbHostIdx >= kDbHostNum) {
    DBMLOG(MAJ, "XDI_CHG_DBHOST fail: dbHostIdx=%d (not a database host, kept the current one)",
           dbHostIdx);
    return;
  }
  // A refused switch is only logged and the caller is not told, so hndReconnect goes on to set its
  // timer either way.
  if (xdiChgDbHost(dbHostIdx) == uTrue)
    DBMLOG(MAJ, "XDI_CHG_DBHOST succeed: dbHostIdx=%d", dbHostIdx);
  else
    DBMLOG(MAJ, "XDI_CHG_DBHOST fail: dbHostIdx=%d", dbHostIdx);
}

Boolean dbmSetTimer(uint32_t *timerId, uint32_t sec, uint32_t repeat, Boolean (*ttmHandle)(BkTTm *),
                    void *userPtr) {
  // The wheel takes milliseconds: sec 1 becomes 1000. The widening comes before the
  // multiplication, as 5,000,000 seconds would give 5,000,000,000, more than 32 bits hold.
  unsigned int id = 0;
  BkRtn r = bkTTmSet(static_cast<long long>(sec) * 1000, repeat, ttmHandle, userPtr, &id, nullptr,
                     0, TTM_100Msec, 0);
  if (r != bkRtn_SUCCESS || timerId == nullptr) {
    DBMLOG(MAJ, "bkTTmSet failed(%d): sec(%u) repeat(%d) ttmHandle(%p) userPtr(%p)",
           static_cast<int>(r), sec, static_cast<int>(repeat), reinterpret_cast<void *>(ttmHandle),
           userPtr);
    return uFalse;
  }
  *timerId = id;
  DBMLOG(DEB0,
         "bkTTmSet succeed(%d): timerId(%p)(0x%08x) sec(%u) repeat(%d) ttmHandle(%p) userPtr(%p)",
         static_cast<int>(r), static_cast<void *>(timerId), id, sec, static_cast<int>(repeat),
         reinterpret_cast<void *>(ttmHandle), userPtr);
  return uTrue;
}

// An id of 0 means that no timer is set, so a null pointer or a zero id counts as success and
// repeated cancels are harmless. The id is cleared even when bkTTmCancel fails, so the owner never
// tries the same id twice; the copy keeps it available for the log line.
Boolean dbmCancelTimer(uint32_t *timerId) {
  if (timerId == nullptr || *timerId == 0) return uTrue;
  const uint32_t id = *timerId;
  BkRtn r = bkTTmCancel(id);
  *timerId = 0;
  if (r != bkRtn_SUCCESS) {
    DBMLOG(MAJ, "bkTTmCancel failed(%d): timerId(0x%08x), explicitly reset timerId to 0",
           static_cast<int>(r), id);
    return uFalse;
  }
  DBMLOG(DEB0, "bkTTmCancel succeed(%d): timerId(0x%08x), explicitly reset timerId to 0",
         static_cast<int>(r), id);
  return uTrue;
}

// ---- texts

const char *dbmEventType2Str(DbmEventType type) {
  // Used for unlisted types only, for example 7 gives "unknown[7]". The next unlisted type
  // overwrites the text, so it must be used before then.
  static char buf[32];
  switch (type) {
    case dbmEventType_DB_STATUS_CHANGED:
      return "DB_STATUS_CHANGED";
    case dbmEventType_SERVICE:
      return "SERVICE";
    default:
      snprintf(buf, sizeof(buf), "unknown[%u]", static_cast<unsigned>(type));
      return buf;
  }
}

namespace {

// One static buffer serves the three functions below whenever they get a null buff, so each such
// call overwrites the text of the one before. A caller's own buffer must hold at least 32 bytes,
// the size those functions pass to snprintf.
char *pick(char *buff) {
  static char sBuf[32];
  return buff != nullptr ? buff : sBuf;
}

}  // namespace

// The switch matches single values, not bits: a combination such as 6 (normal and abnormal) leaves
// k null and comes out as "unknown[6]".
const char *dbmStatus2Str(DbmStatus status, char *buff) {
  const char *k = nullptr;
  switch (status) {
    case dbmStatus_DB_INIT:
      k = "DB_INIT";
      break;
    case dbmStatus_DB_NORMAL:
      k = "DB_NORMAL";
      break;
    case dbmStatus_DB_ABNORMAL:
      k = "DB_ABNORMAL";
      break;
    case dbmStatus_DB_REPGAP:
      k = "DB_REPGAP";
      break;
    case dbmStatus_DB_OVERLOAD:
      k = "DB_OVERLOAD";
      break;
  }
  char *out = pick(buff);
  if (k != nullptr)
    snprintf(out, 32, "%s", k);
  else
    snprintf(out, 32, "unknown[%u]", static_cast<unsigned>(status));
  return out;
}

const char *dbmConnState2Str(DbmConnState state, char *buff) {
  const char *k = nullptr;
  switch (state) {
    case dbmConnState_CONNECTED:
      k = "CONN_CONNECTED";
      break;
    case dbmConnState_DISCONNECTED:
      k = "CONN_DISCONNECTED";
      break;
    case dbmConnState_CLOSED:
      k = "CONN_CLOSED";
      break;
  }
  char *out = pick(buff);
  if (k != nullptr)
    snprintf(out, 32, "%s", k);
  else
    snprintf(out, 32, "unknown[%u]", static_cast<unsigned>(state));
  return out;
}

// The code is printed as a signed number, so an unlisted negative value keeps its sign.
const char *dbmRtn2Str(DbmRtn rtn, char *buff) {
  const char *k = nullptr;
  switch (rtn) {
    case dbmRtn_SUCCESS:
      k = "SUCCESS";
      break;
    case dbmRtn_ERROR:
      k = "ERROR";
      break;
    case dbmRtn_BADARG:
      k = "BAD ARGUMENT";
      break;
    case dbmRtn_NOTCONN:
      k = "NOT CONNECTED";
      break;
    case dbmRtn_SENDFAIL:
      k = "SEND FAILURE";
      break;
  }
  char *out = pick(buff);
  if (k != nullptr)
    snprintf(out, 32, "%s", k);
  else
    snprintf(out, 32, "unknow[%d]", static_cast<int>(rtn));
  return out;
}

const char *dbmEvent2Str(const DbmEvent *event) {
  static char buf[1024];
  if (event == nullptr) return "NULL";
  int n = snprintf(buf, sizeof(buf), "type(%s) ", dbmEventType2Str(event->mType));
  // Offset at which the details are appended. "type(DB_STATUS_CHANGED) " is 24 characters, so they
  // start at 24 and overwrite the terminator. If snprintf failed or the prefix was cut, the offset
  // falls back to 0, which keeps the remaining size from wrapping below zero.
  size_t at = n > 0 && static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : 0;
  char o[32], c[32];
  if (event->mType == dbmEventType_DB_STATUS_CHANGED) {
    snprintf(buf + at, sizeof(buf) - at, "DB STATUS CHANGED: mOldStatus(%s) -> mCurStatus(%s)",
             dbmStatus2Str(event->u.mStatus.mOldStatus, o),
             dbmStatus2Str(event->u.mStatus.mCurStatus, c));
  } else if (event->mType == dbmEventType_SERVICE) {
    // Any state but connected reads as unavailable, so dbmConnState_CLOSED is shown as
    // disconnected too.
    snprintf(buf + at, sizeof(buf) - at, "%s",
             event->u.mConn.mState == dbmConnState_CONNECTED ? "AVAILABLE [CONNECTED]"
                                                             : "UNAVAILABLE [DISCONNECTED]");
  }
  return buf;
}
