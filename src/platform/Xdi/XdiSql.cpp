/*
 * Maps the names used by embedded SQL to driver objects: fixed tables hold connections, and each
 * connection its statements and cursors. A call finds its connection by name, passes the work to
 * the driver's session or statement, and leaves the outcome in one status shared by all
 * connections. A cursor knows its statement by name and borrows the statement object only while it
 * is open. For that reason cursors are closed before their statement is run again, replaced or
 * deleted. Nothing here locks, so calls must not overlap between threads.
 */
#include "platform/Xdi/XdiSql.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkWorld.h"
#include "platform/Xdi/XdiSqlite.h"

namespace {

constexpr int kMaxConns = 16;
constexpr int kMaxStmts = 32;
constexpr int kMaxCursors = 32;

// Owns mStmt; a null mStmt marks the slot as free, whatever the name holds.
struct StmtSlot {
  char mName[XDI_SQL_NAME_LEN];
  XdiSqlStmt *mStmt;
};

// An empty mName marks a free slot. mOpen is borrowed from a StmtSlot and is not deleted through
// the cursor. The statement name is looked up at each open, so a statement prepared anew under
// that name is picked up.
struct CursorSlot {
  char mName[XDI_SQL_NAME_LEN];
  char mStmtName[XDI_SQL_NAME_LEN];
  XdiSqlStmt *mOpen;  // the statement the cursor runs while it is open
};

// Owns the session; a null mSession marks the slot as free.
struct ConnSlot {
  char mName[XDI_SQL_NAME_LEN];
  XdiSqlSession *mSession;
  StmtSlot mStmts[kMaxStmts];
  CursorSlot mCursors[kMaxCursors];
};

ConnSlot sConns[kMaxConns];
// The outcome of the latest call on any connection. The next call may overwrite it, so a caller
// that needs it longer must copy it.
XdiSqlStatus sStatus;
XdiSqlDriver *sDriver;

bool sNameOk(const char *name) {
  // The length must be below XDI_SQL_NAME_LEN to leave room for the terminator. Accepted names are
  // therefore stored uncut, and two long names cannot become the same one.
  return name != nullptr && name[0] != '\0' && strlen(name) < XDI_SQL_NAME_LEN;
}

int32_t sOk() { return xdiSqlSetStatus(&sStatus, XDI_SQL_SUCCESS, "00000", "%s", ""); }

ConnSlot *sFind(const char *conn) {
  if (!sNameOk(conn)) return nullptr;
  for (ConnSlot &c : sConns)
    if (c.mSession != nullptr && strcmp(c.mName, conn) == 0) return &c;
  return nullptr;
}

// The connection of a call, or null with 08003 in the completion area.
// A database call may wait up to its deadline: what the loop's pass gave the peers leaves
// first, not after the wait.
void sFlushHeldOut() {
  if (g_World != nullptr) g_World->sFlushOut();
}

ConnSlot *sConn(const char *conn) {
  sFlushHeldOut();
  ConnSlot *c = sFind(conn);
  if (c == nullptr)
    xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "08003", "connection (%.63s) does not exist",
                    conn != nullptr ? conn : "");
  return c;
}

StmtSlot *sFindStmt(ConnSlot *c, const char *name) {
  if (!sNameOk(name)) return nullptr;
  for (StmtSlot &s : c->mStmts)
    if (s.mStmt != nullptr && strcmp(s.mName, name) == 0) return &s;
  return nullptr;
}

CursorSlot *sFindCursor(ConnSlot *c, const char *name) {
  if (!sNameOk(name)) return nullptr;
  for (CursorSlot &s : c->mCursors)
    if (s.mName[0] != '\0' && strcmp(s.mName, name) == 0) return &s;
  return nullptr;
}

// Ends the runs of stmt but leaves the cursors declared. It must come before stmt is deleted, or
// mOpen would point to a deleted object.
void sCloseCursorsOf(ConnSlot *c, XdiSqlStmt *stmt) {
  for (CursorSlot &cur : c->mCursors)
    if (cur.mOpen != nullptr && cur.mOpen == stmt) {
      cur.mOpen->mClose();
      cur.mOpen = nullptr;
    }
}

// Cursors go first because they point to statements, then statements because they may use their
// session, and the session last. No commit or rollback is sent from here.
void sDrop(ConnSlot *c) {
  for (CursorSlot &cur : c->mCursors) {
    if (cur.mOpen != nullptr) cur.mOpen->mClose();
    memset(&cur, 0, sizeof(cur));
  }
  for (StmtSlot &s : c->mStmts) {
    delete s.mStmt;
    memset(&s, 0, sizeof(s));
  }
  delete c->mSession;
  c->mSession = nullptr;
  c->mName[0] = '\0';
}

// Reads "KEY=VALUE;..." into info; keys without case, unknown ones ignored.
bool sParseOption(const char *option, XdiSqlConnInfo *info) {
  // Defaults for absent keys. The other fields keep what the caller put there, which is zero from
  // xdiSqlConnect.
  info->mTimeout = 1;
  info->mConnTimeout = 2;
  const char *p = option;
  while (p != nullptr && *p != '\0') {
    // Takes one segment per turn. In "DSN=db1;PORT_NO=5432" the first has len 7, klen 3 and vlen
    // 3, giving "db1"; p then moves past the semicolon to a segment with klen 7 and vlen 4.
    const char *end = strchr(p, ';');
    size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
    // The search is limited to this segment, so a part without "=" is skipped and does not take
    // the sign of the next one.
    const char *eq = static_cast<const char *>(memchr(p, '=', len));
    if (eq != nullptr) {
      size_t klen = static_cast<size_t>(eq - p);
      size_t vlen = len - klen - 1;
      char value[XDI_SQL_NAME_LEN];
      // A value that is too long fails the whole text instead of being cut, even under an unknown
      // key.
      if (vlen >= sizeof(value)) return false;
      memcpy(value, eq + 1, vlen);
      value[vlen] = '\0';
      // The key in the text has no terminator, so the lengths are compared as well. Without that,
      // "PORT" would pass for "PORT_NO". Blanks are not trimmed and make a key unknown.
      auto key = [&](const char *k) { return strlen(k) == klen && strncasecmp(p, k, klen) == 0; };
      if (key("DSN"))
        memcpy(info->mHost, value, vlen + 1);
      else if (key("PORT_NO"))
        info->mPort = static_cast<uint32_t>(strtoul(value, nullptr, 10));
      else if (key("CONNTYPE"))
        info->mConnType = static_cast<uint32_t>(strtoul(value, nullptr, 10));
      else if (key("TIMEOUT"))
        info->mTimeout = static_cast<uint32_t>(strtoul(value, nullptr, 10));
      else if (key("CONNECTION_TIMEOUT"))
        info->mConnTimeout = static_cast<uint32_t>(strtoul(value, nullptr, 10));
      else if (key("CALL_TIMEOUT"))
        info->mCallTimeoutMs = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    }
    p = end != nullptr ? end + 1 : nullptr;
  }
  // DSN is the one required key; a null or empty option text fails here too.
  return info->mHost[0] != '\0';
}

}  // namespace

int32_t xdiSqlSetStatus(XdiSqlStatus *st, int32_t code, const char *state, const char *fmt, ...) {
  // Returns the code so that callers can set the status and return in one statement. It also
  // clears mRows, so a row count has to be set afterwards. Texts from elsewhere belong behind a
  // "%s" format, as a percent sign in them would be read as a conversion.
  st->mCode = code;
  snprintf(st->mState, sizeof(st->mState), "%s", state);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(st->mMessage, sizeof(st->mMessage), fmt, ap);
  va_end(ap);
  st->mRows = 0;
  return code;
}

// Affects later connects only; open sessions stay with the driver that made them. Null goes back
// to the SQLite default.
void xdiSqlSetDriver(XdiSqlDriver *driver) { sDriver = driver; }

XdiSqlDriver *xdiSqlGetDriver() { return sDriver != nullptr ? sDriver : xdiSqliteDefaultDriver(); }

const XdiSqlStatus *xdiSqlGetStatus() { return &sStatus; }

int32_t xdiSqlConnect(const char *conn, const char *user, const char *passwd, const char *option) {
  sFlushHeldOut();
  if (!sNameOk(conn))
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "08001", "invalid connection name");
  // A name still held (marked closed above without a disconnect) is taken over afresh.
  if (ConnSlot *old = sFind(conn)) sDrop(old);
  // The old connection of this name is gone by now, so a failure from here on leaves the name
  // unconnected.
  XdiSqlConnInfo info;
  memset(&info, 0, sizeof(info));
  if (!sParseOption(option, &info))
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "08001", "invalid connect option text");
  snprintf(info.mUser, sizeof(info.mUser), "%s", user != nullptr ? user : "");
  snprintf(info.mPasswd, sizeof(info.mPasswd), "%s", passwd != nullptr ? passwd : "");
  ConnSlot *slot = nullptr;
  // The slot is found before the driver is called, so a full table does not log in to a server for
  // nothing.
  for (ConnSlot &c : sConns)
    if (c.mSession == nullptr) {
      slot = &c;
      break;
    }
  if (slot == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "08004", "too many connections (%d)",
                           kMaxConns);
  XdiSqlSession *session = xdiSqlGetDriver()->mConnect(info, &sStatus);
  memset(info.mPasswd, 0, sizeof(info.mPasswd));
  if (session == nullptr) {
    // A driver that returns no session but left a success code is turned into 08001, or the caller
    // would take the connect as done.
    if (sStatus.mCode == XDI_SQL_SUCCESS)
      xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "08001", "connection refused");
    return sStatus.mCode;
  }
  memset(slot, 0, sizeof(*slot));
  snprintf(slot->mName, sizeof(slot->mName), "%s", conn);
  slot->mSession = session;
  return sOk();
}

int32_t xdiSqlDisconnect(const char *conn) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  sDrop(c);
  return sOk();
}

int32_t xdiSqlSetCallTimeout(const char *conn, uint32_t ms) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  // The session reports no result for this, so on an existing connection the call succeeds.
  c->mSession->mSetCallTimeout(ms);
  return sOk();
}

int32_t xdiSqlSetAutocommit(const char *conn, Boolean on) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  return c->mSession->mSetAutocommit(on, &sStatus);
}

int32_t xdiSqlExecImmediate(const char *conn, const char *text) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  if (text == nullptr) return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "42000", "no statement");
  return c->mSession->mExecImmediate(text, &sStatus);
}

int32_t xdiSqlExecImmediate(const char *conn, const char *text, const XdiHostVar *in, int32_t nIn) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  if (text == nullptr) return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "42000", "no statement");
  // Values need a prepared statement; this one has no name, takes no slot and lives only for this
  // call. The status is kept outside it and survives the delete.
  XdiSqlStmt *stmt = c->mSession->mPrepare(text, &sStatus);
  if (stmt == nullptr) return sStatus.mCode;
  int32_t code = stmt->mExecute(in, nIn, &sStatus);
  delete stmt;
  return code;
}

int32_t xdiSqlPrepare(const char *conn, const char *stmtName, const char *text) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  if (!sNameOk(stmtName))
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "26000", "invalid statement name");
  if (text == nullptr) return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "42000", "no statement");
  StmtSlot *slot = sFindStmt(c, stmtName);
  if (slot != nullptr) {  // the old statement goes, and the cursors running it close
    // The old statement is removed before the new text is tried. If that text fails, the name is
    // no longer prepared and an execute gives 26000.
    sCloseCursorsOf(c, slot->mStmt);
    delete slot->mStmt;
    memset(slot, 0, sizeof(*slot));
  } else {
    for (StmtSlot &s : c->mStmts)
      if (s.mStmt == nullptr) {
        slot = &s;
        break;
      }
    if (slot == nullptr)
      return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "HY014", "too many statements (%d)",
                             kMaxStmts);
  }
  XdiSqlStmt *stmt = c->mSession->mPrepare(text, &sStatus);
  if (stmt == nullptr) return sStatus.mCode;
  // The slot is filled only after success; until then its null mStmt keeps it free.
  snprintf(slot->mName, sizeof(slot->mName), "%s", stmtName);
  slot->mStmt = stmt;
  return sStatus.mCode;
}

int32_t xdiSqlExecute(const char *conn, const char *stmtName, const XdiHostVar *in, int32_t nIn) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  StmtSlot *s = sFindStmt(c, stmtName);
  if (s == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "26000", "statement (%.63s) not prepared",
                           stmtName != nullptr ? stmtName : "");
  // A cursor still reading this statement loses its run; its next fetch gives 24000 until it is
  // opened again.
  sCloseCursorsOf(c, s->mStmt);
  return s->mStmt->mExecute(in, nIn, &sStatus);
}

int32_t xdiSqlDeclareCursor(const char *conn, const char *cursor, const char *stmtName) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  if (!sNameOk(cursor))
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "34000", "invalid cursor name");
  if (!sNameOk(stmtName))
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "26000", "invalid statement name");
  // Whether the statement exists is not checked here but at the open, so a cursor may be declared
  // before its statement is prepared.
  CursorSlot *slot = sFindCursor(c, cursor);
  if (slot == nullptr) {
    for (CursorSlot &s : c->mCursors)
      if (s.mName[0] == '\0') {
        slot = &s;
        break;
      }
    if (slot == nullptr)
      return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "HY014", "too many cursors (%d)",
                             kMaxCursors);
  } else if (slot->mOpen != nullptr) {  // declared again: the old run ends
    slot->mOpen->mClose();
    slot->mOpen = nullptr;
  }
  snprintf(slot->mName, sizeof(slot->mName), "%s", cursor);
  snprintf(slot->mStmtName, sizeof(slot->mStmtName), "%s", stmtName);
  return sOk();
}

int32_t xdiSqlOpen(const char *conn, const char *cursor, const XdiHostVar *in, int32_t nIn) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  CursorSlot *cur = sFindCursor(c, cursor);
  if (cur == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "34000", "cursor (%.63s) not declared",
                           cursor != nullptr ? cursor : "");
  StmtSlot *s = sFindStmt(c, cur->mStmtName);
  if (s == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "26000", "statement (%s) not prepared",
                           cur->mStmtName);
  // This covers other cursors too: with C1 and C2 both on S1, opening C2 ends the run of C1.
  sCloseCursorsOf(c, s->mStmt);  // one run of a statement at a time
  if (cur->mOpen != nullptr) cur->mOpen->mClose();
  cur->mOpen = nullptr;
  int32_t code = s->mStmt->mOpen(in, nIn, &sStatus);
  // Only XDI_SQL_SUCCESS marks the cursor as open; after another code a fetch gives 24000.
  if (code == XDI_SQL_SUCCESS) cur->mOpen = s->mStmt;
  return code;
}

int32_t xdiSqlFetch(const char *conn, const char *cursor, const XdiHostVar *out, int32_t nOut) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  CursorSlot *cur = sFindCursor(c, cursor);
  if (cur == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "34000", "cursor (%.63s) not declared",
                           cursor != nullptr ? cursor : "");
  if (cur->mOpen == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "24000", "cursor (%s) is not open", cur->mName);
  int32_t code = cur->mOpen->mFetch(out, nOut, &sStatus);
  // The last row read; a failed fetch ends the run as well. The cursor stays declared.
  if (code != XDI_SQL_SUCCESS && code != XDI_SQL_SUCCESS_WITH_INFO) cur->mOpen = nullptr;
  return code;
}

int32_t xdiSqlClose(const char *conn, const char *cursor) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  CursorSlot *cur = sFindCursor(c, cursor);
  if (cur == nullptr)
    return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "34000", "cursor (%.63s) not declared",
                           cursor != nullptr ? cursor : "");
  // Closing a declared cursor that is not open is no error. The declaration stays, so it can be
  // opened again.
  if (cur->mOpen != nullptr) cur->mOpen->mClose();
  cur->mOpen = nullptr;
  return sOk();
}

int32_t xdiSqlSelectOne(const char *conn, const char *text, const XdiHostVar *in, int32_t nIn,
                        const XdiHostVar *out, int32_t nOut) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  if (text == nullptr) return xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "42000", "no statement");
  XdiSqlStmt *stmt = c->mSession->mPrepare(text, &sStatus);
  if (stmt == nullptr) return sStatus.mCode;
  int32_t code = stmt->mOpen(in, nIn, &sStatus);
  // With no row at all the fetch gives XDI_SQL_NO_DATA, which skips the test for a second row and
  // is returned as it is.
  if (code == XDI_SQL_SUCCESS) code = stmt->mFetch(out, nOut, &sStatus);
  if (code == XDI_SQL_SUCCESS || code == XDI_SQL_SUCCESS_WITH_INFO) {
    XdiSqlStatus first = sStatus;
    XdiSqlStatus more;
    // Looks for a second row with no host variables, so the values of the first stay in place. Its
    // status goes to a separate object to keep the first one's.
    int32_t next = stmt->mFetch(nullptr, 0, &more);
    if (next != XDI_SQL_NO_DATA) {
      // Class 07 means that a row was there but did not fit zero variables, as with 07002 from the
      // script driver, so it counts as a second row and becomes 21000. Another error, such as
      // 08S01, is passed on unchanged. The caller's variables hold the first row in either case.
      if (next == XDI_SQL_ERROR && strncmp(more.mState, "07", 2) != 0)
        sStatus = more;  // a failure of the database itself
      else
        xdiSqlSetStatus(&sStatus, XDI_SQL_ERROR, "21000", "more than one row");
      code = sStatus.mCode;
    } else {
      sStatus = first;
    }
  }
  stmt->mClose();
  delete stmt;
  return code;
}

int32_t xdiSqlCommit(const char *conn) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  return c->mSession->mCommit(&sStatus);
}

int32_t xdiSqlRollback(const char *conn) {
  ConnSlot *c = sConn(conn);
  if (c == nullptr) return sStatus.mCode;
  return c->mSession->mRollback(&sStatus);
}

// Looks only at the table and does not ask the server, so a connection whose server is lost still
// counts as connected until it is dropped. The shared status is not touched.
Boolean xdiSqlIsConnected(const char *conn) { return sFind(conn) != nullptr ? uTrue : uFalse; }

void xdiSqlDisconnectAll() {
  // Works without setting the shared status, and the freed slots can be connected again.
  for (ConnSlot &c : sConns)
    if (c.mSession != nullptr) sDrop(&c);
}
