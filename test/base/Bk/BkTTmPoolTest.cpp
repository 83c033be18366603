#include <gtest/gtest.h>

#include <vector>

#include "base/Bk/BkTTmPool.h"

namespace {

class BkTTmPoolTest : public ::testing::Test {
 protected:
  BkTTmMemPool mPool{4096, 10};
};

}  // namespace

TEST(BkTTmTmID, MagicStepsFrom255To1) {
  BkTTmTmID id = BkTTmTmID::sFrom(0x123456fe);
  EXPECT_EQ(id.mIndex, 0x123456u);
  id.mUpdateMagic();
  EXPECT_EQ(id.mGet(), 0x123456ffu);
  id.mUpdateMagic();
  EXPECT_EQ(id.mGet(), 0x12345601u);  // never 0
}

TEST_F(BkTTmPoolTest, SizeClasses) {
  EXPECT_EQ(mPool.mNodeCnt, 256u);
  EXPECT_EQ(mPool.mMaxArgSize, 4096u);
  const struct {
    uint32_t size;
    int cls;
  } cases[] = {{0, 0},      {1, 0},      {16, 0},    {17, 1},         {112, 6},
               {4095, 255}, {4096, 255}, {4097, -1}, {0xffffffff, -1}};
  for (const auto &c : cases) EXPECT_EQ(mPool.mClassOf(c.size), c.cls) << c.size;
  EXPECT_EQ(mPool.mList[6].mMaxArgSize, 112u);
  EXPECT_EQ(mPool.mList[255].mNodeSize, sizeof(BkTTmNode) + 4096);
  EXPECT_EQ(mPool.mAlloc(4097), nullptr);
  EXPECT_EQ(mPool.mGrow(4097, 3), uFalse);
}

TEST_F(BkTTmPoolTest, FirstNodeAndItsIds) {
  BkTTmNode *n = mPool.mAlloc(4);
  ASSERT_NE(n, nullptr);
  // Created by a growth of one node: index 0, magic 2 while free, 3 once taken.
  EXPECT_EQ(mPool.mList[0].mAllocatedNodeCnt, 1u);
  EXPECT_EQ(n->mTmID.mGet(), 3u);
  EXPECT_EQ(n->mFreeList, &mPool.mList[0]);
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(3), n);

  // Given back: the id is refused, the node comes back first with a new magic.
  ASSERT_EQ(mPool.mFree(n), uTrue);
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(3), nullptr);
  BkTTmNode *again = mPool.mAlloc(16);
  EXPECT_EQ(again, n);
  EXPECT_EQ(again->mTmID.mGet(), 5u);
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(5), n);
  EXPECT_EQ(mPool.mFree(nullptr), uFalse);
}

TEST_F(BkTTmPoolTest, LookupRefusals) {
  BkTTmNode *n = mPool.mAlloc(40);
  ASSERT_NE(n, nullptr);
  uint32_t id = n->mTmID.mGet();
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(id + 256 * 10), nullptr);  // index never issued
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(0), nullptr);         // index 0 is a node, magic 0 never
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(id ^ 0x1), nullptr);  // other magic
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(id), n);
}

TEST_F(BkTTmPoolTest, MagicRepeatsAfter255Steps) {
  BkTTmNode *n = mPool.mAlloc(1);
  ASSERT_NE(n, nullptr);
  uint32_t first = n->mTmID.mGet();
  BkTTmFreeList *fl = n->mFreeList;
  // Every take and every give-back steps the magic; 255 steps bring it round.
  for (int i = 0; i < 255; i++) {
    if (i % 2 == 0)
      fl->mFree(n);
    else
      ASSERT_EQ(fl->mDeleteFromList(), n);
  }
  EXPECT_EQ(n->mTmID.mGet(), first);
}

TEST_F(BkTTmPoolTest, GrowthSteps) {
  BkTTmFreeList &fl = mPool.mList[3];
  // Taken one at a time, the class grows by one node a step until ten exist, then by two.
  std::vector<BkTTmNode *> taken;
  for (int i = 0; i < 11; i++) taken.push_back(mPool.mAlloc(60));
  EXPECT_EQ(fl.mAllocatedNodeCnt, 12u);
  EXPECT_EQ(fl.mFreeCnt, 1u);
  ASSERT_EQ(mPool.mGrow(60, 13), uTrue);
  EXPECT_EQ(fl.mAllocatedNodeCnt, 25u);
  EXPECT_EQ(fl.mFreeCnt, 14u);
  ASSERT_EQ(mPool.mGrow(60, 0), uTrue);  // 25 x 10 % + 1
  EXPECT_EQ(fl.mAllocatedNodeCnt, 28u);
  EXPECT_EQ(fl.mFreeCnt, 17u);
  ASSERT_EQ(mPool.mGrow(60, 100), uTrue);
  EXPECT_EQ(fl.mAllocatedNodeCnt, 128u);
  EXPECT_EQ(fl.mGrowCnt, 14u);
  // Indexes are permanent and unique across classes.
  BkTTmNode *other = mPool.mAlloc(4000);
  EXPECT_EQ(other->mTmID.mIndex, 128u);
  for (BkTTmNode *n : taken) EXPECT_EQ(mPool.mIdList.mGetBkTTmData(n->mTmID.mGet()), n);
  mPool.mPrint(0xffffffff, "BkTTmPoolTest", __LINE__, 1);
}

TEST_F(BkTTmPoolTest, IdListBeyondOneBlock) {
  ASSERT_EQ(mPool.mGrow(4, 70000), uTrue);
  EXPECT_EQ(mPool.mIdList.mIdCnt, 70000u);
  EXPECT_NE(mPool.mIdList.mIdList[1], nullptr);
  BkTTmNode *n = mPool.mAlloc(4);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(mPool.mIdList.mGetBkTTmData(n->mTmID.mGet()), n);
}

TEST_F(BkTTmPoolTest, GrowthRefusedWhenIdsRunOut) {
  // More nodes than 24-bit indexes: nothing is created.
  EXPECT_EQ(mPool.mGrow(4, BkTTmIdList::sMaxId + 1), uFalse);
  EXPECT_EQ(mPool.mList[0].mAllocatedNodeCnt, 0u);
  EXPECT_EQ(mPool.mIdList.mIdCnt, 0u);
}
