// The context tables: registration and call contexts by uid, subscription contexts by identity
// in one test segment with two clusters, seen through two attachments and a forked writer; and
// the process-local tables.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Gen/GenKey.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "support/ForkChild.h"
#include "support/SysvIpc.h"

namespace {

// The cluster ids are neither consecutive nor start at 0, so code that mistakes a cluster id for a
// plane index fails here.
constexpr uint32_t kBcmScscfTblTestClust[2] = {3, 7};
// Three different ids let record() tell which table a notice came from.
constexpr uint32_t kRegTbl = 21, kCallTbl = 22, kSubsTbl = 23;
constexpr uint32_t kAnyTbl = 0xffffffffu;  // any table id

// One change notice as record() received it, copied because the table owns the original.
struct Notice {
  GenShmChgInfo info;
  bool lockFree;  // the plane's lock was free when the notice came
};

// One segment holding the three shared tables, laid out by this process.
class CtxSeg {
 public:
  static constexpr uint32_t kRegNum = 10, kCallNum = 10, kSubsNum = 8;  // subs: P 2, 8 entries

  // Adds up the sizes of the three tables for two clusters and creates a segment of exactly that
  // size. The sizes must be set first, since total() reads them in the body.
  explicit CtxSeg(key_t key)
      : mRegSize(BcmSRegCtxMgr::mGetRequiredSize(2, kRegNum)),
        mCallSize(BcmSCallCtxMgr::mGetRequiredSize(2, kCallNum)),
        mSubsSize(BcmSSubsCtxMgr::mGetRequiredSize(2, BCM_SUBS_KEY_LEN, kSubsNum / 4,
                                                   BCM_SUBS_ENT_PER_BUCKET)) {
    // IPC_EXCL makes a segment left over under the same key an error, so a test never starts on
    // old contents. A failure shows as the (char *)-1 that SetUp checks for.
    mId = shmget(key, total(), IPC_CREAT | IPC_EXCL | 0600);
    mBase = static_cast<char *>(shmat(mId, nullptr, 0));
  }
  // The managers work on the mapping, so they go before it is detached. The segment itself is not
  // removed here.
  ~CtxSeg() {
    mReg.reset();
    mCall.reset();
    mSubs.reset();
    if (mBase != reinterpret_cast<char *>(-1)) shmdt(mBase);
  }

  size_t total() const { return mRegSize + mCallSize + mSubsSize; }

  // Places the registration table at offset 0, the call table behind it and the subscription table
  // last. attach() and the forked writer repeat these offsets and must change together with them.
  // The first mInit that fails ends the chain, and errorData.string then holds its reason.
  bool layOut() {
    uint32_t ids[2] = {kBcmScscfTblTestClust[0], kBcmScscfTblTestClust[1]};
    mReg.reset(new BcmSRegCtxMgr(mBase, 0));
    mCall.reset(new BcmSCallCtxMgr(mBase + mRegSize, 0));
    mSubs.reset(new BcmSSubsCtxMgr(mBase + mRegSize + mCallSize, 0));
    return mReg->mInit(mRegSize, 1, kRegNum, nullptr, nullptr, record, kRegTbl, 2, ids, this,
                       uTrue) == uTrue &&
           mCall->mInit(mCallSize, 1, kCallNum, nullptr, nullptr, record, kCallTbl, 2, ids, this,
                        uTrue) == uTrue &&
           mSubs->mInit(mSubsSize, BCM_SUBS_KEY_LEN, genKeyMethodChoiceDefOver16Byte, kSubsNum / 4,
                        BCM_SUBS_ENT_PER_BUCKET, nullptr, nullptr, record, kSubsTbl, 2, ids, this,
                        uTrue) == uTrue;
  }

  // A second view of the same tables at another address.
  struct View {
    char *base;
    std::unique_ptr<BcmSRegCtxMgr> reg;
    std::unique_ptr<BcmSCallCtxMgr> call;
    std::unique_ptr<BcmSSubsCtxMgr> subs;
    // The same order as in CtxSeg: first the managers, then the mapping they point into.
    ~View() {
      reg.reset();
      call.reset();
      subs.reset();
      shmdt(base);
    }
  };
  // Maps the segment a second time and joins the tables there with mChgNtfyUser() in place of
  // mInit(), which would lay them out anew. The null function means that changes made through the
  // view add nothing to mNotices. Returns null when a table refuses.
  std::unique_ptr<View> attach() const {
    std::unique_ptr<View> v(new View);
    v->base = static_cast<char *>(shmat(mId, nullptr, 0));
    v->reg.reset(new BcmSRegCtxMgr(v->base, 0));
    v->call.reset(new BcmSCallCtxMgr(v->base + mRegSize, 0));
    v->subs.reset(new BcmSSubsCtxMgr(v->base + mRegSize + mCallSize, 0));
    if (v->reg->mChgNtfyUser(kRegTbl, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue ||
        v->call->mChgNtfyUser(kAnyTbl, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue ||
        v->subs->mChgNtfyUser(kSubsTbl, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue) {
      return nullptr;
    }
    return v;
  }

  // The change callback of all three tables; user is the CtxSeg given to mInit. It finds the lock
  // of the plane that changed and tries to take it, so a notice sent while the table still held
  // the lock is kept with lockFree false.
  static Boolean record(void *user, void *info) {
    auto *self = static_cast<CtxSeg *>(user);
    Notice n{*static_cast<GenShmChgInfo *>(info), false};
    GenMutex *m = nullptr;
    if (n.info.mTblId == kRegTbl) m = &self->mReg->planeOf("t", n.info.mClustId)->mHead->mMutex;
    if (n.info.mTblId == kCallTbl) m = &self->mCall->planeOf("t", n.info.mClustId)->mHead->mMutex;
    if (n.info.mTblId == kSubsTbl) m = &self->mSubs->planeOf("t", n.info.mClustId)->mHead->mMutex;
    if (m != nullptr && m->mTryLock() == uTrue) {
      n.lockFree = true;
      // Released at once, or the next operation on this plane would find it locked.
      m->mUnlock();
    }
    self->mNotices.push_back(n);
    return uFalse;  // ignored by the tables
  }

  int mId = -1;
  char *mBase = reinterpret_cast<char *>(-1);
  size_t mRegSize, mCallSize, mSubsSize;
  std::unique_ptr<BcmSRegCtxMgr> mReg;
  std::unique_ptr<BcmSCallCtxMgr> mCall;
  std::unique_ptr<BcmSSubsCtxMgr> mSubs;
  std::vector<Notice> mNotices;
};

class BcmScscfTblTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(seg.mBase, reinterpret_cast<char *>(-1));
    ASSERT_TRUE(seg.layOut()) << errorData.string;
  }

  // Takes the next free call context of a cluster and stores its uid. Returns null when the table
  // refuses, and errorData.string then tells why.
  BcmSCallCTX *takeCall(uint32_t vc, int32_t *uid) {
    BcmSCallCTX *c = nullptr;
    if (seg.mCall->mPreSet(vc, uid, &c, nullptr) != uTrue) return nullptr;
    return c;
  }

  // The guard must be declared before the segment: seg takes its key from it, and being destroyed
  // first, seg has detached before the guard goes.
  qtest::ShmGuard guard{qtest::sysvTestKey()};
  CtxSeg seg{guard.key()};
};

// Each table has a fixed part of 264 bytes and one plane per cluster. A uid costs 8 bytes and its
// record, so the registration table takes 264 + 2 * (168 + 80 + 82960) = 166680 bytes. The large
// store checked below only adds up with 101 buckets, although 100 are asked for, so a bucket count
// can come out higher than requested.
TEST_F(BcmScscfTblTest, SegmentSizesFollowTheElementSizes) {
  EXPECT_EQ(seg.mRegSize, 264u + 2 * (168 + 8 * 10 + 8296 * 10));
  EXPECT_EQ(seg.mCallSize, 264u + 2 * (168 + 8 * 10 + 13664 * 10));
  // A bucket of 14832 bytes is four entries of 3696 bytes, the entry size checked below, and 48
  // bytes more.
  EXPECT_EQ(seg.mSubsSize, 264u + 2 * (184 + 14832 * 2));
  // The golden store of one cluster: 1,000 registrations, 2,000 calls, 400 subscriptions.
  EXPECT_EQ(BcmSRegCtxMgr::mGetRequiredSize(1, 1000) + BcmSCallCtxMgr::mGetRequiredSize(1, 2000) +
                BcmSSubsCtxMgr::mGetRequiredSize(1, 128, 100, 4),
            37147344u);
  BcmSSubsCtxMgr_2_ *p = seg.mSubs->planeOf("t", kBcmScscfTblTestClust[1]);
  // Two buckets of four entries. The limit holds for the whole plane of a cluster.
  EXPECT_EQ(p->mHead->mMaxEleNum, 8u);
  EXPECT_EQ(p->mHead->mEntrySize, 3696u);
  EXPECT_EQ(p->mHead->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
}

TEST_F(BcmScscfTblTest, CallUidsGoRoundRobinAndWrapAfterTheLastOneHandedOut) {
  int32_t uid = 0;
  for (int32_t want : {1, 2, 3}) {
    ASSERT_NE(takeCall(kBcmScscfTblTestClust[0], &uid), nullptr);
    EXPECT_EQ(uid, want);
  }
  // Uid 1 is free again but is not handed out next: the search goes on behind uid 3, so a uid just
  // released is not reused at once.
  ASSERT_EQ(seg.mCall->mReset(kBcmScscfTblTestClust[0], 1), uTrue);
  for (int32_t want = 4; want <= 10; ++want) {
    ASSERT_NE(takeCall(kBcmScscfTblTestClust[0], &uid), nullptr);
    EXPECT_EQ(uid, want);
  }
  ASSERT_NE(takeCall(kBcmScscfTblTestClust[0], &uid), nullptr);
  EXPECT_EQ(uid, 1);  // only after the search came round
  // All ten uids are held now, and the refusal reports the number held and the limit.
  EXPECT_EQ(takeCall(kBcmScscfTblTestClust[0], &uid), nullptr);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (10)/(10)");
  EXPECT_EQ(seg.mCall->mGetHoldEleNum(kBcmScscfTblTestClust[0]), 10u);
  EXPECT_EQ(seg.mCall->mGetHoldEleNum(kBcmScscfTblTestClust[1]),
            0u);  // the other cluster's plane is apart
  ASSERT_NE(takeCall(kBcmScscfTblTestClust[1], &uid), nullptr);
  EXPECT_EQ(uid, 1);
}

// Registration contexts are not given the next free uid; the caller names it. A second take of uid
// 5 is refused unless it is forced, and a forced take returns the same record with its contents
// and does not count it twice.
TEST_F(BcmScscfTblTest, RegistrationTakesTheBindingsUidAndAForcedTakeKeepsTheRecord) {
  BcmSRegCTX *r = nullptr;
  ASSERT_EQ(seg.mReg->mPreISet(kBcmScscfTblTestClust[0], 5, &r, nullptr, uFalse), uTrue);
  r->mBindId = 0x55;
  BcmSRegCTX *again = nullptr;
  EXPECT_EQ(seg.mReg->mPreISet(kBcmScscfTblTestClust[0], 5, &again, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "Already Used uid(5)");
  EXPECT_EQ(seg.mReg->mPreISet(kBcmScscfTblTestClust[0], 5, &again, nullptr, uTrue), uTrue);
  EXPECT_EQ(again, r);
  EXPECT_EQ(again->mBindId, 0x55u);
  EXPECT_EQ(seg.mReg->mGetHoldEleNum(kBcmScscfTblTestClust[0]), 1u);
  // Three takes but two notices: the refused one changed nothing. The forced one reports a Set
  // like the first.
  ASSERT_EQ(seg.mNotices.size(), 2u);
  for (const Notice &n : seg.mNotices) {
    EXPECT_EQ(n.info.mTblId, kRegTbl);
    EXPECT_EQ(n.info.mClustId, kBcmScscfTblTestClust[0]);
    EXPECT_EQ(n.info.mOp, genShmOp_Set);
    // Notices carry the index counted from 0, so uid 5 is index 4.
    EXPECT_EQ(n.info.mIndex, 4u);
  }
}

// Uids run from 1 to the capacity, here 10, so 0 and 11 are the nearest values outside on either
// side. Each operation must refuse them, as it must a cluster the table was not laid out with.
TEST_F(BcmScscfTblTest, UidZeroAndOnePastTheLastAreRefused) {
  BcmSRegCTX *r = nullptr;
  // The texts differ on purpose: mPreISet() reports the index counted from 0, so uid 0 reads -1
  // and uid 11 reads 10, while the others report the uid as given.
  struct {
    std::function<Boolean()> op;
    const char *text;
  } cases[] = {
      {[&] { return seg.mReg->mFind(kBcmScscfTblTestClust[0], 0, &r, nullptr); },
       "Out of Range uid(0)/(1,10)"},
      {[&] { return seg.mReg->mFind(kBcmScscfTblTestClust[0], 11, &r, nullptr); },
       "Out of Range uid(11)/(1,10)"},
      {[&] { return seg.mReg->mSync(kBcmScscfTblTestClust[0], 11); },
       "Out of Range uid(11)/(1,10)"},
      {[&] { return seg.mReg->mPreISet(kBcmScscfTblTestClust[0], 0, &r, nullptr, uTrue); },
       "Out of Range uid(-1)"},
      {[&] { return seg.mReg->mPreISet(kBcmScscfTblTestClust[0], 11, &r, nullptr, uTrue); },
       "Out of Range uid(10)"},
      {[&] { return seg.mReg->mReset(kBcmScscfTblTestClust[0], 0); }, "Out of Range uid(0)"},
      {[&] { return seg.mReg->mIsUsed(kBcmScscfTblTestClust[0], 11); }, "Out of Range uid(11)"},
      {[&] { return seg.mReg->mFind(9, 1, &r, nullptr); }, "mFind> mGetVClusterIdx(9) fail."},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(k.op(), uFalse) << k.text;
    // Compared right after the call, since the next refusal overwrites the one shared error text.
    EXPECT_STREQ(errorData.string, k.text);
  }
  // Refused calls must leave no trace, neither a notice nor a change in the number held.
  EXPECT_TRUE(seg.mNotices.empty());
  EXPECT_EQ(seg.mReg->mGetHoldEleNum(kBcmScscfTblTestClust[0]), 0u);
}

// A switch to active recounts a plane the sync side wrote: the elements of uids 3 and 8.
TEST_F(BcmScscfTblTest, RebuildRecountsAWrittenPlaneAndAllocationGoesOnAfterIt) {
  // The elements are marked used directly in the plane, behind the manager's back, so the hold
  // count stays 0 until a rebuild. Indexes 2 and 7 are uids 3 and 8.
  BcmSCallCtxMgr_2_ *p = seg.mCall->planeOf("t", kBcmScscfTblTestClust[0]);
  for (uint32_t idx : {2u, 7u}) {
    BcmSCallCtxMgr_2_Ele *e = nullptr;
    ASSERT_EQ(p->mFindEle(idx, &e), uTrue);
    e->mIsUsed = uTrue;
  }
  EXPECT_EQ(seg.mCall->mRebuild(kBcmScscfTblTestClust[0]), uTrue);  // flag down: nothing happens
  EXPECT_EQ(seg.mCall->mGetHoldEleNum(kBcmScscfTblTestClust[0]), 0u);
  // The flag is what makes mRebuild() work. It counts two used elements, takes the highest used
  // index, 7, as the last one handed out and lowers the flag again.
  p->mHead->mNeedRebuild = uTrue;
  EXPECT_EQ(seg.mCall->mRebuild(kBcmScscfTblTestClust[0]), uTrue);
  EXPECT_EQ(p->mHead->mHoldNum, 2u);
  EXPECT_EQ(p->mHead->mLastEle, 7u);
  EXPECT_EQ(p->mHead->mNeedRebuild, uFalse);
  EXPECT_TRUE(seg.mNotices.empty());
  int32_t uid = 0;
  ASSERT_NE(takeCall(kBcmScscfTblTestClust[0], &uid), nullptr);
  // The last index is 7, so the search goes on at index 8, which is uid 9. The free uids 1 and 2
  // would come only after a wrap.
  EXPECT_EQ(uid, 9);

  std::vector<int32_t> walked;
  BcmSCallCTX *c = nullptr;
  // mRewind() puts the walk at the start of the plane. mNext() passes over unused elements and
  // returns uFalse at the end.
  ASSERT_EQ(seg.mCall->mRewind(kBcmScscfTblTestClust[0]), uTrue);
  while (seg.mCall->mNext(kBcmScscfTblTestClust[0], &c, &uid, nullptr) == uTrue)
    walked.push_back(uid);
  EXPECT_EQ(walked, (std::vector<int32_t>{3, 8, 9}));
}

// Every change gives one notice, once the plane's lock is released; a walk and a find give none.
TEST_F(BcmScscfTblTest, OneNoticePerChangeAfterUnlock) {
  int32_t uid = 0;
  // The calls use one cluster and the subscription below the other, so a notice with the wrong
  // cluster id would be noticed.
  BcmSCallCTX *c = takeCall(kBcmScscfTblTestClust[1], &uid);
  ASSERT_NE(c, nullptr);
  // Writing into a record is not seen by the table. The mSync() that follows is what reports it,
  // as an Update.
  c->mDomainID = 4;
  ASSERT_EQ(seg.mCall->mSync(kBcmScscfTblTestClust[1], uid), uTrue);
  ASSERT_EQ(seg.mCall->mFind(kBcmScscfTblTestClust[1], uid, &c, nullptr), uTrue);
  ASSERT_EQ(seg.mCall->mReset(kBcmScscfTblTestClust[1], uid), uTrue);
  EXPECT_EQ(seg.mCall->mReset(kBcmScscfTblTestClust[1], uid), uFalse);  // not used: no notice
  EXPECT_STREQ(errorData.string, "Not Used");
  ASSERT_EQ(seg.mCall->mClean(kBcmScscfTblTestClust[1]), uTrue);
  BcmSSubsCTX zero{};
  uint32_t rIdx = 99;
  ASSERT_NE(seg.mSubs->mInsert(kBcmScscfTblTestClust[0], "sip:a@x", 7, &zero, nullptr, &rIdx),
            nullptr);
  ASSERT_EQ(seg.mSubs->mSyncByRIdx(kBcmScscfTblTestClust[0], rIdx), uTrue);
  ASSERT_EQ(seg.mSubs->mDelete(kBcmScscfTblTestClust[0], "sip:a@x", 7, nullptr), uTrue);

  // The expected notices in order. The find and the refused second reset have no line here. A
  // clean concerns the whole plane and so carries 0xffffffff in place of an index.
  struct {
    uint32_t tbl, clust;
    GenShmOp op;
    uint32_t index;
  } want[] = {
      {kCallTbl, kBcmScscfTblTestClust[1], genShmOp_Set, 0},
      {kCallTbl, kBcmScscfTblTestClust[1], genShmOp_Update, 0},
      {kCallTbl, kBcmScscfTblTestClust[1], genShmOp_Reset, 0},
      {kCallTbl, kBcmScscfTblTestClust[1], genShmOp_Clean, 0xffffffffu},
      {kSubsTbl, kBcmScscfTblTestClust[0], genShmOp_Set, rIdx},
      {kSubsTbl, kBcmScscfTblTestClust[0], genShmOp_Update, rIdx},
      {kSubsTbl, kBcmScscfTblTestClust[0], genShmOp_Reset, rIdx},
  };
  // An ASSERT, because the loop below indexes mNotices up to the length of the expected list.
  ASSERT_EQ(seg.mNotices.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seg.mNotices[i].info.mTblId, want[i].tbl);
    EXPECT_EQ(seg.mNotices[i].info.mClustId, want[i].clust);
    EXPECT_EQ(seg.mNotices[i].info.mOp, want[i].op);
    EXPECT_EQ(seg.mNotices[i].info.mIndex, want[i].index);
    EXPECT_TRUE(seg.mNotices[i].lockFree);
  }
}

TEST_F(BcmScscfTblTest, IdentitiesUpTo128BytesAreKeysAndLongerOnesAreRefused) {
  // 4 + 120 + 6 gives 130 bytes, cut to exactly 128, the longest key allowed. One more byte makes
  // the shortest key that is refused.
  std::string id128 = "sip:" + std::string(120, 'a') + "@x.net";
  ASSERT_EQ(id128.size(), 130u);
  id128.resize(128);
  std::string id129 = id128 + "z";
  BcmSSubsCTX zero{};
  uint32_t rIdx = 0;
  BcmSSubsCTX *c =
      seg.mSubs->mInsert(kBcmScscfTblTestClust[0], id128.data(), 128, &zero, nullptr, &rIdx);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(
      seg.mSubs->mInsert(kBcmScscfTblTestClust[0], id129.data(), 129, &zero, nullptr, nullptr),
      nullptr);
  EXPECT_STREQ(errorData.string, "too long key len(129)/(128)");
  // An insert under an existing key is refused and does not replace the context already there.
  EXPECT_EQ(
      seg.mSubs->mInsert(kBcmScscfTblTestClust[0], id128.data(), 128, &zero, nullptr, nullptr),
      nullptr);
  // rfind with position 0 is a test for the beginning, as the message goes on after this part.
  EXPECT_EQ(std::string(errorData.string).rfind("Already data exist key len(128)", 0), 0u);
  // A shorter text with the same beginning is another key.
  ASSERT_NE(
      seg.mSubs->mInsert(kBcmScscfTblTestClust[0], id128.data(), 127, &zero, nullptr, nullptr),
      nullptr);
  BcmSSubsCTX *found = nullptr;
  uint32_t foundIdx = 99;
  ASSERT_EQ(seg.mSubs->mLookup(kBcmScscfTblTestClust[0], id128.data(), 128, &found, nullptr,
                               &foundIdx, uFalse),
            uTrue);
  EXPECT_EQ(found, c);
  EXPECT_EQ(foundIdx, rIdx);
  // The index handed out by the insert leads back to the same record without a look-up by key.
  EXPECT_EQ(seg.mSubs->mGetGenBasePtrByIdx(kBcmScscfTblTestClust[0], rIdx), c);
  // Each cluster has its own keys: the identity stored in the first one is unknown in the second.
  EXPECT_EQ(seg.mSubs->mLookup(kBcmScscfTblTestClust[1], id128.data(), 128, &found, nullptr,
                               nullptr, uFalse),
            uFalse);
}

// Entry indexes go round robin; the entry taken last is taken again only when it is the only
// idle one, or when the region was emptied.
TEST_F(BcmScscfTblTest, SubscriptionEntriesRoundRobinFullRegionAndReuse) {
  BcmSSubsCTX zero{};
  // Returns the index of the entry taken, or -1 when the insert is refused. The odd start value
  // would show an insert that succeeds without writing the index.
  auto ins = [&](const std::string &k) {
    uint32_t r = 0xdead;
    return seg.mSubs->mInsert(kBcmScscfTblTestClust[0], k.data(), static_cast<uint32_t>(k.size()),
                              &zero, nullptr, &r) == nullptr
               ? -1
               : static_cast<int>(r);
  };
  auto del = [&](const std::string &k) {
    return seg.mSubs->mDelete(kBcmScscfTblTestClust[0], k.data(), static_cast<uint32_t>(k.size()),
                              nullptr);
  };
  EXPECT_EQ(ins("sip:u0@x"), 0);
  EXPECT_EQ(ins("sip:u1@x"), 1);
  ASSERT_EQ(del("sip:u0@x"), uTrue);
  // Entry 0 is idle again, but the search goes on behind entry 1.
  EXPECT_EQ(ins("sip:u2@x"), 2);  // not 0
  for (int i = 3; i < 8; ++i) EXPECT_EQ(ins("sip:u" + std::to_string(i) + "@x"), i);
  // Entries 1 to 7 are held and the search has reached the end, so it comes round to entry 0,
  // which u0 left.
  EXPECT_EQ(ins("sip:u8@x"), 0);  // wrapped
  // u1 to u8 hold all eight entries. The limit is on the region, not on a bucket, so a ninth key
  // is refused whichever bucket it belongs to.
  EXPECT_EQ(ins("sip:u9@x"), -1);
  EXPECT_STREQ(errorData.string, "No emptry room (8)/(8)");
  ASSERT_EQ(del("sip:u8@x"), uTrue);  // the entry taken last is the only idle one
  EXPECT_EQ(ins("sip:u9@x"), 0);
  for (int i : {1, 2, 3, 4, 5, 6, 7, 9}) ASSERT_EQ(del("sip:u" + std::to_string(i) + "@x"), uTrue);
  // Deleting the last key resets the round-robin position. Without that the next insert would take
  // entry 1, as entry 0 was the one taken last.
  EXPECT_EQ(seg.mSubs->planeOf("t", kBcmScscfTblTestClust[0])->mHead->mLastUsedKey, 0xffffffffu);
  EXPECT_EQ(ins("sip:fresh@x"), 0);
}

// A walk goes through the buckets in order and each chain newest first; the entry just handed
// out may be deleted during the walk.
TEST_F(BcmScscfTblTest, WalksGoNewestFirstWithinABucket) {
  BcmSSubsCTX zero{};
  const uint32_t P = seg.mSubs->planeOf("t", kBcmScscfTblTestClust[0])->mHead->mMaxBucketNum;
  ASSERT_EQ(P, 2u);
  std::vector<std::string> keys;
  for (int i = 0; i < 5; ++i) keys.push_back("sip:walker" + std::to_string(i) + "@home.net");
  for (const std::string &k : keys) {
    ASSERT_NE(seg.mSubs->mInsert(kBcmScscfTblTestClust[0], k.data(),
                                 static_cast<uint32_t>(k.size()), &zero, nullptr, nullptr),
              nullptr);
  }
  // Which bucket a key falls into depends on the hash, so the expected order is computed with the
  // table's own key function: bucket 0 before bucket 1, and in each the later inserts first.
  std::vector<std::string> want;
  for (uint32_t b = 0; b < P; ++b) {
    for (int i = 4; i >= 0; --i) {
      if (genKeyFnDefOver16Byte(keys[i].data(), static_cast<uint32_t>(keys[i].size()), P) == b) {
        want.push_back(keys[i]);
      }
    }
  }
  std::vector<std::string> got;
  ASSERT_EQ(seg.mSubs->mRewind(kBcmScscfTblTestClust[0], nullptr, 0), uTrue);
  void *key = nullptr;
  uint32_t len = 0;
  BcmSSubsCTX *c = nullptr;
  while (seg.mSubs->mNext(kBcmScscfTblTestClust[0], &key, &len, &c, nullptr, nullptr) == uTrue) {
    // The key text is copied into got before the entry that holds it is deleted.
    got.emplace_back(static_cast<char *>(key), len);
    // A walk that depended on the entry just deleted would stop early or repeat keys, and got
    // would then differ from want.
    ASSERT_EQ(seg.mSubs->mDelete(kBcmScscfTblTestClust[0], key, len, nullptr), uTrue);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(seg.mSubs->mGetHoldEleNum(kBcmScscfTblTestClust[0]), 0u);
}

// Shared records come from other processes: a chain corrupted into a loop ends the look-ups and
// walks instead of hanging them.
TEST_F(BcmScscfTblTest, AChainCorruptedIntoALoopNeverHangs) {
  BcmSSubsCTX zero{};
  uint32_t rIdx = 0;
  const std::string k = "sip:loop@home.net";
  ASSERT_NE(seg.mSubs->mInsert(kBcmScscfTblTestClust[0], k.data(), static_cast<uint32_t>(k.size()),
                               &zero, nullptr, &rIdx),
            nullptr);
  BcmSSubsCtxMgr_2_ *p = seg.mSubs->planeOf("t", kBcmScscfTblTestClust[0]);
  // A link is an entry index, not an address, so the entry's own index makes a chain without an
  // end.
  p->mGetEntry(rIdx)->mNextID = static_cast<int32_t>(rIdx);  // points at itself
  // An absent key of the same bucket walks the looping chain.
  std::string other;
  // Tries names until one falls into the looping bucket, using the table's bucket count of 2. The
  // stored key itself would be found at the first entry and never follow the bad link.
  for (int i = 0; other.empty(); ++i) {
    std::string c = "sip:other" + std::to_string(i) + "@home.net";
    if (genKeyFnDefOver16Byte(c.data(), static_cast<uint32_t>(c.size()), 2) ==
        genKeyFnDefOver16Byte(k.data(), static_cast<uint32_t>(k.size()), 2)) {
      other = c;
    }
  }
  BcmSSubsCTX *found = nullptr;
  EXPECT_EQ(
      seg.mSubs->mLookup(kBcmScscfTblTestClust[0], other.data(),
                         static_cast<uint32_t>(other.size()), &found, nullptr, nullptr, uFalse),
      uFalse);
  ASSERT_EQ(seg.mSubs->mRewind(kBcmScscfTblTestClust[0], nullptr, 0), uTrue);
  void *key = nullptr;
  uint32_t len = 0;
  int steps = 0;
  while (seg.mSubs->mNext(kBcmScscfTblTestClust[0], &key, &len, &found, nullptr, nullptr) ==
         uTrue) {
    // The plane has eight entries, so a hundred steps can only mean a walk in circles. The limit
    // turns a hang into a failed test.
    ASSERT_LT(++steps, 100);
  }
  // A rebuild puts the chains right again.
  p->mHead->mNeedRebuild = uTrue;
  EXPECT_EQ(seg.mSubs->mRebuild(kBcmScscfTblTestClust[0]), uTrue);
  // -1 marks the end of a chain. The rebuild sets the links anew and keeps the entry, so its key
  // is found again below.
  EXPECT_EQ(p->mGetEntry(rIdx)->mNextID, -1);
  EXPECT_EQ(seg.mSubs->mLookup(kBcmScscfTblTestClust[0], k.data(), static_cast<uint32_t>(k.size()),
                               &found, nullptr, nullptr, uFalse),
            uTrue);
}

// Nothing stored is a pointer: a second attachment at another address and a forked writer see
// and change the same contexts.
TEST_F(BcmScscfTblTest, TwoAttachmentsAndAForkedWriterAgree) {
  auto view = seg.attach();
  ASSERT_NE(view, nullptr) << errorData.string;
  ASSERT_NE(view->base, seg.mBase);

  BcmSRegCTX *r = nullptr;
  ASSERT_EQ(seg.mReg->mPreISet(kBcmScscfTblTestClust[1], 4, &r, nullptr, uFalse), uTrue);
  snprintf(r->mPUID, sizeof(r->mPUID), "%s", "sip:carol@home.net");
  BcmSRegCTX *seen = nullptr;
  ASSERT_EQ(view->reg->mFind(kBcmScscfTblTestClust[1], 4, &seen, nullptr), uTrue);
  // The two pointers differ because the mappings do, yet the text written through one is read
  // through the other.
  EXPECT_NE(seen, r);
  EXPECT_STREQ(seen->mPUID, "sip:carol@home.net");

  const size_t regSize = seg.mRegSize, callSize = seg.mCallSize;
  const int id = seg.mId;
  // The child maps the segment itself and builds its own managers on it. Its exit code tells which
  // step failed, from 1 for the mapping to 4 for the insert, because a check that failed in the
  // child would not be counted in this process.
  qtest::ChildResult res = qtest::runInChild([&] {
    char *base = static_cast<char *>(shmat(id, nullptr, 0));
    if (base == reinterpret_cast<char *>(-1)) return 1;
    BcmSCallCtxMgr call(base + regSize, 0);
    BcmSSubsCtxMgr subs(base + regSize + callSize, 0);
    if (call.mChgNtfyUser(kCallTbl, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue ||
        subs.mChgNtfyUser(kAnyTbl, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue) {
      return 2;
    }
    int32_t uid = 0;
    BcmSCallCTX *c = nullptr;
    if (call.mPreSet(kBcmScscfTblTestClust[0], &uid, &c, nullptr) != uTrue || uid != 1) return 3;
    snprintf(c->mCalledURI, sizeof(c->mCalledURI), "%s", "tel:+200");
    BcmSSubsCTX zero{};
    uint32_t rIdx = 0;
    BcmSSubsCTX *s =
        subs.mInsert(kBcmScscfTblTestClust[1], "sip:dave@x", 10, &zero, nullptr, &rIdx);
    if (s == nullptr) return 4;
    s->mSubsCnt = 1;
    s->mSubs[0].mSubsId = 0x77;
    return 0;
  });
  ASSERT_TRUE(res.exited);
  ASSERT_EQ(res.exitCode, 0);

  // Both of this process's attachments must see what the child wrote, and the hold count with it,
  // since the count is kept in the segment too.
  for (BcmSCallCtxMgr *t : {seg.mCall.get(), view->call.get()}) {
    BcmSCallCTX *c = nullptr;
    ASSERT_EQ(t->mFind(kBcmScscfTblTestClust[0], 1, &c, nullptr), uTrue);
    EXPECT_STREQ(c->mCalledURI, "tel:+200");
    EXPECT_EQ(t->mGetHoldEleNum(kBcmScscfTblTestClust[0]), 1u);
  }
  for (BcmSSubsCtxMgr *t : {seg.mSubs.get(), view->subs.get()}) {
    BcmSSubsCTX *s = nullptr;
    ASSERT_EQ(t->mLookup(kBcmScscfTblTestClust[1], "sip:dave@x", 10, &s, nullptr, nullptr, uFalse),
              uTrue);
    EXPECT_EQ(s->mSubs[0].mSubsId, 0x77u);
  }
  int32_t uid = 0;
  ASSERT_NE(takeCall(kBcmScscfTblTestClust[0], &uid), nullptr);
  EXPECT_EQ(uid, 2);  // the child's take moved the shared round-robin position
}

// mChgNtfyUser() is how a process joins a table laid out by another, so it must refuse a table id
// that does not match as well as memory on which mInit has not run.
TEST_F(BcmScscfTblTest, AttachingNeedsACompleteTableOfTheSameId) {
  BcmSRegCtxMgr other(seg.mBase, 0);
  EXPECT_EQ(other.mChgNtfyUser(99, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "<mChkInitCompleted> Inputed tblId(99) is invalid.(MyID:21)");
  std::vector<char> blank(seg.mRegSize, 0);
  BcmSRegCtxMgr unlaid(blank.data(), 0);
  // With kAnyTbl the id cannot be the reason for the refusal, so it must come from the unfinished
  // layout.
  EXPECT_EQ(unlaid.mChgNtfyUser(kAnyTbl, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "<mChkInitCompleted> mInit is NOT Completed");
}

// ---- process-local tables

TEST(BcmScscfLocalTbl, SizesFollowTheCapacities) {
  // Restoration tables start at a hundredth of the two capacities added: 520000 gives 5200, and
  // 8000 gives the minimum of 100. Third-party tables divide by 1800 and drop the remainder, so
  // 1801799 stays at 1000, also the minimum, and 1801800 gives 1001. Transaction tables take the
  // number as it is. Growth is a tenth of the start, but at least 100 for transactions, so 500
  // grows by 100 and not 50.
  struct {
    BcmLocalTblSize got;
    uint32_t init, grow;
  } cases[] = {
      {bcmSRestCtxTblSize(500000, 20000), 5200, 520},
      {bcmSRestCtxTblSize(49000, 1000), 500, 50},
      {bcmSRestCtxTblSize(8000, 0), 100, 10},
      {bcmSRestCtxTblSize(0xffffffffu, 2), 100, 10},  // the 32-bit sum wraps to 1
      {bcmS3rdRegCtxTblSize(3600000), 2000, 200},
      {bcmS3rdRegCtxTblSize(250000), 1000, 100},
      {bcmS3rdRegCtxTblSize(1801799), 1000, 100},
      {bcmS3rdRegCtxTblSize(1801800), 1001, 100},
      {bcmS3rdRegCtxTblSize(1803600), 1002, 100},
      {bcmSTrCtxTblSize(20000), 20000, 2000},
      {bcmSTrCtxTblSize(500), 500, 100},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(k.got.mInitNum, k.init);
    EXPECT_EQ(k.got.mGrowNum, k.grow);
  }
}

struct GrowSeen {
  void *table = nullptr;
  int32_t oldNum = -1;
  int calls = 0;
};
// A global, because the growth callback is a plain function that receives the table and the old
// size but no pointer of the test's own.
GrowSeen gGrow;
void growSeen(void *t, int32_t oldNum) {
  gGrow.table = t;
  gGrow.oldNum = oldNum;
  ++gGrow.calls;
}

// Every entry of a transaction table starts with its six routed addresses cleared, also the
// entries a growth adds; growth leaves the records handed out where they were.
TEST(BcmScscfLocalTbl, GrowthKeepsRecordAddressesAndNewEntriesHaveClearAddresses) {
  // The global keeps its values between runs, and the number of calls checked below must start
  // from 0.
  gGrow = GrowSeen();
  // Starts with four entries and grows by two. The last argument is called on each growth.
  BcmSTrCtxMgr t(1, 4, nullptr, 2, nullptr, nullptr, growSeen);
  ASSERT_EQ(t.mIsValid, uTrue);
  std::vector<BcmSTrCTX *> held;
  for (int32_t want = 1; want <= 4; ++want) {
    int32_t uid = 0;
    BcmSTrCTX *c = nullptr;
    ASSERT_EQ(t.mPreSet(&uid, &c, nullptr, nullptr), uTrue);
    EXPECT_EQ(uid, want);
    c->mDomainID = static_cast<uint32_t>(want);
    held.push_back(c);
  }
  int32_t uid = 0;
  BcmSTrCTX *c = nullptr;
  // The fifth take finds all four entries held. The table grows to 4 + 2 = 6, reports its old size
  // of 4 and hands out the first new entry, uid 5.
  ASSERT_EQ(t.mPreSet(&uid, &c, nullptr, nullptr), uTrue);
  EXPECT_EQ(uid, 5);
  EXPECT_EQ(gGrow.calls, 1);
  EXPECT_EQ(gGrow.table, &t);
  EXPECT_EQ(gGrow.oldNum, 4);
  EXPECT_EQ(t.mMaxBucketNum, 6u);
  for (int32_t i = 1; i <= 4; ++i) {
    BcmSTrCTX *f = nullptr;
    ASSERT_EQ(t.mFind(i, &f, nullptr), uTrue);
    // The same address as before the growth: callers keep pointers to their records, so growing
    // must not move them.
    EXPECT_EQ(f, held[i - 1]);
    EXPECT_EQ(f->mDomainID, static_cast<uint32_t>(i));
  }
  const T_domainAddr clear{};
  // Goes over the entries by index and not by uid, which also reaches the sixth, not handed out so
  // far.
  for (uint32_t k = 0; k < t.mMaxBucketNum; ++k) {
    BcmSTrCtxMgrEntry *e = nullptr;
    ASSERT_EQ(t.mFindEntry(k, &e), uTrue);
    EXPECT_EQ(memcmp(&e->mBase.mOgtAddr, &clear, sizeof(clear)), 0);
    for (const BcmIFCLeg4Tr &l : e->mBase.mIFCSet.mLegs) {
      EXPECT_EQ(memcmp(&l.mOgtAddr, &clear, sizeof(clear)), 0);
    }
  }
  // A record taken again still holds what its earlier context left there.
  ASSERT_EQ(t.mReset(2), uTrue);
  // With growth off, the next take gets the sixth entry, the one after it wraps round to uid 2,
  // which was just released, and the third has to be refused.
  t.mChangeGrowNum(0);
  ASSERT_EQ(t.mPreSet(&uid, &c, nullptr, nullptr), uTrue);  // 6
  ASSERT_EQ(t.mPreSet(&uid, &c, nullptr, nullptr), uTrue);
  EXPECT_EQ(uid, 2);
  // Still the value written before the reset, so whoever takes a record must set each field it
  // relies on.
  EXPECT_EQ(c->mDomainID, 2u);
  EXPECT_EQ(t.mPreSet(&uid, &c, nullptr, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (6)/(6)");
}

// Restoration contexts are taken at a uid the caller names, which may lie beyond the present size.
// Uid 5 in a table of three that grows by one takes the table to five entries. The third-party
// table hands out uids itself and is checked for its refusals.
TEST(BcmScscfLocalTbl, RestorationAndThirdPartyTablesTakeGivenUidsAndGrowToThem) {
  BcmSRestCtxMgr rest(1, 3, nullptr, 1, nullptr, nullptr, nullptr);
  BcmSRestCTX *r = nullptr;
  ASSERT_EQ(rest.mPreISet(5, &r, nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(rest.mMaxBucketNum, 5u);
  EXPECT_EQ(rest.mPreISet(5, &r, nullptr, nullptr, uFalse), uFalse);
  EXPECT_STREQ(errorData.string, "Already Used uid(5)");
  // The entries added on the way to uid 5 stay idle and do not count as held.
  EXPECT_EQ(rest.mGetHoldEntryNum(), 1u);

  BcmS3rdRegCtxMgr third(1, 2, nullptr, 1, nullptr, nullptr, nullptr);
  BcmS3rdRegCTX *t = nullptr;
  EXPECT_EQ(third.mFind(0, &t, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Out of Range uid(0)/(1,2)");
  int32_t uid = 0;
  ASSERT_EQ(third.mPreSet(&uid, &t, nullptr, nullptr), uTrue);
  ASSERT_EQ(third.mReset(uid), uTrue);
  // After the reset the uid is still in range but its entry is idle, which gives another message
  // than a uid out of range.
  EXPECT_EQ(third.mFind(uid, &t, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "entry(1) is Not Used");
}

}  // namespace
