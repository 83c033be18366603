// The OAM common shared memory in a fresh IPC namespace with a configuration of our own (the
// two key names) and a temporary QEL_HOME holding the two profile files.
#pragma once

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Oam/OamShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/oamshm/SimOamShmWriter.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace oamshmtest {

constexpr uint32_t kShmKey = 0x4F4D0001, kSemKey = 0x4F4D0002;

// The threshold record of the example: 0x01, 0x1A2, 0x03, 1, 2, 0, 90, 80, 70, 1, 5.
inline const char *const kThresholdLine = "0x01#0x1A2#0x03#1#2#0#90#80#70#1#5;\n";

inline ProfileTYPE example() {
  ProfileTYPE p;
  memset(&p, 0, sizeof(p));
  p.sysType = 1;
  p.probableCause = 418;
  p.specialProblem = 3;
  p.orderType = 1;
  p.unitType = 2;
  p.criVal = 90;
  p.majVal = 80;
  p.minVal = 70;
  p.condType = 1;
  p.condVal = 5;
  return p;
}

class OamShmEnv : public qtest::LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC);
    home = dir() + "/home";
    data = home + "/COMMON/data";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home + "/COMMON/config");
    setEnv("QEL_HOME", home.c_str());
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(5, nullptr));
    if (withSem) {
      ASSERT_TRUE(w.addSemKey(OAM_COMMON_SEMKEY_NAME, kSemKey));
    }
    if (withShm) {
      ASSERT_TRUE(w.addShmKey(OAM_COMMON_SHMKEY_NAME, kShmKey));
    }
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    qtest::writeFile(data + "/" + FLT_THRESHOLD_PROFILE_FILE, kThresholdLine);
    qtest::writeFile(data + "/" + FLT_EVENT_PROFILE_FILE, "");
  }
  void TearDown() override {
    for (void *p : attached) closeShm(p);
    writer.close();  // removes the segment and the set whoever made them
    scfgClose();
    w.close();
    LogFixture::TearDown();
  }
  ShmRtn attach(BaseTYPE *b) {
    memset(static_cast<void *>(b), 0, sizeof(*b));
    ShmRtn r = initShm(b);
    if (b->pShm != nullptr) attached.push_back(b->pShm);
    return r;
  }
  static int segmentId() { return shmget(static_cast<key_t>(kShmKey), 0, 0); }

  bool withSem = true, withShm = true;
  std::string home, data;
  SimCfgWriter w;
  SimOamShmWriter writer;  // only used to remove what the tests made
  std::vector<void *> attached;
};

}  // namespace oamshmtest
