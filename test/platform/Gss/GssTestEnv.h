// A host for the sync client, in fresh IPC, host-name and network namespaces (the configuration
// key is fixed): this host with its inter-block address on loopback and the sync port as a
// system parameter, a select world on a clock the test moves, and the sync-server stand-in on
// that world.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Gss/GssApi.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/syncsrv/SimSyncServer.h"
#include "support/LogFixture.h"
#include "support/Namespaces.h"

namespace gsstest {

constexpr const char *kMyHost = "qalm-host";
constexpr uint16_t kPort = 30102;

inline int64_t gNowMs = 0;
inline int fakeTimeOfDay(timeval *tv) {
  tv->tv_sec = gNowMs / 1000;
  tv->tv_usec = (gNowMs % 1000) * 1000;
  return 0;
}
inline int fakeClockGetTime(clockid_t, timespec *ts) {
  ts->tv_sec = gNowMs / 1000;
  ts->tv_nsec = (gNowMs % 1000) * 1000000;
  return 0;
}

inline GenShmChgInfo chg(uint32_t tbl, uint32_t clust, GenShmOp op, uint32_t idx) {
  return GenShmChgInfo{tbl, clust, op, idx};
}

class GssEnv : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    g_GssEntity = nullptr;
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(1, kMyHost));
    ASSERT_TRUE(w.addBlock(7, "QALM", 3));
    ASSERT_TRUE(w.addLinkSet(1, "IPC", 1, 4, bkIPvModeV4, "127.0.0.2"));
    ASSERT_TRUE(w.addSysParam("DUZI_PORT", std::to_string(kPort).c_str()));
    makeWorld();
  }
  void TearDown() override {
    if (g_GssEntity != nullptr) gssAppTerm(g_GssEntity);
    g_GssEntity = nullptr;
    srv.stop();
    if (world != nullptr) {
      delete world;
      world = nullptr;
      g_World = nullptr;
      g_BkTTmWorld = nullptr;
      bkClockSetSource(nullptr);
    }
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    w.close();
    qtest::LogFixture::TearDown();
  }

  void makeWorld() {
    gNowMs = 1000000;
    BkClockSource src = {fakeTimeOfDay, fakeClockGetTime};
    bkClockSetSource(&src);
    g_BkTTmWorld = nullptr;
    clk_id = CLOCK_MONOTONIC;
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    ASSERT_EQ(bkWorldInit(bkWorld_Select, 1, argv, opt, &world), bkRtn_SUCCESS);
  }

  // The stand-in listening and the client created and connected (table list sent).
  void connected() {
    ASSERT_TRUE(srv.start(world, kPort));
    ASSERT_EQ(gssAppInit(world, &e), uTrue);
    ASSERT_TRUE(until([&] { return e->mIsConnected() == uTrue && srv.peers() == 1; }));
  }

  void step() {
    gNowMs += 10;
    BkFdsInfo fi;
    memset(&fi, 0, sizeof(fi));
    ASSERT_EQ(bkWorldMakeRequest(world, &fi), bkRtn_SUCCESS);
    fi.mSelect.mTimeout = {0, 0};
    ASSERT_EQ(bkWorldWaitForEvents(world, &fi), bkRtn_SUCCESS);
    ASSERT_EQ(bkWorldDispatchSensor(world, &fi), bkRtn_SUCCESS);
  }
  void run(int ms) {
    for (int t = 0; t < ms; t += 10) step();
  }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    for (int t = 0; t < maxMs; t += 10) {
      if (cond()) return true;
      step();
    }
    return cond();
  }

  Boolean sync(GenShmChgInfo c) { return gssAppSync(e, &c); }

  SimCfgWriter w;
  BkWorld *world = nullptr;
  GssEntity *e = nullptr;
  SimSyncServer srv;
};

}  // namespace gsstest
