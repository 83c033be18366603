// The switch-over with the call and subscription managers made on one stack: the order of their
// steps, and a failing subscription load that stops a switch to active after the calls were
// loaded, so that the next switch loads the calls again.
#include <gtest/gtest.h>

#include <string>

#include "SipCallLayerEnv.h"
#include "SipSubsAppRec.h"
#include "SipSubsTestEnv.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipHa/SipHaApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::kClust;

// Puts the subscription manager on the stack that the call-layer fixture builds and leaves the
// cluster in Standby, so a test can drive the switch to active through both managers. The capacity
// and shared-memory key go into the entity before sipSubsMgrInit runs, and TearDown ends the
// manager before the base fixture is torn down.
class SipHaCallTest : public sipcalltest::CallLayerEnv {
 protected:
  void SetUp() override {
    CallLayerEnv::SetUp();
    SipCapaInfo &c = mStack->entity()->mCapaInfo;
    c.mMaxSubsNum = 8;
    c.mSubsShmKey = mSubsGuard.key();
    c.mSubsTableId[0] = 32;
    UShmHandler::sSetWaitFn(sipsubstest::countWait);
    sipsubstest::resetApp();
    SipSubsParm parm;
    sipSubsGetDefaultParm(&parm);
    ASSERT_EQ(sipSubsMgrInit(mStack->entity(), sipsubstest::recordAppEvt, "reg", parm), sipRtn_OK);
    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Standby), sipRtn_OK);
  }
  void TearDown() override {
    EXPECT_EQ(sipSubsMgrTerm(), sipRtn_OK);
    UShmHandler::sSetWaitFn(nullptr);
    CallLayerEnv::TearDown();
  }
  // Starts from Init, so a failed read cannot pass for the Standby or Active a test expects.
  SipHaStatus status() {
    SipHaStatus s = sipHaStatus_Init;
    EXPECT_EQ(sipGetHaStatus(mStack->entity(), kClust, &s), sipRtn_OK);
    return s;
  }

  qtest::ShmGuard mSubsGuard{qtest::sysvTestKey()};
};

TEST_F(SipHaCallTest, AFailingSubscriptionLoadStopsAfterTheCallsAndTheNextSwitchLoadsThemAgain) {
  uint32_t used = 0;
  sipha::getUsed(&used);
  EXPECT_EQ(used, SIP_HA_USED_CALL | SIP_HA_USED_SUBS);
  SipSubsEntity *e = SipSubsEntity::sInstance;
  const uint8_t own = e->mClustInfo[0].mId;
  ASSERT_EQ(own, kClust);
  // Only the subscription manager's own record is changed, so the call load before it still
  // succeeds and the failure falls between the two.
  e->mClustInfo[0].mId = 200;  // the cluster is no longer the subscription manager's
  {
    qtest::LogCapture log;
    EXPECT_EQ(sipHaSetActive(kClust), sipRtn_InternalErr);
    const std::string t = log.text();
    const size_t call = t.find("<sipHaSetActive> : [CALL] DATA LOADED");
    const size_t subs = t.find("<sipHaSetActive> : [SUBS] Load Data Fail. err(19:");
    ASSERT_NE(call, std::string::npos);
    ASSERT_NE(subs, std::string::npos);
    EXPECT_LT(call, subs);
    EXPECT_EQ(t.find("[DIALOG]"), std::string::npos);
    EXPECT_EQ(t.find("SYNC COMPLETED"), std::string::npos);
    // The role must stay Standby: a cluster already Active would make the next sipHaSetActive
    // return without loading anything.
    EXPECT_EQ(status(), sipHaStatus_Standby);
  }
  e->mClustInfo[0].mId = own;
  qtest::LogCapture log;
  EXPECT_EQ(sipHaSetActive(kClust), sipRtn_OK);
  const std::string t = log.text();
  // Each search starts where the previous line was found, so a step logged out of order is missed
  // and fails. Finding the call load here again shows that the first attempt's load was not
  // reused.
  size_t at = 0;
  for (const char *line : {"[CALL] DATA LOADED", "[SUBS] DATA LOADED", "[DIALOG] DATA LOADED",
                           "[DIALOG] SYNC COMPLETED", "[CALL] SYNC COMPLETED",
                           "[SUBS] SYNC COMPLETED", "end to change"}) {
    SCOPED_TRACE(line);
    const size_t next = t.find(line, at);
    ASSERT_NE(next, std::string::npos);
    at = next;
  }
  EXPECT_EQ(status(), sipHaStatus_Active);
}

}  // namespace
