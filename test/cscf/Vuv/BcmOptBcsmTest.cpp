// The OPTIONS domain-status machine: the status a peer's OPTIONS carries, the OPTIONS built for
// the domain-status block's request, and what a bad request from that block leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "DidUrorEnv.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmOptBcsm.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace bcmoptbcsmtest {

TEST(BcmOptGetDomSts, BodiesAndTheirStatus) {
  struct Case {
    const char *body;  // null: no body
    Boolean ok;
    B_chgDomStsType sts;
  };
  const std::string longYes = "Route-Inhibit: " + std::string(111, ' ') + "yes";  // 129 chars
  const Case cases[] = {
      {"Route-Inhibit: yes", uTrue, chgDomStsType_DOMBLK},
      {"Route-Inhibit:yes", uTrue, chgDomStsType_DOMBLK},
      {"Route-Inhibit: no", uTrue, chgDomStsType_DOMUBLK},
      {"Route-Inhibit:\t : no", uTrue, chgDomStsType_DOMUBLK},
      {"Route-Inhibit: YES", uTrue, chgDomStsType_NORM},
      {"Route-Inhibit: maybe", uTrue, chgDomStsType_NORM},
      {"route-inhibit: yes", uFalse, chgDomStsType_NORM},
      {"v=0", uFalse, chgDomStsType_NORM},
      {nullptr, uTrue, chgDomStsType_NORM},
      {longYes.c_str(), uTrue, chgDomStsType_NORM},  // "yes" lies past the 126 read
  };
  for (const Case &c : cases) {
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgCreate(&id), sipRtn_OK);
    if (c.body != nullptr) {
      std::string b = c.body;
      SipMsgHdrValue v{const_cast<char *>(b.data()), static_cast<uint32_t>(b.size())};
      ASSERT_EQ(sipMsgSetBody(id, v), sipRtn_OK);
    }
    B_chgDomStsType sts = chgDomStsType_NONE;
    EXPECT_EQ(bcmOptGetDomSts(id, &sts), c.ok) << (c.body ? c.body : "(none)");
    EXPECT_EQ(sts, c.sts) << (c.body ? c.body : "(none)");
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
  }
  EXPECT_EQ(bcmOptGetDomSts(1, nullptr), uFalse);
}

class BcmOptBcsm : public didurortest::DidUrorEnv {
 protected:
  void SetUp() override {
    DidUrorEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bcm->mClustNum = 1;
    bcm->mClustInfo[0].mVClustID = 1;
    bcm->mOptMgr = bcmOptMgrCreate(nullptr);
    ASSERT_NE(bcm->mOptMgr, nullptr);
    bcmOptInitPicTbl();
    ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_opt, optPICFunc), uTrue);
    strcpy(bcm->mMyIP, "192.0.2.10");
    strcpy(bcm->mMyIP4URI, "192.0.2.10:5060");
  }
  void TearDown() override {
    if (bcm != nullptr) delete bcm->mOptMgr;
    DidUrorEnv::TearDown();
  }
  uint32_t used() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < bcm->mOptMgr->mMaxEleNum; i++)
      n += bcm->mOptMgr->mArray[i]->mIsUsed == uTrue;
    return n;
  }
  static std::string hdr(SipMsgId id, const char *name) {
    SipMsgHdrValue v{nullptr, 0};
    if (sipMsgGetHdrValue(id, name, &v, 0) != sipRtn_OK || v.mValue == nullptr) return "";
    return std::string(v.mValue, v.mLength);
  }
};

TEST_F(BcmOptBcsm, OptionsCarriesTheRequestedStatus) {
  struct Case {
    B_chgDomStsType sts;
    B_ipVer ver;
    const char *ip;
    const char *body;
    const char *len;
  };
  const Case cases[] = {
      {chgDomStsType_DOMBLK, ipVer_v4, "198.51.100.7", "Route-Inhibit: yes", "18"},
      {chgDomStsType_DOMUBLK, ipVer_v4, "198.51.100.7", "Route-Inhibit: no", "17"},
      {chgDomStsType_NORM, ipVer_v6, "2001:db8::1", "", "0"},
  };
  bcmOptResetSeqForTest(0);  // after wrap-around 0 becomes 1
  uint32_t seq = 1;
  for (const Case &c : cases) {
    BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
    ASSERT_NE(ctx, nullptr);
    ctx->mRQ.mSts = c.sts;
    ctx->mRQ.mIPVer = c.ver;
    strcpy(ctx->mRQ.mIP, c.ip);
    SipMsgId id = 0;
    ASSERT_EQ(bcmOptMakeOPTIONS(ctx, &id), uTrue);
    std::string host = c.ver == ipVer_v6 ? "[" + std::string(c.ip) + "]" : c.ip;
    char idHex[32];
    snprintf(idHex, sizeof(idHex), "%lx", static_cast<unsigned long>(ctx->mBcsm.mCtxId));
    EXPECT_EQ(hdr(id, "To"), "sip:" + host);
    std::string from = hdr(id, "From"), callId = hdr(id, "Call-ID");
    std::string tagHead = "sip:192.0.2.10:5060;tag=", tagTail = std::string("_") + idHex + "_velmo";
    ASSERT_EQ(from.size(), tagHead.size() + 20 + tagTail.size()) << from;
    EXPECT_EQ(from.substr(0, tagHead.size()), tagHead);
    std::string ts = from.substr(tagHead.size(), 20);
    EXPECT_EQ(ts.find_first_not_of("0123456789"), std::string::npos) << from;
    EXPECT_EQ(from.substr(tagHead.size() + 20), tagTail);
    EXPECT_EQ(callId, std::string(idHex) + "_" + ts + "@192.0.2.10");
    EXPECT_EQ(hdr(id, "Max-Forwards"), "70");
    EXPECT_EQ(hdr(id, "Contact"), "sip:192.0.2.10:5060");
    EXPECT_EQ(hdr(id, "CSeq"), std::to_string(seq++) + " OPTIONS");
    EXPECT_EQ(hdr(id, "Content-Length"), c.len);
    EXPECT_EQ(hdr(id, "Content-Type"), c.body[0] != '\0' ? "text/plain" : "");
    SipMsgHdrValue b{nullptr, 0};
    std::string body;
    if (sipMsgGetBody(id, &b) == sipRtn_OK && b.mValue != nullptr) body.assign(b.mValue, b.mLength);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
    bcmOptTermCTX(ctx);
  }
  // A node with only an IPv6 address names itself by it.
  bcm->mMyIP4URI[0] = '\0';
  strcpy(bcm->mMyIP6URI, "[2001:db8::a]:5060");
  BcmOptCTX *ctx = bcmOptAssignNewCTX(BCSM_DIR_originate, 1);
  ASSERT_NE(ctx, nullptr);
  ctx->mRQ.mSts = chgDomStsType_NORM;
  ctx->mRQ.mIPVer = ipVer_v4;
  strcpy(ctx->mRQ.mIP, "198.51.100.7");
  SipMsgId id = 0;
  ASSERT_EQ(bcmOptMakeOPTIONS(ctx, &id), uTrue);
  EXPECT_EQ(hdr(id, "Contact"), "sip:[2001:db8::a]:5060");
  EXPECT_EQ(sipMsgDelete(id), sipRtn_OK);
  bcmOptTermCTX(ctx);
}

TEST_F(BcmOptBcsm, AnAddressThatIsNoLiteralEndsTheExchangeQuietly) {
  struct Case {
    B_ipVer ver;
    std::string ip;  // 64 characters: no terminator in the field
  };
  const Case cases[] = {
      {ipVer_v4, "peer.example.com"},
      {ipVer_v4, "1.2.3.4>\r\nVia: x"},
      {ipVer_v6, "198.51.100.7"},
      {ipVer_v4, std::string(64, '1')},
  };
  for (const Case &c : cases) {
    CSCF_TcpDomSts_RQ rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    rq.mTR_IDX = 0x42;
    rq.mIPVer = c.ver;
    memcpy(rq.mIP, c.ip.data(), c.ip.size() < 64 ? c.ip.size() : 64);
    rq.mPort = 5060;
    rq.mSts = chgDomStsType_DOMBLK;
    qtest::LogCapture log(ulog::MIN);
    send(CSCF_rqDomSts, &rq, sizeof(rq));
    EXPECT_TRUE(log.has("<bcmOrigOpt_SendTr>  : bcmOptMakeOPTIONS() fail")) << c.ip;
    EXPECT_EQ(used(), 0u) << c.ip;
  }
  for (const SimIpcPeer::Rx &r : peer.mRx) EXPECT_NE(r.id(), CSCF_rsDomSts);
}

}  // namespace bcmoptbcsmtest

namespace bcmoptbcsmtest {

// The domain-status block asks for a probe of a peer on this host: the OPTIONS reaches the
// peer's socket and the peer's 200 comes back to the block as a success.
class BcmOptProbe : public BcmOptBcsm, public ::testing::WithParamInterface<int> {};

TEST_P(BcmOptProbe, ProbeOfAPeerComesBackAsItsAnswer) {
  const int code = GetParam();
  ASSERT_TRUE(peer.listenAs("VEVE", 0));
  IpcPhysicalID nrsh = ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kVeve, 0);
  ASSERT_TRUE(peer.makeReachable(nrsh, 7300));
  run(100);
  bcm->mNRSH = IpcAddrID(nrsh.value);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  socklen_t al = sizeof(a);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al), 0);
  strcpy(bcm->mMyIP, "127.0.0.1");
  strcpy(bcm->mMyIP4URI, "127.0.0.1");
  bcm->mMyOrigPort = 0;
  // The process hands the call model's two hooks to sipInit; the fixture started with its own.
  sip->mTrsEntity->mTrsRecvFn = bcmSipTrsRecvMsgFn;
  sip->mTrsEntity->mTrsEventFn = bcmSipTrsEventFn;

  CSCF_TcpDomSts_RQ rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.mTR_IDX = 0x99;
  rq.mIPVer = ipVer_v4;
  strcpy(rq.mIP, "127.0.0.1");
  rq.mPort = ntohs(a.sin_port);
  rq.mSts = chgDomStsType_DOMBLK;
  send(CSCF_rqDomSts, &rq, sizeof(rq));
  char buf[4096];
  sockaddr_in from{};
  socklen_t fl = sizeof(from);
  ssize_t n = -1;
  for (int i = 0; i < 50 && n < 0; i++) {
    n = recvfrom(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
    if (n < 0) run(20);
  }
  ASSERT_GT(n, 0);
  buf[n] = '\0';
  std::string text(buf);
  EXPECT_EQ(text.rfind("OPTIONS sip:127.0.0.1 SIP/2.0\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\r\nRoute-Inhibit: yes"), std::string::npos) << text;
  EXPECT_EQ(used(), 1u);
  // The peer answers 200 with the request's Via, From, To, Call-ID and CSeq.
  std::string rsp = code == 200 ? "SIP/2.0 200 OK\r\n" : "SIP/2.0 404 Not Found\r\n";
  for (const char *h : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
    size_t p = text.find(std::string("\r\n") + h);
    ASSERT_NE(p, std::string::npos) << h;
    size_t e = text.find("\r\n", p + 2);
    rsp += text.substr(p + 2, e - p - 2) + "\r\n";
  }
  rsp += "Content-Length: 0\r\n\r\n";
  ASSERT_EQ(sendto(fd, rsp.data(), rsp.size(), 0, reinterpret_cast<sockaddr *>(&from), fl),
            static_cast<ssize_t>(rsp.size()));
  for (int i = 0; i < 20; i++) run(20);
  close(fd);
  const SimIpcPeer::Rx *ans = nullptr;
  for (const SimIpcPeer::Rx &r : peer.mRx)
    if (r.id() == CSCF_rsDomSts) ans = &r;
  ASSERT_NE(ans, nullptr);
  EXPECT_EQ(ans->head().mBodyLen, 96u);
  EXPECT_EQ(ans->head().mSeqNum, 0u);
  EXPECT_EQ(ans->head().mUserParm, 0u);
  CSCF_TcpDomSts_RS rs;
  memcpy(static_cast<void *>(&rs), ans->body(), sizeof(rs));
  EXPECT_EQ(rs.mTR_IDX, 0x99u);
  EXPECT_EQ(rs.mResult, code == 200 ? uTrue : uFalse);
  EXPECT_EQ(rs.mSts, chgDomStsType_DOMBLK);
  EXPECT_STREQ(rs.mIP, "127.0.0.1");
  EXPECT_EQ(used(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PeerAnswers, BcmOptProbe, ::testing::Values(200, 404));

}  // namespace bcmoptbcsmtest

namespace bcmoptbcsmtest {

// A peer's OPTIONS saying its domain is blocked reaches the block with that status; the block's
// refusal is answered 503.
TEST_F(BcmOptBcsm, PeerBlockReachesTheBlockAndItsRefusalIs503) {
  ASSERT_TRUE(peer.listenAs("VEVE", 0));
  IpcPhysicalID nrsh = ipcMakePhID(ipcentitytest::kHost, ipcentitytest::kVeve, 0);
  ASSERT_TRUE(peer.makeReachable(nrsh, 7300));
  run(100);
  bcm->mNRSH = IpcAddrID(nrsh.value);
  sip->mTrsEntity->mTrsRecvFn = bcmSipTrsRecvMsgFn;
  sip->mTrsEntity->mTrsEventFn = bcmSipTrsEventFn;
  // A free port for the stack's server.
  int probe = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&s), sizeof(s)), 0);
  socklen_t sl = sizeof(s);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&s), &sl), 0);
  close(probe);
  SipServerInfo si;
  memset(static_cast<void *>(&si), 0, sizeof(si));
  si.mProtocol = sipProtocol_udp;
  si.mAddr.mHost.mType = sipHostType_IPv4;
  strcpy(si.mAddr.mHost.mValue, "127.0.0.1");
  si.mAddr.mPort = ntohs(s.sin_port);
  si.mClusterId = 1;
  SipTpId tp = 0;
  ASSERT_EQ(sipOpenServer(sip, si, nullptr, &tp), sipRtn_OK);
  run(50);

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  socklen_t al = sizeof(a);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&a), &al), 0);
  std::string port = std::to_string(ntohs(a.sin_port));
  std::string req =
      "OPTIONS sip:127.0.0.1 SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 127.0.0.1:" +
      port +
      ";branch=z9hG4bKopt1\r\n"
      "To: <sip:127.0.0.1>\r\n"
      "From: <sip:127.0.0.1:" +
      port +
      ">;tag=p1\r\n"
      "Call-ID: opt1@127.0.0.1\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "Max-Forwards: 70\r\n"
      "Content-Type: text/plain\r\n"
      "Content-Length: 18\r\n\r\n"
      "Route-Inhibit: yes";
  ASSERT_EQ(sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&s), sizeof(s)),
            static_cast<ssize_t>(req.size()));
  const SimIpcPeer::Rx *rqRx = nullptr;
  for (int i = 0; i < 50 && rqRx == nullptr; i++) {
    run(20);
    for (const SimIpcPeer::Rx &r : peer.mRx)
      if (r.id() == CSCF_rqDomSts) rqRx = &r;
  }
  ASSERT_NE(rqRx, nullptr);
  EXPECT_EQ(rqRx->head().mBodyLen, 88u);
  CSCF_TcpDomSts_RQ rq;
  memcpy(static_cast<void *>(&rq), rqRx->body(), sizeof(rq));
  EXPECT_EQ(rq.mSts, chgDomStsType_DOMBLK);
  EXPECT_EQ(rq.mIPVer, ipVer_v4);
  EXPECT_STREQ(rq.mIP, "127.0.0.1");
  EXPECT_EQ(rq.mPort, ntohs(a.sin_port));
  EXPECT_EQ(used(), 1u);

  CSCF_TcpDomSts_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mTR_IDX = rq.mTR_IDX;
  rs.mResult = uFalse;
  send(CSCF_rsDomSts, &rs, sizeof(rs));
  char buf[4096];
  ssize_t n = -1;
  for (int i = 0; i < 50 && n < 0; i++) {
    n = recv(fd, buf, sizeof(buf) - 1, MSG_DONTWAIT);
    if (n < 0) run(20);
  }
  close(fd);
  ASSERT_GT(n, 0);
  buf[n] = '\0';
  EXPECT_EQ(std::string(buf).rfind("SIP/2.0 503 ", 0), 0u) << buf;
  EXPECT_EQ(used(), 0u);
}

}  // namespace bcmoptbcsmtest
