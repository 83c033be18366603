// The announcement context and the media-server leg it drives: on the call layer's fixture
// (relay test stack, dialog layer, call manager started with its segment on a test key), with
// the announcement table laid out over a buffer of the process.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmPaTestStore.h"
#include "SipCallLayerEnv.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "support/LogCapture.h"

namespace {

constexpr uint8_t kBcmPaCallTestPaClust = 4;
constexpr uint32_t kBcmPaCallTestSlots = 8;

class BcmPaCallTest : public sipcalltest::CallLayerEnv {
 protected:
  void SetUp() override {
    CallLayerEnv::SetUp();
    if (HasFatalFailure()) return;
    bcm = std::make_unique<DidUror>();
    mgr = bcmpatest::openPaStore(&area, kBcmPaCallTestPaClust, kBcmPaCallTestSlots);
    ASSERT_NE(mgr, nullptr);
    bcm->mPaMgr = mgr.get();
  }
  void TearDown() override {
    if (bcm != nullptr) bcm->mPaMgr = nullptr;
    bcm.reset();
    mgr.reset();
    CallLayerEnv::TearDown();
  }
  static uint64_t callOf(int32_t uid) {
    return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kBcmPaCallTestPaClust, 0, uid);
  }

  std::unique_ptr<DidUror> bcm;
  std::vector<uint64_t> area;
  std::unique_ptr<BcmPaMgr> mgr;
};

TEST_F(BcmPaCallTest, AnOlderContextsMediaLegIsRemovedWithoutSignalling) {
  std::string invite;
  const SipCallId leg = origInvite(&invite);
  ASSERT_NE(find(leg), nullptr);
  ASSERT_FALSE(invite.empty());
  const uint32_t held = calls();
  const size_t relayed = mStack->mRelayed.size();

  BcmPaCTX *ctx = bcmPaAssignCTX(callOf(5));
  ASSERT_NE(ctx, nullptr);
  ctx->mIvrLeg = leg;
  const uint64_t firstId = ctx->mBcsm.mCtxId;
  qtest::advanceMs(1000);
  qtest::LogCapture log;
  BcmPaCTX *again = bcmPaAssignCTX(callOf(5));
  ASSERT_EQ(again, ctx);
  EXPECT_NE(again->mBcsm.mCtxId, firstId);
  EXPECT_EQ(again->mIvrLeg, 0u);
  EXPECT_EQ(find(leg), nullptr);  // the leg is gone from the call manager
  EXPECT_EQ(calls(), held - 1);
  EXPECT_EQ(mStack->mRelayed.size(), relayed);  // and nothing was sent for it
  EXPECT_TRUE(log.has("forced terminate"));

  // A context without a leg ends without touching the call manager.
  std::string other;
  const SipCallId leg2 = origInvite(&other, "call-orig-2");
  const uint32_t now = calls();
  bcmPaTermCTX(again);
  EXPECT_EQ(calls(), now);
  EXPECT_NE(find(leg2), nullptr);
  EXPECT_EQ(mgr->mIsUsed(kBcmPaCallTestPaClust, 5), uFalse);
}

}  // namespace
