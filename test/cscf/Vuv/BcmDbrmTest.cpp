// The messaging layer's connection events as the call model follows them: the direct
// connection to the database-replication block, on the messaging fixture with the IPC peer
// stand-in serving the DBRM role.
#include <gtest/gtest.h>

#include <memory>

#include "DbmTestEnv.h"
#include "base/Util/UOutage.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/DidUror.h"
#include "support/LogCapture.h"

namespace {

int gShadowInits = 0;
void countShadowInit() { gShadowInits++; }

class BcmDbrmTest : public dbmtest::DbmEnv {
 protected:
  void SetUp() override {
    DbmEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    gShadowInits = 0;
    BcmCBList cb{};
    cb.mInitShadowFn = countShadowInit;
    u = std::make_unique<DidUror>("QALM", dbmtest::kInst, &cb);
  }
  void TearDown() override {
    u.reset();
    DbmEnv::TearDown();
  }
  std::unique_ptr<DidUror> u;
};

TEST_F(BcmDbrmTest, ConnectedRunsTheShadowInitAndAnAbortAsksAgain) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ipcSetEventMon(bcmIpcEventHandler, entity);
  qtest::LogCapture log;
  ASSERT_EQ(xdiConnectShadow(entity, g_DbmEntity->mDbrmDstId), xdiRtn_SUCCESS);
  ASSERT_TRUE(dbrmUp());
  ASSERT_TRUE(until([&] { return gShadowInits == 1; }));
  peer.drop(dbrm.addr());
  // Asked again at the abort; the new connection runs the initialisation once more.
  ASSERT_TRUE(until([&] { return gShadowInits == 2; }, 8000));
  EXPECT_TRUE(dbrmUp());
  EXPECT_TRUE(log.has("<bcmIpcEventHandler> : IpcConnState_CONNECTED with DBRM"));
  EXPECT_TRUE(log.has("with DBRM ABORT"));
  EXPECT_EQ(log.count("xdiConnectShadow> SUCCESS: g_IpcConnDbrm("), 2u);  // and at the abort
}

TEST_F(BcmDbrmTest, TheRelayChannelDoesNotTellTheDbrmConnectionApart) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ipcSetEventMon(bcmIpcEventHandler, entity);
  const IpcPhysicalID dbrmAddr = g_DbmEntity->mDbrmDstId;
  // The client knows DBRM by another relay channel than the connection uses.
  g_DbmEntity->mDbrmDstId.u.mRdmID = dbrmAddr.u.mRdmID == 0 ? 1 : 0;
  ASSERT_EQ(xdiConnectShadow(entity, dbrmAddr), xdiRtn_SUCCESS);
  ASSERT_TRUE(dbrmUp());
  EXPECT_TRUE(until([&] { return gShadowInits == 1; }));
  g_DbmEntity->mDbrmDstId = dbrmAddr;
}

int64_t gOutageNow = 0;
int64_t outageNow() { return gOutageNow; }

// A flood of overflows on the DBRM connection (one an insert while DBRM does not read): the first
// one's two lines, then a summary every 10 s and one line when it is over, whatever the count.
TEST_F(BcmDbrmTest, AFloodOfOverflowsWritesTheFirstOnesLinesThenTheOutagesLines) {
  ASSERT_NO_FATAL_FAILURE(opened());
  ipcSetEventMon(bcmIpcEventHandler, entity);
  ASSERT_EQ(xdiConnectShadow(entity, g_DbmEntity->mDbrmDstId), xdiRtn_SUCCESS);
  ASSERT_TRUE(dbrmUp());
  gOutageNow = 5000000;
  uOutageSetClockForTest(outageNow);
  qtest::LogCapture log;
  // 50 a second for 10 s, then one more second's.
  for (int t = 0; t <= 10; t++, gOutageNow += 1000)
    for (int i = 0; i < 50; i++) bcmIpcEventHandler(entity, g_IpcConnDbrm, IpcConnState_OVERFLOW);
  gOutageNow += 10000;
  uOutageTick(gOutageNow);
  bcmIpcEventHandler(entity, g_IpcConnDbrm, IpcConnState_OVERFLOW);  // a new flood
  uOutageSetClockForTest(nullptr);
  EXPECT_EQ(log.count("State(OVFL)"), 2u) << log.text();
  EXPECT_EQ(log.count("unknown OVFL with DBRM"), 2u);
  EXPECT_EQ(log.count("IpcConnState_OVERFLOW: going on for 10 s: 500 more since the first line"),
            1u)
      << log.text();
  EXPECT_EQ(log.count("IpcConnState_OVERFLOW: over after 10 s: 549 more after the first line"), 1u);
  EXPECT_EQ(log.count("bcmIpcEventHandler>"), 6u) << log.text();
}

}  // namespace
