// The embedded-SQL runtime under the database access layer: named connections, statements run
// at once or prepared, cursors, single-row selects, host variables, transactions, and after
// every call the completion area (code, SQLSTATE, message, rows). The database behind a
// connection is reached through a driver; the default driver keeps each database in an SQLite
// file (XdiSqlite.h), and the scripted driver (XdiScriptDriver.h) plays a database for tests.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"

// Completion codes.
constexpr int32_t XDI_SQL_SUCCESS = 0;
constexpr int32_t XDI_SQL_SUCCESS_WITH_INFO = 1;  // done, with a warning (a text cut short)
constexpr int32_t XDI_SQL_NO_DATA = 100;          // no row, also an UPDATE or DELETE of no row
constexpr int32_t XDI_SQL_ERROR = -1;

constexpr int32_t XDI_SQL_NAME_LEN = 64;  // connection, statement and cursor names, NUL included

// Completion area of the last call.
struct XdiSqlStatus {
  int32_t mCode;       // one of the completion codes
  char mState[6];      // SQLSTATE; class "08": the connection is lost or was never there
  char mMessage[512];  // the database's message text, empty on success
  int64_t mRows;       // rows changed by an execute; rows fetched so far by a cursor
};

// Host variables: a program variable that passes one value in or out of a statement.
enum XdiHvKind : int32_t {
  xdiHv_I16 = 0,
  xdiHv_U16 = 1,
  xdiHv_I32 = 2,
  xdiHv_U32 = 3,
  xdiHv_I64 = 4,
  xdiHv_U64 = 5,  // stored as the same 64 bits in a signed integer, so every value round-trips
  xdiHv_F32 = 6,
  xdiHv_F64 = 7,
  xdiHv_Text = 8,     // NUL-terminated character array of mMaxLen bytes
  xdiHv_VarChar = 9,  // character array of mMaxLen bytes with its length in *mLen
};

enum XdiHvDir : int32_t { xdiHvDir_In = 0, xdiHvDir_Out = 1 };

struct XdiHostVar {
  XdiHvKind mKind;
  void *mAddr;
  int32_t mMaxLen;  // texts: bytes of the array, the terminating NUL included
  int32_t *mLen;    // texts: length; on output -1 for a NULL value. Optional for xdiHv_Text.
  XdiHvDir mDir;
};

// A variable-length character host variable: the length, then the characters.
template <int N>
struct XdiVarChar {
  int32_t len;
  char arr[N];
};

inline XdiHostVar xdiHv(int16_t *v, XdiHvDir d) { return {xdiHv_I16, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(uint16_t *v, XdiHvDir d) { return {xdiHv_U16, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(int32_t *v, XdiHvDir d) { return {xdiHv_I32, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(uint32_t *v, XdiHvDir d) { return {xdiHv_U32, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(int64_t *v, XdiHvDir d) { return {xdiHv_I64, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(uint64_t *v, XdiHvDir d) { return {xdiHv_U64, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(float *v, XdiHvDir d) { return {xdiHv_F32, v, 0, nullptr, d}; }
inline XdiHostVar xdiHv(double *v, XdiHvDir d) { return {xdiHv_F64, v, 0, nullptr, d}; }
inline XdiHostVar xdiHvText(char *arr, int32_t size, XdiHvDir d) {
  return {xdiHv_Text, arr, size, nullptr, d};
}
template <int N>
inline XdiHostVar xdiHv(XdiVarChar<N> *v, XdiHvDir d) {
  return {xdiHv_VarChar, v->arr, N, &v->len, d};
}

// What a connect asks for, from the option text "KEY=VALUE;...".
struct XdiSqlConnInfo {
  char mHost[XDI_SQL_NAME_LEN];  // DSN
  uint32_t mPort;                // PORT_NO
  uint32_t mConnType;            // CONNTYPE
  uint32_t mTimeout;             // TIMEOUT, seconds a statement waits for a lock
  uint32_t mConnTimeout;         // CONNECTION_TIMEOUT, seconds
  // CALL_TIMEOUT, milliseconds (0: none): the longest any call waits without a word from the
  // database; past it the call fails as a lost connection (08S01) and the session is done.
  uint32_t mCallTimeoutMs;
  char mUser[XDI_SQL_NAME_LEN];
  char mPasswd[XDI_SQL_NAME_LEN];
};

// Driver interface. A session is one connection to a database; a statement belongs to its
// session and is deleted before it. Every call fills st and returns st->mCode.
class XdiSqlStmt {
 public:
  virtual ~XdiSqlStmt() {}
  // Runs the statement to its end with the input values.
  virtual int32_t mExecute(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) = 0;
  // Starts the statement as a query; its rows come from mFetch.
  virtual int32_t mOpen(const XdiHostVar *in, int32_t nIn, XdiSqlStatus *st) = 0;
  // The next row into the output variables; XDI_SQL_NO_DATA after the last, which closes.
  virtual int32_t mFetch(const XdiHostVar *out, int32_t nOut, XdiSqlStatus *st) = 0;
  virtual void mClose() = 0;
};

class XdiSqlSession {
 public:
  virtual ~XdiSqlSession() {}  // disconnects; an open transaction is rolled back
  virtual int32_t mExecImmediate(const char *text, XdiSqlStatus *st) = 0;
  // A prepared statement, or null with st telling why.
  virtual XdiSqlStmt *mPrepare(const char *text, XdiSqlStatus *st) = 0;
  // Off: statements join a transaction that lasts until commit or rollback. On: each statement
  // is its own transaction; switching on commits an open one.
  virtual int32_t mSetAutocommit(Boolean on, XdiSqlStatus *st) = 0;
  virtual int32_t mCommit(XdiSqlStatus *st) = 0;
  virtual int32_t mRollback(XdiSqlStatus *st) = 0;
  // The connect's CALL_TIMEOUT replaced for the session's later calls (0: none).
  virtual void mSetCallTimeout(uint32_t ms) { (void)ms; }
};

class XdiSqlDriver {
 public:
  virtual ~XdiSqlDriver() {}
  // A new session, or null with st telling why (class "08" when the host cannot be reached).
  virtual XdiSqlSession *mConnect(const XdiSqlConnInfo &info, XdiSqlStatus *st) = 0;
};

// Fills a completion area; the message is formatted and cut to fit.
int32_t xdiSqlSetStatus(XdiSqlStatus *st, int32_t code, const char *state, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The driver of later connects (null: the default SQLite driver). Connections keep the driver
// they were made with.
void xdiSqlSetDriver(XdiSqlDriver *driver);
XdiSqlDriver *xdiSqlGetDriver();

// Completion area of the last call of this runtime.
const XdiSqlStatus *xdiSqlGetStatus();

// Every call names its connection and returns the completion code. A name that is not
// connected gives SQLSTATE 08003; a statement or cursor name never prepared or declared gives
// 26000 or 34000.
int32_t xdiSqlConnect(const char *conn, const char *user, const char *passwd, const char *option);
int32_t xdiSqlDisconnect(const char *conn);
// The connection's later calls wait at most ms without a word from the database (0: no limit),
// in place of the CALL_TIMEOUT it connected with.
int32_t xdiSqlSetCallTimeout(const char *conn, uint32_t ms);
int32_t xdiSqlSetAutocommit(const char *conn, Boolean on);
int32_t xdiSqlExecImmediate(const char *conn, const char *text);
// Runs text at once with input values in place of its "?" marks (prepared, run and dropped
// under no name, so no statement or cursor of the connection is touched): values never become
// statement text.
int32_t xdiSqlExecImmediate(const char *conn, const char *text, const XdiHostVar *in, int32_t nIn);
// Prepares text under stmtName, replacing (and closing the cursors of) an earlier one.
int32_t xdiSqlPrepare(const char *conn, const char *stmtName, const char *text);
int32_t xdiSqlExecute(const char *conn, const char *stmtName, const XdiHostVar *in, int32_t nIn);
int32_t xdiSqlDeclareCursor(const char *conn, const char *cursor, const char *stmtName);
// Opens the cursor on its statement (an open cursor starts again).
int32_t xdiSqlOpen(const char *conn, const char *cursor, const XdiHostVar *in, int32_t nIn);
int32_t xdiSqlFetch(const char *conn, const char *cursor, const XdiHostVar *out, int32_t nOut);
int32_t xdiSqlClose(const char *conn, const char *cursor);
// A query of at most one row into the output variables: XDI_SQL_NO_DATA for none, an error
// (21000) for more than one.
int32_t xdiSqlSelectOne(const char *conn, const char *text, const XdiHostVar *in, int32_t nIn,
                        const XdiHostVar *out, int32_t nOut);
int32_t xdiSqlCommit(const char *conn);
int32_t xdiSqlRollback(const char *conn);
// uTrue while the name has a connection in the runtime.
Boolean xdiSqlIsConnected(const char *conn);
// Disconnects every connection (process end and tests).
void xdiSqlDisconnectAll();
