// The registrar state machine on the whole registration road of one process: REGISTERs pushed
// into the relay stack reach the registrar core and the state machine, VEVE's answers come back
// through the process's Cx handler, the third-party registration runs on the registration BCSM
// (no iFC store: no server is triggered), answers leave through the relay.
#include <algorithm>
#include <memory>

#include "QalmRegCxEnv.h"
#include "QalmXdiHosts.h"
#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmRegData.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiSql.h"
#include "platform/Xdi/XdiSqlite.h"
#include "base/Bk/BkClock.h"
#include "support/LogCapture.h"
#include "support/OvldGap.h"

namespace {

using namespace qalmregcx;

// A clock of one second for the overload control's count.
constexpr time_t kOvldSec = 4000;
int ovldTimeOfDay(timeval *tv) {
  tv->tv_sec = kOvldSec;
  tv->tv_usec = 0;
  return 0;
}

// The overload control's record at rps REGISTERs a second, on one second of the clock, while
// it lives.
struct OvldSecond {
  explicit OvldSecond(uint32_t rps) {
    gap.install(0);
    gap.bcm().mRPS = rps;
    static const BkClockSource clock = {ovldTimeOfDay, nullptr};
    bkClockSetSource(&clock);
  }
  ~OvldSecond() {
    bkClockSetSource(nullptr);
    gap.off();
  }
  qtest::OvldGap gap;
};

class QalmRegBsmTest : public Env {
 protected:
  void SetUp() override {
    Env::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    gRunBsm = true;
    ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_reg, regPICFunc), uTrue);
    mUror->mSipEntity = mStack->entity();
    for (IpcMsgHandler &row : cx) ASSERT_EQ(ipcRegMsgHandler(&row, entity), ipcRtn_SUCCESS);
  }

  // The answer relayed after the first n, once there is one.
  std::string answerAfter(size_t n, int maxMs = 3000) {
    if (!until([&] { return mStack->mRelayed.size() > n; }, maxMs)) return "";
    return mStack->mRelayed[n].mText;
  }
  // The HSS's failed answer fc to the server assignment of the identities beginning with puid.
  static SimVeve::Rule failedAssignment(const char *puid, CscfFailCode fc) {
    SimVeve::Rule r;
    r.mMsgID = CSCF_rqCxRegNotify;
    r.mPuid = puid;
    r.mResult = uFalse;
    r.mFailCode = fc;
    return r;
  }
  // The registration context of the last binding reported.
  BcmSRegCTX *lastCtx() const { return gEvts.empty() ? nullptr : ctxOf(gEvts.back().mBindId); }
  // bob registered, the HSS's answer taken: the requests the HSS had by then.
  size_t registeredBob() {
    EXPECT_TRUE(para.addHomeDomain("home1.net", 4));
    veve.mRules = {bobRule()};
    EXPECT_EQ(push("bob", regHeaders()), "");
    EXPECT_EQ(answerAfter(0).rfind("SIP/2.0 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(until([&] { return veve.mRequests.size() >= 1; }));
    run(100);
    return veve.mRequests.size();
  }
  // A rule answering bob's server assignment with his set and charging addresses.
  static SimVeve::Rule bobRule() {
    SimVeve::Rule r;
    r.mMsgID = CSCF_rqCxRegNotify;
    r.mPuid = "sip:bob@";
    r.mPrid = "bob@home1.net";
    r.mProfile = {{{"tel:+15551234", false, ""}, {"sip:bob@home1.net", false, ""}}};
    snprintf(r.mChrgAddr.mPriEvtChrgFnc, sizeof(r.mChrgAddr.mPriEvtChrgFnc), "%s",
             "ecf1.home1.net");
    return r;
  }
  static std::string hdr(const std::string &msg, const std::string &name) {
    const size_t at = msg.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    return msg.substr(at + 2, msg.find("\r\n", at + 2) - at - 2);
  }

  IpcMsgHandler cx[2] = {{"CSCF_rsCxRegNotify", CSCF_rsCxRegNotify, ipcCxMsgHandler, nullptr},
                         {"CSCF_rsCxDeRegNotify", CSCF_rsCxDeRegNotify, ipcCxMsgHandler, nullptr}};
};

TEST(QalmRegStateTblTest, RowsPerStateInOrderEachEndingWithItsCatchAll) {
  const uint32_t timer = qalmRegEvtSpace_Timer | BCSM_TIMER_CxQeury;
  struct Row {
    uint32_t mEvt;
    QalmRegHandler mHandler;
  };
  const std::vector<std::vector<Row>> want = {
      {{qalmRegSipEvt_Registering, qalmRegProcInitialReg}, {kQalmRegAnyEvt, qalmRegProcOthers}},
      {{qalmRegCxEvt_rsCxRegNotify, qalmRegProcAuth},
       {qalmRegCxEvt_rsCxRegNotifyFail, qalmRegRejectBinding},
       {qalmRegSipEvt_MaxAuthCntReached, qalmRegRejectBinding},
       {timer, qalmRegRejectBinding},
       {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
       {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
       {qalmRegSipEvt_3rdRegSucc, qalmRegProcAccept},
       {qalmRegSipEvt_3rdRegFail, qalmRegRejectBinding},
       {kQalmRegAnyEvt, qalmRegProcOthers}},
      {{qalmRegSipEvt_Authenticated, qalmRegProcAuth},
       {qalmRegSipEvt_AuthFailed, qalmRegRejectBinding},
       {qalmRegSipEvt_RegisteringCanceled, qalmRegRejectBinding},
       {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
       {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
       {qalmRegSipEvt_3rdRegFail, qalmRegRejectBinding},
       {kQalmRegAnyEvt, qalmRegProcOthers}},
      {{timer, qalmRegRejectBinding},
       {qalmRegCxEvt_rsCxRegNotify, qalmRegProcAccept},
       {qalmRegCxEvt_rsCxRegNotifyFail, qalmRegRejectBinding},
       {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
       {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
       {kQalmRegAnyEvt, qalmRegProcOthers}},
      {{qalmRegSipEvt_Refreshed, qalmRegProcRefreshed},
       {qalmRegSipEvt_Deregistered, qalmRegProcDereg},
       {qalmRegCxEvt_rsCxAuthentication, qalmRegProcChallenge},
       {qalmRegCxEvt_rsCxAuthFail, qalmRegProcReRegFail},
       {qalmRegSipEvt_Authenticated, qalmRegProcAuth},
       {qalmRegSipEvt_AuthFailed, qalmRegProcReRegFail},
       {qalmRegCxEvt_rsCxRegNotify, qalmRegProcAuth},
       {qalmRegCxEvt_rsCxRegNotifyFail, qalmRegRejectBinding},
       {timer, qalmRegProcCxTimeout},
       {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
       {qalmRegCxEvt_rqCxUserProfileUpdate, qalmRegProcUpdateProfile},
       {qalmRegCxEvt_rsCxDeRegNotify, qalmRegProcDeregComplete},
       {qalmRegCxEvt_rsCxDeRegNotifyFail, qalmRegProcDeregFail},
       {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
       {qalmRegCxEvt_rsCxRegRestoration, qalmRegRestoraion},
       {qalmRegSipEvt_3rdRegSucc, qalmRegProcAccept},
       {qalmRegCxEvt_rqCxOamReReg, qalmRegProcOamReReg},
       {kQalmRegAnyEvt, qalmRegProcOthers}},
      {{qalmRegSipEvt_Registering, qalmRegProcInitialReg},
       {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
       {qalmRegCxEvt_rqCxUserProfileUpdate, qalmRegProcUpdateProfile},
       {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
       {kQalmRegAnyEvt, qalmRegProcOthers}},
  };
  ASSERT_EQ(want.size(), kQalmRegStateNum);
  for (uint32_t s = 0; s < kQalmRegStateNum; s++) {
    for (uint32_t i = 0; i < kQalmRegRowNum; i++) {
      const QalmRegStateTblType &got = g_RegStateTbl[s][i];
      if (i < want[s].size()) {
        EXPECT_EQ(got.mEvtID, want[s][i].mEvt) << s << "/" << i;
        EXPECT_EQ(got.mHandler, want[s][i].mHandler) << s << "/" << i;
      } else {
        EXPECT_EQ(got.mEvtID, 0u) << s << "/" << i;
        EXPECT_EQ(got.mHandler, nullptr) << s << "/" << i;
      }
    }
  }
}

TEST_F(QalmRegBsmTest, EventsWithoutTheirRowOrInABadStateChangeNothing) {
  gRunBsm = false;
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  QalmRegEvt e{};
  {
    // Restoration answers have a row only in Registered.
    qtest::LogCapture log;
    e.mEvtID = qalmRegCxEvt_rsCxRegRestoration;
    qalmRegBSM(c, &e);
    EXPECT_TRUE(log.has("<qalmRegProcOthers> : RegID(")) << log.text();
    EXPECT_EQ(c->mState, sipRegBindState_Null);
  }
  {
    // A state written by the mate beyond the table.
    c->mState = static_cast<SipRegBindState>(9);
    qtest::LogCapture log;
    qalmRegBSM(c, &e);
    EXPECT_TRUE(log.has("invalid state(9). qalmRegCxEvt_rsCxRegRestoration dropped"));
    EXPECT_EQ(static_cast<int>(c->mState), 9);
  }
  qtest::LogCapture log;
  qalmRegBSM(c, nullptr);
  EXPECT_TRUE(log.has("<qalmRegBSM> : pEvt is null"));
  EXPECT_TRUE(mStack->mRelayed.empty());
}

// A client's mistake is a 4xx naming it (a 5xx would have the client repeat the REGISTER); only
// this server's failure is 5xx. The status-code rows give each answer its Q.850 cause.
TEST_F(QalmRegBsmTest, RefusedInitialRegistersAndTheirContextsEnd) {
  ASSERT_TRUE(fc.setSipStatusCode(SC_403_Forbidden, FC_calling_barring, CS_CALL_REJECTED));
  ASSERT_TRUE(fc.setSipStatusCode(SC_404_Not_Found, FC_wrong_number, CS_UNALLOCATED_NUMBER));
  ASSERT_TRUE(fc.setSipStatusCode(SC_400_Bad_Request, FC_invalid_message_unspecified,
                                  CS_TEMPORARY_FAILURE));
  const std::string auth =
      "Authorization: Digest username=\"bob@home1.net\", realm=\"home1.net\", nonce=\"\", "
      "uri=\"sip:home1.net\", response=\"\"\r\n";
  const std::string pcv = "P-Charging-Vector: icid-value=AyretyU0dm;orig-ioi=visited1.net\r\n";
  const std::string path = "Path: <sip:term@pcscf1.visited1.net;lr>\r\n";
  const struct {
    const char *name;
    bool domain;
    std::string extra;
    const char *status;
    const char *reason;
  } cases[] = {
      {"no home domain", false, auth + pcv + path, "SIP/2.0 404 Domain Not Served\r\n",
       "Reason: Q.850;cause=1"},
      {"no home domain, nor Path nor Authorization", false, pcv,
       "SIP/2.0 404 Domain Not Served\r\n", "Reason: Q.850;cause=1"},
      // A header the registrar needs and the client left out (or sent unreadable) is named.
      {"no Path", true, auth + pcv, "SIP/2.0 400 Missing Path\r\n", "Reason: Q.850;cause=41"},
      {"no Path nor Authorization", true, pcv, "SIP/2.0 403 Missing Authorization\r\n",
       "Reason: Q.850;cause=21"},
      {"no P-Charging-Vector", true, auth + path, "SIP/2.0 400 Missing P-Charging-Vector\r\n",
       "Reason: Q.850;cause=41"},
      {"no P-Charging-Vector nor Path", true, auth, "SIP/2.0 400 Missing P-Charging-Vector\r\n",
       "Reason: Q.850;cause=41"},
      {"P-Charging-Vector that does not read", true,
       auth + "P-Charging-Vector: orig-ioi=visited1.net\r\n" + path,
       "SIP/2.0 400 Bad P-Charging-Vector\r\n", "Reason: Q.850;cause=41"},
      {"no Authorization", true, pcv + path, "SIP/2.0 403 Missing Authorization\r\n",
       "Reason: Q.850;cause=21"},
      {"Authorization that does not read", true,
       "Authorization: Digest username=\"bob@home1.net\"\r\n" + pcv + path,
       "SIP/2.0 403 Bad Authorization\r\n", "Reason: Q.850;cause=21"},
  };
  // Each a client's mistake found for nothing: refused before the overload control counts it,
  // with no Cx request and no charging record.
  OvldSecond ovld(1000);
  int n = 0;
  bool home = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.domain && !home) {
      ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
      home = true;
    }
    const std::string user = "u" + std::to_string(n++);
    // The first copy, then its retransmission (the answer lost): the same answer each time.
    for (int copy = 0; copy < 2; copy++) {
      SCOPED_TRACE(copy);
      const size_t before = mStack->mRelayed.size();
      push(user, c.extra);
      const std::string rsp = answerAfter(before);
      EXPECT_EQ(rsp.rfind(c.status, 0), 0u) << rsp;
      EXPECT_EQ(lastCtx(), nullptr);
      if (c.reason[0] != '\0') {
        EXPECT_EQ(hdr(rsp, "Reason"), c.reason) << rsp;
      }
      EXPECT_EQ(hdr(rsp, "Retry-After"), "") << rsp;
      EXPECT_EQ(ovld.gap.bcm().RegisterAttemptCount, 0u);
    }
  }
  run(100);
  EXPECT_TRUE(veve.mRequests.empty());
  EXPECT_TRUE(vara.mRecords.empty());
}

// Only a server assignment that cannot be sent is this server's failure: 503 with Retry-After.
TEST_F(QalmRegBsmTest, AServerAssignmentThatCannotBeSentIs503) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  const size_t before = mStack->mRelayed.size();
  g_QalmVar = nullptr;  // no address for VEVE
  push("bob", regHeaders());
  g_QalmVar = &var;
  const std::string rsp = answerAfter(before);
  EXPECT_EQ(rsp.rfind("SIP/2.0 503 Service Unavailable\r\n", 0), 0u) << rsp;
  EXPECT_EQ(hdr(rsp, "Retry-After"), "Retry-After: 120");
  EXPECT_EQ(lastCtx(), nullptr);
}

TEST_F(QalmRegBsmTest, AFailedServerAssignmentOfBlockErrorDeregistersFirst) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  const SimVeve::Rule block = failedAssignment("sip:bob@", cscfFC_blkErr_BLOCK_ERR);
  SimVeve::Rule other = block;
  other.mPuid = "sip:carol@";
  other.mFailCode = static_cast<CscfFailCode>(5);
  veve.mRules = {block, other};

  EXPECT_EQ(push("bob", regHeaders()), "");
  std::string rsp = answerAfter(0);
  EXPECT_EQ(rsp.rfind("SIP/2.0 500 ", 0), 0u) << rsp;
  ASSERT_TRUE(until([&] { return veve.mRequests.size() >= 2; }));
  EXPECT_EQ(veve.mRequests[0].id(), CSCF_rqCxRegNotify);
  ASSERT_EQ(veve.mRequests[1].id(), CSCF_rqCxDeRegNotify);
  const auto d = veve.mRequests[1].as<CSCF_rqCxDeRegNotifyStruct>();
  EXPECT_EQ(d.mAssignType, cscfAssignType_DeregTooMuch);
  EXPECT_EQ(d.mCallID, 0u);
  EXPECT_STREQ(d.mPUID[0], "sip:bob@home1.net");

  EXPECT_EQ(push("carol", regHeaders()), "");
  rsp = answerAfter(1);
  EXPECT_EQ(rsp.rfind("SIP/2.0 500 ", 0), 0u) << rsp;
  run(200);
  EXPECT_EQ(veve.mRequests.size(), 3u);  // carol's assignment only
  EXPECT_EQ(lastCtx(), nullptr);
}

// A user the HSS gives no charging function addresses registers as one it gives some: a 200
// in the home network, without the header then, and the assignment stands.
TEST_F(QalmRegBsmTest, ARegisterIsAnswered200WhetherOrNotTheHssGaveChargingAddresses) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule none = bobRule();
  none.mPuid = "sip:carol@";
  none.mProfile = {{{"sip:carol@home1.net", false, ""}}};
  none.mChrgAddr = CscfChrgAddr{};
  veve.mRules = {bobRule(), none};
  const struct {
    const char *mUser;
    const char *mLine;  // its P-Charging-Function-Addresses, "" none
  } cases[] = {
      {"bob", "P-Charging-Function-Addresses: ecf=ecf1.home1.net"},
      {"carol", ""},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.mUser);
    const size_t from = mStack->mRelayed.size(), asked = veve.mRequests.size();
    EXPECT_EQ(push(k.mUser, regHeaders()), "");
    const std::string ok = answerAfter(from);
    EXPECT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok.substr(0, 200);
    EXPECT_EQ(hdr(ok, "P-Charging-Function-Addresses"), k.mLine);
    EXPECT_NE(hdr(ok, "Service-Route"), "");
    run(200);
    // The server assignment alone: nothing undone.
    ASSERT_EQ(veve.mRequests.size(), asked + 1);
    EXPECT_EQ(veve.mRequests[asked].id(), CSCF_rqCxRegNotify);
    ASSERT_NE(lastCtx(), nullptr);
    EXPECT_EQ(lastCtx()->mState, sipRegBindState_Registered);
  }
}

TEST_F(QalmRegBsmTest, AnAcceptedRegisterAsksRestorationsInOrderThenIsAnsweredOnce) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule r = bobRule();
  r.mAssocRegiURI = {"sip:a@home1.net", "sip:b@home1.net", "sip:c@home1.net"};
  veve.mRules = {r};
  EXPECT_EQ(push("bob", regHeaders()), "");
  BcmSRegCTX *c = lastCtx();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registering);
  EXPECT_NE(c->mTimerId, 0u);  // the answer is supervised
  const uint64_t id = c->mBcsm.mCtxId;

  const std::string ok = answerAfter(0);
  ASSERT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok;
  EXPECT_EQ(hdr(ok, "P-Associated-URI"), "P-Associated-URI: <sip:bob@home1.net>, <tel:+15551234>");
  EXPECT_EQ(hdr(ok, "Service-Route").rfind("Service-Route: <sip:", 0), 0u);
  EXPECT_EQ(hdr(ok, "P-Charging-Vector"),
            "P-Charging-Vector: icid-value=\"AyretyU0dm\";orig-ioi=\"visited1.net\"");
  EXPECT_EQ(hdr(ok, "P-Charging-Function-Addresses"),
            "P-Charging-Function-Addresses: ecf=ecf1.home1.net");

  ASSERT_TRUE(until([&] { return veve.mRequests.size() >= 4; }));
  const SimVeve::Msg &sa = veve.mRequests[0];
  EXPECT_EQ(sa.mHead.mBodyLen, 4544u);
  const auto rq = sa.as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(rq.mAssignType, cscfAssignType_RegAssign);
  EXPECT_STREQ(rq.mPUID, "sip:bob@home1.net");
  EXPECT_STREQ(rq.mPRID, "bob@home1.net");
  EXPECT_STREQ(rq.mRestorInfo.mContact, "<sip:bob@192.0.2.10>");
  EXPECT_STREQ(rq.mRestorInfo.mPath, "<sip:term@pcscf1.visited1.net;lr>");
  const char *const regi[] = {"sip:a@home1.net", "sip:b@home1.net", "sip:c@home1.net"};
  // Sent in the answer's order: the relays may deliver them in another, the sequence tells.
  std::vector<SimVeve::Msg> rest(veve.mRequests.begin() + 1, veve.mRequests.begin() + 4);
  std::sort(rest.begin(), rest.end(), [](const SimVeve::Msg &a, const SimVeve::Msg &b) {
    return a.mHead.mSeqNum < b.mHead.mSeqNum;
  });
  for (int i = 0; i < 3; i++) {
    const auto rr = rest[i].as<CSCF_rqCxRegNotifyStruct>();
    EXPECT_EQ(rr.mPridRestoration, 1u);
    EXPECT_STREQ(rr.mPRID, regi[i]);
  }

  ASSERT_TRUE(until([&] { return vara.mRecords.size() >= 1; }));
  run(100);
  ASSERT_EQ(vara.mRecords.size(), 1u);
  EXPECT_EQ(vara.mRecords[0].ticket(), CallTicketType_EVENT);
  EXPECT_EQ(vara.mRecords[0].sipResponse(), 200u);

  c = qalmRegFindCTX(id, uTrue, uFalse);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
  EXPECT_EQ(c->mTimerId, 0u);
  EXPECT_EQ(c->mFlags.value & kQalmRegFlagWaitRsp, 0u);
  EXPECT_EQ(c->m3rdRegID, 0u);
  EXPECT_STREQ(c->mRealm, "home1.net");

  // A late success report finds nothing waiting: no second answer, the binding stays.
  qtest::LogCapture log;
  qalmRegEvt3rdRegOK(id, IFC_REGISTER, uTrue);
  EXPECT_TRUE(log.has("no REGISTER waiting. qalmRegSipEvt_3rdRegSucc ignored"));
  run(100);
  EXPECT_EQ(mStack->mRelayed.size(), 1u);
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), c);
  EXPECT_EQ(vara.mRecords.size(), 1u);
}

TEST_F(QalmRegBsmTest, CountsOfTheAnswerAboveItsArraysAreClamped) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule r = bobRule();
  r.mAssocRegiURI = {"sip:a@home1.net"};
  r.mEdit = [](uint32_t, char *body) {
    reinterpret_cast<CSCF_rsCxRegNotifyStruct *>(body)->mAssocRegiURICnt = 1000;
  };
  veve.mRules = {r};
  EXPECT_EQ(push("bob", regHeaders()), "");
  const std::string ok = answerAfter(0);
  EXPECT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok;
  run(200);
  EXPECT_EQ(veve.mRequests.size(), 1u + CX_MAX_ASSOC_URI);
}

TEST_F(QalmRegBsmTest, ALostServerAssignmentAnswerIs503) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule r = bobRule();
  r.mAction = SimVeve::Action::kSilent;
  veve.mRules = {r};
  EXPECT_EQ(push("bob", regHeaders()), "");
  ASSERT_NE(lastCtx(), nullptr);
  run(4800);
  EXPECT_TRUE(mStack->mRelayed.empty());
  const std::string rsp = answerAfter(0, 1000);
  EXPECT_EQ(rsp.rfind("SIP/2.0 503 ", 0), 0u) << rsp;
  EXPECT_EQ(lastCtx(), nullptr);
}

TEST_F(QalmRegBsmTest, AnAbandonedRegistrationEndsWithoutAnswer) {
  gRunBsm = false;
  BcmSRegCTX *c = registering("bob", regHeaders());
  ASSERT_NE(c, nullptr);
  const uint64_t id = c->mBcsm.mCtxId;
  c->mState = sipRegBindState_Challenging;
  QalmRegEvt e{};
  e.mEvtID = qalmRegSipEvt_RegisteringCanceled;
  qalmRegBSM(c, &e);
  run(200);
  EXPECT_TRUE(mStack->mRelayed.empty());
  EXPECT_EQ(qalmRegFindCTX(id, uTrue, uFalse), nullptr);
  EXPECT_TRUE(vara.mRecords.empty());
}

TEST_F(QalmRegBsmTest, ACallIdChangeOfARegisteredUserIsAnsweredWithTheReplacedSet) {
  const size_t asked = registeredBob();

  // Same contact, new Call-ID: the core replaces the binding; the HSS is not asked again.
  const std::string ok = push("bob", regHeaders(), "bob-new-call", 2);
  const std::string rsp = ok.empty() ? answerAfter(1) : ok;
  ASSERT_EQ(rsp.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << rsp;
  EXPECT_EQ(hdr(rsp, "P-Associated-URI"), "P-Associated-URI: <sip:bob@home1.net>, <tel:+15551234>");
  run(100);
  EXPECT_EQ(veve.mRequests.size(), asked);
  BcmSRegCTX *c = lastCtx();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
  EXPECT_EQ(c->mFlags.mReReg, 1u);
  EXPECT_STREQ(c->mChrgAddr.mPriEvtChrgFnc, "ecf1.home1.net");
}

// The shortcut makes a binding as an initial REGISTER does and is counted with them: past the
// overload control's REGISTER limit it is refused 503 with Retry-After, the HSS not asked and
// the registration kept.
TEST_F(QalmRegBsmTest, ACallIdChangePastTheRegisterLimitIsRefused) {
  const size_t asked = registeredBob();
  std::string rsp;
  {
    OvldSecond ovld(1);
    // The second's one REGISTER already passed.
    ovld.gap.bcm().mLastRegTime = kOvldSec;
    ovld.gap.bcm().secRegisterPassCount = 1;
    ovld.gap.bcm().secRegisterAttemptCount = 1;
    const std::string got = push("bob", regHeaders(), "bob-new-call", 2);
    rsp = got.empty() ? answerAfter(1) : got;
  }
  EXPECT_EQ(rsp.rfind("SIP/2.0 503 ", 0), 0u) << rsp;
  EXPECT_NE(hdr(rsp, "Retry-After"), "") << rsp;
  run(100);
  EXPECT_EQ(veve.mRequests.size(), asked);
}

// One user's REGISTERs take at most their share of the limit (an eighth: 1 of 8 here): past it
// the user's next is refused 503 with Retry-After before the limit is spent, the HSS not asked
// and nothing charged, and another user's REGISTER of the same second still passes.
TEST_F(QalmRegBsmTest, AUsersRegistersPastItsShareAreRefusedAndOthersKeepTheLimit) {
  const size_t asked = registeredBob();
  OvldSecond ovld(8);
  std::string got = push("bob", regHeaders(), "bob-share-1", 2);
  const std::string first = got.empty() ? answerAfter(1) : got;
  run(100);
  const size_t charged = vara.mRecords.size();
  got = push("bob", regHeaders(), "bob-share-2", 3);
  const std::string second = got.empty() ? answerAfter(2) : got;
  run(100);
  EXPECT_EQ(first.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << first;
  EXPECT_EQ(second.rfind("SIP/2.0 503 ", 0), 0u) << second;
  EXPECT_NE(hdr(second, "Retry-After"), "") << second;
  // bob's refusal charged nothing and spent nothing of the limit.
  EXPECT_EQ(vara.mRecords.size(), charged);
  EXPECT_EQ(ovld.gap.bcm().RegisterAttemptCount, 1u);
  // carol's passes: the HSS is asked for her only, and she is registered.
  SimVeve::Rule carol = bobRule();
  carol.mPuid = "sip:carol@";
  carol.mProfile = {{{"sip:carol@home1.net", false, ""}}};
  veve.mRules.push_back(carol);
  EXPECT_EQ(push("carol", regHeaders(), "carol-1", 1), "");
  ASSERT_TRUE(until([&] { return veve.mRequests.size() > asked; }));
  EXPECT_EQ(ovld.gap.bcm().RegisterAttemptCount, 2u);
  run(100);
  EXPECT_EQ(veve.mRequests.size(), asked + 1);
  const std::string third = answerAfter(3);
  EXPECT_EQ(third.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << third;
}

// Where a REGISTER meets the overload control with no room: bob's share of the second spent
// (the limit 8, his share 1), or the second's whole limit spent (the limit 1, its one passed).
enum class OvldGate { share, limit };
void spendGate(OvldSecond &ovld, OvldGate gate) {
  if (gate == OvldGate::share) {
    ASSERT_EQ(ccRegShare_REGISTER("sip:bob@home1.net"), 1);
    return;
  }
  ovld.gap.bcm().mRPS = 1;
  ovld.gap.bcm().mLastRegTime = kOvldSec;
  ovld.gap.bcm().secRegisterPassCount = 1;
  ovld.gap.bcm().secRegisterAttemptCount = 1;
}

// Every REGISTER of a registered user that asks the HSS or takes a binding is counted: a refresh
// on the binding's own Call-ID as much as a Call-ID change, past the user's share as past the
// limit. Refused 503 with Retry-After, the HSS not asked, nothing charged, and the registration
// kept: with room again the binding's own refresh is answered 200.
TEST_F(QalmRegBsmTest, EveryRegisterOfARegisteredUserIsCountedByTheOverloadControl) {
  size_t asked = registeredBob();
  struct Case {
    const char *name;
    bool newCallId;
    OvldGate gate;
  };
  const Case cases[] = {{"refresh, share", false, OvldGate::share},
                        {"refresh, limit", false, OvldGate::limit},
                        {"Call-ID change, share", true, OvldGate::share},
                        {"Call-ID change, limit", true, OvldGate::limit}};
  const std::string own = "bob-1j9FpLxk3u";
  int cseq = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t charged = vara.mRecords.size();
    std::string rsp;
    {
      OvldSecond ovld(8);
      ASSERT_NO_FATAL_FAILURE(spendGate(ovld, c.gate));
      const size_t before = mStack->mRelayed.size();
      ++cseq;
      const std::string got =
          push("bob", regHeaders(), c.newCallId ? "bob-count-" + std::to_string(cseq) : own, cseq);
      rsp = got.empty() ? answerAfter(before) : got;
      run(100);
    }
    EXPECT_EQ(rsp.rfind("SIP/2.0 503 ", 0), 0u) << rsp;
    EXPECT_NE(hdr(rsp, "Retry-After"), "") << rsp;
    EXPECT_EQ(veve.mRequests.size(), asked);
    EXPECT_EQ(vara.mRecords.size(), charged);
    const size_t before = mStack->mRelayed.size();
    const std::string got = push("bob", regHeaders(), own, ++cseq);
    rsp = got.empty() ? answerAfter(before) : got;
    EXPECT_EQ(rsp.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << rsp;
    ASSERT_TRUE(until([&] { return veve.mRequests.size() > asked; }));
    run(100);
    asked = veve.mRequests.size();
  }
}

// A retransmission of a REGISTER the overload control refused is refused again once the limit
// has room: the refusal table knows it, and its sender, told 503, is not registered behind its
// back. A new REGISTER of the same user then passes.
TEST_F(QalmRegBsmTest, ARetransmissionOfARegisterRefusedForOverloadIsRefusedAgain) {
  size_t asked = registeredBob();
  SimVeve::Rule carol = bobRule();
  carol.mPuid = "sip:carol@";
  carol.mProfile = {{{"sip:carol@home1.net", false, ""}}};
  veve.mRules.push_back(carol);
  struct Case {
    const char *name;
    bool newCallId;  // bob's Call-ID change, else carol's initial REGISTER
    OvldGate gate;
  };
  const Case cases[] = {{"initial, limit", false, OvldGate::limit},
                        {"Call-ID change, share", true, OvldGate::share},
                        {"Call-ID change, limit", true, OvldGate::limit}};
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string user = c.newCallId ? "bob" : "carol";
    const std::string callId = user + "-again-" + std::to_string(++n);
    const int cseq = 10 * n;
    auto send = [&](int seq) {
      const size_t before = mStack->mRelayed.size();
      const std::string got = push(user, regHeaders(), callId, seq);
      return got.empty() ? answerAfter(before) : got;
    };
    std::string first;
    {
      OvldSecond ovld(8);
      ASSERT_NO_FATAL_FAILURE(spendGate(ovld, c.gate));
      first = send(cseq);
      run(100);
    }
    EXPECT_EQ(first.rfind("SIP/2.0 503 ", 0), 0u) << first;
    const size_t charged = vara.mRecords.size();
    std::string again, fresh;
    {
      OvldSecond room(1000);
      again = send(cseq);  // the same branch: a retransmission
      run(100);
      EXPECT_EQ(veve.mRequests.size(), asked);
      EXPECT_EQ(vara.mRecords.size(), charged);
      // A new REGISTER passes: carol's asks the HSS, bob's Call-ID change takes its answer over.
      fresh = send(cseq + 1);
      run(100);
      asked = veve.mRequests.size();
    }
    EXPECT_EQ(again.rfind("SIP/2.0 503 ", 0), 0u) << again;
    EXPECT_NE(hdr(again, "Retry-After"), "") << again;
    EXPECT_EQ(fresh.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << fresh;
  }
}

// Nothing shows another client's REGISTERs naming bob (each with a private identity of its own
// and a Call-ID of its own) to be bob's: they spend none of bob's share, and bob's one REGISTER
// in the second is served. A client's REGISTERs cost no one else's budget.
TEST_F(QalmRegBsmTest, AnotherClientsRegistersNamingAUserDoNotSpendThatUsersShare) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  veve.mRules = {bobRule()};
  std::string mallory = regHeaders();
  const std::string who = "username=\"bob@home1.net\"";
  mallory.replace(mallory.find(who), who.size(), "username=\"mallory@home1.net\"");
  OvldSecond ovld(64);  // a share of 8
  for (int i = 1; i <= 8; i++) {
    push("bob", mallory, "mallory-" + std::to_string(i), i);
    run(20);
  }
  run(200);
  const size_t before = mStack->mRelayed.size();
  const std::string direct = push("bob", regHeaders(), "bob-own", 100);
  const std::string own = direct.empty() ? answerAfter(before) : direct;
  EXPECT_EQ(own.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << own.substr(0, 200);
}

// A REGISTER only the HSS can tell the user's is counted under the pair it names (the user and
// the private identity it gives): another client's REGISTERs naming bob under its own private
// identity (each a Call-ID and contact of its own, the HSS refusing the pair) spend none of
// bob's share, whatever bob sends next: his initial REGISTER, the refresh of his binding, a new
// Call-ID of his device. Refused, they spend not even their pair's: its ninth in the second
// still reaches the HSS, bounded by the count of all.
TEST_F(QalmRegBsmTest, RegistersTheHssIsToJudgeAreCountedUnderThePairTheyName) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule notHis = bobRule();
  notHis.mOfPrid = "mallory@home1.net";
  notHis.mResult = uFalse;
  notHis.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
  veve.mRules = {notHis, bobRule()};
  std::string mallory = regHeaders();
  const std::string who = "username=\"bob@home1.net\"";
  mallory.replace(mallory.find(who), who.size(), "username=\"mallory@home1.net\"");
  const auto answer = [&](const std::string &callId, int cseq, const std::string &headers,
                          const std::string &contact) {
    const size_t before = mStack->mRelayed.size();
    const std::string direct = push("bob", headers, callId, cseq, contact);
    return direct.empty() ? answerAfter(before) : direct;
  };
  struct Case {
    const char *name;
    const char *callId;  // bob's own REGISTER
  };
  const Case cases[] = {{"initial", "bob-own"}, {"refresh", "bob-own"}, {"Call-ID change", "bob-new"}};
  int cseq = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OvldSecond ovld(64);  // a share of 8
    for (int i = 1; i <= 9; i++) {
      ++cseq;
      const std::string got = answer("mallory-" + std::to_string(cseq), cseq, mallory,
                                     "sip:m" + std::to_string(cseq) + "@192.0.2.66");
      EXPECT_EQ(got.rfind("SIP/2.0 403 ", 0), 0u) << i << got;
      run(20);
    }
    const std::string own = answer(c.callId, ++cseq, regHeaders(), "");
    EXPECT_EQ(own.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << own.substr(0, 200);
    run(100);
  }
}

// A REGISTER past its intake that the HSS refuses (an identity it does not know: 403) is let go
// as a refusal; its retransmission (the 403 lost) meets the same cause and gets the same answer
// (RFC 3261 17.2.2), whatever the overload control: no count refused its first copy, the limit
// has room, so neither 503 nor a Retry-After that would have the client come back for nothing.
TEST_F(QalmRegBsmTest, ARetransmissionOfARegisterTheHssRefusedGetsItsFirstAnswerAgain) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  veve.mRules = {failedAssignment("sip:bob@", cscfFC_DIAMETER_ERROR_USER_UNKNOWN)};
  OvldSecond room(1000);
  std::vector<std::string> got;
  std::vector<size_t> asked, charged;
  for (int copy = 0; copy < 2; copy++) {
    const size_t before = mStack->mRelayed.size();
    const std::string direct = push("bob", regHeaders(), "bob-unknown", 7);  // one branch
    got.push_back(direct.empty() ? answerAfter(before) : direct);
    run(100);
    asked.push_back(veve.mRequests.size());
    charged.push_back(vara.mRecords.size());
  }
  EXPECT_EQ(got[0].rfind("SIP/2.0 403 ", 0), 0u) << got[0];
  EXPECT_EQ(got[1].rfind("SIP/2.0 403 ", 0), 0u) << got[1];
  EXPECT_EQ(hdr(got[1], "Retry-After"), "") << got[1];
  // The HSS asked again, at the count's cost; the answer charged once, past the intake.
  EXPECT_EQ(asked, (std::vector<size_t>{1, 2}));
  EXPECT_EQ(charged, (std::vector<size_t>{1, 1}));
}

// A private identity is no secret (every REGISTER of its user carries it in the clear): another
// client's REGISTERs naming bob under bob's own private identity, each a Call-ID and contact of
// its own that the HSS refuses, show nothing of bob and must spend none of the share bob's own
// initial REGISTER is counted under.
TEST_F(QalmRegBsmTest, RegistersNamingAUserUnderItsOwnPrivateIdentitySpendNoneOfItsShare) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule refused = bobRule();
  refused.mResult = uFalse;
  refused.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
  veve.mRules = {refused};
  OvldSecond ovld(64);  // a share of 8
  for (int i = 1; i <= 8; i++) {
    const size_t before = mStack->mRelayed.size();
    const std::string direct = push("bob", regHeaders(), "mallory-" + std::to_string(i), i,
                                    "sip:m" + std::to_string(i) + "@192.0.2.66");
    const std::string got = direct.empty() ? answerAfter(before) : direct;
    EXPECT_EQ(got.rfind("SIP/2.0 403 ", 0), 0u) << i << got.substr(0, 120);
    run(20);
  }
  run(100);
  veve.mRules = {bobRule()};
  const size_t before = mStack->mRelayed.size();
  const std::string direct = push("bob", regHeaders(), "bob-own", 100);
  const std::string own = direct.empty() ? answerAfter(before) : direct;
  EXPECT_EQ(own.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << own.substr(0, 200);
}

// Whether a REGISTER spends the share it is counted under follows its answer: one accepted
// spends it, one refused (by the HSS, or as a client's mistake before any Cx request) spends
// none, under either key. Bob's own: the refresh of his binding, with a share of 2 and one
// refresh answered 200 first, so that his next refresh is at the share's edge (503 when the one
// under test spent it, 200 when not). The pair of bob and his private identity: his initial
// REGISTER, with a share of 1; one accepted registers the device, so that his next REGISTER
// under that identity would be its take-over, counted as his own: the pair's room is read from
// its count instead.
struct ShareCase {
  const char *mName;
  bool mPair;          // under the pair (an initial REGISTER), else bob's own (a refresh)
  const char *mDrop;   // a header line of the REGISTER under test left out, "" none
  const char *mAdd;    // a header line added to it
  bool mHssRefuses;    // the HSS refuses it
  const char *mFirst;  // its answer's status line starts so
  bool mSpent;
};

class QalmRegShareTest : public QalmRegBsmTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(QalmRegShareTest, OnlyARegisterAcceptedSpendsItsShare) {
  const ShareCase &c = GetParam();
  if (c.mPair)
    ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  else
    registeredBob();  // the binding refreshed, before any count
  veve.mRules = {bobRule()};
  SimVeve::Rule refused = bobRule();
  refused.mResult = uFalse;
  refused.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
  int cseq = 10;
  const auto send = [&](const std::string &headers) {
    const size_t before = mStack->mRelayed.size();
    const std::string direct = push("bob", headers, "", ++cseq);
    const std::string got = direct.empty() ? answerAfter(before) : direct;
    run(100);
    return got;
  };
  OvldSecond ovld(c.mPair ? 8 : 16);
  if (!c.mPair) {
    const std::string first = send(regHeaders());
    ASSERT_EQ(first.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << first.substr(0, 200);
  }
  std::string tested = regHeaders();
  if (c.mDrop[0] != '\0') {
    const size_t at = tested.find(c.mDrop);
    ASSERT_NE(at, std::string::npos);
    tested.erase(at, tested.find("\r\n", at) + 2 - at);
  }
  tested += c.mAdd;
  if (c.mHssRefuses) veve.mRules = {refused};
  const std::string got = send(tested);
  EXPECT_EQ(got.rfind(c.mFirst, 0), 0u) << got.substr(0, 200);
  veve.mRules = {bobRule()};
  if (c.mPair) {
    EXPECT_EQ(ccRegShare_REGISTER("sip:bob@home1.net", "bob@home1.net"), c.mSpent ? 0 : 1);
    return;
  }
  const std::string next = send(regHeaders());
  EXPECT_EQ(next.rfind(c.mSpent ? "SIP/2.0 503 " : "SIP/2.0 200 OK\r\n", 0), 0u)
      << next.substr(0, 200);
}

const ShareCase kShareCases[] = {
    {"PairAccepted", true, "", "", false, "SIP/2.0 200 OK\r\n", true},
    {"PairRefusedByTheHss", true, "", "", true, "SIP/2.0 403 ", false},
    {"PairMissingAuthorization", true, "Authorization:", "", false,
     "SIP/2.0 403 Missing Authorization\r\n", false},
    {"PairWithoutPath", true, "Path:", "", false, "SIP/2.0 400 ", false},
    {"PairWithoutChargingVector", true, "P-Charging-Vector:", "", false, "SIP/2.0 400 ", false},
    {"PairIntervalTooBrief", true, "", "Expires: 1\r\n", false, "SIP/2.0 423 ", false},
    {"OwnAccepted", false, "", "", false, "SIP/2.0 200 OK\r\n", true},
    {"OwnRefusedByTheHss", false, "", "", true, "SIP/2.0 403 ", false},
    {"OwnMissingAuthorization", false, "Authorization:", "", false,
     "SIP/2.0 403 Missing Authorization\r\n", false},
    {"OwnWithoutPath", false, "Path:", "", false, "SIP/2.0 400 ", false},
    {"OwnWithoutChargingVector", false, "P-Charging-Vector:", "", false, "SIP/2.0 400 ", false},
    {"OwnIntervalTooBrief", false, "", "Expires: 1\r\n", false, "SIP/2.0 423 ", false},
};
INSTANTIATE_TEST_SUITE_P(Answers, QalmRegShareTest, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase> &i) {
                           return std::string(i.param.mName);
                         });

// The binding table on SQLite files behind the database layer, as the process has it.
class QalmRegBsmDbTest : public QalmRegBsmTest {
 protected:
  void SetUp() override {
    QalmRegBsmTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(qalmxditest::openTwoHosts(dir(), &mSqlite));
    mMgr = new QalmRegDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = 16;
    capa.mRegShmKey = regGuard.key();
    capa.mRegTableId[0] = -1;
    capa.mInstID = kInst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = 1;
    ASSERT_EQ(mMgr->mInitialize(&capa), uTrue);
    var.mRegDataMgr = mMgr;
  }
  void TearDown() override {
    if (mMgr != nullptr) {
      mMgr->mTerminate();
      delete mMgr;
      mMgr = nullptr;
    }
    resetXdi();
    delete mSqlite;
    mSqlite = nullptr;
    QalmRegBsmTest::TearDown();
  }
  static void resetXdi() { qalmxditest::resetXdi(); }

  XdiSqliteDriver *mSqlite = nullptr;
  QalmRegDataMgr *mMgr = nullptr;
};

TEST_F(QalmRegBsmDbTest, TheAcceptedBindingsRowReadsBackAsRegisteredEvenWithAQuote) {
  ASSERT_TRUE(para.addHomeDomain("home1.net", 4));
  SimVeve::Rule r = bobRule();
  r.mPuid = "sip:o'brien@";
  r.mPrid = "o'brien@home1.net";
  r.mProfile = {{{"sip:o'brien@home1.net", false, ""}}};
  veve.mRules = {r};
  const std::string headers =
      "Authorization: Digest username=\"o'brien@home1.net\", realm=\"home1.net\", nonce=\"\", "
      "uri=\"sip:home1.net\", response=\"\"\r\n"
      "P-Charging-Vector: icid-value=AyretyU0dm;orig-ioi=visited1.net\r\n"
      "Path: <sip:term@pcscf1.visited1.net;lr>\r\n"
      "P-Visited-Network-ID: home1.net\r\n";
  EXPECT_EQ(push("o'brien", headers), "");
  ASSERT_FALSE(gEvts.empty());
  const SipRegBindId bindId = gEvts.back().mBindId;
  const std::string ok = answerAfter(0);
  ASSERT_EQ(ok.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << ok;
  ASSERT_TRUE(until([&] { return veve.mRequests.size() >= 1; }));
  const auto rq = veve.mRequests[0].as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_STREQ(rq.mPUID, "sip:o'brien@home1.net");
  EXPECT_STREQ(rq.mPRID, "o'brien@home1.net");

  TBL_REG_BINDING *row = nullptr;
  ASSERT_EQ(qalmRegDataFetchBindTbl(bindId, &row), uTrue);
  EXPECT_EQ(row->bindId, bindId);
  EXPECT_STREQ(row->aor, "sip:o'brien@home1.net");
  EXPECT_STREQ(row->contact, "<sip:o'brien@192.0.2.10>");
  EXPECT_STREQ(row->sipCallId, "o'brien-1j9FpLxk3u");
  EXPECT_STREQ(row->pathList, "<sip:term@pcscf1.visited1.net;lr>");
  EXPECT_EQ(row->bindState, sipRegBindState_Registered);
}

}  // namespace
