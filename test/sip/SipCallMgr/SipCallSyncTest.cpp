// Replication of the call segment through the sync client to the sync-server stand-in: the
// table is registered once and a call's slot is sent when taken, written back and freed.
#include <gtest/gtest.h>

#include <cstring>

#include "GssTestEnv.h"
#include "SipCallTestEnv.h"
#include "support/SysvIpc.h"

namespace {

using sipcalltest::callCapa;
using sipcalltest::kClust;
using sipcalltest::kInst;

class SipCallSyncTest : public gsstest::GssEnv {
 protected:
  void TearDown() override {
    close();  // before the client goes
    gsstest::GssEnv::TearDown();
  }
  Boolean open(void *gss) {
    mEnt = new SipCallEntity();
    mEnt->mCallDataMgr = new SipCallDataMgr();
    SipCapaInfo capa = callCapa(mGuard.key(), 4, 1);
    capa.mGssHandler = gss;
    return mEnt->mCallDataMgr->mInitialize(&capa);
  }
  void close() {
    if (mEnt == nullptr) return;
    mEnt->mCallDataMgr->mTerminate();
    delete mEnt->mCallDataMgr;
    delete mEnt;
    mEnt = nullptr;
  }
  // One call's life. The client folds repeated changes of one slot until it commits, so each
  // step is given the commit interval.
  void callLife() {
    SipCallCtx *c = nullptr;
    ASSERT_EQ(sipCallGetCtx(kClust, kInst, &c), uTrue);
    c->callState = sipCallState_Confirmed;
    run(200);
    ASSERT_EQ(sipCallSyncCtx(c), uTrue);
    run(200);
    ASSERT_EQ(sipCallRemoveCtx(c, uTrue), uTrue);
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
  SipCallEntity *mEnt = nullptr;
};

TEST_F(SipCallSyncTest, TheTableIsRegisteredAndASlotSentWhenTakenWrittenBackAndFreed) {
  connected();
  ASSERT_EQ(open(e), uTrue);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  const SipCallCtxMgr *m = mEnt->mCallDataMgr->mCallCtxMgr;
  EXPECT_EQ(srv.mTables[0].mShmKey, mGuard.key());
  EXPECT_EQ(srv.mTables[0].mShmSize, m->mTableSize);
  EXPECT_EQ(srv.mTables[0].mTblOffset, 0);

  callLife();
  ASSERT_TRUE(until([&] { return srv.mChanges.size() >= 3; }));
  run(300);
  ASSERT_EQ(srv.mChanges.size(), 3u);
  const GenShmOp ops[] = {genShmOp_Set, genShmOp_Update, genShmOp_Reset};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(srv.mChanges[i].mTblId, 31u) << i;
    EXPECT_EQ(srv.mChanges[i].mClustId, kClust) << i;
    EXPECT_EQ(srv.mChanges[i].mOp, ops[i]) << i;
    EXPECT_EQ(srv.mChanges[i].mIndex, 0u) << i;  // slot 1 is element 0 of the plane
  }
  EXPECT_EQ(srv.mBad, 0u);
}

TEST_F(SipCallSyncTest, WithoutASyncClientTheTableWorksAndReportsNothing) {
  connected();
  ASSERT_EQ(open(nullptr), uTrue);
  EXPECT_EQ(mEnt->mCallDataMgr->mCallCtxMgr->mShmUId->mShmVC[0]->mShmChgNtfyFn, nullptr);
  callLife();
  run(500);
  EXPECT_TRUE(srv.mTables.empty());
  EXPECT_TRUE(srv.mChanges.empty());
}

}  // namespace
