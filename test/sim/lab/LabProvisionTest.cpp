// The lab's provisioning into its own namespaces, read back by the readers of the process, and
// what a failed step leaves behind: nothing.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cscf/Ifc/IfcShm.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "sim/lab/LabFile.h"
#include "sim/lab/LabProvision.h"
#include "support/Namespaces.h"
#include "support/SysvIpc.h"

namespace {

// Each test reads the lab file afresh and swaps its IPC keys for test ones, so a test may alter
// mLab without touching the next one. TearDown repeats the closing and removing that a test body
// does itself, because a failed ASSERT leaves the body early.
class LabProvisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before sethostname: with a UTS namespace of its own the new name stays in the test,
    // and with an IPC namespace of its own so do the segments.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname("lab1", 4), 0);
    std::string err;
    ASSERT_TRUE(mLab.read(QALM_LAB_INI, &err)) << err;
    // Every key of the lab from the test key helper.
    for (auto &k : mLab.mShmKeys) k.second = static_cast<uint32_t>(qtest::sysvTestKey());
    for (auto &k : mLab.mSemKeys) k.second = static_cast<uint32_t>(qtest::sysvTestKey());
    // A directory left by an earlier process with the same pid would otherwise spoil the checks
    // that nothing exists.
    std::filesystem::remove_all(mDir);
  }
  void TearDown() override {
    haClose();
    // Closes until the configuration is no longer open. A close that fails also ends the loop, so
    // it cannot spin forever.
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    std::filesystem::remove_all(mDir);
  }
  // Looks the key up without IPC_CREAT, so asking never creates a segment; size 0 matches a
  // segment of any size.
  static bool segmentExists(uint32_t key) { return shmget(static_cast<key_t>(key), 0, 0) >= 0; }

  LabFile mLab;
  std::string mDir = "/tmp/labprov-" + std::to_string(getpid());
};

TEST_F(LabProvisionTest, WritesEveryPartAndRemovesItAfter) {
  {
    // The inner block bounds the life of p: its destructor runs at the closing brace, and the
    // checks after it look for what should be gone.
    LabProvision p;
    std::string err;
    ASSERT_TRUE(p.run(mLab, mDir, LabProvision::Keys{}, &err)) << err;
    for (const auto &k : mLab.mShmKeys) EXPECT_TRUE(segmentExists(k.second)) << k.first;

    // The configuration, as every process reads it.
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    char value[64] = {};
    ASSERT_EQ(scfgGetSysParamValue("CSCF_BINDING_NUM", value), scfgRtnSucc);
    EXPECT_STREQ(value, "40");
    ASSERT_EQ(scfgGetSysParamValue("CHECK_OVLC", value), scfgRtnSucc);
    EXPECT_STREQ(value, "YES");
    xui32 key = 0;
    uint32_t want = 0;
    ASSERT_EQ(scfgGetShmKey("CSCF_SSD_SHMKEY", &key), scfgRtnSucc);
    // mLab holds the replaced key, so equality shows that the configuration was written from the
    // keys in memory, not from those in the file.
    ASSERT_TRUE(mLab.shmKey("CSCF_SSD_SHMKEY", &want));
    EXPECT_EQ(key, want);
    xHostID me = 0;
    ASSERT_EQ(scfgGetMyHostID(&me), scfgRtnSucc);
    EXPECT_EQ(me, 1);

    // The shared cluster's server active in the HA segment.
    haUtilConfigResetForTest();
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    HaVServer vs;
    memset(static_cast<void *>(&vs), 0, sizeof(vs));
    ASSERT_EQ(haGetVServer(1, &vs), haRtn_SUCCESS);
    EXPECT_EQ(vs.mStatus, haStatus_ACTIVE);
    EXPECT_EQ(vs.mVClustID, mLab.mCluster);

    // Both subscribers and a range subscriber in the iFC store with both iFCs.
    for (const char *puid :
         {"sip:user1@home.test", "sip:user2@home.test", "sip:load19@home.test"}) {
      IfcPUIDdataType *row = nullptr;
      ASSERT_EQ(FnGetPUIDShm(mLab.mCluster, puid, &row), uTrue) << puid;
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->mIfcCnt, 2) << puid;
    }
    // The plain subscriber is there without any.
    IfcPUIDdataType *plain = nullptr;
    ASSERT_EQ(FnGetPUIDShm(mLab.mCluster, "sip:user3@home.test", &plain), uTrue);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->mIfcCnt, 0);
    IfcIFCdataType *ifc = nullptr;
    ASSERT_EQ(FnGetIFCShm(mLab.mCluster, 1, 2, &ifc), uTrue);
    EXPECT_STREQ(ifc->mApplicationServer, "sip:127.0.0.1:5090");
    EXPECT_EQ(ifc->mSptCnt, 1);
    EXPECT_STREQ(ifc->mSptData[0].mMethod, "REGISTER");

    // The lab directory.
    EXPECT_TRUE(std::filesystem::is_regular_file(mDir + "/db/labdb1.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(mDir + "/db/labdb2.db"));
    EXPECT_TRUE(std::filesystem::is_regular_file(mDir + "/home/COMMON/config/OAM_CFG.ini"));
    // Each host file carries the replication name, stopped.
    XdiSqliteDriver driver((mDir + "/db").c_str());
    XdiSqlDriver *was = xdiSqlGetDriver();
    xdiSqlSetDriver(&driver);
    for (const char *host : {"labdb1", "labdb2"}) {
      const std::string opt = std::string("DSN=") + host + ";CONNTYPE=1;PORT_NO=0;TIMEOUT=1";
      ASSERT_EQ(xdiSqlConnect("T", "T", "", opt.c_str()), XDI_SQL_SUCCESS) << host;
      // Starts at -1 so that the 0 expected below can only come from the row read.
      int32_t started = -1;
      XdiHostVar out = xdiHv(&started, xdiHvDir_Out);
      EXPECT_EQ(xdiSqlSelectOne("T",
                                "SELECT IS_STARTED FROM SYS_REPLICATIONS_ WHERE "
                                "REPLICATION_NAME = 'QALM_REP'",
                                nullptr, 0, &out, 1),
                XDI_SQL_SUCCESS)
          << host;
      EXPECT_EQ(started, 0) << host;
      xdiSqlDisconnect("T");
    }
    // The driver is local to this block, so the earlier one goes back before it is destroyed.
    xdiSqlSetDriver(was);
    // The process lets go of the HA segment and the configuration while p still lives, ahead of
    // the removal at the brace.
    haClose();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
  }
  // mLab outlives p, so the keys are still at hand to look for.
  for (const auto &k : mLab.mShmKeys) EXPECT_FALSE(segmentExists(k.second)) << k.first;
  EXPECT_FALSE(std::filesystem::exists(mDir));
}

TEST_F(LabProvisionTest, FailedStepLeavesNothing) {
  // A database host that would name a file outside the lab directory.
  for (auto &p : mLab.mParams)
    if (p.first == "DB_HOST2") p.second = "../escape";
  // Here p is still alive when the checks run, so the cleaning up must have been done by the
  // failing run itself and not by the destructor.
  LabProvision p;
  std::string err;
  EXPECT_FALSE(p.run(mLab, mDir, LabProvision::Keys{}, &err));
  EXPECT_NE(err.find("DB_HOST2: not a plain name"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(mDir));
  EXPECT_FALSE(std::filesystem::exists(mDir + "/../escape.db"));
  for (const auto &k : mLab.mShmKeys) EXPECT_FALSE(segmentExists(k.second)) << k.first;
}

}  // namespace
