// Fixture of the database access tests: a fresh working directory holding the database files,
// the runtime, the connection holder and the layer's globals put back to their load state.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiScriptDriver.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/PgTestDb.h"

namespace xditest {

class XdiFixture : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    resetLayer();
    mSqlite = new XdiSqliteDriver(dir().c_str());
    xdiSqlSetDriver(mSqlite);
  }
  void TearDown() override {
    resetLayer();
    delete mSqlite;
    qtest::LogFixture::TearDown();
  }
  static void resetLayer() {
    xdiSqlDisconnectAll();
    xdiSqlSetDriver(nullptr);
    gXdiConn = XdiConn();
    gAutoCommitFlag = static_cast<Boolean>(-1);
    pConnName = nullptr;
    XdiConn::sSetWaitFn(nullptr);
  }
  // An empty database file for a host, as the lab lays it out.
  std::string makeHost(const std::string &host) {
    std::string path = dir() + "/" + host + ".db";
    sqlite3 *db = nullptr;
    EXPECT_EQ(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    return path;
  }
  // Settings as the configuration would give them: hosts H1 and H2, user QALM, system SYS.
  static void setSettings(const char *h1 = "H1", const char *h2 = "H2", const char *rep = "") {
    XdiConnScfg &c = gXdiConn.mConnScfg;
    snprintf(c.mUserId, sizeof(c.mUserId), "%s", "QALM");
    snprintf(c.mUserPasswd, sizeof(c.mUserPasswd), "%s", "SECRETPW");
    snprintf(c.mSysId, sizeof(c.mSysId), "%s", "SYS");
    snprintf(c.mSysPasswd, sizeof(c.mSysPasswd), "%s", "SYSPW");
    snprintf(c.mDbHost[0], sizeof(c.mDbHost[0]), "%s", h1);
    snprintf(c.mDbHost[1], sizeof(c.mDbHost[1]), "%s", h2);
    c.mDbPort = 20300;
    snprintf(c.mRepName, sizeof(c.mRepName), "%s", rep);
    snprintf(c.mRepHost[0], sizeof(c.mRepHost[0]), "%s", h1);
    snprintf(c.mRepHost[1], sizeof(c.mRepHost[1]), "%s", h2);
    gXdiConn.mRepCnt = rep[0] != '\0' ? 2 : 1;
    gXdiConn.mIsValid = uTrue;
  }
  // Switches to the scripted driver for the rest of the test.
  XdiScriptDriver &script() {
    xdiSqlSetDriver(&mScript);
    return mScript;
  }

  XdiSqliteDriver *mSqlite = nullptr;
  XdiScriptDriver mScript;
};

// The same cases on each driver ("sqlite", "pg"): a host is made, lost and connected to through
// the driver's own means. The PostgreSQL cases skip, saying why, without a server.
class XdiDriverFixture : public XdiFixture, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    XdiFixture::SetUp();
    if (isPg()) {
      const std::string why = qtest::PgTestDb::available();
      if (!why.empty()) GTEST_SKIP() << why;
      std::string err;
      ASSERT_TRUE(mPg.create(dir(), &err)) << err;
      xdiSqlSetDriver(mPg.driver());
    }
  }
  bool isPg() const { return std::string(GetParam()) == "pg"; }
  // An empty database host.
  void hostUp(const std::string &host) {
    if (isPg())
      mPg.hostUp(host);
    else
      makeHost(host);
  }
  // The host goes away under its connections and refuses new ones.
  void hostDown(const std::string &host) {
    if (isPg())
      mPg.hostDown(host);
    else
      ASSERT_EQ(unlink((dir() + "/" + host + ".db").c_str()), 0);
  }
  const char *user() const { return isPg() ? qtest::PgTestDb::kUser : "QALM"; }
  const char *sysUser() const { return isPg() ? qtest::PgTestDb::kSys : "SYS"; }
  const char *passwd() const { return isPg() ? qtest::PgTestDb::kPasswd : "PW"; }
  uint32_t port() const { return isPg() ? mPg.port() : 20300; }
  // Settings as setSettings gives them, with this driver's accounts and port.
  void setDriverSettings(const char *h1 = "H1", const char *h2 = "H2", const char *rep = "") {
    setSettings(h1, h2, rep);
    XdiConnScfg &c = gXdiConn.mConnScfg;
    snprintf(c.mUserId, sizeof(c.mUserId), "%s", user());
    snprintf(c.mUserPasswd, sizeof(c.mUserPasswd), "%s", passwd());
    snprintf(c.mSysId, sizeof(c.mSysId), "%s", sysUser());
    snprintf(c.mSysPasswd, sizeof(c.mSysPasswd), "%s", passwd());
    c.mDbPort = static_cast<uint16_t>(port());
  }

  qtest::PgTestDb mPg;
};

inline std::string driverName(const ::testing::TestParamInfo<const char *> &info) {
  return info.param;
}

}  // namespace xditest
