/*
 * Exercises GenUIntHash, which stores GenUInt values under byte keys, from the choice of hash
 * function through growth and duplicates to walks. A walk starts with mRewind and takes entries
 * from mNext until that returns uFalse. Refused calls put their reason in the shared errorData, so
 * each text is compared before another call can replace it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "base/Gen/GenUIntHash.h"

TEST(GenUIntHash, DefaultKeyFunctionChoice) {
  // Key length and bucket count both matter: a 4-byte key gets genKeyFnLight with 255 buckets but
  // not with 256, and a 5-byte key does not get it even with 2.
  struct {
    uint32_t keyLen, buckets;
    GenKeyMethodFn fn;
  } cases[] = {{4, 255, genKeyFnLight},
               {4, 256, genKeyFnDefBelow16Byte},
               {5, 2, genKeyFnDefBelow16Byte},
               {16, 2, genKeyFnDefBelow16Byte},
               {17, 2, genKeyFnDefOver16Byte}};
  for (auto &c : cases) {
    GenUIntHash h(c.keyLen, nullptr, c.buckets, 4, 1);
    EXPECT_EQ(h.mMethodFn, c.fn) << c.keyLen << "/" << c.buckets;
  }
}

TEST(GenUIntHash, GrowsByItsStepPastTheLoadLimit) {
  GenUIntHash h(4, nullptr, 4, 1, 3);
  for (uint32_t i = 0; i < 4; ++i) {
    GenUInt v(i);
    ASSERT_EQ(h.mInsert(&i, &v, uTrue), uTrue);
  }
  EXPECT_EQ(h.mNumBuckets, 4u);
  // Four entries fill four buckets without growth. The fifth adds the step of 3, giving 7 buckets,
  // and the lookups then prove that the older entries are still reachable.
  uint32_t k = 4;
  GenUInt v(4);
  ASSERT_EQ(h.mInsert(&k, &v, uTrue), uTrue);
  EXPECT_EQ(h.mNumBuckets, 7u);
  for (uint32_t i = 0; i < 5; ++i) {
    GenUInt *found = nullptr;
    ASSERT_EQ(h.mLookup(&i, &found), uTrue);
    EXPECT_EQ(found->mVal, i);
  }
}

TEST(GenUIntHash, DuplicatesAndTooLongKeys) {
  GenUIntHash h(8, nullptr, 16, 4, 4);
  GenUInt one(1), two(2);
  ASSERT_EQ(h.mInsert("abc", 3, &one, uTrue), uTrue);
  EXPECT_EQ(h.mInsert("abc", 3, &two, uTrue), uFalse);
  EXPECT_STREQ(errorData.string, "same key has already registered");
  // With uFalse as last argument a duplicate is accepted and hides the older entry. Lookup then
  // gives 2, and one delete removes only that newer entry, so 1 shows again.
  ASSERT_EQ(h.mInsert("abc", 3, &two, uFalse), uTrue);
  GenUInt *found = nullptr;
  ASSERT_EQ(h.mLookup("abc", 3, &found), uTrue);
  EXPECT_EQ(found->mVal, 2u);
  ASSERT_EQ(h.mDelete("abc", 3), uTrue);
  ASSERT_EQ(h.mLookup("abc", 3, &found), uTrue);
  EXPECT_EQ(found->mVal, 1u);
  EXPECT_EQ(h.mLookup("ab", 2, &found), uFalse);  // lengths differ
  EXPECT_EQ(h.mDelete("ab", 2), uFalse);
  EXPECT_STREQ(errorData.string, "not in the hash entry");

  EXPECT_EQ(h.mInsert("123456789", 9, &one, uTrue), uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
  EXPECT_EQ(h.mLookup("123456789", 9, &found), uFalse);
  EXPECT_STREQ(errorData.string, "too long keyLen (9)/(8)");
  EXPECT_EQ(h.mDelete("123456789", 9), uFalse);
  EXPECT_STREQ(errorData.string, "too long keyLen (9)/(8)");
  // Only the entry with value 1 is left, so none of the refused calls changed the count.
  EXPECT_EQ(h.mNumHoldData, 1u);
}

TEST(GenUIntHash, WalkAllowsDeletingTheEntryJustHandedOut) {
  GenUIntHash h(4, nullptr, 8, 4, 1);
  GenUIntHashEntry *e = nullptr;
  h.mRewind(nullptr);
  EXPECT_EQ(h.mNext(&e), uFalse);

  std::set<uint32_t> all;
  for (uint32_t i = 0; i < 20; ++i) {
    GenUInt v(i);
    h.mInsert(&i, &v, uTrue);
    all.insert(i);
  }
  std::set<uint32_t> seen;
  h.mRewind(nullptr);
  while (h.mNext(&e) == uTrue) {
    uint32_t key;
    memcpy(&key, e->mKey, 4);
    EXPECT_EQ(e->mKey[4], 0);  // own copy ends with a 0 byte
    seen.insert(key);
    // The entry is gone before mNext runs again, so the walk must not depend on e after handing it
    // out.
    ASSERT_EQ(h.mDelete(&key), uTrue);
  }
  EXPECT_EQ(seen, all);
  EXPECT_EQ(h.mNumHoldData, 0u);
}

TEST(GenUIntHash, KeyWalkCoversTheKeysChain) {
  GenUIntHash h(4, nullptr, 8, 4, 1);
  uint32_t key = 3;
  GenUInt v(3);
  h.mInsert(&key, &v, uTrue);
  h.mRewind(&key);
  EXPECT_EQ(h.mIsOnKey, uTrue);
  GenUIntHashEntry *e = nullptr;
  ASSERT_EQ(h.mNext(&e), uTrue);
  EXPECT_EQ(e->mObj.mVal, 3u);
  while (h.mNext(&e) == uTrue) EXPECT_EQ(h.mMethodFn(e->mKey, 4, 8), h.mPosOfBucket);
}
