// The terminating leg through the application's commands on the relay-mode stack: the call
// manager's own 100, accept, answer and the first ACK, the far end's BYE, reject, CANCEL,
// reliable provisional responses and their PRACK, challenges up to the limit, the missing PRACK
// and the missing ACK; requests a state does not take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "base/Sec/SecDigest.h"
#include "sip/SipCallMgr/SipCallBSM.h"

namespace {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;
using Names = std::vector<std::string>;

class SipCallTermFlowTest : public CallFlowEnv {
 protected:
  int statusSince(size_t from) const {
    std::vector<std::string> v = relayedSince(from, "SIP/2.0 ");
    return v.empty() ? 0 : statusOf(v.back());
  }
  static Boolean finalPending(SipCallId id) {
    Boolean pending = uFalse;
    EXPECT_EQ(sipCallIsFinalRspPending(id, &pending), sipRtn_OK);
    return pending;
  }
};

TEST_F(SipCallTermFlowTest, AnsweredCallEndsAfterTheResponseToTheFarEndsBye) {
  size_t from = mStack->mRelayed.size();
  const SipCallId id = incoming();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(statusSince(from), 100);  // sent by the call manager itself
  EXPECT_EQ(state(id), sipCallState_Proceeding);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated"}));
  EXPECT_NE(gHeard[0].mMsgId, 0u);
  // With the 100 sent, the application may not send one.
  EXPECT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 100)), sipRtn_InvalidMsg);

  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180)), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 180);
  EXPECT_EQ(state(id), sipCallState_Early);
  ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 200);
  EXPECT_EQ(state(id), sipCallState_Confirmed);
  ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKack1"), sipRtn_OK);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Ack"}));
  // A request of any method the dialog carries is the application's to relay, a NOTIFY of any
  // package too; a REGISTER, which no dialog carries, gets 400.
  uint32_t cseq = 2;
  for (SipMethod m : {sipMethod_OPTIONS, sipMethod_MESSAGE, sipMethod_NOTIFY}) {
    from = mStack->mRelayed.size();
    const sipdlgtest::Headers event = {{"Event", "dialog"}, {"Subscription-State", "active"}};
    ASSERT_EQ(farReq(m, cseq++, "z9hG4bKsub" + std::to_string(m), kCallId,
                     m == sipMethod_NOTIFY ? event : sipdlgtest::Headers{}),
              sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubReq") << STR_SipMethod(m, uTrue);
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, m, 200)), sipRtn_OK) << STR_SipMethod(m, uTrue);
    EXPECT_EQ(statusSince(from), 200);
  }
  from = mStack->mRelayed.size();
  ASSERT_EQ(farReq(sipMethod_REGISTER, cseq++, "z9hG4bKreg"), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 400);

  ASSERT_EQ(farReq(sipMethod_BYE, cseq++, "z9hG4bKbye"), sipRtn_OK);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Released");
  EXPECT_EQ(state(id), sipCallState_Released);
  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_BYE, 200)), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 200);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
  EXPECT_EQ(find(id), nullptr);
}

// A refused call holds no context while it waits for an ACK that may never come: it ends with
// its answer, and the INVITE's server transaction alone absorbs what follows.
TEST_F(SipCallTermFlowTest, ARejectEndsTheCallWithItsAnswer) {
  SipCallParm p = kSipCallDefaultParm;
  p.mSendTrying2INVITE = uFalse;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  const SipCallId id = incoming();
  EXPECT_EQ(state(id), sipCallState_Trying);
  ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 100)), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Proceeding);
  EXPECT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 100)), sipRtn_InvalidMsg);
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallReject, id, prepRsp(id, sipMethod_INVITE, 486)), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 486);
  EXPECT_EQ(state(id), sipCallState_Rejected);
  EXPECT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_BadState);
  // It ends on the loop's next step, not its own stack.
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated"}));
  mStack->advanceMs(200);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Terminated"}));
  EXPECT_EQ(find(id), nullptr);
  // The INVITE again (the 486 lost): the transaction sends the 486 again.
  size_t at = mStack->mRelayed.size();
  ASSERT_EQ(pushInvite("z9hG4bKflowinv", kCallId, kAliceTag, {}), sipRtn_OK);
  EXPECT_EQ(statusSince(at), 486);
  EXPECT_EQ(relayedSince(at, "SIP/2.0 ").size(), 1u);
  // A CANCEL crossing the failure matches the INVITE's transaction: 200, and nothing changes
  // (RFC 3261 9.2).
  at = mStack->mRelayed.size();
  ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, "z9hG4bKflowinv", kCallId, kAliceTag, "")),
            sipRtn_OK);
  EXPECT_EQ(statusSince(at), 200);
  EXPECT_EQ(relayedSince(at, "SIP/2.0 ").size(), 1u);
  // The ACK to a failure rides on the INVITE's branch: absorbed.
  at = mStack->mRelayed.size();
  ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKflowinv"), sipRtn_OK);
  EXPECT_EQ(mStack->mRelayed.size(), at);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Terminated"}));
}

// A cancelled call ends with its 487 once its answer to the CANCEL is out; the ACK is the
// transaction's.
TEST_F(SipCallTermFlowTest, CancelInEarlyEndsWithTheRejectAndTheAnswerToTheCancel) {
  for (Boolean own : {uTrue, uFalse}) {
    SCOPED_TRACE(own);
    SipCallParm p = kSipCallDefaultParm;
    p.mSend2xx2CANCEL = own;
    ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
    const std::string cid = own ? "term-cancel-a" : "term-cancel-b";
    const std::string branch = "z9hG4bKtc" + cid;
    const SipCallId id = incoming(cid, {}, branch);
    ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180)), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, branch, cid, kAliceTag, "")), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_Canceled");
    EXPECT_EQ(state(id), sipCallState_Canceled);
    EXPECT_EQ(statusSince(from), own ? 200 : 0);
    EXPECT_EQ(finalPending(id), uTrue);  // the CANCEL leaves the INVITE's final to the user
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallReject, id, prepRsp(id, sipMethod_INVITE, 487)), sipRtn_OK);
    EXPECT_EQ(statusSince(from), 487);
    if (own == uTrue) mStack->advanceMs(200);
    if (own == uFalse) {
      EXPECT_NE(find(id), nullptr);  // its answer to the CANCEL is still due
      EXPECT_EQ(finalPending(id), uFalse);
      // One final response to an INVITE: a second is refused and nothing is sent.
      from = mStack->mRelayed.size();
      const SipMsgId again = prepRsp(id, sipMethod_INVITE, 487);
      EXPECT_EQ(cmd(sipCallReject, id, again), sipRtn_BadState);
      sipMsgDelete(again);
      EXPECT_EQ(statusSince(from), 0);
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_CANCEL, 200)), sipRtn_OK);
    }
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
    EXPECT_EQ(find(id), nullptr);
    from = mStack->mRelayed.size();
    ASSERT_EQ(farReq(sipMethod_ACK, 1, branch, cid), sipRtn_OK);
    EXPECT_EQ(mStack->mRelayed.size(), from);
  }
}

// The callee's 2xx that crossed the CANCEL, passed on by the application (RFC 3261 16.7): the
// INVITE's one final response, the call confirmed and its release steps undone; the caller's ACK
// and BYE are those of any answered call. Refused once the INVITE has its final (the 487 sent)
// and while the CANCEL itself is still unanswered.
TEST_F(SipCallTermFlowTest, ACancelledInviteTakesTheAnswerThatCrossedTheCancel) {
  const struct {
    const char *what;
    Boolean own200;  // the call manager answers the CANCEL itself
    int before;      // what the application sent before its 2xx: 0, 487, or 200 to the CANCEL
    SipRtn want;
  } cases[] = {{"2xx after the CANCEL", uTrue, 0, sipRtn_OK},
               {"2xx after the 487", uTrue, 487, sipRtn_BadState},
               {"2xx before the CANCEL's answer", uFalse, 0, sipRtn_BadState},
               {"2xx after the CANCEL's answer", uFalse, 200, sipRtn_OK}};
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    SipCallParm p = kSipCallDefaultParm;
    p.mSend2xx2CANCEL = k.own200;
    ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
    const std::string cid = "term-cross-" + std::to_string(++n);
    const std::string branch = "z9hG4bKtx" + cid;
    const SipCallId id = incoming(cid, {}, branch);
    ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180)), sipRtn_OK);
    ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, branch, cid, kAliceTag, "")), sipRtn_OK);
    SipCallCtx *c = find(id);
    ASSERT_NE(c, nullptr);
    if (k.before == 487) {
      ASSERT_EQ(cmd(sipCallReject, id, prepRsp(id, sipMethod_INVITE, 487)), sipRtn_OK);
    }
    if (k.before == 200) {
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_CANCEL, 200)), sipRtn_OK);
    }
    size_t from = mStack->mRelayed.size();
    EXPECT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), k.want);
    if (k.want != sipRtn_OK) {
      EXPECT_TRUE(relayedSince(from, "SIP/2.0 200").empty());
      if (find(id) != nullptr) {
        EXPECT_NE(state(id), sipCallState_Confirmed);
      }
      continue;
    }
    EXPECT_EQ(statusSince(from), 200);
    EXPECT_EQ(state(id), sipCallState_Confirmed);
    EXPECT_EQ(finalPending(id), uFalse);
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Call_complete_await], 0u);
    EXPECT_EQ(c->callTime.time[sipCallTimeId_Release].tv_sec, 0);
    EXPECT_EQ(c->relCause, sipCallRelCause_Unknown);
    // Neither a second final response nor the CANCEL's completion timer ends it.
    EXPECT_EQ(cmd(sipCallReject, id, prepRsp(id, sipMethod_INVITE, 487)), sipRtn_BadState);
    mStack->advanceMs(11000);
    ASSERT_NE(find(id), nullptr);
    ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKtxack" + cid, cid), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_Ack");
    ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKtxbye" + cid, cid), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_Released");
    EXPECT_EQ(state(id), sipCallState_Released);
  }
}

// A cancelled INVITE whose final response the application never sends: when the completion
// timer ends the call, the call manager answers the INVITE 487 itself.
TEST_F(SipCallTermFlowTest, ACancelledInviteLeftUnansweredGets487AsTheCallEnds) {
  const std::string cid = "term-cancel-left";
  const std::string branch = "z9hG4bKtcleft";
  const SipCallId id = incoming(cid, {}, branch);
  ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180)), sipRtn_OK);
  ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, branch, cid, kAliceTag, "")), sipRtn_OK);
  const size_t from = mStack->mRelayed.size();
  mStack->advanceMs(9900);
  EXPECT_EQ(statusSince(from), 0);
  EXPECT_NE(find(id), nullptr);
  mStack->advanceMs(200);
  EXPECT_EQ(statusSince(from), 487);
  EXPECT_EQ(relayedSince(from, "SIP/2.0 ").size(), 1u);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
}

TEST_F(SipCallTermFlowTest, ReliableProvisionalResponsesAndThePrack) {
  const SipCallId id = incoming(kCallId, {{"Supported", "100rel"}});
  SipCallCtx *c = find(id);
  ASSERT_EQ(c->dlgInfo.dlgList[0].mRmtSupportedTagBit, 0x1u);
  const sipdlgtest::Headers rel1 = {{"Require", "100rel"}, {"RSeq", "1"}};
  ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180, rel1)), sipRtn_OK);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isNotAckPR));
  EXPECT_EQ(c->dlgInfo.dlgList[0].mRSeq, 1u);
  EXPECT_EQ(cmd(sipCallAccept, id,
                prepRsp(id, sipMethod_INVITE, 183, {{"Require", "100rel"}, {"RSeq", "2"}})),
            sipRtn_ProtocolErr);
  // A PRACK without RAck gets nothing, one with another RSeq 481 (RFC 3262 3); neither is heard.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(farReq(sipMethod_PRACK, 2, "z9hG4bKpr0"), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 0);
  ASSERT_EQ(farReq(sipMethod_PRACK, 3, "z9hG4bKpr1", kCallId, {{"RAck", "5 1 INVITE"}}), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 481);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated"}));
  // A PRACK on a dialog the call does not list matches nothing either: 481.
  const SipDlgId real = c->dlgInfo.dlgList[0].mDlgId;
  c->dlgInfo.dlgList[0].mDlgId = real ^ 0x1000;
  from = mStack->mRelayed.size();
  ASSERT_EQ(farReq(sipMethod_PRACK, 4, "z9hG4bKprx", kCallId, {{"RAck", "1 1 INVITE"}}), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 481);
  c->dlgInfo.dlgList[0].mDlgId = real;
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isNotAckPR));
  ASSERT_EQ(farReq(sipMethod_PRACK, 5, "z9hG4bKpr2", kCallId, {{"RAck", "1 1 INVITE"}}), sipRtn_OK);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubReq");
  EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::isNotAckPR));
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_PRACK, 200)), sipRtn_OK);
  // The same RSeq again is not sent, yet taken; a lower one is refused; a higher one goes.
  const unsigned held = siptest::SipTestStack::heldMsgs();
  from = mStack->mRelayed.size();
  ASSERT_EQ(sipCallAccept(id, prepRsp(id, sipMethod_INVITE, 183, rel1)), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 0);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
  c->dlgInfo.dlgList[0].mRSeq = 3;
  EXPECT_EQ(cmd(sipCallAccept, id,
                prepRsp(id, sipMethod_INVITE, 183, {{"Require", "100rel"}, {"RSeq", "2"}})),
            sipRtn_ProtocolErr);
  // A reliable one without RSeq is refused rather than sent unacknowledgeable.
  EXPECT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 183, {{"Require", "100rel"}})),
            sipRtn_InvalidMsg);
  ASSERT_EQ(cmd(sipCallAccept, id,
                prepRsp(id, sipMethod_INVITE, 183, {{"Require", "100rel"}, {"RSeq", "4"}})),
            sipRtn_OK);
  EXPECT_EQ(statusSince(from), 183);
  EXPECT_EQ(c->dlgInfo.dlgList[0].mRSeq, 4u);
}

// After the answer a PRACK is taken only for a reliable provisional response still waiting
// for it (the 2xx went before the PRACK came); any other gets 481 and is not heard.
TEST_F(SipCallTermFlowTest, APrackAfterTheAnswerThatMatchesNothingGets481) {
  struct Case {
    const char *name;
    bool reliable;    // the 180 was sent reliably, RSeq 1
    bool acked;       // and its PRACK came before the answer
    const char *rack;
    int status;       // of the PRACK after the answer; 0: heard, left to the application
  };
  const Case cases[] = {
      {"unacknowledged, its RSeq", true, false, "1 1 INVITE", 0},
      {"unacknowledged, another RSeq", true, false, "7 1 INVITE", 481},
      {"acknowledged already", true, true, "1 1 INVITE", 481},
      {"none sent reliably", false, false, "0 1 INVITE", 481},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    const std::string cid = "term-prack-after-" + std::to_string(n++);
    const SipCallId id = incoming(cid, {{"Supported", "100rel"}}, "z9hG4bKinv" + cid);
    sipdlgtest::Headers h;
    if (k.reliable) h = {{"Require", "100rel"}, {"RSeq", "1"}};
    ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180, h)), sipRtn_OK);
    if (k.acked) {
      ASSERT_EQ(farReq(sipMethod_PRACK, 2, "z9hG4bKpa" + cid, cid, {{"RAck", "1 1 INVITE"}}),
                sipRtn_OK);
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_PRACK, 200)), sipRtn_OK);
    }
    ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
    ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKack" + cid, cid), sipRtn_OK);
    const size_t heardBefore = heard(id).size();
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(farReq(sipMethod_PRACK, 3, "z9hG4bKpb" + cid, cid, {{"RAck", k.rack}}), sipRtn_OK);
    EXPECT_EQ(statusSince(from), k.status);
    EXPECT_EQ(heard(id).size(), heardBefore + (k.status == 0 ? 1 : 0));
    if (k.status == 0) {
      EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubReq");
    }
    EXPECT_EQ(state(id), sipCallState_Confirmed);
  }
}

TEST_F(SipCallTermFlowTest, NoPrackSends500AndTheCallEndsWithIt) {
  const SipCallId id = incoming(kCallId, {{"Supported", "100rel"}});
  ASSERT_EQ(cmd(sipCallAccept, id,
                prepRsp(id, sipMethod_INVITE, 180, {{"Require", "100rel"}, {"RSeq", "1"}})),
            sipRtn_OK);
  SipCallCtx *c = find(id);
  const size_t from = mStack->mRelayed.size();
  sipCallHandleTrsEvt(nullptr, c->dlgInfo.dlgList[0].mDlgId,
                      SipDlgTrsEvent{sipTrsEventProvRetransTimeOut, sipMethod_INVITE, 1},
                      sipCallUsageOf(id));
  EXPECT_EQ(statusSince(from), 500);
  EXPECT_EQ(state(id), sipCallState_Rejected);
  SipCallRelCause cause;
  SipCallRelLoc loc;
  ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
  EXPECT_EQ(cause, sipCallRelCause_No_prack);
  mStack->advanceMs(200);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Terminated"}));
  EXPECT_EQ(find(id), nullptr);
  ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKflowinv"), sipRtn_OK);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Terminated"}));
}

TEST_F(SipCallTermFlowTest, NoAckToTheAnswerIsReported) {
  const SipCallId id = incoming();
  ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
  sipCallHandleTrsEvt(nullptr, find(id)->dlgInfo.dlgList[0].mDlgId,
                      SipDlgTrsEvent{sipTrsEventNoACK, sipMethod_INVITE, 1}, sipCallUsageOf(id));
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_No2xxAck");
  EXPECT_EQ(state(id), sipCallState_Confirmed);
}

TEST_F(SipCallTermFlowTest, ChallengesUpToTheLimitThen403) {
  const SipCallId id = incoming();
  SipCallCtx *c = find(id);
  SipAuthInfo a;
  memset(&a, 0, sizeof(a));
  strcpy(a.mPrid, "bob@biloxi.example.com");
  strcpy(a.mRealm, "biloxi.example.com");
  a.mAlg = sipDigestAlg_MD5;
  strcpy(a.u.digestMD5.u.mPasswd, "zanzibar");
  const SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(sipCallSetAuth(id, &a), sipRtn_OK);
    ASSERT_EQ(sipCallReqAuth(id, uFalse, 0), sipRtn_OK);
    // Only the first goes out here: the retries below do not open server transactions.
    if (round == 1) {
      EXPECT_EQ(statusSince(from), 401);
    }
    EXPECT_EQ(state(id), sipCallState_Challenging);
    EXPECT_NE(c->timer.tmVal[sipCallTimerId_Call_auth_await], 0u);
    // The retried INVITE without good credentials, as the dialog layer hands it on.
    std::string text =
        farRequest(sipMethod_INVITE, 1 + round, "z9hG4bKauth" + std::to_string(round));
    SipMsgId m = decoded(text);
    SipCallBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = sipEvt_INVITE;
    evt.msgId = m;
    evt.dlgId = d;
    evt.method = sipMethod_INVITE;
    evt.rslt = sipRtn_OK;
    from = mStack->mRelayed.size();
    // The 403 goes on the INVITE's own server transaction, which this stand-in lacks; what
    // counts here is the decision.
    sipCallBSM(&evt, c);
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Call_auth_await], 0u);
    if (round < 4) {
      EXPECT_EQ(heard(id).back(), "sipCallEvtId_AuthFailed");
      EXPECT_EQ(state(id), sipCallState_Challenging);
    }
  }
  EXPECT_EQ(state(id), sipCallState_Rejected);
  SipCallRelCause cause;
  SipCallRelLoc loc;
  ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
  EXPECT_EQ(cause, sipCallRelCause_MaxAuthCntReached);
  // The 403 ends the call on the loop's next step.
  mStack->advanceMs(200);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
}

TEST_F(SipCallTermFlowTest, AChallengeLeftUnansweredEndsTheCall) {
  const SipCallId id = incoming();
  ASSERT_EQ(sipCallReqAuth(id, uTrue, 0), sipRtn_OK);
  mStack->advanceMs(4900);
  EXPECT_NE(find(id), nullptr);
  mStack->advanceMs(200);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Terminated"}));
}

TEST_F(SipCallTermFlowTest, RequestsAStateDoesNotTake) {
  SipCallParm p = kSipCallDefaultParm;
  p.mSendTrying2INVITE = uFalse;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  const std::string branch = "z9hG4bKnot";
  const SipCallId id = incoming(kCallId, {}, branch);
  // A CANCEL in Trying: 400, no event; a command the state ignores is refused.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(push(farRequest(sipMethod_CANCEL, 1, branch, kCallId, kAliceTag, "")), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Trying);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated"}));
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipCallCmdEvt_Release;
  evt.msgId = 1;
  evt.rslt = sipRtn_OK;
  sipCallBSM(&evt, find(id));
  EXPECT_EQ(evt.rslt, sipRtn_BadState);
  (void)from;
}

}  // namespace

namespace {

// While the reliable 180 waits, a PRACK is heard only with that 180's RAck: its RSeq and the
// CSeq number and method of the INVITE it answered; any other RAck matches nothing, 481.
TEST_F(SipCallTermFlowTest, APrackWhoseRAckNamesAnotherResponseGets481) {
  const struct {
    const char *mName;
    const char *mRAck;
  } cases[] = {
      {"RSeq 0", "0 1 INVITE"},
      {"RSeq 2**32-1", "4294967295 1 INVITE"},
      {"another method", "1 1 BYE"},
      {"another CSeq number", "1 99 INVITE"},
  };
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string cid = "odd-prack-" + std::to_string(++n);
    const SipCallId id = incoming(cid, {{"Supported", "100rel"}}, "z9hG4bKinv" + cid);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(cmd(sipCallAccept, id,
                  prepRsp(id, sipMethod_INVITE, 180, {{"Require", "100rel"}, {"RSeq", "1"}})),
              sipRtn_OK);
    const size_t from = mStack->mRelayed.size();
    const size_t heardBefore = heard(id).size();
    ASSERT_EQ(farReq(sipMethod_PRACK, 2, "z9hG4bKodd" + cid, cid, {{"RAck", k.mRAck}}),
              sipRtn_OK);
    EXPECT_EQ(statusSince(from), 481);
    EXPECT_EQ(heard(id).size(), heardBefore);
    EXPECT_TRUE(sipCallHasFlag(find(id), sipCallFlag::isNotAckPR)) << "the 180 still waits";
  }
}

// A challenged INVITE is sent again with its credentials and the next CSeq number (RFC 3261
// 8.1.3.5, 22.2), the 401 ACKed, and the call it made goes on with the retry: what names the
// INVITE by its number names the retry's, CSeq 2. The ACK of its 2xx is the call's ACK
// (sipCallEvtId_Ack, the call acknowledged), not a request inside it; a PRACK of its reliable
// 180 (RAck "1 2 INVITE", RFC 3262 7.2) acknowledges that 180, not 481.
TEST_F(SipCallTermFlowTest, WhatNamesAChallengedInviteByItsNumberNamesItsRetry) {
  for (bool prack : {false, true}) {
    SCOPED_TRACE(prack ? "the PRACK of a reliable 180" : "the ACK of the 2xx");
    TearDown();
    SetUp();
    const SipCallId id =
        prack ? incoming(kCallId, {{"Supported", "100rel"}}) : incoming();
    ASSERT_NE(id, 0u);
    SipAuthInfo a;
    memset(&a, 0, sizeof(a));
    strcpy(a.mPrid, "alice@atlanta.example.com");
    strcpy(a.mRealm, "atlanta.example.com");
    a.mAlg = sipDigestAlg_MD5;
    strcpy(a.u.digestMD5.u.mPasswd, "zanzibar");
    ASSERT_EQ(sipCallSetAuth(id, &a), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(sipCallReqAuth(id, uFalse, 0), sipRtn_OK);
    const std::vector<std::string> sent401 = relayedSince(from, "SIP/2.0 401");
    ASSERT_EQ(sent401.size(), 1u);
    const std::string &t = sent401[0];
    auto param = [&](const std::string &name) {
      size_t at = t.find(name + "=\"");
      if (at == std::string::npos) return std::string();
      at += name.size() + 2;
      return t.substr(at, t.find('"', at) - at);
    };
    const std::string nonce = param("nonce"), opaque = param("opaque");
    ASSERT_FALSE(nonce.empty()) << t;
    // The caller's ACK of the 401, on the INVITE's transaction (RFC 3261 17.1.1.3).
    ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKflowinv"), sipRtn_OK);
    const std::string uri = "sip:bob@biloxi.example.com", cnonce = "0a4f113b";
    SecDigestCalHA1_IN in1 = {secDigestAlgo_MD5, a.mPrid, 25,      a.mRealm, 19, "zanzibar", 8,
                              nullptr,           0,       nullptr, 0};
    SecDigestCalHA2_IN in2 = {secDigestAlgo_MD5, secDigestQoP_auth,
                              "INVITE",          6,
                              uri.c_str(),       static_cast<uint32_t>(uri.size()),
                              nullptr,           0};
    SecDigestCal_IN in3;
    memset(&in3, 0, sizeof(in3));
    ASSERT_EQ(secDigestCalHA1(&in1, in3.ha1), uTrue);
    ASSERT_EQ(secDigestCalHA2(&in2, in3.ha2), uTrue);
    in3.algo = secDigestAlgo_MD5;
    in3.qop = secDigestQoP_auth;
    in3.nonce = nonce.c_str();
    in3.nonceLen = static_cast<uint32_t>(nonce.size());
    strcpy(in3.nonceCnt, "00000001");
    in3.cnonce = cnonce.c_str();
    in3.cnonceLen = static_cast<uint32_t>(cnonce.size());
    SecDigestHashHex response;
    ASSERT_EQ(secDigestCal(&in3, response), uTrue);
    const std::string cred = "Digest username=\"alice@atlanta.example.com\", "
                             "realm=\"atlanta.example.com\", nonce=\"" +
                             nonce + "\", uri=\"" + uri +
                             "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"" + cnonce +
                             "\", response=\"" + response + "\", opaque=\"" + opaque + "\"";
    sipdlgtest::Headers retry = {{"Authorization", cred}};
    if (prack) retry.push_back({"Supported", "100rel"});
    ASSERT_EQ(farReq(sipMethod_INVITE, 2, "z9hG4bKauth2", kCallId, retry), sipRtn_OK);
    ASSERT_EQ(heard(id).back(), "sipCallEvtId_Authenticated");
    if (prack) {
      ASSERT_EQ(cmd(sipCallAccept, id,
                    prepRsp(id, sipMethod_INVITE, 180, {{"Require", "100rel"}, {"RSeq", "1"}})),
                sipRtn_OK);
      from = mStack->mRelayed.size();
      const size_t heardBefore = heard(id).size();
      ASSERT_EQ(farReq(sipMethod_PRACK, 3, "z9hG4bKprauth", kCallId, {{"RAck", "1 2 INVITE"}}),
                sipRtn_OK);
      EXPECT_NE(statusSince(from), 481);
      EXPECT_EQ(heard(id).size(), heardBefore + 1);
      EXPECT_FALSE(sipCallHasFlag(find(id), sipCallFlag::isNotAckPR)) << "the 180 acknowledged";
      continue;
    }
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
    const std::vector<std::string> ok = relayedSince(from, "SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    ASSERT_NE(ok[0].find("\r\nCSeq: 2 INVITE\r\n"), std::string::npos) << ok[0];
    ASSERT_EQ(farReq(sipMethod_ACK, 2, "z9hG4bKackauth2"), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_Ack");
    Boolean acked = uFalse;
    EXPECT_EQ(sipCallIsAcked(id, &acked), sipRtn_OK);
    EXPECT_EQ(acked, uTrue);
  }
}

}  // namespace
