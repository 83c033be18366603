// The settings of the access layer, read from a configuration segment laid out by the loader's
// writer in an IPC namespace of the test's own.
#include <map>
#include <string>
#include <vector>

#include "XdiTestUtil.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Xdi/XdiPg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/Namespaces.h"

namespace xditest {
namespace {

// Each test edits mParams, has writeSegment() lay them out as a segment, then runs mSetup() alone
// or xdiAltibaseConnect(), which sets up before it connects. Results are read back from the global
// gXdiConn, from the captured log and from the count of waits. SetUp() supplies a complete set of
// parameters, so a test states just what it changes. A test that lays out a second segment closes
// the writer first, and the reader must be closed by then too.
class XdiScfg : public XdiFixture {
 protected:
  // The wait hook is a static member function with no object to count in, so the counter is static
  // as well and SetUp() has to zero it for each test.
  static int sWaits;
  static void countWait() { sWaits++; }
  void SetUp() override {
    XdiFixture::SetUp();
    // Has to come before a segment is created: IPC objects belong to the namespace in which they
    // are made.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
    sWaits = 0;
    XdiConn::sSetWaitFn(countWait);
    // The accounts and passwords are not in upper case, so that their folding shows, and the port
    // is above 65535, so that its cut to 16 bits shows. DB_REP_NAME is left out because it is
    // optional.
    mParams = {{"DB_IP_VERSION", "ipv4"},     {"DB_USER_ID", "qalm"},
               {"DB_USER_PASSWD", "secret1"}, {"DB_SYS_ID", "sys"},
               {"DB_SYS_PASSWD", "sysPw2"},   {"DB_HOST1", "127.0.0.1"},
               {"DB_HOST2", "localhost"},     {"DB_PORT", "70000"}};
  }
  // Loops until the reader reports itself closed, so a test need not keep count of its opens.
  void TearDown() override {
    while (scfgIsOpen()) scfgClose();
    mWriter.close();
    XdiFixture::TearDown();
  }
  // Lays the segment out with the parameters of mParams.
  void writeSegment() {
    ASSERT_TRUE(mWriter.open());
    for (const auto &p : mParams)
      ASSERT_TRUE(mWriter.addSysParam(p.first.c_str(), p.second.c_str()));
    // Set last, so that the segment is marked complete only once it holds every parameter.
    ASSERT_TRUE(mWriter.setLoadingComplete(true));
  }

  // Keyed by name, so assigning replaces a default or adds a parameter, and erasing makes it
  // absent.
  std::map<std::string, std::string> mParams;
  SimCfgWriter mWriter;
};
int XdiScfg::sWaits;

// At start-up both attempts go to DB_HOST2 first; the file of DB_HOST1 is there.
TEST_F(XdiScfg, StartUpReadsTheSettingsAndWaitsForAHost) {
  writeSegment();
  makeHost("127.0.0.1");
  // Every level but DEB2, where the configuration library dumps the parameters it hands out.
  qtest::LogCapture log(qtest::LogCapture::kAllLevels & ~ulog::DEB2);
  ASSERT_EQ(xdiAltibaseConnect(uTrue), xdiRtn_SUCCESS);
  const XdiConnScfg &c = gXdiConn.mConnScfg;
  EXPECT_EQ(gXdiConn.mIsValid, uTrue);
  EXPECT_EQ(c.mIpMode, bkIPvModeV4);
  EXPECT_STREQ(c.mUserId, "QALM");
  EXPECT_STREQ(c.mUserPasswd, "SECRET1");
  EXPECT_STREQ(c.mSysId, "SYS");
  EXPECT_STREQ(c.mSysPasswd, "SYSPW2");
  EXPECT_STREQ(c.mDbHost[1], "localhost");
  EXPECT_STREQ(c.mDbAddr[0], "127.0.0.1");
  // mDbHost keeps the text as set and mDbAddr holds its IPv4 address. Both addresses are equal
  // here, yet the two hosts remain separate targets: only the first one has a database.
  EXPECT_STREQ(c.mDbAddr[1], "127.0.0.1");
  EXPECT_EQ(c.mDbPort, 4464);  // 70,000 kept in 16 bits
  EXPECT_EQ(c.mRepName[0], '\0');
  // With no DB_REP_NAME, a single replication entry is taken from DB_HOST1.
  EXPECT_EQ(gXdiConn.mRepCnt, 1);
  EXPECT_STREQ(c.mRepHost[0], "127.0.0.1");
  EXPECT_STREQ(c.mRepAddr[0], "127.0.0.1");
  EXPECT_EQ(c.mDbHostIdx, 0);
  EXPECT_EQ(sWaits, 2);
  EXPECT_STREQ(gXdiConn.mGetDbConnName(), "DB_C0");
  EXPECT_EQ(xdiAltibaseNormal(), xdiRtn_SUCCESS);
  EXPECT_TRUE(
      log.has("mReadConf> DB_IP_VERSION(2) DB_USER_ID(QALM) DB_USER_PASSWD(****) "
              "DB_SYS_ID(SYS) DB_SYS_PASSWD(****)"));
  EXPECT_TRUE(log.has("mReadConf> OPTIONAL SYS_PARAM NOT EXIST(5): DB_REP_NAME repname"));
  EXPECT_EQ(log.count("DB CONNECT ERROR(4): conn(DB_C0)"), 2u);
  // The user's password is searched for both as the layer keeps it, folded, and as the segment
  // holds it.
  EXPECT_FALSE(log.has("SECRET1"));
  EXPECT_FALSE(log.has("secret1"));
  EXPECT_FALSE(log.has("SYSPW2"));
}

TEST_F(XdiScfg, ReplicationSettings) {
  mParams["DB_REP_NAME"] = "REP1";
  mParams["DB_REP_HOST1"] = "127.0.0.1";
  mParams["DB_REP_HOST2"] = "localhost";  // another text for the same host is accepted
  mParams["DB_REP_PORT"] = "20301";
  writeSegment();
  // No host was made, so this also shows that reading the settings needs no database that answers.
  ASSERT_EQ(gXdiConn.mSetup(), uTrue);
  const XdiConnScfg &c = gXdiConn.mConnScfg;
  EXPECT_EQ(gXdiConn.mRepCnt, 2);
  EXPECT_STREQ(c.mRepName, "REP1");
  EXPECT_STREQ(c.mRepHost[1], "localhost");
  // An address read from DB_REP_HOST1 ends in "/0"; the one taken over from DB_HOST1 does not.
  EXPECT_STREQ(c.mRepAddr[0], "127.0.0.1/0");
  EXPECT_EQ(c.mRepPort, 20301);
  // Read again, the two entries are replaced, not added to.
  ASSERT_EQ(gXdiConn.mReadConf(), uTrue);
  EXPECT_EQ(gXdiConn.mRepCnt, 2);
}

TEST_F(XdiScfg, BadSettingsLeaveTheLayerUnusable) {
  // Each case spoils one parameter of a good set. Setting DB_REP_NAME alone fails because it makes
  // the replication hosts mandatory. In the last case, unsigned 64-bit negation would give
  // 18446744073709551616 - 18446744073709551000 = 616, inside 50..600000, so a range check on the
  // converted number would let it pass.
  struct Case {
    const char *name;
    const char *value;  // null: the parameter is absent
    const char *line;
  } cases[] = {
      {"DB_IP_VERSION", "IPv5", "mReadConf> INVALID SYS_PARAM: IPv5 IPv4 | IPv6"},
      {"DB_IP_VERSION", nullptr,
       "mReadConf> scfgGetSysParamValue failed(5): DB_IP_VERSION IPv4 | IPv6"},
      {"DB_USER_ID", nullptr, "mReadConf> scfgGetSysParamValue failed(5): DB_USER_ID username"},
      {"DB_SYS_PASSWD", nullptr,
       "mReadConf> scfgGetSysParamValue failed(5): DB_SYS_PASSWD password"},
      {"DB_HOST2", nullptr, "mReadConf> scfgGetSysParamValue failed(5): DB_HOST2 hostname"},
      {"DB_PORT", nullptr, "mReadConf> scfgGetSysParamValue failed(5): DB_PORT port"},
      {"DB_REP_NAME", "REP1", "mReadConf> scfgGetSysParamValue failed(5): DB_REP_HOST1 hostname"},
      {"DB_DRIVER", "Oracle", "mReadDriverConf> INVALID SYS_PARAM: Oracle SQLite | PostgreSQL"},
      {"DB_CALL_TIMEOUT", "49",
       "mReadDriverConf> INVALID SYS_PARAM: DB_CALL_TIMEOUT(49) milliseconds 50..600000"},
      {"DB_START_TIMEOUT", "0",
       "mReadDriverConf> INVALID SYS_PARAM: DB_START_TIMEOUT(0) seconds 1..600"},
      {"DB_START_TIMEOUT", "10s",
       "mReadDriverConf> INVALID SYS_PARAM: DB_START_TIMEOUT(10s) seconds 1..600"},
      // A sign the reading would negate, past the whole range back to 1.
      {"DB_START_TIMEOUT", "-18446744073709551615",
       "mReadDriverConf> INVALID SYS_PARAM: DB_START_TIMEOUT(-18446744073709551615) seconds "
       "1..600"},
      {"DB_CALL_TIMEOUT", " -18446744073709551000",
       "mReadDriverConf> INVALID SYS_PARAM: DB_CALL_TIMEOUT( -18446744073709551000) milliseconds "
       "50..600000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    // Restored at the end of the round, so that changes do not pile up from case to case.
    std::map<std::string, std::string> saved = mParams;
    if (c.value != nullptr)
      mParams[c.name] = c.value;
    else
      mParams.erase(c.name);
    writeSegment();
    // A fresh object, so that nothing read in an earlier case can hide a failure in this one.
    gXdiConn = XdiConn();
    {
      qtest::LogCapture log;
      EXPECT_EQ(xdiAltibaseConnect(uTrue), xdiRtn_SQL_ERROR);
      EXPECT_TRUE(log.has(c.line));
      EXPECT_TRUE(log.has("mSetup> mReadConf failed(0)"));
      EXPECT_TRUE(log.has("xdiAltibaseConnect> mSetup ERROR"));
    }
    EXPECT_EQ(gXdiConn.mIsValid, uFalse);
    // A reconnect is turned away by mIsValid with its own code, not with the SQL error of a failed
    // attempt.
    EXPECT_EQ(xdiAltibaseReconnect(uFalse), xdiRtn_INVALID_VALUE);
    EXPECT_FALSE(scfgIsOpen());  // closed again on the failure
    // Although the connect was asked to wait for a host, bad settings end it before the first
    // wait.
    EXPECT_EQ(sWaits, 0);
    mWriter.close();
    mParams = saved;
  }
}

// The bounds of a call in service and of the start-up: their defaults, or the values set.
TEST_F(XdiScfg, TheCallAndStartUpBounds) {
  writeSegment();
  ASSERT_EQ(gXdiConn.mSetup(), uTrue);
  EXPECT_EQ(gXdiConn.mConnScfg.mCallTimeoutMs, 500u);
  EXPECT_EQ(gXdiConn.mConnScfg.mStartTimeoutS, 10u);
  mWriter.close();
  while (scfgIsOpen()) scfgClose();
  mParams["DB_CALL_TIMEOUT"] = "250";
  // 600 is the top of the range 1..600, which is inclusive.
  mParams["DB_START_TIMEOUT"] = "600";
  writeSegment();
  qtest::LogCapture log;
  ASSERT_EQ(gXdiConn.mSetup(), uTrue);
  EXPECT_EQ(gXdiConn.mConnScfg.mCallTimeoutMs, 250u);
  EXPECT_EQ(gXdiConn.mConnScfg.mStartTimeoutS, 600u);
  EXPECT_TRUE(log.has("mReadDriverConf> DB_CALL_TIMEOUT(250)"));
  EXPECT_TRUE(log.has("mReadDriverConf> DB_START_TIMEOUT(600)"));
}

TEST_F(XdiScfg, EqualReplicationHostTextsAreRefused) {
  mParams["DB_REP_NAME"] = "REP1";
  mParams["DB_REP_HOST1"] = "localhost";
  mParams["DB_REP_HOST2"] = "localhost";
  mParams["DB_REP_PORT"] = "20301";
  writeSegment();
  qtest::LogCapture log;
  EXPECT_EQ(gXdiConn.mSetup(), uFalse);
  EXPECT_TRUE(
      log.has("mReadConf> DUPLICATE REP_HOST ERROR! DB_REP_HOST1(localhost) == "
              "DB_REP_HOST2(localhost)"));
}

// DB_DRIVER names the driver (SQLite when absent); the PostgreSQL driver takes DB_NAME (the
// user account when absent) and the absolute directory of the servers' sockets.
TEST_F(XdiScfg, TheDriverSettingsChooseTheDriver) {
  writeSegment();
  // Remembered because an absent DB_DRIVER must leave the driver already in place.
  XdiSqlDriver *before = xdiSqlGetDriver();
  ASSERT_EQ(gXdiConn.mSetup(), uTrue);
  EXPECT_EQ(xdiSqlGetDriver(), before);
  mWriter.close();
  while (scfgIsOpen()) scfgClose();

  mParams["DB_DRIVER"] = "postgresql";
  mParams["DB_SOCKET_DIR"] = "run/pg";
  writeSegment();
  {
    qtest::LogCapture log;
    EXPECT_EQ(gXdiConn.mSetup(), uFalse);
    // The refusal is expected in either build, but a build without the driver gives that as the
    // reason instead of the relative path.
    EXPECT_TRUE(log.has(xdiPgAvailable()
                            ? "mReadDriverConf> INVALID SYS_PARAM: DB_SOCKET_DIR(run/pg) not an "
                              "absolute directory"
                            : "built without the PostgreSQL driver"));
  }
  // Only the writer needs closing, since a failed setup has already closed the reader.
  mWriter.close();
  mParams["DB_SOCKET_DIR"] = "/run/pg";
  writeSegment();
  // Placed here so that the checks above run in both builds.
  if (xdiPgAvailable() != uTrue) GTEST_SKIP() << "built without the PostgreSQL driver";
  qtest::LogCapture log;
  ASSERT_EQ(gXdiConn.mSetup(), uTrue);
  // Compares pointers, so it relies on xdiPgDriver() returning the same driver for the same
  // arguments. "QALM" is the folded user account, standing in for the absent DB_NAME, which the
  // log line still shows as empty.
  EXPECT_EQ(xdiSqlGetDriver(), xdiPgDriver("QALM", "/run/pg"));
  EXPECT_TRUE(log.has("mReadDriverConf> DB_DRIVER(postgresql) DB_NAME() DB_SOCKET_DIR(/run/pg)"));
}

// writeSegment() is not called, so the open itself fails and the connect ends in mSetup().
TEST_F(XdiScfg, NoConfigurationSegment) {
  qtest::LogCapture log;
  EXPECT_EQ(xdiAltibaseConnect(uTrue), xdiRtn_SQL_ERROR);
  EXPECT_TRUE(log.has("mSetup> scfgOpen failed(1)"));
  EXPECT_EQ(gXdiConn.mIsValid, uFalse);
}

}  // namespace
}  // namespace xditest
