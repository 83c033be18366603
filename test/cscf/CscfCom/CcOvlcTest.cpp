// Admission control over a record and lock in shared anonymous memory (as two processes share
// them in the segment), on a stepped clock.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Bk/BkClock.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace {

time_t gSec = 1000;
int fakeTimeOfDay(timeval *tv) {
  tv->tv_sec = gSec;
  tv->tv_usec = 0;
  return 0;
}

struct CcOvlcTestShared {
  T_OVLD_BCM bcm;
  T_OVLD_LOCK lock;
};

class CcOvlcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void *p = mmap(nullptr, sizeof(CcOvlcTestShared), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    mem = static_cast<CcOvlcTestShared *>(p);
    memset(mem, 0, sizeof(*mem));
    mem->lock.used = 1;
    ASSERT_EQ(mem->lock.lock()->mInit(), 0);
    ccOvldShmResetForTest();
    g_ovldShm = &holder;
    g_BCMOVLD = &mem->bcm;
    g_OVLDLOCK = &mem->lock;
    gSec = 1000;
    static const BkClockSource src = {fakeTimeOfDay, nullptr};
    bkClockSetSource(&src);
  }
  void TearDown() override {
    g_ovldShm = nullptr;
    ccOvldShmResetForTest();
    bkClockSetSource(nullptr);
    munmap(mem, sizeof(CcOvlcTestShared));
  }
  std::string invites(int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += ccCallGap_INVITE() == 1 ? '1' : '0';
    return r;
  }
  T_ovldShm holder{nullptr, nullptr, uFalse};
  CcOvlcTestShared *mem = nullptr;
};

TEST_F(CcOvlcTest, AtMostTheLimitPerSecondFirstOfEachSecondIncluded) {
  mem->bcm.mCPS = 3;
  EXPECT_EQ(invites(6), "111000");
  EXPECT_EQ(mem->bcm.secCallAttemptCount, 6u);
  EXPECT_EQ(mem->bcm.secCallPassCount, 3u);
  EXPECT_EQ(mem->bcm.CallAttemptCount, 6u);
  EXPECT_EQ(mem->bcm.CallPassCount, 3u);
  EXPECT_EQ(mem->bcm.mLastCallTime, 1000);
  EXPECT_EQ(mem->bcm.peakCps, 0u);
  gSec = 1001;
  EXPECT_EQ(invites(4), "1110");
  EXPECT_EQ(mem->bcm.peakCps, 6u);
  // A clock step back is a new second too.
  gSec = 990;
  EXPECT_EQ(invites(1), "1");
  EXPECT_EQ(mem->bcm.mLastCallTime, 990);
  EXPECT_EQ(mem->bcm.CallAttemptCount, 11u);
  EXPECT_EQ(mem->bcm.CallPassCount, 7u);
  // mmiCPS, when set, is the limit whatever mCPS says.
  mem->bcm.mmiCPS = 1;
  gSec = 991;
  EXPECT_EQ(invites(2), "10");
}

TEST_F(CcOvlcTest, TheAlarmIsRefreshedAfterTheInviteThatOpenedASecond) {
  mem->bcm.mCPS = 1;
  EXPECT_EQ(invites(3), "100");  // second S: two rejected
  EXPECT_EQ(cps_ovld_flag, 1);
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uFalse);
  gSec++;
  EXPECT_EQ(invites(1), "1");  // opens S+1: no refresh
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uFalse);
  EXPECT_EQ(invites(1), "0");  // follows the opener: the rejections of S show
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uTrue);
  gSec++;
  mem->bcm.mCPS = 5;
  EXPECT_EQ(invites(1), "1");
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uTrue);
  EXPECT_EQ(invites(1), "1");  // the rejection of S+1 came after the last refresh
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uTrue);
  gSec++;
  EXPECT_EQ(invites(2), "11");
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uFalse);
}

TEST_F(CcOvlcTest, RegistersAreCountedApart) {
  mem->bcm.mRPS = 2;
  std::string r;
  for (int i = 0; i < 3; i++) r += ccCallGap_REGISTER() == 1 ? '1' : '0';
  EXPECT_EQ(r, "110");
  EXPECT_EQ(regi_ovld_flag, 1);
  EXPECT_EQ(mem->bcm.RegisterAttemptCount, 3u);
  EXPECT_EQ(mem->bcm.RegisterPassCount, 2u);
  EXPECT_EQ(mem->bcm.CallAttemptCount, 0u);
  gSec++;
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(mem->bcm.mOverloadRegi_Flag, uTrue);
  EXPECT_EQ(mem->bcm.peakCps, 0u);  // no peak for registers
}

TEST_F(CcOvlcTest, WithoutALimitEverythingPassesAndTheSecondNeverMoves) {
  qtest::LogCapture cap(ulog::MAJ);
  EXPECT_EQ(invites(4), "1111");
  gSec += 5;
  EXPECT_EQ(invites(2), "11");
  EXPECT_EQ(mem->bcm.secCallAttemptCount, 6u);
  EXPECT_EQ(mem->bcm.secCallPassCount, 6u);
  EXPECT_EQ(mem->bcm.mLastCallTime, 0);
  mem->bcm.mCpuGRADE = 2;
  mem->bcm.mMajGap = 1;
  EXPECT_EQ(ccCpuGap_INVITE(), 1);
  EXPECT_TRUE(cap.has("<ccCpuGap_INVITE> OVLD CHECK OFF  = 0"));
}

TEST_F(CcOvlcTest, CpuGradeGapsRefuseEveryGthAttempt) {
  mem->bcm.mCPS = 100;
  struct Case {
    uint32_t grade, minGap, majGap, criGap;
    const char *want;  // gap check after each of eight INVITEs of one second
  } const cases[] = {
      {2, 9, 1, 9, "00000000"}, {2, 1, 4, 1, "11101110"}, {2, 1, 0, 1, "11111111"},
      {1, 3, 1, 1, "11011011"}, {3, 1, 1, 2, "10101010"}, {5, 1, 1, 1, "11111111"},
      {0, 1, 1, 1, "11111111"},
  };
  for (const Case &c : cases) {
    gSec++;
    mem->bcm.mCpuGRADE = c.grade;
    mem->bcm.mMinGap = c.minGap;
    mem->bcm.mMajGap = c.majGap;
    mem->bcm.mCriGap = c.criGap;
    std::string got;
    for (int i = 0; i < 8; i++) {
      ASSERT_EQ(ccCallGap_INVITE(), 1);
      got += ccCpuGap_INVITE() == 1 ? '1' : '0';
    }
    EXPECT_EQ(got, c.want) << "grade " << c.grade;
  }
  // Both checks in one call.
  gSec++;
  mem->bcm.mCpuGRADE = 2;
  mem->bcm.mMajGap = 2;
  EXPECT_EQ(ccOverload(), 1);
  EXPECT_EQ(ccOverload(), 0);
}

TEST_F(CcOvlcTest, WithoutTheSegmentEveryCheckAdmits) {
  g_ovldShm = nullptr;
  qtest::LogCapture cap(ulog::MAJ);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(ccCallGap_REGISTER(), 1);
  EXPECT_EQ(ccCpuGap_INVITE(), 1);
  EXPECT_TRUE(cap.has("<ccCallGap_INVITE> g_ovldShm is NULL"));
  EXPECT_TRUE(cap.has("<ccCpuGap_INVITE> g_ovldShm is NULL"));
  EXPECT_EQ(mem->bcm.CallAttemptCount, 0u);
}

TEST_F(CcOvlcTest, TwoProcessesCountExactly) {
  constexpr int kN = 2000;
  auto count = [] {
    for (int i = 0; i < kN; i++) {
      if (ccCallGap_INVITE() != 1 || ccCallGap_REGISTER() != 1) return 1;
    }
    return 0;
  };
  pid_t a = qtest::startChild(count);
  pid_t b = qtest::startChild(count);
  qtest::ChildResult ra = qtest::waitChild(a, 30000), rb = qtest::waitChild(b, 30000);
  EXPECT_TRUE(ra.exited && ra.exitCode == 0);
  EXPECT_TRUE(rb.exited && rb.exitCode == 0);
  EXPECT_EQ(mem->bcm.CallAttemptCount, 2u * kN);
  EXPECT_EQ(mem->bcm.CallPassCount, 2u * kN);
  EXPECT_EQ(mem->bcm.RegisterPassCount, 2u * kN);
}

TEST_F(CcOvlcTest, ALockWhoseHolderDiedIsTakenOver) {
  qtest::ChildResult r = qtest::runInChild([this] {
    mem->lock.lock()->mLock();
    return 0;  // ends holding the lock
  });
  ASSERT_TRUE(r.exited);
  mem->bcm.mCPS = 3;
  qtest::LogCapture cap(ulog::CRIT);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(ccCallGap_INVITE(), 1);
  EXPECT_EQ(mem->bcm.CallAttemptCount, 2u);
  EXPECT_TRUE(cap.has("The last owner of  this  mutex  died"));
}

TEST(CcOvlcClockTest, MonotonicNanoseconds) {
  uint64_t a = Linux_gethrtime();
  uint64_t b = Linux_gethrtime();
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
  timeval tv = {0, 0};
  EXPECT_EQ(ccGetSysTime(&tv), 0);
  EXPECT_GT(tv.tv_sec, 0);
}

}  // namespace

TEST_F(CcOvlcTest, APoolRefusalCountsAnAttemptThatDidNotPassAndRaisesTheAlarm) {
  mem->bcm.mCPS = 3;
  EXPECT_EQ(invites(2), "11");
  ccOvldRefuse_INVITE();
  EXPECT_EQ(mem->bcm.secCallAttemptCount, 3u);
  EXPECT_EQ(mem->bcm.secCallPassCount, 2u);
  EXPECT_EQ(mem->bcm.CallAttemptCount, 3u);
  EXPECT_EQ(mem->bcm.CallPassCount, 2u);
  EXPECT_EQ(cps_ovld_flag, 1);
  // A refusal that opens a second: the next check refreshes the alarm with it.
  gSec++;
  ccOvldRefuse_INVITE();
  EXPECT_EQ(mem->bcm.mLastCallTime, 1001);
  EXPECT_EQ(mem->bcm.secCallAttemptCount, 1u);
  EXPECT_EQ(mem->bcm.secCallPassCount, 0u);
  EXPECT_EQ(mem->bcm.peakCps, 3u);
  EXPECT_EQ(invites(1), "1");
  EXPECT_EQ(mem->bcm.mOverloadCall_Flag, uTrue);
  // REGISTER apart, and without a limit the second never moves.
  ccOvldRefuse_REGISTER();
  EXPECT_EQ(mem->bcm.RegisterAttemptCount, 1u);
  EXPECT_EQ(mem->bcm.RegisterPassCount, 0u);
  EXPECT_EQ(mem->bcm.mLastRegTime, 0);
  EXPECT_EQ(regi_ovld_flag, 1);
  // Without the segment nothing is counted.
  g_ovldShm = nullptr;
  ccOvldRefuse_INVITE();
  EXPECT_EQ(mem->bcm.CallAttemptCount, 5u);
}
