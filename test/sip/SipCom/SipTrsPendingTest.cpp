// Requests left waiting on the relay-mode test stack: timer C of an INVITE sent on (RFC 3261
// 16.8), an INVITE client transaction its user let go of before its final answer (the stack
// ACKs that answer, 17.1.1.3), and a CANCEL of a request other than INVITE (9.2: 200, the
// request goes on).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/sip/SipTestStack.h"

namespace trspending {

using siptest::SipTestStack;

SipTpInfo peer() { return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070); }

SipMsgId decoded(const std::string &text) {
  std::string copy = text;
  SipMsgId id = 0;
  EXPECT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK) << text;
  return id;
}

std::string header(const std::string &text, const char *name) {
  SipMsgId id = decoded(text);
  SipMsgHdrValue v = {nullptr, 0};
  std::string out;
  if (sipMsgGetHdrValue(id, name, &v, 0) == sipRtn_OK) out.assign(v.mValue, v.mLength);
  sipMsgDelete(id);
  return out;
}

std::string startLine(const std::string &text) { return text.substr(0, text.find("\r\n")); }

// The branch of a Via value.
std::string branchOf(const std::string &via) {
  size_t at = via.find("branch=");
  return at == std::string::npos ? "" : via.substr(at + 7, via.find(';', at) - at - 7);
}

// An INVITE this side sends on, along a route set of one entry.
const char *kInvite =
    "INVITE sip:carol@c.example SIP/2.0\r\n"
    "Route: <sip:p1.c.example;lr>\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:carol@c.example>\r\n"
    "From: <sip:alice@a.example>;tag=88\r\n"
    "Call-ID: out1@a.example\r\n"
    "CSeq: 4711 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

// A response the next hop sends to it.
std::string reply(int code, const char *method, const std::string &via) {
  return "SIP/2.0 " + std::to_string(code) + " Whatever\r\nVia: " + via +
         "\r\nTo: <sip:carol@c.example>;tag=cc7\r\n"
         "From: <sip:alice@a.example>;tag=88\r\n"
         "Call-ID: out1@a.example\r\n"
         "CSeq: 4711 " +
         method + "\r\nContact: <sip:carol@192.0.2.99:5099>\r\nContent-Length: 0\r\n\r\n";
}

// A stack with one INVITE sent on: its transaction and its Via.
struct Sent {
  SipTestStack s;
  SipTrsId mTrs = 0;
  std::string mVia;

  // inDialog: the INVITE is a re-INVITE, its To with the far end's tag.
  explicit Sent(bool inDialog = false) {
    if (!s.ok()) return;
    // As the dialog layer switches it on at its start.
    EXPECT_EQ(sipTrsSetAutoResend(s.entity(), uTrue, uTrue), sipRtn_OK);
    EXPECT_EQ(sipCreateTrs(s.entity(), peer(), nullptr, &mTrs, sipUserType_App), sipRtn_OK);
    std::string inv = kInvite;
    if (inDialog) inv.replace(inv.find("c.example>\r\n"), 12, "c.example>;tag=cc7\r\n");
    EXPECT_EQ(sipTrsSend(s.entity(), mTrs, decoded(inv), nullptr, nullptr, nullptr), sipRtn_OK);
    if (!s.mRelayed.empty()) mVia = header(s.mRelayed[0].mText, "Via");
  }
  void answer(int code, const char *method = "INVITE") { s.push(reply(code, method, mVia), peer()); }
  SipTrs *trs() { return s.entity()->mTrsEntity->mFindTrs(mTrs); }
  // The relayed texts from index from on whose first line starts with prefix.
  std::vector<std::string> sent(const char *prefix, size_t from = 1) {
    std::vector<std::string> out;
    for (size_t i = from; i < s.mRelayed.size(); i++)
      if (s.mRelayed[i].mText.compare(0, strlen(prefix), prefix) == 0)
        out.push_back(s.mRelayed[i].mText);
    return out;
  }
  // The user lets go of the transaction when it hears of it timing out, as the dialog does.
  void letGoOnEvent() {
    SipEntity *e = s.entity();
    s.mOnEvent = [e](const siptest::Event &ev) { sipTrsLetGo(e, ev.mTrsId); };
  }
};

// Timer C: 181 s from the INVITE and from each provisional answer but 100; when it fires the
// INVITE is cancelled and its user told it timed out; 64 x T1 after the CANCEL without a final
// answer the transaction ends.
TEST(SipTrsPendingTest, TimerCCancelsTheInviteAndTellsTheUser) {
  const struct {
    const char *mName;
    std::vector<std::pair<long, int>> mProvisional;  // (ms after the INVITE, code)
    long mFiresAt;                                   // ms after the INVITE
  } cases[] = {
      {"180 at once", {{0, 180}}, 181000},
      {"100 does not restart it", {{20000, 100}}, 181000},
      {"a later 183 restarts it", {{0, 180}, {100000, 183}}, 281000},
  };
  for (const auto &c : cases) {
    Sent t;
    ASSERT_TRUE(t.s.ok());
    t.letGoOnEvent();
    long now = 0;
    for (const auto &p : c.mProvisional) {
      t.s.advanceMs(p.first - now);
      now = p.first;
      t.answer(p.second);
    }
    t.s.advanceMs(c.mFiresAt - now - 200);
    EXPECT_TRUE(t.sent("CANCEL").empty()) << c.mName;
    EXPECT_TRUE(t.s.mEvents.empty()) << c.mName;
    t.s.advanceMs(300);
    const std::vector<std::string> cancel = t.sent("CANCEL");
    ASSERT_EQ(cancel.size(), 1u) << c.mName;
    EXPECT_EQ(startLine(cancel[0]), "CANCEL sip:carol@c.example SIP/2.0") << c.mName;
    EXPECT_EQ(header(cancel[0], "CSeq"), "4711 CANCEL") << c.mName;
    EXPECT_EQ(header(cancel[0], "Route"), "<sip:p1.c.example;lr>") << c.mName;
    EXPECT_EQ(branchOf(header(cancel[0], "Via")), branchOf(t.mVia)) << c.mName;
    ASSERT_EQ(t.s.mEvents.size(), 1u) << c.mName;
    EXPECT_EQ(t.s.mEvents[0].mEvent, sipTrsEventTimeOut) << c.mName;
    EXPECT_EQ(t.s.mEvents[0].mState, sipTrsStateProceeding) << c.mName;
    // The CANCEL's own 200 is the stack's; the INVITE's final answer never comes.
    t.s.push(reply(200, "CANCEL", t.mVia), peer());
    const size_t heard = t.s.mReceived.size();
    t.s.advanceMs(31800);
    EXPECT_NE(t.trs(), nullptr) << c.mName << ": 64 x T1 after the CANCEL";
    t.s.advanceMs(400);
    EXPECT_EQ(t.trs(), nullptr) << c.mName;
    EXPECT_EQ(t.s.mReceived.size(), heard) << c.mName;
    EXPECT_EQ(t.s.mEvents.size(), 1u) << c.mName;
  }
}

TEST(SipTrsPendingTest, TimerCWithoutACancel) {
  {  // a final answer stops it
    Sent t;
    ASSERT_TRUE(t.s.ok());
    t.answer(180);
    EXPECT_NE(t.trs()->mTmrId[sipTrsTimerC], 0u);
    t.answer(486);
    EXPECT_EQ(t.trs()->mTmrId[sipTrsTimerC], 0u);
    t.s.advanceMs(200000);
    EXPECT_TRUE(t.sent("CANCEL").empty());
    EXPECT_TRUE(t.s.mEvents.empty());
  }
  {  // its user cancelled it: no second CANCEL, nothing told; the wait is bounded all the same
    Sent t;
    ASSERT_TRUE(t.s.ok());
    t.answer(180);
    SipTrsId cancel = 0;
    SipMsgId msg = 0;
    ASSERT_EQ(sipCreateCancelTrs(t.s.entity(), t.mTrs, nullptr, &cancel), sipRtn_OK);
    ASSERT_EQ(sipTrsMakeCancel(t.s.entity(), t.mTrs, &msg), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(t.s.entity(), cancel, msg, nullptr, nullptr, nullptr), sipRtn_OK);
    t.answer(200, "CANCEL");
    t.s.advanceMs(181100);
    EXPECT_EQ(t.sent("CANCEL").size(), 1u);
    EXPECT_TRUE(t.s.mEvents.empty());
    EXPECT_EQ(t.trs()->mTrsState, sipTrsStateProceeding);
    t.s.advanceMs(32100);
    EXPECT_EQ(t.trs()->mTrsState, sipTrsStateTerminated);
  }
  {  // more than 3 minutes by default; configured 0, never armed
    SipTestStack probe;
    ASSERT_TRUE(probe.ok());
    uint32_t c = 0;
    ASSERT_EQ(sipTrsGetTimeVal(probe.entity(), sipTrsTimerC, &c), sipRtn_OK);
    EXPECT_GT(c, 180000u);
    ASSERT_EQ(sipTrsSetTimeVal(probe.entity(), sipTrsTimerC, 0), sipRtn_OK);
    SipTrsId trs = 0;
    ASSERT_EQ(sipCreateTrs(probe.entity(), peer(), nullptr, &trs, sipUserType_App), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(probe.entity(), trs, decoded(kInvite), nullptr, nullptr, nullptr),
              sipRtn_OK);
    EXPECT_EQ(probe.entity()->mTrsEntity->mFindTrs(trs)->mTmrId[sipTrsTimerC], 0u);
  }
}

// An INVITE its user let go of before the final answer: the stack ACKs that answer itself and
// hands it to no one, and ends with a BYE the session a 2xx to an initial INVITE opened (no one
// keeps that dialog); a 2xx to a re-INVITE is only ACKed, its dialog being its user's, which
// goes on; a repeat of the answer gets the ACK again; then the transaction goes.
TEST(SipTrsPendingTest, TheFinalAnswerOfAnInviteLetGoIsAcknowledged) {
  const struct {
    int mCode;
    bool mRang;      // a 180 before it was let go
    bool mInDialog;  // a re-INVITE
    const char *mRequestLine;
    bool mSameBranch;
    bool mBye;
  } cases[] = {
      {487, true, false, "ACK sip:carol@c.example SIP/2.0", true, false},
      {487, false, false, "ACK sip:carol@c.example SIP/2.0", true, false},
      {603, true, false, "ACK sip:carol@c.example SIP/2.0", true, false},
      {200, true, false, "ACK sip:carol@192.0.2.99:5099 SIP/2.0", false, true},
      {200, false, false, "ACK sip:carol@192.0.2.99:5099 SIP/2.0", false, true},
      {487, true, true, "ACK sip:carol@c.example SIP/2.0", true, false},
      {408, false, true, "ACK sip:carol@c.example SIP/2.0", true, false},
      {200, true, true, "ACK sip:carol@192.0.2.99:5099 SIP/2.0", false, false},
      {200, false, true, "ACK sip:carol@192.0.2.99:5099 SIP/2.0", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mInDialog ? "re-INVITE" : "initial INVITE");
    Sent t(c.mInDialog);
    ASSERT_TRUE(t.s.ok());
    if (c.mRang) t.answer(180);
    const size_t heard = t.s.mReceived.size();
    ASSERT_EQ(sipTrsLetGo(t.s.entity(), t.mTrs), sipRtn_OK);
    ASSERT_NE(t.trs(), nullptr) << c.mCode << ": kept for its answer";
    t.s.advanceMs(2000);
    EXPECT_TRUE(t.sent("INVITE").empty()) << c.mCode << ": not sent again once let go";
    t.answer(c.mCode);
    EXPECT_EQ(t.s.mReceived.size(), heard) << c.mCode << ": told no one";
    const std::vector<std::string> ack = t.sent("ACK");
    ASSERT_EQ(ack.size(), 1u) << c.mCode;
    EXPECT_EQ(startLine(ack[0]), c.mRequestLine) << c.mCode;
    EXPECT_EQ(header(ack[0], "CSeq"), "4711 ACK") << c.mCode;
    EXPECT_EQ(header(ack[0], "To"), "<sip:carol@c.example>;tag=cc7") << c.mCode;
    EXPECT_EQ(header(ack[0], "Route"), "<sip:p1.c.example;lr>") << c.mCode;
    EXPECT_EQ(branchOf(header(ack[0], "Via")) == branchOf(t.mVia), c.mSameBranch) << c.mCode;
    const std::vector<std::string> bye = t.sent("BYE");
    if (!c.mBye) {
      EXPECT_TRUE(bye.empty()) << c.mCode;
    } else {
      ASSERT_EQ(bye.size(), 1u) << c.mCode;
      EXPECT_EQ(startLine(bye[0]), "BYE sip:carol@192.0.2.99:5099 SIP/2.0");
      EXPECT_EQ(header(bye[0], "CSeq"), "4712 BYE");
      EXPECT_EQ(header(bye[0], "To"), "<sip:carol@c.example>;tag=cc7");
      EXPECT_EQ(header(bye[0], "Route"), "<sip:p1.c.example;lr>");
      t.s.push(reply(481, "BYE", header(bye[0], "Via")), peer());
    }
    t.answer(c.mCode);
    EXPECT_EQ(t.sent("ACK").size(), 2u) << c.mCode << ": the repeat ACKed again";
    EXPECT_EQ(t.s.mReceived.size(), heard) << c.mCode;
    t.s.advanceMs(40000);
    EXPECT_EQ(t.trs(), nullptr) << c.mCode << ": gone once its timers ended";
  }
}

// A CANCEL of a request other than INVITE whose transaction stands gets 200 from the stack and
// reaches no one; the request goes on to its own answer. One that names no transaction goes to
// the user as before (which answers 481).
TEST(SipTrsPendingTest, ACancelOfARequestOtherThanInviteIsAnswered200) {
  std::string base =
      "INVITE sip:bob@b.example SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKcxl1\r\n"
      "Max-Forwards: 70\r\n"
      "To: <sip:bob@b.example>;tag=t1\r\n"
      "From: <sip:alice@a.example>;tag=f1\r\n"
      "Call-ID: cxl@a.example\r\n"
      "CSeq: 7 INVITE\r\n"
      "Content-Length: 0\r\n\r\n";
  auto as = [&](const char *method, const char *branch = "z9hG4bKcxl1",
                const char *host = "192.0.2.10") {
    std::string t = base;
    t.replace(t.find("z9hG4bKcxl1"), 11, branch);
    t.replace(t.find("192.0.2.10"), 10, host);
    t.replace(t.find("7 INVITE") + 2, 6, method);
    t.replace(0, 6, method);
    return t;
  };
  for (const char *m : {"MESSAGE", "INFO", "OPTIONS", "UPDATE", "NOTIFY", "SUBSCRIBE", "REFER",
                        "PRACK", "BYE", "PUBLISH", "FOO"}) {
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    s.push(as(m), peer());
    ASSERT_EQ(s.mReceived.size(), 1u) << m;
    const uint64_t req = s.mReceived[0].mTrsId;
    s.push(as("CANCEL"), peer());
    EXPECT_EQ(s.mReceived.size(), 1u) << m << ": the CANCEL reaches no one";
    ASSERT_EQ(s.mRelayed.size(), 1u) << m;
    EXPECT_EQ(startLine(s.mRelayed[0].mText), "SIP/2.0 200 OK") << m;
    EXPECT_EQ(header(s.mRelayed[0].mText, "CSeq"), "7 CANCEL") << m;
    s.push(as("CANCEL"), peer());
    EXPECT_EQ(s.mRelayed.size(), 2u) << m << ": its repeat answered again";
    // The request still gets its own answer.
    SipMsgId ok = 0;
    ASSERT_EQ(sipTrsMakeResponse(s.entity(), 200, req, &ok, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(s.entity(), req, ok, nullptr, nullptr, nullptr), sipRtn_OK);
    ASSERT_EQ(s.mRelayed.size(), 3u) << m;
    EXPECT_EQ(header(s.mRelayed[2].mText, "CSeq"), std::string("7 ") + m) << m;
  }
  // Another branch, or the branch from another sent-by: no transaction; the user's to answer.
  for (auto cancel : {as("CANCEL", "z9hG4bKother"), as("CANCEL", "z9hG4bKcxl1", "192.0.2.77")}) {
    SipTestStack s;
    ASSERT_TRUE(s.ok());
    s.push(as("MESSAGE"), peer());
    s.push(cancel, peer());
    ASSERT_EQ(s.mReceived.size(), 2u);
    EXPECT_EQ(startLine(s.mReceived[1].mText).compare(0, 7, "CANCEL "), 0);
    EXPECT_TRUE(s.mRelayed.empty());
  }
}

}  // namespace trspending
