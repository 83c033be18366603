// SIP text and the routing-table request through the load-distributor client and its stand-in:
// the handlers registered with the client, a SIP stack in relay mode on the same world
// answering by itself (483 for an INVITE with no hops left), the bytes compared at the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SldcTestEnv.h"
#include "base/Bk/BkCTCPInt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Gss/GssApi.h"
#include "platform/Gss/GssEntity.h"
#include "sim/syncsrv/SimSyncServer.h"
#include "sip/SipCom/SipApi.h"
#include "support/LogCapture.h"

namespace {

// The transport's writes, by descriptor, in order.
std::vector<int> gWriteFds;
ssize_t recordedSend(int fd, const void *buf, size_t len, int flags) {
  gWriteFds.push_back(fd);
  return send(fd, buf, len, flags);
}

constexpr uint8_t kActive = 3, kStandby = 4, kBcmLdTestInst = 2;

const char kNoHops[] =
    "INVITE sip:bob@biloxi.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.7:5090;branch=z9hG4bK776asdhds\r\n"
    "Max-Forwards: 0\r\n"
    "To: Bob <sip:bob@biloxi.com>\r\n"
    "From: Alice <sip:alice@atlanta.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.com\r\n"
    "CSeq: 314159 INVITE\r\n"
    "Contact: <sip:alice@pc33.atlanta.com>\r\n"
    "Content-Length: 0\r\n\r\n";

void noRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void noEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}

class BcmLdTest : public sldctest::SldcEnv {
 protected:
  void SetUp() override {
    SldcEnv::SetUp();
    if (HasFatalFailure()) return;
    install();
    ASSERT_NO_FATAL_FAILURE(loadHa());
    ASSERT_NO_FATAL_FAILURE(makeWorld());
    u = std::make_unique<DidUror>();
    u->mInstID = kBcmLdTestInst;
    u->mDSCP = 0x2e;
    u->mClustNum = 2;
    u->mClustInfo[0].mVClustID = kActive;
    u->mClustInfo[0].mHaStatus = haStatus_ACT_ALONE;
    u->mClustInfo[1].mVClustID = kStandby;
    u->mClustInfo[1].mHaStatus = haStatus_STANDBY;

    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mInitTpNum = 8;
    capa.mInitTrsNum = 16;
    capa.mClustNum = 2;
    capa.mClustIDs[0] = kActive;
    capa.mClustIDs[1] = kStandby;
    capa.mInstID = kBcmLdTestInst;
    capa.mRegTableId[0] = -1;
    SipEntity *s = nullptr;
    ASSERT_EQ(sipInit(world, noRecv, noEvent, &capa, nullptr, &s), sipRtn_OK);
    u->mSipEntity = s;
    ASSERT_EQ(sipSetRelay(s, bcmSipTpRelayFn, kBcmLdTestInst), sipRtn_OK);
    SipTpId tp = 0;
    ASSERT_EQ(sipMakeRelayTp(s, &tp), sipRtn_OK);
    ASSERT_EQ(sipCheckMaxForwards(s, uTrue), sipRtn_OK);

    SldcInitInfo i = info();
    i.mMsgHandler = bcmSldcMsgHandler;
    i.mEventHandler = bcmSldcEventHandler;
    e = sldcInit(&i);
    ASSERT_NE(e, nullptr);
    u->mSldcEntity = e;
    SimSld::Opt o;
    o.mLpNum = 3;
    ASSERT_TRUE(sld.start(world, o));
  }
  void TearDown() override {
    if (u != nullptr && u->mSipEntity != nullptr) sipTerm(u->mSipEntity);
    u.reset();
    SldcEnv::TearDown();
  }

  // The INVITE as the distributor hands it over, arriving for cluster vc.
  void deliver(uint8_t vc) {
    auto m = std::make_unique<SldMsg>();
    memset(m.get(), 0, sizeof(SldMsg));
    SldcEntity::sMkSldMsgVersion(&m->mHeader.mMsgVer);
    m->mHeader.mMsgType = sldMsgTypeInSIPMsg;
    m->mHeader.mLen = static_cast<uint32_t>(offsetof(SldInSIPMsg, mSIPMsg) + strlen(kNoHops));
    m->mHeader.mDest.mVC = vc;
    SldInSIPMsg &b = m->mBody.mInSIPMsg;
    b.mProt = sldTpProtUDP;
    b.mIPver = bkIPvModeV4;
    b.mSrc.mPort = 5090;
    strcpy(b.mSrc.mIPAddr, "192.0.2.7");
    b.mDest.mPort = 5060;
    strcpy(b.mDest.mIPAddr, "192.0.2.1");
    b.mSIPMsgLen = static_cast<uint32_t>(strlen(kNoHops));
    memcpy(b.mSIPMsg, kNoHops, strlen(kNoHops));
    ASSERT_GT(sld.send(0, m.get()), 0);
  }
  const SimSld::Rx *lastOut() const {
    for (auto it = sld.mRx.rbegin(); it != sld.mRx.rend(); ++it)
      if (it->type() == sldMsgTypeOutSIPMsg) return &*it;
    return nullptr;
  }
  size_t outs() const {
    size_t n = 0;
    for (const SimSld::Rx &r : sld.mRx) n += r.type() == sldMsgTypeOutSIPMsg;
    return n;
  }
  // The process's sync client on a sync server of the test's own, as u->mGssEntity; unlinkSync
  // ends it.
  void linkSync(SimSyncServer *srv, GssEntity **g) {
    constexpr uint16_t kSyncPort = 30102;
    ASSERT_TRUE(w.addSysParam("DUZI_PORT", std::to_string(kSyncPort).c_str()));
    ASSERT_TRUE(srv->start(world, kSyncPort));
    ASSERT_EQ(gssAppInit(world, g), uTrue);
    ASSERT_TRUE(until([&] { return (*g)->mIsConnected() == uTrue && srv->peers() == 1; }));
    u->mGssEntity = *g;
  }
  void unlinkSync(GssEntity *g) {
    u->mGssEntity = nullptr;
    gssAppTerm(g);
    g_GssEntity = nullptr;
  }

  std::unique_ptr<DidUror> u;
};

TEST_F(BcmLdTest, TheStacksAnswerLeavesAsOutgoingTextOnlyInService) {
  // Before the client reports in service, text out is dropped.
  {
    qtest::LogCapture log;
    SipTpInfo tp{};
    char text[] = "SIP/2.0 200 OK\r\n\r\n";
    bcmSipTpRelayFn(u->mSipEntity, 0, tp, text, sizeof(text) - 1);
    EXPECT_TRUE(log.has("<bcmSipTpRelayFn> : Sldc is NOT serviceable"));
  }
  ASSERT_NO_FATAL_FAILURE(inService());
  EXPECT_EQ(u->mSldcService, uTrue);

  ASSERT_NO_FATAL_FAILURE(deliver(kActive));
  ASSERT_TRUE(until([&] { return lastOut() != nullptr; }));
  const SimSld::Rx &rx = *lastOut();
  ASSERT_GE(rx.mBytes.size(), SLD_MSG_HEADER_LEN + 116u);
  const auto *m = reinterpret_cast<const SldMsg *>(rx.mBytes.data());
  const SldOutSIPMsg &b = m->mBody.mOutSIPMsg;
  std::string text(b.mSIPMsg, b.mSIPMsgLen);
  EXPECT_EQ(text.rfind("SIP/2.0 483 ", 0), 0u) << text;
  EXPECT_EQ(m->mHeader.mLen, 116 + b.mSIPMsgLen);
  EXPECT_EQ(rx.mBytes.size(), SLD_MSG_HEADER_LEN + m->mHeader.mLen);
  EXPECT_EQ(m->mHeader.mSrc.mVC, kActive);
  EXPECT_EQ(m->mHeader.mSrc.mInst, kBcmLdTestInst);
  EXPECT_EQ(m->mHeader.mDest.mVC, 0);
  EXPECT_EQ(m->mHeader.mDest.mInst, 0);
  EXPECT_EQ(b.mProt, sldTpProtUDP);
  EXPECT_EQ(b.mIPver, bkIPvModeV4);
  EXPECT_STREQ(b.mSrc.mIPAddr, "192.0.2.1");  // local: where the request arrived
  EXPECT_EQ(b.mSrc.mPort, 5060);
  EXPECT_STREQ(b.mDest.mIPAddr, "192.0.2.7");  // remote: where it came from
  EXPECT_EQ(b.mDest.mPort, 5090);
  EXPECT_EQ(b.mDSCP, 0x2e);

  // The same text for the standby or an unknown cluster is dropped: nothing more goes out.
  const size_t before = outs();
  qtest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(deliver(kStandby));
  ASSERT_NO_FATAL_FAILURE(deliver(9));
  run(200);
  EXPECT_EQ(outs(), before);
  EXPECT_TRUE(log.has("Cannot Service... ClustID(4)"));
  EXPECT_TRUE(log.has("Cannot Service... ClustID(9)"));
}

TEST_F(BcmLdTest, OutgoingTextToAnIpv6PeerAndAtTheLengthLimits) {
  ASSERT_NO_FATAL_FAILURE(inService());
  SipTpInfo tp{};
  tp.mProtocol = sipProtocol_udp;
  tp.mClusterId = kActive;
  bcmUtilSetSipAddress(&tp.mLocalAddr, "2001:db8::1", 5060, ipVer_v6);
  bcmUtilSetSipAddress(&tp.mRemoteAddr, "2001:db8::9", 5070, ipVer_v6);
  std::string text = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, &text[0], static_cast<uint32_t>(text.size()));
  ASSERT_TRUE(until([&] { return lastOut() != nullptr; }));
  const auto *m = reinterpret_cast<const SldMsg *>(lastOut()->mBytes.data());
  EXPECT_EQ(m->mBody.mOutSIPMsg.mIPver, bkIPvModeV6);
  EXPECT_STREQ(m->mBody.mOutSIPMsg.mDest.mIPAddr, "2001:db8::9");

  // A peer named by a domain: IPv4 and an empty address text.
  SipTpInfo byName = tp;
  byName.mRemoteAddr.mHost.mType = sipHostType_Domain;
  strcpy(byName.mRemoteAddr.mHost.mValue, "biloxi.com");
  const size_t n = outs();
  bcmSipTpRelayFn(u->mSipEntity, 0, byName, &text[0], static_cast<uint32_t>(text.size()));
  ASSERT_TRUE(until([&] { return outs() == n + 1; }));
  m = reinterpret_cast<const SldMsg *>(lastOut()->mBytes.data());
  EXPECT_EQ(m->mBody.mOutSIPMsg.mIPver, bkIPvModeV4);
  EXPECT_STREQ(m->mBody.mOutSIPMsg.mDest.mIPAddr, "");

  // 131,072 bytes pass this handler and the stream refuses them; 131,073 are dropped here.
  std::string big(SLD_MAX_SIP_MSG_LEN + 1, 'b');
  qtest::LogCapture log;
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, &big[0], SLD_MAX_SIP_MSG_LEN);
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, &big[0], SLD_MAX_SIP_MSG_LEN + 1);
  run(100);
  EXPECT_EQ(outs(), n + 1);
  EXPECT_EQ(log.count("<bcmSipTpRelayFn> : sldcSend Fail() err("), 1u);
  EXPECT_TRUE(log.has("Too large message length(131073) > max(131072)"));
}

TEST_F(BcmLdTest, ServiceEventsEndTcpAndTheTableTakesTenUris) {
  ASSERT_NO_FATAL_FAILURE(inService());
  u->mNrcService = uTrue;
  SipRegAssocUriList list{};
  list.mAssocUriCnt = 10;
  for (int i = 0; i < 10; i++) snprintf(list.mAssocUriList[i], 128, "sip:user%d@home.net", i);
  strcpy(list.mAssocUriList[3], "sip:!.*!@home.net");
  memset(list.mAssocUriList[5], 'k', 128);  // no terminator: cut to 127
  char vdn[] = "vdn-7";
  ASSERT_EQ(u->mCtrlLDtbl(sldCtrlTypeDelete, kActive, &list, vdn), uTrue);
  ASSERT_TRUE(until([&] { return rxCount(SimSld::kHub, sldMsgTypeCtrlTbl) == 1; }));
  const SimSld::Rx *rx = nullptr;
  for (const SimSld::Rx &r : sld.mRx)
    if (r.type() == sldMsgTypeCtrlTbl) rx = &r;
  ASSERT_NE(rx, nullptr);
  const auto *m = reinterpret_cast<const SldMsg *>(rx->mBytes.data());
  EXPECT_EQ(m->mHeader.mLen, 12u + 260u * 10u);
  EXPECT_EQ(m->mHeader.mSrc.mVC, kActive);
  EXPECT_EQ(m->mHeader.mSrc.mInst, kBcmLdTestInst);
  const SldCtrlTbl &t = m->mBody.mCtrlTbl;
  EXPECT_EQ(t.mCtrlType, sldCtrlTypeDelete);
  EXPECT_EQ(t.mSIPFS.mVC, kActive);
  EXPECT_EQ(t.mSIPFS.mInst, kBcmLdTestInst);
  EXPECT_EQ(t.mKeyNum, 10u);
  EXPECT_STREQ(t.mKeyInfo[0].mKey, "sip:user0@home.net");
  EXPECT_EQ(t.mKeyInfo[0].mIsWCard, uFalse);
  EXPECT_STREQ(t.mKeyInfo[0].mVDN, "");
  EXPECT_EQ(t.mKeyInfo[3].mIsWCard, uTrue);
  EXPECT_STREQ(t.mKeyInfo[3].mVDN, "vdn-7");
  EXPECT_EQ(std::string(t.mKeyInfo[5].mKey), std::string(127, 'k'));
  // A wildcard key without a VDN carries an empty one.
  ASSERT_EQ(u->mCtrlLDtbl(sldCtrlTypeInsert, kActive, &list, nullptr), uTrue);
  ASSERT_TRUE(until([&] { return rxCount(SimSld::kHub, sldMsgTypeCtrlTbl) == 2; }));
  m = reinterpret_cast<const SldMsg *>(sld.mRx.back().mBytes.data());
  for (const SimSld::Rx &r : sld.mRx)
    if (r.type() == sldMsgTypeCtrlTbl) m = reinterpret_cast<const SldMsg *>(r.mBytes.data());
  EXPECT_EQ(m->mBody.mCtrlTbl.mCtrlType, sldCtrlTypeInsert);
  EXPECT_STREQ(m->mBody.mCtrlTbl.mKeyInfo[3].mVDN, "");
  list.mAssocUriCnt = 11;
  EXPECT_EQ(u->mCtrlLDtbl(sldCtrlTypeInsert, kActive, &list, nullptr), uFalse);
  run(100);
  EXPECT_EQ(rxCount(SimSld::kHub, sldMsgTypeCtrlTbl), 2u);

  // Out of service when the hub goes: the flag follows the client.
  sld.drop(SimSld::kHub);
  ASSERT_TRUE(until([&] { return u->mSldcService == uFalse; }));
}

// A change of the segments queued for the sync server is handed over before the SIP text that
// tells of it leaves: a client is not answered for a change the mate could still miss.
TEST_F(BcmLdTest, QueuedChangesGoToTheSyncServerBeforeTheTextLeaves) {
  ASSERT_NO_FATAL_FAILURE(inService());
  SimSyncServer srv;
  GssEntity *g = nullptr;
  ASSERT_NO_FATAL_FAILURE(linkSync(&srv, &g));
  GenShmChgInfo c{5, kActive, genShmOp_Set, 7};
  ASSERT_EQ(gssAppSync(g, &c), uTrue);
  EXPECT_EQ(g->mSyncJobCnt, 1u);
  SipTpInfo tp{};
  tp.mClusterId = kActive;
  char text[] = "SIP/2.0 200 OK\r\n\r\n";
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, text, sizeof(text) - 1);
  EXPECT_EQ(g->mSyncJobCnt, 0u);  // on the server's connection, not waiting for the timer
  EXPECT_TRUE(until([&] { return srv.mChanges.size() == 1 && lastOut() != nullptr; }));
  unlinkSync(g);
}

// Text made while held waits for the last release; the changes queued after it (the registrar
// answers, then registers the binding) reach the sync server before the text leaves.
TEST_F(BcmLdTest, HeldTextLeavesAtTheLastReleaseAfterTheChangesQueuedMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(inService());
  SimSyncServer srv;
  GssEntity *g = nullptr;
  ASSERT_NO_FATAL_FAILURE(linkSync(&srv, &g));
  SipTpInfo tp{};
  tp.mClusterId = kActive;
  char text[] = "SIP/2.0 200 OK\r\n\r\n";
  bcmSldcHold();
  bcmSldcHold();
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, text, sizeof(text) - 1);
  GenShmChgInfo c{5, kActive, genShmOp_Set, 7};
  ASSERT_EQ(gssAppSync(g, &c), uTrue);
  bcmSldcRelease();
  run(50);
  EXPECT_EQ(outs(), 0u);
  EXPECT_EQ(g->mSyncJobCnt, 1u);
  bcmSldcRelease();
  EXPECT_EQ(g->mSyncJobCnt, 0u);
  EXPECT_EQ(srv.drain(), 1u);  // in the server's socket before the text is
  ASSERT_TRUE(until([&] { return lastOut() != nullptr; }));
  EXPECT_EQ(outs(), 1u);
  EXPECT_EQ(srv.mChanges.size(), 1u);
  // Released without a hold: nothing changes.
  bcmSldcRelease();
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, text, sizeof(text) - 1);
  ASSERT_TRUE(until([&] { return outs() == 2; }));
  unlinkSync(g);
}

// In a received message's pass the text made waits for the end of the pass, and the changes
// of the pass, committed before and after the text was made, reach the sync server first, as
// the messages the commits made.
TEST_F(BcmLdTest, InAPassTheCommitsLeaveTogetherBeforeTheTextAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(inService());
  SimSyncServer srv;
  GssEntity *g = nullptr;
  ASSERT_NO_FATAL_FAILURE(linkSync(&srv, &g));
  SipTpInfo tp{};
  tp.mClusterId = kActive;
  char text[] = "SIP/2.0 200 OK\r\n\r\n";
  char second[] = "SIP/2.0 180 Ringing\r\n\r\n";
  bcmSldcPassBegin();
  GenShmChgInfo c{5, kActive, genShmOp_Set, 7};
  ASSERT_EQ(gssAppSync(g, &c), uTrue);
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, text, sizeof(text) - 1);
  EXPECT_EQ(g->mSyncJobCnt, 0u);
  c.mIndex = 8;
  ASSERT_EQ(gssAppSync(g, &c), uTrue);
  gssAppCommit(g);
  bcmSldcPassBegin();
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, second, sizeof(second) - 1);
  bcmSldcPassEnd();
  run(50);
  EXPECT_EQ(srv.drain(), 0u);
  EXPECT_EQ(outs(), 0u);
  bcmSldcPassEnd();
  EXPECT_EQ(srv.drain(), 2u);  // in the server's socket before the texts are
  ASSERT_EQ(srv.mHeads.size(), 2u);
  EXPECT_EQ(srv.mHeads[1].mSeq, srv.mHeads[0].mSeq + 1);
  ASSERT_EQ(srv.mChanges.size(), 2u);
  EXPECT_EQ(srv.mChanges[1].mIndex, 8u);
  ASSERT_TRUE(until([&] { return outs() == 2; }));
  const SimSld::Rx *last = lastOut();
  ASSERT_NE(last, nullptr);
  const auto *m = reinterpret_cast<const SldMsg *>(last->mBytes.data());
  EXPECT_EQ(std::string(m->mBody.mOutSIPMsg.mSIPMsg, m->mBody.mOutSIPMsg.mSIPMsgLen),
            std::string(second));
  EXPECT_EQ(last->mBytes.size(), SLD_MSG_HEADER_LEN + 116u + sizeof(second) - 1);
  // Past the pass the text leaves at once again.
  bcmSldcPassEnd();
  bcmSipTpRelayFn(u->mSipEntity, 0, tp, text, sizeof(text) - 1);
  ASSERT_TRUE(until([&] { return outs() == 3; }));
  unlinkSync(g);
}

// In a loop pass the text waits for the end of the pass behind the sync server's connection,
// whatever order the texts and the commits were made in: an answer made before a later change
// of the same pass does not overtake that change either.
TEST_F(BcmLdTest, AtThePassEndTheChangesAreWrittenBeforeTheTexts) {
  ASSERT_NO_FATAL_FAILURE(inService());
  SimSyncServer srv;
  GssEntity *g = nullptr;
  ASSERT_NO_FATAL_FAILURE(linkSync(&srv, &g));
  SipTpInfo tp{};
  tp.mClusterId = kActive;
  char first[] = "SIP/2.0 200 OK\r\n\r\n";
  char second[] = "SIP/2.0 202 Accepted\r\n\r\n";
  const int syncFd = g->mHeldConn()->mFd;
  gWriteFds.clear();
  g_bkCTCPSendFn = recordedSend;
  {
    BkWorldPass pass(world);
    bcmSipTpRelayFn(u->mSipEntity, 0, tp, first, sizeof(first) - 1);
    GenShmChgInfo c{5, kActive, genShmOp_Set, 7};
    ASSERT_EQ(gssAppSync(g, &c), uTrue);
    bcmSipTpRelayFn(u->mSipEntity, 0, tp, second, sizeof(second) - 1);
    EXPECT_TRUE(gWriteFds.empty());
  }
  g_bkCTCPSendFn = send;
  ASSERT_GE(gWriteFds.size(), 2u);
  EXPECT_EQ(gWriteFds[0], syncFd);
  EXPECT_EQ(std::count(gWriteFds.begin(), gWriteFds.end(), syncFd), 1);
  ASSERT_TRUE(until([&] { return outs() == 2 && srv.mChanges.size() == 1; }));
  unlinkSync(g);
}

}  // namespace
