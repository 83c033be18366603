// The client against the load-distributor stand-in on loopback: connections, announcement,
// service state, SIP both ways through the UDP bridge, sending rules and watchdogs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SldcTestEnv.h"
#include "base/Bk/BkCTCPInt.h"
#include "support/LogCapture.h"

namespace sldctest {
namespace {

class SldcClient : public SldcEnv {
 protected:
  // A message of the application in a heap buffer of the whole record's size.
  SldMsg *newMsg(SldMsgType type) {
    bufs.emplace_back(new SldMsg());
    SldMsg *m = bufs.back().get();
    memset(m, 0, sizeof(*m));
    m->mHeader.mMsgType = type;
    return m;
  }
  SldMsg *outSip(SldTpProt prot, const std::string &text, const char *ip = "127.0.0.1",
                 uint16_t port = 5060) {
    SldMsg *m = newMsg(sldMsgTypeOutSIPMsg);
    SldOutSIPMsg &o = m->mBody.mOutSIPMsg;
    o.mProt = prot;
    o.mIPver = bkIPvModeV4;
    snprintf(o.mDest.mIPAddr, sizeof(o.mDest.mIPAddr), "%s", ip);
    o.mDest.mPort = port;
    o.mSIPMsgLen = static_cast<uint32_t>(text.size());
    memcpy(o.mSIPMsg, text.data(), text.size());
    return m;
  }
  // A plain UDP socket on loopback standing for a SIP client.
  int udpClient(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    *port = ntohs(a.sin_port);
    fds.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds) close(fd);
    SldcEnv::TearDown();
  }
  // The last message the stand-in received on a port.
  const SimSld::Rx *last(int port, SldMsgType type) const {
    for (auto it = sld.mRx.rbegin(); it != sld.mRx.rend(); ++it)
      if (it->mPort == port && it->type() == type) return &*it;
    return nullptr;
  }

  std::vector<std::unique_ptr<SldMsg>> bufs;
  std::vector<int> fds;
};

TEST_F(SldcClient, ConnectsAnnouncesAndComesIntoService) {
  ready(3);
  ASSERT_NO_FATAL_FAILURE(inService(3));
  EXPECT_EQ(seen.events, std::vector<SldcEventType>{sldcEventTypeInService});
  EXPECT_EQ(e->mConnState, bkCTCPStateCONNECTED);
  EXPECT_EQ(sld.peers(SimSld::kHub), 1u);
  for (int lp = 0; lp < 3; lp++) {
    EXPECT_EQ(sld.peers(lp), 1u) << lp;
    const SimSld::Rx *r = last(lp, sldMsgTypePrcInfo);
    ASSERT_NE(r, nullptr) << lp;
    // LP announcements carry this block's address, and are 100 bytes on the wire.
    EXPECT_EQ(r->mBytes.size(), 100u);
    EXPECT_EQ(r->head().mSrc.mVC, 0);
    EXPECT_EQ(r->head().mSrc.mInst, 2);
    EXPECT_EQ(r->head().mDest.mVC, kLdVC);
  }
  const SimSld::Rx *hub = last(SimSld::kHub, sldMsgTypePrcInfo);
  ASSERT_NE(hub, nullptr);
  const SldcMsg *pi = reinterpret_cast<const SldcMsg *>(hub->mBytes.data());
  EXPECT_EQ(pi->mHeader.mLen, 76u);
  EXPECT_EQ(pi->mHeader.mUserIdx, 0u);
  EXPECT_EQ(pi->mPrcInfo.mPrcType, sldPrcTypeSIPFS);
  EXPECT_EQ(pi->mPrcInfo.mIMSEntType, sldIMSEntitySCSCF);
  EXPECT_EQ(pi->mPrcInfo.mHostID, 1);
  EXPECT_STREQ(pi->mPrcInfo.mBlkName, "QALM");
  EXPECT_EQ(memcmp(pi->mHeader.mMsgVer.mMark, "SldC2", 6), 0);
  // The answer's sender is now the distributor's address.
  EXPECT_EQ(e->mInfo.mSIPLD.mVCID, 9);
  EXPECT_EQ(e->mInfo.mSIPLD.mInstID, 1);
  EXPECT_NE(e->mTmrId, 0u);
  EXPECT_NE(e->mLpTmrId, 0u);
}

TEST_F(SldcClient, OnlyTheAnnouncementGoesBeforeService) {
  ready(1);
  sld.setAnswerPrcInfo(SimSld::kHub, false);
  sld.setAnswerPrcInfo(0, false);
  ASSERT_EQ(sldcConnect(e), bkRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return e->mConnState == bkCTCPStateCONNECTED && lpConnected() == 1; }));
  run(100);
  EXPECT_EQ(e->mFSState, sldcEventTypeOutOfService);
  qtest::LogCapture log;
  EXPECT_EQ(sldcSend(e, outSip(sldTpProtTCP, "OPTIONS")), bkRtn_BADARG);
  EXPECT_TRUE(log.has("mSend] FSState is OUT-OF-SERVICE"));
  SldMsg *pi = newMsg(sldMsgTypePrcInfo);
  pi->mHeader.mLen = 76;
  EXPECT_EQ(sldcSend(e, pi), bkRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return rxCount(SimSld::kHub, sldMsgTypePrcInfo) == 2; }));
  // A hub loss out of service reports nothing; the hub is asked for again.
  sld.drop(SimSld::kHub);
  ASSERT_TRUE(until([&] {
    return sld.peers(SimSld::kHub) == 1 && rxCount(SimSld::kHub, sldMsgTypePrcInfo) == 3;
  }));
  EXPECT_TRUE(seen.events.empty());
}

TEST_F(SldcClient, SipFromAUdpClientReachesTheHandlerAndSipOutLeavesByUdp) {
  ready(2);
  const uint16_t bridge = sld.addUdp("127.0.0.1", 0);
  ASSERT_NE(bridge, 0);
  ASSERT_NO_FATAL_FAILURE(inService(2));
  uint16_t cport = 0;
  int ua = udpClient(&cport);
  const std::string invite =
      "OPTIONS sip:qalm@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\n"
      "Content-Length: 0\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(bridge);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      sendto(ua, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
      static_cast<ssize_t>(invite.size()));
  ASSERT_TRUE(until([&] { return !seen.msgs.empty(); }));
  const SldMsg *in = reinterpret_cast<const SldMsg *>(seen.msgs[0].data());
  EXPECT_EQ(in->mHeader.mMsgType, sldMsgTypeInSIPMsg);
  EXPECT_EQ(in->mHeader.mLen, 256 + invite.size());
  const SldInSIPMsg &b = in->mBody.mInSIPMsg;
  EXPECT_EQ(std::string(b.mSIPMsg, b.mSIPMsgLen), invite);
  EXPECT_STREQ(b.mSrc.mIPAddr, "127.0.0.1");
  EXPECT_EQ(b.mSrc.mPort, cport);
  EXPECT_EQ(b.mDest.mPort, bridge);
  EXPECT_EQ(b.mProt, sldTpProtUDP);

  // The answer goes out over an LP connection and leaves the bridge towards the client.
  const std::string ok = "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n";
  SldMsg *out = outSip(sldTpProtUDP, ok, "127.0.0.1", cport);
  ASSERT_EQ(sldcSend(e, out), bkRtn_SUCCESS);
  EXPECT_EQ(out->mHeader.mLen, 116 + ok.size());
  char got[2048];
  ssize_t n = -1;
  ASSERT_TRUE(until([&] {
    n = recv(ua, got, sizeof(got), 0);
    return n > 0;
  }));
  EXPECT_EQ(std::string(got, static_cast<size_t>(n)), ok);
  EXPECT_EQ(rxCount(SimSld::kHub, sldMsgTypeOutSIPMsg), 0u);
  EXPECT_EQ(sld.mUdpIn, 1u);
  EXPECT_EQ(sld.mUdpOut, 1u);

  // A shorter datagram after it is carried alike, with nothing of the first left in its heads.
  const std::string shorter = "OPTIONS sip:q SIP/2.0\r\n\r\n";
  ASSERT_EQ(
      sendto(ua, shorter.data(), shorter.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
      static_cast<ssize_t>(shorter.size()));
  ASSERT_TRUE(until([&] { return seen.msgs.size() == 2; }));
  const SldMsg *second = reinterpret_cast<const SldMsg *>(seen.msgs[1].data());
  EXPECT_EQ(second->mHeader.mLen, 256 + shorter.size());
  const SldInSIPMsg &s = second->mBody.mInSIPMsg;
  EXPECT_EQ(std::string(s.mSIPMsg, s.mSIPMsgLen), shorter);
  EXPECT_EQ(std::string(s.mSrc.mIPAddr, sizeof(s.mSrc.mIPAddr)),
            std::string("127.0.0.1") + std::string(sizeof(s.mSrc.mIPAddr) - 9, '\0'));
  EXPECT_EQ(std::string(s.mDest.mIPAddr, sizeof(s.mDest.mIPAddr)),
            std::string("127.0.0.1") + std::string(sizeof(s.mDest.mIPAddr) - 9, '\0'));
  EXPECT_EQ(s.mSrc.mPort, cport);
  EXPECT_EQ(s.mDest.mPort, bridge);
  EXPECT_EQ(sld.mUdpIn, 2u);
}

// Reads of the transport that brought bytes.
int gReadsWithData = 0;
ssize_t countedRead(int fd, void *buf, size_t len) {
  ssize_t n = read(fd, buf, len);
  if (n > 0) gReadsWithData++;
  return n;
}

// SIP messages that wait on a connection together (a burst of REGISTERs of some 900 bytes
// each) are taken by one read, not one or two a message, and handed over in one loop pass,
// whole and in order.
TEST_F(SldcClient, MessagesWaitingTogetherAreTakenByOneReadInOnePass) {
  ready(1);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  const size_t before = seen.msgs.size();
  std::vector<std::string> texts;
  for (int i = 0; i < 8; i++)
    texts.push_back("REGISTER sip:home.test SIP/2.0\r\nCall-ID: " + std::to_string(i) + "\r\n" +
                    std::string(860, static_cast<char>('a' + i)) + "\r\n\r\n");
  gReadsWithData = 0;
  g_bkCTCPReadFn = countedRead;
  {
    // The stand-in's messages of one pass leave in one write.
    BkWorldPass pass(world);
    for (const std::string &t : texts) {
      SldMsg *m = newMsg(sldMsgTypeInSIPMsg);
      SldcEntity::sMkSldMsgVersion(&m->mHeader.mMsgVer);
      m->mHeader.mLen = SLD_IN_SIP_MSG_HEAD_LEN + static_cast<uint32_t>(t.size());
      m->mBody.mInSIPMsg.mProt = sldTpProtUDP;
      m->mBody.mInSIPMsg.mIPver = bkIPvModeV4;
      m->mBody.mInSIPMsg.mSIPMsgLen = static_cast<uint32_t>(t.size());
      memcpy(m->mBody.mInSIPMsg.mSIPMsg, t.data(), t.size());
      ASSERT_EQ(sld.send(0, m), 1);
    }
  }
  // One pass serves them all.
  step();
  g_bkCTCPReadFn = read;
  ASSERT_EQ(seen.msgs.size(), before + texts.size());
  EXPECT_EQ(gReadsWithData, 1);
  for (size_t i = 0; i < texts.size(); i++) {
    const SldInSIPMsg &b =
        reinterpret_cast<const SldMsg *>(seen.msgs[before + i].data())->mBody.mInSIPMsg;
    EXPECT_EQ(std::string(b.mSIPMsg, b.mSIPMsgLen), texts[i]);
  }
}

TEST_F(SldcClient, TheBridgeDropsWhatItCannotCarry) {
  ready(1);
  const uint16_t bridge = sld.addUdp("127.0.0.1", 0);
  ASSERT_NE(bridge, 0);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  uint16_t cport = 0;
  int ua = udpClient(&cport);
  // A destination that is no numeric address is never resolved.
  ASSERT_EQ(sldcSend(e, outSip(sldTpProtUDP, "X", "localhost", cport)), bkRtn_SUCCESS);
  // SIP text longer than the body that carries it.
  std::vector<char> bad(sizeof(SldMsg), 0);
  SldMsg *m = reinterpret_cast<SldMsg *>(bad.data());
  SldcEntity::sMkSldMsgVersion(&m->mHeader.mMsgVer);
  m->mHeader.mMsgType = sldMsgTypeOutSIPMsg;
  m->mHeader.mLen = 116 + 4;
  m->mBody.mOutSIPMsg.mSIPMsgLen = 5;
  ASSERT_EQ(bkCTCPConnSend(e->mLpConn[0], bad.data(), 24 + 116 + 4, uTrue), bkRtn_SUCCESS);
  // A datagram too long for one stream message.
  std::string big(65000, 'x');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(bridge);
  ASSERT_EQ(sendto(ua, big.data(), big.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to)),
            static_cast<ssize_t>(big.size()));
  ASSERT_TRUE(until([&] { return sld.mUdpDropped == 3; }));
  EXPECT_EQ(sld.mUdpOut, 0u);
  EXPECT_EQ(sld.mUdpIn, 0u);
  EXPECT_TRUE(seen.msgs.empty());
  char got[16];
  EXPECT_LT(recv(ua, got, sizeof(got), 0), 0);
}

TEST_F(SldcClient, UdpSipGoesRoundRobinOverTheMarkedSlots) {
  ready(6);
  ASSERT_NO_FATAL_FAILURE(inService(6));
  // Only slots 0, 2 and 5 stay marked; the index starts at 3.
  for (int s : {1, 3, 4}) e->mLpConnected[s] = uFalse;
  g_SldcLpRRIdx = 3;
  const size_t before = sld.mRx.size();
  ASSERT_EQ(sldcSend(e, outSip(sldTpProtUDP, "A")), bkRtn_SUCCESS);
  EXPECT_EQ(g_SldcLpRRIdx, 6u);
  ASSERT_EQ(sldcSend(e, outSip(sldTpProtUDP, "B")), bkRtn_SUCCESS);
  EXPECT_EQ(g_SldcLpRRIdx, 1u);
  ASSERT_TRUE(until([&] { return sld.mRx.size() >= before + 2; }));
  EXPECT_EQ(last(5, sldMsgTypeOutSIPMsg)->mBytes.back(), 'A');
  EXPECT_EQ(last(0, sldMsgTypeOutSIPMsg)->mBytes.back(), 'B');
  EXPECT_EQ(e->mLpMsgCnt[5] + e->mLpMsgCnt[0], 2u);

  // With no slot marked, UDP SIP is refused; the same text over TCP takes the hub.
  for (uint32_t s = 0; s < SLDC_LP_MAX; s++) e->mLpConnected[s] = uFalse;
  qtest::LogCapture log;
  EXPECT_EQ(sldcSend(e, outSip(sldTpProtUDP, "C")), bkRtn_BADARG);
  EXPECT_TRUE(log.has("mSend] LP conn's are out of service"));
  EXPECT_EQ(sldcSend(e, outSip(sldTpProtTCP, "C")), bkRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return last(SimSld::kHub, sldMsgTypeOutSIPMsg) != nullptr; }));
}

TEST_F(SldcClient, LengthsOfTheCountedRecordsAndTheLimits) {
  ready(1);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  struct Case {
    const char *name;
    SldMsgType type;
    uint32_t count;  // SIP bytes, keys or addresses
    BkRtn rtn;
    uint32_t len;  // body length sent
    const char *line;
  } cases[] = {
      {"SIP 1000", sldMsgTypeOutSIPMsg, 1000, bkRtn_SUCCESS, 1116, nullptr},
      {"SIP at the transport limit", sldMsgTypeOutSIPMsg, 65000 - 24 - 116, bkRtn_SUCCESS,
       65000 - 24, nullptr},
      {"SIP past the transport limit", sldMsgTypeOutSIPMsg, 65000 - 24 - 116 + 1, bkRtn_BADARG, 0,
       "mSend] too long (msg len:65001 > max:65000)"},
      {"SIP past its bound", sldMsgTypeOutSIPMsg, 131073, bkRtn_BADARG, 0,
       "mSend] too long (SIP msg len:131073 > max:131072)"},
      {"3 keys", sldMsgTypeCtrlTbl, 3, bkRtn_SUCCESS, 792, nullptr},
      {"no key", sldMsgTypeCtrlTbl, 0, bkRtn_SUCCESS, 12, nullptr},
      {"11 keys", sldMsgTypeCtrlTbl, 11, bkRtn_BADARG, 0, "mSend] too many (key num:11 > max:10)"},
      {"32 addresses", sldMsgTypeCtrlAllowIP, 32, bkRtn_SUCCESS, 1488, nullptr},
      {"33 addresses", sldMsgTypeCtrlAllowIP, 33, bkRtn_BADARG, 0,
       "mSend] too many (CtrlAllowIP.mNum:33 > max:32)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SldMsg *m = newMsg(c.type);
    m->mHeader.mLen = 7;  // whatever the sender left there
    if (c.type == sldMsgTypeOutSIPMsg) {
      m->mBody.mOutSIPMsg.mProt = sldTpProtTCP;
      m->mBody.mOutSIPMsg.mSIPMsgLen = c.count;
    } else if (c.type == sldMsgTypeCtrlTbl) {
      m->mBody.mCtrlTbl.mKeyNum = c.count;
    } else {
      m->mBody.mCtrlAllowIP.mNum = c.count;
    }
    const size_t before = sld.mRx.size();
    qtest::LogCapture log;
    EXPECT_EQ(sldcSend(e, m), c.rtn);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line));
    }
    run(50);
    if (c.rtn != bkRtn_SUCCESS) {
      EXPECT_EQ(sld.mRx.size(), before);  // nothing written
      continue;
    }
    const SimSld::Rx *r = last(SimSld::kHub, c.type);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->head().mLen, c.len);
    EXPECT_EQ(r->mBytes.size(), 24u + c.len);
    EXPECT_EQ(r->head().mDest.mVC, 9);
    EXPECT_EQ(r->head().mDest.mInst, 1);
  }
  // Other types keep the sender's length.
  SldMsg *reg = newMsg(sldMsgTypeReg);
  reg->mHeader.mLen = sizeof(SldReg);
  snprintf(reg->mBody.mReg.mSubs, sizeof(reg->mBody.mReg.mSubs), "sip:alice@example.com");
  ASSERT_EQ(sldcSend(e, reg), bkRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return last(SimSld::kHub, sldMsgTypeReg) != nullptr; }));
  EXPECT_EQ(last(SimSld::kHub, sldMsgTypeReg)->mBytes.size(), 24u + 128u);
}

TEST_F(SldcClient, ReceivedMessagesAreCheckedBeforeTheHandler) {
  ready(1);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  BkCTCPConn *hub = e->mConn;
  auto inSip = [&](uint32_t bodyLen, uint32_t sipLen) {
    // Filled in a whole message, handed on as the header and bodyLen bytes only.
    std::vector<char> b(sizeof(SldMsg), 'x');
    SldMsg *m = reinterpret_cast<SldMsg *>(b.data());
    SldcEntity::sMkSldMsgVersion(&m->mHeader.mMsgVer);
    m->mHeader.mMsgType = sldMsgTypeInSIPMsg;
    m->mHeader.mLen = bodyLen;
    if (bodyLen >= 256) m->mBody.mInSIPMsg.mSIPMsgLen = sipLen;
    return std::vector<char>(b.begin(), b.begin() + 24 + bodyLen);
  };
  struct Case {
    const char *name;
    std::vector<char> msg;
    unsigned delivered;  // 0: the whole buffer
    bool taken;
    const char *line;
  } cases[] = {
      {"SIP inside", inSip(256 + 10, 10), 0, true, nullptr},
      {"SIP past the body", inSip(256 + 10, 11), 0, false, "bad InSIPMsg (SIP msg len:11"},
      {"SIP past its bound", inSip(256 + 10, 131073), 0, false, "bad InSIPMsg"},
      {"body shorter than the record head", inSip(100, 0), 0, false, "bad InSIPMsg"},
      {"fewer bytes than announced", inSip(256 + 10, 10), 24 + 200, false,
       "sldcTCPReadHandle] readPktLen(224) < msgLen(bodylen:266 + header:24)"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    seen.msgs.clear();
    qtest::LogCapture log;
    SldcEntity::sTCPReadHandle(
        e->mCTCPEnt, hub, c.msg.data(),
        c.delivered != 0 ? c.delivered : static_cast<unsigned>(c.msg.size()));
    EXPECT_EQ(seen.msgs.size(), c.taken ? 1u : 0u);
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line)) << log.text();
    }
  }
  // Address texts reach the handler ended inside their fields.
  std::vector<char> b = inSip(256 + 4, 4);
  SldMsg *m = reinterpret_cast<SldMsg *>(b.data());
  seen.msgs.clear();
  SldcEntity::sTCPReadHandle(e->mCTCPEnt, hub, b.data(), static_cast<unsigned>(b.size()));
  ASSERT_EQ(seen.msgs.size(), 1u);
  EXPECT_EQ(strlen(m->mBody.mInSIPMsg.mSrc.mIPAddr), 45u);
  EXPECT_EQ(strlen(m->mBody.mInSIPMsg.mDest.mIPAddr), 45u);
  EXPECT_EQ(strlen(m->mBody.mInSIPMsg.mVDN), 127u);
  // Another version is dropped, whatever the type.
  SldcEntity::sMkSldMsgVersion(&m->mHeader.mMsgVer);
  m->mHeader.mMsgVer.mPatch = 3;
  seen.msgs.clear();
  SldcEntity::sTCPReadHandle(e->mCTCPEnt, hub, b.data(), static_cast<unsigned>(b.size()));
  EXPECT_TRUE(seen.msgs.empty());
}

TEST_F(SldcClient, ASecondAnswerMovesTheAddressWithoutAnEvent) {
  ready(1);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  const uint32_t hubTmr = e->mTmrId, lpTmr = e->mLpTmrId;
  SldcMsg res;
  memset(&res, 0, sizeof(res));
  SldcEntity::sMkSldMsgVersion(&res.mHeader.mMsgVer);
  res.mHeader.mMsgType = sldMsgTypePrcInfoRes;
  res.mHeader.mLen = 76;
  res.mHeader.mSrc = SldPrcAddr{4, 3};
  ASSERT_EQ(sld.send(SimSld::kHub, reinterpret_cast<SldMsg *>(&res)), 1);
  ASSERT_TRUE(until([&] { return e->mInfo.mSIPLD.mVCID == 4; }));
  EXPECT_EQ(e->mInfo.mSIPLD.mInstID, 3);
  EXPECT_NE(e->mTmrId, hubTmr);
  EXPECT_NE(e->mLpTmrId, lpTmr);
  EXPECT_EQ(seen.events.size(), 1u);
  ASSERT_EQ(sldcSend(e, outSip(sldTpProtTCP, "X")), bkRtn_SUCCESS);
  ASSERT_TRUE(until([&] { return last(SimSld::kHub, sldMsgTypeOutSIPMsg) != nullptr; }));
  EXPECT_EQ(last(SimSld::kHub, sldMsgTypeOutSIPMsg)->head().mDest.mVC, 4);
}

TEST_F(SldcClient, HubLossReportsOutOfServiceAndComesBack) {
  ready(1);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  sld.drop(SimSld::kHub);
  ASSERT_TRUE(until([&] { return seen.events.size() == 3; }));
  EXPECT_EQ(seen.events,
            (std::vector<SldcEventType>{sldcEventTypeInService, sldcEventTypeOutOfService,
                                        sldcEventTypeInService}));
  EXPECT_EQ(e->mFSState, sldcEventTypeInService);
  EXPECT_EQ(rxCount(SimSld::kHub, sldMsgTypePrcInfo), 2u);
  // The LP connection was left as it was.
  EXPECT_EQ(rxCount(0, sldMsgTypePrcInfo), 1u);
}

TEST_F(SldcClient, HubWatchdogsKeepAnIdleHubAndASilentOneIsDropped) {
  ready(1);
  ASSERT_NO_FATAL_FAILURE(inService(1));
  // The stand-in answers: ten idle seconds change nothing.
  run(10000);
  EXPECT_EQ(seen.events.size(), 1u);
  EXPECT_GE(rxCount(SimSld::kHub, sldMsgTypeWatchdog), 4u);
  // Unanswered but accepted watchdogs count as activity: still nothing.
  sld.setAnswerWatchdog(SimSld::kHub, false);
  run(10000);
  EXPECT_EQ(seen.events.size(), 1u);
  // No watchdog can go out (the hub is not taken as connected): the fourth idle tick drops it.
  // (The LP slot, silent too, is asked for again meanwhile: its answer would bring the service
  // back.)
  sld.setAnswerPrcInfo(SimSld::kHub, false);
  sld.setAnswerPrcInfo(0, false);
  e->mConnState = bkCTCPStateINIT;
  qtest::LogCapture log;
  run(5000);  // one tick takes the last accepted watchdog, four more find nothing
  EXPECT_TRUE(log.has("sldcTTmHandle] no reposen (watchdog)"));
  EXPECT_EQ(seen.events,
            (std::vector<SldcEventType>{sldcEventTypeInService, sldcEventTypeOutOfService}));
  EXPECT_EQ(e->mTmrId, 0u);
  ASSERT_TRUE(until([&] { return e->mConnState == bkCTCPStateCONNECTED; }));
}

TEST_F(SldcClient, AnLpThatStopsAnsweringIsReconnected) {
  ready(2);
  ASSERT_NO_FATAL_FAILURE(inService(2));
  sld.setAnswerWatchdog(1, false);
  BkCTCPConn *lp0 = e->mLpConn[0];
  qtest::LogCapture log;
  run(5000);
  EXPECT_TRUE(log.has("sldcLpTTmHandle] no response (watchdog, Cur/Max[3|3]) for Lp Idx[1]"));
  EXPECT_TRUE(log.has("mLpReConnect] Disconnect LP conn(1)"));
  EXPECT_TRUE(log.has("mLpReConnect] TCP request connection to LP(1)"));
  EXPECT_FALSE(log.has("for Lp Idx[0]"));
  ASSERT_TRUE(until([&] { return e->mLpConnected[1] == uTrue; }));
  EXPECT_EQ(rxCount(1, sldMsgTypePrcInfo), 2u);
  EXPECT_EQ(rxCount(0, sldMsgTypePrcInfo), 1u);
  EXPECT_EQ(e->mLpConn[0], lp0);
  EXPECT_EQ(seen.events.size(), 1u);  // LP losses are not reported
}

TEST_F(SldcClient, AnLpClosedByThePeerIsAskedForAgain) {
  ready(2);
  ASSERT_NO_FATAL_FAILURE(inService(2));
  sld.drop(0);
  ASSERT_TRUE(until([&] { return rxCount(0, sldMsgTypePrcInfo) == 2 && e->mLpConnected[0]; }));
  EXPECT_EQ(sld.peers(0), 1u);
  EXPECT_EQ(rxCount(1, sldMsgTypePrcInfo), 1u);
  EXPECT_EQ(seen.events.size(), 1u);
}

}  // namespace
}  // namespace sldctest
