// Calls taken over after another process ran them: a forked child sets up an established call
// and an early one through the commands and exits without ending them; this process, on the
// same segments, then becomes active in the switch-over's order (call load, dialog load, dialog
// synchronisation, call synchronisation).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "SipCallFlowEnv.h"
#include "support/ForkChild.h"

namespace {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;
using sipcalltest::kClust;

class SipCallTakeOverTest : public CallFlowEnv {};

TEST_F(SipCallTakeOverTest, TheEstablishedCallSurvivesAndTheEarlyOneGoes) {
  qtest::ChildResult r = qtest::runInChild([this] {
    const SipCallId a = incoming("to-confirmed", {}, "z9hG4bKtoa");
    if (a == 0 || cmd(sipCallAnswer, a, prepRsp(a, sipMethod_INVITE, 200)) != sipRtn_OK) return 1;
    if (farReq(sipMethod_ACK, 1, "z9hG4bKtoack", "to-confirmed") != sipRtn_OK) return 2;
    const SipCallId b = incoming("to-early", {}, "z9hG4bKtob");
    if (b == 0 || cmd(sipCallAccept, b, prepRsp(b, sipMethod_INVITE, 180)) != sipRtn_OK) return 3;
    if (state(a) != sipCallState_Confirmed || state(b) != sipCallState_Early) return 4;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(calls(), 2u);
  SipCallId confirmedId = 0, earlyId = 0;
  {
    CallShmUId *t = SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId;
    t->mRewind(kClust);
    SipCallCtx *c = nullptr;
    int32_t uid = 0;
    while (t->mNext(kClust, &c, &uid, nullptr) == uTrue) {
      (c->callState == sipCallState_Confirmed ? confirmedId : earlyId) = c->callId;
    }
  }
  ASSERT_NE(confirmedId, 0u);
  ASSERT_NE(earlyId, 0u);
  const SipDlgId dlg = find(confirmedId)->dlgInfo.dlgList[0].mDlgId;

  SipEntity *e = mStack->entity();
  gHeard.clear();
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);

  EXPECT_EQ(find(earlyId), nullptr);
  ASSERT_NE(find(confirmedId), nullptr);
  EXPECT_FALSE(sipCallHasFlag(find(confirmedId), sipCallFlag::needSyncWithDlg));
  EXPECT_EQ(heard(confirmedId), (std::vector<std::string>{"sipCallEvtId_NeedSync"}));
  EXPECT_TRUE(heard(earlyId).empty());
  EXPECT_EQ(dialogs(), 1u);

  // Its in-dialog BYE is matched and the call goes on to its end here.
  ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKtobye", "to-confirmed"), sipRtn_OK);
  EXPECT_EQ(heard(confirmedId).back(), "sipCallEvtId_Released");
  EXPECT_EQ(find(confirmedId)->dlgInfo.dlgList[0].mDlgId, dlg);
  ASSERT_EQ(cmd(sipCallSubRsp, confirmedId, prepRsp(confirmedId, sipMethod_BYE, 200)), sipRtn_OK);
  EXPECT_EQ(heard(confirmedId).back(), "sipCallEvtId_Terminated");
  EXPECT_EQ(calls(), 0u);
}

// A 200 of Bob's to Alice's INVITE of call-ID callId, through a proxy towards Bob that
// record-routed above this node (whose own entry the INVITEs carry, its user part naming the
// call).
sipdlgtest::Headers ownRoute(const std::string &user) {
  return {{"Record-Route", "<sip:" + user + "@10.0.0.1:5060;lr>"}};
}
std::string withProxyRoute(std::string answer) {
  const size_t at = answer.find("Record-Route: ");
  if (at != std::string::npos) answer.insert(at + 14, "<sip:p.biloxi.example.com;lr>, ");
  return answer;
}
std::string bobsAnswer(const std::string &callId, const std::string &toTag,
                       const std::string &contact = "<sip:bob@client.biloxi.example.com>",
                       const std::string &from = "<sip:alice@atlanta.example.com>;tag=a1",
                       const std::string &to = "<sip:bob@biloxi.example.com>") {
  return withProxyRoute(
      "SIP/2.0 200 OK\r\n"
      "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKgone-" + callId + "\r\n"
      "Record-Route: <sip:orig-" + callId + "@10.0.0.1:5060;lr>\r\n"
      "From: " + from + "\r\n"
      "To: " + to + ";tag=" + toTag + "\r\n"
      "Call-ID: " + callId + "\r\n"
      "CSeq: 1 INVITE\r\n"
      "Contact: " + contact + "\r\n"
      "Content-Length: 0\r\n\r\n");
}

// The take-over drops the mate's ringing call with its transactions: Bob's answer then finds
// neither and gets ACK and BYE from the stack at once (a repeat of it the ACK again). The
// established call's answer, repeated, is its dialog's and left alone, the call going on; an
// answer of another fork for it opens a dialog nobody holds and is ended alone. The node's layer
// names each call it took over to the stack (the key its entry's user part gives); a stray
// naming none is dropped.
// This node's entries as the test writes them: user part orig-<call>, the host the 2xx came to.
uint64_t keyOfTest(const char *user) { return std::hash<std::string>()(user) | 1; }
Boolean ownRouteOfTest(const SipRecRouteValue *uri, const SipTpInfo *tp, uint64_t *key) {
  if (strncmp(uri->mUserInfo, "orig-", 5) != 0 ||
      strcmp(uri->mAddress.mHost.mValue, tp->mLocalAddr.mHost.mValue) != 0)
    return uFalse;
  *key = keyOfTest(uri->mUserInfo);
  return uTrue;
}

TEST_F(SipCallTakeOverTest, TheAnswerToTheDroppedRingingCallIsAcknowledgedAndEnded) {
  sipDlgSetOwnRouteFn(ownRouteOfTest);
  qtest::ChildResult r = qtest::runInChild([this] {
    std::string inv;
    const SipCallId a = initiate(&inv, "to-answered", ownRoute("orig-to-answered"));
    if (a == 0 || push(withProxyRoute(farResponse(inv, 200, "bob-a"))) != sipRtn_OK) return 1;
    if (cmd(sipCallAck, a, prepReq(a, sipMethod_ACK)) != sipRtn_OK) return 2;
    const SipCallId b = initiate(&inv, "to-ringing", ownRoute("orig-to-ringing"));
    if (b == 0 || push(withProxyRoute(farResponse(inv, 180, "bob-b"))) != sipRtn_OK) return 3;
    if (state(a) != sipCallState_Confirmed || state(b) != sipCallState_Early) return 4;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  SipEntity *e = mStack->entity();
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);
  ASSERT_EQ(calls(), 1u);
  ASSERT_EQ(dialogs(), 1u);
  gHeard.clear();
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(push(bobsAnswer("to-ringing", "bob-b")), sipRtn_OK);
  EXPECT_EQ(mStack->mRelayed.size(), from) << "no call taken over named yet";
  for (const char *user : {"orig-to-answered", "orig-to-ringing"})
    ASSERT_EQ(sipTrsStrayLost(e, keyOfTest(user)), sipRtn_OK);

  ASSERT_EQ(push(bobsAnswer("to-ringing", "bob-b")), sipRtn_OK);
  const std::vector<std::string> acks = relayedSince(from, "ACK "), byes = relayedSince(from, "BYE ");
  ASSERT_EQ(acks.size(), 1u);
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(mStack->mRelayed.size(), from + 2);
  for (const std::string &m : {acks[0], byes[0]}) {
    EXPECT_EQ(startOf(m).substr(4), "sip:bob@client.biloxi.example.com SIP/2.0");
    EXPECT_EQ(hdr(decoded(m), "Route"), "<sip:p.biloxi.example.com;lr>");
    EXPECT_EQ(hdr(decoded(m), "Route", 1), "");
    EXPECT_EQ(hdr(decoded(m), "To"), "<sip:bob@biloxi.example.com>;tag=bob-b");
    EXPECT_EQ(hdr(decoded(m), "From"), "<sip:alice@atlanta.example.com>;tag=a1");
    EXPECT_EQ(hdr(decoded(m), "Call-ID"), "to-ringing");
  }
  EXPECT_EQ(hdr(decoded(acks[0]), "CSeq"), "1 ACK");
  EXPECT_EQ(hdr(decoded(byes[0]), "CSeq"), "2 BYE");
  // Its repeat, T1 later as its sender resends it.
  mStack->advanceMs(500);
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(bobsAnswer("to-ringing", "bob-b")), sipRtn_OK);
  EXPECT_EQ(relayedSince(from, "ACK ").size(), 1u);
  EXPECT_EQ(mStack->mRelayed.size(), from + 1) << "no second BYE";

  from = mStack->mRelayed.size();
  ASSERT_EQ(push(bobsAnswer("to-answered", "bob-a")), sipRtn_OK);
  EXPECT_EQ(mStack->mRelayed.size(), from) << "the held call's answer is left alone";
  // A fork's outbound GRUU contact (RFC 5626, RFC 5627), longer than a dialog's target: the
  // BYE goes to its URI whole, the Contact's own parameters left out.
  const std::string target = "sip:bob@client.biloxi.example.com;transport=tcp;ob;gr=urn:uuid:"
                             "f81d4fae-7dec-11d0-a765-00a0c91e6bf6;pn-prid=" +
                             std::string(120, 'p');
  ASSERT_EQ(push(bobsAnswer("to-answered", "bob-fork", "<" + target + ">;expires=60")), sipRtn_OK);
  ASSERT_EQ(relayedSince(from, "BYE ").size(), 1u);
  EXPECT_EQ(startOf(relayedSince(from, "BYE ")[0]), "BYE " + target + " SIP/2.0");
  EXPECT_EQ(hdr(decoded(relayedSince(from, "BYE ")[0]), "To"),
            "<sip:bob@biloxi.example.com>;tag=bob-fork");
  // The ACK and BYE carry From and To as the 2xx wrote them, in each form of a name-addr
  // (RFC 3261 25.1), however long: display names quoted with escapes or as tokens, URI
  // parameters inside <>, header parameters after it, an addr-spec.
  const std::string longName = "\"" + std::string(120, 'n') + "\"";
  const struct {
    const char *mName;
    std::string mFrom, mTo;
  } forms[] = {
      {"quoted names with escapes, parameters",
       "\"Alice \\\"A.\\\" Smith\" <sip:+15551234@atlanta.example.com;user=phone>;tag=a1;x-p=1",
       "\"Bob\\\\B\" <sip:bob@biloxi.example.com;transport=tcp>;x-q=\"v;w\""},
      {"token names", "Alice Smith <sip:alice@atlanta.example.com>;tag=a1",
       "Bob <sip:bob@biloxi.example.com>"},
      {"names past a dialog's 127 octets",
       longName + " <sip:alice@atlanta.example.com;transport=tcp>;tag=a1",
       longName + " <sip:bob@biloxi.example.com;x=" + std::string(60, 'x') + ">"},
      {"addr-specs", "sip:alice@atlanta.example.com;tag=a1", "sip:bob@biloxi.example.com"},
  };
  int fork = 0;
  for (const auto &f : forms) {
    SCOPED_TRACE(f.mName);
    const std::string tag = "bob-form" + std::to_string(++fork);
    ASSERT_EQ(sipTrsStrayLost(e, keyOfTest("orig-to-answered")), sipRtn_OK);
    from = mStack->mRelayed.size();
    ASSERT_EQ(push(bobsAnswer("to-answered", tag, "<sip:bob@client.biloxi.example.com>", f.mFrom,
                              f.mTo)),
              sipRtn_OK);
    const std::vector<std::string> ack = relayedSince(from, "ACK "), bye = relayedSince(from, "BYE ");
    ASSERT_EQ(ack.size(), 1u);
    ASSERT_EQ(bye.size(), 1u);
    for (const std::string &m : {ack[0], bye[0]}) {
      EXPECT_EQ(hdr(decoded(m), "From"), f.mFrom);
      EXPECT_EQ(hdr(decoded(m), "To"), f.mTo + ";tag=" + tag);
    }
  }
  EXPECT_TRUE(gHeard.empty());
  EXPECT_EQ(calls(), 1u);
  EXPECT_EQ(dialogs(), 1u);
  sipDlgSetOwnRouteFn(nullptr);
}

}  // namespace
