// Fixture for the HA tests: a clean environment topology (every X_ list and the entries the
// test sets are put back afterwards), the log at its initial state, and the process's HA
// configuration source forgotten before and after, so each test chooses its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/Ha/HaConfig.h"
#include "support/LogFixture.h"

namespace hatest {

class HaEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *v :
         {"X_CLUST_L", "X_SERVER_L", "X_HOST_L", "X_VIP_L", "X_LINKSET_L", "X_BLOCK_L"})
      mEnv.set(v, nullptr);
    uLogResetForTest();
    haUtilConfigResetForTest();
    char host[65] = {};
    gethostname(host, 64);
    mHost = host;
  }
  void TearDown() override {
    haUtilConfigResetForTest();
    uLogResetForTest();
  }
  void env(const std::string &name, const char *value) { mEnv.set(name.c_str(), value); }

  // The small topology of the manual: cluster 7 "PAIR" of servers 1 (on this host, as
  // hostA) and 2 (hostB), blocks 30 and 31, address 5 on link set 3, block BLKA 30.
  void sampleEnv() {
    env("X_CLUST_L", "VC1");
    env("C_VC1", "7 PAIR 2 1 2");
    env("X_SERVER_L", "VS1 VS2");
    env("S_VS1", "1 10 2 30 31");
    env("S_VS2", "2 11 2 30 31");
    env("X_HOST_L", (mHost + " hostB").c_str());
    env("H_" + mHost, "10 2 30 31");
    env("H_hostB", "11 2 30 31");
    env("X_VIP_L", "VIP1");
    env("V_VIP1", "5 10.0.0.5 255.255.255.0 7 1 3");
    env("X_LINKSET_L", "LSA");
    env("LS_LSA", "3 IM 10 10.0.0.1 255.255.255.0 1 10.0.0.2");
    env("X_BLOCK_L", "BLKA");
    env("B_BLKA", "30 5000");
  }

  std::string mHost;  // this machine's host name

 private:
  qtest::EnvGuard mEnv;
};

}  // namespace hatest
