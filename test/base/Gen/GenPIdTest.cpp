/*
 * Checks GenUIntPId, a keyed table whose buckets hold a limited number of entries: sizing, key
 * cutting, lookup, growth, reset and the walk. A full bucket is either lengthened in place, which
 * keeps entry addresses, or relieved by a rebuild with more buckets, which moves entries and
 * reports the moves through a callback. The callbacks are plain functions, so they write to a
 * Notices record that the fixture publishes in gNotices while its test runs. Error texts are read
 * from errorData right after the failing call, before another failure can replace them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Gen/GenPId.h"

namespace {

uint32_t bucketZero(const void *, uint32_t, uint32_t) { return 0; }

// Spreads keys by their first byte while the table has its first bucket count, and piles them
// into bucket 0 for any other count: a rebuild can never place them.
uint32_t collideAfterRebuild(const void *key, uint32_t, uint32_t maxENum) {
  // With 7 buckets 'a' (97) goes to 6, 'b' (98) to 0 and 'c' (99) to 1, so the three keys start
  // without a collision.
  return maxENum == 7 ? static_cast<const uint8_t *>(key)[0] % 7 : 0;
}

// movedCalls counts on its own because the maps are keyed by value: a second move of the same
// element would overwrite its map entry and stay unseen.
struct Notices {
  std::vector<int32_t> grow;            // old capacities
  std::map<uint32_t, GenUInt *> moved;  // value -> new address
  std::map<uint32_t, GenUIntPIdEntry *> entries;
  int movedCalls = 0;
};
// Null outside a GenPIdFixture test. onGrow and onMove dereference it unchecked, so a table that
// gets them belongs in a TEST_F.
Notices *gNotices = nullptr;

void onGrow(void *, int32_t oldNum) { gNotices->grow.push_back(oldNum); }
void onMove(void *, void *base, void *entry) {
  auto *b = static_cast<GenUInt *>(base);
  ++gNotices->movedCalls;
  gNotices->moved[b->mVal] = b;
  gNotices->entries[b->mVal] = static_cast<GenUIntPIdEntry *>(entry);
}

class GenPIdFixture : public ::testing::Test {
 protected:
  void SetUp() override { gNotices = &mNotices; }
  void TearDown() override { gNotices = nullptr; }
  Notices mNotices;
};

std::string key(uint32_t i) { return "key-" + std::to_string(i); }

}  // namespace

TEST(GenPId, ConstructionSizes) {
  GenUIntPId bad(0, 0, 0, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bad.mIsValid, uFalse);
  EXPECT_STREQ(errorData.string, "Invalid (0) keySize");

  // Bucket counts are rounded up to a prime, 100 to 101 and 128 to 131, and 0 selects 131. An
  // entry count of 0 selects 4 per bucket, so a request for 100 gives 101 * 4 = 404 entries.
  struct {
    uint32_t maxBNum, buckets;
  } cases[] = {{0, 131}, {1, 2}, {100, 101}, {128, 131}, {131, 131}};
  for (auto &c : cases) {
    GenUIntPId t(c.maxBNum, 0, 8, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(t.mIsValid, uTrue);
    EXPECT_EQ(t.mMaxBucketNum, c.buckets);
    EXPECT_EQ(t.mMaxBEntryNum, 4u);
    EXPECT_EQ(t.mMaxEntryNum, c.buckets * 4);
  }
  GenUIntPId small(0, 0, 16, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(small.mMethodFn, &genKeyFnDefBelow16Byte);
  GenUIntPId big(0, 0, 17, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(big.mMethodFn, &genKeyFnDefOver16Byte);

  // A bucket holds at most 65,535 entries; a larger request is refused, not cut.
  GenUIntPId huge(1, 70000, 8, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(huge.mIsValid, uFalse);
}

TEST(GenPId, KeysAreCutToTheMaximumSize) {
  GenUIntPId t(16, 4, 8, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  GenUInt v(1);
  // Both keys have 10 bytes but agree in the first 8, which is what the table keeps, so the second
  // set is a duplicate.
  ASSERT_NE(t.mSet("abcdefgh01", 10, &v, nullptr, nullptr), nullptr);
  EXPECT_EQ(t.mSet("abcdefgh02", 10, &v, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "same key already registered");
  GenUInt *found = nullptr;
  ASSERT_EQ(t.mFind("abcdefgh", &found), uTrue);  // fixed-length form: 8 bytes
  EXPECT_EQ(found->mVal, 1u);
  // The length is part of the key: 7 matching bytes do not find the 8-byte entry. The bucket
  // searched has its 4 entries free, hence the last 4 in the text.
  EXPECT_EQ(t.mFind("abcdefg", 7, &found), uFalse);
  EXPECT_STREQ(errorData.string, "GenPIdBEntry::mFindEntry() Fail (4), test_isUsed = 4");
  // The miss's text counts the bucket's free entries.
  GenUIntPId one(1, 12, 8, "t", 0, 0, nullptr, nullptr, bucketZero, nullptr, nullptr);
  for (const char *k : {"k1", "k2", "k3"}) ASSERT_NE(one.mSet(k, 2, &v, nullptr, nullptr), nullptr);
  EXPECT_EQ(one.mFind("k4", 2, &found), uFalse);
  EXPECT_STREQ(errorData.string, "GenPIdBEntry::mFindEntry() Fail (12), test_isUsed = 9");

  // Positioning by a key longer than the maximum places the walk on the stored entry and
  // never reads beyond the entry's key buffer.
  ASSERT_EQ(t.mRewindKey("abcdefghXYZ", 11), uTrue);
  GenUIntPIdEntry *e = nullptr;
  ASSERT_EQ(t.mNext(&found, &e), uTrue);
  EXPECT_EQ(e->mKeySize, 8);
  GenUIntPIdBEntry *b = nullptr;
  ASSERT_EQ(t.mFindBEntry("abcdefghXYZ", 11, &b), uTrue);
  EXPECT_EQ(b, e->mMyBEntry);
  EXPECT_EQ(t.mRewindKey("abc", 0), uFalse);
  EXPECT_STREQ(errorData.string, "bentry->mRewindKey() Fail");
}

TEST(GenPId, FullBucketWithoutGrowthFails) {
  // A request for 8 buckets gives 11, so there are 11 * 2 = 22 entries. The third key fails with 2
  // of them in use, because its own bucket is full and both growth steps are 0.
  GenUIntPId t(8, 2, 8, "t", 0, 0, nullptr, nullptr, bucketZero, nullptr, nullptr);
  GenUInt v(0);
  ASSERT_NE(t.mSet("a", 1, &v, nullptr, nullptr), nullptr);
  ASSERT_NE(t.mSet("b", 1, &v, nullptr, nullptr), nullptr);
  EXPECT_EQ(t.mSet("c", 1, &v, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string,
               "should grow Bucket(2)/(22) BEntry(2)(2) but mBCanGrow(0) mBECanGrow(0)");
  EXPECT_EQ(t.mGetHoldEntryNum(), 2u);
}

TEST_F(GenPIdFixture, BucketGrowthKeepsAddresses) {
  // The bucket step is 0 and the entry step 3, so the full bucket is lengthened from 2 to 5. The
  // table total goes from 4 to 7, and the creator is told the old total, 4.
  GenUIntPId t(2, 2, 8, "t", 0, 3, nullptr, nullptr, bucketZero, onGrow, onMove);
  GenUInt v(0);
  GenUInt *first = t.mSet("a", 1, &v, nullptr, nullptr);
  t.mSet("b", 1, &v, nullptr, nullptr);
  uint32_t before = t.mMaxEntryNum;
  ASSERT_NE(t.mSet("c", 1, &v, nullptr, nullptr), nullptr);
  EXPECT_EQ(t.mMaxEntryNum, before + 3);
  EXPECT_EQ(mNotices.grow, (std::vector<int32_t>{static_cast<int32_t>(before)}));
  EXPECT_EQ(t.mGetMaxEntryPerBucket(), 5u);
  EXPECT_EQ(t.mRealMaxBEntryNum, 5u);
  GenUInt *found = nullptr;
  ASSERT_EQ(t.mFind("a", 1, &found), uTrue);
  EXPECT_EQ(found, first);
  EXPECT_EQ(mNotices.movedCalls, 0);

  // 65,535 entries is the most a bucket can have; a step past it is refused whole.
  GenUIntPIdBEntry *b = t.mBEntry[1];
  // Bucket 1 still has its first 2 entries: 2 + 65536 is over the limit, 2 + 65533 = 65535 meets
  // it exactly, and one more is refused. A refusal leaves mMaxBEntry as it was.
  EXPECT_EQ(b->mGrowBEntry(8, 65536), uFalse);
  EXPECT_STREQ(errorData.string, "Exceed xui16 limit mMaxBEntry(2)  growNum(65536) for bidx(1)");
  EXPECT_EQ(b->mMaxBEntry, 2);
  ASSERT_EQ(b->mGrowBEntry(8, 65533), uTrue);
  EXPECT_EQ(b->mMaxBEntry, 65535);
  EXPECT_EQ(b->mGrowBEntry(8, 1), uFalse);
}

TEST_F(GenPIdFixture, RebuildMovesEveryEntryOnceAndTellsTheCreator) {
  int userPtrs[40];
  GenUIntPId t(7, 4, 16, "t", 10, 0, nullptr, nullptr, nullptr, onGrow, onMove);
  ASSERT_EQ(t.mMaxBucketNum, 7u);
  // With 7 * 4 = 28 entries, the 29th key at the latest meets a full bucket, so the loop ends
  // before userPtrs runs out.
  uint32_t n = 0;
  // Fill until the table has rebuilt at least once.
  while (mNotices.grow.empty()) {
    GenUInt v(n);
    std::string k = key(n);
    ASSERT_NE(t.mSet(k.c_str(), static_cast<uint16_t>(k.size()), &v, &userPtrs[n], nullptr),
              nullptr)
        << errorData.string;
    ++n;
    ASSERT_LT(n, 40u);
  }
  EXPECT_EQ(t.mMaxBucketNum, 17u);  // next prime not below 7 + 10
  EXPECT_EQ(t.mMaxEntryNum, 68u);
  EXPECT_EQ(mNotices.grow, (std::vector<int32_t>{28}));
  EXPECT_EQ(static_cast<uint32_t>(mNotices.movedCalls), n - 1);  // all but the new key
  EXPECT_EQ(t.mGetHoldEntryNum(), n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string k = key(i);
    GenUIntPIdEntry *e = nullptr;
    ASSERT_EQ(t.mFindEntry(k.c_str(), static_cast<uint16_t>(k.size()), &e), uTrue);
    EXPECT_EQ(e->mBase.mVal, i);
    EXPECT_EQ(e->mUserPtr, &userPtrs[i]);
    // The key that set off the rebuild went straight into the new buckets and has no move notice;
    // for the others the reported addresses must be the ones a lookup returns now.
    if (i + 1 < n) {
      EXPECT_EQ(mNotices.moved[i], &e->mBase);
      EXPECT_EQ(mNotices.entries[i], e);
    }
  }
}

TEST_F(GenPIdFixture, FailedRebuildLosesNothing) {
  // One entry per bucket and a bucket step of 1: the rebuild would ask for 8 buckets and get 11,
  // where the hash sends the keys to bucket 0, which has room for one.
  GenUIntPId t(7, 1, 8, "t", 1, 0, nullptr, nullptr, collideAfterRebuild, onGrow, onMove);
  ASSERT_EQ(t.mMaxBucketNum, 7u);
  GenUInt v(0);
  for (char c : std::string("abc")) {
    v.mVal = static_cast<uint32_t>(c);
    ASSERT_NE(t.mSet(&c, 1, &v, nullptr, nullptr), nullptr);
  }
  // 'h' is 104, and 104 % 7 is 6, like 97 % 7.
  char again = 'a' + 7;  // same bucket as 'a', which is full
  EXPECT_EQ(t.mSet(&again, 1, &v, nullptr, nullptr), nullptr);
  // The set fails as a whole: the old buckets stay in use and the creator hears of neither growth
  // nor moves, so addresses it kept remain right.
  EXPECT_EQ(t.mMaxBucketNum, 7u);
  EXPECT_EQ(t.mGetHoldEntryNum(), 3u);
  EXPECT_TRUE(mNotices.grow.empty());
  EXPECT_EQ(mNotices.movedCalls, 0);
  for (char c : std::string("abc")) {
    GenUInt *found = nullptr;
    ASSERT_EQ(t.mFind(&c, 1, &found), uTrue) << c;
    EXPECT_EQ(found->mVal, static_cast<uint32_t>(c));
  }
}

TEST(GenPId, FullTableWithoutRebuildFails) {
  GenUIntPId t(1, 1, 4, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  GenUInt v(0);
  // The table has two buckets of one entry. Sets that hit a taken bucket fail and are skipped, so
  // up to 8 keys are tried until both entries are taken. The key 100 lies outside that range and
  // cannot be a duplicate.
  uint32_t stored = 0;
  for (uint32_t i = 0; i < 8 && stored < t.mMaxEntryNum; ++i)
    if (t.mSet(&i, 4, &v, nullptr, nullptr) != nullptr) ++stored;
  ASSERT_EQ(stored, t.mMaxEntryNum);
  uint32_t k = 100;
  EXPECT_EQ(t.mSet(&k, 4, &v, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "should grow (2)(2) but mBCanGrow(0)");
}

TEST(GenPId, ResetFormsAndUserPointers) {
  GenUIntPId t(8, 4, 8, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  int up;
  GenUInt v(5);
  GenUIntPIdEntry *e = nullptr;
  GenUInt *base = t.mSet("k1", 2, &v, &up, &e);
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(t.mReset(base), uTrue);
  EXPECT_EQ(e->mUserPtr, &up);  // by element: user pointer stays
  EXPECT_EQ(t.mReset(e), uFalse);
  EXPECT_STREQ(errorData.string, "Not used entry for GenPId::mReset");

  base = t.mSet("k1", 2, &v, &up, &e);
  ASSERT_EQ(t.mReset("k1", 2), uTrue);
  EXPECT_EQ(e->mUserPtr, nullptr);  // by key: cleared
  EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
  EXPECT_EQ(t.mReset("k1", 2), uFalse);
  // The cast picks the entry overload; a bare nullptr would fit the element overload equally well
  // and not compile.
  EXPECT_EQ(t.mReset(static_cast<GenUIntPIdEntry *>(nullptr)), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL for GenPId::mReset");

  // The pre-set leaves the element as the entry last held it.
  GenUInt *pre = t.mPreSet("k1", 2, nullptr, nullptr);
  ASSERT_NE(pre, nullptr);
  // The 5 is from the earlier sets of k1: a reset frees the entry without wiping its element, so a
  // caller of mPreSet has to write the value itself.
  EXPECT_EQ(pre->mVal, 5u);
}

TEST(GenPId, WalkVisitsBucketsInOrderAndStartsAtAKey) {
  GenUIntPId t(5, 12, 8, "t", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::set<uint32_t> all;
  for (uint32_t i = 0; i < 12; ++i) {
    GenUInt v(i);
    std::string k = key(i);
    ASSERT_NE(t.mSet(k.c_str(), static_cast<uint16_t>(k.size()), &v, nullptr, nullptr), nullptr);
    all.insert(i);
  }
  std::vector<uint32_t> order, buckets;
  GenUInt *b;
  GenUIntPIdEntry *e;
  t.mRewind();
  while (t.mNext(&b, &e) == uTrue) {
    order.push_back(b->mVal);
    buckets.push_back(e->mMyBEntry->mMyBIdx);
  }
  EXPECT_EQ(std::set<uint32_t>(order.begin(), order.end()), all);
  EXPECT_EQ(order.size(), 12u);
  EXPECT_TRUE(std::is_sorted(buckets.begin(), buckets.end()));

  // From the key's entry on, the walk continues with the rest of the walk order.
  size_t at = 5;
  std::string k = key(order[at]);
  t.mRewind();
  ASSERT_EQ(t.mRewindKey(k.c_str(), static_cast<uint16_t>(k.size())), uTrue);
  std::vector<uint32_t> tail;
  while (t.mNext(&b, &e) == uTrue) tail.push_back(b->mVal);
  EXPECT_EQ(tail, std::vector<uint32_t>(order.begin() + at, order.end()));

  EXPECT_EQ(t.mClean(), uTrue);
  EXPECT_EQ(t.mGetHoldEntryNum(), 0u);
  t.mRewind();
  EXPECT_EQ(t.mNext(&b, &e), uFalse);
}

// The rebuild by hand: the caller keeps the old buckets between the two halves.
TEST_F(GenPIdFixture, RebuildInTwoHalves) {
  GenUIntPId t(7, 12, 8, "t", 10, 0, nullptr, nullptr, nullptr, onGrow, onMove);
  for (uint32_t i = 0; i < 12; ++i) {
    GenUInt v(i);
    std::string k = key(i);
    ASSERT_NE(t.mSet(k.c_str(), static_cast<uint16_t>(k.size()), &v, nullptr, nullptr), nullptr);
  }
  // mGrowBucket puts new buckets in mBEntry, so the old array and its count have to be saved
  // first; mRearrangeBEntry needs both to move the entries.
  GenUIntPIdBEntry **old = t.mBEntry;
  uint32_t oldNum = t.mMaxBucketNum;
  ASSERT_EQ(t.mGrowBucket(), uTrue);
  EXPECT_EQ(t.mMaxBucketNum, 17u);
  EXPECT_EQ(t.mOldMaxEntryNum, 84u);
  ASSERT_EQ(t.mRearrangeBEntry(old, oldNum), uTrue);
  EXPECT_EQ(mNotices.movedCalls, 12);
  EXPECT_EQ(mNotices.grow, (std::vector<int32_t>{84}));
  EXPECT_EQ(t.mGetHoldEntryNum(), 12u);
  for (uint32_t i = 0; i < 12; ++i) {
    std::string k = key(i);
    GenUInt *found = nullptr;
    ASSERT_EQ(t.mFind(k.c_str(), static_cast<uint16_t>(k.size()), &found), uTrue);
    EXPECT_EQ(found, mNotices.moved[i]);
  }
}

// One crowded bucket through every way an entry is taken and freed (set, pre-set, reset by key,
// by element, by entry, growth in place, clean): a key is found exactly while it is held, a
// taken entry is the first free one, and a miss counts the free entries.
TEST(GenPId, ACrowdedBucketFindsWhatItHolds) {
  GenUIntPId t(1, 4, 16, "t", 0, 4, nullptr, nullptr, bucketZero, nullptr, nullptr);
  // The model: what the table should hold, with the entry each key was given. Growth in place
  // keeps entry addresses, so pointers taken before it stay usable.
  std::map<std::string, GenUIntPIdEntry *> held;
  auto set = [&](uint32_t i) {
    GenUInt v(i);
    GenUIntPIdEntry *e = nullptr;
    ASSERT_NE(t.mSet(key(i).data(), static_cast<uint16_t>(key(i).size()), &v, nullptr, &e), nullptr)
        << i;
    held[key(i)] = e;
  };
  // Looks up absent keys as well as held ones, so a key left behind in a freed entry shows up as a
  // wrong hit.
  auto check = [&](uint32_t upTo) {
    for (uint32_t i = 0; i < upTo; i++) {
      GenUInt *found = nullptr;
      bool has = held.count(key(i)) != 0;
      EXPECT_EQ(t.mFind(key(i).data(), static_cast<uint16_t>(key(i).size()), &found) == uTrue, has)
          << i;
      if (has && found != nullptr) {
        EXPECT_EQ(found->mVal, i);
      }
    }
  };
  for (uint32_t i = 0; i < 12; i++) set(i);  // grows the bucket twice in place
  EXPECT_EQ(t.mBEntry[0]->mMaxBEntry, 12);
  check(16);

  // The three reset forms free entries 3, 7 and 9, which leaves holes in the middle of the bucket:
  // a search that stopped at the first free entry would miss keys 4 to 6, 8, 10 and 11.
  ASSERT_EQ(t.mReset(key(3).data(), static_cast<uint16_t>(key(3).size())), uTrue);
  ASSERT_EQ(t.mReset(held[key(7)]), uTrue);
  ASSERT_EQ(t.mReset(&held[key(9)]->mBase), uTrue);
  GenUIntPIdEntry *freed3 = held[key(3)];
  for (uint32_t i : {3u, 7u, 9u}) held.erase(key(i));
  check(16);
  GenUInt *found = nullptr;
  EXPECT_EQ(t.mFind("key-99", 6, &found), uFalse);
  EXPECT_STREQ(errorData.string, "GenPIdBEntry::mFindEntry() Fail (12), test_isUsed = 3");
  GenUInt dup(1);
  EXPECT_EQ(t.mSet(key(1).data(), static_cast<uint16_t>(key(1).size()), &dup, nullptr, nullptr),
            nullptr);
  EXPECT_STREQ(errorData.string, "same key already registered");

  set(20);  // the first free entry
  EXPECT_EQ(held[key(20)], freed3);
  GenUIntPIdEntry *pre = nullptr;
  GenUInt *preBase = t.mPreSet("key-21", 6, nullptr, &pre);
  ASSERT_NE(preBase, nullptr);
  EXPECT_EQ(preBase->mVal, 7u);  // as the entry of key-7 left it
  preBase->mVal = 21;
  held["key-21"] = pre;
  EXPECT_EQ(t.mFind("key-21", 6, &found), uTrue);
  check(24);

  t.mClean();
  held.clear();
  check(24);
  // Cleaning empties the bucket without shrinking it: the miss still counts 12 entries, now free.
  EXPECT_EQ(t.mFind("key-1", 5, &found), uFalse);
  EXPECT_STREQ(errorData.string, "GenPIdBEntry::mFindEntry() Fail (12), test_isUsed = 12");
  set(5);
  check(24);
}
