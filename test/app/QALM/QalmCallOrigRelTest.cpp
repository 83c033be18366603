// The originating call from ringing to release over the call manager on the relay-mode stack:
// the caller's INVITE through the call event entry, the INVITE leaving toward the callee at
// 127.0.0.1:5090, what comes back relayed to the caller, the records of each step, the final
// responses this node builds, the announcement's reports through the call IPC handler, and the
// context freed after its last leg on the stepped clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QalmCallRelayEnv.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmHa.h"
#include "base/Bk/BkClock.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/LogCapture.h"
#include "support/OvldGap.h"

namespace {

using sipcalltest::gHeard;

constexpr uint16_t kCalleePort = 5090;

class QalmCallOrigRelTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    RelayEnv::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, callPICFunc), uTrue);
    // While the caller's INVITE is taken, the call waits in O_AuthAttempt: the scenarios place
    // it where they start.
    memcpy(mHold, callPICFunc, sizeof(mHold));
    mHold[BCSM_PIC_O_AuthAttempt] = nullptr;
    // The announcement point held where it starts, as after a request sent.
    memcpy(mHoldAnn, callPICFunc, sizeof(mHoldAnn));
    mHoldAnn[BCSM_PIC_B_PlayAnn] = nullptr;
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    for (B_failCode fc : {FC_temp_fail, FC_routing_fail, FC_resource_unavailable, FC_no_alert,
                          FC_no_answer, FC_protocol_error_unspecified, FC_oam_rel_call})
      ASSERT_TRUE(rows.setFailCode(fc, static_cast<B_q850Cause>(41), SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setFailCode(FC_overload_st, CS_SWITCHING_CONGESTION,
                                 SC_503_Service_Unavailable));
    ASSERT_TRUE(rows.setFailCode(FC_calling_barring, static_cast<B_q850Cause>(21),
                                 static_cast<B_sipStatusCode>(403)));
    // Busy has an announcement.
    ASSERT_TRUE(rows.setFailCode(FC_called_busy, CS_USER_BUSY, SC_486_Busy_Here, "busy-ann"));
    ASSERT_TRUE(
        rows.setAnnmCode("busy-ann", "mrf-busy", annmLangType_eng, annmLangType_none, 1, 0));
    ASSERT_TRUE(rows.setSipStatusCode(SC_486_Busy_Here, FC_called_busy, CS_USER_BUSY));
    ASSERT_TRUE(rows.setQ850Cause(CS_USER_BUSY, FC_called_busy, SC_486_Busy_Here));
    ASSERT_TRUE(rows.setQ850Cause(CS_NORMAL_RELEASE, FC_normal_release));
    ASSERT_TRUE(rows.setQ850Cause(static_cast<B_q850Cause>(31), FC_normal_release));
    ASSERT_TRUE(rows.setSipStatusCode(static_cast<B_sipStatusCode>(404), FC_temp_fail));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type2Ioi, "ioi2.home.example.net"));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type3Ioi, "ioi3.home.example.net"));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_use100Reinvite, "yes"));
    rows.complete();
    gFailCodeShm = rows.holder();
    uror->mRetryAfter = 30;
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };
  }
  void TearDown() override {
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
  }

  // A call event of the context's call callId, carrying no message.
  void fireCall(BcmSCallCTX *c, uint64_t evtId, SipCallId callId) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mCallId = callId;
    info.u.mSipCall.mMethod = sipMethod_INVITE;
    fire(c, evtId, &info);
  }
  // A call event carrying a message decoded from text, as the call event entry hands it on: for
  // what the far ends cannot make the call manager report here.
  void fireMsg(BcmSCallCTX *c, uint64_t evtId, SipCallId callId, const std::string &text) {
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mCallId = callId;
    // The decoded message reads its body from the text: the text stays for the test.
    mTexts.push_back(text);
    SipMsgId msg = 0;
    EXPECT_EQ(sipMsgDecode(&msg, &mTexts.back()[0], static_cast<unsigned>(mTexts.back().size())),
              sipRtn_OK);
    mIds.push_back(msg);
    info.u.mSipCall.mMsgId = msg;
    info.u.mSipCall.mTpInfo = &tp;
    unsigned short code = 0;
    sipMsgGetType(info.u.mSipCall.mMsgId, &info.u.mSipCall.mMethod, &info.u.mSipCall.mRspCls,
                  &code);
    info.u.mSipCall.mRspCode = code;
    fire(c, evtId, &info);
  }
  // A report of the announcement service, as it reaches the process.
  template <class Body>
  void report(uint32_t msgId, const Body &body) {
    std::unique_ptr<IpcMsg> msg(new IpcMsg());
    memset(static_cast<void *>(msg.get()), 0, sizeof(IpcMsg));
    msg->mHead.mMsgID = msgId;
    msg->mHead.mSrcID = uror->mMyPhyID;
    msg->mHead.mBodyLen = sizeof(Body);
    memcpy(msg->mBody, &body, sizeof(Body));
    qalmCallIpcMsgHandler(nullptr, nullptr, msg.get(), nullptr);
  }
  static void at(BcmSCallCTX *c, B_bcsmPic pic) { c->mBcsm.mBcsmPic = pic; }
  static CSCF_Tran_RS route(const BcmSCallCTX *c, uint16_t port = kCalleePort) {
    return RelayEnv::route(c, port);
  }

  // A registered caller's INVITE (charging addresses known), its context waiting at pic.
  BcmSCallCTX *call(B_bcsmPic pic = BCSM_PIC_O_AnalyzeNumber,
                    const sipdlgtest::Headers &more = {}) {
    sipdlgtest::Headers extra = {{"Route", "<sip:scscf.home.example.net;lr;orig>"},
                                 {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}};
    extra.insert(extra.end(), more.begin(), more.end());
    mInBranch = "z9hG4bKrel" + std::to_string(++mBranchSeq);
    mInCallId = "rel-" + std::to_string(mBranchSeq) + "@atlanta.example.com";
    const size_t from = gHeard.size();
    engine()->mInit(BCSM_TYPE_call, mHold);
    EXPECT_EQ(push(farRequest(sipMethod_INVITE, 1, mInBranch, mInCallId, kAliceTag, "", extra)),
              sipRtn_OK);
    engine()->mInit(BCSM_TYPE_call, callPICFunc);
    if (gHeard.size() <= from) return nullptr;
    tCall = gHeard[from].mCallId;
    void *user = nullptr;
    if (sipCallGetUserPtr(tCall, &user) != sipRtn_OK) return nullptr;
    BcmSCallCTX *c = qalmCallFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
    if (c == nullptr) return nullptr;
    ctxs.push_back(c);
    at(c, pic);
    c->mFlags.mIsRegistered = 1;
    c->mFlags.mIsHavePCFA = 1;
    snprintf(c->mChrgAddr.mPriChrgCollFnc, sizeof(c->mChrgAddr.mPriChrgCollFnc), "%s",
             "ccf1.home.example.net");
    return c;
  }
  // The caller's INVITE sent on toward the callee; its text there.
  std::string sendOn(BcmSCallCTX *c) {
    CSCF_Tran_RS rs = route(c);
    const size_t from = mark();
    fireNrc(c, &rs);
    const std::vector<std::string> out = toCallee(from, "INVITE ");
    return out.size() == 1 ? out[0] : std::string();
  }
  // A call ringing at the callee (or answered, with code 200): the INVITE the callee got.
  std::string reached(BcmSCallCTX *c, int code, const sipdlgtest::Headers &extra = {}) {
    const std::string inv = sendOn(c);
    if (inv.empty()) return inv;
    EXPECT_EQ(push(farResponse(inv, code, kBobTag, extra)), sipRtn_OK);
    return inv;
  }

  // A call answered by the callee and ACKed by the caller: this node's Record-Route entry, by
  // which the far ends route in the dialog, or empty where a step failed (its check says which).
  std::string answeredAndAcked(BcmSCallCTX **c, const char *ackBranch) {
    *c = call();
    if (*c == nullptr) {
      ADD_FAILURE() << "no call context";
      return {};
    }
    const std::string inv = reached(*c, 200);
    const std::string rr = inv.empty() ? std::string() : line(inv, "Record-Route");
    if (rr.empty()) {
      ADD_FAILURE() << "the callee's INVITE, or its Record-Route, is missing: " << inv;
      return {};
    }
    EXPECT_EQ(push(farRequest(sipMethod_ACK, 1, ackBranch, mInCallId, kAliceTag, kBobTag,
                              {{"Route", rr}})),
              sipRtn_OK);
    return rr;
  }

  // Texts relayed since from toward one side, by their start line's beginning.
  std::vector<std::string> toSide(size_t from, const std::string &start, bool callee) const {
    std::vector<std::string> v;
    for (size_t i = from; i < mStack->mRelayed.size(); ++i) {
      const auto &r = mStack->mRelayed[i];
      if ((r.mTpInfo.mRemoteAddr.mPort == kCalleePort) != callee) continue;
      if (r.mText.compare(0, start.size(), start) == 0) v.push_back(r.mText);
    }
    return v;
  }
  // Texts relayed since from whose start line begins with start and that hold part.
  std::vector<std::string> with(size_t from, const std::string &start,
                                const std::string &part) const {
    std::vector<std::string> v;
    for (const std::string &t : relayedSince(from, start))
      if (t.find(part) != std::string::npos) v.push_back(t);
    return v;
  }
  std::vector<std::string> toCallee(size_t from, const std::string &start) const {
    return toSide(from, start, true);
  }
  std::vector<std::string> toCaller(size_t from, const std::string &start) const {
    return toSide(from, start, false);
  }
  void runMs(int ms) {
    for (int t = 0; t < ms; t += 10) mStack->step(10);
  }
  // Runs the stack's clock in steps of 100 ms until cond holds.
  template <typename F>
  bool until(F cond, int maxMs = 40000) {
    for (int t = 0; t < maxMs; t += 100) {
      if (cond()) return true;
      mStack->step(100);
    }
    return cond();
  }

  // The caller's INVITE sent to the application server at 127.0.0.1:5095 (the context at
  // O_EvaliFC); its text there.
  std::string toServer(BcmSCallCTX *c) {
    c->mFlags.mIsIfcTriggering = 1;
    IFCResType &r = c->mIFCSet.mResp;
    snprintf(r.mAsSipUri, sizeof(r.mAsSipUri), "%s", "sip:as1.home.example.net");
    r.mPriority = 0;
    CSCF_Tran_RS rs = route(c, 5095);
    const size_t from = mark();
    fireNrc(c, &rs);
    const std::vector<std::string> out = relayedSince(from, "INVITE ");
    return out.size() == 1 ? out[0] : std::string();
  }
  // The server's INVITE back to this node, along the Route the server was given.
  std::string serverBack(const std::string &toAs, const std::string &callId,
                         const std::string &branch) const {
    const std::vector<std::string> rt = routes(toAs);
    return farRequest(sipMethod_INVITE, 1, branch, callId, "as1tag", "",
                      {{"Route", rt.size() >= 2 ? rt[1] : std::string()},
                       {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}});
  }

  // The callee's request in the dialog of the outgoing leg.
  std::string calleeRequest(SipMethod m, uint32_t cseq, const std::string &branch,
                            const sipdlgtest::Headers &extra = {}) const {
    return farRequest(m, cseq, branch, mInCallId, kBobTag, kAliceTag, extra);
  }

  std::list<std::string> mTexts;
  BcsmPicFunc mHold[BCSM_PIC_max];
  BcsmPicFunc mHoldAnn[BCSM_PIC_max];
  std::string mInBranch;
  std::string mInCallId;
  SipCallId tCall = 0;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
};

// The text with an SDP body in place of its empty one.
std::string withSdp(std::string text) {
  const std::string sdp =
      "v=0\r\no=bob 1 1 IN IP4 192.0.2.2\r\ns=-\r\nc=IN IP4 192.0.2.2\r\nt=0 0\r\n"
      "m=audio 49170 RTP/AVP 0\r\n";
  const std::string tail = "Content-Length: 0\r\n\r\n";
  const size_t at = text.rfind(tail);
  if (at == std::string::npos) return text;
  text.replace(at, tail.size(),
               "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                   "\r\n\r\n" + sdp);
  return text;
}

TEST_F(QalmCallOrigRelTest, RingingIsRelayedOnceAndTheAnswerStartsTheCall) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  const std::string inv = reached(c, 183);
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Alerting);
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Alert].tv_sec, 0);
  EXPECT_EQ(toCaller(from, "SIP/2.0 183").size(), 1u);
  EXPECT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
  EXPECT_EQ(toCaller(from, "SIP/2.0 180").size(), 1u);
  EXPECT_EQ(toCaller(from, "SIP/2.0 183").size(), 1u);

  from = mark();
  qtest::LogCapture log;
  EXPECT_EQ(push(farResponse(inv, 200, kBobTag,
                             {{"P-Charging-Vector",
                               "icid-value=abc;orig-ioi=ioi2.home.example.net;term-ioi=bob.example;"
                               "ibcf=x"},
                              {"User-Agent", "bobphone/2"}})),
            sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
  EXPECT_STREQ(c->mTermIOI, "bob.example");
  EXPECT_STREQ(c->mCdUAInfo, "bobphone/2");
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Answer].tv_sec, 0);
  EXPECT_STREQ(c->mOgtAddr.mIP, tp.mRemoteAddr.mHost.mValue);
  EXPECT_TRUE(log.has("send CDR[START]"));
  const std::vector<std::string> ok = toCaller(from, "SIP/2.0 200");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_NE(line(ok[0], "P-Charging-Vector").find("term-ioi=\"bob.example\""), std::string::npos)
      << ok[0];
  EXPECT_EQ(line(ok[0], "P-Charging-Function-Addresses"), "ccf=ccf1.home.example.net");
}

// In-dialog traffic of the answered call through the stack (the far ends route their requests
// by this node's Record-Route): a re-INVITE is answered 100 at once and relayed; success
// responses with SDP or to an UPDATE are recorded and relayed back.
TEST_F(QalmCallOrigRelTest, InDialogTrafficOfTheAnsweredCall) {
  BcmSCallCTX *c = nullptr;
  const std::string rr = answeredAndAcked(&c, "z9hG4bKack1");
  ASSERT_FALSE(rr.empty());
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
  const struct {
    SipMethod method;
    bool sdp;
    bool interim;
  } cases[] = {
      {sipMethod_INVITE, true, true},
      {sipMethod_INVITE, false, false},
      {sipMethod_UPDATE, false, true},
  };
  uint32_t cseq = 10;
  for (const auto &k : cases) {
    const std::string what = std::string(STR_SipMethod(k.method, uTrue)) + (k.sdp ? " sdp" : "");
    const size_t from = mark();
    ++cseq;
    const std::string cs = "CSeq: " + std::to_string(cseq) + " ";
    ASSERT_EQ(push(calleeRequest(k.method, cseq, "z9hG4bKcallee" + std::to_string(cseq),
                                 {{"Route", rr}})),
              sipRtn_OK)
        << what;
    // Only the first re-INVITE of the call: the call manager builds a later 100 on the first
    // INVITE transaction of the dialog.
    if (cseq == 11 || k.method != sipMethod_INVITE) {
      EXPECT_EQ(with(from, "SIP/2.0 100", cs).size(), k.method == sipMethod_INVITE ? 1u : 0u)
          << what;
    }
    const std::vector<std::string> out =
        toCaller(from, std::string(STR_SipMethod(k.method, uTrue)) + " ");
    ASSERT_EQ(out.size(), 1u) << what;
    const std::string rsp = farResponse(out[0], 200, "");
    qtest::LogCapture log;
    ASSERT_EQ(push(k.sdp ? withSdp(rsp) : rsp), sipRtn_OK) << what;
    EXPECT_EQ(log.count("send CDR[INTERIM]"), k.interim ? 1u : 0u) << what;
    EXPECT_EQ(with(from, "SIP/2.0 200", cs).size(), 1u) << what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active) << what;
  }
  // A response to a CANCEL stays on its leg.
  const std::string cancel =
      farRequest(sipMethod_CANCEL, 12, "z9hG4bKc", mInCallId, kAliceTag, kBobTag);
  qtest::LogCapture log;
  fireMsg(c, bcmCallEvtId_SubSuccRsp, tCall, farResponse(cancel, 200, ""));
  EXPECT_TRUE(log.has("CANCEL 200 response. Do not proxy"));
}

// The callee's BYE through the stack: cause of the callee's side, STOP, the BYE relayed to the
// caller and its 200 back; the legs end with their calls and the context a second after the
// last of them.
TEST_F(QalmCallOrigRelTest, CalleeByeIsRecordedAndRelayedAndTheContextGoesASecondAfterItsLegs) {
  BcmSCallCTX *c = nullptr;
  const std::string rr = answeredAndAcked(&c, "z9hG4bKack2");
  ASSERT_FALSE(rr.empty());
  const size_t from = mark();
  qtest::LogCapture log;
  ASSERT_EQ(push(calleeRequest(sipMethod_BYE, 20, "z9hG4bKcalleebye",
                               {{"Route", rr}, {"Reason", "Q.850;cause=31"}})),
            sipRtn_OK);
  EXPECT_EQ(log.count("send CDR[STOP]"), 1u);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_q850Cause);
  EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cdUser);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mQ850), 31);
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Release].tv_sec, 0);
  const std::vector<std::string> bye = toCaller(from, "BYE ");
  ASSERT_EQ(bye.size(), 1u);
  ASSERT_EQ(push(farResponse(bye[0], 200, "")), sipRtn_OK);
  EXPECT_EQ(with(from, "SIP/2.0 200", "CSeq: 20 BYE").size(), 1u);
  ASSERT_TRUE(
      until([&] { return c->mLegID[LEG_TYPE_term] == 0 && c->mLegID[LEG_TYPE_orig] == 0; }));
  const BcmBcsmId id = c->mBcsm.mCtxId;
  ASSERT_NE(id, 0u);
  runMs(800);
  EXPECT_EQ(c->mBcsm.mCtxId, id);
  runMs(300);
  EXPECT_EQ(qalmCallFindCTX(id), nullptr);
}

// A caller's BYE that cannot be sent on (no message left when it comes, nor on the next step)
// ends the call here all the same: the STOP is written, nothing is answered 503, and once there
// is room the callee gets this node's own BYE; then the legs and the context go.
TEST_F(QalmCallOrigRelTest, ByeThatCannotBeSentOnEndsTheCallHere) {
  BcmSCallCTX *c = nullptr;
  const std::string rr = answeredAndAcked(&c, "z9hG4bKack3");
  ASSERT_FALSE(rr.empty());
  // Every free message taken as the BYE reaches the call.
  qalmcalltest::FullStore store;
  store.takeOnRelease();
  const size_t from = mark();
  qtest::LogCapture log;
  ASSERT_EQ(push(farRequest(sipMethod_BYE, 2, "z9hG4bKbye3", mInCallId, kAliceTag, kBobTag,
                            {{"Route", rr}})),
            sipRtn_OK);
  store.unhook();
  const size_t held = store.heldAtRelease();
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, qalmcalltest::FullStore::kMax) << "the message store never filled";
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(log.count("send CDR[STOP]"), 1u);
  EXPECT_TRUE(log.has("not sent on. the call ends here"));
  // What the BYE's handling gave back is taken too: still no room on the next step.
  store.take();
  bool again = false;
  {
    qtest::LogCapture step;
    runMs(300);
    again = step.has("again in a second");
  }
  EXPECT_TRUE(again);
  EXPECT_TRUE(toCallee(from, "BYE ").empty());
  store.release();
  // Room again: the callee gets this node's BYE, one text however often it is sent; its 200
  // ends the call and the context, with no second STOP.
  std::vector<std::string> bye;
  bool gone = false;
  size_t stops = 0;
  {
    qtest::LogCapture after;
    runMs(1100);
    bye = toCallee(from, "BYE ");
    if (!bye.empty()) push(farResponse(bye[0], 200, ""));
    gone = until([&] { return c->mBcsm.mCtxId == 0; });
    stops = after.count("send CDR[STOP]");
  }
  ASSERT_FALSE(bye.empty());
  for (const std::string &b : bye) EXPECT_EQ(b, bye[0]);
  EXPECT_TRUE(gone);
  EXPECT_EQ(stops, 0u);
  EXPECT_TRUE(with(from, "SIP/2.0 503", "BYE").empty());
}

// The detour through a server: the server's INVITE back, then no routing answer: the server's
// INVITE (the newest service leg) is answered. The server's new INVITE on its leg restarts the
// call at number analysis, refused 491 while its old call is still up.
TEST_F(QalmCallOrigRelTest, RoutingTimeoutAfterTheServerAndTheServersNewInvite) {
  BcmSCallCTX *c = call(BCSM_PIC_O_EvaliFC);
  ASSERT_NE(c, nullptr);
  const std::string toAs = toServer(c);
  ASSERT_FALSE(toAs.empty());
  ASSERT_GE(routes(toAs).size(), 2u) << toAs;
  auto back = [&](const std::string &callId, const std::string &branch) {
    return serverBack(toAs, callId, branch);
  };
  size_t from = mark();
  // Held before the routing query, which has no routing block to go to here.
  mHold[BCSM_PIC_O_AnalyzeNumber] = nullptr;
  engine()->mInit(BCSM_TYPE_call, mHold);
  ASSERT_EQ(push(back("as1-back@as1", "z9hG4bKas1a")), sipRtn_OK);
  engine()->mInit(BCSM_TYPE_call, callPICFunc);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AnalyzeNumber);
  const SipCallId asCall = c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term];
  ASSERT_NE(asCall, 0u);
  {
    // While the server's INVITE is still pending, a second one on its leg is refused.
    at(c, BCSM_PIC_O_Disconnect);
    from = mark();
    ASSERT_EQ(push(back("as1-again@as1", "z9hG4bKas1b")), sipRtn_OK);
    EXPECT_EQ(with(from, "SIP/2.0 491", "as1-again@as1").size(), 1u);
    EXPECT_EQ(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], asCall);
    at(c, BCSM_PIC_O_AnalyzeNumber);
  }
  from = mark();
  fire(c, bcmTimerEvtId_NrcQuery, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);
  EXPECT_EQ(with(from, "SIP/2.0 500", "as1-back@as1").size(), 1u);
  EXPECT_TRUE(with(from, "SIP/2.0 ", mInCallId).empty());
  // The server tries again: its rejected call goes, the new one is the leg, routed anew (and
  // refused again here, without a routing block).
  from = mark();
  qtest::LogCapture log;
  ASSERT_EQ(push(back("as1-new@as1", "z9hG4bKas1c")), sipRtn_OK);
  EXPECT_TRUE(log.has("send CDR[ATTEMPT]"));
  const SipCallId newCall = c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term];
  EXPECT_NE(newCall, 0u);
  EXPECT_NE(newCall, asCall);
  EXPECT_EQ(with(from, "SIP/2.0 500", "as1-new@as1").size(), 1u);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
}

// The caller cancels while the announcement plays: the announcement is cancelled, the cause
// becomes the caller's and the caller gets 487.
TEST_F(QalmCallOrigRelTest, CancelDuringTheAnnouncementEndsIn487) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  const std::string inv = reached(c, 180);
  ASSERT_FALSE(inv.empty());
  engine()->mInit(BCSM_TYPE_call, mHoldAnn);
  ASSERT_EQ(push(farResponse(inv, 486, kBobTag, {{"Reason", "Q.850;cause=17"}})), sipRtn_OK);
  engine()->mInit(BCSM_TYPE_call, callPICFunc);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);
  const size_t from = mark();
  qtest::LogCapture log;
  ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "",
                            {{"Reason", "Q.850;cause=31"}})),
            sipRtn_OK);
  EXPECT_TRUE(log.has("cancel playing announcement"));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mQ850), 31);
  EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cgUser);
  const std::vector<std::string> out = toCaller(from, "SIP/2.0 487");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(line(out[0], "Reason"), "Q.850;cause=31");
}

// A rejection of the callee reaches the caller, who never acknowledges it: the legs end with the
// answer and the context on the loop's next step, and the INVITE's server transaction alone
// answers a retransmission of the INVITE, with no new context, record or INVITE to the callee.
TEST_F(QalmCallOrigRelTest, RejectedCallIsRelayedAndItsContextGoesWithTheAnswer) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  qtest::LogCapture log;
  const std::string inv = reached(c, 404);
  EXPECT_TRUE(log.has("send CDR[CANCEL]"));
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 404);
  EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cdUser);
  EXPECT_EQ(toCaller(from, "SIP/2.0 404").size(), 1u);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  ASSERT_NE(id, 0u);
  runMs(400);
  EXPECT_EQ(c->mLegID[LEG_TYPE_term] | c->mLegID[LEG_TYPE_orig], 0u);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
  EXPECT_EQ(qalmCallFindCTX(id), nullptr);

  from = mark();
  const size_t heard = gHeard.size();
  qtest::LogCapture again;
  ASSERT_EQ(push(farRequest(sipMethod_INVITE, 1, mInBranch, mInCallId, kAliceTag, "",
                            {{"Route", "<sip:scscf.home.example.net;lr;orig>"},
                             {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}})),
            sipRtn_OK);
  EXPECT_EQ(toCaller(from, "SIP/2.0 404").size(), 1u);
  EXPECT_TRUE(toCallee(from, "INVITE ").empty());
  EXPECT_EQ(gHeard.size(), heard) << "the retransmission reached the call manager's user";
  EXPECT_FALSE(again.has("send CDR["));
}

// An INVITE the overload control refuses is answered as a stateless server would answer it: 503
// with Retry-After and cause 42, no transaction record kept for a retransmission or an ACK, so a
// flood of them costs the table nothing. The retransmission is taken anew and refused again; the
// ACK matches nothing and is absorbed; the callee hears of none of it.
TEST_F(QalmCallOrigRelTest, OverloadRefusalOfAnInviteKeepsNoTransactionRecord) {
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(gap.install(1));
  // This second's one INVITE already passed.
  auto spent = [&] {
    timeval now{0, 0};
    bkClockGetTimeOfDay(&now);
    gap.bcm().mLastCallTime = now.tv_sec;
    gap.bcm().secCallPassCount = 1;
  };
  SipTrsEntity *trs = mStack->entity()->mTrsEntity;
  ASSERT_NE(trs, nullptr);
  const uint32_t before = trs->mTrsHeld();
  const std::string branch = "z9hG4bKovl1", callId = "ovl-1@atlanta.example.com";
  const std::string inv =
      farRequest(sipMethod_INVITE, 1, branch, callId, kAliceTag, "",
                 {{"Route", "<sip:scscf.home.example.net;lr;orig>"},
                  {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}});
  std::string toTag;
  for (int round = 0; round < 2; round++) {
    spent();
    const size_t from = mark();
    qtest::LogCapture log;
    ASSERT_EQ(push(inv), sipRtn_OK) << round;
    const std::vector<std::string> out = with(from, "SIP/2.0 503", callId);
    ASSERT_EQ(out.size(), 1u) << round;
    EXPECT_EQ(line(out[0], "Reason"), "Q.850;cause=42") << round;
    EXPECT_EQ(line(out[0], "Retry-After"), "30") << round;
    EXPECT_TRUE(toCallee(from, "INVITE ").empty()) << round;
    // Refused before it was admitted: not charged, and its repeat makes no call at all.
    EXPECT_FALSE(log.has("send CDR[ATTEMPT]")) << round;
    EXPECT_EQ(log.has("no ATTEMPT written. no record"), round == 0) << round;
    const size_t at = out[0].find(";tag=", out[0].find("\r\nTo:"));
    ASSERT_NE(at, std::string::npos) << out[0];
    toTag = out[0].substr(at + 5, out[0].find("\r\n", at) - at - 5);
    // Nothing waits for the ACK: the record goes with the call, on the loop's next step.
    runMs(400);
    EXPECT_EQ(trs->mTrsHeld(), before) << round;
  }
  const size_t from = mark();
  const size_t heard = gHeard.size();
  ASSERT_EQ(push(farRequest(sipMethod_ACK, 1, branch, callId, kAliceTag, toTag)), sipRtn_OK);
  runMs(100);
  EXPECT_EQ(mStack->mRelayed.size(), from) << "the ACK drew an answer or went on";
  EXPECT_EQ(gHeard.size(), heard) << "the ACK reached the call manager's user";
  EXPECT_EQ(trs->mTrsHeld(), before);
  gap.off();
}

// While a take-over's bindings are still to come, an INVITE from or to a user without a
// binding here is refused 503 with the window's Retry-After (its next read is due at once in a
// window opened without one), not the node's overload interval (30 s here): the window lasts
// seconds. Once it has ended the user is served as unregistered.
int64_t farMs() { return int64_t{1} << 48; }

TEST_F(QalmCallOrigRelTest, ACallOfAUserNotYetKnownIsToldTheWindowsWait) {
  qalmHaWindowOpenForTest(1);
  int n = 0;
  for (const bool orig : {true, false}) {
    SCOPED_TRACE(orig ? "originating" : "terminating");
    const std::string branch = "z9hG4bKwin" + std::to_string(n);
    const std::string callId = "win-" + std::to_string(n++) + "@atlanta.example.com";
    sipdlgtest::Headers extra = {{"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}};
    if (orig) extra.push_back({"Route", "<sip:scscf.home.example.net;lr;orig>"});
    const size_t from = mark();
    qtest::LogCapture log;
    ASSERT_EQ(push(farRequest(sipMethod_INVITE, 1, branch, callId, kAliceTag, "", extra)),
              sipRtn_OK);
    runMs(100);
    const std::vector<std::string> out = with(from, "SIP/2.0 503", callId);
    ASSERT_EQ(out.size(), 1u) << log.text();
    EXPECT_EQ(line(out[0], "Retry-After"), "1") << out[0];
    EXPECT_TRUE(toCallee(from, "INVITE ").empty());
  }
  qalmHaWindowResetForTest();
  // The refusals' outage ends here, not in a later test's lines.
  uOutageSetClockForTest(farMs);
  uOutageTick(farMs());
  uOutageSetClockForTest(nullptr);
}

// A 486 before the answer whose fail code has an announcement: the caller gets the media
// server's SDP in a 183, then the saved 486 with Reason 16 once played; with a server in the
// call the 486 goes at once.
TEST_F(QalmCallOrigRelTest, BusyWithAnnouncementAndWithAServerInTheCall) {
  for (bool server : {false, true}) {
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    c->mFlags.mIsIfcTriggering = server ? 1 : 0;
    const std::string inv = sendOn(c);
    ASSERT_FALSE(inv.empty());
    ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
    size_t from = mark();
    // The request to play is not sent here (no messaging): the announcement point is held
    // there and its reports handed in.
    if (!server) engine()->mInit(BCSM_TYPE_call, mHoldAnn);
    ASSERT_EQ(push(farResponse(inv, 486, kBobTag, {{"Reason", "Q.850;cause=17"}})), sipRtn_OK);
    engine()->mInit(BCSM_TYPE_call, callPICFunc);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_called_busy);
    if (server) {
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
      const std::vector<std::string> busy = toCaller(from, "SIP/2.0 486");
      ASSERT_EQ(busy.size(), 1u);
      EXPECT_EQ(line(busy[0], "Reason"), "Q.850;cause=17");
      continue;
    }
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);
    ASSERT_NE(c->mSaveMsg, 0u);
    EXPECT_TRUE(toCaller(from, "SIP/2.0 486").empty());
    CSCF_PA_SessEstablished est;
    memset(&est, 0, sizeof(est));
    est.mCallID = c->mBcsm.mCtxId;
    est.mPaID = 0x5a5a;
    snprintf(est.mSDP, sizeof(est.mSDP), "%s",
             "v=0\r\no=mrf 1 1 IN IP4 192.0.2.9\r\ns=-\r\nc=IN IP4 192.0.2.9\r\nt=0 0\r\n"
             "m=audio 30000 RTP/AVP 0\r\n");
    report(CSCF_nfSessEstablished, est);
    EXPECT_EQ(c->mPaId, 0x5a5au);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);
    const std::vector<std::string> early = toCaller(from, "SIP/2.0 183");
    ASSERT_EQ(early.size(), 1u);
    EXPECT_NE(early[0].find("m=audio 30000"), std::string::npos) << early[0];
    EXPECT_EQ(line(early[0], "Content-Type"), "application/sdp");
    from = mark();
    CSCF_PA_OperComplete done;
    memset(&done, 0, sizeof(done));
    done.mCallID = c->mBcsm.mCtxId;
    done.mResult = 1;
    report(CSCF_nfOperComplete, done);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mPaId, 0u);
    EXPECT_EQ(c->mSaveMsg, 0u);
    const std::vector<std::string> busy = toCaller(from, "SIP/2.0 486");
    ASSERT_EQ(busy.size(), 1u);
    EXPECT_EQ(line(busy[0], "Reason"), "Q.850;cause=16") << busy[0];
  }
}

// A failure before the set-up went on: the caller is answered by this node with the cause's
// status, its Q.850 cause, the charging addresses and a CANCEL record; 503 with Retry-After; a
// fail code without its row (status 0) as 500.
TEST_F(QalmCallOrigRelTest, FailureInAuthAttemptIsAnsweredHere) {
  ASSERT_TRUE(rows.setFailCode(FC_interworking_unspecified, static_cast<B_q850Cause>(42),
                               SC_503_Service_Unavailable));
  ASSERT_NE(ccCxFailCode2FailCode(cscfFC_DIAMETER_ERROR_USER_UNKNOWN), FC_interworking_unspecified);
  const struct {
    const char *what;
    int result;  // Cx answer's mResult
    CscfFailCode cx;
    int status;
    const char *reason;
    const char *retry;
  } cases[] = {
      {"barred", 1, static_cast<CscfFailCode>(0), 403, "Q.850;cause=21", ""},
      {"Cx failure to 503", 0, static_cast<CscfFailCode>(1), 503, "Q.850;cause=42", "30"},
      {"fail code without row", 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN, 500, "", ""},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = call(BCSM_PIC_O_AuthAttempt);
    ASSERT_NE(c, nullptr) << k.what;
    CSCF_rsCxRegNotifyStruct rs;
    memset(&rs, 0, sizeof(rs));
    rs.mResult = k.result == 1 ? uTrue : uFalse;
    rs.mFailCode = k.cx;
    const size_t from = mark();
    qtest::LogCapture log;
    fireCx(c, &rs);
    const bool cdr = log.has("send CDR[CANCEL]");
    EXPECT_TRUE(cdr) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect) << k.what;
    const std::vector<std::string> out = toCaller(from, "SIP/2.0 ");
    ASSERT_EQ(out.size(), 1u) << k.what;
    EXPECT_EQ(statusOf(out[0]), k.status) << out[0];
    EXPECT_EQ(line(out[0], "Reason"), k.reason) << out[0];
    EXPECT_EQ(line(out[0], "Retry-After"), k.retry) << out[0];
    EXPECT_EQ(line(out[0], "P-Charging-Function-Addresses"), "ccf=ccf1.home.example.net");
  }
}

// No answer after ringing: the INVITE toward the callee is cancelled and the caller answered
// 408; the callee's 487 that follows goes no further.
TEST_F(QalmCallOrigRelTest, CalleeTimeoutCancelsTheOutgoingInviteAndAnswersTheCaller) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  const std::string inv = reached(c, 180);
  ASSERT_FALSE(inv.empty());
  const size_t from = mark();
  fireCall(c, bcmCallEvtId_NoAnswer, c->mLegID[LEG_TYPE_orig]);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_no_answer);
  const std::vector<std::string> cancel = toCallee(from, "CANCEL ");
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(toCaller(from, "SIP/2.0 408").size(), 1u);
  ASSERT_EQ(push(farResponse(cancel[0], 200, kBobTag)), sipRtn_OK);
  ASSERT_EQ(push(farResponse(inv, 487, kBobTag)), sipRtn_OK);
  EXPECT_EQ(toCaller(from, "SIP/2.0 ").size(), 1u);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
}

// The operator releases an answered call: BYE to both sides, the first with the STOP record.
TEST_F(QalmCallOrigRelTest, OperatorReleaseOfAnAnsweredCall) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(reached(c, 200).empty());
  const size_t from = mark();
  CSCF_nfRelCallType rq{c->mBcsm.mCtxId};
  qtest::LogCapture log;
  report(CSCF_nfRelCall, rq);
  EXPECT_EQ(log.count("send CDR[STOP]"), 1u);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mFlags.mInitRelCall, 1u);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_oam_rel_call);
  EXPECT_EQ(toCaller(from, "BYE ").size(), 1u);
  EXPECT_EQ(toCallee(from, "BYE ").size(), 1u);
}

// The caller cancels while the callee rings, by RFC 3261's cases: the callee's 2xx after the
// CANCEL reached it, before or after its 200 to the CANCEL (9.2, 16.7 step 5: a 2xx is passed on
// whatever came before), is the caller's answer and the call an answered one: START and later
// STOP, no CANCEL record, the caller's ACK and BYE reaching the callee; the callee's 487 is the
// caller's final answer and the call is charged as cancelled (its CANCEL record once, as the
// context goes); the 2xx crossing the CANCEL on the caller's side (it reached the caller first)
// leaves the call answered and nothing passed on to the callee.
TEST_F(QalmCallOrigRelTest, CallersCancelAndTheCalleesAnswerInEachOrder) {
  enum Order { kAnswerThenCancel200, kCancel200ThenAnswer, k487, kAnswerBeforeCancel };
  const struct {
    const char *what;
    Order order;
    int callerFinal;
  } cases[] = {{"2xx after the CANCEL, then the CANCEL's 200", kAnswerThenCancel200, 200},
               {"the CANCEL's 200, then the 2xx", kCancel200ThenAnswer, 200},
               {"487 after the CANCEL", k487, 487},
               {"2xx crossing the CANCEL at the caller", kAnswerBeforeCancel, 200}};
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    const std::string inv = reached(c, 180);
    ASSERT_FALSE(inv.empty());
    qtest::LogCapture log;
    size_t from = mark();
    if (k.order == kAnswerBeforeCancel) {
      ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
    }
    ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "",
                              {{"Reason", "Q.850;cause=31"}})),
              sipRtn_OK);
    EXPECT_EQ(with(from, "SIP/2.0 ", "CANCEL").size(), 1u);  // the caller's CANCEL answered
    const std::vector<std::string> cancel = toCallee(from, "CANCEL ");
    EXPECT_EQ(cancel.size(), k.order == kAnswerBeforeCancel ? 0u : 1u);
    if (k.order == kCancel200ThenAnswer) {
      ASSERT_EQ(cancel.size(), 1u);
      ASSERT_EQ(push(farResponse(cancel[0], 200, kBobTag)), sipRtn_OK);
    }
    if (k.order == kAnswerThenCancel200 || k.order == kCancel200ThenAnswer) {
      ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
    }
    if (k.order == k487) {
      ASSERT_EQ(cancel.size(), 1u);
      ASSERT_EQ(push(farResponse(cancel[0], 200, kBobTag)), sipRtn_OK);
      ASSERT_EQ(push(farResponse(inv, 487, kBobTag)), sipRtn_OK);
    }
    if (k.order == kAnswerThenCancel200) {
      ASSERT_EQ(cancel.size(), 1u);
      ASSERT_EQ(push(farResponse(cancel[0], 200, kBobTag)), sipRtn_OK);
    }
    // One final answer to the caller's INVITE, the callee's own.
    const std::vector<std::string> finals = with(from, "SIP/2.0 ", "1 INVITE");
    std::vector<std::string> toCallerFinals;
    for (const std::string &t : finals)
      if (t.compare(0, 10, "SIP/2.0 18") != 0 && t.compare(0, 11, "SIP/2.0 100") != 0)
        toCallerFinals.push_back(t);
    ASSERT_EQ(toCallerFinals.size(), 1u);
    EXPECT_EQ(statusOf(toCallerFinals[0]), k.callerFinal);
    EXPECT_NE(line(toCallerFinals[0], "P-Charging-Function-Addresses").find("ccf1.home.example.net"),
              std::string::npos);
    // The callee's answer is the caller's to end: this node sends it neither ACK nor BYE.
    EXPECT_EQ(toCallee(from, "ACK ").size(), k.callerFinal == 487 ? 1u : 0u);
    EXPECT_TRUE(toCallee(from, "BYE ").empty());
    if (k.callerFinal == 487) {
      ASSERT_EQ(push(farRequest(sipMethod_ACK, 1, mInBranch, mInCallId, kAliceTag, "")),
                sipRtn_OK);
      EXPECT_TRUE(until([&] { return c->mBcsm.mCtxId == 0; }));
      EXPECT_EQ(log.count("send CDR[CANCEL]"), 1u);
      EXPECT_EQ(log.count("send CDR[START]"), 0u);
      continue;
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
    EXPECT_EQ(c->mCallTime.time[sipCallTimeId_Release].tv_sec, 0);
    // The caller's ACK and BYE reach the callee; its BYE's 200 comes back and the call ends.
    const std::string rr = line(inv, "Record-Route");
    from = mark();
    ASSERT_EQ(push(farRequest(sipMethod_ACK, 1, "z9hG4bKxack" + std::to_string(++n), mInCallId,
                              kAliceTag, kBobTag, {{"Route", rr}})),
              sipRtn_OK);
    EXPECT_EQ(toCallee(from, "ACK ").size(), 1u);
    ASSERT_EQ(push(farRequest(sipMethod_BYE, 2, "z9hG4bKxbye" + std::to_string(n), mInCallId,
                              kAliceTag, kBobTag, {{"Route", rr}})),
              sipRtn_OK);
    const std::vector<std::string> bye = toCallee(from, "BYE ");
    ASSERT_EQ(bye.size(), 1u);
    ASSERT_EQ(push(farResponse(bye[0], 200, kBobTag)), sipRtn_OK);
    EXPECT_EQ(with(from, "SIP/2.0 200", "2 BYE").size(), 1u);
    EXPECT_TRUE(until([&] { return c->mBcsm.mCtxId == 0; }));
    // Charged as an answered call: START, then STOP.
    EXPECT_EQ(log.count("send CDR[START]"), 1u);
    EXPECT_EQ(log.count("send CDR[STOP]"), 1u);
    EXPECT_EQ(log.count("send CDR[CANCEL]"), 0u);
  }
}

// A CANCEL of a call whose callee answers it with 487: that 487 is relayed, the only final
// response the caller gets; a CANCEL taken before the INVITE left is answered 487 at once and
// the routing answer that follows sends nothing on.
TEST_F(QalmCallOrigRelTest, CancelledInviteGetsOneFinalResponse) {
  {
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    const std::string inv = reached(c, 180);
    ASSERT_FALSE(inv.empty());
    size_t from = mark();
    ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "")),
              sipRtn_OK);
    const std::vector<std::string> cancel = toCallee(from, "CANCEL ");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_TRUE(toCaller(from, "SIP/2.0 487").empty());
    ASSERT_EQ(push(farResponse(cancel[0], 200, kBobTag)), sipRtn_OK);
    ASSERT_EQ(push(farResponse(inv, 487, kBobTag, {{"Reason", "Q.850;cause=16;text=\"bob\""}})),
              sipRtn_OK);
    const std::vector<std::string> final = toCaller(from, "SIP/2.0 487");
    ASSERT_EQ(final.size(), 1u);
    EXPECT_EQ(line(final[0], "Reason"), "Q.850;cause=16;text=\"bob\"");  // the callee's own
    EXPECT_EQ(toCaller(from, "SIP/2.0 ").size(), 2u);                    // with the CANCEL's 200
  }
  {
    BcmSCallCTX *c = call(BCSM_PIC_O_AnalyzeNumber);
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "")),
              sipRtn_OK);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon);
    EXPECT_EQ(toCaller(from, "SIP/2.0 487").size(), 1u);
    from = mark();
    CSCF_Tran_RS rs = route(c);
    fireNrc(c, &rs);
    EXPECT_TRUE(toCallee(from, "INVITE ").empty());
    EXPECT_TRUE(toCaller(from, "SIP/2.0 ").empty());
  }
}

// An application server in the call: the caller's CANCEL goes on to the server. A 2xx after a
// CANCEL is passed on hop by hop (RFC 3261 16.7 step 5): the server's own 2xx crossing the
// CANCEL reaches the caller; the callee's 2xx crossing the server's CANCEL reaches the server's
// INVITE and, passed back by the server, the caller; no hop sends ACK or BYE of its own. The
// callee's 487 reaches the server and, passed back, the caller.
TEST_F(QalmCallOrigRelTest, AnswerCrossingTheCancelWithAServerInTheCall) {
  enum Who { kServer2xx, kCallee2xx, kCallee487 };
  for (Who who : {kServer2xx, kCallee2xx, kCallee487}) {
    SCOPED_TRACE(who);
    BcmSCallCTX *c = call(BCSM_PIC_O_EvaliFC);
    ASSERT_NE(c, nullptr);
    const std::string toAs = toServer(c);
    ASSERT_FALSE(toAs.empty());
    ASSERT_EQ(push(farResponse(toAs, 180, "as1tag")), sipRtn_OK);
    std::string inv;  // the callee's INVITE, behind the server
    const std::string asCallId = "as1-back-" + std::to_string(who) + "@as1";
    const std::string asBranch = "z9hG4bKas1x" + std::to_string(who);
    size_t from = mark();
    if (who != kServer2xx) {
      ASSERT_GE(routes(toAs).size(), 2u) << toAs;
      mHold[BCSM_PIC_O_AnalyzeNumber] = nullptr;
      engine()->mInit(BCSM_TYPE_call, mHold);
      ASSERT_EQ(push(serverBack(toAs, asCallId, asBranch)), sipRtn_OK);
      engine()->mInit(BCSM_TYPE_call, callPICFunc);
      mHold[BCSM_PIC_O_AnalyzeNumber] = callPICFunc[BCSM_PIC_O_AnalyzeNumber];
      ASSERT_NE(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], 0u);
      CSCF_Tran_RS rs = route(c);
      from = mark();
      fireNrc(c, &rs);
      const std::vector<std::string> out = toCallee(from, "INVITE ");
      ASSERT_EQ(out.size(), 1u);
      inv = out[0];
      ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
    }
    qtest::LogCapture log;
    from = mark();
    ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "")),
              sipRtn_OK);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon);
    ASSERT_EQ(relayedSince(from, "CANCEL ").size(), 1u);
    EXPECT_TRUE(with(from, "SIP/2.0 487", mInCallId).empty());
    if (who == kServer2xx) {
      from = mark();
      ASSERT_EQ(push(farResponse(toAs, 200, "as1tag")), sipRtn_OK);
    } else {
      // The server cancels its own INVITE; the callee answers after that CANCEL.
      ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, asBranch, asCallId, "as1tag", "")),
                sipRtn_OK);
      ASSERT_EQ(toCallee(from, "CANCEL ").size(), 1u);
      from = mark();
      ASSERT_EQ(push(farResponse(inv, who == kCallee2xx ? 200 : 487, kBobTag)), sipRtn_OK);
      const int st = who == kCallee2xx ? 200 : 487;
      EXPECT_EQ(with(from, "SIP/2.0 " + std::to_string(st), asCallId).size(), 1u);
      EXPECT_TRUE(with(from, "SIP/2.0 ", mInCallId).empty());
      EXPECT_EQ(toCallee(from, "ACK ").size(), who == kCallee487 ? 1u : 0u);
      // The server passes it back on its INVITE from this node.
      from = mark();
      ASSERT_EQ(push(farResponse(toAs, st, "as1tag")), sipRtn_OK);
    }
    const int want = who == kCallee487 ? 487 : 200;
    EXPECT_EQ(with(from, "SIP/2.0 " + std::to_string(want), mInCallId).size(), 1u);
    EXPECT_TRUE(relayedSince(from, "BYE ").empty());
    EXPECT_EQ(relayedSince(from, "ACK ").size(), who == kCallee487 ? 1u : 0u);  // the server's 487
    EXPECT_EQ(c->mBcsm.mBcsmPic, who == kCallee487 ? BCSM_PIC_O_Abandon : BCSM_PIC_O_Active);
    EXPECT_EQ(log.count("send CDR[START]"), who == kCallee487 ? 0u : 1u);
    EXPECT_EQ(log.count("send CDR[CANCEL]"), 0u);  // a cancelled call's, as its context goes
    // The fixture's dialogs are few: the calls end here.
    for (SipCallId leg : {c->mLegID[LEG_TYPE_term], c->mLegID[LEG_TYPE_orig]})
      if (leg != 0) sipCallTerm(leg);
    qalmCallTermCTX(c);
  }
}

// In the final points, events of no SIP class and events of calls that are no leg change
// nothing; with every SIP command failing the legs are ended here and the context still goes.
TEST_F(QalmCallOrigRelTest, BadInputInTheFinalPointsChangesNothing) {
  for (B_bcsmPic pic : {BCSM_PIC_O_Abandon, BCSM_PIC_O_Disconnect}) {
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(reached(c, 180).empty());
    at(c, pic);
    std::vector<char> before(sizeof(*c));
    memcpy(before.data(), static_cast<const void *>(c), sizeof(*c));
    const size_t from = mark();
    CSCF_Tran_RS rs = route(c);
    fireNrc(c, &rs);
    fire(c, bcmTimerEvtId_NrcQuery, nullptr);
    fire(c, bcmCxEvtId_rsCxRegNotify, nullptr);
    CSCF_PA_OperComplete done{c->mBcsm.mCtxId, 1, 0};
    report(CSCF_nfOperComplete, done);
    fireCall(c, bcmCallEvtId_Terminated, 0x7777);
    fireCall(c, bcmCallEvtId_Released, 0x7777);
    EXPECT_EQ(memcmp(before.data(), static_cast<const void *>(c), sizeof(*c)), 0)
        << STR_B_bcsmPic(pic);
    EXPECT_EQ(mark(), from) << STR_B_bcsmPic(pic);
  }
  {
    // Both calls gone from the call manager under an answered call: the release builds
    // nothing, ends the legs and the context goes a second later.
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(reached(c, 200).empty());
    unsigned held = 0, max = 0;
    sipCallTerm(c->mLegID[LEG_TYPE_term]);
    sipCallTerm(c->mLegID[LEG_TYPE_orig]);
    ASSERT_EQ(sipMsgGetHoldNum(&held, &max), sipRtn_OK);
    const size_t from = mark();
    CSCF_nfRelCallType rq{c->mBcsm.mCtxId};
    report(CSCF_nfRelCall, rq);
    EXPECT_EQ(mark(), from);
    EXPECT_EQ(c->mLegID[LEG_TYPE_term], 0u);
    EXPECT_EQ(c->mLegID[LEG_TYPE_orig], 0u);
    unsigned heldAfter = 0;
    ASSERT_EQ(sipMsgGetHoldNum(&heldAfter, &max), sipRtn_OK);
    EXPECT_EQ(heldAfter, held);
    const BcmBcsmId id = c->mBcsm.mCtxId;
    runMs(1100);
    EXPECT_EQ(qalmCallFindCTX(id), nullptr);
  }
}

// The saved response that the call manager refuses after the announcement is deleted, not
// left behind.
TEST_F(QalmCallOrigRelTest, RefusedSavedResponseIsDeleted) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  const std::string inv = sendOn(c);
  ASSERT_FALSE(inv.empty());
  engine()->mInit(BCSM_TYPE_call, mHoldAnn);
  ASSERT_EQ(push(farResponse(inv, 486, kBobTag, {{"Reason", "Q.850;cause=17"}})), sipRtn_OK);
  engine()->mInit(BCSM_TYPE_call, callPICFunc);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_B_PlayAnn);
  ASSERT_NE(c->mSaveMsg, 0u);
  // The caller's call has been answered meanwhile: the saved 486 is refused.
  SipMsgId rsp = 0;
  ASSERT_EQ(sipCallMakeRsp(tCall, sipMethod_INVITE, 480, &rsp), sipRtn_OK);
  ASSERT_EQ(sipCallReject(tCall, rsp), sipRtn_OK);
  unsigned held = 0, max = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&held, &max), sipRtn_OK);
  qtest::LogCapture log;
  CSCF_PA_OperComplete done{c->mBcsm.mCtxId, 0, 0};
  report(CSCF_nfOperComplete, done);
  EXPECT_TRUE(log.has("Reject call("));
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mSaveMsg, 0u);
  unsigned heldAfter = 0;
  ASSERT_EQ(sipMsgGetHoldNum(&heldAfter, &max), sipRtn_OK);
  EXPECT_EQ(heldAfter + 1, held);
}

// A call through a server that proxies (one dialog end to end: the same Call-ID and tags on the
// caller's leg and on the server's return leg, and on the leg to the server and the callee's),
// and a BYE that cannot be sent on, the caller's or the callee's: the other side gets this
// node's BYE, but the dialog ended by that BYE gets none - not on the server's leg either, where
// it would reach the end that sent it, or this node's own leg, as a BYE of a dialog already
// ended (481).
TEST_F(QalmCallOrigRelTest, ByeNotSentOnThroughAProxyingServerEndsNoDialogTwice) {
  enum Ender { kCaller, kCallee, kOperator };
  for (const Ender ender : {kCaller, kCallee, kOperator}) {
    SCOPED_TRACE(ender == kCaller ? "the caller's BYE"
                 : ender == kCallee ? "the callee's BYE"
                                    : "the operator's release");
    const bool calleeEnds = ender == kCallee;
    BcmSCallCTX *c = call(BCSM_PIC_O_EvaliFC);
    ASSERT_NE(c, nullptr);
    size_t from = mark();
    ASSERT_FALSE(toServer(c).empty());
    // The server at 127.0.0.1:5095: a request loses its Route to the server and gains its Via
    // (an INVITE its Record-Route too); a response loses its Via. Each text is passed on once.
    std::set<std::string> passed;
    int seq = 0;
    auto server = [&](size_t from) {
      for (size_t i = from; i < mStack->mRelayed.size(); ++i) {
        std::string t = mStack->mRelayed[i].mText;
        const bool toServer = mStack->mRelayed[i].mTpInfo.mRemoteAddr.mPort == 5095 ||
                              t.find("\r\nRoute: <sip:127.0.0.1:5095;lr>") != std::string::npos;
        if (!toServer || !passed.insert(t).second) continue;
        const size_t end = t.find("\r\n");
        if (t.compare(0, 8, "SIP/2.0 ") == 0) {
          const size_t v = t.find("\r\nVia: ");
          t.erase(v, t.find("\r\n", v + 2) - v);
        } else {
          const size_t r = t.find("\r\nRoute: ");
          if (r != std::string::npos) t.erase(r, t.find("\r\n", r + 2) - r);
          std::string add =
              "Via: SIP/2.0/UDP 127.0.0.1:5095;branch=z9hG4bKasp" + std::to_string(++seq) + "\r\n";
          if (t.compare(0, 7, "INVITE ") == 0) add += "Record-Route: <sip:127.0.0.1:5095;lr>\r\n";
          t.insert(end + 2, add);
        }
        EXPECT_EQ(push(t), sipRtn_OK) << t;
      }
    };
    mHold[BCSM_PIC_O_AnalyzeNumber] = nullptr;
    engine()->mInit(BCSM_TYPE_call, mHold);
    server(from);
    engine()->mInit(BCSM_TYPE_call, callPICFunc);
    mHold[BCSM_PIC_O_AnalyzeNumber] = callPICFunc[BCSM_PIC_O_AnalyzeNumber];
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AnalyzeNumber);
    const std::string inv = sendOn(c);
    ASSERT_FALSE(inv.empty());
    from = mark();
    ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
    server(from);
    // The caller, at 5060.
    std::vector<std::string> ok;
    for (size_t i = from; i < mStack->mRelayed.size(); ++i)
      if (mStack->mRelayed[i].mTpInfo.mRemoteAddr.mPort == 5060 &&
          mStack->mRelayed[i].mText.compare(0, 11, "SIP/2.0 200") == 0)
        ok.push_back(mStack->mRelayed[i].mText);
    ASSERT_EQ(ok.size(), 1u);
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
    // The route sets: the caller's the Record-Route entries in reverse, the callee's in order.
    sipdlgtest::Headers route, calleeRoute;
    for (size_t at = 0; (at = ok[0].find("\r\nRecord-Route: ", at)) != std::string::npos;) {
      at += 16;
      route.insert(route.begin(), {"Route", ok[0].substr(at, ok[0].find("\r\n", at) - at)});
    }
    ASSERT_EQ(route.size(), 3u) << ok[0];
    for (size_t at = 0; (at = inv.find("\r\nRecord-Route: ", at)) != std::string::npos;) {
      at += 16;
      calleeRoute.push_back({"Route", inv.substr(at, inv.find("\r\n", at) - at)});
    }
    ASSERT_EQ(calleeRoute.size(), 3u) << inv;
    from = mark();
    ASSERT_EQ(
        push(farRequest(sipMethod_ACK, 1, "z9hG4bKpack", mInCallId, kAliceTag, kBobTag, route)),
        sipRtn_OK);
    server(from);
    ASSERT_EQ(toCallee(from, "ACK ").size(), 1u);

    qalmcalltest::FullStore store;
    from = mark();
    size_t stops = 0;
    {
      qtest::LogCapture log;
      if (ender == kOperator) {
        ASSERT_LT(store.take(), qalmcalltest::FullStore::kMax) << "the message store never filled";
        CSCF_nfRelCallType rq{c->mBcsm.mCtxId};
        report(CSCF_nfRelCall, rq);
        ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
      } else {
        store.takeOnRelease();
        ASSERT_EQ(push(calleeEnds ? farRequest(sipMethod_BYE, 1, "z9hG4bKpcbye", mInCallId,
                                               kBobTag, kAliceTag, calleeRoute)
                                  : farRequest(sipMethod_BYE, 2, "z9hG4bKpbye", mInCallId,
                                               kAliceTag, kBobTag, route)),
                  sipRtn_OK);
        store.unhook();
        ASSERT_GT(store.heldAtRelease(), 0u);
        ASSERT_LT(store.heldAtRelease(), qalmcalltest::FullStore::kMax)
            << "the message store never filled";
        EXPECT_TRUE(log.has("not sent on. the call ends here"));
      }
      store.release();
      // The server passes on what reaches it, each end answers this node's BYE.
      for (int ms = 0; ms < 40000 && c->mBcsm.mCtxId != 0; ms += 100) {
        mStack->step(100);
        server(from);
        for (size_t i = from; i < mStack->mRelayed.size(); ++i) {
          const auto &r = mStack->mRelayed[i];
          if ((r.mTpInfo.mRemoteAddr.mPort == 5060 || r.mTpInfo.mRemoteAddr.mPort == kCalleePort) &&
              r.mText.compare(0, 4, "BYE ") == 0 && passed.insert(r.mText).second)
            push(farResponse(r.mText, 200, ""));
        }
      }
      stops = log.count("send CDR[STOP]");
    }
    EXPECT_EQ(c->mBcsm.mCtxId, 0u);
    EXPECT_EQ(stops, 1u);
    if (ender != kCaller) {
      EXPECT_FALSE(toCaller(from, "BYE sip:alice@").empty());
    }
    if (ender != kCallee) {
      EXPECT_FALSE(toCallee(from, "BYE ").empty());
    }
    if (ender != kOperator) {
      EXPECT_TRUE(relayedSince(from, calleeEnds ? "BYE sip:bob@" : "BYE sip:alice@").empty())
          << "a BYE in the dialog its end ended";
    }
    for (const std::string &r : relayedSince(from, "SIP/2.0 481")) ADD_FAILURE() << r;
  }
}

// The operator releases an answered call while no message can be had: the STOP is written all
// the same, and once there is room each side gets this node's BYE; their 200s end the call.
TEST_F(QalmCallOrigRelTest, ReleaseHereWithNoMessageLeftStillEndsBothSides) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(reached(c, 200).empty());
  const size_t from = mark();
  size_t stops = 0;
  std::vector<std::string> byes;
  {
    qtest::LogCapture log;
    qalmcalltest::FullStore store;
    ASSERT_LT(store.take(), qalmcalltest::FullStore::kMax) << "the message store never filled";
    CSCF_nfRelCallType rq{c->mBcsm.mCtxId};
    report(CSCF_nfRelCall, rq);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_TRUE(relayedSince(from, "BYE ").empty());
    store.release();
    for (int ms = 0; ms < 40000 && c->mBcsm.mCtxId != 0; ms += 100) {
      mStack->step(100);
      for (const std::string &b : relayedSince(from, "BYE "))
        if (std::find(byes.begin(), byes.end(), b) == byes.end()) {
          byes.push_back(b);
          push(farResponse(b, 200, ""));
        }
    }
    stops = log.count("send CDR[STOP]");
  }
  EXPECT_EQ(stops, 1u);
  EXPECT_EQ(toCaller(from, "BYE ").size(), 1u);
  EXPECT_EQ(toCallee(from, "BYE ").size(), 1u);
  EXPECT_EQ(c->mBcsm.mCtxId, 0u);
}

// Both ends hang up at once, the caller's BYE first or the callee's, the other end's BYE reaching
// this node before the first BYE's 200 or after it: the first is relayed and its 200 comes back,
// the second meets a dialog already ending and is answered 481 (RFC 3261 15.1.2 allows 481 or
// 200), not relayed. One STOP, one answer to each BYE, and the context goes.
TEST_F(QalmCallOrigRelTest, CrossingByesEndTheCallOnce) {
  struct Case {
    bool callerFirst;
    bool secondAfterOk;  // the second BYE reaches this node after the first's 200
  };
  for (const Case &k :
       {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(k.callerFirst ? "caller first" : "callee first") +
                 (k.secondAfterOk ? ", second after the 200" : ", second before the 200"));
    // Each case's own branches: a BYE with an earlier case's branch and sent-by is that BYE
    // resent (RFC 3261 17.2.3) and gets its answer again.
    const std::string n = std::string(k.callerFirst ? "c" : "e") + (k.secondAfterOk ? "1" : "0");
    BcmSCallCTX *c = nullptr;
    const std::string rr = answeredAndAcked(&c, ("z9hG4bKxack" + n).c_str());
    ASSERT_FALSE(rr.empty());
    const std::string fromCaller = farRequest(sipMethod_BYE, 2, "z9hG4bKxbyea" + n, mInCallId,
                                              kAliceTag, kBobTag, {{"Route", rr}});
    const std::string fromCallee =
        calleeRequest(sipMethod_BYE, 20, "z9hG4bKxbyeb" + n, {{"Route", rr}});
    const size_t from = mark();
    qtest::LogCapture log;
    // Each end sends from its own address, the callee from the one its INVITE went to.
    SipTpInfo calleeTp = tp;
    snprintf(calleeTp.mRemoteAddr.mHost.mValue, sizeof(calleeTp.mRemoteAddr.mHost.mValue), "%s",
             "127.0.0.1");
    calleeTp.mRemoteAddr.mPort = kCalleePort;
    auto fromEnd = [&](bool callee, const std::string &text) {
      return mStack->push(text, callee ? calleeTp : tp);
    };
    ASSERT_EQ(fromEnd(!k.callerFirst, k.callerFirst ? fromCaller : fromCallee), sipRtn_OK);
    const std::vector<std::string> relayed =
        k.callerFirst ? toCallee(from, "BYE ") : toCaller(from, "BYE ");
    ASSERT_EQ(relayed.size(), 1u);
    const std::string &second = k.callerFirst ? fromCallee : fromCaller;
    if (!k.secondAfterOk) {
      ASSERT_EQ(fromEnd(k.callerFirst, second), sipRtn_OK);
    }
    ASSERT_EQ(fromEnd(k.callerFirst, farResponse(relayed[0], 200, "")), sipRtn_OK);
    if (k.secondAfterOk) {
      ASSERT_EQ(fromEnd(k.callerFirst, second), sipRtn_OK);
    }
    EXPECT_TRUE(until([&] { return c->mBcsm.mCtxId == 0; }));
    EXPECT_EQ(log.count("send CDR[STOP]"), 1u);
    // The status lines of the answers relayed to one BYE of this call.
    auto answers = [&](uint32_t cseq) {
      std::vector<std::string> v;
      for (const std::string &t : with(from, "SIP/2.0 ", "CSeq: " + std::to_string(cseq) + " BYE"))
        if (t.find("Call-ID: " + mInCallId + "\r\n") != std::string::npos)
          v.push_back(t.substr(0, 11));
      return v;
    };
    EXPECT_EQ(answers(k.callerFirst ? 2 : 20), std::vector<std::string>{"SIP/2.0 200"});
    EXPECT_EQ(answers(k.callerFirst ? 20 : 2), std::vector<std::string>{"SIP/2.0 481"});
    EXPECT_EQ(toCaller(from, "BYE ").size(), k.callerFirst ? 0u : 1u);
    EXPECT_EQ(toCallee(from, "BYE ").size(), k.callerFirst ? 1u : 0u);
  }
}

// The BYE retry after a BYE not sent on is bounded by the time since the release; a wall clock
// stepped back past the release must neither stretch it (an hour back: with no message to be
// had, the legs are dropped and the context goes within the retry's 32 s all the same) nor end
// it (a second back, as a time service may step it: the callee still gets this node's BYE once
// there is room again).
TEST_F(QalmCallOrigRelTest, ByeRetryEndsWhenTheClockSteppedBack) {
  struct Case {
    int backS;   // the step back, after the release
    int fullMs;  // how long no message can be had
    bool bye;    // the callee gets this node's BYE
  };
  for (const Case &k : {Case{3600, 34000, false}, Case{1, 2000, true}}) {
    SCOPED_TRACE(k.backS);
    BcmSCallCTX *c = nullptr;
    const std::string rr = answeredAndAcked(&c, "z9hG4bKsack");
    ASSERT_FALSE(rr.empty());
    qalmcalltest::FullStore store;
    store.takeOnRelease();
    const size_t from = mark();
    ASSERT_EQ(push(farRequest(sipMethod_BYE, 2, "z9hG4bKsbye", mInCallId, kAliceTag, kBobTag,
                              {{"Route", rr}})),
              sipRtn_OK);
    store.unhook();
    ASSERT_GT(store.heldAtRelease(), 0u);
    ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    c->mCallTime.time[sipCallTimeId_Release].tv_sec += k.backS;
    for (int ms = 0; ms < 34000 && c->mBcsm.mCtxId != 0; ms += 100) {
      if (ms < k.fullMs)
        store.take();
      else
        store.release();
      mStack->step(100);
    }
    EXPECT_EQ(c->mBcsm.mCtxId, 0u) << "the BYE is still tried on";
    EXPECT_EQ(!toCallee(from, "BYE ").empty(), k.bye);
  }
}

}  // namespace

// A re-INVITE relayed and left ringing past timer C (RFC 3261 16.8): its sender gets 408 and the
// far end a CANCEL; a 2xx the far end sends after that answers an INVITE whose sender has its
// final already: it is acknowledged here (the stack's, for the transaction let go), so that the
// far end stops resending it, and nothing more reaches the sender (one final answer per
// request). The call goes on: no BYE on either leg. Each way, the far end having sent 180 (which
// starts timer C again) or only 100 (timer C from the re-INVITE, the only bound once the 100
// stopped timer B).
TEST_F(QalmCallOrigRelTest, LateAnswerToAReInviteTimedOutIsAcknowledged) {
  for (const auto &[fromCallee, prov] :
       std::vector<std::pair<bool, int>>{{true, 180}, {false, 180}, {true, 100}, {false, 100}}) {
    SCOPED_TRACE(std::string(fromCallee ? "the callee's re-INVITE" : "the caller's re-INVITE") +
                 " after " + std::to_string(prov));
    BcmSCallCTX *c = nullptr;
    const std::string n = std::to_string(prov);
    const std::string ackBranch =
        std::string(fromCallee ? "z9hG4bKlateack1" : "z9hG4bKlateack2") + n;
    const std::string rr = answeredAndAcked(&c, ackBranch.c_str());
    ASSERT_FALSE(rr.empty());
    const std::string cseq = fromCallee ? "11 " : "2 ";
    size_t from = mark();
    const std::string reinv =
        fromCallee
            ? calleeRequest(sipMethod_INVITE, 11, "z9hG4bKlatere1" + n, {{"Route", rr}})
            : farRequest(sipMethod_INVITE, 2, "z9hG4bKlatere2" + n, mInCallId, kAliceTag, kBobTag,
                         {{"Route", rr}});
    ASSERT_EQ(push(reinv), sipRtn_OK);
    const std::vector<std::string> out = with(from, "INVITE ", "CSeq: " + cseq + "INVITE");
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(push(farResponse(out[0], prov, "")), sipRtn_OK);
    from = mark();
    runMs(181500);
    const std::vector<std::string> cancel = with(from, "CANCEL ", "CSeq: " + cseq + "CANCEL");
    ASSERT_EQ(cancel.size(), 1u);
    ASSERT_EQ(with(from, "SIP/2.0 408", "CSeq: " + cseq + "INVITE").size(), 1u);
    ASSERT_EQ(push(farResponse(cancel[0], 200, "")), sipRtn_OK);
    // The sender acknowledges its 408.
    ASSERT_EQ(push(fromCallee
                       ? calleeRequest(sipMethod_ACK, 11, "z9hG4bKlatere1" + n, {{"Route", rr}})
                       : farRequest(sipMethod_ACK, 2, "z9hG4bKlatere2" + n, mInCallId, kAliceTag,
                                    kBobTag, {{"Route", rr}})),
              sipRtn_OK);
    from = mark();
    ASSERT_EQ(push(farResponse(out[0], 200, "")), sipRtn_OK);
    runMs(2000);
    EXPECT_EQ(with(from, "ACK ", "CSeq: " + cseq + "ACK").size(), 1u);
    EXPECT_TRUE(with(from, "SIP/2.0 ", "CSeq: " + cseq + "INVITE").empty());
    EXPECT_TRUE(relayedSince(from, "BYE ").empty());
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Active);
  }
}
