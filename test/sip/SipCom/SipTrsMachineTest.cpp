// The four transaction state machines, each as a script of messages with the state, isPass and
// doRetrans after every step and the timers left running.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "SipTrsFixture.h"
#include "sip/SipCom/SipUtil.h"

namespace {

using siptest::TrsEnv;

// Seen from the transaction: Send is a message of its own side, Recv one from the peer.
enum Dir { Send, Recv };

// One message and what must hold right after it. Steps build on each other: each starts from the
// state, timers and kept text that the step before it left.
struct Step {
  Dir mDir;
  const char *mWhat;  // a method for a request, a status code for a response
  SipTrsState mState;
  // When a send passes, drive() also makes it the kept text, which a later resend is compared
  // with.
  bool mPass;
  // True expects exactly one text to be relayed during the step, false none.
  bool mRetrans;
};

struct Script {
  const char *mName;
  bool mClient;
  SipMethod mMethod;
  // Picks the UDP or TCP tuple, on which the timers depend: after a 486 in Calling, D runs over
  // UDP but not over TCP.
  bool mUdp;
  std::vector<Step> mSteps;
  // Compared as an exact set, so a timer that should have stopped fails the script just as a
  // missing one does.
  std::set<int> mTimers;  // running after the last step
};

// Gives the method a script's responses are built for. A script with another method needs its own
// case here, or its responses are built for OPTIONS.
const char *methodName(SipMethod m) {
  switch (m) {
    case sipMethod_INVITE:
      return "INVITE";
    case sipMethod_CANCEL:
      return "CANCEL";
    case sipMethod_MESSAGE:
      return "MESSAGE";
    default:
      return "OPTIONS";
  }
}

// The first character decides: "486" starts with a digit and becomes a response for the script's
// method, while "ACK" becomes a request of that name whatever the script's method is.
std::string text(const Script &sc, const Step &st) {
  if (st.mWhat[0] >= '0' && st.mWhat[0] <= '9')
    return siptest::response(atoi(st.mWhat), methodName(sc.mMethod));
  return siptest::request(st.mWhat);
}

const SipTrsState Idle = sipTrsStateIdle, Trying = sipTrsStateTrying, Calling = sipTrsStateCalling,
                  Proceeding = sipTrsStateProceeding, Completed = sipTrsStateCompleted,
                  Confirmed = sipTrsStateConfirmed, Terminated = sipTrsStateTerminated;
const int A = sipTrsTimerA, B = sipTrsTimerB, C = sipTrsTimerC, D = sipTrsTimerD, E = sipTrsTimerE, F = sipTrsTimerF,
          H = sipTrsTimerH, I = sipTrsTimerI, J = sipTrsTimerJ, K = sipTrsTimerK,
          ST = sipTrsTimerServerTimeOut;

const Script kScripts[] = {
    // INVITE client
    {"inv-cli idle response passes",
     true,
     sipMethod_INVITE,
     true,
     {{Recv, "200", Idle, true, false}},
     {}},
    {"inv-cli calling",
     true,
     sipMethod_INVITE,
     true,
     {{Send, "INVITE", Calling, true, false}, {Send, "INVITE", Calling, false, false}},
     {A, B, C}},
    {"inv-cli 1xx stops A and B, C runs to the final answer",
     true,
     sipMethod_INVITE,
     true,
     {{Send, "INVITE", Calling, true, false},
      {Recv, "180", Proceeding, true, false},
      {Recv, "183", Proceeding, true, false},
      {Send, "INVITE", Proceeding, false, false}},
     {C}},
    {"inv-cli 2xx leaves B, absorbs the next 2xx",
     true,
     sipMethod_INVITE,
     true,
     {{Send, "INVITE", Calling, true, false},
      {Recv, "200", Terminated, true, false},
      {Recv, "200", Terminated, false, false},
      {Recv, "486", Terminated, true, false},
      {Send, "INVITE", Terminated, false, false}},
     {B}},
    {"inv-cli non-2xx, ACK, resent ACK",
     true,
     sipMethod_INVITE,
     true,
     {{Send, "INVITE", Calling, true, false},
      {Recv, "486", Completed, true, false},
      {Recv, "486", Completed, false, false},
      {Send, "ACK", Completed, true, false},
      {Recv, "486", Completed, false, true},
      {Recv, "180", Completed, true, false},
      {Send, "INVITE", Completed, false, false}},
     {D}},
    {"inv-cli ACK in proceeding",
     true,
     sipMethod_INVITE,
     true,
     {{Send, "INVITE", Calling, true, false},
      {Recv, "180", Proceeding, true, false},
      {Send, "ACK", Completed, true, false}},
     {}},
    {"inv-cli status outside 100 to 699",
     true,
     sipMethod_INVITE,
     true,
     {{Send, "INVITE", Calling, true, false},
      {Recv, "700", Calling, true, false},
      {Recv, "180", Proceeding, true, false},
      {Recv, "700", Proceeding, true, false}},
     {C}},
    {"inv-cli tcp non-2xx in calling keeps B",
     true,
     sipMethod_INVITE,
     false,
     {{Send, "INVITE", Calling, true, false}, {Recv, "486", Completed, true, false}},
     {B}},
    {"inv-cli tcp 180 then 486: no timer",
     true,
     sipMethod_INVITE,
     false,
     {{Send, "INVITE", Calling, true, false},
      {Recv, "180", Proceeding, true, false},
      {Recv, "486", Completed, true, false}},
     {}},
    // INVITE server
    {"inv-ser proceeding, completed, confirmed",
     false,
     sipMethod_INVITE,
     true,
     {{Send, "200", Idle, false, false},
      {Recv, "INVITE", Proceeding, true, false},
      {Recv, "INVITE", Proceeding, false, false},
      {Send, "180", Proceeding, true, false},
      {Recv, "INVITE", Proceeding, false, true},
      {Send, "486", Completed, true, false},
      {Recv, "INVITE", Completed, false, true},
      {Send, "500", Completed, false, false},
      {Recv, "ACK", Confirmed, true, false},
      {Recv, "ACK", Confirmed, false, false}},
     {H, I}},
    {"inv-ser 2xx then ACKs pass",
     false,
     sipMethod_INVITE,
     true,
     {{Recv, "INVITE", Proceeding, true, false},
      {Send, "200", Terminated, true, false},
      {Recv, "INVITE", Terminated, false, false},
      {Send, "200", Terminated, false, false},
      {Recv, "ACK", Terminated, true, false},
      {Recv, "ACK", Terminated, true, false}},
     {}},
    {"inv-ser tcp",
     false,
     sipMethod_INVITE,
     false,
     {{Recv, "INVITE", Proceeding, true, false},
      {Send, "486", Completed, true, false},
      {Recv, "ACK", Confirmed, true, false}},
     {H}},
    // non-INVITE client
    {"nict udp",
     true,
     sipMethod_OPTIONS,
     true,
     {{Recv, "200", Idle, false, false},
      {Send, "OPTIONS", Trying, true, false},
      {Send, "OPTIONS", Trying, true, false},
      {Recv, "100", Proceeding, true, false},
      {Recv, "200", Completed, true, false},
      {Recv, "200", Completed, false, false},
      {Recv, "180", Completed, true, false},
      {Send, "OPTIONS", Completed, false, false}},
     {F, K}},
    {"nict tcp",
     true,
     sipMethod_OPTIONS,
     false,
     {{Send, "OPTIONS", Trying, true, false}, {Recv, "404", Completed, true, false}},
     {F}},
    {"nict cancel", true, sipMethod_CANCEL, true, {{Send, "CANCEL", Trying, true, false}}, {E, F}},
    // non-INVITE server
    {"nist udp",
     false,
     sipMethod_MESSAGE,
     true,
     {{Send, "200", Idle, false, false},
      {Recv, "MESSAGE", Trying, true, false},
      {Recv, "MESSAGE", Trying, false, false},
      {Send, "100", Proceeding, true, false},
      {Recv, "MESSAGE", Proceeding, false, true},
      {Send, "200", Completed, true, false},
      {Recv, "MESSAGE", Completed, false, true},
      {Send, "200", Completed, false, false},
      {Send, "180", Completed, false, false}},
     {J}},
    {"nist tcp",
     false,
     sipMethod_MESSAGE,
     false,
     {{Recv, "MESSAGE", Trying, true, false}, {Send, "200", Completed, true, false}},
     {}},
    {"nist cancel received",
     false,
     sipMethod_CANCEL,
     true,
     {{Recv, "CANCEL", Trying, true, false}},
     {ST}},
};

TEST(SipTrsMachineTest, ScriptsOverUdpAndTcp) {
  for (const Script &sc : kScripts) {
    SCOPED_TRACE(sc.mName);
    // Each script gets a fresh stack, so relayed texts and traces start anew. No step moves the
    // fake clock, so the timers found at the end are just those the messages started and did not
    // stop.
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    SipTrs *trs = env.make(sc.mClient, sc.mMethod, sc.mUdp ? TrsEnv::udp() : TrsEnv::tcp());
    ASSERT_NE(trs, nullptr);
    for (size_t i = 0; i < sc.mSteps.size(); i++) {
      const Step &st = sc.mSteps[i];
      SCOPED_TRACE(i);
      size_t relayed = env.mStack.mRelayed.size();
      Boolean pass = uFalse, retrans = uFalse;
      ASSERT_EQ(env.drive(trs, st.mDir == Recv, text(sc, st), &pass, &retrans), sipRtn_OK);
      EXPECT_EQ(trs->mTrsState, st.mState) << STR_SipTrsState(trs->mTrsState);
      EXPECT_EQ(pass == uTrue, st.mPass);
      EXPECT_EQ(retrans == uTrue, st.mRetrans);
      // A resend leaves from within mCtrlMsg, so it shows against the count taken before the step.
      // A send that merely passes relays nothing: sending it is left to the caller.
      EXPECT_EQ(env.mStack.mRelayed.size(), relayed + (st.mRetrans ? 1 : 0));
      if (st.mRetrans) {
        // The kept text is still the one that was resent, since drive() replaces it only on a
        // passing send and the steps with a resend are all receives. In the script with the resent
        // ACK, the 486 that follows the ACK brings back that ACK, not the INVITE.
        EXPECT_EQ(env.mStack.mRelayed.back().mText, std::string(trs->mEncBuffer, trs->mEncMsgLen));
      }
    }
    std::set<int> running;
    // Index 0 is left out; in the other entries a timer id of 0 means not running.
    for (int t = 1; t < sipTrsTimerMax; t++)
      if (trs->mTmrId[t] != 0) running.insert(t);
    EXPECT_EQ(running, sc.mTimers);
    // Resends answering a message are left to the receive path to trace.
    for (const auto &tr : env.mStack.mTraces) EXPECT_FALSE(tr.mIsSend) << tr.mText;
  }
}

TEST(SipTrsMachineTest, DispatchPicksTheMachineBySideAndMethod) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  Boolean pass = uFalse;
  // A received ACK goes to the INVITE server machine: an idle one takes it as its request.
  SipTrs *srv = env.make(false, sipMethod_INVITE);
  ASSERT_EQ(env.drive(srv, true, siptest::request("ACK"), &pass, nullptr), sipRtn_OK);
  // The state tells the machines apart: a non-INVITE server would be in Trying after its first
  // request.
  EXPECT_EQ(srv->mTrsState, sipTrsStateProceeding);
  EXPECT_NE(srv->mTmrId[sipTrsTimerServerTimeOut], 0u);
  // A sent ACK goes to the INVITE client machine.
  SipTrs *cli = env.make(true, sipMethod_INVITE);
  ASSERT_EQ(env.drive(cli, false, siptest::request("ACK"), &pass, nullptr), sipRtn_OK);
  // Calling with timer A marks the INVITE client; a non-INVITE client goes to Trying and runs E
  // over UDP.
  EXPECT_EQ(cli->mTrsState, sipTrsStateCalling);
  EXPECT_NE(cli->mTmrId[sipTrsTimerA], 0u);
  // A received CANCEL goes to a non-INVITE server machine.
  SipTrs *can = env.make(false, sipMethod_CANCEL);
  ASSERT_EQ(env.drive(can, true, siptest::request("CANCEL"), &pass, nullptr), sipRtn_OK);
  // An INVITE server would have gone straight to Proceeding.
  EXPECT_EQ(can->mTrsState, sipTrsStateTrying);
  // The outputs may be left out; message id 0 changes nothing.
  SipTrs *t = env.make(true, sipMethod_OPTIONS);
  // The refusal comes before the transaction is touched: it stays Idle and is not marked used, so
  // the send below still starts it.
  EXPECT_EQ(t->mCtrlMsg(0, uFalse, &pass, nullptr), sipRtn_BadArg);
  EXPECT_EQ(t->mTrsState, sipTrsStateIdle);
  EXPECT_EQ(t->mIsUsed, uFalse);
  // drive() reads *pass after a send and so cannot be given a null one; here the message is
  // decoded and deleted by hand.
  SipMsgId id = env.decode(siptest::request("OPTIONS"));
  EXPECT_EQ(t->mCtrlMsg(id, uFalse, nullptr, nullptr), sipRtn_OK);
  EXPECT_EQ(t->mTrsState, sipTrsStateTrying);
  EXPECT_EQ(t->mIsUsed, uTrue);
  sipMsgDelete(id);
}

}  // namespace
