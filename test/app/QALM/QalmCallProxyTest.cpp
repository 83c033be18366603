// The relay between the legs of a call on whole calls of the call manager: each event repeated
// on the opposite leg with the charging headers rewritten, the CANCEL's response kept back,
// the 408 of a timeout by the opposite call's state, the release events that go on without an
// opposite call; and the call services beside the relay (reject, in-dialog answer, the second
// P-Asserted-Identity, the header helpers). Every copy the call manager does not take is
// deleted: the sanitizer's leak check runs over all of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QalmCallRelayEnv.h"
#include "app/QALM/QalmTr.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "sim/failcodewriter/SimFailCodeWriter.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::Headers;

class QalmCallProxyTest : public qalmcalltest::RelayEnv {
 protected:
  // Alice's incoming call and the outgoing call toward Bob; the O-leg is determined.
  BcmSCallCTX *session(SipCallId *t, SipCallId *o, std::string *inv) {
    BcmSCallCTX *c = termCtx(t);
    if (c == nullptr) return nullptr;
    snprintf(c->mICID, sizeof(c->mICID), "%s", "icid-0001");
    snprintf(c->mOrigIOI, sizeof(c->mOrigIOI), "%s", "orig.visited.example.net");
    snprintf(c->mChrgAddr.mPriChrgCollFnc, sizeof(c->mChrgAddr.mPriChrgCollFnc), "%s",
             "ccf1.home.example.net");
    c->mFlags.mIsHavePCFA = 1;
    c->mFlags.mIsDetOrigLeg = 1;
    const size_t from = mark();
    *o = qalmCallSendMsg_INVITE(c, savedCopy(c), &tp);
    if (*o == 0) return nullptr;
    qalmCallSaveLeg(c, var.mOrigLegID, *o);
    *inv = lastSent(from, "INVITE ");
    relayEvents(c);
    return c;
  }
  // The same with both calls answered and Alice's leg confirmed on its own dialog; the relay
  // runs from then on.
  BcmSCallCTX *answered(SipCallId *t, SipCallId *o, std::string *inv) {
    BcmSCallCTX *c = session(t, o, inv);
    if (c == nullptr) return nullptr;
    sipcalltest::gOnHeard = nullptr;
    if (bob(*inv, 200) != sipRtn_OK) return nullptr;
    if (cmd(sipCallAnswer, *t, prepRsp(*t, sipMethod_INVITE, 200)) != sipRtn_OK) return nullptr;
    relayEvents(c);
    return c;
  }
  // The same with Alice's ACK passed on: the call confirmed on both legs.
  BcmSCallCTX *confirmed(SipCallId *t, SipCallId *o, std::string *inv,
                         const std::string &ackBranch = "z9hG4bKack1") {
    BcmSCallCTX *c = answered(t, o, inv);
    if (c == nullptr) return nullptr;
    if (farReq(sipMethod_ACK, 1, ackBranch) != sipRtn_OK) return nullptr;
    return c;
  }
  // The stack's entity with 503 and Retry-After 30 for a request refused for want of a
  // transaction, and the dialogs' reserve in use.
  SipEntity *reserveOn() {
    SipEntity *e = mStack->entity();
    uror->mSipEntity = e;
    uror->mRetryAfter = 30;
    return sipTrsSetHeldDialogFn(e, sipDlgHoldsRequest) == sipRtn_OK ? e : nullptr;
  }
  // The far end's answer to the INVITE Bob was sent.
  SipRtn bob(const std::string &inv, int code, const Headers &extra = {}) {
    return push(farResponse(inv, code, kBobTag, extra));
  }
  Boolean lastResult() const { return relayed.empty() ? uFalse : relayed.back().mResult; }
  // New requests refused (a maximum of 1) and the dialogs' reserve taken by other requests but
  // for left records; the transactions taken, for release().
  std::vector<SipTrsId> holdAllBut(SipEntity *e, uint32_t left) {
    std::vector<SipTrsId> others;
    EXPECT_EQ(sipTrsSetMaxTrs(e, 1, 30), sipRtn_OK);
    for (;;) {
      unsigned max = 0, hold = 0;
      EXPECT_EQ(sipTrsGetTrsNum(e, &max, &hold, nullptr), sipRtn_OK);
      if (hold + left >= 1 + kSipTrsDialogReserveMin) break;
      SipTrsId id = 0;
      if (sipCreateTrs(e, sipdlgtest::tuple(), nullptr, &id, sipUserType_App,
                       SipTrsRoom::inDialog) != sipRtn_OK) {
        ADD_FAILURE() << "sipCreateTrs";
        break;
      }
      others.push_back(id);
    }
    return others;
  }
  static void release(SipEntity *e, const std::vector<SipTrsId> &others) {
    EXPECT_EQ(sipTrsSetMaxTrs(e, 0, 0), sipRtn_OK);
    for (SipTrsId id : others) sipTermTrs(e, id, uTrue);
  }
};

TEST_F(QalmCallProxyTest, ResponsesAndRequestsGoToTheOppositeLegWithTheirChargingHeaders) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = session(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  // 180 from Bob: relayed to Alice, term-ioi the configured type-1 IOI, kept by the call.
  size_t from = mark();
  ASSERT_EQ(bob(inv, 180, {{"P-Charging-Vector", "icid-value=\"x\";term-ioi=\"bob.net\""}}),
            sipRtn_OK);
  std::string r = lastSent(from, "SIP/2.0 180");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(lastResult(), uTrue);
  EXPECT_EQ(line(r, "P-Charging-Vector"),
            "icid-value=\"icid-0001\";orig-ioi=\"orig.visited.example.net\";term-ioi=\"" +
                std::string(qalmcalltest::kType1Ioi) + "\"");
  EXPECT_NE(line(r, "P-Charging-Function-Addresses").find("ccf1.home.example.net"),
            std::string::npos);
  EXPECT_STREQ(c->mTermIOI, qalmcalltest::kType1Ioi);
  EXPECT_EQ(state(t), sipCallState_Early);
  // 200 from Bob, with addresses of its own: those stay as they are.
  from = mark();
  ASSERT_EQ(bob(inv, 200, {{"P-Charging-Function-Addresses", "ccf=other.example.net"}}), sipRtn_OK);
  r = lastSent(from, "SIP/2.0 200");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(line(r, "P-Charging-Function-Addresses"), "ccf=other.example.net");
  EXPECT_NE(line(r, "P-Charging-Vector").find("term-ioi=\"" + std::string(qalmcalltest::kType1Ioi)),
            std::string::npos);
  EXPECT_EQ(state(t), sipCallState_Confirmed);
  for (const auto &k : relayed) EXPECT_EQ(k.mResult, uTrue) << k.mEvt;
}

TEST_F(QalmCallProxyTest, InDialogRequestsAndTheirAnswers) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = answered(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  // Alice's ACK, an INFO and Bob's answer to it, then her BYE and Bob's 200.
  size_t from = mark();
  ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKack1"), sipRtn_OK);
  EXPECT_FALSE(lastSent(from, "ACK ").empty());
  EXPECT_EQ(state(o), sipCallState_Confirmed);
  from = mark();
  ASSERT_EQ(farReq(sipMethod_INFO, 2, "z9hG4bKinfo1"), sipRtn_OK);
  const std::string info = lastSent(from, "INFO ");
  ASSERT_FALSE(info.empty());
  from = mark();
  ASSERT_EQ(push(farResponse(info, 200, "")), sipRtn_OK);
  std::string r = lastSent(from, "SIP/2.0 200");
  ASSERT_FALSE(r.empty());
  EXPECT_NE(line(r, "CSeq").find("2 INFO"), std::string::npos);
  from = mark();
  ASSERT_EQ(farReq(sipMethod_BYE, 3, "z9hG4bKbye1"), sipRtn_OK);
  const std::string bye = lastSent(from, "BYE ");
  ASSERT_FALSE(bye.empty());
  from = mark();
  ASSERT_EQ(push(farResponse(bye, 200, "")), sipRtn_OK);
  r = lastSent(from, "SIP/2.0 200");
  ASSERT_FALSE(r.empty());
  EXPECT_NE(line(r, "CSeq").find("3 BYE"), std::string::npos);
  // The calls' ends are the BCSM's, not the relay's.
  for (const auto &k : relayed)
    EXPECT_EQ(k.mResult, k.mEvt == sipCallEvtId_Terminated ? uFalse : uTrue) << k.mEvt;
}

// A final answer to a request inside the call that cannot go on to its sender (a 2xx to a
// SUBSCRIBE without the Contact a 2xx to a target refresh must carry): the sender gets 502,
// not silence until its transaction times out. A provisional one is only dropped.
TEST_F(QalmCallProxyTest, AFinalAnswerThatCannotGoOnIs502) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = confirmed(&t, &o, &inv, "z9hG4bKack9");
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  ASSERT_EQ(farReq(sipMethod_SUBSCRIBE, 2, "z9hG4bKsub9", kCallId,
                   {{"Event", "dialog"}, {"Expires", "60"}}),
            sipRtn_OK);
  const std::string sub = lastSent(from, "SUBSCRIBE ");
  ASSERT_FALSE(sub.empty());
  const std::string contact = "Contact: <sip:bob@client.biloxi.example.com>\r\n";
  std::string ok = farResponse(sub, 200, "", {{"Expires", "60"}});
  ok.erase(ok.find(contact), contact.size());
  from = mark();
  ASSERT_EQ(push(ok), sipRtn_OK);
  const std::string r = lastSent(from, "SIP/2.0 ");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.compare(0, 12, "SIP/2.0 502 "), 0) << r;
  EXPECT_NE(line(r, "CSeq").find("2 SUBSCRIBE"), std::string::npos);
  // The call goes on: an INFO after it is relayed.
  from = mark();
  ASSERT_EQ(farReq(sipMethod_INFO, 3, "z9hG4bKinfo9"), sipRtn_OK);
  EXPECT_FALSE(lastSent(from, "INFO ").empty());
}

// Past the table's maximum the requests of a call take the reserve of the dialogs held; an
// in-dialog request taken when not even the reserve has a client transaction left is answered
// 503 with Retry-After on its own leg, as the stack answers a new request then, rather than no
// answer at all; a BYE is never refused for the table and goes on.
TEST_F(QalmCallProxyTest, InDialogRequestsTakeTheReserveAndPastIt503ButAByeGoesOn) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = confirmed(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  SipEntity *e = reserveOn();
  ASSERT_NE(e, nullptr);
  struct {
    SipMethod method;
    const char *branch;
    const char *start;
    uint32_t left;  // records left in the reserve for the request and what it sends on
    bool sent;
  } const cases[] = {{sipMethod_INFO, "z9hG4bKinfo", "INFO ", 2, true},
                     {sipMethod_INFO, "z9hG4bKinfofull", "INFO ", 1, false},
                     {sipMethod_BYE, "z9hG4bKbyefull", "BYE ", 0, true}};
  uint32_t cseq = 2;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.branch);
    // The reserve holds what the case leaves in it, the rest taken by other requests.
    const std::vector<SipTrsId> others = holdAllBut(e, k.left);
    const size_t from = mark();
    ASSERT_EQ(farReq(k.method, cseq++, k.branch), sipRtn_OK);
    release(e, others);
    EXPECT_EQ(lastSent(from, k.start).empty(), !k.sent);
    const std::string r = lastSent(from, "SIP/2.0 503");
    ASSERT_EQ(r.empty(), k.sent);
    if (!k.sent) {
      EXPECT_EQ(line(r, "Retry-After"), "30");
    }
  }
}

// Several requests of one method may be pending in a dialog at once (RFC 3261 17.2.2): the 503
// for one refused for want of a transaction answers that one (its CSeq), and the one pending
// before it still gets the far end's answer, on each method taken inside a call.
TEST_F(QalmCallProxyTest, A503ForAFullTableAnswersTheRequestItRefusesNotOneBefore) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = confirmed(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  SipEntity *e = reserveOn();
  ASSERT_NE(e, nullptr);
  uint32_t n = 2;
  for (SipMethod m : {sipMethod_INFO, sipMethod_MESSAGE, sipMethod_UPDATE, sipMethod_NOTIFY,
                      sipMethod_OPTIONS}) {
    const std::string name = STR_SipMethod(m, uTrue);
    SCOPED_TRACE(name);
    const uint32_t first = n++, second = n++;
    size_t from = mark();
    ASSERT_EQ(farReq(m, first, "z9hG4bKfirst" + name), sipRtn_OK);
    const std::string sentOn = lastSent(from, name + " ");
    ASSERT_FALSE(sentOn.empty());
    const std::vector<SipTrsId> others = holdAllBut(e, 1);
    from = mark();
    ASSERT_EQ(farReq(m, second, "z9hG4bKsecond" + name), sipRtn_OK);
    release(e, others);
    const std::string r = lastSent(from, "SIP/2.0 503");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(line(r, "CSeq"), std::to_string(second) + " " + name);
    from = mark();
    ASSERT_EQ(push(farResponse(sentOn, 200, "")), sipRtn_OK);
    EXPECT_EQ(line(lastSent(from, "SIP/2.0 200"), "CSeq"), std::to_string(first) + " " + name);
  }
}

// The 502 for a final answer that cannot go on (a 2xx to a SUBSCRIBE without the Contact it
// must carry) answers the request that answer is for, the first or the second of two pending;
// the other gets its own answer after.
TEST_F(QalmCallProxyTest, A502ForAnAnswerThatCannotGoOnAnswersItsOwnRequest) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = confirmed(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  const std::string contact = "Contact: <sip:bob@client.biloxi.example.com>\r\n";
  const SipMethod m = sipMethod_SUBSCRIBE;
  const std::string name = STR_SipMethod(m, uTrue);
  const Headers extra = {{"Event", "dialog"}, {"Expires", "60"}};
  const Headers exp = {{"Expires", "60"}};
  uint32_t n = 2;
  for (bool firstBad : {true, false}) {
    SCOPED_TRACE(firstBad ? "the first" : "the second");
    uint32_t num[2];
    std::string sentOn[2];
    for (int i = 0; i < 2; ++i) {
      num[i] = n++;
      const size_t from = mark();
      ASSERT_EQ(farReq(m, num[i], "z9hG4bKreq" + std::to_string(num[i]), kCallId, extra),
                sipRtn_OK);
      sentOn[i] = lastSent(from, name + " ");
      ASSERT_FALSE(sentOn[i].empty());
    }
    const int bad = firstBad ? 0 : 1;
    std::string ok = farResponse(sentOn[bad], 200, "", exp);
    ASSERT_NE(ok.find(contact), std::string::npos);
    ok.erase(ok.find(contact), contact.size());
    size_t from = mark();
    ASSERT_EQ(push(ok), sipRtn_OK);
    const std::string r = lastSent(from, "SIP/2.0 ");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.compare(0, 12, "SIP/2.0 502 "), 0) << r;
    EXPECT_EQ(line(r, "CSeq"), std::to_string(num[bad]) + " " + name);
    from = mark();
    ASSERT_EQ(push(farResponse(sentOn[1 - bad], 200, "", exp)), sipRtn_OK);
    EXPECT_EQ(line(lastSent(from, "SIP/2.0 200"), "CSeq"),
              std::to_string(num[1 - bad]) + " " + name);
  }
}

TEST_F(QalmCallProxyTest, ResponsesTowardAServerLegCarryThatLegsIois) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = session(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  // The server's request came back on a call of its own: the O-leg's opposite is that call.
  const BcmLegID svc = qalmCallAssignIFC(c);
  const SipCallId back = incoming("as-back-1@home.example.net", {}, "z9hG4bKasback");
  ASSERT_NE(back, 0u);
  const BcmLegID svcTerm = qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, svc.mID);
  qalmCallSaveLeg(c, svcTerm, back);
  snprintf(c->mIFCSet.mLegs[0].mOrigIOI[0], 128, "%s", "as-orig.example.net");
  snprintf(c->mIFCSet.mLegs[0].mTermIOI[0], 128, "%s", "as-term.example.net");
  const size_t from = mark();
  ASSERT_EQ(bob(inv, 180), sipRtn_OK);
  const std::string r = lastSent(from, "SIP/2.0 180");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(state(back), sipCallState_Early);
  EXPECT_EQ(state(t), sipCallState_Proceeding);
  EXPECT_EQ(line(r, "P-Charging-Vector"),
            "icid-value=\"icid-0001\";orig-ioi=\"as-orig.example.net\";term-ioi=\"as-term.example."
            "net\"");
  // The context's own IOI is not touched by a relay toward a server.
  EXPECT_STREQ(c->mTermIOI, "");
  // A server leg that is no longer in use: the relay fails and its copy is deleted.
  c->mIFCSet.mLegs[0].mFlags.mIsUsed = 0;
  qtest::LogCapture log;
  ASSERT_EQ(bob(inv, 183), sipRtn_OK);
  EXPECT_EQ(lastResult(), uFalse);
  EXPECT_TRUE(log.has("qalmCallGetIFC("));
}

TEST_F(QalmCallProxyTest, CancelIsRelayedButItsResponseIsNot) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = session(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(bob(inv, 180), sipRtn_OK);
  size_t from = mark();
  ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, "z9hG4bKin1")), sipRtn_OK);
  const std::string cancel = lastSent(from, "CANCEL ");
  ASSERT_FALSE(cancel.empty());
  EXPECT_EQ(state(o), sipCallState_Canceled);
  // The 200 of the CANCEL, reported as an in-dialog response, is not relayed.
  std::string ok = farResponse(cancel, 200, kBobTag);
  const SipMsgId rsp = decoded(ok);
  from = mark();
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_SubSuccRsp), var.mOrigLegID, rsp,
                          sipMethod_CANCEL),
            uTrue);
  EXPECT_TRUE(log.has("don't replay CANCEL response(200)"));
  EXPECT_EQ(mark(), from);
}

TEST_F(QalmCallProxyTest, TimeoutAnswers408ByTheOppositeCallsState) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = session(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(bob(inv, 180), sipRtn_OK);
  // Not yet confirmed: the INVITE is rejected with 408.
  size_t from = mark();
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ReqTimeout), var.mOrigLegID, 0,
                            sipMethod_INVITE),
              uTrue);
    EXPECT_TRUE(log.has("state(sipCallState_Early)") || log.has("state(Early)"));
  }
  std::string r = lastSent(from, "SIP/2.0 408");
  ASSERT_FALSE(r.empty());
  EXPECT_NE(line(r, "CSeq").find("INVITE"), std::string::npos);
  EXPECT_EQ(state(t), sipCallState_Rejected);
}

// A request of an early dialog its receiver never answered: when the request sent on times out,
// its sender gets no 408 from this node (RFC 4320 4.2: none to a non-INVITE request), as in a
// confirmed call, each way, whichever leg's timeout comes first; the call stays early.
TEST_F(QalmCallProxyTest, AnEarlyRequestThatTimesOutGetsNo408EachWay) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = session(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  size_t from = mark();
  ASSERT_EQ(bob(inv, 180), sipRtn_OK);
  ASSERT_EQ(state(t), sipCallState_Early);
  // Each end's route set, this node's Record-Route; Bob's side of the early dialog on the
  // INVITE's Call-ID and tags.
  const Headers aliceRoute = {{"Route", line(lastSent(from, "SIP/2.0 180"), "Record-Route")}};
  const Headers bobRoute = {{"Route", line(inv, "Record-Route")}};
  const std::string fromLine = line(inv, "From");
  const std::string ours = fromLine.substr(fromLine.find(";tag=") + 5);
  const struct {
    SipMethod method;
    bool fromAlice;
  } cells[] = {{sipMethod_UPDATE, true},  {sipMethod_INFO, true},    {sipMethod_MESSAGE, true},
               {sipMethod_BYE, true},     {sipMethod_UPDATE, false}, {sipMethod_INFO, false},
               {sipMethod_MESSAGE, false}};
  uint32_t cseq = 1;
  for (const auto &k : cells) {
    const std::string name = STR_SipMethod(k.method, uTrue);
    SCOPED_TRACE(name + (k.fromAlice ? " Alice's" : " Bob's"));
    const std::string branch = "z9hG4bKe408" + std::to_string(++cseq);
    from = mark();
    if (k.fromAlice) {
      ASSERT_EQ(farReq(k.method, cseq, branch, kCallId, aliceRoute), sipRtn_OK);
    } else {
      ASSERT_EQ(
          push(farRequest(k.method, cseq, branch, line(inv, "Call-ID"), kBobTag, ours, bobRoute)),
          sipRtn_OK);
    }
    ASSERT_FALSE(lastSent(from, name + " ").empty());
    // The one sent on times out at the receiver's leg, and the sender's at its own.
    from = mark();
    EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ReqTimeout),
                            k.fromAlice ? var.mOrigLegID : var.mTermLegID, 0, k.method),
              uTrue);
    EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ServerTrsTimeout),
                            k.fromAlice ? var.mTermLegID : var.mOrigLegID, 0, k.method),
              uTrue);
    EXPECT_TRUE(lastSent(from, "SIP/2.0 ").empty()) << lastSent(from, "SIP/2.0 ");
    EXPECT_EQ(state(t), sipCallState_Early);
    EXPECT_EQ(state(o), sipCallState_Early);
  }
}

TEST_F(QalmCallProxyTest, TimeoutOnAConfirmedOrReleasedOppositeCall) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = confirmed(&t, &o, &inv, "z9hG4bKack2");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(state(t), sipCallState_Confirmed);
  // Alice's INFO went on to Bob, who never answers: no 408 (RFC 4320 4.2), Alice's own timer
  // tells her. Her re-INVITE that Bob never answers gets the 408, once.
  size_t from = mark();
  ASSERT_EQ(farReq(sipMethod_INFO, 2, "z9hG4bKinfo3"), sipRtn_OK);
  ASSERT_FALSE(lastSent(from, "INFO ").empty());
  from = mark();
  EXPECT_EQ(
      qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ReqTimeout), var.mOrigLegID, 0, sipMethod_INFO),
      uTrue);
  EXPECT_TRUE(lastSent(from, "SIP/2.0 408").empty());
  from = mark();
  ASSERT_EQ(farReq(sipMethod_INVITE, 4, "z9hG4bKreinv4"), sipRtn_OK);
  ASSERT_FALSE(lastSent(from, "INVITE ").empty());
  from = mark();
  EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ReqTimeout), var.mOrigLegID, 0,
                          sipMethod_INVITE),
            uTrue);
  EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ServerTrsTimeout), var.mTermLegID, 0,
                          sipMethod_INVITE),
            uTrue);
  const std::vector<std::string> r408 = relayedSince(from, "SIP/2.0 408");
  ASSERT_EQ(r408.size(), 1u);
  EXPECT_NE(line(r408[0], "CSeq").find("4 INVITE"), std::string::npos);
  // Released: nothing is sent; the 408 that could not be built or was not sent is gone.
  ASSERT_EQ(farReq(sipMethod_BYE, 3, "z9hG4bKbye3"), sipRtn_OK);
  from = mark();
  qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_ServerTrsTimeout), var.mOrigLegID, 0, sipMethod_BYE);
  EXPECT_TRUE(lastSent(from, "SIP/2.0 408").empty());
}

TEST_F(QalmCallProxyTest, WithoutAnOppositeCall) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = session(&t, &o, &inv);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(bob(inv, 180), sipRtn_OK);
  {
    // An event the relay does not know.
    qtest::LogCapture log;
    EXPECT_EQ(
        qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_NeedSync), var.mOrigLegID, 0, sipMethod_INVITE),
        uFalse);
    EXPECT_TRUE(log.has("Not implemented event(800000012)"));
  }
  // Alice's leg is gone: a response has nowhere to go and needs no relay.
  qalmCallTermLeg(c, var.mTermLegID, uTrue);
  size_t from = mark();
  {
    qtest::LogCapture log;
    ASSERT_EQ(bob(inv, 183), sipRtn_OK);
    EXPECT_EQ(lastResult(), uTrue);
    EXPECT_TRUE(log.has("have no callId"));
  }
  EXPECT_TRUE(lastSent(from, "SIP/2.0").empty());
  // No answer in time: Bob's leg is still released with the signalling its state needs.
  from = mark();
  {
    qtest::LogCapture log;
    EXPECT_EQ(
        qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_NoAnswer), var.mOrigLegID, 0, sipMethod_INVITE),
        uTrue);
    EXPECT_TRUE(log.has("NoRespond cause:"));
  }
  EXPECT_FALSE(lastSent(from, "CANCEL ").empty());
}

TEST_F(QalmCallProxyTest, ReleaseEventsReleaseBothLegs) {
  SipCallId t = 0, o = 0;
  std::string inv;
  BcmSCallCTX *c = confirmed(&t, &o, &inv, "z9hG4bKack4");
  ASSERT_NE(c, nullptr);
  const size_t from = mark();
  EXPECT_EQ(qalmCallProxy(c, qalmCallEvtOf(sipCallEvtId_SessExpired), var.mOrigLegID, 0,
                          sipMethod_INVITE),
            uTrue);
  // A BYE on each leg: Bob's first, then Alice's.
  const std::vector<std::string> byes = relayedSince(from, "BYE ");
  ASSERT_EQ(byes.size(), 2u);
  EXPECT_NE(line(byes[0], "To").find("Bob"), std::string::npos);
  EXPECT_NE(line(byes[1], "To").find(kAliceTag), std::string::npos);
}

TEST_F(QalmCallProxyTest, RejectAndInDialogAnswer) {
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t);
  ASSERT_NE(c, nullptr);
  const uint32_t before = calls();
  size_t from = mark();
  qalmCallReject(t, 486);
  EXPECT_EQ(statusOf(lastSent(from, "SIP/2.0 486")), 486);
  EXPECT_EQ(calls(), before - 1);
  qalmCallTermLeg(c, var.mTermLegID, uFalse);
  // An unknown call: nothing to build, nothing left.
  {
    qtest::LogCapture log;
    qalmCallReject(t, 486);
    EXPECT_TRUE(log.has("sipCallMakeRsp("));
  }
  // In-dialog answer: a call with a pending INFO gets it; none, or call 0, gives false.
  SipCallId t2 = incoming("qalm-info-call", {}, "z9hG4bKinfocall");
  ASSERT_NE(t2, 0u);
  ASSERT_EQ(cmd(sipCallAnswer, t2, prepRsp(t2, sipMethod_INVITE, 200)), sipRtn_OK);
  ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKinfoack", "qalm-info-call"), sipRtn_OK);
  EXPECT_EQ(qalmCallSndSubRsp(t2, sipMethod_INFO, static_cast<B_sipStatusCode>(200)), uFalse);
  ASSERT_EQ(farReq(sipMethod_INFO, 2, "z9hG4bKinfo5", "qalm-info-call"), sipRtn_OK);
  from = mark();
  EXPECT_EQ(qalmCallSndSubRsp(t2, sipMethod_INFO, static_cast<B_sipStatusCode>(200)), uTrue);
  EXPECT_NE(line(lastSent(from, "SIP/2.0 200"), "CSeq").find("INFO"), std::string::npos);
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallSndSubRsp(0, sipMethod_INFO, static_cast<B_sipStatusCode>(200)), uFalse);
  EXPECT_TRUE(log.has("SipCallId is invalid"));
}

// ---- the second P-Asserted-Identity, over a restoration's associated URIs

TEST_F(QalmCallProxyTest, SecondIdentityTakesTheFirstUriOfTheOtherScheme) {
  const struct {
    const char *name;
    const char *puid;
    std::vector<const char *> uris;
    uint8_t cnt;  // 0: the list's size
    bool wildcard;
    std::vector<std::string> pai;
  } cases[] = {
      {"tel gets sip",
       "tel:+15551234",
       {"tel:+15551234", "sip:bob@home.net", "sip:b2@home.net"},
       0,
       false,
       {"<sip:alice@atlanta.example.com>", "sip:bob@home.net"}},
      {"tel gets sips",
       "tel:+15551234",
       {"tel:+15551234", "sips:bob@home.net"},
       0,
       false,
       {"<sip:alice@atlanta.example.com>", "sips:bob@home.net"}},
      {"sip gets tel",
       "sip:bob@home.net",
       {"sip:bob@home.net", "sip:b2@home.net", "tel:+1555"},
       0,
       false,
       {"<sip:alice@atlanta.example.com>", "tel:+1555"}},
      {"none of the other scheme",
       "sip:bob@home.net",
       {"sip:bob@home.net", "sip:b2@home.net"},
       0,
       false,
       {"<sip:alice@atlanta.example.com>"}},
      {"one URI", "sip:bob@home.net", {"tel:+1555"}, 0, false, {"<sip:alice@atlanta.example.com>"}},
      {"wildcard",
       "sip:bob@home.net",
       {"sip:bob@home.net", "tel:+1555"},
       0,
       true,
       {"<sip:alice@atlanta.example.com>"}},
      {"count beyond the list",
       "sip:bob@home.net",
       {"sip:bob@home.net", "tel:+1555"},
       250,
       false,
       {"<sip:alice@atlanta.example.com>", "tel:+1555"}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    CscfRestorInfo item;
    memset(&item, 0, sizeof(item));
    SipRegAssocUriList *irs = nullptr;
    const BcmBcsmId restId = qalmSaveRestoredInfo(1, k.puid, 1, &item, nullptr, &irs);
    ASSERT_NE(restId, 0u);
    ASSERT_NE(irs, nullptr);
    memset(irs, 0, sizeof(*irs));
    for (const char *u : k.uris) snprintf(irs->mAssocUriList[irs->mAssocUriCnt++], 128, "%s", u);
    // A full last entry is read within its field.
    if (k.cnt != 0) {
      irs->mAssocUriCnt = k.cnt;
      memset(irs->mAssocUriList[9], 's', 128);
    }
    SipCallId t = 0;
    BcmSCallCTX *c = termCtx(&t, {}, BCSM_DIR_originate, std::string("pai-") + k.name);
    ASSERT_NE(c, nullptr);
    snprintf(c->mPUID, sizeof(c->mPUID), "%s", k.puid);
    c->mFlags.mIsRestored = 1;
    c->mFlags.mIsWCardMatched = k.wildcard ? 1 : 0;
    c->mRegID = restId;
    const SipMsgId msg =
        inviteTo("sip:carol@chicago.example.com",
                 {{"P-Asserted-Identity", "<sip:alice@atlanta.example.com>"}}, "qalm-pai");
    EXPECT_EQ(qalmCallAddSecondURI(msg, c), uTrue);
    std::vector<std::string> got;
    for (unsigned i = 0; i < 4; i++) {
      const std::string v = hdr(msg, "P-Asserted-Identity", i);
      if (!v.empty()) got.push_back(v);
    }
    EXPECT_EQ(got, k.pai);
    qalmCallTermCTX(c);
    qalmCallReject(t, 500);
  }
  // No restoration and no registration behind the call: false.
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t, {}, BCSM_DIR_originate);
  ASSERT_NE(c, nullptr);
  c->mRegID = 0x1234;
  qtest::LogCapture log;
  EXPECT_EQ(qalmCallAddSecondURI(inviteTo("sip:carol@chicago.example.com"), c), uFalse);
  EXPECT_TRUE(log.has("qalmRegFindCTX(1234) fail."));
}

TEST_F(QalmCallProxyTest, OrigIoiInsertionAndIdentityRemoval) {
  const SipMsgId msg =
      inviteTo("sip:carol@chicago.example.com", {{"P-Charging-Vector", "icid-value=\"abc\""},
                                                 {"P-Asserted-Identity", "<sip:a@x.net>"},
                                                 {"P-Asserted-Identity", "tel:+1555"}});
  EXPECT_EQ(qalmCallInsertOrigIOI(msg, "home.example.net"), uTrue);
  EXPECT_EQ(hdr(msg, "P-Charging-Vector"), "icid-value=\"abc\";orig-ioi=\"home.example.net\"");
  // Beyond its buffer the value is refused, not cut.
  EXPECT_EQ(qalmCallInsertOrigIOI(msg, std::string(600, 'i').c_str()), uFalse);
  EXPECT_EQ(qalmCallRemovePAID(msg), uTrue);
  EXPECT_TRUE(hdr(msg, "P-Asserted-Identity").empty());
  EXPECT_EQ(qalmCallInsertOrigIOI(inviteTo("sip:carol@chicago.example.com"), "x"), uFalse);
}

TEST_F(QalmCallProxyTest, AnnouncementOnlyForAnAnnouncedFailCodeAndNoNormalRelease) {
  qtest::ShmGuard failGuard{qtest::sysvTestKey()};
  SimFailCodeWriter rows;
  ASSERT_TRUE(rows.create(failGuard.key(), {1}));
  ASSERT_TRUE(rows.setFailCode(FC_no_answer, CS_NO_ANSWER_FROM_USER, SC_480_Temporarily_Unavailable,
                               "ANN-NOANS"));
  ASSERT_TRUE(rows.setAnnmCode("ANN-NOANS", "1001", annmLangType_kor, annmLangType_eng, 1, 1));
  ASSERT_TRUE(rows.setFailCode(FC_calling_barring, CS_CALL_REJECTED, SC_403_Forbidden));
  rows.complete();
  gFailCodeShm = rows.holder();
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t);
  ASSERT_NE(c, nullptr);
  const SipMsgId normal = inviteTo("sip:x@y.net", {{"Reason", "Q.850;cause=16"}}, "qalm-r1");
  const SipMsgId busy = inviteTo("sip:x@y.net", {{"Reason", "Q.850;cause=17"}}, "qalm-r2");
  const SipMsgId none = inviteTo("sip:x@y.net", {}, "qalm-r3");
  const struct {
    const char *name;
    B_failCode fc;
    B_q850Cause ctxCause;
    SipMsgId msg;
    Boolean want;
  } cases[] = {
      {"fail code without announcement", FC_calling_barring, CS_CALL_REJECTED, 0, uFalse},
      {"announced, no message", FC_no_answer, CS_NORMAL_RELEASE, 0, uTrue},
      {"normal release in the message", FC_no_answer, CS_NO_ANSWER_FROM_USER, normal, uFalse},
      {"other cause in the message", FC_no_answer, CS_NORMAL_RELEASE, busy, uTrue},
      {"no Reason: the context's normal release", FC_no_answer, CS_NORMAL_RELEASE, none, uFalse},
      {"no Reason: the context's cause", FC_no_answer, CS_NO_ANSWER_FROM_USER, none, uTrue},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    c->mRelCauseInd.mFailCode = k.fc;
    c->mRelCauseInd.mQ850 = k.ctxCause;
    EXPECT_EQ(qalmCallIsNeedPlayAnnm(c, k.msg), k.want);
  }
  gFailCodeShm = nullptr;
}

}  // namespace
