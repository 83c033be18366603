// BCSM ids, charging identifiers, their text forms and the accessors of a BCSM event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Bk/BkClock.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Checks how BCSM ids, charging identifiers and table ids are built and read back, and how the
// event accessors choose what to return. Ids take in the time, so the fixture swaps the clock for
// fixedTimeOfDay, which hands out gSec and gUsec; a test may change these globals, and the next
// SetUp puts them back. The id tests mostly compare whole values, so a field that moves by one bit
// shows up. The accessor test reuses one event throughout and reads the log at the end.
int64_t gSec = 0x65a1b2c3;
int64_t gUsec = 123456;
int fixedTimeOfDay(timeval *tv) {
  tv->tv_sec = gSec;
  tv->tv_usec = gUsec;
  return 0;
}

class BcmIdTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    // The globals are reset before the source is installed, so no reading through it sees a time
    // left by an earlier test.
    qtest::LogFixture::SetUp();
    gSec = 0x65a1b2c3;
    gUsec = 123456;
    BkClockSource src = {fixedTimeOfDay, nullptr};
    bkClockSetSource(&src);
  }
  void TearDown() override {
    bkClockSetSource(nullptr);
    qtest::LogFixture::TearDown();
  }
};

TEST_F(BcmIdTest, IdsAreLaidOutAsTheSystemReadsThem) {
  qtest::LogCapture log(ulog::DEB3);
  BcmBcsmId id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 3, 1, 42);
  // Below bit 63 come 3 bits of type, 3 of instance, 8 of cluster, 17 of seconds and 32 of uid.
  // Type 1, instance 1, cluster 3 and 0x65a1b2c3 & 0x1FFFF = 0x1b2c3 make the high word
  // 0x1207b2c3; uid 42 is the low word 0x2a.
  EXPECT_EQ(id, 0x1207b2c30000002aull);
  EXPECT_STREQ(STR_BcmBcsmId(id),
               "0x1207b2c30000002a(1299203568108044330, clustId:3 isntId:1 "
               "bcsmType:BCSM_TYPE_reg uid:42)");
  EXPECT_EQ(bcmUtilGetClustId(id), 3);
  EXPECT_EQ(bcmUtilGetInstId(id), 1);
  EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_reg);
  EXPECT_EQ(bcmUtilGetUId(id), 42);
  gSec = 0x1FFFF;  // all 17 time bits
  EXPECT_EQ(bcmUtilMakeBcmBcsmId(BCSM_TYPE_restored, 255, 7, -1), 0x6fffffffffffffffull);
  // Instance 9 does not fit in three bits, so 9 & 7 = 1 is stored, while the log line shows the 9
  // that was passed.
  id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, 9, 5);
  EXPECT_EQ(bcmUtilGetInstId(id), 1);
  EXPECT_TRUE(
      log.has("<bcmUtilMakeBcmBcsmId> : BCSM_TYPE_call clustID(1) instID(9) uid(5) created"));
  EXPECT_EQ(bcmUtilGetUId(0x6fffffffffffffffull), -1);
}

TEST_F(BcmIdTest, TypeSevenAndBitSixtyThree) {
  BcmBcsmId seven = 0x7000000000000001ull;
  EXPECT_EQ(bcmUtilGetBcsmType(seven), BCSM_TYPE_max);
  EXPECT_NE(std::string(STR_BcmBcsmId(seven)).find("bcsmType:unknown B_bcsmType uid:1)"),
            std::string::npos);
  BcmBcsmId top = 0x8000000000000000ull | 0x0e00000000000000ull | 0x1234;
  EXPECT_EQ(bcmUtilGetBcsmType(top), BCSM_TYPE_call);  // bit 63 is not part of the type
  // Only bits 57 to 59 are replaced: instance 7 becomes 2, the top byte's 0x0e turns into 0x04,
  // and bit 63 survives.
  EXPECT_EQ(bcmUtilChgInstId(top, 2), 0x8000000000000000ull | 0x0400000000000000ull | 0x1234);
  // 0x0B is cut to its low three bits, 3, so the top byte goes from 0x12 to 0x16 and does not
  // spill into the type.
  EXPECT_EQ(bcmUtilChgInstId(0x1207b2c30000002aull, 0x0B), 0x1607b2c30000002aull);
}

TEST_F(BcmIdTest, ContextHeaderText) {
  BcsmCtx_ ctx = {0x1207b2c30000002aull, BCSM_DIR_terminate, BCSM_PIC_T_Alerting, 0x1f};
  EXPECT_STREQ(STR_BcsmCtx(&ctx),
               "mCtxId:0x1207b2c30000002a(1299203568108044330, clustId:3 isntId:1 "
               "bcsmType:BCSM_TYPE_reg uid:42) mBcsmDir:BCSM_DIR_terminate "
               "mBcsmPic:BCSM_PIC_T_Alerting mTimerId:0x1f");
  ctx.mBcsmDir = static_cast<B_bcsmDir>(5);
  ctx.mBcsmPic = BCSM_PIC_max;
  std::string t = STR_BcsmCtx(&ctx);
  EXPECT_NE(t.find("mBcsmDir:unknown B_bcsmDir mBcsmPic:unknown B_bcsmPic"), std::string::npos);
  EXPECT_STREQ(STR_BcsmCtx(nullptr), "");
}

TEST_F(BcmIdTest, ChargingIdentifiers) {
  DidUror u;
  u.mSysType = SysType_scscf;
  u.mMyIpcID.ipcid_s = {0, 0x21, 0x05, 0};
  CscfICID a, b;
  ASSERT_EQ(bcmUtilGenerateICID(a, 0x1207b2c30000002aull), uTrue);
  // The middle part is the BCSM id followed by gUsec, 123456 = 0x1e240; the last four digits are
  // the call sequence.
  EXPECT_STREQ(a, "0300052100_1207b2c30000002a0001e240_0000");
  ASSERT_EQ(bcmUtilGenerateICID(b, 0x1207b2c30000002aull), uTrue);
  EXPECT_STREQ(b, "0300052100_1207b2c30000002a0001e240_0001");  // same microsecond: differ
  // These 65,534 calls use up sequence values 0002 to ffff, so the next one wraps to 0000.
  for (int i = 2; i < 65536; i++) bcmUtilGenerateICID(b, 1);
  ASSERT_EQ(bcmUtilGenerateICID(b, 0x1207b2c30000002aull), uTrue);
  EXPECT_STREQ(b, a);  // the 65,537th repeats the first's sequence digits
}

TEST_F(BcmIdTest, EventAccessorsGoByClassThenKind) {
  BcmEvtInfo_ info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  BcsmEvent_ e;
  memset(static_cast<void *>(&e), 0, sizeof(e));
  e.mEvtInfo = &info;
  // A call event carrying a transaction's information.
  e.mEvtId = 0x8ull << 32 | 4;
  info.mChosen = bcmEvtInfo_SipTr_Chosen;
  info.u.mSipTr.mTrsId = 77;
  info.u.mSipTr.mMsgId = 99;
  info.u.mSipTr.mMethod = sipMethod_INVITE;
  qtest::LogCapture log(ulog::MIN | ulog::DEB1 | ulog::DEB2);
  EXPECT_EQ(bcmUtilGetMethod(&e), sipMethod_INVITE);
  EXPECT_EQ(bcmUtilGetMsgId(&e), 99u);
  EXPECT_EQ(bcmUtilGetCallId(&e), 0u);
  // The class is checked first: mTrsId holds 77 here, but a class 8 event still yields 0.
  EXPECT_EQ(bcmUtilGetTrsId(&e), 0u);  // not a transaction event
  // A registration event: no call id.
  e.mEvtId = 0x2ull << 32 | 1;
  info.mChosen = bcmEvtInfo_SipReg_Chosen;
  EXPECT_EQ(bcmUtilGetCallId(&e), 0u);
  EXPECT_EQ(bcmUtilGetMethod(&e), sipMethod_EXTENSION);
  // A call event with its own information.
  e.mEvtId = 0x8ull << 32 | 1;
  info.mChosen = bcmEvtInfo_SipCall_Chosen;
  info.u.mSipCall.mCallId = 0xabc;
  EXPECT_EQ(bcmUtilGetCallId(&e), 0xabcu);
  // A transaction event.
  e.mEvtId = 0x1ull << 32 | 5;
  info.mChosen = bcmEvtInfo_SipTr_Chosen;
  // Set again so that the result does not depend on what the write to mSipCall did to the other
  // member of u.
  info.u.mSipTr.mTrsId = 77;
  EXPECT_EQ(bcmUtilGetTrsId(&e), 77u);
  // Not SIP at all, and a wrong kind.
  e.mEvtId = 0x10ull << 32 | 0x2950e2e;
  EXPECT_EQ(bcmUtilGetMsgId(&e), 0u);
  e.mEvtId = 0x4ull << 32 | 1;
  // Class 4 passes the SIP check, so it is the kind 5 that makes the accessor return 0.
  info.mChosen = 5;
  EXPECT_EQ(bcmUtilGetMsgId(&e), 0u);
  // Null event and null information.
  EXPECT_EQ(bcmUtilGetMsgId(nullptr), 0u);
  e.mEvtInfo = nullptr;
  EXPECT_EQ(bcmUtilGetMethod(&e), sipMethod_EXTENSION);
  EXPECT_TRUE(log.has("<bcmUtilGetTrsId> : this event(800000004) is not TR_EVT"));
  EXPECT_TRUE(log.has("<bcmUtilGetCallId> : this event(200000001) is not CALL_EVT"));
  EXPECT_TRUE(log.has("<bcmUtilGetMethod> : this event(200000001) is not CALL_EVT"));
  EXPECT_TRUE(log.has("<bcmUtilGetMsgId> : this event(1002950e2e) is not SIP_EVT"));
  EXPECT_TRUE(log.has("<bcmUtilGetMsgId> : EvtInfo->mChosen(5) !=SipType_chosen"));
  EXPECT_TRUE(log.has("pEvt is NULL"));
  EXPECT_TRUE(log.has("pInfo is NULL"));
  EXPECT_TRUE(log.has("<bcmUtilGetMethod> end"));
}

TEST(DidUrorTest, TableIdsAndTheOneInstance) {
  EXPECT_EQ(DidUror::sInstance, nullptr);
  {
    DidUror u;
    EXPECT_EQ(DidUror::sInstance, &u);
    u.mBlkID = 5;
    // The sequence is process-wide: other tests of this binary may have drawn ids before.
    uint32_t first = u.mAssignTblID();
    // The block id 5 is the top byte, 0xff the next, and the sequence fills the low 16 bits.
    EXPECT_EQ(first & 0xFFFF0000u, 0x05ff0000u);
    EXPECT_EQ(u.mAssignTblID(), first + 1);
  }
  EXPECT_EQ(DidUror::sInstance, nullptr);
}

}  // namespace
