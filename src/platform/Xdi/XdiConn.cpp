/*
 * Keeps the main database connection and up to two replication connections under fixed names, and
 * decides which host, account and time limits a connect uses. mEstablishDbConn and
 * mEstablishRepConn both go through xdiAltibaseConnect, which takes its option string from
 * gXdiConn, and then record the result in the connection's status. That status, not a question to
 * the server, decides whether a name is handed out to callers. The configuration must be filled in
 * before the first connect, and xdiAltibaseInService later changes from the start-up limits to the
 * ones for service.
 */
#include "platform/Xdi/XdiConn.h"

#include <sys/select.h>

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UStart.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"

#define XLOG(lev, ...) ULOG(LIBXDI, lev, __VA_ARGS__)

// The flat functions work on this one object; a second XdiConn would still get its connect options
// from here.
XdiConn gXdiConn;
const char *pConnName = nullptr;

namespace {

// select without descriptors is used as a sleep. It blocks the calling thread, and a signal may
// end it early, in which case the next attempt simply comes sooner.
void sWaitOneSecond() {
  timeval tv = {1, 0};
  select(0, nullptr, nullptr, nullptr, &tv);
}

XdiConn::WaitFn sWaitFn = sWaitOneSecond;

}  // namespace

// Replaces the pause between connect attempts; null brings back the one-second wait.
void XdiConn::sSetWaitFn(WaitFn fn) { sWaitFn = fn != nullptr ? fn : sWaitOneSecond; }

XdiConn::XdiConn() {
  // xdiAltibaseReconnect refuses to work until this has been set.
  mIsValid = uFalse;
  memset(&mConnScfg, 0, sizeof(mConnScfg));
  // The defaults have to follow the memset, which would otherwise wipe them.
  mConnScfg.mCallTimeoutMs = XDI_CALL_TIMEOUT_DEFAULT_MS;
  mConnScfg.mStartTimeoutS = XDI_START_TIMEOUT_DEFAULT_S;
  mInService = uFalse;
  memset(&mDbConn, 0, sizeof(mDbConn));
  memset(mRepConn, 0, sizeof(mRepConn));
  mRepCnt = 0;
  // The names become DB_C0, REP_C0 and REP_C1. They must stay different, since mCloseConn finds a
  // connection by comparing them.
  snprintf(mDbConn.mConnName, sizeof(mDbConn.mConnName), "%s%d", "DB_C", 0);
  for (int i = 0; i < 2; i++)
    snprintf(mRepConn[i].mConnName, sizeof(mRepConn[i].mConnName), "%s%d", "REP_C", i);
}

uint32_t XdiConn::mCallBoundMs() const {
  // The start-up limit is configured in seconds and the one for calls in milliseconds: a start
  // limit of 30 gives 30000.
  return mInService ? mConnScfg.mCallTimeoutMs : mConnScfg.mStartTimeoutS * 1000;
}

void XdiConn::mConnectOption(const char *host, uint16_t port, char *option, size_t size) const {
  // Before the process serves, a server slow to accept or to answer delays the start, which has
  // no request to keep waiting; in service no call may hold the loop longer than its bound.
  const unsigned connSecs = mInService ? XDI_CONNECT_TIMEOUT_S : mConnScfg.mStartTimeoutS;
  // The two limits differ in unit: CONNECTION_TIMEOUT receives seconds, CALL_TIMEOUT milliseconds.
  snprintf(option, size,
           "DSN=%s;CONNTYPE=%u;PORT_NO=%u;TIMEOUT=1;CONNECTION_TIMEOUT=%u;CALL_TIMEOUT=%u", host,
           1u, static_cast<unsigned>(port), connSecs, mCallBoundMs());
}

// Brings the configured count into the range of the two-element arrays: -1 gives 0 and 5 gives 2.
int32_t XdiConn::mRepUsed() const { return mRepCnt < 0 ? 0 : (mRepCnt > 2 ? 2 : mRepCnt); }

bool XdiConn::mRefusal(const char *hostParam, const char *host, bool sys, char *why,
                       size_t size) const {
  // Reads the status of the latest database call, so it has to be asked right after the failed
  // connect.
  const XdiSqlStatus *st = xdiSqlGetStatus();
  const XdiConnScfg &c = mConnScfg;
  if (strcmp(st->mState, "3D000") == 0) {
    // Without a DB_NAME the text names the user id as the database.
    snprintf(why, size, "the database host %s (%s) has no database %s (DB_NAME): SQLSTATE %s",
             hostParam, host, c.mDbName[0] != '\0' ? c.mDbName : c.mUserId, st->mState);
    return true;
  }
  // Class 28 of SQLSTATE is a failed authorization. For other states the function returns false
  // and leaves why unwritten, so the caller may read it only after true.
  if (strncmp(st->mState, "28", 2) != 0) return false;
  snprintf(why, size,
           "the database host %s (%s) refused the login of the %s account %s (%s): SQLSTATE %s",
           hostParam, host, sys ? "system" : "user", sys ? c.mSysId : c.mUserId,
           sys ? "DB_SYS_ID, DB_SYS_PASSWD" : "DB_USER_ID, DB_USER_PASSWD", st->mState);
  return true;
}

// Returns 1 once connected. Without iteration it makes one attempt and returns 0 on failure; with
// it, the call does not return until a host accepts.
int32_t XdiConn::mEstablishDbConn(Boolean iteration) {
  static const char *fn = "mEstablishDbConn";
  XdiConnScfg &c = mConnScfg;
  // With iteration the other host comes first. Starting from index 0 the attempts go to 1, 1, 0,
  // 1, 0 and so on, because the first failure does not switch the host yet.
  if (iteration) c.mDbHostIdx = c.mDbHostIdx == 0 ? 1 : 0;
  for (int32_t n = 1;; n++) {
    XdiRtn rtn;
    if (c.mDbHostIdx > 1) {  // only two hosts exist
      XLOG(CRIT, "%s> INVALID DB HOST INDEX(%u)", fn, c.mDbHostIdx);
      rtn = xdiRtn_INVALID_VALUE;
    } else {
      rtn = xdiAltibaseConnect(mDbConn.mConnName, c.mDbHost[c.mDbHostIdx], c.mDbPort, c.mUserId,
                               c.mUserPasswd, iteration);
    }
    if (rtn == xdiRtn_SUCCESS) {
      mDbConn.mConnStatus = 1;
      // Cleared on success, so that a refusal after a later loss is reported again.
      mRefusalTold = uFalse;
      XLOG(DEB0,
           "%s> DB CONNECT SUCCESS: conn(%s) connCnt(%d) host(%s) port(%u) user(%s) status(%d) "
           "iteration(%d) iterationCnt(%d)",
           fn, mDbConn.mConnName, 1, c.mDbHost[c.mDbHostIdx], c.mDbPort, c.mUserId, 1, iteration,
           n);
      return 1;
    }
    mDbConn.mConnStatus = 0;
    XLOG(MAJ, "%s> DB CONNECT ERROR(%d): status(%d) iteration(%d) iterationCnt(%d)", fn, rtn, 0,
         iteration, n);
    // A refused login of the user account or a missing database is retried as a host that is
    // down is (the operator may mend it while QALM waits), but said once, in the log and on
    // standard error while starting, instead of only in the retries' lines.
    char why[640];
    // The index is tested before it is used on the host array. With an invalid index no connect
    // was made either, and the status would be that of some earlier call.
    if (c.mDbHostIdx <= 1 && mRefusal(c.mDbHostIdx == 0 ? "DB_HOST1" : "DB_HOST2",
                                      c.mDbHost[c.mDbHostIdx], false, why, sizeof(why))) {
      if (!mRefusalTold) {
        mRefusalTold = uTrue;
        XLOG(CRIT, "%s> %s%s", fn, why, iteration ? "; retried every second" : "");
        if (iteration) uStartNote("%s; retried every second until it is accepted", why);
      }
      if (!iteration) uStartCause("%s", why);
    }
    if (!iteration) return 0;
    XLOG(DEB0, "%s> DB CONNECT(mDbHostIdx=%d) FAIL: iteration(%d) iterationCnt(%d)", fn,
         c.mDbHostIdx, iteration, n);
    if (n >= 2) c.mDbHostIdx = c.mDbHostIdx == 0 ? 1 : 0;
    sWaitFn();
  }
}

// Returns how many replication connections stand in the wanted mode, so the caller has to compare
// it with the number it needs. Mode 1 logs in with the system account, other modes with the user
// account.
int32_t XdiConn::mEstablishRepConn(int32_t connMode) {
  static const char *fn = "mEstablishRepConn";
  XdiConnScfg &c = mConnScfg;
  const char *user = connMode == 1 ? c.mSysId : c.mUserId;
  const char *passwd = connMode == 1 ? c.mSysPasswd : c.mUserPasswd;
  int32_t connCnt = 0;
  for (int32_t i = 0; i < mRepUsed(); i++) {
    XdiConnElem &e = mRepConn[i];
    // A standing connection is kept only if it was made in the same mode. The account is fixed at
    // login, so a change of mode needs a new connection.
    if (e.mConnStatus == 1 && e.mConnMode == connMode) {
      connCnt++;
      XLOG(DEB0,
           "%s> REP CONNECT ALEADY EXIST: repNo(%d) conn(%s) connCnt(%d) host(%s) port(%u) "
           "user(%s) status(%d) mode(%d)",
           fn, i, e.mConnName, connCnt, c.mRepHost[i], c.mDbPort, user, e.mConnStatus, e.mConnMode);
      continue;
    }
    // Also done for one already marked down, to free its name before the connect.
    mCloseRepConn(i);
    XdiRtn rtn = xdiAltibaseConnect(e.mConnName, c.mRepHost[i], c.mDbPort, user, passwd, uFalse);
    if (rtn != xdiRtn_SUCCESS) {
      e.mConnStatus = 0;
      XLOG(MAJ, "%s> REP CONNECT ERROR(%d): repNo(%d) host(%s) port(%u) user(%s) status(%d)", fn,
           rtn, i, c.mRepHost[i], c.mDbPort, user, e.mConnStatus);
      // A refused login (the system account's above all, whose failure stops the start-up) is
      // the cause the start-up names, not the step that needed the connection.
      char why[640];
      const char *param =
          c.mRepName[0] == '\0' ? "DB_HOST1" : (i == 0 ? "DB_REP_HOST1" : "DB_REP_HOST2");
      if (mRefusal(param, c.mRepHost[i], connMode == 1, why, sizeof(why))) {
        XLOG(CRIT, "%s> %s", fn, why);
        uStartCause("%s", why);
      }
      // One host that fails does not keep the next from being tried.
      continue;
    }
    e.mConnStatus = 1;
    e.mConnMode = connMode;
    connCnt++;
    XLOG(DEB0,
         "%s> REP CONNECT SUCCESS: repNo(%d) conn(%s) connCnt(%d) host(%s) port(%u) user(%s) "
         "status(%d) mode(%d)",
         fn, i, e.mConnName, connCnt, c.mRepHost[i], c.mDbPort, user, e.mConnStatus, e.mConnMode);
  }
  return connCnt;
}

// The pointer leads into this object's own buffer; null is how callers learn that the connection
// is down.
char *XdiConn::mGetDbConnName() { return mDbConn.mConnStatus == 1 ? mDbConn.mConnName : nullptr; }

char *XdiConn::mGetRepConnName(int32_t repNo) {
  if (repNo < 0 || repNo > 1 || mRepConn[repNo].mConnStatus != 1) return nullptr;
  return mRepConn[repNo].mConnName;
}

void XdiConn::mCloseConn() {
  mCloseDbConn();
  mCloseRepConn();
}

// Finds the connection by its name and closes it through the function that also clears its status.
// A replication connection beyond the configured count is not searched, and an unknown name
// changes nothing.
void XdiConn::mCloseConn(const char *connName) {
  if (connName == nullptr || connName[0] == '\0') {
    XLOG(MAJ, "%s> CLOSE CONNECT ERROR: invalid connName", "mCloseConn");
    return;
  }
  if (strcmp(connName, mDbConn.mConnName) == 0) {
    mCloseDbConn();
    return;
  }
  for (int32_t i = 0; i < mRepUsed(); i++)
    if (strcmp(connName, mRepConn[i].mConnName) == 0) {
      mCloseRepConn(i);
      return;
    }
}

void XdiConn::mCloseDbConn() {
  XLOG(MAJ, "%s> CLOSE DB CONNECT: conn(%s) status(%d->%d)", "mCloseDbConn", mDbConn.mConnName,
       mDbConn.mConnStatus, 0);
  mDbConn.mConnStatus = 0;
  xdiAltibaseDisconnect(mDbConn.mConnName);
}

// Marks the main connection as down without calling the database, so the caller does not wait for
// a server that may not answer.
void XdiConn::mCloseImmediConn() {
  XLOG(MAJ, "%s> IMMEDIDATE CLOSE DB CONNECT: conn(%s) status(%d->%d)", "mCloseImmediConn",
       mDbConn.mConnName, mDbConn.mConnStatus, 0);
  mDbConn.mConnStatus = 0;
}

void XdiConn::mCloseRepConn() {
  for (int32_t i = 0; i < mRepUsed(); i++) mCloseRepConn(i);
}

void XdiConn::mCloseRepConn(int32_t repNo) {
  // The test covers the array and not the configured count, so either element can be closed.
  if (repNo < 0 || repNo > 1) return;
  XdiConnElem &e = mRepConn[repNo];
  XLOG(MAJ, "%s> CLOSE REP CONNECT: conn(%s) status(%d->%d)", "mCloseRepConn", e.mConnName,
       e.mConnStatus, 0);
  e.mConnStatus = 0;
  xdiAltibaseDisconnect(e.mConnName);
}

// ---- flat connection operations

XdiRtn xdiAltibaseReconnect(Boolean iteration) {
  static const char *fn = "xdiAltibaseReconnect";
  if (!gXdiConn.mIsValid) {
    XLOG(CRIT, "%s> DB RECONNECT ERROR: gXdiConn is invalid", fn);
    return xdiRtn_INVALID_VALUE;
  }
  // This trusts the recorded status and does not ask the server; a connection that broke unnoticed
  // has to be closed first by a failing call.
  if (gXdiConn.mDbConn.mConnStatus == 1) {
    XLOG(DEB1, "%s> DB RECONNECT SUCCESS: gXdiConn is already exist connName(%s)", fn,
         gXdiConn.mDbConn.mConnName);
    return xdiRtn_SUCCESS;
  }
  XLOG(DEB1, "%s> iteration(%d). DbHostIdx(%d)", fn, iteration, gXdiConn.mConnScfg.mDbHostIdx);
  // With iteration set, this blocks until one of the hosts accepts.
  if (gXdiConn.mEstablishDbConn(iteration) == 0) {
    XLOG(CRIT, "%s> mEstablishDbConn ERROR: connection not exist connCnt(%d)", fn, 0);
    return xdiRtn_SQL_ERROR;
  }
  XLOG(MAJ, "%s> DB RECONNECT SUCCESS", fn);
  return xdiRtn_SUCCESS;
}

void xdiAltibaseInService() {
  XdiConn &x = gXdiConn;
  if (x.mInService) return;
  // Must be set before mCallBoundMs is asked, or that would still give the start-up limit.
  x.mInService = uTrue;
  const uint32_t ms = x.mCallBoundMs();
  XLOG(MAJ, "%s> in service: each database call waits at most %s(%u ms)", "xdiAltibaseInService",
       "DB_CALL_TIMEOUT", ms);
  // The connections made at start-up serve on: they take the bound of the calls in service.
  const char *names[] = {x.mDbConn.mConnName, x.mRepConn[0].mConnName, x.mRepConn[1].mConnName};
  // Replication connections may not be open, so each name is checked before its limit is changed.
  for (const char *name : names)
    if (xdiSqlIsConnected(name) == uTrue) xdiSqlSetCallTimeout(name, ms);
}

void xdiAltibaseDisconnect() { gXdiConn.mCloseConn(); }

void xdiAltibaseImmediDisconnect() { gXdiConn.mCloseImmediConn(); }

// Drops the connection in the database layer but leaves mConnStatus alone. Code that closes one
// held by gXdiConn goes through mCloseConn, or its name would still be handed out.
void xdiAltibaseDisconnect(const char *connName) {
  if (connName == nullptr) {
    XLOG(INFO, "%s> CONNECTION NOT EXIST: just return", "xdiAltibaseDisconnect");
    return;
  }
  xdiSqlDisconnect(connName);  // the result does not matter: the name is closed either way
}

XdiRtn xdiAltibaseConnect(const char *connName, const char *hostname, uint16_t port,
                          const char *userid, const char *passwd, Boolean iteration) {
  static const char *fn = "xdiAltibaseConnect";
  (void)iteration;
  const char *host = hostname != nullptr ? hostname : "";
  // The password never reaches the log.
  XLOG(DEB1, "%s> called by (%s, %s, %u, %s, %s)", fn, connName != nullptr ? connName : "(null)",
       host, port, userid != nullptr ? userid : "", "****");
  pConnName = connName;
  if (connName == nullptr) {
    XLOG(CRIT, "%s> INVAIL CONNECTION NAME ERROR", fn);
    return xdiRtn_INVALID_VALUE;
  }
  char user[XDI_PARAM_LEN];
  char pw[XDI_PARAM_LEN];
  snprintf(user, sizeof(user), "%s", userid != nullptr ? userid : "");
  snprintf(pw, sizeof(pw), "%s", passwd != nullptr ? passwd : "");
  char option[256];
  // The limits depend on whether the process is in service at this moment, not on the caller.
  gXdiConn.mConnectOption(host, port, option, sizeof(option));
  XLOG(DEB1, "%s> CONNECT STR:%s", fn, option);
  int32_t code = xdiSqlConnect(connName, user, pw, option);
  memset(pw, 0, sizeof(pw));
  if (code != XDI_SQL_SUCCESS) {
    const XdiSqlStatus *st = xdiSqlGetStatus();
    char msg[kXdiShownLen];
    XLOG(CRIT, "%s> DB CONNECT ERROR(%d): conn(%s) result(%d:%s)", fn, xdiRtn_SQL_ERROR, connName,
         st->mCode, xdiSqlShown(st->mMessage, msg, sizeof(msg)));
    XLOG(DEB1, "%s> DB CONNECT ERROR: conn(%s) SQLSTATE(%s) result(%s)", fn, connName, st->mState,
         st->mMessage);
    // Different causes share this one code; a caller that needs the reason reads the status next,
    // as mRefusal does.
    return xdiRtn_SQL_ERROR;
  }
  XLOG(MAJ, "%s> DB CONNECT SUCCESS: conn(%s)", fn, connName);
  xdiSqlSetAutocommit(connName, uTrue);
  // The flag is shared, so connecting a replication host turns it on as well. A connect therefore
  // does not belong between xdiAltibaseBegin and its commit, which would then be refused.
  gAutoCommitFlag = uTrue;
  return xdiRtn_SUCCESS;
}

// Stores the index for the next connect and leaves the present connection as it is. The value is
// not checked here. A reconnect with iteration switches hosts first, so after setting 0 it begins
// with host 1.
Boolean xdiChgDbHost(uint16_t dbHostIdx) {
  XdiConnScfg &c = gXdiConn.mConnScfg;
  XLOG(DEB0, "%s> mDbHostIdx=%d->%d(HOST1:%s,HOST2:%s)", "xdiChgDbHost", c.mDbHostIdx, dbHostIdx,
       c.mDbHost[0], c.mDbHost[1]);
  c.mDbHostIdx = dbHostIdx;
  return uTrue;
}

Boolean xdiGetDbHostIdx(uint16_t *dbHostIdx) {
  XdiConnScfg &c = gXdiConn.mConnScfg;
  // A null pointer is allowed; the call then just logs the setting.
  if (dbHostIdx != nullptr) *dbHostIdx = c.mDbHostIdx;
  XLOG(DEB0, "%s> mDbHostIdx=%d, 1=%s, 2=%s", "xdiGetDbHostIdx", c.mDbHostIdx, c.mDbHost[0],
       c.mDbHost[1]);
  return uTrue;
}
