/*
 * Tests HaConfigFromScfg, the source that answers from the shared configuration segment, against a
 * real segment written for each case. The fixture moves into fresh namespaces and sets a known
 * host name, fill() writes the topology through the writer, and source() lets haUtilConfig()
 * choose and open the source. The segment must therefore be filled before source() is first
 * called, or the choice falls on the dummy. Later cases go one step further and load an HaShm
 * segment from this configuration, once with a child process as the reader.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HaTestEnv.h"
#include "platform/Ha/HaConfigFromScfg.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"

namespace {

// Used both for sethostname() and for host record 1; the two must agree, or the source would not
// recognise itself as host 1.
constexpr const char *kMyHost = "qalm-host";
// Differs from the default key 0x3001 that the last case expects, so a key read from the
// configuration can be told from the fallback.
constexpr key_t kHaKey = 0x3101;

// A configuration segment of our own (fresh IPC and host-name namespaces, the fixed key), with
// this topology:
//   hosts 1 (this one) and 2; blocks QALM 7, XBLK 8, YBLK 9; subsystems 1 {7, 8} and 2 {8, 9}
//   on host 1, 3 {9} on host 2
//   cluster 1 PAIR {1, 2}, cluster 2 PAIR {3, 4}, cluster 3 ALONE {5}
//   servers 1 (host 1, subsystem 1), 2 (host 2, 3), 3 (host 1, 1 and 2), 4 (host 1, 2),
//   5 (host 2, 3), 6 (host 1, 1; in no cluster)
//   addresses 1 (cluster 1, link set 1), 2 (cluster 2, link sets 1 and 2), 3 (cluster 3)
//   link sets 1 (host 1, type 6) and 2 (host 2, type 4)
class HaScfgTest : public hatest::HaEnvTest {
 protected:
  // The order is needed: sethostname() has to run inside the new UTS namespace, or it would rename
  // the machine itself. The new IPC namespace keeps the fixed shared memory keys from meeting
  // segments that already exist.
  void SetUp() override {
    HaEnvTest::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
  }
  void TearDown() override {
    HaEnvTest::TearDown();
    // The configuration library stays attached to this case's segment, in a namespace the next
    // case leaves.
    scfgClose();
    w.close();
  }
  // A failed ASSERT_TRUE returns from fill() alone; the calling case carries on to its own checks.
  void fill() {
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(1, kMyHost));
    ASSERT_TRUE(w.addHost(2, "mate-host"));
    ASSERT_TRUE(w.addBlock(7, "QALM", 3));
    ASSERT_TRUE(w.addBlock(8, "XBLK", 0));
    ASSERT_TRUE(w.addBlock(9, "YBLK", 0));
    ASSERT_TRUE(w.addSubsys(1, "SUBA", {7, 8}, 1));
    ASSERT_TRUE(w.addSubsys(2, "SUBB", {8, 9}, 1));
    ASSERT_TRUE(w.addSubsys(3, "SUBC", {9}, 2));
    ASSERT_TRUE(w.addLinkSet(1, "LS1", 1, 6, bkIPvModeV4, "10.0.0.1"));
    ASSERT_TRUE(w.addLinkSet(2, "LS2", 2, 4, bkIPvModeV4, "10.0.0.2"));
    // Clusters refer to servers by ID, and the servers are added only afterwards, so the writer
    // has to accept IDs that do not exist yet.
    ASSERT_TRUE(w.addVClus(1, "VC1", "PAIR", {1, 2}));
    ASSERT_TRUE(w.addVClus(2, "VC2", "PAIR", {3, 4}));
    ASSERT_TRUE(w.addVClus(3, "VC3", "ALONE", {5}));
    ASSERT_TRUE(w.addVServ(1, "VS1", 1, {1}));
    ASSERT_TRUE(w.addVServ(2, "VS2", 2, {3}));
    ASSERT_TRUE(w.addVServ(3, "VS3", 1, {1, 2}));
    ASSERT_TRUE(w.addVServ(4, "VS4", 1, {2}));
    ASSERT_TRUE(w.addVServ(5, "VS5", 2, {3}));
    ASSERT_TRUE(w.addVServ(6, "VS6", 1, {1}));
    ASSERT_TRUE(w.addVClusIP(1, "VIP1", 1, "10.0.0.5", "255.255.255.0", bkIPvModeV4, {1}));
    ASSERT_TRUE(w.addVClusIP(2, "VIP2", 2, "10.0.0.6", "255.255.255.0", bkIPvModeV4, {1, 2}));
    ASSERT_TRUE(w.addVClusIP(3, "VIP3", 3, "10.0.0.7", "255.255.255.0", bkIPvModeV4, {}));
    ASSERT_TRUE(w.addSysParam("HA_PORT", "11244"));
    ASSERT_TRUE(w.addShmKey("HA_SHMKEY", kHaKey));
  }
  // The cast gives null when another source was chosen, such as the dummy after a failed open or
  // the environment source when X_CLUST_L is set. The null checks in the cases thus also check the
  // choice.
  HaConfigFromScfg *source() { return dynamic_cast<HaConfigFromScfg *>(haUtilConfig()); }

  SimCfgWriter w;
};

TEST_F(HaScfgTest, SelectionOpensTheConfigurationSource) {
  fill();
  qtest::LogCapture log;
  HaConfigFromScfg *cfg = source();
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->mIsValid, uTrue);
  // The source works on the global manager rather than one of its own, which is why closing
  // gShmMng in the capacity case cuts it off from its data.
  EXPECT_EQ(cfg->mShm, &gShmMng);
  EXPECT_EQ(cfg->mMyHostID, 1);
  EXPECT_TRUE(log.has("HaConfigFactory : makeHaConfigBase from Scfg"));
  EXPECT_TRUE(log.has("Open() : ScfgShmMng->OpenSHM(APP_MODE) OK~ MyHostID[1]"));
}

// fill() is not called, so there is no segment to open and the factory falls back to the dummy.
TEST_F(HaScfgTest, WithoutAConfigurationTheDummyAnswers) {
  qtest::LogCapture log;
  HaConfigBase *cfg = haUtilConfig();
  ASSERT_NE(dynamic_cast<HaConfigFromDummy *>(cfg), nullptr);
  IpcID id;
  EXPECT_EQ(cfg->GetMyIpcID("QALM", 0, &id), uFalse);
  uint32_t nc = 3, ns = 4, nv = 5;
  cfg->GetMaxCapa(&nc, &ns, &nv);
  // The outputs keep their starting values, 3 + 4 + 5 = 12.
  EXPECT_EQ(nc + ns + nv, 12u);
  EXPECT_TRUE(log.has("HaConfigFromShm() : scfgOpen Fail. err[1:"));
  EXPECT_TRUE(log.has("Open() : First create HaConfigFromShm()"));
  EXPECT_TRUE(log.has("HaConfigFromScfg::create  config->Open() Fail"));
  // The factory's static builder reports the same failure as null.
  EXPECT_EQ(HaConfigFromScfg::create(), nullptr);
}

TEST_F(HaScfgTest, IdentityNamesAndParameters) {
  fill();
  HaConfigFromScfg *cfg = source();
  ASSERT_NE(cfg, nullptr);
  IpcID id;
  // The whole word is rewritten: host 1, block 7 and instance 2 give 00 01 07 02, and the preset
  // top byte is gone. The environment source leaves that byte alone.
  id.ipcid_i = 0xFF000000;
  ASSERT_EQ(cfg->GetMyIpcID("QALM", 2, &id), uTrue);
  EXPECT_EQ(id.ipcid_i, 0x00010702u);  // filler cleared
  id.ipcid_i = 0x12345678;
  // Refused calls leave id untouched, so unlike in the environment source no host byte is written
  // before the block name is resolved.
  EXPECT_EQ(cfg->GetMyIpcID(nullptr, 2, &id), uFalse);
  EXPECT_EQ(cfg->GetMyIpcID("NOPE", 2, &id), uFalse);
  EXPECT_EQ(id.ipcid_i, 0x12345678u);

  xHostID h = 0;
  EXPECT_EQ(cfg->GetHostName2ID("mate-host", &h), uTrue);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(cfg->GetHostName2ID("MATE-HOST", &h), uFalse);
  char text[64];
  ASSERT_EQ(cfg->GetHostID2Name(2, text), uTrue);
  EXPECT_STREQ(text, "mate-host");
  EXPECT_EQ(cfg->GetHostID2Name(3, text), uFalse);
  xBlockID b = 0;
  EXPECT_EQ(cfg->GetBlockName2ID("YBLK", &b), uTrue);
  EXPECT_EQ(b, 9);
  EXPECT_EQ(cfg->GetBlockName2ID("ZBLK", &b), uFalse);
  ASSERT_EQ(cfg->GetParamValue("HA_PORT", text), uTrue);
  EXPECT_STREQ(text, "11244");
  EXPECT_EQ(cfg->GetParamValue("HA_LINK_INTERVAL", text), uFalse);
  xVClustID c = 0;
  // The cluster is found through its server list: cluster 2 lists 3 and 4, while no cluster lists
  // 6.
  EXPECT_EQ(cfg->GetVClustIDByVServerID(4, &c), uTrue);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(cfg->GetVClustIDByVServerID(6, &c), uFalse);
  ASSERT_NE(cfg->GetVClust(3), nullptr);
  EXPECT_STREQ(cfg->GetVClust(3)->mType, "ALONE");
  EXPECT_EQ(cfg->GetVClust(9), nullptr);

  key_t key = 0;
  haUtilGetShmKey(&key);
  EXPECT_EQ(key, kHaKey);
}

TEST_F(HaScfgTest, ListsOfHostsServersClustersAddressesAndLinkSets) {
  fill();
  HaConfigFromScfg *cfg = source();
  ASSERT_NE(cfg, nullptr);
  std::vector<HaCfgHost> hosts(HA_CFG_HOST_LIST_MAX);
  ASSERT_EQ(cfg->GetHostList(hosts.data()), 2u);
  // A host's blocks are those of its subsystems joined in order: {7, 8} from subsystem 1 and {8,
  // 9} from subsystem 2. Block 8 is not merged, so the count is 4.
  EXPECT_STREQ(haCfgHost2Str(&hosts[0]), "name[qalm-host] hostID[1] blkNum[4] blkIDList[7,8,8,9]");

  std::vector<HaCfgVServer> vs(HA_CFG_VSERVER_LIST_MAX);
  // Servers 1, 3, 4 and 6 are on host 1, which puts server 3 at index 1 and server 6 at index 3.
  ASSERT_EQ(cfg->GetVServerList(1, vs.data()), 4u);
  EXPECT_STREQ(haCfgVServer2Str(&vs[1]),
               "vserverID[3] name[VS3] vclustID[2] hostID[1] blknum[4] blkList[7,8,8,9]");
  EXPECT_EQ(vs[3].mVSID, 6);
  EXPECT_EQ(vs[3].mVCID, HA_VCLUST_NONE);
  EXPECT_EQ(cfg->GetMyVServerList(vs.data()), 4u);

  std::vector<HaCfgVClust> vc(HA_CFG_VCLUST_LIST_MAX);
  ASSERT_EQ(cfg->GetVClustList(1, vc.data()), 2u);  // cluster 2 once for servers 3 and 4
  EXPECT_EQ(vc[0].mVCID, 1);
  EXPECT_STREQ(haCfgVClust2Str(&vc[1]), "vclustID[2] name[VC2] type[PAIR] vsnum[2] vsList[3,4]");
  EXPECT_EQ(cfg->GetMyVClustList(vc.data()), 2u);
  // On host 2, server 2 leads to cluster 1 and server 5 to cluster 3.
  ASSERT_EQ(cfg->GetVClustList(2, vc.data()), 2u);
  EXPECT_EQ(vc[1].mVCID, 3);

  std::vector<HaCfgVIP> vip(HA_CFG_VIP_LIST_MAX);
  ASSERT_EQ(cfg->GetVIPList(vip.data()), 3u);
  EXPECT_STREQ(haCfgVIP2Str(&vip[1]),
               "name[VIP2] vclustIP[10.0.0.6] netmask[255.255.255.0] vclustID[2] linksetnum[2] "
               "linksetlist[1,2]");
  EXPECT_EQ(vip[1].mIPvMode, bkIPvModeV4);
  EXPECT_STREQ(haCfgVIP2Str(&vip[2]),
               "name[VIP3] vclustIP[10.0.0.7] netmask[255.255.255.0] vclustID[3] linksetnum[0] "
               "linksetlist[]");
  // Address 3 is left out because its cluster has a single server, 5, and that one is on host 2.
  ASSERT_EQ(cfg->GetMyVIPList(vip.data()), 2u);
  EXPECT_EQ(vip[0].mVIPID, 1u);
  EXPECT_EQ(vip[1].mVIPID, 2u);

  std::vector<HaCfgLinkSet> ls(HA_CFG_LINKSET_LIST_MAX);
  ASSERT_EQ(cfg->GetMyLinkSet(ls.data()), 1u);
  EXPECT_EQ(ls[0].mType, 6u);
  ASSERT_EQ(cfg->GetLinkSetList(2, ls.data()), 1u);
  EXPECT_STREQ(ls[0].mName, "LS2");
  // Both calls return the same record, and the second overwrites the first, so a now reads LS2 as
  // well. A caller must copy the result before the next call.
  HaCfgLinkSet *a = cfg->GetLinkSet(1);
  HaCfgLinkSet *b = cfg->GetLinkSet(2);
  EXPECT_EQ(a, b);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->mName, "LS2");
  EXPECT_EQ(cfg->GetLinkSet(3), nullptr);
}

// The topology has 3 clusters, 6 servers and 3 addresses, hence 4, 7 and 4. The extra one leaves
// room for IDs that start at 1, since an ID must be below the capacity.
TEST_F(HaScfgTest, CapacitiesAreTheHoldingCountsPlusOne) {
  fill();
  HaConfigFromScfg *cfg = source();
  ASSERT_NE(cfg, nullptr);
  uint32_t nc = 0, ns = 0, nv = 0;
  cfg->GetMaxCapa(&nc, &ns, &nv);
  EXPECT_EQ(nc, 4u);
  EXPECT_EQ(ns, 7u);
  EXPECT_EQ(nv, 4u);
  nc = 0;
  // Outputs may be null one by one; the remaining one is still filled.
  cfg->GetMaxCapa(&nc, nullptr, nullptr);
  EXPECT_EQ(nc, 4u);

  // Counts that cannot be read still raise the caller's values by one.
  ASSERT_EQ(gShmMng.mCloseSHM(), uTrue);
  qtest::LogCapture log;
  // With the segment closed, 10 becomes 11: a failed read leaves the caller's number in place and
  // one is added to it. The starting values therefore matter, and a caller should set them first.
  nc = 10, ns = 20, nv = 30;
  cfg->GetMaxCapa(&nc, &ns, &nv);
  EXPECT_EQ(nc, 11u);
  EXPECT_EQ(ns, 21u);
  EXPECT_EQ(nv, 31u);
  EXPECT_TRUE(log.has("GetMaxCapa : get max holding clust info num. Fail"));
  EXPECT_TRUE(log.has("GetMaxCapa : get max holding vserver info num. Fail"));
  EXPECT_TRUE(log.has("GetMaxCapa : get max holding vclust ip num. Fail"));
}

// Configuration values wider than the HA records are cut or clamped, each with a line.
TEST_F(HaScfgTest, ConversionsStayWithinTheRecords) {
  fill();
  VClusIP ip{};
  ip.mID = 4;
  ip.mVClusID = 1;
  strcpy(ip.mName, "LONG");
  memset(ip.mVCIPAddr, '1', 60);
  strcpy(ip.mVCIPMask, "255.0.0.0");
  // Three link sets are announced, but an HA address record holds two.
  ip.mLinkSetIDList.mCnt = 3;
  ASSERT_EQ(w.mng().mSetVClusIP(ip, uFalse), uTrue);
  LinkSet ls{};
  ls.mID = 3;
  ls.mHostID = 1;
  strcpy(ls.mName, "LS3");
  ls.mLinkList.mCnt = SCFG_MAX_LINK_STR;
  // Each link is 63 characters of its own letter, so the twelfth, index 11, starts with 'a' + 11 =
  // 'l'. That shows the cut strings stay in their own slots.
  for (unsigned k = 0; k < SCFG_MAX_LINK_STR; k++) memset(ls.mLinkList.mList[k], 'a' + k, 63);
  ASSERT_EQ(w.mng().mSetLinkSet(ls, uFalse), uTrue);
  SubsysInfo sub{};
  // Two subsystems of 200 blocks put 400 on server 7. The first fits whole and the second adds 56,
  // which reaches the limit of 256.
  for (xSubID id : {10, 11}) {
    sub.mID = id;
    snprintf(sub.mName, sizeof(sub.mName), "BIG%u", id);
    sub.mBlkIDList.mCnt = 200;
    ASSERT_EQ(w.mng().mSetSubsysInfo(sub, uFalse), uTrue);
  }
  ASSERT_TRUE(w.addVServ(7, "VS7", 1, {10, 11}));

  HaConfigFromScfg *cfg = source();
  ASSERT_NE(cfg, nullptr);
  // The capture starts after the source is open, so the expected lines come from the queries:
  // records are converted when asked for.
  qtest::LogCapture log;
  std::vector<HaCfgVIP> vip(HA_CFG_VIP_LIST_MAX);
  ASSERT_EQ(cfg->GetVIPList(vip.data()), 4u);
  EXPECT_EQ(strlen(vip[3].mIP), 46u);
  EXPECT_EQ(vip[3].mLinkSetNum, 2u);
  HaCfgLinkSet *l = cfg->GetLinkSet(3);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->mLinkNum, 12u);
  EXPECT_EQ(strlen(l->mLinkList[11]), 46u);
  EXPECT_EQ(l->mLinkList[11][0], 'l');
  std::vector<HaCfgVServer> vs(HA_CFG_VSERVER_LIST_MAX);
  ASSERT_EQ(cfg->GetVServerList(1, vs.data()), 5u);
  EXPECT_EQ(vs[4].mVSID, 7);
  EXPECT_EQ(vs[4].mBlockNum, 256u);
  EXPECT_TRUE(log.has("HaConfigFromScfg : address of [4] longer than 46 characters, cut"));
  EXPECT_TRUE(log.has("HaConfigFromScfg : vip[4] lists 3 entries, 2 kept"));
  EXPECT_TRUE(log.has("HaConfigFromScfg : link of [3] longer than 46 characters, cut"));
  EXPECT_TRUE(log.has("HaConfigFromScfg : vserver[7] has more than 256 blocks, the rest left out"));
}

// The whole road: the HA segment laid out and loaded from the configuration, then read by
// another process through the key the configuration names.
TEST_F(HaScfgTest, HaSegmentCreatedFromTheConfigurationAndReadElsewhere) {
  fill();
  ASSERT_NE(source(), nullptr);  // the key is read through the open configuration
  key_t key = 0;
  haUtilGetShmKey(&key);
  ASSERT_EQ(key, kHaKey);
  auto shm = std::make_unique<HaShm>(uTrue, key);
  ASSERT_EQ(shm->mIsValid, uTrue);
  // The segment takes its capacities from GetMaxCapa(), 3 + 1 clusters and 6 + 1 servers.
  EXPECT_EQ(shm->mMaxVClustNum, 4u);
  EXPECT_EQ(shm->mMaxVServerNum, 7u);
  EXPECT_EQ(shm->mShmSize, 4488u);
  ASSERT_EQ(shm->mInitLoading(), uTrue);
  HaVClust vc;
  ASSERT_NE(shm->mGetVClust(2, &vc), nullptr);
  EXPECT_STREQ(haVClust2Str(&vc), "VClust[2:VC2] type[PAIR] vsnum[2] [3,4] vipnum[1] [2]");
  HaVServer vs;
  ASSERT_NE(shm->mGetVServer(3, &vs), nullptr);
  EXPECT_STREQ(haVServer2Str(&vs),
               "VServer[3:VS3] status[UNKNOWN] vclustID[2] hostID[1] blknum[4] [7,8,8,9]");
  EXPECT_EQ(shm->mGetVServer(6, nullptr), nullptr);  // in no cluster
  HaVIP vip;
  ASSERT_NE(shm->mGetVIP(2, &vip), nullptr);
  EXPECT_STREQ(haVIP2Str(&vip),
               "ID[2] Name[VIP2] IP[10.0.0.6] Netmask[255.255.255.0] LinkSetNum[2][1,2]");
  EXPECT_EQ(vip.mIPvMode, bkIPvModeV4);
  // Written by this process and read back by the child, which shows that both are attached to the
  // same segment.
  ASSERT_EQ(shm->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
  ASSERT_EQ(shm->mSetHaStatus(2, haStatus_STANDBY), uTrue);

  // The child reports through its exit code, a different number for each failing step, so the
  // final comparison tells which one went wrong.
  auto r = qtest::runInChild([] {
    auto reader = std::make_unique<HaShm>();
    if (reader->mIsValid != uTrue) return 1;
    xVServerID mine = 0;
    // Cluster 1 lists servers 1 and 2; only 1 is on this host.
    if (reader->mGetMyVServerIDByVClust(1, &mine) != uTrue || mine != 1) return 2;
    HaStatus s;
    if (reader->mGetHaStatus(mine, &s) != uTrue || s != haStatus_ACTIVE) return 3;
    if (reader->mGetHaStatus(2, &s) != uTrue || s != haStatus_STANDBY) return 4;
    // Block 8 on host 1 belongs to servers 1, 3 and 4, whose clusters are 1, 2 and 2. The result
    // has an entry per server, so cluster 2 appears twice and n is 3.
    IpcID id = scfgMakeIpcID(1, 8, 0);
    HaVClust list[256];
    unsigned n = 0;
    if (reader->mGetVClustByIpcID(&id, list, &n) != uTrue || n != 3) return 5;
    return 0;
  });
  // The exit code means something only if the child ended by exiting, so this is checked first.
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

// Capacity counts the clusters, not the highest ID. With IDs 1, 2, 3 and 5 it is 5, and an ID must
// be below it, so cluster 5 is refused although there would be room for it. Loading still reports
// uTrue and goes on to the addresses.
TEST_F(HaScfgTest, ClusterIdAtTheCapacityIsRefusedAndLoadingGoesOn) {
  fill();
  ASSERT_TRUE(w.addVClus(5, "VC5", "ALONE", {6}));  // four clusters: capacity 5
  auto shm = std::make_unique<HaShm>(uTrue, kHaKey);
  ASSERT_EQ(shm->mIsValid, uTrue);
  ASSERT_EQ(shm->mMaxVClustNum, 5u);
  qtest::LogCapture log;
  EXPECT_EQ(shm->mInitLoading(), uTrue);
  EXPECT_EQ(shm->mGetVServer(6, nullptr), nullptr);  // its server is skipped
  EXPECT_NE(shm->mGetVIP(3, nullptr), nullptr);
  EXPECT_TRUE(
      log.has("mInitConfig : registration virtual cluter[5] fail. err(Out of Range (5)/(0,5))"));
}

// The source opens properly, so the fallback to 0x3001 is due to the missing HA_SHMKEY entry and
// not to a missing configuration.
TEST_F(HaScfgTest, KeyWithoutAConfiguredNameIsTheDefault) {
  ASSERT_TRUE(w.open());
  ASSERT_TRUE(w.addHost(1, kMyHost));
  ASSERT_NE(source(), nullptr);
  qtest::LogCapture log;
  key_t key = 0;
  haUtilGetShmKey(&key);
  EXPECT_EQ(key, 0x3001);
  haUtilGetShmKey(nullptr);
  EXPECT_TRUE(log.has("<haUtilGetShmKey> scfgGetShmKey fail"));
}

}  // namespace
