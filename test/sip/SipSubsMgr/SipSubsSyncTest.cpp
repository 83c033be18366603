// Replication of the subscription store to the sync-server stand-in: the table registered with
// its key, size and offset; a take reported as set, a sync as update, a removal as reset, each
// for the slot's element; nothing without a sync handle.
#include <gtest/gtest.h>

#include <cstring>

#include "GssTestEnv.h"
#include "SipSubsTestEnv.h"
#include "support/SysvIpc.h"

namespace {

class SipSubsSyncTest : public gsstest::GssEnv {
 protected:
  void TearDown() override {
    sipsubstest::stopManager();  // before the client goes
    gsstest::GssEnv::TearDown();
  }

  void open(void *gss) {
    SipCapaInfo c = sipsubstest::capa(mKey.key(), 4, 2);
    c.mGssHandler = gss;
    ASSERT_NE(sipsubstest::startManager(c), nullptr);
  }

  // One subscription's life; each step is given the client's commit interval, since it folds
  // repeated changes of one element into one.
  void subscriptionLife() {
    SipSubsCtx *first = sipsubstest::takeCtx("a", 0x11, sipsubstest::kClust2);
    ASSERT_NE(first, nullptr);
    run(200);
    SipSubsCtx *ctx = sipsubstest::takeCtx("b", 0x12, sipsubstest::kClust2);
    ASSERT_NE(ctx, nullptr);
    run(200);
    sipSubsSetState(ctx, sipSubsState_Subscribed);
    ASSERT_EQ(sipSubsSyncCtx(ctx), uTrue);
    run(200);
    ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(ctx, uTrue), uTrue);
    run(200);
  }

  qtest::ShmGuard mKey{qtest::sysvTestKey()};
};

TEST_F(SipSubsSyncTest, TakeSyncAndRemovalReachTheMate) {
  connected();
  open(e);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  EXPECT_EQ(srv.mTables[0].mShmKey, mKey.key());
  EXPECT_EQ(srv.mTables[0].mShmSize, SipSubsCtxMgr::sTableSize(2, 4));
  EXPECT_EQ(srv.mTables[0].mTblOffset, 0);
  subscriptionLife();
  ASSERT_TRUE(until([&] { return srv.mChanges.size() >= 4; }));
  run(300);
  ASSERT_EQ(srv.mChanges.size(), 4u);
  const struct {
    GenShmOp op;
    uint32_t index;
  } want[] = {{genShmOp_Set, 0}, {genShmOp_Set, 1}, {genShmOp_Update, 1}, {genShmOp_Reset, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(srv.mChanges[i].mTblId, 31u) << i;
    EXPECT_EQ(srv.mChanges[i].mClustId, sipsubstest::kClust2) << i;
    EXPECT_EQ(srv.mChanges[i].mOp, want[i].op) << i;
    EXPECT_EQ(srv.mChanges[i].mIndex, want[i].index) << i;  // slot - 1
  }
  EXPECT_EQ(srv.mBad, 0u);
}

TEST_F(SipSubsSyncTest, WithoutASyncHandleNothingIsRegisteredOrReported) {
  connected();
  open(nullptr);
  subscriptionLife();
  run(500);
  EXPECT_TRUE(srv.mTables.empty());
  EXPECT_TRUE(srv.mChanges.empty());
}

}  // namespace
