// A row's requests reach DBRM in their order whatever the queue's steps, DBRM's answers and its
// refusals do between them. DBRM applies what it received, in order, even once this process is
// gone (here: the queue is dropped at the end of each case and DBRM then applies all it holds),
// so a request sent again after a later one of its row leaves the row with the older image: a
// slot's delete over the slot's next binding, an ended binding's insert over its delete. The
// table is keyed by the row number, as the binding table by its slot, so that an insert takes
// the slot from the binding before.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ShadowKeepEnv.h"

namespace dbmtest {
namespace roworder {

struct Slot {
  int32_t rowNo;
  char who[8];
  int32_t state;
};

struct OrderCase {
  const char *name;
  // Steps, blank-separated: I<row><who> insert (state 1), U<row><who><state> update, D<row>
  // delete; +<ms> the clock moves on and the queue takes its step; hold / release (DBRM keeps
  // what it reads, applies nothing), mute / answer (DBRM applies, answers nothing), refuse /
  // allow (the database refuses every change), restart (DBRM drops what it has not applied),
  // resend (the link is back: what awaited an answer on it goes again); +<ms>x<n>: n such steps.
  // DBRM's answers are read after each step.
  const char *steps;
  const char *received;  // the row requests DBRM received, in order
  const char *rows;      // the table afterwards: <row>:<who><state>, by row
  // kept / given up / bindings without a row after the steps, where the case says
  const char *left = nullptr;
};
void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.steps; }

class XdiShadowKeepRowOrderTest : public ShadowKeepEnv,
                                  public ::testing::WithParamInterface<OrderCase> {
 protected:
  void SetUp() override {
    ShadowKeepEnv::SetUp();
    if (IsSkipped()) return;
    describe("SH_ROWS", sizeof(Slot), 3);
    column(0, "ROWNO", XDI_CT_XI32, 4, offsetof(Slot, rowNo),
           XDI_COL_KEY_PRIMARY | XDI_COL_KEY_SHADOW);
    column(1, "WHO", XDI_CT_XC8, 8, offsetof(Slot, who));
    column(2, "STATE", XDI_CT_XI32, 4, offsetof(Slot, state));
    sSelf = this;
  }
  void TearDown() override {
    sSelf = nullptr;
    ShadowKeepEnv::TearDown();
  }

  // What the process holds for a row: written again from it.
  static bool rewrite(uint8_t vcId, uint32_t rowId, uint64_t tag) {
    auto it = sSelf->held.find(rowId);
    if (it == sSelf->held.end()) return false;
    const Slot s = it->second;
    return xdiShadowKeepRow(XDI_CMD_INSERT_SHADOW, &sSelf->tbl, vcId, rowId, &s, tag) ==
           xdiRtn_SUCCESS;
  }

  // Every sending taken by DBRM and, unless it holds them, applied and its answer read.
  void settle() {
    for (int i = 0; i < 20; i++) {
      const int32_t sent = g_SqlId;
      ASSERT_TRUE(until([&] {
        return dbrm.mRx.total() == rx0 + static_cast<uint64_t>(g_SqlId - sql0) &&
               (dbrm.mHold || dbrm.drained());
      })) << dbrm.mLastError;
      run(30);
      if (g_SqlId == sent) return;
    }
  }

  void keep(XdiCmd cmd, uint32_t row, char who, int32_t state) {
    Slot s{};
    s.rowNo = static_cast<int32_t>(row);
    s.who[0] = who;
    s.state = state;
    // As the registrar: a binding's delete is asked while it is still held, then it goes.
    if (cmd != XDI_CMD_DELETE_SHADOW) held[row] = s;
    const uint64_t tag = static_cast<uint64_t>(who) << 8 | row;
    xdiShadowKeepRow(cmd, &tbl, 1, row, cmd == XDI_CMD_DELETE_SHADOW ? nullptr : &s, tag);
    if (cmd == XDI_CMD_DELETE_SHADOW) held.erase(row);
  }

  void step(const std::string &w) {
    SCOPED_TRACE(w);
    if (w == "hold") {
      dbrm.mHold = true;
    } else if (w == "release") {
      dbrm.release();
    } else if (w == "mute") {
      dbrm.mAnswer = false;
    } else if (w == "answer") {
      dbrm.mAnswer = true;
    } else if (w == "refuse" || w == "allow") {
      refusing = w == "refuse";
      ASSERT_EQ(dbrmSql(0, refusing ? "INSERT INTO REFUSE VALUES (1)" : "DELETE FROM REFUSE"),
                XDI_SQL_SUCCESS)
          << dbrmError;
    } else if (w == "restart") {
      dbrm.pause();
      ASSERT_TRUE(dbrm.resume()) << dbrm.mLastError;
      rx0 = dbrm.mRx.total();  // what it dropped is not counted as received
      sql0 = g_SqlId;
      dropped = true;
    } else if (w == "resend") {
      xdiShadowKeepResend();
    } else if (w[0] == '+') {
      const size_t x = w.find('x');
      const int n = x == std::string::npos ? 1 : std::stoi(w.substr(x + 1));
      for (int i = 0; i < n; i++) {
        gNow += std::stoll(w.substr(1, x));
        xdiShadowKeepTick(gNow);
        if (i + 1 < n) {
          ASSERT_NO_FATAL_FAILURE(settle());
        }
      }
    } else if (w[0] == 'I') {
      keep(XDI_CMD_INSERT_SHADOW, static_cast<uint32_t>(w[1] - '0'), w[2], 1);
    } else if (w[0] == 'U') {
      keep(XDI_CMD_UPDATE_SHADOW, static_cast<uint32_t>(w[1] - '0'), w[2], w[3] - '0');
    } else if (w[0] == 'D') {
      keep(XDI_CMD_DELETE_SHADOW, static_cast<uint32_t>(w[1] - '0'), 0, 0);
    } else {
      FAIL() << "unknown step";
    }
    ASSERT_NO_FATAL_FAILURE(settle());
  }

  // The row requests received, as the steps write them.
  std::string received() const {
    std::ostringstream o;
    for (const SimDbrm::Rx &r : dbrm.mRx) {
      if (r.mRq.command == XDI_CMD_CREATE_SHADOW) continue;
      Slot s{};
      if (r.mData.size() == sizeof(s)) memcpy(&s, r.mData.data(), sizeof(s));
      o << (o.tellp() == 0 ? "" : " ");
      if (r.mRq.command == XDI_CMD_INSERT_SHADOW)
        o << 'I' << r.mRq.rowId << s.who[0];
      else if (r.mRq.command == XDI_CMD_UPDATE_SHADOW)
        o << 'U' << r.mRq.rowId << s.who[0] << s.state;
      else
        o << 'D' << r.mRq.rowId;
    }
    return o.str();
  }

  std::string rows() const {
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open((dir->path() + "/H1.db").c_str(), &db) != SQLITE_OK) return "no file";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT ROWNO, WHO, STATE FROM SH_ROWS ORDER BY ROWNO", -1, &st,
                           nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        out += out.empty() ? "" : " ";
        out += std::to_string(sqlite3_column_int(st, 0)) + ":" +
               reinterpret_cast<const char *>(sqlite3_column_text(st, 1)) +
               std::to_string(sqlite3_column_int(st, 2));
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  static XdiShadowKeepRowOrderTest *sSelf;
  std::map<uint32_t, Slot> held;
  uint64_t rx0 = 0;
  int32_t sql0 = 0;
  bool dropped = false;
  bool refusing = false;
};
XdiShadowKeepRowOrderTest *XdiShadowKeepRowOrderTest::sSelf = nullptr;

TEST_P(XdiShadowKeepRowOrderTest, ARowsRequestsReachDbrmInTheirOrder) {
  const OrderCase &c = GetParam();
  const char *triggers[] = {"INSERT", "UPDATE", "DELETE"};
  std::string sql =
      "CREATE TABLE SH_ROWS (ROWNO BIGINT, WHO VARCHAR(8), STATE BIGINT, PRIMARY KEY (ROWNO)); "
      "CREATE TABLE REFUSE (X INT);";
  for (const char *t : triggers)
    sql += std::string(" CREATE TRIGGER REFUSE_") + t + " BEFORE " + t +
           " ON SH_ROWS WHEN EXISTS (SELECT 1 FROM REFUSE) BEGIN SELECT RAISE(ABORT, "
           "'refused'); END;";
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((dir->path() + "/H1.db").c_str(), &db), SQLITE_OK);
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
  ASSERT_NO_FATAL_FAILURE(opened());
  ASSERT_TRUE(dbrmUp());
  ASSERT_EQ(xdiCreateShadow(&tbl, cols), xdiRtn_SUCCESS);
  ASSERT_EQ(xdiShadowKeepStart(entity), uTrue);
  xdiShadowKeepSetRewrite(rewrite);
  ASSERT_TRUE(until([&] { return dbrm.mCommits == 1; })) << dbrm.mLastError;
  rx0 = dbrm.mRx.total();
  sql0 = g_SqlId;
  std::istringstream in(c.steps);
  for (std::string w; in >> w;) ASSERT_NO_FATAL_FAILURE(step(w));
  if (c.left != nullptr) {
    EXPECT_EQ(std::to_string(xdiShadowKeptCount()) + "/" +
                  std::to_string(xdiShadowKeepGivenUpCount()) + "/" +
                  std::to_string(xdiShadowKeepRowlessCount()),
              c.left);
  }
  // The process is gone; DBRM applies what it holds.
  xdiShadowKeepResetForTest();
  dbrm.mAnswer = true;
  if (refusing) {
    ASSERT_EQ(dbrmSql(0, "DELETE FROM REFUSE"), XDI_SQL_SUCCESS) << dbrmError;
  }
  dbrm.release();
  ASSERT_TRUE(until([&] { return dbrm.drained(); })) << dbrm.mLastError;
  std::string got = received();
  if (dropped) {  // only what came after DBRM's restart
    std::istringstream all(got);
    std::vector<std::string> ws;
    for (std::string w; all >> w;) ws.push_back(w);
    const size_t after = static_cast<size_t>(g_SqlId - sql0);
    got.clear();
    for (size_t i = ws.size() - std::min(after, ws.size()); i < ws.size(); i++)
      got += (got.empty() ? "" : " ") + ws[i];
  }
  EXPECT_EQ(got, c.received);
  EXPECT_EQ(rows(), c.rows);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, XdiShadowKeepRowOrderTest,
    ::testing::Values(
        // DBRM behind: the delete's answer wait ends after the slot's next binding was sent.
        OrderCase{"SlotsDeleteNotAgainAfterTheNextBindingsInsert",
                  "I1a hold D1 +2000 I1b +3000 +1000", "I1a D1 I1b", "1:b1"},
        // The insert's answer wait ends after the binding's refresh was sent.
        OrderCase{"InsertNotAgainAfterItsUpdate", "hold I1a +2000 U1a2 +3000", "I1a U1a2",
                  "1:a2"},
        // Answers lost: an ended binding's insert would come back over its delete.
        OrderCase{"InsertNotAgainAfterItsDelete", "mute I1a +2000 D1 +3000", "I1a D1", ""},
        // Two rows, the step between their requests; the latest of each goes again in time.
        OrderCase{"TwoRowsEachInItsOrder", "hold I1a I2b +2000 D1 +1000 U2b3 +2000 +1000 +1000",
                  "I1a I2b D1 U2b3 D1", "2:b3"},
        // A refused update goes again before the next one of its row, not after it.
        OrderCase{"ANewRequestWaitsBehindARefusedOne", "I1a refuse U1a2 allow U1a3 +1000",
                  "I1a U1a2 U1a2 U1a3", "1:a3"},
        // A refused insert: its update waits and follows it.
        OrderCase{"AnUpdateWaitsBehindItsRefusedInsert", "refuse I1a U1a2 allow +1000",
                  "I1a I1a U1a2", "1:a2"},
        // DBRM lost an insert and its update: the update goes again alone, fails, and the row is
        // written again whole from what is held.
        OrderCase{"AnUpdateWhoseInsertWasLostHasTheRowWrittenAgain",
                  "hold I1a U1a2 restart release +5000", "U1a2 I1a", "1:a2"},
        // Refused and unanswered in turn, a slot's two bindings: the row ends with the later.
        OrderCase{"RefusalsAndLostAnswersInterleaved",
                  "I1a refuse D1 allow mute +1000 +1000 I1b +4000", "I1a D1 D1 I1b", "1:b1"}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// A binding that ended while DBRM lost or refused both its insert and its delete: the delete
// alone finds no row and nothing is held to write again, so the insert goes first, then the
// delete; the row ends absent with nothing left waiting, given up or without a row.
INSTANTIATE_TEST_SUITE_P(
    EndedBinding, XdiShadowKeepRowOrderTest,
    ::testing::Values(
        OrderCase{"InsertAndDeleteLost", "hold I1a D1 restart release +5000 +1000x3", "D1 I1a D1",
                  "", "0/0/0"},
        // Lost with the link, which comes back (another row's request between).
        OrderCase{"InsertAndDeleteLostWithTheLink",
                  "hold I1a I2b D1 restart release resend +1000x3", "I2b D1 I1a D1", "2:b1",
                  "0/0/0"},
        OrderCase{"InsertUpdateAndDeleteLost", "hold I1a U1a2 D1 restart release +5000 +1000x3",
                  "D1 I1a D1", "", "0/0/0"},
        OrderCase{"InsertAndDeleteRefusedTogether",
                  "hold I1a D1 refuse release allow +1000x3", "I1a D1 I1a I1a D1", "", "0/0/0"},
        OrderCase{"StillRefused", "hold I1a D1 refuse release +1000x2 allow +1000x2",
                  "I1a D1 I1a I1a I1a I1a D1", "", "0/0/0"},
        // Long past the give-up and the rewrites of the rows given up.
        OrderCase{"InsertAndDeleteRefusedTogetherThenGivenUp",
                  "hold I1a D1 refuse release allow +1000x300", "I1a D1 I1a I1a D1", "", "0/0/0"},
        // Given up unconfirmed (DBRM held them past the give-up and then lost them), written
        // again once the link is back: the ended binding's row by its last insert and then its
        // delete, a binding still held from what is held.
        OrderCase{"GivenUpThenLost", "hold I1a D1 +1000x121 restart release resend +1000x3",
                  "I1a D1", "", "0/0/0"},
        OrderCase{"GivenUpWithAnUpdateThenLost",
                  "hold I1a U1a2 D1 +1000x121 restart release resend +1000x3", "I1a D1", "",
                  "0/0/0"},
        OrderCase{"GivenUpStillHeldThenLost",
                  "hold I1a U1a2 +1000x121 restart release resend +1000x3", "I1a", "1:a2",
                  "0/0/0"},
        // Given up while its binding was held (no insert kept), lost, and the binding ends
        // before the row was written again: the row goes again from the binding, then the
        // delete, which finds it.
        OrderCase{"GivenUpStillHeldLostThenEnded",
                  "hold I1a U1a2 +1000x121 restart release D1 +1000x3", "I1a D1", "", "0/0/0"},
        // The same, DBRM still holding what it reads when the binding ends.
        OrderCase{"GivenUpStillHeldLostThenEndedDbrmBehind",
                  "hold I1a +1000x121 restart D1 release +1000x3", "I1a D1", "", "0/0/0"}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

// An insert refused, then applied again with its answer lost: the row's later request waits for
// the insert's confirmation only until the insert goes again unanswered (DBRM silent, or
// answering the sendings after it), never for the lost answer itself.
INSTANTIATE_TEST_SUITE_P(
    RefusedInsertAnswerLost, XdiShadowKeepRowOrderTest,
    ::testing::Values(
        OrderCase{"DbrmSilent", "refuse I1a U1a2 allow mute +1000 +5000 answer +5000",
                  "I1a I1a I1a I1a U1a2", "1:a2", "0/0/0"},
        OrderCase{"LaterSendingsAnswered", "refuse I1a U1a2 allow mute +1000 answer I2b +5000",
                  "I1a I1a I2b I1a U1a2", "1:a2 2:b1", "0/0/0"}),
    [](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

}  // namespace roworder
}  // namespace dbmtest
