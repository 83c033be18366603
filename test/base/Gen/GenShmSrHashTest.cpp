/*
 * Exercises a keyed hash table that a macro generates for one record type and that lives entirely
 * inside a caller-supplied memory region. The fixture sizes a region, initialises a table in it
 * and hands back a pointer; the tests then insert, look up, update, delete and iterate, checking
 * return codes, entry indexes and the error text left behind. Initialisation has to come first,
 * because it writes the head and the offsets through which the key list, key bytes, bucket heads
 * and entries are found. The last test puts one table in a shared segment and uses it through two
 * attachments and from a forked child, once per lock type.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "GenShmSrTestSeg.h"
#include "base/Gen/GenKey.h"
#include "base/Gen/GenShmSrHash.h"
#include "support/ForkChild.h"

namespace {

// A block record of 136 bytes aligned to 4.
struct IpcLBlkInfo {
  uint32_t blkId = 0;
  char name[132];
};

// Generates the table type and, from the same name, the two record types used below with the
// suffixes Entry and EntryList.
GEN_SHM_SR_HASH_DECLARE(IpcLBlkInfoShmHash, IpcLBlkInfo);

// Entries sit in memory that several processes map, so their layout is pinned here. The 136-byte
// record starts at 20 and ends at 156, right where mCdr begins, and three 4-byte fields bring the
// total to 168. That is a multiple of 8, which keeps mKey aligned in an array of entries.
static_assert(sizeof(IpcLBlkInfoShmHashEntry) == 168 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mKey) == 8 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mKeySize) == 16 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mObj) == 20 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mCdr) == 156 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mIdx) == 160 &&
                  offsetof(IpcLBlkInfoShmHashEntry, mUserIdx) == 164,
              "entry of a 136-byte record aligned to 4");
static_assert(sizeof(IpcLBlkInfoShmHashEntryList) == 8, "key-list record");
// The 216 bytes cover the head alone. Key list, key bytes, bucket heads and entries follow it in
// the same region, so a region of just this size holds no elements.
static_assert(sizeof(IpcLBlkInfoShmHash) == 216, "the table is its head");

// Number and name both derive from id, so a test can tell from blkId alone which record it got
// back. The braces zero the record first, which keeps the bytes after the name's terminator
// predictable.
IpcLBlkInfo blk(uint32_t id) {
  IpcLBlkInfo b{};
  b.blkId = id;
  snprintf(b.name, sizeof(b.name), "blk%u", id);
  return b;
}

// Reads a field by its byte offset from the region start, so the layout test does not depend on
// the member names. Copying with memcpy avoids alignment and aliasing trouble.
int64_t genShmSrHashTestI64At(const void *region, size_t off) {
  int64_t v;
  memcpy(&v, static_cast<const char *>(region) + off, 8);
  return v;
}
int32_t i32At(const void *region, size_t off) {
  int32_t v = 0;
  memcpy(&v, static_cast<const char *>(region) + off, 4);
  return v;
}

class GenShmSrHashTest : public srtest::ErrorText {
 protected:
  // 10 buckets of 4 entries, 2-byte keys: 11 buckets and 44 entries.
  IpcLBlkInfoShmHash *make(uint32_t keyLen = 2, uint32_t buckets = 10, uint32_t perBucket = 4) {
    // mGetRequiredSize is a member function of the table, yet the size is needed before a table
    // exists. This zeroed, aligned block of head size stands in as the object for that call.
    alignas(8) static char probe[216];
    size_t req =
        reinterpret_cast<IpcLBlkInfoShmHash *>(probe)->mGetRequiredSize(keyLen, buckets, perBucket);
    // Replaces the storage behind any table made earlier in the same test, so pointers from a
    // previous make() must not be used afterwards. The division loses nothing as long as the size
    // is a multiple of 8, as in 8360 / 8 = 1045 words.
    mRegion.assign(req / 8, 0);
    IpcLBlkInfoShmHash *t = reinterpret_cast<IpcLBlkInfoShmHash *>(mRegion.data());
    size_t used = 0;
    EXPECT_EQ(t->mInit(req, &used, keyLen, genKeyMethodChoiceUnDetermined, buckets, perBucket),
              uTrue)
        << err();
    // The size computed beforehand and the size mInit reports must agree, or callers would
    // allocate too little or too much.
    EXPECT_EQ(used, req);
    return t;
  }
  // Two-byte keys that fall into the same bucket as `first`.
  std::vector<uint16_t> sameBucket(IpcLBlkInfoShmHash *t, uint16_t first, size_t n) {
    std::vector<uint16_t> keys;
    // Repeats the table's own bucket choice, which is valid only while the table uses the light
    // key method. That holds for the default make(), with 2-byte keys and 11 buckets.
    uint32_t b = genKeyFnLight(&first, 2, t->mNumBuckets);
    // The counter is 32 bits wide so that the loop can pass 65535 and stop; a 16-bit one would
    // wrap. The first key returned is `first` itself, and the result is shorter than n if the key
    // space runs out, so callers that need an exact number check the size.
    for (uint32_t k = first; keys.size() < n && k < 65536; k++) {
      uint16_t key = static_cast<uint16_t>(k);
      if (genKeyFnLight(&key, 2, t->mNumBuckets) == b) keys.push_back(key);
    }
    return keys;
  }
  // Owns the table's memory. Elements of 64 bits give the 8-byte alignment that the offsets in the
  // table rely on.
  std::vector<uint64_t> mRegion;
};

TEST_F(GenShmSrHashTest, LayoutAndKeyMethods) {
  IpcLBlkInfoShmHash *t = make();
  const char *r = reinterpret_cast<const char *>(t);
  // A request for 10 buckets is raised to 11, and the pool size follows the raised number: 11 x 4
  // = 44.
  EXPECT_EQ(t->mNumBuckets, 11u);
  EXPECT_EQ(t->mMaxEleNum, 44u);
  EXPECT_EQ(t->mKeyAllignLen, 8u);
  EXPECT_EQ(t->mMethodChoice, genKeyMethodChoiceLightKey);
  // 216 + 8 x 44 + 44 x 8 + mChkAlign(4 x 11) + 44 x 168
  EXPECT_EQ(t->mUsedSize, 8360u);
  // Each array starts where the one before it ends: 216 + 352 = 568, 568 + 352 = 920, and 11
  // bucket heads of 4 bytes take 44, padded to 48, which gives 968.
  EXPECT_EQ(genShmSrHashTestI64At(r, 136), 216);  // mKeyList
  EXPECT_EQ(genShmSrHashTestI64At(r, 144), 568);  // mKeyStr
  EXPECT_EQ(genShmSrHashTestI64At(r, 152), 920);  // mKeyBEntry
  EXPECT_EQ(genShmSrHashTestI64At(r, 160), 968);  // mKeyEntry
  EXPECT_EQ(genShmSrHashTestI64At(r, 192), 920);  // mFirst
  EXPECT_EQ(i32At(r, 124), -1);                   // mLastUsedKey
  EXPECT_EQ(i32At(r, 200), -1);                   // mIterEntry
  EXPECT_EQ(i32At(r, 920), -1);                   // bucket 0 empty
  EXPECT_EQ(i32At(r, 216 + 8 * 43 + 4), 43);      // key-list record 43 names its entry
  EXPECT_EQ(i32At(r, 968 + 168 * 43 + 156), -1);  // mCdr of entry 43
  EXPECT_EQ(i32At(r, 968 + 168 * 43 + 160), 43);  // mIdx of entry 43
  EXPECT_EQ(t->mShmMat.mFreeSize, 0u);

  struct Case {
    uint32_t keyLen = 0, buckets = 0;
    uint32_t wantBuckets = 0;
    GenKeyMethodChoice want;
  };
  // In these cases the bucket count becomes the smallest prime not below the request, so 256 gives
  // 257 and 3 stays 3. The method depends on that count as well as on the key length: 4-byte keys
  // get the light method with 251 buckets but not with 257, and the step from 15 to 16 bytes
  // changes it again.
  for (const Case &c : std::vector<Case>{{4, 300, 307, genKeyMethodChoiceDefBelow16Byte},
                                         {4, 256, 257, genKeyMethodChoiceDefBelow16Byte},
                                         {4, 250, 251, genKeyMethodChoiceLightKey},
                                         {15, 3, 3, genKeyMethodChoiceDefBelow16Byte},
                                         {16, 3, 3, genKeyMethodChoiceDefOver16Byte}}) {
    IpcLBlkInfoShmHash *h = make(c.keyLen, c.buckets, 1);
    EXPECT_EQ(h->mNumBuckets, c.wantBuckets) << c.keyLen << "/" << c.buckets;
    EXPECT_EQ(h->mMethodChoice, c.want) << c.keyLen << "/" << c.buckets;
  }

  // A method given is kept as given.
  t = make();
  // The table pointer was fetched anew just before this, because the loop above replaced the
  // region several times.
  size_t req = t->mGetRequiredSize(2, 10, 4);
  ASSERT_EQ(t->mInit(req, &req, 2, genKeyMethodChoiceDefOver16Byte, 10, 4), uTrue);
  EXPECT_EQ(t->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
  // Eight bytes less than needed, 8352 against 8360, has to make mInit fail and name both sizes.
  EXPECT_EQ(t->mInit(req - 8, &req, 2, genKeyMethodChoiceUnDetermined, 10, 4), uFalse);
  EXPECT_EQ(err(), "<GenShmHash::mInit> initSize(8352) < mUsedSize(8360)");
}

TEST_F(GenShmSrHashTest, InsertLookupUpdate) {
  IpcLBlkInfoShmHash *t = make();
  IpcLBlkInfo b = blk(7);
  uint16_t key = 0x0102;
  // Starts at a value no entry can have, so the 0 expected below must have been written by
  // mInsert.
  int32_t idx = -5;
  IpcLBlkInfo *p = t->mInsert(&key, 2, &b, nullptr, &idx);
  ASSERT_NE(p, nullptr) << err();
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(t->mLastUsedKey, 0);
  IpcLBlkInfo other = blk(8);
  EXPECT_EQ(t->mInsert(&key, 2, &other, nullptr, nullptr), nullptr);
  // The text lists the key bytes in memory order, so 0x0102 appears as 0201 on a little-endian
  // machine.
  EXPECT_EQ(err(), "Already data exist key len(2)(Hex Len (2)\n0201)");

  IpcLBlkInfo *found = nullptr;
  int32_t ridx = -1;
  ASSERT_EQ(t->mLookup(&key, 2, &found, nullptr, &ridx, uTrue), uTrue);
  EXPECT_EQ(found, p);
  EXPECT_EQ(ridx, 0);
  EXPECT_EQ(found->blkId, 7u);

  // A 1-byte key that is a prefix of a stored 2-byte key is another key.
  uint8_t shortKey = 0x02;
  // Empties the error text so that the next check can show that a miss with a last argument of
  // uFalse leaves it untouched. The same miss with uTrue reports the key.
  genErrorSet("%s", "");
  EXPECT_EQ(t->mLookup(&shortKey, 1, &found, nullptr, nullptr, uFalse), uFalse);
  EXPECT_EQ(err(), "");
  EXPECT_EQ(t->mLookup(&shortKey, 1, &found, nullptr, nullptr, uTrue), uFalse);
  EXPECT_EQ(err(), "No Data for key(02)");
  ASSERT_NE(t->mInsert(&shortKey, 1, &other, nullptr, &idx), nullptr);
  EXPECT_EQ(idx, 1);

  // The update overwrites the record in its entry instead of moving it, which is why the pointer
  // from the first insert sees the new number.
  ASSERT_EQ(t->mUpdate(&key, 2, &other, nullptr, &ridx), uTrue);
  EXPECT_EQ(p->blkId, 8u);
  uint16_t missing = 0x0909;
  EXPECT_EQ(t->mUpdate(&missing, 2, &other, nullptr, nullptr), uFalse);
  EXPECT_EQ(err(), "No Data for key(0909)");

  EXPECT_EQ(t->mGetGenBasePtrByIdx(0), p);
  // Index 2 lies inside the pool but is unused, while 44 is one past the last entry. Both give
  // null, so a caller cannot tell the two cases apart by the result.
  EXPECT_EQ(t->mGetGenBasePtrByIdx(2), nullptr);
  EXPECT_EQ(t->mGetGenBasePtrByIdx(44), nullptr);
  char *k = nullptr;
  uint32_t ks = 0;
  ASSERT_EQ(t->mGetKeyByIdx(1, &k, &ks), uTrue);
  EXPECT_EQ(ks, 1u);
  EXPECT_EQ(static_cast<uint8_t>(k[0]), 0x02);
  EXPECT_EQ(t->mGetKeyByIdx(-1, &k, &ks), uFalse);
}

// A key longer than its slot is refused by every keyed operation instead of being copied past
// the slot into the next key.
TEST_F(GenShmSrHashTest, KeyLongerThanItsSlot) {
  IpcLBlkInfoShmHash *t = make(2);
  char neighbour[2] = {'n', 'b'};
  IpcLBlkInfo b = blk(1);
  ASSERT_NE(t->mInsert(neighbour, 2, &b, nullptr, nullptr), nullptr);
  // Eleven letters and the terminator make 12 bytes, more than the declared key length of 2 and
  // also more than the 8 bytes each key is padded to.
  char longKey[12] = "abcdefghijk";
  IpcLBlkInfo *p = nullptr;
  struct Case {
    const char *name;
    // Turns pointer results and uTrue/uFalse results into one bool, so that a single loop can
    // check all five operations.
    std::function<bool()> call;
  };
  std::vector<Case> cases = {
      {"mInsert", [&] { return t->mInsert(longKey, 12, &b, nullptr, nullptr) != nullptr; }},
      {"mLookup", [&] { return t->mLookup(longKey, 12, &p, nullptr, nullptr, uTrue) == uTrue; }},
      {"mUpdate", [&] { return t->mUpdate(longKey, 12, &b, nullptr, nullptr) == uTrue; }},
      {"mDelete", [&] { return t->mDelete(longKey, 12) == uTrue; }},
      {"mDelete_new", [&] { return t->mDelete_new(longKey, 12) == uTrue; }},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(err(), "too long key len(12)/(2)") << c.name;
  }
  // The refused insert must not have counted anything, and the short key stored earlier must still
  // be found with its own record.
  EXPECT_EQ(t->mHoldNum, 1u);
  ASSERT_EQ(t->mLookup(neighbour, 2, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(p->blkId, 1u);
}

TEST_F(GenShmSrHashTest, DeletingFromOneChain) {
  IpcLBlkInfoShmHash *t = make();
  // Five keys share a bucket although the table was made with 4 entries per bucket. That figure
  // sizes the common pool and does not limit the length of one chain.
  std::vector<uint16_t> keys = sameBucket(t, 1, 5);
  ASSERT_EQ(keys.size(), 5u);
  for (uint16_t k : keys) {
    IpcLBlkInfo b = blk(k);
    ASSERT_NE(t->mInsert(&k, 2, &b, nullptr, nullptr), nullptr) << err();
  }
  // The chain runs newest first: keys[4] ... keys[0]. Remove the first, a middle and the last.
  for (uint16_t gone : {keys[4], keys[2], keys[0]}) {
    ASSERT_EQ(t->mDelete(&gone, 2), uTrue);
    // A second removal of the same key must miss, which shows that the entry has really left the
    // chain.
    EXPECT_EQ(t->mDelete(&gone, 2), uFalse);
  }
  IpcLBlkInfo *p = nullptr;
  for (uint16_t k : {keys[1], keys[3]}) {
    ASSERT_EQ(t->mLookup(&k, 2, &p, nullptr, nullptr, uTrue), uTrue) << k;
    EXPECT_EQ(p->blkId, k);
  }
  EXPECT_EQ(t->mHoldNum, 2u);
  // mDelete_new also ends the removed entry's link; mDelete keeps it.
  int32_t i1 = 0, i3 = 0;
  ASSERT_EQ(t->mLookup(&keys[1], 2, &p, nullptr, &i1, uTrue), uTrue);
  ASSERT_EQ(t->mLookup(&keys[3], 2, &p, nullptr, &i3, uTrue), uTrue);
  IpcLBlkInfoShmHashEntry *e0 = nullptr;
  t->mGetEntryPtr(&e0);
  // With keys[4], keys[2] and keys[0] gone, the chain is keys[3] followed by keys[1]. The link
  // holds an entry index, not an address.
  EXPECT_EQ(e0[i3].mCdr, i1);
  ASSERT_EQ(t->mDelete_new(&keys[3], 2), uTrue);
  EXPECT_EQ(e0[i3].mCdr, -1);
  EXPECT_EQ(e0[i3].mIsUsed, uFalse);
  ASSERT_EQ(t->mDelete(&keys[1], 2), uTrue);
  EXPECT_EQ(t->mHoldNum, 0u);
  // With nothing held, the mark is back at -1, its value after mInit. The last removal freed entry
  // 1, yet the insert below gets entry 0, so the index handed out here is not simply the one freed
  // last.
  EXPECT_EQ(t->mLastUsedKey, -1);
  IpcLBlkInfo b = blk(1);
  int32_t idx = 0;
  ASSERT_NE(t->mInsert(&keys[0], 2, &b, nullptr, &idx), nullptr);
  EXPECT_EQ(idx, 0);  // the pool starts over at entry 0
}

TEST_F(GenShmSrHashTest, FullPoolAndClean) {
  IpcLBlkInfoShmHash *t = make();
  IpcLBlkInfo b = blk(0);
  // Fills the pool in order, so key 10 occupies entry 10. Once that key is deleted, its entry is
  // the only free one, and the insert of `extra` must receive index 10.
  for (uint16_t k = 0; k < 44; k++) ASSERT_NE(t->mInsert(&k, 2, &b, nullptr, nullptr), nullptr);
  uint16_t extra = 100;
  EXPECT_EQ(t->mInsert(&extra, 2, &b, nullptr, nullptr), nullptr);
  EXPECT_EQ(err(), "No emptry room (44)/(44)");
  uint16_t gone = 10;
  ASSERT_EQ(t->mDelete(&gone, 2), uTrue);
  int32_t idx = 0;
  ASSERT_NE(t->mInsert(&extra, 2, &b, nullptr, &idx), nullptr);
  EXPECT_EQ(idx, 10);

  IpcLBlkInfoShmHashEntry *e = nullptr;
  // The pool is full again, so taking an entry directly fails as well, with a text of its own.
  EXPECT_EQ(t->mGetIdleEntry(&e), uFalse);
  EXPECT_EQ(err(), "<GenShmHash::mGetIdleEntry> no idle entry");

  t->mClean();
  IpcLBlkInfo *p = nullptr;
  for (uint16_t k = 0; k < 44; k++)
    EXPECT_EQ(t->mLookup(&k, 2, &p, nullptr, nullptr, uFalse), uFalse);
  EXPECT_EQ(t->mHoldNum, 0u);
  ASSERT_NE(t->mInsert(&extra, 2, &b, nullptr, &idx), nullptr);
  EXPECT_EQ(idx, 0);

  // Pool access by a lock holder: take, then give back.
  ASSERT_EQ(t->mGetIdleEntry(&e), uTrue);
  EXPECT_EQ(e->mIdx, 1);
  EXPECT_EQ(t->mLastUsedKey, 1);
  // An arbitrary link value, set so that the -1 seen after mFreeEntry_new proves that the call
  // resets it.
  e->mCdr = 5;
  EXPECT_EQ(t->mFreeEntry_new(e), uTrue);
  EXPECT_EQ(e->mCdr, -1);
  EXPECT_EQ(t->mGetGenBasePtrByIdx(1), nullptr);
}

TEST_F(GenShmSrHashTest, ChainAndEntryIteration) {
  IpcLBlkInfoShmHash *t = make();
  char *k = nullptr;
  uint32_t ks = 0;
  // A non-null marker that is compared but not dereferenced. It shows that mNext clears the record
  // pointer when there is nothing left to return.
  IpcLBlkInfo *p = reinterpret_cast<IpcLBlkInfo *>(1);
  t->mRewind(nullptr, 0);
  EXPECT_EQ(t->mNext(&k, &ks, &p, nullptr), uFalse);
  EXPECT_EQ(p, nullptr);

  std::set<uint16_t> all;
  for (uint16_t key : {3, 17, 200, 4000, 4001}) {
    IpcLBlkInfo b = blk(key);
    ASSERT_NE(t->mInsert(&key, 2, &b, nullptr, nullptr), nullptr);
    all.insert(key);
  }
  // The first key returned is 3 itself and the second is another key from its bucket. The bucket
  // walk further down expects exactly these two, so it relies on 17, 200, 4000 and 4001 falling
  // into other buckets.
  std::vector<uint16_t> same = sameBucket(t, 3, 2);
  IpcLBlkInfo b2 = blk(same[1]);
  ASSERT_NE(t->mInsert(&same[1], 2, &b2, nullptr, nullptr), nullptr);
  all.insert(same[1]);

  std::set<uint16_t> seen;
  // A null key makes the walk cover the whole table; a given key limits it to that key's bucket.
  t->mRewind(nullptr, 0);
  while (t->mNext(&k, &ks, &p, nullptr)) {
    ASSERT_EQ(ks, 2u);
    uint16_t key = 0;
    memcpy(&key, k, 2);
    EXPECT_EQ(p->blkId, key);
    // The insert reports false for a key already seen, so an element returned twice fails here
    // even though the final sets would still be equal.
    EXPECT_TRUE(seen.insert(key).second);
  }
  EXPECT_EQ(seen, all);

  // Over one key's bucket: that key and the other key that shares the bucket.
  uint16_t three = 3;
  t->mRewind(&three, 2);
  std::set<uint16_t> bucket;
  while (t->mNext(&k, &ks, &p, nullptr)) bucket.insert(p->blkId);
  EXPECT_EQ(bucket, (std::set<uint16_t>{3, same[1]}));

  IpcLBlkInfoShmHashEntry *e = nullptr;
  uint32_t n = 0, used = 0;
  // This overload goes through the pool by position and returns unused entries too, hence 44
  // visits with 6 in use. No rewind is called first, and it still starts at entry 0 after the
  // finished bucket walk.
  while (t->mNext(&e)) {
    EXPECT_EQ(e->mIdx, static_cast<int32_t>(n++));
    if (e->mIsUsed) used++;
  }
  EXPECT_EQ(n, 44u);
  EXPECT_EQ(used, 6u);
  EXPECT_EQ(t->mNext(&e), uFalse);
  EXPECT_EQ(e, nullptr);
}

TEST_F(GenShmSrHashTest, Printers) {
  IpcLBlkInfoShmHash *t = make();
  char buff[4096];
  ASSERT_GT(t->mPrint(buff, sizeof(buff), 0), 0u) << err();
  // The array fields print as offsets from the table start, the same 216, 568, 920 and 968 as in
  // the layout test. Being offsets, they stay valid at whatever address a process attaches the
  // region.
  EXPECT_EQ(std::string(buff),
            "<IpcLBlkInfoShmHash> Size[216]\n"
            "     mMaxEleNum = 0x2C(44)\n"
            "     mHoldNum = 0x0(0)\n"
            "     mLastUsedKey = 0xFFFFFFFF(-1)\n"
            "     mUsedSize = 0x20A8(8360)\n"
            "     mKeyList = 0xD8(216)\n"
            "     mKeyStr = 0x238(568)\n"
            "     mKeyBEntry = 0x398(920)\n"
            "     mKeyEntry = 0x3C8(968)\n"
            "     mKeyLen = 0x2(2)\n"
            "     mMethodChoice = 0x1(1)\n"
            "     mNumBuckets = 0xB(11)\n"
            "     mMaxEntPerBucket = 0x4(4)\n"
            "     mFirst = 0x398(920)\n"
            "     mIterEntry = 0xFFFFFFFF(-1)\n"
            "     mIsOnKey = uFalse\n"
            "     mPosOfBucket = 0x0(0)\n"
            "     mPosOfEntry = 0x0(0)\n");
  EXPECT_EQ(t->mPrint(nullptr, 1, 0), 0u);
  EXPECT_EQ(err(), "<IpcLBlkInfoShmHash::mPrint> buff is NULL");

  uint16_t key = 1;
  IpcLBlkInfo b = blk(1);
  ASSERT_NE(t->mInsert(&key, 2, &b, nullptr, nullptr), nullptr);
  IpcLBlkInfoShmHashEntry *e = nullptr;
  t->mGetEntryPtr(&e);
  ASSERT_GT(e->mPrint(buff, sizeof(buff), 0), 0u);
  std::string s(buff);
  // A search with rfind limited to position 0 is a prefix test. It stops before the value of mKey,
  // which is left unchecked.
  EXPECT_EQ(s.rfind("<IpcLBlkInfoShmHashEntry> Size[168]\n     mIsUsed = uTrue\n     mKey = ", 0),
            0u)
      << s;
  // The dump opens with blkId 1 in little-endian order, then 62 6c 6b 31, the letters of "blk1".
  EXPECT_NE(s.find("     mKeySize = 0x2(2)\n     (IpcLBlkInfo)mObj Hex Dump Size =  136\n"
                   "01000000 626c6b31"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("\n     mCdr = 0xFFFFFFFF(-1)\n     mIdx = 0x0(0)\n     mUserIdx = 0x0(0)\n"),
            std::string::npos)
      << s;
  // mKeyList is a byte offset, so the list's address has to be computed from the table's own
  // address.
  IpcLBlkInfoShmHashEntryList *l =
      reinterpret_cast<IpcLBlkInfoShmHashEntryList *>(reinterpret_cast<char *>(t) + t->mKeyList);
  ASSERT_GT(l->mPrint(buff, sizeof(buff), 0), 0u);
  EXPECT_EQ(std::string(buff),
            "<IpcLBlkInfoShmHashEntryList> Size[8]\n     mIdx = 0x0(0)\n     mIsUsed = uTrue\n");
}

// One table at two addresses and in a forked child; a second process looks keys up while the
// first walks the chains; the table is used under either lock.
class GenShmSrHashShared : public srtest::ErrorText, public ::testing::WithParamInterface<bool> {};

// The parameter selects the lock: true passes a semaphore key to mInit, false uses the overload
// without one. Initialisation goes through the first attachment only; the second must find a
// finished table.
TEST_P(GenShmSrHashShared, TwoAttachmentsAndAChild) {
  alignas(8) static char probe[216];
  const size_t req = reinterpret_cast<IpcLBlkInfoShmHash *>(probe)->mGetRequiredSize(4, 10, 4);
  srtest::Segment seg(req);
  ASSERT_TRUE(seg.ok());
  srtest::LockSet set;
  ASSERT_TRUE(set.ok());
  IpcLBlkInfoShmHash *a = static_cast<IpcLBlkInfoShmHash *>(seg.a());
  IpcLBlkInfoShmHash *b = static_cast<IpcLBlkInfoShmHash *>(seg.b());
  key_t semKey = set.key();
  size_t used = 0;
  if (GetParam()) {
    ASSERT_EQ(a->mInit(&semKey, req, &used, 4, genKeyMethodChoiceUnDetermined, 10, 4), uTrue)
        << err();
  } else {
    ASSERT_EQ(a->mInit(req, &used, 4, genKeyMethodChoiceUnDetermined, 10, 4), uTrue) << err();
  }
  for (uint32_t id = 1; id <= 6; id++) {
    IpcLBlkInfo r = blk(id);
    ASSERT_NE(a->mInsert(&id, 4, &r, nullptr, nullptr), nullptr);
  }
  IpcLBlkInfo *p = nullptr;
  uint32_t three = 3;
  ASSERT_EQ(b->mLookup(&three, 4, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(p->blkId, 3u);

  a->mRewind(nullptr, 0);
  char *k = nullptr;
  uint32_t ks = 0;
  std::set<uint32_t> seen;
  // Takes one element before the child starts, so the walk is half done while another process uses
  // the table.
  ASSERT_EQ(a->mNext(&k, &ks, &p, nullptr), uTrue);
  seen.insert(p->blkId);

  // The child inherits both attachments across the fork and works through the second. Its exit
  // code tells the failures apart: 1 for a wrong or missing record, 2 for a failed insert.
  auto res = qtest::runInChild([b] {
    for (uint32_t id = 1; id <= 6; id++) {
      IpcLBlkInfo *q = nullptr;
      if (!b->mLookup(&id, 4, &q, nullptr, nullptr, uTrue) || q->blkId != id) return 1;
    }
    uint32_t seven = 7;
    IpcLBlkInfo r = blk(7);
    return b->mInsert(&seven, 4, &r, nullptr, nullptr) != nullptr ? 0 : 2;
  });
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);
  while (a->mNext(&k, &ks, &p, nullptr)) seen.insert(p->blkId);
  // Key 7 arrived in the middle of the walk, so whether it is visited is left open. The check asks
  // only for keys 1 and 6, which were there from the start.
  EXPECT_TRUE(seen.count(1) && seen.count(6));
  uint32_t seven = 7;
  ASSERT_EQ(a->mLookup(&seven, 4, &p, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(p->blkId, 7u);
  // Six inserts by the parent and one by the child, counted in the shared head.
  EXPECT_EQ(a->mHoldNum, 7u);
}

INSTANTIATE_TEST_SUITE_P(Locks, GenShmSrHashShared, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? "Semaphore" : "Mutex";
                         });

}  // namespace
