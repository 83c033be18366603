/*
 * Checks hash tables that are keyed by byte strings and live in one region of memory, from the
 * bytes of their layout up to use by two processes. A region holds a block of table information
 * and then one part per cluster, with its own head, buckets, entries and lock. The fixture makes a
 * table of one cluster, points g_head at its head and lets recordChange collect the changes the
 * table reports. Later tests attach one segment at several addresses, where a child writes to it
 * or dies holding the lock.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GenShmSrTestSeg.h"
#include "base/Gen/GenShmHash.h"
#include "support/ForkChild.h"
#include "support/SysvIpc.h"

namespace {

// The 176-byte record of the worked layout, and a small record for the behaviour tests.
struct AorRec {
  uint64_t v[22];
};
// 16 bytes: a number of 4 bytes, then up to 11 characters of text and a closing zero.
struct Val {
  int32_t n;
  char text[12];
};

}  // namespace

GEN_SHM_HASH_DECLARE(AorShmHash, AorRec);
GEN_SHM_HASH_DECLARE(TestShmHash, Val);

namespace {
// A table's own key text: the key's length and whether the dump would have had its head.
char *keyText(const unsigned char *, uint32_t keySize, Boolean dispLen) {
  // One static buffer serves all calls, so a result is good only until the next call.
  static char text[64];
  snprintf(text, sizeof(text), "<%u octets%s>", keySize, dispLen ? ", head" : "");
  return text;
}
}  // namespace
GEN_SHM_HASH_DECLARE_KEYS(KeyedShmHash, Val, keyText);

// The record needs 8-byte alignment, so 4 bytes stay empty after mKeySize and mObj starts at 24.
// With 176 bytes of record mID lies at 200. The key bytes are not part of this struct; they follow
// its 208 bytes.
static_assert(offsetof(AorShmHash_2_Entry, mNextID) == 4 &&
                  offsetof(AorShmHash_2_Entry, mKeyOffset) == 8 &&
                  offsetof(AorShmHash_2_Entry, mKeySize) == 16 &&
                  offsetof(AorShmHash_2_Entry, mObj) == 24 &&
                  offsetof(AorShmHash_2_Entry, mID) == 200 &&
                  offsetof(AorShmHash_2_Entry, mUserIdx) == 204 &&
                  sizeof(AorShmHash_2_Entry) == 208,
              "entry of a 176-byte record");

namespace {

using srtest::Buffer;

// One call of the change hook. lockFree tells whether the table's lock could be taken at that
// moment.
struct Report {
  uint32_t clustId;
  GenShmOp op;
  uint32_t index;
  bool lockFree;
};
std::vector<Report> g_reports;
GenShmHash2Head *g_head = nullptr;  // region whose lock the hook looks at

// Change hook given to the tables: it notes the change and finds out whether the table still holds
// its lock. With no g_head set there is no lock to try, and the report counts as free.
Boolean recordChange(void *, void *info) {
  const GenShmChgInfo *ci = static_cast<const GenShmChgInfo *>(info);
  bool lockFree = true;
  if (g_head != nullptr) {
    // A try returns at once, where a plain lock could hang the test if the table still held it. A
    // lock that was taken is given back straight away, because the table's next change needs it.
    int rc = pthread_mutex_trylock(&g_head->mMutex.mMutex);
    lockFree = rc == 0;
    if (rc == 0) pthread_mutex_unlock(&g_head->mMutex.mMutex);
  }
  g_reports.push_back({ci->mClustId, ci->mOp, ci->mIndex, lockFree});
  return uTrue;
}

// Accepts the registration of a table and keeps no record of it, so attaching can go on without a
// registry.
Boolean addTbl(void *, key_t, size_t, ptrdiff_t) { return uTrue; }

Val val(int n, const char *text) {
  Val v = {};
  v.n = n;
  // At most 11 bytes go into the cleared text, so a zero remains at the end however long the input
  // is.
  memcpy(v.text, text, strnlen(text, sizeof(v.text) - 1));
  return v;
}

class GenShmHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error text is shared by all tests here, and one left over from an earlier test could
    // decide a check by accident.
    errorData.string[0] = '\0';
    g_reports.clear();
    g_head = nullptr;
  }
  // One cluster (id 1) with the light fold, so one-byte keys land in bucket (byte % P).
  TestShmHash *make(uint32_t keyLen, uint32_t buckets, uint32_t perBucket,
                    GenKeyMethodChoice method = genKeyMethodChoiceLightKey) {
    size_t size = TestShmHash::mGetRequiredSize(1, keyLen, buckets, perBucket);
    bufs.emplace_back(new Buffer(size));
    auto *t = new TestShmHash(bufs.back()->data(), 0);
    owned.emplace_back(t);
    uint32_t vc = 1;
    EXPECT_EQ(t->mInit(size, keyLen, method, buckets, perBucket, nullptr, nullptr, recordChange, 9,
                       1, &vc, nullptr),
              uTrue)
        << errorData.string;
    // Points the hook at this table's lock. After a second make() in one test only the newer table
    // would be watched.
    g_head = t->mShmVC[0]->mHead;
    return t;
  }
  // Members are destroyed in reverse order, so the tables go before the regions they use. Holding
  // each buffer by pointer keeps it in place while the vector grows.
  std::vector<std::unique_ptr<Buffer>> bufs;
  std::vector<std::unique_ptr<TestShmHash>> owned;
};

// Collects the keys of a walk in the order it gives them. A key limits the walk to the bucket it
// falls into, whether or not it is stored, and a null key walks all buckets. Each string is built
// with the key's length, so zero bytes in a key survive.
std::vector<std::string> walkKeys(TestShmHash *t, const void *key, uint32_t keyLen) {
  std::vector<std::string> keys;
  t->mRewind(1, key, keyLen);
  void *k;
  uint32_t ks;
  Val *v;
  while (t->mNext(1, &k, &ks, &v, nullptr, nullptr) == uTrue) {
    keys.emplace_back(static_cast<char *>(k), ks);
  }
  return keys;
}

TEST_F(GenShmHashTest, GoldenRegionLayout) {
  // The 8 buckets asked for become the prime 11, and 4 entries for each make 44. Head 184, bucket
  // offsets 88, buckets 88, entry offsets 352 and 44 entries of 336 bytes add up to 15496.
  EXPECT_EQ(AorShmHash_2_::mGetRequiredSize(128, 8, 4), 15496u);
  size_t size = AorShmHash::mGetRequiredSize(2, 128, 8, 4);
  ASSERT_EQ(size, 264u + 2 * 15496u);
  Buffer buf(size);
  AorShmHash t(buf.data(), 0);
  uint32_t clusters[] = {7, 2};
  ASSERT_EQ(t.mInit(size, 128, genKeyMethodChoiceUnDetermined, 8, 4, nullptr, nullptr, nullptr, 3,
                    2, clusters, nullptr),
            uTrue)
      << errorData.string;
  const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(buf.data());
  EXPECT_EQ(info->mShmType, genShmType_Hash);
  // The first cluster starts behind the 264 bytes of table information and the second one region
  // further on. Places follow the order of the clusters array, so index 1 is cluster 2.
  EXPECT_EQ(info->mVClusterInfo[1].mOffset, 264 + 15496);
  const char *region = buf.data() + 264;
  const GenShmHash2Head *h = reinterpret_cast<const GenShmHash2Head *>(region);
  EXPECT_EQ(h->mMaxBucketNum, 11u);
  EXPECT_EQ(h->mMaxEleNum, 44u);
  EXPECT_EQ(h->mMaxEntPerBucket, 4u);
  EXPECT_EQ(h->mKeyLen, 128u);
  EXPECT_EQ(h->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
  EXPECT_EQ(h->mBucketOffset, 184);
  EXPECT_EQ(h->mEntryOffset, 184 + 176);
  // An entry is its struct of 208 bytes plus room for the longest key, 128 bytes.
  EXPECT_EQ(h->mEntrySize, 336u);
  EXPECT_EQ(h->mObjSize, 176u);
  // All bits set means none: no entry handed out yet here, an empty bucket further down, and -1 as
  // the end of a chain.
  EXPECT_EQ(h->mLastUsedKey, 0xFFFFFFFFu);
  EXPECT_EQ(h->mShmMat.mFreeSize, 0u);
  int64_t bucket0, bucket10, entry0, entry1;
  memcpy(&bucket0, region + 184, 8);
  memcpy(&bucket10, region + 184 + 80, 8);
  memcpy(&entry0, region + 360, 8);
  memcpy(&entry1, region + 368, 8);
  EXPECT_EQ(bucket0, 272);
  // Buckets take 8 bytes each, so the last of the 11 starts at 272 + 10 * 8 = 352.
  EXPECT_EQ(bucket10, 352);
  EXPECT_EQ(entry0, 712);  // 184 + 88 + 88 + 352
  EXPECT_EQ(entry1, 712 + 336);
  uint32_t emptyBucket;
  memcpy(&emptyBucket, region + 272, 4);
  EXPECT_EQ(emptyBucket, 0xFFFFFFFFu);
  const AorShmHash_2_Entry *e1 = reinterpret_cast<const AorShmHash_2_Entry *>(region + entry1);
  EXPECT_EQ(e1->mID, 1);
  // Counted from the start of the entry, not of the region: the key lies right behind the struct,
  // the same for each entry.
  EXPECT_EQ(e1->mKeyOffset, 208);
  EXPECT_EQ(e1->mNextID, -1);
  EXPECT_STREQ(GenShmHash2Head2Str(h, nullptr),
               "TblID[3] ClustID[7] MaxEleNum[44] KeyLen[128] MethodChoice[3] BucketOffest[184] "
               "MaxBucketNum[11] MaxEntPerBucket[4] HoldNum[0] LastUsedKey[4294967295] "
               "EntryOffset[360] ObjSize[176] EntrySize[336] NeedRebuild[uFalse]");
}

TEST_F(GenShmHashTest, KeyMethodFollowsKeyLengthAndBuckets) {
  struct Case {
    uint32_t keyLen, buckets;
    GenKeyMethodChoice want;
  } cases[] = {
      {4, 251, genKeyMethodChoiceLightKey},      {4, 257, genKeyMethodChoiceDefBelow16Byte},
      {1, 2, genKeyMethodChoiceLightKey},        {5, 2, genKeyMethodChoiceDefBelow16Byte},
      {15, 2, genKeyMethodChoiceDefBelow16Byte}, {16, 2, genKeyMethodChoiceDefOver16Byte},
  };
  for (const Case &c : cases) {
    // The number names the failing case: key length 4 with 251 buckets shows as 4251.
    SCOPED_TRACE(c.keyLen * 1000 + c.buckets);
    // Left undetermined, the method follows the sizes. Of these cases, keys of up to 4 bytes take
    // the light fold with 251 buckets but not with 257; longer keys change function between 15 and
    // 16 bytes.
    EXPECT_EQ(genShmHashMethodChoice(genKeyMethodChoiceUnDetermined, c.keyLen, c.buckets), c.want);
  }
  // A method the caller names is kept, even for sizes that would lead to another one.
  EXPECT_EQ(genShmHashMethodChoice(genKeyMethodChoiceLightKey, 64, 1000),
            genKeyMethodChoiceLightKey);
  // A stored value outside the enumeration uses lookup2.
  EXPECT_EQ(genShmHashBucket(static_cast<GenKeyMethodChoice>(9), "abc", 3, 257),
            genKeyFnDefBelow16Byte("abc", 3, 257));
  // The fold is more than a sum of the bytes: 97 + 98 + 99 = 294 would give bucket 37.
  EXPECT_EQ(genShmHashBucket(genKeyMethodChoiceLightKey, "abc", 3, 257), 34u);
}

TEST_F(GenShmHashTest, KeysAreTheirBytesAndTheirLength) {
  TestShmHash *t = make(8, 5, 2);
  Val a = val(1, "one"), b = val(2, "two");
  uint32_t rIdx = 99;
  ASSERT_NE(t->mInsert(1, "ab", 2, &a, nullptr, &rIdx), nullptr);
  EXPECT_EQ(rIdx, 0u);
  // A second insert of the same key is refused and does not overwrite: the lookup below still
  // finds "one".
  EXPECT_EQ(t->mInsert(1, "ab", 2, &b, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "Already data exist key len(2)(Hex Len (2)\n6162)");
  ASSERT_NE(t->mInsert(1, "ab\0", 3, &b, nullptr, nullptr), nullptr);  // another length
  Val *found = nullptr;
  ASSERT_EQ(t->mLookup(1, "ab", 2, &found, nullptr, nullptr, uTrue), uTrue);
  EXPECT_STREQ(found->text, "one");
  ASSERT_EQ(t->mLookup(1, "ab\0", 3, &found, nullptr, &rIdx, uTrue), uTrue);
  EXPECT_STREQ(found->text, "two");
  EXPECT_EQ(rIdx, 1u);
  EXPECT_EQ(t->mGetHoldEleNum(1), 2u);

  // Exactly the key length is fine; one byte more fails everywhere and changes nothing.
  const char *eight = "12345678", *nine = "123456789";
  ASSERT_NE(t->mInsert(1, eight, 8, &a, nullptr, nullptr), nullptr);
  EXPECT_EQ(t->mInsert(1, nine, 9, &a, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
  // Cleared before each call, so the same text has to come from the next call and not from the
  // last one.
  errorData.string[0] = '\0';
  EXPECT_EQ(t->mUpdate(1, nine, 9, &a, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
  errorData.string[0] = '\0';
  EXPECT_EQ(t->mDelete(1, nine, 9, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
  errorData.string[0] = '\0';
  // A key that is too long is reported even with errNotify off, unlike the missing key further
  // down.
  EXPECT_EQ(t->mLookup(1, nine, 9, &found, nullptr, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
  errorData.string[0] = '\0';
  EXPECT_EQ(t->mSync(1, nine, 9), uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(9)/(8)");
  // Three keys are held: "ab", "ab" with its zero byte, and the one of eight bytes.
  EXPECT_EQ(t->mGetHoldEleNum(1), 3u);

  // A missing key: with errNotify the text, without it none.
  strcpy(errorData.string, "earlier");
  EXPECT_EQ(t->mLookup(1, "zz", 2, &found, nullptr, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "earlier");
  EXPECT_EQ(t->mLookup(1, "zz", 2, &found, nullptr, nullptr, uTrue), uFalse);
  EXPECT_STREQ(errorData.string, "No Data for key(7a7a)");
  EXPECT_EQ(t->mUpdate(1, "zz", 2, &a, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "No Data for key(7a7a)");
  EXPECT_EQ(t->mDelete(1, "zz", 2, nullptr), uFalse);
  EXPECT_STREQ(errorData.string,
               "<GenShmHash::mDelete>key(Hex Len (2)\n7a7a) keysz(2) is NOT found.");
  // The table was made with cluster 1 only, so cluster 7 is refused before the key is looked at.
  EXPECT_EQ(t->mInsert(7, "q", 1, &a, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mInsert> mGetVClusterIdx(7) fail.");
}

TEST_F(GenShmHashTest, FullTableRefusesEvenWithAShortChain) {
  // The bytes a, c, e and g are 97, 99, 101 and 103, all odd, so the four keys share bucket 1.
  // That chain grows beyond 2 entries: the number per bucket sizes the table, 2 * 2 = 4, but does
  // not limit a chain.
  TestShmHash *t = make(4, 2, 2);  // P = 2, M = 4
  Val v = val(0, "");
  for (const char *k : {"a", "c", "e", "g"})
    ASSERT_NE(t->mInsert(1, k, 1, &v, nullptr, nullptr), nullptr);
  EXPECT_EQ(t->mInsert(1, "b", 1, &v, nullptr, nullptr), nullptr);  // bucket 0 is empty
  EXPECT_STREQ(errorData.string, "No emptry room (4)/(4)");
}

TEST_F(GenShmHashTest, ChainsTakeTheNewestFirst) {
  TestShmHash *t = make(4, 2, 4);
  Val v = val(0, "");
  // "a" (97) and "c" (99) fall into bucket 1, "b" into bucket 0.
  ASSERT_NE(t->mInsert(1, "a", 1, &v, nullptr, nullptr), nullptr);
  ASSERT_NE(t->mInsert(1, "b", 1, &v, nullptr, nullptr), nullptr);
  ASSERT_NE(t->mInsert(1, "c", 1, &v, nullptr, nullptr), nullptr);
  EXPECT_EQ(walkKeys(t, "a", 1), (std::vector<std::string>{"c", "a"}));
  // The full walk takes the buckets in order, so "b" from bucket 0 comes before the chain of
  // bucket 1.
  EXPECT_EQ(walkKeys(t, nullptr, 0), (std::vector<std::string>{"b", "c", "a"}));
  uint32_t rIdx = 0;
  ASSERT_EQ(t->mDelete(1, "c", 1, &rIdx), uTrue);
  // "c" was the third insert and took entry 2; mDelete hands back the index it freed.
  EXPECT_EQ(rIdx, 2u);
  // "c" is gone, yet as a key it still selects bucket 1, where "a" is left.
  EXPECT_EQ(walkKeys(t, "c", 1), (std::vector<std::string>{"a"}));
  ASSERT_EQ(t->mDelete(1, "a", 1, nullptr), uTrue);
  ASSERT_EQ(t->mDelete(1, "b", 1, nullptr), uTrue);
  EXPECT_TRUE(walkKeys(t, nullptr, 0).empty());
  // Empty again: the next key takes entry 0.
  EXPECT_EQ(g_head->mLastUsedKey, 0xFFFFFFFFu);
  ASSERT_NE(t->mInsert(1, "d", 1, &v, nullptr, &rIdx), nullptr);
  EXPECT_EQ(rIdx, 0u);
}

// A free entry is found wherever it is, also when it is the one handed out last.
TEST_F(GenShmHashTest, FreeEntryIsFoundAlsoAtTheLastOneHandedOut) {
  TestShmHash *t = make(4, 2, 1);  // M = 2
  Val v = val(0, "");
  uint32_t rIdx;
  ASSERT_NE(t->mInsert(1, "a", 1, &v, nullptr, nullptr), nullptr);
  ASSERT_NE(t->mInsert(1, "b", 1, &v, nullptr, &rIdx), nullptr);
  EXPECT_EQ(rIdx, 1u);
  ASSERT_EQ(t->mDelete(1, "b", 1, nullptr), uTrue);
  // Entry 0 belongs to "a" and entry 1 was handed out last, so the search has to come all the way
  // round to entry 1. Stopping just before it would make the table look full.
  ASSERT_NE(t->mInsert(1, "c", 1, &v, nullptr, &rIdx), nullptr) << errorData.string;
  EXPECT_EQ(rIdx, 1u);
  // An entry in use while the head says none was handed out (copied in, then rebuilt) is not
  // taken again.
  ASSERT_EQ(t->mDelete(1, "c", 1, nullptr), uTrue);
  // With no last entry noted the search begins at 0, which "a" still uses, so it has to look at
  // the entry itself and go on to 1.
  g_head->mLastUsedKey = 0xFFFFFFFF;
  ASSERT_NE(t->mInsert(1, "e", 1, &v, nullptr, &rIdx), nullptr) << errorData.string;
  EXPECT_EQ(rIdx, 1u);
  Val *p;
  EXPECT_EQ(t->mLookup(1, "a", 1, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(t->mLookup(1, "e", 1, &p, nullptr, nullptr, uTrue), uTrue);
}

TEST_F(GenShmHashTest, ChangesAreReportedAfterTheLockIsReleased) {
  // 3 buckets with 2 entries each give the indices 0 to 5.
  TestShmHash *t = make(8, 3, 2);
  Val v = val(1, "x");
  Val *p = nullptr;
  uint32_t rIdx;
  ASSERT_NE(t->mInsert(1, "k1", 2, &v, nullptr, nullptr), nullptr);
  // mPreInsert hands out the record to be filled in place, so its report comes before the content
  // is there. The mSync after the write reports the finished record as an update.
  ASSERT_NE(t->mPreInsert(1, "k2", 2, &p, nullptr, &rIdx), nullptr);
  p->n = 2;
  ASSERT_EQ(t->mSync(1, "k2", 2), uTrue);
  ASSERT_EQ(t->mUpdate(1, "k1", 2, &v, nullptr, nullptr), uTrue);
  ASSERT_EQ(t->mDelete(1, "k1", 2, nullptr), uTrue);
  ASSERT_EQ(t->mSyncByRIdx(1, 5), uTrue);  // a free entry is reported as well
  // Index 6 is one past the last. The call is refused and adds nothing to the reports.
  EXPECT_EQ(t->mSyncByRIdx(1, 6), uFalse);
  EXPECT_STREQ(errorData.string, "Invalid Resource Index(6) > max(6)");
  // Concerns the whole cluster, so its report carries GEN_SHM_NO_INDEX in place of an entry.
  ASSERT_EQ(t->mClean(1), uTrue);
  ASSERT_EQ(t->mLookup(1, "k2", 2, &p, nullptr, nullptr, uFalse), uFalse);
  std::vector<Report> want = {
      {1, genShmOp_Set, 0, true},
      {1, genShmOp_Set, 1, true},
      {1, genShmOp_Update, 1, true},
      {1, genShmOp_Update, 0, true},
      {1, genShmOp_Reset, 0, true},
      {1, genShmOp_Update, 5, true},
      {1, genShmOp_Clean, GEN_SHM_NO_INDEX, true},
  };
  ASSERT_EQ(g_reports.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_reports[i].clustId, want[i].clustId);
    EXPECT_EQ(g_reports[i].op, want[i].op);
    EXPECT_EQ(g_reports[i].index, want[i].index);
    EXPECT_TRUE(g_reports[i].lockFree);
  }
  EXPECT_EQ(t->mGetHoldEleNum(1), 0u);
}

TEST_F(GenShmHashTest, RebuildMakesCopiedEntriesFindableAgain) {
  TestShmHash *t = make(8, 5, 2);
  Val v = val(0, "");
  const char *keys[] = {"alpha", "beta", "gamma", "delta"};
  for (const char *k : keys) {
    // The first letters differ, so this number shows after the rebuild that each key still leads
    // to its own record.
    v.n = k[0];
    ASSERT_NE(t->mInsert(1, k, static_cast<uint32_t>(strlen(k)), &v, nullptr, nullptr), nullptr);
  }
  TestShmHash_2_ *plane = t->mShmVC[0];
  // Cuts each chain off at its bucket, and the count goes to 0 below, while the entries keep their
  // keys and records. Lookups start at the bucket and so find nothing, as with entries copied in
  // without their chains.
  for (uint32_t j = 0; j < g_head->mMaxBucketNum; ++j) plane->mGetBucket(j)->mNextID = 0xFFFFFFFF;
  g_head->mHoldNum = 0;
  Val *p = nullptr;
  EXPECT_EQ(t->mLookup(1, "beta", 4, &p, nullptr, nullptr, uFalse), uFalse);
  g_reports.clear();
  g_head->mNeedRebuild = uTrue;
  // The rebuild goes by the entries, not by the chains: it links them again, counts 4 and takes
  // the flag back. No record changes, so nothing is reported.
  ASSERT_EQ(t->mRebuild(1), uTrue);
  EXPECT_EQ(g_head->mNeedRebuild, uFalse);
  EXPECT_EQ(g_head->mHoldNum, 4u);
  for (const char *k : keys) {
    ASSERT_EQ(t->mLookup(1, k, static_cast<uint32_t>(strlen(k)), &p, nullptr, nullptr, uTrue),
              uTrue);
    EXPECT_EQ(p->n, k[0]);
  }
  EXPECT_TRUE(g_reports.empty());
}

// Walks read without the lock: a chain that loops or leaves the table must still end.
TEST_F(GenShmHashTest, BrokenChainsEndTheWalk) {
  // "a" takes entry 0 and "c" entry 1, both in bucket 1. The newest comes first, so the chain
  // reads 1, 0, end until it is bent below.
  TestShmHash *t = make(4, 2, 4);
  Val v = val(0, "");
  ASSERT_NE(t->mInsert(1, "a", 1, &v, nullptr, nullptr), nullptr);
  ASSERT_NE(t->mInsert(1, "c", 1, &v, nullptr, nullptr), nullptr);
  TestShmHash_2_ *plane = t->mShmVC[0];
  plane->mGetEntry(0)->mNextID = 1;  // a -> c -> a -> ...
  Val *p;
  EXPECT_EQ(t->mLookup(1, "e", 1, &p, nullptr, nullptr, uFalse), uFalse);
  // The table has 2 * 4 = 8 entries and a sound chain cannot be longer, which gives the bound for
  // a walk in a loop.
  EXPECT_LE(walkKeys(t, "a", 1).size(), 8u);
  plane->mGetEntry(0)->mNextID = 1000;  // beyond the table
  errorData.string[0] = '\0';
  EXPECT_EQ(t->mLookup(1, "e", 1, &p, nullptr, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "invalid resource index(1000) > max(8)");
  errorData.string[0] = '\0';
  // Both entries come before the bad index, so the walk still gives them and then ends with the
  // error text.
  EXPECT_EQ(walkKeys(t, "a", 1), (std::vector<std::string>{"c", "a"}));
  EXPECT_STREQ(errorData.string, "invalid resource index(1000) > max(8)");
  // Indices count from 0, so with 8 entries and 2 buckets the values 8 and 2 are the first
  // outside.
  EXPECT_EQ(plane->mGetEntry(8), nullptr);
  EXPECT_EQ(plane->mGetBucket(2), nullptr);
  EXPECT_STREQ(errorData.string, "invalid bucket index(2) > max(2)");
}

TEST_F(GenShmHashTest, AccessByIndexAndEntryWalk) {
  TestShmHash *t = make(8, 2, 2);
  Val v = val(5, "five");
  uint32_t rIdx;
  ASSERT_NE(t->mInsert(1, "key", 3, &v, nullptr, &rIdx), nullptr);
  EXPECT_EQ(t->mGetGenBasePtrByIdx(1, rIdx)->n, 5);
  // The next entry lies in the table but is free, while 400 lies outside. Both give null, so the
  // result alone does not tell them apart.
  EXPECT_EQ(t->mGetGenBasePtrByIdx(1, rIdx + 1), nullptr);
  EXPECT_EQ(t->mGetGenBasePtrByIdx(1, 400), nullptr);
  void *key = nullptr;
  uint32_t keySize = 0;
  ASSERT_EQ(t->mGetKeyByIdx(1, rIdx, &key, &keySize), uTrue);
  EXPECT_EQ(std::string(static_cast<char *>(key), keySize), "key");
  TestShmHash_2_ *plane = t->mShmVC[0];
  // The walk over entries includes free ones: it counts 2 * 2 = 4 although one key is stored, and
  // leaves ent null at the end.
  plane->mRewind(nullptr, 0);
  TestShmHash_2_Entry *ent;
  uint32_t count = 0;
  while (plane->mNext(&ent) == uTrue) ++count;
  EXPECT_EQ(count, t->mGetMaxEleNum());
  EXPECT_EQ(ent, nullptr);
  std::vector<char> out(4096);
  uint32_t n = plane->mPrint(out.data(), static_cast<uint32_t>(out.size()), 0);
  std::string text(out.data(), n);
  EXPECT_EQ(text.find("<name2(TestShmHash,_2_)> Size["), 0u);
  EXPECT_NE(text.find("     mHead->mMaxBucketNum = 0x2(2)\n"), std::string::npos);
  n = plane->mGetEntry(rIdx)->mPrint(out.data(), static_cast<uint32_t>(out.size()), 0);
  text.assign(out.data(), n);
  // The dump follows memory order, so on a little-endian machine the number 5 reads 05000000. The
  // bytes 66697665 are the text "five".
  EXPECT_NE(text.find("     (Val)mObj Hex Dump Size =   16\n     05000000 66697665"),
            std::string::npos);
}

// Laying out and attaching name the hash table in their texts.
TEST_F(GenShmHashTest, LayOutAndAttachFailuresNameTheTable) {
  size_t need = TestShmHash::mGetRequiredSize(2, 16, 13, 3);
  Buffer buf(need);
  TestShmHash t(buf.data(), 0);
  uint32_t clusters[] = {4, 6};
  // The size has to match the computed layout exactly, so even 8 spare bytes are refused.
  EXPECT_EQ(t.mInit(need + 8, 16, genKeyMethodChoiceLightKey, 13, 3, nullptr, nullptr, nullptr, 5,
                    2, clusters, nullptr),
            uFalse);
  char want[128];
  snprintf(want, sizeof(want), "<mInit>mInit fail. initSize(%lu) != vcOffset(%lu) \n",
           static_cast<unsigned long>(need + 8), static_cast<unsigned long>(need));
  EXPECT_STREQ(errorData.string, want);

  ASSERT_EQ(t.mInit(need, 16, genKeyMethodChoiceLightKey, 13, 3, nullptr, nullptr, nullptr, 5, 2,
                    clusters, nullptr),
            uTrue)
      << errorData.string;
  t.mShmVC[1]->mHead->mClustId = 7;  // the region no longer matches its cluster
  TestShmHash other(buf.data(), 0);
  // The attach fails on the second cluster, whose region now carries id 7 instead of 6. The first
  // cluster still matches but is not kept either, as the null pointer below shows.
  EXPECT_EQ(other.mChgNtfyUser(5, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "<mChgNtfyUser> Hash[vc=6] fail.\n");
  EXPECT_EQ(other.mShmVC[0], nullptr);
}

// ---- across attachments and processes ----

using srtest::ShmSegment;

// The sync info holds only a pointer to this array, so it has to outlive syncInfo(); a local there
// would be gone on return.
uint32_t g_clusters[] = {4, 6};

size_t tableSize() { return TestShmHash::mGetRequiredSize(2, 16, 13, 3); }

// Builds the request for one front: isCreated tells whether it lays the table out or attaches to
// it. Key length, buckets and entries per bucket repeat the numbers in tableSize() and must change
// together with them, because a layout takes only its exact size.
GenShmSyncInfo syncInfo(const ShmSegment &seg, char *addr, Boolean isCreated, uint32_t tblId) {
  GenShmSyncInfo si = {};
  si.mIsCreated = isCreated;
  si.mMaxRetryCnt = 200;
  si.mShmPtr = addr;
  si.mShmKey = seg.key();
  si.mShmSize = seg.size();
  si.mClustCnt = 2;
  si.mClustIds = g_clusters;
  si.mTblOffset = 0;
  si.mTblId = tblId;
  si.mTblSize = tableSize();
  si.mHashKeyLen = 16;
  si.mHashKeyMetChoice = genKeyMethodChoiceUnDetermined;
  si.mHashNumBucket = 13;
  si.mHashMaxEperB = 3;
  si.mShmAddTblFn = addTbl;
  return si;
}

TEST_F(GenShmHashTest, OneSegmentUsedThroughTwoAddresses) {
  ShmSegment seg(tableSize());
  char *a1 = seg.attach();
  char *a2 = seg.attach();
  ASSERT_NE(a1, a2);
  TestShmHash *creator = nullptr, *user = nullptr;
  // The creator comes first, since the user only attaches and needs a table that is already laid
  // out. Each gets its own address of the same segment.
  GenShmSyncInfo si1 = syncInfo(seg, a1, uTrue, 21);
  ASSERT_EQ(TestShmHash::sInitObj(&creator, &si1), uTrue) << errorData.string;
  std::unique_ptr<TestShmHash> c(creator);
  GenShmSyncInfo si2 = syncInfo(seg, a2, uFalse, 21);
  ASSERT_EQ(TestShmHash::sInitObj(&user, &si2), uTrue) << errorData.string;
  std::unique_ptr<TestShmHash> u(user);
  Val v = val(1, "first");
  ASSERT_NE(creator->mInsert(6, "sip:a@x", 7, &v, nullptr, nullptr), nullptr);
  Val *p = nullptr;
  ASSERT_EQ(user->mLookup(6, "sip:a@x", 7, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_STREQ(p->text, "first");
  v = val(2, "second");
  ASSERT_NE(user->mInsert(6, "sip:b@x", 7, &v, nullptr, nullptr), nullptr);
  ASSERT_EQ(creator->mLookup(6, "sip:b@x", 7, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_STREQ(p->text, "second");
  ASSERT_EQ(creator->mDelete(6, "sip:a@x", 7, nullptr), uTrue);
  EXPECT_EQ(user->mLookup(6, "sip:a@x", 7, &p, nullptr, nullptr, uFalse), uFalse);
  EXPECT_EQ(user->mGetHoldEleNum(6), 1u);
  u.reset();  // one front going away leaves the lock usable
  ASSERT_NE(creator->mInsert(4, "sip:c@x", 7, &v, nullptr, nullptr), nullptr);

  TestShmHash *wrong = nullptr;
  // The region was laid out as table 21, so asking for 22 fails although address, key and size are
  // right.
  GenShmSyncInfo si3 = syncInfo(seg, a2, uFalse, 22);
  EXPECT_EQ(TestShmHash::sInitObj(&wrong, &si3), uFalse);
  EXPECT_STREQ(errorData.string, "<mChkInitCompleted> Inputed tblId(22) is invalid.(MyID:21)");
  EXPECT_NE(wrong, nullptr);  // handed out also on failure
  // The caller owns the object after a failed call too and has to free it.
  delete wrong;
  EXPECT_EQ(TestShmHash::sInitObj(&wrong, nullptr), uFalse);
}

TEST_F(GenShmHashTest, ChildWritesWhileTheParentReadsAndADeadHolderDoesNotHang) {
  ShmSegment seg(tableSize());
  char *mine = seg.attach();
  TestShmHash *obj = nullptr;
  GenShmSyncInfo si = syncInfo(seg, mine, uTrue, 21);
  ASSERT_EQ(TestShmHash::sInitObj(&obj, &si), uTrue);
  std::unique_ptr<TestShmHash> t(obj);
  int shmId = seg.id();
  // The child gets its own copy of this request and fills in the address. It attaches the segment
  // anew while the attachment inherited from the parent is still in place, so it works at a
  // different address.
  GenShmSyncInfo csi = syncInfo(seg, nullptr, uFalse, 21);
  pid_t child = qtest::startChild([shmId, csi]() mutable {
    csi.mShmPtr = shmat(shmId, nullptr, 0);
    TestShmHash *ct = nullptr;
    if (TestShmHash::sInitObj(&ct, &csi) != uTrue) return 1;
    for (int i = 0; i < 20; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "key-%d", i);
      Val v = val(i, key);
      if (ct->mInsert(4, key, static_cast<uint32_t>(strlen(key)), &v, nullptr, nullptr) ==
          nullptr) {
        return 2;
      }
    }
    return 0;
  });
  int seen = 0;
  for (int spins = 0; spins < 20000 && seen < 20; ++spins) {
    // Counted afresh in each round, so the loop ends early only when one pass finds all 20 keys.
    seen = 0;
    for (int i = 0; i < 20; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "key-%d", i);
      Val *p = nullptr;
      if (t->mLookup(4, key, static_cast<uint32_t>(strlen(key)), &p, nullptr, nullptr, uFalse) ==
          uTrue) {
        // A key that can be found must already have its whole record, even though the child is
        // still inserting.
        EXPECT_EQ(p->n, i);
        ++seen;
      }
    }
    // 100 microseconds a round, so 20000 rounds give the child at least 2 seconds.
    struct timespec ts = {0, 100 * 1000};
    nanosleep(&ts, nullptr);
  }
  auto r = qtest::waitChild(child, 10000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(seen, 20);

  // This child exits with the lock of cluster 4 held and nothing to release it.
  auto died = qtest::runInChild([&t] { return t->mMutexLock(4) == uTrue ? 0 : 1; });
  ASSERT_TRUE(died.exited);
  // The insert runs in a child with a time limit, so a lock that stays blocked fails the check
  // instead of hanging the test.
  auto next = qtest::runInChild(
      [&t] {
        Val v = val(99, "after");
        return t->mInsert(4, "after", 5, &v, nullptr, nullptr) != nullptr ? 0 : 1;
      },
      5000);
  ASSERT_FALSE(next.timedOut);
  EXPECT_EQ(next.exitCode, 0);
  // The insert went through, but the dead holder could have stopped in the middle of a change, so
  // the head asks for a rebuild.
  EXPECT_EQ(t->mShmVC[0]->mHead->mNeedRebuild, uTrue);
  ASSERT_EQ(t->mRebuild(4), uTrue);
  // The 20 keys of the first child and the one inserted after the holder died.
  EXPECT_EQ(t->mGetHoldEleNum(4), 21u);
  Val *p = nullptr;
  EXPECT_EQ(t->mLookup(4, "after", 5, &p, nullptr, nullptr, uTrue), uTrue);
}

}  // namespace

// A delete bound to the record it expects leaves an entry that holds another one.
TEST_F(GenShmHashTest, DeleteBoundToARecordLeavesAnEntryHoldingAnother) {
  TestShmHash *t = make(4, 2, 4);
  Val mine = val(1, "mine");
  Val other = val(2, "other");
  ASSERT_NE(t->mInsert(1, "k", 1, &other, nullptr, nullptr), nullptr);
  // The bound record is compared by content, not by address: both records are locals of the test,
  // and the delete with the matching one succeeds further down.
  EXPECT_EQ(t->mDelete(1, "k", 1, nullptr, &mine), uFalse);
  EXPECT_STREQ(errorData.string,
               "<GenShmHash::mDelete>key(Hex Len (1)\n6b) keysz(1) holds another object.");
  Val *found = nullptr;
  ASSERT_EQ(t->mLookup(1, "k", 1, &found, nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(found->n, 2);
  EXPECT_EQ(t->mDelete(1, "k", 1, nullptr, &other), uTrue);
  EXPECT_EQ(t->mLookup(1, "k", 1, &found, nullptr, nullptr, uFalse), uFalse);
}

// A table that names a key text of its own shows every key of its failure texts in it: the keys of
// identities hold passwords, which no hex dump of theirs may show.
TEST_F(GenShmHashTest, KeysOfAFailureTextInTheTablesOwnForm) {
  size_t size = KeyedShmHash::mGetRequiredSize(1, 8, 5, 2);
  Buffer buf(size);
  KeyedShmHash t(buf.data(), 0);
  uint32_t vc = 1;
  ASSERT_EQ(t.mInit(size, 8, genKeyMethodChoiceLightKey, 5, 2, nullptr, nullptr, recordChange, 9, 1,
                    &vc, nullptr),
            uTrue)
      << errorData.string;
  Val a = val(1, "one");
  Val *found = nullptr;
  ASSERT_NE(t.mInsert(1, "ab", 2, &a, nullptr, nullptr), nullptr);
  EXPECT_EQ(t.mInsert(1, "ab", 2, &a, nullptr, nullptr), nullptr);
  // The "head" part stands where the hex dump would begin with its length. Insert and delete ask
  // for it; lookup, update and sync do not, which is why the texts below differ.
  EXPECT_STREQ(errorData.string, "Already data exist key len(2)(<2 octets, head>)");
  EXPECT_EQ(t.mLookup(1, "zzz", 3, &found, nullptr, nullptr, uTrue), uFalse);
  EXPECT_STREQ(errorData.string, "No Data for key(<3 octets>)");
  EXPECT_EQ(t.mUpdate(1, "zzz", 3, &a, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "No Data for key(<3 octets>)");
  EXPECT_EQ(t.mSync(1, "zzz", 3), uFalse);
  EXPECT_STREQ(errorData.string, "No Data for key(<3 octets>)");
  EXPECT_EQ(t.mDelete(1, "zzz", 3, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "<GenShmHash::mDelete>key(<3 octets, head>) keysz(3) is NOT found.");
  Val other = val(2, "two");
  // The entry holds "one", so a delete bound to "two" is refused, and this text shows the key
  // through keyText as well.
  EXPECT_EQ(t.mDelete(1, "ab", 2, nullptr, &other), uFalse);
  EXPECT_STREQ(errorData.string,
               "<GenShmHash::mDelete>key(<2 octets, head>) keysz(2) holds another object.");
}
