// The store's table classes as instances of the shared-memory templates: their geometry, the
// key limits, the "%d%d" key collision, and the printers of the instances.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cscf/Ifc/IfcShm.h"

namespace {

// A table laid out in process memory, as the creator lays it out in the segment.
template <class Tbl>
struct Region {
  // Words of 64 bits give the table memory aligned to 8 bytes, and it starts zeroed.
  std::vector<uint64_t> mem;
  Tbl *tbl = nullptr;
  // The size in bytes is rounded up to whole words: 936 bytes take 117 of them.
  explicit Region(size_t size) : mem((size + 7) / 8, 0) { tbl = new Tbl(mem.data(), 0); }
  // The table object goes first, while the memory it points into still exists; members are
  // destroyed only after this body.
  ~Region() { delete tbl; }
};

// The ids differ from the plane positions 0 and 1, so mixing the two up would show. Tables with
// one cluster use only the 3.
const uint32_t kVcs[] = {3, 5};

TEST(IfcTableTest, IdentityKeysUpToTheirLimitAreStoredAndFound) {
  // The same limits have to be given to mInit, which lays the table out in a region of this size.
  size_t size = PUIDdataHASH::mGetRequiredSize(2, 128, 10, 4);
  Region<PUIDdataHASH> r(size);
  ASSERT_EQ(r.tbl->mInit(size, 128, genKeyMethodChoiceUnDetermined, 10, 4, nullptr, nullptr,
                         nullptr, 0x0000FF02, 2, kVcs, nullptr),
            uTrue)
      << errorData.string;
  // The method left undetermined is chosen from the key limit: 128 gives the one for keys over 16
  // bytes, and 12 in the next test the one below.
  EXPECT_EQ(r.tbl->mShmVC[0]->mHead->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
  EXPECT_EQ(r.tbl->mShmVC[0]->mHead->mMaxBucketNum, 11u);
  // The 10 requested buckets became 11, and 11 times 4 gives 44 entries.
  EXPECT_EQ(r.tbl->mGetMaxEleNum(), 44u);

  IfcPUIDdataType rec;
  memset(&rec, 0, sizeof(rec));
  std::string key(128, 'a');
  ASSERT_NE(r.tbl->mInsert(5, key.data(), 128, &rec, nullptr, nullptr), nullptr);
  IfcPUIDdataType *found = nullptr;
  EXPECT_EQ(r.tbl->mLookup(5, key.data(), 128, &found, nullptr, nullptr, uTrue), uTrue);
  // Each cluster has a plane of its own, so the key stored for 5 is unknown in 3.
  EXPECT_EQ(r.tbl->mLookup(3, key.data(), 128, &found, nullptr, nullptr, uFalse), uFalse);
  key += 'a';
  EXPECT_EQ(r.tbl->mInsert(5, key.data(), 129, &rec, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "too long key len(129)/(128)");
  EXPECT_EQ(r.tbl->mInsert(4, key.data(), 10, &rec, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mInsert> mGetVClusterIdx(4) fail.");
}

TEST(IfcTableTest, TwoIfcKeysWithOneTextAreOneEntry) {
  size_t size = IFCdataHASH::mGetRequiredSize(1, 12, 2, 4);
  Region<IFCdataHASH> r(size);
  ASSERT_EQ(r.tbl->mInit(size, 12, genKeyMethodChoiceUnDetermined, 2, 4, nullptr, nullptr, nullptr,
                         0x0001FF02, 1, kVcs, nullptr),
            uTrue)
      << errorData.string;
  EXPECT_EQ(r.tbl->mShmVC[0]->mHead->mMethodChoice, genKeyMethodChoiceDefBelow16Byte);
  IfcIFCdataType *rec = static_cast<IfcIFCdataType *>(calloc(1, sizeof(IfcIFCdataType)));
  ASSERT_NE(rec, nullptr);
  // The two numbers are joined without a separator, so the text does not tell where one ends: 1
  // and 23 give "123", and so do 12 and 3.
  auto key = [](int prio, int sid) {
    char k[32];
    snprintf(k, sizeof(k), "%d%d", prio, sid);
    return std::string(k);
  };
  rec->mPriority = 1;
  rec->mSharedIFC = 23;
  std::string k1 = key(1, 23), k2 = key(12, 3);
  ASSERT_EQ(k1, k2);
  ASSERT_NE(r.tbl->mInsert(3, k1.data(), 3, rec, nullptr, nullptr), nullptr);
  // The caller's record is reused after the insert. The lookup below still finds 1 and 23, so the
  // table holds its own copy.
  rec->mPriority = 12;
  rec->mSharedIFC = 3;
  EXPECT_EQ(r.tbl->mInsert(3, k2.data(), 3, rec, nullptr, nullptr), nullptr);
  // Only the start of the message is compared, since the rest is not fixed here.
  EXPECT_EQ(std::string(errorData.string).rfind("Already data exist key len(3)(", 0), 0u)
      << errorData.string;
  IfcIFCdataType *found = nullptr;
  // The lookup goes by the text alone: asked for 12 and 3, it returns the record of 1 and 23.
  ASSERT_EQ(r.tbl->mLookup(3, k2.data(), 3, &found, nullptr, nullptr, uTrue), uTrue);
  EXPECT_EQ(found->mPriority, 1);
  EXPECT_EQ(found->mSharedIFC, 23);
  // Negative values collide alike; two ten-digit values are past the limit.
  EXPECT_EQ(key(-1, 23), key(-12, 3));
  std::string k3 = key(1000000000, 1234567890);
  EXPECT_EQ(r.tbl->mLookup(3, k3.data(), static_cast<uint32_t>(k3.size()), &found, nullptr, nullptr,
                           uTrue),
            uFalse);
  EXPECT_STREQ(errorData.string, "too long key len(20)/(12)");
  free(rec);
}

TEST(IfcTableTest, ChangeLogIdsStartAtOneAndRunOut) {
  size_t size = CHGdataUID::mGetRequiredSize(1, 3);
  // One cluster with three entries: 264 + 168 + 504 = 936 bytes.
  EXPECT_EQ(size, 264u + 168 + 168 * 3);
  Region<CHGdataUID> r(size);
  ASSERT_EQ(r.tbl->mInit(size, 1, 3, nullptr, nullptr, nullptr, 0x0002FF02, 1, kVcs, nullptr),
            uTrue)
      << errorData.string;
  IfcCHGdataType chg;
  memset(&chg, 0, sizeof(chg));
  int32_t ids[3];
  for (int32_t &id : ids) ASSERT_NE(r.tbl->mSet(3, &id, &chg, nullptr), nullptr);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[2], 3);
  int32_t more = 0;
  // With all three ids taken the next set returns null instead of reusing the oldest.
  EXPECT_EQ(r.tbl->mSet(3, &more, &chg, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (3)/(3)");
}

TEST(IfcTableTest, PrintersOfTheInstances) {
  size_t size = IFCdataHASH::mGetRequiredSize(2, 12, 2, 4);
  Region<IFCdataHASH> r(size);
  ASSERT_EQ(r.tbl->mInit(size, 12, genKeyMethodChoiceUnDetermined, 2, 4, nullptr, nullptr, nullptr,
                         0x0001FF02, 2, kVcs, nullptr),
            uTrue);
  std::vector<char> out(1 << 16);
  const uint32_t len = static_cast<uint32_t>(out.size());
  // An iFC record is too big to dump.
  uint32_t n = r.tbl->mShmVC[0]->mGetEntry(0)->mPrint(out.data(), len, 0);
  ASSERT_GT(n, 0u);
  std::string text(out.data(), n);
  EXPECT_EQ(text.rfind("<name2(IFCdataHASH,_2_)Entry> Size[33760]\n", 0), 0u) << text;
  // A record of 2048 bytes or more is named with its size only; this one has 33728.
  EXPECT_NE(text.find("     Size(33728) is too big(>= 2048)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hex Dump"), std::string::npos);

  // The table printer: a plane that does not fit adds nothing.
  uint32_t one = r.tbl->mShmVC[0]->mPrint(out.data(), len, 0);
  ASSERT_GT(one, 0u);
  // Both planes are equally large and empty, so their texts have the same length.
  EXPECT_EQ(r.tbl->mPrint(out.data(), len, 0), 2 * one);
  // Cleared so that the message checked below must come from the short buffer.
  errorData.string[0] = '\0';
  // The first plane fits, and 40 bytes are too few for the second. The result is the length of
  // whole planes only.
  EXPECT_EQ(r.tbl->mPrint(out.data(), one + 40, 0), one);
  EXPECT_EQ(std::string(errorData.string).rfind("<mPrint> Exceed buffLen(", 0), 0u)
      << errorData.string;

  // An identity record is dumped until the dump text is full; a change-log record whole.
  size_t psize = PUIDdataHASH::mGetRequiredSize(1, 128, 2, 4);
  Region<PUIDdataHASH> p(psize);
  ASSERT_EQ(p.tbl->mInit(psize, 128, genKeyMethodChoiceUnDetermined, 2, 4, nullptr, nullptr,
                         nullptr, 0x0000FF02, 1, kVcs, nullptr),
            uTrue);
  // The last argument is the indent level: with 1 the heading starts after five blanks, with 0 at
  // the margin.
  n = p.tbl->mShmVC[0]->mGetEntry(0)->mPrint(out.data(), len, 1);
  text.assign(out.data(), n);
  EXPECT_NE(text.find("     <name2(PUIDdataHASH,_2_)Entry> Size[1136]\n"), std::string::npos);
  // 1104 bytes are below the limit of 2048, so this record is dumped.
  EXPECT_NE(text.find("(IfcPUIDdataType)mObj Hex Dump Size = 1104\n"), std::string::npos);
  size_t csize = CHGdataUID::mGetRequiredSize(1, 2);
  Region<CHGdataUID> c(csize);
  ASSERT_EQ(c.tbl->mInit(csize, 1, 2, nullptr, nullptr, nullptr, 0x0002FF02, 1, kVcs, nullptr),
            uTrue);
  // No entry was set before, so the printer also has to cope with an unused one.
  CHGdataUID_2_Ele *ele = nullptr;
  ASSERT_EQ(c.tbl->mShmVC[0]->mFindEle(0, &ele), uTrue);
  n = ele->mPrint(out.data(), len, 0);
  text.assign(out.data(), n);
  EXPECT_NE(text.find("(IfcCHGdataType)mBase Hex Dump Size =  148\n"), std::string::npos) << text;
}

}  // namespace
