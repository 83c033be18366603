// The connection holder of the database access layer: the settings, the main connection
// through which all SQL of the process runs, and the replication connections to the two
// replication hosts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"
#include "platform/Scfg/ScfgParamList.h"

constexpr int32_t XDI_CONN_NAME_LEN = 64;
constexpr int32_t XDI_PARAM_LEN = 64;  // a setting's value, NUL included
constexpr int32_t XDI_ADDR_LEN = 47;

// One connection.
struct XdiConnElem {
  char mConnName[XDI_CONN_NAME_LEN];  // the name every statement addresses it by
  int32_t mConnMode;                  // 0 the user account, 1 the system account
  int32_t mConnStatus;                // 0 not connected, 1 connected
};

// The settings, from the system parameters.
struct XdiConnScfg {
  BkIPvMode mIpMode;
  char mUserId[XDI_PARAM_LEN];
  char mUserPasswd[XDI_PARAM_LEN];
  char mSysId[XDI_PARAM_LEN];
  char mSysPasswd[XDI_PARAM_LEN];
  uint16_t mDbHostIdx;  // the database host in use, 0 or 1
  char mDbHost[2][XDI_PARAM_LEN];
  char mDbAddr[2][XDI_ADDR_LEN];
  uint16_t mDbPort;
  char mRepName[XDI_PARAM_LEN];  // empty without replication
  char mRepHost[2][XDI_PARAM_LEN];
  char mRepAddr[2][XDI_ADDR_LEN];
  uint16_t mRepPort;
  // The database driver: "SQLite" (the default) or "PostgreSQL", with the database on the
  // servers and the directory of their sockets (empty: TCP to the hosts).
  char mDriver[XDI_PARAM_LEN];
  char mDbName[XDI_PARAM_LEN];
  char mSockDir[XDI_PARAM_LEN];
  // DB_CALL_TIMEOUT: the milliseconds a database call waits without a word from the server
  // before it fails as a lost connection (the process's loop waits no longer).
  uint32_t mCallTimeoutMs;
  // DB_START_TIMEOUT: the seconds a connect or a call may wait before the process is in service
  // (no request waits for it yet), in place of both DB_CALL_TIMEOUT and the connect's own 2 s.
  uint32_t mStartTimeoutS;
};

// DB_CALL_TIMEOUT when the system parameters have none, and its limits.
constexpr uint32_t XDI_CALL_TIMEOUT_DEFAULT_MS = SCFG_PARAM("DB_CALL_TIMEOUT").mDefaultNum();
constexpr uint32_t XDI_CALL_TIMEOUT_MIN_MS = SCFG_PARAM("DB_CALL_TIMEOUT").mMin;
constexpr uint32_t XDI_CALL_TIMEOUT_MAX_MS = SCFG_PARAM("DB_CALL_TIMEOUT").mMax;
// DB_START_TIMEOUT, the same.
constexpr uint32_t XDI_START_TIMEOUT_DEFAULT_S = SCFG_PARAM("DB_START_TIMEOUT").mDefaultNum();
constexpr uint32_t XDI_START_TIMEOUT_MIN_S = SCFG_PARAM("DB_START_TIMEOUT").mMin;
constexpr uint32_t XDI_START_TIMEOUT_MAX_S = SCFG_PARAM("DB_START_TIMEOUT").mMax;
// The seconds a connect takes in all once in service.
constexpr uint32_t XDI_CONNECT_TIMEOUT_S = 2;

class XdiConn {
 public:
  XdiConn();
  ~XdiConn() {}

  // Opens the configuration access and reads the settings; uTrue sets mIsValid.
  Boolean mSetup();
  Boolean mReadConf();
  // The optional driver settings; the runtime takes the driver they name.
  Boolean mReadDriverConf();
  // Connects the main connection: 1 when it stands, 0 when not. With iteration it waits one
  // second between attempts, alternating hosts, and returns only once connected.
  int32_t mEstablishDbConn(Boolean iteration);
  // (Re)connects each replication connection with the user (0) or system (1) account; the
  // number of those that stand.
  int32_t mEstablishRepConn(int32_t connMode);
  // Names of connections that are marked connected, else null.
  char *mGetDbConnName();
  char *mGetRepConnName(int32_t repNo);
  void mCloseConn();
  void mCloseConn(const char *connName);
  void mCloseDbConn();
  void mCloseImmediConn();  // marks the main connection closed without a disconnect
  void mCloseRepConn();
  void mCloseRepConn(int32_t repNo);

  // The option text of a connect to host at port: its bounds are DB_START_TIMEOUT's until the
  // process is in service, DB_CALL_TIMEOUT's (and 2 s for the connect in all) from then on.
  void mConnectOption(const char *host, uint16_t port, char *option, size_t size) const;
  // The bound of a call on the connections now: milliseconds.
  uint32_t mCallBoundMs() const;

  // The one-second wait between the attempts of a connect with iteration (null: a blocking
  // select of one second). Tests replace it so that they never sleep.
  typedef void (*WaitFn)();
  static void sSetWaitFn(WaitFn fn);

  Boolean mIsValid;
  XdiConnScfg mConnScfg;
  XdiConnElem mDbConn;
  int32_t mRepCnt;
  XdiConnElem mRepConn[2];
  // uTrue once the process is in service (xdiAltibaseInService): from then on every connect and
  // call, a reconnect included, keeps DB_CALL_TIMEOUT.
  Boolean mInService;
  // uTrue while the main connection's login is refused and that was told (once a run of
  // refusals: the log's critical line, and standard error while starting).
  Boolean mRefusalTold = uFalse;

  // The cause of a connect that failed on a refused login or a database the server does not
  // have (SQLSTATE class 28, 3D000) into why: the host (its parameter), the account (user or
  // system, with its parameters) or the database; false for any other failure (a host down).
  bool mRefusal(const char *hostParam, const char *host, bool sys, char *why, size_t size) const;

 private:
  // The replication connections in use: mRepCnt, never more than the array.
  int32_t mRepUsed() const;
};

extern XdiConn gXdiConn;
