// The binding table's database as the process reaches it, on SQLite files in a test folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"

namespace qalmxditest {

// Every connection and the driver dropped, the connection settings as at start.
inline void resetXdi() {
  xdiSqlDisconnectAll();
  xdiSqlSetDriver(nullptr);
  gXdiConn = XdiConn();
  gAutoCommitFlag = static_cast<Boolean>(-1);
  pConnName = nullptr;
}

// Two hosts H1 and H2 under the replication name REP1, as the process has them, their files in
// dir and the connection made; *sqlite is the driver (the caller deletes it after resetXdi).
inline void openTwoHosts(const std::string &dir, XdiSqliteDriver **sqlite) {
  resetXdi();
  *sqlite = new XdiSqliteDriver(dir.c_str());
  xdiSqlSetDriver(*sqlite);
  XdiConnScfg &c = gXdiConn.mConnScfg;
  snprintf(c.mUserId, sizeof(c.mUserId), "%s", "QALM");
  snprintf(c.mSysId, sizeof(c.mSysId), "%s", "SYS");
  snprintf(c.mRepName, sizeof(c.mRepName), "%s", "REP1");
  for (int i = 0; i < 2; i++) {
    const char *host = i == 0 ? "H1" : "H2";
    const std::string path = dir + "/" + host + ".db";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    snprintf(c.mDbHost[i], sizeof(c.mDbHost[i]), "%s", host);
    snprintf(c.mRepHost[i], sizeof(c.mRepHost[i]), "%s", host);
    ASSERT_EQ(xdiAltibaseConnect("SETUP", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", "ALTER REPLICATION REP1 START"), xdiRtn_SUCCESS);
    xdiAltibaseDisconnect("SETUP");
  }
  c.mDbPort = 20300;
  gXdiConn.mRepCnt = 2;
  gXdiConn.mIsValid = uTrue;
  ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
}

}  // namespace qalmxditest
