/*
 * Tests a table that hands out int32_t ids and keeps a GenUInt under each. An id is the table's
 * first id plus a slot index, and stored elements keep their addresses when the table grows.
 * Automatic ids come from a round-robin search; a caller may also choose the id, which can force
 * growth up to that slot. The tests share a notice list, a count of user-pointer calls and
 * errorData, so SetUp() clears them first. Failure tests limit the nothrow allocations and then
 * check that the table is unchanged and can still grow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "GenTestAlloc.h"
#include "base/Gen/GenUId.h"

namespace {

// One growth notice; newNum is read from the table during the call, which shows that the new
// capacity is already in place by then.
struct Notice {
  void *table;
  int32_t oldNum;
  uint32_t newNum;
};
std::vector<Notice> gGenUIdTestNotices;

// The table arrives as void *, so this callback may be given only to a GenUIntUId.
void genUIdTestGrowNotify(void *table, int32_t oldNum) {
  gGenUIdTestNotices.push_back({table, oldNum, static_cast<GenUIntUId *>(table)->mMaxBucketNum});
}

// Gives every new entry a user pointer naming its slot, and counts the calls.
int gGenUIdTestUserPtrCalls = 0;
void genUIdTestUserPtrNew(void *entry, void *table) {
  auto *e = static_cast<GenUIntUIdEntry *>(entry);
  EXPECT_NE(table, nullptr);
  // The pointer is only a number to compare and must not be dereferenced. It is built from the
  // slot index, not the id: in a table starting at 10, id 14 is slot 4 and gets 1004.
  e->mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(e->mEntryId + 1000));
  gGenUIdTestUserPtrCalls++;
}

class GenUIdTest : public ::testing::Test {
 protected:
  // The notice list and the counter outlive a test, so they must be emptied before the next table
  // is built.
  void SetUp() override {
    gGenUIdTestNotices.clear();
    gGenUIdTestUserPtrCalls = 0;
    genErrorSet("%s", "");
  }
  // The allocation budget is program-wide; lifting it here keeps a limit from reaching the next
  // test.
  void TearDown() override { gentest::allocNormal(); }

  // Takes the next automatic id, failing the test when none comes.
  static int32_t take(GenUIntUId &t, uint32_t val = 0) {
    // Comes back unchanged if mSet() fails, since EXPECT does not stop the function; no test here
    // uses -999 as an id.
    int32_t uid = -999;
    GenUInt v(val);
    EXPECT_NE(t.mSet(&uid, &v, nullptr), nullptr) << errorData.string;
    return uid;
  }
};

}  // namespace

TEST_F(GenUIdTest, ConstructionDefaults) {
  // A capacity of 0 and a negative grow number both become 128. mLastBucket starts at the last
  // slot, so the first search begins at slot 0.
  GenUIntUId t(0, 0, "lbl", -1);
  ASSERT_EQ(t.mIsValid, uTrue);
  EXPECT_EQ(t.mMaxBucketNum, 128u);
  EXPECT_EQ(t.mGrowNum, 128u);
  EXPECT_EQ(t.mMaxBucketIndex, 127);
  EXPECT_EQ(t.mLastBucket, 127u);
  EXPECT_STREQ(t.mLable, "lbl");
  // a negative grow number is a fixed step of the first capacity, not doubling
  for (int i = 0; i < 257; i++) take(t);
  // 128 entries, then 256, and the 257th takes the table to 384; doubling would have given 512.
  EXPECT_EQ(t.mMaxBucketNum, 384u);

  std::string longLabel(400, 'L');
  GenUIntUId u(5, 3, longLabel.c_str(), 0);
  // A label is cut to 255 characters, and a null label becomes an empty one.
  EXPECT_EQ(strlen(u.mLable), 255u);
  GenUIntUId v(5, 3, nullptr, 0);
  EXPECT_STREQ(v.mLable, "");
}

TEST_F(GenUIdTest, RoundRobinIdsAndWrapAround) {
  GenUIntUId t(1, 8, "rr", 0);
  EXPECT_EQ(take(t), 1);
  EXPECT_EQ(take(t), 2);
  ASSERT_EQ(t.mReset(1), uTrue);
  // the freed id waits until the search has gone round
  std::vector<int32_t> ids;
  for (int i = 0; i < 7; i++) ids.push_back(take(t));
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 1}));
  EXPECT_EQ(t.mGetHoldEntryNum(), 8u);
  int32_t uid = -1;
  GenUInt v(0);
  EXPECT_EQ(t.mSet(&uid, &v, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (8)/(8)");
  // ids after a wrap go on from the last one handed out
  t.mReset(5);
  t.mReset(2);
  // The last id handed out was 1, so the search goes on at 2 and reaches 5 afterwards, although 5
  // was freed first.
  EXPECT_EQ(take(t), 2);
  EXPECT_EQ(take(t), 5);
}

TEST_F(GenUIdTest, FullTableGrowsAndNotifies) {
  // A grow number of 0 keeps the capacity as it is: the fifth id is refused and no notice is sent.
  GenUIntUId fixed(10, 4, "fixed", 0, nullptr, nullptr, genUIdTestGrowNotify);
  for (int i = 0; i < 4; i++) take(fixed);
  int32_t uid = -1;
  GenUInt v(5);
  EXPECT_EQ(fixed.mSet(&uid, &v, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (4)/(4)");
  EXPECT_TRUE(gGenUIdTestNotices.empty());

  GenUIntUId t(10, 4, "grow", 2, genUIdTestUserPtrNew, nullptr, genUIdTestGrowNotify);
  // The callback runs for the entries the constructor makes as well; the two added by the growth
  // below bring the count to 6.
  EXPECT_EQ(gGenUIdTestUserPtrCalls, 4);
  for (int i = 0; i < 4; i++) take(t);
  void *uptr = nullptr;
  // Slots 0 to 3 hold ids 10 to 13, so this call grows the table by 2 and returns id 14 from slot
  // 4.
  GenUInt *stored = t.mSet(&uid, &v, &uptr);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(uid, 14);
  EXPECT_EQ(stored->mVal, 5u);
  EXPECT_EQ(uptr, reinterpret_cast<void *>(1004));  // prepared for the new entry
  EXPECT_EQ(t.mMaxBucketNum, 6u);
  EXPECT_EQ(t.mMaxBucketIndex, 15);
  EXPECT_EQ(gGenUIdTestUserPtrCalls, 6);
  ASSERT_EQ(gGenUIdTestNotices.size(), 1u);
  EXPECT_EQ(gGenUIdTestNotices[0].table, &t);
  EXPECT_EQ(gGenUIdTestNotices[0].oldNum, 4);
  EXPECT_EQ(gGenUIdTestNotices[0].newNum, 6u);

  // mGrowBucket grows silently
  EXPECT_EQ(t.mGrowBucket(), uTrue);
  EXPECT_EQ(t.mMaxBucketNum, 8u);
  EXPECT_EQ(gGenUIdTestNotices.size(), 1u);
}

TEST_F(GenUIdTest, ElementAddressesSurviveGrowth) {
  GenUIntUId t(0, 2, "addr", 1);
  int32_t uid = -1;
  GenUInt v(42);
  GenUInt *first = t.mSet(&uid, &v, nullptr);
  // With a step of 1 these calls grow the table 19 times, from 2 to 21. A caller may keep the
  // pointer from mSet() through all of it.
  for (int i = 0; i < 20; i++) take(t, 7);
  GenUInt *found = nullptr;
  ASSERT_EQ(t.mFind(uid, &found, nullptr), uTrue);
  EXPECT_EQ(found, first);
  EXPECT_EQ(found->mVal, 42u);
}

TEST_F(GenUIdTest, GetNextEntryIdOnlyLooks) {
  GenUIntUId t(0, 8, "next", 0);
  int32_t a = -1, b = -1;
  ASSERT_EQ(t.mGetNextEntryId(&a), uTrue);
  ASSERT_EQ(t.mGetNextEntryId(&b), uTrue);
  // Asking twice gives two ids because each call moves the search on, even though neither id
  // becomes used.
  EXPECT_NE(a, b);
  EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
  EXPECT_EQ(t.mIsUsed(a), uFalse);
  // the two-step way: learn the id, then store at it
  GenUInt v(9);
  EXPECT_NE(t.mSet(b, &v, nullptr), nullptr);
  EXPECT_EQ(t.mIsUsed(b), uTrue);
  EXPECT_EQ(t.mGetNextEntryId(nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL input for GenUId::mGetNextEntryId()");
}

TEST_F(GenUIdTest, PreSetFillsInPlace) {
  GenUIntUId t(3, 4, "pre", 0, genUIdTestUserPtrNew);
  int32_t uid = -1;
  GenUInt *slot = nullptr;
  GenUIntUIdEntry *entry = nullptr;
  void *uptr = nullptr;
  // Takes the id and returns its storage without copying a value. The entry already counts as
  // used, so the caller fills it through slot and calls nothing more.
  ASSERT_EQ(t.mPreSet(&uid, &slot, &entry, &uptr), uTrue);
  EXPECT_EQ(uid, 3);
  EXPECT_EQ(slot, &entry->mBase);
  EXPECT_EQ(uptr, reinterpret_cast<void *>(1000));
  slot->mVal = 77;
  GenUInt *found = nullptr;
  ASSERT_EQ(t.mFind(3, &found, nullptr), uTrue);
  EXPECT_EQ(found->mVal, 77u);
  EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
}

TEST_F(GenUIdTest, ISetGrowsExactlyToTheId) {
  GenUIntUId t(0, 4, "iset", 3, nullptr, nullptr, genUIdTestGrowNotify);
  GenUInt v(1);
  GenUIntUIdEntry *entry = nullptr;
  ASSERT_EQ(t.mISet(13, &v, &entry, nullptr, uFalse), uTrue);  // 10 beyond the last id
  // Growth stops at the requested id: 14 slots for ids 0 to 13. Whole steps of 3 would have ended
  // at 16.
  EXPECT_EQ(t.mMaxBucketNum, 14u);
  EXPECT_EQ(t.mMaxBucketIndex, 13);
  EXPECT_EQ(t.mGrowNum, 3u);
  EXPECT_EQ(entry->mEntryId, 13u);
  for (int32_t id = 4; id < 13; id++) EXPECT_EQ(t.mIsUsed(id), uFalse) << id;
  ASSERT_EQ(gGenUIdTestNotices.size(), 1u);
  EXPECT_EQ(gGenUIdTestNotices[0].oldNum, 4);
  EXPECT_EQ(t.mLastBucket, 3u);  // set by id: the round robin is untouched

  GenUIntUId fixed(0, 4, "fixed", 0);
  EXPECT_EQ(fixed.mISet(13, &v, nullptr, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range uid(13), max(3) min(0)");
}

TEST_F(GenUIdTest, ISetOnAnIdInUse) {
  GenUIntUId t(0, 4, "used", 0);
  GenUInt a(1), b(2);
  ASSERT_EQ(t.mISet(2, &a, nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(t.mISet(2, &b, nullptr, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "Already Used uid(2)");
  // The last argument permits replacing a used id. The entry was counted already, so the held
  // number stays at 1.
  ASSERT_EQ(t.mISet(2, &b, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
  GenUInt *p = nullptr;
  // With replacement allowed, mPreISet() returns the existing storage with its old value still in
  // it, so a caller that fills only part of it keeps the rest.
  ASSERT_EQ(t.mPreISet(2, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(p->mVal, 2u);
  EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
}

TEST_F(GenUIdTest, FailureTexts) {
  GenUIntUId t(10, 4, "err", 0);
  GenUInt v(1);
  GenUInt *p = nullptr;
  int32_t uid = -1;
  // Id 11 is the only one in use among 10 to 13. The cases below rely on that, and as each of them
  // fails, none changes it for the next.
  t.mSet(11, &v, nullptr);
  // The texts differ in which number they print: mSet(), mISet() and mModify() report an id that
  // is out of range as a slot index, so 14 shows as 4 and 7 as -3, while mReset(), mFind() and
  // mIsUsed() print the id itself.
  struct {
    std::function<bool()> call;
    const char *text;
  } cases[] = {
      {[&] { return t.mSet(&uid, nullptr, nullptr) != nullptr; },
       "Invalid NULL Input for GenUId::mSet()"},
      {[&] { return t.mPreSet(&uid, nullptr, nullptr, nullptr); },
       "Invalid NULL Input for GenUId::mPreSet()"},
      {[&] { return t.mSet(9, &v, nullptr) != nullptr; }, "too small uid(9)/min(10)"},
      {[&] { return t.mSet(14, &v, nullptr) != nullptr; }, "Out of Range uid(4)"},
      {[&] { return t.mSet(11, &v, nullptr) != nullptr; }, "mEntry[11] is Already used"},
      {[&] { return t.mISet(1, nullptr, nullptr, nullptr, uFalse); },
       "Invalid NULL Input for GenUId::mISet()"},
      {[&] { return t.mPreISet(1, nullptr, nullptr, nullptr, uFalse); },
       "Invalid NULL Input for GenUId::mPreISet()"},
      {[&] { return t.mISet(7, &v, nullptr, nullptr, uFalse); }, "Out of Range uid(-3)"},
      {[&] { return t.mReset(14); }, "Out of Range uid(14)"},
      {[&] { return t.mReset(12); }, "Not Used"},
      {[&] { return t.mModify(11, nullptr, nullptr); }, "Invalid NULL Input for GenUId::mModify()"},
      {[&] { return t.mModify(9, &v, nullptr); }, "too small uid(9)/min(10)"},
      {[&] { return t.mModify(20, &v, nullptr); }, "Out of Range uid(10)"},
      {[&] { return t.mModify(12, &v, nullptr); }, "Not Used"},
      {[&] { return t.mFind(11, nullptr, nullptr); }, "Invalid NULL Input for GenUId::mFind()"},
      {[&] { return t.mFind(9, &p, nullptr); }, "Out of Range uid(9)/(10,13)"},
      {[&] { return t.mFind(12, &p, nullptr); }, "entry(12) is Not Used"},
      {[&] { return t.mFindEntry(0, nullptr); }, "Invalid NULL Input for GenUId::mFindEntry()"},
      {[&] {
         // mFindEntry() takes a slot index, so with four slots 4 is the first value out of range,
         // whatever the first id is.
         GenUIntUIdEntry *e;
         return t.mFindEntry(4, &e);
       },
       "Out of Range uid(4)"},
      {[&] { return t.mIsUsed(99); }, "Out of Range uid(99)"},
  };
  for (const auto &c : cases) {
    // Replaces the previous text, so a call that sets none cannot pass on what an earlier case
    // left.
    genErrorSet("%s", "before");
    EXPECT_FALSE(c.call()) << c.text;
    EXPECT_STREQ(errorData.string, c.text);
  }
  EXPECT_EQ(t.mGetHoldEntryNum(), 1u);
  // a success leaves the last failure text in place
  EXPECT_EQ(t.mFind(11, &p, nullptr), uTrue);
  EXPECT_STREQ(errorData.string, "Out of Range uid(99)");
}

TEST_F(GenUIdTest, ResetKeepsBytesAndUserPointer) {
  GenUIntUId t(0, 4, "reset", 0, genUIdTestUserPtrNew);
  GenUInt v(55), w(66);
  void *uptr = nullptr;
  ASSERT_NE(t.mSet(2, &v, &uptr), nullptr);
  ASSERT_EQ(t.mReset(2), uTrue);
  GenUIntUIdEntry *e = nullptr;
  // mFindEntry() also returns unused entries, which mFind() refuses. That is how the bytes left
  // behind by the reset can be seen.
  ASSERT_EQ(t.mFindEntry(2, &e), uTrue);
  EXPECT_EQ(e->mBase.mVal, 55u);
  EXPECT_EQ(e->mIsUsed, uFalse);
  GenUInt *p = nullptr;
  EXPECT_EQ(t.mFind(2, &p, nullptr), uFalse);
  void *again = nullptr;
  ASSERT_EQ(t.mISet(2, &w, nullptr, &again, uFalse), uTrue);
  // The user pointer belongs to the entry, not to one use of its id, so what was prepared for a
  // slot serves its next user too.
  EXPECT_EQ(again, uptr);
  EXPECT_EQ(again, reinterpret_cast<void *>(1002));
  ASSERT_EQ(t.mModify(2, &v, nullptr), uTrue);
  ASSERT_EQ(t.mFind(2, &p, nullptr), uTrue);
  EXPECT_EQ(p->mVal, 55u);
}

TEST_F(GenUIdTest, EntryOperations) {
  GenUIntUId t(100, 4, "entry", 0);
  GenUIntUIdEntry *e = nullptr;
  ASSERT_EQ(t.mFindEntry(0, &e), uTrue);  // slot index, whatever the first id
  EXPECT_EQ(e->mEntryId, 0u);
  GenUInt v(3);
  EXPECT_EQ(e->mModify(&v, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Not Used");
  EXPECT_EQ(e->mSet(nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for name2(GenUId,Entry)::mSet()");
  ASSERT_EQ(e->mSet(&v, nullptr), uTrue);
  EXPECT_EQ(e->mSet(&v, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Already Used");
  EXPECT_EQ(t.mIsUsed(100), uTrue);
  // Setting through the entry makes the table report id 100 as used while its held count stays 0,
  // so counted use has to go through the table's own methods.
  EXPECT_EQ(t.mGetHoldEntryNum(), 0u);  // the entry's own operations leave the count alone
  EXPECT_EQ(e->mModify(nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL Input for name2(GenUId,Entry)::mModify()");
  ASSERT_EQ(e->mReset(), uTrue);
  EXPECT_EQ(e->mReset(), uFalse);
}

TEST_F(GenUIdTest, WalkAndClean) {
  GenUIntUId t(-2, 8, "walk", 0);
  GenUInt v(0);
  // Stored out of order on purpose: the walk follows the slots and so returns rising ids. Each
  // value is its id + 100, which lets the loop check that the two belong together.
  for (int32_t id : {3, -2, 1, 5}) {
    v.mVal = static_cast<uint32_t>(id + 100);
    t.mSet(id, &v, nullptr);
  }
  std::vector<int32_t> seen;
  GenUInt *p = nullptr;
  int32_t uid = -1;
  t.mRewind();
  while (t.mNext(&p, &uid, nullptr)) {
    EXPECT_EQ(p->mVal, static_cast<uint32_t>(uid + 100));
    seen.push_back(uid);
    if (uid == 1) t.mReset(1);  // freeing the id just returned does not disturb the walk
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{-2, 1, 3, 5}));

  // The walk starts at the given id itself, not behind it.
  t.mRewindKey(3);
  ASSERT_EQ(t.mNext(&p, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 3);
  t.mRewindKey(-10);  // below the first id: past the last slot
  EXPECT_EQ(t.mNext(&p, &uid, nullptr), uFalse);
  EXPECT_EQ(t.mNext(nullptr, &uid, nullptr), uFalse);

  // Ids -2, 3 and 5 are still held here, and id 5 is slot 5 - (-2) = 7.
  ASSERT_EQ(t.mClean(), uTrue);
  EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
  EXPECT_EQ(t.mCurrent, 8u);  // behind slot 7, the last one cleared
  t.mRewind();
  EXPECT_EQ(t.mNext(&p, &uid, nullptr), uFalse);

  GenUIntUId empty(0, 4, "empty", 0);
  EXPECT_EQ(empty.mClean(), uTrue);
  // With nothing held there is nothing to clear, and the cursor stays at 0.
  EXPECT_EQ(empty.mCurrent, 0u);
}

TEST_F(GenUIdTest, FailedGrowthLeavesTheTableAsItWas) {
  // Fail the k-th allocation of a growth for every k: the table must be unchanged and usable.
  for (int k = 0; k <= 3; k++) {
    GenUIntUId t(0, 2, "oom", 3, genUIdTestUserPtrNew, nullptr, genUIdTestGrowNotify);
    take(t, 1);
    take(t, 2);
    // Cleared again because the constructor has already called the callback for its two entries.
    gGenUIdTestNotices.clear();
    gGenUIdTestUserPtrCalls = 0;
    int32_t uid = -1;
    GenUInt v(3);
    {
      gentest::AllocFailScope fail(k);  // slot array, then three entries
      EXPECT_EQ(t.mSet(&uid, &v, nullptr), nullptr) << k;
    }
    EXPECT_STREQ(errorData.string, "mGrowBucket Fail");
    EXPECT_EQ(t.mMaxBucketNum, 2u);
    EXPECT_EQ(t.mMaxBucketIndex, 1);
    EXPECT_EQ(t.mGetHoldEntryNum(), 2u);
    EXPECT_EQ(uid, -1);
    EXPECT_TRUE(gGenUIdTestNotices.empty());
    // The user-pointer callback must not run for entries of a growth that fails, so it has to wait
    // until all of them exist.
    EXPECT_EQ(gGenUIdTestUserPtrCalls, 0);
    {
      gentest::AllocFailScope fail(k);
      // Id 9 needs 8 more entries, so a budget of at most 3 is too small for this growth as well.
      EXPECT_EQ(t.mISet(9, &v, nullptr, nullptr, uFalse), uFalse);
    }
    EXPECT_STREQ(errorData.string, "malloc Fail");
    EXPECT_EQ(t.mMaxBucketNum, 2u);
    {
      gentest::AllocFailScope fail(k);
      // A failed growth keeps nothing for later. With k = 3 the first try made the array and two
      // entries; had they been kept, this call would have enough.
      EXPECT_EQ(t.mGrowBucket(), uFalse);
    }
    EXPECT_EQ(t.mMaxBucketNum, 2u);
    // memory back: the same table grows and works
    EXPECT_EQ(take(t, 3), 2);
    EXPECT_EQ(t.mMaxBucketNum, 5u);
  }
}

TEST_F(GenUIdTest, IdsStayWithinThirtyTwoBits) {
  GenUIntUId t(INT32_MAX - 1, 2, "top", 4);
  ASSERT_EQ(t.mIsValid, uTrue);
  EXPECT_EQ(take(t), INT32_MAX - 1);
  EXPECT_EQ(take(t), INT32_MAX);
  int32_t uid = -1;
  GenUInt v(0);
  // INT32_MAX is taken, so a further slot would have no id that fits in int32_t. The growth is
  // refused although memory is available.
  EXPECT_EQ(t.mSet(&uid, &v, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mGrowBucket Fail");
  EXPECT_EQ(t.mMaxBucketNum, 2u);

  // The last id would be 2147483646 + 8 - 1 = 2147483653. The text shows it unwrapped, so the
  // check is made in more than 32 bits.
  GenUIntUId tooBig(INT32_MAX - 1, 8, "over", 0);
  EXPECT_EQ(tooBig.mIsValid, uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range max(2147483653) min(2147483646)");
}

TEST_F(GenUIdTest, FailedConstructionIsNotValid) {
  // The table needs five allocations, the slot array and four entries, so each of these budgets
  // ends part way. Declared after the scope object, the table is also destroyed under the limit.
  for (int k = 0; k <= 2; k++) {
    gentest::AllocFailScope fail(k);
    GenUIntUId t(0, 4, "oom", 0);
    EXPECT_EQ(t.mIsValid, uFalse) << k;
  }
  {
    gentest::AllocFailScope fail(0);
    GenUIntUId t(0, 4, "oom", 0);
    EXPECT_STREQ(errorData.string, "new name2(GenUId,Entry) * [4] Fail");
  }
  {
    // The budget covers the array and entry 0, so entry 1 is the first to fail and is the one
    // named.
    gentest::AllocFailScope fail(2);
    GenUIntUId t(0, 4, "oom", 0);
    EXPECT_STREQ(errorData.string, "mEntry[1] = new name2(GenUId,Entry)(1) Fail");
  }
}

// The entries of the next growth made ahead, a bounded number a call: the growth then makes
// none (its one allocation is the slot array), and every id stays where it was, found once
// with its value, through growths that take prepared and fresh entries alike.
TEST_F(GenUIdTest, GrowthPreparedAheadMakesNoEntryAndLosesNone) {
  GenUIntUId t(1, 10, "ahead", 4, genUIdTestUserPtrNew, nullptr, genUIdTestGrowNotify);
  std::vector<int32_t> held;
  for (int i = 0; i < 10; i++) held.push_back(take(t, static_cast<uint32_t>(100 + i)));
  // The result is the number made by this call, not the total ready, so 3, 1 and 0 add up to the
  // step of 4.
  EXPECT_EQ(t.mPrepareGrowth(3), 3u);
  EXPECT_EQ(t.mPrepareGrowth(3), 1u);  // the step is 4
  EXPECT_EQ(t.mPrepareGrowth(3), 0u);
  EXPECT_EQ(t.mMaxBucketNum, 10u);  // made, not linked in yet
  // Reset after the preparation; the count of 4 below shows that the callback runs when the
  // entries join the table.
  gGenUIdTestUserPtrCalls = 0;
  {
    gentest::AllocFailScope fail(1);  // the slot array only
    held.push_back(take(t, 110));
  }
  EXPECT_EQ(held.back(), 11);
  EXPECT_EQ(t.mMaxBucketNum, 14u);
  EXPECT_EQ(t.mMaxBucketIndex, 14);
  EXPECT_EQ(gGenUIdTestUserPtrCalls, 4);
  ASSERT_EQ(gGenUIdTestNotices.size(), 1u);
  EXPECT_EQ(gGenUIdTestNotices[0].oldNum, 10);

  // Half prepared: the growth makes the rest; a prepared one serves the forced growth too.
  for (int i = 0; i < 3; i++) held.push_back(take(t, static_cast<uint32_t>(111 + i)));
  t.mReset(held[2]);
  held.erase(held.begin() + 2);
  // Ids up to 14 are taken, so the search wraps round and gives the freed id 3 the new value 114.
  // The table is full again, and the next take has to grow it.
  held.push_back(take(t, 114));
  EXPECT_EQ(t.mPrepareGrowth(2), 2u);
  held.push_back(take(t, 115));
  EXPECT_EQ(t.mMaxBucketNum, 18u);
  EXPECT_EQ(t.mPrepareGrowth(1), 1u);
  GenUInt v(116);
  // Id 20 is slot 19, so the table goes from 18 to 20 slots: one entry was prepared and the other
  // is made now.
  ASSERT_EQ(t.mISet(20, &v, nullptr, nullptr, uFalse), uTrue);
  held.push_back(20);
  EXPECT_EQ(t.mMaxBucketNum, 20u);

  // Every id found once, with the value it was given, and each slot knows its place.
  std::vector<int32_t> walked;
  GenUInt *base = nullptr;
  int32_t uid = 0;
  GenUIntUIdEntry *e = nullptr;
  t.mRewind();
  while (t.mNext(&base, &uid, &e) == uTrue) {
    walked.push_back(uid);
    EXPECT_EQ(e->mEntryId, static_cast<uint32_t>(uid - 1));
  }
  // The walk gives rising ids, but held has id 3 near its end, so a sorted copy is compared.
  std::vector<int32_t> sorted = held;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(walked, sorted);
  EXPECT_EQ(t.mGetHoldEntryNum(), held.size());
  // Covers the unused slots too, which the walk skips: a prepared entry put in the wrong slot
  // would show here.
  for (uint32_t k = 0; k < t.mMaxBucketNum; k++) {
    ASSERT_EQ(t.mFindEntry(k, &e), uTrue);
    EXPECT_EQ(e->mEntryId, k);
  }
  std::set<uint32_t> values;
  for (int32_t id : held) {
    ASSERT_EQ(t.mFind(id, &base, nullptr), uTrue) << id;
    // The values given were all different, so a repeated one would mean that two ids share an
    // entry.
    EXPECT_TRUE(values.insert(base->mVal).second) << id;
  }
  EXPECT_EQ(values.size(), held.size());
}

// A table that never grows prepares nothing; a failed preparation keeps what it made.
TEST_F(GenUIdTest, GrowthPreparationLimits) {
  GenUIntUId fixed(1, 4, "fixed", 0);
  EXPECT_EQ(fixed.mPrepareGrowth(8), 0u);
  GenUIntUId t(1, 2, "oom", 3);
  {
    gentest::AllocFailScope fail(2);  // the spare array and one entry
    EXPECT_EQ(t.mPrepareGrowth(3), 1u);
  }
  // One entry is left over from the failed call, so only two are missing from the step of 3.
  EXPECT_EQ(t.mPrepareGrowth(3), 2u);
  // Two ids fill the table; the third makes it grow from 2 to 5 with the prepared entries.
  take(t);
  take(t);
  take(t);
  EXPECT_EQ(t.mMaxBucketNum, 5u);
}
