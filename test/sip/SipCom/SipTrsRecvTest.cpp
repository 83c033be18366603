// The receive path on the relay-mode test stack: texts pushed as the load distributor would,
// matched to their transactions or given new ones, delivered to their users, answered through
// the transactions; stray responses and ACKs, retransmissions and transport events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "base/Util/UOutage.h"
#include "sip/Ap/ApGlb.h"
#include "support/LogCapture.h"
#include "support/TestData.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;

SipTpInfo sipTrsRecvTestFrom() {
  return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070);
}

std::string invite(const char *branch = "z9hG4bK776asdhds", const std::string &via = "") {
  std::string v = via.empty() ? std::string("SIP/2.0/UDP 192.0.2.10:5060;branch=") + branch : via;
  return "INVITE sip:bob@b.example SIP/2.0\r\n"
         "Via: " +
         v +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 INVITE\r\n"
         "Contact: <sip:alice@192.0.2.10>\r\n"
         "Content-Length: 0\r\n\r\n";
}

std::string withMethod(std::string text, const char *method) {
  text.replace(0, 6, method);
  size_t cseq = text.find("314159 INVITE");
  text.replace(cseq + 7, 6, method);
  return text;
}

// A response as a peer sends it for a request this side sent.
std::string reply(int code, const char *method, const std::string &via,
                  const std::string &extra = "") {
  return "SIP/2.0 " + std::to_string(code) +
         " Whatever\r\n"
         "Via: " +
         via +
         "\r\n"
         "To: <sip:bob@b.example>;tag=a6c85cf\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 4711 " +
         method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

const char *kStrayVia = "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKnotours;received=10.0.0.1";

SipMsgId decoded(const std::string &text) {
  std::string copy = text;
  SipMsgId id = 0;
  EXPECT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK) << text;
  return id;
}

std::string header(const std::string &text, const char *name, unsigned idx = 0) {
  SipMsgId id = decoded(text);
  SipMsgHdrValue v = {nullptr, 0};
  std::string out;
  if (sipMsgGetHdrValue(id, name, &v, idx) == sipRtn_OK) out.assign(v.mValue, v.mLength);
  sipMsgDelete(id);
  return out;
}

std::string startLine(const std::string &text) { return text.substr(0, text.find("\r\n")); }

// The user answers each request with the given codes through its transaction.
void answerWith(SipTestStack &s, std::vector<unsigned> codes) {
  SipEntity *e = s.entity();
  s.mOnReceive = [e, codes](const siptest::Received &r) {
    if (r.mTrsId == 0 || r.mText.compare(0, 4, "SIP/") == 0 || r.mText.compare(0, 4, "ACK ") == 0)
      return;
    for (unsigned code : codes) {
      SipMsgId rsp = 0;
      ASSERT_EQ(sipTrsMakeResponse(e, code, r.mTrsId, &rsp, nullptr), sipRtn_OK);
      ASSERT_EQ(sipTrsSend(e, r.mTrsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
    }
  };
}

uint32_t retransR(SipEntity *e) {
  SipStatValue v;
  EXPECT_EQ(sipGetMsgStat(e, &v, uFalse), sipRtn_OK);
  return v.mGeneral.mRetransR;
}

unsigned liveTrs(SipEntity *e) {
  unsigned max = 0, hold = 0, holdP = 0;
  EXPECT_EQ(sipTrsGetTrsNum(e, &max, &hold, &holdP), sipRtn_OK);
  return hold;
}

TEST(SipTrsRecvTest, ANewInviteReachesItsUserWhoAnswersThroughTheTransaction) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  unsigned base = SipTestStack::heldMsgs();
  answerWith(s, {100, 200});
  s.push(invite(), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 1u);
  EXPECT_EQ(s.mReceived[0].mUser, sipUserType_App);
  EXPECT_NE(s.mReceived[0].mTrsId, 0u);
  EXPECT_EQ(s.mReceived[0].mUserPtr, &s.mAppUser);
  ASSERT_EQ(s.mRelayed.size(), 2u);
  EXPECT_EQ(startLine(s.mRelayed[0].mText), "SIP/2.0 100 Trying");
  EXPECT_EQ(startLine(s.mRelayed[1].mText), "SIP/2.0 200 OK");
  EXPECT_EQ(header(s.mRelayed[1].mText, "Via"),
            "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds;received=192.0.2.10");
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

TEST(SipTrsRecvTest, ARetransmissionIsAbsorbedAndTheLastResponseResent) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  unsigned base = SipTestStack::heldMsgs();
  answerWith(s, {180});
  s.push(invite(), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 1u);
  ASSERT_EQ(s.mRelayed.size(), 1u);
  uint32_t before = retransR(s.entity());
  s.mTraces.clear();
  s.push(invite(), sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 1u) << "not delivered again";
  EXPECT_EQ(retransR(s.entity()), before + 1);
  ASSERT_EQ(s.mRelayed.size(), 2u);
  EXPECT_EQ(s.mRelayed[1].mText, s.mRelayed[0].mText);
  ASSERT_EQ(s.mTraces.size(), 2u);
  EXPECT_FALSE(s.mTraces[0].mIsSend);
  EXPECT_TRUE(s.mTraces[0].mIsRetrans);
  EXPECT_TRUE(s.mTraces[1].mIsSend);
  EXPECT_TRUE(s.mTraces[1].mIsRetrans);
  EXPECT_EQ(s.mTraces[1].mText, s.mRelayed[0].mText);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

TEST(SipTrsRecvTest, ACancelHasItsOwnTransactionAndFindsTheInvite) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  answerWith(s, {180});
  s.push(invite(), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 1u);
  uint64_t inv = s.mReceived[0].mTrsId;
  SipTrsId found = 0;
  SipRtn rc = sipRtn_Unknown;
  s.mOnReceive = [&](const siptest::Received &r) {
    rc = sipFindCanceledTrs(e, r.mMsgId, &found);
    SipMsgId ok = 0;
    ASSERT_EQ(sipTrsMakeResponse(e, 200, r.mTrsId, &ok, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(e, r.mTrsId, ok, nullptr, nullptr, nullptr), sipRtn_OK);
  };
  s.push(withMethod(invite(), "CANCEL"), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 2u);
  EXPECT_NE(s.mReceived[1].mTrsId, inv);
  EXPECT_NE(s.mReceived[1].mTrsId, 0u);
  EXPECT_EQ(rc, sipRtn_OK);
  EXPECT_EQ(found, inv);
  ASSERT_EQ(s.mRelayed.size(), 2u);
  EXPECT_EQ(header(s.mRelayed[1].mText, "CSeq"), "314159 CANCEL");
}

TEST(SipTrsRecvTest, StrayResponsesAndAcks) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  unsigned base = SipTestStack::heldMsgs();
  const struct {
    const char *mName;
    std::string mText;
    bool mDelivered;
  } cases[] = {
      {"a stray 180 to INVITE is dropped", reply(180, "INVITE", kStrayVia), false},
      {"a stray 200 to BYE is dropped", reply(200, "BYE", kStrayVia), false},
      {"a stray 486 without the switch is dropped", reply(486, "INVITE", kStrayVia), false},
      {"a stray 200 to INVITE is delivered", reply(200, "INVITE", kStrayVia), true},
      {"a response without cookie is stray",
       reply(200, "INVITE", "SIP/2.0/UDP 10.0.0.1;branch=abc"), true},
      {"a response without branch is stray", reply(200, "INVITE", "SIP/2.0/UDP 10.0.0.1"), true},
      {"an ACK with a new branch is delivered", withMethod(invite("z9hG4bKack2xx"), "ACK"), true},
  };
  for (const auto &c : cases) {
    s.mReceived.clear();
    s.mRelayed.clear();
    s.push(c.mText, sipTrsRecvTestFrom());
    EXPECT_EQ(s.mReceived.size(), c.mDelivered ? 1u : 0u) << c.mName;
    EXPECT_TRUE(s.mRelayed.empty()) << c.mName;
    if (c.mDelivered && !s.mReceived.empty()) {
      EXPECT_EQ(s.mReceived[0].mTrsId, 0u) << c.mName;
      EXPECT_EQ(s.mReceived[0].mText, c.mText) << c.mName;
    }
    EXPECT_EQ(SipTestStack::heldMsgs(), base) << c.mName;
  }
  EXPECT_EQ(liveTrs(s.entity()), 0u);
}

TEST(SipTrsRecvTest, AStrayFinalResponseToInviteIsAcknowledgedWhenSwitchedOn) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(sipSetSendNon2XXACK4NoTrs(s.entity(), uTrue), sipRtn_OK);
  unsigned base = SipTestStack::heldMsgs();
  std::string longVia = "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKlong;x=";
  const struct {
    const char *mName;
    std::string mText;
    const char *mUri;  // null: no ACK
    const char *mVia;
  } cases[] = {
      {"Contact gives the Request-URI",
       reply(486, "INVITE", "SIP/2.0/UDP 10.0.0.1:5060;received=10.0.0.9;branch=z9hG4bKx1;rport",
             "Contact: <sip:bob@198.51.100.4:5062>\r\n"),
       "sip:bob@198.51.100.4:5062", "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKx1"},
      {"without Contact the To URI", reply(603, "INVITE", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKx2"),
       "sip:bob@b.example", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKx2"},
      {"only the parameter named branch",
       reply(404, "INVITE", "SIP/2.0/UDP 10.0.0.1;xbranch=zz;branch=z9hG4bKx3;ttl=3"),
       "sip:bob@b.example", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKx3"},
      {"a top Via of 512 characters",
       reply(500, "INVITE", longVia + std::string(512 - longVia.size(), 'v')), "sip:bob@b.example",
       "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKlong"},
      {"a top Via of 513 characters gets no ACK",
       reply(500, "INVITE", longVia + std::string(513 - longVia.size(), 'v')), nullptr, nullptr},
      {"a 200 is not acknowledged here",
       reply(200, "INVITE", "SIP/2.0/UDP 10.0.0.1;branch=z9hG4bKx4"), nullptr, nullptr},
  };
  for (const auto &c : cases) {
    s.mRelayed.clear();
    s.push(c.mText, sipTrsRecvTestFrom());
    EXPECT_EQ(SipTestStack::heldMsgs(), base) << c.mName;
    if (c.mUri == nullptr) {
      EXPECT_TRUE(s.mRelayed.empty()) << c.mName;
      continue;
    }
    ASSERT_EQ(s.mRelayed.size(), 1u) << c.mName;
    const std::string &ack = s.mRelayed[0].mText;
    EXPECT_EQ(startLine(ack), std::string("ACK ") + c.mUri + " SIP/2.0") << c.mName;
    EXPECT_EQ(header(ack, "Via"), c.mVia) << c.mName;
    EXPECT_EQ(header(ack, "Via", 1), "") << c.mName;
    EXPECT_EQ(header(ack, "CSeq"), "4711 ACK") << c.mName;
    EXPECT_EQ(header(ack, "Max-Forwards"), "70") << c.mName;
    EXPECT_EQ(header(ack, "To"), "<sip:bob@b.example>;tag=a6c85cf") << c.mName;
    EXPECT_EQ(header(ack, "Call-ID"), "a84b4c76e66710@pc33.a.example") << c.mName;
    EXPECT_STREQ(s.mRelayed[0].mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.10") << c.mName;
  }
}

TEST(SipTrsRecvTest, ARequestNobodyTakesIsAnswered501) {
  const struct {
    const char *mName;
    bool mUsers;
    SipUserType mSelect;
  } cases[] = {
      {"an owner the plug-in does not know", true, static_cast<SipUserType>(7)},
      {"no owner", true, sipUserType_None},
      {"a registrar core not registered yet", false, sipUserType_RegCore},
      {"a dialog layer not registered yet", false, sipUserType_Dialog},
  };
  for (const auto &c : cases) {
    StackOptions opt;
    opt.mPlugIn = true;
    opt.mUsers = c.mUsers;
    SipTestStack s(opt);
    ASSERT_TRUE(s.ok());
    s.mSelect = c.mSelect;
    unsigned base = SipTestStack::heldMsgs();
    s.push(withMethod(invite(), "OPTIONS"), sipTrsRecvTestFrom());
    EXPECT_TRUE(s.mReceived.empty()) << c.mName;
    ASSERT_EQ(s.mRelayed.size(), 1u) << c.mName;
    EXPECT_EQ(startLine(s.mRelayed[0].mText), "SIP/2.0 501 Not Implemented") << c.mName;
    EXPECT_EQ(SipTestStack::heldMsgs(), base) << c.mName;
    // A stray 2xx or ACK such an owner cannot take is dropped unanswered.
    s.mRelayed.clear();
    s.push(reply(200, "INVITE", kStrayVia), sipTrsRecvTestFrom());
    s.push(withMethod(invite("z9hG4bKack"), "ACK"), sipTrsRecvTestFrom());
    EXPECT_TRUE(s.mReceived.empty()) << c.mName;
    EXPECT_TRUE(s.mRelayed.empty()) << c.mName;
    EXPECT_EQ(SipTestStack::heldMsgs(), base) << c.mName;
  }
}

TEST(SipTrsRecvTest, ThePlugInChoosesTheOwnerOnce) {
  StackOptions opt;
  opt.mPlugIn = true;
  SipTestStack s(opt);
  ASSERT_TRUE(s.ok());
  s.mSelect = sipUserType_RegCore;
  s.push(invite(), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 1u);
  EXPECT_EQ(s.mReceived[0].mUser, sipUserType_RegCore);
  EXPECT_EQ(s.mReceived[0].mUserPtr, &s.mRcUser);
  ASSERT_EQ(s.mSelected.size(), 1u);
  EXPECT_EQ(s.mSelected[0].mTrsId, 0u);
  s.mSelect = sipUserType_Dialog;
  s.push(reply(200, "INVITE", kStrayVia), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 2u);
  EXPECT_EQ(s.mReceived[1].mUser, sipUserType_Dialog);
  EXPECT_EQ(s.mReceived[1].mTrsId, 0u);
}

TEST(SipTrsRecvTest, AnRfc2543RequestIsServedAndItsRetransmissionAbsorbed) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  unsigned base = SipTestStack::heldMsgs();
  std::string noBranch = invite("", "SIP/2.0/UDP 192.0.2.10:5060");
  s.push(noBranch, sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 1u);
  EXPECT_EQ(liveTrs(s.entity()), 1u);
  s.push(noBranch, sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 1u) << "the retransmission goes to the same transaction";
  EXPECT_EQ(liveTrs(s.entity()), 1u);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

TEST(SipTrsRecvTest, RportGetsTheSourcePortAndResponsesLoseTheirTopVia) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  std::string seen;
  s.mOnReceive = [&](const siptest::Received &r) { seen = siptest::topVia(r.mMsgId); };
  s.push(invite("", "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKrp;rport"), sipTrsRecvTestFrom());
  EXPECT_NE(seen.find(";rport=5070"), std::string::npos) << seen;
}

TEST(SipTrsRecvTest, AnAckGoesThroughTheInviteItAcknowledges) {
  const struct {
    const char *mName;
    unsigned mFinal;
    bool mOnItsTransaction;  // else without transaction, id 0
  } cases[] = {
      {"the ACK of a 486 goes up on the INVITE's transaction", 486, true},
      {"the ACK of a 200 with the INVITE's branch goes up without transaction", 200, false},
  };
  for (const auto &c : cases) {
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    unsigned base = SipTestStack::heldMsgs();
    answerWith(s, {c.mFinal});
    s.push(invite(), sipTrsRecvTestFrom());
    ASSERT_EQ(s.mReceived.size(), 1u) << c.mName;
    uint64_t inv = s.mReceived[0].mTrsId;
    std::string ack = withMethod(invite(), "ACK");
    s.push(ack, sipTrsRecvTestFrom());
    ASSERT_EQ(s.mReceived.size(), 2u) << c.mName;
    EXPECT_EQ(s.mReceived[1].mTrsId, c.mOnItsTransaction ? inv : 0u) << c.mName;
    EXPECT_EQ(s.mReceived[1].mText, ack) << c.mName;
    // A repeated ACK of the 486 is absorbed by the confirmed transaction.
    s.push(ack, sipTrsRecvTestFrom());
    EXPECT_EQ(s.mReceived.size(), c.mOnItsTransaction ? 2u : 3u) << c.mName;
    EXPECT_EQ(s.mRelayed.size(), 1u) << c.mName << ": no ACK is answered";
    EXPECT_EQ(SipTestStack::heldMsgs(), base) << c.mName;
  }
}

// A request as a user builds it: no Via, the send path gives it one.
SipMsgId userRequest(const char *method) {
  std::string text = std::string(method) +
                     " sip:carol@c.example SIP/2.0\r\n"
                     "Max-Forwards: 70\r\n"
                     "To: <sip:carol@c.example>\r\n"
                     "From: <sip:alice@a.example>;tag=88\r\n"
                     "Call-ID: out1@a.example\r\n"
                     "CSeq: 4711 " +
                     method + "\r\nContent-Length: 0\r\n\r\n";
  return decoded(text);
}

TEST(SipTrsRecvTest, AResponseFindsItsClientTransactionAndLosesItsTopVia) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  unsigned base = SipTestStack::heldMsgs();
  SipTrsId trs = 0;
  ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &trs, sipUserType_App), sipRtn_OK);
  ASSERT_EQ(sipTrsSend(e, trs, userRequest("INVITE"), nullptr, nullptr, nullptr), sipRtn_OK);
  ASSERT_EQ(s.mRelayed.size(), 1u);
  std::string sentVia = header(s.mRelayed[0].mText, "Via");
  ASSERT_EQ(sentVia.find("branch=z9hG4bK") != std::string::npos, true) << sentVia;
  std::string below = "SIP/2.0/UDP 192.0.2.77;branch=z9hG4bKbelow";
  std::vector<std::string> tops;
  s.mOnReceive = [&](const siptest::Received &r) { tops.push_back(siptest::topVia(r.mMsgId)); };
  s.push(reply(180, "INVITE", sentVia + "\r\nVia: " + below), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 1u);
  EXPECT_EQ(s.mReceived[0].mTrsId, trs);
  ASSERT_EQ(tops.size(), 1u);
  EXPECT_EQ(tops[0], below) << "Via control takes the top Via off";
  // Without Via control the response keeps it.
  ASSERT_EQ(sipTrsSetViaControl(e, uFalse), sipRtn_OK);
  s.push(reply(183, "INVITE", sentVia + "\r\nVia: " + below), sipTrsRecvTestFrom());
  ASSERT_EQ(tops.size(), 2u);
  EXPECT_EQ(tops[1], sentVia);
  // The same response on the server side's key finds nothing of it.
  SipMsgId asRequest = decoded(withMethod(invite("", sentVia), "INVITE"));
  SipTrsId found = 0;
  EXPECT_EQ(sipFindTrs(e, asRequest, &found, uFalse), sipRtn_NotExist);
  sipMsgDelete(asRequest);
  EXPECT_EQ(sipTermTrs(e, trs, uTrue), sipRtn_OK);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

TEST(SipTrsRecvTest, ClientTransactionsOfTheUsers) {
  StackOptions opt;
  opt.mUsers = false;
  SipTestStack s(opt);
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  SipTrsId trs = 0;
  EXPECT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &trs, sipUserType_None),
            sipRtn_InvalParam);
  EXPECT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &trs, sipUserType_RegCore),
            sipRtn_InternalErr);
  EXPECT_EQ(liveTrs(e), 0u);
  int user = 0;
  ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), &user, &trs, sipUserType_App), sipRtn_OK);
  SipTrsId next = 0;
  ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &next, sipUserType_App), sipRtn_OK);
  EXPECT_EQ(next, trs + 1) << "consecutive ids";
  SipTrs *t = e->mTrsEntity->mFindTrs(trs);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->mTpId, s.relayTpId()) << "relay mode: the relay transport";
  EXPECT_EQ(t->mUserPtr, &user);

  // A CANCEL transaction takes the INVITE's summary.
  ASSERT_EQ(sipTrsSend(e, trs, userRequest("INVITE"), nullptr, nullptr, nullptr), sipRtn_OK);
  SipTrsId cancel = 0;
  EXPECT_EQ(sipCreateCancelTrs(e, 9999, nullptr, &cancel), sipRtn_NotExist);
  ASSERT_EQ(sipCreateCancelTrs(e, trs, nullptr, &cancel), sipRtn_OK);
  SipMethod m;
  ASSERT_EQ(sipTrsGetMethod(e, cancel, &m), sipRtn_OK);
  EXPECT_EQ(m, sipMethod_INVITE);
  SipTrsState st;
  ASSERT_EQ(sipTrsGetState(e, cancel, &st), sipRtn_OK);
  EXPECT_EQ(st, sipTrsStateIdle);
  SipMsgId cancelMsg = 0;
  ASSERT_EQ(sipTrsMakeCancel(e, trs, &cancelMsg), sipRtn_OK);
  s.mRelayed.clear();
  ASSERT_EQ(sipTrsSend(e, cancel, cancelMsg, nullptr, nullptr, nullptr), sipRtn_OK);
  ASSERT_EQ(s.mRelayed.size(), 1u);
  EXPECT_EQ(startLine(s.mRelayed[0].mText), "CANCEL sip:carol@c.example SIP/2.0");

  // Send refusals count as send failures.
  SipStatGenValue before;
  ASSERT_EQ(sipGetMsgStatGen(e, &before, uFalse), sipRtn_OK);
  SipMsgId bye = userRequest("BYE");
  EXPECT_EQ(sipTrsSend2XXACK(e, trs, bye, sipTrsRecvTestFrom(), nullptr, nullptr),
            sipRtn_InvalidMsg);
  EXPECT_EQ(sipTrsSend(e, trs, 0, nullptr, nullptr, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipTrsSend(e, 9999, bye, nullptr, nullptr, nullptr), sipRtn_NotExist);
  sipMsgDelete(bye);
  SipStatGenValue after;
  ASSERT_EQ(sipGetMsgStatGen(e, &after, uFalse), sipRtn_OK);
  EXPECT_EQ(after.mSendFail, before.mSendFail + 3);
  SipMsgId rsp = 0;
  EXPECT_EQ(sipTrsMakeResponse(e, 200, 9999, &rsp, nullptr), sipRtn_NotExist);
  EXPECT_EQ(sipTrsMakeResponse(e, 0, trs, &rsp, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipTrsMakeCancel(e, 9999, &rsp), sipRtn_NotExist);
  SipMsgId req = userRequest("OPTIONS");
  EXPECT_EQ(sipTrsSetTopVia(e, 9999, req, nullptr, nullptr, nullptr), sipRtn_NotExist);
  EXPECT_EQ(sipTrsSetTopVia(e, next, req, nullptr, nullptr, nullptr), sipRtn_OK);
  EXPECT_NE(siptest::topVia(req).find("branch=z9hG4bK"), std::string::npos);
  sipMsgDelete(req);
}

}  // namespace

// The user answers each new request with code and lets go of its transaction, as the
// registrar core and the stand-alone handler do after a final answer. A relayed answer is one
// the transaction did not make (here a copy of one it made: a copy carries no mark). repeats
// gets, for each request the user saw, whether it and its answer were marked a repeat; firsts
// the first answer each request was known by (status, a count's). count: the answer is a count's
// refusal.
using SipTrsFirst = std::pair<unsigned, bool>;
void answerAndLetGo(SipTestStack &s, unsigned code, bool refusal = false, bool relayed = false,
                    std::vector<std::pair<bool, bool>> *repeats = nullptr, bool count = false,
                    std::vector<SipTrsFirst> *firsts = nullptr) {
  SipEntity *e = s.entity();
  s.mOnReceive = [e, code, refusal, relayed, repeats, count, firsts](const siptest::Received &r) {
    if (r.mTrsId == 0 || r.mText.compare(0, 4, "SIP/") == 0 || r.mText.compare(0, 4, "ACK ") == 0)
      return;
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(e, code, r.mTrsId, &rsp, nullptr), sipRtn_OK);
    if (refusal) {
      ASSERT_EQ(sipMsgSetRefusal(rsp), sipRtn_OK);
    }
    if (count) {
      ASSERT_EQ(sipMsgSetCountRefusal(rsp), sipRtn_OK);
    }
    if (repeats != nullptr)
      repeats->emplace_back(sipMsgIsRepeat(r.mMsgId) == uTrue, sipMsgIsRepeat(rsp) == uTrue);
    if (firsts != nullptr)
      firsts->emplace_back(sipMsgRepeatStatus(r.mMsgId), sipMsgIsCountRepeat(r.mMsgId) == uTrue);
    if (relayed) {
      SipMsgId copy = 0;
      ASSERT_EQ(sipMsgCopy(rsp, &copy), sipRtn_OK);
      sipMsgDelete(rsp);
      rsp = copy;
    }
    ASSERT_EQ(sipTrsSend(e, r.mTrsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
    sipTermTrs(e, r.mTrsId, uFalse);  // an INVITE's is not let go before its ACK
  };
}

// A failure the transaction's user makes itself keeps no record once let go: the request met
// again is refused again, known for a repeat (so that its charging is not written twice). A
// challenge, an answer relayed from the next hop and an INVITE's answer keep theirs.
TEST(SipTrsRecvTest, ARefusedRequestKeepsNoTransactionAndItsRetransmissionIsAnsweredAgain) {
  const struct {
    const char *mName;
    const char *mMethod;
    unsigned mCode;
    unsigned mKept;  // transactions left once the user let go
    bool mRefusal;   // the answer marked a refusal (a limit reached)
    bool mRelayed;   // the answer not made by the transaction
    bool mCount;     // the answer marked a count's refusal (the overload control's)
  } cases[] = {
      {"REGISTER refused 503", "REGISTER", 503, 0, false, false, false},
      {"REGISTER refused 503 by a count", "REGISTER", 503, 0, false, false, true},
      {"MESSAGE refused 503", "MESSAGE", 503, 0, false, false, false},
      {"MESSAGE refused 503 by a count", "MESSAGE", 503, 0, false, false, true},
      {"MESSAGE refused 480", "MESSAGE", 480, 0, false, false, false},
      {"REGISTER refused 403", "REGISTER", 403, 0, false, false, false},
      {"REGISTER refused 400", "REGISTER", 400, 0, false, false, false},
      {"NOTIFY refused 404", "NOTIFY", 404, 0, false, false, false},
      {"BYE refused 481", "BYE", 481, 0, false, false, false},
      {"SUBSCRIBE refused 489", "SUBSCRIBE", 489, 0, false, false, false},
      {"SUBSCRIBE refused 403 at a limit", "SUBSCRIBE", 403, 0, true, false, false},
      {"OPTIONS answered 200 as a refusal", "OPTIONS", 200, 0, true, false, false},
      {"REGISTER challenged 401 waits for its retransmissions", "REGISTER", 401, 1, false, false,
       false},
      {"MESSAGE answered 404 by the next hop waits for its retransmissions", "MESSAGE", 404, 1,
       false, true, false},
      {"MESSAGE answered 200 waits for its retransmissions", "MESSAGE", 200, 1, false, false,
       false},
      {"INVITE refused 503 waits for its ACK", "INVITE", 503, 1, false, false, false},
      {"INVITE refused 403 at a limit waits for its ACK", "INVITE", 403, 1, true, false, false},
  };
  for (const auto &c : cases) {
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    unsigned base = SipTestStack::heldMsgs();
    std::vector<std::pair<bool, bool>> repeats;
    std::vector<SipTrsFirst> firsts;
    answerAndLetGo(s, c.mCode, c.mRefusal, c.mRelayed, &repeats, c.mCount, &firsts);
    const std::string req = withMethod(invite(), c.mMethod);
    s.push(req, sipTrsRecvTestFrom());
    ASSERT_EQ(s.mRelayed.size(), 1u) << c.mName;
    EXPECT_EQ(startLine(s.mRelayed[0].mText).substr(0, 11), "SIP/2.0 " + std::to_string(c.mCode))
        << c.mName;
    EXPECT_EQ(liveTrs(s.entity()), c.mKept) << c.mName;
    // The same request again (its answer lost): a kept transaction resends its answer, a
    // refusal without one is handled as new and refused again.
    s.push(req, sipTrsRecvTestFrom());
    ASSERT_EQ(s.mRelayed.size(), 2u) << c.mName;
    EXPECT_EQ(startLine(s.mRelayed[1].mText), startLine(s.mRelayed[0].mText)) << c.mName;
    EXPECT_EQ(s.mReceived.size(), c.mKept == 0 ? 2u : 1u) << c.mName;
    EXPECT_EQ(liveTrs(s.entity()), c.mKept) << c.mName;
    EXPECT_EQ(SipTestStack::heldMsgs(), base) << c.mName;
    // Only the repeat of a refusal, and its answer, are marked.
    std::vector<std::pair<bool, bool>> want{{false, false}};
    if (c.mKept == 0) want.emplace_back(true, true);
    EXPECT_EQ(repeats, want) << c.mName;
    // The repeat knows its first answer: its status, and whether a count refused it.
    std::vector<SipTrsFirst> wantFirst{{0, false}};
    if (c.mKept == 0) wantFirst.emplace_back(c.mCode, c.mCount);
    EXPECT_EQ(firsts, wantFirst) << c.mName;
    // Another request (a new branch) is no repeat.
    s.push(withMethod(invite("z9hG4bKother"), c.mMethod), sipTrsRecvTestFrom());
    ASSERT_EQ(repeats.size(), want.size() + 1) << c.mName;
    EXPECT_EQ(repeats.back(), std::make_pair(false, false)) << c.mName;
  }
}

// A request of method sent on a client transaction of the stack, which will come back to it: its
// user answers each request with code and lets go (answerAndLetGo) and notes in marked, for
// each response that reaches it, whether it is a refusal, and in counted whether a count's
// (count: the user's answer is one). The client transaction, 0 on failure.
SipTrsId sendToBeAnswered(SipTestStack &s, const char *method, unsigned code, bool relayed,
                          std::vector<bool> *marked, bool count = false,
                          std::vector<bool> *counted = nullptr) {
  answerAndLetGo(s, code, false, relayed, nullptr, count);
  const auto serve = s.mOnReceive;
  s.mOnReceive = [serve, marked, counted](const siptest::Received &r) {
    if (r.mText.compare(0, 4, "SIP/") == 0) {
      marked->push_back(sipMsgIsRefusal(r.mMsgId) == uTrue);
      if (counted != nullptr) counted->push_back(sipMsgIsCountRefusal(r.mMsgId) == uTrue);
    } else
      serve(r);
  };
  SipTrsId trs = 0;
  if (sipCreateTrs(s.entity(), sipTrsRecvTestFrom(), nullptr, &trs, sipUserType_App) != sipRtn_OK ||
      sipTrsSend(s.entity(), trs, userRequest(method), nullptr, nullptr, nullptr) != sipRtn_OK ||
      s.mRelayed.size() != 1u)
    return 0;
  return trs;
}

// A request this node sent to itself (its originating side to its terminating side) and
// refused there: the refusal comes back to the client transaction known for this node's own,
// marked a refusal, so that the side relaying it on lets go of its record too (a retransmission
// of the request it answers is taken as new), and the client transaction keeps none either (no
// copy of the refusal will come). Another final response (relayed from a next hop, or one the
// server kept its record for) is left unmarked, the client transaction kept for its copies.
TEST(SipTrsRecvTest, ARefusalOfThisNodesOwnComesBackAsOneAndNoRecordWaitsForIt) {
  const struct {
    const char *mName;
    const char *mMethod;
    unsigned mCode;
    bool mRelayed;  // the server's answer not made by its transaction
    bool mOwn;      // a refusal of this node's own, let go where it was made
    bool mCount;    // that refusal a count's, relayed as one
  } cases[] = {
      {"MESSAGE refused 480", "MESSAGE", 480, false, true, false},
      {"MESSAGE refused 404", "MESSAGE", 404, false, true, false},
      {"OPTIONS refused 480", "OPTIONS", 480, false, true, false},
      {"SUBSCRIBE refused 404", "SUBSCRIBE", 404, false, true, false},
      {"INFO refused 503", "INFO", 503, false, true, false},
      {"MESSAGE refused 503 by a count", "MESSAGE", 503, false, true, true},
      {"MESSAGE answered 480 by a next hop", "MESSAGE", 480, true, false, false},
      {"SUBSCRIBE answered 404 by a next hop", "SUBSCRIBE", 404, true, false, false},
      {"MESSAGE answered 200", "MESSAGE", 200, false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    SipEntity *e = s.entity();
    std::vector<bool> marked, counted;
    const SipTrsId trs =
        sendToBeAnswered(s, c.mMethod, c.mCode, c.mRelayed, &marked, c.mCount, &counted);
    ASSERT_NE(trs, 0u);
    // The request reaches this node's other side, which answers it there.
    s.push(s.mRelayed[0].mText, sipTrsRecvTestFrom());
    ASSERT_EQ(s.mRelayed.size(), 2u);
    ASSERT_EQ(startLine(s.mRelayed[1].mText).substr(0, 11), "SIP/2.0 " + std::to_string(c.mCode));
    s.push(s.mRelayed[1].mText, sipTrsRecvTestFrom());
    EXPECT_EQ(marked, std::vector<bool>{c.mOwn});
    EXPECT_EQ(counted, std::vector<bool>{c.mCount});
    sipTermTrs(e, trs, uFalse);
    // Own: nothing left. Otherwise the client transaction (timer K) and the server one (timer J).
    EXPECT_EQ(liveTrs(e), c.mOwn ? 0u : 2u);
    // A copy of the refusal finds no transaction: a stray, dropped.
    s.push(s.mRelayed[1].mText, sipTrsRecvTestFrom());
    EXPECT_EQ(marked.size(), 1u);
    EXPECT_EQ(s.mRelayed.size(), 2u);
  }
}

// A request this node sent to a next hop that proxies (an application server) and that came
// back to it: refused here, the refusal goes back through the proxy to the client transaction
// that sent the request, known for this node's own by the proxied request's second Via (the
// client transaction's own): marked a refusal there, so that the side relaying it on lets go
// too, and neither record waits. A proxy that changes the answer, a server that sends a request
// of its own (a B2BUA: this node's Via not below its own) or an answer this node relayed are
// left as any answer of a next hop: the client transaction kept for the copies.
TEST(SipTrsRecvTest, AnOwnRefusalBackThroughAProxyingServerKeepsNoRecordOnEitherLeg) {
  const struct {
    const char *mName;
    const char *mMethod;
    unsigned mCode;
    bool mRelayed;  // the answer here not made by the transaction
    bool mB2bua;    // the server sends a request of its own: this node's Via not in it
    unsigned mSent;  // the status the server sends back (0: the one it got)
    bool mOwn;
    bool mCount;  // a count's refusal, relayed as one
  } cases[] = {
      {"MESSAGE refused 480", "MESSAGE", 480, false, false, 0, true, false},
      {"OPTIONS refused 404", "OPTIONS", 404, false, false, 0, true, false},
      {"SUBSCRIBE refused 480", "SUBSCRIBE", 480, false, false, 0, true, false},
      {"INFO refused 503", "INFO", 503, false, false, 0, true, false},
      {"MESSAGE refused 503 by a count", "MESSAGE", 503, false, false, 0, true, true},
      {"MESSAGE answered 480 by a next hop", "MESSAGE", 480, true, false, 0, false, false},
      {"MESSAGE refused 480, the server answering 486", "MESSAGE", 480, false, false, 486, false,
       false},
      {"MESSAGE refused 480 to a B2BUA", "MESSAGE", 480, false, true, 0, false, false},
      {"MESSAGE answered 200", "MESSAGE", 200, false, false, 0, false, false},
  };
  const std::string asVia = "SIP/2.0/UDP 198.51.100.7:5090;branch=z9hG4bK-as1-77";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    SipEntity *e = s.entity();
    std::vector<bool> marked, counted;
    const SipTrsId trs =
        sendToBeAnswered(s, c.mMethod, c.mCode, c.mRelayed, &marked, c.mCount, &counted);
    ASSERT_NE(trs, 0u);
    // The server puts its Via on top (a B2BUA: in place of this node's) and sends it back.
    std::string back = s.mRelayed[0].mText;
    const size_t line = back.find("\r\n") + 2;
    if (c.mB2bua) {
      const size_t end = back.find("\r\n", back.find("Via: ")) + 2;
      back.erase(back.find("Via: "), end - back.find("Via: "));
    }
    back.insert(line, "Via: " + asVia + "\r\n");
    s.push(back, sipTrsRecvTestFrom());
    ASSERT_EQ(s.mRelayed.size(), 2u);
    std::string answer = s.mRelayed[1].mText;
    ASSERT_EQ(startLine(answer).substr(0, 11), "SIP/2.0 " + std::to_string(c.mCode));
    // The server takes its Via off (a B2BUA answers this node's request itself).
    if (c.mB2bua) {
      answer = reply(c.mCode, c.mMethod, header(s.mRelayed[0].mText, "Via"));
    } else {
      const size_t at = answer.find("Via: " + asVia);
      ASSERT_NE(at, std::string::npos) << answer;
      answer.erase(at, answer.find("\r\n", at) + 2 - at);
    }
    if (c.mSent != 0) answer.replace(8, 3, std::to_string(c.mSent));
    s.push(answer, sipTrsRecvTestFrom());
    EXPECT_EQ(marked, std::vector<bool>{c.mOwn});
    EXPECT_EQ(counted, std::vector<bool>{c.mCount});
    sipTermTrs(e, trs, uFalse);
    // Own: nothing left. Otherwise the client transaction (timer K), and the server one (timer
    // J) when its answer was not its own refusal.
    const unsigned kept = c.mOwn ? 0u : (c.mRelayed || c.mCode < 300 ? 2u : 1u);
    EXPECT_EQ(liveTrs(e), kept);
  }
}

// The table's peak: the most records in use since it was last read, records given back
// since included; a read starts the next peak from what is in use.
TEST(SipTrsRecvTest, TheTablesPeakCountsRecordsSinceItWasLastRead) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  unsigned max = 0, held = 0, peak = 0;
  ASSERT_EQ(sipTrsGetTrsPeak(e, &max, &held, &peak, uTrue), sipRtn_OK);
  EXPECT_EQ(peak, 0u);
  SipTrsId trs[3] = {0, 0, 0};
  for (SipTrsId &t : trs)
    ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &t, sipUserType_App), sipRtn_OK);
  ASSERT_EQ(sipTermTrs(e, trs[0], uTrue), sipRtn_OK);
  ASSERT_EQ(sipTermTrs(e, trs[1], uTrue), sipRtn_OK);
  ASSERT_EQ(sipTrsGetTrsPeak(e, &max, &held, &peak, uFalse), sipRtn_OK);
  EXPECT_EQ(held, 1u);
  EXPECT_EQ(peak, 3u);
  ASSERT_EQ(sipTrsGetTrsPeak(e, &max, &held, &peak, uTrue), sipRtn_OK);
  EXPECT_EQ(peak, 3u);
  ASSERT_EQ(sipTrsGetTrsPeak(e, &max, &held, &peak, uTrue), sipRtn_OK);
  EXPECT_EQ(peak, 1u);
  sipTermTrs(e, trs[2], uTrue);
}

// A refusal's key stays known while newer refusals come in at a flood's rate: a sender that
// resends each refused request 1.5 s later at 1,000 a second has 1,500 other refusals between,
// and its repeats must be known for one (or they are taken as new and charged again). The sets
// are chosen by a hash under a secret drawn for each table: in about one run in 100 nine of the
// 2,500 keys fall in one set of 8 and its oldest is lost, but more than a set's ways lost takes
// 17 in one set, less than once in 10^9 runs; a table that forgets by count or age loses hundreds.
TEST(SipTrsRecvTest, ARefusalStaysKnownThroughTheRefusalsOfAFlood) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  std::vector<std::pair<bool, bool>> repeats;
  answerAndLetGo(s, 503, false, false, &repeats);
  auto req = [](int n) {
    return withMethod(invite(("z9hG4bKflood" + std::to_string(n)).c_str()), "REGISTER");
  };
  constexpr int kFirst = 1000, kBetween = 1500;
  for (int n = 0; n < kFirst + kBetween; n++) s.push(req(n), sipTrsRecvTestFrom());
  repeats.clear();
  for (int n = 0; n < kFirst; n++) s.push(req(n), sipTrsRecvTestFrom());
  ASSERT_EQ(repeats.size(), static_cast<size_t>(kFirst));
  size_t known = 0;
  for (const auto &r : repeats) known += r.first && r.second ? 1 : 0;
  EXPECT_GE(known, static_cast<size_t>(kFirst - SipTrsEntity::kRefusedWays));
}

// The set a key falls in is not the sender's to choose: keys chosen so that an unkeyed hash
// (FNV-1a here, the table's before) puts them in one set with another sender's refusal do not
// push that refusal out, and its repeat is still known.
TEST(SipTrsRecvTest, KeysChosenToShareASetDoNotPushOutAnotherSendersRefusal) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *t = s.entity()->mTrsEntity;
  auto fnv = [](const std::string &k) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : k) h = (h ^ c) * 1099511628211ull;
    return h != 0 ? h : 1;
  };
  const uint64_t sets = SipTrsEntity::kRefusedKeys / SipTrsEntity::kRefusedWays;
  const std::string victim = "z9hG4bKvictim";
  t->mNoteRefused(victim.data(), static_cast<uint32_t>(victim.size()));
  const uint64_t set = fnv(victim) & (sets - 1);
  uint32_t chosen = 0;
  for (int n = 0; chosen < 4 * SipTrsEntity::kRefusedWays; n++) {
    const std::string k = "z9hG4bKchosen" + std::to_string(n);
    if ((fnv(k) & (sets - 1)) != set) continue;
    t->mNoteRefused(k.data(), static_cast<uint32_t>(k.size()));
    chosen++;
  }
  EXPECT_TRUE(t->mIsRefusedRepeat(victim.data(), static_cast<uint32_t>(victim.size())));
}

// A value longer than the records above keep it in: 400 naming the header and the limit at
// once, for every method, without a transaction and without reaching a user; the value one
// octet shorter (or one entry fewer) goes through. The log gains the decode outage's line only.
TEST(SipTrsRecvTest, AValuePastARecordsLimitIsAnswered400NamingIt) {
  const std::string rr = "Record-Route: <sip:p1.example;lr>\r\n";
  auto with = [](std::string text, const std::string &from, const std::string &to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string base = invite("z9hG4bKsize");
  auto callId = [&](size_t n) {
    return with(base, "a84b4c76e66710@pc33.a.example", std::string(n, 'c'));
  };
  auto fromTag = [&](size_t n) { return with(base, "tag=1928301774", "tag=" + std::string(n, 'f')); };
  auto toTag = [&](size_t n) {
    return with(base, "To: <sip:bob@b.example>", "To: <sip:bob@b.example>;tag=" + std::string(n, 't'));
  };
  // An entry of len octets (a parameter fills it), or one whose host is host octets and the
  // entry as long as host allows within 127.
  auto routes = [&](size_t n, size_t len = 0, size_t host = 0) {
    std::string lines;
    for (size_t i = 0; i < n; i++) lines += rr;
    if (len != 0)
      lines += "Record-Route: <sip:p1.example;lr;x=" + std::string(len - 22, 'e') + ">\r\n";
    if (host != 0)
      lines += "Record-Route: <sip:" + std::string(host - 8, 'h') + ".example;lr" +
               (host + 9 < 127 ? ";x=" + std::string(127 - host - 12, 'e') : "") + ">\r\n";
    return with(base, "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\n" + lines);
  };
  const struct {
    const char *mName;
    std::string mText;
    const char *mAnswer;  // nullptr: it goes through
  } cases[] = {
      {"Call-ID of 127 octets", callId(127), nullptr},
      {"Call-ID of 128", callId(128), "400 Call-ID Too Long (127 octets at most)"},
      {"Call-ID of 255", callId(255), "400 Call-ID Too Long (127 octets at most)"},
      {"From tag of 63", fromTag(63), nullptr},
      {"From tag of 64", fromTag(64), "400 From Tag Too Long (63 octets at most)"},
      {"To tag of 63", toTag(63), nullptr},
      {"To tag of 64", toTag(64), "400 To Tag Too Long (63 octets at most)"},
      // Longer than the typed field: measured as written all the same.
      {"To tag of 300", toTag(300), "400 To Tag Too Long (63 octets at most)"},
      {"To tag of 64 written TAG =", with(toTag(64), ";tag=", "; TAG = "),
       "400 To Tag Too Long (63 octets at most)"},
      {"9 Record-Route entries", routes(9), nullptr},
      {"10", routes(10), "400 Too Many Record-Route Entries (9 at most)"},
      {"11", routes(11), "400 Too Many Record-Route Entries (9 at most)"},
      {"a Record-Route entry of 127 octets", routes(1, 127), nullptr},
      {"of 128", routes(1, 128), "400 Record-Route Entry Too Long (127 octets at most)"},
      // An entry that fits as text is read as a URI: its host must fit the URI's record.
      {"a Record-Route host of 64 in an entry of 127", routes(1, 0, 64), nullptr},
      {"a Record-Route host of 65", routes(1, 0, 65),
       "400 Record-Route Host Too Long (64 octets at most)"},
      {"a Record-Route host of 118, the entry's longest", routes(1, 0, 118),
       "400 Record-Route Host Too Long (64 octets at most)"},
      {"a Record-Route host of 65 below 8 short entries", routes(8, 0, 65),
       "400 Record-Route Host Too Long (64 octets at most)"},
  };
  const SipTrsRecvLimits dialog = {127, 63, 9, 127};
  for (const auto &c : cases)
    for (const char *method : {"INVITE", "SUBSCRIBE", "MESSAGE", "BYE"}) {
      SCOPED_TRACE(std::string(c.mName) + ", " + method);
      SipTestStack s;
      ASSERT_TRUE(s.ok());
      ASSERT_EQ(sipSetRecvLimits(s.entity(), dialog), sipRtn_OK);
      const unsigned held = SipTestStack::heldMsgs();
      answerWith(s, {481});
      const std::string req = withMethod(c.mText, method);
      for (int i = 0; i < 2; i++) s.push(req, sipTrsRecvTestFrom());  // with its retransmission
      if (c.mAnswer == nullptr) {
        EXPECT_EQ(s.mReceived.size(), 1u);
        ASSERT_FALSE(s.mRelayed.empty());
        EXPECT_EQ(startLine(s.mRelayed.back().mText).substr(0, 11), "SIP/2.0 481");
      } else {
        EXPECT_EQ(s.mReceived.size(), 0u);
        ASSERT_EQ(s.mRelayed.size(), 2u);
        for (const auto &r : s.mRelayed) {
          EXPECT_EQ(startLine(r.mText), std::string("SIP/2.0 ") + c.mAnswer);
          EXPECT_EQ(header(r.mText, "CSeq"), std::string("314159 ") + method);
          EXPECT_EQ(header(r.mText, "Via"),
                    "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKsize;received=192.0.2.10");
        }
        EXPECT_EQ(liveTrs(s.entity()), 0u);
      }
      EXPECT_EQ(SipTestStack::heldMsgs(), held);
    }
  // Without the layers' limits the transaction record's own hold: 10 entries fit.
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  answerWith(s, {481});
  s.push(routes(10), sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 1u);
  s.push(with(routes(11), "z9hG4bKsize", "z9hG4bKsize11"), sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 1u);
  ASSERT_EQ(s.mRelayed.size(), 2u);
  EXPECT_EQ(startLine(s.mRelayed[1].mText), "SIP/2.0 400 Too Many Record-Route Entries (10 at most)");
}

// A flood of them writes the decode outage's lines, not a line each.
TEST(SipTrsRecvTest, RefusedValuesPastALimitWriteTheDecodeOutagesLinesOnly) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(sipSetRecvLimits(s.entity(), SipTrsRecvLimits{127, 63, 9, 127}), sipRtn_OK);
  apDecFailResetForTest();
  qtest::LogCapture log(ulog::MIN | ulog::MAJ | ulog::CRIT);
  std::string req = invite("z9hG4bKflood");
  req.replace(req.find("a84b4c76e66710@pc33.a.example"), 29, std::string(200, 'x'));
  for (int i = 0; i < 200; i++) s.push(req, sipTrsRecvTestFrom());
  EXPECT_EQ(s.mRelayed.size(), 200u);
  // The message store's records grow at their first use in the process (a line each, bounded by
  // the store): those lines are not the flood's.
  const std::string &text = log.text();
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_LE(lines - log.count(" element grow "), 1u) << text;
  apDecFailResetForTest();
}

TEST(SipTrsRecvTest, PastTheTableMaximumARequestGets503WithRetryAfterAndNoTransaction) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  unsigned base = SipTestStack::heldMsgs();
  ASSERT_EQ(sipTrsSetMaxTrs(e, 2, 120), sipRtn_OK);
  unsigned cap = 0, held = 0;
  ASSERT_EQ(sipTrsGetTrsNum(e, &cap, &held, nullptr), sipRtn_OK);
  // Two requests the user holds unanswered fill the table.
  s.push(withMethod(invite("z9hG4bKheld1"), "OPTIONS"), sipTrsRecvTestFrom());
  s.push(invite("z9hG4bKheld2"), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 2u);
  ASSERT_EQ(liveTrs(e), 2u);
  s.mRelayed.clear();
  const std::string refused = withMethod(invite("z9hG4bKfull"), "REGISTER");
  for (int i = 0; i < 2; i++) {  // the request and its retransmission
    s.push(refused, sipTrsRecvTestFrom());
    ASSERT_EQ(s.mRelayed.size(), static_cast<size_t>(i + 1));
    const std::string &rsp = s.mRelayed[i].mText;
    EXPECT_EQ(startLine(rsp), "SIP/2.0 503 Service Unavailable");
    EXPECT_EQ(header(rsp, "Retry-After"), "120");
    EXPECT_EQ(header(rsp, "Via"),
              "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKfull;received=192.0.2.10");
    EXPECT_EQ(header(rsp, "Call-ID"), "a84b4c76e66710@pc33.a.example");
    EXPECT_EQ(header(rsp, "CSeq"), "314159 REGISTER");
    EXPECT_NE(header(rsp, "To").find(";tag="), std::string::npos);
    EXPECT_STREQ(s.mRelayed[i].mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.10");
    EXPECT_EQ(s.mRelayed[i].mTpInfo.mRemoteAddr.mPort, 5060);
  }
  EXPECT_EQ(s.mReceived.size(), 2u) << "a refused request reaches no user";
  EXPECT_EQ(liveTrs(e), 2u);
  // An INVITE is refused the same way; a transaction of this side's own is not made either.
  s.push(invite("z9hG4bKfull2"), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mRelayed.size(), 3u);
  EXPECT_EQ(startLine(s.mRelayed[2].mText), "SIP/2.0 503 Service Unavailable");
  SipTrsId own = 0;
  EXPECT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &own, sipUserType_App),
            sipRtn_NotAlloc);
  unsigned capNow = 0;
  ASSERT_EQ(sipTrsGetTrsNum(e, &capNow, &held, nullptr), sipRtn_OK);
  EXPECT_EQ(capNow, cap) << "the table did not grow";
  // Room again: the next request is served.
  ASSERT_EQ(sipTermTrs(e, s.mReceived[0].mTrsId, uTrue), sipRtn_OK);
  s.push(withMethod(invite("z9hG4bKroom"), "OPTIONS"), sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 3u);
  EXPECT_EQ(liveTrs(e), 2u);
  for (const auto &r : s.mReceived)
    if (r.mTrsId != s.mReceived[0].mTrsId) sipTermTrs(e, r.mTrsId, uTrue);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

// The dialogs the layer above holds, as the test names them: a To tag "held".
Boolean heldDialogFn(SipEntity *, SipMsgId msgId, SipTpInfo) {
  SipMsgHdrValue v = {nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "To", &v, 0) != sipRtn_OK) return uFalse;
  return std::string(v.mValue, v.mLength).find(";tag=held") != std::string::npos ? uTrue : uFalse;
}

// A request inside the test's dialog (To tag toTag).
std::string inDialog(const char *method, const std::string &branch, const char *toTag = "held") {
  std::string t = withMethod(invite(branch.c_str()), method);
  const std::string to = "To: <sip:bob@b.example>";
  t.replace(t.find(to), to.size(), to + ";tag=" + toTag);
  return t;
}

TEST(SipTrsRecvTest, PastTheTableMaximumTheDialogsHeldKeepAReserveAndAByeIsNeverRefused) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  unsigned base = SipTestStack::heldMsgs();
  ASSERT_EQ(sipTrsSetMaxTrs(e, 2, 120), sipRtn_OK);
  ASSERT_EQ(sipTrsSetHeldDialogFn(e, heldDialogFn), sipRtn_OK);
  s.push(withMethod(invite("z9hG4bKheld1"), "OPTIONS"), sipTrsRecvTestFrom());
  s.push(invite("z9hG4bKheld2"), sipTrsRecvTestFrom());
  ASSERT_EQ(liveTrs(e), 2u);
  ASSERT_EQ(sipTrsIsFull(e), uTrue);
  s.mRelayed.clear();
  // Full for new requests, and for a request of a dialog not held (a forged To tag).
  s.push(withMethod(invite("z9hG4bKnew"), "MESSAGE"), sipTrsRecvTestFrom());
  s.push(inDialog("NOTIFY", "z9hG4bKforged", "forged"), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mRelayed.size(), 2u);
  for (const auto &r : s.mRelayed) EXPECT_EQ(startLine(r.mText), "SIP/2.0 503 Service Unavailable");
  EXPECT_EQ(s.mReceived.size(), 2u);
  // The held INVITE's CANCEL and the held dialog's requests take the reserve: the maximum's
  // eighth, at least 16 records.
  s.push(withMethod(invite("z9hG4bKheld2"), "CANCEL"), sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), 3u) << "the CANCEL reaches its user";
  int n = 0;
  for (; liveTrs(e) < 2 + kSipTrsDialogReserveMin && n < 100; n++)
    s.push(inDialog(n % 2 ? "INFO" : "UPDATE", "z9hG4bKin" + std::to_string(n)),
           sipTrsRecvTestFrom());
  EXPECT_EQ(liveTrs(e), 2 + kSipTrsDialogReserveMin);
  EXPECT_EQ(s.mRelayed.size(), 2u) << "none of them refused";
  s.push(inDialog("INFO", "z9hG4bKpast"), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mRelayed.size(), 3u);
  EXPECT_EQ(startLine(s.mRelayed[2].mText), "SIP/2.0 503 Service Unavailable");
  SipTrsId own = 0;
  EXPECT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &own, sipUserType_App,
                         SipTrsRoom::inDialog),
            sipRtn_NotAlloc);
  // Past the reserve a BYE of the dialog still gets its transaction, and so does the BYE sent
  // on to the other side: every call can be ended.
  const size_t got = s.mReceived.size();
  s.push(inDialog("BYE", "z9hG4bKbye"), sipTrsRecvTestFrom());
  EXPECT_EQ(s.mReceived.size(), got + 1);
  EXPECT_EQ(s.mRelayed.size(), 3u);
  ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &own, sipUserType_App,
                         SipTrsRoom::bye),
            sipRtn_OK);
  EXPECT_EQ(liveTrs(e), 2 + kSipTrsDialogReserveMin + 2);
  sipTermTrs(e, own, uTrue);
  for (const auto &r : s.mReceived) sipTermTrs(e, r.mTrsId, uTrue);
  EXPECT_EQ(liveTrs(e), 0u);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

// One dialog held is not a licence for any number of records: a sender that knows the
// dialog's Call-ID and tags (its own peer) repeats a BYE with a new branch and a low CSeq, each
// answered 500 and kept for its retransmissions, past the maximum and the reserve.
TEST(SipTrsRecvTest, ByesOfOneHeldDialogDoNotGrowTheTableWithoutBound) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  ASSERT_EQ(sipTrsSetMaxTrs(e, 2, 120), sipRtn_OK);
  ASSERT_EQ(sipTrsSetHeldDialogFn(e, heldDialogFn), sipRtn_OK);
  answerWith(s, {500});
  s.push(withMethod(invite("z9hG4bKfill1"), "OPTIONS"), sipTrsRecvTestFrom());
  s.push(withMethod(invite("z9hG4bKfill2"), "OPTIONS"), sipTrsRecvTestFrom());
  ASSERT_EQ(sipTrsIsFull(e), uTrue);
  std::string lines;
  {
    qtest::LogCapture log(ulog::MAJ | ulog::CRIT);
    for (int n = 0; n < 300; n++)
      s.push(inDialog("BYE", "z9hG4bKbyeflood" + std::to_string(n)), sipTrsRecvTestFrom());
    lines = log.text();
  }
  EXPECT_LE(liveTrs(e), 2 + kSipTrsDialogReserveMin + 1);
  EXPECT_LT(std::count(lines.begin(), lines.end(), '\n'), 10) << lines.substr(0, 600);
  for (const auto &r : s.mReceived) sipTermTrs(e, r.mTrsId, uTrue);
}

int64_t sOutageNow = 0;

TEST(SipTrsRecvTest, AFullTableIsLoggedWhenItFillsEvery10SecondsAndWhenItEnds) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  sOutageNow = 1000000;
  uOutageSetClockForTest([] { return sOutageNow; });
  ASSERT_EQ(sipTrsSetMaxTrs(e, 1, 0), sipRtn_OK);
  s.push(withMethod(invite("z9hG4bKheld"), "OPTIONS"), sipTrsRecvTestFrom());
  ASSERT_EQ(liveTrs(e), 1u);
  qtest::LogCapture log(ulog::MAJ);
  int n = 0;
  auto flood = [&](int count) {
    for (int i = 0; i < count; i++)
      s.push(withMethod(invite(("z9hG4bKf" + std::to_string(n++)).c_str()), "REGISTER"),
             sipTrsRecvTestFrom());
  };
  flood(100);  // the first line
  sOutageNow += 4000;
  flood(100);  // within 10 s of it: counted only
  sOutageNow += 7000;
  flood(100);  // one summary
  // Room again, but the outage lasts until 10 s without a refusal.
  ASSERT_EQ(sipTermTrs(e, s.mReceived[0].mTrsId, uTrue), sipRtn_OK);
  s.push(withMethod(invite("z9hG4bKsoon"), "OPTIONS"), sipTrsRecvTestFrom());
  ASSERT_EQ(sipTermTrs(e, s.mReceived.back().mTrsId, uTrue), sipRtn_OK);
  sOutageNow += 10000;
  s.push(withMethod(invite("z9hG4bKlater"), "OPTIONS"), sipTrsRecvTestFrom());  // the end
  uOutageSetClockForTest(nullptr);
  EXPECT_EQ(s.mRelayed.size(), 300u) << "each refused, none of them by a line of its own";
  EXPECT_EQ(log.count("transaction table full: 1 transactions (CSCF_SIP_TRS_MAX)"), 1u)
      << log.text();
  EXPECT_EQ(log.count("transaction table full, new requests refused 503: going on for 11 s: 200 "
                      "more since the first line, 200 in the last 10 s"),
            1u)
      << log.text();
  EXPECT_EQ(log.count("transaction table full, new requests refused 503: over after 11 s: 299 "
                      "more after the first line"),
            1u)
      << log.text();
  EXPECT_EQ(log.count("SipTrsEntity] transaction table"), 3u) << log.text();
}

namespace {

// ---- a 2xx to INVITE that matches no transaction

// The layer above as the test installs it: the Call-IDs handed up, and unless it holds the
// dialog, an ACK and a BYE built from the 2xx's values (the dialog layer's own building is
// tested with it), the call it names keyed by its Call-ID (the node's layer reads the key from
// its Record-Route entry).
Boolean gStrayHeld = uFalse;
std::vector<std::string> gStrayAsked;
std::string hdrOf(SipMsgId msgId, const char *name) {
  SipMsgHdrValue v = {nullptr, 0};
  std::string out;
  if (sipMsgGetHdrValue(msgId, name, &v, 0) == sipRtn_OK) out.assign(v.mValue, v.mLength);
  return out;
}
uint64_t strayKey(const std::string &callId) { return std::hash<std::string>()(callId) | 1; }
void strayFn(SipEntity *e, SipMsgId msgId, SipTpInfo tpInfo) {
  const std::string id = hdrOf(msgId, "Call-ID");
  gStrayAsked.push_back(id + " from " + tpInfo.mRemoteAddr.mHost.mValue);
  if (gStrayHeld) return;
  SipCSeqValue c;
  ASSERT_EQ(sipMsgGetValue(msgId, sipMsgPDU_CSeq, &c, sizeof(c), 0), sipRtn_OK);
  auto make = [&](const char *method, uint32_t cseq) {
    return decoded(std::string(method) + " sip:bob@client.biloxi.example.com SIP/2.0\r\nFrom: " +
                   hdrOf(msgId, "From") + "\r\nTo: " + hdrOf(msgId, "To") + "\r\nCall-ID: " +
                   id + "\r\nCSeq: " + std::to_string(cseq) + " " + method +
                   "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
  };
  sipTrsEnd2XX4NoTrs(e, msgId, make("ACK", c.mCount), make("BYE", c.mCount + 1), tpInfo,
                     strayKey(id));
}
// The call of Call-ID callId lost at a take-over, as the node's layer says so.
void lose(SipTestStack &s, const std::string &callId) {
  ASSERT_EQ(sipTrsStrayLost(s.entity(), strayKey(callId)), sipRtn_OK);
}

// Bob's 200 OK of RFC 3665 3.2, which went through two proxies that record-routed.
std::string bobsAnswer() { return qtest::readTestData("sip/flows/38-rfc3665-200-record-route.sip"); }
const char *kBob = "192.0.2.201";
const char *kBobsCall = "3848276298220188511@atlanta.example.com";

// A stack that hands the stray 2xx up, as the call model starts it.
void endStray2xx(SipTestStack &s) {
  gStrayHeld = uFalse;
  gStrayAsked.clear();
  ASSERT_EQ(sipSetEnd2XX4NoTrs(s.entity(), uTrue, strayFn), sipRtn_OK);
}

// The far end's answer to a request the stack sent: its Via, From, To, Call-ID and CSeq.
std::string answerTo(const std::string &req, int code) {
  std::string t = "SIP/2.0 " + std::to_string(code) + " Answer\r\n";
  for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"}) t += h + (": " + header(req, h)) + "\r\n";
  return t + "Content-Length: 0\r\n\r\n";
}

// The stack sends what the layer above built, each with a Via of this node's, on the tuple the
// 2xx came on; the 2xx still goes to the user the plug-in names.
TEST(SipTrsStray2xxTest, TheAckAndTheByeLeaveOnTheTupleItCameOn) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  lose(s, kBobsCall);
  const unsigned base = SipTestStack::heldMsgs();
  const std::string answer = bobsAnswer();
  s.push(answer, siptest::tuple(sipProtocol_tcp, "192.0.2.222", 5060, kBob, 5060));
  EXPECT_EQ(gStrayAsked,
            std::vector<std::string>{"3848276298220188511@atlanta.example.com from 192.0.2.201"});
  ASSERT_EQ(s.mRelayed.size(), 2u);
  std::vector<std::string> branches = {header(answer, "Via")};
  for (size_t i = 0; i < 2; ++i) {
    const std::string &m = s.mRelayed[i].mText;
    EXPECT_EQ(header(m, "CSeq"), i == 0 ? "2 ACK" : "3 BYE");
    const std::string via = header(m, "Via");
    EXPECT_EQ(via.rfind("SIP/2.0/TCP 192.0.2.222:5060;branch=z9hG4bK", 0), 0u) << via;
    EXPECT_EQ(header(m, "Via", 1), "");
    for (const std::string &b : branches) EXPECT_NE(via, b);
    branches.push_back(via);
    EXPECT_STREQ(s.mRelayed[i].mTpInfo.mRemoteAddr.mHost.mValue, kBob);
  }
  ASSERT_EQ(s.mReceived.size(), 1u);
  EXPECT_EQ(s.mReceived[0].mTrsId, 0u);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

// The BYE is a client transaction of the stack's: resent until answered, its answer taken
// without any user hearing of it, gone after timer K (or F). A retransmission of the 2xx within
// 64*T1 gets the ACK again and no second BYE; past that it is none, and its call was ended.
TEST(SipTrsStray2xxTest, ARetransmissionGetsTheAckAgainAndTheByeEndsOnItsOwn) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  lose(s, kBobsCall);
  SipEntity *e = s.entity();
  const SipTpInfo from = siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060);
  const std::string answer = bobsAnswer();
  s.push(answer, from);
  ASSERT_EQ(s.mRelayed.size(), 2u);
  const std::string bye = s.mRelayed[1].mText;
  EXPECT_EQ(liveTrs(e), 1u);
  s.advanceMs(1000);
  ASSERT_EQ(s.mRelayed.size(), 3u);
  EXPECT_EQ(s.mRelayed[2].mText, bye) << "timer E resends the BYE";
  s.push(answer, from);
  ASSERT_EQ(s.mRelayed.size(), 4u);
  EXPECT_EQ(startLine(s.mRelayed[3].mText).substr(0, 4), "ACK ");
  EXPECT_EQ(header(s.mRelayed[3].mText, "CSeq"), "2 ACK");
  EXPECT_EQ(liveTrs(e), 1u) << "no second BYE";
  s.push(answerTo(bye, 200), from);
  EXPECT_EQ(s.mReceived.size(), 2u) << "the two 2xx, not the BYE's answer";
  EXPECT_EQ(s.mEvents.size(), 0u);
  s.push(answerTo(bye, 200), from);  // absorbed by the completed transaction
  EXPECT_EQ(s.mRelayed.size(), 4u);
  s.advanceMs(6000);
  EXPECT_EQ(liveTrs(e), 0u) << "gone after timer K";
  EXPECT_EQ(e->mTrsEntity->mStrayByeHeld, 0u) << "its record given back";
  // Past 64*T1 the 2xx is no retransmission, and the call it names was ended.
  s.advanceMs(32000);
  s.push(answer, from);
  EXPECT_EQ(s.mRelayed.size(), 4u);
  EXPECT_EQ(e->mTrsEntity->mStrayCount[kSipTrsStrayNotLost], 1u);
  // Lost at another take-over, it is ended again; unanswered, the BYE goes after timer F with
  // no user told.
  lose(s, kBobsCall);
  s.push(answer, from);
  ASSERT_EQ(s.mRelayed.size(), 6u);
  EXPECT_EQ(header(s.mRelayed[5].mText, "CSeq"), "3 BYE");
  s.advanceMs(33000);
  EXPECT_EQ(liveTrs(e), 0u);
  EXPECT_EQ(s.mEvents.size(), 0u);
  EXPECT_EQ(s.mReceived.size(), 4u);
}

// Strays cost a bounded amount: at most kSipTrsStrayByeMax BYEs in flight, in records beside the
// table's maximum, so that a table full of real transactions still ends a stray and strays never
// take a record a request needs; past the budget a stray gets nothing. Their lines are those of
// an outage.
TEST(SipTrsStray2xxTest, StraysSpendABudgetOfTheirOwn) {
  static int64_t sNow = 1000000;
  uOutageSetClockForTest([] { return sNow; });
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  qtest::LogCapture log(ulog::MIN);
  endStray2xx(s);
  SipEntity *e = s.entity();
  SipTrsEntity *te = e->mTrsEntity;
  // A table whose maximum real transactions hold.
  te->mTrsMax = 2;
  SipTrsId held[2] = {};
  for (SipTrsId &h : held)
    ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &h, sipUserType_App), sipRtn_OK);
  const SipTpInfo from = siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060);
  const std::string answer = bobsAnswer();
  const size_t forged = kSipTrsStrayByeMax + 12;
  for (size_t i = 0; i < forged; ++i) {
    std::string t = answer;
    t.replace(t.find("3848276298220188511"), 19, "forged" + std::to_string(1000 + i));
    lose(s, "forged" + std::to_string(1000 + i) + "@atlanta.example.com");
    s.push(t, from);
  }
  size_t acks = 0, byes = 0;
  for (const auto &r : s.mRelayed) {
    acks += startLine(r.mText).rfind("ACK ", 0) == 0;
    byes += startLine(r.mText).rfind("BYE ", 0) == 0;
  }
  EXPECT_EQ(acks, kSipTrsStrayByeMax);
  EXPECT_EQ(byes, kSipTrsStrayByeMax);
  EXPECT_EQ(te->mStrayByeHeld, kSipTrsStrayByeMax);
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayOverBudget], 12u);
  EXPECT_EQ(liveTrs(e), 2 + kSipTrsStrayByeMax);
  // A request still finds the table as full as its own transactions make it, no fuller: with
  // one of them ended, it gets a record.
  EXPECT_EQ(sipTrsIsFull(e), uTrue);
  ASSERT_EQ(sipTermTrs(e, held[0], uTrue), sipRtn_OK);
  // Nor do the users' checks count the strays' records as the table's.
  EXPECT_EQ(sipTrsIsFull(e), uFalse);
  const size_t before = s.mReceived.size();
  s.push(withMethod(invite("z9hG4bKreal"), "OPTIONS"), sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), before + 1);
  EXPECT_NE(s.mReceived.back().mTrsId, 0u) << "a transaction, not a 503";
  // The BYEs end (timer F), their records go back and strays are ended again.
  s.advanceMs(33000);
  EXPECT_EQ(te->mStrayByeHeld, 0u);
  lose(s, kBobsCall);
  s.push(answer, from);
  EXPECT_EQ(te->mStrayByeHeld, 1u);
  sNow += 6000;
  s.advanceMs(1000);
  s.push(answer, from);  // a repeat: its ACK again
  sNow += 5000;
  s.push(answer, from);  // and the summary it finds due
  sNow += 11000;
  uOutageTick(sNow);  // quiet for 10 s: the end
  uOutageSetClockForTest(nullptr);
  EXPECT_EQ(log.count("2xx without transaction nor dialog: going on for 11 s: 22 more since the "
                      "first line"),
            1u)
      << log.text();
  EXPECT_EQ(log.count("2xx without transaction nor dialog: over after"), 1u) << log.text();
  // One line for the 23 strays but for the summary and the end.
  EXPECT_EQ(log.count("2xx without transaction nor dialog"), 3u) << log.text();
  ASSERT_EQ(sipTermTrs(e, held[1], uTrue), sipRtn_OK);
  ASSERT_EQ(sipTermTrs(e, s.mReceived[before].mTrsId, uTrue), sipRtn_OK);
}

// The messages of s.mRelayed from index from on that start with start and carry Call-ID callId.
size_t sentOf(const SipTestStack &s, size_t from, const char *start, const std::string &callId) {
  size_t n = 0;
  for (size_t i = from; i < s.mRelayed.size(); ++i)
    n += startLine(s.mRelayed[i].mText).rfind(start, 0) == 0 &&
         header(s.mRelayed[i].mText, "Call-ID") == callId;
  return n;
}
std::string withCallId(std::string t, const std::string &id) {
  return t.replace(t.find("3848276298220188511"), 19, id);
}

// The form of this node's Record-Route entries is no secret: a new stray is ended only when it
// names a call lost at a take-over, once (another fork's answer, or a forger's copy, gets
// nothing), and no later than kSipTrsStrayLostKeepMs after the loss.
TEST(SipTrsStray2xxTest, AStrayIsEndedOnlyForACallLostAtATakeOverAndOnce) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  SipTrsEntity *te = s.entity()->mTrsEntity;
  const SipTpInfo from = siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060);
  const std::string answer = bobsAnswer();
  s.push(answer, from);
  EXPECT_TRUE(s.mRelayed.empty()) << "no call lost";
  lose(s, kBobsCall);
  s.push(answer, from);
  EXPECT_EQ(sentOf(s, 0, "ACK ", kBobsCall), 1u);
  EXPECT_EQ(sentOf(s, 0, "BYE ", kBobsCall), 1u);
  std::string fork = answer;
  fork.replace(fork.find("tag=314159"), 10, "tag=f0rk2nd");
  s.push(fork, from);
  EXPECT_EQ(s.mRelayed.size(), 2u) << "the call was ended once";
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayNotLost], 2u);
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayEnded], 1u);
  // A call lost too long ago: no proxy lets its INVITE ring that long.
  lose(s, "late@atlanta.example.com");
  s.advanceMs(kSipTrsStrayLostKeepMs + 1000);
  const size_t before = s.mRelayed.size();
  s.push(withCallId(answer, "late"), from);
  EXPECT_EQ(s.mRelayed.size(), before);
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayNotLost], 3u);
  EXPECT_TRUE(te->mStrayLost.empty());
}

// The repeats of an ended stray get its ACK as often as its sender resends it (T1 apart and
// more, RFC 3261 13.3.1.4) and at most kSipTrsStrayAckAgainMax times, whatever source they claim:
// a flood of them gets nothing.
TEST(SipTrsStray2xxTest, TheRepeatsOfAnEndedStrayGetItsAckAtItsSendersRateOnly) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  SipTrsEntity *te = s.entity()->mTrsEntity;
  const SipTpInfo from = siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060);
  const SipTpInfo spoofed =
      siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, "203.0.113.9", 5060);
  const unsigned base = SipTestStack::heldMsgs();
  const std::string answer = bobsAnswer();
  lose(s, kBobsCall);
  s.push(answer, from);
  ASSERT_EQ(sentOf(s, 0, "ACK ", kBobsCall), 1u);
  for (int i = 0; i < 1000; ++i) s.push(answer, i % 2 ? from : spoofed);
  EXPECT_EQ(sentOf(s, 0, "ACK ", kBobsCall), 1u) << "a flood at once";
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayAckWithheld], 1000u);
  // Its sender's schedule: T1, doubling to T2, for 64*T1; each repeat gets its ACK.
  size_t from0 = s.mRelayed.size();
  int repeats = 0;
  for (long wait = 500, at = 0; at + wait < 32000;
       at += wait, wait = wait * 2 < 4000 ? wait * 2 : 4000) {
    s.advanceMs(wait);
    s.push(answer, from);
    ++repeats;
  }
  EXPECT_EQ(repeats, 10);
  EXPECT_EQ(sentOf(s, from0, "ACK ", kBobsCall), 10u);
  // Faster than that, and past the bound, nothing: the ACKs a source gets are bounded.
  lose(s, "other@atlanta.example.com");
  const std::string other = withCallId(answer, "other");
  s.push(other, from);
  from0 = s.mRelayed.size();
  for (int i = 0; i < 40; ++i) {
    s.advanceMs(500);
    s.push(other, i % 2 ? from : spoofed);
  }
  EXPECT_EQ(sentOf(s, from0, "ACK ", "other@atlanta.example.com"), kSipTrsStrayAckAgainMax);
  s.advanceMs(40000);
  EXPECT_EQ(liveTrs(s.entity()), 0u);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

// Whatever ends a stray BYE gives its unit back, over UDP and over a reliable transport (where
// timer K does not run): a final answer, a provisional one and then none (timer F), none at all.
TEST(SipTrsStray2xxTest, EveryEndOfAStrayByeGivesItsUnitBack) {
  const std::vector<int> none, ok = {200}, trying = {100}, refused = {100, 481};
  for (SipProtocol proto : {sipProtocol_udp, sipProtocol_tcp}) {
    for (const std::vector<int> *answers : {&none, &ok, &trying, &refused}) {
      SipTestStack s;
      ASSERT_TRUE(s.ok());
      endStray2xx(s);
      SipTrsEntity *te = s.entity()->mTrsEntity;
      lose(s, kBobsCall);
      const SipTpInfo from = siptest::tuple(proto, "192.0.2.222", 5060, kBob, 5060);
      s.push(bobsAnswer(), from);
      ASSERT_EQ(s.mRelayed.size(), 2u);
      ASSERT_EQ(te->mStrayByeHeld, 1u);
      const std::string bye = s.mRelayed[1].mText;
      for (int code : *answers) s.push(answerTo(bye, code), from);
      s.advanceMs(40000);
      const std::string what = std::to_string(answers->size()) + " answers, " +
                               (proto == sipProtocol_tcp ? "TCP" : "UDP");
      EXPECT_EQ(te->mStrayByeHeld, 0u) << what;
      EXPECT_EQ(liveTrs(s.entity()), 0u) << what;
      EXPECT_TRUE(s.mEvents.empty()) << what;
    }
  }
}

// A stray past the budget gets nothing, and its call stays noted: its sender's repeat once a BYE
// has ended is ended.
TEST(SipTrsStray2xxTest, AStrayPastTheBudgetIsEndedAtItsRepeat) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  SipTrsEntity *te = s.entity()->mTrsEntity;
  const SipTpInfo from = siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060);
  for (uint32_t i = 0; i <= kSipTrsStrayByeMax; ++i) {
    const std::string id = "lost" + std::to_string(i);
    lose(s, id + "@atlanta.example.com");
    s.push(withCallId(bobsAnswer(), id), from);
  }
  const std::string last = "lost" + std::to_string(kSipTrsStrayByeMax) + "@atlanta.example.com";
  EXPECT_EQ(te->mStrayByeHeld, kSipTrsStrayByeMax);
  EXPECT_EQ(sentOf(s, 0, "ACK ", last), 0u);
  s.advanceMs(33000);
  ASSERT_EQ(te->mStrayByeHeld, 0u);
  s.push(withCallId(bobsAnswer(), "lost" + std::to_string(kSipTrsStrayByeMax)), from);
  EXPECT_EQ(sentOf(s, 0, "ACK ", last), 1u);
  EXPECT_EQ(sentOf(s, 0, "BYE ", last), 1u);
}

// The 2xx ended at once are remembered for 64*T1 (their senders resend them that long, RFC 3261
// 13.3.1.4), as many as the table holds transactions: past that within 64*T1 the oldest gives
// way, one outage's line however many follow, and the record grows no further; those past
// 64*T1 make room for the next without a line.
TEST(SipTrsStray2xxTest, The2xxEndedAtOnceAreRememberedFor64T1AsManyAsTheTableHolds) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  SipTrsEntity *te = s.entity()->mTrsEntity;
  constexpr int kMax = 16;
  ASSERT_EQ(sipTrsSetMaxTrs(s.entity(), kMax, 120), sipRtn_OK);
  // Over TCP, each BYE answered at once: its record goes, and the strays' budget is not spent.
  const SipTpInfo from = siptest::tuple(sipProtocol_tcp, "192.0.2.222", 5060, kBob, 5060);
  auto id = [](int i) { return "ring" + std::to_string(i); };
  auto acks = [&](int i) { return sentOf(s, 0, "ACK ", id(i) + "@atlanta.example.com"); };
  auto end = [&](int i) {
    lose(s, id(i) + "@atlanta.example.com");
    s.push(withCallId(bobsAnswer(), id(i)), from);
    ASSERT_EQ(sentOf(s, 0, "BYE ", id(i) + "@atlanta.example.com"), 1u) << i;
    s.push(answerTo(s.mRelayed.back().mText, 200), from);
  };
  auto repeat = [&](int i) { s.push(withCallId(bobsAnswer(), id(i)), from); };
  const std::string full =
      "SipTrsEntity] record of 2xx ended at once full: 16 within 64*T1 (CSCF_SIP_TRS_MAX); the "
      "oldest forgotten, its repeats not ACKed again";
  qtest::LogCapture log(ulog::MAJ | ulog::CRIT);
  for (int i = 0; i < kMax; ++i) end(i);
  s.advanceMs(500);
  repeat(0);
  EXPECT_EQ(acks(0), 2u) << "the first of as many as the table holds";
  // Twice as many again within 64*T1: the oldest give way, the latest are known.
  for (int i = kMax; i < 3 * kMax; ++i) end(i);
  EXPECT_EQ(te->mEnded2XX.size(), static_cast<size_t>(kMax));
  EXPECT_EQ(te->mEnded2XXOrder.size(), static_cast<size_t>(kMax));
  s.advanceMs(500);
  for (int i : {0, 2 * kMax - 1, 2 * kMax, 3 * kMax - 1}) repeat(i);
  EXPECT_EQ(acks(0), 2u) << "forgotten: no ACK again";
  EXPECT_EQ(acks(2 * kMax - 1), 1u) << "forgotten: no ACK again";
  EXPECT_EQ(acks(2 * kMax), 2u);
  EXPECT_EQ(acks(3 * kMax - 1), 2u);
  // Past 64*T1 they are over: as many new ones are remembered, none forgotten for them.
  s.advanceMs(32001);
  for (int i = 100; i < 100 + kMax; ++i) end(i);
  EXPECT_EQ(te->mEnded2XXOrder.size(), static_cast<size_t>(kMax));
  s.advanceMs(500);
  repeat(100);
  EXPECT_EQ(acks(100), 2u);
  // One line, at the 17th within 64*T1; none for the ones after, nor for those past it.
  EXPECT_EQ(log.count(full), 1u) << log.text();
  EXPECT_EQ(log.count("record of 2xx ended at once"), 1u) << log.text();
}

// The record of a 2xx ended at once keeps it exactly 64*T1 from its end: a repeat at 64*T1 is
// one its sender may still send (RFC 3261 17.1.1.3's 64*T1) and gets the ACK again, one a
// millisecond later is none and gets nothing, no second BYE either way.
TEST(SipTrsStray2xxTest, ARepeatIsAckedAgainUpTo64T1AfterItsEndAndNotAfter) {
  const struct {
    int64_t mAfterMs;
    size_t mAcks;  // ACKs in all
  } rows[] = {{500, 2}, {32000 - 1, 2}, {32000, 2}, {32000 + 1, 1}, {40000, 1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.mAfterMs);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    endStray2xx(s);
    const SipTpInfo from = siptest::tuple(sipProtocol_tcp, "192.0.2.222", 5060, kBob, 5060);
    lose(s, kBobsCall);
    s.push(bobsAnswer(), from);
    ASSERT_EQ(sentOf(s, 0, "BYE ", kBobsCall), 1u);
    s.push(answerTo(s.mRelayed.back().mText, 200), from);
    s.advanceMs(r.mAfterMs);
    s.push(bobsAnswer(), from);
    EXPECT_EQ(sentOf(s, 0, "ACK ", kBobsCall), r.mAcks);
    EXPECT_EQ(sentOf(s, 0, "BYE ", kBobsCall), 1u) << "a second BYE";
  }
}

// A stray BYE gives its unit of the budget back on every path that ends it, a removal that fails
// included: 8 such failures would otherwise end no stray ever again.
TEST(SipTrsStray2xxTest, AStrayByeGivesItsUnitBackWhenItsRemovalFails) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  SipTrsEntity *te = s.entity()->mTrsEntity;
  lose(s, kBobsCall);
  s.push(bobsAnswer(), siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060));
  ASSERT_EQ(te->mStrayByeHeld, 1u);
  SipTrs *bye = nullptr;
  for (uint32_t i = 0; i < te->mTrsUID->mMaxBucketNum; ++i)
    if (te->mTrsUID->mEntry[i]->mIsUsed && te->mTrsUID->mEntry[i]->mBase.mIsStrayBye)
      bye = &te->mTrsUID->mEntry[i]->mBase;
  ASSERT_NE(bye, nullptr);
  // Its transport's chain says it holds none: the removal fails half-way.
  SipTrsTpData *chain = te->mFindTpData(bye->mChainTpId);
  ASSERT_NE(chain, nullptr);
  const uint32_t held = chain->mListNum;
  chain->mListNum = 0;
  EXPECT_NE(te->mDeleteTrs(bye, uTrue), sipRtn_OK);
  EXPECT_EQ(te->mStrayByeHeld, 0u);
  chain->mListNum = held;
  EXPECT_EQ(te->mDeleteTrs(bye, uTrue), sipRtn_OK);
  EXPECT_EQ(te->mStrayByeHeld, 0u) << "given back once";
  EXPECT_EQ(liveTrs(s.entity()), 0u);
}

// A final answer other than 2xx to INVITE that matches nothing is dropped (RFC 6026), whatever
// source it claims: no ACK, counted in the strays' outage, one line for a flood of them.
TEST(SipTrsStray2xxTest, AStrayNon2xxIsDroppedAndCounted) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  qtest::LogCapture log(ulog::MIN);
  endStray2xx(s);
  const unsigned base = SipTestStack::heldMsgs();
  const SipTpInfo spoofed = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "203.0.113.9", 5060);
  const int codes[] = {486, 302, 603};
  for (int i = 0; i < 1000; ++i)
    s.push(reply(codes[i % 3], "INVITE", kStrayVia, "Contact: <sip:bob@198.51.100.4>\r\n"),
           i % 2 ? sipTrsRecvTestFrom() : spoofed);
  EXPECT_TRUE(s.mRelayed.empty());
  EXPECT_EQ(s.entity()->mTrsEntity->mStrayCount[kSipTrsStrayNon2xx], 1000u);
  EXPECT_EQ(log.count("(Call-ID a84b4c76e66710@pc33.a.example): dropped: a 486 to INVITE is not "
                      "acknowledged (RFC 6026)"),
            1u)
      << log.text();
  EXPECT_EQ(log.count("2xx without transaction nor dialog"), 1u);
  EXPECT_EQ(liveTrs(s.entity()), 0u);
  EXPECT_EQ(SipTestStack::heldMsgs(), base);
}

// What keeps the behaviour it had: a 2xx a user holds or that matches its transaction, the
// switch off, a response to another method.
TEST(SipTrsStray2xxTest, WhatIsLeftAlone) {
  const struct {
    const char *mName;
    std::string mText;
    bool mSwitch;
    Boolean mHeld;
    size_t mAsked;
  } cases[] = {
      {"a dialog a user holds", bobsAnswer(), true, uTrue, 1},
      {"the switch off", bobsAnswer(), false, uFalse, 0},
      {"a 200 to BYE", reply(200, "BYE", kStrayVia), true, uFalse, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    endStray2xx(s);
    gStrayHeld = c.mHeld;
    if (!c.mSwitch) {
      ASSERT_EQ(sipSetEnd2XX4NoTrs(s.entity(), uFalse, strayFn), sipRtn_OK);
    }
    const unsigned base = SipTestStack::heldMsgs();
    s.push(c.mText, siptest::tuple(sipProtocol_udp, "192.0.2.222", 5060, kBob, 5060));
    EXPECT_EQ(gStrayAsked.size(), c.mAsked);
    EXPECT_TRUE(s.mRelayed.empty());
    EXPECT_EQ(liveTrs(s.entity()), 0u);
    EXPECT_EQ(SipTestStack::heldMsgs(), base);
  }
}

// A 2xx that finds its INVITE's transaction is not a stray: the answerer's own goes to its user
// (its repeat absorbed), a fork's (another To tag on the same branch) is ended by the
// transaction itself with its own ACK and BYE (SipTrsLetGoForkTest), neither asking the stray
// path nor reaching the user.
TEST(SipTrsStray2xxTest, A2xxOfALiveTransactionIsNotEnded) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  endStray2xx(s);
  SipEntity *e = s.entity();
  SipTrsId trs = 0;
  ASSERT_EQ(sipCreateTrs(e, sipTrsRecvTestFrom(), nullptr, &trs, sipUserType_App), sipRtn_OK);
  ASSERT_EQ(sipTrsSend(e, trs, userRequest("INVITE"), nullptr, nullptr, nullptr), sipRtn_OK);
  ASSERT_EQ(s.mRelayed.size(), 1u);
  const std::string via = header(s.mRelayed[0].mText, "Via");
  std::string ok = reply(200, "INVITE", via, "Contact: <sip:bob@198.51.100.4>\r\n");
  s.push(ok, sipTrsRecvTestFrom());
  ASSERT_EQ(s.mReceived.size(), 1u);
  EXPECT_EQ(s.mReceived[0].mTrsId, trs);
  std::string fork = ok;
  fork.replace(fork.find("tag=a6c85cf"), 11, "tag=f0rk2nd");
  s.push(ok, sipTrsRecvTestFrom());
  EXPECT_EQ(s.mRelayed.size(), 1u) << "the repeat absorbed";
  s.push(fork, sipTrsRecvTestFrom());
  ASSERT_EQ(s.mRelayed.size(), 3u);
  EXPECT_EQ(s.mRelayed[1].mText.rfind("ACK sip:bob@198.51.100.4 ", 0), 0u) << s.mRelayed[1].mText;
  EXPECT_EQ(s.mRelayed[2].mText.rfind("BYE sip:bob@198.51.100.4 ", 0), 0u) << s.mRelayed[2].mText;
  EXPECT_EQ(s.mReceived.size(), 1u);
  EXPECT_TRUE(gStrayAsked.empty());
  EXPECT_EQ(sipTermTrs(e, trs, uTrue), sipRtn_OK);
}

}  // namespace

namespace {

// Record-Route entries as peers write them: several in one header, a quoted name holding a comma
// or ">", an entry just at the limit in a list. Each entry is measured on its own, and a response
// or an ACK past a limit gets no answer (neither ever does). The 400 reads back with this stack.
TEST(SipTrsRecvTest, RecordRouteFormsAreMeasuredEntryByEntryAndOnlyRequestsAnswered) {
  auto withRR = [](const std::string &text, const std::string &lines) {
    std::string t = text;
    t.insert(t.find("Max-Forwards:"), lines);
    return t;
  };
  const std::string e127 = "<sip:p1.example;lr;x=" + std::string(127 - 22, 'e') + ">";
  const std::string e128 = "<sip:p1.example;lr;x=" + std::string(128 - 22, 'e') + ">";
  ASSERT_EQ(e127.size(), 127u);
  const struct {
    const char *mName;
    std::string mLines;
    const char *mAnswer;  // nullptr: it goes through
  } cases[] = {
      {"two entries of 127 in one header", "Record-Route: " + e127 + ", " + e127 + "\r\n", nullptr},
      {"9 entries in one header",
       "Record-Route: <sip:a;lr>,<sip:b;lr>,<sip:c;lr>,<sip:d;lr>,<sip:e;lr>,<sip:f;lr>,"
       "<sip:g;lr>,<sip:h;lr>,<sip:i;lr>\r\n",
       nullptr},
      {"10 entries over two headers",
       "Record-Route: <sip:a;lr>,<sip:b;lr>,<sip:c;lr>,<sip:d;lr>,<sip:e;lr>\r\n"
       "Record-Route: <sip:f;lr>,<sip:g;lr>,<sip:h;lr>,<sip:i;lr>,<sip:j;lr>\r\n",
       "400 Too Many Record-Route Entries (9 at most)"},
      {"an entry of 128 second in a list", "Record-Route: <sip:a;lr>, " + e128 + "\r\n",
       "400 Record-Route Entry Too Long (127 octets at most)"},
      // The blanks and folds around an entry are not kept: only its own text must fit.
      {"an entry of 127 after a fold and a tab",
       "Record-Route: <sip:a;lr>,\r\n \t" + e127 + " \t\r\n", nullptr},
      {"an entry of 127 alone after blanks", "Record-Route:  \t" + e127 + "  \r\n", nullptr},
      {"a quoted name with a comma and >",
       "Record-Route: \"P, >x\" <sip:p.example;LR>, <sip:q.example;lr?x=y>\r\n", nullptr},
  };
  const SipTrsRecvLimits dialog = {127, 63, 9, 127};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(sipSetRecvLimits(s.entity(), dialog), sipRtn_OK);
    answerWith(s, {481});
    s.push(withRR(invite("z9hG4bKrrforms"), c.mLines), sipTrsRecvTestFrom());
    ASSERT_EQ(s.mRelayed.size(), 1u);
    if (c.mAnswer == nullptr) {
      EXPECT_EQ(s.mReceived.size(), 1u);
      continue;
    }
    EXPECT_EQ(s.mReceived.size(), 0u);
    EXPECT_EQ(startLine(s.mRelayed[0].mText), std::string("SIP/2.0 ") + c.mAnswer);
    SipMsgId back = decoded(s.mRelayed[0].mText);
    SipMethod m = sipMethod_EXTENSION;
    SipRspCls cls = sipRspCls_none;
    unsigned short code = 0;
    ASSERT_EQ(sipMsgGetType(back, &m, &cls, &code), sipRtn_OK);
    EXPECT_EQ(code, 400);
    EXPECT_EQ(m, sipMethod_INVITE);
    sipMsgDelete(back);
  }
  // Past a limit in an ACK and in responses: nothing is sent back.
  const std::string longId(200, 'c');
  auto longCallId = [&](std::string t) {
    t.replace(t.find("a84b4c76e66710@pc33.a.example"), 29, longId);
    return t;
  };
  for (const std::string &t :
       {longCallId(withMethod(invite("z9hG4bKlongack"), "ACK")),
        longCallId(reply(200, "INVITE", kStrayVia)), longCallId(reply(180, "INVITE", kStrayVia)),
        longCallId(reply(486, "INVITE", kStrayVia)), longCallId(reply(200, "MESSAGE", kStrayVia))}) {
    SCOPED_TRACE(startLine(t));
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(sipSetRecvLimits(s.entity(), dialog), sipRtn_OK);
    s.push(t, sipTrsRecvTestFrom());
    for (const auto &r : s.mRelayed) EXPECT_NE(startLine(r.mText).substr(0, 11), "SIP/2.0 400");
  }
}

}  // namespace
