// Shadow rows kept until DBRM confirms them: a row refused while the database is busy goes again,
// in order, and lands once it is free; rows DBRM never answers are sent again and finally given
// up with one line per binding; a confirmation of an earlier sending counts.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "DbmTestEnv.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "support/LogCapture.h"

namespace dbmtest {
namespace {

struct Row {
  char impu[40];
  int32_t state;
};

int64_t gNow = 0;
int64_t fakeNow() { return gNow; }

class XdiShadowKeepTest : public DbmEnv {
 protected:
  void SetUp() override {
    DbmEnv::SetUp();
    if (IsSkipped()) return;
    xdiShadowKeepResetForTest();
    gNow = 1000;
    xdiShadowKeepSetClockForTest(fakeNow);
    memset(&tbl, 0, sizeof(tbl));
    snprintf(tbl.tblName, sizeof(tbl.tblName), "%s", "SH_KEEP");
    tbl.rowMaxCnt = 100;
    tbl.rowSize = sizeof(Row);
    tbl.colCnt = 2;
    memset(cols, 0, sizeof(cols));
    snprintf(cols[0].colName, sizeof(cols[0].colName), "%s", "IMPU");
    cols[0].colType = XDI_CT_XC8;
    cols[0].colSize = 40;
    cols[0].colOffset = offsetof(Row, impu);
    cols[0].colKey = XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW;
    snprintf(cols[1].colName, sizeof(cols[1].colName), "%s", "STATE");
    cols[1].colType = XDI_CT_XI32;
    cols[1].colSize = 4;
    cols[1].colOffset = offsetof(Row, state);
  }
  void TearDown() override {
    xdiShadowKeepResetForTest();
    xdiShadowKeepSetClockForTest(nullptr);
    DbmEnv::TearDown();
  }
  // The link up, the table described, the answers handled; DBRM waits busyWait s when busy.
  void linked(int busyWait) {
    dbrm.mBusyWait = busyWait;
    ASSERT_NO_FATAL_FAILURE(opened());
    ASSERT_TRUE(dbrmUp());
    ASSERT_EQ(xdiCreateShadow(&tbl, cols), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiShadowKeepStart(entity), uTrue);
  }
  XdiRtn keep(XdiCmd cmd, uint32_t rowId, const char *impu, int32_t state, uint64_t tag) {
    Row r{};
    snprintf(r.impu, sizeof(r.impu), "%s", impu);
    r.state = state;
    return xdiShadowKeepRow(cmd, &tbl, 1, rowId, &r, tag);
  }
  // Loop passes until cond() holds, a millisecond of real time apart (for the hosts' threads),
  // for at most maxMs: whether it held.
  template <typename F>
  bool waitReal(F cond, int maxMs = 3000) {
    for (int t = 0; t < maxMs; t++) {
      if (cond()) return true;
      step();
      usleep(1000);
    }
    return cond();
  }
  XdiTblMeta tbl;
  XdiColMeta cols[2];
};

TEST_F(XdiShadowKeepTest, RowsRefusedByABusyDatabaseGoAgainInOrderAndLand) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; }));  // confirmed
  // Another writer holds the database: the next rows are refused and stay kept.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((dir->path() + "/H1.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", 1, 0xB2), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mFailed == 1; }));
  run(50);
  // Behind the refused one a new change waits its turn, not sent.
  const size_t seen = dbrm.mRx.size();
  EXPECT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 2, "", 2, 0xB2), xdiRtn_DISCONNECTED);
  run(50);
  EXPECT_EQ(dbrm.mRx.size(), seen);
  EXPECT_EQ(xdiShadowKeptCount(), 2u);
  // Still busy at the next step: refused again, kept.
  gNow += 1000;
  xdiShadowKeepTick(gNow);
  // Both in one pass: the update of a row not yet in the database fails as well.
  ASSERT_TRUE(until([&] { return dbrm.mFailed >= 2; }));
  EXPECT_EQ(xdiShadowKeptCount(), 2u);
  // Free again: both go, the insert before the update, and both land.
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  gNow += 1000;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU = 'sip:b@x' AND STATE = 2"), 1);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 2);
}

TEST_F(XdiShadowKeepTest, UnansweredRowsGoAgainThenAreGivenUpWithOneLineEachBinding) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  dbrm.mAnswer = false;
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 2, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_DELETE_SHADOW, 7, "", 0, 0xB7), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mRx.size() == 4; }));  // the description and three rows
  // Within the answer wait nothing goes again; after it, all three in order.
  gNow += kXdiKeepAnswerMs - 1;
  xdiShadowKeepTick(gNow);
  run(50);
  EXPECT_EQ(dbrm.mRx.size(), 4u);
  gNow += 1;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(until([&] { return dbrm.mRx.size() == 7; }));
  EXPECT_EQ(dbrm.mRx[4].mRq.command, XDI_CMD_INSERT_SHADOW);
  EXPECT_EQ(dbrm.mRx[5].mRq.command, XDI_CMD_UPDATE_SHADOW);
  EXPECT_EQ(dbrm.mRx[6].mRq.command, XDI_CMD_DELETE_SHADOW);
  EXPECT_EQ(xdiShadowKeptCount(), 3u);
  {
    qtest::LogCapture log;
    gNow += kXdiKeepGiveUpMs;
    xdiShadowKeepTick(gNow);
    const std::string &t = log.text();
    EXPECT_EQ(log.count("given up"), 2u) << t;
    EXPECT_NE(t.find("bindId(0xa1) given up"), std::string::npos) << t;
    EXPECT_NE(t.find("bindId(0xb7) given up"), std::string::npos) << t;
  }
  EXPECT_EQ(xdiShadowKeptCount(), 0u);
}

TEST_F(XdiShadowKeepTest,
       AConfirmationOfAnEarlierSendingCountsAndAnAnswerThatDoesNotReadIsDropped) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  dbrm.mAnswer = false;
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 3, "sip:c@x", 1, 0xC3), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mRx.size() == 2; }));
  const SimDbrm::Rx first = dbrm.mRx[1];
  gNow += kXdiKeepAnswerMs;
  xdiShadowKeepTick(gNow);  // sent again under a new number
  ASSERT_TRUE(until([&] { return dbrm.mRx.size() == 3; }));
  EXPECT_NE(dbrm.mRx[2].mRq.sqlId, first.mRq.sqlId);
  // A short answer is dropped; DBRM's late answer to the first sending confirms the row.
  IpcMsg m;
  memset(static_cast<void *>(&m), 0, sizeof(m));
  m.mHead.mMsgID = DB_rsExecSql;
  m.mHead.mBodyLen = sizeof(XdiRsExecSql) - 1;
  XdiRsExecSql rs;
  memcpy(static_cast<void *>(&rs), &first.mRq, sizeof(rs));
  rs.result = XDI_RS_EXEC_SQL_OK;
  memcpy(m.mBody, &rs, sizeof(rs));
  xdiShadowKeepAnswer(entity, nullptr, &m, nullptr);
  EXPECT_EQ(xdiShadowKeptCount(), 1u);
  m.mHead.mBodyLen = sizeof(XdiRsExecSql);
  xdiShadowKeepAnswer(entity, nullptr, &m, nullptr);
  EXPECT_EQ(xdiShadowKeptCount(), 0u);
}

// What another connection sees of the table as each row request reaches DBRM.
class XdiShadowKeepPassTest : public XdiShadowKeepTest {
 protected:
  void watch() {
    peer.mOnRx = [&](const SimIpcPeer::Rx &rx) {
      if (rx.id() == DB_rqExecSql && rx.mAs.value == dbrm.addr().value)
        seen.push_back(countRows("H1", "SH_KEEP"));
    };
  }
  void makeTable(const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir->path() + "/H1.db").c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql;
  }
  std::vector<int64_t> seen;
};

// Rows sent together are read in one pass of DBRM's loop and land in one transaction at its
// end, on a file that waits for no disk flush at a commit; they are answered after it.
TEST_F(XdiShadowKeepPassTest, RowsOfOnePassLandInOneTransaction) {
  watch();
  ASSERT_NO_FATAL_FAILURE(linked(0));
  ASSERT_TRUE(until([&] { return dbrm.mCommits == 1; }));  // the description
  int64_t sync = -1;
  ASSERT_EQ(dbrmSql(0, "PRAGMA synchronous", &sync), XDI_SQL_SUCCESS) << dbrmError;
  EXPECT_EQ(sync, 1);  // NORMAL
  seen.clear();
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", 2, 0xB2), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 3, 0xA1), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(dbrm.mCommits, 2u);
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU = 'sip:a@x' AND STATE = 3"), 1);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 2);
}

// Each database host is written by a thread of its own: while one host waits for another
// writer's lock, the loop goes on reading, the pass stays unanswered until every host has
// committed it, and what was read meanwhile goes as the next pass, answered after it.
TEST_F(XdiShadowKeepPassTest, APassIsAnsweredOnceEveryHostCommittedAndTheLoopReadsMeanwhile) {
  makeHost("H2");
  dbrm.mBusyWait = 3;
  dbrm.mOverlap = true;
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_TRUE(dbrm.attach(&peer, std::vector<std::string>{"H1", "H2"})) << dbrm.mLastError;
  IpcID id = scfgMakeIpcID(kHost, ipcentitytest::kQalm, ipcentitytest::kInst);
  ASSERT_EQ(dbmOpen(world, entity, "QALM", ipcentitytest::kInst, id, uTrue), dbmRtn_SUCCESS);
  ASSERT_TRUE(dbrmUp());
  ASSERT_EQ(xdiCreateShadow(&tbl, cols), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiShadowKeepStart(entity), uTrue);
  ASSERT_TRUE(waitReal([&] { return dbrm.mCommits == 1; })) << dbrm.mLastError;
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((dir->path() + "/H2.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_TRUE(waitReal([&] { return countRows("H1", "SH_KEEP") == 1; }));
  // H2 waits for the lock (3 s at most); the loop reads on meanwhile.
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", 2, 0xB2), xdiRtn_SUCCESS);
  ASSERT_TRUE(waitReal([&] { return dbrm.mRx.size() == 3; }, 1000));
  run(50);
  EXPECT_EQ(xdiShadowKeptCount(), 2u);       // in on H1, not on H2: unanswered
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 1);  // the next pass waits for it
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(waitReal([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(dbrm.mCommits, 3u);
  EXPECT_EQ(dbrm.mFailed, 0u);
  for (const char *h : {"H1", "H2"}) {
    EXPECT_EQ(countRows(h, "SH_KEEP WHERE IMPU = 'sip:b@x' AND STATE = 2"), 1) << h;
    EXPECT_EQ(countRows(h, "SH_KEEP"), 2) << h;
  }
}

// A row the database refuses within a pass fails alone and stays kept; the others of its pass
// are confirmed and land, also where the refusal ends the database's whole transaction (as a
// full disk or a deadlock does; here a trigger's rollback), after which a statement would begin
// a new one without the rows before it.
class XdiShadowKeepRefusalTest : public XdiShadowKeepPassTest,
                                 public ::testing::WithParamInterface<const char *> {};

TEST_P(XdiShadowKeepRefusalTest, ARefusedRowFailsAloneAndTheOthersOfItsPassLand) {
  ASSERT_NO_FATAL_FAILURE(makeTable(GetParam()));
  watch();
  ASSERT_NO_FATAL_FAILURE(linked(0));
  ASSERT_TRUE(until([&] { return dbrm.mCommits == 1; }));
  seen.clear();
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", -1, 0xB2), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 3, "sip:c@x", 3, 0xC3), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 1; })) << dbrm.mLastError;
  run(50);
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(dbrm.mFailed, 1u);
  EXPECT_EQ(xdiShadowKeptCount(), 1u);  // the refused row, answered failed
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU IN ('sip:a@x', 'sip:c@x')"), 2);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, XdiShadowKeepRefusalTest,
    ::testing::Values(
        "CREATE TABLE SH_KEEP (IMPU VARCHAR(40), STATE BIGINT CHECK (STATE >= 0), PRIMARY KEY "
        "(IMPU))",
        "CREATE TABLE SH_KEEP (IMPU VARCHAR(40), STATE BIGINT, PRIMARY KEY (IMPU)); CREATE "
        "TRIGGER SH_KEEP_REFUSE BEFORE INSERT ON SH_KEEP WHEN NEW.STATE < 0 BEGIN SELECT "
        "RAISE(ROLLBACK, 'refused'); END"));

}  // namespace
}  // namespace dbmtest
