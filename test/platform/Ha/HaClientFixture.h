// Fixture for the HA client against the HA daemon stand-in: fresh IPC, network and host-name
// namespaces (the fixed HA key, port 11244 and a host name of our own), an event world on the
// real clock stepped by the test, and a record of every event the handlers heard.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "HaTestEnv.h"
#include "base/Bk/BkWorld.h"
#include "platform/Ha/Ha.h"
#include "sim/hasim/HaSim.h"
#include "support/Namespaces.h"

namespace haclient {

constexpr const char *kMyHost = "qalm-host";

struct Heard {
  HaEvent event;
};

inline std::vector<HaEvent> gHeard;
inline std::function<void(HaEvent *)> gOnEvent;

inline void recordEvent(HaEvent *e) {
  gHeard.push_back(*e);
  if (gOnEvent) gOnEvent(e);
}

class HaClientTest : public hatest::HaEnvTest {
 protected:
  void SetUp() override {
    HaEnvTest::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWUTS);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    mHost = kMyHost;
    gHeard.clear();
    gOnEvent = nullptr;
    BkWorldOpt opt;
    ASSERT_EQ(bkWorldOptSetDefault(bkWorld_Select, &opt), bkRtn_SUCCESS);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "/opt/qalm/bin/QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &mWorld), bkRtn_SUCCESS);
    daemon = std::make_unique<SimHaDaemon>(mWorld);
  }
  void TearDown() override {
    haClose();
    haEntitySetSendFn(nullptr);
    daemon.reset();
    gOnEvent = nullptr;
    delete mWorld;
    mWorld = nullptr;
    g_World = nullptr;
    HaEnvTest::TearDown();
  }

  // This host (10) runs server 1 of cluster 7 "VC7" (PAIR, mate server 2 on host 11, address
  // 5) and the lone server 3 of cluster 3 "VC3" (OAMS); block QALM is 30.
  void topology() {
    env("X_CLUST_L", "VC7 VC3");
    env("C_VC7", "7 PAIR 2 1 2");
    env("C_VC3", "3 OAMS 1 3");
    env("X_SERVER_L", "VS1 VS2 VS3");
    env("S_VS1", "1 10 1 30");
    env("S_VS2", "2 11 1 30");
    env("S_VS3", "3 10 1 31");
    env("X_HOST_L", "qalm-host mate");
    env("H_qalm-host", "10 2 30 31");
    env("H_mate", "11 1 30");
    env("X_VIP_L", "VIP5");
    env("V_VIP5", "5 10.0.0.5 255.255.255.0 7 0");
    env("X_BLOCK_L", "QALM OAMB");
    env("B_QALM", "30 5000");
    env("B_OAMB", "31 5100");
  }

  // One pass of the world, waiting at most 10 ms.
  void step() {
    BkFdsInfo info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(bkWorldMakeRequest(mWorld, &info), bkRtn_SUCCESS);
    info.mSelect.mTimeout = {0, 10000};
    bkWorldWaitForEvents(mWorld, &info);
    bkWorldDispatchSensor(mWorld, &info);
  }
  bool runUntil(const std::function<bool()> &done, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      step();
    }
    return true;
  }
  void runFor(int ms) {
    runUntil([] { return false; }, ms);
  }

  size_t heard(HaEventType type) const {
    size_t n = 0;
    for (const HaEvent &e : gHeard)
      if (e.mType == type) n++;
    return n;
  }
  size_t heardService(HaConnState st) const {
    size_t n = 0;
    for (const HaEvent &e : gHeard)
      if (e.mType == haEventType_SERVICE && e.u.mConn.mState == st) n++;
    return n;
  }
  // The stand-in up, the client open for QALM instance 2 with handlers for status and
  // service events, and connected.
  void connected(void *userPtr = nullptr) {
    ASSERT_TRUE(daemon->create());
    ASSERT_TRUE(daemon->listen());
    ASSERT_EQ(haOpen(mWorld, "QALM", 2), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_HA_STATUS_CHANGED, recordEvent, userPtr), haRtn_SUCCESS);
    ASSERT_EQ(haRegEvent(haEventType_SERVICE, recordEvent, userPtr), haRtn_SUCCESS);
    ASSERT_TRUE(runUntil([&] {
      return heardService(haConnState_CONNECTED) == 1 &&
             daemon->countReceived(haMsgID_REGISTER) == 1;
    }));
  }

  BkWorld *mWorld = nullptr;
  std::unique_ptr<SimHaDaemon> daemon;
};

}  // namespace haclient
