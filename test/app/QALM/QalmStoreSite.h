// The configuration segment for one host with PLSM, VEVE and QALM in cluster 1, the HA segment
// with that cluster active and the iFC store laid out, with both clients open: what a fixture
// needs so that a user has a profile. Fixtures that own their namespaces call up() after
// QTEST_OWN_NAMESPACES, and down() from their TearDown.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "cscf/Ifc/IfcShm.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/ifcstore/SimIfcStore.h"

namespace qalmstoretest {

class StoreSite {
 public:
  void up() {
    ASSERT_EQ(sethostname("qalm-host", 9), 0);
    haClose();
    haUtilConfigResetForTest();
    ifcShmResetForTest();
    mUp = true;
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, "qalm-host"));
    ASSERT_TRUE(cfg.addBlock(1, "PLSM", 0));
    ASSERT_TRUE(cfg.addBlock(2, "VEVE", 0));
    ASSERT_TRUE(cfg.addBlock(7, "QALM", 0));
    for (xBlockID b : {1, 2, 7}) ASSERT_TRUE(cfg.addBlkInst(1, b, 0));
    ASSERT_TRUE(cfg.addSubsys(1, "CSCF", {1, 2, 7}, 1));
    ASSERT_TRUE(cfg.addVClus(1, "VC1", "ALONE", {1}));
    ASSERT_TRUE(cfg.addVServ(1, "VC1", 1, {1}));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", 0x3101));
    ASSERT_TRUE(SimIfcStore::addConfig(cfg, SimIfcStore::Config{0x6101, "40", "20", "30"}));
    ha = std::make_unique<HaShm>(uTrue, 0x3101);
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

}  // namespace qalmstoretest
