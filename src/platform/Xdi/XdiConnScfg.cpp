// The settings of the access layer, from the system parameters of the configuration segment.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "base/Util/UStart.h"
#include "base/Util/UStr.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiConn.h"
#include "platform/Xdi/XdiPg.h"
#include "platform/Xdi/XdiSql.h"

#define XLOG(lev, ...) ULOG(LIBXDI, lev, __VA_ARGS__)

namespace {

// The log prefix of mReadConf and of its helpers sParam and sResolve; sBound and the functions
// further down bring their own op instead.
const char *fn = "mReadConf";

// One parameter into a 64-byte value; a failure is logged with what the value stands for.
bool sParam(const char *name, char *value, const char *what) {
  ScfgRtn r = scfgGetSysParamValue(name, value);
  if (r != 0) {
    XLOG(CRIT, "%s> scfgGetSysParamValue failed(%d): %s %s", fn, static_cast<int>(r), name, what);
    uStartCause("system parameter %s (the database's %s) is missing", name, what);
    return false;
  }
  return true;
}

// The address text of a host name in the settings' family; addrText holds XDI_ADDR_LEN bytes.
bool sResolve(BkIPvMode mode, const char *host, char *addrText, bool sockForm) {
  BkAddr addr;
  memset(&addr, 0, sizeof(addr));
  BkRtn r = bkUtilSetAddrFromHostName(mode, host, &addr, 0);
  if (r != bkRtn_SUCCESS) {
    XLOG(CRIT, "%s> bkUtilSetAddrFromHostName failed(%d): ipmode(%d) host(%s)", fn,
         static_cast<int>(r), mode, host);
    uStartCause(
        "database host name %s (system parameters) has no address of DB_IP_VERSION's "
        "family",
        host);
    return false;
  }
  // The lookup can report success and still leave a null address, so this is tested apart from r.
  // Either case ends the setup with the same start cause.
  if (addr.mIsNullAddr()) {
    XLOG(CRIT, "%s> bkUtilSetAddrFromHostName return null addr(%d): ipmode(%d) host(%s)", fn,
         static_cast<int>(r), mode, host);
    uStartCause(
        "database host name %s (system parameters) has no address of DB_IP_VERSION's "
        "family",
        host);
    return false;
  }
  // Zeroed in full, because the copy at the end takes a fixed XDI_ADDR_LEN bytes however short the
  // address is; the bytes after the text are then NULs.
  char text[256] = {};
  // The caller picks the form: mReadConf takes the plain address text for the database hosts and
  // the socket form for the replication hosts.
  if (sockForm)
    bkUtilGetSockAddr(&addr, uFalse, text, sizeof(text));
  else
    addr.mGetAddrStr(text, sizeof(text));
  text[XDI_ADDR_LEN - 1] = '\0';  // at most 46 characters
  memcpy(addrText, text, XDI_ADDR_LEN);
  return true;
}

// A bounded number of the parameter list: its default when absent, logged when set; a value
// out of its bounds is refused.
bool sBound(const char *op, const ScfgParamDef &p, const char *unit, uint32_t *out) {
  char text[XDI_PARAM_LEN];
  *out = p.mDefaultNum();
  ScfgRtn r = scfgGetSysParamValue(p.mName, text);
  // An absent parameter is no error: *out already holds the default, which is why it is stored
  // before the read.
  if (r == scfgRtnNotExist) return true;
  char *end = nullptr;
  // text has no initial value, so it is parsed, and printed in the messages below, only when the
  // read succeeded. The end pointer then catches what strtoul skips over: "20s" stops at the s and
  // is refused, and an empty text leaves end at its start and is refused too.
  const unsigned long v = r == 0 ? strtoul(text, &end, 10) : 0;
  // strtoul negates a number after a minus sign: -18446744073709551615 would read as 1.
  if (r != 0 || end == text || *end != '\0' || strchr(text, '-') != nullptr || v < p.mMin ||
      v > p.mMax) {
    XLOG(CRIT, "%s> INVALID SYS_PARAM: %s(%s) %s %u..%u", op, p.mName, r == 0 ? text : "", unit,
         p.mMin, p.mMax);
    uStartCause("invalid system parameter %s (\"%s\"): a whole number of %s from %u to %u", p.mName,
                r == 0 ? text : "", unit, p.mMin, p.mMax);
    return false;
  }
  *out = static_cast<uint32_t>(v);
  XLOG(MAJ, "%s> %s(%u)", op, p.mName, *out);
  return true;
}

}  // namespace

// The configuration access must be open before either read, and mReadConf must run before
// mReadDriverConf, which may fall back to the user id read there. mIsValid is set only after both
// have succeeded.
Boolean XdiConn::mSetup() {
  ScfgRtn r = scfgOpen();
  if (r != 0) {
    XLOG(CRIT, "%s> scfgOpen failed(%d)", "mSetup", static_cast<int>(r));
    return uFalse;
  }
  if (!mReadConf() || !mReadDriverConf()) {
    XLOG(CRIT, "%s> mReadConf failed(%d)", "mSetup", 0);
    // Only the failure path closes the access again; after a success it is still open when mSetup
    // returns.
    scfgClose();
    return uFalse;
  }
  mIsValid = uTrue;
  return uTrue;
}

// Reads in a fixed order and stops at the first parameter that is missing or invalid, with the
// fields read up to then already overwritten. On success mRepCnt is 1 without DB_REP_NAME and 2
// with it.
Boolean XdiConn::mReadConf() {
  XdiConnScfg &c = mConnScfg;
  char value[XDI_PARAM_LEN];
  // A second reading replaces the replication entries instead of appending past the two.
  mRepCnt = 0;

  // The address family comes first because every sResolve below looks up its host in c.mIpMode.
  ScfgRtn r = scfgGetSysParamValue(SCFG_PARAM("DB_IP_VERSION").mName, value);
  if (r != 0) {
    XLOG(CRIT, "%s> scfgGetSysParamValue failed(%d): %s %s | %s", fn, static_cast<int>(r),
         "DB_IP_VERSION", "IPv4", "IPv6");
    uStartCause("system parameter DB_IP_VERSION (IPv4 or IPv6) is missing");
    return uFalse;
  }
  if (strcasecmp(value, "IPv4") == 0) {
    c.mIpMode = bkIPvModeV4;
  } else if (strcasecmp(value, "IPv6") == 0) {
    c.mIpMode = bkIPvModeV6;
  } else {
    XLOG(CRIT, "%s> INVALID SYS_PARAM: %s %s | %s", fn, value, "IPv4", "IPv6");
    uStartCause("invalid system parameter DB_IP_VERSION (\"%s\"): IPv4 or IPv6", value);
    return uFalse;
  }

  if (!sParam(SCFG_PARAM("DB_USER_ID").mName, c.mUserId, "username")) return uFalse;
  // Works in place on the stored id, so the log line below and mReadDriverConf, when it uses the
  // id as the database name, both see the changed text.
  uStrUpper(c.mUserId);
  if (!sParam(SCFG_PARAM("DB_USER_PASSWD").mName, c.mUserPasswd, "password")) return uFalse;
  uStrUpper(c.mUserPasswd);
  if (!sParam(SCFG_PARAM("DB_SYS_ID").mName, c.mSysId, "sys")) return uFalse;
  uStrUpper(c.mSysId);
  if (!sParam(SCFG_PARAM("DB_SYS_PASSWD").mName, c.mSysPasswd, "password")) return uFalse;
  uStrUpper(c.mSysPasswd);
  // Passwords never reach the log.
  XLOG(MAJ, "%s> %s(%d) %s(%s) %s(%s) %s(%s) %s(%s)", fn, "DB_IP_VERSION", c.mIpMode, "DB_USER_ID",
       c.mUserId, "DB_USER_PASSWD", "****", "DB_SYS_ID", c.mSysId, "DB_SYS_PASSWD", "****");

  if (!sParam(SCFG_PARAM("DB_HOST1").mName, c.mDbHost[0], "hostname")) return uFalse;
  if (!sResolve(c.mIpMode, c.mDbHost[0], c.mDbAddr[0], false)) return uFalse;
  // Both database hosts are mandatory and must resolve here: a second host without an address
  // fails the setup even when the first one is fine.
  if (!sParam(SCFG_PARAM("DB_HOST2").mName, c.mDbHost[1], "hostname")) return uFalse;
  if (!sResolve(c.mIpMode, c.mDbHost[1], c.mDbAddr[1], false)) return uFalse;
  if (!sParam(SCFG_PARAM("DB_PORT").mName, value, "port")) return uFalse;
  c.mDbPort = static_cast<uint16_t>(strtol(value, nullptr, 10));  // kept in 16 bits
  XLOG(MAJ, "%s> %s(%s):IP(%s) %s(%s):IP(%s) %s(%d)", fn, "DB_HOST1", c.mDbHost[0], c.mDbAddr[0],
       "DB_HOST2", c.mDbHost[1], c.mDbAddr[1], "DB_PORT", c.mDbPort);

  r = scfgGetSysParamValue(SCFG_PARAM("DB_REP_NAME").mName, c.mRepName);
  // Without a replication name the remaining DB_REP parameters are not read, and the one
  // replication entry is a copy of the first database host: mRepCnt goes from 0 to 1 and
  // mRepHost[1] is left as it was.
  if (r == scfgRtnNotExist) {
    c.mRepName[0] = '\0';
    XLOG(INFO, "%s> OPTIONAL SYS_PARAM NOT EXIST(%d): %s repname", fn, static_cast<int>(r),
         "DB_REP_NAME");
    memcpy(c.mRepHost[mRepCnt], c.mDbHost[0], sizeof(c.mRepHost[0]));
    memcpy(c.mRepAddr[mRepCnt], c.mDbAddr[0], sizeof(c.mRepAddr[0]));
    mRepCnt++;
    return uTrue;
  }
  if (r != 0) {
    XLOG(CRIT, "%s> scfgGetSysParamValue failed(%d): %s repname", fn, static_cast<int>(r),
         "DB_REP_NAME");
    return uFalse;
  }
  const char *repHosts[] = {SCFG_PARAM("DB_REP_HOST1").mName, SCFG_PARAM("DB_REP_HOST2").mName};
  // mRepCnt is the index as well as the count and rises only after a host is both read and
  // resolved. If DB_REP_HOST2 fails, it stays at 1 and counts the first host alone.
  for (const char *name : repHosts) {
    if (!sParam(name, c.mRepHost[mRepCnt], "hostname")) return uFalse;
    if (!sResolve(c.mIpMode, c.mRepHost[mRepCnt], c.mRepAddr[mRepCnt], true)) return uFalse;
    mRepCnt++;
  }
  if (!sParam(SCFG_PARAM("DB_REP_PORT").mName, value, "port")) return uFalse;
  c.mRepPort = static_cast<uint16_t>(strtol(value, nullptr, 10));
  // The two entries must name different hosts; the names are compared as configured, not the
  // addresses they resolved to.
  if (strcmp(c.mRepHost[0], c.mRepHost[1]) == 0) {
    XLOG(CRIT, "%s> DUPLICATE REP_HOST ERROR! %s(%s) == %s(%s)", fn, "DB_REP_HOST1", c.mRepHost[0],
         "DB_REP_HOST2", c.mRepHost[1]);
    uStartCause("invalid system parameters DB_REP_HOST1 and DB_REP_HOST2: the same host (%s)",
                c.mRepHost[0]);
    return uFalse;
  }
  XLOG(MAJ, "%s> %s(%s) %s(%s):IP(%s) %s(%s):IP(%s) %s(%d)", fn, "DB_REP_NAME", c.mRepName,
       "DB_REP_HOST1", c.mRepHost[0], c.mRepAddr[0], "DB_REP_HOST2", c.mRepHost[1], c.mRepAddr[1],
       "DB_REP_PORT", c.mRepPort);
  return uTrue;
}

// Reads the timeouts before the driver, so they are set and checked for either driver, also when
// the method returns early because DB_DRIVER is absent.
Boolean XdiConn::mReadDriverConf() {
  static const char *op = "mReadDriverConf";
  XdiConnScfg &c = mConnScfg;
  // Cleared before anything can fail, so no driver text of an earlier reading outlives a failed
  // one.
  c.mDriver[0] = c.mDbName[0] = c.mSockDir[0] = '\0';
  if (!sBound(op, SCFG_PARAM("DB_CALL_TIMEOUT"), "milliseconds", &c.mCallTimeoutMs) ||
      !sBound(op, SCFG_PARAM("DB_START_TIMEOUT"), "seconds", &c.mStartTimeoutS))
    return uFalse;
  // Each is optional: a missing one keeps the SQLite driver (or the one a test has set).
  for (auto p : {std::make_pair(SCFG_PARAM("DB_DRIVER").mName, c.mDriver),
                 std::make_pair(SCFG_PARAM("DB_NAME").mName, c.mDbName),
                 std::make_pair(SCFG_PARAM("DB_SOCKET_DIR").mName, c.mSockDir)}) {
    // p.second points into mConnScfg, so the value lands directly in its field, each of which
    // holds XDI_PARAM_LEN bytes.
    ScfgRtn r = scfgGetSysParamValue(p.first, p.second);
    if (r == scfgRtnNotExist) {
      p.second[0] = '\0';
    } else if (r != 0) {
      XLOG(CRIT, "%s> scfgGetSysParamValue failed(%d): %s", op, static_cast<int>(r), p.first);
      return uFalse;
    }
  }
  // No xdiSqlSetDriver call here: an absent DB_DRIVER leaves the driver in force as it is, while
  // an explicit "SQLite" below replaces it.
  if (c.mDriver[0] == '\0') return uTrue;
  XLOG(MAJ, "%s> %s(%s) %s(%s) %s(%s)", op, "DB_DRIVER", c.mDriver, "DB_NAME", c.mDbName,
       "DB_SOCKET_DIR", c.mSockDir);
  if (strcasecmp(c.mDriver, "SQLite") == 0) {
    xdiSqlSetDriver(nullptr);
    return uTrue;
  }
  if (strcasecmp(c.mDriver, "PostgreSQL") != 0) {
    XLOG(CRIT, "%s> INVALID SYS_PARAM: %s %s | %s", op, c.mDriver, "SQLite", "PostgreSQL");
    uStartCause("invalid system parameter DB_DRIVER (\"%s\"): SQLite or PostgreSQL", c.mDriver);
    return uFalse;
  }
  // Checked for PostgreSQL only, as the SQLite branch has returned. An empty directory passes and
  // means TCP.
  if (c.mSockDir[0] != '\0' && c.mSockDir[0] != '/') {
    XLOG(CRIT, "%s> INVALID SYS_PARAM: %s(%s) not an absolute directory", op, "DB_SOCKET_DIR",
         c.mSockDir);
    uStartCause("invalid system parameter DB_SOCKET_DIR (\"%s\"): an absolute directory",
                c.mSockDir);
    return uFalse;
  }
  // Without a database name every account logs in to the user account's database.
  XdiSqlDriver *d = xdiPgDriver(c.mDbName[0] != '\0' ? c.mDbName : c.mUserId, c.mSockDir);
  // A null driver has two causes, a build without PostgreSQL or settings it does not accept;
  // xdiPgAvailable tells which one to report.
  if (d == nullptr) {
    XLOG(CRIT, "%s> %s(%s): %s", op, "DB_DRIVER", c.mDriver,
         xdiPgAvailable() ? "invalid settings" : "built without the PostgreSQL driver");
    uStartCause("system parameter DB_DRIVER (%s): %s", c.mDriver,
                xdiPgAvailable() ? "invalid DB_NAME or DB_SOCKET_DIR"
                                 : "this QALM is built without the PostgreSQL driver");
    return uFalse;
  }
  // The driver is switched only after every check has passed, so a refused configuration leaves
  // the earlier one in force.
  xdiSqlSetDriver(d);
  return uTrue;
}

// Settings first, then the connection made from them. Iteration repeats only the connect: a failed
// mSetup returns at once even with iteration set, since waiting would not mend a wrong parameter.
XdiRtn xdiAltibaseConnect(Boolean iteration) {
  static const char *op = "xdiAltibaseConnect";
  if (!gXdiConn.mSetup()) {
    XLOG(CRIT, "%s> mSetup ERROR", op);
    return xdiRtn_SQL_ERROR;
  }
  XLOG(DEB1, "%s> iteration(%d)", op, iteration);
  // With iteration this call returns only once connected, so the error below is for a single
  // attempt that failed.
  if (gXdiConn.mEstablishDbConn(iteration) == 0) {
    XLOG(CRIT, "%s> mEstablishDbConn ERROR: connection not exist connCnt(%d)", op, 0);
    return xdiRtn_SQL_ERROR;
  }
  return xdiRtn_SUCCESS;
}
