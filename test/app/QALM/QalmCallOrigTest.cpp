// The originating call BCSM over the call manager on the relay-mode stack: a caller's INVITE
// through the call event entry, admission and checks, the answers of the routing block and the
// HSS handed to the context as its BCSM events, the INVITE leaving toward the next hop or an
// application server, and what comes back on those legs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QalmCallRelayEnv.h"
#include "QalmStoreSite.h"
#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "platform/Ha/Ha.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ha/HaShm.h"
#include "platform/Scfg/Scfg.h"
#include "sim/cfgwriter/CfgWriter.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sim/ifcstore/SimIfcStore.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTpEntity.h"
#include "support/LogCapture.h"
#include "support/Namespaces.h"
#include "support/OvldGap.h"

namespace {

using sipcalltest::gHeard;

constexpr const char *kOrigRoute = "<sip:scscf.home.example.net;lr;orig>";

class QalmCallOrigTest : public qalmcalltest::RelayEnv {
 protected:
  void SetUp() override {
    RelayEnv::SetUp();
    if (HasFatalFailure()) return;
    // The set-up points alone: a call that fails stays in O_Disconnect as it got there, its
    // caller not yet answered.
    static BcsmPicFunc setUpOnly[BCSM_PIC_max];
    memcpy(setUpOnly, callPICFunc, sizeof(setUpOnly));
    setUpOnly[BCSM_PIC_O_Disconnect] = nullptr;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, setUpOnly), uTrue);
    // Rows for the causes checked, so that the setters fill the status as well.
    ASSERT_TRUE(rows.create(failGuard.key(), {1}));
    for (B_failCode fc :
         {FC_internal_communication_problem, FC_calling_barring, FC_temp_fail, FC_routing_fail,
          FC_subs_absent, FC_resource_unavailable, FC_no_alert, FC_protocol_error_unspecified,
          FC_svc_timeout, FC_interworking_unspecified, FC_overload_st})
      ASSERT_TRUE(rows.setFailCode(fc, CS_NORMAL_RELEASE, SC_500_Server_Internal_Error));
    ASSERT_TRUE(rows.setSipStatusCode(SC_408_Request_Timeout, FC_svc_timeout));
    ASSERT_TRUE(rows.setSipStatusCode(SC_486_Busy_Here, FC_called_busy));
    for (int q : {16, 17, 31})
      ASSERT_TRUE(rows.setQ850Cause(static_cast<B_q850Cause>(q), FC_normal_release));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type2Ioi, "ioi2.home.example.net"));
    ASSERT_TRUE(para.setSystemInfo(systemInfoType_type3Ioi, "ioi3.home.example.net"));
    rows.complete();
    gFailCodeShm = rows.holder();
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      qalmCallEvtRecvFn(h.mCallId, h.mEvt, h.mMsgId, &tp, nullptr, 0);
    };
  }

  // A caller's INVITE toward reqUri with the originating Route and its identity; the context
  // it made (null when none).
  BcmSCallCTX *call(const sipdlgtest::Headers &more = {},
                    const std::string &reqUri = "sip:bob@biloxi.example.com",
                    const std::string &callId = "") {
    sipdlgtest::Headers extra = {{"Route", kOrigRoute},
                                 {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}};
    extra.insert(extra.end(), more.begin(), more.end());
    mInBranch = "z9hG4bKorig" + std::to_string(++mBranchSeq);
    mInCallId =
        callId.empty() ? "orig-" + std::to_string(mBranchSeq) + "@atlanta.example.com" : callId;
    std::string text = farRequest(sipMethod_INVITE, 1, mInBranch, mInCallId, kAliceTag, "", extra);
    text.replace(strlen("INVITE "), strlen("sip:bob@biloxi.example.com"), reqUri);
    const size_t from = gHeard.size();
    EXPECT_EQ(mStack->push(text, sipdlgtest::tuple()), sipRtn_OK);
    if (gHeard.size() <= from) return nullptr;
    tCall = gHeard[from].mCallId;
    void *user = nullptr;
    if (sipCallGetUserPtr(tCall, &user) != sipRtn_OK) return nullptr;
    BcmSCallCTX *c = qalmCallFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)));
    if (c != nullptr) ctxs.push_back(c);
    return c;
  }
  void TearDown() override {
    gFailCodeShm = nullptr;
    rows.close();
    RelayEnv::TearDown();
  }

  // The context moved to pic with no cause yet, as after a wait there.
  static void at(BcmSCallCTX *c, B_bcsmPic pic) {
    c->mBcsm.mBcsmPic = pic;
    memset(&c->mRelCauseInd, 0, sizeof(c->mRelCauseInd));
  }
  static std::string reqUriOf(const std::string &text) {
    const size_t sp = text.find(' ');
    return text.substr(sp + 1, text.find(" SIP/2.0") - sp - 1);
  }

  // The caller's CANCEL of its INVITE.
  void cancel(const sipdlgtest::Headers &extra = {}) {
    EXPECT_EQ(push(farRequest(sipMethod_CANCEL, 1, mInBranch, mInCallId, kAliceTag, "", extra)),
              sipRtn_OK);
  }
  static void expectCause(const BcmSCallCTX *c, B_failCode fc, int status, const char *what) {
    EXPECT_EQ(c->mRelCauseInd.mFailCode, fc) << what;
    EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), status) << what;
  }
  // An originating context that passed O_Null, standing at pic as a registered caller.
  BcmSCallCTX *standing(B_bcsmPic pic, const std::string &reqUri = "sip:bob@biloxi.example.com") {
    BcmSCallCTX *c = call({}, reqUri);
    if (c == nullptr) return nullptr;
    at(c, pic);
    c->mFlags.mIsRegistered = 1;
    return c;
  }

  std::string mInBranch;
  std::string mInCallId;
  SipCallId tCall = 0;
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
};

TEST_F(QalmCallOrigTest, NewCallFillsItsContextAndOnlyAnInitiatedEventLeavesONull) {
  qtest::LogCapture log;
  BcmSCallCTX *c = call({{"P-Charging-Vector", "icid-value=abc123;orig-ioi=far.example.net"},
                         {"User-Agent", "softphone/1.0"}});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
  EXPECT_EQ(c->mLegID[LEG_TYPE_term], tCall);
  EXPECT_STREQ(c->mPUID, "sip:alice@atlanta.example.com");
  EXPECT_STREQ(c->mICID, "abc123");
  EXPECT_STREQ(c->mCgUAInfo, "softphone/1.0");
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Attempt].tv_sec, 0);
  // The saved copy loses the received vector; a new one is written when it leaves.
  ASSERT_NE(c->mSaveMsg, 0u);
  EXPECT_EQ(hdr(c->mSaveMsg, "P-Charging-Vector"), "");
  EXPECT_TRUE(log.has("NEW CALL"));
  EXPECT_TRUE(log.has(" <qalmOrigCall_Null> begin\n")) << log.text();
  EXPECT_TRUE(log.has(" <qalmOrigCall_Null> end\n")) << log.text();
  // Unregistered, and no Diameter block to ask: the call ends in O_Disconnect with its cause.
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  expectCause(c, FC_internal_communication_problem, 500, "Cx not sent");

  at(c, BCSM_PIC_O_Null);
  qtest::LogCapture log2;
  fire(c, bcmCallEvtId_Answered, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
  EXPECT_TRUE(log2.has("Invalid Event(0x00000004"));
}

// Every way out of O_AuthAttempt but the registered road (no iFC store here: the barring
// lookup fails and is taken as barred).
TEST_F(QalmCallOrigTest, AuthAttemptOutcomes) {
  const struct {
    const char *what;
    bool asOrig;
    int result;  // -1: no Cx answer, the query's timer fires
    CscfFailCode cxFail;
    B_bcsmPic pic;
    B_failCode fc;
    int status;
  } cases[] = {
      {"Cx answer failed", false, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN, BCSM_PIC_O_Disconnect,
       ccCxFailCode2FailCode(cscfFC_DIAMETER_ERROR_USER_UNKNOWN), 0},
      {"15007 from a UE's query is a failure", false, 0, cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE,
       BCSM_PIC_O_Disconnect, ccCxFailCode2FailCode(cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE), 0},
      {"15007 for a server's origination is success, then barring", true, 0,
       cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE, BCSM_PIC_O_Disconnect, FC_calling_barring, 403},
      {"Cx success, then barring", false, 1, static_cast<CscfFailCode>(0), BCSM_PIC_O_Disconnect,
       FC_calling_barring, 403},
      {"Cx timeout", false, -1, static_cast<CscfFailCode>(0), BCSM_PIC_O_Disconnect, FC_temp_fail,
       500},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr) << k.what;
    at(c, BCSM_PIC_O_AuthAttempt);
    c->mFlags.mIsASOrig = k.asOrig ? 1 : 0;
    if (k.result < 0) {
      fire(c, bcmTimerEvtId_CxQuery, nullptr);
    } else {
      CSCF_rsCxRegNotifyStruct rs;
      memset(&rs, 0, sizeof(rs));
      rs.mResult = k.result == 1 ? uTrue : uFalse;
      rs.mFailCode = k.cxFail;
      fireCx(c, &rs);
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.pic) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc) << k.what;
    if (k.status != 0) {
      EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), k.status) << k.what;
    }
    EXPECT_EQ(c->mFlags.mIsRegistered, 0u) << k.what;
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallOrigTest, SessionIntervalTooBriefIsRefusedWith422) {
  BcmSCallCTX *c = call({{"Session-Expires", "30"}, {"Supported", "timer"}});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  expectCause(c, FC_protocol_error_unspecified, 422, "422");
}

TEST_F(QalmCallOrigTest, BadInputLeavesThePointInCall) {
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  at(c, BCSM_PIC_O_AuthAttempt);
  {
    qtest::LogCapture log;
    fire(c, bcmCallEvtId_Ack, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
    EXPECT_TRUE(log.has("Not implemented event(5)"));
  }
  {
    // A Cx answer without its body.
    qtest::LogCapture log;
    fireCx(c, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AuthAttempt);
    EXPECT_TRUE(log.has("Cx answer without body"));
  }
  {
    // More restoration items than the answer holds: five are read; none can be kept here.
    qtest::LogCapture log;
    CSCF_rsCxRegNotifyStruct rs;
    memset(&rs, 0, sizeof(rs));
    rs.mResult = uTrue;
    rs.mRestorInfoCnt = 9;
    fireCx(c, &rs);
    EXPECT_TRUE(log.has("mRestorInfoCnt"));
    EXPECT_TRUE(log.has("notify reg-event for trigger new registration"));
    ASSERT_EQ(c->mFlags.mIsRestored, 1u);
    EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
    const BcmSRestCTX *rest = qalmFindRestoredCTX(c->mRegID);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(rest->mRestorInfoCnt, 5u);
    qalmTermRestoredInfo(c->mRegID);
  }
  at(c, BCSM_PIC_O_SendCall);
  {
    qtest::LogCapture log;
    fire(c, bcmTimerEvtId_CxQuery, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall);
    EXPECT_TRUE(log.has("Not implemented event(1)"));
  }
  {
    // An answer for a context that is gone goes nowhere.
    const BcmBcsmId id = c->mBcsm.mCtxId;
    qalmCallTermCTX(c);
    EXPECT_EQ(qalmCallFindCTX(id), nullptr);
  }
}

TEST_F(QalmCallOrigTest, CancelInEachSetUpPointReachesAbandonWithItsCause) {
  const struct {
    B_bcsmPic pic;
    const char *reason;
    B_q850Cause q850;
  } cases[] = {
      {BCSM_PIC_O_AuthAttempt, "Q.850;cause=31", static_cast<B_q850Cause>(31)},
      {BCSM_PIC_O_EvaliFC, "", CS_NORMAL_RELEASE},
      {BCSM_PIC_O_AnalyzeNumber, "Q.850;cause=17", CS_USER_BUSY},
      {BCSM_PIC_O_SendCall, "SIP;cause=600", CS_NORMAL_RELEASE},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    at(c, k.pic);
    sipdlgtest::Headers extra;
    if (k.reason[0] != '\0') extra.push_back({"Reason", k.reason});
    cancel(extra);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Abandon) << STR_B_bcsmPic(k.pic);
    EXPECT_EQ(c->mRelCauseInd.mQ850, k.q850) << STR_B_bcsmPic(k.pic);
    EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cgUser) << STR_B_bcsmPic(k.pic);
    qalmCallTermCTX(c);
  }
}

// The routing answer applied and the INVITE sent through the call manager and the stack.
TEST_F(QalmCallOrigTest, RoutingAnswerShapesTheInviteThatLeaves) {
  const struct {
    const char *what;
    const char *reqUri;
    bool chg;
    const char *cdUser;
    const char *cdDomain;
    bool psi;
    const char *wantUri;
    const char *wantIoi;
  } cases[] = {
      {"tel translated into sip gets user=phone", "tel:+15551234567", true, "+15551234567",
       "biloxi.example.com", false, "sip:+15551234567@biloxi.example.com;user=phone", "ioi2"},
      {"sip translated stays as given", "sip:bob@biloxi.example.com", true, "carol",
       "chicago.example.com", false, "sip:carol@chicago.example.com", "ioi2"},
      {"public service identity keeps the Request-URI", "sip:conf@biloxi.example.com", false, "",
       "", true, "sip:conf@biloxi.example.com", "ioi3"},
      {"plain routing", "sip:bob@biloxi.example.com", false, "", "", false,
       "sip:bob@biloxi.example.com", "ioi2"},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber, k.reqUri);
    ASSERT_NE(c, nullptr) << k.what;
    CSCF_Tran_RS rs = route(c);
    if (k.chg) {
      rs.mChgFlag = uTrue;
      snprintf(rs.mChgCdAddr.mUserInfo, sizeof(rs.mChgCdAddr.mUserInfo), "%s", k.cdUser);
      snprintf(rs.mChgCdAddr.mDomain, sizeof(rs.mChgCdAddr.mDomain), "%s", k.cdDomain);
    }
    if (k.psi) {
      rs.mExistPSI = uTrue;
      memcpy(rs.mApplicationServerInfo, "as.home.example.net", 19);
    }
    const size_t from = mark();
    fireNrc(c, &rs);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall) << k.what;
    EXPECT_EQ(c->mSaveMsg, 0u) << k.what;
    ASSERT_NE(c->mLegID[LEG_TYPE_orig], 0u) << k.what;
    const std::vector<std::string> out = relayedSince(from, "INVITE ");
    ASSERT_EQ(out.size(), 1u) << k.what;
    const std::string &inv = out[0];
    EXPECT_EQ(reqUriOf(inv), k.wantUri) << k.what;
    EXPECT_NE(line(inv, "Record-Route"), "") << k.what;
    EXPECT_NE(line(inv, "P-Charging-Vector").find(std::string("orig-ioi=\"") + k.wantIoi),
              std::string::npos)
        << inv;
    if (k.psi) {
      EXPECT_NE(line(inv, "Route").find("as.home.example.net"), std::string::npos) << inv;
    }
    EXPECT_NE(c->mCallTime.time[sipCallTimeId_Setup].tv_sec, 0) << k.what;
    // The INVITE leaves on a call of its own; what it carries of the caller's is reported.
    EXPECT_EQ(line(inv, "Call-ID"), mInCallId) << "Call-ID copied from the caller";
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallOrigTest, RoutingFailuresAndTheUnregisteredCaller) {
  {
    BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber);
    ASSERT_NE(c, nullptr);
    c->mFlags.mIsRegistered = 0;
    CSCF_Tran_RS rs = route(c);
    fireNrc(c, &rs);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    expectCause(c, FC_subs_absent, 403, "unregistered");
    EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 1u);
  }
  {
    // A failure text filling its field without a terminator is read within it.
    BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber);
    ASSERT_NE(c, nullptr);
    CSCF_Tran_RS rs = route(c);
    rs.mTodoNrc = TodoNrc_fail;
    rs.mFailCode = FC_routing_fail;
    memset(rs.mFailStr, 'x', sizeof(rs.mFailStr));
    qtest::LogCapture log;
    fireNrc(c, &rs);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);
    EXPECT_TRUE(log.has("Nrc Fail.(3: " + std::string(sizeof(rs.mFailStr), 'x') + ")"));
  }
  {
    BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber);
    ASSERT_NE(c, nullptr);
    fire(c, bcmTimerEvtId_NrcQuery, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    expectCause(c, FC_routing_fail, 500, "timeout");
  }
  {
    // Entered from the iFC evaluation: no routing block to ask here.
    BcmSCallCTX *c = standing(BCSM_PIC_O_EvaliFC);
    ASSERT_NE(c, nullptr);
    engine()->mSetEvent(c, bcmCallEvtId_Initiated, nullptr);
    engine()->mProcPic(BCSM_DIR_originate, BCSM_PIC_O_AnalyzeNumber);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    expectCause(c, FC_routing_fail, 500, "query not sent");
  }
}

TEST_F(QalmCallOrigTest, AnInviteWithNoTransactionLeftIsRefused503) {
  // The transaction table at its maximum: no client transaction for the INVITE. This node is
  // full, not failed: 503 (its release adds Retry-After), as the stack refuses new requests.
  BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber);
  ASSERT_NE(c, nullptr);
  uror->mSipEntity = mStack->entity();
  unsigned max = 0, hold = 0;
  ASSERT_EQ(sipTrsGetTrsNum(mStack->entity(), &max, &hold, nullptr), sipRtn_OK);
  ASSERT_EQ(sipTrsSetMaxTrs(mStack->entity(), hold, 30), sipRtn_OK);
  CSCF_Tran_RS rs = route(c);
  fireNrc(c, &rs);
  ASSERT_EQ(sipTrsSetMaxTrs(mStack->entity(), 0, 0), sipRtn_OK);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  expectCause(c, FC_overload_st, 503, "no transaction left");
}

TEST_F(QalmCallOrigTest, AnInviteGrownPastTheSendBufferIsRefused513) {
  // An INVITE that arrived short enough but grows past the send buffer with the Record-Route
  // and charging vector added here cannot be sent on: 513, as one that arrived too long.
  BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber);
  ASSERT_NE(c, nullptr);
  static char buff[kSipEncBuffLen];
  unsigned len = 0;
  ASSERT_EQ(sipMsgEncode(c->mSaveMsg, buff, sizeof(buff), &len), sipRtn_OK);
  // The saved INVITE as it would have arrived with an SDP that leaves it 40 octets short of
  // the buffer.
  std::string text(buff, len);
  const size_t cl = text.find("\r\nContent-Length: 0\r\n");
  ASSERT_NE(cl, std::string::npos) << text;
  text.erase(cl + 2, 19);
  text.resize(text.size() - 2);  // the empty line
  std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.1\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0\r\na=x:";
  const size_t head = text.size() + 64;  // with Content-Type, Content-Length and the SDP's end
  sdp += std::string(kSipEncBuffLen - 40 - head - sdp.size(), 'y') + "\r\n";
  text += "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
          "\r\n\r\n" + sdp;
  SipMsgId big = 0;
  ASSERT_EQ(sipMsgDecode(&big, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  ASSERT_EQ(sipMsgEncode(big, buff, sizeof(buff), &len), sipRtn_OK) << "arrives whole";
  EXPECT_GT(len, kSipEncBuffLen - 60);
  sipMsgDelete(c->mSaveMsg);
  c->mSaveMsg = big;
  CSCF_Tran_RS rs = route(c);
  qtest::LogCapture log;
  fireNrc(c, &rs);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  expectCause(c, FC_interworking_unspecified, 513, "grown too long");
  EXPECT_TRUE(log.has("INVITE grew past 18432 octets"));
}

TEST_F(QalmCallOrigTest, FirstResponsesOfTheOutgoingLeg) {
  const struct {
    int code;  // 0: no response in time
    const char *reason;
    B_bcsmPic pic;
  } cases[] = {
      {180, "", BCSM_PIC_O_Alerting},
      {200, "", BCSM_PIC_O_Active},
      {486, "Q.850;cause=17", BCSM_PIC_O_Disconnect},
      {0, "", BCSM_PIC_O_Disconnect},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = standing(BCSM_PIC_O_AnalyzeNumber);
    ASSERT_NE(c, nullptr);
    CSCF_Tran_RS rs = route(c);
    const size_t from = mark();
    fireNrc(c, &rs);
    const std::vector<std::string> out = relayedSince(from, "INVITE ");
    ASSERT_EQ(out.size(), 1u);
    if (k.code == 0) {
      BcmEvtInfo_ info;
      memset(&info, 0, sizeof(info));
      info.mChosen = bcmEvtInfo_SipCall_Chosen;
      info.u.mSipCall.mCallId = c->mLegID[LEG_TYPE_orig];
      fire(c, bcmCallEvtId_NoRespond, &info);
      expectCause(c, FC_no_alert, 408, "no response");
    } else {
      sipdlgtest::Headers extra;
      if (k.reason[0] != '\0') extra.push_back({"Reason", k.reason});
      EXPECT_EQ(push(farResponse(out[0], k.code, kBobTag, extra)), sipRtn_OK);
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.pic) << k.code;
    if (k.code == 486) {
      EXPECT_EQ(c->mRelCauseInd.mQ850, CS_USER_BUSY);
      EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cdUser);
      EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), 486);
    }
    qalmCallTermCTX(c);
  }
}

// ---- the detour through an application server

class QalmCallOrigIfcTest : public QalmCallOrigTest {
 protected:
  // A registered caller whose iFC named the server; the INVITE sent there (empty when none).
  BcmSCallCTX *toServer(std::string *inv, IfcSessInfoType handling = IFC_SESS_CONTINUE,
                        const char *trf = "") {
    BcmSCallCTX *c = standing(BCSM_PIC_O_EvaliFC);
    if (c == nullptr) return nullptr;
    c->mFlags.mIsIfcTriggering = 1;
    snprintf(c->mTrfUri, sizeof(c->mTrfUri), "%s", trf);
    if (trf[0] != '\0') c->mFlags.mTrfRoute = 1;
    IFCResType &r = c->mIFCSet.mResp;
    snprintf(r.mAsSipUri, sizeof(r.mAsSipUri), "%s", "sip:as1.home.example.net");
    r.mPriority = 0;
    r.mSessionInfo = handling;
    CSCF_Tran_RS rs = route(c);
    rs.mOgtAddr.mPort = 5095;
    const size_t from = mark();
    fireNrc(c, &rs);
    const std::vector<std::string> out = relayedSince(from, "INVITE ");
    *inv = out.size() == 1 ? out[0] : "";
    return c;
  }
  BcmLegID svcLeg(B_legType side) const { return qalmCallMakeLegID(bcmLeg_service, side, 0); }
};

TEST_F(QalmCallOrigIfcTest, InviteGoesToTheServerAndComesBackAsTheSavedInvite) {
  std::string inv;
  BcmSCallCTX *c = toServer(&inv, IFC_SESS_CONTINUE, "sip:trf.visited.example.net");
  ASSERT_NE(c, nullptr);
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_EvaliFC);
  ASSERT_EQ(c->mIFCSet.mLegCnt, 1u);
  const SipCallId toAs = c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig];
  EXPECT_NE(toAs, 0u);
  EXPECT_STREQ(c->mIFCSet.mLegs[0].mAsSipUri, "sip:as1.home.example.net");
  EXPECT_STREQ(c->mIFCSet.mLegs[0].mOrigIOI[LEG_TYPE_orig], "ioi3.home.example.net");
  // No BCSM timer while the server holds the INVITE.
  EXPECT_EQ(c->mBcsm.mTimerId, 0u);
  const std::vector<std::string> r = routes(inv);
  ASSERT_GE(r.size(), 2u) << inv;
  EXPECT_NE(r[0].find("as1.home.example.net"), std::string::npos) << inv;
  EXPECT_NE(line(inv, "P-Charging-Vector").find("orig-ioi=\"ioi3.home.example.net\""),
            std::string::npos)
      << inv;
  EXPECT_NE(line(inv, "Feature-Caps").find("visited-A"), std::string::npos) << inv;

  // The server sends it back with the Route naming this node's service leg.
  std::string back = farRequest(sipMethod_INVITE, 1, "z9hG4bKas1back", "as1-back@as1", "as1tag", "",
                                {{"Route", r[1]},
                                 {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"},
                                 {"P-Charging-Vector", "icid-value=abc;orig-ioi=as1.example.net"}});
  back.replace(strlen("INVITE "), strlen("sip:bob@biloxi.example.com"),
               "sip:bob2@biloxi.example.com");
  // It is the same call, not a new one: the call limit does not count it again.
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(gap.install(10));
  const size_t heard = gHeard.size();
  ASSERT_EQ(push(back), sipRtn_OK);
  ASSERT_GT(gHeard.size(), heard);
  EXPECT_EQ(gap.bcm().CallAttemptCount, 0u);
  gap.off();
  const BcmIFCLeg &leg = c->mIFCSet.mLegs[0];
  EXPECT_EQ(leg.mLegID[LEG_TYPE_term], gHeard[heard].mCallId);
  EXPECT_STREQ(leg.mCalledURI, "sip:bob2@biloxi.example.com");
  EXPECT_STREQ(leg.mOrigIOI[LEG_TYPE_term], "as1.example.net");
  EXPECT_STREQ(leg.mTermIOI[LEG_TYPE_term], "ioi3.home.example.net");
  EXPECT_EQ(hdr(c->mSaveMsg, "Call-ID"), "as1-back@as1");
  // No further iFC here: on to number analysis, whose query finds no routing block.
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);
}

TEST_F(QalmCallOrigIfcTest, WhatTheServerAnswers) {
  const struct {
    const char *what;
    int code;
    IfcSessInfoType handling;
    const char *reason;
    B_bcsmPic pic;
    B_failCode fc;     // FC_normal_release: not checked
    B_causeLoc1 loc1;  // causeLoc1_unknown: not checked
    uint32_t legCnt;
  } cases[] = {
      {"408 with continue: the next iFC", 408, IFC_SESS_CONTINUE, "", BCSM_PIC_O_Disconnect,
       FC_routing_fail, causeLoc1_localSys, 0},
      {"503 with continue: the next iFC", 503, IFC_SESS_CONTINUE, "", BCSM_PIC_O_Disconnect,
       FC_routing_fail, causeLoc1_localSys, 0},
      {"408 with terminate: released with the server's status", 408, IFC_SESS_TERMINATED, "",
       BCSM_PIC_O_Disconnect, FC_normal_release, causeLoc1_svc, 1},
      {"486 with a Q.850 Reason, whatever the handling", 486, IFC_SESS_CONTINUE, "Q.850;cause=17",
       BCSM_PIC_O_Disconnect, FC_normal_release, causeLoc1_svc, 1},
      {"the server answers the call", 200, IFC_SESS_CONTINUE, "", BCSM_PIC_O_Active,
       FC_normal_release, causeLoc1_unknown, 1},
  };
  for (const auto &k : cases) {
    std::string inv;
    BcmSCallCTX *c = toServer(&inv, k.handling);
    ASSERT_NE(c, nullptr) << k.what;
    ASSERT_FALSE(inv.empty()) << k.what;
    sipdlgtest::Headers extra;
    if (k.reason[0] != '\0') extra.push_back({"Reason", k.reason});
    ASSERT_EQ(push(farResponse(inv, k.code, "as1tag", extra)), sipRtn_OK) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.pic) << k.what;
    if (k.fc != FC_normal_release) {
      EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc) << k.what;
    }
    if (k.loc1 != causeLoc1_unknown) {
      EXPECT_EQ(c->mRelCauseInd.mLoc1, k.loc1) << k.what;
    }
    if (k.loc1 == causeLoc1_svc) {
      EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), k.code) << k.what;
    }
    if (k.reason[0] != '\0') {
      EXPECT_EQ(c->mRelCauseInd.mQ850, CS_USER_BUSY) << k.what;
    }
    EXPECT_EQ(c->mIFCSet.mLegCnt, k.legCnt) << k.what;
    if (k.code == 200) {
      EXPECT_EQ(c->mFlags.mIsTermToAS, 1u);
      EXPECT_STREQ(c->mTxCdURI, "sip:bob@biloxi.example.com");
    }
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallOrigIfcTest, FailuresOfTheDetour) {
  {
    // Five servers in a row leave no leg for a sixth.
    BcmSCallCTX *c = standing(BCSM_PIC_O_EvaliFC);
    ASSERT_NE(c, nullptr);
    c->mFlags.mIsIfcTriggering = 1;
    c->mIFCSet.mLegCnt = BCM_MAX_IFC_LEG;
    for (uint32_t i = 0; i < BCM_MAX_IFC_LEG; i++) c->mIFCSet.mLegs[i].mFlags.mIsUsed = 1;
    CSCF_Tran_RS rs = route(c);
    const size_t from = mark();
    fireNrc(c, &rs);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    expectCause(c, FC_resource_unavailable, 500, "sixth server");
    EXPECT_TRUE(relayedSince(from, "INVITE ").empty());
    qalmCallTermCTX(c);
  }
  {
    BcmSCallCTX *c = standing(BCSM_PIC_O_EvaliFC);
    ASSERT_NE(c, nullptr);
    fire(c, bcmTimerEvtId_NrcQuery, nullptr);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    expectCause(c, FC_routing_fail, 500, "route to the server timed out");
    qalmCallTermCTX(c);
  }
  {
    // A rejection from a server that is no longer the newest leg records no cause here.
    std::string inv;
    BcmSCallCTX *c = toServer(&inv);
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(inv.empty());
    c->mIFCSet.mLegCnt = 2;
    c->mIFCSet.mLegs[1].mFlags.mIsUsed = 1;
    ASSERT_EQ(push(farResponse(inv, 408, "as1tag")), sipRtn_OK);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown);
    qalmCallTermCTX(c);
  }
  {
    // An event of a call that is no leg of the context.
    BcmSCallCTX *c = standing(BCSM_PIC_O_EvaliFC);
    ASSERT_NE(c, nullptr);
    BcmEvtInfo_ info;
    memset(&info, 0, sizeof(info));
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mCallId = 0x7777;
    fire(c, bcmCallEvtId_Accepted, &info);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
    EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_interworking_unspecified);
    qalmCallTermCTX(c);
  }
}

// ---- with the caller's profile in the iFC store: barring, the second identity and the iFCs

class QalmCallOrigStoreTest : public QalmCallOrigIfcTest {
 protected:
  void SetUp() override {
    // The namespaces first: segments the base makes must be removed in the one they were made in.
    QTEST_OWN_NAMESPACES(CLONE_NEWIPC | CLONE_NEWUTS);
    QalmCallOrigIfcTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(ifcSite.up());
    // Alice with two originating INVITE servers, the first by its lower priority.
    SimIfcStore::Identity id;
    id.mPuid = "sip:alice@atlanta.example.com";
    for (int prio : {1, 2}) {
      SimIfcStore::Criteria k;
      k.mPriority = prio;
      k.mServer = "sip:as" + std::to_string(prio) + ".home.example.net";
      SimIfcStore::Trigger m;
      m.mType = IFC_METHOD;
      m.mText = "INVITE";
      SimIfcStore::Trigger sc;
      sc.mType = IFC_SESSION_CASE;
      sc.mSessionCase = IFC_ORIGIN;
      sc.mGroup = 0;
      k.mTriggers = {m, sc};
      ASSERT_TRUE(SimIfcStore::addCriteria(1, k));
      id.mKeys.push_back({prio, 0});
    }
    ASSERT_TRUE(SimIfcStore::addIdentity(1, id));
  }
  void TearDown() override {
    QalmCallOrigIfcTest::TearDown();
    ifcSite.down();
  }
  qalmstoretest::StoreSite ifcSite;
};

TEST_F(QalmCallOrigStoreTest, RegisteredCallerPassesWithSecondIdentityAndTwoServersInOrder) {
  startReg();
  BcmSRegCTX *r = binding("sip:alice@atlanta.example.com", "<sip:alice@client.atlanta.example.com>",
                          "sip:alice@client.atlanta.example.com");
  ASSERT_NE(r, nullptr);
  r->mIRS.mAssocUriCnt = 2;
  snprintf(r->mIRS.mAssocUriList[0], 128, "%s", "sip:alice@atlanta.example.com");
  snprintf(r->mIRS.mAssocUriList[1], 128, "%s", "tel:+15550001111");
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mRegID, r->mBcsm.mCtxId);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  // The second identity of the other scheme joins the saved INVITE.
  EXPECT_EQ(hdr(c->mSaveMsg, "P-Asserted-Identity", 1), "tel:+15550001111");
  // The first server matched; asking for its route fails here (no routing block).
  EXPECT_EQ(c->mFlags.mIsIfcTriggering, 1u);
  EXPECT_STREQ(c->mIFCSet.mResp.mAsSipUri, "sip:as1.home.example.net");
  const int32_t firstPos = c->mIFCSet.mResp.mPriority;
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
  EXPECT_EQ(c->mRelCauseInd.mFailCode, FC_routing_fail);

  // As if the route had come: the INVITE to the first server, which sends it back; the
  // evaluation goes on after its position and names the second.
  at(c, BCSM_PIC_O_EvaliFC);
  CSCF_Tran_RS rs = route(c);
  rs.mOgtAddr.mPort = 5095;
  size_t from = mark();
  fireNrc(c, &rs);
  const std::vector<std::string> out = relayedSince(from, "INVITE ");
  ASSERT_EQ(out.size(), 1u);
  const std::vector<std::string> rt = routes(out[0]);
  ASSERT_GE(rt.size(), 2u);
  EXPECT_NE(rt[0].find("as1.home.example.net"), std::string::npos);
  const std::string back =
      farRequest(sipMethod_INVITE, 1, "z9hG4bKas1ret", "as1-ret@as1", "as1tag", "",
                 {{"Route", rt[1]}, {"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}});
  ASSERT_EQ(push(back), sipRtn_OK);
  EXPECT_NE(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], 0u);
  EXPECT_STREQ(c->mIFCSet.mResp.mAsSipUri, "sip:as2.home.example.net");
  EXPECT_GT(c->mIFCSet.mResp.mPriority, firstPos);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Disconnect);
}

}  // namespace
