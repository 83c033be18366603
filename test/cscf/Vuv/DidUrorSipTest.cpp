// The SIP stack brought up by the main object: relay mode, the managers of the role with their
// parameter records, the transaction timers and UDP size from the provisioned rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/DidUror.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgValEntity.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "support/LogCapture.h"
#include "support/SteppedWorld.h"
#include "support/SysvIpc.h"

namespace {

// Brings up the SIP stack from a main object filled in by hand, without the rest of the process
// start-up. SetUp() creates a system-parameter segment and publishes it through gSysParaShm; the
// tests add rows to it, call mInitSipParm() to build the parameter records and then mInitSip() to
// start the stack and the managers with them. Rows must therefore be written before
// mInitSipParm(). The stack, the managers and the dialog layer are reached through process-wide
// instances, so TearDown() has to end what a test started.
class DidUrorSip : public ::testing::Test {
 protected:
  void SetUp() override {
    qtest::makeSteppedWorld(&world);
    ASSERT_TRUE(para.create(paraGuard.key(), {1}));
    para.complete();
    gSysParaShm = para.holder();
    SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
    bcm = std::make_unique<DidUror>();
    bcm->mWorld = world;
    bcm->mSysType = SysType_scscf;
    bcm->mInstID = 3;
    SipCapaInfo &c = bcm->mCapaInfo;
    c.mInitTpNum = 8;
    c.mInitTrsNum = 16;
    c.mClustNum = 1;
    c.mClustIDs[0] = 1;
    c.mInstID = 3;
    c.mCreateShm = uTrue;
    c.mMaxBindNum = 8;
    c.mRegShmKey = regGuard.key();
    c.mRegTableId[0] = -1;
    c.mMaxCallNum = 8;
    c.mCallShmKey = callGuard.key();
    c.mCallTableId[0] = 31;
    c.mMaxSubsNum = 8;
    c.mSubsShmKey = subsGuard.key();
    c.mSubsTableId[0] = 32;
  }
  // The managers end before the stack, and the stack before the main object that holds its
  // pointer. The stack may never have started, as in the test that calls only mInitSipParm(),
  // hence the null check. gSysParaShm is cleared before its segment closes so that it never points
  // to a closed one, and the world goes last because the main object refers to it.
  void TearDown() override {
    sipSubsMgrTerm();
    sipCallMgrTerm();
    sipRegCoreTerm();
    if (bcm->mSipEntity != nullptr) sipTerm(bcm->mSipEntity);
    bcm.reset();
    gSysParaShm = nullptr;
    para.close();
    qtest::deleteSteppedWorld(&world);
  }
  // Writes one timer row for cluster 1, the cluster set in mCapaInfo. The other fields stay zero.
  // A failed ASSERT here leaves only this helper: the test is marked as failed but runs on.
  void timer(B_TimerType t, B_TimerUnit u, uint32_t v) {
    R_CSCF_TIMER_INFO r;
    memset(&r, 0, sizeof(r));
    r.VCID = 1;
    r.C_TIMER_ID = t;
    r.C_VALUE_TYPE = u;
    r.C_VALUE = v;
    ASSERT_EQ(cscfDHSetTimerInfo(&r), uTrue);
  }

  BkWorld *world = nullptr;
  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  qtest::ShmGuard regGuard{qtest::sysvTestKey()};
  qtest::ShmGuard callGuard{qtest::sysvTestKey()};
  qtest::ShmGuard subsGuard{qtest::sysvTestKey()};
  SimSysParaWriter para;
  std::unique_ptr<DidUror> bcm;
};

TEST_F(DidUrorSip, StackAndManagersComeUpWithTheProvisionedValues) {
  timer(timerType_t1, timerUnit_sec, 1);
  timer(timerType_alerting, timerUnit_sec, 40);
  timer(timerType_noAnswer, timerUnit_sec, 99);
  ASSERT_TRUE(para.setSystemInfo(systemInfoType_sipOverTcp, "YES"));
  ASSERT_TRUE(para.setSystemInfo(systemInfoType_udpMaxSize, "1300"));
  ASSERT_EQ(bcm->mInitSipParm(), uTrue);
  // Capturing starts after mInitSipParm(), so the lines checked below, the timer line included,
  // come from mInitSip() alone.
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(bcm->mInitSip(), uTrue) << log.text();
  ASSERT_NE(bcm->mSipEntity, nullptr);
  SipTrsEntity *trs = bcm->mSipEntity->mTrsEntity;
  // One second in the row becomes 1000 msec, both in the running transaction layer and in the main
  // object's own copy.
  EXPECT_EQ(trs->mTrsCfgTime.mValue[sipTrsTimerT1], 1000u);
  EXPECT_EQ(bcm->mCfgTime.mValue[sipTrsTimerT1], 1000u);
  EXPECT_EQ(trs->mUdpMaxMsgLen, 1300u);
  EXPECT_EQ(trs->mProtocolChg, uTrue);
  // The request checks of the receive path: URI scheme, Max-Forwards and Content-Length.
  const SipMsgValEntity *val = bcm->mSipEntity->mMsgValEntity;
  ASSERT_NE(val, nullptr);
  EXPECT_EQ(val->mURISchemeChecking, uTrue);
  EXPECT_EQ(val->mMaxForwardsChecking, uTrue);
  EXPECT_EQ(val->mContentLengthChecking, uTrue);
  EXPECT_EQ(val->mRequireChecking, uTrue);
  EXPECT_EQ(val->mProxyRequireChecking, uTrue);
  // The stack is told which methods and extensions this role handles itself. The counts are
  // checked along with the names, so an extra entry fails the test too.
  ASSERT_EQ(val->mUasMethodCount, 2u);
  EXPECT_STREQ(val->mUasMethod[0], "REGISTER");
  EXPECT_STREQ(val->mUasMethod[1], "OPTIONS");
  EXPECT_EQ(val->mUasFn, nullptr);  // the application gave none
  ASSERT_EQ(val->mRequireCount, 2u);
  EXPECT_STREQ(val->mRequire[0], "path");
  EXPECT_STREQ(val->mRequire[1], "gruu");
  EXPECT_EQ(val->mPRequireCount, 0u);
  ASSERT_NE(SipRegEntity::sInstance, nullptr);
  ASSERT_NE(SipCallEntity::sInstance, nullptr);
  // The alerting row of 40 seconds sets the no-answer time; the 99 of the noAnswer row is not
  // used.
  EXPECT_EQ(SipCallEntity::sInstance->mCcParm.mNoAnswerTimer, 40u);
  SipSubsParm sp;
  EXPECT_EQ(sipSubsGetSubsParm(&sp), sipRtn_OK);
  EXPECT_EQ(sp.mApplyExpiresOfMsg, uTrue);
  const std::string &t = log.text();
  for (const char *line :
       {"<mInitSip> : sipMakeRelayTp() OK. TpId(", "<mInitSip> : SipCom Library Init OK",
        "<mInitSip> : SipRegCore Library Init OK", "<mInitSip> : SipCallMgr Library Init OK",
        "<mInitSip> : SipSubsMgr Library Init OK", "<mInitSip> : C_UDP_MAX_SIZE(1300) OK",
        "<mUpdateSipTrsTimer> : Timer(TimerT1).... Value(1000 msec)"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  EXPECT_EQ(t.find("sipAdpSetPlugIn"), std::string::npos);  // no select function given
  // The header is known: a second registration changes nothing.
  SipMsgHeaderOpt opt = {uFalse, uTrue, uTrue, uFalse};
  EXPECT_EQ(sipMsgRegHeader("P-Profile-Key", &opt), sipRtn_OK);
}

// Runs the same start-up as another role with no room for subscriptions: the call manager still
// comes up, the registrar and the subscription manager do not. TearDown() then ends managers that
// never started.
TEST_F(DidUrorSip, OtherRolesGetNoRegistrarAndASizeOfZeroChangesNothing) {
  bcm->mSysType = SysType_icscf;
  bcm->mCapaInfo.mMaxSubsNum = 0;
  ASSERT_TRUE(para.setSystemInfo(systemInfoType_sipOverTcp, "yes"));
  ASSERT_TRUE(para.setSystemInfo(systemInfoType_udpMaxSize, "0"));
  ASSERT_EQ(bcm->mInitSipParm(), uTrue);
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(bcm->mInitSip(), uTrue) << log.text();
  EXPECT_EQ(SipRegEntity::sInstance, nullptr);
  EXPECT_NE(SipCallEntity::sInstance, nullptr);
  // TCP is on here, so it is the size of 0 that keeps the switch off. Unlike a reload, which logs
  // the 65536 it falls back to, the start-up prints no size line.
  EXPECT_EQ(bcm->mSipEntity->mTrsEntity->mProtocolChg, uFalse);
  const std::string &t = log.text();
  EXPECT_EQ(t.find("C_UDP_MAX_SIZE"), std::string::npos);
  EXPECT_EQ(t.find("SipRegCore Library Init OK"), std::string::npos);
  EXPECT_EQ(t.find("SipSubsMgr Library Init OK"), std::string::npos);
}

// Temporary GRUUs made with the key everyone has are worth one loud line at start-up, not one
// per reload.
TEST_F(DidUrorSip, TheBuiltInGruuKeyIsReportedOnce) {
  // No key row is written, so the built-in key applies. The second mInitSipParm() call stands for
  // a reload and must add no further line.
  qtest::LogCapture log(ulog::MAJ);
  ASSERT_EQ(bcm->mInitSipParm(), uTrue);
  ASSERT_EQ(bcm->mInitSipParm(), uTrue);
  EXPECT_EQ(log.count("<mInitSipParm> : GRUU_ENCRYPT_KEY not set: temporary GRUUs use the "
                      "built-in key"),
            1u)
      << log.text();
  // The record handed to the registrar carries the built-in key itself, not an empty field.
  EXPECT_STREQ(bcm->mRegParm.mGruuEncryptKey, kSipRegDefaultGruuKey);
}

}  // namespace
