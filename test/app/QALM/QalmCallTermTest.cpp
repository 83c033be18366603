// The terminating call set-up over the call manager on the relay-mode stack: Bob's INVITE
// through the call event entry, admission and checks, his bindings from the registrar, his
// profile and terminating iFCs from the iFC store, the answers of the routing block and the HSS
// handed to the context as its BCSM events, the detour through his servers, and the decision on
// the target. The points after set-up are left out of the table, so a move there stays
// recorded in the context.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>

#include "QalmCallTermEnv.h"
#include "app/QALM/QalmTr.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "support/LogCapture.h"
#include "support/OvldGap.h"

namespace {

using qalmcalltest::kBob;
using sipcalltest::gHeard;

constexpr const char *kCarol = "sip:carol@biloxi.example.com";
constexpr const char *kAs1 = "sip:as1.home.example.net";

class QalmCallTermTest : public qalmcalltest::TermEnv {
 protected:
  QalmCallTermTest() : TermEnv(BCSM_PIC_T_AnalyzeNumber) {}

  // Bob's contacts at the registrar, from distinct addresses.
  void bobRegistered(int n) {
    startReg();
    for (int i = 1; i <= n; i++) {
      const std::string host = "sip:bob@10.0.0." + std::to_string(10 + i) + ":5060";
      ASSERT_NE(binding(kBob, "<" + host + ">", host), nullptr) << i;
    }
  }
  // An unregistered callee's context that has passed T_Null, waiting in pic.
  BcmSCallCTX *standing(B_bcsmPic pic, const std::string &reqUri = kBob) {
    BcmSCallCTX *c = call({}, reqUri);
    if (c == nullptr) return nullptr;
    at(c, pic);
    return c;
  }
  // A context at T_EvaliFC whose iFC named as1, and the INVITE sent there (empty when none).
  BcmSCallCTX *toServer(std::string *inv, IfcSessInfoType handling = IFC_SESS_CONTINUE,
                        const std::string &reqUri = kBob) {
    BcmSCallCTX *c = standing(BCSM_PIC_T_EvaliFC, reqUri);
    if (c == nullptr) return nullptr;
    c->mFlags.mIsIfcTriggering = 1;
    IFCResType &r = c->mIFCSet.mResp;
    snprintf(r.mAsSipUri, sizeof(r.mAsSipUri), "%s", kAs1);
    r.mPriority = 0;
    r.mSessionInfo = handling;
    CSCF_Tran_RS rs = route(c, 5095);
    const size_t from = mark();
    fireNrc(c, &rs);
    const std::vector<std::string> out = relayedSince(from, "INVITE ");
    *inv = out.size() == 1 ? out[0] : "";
    return c;
  }
  // The server sends the INVITE back through this node's service leg, to reqUri.
  void serverReturns(const std::string &inv, const std::string &reqUri,
                     const std::string &callId = "as1-back@as1") {
    const std::vector<std::string> r = routes(inv);
    ASSERT_GE(r.size(), 2u) << inv;
    std::string back = farRequest(
        sipMethod_INVITE, 1, "z9hG4bK" + callId.substr(0, 7), callId, "as1tag", "",
        {{"Route", r[1]}, {"P-Charging-Vector", "icid-value=abc;orig-ioi=as1.example.net"}});
    back.replace(strlen("INVITE "), strlen(kBob), reqUri);
    ASSERT_EQ(push(back), sipRtn_OK);
  }
  static std::string reqUriOf(SipMsgId msg) {
    char uri[256] = {0};
    if (bcmSipMsgGetReqURI(msg, uri, sizeof(uri), uFalse) != uTrue) return "";
    return uri;
  }
};

TEST_F(QalmCallTermTest, RegisteredCalleeIsTakenInAndHisContactsForked) {
  bobRegistered(3);
  ASSERT_TRUE(profile());
  qtest::LogCapture log;
  BcmSCallCTX *c = call({{"P-Charging-Vector", "icid-value=abc123;orig-ioi=far.example.net"},
                         {"User-Agent", "softphone/1.0"}});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_terminate);
  EXPECT_EQ(c->mLegID[LEG_TYPE_term], tCall);
  EXPECT_STREQ(c->mPUID, kBob);
  EXPECT_STREQ(c->mICID, "abc123");
  EXPECT_STREQ(c->mOrigIOI, "far.example.net");
  EXPECT_STREQ(c->mTermIOI, "ioi2.home.example.net");
  EXPECT_STREQ(c->mCgUAInfo, "softphone/1.0");
  EXPECT_NE(c->mCallTime.time[sipCallTimeId_Attempt].tv_sec, 0);
  ASSERT_NE(c->mSaveMsg, 0u);
  EXPECT_EQ(hdr(c->mSaveMsg, "P-Charging-Vector"), "");
  // The INVITE had no charging addresses: the profile's are added, once.
  EXPECT_NE(hdr(c->mSaveMsg, "P-Charging-Function-Addresses").find("ccf1.home.example.net"),
            std::string::npos);
  EXPECT_EQ(hdr(c->mSaveMsg, "P-Charging-Function-Addresses", 1), "");
  // Every binding is a fork leg; no iFC, so the contacts are ordered and a mode chosen.
  EXPECT_EQ(c->mForkSet.mLegCnt, 3u);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  EXPECT_EQ(c->mFlags.mIsIfcTriggering, 0u);
  EXPECT_EQ(c->mFlags.mIsSequentialFork + c->mFlags.mIsParallelFork, 1u);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown);
  EXPECT_TRUE(log.has("NEW CALL"));

  // The caller's own charging addresses stay the only ones.
  BcmSCallCTX *d = call({{"P-Charging-Function-Addresses", "ccf=far-ccf.example.net"}});
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mFlags.mIsHavePCFA, 1u);
  EXPECT_NE(hdr(d->mSaveMsg, "P-Charging-Function-Addresses").find("far-ccf"), std::string::npos);
  EXPECT_EQ(hdr(d->mSaveMsg, "P-Charging-Function-Addresses", 1), "");

  // T_Null takes only a new INVITE.
  at(c, BCSM_PIC_T_Null);
  qtest::LogCapture log2;
  fire(c, bcmCallEvtId_Answered);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Null);
  EXPECT_TRUE(log2.has("Invalid Event(0x00000004"));
}

TEST_F(QalmCallTermTest, WildcardMatchMakesTheDirectoryNumberTheIdentity) {
  {
    snprintf(uror->mSldExtInfo.mVDN, sizeof(uror->mSldExtInfo.mVDN), "%s",
             "sip:8001@pbx.biloxi.example.com");
    uror->mSldExtInfo.mIsWCardMatched = uTrue;
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->mFlags.mIsWCardMatched, 1u);
    EXPECT_STREQ(c->mPUID, "sip:8001@pbx.biloxi.example.com");
    EXPECT_EQ(reqUriOf(c->mSaveMsg), "sip:8001@pbx.biloxi.example.com");
  }
  {
    // A number filling its whole field is cut to the identity's.
    memset(uror->mSldExtInfo.mVDN, '9', sizeof(uror->mSldExtInfo.mVDN));
    BcmSCallCTX *c = call();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(strnlen(c->mPUID, sizeof(c->mPUID)), sizeof(c->mPUID) - 1);
    EXPECT_EQ(c->mPUID[0], '9');
  }
  uror->mSldExtInfo.mIsWCardMatched = uFalse;
}

// Every way out of T_AuthAttempt once its query is out: Bob unregistered with a profile, Carol
// barred.
TEST_F(QalmCallTermTest, AuthAttemptOutcomes) {
  ASSERT_TRUE(profile());
  ASSERT_TRUE(profile(true, {}, kCarol));
  enum Kind { kPsiFail, kPsiRoute, kCx, kCxTimeout, kNrcTimeout };
  const struct {
    const char *what;
    const char *callee;
    Kind kind;
    int result;
    CscfFailCode cxFail;
    B_bcsmPic pic;
    B_failCode fc;
    int status;  // 0: not checked
  } cases[] = {
      {"no PSI route: the profile query, which cannot be sent here", kBob, kPsiFail, 0, cscfFC_none,
       BCSM_PIC_T_Disconnect, FC_interworking_unspecified, 500},
      {"Cx failure", kBob, kCx, 0, cscfFC_DIAMETER_ERROR_USER_UNKNOWN, BCSM_PIC_T_Disconnect,
       ccCxFailCode2FailCode(cscfFC_DIAMETER_ERROR_USER_UNKNOWN), 0},
      {"15007 proceeds: not barred, no iFC, unregistered without trigger", kBob, kCx, 0,
       cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE, BCSM_PIC_T_Disconnect, FC_subs_absent, 480},
      {"Cx success, the same road", kBob, kCx, 1, cscfFC_none, BCSM_PIC_T_Disconnect,
       FC_subs_absent, 480},
      {"Cx success for a barred callee", kCarol, kCx, 1, cscfFC_none, BCSM_PIC_T_Disconnect,
       FC_called_barring, 404},
      {"Cx timeout", kBob, kCxTimeout, 0, cscfFC_none, BCSM_PIC_T_Disconnect, FC_temp_fail, 500},
      {"PSI query timeout", kBob, kNrcTimeout, 0, cscfFC_none, BCSM_PIC_T_Disconnect,
       FC_routing_fail, 500},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = call({}, k.callee);
    ASSERT_NE(c, nullptr) << k.what;
    // Unregistered: the PSI query finds no routing block here.
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.what;
    expectCause(c, FC_routing_fail, 500, "PSI query not sent");
    at(c, BCSM_PIC_T_AuthAttempt);
    if (k.kind == kPsiFail) {
      CSCF_Tran_RS rs = route(c);
      rs.mTodoNrc = TodoNrc_fail;
      fireNrc(c, &rs);
    } else if (k.kind == kCx) {
      CSCF_rsCxRegNotifyStruct rs;
      memset(&rs, 0, sizeof(rs));
      rs.mResult = k.result == 1 ? uTrue : uFalse;
      rs.mFailCode = k.cxFail;
      fireCx(c, &rs);
    } else {
      fire(c, k.kind == kCxTimeout ? bcmTimerEvtId_CxQuery : bcmTimerEvtId_NrcQuery);
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.pic) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc) << k.what;
    if (k.status != 0) {
      EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), k.status) << k.what;
    }
    EXPECT_EQ(c->mFlags.mIsIndirectPSI, 0u) << k.what;
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallTermTest, PsiRouteGoesStraightToSendCall) {
  BcmSCallCTX *c = standing(BCSM_PIC_T_AuthAttempt, "sip:conf@biloxi.example.com");
  ASSERT_NE(c, nullptr);
  CSCF_Tran_RS rs = route(c, 5097);
  rs.mNeedToReport_mOgtAddr = uTrue;
  fireNrc(c, &rs);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SendCall);
  EXPECT_EQ(c->mFlags.mIsIndirectPSI, 1u);
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 1u);
  EXPECT_EQ(c->mNeedToReport_mOgtAddr, uTrue);
  EXPECT_EQ(c->mOgtAddr.mPort, 5097u);
  EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown);
}

TEST_F(QalmCallTermTest, SessionExpiresAgainstMinSe) {
  bobRegistered(1);
  ASSERT_TRUE(profile());
  const struct {
    const char *se;
    bool refused;
  } cases[] = {{"90", false}, {"89", true}, {"1800", false}};
  for (const auto &k : cases) {
    BcmSCallCTX *c = call({{"Session-Expires", k.se}, {"Supported", "timer"}});
    ASSERT_NE(c, nullptr) << k.se;
    if (k.refused) {
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.se;
      expectCause(c, FC_protocol_error_unspecified, 422, k.se);
    } else {
      EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute) << k.se;
    }
    qalmCallTermCTX(c);
  }
}

// The call gap at one INVITE a second: with overload control on, the second INVITE of the
// second is refused; with it off, the gap is not asked.
TEST_F(QalmCallTermTest, OverloadControlOffAndOn) {
  bobRegistered(1);
  ASSERT_TRUE(profile());
  for (bool on : {true, false}) {
    if (!on) {
      ASSERT_TRUE(ifcSite.cfg.addSysParam("CHECK_OVLC", "NO"));
    }
    qtest::OvldGap gap;
    ASSERT_NO_FATAL_FAILURE(gap.install(1));
    BcmSCallCTX *first = call();
    BcmSCallCTX *second = call();
    gap.off();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute) << on;
    if (on) {
      EXPECT_EQ(second->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
      expectCause(second, FC_overload_st, 503, "overload");
    } else {
      EXPECT_EQ(second->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
    }
    qalmCallTermCTX(first);
    qalmCallTermCTX(second);
  }
}

int64_t gOutageNow = 0;
int64_t outageNow() { return gOutageNow; }

// A flood of INVITEs over the call gap, at the operator's levels: the refusals are all answered,
// and the log has the first refusal's CRIT line and, 10 s after the flood, one line with the
// count (one CRIT line a refused INVITE before).
TEST_F(QalmCallTermTest, OverloadFloodIsOneLineAndItsCount) {
  bobRegistered(1);
  ASSERT_TRUE(profile());
  gOutageNow = int64_t{1} << 50;
  uOutageSetClockForTest(outageNow);
  uOutageTick(gOutageNow);  // an outage an earlier case left is over
  constexpr int kInvites = 8;  // the calls this world holds
  int refused = 0;
  bool made = true;
  std::string text;
  {
    qtest::LogCapture log(ulog::WARN | ulog::MAJ | ulog::CRIT);
    qtest::OvldGap gap;
    gap.install(1);
    for (int i = 0; i < kInvites && made; i++) {
      BcmSCallCTX *c = call();
      made = c != nullptr;
      if (made && c->mBcsm.mBcsmPic == BCSM_PIC_T_Disconnect) refused++;
      if (made) qalmCallTermCTX(c);
    }
    gap.off();
    gOutageNow += 10000;
    uOutageTick(gOutageNow);
    text = log.text();
  }
  uOutageSetClockForTest(nullptr);
  ASSERT_TRUE(made);
  EXPECT_GE(refused, kInvites - 2);  // one a second passes
  auto count = [&](const std::string &s) {
    size_t n = 0;
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("Overload control. result fail"), 2u) << text;
  EXPECT_EQ(count(") Overload control. result fail\n"), 1u) << text;
  EXPECT_EQ(count("<qalmTermCall_AuthAttempt> : Overload control. result fail: over after 0 s: " +
                  std::to_string(refused - 1) + " more after the first line, none for 10 s"),
            1u)
      << text;
}

TEST_F(QalmCallTermTest, RestorationItemsMakeTheCalleeRegistered) {
  ASSERT_TRUE(profile());
  BcmSCallCTX *c = standing(BCSM_PIC_T_AuthAttempt);
  ASSERT_NE(c, nullptr);
  qtest::LogCapture log;
  CSCF_rsCxRegNotifyStruct rs;
  memset(&rs, 0, sizeof(rs));
  rs.mResult = uTrue;
  // More items than the answer holds: five are read.
  rs.mRestorInfoCnt = 9;
  fireCx(c, &rs);
  ASSERT_EQ(c->mFlags.mIsRestored, 1u);
  EXPECT_EQ(c->mFlags.mIsRegistered, 1u);
  const BcmSRestCTX *rest = qalmFindRestoredCTX(c->mRegID);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->mRestorInfoCnt, 5u);
  // Registered now: its iFCs with the registered case, then on to the contacts.
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute);
  EXPECT_TRUE(log.has("notify reg-event for trigger new registration"));
  qalmTermRestoredInfo(c->mRegID);
}

// ---- the terminating iFCs

// Bob's servers: as1 and as2 for the registered case, as3 for the unregistered one.
TEST_F(QalmCallTermTest, SessionCaseByRegistrationAndEvaluationResumedAfterEachServer) {
  ASSERT_TRUE(profile(
      false, {termIfc(1, kAs1, IFC_TERM_REG), termIfc(2, "sip:as2.home.example.net", IFC_TERM_REG),
              termIfc(3, "sip:as3.home.example.net", IFC_TERM_UNREG)}));
  {
    // Unregistered: the profile came, the unregistered case names as3; its route cannot be
    // asked here.
    BcmSCallCTX *c = standing(BCSM_PIC_T_AuthAttempt);
    ASSERT_NE(c, nullptr);
    CSCF_rsCxRegNotifyStruct rs;
    memset(&rs, 0, sizeof(rs));
    rs.mResult = uTrue;
    fireCx(c, &rs);
    EXPECT_EQ(c->mFlags.mIsIfcTriggering, 1u);
    EXPECT_STREQ(c->mIFCSet.mResp.mAsSipUri, "sip:as3.home.example.net");
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
    expectCause(c, FC_routing_fail, 500, "server route not sent");
    qalmCallTermCTX(c);
  }
  bobRegistered(1);
  BcmSCallCTX *c = call();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->mIFCSet.mResp.mAsSipUri, kAs1);
  const int32_t firstPos = c->mIFCSet.mResp.mPriority;
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect);
  // As if the route had come: as1 gets the INVITE and sends it back for the same callee, and
  // the evaluation goes on after as1.
  at(c, BCSM_PIC_T_EvaliFC);
  CSCF_Tran_RS rs = route(c, 5095);
  const size_t from = mark();
  fireNrc(c, &rs);
  const std::vector<std::string> out = relayedSince(from, "INVITE ");
  ASSERT_EQ(out.size(), 1u);
  serverReturns(out[0], kBob);
  EXPECT_NE(c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term], 0u);
  EXPECT_STREQ(c->mIFCSet.mResp.mAsSipUri, "sip:as2.home.example.net");
  EXPECT_GT(c->mIFCSet.mResp.mPriority, firstPos);
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 0u);
}

TEST_F(QalmCallTermTest, InviteToTheServerAndBack) {
  ASSERT_TRUE(profile());
  const struct {
    const char *what;
    const char *back;
    bool determined;
  } cases[] = {
      {"same callee: no further iFC, on to the contacts", kBob, false},
      {"another Request-URI: a determined target", "sip:carol@chicago.example.com", true},
  };
  int n = 0;
  for (const auto &k : cases) {
    std::string inv;
    BcmSCallCTX *c = toServer(&inv);
    ASSERT_NE(c, nullptr) << k.what;
    ASSERT_FALSE(inv.empty()) << k.what;
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_EvaliFC) << k.what;
    ASSERT_EQ(c->mIFCSet.mLegCnt, 1u);
    EXPECT_STREQ(c->mIFCSet.mLegs[0].mOrigIOI[LEG_TYPE_orig], "ioi3.home.example.net");
    EXPECT_EQ(c->mBcsm.mTimerId, 0u) << "no BCSM timer while the server holds the INVITE";
    const std::vector<std::string> r = routes(inv);
    ASSERT_GE(r.size(), 2u) << inv;
    EXPECT_NE(r[0].find("as1.home.example.net"), std::string::npos) << inv;
    EXPECT_NE(line(inv, "P-Charging-Vector").find("orig-ioi=\"ioi3.home.example.net\""),
              std::string::npos)
        << inv;

    const std::string callId = "as1-back" + std::to_string(++n) + "@as1";
    // The same call, not a new one: the call limit does not count it again.
    qtest::OvldGap gap;
    ASSERT_NO_FATAL_FAILURE(gap.install(10));
    serverReturns(inv, k.back, callId);
    EXPECT_EQ(gap.bcm().CallAttemptCount, 0u) << k.what;
    gap.off();
    const BcmIFCLeg &leg = c->mIFCSet.mLegs[0];
    EXPECT_NE(leg.mLegID[LEG_TYPE_term], 0u) << k.what;
    EXPECT_STREQ(leg.mCalledURI, k.back) << k.what;
    EXPECT_STREQ(leg.mOrigIOI[LEG_TYPE_term], "as1.example.net") << k.what;
    EXPECT_STREQ(leg.mTermIOI[LEG_TYPE_term], "ioi3.home.example.net") << k.what;
    EXPECT_EQ(hdr(c->mSaveMsg, "Call-ID"), callId) << k.what;
    EXPECT_EQ(hdr(c->mSaveMsg, "P-Charging-Vector"), "") << k.what;
    EXPECT_EQ(c->mFlags.mIsDetOrigLeg, k.determined ? 1u : 0u) << k.what;
    if (k.determined) {
      EXPECT_STREQ(c->mChrgReqURI, k.back);
    }
    // Unregistered but triggered, or determined: no caller preferences, on to routing.
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_SelectRoute) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown) << k.what;
    qalmCallTermCTX(c);
  }
}

// The server retargeted the call when the Request-URI it sends back differs from the one it got
// by the URI's own comparison: RFC 3966 4 for tel (every parameter counts, in any order, without
// case, visual separators aside), RFC 3261 19.1.4 for sip (a parameter only one carries is not
// seen). The server gets the Request-URI as the caller wrote it, every parameter kept.
TEST_F(QalmCallTermTest, ARequestUriBackFromTheServerIsComparedWithEveryParameterItWasSent) {
  ASSERT_TRUE(profile());
  const struct {
    const char *sent, *back;
    bool retarget;
  } cases[] = {
      // tel: a parameter added
      {"tel:+15551234", "tel:+15551234;npdi", true},
      {"tel:+15551234;npdi", "tel:+15551234;npdi;rn=+15559999", true},
      {"tel:+15551234", "tel:+15551234;ext=22", true},
      {"tel:+15551234", "tel:+15551234;isub=1234", true},
      {"tel:+15551234", "tel:+15551234;cic=+11234", true},
      // changed, or taken away
      {"tel:5551234;phone-context=example.com", "tel:5551234;phone-context=example.net", true},
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234;npdi;rn=+15558888", true},
      {"tel:+15551234;ext=22", "tel:+15551234;ext=23", true},
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234", true},
      {"tel:+15551234;ext=22", "tel:+15551234", true},
      {"tel:+15551234;isub=1234", "tel:+15551234", true},
      {"tel:+15551234", "tel:+15551235", true},
      {"tel:+15551234", "tel:15551234;phone-context=+1", true},
      // the same URI
      {"tel:+15551234;ext=22", "tel:+15551234;ext=22", false},
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234;npdi;rn=+15559999", false},
      {"tel:+15551234;npdi;rn=+15559999", "tel:+15551234;rn=+15559999;npdi", false},
      {"tel:+15551234;ext=22;isub=12", "tel:+15551234;isub=12;ext=22", false},
      {"tel:+1-555-123-4", "tel:+15551234", false},
      {"tel:+1.555.1234;ext=2-2", "tel:+15551234;ext=22", false},
      {"tel:+15551234;npdi;rn=+1-555-9999", "tel:+15551234;npdi;rn=+15559999", false},
      {"tel:+15551234;isub=%AB", "tel:+15551234;isub=%ab", false},
      {"tel:5551234;phone-context=Example.COM", "tel:5551234;phone-context=example.com", false},
      {"TEL:+15551234;NPDI", "tel:+15551234;npdi", false},
      // sip, with user=phone too
      {"sip:+15551234@biloxi.example.com;user=phone",
       "sip:+15551234;npdi;rn=+15559999@biloxi.example.com;user=phone", true},
      {"sip:+15551234;npdi@biloxi.example.com;user=phone",
       "sip:+15551234;npdi@biloxi.example.com;user=phone", false},
      {"sip:bob@biloxi.example.com;foo=1", "sip:bob@biloxi.example.com;foo=2", true},
      {"sip:bob@biloxi.example.com;foo=1", "sip:bob@biloxi.example.com;FOO=1", false},
      {"sip:bob@biloxi.example.com", "sip:bob@biloxi.example.com;foo=2", false},
      {"sip:bob@biloxi.example.com;foo=1", "sip:bob@biloxi.example.com", false},
  };
  int n = 0;
  for (const auto &k : cases) {
    const std::string what = std::string(k.sent) + " | " + k.back;
    std::string inv;
    BcmSCallCTX *c = toServer(&inv, IFC_SESS_CONTINUE, k.sent);
    ASSERT_NE(c, nullptr) << what;
    ASSERT_FALSE(inv.empty()) << what;
    EXPECT_EQ(inv.compare(0, inv.find("\r\n"), "INVITE " + std::string(k.sent) + " SIP/2.0"), 0)
        << inv;
    serverReturns(inv, k.back, "as1-uri" + std::to_string(++n) + "@as1");
    EXPECT_EQ(c->mFlags.mIsDetOrigLeg, k.retarget ? 1u : 0u) << what;
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallTermTest, WhatTheServerAnswers) {
  ASSERT_TRUE(profile());
  const struct {
    const char *what;
    int code;  // 0: no response in time
    IfcSessInfoType handling;
    const char *reason;
    B_bcsmPic pic;
    B_failCode fc;     // FC_normal_release: not checked
    B_causeLoc1 loc1;  // causeLoc1_unknown: not checked
    int status;        // 0: not checked
    uint32_t legCnt;
  } cases[] = {
      {"408 with continue: the next iFC", 408, IFC_SESS_CONTINUE, "", BCSM_PIC_T_SelectRoute,
       FC_normal_release, causeLoc1_unknown, 0, 0},
      {"503 with continue: the next iFC", 503, IFC_SESS_CONTINUE, "", BCSM_PIC_T_SelectRoute,
       FC_normal_release, causeLoc1_unknown, 0, 0},
      {"408 with terminate: released with the server's status", 408, IFC_SESS_TERMINATED, "",
       BCSM_PIC_T_Disconnect, FC_normal_release, causeLoc1_svc, 408, 1},
      {"486 whatever the handling, with its Q.850", 486, IFC_SESS_CONTINUE, "Q.850;cause=17",
       BCSM_PIC_T_Disconnect, FC_normal_release, causeLoc1_svc, 486, 1},
      {"no response with continue: the next iFC", 0, IFC_SESS_CONTINUE, "", BCSM_PIC_T_SelectRoute,
       FC_normal_release, causeLoc1_unknown, 0, 0},
      {"no response with terminate", 0, IFC_SESS_TERMINATED, "", BCSM_PIC_T_Disconnect,
       FC_svc_timeout, causeLoc1_localSys, 408, 1},
      {"the server answers the call", 200, IFC_SESS_CONTINUE, "", BCSM_PIC_T_Active,
       FC_normal_release, causeLoc1_unknown, 0, 1},
  };
  for (const auto &k : cases) {
    std::string inv;
    BcmSCallCTX *c = toServer(&inv, k.handling);
    ASSERT_NE(c, nullptr) << k.what;
    ASSERT_FALSE(inv.empty()) << k.what;
    if (k.code == 0) {
      fireCall(c, bcmCallEvtId_NoRespond, c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig]);
    } else {
      sipdlgtest::Headers extra;
      if (k.reason[0] != '\0') extra.push_back({"Reason", k.reason});
      ASSERT_EQ(push(farResponse(inv, k.code, "as1tag", extra)), sipRtn_OK) << k.what;
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.pic) << k.what;
    if (k.fc != FC_normal_release) {
      EXPECT_EQ(c->mRelCauseInd.mFailCode, k.fc) << k.what;
    }
    if (k.loc1 != causeLoc1_unknown) {
      EXPECT_EQ(c->mRelCauseInd.mLoc1, k.loc1) << k.what;
    }
    if (k.status != 0) {
      EXPECT_EQ(static_cast<int>(c->mRelCauseInd.mSipStatusCode), k.status) << k.what;
    }
    if (k.reason[0] != '\0') {
      EXPECT_EQ(c->mRelCauseInd.mQ850, CS_USER_BUSY) << k.what;
    }
    if (k.pic == BCSM_PIC_T_SelectRoute) {
      EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown) << k.what;
    }
    EXPECT_EQ(c->mIFCSet.mLegCnt, k.legCnt) << k.what;
    if (k.code == 200) {
      EXPECT_EQ(c->mFlags.mIsTermToAS, 1u);
      EXPECT_STREQ(c->mTxCdURI, kBob);
    }
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallTermTest, FailuresOfTheDetour) {
  ASSERT_TRUE(profile());
  for (uint64_t evt : {bcmCallEvtId_Rejected, bcmCallEvtId_NoRespond}) {
    // An older server's rejection or silence goes to the release point with no cause here.
    std::string inv;
    BcmSCallCTX *c = toServer(&inv);
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(inv.empty());
    c->mIFCSet.mLegCnt = 2;
    c->mIFCSet.mLegs[1].mFlags.mIsUsed = 1;
    if (evt == bcmCallEvtId_Rejected)
      ASSERT_EQ(push(farResponse(inv, 408, "as1tag")), sipRtn_OK);
    else
      fireCall(c, evt, c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig]);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << STR_BcmEvtId(evt);
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown) << STR_BcmEvtId(evt);
    qalmCallTermCTX(c);
  }
  const struct {
    const char *what;
    uint64_t evt;  // 0: a routing answer with five legs in use
    B_failCode fc;
  } cases[] = {
      {"event of a call that is no leg", bcmCallEvtId_Accepted, FC_temp_fail},
      {"INVITE back with no server leg", bcmCallEvtId_Initiated, FC_temp_fail},
      {"route to the server timed out", bcmTimerEvtId_NrcQuery, FC_routing_fail},
      {"no leg for a sixth server", 0, FC_resource_unavailable},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = standing(BCSM_PIC_T_EvaliFC);
    ASSERT_NE(c, nullptr) << k.what;
    const size_t from = mark();
    if (k.evt == 0) {
      c->mIFCSet.mLegCnt = BCM_MAX_IFC_LEG;
      for (uint32_t i = 0; i < BCM_MAX_IFC_LEG; i++) c->mIFCSet.mLegs[i].mFlags.mIsUsed = 1;
      CSCF_Tran_RS rs = route(c);
      fireNrc(c, &rs);
    } else if (qalmCallIsClass(k.evt, bcmEvtClass_Call)) {
      fireCall(c, k.evt, 0x7777);
    } else {
      fire(c, k.evt);
    }
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Disconnect) << k.what;
    expectCause(c, k.fc, 500, k.what);
    EXPECT_TRUE(relayedSince(from, "INVITE ").empty()) << k.what;
    qalmCallTermCTX(c);
  }
}

TEST_F(QalmCallTermTest, AnalyzeNumberDecidesOnEntryOnly) {
  const struct {
    const char *what;
    bool det, registered, triggered;
    B_bcsmPic pic;
  } cases[] = {
      {"determined target", true, false, false, BCSM_PIC_T_SelectRoute},
      {"unregistered with a server triggered", false, false, true, BCSM_PIC_T_SelectRoute},
      {"unregistered without trigger", false, false, false, BCSM_PIC_T_Disconnect},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = standing(BCSM_PIC_T_EvaliFC);
    ASSERT_NE(c, nullptr) << k.what;
    c->mFlags.mIsDetOrigLeg = k.det ? 1 : 0;
    c->mFlags.mIsIfcTriggering = k.triggered ? 1 : 0;
    c->mFlags.mIsRegistered = k.registered ? 1 : 0;
    engine()->mSetEvent(c, bcmCallEvtId_Initiated, nullptr);
    engine()->mProcPic(BCSM_DIR_terminate, BCSM_PIC_T_AnalyzeNumber);
    EXPECT_EQ(c->mBcsm.mBcsmPic, k.pic) << k.what;
    if (k.pic == BCSM_PIC_T_Disconnect) {
      expectCause(c, FC_subs_absent, 480, k.what);
    } else {
      EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown) << k.what;
    }
    qalmCallTermCTX(c);
  }
  BcmSCallCTX *c = standing(BCSM_PIC_T_AnalyzeNumber);
  ASSERT_NE(c, nullptr);
  qtest::LogCapture log;
  fire(c, bcmTimerEvtId_NrcQuery);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AnalyzeNumber);
  EXPECT_TRUE(log.has("Not implemented event(2)"));
}

TEST_F(QalmCallTermTest, BadInputLeavesThePointInCall) {
  BcmSCallCTX *c = standing(BCSM_PIC_T_AuthAttempt);
  ASSERT_NE(c, nullptr);
  const struct {
    const char *what;
    uint64_t evt;
    const char *line;
  } cases[] = {
      {"unexpected event", bcmCallEvtId_Ack, "Not implemented event(5)"},
      {"Cx answer without body", bcmCxEvtId_rsCxRegNotify, "Cx answer without body"},
      {"routing answer without body", bcmNrcEvtId_rsTran, "routing answer without body"},
  };
  for (const auto &k : cases) {
    qtest::LogCapture log;
    fire(c, k.evt);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_AuthAttempt) << k.what;
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_unknown) << k.what;
    EXPECT_TRUE(log.has(k.line)) << k.what;
  }
  // An answer for a context that is gone finds nothing.
  const BcmBcsmId id = c->mBcsm.mCtxId;
  qalmCallTermCTX(c);
  EXPECT_EQ(qalmCallFindCTX(id), nullptr);
}

TEST_F(QalmCallTermTest, CancelInTheSetUpReachesAbandonWithItsCause) {
  const struct {
    B_bcsmPic pic;
    const char *reason;
    B_q850Cause q850;
  } cases[] = {
      {BCSM_PIC_T_AuthAttempt, "Q.850;cause=31", static_cast<B_q850Cause>(31)},
      {BCSM_PIC_T_EvaliFC, "", CS_NORMAL_RELEASE},
  };
  for (const auto &k : cases) {
    BcmSCallCTX *c = standing(k.pic);
    ASSERT_NE(c, nullptr);
    sipdlgtest::Headers extra;
    if (k.reason[0] != '\0') extra.push_back({"Reason", k.reason});
    cancel(extra);
    EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_T_Abandon) << STR_B_bcsmPic(k.pic);
    EXPECT_EQ(c->mRelCauseInd.mQ850, k.q850) << STR_B_bcsmPic(k.pic);
    EXPECT_EQ(c->mRelCauseInd.mLoc1, causeLoc1_cgUser) << STR_B_bcsmPic(k.pic);
    qalmCallTermCTX(c);
  }
}

}  // namespace

namespace {

class QalmCallTermChainTest : public QalmCallTermTest {
 protected:
  // Registered Bob's call to reqUri through as1 and then as2: each server's INVITE as it got it,
  // the second sent only when the first sent its INVITE back for the same callee.
  BcmSCallCTX *throughTwo(const std::string &reqUri, const std::string &back1,
                          const std::string &back2, std::string *got1, std::string *got2) {
    BcmSCallCTX *c = call({}, reqUri);
    if (c == nullptr) return nullptr;
    for (int i = 0; i < 2; i++) {
      std::string *got = i == 0 ? got1 : got2;
      if (strcmp(c->mIFCSet.mResp.mAsSipUri, i == 0 ? kAs1 : kAs2) != 0) {
        ADD_FAILURE() << "server " << i + 1 << " not chosen: " << c->mIFCSet.mResp.mAsSipUri
                      << " at pic " << c->mBcsm.mBcsmPic;
        return c;
      }
      at(c, BCSM_PIC_T_EvaliFC);
      CSCF_Tran_RS rs = route(c, static_cast<uint16_t>(5095 + i));
      const size_t from = mark();
      fireNrc(c, &rs);
      const std::vector<std::string> out = relayedSince(from, "INVITE ");
      if (out.size() != 1) {
        ADD_FAILURE() << "server " << i + 1 << " got " << out.size() << " INVITEs";
        return c;
      }
      *got = out[0].substr(0, out[0].find("\r\n"));
      serverReturns(out[0], i == 0 ? back1 : back2,
                    std::to_string(++mSeq) + "as" + std::to_string(i + 1) + "back@as");
      if (c->mFlags.mIsDetOrigLeg) return c;
    }
    return c;
  }
  // Bob and his number, each registered, both with as1 and as2 on their terminating iFCs.
  void bobAndHisNumber() {
    bobRegistered(1);
    const std::vector<SimIfcStore::Criteria> ifcs = {termIfc(1, kAs1, IFC_TERM_REG),
                                                     termIfc(2, kAs2, IFC_TERM_REG)};
    ASSERT_TRUE(profile(false, ifcs));
    SimIfcStore::Identity tel;
    tel.mPuid = kBobTel;
    tel.mPriCcf = "ccf1.home.example.net";
    for (const auto &k : ifcs) tel.mKeys.push_back({k.mPriority, k.mSharedId});
    ASSERT_TRUE(SimIfcStore::addIdentity(1, tel));
    mTelReg = binding(kBobTel, "<sip:bob@10.0.0.21:5060>", "sip:bob@10.0.0.21:5060");
    ASSERT_NE(mTelReg, nullptr);
  }
  BcmSRegCTX *mTelReg = nullptr;
  void assocOf(BcmSRegCTX *r, std::vector<const char *> uris) {
    SipRegAssocUriList l;
    memset(&l, 0, sizeof(l));
    for (const char *u : uris) snprintf(l.mAssocUriList[l.mAssocUriCnt++], 128, "%s", u);
    SipRegBindCtx *b = nullptr;
    ASSERT_EQ(sipRegFindBindCtx(r->mBindId, &b), uTrue);
    const SipRegBindState was = b->bindState;
    b->bindState = sipRegBindState_Registering;
    EXPECT_EQ(sipRegSetAssocUriList(r->mBindId, &l), sipRtn_OK);
    b->bindState = was;
  }
  static constexpr const char *kAs2 = "sip:as2.home.example.net";
  static constexpr const char *kBobTel = "tel:+15551234";
  int mSeq = 0;
};

// Each server of the chain is judged on the Request-URI it got, not the first one's: as2 got
// what as1 sent back.
TEST_F(QalmCallTermChainTest, TheSecondServerIsJudgedOnTheRequestUriItGot) {
  ASSERT_NO_FATAL_FAILURE(bobAndHisNumber());
  const struct {
    const char *reqUri, *back1, *back2;
    bool retarget;
  } cases[] = {
      {kBob, kBob, kBob, false},
      {kBob, kBob, kCarol, true},
      {kBob, "sip:bob@BILOXI.example.com", "sip:bob@biloxi.example.com", false},
      {"tel:+15551234;npdi", "tel:+15551234;npdi", "tel:+15551234;npdi", false},
      {"tel:+15551234;npdi", "tel:+15551234;npdi", "tel:+15551234;npdi;rn=+15559999", true},
  };
  for (const auto &k : cases) {
    const std::string what = std::string(k.reqUri) + " | " + k.back1 + " | " + k.back2;
    std::string got1, got2;
    BcmSCallCTX *c = throughTwo(k.reqUri, k.back1, k.back2, &got1, &got2);
    ASSERT_NE(c, nullptr) << what;
    EXPECT_EQ(got1, "INVITE " + std::string(k.reqUri) + " SIP/2.0") << what;
    EXPECT_EQ(got2, "INVITE " + std::string(k.back1) + " SIP/2.0") << what;
    EXPECT_EQ(c->mFlags.mIsDetOrigLeg, k.retarget ? 1u : 0u) << what;
    qalmCallTermCTX(c);
  }
}

// A later server that sends back the Request-URI the call came with still addresses Bob, even
// when an earlier one had changed it to another of his identities: it is the URI this node took
// the call for, and a retarget to it brings the call back here to run the same servers again.
TEST_F(QalmCallTermChainTest, TheRequestUriTheCallCameWithIsStillTheServedUserAfterAnAlias) {
  ASSERT_NO_FATAL_FAILURE(bobAndHisNumber());
  ASSERT_NO_FATAL_FAILURE(assocOf(mTelReg, {kBobTel, kBob}));
  const char *const original = "tel:+15551234;npdi";
  std::string got1, got2;
  BcmSCallCTX *c = throughTwo(original, kBob, original, &got1, &got2);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(got1, "INVITE " + std::string(original) + " SIP/2.0");
  // as1 changed it to his sip identity: no retarget, as2 got that one.
  EXPECT_EQ(got2, "INVITE " + std::string(kBob) + " SIP/2.0");
  EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 0u) << "as2 sent back " << original;
  qalmCallTermCTX(c);
}

// The same for a PBX's number: the server got the directory number this node put in its place,
// and either that one or the URI the call came with back is still the PBX, no retarget.
TEST_F(QalmCallTermTest, TheRequestUriTheCallCameWithIsStillTheServedPbx) {
  ASSERT_TRUE(profile());
  constexpr const char *kVdn = "sip:8001@pbx.biloxi.example.com";
  snprintf(uror->mSldExtInfo.mVDN, sizeof(uror->mSldExtInfo.mVDN), "%s", kVdn);
  uror->mSldExtInfo.mIsWCardMatched = uTrue;
  int n = 0;
  for (const char *back : {kVdn, kBob}) {
    std::string inv;
    BcmSCallCTX *c = toServer(&inv);
    ASSERT_NE(c, nullptr) << back;
    ASSERT_EQ(inv.substr(0, inv.find("\r\n")), "INVITE " + std::string(kVdn) + " SIP/2.0");
    EXPECT_STREQ(c->mOrgReqURI, kBob);
    serverReturns(inv, back, "pbxback" + std::to_string(++n) + "@as1");
    EXPECT_EQ(c->mFlags.mIsDetOrigLeg, 0u) << back;
    qalmCallTermCTX(c);
  }
  uror->mSldExtInfo.mIsWCardMatched = uFalse;
}

}  // namespace
