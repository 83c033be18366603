// A host for the messaging entity, in fresh IPC, host-name and network namespaces (the IPC
// segment's key and the blocks' ports are fixed): the environment topology of one host
// "qalm-host" (id 1, inter-block address 127.0.0.2) and a mate "mate-host" (id 2, 127.0.0.3,
// block DBRM) with the blocks QALM (7, instances 0-3 from
// port 30000), ICSM (2, port 7000), ICRD (3, relay count 3 from port 7100), DBRM (9, port 7200)
// and VEVE (8, port 7300); the IPC peer stand-in; a select world on a clock the test moves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "IpcTestEnv.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Ipc/IpcMsg.h"
#include "sim/ipcpeer/SimIpcPeer.h"
#include "support/Namespaces.h"
#include "support/SteppedWorld.h"

namespace ipcentitytest {

constexpr const char *kMyHost = "qalm-host";
constexpr xHostID kHost = 1;
constexpr xBlockID kQalm = 7, kIcsm = 2, kIcrd = 3, kDbrm = 9, kVeve = 8;
constexpr uint8_t kInst = 2;
constexpr uint16_t kQalmPort = 30000 + kInst;

// What the entity told the application.
struct Seen {
  std::vector<IpcConnState> events;
  std::vector<IpcConn *> eventConns;
  int complete = 0;
  std::vector<std::vector<char>> handled;  // head and body as a handler received them
  std::vector<void *> handledUser;
  std::vector<std::vector<char>> unknown;
  std::vector<void *> unknownUser;
  std::vector<std::pair<xHostID, IpcHostState>> hostStates;
};
inline Seen *gSeen = nullptr;

inline std::vector<char> bytesOf(const IpcMsg *m) {
  const char *p = reinterpret_cast<const char *>(m);
  return std::vector<char>(p, p + IPC_MSG_HEAD_LEN + m->mHead.mBodyLen);
}
inline void onMsg(IpcEntity *, IpcConn *, IpcMsg *m, void *user) {
  gSeen->handled.push_back(bytesOf(m));
  gSeen->handledUser.push_back(user);
}
inline void onUnknown(IpcEntity *, IpcConn *, IpcMsg *m, void *user) {
  gSeen->unknown.push_back(bytesOf(m));
  gSeen->unknownUser.push_back(user);
}
inline void onEvent(IpcEntity *, IpcConn *c, IpcConnState s) {
  gSeen->events.push_back(s);
  gSeen->eventConns.push_back(c);
}
inline void onComplete(IpcEntity *) { gSeen->complete++; }
inline void onHostState(IpcEntity *, xHostID h, IpcHostState s) {
  gSeen->hostStates.emplace_back(h, s);
}

inline const IpcMsgHead &headOf(const std::vector<char> &b) {
  return *reinterpret_cast<const IpcMsgHead *>(b.data());
}

class IpcEntityEnv : public ipctest::IpcEnvTest {
 protected:
  void SetUp() override {
    IpcEnvTest::SetUp();
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    ASSERT_EQ(sethostname(kMyHost, strlen(kMyHost)), 0);
    gSeen = &seen;
    g_IpcSeqNum = 0;
    topology(3);
    makeWorld();
  }
  void TearDown() override {
    if (g_IpcEntity != nullptr) ipcTerm(nullptr);
    peer.stop();
    qtest::deleteSteppedWorld(&world);
    gSeen = nullptr;
    IpcEnvTest::TearDown();
  }

  // relays: ICRD's maximum instance number, the entity's relay count.
  void topology(int relays) {
    env("X_CLUST_L", "VC1");
    env("C_VC1", "1 ALONE 1 1");
    env("X_SERVER_L", "VS1");
    env("S_VS1", "1 1 1 7");
    env("X_HOST_L", (std::string(kMyHost) + " mate-host").c_str());
    env(std::string("H_") + kMyHost, "1 5 7 2 3 9 8");
    env("H_mate-host", "2 1 9");
    env("X_VIP_L", nullptr);
    env("X_LINKSET_L", "LSA LSB");
    env("LS_LSA", "1 I 1 127.0.0.2 255.0.0.0 0");
    env("LS_LSB", "2 I 2 127.0.0.3 255.0.0.0 0");
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE");
    env("B_QALM", "7 30000 3");
    env("B_ICSM", "2 7000 0");
    env("B_ICRD", ("3 7100 " + std::to_string(relays)).c_str());
    env("B_DBRM", "9 7200 0");
    env("B_VEVE", "8 7300 0");
    ipcUtilConfigResetForTest();
  }

  void makeWorld() { qtest::makeSteppedWorld(&world); }

  // The entity with the test's handler table and monitors.
  IpcRtn init() {
    IpcRtn r = ipcInit(world, "QALM", kInst, table, &seen, IpcEntityChoice_App, &entity);
    if (r != ipcRtn_SUCCESS) return r;
    ipcSetEventMon(onEvent, entity);
    ipcSetInitCompleteMon(onComplete, entity);
    ipcSetUnknownMsgMon(onUnknown, entity);
    ipcSetHostStateMon(onHostState, entity);
    return r;
  }
  // The stand-in, the entity, and every connection up.
  void ready() {
    ASSERT_TRUE(peer.start(world));
    ASSERT_EQ(init(), ipcRtn_SUCCESS);
    ASSERT_TRUE(until([&] { return seen.complete == 1 && relaysUp() == peer.relayCount(); }));
    run(200);
  }
  // Relay connections authenticated and registered.
  uint32_t relaysUp() const {
    uint32_t n = 0;
    for (uint32_t c = 0; c < entity->mRdmConnMaxNum; c++) {
      IpcConnPtr *pp = nullptr;
      n += entity->mRdmConnArray->mFind(c, &pp, nullptr) == uTrue &&
           (*pp)->mState() == IpcConnState_CONNECTED && entity->mRegRdmInfoOK[c] == uTrue;
    }
    return n;
  }
  // Messages with this id the stand-in received as `as`.
  std::vector<const SimIpcPeer::Rx *> rxOf(IpcPhysicalID as, IpcMsgID id) const {
    std::vector<const SimIpcPeer::Rx *> out;
    for (const SimIpcPeer::Rx &r : peer.mRx)
      if (r.mAs.value == as.value && r.id() == id) out.push_back(&r);
    return out;
  }

  void step() { qtest::stepWorld(world); }
  void run(int ms) { qtest::runWorld(world, ms); }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    return qtest::stepUntil(world, cond, maxMs);
  }

  // Messages the stand-in received as `as`, in order.
  std::vector<const SimIpcPeer::Rx *> rxAt(IpcPhysicalID as) const {
    std::vector<const SimIpcPeer::Rx *> out;
    for (const SimIpcPeer::Rx &r : peer.mRx)
      if (r.mAs.value == as.value) out.push_back(&r);
    return out;
  }

  IpcPhysicalID me() const { return ipcMakePhID(kHost, kQalm, kInst); }

  static constexpr IpcMsgID kReq = 0x01000010, kOther = 0x01000011, kNotify = 0x03000012;
  IpcMsgHandler table[3] = {{"TEST_rqOne", kReq, onMsg, reinterpret_cast<void *>(0x11)},
                            {"TEST_nfThree", kNotify, onMsg, reinterpret_cast<void *>(0x33)},
                            {nullptr, 0, nullptr, nullptr}};
  BkWorld *world = nullptr;
  IpcEntity *entity = nullptr;
  SimIpcPeer peer;
  Seen seen;
};

}  // namespace ipcentitytest
