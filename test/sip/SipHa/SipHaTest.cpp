// The switch-over of one cluster on the relay-mode stack with the dialog layer and the
// subscription manager: standby keeps every subscription with its timers stopped, active takes
// over what the "mate" left (one NeedSync each, timers of this process), and the order of the
// managers' steps with the first failure stopping a switch to active but not one to standby.
#include <gtest/gtest.h>

#include <string>

#include "SipSubsFlowEnv.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipHa/SipHaApi.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "support/LogCapture.h"

namespace {

using sipsubstest::gAppEvts;

constexpr uint8_t kSipHaTestClust = sipdlgtest::kClust;
constexpr uint32_t kForeignTm = 0x7777;

class SipHaTest : public sipsubstest::SubsFlowEnv {
 protected:
  SipHaStatus status() {
    SipHaStatus s = sipHaStatus_Init;
    EXPECT_EQ(sipGetHaStatus(mStack->entity(), kSipHaTestClust, &s), sipRtn_OK);
    return s;
  }
};

TEST_F(SipHaTest, StandbyKeepsSubscriptionsAndActiveTakesThemOver) {
  SipSubsCtx *kept = nullptr, *left = nullptr;
  subscribed("ha-kept", &kept);
  subscribed("ha-left", &left);
  ASSERT_TRUE(kept && left);
  const SipSubsId keptId = kept->subsId, leftId = left->subsId;
  ASSERT_NE(kept->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
  uint32_t used = 0;
  sipha::getUsed(&used);
  EXPECT_EQ(used, SIP_HA_USED_SUBS);
  EXPECT_EQ(sipha::getSipEntity(), mStack->entity());

  ASSERT_EQ(sipHaSetStandby(kSipHaTestClust), sipRtn_OK);
  EXPECT_EQ(status(), sipHaStatus_Standby);
  EXPECT_EQ(held(), 2u);
  for (uint32_t t : kept->timer.tmVal) EXPECT_EQ(t, 0u);
  EXPECT_EQ(sipHaSetStandby(kSipHaTestClust), sipRtn_OK);  // already: nothing

  // The mate ran the subscriptions meanwhile: its timer ids, one now unsubscribing.
  for (uint32_t &t : kept->timer.tmVal) t = kForeignTm;
  sipSubsSetState(left, sipSubsState_Unsubscribing);
  const size_t mark = gAppEvts.size();
  {
    qtest::LogCapture log;
    ASSERT_EQ(sipHaSetActive(kSipHaTestClust), sipRtn_OK);
    // Loads, then the dialogs' resynchronisation, then the subscriptions'.
    const std::string t = log.text();
    size_t at = 0;
    for (const char *line :
         {"<sipHaSetActive> begin \n", "<sipHaSetActive> : [SUBS] DATA LOADED",
          "<sipHaSetActive> : [DIALOG] DATA LOADED", "<sipHaSetActive> : [DIALOG] SYNC COMPLETED",
          "<sipHaSetActive> : [SUBS] SYNC COMPLETED", "<sipHaSetActive> : Cluster(1) end to change",
          "<sipHaSetActive> end \n"}) {
      SCOPED_TRACE(line);
      const size_t next = t.find(line, at);
      ASSERT_NE(next, std::string::npos);
      at = next;
    }
    EXPECT_FALSE(log.has("[REG]") || log.has("[CALL]"));
  }
  EXPECT_EQ(status(), sipHaStatus_Active);
  ASSERT_EQ(gAppEvts.size(), mark + 1);
  EXPECT_EQ(gAppEvts.back().mSubsId, keptId);
  EXPECT_EQ(gAppEvts.back().mEvt.evtId, sipSubsEvtId_NeedSync);
  ASSERT_NE(ctx(keptId), nullptr);
  EXPECT_EQ(ctx(leftId), nullptr);
  const uint32_t tm = kept->timer.tmVal[sipSubsTimerId_Refresh_await];
  EXPECT_NE(tm, 0u);
  EXPECT_NE(tm, kForeignTm);

  // Already active: no manager is called.
  EXPECT_EQ(sipHaSetActive(kSipHaTestClust), sipRtn_OK);
  EXPECT_EQ(gAppEvts.size(), mark + 1);
  EXPECT_EQ(kept->timer.tmVal[sipSubsTimerId_Refresh_await], tm);

  // A cluster the stack does not know: its status read fails, nothing is done.
  qtest::LogCapture log;
  EXPECT_EQ(sipHaSetActive(99), sipRtn_NotExist);
  EXPECT_EQ(sipHaSetStandby(99), sipRtn_NotExist);
  EXPECT_EQ(kept->timer.tmVal[sipSubsTimerId_Refresh_await], tm);
  EXPECT_EQ(log.count("GetHaStatus with cluster(99) fail. err("), 2u);
}

TEST_F(SipHaTest, TheFirstFailingStepStopsActiveButNotStandby) {
  SipSubsCtx *c = nullptr;
  subscribed("ha-order", &c);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kSipHaTestClust, sipHaStatus_Standby), sipRtn_OK);
  sipSubsSetState(c, sipSubsState_Unsubscribing);  // a load would remove it
  const SipSubsId id = c->subsId;

  // Registrar core and call manager made but without their stores: each step of theirs fails.
  SipRegEntity reg;
  reg.mSipEntity = mStack->entity();
  {
    SipCallEntity call;
    uint32_t used = 0;
    sipha::getUsed(&used);
    EXPECT_EQ(used, SIP_HA_USED_REG | SIP_HA_USED_CALL | SIP_HA_USED_SUBS);
    qtest::LogCapture log;
    EXPECT_EQ(sipHaSetActive(kSipHaTestClust), sipRtn_InternalErr);
    EXPECT_TRUE(log.has("<sipHaSetActive> : [REG] Load Data Fail. err(19:"));
    EXPECT_FALSE(log.has("[CALL]") || log.has("[SUBS]") || log.has("[DIALOG]"));
    EXPECT_EQ(status(), sipHaStatus_Standby);
    EXPECT_NE(ctx(id), nullptr);  // the subscription load never ran
  }
  {
    // Standby runs every step whatever the others gave, then records the role.
    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kSipHaTestClust, sipHaStatus_Active), sipRtn_OK);
    SipCallEntity call;
    c->timer.tmVal[sipSubsTimerId_Term_await] = 0;
    ASSERT_EQ(sipSubsTimer(id, sipSubsTimerId_Term_await), sipRtn_OK);
    qtest::LogCapture log;
    EXPECT_EQ(sipHaSetStandby(kSipHaTestClust), sipRtn_OK);
    const std::string t = log.text();
    const size_t r = t.find("[REG] Clear Data fail"), k = t.find("[CALL] Clear Data fail"),
                 d = t.find("[DIALOG] Cleared Data OK");
    ASSERT_NE(r, std::string::npos);
    ASSERT_NE(k, std::string::npos);
    ASSERT_NE(d, std::string::npos);
    EXPECT_LT(r, k);
    EXPECT_LT(k, d);
    EXPECT_EQ(t.find("[SUBS] Clear Data fail"), std::string::npos);
    EXPECT_EQ(status(), sipHaStatus_Standby);
    for (uint32_t tm : c->timer.tmVal) EXPECT_EQ(tm, 0u);  // the subscriptions' clear ran
    EXPECT_NE(ctx(id), nullptr);
  }
  // With the subscription manager alone the same cluster goes active.
  EXPECT_EQ(sipHaSetActive(kSipHaTestClust),
            sipRtn_InternalErr);  // the registrar core is still there
  SipRegEntity::sInstance = nullptr;
  EXPECT_EQ(sipHaSetActive(kSipHaTestClust), sipRtn_OK);
  EXPECT_EQ(ctx(id), nullptr);
  EXPECT_EQ(status(), sipHaStatus_Active);
}

}  // namespace
