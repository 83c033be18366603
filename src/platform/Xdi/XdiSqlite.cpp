/*
 * Keeps each database of the SQL runtime in one SQLite file and translates between the runtime's
 * calls and SQLite's. The driver turns a host name into a file path, completes the catalogue and
 * hands out a session; the session compiles texts into statements, and a statement binds, steps
 * and reads rows. Work on a statement runs in a fixed order: check that the file is still the same
 * one, bind the inputs, join the transaction, start the clock, step. Statements share their
 * session's handle, deadline and broken flag, and on deletion give their compiled form back to it,
 * so the session must outlive them.
 */
#include "platform/Xdi/XdiSqlite.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/Xdi/XdiDialect.h"

namespace {

using xdidialect::skipSpace;
using xdidialect::wordAt;

// Milliseconds on the monotonic clock, so that setting the system time neither shortens nor
// stretches a deadline; 2 s and 500000000 ns give 2500.
int64_t sNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class SqliteSession;

// One compiled statement on loan from its session. It serves both as a command run to its end
// (mExecute) and as a cursor (mOpen, mFetch, mClose); the mRun... methods do the work and the
// public ones pass their code through the session's mEnded.
class SqliteStmt : public XdiSqlStmt {
 public:
  // The text is kept because the session files the compiled statement under it again when this
  // object is deleted.
  SqliteStmt(SqliteSession *session, sqlite3_stmt *stmt, bool dml, std::string text)
      : mSession(session), mStmt(stmt), mDml(dml), mText(std::move(text)) {}
  // The compiled statement is kept by the session for the next prepare of the same text.
  ~SqliteStmt() override;
  // Each call's failure is noted by the session (it dooms an open transaction).
  int32_t mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) override;
  int32_t mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) override;
  int32_t mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) override;
  // The reset gives up the position in the result but keeps the compiled statement, so a later
  // mOpen can start it again. mFetched is left alone.
  void mClose() override {
    sqlite3_reset(mStmt);
    mIsOpen = false;
  }

 private:
  int32_t mRunExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
  int32_t mRunOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
  int32_t mRunFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st);
  int32_t mBind(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
  // Here col counts from 0, as SQLite's columns do, while the parameters in mBind count from 1.
  int32_t mGetColumn(int col, const XdiHostVar &hv, XdiSqlStatus *st);

  SqliteSession *mSession;
  sqlite3_stmt *mStmt;
  bool mDml;
  std::string mText;  // as the caller gave it
  // Set by mRunOpen and cleared by mBind and mClose; mRunFetch refuses to step without it.
  bool mIsOpen = false;
  int64_t mFetched = 0;
};

// Owns the SQLite handle and the idle compiled statements. The base class supplies mJoin and
// mEnded, used by the statements too, and the overrides below give it what only SQLite can answer.
class SqliteSession : public xdidialect::Session {
 public:
  // The busy wait is set on the handle when it is opened (sBusyMs of the connect's settings).
  SqliteSession(sqlite3 *db, const char *path, const struct stat &sb, uint32_t lockSecs)
      : mDb(db), mDev(sb.st_dev), mIno(sb.st_ino), mLockSecs(lockSecs) {
    snprintf(mPath, sizeof(mPath), "%s", path);
    // SQLite calls sProgress about every 1000 steps of its virtual machine with this object as
    // argument, so the session must stay at its address while the handle is open.
    sqlite3_progress_handler(mDb, 1000, sProgress, this);
  }
  // The idle statements go first: sqlite3_close_v2 keeps a handle alive for as long as a statement
  // on it is not finalized.
  ~SqliteSession() override {
    for (auto &idle : mIdle) sqlite3_finalize(idle.second.mStmt);
    sqlite3_close_v2(mDb);
  }

  XdiSqlStmt *mPrepare(const char *text, XdiSqlStatus *st) override;
  void mSetCallTimeout(uint32_t ms) override {
    sqlite3_busy_timeout(mDb, static_cast<int>(sBusyMs(mLockSecs, ms)));
  }
  // Another writer's lock is waited for TIMEOUT seconds, never past the call timeout.
  static int64_t sBusyMs(uint32_t lockSecs, uint32_t callMs) {
    // The shorter limit wins: 10 s of lock wait with a call timeout of 3000 gives 3000, and with a
    // call timeout of 0 (none) gives 10000.
    const int64_t busyMs = static_cast<int64_t>(lockSecs) * 1000;
    return callMs > 0 && callMs < busyMs ? callMs : busyMs;
  }
  // A statement no longer wanted, reset and kept for a prepare of its text (a few of them, one
  // of those going when there is no room), else finalized.
  void mPark(std::string text, sqlite3_stmt *stmt, bool dml);
  // 08S01 when the file went away or was replaced since the connect.
  int32_t mCheck(XdiSqlStatus *st) override;
  // A failed SQLite call into the completion area.
  int32_t mError(int rc, XdiSqlStatus *st);
  // Sets the deadline for one call. It has to run before each step or exec, or the call would be
  // measured against the deadline of an earlier one; 0 switches the check off.
  void mStartClock() { mDeadline = mTimeoutMs > 0 ? sNowMs() + mTimeoutMs : 0; }
  int mSimple(const char *sql);

  // Public because SqliteStmt reads the count of changed rows from it.
  sqlite3 *mDb;

 private:
  // A result other than 0 makes SQLite stop the running statement with SQLITE_INTERRUPT, which
  // mError reports as a query timeout.
  static int sProgress(void *arg) {
    SqliteSession *s = static_cast<SqliteSession *>(arg);
    return s->mDeadline != 0 && sNowMs() > s->mDeadline ? 1 : 0;
  }
  // Asks SQLite instead of keeping a flag, so a transaction that SQLite rolled back by itself
  // after an error is also seen as ended.
  bool mInTransaction() override { return !sqlite3_get_autocommit(mDb); }
  int32_t mVerb(const char *verb, XdiSqlStatus *st) override;
  int32_t mAlterSession(const char *text, XdiSqlStatus *st) override;
  int32_t mAlterReplication(const char *text, XdiSqlStatus *st) override;

  // Statements prepared before and given up, by their text: a row writer prepares the same few
  // statements again for every row, and the compile costs more than the row.
  static constexpr size_t kIdleMax = 32;
  struct Idle {
    sqlite3_stmt *mStmt;
    bool mDml;
  };
  // Keyed by the caller's text, not the translated one. A compiled statement is either in here or
  // held by a SqliteStmt, never both, so two users cannot step the same one.
  std::unordered_map<std::string, Idle> mIdle;
  // The path, with the device and inode below, identifies the file as it was at the connect;
  // mCheck compares against them.
  char mPath[512];
  dev_t mDev;
  ino_t mIno;
  // Never cleared: once it is set, mCheck fails for the rest of the session and only a new connect
  // helps.
  bool mBroken = false;
  uint32_t mLockSecs;
  // Limit set by mAlterSession, 0 for none. mStartClock turns it into mDeadline, a point in time
  // on the clock of sNowMs.
  int64_t mTimeoutMs = 0;
  int64_t mDeadline = 0;
};

int32_t SqliteSession::mCheck(XdiSqlStatus *st) {
  struct stat sb;
  // An open file stays usable after it is unlinked or replaced, so SQLite alone would go on
  // working on a file nobody else can reach. Another device or inode under the same path therefore
  // counts as a lost connection.
  if (!mBroken && (stat(mPath, &sb) != 0 || sb.st_dev != mDev || sb.st_ino != mIno)) mBroken = true;
  if (mBroken)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "08S01", "database file (%s) is gone", mPath);
  return XDI_SQL_SUCCESS;
}

int32_t SqliteSession::mError(int rc, XdiSqlStatus *st) {
  // The message belongs to the latest call on the handle, so callers come here before they reset
  // the statement or use the handle again.
  const char *msg = sqlite3_errmsg(mDb);
  const char *state = "HY000";
  // The low byte is the primary code: the extended SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 &
  // 0xFF is 19, SQLITE_CONSTRAINT.
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT:
      // Here the full code is compared, which works only because mConnect turns extended result
      // codes on. A duplicate key gives 23505; other constraints, such as NOT NULL, give 23000.
      state = (rc == SQLITE_CONSTRAINT_UNIQUE || rc == SQLITE_CONSTRAINT_PRIMARYKEY) ? "23505"
                                                                                     : "23000";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      state = "HYT00";
      break;
    case SQLITE_INTERRUPT:
      state = "HYT00";
      msg = "query timeout";
      break;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      state = "08S01";
      mBroken = true;  // the file can no longer be used
      break;
    // SQLITE_ERROR covers many mistakes, and only the message tells them apart. A text that
    // matches none of these stays HY000.
    case SQLITE_ERROR:
      if (strstr(msg, "no such table") != nullptr)
        state = "42S02";
      else if (strstr(msg, "no such column") != nullptr)
        state = "42S22";
      else if (strstr(msg, "already exists") != nullptr)
        state = "42S01";
      else if (strstr(msg, "syntax error") != nullptr || strstr(msg, "incomplete input"))
        state = "42000";
      break;
  }
  return xdiSqlSetStatus(st, XDI_SQL_ERROR, state, "%s", msg);
}

// Returns the raw SQLite code and fills no completion area; mVerb does that, and only on failure.
int SqliteSession::mSimple(const char *sql) {
  mStartClock();
  return sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr);
}

int32_t SqliteSession::mVerb(const char *verb, XdiSqlStatus *st) {
  int rc = mSimple(verb);
  if (rc != SQLITE_OK) return mError(rc, st);
  return XDI_SQL_SUCCESS;
}

// Nothing is finalized here: mPark decides whether the compiled statement is kept.
SqliteStmt::~SqliteStmt() { mSession->mPark(std::move(mText), mStmt, mDml); }

void SqliteSession::mPark(std::string text, sqlite3_stmt *stmt, bool dml) {
  // Reset, it holds no lock and no read of the file.
  sqlite3_reset(stmt);
  // A reset keeps the bound values, so without this the idle statement would hold on to its copies
  // of the last texts.
  sqlite3_clear_bindings(stmt);
  // On a broken session mCheck lets no prepare through, so a kept statement could never be used
  // again.
  if (mBroken) {
    sqlite3_finalize(stmt);
    return;
  }
  // Full: one kept goes (a statement run once, most likely; one run often comes back soon).
  if (mIdle.size() >= kIdleMax && mIdle.count(text) == 0) {
    // The map has no order, so begin() is an arbitrary entry. No room is made when the text is
    // already kept, since nothing is added then.
    sqlite3_finalize(mIdle.begin()->second.mStmt);
    mIdle.erase(mIdle.begin());
  }
  // Two live statements may have had the same text. The first one given up is kept; for the second
  // the emplace fails and it is finalized here.
  if (!mIdle.emplace(std::move(text), Idle{stmt, dml}).second) sqlite3_finalize(stmt);
}

XdiSqlStmt *SqliteSession::mPrepare(const char *text, XdiSqlStatus *st) {
  if (mCheck(st) != XDI_SQL_SUCCESS) return nullptr;
  // A hit takes the statement out of the map; a miss compiles the text. The match is exact, so a
  // different space or letter case compiles anew.
  auto idle = mIdle.find(text);
  if (idle != mIdle.end()) {
    // Compiled before: SQLite compiles it again by itself should the schema have changed.
    SqliteStmt *s =
        new (std::nothrow) SqliteStmt(this, idle->second.mStmt, idle->second.mDml, idle->first);
    if (s == nullptr) {
      xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY001", "out of memory");
      return nullptr;
    }
    // Erased only once the new object exists: if the allocation fails, the statement stays in the
    // map and still has an owner.
    mIdle.erase(idle);
    xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
    return s;
  }
  const char *rest = nullptr;
  // The ALTER statements recognized here are carried out by the session itself and have no
  // compiled form to hand out.
  if (xdidialect::alterKind(text, &rest) != 0) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "statement cannot be prepared");
    return nullptr;
  }
  const std::string sql = xdidialect::translate(text, false, nullptr);
  sqlite3_stmt *stmt = nullptr;
  const char *tail = nullptr;
  mStartClock();
  int rc = sqlite3_prepare_v3(mDb, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  // SQLite compiles only the first statement and points tail behind it. Space or one lone ";" may
  // follow; "SELECT 1; SELECT 2" leaves "SELECT 2" and is refused.
  bool more = rc == SQLITE_OK && tail != nullptr && *skipSpace(tail) != '\0' &&
              strcmp(skipSpace(tail), ";") != 0;
  if (rc != SQLITE_OK) {
    mError(rc, st);
    return nullptr;
  }
  // For a text with nothing but space or comments SQLite reports success and a null statement;
  // finalizing null does nothing.
  if (stmt == nullptr || more) {  // one statement per call, never a second behind it
    sqlite3_finalize(stmt);
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "%s",
                    stmt == nullptr ? "empty statement" : "more than one statement");
    return nullptr;
  }
  // From here the object owns the compiled statement. It gets the caller's text, so that the next
  // prepare of that text finds it in mIdle.
  SqliteStmt *s = new (std::nothrow) SqliteStmt(this, stmt, xdidialect::isDml(text), text);
  if (s == nullptr) {
    sqlite3_finalize(stmt);
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY001", "out of memory");
    return nullptr;
  }
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  return s;
}

int32_t SqliteSession::mAlterSession(const char *text, XdiSqlStatus *st) {
  int64_t secs = 0;
  if (xdidialect::parseQueryTimeout(text, &secs, st) != XDI_SQL_SUCCESS) return st->mCode;
  // Takes effect with the next mStartClock: 5 seconds become 5000, and 0 removes the limit.
  mTimeoutMs = secs * 1000;
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

// Runs one statement with text values bound in order; the SQLite result code.
int sRun(sqlite3 *db, const char *sql, const char *const *values, int n, int *changes) {
  sqlite3_stmt *stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  // SQLITE_STATIC makes no copy, which is enough because the values outlast the statement,
  // finalized before the return. Parameters count from 1.
  for (int i = 0; i < n; i++) sqlite3_bind_text(stmt, i + 1, values[i], -1, SQLITE_STATIC);
  // For a query, changes receives the first column of the last row; the counting queries passed in
  // here return exactly one.
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (changes != nullptr) *changes = sqlite3_column_int(stmt, 0);
  }
  if (rc == SQLITE_DONE) {
    rc = SQLITE_OK;
    // Only for a statement that writes: after a SELECT, sqlite3_changes still holds the count of
    // an earlier write and would overwrite the value just read.
    if (changes != nullptr && !sqlite3_stmt_readonly(stmt)) *changes = sqlite3_changes(db);
  }
  sqlite3_finalize(stmt);
  return rc;
}

int32_t SqliteSession::mAlterReplication(const char *text, XdiSqlStatus *st) {
  xdidialect::ReplChange ch;
  if (xdidialect::parseAlterReplication(text, &ch, st) != XDI_SQL_SUCCESS) return st->mCode;
  const char *rep = ch.mRep, *lu = ch.mLocalUser, *lt = ch.mLocalTable, *ru = ch.mRemoteUser,
             *rt = ch.mRemoteTable;
  const int verb = static_cast<int>(ch.mVerb);  // 0 stop, 1 start, 2 add, 3 drop
  if (mJoin(st) != XDI_SQL_SUCCESS) return st->mCode;
  mStartClock();
  const char *name[] = {rep};
  int rc;
  // Start and stop insert the replication's row if it has none, so a name not seen before is no
  // error.
  if (verb <= 1) {
    rc = sRun(mDb,
              verb == 0 ? "INSERT INTO SYS_REPLICATIONS_ VALUES (?, 0) ON CONFLICT "
                          "(REPLICATION_NAME) DO UPDATE SET IS_STARTED = 0"
                        : "INSERT INTO SYS_REPLICATIONS_ VALUES (?, 1) ON CONFLICT "
                          "(REPLICATION_NAME) DO UPDATE SET IS_STARTED = 1",
              name, 1, nullptr);
    if (rc != SQLITE_OK) return mError(rc, st);
    return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  }
  int started = 0;
  // The items of a replication change only while it is stopped. The name is the primary key, so
  // the count is 0 or 1, and an unknown name counts as stopped.
  rc = sRun(mDb, "SELECT COUNT(*) FROM SYS_REPLICATIONS_ WHERE REPLICATION_NAME = ? AND IS_STARTED",
            name, 1, &started);
  if (rc != SQLITE_OK) return mError(rc, st);
  if (started > 0)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY000", "replication %s is running", rep);
  // The order matches both the columns of SYS_REPL_ITEMS_ and the "?" marks of the DELETE below.
  const char *item[] = {rep, lu, lt, ru, rt};
  int changes = 0;
  if (verb == 2) {
    int tables = 0;
    const char *table[] = {lt};
    // The table is looked up by its name alone, as SQLite has no owners; the local user is only
    // stored with the item and named in messages.
    rc = sRun(mDb, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", table, 1,
              &tables);
    if (rc != SQLITE_OK) return mError(rc, st);
    if (tables == 0)
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42S02", "table %s.%s not found", lu, lt);
    rc = sRun(mDb, "INSERT INTO SYS_REPL_ITEMS_ VALUES (?, ?, ?, ?, ?)", item, 5, &changes);
    // The key is replication, local user and local table, so adding the same local table again
    // with another remote table also ends here. The mask is needed because rc is an extended code.
    if ((rc & 0xFF) == SQLITE_CONSTRAINT)
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY000", "table %s.%s is already an item of %s", lu,
                             lt, rep);
  } else {
    rc = sRun(mDb,
              "DELETE FROM SYS_REPL_ITEMS_ WHERE REPLICATION_NAME = ? AND LOCAL_USER_NAME = ? AND "
              "LOCAL_TABLE_NAME = ? AND REMOTE_USER_NAME = ? AND REMOTE_TABLE_NAME = ?",
              item, 5, &changes);
    // All five values must match, so naming the wrong remote table deletes nothing and is reported
    // as an error.
    if (rc == SQLITE_OK && changes == 0)
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY000", "table %s.%s is not an item of %s", lu, lt,
                             rep);
  }
  if (rc != SQLITE_OK) return mError(rc, st);
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

int32_t SqliteStmt::mBind(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  // SQLite refuses to bind to a statement that has been stepped and not reset. This also means
  // that executing or opening again ends a cursor still open on the statement.
  sqlite3_reset(mStmt);
  sqlite3_clear_bindings(mStmt);
  mIsOpen = false;
  if (xdidialect::checkInputs(sqlite3_bind_parameter_count(mStmt), in, nIn, st) != XDI_SQL_SUCCESS)
    return st->mCode;
  for (int32_t i = 0; i < nIn; i++) {
    const XdiHostVar &hv = in[i];
    int rc = SQLITE_OK;
    if (hv.mAddr == nullptr) return xdidialect::noAddress(i, st);
    switch (hv.mKind) {
      case xdiHv_I16:
        rc = sqlite3_bind_int64(mStmt, i + 1, *static_cast<int16_t *>(hv.mAddr));
        break;
      case xdiHv_U16:
        rc = sqlite3_bind_int64(mStmt, i + 1, *static_cast<uint16_t *>(hv.mAddr));
        break;
      case xdiHv_I32:
        rc = sqlite3_bind_int64(mStmt, i + 1, *static_cast<int32_t *>(hv.mAddr));
        break;
      case xdiHv_U32:
        rc = sqlite3_bind_int64(mStmt, i + 1, *static_cast<uint32_t *>(hv.mAddr));
        break;
      case xdiHv_I64:
        rc = sqlite3_bind_int64(mStmt, i + 1, *static_cast<int64_t *>(hv.mAddr));
        break;
      case xdiHv_U64:  // the same 64 bits: above 2^63 SQLite would go to floating point
        // 18446744073709551615 is stored as -1; sColumnInt hands the same bits back for an
        // unsigned host variable.
        rc = sqlite3_bind_int64(mStmt, i + 1,
                                static_cast<int64_t>(*static_cast<uint64_t *>(hv.mAddr)));
        break;
      case xdiHv_F32:
        rc = sqlite3_bind_double(mStmt, i + 1, *static_cast<float *>(hv.mAddr));
        break;
      case xdiHv_F64:
        rc = sqlite3_bind_double(mStmt, i + 1, *static_cast<double *>(hv.mAddr));
        break;
      case xdiHv_Text:
      case xdiHv_VarChar: {
        const char *text = nullptr;
        int32_t len = 0;
        bool isNull = false;
        if (xdidialect::inText(hv, i, &text, &len, &isNull, st) != XDI_SQL_SUCCESS)
          return st->mCode;
        // SQLITE_TRANSIENT makes SQLite copy the text, because a cursor is stepped only at its
        // fetches, when the caller's array may already hold something else.
        if (isNull)
          rc = sqlite3_bind_null(mStmt, i + 1);
        else
          rc = sqlite3_bind_text(mStmt, i + 1, text, len, SQLITE_TRANSIENT);
        break;
      }
      default:
        return xdidialect::unknownKind(hv, i, st);
    }
    if (rc != SQLITE_OK) return mSession->mError(rc, st);
  }
  return XDI_SQL_SUCCESS;
}

int32_t SqliteStmt::mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  return mSession->mEnded(mRunExecute(in, nIn, st));
}

// The inputs are bound before the transaction is joined, so a wrong count or a null address fails
// before mJoin is called.
int32_t SqliteStmt::mRunExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  if (mSession->mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  if (mBind(in, nIn, st) != XDI_SQL_SUCCESS) return st->mCode;
  if (mSession->mJoin(st) != XDI_SQL_SUCCESS) return st->mCode;
  mSession->mStartClock();
  int rc;
  // Rows are stepped over and dropped, so a query run this way also reaches its end.
  while ((rc = sqlite3_step(mStmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    // Taken before the reset, while the handle still carries this step's message.
    int32_t code = mSession->mError(rc, st);
    sqlite3_reset(mStmt);
    return code;
  }
  // SQLite keeps the count of the last INSERT, UPDATE or DELETE, so for other statements it would
  // be an old number; they report 0.
  int64_t rows = mDml ? sqlite3_changes64(mSession->mDb) : 0;
  sqlite3_reset(mStmt);
  return xdidialect::executed(mDml, rows, st);
}

int32_t SqliteStmt::mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  return mSession->mEnded(mRunOpen(in, nIn, st));
}

// Only binds and marks the cursor open. The query first runs in mFetch, so a lock wait, a timeout
// or an error during the run shows up there.
int32_t SqliteStmt::mRunOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  if (mSession->mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  if (mBind(in, nIn, st) != XDI_SQL_SUCCESS) return st->mCode;
  if (mSession->mJoin(st) != XDI_SQL_SUCCESS) return st->mCode;
  mIsOpen = true;
  mFetched = 0;
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

// An integer value of a column, with its range checked for the host variable.
bool sColumnInt(sqlite3_stmt *stmt, int col, XdiHvKind kind, int64_t lo, int64_t hi,
                int64_t *value) {
  // The type of the stored value, not of the declared column: SQLite may hold a text or a REAL in
  // an integer column. It is read before any conversion, after which it would no longer be
  // reliable.
  int type = sqlite3_column_type(stmt, col);
  if (kind == xdiHv_U64) {
    if (type == SQLITE_TEXT) {
      const char *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt, col));
      char *end = nullptr;
      errno = 0;
      unsigned long long u = strtoull(t, &end, 10);
      // strtoull would turn "-1" into 18446744073709551615 without an error, hence the test for
      // the sign; no digits and values above 64 bits are refused as well.
      if (end == t || errno != 0 || *t == '-') return false;
      *value = static_cast<int64_t>(u);
      return true;
    }
    if (type == SQLITE_FLOAT) {
      double d = sqlite3_column_double(stmt, col);
      // The upper bound is 2^64, the first value that does not fit. Written as a negation, the
      // test also refuses a NaN.
      if (!(d >= 0 && d < 18446744073709551616.0)) return false;
      *value = static_cast<int64_t>(static_cast<uint64_t>(d));
      return true;
    }
    *value = sqlite3_column_int64(stmt, col);  // the stored 64 bits
    return true;
  }
  if (type == SQLITE_FLOAT) {
    // Checked first, then cut towards zero: with hi at 32767, 3.9 becomes 3 and 32767.5 is
    // refused.
    double d = sqlite3_column_double(stmt, col);
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return false;
    *value = static_cast<int64_t>(d);
    return true;
  }
  // SQLite converts a text here by itself: "42" gives 42, and a text that does not begin with a
  // number gives 0.
  int64_t v = sqlite3_column_int64(stmt, col);
  if (v < lo || v > hi) return false;
  *value = v;
  return true;
}

int32_t SqliteStmt::mGetColumn(int col, const XdiHostVar &hv, XdiSqlStatus *st) {
  if (hv.mAddr == nullptr) return xdidialect::noAddress(col, st);
  bool isNull = sqlite3_column_type(mStmt, col) == SQLITE_NULL;
  int64_t v = 0;
  bool ok = true;
  switch (hv.mKind) {
    case xdiHv_I16:
    case xdiHv_U16:
    case xdiHv_I32:
    case xdiHv_U32:
    case xdiHv_I64:
    case xdiHv_U64: {
      int64_t lo = 0, hi = 0;
      xdidialect::intRange(hv.mKind, &lo, &hi);
      // A NULL skips the conversion and stores 0. When the value is out of range the host variable
      // keeps its old content, and 22003 is returned below.
      ok = isNull || sColumnInt(mStmt, col, hv.mKind, lo, hi, &v);
      if (ok) xdidialect::putInt(hv, v);
      break;
    }
    case xdiHv_F32:
      *static_cast<float *>(hv.mAddr) =
          isNull ? 0.0f : static_cast<float>(sqlite3_column_double(mStmt, col));
      break;
    case xdiHv_F64:
      *static_cast<double *>(hv.mAddr) = isNull ? 0.0 : sqlite3_column_double(mStmt, col);
      break;
    case xdiHv_Text:
    case xdiHv_VarChar: {
      const char *text = nullptr;
      int len = 0;
      // With no room in the array the value is not read at all; outText gets a null text of length
      // 0.
      if (!isNull && hv.mMaxLen > 0) {
        // The text is asked for before its length, since the call may convert the value and the
        // byte count must be that of the converted text.
        text = reinterpret_cast<const char *>(sqlite3_column_text(mStmt, col));
        len = sqlite3_column_bytes(mStmt, col);
        if (text == nullptr) return mSession->mError(SQLITE_NOMEM, st);
      }
      int32_t code = xdidialect::outText(hv, col, text, len, isNull, st);
      // Anything but plain success goes back at once, a warning included; the range check below
      // concerns only the integer kinds.
      if (code != XDI_SQL_SUCCESS) return code;
      break;
    }
    default:
      return xdidialect::unknownKind(hv, col, st);
  }
  if (!ok)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "22003", "column %d out of the host variable's range",
                           col);
  return XDI_SQL_SUCCESS;
}

int32_t SqliteStmt::mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) {
  return mSession->mEnded(mRunFetch(out, nOut, st));
}

int32_t SqliteStmt::mRunFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) {
  if (mSession->mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  // Reached also by a fetch after the end, because the fetch that finds no more rows closes the
  // cursor.
  if (!mIsOpen) return xdiSqlSetStatus(st, XDI_SQL_ERROR, "24000", "cursor is not open");
  // The clock starts anew for each fetch, so the limit covers one step and not the whole life of
  // the cursor.
  mSession->mStartClock();
  int rc = sqlite3_step(mStmt);
  if (rc == SQLITE_DONE) {
    mClose();
    // The number of rows fetched survives mClose and is reported with the end.
    return xdidialect::noMoreRows(mFetched, st);
  }
  if (rc != SQLITE_ROW) {
    // The error is read before mClose resets the statement.
    int32_t code = mSession->mError(rc, st);
    mClose();
    return code;
  }
  int32_t result = xdidialect::readRow(sqlite3_column_count(mStmt), out, nOut, st,
                                       [this](int32_t col, const XdiHostVar &hv, XdiSqlStatus *s) {
                                         return mGetColumn(col, hv, s);
                                       });
  // Only an error closes the cursor. A row delivered with a warning counts as fetched, and the
  // next fetch goes on behind it.
  if (result == XDI_SQL_ERROR) {
    mClose();
    return result;
  }
  mFetched++;
  st->mRows = mFetched;
  return result;
}

// Catalogue of a file, made on the first connect to it.
const char kCatalogue[] =
    "CREATE TABLE IF NOT EXISTS SYS_USERS_ (USER_ID INTEGER NOT NULL, "
    "USER_NAME VARCHAR(64) NOT NULL PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS SYS_REPLICATIONS_ (REPLICATION_NAME VARCHAR(64) NOT NULL "
    "PRIMARY KEY, IS_STARTED INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS SYS_REPL_ITEMS_ (REPLICATION_NAME VARCHAR(64) NOT NULL, "
    "LOCAL_USER_NAME VARCHAR(64) NOT NULL, LOCAL_TABLE_NAME VARCHAR(128) NOT NULL, "
    "REMOTE_USER_NAME VARCHAR(64) NOT NULL, REMOTE_TABLE_NAME VARCHAR(128) NOT NULL, "
    "PRIMARY KEY (REPLICATION_NAME, LOCAL_USER_NAME, LOCAL_TABLE_NAME));"
    "CREATE TABLE IF NOT EXISTS SYS_DATABASE_ (DB_SIGNATURE VARCHAR(512) NOT NULL);"
    "INSERT INTO SYS_DATABASE_ SELECT hex(randomblob(16)) "
    "WHERE NOT EXISTS (SELECT 1 FROM SYS_DATABASE_);";

// Temporary views belong to the connection and are not stored in the database file, so each
// connect creates them. Every table shows USER_ID 1, the same number mConnect gives each user, so
// a join of the two finds all tables for any user.
const char kViews[] =
    "CREATE TEMP VIEW \"V$DATABASE\" AS SELECT DB_SIGNATURE FROM main.SYS_DATABASE_;"
    "CREATE TEMP VIEW SYS_TABLES_ AS SELECT name AS TABLE_NAME, 1 AS USER_ID "
    "FROM main.sqlite_master WHERE type = 'table';";

}  // namespace

XdiSqliteDriver::XdiSqliteDriver(const char *dir) {
  snprintf(mDir, sizeof(mDir), "%s", dir != nullptr && dir[0] != '\0' ? dir : ".");
}

Boolean XdiSqliteDriver::mHostPath(const char *host, char *path, size_t size) const {
  // The name becomes part of a file path, so one that plainHost refuses must not get further.
  if (!xdidialect::plainHost(host)) return uFalse;
  // Directory "db" and host "main" give "db/main.db". A path too long for the buffer is refused,
  // since a cut one would name another file.
  int len = snprintf(path, size, "%s/%s.db", mDir, host);
  return len > 0 && static_cast<size_t>(len) < size ? uTrue : uFalse;
}

// Opens the file, sets up the handle, completes the catalogue, creates the views and only then
// builds the session. Until that point each failure has to close the handle here.
XdiSqlSession *XdiSqliteDriver::mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) {
  char path[512];
  if (!mHostPath(info.mHost, path, sizeof(path))) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "08001", "invalid host name (%.63s)", info.mHost);
    return nullptr;
  }
  struct stat sb;
  sqlite3 *db = nullptr;
  // Never created here: a missing file is a host that is down.
  int rc = sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  // sb is filled here and later becomes the identity that mCheck compares with. Anything but a
  // regular file is refused.
  if (rc != SQLITE_OK || stat(path, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "08001", "cannot open database (%s): %s", info.mHost,
                    db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    // SQLite may hand out a handle even when the open fails, and it has to be closed; closing null
    // does nothing.
    sqlite3_close_v2(db);
    return nullptr;
  }
  // Set before the first statement, because the journal mode and the catalogue may already meet
  // another connection's lock.
  sqlite3_busy_timeout(db, static_cast<int>(SqliteSession::sBusyMs(info.mTimeout,
                                                                     info.mCallTimeoutMs)));
  sqlite3_extended_result_codes(db, 1);
  // With a write-ahead log, readers and the one writer do not block each other.
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // The catalogue is written only when something of it is missing, so that a connect does not
  // wait for the write lock that another connection's transaction holds.
  const char *user[] = {info.mUser};
  int complete = 0;
  if (rc == SQLITE_OK &&
      sRun(db,
           "SELECT (SELECT COUNT(*) FROM SYS_USERS_ WHERE USER_NAME = ?) + (SELECT COUNT(*) FROM "
           "SYS_DATABASE_) + (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN "
           "('SYS_REPLICATIONS_', 'SYS_REPL_ITEMS_'))",
           user, 1, &complete) != SQLITE_OK)
    complete = 0;  // a catalogue table is missing
  // A complete catalogue counts 4: one row for the user, one signature and two replication tables.
  // The script adds only what is missing, so it may run on a partly made catalogue, or when just
  // the user is new.
  if (rc == SQLITE_OK && complete != 4) {
    rc = sqlite3_exec(db, kCatalogue, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
      rc = sRun(db, "INSERT OR IGNORE INTO SYS_USERS_ VALUES (1, ?)", user, 1, nullptr);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, kViews, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    // A lock not released in time is told apart from a database that cannot be opened, as the host
    // is there and a later try may succeed.
    xdiSqlSetStatus(st, XDI_SQL_ERROR, (rc & 0xFF) == SQLITE_BUSY ? "HYT00" : "08001",
                    "cannot open database (%s): %s", info.mHost, sqlite3_errmsg(db));
    sqlite3_close_v2(db);
    return nullptr;
  }
  // The session takes over the handle and closes it in its destructor.
  SqliteSession *s = new (std::nothrow) SqliteSession(db, path, sb, info.mTimeout);
  if (s == nullptr) {
    sqlite3_close_v2(db);
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY001", "out of memory");
    return nullptr;
  }
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  return s;
}

// The directory is chosen once, at the first call: QEL_DB_DIR, else "db" under QEL_HOME, else "db"
// under the working directory. Later changes of the environment have no effect. The driver is a
// static object, so callers must not delete it.
XdiSqlDriver *xdiSqliteDefaultDriver() {
  static XdiSqliteDriver *driver = nullptr;
  if (driver == nullptr) {
    char dir[256] = "db";
    const char *d = getenv("QEL_DB_DIR");
    const char *home = getenv("QEL_HOME");
    if (d != nullptr && d[0] != '\0')
      snprintf(dir, sizeof(dir), "%s", d);
    else if (home != nullptr && home[0] != '\0')
      snprintf(dir, sizeof(dir), "%s/db", home);
    static XdiSqliteDriver instance(dir);
    driver = &instance;
  }
  return driver;
}
