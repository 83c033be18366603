// The event and measurement libraries' world, on top of the agent manager's (AlMgEnv): a
// temporary QEL_HOME, the HA topology of this host (id 5, QALM on virtual servers 1 and 3,
// clusters 1 = {1, 2 on host 6}, 2 = {3, 4 on host 6}, 3 = {5 on host 6}) loaded into the HA
// segment with the client open as QALM instance 0, the OAM common segment from the writer,
// and the measurement key prefixes. Profile rows are added by the tests.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "AlMgEnv.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Oam/OamShm.h"
#include "sim/oamshm/SimOamShmWriter.h"
#include "support/LogFixture.h"

namespace almgtest {

constexpr xHostID kMate = 6;
constexpr key_t kHaKey = 0x4F4C1001;
constexpr uint32_t kOamShmKey = 0x4F4C1002, kOamSemKey = 0x4F4C1003;
// The statistics keys of QALM instance 0: prefix << 16 | block << 8 | instance.
constexpr uint32_t kMsrShmPrefix = 0x4F4D, kMsrSemPrefix = 0x4F4E;
constexpr int kMsrShmKey = 0x4F4D1400, kMsrSemKey = 0x4F4E1400;

class OalLibEnv : public AlMgEnv {
 protected:
  void SetUp() override {
    AlMgEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mEnv.set("TZ", "UTC");
    tzset();
    mHome = mDir.path() + "/home";
    std::filesystem::create_directories(mHome + "/COMMON/data");
    mEnv.set("QEL_HOME", mHome.c_str());
    qtest::writeFile(mHome + "/COMMON/data/" + FLT_THRESHOLD_PROFILE_FILE, "");
    qtest::writeFile(mHome + "/COMMON/data/" + FLT_EVENT_PROFILE_FILE, "");
    for (const char *v :
         {"X_CLUST_L", "X_SERVER_L", "X_HOST_L", "X_VIP_L", "X_LINKSET_L", "X_BLOCK_L"})
      mEnv.set(v, nullptr);
    haUtilConfigResetForTest();

    ASSERT_TRUE(mCfg.addHost(kMate, "mate"));
    ASSERT_TRUE(mCfg.addSubsys(1, "QALMSS", {kQalm}));
    ASSERT_TRUE(mCfg.addVServ(1, "VS1", kMe, {1}));
    ASSERT_TRUE(mCfg.addVServ(2, "VS2", kMate, {1}));
    ASSERT_TRUE(mCfg.addVServ(3, "VS3", kMe, {1}));
    ASSERT_TRUE(mCfg.addVServ(4, "VS4", kMate, {1}));
    ASSERT_TRUE(mCfg.addVServ(5, "VS5", kMate, {1}));
    ASSERT_TRUE(mCfg.addVClus(1, "VC1", "PAIR", {1, 2}));
    ASSERT_TRUE(mCfg.addVClus(2, "VC2", "PAIR", {3, 4}));
    ASSERT_TRUE(mCfg.addVClus(3, "VC3", "ALONE", {5}));
    ASSERT_TRUE(mCfg.addShmKey("HA_SHMKEY", static_cast<uint32_t>(kHaKey)));
    ASSERT_TRUE(mCfg.addShmKey(OAM_COMMON_SHMKEY_NAME, kOamShmKey));
    ASSERT_TRUE(mCfg.addSemKey(OAM_COMMON_SEMKEY_NAME, kOamSemKey));
    ASSERT_TRUE(mCfg.addShmKey("OAMA_SHMKEY_PREFIX", kMsrShmPrefix));
    ASSERT_TRUE(mCfg.addSemKey("OAMA_SEMKEY_PREFIX", kMsrSemPrefix));
    mHa = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(mHa->mIsValid, uTrue);
    ASSERT_EQ(mHa->mInitLoading(), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_EQ(haOpen(mWorld, "QALM", 0), haRtn_SUCCESS);
    ASSERT_TRUE(mShm.open());
  }

  void TearDown() override {
    AlMgEnv::TearDown();  // ends the libraries before the tables go
    mShm.close();
    haClose();
    mHa.reset();
    haUtilConfigResetForTest();
  }

  std::string dataFile(const char *name) const { return mHome + "/COMMON/data/" + name; }

  qtest::TempWorkDir mDir;
  qtest::EnvGuard mEnv;
  std::string mHome;
  std::unique_ptr<HaShm> mHa;
  SimOamShmWriter mShm;
};

}  // namespace almgtest
