/*
 * Exercises chained hash tables with integer or text keys, some storing elements and others
 * holding pointers to them. Besides results, the tests read bucket count, entry count, mask and
 * iterator state directly, because these depend on each other: an insertion may grow the table,
 * growth relinks the chains and restarts a key iteration, and removal or clearing must move an
 * iterator off the entries it frees. A constructor takes the bucket count, the entries allowed per
 * bucket, the growth step and the key function.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Gen/GenHeapHash.h"

namespace {

// Every bucket index 0: all keys in one chain, so chain order and iteration are predictable.
uint32_t oneBucket(const void *, uint32_t, uint32_t) { return 0; }

// Reads on from where the iterator stands and does not rewind, so a test can see what state an
// earlier step left it in. The multiset keeps repeated keys, which makes an entry delivered twice
// show up.
std::multiset<uint32_t> drain(GenUIntUOHash &h) {
  std::multiset<uint32_t> seen;
  uint32_t k;
  GenUInt *v;
  while (h.next(&k, &v) == uTrue) seen.insert(k);
  return seen;
}

}  // namespace

TEST(GenHeapHash, SetUpDefaultsAndMask) {
  // Zero for a size or step and null for the function select the defaults.
  GenUIntUPHash h(0, 0, 0, nullptr);
  EXPECT_EQ(h.numBuckets, 128u);
  EXPECT_EQ(h.maxEntriesPerBucket, 4u);
  EXPECT_EQ(h.mGrowNum, 127u);
  EXPECT_EQ(h.mMethodFn, &genKeyFnLight);
  EXPECT_EQ(h.nBits, 7u);
  EXPECT_EQ(h.mask, 127u);
  EXPECT_EQ(h.last, h.first + 128);

  // The bit count is the smallest, but at least 1, whose power of two covers n: 3 needs 2 bits and
  // 257 needs 9. The mask, 2^bits - 1, can therefore lie above the last bucket index, as 511 does
  // for 257 buckets. The default key function changes between 255 and 256 buckets.
  struct {
    uint32_t n, bits, mask;
    GenKeyMethodFn fn;
  } cases[] = {{1, 1, 1, genKeyFnLight},
               {2, 1, 1, genKeyFnLight},
               {3, 2, 3, genKeyFnLight},
               {255, 8, 255, genKeyFnLight},
               {256, 8, 255, genKeyFnDefBelow16Byte},
               {257, 9, 511, genKeyFnDefBelow16Byte}};
  for (auto &c : cases) {
    GenUIntSOHash t(c.n, 0, 0, nullptr);
    EXPECT_EQ(t.nBits, c.bits) << c.n;
    EXPECT_EQ(t.mask, c.mask) << c.n;
    EXPECT_EQ(t.mMethodFn, c.fn) << c.n;
  }
}

TEST(GenHeapHash, GrowsLinearlyAndKeepsItsKeyFunction) {
  GenUIntUOHash h(0, 0, 0, nullptr);
  // 128 buckets times 4 entries make a limit of 512. Room is tested before an entry is added, so
  // the 512th insertion still finds 511 and does not grow.
  for (uint32_t i = 0; i < 512; ++i) {
    GenUInt v(i);
    ASSERT_EQ(h.insert(i, &v, uTrue), uTrue);
  }
  EXPECT_EQ(h.numBuckets, 128u);
  // Runs the growth step alone: 512 entries have reached the limit, so 127 buckets join the 128.
  // The next limit is 255 * 4 = 1020.
  EXPECT_EQ(h.preInsert(), uTrue);
  EXPECT_EQ(h.numBuckets, 255u);
  EXPECT_EQ(h.numEntries, 512u);
  GenUInt v(999);
  EXPECT_EQ(h.insert(999, &v, uTrue), uTrue);
  EXPECT_EQ(h.numBuckets, 255u);
  // These 508 insertions bring the count from 513 to 1021. The last one finds 1020 entries and
  // grows the table to 255 + 127 = 382. The offset of 1000 keeps the keys clear of those already
  // stored.
  for (uint32_t i = 513; i < 1021; ++i) {
    GenUInt w(i);
    ASSERT_EQ(h.insert(i + 1000, &w, uTrue), uTrue);
  }
  EXPECT_EQ(h.numBuckets, 382u);
  // A table created with 256 or 257 buckets gets another function, but a grown one keeps the one
  // it began with.
  EXPECT_EQ(h.mMethodFn, &genKeyFnLight);
  for (uint32_t i = 0; i < 512; ++i) {
    GenUInt *found = nullptr;
    ASSERT_EQ(h.lookup(i, &found), uTrue);
    EXPECT_EQ(found->mVal, i);
  }
}

TEST(GenHeapHash, DuplicateRefusedSilentlyButGrowthStillHappens) {
  GenUIntUOHash h(1, 1, 1, nullptr);
  GenUInt v(1);
  ASSERT_EQ(h.insert(7, &v, uTrue), uTrue);
  genErrorSet("before");
  EXPECT_EQ(h.insert(7, &v, uTrue), uFalse);
  EXPECT_STREQ(errorData.string, "before");
  EXPECT_EQ(h.numEntries, 1u);
  EXPECT_EQ(h.numBuckets, 2u);  // growth was due before the duplicate test
}

TEST(GenHeapHash, EqualKeysSwapOrderAtEachGrowth) {
  GenUIntUOHash h(1, 2, 1, oneBucket);
  GenUInt a(1), b(2);
  // uFalse as the last argument admits equal keys. A new entry goes to the front of its chain, so
  // lookup meets the value 2 first.
  h.insert(5, &a, uFalse);
  h.insert(5, &b, uFalse);
  GenUInt *found = nullptr;
  ASSERT_EQ(h.lookup(5, &found), uTrue);
  EXPECT_EQ(found->mVal, 2u);
  // Growing puts the entries one by one at the front of their new chain, which reverses equal
  // keys: 2, 1 becomes 1, 2, and the second growth turns it back.
  h.grow();
  ASSERT_EQ(h.lookup(5, &found), uTrue);
  EXPECT_EQ(found->mVal, 1u);
  h.grow();
  ASSERT_EQ(h.lookup(5, &found), uTrue);
  EXPECT_EQ(found->mVal, 2u);
  GenUInt untouched(77);
  // A failed lookup must not write to the destination.
  found = &untouched;
  EXPECT_EQ(h.lookup(6, &found), uFalse);
  EXPECT_EQ(found, &untouched);
}

TEST(GenHeapHash, RemovalMessagesDifferByKind) {
  GenUIntUOHash o(0, 0, 0, nullptr);
  EXPECT_EQ(o.deleteObj(3, nullptr, uFalse, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "No Data exist for the key");

  // The pointer table refuses without a message, so the planted text must survive.
  GenUIntUPHash p(0, 0, 0, nullptr);
  genErrorSet("before");
  EXPECT_EQ(p.deletePtr(3, nullptr, uFalse, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "before");
}

TEST(GenHeapHash, RemovalWithValueComparison) {
  GenUIntUPHash p(0, 0, 0, nullptr);
  GenUInt *a = new GenUInt(1), *b = new GenUInt(1);
  p.insert(9, &a, uFalse);
  p.insert(9, &b, uFalse);
  // Both objects hold the value 1, and b, inserted last, is met first. With comparison on and no
  // compare function the stored pointers themselves are compared, so b is passed over and the
  // entry of a goes.
  GenUInt *probe = a;
  EXPECT_EQ(p.deletePtrOnly(9, &probe, uTrue, nullptr), uTrue);  // only the identical pointer
  GenUInt *left = nullptr;
  ASSERT_EQ(p.lookup(9, &left), uTrue);
  EXPECT_EQ(left, b);
  EXPECT_EQ(p.deletePtrOnly(9, &probe, uTrue, nullptr), uFalse);
  // deletePtrOnly dropped the entry but not the object, so a is freed here, while b still belongs
  // to the table.
  delete a;

  // Byte-wise comparison of a GenStr covers the bytes behind the terminating NUL.
  GenStrSOHash s(0, 0, 0, nullptr);
  GenStr x("same"), y("same");
  y.mVal[200] = 'z';
  s.insert(const_cast<char *>("k"), &x, uFalse);
  EXPECT_EQ(s.deleteObj(const_cast<char *>("k"), &y, uTrue, nullptr), uFalse);
  EXPECT_EQ(s.deleteObj(const_cast<char *>("k"), &x, uTrue, nullptr), uTrue);
  EXPECT_EQ(s.numEntries, 0u);

  // A compare function decides alone.
  GenUIntUOHash o(0, 0, 0, nullptr);
  GenUInt v(4), other(5);
  o.insert(1, &v, uFalse);
  auto anyValue = [](GenUInt *, GenUInt *) -> Boolean { return uTrue; };
  EXPECT_EQ(o.deleteObj(1, &other, uTrue, anyValue), uTrue);
}

// Removing the entry the iterator stands on: nothing is skipped and nothing is delivered twice,
// whether the follower lies in the same chain or in a later bucket.
TEST(GenHeapHash, FullIterationSurvivesRemovalOfCurrentEntry) {
  for (GenKeyMethodFn fn :
       {static_cast<GenKeyMethodFn>(oneBucket), static_cast<GenKeyMethodFn>(nullptr)}) {
    // 8 * 64 leaves room for 512 entries, so the 40 insertions do not grow the table.
    GenUIntUOHash h(8, 64, 0, fn);
    std::multiset<uint32_t> all;
    for (uint32_t i = 0; i < 40; ++i) {
      GenUInt v(i);
      h.insert(i * 3, &v, uFalse);
      all.insert(i * 3);
    }
    std::multiset<uint32_t> seen;
    h.rewind();
    uint32_t k;
    GenUInt *v;
    int n = 0;
    while (h.next(&k, &v) == uTrue) {
      seen.insert(k);
      // Removes the 1st, 3rd, 5th and so on of the 40 delivered entries, 20 in all. The keys are
      // distinct, so removal by key alone hits the entry just delivered.
      if (n++ % 2 == 0) {
        ASSERT_EQ(h.deleteObj(k, nullptr, uFalse, nullptr), uTrue);
      }
    }
    EXPECT_EQ(seen, all);
    EXPECT_EQ(h.numEntries, 20u);
    h.rewind();
    EXPECT_EQ(drain(h).size(), 20u);
  }
}

TEST(GenHeapHash, KeyIterationSurvivesRemovalAndEndsOnLastRemoval) {
  GenUIntUOHash h(4, 8, 0, oneBucket);
  // Interleaves the two keys in one chain, so the iteration over key 1 has to step over entries of
  // key 2 between its own matches.
  for (uint32_t i = 0; i < 3; ++i) {
    GenUInt v(i);
    h.insert(1, &v, uFalse);
    h.insert(2, &v, uFalse);
  }
  h.rewindKey(1);
  uint32_t k;
  GenUInt *v;
  std::vector<uint32_t> vals;
  while (h.next(&k, &v) == uTrue) {
    EXPECT_EQ(k, 1u);
    vals.push_back(v->mVal);
    // Several entries share key 1, so the value comparison is what selects the delivered one.
    h.deleteObj(1, v, uTrue, nullptr);
  }
  EXPECT_EQ(vals, (std::vector<uint32_t>{2, 1, 0}));
  EXPECT_EQ(h.numEntries, 3u);

  GenUIntUOHash one(0, 0, 0, nullptr);
  GenUInt x(1);
  one.insert(1, &x, uFalse);
  one.rewind();
  ASSERT_EQ(one.next(&k, &v), uTrue);
  // With the sole entry gone the iterator has nothing to move on to, and the next call must report
  // the end.
  one.deleteObj(1, nullptr, uFalse, nullptr);
  EXPECT_EQ(one.next(&k, &v), uFalse);
}

TEST(GenHeapHash, IterationEdgeCases) {
  uint32_t k;
  GenUInt *v;
  // Growth in a key iteration restarts it over the whole table.
  GenUIntUOHash h(2, 1, 1, nullptr);
  GenUInt a(1);
  h.insert(10, &a, uTrue);
  h.insert(11, &a, uTrue);
  h.rewindKey(10);
  ASSERT_EQ(h.next(&k, &v), uTrue);
  // Two buckets of one entry each are full, so this insertion adds a third and the iterator loses
  // its key. The drain below therefore delivers 10 once more, along with the others.
  h.insert(12, &a, uTrue);  // grows
  EXPECT_EQ(h.iterState.onKey, uFalse);
  EXPECT_EQ(drain(h), (std::multiset<uint32_t>{10, 11, 12}));

  // A key whose bucket holds only other keys.
  GenUIntUOHash o(4, 4, 0, oneBucket);
  o.insert(1, &a, uTrue);
  o.rewindKey(2);
  EXPECT_EQ(o.next(&k, &v), uFalse);

  // An ended iteration stays ended until restarted.
  GenUIntUOHash e(0, 0, 0, nullptr);
  e.rewind();
  EXPECT_EQ(e.next(&k, &v), uFalse);
  e.insert(1, &a, uTrue);
  EXPECT_EQ(e.next(&k, &v), uFalse);
  e.rewind();
  EXPECT_EQ(e.next(&k, &v), uTrue);
}

// Clearing a table in the middle of an iteration must not leave the iterator on freed entries.
TEST(GenHeapHash, ClearingResetsTheIterator) {
  uint32_t k;
  GenUInt *v;
  GenUIntUOHash o(4, 8, 0, oneBucket);
  GenUInt a(1);
  for (uint32_t i = 0; i < 4; ++i) o.insert(i, &a, uFalse);
  o.rewind();
  ASSERT_EQ(o.next(&k, &v), uTrue);
  // No rewind follows the clearing, yet the drain must start at the first of the new entries.
  o.freeMember();
  o.insert(50, &a, uFalse);
  o.insert(51, &a, uFalse);
  EXPECT_EQ(drain(o), (std::multiset<uint32_t>{50, 51}));

  GenUIntSPHash p(4, 8, 0, oneBucket);
  GenUInt *elems[3];
  for (int i = 0; i < 3; ++i) {
    elems[i] = new GenUInt(i);
    // The temporary string is gone after this statement, so the table must not keep a pointer to
    // it.
    p.insert(const_cast<char *>(std::to_string(i).c_str()), &elems[i], uFalse);
  }
  char *kp;
  p.rewindKey(const_cast<char *>("1"));
  ASSERT_EQ(p.next(&kp, &v), uTrue);
  p.freePtrOnly();  // elements stay the caller's
  EXPECT_EQ(p.next(&kp, &v), uFalse);
  for (auto *e : elems) delete e;
}

TEST(GenHeapHash, TextKeysAreCopied) {
  GenUIntSOHash h(0, 0, 0, nullptr);
  char key[] = "Call-ID";
  GenUInt v(3);
  ASSERT_EQ(h.insert(key, &v, uTrue), uTrue);
  GenUInt empty(4);
  ASSERT_EQ(h.insert(const_cast<char *>(""), &empty, uTrue), uTrue);
  key[0] = 'X';
  GenUInt *found = nullptr;
  EXPECT_EQ(h.lookup(const_cast<char *>("Call-ID"), &found), uTrue);
  EXPECT_EQ(found->mVal, 3u);
  EXPECT_EQ(h.lookup(key, &found), uFalse);
  ASSERT_EQ(h.lookup(const_cast<char *>(""), &found), uTrue);
  EXPECT_EQ(found->mVal, 4u);

  char rk[] = "Call-ID";
  // rewindKey needs its own copy of the key, since rk changes before next searches for it.
  h.rewindKey(rk);
  rk[0] = 'Y';
  char *kp = nullptr;
  ASSERT_EQ(h.next(&kp, &found), uTrue);
  EXPECT_STREQ(kp, "Call-ID");
}

TEST(GenHeapHash, PointerTablesOwnTheirElements) {
  // Run under the leak checker: every GenString and its text must be released by the table.
  GenStringSPHash s(0, 0, 0, nullptr);
  for (int i = 0; i < 10; ++i) {
    GenString *g = new GenString("text");
    s.insert(const_cast<char *>(std::to_string(i).c_str()), &g, uTrue);
  }
  GenString *nullElem = nullptr;
  s.insert(const_cast<char *>("none"), &nullElem, uTrue);
  // Starts as a non-null dummy, so a null afterwards proves that lookup wrote the stored null. A
  // null element counts as found, which is why a caller must check the pointer as well as the
  // result.
  GenString *found = reinterpret_cast<GenString *>(1);
  EXPECT_EQ(s.lookup(const_cast<char *>("none"), &found), uTrue);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(s.deletePtr(const_cast<char *>("3"), nullptr, uFalse, nullptr), uTrue);

  GenStringUPHash u(0, 0, 0, nullptr);
  GenString *g = new GenString("x");
  u.insert(1, &g, uTrue);
  u.freePtr();
  EXPECT_EQ(u.numEntries, 0u);
}

TEST(GenHeapHash, CheckBucketsReport) {
  GenUIntUOHash h(0, 0, 0, nullptr);
  h.checkBuckets();
  EXPECT_STREQ(errorData.string,
               "bkt128 Hold:0 zero:128 mean:0 max:0 <5:0 <9:0 <13:0 <17:0 >=17:0");

  GenUIntUOHash c(2, 100, 0, oneBucket);
  GenUInt v(0);
  // All 17 entries fall into one of two buckets. The mean is taken over occupied buckets, 17 / 1
  // and not 17 / 2, and an empty bucket counts under zero but not under <5.
  for (uint32_t i = 0; i < 17; ++i) c.insert(i, &v, uFalse);
  c.checkBuckets();
  EXPECT_STREQ(errorData.string, "bkt2 Hold:17 zero:1 mean:17 max:17 <5:0 <9:0 <13:0 <17:0 >=17:1");
}

TEST(GenHeapHash, NullTextKeysAreRefused) {
  GenUIntSOHash h(0, 0, 0, nullptr);
  GenUInt v(1);
  EXPECT_EQ(h.insert(nullptr, &v, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid NULL key for insert()");
  GenUInt *found = nullptr;
  EXPECT_EQ(h.lookup(nullptr, &found), uFalse);
  EXPECT_EQ(h.deleteObj(nullptr, nullptr, uFalse, nullptr), uFalse);
  h.insert(const_cast<char *>("a"), &v, uFalse);
  // A null key must not turn into an iteration over the whole table: "a" is stored, yet nothing is
  // delivered.
  h.rewindKey(nullptr);
  char *k;
  EXPECT_EQ(h.next(&k, &found), uFalse);
  EXPECT_EQ(h.numEntries, 1u);
}
