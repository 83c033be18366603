// Fixture for the messaging library's tests: a clean environment topology (every X_ list and
// the entries the test sets are put back afterwards), the log at its initial state, and the
// process's topology sources (inter-block messaging's and the HA client's) forgotten before
// and after, with the configuration and HA libraries closed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Scfg/Scfg.h"
#include "support/LogFixture.h"

namespace ipctest {

class IpcEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v : {"X_CLUST_L", "X_SERVER_L", "X_HOST_L", "X_VIP_L", "X_LINKSET_L",
                          "X_BLOCK_L", "X_PARAM_L"})
      mEnv.set(v, nullptr);
    uLogResetForTest();
    forget();
  }
  void TearDown() override {
    forget();
    uLogResetForTest();
  }
  void env(const std::string &name, const char *value) { mEnv.set(name.c_str(), value); }

  static void forget() {
    ipcUtilConfigResetForTest();
    haUtilConfigResetForTest();
    haClose();
    while (scfgIsOpen() == uTrue) scfgClose();
  }

 private:
  qtest::EnvGuard mEnv;
};

}  // namespace ipctest
