// The system-parameter segment: its layout against the owner's, the start-up attach while the
// owner fills the segment in another process, and the owner's segments the start-up refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CscfComTestEnv.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace cctest {
namespace {

using CcSysParaShmTest = SysParaEnv;

const GenTableInfo *headOf(T_SysParaShm *h, int slot) {
  return reinterpret_cast<const GenTableInfo *>(h->shmPtr + h->tblShm[slot].OffSet);
}
GenTableInfo *headOf(SimSysParaWriter &w, int slot) {
  return reinterpret_cast<GenTableInfo *>(w.holder()->shmPtr + w.holder()->tblShm[slot].OffSet);
}

TEST_F(CcSysParaShmTest, TheTablesLieWhereTheOwnerPutsThem) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(writer.create(CC_SYS_PARAM_SHMKEY_DEF));
  T_SysParaShm *h = writer.holder();
  ASSERT_EQ(h->mClustCnt, 1u);
  EXPECT_EQ(h->mClustIds[0], kVc);
  const size_t offsets[] = {0, 7232, 13264, 15616, 17648, 24480, 25712, 39976};
  const uint32_t lows[] = {7681, 7682, 7683, 7685, 7687, 7688, 7684, 7686};
  ASSERT_EQ(h->countall, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(h->tblShm[i].OffSet, offsets[i]) << i;
    EXPECT_EQ(h->tblShm[i].TbId, kGcdh * 65536u + lows[i]) << i;
    EXPECT_EQ(headOf(h, i)->mTblId, h->tblShm[i].TbId);
    EXPECT_EQ(headOf(h, i)->mGetIsComplete(), uTrue);
  }
  EXPECT_EQ(h->tblShm[0].TbId, 335361u);
  EXPECT_EQ(h->sizeall, 138792u);
  EXPECT_EQ(h->tblShm[6].TuMax, 50u);
  EXPECT_EQ(h->tblShm[7].TuMax, 250u);
  EXPECT_EQ(h->mIsInitComplete(), uFalse);  // the mark is set until the rows are in

  SimSysParaWriter two;
  key_t key = 0x3300;
  ASSERT_TRUE(two.create(key, {kVc, 4}));
  EXPECT_EQ(two.holder()->sizeall, 275472u);
}

TEST_F(CcSysParaShmTest, StartUpWaitsForTheOwnerInAnotherProcessAndReadsItsRows) {
  ASSERT_NO_FATAL_FAILURE(install());
  // The owner's process: the segment appears late, and its mark is cleared later still.
  UShmHandler::sSetWaitFn([](unsigned) { usleep(2000); });
  gOnWait = [](uint32_t) { usleep(1000); };
  pid_t child = qtest::startChild([] {
    usleep(50000);
    SimSysParaWriter w;
    if (!w.create(CC_SYS_PARAM_SHMKEY_DEF) || !w.setStartRows()) return 1;
    usleep(50000);
    w.complete();
    w.keep();
    return 0;
  });
  ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
  qtest::ChildResult r = qtest::waitChild(child);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_GT(gMarkWaits, 0);

  ASSERT_NE(gSysParaShm, nullptr);
  const uint32_t vc = gSysParaShm->mFirstClust();
  EXPECT_EQ(vc, kVc);
  R_CSCF_LD_INFO *ld = nullptr;
  ASSERT_EQ(gSysParaShm->mR_LD_INFOUId->mFind(vc, SysType_scscf, &ld, nullptr), uTrue);
  EXPECT_STREQ(ld->C_IP, "127.0.0.1");
  EXPECT_EQ(ld->C_PORT, 5060u);
  EXPECT_EQ(ld->C_IP_VER, ipVer_v4);
  R_CSCF_SYSTEM_INFO *si = nullptr;
  ASSERT_EQ(gSysParaShm->mR_SYSTEM_INFOUId->mFind(vc, 20, &si, nullptr), uTrue);
  EXPECT_STREQ(si->C_VALUE, "12");
  ASSERT_EQ(gSysParaShm->mR_SYSTEM_INFOUId->mFind(vc, 1, &si, nullptr), uTrue);
  EXPECT_STREQ(si->C_VALUE, "ims.example.net");
  char key[66];
  SimSysParaWriter::homeDomainKey("ims.example.net", 1, key);
  R_CSCF_HOME_DOMAIN *hd = nullptr;
  ASSERT_EQ(
      gSysParaShm->mR_HOME_DOMAINHash->mLookup(vc, key, sizeof(key), &hd, nullptr, nullptr, uTrue),
      uTrue);
  EXPECT_EQ(hd->C_DOMAIN_SHM_IDX, 1u);
  // A row the owner did not write.
  EXPECT_EQ(gSysParaShm->mR_TIMER_INFOUId->mFind(vc, 3, nullptr, nullptr), uFalse);
  // A second start-up is refused.
  EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
}

TEST_F(CcSysParaShmTest, TheKeyComesFromTheConfigurationOrIsTheDefault) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(cfg.addShmKey("CSCF_SYS_PARAM_SHMKEY", 0x3456));
  ASSERT_TRUE(writer.create(0x3456));
  writer.complete();
  ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(gSysParaShm->shmKey, 0x3456);
}

// Damage done to the owner's finished segment before the start-up reads it.
struct Damage {
  const char *name;
  void (*apply)(SimSysParaWriter &);
  const char *text;  // in the log of the refused start-up
};

TEST_F(CcSysParaShmTest, SegmentsTheStartUpRefuses) {
  const Damage cases[] = {
      {"table of another id", [](SimSysParaWriter &w) { headOf(w, 2)->mTblId = 12345; },
       "Inputed tblId(335363) is invalid.(MyID:12345)"},
      {"table never complete", [](SimSysParaWriter &w) { headOf(w, 5)->mSetIsComplete(uFalse); },
       "mInit is NOT Completed"},
      {"more than 10 planes", [](SimSysParaWriter &w) { headOf(w, 0)->mVClusterCnt = 11; },
       "more than 10 planes"},
      {"region outside the table",
       [](SimSysParaWriter &w) { headOf(w, 7)->mVClusterInfo[0].mOffset = 1 << 20; },
       "outside its place"},
  };
  ASSERT_NO_FATAL_FAILURE(install());
  for (const Damage &d : cases) {
    SCOPED_TRACE(d.name);
    ccSysParaShmResetForTest();
    ASSERT_NO_FATAL_FAILURE(owner());
    d.apply(writer);
    gTableWaits = 0;
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_TRUE(cap.has(d.text)) << cap.text().substr(0, 2000);
    writer.close();
  }
}

TEST_F(CcSysParaShmTest, AnIncompleteTableIsAwaitedThenRefused) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_NO_FATAL_FAILURE(owner());
  headOf(writer, 3)->mSetIsComplete(uFalse);
  EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
  EXPECT_EQ(gTableWaits, 3600);
  // Completed by the owner during the wait: taken.
  ccSysParaShmResetForTest();
  gTableWaits = 0;
  gOnWait = [this](uint32_t ms) {
    if (ms < 1000 && gTableWaits == 10) headOf(writer, 3)->mSetIsComplete(uTrue);
  };
  EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(gTableWaits, 10);
}

TEST_F(CcSysParaShmTest, AnotherPlaneCountOrAnUnconfiguredBlockIsRefused) {
  // Two planes at the owner, one here: the sizes differ.
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(writer.create(CC_SYS_PARAM_SHMKEY_DEF, {kVc, 4}));
  writer.complete();
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
    EXPECT_TRUE(cap.has("shared memory size(275472) != requested size(138792)"));
  }
}

TEST_F(CcSysParaShmTest, WithoutLcdhThereIsNoPlaneAndTheOwnersSegmentDoesNotFit) {
  ASSERT_NO_FATAL_FAILURE(install(false));
  ASSERT_TRUE(writer.create(CC_SYS_PARAM_SHMKEY_DEF, {kVc}));
  writer.complete();
  qtest::LogCapture cap;
  EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
  EXPECT_TRUE(cap.has("Shm.haGetVClustByBlkName fail blk(LCDH)"));
  EXPECT_EQ(gSysParaShm->mClustCnt, 0u);
}

TEST_F(CcSysParaShmTest, WithoutGcdhTheTableIdsDifferFromTheOwners) {
  ASSERT_NO_FATAL_FAILURE(install(true, false));
  ASSERT_NO_FATAL_FAILURE(owner());  // ids 7681...: GCDH unknown to the owner
  ASSERT_TRUE(cfg.addBlock(kGcdh, "GCDH", 0));
  qtest::LogCapture cap;
  EXPECT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uFalse);
  EXPECT_TRUE(cap.has("Inputed tblId(335361) is invalid.(MyID:7681)"));
}

TEST_F(CcSysParaShmTest, PlanesAreTheClustersOfLcdhOnThisHost) {
  ASSERT_NO_FATAL_FAILURE(install());
  T_SysParaShm h(nullptr, nullptr, uFalse);
  ASSERT_EQ(h.chkCluster("LCDH"), uTrue);
  EXPECT_EQ(h.mClustCnt, 1u);
  EXPECT_EQ(h.mGssVcCnt, 0u);  // one virtual server: no mate to replicate to
  EXPECT_EQ(h.chkCluster("NOPE"), uFalse);
  EXPECT_EQ(h.mClustCnt, 1u);  // left as it was
  ASSERT_NO_FATAL_FAILURE(owner());
  ASSERT_EQ(ccInitSysParaShm(nullptr, nullptr, uFalse), uTrue);
  // No server of the cluster is active in the HA segment as loaded.
  EXPECT_EQ(ccIsHaActiveVC(kVc, 1), uFalse);
  gSysParaShm->mRebuild(9);
  EXPECT_STREQ(errorData.string, "mRebuild> mGetVClusterIdx(9) fail.");
}

}  // namespace
}  // namespace cctest
