// The overload segment at start-up: the process joins the segment another process laid out and
// finds or makes element 1 of both tables; the segments it cannot use.
#include <gtest/gtest.h>
#include <unistd.h>

#include "CscfComTestEnv.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "sim/ovldwriter/SimOvldWriter.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace cctest {
namespace {

// Each test has SimOvldWriter play the process that lays the segment out, runs ccInitOvldShm in
// the test process, then looks at g_ovldShm, g_BCMOVLD and g_OVLDLOCK or, where the start fails,
// at the log. The writer creates the segment first and calls complete() last, with any limits or
// faults set in between. Since those pointers are globals shared by all the tests, they are reset
// both before and after each one.
class CcOvldShmTest : public SysParaEnv {
 protected:
  void SetUp() override {
    SysParaEnv::SetUp();
    ccOvldShmResetForTest();
  }
  void TearDown() override {
    // The process's own pointers into the segment are dropped before the writer closes it.
    ccOvldShmResetForTest();
    other.close();
    SysParaEnv::TearDown();
  }
  SimOvldWriter other;
};

TEST_F(CcOvldShmTest, JoinsTheSegmentAnotherProcessLaidOut) {
  ASSERT_NO_FATAL_FAILURE(install());
  // The waits still sleep, only briefly: the child creates the segment 30 ms late, so the attach
  // has to retry in real time until it appears.
  UShmHandler::sSetWaitFn([](unsigned) { usleep(2000); });
  gOnWait = [](uint32_t) { usleep(1000); };
  pid_t child = qtest::startChild([] {
    usleep(30000);
    SimOvldWriter w;
    if (!w.create() || !w.setLimits(0, 3, 0, 2) || !w.setGrade(1, 4, 3, 2)) return 1;
    w.complete();
    w.keep();
    return 0;
  });
  ASSERT_EQ(ccInitOvldShm(nullptr, uFalse), 1);
  qtest::ChildResult r = qtest::waitChild(child);
  EXPECT_TRUE(r.exited && r.exitCode == 0);
  ASSERT_NE(g_BCMOVLD, nullptr);
  // The second and fourth arguments of setLimits(0, 3, 0, 2) come back as mCPS and mRPS.
  EXPECT_EQ(g_BCMOVLD->mCPS, 3u);
  EXPECT_EQ(g_BCMOVLD->mRPS, 2u);
  EXPECT_EQ(g_BCMOVLD->mCpuGRADE, 1u);
  EXPECT_EQ(g_OVLDLOCK->used, 1u);
  EXPECT_EQ(g_ovldShm->tblShm[0].TbId, 30u * 65536u + 15361u);
  // The sum is 3024, the requested size named in the mismatch message of SegmentsItCannotUse.
  EXPECT_EQ(g_ovldShm->sizeall, 528u + 2496u);
  EXPECT_EQ(g_ovldShm->tblShm[0].NeedSync, uFalse);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(g_BCMOVLD->CallAttemptCount, 1u);
}

TEST_F(CcOvldShmTest, MissingElementsAreMadeHere) {
  ASSERT_NO_FATAL_FAILURE(install());
  ASSERT_TRUE(other.create(CC_OVLD_SHMKEY_DEF, false));
  other.complete();
  ASSERT_EQ(ccInitOvldShm(nullptr, uFalse), 1);
  EXPECT_EQ(g_BCMOVLD->mCPS, 0u);
  EXPECT_EQ(g_BCMOVLD->mLastCallTime, 0);
  EXPECT_EQ(g_OVLDLOCK->used, 1u);
  EXPECT_EQ(g_OVLDLOCK->lock()->mTryLock(), 0);  // set up and free
  EXPECT_EQ(g_OVLDLOCK->lock()->mUnlock(), 0);
  // The other process sees the same elements.
  T_OVLD_BCM *b = nullptr;
  ASSERT_EQ(other.holder()->mOVLD_BCM->mFind(kVc, 1, &b, nullptr), uTrue);
  // The segment is mapped twice in this process, at two bases, so the offset from one base is
  // added to the other before comparing.
  EXPECT_EQ(b, reinterpret_cast<T_OVLD_BCM *>(reinterpret_cast<char *>(g_BCMOVLD) -
                                              g_ovldShm->shmPtr + other.holder()->shmPtr));
}

TEST_F(CcOvldShmTest, SegmentsItCannotUse) {
  ASSERT_NO_FATAL_FAILURE(install());
  {
    // No segment at all: the attach waits its retries and fails.
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitOvldShm(nullptr, uFalse), 0);
    EXPECT_TRUE(cap.has("<ccInitOvldShm> g_ovldShm->AttachShm() fail"));
  }
  ccOvldShmResetForTest();
  // Two elements where one is expected: 528 + 2 * 2496 = 5520 against 528 + 2496 = 3024.
  ASSERT_TRUE(other.create(CC_OVLD_SHMKEY_DEF, {kVc, 4}));
  other.complete();
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitOvldShm(nullptr, uFalse), 0);
    EXPECT_TRUE(cap.has("shared memory size(5520) != requested size(3024)")) << cap.text();
  }
  ccOvldShmResetForTest();
  other.close();
  ASSERT_TRUE(other.create());
  // Only table 1, the lock table, loses its complete mark; the size still fits, so the start gets
  // past the attach and fails on the lock element.
  reinterpret_cast<GenTableInfo *>(other.holder()->shmPtr + other.holder()->tblShm[1].OffSet)
      ->mSetIsComplete(uFalse);
  other.complete();
  {
    qtest::LogCapture cap;
    EXPECT_EQ(ccInitOvldShm(nullptr, uFalse), 0);
    EXPECT_TRUE(cap.has("element 1 of the lock table unreachable")) << cap.text();
  }
  EXPECT_EQ(ccCallGap_INVITE(), 1);  // never with a missing lock
}

TEST_F(CcOvldShmTest, WithoutLcdhTheStartUpFails) {
  ASSERT_NO_FATAL_FAILURE(install(false));
  qtest::LogCapture cap;
  EXPECT_EQ(ccInitOvldShm(nullptr, uFalse), 0);
  // A failed attach returns 0 as well, so the log line is what shows that the cluster check
  // failed.
  EXPECT_TRUE(cap.has("<ccInitOvldShm> g_ovldShm->chkCluster(LCDH) fail"));
}

}  // namespace
}  // namespace cctest
