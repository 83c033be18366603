// The embedded-SQL runtime over its drivers: each case on SQLite and on PostgreSQL.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "XdiTestUtil.h"

namespace xditest {
namespace {

class XdiSql : public XdiDriverFixture {
 protected:
  // Connects conn to host, which must be up.
  int32_t connect(const char *conn, const char *host, const char *pw = nullptr) {
    std::string opt =
        std::string("DSN=") + host + ";CONNTYPE=1;PORT_NO=" + std::to_string(port()) + ";TIMEOUT=1";
    return xdiSqlConnect(conn, user(), pw != nullptr ? pw : passwd(), opt.c_str());
  }
  static std::string state() { return xdiSqlGetStatus()->mState; }
  // The rows of table T as connection conn sees them.
  static int32_t count(const char *conn) {
    int32_t n = -1;
    XdiHostVar out = xdiHv(&n, xdiHvDir_Out);
    EXPECT_EQ(xdiSqlSelectOne(conn, "SELECT COUNT(*) FROM T", nullptr, 0, &out, 1),
              XDI_SQL_SUCCESS);
    return n;
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, XdiSql, ::testing::Values("sqlite", "pg"), driverName);

// A host that is down refuses the connect as a connection failure; a statement on a name
// without a connection fails the same way; a host that goes away under its connection is a lost
// connection for every call, until the name connects again.
TEST_P(XdiSql, HostsDownAndLostConnections) {
  EXPECT_EQ(connect("C", "H1"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08001");
  EXPECT_FALSE(xdiSqlIsConnected("C"));
  EXPECT_EQ(xdiSqlExecImmediate("C", "DELETE FROM T"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08003");
  for (const char *host : {"../H1", "a/b", ".hidden", "x;y", ""}) {
    EXPECT_EQ(connect("C", host), XDI_SQL_ERROR) << host;
    EXPECT_EQ(state(), "08001") << host;
  }

  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlPrepare("C", "SEL", "SELECT A FROM T"), XDI_SQL_SUCCESS);
  hostDown("H1");
  EXPECT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (1)"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
  EXPECT_EQ(xdiSqlExecute("C", "SEL", nullptr, 0), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
  EXPECT_EQ(xdiSqlCommit("C"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
  EXPECT_EQ(connect("C", "H1"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08001");
  hostUp("H1");
  EXPECT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);  // the name is taken over afresh
  EXPECT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (1)"),
            isPg() ? XDI_SQL_SUCCESS : XDI_SQL_ERROR)
      << "the server kept its table; a new SQLite file is another database";
}

// Cases of the PostgreSQL driver alone (SQLite files take any account).
class XdiSqlPg : public XdiSql {};
INSTANTIATE_TEST_SUITE_P(Drivers, XdiSqlPg, ::testing::Values("pg"), driverName);

// An account logs in with its own password only; the password is never in a message.
TEST_P(XdiSqlPg, AccountsLogInWithTheirPassword) {
  hostUp("H1");
  EXPECT_EQ(connect("C", "H1", "WRONG-PW"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "28000");
  EXPECT_EQ(std::string(xdiSqlGetStatus()->mMessage).find("WRONG-PW"), std::string::npos);
  EXPECT_FALSE(xdiSqlIsConnected("C"));
  EXPECT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  // The same server over TCP, at the host's name and the port.
  xdiSqlSetDriver(xdiPgDriver(mPg.name().c_str(), ""));
  std::string opt = "DSN=127.0.0.1;CONNTYPE=1;PORT_NO=" + std::to_string(port()) + ";TIMEOUT=1";
  EXPECT_EQ(xdiSqlConnect("T", sysUser(), passwd(), opt.c_str()), XDI_SQL_SUCCESS)
      << xdiSqlGetStatus()->mMessage;
  EXPECT_EQ(xdiSqlConnect("U", sysUser(), "WRONG-PW", opt.c_str()), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "28000");
}

// The server's own messages quote a value back without doubling a quote inside it (after
// "at or near", "relation", "column", ": "): none reaches an operator's line.
TEST_P(XdiSqlPg, AMessageShowsNoValueTheServerQuotesBack) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  const char *secret = "Pw7secret9";
  for (const char *sql : {
           "SELECT 1 'a\"b Pw7secret9'",                      // syntax error at or near "'a"b ..'"
           "SELECT 'x' 'y\" Pw7secret9'",                     // at or near "'y" ..'"
           "SELECT 1 FROM \"t\"\"Pw7secret9\"",               // relation "t"Pw7secret9"
           "SELECT \"a\"\"b Pw7secret9\" FROM (SELECT 1) s",  // column "a"b Pw7secret9"
           "SELECT CAST('a\"Pw7secret9' AS INTEGER)",         // ..type integer: "a"Pw7secret9"
           "SELECT E'x\"Pw7secret9",                          // unterminated quoted string
           "SELECT 1 \"ab\"\"Pw7secret9 ; x",                 // unterminated quoted identifier
       }) {
    ASSERT_EQ(xdiSqlExecImmediate("C", sql), XDI_SQL_ERROR) << sql;
    const std::string message = xdiSqlGetStatus()->mMessage;
    ASSERT_NE(message.find(secret), std::string::npos) << message;  // the form is the server's
    char out[kXdiShownLen];
    EXPECT_EQ(std::string(xdiSqlShown(message.c_str(), out, sizeof(out))).find(secret),
              std::string::npos)
        << message << " -> " << out;
  }
}

// A server that stops answering (its backend stopped) fails the call within the call timeout
// as a lost connection, instead of holding the caller for as long as it is stopped; the name
// connects again once the server is back.
TEST_P(XdiSqlPg, AStoppedBackendFailsTheCallWithinItsTimeout) {
  hostUp("H1");
  const std::string opt = "DSN=H1;CONNTYPE=1;PORT_NO=" + std::to_string(port()) +
                          ";TIMEOUT=1;CALL_TIMEOUT=300";
  ASSERT_EQ(xdiSqlConnect("C", user(), passwd(), opt.c_str()), XDI_SQL_SUCCESS);
  int32_t pid = 0;
  XdiHostVar out = xdiHv(&pid, xdiHvDir_Out);
  ASSERT_EQ(xdiSqlSelectOne("C", "SELECT pg_backend_pid()", nullptr, 0, &out, 1), XDI_SQL_SUCCESS);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Should the call hang, the backend goes on after a while and the times below tell.
  std::atomic<bool> done{false};
  std::thread guard([&] {
    for (int i = 0; i < 300 && !done; i++) usleep(100 * 1000);
    kill(pid, SIGCONT);
  });
  const auto start = std::chrono::steady_clock::now();
  int32_t seven = 0;
  XdiHostVar o7 = xdiHv(&seven, xdiHvDir_Out);
  const int32_t code = xdiSqlSelectOne("C", "SELECT 7", nullptr, 0, &o7, 1);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const std::string st = state();
  done = true;
  guard.join();
  EXPECT_EQ(code, XDI_SQL_ERROR);
  EXPECT_EQ(st, "08S01");
  EXPECT_GE(ms, 300);
  EXPECT_LT(ms, 20000) << "the call waited for the stopped backend";
  // Given up for good: every later call says so, until the name connects again.
  EXPECT_EQ(xdiSqlExecImmediate("C", "SELECT 1"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
  ASSERT_EQ(xdiSqlConnect("C", user(), passwd(), opt.c_str()), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT 7", nullptr, 0, &o7, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(seven, 7);
}

// A server that takes the connection and never answers: the connect fails as a host that is
// down once a step has waited its CALL_TIMEOUT or the whole its CONNECTION_TIMEOUT, and the
// message names the bound that ran out.
TEST_P(XdiSqlPg, ASilentServerFailsTheConnectNamingItsBound) {
  // The silent server: a socket whose connections queue unaccepted, where the driver looks for
  // host H9's server.
  const std::string sockDir = dir() + "/silent";
  ASSERT_EQ(mkdir(sockDir.c_str(), 0755), 0);
  ASSERT_EQ(symlink(sockDir.c_str(), (dir() + "/pg/H9").c_str()), 0);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string path = sockDir + "/.s.PGSQL." + std::to_string(port());
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(fd, 8), 0);
  struct Case {
    const char *bounds;
    const char *message;
    int64_t atLeastMs;
  } cases[] = {
      {"CONNECTION_TIMEOUT=30;CALL_TIMEOUT=300", "no answer from the server within 300 ms", 300},
      {"CONNECTION_TIMEOUT=1;CALL_TIMEOUT=30000", "not connected within 1 s", 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bounds);
    const std::string opt = "DSN=H9;CONNTYPE=1;PORT_NO=" + std::to_string(port()) +
                            ";TIMEOUT=1;" + c.bounds;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(xdiSqlConnect("C", user(), passwd(), opt.c_str()), XDI_SQL_ERROR);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(state(), "08001");
    EXPECT_NE(std::string(xdiSqlGetStatus()->mMessage).find(c.message), std::string::npos)
        << xdiSqlGetStatus()->mMessage;
    EXPECT_GE(ms, c.atLeastMs);
    EXPECT_LT(ms, 20000);
  }
  close(fd);
}

class XdiSqliteFiles : public XdiFixture {
 protected:
  int32_t connect(const char *conn, const char *host) {
    std::string opt = std::string("DSN=") + host + ";CONNTYPE=1;PORT_NO=20300;TIMEOUT=1";
    return xdiSqlConnect(conn, "QALM", "PW", opt.c_str());
  }
  static std::string state() { return xdiSqlGetStatus()->mState; }
};

TEST_F(XdiSqliteFiles, AMissingFileIsAHostThatIsDown) {
  EXPECT_EQ(connect("C", "H1"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08001");
  EXPECT_FALSE(qtest::fileExists(dir() + "/H1.db"));            // never created by a connect
  qtest::writeFile(dir() + "/BAD.db", std::string(4096, 'z'));  // not a database
  EXPECT_EQ(connect("C", "BAD"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08001");

  makeHost("H1");
  EXPECT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  EXPECT_TRUE(xdiSqlIsConnected("C"));
}

// Every kind of host variable goes in bound and comes back unchanged, 64-bit unsigned values
// above 2^63 and texts with quotes included.
TEST_P(XdiSql, EveryHostVariableKindRoundTrips) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C",
                                "CREATE TABLE T (I16 NUMERIC(5), U16 NUMERIC(5), I32 NUMERIC(10), "
                                "U32 NUMERIC(10), I64 NUMERIC(20), U64 NUMERIC(20) PRIMARY KEY, "
                                "F32 FLOAT, F64 DOUBLE, TX VARCHAR(16), VC VARCHAR(64))"),
            XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlPrepare("C", "INS", "INSERT INTO T VALUES (?,?,?,?,?,?,?,?,?,?)"),
            XDI_SQL_SUCCESS);

  struct Row {
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f32;
    double f64;
    char tx[17];
    XdiVarChar<65> vc;
  };
  auto vars = [](Row &r, XdiHvDir d, XdiHostVar *hv) {
    hv[0] = xdiHv(&r.i16, d);
    hv[1] = xdiHv(&r.u16, d);
    hv[2] = xdiHv(&r.i32, d);
    hv[3] = xdiHv(&r.u32, d);
    hv[4] = xdiHv(&r.i64, d);
    hv[5] = xdiHv(&r.u64, d);
    hv[6] = xdiHv(&r.f32, d);
    hv[7] = xdiHv(&r.f64, d);
    hv[8] = xdiHvText(r.tx, sizeof(r.tx), d);
    hv[9] = xdiHv(&r.vc, d);
  };
  Row rows[3] = {
      {INT16_MIN,
       UINT16_MAX,
       INT32_MIN,
       UINT32_MAX,
       INT64_MIN,
       UINT64_MAX,
       0.5f,
       -1e300,
       "o'clock",
       {0, ""}},
      {INT16_MAX,
       0,
       INT32_MAX,
       0,
       INT64_MAX,
       0x8000000000000001ULL,
       -2.25f,
       3.5,
       "\"q\" ''",
       {0, ""}},
      {-1, 1, -1, 1, -1, 0x8000000000000000ULL, 0, 0, "", {0, ""}},
  };
  const char *vcText[] = {"it's; DROP TABLE T; --", "a'b'c", ""};
  for (int i = 0; i < 3; i++) {
    rows[i].vc.len = static_cast<int32_t>(strlen(vcText[i]));
    memcpy(rows[i].vc.arr, vcText[i], strlen(vcText[i]) + 1);
    XdiHostVar in[10];
    vars(rows[i], xdiHvDir_In, in);
    ASSERT_EQ(xdiSqlExecute("C", "INS", in, 10), XDI_SQL_SUCCESS) << xdiSqlGetStatus()->mMessage;
    EXPECT_EQ(xdiSqlGetStatus()->mRows, 1);
  }
  // Two binding ids a step apart above 2^63 stay two keys.
  XdiHostVar dup[10];
  vars(rows[1], xdiHvDir_In, dup);
  EXPECT_EQ(xdiSqlExecute("C", "INS", dup, 10), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "23505");

  for (int i = 0; i < 3; i++) {
    Row got;
    memset(&got, 0x5A, sizeof(got));
    XdiHostVar out[10];
    vars(got, xdiHvDir_Out, out);
    XdiHostVar key = xdiHv(&rows[i].u64, xdiHvDir_In);
    ASSERT_EQ(xdiSqlSelectOne("C", "SELECT * FROM T WHERE U64 = ?", &key, 1, out, 10),
              XDI_SQL_SUCCESS)
        << i << " " << xdiSqlGetStatus()->mMessage;
    EXPECT_EQ(got.i16, rows[i].i16);
    EXPECT_EQ(got.u16, rows[i].u16);
    EXPECT_EQ(got.i32, rows[i].i32);
    EXPECT_EQ(got.u32, rows[i].u32);
    EXPECT_EQ(got.i64, rows[i].i64);
    EXPECT_EQ(got.u64, rows[i].u64);
    EXPECT_EQ(got.f32, rows[i].f32);
    EXPECT_EQ(got.f64, rows[i].f64);
    EXPECT_STREQ(got.tx, rows[i].tx);
    EXPECT_STREQ(got.vc.arr, vcText[i]);
    EXPECT_EQ(got.vc.len, static_cast<int32_t>(strlen(vcText[i])));
  }
  int32_t n = 0;
  XdiHostVar cnt = xdiHv(&n, xdiHvDir_Out);
  ASSERT_EQ(xdiSqlSelectOne("C", "SELECT COUNT(*) FROM T", nullptr, 0, &cnt, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(n, 3);
}

TEST_P(XdiSql, FetchChecksRangesNullsAndRoom) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (N NUMERIC(20), S VARCHAR(64))"),
            XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (70000, 'abcdef')"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (NULL, NULL)"), XDI_SQL_SUCCESS);

  uint16_t u16 = 0;
  XdiVarChar<4> small = {0, ""};
  XdiHostVar out[2] = {xdiHv(&u16, xdiHvDir_Out), xdiHv(&small, xdiHvDir_Out)};
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N, S FROM T WHERE N IS NOT NULL", nullptr, 0, out, 2),
            XDI_SQL_ERROR);
  EXPECT_EQ(state(), "22003");  // 70000 does not fit 16 bits

  int32_t i32 = 0;
  out[0] = xdiHv(&i32, xdiHvDir_Out);
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N, S FROM T WHERE N IS NOT NULL", nullptr, 0, out, 2),
            XDI_SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01004");
  EXPECT_EQ(i32, 70000);
  EXPECT_STREQ(small.arr, "abc");  // cut to the array, terminated
  EXPECT_EQ(small.len, 3);

  i32 = 5;
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N, S FROM T WHERE N IS NULL", nullptr, 0, out, 2),
            XDI_SQL_SUCCESS);
  EXPECT_EQ(i32, 0);
  EXPECT_EQ(small.len, -1);
  EXPECT_STREQ(small.arr, "");

  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N FROM T", nullptr, 0, out, 1), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "21000");  // two rows for a single-row select
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N, S FROM T WHERE 1 = 0", nullptr, 0, out, 2),
            XDI_SQL_NO_DATA);
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N, S FROM T", nullptr, 0, out, 1), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "07002");
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT N FROM T WHERE N = ?", nullptr, 0, out, 1), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "07001");
}

TEST_P(XdiSql, ExecutesCountTheirRowsAndRefuseASecondStatement) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecImmediate("C", "UPDATE T SET A = 1"), XDI_SQL_NO_DATA);
  EXPECT_EQ(xdiSqlExecImmediate("C", "DELETE FROM T"), XDI_SQL_NO_DATA);
  EXPECT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (1)"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (2);"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecImmediate("C", "UPDATE T SET A = A + 10"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlGetStatus()->mRows, 2);
  EXPECT_EQ(xdiSqlExecImmediate("C", "CREATE INDEX I1 ON T (A)"), XDI_SQL_SUCCESS);

  EXPECT_EQ(xdiSqlExecImmediate("C", "DELETE FROM T; DROP TABLE T"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "42000");
  EXPECT_EQ(xdiSqlExecImmediate("C", "SELEKT 1"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "42000");
  EXPECT_EQ(xdiSqlExecImmediate("C", "DELETE FROM NOPE"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "42S02");
  EXPECT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (B NUMERIC(1))"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "42S01");
  int32_t n = 0;
  XdiHostVar cnt = xdiHv(&n, xdiHvDir_Out);
  ASSERT_EQ(xdiSqlSelectOne("C", "SELECT COUNT(*) FROM T", nullptr, 0, &cnt, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(n, 2);
}

TEST_P(XdiSql, CursorsWalkTheirRowsAndNamesAreChecked) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  for (int i = 1; i <= 3; i++) {
    int32_t v = i;
    XdiHostVar in = xdiHv(&v, xdiHvDir_In);
    ASSERT_EQ(xdiSqlPrepare("C", "INS", "INSERT INTO T VALUES (?)"), XDI_SQL_SUCCESS);
    ASSERT_EQ(xdiSqlExecute("C", "INS", &in, 1), XDI_SQL_SUCCESS);
  }
  EXPECT_EQ(xdiSqlFetch("C", "CUR", nullptr, 0), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "34000");
  EXPECT_EQ(xdiSqlDeclareCursor("C", "CUR", "SEL"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "26000");
  ASSERT_EQ(xdiSqlPrepare("C", "SEL", "SELECT A FROM T ORDER BY A"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlFetch("C", "CUR", nullptr, 0), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
  int32_t a = 0;
  XdiHostVar out = xdiHv(&a, xdiHvDir_Out);
  ASSERT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(a, 1);
  // Opening an open cursor starts it again.
  ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
  for (int want = 1; want <= 3; want++) {
    ASSERT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_SUCCESS);
    EXPECT_EQ(a, want);
  }
  EXPECT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_NO_DATA);
  EXPECT_EQ(xdiSqlGetStatus()->mRows, 3);
  EXPECT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_ERROR);  // closed after the last row
  EXPECT_EQ(state(), "24000");

  // Preparing the statement again closes the cursor running it.
  ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlPrepare("C", "SEL", "SELECT A FROM T WHERE A > 2"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_ERROR);
  ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(xdiSqlClose("C", "CUR"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecute("C", "NOPE", nullptr, 0), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "26000");
  std::string longName(XDI_SQL_NAME_LEN, 'N');
  EXPECT_EQ(xdiSqlPrepare("C", longName.c_str(), "SELECT 1"), XDI_SQL_ERROR);
}

// A statement run at once with bound values: a quote or semicolon in a value is stored as it
// is, and a cursor running on the connection is not disturbed.
TEST_P(XdiSql, ImmediateStatementsTakeBoundValues) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (A NUMERIC(10), B VARCHAR(32))"),
            XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (1, 'x')"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "INSERT INTO T VALUES (2, 'y')"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlPrepare("C", "SEL", "SELECT A FROM T ORDER BY A"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlDeclareCursor("C", "CUR", "SEL"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
  int32_t a = 0;
  XdiHostVar out = xdiHv(&a, xdiHvDir_Out);
  ASSERT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_SUCCESS);

  XdiVarChar<33> b;
  snprintf(b.arr, sizeof(b.arr), "%s", "'); DELETE FROM T; --");
  b.len = static_cast<int32_t>(strlen(b.arr));
  uint32_t key = 2;
  XdiHostVar in[2] = {xdiHv(&b, xdiHvDir_In), xdiHv(&key, xdiHvDir_In)};
  EXPECT_EQ(xdiSqlExecImmediate("C", "UPDATE T SET B = ? WHERE A = ?", in, 2), XDI_SQL_SUCCESS);
  key = 7;
  EXPECT_EQ(xdiSqlExecImmediate("C", "UPDATE T SET B = ? WHERE A = ?", in, 2), XDI_SQL_NO_DATA);
  EXPECT_EQ(xdiSqlExecImmediate("C", "UPDATE T SET B = ? WHERE A = ?", in, 1), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "07001");
  ASSERT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(a, 2);
  char text[33] = "";
  XdiHostVar sel = xdiHvText(text, sizeof(text), xdiHvDir_Out);
  ASSERT_EQ(xdiSqlSelectOne("C", "SELECT B FROM T WHERE A = 2", nullptr, 0, &sel, 1),
            XDI_SQL_SUCCESS);
  EXPECT_STREQ(text, "'); DELETE FROM T; --");
  EXPECT_EQ(xdiSqlExecImmediate("X", "DELETE FROM T", in, 0), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08003");
}

TEST_P(XdiSql, TransactionsFollowTheAutocommitSwitch) {
  hostUp("H1");
  ASSERT_EQ(connect("A", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(connect("B", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("A", "CREATE TABLE T (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlSetAutocommit("A", uFalse), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("A", "INSERT INTO T VALUES (1)"), XDI_SQL_SUCCESS);
  EXPECT_EQ(count("A"), 1);
  EXPECT_EQ(count("B"), 0);  // not yet committed
  // A connect meanwhile neither waits for the write lock nor fails on it.
  EXPECT_EQ(connect("E", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlRollback("A"), XDI_SQL_SUCCESS);
  EXPECT_EQ(count("A"), 0);
  ASSERT_EQ(xdiSqlExecImmediate("A", "INSERT INTO T VALUES (2)"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlCommit("A"), XDI_SQL_SUCCESS);
  EXPECT_EQ(count("B"), 1);
  ASSERT_EQ(xdiSqlExecImmediate("A", "INSERT INTO T VALUES (3)"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlSetAutocommit("A", uTrue), XDI_SQL_SUCCESS);  // commits what is open
  EXPECT_EQ(count("B"), 2);
  EXPECT_EQ(xdiSqlCommit("A"), XDI_SQL_SUCCESS);  // nothing open: nothing to do
  // A transaction left open goes with its connection.
  ASSERT_EQ(xdiSqlSetAutocommit("A", uFalse), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("A", "DELETE FROM T"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlDisconnect("A"), XDI_SQL_SUCCESS);
  EXPECT_EQ(count("B"), 2);
}

// A statement that fails inside a transaction dooms it on both drivers alike: the statements
// after it are refused, its COMMIT keeps nothing and fails, and the connection goes on.
TEST_P(XdiSql, AFailedStatementMakesTheCommitRollBackAndFail) {
  hostUp("H1");
  ASSERT_EQ(connect("A", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(connect("B", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("A", "CREATE TABLE T (A NUMERIC(10) PRIMARY KEY)"),
            XDI_SQL_SUCCESS);
  struct Step {
    const char *sql;
    int32_t code;
    const char *state;
  };
  // Ended by COMMIT, then the same by ROLLBACK (which succeeds) and by the autocommit switch.
  for (const char *end : {"COMMIT", "ROLLBACK", "AUTOCOMMIT"}) {
    SCOPED_TRACE(end);
    ASSERT_EQ(xdiSqlSetAutocommit("A", uFalse), XDI_SQL_SUCCESS);
    for (const Step &step : {Step{"INSERT INTO T VALUES (1)", XDI_SQL_SUCCESS, "00000"},
                             Step{"INSERT INTO T VALUES (1)", XDI_SQL_ERROR, "23505"},
                             Step{"INSERT INTO T VALUES (2)", XDI_SQL_ERROR, "25P02"}}) {
      EXPECT_EQ(xdiSqlExecImmediate("A", step.sql), step.code) << step.sql;
      EXPECT_EQ(state(), step.state) << step.sql;
    }
    const std::string e = end;
    const int32_t code = e == "COMMIT"     ? xdiSqlCommit("A")
                         : e == "ROLLBACK" ? xdiSqlRollback("A")
                                           : xdiSqlSetAutocommit("A", uTrue);
    EXPECT_EQ(code, e == "ROLLBACK" ? XDI_SQL_SUCCESS : XDI_SQL_ERROR);
    if (e != "ROLLBACK") {
      EXPECT_EQ(state(), "40000");
    }
    EXPECT_EQ(count("B"), 0);
    EXPECT_EQ(count("A"), 0);
    ASSERT_EQ(xdiSqlSetAutocommit("A", uTrue), XDI_SQL_SUCCESS);
  }
  // A transaction without a failure commits as before.
  ASSERT_EQ(xdiSqlSetAutocommit("A", uFalse), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("A", "INSERT INTO T VALUES (3)"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecImmediate("A", "DELETE FROM T WHERE A = 4"), XDI_SQL_NO_DATA);
  EXPECT_EQ(xdiSqlCommit("A"), XDI_SQL_SUCCESS);
  EXPECT_EQ(count("B"), 1);
}

TEST_F(XdiSqliteFiles, ANewFileUnderTheOldNameIsAnotherDatabase) {
  std::string path = makeHost("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(unlink(path.c_str()), 0);
  makeHost("H1");
  EXPECT_EQ(xdiSqlCommit("C"), XDI_SQL_ERROR);
  EXPECT_EQ(state(), "08S01");
}

// A statement prepared again with the text of one given up is the one compiled before: it takes
// fresh values, follows a change of its table, and holds no read of the file while it waits.
TEST_F(XdiSqliteFiles, AStatementPreparedAgainTakesFreshValuesAndFollowsItsTable) {
  const std::string path = makeHost("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE T (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  const char *ins = "INSERT INTO T VALUES (?)";
  const char *sel = "SELECT * FROM T ORDER BY A";
  for (int32_t v = 1; v <= 3; v++) {
    XdiHostVar in = xdiHv(&v, xdiHvDir_In);
    ASSERT_EQ(xdiSqlPrepare("C", "S", ins), XDI_SQL_SUCCESS);
    ASSERT_EQ(xdiSqlExecute("C", "S", &in, 1), XDI_SQL_SUCCESS);
    // Given up (another text under the name) while its cursor is half read.
    ASSERT_EQ(xdiSqlPrepare("C", "S", sel), XDI_SQL_SUCCESS);
    ASSERT_EQ(xdiSqlDeclareCursor("C", "CUR", "S"), XDI_SQL_SUCCESS);
    ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
    int32_t a = 0;
    XdiHostVar out = xdiHv(&a, xdiHvDir_Out);
    ASSERT_EQ(xdiSqlFetch("C", "CUR", &out, 1), XDI_SQL_SUCCESS);
    EXPECT_EQ(a, 1);
  }
  ASSERT_EQ(xdiSqlPrepare("C", "S", "SELECT COUNT(*) FROM T"), XDI_SQL_SUCCESS);
  // No reader holds the file: a checkpoint that waits for none finds it free.
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  int log = -1, done = -1;
  EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done),
            SQLITE_OK);
  // The table changes under the statement kept: prepared again, it reads the new column.
  ASSERT_EQ(sqlite3_exec(db, "ALTER TABLE T ADD COLUMN B NUMERIC(10) DEFAULT 7", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(xdiSqlPrepare("C", "S", sel), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlOpen("C", "CUR", nullptr, 0), XDI_SQL_SUCCESS);
  int32_t row[2] = {0, 0};
  XdiHostVar outs[2] = {xdiHv(&row[0], xdiHvDir_Out), xdiHv(&row[1], xdiHvDir_Out)};
  for (int32_t want = 1; want <= 3; want++) {
    ASSERT_EQ(xdiSqlFetch("C", "CUR", outs, 2), XDI_SQL_SUCCESS);
    EXPECT_EQ(row[0], want);
    EXPECT_EQ(row[1], 7);
  }
  EXPECT_EQ(xdiSqlFetch("C", "CUR", outs, 2), XDI_SQL_NO_DATA);
}

// The dialect of the access layer, answered by the driver.
TEST_P(XdiSql, DialectOfTheCatalogueAndTheServices) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE TBL_X_5 (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE UNIQUE INDEX IX_5 ON TBL_X_5(A ) INDEXTYPE IS BTREE"),
            XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecImmediate("C", "CREATE INDEX IX_6 ON TBL_X_5(A ) INDEXTYPE IS "),
            XDI_SQL_ERROR);
  EXPECT_EQ(xdiSqlExecImmediate("C", "CREATE INDEX IX_7 ON TBL_X_5(A ) INDEXTYPE IS RTREE"),
            XDI_SQL_ERROR);

  const char *exist =
      "SELECT COUNT(*)             FROM SYSTEM_.SYS_TABLES_ A, SYSTEM_.SYS_USERS_ B WHERE "
      "A.TABLE_NAME = ?  AND B.USER_NAME = ?  AND A.USER_ID = B.USER_ID";
  auto exists = [&](const char *table, const char *user) {
    char t[41], u[64];
    snprintf(t, sizeof(t), "%s", table);
    snprintf(u, sizeof(u), "%s", user);
    XdiHostVar in[2] = {xdiHvText(t, sizeof(t), xdiHvDir_In), xdiHvText(u, sizeof(u), xdiHvDir_In)};
    int32_t n = -1;
    XdiHostVar out = xdiHv(&n, xdiHvDir_Out);
    EXPECT_EQ(xdiSqlSelectOne("C", exist, in, 2, &out, 1), XDI_SQL_SUCCESS)
        << xdiSqlGetStatus()->mMessage;
    return n;
  };
  EXPECT_EQ(exists("TBL_X_5", user()), 1);
  EXPECT_EQ(exists("tbl_x_5", user()), 0);  // names compare as stored
  EXPECT_EQ(exists("TBL_X_6", user()), 0);
  EXPECT_EQ(exists("TBL_X_5", "NOBODY"), 0);

  int32_t n = 0;
  XdiHostVar out = xdiHv(&n, xdiHvDir_Out);
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT COUNT(*)             FROM DUAL", nullptr, 0, &out, 1),
            XDI_SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  // Quoted text is left alone.
  char text[32];
  XdiHostVar outText = xdiHvText(text, sizeof(text), xdiHvDir_Out);
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT 'SYSTEM_.X FROM DUAL'", nullptr, 0, &outText, 1),
            XDI_SQL_SUCCESS);
  EXPECT_STREQ(text, "SYSTEM_.X FROM DUAL");

  char sig1[513], sig2[513];
  XdiHostVar s1 = xdiHvText(sig1, sizeof(sig1), xdiHvDir_Out);
  XdiHostVar s2 = xdiHvText(sig2, sizeof(sig2), xdiHvDir_Out);
  const char *sigSql = "SELECT DB_SIGNATURE                 FROM V$DATABASE";
  ASSERT_EQ(xdiSqlSelectOne("C", sigSql, nullptr, 0, &s1, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(strlen(sig1), 32u);
  hostUp("H2");
  ASSERT_EQ(connect("D", "H2"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlSelectOne("D", sigSql, nullptr, 0, &s2, 1), XDI_SQL_SUCCESS);
  // One signature per database: each SQLite host is one; the server's hosts are one database.
  if (isPg())
    EXPECT_STREQ(sig1, sig2);
  else
    EXPECT_STRNE(sig1, sig2);
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlSelectOne("C", sigSql, nullptr, 0, &s2, 1), XDI_SQL_SUCCESS);
  EXPECT_STREQ(sig1, sig2);  // and it stays

  EXPECT_EQ(xdiSqlExecImmediate("C", "ALTER SESSION SET QUERY_TIMEOUT = 3"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlExecImmediate("C", "ALTER SESSION SET QUERY_TIMEOUT = x"), XDI_SQL_ERROR);
  EXPECT_EQ(xdiSqlExecImmediate("C", "ALTER SESSION SET AUTOCOMMIT = 3"), XDI_SQL_ERROR);
}

TEST_P(XdiSql, QueryTimeoutEndsALongStatement) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "ALTER SESSION SET QUERY_TIMEOUT = 1"), XDI_SQL_SUCCESS);
  int64_t n = 0;
  XdiHostVar out = xdiHv(&n, xdiHvDir_Out);
  // Endless without the timeout.
  EXPECT_EQ(xdiSqlSelectOne("C",
                            "WITH RECURSIVE R(X) AS (SELECT 1 UNION ALL SELECT X + 1 FROM R) "
                            "SELECT COUNT(*) FROM R",
                            nullptr, 0, &out, 1),
            XDI_SQL_ERROR);
  EXPECT_EQ(state(), "HYT00");
  ASSERT_EQ(xdiSqlExecImmediate("C", "ALTER SESSION SET QUERY_TIMEOUT = 0"), XDI_SQL_SUCCESS);
  EXPECT_EQ(xdiSqlSelectOne("C", "SELECT 7", nullptr, 0, &out, 1), XDI_SQL_SUCCESS);
  EXPECT_EQ(n, 7);
}

TEST_P(XdiSql, ReplicationChangesKeepTheCatalogue) {
  hostUp("H1");
  ASSERT_EQ(connect("C", "H1"), XDI_SQL_SUCCESS);
  ASSERT_EQ(xdiSqlExecImmediate("C", "CREATE TABLE TBL_5 (A NUMERIC(10))"), XDI_SQL_SUCCESS);
  auto items = [] {
    int32_t n = -1;
    XdiHostVar out = xdiHv(&n, xdiHvDir_Out);
    EXPECT_EQ(xdiSqlSelectOne("C",
                              "SELECT COUNT(*) FROM SYSTEM_.SYS_REPL_ITEMS_ WHERE "
                              "REPLICATION_NAME = 'REP1' AND LOCAL_USER_NAME = 'QALM' AND "
                              "LOCAL_TABLE_NAME = 'TBL_5' AND REMOTE_USER_NAME = 'QALM' AND "
                              "REMOTE_TABLE_NAME = 'TBL_5'",
                              nullptr, 0, &out, 1),
              XDI_SQL_SUCCESS)
        << xdiSqlGetStatus()->mMessage;
    return n;
  };
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 START"), XDI_SQL_SUCCESS);
  // A running replication takes no change.
  EXPECT_EQ(
      xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 ADD TABLE FROM QALM.TBL_5 TO QALM.TBL_5"),
      XDI_SQL_ERROR);
  EXPECT_EQ(xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 STOP"), XDI_SQL_SUCCESS);
  EXPECT_EQ(
      xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 ADD TABLE FROM QALM.TBL_5 TO QALM.TBL_5"),
      XDI_SQL_SUCCESS)
      << xdiSqlGetStatus()->mMessage;
  EXPECT_EQ(items(), 1);
  EXPECT_EQ(
      xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 ADD TABLE FROM QALM.TBL_5 TO QALM.TBL_5"),
      XDI_SQL_ERROR);  // already an item
  EXPECT_EQ(
      xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 ADD TABLE FROM QALM.TBL_6 TO QALM.TBL_6"),
      XDI_SQL_ERROR);
  EXPECT_EQ(state(), "42S02");  // no such table
  EXPECT_EQ(
      xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 DROP TABLE FROM QALM.TBL_5 TO QALM.TBL_5"),
      XDI_SQL_SUCCESS);
  EXPECT_EQ(items(), 0);
  EXPECT_EQ(
      xdiSqlExecImmediate("C", "ALTER REPLICATION REP1 DROP TABLE FROM QALM.TBL_5 TO QALM.TBL_5"),
      XDI_SQL_ERROR);  // not an item
  for (const char *bad : {"ALTER REPLICATION REP1", "ALTER REPLICATION REP1 PAUSE",
                          "ALTER REPLICATION REP1 ADD TABLE FROM TBL_5 TO QALM.TBL_5",
                          "ALTER REPLICATION REP1 STOP; DROP TABLE TBL_5"}) {
    EXPECT_EQ(xdiSqlExecImmediate("C", bad), XDI_SQL_ERROR) << bad;
    EXPECT_EQ(state(), "42000") << bad;
  }
  EXPECT_EQ(xdiSqlPrepare("C", "S", "ALTER REPLICATION REP1 STOP"), XDI_SQL_ERROR);
}

}  // namespace
}  // namespace xditest
