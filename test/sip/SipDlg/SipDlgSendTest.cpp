// The send path, transaction events of transactions without a usage to tell, and traces of
// sent and retransmitted messages.
#include "SipDlgLayerEnv.h"

namespace {

using sipdlgtest::LayerEnv;
using sipdlgtest::UsageCall;

// Runs the dialog layer's send path, its transaction events and its message traces against a test
// stack, and checks what comes out. Far-side messages enter through push, answers leave through
// respond and raw requests through sendText. The results are read from the stack's relayed
// messages, the recorded usage calls, the unusual-message list and the dialog's transaction
// records. Those lists accumulate within a test, so a check takes a size first or clears the list
// before the step it measures.
class SipDlgSendTest : public LayerEnv {
 protected:
  SipRtn push(const std::string &text) { return mStack->push(text, sipdlgtest::tuple()); }
  // Takes the id from the first usage call the INVITE adds, and returns 0 if it adds none. The
  // EXPECTs don't stop the helper, so callers must check the result.
  SipDlgId confirmed() {
    size_t before = mCalls.size();
    EXPECT_EQ(pushInvite(), sipRtn_OK);
    if (mCalls.size() == before) return 0;
    const SipDlgId id = mCalls[before].mDlgId;
    EXPECT_EQ(respond(id, 200), sipRtn_OK);
    // The ACK of a 2xx is outside the INVITE's transaction, hence a branch of its own.
    EXPECT_EQ(push(farRequest(sipMethod_ACK, 1, "z9hG4bKack", kCallId, kAliceTag, kBobTag)),
              sipRtn_OK);
    return id;
  }
  // A request of Bob's in his dialog.
  static std::string bobRequest(SipMethod method, uint32_t cseq) {
    // Bob is the callee, so his tag goes in From and Alice's in To, the reverse of farRequest
    // here. The CSeq also ends the branch: 5 gives z9hG4bKbob5, so requests with different CSeqs
    // don't share a transaction.
    const std::string m = STR_SipMethod(method, uTrue);
    return m + " sip:alice@client.atlanta.example.com SIP/2.0\r\n" +
           "Via: SIP/2.0/UDP client.biloxi.example.com:5060;branch=z9hG4bKbob" +
           std::to_string(cseq) + "\r\nMax-Forwards: 70\r\n" +
           "From: Bob <sip:bob@biloxi.example.com>;tag=" + kBobTag + "\r\n" +
           "To: Alice <sip:alice@atlanta.example.com>;tag=" + kAliceTag + "\r\n" +
           "Call-ID: " + kCallId + "\r\nCSeq: " + std::to_string(cseq) + " " + m + "\r\n" +
           "Contact: <sip:bob@client.biloxi.example.com>\r\n" +
           "Refer-To: <sip:carol@chicago.example.com>\r\nContent-Length: 0\r\n\r\n";
  }
  // Keeps the recorded order, so back() is the latest trace of the dialog.
  std::vector<UsageCall> tracesTo(SipDlgId id) const {
    std::vector<UsageCall> v;
    for (const UsageCall &c : callsOf(UsageCall::Trace)) {
      if (c.mDlgId == id) v.push_back(c);
    }
    return v;
  }
};

TEST_F(SipDlgSendTest, ARequestOpensItsClientTransactionUnderTheUsageTheDialogGivesIt) {
  // A REFER in a dialog of state Null is the subscription usage's; in a confirmed one the call's.
  SipDlgCTX *fresh = orig("fresh-call", "f1");
  ASSERT_NE(fresh, nullptr);
  SipDlgCTX *bob = dialog(confirmed());
  ASSERT_NE(bob, nullptr);
  ASSERT_EQ(sendText(bob->mDlgId, bobRequest(sipMethod_REFER, 5)), sipRtn_OK);
  // uTrue looks among transactions Bob's side opened; the lookup of a received BYE further down
  // passes uFalse.
  SipDlgTrs *refer = tctx(bob)->mFindTrs(sipMethod_REFER, 5, uTrue);
  ASSERT_NE(refer, nullptr);
  EXPECT_EQ(refer->mUsage, sipDlgUsage_Call);
  std::vector<UsageCall> traced = tracesTo(bob->mDlgId);
  ASSERT_FALSE(traced.empty());
  EXPECT_TRUE(traced.back().mIsSend);
  EXPECT_EQ(startOf(traced.back().mText).substr(0, 6), "REFER ");

  std::string text = farRequest(sipMethod_REFER, 1, "z9hG4bKfresh", "fresh-call", "f1", "",
                                {{"Refer-To", "<sip:carol@chicago.example.com>"}});
  ASSERT_EQ(sendText(fresh->mDlgId, text), sipRtn_OK);
  refer = tctx(fresh)->mFindTrs(sipMethod_REFER, 1, uTrue);
  ASSERT_NE(refer, nullptr);
  EXPECT_EQ(refer->mUsage, sipDlgUsage_Subscription);
}

TEST_F(SipDlgSendTest, WhatCannotBeSentLeavesNothing) {
  SipDlgCTX *d = orig(kCallId, kAliceTag);
  ASSERT_NE(d, nullptr);
  const SipDlgId id = d->mDlgId;
  ASSERT_EQ(sendText(id, farRequest(sipMethod_INVITE, 1, "z9hG4bKa")), sipRtn_OK);
  // Counted after the INVITE went out, so that only the refused sends below could change the
  // numbers.
  size_t from = mStack->mRelayed.size();
  const unsigned held = siptest::SipTestStack::heldMsgs();
  // A CANCEL of a CSeq without INVITE client transaction, an ACK without one (none such), a
  // response without server transaction.
  EXPECT_EQ(sendText(id, farRequest(sipMethod_CANCEL, 2, "z9hG4bKc")), sipRtn_BadArg);
  EXPECT_EQ(sendText(id, farRequest(sipMethod_ACK, 2, "z9hG4bKk")), sipRtn_NotExist);
  EXPECT_EQ(
      sendText(id, farResponse(farRequest(sipMethod_BYE, 1, "z9hG4bKb", kCallId, kAliceTag, "t2"),
                               200, "")),
      sipRtn_BadArg);
  // A deleted dialog.
  ASSERT_EQ(mgr->mDeleteDlg(id), sipRtn_OK);
  EXPECT_EQ(sendText(id, farRequest(sipMethod_BYE, 3, "z9hG4bKd")), sipRtn_NotExist);
  EXPECT_EQ(mStack->mRelayed.size(), from);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
}

TEST_F(SipDlgSendTest, AnEventOfATransactionWithoutRecordEndsItAndTellsNoUsage) {
  SipTrsId trs = 0;
  // Created directly on the stack, so no dialog holds a record of it.
  ASSERT_EQ(sipCreateTrs(mStack->entity(), sipdlgtest::tuple(), nullptr, &trs, sipUserType_Dialog),
            sipRtn_OK);
  SipDlgEntity::sGetInstance()->mProcTrsEvent(trs, sipTrsEventTransportErr, sipTrsStateCalling,
                                              sipdlgtest::tuple());
  EXPECT_FALSE(stackHas(trs));
  EXPECT_TRUE(mCalls.empty());
}

TEST_F(SipDlgSendTest, ARetransmissionAfterTheLayerLetGoStillReachesTheUsagesTrace) {
  const SipDlgId id = confirmed();
  ASSERT_NE(id, 0u);
  std::string bye = farRequest(sipMethod_BYE, 2, "z9hG4bKbye", kCallId, kAliceTag, kBobTag);
  ASSERT_EQ(push(bye), sipRtn_OK);
  ASSERT_EQ(respond(id, 200, sipMethod_BYE, 2), sipRtn_OK);
  EXPECT_EQ(tctx(dialog(id))->mFindTrs(sipMethod_BYE, 2, uFalse), nullptr) << "released";
  // Drops the traces of the first BYE and its 200, leaving only those of the repeat.
  mCalls.clear();
  ASSERT_EQ(push(bye), sipRtn_OK);  // the stack answers the repeat with its kept 200
  // The stack traces the repeated BYE and its own repeat of the 200.
  std::vector<UsageCall> traced;
  for (const UsageCall &c : tracesTo(id)) {
    if (statusOf(c.mText) == 200) traced.push_back(c);
  }
  ASSERT_EQ(traced.size(), 1u);
  EXPECT_TRUE(traced[0].mIsRetrans);
  EXPECT_EQ(statusOf(traced[0].mText), 200);
  // The trace still carries the call usage's own pointer, although the transaction's record is
  // gone.
  EXPECT_EQ(traced[0].mUsageInfo, &mCallInfo);
  EXPECT_TRUE(mUnusual.empty());
}

TEST_F(SipDlgSendTest, TracesWithoutTextReceivedOnesAndUsagesWithoutTraceFunctionGetNothing) {
  SipDlgEntity *e = SipDlgEntity::sGetInstance();
  SipTraceInfo info;
  memset(&info, 0, sizeof(info));
  // Marked as sent, so the missing text is the only reason to drop this one.
  info.mIsSend = uTrue;
  e->mProcTrcMsg(1, info, 0);  // no text
  char text[] = "BYE sip:bob@biloxi.example.com SIP/2.0\r\n\r\n";
  info.mEncMsg = text;
  // Leaves out the terminating NUL, so the traced text equals the string.
  info.mEncMsgLen = sizeof(text) - 1;
  info.mIsSend = uFalse;
  e->mProcTrcMsg(1, info, 0);  // received: traced by the receive path
  EXPECT_TRUE(mUnusual.empty());
  info.mIsSend = uTrue;
  info.mUserPtr = &info;
  e->mProcTrcMsg(0, info, 0);  // no transaction: unusual, without the trace pointer
  ASSERT_EQ(mUnusual.size(), 1u);
  EXPECT_TRUE(mUnusual[0].mIsSend);
  EXPECT_EQ(mUnusual[0].mText, text);

  e->mTerm(sipDlgUsage_Call);
  // Registers the call usage again, now without a trace function.
  ASSERT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Call, false)), sipRtn_OK);
  mUnusual.clear();
  const SipDlgId id = confirmed();
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(callsOf(UsageCall::Trace).empty());
  // The INVITE and the ACK; the 200 between them is sent, not received.
  EXPECT_EQ(callsOf(UsageCall::Msg).size(), 2u);
  // The untraced 200 must not turn up as an unusual message instead.
  EXPECT_TRUE(mUnusual.empty());
}

}  // namespace
