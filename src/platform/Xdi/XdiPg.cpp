#include "platform/Xdi/XdiPg.h"

#ifndef QALM_HAVE_LIBPQ

Boolean xdiPgAvailable() { return uFalse; }
XdiSqlDriver *xdiPgDriver(const char *, const char *) { return nullptr; }

#else

#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/Xdi/XdiDialect.h"

namespace {

// Serialises the first connects that make a database's catalogue.
constexpr const char *kCatalogueLock = "SELECT pg_advisory_xact_lock(7263531)";

const char kCatalogueCheck[] =
    "SELECT to_regclass('sys_repl_hosts_') IS NOT NULL AND to_regclass('sys_repl_host_items_') IS "
    "NOT NULL AND to_regclass('sys_replications_') IS NOT NULL AND to_regclass('sys_repl_items_') "
    "IS NOT NULL AND to_regclass('sys_database_') IS NOT NULL AND to_regclass('sys_tables_') IS "
    "NOT NULL AND to_regclass('sys_users_') IS NOT NULL AND to_regclass('\"v$database\"') IS NOT "
    "NULL";

// The replication state is kept for each database host name (the session's qalm.host), as two
// servers would each keep their own, also where one server plays both hosts.
const char kCatalogue[] =
    "CREATE TABLE IF NOT EXISTS sys_repl_hosts_ (HOST VARCHAR(64) NOT NULL, REPLICATION_NAME "
    "VARCHAR(64) NOT NULL, IS_STARTED INTEGER NOT NULL, PRIMARY KEY (HOST, REPLICATION_NAME));"
    "CREATE TABLE IF NOT EXISTS sys_repl_host_items_ (HOST VARCHAR(64) NOT NULL, "
    "REPLICATION_NAME VARCHAR(64) NOT NULL, LOCAL_USER_NAME VARCHAR(64) NOT NULL, "
    "LOCAL_TABLE_NAME VARCHAR(128) NOT NULL, REMOTE_USER_NAME VARCHAR(64) NOT NULL, "
    "REMOTE_TABLE_NAME VARCHAR(128) NOT NULL, PRIMARY KEY (HOST, REPLICATION_NAME, "
    "LOCAL_USER_NAME, LOCAL_TABLE_NAME));"
    "CREATE OR REPLACE VIEW sys_replications_ AS SELECT REPLICATION_NAME, IS_STARTED FROM "
    "sys_repl_hosts_ WHERE HOST = current_setting('qalm.host', true);"
    "CREATE OR REPLACE VIEW sys_repl_items_ AS SELECT REPLICATION_NAME, LOCAL_USER_NAME, "
    "LOCAL_TABLE_NAME, REMOTE_USER_NAME, REMOTE_TABLE_NAME FROM sys_repl_host_items_ WHERE HOST = "
    "current_setting('qalm.host', true);"
    "CREATE TABLE IF NOT EXISTS sys_database_ (DB_SIGNATURE VARCHAR(512) NOT NULL);"
    "INSERT INTO sys_database_ SELECT upper(md5(random()::text || clock_timestamp()::text)) "
    "WHERE NOT EXISTS (SELECT 1 FROM sys_database_);"
    "CREATE OR REPLACE VIEW sys_tables_ AS SELECT upper(tablename)::VARCHAR(128) AS TABLE_NAME, "
    "1 AS USER_ID FROM pg_tables WHERE schemaname = current_schema();"
    "CREATE OR REPLACE VIEW sys_users_ AS SELECT 1 AS USER_ID, rolname::VARCHAR(64) AS USER_NAME "
    "FROM pg_roles WHERE rolcanlogin;"
    "CREATE OR REPLACE VIEW \"v$database\" AS SELECT DB_SIGNATURE FROM sys_database_;";

// The message of the client library without its line ends.
std::string pgMessage(const char *m) {
  std::string s = m != nullptr ? m : "";
  for (char &c : s)
    if (c == '\n' || c == '\r') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int64_t pgNowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the connection's socket is ready for events, for at most waitMs (negative: no
// limit). False when the time passed without it.
bool pgWaitSocket(PGconn *conn, short events, int64_t waitMs) {
  pollfd p = {PQsocket(conn), events, 0};
  if (p.fd < 0) return true;  // nothing to wait on: the next call reports the state
  for (;;) {
    int64_t start = pgNowMs();
    int n = poll(&p, 1, waitMs < 0 ? -1 : static_cast<int>(waitMs));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the next call on the connection reports it
    if (waitMs >= 0) waitMs = waitMs - (pgNowMs() - start) > 0 ? waitMs - (pgNowMs() - start) : 0;
  }
}

// The wait left before a deadline of limitMs without progress since lastMs (-1: no limit).
int64_t pgLeft(int64_t lastMs, uint32_t limitMs) {
  if (limitMs == 0) return -1;
  int64_t left = lastMs + limitMs - pgNowMs();
  return left > 0 ? left : 0;
}

class PgSession;

class PgStmt : public XdiSqlStmt {
 public:
  PgStmt(PgSession *session, std::string sql, int32_t marks, bool dml)
      : mSession(session), mSql(std::move(sql)), mMarks(marks), mDml(dml) {}
  ~PgStmt() override { mClose(); }
  // Each call's failure is noted by the session (it dooms an open transaction).
  int32_t mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) override;
  int32_t mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) override;
  int32_t mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) override;
  void mClose() override {
    if (mResult != nullptr) PQclear(mResult);
    mResult = nullptr;
  }

 private:
  int32_t mRunExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
  int32_t mRunOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
  int32_t mRunFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st);
  // Runs the statement with the values; the result, or null with st telling why.
  PGresult *mRun(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st);
  int32_t mGetColumn(int col, const XdiHostVar &hv, XdiSqlStatus *st);

  PgSession *mSession;
  std::string mSql;
  int32_t mMarks;
  bool mDml;
  PGresult *mResult = nullptr;  // the rows of an open cursor
  int mNext = 0;
};

class PgSession : public xdidialect::Session {
 public:
  PgSession(PGconn *conn, uint32_t callTimeoutMs) : mConn(conn), mCallTimeoutMs(callTimeoutMs) {}
  ~PgSession() override { PQfinish(mConn); }

  XdiSqlStmt *mPrepare(const char *text, XdiSqlStatus *st) override;
  int32_t mCheck(XdiSqlStatus *st) override;
  // A failed call into the completion area (the result is cleared).
  int32_t mError(PGresult *r, XdiSqlStatus *st);
  // Runs sql with text values ($1...); null with st telling why.
  PGresult *mRun(const char *sql, int n, const char *const *values, XdiSqlStatus *st);
  // Runs a text of several statements without values: the first failure, or the last result.
  PGresult *mRunScript(const char *sql, XdiSqlStatus *st);

  PGconn *mConn;

  void mSetCallTimeout(uint32_t ms) override;

 private:
  // The answer to what was sent, each wait bounded by the call timeout; null with st telling
  // why (a timeout ends the session: its connection is in an unknown state).
  PGresult *mAwait(XdiSqlStatus *st);
  // The call's end past its timeout, as a lost connection.
  int32_t mTimedOut(XdiSqlStatus *st);

  uint32_t mCallTimeoutMs;
  bool mBroken = false;

  bool mInTransaction() override { return PQtransactionStatus(mConn) != PQTRANS_IDLE; }
  int32_t mVerb(const char *verb, XdiSqlStatus *st) override;
  int32_t mAlterSession(const char *text, XdiSqlStatus *st) override;
  int32_t mAlterReplication(const char *text, XdiSqlStatus *st) override;
  // A single count of a query with text values, or -1 with st telling why.
  int64_t mCount(const char *sql, int n, const char *const *values, XdiSqlStatus *st);
  // The rows a statement with text values changed, or -1 with st telling why.
  int64_t mChanged(const char *sql, int n, const char *const *values, XdiSqlStatus *st);
};

// The kernel's bound on unacknowledged data over TCP, for a call timeout of ms.
uint32_t pgUserTimeoutMs(uint32_t ms) { return ms > 1000 ? ms : 1000; }

void PgSession::mSetCallTimeout(uint32_t ms) {
  mCallTimeoutMs = ms;
  // The kernel's bound follows, over TCP (a Unix socket has none).
  const int fd = PQsocket(mConn);
  sockaddr_storage a;
  socklen_t len = sizeof(a);
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
      (a.ss_family != AF_INET && a.ss_family != AF_INET6))
    return;
  const unsigned v = pgUserTimeoutMs(ms);
  (void)setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &v, sizeof(v));
}

int32_t PgSession::mCheck(XdiSqlStatus *st) {
  if (mBroken)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "08S01",
                           "server connection given up: no answer within %u ms", mCallTimeoutMs);
  if (PQstatus(mConn) != CONNECTION_OK)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "08S01", "server connection lost: %s",
                           pgMessage(PQerrorMessage(mConn)).c_str());
  return XDI_SQL_SUCCESS;
}

int32_t PgSession::mError(PGresult *r, XdiSqlStatus *st) {
  std::string msg;
  const char *state = nullptr;
  if (r != nullptr) {
    state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char *primary = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    msg = pgMessage(primary != nullptr ? primary : PQresultErrorMessage(r));
  }
  if (msg.empty()) msg = pgMessage(PQerrorMessage(mConn));
  std::string out = state != nullptr && strlen(state) == 5 ? state : "HY000";
  if (PQstatus(mConn) != CONNECTION_OK || out.compare(0, 2, "08") == 0 || out == "57P01" ||
      out == "57P02" || out == "57P03") {
    out = "08S01";  // the server or the link went away
  } else if (out == "23505") {
  } else if (out.compare(0, 2, "23") == 0) {
    out = "23000";
  } else if (out == "42P01") {
    out = "42S02";
  } else if (out == "42703") {
    out = "42S22";
  } else if (out == "42P07") {
    out = "42S01";
  } else if (out == "42601") {
    out = "42000";
  } else if (out == "57014") {
    out = "HYT00";
    msg = "query timeout";
  } else if (out == "55P03") {
    out = "HYT00";
  } else if (out == "22P02" || out == "22003") {
    out = "22018";  // a value that does not read as the column's type
  }
  if (r != nullptr) PQclear(r);
  return xdiSqlSetStatus(st, XDI_SQL_ERROR, out.c_str(), "%s", msg.c_str());
}

int32_t PgSession::mTimedOut(XdiSqlStatus *st) {
  // A cancel request would wait on the very server that does not answer: the connection goes.
  mBroken = true;
  return xdiSqlSetStatus(st, XDI_SQL_ERROR, "08S01", "no answer from the server within %u ms",
                         mCallTimeoutMs);
}

PGresult *PgSession::mAwait(XdiSqlStatus *st) {
  int64_t last = pgNowMs();
  for (;;) {  // what was sent leaves first
    int f = PQflush(mConn);
    if (f == 0) break;
    if (f < 0) return mError(nullptr, st), nullptr;
    if (!pgWaitSocket(mConn, POLLIN | POLLOUT, pgLeft(last, mCallTimeoutMs)))
      return mTimedOut(st), nullptr;
    if (PQconsumeInput(mConn) == 0) return mError(nullptr, st), nullptr;
    last = pgNowMs();
  }
  PGresult *kept = nullptr;
  for (;;) {
    while (PQisBusy(mConn) != 0) {
      if (!pgWaitSocket(mConn, POLLIN, pgLeft(last, mCallTimeoutMs))) {
        if (kept != nullptr) PQclear(kept);
        return mTimedOut(st), nullptr;
      }
      if (PQconsumeInput(mConn) == 0) {
        if (kept != nullptr) PQclear(kept);
        return mError(nullptr, st), nullptr;
      }
      last = pgNowMs();  // the server is answering: the wait starts again
    }
    PGresult *r = PQgetResult(mConn);
    if (r == nullptr) break;
    const ExecStatusType s = PQresultStatus(kept);
    if (kept != nullptr && s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      PQclear(r);  // the first failure is the one told
    } else {
      if (kept != nullptr) PQclear(kept);
      kept = r;
    }
  }
  const ExecStatusType s = PQresultStatus(kept);
  if (kept != nullptr && (s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK)) return kept;
  mError(kept, st);
  return nullptr;
}

PGresult *PgSession::mRun(const char *sql, int n, const char *const *values, XdiSqlStatus *st) {
  if (PQsendQueryParams(mConn, sql, n, nullptr, values, nullptr, nullptr, 0) == 0) {
    mError(nullptr, st);
    return nullptr;
  }
  return mAwait(st);
}

PGresult *PgSession::mRunScript(const char *sql, XdiSqlStatus *st) {
  if (PQsendQuery(mConn, sql) == 0) {
    mError(nullptr, st);
    return nullptr;
  }
  return mAwait(st);
}

int64_t PgSession::mCount(const char *sql, int n, const char *const *values, XdiSqlStatus *st) {
  PGresult *r = mRun(sql, n, values, st);
  if (r == nullptr) return -1;
  int64_t v = PQntuples(r) > 0 ? strtoll(PQgetvalue(r, 0, 0), nullptr, 10) : 0;
  PQclear(r);
  return v;
}

int64_t PgSession::mChanged(const char *sql, int n, const char *const *values, XdiSqlStatus *st) {
  PGresult *r = mRun(sql, n, values, st);
  if (r == nullptr) return -1;
  int64_t v = strtoll(PQcmdTuples(r), nullptr, 10);
  PQclear(r);
  return v;
}

int32_t PgSession::mVerb(const char *verb, XdiSqlStatus *st) {
  PGresult *r = mRun(verb, 0, nullptr, st);
  if (r == nullptr) return st->mCode;
  // A transaction in which a statement failed is rolled back by its COMMIT, which the server
  // answers with the tag ROLLBACK and no error: nothing of it was kept.
  const bool rolledBack = strcmp(verb, "COMMIT") == 0 && strcmp(PQcmdStatus(r), "ROLLBACK") == 0;
  PQclear(r);
  if (rolledBack) return xdidialect::rolledBack(st);
  return XDI_SQL_SUCCESS;
}

XdiSqlStmt *PgSession::mPrepare(const char *text, XdiSqlStatus *st) {
  if (mCheck(st) != XDI_SQL_SUCCESS) return nullptr;
  const char *rest = nullptr;
  if (xdidialect::alterKind(text, &rest) != 0) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "statement cannot be prepared");
    return nullptr;
  }
  int32_t marks = 0;
  std::string sql = xdidialect::translate(text, true, &marks);
  if (*xdidialect::skipSpace(sql.c_str()) == '\0') {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "42000", "empty statement");
    return nullptr;
  }
  // Parsed by the server with its values when it runs: one round trip a statement.
  PgStmt *s = new (std::nothrow) PgStmt(this, std::move(sql), marks, xdidialect::isDml(text));
  if (s == nullptr) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY001", "out of memory");
    return nullptr;
  }
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  return s;
}

int32_t PgSession::mAlterSession(const char *text, XdiSqlStatus *st) {
  int64_t secs = 0;
  if (xdidialect::parseQueryTimeout(text, &secs, st) != XDI_SQL_SUCCESS) return st->mCode;
  char sql[64];
  snprintf(sql, sizeof(sql), "SET statement_timeout = %" PRId64, secs * 1000);
  PGresult *r = mRun(sql, 0, nullptr, st);
  if (r == nullptr) return st->mCode;
  PQclear(r);
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

int32_t PgSession::mAlterReplication(const char *text, XdiSqlStatus *st) {
  using xdidialect::ReplChange;
  ReplChange ch;
  if (xdidialect::parseAlterReplication(text, &ch, st) != XDI_SQL_SUCCESS) return st->mCode;
  if (mJoin(st) != XDI_SQL_SUCCESS) return st->mCode;
  const char *name[] = {ch.mRep};
  if (ch.mVerb == ReplChange::kStop || ch.mVerb == ReplChange::kStart) {
    PGresult *r = mRun(ch.mVerb == ReplChange::kStop
                           ? "INSERT INTO sys_repl_hosts_ VALUES (current_setting('qalm.host'), "
                             "$1, 0) ON CONFLICT (HOST, REPLICATION_NAME) DO UPDATE SET "
                             "IS_STARTED = 0"
                           : "INSERT INTO sys_repl_hosts_ VALUES (current_setting('qalm.host'), "
                             "$1, 1) ON CONFLICT (HOST, REPLICATION_NAME) DO UPDATE SET "
                             "IS_STARTED = 1",
                       1, name, st);
    if (r == nullptr) return st->mCode;
    PQclear(r);
    return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  }
  int64_t started = mCount(
      "SELECT COUNT(*) FROM sys_replications_ WHERE REPLICATION_NAME = $1 AND IS_STARTED <> 0", 1,
      name, st);
  if (started < 0) return st->mCode;
  if (started > 0)
    return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY000", "replication %s is running", ch.mRep);
  const char *item[] = {ch.mRep, ch.mLocalUser, ch.mLocalTable, ch.mRemoteUser, ch.mRemoteTable};
  if (ch.mVerb == ReplChange::kAdd) {
    // Unquoted names are folded to lower case where they are stored.
    const char *table[] = {ch.mLocalTable};
    int64_t tables = mCount(
        "SELECT COUNT(*) FROM pg_tables WHERE schemaname = current_schema() AND tablename = "
        "lower($1)",
        1, table, st);
    if (tables < 0) return st->mCode;
    if (tables == 0)
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "42S02", "table %s.%s not found", ch.mLocalUser,
                             ch.mLocalTable);
    int64_t added = mChanged(
        "INSERT INTO sys_repl_host_items_ VALUES (current_setting('qalm.host'), $1, $2, $3, $4, "
        "$5) ON CONFLICT DO NOTHING",
        5, item, st);
    if (added < 0) return st->mCode;
    if (added == 0)
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY000", "table %s.%s is already an item of %s",
                             ch.mLocalUser, ch.mLocalTable, ch.mRep);
  } else {
    int64_t dropped = mChanged(
        "DELETE FROM sys_repl_host_items_ WHERE HOST = current_setting('qalm.host') AND "
        "REPLICATION_NAME = $1 AND LOCAL_USER_NAME = $2 AND LOCAL_TABLE_NAME = $3 AND "
        "REMOTE_USER_NAME = $4 AND REMOTE_TABLE_NAME = $5",
        5, item, st);
    if (dropped < 0) return st->mCode;
    if (dropped == 0)
      return xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY000", "table %s.%s is not an item of %s",
                             ch.mLocalUser, ch.mLocalTable, ch.mRep);
  }
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

// One input value as the text the server reads; false with st telling why.
bool pgValue(const XdiHostVar &hv, int32_t i, std::string *text, bool *isNull, XdiSqlStatus *st) {
  char buf[64];
  *isNull = false;
  if (hv.mAddr == nullptr) return xdidialect::noAddress(i, st), false;
  switch (hv.mKind) {
    case xdiHv_I16:
      snprintf(buf, sizeof(buf), "%d", *static_cast<int16_t *>(hv.mAddr));
      break;
    case xdiHv_U16:
      snprintf(buf, sizeof(buf), "%u", *static_cast<uint16_t *>(hv.mAddr));
      break;
    case xdiHv_I32:
      snprintf(buf, sizeof(buf), "%" PRId32, *static_cast<int32_t *>(hv.mAddr));
      break;
    case xdiHv_U32:
      snprintf(buf, sizeof(buf), "%" PRIu32, *static_cast<uint32_t *>(hv.mAddr));
      break;
    case xdiHv_I64:
      snprintf(buf, sizeof(buf), "%" PRId64, *static_cast<int64_t *>(hv.mAddr));
      break;
    case xdiHv_U64:  // the same 64 bits as a signed value, as the SQLite driver keeps them
      snprintf(buf, sizeof(buf), "%" PRId64,
               static_cast<int64_t>(*static_cast<uint64_t *>(hv.mAddr)));
      break;
    case xdiHv_F32:
    case xdiHv_F64: {
      double d = hv.mKind == xdiHv_F32 ? *static_cast<float *>(hv.mAddr)
                                       : *static_cast<double *>(hv.mAddr);
      if (std::isnan(d))
        snprintf(buf, sizeof(buf), "NaN");
      else if (std::isinf(d))
        snprintf(buf, sizeof(buf), "%s", d > 0 ? "Infinity" : "-Infinity");
      else
        snprintf(buf, sizeof(buf), "%.17g", d);
      break;
    }
    case xdiHv_Text:
    case xdiHv_VarChar: {
      const char *t = nullptr;
      int32_t len = 0;
      if (xdidialect::inText(hv, i, &t, &len, isNull, st) != XDI_SQL_SUCCESS) return false;
      if (*isNull) {
        text->clear();
        return true;
      }
      // The text ends at its first NUL, which the server's texts cannot hold.
      text->assign(t, strnlen(t, static_cast<size_t>(len)));
      return true;
    }
    default:
      return xdidialect::unknownKind(hv, i, st), false;
  }
  text->assign(buf);
  return true;
}

PGresult *PgStmt::mRun(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  mClose();
  if (mSession->mCheck(st) != XDI_SQL_SUCCESS) return nullptr;
  if (xdidialect::checkInputs(mMarks, in, nIn, st) != XDI_SQL_SUCCESS) return nullptr;
  std::vector<std::string> texts(static_cast<size_t>(nIn));
  std::vector<const char *> values(static_cast<size_t>(nIn));
  for (int32_t i = 0; i < nIn; i++) {
    bool isNull = false;
    if (!pgValue(in[i], i, &texts[static_cast<size_t>(i)], &isNull, st)) return nullptr;
    values[static_cast<size_t>(i)] = isNull ? nullptr : texts[static_cast<size_t>(i)].c_str();
  }
  if (mSession->mJoin(st) != XDI_SQL_SUCCESS) return nullptr;
  return mSession->mRun(mSql.c_str(), nIn, values.data(), st);
}

int32_t PgStmt::mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  return mSession->mEnded(mRunExecute(in, nIn, st));
}

int32_t PgStmt::mRunExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  PGresult *r = mRun(in, nIn, st);
  if (r == nullptr) return st->mCode;
  int64_t rows = mDml ? strtoll(PQcmdTuples(r), nullptr, 10) : 0;
  PQclear(r);
  return xdidialect::executed(mDml, rows, st);
}

int32_t PgStmt::mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  return mSession->mEnded(mRunOpen(in, nIn, st));
}

int32_t PgStmt::mRunOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) {
  // The rows are read at once, so that other statements can run while the cursor is open.
  PGresult *r = mRun(in, nIn, st);
  if (r == nullptr) return st->mCode;
  mResult = r;
  mNext = 0;
  return xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
}

// An integer column's text, with its range checked for the host variable.
bool pgInt(const char *t, XdiHvKind kind, int64_t lo, int64_t hi, int64_t *value) {
  if (t[0] == 't' || t[0] == 'f') {  // a boolean
    *value = t[0] == 't' ? 1 : 0;
    return t[1] == '\0' && *value >= lo && *value <= hi;
  }
  char *end = nullptr;
  errno = 0;
  if (strpbrk(t, ".eEnN") == nullptr) {
    if (kind == xdiHv_U64 && t[0] != '-') {
      unsigned long long u = strtoull(t, &end, 10);
      if (end == t || *end != '\0' || errno != 0) return false;
      *value = static_cast<int64_t>(u);  // the stored 64 bits
      return true;
    }
    long long v = strtoll(t, &end, 10);
    if (end == t || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    *value = v;
    return true;
  }
  double d = strtod(t, &end);
  if (end == t || *end != '\0') return false;
  if (kind == xdiHv_U64) {
    if (!(d >= 0 && d < 18446744073709551616.0)) return false;
    *value = static_cast<int64_t>(static_cast<uint64_t>(d));
    return true;
  }
  if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return false;
  *value = static_cast<int64_t>(d);
  return true;
}

int32_t PgStmt::mGetColumn(int col, const XdiHostVar &hv, XdiSqlStatus *st) {
  if (hv.mAddr == nullptr) return xdidialect::noAddress(col, st);
  const bool isNull = PQgetisnull(mResult, mNext, col) != 0;
  const char *t = PQgetvalue(mResult, mNext, col);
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
      ok = isNull || pgInt(t, hv.mKind, lo, hi, &v);
      if (ok) xdidialect::putInt(hv, v);
      break;
    }
    case xdiHv_F32:
    case xdiHv_F64: {
      double d = 0;
      if (!isNull) {
        char *end = nullptr;
        d = t[0] == 't' || t[0] == 'f' ? (t[0] == 't' ? 1 : 0) : strtod(t, &end);
        ok = end == nullptr || (end != t && *end == '\0');
      }
      if (ok && hv.mKind == xdiHv_F32) *static_cast<float *>(hv.mAddr) = static_cast<float>(d);
      if (ok && hv.mKind == xdiHv_F64) *static_cast<double *>(hv.mAddr) = d;
      break;
    }
    case xdiHv_Text:
    case xdiHv_VarChar: {
      int32_t code = xdidialect::outText(hv, col, t, PQgetlength(mResult, mNext, col), isNull, st);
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

int32_t PgStmt::mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) {
  return mSession->mEnded(mRunFetch(out, nOut, st));
}

int32_t PgStmt::mRunFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) {
  if (mSession->mCheck(st) != XDI_SQL_SUCCESS) return st->mCode;
  if (mResult == nullptr) return xdiSqlSetStatus(st, XDI_SQL_ERROR, "24000", "cursor is not open");
  if (mNext >= PQntuples(mResult)) {
    int fetched = mNext;
    mClose();
    return xdidialect::noMoreRows(fetched, st);
  }
  int32_t result = xdidialect::readRow(PQnfields(mResult), out, nOut, st,
                                       [this](int32_t col, const XdiHostVar &hv, XdiSqlStatus *s) {
                                         return mGetColumn(col, hv, s);
                                       });
  if (result == XDI_SQL_ERROR) {
    mClose();
    return result;
  }
  mNext++;
  st->mRows = mNext;
  return result;
}

class XdiPgDriver : public XdiSqlDriver {
 public:
  XdiPgDriver(const char *dbName, const char *sockDir) {
    snprintf(mDbName, sizeof(mDbName), "%s", dbName != nullptr ? dbName : "");
    snprintf(mSockDir, sizeof(mSockDir), "%s", sockDir != nullptr ? sockDir : "");
  }
  bool mIs(const char *dbName, const char *sockDir) const {
    return strcmp(mDbName, dbName != nullptr ? dbName : "") == 0 &&
           strcmp(mSockDir, sockDir != nullptr ? sockDir : "") == 0;
  }
  XdiSqlSession *mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) override;

 private:
  char mDbName[XDI_SQL_NAME_LEN];
  char mSockDir[256];
};

XdiSqlSession *XdiPgDriver::mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) {
  if (!xdidialect::plainHost(info.mHost)) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "08001", "invalid host name (%.63s)", info.mHost);
    return nullptr;
  }
  char host[320], port[16], timeout[16], options[160], app[96], userTimeout[16];
  if (mSockDir[0] != '\0')
    snprintf(host, sizeof(host), "%s/%s", mSockDir, info.mHost);
  else
    snprintf(host, sizeof(host), "%s", info.mHost);
  snprintf(port, sizeof(port), "%u", info.mPort);
  const uint32_t connSecs = info.mConnTimeout > 0 ? info.mConnTimeout : 2;
  snprintf(timeout, sizeof(timeout), "%u", connSecs);
  // TIMEOUT: the seconds a statement waits for a lock. The host name (a plain name) names the
  // session's replication state.
  snprintf(options, sizeof(options), "-c lock_timeout=%u -c qalm.host=%s", info.mTimeout * 1000,
           info.mHost);
  // The server's view of its sessions names the host each was opened for.
  snprintf(app, sizeof(app), "qalm-xdi %s", info.mHost);
  // Over TCP a server gone silent is found by the kernel as well: unacknowledged data and an
  // idle connection both end in a few seconds.
  snprintf(userTimeout, sizeof(userTimeout), "%u", pgUserTimeoutMs(info.mCallTimeoutMs));
  const char *keys[] = {"host",       "port",         "dbname",           "user",
                        "password",   "connect_timeout", "options",        "application_name",
                        "keepalives", "keepalives_idle", "keepalives_interval",
                        "keepalives_count", "tcp_user_timeout", nullptr};
  const char *values[] = {host,   port,    mDbName[0] != '\0' ? mDbName : info.mUser,
                          info.mUser, info.mPasswd, timeout,
                          options, app,    "1",
                          "5",    "1",     "3",
                          userTimeout, nullptr};
  // Started and driven here, so that the connect is held to its limits: each step waits at
  // most the call timeout, the whole at most CONNECTION_TIMEOUT.
  PGconn *conn = PQconnectStartParams(keys, values, 0);
  if (conn == nullptr) {
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY001", "out of memory");
    return nullptr;
  }
  const int64_t end = pgNowMs() + static_cast<int64_t>(connSecs) * 1000;
  PostgresPollingStatusType poll =
      PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  int64_t last = pgNowMs();
  // The bound that ran out, for the message: a step's, or the connect's in all.
  std::string late;
  while (poll != PGRES_POLLING_OK && poll != PGRES_POLLING_FAILED) {
    int64_t left = end - pgNowMs();
    const int64_t step = pgLeft(last, info.mCallTimeoutMs);
    const bool byStep = step >= 0 && step < left;
    if (byStep) left = step;
    if (left < 0) left = 0;
    if (!pgWaitSocket(conn, poll == PGRES_POLLING_READING ? POLLIN : POLLOUT, left)) {
      char why[64];
      if (byStep)
        snprintf(why, sizeof(why), "no answer from the server within %u ms", info.mCallTimeoutMs);
      else
        snprintf(why, sizeof(why), "not connected within %u s", connSecs);
      late = why;
      break;
    }
    poll = PQconnectPoll(conn);
    last = pgNowMs();
  }
  if (!late.empty() || PQstatus(conn) != CONNECTION_OK) {
    const std::string msg = !late.empty() ? late : pgMessage(PQerrorMessage(conn));
    // A refused login (28000) or a database the server does not have (3D000) is not a host that
    // is down: the start-up names it (libpq gives no SQLSTATE for a connect, only its text).
    const bool noDb = msg.find("database \"") != std::string::npos &&
                      msg.find("does not exist") != std::string::npos;
    const bool login = !noDb && (msg.find("authentication failed") != std::string::npos ||
                                 msg.find("does not exist") != std::string::npos ||
                                 msg.find("not permitted to log in") != std::string::npos);
    xdiSqlSetStatus(st, XDI_SQL_ERROR, noDb ? "3D000" : (login ? "28000" : "08001"),
                    "cannot connect (%s): %s", info.mHost, msg.c_str());
    PQfinish(conn);
    return nullptr;
  }
  // Sends never block the caller; mAwait waits for them within the call timeout.
  PQsetnonblocking(conn, 1);
  // The server's notices (an object that already exists...) are not written to standard error.
  PQsetNoticeProcessor(
      conn, [](void *, const char *) {}, nullptr);
  PgSession *s = new (std::nothrow) PgSession(conn, info.mCallTimeoutMs);
  if (s == nullptr) {
    PQfinish(conn);
    xdiSqlSetStatus(st, XDI_SQL_ERROR, "HY001", "out of memory");
    return nullptr;
  }
  // The catalogue, made when something of it is missing, by one connect at a time.
  PGresult *r = s->mRun(kCatalogueCheck, 0, nullptr, st);
  bool complete = r != nullptr && PQntuples(r) == 1 && strcmp(PQgetvalue(r, 0, 0), "t") == 0;
  if (r != nullptr) PQclear(r);
  if (r != nullptr && !complete) {
    std::string sql = std::string("BEGIN;") + kCatalogueLock + ";" + kCatalogue + "COMMIT;";
    r = s->mRunScript(sql.c_str(), st);
    if (r != nullptr) PQclear(r);
  }
  if (r == nullptr) {
    const std::string why = st->mMessage;
    xdiSqlSetStatus(st, XDI_SQL_ERROR, strcmp(st->mState, "08S01") == 0 ? "08001" : st->mState,
                    "cannot open the catalogue (%s): %s", info.mHost, why.c_str());
    delete s;
    return nullptr;
  }
  xdiSqlSetStatus(st, XDI_SQL_SUCCESS, "00000", "%s", "");
  return s;
}

}  // namespace

Boolean xdiPgAvailable() { return uTrue; }

XdiSqlDriver *xdiPgDriver(const char *dbName, const char *sockDir) {
  static std::vector<std::unique_ptr<XdiPgDriver> > drivers;
  if ((dbName != nullptr && strlen(dbName) >= XDI_SQL_NAME_LEN) ||
      (sockDir != nullptr && strlen(sockDir) >= 256))
    return nullptr;
  for (const auto &d : drivers)
    if (d->mIs(dbName, sockDir)) return d.get();
  drivers.emplace_back(new (std::nothrow) XdiPgDriver(dbName, sockDir));
  if (drivers.back() == nullptr) drivers.pop_back();
  return drivers.empty() ? nullptr : drivers.back().get();
}

#endif
