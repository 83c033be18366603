// The call state machine's dispatcher: both state tables row by row, the order of what the
// application hears, a call whose slot the application frees from its callback, a record with
// a state outside the tables, long texts, the completion timer held by a REFER subscription, and
// the timer and transaction events of an established call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCallFlowEnv.h"
#include "base/Bk/BkClock.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallHandler.h"
#include "support/LogCapture.h"

namespace {

using namespace sipcallbsm;
using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;
using sipcalltest::gOnHeard;
using Names = std::vector<std::string>;

// One wanted row. Rows are compared by position, so a state's list has to follow the table's own
// order and close with the kDefaultRow entry.
struct Expect {
  uint32_t mEvt;
  Handler mHandler;
};
using StateRows = std::vector<Expect>;

// Compares a table of kRows fixed rows per state with the wanted lists. The position of a list in
// want is the numeric value of its state, so a list added or moved out of the enum's order is
// checked against the wrong state.
void checkTable(const Row (*tbl)[kRows], const std::vector<StateRows> &want, const char *name) {
  ASSERT_EQ(want.size(), static_cast<size_t>(sipCallState_Max));
  for (int s = 0; s < sipCallState_Max; ++s) {
    // The assertions below are shared by all states, so the trace is what tells which table and
    // which state a failure belongs to.
    SCOPED_TRACE(std::string(name) + " " + STR_SipCallState(static_cast<SipCallState>(s)));
    const StateRows &w = want[s];
    // The loop stops at kRows, so without this check the surplus rows of a longer list would go
    // uncompared.
    ASSERT_LE(w.size(), kRows);
    for (size_t i = 0; i < kRows; ++i) {
      if (i < w.size()) {
        EXPECT_EQ(tbl[s][i].mEvtId, w[i].mEvt) << i;
        EXPECT_EQ(tbl[s][i].mHandler, w[i].mHandler) << i;
      } else {
        // Past the wanted list the table has to hold zeros: a stray row behind the default one is
        // reported here instead of going unnoticed.
        EXPECT_EQ(tbl[s][i].mEvtId, 0u) << i;
        EXPECT_EQ(tbl[s][i].mHandler, nullptr) << i;
      }
    }
    // Calling back() on an empty vector is undefined, so emptiness is ruled out first.
    ASSERT_FALSE(w.empty());
    // Together with the comparison above, this makes the default row the last filled row of every
    // state, with the specific events ahead of it.
    EXPECT_EQ(w.back().mEvt, kDefaultRow);
  }
}

// Any change to a row, its handler or its place in g_OrigCallBsmStateTbl or g_TermCallBsmStateTbl
// has to be repeated here.
TEST(SipCallBsmTables, BothTablesRowByRow) {
  const uint32_t D = kDefaultRow;
  // Ten lists, one per state, from Null to Terminated. procEvtNull_O is the default of the first
  // three. The fourth list has the rows of the third plus one for the server transaction's
  // time-out, and falls back to procEvtEarly_O instead.
  const std::vector<StateRows> orig = {
      {{sipCallCmdEvt_Initiate, procInitiateCall}, {D, procEvtNull_O}},
      {{sipEvt_Trying, procCallTrying},
       {sipEvt_Ringing, procCallRinging},
       {sipEvt_Ok, procCallAnswered},
       {sipEvt_Release, procCallRejected},
       {sipCallCmdEvt_Cancel, procCancelCall},
       {sipCallTimerEvt_Respond_await_expired, procCallTimerEvt},
       {sipEvt_TrsTimeOut, procTrsTimeout},
       {D, procEvtNull_O}},
      {{sipEvt_Ringing, procCallRinging},
       {sipEvt_Ok, procCallAnswered},
       {sipEvt_Release, procCallRejected},
       {sipCallCmdEvt_Cancel, procCancelCall},
       {sipCallTimerEvt_Answer_await_expired, procCallTimerEvt},
       {sipEvt_TrsTimeOut, procTrsTimeout},
       {D, procEvtNull_O}},
      {{sipEvt_Ringing, procCallRinging},
       {sipEvt_Ok, procCallAnswered},
       {sipEvt_Release, procCallRejected},
       {sipCallCmdEvt_Cancel, procCancelCall},
       {sipCallTimerEvt_Answer_await_expired, procCallTimerEvt},
       {sipEvt_TrsTimeOut, procTrsTimeout},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtEarly_O}},
      {{sipEvt_BYE, procCallReleased},
       {sipCallCmdEvt_Release, procReleaseCall},
       {sipEvt_TrsTimeOut, procTrsTimeout},
       {sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt},
       {sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtConfirmed}},
      {{sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt}, {D, procEvtRejected_O}},
      {{sipEvt_Release, procCallCancelRejected},
       {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
       {D, procEvtCanceled_O}},
      {{D, procEvtChallenging_O}},
      {{sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt}, {D, procEvtReleased}},
      {{D, procEvtTerminated}},
  };
  // The second and third lists differ only in the CANCEL row. The fifth is the originating one
  // plus sipEvt_TrsNoAck, and the last two equal their originating counterparts. In the seventh,
  // Reject and Answer go to procRejectCancelCall and procAnswerCancelCall, not to the handlers
  // used before a CANCEL.
  const std::vector<StateRows> term = {
      {{sipEvt_INVITE, procCallInitiated},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtNull_T}},
      {{sipCallCmdEvt_Accept, procAcceptCall},
       {sipCallCmdEvt_Answer, procAnswerCall},
       {sipCallCmdEvt_Reject, procRejectCall},
       {sipCallCmdEvt_ReqAuth, procChallengeCall},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtNull_T}},
      {{sipCallCmdEvt_Accept, procAcceptCall},
       {sipCallCmdEvt_Answer, procAnswerCall},
       {sipCallCmdEvt_Reject, procRejectCall},
       {sipCallCmdEvt_ReqAuth, procChallengeCall},
       {sipEvt_CANCEL, procCallCanceled},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtNull_T}},
      {{sipCallCmdEvt_Accept, procAcceptCall},
       {sipCallCmdEvt_Answer, procAnswerCall},
       {sipCallCmdEvt_Reject, procRejectCall},
       {sipEvt_CANCEL, procCallCanceled},
       {sipEvt_TrsTimeOut, procTrsTimeout},
       {sipEvt_TrsProvRetransTimeOut, procNoPrack},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtEarly_T}},
      {{sipEvt_BYE, procCallReleased},
       {sipCallCmdEvt_Release, procReleaseCall},
       {sipEvt_TrsNoAck, procNo2xxACK},
       {sipEvt_TrsTimeOut, procTrsTimeout},
       {sipCallTimerEvt_Sess_refresh_await_expired, procCallTimerEvt},
       {sipCallTimerEvt_Sess_expiration_await_expired, procCallTimerEvt},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtConfirmed}},
      {{sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt}, {D, procEvtRejected_T}},
      {{sipCallCmdEvt_Reject, procRejectCancelCall},
       {sipCallCmdEvt_Answer, procAnswerCancelCall},
       {sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtCanceled_T}},
      {{sipEvt_INVITE, procAuthenCall},
       {sipCallCmdEvt_Accept, procAcceptCall},
       {sipCallCmdEvt_Answer, procAnswerCall},
       {sipCallCmdEvt_Reject, procRejectCall},
       {sipCallCmdEvt_ReqAuth, procChallengeCall},
       {sipCallTimerEvt_Call_auth_await_expired, procCallTimerEvt},
       {sipEvt_TrsServerTimeOut, procServerTrsTimeout},
       {D, procEvtChallenging_T}},
      {{sipCallTimerEvt_Call_complete_await_expired, procCallTimerEvt}, {D, procEvtReleased}},
      {{D, procEvtTerminated}},
  };
  // A fatal assertion leaves checkTable only, not the test, so the terminating table is still
  // checked when the originating one fails.
  checkTable(g_OrigCallBsmStateTbl, orig, "orig");
  checkTable(g_TermCallBsmStateTbl, term, "term");
}

class SipCallBsmTest : public CallFlowEnv {
 protected:
  // An answered and acknowledged terminating call.
  SipCallId confirmed(const std::string &cid = kCallId) {
    // The counter outlives the single test, so every call made here has its own branches, such as
    // z9hG4bKbsm1 and z9hG4bKbsmack1. SIP matches requests to transactions by branch, and a
    // repeated one could pass for a retransmission.
    static int n = 0;
    const std::string b = std::to_string(++n);
    const SipCallId id = incoming(cid, {}, "z9hG4bKbsm" + b);
    // EXPECT is needed here: gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
    EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKbsmack" + b, cid), sipRtn_OK);
    return id;
  }
  // Whole seconds of the bkClock time, the unit in which expireTimeOfReferEvt is set below. The
  // microseconds are dropped, so the result can lie up to a second behind the clock.
  static int64_t nowSec() {
    timeval tv = {0, 0};
    bkClockGetTimeOfDay(&tv);
    return tv.tv_sec;
  }
};

// An application may end its call from inside the callback, so the dispatcher can't go on using
// the record once the callback returns: the slot may already belong to another call.
TEST_F(SipCallBsmTest, ASlotFreedByTheApplicationIsLeftAlone) {
  std::string inv;
  const SipCallId id = initiate(&inv, "bsm-freed");
  SipCallCtx *c = find(id);
  // On hearing the rejection the application drops the call, and the slot goes to another.
  const SipCallId other = id ^ (1ull << 40);
  // Plays the application. After sipCallTerm the record is written through the old pointer, which
  // makes the slot look taken by a call in Early without going through the allocation.
  gOnHeard = [&](const sipcalltest::Heard &h) {
    if (h.mEvt.evtId != sipCallEvtId_Rejected) return;
    EXPECT_EQ(sipCallTerm(id), sipRtn_OK);
    c->callId = other;
    c->callState = sipCallState_Early;
  };
  // A 486 gives sipEvt_Release, which the originating table hands to procCallRejected. The
  // callback above then runs while this push is still in progress.
  ASSERT_EQ(push(farResponse(inv, 486, kBobTag)), sipRtn_OK);
  // The rejection is the last event under the old id; a Terminated after it would show that the
  // dispatcher had carried on with the freed slot.
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Rejected"}));
  // The new owner's id and state have to survive. A state written after the callback would replace
  // Early here.
  EXPECT_EQ(c->callId, other);
  EXPECT_EQ(c->callState, sipCallState_Early);
  // Takes back the pretended reuse, since no call was ever created under that id.
  c->callId = 0;
}

TEST_F(SipCallBsmTest, TerminatedIsHeardOnceAndCommandsFromItsCallbackAreRefused) {
  const SipCallId id = confirmed();
  // Both variables start with values the expectations below reject, so the test also fails if the
  // callback never runs.
  SipRtn inside = sipRtn_OK;
  SipCallState seen = sipCallState_Max;
  // Made while the call is still established, because the callback that uses it runs when the
  // state is already Terminated.
  const SipMsgId bye = prepReq(id, sipMethod_BYE);
  mIds.push_back(bye);
  gOnHeard = [&](const sipcalltest::Heard &h) {
    if (h.mEvt.evtId != sipCallEvtId_Terminated) return;
    // The state has to be read inside the callback; afterwards the record is gone and there is
    // nothing left to ask.
    seen = state(id);
    // The refusal shows that the state changes before the application is told. If it were told
    // first, the call would still be in its former state here.
    inside = sipCallRelease(id, bye);
  };
  ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKbsmbye"), sipRtn_OK);
  // The far side's BYE alone gives Released. It is the 200 sent for it that ends the call, as no
  // wait flag is set.
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_BYE, 200)), sipRtn_OK);
  EXPECT_EQ(seen, sipCallState_Terminated);
  EXPECT_EQ(inside, sipRtn_BadState);
  EXPECT_EQ(heard(id), (Names{"sipCallEvtId_Initiated", "sipCallEvtId_Ack", "sipCallEvtId_Released",
                              "sipCallEvtId_Terminated"}));
  SipCallRelCause cause;
  SipCallRelLoc loc;
  // With the record removed the cause can't be read any more, so an application has to fetch it
  // before the call is terminated.
  EXPECT_EQ(sipCallGetRelCause(id, &cause, &loc), sipRtn_NotExist);
}

// The event is built by hand and given straight to sipCallBSM, because the state and the length it
// needs do not come about through ordinary messages.
TEST_F(SipCallBsmTest, AStateOutsideTheTablesIsDroppedAndLongTextsAreCut) {
  const SipCallId id = confirmed();
  SipCallCtx *c = find(id);
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipEvt_INFO;
  evt.method = sipMethod_INFO;
  evt.msgId = decoded(farRequest(sipMethod_INFO, 5, "z9hG4bKinfo"));
  evt.dlgId = c->dlgInfo.dlgList[0].mDlgId;
  // 70000 is above 65535, the most a 16-bit length holds. A plain narrowing would give 70000 -
  // 65536 = 4464, so the length expected at the end tells cutting from wrapping.
  std::string big(70000, 'x');
  evt.pEncMsg = &big[0];
  evt.encMsgLen = static_cast<uint32_t>(big.size());
  // The tables have ten states, 0 to 9. Used as an index, 12 would read beyond them, so the
  // dispatcher has to check the state before the lookup.
  c->callState = static_cast<SipCallState>(12);
  const size_t before = gHeard.size();
  {
    qtest::LogCapture cap;
    sipCallBSM(&evt, c);
    EXPECT_TRUE(cap.has("invalid call state(12)"));
  }
  EXPECT_EQ(gHeard.size(), before);
  // The same event in a valid state. INFO has no row in Confirmed, so the default handler
  // procEvtConfirmed takes it and the application hears a SubReq.
  c->callState = sipCallState_Confirmed;
  sipCallBSM(&evt, c);
  ASSERT_EQ(gHeard.size(), before + 1);
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_SubReq);
  EXPECT_EQ(gHeard.back().mLen, 65535);
}

TEST_F(SipCallBsmTest, TimerAndTransactionEventsOfAnEstablishedCall) {
  const SipCallId id = confirmed();
  SipCallCtx *c = find(id);
  const SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
  // Marks the request with CSeq 7 as the session refresh. Its time-out is then heard as an expired
  // session, while that of the INFO with CSeq 8 is a plain request time-out, although both come in
  // through the sipEvt_TrsTimeOut row.
  c->cseqOfSessRefreshReq = 7;
  sipCallHandleTrsEvt(nullptr, d, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_UPDATE, 7},
                      sipCallUsageOf(id));
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_SessExpired);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.sessExpired.reason, sipCallSessExpiredRsn_Trs_timeout);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.sessExpired.method, sipMethod_UPDATE);
  sipCallHandleTrsEvt(nullptr, d, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_INFO, 8},
                      sipCallUsageOf(id));
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_ReqTimeout);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.reqTimeout.method, sipMethod_INFO);
  sipCallHandleTrsEvt(nullptr, d, SipDlgTrsEvent{sipTrsEventServerTimeOut, sipMethod_INFO, 9},
                      sipCallUsageOf(id));
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_ServerTrsTimeout);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.srvTrsTimeout.method, sipMethod_INFO);
  // The refresh timer runs for 1 s and the expiration timer for 2 s. The steps of 1100 ms and 1000
  // ms stop at 1.1 s and 2.1 s, so each step passes exactly one expiry and back() shows the event
  // of that timer.
  ASSERT_EQ(sipCallSetTimer(c, sipCallTimerId_Sess_refresh_await, 1), uTrue);
  ASSERT_EQ(sipCallSetTimer(c, sipCallTimerId_Sess_expiration_await, 2), uTrue);
  mStack->advanceMs(1100);
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_UpdateSess);
  mStack->advanceMs(1000);
  EXPECT_EQ(gHeard.back().mEvt.evtId, sipCallEvtId_SessExpired);
  EXPECT_EQ(gHeard.back().mEvt.evtInfo.sessExpired.reason, sipCallSessExpiredRsn_No_refresh);
  // Neither time-outs nor an expired session have moved the call: they are reported, and ending
  // the call is left to the application.
  EXPECT_EQ(state(id), sipCallState_Confirmed);
  // A 100 to a re-INVITE is not heard.
  const size_t from = mStack->mRelayed.size();
  const size_t n = gHeard.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_INVITE)), sipRtn_OK);
  const std::string reinv = sent(from, "INVITE ");
  ASSERT_FALSE(reinv.empty());
  // Confirmed has no row for sipEvt_Trying, so a 100 that reaches the machine falls to
  // procEvtConfirmed, which must keep it from the application. The tag is Alice's because she is
  // the far side of an incoming call.
  ASSERT_EQ(push(farResponse(reinv, 100, kAliceTag)), sipRtn_OK);
  EXPECT_EQ(gHeard.size(), n);
}

// The first call shows the ending without a hold, the second the same steps with one. The
// completion timer first runs 10 s and is then restarted until 3 s past the subscription's expiry,
// so with an expiry at 20 s the call ends at 23 s.
TEST_F(SipCallBsmTest, AReferSubscriptionHoldsTheReleasedCallUntilItsExpiryPlus3) {
  const SipCallId id = confirmed();
  SipCallCtx *c = find(id);
  ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKreferbye"), sipRtn_OK);
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_BYE, 200)), sipRtn_OK);
  // Ended at once unless a wait flag holds it: here the final NOTIFY of a REFER is awaited.
  ASSERT_EQ(find(id), nullptr);

  const SipCallId id2 = confirmed("refer-2");
  c = find(id2);
  // Set directly in place of a real REFER exchange; the flag and the expiry time are what the
  // completion timer's handling depends on here.
  sipCallSetFlag(c, sipCallFlag::waitTermNOTIFY);
  const int64_t expiry = nowSec() + 20;
  c->expireTimeOfReferEvt = expiry;
  ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKreferbye2", "refer-2"), sipRtn_OK);
  ASSERT_EQ(cmd(sipCallSubRsp, id2, prepRsp(id2, sipMethod_BYE, 200)), sipRtn_OK);
  // The same 200 that ended the first call at once leaves this one in place, so c may still be
  // used below.
  EXPECT_NE(find(id2), nullptr);
  mStack->advanceMs(10100);  // the first expiry restarts it for 20 - 10 + 3 s
  EXPECT_NE(find(id2), nullptr);
  // Kept, for an ACK wait that replaces the timer to find again.
  EXPECT_EQ(c->expireTimeOfReferEvt, expiry);
  // Now at 10.1 + 12.8 = 22.9 s, just short of the end at 10 + 13 = 23 s.
  mStack->advanceMs(12800);
  EXPECT_NE(find(id2), nullptr);
  // At 23.2 s the restarted timer has run out. Together the two steps pin the end to a window of
  // 0.3 s.
  mStack->advanceMs(300);
  EXPECT_EQ(find(id2), nullptr);
  EXPECT_EQ(heard(id2).back(), "sipCallEvtId_Terminated");
}

}  // namespace

namespace {

using sipcalltest::CallFlowEnv;

class SipCallRelSignalTest : public CallFlowEnv {};

// sipCallSendRelSignal takes only the call's id and chooses the message itself from the state and
// the side of the call, so each of the three parts brings a call into another situation first.
TEST_F(SipCallRelSignalTest, TheReleaseProtocolSendsWhatTheStateAllows) {
  // Established: BYE.
  const SipCallId a = incoming("rel-a", {}, "z9hG4bKrela");
  ASSERT_EQ(cmd(sipCallAnswer, a, prepRsp(a, sipMethod_INVITE, 200)), sipRtn_OK);
  // Remembers how much has been relayed so far, so that sent() looks only at what the release
  // itself produces.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipCallSendRelSignal(a), sipRtn_OK);
  EXPECT_FALSE(sent(from, "BYE ").empty());
  // The call waits in Released for the answer to its BYE. That is why the record still exists and
  // its cause can be read below.
  EXPECT_EQ(state(a), sipCallState_Released);
  SipCallRelCause cause;
  SipCallRelLoc loc;
  ASSERT_EQ(sipCallGetRelCause(a, &cause, &loc), sipRtn_OK);
  EXPECT_EQ(cause, sipCallRelCause_Bye);
  EXPECT_EQ(loc, sipCallRelLoc_Local);
  // Early on the terminating leg: 500 to the INVITE.
  const SipCallId b = incoming("rel-b", {}, "z9hG4bKrelb");
  ASSERT_EQ(cmd(sipCallAccept, b, prepRsp(b, sipMethod_INVITE, 180)), sipRtn_OK);
  from = mStack->mRelayed.size();
  ASSERT_EQ(sipCallSendRelSignal(b), sipRtn_OK);
  EXPECT_FALSE(sent(from, "SIP/2.0 500").empty());
  EXPECT_EQ(state(b), sipCallState_Rejected);
  // Early on the originating leg: CANCEL.
  std::string inv;
  const SipCallId c = initiate(&inv, "rel-c");
  // In SIP a CANCEL may go out only after a provisional response to the INVITE, so the 180 has to
  // come first.
  ASSERT_EQ(push(farResponse(inv, 180, kBobTag)), sipRtn_OK);
  from = mStack->mRelayed.size();
  ASSERT_EQ(sipCallSendRelSignal(c), sipRtn_OK);
  EXPECT_FALSE(sent(from, "CANCEL ").empty());
  // Canceled is entered on sending; no answer to the CANCEL or to the INVITE has been pushed yet.
  EXPECT_EQ(state(c), sipCallState_Canceled);
}

}  // namespace
