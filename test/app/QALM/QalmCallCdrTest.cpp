// Charging records of a call at the charging block's stand-in: the ATTEMPT record to our own
// instance, later ones where the previous one went, a refused first send retried to any
// instance and followed there by the next record, a record dropped when no instance takes it,
// and the fields the call fills (the body cleared first).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmUtil.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "sim/vara/SimVara.h"
#include "support/LogCapture.h"

namespace {

constexpr xBlockID kCdrVara = 12;

class QalmCallCdrTest : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA");
    env("B_VARA", "12 7600 3");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 5 7 2 3 9 8 12");
    ipcUtilConfigResetForTest();
    ready();
    if (HasFatalFailure()) return;
    uror = std::make_unique<DidUror>();
    uror->mMyIpcID =
        scfgMakeIpcID(ipcentitytest::kHost, ipcentitytest::kQalm, ipcentitytest::kInst);
    uror->mInstID = ipcentitytest::kInst;
    uror->mSystemID = 0x1234;
    memset(static_cast<void *>(&var), 0, sizeof(var));
    var.mMyIpcAddr = IpcAddrID(me().value);
    var.mVARA = kCdrVara;
    g_QalmVar = &var;
    ctx = std::make_unique<BcmSCallCTX>();
    memset(static_cast<void *>(ctx.get()), 0, sizeof(BcmSCallCTX));
    ctx->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 1, ipcentitytest::kInst, 7);
    ctx->mBcsm.mBcsmDir = BCSM_DIR_terminate;
    // Admitted: its attempt time set, as its ATTEMPT record is written.
    ctx->mCallTime.time[sipCallTimeId_Attempt] = {1000, 1};
  }
  void TearDown() override {
    g_QalmVar = nullptr;
    uror.reset();
    vara.detach();
    IpcEntityEnv::TearDown();
  }
  // The record sent now, as the stand-in took it.
  const SimVara::Record *send(B_CallTicketType t) {
    const size_t n = vara.mRecords.size();
    qalmCallSendCDR(ctx.get(), t, 0);
    if (!until([&] { return vara.mRecords.size() > n; }, 1000)) return nullptr;
    return &vara.mRecords[n];
  }

  SimVara vara;
  std::unique_ptr<DidUror> uror;
  QalmVar var;
  std::unique_ptr<BcmSCallCTX> ctx;
};

TEST_F(QalmCallCdrTest, AttemptToOwnInstanceLaterRecordsFollowIt) {
  ASSERT_TRUE(vara.attach(&peer));
  // Where an earlier call's records went does not matter to the ATTEMPT record.
  ctx->mVARAInstId = 1;
  ctx->mRdmInstId = 2;
  const SimVara::Record *a = send(CallTicketType_ATTEMPT);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ticket(), CallTicketType_ATTEMPT);
  EXPECT_EQ(a->inst(), ipcentitytest::kInst);
  EXPECT_EQ(a->host(), IPC_HOST_LOCAL);
  EXPECT_EQ(IpcPhysicalID(a->mDest.value).u.mRdmID, IPC_RDM_NOT_SPEC);
  EXPECT_EQ(a->mSrc.u.mBlkID, ipcentitytest::kQalm);
  EXPECT_EQ(a->mSrc.u.mInstID, ipcentitytest::kInst);
  EXPECT_EQ(a->ctxId(), ctx->mBcsm.mCtxId);
  EXPECT_EQ(ctx->mVARAInstId, ipcentitytest::kInst);
  const uint32_t rdm = ctx->mRdmInstId;
  EXPECT_LT(rdm, IPC_RDM_NOT_SPEC);
  const uint32_t seq = a->mSeqNum;

  const SimVara::Record *s = send(CallTicketType_START);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->inst(), ipcentitytest::kInst);
  EXPECT_EQ(s->host(), ipcentitytest::kHost);
  EXPECT_EQ(IpcPhysicalID(s->mDest.value).u.mRdmID, rdm);
  EXPECT_EQ(s->mVia.value, peer.rdmID(rdm).value);
  EXPECT_EQ(s->mSeqNum, seq + 1);
  EXPECT_EQ(s->mUserParm, 0u);
}

// A call the overload control refused has no attempt time and wrote no ATTEMPT: no record of
// any other kind closes one for it; its ATTEMPT, once admitted, is written.
TEST_F(QalmCallCdrTest, NoRecordClosesAnAttemptNeverWritten) {
  ASSERT_TRUE(vara.attach(&peer));
  ctx->mCallTime.time[sipCallTimeId_Attempt] = {0, 0};
  for (B_CallTicketType t :
       {CallTicketType_CANCEL, CallTicketType_STOP, CallTicketType_START, CallTicketType_INTERIM})
    qalmCallSendCDR(ctx.get(), t, 0);
  const SimVara::Record *a = send(CallTicketType_ATTEMPT);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ticket(), CallTicketType_ATTEMPT);
  run(100);
  EXPECT_EQ(vara.mRecords.size(), 1u);
}

TEST_F(QalmCallCdrTest, RefusedFirstSendRetriesToAnyInstanceAndTheNextFollows) {
  ASSERT_TRUE(vara.attach(&peer, {0, 1}));  // our own instance number is not live
  const SimVara::Record *a = nullptr;
  {
    qtest::LogCapture log;
    qalmCallSendCDR(ctx.get(), CallTicketType_ATTEMPT, 0);
    EXPECT_TRUE(log.has("Try to NOT_SPECIFIED INSTANCE ID"));
  }
  ASSERT_TRUE(until([&] { return vara.mRecords.size() == 1; }));
  a = &vara.mRecords[0];
  EXPECT_LT(a->inst(), 2u);  // messaging chose a live one
  EXPECT_EQ(a->host(), IPC_HOST_LOCAL);
  EXPECT_EQ(ctx->mVARAInstId, IPC_INST_NOT_SPEC);
  const uint32_t rdm = ctx->mRdmInstId;
  const SimVara::Record *c = send(CallTicketType_CANCEL);
  ASSERT_NE(c, nullptr);
  EXPECT_LT(c->inst(), 2u);
  EXPECT_EQ(ctx->mVARAInstId, IPC_INST_NOT_SPEC);
  EXPECT_EQ(IpcPhysicalID(c->mDest.value).u.mRdmID, rdm);
}

TEST_F(QalmCallCdrTest, NoInstanceTakesItTheRecordIsDroppedAndTheCallUnchanged) {
  ASSERT_TRUE(vara.attach(&peer));
  ASSERT_TRUE(vara.refuseAll());
  ctx->mVARAInstId = 1;
  ctx->mRdmInstId = 2;
  {
    qtest::LogCapture log;
    qalmCallSendCDR(ctx.get(), CallTicketType_STOP, 0);
    EXPECT_EQ(log.count("FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848)"), 2u);
  }
  run(100);
  EXPECT_TRUE(vara.mRecords.empty());
  EXPECT_EQ(ctx->mVARAInstId, 1u);
  EXPECT_EQ(ctx->mRdmInstId, 2u);
  qtest::LogCapture log;
  qalmCallSendCDR(nullptr, CallTicketType_STOP, 0);
  EXPECT_TRUE(log.has("pCallCtx is NULL"));
}

TEST_F(QalmCallCdrTest, FieldsOfTheCallOnAClearedBody) {
  ASSERT_TRUE(vara.attach(&peer));
  // Earlier messages' bytes in the shared buffer must not reach the record.
  memset(uror->mIpcMsg.mBody, 0xAB, sizeof(CSCF_ChargingInfo_NF));
  ctx->mTpInfo.mRemoteAddr.mPort = 5060;
  ctx->mIFCSet.mLegCnt = 5;
  for (int i = 0; i < 5; i++)
    snprintf(ctx->mIFCSet.mLegs[i].mAsSipUri, sizeof(ctx->mIFCSet.mLegs[i].mAsSipUri),
             "sip:as%d.home.net", i);
  snprintf(ctx->mIFCSet.mLegs[0].mServiceInfo, 128, "%s", "svc-a");
  snprintf(ctx->mIFCSet.mLegs[0].mCalledURI, 128, "%s", "sip:bob@home.net");
  snprintf(ctx->mICID, sizeof(ctx->mICID), "%s", "icid-1");
  snprintf(ctx->mChrgAddr.mPriChrgCollFnc, 128, "%s", "ccf1.home.net");
  snprintf(ctx->mOgtAddr.mIP, sizeof(ctx->mOgtAddr.mIP), "%s", "192.0.2.9");  // no port
  ctx->mRelCauseInd.mType = causeType_sipStatusCode;
  ctx->mRelCauseInd.mSipStatusCode = SC_486_Busy_Here;
  ctx->mRelCauseInd.mLoc1 = causeLoc1_cdUser;
  ctx->mTrcJobs.callKey = 99;
  const SimVara::Record *r = send(CallTicketType_STOP);
  ASSERT_NE(r, nullptr);
  const CSCF_ChargingInfo_NF &b = r->mBody;
  EXPECT_EQ(b.mVClustId, 1);
  EXPECT_EQ(b.mSystemId, 0x1234);
  EXPECT_EQ(b.mInstId, ipcentitytest::kInst);
  EXPECT_EQ(b.mCdrLoc, cdrLoc_S_CSCF);
  EXPECT_EQ(b.mCallLogType, CallLogType_Sub_Call);
  EXPECT_EQ(b.mCallDir, BCSM_DIR_terminate);
  EXPECT_EQ(b.mUEType, UEType_RuQT);
  EXPECT_EQ(b.mIncomingEntIP.mPort, 5060);
  const SipAddress zero{};
  EXPECT_EQ(memcmp(&b.mOutgoingEntIP, &zero, sizeof(zero)), 0);
  EXPECT_EQ(b.mAsInfoNum, 4u);
  EXPECT_STREQ(b.mAsInfo[3].mAsURI, "sip:as3.home.net");
  EXPECT_STREQ(b.mAsInfo[0].mASServiceInfo, "svc-a");
  EXPECT_EQ(b.mAsInfo[0].mAsCalledURINum, 1u);
  EXPECT_STREQ(b.mAsInfo[0].mAsCalledURI[0], "sip:bob@home.net");
  EXPECT_STREQ(b.mCvInfo.mICID, "icid-1");
  EXPECT_STREQ(b.mCvInfo.mGCID, "");
  EXPECT_STREQ(b.mChrgFnInfo.mActCCF, "ccf1.home.net");
  EXPECT_STREQ(b.mChrgFnInfo.mStdECF, "");
  EXPECT_EQ(b.mCauseType, causeType_sipStatusCode);
  EXPECT_EQ(b.mSipStatusCode, SC_486_Busy_Here);
  EXPECT_EQ(b.mDisconnectReason, bcmUtilGetDisconRsn(causeLoc1_cdUser));
  EXPECT_EQ(b.mTrcJob.callKey, 99u);
  const ServerCapInfo noCaps{};
  EXPECT_EQ(memcmp(&b.mScInfo, &noCaps, sizeof(noCaps)), 0);
  EXPECT_EQ(b.mTrsTime[0].tv_sec, 0);
  EXPECT_STREQ(b.mSIPMethod, "");

  // With a port the outgoing address is reported.
  ctx->mOgtAddr.mPort = 5070;
  ctx->mOgtAddr.mIPVer = ipVer_v4;
  const SimVara::Record *r2 = send(CallTicketType_STOP);
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->mBody.mOutgoingEntIP.mPort, 5070);
}

}  // namespace
