// The originating leg through the application's commands on the relay-mode stack and the fake
// clock: INVITE to BYE, three forked early dialogs answered on the second, a reliable 180 and
// its PRACK, CANCEL with its 200 and the 487 in both orders, glare, 486 with and without the
// call manager's own ACK, and the respond and answer timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <cstring>
#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;
using Names = std::vector<std::string>;

class SipCallOrigFlowTest : public CallFlowEnv {
 protected:
  static std::string header(const std::string &text, const std::string &name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
  }
};

TEST_F(SipCallOrigFlowTest, InviteToByeReportsEachStepOnce) {
  std::string inv;
  const SipCallId id = initiate(&inv);
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(state(id), sipCallState_Trying);
  SipCallCtx *c = find(id);
  EXPECT_NE(c->timer.tmVal[sipCallTimerId_Respond_await], 0u);
  EXPECT_STREQ(c->origReqUri, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(c->toCanUri, "sip:bob@biloxi.example.com");
  EXPECT_EQ(std::to_string(c->invCSeq) + " INVITE", header(inv, "CSeq"));
  EXPECT_TRUE(heard(id).empty());

  ASSERT_EQ(push(farResponse(inv, 100, "")), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Proceeding);
  EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Respond_await], 0u);
  EXPECT_NE(c->timer.tmVal[sipCallTimerId_Answer_await], 0u);
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Early);
  ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Confirmed);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted", "sipCallEvtId_Answered"}));
  EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Answer_await], 0u);

  size_t from = mStack->mRelayed.size();
  const SipMsgId again = prepReq(id, sipMethod_ACK);
  ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
  EXPECT_EQ(header(sent(from, "ACK "), "CSeq"), std::to_string(c->invCSeq) + " ACK");
  Boolean acked = uFalse;
  ASSERT_EQ(sipCallIsAcked(id, &acked), sipRtn_OK);
  EXPECT_EQ(acked, uTrue);
  EXPECT_EQ(cmd(sipCallAck, id, again), sipRtn_BadState);

  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallRelease, id, prepReq(id, sipMethod_BYE)), sipRtn_OK);
  const std::string bye = sent(from, "BYE ");
  ASSERT_FALSE(bye.empty());
  EXPECT_EQ(state(id), sipCallState_Released);
  // A BYE crossing ours gets 481 and no event.
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(farRequest(sipMethod_BYE, 7, "z9hG4bKcross", "flow-orig", kBobTag, "a1")),
            sipRtn_OK);
  EXPECT_EQ(heard(id).size(), 2u);
  EXPECT_EQ(statusOf(sent(from, "SIP/2.0 ")), 481);
  // A 1xx to the BYE keeps the call; its final response ends it.
  ASSERT_EQ(push(farResponse(bye, 100, kBobTag)), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Released);
  ASSERT_EQ(push(farResponse(bye, 200, kBobTag)), sipRtn_OK);
  EXPECT_EQ(heard(id),
            (Names{"sipCallEvtId_Accepted", "sipCallEvtId_Answered", "sipCallEvtId_SubProvRsp",
                   "sipCallEvtId_SubSuccRsp", "sipCallEvtId_Terminated"}));
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SipCallOrigFlowTest, ThreeForkedEarlyDialogsAnsweredOnTheSecond) {
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-fork");
  for (const char *tag : {"b0", "b1", "b2"}) {
    ASSERT_EQ(push(farResponse(inv, 180, tag)), sipRtn_OK);
  }
  SipCallCtx *c = find(id);
  ASSERT_EQ(c->dlgInfo.mDlgCnt, 3);
  const SipDlgId second = c->dlgInfo.dlgList[1].mDlgId;
  const SipDlgId third = c->dlgInfo.dlgList[2].mDlgId;
  EXPECT_EQ(heard(id).size(), 3u);
  ASSERT_EQ(push(farResponse(inv, 200, "b1")), sipRtn_OK);
  EXPECT_EQ(state(id), sipCallState_Confirmed);
  EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 1);
  EXPECT_EQ(c->dlgInfo.dlgList[0].mDlgId, 0u);
  EXPECT_EQ(c->dlgInfo.dlgList[2].mDlgId, 0u);
  EXPECT_EQ(boundCall(second), id);
  EXPECT_EQ(boundCall(third), 0u);
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
  EXPECT_NE(header(sent(from, "ACK "), "To").find("tag=b1"), std::string::npos);
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_INFO)), sipRtn_OK);
  EXPECT_NE(header(sent(from, "INFO "), "To").find("tag=b1"), std::string::npos);
}

TEST_F(SipCallOrigFlowTest, AReliable180IsAcknowledgedByThePrackWithItsRSeq) {
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-prack", {{"Supported", "100rel"}});
  SipCallCtx *c = find(id);
  EXPECT_EQ(c->dlgInfo.dlgList[0].mLocSupportedTagBit, 0x1u);
  const sipdlgtest::Headers rel = {{"Require", "100rel"}, {"RSeq", "1"}};
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag, rel)), sipRtn_OK);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isNotAckPR));
  EXPECT_EQ(c->dlgInfo.dlgList[0].mRSeq, 1u);
  // Its retransmission, a newer reliable one and an unreliable one before the PRACK: dropped.
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag, rel)), sipRtn_OK);
  ASSERT_EQ(push(farResponse(inv, 183, kBobTag, {{"Require", "100rel"}, {"RSeq", "2"}})),
            sipRtn_OK);
  ASSERT_EQ(push(farResponse(inv, 183, kBobTag)), sipRtn_OK);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted"}));

  // A PRACK naming another RSeq is refused and changes nothing.
  c->dlgInfo.dlgList[0].mRSeq = 9;
  SipMsgId wrong = prepReq(id, sipMethod_PRACK);
  c->dlgInfo.dlgList[0].mRSeq = 1;
  EXPECT_EQ(cmd(sipCallSubReq, id, wrong), sipRtn_InvalidMsg);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::isNotAckPR));
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_PRACK)), sipRtn_OK);
  EXPECT_EQ(header(sent(from, "PRACK "), "RAck"), "1 " + std::to_string(c->invCSeq) + " INVITE");
  EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::isNotAckPR));
  // The 200 to the PRACK is no answer to the call.
  ASSERT_EQ(push(farResponse(sent(from, "PRACK "), 200, kBobTag)), sipRtn_OK);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted", "sipCallEvtId_SubSuccRsp"}));
  EXPECT_EQ(state(id), sipCallState_Early);
  // A newer reliable 1xx is taken now.
  ASSERT_EQ(push(farResponse(inv, 183, kBobTag, {{"Require", "100rel"}, {"RSeq", "2"}})),
            sipRtn_OK);
  EXPECT_EQ(c->dlgInfo.dlgList[0].mRSeq, 2u);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Accepted");
}

TEST_F(SipCallOrigFlowTest, CancelEndsOnTheLastOfItsResponseAndThe487) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    std::string inv;
    const std::string cid = "flow-cancel-" + std::to_string(order);
    const SipCallId id = initiate(&inv, cid.c_str());
    ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallCancel, id, prepReq(id, sipMethod_CANCEL)), sipRtn_OK);
    const std::string cancel = sent(from, "CANCEL ");
    ASSERT_FALSE(cancel.empty());
    EXPECT_EQ(state(id), sipCallState_Canceled);
    SipCallCtx *c = find(id);
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Answer_await], 0u);
    from = mStack->mRelayed.size();
    if (order == 0) {
      ASSERT_EQ(push(farResponse(cancel, 200, kBobTag)), sipRtn_OK);
      EXPECT_NE(find(id), nullptr);
      ASSERT_EQ(push(farResponse(inv, 487, kBobTag)), sipRtn_OK);
      EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted", "sipCallEvtId_SubSuccRsp",
                                  "sipCallEvtId_Rejected", "sipCallEvtId_Terminated"}));
    } else {
      ASSERT_EQ(push(farResponse(inv, 487, kBobTag)), sipRtn_OK);
      EXPECT_NE(find(id), nullptr);
      ASSERT_EQ(push(farResponse(cancel, 200, kBobTag)), sipRtn_OK);
      EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted", "sipCallEvtId_Rejected",
                                  "sipCallEvtId_SubSuccRsp", "sipCallEvtId_Terminated"}));
    }
    EXPECT_FALSE(sent(from, "ACK ").empty());  // the call manager's own ACK to the 487
    EXPECT_EQ(find(id), nullptr);
  }
  SipCallRelCause cause;
  SipCallRelLoc loc;
  EXPECT_EQ(sipCallGetRelCause(gHeard.back().mCallId, &cause, &loc), sipRtn_NotExist);
}

// A CANCEL crossing a reliable 183 before its PRACK: the 487 that follows is taken, on the 183's
// dialog or on another tag (a stateless server in the path passes on the 487 its own next hop
// made), acknowledged and reported.
TEST_F(SipCallOrigFlowTest, The487AfterACancelCrossingAReliable183IsTaken) {
  for (const char *tag : {kBobTag, "made-by-the-next-hop"}) {
    SCOPED_TRACE(tag);
    std::string inv;
    const std::string cid = std::string("flow-cross183-") + tag;
    const SipCallId id = initiate(&inv, cid.c_str(), {{"Supported", "100rel"}});
    ASSERT_EQ(push(farResponse(inv, 183, kBobTag, {{"Require", "100rel"}, {"RSeq", "1"}})),
              sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallCancel, id, prepReq(id, sipMethod_CANCEL)), sipRtn_OK);
    const std::string cancel = sent(from, "CANCEL ");
    ASSERT_FALSE(cancel.empty());
    ASSERT_EQ(push(farResponse(cancel, 200, kBobTag)), sipRtn_OK);
    from = mStack->mRelayed.size();
    ASSERT_EQ(push(farResponse(inv, 487, tag)), sipRtn_OK);
    EXPECT_FALSE(sent(from, "ACK ").empty());
    EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted", "sipCallEvtId_SubSuccRsp",
                                "sipCallEvtId_Rejected", "sipCallEvtId_Terminated"}));
    EXPECT_EQ(find(id), nullptr);
  }
}

// The callee's 2xx crossing the CANCEL (RFC 3261 9.1: the CANCEL then does nothing): the call is
// answered as any other, confirmed on the 2xx's dialog, its release steps undone; the CANCEL's
// answer, before or after the ACK, is only taken; ACK and BYE are the ordinary ones. On a single
// dialog and on the second of two forked early dialogs (16.7: the 2xx of one branch).
TEST_F(SipCallOrigFlowTest, AnAnswerCrossingTheCancelConfirmsTheCall) {
  const struct {
    const char *what;
    std::vector<const char *> tags;  // the early dialogs; the last one answers
    bool cancelAnsweredFirst;        // the CANCEL's 200 before the 2xx
  } cases[] = {{"glare-single", {kBobTag}, false},
               {"glare-single-cancel-answered", {kBobTag}, true},
               {"glare-second-fork", {"b0", "b1"}, false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::string inv;
    const SipCallId id = initiate(&inv, k.what);
    for (const char *tag : k.tags) ASSERT_EQ(push(farResponse(inv, 180, tag)), sipRtn_OK);
    SipCallCtx *c = find(id);
    ASSERT_NE(c, nullptr);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallCancel, id, prepReq(id, sipMethod_CANCEL)), sipRtn_OK);
    const std::string cancel = sent(from, "CANCEL ");
    ASSERT_FALSE(cancel.empty());
    Boolean pending = uFalse;
    ASSERT_EQ(sipCallIsFinalRspPending(id, &pending), sipRtn_OK);
    EXPECT_EQ(pending, uTrue);  // cancelled, its final response still to come
    if (k.cancelAnsweredFirst) {
      ASSERT_EQ(push(farResponse(cancel, 200, k.tags.back())), sipRtn_OK);
    }
    ASSERT_EQ(push(farResponse(inv, 200, k.tags.back())), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_GlareAnswered");
    EXPECT_EQ(state(id), sipCallState_Confirmed);
    ASSERT_EQ(sipCallIsFinalRspPending(id, &pending), sipRtn_OK);
    EXPECT_EQ(pending, uFalse);  // the crossing 2xx was its final response
    EXPECT_EQ(c->dlgInfo.mDetDlgIdx, k.tags.size() - 1);
    EXPECT_EQ(c->timer.tmVal[sipCallTimerId_Call_complete_await], 0u);
    EXPECT_EQ(c->callTime.time[sipCallTimeId_Release].tv_sec, 0);
    EXPECT_NE(c->callTime.time[sipCallTimeId_Answer].tv_sec, 0);
    EXPECT_EQ(c->relCause, sipCallRelCause_Unknown);
    EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::isTerminating | sipCallFlag::waitRsp2CANCEL |
                                       sipCallFlag::waitFinalRsp4Rel));
    if (!k.cancelAnsweredFirst) {
      ASSERT_EQ(push(farResponse(cancel, 200, k.tags.back())), sipRtn_OK);
    }
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_GlareAnswered");  // the CANCEL's answer is taken
    // The call lasts: not ended by the completion timer of the CANCEL.
    mStack->advanceMs(11000);
    EXPECT_EQ(state(id), sipCallState_Confirmed);
    ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
    EXPECT_NE(header(sent(from, "ACK "), "To").find(std::string("tag=") + k.tags.back()),
              std::string::npos);
    ASSERT_EQ(cmd(sipCallRelease, id, prepReq(id, sipMethod_BYE)), sipRtn_OK);
    const std::string bye = sent(from, "BYE ");
    ASSERT_FALSE(bye.empty());
    EXPECT_NE(header(bye, "To").find(std::string("tag=") + k.tags.back()), std::string::npos);
    ASSERT_EQ(push(farResponse(bye, 200, k.tags.back())), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
    EXPECT_EQ(find(id), nullptr);
  }
}

// The ACK of the crossing 2xx is sent once, as for any answered call; the 2xx retransmitted
// after it is the stack's to absorb.
TEST_F(SipCallOrigFlowTest, TheCrossing2xxIsAcknowledgedOnce) {
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-glare-ack");
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
  ASSERT_EQ(cmd(sipCallCancel, id, prepReq(id, sipMethod_CANCEL)), sipRtn_OK);
  ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
  const SipMsgId again = prepReq(id, sipMethod_ACK);
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
  EXPECT_FALSE(sent(from, "ACK ").empty());
  EXPECT_EQ(cmd(sipCallAck, id, again), sipRtn_BadState);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Accepted", "sipCallEvtId_GlareAnswered"}));
}

TEST_F(SipCallOrigFlowTest, A486IsAcknowledgedByTheCallManagerOrByTheApplication) {
  for (Boolean own : {uTrue, uFalse}) {
    SCOPED_TRACE(own);
    SipCallParm p = kSipCallDefaultParm;
    p.mSendACK2Non2xx = own;
    ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
    std::string inv;
    const SipCallId id = initiate(&inv, own ? "flow-486-a" : "flow-486-b");
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(farResponse(inv, 486, kBobTag)), sipRtn_OK);
    if (own == uTrue) {
      EXPECT_FALSE(sent(from, "ACK ").empty());
      EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Rejected", "sipCallEvtId_Terminated"}));
      continue;
    }
    EXPECT_TRUE(sent(from, "ACK ").empty());
    EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Rejected"}));
    EXPECT_EQ(state(id), sipCallState_Rejected);
    SipCallRelCause cause;
    SipCallRelLoc loc;
    ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
    EXPECT_EQ(cause, sipCallRelCause_Error_response);
    EXPECT_EQ(loc, sipCallRelLoc_Remote);
    EXPECT_EQ(cmd(sipCallRelease, id, prepReq(id, sipMethod_BYE)), sipRtn_BadState);
    ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
    EXPECT_FALSE(sent(from, "ACK ").empty());
    EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Rejected", "sipCallEvtId_Terminated"}));
  }
  // Without the ACK the completion timer ends the call after 10 s.
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-486-c");
  ASSERT_EQ(push(farResponse(inv, 486, kBobTag)), sipRtn_OK);
  mStack->advanceMs(9900);
  EXPECT_NE(find(id), nullptr);
  mStack->advanceMs(200);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
}

// RFC 3261 17.1.1.3 and 9.1: the ACK to a non-2xx and the CANCEL repeat the INVITE's
// Request-URI as it left, byte for byte: a registered contact is reached by its URI parameters
// (push, outbound), which the dialog's typed copy of the Request-URI does not keep, and a push
// contact can be longer than that copy holds.
TEST_F(SipCallOrigFlowTest, AckAndCancelRepeatTheInvitesRequestUriAsSent) {
  const std::string token(150, 'f');
  const std::vector<std::string> contacts = {
      "sip:user3@127.0.0.1:5214;transport=udp;pn-provider=apns;pn-prid=00fc13adff78512;"
      "pn-param=ABCD1234.com.example.voip;ob",
      "sip:user3@127.0.0.1:5214;pn-provider=fcm;pn-prid=tok;ob",
      "sip:j%40s0n%20smith@192.0.2.4:5060;pn-prid=a%2Fb%3Bc;maddr=192.0.2.5",
      "sips:bob@biloxi.example.com:5061;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6",
      "sip:+12125551212;phone-context=home.test@192.0.2.4;user=phone",
      "sip:bob@[2001:db8::10]:5080;transport=udp;ob",
      "sip:user3@127.0.0.1:40000;pn-provider=fcm;pn-prid=" + token + ";pn-param=lab.push.example",
  };
  int n = 0;
  for (const std::string &uri : contacts) {
    SCOPED_TRACE(uri);
    // The INVITE as the application hands it over, its Request-URI the contact's text.
    auto invite = [&](std::string *inv) {
      const std::string cid = "flow-requri-" + std::to_string(n++);
      SipCallCreateInfo info = createInfo(cid.c_str());
      SipCallId id = 0;
      EXPECT_EQ(sipCallCreate(&id, sipdlgtest::tuple(), &info), sipRtn_OK);
      const SipMsgId msg = prepReq(id, sipMethod_INVITE);
      std::string line = "INVITE " + uri + " SIP/2.0";
      EXPECT_EQ(sipMsgDelValue(msg, sipMsgPDU_StartLine, 0), sipRtn_OK);
      EXPECT_EQ(
          sipMsgAddHdrValue(msg, sipMsgPDU2HeaderName(sipMsgPDU_StartLine),
                            SipMsgHdrValue{&line[0], static_cast<uint32_t>(line.size())}, uFalse),
          sipRtn_OK);
      const size_t from = mStack->mRelayed.size();
      EXPECT_EQ(cmd(sipCallInitiate, id, msg), sipRtn_OK);
      *inv = sent(from, "INVITE ");
      EXPECT_EQ(inv->substr(0, inv->find("\r\n")), line);
      return id;
    };
    auto firstLine = [](const std::string &t) { return t.substr(0, t.find("\r\n")); };

    std::string inv;
    invite(&inv);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(farResponse(inv, 486, kBobTag)), sipRtn_OK);
    EXPECT_EQ(firstLine(sent(from, "ACK ")), "ACK " + uri + " SIP/2.0");

    const SipCallId id = invite(&inv);
    ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallCancel, id, prepReq(id, sipMethod_CANCEL)), sipRtn_OK);
    const std::string cancel = sent(from, "CANCEL ");
    EXPECT_EQ(firstLine(cancel), "CANCEL " + uri + " SIP/2.0");
    ASSERT_EQ(push(farResponse(cancel, 200, kBobTag)), sipRtn_OK);
    from = mStack->mRelayed.size();
    ASSERT_EQ(push(farResponse(inv, 487, kBobTag)), sipRtn_OK);
    EXPECT_EQ(firstLine(sent(from, "ACK ")), "ACK " + uri + " SIP/2.0");
    EXPECT_EQ(find(id), nullptr);
  }
}

TEST_F(SipCallOrigFlowTest, RespondAndAnswerTimersReportWithoutEndingTheCall) {
  SipCallParm p = kSipCallDefaultParm;
  p.mNoRespondTimer = 2;
  p.mNoAnswerTimer = 4;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-timers");
  mStack->advanceMs(2100);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_NoRespond"}));
  EXPECT_EQ(state(id), sipCallState_Trying);
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
  mStack->advanceMs(3000);
  ASSERT_EQ(push(farResponse(inv, 183, kBobTag)), sipRtn_OK);  // restarts the answer time
  mStack->advanceMs(3000);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Accepted");
  mStack->advanceMs(1100);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_NoAnswer");
  SipCallRelCause cause;
  SipCallRelLoc loc;
  ASSERT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_OK);
  EXPECT_EQ(cause, sipCallRelCause_No_respond);  // the first cause stays
  EXPECT_EQ(state(id), sipCallState_Early);
  // Without timers none runs.
  p.mNoRespondTimer = 0;
  p.mNoAnswerTimer = 0;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  const SipCallId quiet = initiate(&inv, "flow-quiet");
  ASSERT_EQ(push(farResponse(inv, 100, "")), sipRtn_OK);
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
  SipCallCtx *c = find(quiet);
  for (uint32_t t : c->timer.tmVal) EXPECT_EQ(t, 0u);
}

// The callee's 2xx with a value no dialog record holds: the callee is ACKed and sent a BYE at
// once, its To tag and route set as it wrote them, and the application hears a failure (a 502
// naming the value) instead of an answer it could not keep.
Boolean ownEntry(const SipRecRouteValue *uri, const SipTpInfo *, uint64_t *key) {
  if (strcmp(uri->mUserInfo, "own") != 0) return uFalse;
  if (key != nullptr) *key = 4242;
  return uTrue;
}

TEST_F(SipCallOrigFlowTest, ACallee2xxNoDialogHoldsIsEndedAndTheCallFails) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  const std::string edge = "<sip:edge.biloxi.example.com;lr;ob;ftag=abc>";
  const std::string own = "<sip:own@10.0.0.1:5070;lr>";
  const struct {
    const char *mName;
    std::string mTag;
    size_t mAbove;  // edge entries above this node's
  } cases[] = {
      {"a To tag of 64 octets", std::string(64, 't'), 1},
      {"a To tag of 300 octets", std::string(300, 't'), 1},
      {"11 Record-Route entries", "bob11", 10},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    std::string inv;
    const std::string cid = "flow-unheld-" + std::to_string(++n);
    const SipCallId id = initiate(&inv, cid.c_str());
    std::string ok = farResponse(inv, 200, c.mTag);
    std::string rr;
    for (size_t i = 0; i < c.mAbove; ++i) rr += "Record-Route: " + edge + "\r\n";
    rr += "Record-Route: " + own + "\r\n";
    ok.insert(ok.find("\r\nFrom:") + 2, rr);
    const size_t from = mStack->mRelayed.size(), heardFrom = gHeard.size();
    ASSERT_EQ(push(ok), sipRtn_OK);
    const std::string ack = sent(from, "ACK "), bye = sent(from, "BYE ");
    EXPECT_FALSE(ack.empty());
    EXPECT_FALSE(bye.empty());
    for (const std::string &m : {ack, bye}) {
      if (m.empty()) continue;
      EXPECT_NE(m.find(";tag=" + c.mTag + "\r\n"), std::string::npos) << m;
      EXPECT_NE(m.find("\r\nRoute: " + edge + "\r\n"), std::string::npos) << m;
      EXPECT_EQ(m.find(own), std::string::npos) << m;
    }
    const Names h = heard(id, heardFrom);
    EXPECT_EQ(std::count(h.begin(), h.end(), "sipCallEvtId_Answered"), 0)
        << ::testing::PrintToString(h);
    EXPECT_EQ(std::count(h.begin(), h.end(), "sipCallEvtId_Rejected"), 1)
        << ::testing::PrintToString(h);
  }
}


// The requests a call's records build (the application's ACK and BYE, the session timer's
// BYE) go to the callee's Contact as written (RFC 3261 12.1.2), every URI parameter kept
// (RFC 5626's ob, RFC 5627's gr), its headers and the Contact's own parameters left out; From
// and To as the INVITE and the 2xx wrote them.
TEST_F(SipCallOrigFlowTest, RequestsOfTheCallGoToTheContactAsWritten) {
  const struct {
    std::string mContact;
    std::string mTarget;
  } cases[] = {
      {"<sip:bob@192.0.2.4>", "sip:bob@192.0.2.4"},
      {"<sip:bob@client.biloxi.example.com;transport=tcp;ob>;reg-id=1;"
       "+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\"",
       "sip:bob@client.biloxi.example.com;transport=tcp;ob"},
      {"<sip:callee@example.com;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>",
       "sip:callee@example.com;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6"},
      {"<sip:callee@192.0.2.2;gr>", "sip:callee@192.0.2.2;gr"},
      {"\"Mr. Watson\" <sip:watson@worcester.bell-telephone.com>;q=0.7; expires=3600",
       "sip:watson@worcester.bell-telephone.com"},
      {"sip:bob@192.0.2.4;expires=60", "sip:bob@192.0.2.4"},
      {"<sip:bob@client.biloxi.example.com;maddr=192.0.2.5?Subject=hi>",
       "sip:bob@client.biloxi.example.com;maddr=192.0.2.5"},
      {"<sips:bob@[2001:db8::10]:5061;transport=tls;ob>",
       "sips:bob@[2001:db8::10]:5061;transport=tls;ob"},
      {"<sip:" + std::string(110, 'b') + "@192.0.2.4;ob>",
       "sip:" + std::string(110, 'b') + "@192.0.2.4;ob"},
      // One longer than a dialog's target holds: its known parameters only, as before.
      {"<sip:" + std::string(111, 'b') + "@192.0.2.4;ob>",
       "sip:" + std::string(111, 'b') + "@192.0.2.4"},
      // Not even those fit: the INVITE's target is kept, and the 2xx's tag and route set are
      // taken all the same.
      {"<sip:" + std::string(124, 'b') + "@192.0.2.4;ob>", "sip:bob@biloxi.example.com"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mContact);
    std::string inv;
    const std::string cid = "flow-target-" + std::to_string(++n);
    const SipCallId id = initiate(&inv, cid.c_str());
    std::string ok = farResponse(inv, 200, kBobTag);
    const std::string contact = "<sip:bob@client.biloxi.example.com>";
    ok.replace(ok.find(contact), contact.size(), c.mContact);
    ASSERT_EQ(push(ok), sipRtn_OK);
    ASSERT_EQ(state(id), sipCallState_Confirmed);
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallRelease, id, prepReq(id, sipMethod_BYE)), sipRtn_OK);
    for (const char *m : {"ACK ", "BYE "}) {
      const std::string req = sent(from, m);
      ASSERT_FALSE(req.empty()) << m;
      EXPECT_EQ(req.substr(0, req.find("\r\n")), m + c.mTarget + " SIP/2.0");
      EXPECT_EQ(header(req, "From"), header(inv, "From"));
      EXPECT_EQ(header(req, "To"), header(ok, "To"));
    }
    sipCallTerm(id);
  }
}

// A callee's answer past what a record holds or what can be passed on, by its class: a 1xx is
// dropped and counted and the INVITE's transaction kept, so the answer after it is taken; a
// 2xx is ACKed and sent a BYE and the application hears a 502 naming the value; a 3xx-6xx (the
// stack ACKs it) is heard as that 502 too. Just within each limit the answer is heard as sent.
// An outbound GRUU contact (RFC 5626, RFC 5627) longer than a dialog's target holds.
const std::string kLongTarget = "sip:bob@client.biloxi.example.com;transport=tcp;ob;gr=urn:uuid:"
                                "f81d4fae-7dec-11d0-a765-00a0c91e6bf6;pn-prid=" +
                                std::string(180, 'p');

class SipCallCalleeLimitTest : public SipCallOrigFlowTest {
 public:
  struct Flaw {
    const char *mName;
    std::string mTag;     // the To tag
    size_t mDisplay;      // octets of a quoted To display name, 0: none
    size_t mSize;         // octets of the whole response, 0: as it comes
    const char *mPhrase;  // the 502's phrase, null: within the limits
    size_t mRrHost = 0;   // octets of the host of a Record-Route entry, 0: none
    const char *mHeader = nullptr;  // From, To or Call-ID: its value's head written as below
    const char *mHead = nullptr;    // From, To: what stands before '<'; Call-ID: the whole value
    bool mRrAbove = false;  // the mRrHost entry above this node's (a proxy on the callee's side)
    std::string mFromTag = "";  // the From tag, "": the INVITE's
  };
  // The far end's response with a flaw; when own, with this node's Record-Route entry and a
  // Contact of kLongTarget.
  static std::string flawed(const std::string &inv, int code, const Flaw &f, bool own = false) {
    std::string t = farResponse(inv, code, f.mTag);
    if (own) {
      t.insert(t.find("\r\nFrom:") + 2, "Record-Route: <sip:own@10.0.0.1:5070;lr>\r\n");
      const std::string contact = "<sip:bob@client.biloxi.example.com>";
      t.replace(t.find(contact), contact.size(), "<" + kLongTarget + ">;expires=60");
    }
    if (f.mRrHost != 0) {
      const size_t own = t.find("Record-Route: <sip:own@");
      t.insert(f.mRrAbove && own != std::string::npos ? own : t.find("\r\nFrom:") + 2,
               "Record-Route: <sip:" + std::string(f.mRrHost - 8, 'h') + ".example;lr>\r\n");
    }
    if (f.mHeader != nullptr) {
      const std::string name = std::string("\r\n") + f.mHeader + ": ";
      const size_t at = t.find(name) + name.size();
      const bool callId = name == "\r\nCall-ID: ";
      t.replace(at, (callId ? t.find("\r\n", at) : t.find('<', at)) - at, f.mHead);
    }
    if (!f.mFromTag.empty()) {
      const size_t from = t.find("\r\nFrom: ");
      const size_t tag = t.find(";tag=", from) + 5;
      t.replace(tag, t.find("\r\n", tag) - tag, f.mFromTag);
    }
    if (f.mDisplay != 0) {
      const size_t to = t.find("\r\nTo: ") + 6;
      t.replace(to, t.find('<', to) - to, "\"" + std::string(f.mDisplay, 'd') + "\" ");
    }
    if (f.mSize != 0) {
      const std::string cl = "Content-Length: 0\r\n\r\n";
      t.erase(t.find(cl));
      t += "Content-Type: text/plain\r\nContent-Length: ";
      const size_t room = f.mSize - t.size() - 4;  // the length's digits and the blank line
      const size_t body = room - std::to_string(room).size();
      t += std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
      EXPECT_EQ(t.size(), f.mSize);
    }
    return t;
  }

 protected:
  // The status line of each final failure the application heard for a call.
  std::vector<std::string> failures(SipCallId id, size_t from) {
    std::vector<std::string> v;
    for (size_t i = from; i < gHeard.size(); ++i)
      if (gHeard[i].mCallId == id && gHeard[i].mEvt.evtId == sipCallEvtId_Rejected)
        v.push_back(mLines[i]);
    return v;
  }
  void SetUp() override {
    SipCallOrigFlowTest::SetUp();
    sipcalltest::gOnHeard = [this](const sipcalltest::Heard &h) {
      char line[256] = "";
      SipStartLineValue v;
      memset(&v, 0, sizeof(v));
      if (h.mMsgId != 0 &&
          sipMsgGetValue(h.mMsgId, sipMsgPDU_StartLine, &v, sizeof(v), 0) == sipRtn_OK &&
          v.choice == SipStartLineValue_mResponse_chosen)
        snprintf(line, sizeof(line), "%u %s", v.u.mResponse.mStatusCode, v.u.mResponse.mReason);
      mLines.resize(gHeard.size());
      mLines.back() = line;
    };
  }
  std::vector<std::string> mLines;  // by index of gHeard
};

const char *const kCallId128 =
    "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
    "cccccccccccccccccccccccccccccccccccccccccccccccc";
const SipCallCalleeLimitTest::Flaw kFlaws[] = {
    {"a To tag of 64 octets", std::string(64, 't'), 0, 0, "To Tag Too Long (63 octets at most)"},
    {"a To tag of 300 octets", std::string(300, 't'), 0, 0,
     "To Tag Too Long (63 octets at most)"},
    {"a To display name of 129 octets", "b129", 129, 0,
     "To Display Name Too Long (128 octets at most)"},
    {"a response of 17,409 octets", "b17k", 0, 17409,
     "Response Too Large (17408 octets at most)"},
    {"a response of 18,000 octets", "b18k", 0, 18000,
     "Response Too Large (17408 octets at most)"},
    {"a Record-Route host of 65 octets", "h65", 0, 0,
     "Record-Route Host Too Long (64 octets at most)", 65},
    {"a Record-Route host of 118 octets (an entry of 127)", "h118", 0, 0,
     "Record-Route Host Too Long (64 octets at most)", 118},
    {"a Record-Route host of 65 octets above this node's", "a65", 0, 0,
     "Record-Route Host Too Long (64 octets at most)", 65, nullptr, nullptr, true},
    {"a Record-Route host of 118 octets above this node's", "a118", 0, 0,
     "Record-Route Host Too Long (64 octets at most)", 118, nullptr, nullptr, true},
    {"a To tag of 63 octets", std::string(63, 't'), 0, 0, nullptr},
    {"a Record-Route host of 64 octets", "h64", 0, 0, nullptr, 64},
    {"a To display name of 128 octets", "b128", 128, 0, nullptr},
    {"a response of 17,408 octets", "b17k", 0, 17408, nullptr},
    {"a quoted pair in the To display name", "bp1", 0, 0, nullptr, 0, "To", "\"Cal \\\"A\\\" \" "},
    // A display name that does not read (a control octet, a quote without its pair, an escape
    // outside quotes) in the callee's To, or in the From it echoes.
    {"a control octet in the To display name", "bc1", 0, 0, "Bad To", 0, "To", "\"Cal\x0b Ann\" "},
    {"an unpaired quote in the To display name", "bq1", 0, 0, "Bad To", 0, "To", "Cal Ann\" "},
    {"an escape before the To display name", "be1", 0, 0, "Bad To", 0, "To", "\\\"Cal Ann\" "},
    {"a control octet in the From display name", "bc2", 0, 0, "Bad From", 0, "From",
     "\"Al\x0b ice\" "},
    {"an unpaired quote in the From display name", "bq2", 0, 0, "Bad From", 0, "From", "Al ice\" "},
    {"an escape before the From display name", "be2", 0, 0, "Bad From", 0, "From",
     "\\\"Al ice\" "},
    // The 502 carries the INVITE's Call-ID: with the callee's it would be refused in turn.
    {"a Call-ID of 128 octets", "c128", 0, 0, "Call-ID Too Long (127 octets at most)", 0,
     "Call-ID", kCallId128},
    // A From tag is the INVITE's, echoed; another is the callee's fault, past its limit or not.
    {"a From tag of 64 octets", "f64", 0, 0, "From Tag Too Long (63 octets at most)", 0, nullptr,
     nullptr, false, std::string(64, 'f')},
    {"a From tag of 63 octets", "f63", 0, 0, nullptr, 0, nullptr, nullptr, false,
     std::string(63, 'f')},
};

TEST_F(SipCallCalleeLimitTest, AFinalAnswerPastALimitIsA502AndA2xxIsAckedAndByed) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  // The call manager acknowledges a 3xx-6xx itself.
  SipCallParm p = kSipCallDefaultParm;
  p.mSendACK2Non2xx = uTrue;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  int n = 0;
  for (int code : {200, 302, 486, 603}) {
    for (const Flaw &f : kFlaws) {
      SCOPED_TRACE(std::to_string(code) + " with " + f.mName);
      std::string inv;
      const std::string cid = "flow-final-" + std::to_string(++n);
      const SipCallId id = initiate(&inv, cid.c_str());
      const std::string rsp = flawed(inv, code, f, true);
      const size_t from = mStack->mRelayed.size(), heardFrom = gHeard.size();
      ASSERT_EQ(push(rsp), sipRtn_OK);
      const std::string ack = sent(from, "ACK "), bye = sent(from, "BYE ");
      const Names h = heard(id, heardFrom);
      EXPECT_EQ(ack.empty(), code == 200 && f.mPhrase == nullptr) << ack;
      if (f.mPhrase == nullptr) {
        EXPECT_TRUE(bye.empty()) << bye;
        if (code == 200)
          EXPECT_EQ(h, (Names{"sipCallEvtId_Answered"}));
        else
          EXPECT_EQ(failures(id, heardFrom), (Names{std::to_string(code) + " Answer"}));
        sipCallTerm(id);
        continue;
      }
      EXPECT_EQ(failures(id, heardFrom), (Names{std::string("502 ") + f.mPhrase}))
          << ::testing::PrintToString(h);
      EXPECT_EQ(std::count(h.begin(), h.end(), "sipCallEvtId_Answered"), 0);
      // A 2xx gets its BYE with its ACK; a 3xx-6xx only the ACK of its transaction.
      EXPECT_EQ(bye.empty(), code != 200) << bye;
      if (code == 200) {
        for (const std::string &m : {ack, bye}) {
          EXPECT_NE(m.find(";tag=" + f.mTag + "\r\n"), std::string::npos) << m;
          // The INVITE's From, which the callee's dialog holds, whatever the 2xx echoed.
          EXPECT_EQ(header(m, "From"), header(inv, "From")) << m;
          EXPECT_EQ(m.substr(0, m.find("\r\n")), m.substr(0, 4) + kLongTarget + " SIP/2.0");
          // The proxy above this node's entry is the route set whole, its host as written;
          // they go on the tuple the 2xx came on, so no host need be read.
          if (f.mRrAbove) {
            EXPECT_NE(m.find("\r\nRoute: <sip:" + std::string(f.mRrHost - 8, 'h') +
                             ".example;lr>\r\n"),
                      std::string::npos)
                << m;
          }
          EXPECT_EQ(m.find("sip:own@"), std::string::npos) << m;
        }
        // The callee answers its BYE: the stack's record of it ends (timer K), and the BYEs in
        // flight stay within their budget for the next rows.
        if (!bye.empty()) {
          EXPECT_EQ(push(farResponse(bye, 200, "")), sipRtn_OK);
          for (int t = 0; t < 6000; t += 100) mStack->step(100);
        }
      }
      sipCallTerm(id);
    }
  }
}

// A 2xx ended at once because no record could take it is resent by its callee until an ACK
// reaches it (RFC 3261 13.3.1.4, 17.1.1.3): each repeat, at the pace its sender resends it (T1,
// doubled up to T2), gets the ACK again and nothing else: no second BYE, no second 502. One
// faster than half a T1 after the last is past the strays' rate and gets nothing.
TEST_F(SipCallCalleeLimitTest, ARepeatOfA2xxEndedAtOnceIsAckedAgain) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  int n = 0;
  for (const Flaw &f : kFlaws) {
    if (f.mPhrase == nullptr) continue;
    for (int repeats : {1, 3, 10}) {
      SCOPED_TRACE(std::string(f.mName) + ", " + std::to_string(repeats) + " repeats");
      std::string inv;
      const std::string cid = "flow-repeat-" + std::to_string(++n);
      const SipCallId id = initiate(&inv, cid.c_str());
      const std::string rsp = flawed(inv, 200, f, true);
      size_t from = mStack->mRelayed.size();
      const size_t heardFrom = gHeard.size();
      ASSERT_EQ(push(rsp), sipRtn_OK);
      const std::vector<std::string> acks = relayedSince(from, "ACK ");
      ASSERT_EQ(acks.size(), 1u);
      ASSERT_EQ(relayedSince(from, "BYE ").size(), 1u);
      ASSERT_EQ(failures(id, heardFrom), (Names{std::string("502 ") + f.mPhrase}));
      long pace = 500;
      for (int k = 1; k <= repeats; ++k) {
        SCOPED_TRACE("repeat " + std::to_string(k));
        mStack->advanceMs(pace);
        pace = std::min(2 * pace, 4000L);
        from = mStack->mRelayed.size();
        const size_t again = gHeard.size();
        ASSERT_EQ(push(rsp), sipRtn_OK);
        const std::vector<std::string> ack = relayedSince(from, "ACK ");
        EXPECT_EQ(mStack->mRelayed.size(), from + 1) << "the ACK alone";
        EXPECT_EQ(ack.size(), 1u);
        if (ack.empty()) continue;
        EXPECT_EQ(startOf(ack[0]), startOf(acks[0]));
        for (const char *h : {"From", "To", "Call-ID", "CSeq", "Route"})
          EXPECT_EQ(header(ack[0], h), header(acks[0], h)) << h;
        EXPECT_EQ(gHeard.size(), again) << "no second answer";
      }
      mStack->advanceMs(100);
      from = mStack->mRelayed.size();
      ASSERT_EQ(push(rsp), sipRtn_OK);
      EXPECT_EQ(mStack->mRelayed.size(), from) << "past the rate";
      if (find(id) != nullptr) sipCallTerm(id);
      // Past 64*T1 the ended 2xx is forgotten: the next cell's, of the same Call-ID and tags,
      // is a new one.
      mStack->advanceMs(64 * 500 + 1);
    }
  }
}

// The callee resends a 2xx until an ACK reaches it, for 64*T1 (RFC 3261 13.3.1.4): a repeat
// within that time gets the ACK again and never a second BYE, however many other calls' 2xx
// were ended at once meanwhile (a peer whose tags are all past the limit answers every call so).
TEST_F(SipCallCalleeLimitTest, ARepeatOfA2xxEndedAtOnceIsAckedAgainAfterManyOthers) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  const Flaw &f = kFlaws[0];  // a To tag of 64 octets
  for (int others : {63, 64, 100}) {
    SCOPED_TRACE(std::to_string(others) + " other calls ended at once");
    std::string first;
    for (int i = 0; i <= others; ++i) {
      std::string inv;
      const std::string cid = "flow-ring-" + std::to_string(others) + "-" + std::to_string(i);
      const SipCallId id = initiate(&inv, cid.c_str());
      const std::string rsp = flawed(inv, 200, f, true);
      if (i == 0) first = rsp;
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(push(rsp), sipRtn_OK);
      ASSERT_EQ(relayedSince(from, "BYE ").size(), 1u) << i;
      if (find(id) != nullptr) sipCallTerm(id);
    }
    // The first one's callee resends its 2xx T1 after it sent it.
    mStack->advanceMs(500);
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(first), sipRtn_OK);
    EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u);
    EXPECT_EQ(relayedSince(from, "BYE ").size(), 0u) << "a second BYE";
    mStack->advanceMs(64 * 500 + 1);
  }
}

// The BYE of a 2xx ended at once carries its To as the 2xx wrote it, whatever no record holds
// (a tag of 300 octets, a display name past 128, one that does not read), on a
// client transaction of its own: resent over UDP until answered (RFC 3261 17.1.2.2), its answer
// taken and nothing sent after it.
TEST_F(SipCallCalleeLimitTest, TheByeOfA2xxEndedAtOnceIsResentUntilItsAnswer) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  int n = 0;
  for (const Flaw &f : kFlaws) {
    if (f.mPhrase == nullptr) continue;
    SCOPED_TRACE(f.mName);
    std::string inv;
    const std::string cid = "flow-bye-" + std::to_string(++n);
    const SipCallId id = initiate(&inv, cid.c_str());
    const std::string rsp = flawed(inv, 200, f, true);
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(rsp), sipRtn_OK);
    const std::string bye = sent(from, "BYE ");
    ASSERT_FALSE(bye.empty());
    // The To whole as the 2xx wrote it; the From the INVITE's, which the callee keeps.
    EXPECT_EQ(header(bye, "To"), header(rsp, "To"));
    EXPECT_EQ(header(bye, "From"), header(inv, "From"));
    EXPECT_EQ(header(bye, "Call-ID"), header(rsp, "Call-ID"));
    // Unanswered, it goes again T1 later, and again 2*T1 after that (the timers' tick late).
    for (long wait : {600L, 1000L}) {
      from = mStack->mRelayed.size();
      mStack->advanceMs(wait);
      EXPECT_EQ(relayedSince(from, "BYE "), (std::vector<std::string>{bye})) << wait;
      EXPECT_EQ(mStack->mRelayed.size(), from + 1) << wait;
    }
    ASSERT_EQ(push(farResponse(bye, 200, "")), sipRtn_OK);
    from = mStack->mRelayed.size();
    mStack->advanceMs(64 * 500);
    EXPECT_EQ(mStack->mRelayed.size(), from) << "answered: not sent again";
    if (find(id) != nullptr) sipCallTerm(id);
  }
}

TEST_F(SipCallCalleeLimitTest, AProvisionalAnswerPastALimitIsDroppedAndTheAnswerTaken) {
  SipCallParm p = kSipCallDefaultParm;
  p.mSendACK2Non2xx = uTrue;
  ASSERT_EQ(sipCallSetCallParm(&p), sipRtn_OK);
  int n = 0;
  for (int code : {180, 183}) {
    for (const Flaw &f : kFlaws) {
      if (f.mPhrase == nullptr) continue;
      // Whatever the final answer's class, it is the one the INVITE's user hears.
      for (int final : {200, 486, 603}) {
        SCOPED_TRACE(std::to_string(code) + " with " + f.mName + ", then " +
                     std::to_string(final));
        std::string inv;
        const std::string cid = "flow-prov-" + std::to_string(++n);
        const SipCallId id = initiate(&inv, cid.c_str());
        const size_t heardFrom = gHeard.size(), from = mStack->mRelayed.size();
        const uint32_t dropped = sipDlgUnheldProvisionals();
        ASSERT_EQ(push(flawed(inv, code, f)), sipRtn_OK);
        EXPECT_EQ(sipDlgUnheldProvisionals(), dropped + 1);
        EXPECT_TRUE(heard(id, heardFrom).empty())
            << ::testing::PrintToString(heard(id, heardFrom));
        EXPECT_TRUE(sent(from, "ACK ").empty());
        // The INVITE's transaction is kept: the answer that fits is taken, and one past a limit
        // is ended as a final answer is.
        ASSERT_EQ(push(farResponse(inv, final, kBobTag)), sipRtn_OK);
        if (final == 200) {
          EXPECT_EQ(heard(id, heardFrom), (Names{"sipCallEvtId_Answered"}));
          EXPECT_EQ(state(id), sipCallState_Confirmed);
        } else {
          EXPECT_EQ(failures(id, heardFrom), (Names{std::to_string(final) + " Answer"}));
          EXPECT_FALSE(sent(from, "ACK ").empty());
        }
        sipCallTerm(id);
      }
    }
  }
  // A 180 and its 200 both past a limit: the 200 gets its ACK and BYE, the caller a 502.
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-prov-both");
  const size_t heardFrom = gHeard.size(), from = mStack->mRelayed.size();
  ASSERT_EQ(push(flawed(inv, 180, kFlaws[0])), sipRtn_OK);
  ASSERT_EQ(push(flawed(inv, 200, kFlaws[0], true)), sipRtn_OK);
  EXPECT_EQ(failures(id, heardFrom), (Names{"502 To Tag Too Long (63 octets at most)"}));
  EXPECT_FALSE(sent(from, "ACK ").empty());
  EXPECT_FALSE(sent(from, "BYE ").empty());
}

// A response to a request inside a call that does not read (to a re-INVITE, past a limit too):
// no dialog can place it, in either direction. A provisional one is dropped and the final one
// after it heard; a final one is heard as a 502 naming the flaw. A re-INVITE's 2xx gets its ACK
// on the dialog's route, so its sender stops repeating it, and the call goes on as it was: no
// BYE, and the next re-INVITE leaves. A PRACK's leaves the INVITE's transaction to the answer.
TEST_F(SipCallCalleeLimitTest, AnUnreadResponseInACallIsDroppedOrHeardAsA502) {
  // A re-INVITE's answer carries this node's Record-Route entry, as the one that made the
  // dialog did: enough for a BYE to be built from it.
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  struct Leg {
    SipMethod mMethod;
    bool mOrig;  // the call's INVITE sent by this node (to the callee), else received
  };
  const Leg legs[] = {
      {sipMethod_BYE, true},     {sipMethod_INFO, true},   {sipMethod_UPDATE, true},
      {sipMethod_INVITE, true},  {sipMethod_PRACK, true},  {sipMethod_BYE, false},
      {sipMethod_INFO, false},   {sipMethod_UPDATE, false}, {sipMethod_INVITE, false},
  };
  int n = 0;
  for (const Leg &leg : legs) {
    const SipMethod m = leg.mMethod;
    const bool invite = m == sipMethod_INVITE;
    for (const Flaw &row : kFlaws) {
      // The To tag is the dialog's here; a re-INVITE's answer is measured as an INVITE's.
      if (row.mPhrase == nullptr || strncmp(row.mPhrase, "To Tag", 6) == 0 ||
          (!invite && strncmp(row.mPhrase, "Bad ", 4) != 0))
        continue;
      for (int code : {183, 200, 481}) {
        const std::string name = STR_SipMethod(m, uTrue);
        SCOPED_TRACE(std::to_string(code) + " to " + name + (leg.mOrig ? " to" : " from") +
                     " the callee with " + row.mName);
        const std::string cid = "flow-unread-" + std::to_string(++n);
        std::string inv;
        SipCallId id = 0;
        if (leg.mOrig) {
          const bool prack = m == sipMethod_PRACK;
          id = initiate(&inv, cid.c_str(),
                        prack ? sipdlgtest::Headers{{"Supported", "100rel"}} : sipdlgtest::Headers{});
          if (prack) {
            ASSERT_EQ(push(farResponse(inv, 180, kBobTag, {{"Require", "100rel"}, {"RSeq", "1"}})),
                      sipRtn_OK);
          } else {
            ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
            ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
          }
        } else {
          id = incoming(cid, {}, "z9hG4bKunread" + std::to_string(n));
          ASSERT_NE(id, 0u);
          ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
          ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKunack" + std::to_string(n), cid), sipRtn_OK);
        }
        const SipCallState before = state(id);
        size_t from = mStack->mRelayed.size();
        const size_t heardFrom = gHeard.size();
        ASSERT_EQ(cmd(m == sipMethod_BYE ? sipCallRelease : sipCallSubReq, id, prepReq(id, m)),
                  sipRtn_OK);
        const std::string req = sent(from, name + " ");
        ASSERT_FALSE(req.empty());
        ASSERT_EQ(push(flawed(req, code, row, invite)), sipRtn_OK);
        if (code < 200) {
          ASSERT_EQ(push(farResponse(req, 200, "")), sipRtn_OK);
        }
        Names lines;
        for (size_t i = heardFrom; i < gHeard.size(); ++i)
          if (gHeard[i].mCallId == id && !mLines[i].empty()) lines.push_back(mLines[i]);
        EXPECT_EQ(lines, (Names{code < 200 ? std::string("200 Answer")
                                           : std::string("502 ") + row.mPhrase}));
        const std::vector<std::string> acks = relayedSince(from, "ACK ");
        if (invite && code >= 200) {
          // One ACK: a 2xx's the dialog's own, with its target, tags, Call-ID and the
          // re-INVITE's CSeq on a new branch; a 3xx-6xx's the transaction's, on the re-INVITE's.
          EXPECT_EQ(acks.size(), 1u) << ::testing::PrintToString(acks);
          const std::string ack = acks.empty() ? "" : acks[0];
          EXPECT_EQ(startOf(ack), "ACK" + startOf(req).substr(6));
          EXPECT_EQ(header(ack, "To"), header(req, "To"));
          EXPECT_EQ(header(ack, "From"), header(req, "From"));
          EXPECT_EQ(header(ack, "Call-ID"), header(req, "Call-ID"));
          const std::string cseq = header(req, "CSeq");
          EXPECT_EQ(header(ack, "CSeq"), cseq.substr(0, cseq.find(' ')) + " ACK");
          EXPECT_EQ(header(ack, "Via") == header(req, "Via"), code != 200) << ack;
        } else {
          EXPECT_TRUE(acks.empty()) << ::testing::PrintToString(acks);
        }
        if (m != sipMethod_BYE) {
          EXPECT_TRUE(sent(from, "BYE ").empty());
          EXPECT_EQ(state(id), before);
        }
        if (m == sipMethod_PRACK) {
          // The INVITE's transaction still takes the call's answer.
          const size_t answered = gHeard.size();
          ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
          EXPECT_EQ(heard(id, answered), (Names{"sipCallEvtId_Answered"}));
        }
        if (invite) {
          // Nothing of the failed re-INVITE is left pending: the next one leaves.
          from = mStack->mRelayed.size();
          ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_INVITE)), sipRtn_OK);
          EXPECT_FALSE(sent(from, "INVITE ").empty());
        }
        if (find(id) != nullptr) sipCallTerm(id);
      }
    }
  }
}

// An in-call final answer (to BYE, INFO, UPDATE, PRACK, OPTIONS, NOTIFY, re-INVITE) that no
// record can take, by the rows of the limits a response is measured against (its Call-ID and
// tags, its From and To as the message model holds them, its Record-Route entries, its length):
// whatever its class, the request's user hears one 502 naming the limit, in either direction. A re-INVITE's 2xx gets its ACK from the dialog and a 3xx-6xx
// its transaction's; the call goes on as it was. Only an INVITE's answer makes a route set: the
// Record-Route entries of another's are no record's, and it is heard as sent. A re-INVITE's 2xx
// repeated gets the ACK again. Just within a limit the answer is heard as sent.
struct InCallFlaw {
  const char *mName;
  const char *mPhrase;  // the 502's phrase, null: within the limits
  bool mRoutes;         // a limit of the Record-Route entries, which only an INVITE's answer has
  std::function<void(std::string *)> mApply;
};

// The offset and length of a header's first value in a message's text.
std::pair<size_t, size_t> valueOf(const std::string &t, const std::string &name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = t.find(key) + key.size();
  return {at, t.find("\r\n", at) - at};
}
void setTag(std::string *t, const char *header, size_t n) {
  const auto v = valueOf(*t, header);
  const size_t tag = t->find(";tag=", v.first) + 5;
  size_t end = tag;
  while (end < v.first + v.second && (*t)[end] != ';') ++end;
  t->replace(tag, end - tag, std::string(n, 't'));
}
void setDisplay(std::string *t, const char *header, size_t n) {
  const auto v = valueOf(*t, header);
  t->replace(v.first, t->find('<', v.first) - v.first, "\"" + std::string(n, 'd') + "\" ");
}
// The URI's user info, or its host, of n octets.
void setUriPart(std::string *t, const char *header, bool host, size_t n) {
  const auto v = valueOf(*t, header);
  const size_t colon = t->find(':', t->find('<', v.first)) + 1, at = t->find('@', colon);
  if (host)
    t->replace(at + 1, t->find('>', at) - at - 1, std::string(n - 8, 'h') + ".example");
  else
    t->replace(colon, at - colon, std::string(n, 'u'));
}
void addRecordRoutes(std::string *t, const std::string &rr) {
  t->insert(t->find("\r\nFrom:") + 2, rr);
}
std::string routeEntries(size_t n) {
  std::string rr;
  for (size_t i = 0; i < n; ++i)
    rr += "Record-Route: <sip:r" + std::to_string(i) + ".example;lr>\r\n";
  return rr;
}
void growTo(std::string *t, size_t size) {
  const std::string cl = "Content-Length: 0\r\n\r\n";
  t->erase(t->find(cl));
  *t += "Content-Type: text/plain\r\nContent-Length: ";
  const size_t room = size - t->size() - 4;  // the length's digits and the blank line
  const size_t body = room - std::to_string(room).size();
  *t += std::to_string(body) + "\r\n\r\n" + std::string(body, 'x');
}
const InCallFlaw kInCallFlaws[] = {
    {"a Call-ID of 128 octets", "Call-ID Too Long (127 octets at most)", false,
     [](std::string *t) {
       const auto v = valueOf(*t, "Call-ID");
       t->replace(v.first, v.second, kCallId128);
     }},
    {"a To tag of 64 octets", "To Tag Too Long (63 octets at most)", false,
     [](std::string *t) { setTag(t, "To", 64); }},
    {"a To tag of 300 octets", "To Tag Too Long (63 octets at most)", false,
     [](std::string *t) { setTag(t, "To", 300); }},
    {"a From tag of 64 octets", "From Tag Too Long (63 octets at most)", false,
     [](std::string *t) { setTag(t, "From", 64); }},
    {"a To display name of 129 octets", "To Display Name Too Long (128 octets at most)", false,
     [](std::string *t) { setDisplay(t, "To", 129); }},
    {"a From display name of 129 octets", "From Display Name Too Long (128 octets at most)", false,
     [](std::string *t) { setDisplay(t, "From", 129); }},
    {"a To user info of 129 octets", "To User Info Too Long (128 octets at most)", false,
     [](std::string *t) { setUriPart(t, "To", false, 129); }},
    {"a From user info of 129 octets", "From User Info Too Long (128 octets at most)", false,
     [](std::string *t) { setUriPart(t, "From", false, 129); }},
    {"a To host of 65 octets", "To Host Too Long (64 octets at most)", false,
     [](std::string *t) { setUriPart(t, "To", true, 65); }},
    {"a From host of 65 octets", "From Host Too Long (64 octets at most)", false,
     [](std::string *t) { setUriPart(t, "From", true, 65); }},
    {"a response of 17,409 octets", "Response Too Large (17408 octets at most)", false,
     [](std::string *t) { growTo(t, 17409); }},
    {"11 Record-Route entries", "Too Many Record-Route Entries (10 at most)", true,
     [](std::string *t) { addRecordRoutes(t, routeEntries(11)); }},
    {"a Record-Route entry of 128 octets", "Record-Route Entry Too Long (127 octets at most)", true,
     [](std::string *t) {
       addRecordRoutes(t, "Record-Route: <sip:r.example;lr;x=" + std::string(128 - 21, 'x') +
                              ">\r\n");
     }},
    {"a Record-Route host of 65 octets", "Record-Route Host Too Long (64 octets at most)", true,
     [](std::string *t) {
       addRecordRoutes(t, "Record-Route: <sip:" + std::string(65 - 8, 'h') + ".example;lr>\r\n");
     }},
    {"a To display name of 128 octets", nullptr, false,
     [](std::string *t) { setDisplay(t, "To", 128); }},
    {"a From display name of 128 octets", nullptr, false,
     [](std::string *t) { setDisplay(t, "From", 128); }},
    {"a From host of 64 octets", nullptr, false,
     [](std::string *t) { setUriPart(t, "From", true, 64); }},
    {"a response of 17,408 octets", nullptr, false, [](std::string *t) { growTo(t, 17408); }},
    {"10 Record-Route entries", nullptr, true,
     [](std::string *t) { addRecordRoutes(t, routeEntries(10)); }},
    {"a Record-Route host of 64 octets", nullptr, true,
     [](std::string *t) {
       addRecordRoutes(t, "Record-Route: <sip:" + std::string(64 - 8, 'h') + ".example;lr>\r\n");
     }},
};

TEST_F(SipCallCalleeLimitTest, AFinalAnswerNoRecordTakesInACallIsHeardAsA502) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  struct Leg {
    SipMethod mMethod;
    bool mOrig;  // the call's INVITE sent by this node (to the callee), else received
  };
  const Leg legs[] = {
      {sipMethod_BYE, true},    {sipMethod_INFO, true},    {sipMethod_UPDATE, true},
      {sipMethod_INVITE, true}, {sipMethod_PRACK, true},   {sipMethod_BYE, false},
      {sipMethod_INFO, false},  {sipMethod_UPDATE, false}, {sipMethod_INVITE, false},
      {sipMethod_OPTIONS, true}, {sipMethod_NOTIFY, true},  {sipMethod_OPTIONS, false},
      {sipMethod_NOTIFY, false},
  };
  int n = 0;
  for (const Leg &leg : legs) {
    const SipMethod m = leg.mMethod;
    const bool invite = m == sipMethod_INVITE;
    const std::string name = STR_SipMethod(m, uTrue);
    for (const InCallFlaw &row : kInCallFlaws) {
      for (int code : {200, 481, 486}) {
        SCOPED_TRACE(std::to_string(code) + " to " + name + (leg.mOrig ? " to" : " from") +
                     " the callee with " + row.mName);
        const std::string cid = "flow-incall-" + std::to_string(++n);
        std::string inv;
        SipCallId id = 0;
        if (leg.mOrig) {
          const bool prack = m == sipMethod_PRACK;
          id = initiate(&inv, cid.c_str(),
                        prack ? sipdlgtest::Headers{{"Supported", "100rel"}} : sipdlgtest::Headers{});
          if (prack) {
            ASSERT_EQ(push(farResponse(inv, 180, kBobTag, {{"Require", "100rel"}, {"RSeq", "1"}})),
                      sipRtn_OK);
          } else {
            ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
            ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
          }
        } else {
          id = incoming(cid, {}, "z9hG4bKincall" + std::to_string(n));
          ASSERT_NE(id, 0u);
          ASSERT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
          ASSERT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKincack" + std::to_string(n), cid), sipRtn_OK);
        }
        const SipCallState before = state(id);
        size_t from = mStack->mRelayed.size();
        const size_t heardFrom = gHeard.size();
        ASSERT_EQ(cmd(m == sipMethod_BYE ? sipCallRelease : sipCallSubReq, id, prepReq(id, m)),
                  sipRtn_OK);
        const std::string req = sent(from, name + " ");
        ASSERT_FALSE(req.empty());
        std::string rsp = farResponse(req, code, "");
        row.mApply(&rsp);
        ASSERT_EQ(push(rsp), sipRtn_OK);
        const bool past = row.mPhrase != nullptr && (invite || !row.mRoutes);
        Names lines;
        for (size_t i = heardFrom; i < gHeard.size(); ++i)
          if (gHeard[i].mCallId == id && !mLines[i].empty()) lines.push_back(mLines[i]);
        EXPECT_EQ(lines, (Names{past ? std::string("502 ") + row.mPhrase
                                     : std::to_string(code) + " Answer"}));
        std::vector<std::string> acks = relayedSince(from, "ACK ");
        if (past && invite) {
          // One ACK: a 2xx's the dialog's own on a new branch, a 3xx-6xx's the transaction's.
          EXPECT_EQ(acks.size(), 1u) << ::testing::PrintToString(acks);
          if (acks.empty()) acks.push_back("");
          EXPECT_EQ(startOf(acks[0]), "ACK" + startOf(req).substr(6));
          EXPECT_EQ(header(acks[0], "Call-ID"), header(req, "Call-ID"));
          EXPECT_EQ(header(acks[0], "Via") == header(req, "Via"), code != 200) << acks[0];
          if (code == 200) {
            EXPECT_EQ(header(acks[0], "To"), header(req, "To"));
            EXPECT_EQ(header(acks[0], "From"), header(req, "From"));
          }
        } else if (past || !invite) {
          EXPECT_TRUE(acks.empty()) << ::testing::PrintToString(acks);
        }
        if (past && m != sipMethod_BYE) {
          EXPECT_TRUE(sent(from, "BYE ").empty());
          EXPECT_EQ(state(id), before);
        }
        if (past && m == sipMethod_PRACK) {
          // The INVITE's transaction still takes the call's answer.
          const size_t answered = gHeard.size();
          ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
          EXPECT_EQ(heard(id, answered), (Names{"sipCallEvtId_Answered"}));
        }
        if (past && invite && code == 200) {
          // Its repeat, T1 later: the ACK again (a transaction of its own, on a branch of its
          // own), and nothing heard.
          mStack->advanceMs(500);
          const size_t again = mStack->mRelayed.size(), heardAgain = gHeard.size();
          ASSERT_EQ(push(rsp), sipRtn_OK);
          const std::vector<std::string> ack = relayedSince(again, "ACK ");
          EXPECT_EQ(mStack->mRelayed.size(), again + 1);
          ASSERT_EQ(ack.size(), 1u);
          EXPECT_EQ(startOf(ack[0]), startOf(acks[0]));
          for (const char *h : {"From", "To", "Call-ID", "CSeq", "Route"})
            EXPECT_EQ(header(ack[0], h), header(acks[0], h)) << h;
          EXPECT_EQ(gHeard.size(), heardAgain);
        }
        if (past && invite) {
          // Nothing of the failed re-INVITE is left pending: the next one leaves.
          from = mStack->mRelayed.size();
          ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_INVITE)), sipRtn_OK);
          EXPECT_FALSE(sent(from, "INVITE ").empty());
        }
        if (find(id) != nullptr) sipCallTerm(id);
      }
    }
  }
}

// The table's rows a callee's answers fill, generated: on each response path a row lists, a
// value of its limit less one and of its limit is heard as sent, one past it is a 502 naming
// the row (a final answer) or dropped and counted (a provisional one, the answer after it
// taken). The caller's own values (its Call-ID, its From tag) come back as the INVITE had
// them: a Call-ID within its limit is the INVITE's, and a From tag only past it.
TEST_F(SipCallCalleeLimitTest, EachDialogRowOnTheResponsePathsHoldsItsLimitAndRefusesOneMore) {
  int calls = 0;
  for (const SipPeerLimit &row : kSipPeerLimits) {
    const std::string h = row.mHeader;
    for (int code : {180, 200}) {
      const uint32_t path = code == 180 ? sipPeerPath_Provisional : sipPeerPath_Final;
      if ((row.mPaths & path) == 0) continue;
      for (size_t n : {size_t{row.mMax} - 1, size_t{row.mMax}, size_t{row.mMax} + 1}) {
        const bool past = n > row.mMax;
        const bool callId = row.mMeasure == SipPeerMeasure::text && h == "Call-ID";
        const bool fromTag = row.mMeasure == SipPeerMeasure::tag && h == "From";
        if (fromTag && !past) continue;
        SCOPED_TRACE(h + " " + std::to_string(n) + " in a " + std::to_string(code));
        std::string cid = "gen-" + std::to_string(++calls) + "-";
        if (callId && !past) cid += std::string(n - cid.size(), 'c');
        std::string inv;
        const SipCallId id = initiate(&inv, cid.c_str());
        const bool toTag = row.mMeasure == SipPeerMeasure::tag && h == "To";
        std::string t = farResponse(inv, code, toTag ? std::string(n, 't') : kBobTag);
        auto value = [&](const std::string &name) {
          const std::string key = "\r\n" + name + ": ";
          const size_t at = t.find(key) + key.size();
          return std::make_pair(at, t.find("\r\n", at) - at);
        };
        std::string rr;
        switch (row.mMeasure) {
          case SipPeerMeasure::text:
            if (past) {
              const auto v = value("Call-ID");
              t.replace(v.first, v.second, std::string(n, 'c'));
            }
            break;
          case SipPeerMeasure::tag:
            if (fromTag) {
              const auto v = value("From");
              const size_t tag = t.find(";tag=", v.first) + 5;
              t.replace(tag, v.first + v.second - tag, std::string(n, 'f'));
            }
            break;
          case SipPeerMeasure::count:
            for (size_t i = 0; i < n; ++i)
              rr += "Record-Route: <sip:r" + std::to_string(i) + ".example;lr>\r\n";
            break;
          case SipPeerMeasure::entry:
            rr = "Record-Route: <sip:r.example;lr;x=" + std::string(n - 21, 'x') + ">\r\n";
            break;
          case SipPeerMeasure::entryHost:
            rr = "Record-Route: <sip:" + std::string(n - 8, 'h') + ".example;lr>\r\n";
            break;
          default:
            ADD_FAILURE() << "no response form for this measure";
        }
        t.insert(t.find("\r\nFrom:") + 2, rr);
        {
          // The answer holds the value at n, as the table measures it.
          std::string copy = t;
          SipMsgId m = 0;
          ASSERT_EQ(sipMsgDecode(&m, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK);
          EXPECT_EQ(sipPeerMeasure(m, row), n);
          sipMsgDelete(m);
        }
        const size_t heardFrom = gHeard.size(), from = mStack->mRelayed.size();
        const uint32_t dropped = sipDlgUnheldProvisionals();
        ASSERT_EQ(push(t), sipRtn_OK);
        const Names got = heard(id, heardFrom);
        char phrase[96];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        snprintf(phrase, sizeof(phrase), row.mPhrase, row.mMax);
#pragma GCC diagnostic pop
        if (code == 200) {
          if (past)
            EXPECT_EQ(failures(id, heardFrom), (Names{std::string("502 ") + phrase}))
                << ::testing::PrintToString(got);
          else
            EXPECT_EQ(got, (Names{"sipCallEvtId_Answered"}));
        } else {
          EXPECT_EQ(sipDlgUnheldProvisionals(), dropped + (past ? 1 : 0));
          EXPECT_EQ(got.empty(), past) << ::testing::PrintToString(got);
          EXPECT_TRUE(sent(from, "ACK ").empty());
        }
        sipCallTerm(id);
      }
    }
  }
}

// A 2xx to a re-INVITE belongs to a call that goes on: past a limit it is left to its dialog,
// never answered with a BYE.
TEST_F(SipCallCalleeLimitTest, ALargeAnswerToAReInviteEndsNoCall) {
  struct OwnRoute {
    OwnRoute() { sipDlgSetOwnRouteFn(ownEntry); }
    ~OwnRoute() { sipDlgSetOwnRouteFn(nullptr); }
  } ownRoute;
  std::string inv;
  const SipCallId id = initiate(&inv, "flow-reinvite");
  ASSERT_EQ(push(farResponse(inv, 200, kBobTag)), sipRtn_OK);
  ASSERT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_INVITE)), sipRtn_OK);
  const std::string reinv = sent(from, "INVITE ");
  ASSERT_FALSE(reinv.empty());
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(flawed(reinv, 200, kFlaws[4], true)), sipRtn_OK);
  EXPECT_TRUE(sent(from, "BYE ").empty());
  EXPECT_EQ(state(id), sipCallState_Confirmed);
}

}  // namespace
