// The transaction BCSM's two MESSAGE roads end to end with the queries over inter-block
// messaging: the routing role of the IPC stand-in answers every routing query and the
// Diameter-interface role every profile query, on the stack's own world. A registered sender's
// MESSAGE goes through its application server (the iFC store names it) and out; a registered
// target whose Path is a domain is reached at the address the routing role resolves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QalmPeerSite.h"
#include "QalmTrBcsmEnv.h"
#include "base/Bk/BkClock.h"
#include "support/Namespaces.h"
#include "support/OvldGap.h"

namespace {

// A second of the clock for the overload control's count, no other test's.
int trPeerSec = 6000;
int trPeerTimeOfDay(timeval *tv) {
  tv->tv_sec = trPeerSec;
  tv->tv_usec = 0;
  return 0;
}

// The requests outside a dialog the transaction service serves itself, with what each needs.
struct TrPeerRequest {
  const char *method;
  const char *extra;
};
constexpr TrPeerRequest kTrPeerRequests[] = {
    {"MESSAGE", ""}, {"OPTIONS", ""}, {"SUBSCRIBE", "Event: presence\r\n"}};

constexpr const char *kTrPeerAs = "192.0.2.50";
constexpr uint16_t kTrPeerAsPort = 5070;
constexpr const char *kTrPeerNext = "192.0.2.60";
constexpr uint16_t kTrPeerNextPort = 5060;
constexpr const char *kTrPeerPcscf = "192.0.2.33";
constexpr uint16_t kTrPeerPcscfPort = 5092;

class QalmTrBcsmPeerTest : public qalmtrbcsmtest::TrBcsmEnv {
 protected:
  void SetUp() override {
    // Fixed ports and keys: the messaging host gets its own network as well.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET);
    // The store's segment names PLSM 1 and VEVE 2.
    qalmpeertest::setTopology(mPeerEnv, "1 2");
    // Bob's MESSAGEs of his own go through one server.
    SimIfcStore::Criteria k;
    k.mPriority = 1;
    k.mServer = "sip:as1.home1.net";
    k.mHandling = IFC_SESS_CONTINUE;
    SimIfcStore::Trigger m;
    m.mType = IFC_METHOD;
    m.mText = "MESSAGE";
    SimIfcStore::Trigger sc;
    sc.mType = IFC_SESSION_CASE;
    sc.mSessionCase = mBobIfcCase;
    k.mTriggers = {m, sc};
    mBobIfcs = {k};
    if (mTwoServers) {
      k.mPriority = 2;
      k.mServer = "sip:as2.home1.net";
      mBobIfcs.push_back(k);
    }
    TrBcsmEnv::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(qalmpeertest::addNrcm(ifcSite.cfg));
    mUror->mCBList.mNrcRecvFn = qalmNrcRecvFn;
    ASSERT_NO_FATAL_FAILURE(
        link.up(mStack->world(), sipregtest::kInst, [this](int ms) { mStack->step(ms); }));
    var.mMyIpcAddr = link.myAddr();
    var.mVEVE = qalmpeertest::kVeveBlk;
    var.mVARA = qalmpeertest::kVaraBlk;
    var.mTermLegID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0);
    var.mOrigLegID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
    g_QalmVar = &var;
    mUror->mMyIpcID = scfgMakeIpcID(1, qalmpeertest::kQalmBlk, sipregtest::kInst);
    mUror->mInstID = sipregtest::kInst;
    // The server and the P-CSCF by name, anything else to the next hop.
    link.nrcm.mRules = {rule(NrcReq_s_tas_routing, "as1", kTrPeerAs, kTrPeerAsPort),
                        rule(NrcReq_s_tas_routing, "pcscf", kTrPeerPcscf, kTrPeerPcscfPort),
                        rule(NrcReq_none, "", kTrPeerNext, kTrPeerNextPort)};
  }
  void TearDown() override {
    link.down();
    g_QalmVar = nullptr;
    TrBcsmEnv::TearDown();
  }

  static SimNrcm::Rule rule(B_nrcReq req, const char *prefix, const char *ip, uint16_t port) {
    SimNrcm::Rule r;
    r.mReq = req;
    r.mPrefix = prefix;
    r.mIp = ip;
    r.mPort = port;
    return r;
  }
  // The last message sent toward ip:port whose start line begins with start, once there is one.
  const siptest::Relayed *reached(const char *ip, uint16_t port, const std::string &start,
                                  size_t from = 0) {
    const siptest::Relayed *got = nullptr;
    link.until([&] {
      for (size_t i = from; i < mStack->mRelayed.size(); i++) {
        const siptest::Relayed &r = mStack->mRelayed[i];
        if (std::string(r.mTpInfo.mRemoteAddr.mHost.mValue) == ip &&
            r.mTpInfo.mRemoteAddr.mPort == port && r.mText.compare(0, start.size(), start) == 0)
          got = &r;
      }
      return got != nullptr;
    });
    return got;
  }
  // The request as the server sends it back: its own Route gone, its Via on top.
  static std::string sentBackByServer(const std::string &sent) {
    std::string t = sent;
    const size_t r = t.find("\r\nRoute: ");
    if (r != std::string::npos) t.erase(r, t.find("\r\n", r + 2) - r);
    const size_t eol = t.find("\r\n");
    t.insert(eol + 2, "Via: SIP/2.0/UDP 192.0.2.50:5070;branch=z9hG4bKaspeer1\r\n");
    return t;
  }

  qtest::EnvGuard mPeerEnv;
  // The overload control on with a REGISTER limit of rps, the clock at trPeerSec.
  static void countOn(qtest::OvldGap &gap, uint32_t rps) {
    ASSERT_NO_FATAL_FAILURE(gap.install(0));
    gap.bcm().mRPS = rps;
    static const BkClockSource clock = {trPeerTimeOfDay, nullptr};
    bkClockSetSource(&clock);
  }
  static void countOff(qtest::OvldGap &gap) {
    bkClockSetSource(nullptr);
    gap.off();
  }
  // The far end's request and the status of the final answer it gets (0: none came).
  int answered(const std::string &text) {
    const size_t before = farStatuses().size();
    if (push(text) != sipRtn_OK) return 0;
    if (!link.until([&] { return farStatuses().size() == before + 1; })) return 0;
    return farStatuses().back();
  }

  qalmpeertest::PeerLink link;
  QalmVar var{};
  IfcHSSSessType mBobIfcCase = IFC_ORIGIN;
  bool mTwoServers = false;  // as2 after as1 on Bob's iFCs
};

// Bob's MESSAGEs to him go through his server.
class QalmTrBcsmPeerTermTest : public QalmTrBcsmPeerTest {
 protected:
  void SetUp() override {
    mBobIfcCase = IFC_TERM_REG;
    QalmTrBcsmPeerTest::SetUp();
  }
};

TEST_F(QalmTrBcsmPeerTest, RegisteredSendersMessageGoesThroughItsServerAndOut) {
  qalmtrbcsmtest::TrLogs log;
  ASSERT_EQ(push(request("MESSAGE", "sip:carol@example.com",
                         origRoute() + "P-Asserted-Identity: <sip:bob@home1.net>\r\n")),
            sipRtn_OK);
  // The server's route asked of NRCM by its host; the MESSAGE detoured with the server's Route.
  const siptest::Relayed *atAs = reached(kTrPeerAs, kTrPeerAsPort, "MESSAGE ");
  ASSERT_NE(atAs, nullptr) << log.text();
  const std::string toAs = atAs->mText;
  const SipTpInfo asTp = atAs->mTpInfo;
  ASSERT_EQ(link.nrcm.mRequests.size(), 1u);
  EXPECT_EQ(link.nrcm.mRequests[0].mBody.mNrcReq, NrcReq_s_tas_routing);
  EXPECT_STREQ(link.nrcm.mRequests[0].mBody.mApplicationServer, "as1.home1.net");
  EXPECT_EQ(toAs.compare(0, 30, "MESSAGE sip:carol@example.com "), 0) << toAs;
  EXPECT_EQ(header(toAs, "Route"), "<sip:as1.home1.net;lr;orig>") << toAs;
  std::vector<BcmSTrCTX *> l = live();
  ASSERT_EQ(l.size(), 1u);
  const BcmBcsmId id = l[0]->mBcsm.mCtxId;
  EXPECT_EQ(link.nrcm.mRequests[0].mBody.mCallID, id);
  // Back from the server: the Request-URI routed by NRCM, the MESSAGE out on the O-Leg.
  ASSERT_EQ(push(sentBackByServer(toAs), siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp, 5070,
                                                        kTrPeerAs, kTrPeerAsPort)),
            sipRtn_OK);
  const siptest::Relayed *out = reached(kTrPeerNext, kTrPeerNextPort, "MESSAGE ");
  ASSERT_NE(out, nullptr) << log.text();
  const std::string sentOut = out->mText;
  const SipTpInfo outTp = out->mTpInfo;
  ASSERT_EQ(link.nrcm.mRequests.size(), 2u);
  EXPECT_EQ(link.nrcm.mRequests[1].mBody.mNrcReq, NrcReq_s_routing);
  EXPECT_EQ(link.nrcm.mRequests[1].mBody.mCallID, id);
  EXPECT_EQ(sentOut.compare(0, 30, "MESSAGE sip:carol@example.com "), 0) << sentOut;
  EXPECT_TRUE(link.veve.mRequests.empty()) << "a registered sender needs no profile";
  // The next hop's 200 goes back to the server's transaction, the server's to the sender.
  const size_t mark = mStack->mRelayed.size();
  ASSERT_EQ(push(qalmtrtest::answerTo(sentOut, 200), outTp), sipRtn_OK);
  const siptest::Relayed *relayed = reached(kTrPeerAs, kTrPeerAsPort, "SIP/2.0 200", mark);
  ASSERT_NE(relayed, nullptr) << log.text();
  EXPECT_TRUE(farStatuses().empty());
  ASSERT_EQ(push(qalmtrtest::answerTo(toAs, 200), asTp), sipRtn_OK);
  EXPECT_EQ(farStatuses(), std::vector<int>{200}) << log.text();
  EXPECT_EQ(held(), 0u);
}

TEST_F(QalmTrBcsmPeerTest, RegisteredTargetBehindADomainPathIsReachedAtTheResolvedAddress) {
  qalmtrbcsmtest::TrLogs log;
  snprintf(regCtx->mPCSCF, sizeof(regCtx->mPCSCF), "%s", "sip:pcscf.visited.net;lr");
  snprintf(bindCtx->pathList, sizeof(bindCtx->pathList), "%s", "<sip:pcscf.visited.net;lr>");
  ASSERT_EQ(push(request("MESSAGE", qalmtrbcsmtest::kBob)), sipRtn_OK);
  const siptest::Relayed *out = reached(kTrPeerPcscf, kTrPeerPcscfPort, "MESSAGE ");
  ASSERT_NE(out, nullptr) << log.text();
  ASSERT_EQ(link.nrcm.mRequests.size(), 1u);
  EXPECT_EQ(link.nrcm.mRequests[0].mBody.mNrcReq, NrcReq_s_tas_routing);
  EXPECT_STREQ(link.nrcm.mRequests[0].mBody.mApplicationServer, "pcscf.visited.net");
  // The contact as registered, its port too.
  EXPECT_EQ(out->mText.compare(0, 38, "MESSAGE sip:bob@192.0.2.4:5060 SIP/2.0"), 0) << out->mText;
  EXPECT_EQ(header(out->mText, "Route"), "<sip:pcscf.visited.net;lr>") << out->mText;
  EXPECT_EQ(header(out->mText, "P-Called-Party-ID"), qalmtrbcsmtest::kBob) << out->mText;
  const std::string text = out->mText;
  const SipTpInfo tp = out->mTpInfo;
  ASSERT_EQ(push(qalmtrtest::answerTo(text, 200), tp), sipRtn_OK);
  EXPECT_EQ(farStatuses(), std::vector<int>{200});
  EXPECT_EQ(held(), 0u);
}

// An unregistered target's profile goes to VEVE over messaging; its answer without restoration
// items leaves the target unreachable.
TEST_F(QalmTrBcsmPeerTest, UnregisteredTargetsProfileIsAskedAtVeve) {
  qalmtrbcsmtest::TrLogs log;
  ASSERT_EQ(push(request("MESSAGE", qalmtrbcsmtest::kAlice)), sipRtn_OK);
  ASSERT_TRUE(link.until([&] { return !farStatuses().empty(); })) << log.text();
  ASSERT_EQ(link.veve.mRequests.size(), 1u);
  const auto rq = link.veve.mRequests[0].as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(rq.mAssignType, cscfAssignType_UnregUser);
  EXPECT_STREQ(rq.mPUID, qalmtrbcsmtest::kAlice);
  EXPECT_EQ(farStatuses(), std::vector<int>{480});
  ASSERT_EQ(qalmtrbcsmtest::gReleased.size(), 1u);
  EXPECT_EQ(qalmtrbcsmtest::gReleased[0].mCause.mFailCode, FC_subs_absent);
  EXPECT_EQ(held(), 0u);
}

// A profile request costs the HSS whatever the sender's rate: past the REGISTER limit of the
// second the request is refused 503 with Retry-After and VEVE not asked, on a count apart from
// the REGISTERs'. A retransmission of the one refused is refused 503 again once the next second
// has room, as a REGISTER's or an INVITE's is, while a new request is served: whatever the
// method the transaction service answers.
TEST_F(QalmTrBcsmPeerTest, ProfileRequestsPastTheRegisterLimitAreRefused) {
  qalmtrbcsmtest::TrLogs log;
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(countOn(gap, 1));
  size_t asked = 0;
  for (const auto &c : kTrPeerRequests) {
    SCOPED_TRACE(c.method);
    trPeerSec += 10;
    const std::string tag = std::string("z9hG4bK") + c.method;
    const std::vector<std::string> steps = {tag + "1", tag + "2", tag + "2", tag + "3"};
    std::vector<int> want = {480, 503, 503, 480};
    std::vector<int> got;
    for (size_t k = 0; k < steps.size(); k++) {
      // The retransmission and the new request in the next second, which has room.
      if (k == 2) trPeerSec++;
      if (k == 3) trPeerSec++;
      got.push_back(answered(request(c.method, qalmtrbcsmtest::kAlice, c.extra, steps[k].c_str())));
    }
    EXPECT_EQ(got, want) << log.text();
    asked += 2;
    EXPECT_EQ(link.veve.mRequests.size(), asked);
  }
  EXPECT_EQ(gap.bcm().RegisterAttemptCount, 0u);
  countOff(gap);
  EXPECT_EQ(held(), 0u);
}

// A retransmission of a request the transaction service answered itself with a refusal that is
// no count's (480: the target unregistered) meets the same cause again and gets the same answer
// (RFC 3261 17.2.2: a retransmission is answered with the response its first copy had). The
// overload control's switch on, its count with room (or no limit at all): nothing refused the
// first copy 503, so nothing may refuse its repeat 503.
TEST_F(QalmTrBcsmPeerTest, RetransmissionOfAnOwn480IsAnswered480AgainNot503) {
  qalmtrbcsmtest::TrLogs log;
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(countOn(gap, 100));
  for (const auto &c : kTrPeerRequests) {
    SCOPED_TRACE(c.method);
    trPeerSec += 10;
    const std::string branch = std::string("z9hG4bKown480") + c.method;
    std::vector<int> got;
    // The 480 lost on its way: the sender's timer E sends the same request again.
    for (size_t k = 0; k < 2; k++)
      got.push_back(answered(request(c.method, qalmtrbcsmtest::kAlice, c.extra, branch.c_str())));
    EXPECT_EQ(got, (std::vector<int>{480, 480})) << log.text();
  }
  countOff(gap);
  EXPECT_EQ(held(), 0u);
}

// A retransmission of a request the transaction service answered itself (its answer lost, the
// same branch again) gets its first answer, on either side, whatever that answer was: it meets
// its cause again, asking the HSS again at the count's cost as its first copy did (one Cx
// request each: the count bounds them, not the sender). Only a repeat of one a count refused is
// refused 503 again without a Cx request, the count with room by then; the one rule for all,
// whichever side and method.
TEST_F(QalmTrBcsmPeerTest, ARetransmissionOfAnOwnAnswerGetsItsFirstAnswerOnEitherSide) {
  qalmtrbcsmtest::TrLogs log;
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(countOn(gap, 1));
  enum class First { kUnregistered, kUnknown, kCount, kNoCx };
  const std::string fromAlice =
      origRoute() + "P-Asserted-Identity: <" + qalmtrbcsmtest::kAlice + ">\r\n";
  const struct {
    const char *name;
    const char *method;
    std::string extra;
    bool orig;
    First first;
    int status;
    size_t cx;  // Cx requests the copy and its repeat make
  } cases[] = {
      {"MESSAGE to an unregistered user", "MESSAGE", "", false, First::kUnregistered, 480, 2},
      {"OPTIONS to an unregistered user", "OPTIONS", "", false, First::kUnregistered, 480, 2},
      {"SUBSCRIBE to an unregistered user", "SUBSCRIBE", "Event: presence\r\n", false,
       First::kUnregistered, 480, 2},
      {"MESSAGE to an unknown user", "MESSAGE", "", false, First::kUnknown, 404, 2},
      {"OPTIONS to an unknown user", "OPTIONS", "", false, First::kUnknown, 404, 2},
      {"SUBSCRIBE to an unknown user", "SUBSCRIBE", "Event: presence\r\n", false, First::kUnknown,
       404, 2},
      {"MESSAGE past the count", "MESSAGE", "", false, First::kCount, 503, 0},
      {"OPTIONS past the count", "OPTIONS", "", false, First::kCount, 503, 0},
      {"SUBSCRIBE past the count", "SUBSCRIBE", "Event: presence\r\n", false, First::kCount, 503,
       0},
      {"SUBSCRIBE to xcap-diff of an unregistered user", "SUBSCRIBE", "Event: xcap-diff\r\n", false,
       First::kNoCx, 403, 0},
      {"MESSAGE of an unknown sender", "MESSAGE", fromAlice, true, First::kUnknown, 404, 2},
      {"OPTIONS of an unknown sender", "OPTIONS", fromAlice, true, First::kUnknown, 404, 2},
      {"SUBSCRIBE of an unknown sender", "SUBSCRIBE", fromAlice + "Event: presence\r\n", true,
       First::kUnknown, 404, 2},
      {"MESSAGE of an unknown sender past the count", "MESSAGE", fromAlice, true, First::kCount,
       503, 0},
      {"OPTIONS of an unknown sender past the count", "OPTIONS", fromAlice, true, First::kCount,
       503, 0},
      {"SUBSCRIBE of an unknown sender past the count", "SUBSCRIBE",
       fromAlice + "Event: presence\r\n", true, First::kCount, 503, 0},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    trPeerSec += 10;
    link.veve.mRules.clear();
    // A sender's request the HSS knows goes on: the sender here is one it does not know.
    if (c.first == First::kUnknown || c.orig) {
      SimVeve::Rule unknown;
      unknown.mResult = uFalse;
      unknown.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
      link.veve.mRules.push_back(unknown);
    }
    const char *ruri = c.orig ? "sip:carol@example.com" : qalmtrbcsmtest::kAlice;
    const std::string branch = "z9hG4bKfirst" + std::to_string(++n);
    // Another request spends the second's count first.
    if (c.first == First::kCount) {
      ASSERT_NE(answered(request(c.method, ruri, c.extra, (branch + "other").c_str())), 0);
    }
    const size_t asked = link.veve.mRequests.size();
    std::vector<int> got = {answered(request(c.method, ruri, c.extra, branch.c_str()))};
    // The answer lost: the sender's timer E sends the same request again, in a second with room.
    trPeerSec++;
    got.push_back(answered(request(c.method, ruri, c.extra, branch.c_str())));
    EXPECT_EQ(got, (std::vector<int>{c.status, c.status})) << log.text();
    EXPECT_EQ(link.veve.mRequests.size() - asked, c.cx);
  }
  countOff(gap);
  EXPECT_EQ(held(), 0u);
}

// A registered sender's request that this node's originating side sent on (a MESSAGE through the
// sender's server first) and its terminating side, reached through the next hop, refused by a
// count: the sender's retransmission (its answer lost) gets the same 503 from the originating
// side, in a second the count has room as well, and nothing is sent on again under a new branch
// to be counted and served as a new request.
TEST_F(QalmTrBcsmPeerTest, ARepeatOfARequestTheTerminatingSideRefusedByACountIsNotSentOnAgain) {
  qalmtrbcsmtest::TrLogs log;
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(countOn(gap, 1));
  const SipTpInfo fromAs =
      siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp, 5070, kTrPeerAs, kTrPeerAsPort);
  int n = 0;
  for (const auto &c : kTrPeerRequests) {
    SCOPED_TRACE(c.method);
    trPeerSec += 10;
    link.veve.mRules.clear();
    const std::string m = c.method;
    // Bob's MESSAGEs go through his server by his iFC, which proxies them back.
    const bool viaAs = m == "MESSAGE";
    // Another request to an unregistered user spends the second's count first.
    const std::string spend = "z9hG4bKspend" + std::to_string(++n);
    ASSERT_NE(answered(request(c.method, qalmtrbcsmtest::kAlice, c.extra, spend.c_str())), 0);
    const std::string bobs =
        request(c.method, qalmtrbcsmtest::kAlice,
                origRoute() + "P-Asserted-Identity: <" + qalmtrbcsmtest::kBob + ">\r\n" + c.extra,
                ("z9hG4bKloop" + std::to_string(n)).c_str());
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(bobs), sipRtn_OK);
    if (viaAs) {
      const siptest::Relayed *atAs = reached(kTrPeerAs, kTrPeerAsPort, m + " ", from);
      ASSERT_NE(atAs, nullptr) << log.text();
      ASSERT_EQ(push(sentBackByServer(atAs->mText), fromAs), sipRtn_OK);
    }
    const siptest::Relayed *out = reached(kTrPeerNext, kTrPeerNextPort, m + " ", from);
    ASSERT_NE(out, nullptr) << log.text();
    // The next hop sends it on to this node's terminating side, its own Via on top.
    std::string on = out->mText;
    on.insert(on.find("\r\n") + 2, "Via: SIP/2.0/UDP 192.0.2.60:5060;branch=z9hG4bKnext" +
                                         std::to_string(n) + "\r\n");
    const SipTpInfo fromNext = siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp,
                                              qalm3rdtest::kMyTermPort, kTrPeerNext, kTrPeerNextPort);
    const size_t there = mStack->mRelayed.size();
    ASSERT_EQ(push(on, fromNext), sipRtn_OK);
    const siptest::Relayed *refused = reached(kTrPeerNext, kTrPeerNextPort, "SIP/2.0 503", there);
    ASSERT_NE(refused, nullptr) << log.text();
    // Its answer back through the next hop, which takes its Via off.
    std::string back = refused->mText;
    const size_t via = back.find("Via: SIP/2.0/UDP 192.0.2.60:5060");
    ASSERT_NE(via, std::string::npos) << back;
    back.erase(via, back.find("\r\n", via) + 2 - via);
    const size_t before = farStatuses().size();
    const size_t toAs = mStack->mRelayed.size();
    ASSERT_EQ(push(back, fromNext), sipRtn_OK);
    if (viaAs) {
      // Relayed to the server, which takes its own Via off and sends it back as it got it.
      const siptest::Relayed *atAs = reached(kTrPeerAs, kTrPeerAsPort, "SIP/2.0 503", toAs);
      ASSERT_NE(atAs, nullptr) << log.text();
      std::string up = atAs->mText;
      const size_t own = up.find("Via: SIP/2.0/UDP 192.0.2.50:5070");
      ASSERT_NE(own, std::string::npos) << up;
      up.erase(own, up.find("\r\n", own) + 2 - own);
      ASSERT_EQ(push(up, fromAs), sipRtn_OK);
    }
    ASSERT_TRUE(link.until([&] { return farStatuses().size() == before + 1; })) << log.text();
    EXPECT_EQ(farStatuses().back(), 503);
    // The sender's answer lost: the same request again, in a second with room.
    trPeerSec++;
    link.runMs(200);
    const size_t sent = mStack->mRelayed.size();
    const size_t charged = link.vara.mRecords.size();
    EXPECT_EQ(answered(bobs), 503) << log.text();
    EXPECT_EQ(reached(kTrPeerNext, kTrPeerNextPort, m + " ", sent), nullptr);
    EXPECT_EQ(reached(kTrPeerAs, kTrPeerAsPort, m + " ", sent), nullptr);
    // Refused again, not charged again.
    link.runMs(200);
    EXPECT_EQ(link.vara.mRecords.size(), charged);
  }
  countOff(gap);
  EXPECT_EQ(held(), 0u);
}

// An unregistered target whose profile answer brings a restoration item: reached at the
// restored contact behind the restored Path, and the reg-event NOTIFY routed and sent to the
// item's subscriber.
TEST_F(QalmTrBcsmPeerTest, RestoredTargetIsReachedAndItsNotifySent) {
  qalmtrbcsmtest::TrLogs log;
  SimVeve::Rule r;
  CscfRestorInfo ri;
  memset(&ri, 0, sizeof(ri));
  snprintf(ri.mContact, sizeof(ri.mContact), "%s", "<sip:alice@192.0.2.61:5062>;expires=600");
  snprintf(ri.mPath, sizeof(ri.mPath), "%s", "<sip:192.0.2.31:5091;lr>");
  ri.bit_mask = CSCF_RESTOR_SUBS_INFO;
  snprintf(ri.mSubsInfo.mCallID, sizeof(ri.mSubsInfo.mCallID), "%s", "sub-7@pcscf");
  snprintf(ri.mSubsInfo.mFrom, sizeof(ri.mSubsInfo.mFrom), "%s", "sip:alice@home1.net;tag=s7");
  snprintf(ri.mSubsInfo.mTo, sizeof(ri.mSubsInfo.mTo), "%s", "sip:pcscf@192.0.2.31;tag=p7");
  snprintf(ri.mSubsInfo.mContact, sizeof(ri.mSubsInfo.mContact), "%s", "sip:pcscf@192.0.2.31:5091");
  r.mRestorInfo = {ri};
  SimVeve::Identity me;
  me.mPuid = qalmtrbcsmtest::kAlice;
  r.mProfile = {{me}};
  link.veve.mRules.push_back(r);
  ASSERT_EQ(push(request("MESSAGE", qalmtrbcsmtest::kAlice)), sipRtn_OK);
  const siptest::Relayed *out = reached("192.0.2.31", 5091, "MESSAGE ");
  ASSERT_NE(out, nullptr) << log.text();
  const std::string text = out->mText;
  const SipTpInfo tp = out->mTpInfo;
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "MESSAGE sip:alice@192.0.2.61:5062 SIP/2.0");
  EXPECT_EQ(header(text, "Route"), "<sip:192.0.2.31:5091;lr>") << text;
  const siptest::Relayed *notify = reached(kTrPeerNext, kTrPeerNextPort, "NOTIFY ");
  ASSERT_NE(notify, nullptr) << log.text();
  EXPECT_EQ(notify->mText.compare(0, 34, "NOTIFY sip:pcscf@192.0.2.31:5091 S"), 0) << notify->mText;
  EXPECT_NE(notify->mText.find("<registration aor=\"sip:alice@home1.net\""), std::string::npos)
      << notify->mText;
  ASSERT_EQ(push(qalmtrtest::answerTo(text, 200), tp), sipRtn_OK);
  EXPECT_EQ(farStatuses(), std::vector<int>{200});
}

}  // namespace

namespace {

// A request the server sends back with another Request-URI than it got, by RFC 3261 19.1.4 (a
// parameter both carry with another value; one only one carries is not seen), is retargeted: on
// to the number analysis and the next hop; the same one goes on to Bob's contact. The server
// gets the Request-URI as the sender wrote it, or, for a PBX, Bob's directory number in its
// place: the one the request came with back is still Bob.
TEST_F(QalmTrBcsmPeerTermTest, ARequestUriBackFromTheServerIsComparedWithEveryParameterItWasSent) {
  constexpr const char *kDialled = "sip:8001@pbx.home1.net";
  const struct {
    const char *reqUri, *vdn, *back;
    bool retarget;
  } cases[] = {
      {"sip:bob@home1.net;foo=1", nullptr, "sip:bob@home1.net;foo=2", true},
      {"sip:bob@home1.net;foo=1", nullptr, "sip:bob@home1.net;FOO=1", false},
      {"sip:bob@home1.net", nullptr, "sip:bob@home1.net;foo=2", false},
      {"sip:bob@home1.net", nullptr, "sip:carol@home1.net", true},
      {kDialled, qalmtrbcsmtest::kBob, qalmtrbcsmtest::kBob, false},
      {kDialled, qalmtrbcsmtest::kBob, kDialled, false},
      {kDialled, qalmtrbcsmtest::kBob, "sip:8002@pbx.home1.net", true},
  };
  int n = 0;
  for (const auto &k : cases) {
    const char *sent = k.vdn != nullptr ? k.vdn : k.reqUri;
    const std::string what = std::string(k.reqUri) + " | " + sent + " | " + k.back;
    snprintf(mUror->mSldExtInfo.mVDN, sizeof(mUror->mSldExtInfo.mVDN), "%s",
             k.vdn != nullptr ? k.vdn : "");
    mUror->mSldExtInfo.mIsWCardMatched = k.vdn != nullptr ? uTrue : uFalse;
    qalmtrbcsmtest::TrLogs log;
    const size_t from = mStack->mRelayed.size();
    const std::string branch = "z9hG4bKuri" + std::to_string(++n);
    ASSERT_EQ(push(request("MESSAGE", k.reqUri, "", branch.c_str())), sipRtn_OK) << what;
    const siptest::Relayed *atAs = reached(kTrPeerAs, kTrPeerAsPort, "MESSAGE ", from);
    ASSERT_NE(atAs, nullptr) << what << log.text();
    const std::string toAs = atAs->mText;
    const SipTpInfo asTp = atAs->mTpInfo;
    EXPECT_EQ(toAs.substr(0, toAs.find("\r\n")), "MESSAGE " + std::string(sent) + " SIP/2.0");
    std::string back = sentBackByServer(toAs);
    back.replace(strlen("MESSAGE "), strlen(sent), k.back);
    // The server's branch of its own for each request: none is a retransmission of another.
    const std::string asBranch = "z9hG4bKaspeer1";
    back.replace(back.find(asBranch), asBranch.size(), branch + "as");
    const size_t mark = mStack->mRelayed.size();
    ASSERT_EQ(push(back, siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp, asTp.mLocalAddr.mPort,
                                        kTrPeerAs, kTrPeerAsPort)),
              sipRtn_OK)
        << what;
    // Retargeted: to the next hop for the URI back; else to Bob's contact, behind his Path.
    const siptest::Relayed *out =
        k.retarget ? reached(kTrPeerNext, kTrPeerNextPort, "MESSAGE " + std::string(k.back), mark)
                   : reached("192.0.2.30", 5090, "MESSAGE sip:bob@192.0.2.4:5060 ", mark);
    ASSERT_NE(out, nullptr) << what << log.text();
    const std::string sentOut = out->mText;
    const SipTpInfo outTp = out->mTpInfo;
    ASSERT_EQ(push(qalmtrtest::answerTo(sentOut, 200), outTp), sipRtn_OK);
    ASSERT_EQ(push(qalmtrtest::answerTo(toAs, 200), asTp), sipRtn_OK);
    EXPECT_EQ(held(), 0u) << what;
  }
}

}  // namespace

namespace {

constexpr const char *kTrPeerAs2 = "192.0.2.51";
constexpr uint16_t kTrPeerAs2Port = 5071;

// Bob's MESSAGEs to him go through as1 and then as2.
class QalmTrBcsmPeerTwoTest : public QalmTrBcsmPeerTest {
 protected:
  void SetUp() override {
    mBobIfcCase = IFC_TERM_REG;
    mTwoServers = true;
    QalmTrBcsmPeerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    link.nrcm.mRules.insert(link.nrcm.mRules.begin(),
                            rule(NrcReq_s_tas_routing, "as2", kTrPeerAs2, kTrPeerAs2Port));
  }
};

// Each server is judged on the Request-URI it got, as2 on the one as1 sent back, and on the one
// the request came with: a Request-URI back that is neither is retargeted.
TEST_F(QalmTrBcsmPeerTwoTest, TheSecondServerIsJudgedOnTheRequestUriItGot) {
  const struct {
    const char *reqUri, *back1, *back2;
    bool retarget;
  } cases[] = {
      {qalmtrbcsmtest::kBob, "sip:bob@HOME1.net", "sip:bob@home1.net", false},
      {qalmtrbcsmtest::kBob, "sip:bob@home1.net;foo=1", "sip:bob@home1.net;foo=1", false},
      // not as2's, but the one it came with, a parameter only one of them carries not seen
      {qalmtrbcsmtest::kBob, "sip:bob@home1.net;foo=1", "sip:bob@home1.net;foo=2", false},
      {"sip:bob@home1.net;bar=1", "sip:bob@home1.net;foo=1", "sip:bob@home1.net;foo=2;bar=2",
       true},
      {qalmtrbcsmtest::kBob, "sip:bob@home1.net", "sip:carol@home1.net", true},
  };
  int n = 0;
  for (const auto &k : cases) {
    const std::string what = std::string(k.reqUri) + " | " + k.back1 + " | " + k.back2;
    qalmtrbcsmtest::TrLogs log;
    const std::string branch = "z9hG4bKtwo" + std::to_string(++n);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(request("MESSAGE", k.reqUri, "", branch.c_str())), sipRtn_OK);
    std::vector<std::pair<std::string, SipTpInfo>> got;
    const struct {
      const char *ip;
      uint16_t port;
      const char *back;
    } servers[] = {{kTrPeerAs, kTrPeerAsPort, k.back1}, {kTrPeerAs2, kTrPeerAs2Port, k.back2}};
    for (const auto &s : servers) {
      const siptest::Relayed *at = reached(s.ip, s.port, "MESSAGE ", from);
      ASSERT_NE(at, nullptr) << what << " " << s.ip << log.text();
      got.emplace_back(at->mText, at->mTpInfo);
      const std::string &sent = got.back().first;
      std::string back = sentBackByServer(sent);
      const size_t uri = strlen("MESSAGE ");
      back.replace(uri, back.find(' ', uri) - uri, s.back);
      back.replace(back.find("z9hG4bKaspeer1"), strlen("z9hG4bKaspeer1"),
                   branch + "as" + std::to_string(got.size()));
      from = mStack->mRelayed.size();
      ASSERT_EQ(push(back, siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp,
                                          got.back().second.mLocalAddr.mPort, s.ip, s.port)),
                sipRtn_OK)
          << what;
    }
    EXPECT_EQ(got[1].first.substr(0, got[1].first.find("\r\n")),
              "MESSAGE " + std::string(k.back1) + " SIP/2.0")
        << what;
    const siptest::Relayed *out =
        k.retarget ? reached(kTrPeerNext, kTrPeerNextPort, "MESSAGE " + std::string(k.back2), from)
                   : reached("192.0.2.30", 5090, "MESSAGE sip:bob@192.0.2.4:5060 ", from);
    ASSERT_NE(out, nullptr) << what << log.text();
    const std::string sentOut = out->mText;
    const SipTpInfo outTp = out->mTpInfo;
    ASSERT_EQ(push(qalmtrtest::answerTo(sentOut, 200), outTp), sipRtn_OK);
    for (auto it = got.rbegin(); it != got.rend(); ++it)
      ASSERT_EQ(push(qalmtrtest::answerTo(it->first, 200), it->second), sipRtn_OK) << what;
    EXPECT_EQ(held(), 0u) << what;
  }
}

}  // namespace
