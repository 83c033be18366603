// Connections of the access layer: attempts, host alternation, replication connections, closes.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "XdiTestUtil.h"

namespace xditest {
namespace {

class XdiConnT : public XdiFixture {
 protected:
  static int sWaits;
  static XdiScriptDriver *sDriver;
  static int sUpAfter;  // wait number after which H1 comes up (0: never)
  static void countWait() {
    sWaits++;
    if (sWaits == sUpAfter) sDriver->mSetHostUp("H1", true);
  }
  void SetUp() override {
    XdiFixture::SetUp();
    sWaits = 0;
    sUpAfter = 0;
    sDriver = &script();
    XdiConn::sSetWaitFn(countWait);
    setSettings();
  }
};
int XdiConnT::sWaits;
XdiScriptDriver *XdiConnT::sDriver;
int XdiConnT::sUpAfter;

// Both hosts down at start-up: H2, H2, H1, H2, H1, ... a second apart, until H1 answers.
TEST_F(XdiConnT, StartUpAlternatesHostsUntilOneAnswers) {
  sUpAfter = 4;  // H1 is up for the fifth attempt
  ASSERT_EQ(gXdiConn.mEstablishDbConn(uTrue), 1);
  std::vector<std::string> want = {"CONNECT-FAIL H2", "CONNECT-FAIL H2", "CONNECT-FAIL H1",
                                   "CONNECT-FAIL H2", "CONNECT H1 QALM"};
  EXPECT_EQ(mScript.mEventsLike("CONNECT"), want);
  EXPECT_EQ(sWaits, 4);
  EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);
  EXPECT_STREQ(gXdiConn.mGetDbConnName(), "DB_C0");
  EXPECT_EQ(gAutoCommitFlag, uTrue);
  EXPECT_EQ(mScript.mEventsLike("AUTOCOMMIT"), std::vector<std::string>{"AUTOCOMMIT H1 ON"});
}

TEST_F(XdiConnT, ReconnectMakesOneAttemptOnTheHostInUse) {
  gXdiConn.mIsValid = uFalse;
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_INVALID_VALUE);
  gXdiConn.mIsValid = uTrue;

  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SQL_ERROR);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
  EXPECT_TRUE(xdiChgDbHost(1));
  uint16_t idx = 9;
  EXPECT_TRUE(xdiGetDbHostIdx(&idx));
  EXPECT_EQ(idx, 1);
  mScript.mSetHostUp("H2", true);
  mScript.mEvents.clear();
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  EXPECT_EQ(mScript.mEventsLike("CONNECT"), std::vector<std::string>{"CONNECT H2 QALM"});
  EXPECT_EQ(sWaits, 0);

  // Marked connected: no traffic at all, even with the host gone.
  mScript.mSetHostUp("H2", false);
  mScript.mEvents.clear();
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  EXPECT_TRUE(mScript.mEvents.empty());

  // An immediate close only marks it; the next reconnect takes the name over.
  mScript.mSetHostUp("H2", true);
  xdiAltibaseImmediDisconnect();
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
  EXPECT_TRUE(mScript.mEventsLike("DISCONNECT").empty());
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);

  // Only two hosts exist.
  EXPECT_TRUE(xdiChgDbHost(7));
  gXdiConn.mDbConn.mConnStatus = 0;
  mScript.mEvents.clear();
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(mScript.mEventsLike("CONNECT").empty());
}

TEST_F(XdiConnT, AttemptLogsWithoutThePassword) {
  mScript.mSetHostUp("H1", true);
  qtest::LogCapture log;
  EXPECT_EQ(xdiAltibaseConnect("X_C", "H1", 20300, "QALM", "SECRETPW", uFalse), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiAltibaseConnect("X_C", "H9", 20300, "QALM", "SECRETPW", uFalse), xdiRtn_SQL_ERROR);
  EXPECT_EQ(xdiAltibaseConnect(nullptr, "H1", 20300, "QALM", "SECRETPW", uFalse),
            xdiRtn_INVALID_VALUE);
  EXPECT_TRUE(log.has("xdiAltibaseConnect> called by (X_C, H1, 20300, QALM, ****)"));
  EXPECT_TRUE(
      log.has("xdiAltibaseConnect> CONNECT "
              "STR:DSN=H1;CONNTYPE=1;PORT_NO=20300;TIMEOUT=1;CONNECTION_TIMEOUT=10;"
              "CALL_TIMEOUT=10000"));
  EXPECT_TRUE(log.has("xdiAltibaseConnect> DB CONNECT SUCCESS: conn(X_C)"));
  EXPECT_TRUE(
      log.has("xdiAltibaseConnect> DB CONNECT ERROR(4): conn(X_C) result(-1:host H9 is down)"));
  EXPECT_TRUE(log.has("xdiAltibaseConnect> INVAIL CONNECTION NAME ERROR"));
  EXPECT_FALSE(log.has("SECRETPW"));
}

// Before the process is in service a connect and its calls wait DB_START_TIMEOUT; once in
// service, the connections made at start-up and every later connect (a reconnect too) keep
// DB_CALL_TIMEOUT, and a connect takes 2 s in all.
TEST_F(XdiConnT, TheStartUpBoundGivesWayToTheCallBoundInService) {
  setSettings("H1", "H2", "REP1");
  gXdiConn.mConnScfg.mCallTimeoutMs = 300;
  gXdiConn.mConnScfg.mStartTimeoutS = 7;
  mScript.mSetHostUp("H1", true);
  mScript.mSetHostUp("H2", true);
  {
    qtest::LogCapture log;
    ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
    ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 2);
    EXPECT_EQ(log.count("TIMEOUT=1;CONNECTION_TIMEOUT=7;CALL_TIMEOUT=7000"), 3u);
    EXPECT_TRUE(mScript.mEventsLike("CALL_TIMEOUT").empty());
  }
  {
    qtest::LogCapture log;
    xdiAltibaseInService();
    const std::vector<std::string> each = {"CALL_TIMEOUT H1 300", "CALL_TIMEOUT H1 300",
                                           "CALL_TIMEOUT H2 300"};
    EXPECT_EQ(mScript.mEventsLike("CALL_TIMEOUT"), each);
    xdiAltibaseInService();  // once
    EXPECT_EQ(mScript.mEventsLike("CALL_TIMEOUT").size(), 3u);
    EXPECT_EQ(log.count("xdiAltibaseInService> in service: each database call waits at most "
                        "DB_CALL_TIMEOUT(300 ms)"),
              1u);
  }
  qtest::LogCapture log;
  xdiAltibaseImmediDisconnect();
  ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  gXdiConn.mCloseRepConn(1);
  ASSERT_EQ(gXdiConn.mEstablishRepConn(0), 2);
  EXPECT_EQ(log.count("TIMEOUT=1;CONNECTION_TIMEOUT=2;CALL_TIMEOUT=300"), 2u);
  EXPECT_FALSE(log.has("CONNECTION_TIMEOUT=7"));
}

TEST_F(XdiConnT, ReplicationConnectionsAreReusedOnlyInTheirMode) {
  setSettings("H1", "H2", "REP1");
  mScript.mSetHostUp("H1", true);
  mScript.mSetHostUp("H2", true);
  EXPECT_EQ(gXdiConn.mEstablishRepConn(1), 2);
  EXPECT_EQ(gXdiConn.mEstablishRepConn(1), 2);
  std::vector<std::string> once = {"CONNECT H1 SYS", "CONNECT H2 SYS"};
  EXPECT_EQ(mScript.mEventsLike("CONNECT"), once);
  EXPECT_STREQ(gXdiConn.mGetRepConnName(0), "REP_C0");
  EXPECT_STREQ(gXdiConn.mGetRepConnName(1), "REP_C1");
  EXPECT_EQ(gXdiConn.mGetRepConnName(2), nullptr);

  EXPECT_EQ(gXdiConn.mEstablishRepConn(0), 2);  // the other account: closed and reopened
  std::vector<std::string> twice = {"CONNECT H1 SYS", "CONNECT H2 SYS", "CONNECT H1 QALM",
                                    "CONNECT H2 QALM"};
  EXPECT_EQ(mScript.mEventsLike("CONNECT"), twice);
  EXPECT_EQ(mScript.mEventsLike("DISCONNECT").size(), 2u);

  mScript.mSetHostUp("H2", false);
  EXPECT_EQ(gXdiConn.mEstablishRepConn(1), 1);
  EXPECT_EQ(gXdiConn.mGetRepConnName(1), nullptr);

  // Closing by name: a name of no connection changes nothing.
  gXdiConn.mCloseConn("NOPE");
  EXPECT_STREQ(gXdiConn.mGetRepConnName(0), "REP_C0");
  gXdiConn.mCloseConn("");
  gXdiConn.mCloseConn("REP_C0");
  EXPECT_EQ(gXdiConn.mGetRepConnName(0), nullptr);
  EXPECT_FALSE(xdiSqlIsConnected("REP_C0"));
}

TEST_F(XdiConnT, WithoutReplicationTheFirstDatabaseHostServes) {
  mScript.mSetHostUp("H1", true);
  mScript.mSetHostUp("H2", true);
  EXPECT_EQ(gXdiConn.mRepCnt, 1);
  EXPECT_EQ(gXdiConn.mEstablishRepConn(0), 1);
  EXPECT_EQ(mScript.mEventsLike("CONNECT"), std::vector<std::string>{"CONNECT H1 QALM"});
  EXPECT_EQ(gXdiConn.mGetRepConnName(1), nullptr);
}

TEST_F(XdiConnT, DisconnectClosesEveryConnection) {
  setSettings("H1", "H2", "REP1");
  mScript.mSetHostUp("H1", true);
  mScript.mSetHostUp("H2", true);
  ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
  ASSERT_EQ(gXdiConn.mEstablishRepConn(1), 2);
  qtest::LogCapture log;
  xdiAltibaseDisconnect();
  xdiAltibaseDisconnect(nullptr);
  EXPECT_EQ(gXdiConn.mGetDbConnName(), nullptr);
  EXPECT_EQ(gXdiConn.mGetRepConnName(0), nullptr);
  EXPECT_EQ(gXdiConn.mGetRepConnName(1), nullptr);
  EXPECT_EQ(gXdiConn.mRepConn[0].mConnMode, 1);  // kept
  EXPECT_FALSE(xdiSqlIsConnected("DB_C0"));
  EXPECT_TRUE(log.has("mCloseDbConn> CLOSE DB CONNECT: conn(DB_C0) status(1->0)"));
  EXPECT_TRUE(log.has("mCloseRepConn> CLOSE REP CONNECT: conn(REP_C1) status(1->0)"));
  EXPECT_TRUE(log.has("xdiAltibaseDisconnect> CONNECTION NOT EXIST: just return"));
}

}  // namespace
}  // namespace xditest

namespace xditest {
namespace {

// The same alternation and the lost-connection rule on the real drivers: hosts that are down
// refuse, the start-up connect goes on a second apart until one answers, a statement that loses
// its server closes the main connection, and the next reconnect (to the other host, as the
// database-status client asks) runs statements again.
class XdiConnDriver : public XdiDriverFixture {
 protected:
  static std::function<void()> sOnWait;
  static int sWaits;
  void SetUp() override {
    XdiDriverFixture::SetUp();
    if (IsSkipped()) return;
    sWaits = 0;
    XdiConn::sSetWaitFn([] {
      sWaits++;
      if (sOnWait) sOnWait();
    });
    setDriverSettings();
  }
  void TearDown() override {
    sOnWait = nullptr;
    XdiDriverFixture::TearDown();
  }
};
std::function<void()> XdiConnDriver::sOnWait;
int XdiConnDriver::sWaits;

INSTANTIATE_TEST_SUITE_P(Drivers, XdiConnDriver, ::testing::Values("sqlite", "pg"), driverName);

// Cases of the PostgreSQL driver alone.
class XdiConnPg : public XdiConnDriver {};
INSTANTIATE_TEST_SUITE_P(Drivers, XdiConnPg, ::testing::Values("pg"), driverName);

// The main connection made at start-up, where a call may wait DB_START_TIMEOUT, serves on once
// the process is in service: a server that stops answering then fails its call within
// DB_CALL_TIMEOUT as a lost connection, not after the start-up's bound.
TEST_P(XdiConnPg, AStartUpConnectionFailsWithinTheCallBoundInService) {
  gXdiConn.mConnScfg.mCallTimeoutMs = 300;
  gXdiConn.mConnScfg.mStartTimeoutS = 120;
  hostUp("H1");
  ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
  xdiAltibaseInService();
  int32_t pid = 0;
  XdiHostVar out = xdiHv(&pid, xdiHvDir_Out);
  ASSERT_EQ(xdiSqlSelectOne("DB_C0", "SELECT pg_backend_pid()", nullptr, 0, &out, 1),
            XDI_SQL_SUCCESS);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Should the call wait for the start-up's bound, the backend goes on after 30 s and the time
  // below tells.
  std::atomic<bool> done{false};
  std::thread guard([&] {
    for (int i = 0; i < 300 && !done; i++) usleep(100 * 1000);
    kill(pid, SIGCONT);
  });
  const auto start = std::chrono::steady_clock::now();
  const XdiRtn rtn = xdiAltibaseSQLExecute("SELECT 7");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  done = true;
  guard.join();
  EXPECT_EQ(rtn, xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 20000) << "the call waited for the start-up's bound";
}

// What the server says reaches the operator's levels as its SQLSTATE and QALM's own words, the
// values it quotes never; its text whole goes to a debug level: a refused login, and a statement
// whose value the server quotes back in double quotes.
TEST_P(XdiConnPg, TheServersTextStaysAtTheDebugLevels) {
  hostUp("H1");
  struct Case {
    const char *name;
    std::function<void()> run;
    const char *operatorWords;  // on a WAR, MAJ or CRI line
    const char *serverWords;    // the server's, at a debug level only
  } cases[] = {
      {"a refused login",
       [] {
         snprintf(gXdiConn.mConnScfg.mUserPasswd, sizeof(gXdiConn.mConnScfg.mUserPasswd), "%s",
                  "WRONG-PW");
         EXPECT_EQ(gXdiConn.mEstablishDbConn(uFalse), 0);
         gXdiConn.mRefusalTold = uFalse;
       },
       "refused the login of the user account XDI_USER (DB_USER_ID, DB_USER_PASSWD): SQLSTATE "
       "28",
       "for user \"XDI_USER\""},
      {"a value quoted back",
       [this] {
         snprintf(gXdiConn.mConnScfg.mUserPasswd, sizeof(gXdiConn.mConnScfg.mUserPasswd), "%s",
                  passwd());
         gXdiConn.mCloseDbConn();
         ASSERT_EQ(gXdiConn.mEstablishDbConn(uFalse), 1);
         EXPECT_EQ(xdiAltibaseSQLExecute("SELECT CAST('%.*s' AS INTEGER)", 10, "Pw1x9value"),
                   xdiRtn_SQL_ERROR);
       },
       "invalid input syntax for type integer: \"#10\"", "Pw1x9value"},
  };
  for (Case &c : cases) {
    std::string op, all;
    {
      qtest::LogCapture log(ulog::WARN | ulog::MAJ | ulog::CRIT);
      c.run();
      op = log.text();
    }
    {
      qtest::LogCapture log;
      c.run();
      all = log.text();
    }
    EXPECT_NE(op.find(c.operatorWords), std::string::npos) << c.name << ":\n" << op;
    EXPECT_EQ(op.find(c.serverWords), std::string::npos) << c.name << ":\n" << op;
    EXPECT_NE(all.find(c.serverWords), std::string::npos) << c.name << ":\n" << all;
  }
}

TEST_P(XdiConnDriver, AlternationAndReconnectAgainstServersThatAreDown) {
  sOnWait = [this] {
    if (sWaits == 3) hostUp("H1");  // H2 stays down
  };
  ASSERT_EQ(gXdiConn.mEstablishDbConn(uTrue), 1);
  EXPECT_EQ(sWaits, 4);  // H2, H2, H1, H2 refused; H1 answers the fifth attempt
  EXPECT_EQ(gXdiConn.mConnScfg.mDbHostIdx, 0);
  EXPECT_EQ(xdiAltibaseSQLExecute("CREATE TABLE T (A NUMERIC(10))"), xdiRtn_SUCCESS);

  hostDown("H1");
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"), xdiRtn_DISCONNECTED);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 0);
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"), xdiRtn_DISCONNECTED);
  EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SQL_ERROR);  // H1 still down
  EXPECT_TRUE(xdiChgDbHost(1));
  hostUp("H2");
  ASSERT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_SUCCESS);
  EXPECT_EQ(gXdiConn.mDbConn.mConnStatus, 1);
  // The server's hosts are one database; each SQLite host a file of its own.
  EXPECT_EQ(xdiAltibaseSQLExecute("INSERT INTO T VALUES (1)"),
            isPg() ? xdiRtn_SUCCESS : xdiRtn_SQL_ERROR);
  EXPECT_EQ(sWaits, 4);  // a reconnect never waits
}

}  // namespace
}  // namespace xditest
