// The topology sources: the choice of the process's source, the empty source, the environment
// source and its reading, the configuration-segment source, and both answering alike for one
// topology.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "IpcTestEnv.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcUtil.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/hasim/HaSim.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"

namespace {

// The topologies below spell this name out in X_HOST_L, in H_qalm-host and in the expected log
// lines, so a change here has to be made there too.
constexpr const char *kMyHost = "qalm-host";

using ipctest::IpcEnvTest;

// Fresh IPC and host-name namespaces: the fixed segment keys, and this host named kMyHost.
class IpcTopoTest : public IpcEnvTest {
 protected:
  void SetUp() override {
    IpcEnvTest::SetUp();
    // The host name is changed only after the process has its own UTS namespace, so the machine
    // keeps its name. The fresh IPC namespace keeps the fixed segment keys from meeting segments
    // that already exist.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
  }
  void TearDown() override {
    // The process's source goes first because it may be using the segments. The daemon and then
    // the writer are released after it, and the base class puts the environment back last.
    forget();
    daemon.reset();
    w.close();
    IpcEnvTest::TearDown();
  }

  // Cluster 2 PAIR of servers 1 (this host, 10: blocks QALM 30 and OAMB 31) and 2 (mate 11:
  // QALM), cluster 1 ALONE of server 3 (this host: OAMB); blocks QALM (instances 0 to 3, ports
  // from 30000), OAMB (0, 5100), ICRD (0 to 1, 7000); link sets 3 (this host, G and I, IPv4)
  // and 4 (mate, M and I, IPv6); one parameter.
  void envTopology() {
    // Each X_ list gives names, and each name has a record under its prefix. VC2 is read from
    // C_VC2, where "2 PAIR 2 1 2" is id 2, type PAIR, then a count of 2 and the servers 1 and 2.
    // VC2 comes before VC1 on purpose: places in the tables follow the list, not the ids.
    env("X_CLUST_L", "VC2 VC1");
    env("C_VC2", "2 PAIR 2 1 2");
    env("C_VC1", "1 ALONE 1 3");
    env("X_SERVER_L", "VS1 VS2 VS3");
    // Server 1 runs on host 10 and has 2 blocks, 30 and 31. As in the other records, the count
    // comes before the items and must agree with them.
    env("S_VS1", "1 10 2 30 31");
    env("S_VS2", "2 11 1 30");
    env("S_VS3", "3 10 1 31");
    env("X_HOST_L", "qalm-host mate-host");
    env("H_qalm-host", "10 3 30 31 40");
    env("H_mate-host", "11 1 30");
    env("X_VIP_L", "VIP1");
    env("V_VIP1", "5 10.0.0.5 255.255.255.0 2 1 3");
    env("X_LINKSET_L", "LSA LSB");
    env("LS_LSA", "3 GI 10 10.0.0.1 255.255.255.0 1 eth0");
    env("LS_LSB", "4 MI 11 fd00::11 ffff:: 0");
    env("X_BLOCK_L", "QALM OAMB ICRD");
    // The third number is the highest instance, not how many there are: 3 allows instances 0 to 3.
    // The word after it is ignored.
    env("B_QALM", "30 30000 3 extra");
    env("B_OAMB", "31 5100 0");
    env("B_ICRD", "40 7000 1");
    env("X_PARAM_L", "HA_PORT NAME");
    env("P_HA_PORT", "11244");
    env("P_NAME", "first second");
  }

  // The same topology in the configuration segment, and the HA segment loaded from it with
  // servers 1 and 3 active and 2 standby. Ids run from 1 in the HA tables.
  void segments() {
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(10, kMyHost));
    ASSERT_TRUE(w.addHost(11, "mate-host"));
    ASSERT_TRUE(w.addBlock(30, "QALM", 3, 30000));
    ASSERT_TRUE(w.addBlock(31, "OAMB", 0, 5100));
    ASSERT_TRUE(w.addBlock(40, "ICRD", 1, 7000));
    // Four instances are added, 0 to 3, to match the highest instance number of 3 given for the
    // block.
    for (xInstID i = 0; i < 4; i++) ASSERT_TRUE(w.addBlkInst(10, 30, i));
    ASSERT_TRUE(w.addBlkInst(10, 31, 0));
    ASSERT_TRUE(w.addBlkInst(10, 40, 0));
    ASSERT_TRUE(w.addBlkInst(10, 40, 1));
    ASSERT_TRUE(w.addBlkInst(11, 30, 0));
    // Servers get their blocks through subsystems here: server 1 refers to subsystem 1 and so has
    // 30 and 31, the same as S_VS1 lists directly in the environment.
    ASSERT_TRUE(w.addSubsys(1, "SUBA", {30, 31}));
    ASSERT_TRUE(w.addSubsys(2, "SUBB", {30}));
    ASSERT_TRUE(w.addSubsys(3, "SUBC", {31}));
    ASSERT_TRUE(w.addVClus(2, "VC2", "PAIR", {1, 2}));
    ASSERT_TRUE(w.addVClus(1, "VC1", "ALONE", {3}));
    ASSERT_TRUE(w.addVServ(1, "VS1", 10, {1}));
    ASSERT_TRUE(w.addVServ(2, "VS2", 11, {2}));
    ASSERT_TRUE(w.addVServ(3, "VS3", 10, {3}));
    ASSERT_TRUE(w.addLinkSet(3, "LSA", 10, 5, bkIPvModeV4, "10.0.0.1"));
    ASSERT_TRUE(w.addLinkSet(4, "LSB", 11, 6, bkIPvModeV6, "fd00::11", "ffff::"));
    ASSERT_TRUE(w.addSysParam("HA_PORT", "11244"));
    ASSERT_TRUE(w.addShmKey("HA_SHMKEY", 0x3101));
    daemon = std::make_unique<SimHaDaemon>(nullptr);
    {
      // The log is held back while the daemon starts and printed only if that fails, so the reason
      // is seen without filling the output of a good run.
      qtest::LogCapture dbg;
      bool ok = daemon->create();
      if (!ok) printf("%s", dbg.text().c_str());
      ASSERT_TRUE(ok);
    }
    // The states repeat what the environment source derives from the order in each cluster, the
    // first server active and the second standby. With other states the two sources could not
    // answer alike.
    ASSERT_TRUE(daemon->setStatus(1, haStatus_ACTIVE));
    ASSERT_TRUE(daemon->setStatus(2, haStatus_STANDBY));
    ASSERT_TRUE(daemon->setStatus(3, haStatus_ACTIVE));
  }

  SimCfgWriter w;
  std::unique_ptr<SimHaDaemon> daemon;
};

// Ids become text such as "1,2,". A list is sorted only where its order may differ between the
// sources; an unsorted one has its order compared as well.
template <class T>
std::string list(const T *ids, xui32 n, bool sorted = false) {
  std::vector<unsigned> v(ids, ids + n);
  if (sorted) std::sort(v.begin(), v.end());
  std::string s;
  for (unsigned x : v) s += std::to_string(x) + ",";
  return s;
}

// Every question the messaging library asks, and its answer, as text.
std::string transcript(IpcConfigBase *c) {
  std::ostringstream o;
  // Both results carry a trailing blank, which is why an expected line such as "GetInstMaxOfBlk vs
  // F " ends in one.
  auto b = [](Boolean r) { return r == uTrue ? "T " : "F "; };
  xBlockID blk = 0;
  for (const char *name : {"QALM", "OAMB", "ICRD", "NOPE"}) {
    blk = 0;
    Boolean r = c->BlkName2ID(name, &blk);
    // After a failure a fixed value is printed in place of the output variable, because the two
    // sources need not leave the same thing in it.
    o << "BlkName2ID " << name << " " << b(r) << (r == uTrue ? unsigned(blk) : 0) << "\n";
  }
  char name[64];
  for (xBlockID id : {30, 31, 99}) {
    Boolean r = c->BlkID2Name(id, name);
    o << "BlkID2Name " << unsigned(id) << " " << b(r) << (r == uTrue ? name : "") << "\n";
  }
  IpcID ipc;
  // Cleared first because GetMyIpcID does not write the whole word. For host 10, block 30 and
  // instance 2 the text is then a1e02: 0a, 1e and 02 in hexadecimal.
  ipc.ipcid_i = 0;
  o << "GetMyIpcID " << b(c->GetMyIpcID("QALM", 2, &ipc)) << std::hex << ipc.ipcid_i << std::dec
    << "\n";
  for (xHostID h : {10, 11, 12}) {
    Boolean r = c->HostID2Name(h, name);
    o << "HostID2Name " << unsigned(h) << " " << b(r) << (r == uTrue ? name : "") << "\n";
  }
  Boolean r = c->HostID2Name(scfgMakeIpcID(11, 30, 0), name);
  o << "HostID2Name(IpcID) " << b(r) << (r == uTrue ? name : "") << "\n";
  xHostID host = 0;
  r = c->HostName2ID("mate-host", &host);
  o << "HostName2ID " << b(r) << unsigned(host) << "\n";
  xVServerID vs = 0;
  r = c->VirServerName2ID("VS2", &vs);
  o << "VirServerName2ID " << b(r) << unsigned(vs) << "\n";
  xVClustID vc = 0;
  r = c->VirClustName2ID("VC2", &vc);
  o << "VirClustName2ID " << b(r) << unsigned(vc) << "\n";
  xui16 port = 0;
  // The port is the block's first port plus the instance: 30000 + 3 gives 30003.
  r = c->GetBlkID2Port(30, &port, 3);
  o << "GetBlkID2Port " << b(r) << port << "\n";
  int max = -1;
  r = c->GetInstMaxOfBlk(static_cast<xBlockID>(30), &max);
  o << "GetInstMaxOfBlk 30 " << b(r) << max << "\n";
  r = c->GetInstMaxOfBlk("ICRD", &max);
  o << "GetInstMaxOfBlk ICRD " << b(r) << max << "\n";
  // Only the block part of a physical address counts here. Host 99 and instance 7 do not exist in
  // this topology, yet block 31 gives its maximum of 0.
  r = c->GetInstMaxOfBlk(ipcMakePhID(99, 31, 7), &max);
  o << "GetInstMaxOfBlk ph " << b(r) << max << "\n";
  r = c->GetInstMaxOfBlk(IpcPhysicalID(0x1F0A1E00), &max);
  o << "GetInstMaxOfBlk vs " << b(r) << "\n";
  char value[64] = {};
  r = c->GetParamValue("HA_PORT", value);
  o << "GetParamValue " << b(r) << value << "\n";

  // The list calls are not told how large the buffer is, so each vector has to be long enough for
  // whatever the source may write.
  std::vector<xHostID> hosts(128);
  std::vector<xBlockID> blks(256);
  std::vector<xVServerID> vss(1024);
  std::vector<xVClustID> vcs(512);
  xui32 n = 0;
  r = c->GetHostList(hosts.data(), &n);
  o << "GetHostList " << b(r) << list(hosts.data(), n, true) << "\n";
  for (xBlockID id : {30, 31, 40}) {
    r = c->GetHostList4BlockID(id, hosts.data(), &n);
    o << "GetHostList4BlockID " << unsigned(id) << " " << b(r) << list(hosts.data(), n) << "\n";
    r = c->GetVServerList4BlockID(id, vss.data(), &n);
    o << "GetVServerList4BlockID " << unsigned(id) << " " << b(r) << list(vss.data(), n) << "\n";
    r = c->GetVClustList4BlockID(id, vcs.data(), &n);
    o << "GetVClustList4BlockID " << unsigned(id) << " " << b(r) << list(vcs.data(), n, true)
      << "\n";
  }
  for (xHostID h : {10, 11}) {
    r = c->GetBlockList4HostID(h, blks.data(), &n);
    o << "GetBlockList4HostID " << unsigned(h) << " " << b(r) << list(blks.data(), n, true) << "\n";
    r = c->GetVServerList4HostID(h, vss.data(), &n);
    o << "GetVServerList4HostID " << unsigned(h) << " " << b(r) << list(vss.data(), n) << "\n";
  }
  r = c->GetAllVServerList(vss.data(), &n);
  o << "GetAllVServerList " << b(r) << list(vss.data(), n, true) << "\n";
  for (xVClustID id : {2, 1}) {
    host = 0;
    r = c->VirClustID2ActHostID(id, &host);
    o << "VirClustID2ActHostID " << unsigned(id) << " " << b(r) << unsigned(host) << "\n";
    // Reset so that the host found for the active side cannot be taken for a standby. Cluster 1
    // has a single server, and its line must read "F 0".
    host = 0;
    r = c->VirClustID2SByHostID(id, &host);
    o << "VirClustID2SByHostID " << unsigned(id) << " " << b(r) << (r == uTrue ? host : 0) << "\n";
  }
  for (IpcAddrChoice ch : {IpcAddrChoice_VirClustAct, IpcAddrChoice_VirClustSBy,
                           IpcAddrChoice_VirClustAll, IpcAddrChoice_Physical}) {
    xVServerID two[2] = {};
    n = 0;
    r = c->VirClustID2VirServerID(ch, 2, two, &n);
    o << "VirClustID2VirServerID " << ch << " " << b(r) << list(two, r == uTrue ? n : 0) << "\n";
  }
  for (xVServerID id : {1, 2, 3}) {
    host = 0;
    r = c->VirServerID2HostID(id, &host);
    o << "VirServerID2HostID " << unsigned(id) << " " << b(r) << unsigned(host) << " act "
      << b(c->IsActVirServer(id)) << "sby " << b(c->IsSByVirServer(id)) << "\n";
    r = c->GetBlockList4VServerID(id, blks.data(), &n);
    o << "GetBlockList4VServerID " << unsigned(id) << " " << b(r) << list(blks.data(), n, true)
      << "\n";
  }
  // 253 stands for the own host and yields the address of link set 3, as 10 does. GetIpcIpMode is
  // asked for 10 in its place. The modes print as numbers, 2 for the IPv4 address and 1 for the
  // IPv6 one.
  for (xHostID h : {10, 11, 253}) {
    BkIPvMode mode = bkIPvModeAll;
    char addr[47] = {};
    r = c->HostID2IpcAddr(h, &mode, addr, sizeof(addr));
    o << "HostID2IpcAddr " << unsigned(h) << " " << b(r) << addr << " " << mode << "\n";
    mode = bkIPvModeAll;
    r = c->GetIpcIpMode(h == 253 ? 10 : h, &mode);
    o << "GetIpcIpMode " << unsigned(h) << " " << b(r) << mode << "\n";
  }
  return o.str();
}

TEST_F(IpcTopoTest, BothSourcesAnswerAlikeForOneTopology) {
  segments();
  envTopology();
  // Both sources are created directly, past the process's choice, so that they exist side by side.
  // Equal transcripts alone would not notice a mistake common to both, hence the lines spelled out
  // below.
  std::unique_ptr<IpcConfigFromEnv> e(IpcConfigFromEnv::create());
  std::unique_ptr<IpcConfigFromScfg> s(IpcConfigFromScfg::create());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(e->mIsValid, uTrue);
  EXPECT_EQ(e->mMyHostID, 10);
  std::string fromEnv = transcript(e.get());
  std::string fromScfg = transcript(s.get());
  EXPECT_EQ(fromEnv, fromScfg);
  // A few answers spelled out.
  for (const char *line :
       {"GetMyIpcID T a1e02\n", "GetBlkID2Port T 30003\n", "GetInstMaxOfBlk ph T 0\n",
        "GetInstMaxOfBlk vs F \n", "VirClustID2VirServerID 4 T 1,2,\n",
        "VirClustID2VirServerID 3 T 2,\n", "VirClustID2SByHostID 1 F 0\n",
        "VirServerID2HostID 2 T 11 act F sby T \n", "GetVClustList4BlockID 31 T 1,2,\n",
        "HostID2IpcAddr 253 T 10.0.0.1 2\n", "HostID2IpcAddr 11 T fd00::11 1\n"})
    EXPECT_NE(fromEnv.find(line), std::string::npos) << line << fromEnv;
}

TEST_F(IpcTopoTest, ConfigurationSourceFailuresAreLogged) {
  segments();
  std::unique_ptr<IpcConfigFromScfg> s(IpcConfigFromScfg::create());
  ASSERT_NE(s, nullptr);
  qtest::LogCapture log;
  xBlockID blk;
  EXPECT_EQ(s->BlkName2ID("NOPE", &blk), uFalse);
  IpcID id;
  // OAMB has instance 0 only, so instance 3 has no id and instance 1, asked for next, has no port.
  EXPECT_EQ(s->GetMyIpcID("OAMB", 3, &id), uFalse);
  xui16 port;
  EXPECT_EQ(s->GetBlkID2Port(31, &port, 1), uFalse);
  xVServerID two[2];
  xui32 n;
  EXPECT_EQ(s->VirClustID2VirServerID(IpcAddrChoice_VirClustSBy, 1, two, &n), uFalse);
  EXPECT_EQ(s->VirClustID2VirServerID(IpcAddrChoice_VirServer, 2, two, &n), uFalse);
  int max;
  // The top digit 2 makes this a cluster address, as the expected text shows: choice
  // vir_clust_act, host field 7, block 0x1E or 30, instance 0. The block exists, but the call
  // refuses an address of this kind.
  EXPECT_EQ(s->GetInstMaxOfBlk(IpcPhysicalID(0x2F071E00), &max), uFalse);
  // Cluster 2 left with a standby only: it comes first, alone.
  ASSERT_TRUE(daemon->setStatus(1, haStatus_UNKNOWN));
  ASSERT_EQ(s->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 2, two, &n), uTrue);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(two[0], 2);
  // The source reads the states from the HA segment at each call, so the change shows without a
  // new source. With neither server active nor standby, even the request for all servers fails.
  ASSERT_TRUE(daemon->setStatus(2, haStatus_UNKNOWN));
  EXPECT_EQ(s->VirClustID2VirServerID(IpcAddrChoice_VirClustAll, 2, two, &n), uFalse);
  BkIPvMode mode;
  EXPECT_EQ(s->GetIpcIpMode(10, nullptr), uFalse);
  EXPECT_EQ(s->GetIpcIpMode(12, &mode), uFalse);
  EXPECT_TRUE(log.has("BlkName2ID : blkName[NOPE] Fail. err[1:"));
  EXPECT_TRUE(log.has("GetMyIpcID : hostID[10] blkname[OAMB] inst[3]. Err[5:"));
  EXPECT_TRUE(log.has("GetBlkID2Port : blkID[31] instID[1] Fail[1:"));
  EXPECT_TRUE(
      log.has("VirClustIDVirServerID : choice[vir_clust_sby] clustID[1] have  no virtual server"));
  EXPECT_TRUE(log.has("VirClustID2VirServerID : not supported choice[vir_server]"));
  EXPECT_TRUE(
      log.has("GetInstMaxofBlk : invalid address[choice(vir_clust_act) rdm(NotSpec) host(7) "
              "blk(30) inst(0)]"));
  EXPECT_TRUE(
      log.has("VirClustIDVirServerID : choice[vir_clust_all] clustID[2] have  no virtual server"));
  EXPECT_TRUE(log.has("GetIpcIpMode >> input parameter is NULL. ipmode((nil)) "));
  EXPECT_TRUE(log.has("GetIpcIpMode >> can't find hostID(12)'s IPC address"));
}

TEST_F(IpcTopoTest, ChoiceOfTheProcessSource) {
  {
    // No configuration segment: the empty source, which answers nothing and logs nothing.
    qtest::LogCapture log;
    // With neither X_CLUST_L nor a configuration segment present, the segment is tried first and
    // the empty source takes over. The choice is kept: the second call returns the same object.
    IpcConfigBase *c = ipcUtilConfig();
    EXPECT_NE(dynamic_cast<IpcConfigFromDummy *>(c), nullptr);
    EXPECT_EQ(ipcUtilConfig(), c);
    EXPECT_EQ(c->mIsValid, uFalse);
    EXPECT_TRUE(log.has("IpcConfigFactory : makeIpcConfigBase from Scfg"));
    EXPECT_TRUE(log.has("IpcCOnfigFromScfg::Open ScfgOpen Fail"));
    EXPECT_TRUE(log.has("IpcConfigFromScfg::create  config->Open() Fail"));
  }
  {
    qtest::LogCapture log;
    IpcConfigBase *c = ipcUtilConfig();
    xBlockID blk;
    int max;
    EXPECT_EQ(c->Open(), uFalse);
    EXPECT_EQ(c->BlkName2ID("QALM", &blk), uFalse);
    EXPECT_EQ(c->GetInstMaxOfBlk("ICRD", &max), uFalse);
    EXPECT_EQ(log.text(), "");
  }
  // The empty source would stay in use even after the segments appear; only forgetting it makes
  // ipcUtilConfig choose again.
  forget();
  segments();
  IpcConfigBase *c = ipcUtilConfig();
  ASSERT_NE(dynamic_cast<IpcConfigFromScfg *>(c), nullptr);
  EXPECT_EQ(c->Open(), uTrue);  // the libraries say they are open already
  EXPECT_EQ(c->mIsValid, uTrue);
  forget();
  // An empty X_CLUST_L is enough to select the environment. The segments are still in place, so
  // this also shows that the environment takes precedence over them.
  env("X_CLUST_L", "");
  qtest::LogCapture log;
  c = ipcUtilConfig();
  IpcConfigFromEnv *e = dynamic_cast<IpcConfigFromEnv *>(c);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mVClustNum, 0u);
  EXPECT_TRUE(log.has("IpcConfigFactory::makeIpcConfigBase from env"));
}

// read() builds a new source from the environment as it stands at that moment, bypassing the one
// kept for the process. Entries changed later show up only in the next read().
class IpcEnvSourceTest : public IpcTopoTest {
 protected:
  std::unique_ptr<IpcConfigFromEnv> read() {
    return std::unique_ptr<IpcConfigFromEnv>(IpcConfigFromEnv::create());
  }
};

TEST_F(IpcEnvSourceTest, ReadingLogsEveryListAndRecord) {
  envTopology();
  qtest::LogCapture log;
  auto e = read();
  EXPECT_EQ(e->mVClustNum, 2u);
  EXPECT_EQ(e->mVServerNum, 3u);
  EXPECT_EQ(e->mHostNum, 2u);
  EXPECT_EQ(e->mVIPNum, 1u);
  EXPECT_EQ(e->mLinkSetNum, 2u);
  EXPECT_EQ(e->mBlockNum, 3u);
  EXPECT_EQ(e->mParamNum, 2u);
  EXPECT_EQ(e->mLinkSet[0].mType, HA_LINKSET_TYPE_G | HA_LINKSET_TYPE_IPC);
  for (const char *line :
       {"X_CLUST_L = VC2 VC1", "X_INKSETt_L = LSA LSB", "X_PARAM_L = HA_PORT NAME",
        "P_NAME = first second", "VCLUST : ID[2] Name[VC2] Type[PAIR] VSNum[2][1:2]",
        "VSERVER : ID[2] Name[VS2] HostID[11] VCID[2] BlockNum[1][30]",
        "Host : ID[10] Name[qalm-host] BlockNum[3][30:31:40]",
        "VIP : ID[5] Name[VIP1] IP[10.0.0.5] Netmask[255.255.255.0] VCID[2] LinkSetNum[1][3]",
        "LinkSet : ID[3] Name[LSA] IP[10.0.0.1] Netmask[255.255.255.0] HostID[10] LinkNum[1][eth0]",
        "Block : ID[30] Name[QALM] Port[30000] MaxInst[3]", "Param : Name[NAME] Value[first]",
        "MyHost[qalm-host] HostID[10]"})
    EXPECT_TRUE(log.has(line)) << line;
  // The log keeps the entry as written, "first second", while the stored value ends at the first
  // blank.
  char value[64];
  ASSERT_EQ(e->GetParamValue("NAME", value), uTrue);
  EXPECT_STREQ(value, "first");
}

TEST_F(IpcEnvSourceTest, StaticSidesOfTheClusters) {
  envTopology();
  env("X_SERVER_L", "VS1 VS2 VS3 VS6");
  env("C_VC1", "1 ALONE 2 3 1");  // server 1 listed a second time: the first cluster keeps it
  env("S_VS6", "6 11 0");         // in no cluster
  auto e = read();
  xVClustID vc = 0;
  // Server 1 is named by both clusters. VC2 stands first in X_CLUST_L, so the server belongs to
  // cluster 2, and as the first server listed there it counts as the active one.
  ASSERT_EQ(e->GetVClustIDByVServerID(1, &vc), uTrue);
  EXPECT_EQ(vc, 2);
  EXPECT_EQ(e->mVServer[0].mVCID, 2);
  EXPECT_EQ(e->IsActVirServer(1), uTrue);
  EXPECT_EQ(e->IsSByVirServer(1), uFalse);
  EXPECT_EQ(e->IsSByVirServer(2), uTrue);
  qtest::LogCapture log;
  // A server in no cluster has no side: it is neither active nor standby, and both questions log
  // the failed lookup.
  EXPECT_EQ(e->IsActVirServer(6), uFalse);
  EXPECT_EQ(e->IsSByVirServer(6), uFalse);
  xVServerID two[2] = {};
  xui32 n = 9;
  // An unknown cluster is no error for this call: it returns uTrue with an empty list. The count
  // starts at 9 to show that the call really writes the 0.
  EXPECT_EQ(e->VirClustID2VirServerID(IpcAddrChoice_VirClustSBy, 9, two, &n), uTrue);
  EXPECT_EQ(n, 0u);
  xHostID h;
  // VC1 is second in the list, hence index 1. Cutting its count from 2 to 1 takes its standby
  // away. The two calls then differ: VirClustID2SByHostID fails, while the server list succeeds
  // with no entries.
  e->mVClust[1].mVServerNum = 1;
  EXPECT_EQ(e->VirClustID2SByHostID(1, &h), uFalse);
  EXPECT_EQ(e->VirClustID2SByHostID(9, &h), uFalse);
  EXPECT_EQ(e->VirClustID2ActHostID(9, &h), uFalse);
  EXPECT_EQ(e->VirClustID2VirServerID(IpcAddrChoice_VirClustSBy, 1, two, &n), uTrue);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(log.has("IsActVirServer : get virtual clusterID for virtual server[6]"));
  EXPECT_TRUE(log.has("IsSByVirServer : get virtual clusterID for virtual server[6]"));
  EXPECT_EQ(log.count("VCLUST : ID[1] Name[VC1] Type[ALONE]"), 2u);  // every call dumps
  EXPECT_TRUE(log.has("VirClustID2SByHostID : virtual clust[1] have no standby"));
  EXPECT_TRUE(log.has("VirClustID2SByHostID : not found virtual clust[9]"));
  EXPECT_TRUE(log.has("VirClustID2ActHostID : not found virtual clust[9]"));
}

// The own host's IP version and inter-block address come from its link set of type I; the IP
// version may be given as a parameter. Without such a link set the host's name stands in.
TEST_F(IpcEnvSourceTest, OwnAddressAndIpVersionFromTheTopology) {
  envTopology();
  env("X_PARAM_L", "HA_PORT IPC_IP_VERSION");
  env("P_IPC_IP_VERSION", "ipv6");
  env("X_HOST_L", "qalm-host mate-host lone");
  env("H_lone", "12 0");
  auto e = read();
  BkIPvMode mode = bkIPvModeAll;
  // The parameter wins over the topology: link set 3 of host 10 has an IPv4 address, yet the
  // answer is IPv6.
  ASSERT_EQ(e->GetIpcIpMode(10, &mode), uTrue);
  EXPECT_EQ(mode, bkIPvModeV6);
  xHostID me = 0;
  char name[64];
  ASSERT_EQ(e->HostID2Name(IPC_HOST_LOCAL == 253 ? e->mMyHostID : 0, name), uTrue);
  ASSERT_EQ(e->HostName2ID(name, &me), uTrue);
  EXPECT_EQ(me, 10);
  qtest::LogCapture log;
  // Seven characters and the terminator fit. "lone" passes whole, while "fd00::11" has eight
  // characters and loses its last one.
  char addr[8];
  mode = bkIPvModeAll;
  // Host 12 has no link set, so its name is given as the address and the mode stays as the caller
  // set it. GetIpcIpMode, which has no such substitute, fails for the same host below.
  ASSERT_EQ(e->HostID2IpcAddr(12, &mode, addr, sizeof(addr)), uTrue);
  EXPECT_STREQ(addr, "lone");
  EXPECT_EQ(mode, bkIPvModeAll);
  ASSERT_EQ(e->HostID2IpcAddr(11, &mode, addr, sizeof(addr)), uTrue);
  EXPECT_STREQ(addr, "fd00::1");  // cut to the caller's buffer
  EXPECT_EQ(e->HostID2IpcAddr(13, &mode, addr, sizeof(addr)), uFalse);
  EXPECT_EQ(e->GetIpcIpMode(12, &mode), uFalse);
  EXPECT_TRUE(
      log.has("IpcConfigFromEnv::HostName2IpcAddr IpcConfigFromEnv can't support multi-linkset"));
  EXPECT_TRUE(log.has("GetIpcIpMode >> can't find hostID(12)'s IPC address"));
  env("P_IPC_IP_VERSION", "ipv5");
  // The parameter is read when the source is created, so the changed value needs a new one. An
  // unknown version makes the question fail, even though host 10 has a link set to answer from.
  auto bad = read();
  EXPECT_EQ(bad->GetIpcIpMode(10, &mode), uFalse);
}

TEST_F(IpcEnvSourceTest, BadEntriesAreSkippedAndTheRestRead) {
  envTopology();
  env("X_LINKSET_L", "LSA BAD LSB");
  // G is a known type letter and X is not; one bad letter drops the whole record. LSB then moves
  // up to index 1, without a gap.
  env("LS_BAD", "9 GX 10 10.0.0.9 255.0.0.0 0");
  env("X_BLOCK_L", " QALM SHORT OAMB");  // a blank before the first name reads the same
  // The record has an id and a port but no highest instance, so it is skipped. QALM and OAMB
  // remain, since ICRD is no longer in the list.
  env("B_SHORT", "32 5200");
  env("X_PARAM_L", "EMPTY HA_PORT");
  env("P_EMPTY", "");
  qtest::LogCapture log;
  auto e = read();
  EXPECT_EQ(e->mLinkSetNum, 2u);
  EXPECT_EQ(e->mLinkSet[1].mLinkSetID, 4u);
  ASSERT_EQ(e->mBlockNum, 2u);
  EXPECT_STREQ(e->mBlock[0].mName, "QALM");
  EXPECT_EQ(e->mParamNum, 1u);
  EXPECT_TRUE(log.has("<IpcConfigFromEnv> : invalid linkset type[GX:X]"));
  EXPECT_TRUE(log.has("IpcConfigFromEnv : B_SHORT = [32 5200] is malformed. entry skipped"));
  EXPECT_TRUE(log.has("IpcConfigFromEnv : P_EMPTY = [] is malformed. entry skipped"));
  EXPECT_EQ(e->mMyHostID, 10);
}

TEST_F(IpcEnvSourceTest, AnUnknownOwnHostLeavesHostZero) {
  envTopology();
  // The host's own record H_qalm-host is still set, but a record is read only if the list names
  // it, so this host finds no id of its own.
  env("X_HOST_L", "mate-host");
  auto e = read();
  EXPECT_EQ(e->mIsValid, uFalse);
  EXPECT_EQ(e->mMyHostID, 0);
  IpcID id;
  id.ipcid_i = 0xAB000000;
  // The id is still made, with host 0. Block 31 is 0x1F and the instance 0, which gives 001F00
  // under the AB that was there before; a caller has to clear the word first to get a clean id.
  ASSERT_EQ(e->GetMyIpcID("OAMB", 0, &id), uTrue);
  EXPECT_EQ(id.ipcid_i, 0xAB001F00u);  // the filler untouched
}

}  // namespace
