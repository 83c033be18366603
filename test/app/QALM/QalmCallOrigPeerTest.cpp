// The originating call set-up against the IPC stand-in's roles on the call stack's own world:
// the caller's profile query seen at the Diameter-interface role, its answer or its silence on
// the stepped clock, the restoration items it brings, and the ATTEMPT record of the caller's
// INVITE at the charging role.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "QalmCallRelayEnv.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace {

using sipcalltest::gHeard;

constexpr xBlockID kPeerVeve = 8, kPeerVara = 10;

class QalmCallOrigPeerTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    // The namespaces first: segments the base makes must be removed in the one they were made in.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    RelayEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The store again with transaction contexts, for the restoration NOTIFYs.
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 40;
    p.mMaxCallNum = 4;
    p.mMaxSubsNum = 4;
    p.mInitTrsNum = 4;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset();
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror->mSipEntity = mStack->entity();
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, callPICFunc), uTrue);
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    for (B_failCode fc : {FC_internal_communication_problem, FC_calling_barring, FC_temp_fail,
                          FC_routing_fail, FC_subs_absent, FC_overload_st})
      ASSERT_TRUE(rows.setFailCode(fc, CS_NORMAL_RELEASE, SC_500_Server_Internal_Error));
    rows.complete();
    gFailCodeShm = rows.holder();
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };

    ASSERT_EQ(sethostname("qalm-host", 9), 0);
    topology();
    ASSERT_TRUE(peer.start(mStack->world()));
    ASSERT_EQ(ipcInit(mStack->world(), "QALM", sipcalltest::kInst, table, nullptr,
                      IpcEntityChoice_App, &entity),
              ipcRtn_SUCCESS);
    ASSERT_TRUE(until([&] { return relaysUp() == peer.relayCount(); }));
    var.mMyIpcAddr = IpcAddrID(entity->mMyPhID.value);
    var.mVEVE = kPeerVeve;
    var.mVARA = kPeerVara;
    uror->mMyIpcID = scfgMakeIpcID(1, 7, sipcalltest::kInst);
    uror->mInstID = sipcalltest::kInst;
    uror->mSysType = SysType_scscf;
    ASSERT_TRUE(veve.attach(&peer));
    ASSERT_TRUE(vara.attach(&peer));
  }
  void TearDown() override {
    veve.detach();
    vara.detach();
    if (g_IpcEntity != nullptr) ipcTerm(nullptr);
    peer.stop();
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
  }

  void topology() {
    mEnv.set("X_CLUST_L", "VC1");
    mEnv.set("C_VC1", "1 ALONE 1 1");
    mEnv.set("X_SERVER_L", "VS1");
    mEnv.set("S_VS1", "1 1 1 7 8 10");
    mEnv.set("X_HOST_L", "qalm-host mate-host");
    mEnv.set("H_qalm-host", "1 6 7 2 3 9 8 10");
    mEnv.set("H_mate-host", "2 1 9");
    mEnv.set("X_VIP_L", nullptr);
    mEnv.set("X_LINKSET_L", "LSA LSB");
    mEnv.set("LS_LSA", "1 I 1 127.0.0.2 255.0.0.0 0");
    mEnv.set("LS_LSB", "2 I 2 127.0.0.3 255.0.0.0 0");
    mEnv.set("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA");
    mEnv.set("B_QALM", "7 30000 4");
    mEnv.set("B_ICSM", "2 7000 0");
    mEnv.set("B_ICRD", "3 7100 3");
    mEnv.set("B_DBRM", "9 7200 0");
    mEnv.set("B_VEVE", "8 7300 1");
    mEnv.set("B_VARA", "10 7400 4");
    mEnv.set("X_PARAM_L", nullptr);
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
    haClose();
    while (scfgIsOpen() == uTrue) scfgClose();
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

  // A caller's INVITE with the originating Route; the context it made (null when none).
  BcmSCallCTX *call() {
    const sipdlgtest::Headers extra = {{"Route", "<sip:scscf.home.example.net;lr;orig>"},
                                       {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}};
    const std::string branch = "z9hG4bKpeer" + std::to_string(++mBranchSeq);
    const std::string callId = "peer-" + std::to_string(mBranchSeq) + "@atlanta.example.com";
    const size_t from = gHeard.size();
    EXPECT_EQ(push(farRequest(sipMethod_INVITE, 1, branch, callId, kAliceTag, "", extra)),
              sipRtn_OK);
    if (gHeard.size() <= from) return nullptr;
    void *user = nullptr;
    if (sipCallGetUserPtr(gHeard[from].mCallId, &user) != sipRtn_OK) return nullptr;
    BcmSCallCTX *c = qalmCallFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
    if (c != nullptr) ctxs.push_back(c);
    return c;
  }

  qtest::EnvGuard mEnv;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
  IpcMsgHandler table[2] = {{"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
                            {nullptr, 0, nullptr, nullptr}};
  IpcEntity *entity = nullptr;
  SimIpcPeer peer;
  SimVeve veve;
  SimVara vara;
};

TEST_F(QalmCallOrigPeerTest, UnregisteredCallerIsAskedForAtVeveAndItsAttemptIsRecordedAtVara) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
  ASSERT_TRUE(until([&] { return !veve.mRequests.empty() && !vara.mRecords.empty(); }));
  const SimVeve::Msg &q = veve.mRequests[0];
  EXPECT_EQ(q.id(), CSCF_rqCxRegNotify);
  const auto rq = q.as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(rq.mCallID, c->mBcsm.mCtxId);
  // The orig parameter of the top Route marks a server's origination: an unregistered user.
  EXPECT_EQ(c->mFlags.mIsASOrig, 1u);
  EXPECT_EQ(rq.mAssignType, cscfAssignType_UnregUser);
  EXPECT_STREQ(rq.mPUID, "sip:alice@atlanta.example.com");
  const SimVara::Record &a = vara.mRecords[0];
  EXPECT_EQ(a.ticket(), CallTicketType_ATTEMPT);
  EXPECT_EQ(a.ctxId(), c->mBcsm.mCtxId);
  // The HSS's answer comes back through the process's Cx entry; with no iFC store to read the
  // barring from, the caller is taken as barred.
  ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_O_AuthAttempt; }));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_calling_barring);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 403);
}

TEST_F(QalmCallOrigPeerTest, SilentVeveEndsTheCallWithTempFailAfterFiveSeconds) {
  veve.mDefault.mAction = SimVeve::Action::kSilent;
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return !veve.mRequests.empty(); }));
  runMs(4700);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
  EXPECT_NE(c->mBcsm.mTimerId, 0u);
  runMs(600);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_temp_fail);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 500);
}

TEST_F(QalmCallOrigPeerTest, RestorationItemsOfTheAnswerAreKeptAndTheirNotifyStarted) {
  ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_tr, trPICFunc), uTrue);
  SimVeve::Rule r;
  CscfRestorInfo ri;
  memset(&ri, 0, sizeof(ri));
  snprintf(ri.mContact, sizeof(ri.mContact), "%s", "<sip:alice@192.0.2.61:5062>;expires=600");
  snprintf(ri.mPath, sizeof(ri.mPath), "%s", "<sip:192.0.2.31:5091;lr>");
  ri.bit_mask = CSCF_RESTOR_SUBS_INFO;
  snprintf(ri.mSubsInfo.mCallID, sizeof(ri.mSubsInfo.mCallID), "%s", "sub-1@pcscf");
  snprintf(ri.mSubsInfo.mFrom, sizeof(ri.mSubsInfo.mFrom), "%s",
           "sip:alice@atlanta.example.com;tag=s1");
  snprintf(ri.mSubsInfo.mTo, sizeof(ri.mSubsInfo.mTo), "%s", "sip:pcscf@192.0.2.31;tag=p1");
  snprintf(ri.mSubsInfo.mContact, sizeof(ri.mSubsInfo.mContact), "%s", "sip:pcscf@192.0.2.31:5091");
  r.mRestorInfo = {ri};
  veve.mRules.push_back(r);
  qtest::LogCapture log;
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return c->mBcsm.mBcsmPic != BCSM_PIC_O_AuthAttempt; }));
  EXPECT_EQ(c->mFlags.mIsRestored, 1u);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  const BcmSRestCTX *rest = qalmFindRestoredCTX(c->mRegID);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->mRestorInfoCnt, 1u);
  // The reg-event NOTIFY is started on a transaction context of its own; with no routing block
  // here it goes no further.
  EXPECT_TRUE(log.has("notify reg-event for trigger new registration"));
}

// The call gap of the overload segment, at one INVITE a second: the second caller of the same
// second is refused before anything is asked.
TEST_F(QalmCallOrigPeerTest, OverloadRefusesTheCallerOverTheLimit) {
  struct Shared {
    T_OVLD_BCM bcm;
    T_OVLD_LOCK lock;
  };
  void *p =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto *mem = static_cast<Shared *>(p);
  memset(static_cast<void *>(mem), 0, sizeof(*mem));
  mem->lock.used = 1;
  ASSERT_EQ(mem->lock.lock()->mInit(), 0);
  T_ovldShm holder{nullptr, nullptr, uFalse};
  ccOvldShmResetForTest();
  g_ovldShm = &holder;
  g_BCMOVLD = &mem->bcm;
  g_OVLDLOCK = &mem->lock;
  mem->bcm.mCPS = 1;
  BcmSCallCTX *first = call();
  BcmSCallCTX *second = call();
  g_ovldShm = nullptr;
  ccOvldShmResetForTest();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
  EXPECT_EQ(second->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(second->mRelCauseInd.mFailCode, FC_overload_st);
  EXPECT_EQ(static_cast<int>(second->mRelCauseInd.mSipStatusCode), 503);
  ASSERT_TRUE(until([&] { return !veve.mRequests.empty(); }));
  runMs(100);
  ASSERT_EQ(veve.mRequests.size(), 1u);
  EXPECT_EQ(veve.mRequests[0].as<CSCF_rqCxRegNotifyStruct>().mCallID, first->mBcsm.mCtxId);
  munmap(p, sizeof(Shared));
}

}  // namespace
