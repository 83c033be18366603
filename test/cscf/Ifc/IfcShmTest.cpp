// The store's segment: golden sizes, the capacities a reader derives from the configuration,
// the creator form in another process and the reader attaching what it laid out, and every
// refusal with its line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "IfcTestEnv.h"
#include "base/Util/UOs.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace ifctest {
namespace {

// P counts buckets, not identities. A bucket takes 5104 bytes, 48 of its own and four entries of
// 1264, and 184 bytes come once for the plane.
uint64_t puidPlane(uint64_t P) { return 184 + 5104 * P; }
uint64_t ifcPlane(uint64_t P) { return 184 + (48 + 4 * (33760 + 16)) * P; }
uint64_t chgPlane(uint64_t n) { return 168 + 168 * n; }

TEST(IfcShmSizeTest, DefaultsGiveTheGoldenSizesWithoutAllocating) {
  IfcShmSizes s;
  ASSERT_EQ(ifcShmCalcSizes(1, 1, 10000, 5000, 30000, &s), uTrue);
  // 2503 and 1259 are the smallest primes not below 2500 and 1250.
  EXPECT_EQ(s.mPuid, 264 + puidPlane(2503));
  // That is 264 for the table's head, 184 for the plane's and 2503 * 5104 = 12775312 for the
  // buckets.
  EXPECT_EQ(s.mPuid, 12775760u);
  EXPECT_EQ(s.mIfc, 170156816u);
  EXPECT_EQ(s.mIfc, 264 + ifcPlane(1259));
  EXPECT_EQ(s.mChg, 5040432u);
  EXPECT_EQ(s.mTotal, 187973008u);
  // A plane each further cluster.
  ASSERT_EQ(ifcShmCalcSizes(3, 2, 10000, 5000, 30000, &s), uTrue);
  // The first count multiplies the identity planes, the second both the iFC and the change planes.
  EXPECT_EQ(s.mPuid, 264 + 3 * puidPlane(2503));
  EXPECT_EQ(s.mIfc, 264 + 2 * ifcPlane(1259));
  EXPECT_EQ(s.mChg, 264 + 2 * chgPlane(30000));
}

TEST(IfcShmSizeTest, SmallCapacitiesGiveTwoBuckets) {
  // A bucket holds four entries, so the capacity is divided by 4, rounding down, and raised to the
  // next prime, with 2 as the least: 11 gives 2, 20 gives 5, and 40 gives 10 and so 11.
  struct Case {
    int32_t cap;
    uint64_t buckets;
  } cases[] = {{0, 2}, {7, 2}, {11, 2}, {12, 3}, {20, 5}, {40, 11}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cap);
    IfcShmSizes s;
    ASSERT_EQ(ifcShmCalcSizes(1, 1, c.cap, c.cap, 1, &s), uTrue);
    EXPECT_EQ(s.mPuid, 264 + puidPlane(c.buckets));
    EXPECT_EQ(s.mIfc, 264 + ifcPlane(c.buckets));
    EXPECT_EQ(s.mChg, 264 + chgPlane(1));
  }
}

TEST(IfcShmSizeTest, NegativeCapacitiesAndAreasOf4GiBAreRefused) {
  IfcShmSizes s;
  EXPECT_EQ(ifcShmCalcSizes(1, 1, -1, 10, 10, &s), uFalse);
  EXPECT_EQ(ifcShmCalcSizes(1, 1, 10, -4, 10, &s), uFalse);
  EXPECT_EQ(ifcShmCalcSizes(1, 1, 10, 10, -1, &s), uFalse);
  // 127,000 iFCs fit in 32 bits; ten planes of them do not.
  ASSERT_EQ(ifcShmCalcSizes(1, 1, 10, 120000, 10, &s), uTrue);
  // 120,000 iFCs ask for 30,000 buckets of 135,152 bytes, about 4.05 billion bytes and just under
  // 2^32 = 4,294,967,296. Ten planes need about ten times that.
  EXPECT_LT(s.mTotal, 1ull << 32);
  EXPECT_EQ(ifcShmCalcSizes(1, 10, 10, 120000, 10, &s), uFalse);
  EXPECT_GE(s.mTotal, 1ull << 32);  // computed in 64 bits, not wrapped
  EXPECT_EQ(ifcShmCalcSizes(1, 1, 10, 0x7fffffff, 10, &s), uFalse);
}

using IfcShmTest = IfcEnv;

TEST_F(IfcShmTest, AbsentParametersTakeTheDefaults) {
  Topo t;
  t.cfg.mBindingNum = t.cfg.mIfcNum = t.cfg.mIfcChgNum = nullptr;
  install(t);
  qtest::LogCapture log;
  // Nobody created the store: the reader computes everything, then finds no segment.
  EXPECT_EQ(FnShmInit(nullptr), uFalse);
  EXPECT_TRUE(log.has("ERROR GET MAX SUBS CSCF_BINDING_NUM"));
  EXPECT_TRUE(log.has("ERROR GET MAX IFC CSCF_IFC_NUM"));
  EXPECT_TRUE(log.has("ERROR GET MAX CHG CSCF_IFCCHG_NUM"));
  EXPECT_TRUE(log.has("GET MAX BINDING NUM 10000/0"));
  EXPECT_TRUE(log.has("IFC TOTAL SHM SIZE 187973008"));
  EXPECT_TRUE(log.has("ERROR Shm Open"));
  EXPECT_EQ(mMaxPUID, 10000);
  EXPECT_EQ(mMaxIFC, 5000);
  EXPECT_EQ(mMaxCHG, 30000);
  EXPECT_EQ(totalShmSize, 187973008u);
  // The tables lie one after the other, so the offset of each is the sum of the sizes before it.
  EXPECT_EQ(mIfcShmOffSet, 12775760u);
  EXPECT_EQ(mChgShmOffSet, 12775760u + 170156816u);
  EXPECT_EQ(gIfcShmKey, kIfcKey);
  EXPECT_EQ(mComVCID, kSharedVc);
  EXPECT_EQ(bChgUSeFlag, uFalse);
  EXPECT_EQ(gWaits, 60u);  // the handler's polls for the segment
}

TEST_F(IfcShmTest, TheBindingNumberIsSharedOutOverTheVeveClusters) {
  // The number is first divided by the clusters and then tripled, in whole numbers: 250000 / 3 =
  // 83333, times 3 is 249999; 41 / 2 = 20, times 3 is 60. Blanks and a sign may lead, reading
  // stops at the first character that is no digit, and text without digits counts as 0.
  struct Case {
    unsigned veve;
    const char *value;
    int32_t maxPuid;
  } cases[] = {{1, "250000", 750000},
               {2, "250000", 375000},
               {3, "250000", 249999},
               {2, "  +41xyz", 60},
               {1, "abc", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    // gtest sets a fixture up once for each test, so every case tears down and sets up by hand to
    // start afresh. The last SetUp is paired with gtest's own TearDown.
    TearDown();
    SetUp();
    Topo t;
    t.veve = c.veve;
    t.cfg.mBindingNum = c.value;
    install(t);
    EXPECT_EQ(FnShmInit(nullptr), uFalse);  // no segment
    EXPECT_EQ(IfcVeveVcCnt, c.veve);
    EXPECT_EQ(mMaxPUID, c.maxPuid);
    IfcShmSizes s;
    ASSERT_EQ(ifcShmCalcSizes(c.veve, 1, c.maxPuid, 20, 30, &s), uTrue);
    EXPECT_EQ(shmPuIdSize, s.mPuid);
    EXPECT_EQ(totalShmSize, s.mTotal);
  }
}

TEST_F(IfcShmTest, CapacitiesThatWouldWrapAreRefused) {
  // Values are judged before they are narrowed: 4294967296 would become 0 in 32 bits, and
  // 2147483648 is one past the largest int32_t. 1000000000 fits by itself but not when tripled.
  // 130000 iFCs pass as a number and fail on the size, with 32503 buckets of 135152 bytes.
  struct Case {
    const char *binding;
    const char *ifc;
    const char *chg;
    const char *line;
  } cases[] = {
      {"-1", "20", "30", "ERROR Invalid Capacity CSCF_BINDING_NUM(-1)"},
      {"4294967296", "20", "30", "ERROR Invalid Capacity CSCF_BINDING_NUM(4294967296)"},
      {"1000000000", "20", "30", "ERROR Invalid Capacity CSCF_BINDING_NUM(1000000000)"},
      {"40", "-5", "30", "ERROR Invalid Capacity CSCF_IFC_NUM(-5)"},
      {"40", "20", "2147483648", "ERROR Invalid Capacity CSCF_IFCCHG_NUM(2147483648)"},
      {"40", "130000", "30", "ERROR IFC SHM SIZE 4393010048 is 4 GiB or more"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    TearDown();
    SetUp();
    Topo t;
    t.cfg.mBindingNum = c.binding;
    t.cfg.mIfcNum = c.ifc;
    t.cfg.mIfcChgNum = c.chg;
    install(t);
    qtest::LogCapture log;
    EXPECT_EQ(FnShmInit(nullptr), uFalse);
    EXPECT_TRUE(log.has(c.line)) << log.text();
    EXPECT_FALSE(log.has("IFC TOTAL SHM SIZE"));
    EXPECT_EQ(gWaits, 0u);
  }
}

// The creator in another process, as the Diameter-interface side runs it.
int runCreator(const char *blk, Boolean expectExist) {
  Boolean exist = uFalse;
  // The outcome goes back as an exit code, because a gtest check that fails in a child process is
  // not counted by the parent: 1 is a failed init, 2 a segment that was there when none was
  // expected, or the reverse.
  if (FnShmInit(blk, nullptr, &exist) != uTrue) return 1;
  if (exist != expectExist) return 2;
  return 0;
}

TEST_F(IfcShmTest, TheReaderAttachesTheStoreTheCreatorLaidOutElsewhere) {
  Topo t;
  t.veve = 2;
  t.plsm = 3;
  install(t);
  // The child has ended before the reader starts, so the segment must outlive its creator, and the
  // reader has only the configuration and the segment to go by.
  qtest::ChildResult r = qtest::runInChild([] { return runCreator("VEVE", uFalse); });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);

  qtest::LogCapture log;
  ASSERT_EQ(FnShmInit(nullptr), uTrue) << log.text();
  EXPECT_TRUE(log.has("=========INIT  SHM DONE=========="));
  EXPECT_EQ(gWaits, 0u);
  EXPECT_EQ(bChgUSeFlag, uFalse);
  // The upper half of a table id numbers the table, 0 to 2; the lower half is 0xFF00 with the
  // block id, which gives 0xFF02 for VEVE.
  EXPECT_EQ(puidTblId, 0x0000FF00 | kVeve);
  EXPECT_EQ(ifcTblId, 0x0001FF00 | kVeve);
  EXPECT_EQ(chgTblId, 0x0002FF00 | kVeve);
  EXPECT_EQ(mComVCID, kSharedVc);

  // The heads as the creator wrote them, at the offsets both computed.
  char *base = mShmHandler->mGetShmPtr();
  // Reading the heads through the raw base pointer checks the offsets themselves: had the two
  // sides derived different sizes, the later two would point into the middle of other data.
  const GenTableInfo *heads[] = {reinterpret_cast<GenTableInfo *>(base),
                                 reinterpret_cast<GenTableInfo *>(base + mIfcShmOffSet),
                                 reinterpret_cast<GenTableInfo *>(base + mChgShmOffSet)};
  const uint32_t ids[] = {0x0000FF02u, 0x0001FF02u, 0x0002FF02u};
  const uint32_t planes[] = {2, 3, 3};
  const GenShmType kinds[] = {genShmType_Hash, genShmType_Hash, genShmType_UId};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(heads[i]->mTblId, ids[i]);
    EXPECT_EQ(heads[i]->mVClusterCnt, planes[i]);
    EXPECT_EQ(heads[i]->mIsComplete, uTrue);
    EXPECT_EQ(heads[i]->mShmType, kinds[i]);
    EXPECT_EQ(heads[i]->mVClusterInfo[0].mVClusterId, kSharedVc);
    EXPECT_EQ(heads[i]->mVClusterInfo[0].mOffset, 264);
  }
  // The second plane begins where the first ends: 264 + 184 + 17 * 5104 = 87216.
  EXPECT_EQ(heads[0]->mVClusterInfo[1].mOffset, static_cast<int64_t>(264 + puidPlane(17)));
  // 40 bindings over 2 clusters give 60: 15 asked, 17 buckets; 20 iFCs give 5; 30 changes.
  EXPECT_EQ(mMaxPUID, 60);
  EXPECT_EQ(pPUIDShm->mGetMaxEleNum(), 4u * 17);
  EXPECT_EQ(pIFCShm->mGetMaxEleNum(), 4u * 5);
  const GenShmHash2Head *ph = pPUIDShm->mShmVC[0]->mHead;
  EXPECT_EQ(ph->mKeyLen, 128u);
  EXPECT_EQ(ph->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
  EXPECT_EQ(ph->mEntrySize, 1264u);
  EXPECT_EQ(pIFCShm->mShmVC[0]->mHead->mKeyLen, 12u);
  EXPECT_EQ(pIFCShm->mShmVC[0]->mHead->mMethodChoice, genKeyMethodChoiceDefBelow16Byte);
  EXPECT_EQ(pIFCShm->mShmVC[0]->mHead->mEntrySize, 33776u);
  const GenShmUId2Head *ch = pCHGShm->mShmVC[2]->mHead;
  EXPECT_EQ(ch->mMaxEleNum, 30u);
  EXPECT_EQ(ch->mMinEleIndex, 1);
  EXPECT_EQ(ch->mEntrySize, 156u);
  // The reader binds without change reports.
  EXPECT_EQ(pPUIDShm->mShmVC[0]->mShmChgNtfyFn, nullptr);

  // A record written here is what a restarted creator finds: it binds, it does not lay out.
  IfcPUIDdataType rec;
  memset(&rec, 0, sizeof(rec));
  snprintf(rec.mPuid, sizeof(rec.mPuid), "sip:alice@home.net");
  ASSERT_NE(pPUIDShm->mInsert(kSharedVc, rec.mPuid, static_cast<uint32_t>(strlen(rec.mPuid)), &rec,
                              nullptr, nullptr),
            nullptr)
      << errorData.string;
  // The child starts as a copy of the reader, globals included, so the reset has to come first.
  // Init must then report an existing segment and the inserted record must still be there, which a
  // fresh layout would have lost. Exit codes 1, 3 and 4 tell the failures apart.
  r = qtest::runInChild([] {
    ifcShmResetForTest();  // a process of its own: nothing of the reader's
    if (runCreator("VEVE", uTrue) != 0) return 1;
    IfcPUIDdataType *found = nullptr;
    const char *key = "sip:alice@home.net";
    if (pPUIDShm->mLookup(kSharedVc, key, static_cast<uint32_t>(strlen(key)), &found, nullptr,
                          nullptr, uTrue) != uTrue) {
      return 3;
    }
    // The restarted creator records changes; its identity table reports them.
    if (bChgUSeFlag != uTrue || pPUIDShm->mShmVC[0]->mShmChgNtfyFn == nullptr) return 4;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(IfcShmTest, TheCreatorLogsWhatItLaysOut) {
  install();
  qtest::LogCapture log;
  bool existed = true;
  ASSERT_TRUE(SimIfcStore::create("VEVE", &existed)) << log.text();
  EXPECT_FALSE(existed);
  EXPECT_EQ(bChgUSeFlag, uTrue);
  EXPECT_EQ(mShmHandler->mGetIsCreated(), uTrue);
  for (const char *line :
       {"Get My VCID 1", "PUID SHM INIT", "IFC SHM INIT", "CHG SHM INIT",
        "=======INIT OK PUID SHM==========", "=======INIT OK IFC SHM============",
        "=====INIT OK CHG SHM========", "=========INIT  SHM DONE==========",
        "mShmHandler.mIsCreated 1 PUID TBL ID 65282"}) {
    EXPECT_TRUE(log.has(line)) << line;
  }
  EXPECT_FALSE(log.has("EXIST"));
}

TEST_F(IfcShmTest, BadInstallationsEndWithTheirLine) {
  struct Case {
    const char *name;
    unsigned veve, plsm;
    uint32_t key;
    const char *line;
  } cases[] = {
      {"no key", 1, 1, 0, "ERROR Get Shm Key CSCF_SSD_SHMKEY"},
      {"no VEVE cluster", 0, 1, kIfcKey, "ERROR Invalid VC Count 0"},
      {"no PLSM cluster", 1, 0, kIfcKey, "ERROR Invalid Common VC Count 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool creator : {false, true}) {
      TearDown();
      SetUp();
      Topo t;
      t.veve = c.veve;
      t.plsm = c.plsm;
      t.cfg.mKey = c.key;
      install(t);
      qtest::LogCapture log;
      Boolean exist = uFalse;
      EXPECT_EQ(creator ? FnShmInit("VEVE", nullptr, &exist) : FnShmInit(nullptr), uFalse);
      EXPECT_TRUE(log.has(c.line)) << log.text();
      EXPECT_FALSE(log.has("IFC TOTAL SHM SIZE"));
      // The refusal comes before a segment is made, so none may be left under the key, even by the
      // creator form.
      EXPECT_EQ(uShmIsExist(static_cast<key_t>(kIfcKey)), UOS_FAIL);
    }
  }
  // The creator needs a block name.
  qtest::LogCapture log;
  EXPECT_EQ(FnShmInit(static_cast<const char *>(nullptr), nullptr, nullptr), uFalse);
  EXPECT_TRUE(log.has("ERROR Invalid blkName"));
}

TEST_F(IfcShmTest, TheCreatorNeedsAKnownBlock) {
  install();
  qtest::LogCapture log;
  EXPECT_EQ(FnShmInit("NOPE", nullptr, nullptr), uFalse);
  EXPECT_TRUE(log.has("ERROR Get BlockId NOPE")) << log.text();
  EXPECT_FALSE(log.has("PUID SHM INIT"));
}

TEST_F(IfcShmTest, MoreThanTenClustersCannotBeLaidOut) {
  Topo t;
  // The table's head has room for ten clusters, indexes 0 to 9, so the eleventh, index 10, is
  // refused.
  t.veve = 11;
  install(t);
  qtest::LogCapture log;
  EXPECT_EQ(FnShmInit("VEVE", nullptr, nullptr), uFalse);
  EXPECT_TRUE(
      log.has("ERROR PUID Shm Init <GenTableInfo::mSetVClusterInfo> idx(10) is "
              "exceed(MAX_VCLUSTER_PER_TBL(10))."))
      << log.text();
  EXPECT_TRUE(log.has("ERROR Init PUIDShm"));
  EXPECT_EQ(pPUIDShm->mChkInitCompleted(0xFFFFFFFFu), uFalse);
}

TEST_F(IfcShmTest, ASegmentOfAnotherSizeIsRefused) {
  install();
  IfcShmSizes s;
  // A capacity of 200 gives 50 and so 53 buckets, while the reader derives 120 from its 40
  // bindings, which gives 31. The segment is larger than the reader needs and is still refused:
  // with other sizes the offsets of the later tables would not agree.
  ASSERT_EQ(ifcShmCalcSizes(1, 1, 200, 20, 30, &s), uTrue);  // the creator saw 200 bindings
  UShmHandler other(1);
  ASSERT_EQ(other.mOpen(static_cast<key_t>(kIfcKey), s.mTotal, uTrue), uTrue);
  qtest::LogCapture log;
  EXPECT_EQ(FnShmInit(nullptr), uFalse);
  EXPECT_TRUE(log.has("ERROR Shm Open")) << log.text();
  EXPECT_FALSE(log.has("PUID TBL ID"));
}

TEST_F(IfcShmTest, ACreatorThatNeverFinishesEndsTheWaitAfterSixtyPolls) {
  install();
  IfcShmSizes s;
  // The size has to be the one FnShmInit derives, 40 bindings on one cluster times 3 = 120. With
  // another size the open would fail, as in the test before, and the wait for the table would not
  // be reached.
  ASSERT_EQ(ifcShmCalcSizes(1, 1, 120, 20, 30, &s), uTrue);
  UShmHandler stuck(1);  // a creator that opened the segment and died before laying it out
  ASSERT_EQ(stuck.mOpen(static_cast<key_t>(kIfcKey), s.mTotal, uTrue), uTrue);
  qtest::LogCapture log;
  EXPECT_EQ(FnShmInit(nullptr), uFalse);
  EXPECT_TRUE(log.has("mOpenShm() wait for PUID Init. retry count[retry(1) maxRetry(60)]"))
      << log.text();
  EXPECT_TRUE(log.has("mOpenShm() wait for PUID Init. retry count[retry(61) maxRetry(60)]"));
  // Each retry is logged before it is judged. Retries 1 to 60 wait, the 61st is over the limit and
  // gives up, so 61 lines go with 60 waits.
  EXPECT_EQ(log.count("mOpenShm() wait for PUID Init."), 61u);
  EXPECT_TRUE(log.has("mOpenShm() PUIDTable init fail. retry timeout"));
  EXPECT_FALSE(log.has("wait for IFC Init"));
  EXPECT_EQ(gWaits, 60u);
}

TEST_F(IfcShmTest, ATableOfAnotherBlockIsWaitedForLikeAnUnfinishedOne) {
  install();
  // This creator gives the tables QALM's id.
  qtest::ChildResult r = qtest::runInChild([] { return runCreator("QALM", uFalse); });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  qtest::LogCapture log;
  // The segment has the right size and its tables are complete; only the id differs. The reader
  // looks for 65282, 0xFF02, and finds 65287, 0xFF07. That counts as not ready yet, so it costs
  // the full wait.
  EXPECT_EQ(FnShmInit(nullptr), uFalse);
  EXPECT_EQ(log.count("mOpenShm() wait for PUID Init."), 61u);
  EXPECT_TRUE(log.has("mOpenShm() PUIDTable init fail. retry timeout"));
  EXPECT_EQ(pPUIDShm->mChkInitCompleted(static_cast<uint32_t>(puidTblId)), uFalse);
  EXPECT_STREQ(errorData.string,
               "<mChkInitCompleted> Inputed tblId(65282) is invalid.(MyID:65287)");
}

TEST_F(IfcShmTest, ARestartedCreatorWaitsForTablesItDoesNotLayOut) {
  install();
  IfcShmSizes s;
  ASSERT_EQ(ifcShmCalcSizes(1, 1, 120, 20, 30, &s), uTrue);
  UShmHandler stuck(1);
  ASSERT_EQ(stuck.mOpen(static_cast<key_t>(kIfcKey), s.mTotal, uTrue), uTrue);
  qtest::LogCapture log;
  Boolean exist = uFalse;
  // A segment that exists is not laid out again, which would wipe records in use. The creator
  // waits for the completion mark as a reader does, and here it does not come.
  EXPECT_EQ(FnShmInit("VEVE", nullptr, &exist), uFalse);
  // Set although init fails: it tells whether the segment was there, not whether its tables can be
  // used.
  EXPECT_EQ(exist, uTrue);
  char line[64];
  snprintf(line, sizeof(line), "SHM %x EXIST", kIfcKey);
  EXPECT_TRUE(log.has(line));
  EXPECT_TRUE(log.has("MaxRetryCnt  60 retyrCnt 0"));
  EXPECT_EQ(log.count("mOpenShm() wait for PUID Init."), 61u);
  EXPECT_TRUE(log.has("mOpenShm() PUIDTable init fail. retry timeout"));
  EXPECT_TRUE(log.has("ERROR Init PUIDShm"));
  EXPECT_FALSE(log.has("PUID SHM INIT"));
}

}  // namespace
}  // namespace ifctest
