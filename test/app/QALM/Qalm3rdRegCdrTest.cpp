// The charging record of a third-party REGISTER's answer, as the charging block's stand-in
// receives it: the head, the fields of a 200, a 486 and a request, a status without row, the
// trace job only when traced, a zeroed body, the retry to any instance, consecutive sequence
// numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmUtil.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sim/vara/SimVara.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace {

// Has to be the block number that B_VARA gives in SetUp(), since mVARA is set from it and the
// records are sent there.
constexpr xBlockID kVara = 12;

class Qalm3rdRegCdrTest : public ipcentitytest::IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The settings go in before the configuration reset and ready(), so that the IPC side comes up
    // with this block list.
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA PLSM");
    env("B_VARA", "12 7600 3");
    env("B_PLSM", "1 7700 0");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 7 7 2 3 9 8 12 1");
    env("S_VS1", "1 1 3 7 8 1");  // the iFC store's owner and loader share the cluster
    ipcUtilConfigResetForTest();
    ready();
    // The provisioned answer rows, in process memory.
    for (uint32_t c : {1u}) fc.mClustIds[fc.mClustCnt++] = c;
    // The order is fixed: add the tables, lay them out to learn their size, point them at the
    // memory, then initialise them. fcMem consists of 64-bit words, which keeps it aligned, so the
    // size in bytes is rounded up: 17 bytes would give (17 + 7) / 8 = 3 words, that is 24 bytes.
    fc.mAddTables();
    fcMem.assign((fc.mPlaceTables() + 7) / 8, 0);
    fc.mUseArea(reinterpret_cast<char *>(fcMem.data()));
    ASSERT_EQ(fc.mInitTables(), uTrue);
    // row() hands over nothing but the row itself, so the tables have to be reachable through this
    // pointer before the first one is added.
    gFailCodeShm = &fc;
    // Only 200 and 486 get a row. The "no row" case relies on 404 having none.
    row(SC_200_Ok, FC_preemption, CS_NORMAL_RELEASE);
    row(SC_486_Busy_Here, FC_called_busy, CS_USER_BUSY);
    bcm = std::make_unique<DidUror>();
    bcm->mInstID = ipcentitytest::kInst;
    // A record carries only the low 16 bits of this value, 0x5678.
    bcm->mSystemID = 0x12345678;
    qv = QalmVar{};
    qv.mMyIpcAddr = IpcAddrID(me().value);
    qv.mVARA = kVara;
    g_QalmVar = &qv;
    memset(static_cast<void *>(&ctx), 0, sizeof(ctx));
    // The run ends in 5 and its registration in 3, so a record that carried the registration's id
    // would fail the check of mCtxId.
    ctx.mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, ipcentitytest::kInst, 5);
    ctx.mBcsm.mBcsmDir = BCSM_DIR_originate;
    ctx.mRegID = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, ipcentitytest::kInst, 3);
    snprintf(ctx.mPUID, sizeof(ctx.mPUID), "%s", "sip:bob@home1.net");
    snprintf(ctx.mIfcResp.mAsSipUri, sizeof(ctx.mIfcResp.mAsSipUri), "%s", "sip:as1.home1.net");
    snprintf(ctx.mIfcResp.mServiceInfo, sizeof(ctx.mIfcResp.mServiceInfo), "%s", "svc1");
    snprintf(ctx.mOgtAddr.mIP, sizeof(ctx.mOgtAddr.mIP), "%s", "192.0.2.50");
    ctx.mOgtAddr.mIPVer = ipVer_v4;
    ctx.mOgtAddr.mPort = 5070;
    ctx.mTrTime[0] = {1000, 1};
    ctx.mTrTime[1] = {1001, 2};
  }
  // GoogleTest calls this even when SetUp() failed or skipped, so the steps may meet parts that
  // were never opened. haClose() comes before the HaShm is freed, and the global pointers are
  // cleared because what they point to goes away with the fixture.
  void TearDown() override {
    ifcShmResetForTest();
    haClose();
    ha.reset();
    // Closes once for each open still held. A failing close ends the loop too, which would
    // otherwise not stop.
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    for (SipMsgId id : ids) sipMsgDelete(id);
    vara.detach();
    g_QalmVar = nullptr;
    bcm.reset();
    gFailCodeShm = nullptr;
    IpcEntityEnv::TearDown();
  }
  // The iFC store laid out as its owner does, with bob's charging functions.
  void installIfc() {
    // The steps depend on each other: the configuration is complete before scfgOpen(), the host is
    // ACTIVE before haOpen(), and the store exists before an identity is added. The asserts only
    // leave this helper, so the caller has to check for a fatal failure.
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(ipcentitytest::kHost, ipcentitytest::kMyHost));
    ASSERT_TRUE(cfg.addBlock(ipcentitytest::kVeve, "VEVE", 0));
    ASSERT_TRUE(cfg.addBlock(ipcentitytest::kQalm, "QALM", 3));
    ASSERT_TRUE(cfg.addBlock(1, "PLSM", 0));
    ASSERT_TRUE(cfg.addBlkInst(ipcentitytest::kHost, ipcentitytest::kVeve, 0));
    ASSERT_TRUE(cfg.addBlkInst(ipcentitytest::kHost, 1, 0));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", 0x3001));
    ASSERT_TRUE(SimIfcStore::addConfig(cfg, SimIfcStore::Config{0x6101, "40", "20", "30"}));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    // Repeats the HA_SHMKEY value put into the configuration above; the two have to change
    // together.
    ha = std::make_unique<HaShm>(uTrue, 0x3001);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_TRUE(SimIfcStore::create());
    SimIfcStore::Identity id;
    id.mPuid = "sip:bob@home1.net";
    // CCF gets a first name only, ECF a first and a second. The missing one lets the test see an
    // empty mStdCCF beside fields that are filled.
    id.mPriCcf = "ccf1.home1.net";
    id.mPriEcf = "ecf1.home1.net";
    id.mSecEcf = "ecf2.home1.net";
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }
  void row(B_sipStatusCode s, B_failCode f, B_q850Cause q) {
    R_CSCF_SIP_STATUS_CODE r;
    memset(&r, 0, sizeof(r));
    // The same cluster that SetUp() enters in fc.mClustIds, and the one the records show in
    // mVClustId.
    r.VCID = 1;
    r.C_SIP_STATUS_CODE = s;
    r.C_FAIL_CODE = f;
    r.C_Q850_CAUSE = q;
    ASSERT_EQ(cscfDHSetSipStatusCode(&r), uTrue);
  }
  SipMsgId msg(const std::string &startLine, const std::string &extra = "") {
    // The decoder is handed the string's own buffer, so the text has to stay in place as long as
    // the message exists. A std::list does not move its elements on push_back, while a vector
    // could. extra is put before Content-Length and has to end with its own line break.
    texts.push_back(startLine +
                    "\r\n"
                    "Via: SIP/2.0/UDP 10.0.0.7:5070;branch=z9hG4bK3rd1\r\n"
                    "From: <sip:+15551234567@home1.net;user=phone>;tag=1f\r\n"
                    "To: <tel:+15557654321>;tag=2e\r\n"
                    "Call-ID: a84b4c76e66710@ue.home1.net\r\n"
                    "CSeq: 7 REGISTER\r\n" +
                    extra + "Content-Length: 0\r\n\r\n");
    std::string &t = texts.back();
    SipMsgId id = 0;
    // An EXPECT, because a fatal assertion cannot be used in a function that returns a value. The
    // id is kept in either case for TearDown() to delete.
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK);
    ids.push_back(id);
    return id;
  }
  // Sends the record of msgId and waits for the stand-in to hold n records.
  bool sent(SipMsgId msgId, size_t n) {
    qalm3rdRegSendCDR(&ctx, CallTicketType_EVENT, msgId);
    return until([&] { return vara.mRecords.size() >= n; });
  }

  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;
  T_FailCodeShm fc{nullptr, nullptr, uFalse};
  // Holds the tables of fc, so it must not be resized once mUseArea() has been given its address.
  std::vector<uint64_t> fcMem;
  std::unique_ptr<DidUror> bcm;
  QalmVar qv;
  BcmS3rdRegCTX ctx;
  SimVara vara;
  std::list<std::string> texts;
  std::vector<SipMsgId> ids;
};

TEST_F(Qalm3rdRegCdrTest, RecordOfEachAnswerWithItsCause) {
  ASSERT_TRUE(vara.attach(&peer));
  const struct {
    const char *name;
    std::string startLine;
    uint32_t sip;
    int32_t fail, q850;
    B_DisconResType disc;
  } cases[] = {
      {"200", "SIP/2.0 200 OK", 200, FC_preemption, CS_NORMAL_RELEASE, DisconResType_Term_Recovery},
      {"486", "SIP/2.0 486 Busy Here", 486, FC_called_busy, CS_USER_BUSY,
       DisconResType_Term_Recovery},
      // A request is charged as accepted.
      {"request", "REGISTER sip:as1.home1.net SIP/2.0", 200, FC_preemption, CS_NORMAL_RELEASE,
       DisconResType_Term_Recovery},
      // No row: RFC 3398's cause (404: 1, unallocated number) and the fail code for no row of
      // the Q.850 table.
      {"no row", "SIP/2.0 404 Not Found", 404, FC_interworking_unspecified, CS_UNALLOCATED_NUMBER,
       DisconResType_Term_Recovery},
  };
  size_t n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier sender left in the shared buffer does not reach the record.
    memset(bcm->mIpcMsg.mBody, 0x5a, sizeof(CSCF_ChargingInfo_NF));
    // The three values of the header have to come out as mICID, mOrigIOI and mTermIOI. No gcid is
    // given, so mGCID has to be empty in spite of the 0x5a filling.
    const SipMsgId id =
        msg(c.startLine, "P-Charging-Vector: icid-value=ab12;orig-ioi=o.net;term-ioi=t.net\r\n");
    ASSERT_TRUE(sent(id, ++n));
    const SimVara::Record &r = vara.mRecords.back();
    const CSCF_ChargingInfo_NF &b = r.mBody;
    EXPECT_EQ(r.inst(), ipcentitytest::kInst);
    EXPECT_EQ(r.mSrc.u.mBlkID, ipcentitytest::kQalm);  // the relay marks its channel
    EXPECT_EQ(r.mSrc.u.mInstID, ipcentitytest::kInst);
    EXPECT_EQ(r.mUserParm, 0u);
    EXPECT_EQ(b.mCallTicketType, CallTicketType_EVENT);
    EXPECT_EQ(b.mVClustId, 1);
    EXPECT_EQ(b.mSystemId, 0x5678);
    EXPECT_EQ(b.mInstId, ipcentitytest::kInst);
    EXPECT_EQ(b.mCdrLoc, cdrLoc_S_CSCF);
    EXPECT_STREQ(b.mOutgoingEntIP.mHost.mValue, "192.0.2.50");
    EXPECT_EQ(b.mOutgoingEntIP.mPort, 5070);
    EXPECT_STREQ(b.mIncomingEntIP.mHost.mValue, "");
    EXPECT_STREQ(b.mCvInfo.mICID, "ab12");
    EXPECT_STREQ(b.mCvInfo.mOrigIOI, "o.net");
    EXPECT_STREQ(b.mCvInfo.mTermIOI, "t.net");
    EXPECT_STREQ(b.mCvInfo.mGCID, "");
    EXPECT_STREQ(b.mChrgFnInfo.mActCCF, "");  // no identity in the store
    EXPECT_EQ(b.mScInfo.mServerNameNum, 0u);
    EXPECT_EQ(b.mAsInfoNum, 1u);
    EXPECT_STREQ(b.mAsInfo[0].mAsURI, "sip:as1.home1.net");
    EXPECT_EQ(b.mAsInfo[0].mAsCalledURINum, 0u);
    EXPECT_STREQ(b.mAsInfo[0].mASServiceInfo, "");
    EXPECT_STREQ(b.mAsInfo[1].mAsURI, "");
    EXPECT_EQ(b.mCallLogType, CallLogType_Sub_Call);
    EXPECT_EQ(b.mCtxId, ctx.mBcsm.mCtxId);
    EXPECT_EQ(b.mCallDir, BCSM_DIR_originate);
    EXPECT_EQ(b.mUEType, UEType_RuQT);
    // From is a sip URI with parameters and To a tel URI, yet both are cut down to the bare
    // number. The Rx and Tx fields get the same value.
    EXPECT_STREQ(b.mRxCallingPartyNum, "+15551234567");
    EXPECT_STREQ(b.mTxCallingPartyNum, "+15551234567");
    EXPECT_STREQ(b.mRxCalledPartyNum, "+15557654321");
    EXPECT_STREQ(b.mTxCalledPartyNum, "+15557654321");
    // mTrsTime repeats the run's mTrTime: {1000, 1} in the first entry and {1001, 2} in the
    // second.
    EXPECT_EQ(b.mTrsTime[0].tv_sec, 1000);
    EXPECT_EQ(b.mTrsTime[1].tv_usec, 2);
    // Without a value from the run, this is 0 only if the filled buffer was cleared first.
    EXPECT_EQ(b.mCallTime[4].tv_sec, 0);
    // A request has no status of its own. The table expects 200 for it, and the fail code and
    // Q.850 cause then come from the row of 200.
    EXPECT_EQ(b.mSIPResponse, c.sip);
    EXPECT_EQ(b.mCauseType, causeType_sipStatusCode);
    EXPECT_EQ(b.mSipStatusCode, static_cast<int32_t>(c.sip));
    EXPECT_EQ(b.mFailCode, c.fail);
    EXPECT_EQ(b.mQ850Cause, c.q850);
    EXPECT_EQ(b.mDisconnectReason, c.disc);
    EXPECT_STREQ(b.mReqUri, "sip:svc1@as1.home1.net");
    EXPECT_EQ(b.mTrcJob.mask, 0u);
    EXPECT_EQ(b.mPCRFRejectCode, 0u);
  }
  // One counter of these records, a number each.
  for (size_t i = 1; i < vara.mRecords.size(); i++)
    EXPECT_EQ(vara.mRecords[i].mSeqNum, vara.mRecords[i - 1].mSeqNum + 1);
}

TEST_F(Qalm3rdRegCdrTest, ChargingFunctionsOfTheIdentityInTheStore) {
  // Has to come before the first send. Without the store the charging functions stay empty, as the
  // test above shows.
  ASSERT_NO_FATAL_FAILURE(installIfc());
  ASSERT_TRUE(vara.attach(&peer));
  ASSERT_TRUE(sent(msg("SIP/2.0 200 OK"), 1));
  const ChargingFnInfo &f = vara.mRecords[0].mBody.mChrgFnInfo;
  EXPECT_STREQ(f.mActCCF, "ccf1.home1.net");
  EXPECT_STREQ(f.mStdCCF, "");
  EXPECT_STREQ(f.mActECF, "ecf1.home1.net");
  EXPECT_STREQ(f.mStdECF, "ecf2.home1.net");
  // Another identity: the cleared fields stay empty.
  snprintf(ctx.mPUID, sizeof(ctx.mPUID), "%s", "sip:carol@home1.net");
  // carol has no identity in the store. bob's record went out just before, so the empty field also
  // shows that nothing of his is carried over.
  ASSERT_TRUE(sent(msg("SIP/2.0 200 OK"), 2));
  EXPECT_STREQ(vara.mRecords[1].mBody.mChrgFnInfo.mActECF, "");
}

TEST_F(Qalm3rdRegCdrTest, TraceJobOnlyWhenTraced) {
  ASSERT_TRUE(vara.attach(&peer));
  // The values are mask, callKey and callTime. They are set while mIsTrc is still 0, so the first
  // record shows that the flag decides and not the content of the job.
  ctx.mTrcJobs = {3, 77, 99};
  ASSERT_TRUE(sent(msg("SIP/2.0 200 OK"), 1));
  EXPECT_EQ(vara.mRecords[0].mBody.mTrcJob.callKey, 0u);
  ctx.mFlags.mIsTrc = 1;
  ASSERT_TRUE(sent(msg("SIP/2.0 200 OK"), 2));
  EXPECT_EQ(vara.mRecords[1].mBody.mTrcJob.mask, 3u);
  EXPECT_EQ(vara.mRecords[1].mBody.mTrcJob.callKey, 77u);
  EXPECT_EQ(vara.mRecords[1].mBody.mTrcJob.callTime, 99u);
  // A null run sends nothing.
  qalm3rdRegSendCDR(nullptr, CallTicketType_EVENT, ids.back());
  // until() can wait for a record but not for the lack of one, so a stray record is given time to
  // arrive before the count is checked.
  run(100);
  EXPECT_EQ(vara.mRecords.size(), 2u);
}

TEST_F(Qalm3rdRegCdrTest, RetriedToAnyInstanceThenDropped) {
  // Only instances 0 and 1 take records. The first try goes to the sender's own instance number
  // and fails, the second leaves the instance open, so the record must arrive at 0 or 1.
  ASSERT_TRUE(vara.attach(&peer, {0, 1}));  // the own instance is down
  const SipMsgId id = msg("SIP/2.0 200 OK");
  {
    // This capture ends with the braces, so the count taken from the later one covers the refused
    // record alone.
    qtest::LogCapture log;
    ASSERT_TRUE(sent(id, 1));
    // The size is part of the expected text, so a change of the record's layout that alters it has
    // to be followed here and in the count below.
    EXPECT_TRUE(log.has("FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848) to VARA("));
    EXPECT_TRUE(log.has("Try to NOT_SPECIFIED INSTANCE ID"));
  }
  EXPECT_LT(vara.mRecords[0].inst(), 2u);
  ASSERT_TRUE(vara.refuseAll());
  qtest::LogCapture log;
  // Called directly, as sent() would wait for a record that does not come. The two failure lines
  // expected are the try at the own instance and the retry to any.
  qalm3rdRegSendCDR(&ctx, CallTicketType_EVENT, id);
  run(100);
  EXPECT_EQ(vara.mRecords.size(), 1u);
  EXPECT_EQ(log.count("FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848) to VARA("), 2u);
  ASSERT_TRUE(vara.setLive(ipcentitytest::kInst, true));
  // If the first record had number 10, the refused one used 11 and this one gets 12. A retry takes
  // no number of its own; otherwise the gap would be 3 and not 2.
  ASSERT_TRUE(sent(id, 2));
  // The dropped record used its number too.
  EXPECT_EQ(vara.mRecords[1].mSeqNum, vara.mRecords[0].mSeqNum + 2);
  EXPECT_EQ(vara.mRecords[1].inst(), ipcentitytest::kInst);
}

}  // namespace
