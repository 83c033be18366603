/*
 * Tests a growable slot array that hands out its lowest free index, accepts chosen indexes and
 * releases slots again. The counters mHoldNum, mMinEmptyId and mMaxEleId have to agree with the
 * used flags of the slots, and checkBounds() recounts them after changes. Failures are read from
 * the shared errorData.string, and growth is seen through two callbacks that record into globals,
 * which SetUp() resets for each test. Allocation failures are injected with AllocFailScope, and
 * TearDown() puts normal allocation back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GenTestAlloc.h"
#include "base/Gen/GenArray.h"

namespace {

std::vector<int32_t> gOldSizes;
// Receives the number of slots before the growth, so one growth from 4 slots records a single 4.
void growNotify(void *array, int32_t oldNum) {
  EXPECT_NE(array, nullptr);
  gOldSizes.push_back(oldNum);
}

int gUserPtrCalls = 0;
int gUserArg = 0;
// Runs once for each slot created, at construction and at growth, and not when a slot is filled.
// Counting the calls therefore counts new slots.
void userPtrNew(void *ele, void *userArg) {
  EXPECT_EQ(userArg, &gUserArg);
  static_cast<GenUIntArrayEle *>(ele)->mPtr = &gUserArg;
  gUserPtrCalls++;
}

class GenArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gOldSizes.clear();
    gUserPtrCalls = 0;
    genErrorSet("%s", "");
  }
  void TearDown() override { gentest::allocNormal(); }

  static uint32_t put(GenUIntArray &a, uint32_t val = 0) {
    GenUInt v(val);
    // Starts at an index these small arrays do not have, so an index that was not written fails
    // the caller's comparison.
    uint32_t idx = 9999;
    EXPECT_NE(a.mSet(&v, nullptr, &idx), nullptr) << errorData.string;
    return idx;
  }

  // Every slot in use lies below the walk bound, which never passes the slots there are.
  static void checkBounds(const GenUIntArray &a) {
    EXPECT_LE(a.mMaxEleId, a.mMaxEleNum);
    // Starts at the slot count, which is also what mMinEmptyId holds when no slot is free.
    uint32_t held = 0, lowestFree = a.mMaxEleNum;
    for (uint32_t i = 0; i < a.mMaxEleNum; i++) {
      if (a.mArray[i]->mIsUsed) {
        held++;
        EXPECT_LT(i, a.mMaxEleId);
      } else if (lowestFree == a.mMaxEleNum) {
        lowestFree = i;
      }
    }
    EXPECT_EQ(a.mHoldNum, held);
    EXPECT_EQ(a.mMinEmptyId, lowestFree);
  }
};

}  // namespace

TEST_F(GenArrayTest, LowestFreeIndexFirst) {
  GenUIntArray a(4, 0);
  ASSERT_EQ(a.mIsValid, uTrue);
  EXPECT_EQ(a.mSizeOfGenBase, sizeof(GenUInt));
  for (uint32_t want = 0; want < 4; want++) EXPECT_EQ(put(a, want + 10), want);
  // The u suffix selects the overload that takes an index; there is another that takes an element
  // pointer.
  ASSERT_EQ(a.mReset(1u), uTrue);
  ASSERT_EQ(a.mReset(3u), uTrue);
  checkBounds(a);
  EXPECT_EQ(put(a), 1u);
  EXPECT_EQ(put(a), 3u);
  GenUInt *p = nullptr;
  ASSERT_EQ(a.mFind(2, &p, nullptr), uTrue);
  EXPECT_EQ(p->mVal, 12u);
  checkBounds(a);
}

TEST_F(GenArrayTest, FullArrayGrowsAndNotifies) {
  // With a grow number of 0, a full array refuses the next mSet() and must not call growNotify.
  GenUIntArray fixed(4, 0, nullptr, nullptr, growNotify);
  for (int i = 0; i < 4; i++) put(fixed);
  GenUInt v(1);
  EXPECT_EQ(fixed.mSet(&v, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mMinEmptyId(4)==mMaxEleNum(4) but mGrowNum(0)");

  GenUIntArray a(4, 2, userPtrNew, &gUserArg, growNotify);
  EXPECT_EQ(gUserPtrCalls, 4);
  for (int i = 0; i < 4; i++) put(a);
  GenUInt *first = nullptr;
  a.mFind(0, &first, nullptr);
  void *ptr = nullptr;
  uint32_t idx = 0;
  // The fifth element triggers one growth by 2. The new slots get their user pointers as well,
  // which takes the call count from 4 to 6.
  ASSERT_NE(a.mSet(&v, &ptr, &idx), nullptr);
  EXPECT_EQ(idx, 4u);
  EXPECT_EQ(ptr, &gUserArg);
  EXPECT_EQ(a.mMaxEleNum, 6u);
  EXPECT_EQ(a.mOrgMaxEleNum, 4u);
  EXPECT_EQ(gUserPtrCalls, 6);
  EXPECT_EQ(gOldSizes, (std::vector<int32_t>{4}));
  GenUInt *again = nullptr;
  a.mFind(0, &again, nullptr);
  EXPECT_EQ(again, first);  // elements keep their addresses
  checkBounds(a);

  // mGrow adds slots without notifying
  EXPECT_EQ(a.mGrow(), uTrue);
  EXPECT_EQ(a.mGrow(3), uTrue);
  // 6 slots, plus the default step of 2, plus the explicit 3.
  EXPECT_EQ(a.mMaxEleNum, 11u);
  EXPECT_EQ(gOldSizes.size(), 1u);
  EXPECT_EQ(a.mGrow(-1), uFalse);
  EXPECT_STREQ(errorData.string, "<GenArray::mGrow> negative growNum(-1)");
  checkBounds(a);
}

TEST_F(GenArrayTest, EmptyArrayGrowsOnFirstSet) {
  // With no slots, mMinEmptyId and mMaxEleNum are both 0, so the array counts as full and the
  // first mSet() has to grow it.
  GenUIntArray a(0, 3);
  ASSERT_EQ(a.mIsValid, uTrue);
  checkBounds(a);  // nothing to walk yet
  EXPECT_EQ(put(a), 0u);
  EXPECT_EQ(a.mMaxEleNum, 3u);
  checkBounds(a);
  // Growing by zero is a success, unlike a negative number.
  EXPECT_EQ(a.mGrow(0), uTrue);
  checkBounds(a);
}

TEST_F(GenArrayTest, ISetGrowth) {
  // Index 10 needs 11 slots. A step of 2 would give only 6, so the array grows straight to 11; a
  // step of 20 gives 24. With a step of 0 only the forced call may grow, and then to just 11.
  struct {
    uint32_t growNum;
    Boolean forced;
    bool ok;
    uint32_t slots;
  } cases[] = {
      {2, uFalse, true, 11}, {20, uFalse, true, 24}, {0, uTrue, true, 11}, {0, uFalse, false, 4}};
  for (const auto &c : cases) {
    gOldSizes.clear();
    GenUIntArray a(4, c.growNum, nullptr, nullptr, growNotify);
    GenUInt v(5);
    GenUInt *p = a.mISet(&v, 10, nullptr, c.forced);
    EXPECT_EQ(p != nullptr, c.ok) << c.growNum;
    EXPECT_EQ(a.mMaxEleNum, c.slots) << c.growNum;
    if (c.ok) {
      EXPECT_EQ(p->mVal, 5u);
      // The walk bound is the highest index used plus one. Slots 0 to 9 are still free, so the
      // lowest free index stays 0.
      EXPECT_EQ(a.mMaxEleId, 11u);
      EXPECT_EQ(a.mMinEmptyId, 0u);
      EXPECT_EQ(gOldSizes, (std::vector<int32_t>{4}));
    } else {
      EXPECT_STREQ(errorData.string, "Out of Range (10)/(0,4,4)");
      EXPECT_TRUE(gOldSizes.empty());
    }
    checkBounds(a);
  }
}

TEST_F(GenArrayTest, ISetOnTheLowestFreeIndex) {
  GenUIntArray a(4, 0);
  GenUInt v(1);
  ASSERT_NE(a.mISet(&v, 1, nullptr, uFalse), nullptr);
  ASSERT_NE(a.mISet(&v, 2, nullptr, uFalse), nullptr);
  ASSERT_NE(a.mISet(&v, 3, nullptr, uFalse), nullptr);
  EXPECT_EQ(a.mMinEmptyId, 0u);
  // Filling the lowest free slot has to skip the used slots 1 to 3, which moves mMinEmptyId to 4,
  // the sign of a full array.
  ASSERT_NE(a.mISet(&v, 0, nullptr, uFalse), nullptr);
  EXPECT_EQ(a.mMinEmptyId, 4u);
  EXPECT_EQ(a.mSet(&v, nullptr, nullptr), nullptr);  // full and may not grow
  EXPECT_EQ(a.mISet(&v, 2, nullptr, uFalse), nullptr);
  EXPECT_STREQ(errorData.string, "Already Used idx(2)");
  GenUInt w(9);
  // The forced call overwrites a used slot, so the value changes while mHoldNum stays the same.
  ASSERT_NE(a.mISet(&w, 2, nullptr, uTrue), nullptr);
  EXPECT_EQ(a.mHoldNum, 4u);
  // mPreISet() hands out the slot without writing to it, so the 9 stored above is still there.
  GenUInt *p = a.mPreISet(2, nullptr, uTrue);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->mVal, 9u);
  checkBounds(a);

  GenUIntArray g(4, 1, nullptr, nullptr, growNotify);
  for (uint32_t i = 0; i < 4; i++) g.mISet(&v, i, nullptr, uFalse);
  EXPECT_EQ(put(g), 4u);  // the next mSet grows
  EXPECT_EQ(gOldSizes, (std::vector<int32_t>{4}));
}

TEST_F(GenArrayTest, FreeingMovesTheBounds) {
  GenUIntArray a(8, 0);
  for (int i = 0; i < 6; i++) put(a);
  EXPECT_EQ(a.mMaxEleId, 6u);
  GenUInt *p5 = nullptr;
  a.mFind(5, &p5, nullptr);
  ASSERT_EQ(a.mReset(p5), uTrue);
  EXPECT_EQ(a.mMaxEleId, 5u);
  a.mReset(4u);
  // Slot 3 is still in use, so freeing 2 lowers mMinEmptyId but leaves the walk bound at 4.
  a.mReset(2u);
  EXPECT_EQ(a.mMaxEleId, 4u);
  EXPECT_EQ(a.mMinEmptyId, 2u);
  checkBounds(a);

  // filled by index only: the walk bound stays
  GenUIntArray isetOnly(8, 0, nullptr, nullptr, nullptr, uTrue);
  GenUInt v(0);
  isetOnly.mISet(&v, 6, nullptr, uFalse);
  isetOnly.mReset(6u);
  // The bound is still 6 + 1 although no slot is used. It is only an upper limit, so a walk must
  // test mIsUsed as well.
  EXPECT_EQ(isetOnly.mMaxEleId, 7u);
  EXPECT_EQ(isetOnly.mMinEmptyId, 0u);
}

TEST_F(GenArrayTest, FailureTexts) {
  GenUIntArray a(4, 0);
  put(a);
  GenUInt *p = nullptr;
  GenUInt other(0);
  struct {
    std::function<bool()> call;
    const char *text;
  } cases[] = {
      {[&] { return a.mSet(nullptr, nullptr, nullptr) != nullptr; }, "Invalid NULL base ptr"},
      {[&] { return a.mISet(nullptr, 1, nullptr, uFalse) != nullptr; }, "Invalid NULL base ptr"},
      {[&] { return a.mReset(4u); }, "Out of range idx(4)/(4)"},
      {[&] { return a.mReset(2u); }, "mArray[2] is not used"},
      {[&] { return a.mReset(&other); }, "cannot find obj for base"},
      {[&] { return a.mFind(0, nullptr, nullptr); }, "Invalid NULL Input for GenArray::mFind()"},
      {[&] { return a.mFind(4, &p, nullptr); }, "Too big idx (4)/(4)"},
      {[&] { return a.mFind(1, &p, nullptr); }, "mArray[1] is not used"},
  };
  for (const auto &c : cases) {
    // Resets the text before each call, so a message left by the previous case cannot pass for the
    // expected one.
    genErrorSet("%s", "before");
    EXPECT_FALSE(c.call()) << c.text;
    EXPECT_STREQ(errorData.string, c.text);
  }
  genErrorSet("%s", "before");
  // A null element pointer is refused silently: the call fails but leaves the error text alone.
  EXPECT_EQ(a.mReset(static_cast<GenUInt *>(nullptr)), uFalse);
  EXPECT_STREQ(errorData.string, "before");
  EXPECT_EQ(a.mHoldNum, 1u);
}

TEST_F(GenArrayTest, NegativeGrowNumIsRefused) {
  // The grow number is passed as unsigned but is treated as signed when growing, so the message
  // shows -2.
  GenUIntArray a(1, static_cast<uint32_t>(-2));
  put(a);
  GenUInt v(0);
  EXPECT_EQ(a.mSet(&v, nullptr, nullptr), nullptr);
  // mSet() and mISet() replace the detailed text of the inner mGrow(); only a direct call shows
  // it.
  EXPECT_STREQ(errorData.string, "mGrow() Fail");
  EXPECT_EQ(a.mISet(&v, 5, nullptr, uFalse), nullptr);
  EXPECT_STREQ(errorData.string, "mGrow() Fail");
  EXPECT_EQ(a.mGrow(), uFalse);
  EXPECT_STREQ(errorData.string, "<GenArray::mGrow> negative growNum(-2)");
  EXPECT_EQ(a.mMaxEleNum, 1u);
}

TEST_F(GenArrayTest, CleanDropsUserPointers) {
  GenUIntArray a(4, 0, userPtrNew, &gUserArg);
  void *ptr = nullptr;
  GenUInt v(3);
  a.mSet(&v, &ptr, nullptr);
  EXPECT_EQ(ptr, &gUserArg);
  a.mSet(&v, nullptr, nullptr);
  a.mClean();
  EXPECT_EQ(a.mHoldNum, 0u);
  EXPECT_EQ(a.mMinEmptyId, 0u);
  // After a clean the walk bound is 1, not 0, even with no slot held.
  EXPECT_EQ(a.mMaxEleId, 1u);
  // Seeded with a non-null value, so the null expected below must have been written by mSet().
  ptr = &ptr;
  uint32_t idx = 9;
  ASSERT_NE(a.mSet(&v, &ptr, &idx), nullptr);
  EXPECT_EQ(idx, 0u);
  EXPECT_EQ(ptr, nullptr);
  checkBounds(a);
}

TEST_F(GenArrayTest, PrintListsSlotsInUse) {
  // 400 entries are more than the error text can hold, which the last part of the test needs.
  GenUIntArray a(400, 0);
  genErrorSet("%s", "old");
  a.mPrint();
  EXPECT_STREQ(errorData.string, "");
  GenUInt v(0);
  a.mISet(&v, 0, nullptr, uFalse);
  a.mISet(&v, 2, nullptr, uFalse);
  a.mPrint();
  char want[128];
  snprintf(want, sizeof(want), "[0,%p][2,%p]", static_cast<void *>(&a.mArray[0]->mObj),
           static_cast<void *>(&a.mArray[2]->mObj));
  EXPECT_STREQ(errorData.string, want);
  // Forced, because slots 0 and 2 are already in use.
  for (uint32_t i = 0; i < 400; i++) a.mISet(&v, i, nullptr, uTrue);
  a.mPrint();
  size_t len = strlen(errorData.string);
  EXPECT_LE(len, 1020u);
  EXPECT_GT(len, 900u);
  EXPECT_EQ(errorData.string[len - 1], ']');  // only whole pieces
}

TEST_F(GenArrayTest, FailedGrowthLeavesTheArrayAsItWas) {
  for (int k = 0; k <= 2; k++) {  // the slot array, then each of two elements
    GenUIntArray a(2, 2, userPtrNew, &gUserArg, growNotify);
    put(a, 1);
    put(a, 2);
    gOldSizes.clear();
    gUserPtrCalls = 0;
    GenUInt v(3);
    {
      // Confined to the inner block, so allocation works again for the put() below, which must
      // then grow the array from 2 to 4 slots.
      gentest::AllocFailScope fail(k);
      EXPECT_EQ(a.mSet(&v, nullptr, nullptr), nullptr) << k;
      EXPECT_STREQ(errorData.string, "mGrow() Fail");
      EXPECT_EQ(a.mISet(&v, 3, nullptr, uFalse), nullptr);
      EXPECT_STREQ(errorData.string, "mGrow() Fail");
      EXPECT_EQ(a.mGrow(), uFalse);
    }
    EXPECT_EQ(a.mMaxEleNum, 2u);
    EXPECT_EQ(a.mMaxEleId, 2u);
    EXPECT_EQ(a.mMinEmptyId, 2u);
    EXPECT_EQ(a.mHoldNum, 2u);
    // A growth that fails partway must not be announced or run the user callback, even when some
    // of its allocations succeeded.
    EXPECT_TRUE(gOldSizes.empty());
    EXPECT_EQ(gUserPtrCalls, 0);
    EXPECT_EQ(put(a, 3), 2u);
    EXPECT_EQ(a.mMaxEleNum, 4u);
    checkBounds(a);
  }
  GenUIntArray fixed(2, 0);
  GenUInt v(3);
  // Placed after the array, whose own construction needs memory.
  gentest::AllocFailScope fail(0);
  EXPECT_EQ(fixed.mISet(&v, 5, nullptr, uTrue), nullptr);
  EXPECT_STREQ(errorData.string, "mGrow(3) Fail");
  EXPECT_EQ(fixed.mMaxEleNum, 2u);
}

TEST_F(GenArrayTest, FailedConstructionIsNotValid) {
  // Three slots take four allocations, the slot array and one for each element, and each of them
  // fails in turn. The array is also destroyed half built at the end of each round.
  for (int k = 0; k <= 3; k++) {
    gentest::AllocFailScope fail(k);
    GenUIntArray a(3, 0);
    EXPECT_EQ(a.mIsValid, uFalse) << k;
  }
}
