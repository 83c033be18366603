/*
 * Runs SQL text, row counts, table tests and transactions on connections that gXdiConn knows by
 * name, and shortens literals for operator log lines. An operation forms its text, looks up or
 * takes a connection name, notes it in pConnName, calls the xdiSql functions, and turns the status
 * they leave behind into a return code. A status that means a lost connection also closes it in
 * gXdiConn, so later calls on the main connection report a disconnect until a reconnect succeeds.
 * The statement buffers, sql_stmt, pConnName and gAutoCommitFlag are shared by the whole process
 * without a lock, so operations must not overlap. xdiAltibaseBegin must come before a commit or
 * rollback.
 */
#include "platform/Xdi/XdiAltibase.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Util/ULog.h"
#include "platform/Xdi/XdiSql.h"

#define XLOG(lev, ...) ULOG(LIBXDI, lev, __VA_ARGS__)

// The start value is non-zero, so the tests against 0 take it as autocommit on: a begin is
// accepted and a commit refused before the first connect has set the flag.
Boolean gAutoCommitFlag = static_cast<Boolean>(-1);
// The count functions build their statement here and read it again for the log after the run, so
// nothing may write to it in between.
char sql_stmt[XDI_SQL_STMT_LEN];

namespace {

// At 64 KiB apiece these texts are static rather than on the stack. Main and named calls have
// their own, so one kind does not overwrite the other's text.
char sMainExecBuf[XDI_SQL_STMT_LEN];
char sNamedExecBuf[XDI_SQL_STMT_LEN];
// The condition and its WHERE form need two buffers, because printing a buffer into itself is
// undefined.
char sMainCondBuf[XDI_SQL_STMT_LEN];
char sMainWhereBuf[XDI_SQL_STMT_LEN];
char sNamedCondBuf[XDI_SQL_STMT_LEN];
char sNamedWhereBuf[XDI_SQL_STMT_LEN];

// Formats into a statement buffer; a text that does not fit is refused, never cut.
__attribute__((format(printf, 3, 0))) bool sFormat(const char *fn, char *buf, const char *fmt,
                                                   va_list ap) {
  // The buffer is emptied on refusal, so the text of an earlier call cannot be taken for this
  // one's.
  if (fmt == nullptr) {
    XLOG(CRIT, "%s> NO SQL TEXT", fn);
    buf[0] = '\0';
    return false;
  }
  int n = vsnprintf(buf, XDI_SQL_STMT_LEN, fmt, ap);
  // vsnprintf returns the length the whole text needs without its terminator: 65535 still fits,
  // 65536 is refused. A cut statement could lose the end of its WHERE condition and reach more
  // rows than meant.
  if (n < 0 || n >= XDI_SQL_STMT_LEN) {
    XLOG(CRIT, "%s> SQL TOO LONG(%d): max(%d) refused", fn, n, XDI_SQL_STMT_LEN - 1);
    buf[0] = '\0';
    return false;
  }
  return true;
}

// The format attribute stands on a separate declaration because GCC does not accept it after the
// parameter list of a definition.
bool sPrint(const char *fn, char *buf, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool sPrint(const char *fn, char *buf, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool ok = sFormat(fn, buf, fmt, ap);
  va_end(ap);
  return ok;
}

// An operator's line of a failed statement: its shape, the text whole at a debug level.
struct Shown {
  // The text is held by value, so one log call can show a statement and a message side by side;
  // both temporaries live until that full expression ends.
  char text[kXdiShownLen];
};
Shown shown(const char *text, XdiShown kind = XdiShown::kMessage) {
  Shown s;
  xdiSqlShown(text, s.text, sizeof(s.text), kind);
  return s;
}
// As a statement, a double-quoted name ends at its own closing quote; as a message it would run on
// to the last quote of the text.
Shown shownSql(const char *sql) { return shown(sql, XdiShown::kStatement); }

// Class 08 of SQLSTATE is the connection exceptions: 08006 counts as lost, 42000 does not.
bool sLost(const XdiSqlStatus *st) { return strncmp(st->mState, "08", 2) == 0; }

// The end of an execute: success, no data, or an error that closes a lost connection.
XdiRtn sExecOutcome(const char *fn, const char *conn, const char *text, bool main) {
  // The status belongs to the latest database call, so no other xdiSql call may come between the
  // execute and this read.
  const XdiSqlStatus *st = xdiSqlGetStatus();
  if (st->mCode == XDI_SQL_SUCCESS) {
    XLOG(DEB1, "%s> EXEC SQL SUCCESS: SQL(%s) conn(%s)", fn, text, conn);
    return xdiRtn_SUCCESS;
  }
  // No data has its own return code and a debug line, so a caller can tell a statement that
  // touched no row from one that failed.
  if (st->mCode == XDI_SQL_NO_DATA) {
    XLOG(DEB1, "%s> EXEC SQL SQL_NO_DATA: SQL(%s) conn(%s) result(%d:%s)", fn, text, conn,
         st->mCode, st->mMessage);
    return xdiRtn_NO_DATA;
  }
  XLOG(CRIT, "%s> EXEC SQL ERROR: SQL(%s) conn(%s) result(%d:%s)", fn, shownSql(text).text, conn,
       st->mCode, shown(st->mMessage).text);
  XLOG(DEB1, "%s> EXEC SQL ERROR: SQL(%s) result(%s)", fn, text, st->mMessage);
  // Closing comes after the log lines, which still need the status. It clears the connection's
  // status in gXdiConn, so mGetDbConnName gives null for the main connection from then on.
  if (sLost(st)) {
    if (main)
      gXdiConn.mCloseDbConn();
    else
      gXdiConn.mCloseConn(conn);
    return xdiRtn_DISCONNECTED;
  }
  return xdiRtn_SQL_ERROR;
}

// Runs a finished text on the main connection. A connection marked down is reported at once;
// nothing here tries to reconnect.
XdiRtn sExecMain(const char *fn, const char *text) {
  XLOG(DEB1, "%s> SQL(%s)", fn, text);
  char *conn = gXdiConn.mGetDbConnName();
  // Set before the null test, so pConnName does not keep the name of an earlier connection when
  // the main one is down.
  pConnName = conn;
  if (conn == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR: SQL(%s)", fn, shownSql(text).text);
    return xdiRtn_DISCONNECTED;
  }
  // The mode is set again before the statement runs, so the connection follows gAutoCommitFlag
  // whatever it was left in; the start value -1 gives uTrue.
  xdiSqlSetAutocommit(conn, gAutoCommitFlag != 0 ? uTrue : uFalse);
  xdiSqlExecImmediate(conn, text);
  return sExecOutcome(fn, conn, text, true);
}

// Takes the name as the caller gives it: only null counts as missing here, and a name whose
// connection is down shows up as a failure of the execute.
XdiRtn sExecNamed(const char *fn, const char *conn, const char *text) {
  XLOG(DEB1, "%s> SQL(%s)", fn, text);
  pConnName = conn;
  if (conn == nullptr) {
    XLOG(MAJ, "%s> CONNECTION NOT EXIST ERROR: SQL(%s)", fn, shownSql(text).text);
    return xdiRtn_DISCONNECTED;
  }
  // The one flag: inside a transaction of the main connection this one runs without autocommit
  // as well.
  xdiSqlSetAutocommit(conn, gAutoCommitFlag != 0 ? uTrue : uFalse);
  xdiSqlExecImmediate(conn, text);
  return sExecOutcome(fn, conn, text, false);
}

// A builder that overflowed holds an incomplete statement, so it is turned away before a
// connection is touched.
bool sBuilt(const char *fn, const XdiString &sql) {
  if (sql.mIsOverflow()) {
    XLOG(CRIT, "%s> SQL TEXT OVERFLOW(%d): refused", fn, sql.mGetLen());
    return false;
  }
  return true;
}

// "SELECT COUNT(*) FROM table[_vcid][ WHERE cond]" into sql_stmt.
__attribute__((format(printf, 6, 0))) bool sCountText(const char *fn, char *condBuf, char *whereBuf,
                                                      const char *table, uint32_t vcid,
                                                      const char *qry, va_list ap) {
  // The condition is formatted first, since an empty result means no WHERE at all. Table T, vcid 3
  // and "A=%d" with 5 give "SELECT COUNT(*) FROM T_3 WHERE A=5"; the same with vcid 0 reads from
  // T.
  if (!sFormat(fn, condBuf, qry, ap)) return false;
  whereBuf[0] = '\0';
  // " WHERE " takes 7 characters, so a condition of more than 65528 is refused here although it
  // fitted its own buffer.
  if (condBuf[0] != '\0' && !sPrint(fn, whereBuf, " WHERE %s", condBuf)) return false;
  const char *t = table != nullptr ? table : "";
  if (vcid != 0) return sPrint(fn, sql_stmt, "SELECT COUNT(*) FROM %s_%u%s", t, vcid, whereBuf);
  return sPrint(fn, sql_stmt, "SELECT COUNT(*) FROM %s%s", t, whereBuf);
}

// Prepare, declare, open and fetch one 32-bit count; the first failing step decides.
int32_t sCountRun(const char *conn, const char *stmtName, const char *cursor, int32_t *count) {
  // The fetch writes through this pointer into the caller's count, which the callers set to 0
  // beforehand.
  XdiHostVar out = xdiHv(count, xdiHvDir_Out);
  // After a failure the remaining steps are skipped, so the status still describes the step that
  // failed. The callers rely on that: they read the status and not the returned code.
  int32_t code = xdiSqlPrepare(conn, stmtName, sql_stmt);
  if (code == XDI_SQL_SUCCESS) code = xdiSqlDeclareCursor(conn, cursor, stmtName);
  if (code == XDI_SQL_SUCCESS) code = xdiSqlOpen(conn, cursor, nullptr, 0);
  if (code == XDI_SQL_SUCCESS) code = xdiSqlFetch(conn, cursor, &out, 1);
  return code;
}

// Errors come back negated, which keeps them apart from a count, where 0 is a valid answer. The
// status is handed in as the caller's copy because the cursor has been closed since.
int32_t sCountOutcome(const char *fn, const char *conn, const XdiSqlStatus &st, bool main,
                      int32_t count) {
  if (st.mCode == XDI_SQL_SUCCESS) {
    XLOG(DEB1, "%s> EXEC SQL SUCCESS: SQL(%s) conn(%s)", fn, sql_stmt, conn);
    return count;
  }
  if (main)
    XLOG(CRIT, "%s> EXEC SQL ERROR & CLOSE CUR_COUNT: SQL(%s) conn(%s) result(%d:%s)", fn,
         shownSql(sql_stmt).text, conn, st.mCode, shown(st.mMessage).text);
  else
    XLOG(CRIT, "%s> EXEC SQL ERROR: SQL(%s) conn(%s) result(%d:%s)", fn, shownSql(sql_stmt).text,
         conn, st.mCode, shown(st.mMessage).text);
  XLOG(DEB1, "%s> EXEC SQL ERROR: SQL(%s) result(%s)", fn, sql_stmt, st.mMessage);
  if (sLost(&st)) {
    // Closing by name serves the main connection too: mCloseConn recognises its name and goes to
    // mCloseDbConn.
    gXdiConn.mCloseConn(conn);
    return -xdiRtn_DISCONNECTED;
  }
  return -xdiRtn_SQL_ERROR;
}

// Outcome of a single-row query.
struct QueryResult {
  // When this is false, mRtn is what the caller returns as it stands.
  bool mOk;
  XdiRtn mRtn;
};

// Anything but success is an error here, no data included, unlike in sExecOutcome: the queries
// that use it expect one row. The caller's word for the result goes into the log line.
QueryResult sQueryOutcome(const char *fn, const char *conn, const char *errWord) {
  const XdiSqlStatus *st = xdiSqlGetStatus();
  if (st->mCode == XDI_SQL_SUCCESS) return {true, xdiRtn_SUCCESS};
  XLOG(CRIT, "%s> EXEC SQL ERROR: conn(%s) %s(%d:%s)", fn, conn, errWord, st->mCode,
       shown(st->mMessage).text);
  XLOG(DEB1, "%s> EXEC SQL ERROR: %s(%s)", fn, errWord, st->mMessage);
  if (sLost(st)) {
    gXdiConn.mCloseConn(conn);
    return {false, xdiRtn_DISCONNECTED};
  }
  return {false, xdiRtn_SQL_ERROR};
}

// The table is looked up together with its owner, so a table of the same name under another
// account does not count. The markers take the table name first, then the user.
const char kExistSql[] =
    "SELECT COUNT(*)             FROM SYSTEM_.SYS_TABLES_ A, SYSTEM_.SYS_USERS_ B WHERE "
    "A.TABLE_NAME = ?  AND B.USER_NAME = ?  AND A.USER_ID = B.USER_ID";

// With main set, the conn argument is replaced by the main connection's name; otherwise the caller
// must have made sure that it is not null.
XdiRtn sExist(const char *fn, const char *conn, bool main, const char *table, uint32_t vcid) {
  // 40 characters and the terminator. The suffix counts: with vcid 12, "_12" leaves 37 for the
  // table's own name.
  char name[41];
  const char *t = table != nullptr ? table : "";
  int n = vcid != 0 ? snprintf(name, sizeof(name), "%s_%u", t, vcid)
                    : snprintf(name, sizeof(name), "%s", t);
  // A cut name might match a different table and give a wrong answer, so it is refused.
  if (n < 0 || n >= static_cast<int>(sizeof(name))) {
    XLOG(CRIT, "%s> TABLE NAME TOO LONG(%d): max(%d)", fn, n, static_cast<int>(sizeof(name)) - 1);
    return xdiRtn_INVALID_VALUE;
  }
  char user[XDI_PARAM_LEN];
  snprintf(user, sizeof(user), "%s", gXdiConn.mConnScfg.mUserId);
  // Without a user account there is no owner to search for, and the call ends before it asks for a
  // connection.
  if (user[0] == '\0') return xdiRtn_INVALID_VALUE;
  if (main) {
    conn = gXdiConn.mGetDbConnName();
    pConnName = conn;
    if (conn == nullptr) {
      XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR", fn);
      return xdiRtn_DISCONNECTED;
    }
  }
  int32_t count = 0;
  // The host variables point at the local arrays, and their order must follow the markers in
  // kExistSql.
  XdiHostVar in[2] = {xdiHvText(name, sizeof(name), xdiHvDir_In),
                      xdiHvText(user, sizeof(user), xdiHvDir_In)};
  XdiHostVar out = xdiHv(&count, xdiHvDir_Out);
  xdiSqlSelectOne(conn, kExistSql, in, 2, &out, 1);
  QueryResult r = sQueryOutcome(fn, conn, "result");
  if (!r.mOk) return r.mRtn;
  XLOG(DEB1,
       "%s> EXEC SQL SUCCESS: conn(%s) SELECT COUNT(*) INTO :s_cnt(%d) FROM SYSTEM_.SYS_TABLES_ "
       "A, SYSTEM_.SYS_USERS_ B WHERE A.TABLE_NAME = '%s' AND B.USER_NAME = '%s' AND A.USER_ID = "
       "B.USER_ID",
       fn, conn, count, name, user);
  return count == 0 ? xdiRtn_NOT_EXIST : xdiRtn_EXIST;
}

// Commit or rollback of the main connection's transaction.
XdiRtn sEnd(const char *fn, bool commit) {
  // A flag other than 0 means no transaction is open, so there is nothing to end. The connection
  // and the flag are left as they were.
  if (gAutoCommitFlag != 0) {
    if (commit)
      XLOG(MAJ, "%s> TRANSACTION COMMIT ERROR: EXPECTED BEGIN AUTOCOMMIT(%d)", fn, gAutoCommitFlag);
    else
      XLOG(WARN, "%s> TRANSACTION ROLLBACK ERROR: EXPECTED BEGIN AUTOCOMMIT(%d)", fn,
           gAutoCommitFlag);
    return xdiRtn_INVALID_VALUE;
  }
  char *conn = gXdiConn.mGetDbConnName();
  pConnName = conn;
  if (conn == nullptr) {
    // The transaction went with its connection. Were the flag left at 0, xdiAltibaseBegin would
    // refuse until a new connect turned it on.
    gAutoCommitFlag = uTrue;
    XLOG(MAJ, "%s> CONNECTION NOT EXIST ERROR: AUTOCOMMIT(%d)", fn, gAutoCommitFlag);
    return xdiRtn_DISCONNECTED;
  }
  int32_t code = commit ? xdiSqlCommit(conn) : xdiSqlRollback(conn);
  if (code != XDI_SQL_SUCCESS) {
    // A failed commit or rollback also ends the transaction for this layer: the caller starts
    // again with xdiAltibaseBegin instead of repeating the call.
    gAutoCommitFlag = uTrue;
    XdiSqlStatus st = *xdiSqlGetStatus();
    if (commit)
      XLOG(CRIT, "%s> EXEC SQL COMMIT ERROR: conn(%s) ressult(%d:%s) AUTOCOMMIT(%d)", fn, conn,
           st.mCode, shown(st.mMessage).text, gAutoCommitFlag);
    else
      XLOG(CRIT, "%s> EXEC SQL ROLLBACK ERROR: conn(%s) result(%d:%s) AUTOCOMMIT(%d)", fn, conn,
           st.mCode, shown(st.mMessage).text, gAutoCommitFlag);
    XLOG(DEB1, "%s> EXEC SQL %s ERROR: result(%s)", fn, commit ? "COMMIT" : "ROLLBACK",
         st.mMessage);
    if (sLost(&st)) {
      gXdiConn.mCloseDbConn();
      return xdiRtn_DISCONNECTED;
    }
    return xdiRtn_SQL_ERROR;
  }
  // The connection and the flag go back to autocommit together, since later executes take their
  // mode from the flag.
  xdiSqlSetAutocommit(conn, uTrue);
  gAutoCommitFlag = uTrue;
  if (commit)
    XLOG(DEB1, "%s> EXEC SQL COMMIT SUCCESS: conn(%s) AUTOCOMMIT(%d)", fn, conn, gAutoCommitFlag);
  else
    XLOG(DEB1, "%s> EXEC SQL ROLLBACK SUCCESS: conn(%s) AUTOCOMMIT(%d)", fn, conn, gAutoCommitFlag);
  return xdiRtn_SUCCESS;
}

}  // namespace

// The text is a printf format, so a percent sign meant for SQL is written twice. If the argument
// after the format is a char pointer, the compiler picks the overload with connName, an exact
// match being better than the ellipsis; a first value here can therefore not be a string.
XdiRtn xdiAltibaseSQLExecute(const char *qry, ...) {
  static const char *fn = "xdiAltibaseSQLExecute";
  va_list ap;
  va_start(ap, qry);
  bool ok = sFormat(fn, sMainExecBuf, qry, ap);
  va_end(ap);
  if (!ok) return xdiRtn_SQL_ERROR;
  return sExecMain(fn, sMainExecBuf);
}

XdiRtn xdiAltibaseSQLExecute(const char *connName, const char *qry, ...) {
  static const char *fn = "xdiAltibaseSQLExecute";
  va_list ap;
  va_start(ap, qry);
  bool ok = sFormat(fn, sNamedExecBuf, qry, ap);
  va_end(ap);
  if (!ok) return xdiRtn_SQL_ERROR;
  return sExecNamed(fn, connName, sNamedExecBuf);
}

// The built text reaches the database without formatting, so percent signs in its values have no
// special meaning.
XdiRtn xdiAltibaseSQLExecute(const XdiString &sql) {
  static const char *fn = "xdiAltibaseSQLExecute";
  if (!sBuilt(fn, sql)) return xdiRtn_SQL_ERROR;
  return sExecMain(fn, sql.mGet());
}

XdiRtn xdiAltibaseSQLExecute(const char *connName, const XdiString &sql) {
  static const char *fn = "xdiAltibaseSQLExecute";
  if (!sBuilt(fn, sql)) return xdiRtn_SQL_ERROR;
  return sExecNamed(fn, connName, sql.mGet());
}

// A negative result is an error code and must be tested before the value is used as a number of
// rows. The text is built before the connection is looked up, so a missing connection can be
// logged with its statement.
int32_t xdiAltibaseGetCount(const char *tablename, uint32_t vcid, const char *qry, ...) {
  static const char *fn = "xdiAltibaseGetCount";
  va_list ap;
  va_start(ap, qry);
  bool ok = sCountText(fn, sMainCondBuf, sMainWhereBuf, tablename, vcid, qry, ap);
  va_end(ap);
  if (!ok) return -xdiRtn_SQL_ERROR;
  char *conn = gXdiConn.mGetDbConnName();
  pConnName = conn;
  if (conn == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR: SQL(%s)", fn, shownSql(sql_stmt).text);
    return -xdiRtn_DISCONNECTED;
  }
  XLOG(DEB1, "%s> SQL(%s)", fn, sql_stmt);
  int32_t count = 0;
  // The returned code is dropped, as the status read next says the same.
  sCountRun(conn, "STMT_COUNT", "CUR_COUNT", &count);
  // A copy, because closing the cursor is another database call and may replace the status. The
  // cursor is closed after a failure as well, so its name is free for the next count.
  XdiSqlStatus st = *xdiSqlGetStatus();
  xdiSqlClose(conn, "CUR_COUNT");
  return sCountOutcome(fn, conn, st, true, count);
}

int32_t xdiAltibaseGetCount(const char *connName, const char *tablename, uint32_t vcid,
                            const char *qry, ...) {
  static const char *fn = "xdiAltibaseGetCount";
  va_list ap;
  va_start(ap, qry);
  bool ok = sCountText(fn, sNamedCondBuf, sNamedWhereBuf, tablename, vcid, qry, ap);
  va_end(ap);
  if (!ok) return -xdiRtn_SQL_ERROR;
  pConnName = connName;
  if (connName == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR: SQL(%s)", fn, shownSql(sql_stmt).text);
    return -xdiRtn_DISCONNECTED;
  }
  XLOG(DEB1, "%s> SQL(%s)", fn, sql_stmt);
  int32_t count = 0;
  sCountRun(connName, "S", "C", &count);
  // Copied before the close for the same reason as on the main connection: the outcome must be the
  // count's, not the close's.
  XdiSqlStatus st = *xdiSqlGetStatus();
  // Closed as well, so that no read stays open on the connection until the next count.
  xdiSqlClose(connName, "C");
  return sCountOutcome(fn, connName, st, false, count);
}

// Null is passed for the name because sExist looks up the main connection itself when its main
// argument is true.
XdiRtn xdiAltibaseExistTable(const char *tablename, uint32_t vcid) {
  return sExist("xdiAltibaseExistTable", nullptr, true, tablename, vcid);
}

XdiRtn xdiAltibaseExistTable(const char *connName, const char *tableName, uint32_t vcid) {
  static const char *fn = "xdiAltibaseExistTable";
  pConnName = connName;
  if (connName == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR", fn);
    return xdiRtn_DISCONNECTED;
  }
  return sExist(fn, connName, false, tableName, vcid);
}

// The same test on the main connection with a log line of its own; the result is passed on
// unchanged.
XdiRtn xdiAltibaseExistRepTable(const char *tableName, uint32_t vcid) {
  static const char *fn = "xdiAltibaseExistRepTable";
  XdiRtn rtn = xdiAltibaseExistTable(tableName, vcid);
  if (rtn == xdiRtn_EXIST)
    XLOG(DEB0, "%s> tableName(%s) vcid(%u) exist", fn, tableName, vcid);
  else
    XLOG(DEB0, "%s> xdiAltibaseExistTable result(%d): tableName(%s) vcid(%u)", fn, rtn,
         tableName != nullptr ? tableName : "", vcid);
  return rtn;
}

// A health probe: success means the server answered a whole query, while the number it returns is
// not judged. If the probe finds the connection lost, sQueryOutcome closes it, so a following
// reconnect really opens a new one.
XdiRtn xdiAltibaseNormal() {
  static const char *fn = "xdiAltibaseNormal";
  char *conn = gXdiConn.mGetDbConnName();
  pConnName = conn;
  if (conn == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR", fn);
    return xdiRtn_DISCONNECTED;
  }
  int32_t count = 0;
  XdiHostVar out = xdiHv(&count, xdiHvDir_Out);
  xdiSqlSelectOne(conn, "SELECT COUNT(*)             FROM DUAL", nullptr, 0, &out, 1);
  QueryResult r = sQueryOutcome(fn, conn, "reslt");
  if (!r.mOk) return r.mRtn;
  XLOG(DEB1, "%s> EXEC SQL SUCCESS: conn(%s) SELECT COUNT(*) INTO :s_cnt(%d) FROM DUAL", fn, conn,
       count);
  return xdiRtn_SUCCESS;
}

XdiRtn xdiAltibaseDbSgntr(char *dbSgntr) {
  static const char *fn = "xdiAltibaseDbSgntr";
  char *conn = gXdiConn.mGetDbConnName();
  pConnName = conn;
  if (conn == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR", fn);
    return xdiRtn_DISCONNECTED;
  }
  // One octet more than the longest signature, so the local text has room for its terminator even
  // at 512.
  char sgntr[XDI_DB_SGNTR_LEN + 1];
  sgntr[0] = '\0';
  XdiHostVar out = xdiHvText(sgntr, sizeof(sgntr), xdiHvDir_Out);
  xdiSqlSelectOne(conn, "SELECT DB_SIGNATURE                 FROM V$DATABASE", nullptr, 0, &out, 1);
  QueryResult r = sQueryOutcome(fn, conn, "reslt");
  if (!r.mOk) return r.mRtn;
  // A null dbSgntr is allowed: the query still runs and its result goes to the log.
  if (dbSgntr != nullptr) {
    size_t n = strlen(sgntr);
    // A signature of 10 characters copies 11 octets with its terminator; one of 512 copies 512 and
    // no terminator. The caller's buffer must hold 512 octets and must not be read as a string
    // without a bound.
    memcpy(dbSgntr, sgntr, n < XDI_DB_SGNTR_LEN ? n + 1 : XDI_DB_SGNTR_LEN);
  }
  XLOG(DEB1,
       "%s> EXEC SQL SUCCESS: conn(%s) SELECT DB_SIGNATURE INTO :s_dbSgntr(%s) FROM V$DATABASE", fn,
       conn, sgntr);
  return xdiRtn_SUCCESS;
}

// Opens a transaction by turning autocommit off; the statements that follow belong to it until a
// commit or rollback. Transactions do not nest: a second begin is refused and the open one goes
// on.
XdiRtn xdiAltibaseBegin() {
  static const char *fn = "xdiAltibaseBegin";
  if (gAutoCommitFlag == 0) {
    XLOG(MAJ, "%s> TRANSACTION BEGIN ERROR: EXPECTED COMMIT OR ROLLBACK AUTOCOMMIT(%d)", fn,
         gAutoCommitFlag);
    return xdiRtn_INVALID_VALUE;
  }
  char *conn = gXdiConn.mGetDbConnName();
  pConnName = conn;
  if (conn == nullptr) {
    XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR", fn);
    return xdiRtn_DISCONNECTED;
  }
  // The flag changes after the connection is known to exist, so a refused begin leaves autocommit
  // on.
  xdiSqlSetAutocommit(conn, uFalse);
  gAutoCommitFlag = uFalse;
  return xdiRtn_SUCCESS;
}

XdiRtn xdiAltibaseCommit() { return sEnd("xdiAltibaseCommit", true); }

XdiRtn xdiAltibaseRollback() { return sEnd("xdiAltibaseRollback", false); }

// The setting belongs to the database session, so it has to be made again after a reconnect.
XdiRtn xdiAltibaseSetQueryTimeout(uint32_t timeout) {
  static const char *fn = "xdiAltibaseSetQueryTimeout";
  char *conn = gXdiConn.mGetDbConnName();
  if (conn == nullptr) {
    XLOG(MAJ, "%s> CONNECTION NOT EXIST ERROR: QUERY_TIMEOUT(%d)", fn, static_cast<int>(timeout));
    return xdiRtn_DISCONNECTED;
  }
  // Passing conn first selects the overload for a named connection, which here is the main one.
  XdiRtn rtn = xdiAltibaseSQLExecute(conn, "ALTER SESSION SET QUERY_TIMEOUT = %d",
                                     static_cast<int>(timeout));
  if (rtn != xdiRtn_SUCCESS)
    XLOG(CRIT, "%s> EXEC SQL ALTER SESSION QUERY_TIMEOUT. ERROR: xdiRtn(%d) timeout(%d)", fn, rtn,
         static_cast<int>(timeout));
  else
    XLOG(DEB1, "%s> EXEC SQL ALTER SESSION QUERY_TIMEOUT SUCCESS: xdiRtn(%d) timeout(%d)", fn, rtn,
         static_cast<int>(timeout));
  return rtn;
}

// Both texts appear twice: shortened at the level operators see, and whole at the debug level.
void xdiSqlFailLines(const char *fn, const XdiSqlStatus *st, const char *sql) {
  ULOG(APP, MAJ, "%s> FAIL: [%d:%s] str(%s) SQL(%s)", fn, st->mCode, st->mState,
       shown(st->mMessage).text, shownSql(sql).text);
  ULOG(APP, DEB0, "%s> FAIL: str(%s) SQL(%s)", fn, st->mMessage, sql);
}

namespace {

// What xdiSqlShown writes: out cut to outLen octets, its terminator kept.
struct ShownOut {
  char *out;
  // Must be at least 1, or the subtraction in put would wrap; xdiSqlShown turns 0 away before it
  // makes this object.
  size_t outLen;
  // Octets written so far, at most outLen - 1, which leaves the last place for the terminator.
  size_t n = 0;
  void put(const char *p, size_t k) {
    // With outLen 320 and n at 317, a piece of 5 is cut to 2. Once the text is full, further
    // pieces copy nothing.
    if (k > outLen - 1 - n) k = outLen - 1 - n;
    memcpy(out + n, p, k);
    n += k;
  }
  // A literal of k octets as its length between its own delimiters: '#12'.
  void length(char open, size_t k, char close) {
    // Just enough for the longest case: two delimiters, '#', the 20 digits of a 64-bit length and
    // the terminator make 24.
    char buf[24];
    const int w = snprintf(buf, sizeof(buf), "%c#%zu%c", open, k, close);
    put(buf, static_cast<size_t>(w));
  }
};

// The start of the text travels with the reader, so that it can look at the character before p
// without leaving the text.
struct SqlText {
  const char *start;
  XdiShown kind;
  // Whether p stands inside a word (a name's "e'" or "x$" opens nothing).
  bool inWord(const char *p) const {
    // The cast is needed because isalnum is undefined for negative values, which octets above 127
    // can be in a plain char.
    return p > start && (isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
  }
};

// Each reader takes the literal of its form at p, writes it as its length, and returns where the
// text goes on; nullptr when no literal of its form begins at p.
using SqlReader = const char *(*)(const SqlText &s, const char *p, ShownOut &o);

// A string with backslash escapes (E'..'): a '\'' inside does not close it.
const char *escapeString(const SqlText &s, const char *p, ShownOut &o) {
  if ((*p != 'E' && *p != 'e') || p[1] != '\'' || s.inWord(p)) return nullptr;
  const char *q = p + 2;
  size_t k = 0;
  while (*q != '\0' && !(*q == '\'' && q[1] != '\'')) {
    // A backslash pair or a doubled quote is two octets but counts as one: E'a\'b' becomes E'#3'.
    // A backslash as the very last octet moves on by one, so the scan does not pass the
    // terminator.
    q += (*q == '\\' || *q == '\'') && q[1] != '\0' ? 2 : 1;
    k++;
  }
  o.put("E", 1);
  o.length('\'', k, '\'');
  return *q == '\'' ? q + 1 : q;
}

// A dollar quote ($$...$$ or $tag$...$tag$): it runs to its own closing tag.
const char *dollarQuote(const SqlText &s, const char *p, ShownOut &o) {
  // A digit after the dollar sign makes it a parameter such as $1, which stays readable.
  if (*p != '$' || s.inWord(p) || isdigit(static_cast<unsigned char>(p[1]))) return nullptr;
  const char *t = p + 1;
  while (isalnum(static_cast<unsigned char>(*t)) || *t == '_') t++;
  if (*t != '$') return nullptr;
  // The tag includes both its dollar signs and stays visible: $a$xyz$a$ becomes $a$#3$a$.
  const std::string tag(p, static_cast<size_t>(t + 1 - p));
  const char *close = strstr(t + 1, tag.c_str());
  // Without a closing tag the literal takes the rest of the text, so a statement cut in the middle
  // does not show its value.
  const char *q = close != nullptr ? close : t + 1 + strlen(t + 1);
  char buf[24];
  const int w = snprintf(buf, sizeof(buf), "#%zu", static_cast<size_t>(q - t - 1));
  o.put(tag.data(), tag.size());
  o.put(buf, static_cast<size_t>(w));
  o.put(tag.data(), tag.size());
  return close != nullptr ? close + tag.size() : q;
}

// A value a server quotes back in a message ("at or near \"..\"", "relation \"..\"") is written as
// it stands, a quote inside it not doubled: it runs to the message's last quote (one line), or to
// its end; a key's value after it ("... \"pk\" DETAIL: Key (c)=(\"A\" <sip:..>)") may hold that
// last quote: the text then runs to the value's own end, its last ')', or the message's.
const char *messageQuote(const SqlText &s, const char *p, ShownOut &o) {
  if (*p != '"' || s.kind != XdiShown::kMessage) return nullptr;
  const char *last = strrchr(p + 1, '"');
  const char *key = strstr(p + 1, "=(");
  // The last quote lies behind a "=(", so it may be part of the key's value. In "pk" Key (c)=("A"
  // B) the last ')' follows the last quote, so the value ends there and the whole is written as
  // "#18". With no ')' at all it runs to the end of the message.
  if (last != nullptr && key != nullptr && key < last) {
    const char *paren = strrchr(key + 2, ')');
    last = paren != nullptr && paren < last ? last : paren;
  }
  const size_t k = last != nullptr ? static_cast<size_t>(last - p - 1) : strlen(p + 1);
  o.length('"', k, '"');
  return p + 1 + k + (last != nullptr ? 1 : 0);
}

// A string literal, or a statement's quoted name: a doubled quote inside it.
const char *quoted(const SqlText &, const char *p, ShownOut &o) {
  if (*p != '\'' && *p != '"') return nullptr;
  const char quote = *p;
  const char *q = p + 1;
  size_t k = 0;
  while (*q != '\0' && !(*q == quote && q[1] != quote)) {
    // Inside the loop a quote can only be the first of a doubled pair, so both are skipped and
    // counted as one: 'it''s' becomes '#4'.
    q += *q == quote ? 2 : 1;
    k++;
  }
  o.length(quote, k, quote);
  return *q == quote ? q + 1 : q;
}

// A key's value after "=(" may hold ')': it runs to the last one.
const char *keyValue(const SqlText &, const char *p, ShownOut &o) {
  if (*p != '=' || p[1] != '(') return nullptr;
  // Taking the last ')' rather than the first may take in more than the value but does not leave
  // its tail readable: =(a)b) becomes =(#3).
  const char *last = strrchr(p + 2, ')');
  const char *q = last != nullptr ? last : p + 2 + strlen(p + 2);
  o.put("=", 1);
  o.length('(', static_cast<size_t>(q - p - 2), ')');
  return *q == ')' ? q + 1 : q;
}

// In this order: a message's double quote before a statement's.
constexpr SqlReader kSqlReaders[] = {escapeString, dollarQuote, messageQuote, quoted, keyValue};

}  // namespace

// Goes through the text once from left to right. At each position the first reader that accepts
// takes its whole literal; if none does, one octet is copied.
const char *xdiSqlShown(const char *text, char *out, size_t outLen, XdiShown kind) {
  // An outLen of 0 would make outLen - 1 wrap to a huge number, so it is answered before the
  // subtraction.
  if (out == nullptr || outLen == 0) return "";
  ShownOut o{out, outLen};
  const SqlText s{text != nullptr ? text : "", kind};
  for (const char *p = s.start; *p != '\0' && o.n < outLen - 1;) {
    const char *next = nullptr;
    // A reader that returns nullptr must not have written to o, since the next one is tried at the
    // same place. One that accepts must return a position after p, or the loop would not advance.
    for (SqlReader read : kSqlReaders)
      if ((next = read(s, p, o)) != nullptr) break;
    if (next == nullptr) o.put(p, 1);
    p = next != nullptr ? next : p + 1;
  }
  out[o.n] = '\0';
  return out;
}
