// REFER inside a call in both directions on the relay-mode stack: a call released while the
// refer subscription is open waits for the final NOTIFY and the response with its CSeq, or for
// the subscription's expiry plus 3 seconds; NOTIFYs of other packages and responses to earlier
// NOTIFYs change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipCallFlowEnv.h"

namespace {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;

class SipCallReferTest : public CallFlowEnv {
 protected:
  // An answered and acknowledged terminating call (Bob's side).
  SipCallId confirmed(const std::string &cid) {
    static int n = 0;
    const std::string b = std::to_string(++n);
    const SipCallId id = incoming(cid, {}, "z9hG4bKref" + b);
    EXPECT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
    EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKrefack" + b, cid), sipRtn_OK);
    return id;
  }
  static sipdlgtest::Headers notify(const char *event, const char *state) {
    return {{"Event", event}, {"Subscription-State", state}};
  }
  // The far end hangs up and the application answers.
  void farBye(SipCallId id, const std::string &cid, uint32_t cseq) {
    ASSERT_EQ(farReq(sipMethod_BYE, cseq, "z9hG4bKrefbye" + std::to_string(cseq), cid), sipRtn_OK);
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_BYE, 200)), sipRtn_OK);
  }
};

TEST_F(SipCallReferTest, ThisSideRefersAndTheReleasedCallWaitsForTheFinalNotify) {
  const std::string cid = "refer-out";
  const SipCallId id = confirmed(cid);
  SipCallCtx *c = find(id);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id,
                prepReq(id, sipMethod_REFER, {{"Refer-To", "<sip:carol@chicago.example.com>"}})),
            sipRtn_OK);
  const std::string refer = sent(from, "REFER ");
  ASSERT_FALSE(refer.empty());
  ASSERT_EQ(push(farResponse(refer, 202, kAliceTag)), sipRtn_OK);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::waitTermNOTIFY));
  farBye(id, cid, 2);
  EXPECT_EQ(state(id), sipCallState_Released);  // held by the subscription
  const size_t afterBye = gHeard.size();

  // Another package, the package in capitals, an unreadable state: nothing changes.
  ASSERT_EQ(farReq(sipMethod_NOTIFY, 3, "z9hG4bKn1", cid, notify("dialog", "terminated")),
            sipRtn_OK);
  ASSERT_EQ(farReq(sipMethod_NOTIFY, 4, "z9hG4bKn2", cid, notify("REFER", "terminated")),
            sipRtn_OK);
  ASSERT_EQ(farReq(sipMethod_NOTIFY, 5, "z9hG4bKn3", cid, {{"Event", "refer"}}), sipRtn_OK);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::waitTermNOTIFY));
  EXPECT_EQ(c->cseqOfTermNOTIFY, 0u);
  // A progress NOTIFY, then the final one.
  ASSERT_EQ(farReq(sipMethod_NOTIFY, 6, "z9hG4bKn4", cid, notify("refer", "active;expires=60")),
            sipRtn_OK);
  EXPECT_NE(c->expireTimeOfReferEvt, 0);
  ASSERT_EQ(farReq(sipMethod_NOTIFY, 7, "z9hG4bKn5", cid,
                   notify("refer", "terminated;reason=noresource")),
            sipRtn_OK);
  EXPECT_EQ(c->cseqOfTermNOTIFY, 7u);
  EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::waitTermNOTIFY));
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::waitSndRsp2TermNOTIFY));
  EXPECT_EQ(c->expireTimeOfReferEvt, 0);
  // Answers to the earlier NOTIFYs keep the call; the one to the final NOTIFY ends it.
  const int notifies = static_cast<int>(heard(id, afterBye).size());
  ASSERT_GE(notifies, 3);  // at least the two refer ones and one more reached the call
  for (int i = 0; i < notifies - 1; ++i) {
    ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_NOTIFY, 200)), sipRtn_OK) << i;
    ASSERT_NE(find(id), nullptr) << i;
  }
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_NOTIFY, 200)), sipRtn_OK);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
}

TEST_F(SipCallReferTest, ThisSideIsReferredAndWaitsForTheAnswerToItsFinalNotify) {
  const std::string cid = "refer-in";
  const SipCallId id = confirmed(cid);
  SipCallCtx *c = find(id);
  ASSERT_EQ(farReq(sipMethod_REFER, 2, "z9hG4bKrin", cid,
                   {{"Refer-To", "<sip:carol@chicago.example.com>"}}),
            sipRtn_OK);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_SubReq");
  // A 2xx to a REFER refreshes the target: it carries the Contact.
  ASSERT_EQ(
      cmd(sipCallSubRsp, id,
          prepRsp(id, sipMethod_REFER, 202, {{"Contact", "<sip:bob@client.biloxi.example.com>"}})),
      sipRtn_OK);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::waitSndTermNOTIFY));
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(
      cmd(sipCallSubReq, id, prepReq(id, sipMethod_NOTIFY, notify("refer", "active;expires=30"))),
      sipRtn_OK);
  const std::string n1 = sent(from, "NOTIFY ");
  ASSERT_FALSE(n1.empty());
  farBye(id, cid, 3);
  EXPECT_EQ(state(id), sipCallState_Released);
  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_NOTIFY, notify("refer", "terminated"))),
            sipRtn_OK);
  const std::string n2 = sent(from, "NOTIFY ");
  ASSERT_FALSE(n2.empty());
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::waitRsp2TermNOTIFY));
  EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::waitSndTermNOTIFY));
  // The 200 to the earlier NOTIFY changes nothing; the one to the final NOTIFY ends the call.
  ASSERT_EQ(push(farResponse(n1, 200, kAliceTag)), sipRtn_OK);
  EXPECT_NE(find(id), nullptr);
  ASSERT_EQ(push(farResponse(n2, 200, kAliceTag)), sipRtn_OK);
  EXPECT_EQ(find(id), nullptr);
}

TEST_F(SipCallReferTest, WithoutTheFinalNotifyTheCallEndsAtTheExpiryPlus3) {
  const std::string cid = "refer-expiry";
  const SipCallId id = confirmed(cid);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id, prepReq(id, sipMethod_REFER)), sipRtn_OK);
  ASSERT_EQ(push(farResponse(sent(from, "REFER "), 202, kAliceTag)), sipRtn_OK);
  farBye(id, cid, 2);
  mStack->advanceMs(5000);
  ASSERT_EQ(farReq(sipMethod_NOTIFY, 3, "z9hG4bKexp", cid, notify("refer", "active;expires=60")),
            sipRtn_OK);
  ASSERT_EQ(cmd(sipCallSubRsp, id, prepRsp(id, sipMethod_NOTIFY, 200)), sipRtn_OK);
  // The completion timer (10 s after the BYE) is started again for 55 + 3 s.
  mStack->advanceMs(5100);
  ASSERT_NE(find(id), nullptr);
  mStack->advanceMs(57800);
  ASSERT_NE(find(id), nullptr);
  mStack->advanceMs(300);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(heard(id).back(), "sipCallEvtId_Terminated");
  // A refused REFER holds nothing: a BYE ends the call at once.
  const std::string cid2 = "refer-refused";
  const SipCallId id2 = confirmed(cid2);
  from = mStack->mRelayed.size();
  ASSERT_EQ(cmd(sipCallSubReq, id2, prepReq(id2, sipMethod_REFER)), sipRtn_OK);
  ASSERT_EQ(push(farResponse(sent(from, "REFER "), 403, kAliceTag)), sipRtn_OK);
  EXPECT_EQ(find(id2)->flags & sipCallFlag::waitAll, 0u);
  farBye(id2, cid2, 2);
  EXPECT_EQ(find(id2), nullptr);
}

}  // namespace
