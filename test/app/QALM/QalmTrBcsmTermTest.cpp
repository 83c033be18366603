// The terminating side of the transaction BCSM over the real stack: a MESSAGE delivered to the
// registered target at its contact behind its Path, the restored target at its restored contact,
// and the failures answered with their status and fail code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QalmTrBcsmEnv.h"
#include "app/QALM/QalmHa.h"
#include "base/Util/UOutage.h"

namespace {

using namespace qalmtrbcsmtest;

class QalmTrTermTest : public TrBcsmEnv {};

TEST_F(QalmTrTermTest, MessageToTheRegisteredTargetReachesItsContactBehindItsPath) {
  TrLogs log;
  ASSERT_EQ(push(request("MESSAGE", kBob,
                         "P-Charging-Vector: icid-value=icid-77;orig-ioi=visited.net\r\n")),
            sipRtn_OK);
  const siptest::Relayed *out = lastTo(kPcscf);
  ASSERT_NE(out, nullptr) << log.text();
  EXPECT_EQ(out->mTpInfo.mRemoteAddr.mPort, kPcscfPort);
  // The contact as registered, its port too.
  EXPECT_EQ(out->mText.compare(0, 38, "MESSAGE sip:bob@192.0.2.4:5060 SIP/2.0"), 0) << out->mText;
  EXPECT_EQ(header(out->mText, "Route"), "<sip:192.0.2.30:5090;lr>") << out->mText;
  EXPECT_EQ(header(out->mText, "P-Called-Party-ID"), kBob) << out->mText;
  const std::string pcv = header(out->mText, "P-Charging-Vector");
  EXPECT_NE(pcv.find("icid-77"), std::string::npos) << pcv;
  EXPECT_EQ(pcv.find("orig-ioi"), std::string::npos) << "no orig-ioi on delivery: " << pcv;
  ASSERT_EQ(held(), 1u);
  // The user's 200 goes back on the T-Leg and the context ends.
  const std::string text = out->mText;
  const SipTpInfo tp = out->mTpInfo;
  ASSERT_EQ(push(qalmtrtest::answerTo(text, 200), tp), sipRtn_OK);
  EXPECT_EQ(farStatuses(), std::vector<int>{200});
  EXPECT_EQ(held(), 0u);
}

}  // namespace

namespace {

// A profile answer as VEVE sends it.
std::unique_ptr<CSCF_rsCxRegNotifyStruct> profile(Boolean result, CscfFailCode fc = cscfFC_none) {
  auto rs = std::make_unique<CSCF_rsCxRegNotifyStruct>();
  memset(static_cast<void *>(rs.get()), 0, sizeof(*rs));
  rs->mResult = result;
  rs->mFailCode = fc;
  return rs;
}

// One failure of a terminating request: the environment changed before the request, the point
// in call that waits for the answer the row delivers, and what the far end is answered.
struct TermRow {
  const char *name;
  const char *method;
  const char *ruri;
  const char *extra;
  B_bcsmPic hold;
  std::function<void(TrBcsmEnv &)> before;
  std::function<void(TrBcsmEnv &, BcmSTrCTX *)> then;
  int status;
  B_failCode fc;
  const char *never;  // a log text the row must not show
  bool bobBarred = false;
};

void PrintTo(const TermRow &r, std::ostream *os) { *os << r.name; }

class QalmTrTermFailTest : public TrBcsmEnv, public ::testing::WithParamInterface<TermRow> {
 public:
  void SetUp() override {
    mBobBarred = GetParam().bobBarred;
    TrBcsmEnv::SetUp();
  }
  using TrBcsmEnv::bindCtx;
  using TrBcsmEnv::identity;
  using TrBcsmEnv::lastTo;
  using TrBcsmEnv::post;
  using TrBcsmEnv::postTr;
  using TrBcsmEnv::push;
  using TrBcsmEnv::regCtx;
};

TEST_P(QalmTrTermFailTest, IsAnsweredWithItsStatusAndFailCode) {
  const TermRow &row = GetParam();
  TrLogs log;
  if (row.before) row.before(*this);
  gHoldAt = row.hold;
  ASSERT_EQ(push(request(row.method, row.ruri, row.extra)), sipRtn_OK);
  if (row.then) {
    std::vector<BcmSTrCTX *> held = live();
    ASSERT_EQ(held.size(), 1u) << log.text();
    row.then(*this, held[0]);
  }
  EXPECT_EQ(farStatuses(), std::vector<int>{row.status}) << log.text();
  ASSERT_EQ(gReleased.size(), 1u);
  EXPECT_EQ(gReleased[0].mCause.mFailCode, row.fc) << STR_BcmRelCauseInd(&gReleased[0].mCause);
  if (row.never != nullptr) {
    EXPECT_FALSE(log.has(row.never)) << row.never;
  }
  EXPECT_EQ(held(), 0u) << "every context ends";
}

const char *kXcap = "Event: xcap-diff\r\nContact: <sip:carol@192.0.2.10:5080>\r\n";

const TermRow kTermRows[] = {
    {"BarredTarget", "MESSAGE", kBob, "", BCSM_PIC_max, nullptr, nullptr, 403, FC_called_barring,
     "construct iFC information", true},
    {"XcapDiffToUnregistered", "SUBSCRIBE", kAlice, kXcap, BCSM_PIC_max, nullptr, nullptr, 403,
     FC_called_barring, "qalmCxGetProfile"},
    {"ProfileQueryNotSent", "MESSAGE", kAlice, "", BCSM_PIC_max, nullptr, nullptr, 500,
     FC_interworking_unspecified, nullptr},
    {"UnregisteredWithoutRestoration", "MESSAGE", kAlice, "", BCSM_PIC_T_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto rs = profile(uTrue);
       static_cast<QalmTrTermFailTest &>(e).post(c, 0x4002950bcaull, rs.get());
     },
     480, FC_subs_absent, nullptr},
    {"Fail15007IsAcceptedHere", "MESSAGE", kAlice, "", BCSM_PIC_T_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto rs = profile(uFalse, cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE);
       static_cast<QalmTrTermFailTest &>(e).post(c, 0x4002950bcaull, rs.get());
     },
     480, FC_subs_absent, "Get Profile fail"},
    {"ProfileRefused", "MESSAGE", kAlice, "", BCSM_PIC_T_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto rs = profile(uFalse, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
       static_cast<QalmTrTermFailTest &>(e).post(c, 0x4002950bcaull, rs.get());
     },
     404, FC_cx_user_unknown, nullptr},
    {"ProfileTimeout", "MESSAGE", kAlice, "", BCSM_PIC_T_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       static_cast<QalmTrTermFailTest &>(e).post(c, 0x2000000001ull, nullptr);
     },
     500, FC_temp_fail, nullptr},
    {"FirstCauseWins", "MESSAGE", kAlice, "", BCSM_PIC_T_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       bcmSetSipNFailCause(c, SC_404_Not_Found, FC_wrong_number, causeLoc1_localSys, uFalse);
       static_cast<QalmTrTermFailTest &>(e).post(c, 0x2000000001ull, nullptr);
     },
     404, FC_wrong_number, nullptr},
    {"CauseWithoutRowIsAnswered500", "MESSAGE", kAlice, "", BCSM_PIC_T_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       bcmSetSipNFailCause(c, SC_503_Service_Unavailable, FC_internal_communication_problem,
                           causeLoc1_localSys, uFalse);
       EXPECT_EQ(c->mRelCauseInd.mSipStatusCode, 0) << "no row: status left 0";
       static_cast<QalmTrTermFailTest &>(e).post(c, 0x2000000001ull, nullptr);
     },
     500, FC_internal_communication_problem, nullptr},
    {"DomainPathNotRouted", "MESSAGE", kBob, "", BCSM_PIC_max,
     [](TrBcsmEnv &e) {
       auto &t = static_cast<QalmTrTermFailTest &>(e);
       snprintf(t.regCtx->mPCSCF, sizeof(t.regCtx->mPCSCF), "%s", "sip:pcscf.visited.net;lr");
     },
     nullptr, 500, FC_interworking_unspecified, nullptr},
    {"PathUndecodable", "MESSAGE", kBob, "", BCSM_PIC_max,
     [](TrBcsmEnv &e) {
       auto &t = static_cast<QalmTrTermFailTest &>(e);
       snprintf(t.regCtx->mPCSCF, sizeof(t.regCtx->mPCSCF), "%s", "sip:@@;lr");
     },
     nullptr, 500, FC_interworking_unspecified, nullptr},
    {"BindingGone", "MESSAGE", kBob, "", BCSM_PIC_max,
     [](TrBcsmEnv &e) {
       auto &t = static_cast<QalmTrTermFailTest &>(e);
       t.regCtx->mBindId = t.regCtx->mBindId ^ 0x7000;
     },
     nullptr, 500, FC_interworking_unspecified, nullptr},
    {"UserTimesOut", "MESSAGE", kBob, "", BCSM_PIC_max, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       static_cast<QalmTrTermFailTest &>(e).postTr(c, bcmTrEvtId_TimeOut, c->mLegID[LEG_TYPE_orig]);
     },
     408, FC_recovery_on_time_expiry, nullptr},
    {"UserAnswers486", "MESSAGE", kBob, "", BCSM_PIC_max, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *) {
       auto &t = static_cast<QalmTrTermFailTest &>(e);
       const siptest::Relayed *out = t.lastTo(kPcscf);
       ASSERT_NE(out, nullptr);
       const std::string text = out->mText;
       const SipTpInfo tp = out->mTpInfo;
       ASSERT_EQ(t.push(qalmtrtest::answerTo(text, 486), tp), sipRtn_OK);
     },
     486, FC_no_answer, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, QalmTrTermFailTest, ::testing::ValuesIn(kTermRows),
                         [](const ::testing::TestParamInfo<TermRow> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace

namespace {

// A profile answer with one restoration item of alice behind another P-CSCF, with the reg-event
// subscription of that P-CSCF.
std::unique_ptr<CSCF_rsCxRegNotifyStruct> restoring(uint32_t cnt = 1) {
  auto rs = profile(uTrue);
  rs->mRestorInfoCnt = cnt;
  CscfRestorInfo &ri = rs->mRestorInfo[0];
  snprintf(ri.mContact, sizeof(ri.mContact), "%s", "<sip:alice@192.0.2.61:5062>;expires=600");
  snprintf(ri.mPath, sizeof(ri.mPath), "%s", "<sip:192.0.2.31:5091;lr>");
  ri.bit_mask = CSCF_RESTOR_SUBS_INFO;
  snprintf(ri.mSubsInfo.mCallID, sizeof(ri.mSubsInfo.mCallID), "%s", "sub-1@pcscf");
  snprintf(ri.mSubsInfo.mFrom, sizeof(ri.mSubsInfo.mFrom), "%s", "sip:alice@home1.net;tag=s1");
  snprintf(ri.mSubsInfo.mTo, sizeof(ri.mSubsInfo.mTo), "%s", "sip:pcscf@192.0.2.31;tag=p1");
  snprintf(ri.mSubsInfo.mContact, sizeof(ri.mSubsInfo.mContact), "%s", "sip:pcscf@192.0.2.31:5091");
  return rs;
}

class QalmTrRestoreTest : public TrBcsmEnv {};

TEST_F(QalmTrRestoreTest, RestoredTargetIsReachedAtItsRestoredContactAndPath) {
  TrLogs log;
  gHoldAt = BCSM_PIC_T_AuthAttempt;
  ASSERT_EQ(push(request("MESSAGE", kAlice)), sipRtn_OK);
  ASSERT_EQ(live().size(), 1u);
  BcmSTrCTX *c = live()[0];
  auto rs = restoring();
  post(c, 0x4002950bcaull, rs.get());
  EXPECT_TRUE(log.has("save resotration information OK")) << log.text();
  EXPECT_TRUE(log.has("notify reg-event for trigger new registration"));
  // The NOTIFY of the stored subscription went its own way as a context of its own.
  EXPECT_TRUE(log.has("<qalmTermTr_AnalyzeNumber> : alredy detemined target"));
  const siptest::Relayed *out = lastTo("192.0.2.31");
  ASSERT_NE(out, nullptr) << log.text();
  EXPECT_EQ(out->mTpInfo.mRemoteAddr.mPort, 5091);
  EXPECT_EQ(out->mText.rfind("MESSAGE sip:alice@192.0.2.61:5062 SIP/2.0", 0), 0u) << out->mText;
  EXPECT_EQ(header(out->mText, "Route"), "<sip:192.0.2.31:5091;lr>");
  EXPECT_EQ(header(out->mText, "P-Called-Party-ID"), kAlice);
  const std::string text = out->mText;
  const SipTpInfo tp = out->mTpInfo;
  ASSERT_EQ(push(qalmtrtest::answerTo(text, 200), tp), sipRtn_OK);
  EXPECT_EQ(farStatuses(), std::vector<int>{200});
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(store->mRestMgr->mHoldBucket, 0u) << "the restoration data ends with the context";
}

TEST_F(QalmTrRestoreTest, AFailedSaveStillSendsTheNotifyAndLeavesTheTargetUnregistered) {
  TrLogs log;
  gHoldAt = BCSM_PIC_T_AuthAttempt;
  ASSERT_EQ(push(request("MESSAGE", kAlice)), sipRtn_OK);
  ASSERT_EQ(live().size(), 1u);
  BcmSTrCTX *c = live()[0];
  auto rs = restoring();
  BcmSRestCtxMgr *rest = store->mRestMgr;
  store->mRestMgr = nullptr;
  post(c, 0x4002950bcaull, rs.get());
  store->mRestMgr = rest;
  EXPECT_TRUE(log.has("save restoration information fail")) << log.text();
  EXPECT_TRUE(log.has("notify reg-event for trigger new registration"));
  EXPECT_TRUE(log.has("<qalmTermTr_AnalyzeNumber> : alredy detemined target"));
  EXPECT_EQ(farStatuses(), std::vector<int>{480});
  EXPECT_EQ(held(), 0u);
}

TEST_F(QalmTrRestoreTest, ACountAboveTheItemArrayIsClampedByTheAccessor) {
  TrLogs log;
  gHoldAt = BCSM_PIC_T_AuthAttempt;
  ASSERT_EQ(push(request("MESSAGE", kAlice)), sipRtn_OK);
  ASSERT_EQ(live().size(), 1u);
  BcmSTrCTX *c = live()[0];
  auto rs = restoring(4000);
  rs->mRestorInfo[0].bit_mask = 0;  // no NOTIFY: the count is what is looked at
  post(c, 0x4002950bcaull, rs.get());
  EXPECT_TRUE(log.has("mRestorInfoCnt")) << log.text();
  EXPECT_NE(lastTo("192.0.2.31"), nullptr) << "the first item is the restored contact";
}

}  // namespace

namespace {

unsigned heldTrs(SipEntity *e) {
  unsigned max = 0, hold = 0, holdP = 0;
  EXPECT_EQ(sipTrsGetTrsNum(e, &max, &hold, &holdP), sipRtn_OK);
  return hold;
}

class QalmTrRefusalTest : public TrBcsmEnv {};

// NOTIFYs that match nothing (the target unknown to the profile server) are refused 404 by this
// node: no transaction record is left behind each answer, however many come.
TEST_F(QalmTrRefusalTest, NotifiesRefused404LeaveTheTransactionTableFlat) {
  TrLogs log;
  SipEntity *e = mStack->entity();
  const unsigned before = heldTrs(e);
  constexpr int kNotifies = 40;
  for (int i = 0; i < kNotifies; i++) {
    gHoldAt = BCSM_PIC_T_AuthAttempt;
    const std::string branch = "z9hG4bKflood" + std::to_string(i);
    ASSERT_EQ(push(request("NOTIFY", kAlice, "Event: presence\r\nSubscription-State: active\r\n",
                           branch.c_str())),
              sipRtn_OK);
    std::vector<BcmSTrCTX *> held = live();
    ASSERT_EQ(held.size(), 1u) << log.text();
    auto rs = profile(uFalse, cscfFC_DIAMETER_ERROR_USER_UNKNOWN);
    post(held[0], 0x4002950bcaull, rs.get());
  }
  EXPECT_EQ(farStatuses(), std::vector<int>(kNotifies, 404));
  EXPECT_EQ(heldTrs(e), before);
  EXPECT_EQ(held(), 0u);
}

// A failure the target answered is the end of a real relay: the far end's retransmission is
// absorbed by the transaction kept (the same answer again), not relayed to the target again.
TEST_F(QalmTrRefusalTest, ARelayedFailureKeepsItsTransactionForRetransmissions) {
  TrLogs log;
  const std::string req = request("MESSAGE", kBob);
  ASSERT_EQ(push(req), sipRtn_OK);
  const siptest::Relayed *out = lastTo(kPcscf);
  ASSERT_NE(out, nullptr) << log.text();
  const std::string text = out->mText;
  const SipTpInfo tp = out->mTpInfo;
  ASSERT_EQ(push(qalmtrtest::answerTo(text, 404), tp), sipRtn_OK);
  ASSERT_EQ(farStatuses(), std::vector<int>{404});
  const size_t sent = mStack->mRelayed.size();
  ASSERT_EQ(push(req), sipRtn_OK);
  EXPECT_EQ(farStatuses(), (std::vector<int>{404, 404}));
  EXPECT_EQ(mStack->mRelayed.size(), sent + 1) << "nothing sent to the target again";
  EXPECT_EQ(held(), 0u);
}

}  // namespace

namespace {

// While a take-over still reads its cluster's bindings, a request to or from a user without a
// binding here, whatever its method, is answered 503 with Retry-After before any profile
// request (its binding may be among those to come); a registered user's is served as before,
// and once the window closes the user is handled as unregistered again.
class QalmTrLoadingTest : public TrBcsmEnv {
 protected:
  void TearDown() override {
    qalmHaWindowResetForTest();
    // The refusals' outage ends here, not in a later case's lines.
    uOutageSetClockForTest(farMs);
    uOutageTick(farMs());
    uOutageSetClockForTest(nullptr);
    TrBcsmEnv::TearDown();
  }
  static int64_t farMs() { return int64_t{1} << 48; }
};

TEST_F(QalmTrLoadingTest, ARequestOfAUserNotYetLoadedIsRefused503OnEitherSide) {
  const struct {
    const char *method;
    const char *extra;
  } methods[] = {
      {"MESSAGE", ""},
      {"PUBLISH", "Event: presence\r\n"},
      {"OPTIONS", ""},
      {"SUBSCRIBE", "Event: presence\r\nContact: <sip:carol@192.0.2.10:5080>\r\n"},
      {"SUBSCRIBE", kXcap},
      {"REFER", "Refer-To: <sip:dave@example.com>\r\nContact: <sip:carol@192.0.2.10:5080>\r\n"},
  };
  mUror->mRetryAfter = 120;  // the node's interval, as configured
  qalmHaWindowOpenForTest(1);
  int n = 0;
  for (const bool orig : {false, true}) {
    for (const auto &m : methods) {
      SCOPED_TRACE(testing::Message() << (orig ? "originating " : "terminating ") << m.method
                                      << " " << m.extra);
      TrLogs log;
      mStack->mRelayed.clear();
      gReleased.clear();
      const std::string branch = "z9hG4bKload" + std::to_string(n++);
      const std::string req =
          orig ? request(m.method, "sip:carol@example.com",
                         origRoute() + "P-Asserted-Identity: <sip:alice@home1.net>\r\n" + m.extra,
                         branch.c_str())
               : request(m.method, kAlice, m.extra, branch.c_str());
      ASSERT_EQ(push(req), sipRtn_OK);
      EXPECT_EQ(farStatuses(), std::vector<int>{503}) << log.text();
      const siptest::Relayed *out = lastTo("192.0.2.10");
      ASSERT_NE(out, nullptr);
      // The window's wait (its next read due at once), not the node's overload interval.
      EXPECT_EQ(header(out->mText, "Retry-After"), "1") << out->mText;
      ASSERT_EQ(gReleased.size(), 1u);
      EXPECT_EQ(gReleased[0].mCause.mFailCode, FC_resource_unavailable);
      EXPECT_FALSE(log.has("Try restoration")) << log.text();
      EXPECT_EQ(held(), 0u);
    }
  }
  // A registered user is served while the window is open.
  {
    TrLogs log;
    mStack->mRelayed.clear();
    ASSERT_EQ(push(request("MESSAGE", kBob, "", "z9hG4bKloadbob")), sipRtn_OK);
    EXPECT_NE(lastTo(kPcscf), nullptr) << log.text();
    EXPECT_TRUE(farStatuses().empty());
  }
  qalmHaWindowResetForTest();
  TrLogs log;
  mStack->mRelayed.clear();
  ASSERT_EQ(push(request("MESSAGE", kAlice, "", "z9hG4bKloadafter")), sipRtn_OK);
  EXPECT_TRUE(log.has("Try restoration")) << log.text();
  EXPECT_EQ(farStatuses(), std::vector<int>{500});
}

}  // namespace
