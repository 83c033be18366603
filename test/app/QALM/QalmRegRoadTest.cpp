// A user registers over the whole road: the server assignment at the HSS, the third-party
// registration at the application servers of the user's REGISTER iFCs (next hop from the
// routing block, REGISTER out, the server's answer back in), then the UE's 200 OK. With one
// server the 200 OK waits for its 2xx; with two it goes after the first's 2xx while the second
// is registered; a failing server gives 200 or 500 by its iFC's default handling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QalmRegRoadEnv.h"
#include "support/LogCapture.h"

namespace qalmregroad {
namespace {

class QalmRegRoadTest : public RoadEnv {
 protected:
  void SetUp() override {
    RoadEnv::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // No parameter provisioned: the built-in bound.
    ASSERT_EQ(qalm3rdRegReadWaitMs(), kQalm3rdRegWaitDefMs);
  }
  // The context of the last binding event.
  BcmSRegCTX *last() {
    return qalmregcx::gEvts.empty() ? nullptr : ctxOf(qalmregcx::gEvts.back().mBindId);
  }
};

TEST_F(QalmRegRoadTest, WithAnIfcTheServerIsRegisteredBeforeTheUeGetsItsOk) {
  ASSERT_NO_FATAL_FAILURE(profile("bob", {registerIfc(1, "sip:as1.home1.net")}));
  route("as1.home1.net", "192.0.2.50", 5070);
  veve.mRules = {rule("bob")};
  const size_t n = mStack->mRelayed.size();
  EXPECT_EQ(push("bob", regHeaders()), "");
  ASSERT_TRUE(until([&] { return find(n, "REGISTER sip:as1.home1.net SIP/2.0\r\n") >= 0; }));
  // The HSS was asked first, with the whole server-assignment request.
  ASSERT_EQ(veve.mRequests.size(), 1u);
  EXPECT_EQ(veve.mRequests[0].mBody.size(), 4544u);
  const auto sar = veve.mRequests[0].as<CSCF_rqCxRegNotifyStruct>();
  EXPECT_EQ(sar.mAssignType, cscfAssignType_RegAssign);
  EXPECT_STREQ(sar.mPRID, "bob@home1.net");
  ASSERT_EQ(nrcm.mRequests.size(), 1u);
  EXPECT_STREQ(nrcm.mRequests[0].mBody.mApplicationServer, "as1.home1.net");
  const int as = find(n, "REGISTER sip:as1.home1.net SIP/2.0\r\n");
  EXPECT_STREQ(mStack->mRelayed[as].mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.50");
  EXPECT_EQ(mStack->mRelayed[as].mTpInfo.mRemoteAddr.mPort, 5070);
  // Nothing for the UE until the server accepts.
  run(500);
  EXPECT_EQ(find(n, "SIP/2.0"), -1);
  BcmSRegCTX *c = last();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registering);

  answerAs(static_cast<size_t>(as), 200);
  ASSERT_TRUE(until([&] { return find(n, "SIP/2.0 200 OK\r\n") >= 0; })) << [&] {
    std::string all;
    for (const std::string &x : relayedFrom(n)) all += x + "-----\n";
    return all;
  }();
  const int ok = find(n, "SIP/2.0 200 OK\r\n");
  EXPECT_GT(ok, as);
  const std::string &t = mStack->mRelayed[ok].mText;
  EXPECT_EQ(header(t, "Call-ID"), "bob-1j9FpLxk3u");
  EXPECT_EQ(header(t, "P-Associated-URI").rfind("<sip:bob@home1.net>", 0), 0u) << t;
  EXPECT_NE(header(t, "Service-Route"), "") << t;
  EXPECT_NE(header(t, "P-Charging-Vector"), "") << t;
  c = last();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
  EXPECT_STREQ(c->mAsSipUri, "sip:as1.home1.net");
  EXPECT_STREQ(c->mOgtAddr.mIP, "192.0.2.50");
  run(200);
  EXPECT_EQ(relayedFrom(static_cast<size_t>(ok) + 1).size(), 0u);
}

TEST_F(QalmRegRoadTest, WithTwoServersTheOkFollowsTheFirstAndTheSecondIsKeptForLater) {
  ASSERT_NO_FATAL_FAILURE(
      profile("bob", {registerIfc(1, "sip:as1.home1.net"), registerIfc(2, "sip:as2.home1.net")}));
  route("as1.home1.net", "192.0.2.50", 5070);
  route("as2.home1.net", "192.0.2.60", 5080);
  veve.mRules = {rule("bob")};
  const size_t n = mStack->mRelayed.size();
  EXPECT_EQ(push("bob", regHeaders()), "");
  ASSERT_TRUE(until([&] { return find(n, "REGISTER sip:as1.home1.net SIP/2.0\r\n") >= 0; }));
  answerAs(static_cast<size_t>(find(n, "REGISTER sip:as1.home1.net SIP/2.0\r\n")), 200);
  ASSERT_TRUE(until([&] {
    return find(n, "SIP/2.0 200 OK\r\n") >= 0 &&
           find(n, "REGISTER sip:as2.home1.net SIP/2.0\r\n") >= 0;
  }));
  BcmSRegCTX *c = last();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
  EXPECT_STREQ(c->mOgtAddr.mIP, "192.0.2.50");
  EXPECT_STREQ(c->mPsSipUri, "sip:as2.home1.net");
  EXPECT_EQ(c->mPsFlag, uTrue);
  EXPECT_STREQ(c->mPsAddr.mIP, "192.0.2.60");
  EXPECT_EQ(c->mPsAddr.mPort, 5080);
  // The second server's answer ends the run; the UE had its one answer.
  const int as2 = find(n, "REGISTER sip:as2.home1.net SIP/2.0\r\n");
  answerAs(static_cast<size_t>(as2), 200);
  run(200);
  size_t oks = 0;
  for (const std::string &t : relayedFrom(n)) oks += t.rfind("SIP/2.0 ", 0) == 0;
  EXPECT_EQ(oks, 1u);
  c = last();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->m3rdRegID, 0u);
  EXPECT_EQ(c->mState, sipRegBindState_Registered);
}

TEST_F(QalmRegRoadTest, AFailingServerGivesOkOrErrorByItsDefaultHandling) {
  struct Case {
    IfcSessInfoType mHandling;
    const char *mStart;
    SipRegBindState mState;
  };
  const Case cases[] = {{IFC_SESS_CONTINUE, "SIP/2.0 200 OK\r\n", sipRegBindState_Registered},
                        {IFC_SESS_TERMINATED, "SIP/2.0 500 ", sipRegBindState_Null}};
  ASSERT_NO_FATAL_FAILURE(profile("bob", {registerIfc(1, "sip:as1.home1.net", IFC_SESS_CONTINUE)}));
  ASSERT_NO_FATAL_FAILURE(
      profile("carol", {registerIfc(2, "sip:as2.home1.net", IFC_SESS_TERMINATED)}));
  route("as1.home1.net", "192.0.2.50", 5070);
  route("as2.home1.net", "192.0.2.60", 5070);
  veve.mRules = {rule("bob"), rule("carol")};
  const char *users[] = {"bob", "carol"};
  const char *servers[] = {"REGISTER sip:as1.home1.net SIP/2.0\r\n",
                           "REGISTER sip:as2.home1.net SIP/2.0\r\n"};
  for (size_t k = 0; k < 2; k++) {
    SCOPED_TRACE(users[k]);
    const size_t n = mStack->mRelayed.size();
    EXPECT_EQ(push(users[k], regHeaders()), "");
    ASSERT_TRUE(until([&] { return find(n, servers[k]) >= 0; }));
    const SipRegBindId bindId = qalmregcx::gEvts.back().mBindId;
    answerAs(static_cast<size_t>(find(n, servers[k])), 403);
    ASSERT_TRUE(until([&] { return find(n, "SIP/2.0 ") >= 0; }));
    const std::string &t = mStack->mRelayed[find(n, "SIP/2.0 ")].mText;
    EXPECT_EQ(t.rfind(cases[k].mStart, 0), 0u) << t;
    SipRegBindState st = sipRegBindState_Null;
    if (sipRegGetBindingState(bindId, &st) != sipRtn_OK) st = sipRegBindState_Null;
    EXPECT_EQ(st, cases[k].mState);
  }
}

// The user's REGISTER waits for the application server's answer only up to the bound: then it
// gets what a failure of the server would give it (continue: 200 and the binding; terminate: 500,
// and a refresh keeps its registration), and the server's late answer changes nothing. A server
// that answers within the bound is waited for.
TEST_F(QalmRegRoadTest, AServerSilentPastTheBoundDelaysNobody) {
  const struct {
    const char *user;
    IfcSessInfoType handling;
    bool refresh;  // the REGISTER refreshes a registration made before
    int answerMs;  // when the server answers, from its REGISTER on
    const char *start;
    SipRegBindState state;
  } cases[] = {
      {"bob", IFC_SESS_CONTINUE, false, 4500, "SIP/2.0 200 OK\r\n", sipRegBindState_Registered},
      {"carol", IFC_SESS_TERMINATED, false, 4500, "SIP/2.0 500 ", sipRegBindState_Null},
      {"dave", IFC_SESS_TERMINATED, true, 4500, "SIP/2.0 500 ", sipRegBindState_Registered},
      {"erin", IFC_SESS_TERMINATED, false, 3900, "SIP/2.0 200 OK\r\n",
       sipRegBindState_Registered},
  };
  const uint32_t bound = qalm3rdRegWaitMs();
  int prio = 1;
  for (const auto &k : cases) {
    const std::string server = std::string("as-") + k.user + ".home1.net";
    ASSERT_NO_FATAL_FAILURE(profile(k.user, {registerIfc(prio++, "sip:" + server, k.handling)}));
    route(server, "192.0.2.50", 5070);
    veve.mRules.push_back(rule(k.user));
  }
  const unsigned held = mStack->heldMsgs();
  for (const auto &k : cases) {
    SCOPED_TRACE(k.user);
    const std::string asRegister = std::string("REGISTER sip:as-") + k.user + ".home1.net SIP/2.0\r\n";
    int cseq = 1;
    if (k.refresh) {
      const size_t n = mStack->mRelayed.size();
      push(k.user, regHeaders(), "", cseq++);
      ASSERT_TRUE(until([&] { return find(n, asRegister) >= 0; }));
      answerAs(static_cast<size_t>(find(n, asRegister)), 200);
      ASSERT_TRUE(until([&] { return find(n, "SIP/2.0 200 OK\r\n") >= 0; }));
    }
    const size_t n = mStack->mRelayed.size();
    qtest::LogCapture log;
    push(k.user, regHeaders(), "", cseq);
    ASSERT_TRUE(until([&] { return find(n, asRegister) >= 0; }));
    const size_t as = static_cast<size_t>(find(n, asRegister));
    const SipRegBindId bindId = qalmregcx::gEvts.back().mBindId;
    BcmSRegCTX *c = ctxOf(bindId);
    ASSERT_NE(c, nullptr);
    const BcmBcsmId runId = c->m3rdRegID;
    ASSERT_NE(runId, 0u);
    // Nothing for the UE a little before the bound.
    run(static_cast<int>(bound) - 300);
    EXPECT_EQ(find(n, "SIP/2.0 "), -1);
    if (k.answerMs < static_cast<int>(bound)) {
      run(k.answerMs - (static_cast<int>(bound) - 300));
      EXPECT_EQ(find(n, "SIP/2.0 "), -1);
      answerAs(as, 200);
    }
    ASSERT_TRUE(until([&] { return find(n, "SIP/2.0 ") >= 0; }, 600));
    const int answered = find(n, "SIP/2.0 ");
    const std::string &t = mStack->mRelayed[static_cast<size_t>(answered)].mText;
    EXPECT_EQ(t.rfind(k.start, 0), 0u) << t;
    EXPECT_EQ(log.has("no final answer in"), k.answerMs > static_cast<int>(bound)) << log.text();
    SipRegBindState st = sipRegBindState_Null;
    if (sipRegGetBindingState(bindId, &st) != sipRtn_OK) st = sipRegBindState_Null;
    EXPECT_EQ(st, k.state);
    if (k.answerMs > static_cast<int>(bound)) {
      // A registration kept keeps its run, whose transaction goes on; one rejected lets it go.
      EXPECT_EQ(qalm3rdRegIsRunning(runId), k.state == sipRegBindState_Registered ? uTrue : uFalse);
      run(k.answerMs - static_cast<int>(bound) - 300);
      answerAs(as, 200);
      run(500);
    }
    // The UE had its one answer; the run ended and its registration no longer names it.
    size_t answers = 0;
    for (const std::string &x : relayedFrom(n)) answers += x.rfind("SIP/2.0 ", 0) == 0;
    EXPECT_EQ(answers, 1u);
    EXPECT_EQ(qalm3rdRegIsRunning(runId), uFalse);
    c = ctxOf(bindId);
    if (k.state == sipRegBindState_Registered) {
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(c->m3rdRegID, 0u);
      EXPECT_EQ(c->mState, sipRegBindState_Registered);
    } else {
      EXPECT_EQ(c, nullptr);
    }
  }
  // Every transaction ended (Timer F of the last server's included): no message left behind.
  run(33000);
  EXPECT_EQ(mStack->heldMsgs(), held);
}

// The bound comes from the system parameter, within its limits; anything else gives the
// built-in one, said at MAJ.
TEST_F(QalmRegRoadTest, TheBoundIsTheParameterWithinItsLimits) {
  const struct {
    const char *value;
    uint32_t ms;
  } cases[] = {{"2500", 2500},  {"100", 100},  {"30000", 30000}, {"99", 4000},  {"30001", 4000},
               {"-2500", 4000}, {"2.5", 4000}, {"2500ms", 4000}, {"abc", 4000}, {"", 4000},
               {" 2500", 4000}, {"4294969796", 4000}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.value);
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegWaitMsOf(k.value), k.ms);
    EXPECT_EQ(log.has("not a number of ms in 100..30000: default(4000) used"), k.ms == 4000)
        << log.text();
  }
  // Provisioned, it is the bound from then on.
  ASSERT_TRUE(cfg.addSysParam(kQalm3rdRegWaitParm, "2500"));
  EXPECT_EQ(qalm3rdRegReadWaitMs(), 2500u);
  EXPECT_EQ(qalm3rdRegWaitMs(), 2500u);
}

// A refused server assignment ends the registration without a binding: an identity the HSS
// does not know is the client's fault (403), any other refusal the server's (500).
TEST_F(QalmRegRoadTest, AnIdentityTheHssDoesNotKnowIsForbidden) {
  const struct {
    const char *user;
    CscfFailCode result;
    const char *answer;
  } cases[] = {{"bob", cscfFC_DIAMETER_ERROR_USER_UNKNOWN, "SIP/2.0 403 Forbidden\r\n"},
               {"carol", cscfFC_DIAMETER_UNABLE_TO_COMPLY, "SIP/2.0 500 "}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer);
    SimVeve::Rule refuse = SimVeve::userUnknown();
    refuse.mFailCode = c.result;
    veve.mRules = {refuse};
    const size_t n = mStack->mRelayed.size();
    push(c.user, regHeaders());
    ASSERT_TRUE(until([&] { return find(n, "SIP/2.0 ") >= 0; }));
    const std::string &t = mStack->mRelayed[find(n, "SIP/2.0 ")].mText;
    EXPECT_EQ(t.rfind(c.answer, 0), 0u) << t;
    SipRegBindState st = sipRegBindState_Null;
    EXPECT_NE(sipRegGetBindingState(qalmregcx::gEvts.back().mBindId, &st), sipRtn_OK);
  }
}

}  // namespace
}  // namespace qalmregroad
