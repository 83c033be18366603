/*
 * Runs mInitLoading() on a configuration held in environment variables and checks the cluster,
 * server and address tables it fills in shared memory. The variables must be set before the HaShm
 * is built, because the constructor and the loading both read them. The results are then checked
 * through the lookups and the captured log, which also shows records that were refused or left out
 * while loading went on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HaTestEnv.h"
#include "platform/Ha/HaShm.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

class HaShmLoadTest : public hatest::HaEnvTest {
 protected:
  void SetUp() override {
    HaEnvTest::SetUp();
    // The guard is built from the key, so the key has to be set first.
    mKey = qtest::sysvTestKey();
    mGuard = std::make_unique<qtest::ShmGuard>(mKey);
  }
  // Cluster 1 of server 1 on this host (A, 10) and server 2 on host B (11).
  void twoHosts() {
    env("X_CLUST_L", "VC1");
    // A cluster record holds id, type, server count and server ids: here cluster 1 with the two
    // servers 1 and 2.
    env("C_VC1", "1 PAIR 2 1 2");
    env("X_SERVER_L", "S1 S2");
    // A server record holds id, host id, block count and blocks: server 1 on host 10 with block
    // 30.
    env("S_S1", "1 10 1 30");
    env("S_S2", "2 11 1 30");
    env("X_HOST_L", (mHost + " hostB").c_str());
    env("H_" + mHost, "10 1 30");
    env("H_hostB", "11 1 30");
  }
  std::unique_ptr<HaShm> creator() {
    auto shm = std::make_unique<HaShm>(uTrue, mKey);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void. The
    // caller gets the object even when it is invalid.
    EXPECT_EQ(shm->mIsValid, uTrue);
    return shm;
  }
  key_t mKey = 0;
  std::unique_ptr<qtest::ShmGuard> mGuard;
};

TEST_F(HaShmLoadTest, ClusterOfTwoHostsIsRegisteredOnceAndBothServersWithUnknownStatus) {
  twoHosts();
  auto shm = creator();
  qtest::LogCapture log;
  ASSERT_EQ(shm->mInitLoading(), uTrue);
  for (xVServerID s : {1, 2}) {
    HaVServer *vs = shm->mGetVServer(s, nullptr);
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs->mStatus, haStatus_UNKNOWN);
    EXPECT_EQ(vs->mVClustID, 1);
  }
  HaVClust *vc = shm->mGetVClust(1, nullptr);
  ASSERT_NE(vc, nullptr);
  EXPECT_EQ(vc->mVIPNum, 0u);  // no addresses configured
  EXPECT_EQ(shm->mVClustArray->mHoldNum, 1u);
  EXPECT_EQ(shm->mMyHostID, 10);
  HaMode mode;
  shm->mGetHaMode(&mode);
  // Loading leaves the mode at 0, which is none of the named modes.
  EXPECT_EQ(static_cast<uint32_t>(mode), 0u);
  EXPECT_TRUE(log.has("Host[10] : vclustNum[1] vserverNum[1]"));
  EXPECT_TRUE(log.has("mInitConfig : try vclustID[1] name[VC1] type[PAIR] vsnum[2] vsList[1,2]"));
  EXPECT_TRUE(
      log.has("mInitConfig : registration virtual cluster OK\nVClust[1:VC1] type[PAIR] "
              "vsnum[2] [1,2] vipnum[0] []"));
  // A second attempt to register cluster 1 is refused and logged, yet the loading as a whole
  // returned uTrue.
  EXPECT_TRUE(
      log.has("mInitConfig : registration virtual cluter[1] fail. err(Already Used idx(1))"));
  EXPECT_TRUE(
      log.has("mInitConifg : registration virtual server OK\nVServer[2:S2] status[UNKNOWN]"));
  EXPECT_TRUE(log.has("mInitInfo : myHostID[10]"));
  EXPECT_TRUE(log.has("###END   mInitLoading()##"));
}

TEST_F(HaShmLoadTest, AddressesGoToTheirClusterAndADuplicateIdStopsTheLoading) {
  twoHosts();
  env("X_VIP_L", "A B C");
  // An address record holds id, IP, netmask, cluster, link set count and link sets: address 4 in
  // cluster 1 with link sets 3 and 4.
  env("V_A", "4 10.0.0.4 255.0.0.0 1 2 3 4");
  env("V_B", "4 10.0.0.5 255.0.0.0 1 0");
  env("V_C", "6 10.0.0.6 255.0.0.0 1 0");
  auto shm = creator();
  qtest::LogCapture log;
  EXPECT_EQ(shm->mInitLoading(), uFalse);
  HaVClust *vc = shm->mGetVClust(1, nullptr);
  ASSERT_NE(vc, nullptr);
  // The cluster's list becomes 4, 4, 6 although the address table refuses the second 4 and never
  // receives 6.
  ASSERT_EQ(vc->mVIPNum, 3u);  // every address of the list, duplicates included
  EXPECT_EQ(vc->mVIPID[1], 4u);
  EXPECT_NE(shm->mGetVServer(2, nullptr), nullptr);
  HaVIP *vip = shm->mGetVIP(4, nullptr);
  ASSERT_NE(vip, nullptr);
  EXPECT_STREQ(vip->mIP, "10.0.0.4");
  EXPECT_EQ(vip->mLinkSetNum, 2u);
  EXPECT_EQ(vip->mLinkSetID[1], 4u);
  EXPECT_EQ(shm->mGetVIP(6, nullptr), nullptr);  // after the refusal nothing more is loaded
  EXPECT_TRUE(log.has("mInitConifg : registration virtual ip[4] fail. err(Already Used idx(4))"));
  EXPECT_TRUE(
      log.has("mInitConfig : registration virtual ip OK\nID[4] Name[A] IP[10.0.0.4] "
              "Netmask[255.0.0.0] LinkSetNum[2][3,4]"));
}

TEST_F(HaShmLoadTest, BoundsOfTheRecords) {
  env("X_CLUST_L", "VC1");
  env("C_VC1", "1 PAIR 1 1");
  env("X_SERVER_L", "S1 S9");
  env("S_S1", "1 10 1 30");
  env("S_S9", "9 10 1 30");  // listed by no cluster
  env("X_HOST_L", mHost.c_str());
  env("H_" + mHost, "10 1 30");
  std::string vips;
  for (int k = 0; k < 6; k++) {
    std::string n = "V" + std::to_string(k);
    vips += n + " ";
    env("V_" + n, (std::to_string(k) + " 10.0.0." + std::to_string(k) + " 255.0.0.0 1 0").c_str());
  }
  env("X_VIP_L", vips.c_str());
  auto shm = creator();
  qtest::LogCapture log;
  ASSERT_EQ(shm->mInitLoading(), uTrue);
  HaVClust *vc = shm->mGetVClust(1, nullptr);
  ASSERT_NE(vc, nullptr);
  // Six addresses, ids 0 to 5, compete for four places in the cluster record, so ids 0 to 3 stay.
  EXPECT_EQ(vc->mVIPNum, 4u);
  EXPECT_EQ(vc->mVIPID[3], 3u);
  EXPECT_NE(shm->mGetVIP(5, nullptr), nullptr);  // the address itself is still loaded
  EXPECT_EQ(shm->mGetVServer(9, nullptr), nullptr);
  EXPECT_TRUE(log.has("mInitConfig : vclust[1] has more than 4 addresses, vip[4] left out"));
  EXPECT_TRUE(log.has("mGetVClust :  xVClustID[255] find fail."));
}

TEST_F(HaShmLoadTest, OnlyTheCreatorLoads) {
  twoHosts();
  auto shm = creator();
  auto reader = std::make_unique<HaShm>(uFalse, mKey);
  ASSERT_EQ(reader->mIsValid, uTrue);
  // The reader attaches successfully, but loading through it is refused and the tables stay empty.
  EXPECT_EQ(reader->mInitLoading(), uFalse);
  EXPECT_EQ(reader->mGetVClust(1, nullptr), nullptr);
}

}  // namespace
