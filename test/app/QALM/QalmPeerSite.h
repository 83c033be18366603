// The process's peers over inter-block messaging on the SIP stack's own world: one host
// "qalm-host" (id 1) in cluster VC1 with QALM, VEVE, VARA, NRCM and PLSM, the environment
// topology that both the messaging and the HA client read, the IPC peer stand-in serving VEVE,
// VARA and NRCM, and the process's entity with the application's Cx row and the call model's
// routing row (answers reach the contexts through the real handlers). The test must be in its
// own IPC, UTS and network namespaces: ports and the HA key are fixed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "app/QALM/QalmEntry.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmHandler.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "sim/nrcm/SimNrcm.h"
#include "sim/vara/SimVara.h"
#include "sim/veve/SimVeve.h"
#include "support/LogFixture.h"

namespace qalmpeertest {

constexpr xBlockID kQalmBlk = 7, kVeveBlk = 8, kVaraBlk = 10, kNrcmBlk = 11, kPlsmBlk = 12;
constexpr key_t kHaKey = 0x3101;
constexpr uint32_t kIfcKey = 0x6101;

// The environment topology; the HA client prefers it to the configuration segment. The HA
// client finds a block's clusters by the id the configuration segment gives it: a segment
// whose ids differ lists them in alsoOnServer.
inline void setTopology(qtest::EnvGuard &env, const std::string &alsoOnServer = "") {
  env.set("X_CLUST_L", "VC1");
  env.set("C_VC1", "1 ALONE 1 1");
  env.set("X_SERVER_L", "VS1");
  const int extra = static_cast<int>(std::count(alsoOnServer.begin(), alsoOnServer.end(), ' ')) +
                    (alsoOnServer.empty() ? 0 : 1);
  env.set("S_VS1", ("1 1 " + std::to_string(5 + extra) + " 7 8 10 11 12 " + alsoOnServer).c_str());
  env.set("X_HOST_L", "qalm-host mate-host");
  env.set("H_qalm-host", "1 8 7 2 3 9 8 10 11 12");
  env.set("H_mate-host", "2 1 9");
  env.set("X_VIP_L", nullptr);
  env.set("X_LINKSET_L", "LSA LSB");
  env.set("LS_LSA", "1 I 1 127.0.0.2 255.0.0.0 0");
  env.set("LS_LSB", "2 I 2 127.0.0.3 255.0.0.0 0");
  env.set("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE VARA NRCM PLSM");
  env.set("B_QALM", "7 30000 4");
  env.set("B_ICSM", "2 7000 0");
  env.set("B_ICRD", "3 7100 3");
  env.set("B_DBRM", "9 7200 0");
  env.set("B_VEVE", "8 7300 1");
  env.set("B_VARA", "10 7400 4");
  env.set("B_NRCM", "11 7500 3");
  env.set("B_PLSM", "12 7600 0");
  env.set("X_PARAM_L", nullptr);
  ipcUtilConfigResetForTest();
  haUtilConfigResetForTest();
  haClose();
  while (scfgIsOpen() == uTrue) scfgClose();
}

// The routing block's rows in the configuration segment, for the routing sender's look-ups.
inline void addNrcm(SimCfgWriter &cfg) {
  ASSERT_TRUE(cfg.addBlock(kNrcmBlk, "NRCM", 3));
  ASSERT_TRUE(cfg.addBlkInst(1, kNrcmBlk, 0));
}

// The configuration segment, the HA segment loaded from the topology (cluster 1 active) and
// the iFC store laid out, with both clients open.
class PeerSite {
 public:
  void up() {
    ASSERT_EQ(sethostname("qalm-host", 9), 0);
    ifcShmResetForTest();
    mUp = true;
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, "qalm-host"));
    ASSERT_TRUE(cfg.addBlock(kPlsmBlk, "PLSM", 0));
    ASSERT_TRUE(cfg.addBlock(kVeveBlk, "VEVE", 0));
    ASSERT_TRUE(cfg.addBlock(kQalmBlk, "QALM", 3));
    for (xBlockID b : {kPlsmBlk, kVeveBlk, kQalmBlk}) ASSERT_TRUE(cfg.addBlkInst(1, b, 0));
    ASSERT_NO_FATAL_FAILURE(addNrcm(cfg));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", kHaKey));
    ASSERT_TRUE(SimIfcStore::addConfig(cfg, SimIfcStore::Config{kIfcKey, "40", "20", "30"}));
    ha = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_TRUE(SimIfcStore::create());
  }
  void down() {
    if (!mUp) return;
    mUp = false;
    ifcShmResetForTest();
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    haUtilConfigResetForTest();
    cfg.close();
  }

  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;

 private:
  bool mUp = false;
};

// The process's entity on the world and the stand-in with its three roles. step moves the
// world's clock by the milliseconds given.
class PeerLink {
 public:
  void up(BkWorld *world, uint8_t inst, std::function<void(int)> step) {
    mStep = std::move(step);
    nrcAppSendResetForTest();
    ASSERT_TRUE(peer.start(world));
    ASSERT_EQ(ipcInit(world, "QALM", inst, table, nullptr, IpcEntityChoice_App, &entity),
              ipcRtn_SUCCESS);
    ASSERT_TRUE(until([&] { return relaysUp() == peer.relayCount(); }));
    ASSERT_TRUE(veve.attach(&peer));
    ASSERT_TRUE(vara.attach(&peer));
    ASSERT_TRUE(nrcm.attach(&peer));
  }
  void down() {
    nrcm.detach();
    veve.detach();
    vara.detach();
    if (g_IpcEntity != nullptr) ipcTerm(nullptr);
    entity = nullptr;
    peer.stop();
    nrcAppSendResetForTest();
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
  }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    for (int t = 0; t < maxMs; t += 10) {
      if (cond()) return true;
      mStep(10);
    }
    return cond();
  }
  void runMs(int ms) {
    for (int t = 0; t < ms; t += 10) mStep(10);
  }
  IpcAddrID myAddr() const { return IpcAddrID(entity->mMyPhID.value); }

  IpcMsgHandler table[3] = {{"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
                            {"CSCF_rsTran", CSCF_rsTran, bcmNrcMsgHandler, nullptr},
                            {nullptr, 0, nullptr, nullptr}};
  IpcEntity *entity = nullptr;
  SimIpcPeer peer;
  SimVeve veve;
  SimVara vara;
  SimNrcm nrcm;

 private:
  uint32_t relaysUp() const {
    uint32_t n = 0;
    for (uint32_t c = 0; c < entity->mRdmConnMaxNum; c++) {
      IpcConnPtr *pp = nullptr;
      n += entity->mRdmConnArray->mFind(c, &pp, nullptr) == uTrue &&
           (*pp)->mState() == IpcConnState_CONNECTED && entity->mRegRdmInfoOK[c] == uTrue;
    }
    return n;
  }
  std::function<void(int)> mStep;
};

}  // namespace qalmpeertest
