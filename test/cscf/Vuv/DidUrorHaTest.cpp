// Status changes of the block's virtual clusters: the reload on every change to active, the
// application's two switch callbacks, the stored state and the OPTIONS exchanges of a cluster
// that goes to standby.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

// Drives bcmHaEventHandler with hand-made events and checks its effects on the main object, the
// application callbacks and the OPTIONS exchanges. The two callbacks go through record, which
// stores the event's cluster and state in gCalled together with the number of exchanges alive at
// that moment, so a test can judge the order of steps after the handler has returned. A reload is
// seen through mDSCP, which is filled from the system parameter segment. The fixture must have its
// main object in place before optAlive is used, because that goes through DidUror::sInstance.
struct Called {
  std::string which;
  xVClustID vc;
  HaStatus cur;
  int optOfClust1, optOfClust2;  // exchanges alive when the callback ran
};
std::vector<Called> gCalled;

int optAlive(uint8_t vc) {
  int n = 0;
  BcmOptMgr *m = DidUror::sInstance->mOptMgr;
  for (uint32_t i = 0; i < m->mMaxEleNum; i++)
    n += m->mArray[i]->mIsUsed == uTrue && bcmUtilGetClustId(m->mArray[i]->mObj.mBcsm.mCtxId) == vc;
  return n;
}
void record(const char *which, HaEventStatus *s) {
  gCalled.push_back({which, s->mVClustID, s->mCurStatus, optAlive(1), optAlive(2)});
}
void toActive(HaEventStatus *s) { record("Sby2Act", s); }
void toStandby(HaEventStatus *s) { record("Act2Sby", s); }

class DidUrorHa : public ::testing::Test {
 protected:
  void SetUp() override {
    gCalled.clear();
    ASSERT_TRUE(para.create(guard.key(), {1}));
    para.complete();
    gSysParaShm = para.holder();
    // 46 moved up two bits is 184 = 0xb8, the mDSCP value that tells the tests a reload took
    // place.
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_dscpQosClass, "46"));
    BcmCBList cb{};
    cb.mHaSby2ActFn = toActive;
    cb.mHaAct2SbyFn = toStandby;
    bcm = std::make_unique<DidUror>("QALM", 0, &cb);
    bcm->mClustNum = 2;
    bcm->mClustInfo[0].mVClustID = 1;
    bcm->mClustInfo[1].mVClustID = 2;
    bcm->mOptMgr = bcmOptMgrCreate(nullptr);
    ASSERT_NE(bcm->mOptMgr, nullptr);
  }
  void TearDown() override {
    // The manager is reached through bcm, so it has to go before bcm is reset.
    delete bcm->mOptMgr;
    bcm.reset();
    gSysParaShm = nullptr;
    para.close();
  }
  static HaEvent status(xVClustID vc, HaStatus from, HaStatus to) {
    HaEvent e;
    // Clears the whole event, so a field the handler reads beyond the three set here is zero.
    memset(static_cast<void *>(&e), 0, sizeof(e));
    e.mType = haEventType_HA_STATUS_CHANGED;
    e.u.mStatus.mVClustID = vc;
    e.u.mStatus.mOldStatus = from;
    e.u.mStatus.mCurStatus = to;
    return e;
  }

  qtest::ShmGuard guard{qtest::sysvTestKey()};
  SimSysParaWriter para;
  std::unique_ptr<DidUror> bcm;
};

TEST_F(DidUrorHa, TheEventsTwoStatesDecide) {
  struct Case {
    HaStatus from, to;
    HaStatus stored;  // before
    bool reload;
    const char *call;  // "" none
    HaStatus after;
  };
  const HaStatus U = haStatus_UNKNOWN, A = haStatus_ACTIVE, S = haStatus_STANDBY,
                 AA = haStatus_ACT_ALONE, SA = haStatus_SBY_ALONE;
  // Any change to A or AA reloads. Sby2Act needs an old state other than A or AA, Act2Sby one
  // other than S or SA, so U counts as either. The stored state follows only when a callback is
  // due: A to AA reloads but leaves S stored.
  const Case cases[] = {
      {S, A, S, true, "Sby2Act", A},  {U, AA, U, true, "Sby2Act", AA},
      {SA, A, S, true, "Sby2Act", A}, {A, AA, S, true, "", S},  // stored state not consulted
      {A, S, A, false, "Act2Sby", S}, {AA, SA, A, false, "Act2Sby", SA},
      {U, S, A, false, "Act2Sby", S}, {U, U, A, false, "Act2Sby", U},
      {S, SA, A, false, "", A},       {SA, U, A, false, "", A},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "->" + std::to_string(c.to));
    gCalled.clear();
    // Reset for each case, otherwise the 0xb8 of an earlier reload would pass for a new one.
    bcm->mDSCP = 0;
    bcm->mClustInfo[0].mHaStatus = c.stored;
    HaEvent e = status(1, c.from, c.to);
    qtest::LogCapture log(ulog::MIN | ulog::DEB0);
    bcmHaEventHandler(&e);
    EXPECT_EQ(bcm->mDSCP, c.reload ? 0xb8 : 0);
    EXPECT_EQ(log.has("RELOAD SYSTEM PARAMETER"), c.reload);
    ASSERT_EQ(gCalled.size(), c.call[0] != '\0' ? 1u : 0u);
    if (!gCalled.empty()) {
      EXPECT_EQ(gCalled[0].which, c.call);
      EXPECT_EQ(gCalled[0].vc, 1u);
      EXPECT_EQ(gCalled[0].cur, c.to);
    } else {
      // Refers to the callback only: the A to AA case logs this and still reloads.
      EXPECT_TRUE(log.has("<bcmHaEventHandler> : No Action"));
    }
    EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, c.after);
    EXPECT_EQ(bcm->mClustInfo[1].mHaStatus, U);
  }
}

TEST_F(DidUrorHa, StandbyEndsTheClustersOptionsExchangesBeforeTheApplicationRuns) {
  ASSERT_NE(bcmOptAssignNewCTX(BCSM_DIR_originate, 1), nullptr);
  ASSERT_NE(bcmOptAssignNewCTX(BCSM_DIR_terminate, 1), nullptr);
  // The exchange in cluster 2 is the control: it must survive the standby of cluster 1.
  ASSERT_NE(bcmOptAssignNewCTX(BCSM_DIR_originate, 2), nullptr);
  HaEvent e = status(1, haStatus_ACTIVE, haStatus_STANDBY);
  bcmHaEventHandler(&e);
  ASSERT_EQ(gCalled.size(), 1u);
  // Counted inside the callback, so 0 proves that the exchanges were ended before it and not
  // merely by the time the handler returned.
  EXPECT_EQ(gCalled[0].optOfClust1, 0);
  EXPECT_EQ(gCalled[0].optOfClust2, 1);
  EXPECT_EQ(optAlive(2), 1);
}

TEST_F(DidUrorHa, EventsOfOtherClustersAndTypesChangeNothing) {
  // The change itself would cause a reload and a callback; only the unknown cluster 9 prevents
  // them.
  HaEvent e = status(9, haStatus_STANDBY, haStatus_ACTIVE);
  {
    qtest::LogCapture log(ulog::MIN);
    bcmHaEventHandler(&e);
    EXPECT_TRUE(log.has("<bcmHaEventHandler> : I have no clustInfo(9)")) << log.text();
  }
  e.mType = haEventType_SERVICE;
  {
    qtest::LogCapture log(ulog::MIN | ulog::CRIT);
    bcmHaEventHandler(&e);
    EXPECT_EQ(log.count("<bcmHaEventHandler>"), 1u) << log.text();
  }
  e.mType = haEventType_MONITOR;
  {
    qtest::LogCapture log(ulog::MIN);
    bcmHaEventHandler(&e);
    EXPECT_TRUE(log.has("<bcmHaEventHandler> : Not Implemented Type(")) << log.text();
  }
  // A value outside the named types must pass through without effect as well.
  e.mType = static_cast<HaEventType>(77);
  bcmHaEventHandler(&e);
  // Back to cluster 1 with a change that would act, so that only the event type can hold it back.
  e = status(1, haStatus_STANDBY, haStatus_ACTIVE);
  e.mType = haEventType_MODE_CHANGED;
  bcmHaEventHandler(&e);
  // Checked once for all five events, since nothing was reset between them.
  EXPECT_TRUE(gCalled.empty());
  EXPECT_EQ(bcm->mDSCP, 0);
  EXPECT_EQ(bcm->mClustInfo[0].mHaStatus, haStatus_UNKNOWN);
}

}  // namespace
