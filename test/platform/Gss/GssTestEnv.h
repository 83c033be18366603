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
#include "support/SteppedWorld.h"

namespace gsstest {

constexpr const char *kMyHost = "qalm-host";
constexpr uint16_t kPort = 30102;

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
    qtest::deleteSteppedWorld(&world);
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    w.close();
    qtest::LogFixture::TearDown();
  }

  void makeWorld() { qtest::makeSteppedWorld(&world); }

  // The stand-in listening and the client created and connected (table list sent).
  void connected() {
    ASSERT_TRUE(srv.start(world, kPort));
    ASSERT_EQ(gssAppInit(world, &e), uTrue);
    ASSERT_TRUE(until([&] { return e->mIsConnected() == uTrue && srv.peers() == 1; }));
  }

  void step() { qtest::stepWorld(world); }
  void run(int ms) { qtest::runWorld(world, ms); }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    return qtest::stepUntil(world, cond, maxMs);
  }

  Boolean sync(GenShmChgInfo c) { return gssAppSync(e, &c); }

  SimCfgWriter w;
  BkWorld *world = nullptr;
  GssEntity *e = nullptr;
  SimSyncServer srv;
};

}  // namespace gsstest
