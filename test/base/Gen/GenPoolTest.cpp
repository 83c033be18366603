/*
 * Checks GenPool, a FIFO of variable-length records kept in one ring of memory, with optional
 * growth, uids and lifetimes counted in ticks. Small helpers put tagged payloads, take them and
 * walk the queue, so a test can compare the order as letters, and offsets from the ring start show
 * when it wraps. Expiry and growth callbacks are plain functions that write to globals, which the
 * GenPoolTtl fixture prepares before each of its tests. The fixed cases follow the byte arithmetic
 * by hand, and two long random runs compare the pool with simple models step by step.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenPool.h"

namespace {

// A payload of `len` bytes starting with its tag, so that every record can be told apart.
std::string payload(char tag, size_t len) {
  std::string s(len, '.');
  if (len > 0) s[0] = tag;
  return s;
}

Boolean put(GenPool &p, char tag, size_t len, int32_t *uid = nullptr, GenPoolTtlHandle cb = nullptr,
            uint32_t ttl = 0) {
  std::string s = payload(tag, len);
  return p.mSetPayload(s.data(), static_cast<uint32_t>(len), uid, cb, ttl);
}

// Returns 0 on an empty queue, which lets callers loop until the pool is drained; a record without
// payload has no tag and gives '?'.
char takeTag(GenPool &p) {
  void *pl = nullptr;
  uint16_t len = 0;
  if (p.mGetPayload(&pl, &len, nullptr, nullptr) == uFalse) return 0;
  return len != 0 ? *static_cast<char *>(pl) : '?';
}

size_t offsetOf(GenPool &p, GenPayload *rec) {
  return static_cast<size_t>(reinterpret_cast<char *>(rec) - static_cast<char *>(p.mQueue));
}

std::vector<char> iterate(GenPool &p) {
  std::vector<char> tags;
  if (p.mRewind() == uFalse) return tags;
  void *pl;
  uint16_t len;
  while (p.mNextPayload(&pl, &len, nullptr, nullptr, nullptr) == uTrue)
    tags.push_back(*static_cast<char *>(pl));
  return tags;
}

// What the expiry callbacks saw.
struct Expiries {
  std::vector<char> tags;
  std::vector<std::string> args;
  GenPool *setAgainInto = nullptr;
};
// Points into the running GenPoolTtl test. The callbacks below dereference it unchecked, so a
// plain TEST must not let them fire.
Expiries *gExp = nullptr;

void onExpire(void *pl, uint16_t len, GenPool *) {
  gExp->tags.push_back(len != 0 ? *static_cast<char *>(pl) : '?');
}
void onExpireSetAgain(void *pl, uint16_t len, GenPool *pool) {
  // The tag is read before the set, because the set may grow the ring that pl points into. 'A'
  // (65) becomes 'a' (97), and the new record gets onExpire, so it is not set a second time.
  char tag = *static_cast<char *>(pl);
  gExp->tags.push_back(tag);
  std::string s = payload(static_cast<char>(tag + 32), len);  // lower case
  pool->mSetPayload(s.data(), len, nullptr, onExpire, 0);
}
void onExpireArg(void *pl, uint16_t, void *arg, uint16_t argLen, GenPool *) {
  gExp->tags.push_back(*static_cast<char *>(pl));
  gExp->args.emplace_back(static_cast<char *>(arg), argLen);
}

std::vector<int32_t> gGrowOld;
void genPoolTestOnGrow(void *, int32_t old) { gGrowOld.push_back(old); }

class GenPoolTtl : public ::testing::Test {
 protected:
  void SetUp() override {
    gExp = &mExp;
    gGrowOld.clear();
  }
  void TearDown() override { gExp = nullptr; }
  // Ticks until the queue is empty or n ticks passed; returns the tick (1-based) of each expiry.
  std::vector<int> tickUntil(GenPool &p, int n) {
    std::vector<int> at;
    for (int t = 1; t <= n; ++t) {
      size_t before = mExp.tags.size();
      EXPECT_EQ(p.mHandleTtl(), uTrue) << errorData.string;
      for (size_t i = before; i < mExp.tags.size(); ++i) at.push_back(t);
    }
    return at;
  }
  Expiries mExp;
};

}  // namespace

TEST(GenPool, ConstructionDefaultsAndLabel) {
  // Zero selects a default for the sizes and limits checked here, but for growth and uids it means
  // off: mIsGrow is uFalse and there is no mMyID.
  GenPool p(0, 0, 0, 0, 0, 0, nullptr, 0, nullptr, 0);
  ASSERT_EQ(p.mIsValid, uTrue);
  EXPECT_EQ(p.mQueueSize, 100u);
  EXPECT_EQ(p.mMaxTTL, 10u);
  EXPECT_EQ(p.mMaxProcessingTtlCount, 100);
  EXPECT_EQ(p.mIsGrow, uFalse);
  EXPECT_STREQ(p.mLable, "GenPool");
  EXPECT_EQ(p.mMyID, nullptr);

  // The label field holds 15 characters; a longer label is cut, never overrun.
  GenPool q(0, 0, 0, 4, 0, 0, "BkPTmPool_tick_1234567", 0, nullptr, 0);
  EXPECT_STREQ(q.mLable, "GenPool_BkPTmPo");
  EXPECT_STREQ(q.mMyID->mLable, "GenPool_BkPTmPo");
}

TEST(GenPool, RecordSizesAreRoundedToEightBytes) {
  // A record is 40 bytes of head plus the payload rounded up to a multiple of 8: 10 bytes take 16,
  // so 40 + 16 = 56; 17 take 24, so 64.
  struct {
    uint32_t len, size;
  } cases[] = {{0, 40}, {1, 48}, {10, 56}, {16, 56}, {17, 64}, {65535, 40 + 65536}};
  for (auto &c : cases) {
    GenPool p(70000, 0, 0, 0, 0, 0, "t", 0, nullptr, 0);
    ASSERT_EQ(put(p, 'a', c.len), uTrue);
    EXPECT_EQ(p.mQueueSize - p.mRemSpace, c.size) << c.len;
  }
  GenPool v(100, 0, 0, 0, 0, 0, "t", 0, nullptr, 0);
  ASSERT_EQ(v.mSetPayload(0xA1B2C3D4u, nullptr, nullptr), uTrue);
  EXPECT_EQ(v.mRemSpace, 52u);
  uint32_t back = 0;
  ASSERT_EQ(v.mGetPayload(&back), uTrue);
  EXPECT_EQ(back, 0xA1B2C3D4u);
}

TEST(GenPool, OversizedPayloadsAreRefusedWhole) {
  // The pool may grow, so lack of room cannot be the reason for these refusals. 65536 is one more
  // than a 16-bit length can hold, and 9 is one more than the 8 argument bytes allowed here.
  GenPool p(100, 0, 100, 4, 0, 0, "t", 8, nullptr, 0);
  std::string big(65536, 'x');
  EXPECT_EQ(p.mSetPayload(big.data(), 65536, nullptr, nullptr, 0), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid payload length(65536), Max length(65535)");
  EXPECT_EQ(p.mSetPayload(big.data(), big.data(), 65536, 1, nullptr, nullptr, 0), uFalse);
  EXPECT_EQ(p.mSetPayload(big.data(), big.data(), 4, 9, nullptr, nullptr, 0), uFalse);
  EXPECT_EQ(p.mCurPCount, 0u);
  EXPECT_EQ(p.mQueueSize, 100u);
  EXPECT_EQ(p.mMyID->mGetHoldEntryNum(), 0u);

  // The limit covers the whole record, head included: 24 bytes give 40 + 24 = 64, while 25 are
  // rounded to 32 and give 72.
  GenPool limited(1000, 0, 0, 0, 0, 0, "t", 0, nullptr, 64);
  EXPECT_EQ(put(limited, 'a', 24), uTrue);
  EXPECT_EQ(put(limited, 'b', 25), uFalse);
  EXPECT_STREQ(errorData.string,
               "Invalid payload lengthInput payload length(72), Max payload length(64)");
}

TEST(GenPool, FullRingWithoutGrowth) {
  GenPool p(100, 0, 0, 0, 0, 0, "t", 0, nullptr, 0);
  EXPECT_EQ(put(p, 'a', 10), uTrue);
  EXPECT_EQ(put(p, 'b', 10), uFalse);
  EXPECT_STREQ(errorData.string, "Grow Flag is uFalse");
  EXPECT_EQ(p.mCurPCount, 1u);
}

TEST(GenPool, WrapAndUnwrap) {
  GenPool p(200, 0, 0, 0, 0, 0, "t", 0, nullptr, 0);
  // Three records of 56 bytes fill 168 of 200 and leave 32 at the end, too few for a fourth.
  for (char c : std::string("ABC")) ASSERT_EQ(put(p, c, 10), uTrue);
  EXPECT_EQ(offsetOf(p, p.mFirstPPtr), 0u);
  EXPECT_EQ(offsetOf(p, p.mLastPPtr), 112u);
  EXPECT_EQ(takeTag(p), 'A');
  // D fits exactly into the 56 bytes A left at the start. The 32 bytes at the end lie idle until
  // the front has passed them, so E is refused although they hold nothing.
  ASSERT_EQ(put(p, 'D', 10), uTrue);  // wraps to the ring start
  EXPECT_EQ(offsetOf(p, p.mLastPPtr), 0u);
  EXPECT_EQ(p.mRemButNotUsed, 32u);
  EXPECT_EQ(put(p, 'E', 10), uFalse);
  EXPECT_EQ(iterate(p), (std::vector<char>{'B', 'C', 'D'}));
  EXPECT_EQ(takeTag(p), 'B');
  EXPECT_EQ(iterate(p), (std::vector<char>{'C', 'D'}));  // the wrap record is the front
  EXPECT_EQ(takeTag(p), 'C');
  EXPECT_EQ(offsetOf(p, p.mFirstPPtr), 0u);  // unwrapped again
  // Once C is gone the queue is one piece again and the idle bytes count as free: 200 - 56 = 144.
  EXPECT_EQ(p.mRemRightSpace, 144u);
  EXPECT_EQ(p.mRemSpace, 144u);
  EXPECT_EQ(takeTag(p), 'D');
  EXPECT_EQ(takeTag(p), 0);
  EXPECT_STREQ(errorData.string, "mCurPCount == 0");
  ASSERT_EQ(put(p, 'F', 10), uTrue);
  EXPECT_EQ(offsetOf(p, p.mFirstPPtr), 0u);
}

TEST_F(GenPoolTtl, GrowthStepsAndUidMoves) {
  GenPool p(100, 0, 100, 8, 0, 0, "t", 0, genPoolTestOnGrow, 0);
  int32_t uidA = 0, uidB = 0, uidC = 0;
  ASSERT_EQ(put(p, 'A', 10, &uidA), uTrue);
  ASSERT_EQ(put(p, 'B', 10, &uidB), uTrue);
  EXPECT_EQ(takeTag(p), 'A');                 // front is no longer at the ring start
  ASSERT_EQ(put(p, 'C', 250, &uidC), uTrue);  // 56 + 296 bytes: three steps
  // The first step, from 100, came with B, because A and B need 112 bytes. C brings the need to
  // 352, which fits neither 200 nor 300, so two more steps follow.
  EXPECT_EQ(gGrowOld, (std::vector<int32_t>{100, 200, 300}));
  EXPECT_EQ(p.mQueueSize, 400u);
  EXPECT_EQ(offsetOf(p, p.mFirstPPtr), 0u);
  EXPECT_EQ(p.mRemSpace, 400u - 56 - 296);
  EXPECT_EQ((std::vector<int32_t>{uidA, uidB, uidC}), (std::vector<int32_t>{1, 2, 3}));
  // Growth moved B from offset 56 to 0, so its uid has to lead to the new place and not into the
  // old ring.
  for (auto [uid, tag] : {std::pair<int32_t, char>{uidB, 'B'}, {uidC, 'C'}}) {
    void *pl = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(p.mPeekPayload(&pl, &len, uid, nullptr, nullptr), uTrue);
    EXPECT_EQ(*static_cast<char *>(pl), tag);
  }
  EXPECT_EQ(takeTag(p), 'B');
  EXPECT_EQ(takeTag(p), 'C');
  EXPECT_EQ(p.mCurPCount, 0u);
  EXPECT_EQ(p.mMyID->mGetHoldEntryNum(), 0u);
}

TEST_F(GenPoolTtl, GrowthOfAWrappedRingKeepsQueueOrder) {
  // After the wrap B and C lie at 56 and 112 and D at 0, so a copy in memory order would put D
  // first. One step of 64 gives 264 bytes, enough for the four records' 224.
  GenPool p(200, 0, 64, 0, 0, 0, "t", 0, genPoolTestOnGrow, 0);
  for (char c : std::string("ABC")) ASSERT_EQ(put(p, c, 10), uTrue);
  takeTag(p);
  ASSERT_EQ(put(p, 'D', 10), uTrue);  // wrapped: B C | D
  ASSERT_EQ(put(p, 'E', 10), uTrue);  // grows
  EXPECT_EQ(gGrowOld, (std::vector<int32_t>{200}));
  EXPECT_EQ(iterate(p), (std::vector<char>{'B', 'C', 'D', 'E'}));
  std::string seen;
  while (char c = takeTag(p)) seen += c;
  EXPECT_EQ(seen, "BCDE");
}

// The ring never passes its cap, also when one set would need several growth steps.
TEST_F(GenPoolTtl, GrowthStopsAtTheCap) {
  GenPool p(100, 0, 100, 4, 0, 0, "t", 0, genPoolTestOnGrow, 0);
  p.mMaxGrowSize = 250;  // room for one step, not for the two this record needs
  ASSERT_EQ(put(p, 'A', 10), uTrue);
  EXPECT_EQ(put(p, 'B', 250), uFalse);
  EXPECT_STREQ(errorData.string, "[GenPool::mSetPayload] Grow Fail QSize*2(200)tlength(296)");
  // A step to 200 would be within the cap, but 56 + 296 = 352 bytes do not fit there and the next
  // step passes 250. The set is then refused before the first step is taken.
  EXPECT_TRUE(gGrowOld.empty());
  EXPECT_EQ(p.mQueueSize, 100u);
  EXPECT_EQ(iterate(p), (std::vector<char>{'A'}));

  // This pool keeps the cap it was built with: at 65,500,000 bytes a step of 100,000 is refused.
  // The loop adds records of 65,040 bytes until one more does not fit.
  GenPool big(65500000, 0, 100000, 0, 0, 0, "t", 0, nullptr, 0);
  std::string s(65000, 'x');
  while (big.mRemSpace >= 65040)
    ASSERT_EQ(big.mSetPayload(s.data(), 65000, nullptr, nullptr, 0), uTrue);
  EXPECT_EQ(big.mSetPayload(s.data(), 65000, nullptr, nullptr, 0), uFalse);
  EXPECT_STREQ(errorData.string,
               "[GenPool::mSetPayload] Grow Fail QSize*2(131000000)tlength(65040)");
}

// A set that grows the ring in the middle of an iteration must not leave the cursor behind in
// the old ring.
TEST_F(GenPoolTtl, IterationFollowsTheRecordsIntoAGrownRing) {
  GenPool p(120, 0, 120, 0, 0, 0, "t", 0, genPoolTestOnGrow, 0);
  ASSERT_EQ(put(p, 'A', 10), uTrue);
  ASSERT_EQ(put(p, 'B', 10), uTrue);
  ASSERT_EQ(p.mRewind(), uTrue);
  void *pl;
  uint16_t len;
  ASSERT_EQ(p.mNextPayload(&pl, &len, nullptr, nullptr, nullptr), uTrue);
  // Two records take 112 of 120 bytes, so C forces the growth. The ASSERT below makes sure it
  // happened; without it the rest would prove nothing about the cursor.
  ASSERT_EQ(put(p, 'C', 10), uTrue);
  ASSERT_EQ(gGrowOld.size(), 1u);
  std::string rest;
  while (p.mNextPayload(&pl, &len, nullptr, nullptr, nullptr) == uTrue)
    rest += *static_cast<char *>(pl);
  EXPECT_EQ(rest, "BC");
}

TEST_F(GenPoolTtl, LifetimeIsCountedFromEachSet) {
  GenPool p(1000, 3, 0, 0, 0, 0, "t", 0, nullptr, 1000);
  // A ttl of 0 takes the pool's 3 ticks. B is set 2 ticks later and runs out 2 ticks after A: a
  // record that joins a waiting queue stores its distance to the one before it.
  ASSERT_EQ(put(p, 'A', 8, nullptr, onExpire), uTrue);
  tickUntil(p, 2);
  ASSERT_EQ(put(p, 'B', 8, nullptr, onExpire, 5), uTrue);  // the 5 is not used
  EXPECT_EQ(tickUntil(p, 4), (std::vector<int>{1, 3}));    // A at tick 3, B at tick 5
  EXPECT_EQ(mExp.tags, (std::vector<char>{'A', 'B'}));
  EXPECT_EQ(p.mCurPCount, 0u);

  // Getting the front hands its remaining ticks on to the next record.
  ASSERT_EQ(put(p, 'C', 8, nullptr, onExpire, 3), uTrue);
  tickUntil(p, 2);
  ASSERT_EQ(put(p, 'D', 8, nullptr, onExpire), uTrue);
  // 2 is the number of ticks between the sets of C and D. C still had 3 - 2 = 1 tick left when it
  // was taken, and 2 + 1 = 3 keeps D's expiry where it was.
  EXPECT_EQ(p.mLastPPtr->mPayloadHead.mTtl, 2u);
  EXPECT_EQ(takeTag(p), 'C');
  EXPECT_EQ(p.mFirstPPtr->mPayloadHead.mTtl, 3u);
  mExp.tags.clear();
  EXPECT_EQ(tickUntil(p, 3), (std::vector<int>{3}));
}

TEST_F(GenPoolTtl, PerTickLimitOfPlainCallbacks) {
  // A limit of 2 lets three callbacks run in one tick. D and E were due as well and stay queued
  // for the next tick.
  GenPool p(2000, 1, 0, 0, 0, 2, "t", 0, nullptr, 1000);
  for (char c : std::string("ABCDE")) ASSERT_EQ(put(p, c, 8, nullptr, onExpire), uTrue);
  EXPECT_EQ(tickUntil(p, 2), (std::vector<int>{1, 1, 1, 2, 2}));
  EXPECT_EQ(p.mCurDelPCount, 2u);

  GenPool all(10000, 1, 0, 0, 0, -1, "t", 0, nullptr, 1000);
  for (int i = 0; i < 150; ++i) ASSERT_EQ(put(all, 'x', 8, nullptr, onExpire), uTrue);
  mExp.tags.clear();
  EXPECT_EQ(tickUntil(all, 1).size(), 150u);
}

TEST_F(GenPoolTtl, CancelledRecordsExpireSilently) {
  GenPool p(2000, 2, 0, 8, 0, 1, "t", 0, nullptr, 1000);
  int32_t uids[4];
  for (int i = 0; i < 4; ++i)
    ASSERT_EQ(put(p, static_cast<char>('A' + i), 8, &uids[i], onExpire), uTrue);
  // A cancelled record stays in the ring, where it can still be peeked, and keeps its place in the
  // chain of lifetimes; just its callback is left out when it expires.
  ASSERT_EQ(p.mCancelPayload(uids[0]), uTrue);
  ASSERT_EQ(p.mCancelPayload(uids[2]), uTrue);
  void *pl = nullptr;
  uint16_t len = 0;
  ASSERT_EQ(p.mPeekPayload(&pl, &len, uids[2], nullptr, nullptr), uTrue);
  EXPECT_EQ(*static_cast<char *>(pl), 'C');
  // Limit 1 lets two plain callbacks run; the cancelled ones do not count.
  EXPECT_EQ(tickUntil(p, 2), (std::vector<int>{2, 2}));
  EXPECT_EQ(mExp.tags, (std::vector<char>{'B', 'D'}));
  EXPECT_EQ(p.mPeekPayload(&pl, &len, uids[2], nullptr, nullptr), uFalse);
  EXPECT_EQ(p.mMyID->mGetHoldEntryNum(), 0u);

  EXPECT_EQ(p.mCancelPayload(99), uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range uid(99)");
  EXPECT_EQ(p.mCancelPayload(uids[1]), uFalse);
}

TEST_F(GenPoolTtl, CallbacksMaySetIntoTheSamePool) {
  // The callbacks set new records while the tick is still at work on the queue. These count from
  // the next tick; otherwise, with a lifetime of 1, they would expire at once.
  GenPool p(200, 1, 200, 4, -1, 0, "t", 0, nullptr, 1000);
  for (char c : std::string("ABC")) ASSERT_EQ(put(p, c, 8, nullptr, onExpireSetAgain), uTrue);
  tickUntil(p, 1);
  EXPECT_EQ(mExp.tags, (std::vector<char>{'A', 'B', 'C'}));  // the new ones wait
  EXPECT_EQ(iterate(p), (std::vector<char>{'a', 'b', 'c'}));
  tickUntil(p, 1);
  EXPECT_EQ(mExp.tags, (std::vector<char>{'A', 'B', 'C', 'a', 'b', 'c'}));
}

TEST_F(GenPoolTtl, ArgumentRecords) {
  GenPool p(1000, 1, 0, 0, 0, 0, "t", 16, nullptr, 1000);
  ASSERT_EQ(p.mSetPayload("pay", "argument", 3, 8, nullptr, onExpireArg, 0), uTrue);
  EXPECT_EQ(p.mQueueSize - p.mRemSpace, 40u + 8 + 8);
  void *pl = nullptr, *arg = nullptr;
  uint16_t len = 0, argLen = 0;
  ASSERT_EQ(p.mPeekPayload(&pl, &len, 0, &arg, &argLen), uTrue);
  EXPECT_EQ(std::string(static_cast<char *>(arg), argLen), "argument");
  tickUntil(p, 1);
  EXPECT_EQ(mExp.args, (std::vector<std::string>{"argument"}));

  GenPool none(1000, 1, 0, 0, 0, 0, "t", 0, nullptr, 1000);  // arguments are not stored
  ASSERT_EQ(none.mSetPayload("pay", "argument", 3, 8, nullptr, nullptr, 0), uTrue);
  EXPECT_EQ(none.mQueueSize - none.mRemSpace, 48u);
}

TEST(GenPool, TickRefusals) {
  // A maximum payload size of 0 is accepted for sets and gets but not for ticks, so the tests that
  // tick pass a value there.
  GenPool p(100, 0, 0, 0, 0, 0, "t", 0, nullptr, 0);
  EXPECT_EQ(p.mHandleTtl(), uFalse);
  EXPECT_STREQ(errorData.string, "mMaxPayloadSize setted zero");
}

TEST(GenPool, PeekAndIterationErrors) {
  GenPool p(1000, 0, 0, 4, 0, 0, "t", 0, nullptr, 0);
  void *pl;
  uint16_t len;
  EXPECT_EQ(p.mPeekPayload(&pl, &len, 0, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "mCurPCount==0");
  EXPECT_EQ(p.mRewind(), uFalse);
  EXPECT_STREQ(errorData.string, "mCurPCount == 0");
  put(p, 'A', 4);
  EXPECT_EQ(p.mPeekPayload(&pl, &len, 9, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "mMyID->mIsUsed Fail (Out of Range uid(9))");
  EXPECT_EQ(iterate(p), (std::vector<char>{'A'}));
  EXPECT_EQ(p.mNextPayload(&pl, &len, nullptr, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "mCurPCount==0 || mLast = uTrue");

  GenPool plain(1000, 0, 0, 0, 0, 0, "t", 0, nullptr, 0);
  put(plain, 'A', 4);
  EXPECT_EQ(plain.mPeekPayload(&pl, &len, 1, nullptr, nullptr), uFalse);
  EXPECT_EQ(plain.mCancelPayload(1), uFalse);
}

TEST_F(GenPoolTtl, CleanCallsNothingAndStartsOver) {
  // The ring is cleaned while wrapped, with D in the room of A, so the idle bytes at the end have
  // to come back as well: after the next record 200 - 56 = 144 must be free.
  GenPool p(200, 1, 0, 4, 0, 0, "t", 0, nullptr, 1000);
  for (char c : std::string("ABC")) put(p, c, 10, nullptr, onExpire);
  takeTag(p);
  put(p, 'D', 10, nullptr, onExpire);
  ASSERT_EQ(p.mClean(), uTrue);
  EXPECT_EQ(p.mCurPCount, 0u);
  EXPECT_EQ(p.mMyID->mGetHoldEntryNum(), 0u);
  tickUntil(p, 2);
  EXPECT_TRUE(mExp.tags.empty());
  ASSERT_EQ(put(p, 'E', 10), uTrue);
  EXPECT_EQ(offsetOf(p, p.mFirstPPtr), 0u);
  EXPECT_EQ(p.mRemSpace, 200u - 56);
}

TEST(GenPool, CloneCopiesRecordsInOrder) {
  GenPool p(200, 0, 0, 8, 0, 0, "t", 16, nullptr, 500);
  for (char c : std::string("ABC")) ASSERT_EQ(put(p, c, 10), uTrue);
  takeTag(p);
  // E takes 40 bytes of head, 8 of payload and 8 of argument, which fills the 56 bytes of A at the
  // ring start.
  ASSERT_EQ(p.mSetPayload("E", "arg", 1, 3, nullptr, nullptr, 0), uTrue);  // wrapped now
  p.mUserPtr = &p;
  GenPool *clone = nullptr;
  EXPECT_EQ(p.mClone(&clone, 100), uFalse);
  EXPECT_STREQ(errorData.string, "clone pool size > [200]");  // idle bytes behind C count
  ASSERT_EQ(p.mClone(&clone, 400), uTrue) << errorData.string;
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->mQueueSize, 400u);
  EXPECT_EQ(clone->mUserPtr, &p);
  // The source's limit of 500 is not taken over.
  EXPECT_EQ(clone->mMaxPayloadSize, 0u);
  EXPECT_EQ(iterate(*clone), (std::vector<char>{'B', 'C', 'E'}));
  for (int32_t uid = 1; uid <= 3; ++uid) EXPECT_EQ(clone->mMyID->mIsUsed(uid), uTrue);
  void *pl, *arg = nullptr;
  uint16_t len, argLen = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(clone->mGetPayload(&pl, &len, &arg, &argLen), uTrue);
  EXPECT_EQ(std::string(static_cast<char *>(arg), argLen), "arg");
  // The caller owns the clone, and the source has to stay readable after it is gone.
  delete clone;
  EXPECT_EQ(iterate(p), (std::vector<char>{'B', 'C', 'E'}));  // the source is unchanged
}

// Random sets, gets, peeks and growth against a plain FIFO: the ring's wrap, unwrap and
// compaction arithmetic must never lose, reorder or corrupt a payload.
TEST(GenPool, AgreesWithAPlainFifo) {
  // Without growth a set may fail, and the ring keeps its 512 bytes and has to wrap; with growth
  // each set has to succeed.
  for (uint32_t grow : {0u, 48u}) {
    GenPool p(512, 0, grow, 16, -1, 0, "t", 0, nullptr, 0);
    std::vector<std::pair<int32_t, std::string>> model;
    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
      // The fixed seed makes a failing step repeatable. The upper half of the state is used
      // because the low bits of such a generator repeat after short periods.
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int step = 0; step < 20000; ++step) {
      uint32_t op = rnd(10);
      if (op < 5) {
        std::string s(rnd(90), '\0');
        for (char &c : s) c = static_cast<char>('a' + rnd(26));
        int32_t uid = 0;
        if (p.mSetPayload(s.data(), static_cast<uint32_t>(s.size()), &uid, nullptr, 0) == uTrue)
          model.emplace_back(uid, s);
        else
          ASSERT_EQ(grow, 0u) << errorData.string;
      } else if (op < 9) {
        void *pl = nullptr;
        uint16_t len = 0;
        Boolean ok = p.mGetPayload(&pl, &len, nullptr, nullptr);
        ASSERT_EQ(ok == uTrue, !model.empty());
        if (ok == uTrue) {
          ASSERT_EQ(std::string(static_cast<char *>(pl), len), model.front().second);
          model.erase(model.begin());
        }
      } else if (!model.empty()) {
        auto &pick = model[rnd(static_cast<uint32_t>(model.size()))];
        void *pl = nullptr;
        uint16_t len = 0;
        ASSERT_EQ(p.mPeekPayload(&pl, &len, pick.first, nullptr, nullptr), uTrue);
        ASSERT_EQ(std::string(static_cast<char *>(pl), len), pick.second);
      }
      ASSERT_EQ(p.mCurPCount, model.size());
      uint32_t bytes = 0;
      // The used room must cover at least the live records: a 10-byte payload, for example, adds
      // 40 + 16 = 56.
      for (auto &m : model) bytes += 40 + static_cast<uint32_t>((m.second.size() + 7) / 8 * 8);
      ASSERT_LE(bytes, p.mQueueSize - p.mRemSpace);
      if (step % 97 == 0) {
        std::vector<char> want;
        for (auto &m : model) want.push_back(m.second.empty() ? '?' : m.second[0]);
        std::vector<char> got;
        if (p.mRewind() == uTrue) {
          void *pl;
          uint16_t len;
          while (p.mNextPayload(&pl, &len, nullptr, nullptr, nullptr) == uTrue)
            got.push_back(len != 0 ? *static_cast<char *>(pl) : '?');
        }
        ASSERT_EQ(got, want) << "step " << step;
      }
    }
  }
}

// Random sets, gets and ticks against a model that keeps each record's absolute expiry tick:
// the tick's release of the front must keep the ring as sound as a get does, and the
// difference coding of the lifetimes must expire every record at its own tick.
namespace {
std::vector<std::string> *gExpired = nullptr;
// The bytes are copied here, since pl points into the ring and its room can be used again once the
// record is released.
void onExpireKeep(void *pl, uint16_t len, GenPool *) {
  gExpired->emplace_back(static_cast<char *>(pl), len);
}
}  // namespace

TEST(GenPool, TicksAgreeWithAbsoluteExpiries) {
  for (uint32_t grow : {0u, 64u}) {
    std::vector<std::string> expired;
    gExpired = &expired;
    GenPool p(600, 4, grow, 16, -1, -1, "t", 0, nullptr, 200);
    // A record as the model sees it. expiry is an absolute tick, so a get or an expiry in front of
    // it does not change it, unlike the pool's mTtl.
    struct Rec {
      int32_t uid;
      std::string bytes;
      uint64_t expiry;
    };
    std::vector<Rec> model;
    uint64_t now = 0, lastSet = 0;
    uint32_t seed = 777;
    auto rnd = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    for (int step = 0; step < 30000; ++step) {
      uint32_t op = rnd(10);
      if (op < 4) {
        std::string s(rnd(100), '\0');
        for (char &c : s) c = static_cast<char>('a' + rnd(26));
        uint32_t ttl = rnd(6);
        int32_t uid = 0;
        if (p.mSetPayload(s.data(), static_cast<uint32_t>(s.size()), &uid, onExpireKeep, ttl) ==
            uTrue) {
          // The drawn ttl counts for a record set into an empty queue, with 4 in place of 0.
          // Otherwise the expiry is the last record's plus the ticks between the two sets: one set
          // at tick 3 with expiry 7, followed by a set at tick 5, gives 9.
          uint64_t e = model.empty() ? now + (ttl != 0 ? ttl : 4)
                                     : model.back().expiry + (now - lastSet);
          model.push_back({uid, s, e});
          lastSet = now;
        } else {
          ASSERT_EQ(grow, 0u) << errorData.string;
        }
      } else if (op < 6) {
        void *pl = nullptr;
        uint16_t len = 0;
        Boolean ok = p.mGetPayload(&pl, &len, nullptr, nullptr);
        ASSERT_EQ(ok == uTrue, !model.empty());
        if (ok == uTrue) {
          ASSERT_EQ(std::string(static_cast<char *>(pl), len), model.front().bytes);
          model.erase(model.begin());
        }
      } else {
        // Ticks on an empty queue count for nothing, as for the pool.
        if (!model.empty()) ++now;
        expired.clear();
        ASSERT_EQ(p.mHandleTtl(), uTrue) << errorData.string;
        std::vector<std::string> want;
        // Expiries do not decrease along the queue, so the first record that is not due ends the
        // search.
        while (!model.empty() && model.front().expiry <= now) {
          want.push_back(model.front().bytes);
          model.erase(model.begin());
        }
        ASSERT_EQ(expired, want) << "step " << step;
      }
      ASSERT_EQ(p.mCurPCount, model.size()) << "step " << step;
      // Peeking the records by uid after each step catches a growth or release that leaves a uid
      // pointing at the wrong place.
      for (auto &m : model) {
        void *pl = nullptr;
        uint16_t len = 0;
        ASSERT_EQ(p.mPeekPayload(&pl, &len, m.uid, nullptr, nullptr), uTrue) << errorData.string;
        ASSERT_EQ(std::string(static_cast<char *>(pl), len), m.bytes) << "step " << step;
      }
    }
    gExpired = nullptr;
  }
}
