// A small installation for the load-distributor client, in fresh IPC, host-name and network
// namespaces (the configuration key, the HA key and the distributor's ports are fixed): this
// host with its IPC address on loopback, the blocks QALM, TADK (the LD) and RAVN (its LP, N
// slots), the LD's cluster 1 with its virtual address on loopback, the HA segment loaded from
// that configuration, a select world on a clock the test moves, and the stand-in on the world.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Sldc/SldcApp.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/sld/SimSld.h"
#include "support/Namespaces.h"
#include "support/SteppedWorld.h"

namespace sldctest {

constexpr const char *kMyHost = "qalm-host";
constexpr key_t kHaKey = 0x3101;
constexpr uint8_t kLdVC = 1;

// What the client reported to the application.
struct Seen {
  std::vector<SldcEventType> events;
  std::vector<std::vector<char>> msgs;  // header and body as handed over
};

inline void onMsg(SldcEntity *, SldMsg *msg, void *user) {
  const char *p = reinterpret_cast<const char *>(msg);
  static_cast<Seen *>(user)->msgs.emplace_back(p, p + SLD_MSG_HEADER_LEN + msg->mHeader.mLen);
}

inline void onEvent(SldcEntity *, SldcEventType ev, void *user) {
  static_cast<Seen *>(user)->events.push_back(ev);
}

class SldcEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    haClose();
    haUtilConfigResetForTest();
    g_SldcLpRRIdx = 0;
    g_SldcOverflowCnt = 0;
  }
  void TearDown() override {
    if (e != nullptr) {
      bkCTCPDestroy(e->mCTCPEnt);
      delete e;
      e = nullptr;
    }
    sld.stop();
    qtest::deleteSteppedWorld(&world);
    haClose();
    ha.reset();
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    haUtilConfigResetForTest();
    w.close();
  }

  // The configuration (lpMax: RAVN's maximum instance number) and the HA segment.
  void install(uint32_t lpMax = 3, const char *ldName = "TADK", const char *lpName = "RAVN",
               bool withVip = true) {
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(1, kMyHost));
    ASSERT_TRUE(w.addBlock(7, "QALM", 3));
    ASSERT_TRUE(w.addBlock(20, ldName, 0));
    if (lpName != nullptr) {
      ASSERT_TRUE(w.addBlock(21, lpName, lpMax));
    }
    ASSERT_TRUE(w.addSubsys(1, "SLD", {20, 21}, 1));
    ASSERT_TRUE(w.addLinkSet(1, "IPC", 1, 4, bkIPvModeV4, "127.0.0.1"));
    ASSERT_TRUE(w.addVClus(kLdVC, "LDVC", "ALONE", {1}));
    ASSERT_TRUE(w.addVServ(1, "LDVS", 1, {1}));
    if (withVip) {
      ASSERT_TRUE(w.addVClusIP(1, "LDVIP", kLdVC, "127.0.0.1", "255.0.0.0", bkIPvModeV4, {1}));
    }
    ASSERT_TRUE(w.addShmKey("HA_SHMKEY", kHaKey));
  }
  void loadHa() {
    ha = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
  }

  void makeWorld() { qtest::makeSteppedWorld(&world); }

  SldcInitInfo info() {
    SldcInitInfo i;
    memset(&i, 0, sizeof(i));
    i.mWorld = world;
    i.mType = sldPrcTypeSIPFS;
    i.mIMSEntType = sldIMSEntitySCSCF;
    snprintf(i.mMyBlk.mBlkName, sizeof(i.mMyBlk.mBlkName), "QALM");
    i.mMyBlk.mVCID = 0;
    i.mMyBlk.mInstID = 2;
    snprintf(i.mSIPLD.mBlkName, sizeof(i.mSIPLD.mBlkName), "TADK");
    i.mSIPLD.mVCID = kLdVC;
    i.mMsgHandler = onMsg;
    i.mEventHandler = onEvent;
    i.mUserPtr = &seen;
    return i;
  }

  // Everything up to a created client (not connected).
  void ready(uint32_t lpMax = 3) {
    install(lpMax);
    ASSERT_NO_FATAL_FAILURE(loadHa());
    ASSERT_NO_FATAL_FAILURE(makeWorld());
    SldcInitInfo i = info();
    e = sldcInit(&i);
    ASSERT_NE(e, nullptr);
    SimSld::Opt o;
    o.mLpNum = lpMax < SLDC_LP_MAX ? lpMax : SLDC_LP_MAX;
    o.mVC = 9;
    o.mInst = 1;
    ASSERT_TRUE(sld.start(world, o));
  }

  // One pass of the loop, 10 ms later.
  void step() { qtest::stepWorld(world); }
  void run(int ms) { qtest::runWorld(world, ms); }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    return qtest::stepUntil(world, cond, maxMs);
  }

  size_t lpConnected() const {
    size_t n = 0;
    for (uint32_t i = 0; i < SLDC_LP_MAX; i++) n += e->mLpConnected[i] == uTrue;
    return n;
  }
  // Connected hub and LP slots, in service.
  void inService(uint32_t lps = 3) {
    ASSERT_EQ(sldcConnect(e), bkRtn_SUCCESS);
    ASSERT_TRUE(
        until([&] { return e->mFSState == sldcEventTypeInService && lpConnected() == lps; }));
  }
  size_t rxCount(int port, SldMsgType type) const {
    size_t n = 0;
    for (const SimSld::Rx &r : sld.mRx) n += r.mPort == port && r.type() == type;
    return n;
  }

  SimCfgWriter w;
  std::unique_ptr<HaShm> ha;
  BkWorld *world = nullptr;
  SldcEntity *e = nullptr;
  SimSld sld;
  Seen seen;
};

}  // namespace sldctest
