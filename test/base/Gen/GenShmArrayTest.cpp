/*
 * Lays out tables of fixed-size records in heap and shared memory, and checks both the bytes
 * written there and the calls that store, find, walk, free and print records. A table is a head,
 * then one 8-byte offset for each id, then the elements. The head keeps the counters, the
 * iteration position and the lock, so users of the same region share them, and it must be laid out
 * before other calls. Forked children and a second attachment play the part of other processes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GenShmSrTestSeg.h"
#include "base/Gen/GenShmArray.h"
#include "support/ForkChild.h"

namespace {

// A host record: 152 bytes aligned to 4.
struct HostInfo {
  char name[144];
  uint32_t id = 0;
  uint32_t port = 0;
};
// A record aligned to 8.
struct Wide {
  uint64_t v;
  uint32_t w = 0;
};

GEN_SHM_ARRAY_DECLARE(HostInfoShmArray, HostInfo);
GEN_SHM_ARRAY_DECLARE(WideShmArray, Wide);

static_assert(sizeof(HostInfo) == 152, "host record");
// mIsUsed takes the first 4 bytes and a 4-aligned record follows without a gap, so mUserIdx lies
// at 4 + 152 = 156 and the next element starts 160 bytes on.
static_assert(sizeof(HostInfoShmArrayEle) == 160 && offsetof(HostInfoShmArrayEle, mObj) == 4 &&
                  offsetof(HostInfoShmArrayEle, mUserIdx) == 156,
              "element of a 4-aligned record");
// An 8-aligned record leaves 4 empty bytes after mIsUsed. The record takes 16 bytes, mUserIdx lies
// at 24, and the sum of 28 is rounded up to 32 to keep the next element aligned.
static_assert(offsetof(WideShmArrayEle, mObj) == 8 && sizeof(WideShmArrayEle) == 32,
              "element of an 8-aligned record");
// Offsets and elements follow the head in the region, so a region cast to this type needs
// mGetRequiredSize(n) bytes, not sizeof.
static_assert(sizeof(HostInfoShmArray) == 168, "the table is its head");

HostInfo host(uint32_t id) {
  HostInfo h{};
  // The braces above cleared the whole buffer, so the bytes after the name are zero and a hex dump
  // of the record is predictable.
  snprintf(h.name, sizeof(h.name), "host%u", id);
  h.id = id;
  return h;
}

uint32_t u32At(const void *region, size_t off) {
  uint32_t v = 0;
  // Copying the bytes keeps the read free of alignment and aliasing rules. The caller must leave 4
  // bytes inside the region after off.
  memcpy(&v, static_cast<const char *>(region) + off, 4);
  return v;
}
int64_t i64At(const void *region, size_t off) {
  int64_t v;
  memcpy(&v, static_cast<const char *>(region) + off, 8);
  return v;
}

class GenShmArrayTest : public srtest::ErrorText {
 protected:
  // A table of n host records laid out with the mutex in an aligned heap region.
  HostInfoShmArray *make(uint32_t n) {
    // Words of 8 bytes give the alignment. The division may drop a remainder, which the extra word
    // makes up for.
    mRegion.assign(HostInfoShmArray::mGetRequiredSize(n) / 8 + 1, 0);
    HostInfoShmArray *t = reinterpret_cast<HostInfoShmArray *>(mRegion.data());
    EXPECT_EQ(t->mInit(mRegion.size() * 8, n, 0, nullptr), uTrue) << err();
    return t;
  }
  // Holds the table's memory: a pointer from make() is good until the next assign or the end of
  // the test.
  std::vector<uint64_t> mRegion;
};

TEST_F(GenShmArrayTest, LayoutOfTwelveHostRecords) {
  // Head, 12 offsets of 8 bytes and 12 elements of 160 bytes: 168 + 96 + 1920 = 2184.
  EXPECT_EQ(HostInfoShmArray::mGetRequiredSize(12), 2184u);
  alignas(8) static char region[2184];
  HostInfoShmArray *t = reinterpret_cast<HostInfoShmArray *>(region);
  size_t used = 0;
  // One byte too few is refused, and used keeps the value it had.
  EXPECT_EQ(t->mInit(2183, 12, 7, &used), uFalse);
  EXPECT_EQ(err(), "too small assigned shm (2184)/(2183)");
  EXPECT_EQ(used, 0u);

  ASSERT_EQ(t->mInit(sizeof(region), 12, 7, &used), uTrue) << err();
  EXPECT_EQ(used, 2184u);
  // The head as another process reads it.
  EXPECT_EQ(u32At(region, 116), 152u);    // mSizeOfGenBase
  EXPECT_EQ(u32At(region, 120), 12u);     // mMaxEleNum
  EXPECT_EQ(u32At(region, 124), 0u);      // mMinEmptyId
  EXPECT_EQ(u32At(region, 128), 1u);      // mMaxEleId
  EXPECT_EQ(u32At(region, 132), 0u);      // mHoldNum
  EXPECT_EQ(u32At(region, 136), 1u);      // mIsValid
  // Offsets count from the start of the region, so they hold at any address. The offset array
  // begins behind the head at 168, the first element at 168 + 12 * 8 = 264.
  EXPECT_EQ(i64At(region, 144), 168);     // mArrayOffset
  EXPECT_EQ(i64At(region, 152), 264);     // mObjOffset
  EXPECT_EQ(u32At(region, 164), 7u);      // mUserArg
  // Without a key mInit sets up the mutex and leaves the semaphore invalid.
  EXPECT_EQ(u32At(region, 56 + 40), 1u);  // mMutex.mIsValid
  EXPECT_EQ(u32At(region, 104 + 8), 0u);  // mSem.mIsValid
  // For id 2, the offset stored at 168 + 16 = 184 is 264 + 320 = 584.
  for (int k = 0; k < 12; k++) EXPECT_EQ(i64At(region, 168 + 8 * k), 264 + 160 * k) << k;
  EXPECT_EQ(t->mShmMat.mFreeSize, 0u);

  HostInfo h = host(5);
  uint32_t idx = 99;
  ASSERT_NE(t->mSet(&h, nullptr, &idx), nullptr);
  ASSERT_EQ(idx, 0u);
  EXPECT_EQ(u32At(region, 264), 1u);            // mIsUsed of id 0
  EXPECT_EQ(u32At(region, 264 + 4 + 144), 5u);  // its record's id field
  EXPECT_STREQ(region + 264 + 4, "host5");
}

TEST_F(GenShmArrayTest, LowestFreeIdAndFullTable) {
  HostInfoShmArray *t = make(4);
  HostInfo h = host(1);
  uint32_t idx = 0;
  for (uint32_t want : {0u, 1u, 2u}) {
    ASSERT_NE(t->mSet(&h, nullptr, &idx), nullptr);
    EXPECT_EQ(idx, want);
  }
  // Freeing 1 between two used ids makes a hole, which the next mSet must take before going on to
  // id 3.
  ASSERT_EQ(t->mReset(1), uTrue);
  ASSERT_NE(t->mSet(&h, nullptr, &idx), nullptr);
  EXPECT_EQ(idx, 1u);

  // Filling the last free id by each of the three setters leaves the table full.
  struct Case {
    const char *name;
    std::function<bool()> fill;
  };
  // Each setter must end with id 3 in use. The first two are told the id, while mPreSet has to
  // find it and shows that through idx.
  std::vector<Case> cases = {
      {"mISet", [&] { return t->mISet(&h, 3, nullptr, uFalse) != nullptr; }},
      {"mPreISet", [&] { return t->mPreISet(3, nullptr, uFalse) != nullptr; }},
      {"mPreSet", [&] { return t->mPreSet(&idx, nullptr) != nullptr && idx == 3; }},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(c.fill()) << c.name << " " << err();
    // In a full table mMinEmptyId equals mMaxEleNum, one past the last id, and mSet refuses on
    // that equality.
    EXPECT_EQ(t->mMinEmptyId, 4u) << c.name;
    EXPECT_EQ(t->mMaxEleId, 4u) << c.name;
    EXPECT_EQ(t->mHoldNum, 4u) << c.name;
    EXPECT_EQ(t->mSet(&h, nullptr, &idx), nullptr) << c.name;
    EXPECT_EQ(err(), "Array is Full. mMinEmptyId(4)==mMaxEleNum(4)") << c.name;
    EXPECT_EQ(t->mPreSet(&idx, nullptr), nullptr) << c.name;
    // Frees id 3 again, so the next setter starts from the same three used ids.
    ASSERT_EQ(t->mReset(3), uTrue) << c.name;
  }
}

TEST_F(GenShmArrayTest, GivenIdsForcedOverwriteAndReset) {
  HostInfoShmArray *t = make(8);
  HostInfo a = host(1), b = host(2);
  ASSERT_NE(t->mISet(&a, 5, nullptr, uFalse), nullptr);
  // mMaxEleId is one past the highest used id, so storing at 5 gives 6, while id 0 is still the
  // lowest free one.
  EXPECT_EQ(t->mMaxEleId, 6u);
  EXPECT_EQ(t->mMinEmptyId, 0u);
  EXPECT_EQ(t->mISet(&b, 5, nullptr, uFalse), nullptr);
  EXPECT_EQ(err(), "Already Used idx(5)");
  // The last argument forces the overwrite. The id was counted before, so mHoldNum stays 1.
  HostInfo *rec = t->mISet(&b, 5, nullptr, uTrue);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->id, 2u);
  EXPECT_EQ(t->mHoldNum, 1u);
  // A table of 8 has ids 0 to 7, so 8 is the first one outside.
  EXPECT_EQ(t->mISet(&a, 8, nullptr, uFalse), nullptr);
  EXPECT_EQ(err(), "Out of Range (8)/(0,8)");
  EXPECT_EQ(t->mPreISet(8, nullptr, uFalse), nullptr);
  EXPECT_EQ(t->mSet(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(err(), "Invalid NULL base ptr");
  EXPECT_EQ(t->mPreSet(nullptr, nullptr), nullptr);
  EXPECT_EQ(err(), "Invalid NULL base ptr");

  // Resetting the only used id leaves mMaxEleId where it was; the bytes stay but are not found.
  ASSERT_EQ(t->mReset(5), uTrue);
  EXPECT_EQ(t->mMaxEleId, 6u);
  EXPECT_EQ(t->mHoldNum, 0u);
  EXPECT_EQ(rec->id, 2u);
  HostInfo *found = nullptr;
  EXPECT_EQ(t->mFind(5, &found, nullptr), uFalse);
  EXPECT_EQ(err(), "mArray[5] is not used");
  EXPECT_EQ(t->mReset(5), uFalse);
  EXPECT_EQ(err(), "mArray[5] is not used");
  EXPECT_EQ(t->mReset(8), uFalse);
  EXPECT_EQ(err(), "Out of range idx(8)/(8)");
  EXPECT_EQ(t->mFind(8, &found, nullptr), uFalse);
  EXPECT_EQ(err(), "out of boundary (8)/(8)");
  EXPECT_EQ(t->mFind(0, nullptr, nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmArray::mFind()");

  // With ids 2 and 6 used, freeing 6 brings mMaxEleId down to 3.
  ASSERT_NE(t->mISet(&a, 2, nullptr, uFalse), nullptr);
  ASSERT_NE(t->mISet(&a, 6, nullptr, uFalse), nullptr);
  ASSERT_EQ(t->mReset(6), uTrue);
  EXPECT_EQ(t->mMaxEleId, 3u);
}

TEST_F(GenShmArrayTest, IterationAndClean) {
  HostInfoShmArray *t = make(6);
  HostInfo *rec = nullptr;
  uint32_t idx = 0;
  // An empty table has mMaxEleId 1, not 0, so a walk still has to look at whether id 0 is used.
  EXPECT_EQ(t->mMaxEleId, 1u);
  EXPECT_EQ(t->mNext(&rec, &idx, nullptr), uFalse);
  for (uint32_t k : {1u, 3u, 4u}) {
    HostInfo h = host(k);
    ASSERT_NE(t->mISet(&h, k, nullptr, uFalse), nullptr);
  }
  t->mRewind();
  std::vector<uint32_t> seen;
  while (t->mNext(&rec, &idx, nullptr)) {
    EXPECT_EQ(rec->id, idx);
    seen.push_back(idx);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 3, 4}));
  EXPECT_EQ(t->mNext(nullptr, &idx, nullptr), uFalse);

  // A walk may start at a free id: from 2 the next used one is 3, and the position then rests at
  // 4.
  t->mRewind(2);
  ASSERT_EQ(t->mNext(&rec, &idx, nullptr), uTrue);
  EXPECT_EQ(idx, 3u);
  t->mRewind(6);  // past the end: the position stays
  EXPECT_EQ(t->mRewindIdx, 4u);

  t->mRewind();
  HostInfoShmArrayEle *ele = nullptr;
  int all = 0;
  // The overload that hands out elements visits free ids too, 6 visits for 3 records, so the
  // caller must check mIsUsed.
  while (t->mNext(&ele, &idx)) {
    EXPECT_EQ(ele->mIsUsed, (idx == 1 || idx == 3 || idx == 4) ? uTrue : uFalse);
    all++;
  }
  EXPECT_EQ(all, 6);

  // mClean resets the counters and records but not the position, so a new walk needs its own
  // mRewind.
  t->mRewind(2);
  t->mClean();
  EXPECT_EQ(t->mRewindIdx, 2u);
  EXPECT_EQ(t->mHoldNum, 0u);
  EXPECT_EQ(t->mMaxEleId, 1u);
  EXPECT_EQ(t->mMinEmptyId, 0u);
  t->mRewind();
  EXPECT_EQ(t->mNext(&ele, &idx), uTrue);
  EXPECT_EQ(ele->mObj.id, 0u);  // cleared, not only freed
}

TEST_F(GenShmArrayTest, Printers) {
  HostInfoShmArray *t = make(3);
  HostInfo h = host(9);
  uint32_t idx = 0;
  ASSERT_NE(t->mSet(&h, nullptr, &idx), nullptr);
  ASSERT_NE(t->mISet(&h, 2, nullptr, uFalse), nullptr);

  char buff[4096];
  // Ids 0 and 2 are used, hence the lowest free id 1, mMaxEleId 3 and two held. The size is that
  // of the head alone.
  ASSERT_GT(t->mPrint(buff, sizeof(buff), 0), 0u) << err();
  EXPECT_EQ(std::string(buff),
            "<HostInfoShmArray> Size[168]\n"
            "     mSizeOfGenBase = 0x98(152)\n"
            "     mMaxEleNum = 0x3(3)\n"
            "     mMinEmptyId = 0x1(1)\n"
            "     mMaxEleId = 0x3(3)\n"
            "     mHoldNum = 0x2(2)\n"
            "     mIsValid = uTrue\n"
            "     mArrayOffset = 0xA8(168)\n"
            "     mRewindIdx = 0x0(0)\n"
            "     mUserArg = 0x0(0)\n");
  EXPECT_EQ(t->mPrint(nullptr, 10, 0), 0u);
  EXPECT_EQ(err(), "<HostInfoShmArray::mPrint> buff is NULL");
  // Clears the last text, so the check below can only pass on a text set by the next call.
  genErrorSet("%s", "");
  // A buffer that is too small gives 0, and the error names the field that did not fit.
  EXPECT_EQ(t->mPrint(buff, 100, 0), 0u);
  EXPECT_EQ(err(), "<mPrint> Exceed buffLen(100) at mMinEmptyId");

  HostInfo *rec = nullptr;
  HostInfoShmArrayEle *ele = nullptr;
  t->mRewind();
  ASSERT_EQ(t->mNext(&ele, &idx), uTrue);
  ASSERT_GT(ele->mPrint(buff, sizeof(buff), 1), 0u);
  std::string s(buff);
  // With position 0, rfind can match only at the start of the text. The bytes 686f7374 39 spell
  // host9.
  EXPECT_EQ(s.rfind("     <HostInfoShmArrayEle> Size[160]\n          mIsUsed = uTrue\n"
                    "          (HostInfo)mObj Hex Dump Size =  152\n686f7374 39",
                    0),
            0u)
      << s;
  EXPECT_NE(s.find("\n          mUserIdx = 0x0(0)\n"), std::string::npos) << s;

  ASSERT_EQ(t->mFind(2, &rec, nullptr), uTrue);
  // Without a buffer the list goes into the error text, as id and address of each used record. ele
  // still points at id 0 from the walk, and its record starts 4 bytes in.
  t->mPrint();
  char want[128];
  snprintf(want, sizeof(want), "[0,%p][2,%p]",
           static_cast<void *>(reinterpret_cast<char *>(ele) + 4), static_cast<void *>(rec));
  EXPECT_EQ(err(), want);
}

TEST_F(GenShmArrayTest, PrintListStopsBelowTheTextLimit) {
  HostInfoShmArray *t = make(200);
  HostInfo h = host(1);
  for (int i = 0; i < 200; i++) ASSERT_NE(t->mSet(&h, nullptr, nullptr), nullptr);
  t->mPrint();
  std::string s = err();
  // All 200 entries do not fit. The list must end on a whole entry, hence the closing bracket, and
  // within 40 characters of the limit, so it does not stop too early.
  EXPECT_LT(s.size(), 1021u);
  EXPECT_EQ(s.back(), ']');
  EXPECT_GT(s.size(), 1021u - 40);
}

// A head laid out without a lock has none to take: changes are refused instead of operating
// on a semaphore set that was never opened.
TEST_F(GenShmArrayTest, ChangesNeedALock) {
  // 168 + 2 * 8 + 2 * 160 = 504 divides by 8 exactly, so no extra word is needed here.
  mRegion.assign(HostInfoShmArray::mGetRequiredSize(2) / 8, 0);
  HostInfoShmArray *t = reinterpret_cast<HostInfoShmArray *>(mRegion.data());
  ASSERT_EQ(t->mInitBase(mRegion.size() * 8, 2, 0, nullptr), uTrue);
  EXPECT_EQ(t->mIsValid, uFalse);
  HostInfo h = host(1);
  EXPECT_EQ(t->mSet(&h, nullptr, nullptr), nullptr);
  EXPECT_EQ(err(), "mSem.mLock(0) Fail. err(Invalid argument)");
  EXPECT_EQ(t->mHoldNum, 0u);
  // Constructing the table on the head sets the mutex up.
  new (t) HostInfoShmArray();
  EXPECT_EQ(t->mIsValid, uTrue);
  // The constructor keeps what the head already holds: the capacity of 2 is still there after the
  // placement new.
  EXPECT_EQ(t->mMaxEleNum, 2u);
  EXPECT_NE(t->mSet(&h, nullptr, nullptr), nullptr) << err();
}

// One table seen at two addresses of this process and from a forked child, under each lock.
class GenShmArrayShared : public srtest::ErrorText, public ::testing::WithParamInterface<bool> {};

TEST_P(GenShmArrayShared, TwoAttachmentsAndAChild) {
  const bool useSem = GetParam();
  srtest::Segment seg(HostInfoShmArray::mGetRequiredSize(10));
  ASSERT_TRUE(seg.ok());
  srtest::LockSet set;
  ASSERT_TRUE(set.ok());
  HostInfoShmArray *a = static_cast<HostInfoShmArray *>(seg.a());
  HostInfoShmArray *b = static_cast<HostInfoShmArray *>(seg.b());
  key_t semKey = set.key();
  // Passing a key picks the semaphore, leaving it out picks the mutex. The choice lies in the
  // head, so b sees it without an init of its own.
  if (useSem) {
    ASSERT_EQ(a->mInit(&semKey, HostInfoShmArray::mGetRequiredSize(10), 10, 0, nullptr), uTrue)
        << err();
    EXPECT_EQ(b->mSem.mIsValid, uTrue);
    EXPECT_EQ(b->mMutex.mIsValid, uFalse);
  } else {
    ASSERT_EQ(a->mInit(HostInfoShmArray::mGetRequiredSize(10), 10, 0, nullptr), uTrue) << err();
  }
  HostInfo h = host(42);
  uint32_t idx = 0;
  ASSERT_NE(a->mSet(&h, nullptr, &idx), nullptr);
  HostInfo *rec = nullptr;
  ASSERT_EQ(b->mFind(idx, &rec, nullptr), uTrue);
  EXPECT_EQ(rec->id, 42u);
  // Id 0 is the first element, behind the head of 168 bytes and 10 offsets of 8, and its record
  // starts 4 bytes in.
  EXPECT_EQ(reinterpret_cast<char *>(rec) - static_cast<char *>(seg.b()), 168 + 80 + 4);

  // The child inherits the attachment over the fork, so b is good there too. Id 0 is taken, so it
  // must get id 1.
  auto r = qtest::runInChild([b] {
    HostInfo c = host(43);
    uint32_t i = 0;
    return (b->mSet(&c, nullptr, &i) != nullptr && i == 1) ? 0 : 1;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0) << err();
  ASSERT_EQ(a->mFind(1, &rec, nullptr), uTrue);
  EXPECT_EQ(rec->id, 43u);
  EXPECT_EQ(a->mHoldNum, 2u);
  if (useSem) {
    // A value of 1 means the semaphore is free: parent and child both gave back what they took.
    EXPECT_EQ(semctl(set.id(), 0, GETVAL), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Locks, GenShmArrayShared, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? "Semaphore" : "Mutex";
                         });

// The iteration position lies in the segment: another process may read (find) while one
// iterates, but a second iteration would move the first one's position.
TEST_F(GenShmArrayTest, ASecondProcessReadsWhileOneIterates) {
  srtest::Segment seg(HostInfoShmArray::mGetRequiredSize(5));
  ASSERT_TRUE(seg.ok());
  HostInfoShmArray *a = static_cast<HostInfoShmArray *>(seg.a());
  ASSERT_EQ(a->mInit(HostInfoShmArray::mGetRequiredSize(5), 5, 0, nullptr), uTrue);
  for (uint32_t k = 0; k < 5; k++) {
    HostInfo h = host(k);
    ASSERT_NE(a->mISet(&h, k, nullptr, uFalse), nullptr);
  }
  a->mRewind();
  HostInfo *rec = nullptr;
  uint32_t idx = 0;
  ASSERT_EQ(a->mNext(&rec, &idx, nullptr), uTrue);
  ASSERT_EQ(idx, 0u);
  HostInfoShmArray *b = static_cast<HostInfoShmArray *>(seg.b());
  // The exit codes tell the failures apart: 1 for a missing or wrong record, 2 for a moved
  // position. The position is 1 because the parent was already given id 0.
  auto r = qtest::runInChild([b] {
    for (uint32_t k = 0; k < 5; k++) {
      HostInfo *p = nullptr;
      if (!b->mFind(k, &p, nullptr) || p->id != k) return 1;
    }
    return b->mRewindIdx == 1 ? 0 : 2;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  std::vector<uint32_t> rest;
  while (a->mNext(&rec, &idx, nullptr)) rest.push_back(idx);
  EXPECT_EQ(rest, (std::vector<uint32_t>{1, 2, 3, 4}));

  a->mRewind();
  ASSERT_EQ(a->mNext(&rec, &idx, nullptr), uTrue);
  r = qtest::runInChild([b] {
    b->mRewind(3);
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(a->mNext(&rec, &idx, nullptr), uTrue);
  // Without the child's rewind the parent would get id 1 here.
  EXPECT_EQ(idx, 3u);
}

// A process that died holding the table's mutex does not block the table.
TEST_F(GenShmArrayTest, MutexOfADeadHolder) {
  srtest::Segment seg(HostInfoShmArray::mGetRequiredSize(2));
  ASSERT_TRUE(seg.ok());
  HostInfoShmArray *a = static_cast<HostInfoShmArray *>(seg.a());
  ASSERT_EQ(a->mInit(HostInfoShmArray::mGetRequiredSize(2), 2, 0, nullptr), uTrue);
  // The child exits without unlocking, which leaves the mutex taken in the shared memory.
  auto r = qtest::runInChild([a] { return a->mMutex.mLock() == uTrue ? 0 : 1; });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  HostInfo h = host(1);
  // Run in a child with a time limit, a table that blocks gives a failed check instead of a test
  // run that hangs.
  auto r2 =
      qtest::runInChild([a, &h] { return a->mSet(&h, nullptr, nullptr) != nullptr ? 0 : 1; }, 5000);
  EXPECT_FALSE(r2.timedOut);
  EXPECT_EQ(r2.exitCode, 0);
}

}  // namespace
