/*
 * Drives HaConfigFromEnv, the configuration source that takes the HA topology from environment
 * variables. A list variable such as X_BLOCK_L names the entries, and one more variable per name,
 * such as B_BLKA, holds the fields of that record. The cases set these through the fixture, build
 * a reader, then look at its public tables, its query methods and the lines it logged. Order
 * matters: the variables must be set, and the log capture begun, before the reader is built,
 * because the reading happens in its constructor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "HaTestEnv.h"
#include "platform/Ha/HaConfigFromEnv.h"
#include "support/LogCapture.h"

namespace {

using hatest::HaEnvTest;

std::unique_ptr<HaConfigFromEnv> readEnv() { return std::make_unique<HaConfigFromEnv>(); }

TEST_F(HaEnvTest, SampleTopologyReadsAsDescribed) {
  sampleEnv();
  qtest::LogCapture log;
  auto e = readEnv();
  ASSERT_EQ(e->mVClustNum, 1u);
  EXPECT_EQ(e->mVClust[0].mVCID, 7);
  EXPECT_STREQ(e->mVClust[0].mName, "VC1");
  EXPECT_STREQ(e->mVClust[0].mType, "PAIR");
  ASSERT_EQ(e->mVClust[0].mVServerNum, 2u);
  EXPECT_EQ(e->mVClust[0].mVServer[1], 2);

  ASSERT_EQ(e->mVServerNum, 2u);
  EXPECT_EQ(e->mVServer[0].mVSID, 1);
  EXPECT_EQ(e->mVServer[0].mHostID, 10);
  EXPECT_EQ(e->mVServer[1].mHostID, 11);
  // A server record carries no cluster ID (S_S1 further down is ID, host, block count, blocks).
  // The 7 comes from the cluster whose server list, here 1 and 2, names the server.
  EXPECT_EQ(e->mVServer[0].mVCID, 7);
  EXPECT_EQ(e->mVServer[1].mVCID, 7);
  ASSERT_EQ(e->mVServer[1].mBlockNum, 2u);
  EXPECT_EQ(e->mVServer[1].mBlockID[1], 31);

  ASSERT_EQ(e->mHostNum, 2u);
  // Found by matching the local host name against the host records, so the sample has to contain
  // mHost.
  EXPECT_EQ(e->mMyHostID, 10);

  ASSERT_EQ(e->mVIPNum, 1u);
  EXPECT_EQ(e->mVIP[0].mVIPID, 5u);
  EXPECT_STREQ(e->mVIP[0].mIP, "10.0.0.5");
  EXPECT_STREQ(e->mVIP[0].mNetmask, "255.255.255.0");
  EXPECT_EQ(e->mVIP[0].mVCID, 7);
  ASSERT_EQ(e->mVIP[0].mLinkSetNum, 1u);
  EXPECT_EQ(e->mVIP[0].mLinkSetID[0], 3u);

  ASSERT_EQ(e->mLinkSetNum, 1u);
  EXPECT_EQ(e->mLinkSet[0].mLinkSetID, 3u);
  EXPECT_EQ(e->mLinkSet[0].mType, 6u);
  EXPECT_EQ(e->mLinkSet[0].mHostID, 10);
  EXPECT_STREQ(e->mLinkSet[0].mHostIP, "10.0.0.1");
  ASSERT_EQ(e->mLinkSet[0].mLinkNum, 1u);
  EXPECT_STREQ(e->mLinkSet[0].mLinkList[0], "10.0.0.2");

  ASSERT_EQ(e->mBlockNum, 1u);
  EXPECT_EQ(e->mBlock[0].mBlockID, 30);
  EXPECT_EQ(e->mBlock[0].mPort, 5000);

  // The reader echoes the variables as read and then prints the parsed records, with the count in
  // front of each list and colons between its elements, as in [2][1:2].
  EXPECT_TRUE(log.has("X_CLUST_L = VC1"));
  EXPECT_TRUE(log.has("X_INKSET_L = LSA"));
  EXPECT_TRUE(log.has("C_VC1 = 7 PAIR 2 1 2"));
  EXPECT_TRUE(log.has("VCLUST : ID[7] Name[VC1] Type[PAIR] VSNum[2][1:2]"));
  EXPECT_TRUE(log.has("VSERVER : ID[1] Name[VS1] HostID[10] VCID[7] BlockNum[2][30:31]"));
  EXPECT_TRUE(
      log.has("VIP : ID[5] Name[VIP1] IP[10.0.0.5] Netmask[255.255.255.0] VCID[7] "
              "LinkSetNum[1][3]"));
  EXPECT_TRUE(
      log.has("LinkSet : ID[3] Name[LSA] IP[10.0.0.1] Netmask[255.255.255.0] HostID[10] "
              "LinkNum[1][10.0.0.2]"));
  EXPECT_TRUE(log.has("Block : ID[30] Name[BLKA] Port[5000]"));
  EXPECT_TRUE(log.has("MyHost[" + mHost + "] HostID[10]"));
  EXPECT_TRUE(log.has("X_BLOCK_L = BLKA"));
}

TEST_F(HaEnvTest, SampleTopologyAnswers) {
  sampleEnv();
  auto e = readEnv();
  EXPECT_EQ(e->Open(), uTrue);
  EXPECT_EQ(e->Close(), uTrue);

  IpcID id;
  // The top byte is preset to show that only the lower three are written: 10 is 0x0A and 30 is
  // 0x1E, giving AB 0A 1E 03.
  id.ipcid_i = 0xAB000000;
  ASSERT_EQ(e->GetMyIpcID("BLKA", 3, &id), uTrue);
  EXPECT_EQ(id.ipcid_i, 0xAB0A1E03u);  // filler untouched, host 10, block 30, instance 3
  id.ipcid_i = 0;
  // The host byte goes in before the block name is resolved, so a refused call still changes id.
  // Callers must not use the value after uFalse.
  EXPECT_EQ(e->GetMyIpcID("NOPE", 3, &id), uFalse);
  EXPECT_EQ(id.ipcid_i, 0x000A0000u);  // only the host byte written

  // The list calls take no capacity, so the caller's array has to be sized by the LIST_MAX
  // constant of its record type.
  std::vector<HaCfgVClust> vc(HA_CFG_VCLUST_LIST_MAX);
  ASSERT_EQ(e->GetMyVClustList(vc.data()), 1u);
  EXPECT_EQ(vc[0].mVCID, 7);
  std::vector<HaCfgVServer> vs(HA_CFG_VSERVER_LIST_MAX);
  ASSERT_EQ(e->GetMyVServerList(vs.data()), 1u);
  EXPECT_EQ(vs[0].mVSID, 1);
  ASSERT_EQ(e->GetVServerList(11, vs.data()), 1u);
  EXPECT_EQ(vs[0].mVSID, 2);
  std::vector<HaCfgVIP> vip(HA_CFG_VIP_LIST_MAX);
  ASSERT_EQ(e->GetMyVIPList(vip.data()), 1u);
  EXPECT_EQ(vip[0].mVIPID, 5u);
  EXPECT_EQ(e->GetVIPList(vip.data()), 1u);
  std::vector<HaCfgLinkSet> ls(HA_CFG_LINKSET_LIST_MAX);
  EXPECT_EQ(e->GetMyLinkSet(ls.data()), 1u);
  EXPECT_EQ(e->GetLinkSetList(11, ls.data()), 0u);
  std::vector<HaCfgHost> hosts(HA_CFG_HOST_LIST_MAX);
  EXPECT_EQ(e->GetHostList(hosts.data()), 2u);

  xHostID h = 0;
  EXPECT_EQ(e->GetHostName2ID("hostB", &h), uTrue);
  EXPECT_EQ(h, 11);
  char name[64];
  ASSERT_EQ(e->GetHostID2Name(11, name), uTrue);
  EXPECT_STREQ(name, "hostB");
  EXPECT_EQ(e->GetHostID2Name(12, name), uFalse);
  xVClustID c = 0;
  EXPECT_EQ(e->GetVClustIDByVServerID(2, &c), uTrue);
  EXPECT_EQ(c, 7);

  // This source refuses the parameter and must leave the caller's buffer as it was.
  strcpy(name, "untouched");
  EXPECT_EQ(e->GetParamValue("HA_PORT", name), uFalse);
  EXPECT_STREQ(name, "untouched");

  uint32_t nc = 0, ns = 0, nv = 0;
  // These capacities do not follow from the sample, which has one cluster and two servers.
  // HaConfigFromScfg, by contrast, derives them from its record counts.
  e->GetMaxCapa(&nc, &ns, &nv);
  EXPECT_EQ(nc, 512u);
  EXPECT_EQ(ns, 1024u);
  EXPECT_EQ(nv, 1024u);
  e->GetMaxCapa(nullptr, nullptr, nullptr);

  ASSERT_NE(e->GetVClust(7), nullptr);
  EXPECT_EQ(e->GetVClust(8), nullptr);
}

// GetLinkSet() gives separate records for separate IDs here, so two results can be held side by
// side. HaConfigFromScfg reuses one record for both calls, so code that must work with either
// source has to copy a result before asking again.
TEST_F(HaEnvTest, LinkSetsAreHandedOutInPlace) {
  env("X_LINKSET_L", "A B");
  // The fields are ID, type letters, host ID, address, netmask and link count, followed by that
  // many links.
  env("LS_A", "3 G 10 10.0.0.1 255.0.0.0 0");
  env("LS_B", "4 M 10 10.0.0.2 255.0.0.0 0");
  auto e = readEnv();
  HaCfgLinkSet *a = e->GetLinkSet(3);
  HaCfgLinkSet *b = e->GetLinkSet(4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->mLinkSetID, 3u);
  EXPECT_EQ(b->mLinkSetID, 4u);
  EXPECT_EQ(e->GetLinkSet(5), nullptr);
}

// X_CLUST_L is set but empty while X_SERVER_L is not set; both give zero records, and the unset
// one is logged as (null).
TEST_F(HaEnvTest, EmptyOrAbsentListsGiveNoRecords) {
  env("X_CLUST_L", "");
  env("X_BLOCK_L", " BLKA");  // a blank before the first name reads the same
  env("B_BLKA", "30 5000");
  qtest::LogCapture log;
  auto e = readEnv();
  EXPECT_EQ(e->mVClustNum, 0u);
  EXPECT_EQ(e->mVServerNum, 0u);
  ASSERT_EQ(e->mBlockNum, 1u);
  EXPECT_STREQ(e->mBlock[0].mName, "BLKA");
  EXPECT_TRUE(log.has("X_SERVER_L = (null)"));
  // No host record was read, so the local host name has nothing to match.
  EXPECT_EQ(e->mMyHostID, HA_HOST_UNKNOWN);
}

TEST_F(HaEnvTest, LinkSetTypeLetters) {
  struct Case {
    const char *letters;
    uint32_t type;
  } cases[] = {{"IM", 6}, {"GI", 5}, {"MM", 2}, {"GMI", 7}};
  for (const Case &c : cases) {
    env("X_LINKSET_L", "L");
    env("LS_L", (std::string("1 ") + c.letters + " 10 10.0.0.1 255.0.0.0 0").c_str());
    auto e = readEnv();
    ASSERT_EQ(e->mLinkSetNum, 1u) << c.letters;
    EXPECT_EQ(e->mLinkSet[0].mType, c.type) << c.letters;
  }
}

// An unknown type letter stops the whole reading, unlike the malformed entries further down, which
// are skipped one by one. LS_A is kept, LS_B fails on X, LS_C is not reached, and the blocks,
// which are read after the link sets, stay empty.
TEST_F(HaEnvTest, BadTypeLetterEndsTheReading) {
  env("X_HOST_L", mHost.c_str());
  env("H_" + mHost, "10 0");
  env("X_LINKSET_L", "A B C");
  env("LS_A", "1 G 10 10.0.0.1 255.0.0.0 0");
  env("LS_B", "2 GX 10 10.0.0.2 255.0.0.0 0");
  env("LS_C", "3 I 10 10.0.0.3 255.0.0.0 0");
  env("X_BLOCK_L", "BLKA");
  env("B_BLKA", "30 5000");
  qtest::LogCapture log;
  auto e = readEnv();
  EXPECT_EQ(e->mLinkSetNum, 1u);
  EXPECT_EQ(e->mBlockNum, 0u);
  xBlockID b;
  EXPECT_EQ(e->GetBlockName2ID("BLKA", &b), uFalse);
  EXPECT_TRUE(log.has("<HaConfigFromEnv> : invalid linkset type[GX:X]"));
  EXPECT_EQ(e->mMyHostID, HA_HOST_UNKNOWN);  // the own host is not looked up
}

// GetVClustList() adds the cluster of each server on the host without looking for repeats: servers
// 1 and 2 both give cluster 4, hence two entries, while server 3 gives none.
TEST_F(HaEnvTest, ClusterWithBothServersOnOneHostIsListedTwice) {
  env("X_CLUST_L", "VC");
  env("C_VC", "4 PAIR 2 1 2");
  env("X_SERVER_L", "S1 S2 S3");
  env("S_S1", "1 10 1 30");
  env("S_S2", "2 10 1 30");
  env("S_S3", "3 10 1 30");  // listed by no cluster
  env("X_HOST_L", mHost.c_str());
  env("H_" + mHost, "10 1 30");
  env("X_VIP_L", "A B");
  env("V_A", "1 10.0.0.1 255.0.0.0 4 0");
  env("V_B", "2 10.0.0.2 255.0.0.0 4 0");
  auto e = readEnv();
  std::vector<HaCfgVClust> vc(HA_CFG_VCLUST_LIST_MAX);
  EXPECT_EQ(e->GetVClustList(10, vc.data()), 2u);
  std::vector<HaCfgVIP> vip(HA_CFG_VIP_LIST_MAX);
  // The address list follows that cluster list, so cluster 4 contributes its addresses twice, in
  // the order 1, 2, 1, 2.
  ASSERT_EQ(e->GetMyVIPList(vip.data()), 4u);
  EXPECT_EQ(vip[0].mVIPID, 1u);
  EXPECT_EQ(vip[1].mVIPID, 2u);
  EXPECT_EQ(vip[2].mVIPID, 1u);
  xVClustID c;
  EXPECT_EQ(e->GetVClustIDByVServerID(3, &c), uFalse);
  EXPECT_EQ(e->mVServer[2].mVCID, HA_VCLUST_NONE);
}

// Swapping the case of the letters gives a name that differs from the real one by case alone. Its
// record is read, yet must not count as this host. A name without letters would not change, hence
// the skip.
TEST_F(HaEnvTest, HostNamesCompareExactly) {
  std::string other = mHost;
  for (char &ch : other) ch = static_cast<char>(isupper(ch) ? tolower(ch) : toupper(ch));
  if (other == mHost) GTEST_SKIP() << "host name has no letters";
  env("X_HOST_L", other.c_str());
  env("H_" + other, "10 0");
  auto e = readEnv();
  EXPECT_EQ(e->mHostNum, 1u);
  EXPECT_EQ(e->mMyHostID, HA_HOST_UNKNOWN);
}

// Values the reader cannot take whole: each entry is skipped or kept within its record, with a
// line, and the entries around it are still read.
TEST_F(HaEnvTest, BadEntriesAreSkippedOrBounded) {
  std::string longName(64, 'n');
  env("X_CLUST_L", ("MISSING BADID SHORT " + longName + " MANY NEG LONGTYPE OK").c_str());
  env("C_BADID", "x PAIR 0");
  env("C_SHORT", "3 PAIR");
  env("C_MANY", "5 PAIR 3 1 2 3");
  env("C_NEG", "6 PAIR -1");
  env("C_LONGTYPE", ("8 " + std::string(64, 't') + " 0").c_str());
  env("C_OK", "9   PAIR  1 4");  // runs of blanks
  env("X_SERVER_L", "FEW");
  env("S_FEW", "4 10 3 30 31");
  env("X_VIP_L", "LONGIP");
  // An address field takes 46 characters. With 47 the entire entry is dropped here, whereas
  // HaConfigFromScfg cuts such an address and keeps the record.
  env("V_LONGIP", ("1 " + std::string(47, '1') + " 255.0.0.0 9 0").c_str());
  qtest::LogCapture log;
  auto e = readEnv();
  // Eight names give two records. A missing variable, a bad ID, a missing or negative count and an
  // overlong name or type drop their entry; too large a count only shortens the list.
  ASSERT_EQ(e->mVClustNum, 2u);
  EXPECT_STREQ(e->mVClust[0].mName, "MANY");
  EXPECT_EQ(e->mVClust[0].mVServerNum, 2u);  // clamped to the pair
  EXPECT_EQ(e->mVClust[0].mVServer[1], 2);
  EXPECT_STREQ(e->mVClust[1].mName, "OK");
  EXPECT_EQ(e->mVClust[1].mVServer[0], 4);
  ASSERT_EQ(e->mVServerNum, 1u);
  EXPECT_EQ(e->mVServer[0].mBlockNum, 2u);  // the elements that were there
  EXPECT_EQ(e->mVServer[0].mVCID, 9);
  EXPECT_EQ(e->mVIPNum, 0u);
  EXPECT_TRUE(log.has("C_MISSING is not set"));
  EXPECT_TRUE(log.has("C_BADID = [x PAIR 0] is malformed"));
  EXPECT_TRUE(log.has("C_SHORT = [3 PAIR] has no valid count"));
  EXPECT_TRUE(log.has("C_NEG = [6 PAIR -1] has no valid count"));
  EXPECT_TRUE(log.has("longer than 63 characters"));
  EXPECT_TRUE(log.has("C_MANY count(3) above 2"));
  EXPECT_TRUE(log.has("S_FEW has 2 of 3 elements"));
  EXPECT_TRUE(log.has("V_LONGIP = ["));
}

TEST_F(HaEnvTest, ReadingStopsAtTableCapacity) {
  std::string names;
  // The bound is inclusive, so 257 names are made, B0 to B256, one more than the table takes.
  for (unsigned k = 0; k <= HA_ENV_BLOCK_MAX; k++) {
    std::string n = "B" + std::to_string(k);
    names += n + " ";
    // The modulo keeps the block IDs within 0 to 255. B256 would repeat ID 0, but the limit is on
    // the number of entries, so it is dropped for its position.
    env("B_" + n, (std::to_string(k % 256) + " 1").c_str());
  }
  env("X_BLOCK_L", names.c_str());
  qtest::LogCapture log;
  auto e = readEnv();
  EXPECT_EQ(e->mBlockNum, HA_ENV_BLOCK_MAX);
  EXPECT_TRUE(log.has("X_BLOCK_L holds more than 256 entries. [B256] and the rest ignored"));
}

}  // namespace
