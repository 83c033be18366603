/*
 * Covers what the configuration sources have in common: the dummy that stands in when no source
 * can be opened, the choice of a source and its reuse, and the printers for the configuration
 * records. haUtilConfig() chooses on its first call and keeps the result, so a case has to set its
 * environment before that call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "HaTestEnv.h"
#include "platform/Ha/HaConfigFromEnv.h"
#include "support/LogCapture.h"

namespace {

using hatest::HaEnvTest;

TEST(HaConfigDummy, FailsEveryQuestion) {
  HaConfigFromDummy d;
  EXPECT_EQ(d.Open(), uFalse);
  EXPECT_EQ(d.Close(), uFalse);
  IpcID id;
  id.ipcid_i = 0x01020304;
  EXPECT_EQ(d.GetMyIpcID("QALM", 0, &id), uFalse);
  EXPECT_EQ(id.ipcid_i, 0x01020304u);
  // Arrays of one are enough because the dummy reports zero entries; the other sources need arrays
  // of the LIST_MAX sizes.
  HaCfgVClust vc[1];
  HaCfgVServer vs[1];
  HaCfgVIP vip[1];
  HaCfgLinkSet ls[1];
  HaCfgHost host[1];
  EXPECT_EQ(d.GetMyVClustList(vc), 0u);
  EXPECT_EQ(d.GetMyVServerList(vs), 0u);
  EXPECT_EQ(d.GetMyVIPList(vip), 0u);
  EXPECT_EQ(d.GetMyLinkSet(ls), 0u);
  EXPECT_EQ(d.GetLinkSet(1), nullptr);
  EXPECT_EQ(d.GetHostList(host), 0u);
  EXPECT_EQ(d.GetVClustList(1, vc), 0u);
  EXPECT_EQ(d.GetVServerList(1, vs), 0u);
  EXPECT_EQ(d.GetVIPList(vip), 0u);
  EXPECT_EQ(d.GetLinkSetList(1, ls), 0u);
  char text[64];
  xHostID h;
  xBlockID b;
  xVClustID c;
  EXPECT_EQ(d.GetHostName2ID("h", &h), uFalse);
  EXPECT_EQ(d.GetHostID2Name(1, text), uFalse);
  EXPECT_EQ(d.GetBlockName2ID("b", &b), uFalse);
  EXPECT_EQ(d.GetVClustIDByVServerID(1, &c), uFalse);
  EXPECT_EQ(d.GetParamValue("HA_PORT", text), uFalse);
  // Three different values, so that an output which was written or swapped would show.
  uint32_t nc = 11, ns = 12, nv = 13;
  d.GetMaxCapa(&nc, &ns, &nv);
  EXPECT_EQ(nc, 11u);
  EXPECT_EQ(ns, 12u);
  EXPECT_EQ(nv, 13u);
}

// It is the presence of X_CLUST_L that counts, not its content: an empty list still selects the
// environment, with zero clusters.
TEST_F(HaEnvTest, EmptyClusterListSelectsTheEnvironment) {
  env("X_CLUST_L", "");
  qtest::LogCapture log;
  HaConfigBase *cfg = haUtilConfig();
  ASSERT_NE(dynamic_cast<HaConfigFromEnv *>(cfg), nullptr);
  EXPECT_EQ(static_cast<HaConfigFromEnv *>(cfg)->mVClustNum, 0u);
  EXPECT_TRUE(log.has("HaConfigFactory::makeHaConfigBase from env"));
}

// haUtilConfig() hands out one shared object, which the caller must not delete. The factory builds
// a new one on each call, and that one belongs to the caller, hence the unique_ptr.
TEST_F(HaEnvTest, OneSourcePerProcessAndANewOneForEachFactoryCall) {
  sampleEnv();
  HaConfigBase *first = haUtilConfig();
  EXPECT_EQ(haUtilConfig(), first);
  std::unique_ptr<HaConfigBase> a(HaConfigFactory::makeHaConfigBase());
  std::unique_ptr<HaConfigBase> b(HaConfigFactory::makeHaConfigBase());
  EXPECT_NE(a.get(), b.get());
  EXPECT_NE(a.get(), first);
  // Later changes of the environment do not change the choice.
  env("X_CLUST_L", nullptr);
  EXPECT_EQ(haUtilConfig(), first);
}

// The count decides how many list elements are printed: zero gives empty brackets, and commas
// stand only between elements.
TEST(HaConfigPrint, RecordsPrintTheirFieldsAndLists) {
  HaCfgVClust vc{};
  vc.mVCID = 7;
  strcpy(vc.mName, "VC1");
  strcpy(vc.mType, "PAIR");
  EXPECT_STREQ(haCfgVClust2Str(&vc), "vclustID[7] name[VC1] type[PAIR] vsnum[0] vsList[]");
  vc.mVServerNum = 2;
  vc.mVServer[0] = 1;
  vc.mVServer[1] = 2;
  EXPECT_STREQ(haCfgVClust2Str(&vc), "vclustID[7] name[VC1] type[PAIR] vsnum[2] vsList[1,2]");

  HaCfgVServer vs{};
  vs.mVSID = 1;
  strcpy(vs.mName, "VS1");
  vs.mVCID = 7;
  vs.mHostID = 10;
  vs.mBlockNum = 2;
  vs.mBlockID[0] = 30;
  vs.mBlockID[1] = 31;
  EXPECT_STREQ(haCfgVServer2Str(&vs),
               "vserverID[1] name[VS1] vclustID[7] hostID[10] blknum[2] blkList[30,31]");

  HaCfgHost host{};
  host.mHostID = 10;
  strcpy(host.mName, "hostA");
  host.mBlockNum = 1;
  host.mBlockID[0] = 30;
  EXPECT_STREQ(haCfgHost2Str(&host), "name[hostA] hostID[10] blkNum[1] blkIDList[30]");

  HaCfgVIP vip{};
  strcpy(vip.mName, "VIP1");
  strcpy(vip.mIP, "10.0.0.5");
  strcpy(vip.mNetmask, "255.255.255.0");
  vip.mVCID = 7;
  EXPECT_STREQ(haCfgVIP2Str(&vip),
               "name[VIP1] vclustIP[10.0.0.5] netmask[255.255.255.0] vclustID[7] linksetnum[0] "
               "linksetlist[]");

  HaCfgLinkSet ls{};
  strcpy(ls.mName, "LSA");
  strcpy(ls.mHostIP, "10.0.0.1");
  strcpy(ls.mNetmask, "255.255.255.0");
  ls.mHostID = 10;
  ls.mLinkNum = 2;
  strcpy(ls.mLinkList[0], "10.0.0.2");
  strcpy(ls.mLinkList[1], "10.0.0.3");
  EXPECT_STREQ(haCfgLinkSet2Str(&ls),
               "name[LSA] hostIP[10.0.0.1] netmask[255.255.255.0] hostID[10] linknum[2] "
               "linklist[10.0.0.2,10.0.0.3]");
}

// The printer must trust neither the count nor the terminator. It may read no more than the
// HA_CFG_BLOCK_MAX blocks the array has, and must stop at the end of a name that fills its field.
// Those blocks alone, at four characters for each "200,", exceed the buffer, so the text is cut at
// 511 characters plus the NUL.
TEST(HaConfigPrint, LongRecordsStayInTheirBuffers) {
  HaCfgVServer vs{};
  vs.mBlockNum = 1000;  // more than the record holds
  for (unsigned k = 0; k < HA_CFG_BLOCK_MAX; k++) vs.mBlockID[k] = 200;
  memset(vs.mName, 'x', sizeof(vs.mName));  // no NUL
  const char *text = haCfgVServer2Str(&vs);
  EXPECT_EQ(strlen(text), 511u);
  EXPECT_EQ(strncmp(text, "vserverID[0] name[", 18), 0);
}

}  // namespace
