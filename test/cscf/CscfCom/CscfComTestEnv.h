// A host for the system-parameter segment, in fresh IPC and host-name namespaces (the
// configuration key and the segment's default key are fixed): this host (id 1), the blocks
// LCDH (the planes' owner, instance 0 here) and GCDH (block id 5, in the table ids), cluster 1
// with one virtual server on this host, the HA segment loaded from that configuration and the
// HA client open; waits of the segment holders cut to nothing. The writer is the owner block's
// side, on the holder's own layout code.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "HaTestEnv.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/CscfCom/CcUtil.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "support/Namespaces.h"

namespace cctest {

constexpr const char *kMyHost = "qalm-host";
constexpr xBlockID kGcdh = 5;
constexpr uint32_t kVc = 1;
constexpr key_t kHaKey = 0x3101;

// Counts the holder's waits; a test may end the owner's initialisation on the n-th one.
inline int gMarkWaits = 0;
inline int gTableWaits = 0;
inline std::function<void(uint32_t)> gOnWait;
inline void countWait(uint32_t ms) {
  (ms >= 1000 ? gMarkWaits : gTableWaits)++;
  if (gOnWait) gOnWait(ms);
}
inline void noWait(unsigned) {}

class SysParaEnv : public hatest::HaEnvTest {
 protected:
  void SetUp() override {
    HaEnvTest::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    gMarkWaits = gTableWaits = 0;
    gOnWait = nullptr;
    T_GenShm::sSetWaitFn(countWait);
    UShmHandler::sSetWaitFn(noWait);
    ccSysParaShmResetForTest();
  }
  void TearDown() override {
    ccSysParaShmResetForTest();
    writer.close();
    T_GenShm::sSetWaitFn(nullptr);
    UShmHandler::sSetWaitFn(nullptr);
    gOnWait = nullptr;
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    HaEnvTest::TearDown();
  }

  // The configuration; withLcdh/withGcdh leave a block out.
  void install(bool withLcdh = true, bool withGcdh = true) {
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(1, kMyHost));
    ASSERT_TRUE(cfg.addBlock(7, "QALM", 3));
    if (withLcdh) {
      ASSERT_TRUE(cfg.addBlock(30, "LCDH", 0));
      ASSERT_TRUE(cfg.addBlkInst(1, 30, 0));
    }
    if (withGcdh) {
      ASSERT_TRUE(cfg.addBlock(kGcdh, "GCDH", 0));
    }
    ASSERT_TRUE(cfg.addSubsys(1, "CDH", {30}, 1));
    ASSERT_TRUE(cfg.addLinkSet(1, "IPC", 1, 4, bkIPvModeV4, "127.0.0.1"));
    // HA tables are indexed by id: ids stay within the record counts.
    ASSERT_TRUE(cfg.addVClus(kVc, "CDHVC", "ALONE", {1}));
    ASSERT_TRUE(cfg.addVClus(2, "OTHVC", "PAIR", {2, 3}));
    ASSERT_TRUE(cfg.addVServ(1, "CDHVS", 1, {1}));
    ASSERT_TRUE(cfg.addVServ(2, "OTHVS1", 1, {}));
    ASSERT_TRUE(cfg.addVServ(3, "OTHVS2", 1, {}));
    ASSERT_TRUE(cfg.addVClusIP(1, "VIP1", kVc, "10.9.9.1", "255.0.0.0", bkIPvModeV4, {1}));
    ASSERT_TRUE(cfg.addVClusIP(2, "VIP2", kVc, "10.9.9.2", "255.0.0.0", bkIPvModeV4, {1}));
    ASSERT_TRUE(cfg.addShmKey("HA_SHMKEY", kHaKey));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ha = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
  }

  // The owner's segment on the default key with the rows to start, finished.
  void owner() {
    ASSERT_TRUE(writer.create(CC_SYS_PARAM_SHMKEY_DEF));
    ASSERT_TRUE(writer.setStartRows());
    writer.complete();
  }

  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;
  SimSysParaWriter writer;
};

}  // namespace cctest
