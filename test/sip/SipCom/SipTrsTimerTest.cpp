// Transaction timers on the fake clock: resend intervals and expiries to the tick, the events
// reaching the user in their state, deletion inside an upcall, timers firing after deletion,
// holding while the transport is down, and the timer operations themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipTrsFixture.h"
#include "sip/SipCom/SipUtil.h"
#include "support/LogCapture.h"

namespace {

using siptest::TrsEnv;
using V = std::vector<long>;

// The text that resends are compared with. sentRequest builds its INVITE by a separate call, so
// siptest::request has to give the same text each time for one method.
const std::string kInvite = siptest::request("INVITE");

// A client transaction that sent its request: the machine ran and the text is kept.
SipTrs *sentRequest(TrsEnv &env, SipMethod m, const char *method, const SipTpInfo &t) {
  // The first argument of make is true for a client transaction and false for a server one. The
  // flag after trs in drive is the direction: false for a message being sent, true for one
  // received.
  SipTrs *trs = env.make(true, m, t);
  // pass starts at the opposite of the expected value, so the check below fails if drive leaves it
  // unset. The helper returns a pointer and gtest's ASSERT macros need a void function, hence
  // EXPECT; a failure here does not stop the calling test.
  Boolean pass = uFalse;
  EXPECT_EQ(env.drive(trs, false, siptest::request(method), &pass, nullptr), sipRtn_OK);
  EXPECT_TRUE(pass);
  return trs;
}

// A server transaction that received its request.
SipTrs *receivedRequest(TrsEnv &env, SipMethod m, const char *method, const SipTpInfo &t) {
  SipTrs *trs = env.make(false, m, t);
  Boolean pass = uFalse;
  EXPECT_EQ(env.drive(trs, true, siptest::request(method), &pass, nullptr), sipRtn_OK);
  return trs;
}

// Sends a response through the state machine and requires that the machine lets it out. The timers
// that follow, such as G after a 486 or J after a 200, start from the clock time of this call.
void sendResponse(TrsEnv &env, SipTrs *trs, int code, const char *method) {
  Boolean pass = uFalse;
  EXPECT_EQ(env.drive(trs, false, siptest::response(code, method), &pass, nullptr), sipRtn_OK);
  EXPECT_TRUE(pass);
}

void recvResponse(TrsEnv &env, SipTrs *trs, int code, const char *method) {
  // The outcome in pass is not checked here. Tests that care whether a response goes up to the
  // user call drive themselves.
  Boolean pass = uFalse;
  EXPECT_EQ(env.drive(trs, true, siptest::response(code, method), &pass, nullptr), sipRtn_OK);
}

// Timer A doubles with no upper limit: waits of 500, 1000, 2000, 4000, 8000 and 16000 ms give
// resends at 500, 1500, 3500, 7500, 15500 and 31500. The next would be due at 63500, long after
// timer B ends the transaction at 32000.
TEST(SipTrsTimerTest, InviteClientOverUdpResendsUntilTimerB) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  uint32_t id = trs->mTrsIdx;
  env.startClock();
  // runFor returns the times of the resends, counted from the start of the clock and not from the
  // start of this run. Stopping at 31900 and then running 100 more pins timer B to the last 100 ms
  // step.
  EXPECT_EQ(env.runFor(31900), (V{500, 1500, 3500, 7500, 15500, 31500}));
  EXPECT_TRUE(env.mStack.mEvents.empty());
  env.runFor(100);
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mTrsId, id);
  EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventTimeOut);
  // The event carries the state in which the timer found the transaction. The user is told before
  // the move to Terminated, so the event says Calling while the record read afterwards says
  // Terminated.
  EXPECT_EQ(env.mStack.mEvents[0].mState, sipTrsStateCalling);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  EXPECT_EQ(env.runFor(40000), V{}) << "A finds Terminated";
  // Every resend left through the relay as the kept INVITE, traced as a retransmission.
  ASSERT_EQ(env.mStack.mTraces.size(), 6u);
  for (const auto &tr : env.mStack.mTraces) {
    EXPECT_TRUE(tr.mIsSend && tr.mIsRetrans);
    EXPECT_EQ(tr.mText, kInvite);
    EXPECT_EQ(tr.mMsgId, 0u);
  }
  EXPECT_EQ(env.mStack.mRelayed.back().mText, kInvite);
  SipStatGenValue g;
  ASSERT_EQ(sipGetMsgStatGen(env.mStack.entity(), &g, uFalse), sipRtn_OK);
  // The statistics must agree with the trace: six resends, and the first sending is not among
  // them.
  EXPECT_EQ(g.mRetransS, 6u);
  EXPECT_TRUE(env.alive(id)) << "Terminated does not free the slot";
}

// Over TCP a 486 does not stop timer B. It still counts from the request: 1000 + 30900 = 31900 is
// quiet, and at 32000 it reports the event in Completed and terminates the transaction.
TEST(SipTrsTimerTest, InviteClientOverTcpTimerBEndsCompleted) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::tcp());
  env.startClock();
  env.runFor(1000);
  recvResponse(env, trs, 486, "INVITE");
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  EXPECT_EQ(env.runFor(30900), V{}) << "no resend over TCP";
  EXPECT_TRUE(env.mStack.mEvents.empty());
  env.runFor(100);
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mState, sipTrsStateCompleted);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
}

// Over UDP the end of Completed is not reported, unlike the TCP case above. The 486 arrives before
// the clock starts, so the wait is measured from 0: still Completed at 31900, Terminated at 32000.
TEST(SipTrsTimerTest, InviteClientTimerDEndsCompletedSilently) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  recvResponse(env, trs, 486, "INVITE");
  env.startClock();
  env.runFor(31900);
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  env.runFor(100);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

// Timer E doubles like A but its wait stops growing at T2, 4000 ms. The waits are 500, 1000, 2000
// and 4000, then 4000 again each time, which gives ten resends before timer F ends the transaction
// at 32000, against six for an INVITE.
TEST(SipTrsTimerTest, NonInviteClientResendsCappedAtT2) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_OPTIONS, "OPTIONS", TrsEnv::udp());
  env.startClock();
  EXPECT_EQ(env.runFor(31900),
            (V{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
  env.runFor(100);
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventTimeOut);
  EXPECT_EQ(env.mStack.mEvents[0].mState, sipTrsStateTrying);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
}

TEST(SipTrsTimerTest, NonInviteClientProvisionalThenFinalThenK) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_OPTIONS, "OPTIONS", TrsEnv::udp());
  env.startClock();
  env.runFor(200);
  // The 100 arrives at 200 ms, while the first E is pending. It leaves that timer alone but sets
  // the following waits to T2 at once: 500, then 4500 and 8500, instead of 1500 and 3500.
  recvResponse(env, trs, 100, "OPTIONS");
  // The pending E still fires at 500 and then every T2.
  EXPECT_EQ(env.runFor(8800), (V{500, 4500, 8500}));
  recvResponse(env, trs, 200, "OPTIONS");
  EXPECT_EQ(trs->mTmrId[sipTrsTimerE], 0u);
  // The 200 came at 9000 and K lasts 5000 ms, yet the transaction is still Completed at 14000 and
  // ends in the next step. In these tests a timer armed between two runs of a started clock
  // expires one 100 ms step late, while one armed before startClock expires on its exact time.
  EXPECT_EQ(env.runFor(5000), V{});
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  env.runFor(100);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

TEST(SipTrsTimerTest, NonInviteClientOverTcpStaysCompleted) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_OPTIONS, "OPTIONS", TrsEnv::tcp());
  recvResponse(env, trs, 200, "OPTIONS");
  EXPECT_EQ(env.runFor(40000), V{});
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  EXPECT_TRUE(env.mStack.mEvents.empty()) << "F finds Completed and does nothing";
}

// Timer G resends the 486 on the same capped schedule as timer E. No ACK comes, so timer H reports
// at 32000 with the no-ACK event, not the time-out event a client gets, and G must be stopped with
// it.
TEST(SipTrsTimerTest, InviteServerResendsFinalUntilTimerH) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = receivedRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  sendResponse(env, trs, 486, "INVITE");
  env.startClock();
  EXPECT_EQ(env.runFor(31900),
            (V{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
  env.runFor(100);
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventNoACK);
  EXPECT_EQ(env.mStack.mEvents[0].mState, sipTrsStateCompleted);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerG], 0u);
  EXPECT_EQ(env.runFor(5000), V{});
}

TEST(SipTrsTimerTest, InviteServerAckThenTimerI) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = receivedRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  sendResponse(env, trs, 486, "INVITE");
  env.startClock();
  // Long enough for the resend at 500 to happen, so the ACK meets a G that has been armed again
  // and is due at 1500.
  env.runFor(600);
  Boolean pass = uFalse;
  ASSERT_EQ(env.drive(trs, true, siptest::request("ACK"), &pass, nullptr), sipRtn_OK);
  EXPECT_EQ(trs->mTrsState, sipTrsStateConfirmed);
  EXPECT_EQ(env.runFor(5000), V{}) << "G stopped by the ACK";
  EXPECT_EQ(trs->mTrsState, sipTrsStateConfirmed);
  env.runFor(100);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  // Carries the clock to 35700, past the 32000 at which H would report a missing ACK.
  env.runFor(30000);
  EXPECT_TRUE(env.mStack.mEvents.empty()) << "H finds Terminated";
}

// How long a server transaction waits for its user to answer. A provisional response starts the
// wait afresh: for MESSAGE, 10000 + 32000, plus one 100 ms step because the timer is armed while
// the clock is already running, gives 42100. For INVITE the same sum is 100000 + 300000 + 100 =
// 400100.
TEST(SipTrsTimerTest, ServerTimeOuts) {
  struct Case {
    const char *mName;
    SipMethod mMethod;
    const char *mReq;
    long mProvAt;  // a 1xx sent at this time, -1 none
    long mEndAt;
    SipTrsState mState;
  } cases[] = {
      {"non-INVITE: configured 32 s", sipMethod_MESSAGE, "MESSAGE", -1, 32000, sipTrsStateTrying},
      {"a 1xx at 10 s moves the end", sipMethod_MESSAGE, "MESSAGE", 10000, 42100,
       sipTrsStateProceeding},
      {"INVITE: 300 s", sipMethod_INVITE, "INVITE", -1, 300000, sipTrsStateProceeding},
      {"INVITE 180 at 100 s", sipMethod_INVITE, "INVITE", 100000, 400100, sipTrsStateProceeding},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    SipTrs *trs = receivedRequest(env, c.mMethod, c.mReq, TrsEnv::tcp());
    env.startClock();
    if (c.mProvAt >= 0) {
      env.runFor(c.mProvAt);
      sendResponse(env, trs, c.mMethod == sipMethod_INVITE ? 180 : 100, c.mReq);
    }
    // Runs to one step before the expected end, whatever has already elapsed. With the 1xx at
    // 10000 this is 42100 - 10000 - 100 = 32000 ms of silence, and the next 100 ms must bring the
    // event.
    env.runFor(c.mEndAt - env.mNowMs - 100);
    EXPECT_TRUE(env.mStack.mEvents.empty());
    env.runFor(100);
    ASSERT_EQ(env.mStack.mEvents.size(), 1u);
    EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventServerTimeOut);
    EXPECT_EQ(env.mStack.mEvents[0].mState, c.mState);
    EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  }
}

TEST(SipTrsTimerTest, NonInviteServerTimerJAndRetransmissionRestartsWait) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = receivedRequest(env, sipMethod_MESSAGE, "MESSAGE", TrsEnv::udp());
  env.startClock();
  env.runFor(20000);
  // Here pass starts as uTrue because the repeated request is expected to be absorbed and not
  // handed to the user again.
  Boolean pass = uTrue;
  ASSERT_EQ(env.drive(trs, true, siptest::request("MESSAGE"), &pass, nullptr), sipRtn_OK);
  EXPECT_FALSE(pass);
  // Now at 51900. Without the restart the time-out would have come at 32000; counted from the
  // retransmission at 20000 it is not due until 52100, so the 200 sent now is still in time.
  env.runFor(31900);
  EXPECT_TRUE(env.mStack.mEvents.empty()) << "the retransmission restarted the wait";
  sendResponse(env, trs, 200, "MESSAGE");
  EXPECT_EQ(trs->mTmrId[sipTrsTimerServerTimeOut], 0u);
  // Timer J starts with the 200 at 51900. The transaction is still Completed at 83900 and ends in
  // the step after it.
  env.runFor(32000);
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  env.runFor(100);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

// The send path arms the 2xx and non-ACK timers after a 2xx to an INVITE; here armed as it does.
void armTwoHundredTimers(SipTrs *trs) {
  // Clears the stored interval so that the doubling starts from its beginning. The timer ids are
  // passed by address: mArmTimer stores the id there, and the tests read 0 as not running. An
  // ASSERT that fails here leaves this helper but not the test that called it.
  trs->mT1DoubleVal = 0;
  ASSERT_EQ(trs->mArmTimer(500, SipTrs::s2xxReSendFn, &trs->m2xxTmrId), bkRtn_SUCCESS);
  ASSERT_EQ(trs->mArmTimer(32000, SipTrs::sNonAckHandleFn, &trs->mNonAckTmrId), bkRtn_SUCCESS);
}

TEST(SipTrsTimerTest, TwoHundredResentUntilNoAck) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = receivedRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  sendResponse(env, trs, 200, "INVITE");
  armTwoHundredTimers(trs);
  env.startClock();
  // A pending deletion silences mRptEvent, not the no-ACK report.
  trs->mDoDelete = uTrue;
  // The 200 follows the same capped schedule as a 486 under timer G, although the transaction is
  // already Terminated by then, as the state in the event shows.
  EXPECT_EQ(env.runFor(31900),
            (V{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
  env.runFor(100);
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventNoACK);
  EXPECT_EQ(env.mStack.mEvents[0].mState, sipTrsStateTerminated);
  EXPECT_EQ(trs->m2xxTmrId, 0u);
  EXPECT_EQ(trs->mNonAckTmrId, 0u);
  EXPECT_TRUE(env.alive(trs->mTrsIdx)) << "the transaction stays";
  // Reporting the missing ACK stops both timers but frees nothing, so the slot stays in use with
  // no further resends.
  EXPECT_EQ(env.runFor(10000), V{});
  for (const auto &tr : env.mStack.mTraces) EXPECT_TRUE(tr.mIsSend && tr.mIsRetrans);
}

TEST(SipTrsTimerTest, AckStopsTheTwoHundredTimers) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = receivedRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  sendResponse(env, trs, 200, "INVITE");
  armTwoHundredTimers(trs);
  env.startClock();
  EXPECT_EQ(env.runFor(2000), (V{500, 1500}));
  // The first ACK stops both timers. The second finds them stopped already and must still go up to
  // the user, with the ids left at 0.
  for (int i = 0; i < 2; i++) {
    Boolean pass = uFalse;
    ASSERT_EQ(env.drive(trs, true, siptest::request("ACK"), &pass, nullptr), sipRtn_OK);
    EXPECT_TRUE(pass) << "every ACK after the 2xx goes up";
    EXPECT_EQ(trs->m2xxTmrId, 0u);
    EXPECT_EQ(trs->mNonAckTmrId, 0u);
  }
  // The next resend was due at 3500 and the no-ACK report at 32000. Running to 42000 shows that
  // neither happens.
  EXPECT_EQ(env.runFor(40000), V{});
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

TEST(SipTrsTimerTest, AckTimerAnswersTwoHundredsThenLetsGo) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  recvResponse(env, trs, 200, "INVITE");
  ASSERT_EQ(trs->m2XXRcvd, uTrue);
  // The ACK to the 2xx as the send path leaves it.
  const std::string ack = siptest::request("ACK");
  TrsEnv::keep(trs, ack);
  // Set by hand, together with the kept text and the timer, in place of a real sending of the ACK.
  // A repeated 200 is then answered from the kept text.
  trs->mIsProcessACK = uTrue;
  ASSERT_EQ(trs->mArmTimer(32000, SipTrs::sAckTimeOut, &trs->mAckTmrId), bkRtn_SUCCESS);
  // Deleting now waits for the ACK timer.
  EXPECT_EQ(env.mTe->mDeleteTrs(trs, uFalse), sipRtn_OK);
  // mDeleteTrs returned OK, but with uFalse and the ACK timer running it only marks the
  // transaction. It has to stay findable so that later 200s can still be answered.
  EXPECT_TRUE(env.alive(trs->mTrsIdx));
  env.startClock();
  env.runFor(10000);
  // Both flags start at the opposite of what is expected. The repeated 200 is kept from the user,
  // reported as a retransmission and answered with the kept ACK.
  Boolean pass = uTrue, retrans = uFalse;
  ASSERT_EQ(env.drive(trs, true, siptest::response(200, "INVITE"), &pass, &retrans), sipRtn_OK);
  EXPECT_FALSE(pass);
  EXPECT_TRUE(retrans);
  EXPECT_EQ(env.mStack.mRelayed.back().mText, ack);
  // The id is copied while the transaction still exists, because alive looks it up after the
  // deletion.
  uint32_t id = trs->mTrsIdx;
  // 10000 + 22000 reaches 32000, the expiry set when the ACK timer was armed. Answering the
  // repeated 200 did not extend it.
  env.runFor(22000);
  EXPECT_FALSE(env.alive(id)) << "deleted when the ACK timer expired";
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

TEST(SipTrsTimerTest, AfterTheAckTimerTwoHundredsAreOnlyAbsorbed) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::tcp());
  recvResponse(env, trs, 200, "INVITE");
  trs->mIsProcessACK = uTrue;
  ASSERT_EQ(trs->mArmTimer(32000, SipTrs::sAckTimeOut, &trs->mAckTmrId), bkRtn_SUCCESS);
  env.startClock();
  env.runFor(32000);
  // No deletion was asked for in this test, so the expiry clears the timer id and leaves the
  // transaction in place to take the late 200.
  EXPECT_EQ(trs->mAckTmrId, 0u);
  // Comparing the count before and after isolates what this one 200 causes: it is neither passed
  // up nor answered, and it is no longer flagged as a retransmission.
  size_t relayed = env.mStack.mRelayed.size();
  Boolean pass = uTrue, retrans = uFalse;
  ASSERT_EQ(env.drive(trs, true, siptest::response(200, "INVITE"), &pass, &retrans), sipRtn_OK);
  EXPECT_FALSE(pass);
  EXPECT_FALSE(retrans);
  EXPECT_EQ(env.mStack.mRelayed.size(), relayed);
}

// A user that deletes the transaction inside the event upcall: the callback touches it no more.
TEST(SipTrsTimerTest, DeletedInsideTheUpcallIsNotTouchedAgain) {
  struct Case {
    const char *mName;
    bool mClient;
    SipMethod mMethod;
    const char *mReq;
    SipTrsState mAt;  // the state the upcall sees
  } cases[] = {
      {"timer B", true, sipMethod_INVITE, "INVITE", sipTrsStateCalling},
      {"timer F", true, sipMethod_OPTIONS, "OPTIONS", sipTrsStateTrying},
      {"server timeout", false, sipMethod_MESSAGE, "MESSAGE", sipTrsStateTrying},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    SipTrs *trs = c.mClient ? sentRequest(env, c.mMethod, c.mReq, TrsEnv::tcp())
                            : receivedRequest(env, c.mMethod, c.mReq, TrsEnv::tcp());
    uint32_t id = trs->mTrsIdx;
    // The hook looks the transaction up by id and deletes it at once (uTrue), while the timer
    // callback that made the upcall is still running. When the upcall returns, that callback has
    // to find out that its transaction is gone before it sets a state.
    env.mStack.mOnEvent = [&](const siptest::Event &) {
      EXPECT_EQ(env.mTe->mDeleteTrs(env.mTe->mFindTrs(id), uTrue), sipRtn_OK);
    };
    qtest::LogCapture log(ulog::MIN);
    env.startClock();
    env.runFor(32000);
    ASSERT_EQ(env.mStack.mEvents.size(), 1u);
    EXPECT_EQ(env.mStack.mEvents[0].mState, c.mAt);
    EXPECT_FALSE(env.alive(id));
    // Reading trs here relies on its memory staying in place after the deletion, with the state
    // field as it was. A callback that carried on would have written Terminated into it.
    EXPECT_EQ(trs->mTrsState, c.mAt) << "the freed record was not set Terminated";
    EXPECT_NE(log.text().find("is deleted by application"), std::string::npos) << log.text();
  }
}

// A deletion asked for before the end is carried out by the timer that ends the transaction,
// and no event is reported for it.
TEST(SipTrsTimerTest, PendingDeletionHappensAtTheEnd) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_OPTIONS, "OPTIONS", TrsEnv::udp());
  uint32_t id = trs->mTrsIdx;
  // With uFalse a transaction that has not ended is marked in mDoDelete and goes on running. With
  // uTrue, as the other tests use it, it is deleted immediately.
  EXPECT_EQ(env.mTe->mDeleteTrs(trs, uFalse), sipRtn_OK) << "marked";
  EXPECT_EQ(trs->mDoDelete, uTrue);
  recvResponse(env, trs, 200, "OPTIONS");
  // Setting the state it already has deletes nothing.
  EXPECT_EQ(trs->mSetState(sipTrsStateCompleted, uTrue, uTrue), sipRtn_OK);
  EXPECT_TRUE(env.alive(id));
  env.startClock();
  // Timer K was armed before the clock started, so it expires at exactly 5000. Ending and deleting
  // are one step here: no Terminated record is left behind.
  env.runFor(5000);
  EXPECT_FALSE(env.alive(id)) << "timer K ended and deleted it";
  EXPECT_TRUE(env.mStack.mEvents.empty());

  // F in Trying with a pending deletion: no event, Terminated, deleted.
  SipTrs *t2 = sentRequest(env, sipMethod_OPTIONS, "OPTIONS", TrsEnv::tcp());
  t2->mDoDelete = uTrue;
  uint32_t id2 = t2->mTrsIdx;
  // Sent at 5000 on a running clock, so timer F needs its 32000 ms plus one step.
  env.runFor(32100);
  EXPECT_FALSE(env.alive(id2));
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

TEST(SipTrsTimerTest, CallbackOfAGoneOrForeignTransactionDoesNothing) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sentRequest(env, sipMethod_INVITE, "INVITE", TrsEnv::udp());
  uint32_t id = trs->mTrsIdx;
  SipTrsEntity *te = env.mTe;
  // A timer record built by hand in the form the callbacks read: the transaction id stored as a
  // pointer value, and mArg pointing at a variable that holds the entity pointer, not at the
  // entity itself. Carrying the id and not the SipTrs pointer is what lets a late callback notice
  // that its transaction has gone.
  BkTTm ttm;
  memset(&ttm, 0, sizeof(ttm));
  ttm.mGivenTimeMsec = 500;
  ttm.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(id));
  ttm.mArg = &te;
  ttm.mArgSize = sizeof(te);
  SipTrsEntity *outTe = nullptr;
  SipTrs *outTrs = nullptr;
  // Proves the record is well formed while the transaction exists, so the failures below come from
  // the deletion or from the field changed, not from a badly built record.
  ASSERT_EQ(SipTrs::sGetTimeInfo(&ttm, &outTe, &outTrs), sipRtn_OK);
  EXPECT_EQ(outTrs, trs);
  ASSERT_EQ(te->mDeleteTrs(trs, uTrue), sipRtn_OK);
  size_t relayed = env.mStack.mRelayed.size();

  Boolean (*const fns[])(BkTTm *) = {
      SipTrs::sATimeOut,      SipTrs::sBTimeOut,   SipTrs::sGTimeOut,    SipTrs::sHoldMsgTimeOut,
      SipTrs::sServerTimeOut, SipTrs::sAckTimeOut, SipTrs::s2xxReSendFn, SipTrs::sNonAckHandleFn};
  {
    qtest::LogCapture log(ulog::MIN);
    for (auto fn : fns) EXPECT_FALSE(fn(&ttm));
    EXPECT_TRUE(log.has("SipTrs::sBTimeOut] sGetTimeInfo fail"));
    EXPECT_TRUE(log.has("entry(" + std::to_string(id) + ") is Not Used")) << log.text();
  }
  {
    qtest::LogCapture log(ulog::MIN);
    // An id outside the table, as opposed to the unused slot above. The two cases are logged
    // differently.
    ttm.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(9999));
    EXPECT_EQ(SipTrs::sGetTimeInfo(&ttm, &outTe, &outTrs), sipRtn_NotExist);
    EXPECT_FALSE(SipTrs::sFTimeOut(&ttm));
    EXPECT_TRUE(log.has("Out of Range uid(9999)")) << log.text();
  }
  {
    qtest::LogCapture log(ulog::MIN);
    // mUserPtr still holds the id 9999, yet the result is BadArg and not NotExist: the argument is
    // checked before the id is looked up.
    ttm.mArg = nullptr;
    EXPECT_EQ(SipTrs::sGetTimeInfo(&ttm, &outTe, &outTrs), sipRtn_BadArg);
    EXPECT_FALSE(SipTrs::sKTimeOut(&ttm));
    EXPECT_TRUE(log.has("SipTrs::sGetTimeInfo] Bad argument."));
  }
  EXPECT_EQ(env.mStack.mRelayed.size(), relayed);
  EXPECT_TRUE(env.mStack.mEvents.empty());
}

TEST(SipTrsTimerTest, HeldWhileTheTransportIsDownThenSent) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = env.make(true, sipMethod_OPTIONS);
  env.moveToDownTcp(trs);
  TrsEnv::keep(trs, siptest::request("OPTIONS"));
  // mSend returns OK although nothing leaves. The message is held, with mIsHold set and the
  // HoldMsg timer running.
  ASSERT_EQ(trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  EXPECT_TRUE(env.mStack.mRelayed.empty());
  EXPECT_EQ(trs->mIsHold, uTrue);
  uint32_t hold = trs->mTmrId[sipTrsTimerHoldMsg];
  EXPECT_NE(hold, 0u);
  ASSERT_EQ(trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerHoldMsg], hold) << "a second hold keeps the timer";
  // Down at the HoldMsg expiry: armed again with its configured value.
  env.startClock();
  {
    qtest::LogCapture log(ulog::MIN);
    // The expiry at 32000 finds the transport still down, so it sends nothing and arms the timer
    // for another 32000.
    EXPECT_EQ(env.runFor(32000), V{});
    EXPECT_TRUE(log.has(".disconnect"));
  }
  EXPECT_NE(trs->mTmrId[sipTrsTimerHoldMsg], 0u);
  EXPECT_EQ(trs->mIsHold, uTrue);
  ASSERT_EQ(env.setUp(), sipRtn_OK);
  // Coming up does not release the message by itself. It leaves at the next expiry, 64000, and
  // goes out once although it was held twice.
  EXPECT_EQ(env.runFor(32000), V{32000 + 32000});
  EXPECT_EQ(trs->mIsHold, uFalse);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerHoldMsg], 0u);
  EXPECT_EQ(env.mStack.mRelayed[0].mText, siptest::request("OPTIONS"));
  // Counted and traced when it left, as a retransmission; the two held calls too.
  ASSERT_FALSE(env.mStack.mTraces.empty());
  EXPECT_TRUE(env.mStack.mTraces.back().mIsRetrans);
}

TEST(SipTrsTimerTest, SetAndCancel) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = env.make(true, sipMethod_OPTIONS);
  // The second argument is the time in ms, and 0 asks for the configured value, as the calls for
  // C, K and J do below.
  ASSERT_EQ(trs->mSetTimer(sipTrsTimerF, 1000), sipRtn_OK);
  uint32_t f = trs->mTmrId[sipTrsTimerF];
  env.startClock();
  env.runFor(500);
  EXPECT_EQ(trs->mSetTimer(sipTrsTimerF, 1000), sipRtn_OK);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerF], f) << "a running timer keeps its expiry";
  // Reaches 1000, the expiry of the first call. Had the second call restarted the timer, it would
  // still be running here.
  env.runFor(500);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerF], 0u);
  // These three types are refused as parameters. Timer C below is a valid type whose configured
  // time is 0, which gives a different error and leaves its id at 0.
  EXPECT_EQ(trs->mSetTimer(sipTrsTimerProvRetrans, 0), sipRtn_InvalParam);
  EXPECT_EQ(trs->mSetTimer(static_cast<SipTrsTimerType>(0), 0), sipRtn_InvalParam);
  EXPECT_EQ(trs->mSetTimer(sipTrsTimerMax, 0), sipRtn_InvalParam);
  ASSERT_EQ(sipTrsSetTimeVal(env.mStack.entity(), sipTrsTimerC, 0), sipRtn_OK);
  EXPECT_EQ(trs->mSetTimer(sipTrsTimerC, 0), sipRtn_InternalErr) << "C configured 0";
  EXPECT_EQ(trs->mTmrId[sipTrsTimerC], 0u);
  EXPECT_EQ(trs->mCancelTimer(sipTrsTimerMax), sipRtn_InvalParam);
  EXPECT_EQ(trs->mCancelTimer(sipTrsTimerK), sipRtn_OK) << "not running";
  // A new configured value applies to timers armed afterwards only.
  ASSERT_EQ(trs->mSetTimer(sipTrsTimerK, 0), sipRtn_OK);
  ASSERT_EQ(sipTrsSetTimeVal(env.mStack.entity(), sipTrsTimerK, 1000), sipRtn_OK);
  ASSERT_EQ(sipTrsSetTimeVal(env.mStack.entity(), sipTrsTimerJ, 1000), sipRtn_OK);
  ASSERT_EQ(trs->mCancelTimer(sipTrsTimerJ), sipRtn_OK);
  ASSERT_EQ(trs->mSetTimer(sipTrsTimerJ, 0), sipRtn_OK);
  // From 1000 to 2100: J needs its new 1000 plus one step. K was armed at 1000 with 5000, so it is
  // still running and can be cancelled.
  env.runFor(1100);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerJ], 0u) << "J armed after the change: 1 s";
  EXPECT_NE(trs->mTmrId[sipTrsTimerK], 0u) << "K armed before: still 5 s";
  ASSERT_EQ(trs->mCancelTimer(sipTrsTimerK), sipRtn_OK);
  EXPECT_EQ(trs->mTmrId[sipTrsTimerK], 0u);
}

}  // namespace
