// The OPTIONS context pool as the start-up makes it: first size, growth by 5 with its CRIT line,
// lowest free id first, and the template's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cscf/Vuv/BcmOpt.h"
#include "support/LogCapture.h"

namespace {

// Exercises a pool of context elements through its own methods: elements are taken with mPreSet,
// looked up with mFind and given back with mReset, starting from a fresh ten-element pool in each
// test. take() stamps the context it obtains with a value built from its id, so a later look-up
// can tell whether the contents survived. The tests also read the counters mHoldNum, mMaxEleId and
// mMinEmptyId, which have to move together with every take and release. Expected ids depend on the
// exact order of the calls before them.
struct PoolTest : ::testing::Test {
  void SetUp() override {
    qtest::LogCapture log;
    pool.reset(bcmOptMgrCreate(&owner));
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(log.has("<bcmOptMgrCreate> : new BcmOptMgr(10) OK"));
  }
  // Takes the lowest free element and marks its context with the id.
  uint32_t take() {
    // 999 is larger than the pool sizes reached here, so an id that mPreSet left unwritten would
    // not pass for a real one.
    uint32_t idx = 999;
    BcmOptCTX *ctx = pool->mPreSet(&idx, nullptr);
    EXPECT_NE(ctx, nullptr);
    if (ctx != nullptr) ctx->mRQ.mTR_IDX = 0xAB00 + idx;
    return idx;
  }
  int owner = 0;
  // Declared after owner and so destroyed before it, while the address the pool holds as its user
  // argument is still valid.
  std::unique_ptr<BcmOptMgr> pool;
};

TEST_F(PoolTest, StartsWithTenDefaultAddressedElements) {
  EXPECT_EQ(pool->mMaxEleNum, 10u);
  EXPECT_EQ(pool->mOrgMaxEleNum, 10u);
  EXPECT_EQ(pool->mGrowNum, 5u);
  EXPECT_EQ(pool->mUseISetOnly, uFalse);
  EXPECT_EQ(pool->mUserArg, &owner);
  EXPECT_EQ(pool->mSizeOfGenBase, sizeof(BcmOptCTX));
  for (uint32_t i = 0; i < pool->mMaxEleNum; i++) {
    EXPECT_EQ(pool->mArray[i]->mIsUsed, uFalse);
    EXPECT_EQ(pool->mArray[i]->mPtr, nullptr);
    // id 0, relay channel 15 (not specified), choice 0
    EXPECT_EQ(pool->mArray[i]->mObj.mRQ.mSysIpcAddr.value, 0x0F000000u) << i;
  }
}

TEST_F(PoolTest, GrowsByFiveKeepingEveryContextInPlace) {
  for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(take(), i);
  // The address is noted before any growth. Moving the elements to a larger block would break the
  // comparison at the end.
  BcmOptCTX *third = nullptr;
  ASSERT_EQ(pool->mFind(3, &third, nullptr), uTrue);
  {
    qtest::LogCapture log(ulog::CRIT);
    // All ten ids are in use, so the growth happens inside this take and the new element gets the
    // old size as its id.
    EXPECT_EQ(take(), 10u);
    EXPECT_EQ(pool->mMaxEleNum, 15u);
    EXPECT_TRUE(log.has("<bcmOptMgrGrowNotifyFn> : BcmOptMgr Grow (10) => (15)"));
  }
  // The new elements start like the first ones.
  for (uint32_t i = 11; i < 15; i++) {
    EXPECT_EQ(pool->mArray[i]->mIsUsed, uFalse);
    EXPECT_EQ(pool->mArray[i]->mObj.mRQ.mSysIpcAddr.value, 0x0F000000u);
  }
  for (uint32_t i = 11; i < 15; i++) ASSERT_EQ(take(), i);
  {
    qtest::LogCapture log(ulog::CRIT);
    EXPECT_EQ(take(), 15u);
    EXPECT_EQ(pool->mMaxEleNum, 20u);
    EXPECT_TRUE(log.has("BcmOptMgr Grow (15) => (20)"));
  }
  BcmOptCTX *again = nullptr;
  ASSERT_EQ(pool->mFind(3, &again, nullptr), uTrue);
  EXPECT_EQ(again, third);
  EXPECT_EQ(again->mRQ.mTR_IDX, 0xAB03u);
  EXPECT_EQ(pool->mHoldNum, 16u);
  // The bound is one past the highest id in use: ids 0 to 15 give 16.
  EXPECT_EQ(pool->mMaxEleId, 16u);
}

TEST_F(PoolTest, ReleasedIdsComeBackLowestFirst) {
  for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(take(), i);
  ASSERT_EQ(pool->mReset(5u), uTrue);
  ASSERT_EQ(pool->mReset(2u), uTrue);
  // The minimum drops from 10 to 5 and then to 2. Taking id 2 must search onwards and stop at 5.
  EXPECT_EQ(pool->mMinEmptyId, 2u);
  EXPECT_EQ(take(), 2u);
  EXPECT_EQ(take(), 5u);
  EXPECT_EQ(pool->mMinEmptyId, 10u);  // full again: the size
  EXPECT_EQ(pool->mMaxEleNum, 10u);   // no growth needed
}

TEST_F(PoolTest, WalkBoundFollowsTheHighestIdInUse) {
  for (uint32_t i = 0; i < 4; i++) ASSERT_EQ(take(), i);
  EXPECT_EQ(pool->mMaxEleId, 4u);
  ASSERT_EQ(pool->mReset(3u), uTrue);
  EXPECT_EQ(pool->mMaxEleId, 3u);
  ASSERT_EQ(pool->mReset(1u), uTrue);
  EXPECT_EQ(pool->mMaxEleId, 3u);  // 2 still in use
  ASSERT_EQ(pool->mReset(0u), uTrue);
  ASSERT_EQ(pool->mReset(2u), uTrue);
  EXPECT_EQ(pool->mMaxEleId, 3u);  // nothing in use: left as it was
  EXPECT_EQ(pool->mHoldNum, 0u);
}

TEST_F(PoolTest, FreeAndOutOfRangeIdsFailWithTheirTexts) {
  ASSERT_EQ(take(), 0u);
  ASSERT_EQ(take(), 1u);
  ASSERT_EQ(pool->mReset(1u), uTrue);
  struct Case {
    const char *what;
    bool find;
    uint32_t idx;
    const char *text;
  };
  const std::vector<Case> cases = {
      {"find released", true, 1, "mArray[1] is not used"},
      {"find never used", true, 9, "mArray[9] is not used"},
      {"find at size", true, 10, "Too big idx (10)/(10)"},
      {"find far", true, 0xFFFFFFFF, "Too big idx (-1)/(10)"},
      {"reset released", false, 1, "mArray[1] is not used"},
      {"reset at size", false, 10, "Out of range idx(10)/(10)"},
  };
  for (const Case &c : cases) {
    // A refused call must leave the counters alone, so they are saved again for each case.
    uint32_t hold = pool->mHoldNum, maxId = pool->mMaxEleId, minEmpty = pool->mMinEmptyId;
    BcmOptCTX *ctx = nullptr;
    Boolean r = c.find ? pool->mFind(c.idx, &ctx, nullptr) : pool->mReset(c.idx);
    EXPECT_EQ(r, uFalse) << c.what;
    EXPECT_EQ(ctx, nullptr) << c.what;
    EXPECT_STREQ(errorData.string, c.text) << c.what;
    EXPECT_EQ(pool->mHoldNum, hold) << c.what;
    EXPECT_EQ(pool->mMaxEleId, maxId) << c.what;
    EXPECT_EQ(pool->mMinEmptyId, minEmpty) << c.what;
  }
  BcmOptCTX *ctx = nullptr;
  // Id 0 was held throughout, so its mark 0xAB00 + 0 must have outlived the refusals.
  ASSERT_EQ(pool->mFind(0, &ctx, nullptr), uTrue);
  EXPECT_EQ(ctx->mRQ.mTR_IDX, 0xAB00u);
}

}  // namespace
