// Routing and liveness without a transport: the entity's host (see IpcEntityEnv.h) in a system
// of three hosts, the IPC segment laid out by the manager's writer with rows the test sets, and
// bare entities whose connection sets hold connection objects the test makes (no stream under
// them, any state).
//
// Hosts: 1 qalm-host (QALM, ICSM, ICRD, VEVE), 2 mate-host (QALM, ICSM, ICRD, VEVE, DBRM),
// 3 third-host (ICSM, ICRD, DBRM and block 10, which has no instance count).
// Blocks (id, highest instance): QALM 7 (3), ICSM 2 (0), ICRD 3 (3 relay channels), DBRM 9 (2),
// VEVE 8 (4).
// Virtual servers: 1 on host 1 {QALM, VEVE}, 2 on host 2 {QALM, VEVE}, 3 on host 3 {DBRM},
// 4 on host 2 {DBRM}, 5 on host 1 {VEVE}, 6 on host 3 {}.
// Virtual clusters: 1 = active 1, standby 2; 2 = active 3, standby 4; 3 = server 6 alone.
#pragma once

#include <deque>
#include <memory>

#include "IpcEntityEnv.h"
#include "platform/Ipc/IpcUtil.h"
#include "sim/ipcwriter/IpcWriter.h"

namespace ipcroutetest {

using namespace ipcentitytest;

constexpr xHostID kMate = 2, kThird = 3;
constexpr xBlockID kBlk10 = 10;

class IpcRouteEnv : public IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (HasFatalFailure()) return;
    env("X_CLUST_L", "VC1 VC2 VC3");
    env("C_VC1", "1 PAIR 2 1 2");
    env("C_VC2", "2 PAIR 2 3 4");
    env("C_VC3", "3 ALONE 1 6");
    env("X_SERVER_L", "VS1 VS2 VS3 VS4 VS5 VS6");
    env("S_VS1", "1 1 2 7 8");
    env("S_VS2", "2 2 2 7 8");
    env("S_VS3", "3 3 1 9");
    env("S_VS4", "4 2 1 9");
    env("S_VS5", "5 1 1 8");
    env("S_VS6", "6 3 0");
    env("X_HOST_L", "qalm-host mate-host third-host");
    env("H_qalm-host", "1 4 7 2 3 8");
    env("H_mate-host", "2 5 7 2 3 8 9");
    env("H_third-host", "3 4 2 3 9 10");
    env("X_LINKSET_L", "LSA LSB LSC");
    env("LS_LSA", "1 I 1 127.0.0.2 255.0.0.0 0");
    env("LS_LSB", "2 I 2 127.0.0.3 255.0.0.0 0");
    env("LS_LSC", "3 I 3 127.0.0.4 255.0.0.0 0");
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE");
    env("B_QALM", "7 30000 3");
    env("B_ICSM", "2 7000 0");
    env("B_ICRD", "3 7100 3");
    env("B_DBRM", "9 7200 2");
    env("B_VEVE", "8 7300 4");
    ipcUtilConfigResetForTest();
    ASSERT_TRUE(writer.open(kHost));
    // Every host up, this host's three channels active and connected to every other host.
    for (xHostID h : {kHost, kMate, kThird}) ASSERT_TRUE(host(h, IpcHostState_AVAIL));
    for (uint32_t c = 0; c < 3; c++) ASSERT_TRUE(channel(c, IpcBlkState_ACTIVE));
  }
  void TearDown() override {
    for (IpcEntity *e : bare) delete e;
    bare.clear();
    writer.close();
    IpcEntityEnv::TearDown();
  }

  // ---- segment rows

  bool host(xHostID h, IpcHostState st) {
    IpcHostInfo row;
    memset(static_cast<void *>(&row), 0, sizeof(row));
    row.mHostID = h;
    row.mMaxRdmNum = 3;
    row.mState = st;
    snprintf(row.mHostName, sizeof(row.mHostName), "host%d", static_cast<int>(h));
    return writer.setHost(row);
  }
  // Channel c of this host in state st; its view of every other host: relay block active and
  // connected, unless named in down.
  bool channel(uint32_t c, IpcBlkState st, std::vector<xHostID> down = {}) {
    std::unique_ptr<IpcRdmInfo> r(new IpcRdmInfo());
    memset(static_cast<void *>(r.get()), 0, sizeof(IpcRdmInfo));
    r->mHostID = kHost;
    r->mChID = static_cast<uint8_t>(c);
    r->mState = st;
    for (xHostID h : {kMate, kThird}) {
      bool isDown = std::find(down.begin(), down.end(), h) != down.end();
      r->mPeerHostRdmBlkState[h] = IpcBlkState_ACTIVE;
      r->mPeerHostRdmConnState[h] = isDown ? IpcConnState_CLOSE : IpcConnState_CONNECTED;
    }
    return writer.setRdm(*r);
  }
  // A block instance alive on every channel, in the local table when it is on this host.
  bool alive(IpcPhysicalID ph) {
    if (ph.u.mHostID == kHost) return writer.setLBlk(SimIpcWriter::activeLBlk(ph, 1, 3));
    return writer.setGBlk(SimIpcWriter::activeGBlk(ph, 1, 3));
  }
  // A block instance of this host in state st, connected on the channels listed.
  bool local(IpcPhysicalID ph, IpcBlkState st, std::vector<uint32_t> channels) {
    IpcLBlkInfo row = SimIpcWriter::activeLBlk(ph, 1, 0);
    row.mState = st;
    for (uint32_t c = 0; c < IPC_MAX_RDM_NUM; c++) row.mRdmChState[c] = IpcConnState_CLOSE;
    for (uint32_t c : channels) row.mRdmChState[c] = IpcConnState_CONNECTED;
    return writer.setLBlk(row);
  }

  // ---- entities and connections

  // The application entity of the fixture, its own connections taken out of its sets.
  IpcEntity *app() {
    EXPECT_EQ(init(), ipcRtn_SUCCESS);
    if (entity != nullptr) clearSets(entity);
    return entity;
  }
  // A relay entity (ICRD instance 0 of this host), its connections taken out of its sets.
  IpcEntity *relay() {
    IpcInitOpt opt;
    ipcInitOptSetDefault(&opt);
    IpcEntity *e =
        new IpcEntity(world, "ICRD", 0, nullptr, nullptr, opt, IpcEntityChoice_IPCRDM, uFalse);
    bare.push_back(e);
    EXPECT_EQ(e->mIsValid, uTrue);
    clearSets(e);
    return e;
  }
  static void clearSets(IpcEntity *e) {
    for (IpcConnPtrArray *a : {e->mRdmConnArray, e->mAppConnArray})
      for (uint32_t i = 0; i < a->mMaxEleId && i < a->mMaxEleNum; i++) {
        IpcConnPtr *pp = nullptr;
        if (a->mFind(i, &pp, nullptr) == uTrue) a->mReset(i);
      }
  }
  // A connection object of e to peer, in state st, put in e's relay or application set.
  IpcConn *conn(IpcEntity *e, IpcPhysicalID peer, EnumIpcConnWith with,
                IpcConnState st = IpcConnState_CONNECTED) {
    conns.emplace_back();
    IpcConn *c = &conns.back();
    c->mEntity = e;
    c->mPhID = peer;
    c->mSetWith(with);
    c->mSetState(st);
    bool placed =
        with == IpcConnWith_IPCRDM ? e->mSet2RdmArray(c) == uTrue : e->mSet2AppArray(c) == uTrue;
    EXPECT_TRUE(placed);
    return c;
  }
  // The application entity's relay channel c.
  IpcConn *relayChannel(IpcEntity *e, uint32_t c, IpcConnState st = IpcConnState_CONNECTED) {
    return conn(e, ipcMakePhID(kHost, kIcrd, c), IpcConnWith_IPCRDM, st);
  }

  static IpcMsgHead headTo(uint32_t dest) {
    IpcMsgHead h;
    memset(static_cast<void *>(&h), 0, sizeof(h));
    h.mMsgID = kOther;
    h.mSrcID.value = ipcMakePhID(kHost, kQalm, kInst).value;
    h.mDestID.value = dest;
    return h;
  }
  // Application-side routing of a message to dest: the channel, -1 for none; the head after.
  static int route(IpcEntity *e, uint32_t dest, IpcMsgHead *out = nullptr) {
    IpcMsgHead h = headTo(dest);
    IpcConn *c = IpcConn::sGetConnByMsgHead(e, &h);
    if (out != nullptr) *out = h;
    return c == nullptr ? -1 : static_cast<int>(c->mPhID.u.mInstID);
  }

  static uint32_t addr(uint32_t choice, uint32_t id, uint32_t blk, uint32_t inst,
                       uint32_t rdm = IPC_RDM_NOT_SPEC) {
    return choice << 28 | rdm << 24 | id << 16 | blk << 8 | inst;
  }

  SimIpcWriter writer;
  std::vector<IpcEntity *> bare;
  std::deque<IpcConn> conns;
};

}  // namespace ipcroutetest
