/*
 * Exercises tables of fixed-size records in shared memory, generated by GEN_SHM_UID_DECLARE. A
 * front object in private memory finds the table head, which lists the clusters, and reaches one
 * region per cluster through mShmVC; each region has its own lock, element offsets, hold count and
 * last slot handed out. Ids given to the table start at 1, while regions and change reports count
 * slots from 0. The earlier tests place the table in a plain buffer; the later ones attach a real
 * segment, at two addresses and from child processes, where creation must be complete before an
 * attach succeeds.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GenShmSrTestSeg.h"
#include "base/Gen/GenShmUId.h"
#include "base/Gen/GenSysv.h"
#include "support/ForkChild.h"
#include "support/SysvIpc.h"

namespace {

// The records of the worked layouts: 5,864 bytes aligned to 8 and 116 bytes aligned to 4.
struct BigRec {
  uint64_t v[733];
};
struct SmallRec {
  uint32_t v[29];
};
struct Rec {
  int32_t a;
  char name[20];
};

}  // namespace

GEN_SHM_UID_DECLARE(BigShmUId, BigRec);
GEN_SHM_UID_DECLARE(SmallShmUId, SmallRec);
GEN_SHM_UID_DECLARE(TestShmUId, Rec);

// In the first element 8 + 5864 = 5872 is the place of mUserIdx, whose 4 bytes are padded up to
// 5880 because the record is aligned to 8. The second needs no padding: 4 + 116 + 4 = 124. The
// expected offsets in the layout test below build on these sizes.
static_assert(sizeof(BigShmUId_2_Ele) == 5880 && offsetof(BigShmUId_2_Ele, mBase) == 8 &&
                  offsetof(BigShmUId_2_Ele, mUserIdx) == 5872,
              "element of a 5,864-byte record");
static_assert(sizeof(SmallShmUId_2_Ele) == 124 && offsetof(SmallShmUId_2_Ele, mBase) == 4 &&
                  offsetof(SmallShmUId_2_Ele, mUserIdx) == 120,
              "element of a 116-byte record");

namespace {

using srtest::Buffer;

// Change reports as the replication client would see them, with the lock state at the call.
struct GenShmUIdTestReport {
  uint32_t tblId, clustId;
  GenShmOp op;
  uint32_t index;
  bool lockFree;
};
std::vector<GenShmUIdTestReport> g_genShmUIdTestReports;

Boolean genShmUIdTestRecordChange(void *user, void *info) {
  const GenShmChgInfo *ci = static_cast<const GenShmChgInfo *>(info);
  // Stays true when there is no mutex to probe: no front passed as user, an unknown cluster, or a
  // region locked by a semaphore.
  bool lockFree = true;
  GenShmUId2Head *head = nullptr;
  auto *front = static_cast<TestShmUId *>(user);
  if (front != nullptr) {
    int idx = front->mHead->mGetVClusterIdx(ci->mClustId);
    if (idx >= 0 && front->mShmVC[idx] != nullptr) head = front->mShmVC[idx]->mHead;
  }
  if (head != nullptr && head->mMutex.mIsValid == uTrue) {
    // A plain lock could hang here if the table still held the region's mutex, so the probe only
    // tries. On success it unlocks at once and leaves the lock as it was.
    int rc = pthread_mutex_trylock(&head->mMutex.mMutex);
    lockFree = rc == 0;
    if (rc == 0) pthread_mutex_unlock(&head->mMutex.mMutex);
  }
  g_genShmUIdTestReports.push_back({ci->mTblId, ci->mClustId, ci->mOp, ci->mIndex, lockFree});
  return uTrue;
}

int g_addTblCalls = 0;
Boolean genShmUIdTestAddTbl(void *, key_t, size_t, ptrdiff_t) {
  ++g_addTblCalls;
  return uTrue;
}

Rec genShmUIdTestRec(int a, const char *name) {
  // Zeroing first and copying at most 19 of the 20 bytes keeps name ended by a NUL, however long
  // the text is.
  Rec r = {};
  r.a = a;
  memcpy(r.name, name, strnlen(name, sizeof(r.name) - 1));
  return r;
}

class GenShmUIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    errorData.string[0] = '\0';
    g_genShmUIdTestReports.clear();
    g_addTblCalls = 0;
  }

  // A table of the given clusters in a plain buffer, ids from 1, hooked to recordChange.
  TestShmUId *make(Buffer &buf, std::vector<uint32_t> clusters, uint32_t n) {
    // mInit accepts only the size that mGetRequiredSize gives for the same clusters and capacity,
    // so both calls use the same numbers. Key 0 in the constructor selects the mutex inside the
    // region instead of a semaphore set.
    size_t size = TestShmUId::mGetRequiredSize(static_cast<uint32_t>(clusters.size()), n);
    auto *t = new TestShmUId(buf.data(), 0);
    owned.emplace_back(t);
    // EXPECT, not ASSERT, because gtest's fatal assertions cannot be used in a function that
    // returns a value. The front passes itself as the user pointer, which lets the recorder find
    // the region's lock.
    EXPECT_EQ(t->mInit(size, 1, n, nullptr, nullptr, genShmUIdTestRecordChange, 77,
                       static_cast<uint32_t>(clusters.size()), clusters.data(), t),
              uTrue)
        << errorData.string;
    return t;
  }
  std::vector<std::unique_ptr<TestShmUId>> owned;
};

TEST_F(GenShmUIdTest, GoldenLayoutOfThreeClusters) {
  // A region is 168 bytes of head, 8 per element offset, then the elements: 168 + 2 * 8 + 2 * 5880
  // = 11944. The table adds its own head of 264 bytes: 264 + 3 * 11944 = 36096.
  ASSERT_EQ(BigShmUId_2_::mGetRequiredSize(2), 11944u);
  ASSERT_EQ(BigShmUId::mGetRequiredSize(3, 2), 36096u);
  Buffer buf(36096);
  BigShmUId t(buf.data(), 0);
  uint32_t clusters[] = {4, 9, 2};
  size_t used = 0;
  ASSERT_EQ(t.mInit(36096, 1, 2, nullptr, &used, nullptr, 5, 3, clusters, nullptr), uTrue)
      << errorData.string;
  EXPECT_EQ(used, 36096u);
  const char *base = buf.data();
  const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(base);
  uint64_t reserved;
  memcpy(&reserved, base, 8);
  EXPECT_EQ(reserved, 0u);
  EXPECT_EQ(info->mTblId, 5u);
  EXPECT_EQ(info->mVClusterCnt, 3u);
  EXPECT_EQ(info->mIsComplete, uTrue);
  EXPECT_EQ(info->mShmType, genShmType_UId);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(info->mVClusterInfo[i].mVClusterId, clusters[i]);
    EXPECT_EQ(info->mVClusterInfo[i].mSize, 11944u);
    EXPECT_EQ(info->mVClusterInfo[i].mOffset, 264 + i * 11944);
  }
  const char *region = base + 264;
  const GenShmUId2Head *head = reinterpret_cast<const GenShmUId2Head *>(region);
  int64_t offs[2];
  // Element positions are stored as offsets from the region's start, so they hold at whatever
  // address a process attaches it. The first element follows the two 8-byte offsets, 168 + 16 =
  // 184, and the second is at 184 + 5880 = 6064.
  memcpy(offs, region + 168, sizeof(offs));
  EXPECT_EQ(offs[0], 184);
  EXPECT_EQ(offs[1], 6064);
  EXPECT_EQ(head->mShmMat.mBuffSize, 11944u);
  EXPECT_EQ(head->mShmMat.mFreeSize, 0u);
  EXPECT_EQ(head->mShmMat.mCurOffset, 11944);
  EXPECT_EQ(head->mMutex.mIsValid, uTrue);
  EXPECT_EQ(head->mSem.mIsValid, uFalse);
  EXPECT_EQ(head->mTblId, 5u);
  EXPECT_EQ(head->mClustId, 4u);
  EXPECT_EQ(head->mMaxEleNum, 2u);
  EXPECT_EQ(head->mMinEleIndex, 1);
  EXPECT_EQ(head->mMaxEleIndex, 2);
  EXPECT_EQ(head->mHoldNum, 0u);
  // Slot 1 is the last of two, so the first automatic search wraps round and begins at slot 0,
  // which is id 1.
  EXPECT_EQ(head->mLastEle, 1u);
  EXPECT_EQ(head->mArrayOffset, 168);
  EXPECT_EQ(head->mObjSize, 5864u);
  EXPECT_EQ(head->mEntrySize, 5880u);
  EXPECT_EQ(reinterpret_cast<const GenShmUId2Head *>(base + 264 + 11944)->mClustId, 9u);
  EXPECT_STREQ(GenShmUId2Head2Str(head, nullptr),
               "TblID[5] ClustID[4] MaxEleNum[2] MinEleIndex[1] MaxEleIndex[2] HoldNum[0] "
               "LastEle[1] ArrayOffset[168] ObjSize[5864] EntrySize[5880] NeedRebuild[uFalse]");

  // A 116-byte record: mEntrySize holds 124 while each element takes 128 bytes.
  Buffer small(SmallShmUId::mGetRequiredSize(1, 3));
  SmallShmUId s(small.data(), 0);
  uint32_t one = 1;
  ASSERT_EQ(s.mInit(SmallShmUId::mGetRequiredSize(1, 3), 1, 3, nullptr, nullptr, nullptr, 1, 1,
                    &one, nullptr),
            uTrue);
  // The elements start at 168 + 3 * 8 = 192 and then step by 128. A walk by mEntrySize would go
  // wrong from the second element on, 316 instead of 320, so elements have to be found through the
  // offsets.
  int64_t smallOffs[3];
  memcpy(smallOffs, small.data() + 264 + 168, sizeof(smallOffs));
  EXPECT_EQ(smallOffs[0], 192);
  EXPECT_EQ(smallOffs[1], 320);
  EXPECT_EQ(smallOffs[2], 448);
  EXPECT_EQ(reinterpret_cast<GenShmUId2Head *>(small.data() + 264)->mEntrySize, 124u);
}

TEST_F(GenShmUIdTest, AutomaticIdsGoRoundAfterTheLastOneHandedOut) {
  Buffer buf(TestShmUId::mGetRequiredSize(1, 3));
  TestShmUId *t = make(buf, {3}, 3);
  Rec r = genShmUIdTestRec(1, "a");
  int32_t ids[4] = {};
  for (int i = 0; i < 3; ++i) ASSERT_NE(t->mSet(3, &ids[i], &r, nullptr), nullptr);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 3);
  EXPECT_EQ(t->mSet(3, &ids[3], &r, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (3)/(3)");
  EXPECT_EQ(t->mGetNextEleId(3, &ids[3]), uFalse);

  ASSERT_EQ(t->mClean(3), uTrue);
  // After a clean the search goes on from the last id handed out: 1, 2, free 1, then 3 and 1.
  Buffer buf2(TestShmUId::mGetRequiredSize(1, 3));
  TestShmUId *u = make(buf2, {3}, 3);
  int32_t id;
  ASSERT_NE(u->mSet(3, &id, &r, nullptr), nullptr);
  ASSERT_NE(u->mSet(3, &id, &r, nullptr), nullptr);
  // Id 2 was the last one handed out, so the freed id 1 has to wait: the search looks at 3 first
  // and only then wraps to 1.
  ASSERT_EQ(u->mReset(3, 1), uTrue);
  ASSERT_NE(u->mSet(3, &id, &r, nullptr), nullptr);
  EXPECT_EQ(id, 3);
  ASSERT_EQ(u->mGetNextEleId(3, &id), uTrue);
  EXPECT_EQ(id, 1);
  // mSet is overloaded: a pointer asks for the next free id and gets it written back, a number
  // names the id wanted. The typed variable selects the pointer form.
  int32_t *nullId = nullptr;
  EXPECT_EQ(u->mSet(3, nullId, &r, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for GenShmUId::mSet()");
}

TEST_F(GenShmUIdTest, GivenIdsOutsideTheRangeChangeNothing) {
  Buffer buf(TestShmUId::mGetRequiredSize(1, 4));
  TestShmUId *t = make(buf, {1}, 4);
  Rec r = genShmUIdTestRec(5, "x");
  TestShmUId_2_Ele *ele = nullptr;
  Rec *p = nullptr;
  for (int32_t uid : {0, 5, -7}) {
    SCOPED_TRACE(uid);
    // The setters and mModify report the zero-based slot they worked out, so 0 shows as -1 and 5
    // as 4, while mFind and mReset report the id as given. With four elements the valid ids are 1
    // to 4, and the force flag passed to mPreISet does not widen that.
    std::string range = "Out of Range uid(" + std::to_string(uid - 1) + ")";
    EXPECT_EQ(t->mSet(1, uid, &r, nullptr), nullptr);
    EXPECT_EQ(range, errorData.string);
    EXPECT_EQ(t->mISet(1, uid, &r, &ele, uFalse), uFalse);
    EXPECT_EQ(range, errorData.string);
    EXPECT_EQ(t->mPreISet(1, uid, &p, &ele, uTrue), uFalse);
    EXPECT_EQ(range, errorData.string);
    EXPECT_EQ(t->mModify(1, uid, &r, nullptr), uFalse);
    EXPECT_EQ(range, errorData.string);
    EXPECT_EQ(t->mFind(1, uid, &p, nullptr), uFalse);
    EXPECT_EQ("Out of Range uid(" + std::to_string(uid) + ")/(1,4)", errorData.string);
    EXPECT_EQ(t->mReset(1, uid), uFalse);
    EXPECT_EQ("Out of Range uid(" + std::to_string(uid) + ")", errorData.string);
  }
  EXPECT_EQ(t->mGetHoldEleNum(1), 0u);
  EXPECT_TRUE(g_genShmUIdTestReports.empty());
}

TEST_F(GenShmUIdTest, IndexSetTakesOverOnlyWhenForced) {
  Buffer buf(TestShmUId::mGetRequiredSize(1, 4));
  TestShmUId *t = make(buf, {1}, 4);
  Rec a = genShmUIdTestRec(1, "first"), b = genShmUIdTestRec(2, "second");
  TestShmUId_2_Ele *ele = nullptr;
  ASSERT_EQ(t->mISet(1, 2, &a, &ele, uFalse), uTrue);
  // Set by hand to show that a forced takeover replaces the record but keeps mUserIdx. The hold
  // count stays at 1, since the slot was already counted.
  ele->mUserIdx = 42;  // the user's word
  EXPECT_EQ(t->mISet(1, 2, &b, &ele, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "Already Used uid(2)");
  EXPECT_EQ(t->mSet(1, 2, &b, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mEle[2] is Already used");
  ASSERT_EQ(t->mISet(1, 2, &b, &ele, uTrue), uTrue);
  EXPECT_EQ(t->mGetHoldEleNum(1), 1u);
  Rec *found = nullptr;
  uint32_t userIdx = 0;
  ASSERT_EQ(t->mFind(1, 2, &found, &userIdx), uTrue);
  EXPECT_STREQ(found->name, "second");
  EXPECT_EQ(userIdx, 42u);

  Rec *fill = nullptr;
  // mPreISet takes the slot and hands back the record's address, so the caller fills it in place.
  // mSync then announces the filled record; it refuses a slot that is not in use, as with id 4
  // below.
  ASSERT_EQ(t->mPreISet(1, 3, &fill, &ele, uFalse), uTrue);
  strcpy(fill->name, "in place");
  ASSERT_EQ(t->mSync(1, 3), uTrue);
  EXPECT_EQ(t->mModify(1, 4, &a, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Not Used");
  EXPECT_EQ(t->mFind(1, 4, &found, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "ele(4) is Not Used");
  EXPECT_EQ(t->mSync(1, 4), uFalse);
  EXPECT_EQ(t->mIsUsed(1, 3), uTrue);
  EXPECT_EQ(t->mIsUsed(1, 4), uFalse);
  EXPECT_EQ(t->mReset(1, 4), uFalse);
  EXPECT_STREQ(errorData.string, "Not Used");
}

// The element's own operations act on the element alone: no count, no report.
TEST_F(GenShmUIdTest, ElementOperationsLeaveTheTableAlone) {
  Buffer buf(TestShmUId::mGetRequiredSize(1, 2));
  TestShmUId *t = make(buf, {1}, 2);
  TestShmUId_2_Ele *ele = nullptr;
  // On a region mFindEle takes a slot, not an id: 1 is the second element, id 2, and 2 is already
  // out of range.
  ASSERT_EQ(t->mShmVC[0]->mFindEle(1, &ele), uTrue);
  EXPECT_EQ(t->mShmVC[0]->mFindEle(2, &ele), uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range uid(2)");
  Rec r = genShmUIdTestRec(3, "ele");
  EXPECT_EQ(ele->mModify(&r), uFalse);
  EXPECT_STREQ(errorData.string, "Not Used");
  EXPECT_EQ(ele->mReset(), uFalse);
  EXPECT_EQ(ele->mSet(nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for name2(GenShmUId,Ele)::mSet()");
  ASSERT_EQ(ele->mSet(&r), uTrue);
  EXPECT_EQ(ele->mSet(&r), uFalse);
  EXPECT_STREQ(errorData.string, "Already Used");
  EXPECT_EQ(ele->mModify(nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for name2(GenShmUId,Ele)::mModify()");
  EXPECT_EQ(t->mIsUsed(1, 2), uTrue);
  // The element is marked used, yet the count stays 0, because counting and reporting are done by
  // the table's methods. Code that sets elements directly leaves the head's count behind.
  EXPECT_EQ(t->mGetHoldEleNum(1), 0u);
  ASSERT_EQ(ele->mReset(), uTrue);
  EXPECT_TRUE(g_genShmUIdTestReports.empty());
}

TEST_F(GenShmUIdTest, EveryChangeIsReportedAfterTheLockIsReleased) {
  Buffer buf(TestShmUId::mGetRequiredSize(2, 4));
  TestShmUId *t = make(buf, {6, 8}, 4);
  Rec r = genShmUIdTestRec(1, "r");
  int32_t id;
  Rec *p;
  TestShmUId_2_Ele *ele;
  ASSERT_NE(t->mSet(8, &id, &r, nullptr), nullptr);    // slot 0
  ASSERT_NE(t->mSet(8, 3, &r, nullptr), nullptr);      // slot 2
  // The set with the given id 3 did not move the search start: the last automatic slot was 0, so
  // this call takes slot 1 and not slot 3. Its report goes out here, before the caller has filled
  // the record.
  ASSERT_EQ(t->mPreSet(8, &id, &p, &ele), uTrue);      // slot 1
  ASSERT_EQ(t->mISet(6, 4, &r, &ele, uFalse), uTrue);  // slot 3 of cluster 6
  ASSERT_EQ(t->mModify(8, 3, &r, nullptr), uTrue);
  ASSERT_EQ(t->mSync(8, 1), uTrue);
  ASSERT_EQ(t->mReset(8, 3), uTrue);
  ASSERT_EQ(t->mClean(8), uTrue);
  ASSERT_EQ(t->mFind(6, 4, &p, nullptr), uTrue);  // lookups report nothing
  // Reports carry the slot, one less than the id: id 3 appears as 2. mSync is reported as an
  // update, and mClean sends a single report without an index instead of one for each element.
  std::vector<GenShmUIdTestReport> want = {
      {77, 8, genShmOp_Set, 0, true},    {77, 8, genShmOp_Set, 2, true},
      {77, 8, genShmOp_Set, 1, true},    {77, 6, genShmOp_Set, 3, true},
      {77, 8, genShmOp_Update, 2, true}, {77, 8, genShmOp_Update, 0, true},
      {77, 8, genShmOp_Reset, 2, true},  {77, 8, genShmOp_Clean, GEN_SHM_NO_INDEX, true},
  };
  ASSERT_EQ(g_genShmUIdTestReports.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_genShmUIdTestReports[i].tblId, want[i].tblId);
    EXPECT_EQ(g_genShmUIdTestReports[i].clustId, want[i].clustId);
    EXPECT_EQ(g_genShmUIdTestReports[i].op, want[i].op);
    EXPECT_EQ(g_genShmUIdTestReports[i].index, want[i].index);
    EXPECT_TRUE(g_genShmUIdTestReports[i].lockFree);
  }
  EXPECT_EQ(t->mGetHoldEleNum(8), 0u);
  // Unhooked cluster: no reports.
  g_genShmUIdTestReports.clear();
  ASSERT_EQ(t->mChgNtfyUser(6, nullptr, nullptr, nullptr), uTrue);
  ASSERT_EQ(t->mReset(6, 4), uTrue);
  EXPECT_TRUE(g_genShmUIdTestReports.empty());
}

TEST_F(GenShmUIdTest, UnknownClusterAndCreationLimits) {
  Buffer buf(TestShmUId::mGetRequiredSize(1, 2));
  TestShmUId *t = make(buf, {1}, 2);
  Rec r = genShmUIdTestRec(1, "r");
  EXPECT_EQ(t->mSet(9, 1, &r, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mSet> mGetVClusterIdx(9) fail.");
  EXPECT_EQ(t->mRebuild(9), uFalse);
  EXPECT_STREQ(errorData.string, "mRebuild> mGetVClusterIdx(9) fail.");

  std::vector<uint32_t> eleven = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  size_t size11 = TestShmUId::mGetRequiredSize(11, 2);
  Buffer big(size11);
  TestShmUId e(big.data(), 0);
  EXPECT_EQ(e.mInit(size11, 1, 2, nullptr, nullptr, nullptr, 1, 11, eleven.data(), nullptr),
            uFalse);
  EXPECT_STREQ(errorData.string,
               "<GenTableInfo::mSetVClusterInfo> idx(10) is exceed(MAX_VCLUSTER_PER_TBL(10)).");
  // The id 0xFFFFFFFF matches any table, so the refusal comes from the completion mark, which a
  // failed mInit leaves unset.
  EXPECT_EQ(e.mChkInitCompleted(0xFFFFFFFF), uFalse);
}

// A size that does not match the table fails before a byte of the region is written.
TEST_F(GenShmUIdTest, CreationChecksTheSizeBeforeWriting) {
  size_t need = TestShmUId::mGetRequiredSize(2, 3);
  // One size is too large and one too small. The buffer has 8 spare bytes so that even the larger
  // one stays inside it, and the comparison takes in those spare bytes too.
  for (size_t given : {need + 1, need - 8}) {
    SCOPED_TRACE(given);
    Buffer buf(need + 8);
    std::vector<char> before(buf.data(), buf.data() + need + 8);
    TestShmUId t(buf.data(), 0);
    uint32_t clusters[] = {1, 2};
    EXPECT_EQ(t.mInit(given, 1, 3, nullptr, nullptr, nullptr, 1, 2, clusters, nullptr), uFalse);
    char want[128];
    snprintf(want, sizeof(want), "<mInit>mInit fail. shmSize(%lu) != vcOffset(%lu) \n",
             static_cast<unsigned long>(given), static_cast<unsigned long>(need));
    EXPECT_STREQ(errorData.string, want);
    EXPECT_EQ(memcmp(before.data(), buf.data(), before.size()), 0);
  }
}

TEST_F(GenShmUIdTest, IterationAndRebuild) {
  Buffer buf(TestShmUId::mGetRequiredSize(1, 5));
  TestShmUId *t = make(buf, {1}, 5);
  for (int32_t uid : {2, 4, 5}) {
    Rec r = genShmUIdTestRec(uid, "r");
    ASSERT_NE(t->mSet(1, uid, &r, nullptr), nullptr);
  }
  std::vector<int32_t> seen;
  Rec *p;
  int32_t uid;
  ASSERT_EQ(t->mRewind(1), uTrue);
  while (t->mNext(1, &p, &uid, nullptr) == uTrue) {
    EXPECT_EQ(p->a, uid);
    seen.push_back(uid);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{2, 4, 5}));
  ASSERT_EQ(t->mRewindKey(1, 2), uTrue);  // starts behind id 2
  ASSERT_EQ(t->mNext(1, &p, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 4);

  // A writer outside the table copied elements in and asks for a recount.
  GenShmUId2Head *head = t->mShmVC[0]->mHead;
  // Puts the head out of step with the elements. Once mNeedRebuild is set, mRebuild counts the
  // used elements, 3, takes the highest used slot as the last one, 4 for id 5, and clears the flag
  // so that the work is not repeated.
  head->mHoldNum = 0;
  head->mLastEle = 0;
  t->mRebuild(1);
  EXPECT_EQ(head->mHoldNum, 0u);  // not asked: nothing changes
  head->mNeedRebuild = uTrue;
  EXPECT_EQ(t->mRebuild(1), uTrue);
  EXPECT_EQ(head->mHoldNum, 3u);
  EXPECT_EQ(head->mLastEle, 4u);
  EXPECT_EQ(head->mNeedRebuild, uFalse);
  EXPECT_TRUE(g_genShmUIdTestReports.size() == 3);  // the rebuild reports nothing
}

TEST_F(GenShmUIdTest, SemaphoreLockedRegions) {
  qtest::SemGuard guard(qtest::sysvTestKey());
  int semId = semget(guard.key(), 3, IPC_CREAT | 0660);
  ASSERT_GE(semId, 0);
  semctl(semId, 0, SETVAL, 1);
  semctl(semId, 1, SETVAL, IPC_SEM_MAXPROC_NUM);
  size_t size = TestShmUId::mGetRequiredSize(1, 2);
  Buffer buf(size);
  {
    // The inner scope ends the front before the counter is read again. With a key given, mInit
    // opens the set and takes the counter from 1000 to 999; the destructor gives that one back.
    TestShmUId t(buf.data(), guard.key());
    uint32_t vc = 1;
    ASSERT_EQ(t.mInit(size, 1, 2, nullptr, nullptr, nullptr, 1, 1, &vc, nullptr), uTrue)
        << errorData.string;
    GenShmUId2Head *head = t.mShmVC[0]->mHead;
    EXPECT_EQ(head->mMutex.mIsValid, uFalse);
    EXPECT_EQ(head->mSem.mIsValid, uTrue);
    EXPECT_EQ(head->mSem.mId, semId);
    EXPECT_EQ(semctl(semId, 1, GETVAL), 999);
    Rec r = genShmUIdTestRec(1, "r");
    ASSERT_NE(t.mSet(1, 1, &r, nullptr), nullptr);
    ASSERT_EQ(t.mMutexLock(1), uTrue);
    EXPECT_EQ(semctl(semId, 0, GETVAL), 0);
    ASSERT_EQ(t.mMutexUnlock(1), uTrue);
    EXPECT_EQ(semctl(semId, 0, GETVAL), 1);
  }
  EXPECT_EQ(semctl(semId, 1, GETVAL), 1000);  // counted out when the front went away
  // No set exists under this key and mInit does not make one, so creation fails when it tries to
  // open it.
  TestShmUId bad(buf.data(), qtest::sysvTestKey());
  uint32_t vc = 1;
  EXPECT_EQ(bad.mInit(size, 1, 2, nullptr, nullptr, nullptr, 1, 1, &vc, nullptr), uFalse);
  EXPECT_NE(std::string(errorData.string).find("mSem->mOpen(0x"), std::string::npos);
}

TEST_F(GenShmUIdTest, PrintsPlanesAndElements) {
  Buffer buf(TestShmUId::mGetRequiredSize(2, 2));
  TestShmUId *t = make(buf, {1, 2}, 2);
  std::vector<char> out(8192);
  uint32_t n = t->mPrint(out.data(), static_cast<uint32_t>(out.size()), 0);
  ASSERT_GT(n, 0u);
  std::string text(out.data(), n);
  EXPECT_EQ(text.find("<name2(TestShmUId,_2_)> Size["), 0u);
  EXPECT_NE(text.find("\n     mHead->mMaxEleNum = 0x2(2)\n"), std::string::npos);
  EXPECT_NE(text.find("mHead->mArrayOffset = 0xA8(168)\n"), std::string::npos);
  EXPECT_NE(text.find("<name2(TestShmUId,_2_)> Size[", 10), std::string::npos);  // second plane
  EXPECT_EQ(t->mPrint(out.data(), 40, 0), 0u);
  EXPECT_EQ(t->mPrint(nullptr, 40, 0), 0u);
  EXPECT_STREQ(errorData.string, "<mPrint> buff is NULL");

  Rec r = genShmUIdTestRec(0x01020304, "");
  TestShmUId_2_Ele *ele = nullptr;
  ASSERT_EQ(t->mISet(1, 1, &r, &ele, uFalse), uTrue);
  // Indent level 1 is five spaces. The element is 4 + 24 + 4 = 32 bytes, of which the record is
  // 24. The dump shows bytes in memory order, so 0x01020304 reads 04030201 on a little-endian
  // machine.
  n = ele->mPrint(out.data(), static_cast<uint32_t>(out.size()), 1);
  text.assign(out.data(), n);
  EXPECT_NE(text.find("     <name2(TestShmUId,_2_)Ele> Size[32]\n"), std::string::npos);
  EXPECT_NE(text.find("          (Rec)mBase Hex Dump Size =   24\n          04030201 00000000"),
            std::string::npos);
}

// ---- across attachments and processes ----

using srtest::ShmSegment;

const ptrdiff_t kTblOffset = 64;  // the table need not start the segment
uint32_t g_genShmUIdTestClusters[] = {3, 5};

GenShmSyncInfo genShmUIdTestSyncInfo(ShmSegment &seg, char *addr, Boolean isCreated, uint32_t tblId,
                                     void *gss) {
  // mIsCreated chooses between making the table and attaching to one that exists. The cluster list
  // is a global, so the pointer stored here stays valid after the return.
  GenShmSyncInfo si = {};
  si.mIsCreated = isCreated;
  si.mMaxRetryCnt = 5;
  si.mShmPtr = addr;
  si.mShmKey = seg.key();
  si.mShmSize = seg.size();
  si.mClustCnt = 2;
  si.mClustIds = g_genShmUIdTestClusters;
  si.mTblOffset = kTblOffset;
  si.mGssEntity = gss;
  si.mTblId = tblId;
  si.mTuMax = 16;
  si.mTblSize = TestShmUId::mGetRequiredSize(2, 16);
  si.mShmChgNtfyFn = genShmUIdTestRecordChange;
  si.mShmAddTblFn = genShmUIdTestAddTbl;
  return si;
}

size_t segmentSize() { return kTblOffset + TestShmUId::mGetRequiredSize(2, 16); }

TEST_F(GenShmUIdTest, OneSegmentUsedThroughTwoAddresses) {
  // Declared before the fronts, so it is destroyed after them. The two attachments stand in for
  // two processes that see the segment at different addresses.
  ShmSegment seg(segmentSize());
  char *a1 = seg.attach();
  char *a2 = seg.attach();
  ASSERT_NE(a1, nullptr);
  ASSERT_NE(a2, nullptr);
  ASSERT_NE(a1, a2);
  TestShmUId *creator = nullptr;
  TestShmUId *user = nullptr;
  GenShmSyncInfo si1 = genShmUIdTestSyncInfo(seg, a1, uTrue, 12, nullptr);
  ASSERT_EQ(TestShmUId::sInitObj(&creator, &si1), uTrue);
  EXPECT_STREQ(errorData.string, "<sInitObj> : Object init success");
  std::unique_ptr<TestShmUId> c(creator);
  GenShmSyncInfo si2 = genShmUIdTestSyncInfo(seg, a2, uFalse, 12, nullptr);
  ASSERT_EQ(TestShmUId::sInitObj(&user, &si2), uTrue) << errorData.string;
  std::unique_ptr<TestShmUId> u(user);
  EXPECT_EQ(g_addTblCalls, 2);

  Rec r = genShmUIdTestRec(7, "via first");
  int32_t id;
  Rec *stored = creator->mSet(5, &id, &r, nullptr);
  ASSERT_NE(stored, nullptr);
  Rec *found = nullptr;
  ASSERT_EQ(user->mFind(5, id, &found, nullptr), uTrue);
  EXPECT_STREQ(found->name, "via first");
  // The addresses differ, but the distance from the start of each attachment is the same, as
  // elements are found through stored offsets.
  EXPECT_EQ(reinterpret_cast<char *>(found) - a2, reinterpret_cast<char *>(stored) - a1);
  // The second attachment hands out the next id and the first sees it.
  int32_t id2;
  Rec r2 = genShmUIdTestRec(8, "via second");
  ASSERT_NE(user->mSet(5, &id2, &r2, nullptr), nullptr);
  // The last slot handed out is kept in the shared region, so the second front carries on where
  // the first stopped.
  EXPECT_EQ(id2, id + 1);
  ASSERT_EQ(creator->mFind(5, id2, &found, nullptr), uTrue);
  EXPECT_STREQ(found->name, "via second");
  EXPECT_EQ(creator->mGetHoldEleNum(5), 2u);
  EXPECT_EQ(user->mGetHoldEleNum(3), 0u);

  // One front going away leaves the shared lock usable for the other.
  u.reset();
  ASSERT_EQ(creator->mReset(5, id2), uTrue);
  ASSERT_EQ(creator->mMutexLock(5), uTrue);
  ASSERT_EQ(creator->mMutexUnlock(5), uTrue);
}

TEST_F(GenShmUIdTest, AttachChecksTheTableAndItsCompletion) {
  ShmSegment seg(segmentSize());
  char *a1 = seg.attach();
  char *a2 = seg.attach();
  TestShmUId *obj = nullptr;
  GenShmSyncInfo si = genShmUIdTestSyncInfo(seg, a2, uFalse, 12, nullptr);
  // A new System V segment is filled with zeros, so its head is not marked complete. On failure
  // the caller's pointer stays null.
  EXPECT_EQ(TestShmUId::sInitObj(&obj, &si), uFalse);  // nobody has created it
  EXPECT_STREQ(errorData.string, "<mChkInitCompleted> mInit is NOT Completed");
  EXPECT_EQ(obj, nullptr);

  GenShmSyncInfo mk = genShmUIdTestSyncInfo(seg, a1, uTrue, 12, nullptr);
  ASSERT_EQ(TestShmUId::sInitObj(&obj, &mk), uTrue);
  std::unique_ptr<TestShmUId> c(obj);
  obj = nullptr;
  si.mTblId = 13;
  EXPECT_EQ(TestShmUId::sInitObj(&obj, &si), uFalse);
  EXPECT_STREQ(errorData.string, "<mChkInitCompleted> Inputed tblId(13) is invalid.(MyID:12)");
  si.mTblId = 0xFFFFFFFF;  // any table
  ASSERT_EQ(TestShmUId::sInitObj(&obj, &si), uTrue);
  delete obj;
  obj = nullptr;

  // A segment smaller than the table its head describes is refused.
  si.mShmSize = segmentSize() - 8;
  EXPECT_EQ(TestShmUId::sInitObj(&obj, &si), uFalse);
  EXPECT_NE(std::string(errorData.string).find("is not inside the segment"), std::string::npos);
  // The refused creation must leave the live table alone: the attach that follows still gets past
  // the completion check and fails only at the region head.
  mk.mShmSize = segmentSize() - 8;
  EXPECT_EQ(TestShmUId::sInitObj(&obj, &mk), uFalse);
  // A region head that does not match the table is refused.
  si.mShmSize = segmentSize();
  // The first region, cluster 3, begins 264 bytes into the table. Its head now claims 1000
  // elements although the region was sized for 16, so believing it would lead reads past the
  // region's end.
  reinterpret_cast<GenShmUId2Head *>(a1 + kTblOffset + 264)->mMaxEleNum = 1000;
  EXPECT_EQ(TestShmUId::sInitObj(&obj, &si), uFalse);
  EXPECT_STREQ(errorData.string, "<mChgNtfyUser> UId[vc=3] fail.\n");
  EXPECT_EQ(TestShmUId::sInitObj(&obj, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "<sInitObj> : Input parameter syncInto is NULL");
}

TEST_F(GenShmUIdTest, ChildWritesThroughItsOwnAttachmentWhileTheParentReads) {
  ShmSegment seg(segmentSize());
  char *mine = seg.attach();
  TestShmUId *obj = nullptr;
  GenShmSyncInfo si = genShmUIdTestSyncInfo(seg, mine, uTrue, 12, nullptr);
  ASSERT_EQ(TestShmUId::sInitObj(&obj, &si), uTrue);
  std::unique_ptr<TestShmUId> t(obj);
  int shmId = seg.id();
  key_t key = seg.key();
  // The child is given only the segment id and key and maps the segment again, instead of using
  // the attachment it inherits. Exit codes 1 to 3 tell which step failed.
  pid_t child = qtest::startChild([shmId, key] {
    void *addr = shmat(shmId, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1)) return 1;
    // No cluster list, capacity or table size is filled in: an attaching front does without them,
    // since the head in the segment already describes the table.
    GenShmSyncInfo csi = {};
    csi.mMaxRetryCnt = 100;
    csi.mShmPtr = addr;
    csi.mShmKey = key;
    csi.mShmSize = segmentSize();
    csi.mTblOffset = kTblOffset;
    csi.mTblId = 12;
    csi.mShmAddTblFn = genShmUIdTestAddTbl;
    TestShmUId *ct = nullptr;
    if (TestShmUId::sInitObj(&ct, &csi) != uTrue) return 2;
    for (int i = 0; i < 10; ++i) {
      Rec r = genShmUIdTestRec(100 + i, "child");
      if (ct->mISet(3, i + 1, &r, nullptr, uFalse) != uTrue) return 3;
    }
    return 0;
  });
  // Read while the child writes; every record seen is whole.
  int seen = 0;
  // The child stores 100 + i under id i + 1, hence 99 + uid. It writes each id once, so a record
  // found in use is not changed again while it is read here. The loop ends when all ten are seen
  // or after 20000 naps of 100 microseconds, which is at least 2 seconds.
  for (int spins = 0; spins < 20000 && seen < 10; ++spins) {
    seen = 0;
    for (int32_t uid = 1; uid <= 10; ++uid) {
      Rec *p = nullptr;
      if (t->mFind(3, uid, &p, nullptr) == uTrue) {
        EXPECT_EQ(p->a, 99 + uid);
        ++seen;
      }
    }
    struct timespec ts = {0, 100 * 1000};
    nanosleep(&ts, nullptr);
  }
  auto r = qtest::waitChild(child, 10000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(seen, 10);
  EXPECT_EQ(t->mGetHoldEleNum(3), 10u);
}

TEST_F(GenShmUIdTest, ChildDyingWithTheLockDoesNotHangTheParent) {
  ShmSegment seg(segmentSize());
  char *mine = seg.attach();
  TestShmUId *obj = nullptr;
  GenShmSyncInfo si = genShmUIdTestSyncInfo(seg, mine, uTrue, 12, nullptr);
  ASSERT_EQ(TestShmUId::sInitObj(&obj, &si), uTrue);
  std::unique_ptr<TestShmUId> t(obj);
  // A forked child keeps its parent's shared-memory attachments, so it can use t directly and its
  // writes reach the same segment.
  auto died = qtest::runInChild([&t] {
    if (t->mMutexLock(5) != uTrue) return 1;
    // mShmVC[1] is cluster 5, the second in the list. Slot 0 is marked without raising mHoldNum,
    // as if the writer had died between the two steps.
    t->mShmVC[1]->eleAt(0)->mIsUsed = uTrue;  // a change cut short: not counted
    return 0;                                 // ends holding the lock
  });
  ASSERT_TRUE(died.exited);
  ASSERT_EQ(died.exitCode, 0);
  // The next writer gets the lock (in a child with a time limit, in case it would hang).
  auto next = qtest::runInChild(
      [&t] {
        int32_t id;
        Rec r = genShmUIdTestRec(2, "after");
        return t->mSet(5, &id, &r, nullptr) != nullptr ? 0 : 1;
      },
      5000);
  ASSERT_FALSE(next.timedOut);
  EXPECT_EQ(next.exitCode, 0);
  int32_t id;
  Rec r = genShmUIdTestRec(2, "after");
  // The dead child marked slot 0, so the second child took slot 1 and this set takes slot 2. Only
  // the last two were counted. Taking over the lock raises mNeedRebuild, but the sets leave the
  // recount to mRebuild, which brings the count from 2 to 3.
  ASSERT_NE(t->mSet(5, &id, &r, nullptr), nullptr);
  GenShmUId2Head *head = t->mShmVC[1]->mHead;
  EXPECT_EQ(head->mNeedRebuild, uTrue);  // asks for a recount
  ASSERT_EQ(t->mRebuild(5), uTrue);
  EXPECT_EQ(head->mNeedRebuild, uFalse);
  EXPECT_EQ(head->mHoldNum, 3u);  // the element the dead writer took counts again
}

}  // namespace
