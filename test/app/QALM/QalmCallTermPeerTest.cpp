// The terminating call set-up against the IPC stand-in's roles on the call stack's own world:
// the unregistered callee's PSI check answered by the routing role, then the profile query seen
// at the Diameter-interface role (with the wildcard identity when the load distributor matched
// one), the answer with and without restoration items coming back through the Cx entry, its
// silence on the stepped clock, and the ATTEMPT record at the charging role.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "QalmCallRelayEnv.h"
#include "QalmPeerSite.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmHandler.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/nrcm/SimNrcm.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace {


constexpr xBlockID kTermPeerVeve = 8, kTermPeerVara = 10, kTermPeerNrcm = 11;
constexpr const char *kTermPeerBob = "sip:bob@biloxi.example.com";

class QalmCallTermPeerTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    // The namespaces first: segments the base makes must be removed in the one they were made in.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    RelayEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The store again with transaction contexts, for the restoration NOTIFYs.
    ASSERT_NO_FATAL_FAILURE(makeStore(4));
    uror->mSipEntity = mStack->entity();
    // The set-up points only: a move past them stays recorded in the context.
    for (int i = 0; i < BCSM_PIC_max; i++)
      mPics[i] = i <= BCSM_PIC_T_AnalyzeNumber ? callPICFunc[i] : nullptr;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, mPics), uTrue);
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    for (B_failCode fc : {FC_called_barring, FC_temp_fail, FC_routing_fail,
                          FC_interworking_unspecified, FC_subs_absent})
      ASSERT_TRUE(rows.setFailCode(fc, CS_NORMAL_RELEASE, SC_500_Server_Internal_Error));
    rows.complete();
    gFailCodeShm = rows.holder();
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };

    ASSERT_EQ(sethostname("qalm-host", 9), 0);
    topology();
    lookups();
    ASSERT_TRUE(peer.start(mStack->world()));
    ASSERT_EQ(ipcInit(mStack->world(), "QALM", sipcalltest::kInst, table, nullptr,
                      IpcEntityChoice_App, &entity),
              ipcRtn_SUCCESS);
    ASSERT_TRUE(until([&] { return relaysUp() == peer.relayCount(); }));
    var.mMyIpcAddr = IpcAddrID(entity->mMyPhID.value);
    var.mVEVE = kTermPeerVeve;
    var.mVARA = kTermPeerVara;
    uror->mMyIpcID = scfgMakeIpcID(1, 7, sipcalltest::kInst);
    uror->mInstID = sipcalltest::kInst;
    uror->mSysType = SysType_scscf;
    ASSERT_TRUE(veve.attach(&peer));
    ASSERT_TRUE(vara.attach(&peer));
    ASSERT_TRUE(nrcm.attach(&peer));
    uror->mCBList.mNrcRecvFn = qalmNrcRecvFn;
  }
  void TearDown() override {
    if (uror != nullptr) uror->mSldExtInfo.mIsWCardMatched = uFalse;
    veve.detach();
    vara.detach();
    nrcm.detach();
    if (g_IpcEntity != nullptr) ipcTerm(nullptr);
    peer.stop();
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    nrcAppSendResetForTest();
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
  }

  void topology() { qalmpeertest::setTopology(mEnv); }
  // The configuration and HA segments the routing queries look their destination up in.
  void lookups() {
    nrcAppSendResetForTest();
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, "qalm-host"));
    ASSERT_TRUE(cfg.addHost(2, "mate-host"));
    ASSERT_TRUE(cfg.addBlock(7, "QALM", 4));
    ASSERT_TRUE(cfg.addBlock(kTermPeerNrcm, "NRCM", 3));
    ASSERT_TRUE(cfg.addBlkInst(1, kTermPeerNrcm, 0));
    ASSERT_TRUE(cfg.addSubsys(1, "CSCF", {7, kTermPeerVeve, kTermPeerVara, kTermPeerNrcm}, 1));
    ASSERT_TRUE(cfg.addVClus(1, "VC1", "ALONE", {1}));
    ASSERT_TRUE(cfg.addVServ(1, "VS1", 1, {1}));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", static_cast<uint32_t>(haGuard.key())));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ha = std::make_unique<HaShm>(uTrue, haGuard.key());
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  }
  uint32_t relaysUp() const {
    uint32_t n = 0;
    for (uint32_t c = 0; c < entity->mRdmConnMaxNum; c++) {
      IpcConnPtr *pp = nullptr;
      n += entity->mRdmConnArray->mFind(c, &pp, nullptr) == uTrue &&
           (*pp)->mState() == IpcConnState_CONNECTED && entity->mRegRdmInfoOK[c] == uTrue;
    }
    return n;
  }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    for (int t = 0; t < maxMs; t += 10) {
      if (cond()) return true;
      mStack->step(10);
    }
    return cond();
  }
  void runMs(int ms) {
    for (int t = 0; t < ms; t += 10) mStack->step(10);
  }

  // Bob's INVITE from Alice, unregistered; the context it made (null when none).
  BcmSCallCTX *unregisteredCallee(const sipdlgtest::Headers &extra = {}) {
    const std::string branch = "z9hG4bKtpeer" + std::to_string(++mBranchSeq);
    const std::string callId = "tpeer-" + std::to_string(mBranchSeq) + "@atlanta.example.com";
    return pushedCall(farRequest(sipMethod_INVITE, 1, branch, callId, kAliceTag, "", extra));
  }

  qtest::EnvGuard mEnv;
  BcsmPicFunc mPics[BCSM_PIC_max] = {};
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
  IpcMsgHandler table[3] = {{"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
                            {"CSCF_rsTran", CSCF_rsTran, bcmNrcMsgHandler, nullptr},
                            {nullptr, 0, nullptr, nullptr}};
  IpcEntity *entity = nullptr;
  SimIpcPeer peer;
  SimVeve veve;
  SimVara vara;
  SimNrcm nrcm;
  SimCfgWriter cfg;
  qtest::ShmGuard haGuard{qtest::sysvTestKey()};
  std::unique_ptr<HaShm> ha;
};

// The query at VEVE: an unregistered user, the identity, and the P-Profile-Key as the wildcard
// identity only when the load distributor matched one; the answer through the Cx entry (no iFC
// store here: the callee is taken as barred).
TEST_F(QalmCallTermPeerTest, ProfileQueryOfTheUnregisteredCalleeAtVeve) {
  const std::string longKey = "<sip:!" + std::string(200, 'w') + "!@pbx.biloxi.example.com>";
  const struct {
    const char *what;
    bool wildcard;
    std::string key;
    std::string wantPuid;
    std::string wantWild;
  } cases[] = {
      {"plain callee", false, "<sip:!.*!@pbx.biloxi.example.com>", kTermPeerBob, ""},
      {"wildcard matched", true, "<sip:!.*!@pbx.biloxi.example.com>",
       "sip:8001@pbx.biloxi.example.com", "<sip:!.*!@pbx.biloxi.example.com>"},
      {"a key longer than its field is cut to it", true, longKey, "sip:8001@pbx.biloxi.example.com",
       longKey.substr(0, sizeof(CscfWildIMPU) - 1)},
  };
  for (const auto &k : cases) {
    snprintf(uror->mSldExtInfo.mVDN, sizeof(uror->mSldExtInfo.mVDN), "%s",
             "sip:8001@pbx.biloxi.example.com");
    uror->mSldExtInfo.mIsWCardMatched = k.wildcard ? uTrue : uFalse;
    const size_t asked = veve.mRequests.size();
    const size_t records = vara.mRecords.size();
    const size_t routed = nrcm.mRequests.size();
    BcmSCallCTX *c = unregisteredCallee({{"P-Profile-Key", k.key}});
    ASSERT_NE(c, nullptr) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AuthAttempt) << k.what;
    EXPECT_NE(c->mBcsm.mTimerId, 0u) << k.what;
    // The PSI check first; NRCM finds no route for it.
    ASSERT_TRUE(until([&] { return nrcm.mRequests.size() > routed; })) << k.what;
    EXPECT_EQ(nrcm.mRequests[routed].mBody.mNrcReq, NrcReq_s_psi_routing) << k.what;
    EXPECT_EQ(nrcm.mRequests[routed].mBody.mCallID, c->mBcsm.mCtxId) << k.what;
    ASSERT_TRUE(until([&] {
      return veve.mRequests.size() > asked && vara.mRecords.size() > records;
    })) << k.what;
    const SimVeve::Msg &q = veve.mRequests[asked];
    EXPECT_EQ(q.id(), CSCF_rqCxRegNotify) << k.what;
    const auto rq = q.as<CSCF_rqCxRegNotifyStruct>();
    EXPECT_EQ(rq.mCallID, c->mBcsm.mCtxId) << k.what;
    EXPECT_EQ(rq.mAssignType, cscfAssignType_UnregUser) << k.what;
    EXPECT_EQ(std::string(rq.mPUID), k.wantPuid) << k.what;
    EXPECT_EQ(std::string(rq.mWildIMPU, strnlen(rq.mWildIMPU, sizeof(rq.mWildIMPU))), k.wantWild)
        << k.what;
    EXPECT_EQ(vara.mRecords[records].ticket(), CallTicketType_ATTEMPT) << k.what;
    ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_T_AuthAttempt; })) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_called_barring) << k.what;
    EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 404) << k.what;
    EXPECT_EQ(c->mFlags.mIsRestored, 0u) << k.what;
    qalmCallTermCTX(c);
  }
}

// NRCM routes the Request-URI as a service identity: no profile query, straight on to sending
// with the next hop of the answer.
TEST_F(QalmCallTermPeerTest, PsiRouteFromNrcmGoesStraightToSendCall) {
  SimNrcm::Rule r;
  r.mReq = NrcReq_s_psi_routing;
  r.mAction = SimNrcm::Action::kRoute;
  r.mPort = 5097;
  nrcm.mRules.push_back(r);
  BcmSCallCTX *c = unregisteredCallee();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_T_AuthAttempt; }));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  EXPECT_EQ(c->mFlags.mIsIndirectPSI, 1u);
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 1u);
  EXPECT_EQ(c->mOgtAddr.mPort, 5097u);
  EXPECT_EQ(c->mBcsm.mTimerId, 0u);
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown);
  runMs(100);
  EXPECT_TRUE(veve.mRequests.empty());
}

TEST_F(QalmCallTermPeerTest, RestorationItemsOfTheAnswerAreKeptAndTheirNotifyStarted) {
  ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_tr, trPICFunc), uTrue);
  SimVeve::Rule r;
  CscfRestorInfo ri;
  memset(&ri, 0, sizeof(ri));
  snprintf(ri.mContact, sizeof(ri.mContact), "%s", "<sip:bob@192.0.2.71:5062>;expires=600");
  snprintf(ri.mPath, sizeof(ri.mPath), "%s", "<sip:192.0.2.41:5091;lr>");
  ri.bit_mask = CSCF_RESTOR_SUBS_INFO;
  snprintf(ri.mSubsInfo.mCallID, sizeof(ri.mSubsInfo.mCallID), "%s", "sub-b@pcscf");
  snprintf(ri.mSubsInfo.mFrom, sizeof(ri.mSubsInfo.mFrom), "%s",
           "sip:bob@biloxi.example.com;tag=s1");
  snprintf(ri.mSubsInfo.mTo, sizeof(ri.mSubsInfo.mTo), "%s", "sip:pcscf@192.0.2.41;tag=p1");
  snprintf(ri.mSubsInfo.mContact, sizeof(ri.mSubsInfo.mContact), "%s", "sip:pcscf@192.0.2.41:5091");
  r.mRestorInfo = {ri, ri};
  veve.mRules.push_back(r);
  qtest::LogCapture log;
  BcmSCallCTX *c = unregisteredCallee();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_T_AuthAttempt; }));
  EXPECT_EQ(c->mFlags.mIsRestored, 1u);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  const BcmSRestCTX *rest = qalmFindRestoredCTX(c->mRegID);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->mRestorInfoCnt, 2u);
  // No iFC store for the barring here; the NOTIFY is started before that check.
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_called_barring);
  EXPECT_TRUE(log.has("notify reg-event for trigger new registration"));
}

TEST_F(QalmCallTermPeerTest, SilentVeveEndsTheCallWithTempFailAfterFiveSeconds) {
  veve.mDefault.mAction = SimVeve::Action::kSilent;
  BcmSCallCTX *c = unregisteredCallee();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return !veve.mRequests.empty(); }));
  runMs(4700);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AuthAttempt);
  runMs(600);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_temp_fail);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 500);
}

}  // namespace
