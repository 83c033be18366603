// Collection of forgotten messages on the fake clock: the share of ids each run examines, the
// whole-second age, exactly the aged messages deleted, switching off and on again.
#include <gtest/gtest.h>

#include <vector>

#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/FakeClock.h"
#include "support/sip/SipTestStack.h"

namespace {

// A world on the fake clock; collection is off again when the test ends, before the world goes.
struct GcEnv {
  siptest::SipTestStack mStack;
  SipMsgFactory *mF = SipMsgFactory::sGetInstance();
  ~GcEnv() { sipMsgSetGarbageCollection(mStack.world(), uFalse, 0, 0); }
  BkWorld *world() { return mStack.world(); }
  // Moves the fake clock to the start of the next whole second, running the timers on the way.
  void toNextSecond() { mStack.advanceMs(1000 - qtest::gNow.tv_usec / 1000); }
};

bool alive(SipMsgId id) {
  SipMsgHdrValue body = {};
  return sipMsgGetBody(id, &body) == sipRtn_OK;
}

TEST(SipMsgGarbageTest, SwitchingRefusalsAndState) {
  GcEnv env;
  ASSERT_TRUE(env.mStack.ok());
  EXPECT_EQ(sipMsgSetGarbageCollection(nullptr, uTrue, 1000, 1000), sipRtn_BadArg);
  EXPECT_EQ(env.mF->mSetGarbageCollect(nullptr, uTrue, 1000, 1000), sipRtn_InvalParam);
  // A period of checkTmr / 100 = 0 ms cannot be armed: on, but no timer runs.
  EXPECT_EQ(sipMsgSetGarbageCollection(env.world(), uTrue, 1000, 99), sipRtn_InternalErr);
  EXPECT_TRUE(env.mF->mDoGC);
  EXPECT_EQ(env.mF->mGCTmrId, 0u);
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uTrue, 2500, 500), sipRtn_OK);
  EXPECT_NE(env.mF->mGCTmrId, 0u);
  EXPECT_EQ(env.mF->mTTL4GC, 2500u);
  EXPECT_EQ(env.mF->mCheckTmr, 500u);
  EXPECT_EQ(env.mF->mRestCnt, 1u);
  uint32_t slots = static_cast<uint32_t>(env.mF->mMsgUId->mMaxBucketNum);
  EXPECT_EQ(env.mF->mSearchCnt, slots / 5 == 0 ? 1 : slots / 5);
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uFalse, 0, 0), sipRtn_OK);
  EXPECT_FALSE(env.mF->mDoGC);
  EXPECT_EQ(sipMsgSetGarbageCollection(env.world(), uFalse, 0, 0), sipRtn_OK) << "off twice";
}

TEST(SipMsgGarbageTest, EachRunExaminesItsShareAndTheLastIdAgain) {
  GcEnv env;
  ASSERT_TRUE(env.mStack.ok());
  // A large check value: one id more per run than the share, whatever the table's size.
  uint32_t slots = static_cast<uint32_t>(env.mF->mMsgUId->mMaxBucketNum);
  uint32_t checkTmr = 100 * (slots / 2);  // a share of 2
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uTrue, 600000, checkTmr), sipRtn_OK);
  ASSERT_EQ(env.mF->mSearchCnt, 2u);
  uint32_t maxId = static_cast<uint32_t>(env.mF->mMsgUId->mMaxBucketIndex);
  // Runs examine 1..3, 3..5, ... up to the highest id, then start again at 1.
  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i < maxId; i++) {
    starts.push_back(env.mF->mRestCnt);
    ASSERT_EQ(env.mF->mDoGarbageCollect(), sipRtn_OK);
    if (env.mF->mRestCnt == 1) break;
  }
  std::vector<uint32_t> want;
  for (uint32_t s = 1; s + 2 < maxId; s += 2) want.push_back(s);
  want.push_back(want.back() + 2);
  EXPECT_EQ(starts, want);
  EXPECT_EQ(env.mF->mRestCnt, 1u);
}

TEST(SipMsgGarbageTest, DeletesExactlyTheAgedMessages) {
  GcEnv env;
  ASSERT_TRUE(env.mStack.ok());
  env.toNextSecond();
  env.mStack.advanceMs(300);
  SipMsgId a = 0, b = 0, c = 0;
  ASSERT_EQ(sipMsgCreate(&a), sipRtn_OK);
  ASSERT_EQ(sipMsgCreate(&b), sipRtn_OK);
  // A time to live of 2.5 s counts whole seconds of the clock: an age of 2. A sweep over the
  // table takes about checkTmr, 0.5 s.
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uTrue, 2500, 500), sipRtn_OK);
  env.toNextSecond();
  env.mStack.advanceMs(900);
  EXPECT_TRUE(alive(a) && alive(b)) << "1.6 s old, an age of 1";
  ASSERT_EQ(sipMsgCreate(&c), sipRtn_OK);  // 1.6 s younger, but only one second of the clock
  env.toNextSecond();
  env.mStack.advanceMs(900);
  EXPECT_FALSE(alive(a));
  EXPECT_FALSE(alive(b));
  EXPECT_TRUE(alive(c)) << "an age of 1";
  env.toNextSecond();
  env.mStack.advanceMs(900);
  EXPECT_FALSE(alive(c));
}

TEST(SipMsgGarbageTest, OffStopsTheRunsAndOnAgainKeepsOneTimer) {
  GcEnv env;
  ASSERT_TRUE(env.mStack.ok());
  // A run every 100 ms tick; runs are counted by how far the walk moved (a sweep takes 10 s).
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uTrue, 600000, 10000), sipRtn_OK);
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uTrue, 600000, 10000), sipRtn_OK);
  uint32_t share = env.mF->mSearchCnt;
  env.mStack.advanceMs(200);
  uint32_t r0 = env.mF->mRestCnt;
  env.mStack.advanceMs(300);
  EXPECT_EQ(env.mF->mRestCnt, r0 + 3 * share) << "one run per tick: the first timer was cancelled";
  ASSERT_EQ(sipMsgSetGarbageCollection(env.world(), uFalse, 0, 0), sipRtn_OK);
  uint32_t r1 = env.mF->mRestCnt;
  env.mStack.advanceMs(1000);
  EXPECT_EQ(env.mF->mRestCnt, r1);
}

}  // namespace
