// The registrar's segment: its layout to the byte, the master laying it out, another instance
// attaching after waiting, a restarted master keeping the bindings, and the refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Gen/GenUtil.h"
#include "base/Util/UOs.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Each test works on a real System V segment under the key of mGuard. Waits for the segment go
// through a test function, which lets a test count them or learn that another process has begun to
// wait.
class SipRegShmTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    qtest::shmTestWaitReset();
    UShmHandler::sSetWaitFn(qtest::shmTestWait);
  }
  void TearDown() override {
    // The wait function is static and shared by all managers of the process, so it must not stay
    // set after the test.
    UShmHandler::sSetWaitFn(nullptr);
    qtest::LogFixture::TearDown();
  }

  // The cluster ids 7 and 9 differ from their indexes 0 and 1, so code that confuses an id with an
  // index shows up. Both are filled in, but mClustNum decides how many are used.
  SipCapaInfo capa(uint32_t n, uint32_t c = 1, int32_t tblId = 21) const {
    SipCapaInfo k;
    memset(&k, 0, sizeof(k));
    k.mMaxBindNum = n;
    k.mRegShmKey = mGuard.key();
    k.mRegTableId[0] = tblId;
    k.mClustNum = c;
    k.mClustIDs[0] = 7;
    k.mClustIDs[1] = 9;
    return k;
  }

  // A manager opened on the test key.
  bool open(SipRegCtxMgr &m, uint32_t n, Boolean master, uint32_t c = 1, int32_t tblId = 21) {
    SipCapaInfo k = capa(n, c, tblId);
    // mInit must succeed before mOpen is tried; when it fails, no segment is touched.
    return m.mInit(&k) == uTrue && m.mOpen(master) == uTrue;
  }

  // A binding in slot order with its AOR entered, as the store would leave it.
  static SipRegBindCtx *put(SipRegCtxMgr &m, uint32_t clust, const char *aor) {
    int32_t uid = 0;
    SipRegBindCtx *ctx = nullptr;
    if (m.mBindShmUId->mPreSet(clust, &uid, &ctx, nullptr) != uTrue) return nullptr;
    // The slot is cleared first, so nothing from an earlier holder stays in fields not set here.
    memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
    ctx->clustId = static_cast<uint8_t>(clust);
    // The slot number is part of the binding id, so the id can be made only after mPreSet has
    // given the slot.
    ctx->bindId = sipRegMakeBindId(ctx->clustId, 3, 0, static_cast<uint32_t>(uid));
    snprintf(ctx->aor, sizeof(ctx->aor), "%s", aor);
    SipRegAor2Bind rec;
    memset(&rec, 0, sizeof(rec));
    snprintf(rec.mAor, sizeof(rec.mAor), "%s", aor);
    rec.mBindCnt = 1;
    rec.mBindList[0] = ctx->bindId;
    // The key is the AOR without its terminator; lookups must pass the same length.
    if (m.mAorShmHash->mInsert(clust, aor, static_cast<uint32_t>(strlen(aor)), &rec, nullptr,
                               nullptr) == nullptr) {
      return nullptr;
    }
    return ctx;
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
};

TEST_F(SipRegShmTest, GoldenLayoutOfTheThreeTables) {
  // s0, s1 and s2 are the sizes of the binding, AOR and private identity tables, p1 and p2 the
  // bucket counts of the two hashes. For n = 1,000 and one cluster, s0 is 264 + 168 + 1,000 * (8 +
  // 5,880) = 5,888,432. A second cluster adds another plane but not another 264 bytes.
  struct Case {
    uint32_t n, c;
    uint64_t s0, s1, s2;
    uint32_t p1, p2;
  };
  const Case cases[] = {
      {1000, 1, 5888432, 700624, 349840, 503, 251},
      {1000, 2, 11776600, 1400984, 699416, 503, 251},
      {0, 1, 432, 3232, 3232, 2, 2},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.n) + "/" + std::to_string(k.c));
    EXPECT_EQ(SipRegCtxMgr::sBindTblSize(k.c, k.n), k.s0);
    EXPECT_EQ(SipRegCtxMgr::sAorTblSize(k.c, k.n), k.s1);
    EXPECT_EQ(SipRegCtxMgr::sPridTblSize(k.c, k.n), k.s2);
    SipRegCtxMgr m;
    ASSERT_TRUE(open(m, k.n, uTrue, k.c));
    // Every case uses the same key, so this also shows that the manager of the case before removed
    // its segment when it was destroyed.
    EXPECT_EQ(m.mShm.mGetIsCreated(), uTrue);
    EXPECT_EQ(m.mTableSize, k.s0 + k.s1 + k.s2);
    EXPECT_EQ(m.mShmOffset[0], 0);
    // The tables follow each other without a gap, so an offset is the sum of the sizes before it.
    EXPECT_EQ(m.mShmOffset[1], static_cast<int64_t>(k.s0));
    EXPECT_EQ(m.mShmOffset[2], static_cast<int64_t>(k.s0 + k.s1));
    EXPECT_EQ(m.mTableId[0], 21);
    // Only the binding table has an id. The -1 of the others appears as 0xFFFFFFFF in their
    // unsigned heads.
    EXPECT_EQ(m.mTableId[1], -1);
    EXPECT_EQ(m.mTableId[2], -1);
    char *area = m.mShm.mGetShmPtr();
    for (uint32_t i = 0; i < k.c; ++i) {
      const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(area);
      EXPECT_EQ(info->mTblId, 21u);
      EXPECT_EQ(info->mShmType, genShmType_UId);
      EXPECT_EQ(info->mIsComplete, uTrue);
      EXPECT_EQ(info->mVClusterInfo[i].mVClusterId, i == 0 ? 7u : 9u);
      // The planes share equally what follows the 264 bytes of table information. With two
      // clusters of 1,000 slots the second plane starts at 264 + 5,888,168 = 5,888,432.
      EXPECT_EQ(info->mVClusterInfo[i].mOffset, static_cast<int64_t>(264 + i * (k.s0 - 264) / k.c));
      const GenShmUId2Head *h = m.mBindShmUId->mShmVC[i]->mHead;
      EXPECT_EQ(reinterpret_cast<const char *>(h) - area, info->mVClusterInfo[i].mOffset);
      EXPECT_EQ(h->mTblId, 21u);
      EXPECT_EQ(h->mClustId, i == 0 ? 7u : 9u);
      EXPECT_EQ(h->mMaxEleNum, k.n);
      EXPECT_EQ(h->mMinEleIndex, 1);
      EXPECT_EQ(h->mMaxEleIndex, static_cast<int32_t>(k.n));
      EXPECT_EQ(h->mArrayOffset, 168);
      EXPECT_EQ(h->mObjSize, 5864u);
      EXPECT_EQ(h->mEntrySize, 5880u);
      EXPECT_EQ(h->mHoldNum, 0u);
      // With no slots there is no offset array, and the read below would go past the plane.
      if (k.n > 0) {
        EXPECT_EQ(h->mLastEle, k.n - 1);
        // The array after the head holds offsets counted from the head, not pointers, because each
        // process may map the segment at another address.
        int64_t first;
        memcpy(&first, reinterpret_cast<const char *>(h) + 168, sizeof(first));
        EXPECT_EQ(first, 168 + 8 * static_cast<int64_t>(k.n));  // 8,168 for n = 1,000
      }
      const char *aorTbl = area + m.mShmOffset[1];
      const GenTableInfo *ainfo = reinterpret_cast<const GenTableInfo *>(aorTbl);
      EXPECT_EQ(ainfo->mTblId, 0xFFFFFFFFu);
      EXPECT_EQ(ainfo->mShmType, genShmType_Hash);
      for (AorShmHash_2_ *plane : {m.mAorShmHash->mShmVC[i]}) {
        const GenShmHash2Head *a = plane->mHead;
        EXPECT_EQ(a->mTblId, 0xFFFFFFFFu);
        EXPECT_EQ(a->mMaxBucketNum, k.p1);
        // There are four entries to a bucket: 503 buckets make room for 2,012 AORs.
        EXPECT_EQ(a->mMaxEleNum, 4 * k.p1);
        EXPECT_EQ(a->mKeyLen, 128u);
        EXPECT_EQ(a->mMethodChoice, genKeyMethodChoiceDefOver16Byte);
        EXPECT_EQ(a->mBucketOffset, 184);
        EXPECT_EQ(a->mMaxEntPerBucket, 4u);
        EXPECT_EQ(a->mLastUsedKey, 0xFFFFFFFFu);
        // The entries start after the bucket array, at 184 + 16 * 503 = 8,232 for 503 buckets.
        EXPECT_EQ(a->mEntryOffset, 184 + 16 * static_cast<int64_t>(k.p1));
        EXPECT_EQ(a->mObjSize, 176u);
        EXPECT_EQ(a->mEntrySize, 336u);
      }
      EXPECT_EQ(m.mPridShmHash->mShmVC[i]->mHead->mMaxBucketNum, k.p2);
    }
  }
}

TEST_F(SipRegShmTest, NoSlotsMeansEveryTakeFails) {
  SipRegCtxMgr m;
  ASSERT_TRUE(open(m, 0, uTrue));
  int32_t uid = 0;
  SipRegBindCtx *ctx = nullptr;
  EXPECT_EQ(m.mBindShmUId->mPreSet(7, &uid, &ctx, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (0)/(0)");
  // The AOR index still has two buckets of four entries, so it is the binding table that refuses.
  EXPECT_EQ(m.mAorShmHash->mShmVC[0]->mHead->mMaxEleNum, 8u);
}

TEST_F(SipRegShmTest, AnotherInstanceAttachesAfterWaitingAndReadsBindings) {
  // The pipes fix the order: the child reports that it is waiting, the parent creates the segment
  // and stores a binding, and only then is the child told to read.
  int waiting[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = qtest::startChild([&] {
    qtest::gShmWaitSignalFd = waiting[1];  // tells the parent it waits for the segment
    SipRegCtxMgr m;
    // Each failed check in the child has its own exit code, since only that code reaches the
    // parent.
    if (!open(m, 8, uFalse, 2)) return 1;
    if (m.mShm.mGetIsCreated() == uTrue) return 2;
    char c;
    if (read(go[0], &c, 1) != 1) return 3;
    SipRegBindCtx *ctx = nullptr;
    // The parent stores a single binding in cluster 9, which takes slot 1.
    if (m.mBindShmUId->mFind(9, 1, &ctx, nullptr) != uTrue) return 4;
    if (strcmp(ctx->aor, "sip:alice@a.example") != 0) return 5;
    SipRegAor2Bind *rec = nullptr;
    const char *aor = "sip:alice@a.example";
    if (m.mAorShmHash->mLookup(9, aor, static_cast<uint32_t>(strlen(aor)), &rec, nullptr, nullptr,
                               uFalse) != uTrue) {
      return 6;
    }
    if (rec->mBindList[0] != ctx->bindId) return 7;
    // Only the binding table was replicated; the attacher reports nothing without a client.
    if (m.mBindShmUId->mShmVC[0]->mShmChgNtfyFn != nullptr) return 8;
    m.mTerm();  // a non-master detaches only
    return 0;
  });
  ASSERT_GT(child, 0);
  char c;
  // This blocks until the child is waiting, so the segment is certain to be created after the
  // child began to look for it.
  ASSERT_EQ(read(waiting[0], &c, 1), 1);
  SipRegCtxMgr m;
  ASSERT_TRUE(open(m, 8, uTrue, 2));
  EXPECT_EQ(m.mShm.mGetIsCreated(), uTrue);
  ASSERT_NE(put(m, 9, "sip:alice@a.example"), nullptr);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {waiting[0], waiting[1], go[0], go[1]}) close(fd);
  // The child has detached by now, and the segment must have survived that.
  EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
  m.mTerm();  // the master removes it
  EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
}

TEST_F(SipRegShmTest, ARestartedMasterKeepsTheBindingsAndOneWithAnotherSizeRemovesThem) {
  // The first master dies holding its bindings: nothing closes its handle.
  qtest::ChildResult r = qtest::runInChild([&] {
    // The manager is on the heap and the child leaves through _exit, so no destructor runs and the
    // segment stays behind as after a crash.
    SipRegCtxMgr *m = new SipRegCtxMgr();
    if (!open(*m, 4, uTrue)) return 1;
    if (put(*m, 7, "sip:bob@b.example") == nullptr) return 2;
    if (put(*m, 7, "sip:carol@b.example") == nullptr) return 3;
    _exit(0);
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  {
    SipRegCtxMgr m;
    ASSERT_TRUE(open(m, 4, uTrue));
    // The size matches, so the new master attaches to the existing segment and does not lay it out
    // again.
    EXPECT_EQ(m.mShm.mGetIsCreated(), uFalse);
    EXPECT_EQ(m.mBindShmUId->mGetHoldEleNum(7), 2u);
    SipRegBindCtx *ctx = nullptr;
    // Slots are given out in order: bob has slot 1 and carol slot 2.
    ASSERT_EQ(m.mBindShmUId->mFind(7, 2, &ctx, nullptr), uTrue);
    EXPECT_STREQ(ctx->aor, "sip:carol@b.example");
    EXPECT_EQ(m.mAorShmHash->mGetHoldEleNum(7), 2u);
    // Another reader (the context store's manager: no id, no client) sees them too.
    SipRegCtxMgr reader;
    // A table id of -1 is accepted against the stored 21, whereas a different real id such as 22
    // is refused.
    ASSERT_TRUE(open(reader, 4, uFalse, 1, -1));
    EXPECT_EQ(reader.mBindShmUId->mGetHoldEleNum(7), 2u);
    reader.mTerm();
    // Without this the master would remove the segment at the end of the block, and the loop below
    // needs it.
    m.mShm.mKeepSegment();  // as if this master died too
  }
  ASSERT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
  // One size is larger than the four slots of the segment and one smaller; both must be refused.
  for (uint32_t otherN : {8u, 2u}) {
    ASSERT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
    SipRegCtxMgr m;
    qtest::LogCapture cap;
    EXPECT_FALSE(open(m, otherN, uTrue));
    EXPECT_TRUE(cap.has("<SipRegCtxMgr::mOpen> shm open fail.")) << cap.text();
    EXPECT_TRUE(cap.has("removed")) << cap.text();
    EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL) << otherN;
    // The next start lays it out anew.
    SipRegCtxMgr again;
    ASSERT_TRUE(open(again, 4, uTrue));
    EXPECT_EQ(again.mShm.mGetIsCreated(), uTrue);
    EXPECT_EQ(again.mBindShmUId->mGetHoldEleNum(7), 0u);
    // Leaves a segment of four slots for the next turn of the loop to collide with.
    again.mShm.mKeepSegment();
  }
}

TEST_F(SipRegShmTest, ANonMasterOfAnotherSizeOrTableIdFailsAndLeavesTheSegment) {
  SipRegCtxMgr master;
  ASSERT_TRUE(open(master, 4, uTrue));
  ASSERT_NE(put(master, 7, "sip:dave@d.example"), nullptr);
  {
    SipRegCtxMgr m;
    EXPECT_FALSE(open(m, 5, uFalse));
  }
  {
    // The count is cleared because the open refused above may already have added to it.
    qtest::gShmWaits = 0;
    SipRegCtxMgr m;
    qtest::LogCapture cap;
    EXPECT_FALSE(open(m, 4, uFalse, 1, 22));
    EXPECT_EQ(qtest::gShmWaits, 10);  // checked once, then ten more times a second apart
    EXPECT_TRUE(
        cap.has("<SipRegCtxMgr::mOpenBindShmUId> polling timeout. err(<mChkInitCompleted> "
                "Inputed tblId(22) is invalid.(MyID:21))"))
        << cap.text();
  }
  {
    // A manager opened over more than two clusters is refused before it reads the list.
    SipRegCtxMgr m;
    SipCapaInfo k = capa(4, 3);
    EXPECT_EQ(m.mInit(&k), uFalse);
  }
  // After all the refused opens the master still holds its one binding.
  EXPECT_EQ(master.mBindShmUId->mGetHoldEleNum(7), 1u);
  EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
}

// What the tables refuse, leaving everything as it was: a slot outside 1 to n, a cluster they
// do not hold, a key over 128 bytes, a full index.
TEST_F(SipRegShmTest, TableRefusalsChangeNothing) {
  SipRegCtxMgr m;
  ASSERT_TRUE(open(m, 4, uTrue));
  SipRegBindCtx rec;
  memset(&rec, 0, sizeof(rec));
  // With four slots, 0 and 5 are the nearest values outside the range on either side.
  for (int32_t uid : {0, 5, -1}) {
    EXPECT_EQ(m.mBindShmUId->mISet(7, uid, &rec, nullptr, uFalse), uFalse) << uid;
    EXPECT_NE(strstr(errorData.string, "Out of Range uid"), nullptr) << errorData.string;
    EXPECT_EQ(m.mBindShmUId->mReset(7, uid), uFalse);
  }
  int32_t uid = 0;
  SipRegBindCtx *ctx = nullptr;
  // The manager was opened with cluster 7 only, so 8 is unknown, and the refusal must not use up a
  // slot.
  EXPECT_EQ(m.mBindShmUId->mPreSet(8, &uid, &ctx, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "mPreSet> mGetVClusterIdx(8) fail.");
  EXPECT_EQ(m.mBindShmUId->mGetHoldEleNum(7), 0u);

  // The buffer is longer than any length passed below, so 129 is refused for the limit and not for
  // reading past the key.
  char key[200];
  memset(key, 'k', sizeof(key));
  SipRegAor2Bind a;
  memset(&a, 0, sizeof(a));
  EXPECT_EQ(m.mAorShmHash->mInsert(7, key, 129, &a, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "too long key len(129)/(128)");
  EXPECT_NE(m.mAorShmHash->mInsert(7, key, 128, &a, nullptr, nullptr), nullptr);

  // n = 4: P1 = 3 buckets, 12 entries whatever bucket each key falls into.
  const uint32_t cap = m.mAorShmHash->mShmVC[0]->mHead->mMaxEleNum;
  ASSERT_EQ(cap, 12u);
  // Starts at 1 because the key of 128 bytes already holds one of the 12 entries; the 11 added
  // here fill the index.
  for (uint32_t i = 1; i < cap; ++i) {
    std::string k = "sip:user" + std::to_string(i) + "@x.example";
    ASSERT_NE(
        m.mAorShmHash->mInsert(7, k.data(), static_cast<uint32_t>(k.size()), &a, nullptr, nullptr),
        nullptr)
        << i;
  }
  std::string k = "sip:one-more@x.example";
  EXPECT_EQ(
      m.mAorShmHash->mInsert(7, k.data(), static_cast<uint32_t>(k.size()), &a, nullptr, nullptr),
      nullptr);
  // The text is compared as the table writes it, spelling included.
  EXPECT_STREQ(errorData.string, "No emptry room (12)/(12)");
  EXPECT_EQ(m.mAorShmHash->mGetHoldEleNum(7), 12u);
}

// A plane written from outside (the mate's copy) is recounted once its flag says so.
TEST_F(SipRegShmTest, RebuildRecountsAWrittenPlaneOnlyWhenAsked) {
  SipRegCtxMgr m;
  ASSERT_TRUE(open(m, 6, uTrue));
  BindShmUId_2_ *plane = m.mBindShmUId->mShmVC[0];
  // Setting the flag in the entry itself goes round the table's own calls, so the head still
  // counts nothing.
  for (uint32_t slot : {1u, 4u}) {
    BindShmUId_2_Ele *e = nullptr;
    ASSERT_EQ(plane->mFindEle(slot, &e), uTrue);
    e->mIsUsed = uTrue;
  }
  // Having nothing to rebuild is a success, not an error.
  EXPECT_EQ(m.mBindShmUId->mRebuild(7), uTrue);
  EXPECT_EQ(plane->mHead->mHoldNum, 0u);  // flag 0: nothing changes
  plane->mHead->mNeedRebuild = uTrue;
  EXPECT_EQ(m.mBindShmUId->mRebuild(7), uTrue);
  EXPECT_EQ(plane->mHead->mHoldNum, 2u);
  // The recount also moves mLastEle to slot 4, the highest one in use, and clears the flag so that
  // the next call leaves the plane alone.
  EXPECT_EQ(plane->mHead->mLastEle, 4u);
  EXPECT_EQ(plane->mHead->mNeedRebuild, uFalse);
  EXPECT_EQ(m.mBindShmUId->mRebuild(8), uFalse);
}

}  // namespace
