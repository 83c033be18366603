// The terminating call BCSM from the decided target to the end of the call, over the call
// manager on the relay-mode stack: a callee with three registrations from distinct addresses
// in the registrar, the context standing as number analysis leaves it, the INVITEs read where
// they leave, the contacts' answers pushed back through the stack and reaching the context
// through the real call event entry, routing answers handed to the context as its events, and
// the BCSM timers on the stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "QalmCallRelayEnv.h"
#include "QalmCallTermEnv.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::Headers;

// Where each registration's P-CSCF is: an address at once, or a name to be routed.
const std::vector<std::string> kQalmTermRouteAddrs = {
    "<sip:192.0.2.31:5091;lr>", "<sip:192.0.2.32:5092;lr>", "<sip:192.0.2.33:5093;lr>"};

class QalmCallTermRouteTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    RelayEnv::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(startReg(40));
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, callPICFunc), uTrue);
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    // Rows for the causes checked, so that the setters fill status and Q.850 cause.
    ASSERT_TRUE(
        rows.setFailCode(FC_temp_fail, static_cast<B_q850Cause>(41), SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_routing_fail, static_cast<B_q850Cause>(3),
                                 SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_interworking_unspecified, static_cast<B_q850Cause>(127),
                                 SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_called_barring, static_cast<B_q850Cause>(21),
                                 SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_overload_st, static_cast<B_q850Cause>(42),
                                 SC_500_Server_Internal_Error));
    ASSERT_TRUE(
        rows.setFailCode(FC_no_alert, static_cast<B_q850Cause>(18), SC_500_Server_Internal_Error));
    ASSERT_TRUE(
        rows.setFailCode(FC_no_answer, static_cast<B_q850Cause>(19), SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_resource_unavailable, static_cast<B_q850Cause>(47),
                                 SC_500_Server_Internal_Error));
    ASSERT_TRUE(
        rows.setSipStatusCode(SC_486_Busy_Here, FC_called_busy, static_cast<B_q850Cause>(17)));
    ASSERT_TRUE(rows.setQ850Cause(CS_NORMAL_RELEASE, FC_normal_release));
    rows.complete();
    gFailCodeShm = rows.holder();
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type2Ioi, "ioi2.home.example.net"));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type3Ioi, "ioi3.home.example.net"));
    uror->mSeqForkIntv = 2;
    uror->mRetryAfter = 30;
  }
  void TearDown() override {
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
  }

  // The context moved into pic by evtId, as a transition from the point it stands at.
  void enter(BcmSCallCTX *c, B_bcsmPic pic, uint64_t evtId = bcmCallEvtId_Initiated,
             BcmEvtInfo_ *info = nullptr) {
    if (engine()->mSetEvent(c, evtId, info) == uTrue) engine()->mProcPic(BCSM_DIR_terminate, pic);
  }
  static BcmEvtInfo_ nrcInfo(CSCF_Tran_RS *rs) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_Nrc_Chosen;
    info.u.mNrc.mMsg = rs;
    return info;
  }
  // A routing answer for fork leg sub: a next hop, or the routing's failure.
  static CSCF_Tran_RS route(const BcmSCallCTX *c, uint32_t sub, uint16_t port, bool ok = true) {
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = c->mBcsm.mCtxId;
    rs.mSubID = sub;
    rs.mTodoNrc = ok ? TodoNrc_routeTo : TodoNrc_fail;
    rs.mFailCode = FC_routing_fail;
    rs.mOgtAddr.mIPVer = ipVer_v4;
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", "127.0.0.1");
    rs.mOgtAddr.mPort = port;
    rs.mOgtAddr.mProto = domProtoType_UDP;
    // A failure text filling its field: read within it.
    memset(rs.mFailStr, 'x', sizeof(rs.mFailStr));
    return rs;
  }

  // Bob's context as number analysis leaves it: the INVITE taken in, one fork leg per
  // registration (contact i at 192.0.2.1i, its P-CSCF at paths[i]) and the forking mode the
  // Request-Disposition asks for. Later events reach it through the call event entry.
  BcmSCallCTX *callee(const std::vector<std::string> &paths, const Headers &extra = {}) {
    // The INVITE is taken in here, not by the entry.
    sipcalltest::gOnHeard = nullptr;
    SipCallId t = 0;
    BcmSCallCTX *c = termCtx(&t, extra, BCSM_DIR_terminate, "term-" + std::to_string(++mSeq));
    if (c == nullptr) return nullptr;
    mT = t;
    mBranchSeqAt = mBranchSeq;
    const SipMsgId inv = c->mSaveMsg;
    EXPECT_EQ(qalmMsgGetPUID(inv, c->mPUID, &c->mBcsm), uTrue);
    EXPECT_STREQ(c->mPUID, "sip:bob@biloxi.example.com");
    // Each context's callee has an identity of its own, so that registrations do not pile up.
    snprintf(c->mPUID, sizeof(c->mPUID), "sip:bob%u@biloxi.example.com", mSeq);
    qalmCallSaveICID(c, inv);
    snprintf(c->mTermIOI, sizeof(c->mTermIOI), "%s", "ioi2.home.example.net");
    qalmMsgRemoveHdr(inv, "P-Charging-Vector");
    c->mFlags.mIsHavePCFA = 1;
    snprintf(c->mChrgAddr.mPriChrgCollFnc, sizeof(c->mChrgAddr.mPriChrgCollFnc), "%s",
             "ccf1.home.example.net");
    for (size_t i = 0; i < paths.size(); i++) {
      const std::string host = "192.0.2.1" + std::to_string(i + 1);
      BcmSRegCTX *r = binding(c->mPUID, "<sip:bob@" + host + ":5061>", "sip:bob@" + host + ":5061",
                              -1, paths[i]);
      if (r == nullptr) return nullptr;
      snprintf(r->mPCSCF, sizeof(r->mPCSCF), "%s", paths[i].c_str());
    }
    EXPECT_EQ(qalmCallGetBindingInfo(c, inv), paths.empty() ? uFalse : uTrue);
    c->mFlags.mIsRegistered = 1;
    qalmCallCheckFork(c);
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };
    return c;
  }
  // A retransmission: the same text went out before.
  bool sentBefore(size_t i, const std::string &text) const {
    for (size_t j = 0; j < i; j++)
      if (mStack->mRelayed[j].mText == text) return true;
    return false;
  }
  // The INVITEs relayed since from, by the port they left toward.
  std::vector<std::string> invitesSince(size_t from, std::vector<uint16_t> *ports = nullptr) const {
    std::vector<std::string> v;
    for (size_t i = from; i < mStack->mRelayed.size(); i++) {
      const siptest::Relayed &r = mStack->mRelayed[i];
      // Retransmissions are the same text again.
      if (r.mText.compare(0, 7, "INVITE ") != 0 || sentBefore(i, r.mText)) continue;
      v.push_back(r.mText);
      if (ports != nullptr) ports->push_back(r.mTpInfo.mRemoteAddr.mPort);
    }
    return v;
  }
  std::vector<uint16_t> portsOf(size_t from, const std::string &start) const {
    std::vector<uint16_t> v;
    for (size_t i = from; i < mStack->mRelayed.size(); i++) {
      const siptest::Relayed &r = mStack->mRelayed[i];
      if (r.mText.compare(0, start.size(), start) == 0 && !sentBefore(i, r.mText))
        v.push_back(r.mTpInfo.mRemoteAddr.mPort);
    }
    return v;
  }
  // The INVITEs the context sends as it leaves for its contacts.
  std::vector<std::string> sendOut(BcmSCallCTX *c, std::vector<uint16_t> *ports = nullptr) {
    const size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    return invitesSince(from, ports);
  }
  void runMs(int ms) {
    for (int t = 0; t < ms; t += 100) mStack->step(100);
  }
  // The caller's CANCEL of its INVITE.
  void cancel() {
    EXPECT_EQ(push(farRequest(sipMethod_CANCEL, 1, "z9hG4bKin" + std::to_string(mBranchSeqAt),
                              "term-" + std::to_string(mSeq), kAliceTag, "")),
              sipRtn_OK);
  }
  static void expectCause(const BcmSCallCTX *c, B_failCode fc, int status, const char *what) {
    EXPECT_EQ(c->mRelCauseInd.mFailCode, fc) << what;
    EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), status) << what;
  }

  SipCallId mT = 0;
  std::set<std::string> mByeAnswered;
  unsigned mSeq = 0;
  unsigned mBranchSeqAt = 0;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
};

// ---- forking in parallel

TEST_F(QalmCallTermRouteTest, ParallelForkRingsAllAndTheAnswerCancelsTheOthers) {
  BcmSCallCTX *c = callee(kQalmTermRouteAddrs,
                          {{"Request-Disposition", "parallel"}, {"Supported", "100rel, timer"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->mForkSet.mLegCnt, 3u);
  ASSERT_EQ(c->mFlags.mIsParallelFork, 1u);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  // Every next hop is an address: straight on to the sending point, one INVITE per contact.
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  std::vector<uint16_t> ports;
  const std::vector<std::string> invs = invitesSince(from, &ports);
  ASSERT_EQ(invs.size(), 3u);
  EXPECT_EQ(ports, (std::vector<uint16_t>{5091, 5092, 5093}));
  for (const std::string &inv : invs) {
    EXPECT_EQ(line(inv, "Supported"), "100rel, timer") << inv;
    EXPECT_NE(
        line(inv, "P-Charging-Vector").find("orig-ioi=\"" + std::string(qalmcalltest::kType1Ioi)),
        std::string::npos)
        << inv;
  }
  EXPECT_EQ(c->mOgtAddr.mPort, 5091);
  // A ringing fork is relayed to the caller; the point stays.
  from = mark();
  ASSERT_EQ(push(farResponse(invs[0], 180, "f0")), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  EXPECT_FALSE(sent(from, "SIP/2.0 180").empty());
  // The second answers: it becomes the outgoing leg, the others are cancelled.
  const SipCallId answering = c->mForkSet.mLegs[1].mLegID;
  from = mark();
  qtest::LogCapture log;
  ASSERT_EQ(push(farResponse(invs[1], 200, "f1")), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
  EXPECT_EQ(c->mLegID[LEG_TYPE_orig], answering);
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 1u);
  EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5091, 5093}));
  EXPECT_FALSE(sent(from, "SIP/2.0 200").empty());
  EXPECT_TRUE(log.has("send CDR[START]"));
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Answer].tv_sec, 0);
  // A 2xx crossing the CANCEL gets ACK and BYE on that fork.
  from = mark();
  ASSERT_EQ(push(farResponse(invs[2], 200, "f2")), sipRtn_OK);
  EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5093}));
  EXPECT_EQ(portsOf(from, "BYE "), (std::vector<uint16_t>{5093}));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
}

// After the answer the other forks are cancelled, and what each sends back then is expected:
// its CANCEL's 200, a provisional answer crossing the CANCEL, and its final failure (the 487, or
// one crossing the CANCEL). Each is taken quietly - no line at the operator's levels, nothing to
// the caller - and each final failure is ACKed on its fork by the transaction layer.
TEST_F(QalmCallTermRouteTest, TheOtherForksAnswersAfterTheAnswerAreTakenQuietly) {
  const struct {
    const char *what;
    std::vector<int> f0, f2;  // after the answer; 1000 stands for the 200 to the CANCEL
  } cases[] = {
      {"200 to the CANCEL, then 487", {1000, 487}, {1000, 487}},
      {"487 before the CANCEL's 200", {487, 1000}, {487, 1000}},
      {"a failure crossing the CANCEL", {486, 1000}, {603, 1000}},
      {"a provisional answer crossing the CANCEL", {183, 1000, 487}, {180, 1000, 487}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    BcmSCallCTX *c = callee(kQalmTermRouteAddrs, {{"Request-Disposition", "parallel"}});
    ASSERT_NE(c, nullptr);
    const std::vector<std::string> invs = sendOut(c);
    ASSERT_EQ(invs.size(), 3u);
    ASSERT_EQ(push(farResponse(invs[0], 180, "f0")), sipRtn_OK);
    size_t from = mark();
    ASSERT_EQ(push(farResponse(invs[1], 200, "f1")), sipRtn_OK);
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
    const std::vector<std::string> cancels = relayedSince(from, "CANCEL ");
    ASSERT_EQ(cancels.size(), 2u);
    from = mark();
    qtest::LogCapture op(ulog::WARN | ulog::MAJ | ulog::CRIT);
    for (int fork : {0, 2}) {
      const std::string tag = fork == 0 ? "f0" : "f2";
      for (int code : fork == 0 ? k.f0 : k.f2)
        ASSERT_EQ(push(code == 1000 ? farResponse(cancels[fork == 0 ? 0 : 1], 200, tag)
                                    : farResponse(invs[fork], code, tag)),
                  sipRtn_OK);
    }
    EXPECT_EQ(op.text(), "");
    EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5091, 5093}));
    EXPECT_TRUE(sent(from, "SIP/2.0 ").empty()) << "nothing to the caller";
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
    qalmCallTermLeg(c, var.mTermLegID, uTrue);
    qalmCallTermLeg(c, var.mOrigLegID, uTrue);
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallTermRouteTest, ASingleContactAlertsAnswersAndIsReleasedByTheCaller) {
  BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0]}, {{"Supported", "100rel, timer"}});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mFlags.mIsParallelFork | c->mFlags.mIsSequentialFork, 0u);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  const std::vector<std::string> invs = invitesSince(from);
  ASSERT_EQ(invs.size(), 1u);
  // Not forking: the saved INVITE itself leaves, 100rel and all.
  EXPECT_NE(line(invs[0], "Supported").find("100rel"), std::string::npos);
  EXPECT_EQ(c->mSaveMsg, 0u);
  const SipCallId fork0 = c->mForkSet.mLegs[0].mLegID;
  ASSERT_NE(fork0, 0u);
  from = mark();
  // The callee's tag is the one the caller's dialog has: relayed responses keep their tags.
  ASSERT_EQ(push(farResponse(invs[0], 180, kBobTag)), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Alerting);
  EXPECT_FALSE(sent(from, "SIP/2.0 180").empty());
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Alert].tv_sec, 0);
  from = mark();
  ASSERT_EQ(push(farResponse(invs[0], 200, kBobTag)), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
  EXPECT_EQ(c->mLegID[LEG_TYPE_orig], fork0);
  EXPECT_EQ(c->mForkSet.mLegs[0].mLegID, 0u);
  EXPECT_STREQ(c->mOgtAddr.mIP, "192.0.2.31");
  EXPECT_EQ(c->mOgtAddr.mPort, 5091);
  const std::string ok = sent(from, "SIP/2.0 200");
  ASSERT_FALSE(ok.empty());
  // The caller hangs up along the route set: the BYE goes to the callee, the call ends with
  // both legs.
  const Headers route = {{"Route", line(ok, "Record-Route")}};
  EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKack1", "term-" + std::to_string(mSeq), route),
            sipRtn_OK);
  from = mark();
  qtest::LogCapture log;
  EXPECT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKbye1", "term-" + std::to_string(mSeq), route),
            sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  EXPECT_TRUE(log.has("send CDR[STOP]"));
  const std::string bye = sent(from, "BYE ");
  ASSERT_FALSE(bye.empty());
  from = mark();
  ASSERT_EQ(push(farResponse(bye, 200, "")), sipRtn_OK);
  EXPECT_FALSE(sent(from, "SIP/2.0 200").empty());
  runMs(1500);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u) << "the context ends a second after its legs";
}

// The caller's BYE that cannot be sent on (no message left when it comes, nor on the next step)
// ends the call here: the STOP is written once, and once there is room the contact gets this
// node's own BYE; its 200 ends the call and the context.
TEST_F(QalmCallTermRouteTest, ByeThatCannotBeSentOnEndsTheCallHere) {
  BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0]});
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  const std::vector<std::string> invs = invitesSince(from);
  ASSERT_EQ(invs.size(), 1u);
  ASSERT_EQ(push(farResponse(invs[0], 200, kBobTag)), sipRtn_OK);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
  const std::string ok = sent(from, "SIP/2.0 200");
  ASSERT_FALSE(ok.empty());
  const Headers route = {{"Route", line(ok, "Record-Route")}};
  const std::string caller = "term-" + std::to_string(mSeq);
  EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKack9", caller, route), sipRtn_OK);
  qalmcalltest::FullStore store;
  store.takeOnRelease();
  from = mark();
  size_t stops = 0;
  bool notSent = false, again = false;
  {
    qtest::LogCapture log;
    farReq(sipMethod_BYE, 2, "z9hG4bKbye9", caller, route);
    store.unhook();
    store.take();
    runMs(300);
    stops = log.count("send CDR[STOP]");
    notSent = log.has("not sent on. the call ends here");
    again = log.has("again in a second");
  }
  const size_t held = store.heldAtRelease();
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, qalmcalltest::FullStore::kMax) << "the message store never filled";
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  EXPECT_EQ(stops, 1u);
  EXPECT_TRUE(notSent);
  EXPECT_TRUE(again);
  EXPECT_TRUE(portsOf(from, "BYE ").empty());
  store.release();
  runMs(1100);
  EXPECT_EQ(portsOf(from, "BYE "), (std::vector<uint16_t>{5091}));
  const std::string bye = sent(from, "BYE ");
  ASSERT_FALSE(bye.empty());
  ASSERT_EQ(push(farResponse(bye, 200, "")), sipRtn_OK);
  for (int ms = 0; ms < 40000 && c->mBcsm.mCtxId != 0; ms += 100) mStack->step(100);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
  EXPECT_TRUE(sent(from, "SIP/2.0 503").empty());
}

// An answered call is released by this node: BYE on both legs, STOP, then the context ends.
TEST_F(QalmCallTermRouteTest, AnAnsweredCallReleasedHereSendsByeOnBothLegs) {
  const struct {
    const char *what;
    bool oper;
    B_failCode fc;
    bool full;  // no message can be had as the release starts: the BYEs leave once there is room
  } cases[] = {{"operator release", true, FC_oam_rel_call, false},
               {"expired session", false, FC_protocol_error_unspecified, false},
               {"operator release, no message left", true, FC_oam_rel_call, true},
               {"expired session, no message left", false, FC_protocol_error_unspecified, true}};
  ASSERT_TRUE(rows.setFailCode(FC_oam_rel_call, CS_NORMAL_RELEASE, SC_500_Server_Internal_Error));
  for (const auto &k : cases) {
    BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0]});
    ASSERT_NE(c, nullptr) << k.what;
    size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    const std::vector<std::string> invs = invitesSince(from);
    ASSERT_EQ(invs.size(), 1u) << k.what;
    ASSERT_EQ(push(farResponse(invs[0], 200, kBobTag)), sipRtn_OK);
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active) << k.what;
    from = mark();
    qtest::LogCapture log;
    qalmcalltest::FullStore store;
    if (k.full) {
      ASSERT_LT(store.take(), qalmcalltest::FullStore::kMax) << k.what;
    }
    if (k.oper) {
      // As the call notification entry does.
      bcmSetFailCause(c, k.fc, causeLoc1_oam);
      if (engine()->mSetEvent(c, bcmCallEvtId_ReleaseCallByOper, nullptr) == uTrue)
        engine()->mProcPic(BCSM_DIR_terminate, BCSM_PIC_T_Disconnect);
    } else {
      BcmEvtInfo_ info;
      memset(&info, 0, sizeof(info));
      info.mChosen = bcmEvtInfo_SipCall_Chosen;
      info.u.mSipCall.mCallId = c->mLegID[LEG_TYPE_term];
      fire(c, bcmCallEvtId_SessExpired, &info);
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc) << k.what;
    EXPECT_EQ(c->mFlags.mInitRelCall, k.oper ? 1u : 0u) << k.what;
    if (k.full) {
      EXPECT_TRUE(portsOf(from, "BYE ").empty()) << k.what;
      EXPECT_TRUE(log.has("Make BYE request fail")) << k.what;
      store.release();
      std::set<std::string> answered;
      for (int ms = 0; ms < 40000 && c->mBcsm.mCtxId != 0; ms += 100) {
        mStack->step(100);
        for (size_t i = from; i < mStack->mRelayed.size(); ++i)
          if (mStack->mRelayed[i].mText.compare(0, 4, "BYE ") == 0 &&
              answered.insert(mStack->mRelayed[i].mText).second)
            push(farResponse(mStack->mRelayed[i].mText, 200, ""));
      }
      EXPECT_EQ(c->mBcsm.mCtxId, 0u) << k.what;
    }
    std::vector<uint16_t> ports = portsOf(from, "BYE ");
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    EXPECT_EQ(ports, (std::vector<uint16_t>{5060, 5091})) << k.what << " caller and callee";
    EXPECT_EQ(log.count("send CDR[STOP]"), 1u) << k.what;
    if (c->mBcsm.mCtxId == 0) continue;
    qalmCallTermLeg(c, var.mTermLegID, uTrue);
    qalmCallTermLeg(c, var.mOrigLegID, uTrue);
    qalmCallTermCTX(c);
  }
}

// ---- forking one after another

TEST_F(QalmCallTermRouteTest, SequentialForkSkipsTheUnreachableAndMovesOnWhenATryExpires) {
  // The first contact's P-CSCF is a name whose routing query cannot leave: no next hop.
  BcmSCallCTX *c = callee(
      {"<sip:pcscf1.visited.example.net;lr>", kQalmTermRouteAddrs[1], kQalmTermRouteAddrs[2]},
      {{"Request-Disposition", "sequential"}, {"Supported", "100rel"}});
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->mFlags.mIsSequentialFork, 1u);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  std::vector<uint16_t> ports;
  std::vector<std::string> invs = invitesSince(from, &ports);
  ASSERT_EQ(invs.size(), 1u);
  EXPECT_EQ(ports, (std::vector<uint16_t>{5092}));
  EXPECT_EQ(line(invs[0], "Supported"), "100rel");
  EXPECT_EQ(c->mForkSet.mCurPos, 2u);
  EXPECT_NE(c->mBcsm.mTimerId, 0u);
  // The try's timer cancels the running INVITE and the next contact is tried.
  from = mark();
  runMs(2100);
  EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5092}));
  ports.clear();
  invs = invitesSince(from, &ports);
  EXPECT_EQ(ports, (std::vector<uint16_t>{5093}));
  EXPECT_EQ(c->mForkSet.mLegs[1].mFlags.mIsCanceled, 1u);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  // After the last one the caller gets 480.
  from = mark();
  runMs(2100);
  EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5093}));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  expectCause(c, FC_temp_fail, 480, "no contact left");
  const std::string rsp = sent(from, "SIP/2.0 480");
  ASSERT_FALSE(rsp.empty());
  EXPECT_NE(line(rsp, "Reason").find("cause=41"), std::string::npos) << rsp;
}

// A 2xx from a contact this node gave up for the next one (its try expired, its CANCEL crossed
// the 2xx, before or after that CANCEL's 200) answers the caller, whose INVITE still waits (a
// proxy forwards every 2xx): passed on, the call answered and charged from it, the try under way
// cancelled and its 487 ACKed; the contact that answered keeps its session (no BYE). Once the
// caller has its final answer (the last try failed, 480) a 2xx gets ACK and BYE instead.
TEST_F(QalmCallTermRouteTest, AnAnswerFromAContactGivenUpForTheNextAnswersTheCaller) {
  const struct {
    const char *what;
    bool cancelAnswered;  // the CANCEL's 200 before the 2xx
    bool lastFailed;      // every try expired: the caller has its 480
  } cases[] = {
      {"2xx crossing the CANCEL", false, false},
      {"2xx after the CANCEL's 200", true, false},
      {"2xx after the caller's 480", true, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    BcmSCallCTX *c = callee(kQalmTermRouteAddrs, {{"Request-Disposition", "sequential"}});
    ASSERT_NE(c, nullptr);
    std::vector<std::string> first = sendOut(c);
    ASSERT_EQ(first.size(), 1u);
    // This call's messages, each once (a retransmission is the same text again).
    const std::string callId = "Call-ID: " + line(first[0], "Call-ID");
    auto ofCall = [&](size_t at, const std::string &start) {
      std::vector<std::string> v;
      for (const std::string &t : relayedSince(at, start))
        if (t.find(callId + "\r\n") != std::string::npos &&
            std::find(v.begin(), v.end(), t) == v.end())
          v.push_back(t);
      return v;
    };
    ASSERT_EQ(push(farResponse(first[0], 180, "s0")), sipRtn_OK);
    size_t from = mark();
    runMs(2100);
    std::vector<std::string> cancel = ofCall(from, "CANCEL ");
    ASSERT_EQ(cancel.size(), 1u);
    std::vector<uint16_t> ports;
    const std::vector<std::string> next = invitesSince(from, &ports);
    ASSERT_EQ(ports, (std::vector<uint16_t>{5092}));
    if (k.cancelAnswered) {
      ASSERT_EQ(push(farResponse(cancel[0], 200, "s0")), sipRtn_OK);
    }
    if (k.lastFailed) {
      runMs(4200);
      ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
      ASSERT_EQ(ofCall(from, "SIP/2.0 480").size(), 1u);
    }
    const SipCallId answering = c->mForkSet.mLegs[0].mLegID;
    from = mark();
    size_t starts = 0;
    {
      qtest::LogCapture log;
      EXPECT_EQ(push(farResponse(first[0], 200, "s0")), sipRtn_OK);
      starts = log.count("send CDR[START]");
    }
    if (k.lastFailed) {
      EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5091}));
      EXPECT_EQ(portsOf(from, "BYE "), (std::vector<uint16_t>{5091}));
      EXPECT_TRUE(ofCall(from, "SIP/2.0 200").empty());
      continue;
    }
    EXPECT_EQ(ofCall(from, "SIP/2.0 200").size(), 1u) << "the 2xx passed on to the caller";
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
    EXPECT_EQ(c->mLegID[LEG_TYPE_orig], answering);
    EXPECT_EQ(starts, 1u);
    EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5092}));
    EXPECT_TRUE(portsOf(from, "BYE ").empty());
    // The try cancelled answers 487, ACKed there; no further contact is tried.
    cancel = ofCall(from, "CANCEL ");
    ASSERT_EQ(cancel.size(), 1u);
    from = mark();
    ASSERT_EQ(push(farResponse(cancel[0], 200, "s1")), sipRtn_OK);
    ASSERT_EQ(push(farResponse(next[0], 487, "s1")), sipRtn_OK);
    runMs(2100);
    EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5092}));
    EXPECT_TRUE(invitesSince(from).empty());
    EXPECT_TRUE(ofCall(from, "SIP/2.0 4").empty()) << "no failure to the caller";
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
  }
}

TEST_F(QalmCallTermRouteTest, SequentialRejectionTriesTheNextContactAtOnce) {
  BcmSCallCTX *c = callee(kQalmTermRouteAddrs, {{"Request-Disposition", "sequential"}});
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  std::vector<std::string> invs = invitesSince(from);
  ASSERT_EQ(invs.size(), 1u);
  from = mark();
  ASSERT_EQ(push(farResponse(invs[0], 486, "s0")), sipRtn_OK);
  std::vector<uint16_t> ports;
  invs = invitesSince(from, &ports);
  EXPECT_EQ(ports, (std::vector<uint16_t>{5092}));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  expectCause(c, FC_called_busy, 486, "the first rejection's cause stays");
  // A fork given up reports nothing more.
  const SipCallId first = c->mForkSet.mLegs[0].mLegID;
  if (first != 0) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mCallId = first;
    qtest::LogCapture log;
    fire(c, bcmCallEvtId_NoRespond, &info);
    EXPECT_TRUE(log.has("is discarded"));
    EXPECT_EQ(c->mForkSet.mCurPos, 2u);
  }
}

// ---- parallel forking with failures

TEST_F(QalmCallTermRouteTest, ParallelForkGoesOnPastAFailedAndARejectingBranch) {
  BcmSCallCTX *c = callee(
      {"<sip:pcscf1.visited.example.net;lr>", kQalmTermRouteAddrs[1], kQalmTermRouteAddrs[2]},
      {{"Request-Disposition", "parallel"}});
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  std::vector<uint16_t> ports;
  const std::vector<std::string> invs = invitesSince(from, &ports);
  ASSERT_EQ(invs.size(), 2u);
  EXPECT_EQ(ports, (std::vector<uint16_t>{5092, 5093}));
  from = mark();
  qtest::LogCapture log;
  ASSERT_EQ(push(farResponse(invs[0], 486, "p1")), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  EXPECT_TRUE(sent(from, "SIP/2.0 486").empty()) << "one branch's rejection is not the caller's";
  EXPECT_EQ(c->mForkSet.mLegs[1].mFlags.mIsCanceled, 1u);
  from = mark();
  ASSERT_EQ(push(farResponse(invs[1], 603, "p2")), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  expectCause(c, FC_called_busy, 486, "the first cause wins");
  EXPECT_FALSE(sent(from, "SIP/2.0 603").empty()) << "the last branch's answer is relayed";
}

// ---- no answer

// How long a ringing contact is waited for, by the alerting timer's setting: the call's own
// answer timer CANCELs the INVITE when it is set below timer C (181 s, RFC 3261 16.8); set above
// it or off (0), timer C does, and the caller's INVITE is answered 408 (RFC 3261 16.8, 16.7).
// Either way the callee's 487 is ACKed and the caller gets one final answer.
TEST_F(QalmCallTermRouteTest, ARingingContactIsCancelledByTheAnswerTimerOrTimerC) {
  const struct {
    uint32_t alerting;  // seconds; 0: off
    int cancelAfterS;   // when the CANCEL leaves, seconds after the 180
    int finalStatus;    // the caller's final answer
  } cases[] = {{30, 30, 408}, {180, 180, 408}, {240, 181, 408}, {0, 181, 408}};
  SipCallParm saved;
  ASSERT_EQ(sipCallGetCallParm(&saved), sipRtn_OK);
  for (const auto &k : cases) {
    SCOPED_TRACE("alerting " + std::to_string(k.alerting) + " s");
    SipCallParm p = saved;
    p.mNoAnswerTimer = k.alerting;
    ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
    BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0]});
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    const std::vector<std::string> invs = invitesSince(from);
    ASSERT_EQ(invs.size(), 1u);
    ASSERT_EQ(push(farResponse(invs[0], 180, "n0")), sipRtn_OK);
    from = mark();
    int at = -1;
    for (int ms = 100; ms <= 200000 && at < 0; ms += 100) {
      mStack->step(100);
      if (!portsOf(from, "CANCEL ").empty()) at = ms;
    }
    ASSERT_GT(at, 0) << "no CANCEL in 200 s";
    EXPECT_GT(at, k.cancelAfterS * 1000 - 200);
    EXPECT_LE(at, k.cancelAfterS * 1000 + 200);
    EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5091}));
    ASSERT_EQ(push(farResponse(invs[0], 487, "n0")), sipRtn_OK);
    runMs(500);
    EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5091}));
    // The caller's final answer, resent until an ACK the caller here never sends.
    std::set<std::string> finals;
    std::vector<int> statuses;
    for (const std::string &t : relayedSince(from, "SIP/2.0 "))
      if (line(t, "Call-ID") == "term-" + std::to_string(mSeq) && line(t, "CSeq") == "1 INVITE" &&
          statusOf(t) >= 300 && finals.insert(t).second)
        statuses.push_back(statusOf(t));
    EXPECT_EQ(statuses, (std::vector<int>{k.finalStatus}));
  }
  ASSERT_EQ(sipCallSetCallParm(&saved), sipRtn_OK);
}

// A sequential try rings past timer C, the try interval set above it: timer C gives it up as
// the try's expiry would (RFC 3261 16.8): its CANCEL, the next contact tried at once, its 487
// ACKed and not passed on; past the last contact the caller gets the 480 of a sequential fork
// whose every try expired, once.
TEST_F(QalmCallTermRouteTest, ASequentialTryRingingPastTimerCGivesWayToTheNext) {
  SipCallParm saved;
  ASSERT_EQ(sipCallGetCallParm(&saved), sipRtn_OK);
  SipCallParm p = saved;
  p.mNoAnswerTimer = 0;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  uror->mSeqForkIntv = 240;
  BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]},
                          {{"Request-Disposition", "sequential"}});
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  std::vector<uint16_t> ports;
  std::vector<std::string> invs = invitesSince(from, &ports);
  ASSERT_EQ(ports, (std::vector<uint16_t>{5091}));
  const std::string caller = "term-" + std::to_string(mSeq);
  auto callerFinals = [&](size_t at) {
    std::set<std::string> seen;
    std::vector<int> out;
    for (const std::string &t : relayedSince(at, "SIP/2.0 "))
      if (line(t, "Call-ID") == caller && line(t, "CSeq") == "1 INVITE" && statusOf(t) >= 300 &&
          seen.insert(t).second)
        out.push_back(statusOf(t));
    return out;
  };
  const size_t start = mark();
  const uint16_t tries[] = {5091, 5092};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE("try " + std::to_string(i));
    const std::string inv = invs.at(0);
    const std::string tag = "c" + std::to_string(i);
    ASSERT_EQ(push(farResponse(inv, 180, tag)), sipRtn_OK);
    from = mark();
    int at = -1;
    for (int ms = 100; ms <= 200000 && at < 0; ms += 100) {
      mStack->step(100);
      if (!portsOf(from, "CANCEL ").empty()) at = ms;
    }
    ASSERT_GT(at, 180800) << "CANCEL before timer C";
    ASSERT_LE(at, 181200) << "no CANCEL at timer C";
    EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{tries[i]}));
    ports.clear();
    invs = invitesSince(from, &ports);
    if (i == 0) {
      EXPECT_EQ(ports, (std::vector<uint16_t>{5092})) << "the next contact at once";
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
    } else {
      EXPECT_TRUE(invs.empty());
    }
    const size_t before487 = mark();
    ASSERT_EQ(push(farResponse(inv, 487, tag)), sipRtn_OK);
    runMs(500);
    EXPECT_EQ(portsOf(before487, "ACK "), (std::vector<uint16_t>{tries[i]}));
    if (i == 0) {
      EXPECT_TRUE(callerFinals(start).empty()) << "a try given up is not the caller's answer";
      ASSERT_EQ(invs.size(), 1u);
    }
  }
  EXPECT_EQ(callerFinals(start), (std::vector<int>{480}));
  uror->mSeqForkIntv = 2;
  ASSERT_EQ(sipCallSetCallParm(&saved), sipRtn_OK);
}

// The parallel twin: timer C gives up the fork that rang longest unanswered while the other
// still rings (its 183 came later and restarted its own): no answer to the caller until the
// last fork's timer C, then 408.
TEST_F(QalmCallTermRouteTest, AParallelForkRingingPastTimerCWaitsForTheOthers) {
  SipCallParm saved;
  ASSERT_EQ(sipCallGetCallParm(&saved), sipRtn_OK);
  SipCallParm p = saved;
  p.mNoAnswerTimer = 0;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]},
                          {{"Request-Disposition", "parallel"}});
  ASSERT_NE(c, nullptr);
  const size_t start = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  std::vector<uint16_t> ports;
  const std::vector<std::string> invs = invitesSince(start, &ports);
  ASSERT_EQ(ports, (std::vector<uint16_t>{5091, 5092}));
  const std::string caller = "term-" + std::to_string(mSeq);
  auto callerFinals = [&]() {
    std::set<std::string> seen;
    std::vector<int> out;
    for (const std::string &t : relayedSince(start, "SIP/2.0 "))
      if (line(t, "Call-ID") == caller && line(t, "CSeq") == "1 INVITE" && statusOf(t) >= 300 &&
          seen.insert(t).second)
        out.push_back(statusOf(t));
    return out;
  };
  ASSERT_EQ(push(farResponse(invs[0], 180, "q0")), sipRtn_OK);
  ASSERT_EQ(push(farResponse(invs[1], 100, "")), sipRtn_OK);
  runMs(100000);
  ASSERT_EQ(push(farResponse(invs[1], 183, "q1")), sipRtn_OK);
  size_t from = mark();
  runMs(81200);
  EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5091}));
  ASSERT_EQ(push(farResponse(invs[0], 487, "q0")), sipRtn_OK);
  runMs(500);
  EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5091}));
  EXPECT_TRUE(callerFinals().empty()) << "the other fork still rings";
  from = mark();
  runMs(100000);
  EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5092}));
  ASSERT_EQ(push(farResponse(invs[1], 487, "q1")), sipRtn_OK);
  runMs(500);
  EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{5092}));
  EXPECT_EQ(callerFinals(), (std::vector<int>{408}));
  ASSERT_EQ(sipCallSetCallParm(&saved), sipRtn_OK);
}

// ---- early dialogs of the forks

// Each fork's early dialog is its own, both ways: the caller's request goes to the fork its To
// tag names and to no other, the callee's request reaches the caller and the caller's answer
// goes back to that fork; a request to a fork that already failed gets 481 and reaches no one
// (RFC 3261 12.2.2, 16.7). The same rule on a single contact and on the first try of a
// sequential fork.
TEST_F(QalmCallTermRouteTest, ForksEarlyDialogsCarryEachMethodBothWaysToTheirOwnBranch) {
  const std::vector<SipMethod> methods = {sipMethod_UPDATE, sipMethod_INFO, sipMethod_MESSAGE,
                                          sipMethod_NOTIFY, sipMethod_OPTIONS};
  const struct {
    const char *what;
    std::vector<std::string> paths;
    const char *disposition;
    size_t tries;  // INVITEs sent at once
  } modes[] = {
      {"parallel, two contacts", {kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]}, "parallel", 2},
      {"sequential, the first try", {kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]},
       "sequential", 1},
      {"a single contact", {kQalmTermRouteAddrs[0]}, nullptr, 1}};
  for (const auto &mode : modes) {
    SCOPED_TRACE(mode.what);
    Headers extra;
    if (mode.disposition != nullptr) extra.push_back({"Request-Disposition", mode.disposition});
    BcmSCallCTX *c = callee(mode.paths, extra);
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    std::vector<uint16_t> ports;
    const std::vector<std::string> invs = invitesSince(from, &ports);
    ASSERT_EQ(invs.size(), mode.tries);
    // Each fork's early dialog at the caller, its route set this node's Record-Route.
    std::vector<std::string> rr;
    for (size_t i = 0; i < invs.size(); i++) {
      from = mark();
      ASSERT_EQ(push(farResponse(invs[i], 180, "e" + std::to_string(i))), sipRtn_OK);
      rr.push_back(line(sent(from, "SIP/2.0 180"), "Record-Route"));
    }
    const std::string caller = "term-" + std::to_string(mSeq);
    uint32_t cseq = 10;
    for (SipMethod m : methods) {
      const std::string name = STR_SipMethod(m, uTrue);
      // Both ways on each fork; the last fork first.
      for (size_t i = invs.size(); i-- > 0;) {
        SCOPED_TRACE(name + " fork " + std::to_string(i));
        const std::string tag = "e" + std::to_string(i);
        Headers more = m == sipMethod_NOTIFY
                           ? Headers{{"Event", "dialog"}, {"Subscription-State", "active"}}
                           : Headers{};
        // The caller's.
        ++cseq;
        Headers routed = more;
        routed.push_back({"Route", rr[i]});
        const std::string req = farRequest(m, cseq, "z9hG4bKfe" + caller + std::to_string(cseq),
                                           caller, kAliceTag, tag, routed);
        from = mark();
        ASSERT_EQ(push(req), sipRtn_OK);
        EXPECT_EQ(portsOf(from, name + " "), (std::vector<uint16_t>{ports[i]}));
        const std::string out = sent(from, name + " ");
        ASSERT_FALSE(out.empty());
        from = mark();
        ASSERT_EQ(push(farResponse(out, 200, "")), sipRtn_OK);
        const std::string ok = sent(from, "SIP/2.0 200");
        EXPECT_EQ(line(ok, "CSeq"), std::to_string(cseq) + " " + name);
        EXPECT_NE(line(ok, "Call-ID").find(caller), std::string::npos) << ok;
        // The callee's, on its INVITE's Call-ID and tags.
        const std::string inv = invs[i];
        const std::string fromLine = line(inv, "From");
        const std::string ourTag = fromLine.substr(fromLine.find(";tag=") + 5);
        more.push_back({"Route", line(inv, "Record-Route")});
        const std::string creq = farRequest(m, 1, "z9hG4bKfc" + caller + std::to_string(cseq),
                                            line(inv, "Call-ID"), tag, ourTag, more);
        from = mark();
        ASSERT_EQ(push(creq), sipRtn_OK);
        const std::string toCaller = sent(from, name + " ");
        ASSERT_FALSE(toCaller.empty());
        EXPECT_NE(line(toCaller, "Call-ID").find(caller), std::string::npos) << toCaller;
        EXPECT_NE(line(toCaller, "From").find(";tag=" + tag), std::string::npos) << toCaller;
        // The caller's answer goes back on the callee's transaction.
        from = mark();
        ASSERT_EQ(push(farResponse(toCaller, 200, "")), sipRtn_OK);
        EXPECT_NE(line(sent(from, "SIP/2.0 200"), "Via")
                      .find("z9hG4bKfc" + caller + std::to_string(cseq)),
                  std::string::npos);
      }
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic,
              mode.disposition != nullptr ? BCSM_PIC_T_SendCall : BCSM_PIC_T_Alerting);
    if (invs.size() > 1) {
      // The first fork fails: a request to its early dialog reaches no one.
      ASSERT_EQ(push(farResponse(invs[0], 486, "e0")), sipRtn_OK);
      from = mark();
      ASSERT_EQ(push(farRequest(sipMethod_UPDATE, ++cseq, "z9hG4bKfx", caller, kAliceTag, "e0",
                                {{"Route", rr[0]}})),
                sipRtn_OK);
      EXPECT_TRUE(portsOf(from, "UPDATE ").empty());
      EXPECT_EQ(statusOf(sent(from, "SIP/2.0 ")), 481);
    }
    cancel();
    for (size_t i = 0; i < invs.size(); i++)
      push(farResponse(invs[i], 487, "e" + std::to_string(i)));
  }
}

// The caller's BYE on one fork's early dialog ends that fork alone (RFC 3261 15): the callee
// answers the BYE 200 and its INVITE 487, in either order, and the caller gets the BYE's 200
// either way; with two forks the other one still answers the call, with one the 487 is the
// caller's final answer.
TEST_F(QalmCallTermRouteTest, ACallersEarlyByeEndsItsForkWhicheverAnswerComesFirst) {
  const struct {
    const char *what;
    size_t forks;
    bool rejectFirst;
  } cases[] = {{"two forks, 487 first", 2, true},
               {"two forks, the BYE's 200 first", 2, false},
               {"one contact, 487 first", 1, true},
               {"one contact, the BYE's 200 first", 1, false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    BcmSCallCTX *c = k.forks > 1 ? callee({kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]},
                                          {{"Request-Disposition", "parallel"}})
                                 : callee({kQalmTermRouteAddrs[0]});
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    std::vector<uint16_t> ports;
    const std::vector<std::string> invs = invitesSince(from, &ports);
    ASSERT_EQ(invs.size(), k.forks);
    std::string rr;
    for (size_t i = 0; i < invs.size(); i++) {
      from = mark();
      ASSERT_EQ(push(farResponse(invs[i], 180, "y" + std::to_string(i))), sipRtn_OK);
      if (i == 0) rr = line(sent(from, "SIP/2.0 180"), "Record-Route");
    }
    const std::string caller = "term-" + std::to_string(mSeq);
    const std::string bye = farRequest(sipMethod_BYE, 2, "z9hG4bKyb" + caller, caller, kAliceTag,
                                       "y0", {{"Route", rr}});
    from = mark();
    ASSERT_EQ(push(bye), sipRtn_OK);
    EXPECT_EQ(portsOf(from, "BYE "), (std::vector<uint16_t>{ports[0]}));
    const std::string out = sent(from, "BYE ");
    ASSERT_FALSE(out.empty());
    from = mark();
    const std::string r487 = farResponse(invs[0], 487, "y0"), ok = farResponse(out, 200, "");
    ASSERT_EQ(push(k.rejectFirst ? r487 : ok), sipRtn_OK);
    ASSERT_EQ(push(k.rejectFirst ? ok : r487), sipRtn_OK);
    std::vector<std::string> byeOk;
    for (const std::string &t : relayedSince(from, "SIP/2.0 200"))
      if (line(t, "CSeq") == "2 BYE") byeOk.push_back(t);
    ASSERT_EQ(byeOk.size(), 1u);
    EXPECT_NE(line(byeOk[0], "To").find(";tag=y0"), std::string::npos) << byeOk[0];
    const std::vector<std::string> finals = relayedSince(from, "SIP/2.0 487");
    if (k.forks > 1) {
      EXPECT_TRUE(finals.empty()) << "the other fork still rings";
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
      from = mark();
      ASSERT_EQ(push(farResponse(invs[1], 200, "y1")), sipRtn_OK);
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
      EXPECT_NE(line(sent(from, "SIP/2.0 200"), "To").find(";tag=y1"), std::string::npos);
    } else {
      EXPECT_EQ(finals.size(), 1u);
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
    }
    // The caller's BYE resent (its 200 lost) is answered again, not 481.
    from = mark();
    ASSERT_EQ(push(bye), sipRtn_OK);
    EXPECT_EQ(statusOf(sent(from, "SIP/2.0 ")), 200);
  }
}

// A request of an early dialog that its receiver never answers gets no final answer from this
// node (RFC 4320 4.2: no 408 to a request other than INVITE), its sender's own timeout telling
// it: not when the timer F of the one sent on fires at 32 s while its sender's retransmissions
// keep its own server transaction open, nor on another branch whose callee sent one of the same
// method that also waits. Each way, on a single contact and on
// either fork of two, alone or beside the other fork's.
TEST_F(QalmCallTermRouteTest, AnUnansweredEarlyRequestGetsNo408OnAnyBranch) {
  SipCallParm saved;
  ASSERT_EQ(sipCallGetCallParm(&saved), sipRtn_OK);
  SipCallParm p = saved;
  p.mNoAnswerTimer = 0;  // the call rings past the requests' timeouts
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  const struct {
    size_t forks;
    size_t fork;      // whose early dialog carries the request
    bool fromCallee;  // the callee sends it, else the caller
    bool both;        // the other fork's callee sends one of the same method first
    SipMethod method;
  } cases[] = {
      {1, 0, true, false, sipMethod_UPDATE},  {1, 0, false, false, sipMethod_UPDATE},
      {2, 0, true, false, sipMethod_UPDATE},  {2, 1, true, false, sipMethod_UPDATE},
      {2, 0, false, false, sipMethod_UPDATE}, {2, 1, false, false, sipMethod_UPDATE},
      {2, 1, true, true, sipMethod_UPDATE},   {2, 0, true, true, sipMethod_UPDATE},
      {1, 0, true, false, sipMethod_INFO},    {1, 0, false, false, sipMethod_INFO},
      {2, 1, true, true, sipMethod_INFO},     {2, 1, false, false, sipMethod_INFO},
  };
  for (const auto &k : cases) {
    const std::string name = STR_SipMethod(k.method, uTrue);
    SCOPED_TRACE(name + (k.fromCallee ? " of the callee" : " of the caller") + " on fork " +
                 std::to_string(k.fork) + " of " + std::to_string(k.forks) +
                 (k.both ? ", the other fork's too" : ""));
    std::vector<std::string> paths(kQalmTermRouteAddrs.begin(),
                                   kQalmTermRouteAddrs.begin() + static_cast<long>(k.forks));
    BcmSCallCTX *c = k.forks > 1 ? callee(paths, {{"Request-Disposition", "parallel"}})
                                 : callee(paths);
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    std::vector<uint16_t> ports;
    const std::vector<std::string> invs = invitesSince(from, &ports);
    ASSERT_EQ(invs.size(), k.forks);
    std::vector<std::string> rr;
    for (size_t i = 0; i < invs.size(); i++) {
      from = mark();
      ASSERT_EQ(push(farResponse(invs[i], 180, "w" + std::to_string(i))), sipRtn_OK);
      rr.push_back(line(sent(from, "SIP/2.0 180"), "Record-Route"));
    }
    const std::string caller = "term-" + std::to_string(mSeq);
    // The callee's request on fork i.
    auto calleeReq = [&](size_t i, const std::string &branch) {
      const std::string &inv = invs[i];
      const std::string fromLine = line(inv, "From");
      return farRequest(k.method, 1, branch, line(inv, "Call-ID"), "w" + std::to_string(i),
                        fromLine.substr(fromLine.find(";tag=") + 5),
                        {{"Route", line(inv, "Record-Route")}});
    };
    from = mark();
    if (k.both) {
      ASSERT_EQ(push(calleeReq(1 - k.fork, "z9hG4bKw408other" + caller)), sipRtn_OK);
    }
    const std::string req =
        k.fromCallee ? calleeReq(k.fork, "z9hG4bKw408" + caller)
                     : farRequest(k.method, 5, "z9hG4bKw408" + caller, caller, kAliceTag,
                                  "w" + std::to_string(k.fork), {{"Route", rr[k.fork]}});
    ASSERT_EQ(push(req), sipRtn_OK);
    ASSERT_EQ(relayedSince(from, name + " ").size(), k.both ? 2u : 1u);
    // The sender resends it as a UA over UDP does (timer E: 0.5 s doubling to 4 s) until its
    // own timer F, which keeps its server transaction from timing out before the one sent on.
    int at = 0;
    for (int e = 500; at + e < 32000; e = e < 4000 ? 2 * e : 4000) {
      runMs(e);
      at += e;
      ASSERT_EQ(push(req), sipRtn_OK);
    }
    runMs(40000 - at);
    // No final answer to either request of this call (an earlier call's pending ones get their
    // 487 as that call's release completes).
    for (size_t i = from; i < mStack->mRelayed.size(); i++) {
      const std::string &t = mStack->mRelayed[i].mText;
      const std::string via = line(t, "Via") + ";";
      const bool ours = via.find("z9hG4bKw408" + caller + ";") != std::string::npos ||
                        via.find("z9hG4bKw408other" + caller + ";") != std::string::npos;
      EXPECT_FALSE(ours && statusOf(t) >= 200) << t;
    }
    cancel();
    for (size_t i = 0; i < invs.size(); i++)
      push(farResponse(invs[i], 487, "w" + std::to_string(i)));
    runMs(1000);
  }
  ASSERT_EQ(sipCallSetCallParm(&saved), sipRtn_OK);
}

// A callee's reliable 183 on a fork is the caller's to acknowledge (RFC 3262 3, RFC 3261 16.6):
// the 100rel of the caller's INVITE reaches every contact, the caller's PRACK on the early
// dialog of the 183's tag goes to that contact alone and its 200 comes back, and once PRACKed
// no 183 is resent to the caller, whichever contact sent it, with one or two such 183s, on a
// parallel fork and on a sequential one.
TEST_F(QalmCallTermRouteTest, AReliable183OnAForkIsPrackedEndToEndByTheCaller) {
  const struct {
    const char *disposition;
    std::vector<size_t> reliable;  // the contacts sending a reliable 183, in order
  } cases[] = {{"parallel", {0}}, {"parallel", {1}},   {"parallel", {0, 1}},
               {"parallel", {1, 0}}, {"sequential", {0}}, {"sequential", {1}}};
  for (const auto &k : cases) {
    std::string what = k.disposition;
    for (size_t r : k.reliable) what += " " + std::to_string(r);
    SCOPED_TRACE(what);
    const bool seq = strcmp(k.disposition, "sequential") == 0;
    BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]},
                            {{"Request-Disposition", k.disposition}, {"Supported", "100rel"}});
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    enter(c, BCSM_PIC_T_SelectRoute);
    std::vector<uint16_t> ports;
    std::vector<std::string> invs = invitesSince(from, &ports);
    ASSERT_EQ(invs.size(), seq ? 1u : 2u);
    if (seq && k.reliable[0] == 1) {
      // The first contact refuses: the second is tried.
      from = mark();
      ASSERT_EQ(push(farResponse(invs[0], 486, "r0")), sipRtn_OK);
      std::vector<uint16_t> next;
      const std::vector<std::string> more = invitesSince(from, &next);
      ASSERT_EQ(more.size(), 1u);
      invs.push_back(more[0]);
      ports.push_back(next[0]);
    }
    for (const std::string &inv : invs)
      EXPECT_NE(line(inv, "Supported").find("100rel"), std::string::npos) << inv;
    const std::string caller = "term-" + std::to_string(mSeq);
    std::vector<std::string> rr(invs.size());
    for (size_t i : k.reliable) {
      from = mark();
      ASSERT_EQ(push(farResponse(invs[i], 183, "r" + std::to_string(i),
                                 {{"Require", "100rel"}, {"RSeq", "1"}})),
                sipRtn_OK);
      const std::string toCaller = sent(from, "SIP/2.0 183");
      ASSERT_FALSE(toCaller.empty());
      EXPECT_NE(line(toCaller, "To").find(";tag=r" + std::to_string(i)), std::string::npos);
      EXPECT_EQ(line(toCaller, "RSeq"), "1");
      rr[i] = line(toCaller, "Record-Route");
    }
    uint32_t cseq = 1;
    for (size_t i : k.reliable) {
      SCOPED_TRACE("PRACK to contact " + std::to_string(i));
      ++cseq;
      from = mark();
      ASSERT_EQ(push(farRequest(sipMethod_PRACK, cseq, "z9hG4bKpr" + caller + std::to_string(cseq),
                                caller, kAliceTag, "r" + std::to_string(i),
                                {{"Route", rr[i]}, {"RAck", "1 1 INVITE"}})),
                sipRtn_OK);
      EXPECT_EQ(portsOf(from, "PRACK "), (std::vector<uint16_t>{ports[i]}));
      const std::string out = sent(from, "PRACK ");
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(line(out, "RAck"), "1 1 INVITE");
      EXPECT_NE(line(out, "To").find(";tag=r" + std::to_string(i)), std::string::npos) << out;
      from = mark();
      ASSERT_EQ(push(farResponse(out, 200, "")), sipRtn_OK);
      const std::string ok = sent(from, "SIP/2.0 200");
      EXPECT_EQ(line(ok, "CSeq"), std::to_string(cseq) + " PRACK");
      EXPECT_NE(line(ok, "Call-ID").find(caller), std::string::npos) << ok;
    }
    // Acknowledged: nothing is resent to the caller (first at 500 ms, then 1.5 s), nor refused;
    // within the sequential try's 2 s.
    from = mark();
    runMs(1800);
    for (const std::string &t : relayedSince(from, "SIP/2.0 "))
      EXPECT_NE(line(t, "Call-ID"), caller) << t;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
    cancel();
    for (size_t i = 0; i < invs.size(); i++)
      push(farResponse(invs[i], 487, "r" + std::to_string(i)));
    // The caller never ACKs its 487: its transactions and dialogs end on their timers, which
    // frees the small dialog pool for the next case.
    runMs(40000);
  }
}

// A caller's PRACK that acknowledges nothing on a fork (RFC 3262 3: no reliable response of its
// early dialog has that RSeq, CSeq number and method) is answered 481 here and leaves every
// branch as it was (RFC 3261 16.7, 16.10): the pending 183 is then PRACKed end to end, the other
// contact's first 180 and reliable 183 reach the caller and are PRACKed, and the caller's CANCEL
// reaches both contacts. On the fork of the reliable 183 (the other past its 100 only, ringing
// seconds later) and on the other, rung already.
TEST_F(QalmCallTermRouteTest, APrackMatchingNothingOnAForkLeavesEveryBranchAsItWas) {
  const struct {
    const char *rack;
    size_t land;  // the fork whose early dialog the PRACK is on
  } cases[] = {{"9 1 INVITE", 0}, {"1 9 INVITE", 0}, {"1 1 UPDATE", 0},
               {"9 1 INVITE", 1}, {"1 9 INVITE", 1}, {"1 1 UPDATE", 1}};
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string("RAck ") + k.rack + " on fork " + std::to_string(k.land));
    BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0], kQalmTermRouteAddrs[1]},
                            {{"Request-Disposition", "parallel"}, {"Supported", "100rel"}});
    ASSERT_NE(c, nullptr);
    std::vector<uint16_t> ports;
    const std::vector<std::string> invs = sendOut(c, &ports);
    ASSERT_EQ(invs.size(), 2u);
    size_t from = mark();
    const std::string caller = "term-" + std::to_string(mSeq);
    auto tag = [](size_t i) { return "m" + std::to_string(i); };
    std::vector<std::string> rr(2);
    auto respond = [&](size_t i, int code, const Headers &h, const std::string &rseq) {
      from = mark();
      ASSERT_EQ(push(farResponse(invs[i], code, tag(i), h)), sipRtn_OK);
      const std::string toCaller = sent(from, "SIP/2.0 " + std::to_string(code));
      ASSERT_FALSE(toCaller.empty());
      EXPECT_NE(line(toCaller, "To").find(";tag=" + tag(i)), std::string::npos) << toCaller;
      EXPECT_EQ(line(toCaller, "RSeq"), rseq);
      rr[i] = line(toCaller, "Record-Route");
    };
    // Each contact's transaction says 100 at once, as a UA's does (RFC 3261 17.2.1).
    for (const std::string &inv : invs) ASSERT_EQ(push(farResponse(inv, 100, "")), sipRtn_OK);
    uint32_t cseq = 1;
    // A PRACK to contact i; the answer the caller gets, the contact answering with want.
    auto prack = [&](size_t i, const std::string &ra, bool relayed, int want) {
      ++cseq;
      from = mark();
      ASSERT_EQ(push(farRequest(sipMethod_PRACK, cseq,
                                "z9hG4bKpm" + caller + std::to_string(cseq), caller, kAliceTag,
                                tag(i), {{"Route", rr[i]}, {"RAck", ra}})),
                sipRtn_OK);
      EXPECT_EQ(portsOf(from, "PRACK "),
                relayed ? std::vector<uint16_t>{ports[i]} : std::vector<uint16_t>{});
      const std::string out = sent(from, "PRACK ");
      if (relayed && !out.empty()) {
        EXPECT_EQ(line(out, "RAck"), ra);
        ASSERT_EQ(push(farResponse(out, want, "")), sipRtn_OK);
      }
      const std::string ans = sent(from, "SIP/2.0 ");
      EXPECT_EQ(statusOf(ans), want) << ans;
      EXPECT_EQ(line(ans, "CSeq"), std::to_string(cseq) + " PRACK");
    };
    respond(0, 183, {{"Require", "100rel"}, {"RSeq", "1"}}, "1");
    if (k.land == 1) respond(1, 180, {}, "");
    prack(k.land, k.rack, false, 481);
    prack(0, "1 1 INVITE", true, 200);
    if (k.land == 0) {
      // The other contact, which sent only its 100, rings past the respond timer.
      runMs(8500);
      respond(1, 180, {}, "");
    }
    respond(1, 183, {{"Require", "100rel"}, {"RSeq", "1"}}, "1");
    prack(1, "1 1 INVITE", true, 200);
    respond(0, 180, {}, "");
    from = mark();
    cancel();
    std::vector<uint16_t> cancelled = portsOf(from, "CANCEL ");
    std::sort(cancelled.begin(), cancelled.end());
    std::vector<uint16_t> both = ports;
    std::sort(both.begin(), both.end());
    EXPECT_EQ(cancelled, both);
    for (size_t i = 0; i < invs.size(); i++) push(farResponse(invs[i], 487, tag(i)));
    runMs(40000);
  }
}

// ---- next hops by routing

class QalmCallTermRouteNrcTest : public QalmCallTermRouteTest {
 protected:
  // Three contacts behind named P-CSCFs whose routing queries are out, as the entry leaves
  // them.
  BcmSCallCTX *waiting() {
    BcmSCallCTX *c =
        callee({"<sip:pcscf1.visited.example.net;lr>", "<sip:pcscf2.visited.example.net;lr>",
                "<sip:pcscf3.visited.example.net;lr>"},
               {{"Request-Disposition", "parallel"}});
    if (c == nullptr) return nullptr;
    c->mBcsm.mBcsmPic = BCSM_PIC_T_SelectRoute;
    for (uint32_t i = 0; i < 3; i++) c->mForkSet.mLegs[i].mFlags.mWait4RoutingRsp = 1;
    return c;
  }
};

// No routing block is reachable here: every query the entry sends fails to leave.
TEST_F(QalmCallTermRouteNrcTest, QueriesThatCannotLeaveEndTheCall) {
  const struct {
    const char *what;
    bool determined;
    Headers extra;
    const char *logged;
    B_failCode fc;
  } cases[] = {
      {"contacts behind named P-CSCFs",
       false,
       {},
       "Cannot select route",
       FC_interworking_unspecified},
      {"determined target without Route", true, {}, "NRC query fail", FC_routing_fail},
      {"determined target with a Route",
       true,
       {{"Route", "<sip:as.home.example.net;lr>"}},
       "Route(<sip:as.home.example.net;lr>) Domain Routing request fail",
       FC_routing_fail},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = callee({"<sip:pcscf1.visited.example.net;lr>"}, k.extra);
    ASSERT_NE(c, nullptr) << k.what;
    c->mFlags.mIsDetOrigLeg = k.determined ? 1 : 0;
    qtest::LogCapture log;
    enter(c, BCSM_PIC_T_SelectRoute);
    EXPECT_TRUE(log.has(k.logged)) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.what;
    expectCause(c, k.fc, 500, k.what);
    qalmCallTermLeg(c, var.mTermLegID, uTrue);
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallTermRouteNrcTest, AnswersByLegAndATimeoutWithOneResolved) {
  BcmSCallCTX *c = waiting();
  ASSERT_NE(c, nullptr);
  const auto flags = [&] {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < 3; i++) v.push_back(c->mForkSet.mLegs[i].mFlags.value);
    return v;
  };
  {
    // A sub-id beyond the fork set changes nothing.
    const std::vector<uint32_t> before = flags();
    CSCF_Tran_RS rs = route(c, 3, 5101);
    qtest::LogCapture log;
    fireNrc(c, &rs);
    EXPECT_TRUE(log.has("Invalid Nrc response. SubID(3). Max(3)"));
    EXPECT_EQ(flags(), before);
  }
  CSCF_Tran_RS ok1 = route(c, 1, 5102);
  fireNrc(c, &ok1);
  EXPECT_EQ(c->mForkSet.mLegs[1].mFlags.mIsDetNextHop, 1u);
  EXPECT_EQ(c->mForkSet.mLegs[1].mNextHop.mPort, 5102);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
  {
    // The same leg answered again: stale.
    const std::vector<uint32_t> before = flags();
    CSCF_Tran_RS again = route(c, 1, 5999, false);
    qtest::LogCapture log;
    fireNrc(c, &again);
    EXPECT_TRUE(log.has("is not waiting for nrc response"));
    EXPECT_EQ(flags(), before);
    EXPECT_EQ(c->mForkSet.mLegs[1].mNextHop.mPort, 5102);
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown);
  }
  CSCF_Tran_RS fail0 = route(c, 0, 0, false);
  fireNrc(c, &fail0);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail) << "a leg's failure is recorded";
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
  // Leg 2 never answers: on the timeout the resolved contact gets the INVITE.
  const size_t from = mark();
  qtest::LogCapture log;
  fire(c, bcmTimerEvtId_NrcQuery);
  EXPECT_TRUE(log.has("But other leg have next hop information"));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  std::vector<uint16_t> ports;
  invitesSince(from, &ports);
  EXPECT_EQ(ports, (std::vector<uint16_t>{5102}));
}

TEST_F(QalmCallTermRouteNrcTest, NoLegResolved) {
  const struct {
    const char *what;
    bool timeout;
    B_failCode fc;
    int status;
  } cases[] = {
      {"every answer failed", false, FC_routing_fail, 500},
      {"timeout with nothing resolved", true, FC_routing_fail, 500},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = waiting();
    ASSERT_NE(c, nullptr) << k.what;
    if (k.timeout) {
      fire(c, bcmTimerEvtId_NrcQuery);
    } else {
      for (uint32_t i = 0; i < 3; i++) {
        CSCF_Tran_RS rs = route(c, i, 0, false);
        fireNrc(c, &rs);
      }
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.what;
    expectCause(c, k.fc, k.status, k.what);
    qalmCallTermLeg(c, var.mTermLegID, uTrue);
    qalmCallTermCTX(c);
  }
}

// ---- a determined target

TEST_F(QalmCallTermRouteTest, DeterminedTargetIsRoutedAsOneLegAndTheCancelIsRelayed) {
  const struct {
    const char *what;
    bool psi;
    const char *ioi;
  } cases[] = {{"retargeted by a server", false, qalmcalltest::kType1Ioi},
               {"indirect service identity", true, "ioi3.home.example.net"}};
  for (const auto &k : cases) {
    BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0]});
    ASSERT_NE(c, nullptr) << k.what;
    c->mFlags.mIsDetOrigLeg = 1;
    c->mFlags.mIsIndirectPSI = k.psi ? 1 : 0;
    // Waiting for the routing answer, as the entry leaves it.
    c->mBcsm.mBcsmPic = BCSM_PIC_T_SelectRoute;
    CSCF_Tran_RS rs = route(c, 0, 5090);
    snprintf(rs.mApplicationServerInfo, sizeof(rs.mApplicationServerInfo), "%s",
             "as.home.example.net");
    size_t from = mark();
    fireNrc(c, &rs);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall) << k.what;
    std::vector<uint16_t> ports;
    const std::vector<std::string> invs = invitesSince(from, &ports);
    ASSERT_EQ(invs.size(), 1u) << k.what;
    EXPECT_EQ(ports, (std::vector<uint16_t>{5090})) << k.what;
    EXPECT_NE(line(invs[0], "P-Charging-Vector").find(std::string("orig-ioi=\"") + k.ioi),
              std::string::npos)
        << k.what << invs[0];
    EXPECT_EQ(invs[0].find("as.home.example.net") != std::string::npos, k.psi) << invs[0];
    EXPECT_NE(c->mLegID[LEG_TYPE_orig], 0u);
    EXPECT_EQ(c->mSaveMsg, 0u);
    // The caller's CANCEL goes to the one outgoing leg.
    from = mark();
    cancel();
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Abandon) << k.what;
    EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5090})) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mQ850, CS_NORMAL_RELEASE);
    EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cgUser);
    qalmCallTermLeg(c, var.mTermLegID, uTrue);
    qalmCallTermLeg(c, var.mOrigLegID, uTrue);
    qalmCallTermCTX(c);
  }
}

// ---- the caller's CANCEL across the forks

TEST_F(QalmCallTermRouteTest, CallerCancelsThreeRingingForks) {
  BcmSCallCTX *c = callee(kQalmTermRouteAddrs, {{"Request-Disposition", "parallel"}});
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  enter(c, BCSM_PIC_T_SelectRoute);
  const std::vector<std::string> invs = invitesSince(from);
  ASSERT_EQ(invs.size(), 3u);
  for (size_t i = 0; i < 3; i++)
    ASSERT_EQ(push(farResponse(invs[i], 180, "r" + std::to_string(i))), sipRtn_OK);
  from = mark();
  cancel();
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Abandon);
  EXPECT_EQ(portsOf(from, "CANCEL "), (std::vector<uint16_t>{5091, 5092, 5093}));
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Release].tv_sec, 0);
  EXPECT_EQ(c->mRelCauseInd.mQ850, CS_NORMAL_RELEASE);
  // The first 487 is the caller's answer; the later ones are only logged.
  from = mark();
  for (size_t i = 0; i < 3; i++)
    ASSERT_EQ(push(farResponse(invs[i], 487, "r" + std::to_string(i))), sipRtn_OK);
  const std::vector<std::string> toCaller = relayedSince(from, "SIP/2.0 487");
  ASSERT_EQ(toCaller.size(), 1u);
  EXPECT_NE(toCaller[0].find("term-" + std::to_string(mSeq)), std::string::npos);
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 1u);
  // The caller acknowledges; every leg has ended and the context of a call never answered goes
  // on the loop's next step, not after the answered call's second.
  EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKin" + std::to_string(mBranchSeqAt),
                   "term-" + std::to_string(mSeq)),
            sipRtn_OK);
  // The legs end when the call manager lets their calls go.
  int ms = 0;
  for (; ms < 40000 && (c->mLegID[LEG_TYPE_term] != 0 || c->mLegID[LEG_TYPE_orig] != 0); ms += 100)
    mStack->step(100);
  ASSERT_EQ(c->mLegID[LEG_TYPE_term] | c->mLegID[LEG_TYPE_orig], 0u);
  runMs(300);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
}

// ---- a 2xx crossing the caller's CANCEL

// However its branches end after the caller's CANCEL, the caller's INVITE gets one final answer
// (RFC 3261 16.7): the first 2xx of any branch, passed on at once whatever came before (step 5)
// and the call then answered (START, the answering branch the outgoing leg, its callee reached
// by the caller's ACK and BYE); a later branch's 2xx gets ACK and BYE here, the caller holding
// one dialog. Without a 2xx, the last 487 once every branch has answered (step 6), the call
// charged as cancelled. Each row: the branches' answers in order and the one after which the
// caller has its final.
TEST_F(QalmCallTermRouteTest, AnswersCrossingTheCallersCancel) {
  const struct {
    const char *what;
    bool oneLeg;
    std::vector<int> answers;
    size_t finalAfter;
    int callerFinal;
  } cases[] = {{"one outgoing leg answers", true, {200}, 0, 200},
               {"one outgoing leg, 487", true, {487}, 0, 487},
               {"the first of three forks answers", false, {200, 487, 487}, 0, 200},
               {"every fork answers", false, {200, 200, 200}, 0, 200},
               {"a fork answers after another's 487", false, {487, 200, 487}, 1, 200},
               {"every fork 487", false, {487, 487, 487}, 2, 487}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    BcmSCallCTX *c = k.oneLeg ? callee({kQalmTermRouteAddrs[0]})
                              : callee(kQalmTermRouteAddrs, {{"Request-Disposition", "parallel"}});
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    std::vector<uint16_t> ports;
    if (k.oneLeg) {
      c->mFlags.mIsDetOrigLeg = 1;
      c->mBcsm.mBcsmPic = BCSM_PIC_T_SelectRoute;
      CSCF_Tran_RS rs = route(c, 0, 5090);
      fireNrc(c, &rs);
    } else {
      enter(c, BCSM_PIC_T_SelectRoute);
    }
    const std::vector<std::string> invs = invitesSince(from, &ports);
    ASSERT_EQ(invs.size(), k.answers.size());
    for (size_t i = 0; i < invs.size(); i++)
      ASSERT_EQ(push(farResponse(invs[i], 180, "x" + std::to_string(i))), sipRtn_OK);
    qtest::LogCapture log;
    from = mark();
    cancel();
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Abandon);
    EXPECT_EQ(portsOf(from, "CANCEL "), ports);
    EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), 1u);  // to the CANCEL
    const std::string caller = "term-" + std::to_string(mSeq);
    std::string final;
    size_t answered = invs.size();  // the branch whose 2xx the caller got
    for (size_t i = 0; i < invs.size(); i++) {
      from = mark();
      ASSERT_EQ(push(farResponse(invs[i], k.answers[i], "x" + std::to_string(i))), sipRtn_OK);
      const bool ours = k.answers[i] == 200 && answered == invs.size();
      if (ours) answered = i;
      // This node's own ACK and BYE only for a 2xx the caller does not get.
      EXPECT_EQ(portsOf(from, "BYE "),
                k.answers[i] == 200 && !ours ? std::vector<uint16_t>{ports[i]}
                                             : std::vector<uint16_t>{})
          << i;
      if (k.answers[i] == 200) {
        EXPECT_EQ(portsOf(from, "ACK "),
                  ours ? std::vector<uint16_t>{} : std::vector<uint16_t>{ports[i]})
            << i;
      }
      for (const std::string &t : relayedSince(from, "SIP/2.0 ")) {
        if (t.find(caller) == std::string::npos) continue;
        EXPECT_TRUE(final.empty()) << "a second final answer: " << t;
        final = t;
      }
      EXPECT_EQ(!final.empty(), i >= k.finalAfter) << i;
    }
    ASSERT_FALSE(final.empty());
    EXPECT_EQ(statusOf(final), k.callerFinal);
    if (k.callerFinal == 200) {
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Active);
      EXPECT_NE(c->mLegID[LEG_TYPE_orig], 0u);
      // The caller's ACK and BYE reach the callee that answered.
      const Headers route = {{"Route", line(final, "Record-Route")}};
      from = mark();
      const std::string tag = "x" + std::to_string(answered);
      EXPECT_EQ(push(farRequest(sipMethod_ACK, 1, "z9hG4bKxack" + caller, caller, kAliceTag, tag,
                                route)),
                sipRtn_OK);
      EXPECT_EQ(push(farRequest(sipMethod_BYE, 2, "z9hG4bKxbye" + caller, caller, kAliceTag, tag,
                                route)),
                sipRtn_OK);
      EXPECT_EQ(portsOf(from, "ACK "), (std::vector<uint16_t>{ports[answered]}));
      EXPECT_EQ(portsOf(from, "BYE "), (std::vector<uint16_t>{ports[answered]}));
    } else {
      ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKin" + std::to_string(mBranchSeqAt), caller),
                sipRtn_OK);
    }
    // Every leg ends and the context goes.
    for (int ms = 0; ms < 40000 && c->mBcsm.mCtxId != 0; ms += 100) {
      // The BYEs are answered as they leave.
      for (size_t i = mStack->mRelayed.size(); i-- > 0;) {
        const siptest::Relayed &r = mStack->mRelayed[i];
        if (r.mText.compare(0, 4, "BYE ") != 0 || mByeAnswered.count(r.mText) != 0) continue;
        mByeAnswered.insert(r.mText);
        push(farResponse(r.mText, 200, "bye"));
      }
      mStack->step(100);
    }
    EXPECT_EQ(c->mBcsm.mCtxId, 0u);
    // Charged once: answered (START, STOP) or cancelled (CANCEL as the context goes).
    EXPECT_EQ(log.count("send CDR[START]"), k.callerFinal == 200 ? 1u : 0u);
    EXPECT_EQ(log.count("send CDR[STOP]"), k.callerFinal == 200 ? 1u : 0u);
    EXPECT_EQ(log.count("send CDR[CANCEL]"), k.callerFinal == 200 ? 0u : 1u);
  }
}

// ---- release before the answer

TEST_F(QalmCallTermRouteTest, FinalResponseCarriesTheCauseAndTheChargingHeaders) {
  const struct {
    const char *what;
    int status;  // 0: the cause is a fail code without its row
    B_failCode fc;
    const char *reason;
    bool retryAfter;
    int sentStatus;
  } cases[] = {
      {"barred callee", 404, FC_called_barring, "cause=21", false, 404},
      {"overload", 503, FC_overload_st, "cause=42", true, 503},
      {"no status recorded", 0, FC_svc_timeout, nullptr, false, 500},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = callee({});
    ASSERT_NE(c, nullptr) << k.what;
    c->mBcsm.mBcsmPic = BCSM_PIC_T_AuthAttempt;
    if (k.status != 0)
      bcmSetSipNFailCause(c, static_cast<B_sipStatusCode>(k.status), k.fc, causeLoc1_localSys,
                          uFalse);
    else
      bcmSetFailCause(c, k.fc, causeLoc1_localSys);
    const size_t from = mark();
    qtest::LogCapture log;
    enter(c, BCSM_PIC_T_Disconnect, bcmTimerEvtId_CxQuery);
    const std::string rsp = sent(from, "SIP/2.0 " + std::to_string(k.sentStatus));
    ASSERT_FALSE(rsp.empty()) << k.what;
    if (k.reason != nullptr) {
      EXPECT_NE(line(rsp, "Reason").find(k.reason), std::string::npos) << k.what << rsp;
    }
    EXPECT_NE(line(rsp, "P-Charging-Function-Addresses").find("ccf1.home.example.net"),
              std::string::npos)
        << k.what << rsp;
    const std::string pcv = line(rsp, "P-Charging-Vector");
    EXPECT_NE(pcv.find("icid-value"), std::string::npos) << k.what << rsp;
    EXPECT_NE(pcv.find("term-ioi=\"ioi2.home.example.net\""), std::string::npos) << k.what << rsp;
    EXPECT_EQ(line(rsp, "Retry-After") == "30", k.retryAfter) << k.what << rsp;
    EXPECT_TRUE(log.has("send CDR[CANCEL]")) << k.what;
    if (k.status == 0) {
      EXPECT_TRUE(log.has("out of range. 500 sent")) << k.what;
    }
    EXPECT_NE(c->mCallTime.time[sipCallTimeId_Release].tv_sec, 0);
    // The refusal holds nothing that waits for the caller's ACK: the leg ends with the answer
    // and the context on the loop's next step, unacknowledged.
    runMs(400);
    EXPECT_EQ(c->mLegID[LEG_TYPE_term], 0u) << k.what;
    EXPECT_EQ(c->mBcsm.mCtxId, 0u) << k.what;
  }
}

// ---- bad input

TEST_F(QalmCallTermRouteTest, BadInputIsLoggedAndChangesNothing) {
  BcmSCallCTX *c = callee(kQalmTermRouteAddrs, {{"Request-Disposition", "parallel"}});
  ASSERT_NE(c, nullptr);
  enter(c, BCSM_PIC_T_SelectRoute);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  const uint32_t curPos = c->mForkSet.mCurPos;
  BcmEvtInfo_ stranger;
  memset(&stranger, 0, sizeof(stranger));
  stranger.mChosen = bcmEvtInfo_SipCall_Chosen;
  stranger.u.mSipCall.mCallId = 0x7777;
  CSCF_Tran_RS late = route(c, 0, 5100);
  BcmEvtInfo_ nrc = nrcInfo(&late);
  const struct {
    const char *what;
    uint64_t evt;
    BcmEvtInfo_ *info;
    const char *logged;
  } cases[] = {
      {"a call of no leg", bcmCallEvtId_Rejected, &stranger, "Cannot find leg.. discared"},
      {"a late routing answer", bcmNrcEvtId_rsTran, &nrc, "Cannot find leg.. discared"},
      {"no call at all", bcmCallEvtId_Ack, nullptr, "Cannot find leg.. discared"},
  };
  for (const auto &k : cases) {
    const size_t from = mark();
    qtest::LogCapture log;
    fire(c, k.evt, k.info);
    EXPECT_TRUE(log.has(k.logged)) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall) << k.what;
    EXPECT_EQ(c->mForkSet.mCurPos, curPos) << k.what;
    EXPECT_EQ(mark(), from) << k.what;
  }
  // An event the point does not take, on a leg of its own.
  BcmEvtInfo_ own = stranger;
  own.u.mSipCall.mCallId = c->mForkSet.mLegs[0].mLegID;
  qtest::LogCapture log;
  fire(c, bcmCallEvtId_Ack, &own);
  EXPECT_TRUE(log.has("Not implemented event(5)"));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
}

TEST_F(QalmCallTermRouteTest, AFinalResponseThatCannotBeMadeStillEndsTheContext) {
  BcmSCallCTX *c = callee({});
  ASSERT_NE(c, nullptr);
  c->mBcsm.mBcsmPic = BCSM_PIC_T_AuthAttempt;
  bcmSetSipNFailCause(c, static_cast<B_sipStatusCode>(404), FC_called_barring, causeLoc1_localSys,
                      uFalse);
  // The caller's call is gone under the context.
  ASSERT_EQ(sipCallTerm(mT), sipRtn_OK);
  const size_t from = mark();
  qtest::LogCapture log;
  enter(c, BCSM_PIC_T_Disconnect, bcmTimerEvtId_CxQuery);
  EXPECT_TRUE(log.has("Make 404 response fail"));
  EXPECT_EQ(c->mLegID[LEG_TYPE_term], 0u);
  EXPECT_TRUE(relayedSince(from, "SIP/2.0").empty());
  runMs(1200);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
}

// ---- the contact does not respond

TEST_F(QalmCallTermRouteTest, NoResponseEndsWith408AndRestorationAnswersToo) {
  ASSERT_TRUE(para.setSystemInfo(systemInfoType_useRestoration, "yes"));
  BcmSCallCTX *c = callee({kQalmTermRouteAddrs[0]});
  ASSERT_NE(c, nullptr);
  enter(c, BCSM_PIC_T_SelectRoute);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  // The call manager's no-response timer: restoration is on but the HSS cannot be asked here.
  qtest::LogCapture log;
  runMs(5200);
  EXPECT_TRUE(log.has("Try restoration"));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  expectCause(c, FC_no_alert, 408, "no response");
  // Had the query left, its answer would end the call with the same cause.
  BcmSCallCTX *d = callee({kQalmTermRouteAddrs[1]});
  ASSERT_NE(d, nullptr);
  d->mBcsm.mBcsmPic = BCSM_PIC_T_SendCall;
  CSCF_rsCxRegNotifyStruct rs;
  memset(&rs, 0, sizeof(rs));
  rs.mResult = uTrue;
  fireCx(d, &rs);
  EXPECT_EQ(d->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  expectCause(d, FC_no_alert, 408, "restoration answered");
}

// ---- the whole road from the caller's INVITE

class QalmCallTermRoadTest : public qalmcalltest::TermEnv {};

TEST_F(QalmCallTermRoadTest, ARegisteredCalleesInviteReachesItsThreeContacts) {
  ASSERT_NO_FATAL_FAILURE(startReg(40));
  ASSERT_TRUE(profile());
  for (size_t i = 0; i < kQalmTermRouteAddrs.size(); i++) {
    const std::string host = "192.0.2.1" + std::to_string(i + 1);
    BcmSRegCTX *r = binding(qalmcalltest::kBob, "<sip:bob@" + host + ":5061>",
                            "sip:bob@" + host + ":5061", -1, kQalmTermRouteAddrs[i]);
    ASSERT_NE(r, nullptr);
    snprintf(r->mPCSCF, sizeof(r->mPCSCF), "%s", kQalmTermRouteAddrs[i].c_str());
  }
  const size_t from = mark();
  BcmSCallCTX *c = call({{"Request-Disposition", "parallel"}, {"Supported", "100rel"}});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  std::vector<uint16_t> ports;
  std::vector<std::string> invs;
  for (size_t i = from; i < mStack->mRelayed.size(); i++) {
    const siptest::Relayed &r = mStack->mRelayed[i];
    if (r.mText.compare(0, 7, "INVITE ") != 0) continue;
    invs.push_back(r.mText);
    ports.push_back(r.mTpInfo.mRemoteAddr.mPort);
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<uint16_t>{5091, 5092, 5093}));
  for (const std::string &inv : invs) {
    EXPECT_EQ(line(inv, "P-Called-Party-ID"), qalmcalltest::kBob) << inv;
    EXPECT_EQ(line(inv, "Supported"), "100rel") << inv;
    EXPECT_NE(line(inv, "P-Charging-Function-Addresses").find("ccf1.home.example.net"),
              std::string::npos)
        << inv;
  }
  // The caller gives up: every contact is cancelled.
  const size_t at = mark();
  cancel();
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Abandon);
  EXPECT_EQ(relayedSince(at, "CANCEL ").size(), 3u);
}

}  // namespace
