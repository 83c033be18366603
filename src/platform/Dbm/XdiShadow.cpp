/*
 * Turns table descriptions and row changes into DB_rqExecSql messages and sends them over one held
 * connection. A connect call stores the connection with the address it was asked for; later sends
 * check both before using it. Row changes share one path that validates, takes a request number,
 * builds the body in the shared g_IpcMsg and sends; the table description has its own builder but
 * uses the same connection check and send. Success means the messaging layer accepted the message,
 * not that the SQL ran. The state is plain globals without locking, so calls must not overlap.
 */
#include "platform/Dbm/XdiShadow.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcUtil.h"

IpcConn *g_IpcConnDbrm = nullptr;
IpcPhysicalID g_IpcId(IPC_ADDR_DEFAULT);
// The retry queue reads this before a row request to learn the number it will carry, and again
// afterwards to see whether one was taken.
int32_t g_SqlId = 0;

namespace {

// The address the held connection was asked for, to know it again.
IpcPhysicalID sDbrmAddr(IPC_ADDR_DEFAULT);

// The held connection while it is still the entity's direct connection to the address it was
// asked for: the messaging layer gives the element of a closed connection back for reuse.
IpcConn *heldConn() {
  // The pointer alone proves nothing, as its element may since serve another peer; class, peer
  // kind and address must match too. The state is not checked, so a connection that is still
  // reconnecting counts as held.
  IpcConn *c = g_IpcConnDbrm;
  if (c == nullptr || c->mEntity == nullptr || c->mClass() != IpcConnClass_Client ||
      c->mWith() != IpcConnWith_App || c->mPhID.value != sDbrmAddr.value)
    return nullptr;
  return c;
}

// colKey is a set of bits, so a column can be both a primary and a shadow key. With no columns the
// result is false and col is not read.
bool hasShadowKey(const XdiColMeta *col, int32_t colCnt) {
  for (int32_t i = 0; i < colCnt; i++)
    if ((col[i].colKey & XDI_COL_KEY_SHADOW) != 0) return true;
  return false;
}

// A row request of the table, checked before anything is built: the row must fit the message.
bool rowFits(const XdiTblMeta *tbl, const void *dataPtr, bool needData, const char *fn) {
  // A delete carries no row image, so for it neither dataPtr nor rowSize is checked.
  if (tbl == nullptr || (needData && dataPtr == nullptr)) {
    ULOG(LIBXDI, MAJ, "%s> ERROR: invalid input tbl(%p) dataPtr(%p)", fn,
         static_cast<const void *>(tbl), dataPtr);
    return false;
  }
  // The sign is tested first because the cast would hide it: -1 becomes the largest 64-bit value,
  // and adding the 156-byte head wraps to 155, which would pass as small.
  if (needData &&
      (tbl->rowSize < 0 ||
       XDI_RQ_EXEC_SQL_HEAD_LEN + static_cast<uint64_t>(tbl->rowSize) > XDI_RQ_EXEC_SQL_MAX_LEN)) {
    ULOG(LIBXDI, MAJ, "%s> ERROR in table(%.128s): rowSize(%d) does not fit a request(%u)", fn,
         tbl->tblName, tbl->rowSize, XDI_RQ_EXEC_SQL_MAX_LEN);
    return false;
  }
  return true;
}

void fillHead(XdiRqExecSql *rq, XdiCmd cmd, const XdiTblMeta *tbl) {
  // Clears the padding and the fields a caller does not set, such as tblIdx, so no stray stack
  // bytes go out with the struct.
  memset(static_cast<void *>(rq), 0, sizeof(*rq));
  rq->command = cmd;
  // A name that fills all 128 bytes is copied without a terminator, so readers of the field must
  // bound their length.
  size_t n = strnlen(tbl->tblName, sizeof(rq->tblName));
  memcpy(rq->tblName, tbl->tblName, n);
}

// Steps 1 to 3 of a send; the connection to send on, null with the result in *rtn.
IpcConn *sendable(XdiRtn *rtn) {
  // No connection at all gives CONN_ERROR; one that is held but down, or whose element was reused,
  // gives DISCONNECTED. Callers log the two cases differently.
  if (g_IpcConnDbrm == nullptr) {
    *rtn = xdiRtn_CONN_ERROR;
    return nullptr;
  }
  IpcConn *c = heldConn();
  if (c == nullptr || c->mState() != IpcConnState_CONNECTED) {
    ULOG(APP, CRIT, "%s> ERROR: DIR_CONN NOT_CONNECTED msgId(0x%08x) BlkID(0x%4x) InstID(%d)",
         "xdiSendIpcMsg", DB_rqExecSql, static_cast<unsigned>(sDbrmAddr.u.mBlkID),
         static_cast<int>(sDbrmAddr.u.mInstID));
    *rtn = xdiRtn_DISCONNECTED;
    return nullptr;
  }
  if (g_IpcMsg == nullptr) {
    ULOG(APP, CRIT, "%s> ERROR: invalid msg(%p)", "xdiSendIpcMsg", static_cast<void *>(g_IpcMsg));
    *rtn = xdiRtn_DISCONNECTED;
    return nullptr;
  }
  *rtn = xdiRtn_SUCCESS;
  return c;
}

// Step 4: the head and the send on the connection.
bool directSend(uint32_t msgId, uint16_t msgSize, IpcConn *conn, IpcMsg *msg) {
  // Fills the head over whatever the shared message held from the last send; the body must already
  // be in place.
  IpcEntity *entity = conn->mEntity;
  msg->mHead.mMsgID = msgId;
  msg->mHead.mSrcID.value = entity != nullptr ? entity->mMyPhID.value : g_IpcId.value;
  msg->mHead.mDestID.value = conn->mPhID.value;
  msg->mHead.mUserParm = 0;
  msg->mHead.mBodyLen = msgSize;
  IpcRtn r = ipcDirectSend(msgId, msgSize, conn, msg, 0, entity);
  if (r != ipcRtn_SUCCESS) {
    ULOG(APP, MAJ, "%s> ipcDirectSend ERROR: head(%s) ret(%d)", "xdiSendIpcMsg",
         ipcUtilMsgHead2Str(&msg->mHead), static_cast<int>(r));
    return false;
  }
  ULOG(APP, DEB2, "%s> ipcDirectSend SUCCESS: head(%s)", "xdiSendIpcMsg",
       ipcUtilMsgHead2Str(&msg->mHead));
  return true;
}

// The common path of insert, update and delete. For a rowSize of 100, an insert or update sends
// 156 + 100 = 256 bytes, and a delete sends the 156-byte head alone.
XdiRtn rowRequest(const char *fn, XdiCmd cmd, const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId,
                  const void *dataPtr) {
  const bool withData = cmd != XDI_CMD_DELETE_SHADOW;
  if (!rowFits(tbl, dataPtr, withData, fn)) return xdiRtn_INVALID_VALUE;
  const uint32_t dataLen = withData ? static_cast<uint32_t>(tbl->rowSize) : 0;
  const uint32_t size = XDI_RQ_EXEC_SQL_HEAD_LEN + dataLen;
  // Taken after validation, so a rejected row uses no number, but before the connection check, so
  // an unsent one does. The addition is done unsigned because signed overflow at INT32_MAX would
  // be undefined.
  const int32_t sqlId = g_SqlId;
  // Every row request takes a number, also one that is not sent.
  g_SqlId = static_cast<int32_t>(static_cast<uint32_t>(g_SqlId) + 1u);
  XdiRtn rtn = xdiRtn_SUCCESS;
  IpcConn *conn = sendable(&rtn);
  if (conn == nullptr && rtn == xdiRtn_CONN_ERROR) {
    ULOG(LIBXDI, DEB0,
         "%s> DISCONN ERROR: DB_rqExecSql(0x%08x) TBL(%.128s) SIZE(%d) g_IpcConnDbrm(0x%p) "
         "SQL{CMD(%s) TBL(%.128s) VCID(%u) ROWID(%u) LEN(%d)}",
         fn, DB_rqExecSql, tbl->tblName, static_cast<int>(size), static_cast<void *>(g_IpcConnDbrm),
         xdiCmd2Str(cmd), tbl->tblName, vcId, rowId, static_cast<int>(dataLen));
    return rtn;
  }
  // A null conn here means DISCONNECTED; it falls through to the same log and result as a refused
  // send.
  if (conn != nullptr) {
    XdiRqExecSql rq;
    fillHead(&rq, cmd, tbl);
    rq.vcId = vcId;
    rq.rowId = rowId;
    rq.ipcId = g_IpcId;
    rq.sqlId = sqlId;
    rq.dataLen = dataLen;
    memcpy(g_IpcMsg->mBody, &rq, sizeof(rq));
    // The row image follows the head directly. The guard keeps a delete's null dataPtr out of
    // memcpy.
    if (dataLen != 0) memcpy(g_IpcMsg->mBody + sizeof(rq), dataPtr, dataLen);
    // The cast to 16 bits relies on XDI_RQ_EXEC_SQL_MAX_LEN being at most 65535, since rowFits
    // bounds the size by it.
    if (directSend(DB_rqExecSql, static_cast<uint16_t>(size), conn, g_IpcMsg)) {
      ULOG(LIBXDI, DEB0,
           "%s> xdiSendIpcMsg SUCCESS: DB_rqExecSql(0x%08x) TBL(%.128s) SIZE(%d) "
           "g_IpcConnDbrm(0x%p) SQL{CMD(%s) TBL(%.128s) VCID(%u) ROWID(%u) LEN(%d)}",
           fn, DB_rqExecSql, tbl->tblName, static_cast<int>(size),
           static_cast<void *>(g_IpcConnDbrm), xdiCmd2Str(cmd), tbl->tblName, vcId, rowId,
           static_cast<int>(dataLen));
      return xdiRtn_SUCCESS;
    }
  }
  ULOG(LIBXDI, DEB0,
       "%s> xdiSendIpcMsg ERROR: DB_rqExecSql(0x%08x) TBL(%.128s) SIZE(%d) g_IpcConnDbrm(0x%p) "
       "SQL{CMD(%s) TBL(%.128s) VCID(%u) ROWID(%u) LEN(%d)}",
       fn, DB_rqExecSql, tbl->tblName, static_cast<int>(size), static_cast<void *>(g_IpcConnDbrm),
       xdiCmd2Str(cmd), tbl->tblName, vcId, rowId, static_cast<int>(dataLen));
  return xdiRtn_DISCONNECTED;
}

}  // namespace

bool xdiShadowLinkUp() {
  const IpcConn *c = heldConn();
  return c != nullptr && c->mState() == IpcConnState_CONNECTED;
}

bool xdiShadowRowFits(const XdiTblMeta *tbl, const void *dataPtr, bool needData, const char *fn) {
  return rowFits(tbl, dataPtr, needData, fn);
}

// Success means the connection was requested or is already held, not that it is up: sends return
// DISCONNECTED until its state is CONNECTED.
XdiRtn xdiConnectShadow(IpcEntity *ipcEntity, IpcPhysicalID ipcPhyId) {
  static const char *fn = "xdiConnectShadow";
  if (ipcEntity == nullptr) {
    ULOG(LIBXDI, MAJ, "%s> ERROR: ipcReqConnection failed", fn);
    return xdiRtn_CONN_ERROR;
  }
  // Set before anything below can fail, so row requests carry this entity's address whatever the
  // outcome.
  g_IpcId = ipcEntity->mMyPhID;
  // A connection already held to DBRM is kept: the messaging layer reconnects it by itself,
  // and a second request would leave two connections reconnecting side by side.
  IpcConn *held = heldConn();
  if (held != nullptr && held->mEntity == ipcEntity && sDbrmAddr.value == ipcPhyId.value) {
    ULOG(LIBXDI, DEB0, "%s> SUCCESS: g_IpcConnDbrm(%p) kept", fn, static_cast<void *>(held));
    return xdiRtn_SUCCESS;
  }
  // One to another address or of another entity is given back first.
  if (held != nullptr) ipcReqDisConn(held, held->mEntity);
  // Cleared before the new request, so that if it fails, later sends report CONN_ERROR and do not
  // look at a connection already given back.
  g_IpcConnDbrm = nullptr;
  IpcConn *conn = nullptr;
  IpcRtn r = ipcReqConnection(ipcPhyId, nullptr, &conn, nullptr, ipcEntity);
  if (r != ipcRtn_SUCCESS) {
    ULOG(LIBXDI, MAJ, "%s> ERROR: ipcReqConnection failed", fn);
    return xdiRtn_CONN_ERROR;
  }
  g_IpcConnDbrm = conn;
  // Must change together with g_IpcConnDbrm: heldConn compares the two and would disown the new
  // connection if this kept the former address.
  sDbrmAddr = ipcPhyId;
  if (conn == nullptr) {
    ULOG(LIBXDI, MAJ, "%s> ERROR: invalid g_IpcConnDbrm(%p)", fn, static_cast<void *>(conn));
    return xdiRtn_INVAILD_HANDLE;
  }
  ULOG(LIBXDI, DEB0, "%s> SUCCESS: g_IpcConnDbrm(%p)", fn, static_cast<void *>(conn));
  return xdiRtn_SUCCESS;
}

// Sends the head, then the table record, then the column records. With 3 columns the data is 140 +
// 3 * 144 = 572 bytes and the message 728. No request number is taken, so sqlId stays 0.
XdiRtn xdiCreateShadow(const XdiTblMeta *tbl, const XdiColMeta *col) {
  static const char *fn = "xdiCreateShadow";
  // A null col is let through only with a colCnt of 0, and that case then ends in NOT_EXIST, as no
  // column has a shadow key.
  if (tbl == nullptr || (col == nullptr && tbl->colCnt != 0) || tbl->colCnt < 0) {
    ULOG(LIBXDI, MAJ, "%s> ERROR: invalid input tbl(%p) col(%p)", fn,
         static_cast<const void *>(tbl), static_cast<const void *>(col));
    return xdiRtn_INVALID_VALUE;
  }
  uint64_t dataLen = sizeof(XdiTblMeta);
  ULOG(APP, DEB3, "kevarin dataLen1 = %d", static_cast<int>(dataLen));
  if (!hasShadowKey(col, tbl->colCnt)) {
    ULOG(LIBXDI, MAJ, "%s> ERROR in table(%.128s): shadow key does not exist", fn, tbl->tblName);
    return xdiRtn_NOT_EXIST;
  }
  // Computed in 64 bits, so a huge colCnt cannot wrap to a small length and slip past the size
  // check.
  dataLen += sizeof(XdiColMeta) * static_cast<uint64_t>(tbl->colCnt);
  ULOG(APP, DEB3, "colCnt = %d kevarin dataLen2 = %d", tbl->colCnt, static_cast<int>(dataLen));
  // The description goes into the message only when it fits.
  if (XDI_RQ_EXEC_SQL_HEAD_LEN + dataLen > XDI_RQ_EXEC_SQL_MAX_LEN) {
    ULOG(LIBXDI, MAJ, "%s> ERROR in table(%.128s): colCnt(%d) does not fit a request(%u)", fn,
         tbl->tblName, tbl->colCnt, XDI_RQ_EXEC_SQL_MAX_LEN);
    return xdiRtn_INVALID_VALUE;
  }
  const uint32_t size = XDI_RQ_EXEC_SQL_HEAD_LEN + static_cast<uint32_t>(dataLen);
  XdiRtn rtn = xdiRtn_SUCCESS;
  IpcConn *conn = sendable(&rtn);
  if (conn == nullptr && rtn == xdiRtn_CONN_ERROR) {
    ULOG(LIBXDI, MAJ,
         "%s> DISCONN ERROR: DB_rqExecSql(0x%08x) tblName(%.128s) msgSize(%d) g_IpcConnDbrm(%p) "
         "SQL{commadn(%s) dataLen(%d)}",
         fn, DB_rqExecSql, tbl->tblName, static_cast<int>(size), static_cast<void *>(g_IpcConnDbrm),
         xdiCmd2Str(XDI_CMD_CREATE_SHADOW), static_cast<int>(dataLen));
    return rtn;
  }
  if (conn != nullptr) {
    XdiRqExecSql rq;
    fillHead(&rq, XDI_CMD_CREATE_SHADOW, tbl);
    rq.dataLen = static_cast<uint32_t>(dataLen);
    char *body = g_IpcMsg->mBody;
    memcpy(body, &rq, sizeof(rq));
    memcpy(body + sizeof(rq), tbl, sizeof(*tbl));
    if (tbl->colCnt != 0)
      memcpy(body + sizeof(rq) + sizeof(*tbl), col,
             sizeof(XdiColMeta) * static_cast<size_t>(tbl->colCnt));
    if (directSend(DB_rqExecSql, static_cast<uint16_t>(size), conn, g_IpcMsg)) {
      ULOG(LIBXDI, DEB0,
           "%s> xdiSendIpcMsg SUCCESS: DB_rqExecSql(0x%08x) tblName(%.128s) msgSize(%d) "
           "g_IpcConnDbrm(%p) SQL{command(%s) dataLen(%d)}",
           fn, DB_rqExecSql, tbl->tblName, static_cast<int>(size),
           static_cast<void *>(g_IpcConnDbrm), xdiCmd2Str(XDI_CMD_CREATE_SHADOW),
           static_cast<int>(dataLen));
      return xdiRtn_SUCCESS;
    }
  }
  ULOG(LIBXDI, MAJ,
       "%s> xdiSendIpcMsg ERROR: DB_rqExecSql(0x%08x) tblName(%.128s) msgSize(%d) "
       "g_IpcConnDbrm(%p) SQL{commadn(%s) dataLen(%d)}",
       fn, DB_rqExecSql, tbl->tblName, static_cast<int>(size), static_cast<void *>(g_IpcConnDbrm),
       xdiCmd2Str(XDI_CMD_CREATE_SHADOW), static_cast<int>(dataLen));
  return xdiRtn_DISCONNECTED;
}

XdiRtn xdiInsertShadow(const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId, const void *dataPtr) {
  return rowRequest("xdiInsertShadow", XDI_CMD_INSERT_SHADOW, tbl, vcId, rowId, dataPtr);
}

// Sends the whole row image, as an insert does; dataPtr must hold rowSize bytes.
XdiRtn xdiUpdateShadow(const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId, const void *dataPtr) {
  return rowRequest("xdiUpdateShadow", XDI_CMD_UPDATE_SHADOW, tbl, vcId, rowId, dataPtr);
}

XdiRtn xdiDeleteShadow(const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId) {
  return rowRequest("xdiDeleteShadow", XDI_CMD_DELETE_SHADOW, tbl, vcId, rowId, nullptr);
}

// Works on the connection passed in, not the held one, and takes no request number. The caller
// fills the body; the head fields are overwritten here.
Boolean xdiSendIpcMsg(uint32_t msgId, uint16_t msgSize, IpcConn *dirConn, IpcMsg *msg) {
  if (dirConn == nullptr) {
    ULOG(APP, CRIT, "%s> ERROR: NULL dirConn(0x%x) msgId(0x%08x)", "xdiSendIpcMsg", 0u, msgId);
    return uFalse;
  }
  if (dirConn->mEntity == nullptr || dirConn->mState() != IpcConnState_CONNECTED) {
    ULOG(APP, CRIT, "%s> ERROR: DIR_CONN NOT_CONNECTED msgId(0x%08x) BlkID(0x%4x) InstID(%d)",
         "xdiSendIpcMsg", msgId, static_cast<unsigned>(dirConn->mPhID.u.mBlkID),
         static_cast<int>(dirConn->mPhID.u.mInstID));
    return uFalse;
  }
  if (msg == nullptr) {
    ULOG(APP, CRIT, "%s> ERROR: invalid msg(%p)", "xdiSendIpcMsg", static_cast<void *>(msg));
    return uFalse;
  }
  return directSend(msgId, msgSize, dirConn, msg) ? uTrue : uFalse;
}

// The connection is only forgotten, not given back through ipcReqDisConn.
void xdiShadowResetForTest() {
  g_IpcConnDbrm = nullptr;
  g_IpcId = IpcPhysicalID(IPC_ADDR_DEFAULT);
  g_SqlId = 0;
  sDbrmAddr = IpcPhysicalID(IPC_ADDR_DEFAULT);
}
