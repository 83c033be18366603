#include "sim/dbrm/SimDbrm.h"

#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcCfg.h"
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

// One database host's writer: a connection of its own, its own view of the tables, and a thread
// that applies what it is handed. The connection is a session of the driver, not a named
// connection of the embedded-SQL runtime, whose connection table and completion area are the
// process's (the application's own database layer uses them beside the stand-in in the tests):
// the thread touches nothing but its session, its completion area and the pass it was handed.
class SimDbrm::Host {
 public:
  enum Out : uint8_t { kDone, kFailed, kBad };

  Host(XdiSqlDriver *driver, const std::string &host, const SimDbrm &owner)
      : mDriver(driver), mHost(host), mPasswd(owner.mPasswd) {
    memset(&mInfo, 0, sizeof(mInfo));
    memset(&mSt, 0, sizeof(mSt));
    snprintf(mInfo.mHost, sizeof(mInfo.mHost), "%s", host.c_str());
    snprintf(mInfo.mUser, sizeof(mInfo.mUser), "%s", owner.mUser.c_str());
    mInfo.mPort = owner.mPort;
    mInfo.mConnType = 1;
    mInfo.mConnTimeout = 2;
  }
  ~Host() { stop(); }
  // Another writer for the same host, to stand in for this one while it is still busy.
  Host *fresh(const SimDbrm &owner) const { return new Host(mDriver, mHost, owner); }
  Host(const Host &) = delete;
  Host &operator=(const Host &) = delete;

  // Connects (on the caller's thread) and starts the thread, which writes to notifyFd each time
  // a job ends. A busy database (another writer's transaction) is waited for up to busyWait
  // seconds before a request fails. False with mLastError when the host cannot be reached.
  bool start(int notifyFd, int busyWait) {
    stop();
    mInfo.mTimeout = static_cast<uint32_t>(busyWait < 0 ? 0 : busyWait);
    if (mHost.size() >= sizeof(mInfo.mHost)) {
      mLastError = mHost + ": invalid host name";
      return false;
    }
    if (!connect()) return false;
    mNotifyFd = notifyFd;
    mQuit = false;
    mThread = std::thread([this] { loop(); });
    return true;
  }
  // The thread stopped once its job is done, the connection closed.
  void stop() {
    if (mThread.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mQuit = true;
      }
      mCv.notify_all();
      mThread.join();
    }
    close();
  }
  bool running() const { return mThread.joinable(); }
  // Runs job on the thread once the job before it has ended.
  void post(std::function<void()> job) {
    {
      std::unique_lock<std::mutex> lock(mMutex);
      mCv.wait(lock, [&] { return !mJob; });
      mJob = std::move(job);
    }
    mCv.notify_all();
  }
  bool idle() {
    std::lock_guard<std::mutex> lock(mMutex);
    return !mJob;
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mCv.wait(lock, [&] { return !mJob; });
  }
  // The same up to the deadline: whether the job ended.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mCv.wait_until(lock, deadline, [&] { return !mJob; });
  }

  // On the thread: the pass applied as one transaction, else row by row. What became of each
  // request is in mOut (with mWhy for one that did not read, mErr for one refused).
  void applyPass(const Pass &pass);

  const std::string &name() const { return mHost; }
  XdiSqlSession *session() { return mSession; }

  std::vector<uint8_t> mOut;
  std::vector<const char *> mWhy;
  std::vector<std::string> mErr;
  bool mWhole = false;       // the pass went in as one transaction
  std::string mCommitError;  // a refused commit, for the log
  int32_t mCommitCode = 0;
  std::string mLastError;

 private:
  struct Table {
    XdiTblMeta mMeta;
    std::vector<XdiColMeta> mCols;
    std::map<uint64_t, std::vector<char>> mRows;  // by cluster << 32 | number: the image as kept
  };

  void loop() {
    char name[16];
    snprintf(name, sizeof(name), "dbrm %s", mHost.c_str());
    pthread_setname_np(pthread_self(), name);
    // The host stands for a server of its own: where the process runs in a real-time class (the
    // lab), its thread gives way to the loops, the peers' and the application's, on a shared core.
    int policy = SCHED_OTHER;
    sched_param sp{};
    if (pthread_getschedparam(pthread_self(), &policy, &sp) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR) &&
        sp.sched_priority > sched_get_priority_min(policy)) {
      sp.sched_priority--;
      pthread_setschedparam(pthread_self(), policy, &sp);
    }
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mCv.wait(lock, [&] { return mQuit || mJob; });
      if (!mJob) return;  // quit, with nothing left to do
      lock.unlock();
      mJob();
      lock.lock();
      mJob = nullptr;
      mCv.notify_all();
      if (mNotifyFd >= 0) {
        const uint64_t one = 1;
        if (write(mNotifyFd, &one, sizeof(one)) < 0) {
          // A counter that cannot overflow within a run: nothing to do.
        }
      }
    }
  }
  bool connect();
  void close() {
    delete mSession;
    mSession = nullptr;
    mLost = false;
    mInPass = false;
  }
  bool reconnect() {
    close();
    if (!connect()) {
      mLost = true;
      return false;
    }
    return true;
  }
  void begin() {
    mSession->mSetAutocommit(uFalse, &mSt);
    mInPass = true;
  }
  bool commit();
  void rollback() {
    mSession->mRollback(&mSt);
    mSession->mSetAutocommit(uTrue, &mSt);
    mInPass = false;
  }
  Out apply(const Rx &r, size_t i);
  Out create(const Rx &r, size_t i);
  Out row(const Rx &r, size_t i);
  Out bad(size_t i, const char *why) {
    mWhy[i] = why;
    return kBad;
  }
  Out failed(size_t i) {
    mErr[i] = mLastError;
    return kFailed;
  }
  // Runs the statement; false with mLastError when the database refuses it.
  bool exec(const std::string &sql, const XdiHostVar *hv, int32_t n);
  // The row's image as far as its key columns go, from the database; false when none is kept.
  bool keptKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                std::vector<char> *img);
  bool keepKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                const std::vector<char> &img);

  XdiSqlDriver *mDriver;
  std::string mHost;
  std::string mPasswd;
  XdiSqlConnInfo mInfo;
  XdiSqlSession *mSession = nullptr;
  XdiSqlStatus mSt;
  bool mLost = false;       // the connection lost its server: made again before the next pass
  bool mInPass = false;     // a transaction runs: a lost connection is not made again in it
  bool mSqlFailed = false;  // a statement failed since it was last cleared
  std::map<std::string, Table> mTables;

  std::thread mThread;
  std::mutex mMutex;
  std::condition_variable mCv;
  std::function<void()> mJob;  // the job posted, until it has ended
  bool mQuit = false;
  int mNotifyFd = -1;
};

bool SimDbrm::Host::connect() {
  XdiSqlConnInfo info = mInfo;
  snprintf(info.mPasswd, sizeof(info.mPasswd), "%s", mPasswd.c_str());
  mSession = mDriver->mConnect(info, &mSt);
  memset(info.mPasswd, 0, sizeof(info.mPasswd));
  if (mSession == nullptr) {
    if (mSt.mCode == XDI_SQL_SUCCESS)
      xdiSqlSetStatus(&mSt, XDI_SQL_ERROR, "08001", "connection refused");
    mLastError = mHost + ": " + mSt.mMessage;
    return false;
  }
  mSession->mSetAutocommit(uTrue, &mSt);
  // A SQLite file is in WAL mode already; a commit then waits for no disk flush, as a server's
  // group commit does not for each row.
  if (dynamic_cast<XdiSqliteDriver *>(mDriver) != nullptr &&
      mSession->mExecImmediate("PRAGMA synchronous=NORMAL", &mSt) != XDI_SQL_SUCCESS) {
    mLastError = mHost + ": " + mSt.mMessage;
    close();
    return false;
  }
  return true;
}

bool SimDbrm::Host::commit() {
  const bool ok = mSession->mCommit(&mSt) == XDI_SQL_SUCCESS;
  if (!ok) {
    mLastError = mSt.mMessage;
    mCommitError = mLastError;
    mCommitCode = mSt.mCode;
    if (strncmp(mSt.mState, "08", 2) == 0) mLost = true;
    mSession->mRollback(&mSt);
  }
  mSession->mSetAutocommit(uTrue, &mSt);
  mInPass = false;
  return ok;
}

void SimDbrm::Host::applyPass(const Pass &pass) {
  const size_t n = pass.size();
  mOut.assign(n, kDone);
  mWhy.assign(n, nullptr);
  mErr.assign(n, std::string());
  mWhole = false;
  mCommitError.clear();
  if (mLost) reconnect();  // a failed reconnect fails each row below, as it would alone
  bool whole = !mLost;
  if (whole) {
    begin();
    for (size_t i = 0; whole && i < n; i++) {
      mSqlFailed = false;
      mOut[i] = apply(pass[i].mRx, i);
      // A statement the database refused may have ended the whole transaction (a full disk, a
      // deadlock, a trigger's rollback) and the next statement would begin another: the pass
      // goes again row by row.
      whole = !mSqlFailed;
    }
    // The database stayed busy for the whole wait: each row alone would wait out the same lock.
    const bool busy = !whole && strcmp(mSt.mState, "HYT00") == 0;
    if (!whole) {
      rollback();
    } else if (commit()) {
      mWhole = true;
    } else {
      whole = false;
    }
    if (busy) {
      // The pass's transaction failed: every row of it is answered failed, and sent again.
      mOut.assign(n, kFailed);
      mWhy.assign(n, nullptr);
      mErr.assign(n, mLastError);
      return;
    }
  }
  if (!whole) {
    // Row by row, each committed alone: each answer says what became of its row. A row applies
    // again as it applied the first time (an insert replaces the row).
    mWhy.assign(n, nullptr);
    mErr.assign(n, std::string());
    for (size_t i = 0; i < n; i++) mOut[i] = apply(pass[i].mRx, i);
  }
}

bool SimDbrm::Host::exec(const std::string &sql, const XdiHostVar *hv, int32_t n) {
  // A connection lost with its database server is made again for the next statement; while
  // the server is away every request fails (and is answered so). Not within a pass's
  // transaction: the rows before would be gone with the old connection.
  if (mLost && (mInPass || !reconnect())) {
    mSqlFailed = true;
    return false;
  }
  bool ok;
  if (n == 0) {
    ok = mSession->mExecImmediate(sql.c_str(), &mSt) == XDI_SQL_SUCCESS;
  } else {
    XdiSqlStmt *stmt = mSession->mPrepare(sql.c_str(), &mSt);
    ok = stmt != nullptr && stmt->mExecute(hv, n, &mSt) >= 0;
    delete stmt;  // kept by the session for the next row
  }
  if (!ok) {
    mLastError = mSt.mMessage;
    if (strncmp(mSt.mState, "08", 2) == 0) mLost = true;
    mSqlFailed = true;
  }
  return ok;
}

SimDbrm::Host::Out SimDbrm::Host::apply(const Rx &r, size_t i) {
  switch (r.mRq.command) {
    case XDI_CMD_CREATE_SHADOW:
      return create(r, i);
    case XDI_CMD_INSERT_SHADOW:
    case XDI_CMD_UPDATE_SHADOW:
    case XDI_CMD_DELETE_SHADOW:
      return row(r, i);
    default:
      return bad(i, "unknown command");
  }
}

SimDbrm::Host::Out SimDbrm::Host::create(const Rx &r, size_t i) {
  std::string name;
  if (!nameOf(r.mRq.tblName, sizeof(r.mRq.tblName), &name)) return bad(i, "table name");
  Table t;
  if (r.mData.size() < sizeof(XdiTblMeta)) return bad(i, "no table description");
  memcpy(&t.mMeta, r.mData.data(), sizeof(t.mMeta));
  if (t.mMeta.colCnt <= 0 || t.mMeta.rowSize <= 0 ||
      r.mData.size() !=
          sizeof(XdiTblMeta) + sizeof(XdiColMeta) * static_cast<size_t>(t.mMeta.colCnt))
    return bad(i, "column count disagrees with the data");
  std::string sql = "CREATE TABLE IF NOT EXISTS " + name + " (";
  std::string primary, shadow;
  for (int32_t k = 0; k < t.mMeta.colCnt; k++) {
    XdiColMeta c;
    memcpy(&c, r.mData.data() + sizeof(XdiTblMeta) + sizeof(XdiColMeta) * static_cast<size_t>(k),
           sizeof(c));
    std::string col;
    if (!nameOf(c.colName, sizeof(c.colName), &col)) return bad(i, "column name");
    if (!knownType(c.colType) || c.colSize <= 0 || c.colOffset < 0 ||
        static_cast<int64_t>(c.colOffset) + c.colSize > t.mMeta.rowSize)
      return bad(i, "column outside the row");
    sql += (k == 0 ? "" : ", ") + col + " " + sqlType(c);
    if (c.colKey & XDI_COL_KEY_PRIMARY) primary += (primary.empty() ? "" : ", ") + col;
    if (c.colKey & XDI_COL_KEY_SHADOW) shadow += (shadow.empty() ? "" : ", ") + col;
    t.mCols.push_back(c);
  }
  if (shadow.empty()) return bad(i, "no shadow key");
  sql += ", PRIMARY KEY (" + (primary.empty() ? shadow : primary) + "))";
  if (!exec(std::string("CREATE TABLE IF NOT EXISTS ") + kKeysTable +
                " (TBL VARCHAR(64), VCID BIGINT, ROWNO BIGINT, KEYS VARCHAR(65536), "
                "PRIMARY KEY (TBL, VCID, ROWNO))",
            nullptr, 0))
    return failed(i);
  // A table of that name already there (made by the application's own SQL) is the one used.
  if (!exec(sql, nullptr, 0)) return failed(i);
  // The application describes its tables again each time the link comes up: the rows it
  // reported before stay known while the description is the same.
  auto it = mTables.find(name);
  if (it != mTables.end() && it->second.mMeta.rowSize == t.mMeta.rowSize &&
      it->second.mCols.size() == t.mCols.size() &&
      memcmp(it->second.mCols.data(), t.mCols.data(), sizeof(XdiColMeta) * t.mCols.size()) == 0)
    t.mRows = std::move(it->second.mRows);
  mTables[name] = std::move(t);
  return kDone;
}

SimDbrm::Host::Out SimDbrm::Host::row(const Rx &r, size_t i) {
  std::string name;
  if (!nameOf(r.mRq.tblName, sizeof(r.mRq.tblName), &name)) return bad(i, "table name");
  auto it = mTables.find(name);
  if (it == mTables.end()) return bad(i, "table not created");
  Table &t = it->second;
  const bool del = r.mRq.command == XDI_CMD_DELETE_SHADOW;
  if (!del && r.mData.size() != static_cast<size_t>(t.mMeta.rowSize))
    return bad(i, "row size disagrees with the table");
  // The request names the row by cluster and number; its key values are those of the image the
  // row was inserted with (an update image's key fields carry nothing).
  const uint64_t key = rowKey(r.mRq);
  auto known = t.mRows.find(key);
  if (known == t.mRows.end() && r.mRq.command != XDI_CMD_INSERT_SHADOW) {
    std::vector<char> img;
    if (keptKeys(name, t, r.mRq, &img)) known = t.mRows.emplace(key, std::move(img)).first;
  }
  if (r.mRq.command != XDI_CMD_INSERT_SHADOW && known == t.mRows.end()) {
    mLastError = "no row " + std::to_string(r.mRq.vcId) + "/" + std::to_string(r.mRq.rowId);
    return failed(i);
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
    if (!exec("DELETE FROM " + name + where, khv.data(), static_cast<int32_t>(khv.size())))
      return failed(i);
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
    if (first) return kDone;  // nothing but keys: nothing to change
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
  if (!exec(sql, hv.data(), static_cast<int32_t>(hv.size()))) return failed(i);
  if (r.mRq.command == XDI_CMD_INSERT_SHADOW) {
    t.mRows[key] = r.mData;
    if (!keepKeys(name, t, r.mRq, r.mData)) return failed(i);
  } else if (del) {
    t.mRows.erase(known);
    if (!keepKeys(name, t, r.mRq, {})) return failed(i);
  } else {
    // The row keeps its keys; the rest is the new image.
    std::vector<char> img = r.mData;
    for (const XdiColMeta &c : t.mCols)
      if (isKey(c))
        memcpy(img.data() + c.colOffset, known->second.data() + c.colOffset,
               static_cast<size_t>(c.colSize));
    known->second = std::move(img);
  }
  return kDone;
}

bool SimDbrm::Host::keepKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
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

bool SimDbrm::Host::keptKeys(const std::string &name, const Table &t, const XdiRqExecSql &rq,
                             std::vector<char> *img) {
  if (mSession == nullptr) {
    mSqlFailed = true;
    return false;
  }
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
  XdiSqlStmt *stmt = mSession->mPrepare(sql.c_str(), &mSt);
  if (stmt == nullptr || stmt->mOpen(in, 3, &mSt) != XDI_SQL_SUCCESS) {
    delete stmt;
    mSqlFailed = true;
    return false;
  }
  const int32_t rc = stmt->mFetch(&out, 1, &mSt);
  stmt->mClose();
  delete stmt;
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

SimDbrm::SimDbrm() = default;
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
  mPeer = peer;
  mHosts = dbHosts;
  XdiSqlDriver *driver = xdiSqlGetDriver();
  for (const std::string &host : mHosts) mWriters.emplace_back(new Host(driver, host, *this));
  // The hosts' threads wake the loop through a counter it reads.
  if (!mHosts.empty() && peer->world() != nullptr) {
    mDoneFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    BkSensorRdFdOpt opt;
    bkSensorRdFdOptSetDefault(&opt);
    opt.mHandleRdFd = sHostDone;
    opt.mFd = mDoneFd;
    opt.mUserPtr = this;
    if (mDoneFd < 0 || bkWorldRegister(peer->world(), &opt, &mDoneSensor) != bkRtn_SUCCESS) {
      mDoneSensor = nullptr;
      mLastError = std::string("cannot watch the database hosts' threads: ") + strerror(errno);
      detach();
      return false;
    }
  }
  if (!connect()) {
    detach();
    return false;
  }
  auto prev = peer->mOnRx;
  peer->mOnRx = [this, prev](const SimIpcPeer::Rx &rx) {
    if (rx.mAs.value == mAddr.value) onRx(rx);
    if (prev) prev(rx);
  };
  return true;
}

bool SimDbrm::connect() {
  // A server slow to take a session (a loaded machine) fails a try, not the start: each host is
  // tried again a second apart for mConnectWait seconds, a line for each try that failed.
  for (auto &w : mWriters) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(mConnectWait);
    for (unsigned tries = 1; !w->start(mDoneFd, mBusyWait); tries++) {
      if (std::chrono::steady_clock::now() >= deadline) {
        mLastError = w->mLastError + " (" + std::to_string(tries) + " tries in " +
                     std::to_string(mConnectWait) + " s)";
        disconnect();
        return false;
      }
      fprintf(stderr, "dbrm: not connected (try %u): %s; tried again in 1 s\n", tries,
              w->mLastError.c_str());
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  if (!mFresh) return true;
  // A writer that stands in for one left busy learns the tables from their last descriptions.
  mFresh = false;
  Pass known;
  for (const auto &d : mDescriptions) known.push_back({d.second, mAddr, mAddr});
  for (auto &w : mWriters) {
    Host *h = w.get();
    h->post([h, &known] { h->applyPass(known); });
    h->wait();
  }
  return true;
}

void SimDbrm::disconnect() {
  dropPass();
  for (auto &w : mWriters) {
    if (w->idle()) {
      w->stop();
      continue;
    }
    // A host still in a pass (a hung database) ends it on its own thread, unwaited for; a
    // fresh writer takes its place.
    std::unique_ptr<Host> next(w->fresh(*this));
    mLeft.push_back(std::move(w));
    w = std::move(next);
    mFresh = true;
  }
}

void SimDbrm::pause() {
  disconnect();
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
  disconnect();
  mWriters.clear();
  mLeft.clear();  // they write to the done descriptor: waited for before it closes
  if (mDoneSensor != nullptr && mPeer != nullptr && mPeer->world() != nullptr)
    bkWorldUnregister(mPeer->world(), mDoneSensor);
  mDoneSensor = nullptr;
  if (mDoneFd >= 0) ::close(mDoneFd);
  mDoneFd = -1;
  mHosts.clear();
  mPaused = false;
  mPeer = nullptr;
}

bool SimDbrm::drained() const {
  if (mPaused || mPeer == nullptr) return true;
  return mPass.empty() && mFlight == nullptr && mPeer->unread(mAddr) == 0;
}

bool SimDbrm::onHost(size_t n, const std::function<void(XdiSqlSession *)> &fn) {
  if (n >= mWriters.size()) return false;
  Host *h = mWriters[n].get();
  if (!h->running()) {
    fn(nullptr);
    return true;
  }
  h->post([h, &fn] { fn(h->session()); });
  h->wait();
  return true;
}

void SimDbrm::onRx(const SimIpcPeer::Rx &rx) {
  if (rx.id() != DB_rqExecSql || mPaused) return;
  const IpcMsgHead &h = rx.head();
  auto bad = [&](const char *why) {
    mBad++;
    mLastError = why;
    ULOG(APP, MIN, "SimDbrm] bad DB_rqExecSql: %s", why);
  };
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
  mPass.push_back({std::move(r), rx.mAs, IpcPhysicalID(h.mSrcID.value)});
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

void SimDbrm::release() {
  mHold = false;
  if (mPassTimer == nullptr) endPass();
}

void SimDbrm::endPass() {
  // The hosts are still at the pass before (or held): this one grows until they are done. A
  // backlog goes kPassMax requests a pass, each pass committed (and seen) on its own, as a
  // database under load commits it.
  while (mFlight == nullptr && !mPass.empty() && !mPaused && !mHold) {
    Pass now;
    if (mPass.size() <= kPassMax) {
      now = std::move(mPass);
      mPass.clear();
    } else {
      const auto cut = mPass.begin() + kPassMax;
      now.assign(std::make_move_iterator(mPass.begin()), std::make_move_iterator(cut));
      mPass.erase(mPass.begin(), cut);
    }
    auto pass = std::make_shared<const Pass>(std::move(now));
    mFlight = pass;
    for (auto &w : mWriters) {
      Host *h = w.get();
      h->post([h, pass] { h->applyPass(*pass); });
    }
    // Without a loop to wake, the hosts are waited for here; without overlap for mWaitMs at
    // most, after which the pass is answered once they are done, as with overlap (a hung
    // database does not hold the loop).
    if (mDoneSensor == nullptr || (!mOverlap && mWaitMs < 0)) {
      finishPass();
      continue;
    }
    if (mOverlap) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(mWaitMs);
    for (auto &w : mWriters)
      if (!w->waitUntil(deadline)) return;
    finishPass();
  }
}

void SimDbrm::sHostDone(BkWorld *, BkSensorRdFd *sensor) {
  void *user = nullptr;
  bkSensorRdFdGetUserPtr(sensor, &user);
  SimDbrm *self = static_cast<SimDbrm *>(user);
  if (self == nullptr) return;
  uint64_t count = 0;
  if (read(self->mDoneFd, &count, sizeof(count)) < 0) {
    // Woken for nothing (EAGAIN): the hosts are looked at all the same.
  }
  // Writers left busy at a disconnect go once they are done.
  for (auto it = self->mLeft.begin(); it != self->mLeft.end();)
    it = (*it)->idle() ? self->mLeft.erase(it) : it + 1;
  if (self->mFlight == nullptr) return;
  for (auto &w : self->mWriters)
    if (!w->idle()) return;
  self->finishPass();
  // What arrived meanwhile goes now, unless its own pass's end is still to come.
  if (self->mPassTimer == nullptr) self->endPass();
}

void SimDbrm::finishPass() {
  std::shared_ptr<const Pass> pass;
  pass.swap(mFlight);
  if (pass == nullptr) return;
  const size_t n = pass->size();
  bool whole = true;
  for (auto &w : mWriters) {
    w->wait();
    whole = whole && w->mWhole;
    if (!w->mCommitError.empty())
      ULOG(APP, MIN, "<SimDbrm> : xdiSqlCommit(%s) fail. err(%d:%s)", w->name().c_str(),
           w->mCommitCode, w->mCommitError.c_str());
  }
  if (whole) mCommits++;
  // A request is done when every host did it; else what the first host that did worst says.
  std::vector<char> done(n, 0);
  for (size_t i = 0; i < n; i++) {
    const Host *worst = nullptr;
    uint8_t out = Host::kDone;
    for (auto &w : mWriters) {
      const uint8_t o = i < w->mOut.size() ? w->mOut[i] : static_cast<uint8_t>(Host::kFailed);
      if (o > out) {
        out = o;
        worst = w.get();
      }
    }
    if (out == Host::kDone) {
      mApplied++;
      done[i] = 1;
    } else if (out == Host::kFailed) {
      mFailed++;
      if (worst != nullptr && i < worst->mErr.size()) mLastError = worst->mErr[i];
    } else {
      mBad++;
      mLastError = worst->mWhy[i] != nullptr ? worst->mWhy[i] : "";
      ULOG(APP, MIN, "SimDbrm] bad DB_rqExecSql: %s", mLastError.c_str());
    }
  }
  // The pass's answers leave together: one write a connection.
  if (mPeer != nullptr) mPeer->hold();
  for (size_t i = 0; i < n; i++)
    if ((*pass)[i].mRx.mRq.command != XDI_CMD_CREATE_SHADOW) answer((*pass)[i], done[i] != 0);
  if (mPeer != nullptr) mPeer->flush();
}

void SimDbrm::dropPass() {
  if (mPassTimer != nullptr && mPeer != nullptr && mPeer->world() != nullptr)
    bkWorldUnregister(mPeer->world(), mPassTimer);
  mPassTimer = nullptr;
  mPass.clear();
  mFlight.reset();
}

bool SimDbrm::answer(const Pending &p, bool done) {
  if (!mAnswer || mPeer == nullptr) return false;
  XdiRsExecSql rs;
  memcpy(static_cast<void *>(&rs), &p.mRx.mRq, sizeof(rs));
  rs.result = done ? XDI_RS_EXEC_SQL_OK : XDI_RS_EXEC_SQL_FAIL;
  // A head and the answer alone: no zeroed message record of the largest body an answer.
  IpcMsgHead head;
  simIpcRoleHead(&head, DB_rsExecSql, mAddr, p.mSrc, sizeof(rs));
  return mPeer->sendAs(p.mAs, head, &rs);
}
