// The main object's load-distributor client: found by the role's distributor block and its one
// cluster, connected to the distributor stand-in until in service.
#include <gtest/gtest.h>

#include <memory>

#include "SldcTestEnv.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "support/LogCapture.h"

namespace {

class DidUrorSldc : public sldctest::SldcEnv {
 protected:
  void start(const char *ldName) {
    install(3, ldName);
    ASSERT_NO_FATAL_FAILURE(loadHa());
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(makeWorld());
    u = std::make_unique<DidUror>();
    u->mWorld = world;
    u->mSysType = SysType_scscf;
    u->mInstID = 2;
    snprintf(u->mBlkName, sizeof(u->mBlkName), "QALM");
  }
  void TearDown() override {
    if (u != nullptr) e = u->mSldcEntity;  // the environment ends it
    u.reset();
    SldcEnv::TearDown();
  }
  std::unique_ptr<DidUror> u;
};

TEST_F(DidUrorSldc, ReachesInServiceAtTheDistributor) {
  ASSERT_NO_FATAL_FAILURE(start("TADK"));
  SimSld::Opt o;
  o.mLpNum = 3;
  ASSERT_TRUE(sld.start(world, o));
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(u->mInitSldc(), uTrue) << log.text();
  ASSERT_NE(u->mSldcEntity, nullptr);
  EXPECT_EQ(u->mSldcEntity->mInfo.mSIPLD.mVCID, sldctest::kLdVC);
  EXPECT_EQ(u->mSldcEntity->mInfo.mIMSEntType, sldIMSEntitySCSCF);
  EXPECT_STREQ(u->mSldcEntity->mInfo.mSIPLD.mBlkName, "TADK");
  e = u->mSldcEntity;
  EXPECT_TRUE(until([&] { return u->mSldcService == uTrue; })) << log.text();
}

TEST_F(DidUrorSldc, ADistributorWithoutItsClusterFailsTheStep) {
  ASSERT_NO_FATAL_FAILURE(start("TODK"));  // the role's distributor is not configured
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(u->mInitSldc(), uFalse);
  EXPECT_EQ(u->mSldcEntity, nullptr);
  EXPECT_TRUE(log.has("<mInitSldc> : GetVClustByBlkName(TADK) fail. err(")) << log.text();
}

}  // namespace
