// The dialog segment: its sizing, the layout by the master, the attach of the other instances
// after waiting, the refusals, and a dialog's entry in the key index.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Gen/GenUtil.h"
#include "base/Util/UOs.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgShm.h"
#include "sip/SipDlg/SipDlgUtil.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

class SipDlgShmTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    qtest::shmTestWaitReset();
    UShmHandler::sSetWaitFn(qtest::shmTestWait);
    SipDlgDataMgr::sGetInstance()->mShm = nullptr;
  }
  void TearDown() override {
    SipDlgDataMgr::sGetInstance()->mShm = nullptr;
    UShmHandler::sSetWaitFn(nullptr);
    qtest::LogFixture::TearDown();
  }

  SipDlgShmParam param(uint32_t n, uint32_t c = 2, int32_t uidTbl = 21, int32_t hashTbl = 22) {
    SipDlgShmParam p;
    memset(&p, 0, sizeof(p));
    p.mShmKey = mGuard.key();
    p.mMaxEleNum = n;
    p.mUIdTableId = uidTbl;
    p.mHashTableId = hashTbl;
    p.mClustNum = c;
    p.mClustIDs[0] = 7;
    p.mClustIDs[1] = 9;
    return p;
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
};

// A record taken from the cluster's plane with its id, call id and tags.
SipDlgCTX *makeDialog(SipDlgShm &shm, uint32_t clust, const char *callId, const char *local,
                      const char *remote) {
  int32_t uid = 0;
  SipDlgCTX *ctx = nullptr;
  if (shm.mShmUId->mPreSet(clust, &uid, &ctx, nullptr) != uTrue) return nullptr;
  ctx->mClean();
  ctx->mDlgId =
      sipDlgUtilMakeDlgId(static_cast<unsigned char>(clust), static_cast<uint32_t>(uid), 0);
  strcpy(ctx->mCallID, callId);
  strcpy(ctx->mLocalTag, local);
  strcpy(ctx->mRemoteTag, remote);
  return ctx;
}

TEST_F(SipDlgShmTest, SizesOfBothRegionsForTheWorkedCapacities) {
  // Record plane: 168-byte head, 8 bytes of offset and a 4,400-byte element per dialog. Hash
  // plane: 184-byte head, 16 bytes per bucket, and per entry 8 bytes of offset, a 40-byte entry
  // and the 1,544-byte key area (4 entries a bucket). Each region starts with the 264-byte head.
  struct Case {
    uint32_t n, c, buckets;
    size_t u, h;
  };
  const Case cases[] = {
      {0, 0, 2, 264, 264},
      {0, 1, 2, 264 + 168, 264 + 184 + 6384 * 2},
      {8, 1, 3, 264 + 168 + 4408 * 8, 264 + 184 + 6384 * 3},
      {8, 2, 3, 264 + 2 * (168 + 4408 * 8), 264 + 2 * (184 + 6384 * 3)},
      {1000, 1, 251, 264 + 168 + 4408 * 1000, 264 + 184 + 6384 * 251},
      {1000, 2, 251, 264 + 2 * (168 + 4408 * 1000), 264 + 2 * (184 + 6384 * 251)},
      {10000, 0, 2503, 264, 264},
      {10000, 2, 2503, 264 + 2 * (168 + 4408ull * 10000), 264 + 2 * (184 + 6384 * 2503)},
  };
  for (const Case &k : cases) {
    const uint32_t b = SipDlgShm::sBucketNum(k.n);
    EXPECT_EQ(genUtilGetPrimNum(b), k.buckets) << k.n;
    EXPECT_EQ(SipDlgShmUId::mGetRequiredSize(k.c, k.n), k.u) << k.n << "/" << k.c;
    EXPECT_EQ(SipDlgShmHash::mGetRequiredSize(k.c, sizeof(SipDlgKey), b, 4), k.h)
        << k.n << "/" << k.c;
  }
  // Laid out for real (the small ones): the segment is the sum, the hash region follows the
  // record region, and each hash plane has the prime number of buckets and four entries each.
  for (const Case &k : cases) {
    if (k.n > 1000) continue;
    SipDlgShm shm;
    SipDlgShmParam p = param(k.n, k.c);
    ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK) << k.n << "/" << k.c;
    EXPECT_EQ(shm.mShmHandler->mGetShmSize(), k.u + k.h);
    EXPECT_EQ(shm.mShmUIdOffset, 0);
    EXPECT_EQ(shm.mShmHashOffset, static_cast<ptrdiff_t>(k.u));
    for (uint32_t i = 0; i < k.c; ++i) {
      SipDlgShmHash_2_ *plane = shm.mShmHash->mShmVC[i];
      ASSERT_NE(plane, nullptr);
      EXPECT_EQ(plane->mHead->mMaxBucketNum, k.buckets);
      EXPECT_EQ(plane->mHead->mMaxEleNum, 4 * k.buckets);
      EXPECT_EQ(plane->mHead->mKeyLen, 1540u);
      EXPECT_EQ(shm.mShmUId->mShmVC[i]->mHead->mMaxEleNum, k.n);
    }
  }
}

TEST_F(SipDlgShmTest, AnotherInstanceAttachesAfterWaitingAndReadsRecordsAndKeys) {
  int waiting[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(go), 0);
  const SipDlgShmParam p = param(8);
  pid_t child = qtest::startChild([&] {
    qtest::gShmWaitSignalFd = waiting[1];  // tells the parent it waits for the segment
    SipDlgShm shm;
    SipDlgShmParam mine = p;
    if (shm.mInit(&mine, uFalse) != sipRtn_OK) return 1;
    if (shm.mShmHandler->mGetIsCreated() == uTrue) return 2;
    char c;
    if (read(go[0], &c, 1) != 1) return 3;
    SipDlgCTX *found = nullptr;
    if (shm.mShmUId->mFind(9, 1, &found, nullptr) != uTrue) return 4;
    if (strcmp(found->mCallID, "call-9") != 0 || sipDlgUtilGetUID(found->mDlgId) != 1) return 5;
    SipDlgKey key;
    found->mMakeHashKey(&key);
    SipDlgId *id = nullptr;
    if (shm.mShmHash->mLookup(9, &key, sizeof(key), &id, nullptr, nullptr, uFalse) != uTrue) {
      return 6;
    }
    if (*id != found->mDlgId) return 7;
    if (shm.mShmHash->mLookup(7, &key, sizeof(key), &id, nullptr, nullptr, uFalse) == uTrue) {
      return 8;  // each cluster has its own plane
    }
    return 0;
  });
  ASSERT_GT(child, 0);
  char c;
  ASSERT_EQ(read(waiting[0], &c, 1), 1);
  SipDlgShm shm;
  SipDlgShmParam mine = p;
  ASSERT_EQ(shm.mInit(&mine, uTrue), sipRtn_OK);
  EXPECT_EQ(shm.mShmHandler->mGetIsCreated(), uTrue);
  SipDlgDataMgr::sGetInstance()->mShm = &shm;
  SipDlgCTX *ctx = makeDialog(shm, 9, "call-9", "L", "R");
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->mInsertToHash(9), sipRtn_OK);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {waiting[0], waiting[1], go[0], go[1]}) close(fd);
}

TEST_F(SipDlgShmTest, ASegmentOfAnotherSizeIsRefusedAndLeftInPlace) {
  SipDlgShm first;
  SipDlgShmParam p = param(8);
  ASSERT_EQ(first.mInit(&p, uTrue), sipRtn_OK);
  SipDlgCTX *ctx = makeDialog(first, 7, "kept", "a", "b");
  ASSERT_NE(ctx, nullptr);
  for (Boolean isMaster : {uFalse, uTrue}) {
    SipDlgShm other;
    SipDlgShmParam q = param(9);
    EXPECT_EQ(other.mInit(&q, isMaster), sipRtn_ResourceLimit) << isMaster;
    q = param(8, 1);  // fewer clusters: another size as well
    EXPECT_EQ(other.mInit(&q, isMaster), sipRtn_ResourceLimit) << isMaster;
  }
  EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
  SipDlgCTX *again = nullptr;
  ASSERT_EQ(first.mShmUId->mFind(7, 1, &again, nullptr), uTrue);
  EXPECT_STREQ(again->mCallID, "kept");
  EXPECT_EQ(first.mShmUId->mGetHoldEleNum(7), 1u);
}

TEST_F(SipDlgShmTest, AMasterFindingTheSegmentUsesItAsItIs) {
  SipDlgShm first;
  SipDlgShmParam p = param(8);
  ASSERT_EQ(first.mInit(&p, uTrue), sipRtn_OK);
  ASSERT_NE(makeDialog(first, 9, "survives", "a", "b"), nullptr);
  {
    SipDlgShm restarted;
    SipDlgShmParam q = param(8);
    ASSERT_EQ(restarted.mInit(&q, uTrue), sipRtn_OK);
    EXPECT_EQ(restarted.mShmHandler->mGetIsCreated(), uFalse);
    SipDlgCTX *ctx = nullptr;
    ASSERT_EQ(restarted.mShmUId->mFind(9, 1, &ctx, nullptr), uTrue);
    EXPECT_STREQ(ctx->mCallID, "survives");
    // A waiter that does not care about the record table's id (-1) attaches too.
    SipDlgShm reader;
    q = param(8, 2, -1, 22);
    ASSERT_EQ(reader.mInit(&q, uFalse), sipRtn_OK);
    ctx->mLocalCSeq = 5;  // one segment: the first handler sees the change
    SipDlgCTX *still = nullptr;
    ASSERT_EQ(first.mShmUId->mFind(9, 1, &still, nullptr), uTrue);
    EXPECT_EQ(still->mLocalCSeq, 5u);
  }
}

TEST_F(SipDlgShmTest, AWaiterGivenAnotherTableIdFailsAfterItsWait) {
  SipDlgShm first;
  SipDlgShmParam p = param(8);
  ASSERT_EQ(first.mInit(&p, uTrue), sipRtn_OK);
  for (int which = 0; which < 2; ++which) {
    qtest::gShmWaits = 0;
    SipDlgShm waiter;
    SipDlgShmParam q = which == 0 ? param(8, 2, 99, 22) : param(8, 2, 21, 99);
    qtest::LogCapture cap;
    EXPECT_EQ(waiter.mInit(&q, uFalse), sipRtn_InternalErr);
    EXPECT_EQ(qtest::gShmWaits, 60);  // 61 polls over the handler's 60 retries
    const std::string &t = cap.text();
    EXPECT_NE(t.find(which == 0 ? "mShmUId Initialize fail. (polling timeout)"
                                : "mShmHash Initialize fail. (polling timeout)"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("<SipDlgShm::mInit> : InitShm fail. err(19:INTERNAL ERROR)"),
              std::string::npos)
        << t;
  }
  SipDlgShm unopened;
  EXPECT_EQ(unopened.mInitShm(uTrue), sipRtn_BadState);
  SipDlgShm tooMany;
  SipDlgShmParam q = param(8, 3);
  EXPECT_EQ(tooMany.mInit(&q, uTrue), sipRtn_ResourceLimit);
}

TEST_F(SipDlgShmTest, KeyIndexEntryOfADialog) {
  SipDlgShm shm;
  SipDlgShmParam p = param(8);
  ASSERT_EQ(shm.mInit(&p, uTrue), sipRtn_OK);
  SipDlgCTX *first = makeDialog(shm, 7, "c1", "L", "R");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->mInsertToHash(7), sipRtn_InternalErr);  // no data manager segment yet
  EXPECT_EQ(first->bit_mask & SipDlgCTX_inHash, 0u);
  SipDlgDataMgr::sGetInstance()->mShm = &shm;

  ASSERT_EQ(first->mInsertToHash(7), sipRtn_OK);
  EXPECT_NE(first->bit_mask & SipDlgCTX_inHash, 0u);
  EXPECT_EQ(shm.mShmHash->mGetHoldEleNum(7), 1u);
  ASSERT_EQ(first->mInsertToHash(7), sipRtn_OK);  // marked: the index is not touched
  EXPECT_EQ(shm.mShmHash->mGetHoldEleNum(7), 1u);

  // A second dialog with an equal key is refused but marked; deleting it leaves the first's
  // entry, so the first dialog stays reachable.
  SipDlgCTX *second = makeDialog(shm, 7, "c1", "L", "R");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->mInsertToHash(7), sipRtn_InternalErr);
  EXPECT_NE(second->bit_mask & SipDlgCTX_inHash, 0u);
  EXPECT_EQ(second->mDeleteInHash(7), sipRtn_OK);
  EXPECT_EQ(second->bit_mask & SipDlgCTX_inHash, 0u);
  SipDlgKey key;
  first->mMakeHashKey(&key);
  SipDlgId *id = nullptr;
  ASSERT_EQ(shm.mShmHash->mLookup(7, &key, sizeof(key), &id, nullptr, nullptr, uFalse), uTrue);
  EXPECT_EQ(*id, first->mDlgId);

  // The same key in the other cluster is an entry of its own.
  SipDlgCTX *other = makeDialog(shm, 9, "c1", "L", "R");
  ASSERT_EQ(other->mInsertToHash(9), sipRtn_OK);

  EXPECT_EQ(first->mDeleteInHash(7), sipRtn_OK);
  EXPECT_EQ(first->bit_mask & SipDlgCTX_inHash, 0u);
  EXPECT_EQ(shm.mShmHash->mLookup(7, &key, sizeof(key), &id, nullptr, nullptr, uFalse), uFalse);
  EXPECT_EQ(shm.mShmHash->mGetHoldEleNum(9), 1u);
  EXPECT_EQ(first->mDeleteInHash(7), sipRtn_OK);  // not marked: nothing to do

  // A cluster this segment does not serve: the flag is cleared all the same.
  other->bit_mask |= SipDlgCTX_inHash;
  EXPECT_EQ(other->mDeleteInHash(3), sipRtn_OK);
  EXPECT_EQ(other->bit_mask & SipDlgCTX_inHash, 0u);
  EXPECT_EQ(other->mInsertToHash(3), sipRtn_InternalErr);
}

}  // namespace
