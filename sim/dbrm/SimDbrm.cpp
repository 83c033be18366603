#include "sim/dbrm/SimDbrm.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "platform/Xdi/XdiUtil.h"
#include "sim/ipcpeer/SimIpcRole.h"

namespace {

// A column's value out of the row image, in the form it is bound with.
struct Val {
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::vector<char> text;  // NUL-terminated
  XdiHvKind kind = xdiHv_I64;
};

int32_t naturalSize(XdiColType t) {
  switch (t) {
    case XDI_CT_XI8:
    case XDI_CT_XUI8:
      return 1;
    case XDI_CT_XI16:
    case XDI_CT_XUI16:
      return 2;
    case XDI_CT_XI32:
    case XDI_CT_XUI32:
    case XDI_CT_BOOL:
    case XDI_CT_ENUM:
    case XDI_CT_XF32:
      return 4;
    case XDI_CT_XI64:
    case XDI_CT_XUI64:
    case XDI_CT_XF64:
      return 8;
    default:
      return 0;
  }
}

bool knownType(XdiColType t) { return t >= XDI_CT_XC8 && t <= XDI_CT_USERDEF; }

const char *sqlType(const XdiColMeta &c) {
  switch (c.colType) {
    case XDI_CT_XC8:
      return "VARCHAR";
    case XDI_CT_XF32:
    case XDI_CT_XF64:
      return "DOUBLE";
    default:
      break;
  }
  return naturalSize(c.colType) == c.colSize && c.colType != XDI_CT_XUC8 ? "BIGINT" : "VARCHAR";
}

// A column's value of type T, read where the row holds it (it need not be aligned).
template <class T>
T load(const char *p) {
  T x;
  memcpy(&x, p, sizeof(x));
  return x;
}

Val valueOf(const XdiColMeta &c, const char *row) {
  Val v;
  const char *p = row + c.colOffset;
  const int32_t n = c.colSize;
  // Texts, and records the sender has already written as text, go in as the text they hold.
  if (c.colType == XDI_CT_XC8 || c.colType == XDI_CT_USERDEF) {
    size_t len = strnlen(p, static_cast<size_t>(n));
    v.text.assign(p, p + len);
    v.text.push_back('\0');
    v.kind = xdiHv_Text;
    return v;
  }
  if (naturalSize(c.colType) != n || c.colType == XDI_CT_XUC8) {
    v.text.resize(static_cast<size_t>(n) * 2 + 1);
    xdiBin2HexStr(reinterpret_cast<const uint8_t *>(p), static_cast<uint32_t>(n), v.text.data());
    v.kind = xdiHv_Text;
    return v;
  }
  switch (c.colType) {
    case XDI_CT_XI8:
      v.i = load<int8_t>(p);
      break;
    case XDI_CT_XUI8:
      v.i = load<uint8_t>(p);
      break;
    case XDI_CT_XI16:
      v.i = load<int16_t>(p);
      break;
    case XDI_CT_XUI16:
      v.i = load<uint16_t>(p);
      break;
    case XDI_CT_XI32:
    case XDI_CT_BOOL:
    case XDI_CT_ENUM:
      v.i = load<int32_t>(p);
      break;
    case XDI_CT_XUI32:
      v.i = load<uint32_t>(p);
      break;
    case XDI_CT_XI64:
      memcpy(&v.i, p, 8);
      break;
    case XDI_CT_XUI64:
      memcpy(&v.u, p, 8);
      v.kind = xdiHv_U64;
      break;
    case XDI_CT_XF32:
      v.d = load<float>(p);
      v.kind = xdiHv_F64;
      break;
    case XDI_CT_XF64:
      memcpy(&v.d, p, 8);
      v.kind = xdiHv_F64;
      break;
    default:
      break;
  }
  return v;
}

XdiHostVar hvOf(Val &v) {
  switch (v.kind) {
    case xdiHv_Text:
      return xdiHvText(v.text.data(), static_cast<int32_t>(v.text.size()), xdiHvDir_In);
    case xdiHv_U64:
      return xdiHv(&v.u, xdiHvDir_In);
    case xdiHv_F64:
      return xdiHv(&v.d, xdiHvDir_In);
    default:
      return xdiHv(&v.i, xdiHvDir_In);
  }
}

// The table name of a request: within its field, and an SQL identifier.
bool nameOf(const char *field, size_t size, std::string *out) {
  size_t len = strnlen(field, size);
  if (len == size) return false;
  out->assign(field, len);
  return xdiIsSqlName(out->c_str()) == uTrue;
}

std::string colName(const XdiColMeta &c) {
  return std::string(c.colName, strnlen(c.colName, sizeof(c.colName)));
}

bool isKey(const XdiColMeta &c) {
  return (c.colKey & (XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW)) != 0;
}

// Where the key columns of each row are kept, by table, cluster and row number.
constexpr const char *kKeysTable = "SIM_DBRM_KEYS_";

uint64_t rowKey(const XdiRqExecSql &rq) {
  return (static_cast<uint64_t>(rq.vcId) << 32) | rq.rowId;
}

}  // namespace

SimDbrm::~SimDbrm() { detach(); }

bool SimDbrm::attach(SimIpcPeer *peer, const char *dbHost) {
  std::vector<std::string> hosts;
  if (dbHost != nullptr) hosts.emplace_back(dbHost);
  return attach(peer, hosts);
}

bool SimDbrm::attach(SimIpcPeer *peer, const std::vector<std::string> &dbHosts) {
  detach();
  if (peer == nullptr) return false;
  xBlockID blk = 0;
  if (ipcUtilConfig()->BlkName2ID("DBRM", &blk) != uTrue ||
      !peer->listenAs("DBRM", 0, IPC_HOST_LOCAL, kReadsPerPass))
    return false;
  mAddr = ipcMakePhID(peer->myHost(), blk, 0);
  mHosts = dbHosts;
  if (!connect()) {
    detach();
    return false;
  }
  mPeer = peer;
  auto prev = peer->mOnRx;
  peer->mOnRx = [this, prev](const SimIpcPeer::Rx &rx) {
    if (rx.mAs.value == mAddr.value) onRx(rx);
    if (prev) prev(rx);
  };
  return true;
}

bool SimDbrm::connect() {
  for (const std::string &host : mHosts) {
    const std::string conn =
        mConns.empty() ? std::string(kConn) : kConn + std::to_string(mConns.size());
    char option[160];
    // A busy database (another writer's transaction) is waited for up to mBusyWait seconds
    // before the request is answered as failed.
    snprintf(option, sizeof(option), "DSN=%s;CONNTYPE=1;PORT_NO=%u;TIMEOUT=%d", host.c_str(), mPort,
             mBusyWait);
    if (xdiSqlConnect(conn.c_str(), mUser.c_str(), mPasswd.c_str(), option) != XDI_SQL_SUCCESS) {
      mLastError = host + ": " + xdiSqlGetStatus()->mMessage;
      return false;
    }
    xdiSqlSetAutocommit(conn.c_str(), uTrue);
    mConns.push_back(conn);
    // A SQLite file is in WAL mode already; a commit then waits for no disk flush, as a
    // server's group commit does not for each row.
    if (dynamic_cast<XdiSqliteDriver *>(xdiSqlGetDriver()) != nullptr &&
        xdiSqlExecImmediate(conn.c_str(), "PRAGMA synchronous=NORMAL") != XDI_SQL_SUCCESS) {
      mLastError = host + ": " + xdiSqlGetStatus()->mMessage;
      return false;
    }
  }
  return true;
}

bool SimDbrm::reconnect() {
  for (const std::string &c : mConns) xdiSqlDisconnect(c.c_str());
  mConns.clear();
  if (!connect()) {
    for (const std::string &c : mConns) xdiSqlDisconnect(c.c_str());
    mConns.clear();
    return false;
  }
  mLost = false;
  return true;
}

void SimDbrm::pause() {
  dropPass();
  for (const std::string &c : mConns) xdiSqlDisconnect(c.c_str());
  mConns.clear();
  mPaused = true;
}

bool SimDbrm::resume() {
  pause();
  mPaused = false;
  if (connect()) return true;
  pause();
  return false;
}

void SimDbrm::detach() {
  dropPass();
  for (const std::string &c : mConns) xdiSqlDisconnect(c.c_str());
  mConns.clear();
  mHosts.clear();
  mPaused = false;
  mLost = false;
  mPeer = nullptr;
  mTables.clear();
}

bool SimDbrm::exec(const std::string &sql, const XdiHostVar *hv, int32_t n) {
  // A connection lost with its database server is made again for the next statement; while
  // the server is away every request fails (and is answered so). Not within a pass's
  // transaction: the rows before would be gone with the old connection.
  if (mLost && (mInPass || !reconnect())) {
    mSqlFailed = true;
    return false;
  }
  for (const std::string &c : mConns) {
    const bool ok = n == 0 ? xdiSqlExecImmediate(c.c_str(), sql.c_str()) == XDI_SQL_SUCCESS
                           : xdiSqlPrepare(c.c_str(), "DBRM_S", sql.c_str()) == XDI_SQL_SUCCESS &&
                                 xdiSqlExecute(c.c_str(), "DBRM_S", hv, n) >= 0;
    if (!ok) {
      mLastError = xdiSqlGetStatus()->mMessage;
      if (strncmp(xdiSqlGetStatus()->mState, "08", 2) == 0) mLost = true;
      mSqlFailed = true;
      return false;
    }
  }
  return true;
}

bool SimDbrm::bad(const char *why) {
  mBad++;
  mLastError = why;
  ULOG(APP, MIN, "SimDbrm] bad DB_rqExecSql: %s", why);
  return false;
}

void SimDbrm::onRx(const SimIpcPeer::Rx &rx) {
  if (rx.id() != DB_rqExecSql || mPaused) return;
  const IpcMsgHead &h = rx.head();
  if (rx.mBytes.size() < IPC_MSG_HEAD_LEN + static_cast<size_t>(h.mBodyLen) ||
      h.mBodyLen < XDI_RQ_EXEC_SQL_HEAD_LEN) {
    bad("body shorter than a request");
    return;
  }
  Rx r;
  r.mHead = h;
  memcpy(static_cast<void *>(&r.mRq), rx.body(), sizeof(r.mRq));
  if (static_cast<uint64_t>(XDI_RQ_EXEC_SQL_HEAD_LEN) + r.mRq.dataLen != h.mBodyLen) {
    bad("dataLen disagrees with the body");
    return;
  }
  r.mData.assign(rx.body() + XDI_RQ_EXEC_SQL_HEAD_LEN, rx.body() + h.mBodyLen);
  mRx.push_back(r);
  if (r.mRq.command == XDI_CMD_CREATE_SHADOW)
    mDescriptions[std::string(r.mRq.tblName, strnlen(r.mRq.tblName, sizeof(r.mRq.tblName)))] = r;
  if (mHosts.empty()) return;
  mPass.push_back({r, rx.mAs, IpcPhysicalID(h.mSrcID.value)});
  if (mPassTimer != nullptr) return;
  // The first request of this loop pass: the pass ends with a timer due at once, which the world
  // calls before it reads again.
  BkWorld *world = mPeer != nullptr ? mPeer->world() : nullptr;
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = sEndPass;
  opt.mInitial = 0;
  opt.mReload = 0;
  opt.mUserPtr = this;
  opt.mRepeatNum = 1;
  if (world == nullptr || bkWorldRegister(world, &opt, &mPassTimer) != bkRtn_SUCCESS) {
    mPassTimer = nullptr;
    endPass();  // no timer: a pass of this request alone
  }
}

void SimDbrm::sEndPass(BkWorld *, BkSensorTimer *sensor) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  SimDbrm *self = static_cast<SimDbrm *>(user);
  if (self == nullptr) return;
  self->mPassTimer = nullptr;  // a timer of one firing: the world drops it after this call
  self->endPass();
}

void SimDbrm::dropPass() {
  if (mPassTimer != nullptr && mPeer != nullptr && mPeer->world() != nullptr)
    bkWorldUnregister(mPeer->world(), mPassTimer);
  mPassTimer = nullptr;
  mPass.clear();
}

void SimDbrm::begin() {
  for (const std::string &c : mConns) xdiSqlSetAutocommit(c.c_str(), uFalse);
  mInPass = true;
}

bool SimDbrm::commit() {
  bool ok = true;
  for (const std::string &c : mConns) {
    if (ok && xdiSqlCommit(c.c_str()) != XDI_SQL_SUCCESS) {
      mLastError = xdiSqlGetStatus()->mMessage;
      ULOG(APP, MIN, "<SimDbrm> : xdiSqlCommit(%s) fail. err(%d:%s)", c.c_str(),
           xdiSqlGetStatus()->mCode, mLastError.c_str());
      if (strncmp(xdiSqlGetStatus()->mState, "08", 2) == 0) mLost = true;
      ok = false;
    }
    if (!ok) xdiSqlRollback(c.c_str());
    xdiSqlSetAutocommit(c.c_str(), uTrue);
  }
  mInPass = false;
  return ok;
}

void SimDbrm::rollback() {
  for (const std::string &c : mConns) {
    xdiSqlRollback(c.c_str());
    xdiSqlSetAutocommit(c.c_str(), uTrue);
  }
  mInPass = false;
}

void SimDbrm::endPass() {
  std::vector<Pending> pass;
  pass.swap(mPass);
  if (pass.empty() || mPaused) return;
  if (mLost) reconnect();  // a failed reconnect fails each row below, as it would alone
  std::vector<char> done(pass.size(), 0);
  const uint32_t applied = mApplied, failed = mFailed, bad = mBad;
  bool whole = !mLost;
  if (whole) {
    begin();
    for (size_t i = 0; whole && i < pass.size(); i++) {
      mSqlFailed = false;
      done[i] = apply(pass[i].mRx);
      // A statement the database refused may have ended the whole transaction (a full disk, a
      // deadlock, a trigger's rollback) and the next statement would begin another: the pass
      // goes again row by row.
      whole = !mSqlFailed;
    }
    // The database stayed busy for the whole wait: each row alone would wait out the same lock.
    const bool busy = !whole && strcmp(xdiSqlGetStatus()->mState, "HYT00") == 0;
    if (!whole) {
      rollback();
    } else if (commit()) {
      mCommits++;
    } else {
      whole = false;
    }
    if (busy) {
      // The pass's transaction failed: every row of it is answered failed, and sent again.
      mApplied = applied;
      mFailed = failed + static_cast<uint32_t>(pass.size());
      mBad = bad;
      done.assign(pass.size(), 0);
      whole = true;
    }
  }
  if (!whole) {
    // Row by row, each committed alone: each answer says what became of its row. A row applies
    // again as it applied the first time (an insert replaces the row), also on a host whose
    // commit went through before another's failed.
    mApplied = applied;
    mFailed = failed;
    mBad = bad;
    for (size_t i = 0; i < pass.size(); i++) done[i] = apply(pass[i].mRx);
  }
  // The pass's answers leave together: one write a connection.
  if (mPeer != nullptr) mPeer->hold();
  for (size_t i = 0; i < pass.size(); i++)
    if (pass[i].mRx.mRq.command != XDI_CMD_CREATE_SHADOW) answer(pass[i], done[i] != 0);
  if (mPeer != nullptr) mPeer->flush();
}

bool SimDbrm::answer(const Pending &p, bool done) {
  if (!mAnswer || mPeer == nullptr) return false;
  XdiRsExecSql rs;
  memcpy(static_cast<void *>(&rs), &p.mRx.mRq, sizeof(rs));
  rs.result = done ? XDI_RS_EXEC_SQL_OK : XDI_RS_EXEC_SQL_FAIL;
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  simIpcRoleHead(&m->mHead, DB_rsExecSql, mAddr, p.mSrc, sizeof(rs));
  memcpy(m->mBody, &rs, sizeof(rs));
  return mPeer->sendAs(p.mAs, m.get());
}

bool SimDbrm::apply(const Rx &r) {
  switch (r.mRq.command) {
    case XDI_CMD_CREATE_SHADOW:
      return create(r);
    case XDI_CMD_INSERT_SHADOW:
    case XDI_CMD_UPDATE_SHADOW:
    case XDI_CMD_DELETE_SHADOW:
      return row(r);
    default:
      return bad("unknown command");
  }
}

bool SimDbrm::create(const Rx &r) {
  std::string name;
  if (!nameOf(r.mRq.tblName, sizeof(r.mRq.tblName), &name)) return bad("table name");
  Table t;
  if (r.mData.size() < sizeof(XdiTblMeta)) return bad("no table description");
  memcpy(&t.mMeta, r.mData.data(), sizeof(t.mMeta));
  if (t.mMeta.colCnt <= 0 || t.mMeta.rowSize <= 0 ||
      r.mData.size() !=
          sizeof(XdiTblMeta) + sizeof(XdiColMeta) * static_cast<size_t>(t.mMeta.colCnt))
    return bad("column count disagrees with the data");
  std::string sql = "CREATE TABLE IF NOT EXISTS " + name + " (";
  std::string primary, shadow;
  for (int32_t i = 0; i < t.mMeta.colCnt; i++) {
    XdiColMeta c;
    memcpy(&c, r.mData.data() + sizeof(XdiTblMeta) + sizeof(XdiColMeta) * static_cast<size_t>(i),
           sizeof(c));
    std::string col;
    if (!nameOf(c.colName, sizeof(c.colName), &col)) return bad("column name");
    if (!knownType(c.colType) || c.colSize <= 0 || c.colOffset < 0 ||
        static_cast<int64_t>(c.colOffset) + c.colSize > t.mMeta.rowSize)
      return bad("column outside the row");
    sql += (i == 0 ? "" : ", ") + col + " " + sqlType(c);
    if (c.colKey & XDI_COL_KEY_PRIMARY) primary += (primary.empty() ? "" : ", ") + col;
    if (c.colKey & XDI_COL_KEY_SHADOW) shadow += (shadow.empty() ? "" : ", ") + col;
    t.mCols.push_back(c);
  }
  if (shadow.empty()) return bad("no shadow key");
  sql += ", PRIMARY KEY (" + (primary.empty() ? shadow : primary) + "))";
  if (!exec(std::string("CREATE TABLE IF NOT EXISTS ") + kKeysTable +
                " (TBL VARCHAR(64), VCID BIGINT, ROWNO BIGINT, KEYS VARCHAR(65536), "
                "PRIMARY KEY (TBL, VCID, ROWNO))",
            nullptr, 0)) {
    mFailed++;
    return false;
  }
  // A table of that name already there (made by the application's own SQL) is the one used.
  if (!exec(sql, nullptr, 0)) {
    mFailed++;
    return false;
  }
  // The application describes its tables again each time the link comes up: the rows it
  // reported before stay known while the description is the same.
  auto it = mTables.find(name);
  if (it != mTables.end() && it->second.mMeta.rowSize == t.mMeta.rowSize &&
      it->second.mCols.size() == t.mCols.size() &&
      memcmp(it->second.mCols.data(), t.mCols.data(), sizeof(XdiColMeta) * t.mCols.size()) == 0)
    t.mRows = std::move(it->second.mRows);
  mTables[name] = std::move(t);
  mApplied++;
  return true;
}

bool SimDbrm::row(const Rx &r) {
  std::string name;
  if (!nameOf(r.mRq.tblName, sizeof(r.mRq.tblName), &name)) return bad("table name");
  auto it = mTables.find(name);
  if (it == mTables.end()) return bad("table not created");
  Table &t = it->second;
  const bool del = r.mRq.command == XDI_CMD_DELETE_SHADOW;
  if (!del && r.mData.size() != static_cast<size_t>(t.mMeta.rowSize))
    return bad("row size disagrees with the table");
  // The request names the row by cluster and number; its key values are those of the image the
  // row was inserted with (an update image's key fields carry nothing).
  const uint64_t key = rowKey(r.mRq);
  auto known = t.mRows.find(key);
  if (known == t.mRows.end() && r.mRq.command != XDI_CMD_INSERT_SHADOW) {
    std::vector<char> img;
    if (keptKeys(name, t, r.mRq, &img)) known = t.mRows.emplace(key, std::move(img)).first;
  }
  if (r.mRq.command != XDI_CMD_INSERT_SHADOW && known == t.mRows.end()) {
    mFailed++;
    mLastError = "no row " + std::to_string(r.mRq.vcId) + "/" + std::to_string(r.mRq.rowId);
    return false;
  }
  std::vector<Val> vals;
  vals.reserve(t.mCols.size());
  std::string sql;
  std::string where;
  for (const XdiColMeta &c : t.mCols) {
    if (!(c.colKey & XDI_COL_KEY_SHADOW)) continue;
    where += std::string(where.empty() ? " WHERE " : " AND ") + colName(c) + " = ?";
  }
  if (r.mRq.command == XDI_CMD_INSERT_SHADOW) {
    // A row of the same keys is replaced: deleted first, as every driver can.
    std::vector<Val> keys;
    for (const XdiColMeta &c : t.mCols)
      if (c.colKey & XDI_COL_KEY_SHADOW) keys.push_back(valueOf(c, r.mData.data()));
    std::vector<XdiHostVar> khv;
    for (Val &v : keys) khv.push_back(hvOf(v));
    if (!exec("DELETE FROM " + name + where, khv.data(), static_cast<int32_t>(khv.size()))) {
      mFailed++;
      return false;
    }
    sql = "INSERT INTO " + name + " (";
    std::string q;
    for (const XdiColMeta &c : t.mCols) {
      sql += (q.empty() ? "" : ", ") + colName(c);
      q += q.empty() ? "?" : ", ?";
      vals.push_back(valueOf(c, r.mData.data()));
    }
    sql += ") VALUES (" + q + ")";
  } else if (r.mRq.command == XDI_CMD_UPDATE_SHADOW) {
    sql = "UPDATE " + name + " SET ";
    bool first = true;
    for (const XdiColMeta &c : t.mCols) {
      if (isKey(c)) continue;
      sql += std::string(first ? "" : ", ") + colName(c) + " = ?";
      first = false;
      vals.push_back(valueOf(c, r.mData.data()));
    }
    if (first) {  // nothing but keys: nothing to change
      mApplied++;
      return true;
    }
    sql += where;
  } else {
    sql = "DELETE FROM " + name + where;
  }
  if (r.mRq.command != XDI_CMD_INSERT_SHADOW) {
    for (const XdiColMeta &c : t.mCols)
      if (c.colKey & XDI_COL_KEY_SHADOW) vals.push_back(valueOf(c, known->second.data()));
  }
  std::vector<XdiHostVar> hv;
  for (Val &v : vals) hv.push_back(hvOf(v));
  if (!exec(sql, hv.data(), static_cast<int32_t>(hv.size()))) {
    mFailed++;
    return false;
  }
  if (r.mRq.command == XDI_CMD_INSERT_SHADOW) {
    t.mRows[key] = r.mData;
    if (!keepKeys(name, t, r.mRq, r.mData)) {
      mFailed++;
      return false;
    }
  } else if (del) {
    t.mRows.erase(known);
    if (!keepKeys(name, t, r.mRq, {})) {
      mFailed++;
      return false;
    }
  } else {
    // The row keeps its keys; the rest is the new image.
    std::vector<char> img = r.mData;
    for (const XdiColMeta &c : t.mCols)
      if (isKey(c))
        memcpy(img.data() + c.colOffset, known->second.data() + c.colOffset,
               static_cast<size_t>(c.colSize));
    known->second = std::move(img);
  }
  mApplied++;
  return true;
}

bool SimDbrm::keepKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                       const std::vector<char> &img) {
  char tbl[64];
  snprintf(tbl, sizeof(tbl), "%s", name.c_str());
  int64_t vc = rq.vcId, no = rq.rowId;
  std::vector<XdiHostVar> hv = {xdiHvText(tbl, sizeof(tbl), xdiHvDir_In), xdiHv(&vc, xdiHvDir_In),
                                xdiHv(&no, xdiHvDir_In)};
  if (img.empty())
    return exec(
        std::string("DELETE FROM ") + kKeysTable + " WHERE TBL = ? AND VCID = ? AND ROWNO = ?",
        hv.data(), static_cast<int32_t>(hv.size()));
  // The key columns' bytes in column order, as hex.
  std::vector<uint8_t> bytes;
  for (const XdiColMeta &c : t.mCols)
    if (isKey(c))
      bytes.insert(bytes.end(), img.data() + c.colOffset, img.data() + c.colOffset + c.colSize);
  std::vector<char> hex(bytes.size() * 2 + 1);
  xdiBin2HexStr(bytes.data(), static_cast<uint32_t>(bytes.size()), hex.data());
  hv.push_back(xdiHvText(hex.data(), static_cast<int32_t>(hex.size()), xdiHvDir_In));
  return exec(std::string("INSERT INTO ") + kKeysTable +
                  " (TBL, VCID, ROWNO, KEYS) VALUES (?, ?, ?, ?) ON CONFLICT (TBL, VCID, ROWNO) DO "
                  "UPDATE SET KEYS = excluded.KEYS",
              hv.data(), static_cast<int32_t>(hv.size()));
}

bool SimDbrm::keptKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                       std::vector<char> *img) {
  if (mConns.empty()) return false;
  const char *conn = mConns[0].c_str();
  char tbl[64];
  snprintf(tbl, sizeof(tbl), "%s", name.c_str());
  int64_t vc = rq.vcId, no = rq.rowId;
  XdiHostVar in[] = {xdiHvText(tbl, sizeof(tbl), xdiHvDir_In), xdiHv(&vc, xdiHvDir_In),
                     xdiHv(&no, xdiHvDir_In)};
  size_t keyBytes = 0;
  for (const XdiColMeta &c : t.mCols)
    if (isKey(c)) keyBytes += static_cast<size_t>(c.colSize);
  std::vector<char> hex(keyBytes * 2 + 2);
  XdiHostVar out = xdiHvText(hex.data(), static_cast<int32_t>(hex.size()), xdiHvDir_Out);
  const std::string sql =
      std::string("SELECT KEYS FROM ") + kKeysTable + " WHERE TBL = ? AND VCID = ? AND ROWNO = ?";
  if (xdiSqlPrepare(conn, "DBRM_K", sql.c_str()) != XDI_SQL_SUCCESS ||
      xdiSqlDeclareCursor(conn, "DBRM_K_C", "DBRM_K") != XDI_SQL_SUCCESS ||
      xdiSqlOpen(conn, "DBRM_K_C", in, 3) != XDI_SQL_SUCCESS) {
    mSqlFailed = true;
    return false;
  }
  const int32_t rc = xdiSqlFetch(conn, "DBRM_K_C", &out, 1);
  xdiSqlClose(conn, "DBRM_K_C");
  if (rc < 0) mSqlFailed = true;
  // A kept text that does not fit these key columns is not used.
  if (rc < 0 || rc == XDI_SQL_NO_DATA || strnlen(hex.data(), hex.size()) != keyBytes * 2)
    return false;
  std::vector<uint8_t> bytes(keyBytes);
  uint32_t got = 0;
  if (xdiHexStr2Bin(hex.data(), bytes.data(), static_cast<uint32_t>(keyBytes), &got) != uTrue ||
      got != keyBytes)
    return false;
  img->assign(static_cast<size_t>(t.mMeta.rowSize), '\0');
  size_t at = 0;
  for (const XdiColMeta &c : t.mCols) {
    if (!isKey(c)) continue;
    memcpy(img->data() + c.colOffset, bytes.data() + at, static_cast<size_t>(c.colSize));
    at += static_cast<size_t>(c.colSize);
  }
  return true;
}
