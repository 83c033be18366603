// The OAM interface over inter-block messaging against the IPC peer stand-in: the borrowed
// mode (Init until the application hands its entity over) and the own mode, the destination
// check, packs as OAMA_rqGenMsg both ways, sequence numbers and relay fields, and destinations
// learnt while sending. The messaging host is that of the IPC tests (host 1, QALM 7, VEVE 8);
// a configuration segment of the same host and blocks gives the OAM helpers their ids.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "OaIfTestEnv.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "platform/Oam/OaIf.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "support/LogCapture.h"

namespace oaifipctest {

using namespace ipcentitytest;

using oaiftest::gHeard;
using oaiftest::Heard;
using oaiftest::onRecv;
using oaiftest::phy;

// A send made from inside the user's event callback, as a library that registers on Connected.
OaIf *gNested = nullptr;
std::vector<uint8_t> gNestedPack;
OaBlkPhy gNestedTo;

OaRtn onEvent(OaConnId *id, OaIfEvent e, void *) {
  oaiftest::onEvent(id, e, nullptr);
  if (gNested != nullptr && e == oaIfEventConnected) {
    OaIfTxBuffer tx;
    oaIfGetTxBuffer(gNested, &tx);
    memcpy(tx.mBuff, gNestedPack.data(), gNestedPack.size());
    oaIfSend(gNested, &gNestedTo, tx.mBuff, static_cast<uint32_t>(gNestedPack.size()),
             OA_IF_DEFAULT_MSG_ID);
  }
  return oaRtnSuccess;
}

class OaIfIpcTest : public IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    oaUtilResetIdsForTest();
    gHeard = &heard;
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.addHost(kHost, nullptr));
    ASSERT_TRUE(w.addBlock(kQalm, "QALM", 3));
    ASSERT_TRUE(w.addBlock(kVeve, "VEVE", 3));
    ASSERT_TRUE(w.addSysParam("SYSTEMID", "2"));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
  }
  void TearDown() override {
    gNested = nullptr;
    if (oaIf != nullptr) oaIfTerm(oaIf);
    oaIf = nullptr;
    scfgClose();
    w.close();
    gHeard = nullptr;
    oaUtilResetIdsForTest();
    IpcEntityEnv::TearDown();
  }

  // The interface of kind IPC with VEVE instance 0 as its one peer.
  OaRtn open(Boolean ownMessaging) {
    memset(static_cast<void *>(&opt), 0, sizeof(opt));
    opt.mBk = world;
    opt.mCbInfo = {onEvent, onRecv, nullptr};
    snprintf(opt.mBlkInfo.mName, sizeof(opt.mBlkInfo.mName), "QALM");
    opt.mBlkInfo.mInstId = kInst;
    memset(static_cast<void *>(&peerInfo), 0, sizeof(peerInfo));
    snprintf(peerInfo.mBlkInfo.mName, sizeof(peerInfo.mBlkInfo.mName), "VEVE");
    peerInfo.mSysId = 2;
    opt.mConnList = {1, &peerInfo, nullptr};
    opt.mIfType = oaIfTypeIpc;
    opt.mIpcInfo.mIsInit = ownMessaging;
    return oaIfInit(&opt, &oaIf);
  }
  OaBlkPhy peerId() const { return phy(kHost, kVeve, 0, 2); }
  IpcPhysicalID veve(uint8_t inst) const { return ipcMakePhID(kHost, kVeve, inst); }

  SimCfgWriter w;
  OaIfInitOpt opt;
  OaIfConnInfo peerInfo;
  OaIf *oaIf = nullptr;
  Heard heard;
};

TEST_F(OaIfIpcTest, BorrowedMessagingWaitsForTheEntityThenCarriesPacks) {
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_EQ(open(uFalse), oaRtnSuccess);
  EXPECT_EQ(oaIf->mIpc->mStatus, oaIfStatusInit);
  OaBlkPhy to = peerId();
  uint8_t p[64];
  memset(p, 0x6B, sizeof(p));
  EXPECT_EQ(oaIfSend(oaIf, &to, p, sizeof(p), OA_IF_DEFAULT_MSG_ID), oaRtnFail);
  EXPECT_EQ(oaIf->mIpc->mSend(&to, OA_IF_DEFAULT_MSG_ID, p, sizeof(p)), oaRtnInvalidState);
  run(6000);
  EXPECT_TRUE(heard.events.empty());

  // Handed over: Connected; the first check finds the peer unreachable, a later one finds it.
  ASSERT_EQ(oaIfSetIpcEntity(oaIf, entity), oaRtnSuccess);
  EXPECT_EQ(oaIf->mIpc->mStatus, oaIfStatusConnected);
  run(300);
  EXPECT_TRUE(heard.events.empty());
  ASSERT_TRUE(peer.makeReachable(veve(0), 7300));
  ASSERT_TRUE(until([&] { return heard.events.size() == 2; }, 6000));
  EXPECT_EQ(heard.events[0], std::make_pair(peerId().mValue, oaIfEventInit));
  EXPECT_EQ(heard.events[1], std::make_pair(peerId().mValue, oaIfEventConnected));
  run(11000);
  EXPECT_EQ(heard.events.size(), 2u);  // every peer found: no more checks

  // Packs go out as OAMA_rqGenMsg with sequence numbers from 1; the relay used the last time
  // is named in the next destination.
  ASSERT_EQ(oaIfSend(oaIf, &to, p, sizeof(p), OA_IF_DEFAULT_MSG_ID), oaRtnSuccess);
  int first = oaIf->mIpc->mIpcRdmId;
  ASSERT_GE(first, 0);
  ASSERT_EQ(oaIfSend(oaIf, &to, p, 10, 0x01020304), oaRtnSuccess);
  ASSERT_TRUE(until([&] { return peer.oamPacks().size() == 1 && peer.count(0x01020304) == 1; }));
  const SimIpcPeer::Rx &got = *peer.oamPacks()[0];
  EXPECT_EQ(got.head().mSeqNum, 1u);
  EXPECT_EQ(got.head().mBodyLen, sizeof(p));
  EXPECT_EQ(got.head().mDestID.value & 0xF0FFFFFFu, veve(0).value & 0xF0FFFFFFu);
  EXPECT_EQ(got.head().mDestID.u.mRdmID, IPC_RDM_NOT_SPEC);
  EXPECT_EQ(got.head().mSrcID.value & 0x00FFFFFFu, me().value & 0x00FFFFFFu);
  EXPECT_EQ(memcmp(got.body(), p, sizeof(p)), 0);
  for (const SimIpcPeer::Rx &r : peer.mRx)
    if (r.id() == 0x01020304) {
      EXPECT_EQ(r.head().mSeqNum, 2u);
      EXPECT_EQ(r.head().mDestID.u.mRdmID, static_cast<uint32_t>(first));
    }

  // Sizes: the largest pack one stream message carries, and nothing beyond or empty.
  std::vector<uint8_t> big(OA_IF_IPC_MAX_PACK + 1, 1);
  EXPECT_EQ(oaIfSend(oaIf, &to, big.data(), OA_IF_IPC_MAX_PACK + 1, OA_IF_DEFAULT_MSG_ID),
            oaRtnInvalidParm);
  EXPECT_EQ(oaIfSend(oaIf, &to, big.data(), 0, OA_IF_DEFAULT_MSG_ID), oaRtnInvalidParm);
  ASSERT_EQ(oaIfSend(oaIf, &to, big.data(), OA_IF_IPC_MAX_PACK, OA_IF_DEFAULT_MSG_ID),
            oaRtnSuccess);
  ASSERT_TRUE(until([&] { return peer.oamPacks().size() == 2; }));
  EXPECT_EQ(peer.oamPacks()[1]->head().mSeqNum, 3u);

  // A pack from the peer reaches the user under the peer's id, with the message id.
  uint8_t in[20];
  memset(in, 0x2E, sizeof(in));
  ASSERT_TRUE(peer.sendOamPack(veve(0), me(), in, sizeof(in)));
  ASSERT_TRUE(until([&] { return heard.packs.size() == 1; }));
  EXPECT_EQ(heard.packs[0].first, peerId().mValue);
  EXPECT_EQ(heard.packs[0].second, std::vector<uint8_t>(in, in + sizeof(in)));
  EXPECT_EQ(heard.msgIds[0], OAMA_rqGenMsg);
  // From a block it did not know: learnt, reported, then delivered.
  ASSERT_TRUE(peer.sendOamPack(veve(3), me(), in, 4));
  ASSERT_TRUE(until([&] { return heard.packs.size() == 2; }));
  ASSERT_EQ(heard.events.size(), 4u);
  EXPECT_EQ(heard.events[2], std::make_pair(phy(kHost, kVeve, 3, 2).mValue, oaIfEventInit));
  EXPECT_EQ(heard.events[3], std::make_pair(phy(kHost, kVeve, 3, 2).mValue, oaIfEventConnected));
  IpcEntity *e = nullptr;
  EXPECT_EQ(oaIfGetIpcEntity(oaIf, &e), oaRtnSuccess);
  EXPECT_EQ(e, entity);
}

TEST_F(OaIfIpcTest, ADestinationLearntWhileSendingIsReportedAfterThePackLeft) {
  ASSERT_NO_FATAL_FAILURE(ready());
  ASSERT_EQ(open(uFalse), oaRtnSuccess);
  ASSERT_EQ(oaIfSetIpcEntity(oaIf, entity), oaRtnSuccess);
  ASSERT_TRUE(peer.makeReachable(veve(2), 7302));
  // A block that is no configured peer but can be reached: the send learns it, and a send
  // from the user's Connected event builds its pack in the same transmit buffer.
  gNested = oaIf;
  gNestedTo = phy(kHost, kVeve, 2, 2);
  gNestedPack.assign(30, 0xEE);
  OaIfTxBuffer tx;
  ASSERT_EQ(oaIfGetTxBuffer(oaIf, &tx), oaRtnSuccess);
  memset(tx.mBuff, 0x11, 50);
  OaBlkPhy to = gNestedTo;
  ASSERT_EQ(oaIfSend(oaIf, &to, tx.mBuff, 50, OA_IF_DEFAULT_MSG_ID), oaRtnSuccess);
  ASSERT_EQ(heard.events.size(), 2u);
  ASSERT_TRUE(until([&] { return peer.oamPacks().size() == 2; }));
  auto packs = peer.oamPacks();
  EXPECT_EQ(packs[0]->head().mBodyLen, 50u);
  EXPECT_EQ(std::vector<uint8_t>(packs[0]->body(), packs[0]->body() + 50),
            std::vector<uint8_t>(50, 0x11));
  EXPECT_EQ(packs[1]->head().mBodyLen, 30u);
  // A block nobody can reach is refused without learning it.
  OaBlkPhy nobody = phy(kHost, kVeve, 1, 2);
  qtest::LogCapture log;
  EXPECT_EQ(oaIfSend(oaIf, &nobody, tx.mBuff, 5, OA_IF_DEFAULT_MSG_ID), oaRtnFail);
  EXPECT_TRUE(log.has("not connected(connid:"));
  EXPECT_EQ(oaIf->mFindEntity(&nobody), nullptr);
}

TEST_F(OaIfIpcTest, OwnMessagingStartsConnected) {
  ASSERT_TRUE(peer.start(world));
  ASSERT_TRUE(peer.makeReachable(veve(0), 7300));
  ASSERT_EQ(open(uTrue), oaRtnSuccess);
  EXPECT_EQ(oaIf->mIpc->mStatus, oaIfStatusConnected);
  ASSERT_NE(oaIf->mIpc->mIpc, nullptr);
  EXPECT_EQ(g_IpcEntity, oaIf->mIpc->mIpc);
  EXPECT_EQ(oaIfSetIpcEntity(oaIf, oaIf->mIpc->mIpc), oaRtnInvalidState);
  ASSERT_TRUE(until([&] { return heard.events.size() == 2; }));
  // A pack from the peer arrives through the transport's own handler row.
  ASSERT_TRUE(until([&] { return peer.authenticated(peer.rdmID(0)) == 1; }));
  run(300);
  uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(peer.sendOamPack(veve(0), me(), in, sizeof(in)));
  ASSERT_TRUE(until([&] { return heard.packs.size() == 1; }));
  EXPECT_EQ(heard.packs[0].first, peerId().mValue);
  EXPECT_STREQ(T_OAMAOaIfIpcMsgName(0x01920DF3), "OAMA_rqGenMsg");
  EXPECT_EQ(T_OAMAOaIfIpcMsgName(0x01920DF4), nullptr);
}

}  // namespace oaifipctest
