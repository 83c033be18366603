// The originating side of the transaction BCSM over the real stack: a MESSAGE of a registered
// sender through its application server and out on the O-Leg with the answers relayed back hop
// by hop, the Request-URI and Route the routing answer sets, and the failures answered with
// their status and fail code. Routing and profile answers are delivered to the waiting context.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QalmTrBcsmEnv.h"
#include "base/Bk/BkClock.h"
#include "support/OvldGap.h"

namespace {

using namespace qalmtrbcsmtest;

// The upper 32 bits give the kind of event and the lower 32 the message or timer: 0x1002950e2e is
// 0x10 with 0x02950e2e. The fixture's post() compares the whole value, sends the first two to the
// application's own handlers and hands the timers straight to the engine.
constexpr uint64_t kRsTran = 0x1002950e2eull;
constexpr uint64_t kRsCx = 0x4002950bcaull;
constexpr uint64_t kTimerCx = 0x2000000001ull;
constexpr uint64_t kTimerNrc = 0x2000000002ull;
constexpr const char *kAs = "192.0.2.50";
constexpr const char *kNext = "192.0.2.60";

// Each test parks a request at one point in call, delivers by hand the answer that point waits
// for, and then reads what the stack sent and whether the context is gone.
class QalmTrOrigTest : public TrBcsmEnv {
 protected:
  // Bob is the identity SetUp registered, so these requests find a registration context and need
  // no profile answer. Extra header lines have to end in CRLF, as they are pasted in as they are.
  std::string fromBob(const std::string &extra = "") {
    return origRoute() + "P-Asserted-Identity: <sip:bob@home1.net>\r\n" + extra;
  }
  // The context of a request that waits at pic.
  BcmSTrCTX *waiting(B_bcsmPic pic, const std::string &text) {
    // The hold is set before the push because the request runs through its points in call inside
    // push(). It is spent on first entry, so a test that wants a second stop sets gHoldAt again.
    gHoldAt = pic;
    if (push(text) != sipRtn_OK) return nullptr;
    std::vector<BcmSTrCTX *> l = live();
    // Exactly one context may be alive, so a test that calls this twice has to end the first
    // context before. A null result also covers a request that was released or stopped elsewhere.
    if (l.size() != 1 || l[0]->mBcsm.mBcsmPic != pic) return nullptr;
    return l[0];
  }
  // The request as the server sends it back: its own Route gone, its Via on top.
  static std::string backFromAs(const std::string &sent) {
    std::string t = sent;
    const size_t r = t.find("\r\nRoute: ");
    // The erase starts at the CRLF before Route and stops at the next one, searched from r + 2 to
    // step over the first. "\r\nRoute: <a>\r\nTo" becomes "\r\nTo". The leading CRLF in the key
    // keeps Record-Route from matching.
    if (r != std::string::npos) t.erase(r, t.find("\r\n", r + 2) - r);
    const size_t eol = t.find("\r\n");
    // The new Via goes right after the request line, above the one this node added. Its own branch
    // makes the request a new transaction and not a repeat of one already seen.
    t.insert(eol + 2, "Via: SIP/2.0/UDP 192.0.2.50:5070;branch=z9hG4bKasback1\r\n");
    return t;
  }
};

TEST_F(QalmTrOrigTest, MessageGoesThroughTheServerAndOutWithTheAnswersRelayedBack) {
  TrLogs log;
  // The held point returns before its real function runs, so no criteria have been evaluated yet.
  // The test fills in the result by hand and then delivers the routing answer for the server.
  BcmSTrCTX *c =
      waiting(BCSM_PIC_O_EvaliFC, request("MESSAGE", "sip:carol@example.com", fromBob()));
  ASSERT_NE(c, nullptr) << log.text();
  EXPECT_EQ(c->mBcsm.mBcsmDir, BCSM_DIR_originate);
  EXPECT_TRUE(c->mFlags.mIsRegistered);
  EXPECT_STREQ(c->mPUID, kBob);
  // The iFC the store triggers, its server routed.
  snprintf(c->mIFCSet.mResp.mAsSipUri, sizeof(c->mIFCSet.mResp.mAsSipUri), "%s",
           "sip:as1.home1.net");
  c->mIFCSet.mResp.mPriority = 0;
  c->mIFCSet.mResp.mSessionInfo = IFC_SESS_CONTINUE;
  c->mFlags.mIsIfcTriggering = 1;
  CSCF_Tran_RS toAs = route(c->mBcsm.mCtxId, kAs, 5070);
  post(c, kRsTran, &toAs);
  const siptest::Relayed *atAs = lastTo(kAs);
  ASSERT_NE(atAs, nullptr) << log.text();
  // Text and address are copied because atAs points into the list of relayed messages, which grows
  // with the pushes below.
  const std::string sentToAs = atAs->mText;
  const SipTpInfo asTp = atAs->mTpInfo;
  // The 30 characters include the blank after the Request-URI, so a parameter added to the URI
  // would fail the comparison too.
  EXPECT_EQ(sentToAs.compare(0, 30, "MESSAGE sip:carol@example.com "), 0) << sentToAs;
  EXPECT_EQ(header(sentToAs, "Route"), "<sip:as1.home1.net;lr;orig>") << sentToAs;
  EXPECT_NE(header(sentToAs, "P-Charging-Vector").find("orig-ioi=\"home1.net\""), std::string::npos)
      << "type-3 IOI toward the server: " << sentToAs;
  // Back from the server: no further iFC, the routing of the Request-URI.
  gHoldAt = BCSM_PIC_O_AnalyzeNumber;
  ASSERT_EQ(push(backFromAs(sentToAs),
                 siptest::tuple(sipProtocol_udp, qalm3rdtest::kMyIp, 5070, kAs, 5070)),
            sipRtn_OK);
  // The check is on the same context c: the request coming back from the server continues it and
  // does not open a second one.
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AnalyzeNumber) << log.text();
  CSCF_Tran_RS next = route(c->mBcsm.mCtxId, kNext, 5060);
  post(c, kRsTran, &next);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall) << log.text();
  const siptest::Relayed *out = lastTo(kNext);
  ASSERT_NE(out, nullptr);
  const std::string sentOut = out->mText;
  const SipTpInfo outTp = out->mTpInfo;
  EXPECT_EQ(sentOut.compare(0, 30, "MESSAGE sip:carol@example.com "), 0) << sentOut;
  // The next hop's 200 goes to the server's transaction; the server's own 200 to the sender.
  ASSERT_EQ(push(qalmtrtest::answerTo(sentOut, 200), outTp), sipRtn_OK);
  const siptest::Relayed *relayed = lastTo(kAs);
  ASSERT_NE(relayed, nullptr);
  EXPECT_EQ(qalmtrtest::statusOf(relayed->mText), 200) << relayed->mText;
  EXPECT_TRUE(farStatuses().empty());
  EXPECT_EQ(held(), 1u) << "the server's answer is still due";
  ASSERT_EQ(push(qalmtrtest::answerTo(sentToAs, 200), asTp), sipRtn_OK);
  EXPECT_EQ(farStatuses(), std::vector<int>{200}) << log.text();
  EXPECT_EQ(held(), 0u);
}

// One second of the clock for the overload control's count.
int origTimeOfDay(timeval *tv) {
  // The time stands still so that both requests fall into the same second. With a running clock
  // the second one could start a new second and a new count.
  tv->tv_sec = 7000;
  tv->tv_usec = 0;
  return 0;
}

// A sender not registered here costs the HSS a profile request per request, counted as on the
// terminating side: past the REGISTER limit of the second the request is refused 503 before
// any Cx request (the first's request finds no peer row here: 500).
TEST_F(QalmTrOrigTest, AnUnregisteredSendersProfileRequestsPastTheRegisterLimitAreRefused) {
  TrLogs log;
  qtest::OvldGap gap;
  ASSERT_NO_FATAL_FAILURE(gap.install(0));
  // With a limit of 1 the first request uses up the second's allowance and the next one is over
  // it.
  gap.bcm().mRPS = 1;
  static const BkClockSource clock = {origTimeOfDay, nullptr};
  bkClockSetSource(&clock);
  const std::string alice = origRoute() + "P-Asserted-Identity: <sip:alice@home1.net>\r\n";
  ASSERT_EQ(push(request("MESSAGE", "sip:carol@example.com", alice)), sipRtn_OK);
  // A different branch makes this a new request; with the default one it would be a retransmission
  // of the first and never reach the overload check.
  ASSERT_EQ(push(request("MESSAGE", "sip:carol@example.com", alice, "z9hG4bKagain")), sipRtn_OK);
  bkClockSetSource(nullptr);
  gap.off();
  EXPECT_EQ(farStatuses(), (std::vector<int>{500, 503})) << log.text();
  ASSERT_EQ(gReleased.size(), 2u);
  // Both requests end in a release, in the order sent, so index 1 holds the cause of the refused
  // one.
  EXPECT_EQ(gReleased[1].mCause.mFailCode, FC_overload_st);
  EXPECT_EQ(held(), 0u);
}

// A server that stays silent under session-continued handling is skipped: the request goes on,
// and the next hop's answer passes the skipped server on its way to the sender.
TEST_F(QalmTrOrigTest, ASilentServerIsSkippedAndTheAnswerStillReachesTheSender) {
  TrLogs log;
  BcmSTrCTX *c =
      waiting(BCSM_PIC_O_EvaliFC, request("MESSAGE", "sip:carol@example.com", fromBob()));
  ASSERT_NE(c, nullptr);
  snprintf(c->mIFCSet.mResp.mAsSipUri, sizeof(c->mIFCSet.mResp.mAsSipUri), "%s",
           "sip:as1.home1.net");
  // This value decides the outcome: the ServerSilentSessionTerminated row further down gives the
  // same time-out with IFC_SESS_TERMINATED and ends in a 408.
  c->mIFCSet.mResp.mSessionInfo = IFC_SESS_CONTINUE;
  c->mFlags.mIsIfcTriggering = 1;
  CSCF_Tran_RS toAs = route(c->mBcsm.mCtxId, kAs, 5070);
  post(c, kRsTran, &toAs);
  ASSERT_NE(lastTo(kAs), nullptr);
  gHoldAt = BCSM_PIC_O_AnalyzeNumber;
  // The time-out names the transaction toward the server, kept in the first iFC leg, and not the
  // context's own O-Leg, which is used only for the next hop.
  postTr(c, bcmTrEvtId_TimeOut, c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig]);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_AnalyzeNumber) << "skipped, not released";
  EXPECT_TRUE(log.has("<qalmOrigTr_EvaliFC> : continue"));
  CSCF_Tran_RS next = route(c->mBcsm.mCtxId, kNext, 5060);
  post(c, kRsTran, &next);
  const siptest::Relayed *out = lastTo(kNext);
  ASSERT_NE(out, nullptr);
  const std::string sentOut = out->mText;
  const SipTpInfo outTp = out->mTpInfo;
  ASSERT_EQ(push(qalmtrtest::answerTo(sentOut, 202), outTp), sipRtn_OK);
  // One answer is enough here. The skipped server owes none, so the context ends at once, unlike
  // in the test with an answering server.
  EXPECT_EQ(farStatuses(), std::vector<int>{202});
  EXPECT_EQ(held(), 0u);
}

TEST_F(QalmTrOrigTest, ATelTargetTranslatedIntoSipGetsUserPhone) {
  TrLogs log;
  BcmSTrCTX *c =
      waiting(BCSM_PIC_O_AnalyzeNumber, request("MESSAGE", "tel:+15551234567", fromBob()));
  ASSERT_NE(c, nullptr);
  CSCF_Tran_RS rs = route(c->mBcsm.mCtxId, kNext, 5060);
  // The flag goes with the changed address below, whose user and domain parts form the new
  // Request-URI.
  rs.mChgFlag = uTrue;
  snprintf(rs.mChgCdAddr.mUserInfo, sizeof(rs.mChgCdAddr.mUserInfo), "%s", "+15551234567");
  snprintf(rs.mChgCdAddr.mDomain, sizeof(rs.mChgCdAddr.mDomain), "%s", "home2.net");
  post(c, kRsTran, &rs);
  const siptest::Relayed *out = lastTo(kNext);
  ASSERT_NE(out, nullptr);
  // The 45 characters are 8 for the method and its blank and 37 for the URI, up to and including
  // user=phone.
  EXPECT_EQ(out->mText.compare(0, 45, "MESSAGE sip:+15551234567@home2.net;user=phone"), 0)
      << out->mText;
  // The context keeps the translated target as well, not the tel URI that was received.
  EXPECT_STREQ(c->mChrgReqURI, "sip:+15551234567@home2.net;user=phone");
}

TEST_F(QalmTrOrigTest, ARoutingAnswerNamingAServiceIdentityAddsTheServersRoute) {
  TrLogs log;
  BcmSTrCTX *c =
      waiting(BCSM_PIC_O_AnalyzeNumber, request("MESSAGE", "sip:conf-1@home1.net", fromBob()));
  ASSERT_NE(c, nullptr);
  CSCF_Tran_RS rs = route(c->mBcsm.mCtxId, kNext, 5060);
  // The answer marks the target as a service identity and names its server. The Request-URI has to
  // stay as it was; the server appears only in the Route header.
  rs.mExistPSI = uTrue;
  snprintf(rs.mApplicationServerInfo, sizeof(rs.mApplicationServerInfo), "%s", "as9.home1.net");
  post(c, kRsTran, &rs);
  const siptest::Relayed *out = lastTo(kNext);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->mText.compare(0, 29, "MESSAGE sip:conf-1@home1.net "), 0) << out->mText;
  EXPECT_NE(header(out->mText, "Route").find("as9.home1.net"), std::string::npos) << out->mText;
  EXPECT_NE(header(out->mText, "P-Charging-Vector").find("orig-ioi=\"home1.net\""),
            std::string::npos)
      << out->mText;
}

TEST_F(QalmTrOrigTest, OnlyASubscribeHasItsContactRewritten) {
  TrLogs log;
  for (const char *method : {"SUBSCRIBE", "MESSAGE"}) {
    SCOPED_TRACE(method);
    // Without this, lastTo() could return the previous method's request and the check would pass
    // or fail on the wrong message.
    mStack->mRelayed.clear();
    const std::string extra =
        fromBob("Event: presence\r\nContact: <sip:bob@192.0.2.4:5060>;expires=600\r\n");
    BcmSTrCTX *c = waiting(BCSM_PIC_O_AnalyzeNumber,
                           request(method, "sip:carol@example.com", extra,
                                   method[0] == 'S' ? "z9hG4bKsub1" : "z9hG4bKmsg1"));
    ASSERT_NE(c, nullptr);
    CSCF_Tran_RS rs = route(c->mBcsm.mCtxId, kNext, 5060);
    post(c, kRsTran, &rs);
    const siptest::Relayed *out = lastTo(kNext);
    ASSERT_NE(out, nullptr);
    const std::string contact = header(out->mText, "Contact");
    if (method[0] == 'S')
      EXPECT_EQ(contact.find("192.0.2.4"), std::string::npos) << contact;
    else
      EXPECT_EQ(contact, "<sip:bob@192.0.2.4:5060>;expires=600");
    // Nobody answers the request, so a time-out on the O-Leg ends the context. The next round
    // needs that, since waiting() accepts only a single live context.
    postTr(c, bcmTrEvtId_TimeOut, c->mLegID[LEG_TYPE_orig]);
  }
  EXPECT_EQ(held(), 0u);
}

// A phone's Contact is carried on whole however long: its push tokens and header parameters
// past 1,023 octets in all (the rewrite was given the Contact cut there).
TEST_F(QalmTrOrigTest, APhonesSubscribeKeepsItsWholeContactParameters) {
  TrLogs log;
  // The lengths add up past the limit: the header parameters are 15 + 1000 = 1015 octets, and the
  // URI parameters with the 200-octet token bring the tail to 1238.
  const std::string token(200, 'p'), params = ";expires=600;x=" + std::string(1000, 'y');
  const std::string extra = fromBob("Event: presence\r\nUser-Agent: iPhone/17\r\nContact: "
                                    "<sip:bob@192.0.2.4:5060;pn-prid=" + token +
                                    ";pn-type=voip>" + params + "\r\n");
  BcmSTrCTX *c = waiting(BCSM_PIC_O_AnalyzeNumber,
                         request("SUBSCRIBE", "sip:carol@example.com", extra, "z9hG4bKsub2"));
  ASSERT_NE(c, nullptr);
  CSCF_Tran_RS rs = route(c->mBcsm.mCtxId, kNext, 5060);
  post(c, kRsTran, &rs);
  const siptest::Relayed *out = lastTo(kNext);
  ASSERT_NE(out, nullptr);
  const std::string contact = header(out->mText, "Contact");
  EXPECT_EQ(contact.find("192.0.2.4"), std::string::npos) << contact;
  const std::string tail = ";pn-prid=" + token + ";pn-type=voip>" + params;
  // The rewritten address in front may have any length, so the comparison runs from the end. The
  // size check comes first because the subtraction below would wrap around on a shorter Contact.
  ASSERT_GT(contact.size(), tail.size()) << contact;
  EXPECT_EQ(contact.substr(contact.size() - tail.size()), tail);
  postTr(c, bcmTrEvtId_TimeOut, c->mLegID[LEG_TYPE_orig]);
  EXPECT_EQ(held(), 0u);
}

// Inputs a point in call does not expect change nothing; the context still ends.
TEST_F(QalmTrOrigTest, UnlistedEventsLateAnswersAndResponsesOfNoLegChangeNothing) {
  TrLogs log;
  BcmSTrCTX *c =
      waiting(BCSM_PIC_O_AnalyzeNumber, request("MESSAGE", "sip:carol@example.com", fromBob()));
  ASSERT_NE(c, nullptr);
  CSCF_Tran_RS rs = route(c->mBcsm.mCtxId, kNext, 5060);
  post(c, kRsTran, &rs);
  ASSERT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall);
  // Leg and cause are noted before the stray events, to be compared with what the context holds
  // afterwards.
  const SipTrsId oLeg = c->mLegID[LEG_TYPE_orig];
  const BcmRelCauseInd before = c->mRelCauseInd;
  auto cx = std::make_unique<CSCF_rsCxRegNotifyStruct>();
  memset(static_cast<void *>(cx.get()), 0, sizeof(*cx));
  post(c, kRsCx, cx.get());                   // a late profile answer
  post(c, kRsTran, &rs);                      // a late routing answer
  post(c, kTimerNrc, nullptr);                // a stale timer
  postTr(c, bcmTrEvtId_RecvSuccRsp, 0x7777);  // a response of no leg
  EXPECT_TRUE(log.has("Not implemented event(")) << log.text();
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_SendCall);
  EXPECT_EQ(c->mLegID[LEG_TYPE_orig], oLeg);
  EXPECT_EQ(memcmp(&before, &c->mRelCauseInd, sizeof(before)), 0);
  EXPECT_TRUE(farStatuses().empty());
  // A point in call without action keeps the context where it is.
  c->mBcsm.mBcsmPic = BCSM_PIC_O_Alerting;
  postTr(c, bcmTrEvtId_TimeOut, oLeg);
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Alerting);
  c->mBcsm.mBcsmPic = BCSM_PIC_O_SendCall;
  postTr(c, bcmTrEvtId_TimeOut, oLeg);
  EXPECT_EQ(farStatuses(), std::vector<int>{408});
  EXPECT_EQ(held(), 0u);
}

std::unique_ptr<CSCF_rsCxRegNotifyStruct> origProfile(Boolean result, CscfFailCode fc) {
  // Everything but the result and the fail code stays zero. The call ID is filled in later by
  // post(), which addresses the answer to the waiting context.
  auto rs = std::make_unique<CSCF_rsCxRegNotifyStruct>();
  memset(static_cast<void *>(rs.get()), 0, sizeof(*rs));
  rs->mResult = result;
  rs->mFailCode = fc;
  return rs;
}

struct OrigRow {
  const char *name;
  const char *sender;  // "bob", "alice" (a user) or "as" (a server for alice)
  // BCSM_PIC_max stands for no hold; the request then runs to its end within the push.
  B_bcsmPic hold;
  std::function<void(TrBcsmEnv &)> before;
  // Runs on the one context still waiting and has to bring it to its end. Null where the push
  // alone does so.
  std::function<void(TrBcsmEnv &, BcmSTrCTX *)> then;
  int status;
  B_failCode fc;
  // A log text that must not appear, or null if the row does not check the log.
  const char *never;
  bool bobBarred = false;
};

// Lets the test framework print a row by its name and not as raw bytes.
void PrintTo(const OrigRow &r, std::ostream *os) { *os << r.name; }

// The rows' lambdas are not members of the fixture, so the protected helpers they call are made
// public here and reached through a cast to this class.
class QalmTrOrigFailTest : public QalmTrOrigTest, public ::testing::WithParamInterface<OrigRow> {
 public:
  void SetUp() override {
    // Set before the base SetUp, which writes bob's identity into the store and reads the flag
    // while doing so.
    mBobBarred = GetParam().bobBarred;
    QalmTrOrigTest::SetUp();
  }
  using TrBcsmEnv::identity;
  using TrBcsmEnv::lastTo;
  using TrBcsmEnv::post;
  using TrBcsmEnv::postTr;
  SipEntity *sipEntity() { return mStack->entity(); }
};

TEST_P(QalmTrOrigFailTest, IsAnsweredWithItsStatusAndFailCode) {
  const OrigRow &row = GetParam();
  TrLogs log;
  if (row.before) row.before(*this);
  std::string extra;
  if (std::string(row.sender) == "bob")
    extra = fromBob();
  else if (std::string(row.sender) == "alice")
    extra = origRoute() + "P-Asserted-Identity: <sip:alice@home1.net>\r\n";
  else
    extra = std::string("Route: <sip:") + qalm3rdtest::kMyIp +
            ":5070;lr;orig>\r\nP-Asserted-Identity: <sip:alice@home1.net>\r\n";
  gHoldAt = row.hold;
  ASSERT_EQ(push(request("MESSAGE", "sip:carol@example.com", extra)), sipRtn_OK);
  if (row.then) {
    std::vector<BcmSTrCTX *> l = live();
    ASSERT_EQ(l.size(), 1u) << log.text();
    row.then(*this, l[0]);
  }
  EXPECT_EQ(farStatuses(), std::vector<int>{row.status}) << log.text();
  // A single entry shows that the release point was entered once, so a later failure did not start
  // a second release.
  ASSERT_EQ(gReleased.size(), 1u);
  EXPECT_EQ(gReleased[0].mCause.mFailCode, row.fc) << STR_BcmRelCauseInd(&gReleased[0].mCause);
  if (row.never != nullptr) {
    EXPECT_FALSE(log.has(row.never)) << row.never;
  }
  EXPECT_EQ(held(), 0u) << "every context ends";
}

// For rows that need one event and no preparation. The cast holds because the test passes itself
// as the TrBcsmEnv.
#define ORIG_POST(EVT, BODY) \
  [](TrBcsmEnv &e, BcmSTrCTX *c) { static_cast<QalmTrOrigFailTest &>(e).post(c, EVT, BODY); }

// Rows differ in the sender, the point where the request waits and what is delivered there.
// FC_internal_communication_problem is not among the fail codes SetUp writes, so its row shows
// that a missing entry is still answered, with 500.
const OrigRow kOrigRows[] = {
    {"BarredSender", "bob", BCSM_PIC_max, nullptr, nullptr, 403, FC_calling_barring,
     "construct iFC information", true},
    {"ProfileQueryNotSentRowMissingAnswers500", "alice", BCSM_PIC_max, nullptr, nullptr, 500,
     FC_internal_communication_problem, nullptr},
    {"UserSent15007Refused", "alice", BCSM_PIC_O_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto rs = origProfile(uFalse, cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE);
       static_cast<QalmTrOrigFailTest &>(e).post(c, kRsCx, rs.get());
     },
     403, FC_cx_in_assignment_type, nullptr},
    {"ServerSent15007GoesOnToRouting", "as", BCSM_PIC_O_AuthAttempt, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       EXPECT_TRUE(c->mFlags.mIsASOrig);
       // This is the same answer that gets a user 403 in the row above. For a server it does not
       // stop the request, which goes on and fails only in routing, hence 500 with
       // FC_routing_fail.
       auto rs = origProfile(uFalse, cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE);
       static_cast<QalmTrOrigFailTest &>(e).post(c, kRsCx, rs.get());
     },
     500, FC_routing_fail, "Get Profile fail"},
    {"ProfileTimeout", "alice", BCSM_PIC_O_AuthAttempt, nullptr, ORIG_POST(kTimerCx, nullptr), 500,
     FC_temp_fail, nullptr},
    {"RoutingAnswerFail", "bob", BCSM_PIC_O_AnalyzeNumber, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       CSCF_Tran_RS rs = TrBcsmEnv::route(c->mBcsm.mCtxId, kNext, 5060);
       rs.mTodoNrc = TodoNrc_fail;
       rs.mFailCode = FC_wrong_number;
       static_cast<QalmTrOrigFailTest &>(e).post(c, kRsTran, &rs);
     },
     404, FC_wrong_number, nullptr},
    {"RoutingTimeout", "bob", BCSM_PIC_O_AnalyzeNumber, nullptr, ORIG_POST(kTimerNrc, nullptr), 500,
     FC_routing_fail, nullptr},
    {"SecondFailureKeepsTheFirstCause", "bob", BCSM_PIC_O_AnalyzeNumber, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       // A cause is already set when the routing timer fires. The timer alone gives 500 and
       // FC_routing_fail, as in the row before; here the earlier 404 and FC_wrong_number have to
       // survive.
       bcmSetSipNFailCause(c, SC_404_Not_Found, FC_wrong_number, causeLoc1_localSys, uFalse);
       static_cast<QalmTrOrigFailTest &>(e).post(c, kTimerNrc, nullptr);
     },
     404, FC_wrong_number, nullptr},
    // No client transaction left for the next hop: full, not failed; the client may come back.
    {"NoTransactionLeftForTheNextHop", "bob", BCSM_PIC_O_AnalyzeNumber, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto &t = static_cast<QalmTrOrigFailTest &>(e);
       unsigned max = 0, hold = 0, holdP = 0;
       ASSERT_EQ(sipTrsGetTrsNum(t.sipEntity(), &max, &hold, &holdP), sipRtn_OK);
       // The maximum is lowered to the number of transactions in use right now, so the one needed
       // for the next hop cannot be had.
       ASSERT_EQ(sipTrsSetMaxTrs(t.sipEntity(), hold, 30), sipRtn_OK);
       CSCF_Tran_RS rs = TrBcsmEnv::route(c->mBcsm.mCtxId, kNext, 5060);
       t.post(c, kRsTran, &rs);
       const siptest::Relayed *r = t.lastTo("192.0.2.10");
       ASSERT_NE(r, nullptr);
       EXPECT_NE(r->mText.find("\r\nRetry-After: "), std::string::npos) << r->mText;
       ASSERT_EQ(sipTrsSetMaxTrs(t.sipEntity(), 0, 0), sipRtn_OK);
     },
     503, FC_overload_st, nullptr},
    {"NextHopTimesOut", "bob", BCSM_PIC_O_AnalyzeNumber, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto &t = static_cast<QalmTrOrigFailTest &>(e);
       CSCF_Tran_RS rs = TrBcsmEnv::route(c->mBcsm.mCtxId, kNext, 5060);
       // The routing answer has to come first: sending the request is what opens the O-Leg whose
       // transaction the next line names. The event delivered is a transport error, which is
       // answered 408 like a time-out.
       t.post(c, kRsTran, &rs);
       t.postTr(c, bcmTrEvtId_TransportErr, c->mLegID[LEG_TYPE_orig]);
     },
     408, FC_recovery_on_time_expiry, nullptr},
    {"ServerSilentSessionTerminated", "bob", BCSM_PIC_O_EvaliFC, nullptr,
     [](TrBcsmEnv &e, BcmSTrCTX *c) {
       auto &t = static_cast<QalmTrOrigFailTest &>(e);
       snprintf(c->mIFCSet.mResp.mAsSipUri, sizeof(c->mIFCSet.mResp.mAsSipUri), "%s",
                "sip:as1.home1.net");
       c->mIFCSet.mResp.mSessionInfo = IFC_SESS_TERMINATED;
       c->mFlags.mIsIfcTriggering = 1;
       CSCF_Tran_RS rs = TrBcsmEnv::route(c->mBcsm.mCtxId, kAs, 5070);
       t.post(c, kRsTran, &rs);
       // The status is 408 as for a silent next hop, but the cause is FC_no_answer, the code SetUp
       // assigns to status 408.
       t.postTr(c, bcmTrEvtId_TimeOut, c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig]);
     },
     408, FC_no_answer, nullptr},
};

#undef ORIG_POST

INSTANTIATE_TEST_SUITE_P(Rows, QalmTrOrigFailTest, ::testing::ValuesIn(kOrigRows),
                         [](const ::testing::TestParamInfo<OrigRow> &i) {
                           // The row's name becomes part of the test's name, so it has to be
                           // unique and made of letters and digits only.
                           return std::string(i.param.name);
                         });

}  // namespace
