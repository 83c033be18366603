/*
 * Tests the shared memory tables of clusters, servers and addresses: their layout, loading,
 * lookups, status and mode changes, and the lifetime of the segment. Most tests describe a
 * topology in environment variables, build a creating HaShm that sizes the segment, load it and
 * query it, often beside a reading HaShm on the same key. Both objects work on the same memory, so
 * a change made through one is visible through the other. The creator removes the segment when it
 * ends, while a reader leaves it in place.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <memory>
#include <string>

#include "HaTestEnv.h"
#include "platform/Ha/HaShm.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"
#include "support/SysvIpc.h"

namespace {

// Each array starts where the previous one ends: with capacities 4, 7 and 7 the servers start at
// 16 + 872 = 888, the addresses at 888 + 2632 = 3520, and the segment ends at 3520 + 1568 = 5088.
// An array takes 168 bytes plus a fixed amount per element, 176 for a cluster, 352 for a server
// and 200 for an address, so the row of zero capacities leaves 16 + 3 * 168 = 520.
TEST(HaShmLayoutTest, RegionsFollowTheCapacities) {
  struct Case {
    uint32_t nc, ns, nv;
    int64_t vc, vs, vip;
    size_t scSize, ssSize, svSize, total;
  } cases[] = {
      {512, 1024, 1024, 16, 90296, 450912, 90280, 360616, 204968, 655880},
      {4, 7, 7, 16, 888, 3520, 872, 2632, 1568, 5088},
      {0, 0, 0, 16, 184, 352, 168, 168, 168, 520},
  };
  for (const Case &c : cases) {
    HaShmLayout l = haShmLayout(c.nc, c.ns, c.nv);
    EXPECT_EQ(l.mMcIfIdxOffset, 8);
    EXPECT_EQ(l.mVClustArrayOffset, c.vc);
    EXPECT_EQ(l.mVServerArrayOffset, c.vs);
    EXPECT_EQ(l.mVIPArrayOffset, c.vip);
    EXPECT_EQ(l.mVClustArraySize, c.scSize);
    EXPECT_EQ(l.mVServerArraySize, c.ssSize);
    EXPECT_EQ(l.mVIPArraySize, c.svSize);
    EXPECT_EQ(l.mShmSize, c.total);
  }
}

size_t segmentSize(key_t key) {
  // Without IPC_CREAT this only looks the key up, so checking for a segment never makes one. A
  // result of 0 therefore stands for "no segment" in the tests below.
  int id = shmget(key, 0, 0);
  if (id < 0) return 0;
  shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return 0;
  return ds.shm_segsz;
}

// A topology of two hosts (this one as 10, hostB as 11) and three clusters:
//   cluster 1 PAIR: server 1 (host 10, blocks 30 31), server 2 (host 11, blocks 30 31)
//   cluster 2 PAIR: server 3 (host 10, block 30), server 4 (host 10, blocks 30 32)
//   cluster 3 ALONE: server 5 (host 11, block 33)
//   addresses 5 (cluster 1, link set 3) and 6 (cluster 2)
class HaShmTest : public hatest::HaEnvTest {
 protected:
  void SetUp() override {
    HaEnvTest::SetUp();
    mKey = qtest::sysvTestKey();
    mGuard = std::make_unique<qtest::ShmGuard>(mKey);
  }
  // Has to run before a HaShm is constructed: the constructor already takes this host's id, 10,
  // from these variables.
  void topology() {
    env("X_CLUST_L", "VCA VCB VCC");
    env("C_VCA", "1 PAIR 2 1 2");
    env("C_VCB", "2 PAIR 2 3 4");
    env("C_VCC", "3 ALONE 1 5");
    env("X_SERVER_L", "S1 S2 S3 S4 S5");
    env("S_S1", "1 10 2 30 31");
    env("S_S2", "2 11 2 30 31");
    env("S_S3", "3 10 1 30");
    env("S_S4", "4 10 2 30 32");
    env("S_S5", "5 11 1 33");
    env("X_HOST_L", (mHost + " hostB").c_str());
    env("H_" + mHost, "10 0");
    env("H_hostB", "11 0");
    env("X_VIP_L", "VIP5 VIP6");
    // Cluster 1, then a link set count of 1 and link set 3. VIP6 below has a count of 0, so
    // nothing follows it.
    env("V_VIP5", "5 10.0.0.5 255.255.255.0 1 1 3");
    env("V_VIP6", "6 10.0.0.6 255.255.255.0 2 0");
  }
  std::unique_ptr<HaShm> creator() {
    auto shm = std::make_unique<HaShm>(uTrue, mKey);
    EXPECT_EQ(shm->mIsValid, uTrue);
    return shm;
  }
  // Gives the tests a filled segment. The creator must stay alive as long as the tables are
  // needed, since its destruction removes the segment.
  std::unique_ptr<HaShm> loaded() {
    topology();
    auto shm = creator();
    EXPECT_EQ(shm->mInitLoading(), uTrue);
    return shm;
  }
  key_t mKey = 0;
  std::unique_ptr<qtest::ShmGuard> mGuard;
};

TEST_F(HaShmTest, CreatorLaysTheSegmentOutFromTheSourceCapacities) {
  topology();
  // The capture starts before the constructor runs, because the layout and creation messages
  // checked below are written there.
  qtest::LogCapture log;
  auto shm = creator();
  EXPECT_EQ(shm->mShmSize, 655880u);
  EXPECT_EQ(segmentSize(mKey), 655880u);
  EXPECT_EQ(shm->mVServerArrayOffset, 90296);
  // The stored offset and the mapped pointer have to agree, measured in bytes from the start of
  // the segment.
  EXPECT_EQ(
      static_cast<char *>(static_cast<void *>(shm->mVServerArray)) - static_cast<char *>(shm->mShm),
      90296);
  EXPECT_EQ(shm->mVClustArray->mMaxEleNum, 512u);
  // The record size is less than the 352 bytes an element costs in the layout, which also has to
  // hold an 8 byte entry in the offset table.
  EXPECT_EQ(shm->mVServerArray->mSizeOfGenBase, 336u);
  EXPECT_EQ(shm->mVIPArray->mMaxEleNum, 1024u);
  EXPECT_EQ(shm->mMyHostID, 10);
  EXPECT_TRUE(log.has("mInitShmInfo() : VServerArray(1024) size(360616) total_size(450912)"));
  EXPECT_TRUE(log.has("mCreate : shared memory(" + [this] {
    char k[16];
    snprintf(k, sizeof(k), "%x", static_cast<unsigned>(mKey));
    return std::string(k);
  }() + ", 655880) is created"));
  EXPECT_TRUE(log.has("mInitShm : VirtualIP Array(1024) init OK!"));
}

TEST_F(HaShmTest, LoadingFillsTheTablesAndReadersInOtherProcessesSeeThem) {
  auto shm = loaded();
  HaVClust vc;
  ASSERT_NE(shm->mGetVClust(1, &vc), nullptr);
  EXPECT_STREQ(vc.mName, "VCA");
  EXPECT_STREQ(vc.mType, "PAIR");
  ASSERT_EQ(vc.mVServerNum, 2u);
  EXPECT_EQ(vc.mVServerID[1], 2);
  ASSERT_EQ(vc.mVIPNum, 1u);
  EXPECT_EQ(vc.mVIPID[0], 5u);
  HaVServer *vs = shm->mGetVServer(4, nullptr);
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->mStatus, haStatus_UNKNOWN);
  EXPECT_EQ(vs->mVClustID, 2);
  EXPECT_EQ(vs->mHostID, 10);
  EXPECT_EQ(vs->mBlockNum, 2u);
  HaVIP vip;
  ASSERT_NE(shm->mGetVIP(5, &vip), nullptr);
  EXPECT_STREQ(vip.mIP, "10.0.0.5");
  EXPECT_EQ(vip.mVClustID, 1);
  EXPECT_EQ(vip.mLinkSetNum, 1u);

  ASSERT_EQ(shm->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
  ASSERT_EQ(shm->mSetHaStatus(2, haStatus_STANDBY), uTrue);
  ASSERT_EQ(shm->mSetHaMode(haMode_Running), uTrue);
  // A local copy lets the lambda capture just the key by value, so the child attaches with a HaShm
  // of its own instead of using the fixture's object.
  key_t key = mKey;
  auto r = qtest::runInChild([key] {
    HaShm reader(uFalse, key);
    // Each step returns its own exit code, so a failure in the child can be told apart in the
    // parent: 2 means the status of server 1 was wrong, for example.
    if (reader.mIsValid != uTrue) return 1;
    HaStatus s1, s2;
    if (reader.mGetHaStatus(1, &s1) != uTrue || s1 != haStatus_ACTIVE) return 2;
    if (reader.mGetHaStatus(2, &s2) != uTrue || s2 != haStatus_STANDBY) return 3;
    HaMode mode;
    if (reader.mGetHaMode(&mode) != uTrue || mode != haMode_Running) return 4;
    xVServerID mine;
    // Cluster 1 has server 1 on host 10 and server 2 on host 11, and the reader runs on host 10,
    // so it finds 1.
    if (reader.mGetMyVServerIDByVClust(1, &mine) != uTrue || mine != 1) return 5;
    // A status the reader writes is what the creator then reads.
    reader.mSetHaStatus(1, haStatus_ACT_ALONE);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  HaStatus s;
  ASSERT_EQ(shm->mGetHaStatus(1, &s), uTrue);
  EXPECT_EQ(s, haStatus_ACT_ALONE);
  EXPECT_EQ(segmentSize(mKey), 655880u);  // the reader's end left the segment in place
}

TEST_F(HaShmTest, LookupsByBlockHostAndIpcID) {
  auto shm = loaded();
  IpcID id;
  id.ipcid_i = 0;
  id.ipcid_s.mHostID = 10;
  id.ipcid_s.mBlkID = 30;
  id.ipcid_s.mInstID = 9;  // not used
  // The lookups are given no array size, so the caller has to provide room for all matches.
  HaVServer vs[256];
  // The count starts at a value no lookup here produces, which shows that the call really wrote
  // it.
  unsigned n = 99;
  // Host and block must both match: servers 1, 3 and 4 qualify, while server 2 has block 30 too
  // but sits on host 11.
  ASSERT_EQ(shm->mGetVServerByIpcID(&id, vs, &n), uTrue);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(vs[0].mID, 1);
  EXPECT_EQ(vs[2].mID, 4);
  HaVClust vc[256];
  ASSERT_EQ(shm->mGetVClustByIpcID(&id, vc, &n), uTrue);
  ASSERT_EQ(n, 3u);  // cluster 2 once for each of its servers on the host
  EXPECT_EQ(vc[0].mID, 1);
  EXPECT_EQ(vc[1].mID, 2);
  EXPECT_EQ(vc[2].mID, 2);

  id.ipcid_s.mBlkID = 99;
  n = 99;
  // No match is still a success for these lookups, so callers have to look at the count and not
  // just at the return value.
  EXPECT_EQ(shm->mGetVServerByIpcID(&id, vs, &n), uTrue);
  EXPECT_EQ(n, 0u);
  n = 99;
  EXPECT_EQ(shm->mGetVClustByIpcID(&id, vc, &n), uTrue);
  EXPECT_EQ(n, 0u);

  // Servers 1 to 4 all have block 30 and belong to clusters 1, 1, 2 and 2. Unlike the lookup by
  // IpcID, this one drops the repeats.
  ASSERT_EQ(shm->mGetVClustByBlockID(30, vc, &n), uTrue);
  ASSERT_EQ(n, 2u);  // each cluster once
  EXPECT_EQ(vc[0].mID, 1);
  EXPECT_EQ(vc[1].mID, 2);
  xVClustID ids[256];
  ASSERT_EQ(shm->mGetVClustIDByBlockID(30, ids, &n), uTrue);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[1], 2);
  xVServerID sids[256];
  ASSERT_EQ(shm->mGetVServerIDByBlockID(30, sids, &n), uTrue);
  EXPECT_EQ(n, 4u);
  ASSERT_EQ(shm->mGetVServerByBlockID(33, vs, &n), uTrue);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(vs[0].mID, 5);

  // Host 11 runs servers 2 and 5, which belong to clusters 1 and 3.
  ASSERT_EQ(shm->mGetVServerIDByHostID(11, sids, &n), uTrue);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(sids[1], 5);
  ASSERT_EQ(shm->mGetVServerByHostID(10, vs, &n), uTrue);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(shm->mGetVClustByHostID(11, vc, &n), uTrue);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(vc[1].mID, 3);
  ASSERT_EQ(shm->mGetVClustIDByHostID(10, ids, &n), uTrue);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
}

TEST_F(HaShmTest, LookupsByNameTypeAddressAndOwnHost) {
  auto shm = loaded();
  xVClustID c = 0;
  EXPECT_EQ(shm->mGetVClustIDByVIP(const_cast<char *>("10.0.0.6"), &c), uTrue);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(shm->mGetVClustIDByVIP("10.0.0.60", &c), uFalse);
  EXPECT_EQ(shm->mGetVClustIDByName("VCC", &c), uTrue);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(shm->mGetVClustIDByName("vcc", &c), uFalse);
  xVServerID s = 0;
  EXPECT_EQ(shm->mGetVServerIDByName("S4", &s), uTrue);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(shm->mGetVServerIDByName("S", &s), uFalse);
  EXPECT_EQ(shm->mGetVClustIDByVServerID(5, &c), uTrue);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(shm->mGetVClustIDByVServerID(6, &c), uFalse);

  xVClustID ids[256];
  unsigned n = 0;
  ASSERT_EQ(shm->mGetVClustIDByType("PAIR", ids, &n), uTrue);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[1], 2);
  n = 7;
  // An unknown type is reported as a failure with the count set to 0, unlike the lookups by block
  // and host, which succeed with an empty result.
  EXPECT_EQ(shm->mGetVClustIDByType("TRIO", ids, &n), uFalse);
  EXPECT_EQ(n, 0u);

  char name[64];
  EXPECT_EQ(shm->mGetVClustNameByID(2, name), uTrue);
  EXPECT_STREQ(name, "VCB");
  qtest::LogCapture log;
  EXPECT_EQ(shm->mGetVClustNameByID(2, nullptr), uFalse);
  EXPECT_EQ(shm->mGetVClustNameByID(9, name), uFalse);
  EXPECT_EQ(shm->mGetMyVServerIDByVClust(2, &s), uTrue);
  EXPECT_EQ(s, 3);  // both on this host: the first of the pair
  // Two different misses: cluster 3 exists but its server 5 is on host 11, while cluster 9 is not
  // registered at all. The log texts below tell them apart.
  EXPECT_EQ(shm->mGetMyVServerIDByVClust(3, &s), uFalse);
  EXPECT_EQ(shm->mGetMyVServerIDByVClust(9, &s), uFalse);
  EXPECT_TRUE(log.has("mGetVClustNameByID : input parameter is NULL("));
  EXPECT_TRUE(log.has("mGetVClustNameByID : can not get VClust by vcID(9)"));
  EXPECT_TRUE(log.has("mGetMyVServerIDByVClust : xVClustID[3] have no vserver in myHost[10]"));
  EXPECT_TRUE(log.has("mGetMyVSeverByVClust : xVClustID[9] is not assigned"));
}

TEST_F(HaShmTest, MissesLeaveTheirTexts) {
  auto shm = loaded();
  qtest::LogCapture log;
  // Id 4 is within the capacity of 512 but its slot is empty, whereas 1024 below is the first id
  // past the address table, whose valid ids are 0 to 1023. The error text is read right after each
  // miss, before another call can replace it.
  EXPECT_EQ(shm->mGetVClust(4, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mArray[4] is not used");
  EXPECT_EQ(shm->mGetVIP(1024, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "out of boundary (1024)/(1024)");
  // The missing server decides the result here. With a registered server the same null output is
  // accepted, as shown two lines down.
  EXPECT_EQ(shm->mGetHaStatus(9, nullptr), uFalse);
  EXPECT_EQ(shm->mSetHaStatus(9, haStatus_ACTIVE), uFalse);
  EXPECT_EQ(shm->mGetHaStatus(1, nullptr), uTrue);  // a null output is allowed
  EXPECT_TRUE(log.has("mGetVClust :  xVClustID[4] find fail. err(mArray[4] is not used)"));
  EXPECT_TRUE(log.has("mGetVIP : vipID[1024] find fail. err(out of boundary (1024)/(1024))"));
  EXPECT_TRUE(log.has("mGetHaStatus : not registered vserver(9)"));
  EXPECT_TRUE(log.has("mSetHaStatus : not registered vserver(9)"));
}

TEST_F(HaShmTest, ServerOfAMissingCluster) {
  auto shm = loaded();
  // The daemon may write a server whose cluster it never registered.
  HaVServer orphan{};
  orphan.mID = 9;
  orphan.mVClustID = 200;
  orphan.mHostID = 10;
  orphan.mBlockNum = 1;
  orphan.mBlockID[0] = 30;
  // Writes straight into the server table under index 9, past the loading, which leaves out
  // servers that have no cluster.
  ASSERT_NE(shm->mVServerArray->mISet(&orphan, 9, nullptr, uFalse), nullptr);
  IpcID id;
  id.ipcid_i = 0;
  id.ipcid_s.mHostID = 10;
  id.ipcid_s.mBlkID = 30;
  HaVClust vc[256];
  unsigned n = 0;
  qtest::LogCapture log;
  // The lookup by IpcID passes over the orphan and still returns the clusters of servers 1, 3 and
  // 4.
  EXPECT_EQ(shm->mGetVClustByIpcID(&id, vc, &n), uTrue);
  EXPECT_EQ(n, 3u);
  // The lookups by block and by host give up at the orphan instead, and leave the caller's count
  // as it was. The value 77 makes that visible.
  n = 77;
  EXPECT_EQ(shm->mGetVClustByBlockID(30, vc, &n), uFalse);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(shm->mGetVClustByHostID(10, vc, &n), uFalse);
  EXPECT_EQ(n, 77u);
  EXPECT_TRUE(
      log.has("I have no information for virtual clust[200]. check your virtual server[9]"));
  EXPECT_TRUE(log.has("mGetVClustByBlockID : get virtual clust[200] for virtual server[9] Fail"));
}

TEST_F(HaShmTest, ReaderBeforeCreatorSeesTheTablesAppear) {
  topology();
  auto reader = std::make_unique<HaShm>(uFalse, mKey);
  ASSERT_EQ(reader->mIsValid, uTrue);
  // The reader made the segment itself, already at full size, so the creator can later use it in
  // place.
  EXPECT_EQ(segmentSize(mKey), 655880u);
  EXPECT_EQ(reader->mGetVClust(1, nullptr), nullptr);
  // A new System V segment is filled with zeros, so the capacity reads as 0 and even id 1 is out
  // of range.
  EXPECT_STREQ(errorData.string, "out of boundary (1)/(0)");
  // Starts from a named mode so that the 0 checked below must have come from the segment.
  HaMode mode = haMode_Dormant;
  EXPECT_EQ(reader->mGetHaMode(&mode), uTrue);
  EXPECT_EQ(static_cast<uint32_t>(mode), 0u);
  unsigned n = 5;
  HaVServer vs[256];
  EXPECT_EQ(reader->mGetVServerByHostID(10, vs, &n), uTrue);
  EXPECT_EQ(n, 0u);

  qtest::LogCapture log;
  auto shm = creator();
  ASSERT_EQ(shm->mInitLoading(), uTrue);
  EXPECT_TRUE(log.has("has already created. info("));
  // The reader was not attached again: it finds the tables because it reads the heads in the
  // segment at each call.
  EXPECT_NE(reader->mGetVClust(1, nullptr), nullptr);
  EXPECT_EQ(reader->mGetVServerByHostID(10, vs, &n), uTrue);
  EXPECT_EQ(n, 3u);
}

// Heads written by a creator of another layout read as empty tables; no offset from the
// segment is followed.
TEST_F(HaShmTest, ForeignHeadsReadAsEmptyTables) {
  auto shm = loaded();
  // Each case damages one value that a lookup of server 4 depends on, after the reader has
  // attached, so a check made only when attaching would not catch it.
  struct Case {
    const char *what;
    std::function<void(HaShm &)> spoil;
  } cases[] = {
      {"capacity", [](HaShm &s) { s.mVServerArray->mMaxEleNum = 100000; }},
      {"record size", [](HaShm &s) { s.mVServerArray->mSizeOfGenBase = 100; }},
      {"offset table", [](HaShm &s) { s.mVServerArray->mArrayOffset = 1 << 30; }},
      {"element offset",
       [](HaShm &s) {
         int64_t bad = int64_t{1} << 40;
         // The offset table follows the 168 byte head with 8 bytes per id, so the entry of server
         // 4 lies at 168 + 32 = 200. The value put there, 2 to the power of 40, points far outside
         // the segment.
         memcpy(reinterpret_cast<char *>(s.mVServerArray) + 168 + 8 * 4, &bad, 8);
       }},
  };
  for (const Case &c : cases) {
    auto reader = std::make_unique<HaShm>(uFalse, mKey);
    GenShmArrayHead saved;
    // The damage goes into memory shared with the creator and with the next case's reader, so the
    // head and the entry of server 4 are kept and put back.
    memcpy(&saved, reader->mVServerArray, sizeof(saved));
    int64_t savedOff;
    memcpy(&savedOff, reinterpret_cast<char *>(reader->mVServerArray) + 168 + 32, 8);
    c.spoil(*reader);
    EXPECT_EQ(reader->mGetVServer(4, nullptr), nullptr) << c.what;
    HaStatus s;
    EXPECT_EQ(reader->mGetHaStatus(4, &s), uFalse) << c.what;
    memcpy(static_cast<void *>(reader->mVServerArray), &saved, sizeof(saved));
    memcpy(reinterpret_cast<char *>(reader->mVServerArray) + 168 + 32, &savedOff, 8);
    // Finding the server again shows that the miss came from the damage alone and that the next
    // case starts from a valid table.
    EXPECT_NE(reader->mGetVServer(4, nullptr), nullptr) << c.what;
  }
  auto reader = std::make_unique<HaShm>(uFalse, mKey);
  reader->mVServerArray->mMaxEleId = 0xFFFFFFFF;  // scans still end at the capacity
  unsigned n = 0;
  HaVServer vs[256];
  EXPECT_EQ(reader->mGetVServerByHostID(11, vs, &n), uTrue);
  // Servers 2 and 5 are the ones on host 11; the huge highest id neither adds matches nor carries
  // the scan past the table.
  EXPECT_EQ(n, 2u);
}

TEST_F(HaShmTest, ModeAndMulticastIndex) {
  auto shm = loaded();
  qtest::LogCapture log;
  EXPECT_EQ(shm->mSetHaMode(haMode_LockedRunning), uTrue);
  // The mode is stored without a range check, so a reader may meet a value with no name and has to
  // cope with it.
  EXPECT_EQ(shm->mSetHaMode(static_cast<HaMode>(9)), uTrue);
  HaMode mode;
  ASSERT_EQ(shm->mGetHaMode(&mode), uTrue);
  EXPECT_EQ(static_cast<uint32_t>(mode), 9u);
  // A null output is an error here and for the multicast index, while mGetHaStatus accepts one.
  EXPECT_EQ(shm->mGetHaMode(nullptr), uFalse);
  EXPECT_EQ(shm->mSetMcIfIdx(3), uTrue);
  unsigned idx = 0;
  ASSERT_EQ(shm->mGetMcIfIdx(&idx), uTrue);
  EXPECT_EQ(idx, 3u);
  // Reads the index straight from the segment at byte 8, the place that the layout gives as
  // mMcIfIdxOffset.
  EXPECT_EQ(*reinterpret_cast<unsigned *>(static_cast<char *>(shm->mShm) + 8), 3u);
  EXPECT_EQ(shm->mGetMcIfIdx(nullptr), uFalse);
  EXPECT_EQ(shm->mSetHaStatus(3, haStatus_ACTIVE), uTrue);
  EXPECT_TRUE(log.has("<mSetHaMode> :HA MODE unknown(0) Change to haMode_LockedRunning "));
  EXPECT_TRUE(log.has("<mSetHaMode> :HA MODE haMode_LockedRunning Change to unknown(9) "));
  EXPECT_TRUE(log.has("<mSetMcIfIdx> :HA Multicast interface index 0 Change to 3 "));
  // The message names the old and the new status, and the cluster is taken from the server's
  // record: server 3 belongs to cluster 2.
  EXPECT_TRUE(log.has("HA STATUS CHANGED : vcluster(2) vserver(3) UNKNOWN => ACTIVE"));
  EXPECT_TRUE(log.has("<mGetHaMode> : pMode("));
}

TEST_F(HaShmTest, OnlyACreatorThatAttachedRemovesTheSegment) {
  topology();
  { auto reader = std::make_unique<HaShm>(uFalse, mKey); }
  EXPECT_EQ(segmentSize(mKey), 655880u);
  { auto shm = creator(); }
  // The creator attached to the segment that the reader had left behind, and still removed it when
  // it ended.
  EXPECT_EQ(segmentSize(mKey), 0u);

  // A smaller segment under the key: the creator cannot attach and must leave it alone.
  int id = shmget(mKey, 4096, IPC_CREAT | 0600);
  ASSERT_GE(id, 0);
  {
    qtest::LogCapture log;
    // shmget fails when asked for more bytes than an existing segment has: 655880 are wanted and
    // 4096 are there.
    auto shm = std::make_unique<HaShm>(uTrue, mKey);
    EXPECT_EQ(shm->mIsValid, uFalse);
    EXPECT_TRUE(log.has("HaShm() : mShmOpen Fail"));
    EXPECT_TRUE(log.has(", 655880) Fail. err("));
  }
  // Checked after the block has ended, so the destructor of the failed creator has already run.
  EXPECT_EQ(segmentSize(mKey), 4096u);
}

TEST_F(HaShmTest, DummySourceGivesEmptyTables) {
  // Comes before the key is taken and the creator is built, so both work in the new IPC namespace,
  // where segments from outside cannot be seen.
  QTEST_OWN_NAMESPACES(CLONE_NEWIPC);  // no configuration segment to find
  mKey = qtest::sysvTestKey();
  qtest::LogCapture log;
  auto shm = creator();
  // With all capacities at 0 only the first 16 bytes and three heads of 168 remain.
  EXPECT_EQ(shm->mShmSize, 520u);
  EXPECT_EQ(shm->mGetVClust(0, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "out of boundary (0)/(0)");
  // Having nothing to load counts as success.
  EXPECT_EQ(shm->mInitLoading(), uTrue);
  EXPECT_TRUE(log.has("HaConfigFromScfg::create  config->Open() Fail"));
}

TEST(HaShmPrint, RecordsAndStates) {
  HaVClust vc{};
  vc.mID = 7;
  strcpy(vc.mName, "VC1");
  strcpy(vc.mType, "PAIR");
  // Empty lists print as bare brackets.
  EXPECT_STREQ(haVClust2Str(&vc), "VClust[7:VC1] type[PAIR] vsnum[0] [] vipnum[0] []");
  vc.mVServerNum = 2;
  vc.mVServerID[0] = 1;
  vc.mVServerID[1] = 2;
  vc.mVIPNum = 9;  // clamped to the four the record holds
  for (unsigned k = 0; k < 4; k++) vc.mVIPID[k] = 10 + k;
  char buff[512];
  // When the caller passes a buffer, the text goes there and the same pointer comes back.
  EXPECT_EQ(haVClust2Str(&vc, buff), buff);
  // The count is printed as stored, 9, although just four ids follow it.
  EXPECT_STREQ(buff, "VClust[7:VC1] type[PAIR] vsnum[2] [1,2] vipnum[9] [10,11,12,13]");

  HaVServer vs{};
  vs.mID = 1;
  strcpy(vs.mName, "VS1");
  vs.mStatus = haStatus_SBY_ALONE;
  vs.mVClustID = 7;
  vs.mHostID = 10;
  vs.mBlockNum = 2;
  vs.mBlockID[0] = 30;
  vs.mBlockID[1] = 31;
  EXPECT_STREQ(haVServer2Str(&vs),
               "VServer[1:VS1] status[SBY_ALONE] vclustID[7] hostID[10] blknum[2] [30,31]");

  HaVIP vip{};
  vip.mID = 5;
  strcpy(vip.mName, "VIP1");
  strcpy(vip.mIP, "10.0.0.5");
  strcpy(vip.mNetmask, "255.255.255.0");
  vip.mLinkSetNum = 2;
  vip.mLinkSetID[0] = 3;
  vip.mLinkSetID[1] = 4;
  EXPECT_STREQ(haVIP2Str(&vip),
               "ID[5] Name[VIP1] IP[10.0.0.5] Netmask[255.255.255.0] LinkSetNum[2][3,4]");

  // The status values are not contiguous: 3 has no name and prints as a number in square brackets,
  // where an unnamed mode uses parentheses.
  struct {
    HaStatus s;
    const char *text;
  } states[] = {{haStatus_UNKNOWN, "UNKNOWN"},     {haStatus_ACTIVE, "ACTIVE"},
                {haStatus_STANDBY, "STANDBY"},     {haStatus_ACT_ALONE, "ACT_ALONE"},
                {haStatus_SBY_ALONE, "SBY_ALONE"}, {static_cast<HaStatus>(3), "unknown[3]"}};
  for (auto &c : states) EXPECT_STREQ(haStatus2Str(c.s), c.text);
  EXPECT_STREQ(haMode2Str(haMode_Running), "haMode_Running");
  EXPECT_STREQ(haMode2Str(haMode_LockedRunning), "haMode_LockedRunning");
  EXPECT_STREQ(haMode2Str(haMode_Dormant), "haMode_Dormant");
  EXPECT_STREQ(haMode2Str(static_cast<HaMode>(0)), "unknown(0)");

  // The same call works on a list of records, compared by mID, and on a list of plain ids. The
  // last argument limits the search: 4 is at index 1, so it is found among 2 entries but not among
  // 1.
  HaVClust list[2] = {};
  list[1].mID = 4;
  xVClustID ids[2] = {1, 4};
  EXPECT_EQ(haShmIsInList(4, list, 2), uTrue);
  EXPECT_EQ(haShmIsInList(4, list, 1), uFalse);
  EXPECT_EQ(haShmIsInList(4, ids, 2), uTrue);
  EXPECT_EQ(haShmIsInList(4, ids, 1), uFalse);
}

}  // namespace
