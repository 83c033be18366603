// Replication of the registrar's segment through the sync client to the sync-server stand-in:
// the binding table is registered and each slot change sent once; the indexes never are.
#include <gtest/gtest.h>

#include <cstring>

#include "GssTestEnv.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

constexpr key_t kRegKey = 0x77883301;  // inside the test's own IPC namespace

class SipRegSyncTest : public gsstest::GssEnv {
 protected:
  void TearDown() override {
    if (mEnt != nullptr) {
      mEnt->mRegDataMgr->mTerminate();  // before the client goes
      delete mEnt->mRegDataMgr;
      delete mEnt;
      mEnt = nullptr;
    }
    gsstest::GssEnv::TearDown();
  }

  Boolean open(int32_t tblId, Boolean master) {
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = 4;
    capa.mRegShmKey = kRegKey;
    capa.mRegTableId[0] = tblId;
    capa.mInstID = 3;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = 7;
    capa.mGssHandler = e;
    capa.mCreateShm = master;
    mEnt = new SipRegEntity();
    mEnt->mInstId = 3;
    mEnt->mClustCnt = 1;
    mEnt->mClustInfo[0].mId = 7;
    mEnt->mRegDataMgr = new SipRegDataMgr();
    return mEnt->mRegDataMgr->mInitialize(&capa);
  }

  // One binding's life: taken, entered under two AORs, reported after an in-place change,
  // removed. The client folds repeated changes of one slot until it commits, so each step
  // is given the commit interval.
  void bindingLife() {
    SipRegBindCtx *ctx = nullptr;
    ASSERT_EQ(sipRegGetBindCtx(7, 3, &ctx), uTrue);
    strcpy(ctx->aor, "sip:alice@a.example");
    ctx->assocUriList.mAssocUriCnt = 1;
    strcpy(ctx->assocUriList.mAssocUriList[0], "tel:+15551234");
    run(200);
    ASSERT_EQ(sipRegInsertAorsInHash(ctx, uTrue), uTrue);
    ASSERT_EQ(sipRegInsertPridHash(ctx->bindId, "alice@a.example", 7), uTrue);
    ctx->flags.usePrid = 1;
    strcpy(ctx->prid, "alice@a.example");
    run(200);
    ASSERT_EQ(mEnt->mRegDataMgr->mRegCtxMgr->mBindShmUId->mSync(
                  7, static_cast<int32_t>(sipRegBindIdSlot(ctx->bindId))),
              uTrue);
    run(200);
    ASSERT_EQ(sipRegRemoveBindCtx(ctx, uTrue), uTrue);
  }

  SipRegEntity *mEnt = nullptr;
};

TEST_F(SipRegSyncTest, OnlyTheBindingTableIsRegisteredAndEachSlotChangeSentOnce) {
  connected();
  ASSERT_EQ(open(21, uTrue), uTrue);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  const SipRegCtxMgr *m = mEnt->mRegDataMgr->mRegCtxMgr;
  EXPECT_EQ(srv.mTables[0].mShmKey, kRegKey);
  EXPECT_EQ(srv.mTables[0].mShmSize, m->mTableSize);
  EXPECT_EQ(srv.mTables[0].mTblOffset, 0);

  bindingLife();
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

TEST_F(SipRegSyncTest, AnAttachingInstanceReportsItsSlotsTooAndATableWithoutIdNothing) {
  connected();
  {
    // The master that laid the segment out, then the instance under test attaching it.
    SipRegCtxMgr master;
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = 4;
    capa.mRegShmKey = kRegKey;
    capa.mRegTableId[0] = 21;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = 7;
    ASSERT_EQ(master.mInit(&capa), uTrue);
    ASSERT_EQ(master.mOpen(uTrue), uTrue);
    master.mShm.mKeepSegment();
    ASSERT_EQ(open(21, uFalse), uTrue);
  }
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  bindingLife();
  ASSERT_TRUE(until([&] { return srv.mChanges.size() >= 3; }));
  run(300);
  EXPECT_EQ(srv.mChanges.size(), 3u);
  for (const GenShmChgInfo &c : srv.mChanges) EXPECT_EQ(c.mTblId, 21u);

  // The same life through a manager without table id: nothing registered, nothing sent.
  mEnt->mRegDataMgr->mTerminate();
  delete mEnt->mRegDataMgr;
  delete mEnt;
  mEnt = nullptr;
  srv.mTables.clear();
  srv.mChanges.clear();
  ASSERT_EQ(open(-1, uTrue), uTrue);
  bindingLife();
  run(500);
  EXPECT_TRUE(srv.mChanges.empty());
  EXPECT_TRUE(srv.mTables.empty());
}

}  // namespace
