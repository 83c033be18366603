/*
 * Exercises a byte trie through insertion, lookup and removal, and looks into its tables as well.
 * A key is followed from the root plane one byte at a time; a cell leads to a further plane or
 * straight to a value entry, and a key that shares its path with no other stops at its first cell.
 * Planes and values live in two id tables, mPlanes and mValues, whose held-entry counts show
 * whether splits and removals took and returned the right number. The allocation tests limit
 * nothrow memory through AllocFailScope and repeat with a larger budget until the call succeeds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenTrie.h"
#include "GenTestAlloc.h"

namespace {

// Passes explicit lengths, so keys and values may contain zero bytes.
Boolean genTrieTestPut(GenTrie &t, const std::string &k, const std::string &v,
                       uint32_t *id = nullptr) {
  return t.mSet(k.data(), static_cast<uint32_t>(k.size()), v.data(),
                static_cast<uint32_t>(v.size()), id);
}

// The stored value of a key, or "<fail>" with the text in errorData.
std::string get(GenTrie &t, const std::string &k) {
  void *val = nullptr;
  uint32_t len = 0;
  if (t.mFind(k.data(), static_cast<uint32_t>(k.size()), &val, &len) == uFalse) return "<fail>";
  // Built from the reported length, as a stored value need not end in a zero byte.
  return std::string(static_cast<char *>(val), len);
}

// Returns a snapshot: after a change to the trie the cell must be fetched again. The cast keeps
// bytes from 0x80 up from becoming negative indexes where char is signed.
GenTrieCell cellOf(GenTrie &t, const GenTriePlane *p, char c) {
  (void)t;
  return p->mCells[static_cast<uint8_t>(c)];
}

GenTriePlane *plane(GenTrie &t, int32_t id) {
  GenTriePlane *p = nullptr;
  // EXPECT is used because the ASSERT macros need a function that returns void.
  EXPECT_EQ(t.mPlanes->mFind(id, &p, nullptr), uTrue);
  return p;
}

}  // namespace

TEST(GenTrie, SplitOnInsertBuildsOnePlanePerSharedByte) {
  GenTrie t(64, 24, 8, 8);
  ASSERT_EQ(t.mIsValid, uTrue);
  ASSERT_EQ(genTrieTestPut(t, "abc", "1"), uTrue);
  GenTriePlane *root = t.mGetRoot();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(cellOf(t, root, 'a').mType, genTrieCellTypeValue);  // alone: straight to its value
  EXPECT_EQ(t.mPlanes->mGetHoldEntryNum(), 1u);

  ASSERT_EQ(genTrieTestPut(t, "abd", "2"), uTrue);
  // The keys share "ab", so two planes join the root: one reached by 'a', holding 'b', and one
  // reached by 'b', holding 'c' and 'd'.
  EXPECT_EQ(t.mPlanes->mGetHoldEntryNum(), 3u);
  GenTrieCell a = cellOf(t, root, 'a');
  ASSERT_EQ(a.mType, genTrieCellTypePlane);
  GenTriePlane *pa = plane(t, a.mKey);
  GenTrieCell b = cellOf(t, pa, 'b');
  ASSERT_EQ(b.mType, genTrieCellTypePlane);
  GenTriePlane *pb = plane(t, b.mKey);
  EXPECT_EQ(cellOf(t, pb, 'c').mType, genTrieCellTypeValue);
  EXPECT_EQ(cellOf(t, pb, 'd').mType, genTrieCellTypeValue);
  EXPECT_EQ(pb->mUsedNum, 2u);
  EXPECT_EQ(get(t, "abc"), "1");
  EXPECT_EQ(get(t, "abd"), "2");

  // Removal never merges: one used cell stays in the inner plane; the second removal frees both.
  ASSERT_EQ(t.mReset("abc", 3), uTrue);
  EXPECT_EQ(t.mPlanes->mGetHoldEntryNum(), 3u);
  // pb may still be read here because its plane is still held; after the next removal it no longer
  // is.
  EXPECT_EQ(pb->mUsedNum, 1u);
  EXPECT_EQ(get(t, "abd"), "2");
  ASSERT_EQ(t.mReset("abd", 3), uTrue);
  EXPECT_EQ(t.mPlanes->mGetHoldEntryNum(), 1u);
  EXPECT_EQ(cellOf(t, root, 'a').mIsUsed, uFalse);
  // The root stays held with a count of 1 although its 'a' cell is unused, so this number is not
  // simply its used cells.
  EXPECT_EQ(root->mUsedNum, 1u);
  EXPECT_EQ(t.mValues->mGetHoldEntryNum(), 0u);
}

TEST(GenTrie, KeysEndingAtAPlaneAndPrefixes) {
  // Both orders must give the same result. Either way the second key meets a lone value in the
  // root's 'a' cell and has to split it, and "ab" ends where "abc" goes on.
  for (bool shortFirst : {true, false}) {
    GenTrie t(64, 24, 8, 8);
    if (shortFirst) {
      ASSERT_EQ(genTrieTestPut(t, "ab", "short"), uTrue);
      ASSERT_EQ(genTrieTestPut(t, "abc", "long"), uTrue);
    } else {
      ASSERT_EQ(genTrieTestPut(t, "abc", "long"), uTrue);
      ASSERT_EQ(genTrieTestPut(t, "ab", "short"), uTrue);
    }
    EXPECT_EQ(get(t, "ab"), "short");
    EXPECT_EQ(get(t, "abc"), "long");
    // The misses end in different ways: "a" at an inner plane without a value, "abd" at an empty
    // cell, "abcd" beyond a stored key and "b" at an unused root cell.
    for (const char *miss : {"a", "abd", "abcd", "b"}) {
      EXPECT_EQ(get(t, miss), "<fail>") << miss;
      EXPECT_STREQ(errorData.string, "not used key") << miss;
    }
  }
  GenTrie t(64, 24, 8, 8);
  ASSERT_EQ(genTrieTestPut(t, "abc", "v"), uTrue);
  // With a single key the root's 'a' cell leads straight to the value, so these misses also reach
  // it. Only a comparison of the whole key can turn them down.
  for (const char *miss : {"a", "ab", "abd"}) EXPECT_EQ(get(t, miss), "<fail>") << miss;
  EXPECT_EQ(get(t, "abc"), "v");
}

TEST(GenTrie, CaseAndBytesMatterAndDuplicatesAreRefused) {
  GenTrie t(8, 4, 4, 4);
  ASSERT_EQ(genTrieTestPut(t, "Via", "1"), uTrue);
  ASSERT_EQ(genTrieTestPut(t, "via", "2"), uTrue);
  // The length argument is needed; built from the literal alone, the string would end at the zero
  // byte.
  ASSERT_EQ(genTrieTestPut(t, std::string("a\0b", 3), "3"), uTrue);
  ASSERT_EQ(genTrieTestPut(t, std::string("a\0c", 3), "4"), uTrue);
  EXPECT_EQ(genTrieTestPut(t, "Via", "9"), uFalse);
  EXPECT_STREQ(errorData.string, "already used value");
  EXPECT_EQ(get(t, "Via"), "1");
  EXPECT_EQ(get(t, "via"), "2");
  EXPECT_EQ(get(t, std::string("a\0b", 3)), "3");
  EXPECT_EQ(get(t, std::string("a\0c", 3)), "4");
  EXPECT_EQ(get(t, "a"), "<fail>");

  // Exactly maxKeyLen bytes are accepted and one more is refused. This is also the fifth value in
  // a table made for four.
  EXPECT_EQ(genTrieTestPut(t, "12345678", ""), uTrue);
  EXPECT_EQ(genTrieTestPut(t, "123456789", ""), uFalse);
  EXPECT_STREQ(errorData.string, "keyLen(9) over maxKeyLen(8) or valLen(0) over maxValueLen(4)");
  EXPECT_EQ(t.mSet("k", 1, nullptr, 0, nullptr), uTrue);  // an empty value needs no buffer
  EXPECT_EQ(get(t, "k"), "");
  // A null value is refused once its length is not 0, and the next line shows that an empty key is
  // refused too.
  EXPECT_EQ(t.mSet("x", 1, nullptr, 2, nullptr), uFalse);
  EXPECT_EQ(t.mSet("x", 0, "v", 1, nullptr), uFalse);
  EXPECT_EQ(t.mReset("nothere", 7), uFalse);
  EXPECT_STREQ(errorData.string, "not used key");
  EXPECT_EQ(get(t, "Via"), "1");
}

TEST(GenTrie, ValueIdsAndGrowth) {
  GenTrie t(16, 8, 128, 128);
  uint32_t id = 99;
  ASSERT_EQ(genTrieTestPut(t, "first", "a", &id), uTrue);
  EXPECT_EQ(id, 0u);
  ASSERT_EQ(t.mReset("first", 5), uTrue);
  ASSERT_EQ(genTrieTestPut(t, "second", "b", &id), uTrue);
  EXPECT_EQ(id, 1u);  // ids go round, not lowest free first
  void *val = nullptr;
  uint32_t len = 0;
  EXPECT_EQ(t.mFind(0, &val, &len), uFalse);
  EXPECT_STREQ(errorData.string, "entry(0) is Not Used");

  // "second" already holds one of the 128 entries, so 127 of these keys fit, the last of them on
  // the freed id 0. The final key makes the table grow to 256.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(genTrieTestPut(t, "k" + std::to_string(i), "v"), uTrue);
  EXPECT_EQ(t.mValues->mMaxBucketNum, 256u);
  for (uint32_t slot = 128; slot < 256; ++slot) {
    // Entries added by growth need their own key and value buffers, just like those made by the
    // constructor.
    ASSERT_NE(t.mValues->mEntry[slot]->mBase.mKey, nullptr);
    ASSERT_NE(t.mValues->mEntry[slot]->mBase.mValue, nullptr);
  }
  ASSERT_EQ(t.mFind(1, &val, &len), uTrue);
  EXPECT_EQ(std::string(static_cast<char *>(val), len), "b");
  EXPECT_EQ(t.mFind(5000, &val, &len), uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range uid(5000)/(0,255)");

  t.mClean();
  EXPECT_EQ(get(t, "second"), "<fail>");
  EXPECT_STREQ(errorData.string, "not used key");
  ASSERT_EQ(genTrieTestPut(t, "again", "c"), uTrue);
  EXPECT_EQ(get(t, "again"), "c");
  // After the clean the root is the only plane held: the planes of the 128 "k" keys were given
  // back.
  EXPECT_EQ(t.mPlanes->mGetHoldEntryNum(), 1u);
}

TEST(GenTrie, SipHeaderNames) {
  // Full and compact forms, as the header registry keeps them, with 24-byte entries.
  const char *names[] = {"Via",
                         "v",
                         "From",
                         "f",
                         "To",
                         "t",
                         "Call-ID",
                         "i",
                         "CSeq",
                         "Contact",
                         "m",
                         "Max-Forwards",
                         "Content-Length",
                         "l",
                         "Content-Type",
                         "c",
                         "Route",
                         "Record-Route",
                         "Expires",
                         "Allow",
                         "Supported",
                         "k",
                         "Require",
                         "User-Agent",
                         "Authorization",
                         "WWW-Authenticate",
                         "Proxy-Authenticate",
                         "Proxy-Authorization",
                         "Event",
                         "o",
                         "Subscription-State",
                         "Accept",
                         "Session-Expires",
                         "Min-SE",
                         "P-Asserted-Identity",
                         "P-Charging-Vector",
                         "Path",
                         "Service-Route",
                         "P-Associated-URI",
                         "P-Charging-Function-Addresses"};
  GenTrie t(64, 24, 128, 128);
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < sizeof(names) / sizeof(names[0]); ++i) {
    char entry[24] = {};
    snprintf(entry, sizeof(entry), "hdr-%u", static_cast<unsigned>(i));
    uint32_t id;
    // The full 24 bytes are stored, which is exactly the maximum value length. The zero padding
    // lets the check below compare the entry as a string.
    ASSERT_EQ(t.mSet(names[i], static_cast<uint32_t>(strlen(names[i])), entry, 24, &id), uTrue)
        << names[i] << ": " << errorData.string;
    ids.push_back(id);
  }
  // Looked up only after all names are in, so entries moved by later splits are covered:
  // "Content-Length" and "Content-Type" part only after "Content-".
  for (size_t i = 0; i < ids.size(); ++i) {
    char want[24] = {};
    snprintf(want, sizeof(want), "hdr-%u", static_cast<unsigned>(i));
    void *val = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(t.mFind(names[i], static_cast<uint32_t>(strlen(names[i])), &val, &len), uTrue)
        << names[i];
    EXPECT_EQ(len, 24u);
    EXPECT_STREQ(static_cast<char *>(val), want);
    void *byId = nullptr;
    ASSERT_EQ(t.mFind(ids[i], &byId, &len), uTrue);
    // The key and the id must lead to the same stored bytes, not to equal copies.
    EXPECT_EQ(byId, val);
  }
  // Near misses: other letter case, a common start of two names, one byte too many and one too
  // few.
  for (const char *miss : {"VIA", "Call-Id", "P-Charging", "Contacts", "Max-Forward"})
    EXPECT_EQ(get(t, miss), "<fail>") << miss;
}

TEST(GenTrie, ConstructionRefusals) {
  GenTrie t(0, 4, 4, 4);
  EXPECT_EQ(t.mIsValid, uFalse);
  EXPECT_STREQ(errorData.string, "invalid input. maxKeyLen(0) planeNum(4) valueNum(4)");
  // A maximum value length of 0 is allowed, unlike a maximum key length of 0; such a trie can hold
  // only empty values.
  GenTrie u(4, 0, 4, 4);
  EXPECT_EQ(u.mIsValid, uTrue);
}

// A value table whose entries cannot all get their buffers fails the trie's construction,
// and a growth that cannot get them fails the insertion that needed it. Every allocation in
// turn is made to fail; nothing may leak and no entry without buffers may be used.
TEST(GenTrie, BufferAllocationFailures) {
  int failedConstructions = 0;
  bool bufferTextSeen = false;
  // k is the number of nothrow allocations that may succeed. The loop ends at the first k that is
  // enough for the whole construction.
  for (int k = 0;; ++k) {
    bool valid;
    {
      gentest::AllocFailScope fail(k);
      GenTrie t(16, 64, 4, 4);
      // Copied out because the trie is destroyed inside the scope, while allocations still fail;
      // its destructor has to cope with a half-built table.
      valid = t.mIsValid == uTrue;
    }
    if (valid) break;
    ++failedConstructions;
    if (strncmp(errorData.string, "memory allocation fail. mKey(", 29) == 0) bufferTextSeen = true;
    ASSERT_LT(k, 1000);
  }
  EXPECT_GT(failedConstructions, 0);
  EXPECT_TRUE(bufferTextSeen);

  // Four values fit; the fifth needs the value table to grow by four entries.
  int failedGrowths = 0;
  for (int k = 0;; ++k) {
    // A new trie for each k, since a successful retry leaves the previous one already grown.
    GenTrie t(16, 64, 4, 4);
    ASSERT_EQ(t.mIsValid, uTrue);
    // The keys are the raw bytes of the int, so most of them contain zero bytes.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(t.mSet(&i, sizeof(i), "v", 1, nullptr), uTrue);
    int five = 5;
    Boolean ok;
    {
      // Only the insertion runs on limited memory; the setup before it and the lookups after it do
      // not.
      gentest::AllocFailScope fail(k);
      ok = t.mSet(&five, sizeof(five), "w", 1, nullptr);
    }
    for (int i = 0; i < 4; ++i) {
      void *val = nullptr;
      uint32_t len = 0;
      ASSERT_EQ(t.mFind(&i, sizeof(i), &val, &len), uTrue) << k;
      EXPECT_EQ(std::string(static_cast<char *>(val), len), "v");
    }
    if (ok == uTrue) {
      EXPECT_EQ(t.mValues->mGetHoldEntryNum(), 5u);
      break;
    }
    ++failedGrowths;
    // A failed insertion must leave neither a held value entry nor a key that can be found.
    EXPECT_EQ(t.mValues->mGetHoldEntryNum(), 4u) << k;
    void *val = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(t.mFind(&five, sizeof(five), &val, &len), uFalse) << k;
    // Once memory is back the same insertion succeeds, on an entry that has its buffers.
    ASSERT_EQ(t.mSet(&five, sizeof(five), "w", 1, nullptr), uTrue) << k;
    ASSERT_EQ(t.mFind(&five, sizeof(five), &val, &len), uTrue);
    EXPECT_EQ(std::string(static_cast<char *>(val), len), "w");
    ASSERT_LT(k, 1000);
  }
  EXPECT_GT(failedGrowths, 0);

}
