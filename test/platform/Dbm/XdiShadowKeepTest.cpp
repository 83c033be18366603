// Shadow rows kept until DBRM confirms them: a row refused while the database is busy goes again,
// in order, and lands once it is free; rows DBRM never answers are sent again and finally given
// up; a confirmation of an earlier sending counts; an outage logs a few lines, not one a row.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "ShadowKeepEnv.h"
#include "support/LogCapture.h"

namespace dbmtest {
namespace {

struct Row {
  char impu[40];
  int32_t state;
};

size_t countOf(const std::string &t, const std::string &s) {
  size_t n = 0;
  for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) n++;
  return n;
}

class XdiShadowKeepTest : public ShadowKeepEnv {
 protected:
  void SetUp() override {
    ShadowKeepEnv::SetUp();
    if (IsSkipped()) return;
    describe("SH_KEEP", sizeof(Row), 2);
    column(0, "IMPU", XDI_CT_XC8, 40, offsetof(Row, impu),
           XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW);
    column(1, "STATE", XDI_CT_XI32, 4, offsetof(Row, state));
  }
  // The link up, the table described, the answers handled; DBRM waits busyWait s when busy.
  void linked(int busyWait) {
    dbrm.mBusyWait = busyWait;
    ASSERT_NO_FATAL_FAILURE(opened());
    ASSERT_TRUE(dbrmUp());
    ASSERT_EQ(xdiCreateShadow(&tbl, cols), xdiRtn_SUCCESS);
    ASSERT_EQ(xdiShadowKeepStart(entity), uTrue);
  }
  XdiRtn keep(XdiCmd cmd, uint32_t rowId, const char *impu, int32_t state, uint64_t tag,
              uint8_t vcId = 1) {
    Row r{};
    snprintf(r.impu, sizeof(r.impu), "%s", impu);
    r.state = state;
    return xdiShadowKeepRow(cmd, &tbl, vcId, rowId, &r, tag);
  }
  // The table made in host H1 before DBRM describes it (an existing one is used as it stands).
  void makeTable(const char *sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((dir->path() + "/H1.db").c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << sql;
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
  // A later change of the row waits for it: nothing more goes.
  const uint64_t sent = dbrm.mRx.total();
  EXPECT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 2, "", 2, 0xB2), xdiRtn_SUCCESS);
  run(50);
  EXPECT_EQ(dbrm.mRx.total(), sent);
  EXPECT_EQ(xdiShadowKeptCount(), 2u);
  // Still busy at the next step: the insert goes alone (the update needs its row) and is
  // refused again; both kept.
  gNow += 1000;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(until([&] { return dbrm.mFailed == 2; }));
  run(50);
  EXPECT_EQ(dbrm.mRx.total(), sent + 1);
  EXPECT_EQ(xdiShadowKeptCount(), 2u);
  // Free again: both go, the insert before the update, and both land.
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  gNow += 1000;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(dbrm.mRx[dbrm.mRx.size() - 2].mRq.command, XDI_CMD_INSERT_SHADOW);
  EXPECT_EQ(dbrm.mRx[dbrm.mRx.size() - 1].mRq.command, XDI_CMD_UPDATE_SHADOW);
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU = 'sip:b@x' AND STATE = 2"), 1);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 2);
}

// A cluster's requests held (a take-over's window): kept unsent through the queue's steps while
// another cluster's go at once; an owner's held requests dropped never reach DBRM; let go, the
// others land in their order.
TEST_F(XdiShadowKeepTest, AHeldClustersRequestsWaitUnsentThenLandInOrderOrAreDropped) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  xdiShadowKeepHold(1, true);
  EXPECT_TRUE(xdiShadowKeepHeld(1));
  EXPECT_FALSE(xdiShadowKeepHeld(2));
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 2, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", 1, 0xB2), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_DELETE_SHADOW, 2, "", 0, 0xB2), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 3, "sip:c@x", 1, 0xC3, 2), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 4; })) << dbrm.mLastError;
  for (int i = 0; i < 60; i++) {  // a minute of steps
    gNow += 1000;
    xdiShadowKeepTick(gNow);
    run(2);
  }
  EXPECT_EQ(dbrm.mRx.total(), 2u);  // the table's description and cluster 2's row
  EXPECT_EQ(xdiShadowKeptCount(), 4u);
  EXPECT_FALSE(xdiShadowKeepDeleteWaits(0xA1));
  EXPECT_TRUE(xdiShadowKeepDeleteWaits(0xB2));
  EXPECT_EQ(xdiShadowKeepDropHeld(0xB2), 2u);
  EXPECT_EQ(xdiShadowKeepDropHeld(0xC3), 0u);  // not held
  EXPECT_FALSE(xdiShadowKeepDeleteWaits(0xB2));
  xdiShadowKeepHold(1, false);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  ASSERT_EQ(dbrm.mRx.total(), 4u);
  EXPECT_EQ(dbrm.mRx[dbrm.mRx.size() - 2].mRq.command, XDI_CMD_INSERT_SHADOW);
  EXPECT_EQ(dbrm.mRx[dbrm.mRx.size() - 1].mRq.command, XDI_CMD_UPDATE_SHADOW);
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU = 'sip:a@x' AND STATE = 2"), 1);
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU = 'sip:b@x'"), 0);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 2);
}

TEST_F(XdiShadowKeepTest, UnansweredRowsGoAgainThenAreGivenUpWithOneLineForTheOutage) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  dbrm.mAnswer = false;
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 2, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_DELETE_SHADOW, 7, "", 0, 0xB7), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mRx.size() == 4; }));  // the description and three rows
  // Within the answer wait nothing goes again; after it, in order, the two that no later one of
  // their row overtook (the insert's update stands for it).
  gNow += kXdiKeepAnswerMs - 1;
  xdiShadowKeepTick(gNow);
  run(50);
  EXPECT_EQ(dbrm.mRx.size(), 4u);
  gNow += 1;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(until([&] { return dbrm.mRx.size() == 6; }));
  run(50);
  EXPECT_EQ(dbrm.mRx.size(), 6u);
  EXPECT_EQ(dbrm.mRx[4].mRq.command, XDI_CMD_UPDATE_SHADOW);
  EXPECT_EQ(dbrm.mRx[5].mRq.command, XDI_CMD_DELETE_SHADOW);
  EXPECT_EQ(xdiShadowKeptCount(), 3u);
  {
    qtest::LogCapture log;
    gNow += kXdiKeepGiveUpMs;
    xdiShadowKeepTick(gNow);
    // The first binding named, the others counted.
    const std::string &t = log.text();
    EXPECT_EQ(log.count("bindId("), 1u) << t;
    EXPECT_NE(t.find("bindId(0xa1) given up"), std::string::npos) << t;
    EXPECT_NE(t.find("2 bindings given up"), std::string::npos) << t;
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

// A newer image of a row is never overtaken by an older one: DBRM applies the requests in the
// order they reach it, so a request that must go again goes before the later ones of its row,
// and one that a later request of its row has overwritten since is not sent again.
class XdiShadowKeepOrderTest : public XdiShadowKeepTest {
 protected:
  // Row 1 in the database with state 1, confirmed.
  void rowOne() {
    ASSERT_NO_FATAL_FAILURE(linked(0));
    ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
    ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  }
  // Steps of the queue until every request is confirmed; the state row 1 ends with.
  int64_t settled() {
    for (int i = 0; i < 10 && xdiShadowKeptCount() != 0; i++) {
      gNow += 1000;
      xdiShadowKeepTick(gNow);
      until([] { return xdiShadowKeptCount() == 0; }, 500);
    }
    run(50);
    EXPECT_EQ(xdiShadowKeptCount(), 0u);
    for (int64_t st = 0; st < 10; st++)
      if (countRows("H1", "SH_KEEP WHERE STATE = " + std::to_string(st)) == 1) return st;
    return -1;
  }
};

TEST_F(XdiShadowKeepOrderTest, AFailedRequestIsNotSentAgainOverALaterConfirmedOneOfItsRow) {
  // The database refuses state 2 while REFUSE holds a row: once, as a busy moment would.
  ASSERT_NO_FATAL_FAILURE(makeTable(
      "CREATE TABLE SH_KEEP (IMPU VARCHAR(40), STATE BIGINT, PRIMARY KEY (IMPU)); CREATE TABLE "
      "REFUSE (X INT); INSERT INTO REFUSE VALUES (1); CREATE TRIGGER SH_KEEP_ONCE BEFORE UPDATE ON "
      "SH_KEEP WHEN NEW.STATE = 2 AND EXISTS (SELECT 1 FROM REFUSE) BEGIN SELECT RAISE(ABORT, "
      "'refused'); END"));
  ASSERT_NO_FATAL_FAILURE(rowOne());
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 2, 0xA1), xdiRtn_SUCCESS);  // fails
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 3, 0xA1), xdiRtn_SUCCESS);  // confirmed
  ASSERT_TRUE(until([&] { return dbrm.mFailed == 1 && dbrm.mApplied == 3; })) << dbrm.mLastError;
  run(50);
  ASSERT_EQ(dbrmSql(0, "DELETE FROM REFUSE"), XDI_SQL_SUCCESS) << dbrmError;
  EXPECT_EQ(settled(), 3);
}

TEST_F(XdiShadowKeepOrderTest, ARequestThatCouldNotBeSentIsNotSentAfterALaterOneOfItsRow) {
  ASSERT_NO_FATAL_FAILURE(rowOne());
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 2, 0xA1), xdiRtn_SUCCESS);  // awaits its answer
  // The next one cannot be handed to the link (as with its queue full).
  IpcMsg *msg = g_IpcMsg;
  g_IpcMsg = nullptr;
  keep(XDI_CMD_UPDATE_SHADOW, 1, "", 3, 0xA1);
  g_IpcMsg = msg;
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 4, 0xA1), xdiRtn_SUCCESS);
  EXPECT_EQ(settled(), 4);
}

// A request that does not fit a message is refused at once with one line: not kept, no request
// number taken, and the next request goes at once.
TEST_F(XdiShadowKeepTest, ARowTooLargeForAMessageIsRefusedAtOnce) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  XdiTblMeta big = tbl;
  big.rowSize = static_cast<int32_t>(XDI_RQ_EXEC_SQL_MAX_LEN);
  std::vector<char> image(static_cast<size_t>(big.rowSize));
  ASSERT_TRUE(until([&] { return dbrm.mRx.total() == 1; }));  // the description
  const int32_t sqlId = g_SqlId;
  {
    qtest::LogCapture log;
    EXPECT_EQ(xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, &big, 1, 9, image.data(), 0xB9),
              xdiRtn_INVALID_VALUE);
    EXPECT_EQ(log.count("\n"), 1u) << log.text();
    EXPECT_EQ(log.count("does not fit"), 1u) << log.text();
  }
  EXPECT_EQ(xdiShadowKeptCount(), 0u);
  EXPECT_EQ(g_SqlId, sqlId);
  const uint64_t seen = dbrm.mRx.total();
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(dbrm.mRx.total(), seen + 1);
}

// Requests left unanswered go again a window at a time, the next ones as answers come: never
// the whole queue in one step.
TEST_F(XdiShadowKeepTest, UnansweredRequestsGoAgainAWindowAtATime) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  dbrm.mAnswer = false;
  constexpr uint32_t kRows = 300;
  for (uint32_t i = 0; i < kRows; i++)
    ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, i, ("sip:u" + std::to_string(i) + "@x").c_str(), 1, i),
              xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mRx.total() == kRows + 1; }));
  gNow += kXdiKeepAnswerMs;
  xdiShadowKeepTick(gNow);
  run(100);
  const uint64_t again = dbrm.mRx.total() - (kRows + 1);
  EXPECT_GT(again, 0u);
  EXPECT_LE(again, kXdiKeepWindow);
  // DBRM answers again: the rest follows the answers, without waiting for the next step.
  dbrm.mAnswer = true;
  gNow += kXdiKeepAnswerMs;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; }, 10000)) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_KEEP"), kRows);
}

// The link to DBRM down for 30 s while rows change: a line when it starts (the send's own line
// and the queue's), at most one summary each kXdiKeepLineMs, and one when DBRM confirms again,
// with its counts; not a line a row or a step.
TEST_F(XdiShadowKeepTest, AnOutageLogsItsStartItsEndAndASummaryAWhileNotEachRow) {
  ASSERT_NO_FATAL_FAILURE(linked(0));
  peer.drop(dbrm.addr());
  ASSERT_TRUE(until([] { return !xdiShadowLinkUp(); }));
  std::string t;
  size_t kept = 0;
  bool up = false, confirmed = false;
  {
    qtest::LogCapture log(ulog::INFO | ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT);
    for (uint32_t sec = 0; sec < 30; sec++) {
      for (uint32_t i = 0; i < 10; i++) {
        const uint32_t row = sec * 10 + i;
        keep(XDI_CMD_INSERT_SHADOW, row, ("sip:u" + std::to_string(row) + "@x").c_str(), 1, row);
      }
      gNow += 1000;
      xdiShadowKeepTick(gNow);
    }
    kept = xdiShadowKeptCount();
    // The link comes back; the process's link hook describes the table and sends the rows again.
    up = until([&] { return xdiShadowLinkUp() && peer.authenticated(dbrm.addr()) == 1; }, 30000);
    xdiCreateShadow(&tbl, cols);
    xdiShadowKeepResend();
    confirmed = until([] { return xdiShadowKeptCount() == 0; }, 10000);
    t = log.text();
  }
  EXPECT_EQ(kept, 300u);
  ASSERT_TRUE(up) << t;
  ASSERT_TRUE(confirmed) << dbrm.mLastError << t;
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 300);
  size_t lines = 0;
  for (size_t at = t.find('\n'), from = 0; at != std::string::npos;
       from = at + 1, at = t.find('\n', from)) {
    const std::string line = t.substr(from, at - from);
    lines += line.find("xdiShadowKeep>") != std::string::npos ||
             line.find("xdiSendIpcMsg") != std::string::npos ||
             line.find("Shadow") != std::string::npos;
  }
  EXPECT_LE(lines, 6u) << t;
  EXPECT_EQ(countOf(t, "DIR_CONN NOT_CONNECTED"), 1u) << t;
  EXPECT_EQ(countOf(t, "row requests held: the link to DBRM is down"), 1u) << t;
  EXPECT_GE(countOf(t, "row requests held for"), 1u) << t;
  EXPECT_LE(countOf(t, "row requests held for"), 3u) << t;
  EXPECT_EQ(countOf(t, "row requests confirmed again after 30 s: 299 new meanwhile"), 1u)
      << t;
}

// Rows given up are written again once the link to DBRM is back: from what the process holds
// (here the rewrite function's image), or deleted where it holds nothing.
class XdiShadowKeepRewriteTest : public XdiShadowKeepTest {
 protected:
  static bool rewriteRow(uint8_t, uint32_t rowId, uint64_t tag) {
    sSelf->asked.push_back(rowId);
    return rowId == 1 && sSelf->keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 9, tag) == xdiRtn_SUCCESS;
  }
  // Writes row 2 again with the image its table refuses.
  static bool refusedRow(uint8_t, uint32_t rowId, uint64_t tag) {
    sSelf->asked.push_back(rowId);
    return sSelf->keep(XDI_CMD_INSERT_SHADOW, rowId, "sip:b@x", -1, tag) == xdiRtn_SUCCESS;
  }
  static XdiShadowKeepRewriteTest *sSelf;
  std::vector<uint32_t> asked;
};
XdiShadowKeepRewriteTest *XdiShadowKeepRewriteTest::sSelf = nullptr;

TEST_F(XdiShadowKeepRewriteTest, RowsGivenUpAreWrittenAgainFromWhatIsHeldOnceDbrmIsBack) {
  sSelf = this;
  ASSERT_NO_FATAL_FAILURE(linked(0));
  xdiShadowKeepSetRewrite(rewriteRow);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", 1, 0xB2), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  dbrm.mAnswer = false;
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 1, "", 5, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_UPDATE_SHADOW, 2, "", 5, 0xB2), xdiRtn_SUCCESS);
  gNow += kXdiKeepGiveUpMs;
  xdiShadowKeepTick(gNow);
  EXPECT_EQ(xdiShadowKeptCount(), 0u);
  EXPECT_EQ(xdiShadowKeepGivenUpCount(), 2u);
  EXPECT_TRUE(asked.empty());
  dbrm.mAnswer = true;
  xdiShadowKeepResend();  // the link is back
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(xdiShadowKeepGivenUpCount(), 0u);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_KEEP WHERE IMPU = 'sip:a@x' AND STATE = 9"), 1);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 1);
  sSelf = nullptr;
}

// A row DBRM refuses (its table's check) is given up, then written again on the queue's own step
// while DBRM answers, a bounded number of times; then it is named once by its key, never its
// value, and counted as a binding without a row in the outage's end line, which comes only
// once nothing waits to be written again. A later image DBRM takes gives the binding its row.
TEST_F(XdiShadowKeepRewriteTest, ARowDbrmRefusesIsWrittenAgainABoundedNumberOfTimesThenNamed) {
  sSelf = this;
  ASSERT_NO_FATAL_FAILURE(
      makeTable("CREATE TABLE SH_KEEP (IMPU VARCHAR(40), STATE BIGINT CHECK (STATE >= 0), "
                "PRIMARY KEY (IMPU))"));
  ASSERT_NO_FATAL_FAILURE(linked(0));
  xdiShadowKeepSetRewrite(refusedRow);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", -1, 0xB2), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return dbrm.mFailed == 1 && xdiShadowKeptCount() == 1; }))
      << dbrm.mLastError;
  run(50);  // the refusal's answer read
  for (uint32_t round = 0; round <= kXdiKeepRewriteMax; round++) {
    SCOPED_TRACE(round);
    qtest::LogCapture log;
    // Refused up to the give-up; nothing else confirmed meanwhile.
    const size_t failed = dbrm.mFailed;
    gNow += kXdiKeepGiveUpMs - 1000;
    xdiShadowKeepTick(gNow);
    ASSERT_TRUE(until([&] { return dbrm.mFailed > failed; })) << dbrm.mLastError;
    run(50);
    gNow += 1000;
    xdiShadowKeepTick(gNow);
    const bool last = round == kXdiKeepRewriteMax;
    EXPECT_EQ(asked.size(), last ? round : round + 1);
    EXPECT_EQ(xdiShadowKeepRowlessCount(), last ? 1u : 0u);
    // Named once, by its key; the outage goes on while a row waits to be written again, and
    // its end counts the binding without a row.
    EXPECT_EQ(log.count("xdiShadowKeep> row TBL(SH_KEEP) VCID(1) ROWID(2) not written: DBRM "
                        "answered failed (result 1) to each of its 3 writes; its binding is "
                        "held without a row"),
              last ? 1u : 0u)
        << log.text();
    EXPECT_EQ(log.count("row requests confirmed again after"), last ? 1u : 0u) << log.text();
    EXPECT_EQ(log.count(", 0 waiting, 1 bindings without a row"), last ? 1u : 0u) << log.text();
    EXPECT_EQ(log.count("sip:b@x"), 0u) << log.text();
  }
  // Nothing more goes, nothing more is said.
  const size_t sent = dbrm.mRx.size();
  {
    qtest::LogCapture log;
    for (int i = 0; i < 3; i++) {
      gNow += kXdiKeepGiveUpMs;
      xdiShadowKeepTick(gNow);
    }
    run(50);
    EXPECT_EQ(log.count("xdiShadowKeep>"), 0u) << log.text();
  }
  EXPECT_EQ(dbrm.mRx.size(), sent);
  // The binding's next image is taken: it has its row again.
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 2, "sip:b@x", 4, 0xB2), xdiRtn_SUCCESS);
  ASSERT_TRUE(until([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(xdiShadowKeepRowlessCount(), 0u);
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 2);
  sSelf = nullptr;
}

// What another connection sees of the table as each row request reaches DBRM.
class XdiShadowKeepPassTest : public XdiShadowKeepTest {
 protected:
  // The hosts here are written by threads of their own: on a loaded machine a commit can take
  // seconds, so a wait for one is bounded far beyond what it needs (it ends when it holds).
  template <typename F>
  bool until(F cond, int maxMs = 30000) {
    return XdiShadowKeepTest::until(cond, maxMs);
  }
  void watch() {
    peer.mOnRx = [&](const SimIpcPeer::Rx &rx) {
      if (rx.id() == DB_rqExecSql && rx.mAs.value == dbrm.addr().value)
        seen.push_back(countRows("H1", "SH_KEEP"));
    };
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

// Waiting for the hosts at a pass's end for a bounded time, the loop goes on serving while a
// database host hangs (here: waits for another writer's lock), and DBRM stops without waiting
// for it.
TEST_F(XdiShadowKeepPassTest, ABoundedWaitForAHungHostLeavesTheLoopServing) {
  ASSERT_NO_FATAL_FAILURE(linked(30));
  dbrm.mWaitMs = 50;
  ASSERT_TRUE(until([&] { return dbrm.mCommits == 1; }));  // the description
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((dir->path() + "/H1.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(keep(XDI_CMD_INSERT_SHADOW, 1, "sip:a@x", 1, 0xA1), xdiRtn_SUCCESS);
  // The request is read and the loop comes back while the host still waits for the lock (up to
  // 30 s): neither answered nor failed.
  ASSERT_TRUE(until([&] { return dbrm.mRx.total() == 2; }));
  run(200);
  EXPECT_EQ(dbrm.mFailed, 0u);
  EXPECT_EQ(dbrm.mApplied, 1u);
  EXPECT_EQ(xdiShadowKeptCount(), 1u);
  // Stopped meanwhile, DBRM does not wait for the hung host either (its pass dropped
  // unanswered); started again, it serves with a writer of its own.
  dbrm.pause();
  EXPECT_TRUE(dbrm.paused());
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(dbrm.resume()) << dbrm.mLastError;
  gNow += kXdiKeepAnswerMs;
  xdiShadowKeepTick(gNow);
  ASSERT_TRUE(waitReal([] { return xdiShadowKeptCount() == 0; })) << dbrm.mLastError;
  EXPECT_EQ(countRows("H1", "SH_KEEP"), 1);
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
