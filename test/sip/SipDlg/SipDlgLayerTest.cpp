// The dialog layer through the relay-mode stack: dialogs made and found by received messages,
// messages sent on their transactions, forks, CANCEL, transaction events and refusals.
#include "SipDlgLayerEnv.h"
#include "base/Bk/BkTTm.h"

namespace {

using sipdlgtest::Headers;
using sipdlgtest::LayerEnv;
using sipdlgtest::UsageCall;

// Plays both ends of a call through the dialog layer and checks the recorded callbacks, the
// relayed texts and the dialog's transaction records against each other. A test starts either with
// bob(), where a received INVITE makes the dialog and Created binds the usage, or with alice(),
// where an existing dialog sends the INVITE and the far end answers the relayed text. Since the
// recordings only grow, a test notes the size of mRelayed or clears mCalls before a step so that
// its counts cover that step alone. SipDlg100relTest adds a stepped clock that dates reliable
// provisional responses, their repeats and their limit.
class SipDlgLayerTest : public LayerEnv {
 protected:
  // Bob's dialog made by a pushed INVITE.
  SipDlgId bob(const Headers &extra = {}) {
    size_t before = mCalls.size();
    EXPECT_EQ(pushInvite("z9hG4bKinv1", kCallId, kAliceTag, extra), sipRtn_OK);
    // The first callback after the push names the new dialog. If the push caused no callback the
    // result is 0, which callers must assert against before using the id.
    return mCalls.size() > before ? mCalls[before].mDlgId : 0;
  }
  // Alice's dialog with the INVITE it sent; the text as relayed.
  SipDlgId alice(std::string *sent) {
    SipDlgCTX *d = orig(kCallId, kAliceTag);
    if (d == nullptr) return 0;
    // Noted before sending, so an INVITE relayed earlier in the same test is not taken for this
    // one.
    size_t from = mStack->mRelayed.size();
    EXPECT_EQ(sendText(d->mDlgId, farRequest(sipMethod_INVITE, 1, "z9hG4bKalice")), sipRtn_OK);
    std::vector<std::string> out = relayedSince(from, "INVITE ");
    EXPECT_EQ(out.size(), 1u);
    // On failure *sent stays untouched, so callers check the returned id before building answers
    // from the text.
    if (out.empty()) return 0;
    *sent = out[0];
    return d->mDlgId;
  }
  std::vector<UsageCall> msgsTo(SipDlgId id) const {
    // The result holds copies, so it stays usable after mCalls is cleared or grows.
    std::vector<UsageCall> v;
    for (const UsageCall &c : callsOf(UsageCall::Msg)) {
      if (c.mDlgId == id) v.push_back(c);
    }
    return v;
  }
};

TEST_F(SipDlgLayerTest, AnInviteMakesADialogWhose180And200LeaveOnItsTransactionAndTheAckEndsIt) {
  const SipDlgId id = bob();
  ASSERT_NE(id, 0u);
  // Created, Trace and Msg, in that order, which makes mCalls[2] the message itself.
  ASSERT_EQ(mCalls.size(), 3u);
  for (const UsageCall &c : mCalls) EXPECT_EQ(c.mDlgId, id);
  EXPECT_EQ(mCalls[2].mUsageInfo, &mCallInfo) << "bound in Created, before the message";
  SipDlgCTX *d = dialog(id);
  ASSERT_NE(d, nullptr);
  SipDlgTCtx *t = tctx(d);
  SipDlgTrs *inv = t->mFindTrs(sipMethod_INVITE, 1, uFalse);
  ASSERT_NE(inv, nullptr);
  // Kept to show below that both responses leave on the INVITE's own transaction and do not
  // replace the record's id.
  const SipTrsId trsId = inv->mTrsId;

  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(respond(id, 180), sipRtn_OK);
  ASSERT_EQ(respond(id, 200), sipRtn_OK);
  std::vector<std::string> r180 = relayedSince(from, "SIP/2.0 180");
  std::vector<std::string> r200 = relayedSince(from, "SIP/2.0 200");
  ASSERT_EQ(r180.size(), 1u);
  ASSERT_EQ(r200.size(), 1u);
  for (const std::string &r : {r180[0], r200[0]}) {
    // The branch is the one from the INVITE's Via; a sender matches responses to its transaction
    // by it.
    EXPECT_NE(r.find("branch=z9hG4bKinv1"), std::string::npos) << r;
    EXPECT_NE(r.find(std::string("tag=") + kBobTag), std::string::npos) << r;
  }
  EXPECT_EQ(inv->mTrsId, trsId);
  EXPECT_EQ(inv->mRspCode, 200);
  EXPECT_EQ(t->mTrsList.mCount, 1u) << "the INVITE record waits for the ACK";
  EXPECT_EQ(d->mDlgState, sipDlgState_Completed);
  std::vector<UsageCall> traces = callsOf(UsageCall::Trace);
  ASSERT_EQ(traces.size(), 3u);  // the INVITE received, the 180 and 200 sent
  EXPECT_TRUE(traces[1].mIsSend && traces[2].mIsSend);
  EXPECT_EQ(statusOf(traces[2].mText), 200);

  // The ACK of a 2xx is a transaction of its own, hence the new branch. CSeq number 1 and both
  // tags tie it to the INVITE's record, which then leaves the list.
  ASSERT_EQ(mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKack1", kCallId, kAliceTag, kBobTag),
                         sipdlgtest::tuple()),
            sipRtn_OK);
  std::vector<UsageCall> msgs = msgsTo(id);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(startOf(msgs[1].mText).substr(0, 4), "ACK ");
  EXPECT_EQ(t->mTrsList.mCount, 0u);
  EXPECT_TRUE(mUnusual.empty());
}

TEST_F(SipDlgLayerTest, AnRfc2543InviteWithoutContactMakesADialogTargetedAtItsFrom) {
  // RFC 4475 inv2543: no branch, no From tag, no Contact; RFC 2543 sends in-dialog requests to
  // the From address then.
  const size_t before = mCalls.size();
  ASSERT_EQ(mStack->push(qtest::readTestData("sip/rfc4475/inv2543.dat"), sipdlgtest::tuple()),
            sipRtn_OK);
  ASSERT_GT(mCalls.size(), before);
  SipDlgCTX *d = dialog(mCalls[before].mDlgId);
  ASSERT_NE(d, nullptr);
  // The whole From URI becomes the target, its user=phone parameter included.
  EXPECT_STREQ(d->mRemoteTargetURI, "sip:+13035551111@ift.client.example.net;user=phone");
  EXPECT_TRUE(mUnusual.empty());
}

TEST_F(SipDlgLayerTest, ForkedResponsesGetACopiedDialogAndEach200ReachesItsTagsDialog) {
  std::string sent;
  const SipDlgId first = alice(&sent);
  ASSERT_NE(first, 0u);
  // Drops the callbacks of sending the INVITE, so the indexes below count from the first answer.
  mCalls.clear();
  ASSERT_EQ(mStack->push(farResponse(sent, 180, "tagA"), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(msgsTo(first).size(), 1u);
  EXPECT_STREQ(dialog(first)->mRemoteTag, "tagA");

  ASSERT_EQ(mStack->push(farResponse(sent, 180, "tagB"), sipdlgtest::tuple()), sipRtn_OK);
  // The first 180 gave calls 0 and 1 (trace, msg) and the second gave 2 to 4, so the copy's
  // Created is at index 2.
  ASSERT_EQ(mCalls.size(), 5u);  // msg; created, trace, msg of the copy
  const UsageCall &created = mCalls[2];
  ASSERT_EQ(created.mKind, UsageCall::Created);
  // Taken by value because created refers into mCalls, which the next push may reallocate.
  const SipDlgId copy = created.mDlgId;
  EXPECT_NE(copy, first);
  EXPECT_EQ(created.mUsageInfo, &mUsage) << "the copy is announced with the source's value";
  ASSERT_EQ(msgsTo(copy).size(), 1u);
  EXPECT_EQ(statusOf(msgsTo(copy)[0].mText), 180);
  EXPECT_STREQ(dialog(copy)->mRemoteTag, "tagB");

  ASSERT_EQ(mStack->push(farResponse(sent, 200, "tagB"), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(msgsTo(copy).size(), 2u);
  EXPECT_EQ(statusOf(msgsTo(copy)[1].mText), 200);
  // Still only the 180 with tagA: the 200 went by its To tag, not to the dialog that sent the
  // INVITE.
  EXPECT_EQ(msgsTo(first).size(), 1u);
  EXPECT_EQ(dialogs(), 2u);
  EXPECT_TRUE(mUnusual.empty());
}

TEST_F(SipDlgLayerTest, ACancelFindsTheDialogOfItsInvite) {
  const SipDlgId id = bob();
  ASSERT_NE(id, 0u);
  ASSERT_EQ(respond(id, 180), sipRtn_OK);
  // A CANCEL repeats the branch and CSeq number of the request it cancels; with another branch it
  // would match no INVITE transaction.
  std::string cancel = farRequest(sipMethod_CANCEL, 1, "z9hG4bKinv1");
  ASSERT_EQ(mStack->push(cancel, sipdlgtest::tuple()), sipRtn_OK);
  std::vector<UsageCall> msgs = msgsTo(id);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(startOf(msgs[1].mText).substr(0, 7), "CANCEL ");
  EXPECT_EQ(dialogs(), 1u);
}

TEST_F(SipDlgLayerTest, TransactionTimeOutsReachTheFirstDialogsUsage) {
  std::string sent;
  const SipDlgId first = alice(&sent);
  ASSERT_NE(first, 0u);
  mCalls.clear();
  // No answer: the stack's INVITE timer ends the transaction.
  mStack->advanceMs(40000);
  std::vector<UsageCall> ev = callsOf(UsageCall::TrsEvent);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].mDlgId, first);
  EXPECT_EQ(ev[0].mTrsEvent.mEvent, sipTrsEventTimeOut);
  EXPECT_EQ(ev[0].mTrsEvent.mMethod, sipMethod_INVITE);
  EXPECT_EQ(ev[0].mTrsEvent.mCSeq, 1u);
  // This dialog came from orig() and not through a Created callback, so its bound value is mUsage,
  // not mCallInfo as in bob()'s dialogs.
  EXPECT_EQ(ev[0].mUsageInfo, &mUsage);
  EXPECT_EQ(tctx(dialog(first))->mTrsList.mCount, 0u) << "the record ends before the callback";

  // A server transaction nobody answers: the usage hears it, then the record goes.
  const SipDlgId id = bob();
  ASSERT_NE(id, 0u);
  mCalls.clear();
  mStack->advanceMs(400000);
  ev = callsOf(UsageCall::TrsEvent);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].mDlgId, id);
  EXPECT_EQ(ev[0].mTrsEvent.mEvent, sipTrsEventServerTimeOut);
  EXPECT_EQ(ev[0].mTrsEvent.mMethod, sipMethod_INVITE);
  EXPECT_EQ(tctx(dialog(id))->mTrsList.mCount, 0u);
}

TEST_F(SipDlgLayerTest, ARefusedForked200AfterTheAnswerLeavesTheAnsweredDialogItsAck) {
  std::string sent;
  const SipDlgId first = alice(&sent);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(mStack->push(farResponse(sent, 200, "tagA"), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(msgsTo(first).size(), 1u);
  // Were the late 200 to make a dialog after all, the usage would now leave it unbound, which is
  // how it refuses one.
  mBindOnCreate = false;
  // After its 2xx the stack keeps the INVITE client transaction only to acknowledge repeats:
  // the late fork's 200 is absorbed (the usage may see it traced) and ends nothing.
  ASSERT_EQ(mStack->push(farResponse(sent, 200, "tagB"), sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_EQ(callsOf(UsageCall::Created).size(), 0u);
  // The one message is the 200 with tagA; mCalls was not cleared, so the count covers the whole
  // test.
  EXPECT_EQ(callsOf(UsageCall::Msg).size(), 1u);
  EXPECT_EQ(dialogs(), 1u);

  size_t from = mStack->mRelayed.size();
  // Sending the ACK still works only if the late 200 left the answered dialog's state in place.
  ASSERT_EQ(sendText(first, farRequest(sipMethod_ACK, 1, "z9hG4bKack", kCallId, kAliceTag, "tagA")),
            sipRtn_OK);
  EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u);
}

}  // namespace

namespace {

// Dates what happens to a reliable 183. reliable183() must come first, as it sets moment 0; run()
// then advances the clock and fills mSent and mEvents with times relative to it.
class SipDlg100relTest : public SipDlgLayerTest {
 protected:
  // Handed to respond() as extra headers; Require with 100rel is what makes the layer keep the
  // response and repeat it.
  const Headers kReliable = {{"Require", "100rel"}, {"RSeq", "776656"}};

  // Steps the clock in ticks for ms and notes when each 183 left, from mStart.
  void run(long ms) {
    // Small steps give each entry a time exact to 100 ms, namely the end of its step. A length
    // that is no multiple of 100 is rounded up.
    for (long t = 0; t < ms; t += 100) {
      // Read anew at each step, so a 183 relayed between two run() calls is not dated.
      size_t before = mStack->mRelayed.size();
      mStack->advanceMs(100);
      mNow += 100;
      for (size_t i = before; i < mStack->mRelayed.size(); ++i) {
        if (statusOf(mStack->mRelayed[i].mText) == 183) mSent.push_back(mNow);
      }
      // mSeen lasts across calls, so an event recorded between two runs is dated at the next step.
      // Clearing mCalls in between would leave mSeen too high and lose events.
      for (size_t i = mSeen; i < mCalls.size(); ++i) {
        if (mCalls[i].mKind == UsageCall::TrsEvent) mEvents.push_back({mNow, mCalls[i]});
      }
      mSeen = mCalls.size();
    }
  }
  // Bob's dialog whose usage sends a reliable 183 at a tick of the timer wheel, as from any
  // callback of the event loop; moment 0 is when it leaves.
  SipDlgId reliable183() {
    const SipDlgId id = bob();
    // Must be set before the timer can fire, since sAnswer reads it.
    mPending = id;
    unsigned tm = 0;
    // sAnswer fires inside a step of run(), so the 183 is dated like its repeats and their
    // distances come out in whole steps.
    EXPECT_EQ(bkTTmSet(100, 1, sAnswer, this, &tm, nullptr, 0, TTM_100Msec, 0), bkRtn_SUCCESS);
    mSeen = mCalls.size();
    // Allows at most three steps, -300 to 0, for the 183 to leave.
    mNow = -300;
    while (mSent.empty() && mNow < 0) run(100);
    EXPECT_EQ(mSent.size(), 1u);
    // The loop stops after the step in which the 183 left, so mNow is its time: sent at -200, it
    // becomes -200 - (-200) = 0.
    for (long &t : mSent) t -= mNow;
    mNow = 0;
    return id;
  }
  // The timer takes a plain function, so the fixture comes back through the user pointer given to
  // bkTTmSet.
  static Boolean sAnswer(BkTTm *tm) {
    auto *self = static_cast<SipDlg100relTest *>(tm->mUserPtr);
    EXPECT_EQ(self->respond(self->mPending, 183, sipMethod_INVITE, 1, kBobTag, self->kReliable),
              sipRtn_OK);
    return uTrue;
  }

  SipDlgId mPending = 0;
  // Milliseconds since the 183 left; negative while reliable183() waits for it.
  long mNow = 0;
  size_t mSeen = 0;
  std::vector<long> mSent;
  std::vector<std::pair<long, UsageCall>> mEvents;
};

TEST_F(SipDlg100relTest, AnUnacknowledgedReliable183IsResentUntilTheLimitAndTheUsageHearsIt) {
  const SipDlgId id = reliable183();
  run(33000);
  // The gaps double from 500 ms: 500, 1000, 2000, 4000, 8000, 16000. The next repeat would fall at
  // 63500, past the limit at 32000.
  EXPECT_EQ(mSent, (std::vector<long>{0, 500, 1500, 3500, 7500, 15500, 31500}));
  ASSERT_EQ(mEvents.size(), 1u);
  EXPECT_EQ(mEvents[0].first, 32000);
  const UsageCall &ev = mEvents[0].second;
  EXPECT_EQ(ev.mDlgId, id);
  EXPECT_EQ(ev.mTrsEvent.mEvent, sipTrsEventProvRetransTimeOut);
  EXPECT_EQ(ev.mTrsEvent.mMethod, sipMethod_INVITE);
  EXPECT_EQ(ev.mTrsEvent.mCSeq, 1u);
  SipDlgTCtx *t = tctx(dialog(id));
  EXPECT_EQ(t->m1xxMsg, 0u);
  EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 1, uFalse), nullptr) << "the INVITE record ended";
}

TEST_F(SipDlg100relTest, A200DoesNotStopTheRetransmissionAPrackOfTheInvitesCSeqDoes) {
  const SipDlgId id = reliable183();
  SipDlgTCtx *t = tctx(dialog(id));
  // Passes the repeat at 500 but stops short of the one at 1500.
  run(600);
  ASSERT_EQ(respond(id, 200), sipRtn_OK);
  // Noted after the 200 was sent, so a 200 found from here on is a repeat.
  size_t from = mStack->mRelayed.size();
  // Runs to 4600, past 1500 and 3500, where the 183 would have been repeated had no 200 been sent.
  run(4000);
  EXPECT_NE(t->m1xxMsg, 0u) << "still kept after the 200";
  EXPECT_NE(t->mProvRetransTmrId, 0u);
  // Mend: once the 200 is out the 183 is not put on the wire again, so the stack's repeats of
  // the transaction's last text stay the 200.
  EXPECT_EQ(mSent, (std::vector<long>{0, 500}));
  EXPECT_FALSE(relayedSince(from, "SIP/2.0 200").empty());

  // A PRACK naming another CSeq leaves it running; the RFC 3262 PRACK (RAck 776656 1 INVITE)
  // stops it.
  std::string prack = qtest::readTestData("sip/flows/14-rfc3262-prack.sip");
  std::string other = prack;
  other.replace(other.find("RAck: 776656 1 INVITE"), 21, "RAck: 776656 7 INVITE");
  // Gives the altered PRACK its own branch; with a shared one the second PRACK would count as a
  // retransmission of the first.
  other.replace(other.find("z9hG4bK74bd6"), 12, "z9hG4bK74bd7");
  // The altered PRACK already used CSeq 2 in this dialog, so the good one takes the next number.
  prack.replace(prack.find("CSeq: 2 PRACK"), 13, "CSeq: 3 PRACK");
  ASSERT_EQ(mStack->push(other, sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_NE(t->m1xxMsg, 0u);
  ASSERT_EQ(mStack->push(prack, sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_EQ(t->m1xxMsg, 0u);
  EXPECT_EQ(t->mProvRetransTmrId, 0u);
  EXPECT_EQ(t->mProvRetransTmOutTmrId, 0u);
  run(40000);
  // Only the provisional limit is ruled out, as the unacknowledged 200 may bring other transaction
  // events in this time.
  for (const auto &e : mEvents) {
    EXPECT_NE(e.second.mTrsEvent.mEvent, sipTrsEventProvRetransTimeOut);
  }
}

TEST_F(SipDlg100relTest, WithoutPrackTheLimitIsReportedAlsoAfterA200) {
  const SipDlgId id = reliable183();
  run(600);
  ASSERT_EQ(respond(id, 200), sipRtn_OK);
  run(32000);
  ASSERT_EQ(mEvents.size(), 1u);
  // The limit counts from the 183 at 0, not from the 200 at 600.
  EXPECT_EQ(mEvents[0].first, 32000);
  EXPECT_EQ(mEvents[0].second.mTrsEvent.mEvent, sipTrsEventProvRetransTimeOut);
}

TEST_F(SipDlg100relTest, A180WithoutRequire100relLeavesOnceAndEndingTheDialogClearsAKeptOne) {
  const SipDlgId plain = bob();
  size_t before = mStack->mRelayed.size();
  // Require is present but names another option, so the header alone must not make the 180
  // reliable.
  ASSERT_EQ(respond(plain, 180, sipMethod_INVITE, 1, kBobTag, {{"Require", "timer"}}), sipRtn_OK);
  EXPECT_EQ(tctx(dialog(plain))->m1xxMsg, 0u);
  mStack->advanceMs(5000);
  EXPECT_EQ(relayedSince(before, "SIP/2.0 180").size(), 1u);

  ASSERT_EQ(respond(plain, 183, sipMethod_INVITE, 1, kBobTag, kReliable), sipRtn_OK);
  SipDlgTCtx *t = tctx(dialog(plain));
  ASSERT_NE(t->m1xxMsg, 0u);
  unsigned held = siptest::SipTestStack::heldMsgs();
  ASSERT_EQ(mgr->mDeleteDlg(plain), sipRtn_OK);
  EXPECT_EQ(t->mProvRetransTmrId, 0u);
  EXPECT_EQ(t->mProvRetransTmOutTmrId, 0u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held - 1) << "the kept copy is deleted";
  before = mStack->mRelayed.size();
  mStack->advanceMs(40000);
  EXPECT_TRUE(relayedSince(before, "SIP/2.0 183").empty());
}

TEST_F(SipDlg100relTest, ASecondReliable1xxReplacesTheFirstWithItsTimers) {
  const SipDlgId id = reliable183();
  SipDlgTCtx *t = tctx(dialog(id));
  const SipMsgId first = t->m1xxMsg;
  // Counted while the first copy is kept; an equal count later means one copy went as the other
  // came.
  const unsigned held = siptest::SipTestStack::heldMsgs();
  run(600);
  ASSERT_EQ(respond(id, 180, sipMethod_INVITE, 1, kBobTag, {{"Require", "100rel"}, {"RSeq", "2"}}),
            sipRtn_OK);
  EXPECT_NE(t->m1xxMsg, first);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held) << "the first copy went";
  // Noted after the 180 first left, so the count below holds repeats only.
  size_t from = mStack->mRelayed.size();
  run(33000);
  EXPECT_TRUE(relayedSince(from, "SIP/2.0 183").empty()) << "no timer of the first is left";
  // Sent at 600, the 180 repeats after 500, 1500, 3500, 7500, 15500 and 31500 ms, the last near
  // 32100 and within the run's end at 33600.
  EXPECT_EQ(relayedSince(from, "SIP/2.0 180").size(), 6u);
  ASSERT_EQ(mEvents.size(), 1u) << "one limit, the second's";
  // A leftover timer of the 183 would report at 32000; the 180's own limit falls about 600 ms
  // later.
  EXPECT_GT(mEvents[0].first, 32000);
}

}  // namespace
