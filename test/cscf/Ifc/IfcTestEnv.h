// A small installation for the iFC store, in fresh IPC and host-name namespaces (the
// configuration key is fixed and the own host is found by name): this host with the blocks
// PLSM, VEVE and QALM, their clusters (the first shared by all three, further ones of VEVE or
// PLSM alone), the store's key and capacities, and the HA segment loaded from that
// configuration with the shared cluster's server active. Waits for segments are counted, never
// slept.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/Util/UShmHandler.h"
#include "cscf/Ifc/IfcShm.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"

namespace ifctest {

constexpr const char *kMyHost = "qalm-host";
constexpr key_t kHaKey = 0x3101;
constexpr uint32_t kIfcKey = 0x6101;
constexpr xHostID kMe = 1;
constexpr xBlockID kPlsm = 1, kVeve = 2, kQalm = 7;
constexpr xVClustID kSharedVc = 1;

// The log across a test: every check reads what was written up to it (a capture ends when read).
class Logs {
 public:
  Logs() : mCap(new qtest::LogCapture) {}
  bool has(const std::string &s) { return text().find(s) != std::string::npos; }
  size_t count(const std::string &s) {
    size_t n = 0;
    const std::string &t = text();
    for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + 1)) n++;
    return n;
  }
  const std::string &text() {
    mText += mCap->text();
    mCap.reset();
    mCap.reset(new qtest::LogCapture);
    return mText;
  }

 private:
  std::unique_ptr<qtest::LogCapture> mCap;
  std::string mText;
};

inline unsigned gWaits = 0;
inline void countWait(unsigned) { ++gWaits; }

struct Topo {
  unsigned veve = 1;  // clusters of VEVE on this host (the first shared with PLSM and QALM)
  unsigned plsm = 1;  // clusters of PLSM
  SimIfcStore::Config cfg{kIfcKey, "40", "20", "30"};
};

class IfcEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    haClose();
    haUtilConfigResetForTest();
    ifcShmResetForTest();
    gWaits = 0;
    UShmHandler::sSetWaitFn(countWait);
  }
  void TearDown() override {
    ifcShmResetForTest();
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    haUtilConfigResetForTest();
    w.close();
    UShmHandler::sSetWaitFn(nullptr);
  }

  // The configuration, the HA segment, and both clients open.
  void install(const Topo &t = Topo()) {
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(kMe, kMyHost));
    ASSERT_TRUE(w.addBlock(kPlsm, "PLSM", 0));
    ASSERT_TRUE(w.addBlock(kVeve, "VEVE", 0));
    ASSERT_TRUE(w.addBlock(kQalm, "QALM", 0));
    for (xBlockID b : {kPlsm, kVeve, kQalm}) ASSERT_TRUE(w.addBlkInst(kMe, b, 0));
    ASSERT_TRUE(w.addSubsys(1, "CSCF", {kPlsm, kVeve, kQalm}, kMe));
    ASSERT_TRUE(w.addSubsys(2, "DIA", {kVeve}, kMe));
    ASSERT_TRUE(w.addSubsys(3, "LOAD", {kPlsm}, kMe));
    ASSERT_TRUE(w.addSubsys(4, "CALL", {kQalm}, kMe));
    unsigned veve = t.veve, plsm = t.plsm;
    xVClustID vc = 1;
    auto cluster = [&](xSubID sub) {
      char name[16];
      snprintf(name, sizeof(name), "VC%u", vc);
      ASSERT_TRUE(w.addVClus(vc, name, "ALONE", {vc}));
      ASSERT_TRUE(w.addVServ(vc, name, kMe, {sub}));
      ++vc;
    };
    if (veve > 0 && plsm > 0) {
      cluster(1);
      --veve;
      --plsm;
    } else {
      cluster(4);
    }
    while (veve-- > 0) cluster(2);
    while (plsm-- > 0) cluster(3);
    ASSERT_TRUE(w.addShmKey("HA_SHMKEY", kHaKey));
    ASSERT_TRUE(SimIfcStore::addConfig(w, t.cfg));
    ha = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(ha->mSetHaStatus(1, haStatus_ACTIVE), uTrue);
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  }

  SimCfgWriter w;
  std::unique_ptr<HaShm> ha;
};

}  // namespace ifctest
