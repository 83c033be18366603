// The call manager's seam with the dialog layer on the relay-mode stack: terminating calls made
// for new dialogs, forked dialogs taken only in Early and up to five, messages of removed calls,
// the event of each received message and transaction event, traces, and the dialog layer's
// confirmation of calls after a switch-over.
#include <gtest/gtest.h>

#include <string>

#include "SipCallLayerEnv.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::CallLayerEnv;
using sipcalltest::gPosted;
using sipcalltest::gTraced;

class SipCallDlgIfTest : public CallLayerEnv {};

TEST_F(SipCallDlgIfTest, AnIncomingInviteMakesATerminatingCallBoundToItsDialog) {
  // The INVITE comes in through the stack; gPosted keeps the events that the seam hands to the
  // state machine, so the test can look at the event itself.
  const SipCallId id = termCall();
  ASSERT_NE(id, 0u);
  ASSERT_EQ(gPosted.size(), 1u);
  const SipCallBsmEvt &e = gPosted[0].evt;
  EXPECT_EQ(e.evtId, static_cast<uint32_t>(sipEvt_INVITE));
  EXPECT_EQ(e.method, sipMethod_INVITE);
  EXPECT_EQ(e.rspCls, sipRspCls_none);
  // A received message leaves this at 0 although its INVITE has a CSeq; the number is filled in
  // for transaction time-outs.
  EXPECT_EQ(e.cseq, 0u);
  EXPECT_NE(e.msgId, 0u);
  EXPECT_NE(e.pEncMsg, nullptr);
  // The event for the application has not been chosen at this point; the seam fills in only what
  // the machine needs for its lookup.
  EXPECT_EQ(e.callEvt.evtId, sipCallEvtId_Unknown);
  SipCallCtx *c = find(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->callType, sipCallType_Term);
  EXPECT_EQ(c->callState, sipCallState_Null);
  EXPECT_EQ(c->dlgInfo.dlgList[0].mDlgId, e.dlgId);
  // On a terminating call the far side's tag, here Alice's, is stored in mServeTag.
  EXPECT_STREQ(c->dlgInfo.dlgList[0].mServeTag, kAliceTag);
  EXPECT_EQ(boundCall(e.dlgId), id);  // the id, not a pointer
  EXPECT_EQ(sipCallIdClust(id), sipcalltest::kClust);
  // The received INVITE was traced once, before the machine ran, as received.
  ASSERT_EQ(gTraced.size(), 1u);
  EXPECT_EQ(gTraced[0].mCallId, id);
  EXPECT_FALSE(gTraced[0].mIsSend);
  EXPECT_EQ(startOf(gTraced[0].mText), "INVITE sip:bob@biloxi.example.com SIP/2.0");
}

// Requests are told apart by their method. Responses go by class and code whatever the method: a
// 100 is Trying, a 183 Ringing, a 2xx Ok, and 4xx and 6xx both give Release.
TEST_F(SipCallDlgIfTest, AReceivedMessageGivesTheEventOfItsKind) {
  struct Case {
    SipMethod method;
    // sipRspCls_none marks a request; its code is then 0.
    SipRspCls cls;
    uint16_t code;
    uint32_t evt;
  };
  const Case cases[] = {
      {sipMethod_INVITE, sipRspCls_none, 0, sipEvt_INVITE},
      {sipMethod_NOTIFY, sipRspCls_none, 0, sipEvt_NOTIFY},
      {sipMethod_PRACK, sipRspCls_none, 0, sipEvt_PRACK},  // 15, not 9
      {sipMethod_REFER, sipRspCls_none, 0, sipEvt_REFER},  // 9, not 10
      {sipMethod_INFO, sipRspCls_none, 0, sipEvt_INFO},
      {sipMethod_UPDATE, sipRspCls_none, 0, sipEvt_UPDATE},
      {sipMethod_PING, sipRspCls_none, 0, sipEvt_PING},
      {sipMethod_EXTENSION, sipRspCls_none, 0, sipEvt_Unknown},
      {sipMethod_UPDATE, sipRspCls_1xx, 100, sipEvt_Trying},
      {sipMethod_INVITE, sipRspCls_1xx, 183, sipEvt_Ringing},
      {sipMethod_BYE, sipRspCls_2xx, 200, sipEvt_Ok},
      {sipMethod_INVITE, sipRspCls_4xx, 486, sipEvt_Release},
      {sipMethod_INVITE, sipRspCls_6xx, 603, sipEvt_Release},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(sipCallEvtOfMsg(k.method, k.cls, k.code), k.evt) << k.code << " " << k.method;
  }
}

// A dialog can outlive its call's record. A request arriving on it still needs an answer, or the
// far side would go on repeating it, while an ACK or a response is never answered in SIP.
TEST_F(SipCallDlgIfTest, ARequestOfARemovedCallGets500AndAnAckOrResponseNothing) {
  const SipCallId id = termCall();
  SipCallCtx *c = find(id);
  ASSERT_NE(c, nullptr);
  const SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
  // The local tag and target are needed before the 200 can be built, and the requests pushed below
  // carry the same tag so that they are matched to this dialog.
  ASSERT_EQ(sipDlgSetLocalTag(d, kBobTag), sipRtn_OK);
  ASSERT_EQ(sipDlgSetLocalTargetURI(d, "sip:bob@client.biloxi.example.com"), sipRtn_OK);
  SipMsgId ok = 0;
  ASSERT_EQ(sipCallMakeRsp(id, sipMethod_INVITE, 200, &ok), sipRtn_OK);
  ASSERT_EQ(sipCallSendMsg(d, ok), uTrue);
  // The record goes; the dialog keeps the call's id.
  ASSERT_EQ(sipCallRemoveCtxNoDlgUnbind(c, uTrue), uTrue);
  const size_t posted = gPosted.size();
  const size_t unusual = mUnusual.size();

  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKgone1", kCallId, kAliceTag, kBobTag),
                         sipdlgtest::tuple()),
            sipRtn_OK);
  // Nothing was relayed for the ACK, but it is reported through the stack's trace for messages
  // without a call, which is what mUnusual counts.
  EXPECT_EQ(mStack->mRelayed.size(), from);
  EXPECT_EQ(mUnusual.size(), unusual + 1);

  ASSERT_EQ(mStack->push(farRequest(sipMethod_BYE, 2, "z9hG4bKgone2", kCallId, kAliceTag, kBobTag),
                         sipdlgtest::tuple()),
            sipRtn_OK);
  std::vector<std::string> out = relayedSince(from, "SIP/2.0 ");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(statusOf(out[0]), 500);
  EXPECT_NE(out[0].find("CSeq: 2 BYE"), std::string::npos);
  // The two received and the 500 sent for them.
  ASSERT_EQ(mUnusual.size(), unusual + 3);
  EXPECT_TRUE(mUnusual.back().mIsSend);
  // Without a record there is no call for the machine to work on, so nothing is posted, and no new
  // call is made either.
  EXPECT_EQ(gPosted.size(), posted);
  EXPECT_EQ(calls(), 0u);
}

TEST_F(SipCallDlgIfTest, ForkedDialogsAreTakenOnlyInEarlyAndUpToFive) {
  // A call that is not Early declines: unbound, its list unchanged. The dialog layer drops the
  // copy and keeps the INVITE's transaction, which the other dialogs share.
  {
    std::string inv;
    const SipCallId id = origInvite(&inv, "fork-proceeding");
    SipCallCtx *c = find(id);
    ASSERT_NE(c, nullptr);
    // The first tagged response belongs to the dialog the INVITE was sent on; only a different tag
    // makes a fork.
    ASSERT_EQ(mStack->push(farResponse(inv, 180, "peer0"), sipdlgtest::tuple()), sipRtn_OK);
    // Set by hand, as is Early below, so that the state at the moment of the fork is known
    // exactly.
    c->callState = sipCallState_Proceeding;
    const SipCallCtx before = *c;
    qtest::LogCapture cap;
    // The same INVITE answered with a second tag: the dialog layer creates a dialog and offers it
    // to the call, which refuses it outside Early.
    ASSERT_EQ(mStack->push(farResponse(inv, 180, "peerP"), sipdlgtest::tuple()), sipRtn_OK);
    EXPECT_TRUE(cap.has("'sipDlgEvent_Created' is allowded in 'sipCallState_Early'"));
    EXPECT_EQ(memcmp(&before.dlgInfo, &c->dlgInfo, sizeof(before.dlgInfo)), 0);
    EXPECT_EQ(dialogs(), 1u);
    // The INVITE's client transaction is the first dialog's too: its answer still arrives.
    const size_t posted = gPosted.size();
    ASSERT_EQ(mStack->push(farResponse(inv, 200, "peer0"), sipdlgtest::tuple()), sipRtn_OK);
    ASSERT_EQ(gPosted.size(), posted + 1);
    EXPECT_EQ(gPosted.back().evt.evtId, static_cast<uint32_t>(sipEvt_Ok));
    EXPECT_EQ(gPosted.back().evt.dlgId, c->dlgInfo.dlgList[0].mDlgId);
    // Ends the first call, so that the dialog counts below are those of the second call alone.
    ASSERT_EQ(sipCallTerm(id), sipRtn_OK);
  }
  std::string inv;
  const SipCallId id = origInvite(&inv, "fork-early");
  SipCallCtx *c = find(id);
  ASSERT_NE(c, nullptr);
  // Marks the first entry's local option bits. A forked entry takes them over, as they describe
  // the one INVITE all forks answer, while its remote bits start at zero.
  c->dlgInfo.dlgList[0].mLocSupportedTagBit = 0x3;
  c->dlgInfo.dlgList[0].mLocRequireTagBit = 0x1;
  const SipDlgId first = c->dlgInfo.dlgList[0].mDlgId;
  ASSERT_EQ(mStack->push(farResponse(inv, 180, "peer0"), sipdlgtest::tuple()), sipRtn_OK);
  c->callState = sipCallState_Early;
  // Four forks and the first dialog fill the five entries of the list.
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(mStack->push(farResponse(inv, 180, "peer" + std::to_string(i)), sipdlgtest::tuple()),
              sipRtn_OK);
    ASSERT_EQ(c->dlgInfo.mDlgCnt, i + 1);
    const SipCallDlg &e = c->dlgInfo.dlgList[i];
    EXPECT_NE(e.mDlgId, 0u);
    EXPECT_NE(e.mDlgId, first);
    EXPECT_EQ(boundCall(e.mDlgId), id);
    EXPECT_EQ(std::string(e.mServeTag), "peer" + std::to_string(i));
    EXPECT_EQ(e.mLocSupportedTagBit, 0x3u);
    EXPECT_EQ(e.mLocRequireTagBit, 0x1u);
    EXPECT_EQ(e.mRmtSupportedTagBit, 0u);
    // Each 180 reached the call on its own dialog.
    EXPECT_EQ(gPosted.back().evt.dlgId, e.mDlgId);
    EXPECT_EQ(gPosted.back().evt.evtId, static_cast<uint32_t>(sipEvt_Ringing));
  }
  EXPECT_EQ(dialogs(), 5u);
  // A sixth is refused like the one in Proceeding.
  const SipCallCtx five = *c;
  const size_t posted = gPosted.size();
  {
    qtest::LogCapture cap;
    // The list is full, so this dialog gets no entry. Its 180 is not posted either, as the call
    // has no place to file it.
    ASSERT_EQ(mStack->push(farResponse(inv, 180, "peer5"), sipdlgtest::tuple()), sipRtn_OK);
    EXPECT_TRUE(cap.has("FAIL sipCallGetDlgIdx(dlgId:"));
  }
  EXPECT_EQ(memcmp(&five.dlgInfo, &c->dlgInfo, sizeof(five.dlgInfo)), 0);
  EXPECT_EQ(dialogs(), 5u);
  EXPECT_EQ(gPosted.size(), posted);
  // The five taken share the INVITE's transaction: one of them still gets its answer.
  ASSERT_EQ(mStack->push(farResponse(inv, 200, "peer2"), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(gPosted.size(), posted + 1);
  EXPECT_EQ(gPosted.back().evt.evtId, static_cast<uint32_t>(sipEvt_Ok));
  // peer2 was taken as the third dialog and so sits at index 2; the answer is posted for that
  // dialog and not for the first.
  EXPECT_EQ(gPosted.back().evt.dlgId, c->dlgInfo.dlgList[2].mDlgId);
}

// The machine needs the CSeq to tell a timed out session refresh from another request, so it has
// to come through for time-outs. For the other events it is left at 0.
TEST_F(SipCallDlgIfTest, TransactionEventsCarryTheirCSeqOnlyForTimeOuts) {
  const SipCallId id = termCall();
  const SipDlgId d = find(id)->dlgInfo.dlgList[0].mDlgId;
  struct Case {
    SipTrsEvent ev;
    uint32_t evt;
    uint32_t cseq;
  };
  // All cases are given CSeq 7, so the zeros in the last column show that it was held back. The
  // value 9 is no known event; it is still posted, as sipEvt_Unknown.
  const Case cases[] = {{sipTrsEventTimeOut, sipEvt_TrsTimeOut, 7},
                        {sipTrsEventNoACK, sipEvt_TrsNoAck, 0},
                        {sipTrsEventTransportErr, sipEvt_TrsTrptErr, 0},
                        {sipTrsEventProvRetransTimeOut, sipEvt_TrsProvRetransTimeOut, 0},
                        {sipTrsEventServerTimeOut, sipEvt_TrsServerTimeOut, 7},
                        {static_cast<SipTrsEvent>(9), sipEvt_Unknown, 0}};
  for (const Case &k : cases) {
    gPosted.clear();
    sipCallHandleTrsEvt(nullptr, d, SipDlgTrsEvent{k.ev, sipMethod_UPDATE, 7}, sipCallUsageOf(id));
    ASSERT_EQ(gPosted.size(), 1u);
    const SipCallBsmEvt &e = gPosted[0].evt;
    EXPECT_EQ(e.evtId, k.evt);
    EXPECT_EQ(e.cseq, k.cseq);
    EXPECT_EQ(e.method, sipMethod_UPDATE);
    EXPECT_EQ(e.dlgId, d);
    // A transaction event comes without a message or transport data, so handlers must not count on
    // either.
    EXPECT_EQ(e.msgId, 0u);
    EXPECT_EQ(e.pTpInfo, nullptr);
  }
  // Guards: nothing posted.
  gPosted.clear();
  // The first has no dialog, the second no usage.
  sipCallHandleTrsEvt(nullptr, 0, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_BYE, 2},
                      sipCallUsageOf(id));
  sipCallHandleTrsEvt(nullptr, d, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_BYE, 2}, nullptr);
  // Flipping one bit gives an id that no record has, as if the call had been removed in the
  // meantime.
  sipCallHandleTrsEvt(nullptr, d, SipDlgTrsEvent{sipTrsEventTimeOut, sipMethod_BYE, 2},
                      sipCallUsageOf(id ^ (1ull << 47)));
  // Message id 0 is no message, so there is nothing to derive an event from.
  sipCallHandleDlgMsg(nullptr, d, 0, sipdlgtest::tuple(), sipCallUsageOf(id), nullptr, 0);
  EXPECT_TRUE(gPosted.empty());
}

TEST_F(SipCallDlgIfTest, SentMessagesAreTracedWithTheCallsUserPointer) {
  const SipCallId id = termCall();
  // Only the address counts: it has to come back unchanged with the trace.
  int mine = 0;
  ASSERT_EQ(sipCallSetUserPtr(id, &mine), sipRtn_OK);
  // Drops the trace of the INVITE received by termCall, so that the counts below start from zero.
  gTraced.clear();
  SipCallCtx *c = find(id);
  const SipDlgId d = c->dlgInfo.dlgList[0].mDlgId;
  ASSERT_EQ(sipCallSendRsp(d, sipMethod_INVITE, 180), uTrue);
  ASSERT_EQ(gTraced.size(), 1u);
  EXPECT_TRUE(gTraced[0].mIsSend);
  EXPECT_EQ(gTraced[0].mUserPtr, &mine);
  EXPECT_EQ(statusOf(gTraced[0].mText), 180);

  // Received records and empty ones are not traced here; a removed call's go to the stack.
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  char text[] = "SIP/2.0 180 Ringing\r\n\r\n";
  t.mEncMsg = text;
  t.mEncMsgLen = sizeof(text) - 1;
  // The zeroed record has mIsSend unset and so counts as received. Received messages are traced
  // where they are handled, and tracing them here too would show them twice.
  sipCallHandleTrc(nullptr, d, t, sipCallUsageOf(id), 0);
  EXPECT_EQ(gTraced.size(), 1u);
  t.mIsSend = uTrue;
  const size_t unusual = mUnusual.size();
  sipCallHandleTrc(nullptr, d, t, sipCallUsageOf(id ^ (1ull << 47)), 0);
  EXPECT_EQ(gTraced.size(), 1u);
  EXPECT_EQ(mUnusual.size(), unusual + 1);
  // Now a sent record of an existing call, but with no text.
  t.mEncMsgLen = 0;
  sipCallHandleTrc(nullptr, d, t, sipCallUsageOf(id), 0);
  EXPECT_EQ(gTraced.size(), 1u);
}

TEST_F(SipCallDlgIfTest, TheSendsCheckTheirArgumentsAndDeleteWhatTheyMade) {
  // The number of messages held before any send; the last check compares with it to find one that
  // was made and not deleted.
  const unsigned held = siptest::SipTestStack::heldMsgs();
  EXPECT_EQ(sipCallSendMsg(0, 5), uFalse);
  EXPECT_EQ(sipCallSendMsg(5, 0), uFalse);
  EXPECT_EQ(sipCallSendRsp(0, sipMethod_INVITE, 200), uFalse);
  const SipCallId id = termCall();
  const SipDlgId d = find(id)->dlgInfo.dlgList[0].mDlgId;
  EXPECT_EQ(sipCallSendRsp(d, sipMethod_INVITE, 0), uFalse);
  EXPECT_EQ(sipCallSendRsp(d, sipMethod_BYE, 200), uFalse);  // no BYE to answer
  EXPECT_EQ(sipCallSendReq(0, sipMethod_BYE), uFalse);
  // A message the dialog layer does not take stays its owner's.
  SipMsgId m = decoded(farRequest(sipMethod_OPTIONS, 9, "z9hG4bKown"));
  // No dialog has this id, so the send fails and m stays with the test.
  EXPECT_EQ(sipCallSendMsg(0x0100000000000042ull, m), uFalse);
  SipMethod method;
  SipRspCls cls;
  unsigned short code;
  EXPECT_EQ(sipMsgGetType(m, &method, &cls, &code), sipRtn_OK);
  // The one extra message is m. Whatever the failed sipCallSendRsp calls had made is gone again,
  // and m was not deleted along with it.
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held + 1);
}

TEST_F(SipCallDlgIfTest, NeedSyncConfirmsTheDeterminedDialogAndDropsAMismatch) {
  const SipCallId a = termCall("z9hG4bKns1", "ns-1");
  const SipCallId b = termCall("z9hG4bKns2", "ns-2");
  SipCallCtx *ca = find(a);
  SipCallCtx *cb = find(b);
  ASSERT_TRUE(ca != nullptr && cb != nullptr);
  const SipDlgId da = ca->dlgInfo.dlgList[0].mDlgId;
  const SipDlgId db = cb->dlgInfo.dlgList[0].mDlgId;
  // The flag marks a call whose dialog has not yet been confirmed after a switch-over.
  sipCallSetFlag(ca, sipCallFlag::needSyncWithDlg);
  sipCallSetFlag(cb, sipCallFlag::needSyncWithDlg);

  // The call's determined dialog is the one reporting, so the flag is cleared and the binding
  // stays.
  sipCallHandleDlgEvt(nullptr, da, sipDlgEvent_NeedSync, sipdlgtest::tuple(), sipCallUsageOf(a),
                      nullptr, nullptr);
  EXPECT_FALSE(sipCallHasFlag(ca, sipCallFlag::needSyncWithDlg));
  EXPECT_EQ(boundCall(da), a);

  // b's record names another dialog than the one reporting: b goes, its own dialog untouched,
  // the reporting one let go of by the call.
  cb->dlgInfo.dlgList[0].mDlgId = da;
  // The record names da while db reports. Trusting the record would leave two calls on da, so b is
  // removed without unbinding da, which belongs to a.
  sipCallHandleDlgEvt(nullptr, db, sipDlgEvent_NeedSync, sipdlgtest::tuple(), sipCallUsageOf(b),
                      nullptr, nullptr);
  EXPECT_EQ(find(b), nullptr);
  EXPECT_EQ(boundCall(da), a);
  EXPECT_EQ(dialog(db), nullptr);  // its last usage gone
  // No call: only the unbinding.
  sipCallHandleDlgEvt(nullptr, da, sipDlgEvent_NeedSync, sipdlgtest::tuple(), sipCallUsageOf(b),
                      nullptr, nullptr);
  EXPECT_NE(find(a), nullptr);
  // The application is told nothing about a call dropped in this way.
  EXPECT_TRUE(sipcalltest::gHeard.empty());
  qtest::LogCapture cap;
  // This event is not one the handler acts on; it is logged with its number.
  sipCallHandleDlgEvt(nullptr, da, sipDlgEvent_Terminated, sipdlgtest::tuple(), sipCallUsageOf(a),
                      nullptr, nullptr);
  EXPECT_TRUE(cap.has("invalid dialog event(2)"));
}

}  // namespace
