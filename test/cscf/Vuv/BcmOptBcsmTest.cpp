// The OPTIONS domain-status machine: the status a peer's OPTIONS carries, the OPTIONS built for
// the domain-status block's request, and what a bad request from that block leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "DidUrorEnv.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmOptBcsm.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "sim/nrsh/SimNrsh.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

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

}  // namespace bcmoptbcsmtest

namespace bcmoptbcsmtest {

// The exchange end to end: the domain-status block NRSH served by the IPC stand-in in its own
// virtual cluster (reached through the address the process keeps for it), and a peer CSCF as a
// UDP socket of the test on loopback.
class BcmOptWire : public BcmOptBcsm {
 protected:
  void extendTopology() override { addNrshCluster(); }
  void SetUp() override {
    BcmOptBcsm::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(nrsh.attach(&peer, kNrshVc));
    run(100);
    bcm->mNRSH = nrsh.addr();
    bcm->mMyPhyID = IpcAddrID(me().value);
    strcpy(bcm->mMyIP, "127.0.0.1");
    strcpy(bcm->mMyIP4URI, "127.0.0.1");
    bcm->mMyOrigPort = 0;
    // The process hands the call model's two hooks to sipInit; the fixture started with its own.
    sip->mTrsEntity->mTrsRecvFn = bcmSipTrsRecvMsgFn;
    sip->mTrsEntity->mTrsEventFn = bcmSipTrsEventFn;
    fd = boundUdp(&peerPort);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    if (fd >= 0) close(fd);
    nrsh.detach();
    BcmOptBcsm::TearDown();
  }

  static int boundUdp(uint16_t *port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t al = sizeof(a);
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &al) != 0) {
      close(s);
      return -1;
    }
    *port = ntohs(a.sin_port);
    return s;
  }

  // NRSH asks for a probe of the test's peer.
  void probe(uint64_t idx, B_chgDomStsType sts) {
    CSCF_TcpDomSts_RQ rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    rq.mTR_IDX = idx;
    rq.mIPVer = ipVer_v4;
    strcpy(rq.mIP, "127.0.0.1");
    rq.mPort = peerPort;
    rq.mSts = sts;
    ASSERT_TRUE(nrsh.request(rq, me()));
  }
  // The next SIP text at the peer, "" when none came within maxMs.
  std::string recvSip(int maxMs = 500) {
    char buf[4096];
    for (int t = 0; t <= maxMs; t += 10) {
      socklen_t fl = sizeof(from);
      ssize_t n =
          recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fl);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
      run(10);
    }
    return "";
  }
  // The peer's answer to a request it received: its Via, From, To, Call-ID and CSeq.
  void answerAt(const std::string &req, const char *status) {
    std::string rsp = std::string("SIP/2.0 ") + status + "\r\n";
    for (const char *h : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"}) {
      size_t p = req.find(std::string("\r\n") + h);
      ASSERT_NE(p, std::string::npos) << h;
      size_t e = req.find("\r\n", p + 2);
      rsp += req.substr(p + 2, e - p - 2) + "\r\n";
    }
    rsp += "Content-Length: 0\r\n\r\n";
    ASSERT_EQ(
        sendto(fd, rsp.data(), rsp.size(), 0, reinterpret_cast<sockaddr *>(&from), sizeof(from)),
        static_cast<ssize_t>(rsp.size()));
    run(50);
  }
  static std::string hdrOf(const std::string &text, const char *name) {
    size_t p = text.find(std::string("\r\n") + name + ": ");
    if (p == std::string::npos) return "";
    p += strlen(name) + 4;
    return text.substr(p, text.find("\r\n", p) - p);
  }

  // The stack's server on a free loopback port; the peer sends its OPTIONS there.
  void openServer() {
    uint16_t port = 0;
    int probeFd = boundUdp(&port);
    ASSERT_GE(probeFd, 0);
    close(probeFd);
    SipServerInfo si;
    memset(static_cast<void *>(&si), 0, sizeof(si));
    si.mProtocol = sipProtocol_udp;
    si.mAddr.mHost.mType = sipHostType_IPv4;
    strcpy(si.mAddr.mHost.mValue, "127.0.0.1");
    si.mAddr.mPort = port;
    si.mClusterId = 1;
    SipTpId tp = 0;
    ASSERT_EQ(sipOpenServer(sip, si, nullptr, &tp), sipRtn_OK);
    serverPort = port;
    run(50);
  }
  void peerOptions(const std::string &branch, const char *body) {
    std::string port = std::to_string(peerPort);
    std::string req =
        "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK" +
        branch + "\r\nTo: <sip:127.0.0.1>\r\nFrom: <sip:127.0.0.1:" + port +
        ">;tag=p1\r\nCall-ID: " + branch + "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
    if (body != nullptr)
      req += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(strlen(body)) +
             "\r\n\r\n" + body;
    else
      req += "Content-Length: 0\r\n\r\n";
    sockaddr_in s{};
    s.sin_family = AF_INET;
    s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.sin_port = htons(serverPort);
    ASSERT_EQ(sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&s), sizeof(s)),
              static_cast<ssize_t>(req.size()));
    run(100);
  }
  static std::string statusLine(const std::string &text) {
    return text.substr(0, text.find("\r\n"));
  }

  SimNrsh nrsh;
  int fd = -1;
  uint16_t peerPort = 0, serverPort = 0;
  sockaddr_in from{};

  // A result the block received: the head as the process filled it and the echoed request.
  void expectResult(const SimNrsh::Result &r, uint64_t idx, Boolean result, B_chgDomStsType sts) {
    EXPECT_EQ(r.mDest.value, nrsh.addr().value);
    EXPECT_EQ(r.mSrc.value & 0x00FFFFFFu, me().value & 0x00FFFFFFu);
    EXPECT_EQ(r.mSeqNum, 0u);
    EXPECT_EQ(r.mUserParm, 0u);
    EXPECT_EQ(r.mBody.mTR_IDX, idx);
    EXPECT_EQ(r.mBody.mResult, result);
    EXPECT_EQ(r.mBody.mSts, sts);
    EXPECT_EQ(r.mBody.mIPVer, ipVer_v4);
    EXPECT_STREQ(r.mBody.mIP, "127.0.0.1");
    EXPECT_EQ(r.mBody.mPort, peerPort);
    EXPECT_EQ(r.mBody.mSysIpcAddr.value, me().value);
  }
  static std::string withoutBranch(std::string text) {
    const std::string key = ";branch=z9hG4bK";
    size_t p = text.find(key);
    if (p == std::string::npos) return text;
    p += key.size();
    size_t e = text.find("\r\n", p);
    return text.replace(p, e - p, "*");
  }
};

// The OPTIONS on the wire, byte for byte, on the test clock in UTC: the headers in the order
// they are built, then the stack's Via (its branch is the stack's own), then the body.
TEST_F(BcmOptWire, ProbeGoesOutAsTheGoldenOptions) {
  qtest::EnvGuard tz;
  tz.set("TZ", "UTC");
  tzset();
  struct Case {
    B_chgDomStsType sts;
    const char *tail;  // from Content-Type on
  };
  const Case cases[] = {
      {chgDomStsType_DOMBLK,
       "Content-Type: text/plain\r\nContent-Length: 18\r\n"
       "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK*\r\n\r\nRoute-Inhibit: yes"},
      {chgDomStsType_DOMUBLK,
       "Content-Type: text/plain\r\nContent-Length: 17\r\n"
       "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK*\r\n\r\nRoute-Inhibit: no"},
      {chgDomStsType_NORM,
       "Content-Length: 0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK*\r\n\r\n"},
  };
  bcmOptResetSeqForTest(41);
  uint32_t seq = 41;
  for (const Case &c : cases) {
    qtest::gNow = {1700000000, 3456};
    probe(0x99, c.sts);
    std::string text = recvSip();
    // The request reaches the process a fixed number of passes after it left the stand-in.
    std::string expected =
        "OPTIONS sip:127.0.0.1 SIP/2.0\r\n"
        "To: sip:127.0.0.1\r\n"
        "From: sip:127.0.0.1;tag=20231114221320013456_4003f10000000000_velmo\r\n"
        "Call-ID: 4003f10000000000_20231114221320013456@127.0.0.1\r\n"
        "Max-Forwards: 70\r\n"
        "Contact: sip:127.0.0.1\r\n"
        "CSeq: " +
        std::to_string(seq++) + " OPTIONS\r\n" + c.tail;
    EXPECT_EQ(withoutBranch(text), expected);
    answerAt(text, "200 OK");
    ASSERT_EQ(used(), 0u);
  }
  tz.set("TZ", nullptr);
  tzset();
}

// The peer's answers as the block hears them: a provisional one keeps the exchange waiting,
// a 2xx is a success, 3xx to 6xx a failure; each ends the exchange.
TEST_F(BcmOptWire, PeerAnswersReachTheBlock) {
  struct Case {
    std::vector<const char *> answers;  // the last is final
    Boolean result;
  };
  const Case cases[] = {
      {{"200 OK"}, uTrue},
      {{"180 Ringing", "183 Session Progress", "202 Accepted"}, uTrue},
      {{"302 Moved Temporarily"}, uFalse},
      {{"404 Not Found"}, uFalse},
      {{"180 Ringing", "603 Decline"}, uFalse},
  };
  uint64_t idx = 0x100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answers.back());
    probe(++idx, chgDomStsType_DOMBLK);
    std::string text = recvSip();
    ASSERT_FALSE(text.empty());
    for (size_t i = 0; i + 1 < c.answers.size(); i++) {
      answerAt(text, c.answers[i]);
      EXPECT_TRUE(nrsh.mResults.empty());
      EXPECT_EQ(used(), 1u);
    }
    answerAt(text, c.answers.back());
    ASSERT_EQ(nrsh.mResults.size(), 1u);
    expectResult(nrsh.mResults[0], idx, c.result, chgDomStsType_DOMBLK);
    EXPECT_EQ(used(), 0u);
    nrsh.mResults.clear();
  }
  EXPECT_EQ(nrsh.mBadBodies + nrsh.mOther, 0u);
}

// A peer that never answers: the client transaction's time-out (timer F, 64 T1) ends the
// exchange without a word to the block, and a late answer finds nothing.
TEST_F(BcmOptWire, SilentPeerEndsTheExchangeQuietly) {
  probe(0x42, chgDomStsType_DOMUBLK);
  std::string text = recvSip();
  ASSERT_FALSE(text.empty());
  run(31000);
  EXPECT_EQ(used(), 1u);
  run(1500);
  EXPECT_EQ(used(), 0u);
  answerAt(text, "200 OK");
  run(200);
  EXPECT_TRUE(nrsh.mResults.empty());
}

// A second request with the index of a running exchange ends that exchange first: the new
// OPTIONS has the next CSeq and its own Call-ID, only its answer reaches the block.
TEST_F(BcmOptWire, SecondRequestWithARunningIndexReplacesTheExchange) {
  probe(7, chgDomStsType_DOMBLK);
  std::string first = recvSip();
  ASSERT_FALSE(first.empty());
  probe(7, chgDomStsType_DOMUBLK);
  std::string second = recvSip();
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(used(), 1u);
  std::string c1 = hdrOf(first, "CSeq"), c2 = hdrOf(second, "CSeq");
  EXPECT_EQ(std::stoul(c2), std::stoul(c1) + 1) << c1 << " / " << c2;
  EXPECT_NE(hdrOf(first, "Call-ID"), hdrOf(second, "Call-ID"));
  answerAt(first, "200 OK");
  EXPECT_TRUE(nrsh.mResults.empty());
  EXPECT_EQ(used(), 1u);
  answerAt(second, "404 Not Found");
  ASSERT_EQ(nrsh.mResults.size(), 1u);
  expectResult(nrsh.mResults[0], 7, uFalse, chgDomStsType_DOMUBLK);
  EXPECT_EQ(used(), 0u);
}

// Statuses that do not travel over SIP go as a plain probe (logged), and a request whose
// address is no literal of its family never becomes SIP text.
TEST_F(BcmOptWire, BadRequestsFromTheBlock) {
  struct StsCase {
    uint32_t sts;
    const char *name;
  };
  const StsCase stsCases[] = {{chgDomStsType_DOMCHG, "chgDomStsType_DOMCHG"},
                              {chgDomStsType_NONE, "chgDomStsType_NONE"},
                              {99, ""}};
  uint64_t idx = 0x200;
  for (const StsCase &c : stsCases) {
    qtest::LogCapture log(ulog::MIN);
    probe(++idx, static_cast<B_chgDomStsType>(c.sts));
    std::string text = recvSip();
    EXPECT_TRUE(log.has(std::string("<bcmOptMakeOPTIONS> : NOT IMPLEMENTEDSts(") + c.name + ")"))
        << c.sts;
    EXPECT_EQ(hdrOf(text, "Content-Length"), "0") << text;
    EXPECT_EQ(text.find("Content-Type"), std::string::npos) << text;
    answerAt(text, "200 OK");
    ASSERT_EQ(nrsh.mResults.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(nrsh.mResults[0].mBody.mSts), c.sts);
    nrsh.mResults.clear();
    EXPECT_EQ(used(), 0u);
  }
  struct IpCase {
    B_ipVer ver;
    std::string ip;  // 64 characters: no terminator in the field
  };
  const IpCase ipCases[] = {
      {ipVer_v4, "peer.example.com"},
      {ipVer_v4, "1.2.3.4>\r\nVia: x"},
      {ipVer_v6, "198.51.100.7"},
      {ipVer_v4, std::string(64, '1')},
  };
  for (const IpCase &c : ipCases) {
    CSCF_TcpDomSts_RQ rq;
    memset(static_cast<void *>(&rq), 0, sizeof(rq));
    rq.mTR_IDX = 0x42;
    rq.mIPVer = c.ver;
    memcpy(rq.mIP, c.ip.data(), c.ip.size() < 64 ? c.ip.size() : 64);
    rq.mPort = peerPort;
    rq.mSts = chgDomStsType_DOMBLK;
    qtest::LogCapture log(ulog::MIN);
    ASSERT_TRUE(nrsh.request(rq, me()));
    EXPECT_EQ(recvSip(200), "") << c.ip;
    EXPECT_TRUE(log.has("<bcmOrigOpt_SendTr>  : bcmOptMakeOPTIONS() fail")) << c.ip;
    EXPECT_EQ(used(), 0u) << c.ip;
  }
  EXPECT_TRUE(nrsh.mResults.empty());
}

// A peer's OPTIONS reaches the block with the status its body carries, and the block's
// decision becomes the peer's answer.
TEST_F(BcmOptWire, PeerOptionsAnsweredAsTheBlockDecides) {
  openServer();
  struct Case {
    const char *body;
    SimNrsh::Answer answer;
    B_chgDomStsType sts;
    const char *status;
  };
  const Case cases[] = {
      {"Route-Inhibit: yes", SimNrsh::Answer::kSuccess, chgDomStsType_DOMBLK, "SIP/2.0 200 OK"},
      {"Route-Inhibit: yes", SimNrsh::Answer::kFailure, chgDomStsType_DOMBLK,
       "SIP/2.0 503 Service Unavailable"},
      {"Route-Inhibit:no", SimNrsh::Answer::kSuccess, chgDomStsType_DOMUBLK, "SIP/2.0 200 OK"},
      {nullptr, SimNrsh::Answer::kSuccess, chgDomStsType_NORM, "SIP/2.0 200 OK"},
      {"v=0", SimNrsh::Answer::kFailure, chgDomStsType_NORM, "SIP/2.0 503 Service Unavailable"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body != nullptr ? c.body : "(none)");
    nrsh.mRequests.clear();
    nrsh.mAnswer = c.answer;
    peerOptions("t" + std::to_string(++n), c.body);
    std::string rsp = recvSip();
    EXPECT_EQ(statusLine(rsp), c.status);
    ASSERT_EQ(nrsh.mRequests.size(), 1u);
    const SimNrsh::Request &r = nrsh.mRequests[0];
    EXPECT_EQ(r.mDest.value, nrsh.addr().value);
    EXPECT_EQ(r.mSeqNum, 0u);
    EXPECT_EQ(r.mUserParm, 0u);
    EXPECT_NE(r.mBody.mTR_IDX, 0u);
    EXPECT_EQ(r.mBody.mSts, c.sts);
    EXPECT_EQ(r.mBody.mIPVer, ipVer_v4);
    EXPECT_STREQ(r.mBody.mIP, "127.0.0.1");
    EXPECT_EQ(r.mBody.mPort, peerPort);
    EXPECT_EQ(r.mBody.mSysIpcAddr.value, me().value);
    EXPECT_EQ(used(), 0u);
  }
}

// The answer is this node's own: its server transaction goes with it, whatever the status, and
// a retransmission, finding none, is asked of the block and answered again.
TEST_F(BcmOptWire, AnAnswerKeepsNoTransactionAndARetransmissionIsAnsweredAgain) {
  openServer();
  for (SimNrsh::Answer a : {SimNrsh::Answer::kSuccess, SimNrsh::Answer::kFailure}) {
    const bool ok = a == SimNrsh::Answer::kSuccess;
    SCOPED_TRACE(ok ? "200" : "503");
    nrsh.mRequests.clear();
    nrsh.mAnswer = a;
    const std::string branch = ok ? "again200" : "again503";
    for (int round = 0; round < 2; round++) {
      peerOptions(branch, nullptr);
      EXPECT_EQ(statusLine(recvSip()), ok ? "SIP/2.0 200 OK" : "SIP/2.0 503 Service Unavailable")
          << round;
      EXPECT_EQ(sip->mTrsEntity->mTrsHeld(), 0u) << round;
      EXPECT_EQ(nrsh.mRequests.size(), static_cast<size_t>(round + 1));
    }
  }
}

// A late retransmission of a status (its answer let go, no record to absorb it) is answered
// anew, the block asked without the status: it would undo the newer status the peer sent since.
TEST_F(BcmOptWire, ARetransmittedStatusIsAnsweredButNotAppliedAgain) {
  openServer();
  struct Case {
    const char *body;
    B_chgDomStsType sts;
  };
  const Case cases[] = {{"Route-Inhibit: yes", chgDomStsType_DOMBLK},
                        {"Route-Inhibit: no", chgDomStsType_DOMUBLK},
                        {nullptr, chgDomStsType_NORM}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body != nullptr ? c.body : "(none)");
    nrsh.mRequests.clear();
    nrsh.mAnswer = SimNrsh::Answer::kSuccess;
    const std::string branch = "late" + std::to_string(++n);
    for (int copy = 0; copy < 2; copy++) {
      peerOptions(branch, c.body);
      EXPECT_EQ(statusLine(recvSip()), "SIP/2.0 200 OK") << copy;
      ASSERT_EQ(nrsh.mRequests.size(), static_cast<size_t>(copy + 1));
      EXPECT_EQ(nrsh.mRequests[copy].mBody.mSts, copy == 0 ? c.sts : chgDomStsType_NORM) << copy;
    }
    // The peer's next status, a request of its own, is applied.
    peerOptions(branch + "next", c.body);
    EXPECT_EQ(statusLine(recvSip()), "SIP/2.0 200 OK");
    ASSERT_EQ(nrsh.mRequests.size(), 3u);
    EXPECT_EQ(nrsh.mRequests[2].mBody.mSts, c.sts);
  }
}

// Without a word from the block the server transaction's own time-out answers 500; the block's
// answer after that finds no exchange and sends nothing.
TEST_F(BcmOptWire, BlockSilentUntilTheServerTimeOutIs500) {
  openServer();
  nrsh.mAnswer = SimNrsh::Answer::kSilent;
  peerOptions("slow", "Route-Inhibit: yes");
  ASSERT_EQ(nrsh.mRequests.size(), 1u);
  EXPECT_EQ(recvSip(100), "");
  EXPECT_EQ(used(), 1u);
  std::string rsp = recvSip(33000);
  EXPECT_EQ(statusLine(rsp), "SIP/2.0 500 Server Internal Error");
  EXPECT_EQ(used(), 0u);
  qtest::LogCapture log(ulog::MIN);
  ASSERT_TRUE(nrsh.answerLate(0, true));
  run(100);
  EXPECT_TRUE(log.has("bcmOptFindCTX"));
  EXPECT_EQ(recvSip(200), "");
  EXPECT_EQ(used(), 0u);
}

// A silent block holds each OPTIONS it is asked about for its transaction's 32 s: past
// kBcmOptAskingMax waiting, each new one is answered 503 with Retry-After at once, the block
// not asked, no context taken and no record kept (so the context table stops growing), one
// line for the outage; once the waiting ones end, the block is asked again.
TEST_F(BcmOptWire, PastTheOptionsAwaitingTheBlockEachIsRefused503AtOnce) {
  openServer();
  bcm->mRetryAfter = 120;
  nrsh.mAnswer = SimNrsh::Answer::kSilent;
  for (uint32_t i = 0; i < kBcmOptAskingMax; i++) peerOptions("wait" + std::to_string(i), nullptr);
  EXPECT_EQ(nrsh.mRequests.size(), kBcmOptAskingMax);
  EXPECT_EQ(recvSip(100), "");
  EXPECT_EQ(used(), kBcmOptAskingMax);
  const uint32_t held = sip->mTrsEntity->mTrsHeld();
  {
    qtest::LogCapture log(ulog::MIN);
    for (int i = 0; i < 20; i++) {
      SCOPED_TRACE(i);
      peerOptions("past" + std::to_string(i), i % 2 == 0 ? nullptr : "Route-Inhibit: yes");
      const std::string rsp = recvSip();
      EXPECT_EQ(statusLine(rsp), "SIP/2.0 503 Service Unavailable");
      EXPECT_EQ(hdrOf(rsp, "Retry-After"), "120");
    }
    EXPECT_EQ(log.count("OPTIONS await the domain status block: answered 503"), 1u) << log.text();
  }
  EXPECT_EQ(nrsh.mRequests.size(), kBcmOptAskingMax);
  EXPECT_EQ(used(), kBcmOptAskingMax);
  EXPECT_EQ(sip->mTrsEntity->mTrsHeld(), held);
  // The waiting ones end at their transactions' time-out (500); the block is asked again.
  for (uint32_t i = 0; i < kBcmOptAskingMax; i++)
    EXPECT_EQ(statusLine(recvSip(i == 0 ? 33000 : 500)), "SIP/2.0 500 Server Internal Error") << i;
  EXPECT_EQ(used(), 0u);
  nrsh.mAnswer = SimNrsh::Answer::kSuccess;
  peerOptions("after", nullptr);
  EXPECT_EQ(statusLine(recvSip()), "SIP/2.0 200 OK");
  EXPECT_EQ(nrsh.mRequests.size(), kBcmOptAskingMax + 1);
}

// A status refused past kBcmOptAskingMax was never applied: its retransmission (the 503 lost,
// the peer's timer E) once the waiting ones ended is the repeat of a refusal of this node's own
// count, refused 503 again as its first copy was. It must never be answered 200 with the block
// asked without the status (the repeat taken for the late copy of a status applied): the peer
// would hold its Route-Inhibit taken where no one ever applied it.
TEST_F(BcmOptWire, ARetransmittedStatusRefusedPastTheWaitingIsNeverAnswered200Unapplied) {
  openServer();
  bcm->mRetryAfter = 120;
  nrsh.mAnswer = SimNrsh::Answer::kSilent;
  for (uint32_t i = 0; i < kBcmOptAskingMax; i++) peerOptions("hold" + std::to_string(i), nullptr);
  ASSERT_EQ(used(), kBcmOptAskingMax);
  peerOptions("inhibit", "Route-Inhibit: yes");
  ASSERT_EQ(statusLine(recvSip()), "SIP/2.0 503 Service Unavailable");
  for (uint32_t i = 0; i < kBcmOptAskingMax; i++)
    ASSERT_EQ(statusLine(recvSip(i == 0 ? 33000 : 500)), "SIP/2.0 500 Server Internal Error") << i;
  ASSERT_EQ(used(), 0u);
  nrsh.mAnswer = SimNrsh::Answer::kSuccess;
  const size_t asked = nrsh.mRequests.size();
  peerOptions("inhibit", "Route-Inhibit: yes");
  EXPECT_EQ(statusLine(recvSip()), "SIP/2.0 503 Service Unavailable");
  EXPECT_EQ(nrsh.mRequests.size(), asked) << "asked with status "
                                          << (nrsh.mRequests.size() > asked
                                                  ? static_cast<int>(nrsh.mRequests.back().mBody.mSts)
                                                  : -1);
}

// A status the block refused (503) was not applied either: its retransmission is the block's to
// decide again, asked with the status it carries, not answered 200 on a request without it.
TEST_F(BcmOptWire, ARetransmittedStatusTheBlockRefusedIsAskedAgainWithItsStatus) {
  openServer();
  nrsh.mAnswer = SimNrsh::Answer::kFailure;
  peerOptions("refusedby", "Route-Inhibit: yes");
  ASSERT_EQ(statusLine(recvSip()), "SIP/2.0 503 Service Unavailable");
  ASSERT_EQ(nrsh.mRequests.size(), 1u);
  nrsh.mAnswer = SimNrsh::Answer::kSuccess;
  peerOptions("refusedby", "Route-Inhibit: yes");
  EXPECT_EQ(statusLine(recvSip()), "SIP/2.0 200 OK");
  ASSERT_EQ(nrsh.mRequests.size(), 2u);
  EXPECT_EQ(nrsh.mRequests[1].mBody.mSts, chgDomStsType_DOMBLK);
}

// A block that cannot be reached: the peer is answered 500 at once.
TEST_F(BcmOptWire, UnreachableBlockIs500AtOnce) {
  openServer();
  IpcVirClustID none(nrsh.addr().value);
  none.u.mVirClustID = 3;  // no such cluster
  bcm->mNRSH = IpcAddrID(none.value);
  qtest::LogCapture log(ulog::MIN);
  peerOptions("lost", "Route-Inhibit: no");
  std::string rsp = recvSip();
  EXPECT_EQ(statusLine(rsp), "SIP/2.0 500 Server Internal Error");
  EXPECT_TRUE(log.has("<bcmTermOpt_SendTr> bcmOptSendDomReq() fail"));
  EXPECT_TRUE(nrsh.mRequests.empty());
  EXPECT_EQ(used(), 0u);
}

}  // namespace bcmoptbcsmtest
