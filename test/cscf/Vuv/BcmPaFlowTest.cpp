// The announcement service end to end on the messaging host of the IPC tests: the call's play
// request through the block's own loop, the routing query answered by the routing role of the
// IPC stand-in, and the SIP leg to a media server (MRF) that is a UDP socket of the test, the
// stack sending to it directly as the OPTIONS probe does. The call context lies in the S-CSCF
// store; the two notifications reach recording handler rows.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmDefMsg.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ipc/IpcEntityEnv.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/nrcm/SimNrcm.h"
#include "sim/sysparawriter/SysParaWriter.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace bcmpaflowtest {

using ipcentitytest::IpcEntityEnv;

// Plays whole announcements against a scripted media server and checks what each side receives. A
// test calls bcmPaRqPlayAnn, SimNrcm answers the routing query with the address of the Mrf socket,
// and the stack sends its INVITE there. From then on the test acts as the server with
// recvRequest(), answer() and request(), while run() and until() keep the block's loop turning.
// What the call hears is read from the messages recorded in seen. Two tests follow the signalling
// in detail, one checks the call look-up, and a parameterised one takes a table of endings through
// the same steps.
constexpr xBlockID kNrcm = 11;
constexpr key_t kHaKey = 0x3001;  // the HA client's own key, in the test's IPC namespace
constexpr uint8_t kClust = 1;
constexpr int32_t kCallUid = 3;
constexpr const char *kCalling = "sip:alice@atlanta.example.com";
constexpr const char *kMrfDomain = "mrf.example.net";

// Handed to sipInit as its two callbacks. They have nothing to do, because calls are taken up by
// the dialog layer and the call manager.
void trsRecvNone(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void trsEventNone(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
// The call service's selection: the MRF's requests belong to the dialog layer.
SipUserType selectDialog(SipEntity *, uint64_t, SipTpInfo, SipMsgId) { return sipUserType_Dialog; }

// The value of the first header of that name in a SIP text, "" when none.
std::string hdrOf(const std::string &text, const std::string &name) {
  // The search needs a line break before the name, so the start line never matches, and a hit
  // behind the blank line is body text and ends the search. Names are compared with exact case and
  // need the colon directly behind them.
  size_t end = text.find("\r\n\r\n");
  size_t p = 0;
  while ((p = text.find("\r\n" + name + ":", p)) != std::string::npos && p < end) {
    // Skips the line break, the name and the colon: for "To" the value begins at p + 5, before any
    // spaces.
    size_t v = p + 2 + name.size() + 1;
    while (v < text.size() && text[v] == ' ') v++;
    return text.substr(v, text.find("\r\n", v) - v);
  }
  return "";
}
std::string bodyOf(const std::string &text) {
  // Content-Length is not consulted: whatever follows the blank line counts as the body.
  size_t p = text.find("\r\n\r\n");
  return p == std::string::npos ? "" : text.substr(p + 4);
}
std::string firstLine(const std::string &text) { return text.substr(0, text.find("\r\n")); }

class BcmPaFlow : public IpcEntityEnv {
 protected:
  void SetUp() override {
    IpcEntityEnv::SetUp();
    // A skipped base SetUp leaves no world to build on, just as a failed one does.
    if (IsSkipped() || HasFatalFailure()) return;
    mrf.env = this;
    // The routing block NRCM in cluster 1 on this host, as the routing tests have it.
    env("X_BLOCK_L", "QALM ICSM ICRD DBRM VEVE NRCM");
    env("B_NRCM", "11 7500 3");
    env(std::string("H_") + ipcentitytest::kMyHost, "1 6 7 2 3 9 8 11");
    env("S_VS1", "1 1 2 7 11");
    forget();
    nrcAppSendResetForTest();
    ASSERT_TRUE(cfg.open());
    ASSERT_TRUE(cfg.addHost(ipcentitytest::kHost, ipcentitytest::kMyHost));
    ASSERT_TRUE(cfg.addHost(2, "mate-host"));
    ASSERT_TRUE(cfg.addBlock(ipcentitytest::kQalm, "QALM", 3));
    ASSERT_TRUE(cfg.addBlock(kNrcm, "NRCM", 3));
    ASSERT_TRUE(cfg.addBlkInst(ipcentitytest::kHost, kNrcm, 0));
    ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_CPS", "1"));
    ASSERT_TRUE(cfg.addSysParam("CSCF_CALL_AHT", "10"));
    // bcmPaInit takes no key, so the guarded key reaches the announcement table through this
    // configuration entry.
    ASSERT_TRUE(cfg.addShmKey("CSCF_BCM_PA_CONTEXT_SHMKEY", static_cast<uint32_t>(paGuard.key())));
    ASSERT_EQ(scfgOpen(), scfgRtnSucc);
    ha = std::make_unique<HaShm>(uTrue, kHaKey);
    ASSERT_EQ(ha->mIsValid, uTrue);
    ASSERT_EQ(ha->mInitLoading(), uTrue);
    ASSERT_EQ(haOpen(), haRtn_SUCCESS);
    ASSERT_TRUE(para.create(paraGuard.key(), {kClust}));
    para.complete();
    gSysParaShm = para.holder();
    // The announcement of an overload: "pa(an=1001, it=2 iv=30)".
    ASSERT_TRUE(fcw.create(fcGuard.key(), {kClust}));
    ASSERT_TRUE(fcw.setFailCode(FC_overload_st, CS_SWITCHING_CONGESTION, SC_503_Service_Unavailable,
                                "ANN-OVLD"));
    // The fail code leads to the name ANN-OVLD, and the name to code 1001. The last two arguments,
    // 2 and 3, show up in the INFO body as it=2 and iv=30, so the interval is written tenfold.
    ASSERT_TRUE(fcw.setAnnmCode("ANN-OVLD", "1001", annmLangType_kor, annmLangType_eng, 2, 3));
    // What an unexpected message of the MRF is answered with.
    ASSERT_TRUE(
        fcw.setFailCode(FC_unknown_msg, CS_INVALID_MESSAGE_UNSPECIFIED, SC_400_Bad_Request));
    fcw.complete();
    gFailCodeShm = fcw.holder();

    ASSERT_TRUE(peer.start(world));
    // The process's table, the call service's rows of the two notifications recording.
    for (IpcMsgHandler *row = defaultIpcMsgHandler; row->mMsgName != nullptr; row++) {
      // Rows are copied before a handler is swapped, so the process's default table keeps its own
      // handlers.
      rows.push_back(*row);
      if (row->mMsgID == CSCF_nfSessEstablished || row->mMsgID == CSCF_nfOperComplete)
        rows.back().mMsgHandleFn = ipcentitytest::onMsg;
    }
    // The null name ends the table, just as the loop above expects of the default one. It has to
    // be in place before ipcInit gets the raw pointer, since a later push_back could move the
    // rows.
    rows.push_back({nullptr, 0, nullptr, nullptr});
    ASSERT_EQ(ipcInit(world, "QALM", ipcentitytest::kInst, rows.data(), nullptr,
                      IpcEntityChoice_App, &entity),
              ipcRtn_SUCCESS);
    ipcSetInitCompleteMon(ipcentitytest::onComplete, entity);
    // Nothing further is started until this side sees as many relays up as the peer has.
    ASSERT_TRUE(until([&] { return relaysUp() == peer.relayCount(); }));
    run(200);
    ASSERT_TRUE(nrcm.attach(&peer));

    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mInitTpNum = 8;
    c.mInitTrsNum = 16;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mInstID = 0;
    c.mCreateShm = uTrue;
    c.mMaxCallNum = 8;
    c.mCallShmKey = callGuard.key();
    c.mCallTableId[0] = 31;
    ASSERT_EQ(sipInit(world, trsRecvNone, trsEventNone, &c, nullptr, &sip), sipRtn_OK);
    // The dialog entity is a singleton of the process and may still point at an earlier test's SIP
    // entity, so the pointer is cleared before the call manager starts.
    SipDlgEntity::sGetInstance()->mSipEntity = nullptr;
    SipCallParm cp;
    ASSERT_EQ(sipCallGetDefaultParm(&cp), sipRtn_OK);
    cp.mNoAnswerTimer = 3;  // the MRF that rings and never answers, in test time
    // The process's hook for call events: the MRF leg's reach the announcement BCSM.
    ASSERT_EQ(sipCallMgrInit(sip, bcmCallEventHandler, sipCallMgrType_Message, cp), sipRtn_OK);
    ASSERT_EQ(sipAdpSetPlugIn(sip, selectDialog), sipRtn_OK);

    bcm = std::make_unique<DidUror>();
    bcm->mSipEntity = sip;
    bcm->mSysType = SysType_scscf;
    bcm->mCapaInfo = c;
    bcm->mMyPhyID = IpcAddrID(entity->mMyPhID.value);
    bcm->mClustNum = 1;
    bcm->mClustInfo[0].mVClustID = kClust;
    strcpy(bcm->mAnnmPrefix, "1599");
    strcpy(bcm->mMyIP, "127.0.0.1");
    bcm->mMyIPVer = ipVer_v4;
    bcm->mMyOrigPort = freePort();

    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 4;
    p.mMaxCallNum = 6;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(storeGuard.key());
    p.mRegTblId = -1;
    p.mCallTblId = -1;
    p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = kClust;
    p.mIsMaster = uTrue;
    store = std::make_unique<BcmScscfCtxMgr>(&p);
    ASSERT_EQ(store->mIsValid, uTrue);
    // Has no arguments and works from the configuration and the DidUror object, so both must be
    // complete by now. It provides the mPaMgr that the tests look at.
    ASSERT_EQ(bcmPaInit(), uTrue);
    mrf.open();
  }
  void TearDown() override {
    mrf.close();
    bcmPaResetForTest();
    store.reset();
    // The static pointer must not keep the address of the deleted store when the next test builds
    // its own.
    BcmScscfCtxMgr::sInstance = nullptr;
    bcm.reset();
    // The call manager runs on the SIP entity and therefore ends before it.
    sipCallMgrTerm();
    if (sip != nullptr) sipTerm(sip);
    sip = nullptr;
    nrcm.detach();
    // The global points into the writer's segment, so it is cleared before the writer closes. The
    // same holds for gSysParaShm below.
    gFailCodeShm = nullptr;
    fcw.close();
    gSysParaShm = nullptr;
    para.close();
    haClose();
    ha.reset();
    // Repeats the close until the configuration reports closed, which undoes several opens. A
    // close that fails ends the loop too, so it cannot spin.
    while (scfgIsOpen() == uTrue && scfgClose() == scfgRtnSucc) {
    }
    cfg.close();
    nrcAppSendResetForTest();
    IpcEntityEnv::TearDown();
  }

  // Binding to port 0 lets the kernel choose a UDP port, and getsockname reads it back. The socket
  // is closed again so that the stack can bind the port itself.
  static uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // The call context the play is for, with the caller and its SDP.
  BcmSCallCTX *callCtx(const std::string &sdp, int32_t uid = kCallUid) {
    BcmSCallCTX *c = nullptr;
    // Gives null when the slot cannot be taken. An empty sdp leaves mLocalSDP empty, which is how
    // a test makes a call without an offer.
    if (store->mCallMgr->mPreISet(kClust, uid, &c, nullptr, uFalse) != uTrue) return nullptr;
    c->mBcsm.mCtxId = callOf(uid);
    snprintf(c->mCallingURI, sizeof(c->mCallingURI), "%s", kCalling);
    snprintf(c->mCalledURI, sizeof(c->mCalledURI), "%s", "sip:bob@biloxi.example.com");
    snprintf(c->mLocalSDP, sizeof(c->mLocalSDP), "%s", sdp.c_str());
    return c;
  }
  // The call's bcsm id carries the time it was made: taken once.
  uint64_t callOf(int32_t uid = kCallUid) {
    // Only the default uid is remembered. For another uid each call may give a new id, so a test
    // that needs the same one twice must keep it.
    if (uid != kCallUid) return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClust, 0, uid);
    if (mCall == 0) mCall = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClust, 0, uid);
    return mCall;
  }
  // The routing role sends the MRF query to the test's socket.
  void routeToMrf() {
    SimNrcm::Rule r;
    r.mReq = NrcReq_x_mrf_routing;
    r.mIp = "127.0.0.1";
    r.mPort = mrf.port();
    r.mDomain = kMrfDomain;
    nrcm.mRules.push_back(r);
  }

  BcmPaCTX *paOf(int32_t uid = kCallUid) { return bcmPaFindCTXByCallID(callOf(uid)); }
  size_t notified(uint32_t id) const {
    size_t n = 0;
    // Each comparison adds 0 or 1. The record covers the whole test, so the counts are totals
    // since SetUp.
    for (const auto &b : seen.handled) n += ipcentitytest::headOf(b).mMsgID == id;
    return n;
  }
  template <class T>
  T notification(uint32_t id) const {
    T out;
    // Stays all zero when nothing matches. Messages too short for T are passed over, and of
    // several matches the last one wins.
    memset(static_cast<void *>(&out), 0, sizeof(out));
    for (const auto &b : seen.handled)
      if (ipcentitytest::headOf(b).mMsgID == id && b.size() >= IPC_MSG_HEAD_LEN + sizeof(T))
        memcpy(static_cast<void *>(&out), b.data() + IPC_MSG_HEAD_LEN, sizeof(T));
    return out;
  }

  // The media server: a UDP socket answering and asking in the dialog the INVITE opened.
  struct Mrf {
    // Set by the fixture's SetUp before first use, since recv() and send() turn the fixture's
    // loop.
    BcmPaFlow *env = nullptr;
    int fd = -1;
    sockaddr_in self{};
    // Filled in by recv(), so the server has no destination to send to until a first datagram has
    // arrived.
    sockaddr_in stack{};  // where the stack's datagrams come from
    std::string invite;   // the INVITE it received
    std::string toTag = "mrf-9a1";
    int cseq = 0;

    void open() {
      fd = socket(AF_INET, SOCK_DGRAM, 0);
      self.sin_family = AF_INET;
      self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port is still 0 here, so the kernel picks one; getsockname then stores it in self for
      // port() to report.
      bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof(self));
      socklen_t l = sizeof(self);
      getsockname(fd, reinterpret_cast<sockaddr *>(&self), &l);
    }
    void close() {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    uint16_t port() const { return ntohs(self.sin_port); }
    // The next datagram, "" when none came within about a second of world time.
    std::string recv() {
      char buf[8192];
      // Polls without blocking, because the stack runs in the loop that env->run turns: a blocking
      // read would keep the awaited datagram from being sent. Fifty rounds of 20 ms make the
      // second.
      for (int i = 0; i < 50; i++) {
        socklen_t l = sizeof(stack);
        ssize_t n =
            recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&stack), &l);
        if (n > 0) return std::string(buf, static_cast<size_t>(n));
        env->run(20);
      }
      return "";
    }
    // The next request of that method, answers and retransmissions before it skipped.
    std::string recvRequest(const std::string &method) {
      // Whatever is skipped is lost, so requests have to be asked for in the order they arrive,
      // the ACK before the INFO for example. The limit of 40 keeps a stream of retransmissions
      // from holding the test forever.
      for (int i = 0; i < 40; i++) {
        std::string t = recv();
        if (t.empty()) return t;
        if (t.rfind(method + " ", 0) == 0) return t;
      }
      return "";
    }
    void drain() {
      char buf[8192];
      // Empties only what already lies in the socket. The loop is not turned, so nothing new is
      // produced meanwhile.
      while (recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, nullptr, nullptr) > 0) {
      }
    }
    void send(const std::string &t) {
      sendto(fd, t.data(), t.size(), 0, reinterpret_cast<const sockaddr *>(&stack), sizeof(stack));
      // Gives the stack time to take in the datagram before the test goes on to check its effects.
      env->run(40);
    }
    // A response to req, with the MRF's tag on To (and the SDP given).
    void answer(const std::string &req, int code, const std::string &reason,
                const std::string &sdp = "") {
      std::string t = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
      // These headers go back unchanged, since SIP matches a response to its request by them.
      for (const char *h : {"Via", "From", "Call-ID", "CSeq"})
        t += std::string(h) + ": " + hdrOf(req, h) + "\r\n";
      std::string to = hdrOf(req, "To");
      // The INVITE arrives without a tag on To and gets the server's. An INFO or BYE in the dialog
      // already carries it and must not get a second one, and a 100 stays untagged.
      if (code > 100 && to.find(";tag=") == std::string::npos) to += ";tag=" + toTag;
      t += "To: " + to + "\r\n";
      // A 2xx to the INVITE keeps the record route and names the MRF's target.
      if (code >= 200 && code < 300 && req.rfind("INVITE ", 0) == 0) {
        if (!hdrOf(req, "Record-Route").empty())
          t += "Record-Route: " + hdrOf(req, "Record-Route") + "\r\n";
        t += "Contact: <sip:127.0.0.1:" + std::to_string(port()) + ">\r\n";
      }
      if (!sdp.empty()) t += "Content-Type: application/sdp\r\n";
      t += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
      send(t);
    }
    // A request in the dialog, towards the Contact of the INVITE.
    void request(const std::string &method, const std::string &body,
                 const std::string &type = "application/AUPkg") {
      // Needs the INVITE to have been stored in invite first. The Contact has the form
      // "<sip:host:port>", and cutting at the brackets leaves the bare URI for the request line.
      std::string contact = hdrOf(invite, "Contact");
      std::string uri = contact.substr(1, contact.find('>') - 1);
      std::string t = method + " " + uri + " SIP/2.0\r\n";
      // The increment here numbers the branch and also the CSeq line further down, so the first
      // request has branch z9hG4bKmrf1 and CSeq 1. A branch has to be new for each request, or the
      // stack would take it for a retransmission.
      t += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port()) + ";branch=z9hG4bKmrf" +
           std::to_string(++cseq) + "\r\n";
      // The server is the called side, so the INVITE's To, with the server's tag added, becomes
      // its From, and the INVITE's From with the caller's tag becomes its To.
      t += "From: " + hdrOf(invite, "To") + ";tag=" + toTag + "\r\n";
      t += "To: " + hdrOf(invite, "From") + "\r\n";
      t += "Call-ID: " + hdrOf(invite, "Call-ID") + "\r\n";
      if (!hdrOf(invite, "Record-Route").empty())
        t += "Route: " + hdrOf(invite, "Record-Route") + "\r\n";
      t += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
      t += "Max-Forwards: 70\r\n";
      if (!body.empty()) t += "Content-Type: " + type + "\r\n";
      t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      send(t);
    }
  };

  static constexpr const char *kCallerSdp =
      "v=0\r\no=alice 2890844526 2890844526 IN IP4 198.51.100.1\r\ns=-\r\n"
      "c=IN IP4 198.51.100.1\r\nt=0 0\r\nm=audio 49170 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  static constexpr const char *kMrfSdp =
      "v=0\r\no=mrf 2890844527 2890844527 IN IP4 203.0.113.9\r\ns=-\r\n"
      "c=IN IP4 203.0.113.9\r\nt=0 0\r\nm=audio 3456 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

  // The guards are declared before the writers and stores that use their keys, so they are
  // destroyed after them.
  qtest::ShmGuard paGuard{qtest::sysvTestKey()};
  qtest::ShmGuard paraGuard{qtest::sysvTestKey()};
  qtest::ShmGuard fcGuard{qtest::sysvTestKey()};
  qtest::ShmGuard callGuard{qtest::sysvTestKey()};
  qtest::ShmGuard storeGuard{qtest::sysvTestKey()};
  SimCfgWriter cfg;
  std::unique_ptr<HaShm> ha;
  SimSysParaWriter para;
  SimFailCodeWriter fcw;
  SimNrcm nrcm;
  SipEntity *sip = nullptr;
  std::unique_ptr<DidUror> bcm;
  std::unique_ptr<BcmScscfCtxMgr> store;
  Mrf mrf;
  std::vector<IpcMsgHandler> rows;
  // 0 means that the id has not been made yet.
  uint64_t mCall = 0;
};

TEST_F(BcmPaFlow, APlayRunsFromTheQueryToTheMrfsCompletion) {
  routeToMrf();
  ASSERT_NE(callCtx(kCallerSdp), nullptr);
  ASSERT_EQ(bcmPaRqPlayAnn(callOf(), FC_overload_st, uFalse, nullptr), uTrue);

  // The routing query: a media server for the announcement prefix padded to 8.
  ASSERT_TRUE(until([&] { return !nrcm.mRequests.empty(); }));
  const CSCF_Tran_RQ &rq = nrcm.mRequests[0].mBody;
  BcmPaCTX *pa = paOf();
  ASSERT_NE(pa, nullptr);
  // Kept as a number, because the id in the context is cleared when the play ends.
  const uint64_t paId = pa->mBcsm.mCtxId;
  EXPECT_EQ(rq.mNrcReq, NrcReq_x_mrf_routing);
  EXPECT_EQ(static_cast<int>(rq.mNrcReq), 10);
  EXPECT_STREQ(rq.mCdAddr.mUserInfo, "15990000");
  EXPECT_EQ(rq.mCallID, paId);
  EXPECT_EQ(rq.mSysType, SysType_scscf);
  EXPECT_EQ(rq.mBcsmDir, BCSM_DIR_originate);

  // The INVITE to the MRF.
  mrf.invite = mrf.recvRequest("INVITE");
  ASSERT_FALSE(mrf.invite.empty());
  const std::string &inv = mrf.invite;
  const std::string me = "127.0.0.1:" + std::to_string(bcm->mMyOrigPort);
  char paHex[32];
  // Padded to 16 digits for the Record-Route, whereas the From tag prints the same id without
  // leading zeros.
  snprintf(paHex, sizeof(paHex), "%016lx", static_cast<unsigned long>(paId));
  EXPECT_EQ(firstLine(inv), "INVITE sip:mrf.example.net SIP/2.0");
  EXPECT_EQ(hdrOf(inv, "To"), "<sip:mrf.example.net>");
  const std::string from = hdrOf(inv, "From");
  const std::string cid = hdrOf(inv, "Call-ID");
  // Call-ID "<sec>_<usec>_<n>@<me>", From tag "<n+1>_<PA id>".
  const size_t at = cid.find('@');
  ASSERT_NE(at, std::string::npos) << cid;
  EXPECT_EQ(cid.substr(at), "@127.0.0.1");
  // The backward search from the '@' finds the last '_', so n is the third part of the Call-ID.
  // With n = 9 the tag must begin with "a_".
  const size_t us = cid.rfind('_', at);
  ASSERT_NE(us, std::string::npos) << cid;
  const unsigned n = static_cast<unsigned>(std::stoul(cid.substr(us + 1, at - us - 1)));
  EXPECT_EQ(std::count(cid.begin(), cid.begin() + static_cast<long>(at), '_'), 2) << cid;
  char tag[64];
  snprintf(tag, sizeof(tag), "%x_%lx", n + 1, static_cast<unsigned long>(paId));
  EXPECT_EQ(from, "<" + std::string(kCalling) + ">;tag=" + tag);
  EXPECT_EQ(hdrOf(inv, "Contact"), "<sip:" + me + ">");
  EXPECT_EQ(hdrOf(inv, "Record-Route"),
            std::string("<sip:v01i00ORIG") + paHex + "00@" + me + ";lr>");
  EXPECT_EQ(hdrOf(inv, "Expires"), "360");
  const std::string invCSeq = hdrOf(inv, "CSeq");
  EXPECT_EQ(invCSeq.substr(invCSeq.find(' ')), " INVITE");
  EXPECT_EQ(hdrOf(inv, "Content-Type"), "application/sdp");
  EXPECT_EQ(bodyOf(inv), kCallerSdp);
  EXPECT_EQ(pa->mIvrLeg != 0, true);

  // 200 with the MRF's SDP: the call hears the session is up, the MRF gets ACK and INFO.
  mrf.answer(inv, 200, "OK", kMrfSdp);
  ASSERT_TRUE(until([&] { return notified(CSCF_nfSessEstablished) == 1; }));
  const auto se = notification<CSCF_PA_SessEstablished>(CSCF_nfSessEstablished);
  EXPECT_EQ(se.mCallID, callOf());
  EXPECT_EQ(se.mPaID, paId);
  EXPECT_STREQ(se.mSDP, kMrfSdp);
  const std::string ack = mrf.recvRequest("ACK");
  ASSERT_FALSE(ack.empty());
  EXPECT_EQ(hdrOf(ack, "Call-ID"), cid);
  // The ACK of a 2xx keeps the CSeq number of the INVITE and changes only the method.
  EXPECT_EQ(hdrOf(ack, "CSeq"), invCSeq.substr(0, invCSeq.find(' ')) + " ACK");
  const std::string info = mrf.recvRequest("INFO");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(hdrOf(info, "Call-ID"), cid);
  EXPECT_EQ(hdrOf(info, "Content-Type"), "application/AUPkg");
  // The body "pa(an=1001, it=2 iv=30)" is 23 characters long, without a line end.
  EXPECT_EQ(hdrOf(info, "Content-Length"), "23");
  EXPECT_EQ(bodyOf(info), "pa(an=1001, it=2 iv=30)");
  EXPECT_EQ(hdrOf(info, "To"), "<sip:mrf.example.net>;tag=" + mrf.toTag);
  mrf.answer(info, 200, "OK");
  EXPECT_EQ(pa->mBcsm.mBcsmPic, BCSM_PIC_O_Active);

  // "os": the play goes on.
  mrf.request("INFO", "os");
  std::string ok = mrf.recv();
  EXPECT_EQ(firstLine(ok), "SIP/2.0 200 OK");
  // The server counts its own requests from 1, independently of the numbers the stack uses in the
  // other direction.
  EXPECT_EQ(hdrOf(ok, "CSeq"), "1 INFO");
  EXPECT_EQ(pa->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
  EXPECT_EQ(notified(CSCF_nfOperComplete), 0u);

  // "oc": answered, the call hears a success, the leg ends with a BYE.
  mrf.request("INFO", "oc");
  ok = mrf.recv();
  EXPECT_EQ(firstLine(ok), "SIP/2.0 200 OK");
  EXPECT_EQ(hdrOf(ok, "CSeq"), "2 INFO");
  ASSERT_TRUE(until([&] { return notified(CSCF_nfOperComplete) == 1; }));
  const auto oc = notification<CSCF_PA_OperComplete>(CSCF_nfOperComplete);
  EXPECT_EQ(oc.mCallID, callOf());
  EXPECT_EQ(oc.mResult, 1u);
  const std::string bye = mrf.recvRequest("BYE");
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(hdrOf(bye, "Call-ID"), cid);
  mrf.answer(bye, 200, "OK");
  ASSERT_TRUE(until([&] { return bcmPaFindCTX(paId) == nullptr; }));
  EXPECT_EQ(bcm->mPaMgr->mIsUsed(kClust, kCallUid), uFalse);
  // pa still points into the table. The slot has been cleared in place, so the id reads 0.
  EXPECT_EQ(pa->mBcsm.mCtxId, 0u);
  EXPECT_EQ(notified(CSCF_nfSessEstablished), 1u);
  // Counted again after the BYE, to show that ending the context sent no second notification.
  EXPECT_EQ(notified(CSCF_nfOperComplete), 1u);
}

TEST_F(BcmPaFlow, CallInfoPointsIntoTheFilledCallContext) {
  BcmSCallCTX *c = callCtx(kCallerSdp);
  ASSERT_NE(c, nullptr);
  BcmCtxInfo info = {};
  ASSERT_EQ(bcmCtxGetInfo(callOf(), &info), uTrue);
  // These compare addresses and not texts: info points into the context and is valid only as long
  // as the context is.
  EXPECT_EQ(info.mCallingURI, c->mCallingURI);
  EXPECT_EQ(info.mCalledURI, c->mCalledURI);
  EXPECT_EQ(info.mLocalSDP, c->mLocalSDP);
  EXPECT_STREQ(info.mCallingURI, kCalling);
  // The slot alone decides: another id of the same slot finds the same context.
  const uint64_t other = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kClust, 1, kCallUid);
  BcmCtxInfo again = {};
  ASSERT_EQ(bcmCtxGetInfo(other, &again), uTrue);
  EXPECT_EQ(again.mLocalSDP, c->mLocalSDP);
  // A free slot is refused.
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(bcmCtxGetInfo(callOf(kCallUid + 1), &again), uFalse);
  // The text names the cluster and the uid, here 1 and 3 + 1 = 4.
  EXPECT_TRUE(log.has("<bcmCtxGetInfo> : BCM_SCSCF_CALL_CTX->mFind(1,4) fail.")) << log.text();
}

// A call without SDP offers none; an answer for a context that has ended is dropped.
TEST_F(BcmPaFlow, NoSdpNoBodyAndLateRoutingAnswersAreDropped) {
  routeToMrf();
  ASSERT_NE(callCtx(""), nullptr);
  ASSERT_EQ(bcmPaRqPlayAnn(callOf(), FC_overload_st, uFalse, nullptr), uTrue);
  mrf.invite = mrf.recvRequest("INVITE");
  ASSERT_FALSE(mrf.invite.empty());
  EXPECT_EQ(hdrOf(mrf.invite, "Content-Type"), "");
  EXPECT_EQ(bodyOf(mrf.invite), "");
  ASSERT_EQ(nrcm.mAnswers.size(), 1u);
  // The mCallID of a routing answer is the id of the announcement context and not the id of the
  // call, which is why it serves as the second argument of the cancel.
  const uint64_t paId = nrcm.mAnswers[0].mCallID;
  ASSERT_EQ(bcmPaRqCancelAnn(callOf(), paId), uTrue);
  const std::string cancel = mrf.recvRequest("CANCEL");
  ASSERT_FALSE(cancel.empty());
  mrf.answer(cancel, 200, "OK");
  // The 200 above settles only the CANCEL. The INVITE is a transaction of its own and still needs
  // a final answer before the leg can end.
  mrf.answer(mrf.invite, 487, "Request Terminated");
  ASSERT_TRUE(until([&] { return bcmPaFindCTX(paId) == nullptr; }));
  mrf.drain();

  // The routing answer again, now for an ended context.
  IpcMsg m;
  memset(static_cast<void *>(&m), 0, sizeof(m));
  m.mHead.mMsgID = CSCF_rsTran;
  m.mHead.mBodyLen = sizeof(CSCF_Tran_RS);
  memcpy(m.mBody, &nrcm.mAnswers[0], sizeof(CSCF_Tran_RS));
  qtest::LogCapture log(ulog::MIN);
  // The handler is called directly with a copy of the recorded answer, so it surely comes after
  // the context has ended.
  bcmNrcMsgHandler(entity, nullptr, &m, nullptr);
  EXPECT_TRUE(log.has("<bcmNrcMsgHandler> : ignore NRC event(2950e2e)")) << log.text();
  run(500);
  EXPECT_EQ(mrf.recv(), "");
  EXPECT_EQ(bcm->mPaMgr->mIsUsed(kClust, kCallUid), uFalse);
  // A play that the call itself cancelled reports no completion.
  EXPECT_EQ(notified(CSCF_nfOperComplete), 0u);
}

// ---- the endings of a play, each with what the call hears

enum class Step {
  // The order matters: the test compares with >= kByeFromMrf to find the steps in which the server
  // sends a request of its own. A new step of that kind belongs after it.
  kCancelInQuery,
  kRoutingFail,
  kRoutingTimeout,
  kCancelAfterInvite,
  kRejected,
  kNoProvisional,
  kNoAnswer,
  kCancelWhilePlaying,
  kInfoFailed,
  kInfoTimeout,
  kByeFromMrf,
  kOtherRequest,
  kShortInfoBody,
  kOtherInfoBody,
  kSdpTooLong,
};

struct Ending {
  const char *mName;
  Step mStep;
  bool mInvite;           // the MRF saw an INVITE
  size_t mSessEstab;      // CSCF_nfSessEstablished sent
  size_t mOperComp;       // CSCF_nfOperComplete sent (always with result 0 here)
  const char *mRelease;   // how the leg ended towards the MRF: "CANCEL", "BYE" or ""
  const char *mAnswered;  // the status line answering the MRF's own request, "" when none
};

// GoogleTest finds this overload through the namespace of Ending and then prints the case's name
// in place of its raw bytes.
void PrintTo(const Ending &e, std::ostream *os) { *os << e.mName; }

class BcmPaEndings : public BcmPaFlow, public ::testing::WithParamInterface<Ending> {};

TEST_P(BcmPaEndings, EndsTheContextAndTellsTheCallAsTheTableSays) {
  const Ending &e = GetParam();
  // The silent rule leaves the query unanswered, so the context stays in it until the cancel or
  // the timer. The routing failure gets no rule at all, and the remaining steps are routed to the
  // test's socket.
  if (e.mStep == Step::kCancelInQuery || e.mStep == Step::kRoutingTimeout) {
    SimNrcm::Rule r;
    r.mAction = SimNrcm::Action::kSilent;
    nrcm.mRules.push_back(r);
  } else if (e.mStep != Step::kRoutingFail) {
    routeToMrf();
  }
  ASSERT_NE(callCtx(kCallerSdp), nullptr);
  ASSERT_EQ(bcmPaRqPlayAnn(callOf(), FC_overload_st, uFalse, nullptr), uTrue);
  ASSERT_TRUE(until([&] { return !nrcm.mRequests.empty(); }));
  BcmPaCTX *pa = paOf();
  // A failed routing may have ended the context before the test gets here, in which case there is
  // no id to read.
  const uint64_t paId = pa != nullptr ? pa->mBcsm.mCtxId : 0;
  auto cancel = [&] { ASSERT_EQ(bcmPaRqCancelAnn(callOf(), paId), uTrue); };
  std::string answered;
  switch (e.mStep) {
    case Step::kCancelInQuery:
      cancel();
      break;
    case Step::kRoutingFail:
      break;
    case Step::kRoutingTimeout:
      // Outlasts the timer that guards the routing query, so the play ends without an answer.
      run(5200);
      break;
    case Step::kCancelAfterInvite:
    case Step::kRejected:
    case Step::kNoProvisional:
    case Step::kNoAnswer: {
      mrf.invite = mrf.recvRequest("INVITE");
      ASSERT_FALSE(mrf.invite.empty());
      if (e.mStep == Step::kRejected) {
        mrf.answer(mrf.invite, 486, "Busy Here");
        // A rejected INVITE is still acknowledged, although no dialog comes of it.
        EXPECT_FALSE(mrf.recvRequest("ACK").empty());
      }
      // The server stays silent beyond the time allowed for a first response.
      if (e.mStep == Step::kNoProvisional) run(5200);
      // The 180 ends the wait for a first response, so what follows is the cancel or the no-answer
      // timer and not the ending of kNoProvisional.
      if (e.mStep == Step::kCancelAfterInvite || e.mStep == Step::kNoAnswer)
        mrf.answer(mrf.invite, 180, "Ringing");
      if (e.mStep == Step::kCancelAfterInvite) cancel();
      // Just over the 3 seconds set as mNoAnswerTimer in SetUp.
      if (e.mStep == Step::kNoAnswer) run(3200);
      break;
    }
    case Step::kSdpTooLong: {
      mrf.invite = mrf.recvRequest("INVITE");
      ASSERT_FALSE(mrf.invite.empty());
      std::string sdp = kMrfSdp;
      // "a=x:" takes 4 bytes and the line end 2, so 4096 - size - 6 fill characters bring the text
      // to exactly 4096 bytes. The 200 has set up the dialog by then, so the leg ends with a BYE,
      // yet the call only hears a failure.
      sdp += "a=x:" + std::string(4096 - sdp.size() - 6, 'p') + "\r\n";
      ASSERT_EQ(sdp.size(), 4096u);
      mrf.answer(mrf.invite, 200, "OK", sdp);
      break;
    }
    default: {
      mrf.invite = mrf.recvRequest("INVITE");
      ASSERT_FALSE(mrf.invite.empty());
      mrf.answer(mrf.invite, 200, "OK", kMrfSdp);
      ASSERT_FALSE(mrf.recvRequest("ACK").empty());
      const std::string info = mrf.recvRequest("INFO");
      ASSERT_FALSE(info.empty());
      if (e.mStep == Step::kInfoFailed) {
        mrf.answer(info, 500, "Server Internal Error");
        break;
      }
      if (e.mStep == Step::kInfoTimeout) {
        // An unanswered INFO times out after 64 times T1, which is 32 seconds with SIP's default
        // T1 of 500 ms.
        run(33000);
        break;
      }
      // From here on the INFO has succeeded, so the ending is caused by the one step that follows.
      mrf.answer(info, 200, "OK");
      if (e.mStep == Step::kCancelWhilePlaying) cancel();
      if (e.mStep == Step::kByeFromMrf) mrf.request("BYE", "");
      if (e.mStep == Step::kOtherRequest) mrf.request("UPDATE", "");
      if (e.mStep == Step::kShortInfoBody) mrf.request("INFO", "o");
      if (e.mStep == Step::kOtherInfoBody) mrf.request("INFO", "xs");
      // Has to be read before the release below, because recvRequest would skip this response and
      // lose it.
      if (e.mStep >= Step::kByeFromMrf) answered = mrf.recv();
      break;
    }
  }
  std::string release;
  if (e.mRelease[0] != '\0') {
    release = mrf.recvRequest(e.mRelease);
    ASSERT_FALSE(release.empty()) << e.mRelease;
    mrf.answer(release, 200, "OK");
    // A cancelled INVITE still gets its own final answer, and the stack acknowledges it. A BYE
    // needs nothing beyond its 200.
    if (std::string(e.mRelease) == "CANCEL") {
      mrf.answer(mrf.invite, 487, "Request Terminated");
      EXPECT_FALSE(mrf.recvRequest("ACK").empty());
    }
  }
  EXPECT_TRUE(until([&] { return bcmPaFindCTX(paId) == nullptr; }, 40000));
  EXPECT_EQ(bcm->mPaMgr->mIsUsed(kClust, kCallUid), uFalse);
  EXPECT_EQ(!mrf.invite.empty(), e.mInvite);
  if (e.mAnswered[0] != '\0') {
    EXPECT_EQ(firstLine(answered), e.mAnswered);
  }
  // Lets a late notification arrive before the counts are compared, so a surplus one would be
  // noticed.
  run(200);
  EXPECT_EQ(notified(CSCF_nfSessEstablished), e.mSessEstab);
  EXPECT_EQ(notified(CSCF_nfOperComplete), e.mOperComp);
  if (e.mOperComp != 0) {
    const auto oc = notification<CSCF_PA_OperComplete>(CSCF_nfOperComplete);
    EXPECT_EQ(oc.mCallID, callOf());
    EXPECT_EQ(oc.mResult, 0u);
  }
  // Once the context ended nothing more reaches the MRF.
  mrf.drain();
  run(2000);
  EXPECT_EQ(mrf.recv(), "");
}

// The call hears of a session only after a 200 whose SDP was accepted, and of a completion unless
// it cancelled the play itself. The release is empty where no INVITE went out, where the server
// ended the leg with its rejection or BYE, and where it never responded.
const Ending kEndings[] = {
    {"CancelDuringTheQuery", Step::kCancelInQuery, false, 0, 0, "", ""},
    {"RoutingFailure", Step::kRoutingFail, false, 0, 1, "", ""},
    {"RoutingTimeout", Step::kRoutingTimeout, false, 0, 1, "", ""},
    {"CancelAfterTheInvite", Step::kCancelAfterInvite, true, 0, 0, "CANCEL", ""},
    {"Rejected", Step::kRejected, true, 0, 1, "", ""},
    {"NoProvisionalResponse", Step::kNoProvisional, true, 0, 1, "", ""},
    {"NoAnswer", Step::kNoAnswer, true, 0, 1, "CANCEL", ""},
    {"CancelWhilePlaying", Step::kCancelWhilePlaying, true, 1, 0, "BYE", ""},
    {"InfoFailed", Step::kInfoFailed, true, 1, 1, "BYE", ""},
    {"InfoTimeout", Step::kInfoTimeout, true, 1, 1, "BYE", ""},
    {"ByeFromTheMrf", Step::kByeFromMrf, true, 1, 1, "", "SIP/2.0 200 OK"},
    {"OtherRequest", Step::kOtherRequest, true, 1, 1, "BYE", "SIP/2.0 400 Bad Request"},
    {"InfoBodyShorterThanTwo", Step::kShortInfoBody, true, 1, 1, "BYE", "SIP/2.0 400 Bad Request"},
    {"InfoBodyOfAnotherPrefix", Step::kOtherInfoBody, true, 1, 1, "BYE", "SIP/2.0 400 Bad Request"},
    {"SdpOf4096Bytes", Step::kSdpTooLong, true, 0, 1, "BYE", ""},
};

INSTANTIATE_TEST_SUITE_P(Endings, BcmPaEndings, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending> &i) {
                           // The name becomes part of the test's name, so it must be unique in the
                           // table and free of spaces and punctuation.
                           return std::string(i.param.mName);
                         });

}  // namespace bcmpaflowtest
