// Adding tables to and removing them from the database replication.
#include <string>
#include <vector>

#include "XdiTestUtil.h"

namespace xditest {
namespace {

// Checks how xdiAddReplication and xdiDelReplication stop replication REP1, change its table list
// and start it again on two hosts. One fixture runs them on database files and then reads the
// catalogue over separate connections, so the outcome is judged by what each database holds. The
// other uses a scripted driver that records events, which shows the order of statements across the
// hosts and lets a host or a single statement fail. Both share kStop, kAdd and kStart, so the text
// the first executes is the text the second expects.
const char kStop[] = "ALTER REPLICATION REP1 STOP";
const char kStart[] = "ALTER REPLICATION REP1 START";
const char kAdd[] = "ALTER REPLICATION REP1 ADD TABLE FROM QALM.TBL_5 TO QALM.TBL_5";
const char kDrop[] = "ALTER REPLICATION REP1 DROP TABLE FROM QALM.TBL_5 TO QALM.TBL_5";

// Two database files with the table TBL_5 on both, replication REP1 running.
class XdiRepl : public XdiFixture {
 protected:
  // Leaves REP1 running without items on both hosts, so a test starts from a count of 0. TBL_5 has
  // to exist first, because adding an absent table is an error.
  void SetUp() override {
    XdiFixture::SetUp();
    makeHost("H1");
    makeHost("H2");
    setSettings("H1", "H2", "REP1");
    for (const char *host : {"H1", "H2"}) {
      ASSERT_EQ(xdiAltibaseConnect("SETUP", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
      ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "CREATE TABLE TBL_5 (A NUMERIC(10))"),
                xdiRtn_SUCCESS);
      ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", kStart), xdiRtn_SUCCESS);
      xdiAltibaseDisconnect("SETUP");
    }
  }
  // Items of TBL_5 on a host, and whether its replication runs.
  static int items(const char *host) {
    // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function returning
    // int does not allow.
    EXPECT_EQ(xdiAltibaseConnect("PEEK", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    int n = xdiAltibaseGetCount("PEEK", "SYSTEM_.SYS_REPL_ITEMS_", 0,
                                "LOCAL_TABLE_NAME = 'TBL_5' AND REPLICATION_NAME = 'REP1'");
    xdiAltibaseDisconnect("PEEK");
    return n;
  }
  // A stopped REP1 and one that is not in the catalogue both count 0 and give false.
  static bool running(const char *host) {
    EXPECT_EQ(xdiAltibaseConnect("PEEK", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    int n = xdiAltibaseGetCount("PEEK", "SYS_REPLICATIONS_", 0,
                                "REPLICATION_NAME = 'REP1' AND IS_STARTED = 1");
    xdiAltibaseDisconnect("PEEK");
    return n == 1;
  }
  // Puts TBL_5 into REP1 on one host behind the back of the functions under test, to make the
  // hosts differ. The stop comes first because a running replication takes no change, and the
  // start restores the state SetUp left. A failed ASSERT leaves this helper but not the test that
  // called it.
  static void itemOn(const char *host) {
    ASSERT_EQ(xdiAltibaseConnect("SETUP", host, 20300, "QALM", "PW", uFalse), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", kStop), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", kAdd), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiAltibaseSQLExecute("SETUP", "%s", kStart), xdiRtn_SUCCESS);
    xdiAltibaseDisconnect("SETUP");
  }
};

TEST_F(XdiRepl, AddThenRemoveOnBothHosts) {
  {
    // The block ends this capture before the next one begins, so the later check that no STOP was
    // logged looks at its own call.
    qtest::LogCapture log;
    EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SUCCESS);
    EXPECT_TRUE(
        log.has("xdiAddReplication> ALTER REPLICATION REP1 ADD: connName(REP_C1) failCnt(0)"));
    EXPECT_TRUE(log.has("xdiAddReplication> ALTER REPLICATION SUCCEED: failCnt(0)"));
  }
  EXPECT_EQ(items("H1"), 1);
  EXPECT_EQ(items("H2"), 1);
  EXPECT_TRUE(running("H1"));
  EXPECT_TRUE(running("H2"));
  EXPECT_EQ(gXdiConn.mGetRepConnName(0), nullptr);  // closed again
  EXPECT_EQ(gXdiConn.mGetRepConnName(1), nullptr);
  {
    qtest::LogCapture log;  // listed on both: no change at all
    EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SUCCESS);
    EXPECT_FALSE(log.has("ALTER REPLICATION REP1 STOP"));
  }
  EXPECT_EQ(xdiDelReplication("TBL", 5), xdiRtn_SUCCESS);
  EXPECT_EQ(items("H1"), 0);
  EXPECT_EQ(items("H2"), 0);
  EXPECT_TRUE(running("H2"));
  {
    qtest::LogCapture log;  // listed nowhere: nothing to remove
    EXPECT_EQ(xdiDelReplication("TBL_5", 0), xdiRtn_SUCCESS);
    EXPECT_FALSE(log.has("ALTER REPLICATION REP1 STOP"));
  }
}

// The add is skipped when both hosts list the table; with 1 on H1 and 0 on H2 it runs on both.
// H1's refusal gives failCnt(1) and an error result, yet H2 still gets its item and both
// replications are started again.
TEST_F(XdiRepl, AddWhereOneHostListsItAlready) {
  itemOn("H1");
  qtest::LogCapture log;
  EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SQL_ERROR);  // H1 refuses the second add
  EXPECT_TRUE(
      log.has("xdiAddReplication> ALTER REPLICATION REP1 ADD: connName(REP_C0) failCnt(1)"));
  EXPECT_TRUE(log.has("xdiAddReplication> ALTER REPLICATION FAILED: failCnt(1)"));
  EXPECT_EQ(items("H1"), 1);
  EXPECT_EQ(items("H2"), 1);
  EXPECT_TRUE(running("H1"));
  EXPECT_TRUE(running("H2"));
}

// TBL_6 exists on neither host, so the add itself fails; the start still has to follow, or REP1
// would stay stopped.
TEST_F(XdiRepl, AddOfATableThatIsNotThereFails) {
  EXPECT_EQ(xdiAddReplication("TBL", 6), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(running("H1"));
}

// The same changes against the scripted driver, statement by statement.
class XdiReplScript : public XdiFixture {
 protected:
  void SetUp() override {
    XdiFixture::SetUp();
    setSettings("H1", "H2", "REP1");
    script().mSetHostUp("H1", true);
    mScript.mSetHostUp("H2", true);
  }
  // Executed statements of both hosts in the order they ran. Comparing the whole list also catches
  // a missing or an extra statement.
  std::vector<std::string> alters() const { return mScript.mEventsLike("EXEC"); }
  // Scripts the answer to the item count on each host, as text: "1" for listed, "0" for not
  // listed.
  void counts(const char *n1, const char *n2) {
    mScript.mRows("H1", "SYS_REPL_ITEMS_", {{n1}});
    mScript.mRows("H2", "SYS_REPL_ITEMS_", {{n2}});
  }
};

// An empty replication name means success before anything is connected.
TEST_F(XdiReplScript, NothingWithoutReplication) {
  setSettings("H1", "H2", "");
  EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SUCCESS);
  EXPECT_EQ(xdiDelReplication("TBL", 5), xdiRtn_SUCCESS);
  EXPECT_TRUE(mScript.mEvents.empty());
}

// The items are counted under SYS, while the statement looks for the table under its owner QALM on
// the local and the remote side.
TEST_F(XdiReplScript, TheCountStatementAndTheSystemAccount) {
  counts("1", "1");
  EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SUCCESS);
  std::vector<std::string> want = {"CONNECT H1 SYS", "CONNECT H2 SYS"};
  EXPECT_EQ(mScript.mEventsLike("CONNECT"), want);
  EXPECT_EQ(mScript.mEventsLike("PREPARE H2"),
            std::vector<std::string>{
                "PREPARE H2 SELECT COUNT(*) FROM SYSTEM_.SYS_REPL_ITEMS_ WHERE REPLICATION_NAME = "
                "'REP1' AND LOCAL_USER_NAME = 'QALM' AND LOCAL_TABLE_NAME = 'TBL_5' AND "
                "REMOTE_USER_NAME = 'QALM' AND REMOTE_TABLE_NAME = 'TBL_5'"});
  EXPECT_TRUE(alters().empty());
}

// A failed count on H1 is taken as not listed. That is enough to make the add run although H2
// reports 1, and each phase finishes on both hosts before the next begins. The removal needs a
// host that reports the table, so a failure beside a 0 changes nothing.
TEST_F(XdiReplScript, AFailedCountMakesTheAddRunItsPhases) {
  mScript.mFail("H1", "SYS_REPL_ITEMS_", "42S02");
  mScript.mRows("H2", "SYS_REPL_ITEMS_", {{"1"}});
  EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SUCCESS);
  std::vector<std::string> want = {
      "EXEC H1 " + std::string(kStop),  "EXEC H2 " + std::string(kStop),
      "EXEC H1 " + std::string(kAdd),   "EXEC H2 " + std::string(kAdd),
      "EXEC H1 " + std::string(kStart), "EXEC H2 " + std::string(kStart)};
  EXPECT_EQ(alters(), want);
  // The same failure with nothing on the other host: the removal has nothing to do.
  mScript.mEvents.clear();
  mScript.mFail("H1", "SYS_REPL_ITEMS_", "42S02");
  mScript.mRows("H2", "SYS_REPL_ITEMS_", {{"0"}});
  EXPECT_EQ(xdiDelReplication("TBL", 5), xdiRtn_SUCCESS);
  EXPECT_TRUE(alters().empty());
}

// The add needs both hosts and gives up before counting; the removal carries on with the host it
// can reach.
TEST_F(XdiReplScript, OneHostDown) {
  mScript.mSetHostUp("H2", false);
  EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_DISCONNECTED);
  EXPECT_TRUE(mScript.mEventsLike("PREPARE").empty());
  EXPECT_STREQ(gXdiConn.mGetRepConnName(0), "REP_C0");  // left open

  mScript.mEvents.clear();
  mScript.mRows("H1", "SYS_REPL_ITEMS_", {{"1"}});
  qtest::LogCapture log;
  EXPECT_EQ(xdiDelReplication("TBL", 5), xdiRtn_SQL_ERROR);
  std::vector<std::string> want = {"EXEC H1 " + std::string(kStop), "EXEC H1 " + std::string(kDrop),
                                   "EXEC H1 " + std::string(kStart)};
  EXPECT_EQ(alters(), want);
  // H2 is counted once in each of the stop, drop and start phases: 3 failures, though H1 did all
  // its work.
  EXPECT_TRUE(log.has("xdiDelReplication> ALTER REPLICATION FAILED: failCnt(3)"));

  mScript.mSetHostUp("H1", false);
  EXPECT_EQ(xdiDelReplication("TBL", 5), xdiRtn_SQL_ERROR);
}

// After losing its connection in the stop, H2 is sent nothing more, while H1 still goes through
// add and start and is not left stopped.
TEST_F(XdiReplScript, ALostConnectionCountsInTheLaterPhases) {
  counts("0", "0");
  mScript.mFail("H2", "STOP", "08S01");  // lost during the stop: add and start count it
  EXPECT_EQ(xdiAddReplication("TBL", 5), xdiRtn_SQL_ERROR);
  std::vector<std::string> want = {"EXEC H1 " + std::string(kStop), "EXEC H2 " + std::string(kStop),
                                   "EXEC H1 " + std::string(kAdd),
                                   "EXEC H1 " + std::string(kStart)};
  EXPECT_EQ(alters(), want);
}

// Table and replication names become part of the statement text, so both are checked before any
// connection is made, as the empty event list shows.
TEST_F(XdiReplScript, NamesThatAreNotPlainNamesAreRefused) {
  EXPECT_EQ(xdiAddReplication("TBL' OR '1'='1", 0), xdiRtn_INVALID_VALUE);
  snprintf(gXdiConn.mConnScfg.mRepName, sizeof(gXdiConn.mConnScfg.mRepName), "%s", "R; DROP");
  EXPECT_EQ(xdiDelReplication("TBL", 5), xdiRtn_INVALID_VALUE);
  EXPECT_TRUE(mScript.mEvents.empty());
}

}  // namespace
}  // namespace xditest
