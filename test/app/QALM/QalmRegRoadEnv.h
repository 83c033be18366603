// The whole registration road in one process: REGISTERs pushed into the relay stack reach the
// real registrar core, the application's state machine and the third-party-registration BCSM;
// the HSS is the Diameter-interface role (VEVE), the routing block the routing role (NRCM) and
// charging the charging role (VARA), all behind the IPC stand-in and answered through the
// process's own Cx and routing entries; the iFC store holds the users' REGISTER iFCs. A
// third-party REGISTER leaves at the relay like every other message, and the application
// server's answer is pushed back as the load distributor would hand it in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QalmRegCxEnv.h"
#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "platform/Ha/HaShm.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sim/nrcm/SimNrcm.h"

namespace qalmregroad {

using qalmregcx::kInst;
constexpr xBlockID kPlsm = 1, kNrcm = 11;

inline void recvNrc(IpcEntity *, IpcConn *, IpcMsg *m, void *) {
  qalmNrcRecvFn(m->mHead.mMsgID, m->mBody);
}

class RoadEnv : public qalmregcx::Env {
 protected:
  void SetUp() override {
    nrcAppSendResetForTest();
    table[0] = {"CSCF_rqCxNetworkDereg", CSCF_rqCxNetworkDereg, ipcCxMsgHandler, nullptr};
    table[1] = {"CSCF_rqCxUserProfileUpdate", CSCF_rqCxUserProfileUpdate, ipcCxMsgHandler, nullptr};
    table[2] = {"CSCF_rqCxOamDeReg", CSCF_rqCxOamDeReg, ipcCxMsgHandler, nullptr};
    table[3] = {"CSCF_rqCxOamReReg", CSCF_rqCxOamReReg, ipcCxMsgHandler, nullptr};
    Env::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    qalmregcx::gRunBsm = true;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_reg, regPICFunc), uTrue);
    mUror->mSipEntity = mStack->entity();
    snprintf(mUror->mMyIP4URI, sizeof(mUror->mMyIP4URI), "%s", "192.0.2.5");
    // The hooks the process hands the stack: answers of third-party REGISTERs reach their run.
    SipTrsEntity *te = mStack->entity()->mTrsEntity;
    te->mTrsRecvFn = bcmSipTrsRecvMsgFn;
    te->mTrsEventFn = bcmSipTrsEventFn;
    mUror->mCBList.mTrsRecvHandler = qalmTrsRecvHandler;
    mUror->mCBList.mTrsEventFn = qalmTrsEventFn;
    for (IpcMsgHandler &row : mRows) ASSERT_EQ(ipcRegMsgHandler(&row, entity), ipcRtn_SUCCESS);
    ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
    ASSERT_NO_FATAL_FAILURE(installIfc());
    ASSERT_TRUE(nrcm.attach(&peer));
  }
  void TearDown() override {
    nrcm.detach();
    ifcShmResetForTest();
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    nrcAppSendResetForTest();
    Env::TearDown();
  }
  void moreTopology() override {
    // The iFC store's owner (VEVE) and loader (PLSM) and the routing block share the cluster of
    // this process's server.
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA PLSM NRCM");
    env("B_PLSM", "1 7700 0");
    env("B_NRCM", "11 7500 3");
    env("S_VS1", "1 1 4 7 8 1 11");
    env("H_qalm-host", "1 8 7 2 3 9 8 10 1 11");
  }

  // The configuration rows the iFC store and the routing client read, the HA segment with the
  // cluster active, the store laid out.
  void installIfc() {
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, "qalm-host"));
    ASSERT_TRUE(cfg.addBlock(qalmregcx::kQalm, "QALM", 4));
    ASSERT_TRUE(cfg.addBlock(qalmregcx::kVeve, "VEVE", 0));
    ASSERT_TRUE(cfg.addBlock(kPlsm, "PLSM", 0));
    ASSERT_TRUE(cfg.addBlock(kNrcm, "NRCM", 3));
    for (xBlockID b : {qalmregcx::kVeve, kPlsm, kNrcm}) ASSERT_TRUE(cfg.addBlkInst(1, b, 0));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", 0x3001));
    ASSERT_TRUE(SimIfcStore::addConfig(cfg, SimIfcStore::Config{0x6101, "40", "20", "30"}));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ha = std::make_unique<HaShm>(uTrue, 0x3001);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_TRUE(SimIfcStore::create());
  }

  // A REGISTER iFC of an application server.
  static SimIfcStore::Criteria registerIfc(int priority, const std::string &server,
                                           IfcSessInfoType handling = IFC_SESS_CONTINUE) {
    SimIfcStore::Criteria c;
    c.mPriority = priority;
    c.mSharedId = priority;
    c.mServer = server;
    c.mHandling = handling;
    SimIfcStore::Trigger t;
    t.mType = IFC_METHOD;
    t.mText = "REGISTER";
    c.mTriggers = {t};
    return c;
  }
  // user's identity in the store with these REGISTER iFCs.
  void profile(const std::string &user, const std::vector<SimIfcStore::Criteria> &ifcs) {
    SimIfcStore::Identity id;
    id.mPuid = "sip:" + user + "@home1.net";
    id.mPrid = user + "@home1.net";
    for (const auto &c : ifcs) {
      id.mKeys.push_back({c.mPriority, c.mSharedId});
      ASSERT_TRUE(SimIfcStore::addCriteria(1, c));
    }
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }
  // The next hop of the application server at asHost, as the routing block gives it.
  void route(const std::string &asHost, const char *ip, uint16_t port) {
    SimNrcm::Rule r;
    r.mReq = NrcReq_s_tas_routing;
    r.mPrefix = asHost;
    r.mIp = ip;
    r.mPort = port;
    nrcm.mRules.push_back(r);
  }
  // VEVE's answer for user's server assignment: the user's identities as profile.
  static SimVeve::Rule rule(const std::string &user, uint32_t msgId = CSCF_rqCxRegNotify) {
    SimVeve::Rule r;
    r.mMsgID = msgId;
    r.mPuid = "sip:" + user + "@";
    r.mPrid = user + "@home1.net";
    r.mProfile = {{{"sip:" + user + "@home1.net", false, ""}, {"tel:+15551234", false, ""}}};
    snprintf(r.mChrgAddr.mPriEvtChrgFnc, sizeof(r.mChrgAddr.mPriEvtChrgFnc), "%s",
             "ecf1.home1.net");
    return r;
  }

  // The texts relayed after the first n.
  std::vector<std::string> relayedFrom(size_t n) const {
    std::vector<std::string> v;
    for (size_t i = n; i < mStack->mRelayed.size(); i++) v.push_back(mStack->mRelayed[i].mText);
    return v;
  }
  // The index of the first relayed text from n on whose start line begins so; -1 when none.
  int find(size_t n, const std::string &start) const {
    for (size_t i = n; i < mStack->mRelayed.size(); i++)
      if (mStack->mRelayed[i].mText.rfind(start, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  // The first value of a header in a text; "" when absent.
  static std::string header(const std::string &text, const std::string &name) {
    const size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    size_t from = at + 2 + name.size() + 1;
    while (from < text.size() && text[from] == ' ') from++;
    return text.substr(from, text.find("\r\n", from) - from);
  }
  // The application server's answer with code to the relayed request at index i, pushed in.
  void answerAs(size_t i, int code) {
    const siptest::Relayed &rq = mStack->mRelayed.at(i);
    std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\n";
    size_t at = 0;
    while ((at = rq.mText.find("\r\nVia:", at)) != std::string::npos) {
      const size_t end = rq.mText.find("\r\n", at + 2);
      t += rq.mText.substr(at + 2, end - at - 2) + "\r\n";
      at = end;
    }
    t += "From: " + header(rq.mText, "From") + "\r\n";
    t += "To: " + header(rq.mText, "To") + ";tag=as" + std::to_string(i) + "\r\n";
    t += "Call-ID: " + header(rq.mText, "Call-ID") + "\r\n";
    t += "CSeq: " + header(rq.mText, "CSeq") + "\r\nContent-Length: 0\r\n\r\n";
    const SipTpInfo &tp = rq.mTpInfo;
    EXPECT_EQ(mStack->push(t, siptest::tuple(sipProtocol_udp, tp.mLocalAddr.mHost.mValue,
                                             tp.mLocalAddr.mPort, tp.mRemoteAddr.mHost.mValue,
                                             tp.mRemoteAddr.mPort)),
              sipRtn_OK);
    run(20);
  }

  IpcMsgHandler mRows[3] = {
      {"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
      {"CSCF_rsCxDeRegNotify", CSCF_rsCxDeRegNotify, ipcCxMsgHandler, nullptr},
      {"CSCF_rsTran", CSCF_rsTran, recvNrc, nullptr}};
  SimNrcm nrcm;
  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;
};

}  // namespace qalmregroad
