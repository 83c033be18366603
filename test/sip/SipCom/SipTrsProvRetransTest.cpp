// Resending of a reliable provisional response on the fake clock: the resend times to the tick,
// the end of the period reaching the transaction's owner, stopping, restarting, deletion while
// it runs or inside the upcall, and the refusals of the two operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipTrsFixture.h"
#include "sip/SipCom/SipUtil.h"

namespace {

using siptest::TrsEnv;
using V = std::vector<long>;

const std::string k183 = siptest::response(183, "INVITE");

// An INVITE server transaction that received its request and sent a 183.
SipTrs *sent183(TrsEnv &env) {
  SipTrs *trs = env.make(false, sipMethod_INVITE, TrsEnv::udp());
  Boolean pass = uFalse;
  EXPECT_EQ(env.drive(trs, true, siptest::request("INVITE"), &pass, nullptr), sipRtn_OK);
  EXPECT_EQ(env.drive(trs, false, k183, &pass, nullptr), sipRtn_OK);
  EXPECT_TRUE(pass);
  EXPECT_EQ(trs->mTrsState, sipTrsStateProceeding);
  return trs;
}

TEST(SipTrsProvRetransTest, ResendsAtDoublingIntervalsUntilThePeriodEnds) {
  struct Case {
    const char *mName;
    uint32_t mT1;      // 0: the default
    uint32_t mPeriod;  // 0: the default
    V mAt;
    long mEndAt;
  } cases[] = {
      {"defaults: six resends, 32 s", 0, 0, {500, 1500, 3500, 7500, 15500, 31500}, 32000},
      {"T1 1 s, period 10 s", 1000, 10000, {1000, 3000, 7000}, 10000},
      {"a period shorter than T1 ends before any resend", 0, 300, {}, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    SipEntity *e = env.mStack.entity();
    if (c.mT1 != 0) {
      ASSERT_EQ(sipTrsSetTimeVal(e, sipTrsTimerT1, c.mT1), sipRtn_OK);
    }
    if (c.mPeriod != 0) {
      ASSERT_EQ(sipTrsSetTimeVal(e, sipTrsTimerProvRetrans, c.mPeriod), sipRtn_OK);
    }
    SipTrs *trs = sent183(env);
    uint32_t id = trs->mTrsIdx;
    size_t traced = env.mStack.mTraces.size();
    ASSERT_EQ(sipTrsSetProvRetrans(e, id), sipRtn_OK);
    env.startClock();
    EXPECT_EQ(env.runFor(c.mEndAt - 100), c.mAt);
    EXPECT_TRUE(env.mStack.mEvents.empty());
    env.runFor(100);
    ASSERT_EQ(env.mStack.mEvents.size(), 1u);
    const siptest::Event &ev = env.mStack.mEvents[0];
    EXPECT_EQ(ev.mEvent, sipTrsEventProvRetransTimeOut);
    EXPECT_EQ(ev.mTrsId, id);
    EXPECT_EQ(ev.mUser, sipUserType_App);
    EXPECT_EQ(ev.mState, sipTrsStateProceeding);
    EXPECT_EQ(ev.mTpInfo.mRemoteAddr.mPort, TrsEnv::udp().mRemoteAddr.mPort);
    EXPECT_EQ(trs->mProvRetransTmrId, 0u);
    EXPECT_NE(trs->mProvRetransTmOutTmrId, 0u) << "the expired period timer keeps its id";
    EXPECT_EQ(env.runFor(70000), V{}) << "nothing after the period";
    EXPECT_EQ(env.mStack.mEvents.size(), 1u);
    // Every resend is the 183 again, traced as a retransmission.
    ASSERT_EQ(env.mStack.mTraces.size() - traced, c.mAt.size());
    for (size_t i = traced; i < env.mStack.mTraces.size(); i++) {
      EXPECT_TRUE(env.mStack.mTraces[i].mIsSend && env.mStack.mTraces[i].mIsRetrans);
      EXPECT_EQ(env.mStack.mTraces[i].mText, k183);
    }
    // After the period, stopping succeeds (the ids name ended timers) and clears both.
    EXPECT_EQ(sipTrsResetProvRetrans(e, id), sipRtn_OK);
    EXPECT_EQ(trs->mProvRetransTmOutTmrId, 0u);
    EXPECT_EQ(sipTrsResetProvRetrans(e, id), sipRtn_BadState);
    EXPECT_TRUE(env.alive(id)) << "the owner decides what happens to the transaction";
  }
}

TEST(SipTrsProvRetransTest, TheEndReachesTheDialogLayerThatOwnsTheTransaction) {
  siptest::StackOptions opt;
  opt.mPlugIn = true;
  TrsEnv env(opt);
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sent183(env);
  trs->mUserType = sipUserType_Dialog;
  ASSERT_EQ(sipTrsSetProvRetrans(env.mStack.entity(), trs->mTrsIdx), sipRtn_OK);
  env.startClock();
  env.runFor(32000);
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mUser, sipUserType_Dialog);
  EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventProvRetransTimeOut);
}

TEST(SipTrsProvRetransTest, StoppingEndsResendsAndTheReport) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipTrs *trs = sent183(env);
  uint32_t id = trs->mTrsIdx;
  EXPECT_EQ(sipTrsResetProvRetrans(e, id), sipRtn_BadState) << "nothing running yet";
  ASSERT_EQ(sipTrsSetProvRetrans(e, id), sipRtn_OK);
  env.startClock();
  EXPECT_EQ(env.runFor(2000), (V{500, 1500}));
  ASSERT_EQ(sipTrsResetProvRetrans(e, id), sipRtn_OK);  // the PRACK came
  EXPECT_EQ(trs->mProvRetransTmrId, 0u);
  EXPECT_EQ(trs->mProvRetransTmOutTmrId, 0u);
  EXPECT_EQ(env.runFor(60000), V{});
  EXPECT_TRUE(env.mStack.mEvents.empty());
  EXPECT_EQ(sipTrsResetProvRetrans(e, id), sipRtn_BadState);
}

TEST(SipTrsProvRetransTest, StartingAgainReplacesTheRunningTimers) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipTrs *trs = sent183(env);
  ASSERT_EQ(sipTrsSetProvRetrans(e, trs->mTrsIdx), sipRtn_OK);
  env.startClock();
  EXPECT_EQ(env.runFor(1000), V{500});
  // A new reliable 1xx restarts the schedule; the first pair must not fire on top of it.
  ASSERT_EQ(sipTrsSetProvRetrans(e, trs->mTrsIdx), sipRtn_OK);
  env.startClock();
  EXPECT_EQ(env.runFor(31900), (V{500, 1500, 3500, 7500, 15500, 31500}));
  EXPECT_TRUE(env.mStack.mEvents.empty()) << "the first period would have ended at 31 s";
  env.runFor(100);
  EXPECT_EQ(env.mStack.mEvents.size(), 1u);
  env.runFor(40000);
  EXPECT_EQ(env.mStack.mEvents.size(), 1u);
}

TEST(SipTrsProvRetransTest, DeletionStopsBothTimers) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipTrs *trs = sent183(env);
  uint32_t id = trs->mTrsIdx;
  ASSERT_EQ(sipTrsSetProvRetrans(e, id), sipRtn_OK);
  env.startClock();
  env.runFor(1000);
  ASSERT_EQ(sipTermTrs(e, id, uTrue), sipRtn_OK);
  size_t relayed = env.mStack.mRelayed.size();
  env.runFor(60000);
  EXPECT_EQ(env.mStack.mRelayed.size(), relayed);
  EXPECT_TRUE(env.mStack.mEvents.empty());
  EXPECT_EQ(sipTrsSetProvRetrans(e, id), sipRtn_NotExist);
  EXPECT_EQ(sipTrsResetProvRetrans(e, id), sipRtn_NotExist);
}

TEST(SipTrsProvRetransTest, TheOwnerMayDeleteTheTransactionInTheUpcall) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipTrs *trs = sent183(env);
  uint32_t id = trs->mTrsIdx;
  env.mStack.mOnEvent = [&](const siptest::Event &ev) {
    EXPECT_EQ(sipTermTrs(e, ev.mTrsId, uTrue), sipRtn_OK);
  };
  ASSERT_EQ(sipTrsSetProvRetrans(e, id), sipRtn_OK);
  env.startClock();
  env.runFor(33000);
  EXPECT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_FALSE(env.alive(id));
  env.runFor(40000);
  EXPECT_EQ(env.mStack.mEvents.size(), 1u);
}

TEST(SipTrsProvRetransTest, Refusals) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipTrs *trs = sent183(env);
  EXPECT_EQ(sipTrsSetProvRetrans(nullptr, trs->mTrsIdx), sipRtn_BadArg);
  EXPECT_EQ(sipTrsSetProvRetrans(e, 0), sipRtn_BadArg);
  EXPECT_EQ(sipTrsResetProvRetrans(nullptr, trs->mTrsIdx), sipRtn_BadArg);
  EXPECT_EQ(sipTrsResetProvRetrans(e, 0), sipRtn_BadArg);
  EXPECT_EQ(sipTrsSetProvRetrans(e, trs->mTrsIdx + 1), sipRtn_NotExist);
  EXPECT_EQ(sipTrsResetProvRetrans(e, trs->mTrsIdx + 1), sipRtn_NotExist);
  // A T1 of 0 cannot be armed: nothing is left running.
  ASSERT_EQ(sipTrsSetTimeVal(e, sipTrsTimerT1, 0), sipRtn_OK);
  EXPECT_EQ(sipTrsSetProvRetrans(e, trs->mTrsIdx), sipRtn_InternalErr);
  EXPECT_EQ(trs->mProvRetransTmrId, 0u);
  EXPECT_EQ(trs->mProvRetransTmOutTmrId, 0u);
}

}  // namespace
