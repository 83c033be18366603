// The registrar application end to end on one world: REGISTERs pushed into a relay test stack
// reach the real registrar core, whose events go to the application's callback (a context per
// binding in the S-CSCF context store); the process's messaging entity (instance 3 of QALM) in
// fresh IPC, host-name and network namespaces with the IPC stand-in serving VEVE (the
// Diameter-interface role, in virtual cluster 1 whose one server is on this host) and VARA (the
// charging role, instances 0-3); the system parameters (network id, system name) and the
// status-code rows of the fail-code tables on test keys.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"
#include "support/SysvIpc.h"
#include "support/sip/SipTestStack.h"

namespace qalmregcx {

constexpr uint8_t kInst = 3;
constexpr xBlockID kQalm = 7, kVeve = 8, kVara = 10;

struct Evt {
  SipRegBindId mBindId;
  SipRegBindEvt mEvt;
  SipMsgId mMsgId;
};
inline std::vector<Evt> gEvts;
// Runs after the application's callback, while the REGISTER still exists.
inline std::function<void(const Evt &)> gOnEvt;
// false: a new binding only gets its context (the state machine would answer its REGISTER), for
// the tests that drive the registrar's steps by hand.
inline bool gRunBsm = false;
inline void recvEvt(SipRegBindId id, SipRegBindEvt e, SipMsgId m, SipTpInfo *tp, char *enc,
                    uint32_t len) {
  if (gRunBsm || e != sipRegBindEvt_Registering)
    qalmRegEvtRecvFn(id, e, m, tp, enc, len);
  else if (qalmRegAssignNew(id, m, tp) == nullptr)
    ADD_FAILURE() << "no context";
  gEvts.push_back({id, e, m});
  if (gOnEvt) gOnEvt(gEvts.back());
}

// The Cx requests of VEVE the process received, head and body.
inline std::vector<std::vector<char>> gCxIn;
inline void recvCx(IpcEntity *, IpcConn *, IpcMsg *m, void *) {
  const char *p = reinterpret_cast<const char *>(m);
  gCxIn.emplace_back(p, p + IPC_MSG_HEAD_LEN + m->mHead.mBodyLen);
}

class Env : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gEvts.clear();
    gCxIn.clear();
    gOnEvt = nullptr;
    gRunBsm = false;
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    ASSERT_EQ(sethostname("qalm-host", 9), 0);
    topology();
    UShmHandler::sSetWaitFn(noWait);
    ASSERT_TRUE(para.create(qtest::sysvTestKey(), {1}));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_networkId, "home1.net"));
    R_CSCF_LD_INFO ld;
    memset(&ld, 0, sizeof(ld));
    ld.VCID = 1;
    ld.C_SYS_TYPE = SysType_scscf;
    snprintf(ld.C_SYSTEM_DOMAIN, sizeof(ld.C_SYSTEM_DOMAIN), "%s", "scscf1.home1.net");
    ASSERT_TRUE(para.setLdInfo(ld));
    para.complete();
    gSysParaShm = para.holder();
    ASSERT_TRUE(fc.create(qtest::sysvTestKey(), {1}));
    ASSERT_TRUE(fc.setSipStatusCode(SC_503_Service_Unavailable, FC_resource_unavailable,
                                    CS_TEMPORARY_FAILURE));
    ASSERT_TRUE(fc.setSipStatusCode(SC_200_Ok, FC_normal_release, CS_UNDEFINED_CAUSE));
    fc.complete();
    gFailCodeShm = fc.holder();

    siptest::StackOptions opt;
    opt.mUsers = false;
    opt.mPlugIn = true;
    opt.mMaxBindNum = 16;
    opt.mTrsNum = 64;
    opt.mInstNum = kInst;
    opt.mRegShmKey = regGuard.key();
    opt.mCreateShm = true;
    mStack.reset(new siptest::SipTestStack(opt));
    ASSERT_TRUE(mStack->ok());
    mStack->mSelect = sipUserType_RegCore;
    SipRegParm parm;
    ASSERT_EQ(sipRegGetDefaultParm(&parm), sipRtn_OK);
    ASSERT_EQ(sipRegCoreInit(mStack->entity(), recvEvt, parm), sipRtn_OK);

    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 16;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 4;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = 1;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    mUror = new DidUror("QALM", kInst, nullptr);
    snprintf(mUror->mMyIP, sizeof(mUror->mMyIP), "%s", "192.0.2.5");
    mUror->mMyIPVer = ipVer_v4;
    mUror->mMyOrigPort = 5070;
    mUror->mMyTermPort = 5080;
    mUror->mRetryAfter = 120;
    mUror->mSystemID = 7;
    mUror->mSysType = SysType_scscf;

    ASSERT_TRUE(peer.start(mStack->world()));
    ASSERT_EQ(ipcInit(mStack->world(), "QALM", kInst, table, nullptr, IpcEntityChoice_App, &entity),
              ipcRtn_SUCCESS);
    ASSERT_TRUE(until([&] { return relaysUp() == peer.relayCount(); }));
    var = QalmVar{};
    var.mMyIpcAddr = IpcAddrID(entity->mMyPhID.value);
    var.mVEVE = kVeve;
    var.mVARA = kVara;
    g_QalmVar = &var;
    ASSERT_TRUE(veve.attach(&peer));
    ASSERT_TRUE(vara.attach(&peer));
  }
  void TearDown() override {
    gOnEvt = nullptr;
    veve.detach();
    vara.detach();
    g_QalmVar = nullptr;
    if (g_IpcEntity != nullptr) ipcTerm(nullptr);
    peer.stop();
    delete mUror;
    mUror = nullptr;
    store.reset();
    if (mStack) sipRegCoreTerm();
    for (SipMsgId id : mKeep) sipMsgDelete(id);
    mKeep.clear();
    mStack.reset();
    gFailCodeShm = nullptr;
    fc.close();
    gSysParaShm = nullptr;
    para.close();
    UShmHandler::sSetWaitFn(nullptr);
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
    qtest::LogFixture::TearDown();
  }

  static void noWait(unsigned) {}

  void topology() {
    env("X_CLUST_L", "VC1");
    env("C_VC1", "1 ALONE 1 1");
    env("X_SERVER_L", "VS1");
    env("S_VS1", "1 1 1 7 8 10");
    env("X_HOST_L", "qalm-host mate-host");
    env("H_qalm-host", "1 6 7 2 3 9 8 10");
    env("H_mate-host", "2 1 9");
    env("X_VIP_L", nullptr);
    env("X_LINKSET_L", "LSA LSB");
    env("LS_LSA", "1 I 1 127.0.0.2 255.0.0.0 0");
    env("LS_LSB", "2 I 2 127.0.0.3 255.0.0.0 0");
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA");
    env("B_QALM", "7 30000 4");
    env("B_ICSM", "2 7000 0");
    env("B_ICRD", "3 7100 3");
    env("B_DBRM", "9 7200 0");
    env("B_VEVE", "8 7300 1");
    env("B_VARA", "10 7400 4");
    env("X_PARAM_L", nullptr);
    moreTopology();
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
    haClose();
    while (scfgIsOpen() == uTrue) scfgClose();
  }
  void env(const char *name, const char *value) { mEnv.set(name, value); }
  // Blocks a derived fixture adds to the topology before the messaging entity reads it.
  virtual void moreTopology() {}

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
  void run(int ms) {
    for (int t = 0; t < ms; t += 10) mStack->step(10);
  }

  // A REGISTER of the registration of user, with the header lines given; the whole answer
  // relayed for it, "" when none. contact: the Contact's URI, the user's at 192.0.2.10 when "".
  std::string push(const std::string &user, const std::string &extra,
                   const std::string &callId = "", int cseq = 1, const std::string &contact = "") {
    const std::string text =
        "REGISTER sip:home1.net SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" +
        user + std::to_string(cseq) +
        "\r\n"
        "Max-Forwards: 70\r\n"
        "From: <sip:" +
        user + "@home1.net>;tag=a73kszlfl\r\nTo: <sip:" + user +
        "@home1.net>\r\nCall-ID: " + (callId.empty() ? user + "-1j9FpLxk3u" : callId) +
        "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\nContact: <" +
        (contact.empty() ? "sip:" + user + "@192.0.2.10" : contact) + ">\r\n" + extra +
        "Content-Length: 0\r\n\r\n";
    const size_t before = mStack->mRelayed.size();
    EXPECT_EQ(
        mStack->push(text, siptest::tuple(sipProtocol_udp, "192.0.2.1", 5060, "192.0.2.10", 5060)),
        sipRtn_OK);
    return mStack->mRelayed.size() == before ? "" : mStack->mRelayed.back().mText;
  }
  // The usual header lines of a REGISTER through a P-CSCF of the visited network vnid.
  static std::string regHeaders(const std::string &vnid = "home1.net") {
    return "Authorization: Digest username=\"bob@home1.net\", realm=\"home1.net\", "
           "nonce=\"\", uri=\"sip:home1.net\", response=\"\"\r\n"
           "P-Charging-Vector: icid-value=AyretyU0dm;orig-ioi=visited1.net\r\n"
           "Path: <sip:term@pcscf1.visited1.net;lr>\r\n"
           "P-Visited-Network-ID: " +
           vnid + "\r\n";
  }
  // The context of a binding, through its user value.
  static BcmSRegCTX *ctxOf(SipRegBindId id) {
    void *v = nullptr;
    if (sipRegGetUserPtr(id, &v) != sipRtn_OK || v == nullptr) return nullptr;
    return qalmRegFindCTX(reinterpret_cast<uintptr_t>(v), uTrue, uFalse);
  }
  // A new registration: REGISTER pushed, its context found and the REGISTER's information kept
  // (and, with more, whatever else runs while the REGISTER exists).
  BcmSRegCTX *registering(const std::string &user, const std::string &extra,
                          std::function<void(BcmSRegCTX *, SipMsgId)> more = nullptr) {
    BcmSRegCTX *got = nullptr;
    gOnEvt = [&](const Evt &e) {
      if (e.mEvt != sipRegBindEvt_Registering) return;
      got = ctxOf(e.mBindId);
      if (got == nullptr) return;
      got->mTpInfo = siptest::tuple(sipProtocol_udp, "192.0.2.1", 5060, "192.0.2.10", 5060);
      qalmRegSaveBindInfo(got, e.mMsgId);
      if (more) more(got, e.mMsgId);
    };
    EXPECT_EQ(push(user, extra), "");
    gOnEvt = nullptr;
    return got;
  }

  qtest::EnvGuard mEnv;
  SimSysParaWriter para;
  SimFailCodeWriter fc;
  qtest::ShmGuard regGuard{qtest::sysvTestKey()};
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<siptest::SipTestStack> mStack;
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *mUror = nullptr;
  QalmVar var;
  IpcMsgHandler table[5] = {
      {"CSCF_rqCxNetworkDereg", CSCF_rqCxNetworkDereg, recvCx, nullptr},
      {"CSCF_rqCxUserProfileUpdate", CSCF_rqCxUserProfileUpdate, recvCx, nullptr},
      {"CSCF_rqCxOamDeReg", CSCF_rqCxOamDeReg, recvCx, nullptr},
      {"CSCF_rqCxOamReReg", CSCF_rqCxOamReReg, recvCx, nullptr},
      {nullptr, 0, nullptr, nullptr}};
  IpcEntity *entity = nullptr;
  SimIpcPeer peer;
  SimVeve veve;
  SimVara vara;
  std::vector<SipMsgId> mKeep;
  std::list<std::string> mTexts;  // bodies point into the decoded text
};

}  // namespace qalmregcx
