/*
 * Exercises a table of fixed-size records addressed by integer id, which a macro generates and
 * which lives inside one caller-supplied region. An id maps to a slot by subtracting the first id,
 * and the tests cover ids the table picks cyclically as well as ids the caller gives. They check
 * return codes, the held count, the cyclic position and the error text, because a refused call
 * must leave the table unchanged. The shared tests initialise through one attachment, then read
 * and insert through a second one, also from a forked child, to show that the positions kept in
 * the head are common to all users.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GenShmSrTestSeg.h"
#include "base/Gen/GenShmSrUId.h"
#include "support/ForkChild.h"

namespace {

// A base record of 80 bytes aligned to 8.
struct BaseTYPE {
  uint64_t id;
  char text[72];
};

GEN_SHM_SR_UID_DECLARE(BaseInfoShmUID, BaseTYPE);

// The record needs 8-byte alignment, so it starts at 8 and ends at 88. mUserIdx follows, and tail
// padding rounds the element up to 96 so that the next one is aligned too.
static_assert(sizeof(BaseInfoShmUIDEle) == 96 && offsetof(BaseInfoShmUIDEle, mBase) == 8 &&
                  offsetof(BaseInfoShmUIDEle, mUserIdx) == 88,
              "element of an 80-byte record aligned to 8");
static_assert(sizeof(BaseInfoShmUID) == 168, "the table is its head");

BaseTYPE rec(uint64_t id) {
  BaseTYPE b{};
  b.id = id;
  snprintf(b.text, sizeof(b.text), "rec%llu", static_cast<unsigned long long>(id));
  return b;
}

uint32_t genShmSrUIdTestU32At(const void *region, size_t off) {
  uint32_t v = 0;
  memcpy(&v, static_cast<const char *>(region) + off, 4);
  return v;
}

class GenShmSrUIdTest : public srtest::ErrorText {
 protected:
  BaseInfoShmUID *make(int32_t first, uint32_t n) {
    // Here the size function is static, so no table is needed to call it. The region is counted in
    // 64-bit words for alignment and handed to mInit in bytes again.
    mRegion.assign(BaseInfoShmUID::mGetRequiredSize(n) / 8, 0);
    BaseInfoShmUID *t = reinterpret_cast<BaseInfoShmUID *>(mRegion.data());
    EXPECT_EQ(t->mInit(mRegion.size() * 8, first, n, 3, nullptr), uTrue) << err();
    return t;
  }
  std::vector<uint64_t> mRegion;
};

TEST_F(GenShmSrUIdTest, LayoutAndTooSmallRegion) {
  const size_t req = BaseInfoShmUID::mGetRequiredSize(4);
  EXPECT_EQ(req, 168u + 32 + 4 * 96);
  // Fills the region with ones, so that fields which read correctly later must have been written
  // by mInit and did not just happen to be zero.
  mRegion.assign(req / 8, 0xFFFFFFFFFFFFFFFFull);
  BaseInfoShmUID *t = reinterpret_cast<BaseInfoShmUID *>(mRegion.data());
  size_t used = 0;
  // The region really has 584 bytes, but mInit is told 576. The last word starts at byte 576, so
  // it would show any write beyond the stated size.
  EXPECT_EQ(t->mInit(req - 8, 1, 4, 3, &used), uFalse);
  EXPECT_EQ(err(), "too small assigned shm (584)/(576)");
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(mRegion.back(), 0xFFFFFFFFFFFFFFFFull);  // nothing written past the given size

  ASSERT_EQ(t->mInit(req, 1, 4, 3, &used), uTrue) << err();
  EXPECT_EQ(used, req);
  const char *r = reinterpret_cast<const char *>(t);
  EXPECT_EQ(genShmSrUIdTestU32At(r, 116), 4u);  // mMaxEleNum
  EXPECT_EQ(genShmSrUIdTestU32At(r, 120), 1u);  // mMinEleIndex
  EXPECT_EQ(genShmSrUIdTestU32At(r, 124), 4u);  // mMaxEleIndex
  // The cyclic position starts on the last slot, so the first automatic choice wraps round to slot
  // 0 and gives id 1.
  EXPECT_EQ(genShmSrUIdTestU32At(r, 128), 3u);  // mLastEle
  EXPECT_EQ(genShmSrUIdTestU32At(r, 136), 1u);  // mIsValid
  EXPECT_EQ(genShmSrUIdTestU32At(r, 140), 3u);  // mUserArg
  EXPECT_EQ(t->mArrayOffset, 168);
  EXPECT_EQ(t->mObjOffset, 200);
  int32_t uid = 0;
  BaseTYPE b = rec(7);
  ASSERT_NE(t->mSet(&uid, &b, nullptr), nullptr);
  EXPECT_EQ(uid, 1);
  // Slot 0 starts at 200, its record 8 bytes later, and the text after the 8-byte id, at 216.
  EXPECT_EQ(genShmSrUIdTestU32At(r, 200), 1u);      // mIsUsed of slot 0
  EXPECT_EQ(genShmSrUIdTestU32At(r, 200 + 8), 7u);  // its record
  EXPECT_STREQ(r + 200 + 16, "rec7");
}

TEST_F(GenShmSrUIdTest, CapacityOne) {
  // The smallest table: first id 0 and one slot, so slot 0 is the first and the last at once, and
  // the search for a free slot has to wrap onto itself.
  BaseInfoShmUID *t = make(0, 1);
  EXPECT_EQ(t->mMaxEleIndex, 0);
  EXPECT_EQ(t->mLastEle, 0u);
  int32_t uid = -1;
  BaseTYPE b = rec(1);
  ASSERT_NE(t->mSet(&uid, &b, nullptr), nullptr);
  EXPECT_EQ(uid, 0);
  EXPECT_EQ(t->mSet(&uid, &b, nullptr), nullptr);
  EXPECT_EQ(err(), "Max Hold Num Over (1)/(1)");
  // With no free slot, asking for the next id fails too.
  EXPECT_EQ(t->mGetNextEleId(&uid), uFalse);
}

TEST_F(GenShmSrUIdTest, AutomaticIdsAreCyclic) {
  BaseInfoShmUID *t = make(1, 10);
  BaseTYPE b = rec(0);
  int32_t uid = 0;
  for (int32_t want = 1; want <= 3; want++) {
    ASSERT_NE(t->mSet(&uid, &b, nullptr), nullptr);
    EXPECT_EQ(uid, want);
  }
  // Frees id 2, yet the next automatic id is 4. The search goes on from the last position, so a
  // freed id is not reused until the others have been passed.
  ASSERT_EQ(t->mReset(2), uTrue);
  ASSERT_NE(t->mSet(&uid, &b, nullptr), nullptr);
  EXPECT_EQ(uid, 4);
  for (int32_t want = 5; want <= 10; want++) {
    ASSERT_NE(t->mSet(&uid, &b, nullptr), nullptr);
    EXPECT_EQ(uid, want);
  }
  int32_t next = 0;
  // Ids 3 to 10 are taken and so is 1, so the search wraps round to 2. The call moves mLastEle to
  // slot 1 but does not claim the slot, and mPreSet can still hand out the same id.
  ASSERT_EQ(t->mGetNextEleId(&next), uTrue);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(t->mLastEle, 1u);
  BaseTYPE *p = nullptr;
  BaseInfoShmUIDEle *ele = nullptr;
  // mPreSet claims a slot and returns the address of its record for the caller to fill, without
  // copying anything in. The slot counts as held at once.
  ASSERT_EQ(t->mPreSet(&uid, &p, &ele), uTrue);
  EXPECT_EQ(uid, 2);
  EXPECT_EQ(p, &ele->mBase);
  EXPECT_EQ(t->mGetHoldEleNum(), 10u);
  EXPECT_EQ(t->mPreSet(&uid, &p, nullptr), uFalse);
  EXPECT_EQ(err(), "Max Hold Num Over (10)/(10)");
  // The table is full at this point, so getting the NULL text shows that the arguments are checked
  // before the capacity.
  EXPECT_EQ(t->mSet(nullptr, &b, nullptr), nullptr);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mSet()");
  EXPECT_EQ(t->mPreSet(&uid, nullptr, nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for GenShmUId::mPreSet()");
}

TEST_F(GenShmSrUIdTest, GivenIdsAndRange) {
  BaseInfoShmUID *t = make(1, 10);
  BaseTYPE a = rec(1), b = rec(2);
  BaseTYPE *p = nullptr;
  BaseInfoShmUIDEle *ele = nullptr;
  // One past the last id is refused by every operation that takes an id.
  struct Case {
    const char *name;
    std::function<bool()> call;
    const char *text;
  };
  // The number in the text is not the same thing everywhere. mSet, mISet, mPreISet and mModify
  // report the slot, so id 11 shows as 10 and id 0 as -1, while mReset, mFind and mIsUsed report
  // the id. mFindEle takes a slot to begin with, so 10 is its first invalid value.
  std::vector<Case> cases = {
      {"mSet", [&] { return t->mSet(11, &a, nullptr) != nullptr; }, "Out of Range uid(10)"},
      {"mISet", [&] { return t->mISet(11, &a, &ele, uFalse) == uTrue; }, "Out of Range uid(10)"},
      {"mPreISet", [&] { return t->mPreISet(11, &p, &ele, uFalse) == uTrue; },
       "Out of Range uid(10)"},
      {"mModify", [&] { return t->mModify(11, &a, nullptr) == uTrue; }, "Out of Range uid(10)"},
      {"mReset", [&] { return t->mReset(11) == uTrue; }, "Out of Range uid(11)"},
      {"mFind", [&] { return t->mFind(11, &p, nullptr) == uTrue; }, "Out of Range uid(11)/(1,10)"},
      {"mIsUsed", [&] { return t->mIsUsed(11) == uTrue; }, "Out of Range uid(11)"},
      {"mFindEle", [&] { return t->mFindEle(10, &ele) == uTrue; }, "Out of Range uid(10)"},
      {"mSet below", [&] { return t->mSet(0, &a, nullptr) != nullptr; }, "Out of Range uid(-1)"},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(err(), c.text) << c.name;
  }
  // Refused calls must not have claimed anything.
  EXPECT_EQ(t->mHoldNum, 0u);

  ASSERT_NE(t->mSet(4, &a, nullptr), nullptr);
  EXPECT_EQ(t->mSet(4, &a, nullptr), nullptr);
  EXPECT_EQ(err(), "mEle[4] is Already used");
  EXPECT_EQ(t->mISet(4, &b, &ele, uFalse), uFalse);
  EXPECT_EQ(err(), "Already Used uid(4)");
  // The last argument of mISet permits replacing a used element. The held count stays at 1,
  // because the slot was already counted.
  ASSERT_EQ(t->mISet(4, &b, &ele, uTrue), uTrue);
  EXPECT_EQ(ele->mBase.id, 2u);
  EXPECT_EQ(t->mHoldNum, 1u);
  // The count rises as soon as the slot is claimed, before any record has been written to it.
  ASSERT_EQ(t->mPreISet(5, &p, &ele, uFalse), uTrue);
  EXPECT_EQ(t->mHoldNum, 2u);
  EXPECT_EQ(t->mLastEle, 9u);  // given ids leave the cyclic position alone
  ASSERT_EQ(t->mModify(4, &a, nullptr), uTrue);
  ASSERT_EQ(t->mFind(4, &p, nullptr), uTrue);
  EXPECT_EQ(p->id, 1u);
  EXPECT_EQ(t->mModify(6, &a, nullptr), uFalse);
  EXPECT_EQ(err(), "Not Used");
  ASSERT_EQ(t->mReset(4), uTrue);
  EXPECT_EQ(t->mReset(4), uFalse);
  EXPECT_EQ(err(), "Not Used");
  EXPECT_EQ(t->mFind(4, &p, nullptr), uFalse);
  EXPECT_EQ(err(), "ele(4) is Not Used");
  // Id 5 was claimed through mPreISet alone, and that is enough for it to count as used.
  EXPECT_EQ(t->mIsUsed(5), uTrue);

  // The element operations leave the table's counter alone.
  ASSERT_EQ(t->mFindEle(0, &ele), uTrue);
  EXPECT_EQ(ele->mSet(&a), uTrue);
  EXPECT_EQ(ele->mSet(&a), uFalse);
  EXPECT_EQ(err(), "Already Used");
  // The element is in use here, so the NULL text shows that the argument is tested before the used
  // flag.
  EXPECT_EQ(ele->mSet(nullptr), uFalse);
  EXPECT_EQ(err(), "Invalid NULL Input for name2(GenShmUId,Ele)::mSet()");
  EXPECT_EQ(ele->mModify(&b), uTrue);
  EXPECT_EQ(ele->mReset(), uTrue);
  EXPECT_EQ(ele->mReset(), uFalse);
  EXPECT_EQ(err(), "Not Used");
  EXPECT_EQ(ele->mModify(&b), uFalse);
  // The one element still counted is id 5. Setting and resetting slot 0 directly went past the
  // counter, so code that works on elements this way has to keep the count right itself.
  EXPECT_EQ(t->mHoldNum, 1u);
}

TEST_F(GenShmSrUIdTest, IterationAndClean) {
  BaseInfoShmUID *t = make(1, 10);
  BaseTYPE b = rec(0);
  // With 1 as the first id, these ids occupy slots 1, 5, 6 and 7.
  for (int32_t uid : {2, 6, 7, 8}) ASSERT_NE(t->mSet(uid, &b, nullptr), nullptr);
  BaseTYPE *p = nullptr;
  int32_t uid = 0;
  std::vector<int32_t> seen;
  t->mRewindKey(5);  // taken as a slot: slot 5 holds id 6
  while (t->mNext(&p, &uid, nullptr)) seen.push_back(uid);
  EXPECT_EQ(seen, (std::vector<int32_t>{6, 7, 8}));
  EXPECT_EQ(t->mNext(&p, nullptr, nullptr), uFalse);

  t->mRewind();
  BaseInfoShmUIDEle *ele = nullptr;
  // The slot number is written by mNext, and this overload returns unused slots as well, so the
  // count reaches the capacity of 10.
  uint32_t slot, count = 0;
  while (t->mNext(&ele, &slot)) EXPECT_EQ(slot, count++);
  EXPECT_EQ(count, 10u);

  ASSERT_EQ(t->mClean(), uTrue);
  // mClean leaves the iteration position where its own work ended and does not set it back to 0. A
  // walk started after it sees slots from 8 on, which is why id 9 is found below; to cover lower
  // slots, call mRewind first.
  EXPECT_EQ(t->mRewindIdx, 8u);  // one past slot 7, the last one freed
  EXPECT_EQ(t->mHoldNum, 0u);
  ASSERT_NE(t->mSet(9, &b, nullptr), nullptr);  // slot 8
  EXPECT_EQ(t->mNext(&p, &uid, nullptr), uTrue);
  EXPECT_EQ(uid, 9);
  ASSERT_EQ(t->mClean(), uTrue);
  EXPECT_EQ(t->mNext(&p, &uid, nullptr), uFalse);
}

TEST_F(GenShmSrUIdTest, Printers) {
  BaseInfoShmUID *t = make(1, 2);
  char buff[2048];
  ASSERT_GT(t->mPrint(buff, sizeof(buff), 0), 0u) << err();
  // Two slots from id 1 give a last id of 2 and a cyclic position of 1, the last slot.
  EXPECT_EQ(std::string(buff),
            "<BaseInfoShmUID> Size[168]\n"
            "     mMaxEleNum = 0x2(2)\n"
            "     mMinEleIndex = 0x1(1)\n"
            "     mMaxEleIndex = 0x2(2)\n"
            "     mLastEle = 0x1(1)\n"
            "     mHoldNum = 0x0(0)\n"
            "     mIsValid = uTrue\n"
            "     mUserArg = 0x3(3)\n"
            "     mArrayOffset = 0xA8(168)\n"
            "     mRewindIdx = 0x0(0)\n");
  EXPECT_EQ(t->mPrint(nullptr, 1, 0), 0u);
  EXPECT_EQ(err(), "<BaseInfoShmUID::mPrint> buff is NULL");
  BaseTYPE b = rec(1);
  ASSERT_NE(t->mSet(1, &b, nullptr), nullptr);
  BaseInfoShmUIDEle *ele = nullptr;
  ASSERT_EQ(t->mFindEle(0, &ele), uTrue);
  ASSERT_GT(ele->mPrint(buff, sizeof(buff), 0), 0u);
  std::string s(buff);
  // The dump shows the 64-bit id 1 in little-endian order, then 72 65 63 31, the letters of
  // "rec1".
  EXPECT_EQ(s.rfind("<BaseInfoShmUIDEle> Size[96]\n     mIsUsed = uTrue\n"
                    "     (BaseTYPE)mBase Hex Dump Size =   80\n01000000 00000000 72656331",
                    0),
            0u)
      << s;
  EXPECT_NE(s.find("\n     mUserIdx = 0x0(0)\n"), std::string::npos);
}

// One table at two addresses and in a forked child; the child iterates while the parent
// reads, and the table is used under either lock.
class GenShmSrUIdShared : public srtest::ErrorText, public ::testing::WithParamInterface<bool> {};

// Ids start at 100 here, so slot and id cannot be confused: id 101 is slot 1. The parameter
// chooses between the mInit overload with a semaphore key and the one without.
TEST_P(GenShmSrUIdShared, TwoAttachmentsAndAChild) {
  const size_t req = BaseInfoShmUID::mGetRequiredSize(8);
  srtest::Segment seg(req);
  ASSERT_TRUE(seg.ok());
  srtest::LockSet set;
  ASSERT_TRUE(set.ok());
  BaseInfoShmUID *a = static_cast<BaseInfoShmUID *>(seg.a());
  BaseInfoShmUID *b = static_cast<BaseInfoShmUID *>(seg.b());
  key_t semKey = set.key();
  if (GetParam()) {
    ASSERT_EQ(a->mInit(&semKey, req, 100, 8, 0, nullptr), uTrue) << err();
  } else {
    ASSERT_EQ(a->mInit(req, 100, 8, 0, nullptr), uTrue) << err();
  }
  BaseTYPE r = rec(55);
  int32_t uid = 0;
  ASSERT_NE(a->mSet(&uid, &r, nullptr), nullptr);
  EXPECT_EQ(uid, 100);
  BaseTYPE *p = nullptr;
  ASSERT_EQ(b->mFind(100, &p, nullptr), uTrue);
  EXPECT_EQ(p->id, 55u);

  // The child inserts through the second attachment and must be given 101. It would get 100 or
  // fail if the position or the used flags were private to the parent.
  auto res = qtest::runInChild([b] {
    BaseTYPE c = rec(56);
    int32_t id = 0;
    return (b->mSet(&id, &c, nullptr) != nullptr && id == 101) ? 0 : 1;
  });
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);
  ASSERT_EQ(a->mFind(101, &p, nullptr), uTrue);
  EXPECT_EQ(p->id, 56u);
  EXPECT_EQ(a->mLastEle, 1u);  // the cyclic position is shared too
}

INSTANTIATE_TEST_SUITE_P(Locks, GenShmSrUIdShared, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                           return i.param ? "Semaphore" : "Mutex";
                         });

// Lookups from another process must not disturb a walk in progress. The iteration position is a
// field of the shared head, so a lookup that moved it would make the parent skip or repeat
// elements.
TEST_F(GenShmSrUIdTest, ASecondProcessReadsWhileOneIterates) {
  const size_t req = BaseInfoShmUID::mGetRequiredSize(4);
  srtest::Segment seg(req);
  ASSERT_TRUE(seg.ok());
  BaseInfoShmUID *a = static_cast<BaseInfoShmUID *>(seg.a());
  ASSERT_EQ(a->mInit(req, 1, 4, 0, nullptr), uTrue);
  for (int32_t id = 1; id <= 4; id++) {
    BaseTYPE r = rec(static_cast<uint64_t>(id));
    ASSERT_NE(a->mSet(id, &r, nullptr), nullptr);
  }
  a->mRewind();
  BaseTYPE *p = nullptr;
  int32_t uid = 0;
  ASSERT_EQ(a->mNext(&p, &uid, nullptr), uTrue);
  BaseInfoShmUID *b = static_cast<BaseInfoShmUID *>(seg.b());
  // Exit code 1 means a missing or wrong record and 2 an id not reported as used.
  auto res = qtest::runInChild([b] {
    for (int32_t id = 1; id <= 4; id++) {
      BaseTYPE *q = nullptr;
      if (!b->mFind(id, &q, nullptr) || q->id != static_cast<uint64_t>(id)) return 1;
      if (!b->mIsUsed(id)) return 2;
    }
    return 0;
  });
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);
  std::vector<int32_t> rest;
  while (a->mNext(&p, &uid, nullptr)) rest.push_back(uid);
  // Id 1 was taken before the fork, so exactly the other three remain, in slot order.
  EXPECT_EQ(rest, (std::vector<int32_t>{2, 3, 4}));
}

}  // namespace
