/*
 * Checks the building blocks under the shared-memory tables: an allocator that hands out chunks of
 * a caller's buffer, a System V semaphore and a mutex that lock across processes, text and print
 * helpers, and the table head that lists clusters. Failures are judged by return value and often
 * by the exact text left in the global errorData, which SetUp empties before each test. Some
 * counts are spoiled by hand, because other processes can write the memory they live in.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenShmType.h"
#include "base/Gen/GenSysv.h"
#include "base/Gen/GenTableInfo.h"
#include "support/ForkChild.h"
#include "support/SysvIpc.h"

namespace {

class GenShmTypeTest : public ::testing::Test {
 protected:
  void SetUp() override { errorData.string[0] = '\0'; }
};

// The header takes 56 bytes of the buffer it manages, so 64 bytes leave 8 to hand out. A buffer of
// exactly 56 is refused, since nothing would be left for data.
TEST_F(GenShmTypeTest, MatInitNeedsMoreThanItsHeader) {
  alignas(8) char region[64];
  GenShmMat *mat = reinterpret_cast<GenShmMat *>(region);
  ASSERT_EQ(mat->mInit(region, 64), uTrue);
  EXPECT_EQ(mat->mTotSize, 8u);
  EXPECT_EQ(mat->mFreeSize, 8u);
  EXPECT_EQ(mat->mCurOffset, 56);
  EXPECT_EQ(mat->mInit(region, 56), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid size(0/56/56) for mInit()\n");
  EXPECT_EQ(mat->mInit(nullptr, 64), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL buff for mInit()\n");
}

TEST_F(GenShmTypeTest, MatHandsOutTheHeadThenAlignedChunks) {
  alignas(8) char region[1024];
  GenShmMat *mat = reinterpret_cast<GenShmMat *>(region);
  ASSERT_EQ(mat->mInit(region, sizeof(region)), uTrue);
  // The first request covers the header as well: of the 168 bytes asked for, 56 are already taken,
  // so the caller's part starts at 56 and 1024 - 168 = 856 stay free.
  EXPECT_EQ(mat->mNextPtr(region, 168), region + 56);
  EXPECT_EQ(mat->mCurOffset, 168);
  EXPECT_EQ(mat->mFreeSize, 856u);
  // Sizes are charged rounded up to 8: 5 costs 8, so the next chunk starts at 176. Asking for 848
  // then ends exactly at 1024, and even one more byte, charged as 8, fails.
  EXPECT_EQ(mat->mNextPtr(region, 5), region + 168);
  EXPECT_EQ(mat->mFreeSize, 848u);
  EXPECT_EQ(mat->mNextPtr(region, 848), region + 176);
  EXPECT_EQ(mat->mFreeSize, 0u);
  EXPECT_EQ(mat->mNextPtr(region, 1), nullptr);
  EXPECT_STREQ(errorData.string, "Invalid size(1/8/0) for gSNextPtr()\n");
  mat->mClean(region);
  EXPECT_EQ(mat->mNextPtr(region, 8), region + 56);  // the head is not asked for twice
  for (size_t n : {size_t{0}, size_t{1}, size_t{8}, size_t{9}}) {
    EXPECT_EQ(GenShmMat::mChkAlign(n), (n + 7) / 8 * 8);
  }
  EXPECT_EQ(mat->mNextPtr(nullptr, 8), nullptr);
}

// A first request smaller than the header must fail, not wrap to a zero charge.
TEST_F(GenShmTypeTest, MatRefusesAHeadSmallerThanItsHeader) {
  alignas(8) char region[256];
  GenShmMat *mat = reinterpret_cast<GenShmMat *>(region);
  ASSERT_EQ(mat->mInit(region, sizeof(region)), uTrue);
  // 50 and 55 both round up to 56, the header size, so a check made after rounding would let them
  // through. The refusals must also leave the 200 free bytes (256 - 56) untouched.
  for (size_t n : {size_t{0}, size_t{50}, size_t{55}}) {
    EXPECT_EQ(mat->mNextPtr(region, n), nullptr) << n;
  }
  EXPECT_EQ(mat->mFreeSize, 200u);
}

// A set made the way uSemCreate makes it: lock value 1, counter 1000, guard free.
int makeSet(key_t key) {
  int id = semget(key, 3, IPC_CREAT | 0660);
  if (id < 0) return -1;
  semctl(id, 0, SETVAL, 1);
  semctl(id, 1, SETVAL, IPC_SEM_MAXPROC_NUM);
  return id;
}

TEST_F(GenShmTypeTest, SemOpensCountsAndNeverRemovesTheSet) {
  qtest::SemGuard guard(qtest::sysvTestKey());
  GenSem sem = {};
  // Key 0 is IPC_PRIVATE and -1 is what ftok returns on failure; both are turned away without a
  // message. A usable key with no set behind it fails with one, as mOpen does not create the set.
  EXPECT_EQ(sem.mOpen(0), -1);
  EXPECT_EQ(sem.mOpen(static_cast<key_t>(-1)), -1);
  EXPECT_STREQ(errorData.string, "");
  EXPECT_EQ(sem.mOpen(guard.key()), -1);
  EXPECT_NE(std::string(errorData.string).find("<GenSem::mOpen()> semget() error("),
            std::string::npos);

  int id = makeSet(guard.key());
  ASSERT_GE(id, 0);
  ASSERT_EQ(sem.mOpen(guard.key()), id);
  EXPECT_EQ(semctl(id, 1, GETVAL), 999);
  EXPECT_EQ(sem.mLock(id), 0);
  EXPECT_EQ(semctl(id, 0, GETVAL), 0);
  EXPECT_EQ(sem.mUnlock(id), 0);
  EXPECT_EQ(sem.mClose(id), 0);
  EXPECT_EQ(semctl(id, 1, GETVAL), 1000);
  EXPECT_EQ(semctl(id, 2, GETVAL), 0);
  EXPECT_EQ(semget(guard.key(), 0, 0), id);  // kept although nobody has it open
  // A counter above its start is a broken set.
  EXPECT_EQ(sem.mClose(id), -1);
  EXPECT_STREQ(errorData.string, "<GenSem::mClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
}

TEST_F(GenShmTypeTest, MutexOfADeadHolderIsConsistentAgainAndReported) {
  void *mem =
      mmap(nullptr, sizeof(GenMutex), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  GenMutex *m = static_cast<GenMutex *>(mem);
  ASSERT_EQ(m->mInit(), uTrue);
  auto r = qtest::runInChild([m] { return m->mLock() == uTrue ? 0 : 1; });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  Boolean ownerDead = uFalse;
  // The child exited while holding the lock. A robust mutex passes to the next taker with
  // EOWNERDEAD and must be made consistent before the unlock, or later lock calls fail for good.
  // The mTryLock below shows that this was done, and that the flag is cleared again on an ordinary
  // lock.
  ASSERT_EQ(m->mLock(&ownerDead), uTrue);
  EXPECT_EQ(ownerDead, uTrue);
  EXPECT_EQ(m->mUnlock(), uTrue);
  ASSERT_EQ(m->mTryLock(&ownerDead), uTrue);  // usable as before
  EXPECT_EQ(ownerDead, uFalse);
  EXPECT_EQ(m->mUnlock(), uTrue);
  m->mDestroy();
  munmap(mem, sizeof(GenMutex));
}

TEST_F(GenShmTypeTest, TextForms) {
  GenShmChgInfo info = {7, 2, static_cast<GenShmOp>(9), 5};
  EXPECT_STREQ(genShmChgInfo2Str(&info), "tblId(7) clustId(2) uknown(9) index(5)");
  info.mOp = genShmOp_Reset;
  EXPECT_STREQ(genShmChgInfo2Str(&info), "tblId(7) clustId(2) genShmOp_Reset index(5)");
  EXPECT_STREQ(genShmChgInfo2Str(nullptr), "NULL");
  EXPECT_STREQ(genShmOp2Str(genShmOp_Clean), "genShmOp_Clean");
  EXPECT_STREQ(genShmType2Str(genShmType_Hash), "genShmType_Hash");
  EXPECT_STREQ(genShmType2Str(static_cast<GenShmType>(12)), "uknown(12)");
  VClusterInfo vc = {3, 0, 11944, 264};
  EXPECT_STREQ(genShmVClusterInfo2Str(&vc), "vclustId(3) size(11944) offset(264)");
}

TEST_F(GenShmTypeTest, PrintsFieldsAndStopsAtTheBufferEnd) {
  GenShmChgInfoRbldVC rb = {};
  rb.mTblId = 4;
  rb.mVClusterId = 2;
  rb.mChgdNum = 1;
  rb.mChgdInfo[0] = {17, GenShmChgRbldDel};
  char buff[1024];
  uint32_t n = rb.mPrint(buff, sizeof(buff), 0);
  EXPECT_EQ(n, strlen(buff));
  EXPECT_STREQ(buff,
               "<GenShmChgInfoRbldVC::mPrint>\n"
               "     mTblId = 0x4(4)\n"
               "     mVClusterId = 0x2(2)\n"
               "     mChgdNum = 0x1(1)\n"
               "     mChgdInfo Index =    0\n"
               "          <GenShmChgdValRbld::mPrint>\n"
               "               mIdx = 0x11(17)\n"
               "               mTag = 0x1(1)\n");
  GenShmChgdValRbld v = {1, GenShmChgRbldCopy};
  EXPECT_EQ(v.mPrint(buff, 50, 0), 0u);
  EXPECT_STREQ(errorData.string, "<mPrint> Exceed buffLen(50) at mTag");
  EXPECT_EQ(v.mPrint(nullptr, 40, 0), 0u);
  EXPECT_STREQ(errorData.string, "<GenShmChgdValRbld::mPrint> buff is NULL");
  rb.mChgdNum = 100000;  // from another process: bounded by the array
  // An entry prints over a hundred characters, so 100000 of them would not fit in 1 MiB and would
  // give 0. A result above 0 shows that the count was cut.
  std::vector<char> big(1 << 20);
  EXPECT_GT(rb.mPrint(big.data(), static_cast<uint32_t>(big.size()), 0), 0u);
}

TEST_F(GenShmTypeTest, TableInfoFindsClustersAndRefusesAnEleventh) {
  GenTableInfo head = {};
  EXPECT_EQ(head.mSetVClusterInfo(0, 0, 100, 264), uTrue);  // cluster id 0 is a cluster
  EXPECT_EQ(head.mSetVClusterInfo(0, 5, 100, 364), uFalse);
  EXPECT_STREQ(errorData.string, "<GenTableInfo::mSetVClusterInfo> Already exist set. idx=0 \n");
  EXPECT_EQ(head.mSetVClusterInfo(10, 5, 100, 364), uFalse);
  EXPECT_STREQ(errorData.string,
               "<GenTableInfo::mSetVClusterInfo> idx(10) is exceed(MAX_VCLUSTER_PER_TBL(10)).");
  EXPECT_EQ(head.mSetVClusterInfo(1, 7, 100, 364), uTrue);
  head.mVClusterCnt = 2;
  EXPECT_EQ(head.mGetVClusterIdx(7), 1);
  EXPECT_EQ(head.mGetVClusterIdx(0), 0);
  EXPECT_EQ(head.mGetVClusterIdx(8), -1);
  head.mVClusterCnt = 0xFFFFFFFF;  // written by another process: bounded by the array
  EXPECT_EQ(head.mGetVClusterCnt(), 10u);
  EXPECT_EQ(head.mGetVClusterIdx(8), -1);
}

}  // namespace
