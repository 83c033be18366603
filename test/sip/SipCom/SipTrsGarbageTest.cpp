// Collection of forgotten transactions: the share of the table each tick inspects, deletion of
// exactly the transactions (and messages) idle past their time to live on the fake clock,
// switching, and the list of live transaction ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipTrsFixture.h"
#include "sip/SipCom/SipMsg.h"
#include "support/FakeClock.h"

namespace {

using siptest::TrsEnv;

// A test stack with collection switched off again before it goes.
struct SipTrsGarbageTestGcEnv : TrsEnv {
  explicit SipTrsGarbageTestGcEnv(uint32_t trsNum = 16) : TrsEnv(options(trsNum)) {}
  // The message factory is a single static instance that outlives this stack, so collection left
  // on here would carry over into later tests. This body runs before the base's members are
  // destroyed, so the entity is still there to be switched off.
  ~SipTrsGarbageTestGcEnv() { sipSetGarbageCollection(mStack.entity(), uFalse, 0, 0); }
  static siptest::StackOptions options(uint32_t trsNum) {
    siptest::StackOptions o;
    o.mTrsNum = trsNum;
    return o;
  }
  // Moves the fake clock to the next whole second: from .300 it steps 700 ms, from exactly .000 a
  // full 1000 ms.
  void toNextSecond() { mStack.advanceMs(1000 - qtest::gNow.tv_usec / 1000); }
  // One collection tick, as the timer would run it.
  Boolean tick() {
    // The handler finds its transaction entity through the timer's user pointer, the one field
    // filled in. Called directly, it runs one share while the clock stands still.
    BkTTm t = {};
    t.mUserPtr = mTe;
    return sipTrsGarbageHandle(&t);
  }
};

TEST(SipTrsGarbageTest, SwitchingRefusals) {
  SipTrsGarbageTestGcEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipMsgFactory *f = SipMsgFactory::sGetInstance();
  EXPECT_EQ(sipSetGarbageCollection(nullptr, uTrue, 600000, 1000), sipRtn_InternalErr);
  // A period of checkTmr / 100 = 0 ms is refused before the messages' collection is touched.
  ASSERT_FALSE(f->mDoGC);
  EXPECT_EQ(sipSetGarbageCollection(e, uTrue, 600000, 50), sipRtn_InvalParam);
  EXPECT_FALSE(f->mDoGC);
  EXPECT_EQ(env.mTe->mGarbageTmrId, 0u);
  ASSERT_EQ(sipSetGarbageCollection(e, uTrue, 600000, 1000), sipRtn_OK);
  EXPECT_TRUE(env.mTe->mDoGarbageCollect);
  EXPECT_NE(env.mTe->mGarbageTmrId, 0u);
  EXPECT_TRUE(f->mDoGC);
  EXPECT_EQ(f->mTTL4GC, 600000u);
  ASSERT_EQ(sipSetGarbageCollection(e, uFalse, 0, 0), sipRtn_OK);
  EXPECT_FALSE(env.mTe->mDoGarbageCollect);
  EXPECT_EQ(env.mTe->mGarbageTmrId, 0u);
  EXPECT_FALSE(f->mDoGC);
  EXPECT_EQ(env.mTe->mTTLValue, 600000u) << "off keeps the settings";
}

TEST(SipTrsGarbageTest, EachTickInspectsItsShareAndTheLastSlotAgain) {
  SipTrsGarbageTestGcEnv env(100);
  ASSERT_TRUE(env.mStack.ok());
  ASSERT_EQ(env.mTe->mTrsUID->mMaxBucketIndex, 100);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 30; i++) ids.push_back(env.make(false, sipMethod_OPTIONS)->mTrsIdx);
  ASSERT_EQ(ids.front(), 1u);
  ASSERT_EQ(ids.back(), 30u);
  // A time to live under a second deletes every transaction a tick inspects.
  ASSERT_EQ(env.mTe->mSetGarbageCollect(uTrue, 999, 1000), sipRtn_OK);
  ASSERT_EQ(env.mTe->mSearchCnt, 10u);
  ASSERT_TRUE(env.tick());
  // A share of ten starting at slot 1 inspects slot 11 as well, and the walk resumes at 11, so
  // neighbouring ticks overlap by one slot: 1 to 11, then 11 to 21.
  for (uint32_t id : ids) EXPECT_EQ(env.alive(id), id > 11) << id;
  EXPECT_EQ(env.mTe->mRestCnt, 11u);
  ASSERT_TRUE(env.tick());
  for (uint32_t id : ids) EXPECT_EQ(env.alive(id), id > 21) << id;
  std::vector<uint32_t> starts;
  // mRestCnt is read before each tick, so the list holds the slot where each one starts. After 91
  // the next start would be 101, past the table's 100, so the walk goes back to 1.
  for (int i = 0; i < 12; i++) {
    starts.push_back(env.mTe->mRestCnt);
    env.tick();
  }
  EXPECT_EQ(starts, (std::vector<uint32_t>{21, 31, 41, 51, 61, 71, 81, 91, 1, 11, 21, 31}));
  EXPECT_TRUE(env.mStack.mEvents.empty()) << "the users are not told";
  // Off: a tick that still comes does nothing.
  env.make(false, sipMethod_OPTIONS);
  ASSERT_EQ(env.mTe->mSetGarbageCollect(uFalse, 0, 0), sipRtn_OK);
  uint32_t rest = env.mTe->mRestCnt;
  EXPECT_TRUE(env.tick());
  EXPECT_EQ(env.mTe->mRestCnt, rest);
}

TEST(SipTrsGarbageTest, DeletesExactlyTheIdleTransactionsAndMessages) {
  SipTrsGarbageTestGcEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  // Take the whole second reached here as 0: both transactions and the message are then made at
  // 0.3 s.
  env.toNextSecond();
  env.mStack.advanceMs(300);
  SipTrs *idle = env.make(true, sipMethod_OPTIONS);  // never sent: aged from its creation
  SipTrs *used = env.make(false, sipMethod_OPTIONS);
  Boolean pass = uFalse;
  ASSERT_EQ(env.drive(used, true, siptest::request("OPTIONS"), &pass, nullptr), sipRtn_OK);
  uint32_t idleId = idle->mTrsIdx, usedId = used->mTrsIdx;
  SipMsgId msg = 0;
  ASSERT_EQ(sipMsgCreate(&msg), sipRtn_OK);
  // Five seconds to live; a sweep over the 16 slots takes about half a second.
  ASSERT_EQ(sipSetGarbageCollection(e, uTrue, 5000, 500), sipRtn_OK);
  env.mStack.advanceMs(2000);
  // At 2.3 s this message restarts the age of the used transaction, while the idle one and the
  // message keep ageing from 0.3 s.
  ASSERT_EQ(env.drive(used, true, siptest::request("OPTIONS"), &pass, nullptr), sipRtn_OK);
  env.toNextSecond();
  env.mStack.advanceMs(1000);
  env.mStack.advanceMs(900);  // an age of 4
  EXPECT_TRUE(env.alive(idleId));
  EXPECT_TRUE(env.alive(usedId));
  SipMsgHdrValue body = {};
  EXPECT_EQ(sipMsgGetBody(msg, &body), sipRtn_OK);
  // From 4.9 s to 5.9 s: the idle transaction and the message reach an age of 5, the used one only
  // 3. The 900 ms into the second give a sweep time to come to every slot.
  env.toNextSecond();
  env.mStack.advanceMs(900);  // 5
  EXPECT_FALSE(env.alive(idleId));
  EXPECT_EQ(sipMsgGetBody(msg, &body), sipRtn_BadArg) << "the message went too";
  EXPECT_TRUE(env.alive(usedId)) << "used 2 s later";
  // At 6.9 s the used transaction has an age of 4 and stays; the round after this one, to 7.9 s,
  // makes it 5 and takes it.
  env.toNextSecond();
  env.mStack.advanceMs(900);
  EXPECT_TRUE(env.alive(usedId));
  env.toNextSecond();
  env.mStack.advanceMs(900);
  EXPECT_FALSE(env.alive(usedId));
  EXPECT_EQ(sipTrsResetProvRetrans(e, usedId), sipRtn_NotExist);
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

TEST(SipTrsGarbageTest, OnAgainKeepsOneTimer) {
  SipTrsGarbageTestGcEnv env(100);
  ASSERT_TRUE(env.mStack.ok());
  // A share of one slot per tick: the walk moves by one per run.
  ASSERT_EQ(env.mTe->mSetGarbageCollect(uTrue, 600000, 10000), sipRtn_OK);
  ASSERT_EQ(env.mTe->mSetGarbageCollect(uTrue, 600000, 10000), sipRtn_OK);
  ASSERT_EQ(env.mTe->mSearchCnt, 1u);
  env.mStack.advanceMs(300);
  uint32_t r0 = env.mTe->mRestCnt;
  // Three ticks of 100 ms move the walk by 3; a second timer left over from switching on twice
  // would make it 6.
  env.mStack.advanceMs(300);
  EXPECT_EQ(env.mTe->mRestCnt, r0 + 3);
  ASSERT_EQ(env.mTe->mSetGarbageCollect(uFalse, 0, 0), sipRtn_OK);
  uint32_t r1 = env.mTe->mRestCnt;
  env.mStack.advanceMs(1000);
  EXPECT_EQ(env.mTe->mRestCnt, r1);
}

TEST(SipTrsGarbageTest, TheListOfLiveIds) {
  SipTrsGarbageTestGcEnv env(100);
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  char buff[64];
  memset(buff, 'z', sizeof(buff));
  unsigned used = 99;
  ASSERT_EQ(sipGetRemainTrs(e, buff, sizeof(buff), &used), sipRtn_OK);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(buff[0], 'z') << "nothing written without live transactions";
  std::vector<SipTrs *> all;
  for (int i = 0; i < 100; i++) all.push_back(env.make(false, sipMethod_OPTIONS));
  ASSERT_EQ(all.back()->mTrsIdx, 100u);
  for (SipTrs *t : all) {
    if (t->mTrsIdx != 3 && t->mTrsIdx != 7 && t->mTrsIdx != 100) {
      ASSERT_EQ(env.mTe->mDeleteTrs(t, uTrue), sipRtn_OK);
    }
  }
  // Marker values go into the buffer and the count first, so that later checks can tell what the
  // call wrote from what it left alone.
  auto list = [&](unsigned len, SipRtn want) {
    memset(buff, 'z', sizeof(buff));
    used = 99;
    EXPECT_EQ(sipGetRemainTrs(e, buff, len, &used), want) << len;
    return want == sipRtn_OK ? std::string(buff, used) : std::string();
  };
  // 3 and 7 take one digit and two blanks each, 100 takes three digits: 9 characters, and with the
  // terminator 10 bytes, the shortest length that is accepted.
  EXPECT_EQ(list(10, sipRtn_OK), "3  7  100") << "the table's last id has no blanks";
  EXPECT_EQ(used, 9u);
  EXPECT_EQ(buff[9], '\0');
  list(9, sipRtn_ResourceLimit);
  // A refusal leaves the count as it was, although the buffer has already been written to.
  EXPECT_EQ(used, 99u);
  EXPECT_EQ(std::string(buff, 7), std::string("3  7  ") + '\0') << "what fitted stays";
  ASSERT_EQ(env.mTe->mDeleteTrs(all[99], uTrue), sipRtn_OK);
  // 7 is now the last live id but not the table's last, so its blanks stay: 6 characters and the
  // terminator need 7 bytes.
  EXPECT_EQ(list(7, sipRtn_OK), "3  7  ");
  list(6, sipRtn_ResourceLimit);

  EXPECT_EQ(sipGetRemainTrs(nullptr, buff, 64, &used), sipRtn_BadArg);
  EXPECT_EQ(sipGetRemainTrs(e, nullptr, 64, &used), sipRtn_BadArg);
  EXPECT_EQ(sipGetRemainTrs(e, buff, 0, &used), sipRtn_BadArg);
  EXPECT_EQ(sipGetRemainTrs(e, buff, 64, nullptr), sipRtn_BadArg);
}

}  // namespace
