// Shadow tables over the database-replication block DBRM: the process describes a table once
// (name, row size, columns with types, sizes, offsets and keys) and then reports every row
// change; each report is one one-way request DB_rqExecSql over a direct inter-block connection
// to DBRM, which builds and runs the SQL itself. A request that cannot be sent is reported to
// the caller and not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Xdi/XdiType.h"
#include "platform/Xdi/XdiUtil.h"

struct XdiTblMeta {
  char tblName[128];
  int32_t rowMaxCnt;
  int32_t rowSize;
  int32_t colCnt;
};

struct XdiColMeta {
  char colName[128];
  XdiColType colType;
  int32_t colSize;
  int32_t colOffset;
  int32_t colKey;  // XDI_COL_KEY_PRIMARY, XDI_COL_KEY_SHADOW
};

// The body of DB_rqExecSql up to its data; dataLen data bytes follow at offset 156.
struct XdiRqExecSql {
  XdiCmd command;
  char tblName[128];
  int32_t tblIdx;
  uint8_t vcId;
  uint8_t mPad[3];
  uint32_t rowId;
  IpcPhysicalID ipcId;
  int32_t sqlId;
  uint32_t dataLen;
};

static_assert(sizeof(XdiTblMeta) == 140 && offsetof(XdiTblMeta, rowMaxCnt) == 128 &&
                  offsetof(XdiTblMeta, colCnt) == 136,
              "table description");
static_assert(sizeof(XdiColMeta) == 144 && offsetof(XdiColMeta, colType) == 128 &&
                  offsetof(XdiColMeta, colOffset) == 136 && offsetof(XdiColMeta, colKey) == 140,
              "column description");
static_assert(sizeof(XdiRqExecSql) == 156 && offsetof(XdiRqExecSql, tblName) == 4 &&
                  offsetof(XdiRqExecSql, tblIdx) == 132 && offsetof(XdiRqExecSql, vcId) == 136 &&
                  offsetof(XdiRqExecSql, rowId) == 140 && offsetof(XdiRqExecSql, ipcId) == 144 &&
                  offsetof(XdiRqExecSql, sqlId) == 148 && offsetof(XdiRqExecSql, dataLen) == 152,
              "shadow request body");
static_assert(std::is_trivially_copyable<XdiRqExecSql>::value &&
                  std::is_trivially_copyable<XdiTblMeta>::value &&
                  std::is_trivially_copyable<XdiColMeta>::value,
              "shadow records travel as bytes");

// DBRM's answer to a row request: the request's head with the outcome in place of dataLen
// (XDI_RS_EXEC_SQL_OK when the row is in the database as asked).
struct XdiRsExecSql {
  XdiCmd command;
  char tblName[128];
  int32_t tblIdx;
  uint8_t vcId;
  uint8_t mPad[3];
  uint32_t rowId;
  IpcPhysicalID ipcId;
  int32_t sqlId;
  int32_t result;
};
static_assert(sizeof(XdiRsExecSql) == 156 && offsetof(XdiRsExecSql, sqlId) == 148 &&
                  offsetof(XdiRsExecSql, result) == 152,
              "shadow answer body");

constexpr IpcMsgID DB_rqExecSql = 0x1000BD6;
constexpr IpcMsgID DB_rsExecSql = 0x2000BD6;
constexpr int32_t XDI_RS_EXEC_SQL_OK = 0;
constexpr int32_t XDI_RS_EXEC_SQL_FAIL = 1;
constexpr uint32_t XDI_RQ_EXEC_SQL_HEAD_LEN = sizeof(XdiRqExecSql);
// The largest body a stream connection carries.
constexpr uint32_t XDI_RQ_EXEC_SQL_MAX_LEN = IPC_MSG_STREAM_MAX_BODY;

// The direct connection to DBRM (null until requested), the own address the row requests
// carry, and the next request number.
extern IpcConn *g_IpcConnDbrm;
extern IpcPhysicalID g_IpcId;
extern int32_t g_SqlId;

XdiRtn xdiConnectShadow(IpcEntity *ipcEntity, IpcPhysicalID ipcPhyId);
XdiRtn xdiCreateShadow(const XdiTblMeta *tbl, const XdiColMeta *col);
XdiRtn xdiInsertShadow(const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId, const void *dataPtr);
XdiRtn xdiUpdateShadow(const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId, const void *dataPtr);
XdiRtn xdiDeleteShadow(const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId);
// Whether the held connection to DBRM is up; logs nothing.
bool xdiShadowLinkUp();
// Whether a row request of the table fits a message (and has its row image when needData);
// logs one line under fn's name when not.
bool xdiShadowRowFits(const XdiTblMeta *tbl, const void *dataPtr, bool needData, const char *fn);
// Steps of a send for any message already built in msg: uTrue once handed to the connection.
Boolean xdiSendIpcMsg(uint32_t msgId, uint16_t msgSize, IpcConn *dirConn, IpcMsg *msg);

// Test seam: the globals at their load state.
void xdiShadowResetForTest();
