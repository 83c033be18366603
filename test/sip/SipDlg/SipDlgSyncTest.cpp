// Replication of the dialog segment through the sync client to the sync-server stand-in: the
// record table's changes go to the mate, the key index's never do.
#include <gtest/gtest.h>

#include <cstring>

#include "GssTestEnv.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgShm.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

constexpr key_t kDlgKey = 0x77883305;  // a namespace of the test's own

class SipDlgSyncTest : public gsstest::GssEnv {
 protected:
  void TearDown() override {
    SipDlgDataMgr::sGetInstance()->mShm = nullptr;
    delete mShm;  // before the client goes
    mShm = nullptr;
    gsstest::GssEnv::TearDown();
  }

  SipRtn open(int32_t uidTbl) {
    SipDlgShmParam p;
    memset(&p, 0, sizeof(p));
    p.mShmKey = kDlgKey;
    p.mMaxEleNum = 4;
    p.mUIdTableId = uidTbl;
    p.mHashTableId = 22;
    p.mClustNum = 1;
    p.mClustIDs[0] = 7;
    p.mGssEntity = e;
    mShm = new SipDlgShm();
    SipDlgDataMgr::sGetInstance()->mShm = mShm;
    return mShm->mInit(&p, uTrue);
  }

  // One dialog's life in the tables: taken, bound (announced), keyed, unkeyed, freed. The
  // client folds repeated changes of one element into one until it commits, so each step is
  // given the commit interval.
  void dialogLife() {
    int32_t uid = 0;
    SipDlgCTX *ctx = nullptr;
    ASSERT_EQ(mShm->mShmUId->mPreSet(7, &uid, &ctx, nullptr), uTrue);
    ctx->mClean();
    ctx->mDlgId = sipDlgUtilMakeDlgId(7, static_cast<uint32_t>(uid), 0);
    strcpy(ctx->mCallID, "sync-1");
    run(200);
    int usage = 0;
    ASSERT_EQ(ctx->mBindUsage(sipDlgUsage_Call, &usage, uTrue), sipRtn_OK);
    run(200);
    ASSERT_EQ(ctx->mInsertToHash(7), sipRtn_OK);
    run(200);
    ASSERT_EQ(ctx->mDeleteInHash(7), sipRtn_OK);
    run(200);
    ASSERT_EQ(mShm->mShmUId->mReset(7, uid), uTrue);
  }

  SipDlgShm *mShm = nullptr;
};

TEST_F(SipDlgSyncTest, RecordChangesReachTheMateAndKeyIndexChangesNever) {
  connected();
  ASSERT_EQ(open(21), sipRtn_OK);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  EXPECT_EQ(srv.mTables[0].mShmKey, kDlgKey);
  EXPECT_EQ(srv.mTables[0].mShmSize, mShm->mShmUIdSize + mShm->mShmHashSize);
  EXPECT_EQ(srv.mTables[0].mTblOffset, 0);

  dialogLife();
  ASSERT_TRUE(until([&] { return srv.mChanges.size() >= 3; }));
  run(300);
  ASSERT_EQ(srv.mChanges.size(), 3u);
  const GenShmOp ops[] = {genShmOp_Set, genShmOp_Update, genShmOp_Reset};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(srv.mChanges[i].mTblId, 21u) << i;
    EXPECT_EQ(srv.mChanges[i].mClustId, 7u) << i;
    EXPECT_EQ(srv.mChanges[i].mOp, ops[i]) << i;
    EXPECT_EQ(srv.mChanges[i].mIndex, 0u) << i;  // slot 1 is element 0 of the plane
  }
  EXPECT_EQ(srv.mBad, 0u);
}

TEST_F(SipDlgSyncTest, ATableWithoutIdIsNeitherRegisteredNorReplicated) {
  connected();
  ASSERT_EQ(open(-1), sipRtn_OK);
  dialogLife();
  run(500);
  EXPECT_TRUE(srv.mTables.empty());
  EXPECT_TRUE(srv.mChanges.empty());
}

}  // namespace
