/*
 * Adds a table to a replication or removes it, on the two hosts of a pair. Both entry points build
 * and check the table name, open the replication connections, and count the catalogue items that
 * already name the table. If the count shows that nothing is left to do they finish at once,
 * otherwise sChange stops, alters and restarts the replication. The connections are state of
 * gXdiConn, so mEstablishRepConn has to run before the count, and both ways of finishing close
 * them.
 */
#include <cstdio>

#include "base/Util/ULog.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiUtil.h"

#define XLOG(lev, ...) ULOG(LIBXDI, lev, __VA_ARGS__)

namespace {

constexpr const char *kItems = "SYSTEM_.SYS_REPL_ITEMS_";

// The table name of a call; names that go into the statements unbound must be plain names.
bool sNames(const char *fn, const char *tableName, uint32_t vcid, char *table, size_t size) {
  const char *t = tableName != nullptr ? tableName : "";
  // A vcid other than 0 becomes a suffix: "ORDERS" with vcid 7 gives "ORDERS_7", with 0 it stays
  // "ORDERS".
  int n = vcid != 0 ? snprintf(table, size, "%s_%u", t, vcid) : snprintf(table, size, "%s", t);
  const XdiConnScfg &c = gXdiConn.mConnScfg;
  // snprintf returns the length it needed, so n >= size means the name was cut. With the callers'
  // 128 bytes a name of 127 characters still fits. A cut name is refused because it could be that
  // of another table.
  if (n < 0 || static_cast<size_t>(n) >= size || !xdiIsSqlName(table) || !xdiIsSqlName(c.mUserId) ||
      !xdiIsSqlName(c.mRepName)) {
    XLOG(CRIT, "%s> INVALID NAME: repName(%.64s) userId(%.64s) tblName(%.128s)", fn, c.mRepName,
         c.mUserId, t);
    return false;
  }
  return true;
}

// The items of the table on every standing replication connection, summed; a failed count
// adds its negative result.
int32_t sItemCount(const char *fn, const char *table) {
  const XdiConnScfg &c = gXdiConn.mConnScfg;
  // One item on each host gives 2. A host without a connection adds nothing, so the sum then stays
  // below mRepCnt.
  int32_t repCnt = 0;
  for (int32_t i = 0; i < 2; i++) {
    char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR", fn);
      continue;
    }
    repCnt += xdiAltibaseGetCount(conn, kItems, 0,
                                  "REPLICATION_NAME = '%s' AND LOCAL_USER_NAME = '%s' AND "
                                  "LOCAL_TABLE_NAME = '%s' AND REMOTE_USER_NAME = '%s' AND "
                                  "REMOTE_TABLE_NAME = '%s'",
                                  c.mRepName, c.mUserId, table, c.mUserId, table);
    XLOG(DEB1,
         "%s> COUNT SYSTEM_.SYS_REPL_ITEMS_: connName(%s) repCnt(%d) repName(%s) userId(%s) "
         "tblName(%s)",
         fn, conn, repCnt, c.mRepName, c.mUserId, table);
  }
  return repCnt;
}

// The end of a call that found nothing to change. It closes the connections the caller opened, as
// sChange does on its own way out.
XdiRtn sSucceed(const char *fn) {
  gXdiConn.mCloseRepConn();
  XLOG(CRIT, "%s> ALTER REPLICATION SUCCEED: failCnt(%d)", fn, 0);
  return xdiRtn_SUCCESS;
}

// Stop, add or drop, start on both hosts; the failures counted.
XdiRtn sChange(const char *fn, const char *table, bool add) {
  const XdiConnScfg &c = gXdiConn.mConnScfg;
  int32_t failCnt = 0;
  // Three separate passes, so that STOP has been sent to both hosts before either table list
  // changes, and START follows only after both were altered.
  for (int32_t i = 0; i < 2; i++) {
    char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      // failCnt counts failed steps, not hosts: a host missing in all three passes counts 3.
      failCnt++;
      XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR: failCnt(%d)", fn, failCnt);
      continue;
    }
    xdiAltibaseSQLExecute(conn, "ALTER REPLICATION %s STOP", c.mRepName);  // its result not counted
    XLOG(MAJ, "%s> ALTER REPLICATION %s STOP: connName(%s)", fn, c.mRepName, conn);
  }
  for (int32_t i = 0; i < 2; i++) {
    char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      failCnt++;
      XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR: failCnt(%d)", fn, failCnt);
      continue;
    }
    if (add) {
      if (xdiAltibaseSQLExecute(conn, "ALTER REPLICATION %s ADD TABLE FROM %s.%s TO %s.%s",
                                c.mRepName, c.mUserId, table, c.mUserId, table) != xdiRtn_SUCCESS)
        failCnt++;
      XLOG(MAJ, "%s> ALTER REPLICATION %s ADD: connName(%s) failCnt(%d)", fn, c.mRepName, conn,
           failCnt);
    } else {
      if (xdiAltibaseSQLExecute(conn, "ALTER REPLICATION %s DROP TABLE FROM %s.%s TO %s.%s",
                                c.mRepName, c.mUserId, table, c.mUserId, table) != xdiRtn_SUCCESS)
        failCnt++;
      XLOG(MAJ, "%s> ALTER REPLICATION %s DROP: connName(%s) failCnt(%d)", fn, c.mRepName, conn,
           failCnt);
    }
  }
  for (int32_t i = 0; i < 2; i++) {
    char *conn = gXdiConn.mGetRepConnName(i);
    if (conn == nullptr) {
      failCnt++;
      XLOG(CRIT, "%s> CONNECTION NOT EXIST ERROR: failCnt(%d)", fn, failCnt);
      continue;
    }
    // START is sent even when the ADD or DROP before it failed, so a failed change does not by
    // itself leave the replication stopped.
    if (xdiAltibaseSQLExecute(conn, "ALTER REPLICATION %s START", c.mRepName) != xdiRtn_SUCCESS)
      failCnt++;
    XLOG(MAJ, "%s> ALTER REPLICATION %s START: connName(%s) failCnt(%d)", fn, c.mRepName, conn,
         failCnt);
  }
  gXdiConn.mCloseRepConn();
  if (failCnt > 0) {
    XLOG(CRIT, "%s> ALTER REPLICATION FAILED: failCnt(%d)", fn, failCnt);
    return xdiRtn_SQL_ERROR;
  }
  XLOG(CRIT, "%s> ALTER REPLICATION SUCCEED: failCnt(%d)", fn, 0);
  return xdiRtn_SUCCESS;
}

}  // namespace

XdiRtn xdiAddReplication(const char *tableName, uint32_t vcid) {
  static const char *fn = "xdiAddReplication";
  if (gXdiConn.mRepCnt != 2) return xdiRtn_SUCCESS;
  char table[128];
  if (!sNames(fn, tableName, vcid, table, sizeof(table))) return xdiRtn_INVALID_VALUE;
  int32_t connCnt = gXdiConn.mEstablishRepConn(1);
  // Adding needs both hosts: with mRepCnt 2, a single connection is refused here before anything
  // is altered.
  if (connCnt == 0 || connCnt < gXdiConn.mRepCnt) {
    XLOG(CRIT, "%s> mEstablishRepConn ERROR: connection not exist connCnt(%d) mRepCnt(%d) ", fn,
         connCnt, gXdiConn.mRepCnt);
    return xdiRtn_DISCONNECTED;
  }
  // A sum of 2 means both hosts list the table already. With 0 or 1 the change runs on both.
  if (sItemCount(fn, table) == gXdiConn.mRepCnt) return sSucceed(fn);
  return sChange(fn, table, true);
}

XdiRtn xdiDelReplication(const char *tablename, uint32_t vcid) {
  static const char *fn = "xdiDelReplication";
  if (gXdiConn.mRepCnt != 2) return xdiRtn_SUCCESS;
  char table[128];
  if (!sNames(fn, tablename, vcid, table, sizeof(table))) return xdiRtn_INVALID_VALUE;
  int32_t connCnt = gXdiConn.mEstablishRepConn(1);
  // Unlike adding, dropping goes on with one connection. sChange then counts a host without a
  // connection name as failed, so the call still reports an error.
  if (connCnt == 0) {
    XLOG(CRIT, "%s> mEstablishRepConn ERROR: connection not exist: connCnt(%d)", fn, 0);
    return xdiRtn_SQL_ERROR;
  }
  if (sItemCount(fn, table) <= 0) return sSucceed(fn);
  return sChange(fn, table, false);
}
