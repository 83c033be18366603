// Requests still pending when a call ends, on either leg, and CANCELs inside a call, on the
// relay-mode stack: each request received and not answered gets 487 as the call goes (RFC 3261
// 15.1.2); the late final answer to an INVITE sent on is ACKed (17.1.1.3, 13.2.2.4); a CANCEL
// of a pending re-INVITE is answered 200 and handed on, one of another request is answered 200
// by the stack alone (9.2).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipCom/SipApi.h"
#include "support/LogCapture.h"

namespace callpending {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;

enum class Leg { Term, Orig };
enum class End { FarBye, OwnBye };
// Whose CSeq number an ACK in the wait carries.
enum class Ack { ReInvites, Initials, EarlierReInvites, Higher };
// Which earlier INVITE's 2xx still waits for its ACK as the far end's re-INVITE comes.
enum class Owed { Initial, EarlierReInvite, None };

const char *owedName(Owed o) {
  return o == Owed::Initial           ? "the initial INVITE's 2xx unACKed"
         : o == Owed::EarlierReInvite ? "an earlier re-INVITE's 2xx unACKed"
                                      : "no 2xx unACKed";
}
// The far end's numbers: the initial INVITE 1, an earlier re-INVITE 3, the re-INVITE 5.
uint32_t owedCSeq(Owed o) { return o == Owed::Initial ? 1 : o == Owed::EarlierReInvite ? 3 : 0; }
constexpr const char *kReInvite = "z9hG4bKreinv5";

const char *legName(Leg l) { return l == Leg::Term ? "terminating" : "originating"; }

class SipCallPendingTest : public CallFlowEnv {
 protected:
  static std::string header(const std::string &text, const std::string &name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
  }
  static std::string startLine(const std::string &text) {
    return text.substr(0, text.find("\r\n"));
  }

  // An answered call of the leg (the terminating one's INVITE ACKed unless not acked); the far
  // end's requests then come with far, the originating leg's INVITE is mInvite.
  SipCallId answered(Leg leg, bool acked = true) {
    mLeg = leg;
    if (leg == Leg::Term) {
      const SipCallId id = incoming();
      EXPECT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
      if (acked) {
        EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKack1"), sipRtn_OK);
      }
      return id;
    }
    const SipCallId id = initiate(&mInvite, "pend-orig");
    EXPECT_EQ(push(farResponse(mInvite, 200, kBobTag)), sipRtn_OK);
    EXPECT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK);
    return id;
  }
  // A request of the far end inside the call.
  SipRtn far(SipMethod m, uint32_t cseq, const std::string &branch,
             const sipdlgtest::Headers &extra = {}) {
    if (mLeg == Leg::Term) return farReq(m, cseq, branch, kCallId, extra);
    return push(farRequest(m, cseq, branch, "pend-orig", kBobTag, "a1", extra));
  }
  // The far end's answer to a request the call sent.
  SipRtn farAnswer(const std::string &sentReq, int code) {
    return push(farResponse(sentReq, code, mLeg == Leg::Term ? kAliceTag : kBobTag));
  }
  // The call ends with the far end's BYE or its own, each answered.
  void end(SipCallId id, End how) {
    if (how == End::FarBye) {
      ASSERT_EQ(far(sipMethod_BYE, 90, "z9hG4bKfarbye"), sipRtn_OK);
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_BYE, 200)), sipRtn_OK);
    } else {
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(cmd(sipCallRelease, id, prepReq(id, sipMethod_BYE)), sipRtn_OK);
      ASSERT_EQ(farAnswer(sent(from, "BYE "), 200), sipRtn_OK);
    }
  }
  // The answers sent for CSeq cseq of m since from, by their status, a resent one once.
  std::vector<int> answers(size_t from, SipMethod m, uint32_t cseq) {
    std::vector<int> v;
    for (const std::string &t : relayedSince(from, "SIP/2.0 "))
      if (header(t, "CSeq") == std::to_string(cseq) + " " + STR_SipMethod(m, uTrue) &&
          (v.empty() || v.back() != statusOf(t)))
        v.push_back(statusOf(t));
    return v;
  }
  // The application's request of method m sent on the call; its text as sent, "" if none.
  std::string sendOn(SipCallId id, SipMethod m) {
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(cmd(sipCallSubReq, id, prepReq(id, m)), sipRtn_OK);
    return sent(from, std::string(STR_SipMethod(m, uTrue)) + " ");
  }
  void passTheWait() { mStack->advanceMs(static_cast<long>(kSipCallOwedAnswerWaitMs) + 200); }
  // One row of AReInvites2xxInTheWaitKeepsTheLegForItsAck.
  void row(Leg leg, End how, bool farAnswered, bool acked);
  // One row of AReInvites2xxInTheWaitAndAReferSubscriptionHoldTheLegEachItsTime.
  void referRow(Leg leg, bool farAnswered, bool refer, bool afterFirstExpiry, bool acked);
  // One row of OnlyTheAckOfTheReInvites2xxEndsItsWait.
  void ackRow(Leg leg, bool farAnswered, Ack a, bool afterTimer);
  // The far end's re-INVITE (CSeq 5, branch kReInvite) pending on an answered call of the leg,
  // an earlier INVITE's 2xx still waiting for its ACK as owed says, the call released first
  // when released; 0 when the setup failed.
  SipCallId reInviteOverOwed2xx(Leg leg, Owed owed, bool released, const std::string &what);
  // One row of CrossedReInvitesInTheWaitEachEndWithTheirOwnAck.
  void crossRow(Leg leg, bool farOkFirst, bool farAckFirst, bool waitBetween);

  Leg mLeg = Leg::Term;
  std::string mInvite;
};

// What a request of each method needs to be taken inside a call.
sipdlgtest::Headers extraOf(SipMethod m) {
  if (m == sipMethod_NOTIFY) return {{"Event", "dialog"}, {"Subscription-State", "active"}};
  if (m == sipMethod_SUBSCRIBE) return {{"Event", "dialog"}};
  if (m == sipMethod_REFER) return {{"Refer-To", "<sip:carol@chicago.example.com>"}};
  return {};
}

const SipMethod kMethods[] = {sipMethod_INVITE, sipMethod_UPDATE,    sipMethod_INFO,
                              sipMethod_MESSAGE, sipMethod_OPTIONS,  sipMethod_NOTIFY,
                              sipMethod_REFER,  sipMethod_SUBSCRIBE};

// Each request received and still unanswered as the call ends: the call waits for the answer
// the application relays from the other leg (RFC 3261 16.7), which is the one answer sent, and
// ends with it; none within the owed-answer wait, the request gets 487 and the call goes.
TEST_F(SipCallPendingTest, EachRequestReceivedAndUnansweredGets487AsTheCallEnds) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (End how : {End::FarBye, End::OwnBye}) {
      for (bool relayed : {true, false}) {
        for (SipMethod m : kMethods) {
          TearDown();
          SetUp();
          const std::string what = std::string(legName(leg)) +
                                   (how == End::FarBye ? ", far BYE, " : ", own BYE, ") +
                                   (relayed ? "answered, " : "unanswered, ") +
                                   STR_SipMethod(m, uTrue);
          const SipCallId id = answered(leg);
          ASSERT_NE(id, 0u) << what;
          ASSERT_EQ(far(m, 5, "z9hG4bKpending", extraOf(m)), sipRtn_OK) << what;
          ASSERT_EQ(heard(id).back(), "sipCallEvtId_SubReq") << what;
          const size_t from = mStack->mRelayed.size();
          end(id, how);
          EXPECT_NE(find(id), nullptr) << what;
          EXPECT_TRUE(answers(from, m, 5).empty()) << what;
          // The other leg's answer: not one the call manager would make itself.
          const int code = m == sipMethod_INVITE ? 500 : 200;
          if (relayed) {
            ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, m, static_cast<uint16_t>(code))),
                      sipRtn_OK)
                << what;
            EXPECT_EQ(find(id), nullptr) << what;
          }
          passTheWait();
          EXPECT_EQ(answers(from, m, 5), std::vector<int>{relayed ? code : 487}) << what;
          EXPECT_EQ(find(id), nullptr) << what;
        }
      }
    }
  }
}

// The far end's final answer to a request sent on, as the call ends: within the owed-answer
// wait the application hears it (to relay it), and the call ends with it; after the call ended,
// an INVITE's is ACKed (a non-2xx on its transaction, a 2xx to its Contact), another request's
// is only taken; nobody hears of it.
TEST_F(SipCallPendingTest, TheLateFinalAnswerToAnInviteSentOnIsAcknowledged) {
  const struct {
    SipMethod mMethod;
    int mCode;
    bool mAcked;
  } cases[] = {
      {sipMethod_INVITE, 487, true},
      {sipMethod_INVITE, 500, true},
      {sipMethod_INVITE, 200, true},
      {sipMethod_INFO, 200, false},
      {sipMethod_UPDATE, 408, false},
  };
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (const auto &c : cases) {
      TearDown();
      SetUp();
      const std::string what = std::string(legName(leg)) + " " + STR_SipMethod(c.mMethod, uTrue) +
                               " " + std::to_string(c.mCode);
      const SipCallId id = answered(leg);
      ASSERT_NE(id, 0u) << what;
      const std::string req = sendOn(id, c.mMethod);
      ASSERT_FALSE(req.empty()) << what;
      size_t from = mStack->mRelayed.size();
      ASSERT_EQ(farAnswer(req, 100), sipRtn_OK) << what;
      end(id, End::FarBye);
      EXPECT_NE(find(id), nullptr) << what;
      passTheWait();
      EXPECT_EQ(find(id), nullptr) << what;
      const size_t heardBefore = gHeard.size();
      from = mStack->mRelayed.size();
      ASSERT_EQ(farAnswer(req, c.mCode), sipRtn_OK) << what;
      EXPECT_EQ(gHeard.size(), heardBefore) << what;
      const std::vector<std::string> ack = relayedSince(from, "ACK ");
      if (!c.mAcked) {
        EXPECT_TRUE(ack.empty()) << what;
        continue;
      }
      ASSERT_EQ(ack.size(), 1u) << what;
      EXPECT_EQ(header(ack[0], "CSeq"), header(req, "CSeq").substr(0, header(req, "CSeq").find(' ')) +
                                            " ACK")
          << what;
      const std::string target = c.mCode >= 300 ? startLine(req).substr(7, startLine(req).size() - 15)
                                                : "sip:bob@client.biloxi.example.com";
      EXPECT_EQ(startLine(ack[0]), "ACK " + target + " SIP/2.0") << what;
    }
  }
}

TEST_F(SipCallPendingTest, TheFarEndsAnswerWithinTheWaitIsHeardAndEndsTheCall) {
  const struct {
    SipMethod mMethod;
    int mCode;
    const char *mEvt;
  } cases[] = {
      {sipMethod_INVITE, 487, "sipCallEvtId_SubFailRsp"},
      {sipMethod_UPDATE, 200, "sipCallEvtId_SubSuccRsp"},
      {sipMethod_INFO, 200, "sipCallEvtId_SubSuccRsp"},
      {sipMethod_UPDATE, 491, "sipCallEvtId_SubFailRsp"},
      {sipMethod_OPTIONS, 200, "sipCallEvtId_SubSuccRsp"},
      {sipMethod_INFO, 481, "sipCallEvtId_SubFailRsp"},
  };
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (End how : {End::FarBye, End::OwnBye}) {
      for (const auto &c : cases) {
        TearDown();
        SetUp();
        const std::string what = std::string(legName(leg)) +
                                 (how == End::FarBye ? ", far BYE, " : ", own BYE, ") +
                                 STR_SipMethod(c.mMethod, uTrue) + " " + std::to_string(c.mCode);
        const SipCallId id = answered(leg);
        ASSERT_NE(id, 0u) << what;
        const std::string req = sendOn(id, c.mMethod);
        ASSERT_FALSE(req.empty()) << what;
        end(id, how);
        EXPECT_NE(find(id), nullptr) << what;
        const size_t at = heard(id).size();
        ASSERT_EQ(farAnswer(req, c.mCode), sipRtn_OK) << what;
        std::vector<std::string> got = heard(id);
        got.erase(got.begin(), got.begin() + static_cast<long>(at));
        EXPECT_EQ(got, (std::vector<std::string>{c.mEvt, "sipCallEvtId_Terminated"})) << what;
        EXPECT_EQ(find(id), nullptr) << what;
      }
    }
  }
}

// A re-INVITE's 2xx within the owed-answer wait (either end's BYE answered), on either side of
// the leg: the leg stays for the ACK of the re-INVITE's sender (RFC 3261 13.2.2.4, 13.3.1.4),
// which passes as in a confirmed call (the far end's 2xx: the application's ACK sent on; the
// 2xx relayed: the sender's ACK heard, to pass it on), and ends with it. An ACK that never comes
// holds the leg as long as the 2xx is resent (64*T1): then the far end's 2xx gets this leg's own
// ACK and the leg goes.
TEST_F(SipCallPendingTest, AReInvites2xxInTheWaitKeepsTheLegForItsAck) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (End how : {End::FarBye, End::OwnBye}) {
      for (bool farAnswered : {true, false}) {
        for (bool acked : {true, false}) {
          TearDown();
          SetUp();
          row(leg, how, farAnswered, acked);
        }
      }
    }
  }
}

void SipCallPendingTest::row(Leg leg, End how, bool farAnswered, bool acked) {
  unsigned int t1 = 0;
  ASSERT_EQ(sipTrsGetTimeVal(mStack->entity(), sipTrsTimerT1, &t1), sipRtn_OK);
  const long ackWait = 64L * static_cast<long>(t1);
  const std::string what = std::string(legName(leg)) +
                           (how == End::FarBye ? ", far BYE, " : ", own BYE, ") +
                           (farAnswered ? "the far end's 2xx, " : "the 2xx relayed, ") +
                           (acked ? "ACKed" : "never ACKed");
  const SipCallId id = answered(leg);
  ASSERT_NE(id, 0u) << what;
  std::string req;
  if (farAnswered) {
    req = sendOn(id, sipMethod_INVITE);
    ASSERT_FALSE(req.empty()) << what;
  } else {
    ASSERT_EQ(far(sipMethod_INVITE, 5, "z9hG4bKrei2xx"), sipRtn_OK) << what;
  }
  end(id, how);
  ASSERT_NE(find(id), nullptr) << what;
  const size_t at = heard(id).size();
  if (farAnswered) {
    ASSERT_EQ(farAnswer(req, 200), sipRtn_OK) << what;
  } else {
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK) << what;
  }
  EXPECT_NE(find(id), nullptr) << what;
  const size_t from = mStack->mRelayed.size();
  if (acked && farAnswered) {
    ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_ACK)), sipRtn_OK) << what;
  } else if (acked) {
    ASSERT_EQ(far(sipMethod_ACK, 5, "z9hG4bKrei2xxack"), sipRtn_OK) << what;
  } else {
    mStack->advanceMs(ackWait - 1000);
    EXPECT_NE(find(id), nullptr) << what;
    EXPECT_TRUE(relayedSince(from, "ACK ").empty()) << what;
    mStack->advanceMs(1500);
  }
  EXPECT_EQ(find(id), nullptr) << what;
  std::vector<std::string> got = heard(id);
  got.erase(got.begin(), got.begin() + static_cast<long>(at));
  std::vector<std::string> want;
  if (farAnswered) want.push_back("sipCallEvtId_SubSuccRsp");
  if (acked && !farAnswered) want.push_back("sipCallEvtId_SubReq");
  want.push_back("sipCallEvtId_Terminated");
  EXPECT_EQ(got, want) << what;
  const std::vector<std::string> ack = relayedSince(from, "ACK ");
  if (!farAnswered) {
    EXPECT_TRUE(ack.empty()) << what;
    return;
  }
  ASSERT_EQ(ack.size(), 1u) << what;
  EXPECT_EQ(startLine(ack[0]), "ACK sip:bob@client.biloxi.example.com SIP/2.0") << what;
  EXPECT_EQ(header(ack[0], "CSeq"),
            header(req, "CSeq").substr(0, header(req, "CSeq").find(' ')) + " ACK")
      << what;
}

// Only the ACK of the 2xx waited for ends the wait: it carries the re-INVITE's CSeq number
// (RFC 3261 17.1.1.3, 13.2.2.4). Another ACK in the wait is absorbed and the wait goes on to the
// right one: the initial INVITE's (on the terminating leg its late ACK, the dialog still holding
// that INVITE), an earlier re-INVITE's late ACK, a higher number; from the far end or sent on by
// the application. Once the wait is over (64*T1 after the 2xx) the leg is gone.
TEST_F(SipCallPendingTest, OnlyTheAckOfTheReInvites2xxEndsItsWait) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (bool farAnswered : {false, true}) {
      for (Ack a : {Ack::ReInvites, Ack::Initials, Ack::EarlierReInvites, Ack::Higher}) {
        for (bool afterTimer : {false, true}) {
          TearDown();
          SetUp();
          ackRow(leg, farAnswered, a, afterTimer);
        }
      }
    }
  }
}

void SipCallPendingTest::ackRow(Leg leg, bool farAnswered, Ack a, bool afterTimer) {
  static const char *const kAckName[] = {"the re-INVITE's", "the initial INVITE's",
                                         "an earlier re-INVITE's", "a higher"};
  const std::string what = std::string(legName(leg)) +
                           (farAnswered ? ", the far end's 2xx, " : ", the 2xx relayed, ") +
                           kAckName[static_cast<int>(a)] + " number, " +
                           (afterTimer ? "after the wait" : "within the wait");
  unsigned int t1 = 0;
  ASSERT_EQ(sipTrsGetTimeVal(mStack->entity(), sipTrsTimerT1, &t1), sipRtn_OK);
  const long ackWait = 64L * static_cast<long>(t1);
  // The terminating leg's initial INVITE stays unacknowledged for its late ACK.
  const SipCallId id = answered(leg, !(a == Ack::Initials && leg == Leg::Term && !farAnswered));
  ASSERT_NE(id, 0u) << what;
  const auto cseqOf = [](const std::string &req) {
    return static_cast<uint32_t>(std::stoul(header(req, "CSeq")));
  };
  // The re-INVITE: the far end's (CSeq 5; an earlier one, 3, answered and never ACKed), or
  // the application's sent on and answered by the far end.
  std::string req;
  uint32_t earlier = 3, reCSeq = 5;
  if (farAnswered) {
    if (a == Ack::EarlierReInvites) {
      const std::string first = sendOn(id, sipMethod_INVITE);
      ASSERT_EQ(farAnswer(first, 200), sipRtn_OK) << what;
      earlier = cseqOf(first);
    }
    req = sendOn(id, sipMethod_INVITE);
    ASSERT_FALSE(req.empty()) << what;
    reCSeq = cseqOf(req);
  } else {
    if (a == Ack::EarlierReInvites) {
      ASSERT_EQ(far(sipMethod_INVITE, 3, "z9hG4bKackcseq0"), sipRtn_OK) << what;
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK) << what;
    }
    ASSERT_EQ(far(sipMethod_INVITE, 5, "z9hG4bKackcseq"), sipRtn_OK) << what;
  }
  const uint32_t initial = leg == Leg::Orig && farAnswered ? cseqOf(mInvite) : 1;
  const uint32_t cseq = a == Ack::ReInvites          ? reCSeq
                        : a == Ack::Initials         ? initial
                        : a == Ack::EarlierReInvites ? earlier
                                                     : reCSeq + 1;
  // The terminating leg's own numbers start at 1: its re-INVITE has the initial INVITE's.
  if (a != Ack::ReInvites && cseq == reCSeq) return;
  end(id, End::FarBye);
  ASSERT_NE(find(id), nullptr) << what;
  if (farAnswered) {
    ASSERT_EQ(farAnswer(req, 200), sipRtn_OK) << what;
  } else {
    // The 2xx relayed is the far end's copy: its CSeq names the re-INVITE, whatever else the
    // dialog still holds.
    const SipMsgId ok = prepRsp(id, sipMethod_INVITE, 200);
    EXPECT_EQ(sipMsgDelHdrValue(ok, "CSeq", 0), sipRtn_OK);
    addHeaders(ok, {{"CSeq", "5 INVITE"}});
    ASSERT_EQ(cmd(sipCallSubRsp, id, ok), sipRtn_OK) << what;
  }
  const auto ack = [&](uint32_t n, const std::string &branch) {
    if (!farAnswered) return far(sipMethod_ACK, n, branch);
    SipMsgId msg = 0;
    if (sipCallMakeReq(id, sipMethod_ACK, &msg) != sipRtn_OK || msg == 0) return sipRtn_NotExist;
    EXPECT_EQ(sipMsgDelHdrValue(msg, "CSeq", 0), sipRtn_OK);
    addHeaders(msg, {{"CSeq", std::to_string(n) + " ACK"}});
    return cmd(sipCallSubReq, id, msg);
  };
  // The ACK passed: the far end's heard by the application, the application's sent on.
  const std::vector<std::string> passed =
      farAnswered ? std::vector<std::string>{"sipCallEvtId_Terminated"}
                  : std::vector<std::string>{"sipCallEvtId_SubReq", "sipCallEvtId_Terminated"};
  if (afterTimer) mStack->advanceMs(ackWait + 500);
  const size_t at = heard(id).size();
  const size_t from = mStack->mRelayed.size();
  const SipRtn rc = ack(cseq, "z9hG4bKackcseq1");
  std::vector<std::string> got = heard(id);
  got.erase(got.begin(), got.begin() + static_cast<long>(std::min(at, got.size())));
  EXPECT_TRUE(relayedSince(from, "SIP/2.0 ").empty()) << what;
  if (afterTimer) {
    EXPECT_EQ(find(id), nullptr) << what;
    EXPECT_TRUE(got.empty()) << what;
    EXPECT_TRUE(relayedSince(from, "ACK ").empty()) << what;
    EXPECT_TRUE(!farAnswered || rc != sipRtn_OK) << what;
    return;
  }
  if (a == Ack::ReInvites) {
    EXPECT_EQ(rc, sipRtn_OK) << what;
    EXPECT_EQ(got, passed) << what;
    EXPECT_EQ(relayedSince(from, "ACK ").size(), farAnswered ? 1u : 0u) << what;
    EXPECT_EQ(find(id), nullptr) << what;
    return;
  }
  // Not the ACK waited for: the leg waits on for the right one. An ACK of another 2xx (the
  // dialog still holding its INVITE) passes on as in a confirmed call; one of nothing the dialog
  // and the stack refuse.
  const bool ofAnother2xx =
      a == Ack::EarlierReInvites || (a == Ack::Initials && leg == Leg::Term && !farAnswered);
  if (farAnswered) {
    EXPECT_EQ(rc == sipRtn_OK, ofAnother2xx) << what;
    EXPECT_TRUE(got.empty()) << what;
  } else {
    EXPECT_EQ(got, ofAnother2xx ? std::vector<std::string>{"sipCallEvtId_SubReq"}
                                : std::vector<std::string>{})
        << what;
  }
  std::vector<std::string> acks = relayedSince(from, "ACK ");
  ASSERT_EQ(acks.size(), farAnswered && ofAnother2xx ? 1u : 0u) << what;
  if (!acks.empty()) {
    EXPECT_EQ(cseqOf(acks[0]), cseq) << what;
  }
  ASSERT_NE(find(id), nullptr) << what;
  const size_t then = heard(id).size();
  const size_t sentBefore = mStack->mRelayed.size();
  ASSERT_EQ(ack(reCSeq, "z9hG4bKackcseq2"), sipRtn_OK) << what;
  EXPECT_EQ(heard(id, 0).size() - then, passed.size()) << what;
  got = heard(id);
  got.erase(got.begin(), got.begin() + static_cast<long>(then));
  EXPECT_EQ(got, passed) << what;
  acks = relayedSince(sentBefore, "ACK ");
  ASSERT_EQ(acks.size(), farAnswered ? 1u : 0u) << what;
  if (farAnswered) {
    EXPECT_EQ(cseqOf(acks[0]), reCSeq) << what;
  }
  EXPECT_EQ(find(id), nullptr) << what;
}

SipCallId SipCallPendingTest::reInviteOverOwed2xx(Leg leg, Owed owed, bool released,
                                                 const std::string &what) {
  const SipCallId id = answered(leg, owed != Owed::Initial);
  EXPECT_NE(id, 0u) << what;
  if (id == 0) return 0;
  if (owed == Owed::EarlierReInvite) {
    EXPECT_EQ(far(sipMethod_INVITE, 3, "z9hG4bKreinv3"), sipRtn_OK) << what;
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK) << what;
    EXPECT_EQ(header(sent(from, "SIP/2.0 "), "CSeq"), "3 INVITE") << what;
  }
  EXPECT_EQ(far(sipMethod_INVITE, 5, kReInvite), sipRtn_OK) << what;
  if (released) {
    EXPECT_EQ(far(sipMethod_BYE, 90, "z9hG4bKfarbye"), sipRtn_OK) << what;
    EXPECT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_BYE, 200)), sipRtn_OK) << what;
    if (find(id) == nullptr) return 0;
  }
  return id;
}

// An ACK of a 2xx carries its INVITE's CSeq number (RFC 3261 13.2.2.4, 17.1.1.3), so while an
// earlier INVITE's 2xx is still unACKed (its ACK late) the dialog holds two INVITEs, and each
// ACK reaches its own: the re-INVITE's passes whichever came first, on either leg (the caller's
// re-INVITE on the terminating leg, the callee's on the originating one), in a confirmed call
// and in a released one's ACK wait. A number no INVITE held (higher, lower) is dropped.
TEST_F(SipCallPendingTest, AnAckReachesTheInviteOfItsCSeqNumberWhileAnEarlierOneIsUnacked) {
  enum class Of { ReInvite, Owed, Higher, Lower };
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (Owed owed : {Owed::Initial, Owed::EarlierReInvite, Owed::None}) {
      // The originating leg sent the initial INVITE: its ACK is this leg's to send.
      if (leg == Leg::Orig && owed == Owed::Initial) continue;
      for (bool released : {false, true}) {
        for (Of of : {Of::ReInvite, Of::Owed, Of::Higher, Of::Lower}) {
          if (of == Of::Owed && owed == Owed::None) continue;
          TearDown();
          SetUp();
          static const char *const kOf[] = {"the re-INVITE's", "the unACKed one's", "a higher",
                                            "a lower"};
          const std::string what = std::string(legName(leg)) + ", " + owedName(owed) +
                                   (released ? ", released, " : ", confirmed, ") +
                                   kOf[static_cast<int>(of)] + " number first";
          const SipCallId id = reInviteOverOwed2xx(leg, owed, released, what);
          ASSERT_NE(id, 0u) << what;
          const size_t from = mStack->mRelayed.size();
          ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK)
              << what;
          ASSERT_EQ(header(sent(from, "SIP/2.0 "), "CSeq"), "5 INVITE") << what;
          const uint32_t n = of == Of::ReInvite ? 5
                             : of == Of::Owed   ? owedCSeq(owed)
                             : of == Of::Higher ? 6
                                                : 4;
          // The re-INVITE's ACK passes (in the wait it ends the leg); another 2xx's passes too,
          // as the initial INVITE's ACK on the terminating leg of a confirmed call; a number of
          // no INVITE is not heard.
          const auto passed = [&](uint32_t cseq) -> std::vector<std::string> {
            if (cseq == 5)
              return released ? std::vector<std::string>{"sipCallEvtId_SubReq",
                                                         "sipCallEvtId_Terminated"}
                              : std::vector<std::string>{"sipCallEvtId_SubReq"};
            if (cseq != owedCSeq(owed) || owed == Owed::None) return {};
            if (owed == Owed::Initial && !released) return {"sipCallEvtId_Ack"};
            return {"sipCallEvtId_SubReq"};
          };
          size_t at = heard(id).size();
          ASSERT_EQ(far(sipMethod_ACK, n, "z9hG4bKackfirst"), sipRtn_OK) << what;
          EXPECT_EQ(heard(id, 0).size() - at, passed(n).size()) << what;
          std::vector<std::string> got = heard(id);
          got.erase(got.begin(), got.begin() + static_cast<long>(std::min(at, got.size())));
          EXPECT_EQ(got, passed(n)) << what;
          if (n == 5) continue;
          ASSERT_NE(find(id), nullptr) << what;
          at = heard(id).size();
          ASSERT_EQ(far(sipMethod_ACK, 5, "z9hG4bKackthen"), sipRtn_OK) << what;
          got = heard(id);
          got.erase(got.begin(), got.begin() + static_cast<long>(std::min(at, got.size())));
          EXPECT_EQ(got, passed(5)) << what;
          EXPECT_EQ(find(id) == nullptr, released) << what;
        }
      }
    }
  }
}

// A CANCEL carries the CSeq number of the INVITE it cancels (RFC 3261 9.1): a re-INVITE's,
// with an earlier INVITE's 2xx still unACKed, is answered 200 and passed on as with none.
TEST_F(SipCallPendingTest, ACancelReachesTheReInviteOfItsCSeqNumberWhileAnEarlierOneIsUnacked) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (Owed owed : {Owed::Initial, Owed::EarlierReInvite, Owed::None}) {
      if (leg == Leg::Orig && owed == Owed::Initial) continue;
      TearDown();
      SetUp();
      const std::string what = std::string(legName(leg)) + ", " + owedName(owed);
      const SipCallId id = reInviteOverOwed2xx(leg, owed, false, what);
      ASSERT_NE(id, 0u) << what;
      const size_t at = heard(id).size();
      size_t from = mStack->mRelayed.size();
      ASSERT_EQ(far(sipMethod_CANCEL, 5, kReInvite), sipRtn_OK) << what;
      const std::string ok = sent(from, "SIP/2.0 ");
      EXPECT_EQ(statusOf(ok), 200) << what;
      EXPECT_EQ(header(ok, "CSeq"), "5 CANCEL") << what;
      EXPECT_EQ(heard(id, 0).size() - at, 1u) << what;
      EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubReq") << what;
      from = mStack->mRelayed.size();
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 487)), sipRtn_OK) << what;
      EXPECT_EQ(header(sent(from, "SIP/2.0 "), "CSeq"), "5 INVITE") << what;
    }
  }
}

// An answer the node builds itself for an INVITE (sipCallMakeRsp: the 487 of a release, a 491,
// 500, 408, 503 or 502 of the application; sipCallSendRsp: the call manager's own) answers the
// one still pending, the re-INVITE, not an earlier INVITE whose 2xx still waits for its ACK:
// it carries the re-INVITE's CSeq number and Via, in a confirmed call and in a released one.
TEST_F(SipCallPendingTest, AnOwnAnswerToAnInviteGoesToTheReInvitePendingNotTheUnackedOne) {
  const uint16_t kCodes[] = {487, 491, 500, 408, 503, 502};
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (Owed owed : {Owed::Initial, Owed::EarlierReInvite, Owed::None}) {
      if (leg == Leg::Orig && owed == Owed::Initial) continue;
      for (bool released : {false, true}) {
        for (bool callMgr : {false, true}) {
          for (uint16_t code : kCodes) {
            if (callMgr && code != 500) continue;
            TearDown();
            SetUp();
            const std::string what = std::string(legName(leg)) + ", " + owedName(owed) +
                                     (released ? ", released, " : ", confirmed, ") +
                                     (callMgr ? "sipCallSendRsp " : "sipCallMakeRsp ") +
                                     std::to_string(code);
            const SipCallId id = reInviteOverOwed2xx(leg, owed, released, what);
            ASSERT_NE(id, 0u) << what;
            const size_t from = mStack->mRelayed.size();
            if (callMgr) {
              const SipCallCtx *c = find(id);
              ASSERT_NE(c, nullptr) << what;
              EXPECT_EQ(sipCallSendRsp(c->dlgInfo.dlgList[0].mDlgId, sipMethod_INVITE, code),
                        uTrue)
                  << what;
            } else {
              SipMsgId rsp = 0;
              ASSERT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, code, &rsp), sipRtn_OK) << what;
              EXPECT_EQ(cmd(sipCallSubRsp, id, rsp), sipRtn_OK) << what;
            }
            const std::vector<std::string> out = relayedSince(from, "SIP/2.0 ");
            ASSERT_EQ(out.size(), 1u) << what;
            EXPECT_EQ(statusOf(out[0]), code) << what;
            EXPECT_EQ(header(out[0], "CSeq"), "5 INVITE") << what;
            EXPECT_NE(header(out[0], "Via").find(kReInvite), std::string::npos) << what;
          }
        }
      }
    }
  }
}

// An ACK the application sends with the CSeq number of no INVITE the dialog holds is not sent
// and fails as naming nothing (sipRtn_NotExist), not as a transport failure: the initial
// INVITE's ACK on the originating leg, an ACK inside a confirmed call on either leg, and the
// ACK of a released call's wait for a re-INVITE's 2xx, which then still takes the right one.
TEST_F(SipCallPendingTest, AnAckOfNoInviteTheDialogHoldsFailsAsNotExisting) {
  enum class When { Initial, Confirmed, Released };
  // The call's INFO made into an ACK of number n: with no INVITE held the call makes none.
  const auto ackOf = [this](SipCallId id, uint32_t n) {
    SipMsgId info = 0;
    EXPECT_EQ(sipCallMakeReq(id, sipMethod_INFO, &info), sipRtn_OK);
    char buff[8192];
    unsigned len = 0;
    EXPECT_EQ(sipMsgEncode(info, buff, sizeof(buff), &len), sipRtn_OK);
    sipMsgDelete(info);
    std::string text(buff, len);
    text.replace(0, strlen("INFO"), "ACK");
    const size_t at = text.find("\r\nCSeq: ") + 2;
    text.replace(at, text.find("\r\n", at) - at, "CSeq: " + std::to_string(n) + " ACK");
    SipMsgId ack = 0;
    EXPECT_EQ(sipMsgDecode(&ack, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    return ack;
  };
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (When when : {When::Initial, When::Confirmed, When::Released}) {
      if (when == When::Initial && leg == Leg::Term) continue;
      TearDown();
      SetUp();
      const std::string what = std::string(legName(leg)) +
                               (when == When::Initial     ? ", the initial INVITE's ACK"
                                : when == When::Confirmed ? ", confirmed"
                                                          : ", released");
      mLeg = leg;
      SipCallId id = 0;
      std::string req;
      if (when == When::Initial) {
        id = initiate(&mInvite, "pend-orig");
        ASSERT_EQ(push(farResponse(mInvite, 200, kBobTag)), sipRtn_OK) << what;
      } else {
        id = answered(leg);
      }
      ASSERT_NE(id, 0u) << what;
      if (when == When::Released) {
        req = sendOn(id, sipMethod_INVITE);
        ASSERT_FALSE(req.empty()) << what;
        end(id, End::FarBye);
        ASSERT_EQ(farAnswer(req, 200), sipRtn_OK) << what;
      }
      const size_t from = mStack->mRelayed.size();
      SipRtn (*send)(SipCallId, SipMsgId) = when == When::Initial ? sipCallAck : sipCallSubReq;
      EXPECT_EQ(cmd(send, id, ackOf(id, 77)), sipRtn_NotExist) << what;
      EXPECT_TRUE(relayedSince(from, "ACK ").empty()) << what;
      if (when != When::Released) continue;
      const uint32_t n = static_cast<uint32_t>(std::stoul(header(req, "CSeq")));
      EXPECT_EQ(cmd(sipCallSubReq, id, ackOf(id, n)), sipRtn_OK) << what;
      EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u) << what;
      EXPECT_EQ(find(id), nullptr) << what;
    }
  }
}

// A re-INVITE each way crossed before the release, each answered 2xx in the wait (the far end's
// to the application's, the application's to the far end's): each wait ends with its own ACK,
// whichever 2xx and whichever ACK comes first, and once both ACKs passed the leg is gone as
// after one, with no ACK of its own for a 2xx already acknowledged. The first ACK leaves the
// other's wait its own length: past the wait after the release the leg still waits for it.
TEST_F(SipCallPendingTest, CrossedReInvitesInTheWaitEachEndWithTheirOwnAck) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (bool farOkFirst : {true, false}) {
      for (bool farAckFirst : {true, false}) {
        for (bool waitBetween : {false, true}) {
          TearDown();
          SetUp();
          crossRow(leg, farOkFirst, farAckFirst, waitBetween);
        }
      }
    }
  }
}

void SipCallPendingTest::crossRow(Leg leg, bool farOkFirst, bool farAckFirst, bool waitBetween) {
  SCOPED_TRACE(std::string(legName(leg)) +
               (farOkFirst ? ", the far end's 2xx first" : ", the relayed 2xx first") +
               (farAckFirst ? ", the far end's ACK first" : ", the application's ACK first") +
               (waitBetween ? ", the wait after the release passed between" : ""));
  const SipCallId id = answered(leg);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(far(sipMethod_INVITE, 5, "z9hG4bKcross"), sipRtn_OK);
  const std::string req = sendOn(id, sipMethod_INVITE);
  ASSERT_FALSE(req.empty());
  const uint32_t mine = static_cast<uint32_t>(std::stoul(header(req, "CSeq")));
  end(id, End::FarBye);
  ASSERT_NE(find(id), nullptr);
  const SipMsgId ok = prepRsp(id, sipMethod_INVITE, 200);
  EXPECT_EQ(sipMsgDelHdrValue(ok, "CSeq", 0), sipRtn_OK);
  addHeaders(ok, {{"CSeq", "5 INVITE"}});
  if (farOkFirst) {
    ASSERT_EQ(farAnswer(req, 200), sipRtn_OK);
  }
  ASSERT_EQ(cmd(sipCallSubRsp, id, ok), sipRtn_OK);
  if (!farOkFirst) {
    ASSERT_EQ(farAnswer(req, 200), sipRtn_OK);
  }
  const size_t from = mStack->mRelayed.size();
  const size_t at = heard(id).size();
  const auto ack = [&](bool farOne) {
    if (farOne) {
      EXPECT_EQ(far(sipMethod_ACK, 5, "z9hG4bKcrossack"), sipRtn_OK);
      return;
    }
    SipMsgId msg = 0;
    ASSERT_EQ(sipCallMakeReq(id, sipMethod_ACK, &msg), sipRtn_OK);
    EXPECT_EQ(sipMsgDelHdrValue(msg, "CSeq", 0), sipRtn_OK);
    addHeaders(msg, {{"CSeq", std::to_string(mine) + " ACK"}});
    EXPECT_EQ(cmd(sipCallSubReq, id, msg), sipRtn_OK);
  };
  ack(farAckFirst);
  if (waitBetween) {
    qtest::LogCapture cap;
    passTheWait();
    EXPECT_NE(find(id), nullptr) << "the other ACK still awaited";
    EXPECT_EQ(cap.text().find("no ACK of the re-INVITE's 2xx came"), std::string::npos);
  }
  ack(!farAckFirst);
  EXPECT_EQ(find(id), nullptr) << "both ACKs passed";
  // The far end's ACK heard by the application, the application's sent on.
  std::vector<std::string> got = heard(id);
  got.erase(got.begin(), got.begin() + static_cast<long>(std::min(at, got.size())));
  EXPECT_EQ(got, (std::vector<std::string>{"sipCallEvtId_SubReq", "sipCallEvtId_Terminated"}));
  std::string logged;
  {
    qtest::LogCapture cap;
    mStack->advanceMs(static_cast<long>(kSipCallOwedAnswerWaitMs) + 200);
    logged = cap.text();
  }
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(logged.find("no ACK of the re-INVITE's 2xx came"), std::string::npos);
  EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u);
}

// The ACK wait of a re-INVITE's 2xx and the hold of a REFER subscription still alive as the
// call ends keep their own deadlines: the 2xx, come before or after the first expiry of the
// wait after the release, gets this leg's own ACK 64*T1 after it if none passed (the far end's
// 2xx; one relayed gets none from this leg), and the leg stays to the subscription's expiry,
// relaying its final NOTIFY (RFC 3515), ACKed or not.
TEST_F(SipCallPendingTest, AReInvites2xxInTheWaitAndAReferSubscriptionHoldTheLegEachItsTime) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (bool farAnswered : {true, false}) {
      for (bool refer : {true, false}) {
        for (bool afterFirstExpiry : {false, true}) {
          for (bool acked : {true, false}) {
            TearDown();
            SetUp();
            referRow(leg, farAnswered, refer, afterFirstExpiry, acked);
          }
        }
      }
    }
  }
}

void SipCallPendingTest::referRow(Leg leg, bool farAnswered, bool refer, bool afterFirstExpiry,
                                  bool acked) {
  unsigned int t1 = 0;
  ASSERT_EQ(sipTrsGetTimeVal(mStack->entity(), sipTrsTimerT1, &t1), sipRtn_OK);
  const long ackWait = 64L * static_cast<long>(t1);
  const long referExpiresMs = 100000;
  const std::string what = std::string(legName(leg)) +
                           (farAnswered ? ", the far end's 2xx, " : ", the 2xx relayed, ") +
                           (refer ? "REFER subscription alive, " : "no REFER, ") +
                           (afterFirstExpiry ? "2xx after the first expiry, "
                                             : "2xx before the first expiry, ") +
                           (acked ? "ACKed" : "never ACKed");
  const SipCallId id = answered(leg);
  ASSERT_NE(id, 0u) << what;
  if (refer) {
    const std::string r = sendOn(id, sipMethod_REFER);
    ASSERT_FALSE(r.empty()) << what;
    ASSERT_EQ(farAnswer(r, 202), sipRtn_OK) << what;
    ASSERT_EQ(far(sipMethod_NOTIFY, 2, "z9hG4bKrefn1",
                  {{"Event", "refer"}, {"Subscription-State", "active;expires=100"}}),
              sipRtn_OK)
        << what;
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_NOTIFY, 200)), sipRtn_OK) << what;
  }
  std::string req;
  if (farAnswered) {
    req = sendOn(id, sipMethod_INVITE);
    ASSERT_FALSE(req.empty()) << what;
  } else {
    ASSERT_EQ(far(sipMethod_INVITE, 5, "z9hG4bKrefrei"), sipRtn_OK) << what;
  }
  end(id, End::FarBye);
  ASSERT_NE(find(id), nullptr) << what;
  long t = afterFirstExpiry ? 20000 : 5000;
  mStack->advanceMs(t);
  // Without a REFER subscription the first expiry ends the call; the far end's late 2xx is
  // ACKed alone.
  const bool stays = refer || !afterFirstExpiry;
  EXPECT_EQ(find(id) != nullptr, stays) << what;
  const size_t from = mStack->mRelayed.size();
  if (!stays) {
    if (farAnswered) {
      ASSERT_EQ(farAnswer(req, 200), sipRtn_OK) << what;
      EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u) << what;
    }
    return;
  }
  // The ACKs this leg sends: one from the far end's 2xx, none from one it relays.
  const size_t acks = farAnswered ? 1u : 0u;
  if (farAnswered) {
    ASSERT_EQ(farAnswer(req, 200), sipRtn_OK) << what;
  } else {
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK) << what;
  }
  if (acked && farAnswered) {
    ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_ACK)), sipRtn_OK) << what;
  } else if (acked) {
    ASSERT_EQ(far(sipMethod_ACK, 5, "z9hG4bKrefreiack"), sipRtn_OK) << what;
  }
  EXPECT_EQ(relayedSince(from, "ACK ").size(), acked ? acks : 0u) << what;
  mStack->advanceMs(ackWait - 1000);
  t += ackWait - 1000;
  EXPECT_EQ(relayedSince(from, "ACK ").size(), acked ? acks : 0u) << what;
  EXPECT_EQ(find(id) != nullptr, refer || !acked) << what;
  mStack->advanceMs(1500);
  t += 1500;
  EXPECT_EQ(relayedSince(from, "ACK ").size(), acks) << what;
  if (!refer) {
    EXPECT_EQ(find(id), nullptr) << what;
    return;
  }
  // Shortly before the subscription's expiry the leg is still there; its final NOTIFY is
  // relayed and the answer to it ends the call.
  mStack->advanceMs(referExpiresMs - 5000 - t);
  ASSERT_NE(find(id), nullptr) << what;
  const size_t at = heard(id).size();
  ASSERT_EQ(far(sipMethod_NOTIFY, 91, "z9hG4bKrefn2",
                {{"Event", "refer"}, {"Subscription-State", "terminated;reason=noresource"}}),
            sipRtn_OK)
      << what;
  std::vector<std::string> got = heard(id);
  got.erase(got.begin(), got.begin() + static_cast<long>(at));
  EXPECT_EQ(got, std::vector<std::string>{"sipCallEvtId_SubReq"}) << what;
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_NOTIFY, 200)), sipRtn_OK) << what;
  EXPECT_EQ(find(id), nullptr) << what;
  EXPECT_EQ(relayedSince(from, "ACK ").size(), acks) << what;
}

// The same once the call is being ended (either end's BYE answered) and the re-INVITE still
// waits for its answer: its server transaction is there, so the CANCEL matches it (RFC 3261
// 9.2, 16.10): 200, and the application hears it to pass it on.
TEST_F(SipCallPendingTest, ACancelOfAReInvitePendingInTheWaitIsAnswered200AndPassedOn) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (End how : {End::FarBye, End::OwnBye}) {
      TearDown();
      SetUp();
      const std::string what =
          std::string(legName(leg)) + (how == End::FarBye ? ", far BYE" : ", own BYE");
      const SipCallId id = answered(leg);
      ASSERT_NE(id, 0u) << what;
      ASSERT_EQ(far(sipMethod_INVITE, 5, "z9hG4bKreinvw"), sipRtn_OK);
      end(id, how);
      ASSERT_NE(find(id), nullptr) << what;
      SipMethod m = sipMethod_EXTENSION;
      sipcalltest::gOnHeard = [&m](const sipcalltest::Heard &h) {
        SipRspCls cls = sipRspCls_none;
        unsigned short code = 0;
        if (h.mMsgId != 0) sipMsgGetType(h.mMsgId, &m, &cls, &code);
      };
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(far(sipMethod_CANCEL, 5, "z9hG4bKreinvw"), sipRtn_OK);
      sipcalltest::gOnHeard = nullptr;
      const std::string ok = sent(from, "SIP/2.0 ");
      EXPECT_EQ(statusOf(ok), 200) << what;
      EXPECT_EQ(header(ok, "CSeq"), "5 CANCEL") << what;
      EXPECT_EQ(m, sipMethod_CANCEL) << what;
    }
  }
}

// A CANCEL of the far end's pending re-INVITE: 200 at once, and the application hears it to
// pass it on; the re-INVITE is still the application's to answer. A CANCEL the application
// passes on cancels the re-INVITE it sent; the 200 to that CANCEL is no event, the 487 is.
TEST_F(SipCallPendingTest, ACancelOfAReInviteIsAnswered200AndPassedOn) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    TearDown();
    SetUp();
    const SipCallId id = answered(leg);
    ASSERT_NE(id, 0u) << legName(leg);
    ASSERT_EQ(far(sipMethod_INVITE, 5, "z9hG4bKreinv"), sipRtn_OK);
    SipMethod m = sipMethod_EXTENSION;
    sipcalltest::gOnHeard = [&m](const sipcalltest::Heard &h) {
      SipRspCls cls = sipRspCls_none;
      unsigned short code = 0;
      if (h.mMsgId != 0) sipMsgGetType(h.mMsgId, &m, &cls, &code);
    };
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(far(sipMethod_CANCEL, 5, "z9hG4bKreinv"), sipRtn_OK);
    sipcalltest::gOnHeard = nullptr;
    const std::string ok = sent(from, "SIP/2.0 ");
    EXPECT_EQ(statusOf(ok), 200) << legName(leg);
    EXPECT_EQ(header(ok, "CSeq"), "5 CANCEL") << legName(leg);
    ASSERT_EQ(heard(id).back(), "sipCallEvtId_SubReq") << legName(leg);
    EXPECT_EQ(m, sipMethod_CANCEL) << legName(leg);
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_INVITE, 487)), sipRtn_OK);
    EXPECT_EQ(statusOf(sent(from, "SIP/2.0 ")), 487) << legName(leg);

    // The application's own re-INVITE, then its CANCEL.
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_INVITE)), sipRtn_OK);
    const std::string reinv = sent(from, "INVITE ");
    ASSERT_EQ(farAnswer(reinv, 180), sipRtn_OK);
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_CANCEL)), sipRtn_OK) << legName(leg);
    const std::string cancel = sent(from, "CANCEL ");
    ASSERT_FALSE(cancel.empty()) << legName(leg);
    EXPECT_EQ(header(cancel, "Via"), header(reinv, "Via")) << legName(leg);
    EXPECT_EQ(header(cancel, "CSeq"),
              header(reinv, "CSeq").substr(0, header(reinv, "CSeq").find(' ')) + " CANCEL");
    const size_t before = gHeard.size();
    ASSERT_EQ(farAnswer(cancel, 200), sipRtn_OK);
    EXPECT_EQ(gHeard.size(), before) << legName(leg);
    from = mStack->mRelayed.size();
    ASSERT_EQ(farAnswer(reinv, 487), sipRtn_OK);
    EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubFailRsp") << legName(leg);
    EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u) << legName(leg);
    EXPECT_EQ(state(id), sipCallState_Confirmed) << legName(leg);
  }
}

// A CANCEL of another pending request never reaches the call: the stack answers it 200 and the
// request keeps its own answer.
TEST_F(SipCallPendingTest, ACancelOfAnotherRequestIsTheStacksAndTheRequestGoesOn) {
  for (SipMethod m : {sipMethod_MESSAGE, sipMethod_INFO, sipMethod_UPDATE}) {
    TearDown();
    SetUp();
    const SipCallId id = answered(Leg::Term);
    ASSERT_EQ(far(m, 5, "z9hG4bKother"), sipRtn_OK);
    const size_t before = gHeard.size();
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(far(sipMethod_CANCEL, 5, "z9hG4bKother"), sipRtn_OK);
    EXPECT_EQ(statusOf(sent(from, "SIP/2.0 ")), 200) << STR_SipMethod(m, uTrue);
    EXPECT_EQ(gHeard.size(), before) << STR_SipMethod(m, uTrue);
    from = mStack->mRelayed.size();
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, m, 200)), sipRtn_OK);
    EXPECT_EQ(header(sent(from, "SIP/2.0 "), "CSeq"), std::string("5 ") + STR_SipMethod(m, uTrue));
  }
}

// A request of a method a released call no longer takes is answered 481 by the call manager:
// that answer goes to the request refused (its CSeq), not to one of its method the call still
// owes an answer from before the BYE, which gets its own answer after, on either leg.
TEST_F(SipCallPendingTest, AnOwnAnswerToAnInDialogRequestGoesToThatRequestNotAnOlderOne) {
  for (Leg leg : {Leg::Term, Leg::Orig}) {
    for (SipMethod m : {sipMethod_INFO, sipMethod_MESSAGE, sipMethod_UPDATE, sipMethod_OPTIONS}) {
      const std::string what = std::string(legName(leg)) + ", " + STR_SipMethod(m, uTrue);
      TearDown();
      SetUp();
      const SipCallId id = answered(leg);
      ASSERT_NE(id, 0u) << what;
      ASSERT_EQ(far(m, 2, "z9hG4bKfirst"), sipRtn_OK) << what;
      end(id, End::FarBye);
      ASSERT_NE(find(id), nullptr) << what;
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(far(m, 91, "z9hG4bKsecond"), sipRtn_OK) << what;
      EXPECT_EQ(answers(from, m, 91), std::vector<int>{481}) << what;
      EXPECT_EQ(answers(from, m, 2), std::vector<int>{}) << what;
      ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, m, 200)), sipRtn_OK) << what;
      EXPECT_EQ(answers(from, m, 2), std::vector<int>{200}) << what;
    }
  }
}

// An ACK acknowledges a 2xx (RFC 3261 13.2.2.4, 17.2.1): one carrying the CSeq number of an
// INVITE not yet finally answered (a stray or forged ACK on a branch of its own, before any 2xx)
// acknowledges nothing. It is not heard, and the INVITE keeps its transaction: the answer the
// application then gives goes out with the INVITE's number, the initial INVITE's in an early
// dialog as a re-INVITE's in a confirmed call, whether or not an earlier 2xx still waits for its
// ACK.
TEST_F(SipCallPendingTest, AnAckOfAnInviteNotYetAnsweredIsNotTakenAndTheInviteIsStillAnswered) {
  struct Row {
    Leg mLeg;
    bool mEarly;  // the initial INVITE in an early dialog, else a re-INVITE 5
    Owed mOwed;
  };
  std::vector<Row> rows = {{Leg::Term, true, Owed::None}};
  for (Leg leg : {Leg::Term, Leg::Orig})
    for (Owed owed : {Owed::Initial, Owed::EarlierReInvite, Owed::None})
      if (leg == Leg::Term || owed != Owed::Initial) rows.push_back({leg, false, owed});
  for (const Row &r : rows) {
    TearDown();
    SetUp();
    const std::string what = std::string(legName(r.mLeg)) + ", " +
                             (r.mEarly ? "initial INVITE, early" : owedName(r.mOwed));
    SipCallId id = 0;
    uint32_t cseq = 5;
    if (r.mEarly) {
      mLeg = Leg::Term;
      id = incoming();
      ASSERT_NE(id, 0u) << what;
      ASSERT_EQ(cmd(sipCallAccept, id, prepRsp(id, sipMethod_INVITE, 180)), sipRtn_OK) << what;
      cseq = 1;
    } else {
      id = reInviteOverOwed2xx(r.mLeg, r.mOwed, false, what);
    }
    ASSERT_NE(id, 0u) << what;
    const size_t at = heard(id).size();
    ASSERT_EQ(far(sipMethod_ACK, cseq, "z9hG4bKstrayack"), sipRtn_OK) << what;
    EXPECT_EQ(heard(id, 0).size(), at) << what;
    const size_t from = mStack->mRelayed.size();
    SipMsgId rsp = 0;
    EXPECT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, 200, &rsp), sipRtn_OK) << what;
    if (rsp == 0) continue;
    EXPECT_EQ(cmd(r.mEarly ? sipCallAnswer : sipCallSubRsp, id, rsp), sipRtn_OK) << what;
    const std::vector<std::string> out = relayedSince(from, "SIP/2.0 ");
    EXPECT_EQ(out.size(), 1u) << what;
    if (out.empty()) continue;
    EXPECT_EQ(statusOf(out[0]), 200) << what;
    EXPECT_EQ(header(out[0], "CSeq"), std::to_string(cseq) + " INVITE") << what;
  }
}

// The ACK of a final non-2xx answer to a re-INVITE is the re-INVITE's own, on its transaction
// (RFC 3261 17.1.1.3: its CSeq number and the branch of the INVITE), whatever other INVITE's 2xx
// still waits for its ACK; that 2xx's ACK is the application's, end to end (13.2.2.4): on the
// originating leg whose initial INVITE's 2xx the caller has not yet ACKed, the call manager's
// own ACK of the callee's refusal of a re-INVITE sent on, and then the application's ACK of the
// initial 2xx, each goes to its own INVITE.
TEST_F(SipCallPendingTest, TheAckOfARefusedReInviteIsItsOwnWhileTheInitial2xxWaitsForItsAck) {
  // The CSeq an INVITE's ACK carries: its number, method ACK.
  const auto ackOf = [](const std::string &invite) {
    const std::string cseq = header(invite, "CSeq");
    return cseq.substr(0, cseq.find(' ')) + " ACK";
  };
  for (int code : {487, 491, 500}) {
    TearDown();
    SetUp();
    const std::string what = std::to_string(code);
    mLeg = Leg::Orig;
    const SipCallId id = initiate(&mInvite, "pend-orig");
    ASSERT_NE(id, 0u) << what;
    ASSERT_EQ(push(farResponse(mInvite, 200, kBobTag)), sipRtn_OK) << what;
    const std::string req = sendOn(id, sipMethod_INVITE);
    ASSERT_FALSE(req.empty()) << what;
    size_t from = mStack->mRelayed.size();
    ASSERT_EQ(farAnswer(req, code), sipRtn_OK) << what;
    const std::vector<std::string> own = relayedSince(from, "ACK ");
    ASSERT_EQ(own.size(), 1u) << what;
    EXPECT_EQ(header(own[0], "CSeq"), ackOf(req)) << what;
    EXPECT_EQ(header(own[0], "Via"), header(req, "Via")) << what;
    from = mStack->mRelayed.size();
    EXPECT_EQ(cmd(sipCallAck, id, prepReq(id, sipMethod_ACK)), sipRtn_OK) << what;
    const std::vector<std::string> app = relayedSince(from, "ACK ");
    ASSERT_EQ(app.size(), 1u) << what;
    EXPECT_EQ(header(app[0], "CSeq"), ackOf(mInvite)) << what;
    EXPECT_NE(header(app[0], "Via"), header(req, "Via")) << what;
  }
}

}  // namespace callpending
