// Routing of messages without a named connection: the application side's one relay channel
// for physical, virtual-server and virtual-cluster destinations, with the cursors that make
// messages take turns; and the relay side's connection lists.
#include <gtest/gtest.h>

#include <set>

#include "IpcRouteEnv.h"
#include "platform/Ipc/IpcConn.h"
#include "platform/Ipc/IpcInternal.h"
#include "support/LogCapture.h"

namespace ipcroutetest {
namespace {

// ---- application side, physical destinations

TEST_F(IpcRouteEnv, ChannelsTakeTurnsAndANamedChannelIsTriedFirst) {
  IpcEntity *e = app();
  for (uint32_t c = 0; c < 3; c++) relayChannel(e, c);
  ASSERT_TRUE(alive(ipcMakePhID(kHost, kVeve, 0)));
  uint32_t veve = ipcMakePhID(kHost, kVeve, 0).value;
  // The cursor starts at 0 and moves before each search.
  std::vector<int> got;
  for (int k = 0; k < 4; k++) got.push_back(route(e, veve));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 0, 1}));

  // A named channel first; when it is down, the next one in order.
  EXPECT_EQ(route(e, addr(0, kHost, kVeve, 0, 2)), 2);
  IpcConnPtr *pp = nullptr;
  ASSERT_EQ(e->mRdmConnArray->mFind(2, &pp, nullptr), uTrue);
  (*pp)->mSetState(IpcConnState_CLOSE);
  EXPECT_EQ(route(e, addr(0, kHost, kVeve, 0, 2)), 0);
  // A channel through which the segment says the destination is not reached is passed over.
  ASSERT_TRUE(local(ipcMakePhID(kHost, kVeve, 0), IpcBlkState_ACTIVE, {1}));
  EXPECT_EQ(route(e, addr(0, kHost, kVeve, 0, 0)), 1);
}

TEST_F(IpcRouteEnv, InstanceAndHostLeftOpenAreChosenAndWrittenIntoTheHead) {
  IpcEntity *e = app();
  for (uint32_t c = 0; c < 3; c++) relayChannel(e, c);
  IpcMsgHead h;

  // Instance 255, only instance 2 of four alive: 2, written into the head.
  ASSERT_TRUE(alive(ipcMakePhID(kHost, kVeve, 2)));
  EXPECT_GE(route(e, addr(0, kHost, kVeve, 255), &h), 0);
  EXPECT_EQ(h.mDestID.value, addr(0, kHost, kVeve, 2));
  EXPECT_EQ(e->mInstCurrentIdx, 2u);
  // The next search starts at instance 3.
  ASSERT_TRUE(alive(ipcMakePhID(kHost, kVeve, 3)));
  route(e, addr(0, kHost, kVeve, 255), &h);
  EXPECT_EQ(h.mDestID.value & 0xFF, 3u);
  route(e, addr(0, kHost, kVeve, 255), &h);
  EXPECT_EQ(h.mDestID.value & 0xFF, 2u);

  // Host 255 for a block on hosts 1 and 2, both alive: the hosts alternate, each written in.
  ASSERT_TRUE(alive(ipcMakePhID(kHost, kQalm, 0)));
  ASSERT_TRUE(alive(ipcMakePhID(kMate, kQalm, 0)));
  std::vector<uint32_t> hosts;
  for (int k = 0; k < 3; k++) {
    ASSERT_GE(route(e, addr(0, 255, kQalm, 0), &h), 0);
    hosts.push_back(h.mDestID.value >> 16 & 0xFF);
  }
  EXPECT_EQ(hosts, (std::vector<uint32_t>{kMate, kHost, kMate}));

  // Host 253 stays 253; only an open instance is filled in.
  ASSERT_GE(route(e, addr(0, 253, kVeve, 255), &h), 0);
  EXPECT_EQ(h.mDestID.value, addr(0, 253, kVeve, 3));
  // Host 254 keeps an open instance open.
  ASSERT_GE(route(e, addr(0, 254, kVeve, 255), &h), 0);
  EXPECT_EQ(h.mDestID.value, addr(0, 254, kVeve, 255));
}

TEST_F(IpcRouteEnv, PhysicalDestinationsThatFindNoChannel) {
  IpcEntity *e = app();
  for (uint32_t c = 0; c < 3; c++) relayChannel(e, c);
  ASSERT_TRUE(alive(ipcMakePhID(kMate, kQalm, 1)));
  {
    qtest::LogCapture log;
    IpcMsgHead h;
    EXPECT_EQ(route(e, addr(0, 255, 254, 0), &h), -1);
    EXPECT_TRUE(log.has("<IpcConn::sGetPConnByMsgHead> : invalid address["));
    EXPECT_EQ(h.mDestID.value, addr(0, 255, 254, 0));
  }
  // Every instance of the block unreachable.
  {
    qtest::LogCapture log;
    EXPECT_EQ(route(e, addr(0, kThird, kDbrm, 255)), -1);
    EXPECT_TRUE(log.has("<IpcConn::sGetPConnByPhAddr> get conn to address["));
    EXPECT_TRUE(log.has("<IpcConn::sGetPConnByMsgHead> : get RDM conn fail. addr["));
  }
  // A host that is up only in part is used; one still starting is not.
  EXPECT_GE(route(e, addr(0, kMate, kQalm, 1)), 0);
  ASSERT_TRUE(host(kMate, IpcHostState_INCOMP));
  EXPECT_GE(route(e, addr(0, kMate, kQalm, 1)), 0);
  ASSERT_TRUE(host(kMate, IpcHostState_INIT));
  EXPECT_EQ(route(e, addr(0, kMate, kQalm, 1)), -1);
  ASSERT_TRUE(host(kMate, IpcHostState_AVAIL));
  // The path of every channel to that host down.
  for (uint32_t c = 0; c < 3; c++) ASSERT_TRUE(channel(c, IpcBlkState_ACTIVE, {kMate}));
  EXPECT_EQ(route(e, addr(0, kMate, kQalm, 1)), -1);

  // Block 254 towards a host lives with that host's relay block; with an open instance the
  // count is asked for block 254 itself, which names no block.
  ASSERT_TRUE(alive(ipcMakePhID(kThird, kIcrd, 0)));
  EXPECT_GE(route(e, addr(0, kThird, 254, 0)), 0);
  EXPECT_EQ(route(e, addr(0, kThird, 254, 255)), -1);

  // No relay channel at all.
  e->mRdmConnMaxNum = 0;
  qtest::LogCapture log;
  EXPECT_EQ(route(e, addr(0, kThird, 254, 0)), -1);
  EXPECT_TRUE(log.has("<IpcConn::sGetPConnByPhAddr> CANNOT GO NEXT NODE. phid("));
}

TEST_F(IpcRouteEnv, TheSendFailsWhenRoutingFindsNoChannel) {
  IpcEntity *e = app();
  relayChannel(e, 0);
  int32_t rdm = 0;
  qtest::LogCapture log;
  EXPECT_EQ(ipcSend2Phy(kOther, 0, ipcMakePhID(kMate, kVeve, 0), &rdm, nullptr, 0, e),
            ipcRtn_BADVAL);
  EXPECT_EQ(rdm, -1);
  EXPECT_TRUE(log.has("<IpcEntity::mSend> IpcConn::sGetConnByMsgHead() Fail. head("));
}

// ---- application side, virtual servers and clusters

TEST_F(IpcRouteEnv, VirtualServersResolveToTheirHosts) {
  IpcEntity *e = app();
  for (uint32_t c = 0; c < 3; c++) relayChannel(e, c);
  for (uint32_t i = 0; i < 3; i++) {
    ASSERT_TRUE(alive(ipcMakePhID(kHost, kQalm, i)));
    ASSERT_TRUE(alive(ipcMakePhID(kMate, kQalm, i)));
  }
  IpcMsgHead h;
  // A named server: its host; the head keeps the virtual address, an open instance filled.
  ASSERT_GE(route(e, addr(1, 2, kQalm, 255), &h), 0);
  EXPECT_EQ(h.mDestID.value & 0xFFFFFF00u, addr(1, 2, kQalm, 0));
  EXPECT_NE(h.mDestID.value & 0xFF, 255u);
  // Server 255: the block's servers take turns, the one chosen written in.
  std::vector<uint32_t> vs;
  for (int k = 0; k < 3; k++) {
    ASSERT_GE(route(e, addr(1, 255, kQalm, 0), &h), 0);
    vs.push_back(h.mDestID.value >> 16 & 0xFF);
  }
  EXPECT_EQ(vs, (std::vector<uint32_t>{2, 1, 2}));
  // Server 254: the hosts of the block in list order; the head keeps 254 and instance 255.
  ASSERT_GE(route(e, addr(1, 254, kQalm, 255), &h), 0);
  EXPECT_EQ(h.mDestID.value, addr(1, 254, kQalm, 255));
  // Server 255 with block 254 is no address.
  qtest::LogCapture log;
  EXPECT_EQ(route(e, addr(1, 255, 254, 0)), -1);
  EXPECT_TRUE(log.has("<IpcConn::sGetVSConnByMsgHead> : invalid address["));
}

TEST_F(IpcRouteEnv, VirtualClustersPickTheirSides) {
  IpcEntity *e = app();
  for (uint32_t c = 0; c < 3; c++) relayChannel(e, c);
  ASSERT_TRUE(alive(ipcMakePhID(kThird, kDbrm, 0)));  // cluster 2's active host
  IpcMsgHead h;
  EXPECT_GE(route(e, addr(IpcAddrChoice_VirClustAct, 2, kDbrm, 0)), 0);
  // Both sides of a cluster whose standby host is known but unreachable: no channel, even
  // though the active host is reachable.
  EXPECT_EQ(route(e, addr(IpcAddrChoice_VirClustAll, 2, kDbrm, 0)), -1);
  ASSERT_TRUE(alive(ipcMakePhID(kMate, kDbrm, 0)));
  EXPECT_GE(route(e, addr(IpcAddrChoice_VirClustAll, 2, kDbrm, 0)), 0);
  // A cluster without a standby host: the active host decides; asked for its standby side,
  // there is none.
  ASSERT_TRUE(alive(ipcMakePhID(kThird, kDbrm, 1)));
  EXPECT_GE(route(e, addr(IpcAddrChoice_VirClustAll, 3, kDbrm, 1)), 0);
  {
    qtest::LogCapture log;
    EXPECT_EQ(route(e, addr(IpcAddrChoice_VirClustSBy, 3, kDbrm, 1)), -1);
    EXPECT_TRUE(log.has("<IpcConn::sGetVCConnByMsgHead> get hostID by standby vclustID[3] Fail"));
  }

  // Cluster 255, both sides: the active host of a cluster is tried before its standby host.
  ASSERT_TRUE(writer.removeGBlk(ipcMakePhID(kMate, kDbrm, 0)));
  ASSERT_GE(route(e, addr(IpcAddrChoice_VirClustAll, 255, kDbrm, 0), &h), 0);
  EXPECT_EQ(h.mDestID.value >> 16 & 0xFF, 2u);
  EXPECT_EQ(e->mVClustCurrentIdx, 0u);  // block 9 is in cluster 2 only: position 0

  // Server 255 and cluster 255 keep their own cursors.
  for (uint32_t i = 0; i < 3; i++) {
    ASSERT_TRUE(alive(ipcMakePhID(kHost, kQalm, i)));
    ASSERT_TRUE(alive(ipcMakePhID(kMate, kQalm, i)));
  }
  uint32_t vsBefore = e->mVServerCurrentIdx;
  ASSERT_GE(route(e, addr(IpcAddrChoice_VirClustAct, 255, kQalm, 0), &h), 0);
  EXPECT_EQ(h.mDestID.value >> 16 & 0xFF, 1u);
  EXPECT_EQ(e->mVServerCurrentIdx, vsBefore);
}

// ---- relay side

class RelayRoute : public IpcRouteEnv {
 protected:
  void SetUp() override {
    IpcRouteEnv::SetUp();
    if (HasFatalFailure()) return;
    r = relay();
    for (uint32_t i = 0; i < 3; i++)
      qalm[i] = conn(r, ipcMakePhID(kHost, kQalm, i), IpcConnWith_App);
    for (uint32_t i = 0; i < 4; i++)
      veve[i] = conn(r, ipcMakePhID(kHost, kVeve, i), IpcConnWith_App);
    mate = conn(r, ipcMakePhID(kMate, kIcrd, 0), IpcConnWith_IPCRDM);
    third = conn(r, ipcMakePhID(kThird, kIcrd, 0), IpcConnWith_IPCRDM);
  }
  std::vector<IpcConn *> list(uint32_t dest, EnumIpcConnWith from, Boolean *ok = nullptr) {
    IpcMsgHead h = headTo(dest);
    IpcConn *l[IPC_ROUTE_LIST_NUM];
    uint16_t n = 0;
    Boolean res = r->mCtrlGetConn4Msg(&h, l, &n, from);
    if (ok != nullptr) *ok = res;
    EXPECT_EQ(h.mDestID.value, dest);  // the relay never changes the head
    return std::vector<IpcConn *>(l, l + n);
  }
  IpcEntity *r = nullptr;
  IpcConn *qalm[3], *veve[4], *mate = nullptr, *third = nullptr;
  static constexpr EnumIpcConnWith kBlk = IpcConnWith_App, kRelay = IpcConnWith_IPCRDM;
};

TEST_F(RelayRoute, InstancesOfABlockOnTheRelaysHost) {
  Boolean ok;
  // 254: every connected instance in order; none connected: refused.
  veve[1]->mSetState(IpcConnState_CLOSE);
  EXPECT_EQ(list(addr(0, kHost, kVeve, 254), kBlk),
            (std::vector<IpcConn *>{veve[0], veve[2], veve[3]}));
  for (IpcConn *c : qalm) c->mSetState(IpcConnState_CLOSE);
  EXPECT_TRUE(list(addr(0, kHost, kQalm, 254), kBlk, &ok).empty());
  EXPECT_EQ(ok, uFalse);
  // 255: one at random among the connected; with one connected always that one.
  std::set<IpcConn *> seen;
  for (int k = 0; k < 60; k++) {
    auto l = list(addr(0, 253, kVeve, 255), kBlk);
    ASSERT_EQ(l.size(), 1u);
    seen.insert(l[0]);
  }
  EXPECT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.count(veve[1]), 0u);
  qalm[1]->mSetState(IpcConnState_CONNECTED);
  for (int k = 0; k < 10; k++)
    EXPECT_EQ(list(addr(0, kHost, kQalm, 255), kBlk), std::vector<IpcConn *>{qalm[1]});
  // A named instance must be connected.
  EXPECT_EQ(list(addr(0, kHost, kVeve, 3), kBlk), std::vector<IpcConn *>{veve[3]});
  EXPECT_TRUE(list(addr(0, kHost, kVeve, 1), kBlk, &ok).empty());
  EXPECT_EQ(ok, uFalse);
}

TEST_F(RelayRoute, AllHostsAndOtherHostsByWhereTheMessageCameFrom) {
  qalm[2]->mSetState(IpcConnState_CLOSE);
  // Every block of this host (QALM, ICSM, ICRD, VEVE in the host's list), then every relay.
  std::vector<IpcConn *> local = {qalm[0], qalm[1], veve[0], veve[1], veve[2], veve[3]};
  std::vector<IpcConn *> all = local;
  all.push_back(mate);
  all.push_back(third);
  EXPECT_EQ(list(addr(0, 254, 254, 254), kBlk), all);
  EXPECT_EQ(list(addr(0, 254, 254, 254), kRelay), local);
  // One block on every host: the relays of the block's hosts (this host has none).
  EXPECT_EQ(list(addr(0, 254, kQalm, 0), kBlk), (std::vector<IpcConn *>{qalm[0], mate}));
  // Another host: its relay, unless the message came from a relay.
  EXPECT_EQ(list(addr(0, kThird, kDbrm, 1), kBlk), std::vector<IpcConn *>{third});
  Boolean ok;
  qtest::LogCapture log;
  EXPECT_TRUE(list(addr(0, kThird, kDbrm, 1), kRelay, &ok).empty());
  EXPECT_EQ(ok, uFalse);
  EXPECT_TRUE(list(addr(0, 255, 254, 0), kBlk, &ok).empty());
  EXPECT_TRUE(list(addr(0, kHost, kDbrm, 0), kBlk, &ok).empty());
  EXPECT_TRUE(list(addr(7, kHost, kDbrm, 0), kBlk, &ok).empty());
  EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetPConn4Msg> invalid routed msg ["));
  EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetPConn4Msg> : not supported address["));
  EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetPConn4Msg> : cannot find conn("));
  EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetConn4Msg> Invalid addr choice ("));
}

TEST_F(RelayRoute, VirtualServers) {
  Boolean ok;
  // A server on another host: nothing from a relay; that host's relay from a block.
  EXPECT_TRUE(list(addr(1, 2, kQalm, 0), kRelay, &ok).empty());
  EXPECT_EQ(ok, uFalse);
  EXPECT_EQ(list(addr(1, 2, kQalm, 0), kBlk), std::vector<IpcConn *>{mate});
  // A server on this host whose block has no connected instance: routed, to nobody.
  for (IpcConn *c : qalm) c->mSetState(IpcConnState_CLOSE);
  EXPECT_TRUE(list(addr(1, 1, kQalm, 0), kBlk, &ok).empty());
  EXPECT_EQ(ok, uTrue);
  // Every server, every block, from a block: the blocks of the local servers (1: QALM, VEVE;
  // 5: VEVE), then each other host that carries a server, once.
  std::vector<IpcConn *> want = {veve[1], veve[1], mate, third};
  EXPECT_EQ(list(addr(1, 254, 254, 1), kBlk), want);
  EXPECT_EQ(list(addr(1, 254, 254, 1), kRelay), (std::vector<IpcConn *>{veve[1], veve[1]}));
  // Every server of one block: once per local server that has it.
  EXPECT_EQ(list(addr(1, 254, kVeve, 2), kRelay), (std::vector<IpcConn *>{veve[2], veve[2]}));
  EXPECT_EQ(list(addr(1, 254, kVeve, 2), kBlk), (std::vector<IpcConn *>{veve[2], veve[2], mate}));
  qtest::LogCapture log;
  EXPECT_TRUE(list(addr(1, 255, kVeve, 2), kBlk, &ok).empty());
  EXPECT_EQ(ok, uFalse);
  EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetVSConn4Msg> : not supported address["));
}

TEST_F(RelayRoute, VirtualClusters) {
  Boolean ok;
  // Cluster 2's two servers on two other hosts, both sides, from a block: both relays.
  EXPECT_EQ(list(addr(IpcAddrChoice_VirClustAll, 2, kDbrm, 0), kBlk),
            (std::vector<IpcConn *>{third, mate}));
  EXPECT_TRUE(list(addr(IpcAddrChoice_VirClustAll, 2, kDbrm, 0), kRelay, &ok).empty());
  EXPECT_EQ(ok, uTrue);
  // Cluster 1's active side is on this host.
  EXPECT_EQ(list(addr(IpcAddrChoice_VirClustAct, 1, kVeve, 0), kRelay),
            std::vector<IpcConn *>{veve[0]});
  EXPECT_EQ(list(addr(IpcAddrChoice_VirClustSBy, 1, kVeve, 0), kBlk), std::vector<IpcConn *>{mate});
  // Every cluster, active side only, from a relay: only the local servers reported active
  // (server 1; server 5 belongs to no cluster).
  EXPECT_EQ(list(addr(IpcAddrChoice_VirClustAct, 254, 254, 3), kRelay),
            std::vector<IpcConn *>{veve[3]});
  EXPECT_TRUE(list(addr(IpcAddrChoice_VirClustSBy, 254, 254, 3), kRelay).empty());
  qtest::LogCapture log;
  EXPECT_TRUE(list(addr(IpcAddrChoice_VirClustAct, 255, kVeve, 0), kBlk, &ok).empty());
  EXPECT_EQ(ok, uFalse);
  EXPECT_TRUE(log.has("<IpcEntity::mCtrlGetVCConn4Msg> : not supported address["));
}

TEST_F(RelayRoute, TheListStopsAtItsRoom) {
  IpcConn *l[IPC_ROUTE_LIST_NUM];
  uint16_t n = IPC_ROUTE_LIST_NUM - 2;
  qtest::LogCapture log;
  EXPECT_EQ(r->mFindAppConn(ipcMakePhID(kHost, kVeve, 254), l, &n), uTrue);
  EXPECT_EQ(n, IPC_ROUTE_LIST_NUM);
  EXPECT_EQ(l[IPC_ROUTE_LIST_NUM - 1], veve[1]);
  EXPECT_TRUE(log.has("connection list full"));
}

TEST_F(IpcRouteEnv, FindConnOfAnApplicationEntityAsksTheApplicationConnections) {
  IpcEntity *e = app();
  IpcConn *veve = conn(e, ipcMakePhID(kMate, kVeve, 1), IpcConnWith_App);
  EXPECT_EQ(e->mFindConn(kMate, kVeve, 1), veve);
  EXPECT_EQ(e->mFindConn(kMate, kVeve, 2), nullptr);
  EXPECT_EQ(e->mFindConn(kHost, kQalm, kInst), e->mLoopConn);
}

TEST_F(IpcRouteEnv, WhereATraceGoesFromARelayAndFromABlock) {
  IpcEntity *r = relay();
  IpcEntity *e = app();
  IpcInternalReqTraceRteType t;
  memset(static_cast<void *>(&t), 0, sizeof(t));
  uint32_t requester = addr(0, kMate, kVeve, 0), b = addr(0, kHost, kQalm, kInst);
  t.mSrcID.value = requester;
  ASSERT_EQ(t.addDest(b), uTrue);
  ASSERT_EQ(t.addDest(addr(0, kThird, kDbrm, 1)), uTrue);
  IpcMsgHead h = headTo(b);
  h.mSrcID.value = requester;
  // A relay passes it on as it is.
  EXPECT_EQ(t.getNextDest(&h, r, -1), 1);
  EXPECT_EQ(h.mDestID.value, b);
  EXPECT_EQ(t.mCurDest, 0);
  // A destination sends it to the next one, the last one back to the requester.
  EXPECT_EQ(t.getNextDest(&h, e, -1), 1);
  EXPECT_EQ(h.mDestID.value, addr(0, kThird, kDbrm, 1));
  EXPECT_EQ(t.mCurDest, 1);
  EXPECT_EQ(t.getNextDest(&h, e, -1), 1);
  EXPECT_EQ(h.mDestID.value, requester);
  EXPECT_EQ(h.mSrcID.value, e->mMyPhID.value);
  // Past the last destination, or a failure report: it ends here.
  EXPECT_EQ(t.getNextDest(&h, e, -1), 0);
  t.mCurDest = 0;
  t.mFinalSendResultCode = -1;
  EXPECT_EQ(t.getNextDest(&h, e, -1), 0);
  // A relay that is the requester itself goes on with the destinations.
  h.mSrcID = IpcAddrID(r->mMyPhID.value);
  EXPECT_EQ(t.getNextDest(&h, r, -1), 1);
  EXPECT_EQ(t.mCurDest, 1);
}

}  // namespace
}  // namespace ipcroutetest
