// The OAM interface over TCP against the OAM centre stand-in, in fresh IPC and network
// namespaces with a configuration of our own (this machine host 5, QALM block 20, the OAM
// centre block OAMC 30, system 2), on a select world whose clock the test moves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OaIfTestEnv.h"
#include "base/Bk/BkClock.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "platform/Oam/OaIf.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/oamc/SimOamCentre.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"
#include "support/SteppedWorld.h"

namespace oaiftcptest {

constexpr xHostID kMe = 5;
constexpr xBlockID kQalm = 20, kOamc = 30;

using oaiftest::gHeard;
using oaiftest::Heard;
using oaiftest::onEvent;
using oaiftest::onRecv;
using oaiftest::phy;

// A pack of one message of type request with a body of n bytes of value v.
std::vector<uint8_t> pack(uint32_t n, uint8_t v = 0x5A) {
  std::vector<uint8_t> p(OA_MSG_PACK_HEADER_LEN + OA_MSG_HEADER_LEN + n, v);
  OaMsgPackHeader ph = {1, OA_MSG_HEADER_LEN + n, {7, 0}};
  OaMsgHeader h;
  memset(&h, 0, sizeof(h));
  h.mType = oaMsgTypeRequest;
  h.mBodySize = n;
  memcpy(p.data(), &ph, sizeof(ph));
  memcpy(p.data() + sizeof(ph), &h, sizeof(h));
  return p;
}

class OaIfTcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWNET);
    uLogResetForTest();
    oaUtilResetIdsForTest();
    gHeard = &heard;
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(kMe, nullptr));
    ASSERT_TRUE(w.addBlock(kQalm, "QALM", 3));
    ASSERT_TRUE(w.addBlock(kOamc, "OAMC", 3));
    ASSERT_TRUE(w.addSysParam("SYSTEMID", "2"));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    qtest::makeSteppedWorld(&world);
    ASSERT_TRUE(oamc.start(world));
  }
  void TearDown() override {
    if (oaIf != nullptr) oaIfTerm(oaIf);
    oaIf = nullptr;
    oamc.stop();
    qtest::deleteSteppedWorld(&world);
    scfgClose();
    w.close();
    gHeard = nullptr;
    oaUtilResetIdsForTest();
    uLogResetForTest();
  }

  // The interface of kind with one OAM centre peer (OAMC instance 1) at the stand-in.
  OaRtn open(OaIfType kind, bool listen = false, uint16_t listenPort = 0) {
    memset(static_cast<void *>(&opt), 0, sizeof(opt));
    opt.mBk = world;
    opt.mCbInfo = {onEvent, onRecv, nullptr};
    snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "QALM");
    opt.mBlkInfo.mInstId = 0;
    memset(static_cast<void *>(&peerInfo), 0, sizeof(peerInfo));
    snprintf(peerInfo.mBlkInfo.mName, sizeof(peerInfo.mBlkInfo.mName), "OAMC");
    peerInfo.mBlkInfo.mInstId = 1;
    snprintf(peerInfo.mHostInfo.mName, sizeof(peerInfo.mHostInfo.mName), "127.0.0.1");
    peerInfo.mHostInfo.mPort = oamc.port();
    peerInfo.mSysId = 2;
    opt.mConnList = {1, &peerInfo, nullptr};
    opt.mIfType = kind;
    snprintf(opt.mTcpInfo.mLocalHost.mName, sizeof(opt.mTcpInfo.mLocalHost.mName), "127.0.0.1");
    opt.mTcpInfo.mLocalHost.mPort = listenPort;
    opt.mTcpInfo.mIsListen = listen ? uTrue : uFalse;
    opt.mIpcInfo.mIsInit = uFalse;
    return oaIfInit(&opt, &oaIf);
  }

  void step() { qtest::stepWorld(world); }
  void run(int ms) { qtest::runWorld(world, ms); }
  template <typename F>
  bool until(F cond, int maxMs = 3000) {
    return qtest::stepUntil(world, cond, maxMs);
  }

  OaBlkPhy peer() const { return phy(kMe, kOamc, 1, 2); }
  OaBlkPhy me() const { return phy(kMe, kQalm, 0, 2); }
  size_t count(OaIfEvent e) const {
    size_t n = 0;
    for (auto &x : heard.events) n += x.second == e;
    return n;
  }

  SimCfgWriter w;
  BkWorld *world = nullptr;
  SimOamCentre oamc;
  OaIfInitOpt opt;
  OaIfConnInfo peerInfo;
  OaIf *oaIf = nullptr;
  Heard heard;
};

TEST_F(OaIfTcpTest, RegistersThenCarriesPacksBothWaysAndComesBackAfterADrop) {
  ASSERT_EQ(open(oaIfTypeTcp), oaRtnSuccess);
  // Init at once; a send before the connection is up is refused.
  ASSERT_EQ(heard.events.size(), 1u);
  EXPECT_EQ(heard.events[0], std::make_pair(peer().mValue, oaIfEventInit));
  OaBlkPhy to = peer();
  auto p = pack(16);
  EXPECT_EQ(oaIfSend(oaIf, &to, p.data(), static_cast<uint32_t>(p.size()), OA_IF_DEFAULT_MSG_ID),
            oaRtnInvalidState);

  ASSERT_TRUE(until([&] { return count(oaIfEventConnected) == 1; }));
  ASSERT_TRUE(until([&] { return oamc.mPeers.size() == 1 && oamc.mPeers[0].mRegistered; }));
  EXPECT_TRUE(oamc.mBadFirst.empty());
  EXPECT_EQ(oamc.mPeers[0].mFrom.mValue, me().mValue);
  EXPECT_EQ(oamc.mPeers[0].mTo.mValue, peer().mValue);

  // Packs both ways, in the shared transmit buffer or from elsewhere.
  ASSERT_EQ(oaIfSend(oaIf, &to, p.data(), static_cast<uint32_t>(p.size()), OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  OaIfTxBuffer tx;
  ASSERT_EQ(oaIfGetTxBuffer(oaIf, &tx), oaRtnSuccess);
  EXPECT_EQ(tx.mBuffLen, OA_IF_TCP_MAX_PACK);
  auto q = pack(8, 0x33);
  memcpy(tx.mBuff, q.data(), q.size());
  ASSERT_EQ(oaIfSend(oaIf, &to, tx.mBuff, static_cast<uint32_t>(q.size()), OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  ASSERT_TRUE(until([&] { return oamc.mRx.size() == 2; }));
  EXPECT_EQ(oamc.mRx[0].mPack, p);
  EXPECT_EQ(oamc.mRx[1].mPack, q);
  auto r = pack(100, 0x77);
  ASSERT_TRUE(oamc.send(0, r.data(), static_cast<uint32_t>(r.size())));
  ASSERT_TRUE(until([&] { return heard.packs.size() == 1; }));
  EXPECT_EQ(heard.packs[0].first, peer().mValue);
  EXPECT_EQ(heard.packs[0].second, r);
  EXPECT_EQ(heard.msgIds[0], OA_IF_DEFAULT_MSG_ID);

  // A drop: Disconnected, a new connection, the registration again, Connected; no Init.
  oamc.dropAll();
  ASSERT_TRUE(until([&] { return count(oaIfEventDisconnected) == 1; }));
  ASSERT_TRUE(until([&] { return count(oaIfEventConnected) == 2; }));
  ASSERT_TRUE(until([&] { return oamc.mPeers.size() == 1 && oamc.mPeers[0].mRegistered; }));
  EXPECT_EQ(count(oaIfEventInit), 1u);
  ASSERT_EQ(oaIfSend(oaIf, &to, p.data(), static_cast<uint32_t>(p.size()), OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  ASSERT_TRUE(until([&] { return oamc.mRx.size() == 3; }));
}

TEST_F(OaIfTcpTest, PacksBeyondOneFrameAndUnknownPeersAreRefused) {
  ASSERT_EQ(open(oaIfTypeTcp), oaRtnSuccess);
  ASSERT_TRUE(until([&] { return count(oaIfEventConnected) == 1; }));
  OaBlkPhy to = peer();
  std::vector<uint8_t> big(OA_IF_TCP_MAX_PACK, 0x11);
  ASSERT_EQ(oaIfSend(oaIf, &to, big.data(), OA_IF_TCP_MAX_PACK, OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  big.push_back(0x11);
  EXPECT_EQ(oaIfSend(oaIf, &to, big.data(), OA_IF_TCP_MAX_PACK + 1, OA_IF_DEFAULT_MSG_ID),
            oaRtnInvalidParm);
  ASSERT_TRUE(until([&] { return oamc.mRx.size() == 1; }));
  EXPECT_EQ(oamc.mRx[0].mPack.size(), OA_IF_TCP_MAX_PACK);
  EXPECT_EQ(oamc.mPeers.size(), 1u);  // the largest frame did not break the connection
  OaBlkPhy nobody = phy(kMe, kOamc, 2, 2);
  EXPECT_EQ(oaIfSend(oaIf, &nobody, big.data(), 10, OA_IF_DEFAULT_MSG_ID), oaRtnNotExist);
  EXPECT_EQ(oaIfSend(nullptr, &nobody, big.data(), 10, OA_IF_DEFAULT_MSG_ID), oaRtnInvalidParm);
  EXPECT_EQ(heard.events.size(), 2u);
}

TEST_F(OaIfTcpTest, AnAcceptedPeerRegistersOrIsClosedAfterTenSeconds) {
  // Listening on a port of this namespace; the stand-in connects as OAMC 1 (configured).
  constexpr uint16_t kPort = 17001;
  ASSERT_EQ(open(oaIfTypeTcp, true, kPort), oaRtnSuccess);
  ASSERT_TRUE(until([&] { return count(oaIfEventConnected) == 1; }));  // our own connection
  heard.events.clear();
  run(200);
  size_t before = oamc.mPeers.size();
  ASSERT_TRUE(oamc.connectAs("127.0.0.1", kPort, peer(), me()));
  ASSERT_TRUE(until([&] { return heard.events.size() == 2; }));
  EXPECT_EQ(heard.events[0], std::make_pair(peer().mValue, oaIfEventInit));
  EXPECT_EQ(heard.events[1], std::make_pair(peer().mValue, oaIfEventConnected));
  size_t ext = oamc.mPeers.size() - 1;
  ASSERT_EQ(oamc.mPeers.size(), before + 1);
  // A pack from it reaches the user; the newest connection of an id is the one sent on.
  auto r = pack(4);
  ASSERT_TRUE(oamc.send(ext, r.data(), static_cast<uint32_t>(r.size())));
  ASSERT_TRUE(until([&] { return heard.packs.size() == 1; }));
  OaBlkPhy to = peer();
  auto p = pack(12, 0x42);
  ASSERT_EQ(oaIfSend(oaIf, &to, p.data(), static_cast<uint32_t>(p.size()), OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  ASSERT_TRUE(until([&] { return !oamc.mRx.empty(); }));
  EXPECT_EQ(oamc.mRx.back().mPeer, ext);
  // A second registration pack on it is an ordinary pack.
  auto reg = SimOamCentre::registration(peer(), me());
  ASSERT_TRUE(oamc.send(ext, reg.data(), static_cast<uint32_t>(reg.size())));
  ASSERT_TRUE(until([&] { return heard.packs.size() == 2; }));
  EXPECT_EQ(heard.packs[1].second, reg);

  // Unregistered first frames: another type, too short, an unconfigured source. Each is
  // dropped and the connection closed after ten seconds with no event.
  heard.events.clear();
  qtest::LogCapture log;
  size_t n = oamc.mPeers.size();
  ASSERT_TRUE(oamc.connectAs("127.0.0.1", kPort, peer(), me(), pack(4)));
  ASSERT_TRUE(oamc.connectAs("127.0.0.1", kPort, peer(), me(), std::vector<uint8_t>(20, 6)));
  ASSERT_TRUE(oamc.connectAs("127.0.0.1", kPort, phy(kMe, kOamc, 3, 2), me()));
  ASSERT_TRUE(until([&] { return oamc.mPeers.size() == n + 3; }));
  run(9000);
  EXPECT_EQ(oamc.mPeers.size(), n + 3);
  ASSERT_TRUE(until([&] { return oamc.mPeers.size() == n; }, 3000));
  EXPECT_TRUE(heard.events.empty());
  EXPECT_TRUE(log.has("invalid msgType(oaMsgTypeRequest)"));
  EXPECT_TRUE(log.has("invalid msgType(short frame)"));
  EXPECT_TRUE(log.has("registration of unconfigured connid("));
}

TEST_F(OaIfTcpTest, TheFallbackKindsSendOnTheOtherTransportWhenTheFirstRefuses) {
  // Inter-block messaging first, never handed an entity: every pack goes over TCP.
  ASSERT_EQ(open(oaIfTypeIpc_Tcp), oaRtnSuccess);
  ASSERT_TRUE(until([&] { return count(oaIfEventConnected) == 1; }));
  OaIfTxBuffer tx;
  ASSERT_EQ(oaIfGetTxBuffer(oaIf, &tx), oaRtnSuccess);
  EXPECT_EQ(tx.mBuffLen, OA_IF_IPC_MAX_PACK);  // the smaller of the two
  IpcEntity *none = nullptr;
  EXPECT_EQ(oaIfGetIpcEntity(oaIf, &none), oaRtnInvalidState);
  OaBlkPhy to = peer();
  auto p = pack(32);
  memcpy(tx.mBuff, p.data(), p.size());
  ASSERT_EQ(oaIfSend(oaIf, &to, tx.mBuff, static_cast<uint32_t>(p.size()), OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  ASSERT_TRUE(until([&] { return oamc.mRx.size() == 1; }));
  EXPECT_EQ(oamc.mRx[0].mPack, p);
}

TEST_F(OaIfTcpTest, TheOtherEntryPointsOfATcpInterface) {
  ASSERT_EQ(open(oaIfTypeTcp), oaRtnSuccess);
  IpcEntity *e = nullptr;
  EXPECT_EQ(oaIfSetIpcEntity(oaIf, reinterpret_cast<IpcEntity *>(&e)), oaRtnSuccess);
  EXPECT_EQ(oaIfGetIpcEntity(oaIf, &e), oaRtnInvalidState);
  EXPECT_EQ(oaIfAddIpcMsgId(oaIf, "X", 1), oaRtnInvalidState);
  EXPECT_EQ(oaIfGetTxBuffer(nullptr, nullptr), oaRtnInvalidParm);
  // A peer moved to another host: the entity and the transport's connection follow.
  OaBlkPhy old = peer();
  ASSERT_EQ(oaIfChgHostId(oaIf, &old, 9), oaRtnSuccess);
  OaBlkPhy moved = phy(9, kOamc, 1, 2);
  EXPECT_NE(oaIf->mFindEntity(&moved), nullptr);
  EXPECT_NE(oaIf->mTcp->mFindEntity(&moved), nullptr);
  EXPECT_EQ(oaIfChgHostId(oaIf, &old, 9), oaRtnNotExist);
  EXPECT_EQ(oaIfDisconnGClient(oaIf), oaRtnSuccess);
  OaIfInitOpt *none = nullptr;
  EXPECT_EQ(oaIfInit(none, &oaIf), oaRtnInvalidParm);
}

// The status-to-event rule and the entity list, driven through the transports' callbacks.
TEST_F(OaIfTcpTest, TwoStatusesMakeOneStreamOfEvents) {
  OaIfCbInfo cb = {onEvent, onRecv, nullptr};
  OaRtn r = oaRtnFail;
  std::unique_ptr<OaIf> f(new OaIf(world, oaIfTypeIpc_Tcp, &cb, uFalse, &r));
  ASSERT_EQ(r, oaRtnSuccess);
  OaConnId id = peer();
  struct Step {
    OaIfType kind;
    OaIfEvent report;
    std::vector<OaIfEvent> heard;
  } steps[] = {
      {oaIfTypeIpc, oaIfEventInit, {oaIfEventInit}},
      {oaIfTypeTcp, oaIfEventInit, {}},  // both Init
      {oaIfTypeTcp, oaIfEventConnected, {oaIfEventConnected}},
      {oaIfTypeIpc, oaIfEventConnected, {}},          // both Connected
      {oaIfTypeIpc, oaIfEventConnected, {}},          // same status again
      {oaIfTypeTcp, oaIfEventDisconnected, {}},       // IPC still up
      {oaIfTypeTcp, oaIfEventInit, {oaIfEventInit}},  // differs from IPC's Connected
      {oaIfTypeIpc, oaIfEventDisconnected, {}},       // TCP is Init
      {oaIfTypeTcp, oaIfEventDisconnected, {oaIfEventDisconnected}},
  };
  int k = 0;
  for (const Step &s : steps) {
    heard.events.clear();
    EXPECT_EQ(OaIf::sEntityEventCb(s.kind, &id, s.report, f.get()), oaRtnSuccess) << k;
    std::vector<OaIfEvent> got;
    for (auto &e : heard.events) got.push_back(e.second);
    EXPECT_EQ(got, s.heard) << "step " << k;
    k++;
  }
  // Events other than Init of unknown peers change nothing.
  OaConnId other = phy(kMe, kOamc, 2, 2);
  heard.events.clear();
  EXPECT_EQ(OaIf::sEntityEventCb(oaIfTypeTcp, &other, oaIfEventConnected, f.get()), oaRtnNotExist);
  EXPECT_EQ(f->mFindEntity(&other), nullptr);
  // Packs: an unknown TCP source is dropped; an unknown IPC source becomes known first.
  uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(OaIf::sEntityRecvCb(oaIfTypeTcp, &other, 0xFFFFFFFF, b, 4, f.get()), oaRtnNotExist);
  EXPECT_TRUE(heard.packs.empty());
  EXPECT_EQ(OaIf::sEntityRecvCb(oaIfTypeIpc, &other, 0x01920DF3, b, 4, f.get()), oaRtnSuccess);
  ASSERT_EQ(heard.events.size(), 2u);
  EXPECT_EQ(heard.events[0].second, oaIfEventInit);
  EXPECT_EQ(heard.events[1].second, oaIfEventConnected);
  ASSERT_EQ(heard.packs.size(), 1u);
  EXPECT_EQ(heard.msgIds[0], 0x01920DF3u);
  // The 21st peer grows the list by two slots.
  for (uint8_t i = 3; i < 22; i++) {
    OaConnId n = phy(kMe, kOamc, i, 2);
    ASSERT_EQ(OaIf::sEntityEventCb(oaIfTypeTcp, &n, oaIfEventInit, f.get()), oaRtnSuccess);
  }
  EXPECT_EQ(f->mEntityList->mHoldNum, 21u);
  EXPECT_EQ(f->mEntityList->mMaxEleNum, 22u);
}

}  // namespace oaiftcptest
