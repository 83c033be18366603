// A configuration segment of our own for each test: fresh IPC and host-name namespaces (the
// segment key 0x5001 is fixed and the own host is found by name), the loader's writer, and a
// small installation filled in from code.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "platform/Scfg/CfgSHMMng.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/Namespaces.h"

namespace scfgtest {

constexpr const char *kMyHost = "qalm-host";
constexpr const char *kOtherHost = "mate-host";
constexpr xHostID kMe = 1;
constexpr xHostID kMate = 2;
constexpr xBlockID kPlsm = 1;
constexpr xBlockID kQalm = 7;
constexpr pid_t kPid = 4242;

class SegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
  }
  void TearDown() override {
    if (gShmMng.mGetMode() != CFGDA_UNKOWN_MODE) gShmMng.mCloseSHM();
    w.close();
  }

  // Two hosts; blocks PLSM (1) and QALM (7, instances 0 to 3, ports from 5000); QALM instance
  // 0 normal with kPid and instance 1 waiting on this host, instance 0 normal with kPid on
  // the mate; a few parameters and keys.
  void fill() {
    ASSERT_TRUE(w.addHost(kMe, kMyHost));
    ASSERT_TRUE(w.addHost(kMate, kOtherHost));
    ASSERT_TRUE(w.addBlock(kPlsm, "PLSM", 0));
    ASSERT_TRUE(w.addBlock(kQalm, "QALM", 3, 5000, 10));
    ASSERT_TRUE(w.addBlkInst(kMe, kQalm, 0, BLK_NORM_STS, kPid));
    ASSERT_TRUE(w.addBlkInst(kMe, kQalm, 1, BLK_WAIT_STS, kPid + 1));
    ASSERT_TRUE(w.addBlkInst(kMate, kQalm, 0, BLK_NORM_STS, kPid));
    ASSERT_TRUE(w.addSysParam("PLSM_TIMESTAMP_INTV", "5"));
    ASSERT_TRUE(w.addSysParam("HA_PORT", "11244"));
    ASSERT_TRUE(w.addShmKey("HA_SHMKEY", 0x3001));
    ASSERT_TRUE(w.addSemKey("HA_SEMKEY", 0x3002));
  }

  // Writer open, filled, and the process-wide manager attached as a reader.
  void openReader() {
    ASSERT_TRUE(w.open());
    fill();
    ASSERT_EQ(gShmMng.mOpenSHM(CFGDA_APP_MODE), uTrue);
  }

  char *seg() { return w.mng().mGetBase(); }

  SimCfgWriter w;
};

// The segment filled and the library opened; every open undone after the test.
class OpenSegTest : public SegTest {
 protected:
  void SetUp() override {
    SegTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(w.open());
    fill();
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
  }
  void TearDown() override {
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    SegTest::TearDown();
  }
};

}  // namespace scfgtest
