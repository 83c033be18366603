// Whole calls through the usages' interface on the relay-mode stack: the usage registers with
// sipDlgMgrInit, makes every in-dialog message with sipDlgMakeReq or sipDlgMakeResp and sends it
// with sipDlgSend; a scripted far end answers from the relay. Both sides of a call, CANCEL, the
// ACK to a failure, a copy for a second peer, the digest challenge of a retried INVITE, and a
// cluster switched over with its dialog still answering.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SipDlgLayerEnv.h"
#include "base/Sec/SecDigest.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipDlg/SipDlgMsg.h"

namespace {

using sipdlgtest::Headers;
using sipdlgtest::LayerEnv;
using sipdlgtest::UsageCall;

class SipDlgFlowTest : public LayerEnv {
 protected:
  void SetUp() override {
    setUpUnregistered();
    SipDlgUsageInfo u = usage(sipDlgUsage_Call);
    ASSERT_EQ(sipDlgMgrInit(mStack->entity(), sipDlgUsage_Call, u.mMsgRecvFn, u.mEventFn,
                            u.mTrsEventFn, u.mTraceFn),
              sipRtn_OK);
  }

  // An originating dialog of the call usage that has sent its INVITE; the relayed text in *sent.
  SipDlgId invite(std::string *sent, const char *callId = "flow-call") {
    SipDlgCreateInfo info;
    memset(&info, 0, sizeof(info));
    strcpy(info.mCallID, callId);
    strcpy(info.mLocalTag, "a1");
    strcpy(info.mLocalURI, "sip:alice@atlanta.example.com");
    strcpy(info.mRemoteURI, "sip:bob@biloxi.example.com");
    strcpy(info.mLocalTargetURI, "sip:alice@client.atlanta.example.com");
    strcpy(info.mReqURI, "sip:bob@biloxi.example.com");
    SipDlgId id = 0;
    EXPECT_EQ(sipDlgCreate(&id, sipDlgUsage_Call, &mCallInfo, sipdlgtest::tuple(), &info),
              sipRtn_OK);
    SipMsgId msg = 0;
    EXPECT_EQ(sipDlgMakeReq(id, sipMethod_INVITE, &msg), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    EXPECT_EQ(sipDlgSend(id, msg), sipRtn_OK);
    std::vector<std::string> out = relayedSince(from, "INVITE ");
    EXPECT_EQ(out.size(), 1u);
    *sent = out.empty() ? std::string() : out[0];
    return id;
  }
  // Makes and sends a request of the dialog; the text relayed for it.
  std::string send(SipDlgId id, SipMethod method) {
    SipMsgId msg = 0;
    EXPECT_EQ(sipDlgMakeReq(id, method, &msg), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    SipRtn rc = sipDlgSend(id, msg);
    EXPECT_EQ(rc, sipRtn_OK);
    if (rc != sipRtn_OK) sipMsgDelete(msg);
    std::vector<std::string> out = relayedSince(from, STR_SipMethod(method, uTrue));
    return out.empty() ? std::string() : out.back();
  }
  // Makes and sends a response; the text relayed for it.
  std::string answer(SipDlgId id, SipMethod method, uint16_t code, uint32_t cseq) {
    SipMsgId msg = 0;
    EXPECT_EQ(sipDlgMakeResp(id, method, code, &msg, cseq, nullptr), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    SipRtn rc = sipDlgSend(id, msg);
    EXPECT_EQ(rc, sipRtn_OK);
    if (rc != sipRtn_OK) sipMsgDelete(msg);
    std::vector<std::string> out = relayedSince(from, "SIP/2.0 " + std::to_string(code));
    return out.empty() ? std::string() : out.back();
  }
  // The messages the call usage got, as "dialog: start line".
  std::vector<std::string> heard(size_t from = 0) const {
    std::vector<std::string> v;
    for (size_t i = from; i < mCalls.size(); ++i) {
      if (mCalls[i].mKind == UsageCall::Msg) v.push_back(startOf(mCalls[i].mText));
    }
    return v;
  }
  SipDlgId lastMsgDialog() const {
    std::vector<UsageCall> v = callsOf(UsageCall::Msg);
    return v.empty() ? 0 : v.back().mDlgId;
  }
  static std::string header(const std::string &text, const std::string &name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
  }
  // Bob's terminating dialog, answered 180 and 200 with its own tag and acknowledged.
  SipDlgId bobConfirmed() {
    EXPECT_EQ(pushInvite("z9hG4bKflow1"), sipRtn_OK);
    SipDlgId id = lastMsgDialog();
    EXPECT_EQ(sipDlgSetLocalTag(id, kBobTag), sipRtn_OK);
    EXPECT_EQ(sipDlgSetLocalTargetURI(id, "sip:bob@client.biloxi.example.com"), sipRtn_OK);
    EXPECT_EQ(statusOf(answer(id, sipMethod_INVITE, 180, 1)), 180);
    EXPECT_EQ(statusOf(answer(id, sipMethod_INVITE, 200, 1)), 200);
    EXPECT_EQ(
        mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKflowack", kCallId, kAliceTag, kBobTag),
                     sipdlgtest::tuple()),
        sipRtn_OK);
    return id;
  }
};

TEST_F(SipDlgFlowTest, RegistrationChecksItsArgumentsAndTheStack) {
  SipDlgUsageInfo u = usage(sipDlgUsage_Subscription, false);
  SipEntity *e = mStack->entity();
  EXPECT_EQ(sipDlgMgrInit(nullptr, sipDlgUsage_Subscription, u.mMsgRecvFn, u.mEventFn,
                          u.mTrsEventFn, nullptr),
            sipRtn_BadArg);
  EXPECT_EQ(sipDlgMgrInit(e, sipDlgUsage_Subscription, nullptr, u.mEventFn, u.mTrsEventFn, nullptr),
            sipRtn_BadArg);
  EXPECT_EQ(
      sipDlgMgrInit(e, sipDlgUsage_Subscription, u.mMsgRecvFn, nullptr, u.mTrsEventFn, nullptr),
      sipRtn_BadArg);
  EXPECT_EQ(sipDlgMgrInit(e, sipDlgUsage_Subscription, u.mMsgRecvFn, u.mEventFn, nullptr, nullptr),
            sipRtn_BadArg);
  EXPECT_EQ(sipDlgMgrInit(e, sipDlgUsage_None, u.mMsgRecvFn, u.mEventFn, u.mTrsEventFn, nullptr),
            sipRtn_BadArg);
  int other = 0;
  EXPECT_EQ(sipDlgMgrInit(reinterpret_cast<SipEntity *>(&other), sipDlgUsage_Subscription,
                          u.mMsgRecvFn, u.mEventFn, u.mTrsEventFn, nullptr),
            sipRtn_InvalParam);
  // Without a trace handler.
  EXPECT_EQ(
      sipDlgMgrInit(e, sipDlgUsage_Subscription, u.mMsgRecvFn, u.mEventFn, u.mTrsEventFn, nullptr),
      sipRtn_OK);
  EXPECT_EQ(
      sipDlgMgrInit(e, sipDlgUsage_Subscription, u.mMsgRecvFn, u.mEventFn, u.mTrsEventFn, nullptr),
      sipRtn_Already);
  EXPECT_EQ(sipDlgMgrTerm(sipDlgUsage_Subscription), sipRtn_OK);
  EXPECT_EQ(sipDlgMgrTerm(sipDlgUsage_Max), sipRtn_BadArg);
  EXPECT_EQ(SipDlgEntity::sGetInstance()->mUsageOf(sipDlgUsage_Subscription), nullptr);
}

TEST_F(SipDlgFlowTest, TheCallingSideRunsInviteToByeThroughTheInterface) {
  std::string inv;
  SipDlgId id = invite(&inv);
  EXPECT_EQ(startOf(inv), "INVITE sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(header(inv, "CSeq"), "1 INVITE");
  EXPECT_EQ(header(inv, "Contact"), "sip:alice@client.atlanta.example.com");

  ASSERT_EQ(mStack->push(farResponse(inv, 180, kBobTag), sipdlgtest::tuple()), sipRtn_OK);
  ASSERT_EQ(mStack->push(farResponse(inv, 200, kBobTag), sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_EQ(heard(), (std::vector<std::string>{"SIP/2.0 180 Answer", "SIP/2.0 200 Answer"}));
  EXPECT_EQ(lastMsgDialog(), id);

  // The ACK and the BYE go to Bob's Contact with his tag.
  std::string ack = send(id, sipMethod_ACK);
  EXPECT_EQ(startOf(ack), "ACK sip:bob@client.biloxi.example.com SIP/2.0");
  EXPECT_EQ(header(ack, "CSeq"), "1 ACK");
  std::string bye = send(id, sipMethod_BYE);
  EXPECT_EQ(startOf(bye), "BYE sip:bob@client.biloxi.example.com SIP/2.0");
  EXPECT_EQ(header(bye, "CSeq"), "2 BYE");
  EXPECT_NE(header(bye, "To").find(std::string("tag=") + kBobTag), std::string::npos);
  ASSERT_EQ(mStack->push(farResponse(bye, 200, kBobTag), sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_EQ(heard().back(), "SIP/2.0 200 Answer");

  // The usage lets go: its last unbind deletes the dialog.
  EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Call), sipRtn_OK);
  SipDlgInfo info;
  EXPECT_EQ(sipDlgGetInfo(id, &info), sipRtn_NotExist);
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SipDlgFlowTest, TheCalledSideAnswersBindsRebindsAndUnbinds) {
  SipDlgId id = bobConfirmed();
  ASSERT_NE(id, 0u);
  std::vector<std::string> relayed = relayedSince(0, "SIP/2.0 200");
  ASSERT_FALSE(relayed.empty());
  EXPECT_NE(header(relayed.back(), "To").find(std::string("tag=") + kBobTag), std::string::npos);
  EXPECT_EQ(header(relayed.back(), "Contact"), "sip:bob@client.biloxi.example.com");
  EXPECT_EQ(heard(), (std::vector<std::string>{"INVITE sip:bob@biloxi.example.com SIP/2.0",
                                               "ACK sip:bob@biloxi.example.com SIP/2.0"}));

  // Bound when it was announced; the usage moves its value and a second usage joins.
  int moved = 0;
  EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Call, &moved), sipRtn_Already);
  EXPECT_EQ(sipDlgRebindUsage(id, sipDlgUsage_Call, &moved), sipRtn_OK);
  EXPECT_EQ(sipDlgBindUsage(id, sipDlgUsage_Subscription, &mSubsInfo), sipRtn_OK);

  size_t from = mCalls.size();
  ASSERT_EQ(
      mStack->push(farRequest(sipMethod_BYE, 2, "z9hG4bKflowbye", kCallId, kAliceTag, kBobTag),
                   sipdlgtest::tuple()),
      sipRtn_OK);
  std::vector<UsageCall> msgs = callsOf(UsageCall::Msg);
  ASSERT_GT(mCalls.size(), from);
  EXPECT_EQ(startOf(msgs.back().mText), "BYE sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(msgs.back().mUsageInfo, &moved);
  EXPECT_EQ(statusOf(answer(id, sipMethod_BYE, 200, 2)), 200);

  EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Call), sipRtn_OK);
  EXPECT_EQ(dialogs(), 1u);
  EXPECT_EQ(sipDlgUnbindUsage(id, sipDlgUsage_Subscription), sipRtn_OK);
  EXPECT_EQ(dialogs(), 0u);
}

TEST_F(SipDlgFlowTest, CancelAndTheAckToAFailure) {
  // The stack builds the CANCEL of the INVITE.
  std::string inv;
  SipDlgId id = invite(&inv, "flow-cancel");
  std::string cancel = send(id, sipMethod_CANCEL);
  EXPECT_EQ(startOf(cancel), "CANCEL sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(header(cancel, "CSeq"), "1 CANCEL");
  EXPECT_EQ(header(cancel, "Via"), header(inv, "Via"));
  EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);

  // After an early dialog with Bob's Contact, a 486: the ACK goes to the first Request-URI.
  id = invite(&inv, "flow-busy");
  ASSERT_EQ(mStack->push(farResponse(inv, 180, kBobTag), sipdlgtest::tuple()), sipRtn_OK);
  SipDlgInfo info;
  ASSERT_EQ(sipDlgGetInfo(id, &info), sipRtn_OK);
  EXPECT_STREQ(info.mRemoteTargetURI, "sip:bob@client.biloxi.example.com");
  ASSERT_EQ(mStack->push(farResponse(inv, 486, kBobTag), sipdlgtest::tuple()), sipRtn_OK);
  SipMsgId ack = 0;
  ASSERT_EQ(sipDlgMakeReq(id, sipMethod_ACK, &ack), sipRtn_OK);
  mIds.push_back(ack);
  char uri[128];
  SipMethod method = SipMethod();
  unsigned used = 0;
  EXPECT_EQ(sipMsgGetReqLine(ack, &method, uri, sizeof(uri), &used), sipRtn_OK);
  EXPECT_EQ(method, sipMethod_ACK);
  EXPECT_STREQ(uri, "sip:bob@biloxi.example.com");
  uint32_t cseq = 0;
  ASSERT_EQ(sipDlgMsgGetCSeq(ack, &cseq), sipRtn_OK);
  EXPECT_EQ(cseq, 1u);
}

// Where a call's request inside the dialog goes (RFC 3261 12.2.1.1, 16.6 steps 6-7, RFC 3263
// 4.1): the first entry of the route set the 2xx gave, else the remote target, with its port and
// transport; not the address the INVITE went to (198.51.100.1:5060). Both the ACK of the 2xx
// and a new transaction (BYE); a host name, or an address the local end cannot reach, keeps the
// INVITE's address.
TEST_F(SipDlgFlowTest, ARequestInsideTheCallGoesToItsRouteSetElseItsTarget) {
  struct Case {
    const char *recordRoute;  // of the 2xx, "" for none
    const char *contact;
    SipProtocol proto;
    const char *host;
    uint16_t port;
    const char *requestUri;  // of the BYE
    const char *lastRoute;   // of the BYE, "" for none
  } cases[] = {
      {"<sip:192.0.2.7:5070;lr;transport=tcp>", "<sip:bob@198.51.100.9:5072>", sipProtocol_tcp,
       "192.0.2.7", 5070, "sip:bob@198.51.100.9:5072", "<sip:192.0.2.7:5070;lr;transport=tcp>"},
      {"", "<sip:bob@198.51.100.9:5072>", sipProtocol_udp, "198.51.100.9", 5072,
       "sip:bob@198.51.100.9:5072", ""},
      {"", "<sip:bob@198.51.100.9;transport=TCP>", sipProtocol_tcp, "198.51.100.9", 5060,
       "sip:bob@198.51.100.9;transport=TCP", ""},
      {"<sips:192.0.2.7;lr>", "<sips:bob@198.51.100.9>", sipProtocol_tls, "192.0.2.7", 5061,
       "sips:bob@198.51.100.9", "<sips:192.0.2.7;lr>"},
      // An address of another family than the dialog's local end (10.0.0.1) cannot be sent to
      // from it: the INVITE's address.
      {"<sip:[2001:db8::7]:5070;lr>", "<sip:bob@198.51.100.9>", sipProtocol_udp, "198.51.100.1",
       5060, "sip:bob@198.51.100.9", "<sip:[2001:db8::7]:5070;lr>"},
      // The callee's proxy on top of the 2xx's Record-Route is the last of the caller's route.
      {"<sip:192.0.2.8;lr>, <sip:192.0.2.7:5080;lr>", "<sip:bob@198.51.100.9>", sipProtocol_udp,
       "192.0.2.7", 5080, "sip:bob@198.51.100.9", "<sip:192.0.2.8;lr>"},
      // A strict router: its URI the Request-URI, the target the last Route (RFC 3261 16.6.6).
      {"<sip:192.0.2.8:5080>", "<sip:bob@198.51.100.9:5072>", sipProtocol_udp, "192.0.2.8", 5080,
       "sip:192.0.2.8:5080", "<sip:bob@198.51.100.9:5072>"},
      {"<sip:p1.example.com;lr>", "<sip:bob@198.51.100.9>", sipProtocol_udp, "198.51.100.1",
       5060, "sip:bob@198.51.100.9", "<sip:p1.example.com;lr>"},
      // maddr in place of the host, the port and transport the URI's (RFC 3263 4); a name in
      // it keeps the INVITE's address as a host name does.
      {"<sip:p1.example.com:5090;lr;maddr=192.0.2.9;transport=tcp>", "<sip:bob@198.51.100.9>",
       sipProtocol_tcp, "192.0.2.9", 5090, "sip:bob@198.51.100.9",
       "<sip:p1.example.com:5090;lr;maddr=192.0.2.9;transport=tcp>"},
      {"", "<sip:bob@198.51.100.9;maddr=192.0.2.10>", sipProtocol_udp, "192.0.2.10", 5060,
       "sip:bob@198.51.100.9;maddr=192.0.2.10", ""},
      {"<sip:[2001:db8::7]:5070;lr;maddr=192.0.2.11>", "<sip:bob@198.51.100.9>", sipProtocol_udp,
       "192.0.2.11", 5070, "sip:bob@198.51.100.9", "<sip:[2001:db8::7]:5070;lr;maddr=192.0.2.11>"},
      {"<sip:192.0.2.7;lr;maddr=p2.example.com>", "<sip:bob@198.51.100.9>", sipProtocol_udp,
       "198.51.100.1", 5060, "sip:bob@198.51.100.9", "<sip:192.0.2.7;lr;maddr=p2.example.com>"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.recordRoute) + " " + c.contact);
    std::string inv;
    const std::string callId = "flow-hop-" + std::to_string(n++);
    SipDlgId id = invite(&inv, callId.c_str());
    std::string ok = farResponse(inv, 200, kBobTag);
    const std::string bobAt = "<sip:bob@client.biloxi.example.com>";
    ok.replace(ok.find(bobAt), bobAt.size(), c.contact);
    if (c.recordRoute[0] != '\0')
      ok.insert(ok.find("Contact:"), std::string("Record-Route: ") + c.recordRoute + "\r\n");
    ASSERT_EQ(mStack->push(ok, sipdlgtest::tuple()), sipRtn_OK);
    size_t from = mStack->mRelayed.size();
    std::string ack = send(id, sipMethod_ACK);
    std::string bye = send(id, sipMethod_BYE);
    ASSERT_EQ(mStack->mRelayed.size(), from + 2);
    for (size_t i = from; i < from + 2; ++i) {
      const SipTpInfo &tp = mStack->mRelayed[i].mTpInfo;
      SCOPED_TRACE(startOf(mStack->mRelayed[i].mText));
      EXPECT_EQ(tp.mProtocol, c.proto);
      EXPECT_STREQ(tp.mRemoteAddr.mHost.mValue, c.host);
      EXPECT_EQ(tp.mRemoteAddr.mPort, c.port);
      // The local end and the cluster stay the dialog's.
      EXPECT_STREQ(tp.mLocalAddr.mHost.mValue, "10.0.0.1");
      EXPECT_EQ(tp.mClusterId, sipdlgtest::kClust);
    }
    EXPECT_EQ(startOf(bye), std::string("BYE ") + c.requestUri + " SIP/2.0");
    const size_t last = bye.rfind("\r\nRoute: ");
    EXPECT_EQ(last == std::string::npos
                  ? std::string()
                  : bye.substr(last + 9, bye.find("\r\n", last + 2) - last - 9),
              c.lastRoute);
    EXPECT_EQ(startOf(ack).substr(0, 4 + strlen(c.requestUri)),
              std::string("ACK ") + c.requestUri);
    // Room for the next case's dialog.
    EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
  }
}

// The called side: its route set is the INVITE's Record-Route, and a request its usage passes
// on with a Route of its own (a proxy relaying the caller's) goes where that Route says, while
// its answer to the INVITE goes back where the INVITE came from.
TEST_F(SipDlgFlowTest, TheCalledSideSendsAlongTheInvitesRecordRouteAndAnswersWhereAsked) {
  ASSERT_EQ(pushInvite("z9hG4bKhop1", kCallId, kAliceTag,
                       {{"Record-Route", "<sip:192.0.2.7:5070;lr;transport=tcp>"},
                        {"Record-Route", "<sip:192.0.2.8;lr>"}}),
            sipRtn_OK);
  SipDlgId id = lastMsgDialog();
  ASSERT_EQ(sipDlgSetLocalTag(id, kBobTag), sipRtn_OK);
  ASSERT_EQ(sipDlgSetLocalTargetURI(id, "sip:bob@client.biloxi.example.com"), sipRtn_OK);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(statusOf(answer(id, sipMethod_INVITE, 200, 1)), 200);
  ASSERT_EQ(mStack->mRelayed.size(), from + 1);
  EXPECT_EQ(mStack->mRelayed[from].mTpInfo.mProtocol, sipProtocol_udp);
  EXPECT_STREQ(mStack->mRelayed[from].mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.1");

  struct Sent {
    std::string text;  // "" : an INFO the dialog makes
    SipProtocol proto;
    const char *host;
    uint16_t port;
  } sent[] = {
      {"", sipProtocol_tcp, "192.0.2.7", 5070},
      {"MESSAGE sip:alice@198.51.100.5:5062 SIP/2.0\r\n"
       "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKhoprelay\r\n"
       "Route: <sip:192.0.2.9:5090;lr>\r\nMax-Forwards: 69\r\n"
       "From: Bob <sip:bob@biloxi.example.com>;tag=" + std::string(kBobTag) +
           "\r\nTo: Alice <sip:alice@atlanta.example.com>;tag=" + kAliceTag +
           "\r\nCall-ID: " + kCallId + "\r\nCSeq: 9 MESSAGE\r\nContent-Length: 0\r\n\r\n",
       sipProtocol_udp, "192.0.2.9", 5090},
  };
  for (const Sent &c : sent) {
    from = mStack->mRelayed.size();
    if (c.text.empty())
      send(id, sipMethod_INFO);
    else
      ASSERT_EQ(sendText(id, c.text), sipRtn_OK);
    ASSERT_EQ(mStack->mRelayed.size(), from + 1);
    const SipTpInfo &tp = mStack->mRelayed[from].mTpInfo;
    SCOPED_TRACE(startOf(mStack->mRelayed[from].mText));
    EXPECT_EQ(tp.mProtocol, c.proto);
    EXPECT_STREQ(tp.mRemoteAddr.mHost.mValue, c.host);
    EXPECT_EQ(tp.mRemoteAddr.mPort, c.port);
  }
}

TEST_F(SipDlgFlowTest, ACopyTakesTheAnswersOfASecondPeer) {
  std::string inv;
  SipDlgId id = invite(&inv, "flow-fork");
  char second[] = "b2";
  SipDlgId copy = 0;
  ASSERT_EQ(sipDlgCopy(id, &copy, second), sipRtn_OK);
  ASSERT_EQ(mStack->push(farResponse(inv, 180, "b1"), sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_EQ(lastMsgDialog(), id);
  ASSERT_EQ(mStack->push(farResponse(inv, 200, second), sipdlgtest::tuple()), sipRtn_OK);
  EXPECT_EQ(lastMsgDialog(), copy);
  EXPECT_EQ(callsOf(UsageCall::Msg).back().mUsageInfo, &mCallInfo);
  SipDlgInfo info;
  ASSERT_EQ(sipDlgGetInfo(copy, &info), sipRtn_OK);
  EXPECT_STREQ(info.mRemoteTag, "b2");
  std::string ack = send(copy, sipMethod_ACK);
  EXPECT_NE(header(ack, "To").find("tag=b2"), std::string::npos);
}

TEST_F(SipDlgFlowTest, ARetriedInviteCarriesTheChallengeBackToItsDialog) {
  ASSERT_EQ(pushInvite("z9hG4bKauth1"), sipRtn_OK);
  SipDlgId id = lastMsgDialog();
  ASSERT_NE(id, 0u);
  SipAuthInfo a;
  memset(&a, 0, sizeof(a));
  strcpy(a.mPrid, "alice@atlanta.example.com");
  strcpy(a.mRealm, "atlanta.example.com");
  a.mAlg = sipDigestAlg_MD5;
  a.mQopCnt = 1;
  a.mQop[0] = sipDigestQop_Auth;
  strcpy(a.u.digestMD5.u.mPasswd, "zanzibar");
  ASSERT_EQ(sipDlgSetAuthInfo(id, a), sipRtn_OK);
  ASSERT_EQ(sipDlgSetLocalTag(id, kBobTag), sipRtn_OK);
  ASSERT_EQ(sipDlgSetLocalTargetURI(id, "sip:bob@client.biloxi.example.com"), sipRtn_OK);
  std::string challenge = header(answer(id, sipMethod_INVITE, 401, 1), "WWW-Authenticate");
  ASSERT_NE(challenge.find("realm=\"atlanta.example.com\""), std::string::npos) << challenge;
  auto param = [&](const std::string &name) {
    size_t at = challenge.find(name + "=\"");
    if (at == std::string::npos) return std::string();
    at += name.size() + 2;
    return challenge.substr(at, challenge.find('"', at) - at);
  };
  const std::string nonce = param("nonce"), opaque = param("opaque");
  ASSERT_EQ(nonce.size(), 28u);
  ASSERT_EQ(opaque.size(), 12u);

  // Alice's answer to the challenge: RFC 2617 digest over her password.
  const std::string uri = "sip:bob@biloxi.example.com", cnonce = "0a4f113b";
  SecDigestCalHA1_IN in1 = {secDigestAlgo_MD5, a.mPrid, 25,      a.mRealm, 19, "zanzibar", 8,
                            nullptr,           0,       nullptr, 0};
  SecDigestCalHA2_IN in2 = {secDigestAlgo_MD5, secDigestQoP_auth,
                            "INVITE",          6,
                            uri.c_str(),       static_cast<uint32_t>(uri.size()),
                            nullptr,           0};
  SecDigestCal_IN in3;
  memset(&in3, 0, sizeof(in3));
  ASSERT_EQ(secDigestCalHA1(&in1, in3.ha1), uTrue);
  ASSERT_EQ(secDigestCalHA2(&in2, in3.ha2), uTrue);
  in3.algo = secDigestAlgo_MD5;
  in3.qop = secDigestQoP_auth;
  in3.nonce = nonce.c_str();
  in3.nonceLen = static_cast<uint32_t>(nonce.size());
  strcpy(in3.nonceCnt, "00000001");
  in3.cnonce = cnonce.c_str();
  in3.cnonceLen = static_cast<uint32_t>(cnonce.size());
  SecDigestHashHex response;
  ASSERT_EQ(secDigestCal(&in3, response), uTrue);
  const std::string cred =
      "Digest username=\"alice@atlanta.example.com\", "
      "realm=\"atlanta.example.com\", nonce=\"" +
      nonce + "\", uri=\"" + uri + "\", algorithm=MD5, qop=auth, nc=00000001, cnonce=\"" + cnonce +
      "\", response=\"" + response + "\", opaque=\"" + opaque + "\"";

  std::vector<SipRtn> checks;
  mOnMsg = [&](const UsageCall &c) {
    if (startOf(c.mText).rfind("INVITE", 0) != 0) return;
    checks.push_back(sipDlgCheckAuth(c.mDlgId, c.mMsgId));
    checks.push_back(sipDlgCheckAuth(c.mDlgId, c.mMsgId));
  };
  unsigned before = dialogs();
  ASSERT_EQ(mStack->push(farRequest(sipMethod_INVITE, 2, "z9hG4bKauth2", kCallId, kAliceTag, "",
                                    {{"Authorization", cred}}),
                         sipdlgtest::tuple()),
            sipRtn_OK);
  EXPECT_EQ(lastMsgDialog(), id);  // no new dialog for the retry
  EXPECT_EQ(dialogs(), before);
  EXPECT_EQ(checks, (std::vector<SipRtn>{sipRtn_OK, sipRtn_AuthErr}));
  EXPECT_EQ(statusOf(answer(id, sipMethod_INVITE, 200, 2)), 200);
}

TEST_F(SipDlgFlowTest, AClusterSwitchedOverKeepsItsConfirmedDialogAnswering) {
  SipDlgId id = bobConfirmed();
  ASSERT_NE(id, 0u);
  SipEntity *e = mStack->entity();
  const unsigned char clust = sipdlgtest::kClust;

  ASSERT_EQ(sipSetHaStatus(e, clust, sipHaStatus_Active), sipRtn_OK);
  SipDlgCTX *rec = dialog(id);
  ASSERT_NE(rec, nullptr);
  const uint32_t tctxBefore = rec->mTDlgId;
  EXPECT_EQ(sipDlgLoadData(clust), sipRtn_OK);  // an active cluster is left alone
  EXPECT_EQ(dialog(id)->mTDlgId, tctxBefore);

  // Standby: the contexts go, the records stay; active again: rebuilt and synced.
  ASSERT_EQ(sipSetHaStatus(e, clust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipDlgClearData(clust), sipRtn_OK);
  ASSERT_NE(dialog(id), nullptr);
  EXPECT_EQ(tctx(dialog(id)), nullptr);
  ASSERT_EQ(sipDlgLoadData(clust), sipRtn_OK);
  ASSERT_EQ(sipSetHaStatus(e, clust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(clust), sipRtn_OK);
  ASSERT_NE(tctx(dialog(id)), nullptr);

  ASSERT_EQ(
      mStack->push(farRequest(sipMethod_BYE, 2, "z9hG4bKafterswitch", kCallId, kAliceTag, kBobTag),
                   sipdlgtest::tuple()),
      sipRtn_OK);
  EXPECT_EQ(heard().back(), "BYE sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(lastMsgDialog(), id);
  EXPECT_EQ(statusOf(answer(id, sipMethod_BYE, 200, 2)), 200);
}

// This node's own Record-Route entries in the table below: lr and this host.
Boolean ownEntry(const SipUri *uri, const SipTpInfo *, uint64_t *) {
  return uri != nullptr && (uri->bit_mask & SipUri_lr_present) &&
                 strcmp(uri->mAddress.mHost.mValue, "own.example.net") == 0
             ? uTrue
             : uFalse;
}

// One call through a strict router (RFC 2543) on the dialog layer: this node's two entries
// (originating, terminating) each a dialog of its own sharing Call-ID and tags, told apart by
// their routes. Caller direction: Bob's two called dialogs, Alice sending; callee direction:
// Alice's two calling dialogs, Bob sending. Early: a 180 (a 183 sent reliably for PRACK) with
// tag and Record-Route, no 2xx; confirmed: the 2xx and its loose ACK.
class SipDlgStrictTest : public SipDlgFlowTest {
 protected:
  void SetUp() override {
    SipDlgFlowTest::SetUp();
    ASSERT_EQ(sipTrsSetOwnRecRouteFn(mStack->entity(), ownEntry), sipRtn_OK);
  }
  struct Call {
    std::string callId;
    bool callee;  // Bob sends
    SipDlgId ids[2] = {0, 0};
    // The routes each dialog's requests arrive with (loose form), its entry first.
    std::vector<std::string> keys[2];
    std::string target;  // the remote target of the sender's requests
    std::string fromTag, toTag;
    std::string invites[2];  // the INVITEs the calling dialogs sent
  };
  static constexpr const char *kOrig = "<sip:v01orig@own.example.net:5060;lr>";
  static constexpr const char *kTerm = "<sip:v01term@own.example.net:5070;lr>";
  static constexpr const char *kEdge = "<sip:edge.example.net:5102>";

  // side 0: the dialog of the entry a request from the sender reaches first.
  // ack0: side 0's 2xx ACKed too (not when the case is that ACK).
  void setUpCall(Call *c, bool callee, bool early, bool more, bool reliable = false,
                 bool ack0 = true) {
    c->callee = callee;
    c->target = callee ? "sip:alice@client.atlanta.example.com" : "sip:bob@client.biloxi.example.com";
    c->fromTag = callee ? kBobTag : kAliceTag;
    c->toTag = callee ? "a1" : kBobTag;
    // The caller's requests pass orig then term; the callee's term then orig.
    c->keys[0] = callee ? std::vector<std::string>{kTerm, kOrig} : std::vector<std::string>{kOrig, kTerm};
    c->keys[1] = std::vector<std::string>{std::string(callee ? kOrig : kTerm)};
    if (more) c->keys[0].push_back(kEdge), c->keys[1].push_back(kEdge);
    for (int side = 0; side < 2; ++side) {
      const std::vector<std::string> &key = c->keys[side];
      if (!callee) {
        const std::string b = "z9hG4bKs" + c->callId + "i" + std::to_string(side);
        ASSERT_EQ(pushInvite(b, c->callId), sipRtn_OK);
        c->ids[side] = lastMsgDialog();
        // The answer's Record-Route: the entries in the order they were written, last first.
        Headers rr;
        for (size_t i = key.size(); i > 0; --i) rr.push_back({"Record-Route", key[i - 1]});
        if (early && reliable) {
          rr.push_back({"Require", "100rel"});
          rr.push_back({"RSeq", "1"});
        }
        ASSERT_EQ(respond(c->ids[side], early ? (reliable ? 183 : 180) : 200, sipMethod_INVITE, 1,
                          kBobTag, rr),
                  sipRtn_OK);
        continue;
      }
      // Alice's calling dialog: its INVITE leaves with the entries this node wrote, the callee's
      // requests come back with them as Route.
      SipDlgCreateInfo info;
      memset(&info, 0, sizeof(info));
      snprintf(info.mCallID, sizeof(info.mCallID), "%s", c->callId.c_str());
      strcpy(info.mLocalTag, "a1");
      strcpy(info.mLocalURI, "sip:alice@atlanta.example.com");
      strcpy(info.mRemoteURI, "sip:bob@biloxi.example.com");
      strcpy(info.mLocalTargetURI, "sip:alice@client.atlanta.example.com");
      strcpy(info.mReqURI, "sip:bob@biloxi.example.com");
      ASSERT_EQ(sipDlgCreate(&c->ids[side], sipDlgUsage_Call, &mCallInfo, sipdlgtest::tuple(), &info),
                sipRtn_OK);
      SipMsgId msg = 0;
      ASSERT_EQ(sipDlgMakeReq(c->ids[side], sipMethod_INVITE, &msg), sipRtn_OK);
      for (const std::string &r : key) {
        std::string v = r;
        ASSERT_EQ(sipMsgAddHdrValue(msg, "Record-Route",
                                    SipMsgHdrValue{&v[0], static_cast<uint32_t>(v.size())}, uTrue),
                  sipRtn_OK);
      }
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(sipDlgSend(c->ids[side], msg), sipRtn_OK);
      std::vector<std::string> out = relayedSince(from, "INVITE ");
      ASSERT_EQ(out.size(), 1u);
      c->invites[side] = out[0];
      ASSERT_EQ(mStack->push(farResponse(out[0], early ? 180 : 200, kBobTag), sipdlgtest::tuple()),
                sipRtn_OK);
    }
    ASSERT_NE(c->ids[0], c->ids[1]);
    if (early) return;
    // The loose ACK of each 2xx.
    for (int d = 0; d < 2; ++d) {
      if (d == 0 && !ack0) continue;
      if (callee) {
        send(c->ids[d], sipMethod_ACK);
        continue;
      }
      Headers route;
      for (const std::string &r : c->keys[d]) route.push_back({"Route", r});
      ASSERT_EQ(mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKa" + c->callId + std::to_string(d),
                                        c->callId, kAliceTag, kBobTag, route),
                             sipdlgtest::tuple()),
                sipRtn_OK);
    }
  }
  // A request of the sender to side 0 in the strict form: the entry the Request-URI, the routes
  // after it, the target last.
  std::string strict(const Call &c, SipMethod method, uint32_t cseq, const std::string &branch,
                     const Headers &more = {}) const {
    const std::vector<std::string> &key = c.keys[0];
    Headers route;
    for (size_t i = 1; i < key.size(); ++i) route.push_back({"Route", key[i]});
    route.push_back({"Route", "<" + c.target + ">"});
    route.insert(route.end(), more.begin(), more.end());
    std::string t = farRequest(method, cseq, branch, c.callId, c.fromTag, c.toTag, route);
    const std::string uri = key[0].substr(1, key[0].size() - 2);
    t.replace(t.find(' ') + 1, strlen("sip:bob@biloxi.example.com"), uri);
    return t;
  }
  // The same in the loose form, as a sender that routes loosely sends it.
  std::string loose(const Call &c, SipMethod method, uint32_t cseq, const std::string &branch,
                    const Headers &more = {}) const {
    Headers route;
    for (const std::string &r : c.keys[0]) route.push_back({"Route", r});
    route.insert(route.end(), more.begin(), more.end());
    std::string t = farRequest(method, cseq, branch, c.callId, c.fromTag, c.toTag, route);
    t.replace(t.find(' ') + 1, strlen("sip:bob@biloxi.example.com"), c.target);
    return t;
  }
  // What the usage hears while f runs: "1|0 (side 0's dialog or not) start-line Route...".
  std::vector<std::string> hearing(const Call &c, const std::function<void()> &f) {
    std::vector<std::string> got;
    mOnMsg = [&](const UsageCall &u) {
      SipMsgHdrValue line = {nullptr, 0};
      std::string form;
      if (sipMsgGetHdrValue(u.mMsgId, sipMsgPDU2HeaderName(sipMsgPDU_StartLine), &line, 0) ==
          sipRtn_OK)
        form = std::string(line.mValue, line.mLength);
      unsigned routes = 0;
      sipMsgGetHdrValueCount(u.mMsgId, "Route", &routes);
      for (unsigned i = 0; i < routes; ++i) {
        SipMsgHdrValue v = {nullptr, 0};
        if (sipMsgGetHdrValue(u.mMsgId, "Route", &v, i) == sipRtn_OK)
          form += " " + std::string(v.mValue, v.mLength);
      }
      got.push_back(std::to_string(u.mDlgId == c.ids[0]) + " " + form);
    };
    f();
    mOnMsg = nullptr;
    return got;
  }
  std::string heardForm(const Call &c, SipMethod method) const {
    std::string form = "1 " + std::string(STR_SipMethod(method, uTrue)) + " " + c.target + " SIP/2.0";
    for (const std::string &r : c.keys[0]) form += " " + r;
    return form;
  }
  void endCall(const Call &c) {
    // The table's dialogs do not outlast their case.
    EXPECT_EQ(sipDlgTerm(c.ids[0]), sipRtn_OK);
    EXPECT_EQ(sipDlgTerm(c.ids[1]), sipRtn_OK);
  }
};

// A strict router (RFC 2543) sends a request of the dialog on with this node's Record-Route
// entry as Request-URI and the remote target as last Route; the stack takes it as RFC 3261 16.4
// says: the last Route the Request-URI, the entry back on top of Route, so that it reaches the
// dialog of that entry, not the other entry's. Every method a dialog carries x the caller's and
// the callee's requests x early and confirmed x no Route left after the entries or one more (the
// strict router's own); the ACK of the 2xx and the CANCEL of a re-INVITE included.
TEST_F(SipDlgStrictTest, ARequestFromAStrictRouterReachesTheDialogOfItsEntry) {
  struct Row {
    SipMethod method;
    bool caller, callee;   // sent by
    bool confirmed, early; // in
  } rows[] = {
      {sipMethod_ACK, true, true, true, false},  // of the 2xx; the callee's of its re-INVITE's
      {sipMethod_BYE, true, true, true, false},
      {sipMethod_BYE, true, false, false, true},  // RFC 3261 15: the caller's only
      {sipMethod_INFO, true, true, true, true},
      {sipMethod_INVITE, true, true, true, false},
      {sipMethod_UPDATE, true, true, true, true},
      {sipMethod_MESSAGE, true, true, true, false},
      {sipMethod_OPTIONS, true, true, true, false},
      {sipMethod_NOTIFY, true, true, true, false},
      {sipMethod_REFER, true, true, true, false},
      {sipMethod_PRACK, true, false, false, true},  // of a reliable 183 (RFC 3262)
      {sipMethod_CANCEL, true, true, true, false},  // of a re-INVITE
  };
  int n = 0;
  for (const Row &row : rows) {
    for (bool callee : {false, true}) {
      if (!(callee ? row.callee : row.caller)) continue;
      for (bool early : {false, true}) {
        if (!(early ? row.early : row.confirmed)) continue;
        for (bool more : {false, true}) {
          const std::string name = STR_SipMethod(row.method, uTrue);
          SCOPED_TRACE(name + (callee ? " callee" : " caller") + (early ? " early" : " confirmed") +
                       (more ? " one more Route" : " no Route left"));
          Call c;
          c.callId = "strict-" + std::to_string(++n);
          setUpCall(&c, callee, early, more, row.method == sipMethod_PRACK,
                    row.method != sipMethod_ACK || callee);
          if (HasFatalFailure()) return;
          const size_t from = mStack->mRelayed.size();
          const std::string branch = "z9hG4bKr" + c.callId;
          const SipMethod m = row.method;
          std::vector<std::string> want;
          Headers more2;
          if (m == sipMethod_PRACK) more2.push_back({"RAck", "1 1 INVITE"});
          std::vector<std::string> got = hearing(c, [&] {
            if (m == sipMethod_ACK && callee) {
              // Bob's re-INVITE, answered 200 by the usage; its ACK strict.
              ASSERT_EQ(mStack->push(loose(c, sipMethod_INVITE, 2, branch), sipdlgtest::tuple()),
                        sipRtn_OK);
              ASSERT_EQ(respond(c.ids[0], 200, sipMethod_INVITE, 2, "a1"), sipRtn_OK);
              ASSERT_EQ(mStack->push(strict(c, sipMethod_ACK, 2, branch + "ack"),
                                     sipdlgtest::tuple()),
                        sipRtn_OK);
              return;
            }
            const uint32_t cseq = m == sipMethod_ACK ? 1 : 2;
            ASSERT_EQ(mStack->push(strict(c, m == sipMethod_CANCEL ? sipMethod_INVITE : m, cseq,
                                          branch, more2),
                                   sipdlgtest::tuple()),
                      sipRtn_OK);
            if (m == sipMethod_CANCEL) {
              ASSERT_EQ(mStack->push(strict(c, sipMethod_CANCEL, 2, branch), sipdlgtest::tuple()),
                        sipRtn_OK);
            }
          });
          if (m == sipMethod_CANCEL || (m == sipMethod_ACK && callee))
            want.push_back(heardForm(c, sipMethod_INVITE));
          want.push_back(heardForm(c, m));
          EXPECT_EQ(got, want);
          for (const std::string &r : relayedSince(from, "SIP/2.0 4")) ADD_FAILURE() << r;
          endCall(c);
        }
      }
    }
  }
}

// A strict-form request sent again by its sender, before and after its answer, finds the
// transaction of its first copy: the usage hears it once, the stack answers the copy after the
// final answer with that answer again (RFC 3261 17.2.2); an INVITE's copy before its answer is
// taken by its transaction too. Each way.
TEST_F(SipDlgStrictTest, ARetransmittedStrictRequestFindsItsTransaction) {
  int n = 0;
  for (SipMethod m : {sipMethod_INFO, sipMethod_MESSAGE, sipMethod_INVITE}) {
    for (bool callee : {false, true}) {
      SCOPED_TRACE(std::string(STR_SipMethod(m, uTrue)) + (callee ? " callee" : " caller"));
      Call c;
      c.callId = "strict-rtx-" + std::to_string(++n);
      setUpCall(&c, callee, false, true);
      if (HasFatalFailure()) return;
      const std::string text = strict(c, m, 2, "z9hG4bKrtx" + c.callId);
      const size_t from = mStack->mRelayed.size();
      std::vector<std::string> got = hearing(c, [&] {
        ASSERT_EQ(mStack->push(text, sipdlgtest::tuple()), sipRtn_OK);
        ASSERT_EQ(mStack->push(text, sipdlgtest::tuple()), sipRtn_OK);
        ASSERT_EQ(respond(c.ids[0], 200, m, 2, c.toTag), sipRtn_OK);
        if (m != sipMethod_INVITE) {
          ASSERT_EQ(mStack->push(text, sipdlgtest::tuple()), sipRtn_OK);
        }
      });
      EXPECT_EQ(got, std::vector<std::string>{heardForm(c, m)});
      EXPECT_EQ(relayedSince(from, "SIP/2.0 200").size(), m == sipMethod_INVITE ? 1u : 2u);
      for (const std::string &r : relayedSince(from, "SIP/2.0 4")) ADD_FAILURE() << r;
      endCall(c);
    }
  }
}

// The ACK of a failure to a strict-form re-INVITE, in the strict form too, runs through the
// re-INVITE's transaction to that dialog as the loose one does (RFC 3261 17.2.1: hop by hop,
// the usage ends it there), nothing answering it. Each way.
TEST_F(SipDlgStrictTest, TheAckOfAFailureToAStrictReInviteReachesItsTransactionAsTheLooseOne) {
  int n = 0;
  for (bool callee : {false, true}) {
    for (bool strictAck : {false, true}) {
      SCOPED_TRACE(std::string(callee ? "callee" : "caller") + (strictAck ? " strict" : " loose"));
      Call c;
      c.callId = "strict-488-" + std::to_string(++n);
      setUpCall(&c, callee, false, false);
      if (HasFatalFailure()) return;
      const std::string branch = "z9hG4bK488" + c.callId;
      size_t from = 0;
      std::vector<std::string> got = hearing(c, [&] {
        ASSERT_EQ(mStack->push(strict(c, sipMethod_INVITE, 2, branch), sipdlgtest::tuple()),
                  sipRtn_OK);
        ASSERT_EQ(respond(c.ids[0], 488, sipMethod_INVITE, 2, c.toTag), sipRtn_OK);
        from = mStack->mRelayed.size();
        const std::string ack = strictAck ? strict(c, sipMethod_ACK, 2, branch)
                                          : loose(c, sipMethod_ACK, 2, branch);
        ASSERT_EQ(mStack->push(ack, sipdlgtest::tuple()), sipRtn_OK);
      });
      EXPECT_EQ(got, (std::vector<std::string>{heardForm(c, sipMethod_INVITE),
                                               heardForm(c, sipMethod_ACK)}));
      EXPECT_EQ(mStack->mRelayed.size(), from);  // nothing answers an ACK
      endCall(c);
    }
  }
}

// A strict-form request outside any dialog: its Request-URI this node's entry, its target the
// last Route. Taken to the loose form as any (RFC 3261 16.4 names no dialog): an INVITE without
// To tag makes a dialog of its own, heard as the loose INVITE to the target, this node's entry
// its top Route; a request with a To tag that names no dialog gets 481 (RFC 3261 12.2.2),
// heard by no usage.
TEST_F(SipDlgStrictTest, AStrictRequestOutsideADialogIsTakenToTheLooseForm) {
  Call c;
  c.callId = "strict-none";
  c.target = "sip:bob@biloxi.example.com";
  c.fromTag = kAliceTag;
  c.keys[0] = {kOrig, kTerm};
  c.ids[0] = ~static_cast<SipDlgId>(0);  // none heard is a dialog's
  int n = 0;
  for (SipMethod m : {sipMethod_INVITE, sipMethod_BYE, sipMethod_INFO, sipMethod_MESSAGE,
                      sipMethod_UPDATE, sipMethod_OPTIONS}) {
    const bool tagged = m != sipMethod_INVITE;
    SCOPED_TRACE(std::string(STR_SipMethod(m, uTrue)) + (tagged ? " To tag" : " no To tag"));
    c.toTag = tagged ? kBobTag : "";
    const size_t from = mStack->mRelayed.size();
    const unsigned before = dialogs();
    std::vector<std::string> got = hearing(c, [&] {
      ASSERT_EQ(mStack->push(strict(c, m, 1, "z9hG4bKnone" + std::to_string(++n)),
                             sipdlgtest::tuple()),
                sipRtn_OK);
    });
    if (tagged) {
      EXPECT_EQ(got, std::vector<std::string>{});
      EXPECT_EQ(relayedSince(from, "SIP/2.0 481").size(), 1u);
      EXPECT_EQ(dialogs(), before);
    } else {
      std::string want = heardForm(c, m);
      want[0] = '0';  // a new dialog
      EXPECT_EQ(got, std::vector<std::string>{want});
      EXPECT_EQ(dialogs(), before + 1);
      EXPECT_EQ(sipDlgTerm(lastMsgDialog()), sipRtn_OK);
    }
  }
}

}  // namespace

namespace {

// The strict form in the layouts RFC 3261 7.3.1 and 20.34 allow for its Route values: every
// value on a line of its own, several values in one line, the target with a display name and
// header parameters (name-addr *(SEMI rr-param)). Each is the same request; each must reach the
// dialog of the entry as the loose form with the target as Request-URI.
TEST_F(SipDlgFlowTest, AStrictRoutersRequestReachesItsDialogWhateverTheLayoutOfItsRoutes) {
  ASSERT_EQ(sipTrsSetOwnRecRouteFn(mStack->entity(), ownEntry), sipRtn_OK);
  const std::string orig = "<sip:v01orig@own.example.net:5060;lr>";
  const std::string term = "<sip:v01term@own.example.net:5070;lr>";
  const std::string target = "sip:bob@client.biloxi.example.com";
  struct Case {
    const char *name;
    Headers routes;  // what follows the orig entry, which is the Request-URI
  } cases[] = {
      {"a line each", {{"Route", term}, {"Route", "<" + target + ">"}}},
      {"one line", {{"Route", term + ", <" + target + ">"}}},
      {"one line, no space", {{"Route", term + ",<" + target + ">"}}},
      {"target with a display name and a parameter",
       {{"Route", term}, {"Route", "\"Bob\" <" + target + ">;x=1"}}},
      {"one line, the target with a display name",
       {{"Route", term + ", \"Bob\" <" + target + ">;x=1"}}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string callId = "strict-layout-" + std::to_string(++n);
    ASSERT_EQ(pushInvite("z9hG4bKsl" + std::to_string(n), callId), sipRtn_OK);
    const SipDlgId id = lastMsgDialog();
    Headers rr = {{"Record-Route", term}, {"Record-Route", orig}};
    ASSERT_EQ(respond(id, 200, sipMethod_INVITE, 1, kBobTag, rr), sipRtn_OK);
    ASSERT_EQ(mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKsla" + std::to_string(n), callId,
                                      kAliceTag, kBobTag, {{"Route", orig}, {"Route", term}}),
                           sipdlgtest::tuple()),
              sipRtn_OK);
    std::string t = farRequest(sipMethod_INFO, 2, "z9hG4bKsli" + std::to_string(n), callId,
                               kAliceTag, kBobTag, c.routes);
    t.replace(t.find(' ') + 1, strlen("sip:bob@biloxi.example.com"),
              orig.substr(1, orig.size() - 2));
    std::vector<std::string> got;
    mOnMsg = [&](const UsageCall &u) {
      SipMsgHdrValue line = {nullptr, 0};
      std::string form;
      if (sipMsgGetHdrValue(u.mMsgId, sipMsgPDU2HeaderName(sipMsgPDU_StartLine), &line, 0) ==
          sipRtn_OK)
        form = std::string(line.mValue, line.mLength);
      unsigned routes = 0;
      sipMsgGetValueCount(u.mMsgId, sipMsgPDU_Route, &routes);
      form += " routes " + std::to_string(routes);
      got.push_back(std::to_string(u.mDlgId == id) + " " + form);
    };
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(mStack->push(t, sipdlgtest::tuple()), sipRtn_OK);
    mOnMsg = nullptr;
    EXPECT_EQ(got, std::vector<std::string>{"1 INFO " + target + " SIP/2.0 routes 2"});
    for (const std::string &r : relayedSince(from, "SIP/2.0 4")) ADD_FAILURE() << r;
    EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
  }
}

}  // namespace

namespace {

// The strict form's target past a Request-URI limit (its user info at most 128 octets, its host
// 64) is refused as the loose form is, 400 naming the limit; at the limit both reach the dialog.
TEST_F(SipDlgFlowTest, AStrictRoutersTargetPastTheRequestUriLimitIsRefusedAsTheLooseFormIs) {
  ASSERT_EQ(sipTrsSetOwnRecRouteFn(mStack->entity(), ownEntry), sipRtn_OK);
  const std::string orig = "<sip:v01orig@own.example.net:5060;lr>";
  const std::string term = "<sip:v01term@own.example.net:5070;lr>";
  const std::string user = "SIP/2.0 400 Request-URI User Info Too Long (128 octets at most)";
  const std::string host = "SIP/2.0 400 Request-URI Host Too Long (64 octets at most)";
  // The target's user part and host at their limits, one past, far past; "" reaches the dialog.
  const struct {
    std::string target, refusal;
  } cases[] = {
      {"sip:" + std::string(128, 'b') + "@client.biloxi.example.com", ""},
      {"sip:" + std::string(129, 'b') + "@client.biloxi.example.com", user},
      {"sip:" + std::string(3000, 'b') + "@client.biloxi.example.com", user},
      {"sip:bob@" + std::string(60, 'c') + ".com", ""},
      {"sip:bob@" + std::string(61, 'c') + ".com", host},
      {"sip:bob@" + std::string(596, 'c') + ".com", host},
  };
  int n = 0;
  for (const auto &k : cases) {
    for (bool strict : {false, true}) {
      const std::string &target = k.target;
      SCOPED_TRACE(std::to_string(target.size()) + (strict ? " strict" : " loose"));
      const std::string callId = "strict-long-" + std::to_string(++n);
      ASSERT_EQ(pushInvite("z9hG4bKsg" + std::to_string(n), callId), sipRtn_OK);
      const SipDlgId id = lastMsgDialog();
      Headers rr = {{"Record-Route", term}, {"Record-Route", orig}};
      ASSERT_EQ(respond(id, 200, sipMethod_INVITE, 1, kBobTag, rr), sipRtn_OK);
      ASSERT_EQ(
          mStack->push(farRequest(sipMethod_ACK, 1, "z9hG4bKsga" + std::to_string(n), callId,
                                  kAliceTag, kBobTag, {{"Route", orig}, {"Route", term}}),
                       sipdlgtest::tuple()),
          sipRtn_OK);
      Headers routes = {{"Route", orig}, {"Route", term}};
      if (strict) routes = {{"Route", term}, {"Route", "<" + target + ">"}};
      std::string t = farRequest(sipMethod_INFO, 2, "z9hG4bKsgi" + std::to_string(n), callId,
                                 kAliceTag, kBobTag, routes);
      t.replace(t.find(' ') + 1, strlen("sip:bob@biloxi.example.com"),
                strict ? orig.substr(1, orig.size() - 2) : target);
      int reached = 0;
      mOnMsg = [&](const UsageCall &u) { reached += u.mDlgId == id; };
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(mStack->push(t, sipdlgtest::tuple()), sipRtn_OK);
      mOnMsg = nullptr;
      std::vector<std::string> answers;
      for (const std::string &r : relayedSince(from, "SIP/2.0 "))
        answers.push_back(r.substr(0, r.find("\r\n")));
      if (k.refusal.empty()) {
        EXPECT_EQ(reached, 1);
        EXPECT_EQ(answers, std::vector<std::string>{});
      } else {
        EXPECT_EQ(reached, 0);
        EXPECT_EQ(answers, std::vector<std::string>{k.refusal});
      }
      EXPECT_EQ(sipDlgTerm(id), sipRtn_OK);
    }
  }
}

}  // namespace
