// An initial INVITE forked further on, each 2xx with its own dialog (its To tag). Let go of
// before its final answer: every 2xx opened a session no one keeps, and each is ACKed and ended
// with a BYE; a repeat of one 2xx is ACKed again only. Held by its user: the first 2xx's dialog
// is the user's, whose repeats get the user's ACK again; every other fork's is ended so.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/sip/SipTestStack.h"

namespace trsletgofork {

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

const char *kInvite =
    "INVITE sip:carol@c.example SIP/2.0\r\n"
    "Route: <sip:p1.c.example;lr>\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:carol@c.example>\r\n"
    "From: <sip:alice@a.example>;tag=88\r\n"
    "Call-ID: fork1@a.example\r\n"
    "CSeq: 4711 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

std::string ok(const std::string &via, const char *tag, const char *contact) {
  return "SIP/2.0 200 OK\r\nVia: " + via + "\r\nTo: <sip:carol@c.example>;tag=" + tag +
         "\r\nFrom: <sip:alice@a.example>;tag=88\r\nCall-ID: fork1@a.example\r\n"
         "CSeq: 4711 INVITE\r\nContact: <" +
         contact + ">\r\nContent-Length: 0\r\n\r\n";
}

const char *const kTags[] = {"f0", "f1", "f2"};
const char *const kContacts[] = {"sip:carol@192.0.2.99:5099", "sip:carol@192.0.2.98:5098",
                                 "sip:carol@192.0.2.97:5097"};

// The INVITE sent on a transaction of the application's: its id and the Via it left with.
void sendInvite(siptest::SipTestStack &s, SipTrsId *trs, std::string *via) {
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(sipTrsSetAutoResend(s.entity(), uTrue, uTrue), sipRtn_OK);
  ASSERT_EQ(sipCreateTrs(s.entity(), peer(), nullptr, trs, sipUserType_App), sipRtn_OK);
  ASSERT_EQ(sipTrsSend(s.entity(), *trs, decoded(kInvite), nullptr, nullptr, nullptr), sipRtn_OK);
  ASSERT_FALSE(s.mRelayed.empty());
  *via = header(s.mRelayed[0].mText, "Via");
}

// The To tags of the ACKs and BYEs sent, in order; each must go to the target its own 2xx named.
void dialogRequests(const siptest::SipTestStack &s, std::vector<std::string> *acks,
                    std::vector<std::string> *byes) {
  for (const auto &m : s.mRelayed) {
    const bool ack = m.mText.compare(0, 4, "ACK ") == 0;
    if (!ack && m.mText.compare(0, 4, "BYE ") != 0) continue;
    const std::string to = header(m.mText, "To");
    const std::string tag = to.substr(to.find("tag=") + 4);
    (ack ? acks : byes)->push_back(tag);
    const std::string uri = m.mText.substr(4, m.mText.find(' ', 4) - 4);
    EXPECT_EQ(uri, kContacts[tag[1] - '0']) << m.mText;
    // Its Via: this node's, one of its own.
    EXPECT_EQ(header(m.mText, "Via").rfind("SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK", 0), 0u)
        << m.mText;
  }
}

TEST(SipTrsLetGoForkTest, EachForksSessionOfAnInitialInviteLetGoIsEnded) {
  const struct {
    const char *mName;
    std::vector<int> mAnswers;  // which fork answers, in order (0 or 1; a fork twice: a repeat)
    size_t mByes;               // BYEs sent
    std::vector<std::string> mByeTags;
  } cases[] = {
      {"one fork", {0}, 1, {"f0"}},
      {"one fork and its repeat", {0, 0}, 1, {"f0"}},
      {"two forks", {0, 1}, 2, {"f0", "f1"}},
      {"two forks, the first repeated between", {0, 0, 1}, 2, {"f0", "f1"}},
      {"two forks, the first repeated after the second", {0, 1, 0}, 2, {"f0", "f1"}},
      {"two forks, the second repeated", {0, 1, 1}, 2, {"f0", "f1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    siptest::SipTestStack s;
    SipTrsId trs = 0;
    std::string via;
    ASSERT_NO_FATAL_FAILURE(sendInvite(s, &trs, &via));
    ASSERT_EQ(sipTrsLetGo(s.entity(), trs), sipRtn_OK);
    for (int f : c.mAnswers) s.push(ok(via, kTags[f], kContacts[f]), peer());
    std::vector<std::string> byeTags;
    std::vector<std::string> ackTags;
    dialogRequests(s, &ackTags, &byeTags);
    std::vector<std::string> want;
    for (int f : c.mAnswers) want.push_back(kTags[f]);
    EXPECT_EQ(ackTags, want);
    EXPECT_EQ(byeTags.size(), c.mByes);
    EXPECT_EQ(byeTags, c.mByeTags);
  }
}

// Held by its user, which takes the first 2xx and ACKs it (an ACK with a body: the answer to an
// offer in the 2xx). Each row: the 2xx that come back, which fork each (0 the user's; a fork
// twice, a repeat), and where the user's ACK goes among them.
TEST(SipTrsLetGoForkTest, EachOtherForksSessionOfAnInitialInviteHeldIsEnded) {
  const struct {
    const char *mName;
    std::vector<int> mAnswers;
    size_t mAckAfter;  // the user ACKs after this many 2xx (at least the first)
  } cases[] = {
      {"the second fork after the user's ACK", {0, 1}, 1},
      {"the second fork before the user's ACK", {0, 1}, 2},
      {"the second fork, then the first repeated", {0, 1, 0}, 1},
      {"the first repeated, then the second fork", {0, 0, 1}, 1},
      {"the second fork repeated", {0, 1, 1}, 1},
      {"the second fork repeated before the user's ACK", {0, 1, 1}, 3},
      {"three forks, the first repeated between", {0, 1, 0, 2}, 1},
      {"three forks, each repeated", {0, 1, 2, 2, 1, 0}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    siptest::SipTestStack s;
    SipTrsId trs = 0;
    std::string via;
    ASSERT_NO_FATAL_FAILURE(sendInvite(s, &trs, &via));
    const std::string userAck =
        std::string("ACK ") + kContacts[0] +
        " SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKuserack\r\n"
        "Route: <sip:p1.c.example;lr>\r\nMax-Forwards: 70\r\n"
        "To: <sip:carol@c.example>;tag=f0\r\nFrom: <sip:alice@a.example>;tag=88\r\n"
        "Call-ID: fork1@a.example\r\nCSeq: 4711 ACK\r\nContent-Type: application/sdp\r\n"
        "Content-Length: 4\r\n\r\nv=0\n";
    std::string sentUserAck;
    for (size_t i = 0; i < c.mAnswers.size(); i++) {
      const int f = c.mAnswers[i];
      s.push(ok(via, kTags[f], kContacts[f]), peer());
      if (i + 1 == c.mAckAfter) {
        const size_t before = s.mRelayed.size();
        // (The decoded body points into the text decoded, which must outlive the send.)
        std::string text = userAck;
        SipMsgId ack = 0;
        ASSERT_EQ(sipMsgDecode(&ack, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
        ASSERT_EQ(sipTrsSend2XXACK(s.entity(), trs, ack, peer(), nullptr, nullptr), sipRtn_OK);
        ASSERT_EQ(s.mRelayed.size(), before + 1);
        sentUserAck = s.mRelayed.back().mText;
      }
    }
    // The user hears of its own 2xx only, once.
    size_t heard = 0;
    for (const auto &r : s.mReceived) heard += r.mText.compare(0, 11, "SIP/2.0 200") == 0;
    EXPECT_EQ(heard, 1u);
    std::vector<std::string> ackTags, byeTags;
    dialogRequests(s, &ackTags, &byeTags);
    // The user's own ACK, whenever it goes again, as the user sent it.
    size_t userAcks = 0;
    for (const auto &m : s.mRelayed) {
      const bool ack = m.mText.compare(0, 4, "ACK ") == 0;
      if (!ack || header(m.mText, "To").find("tag=f0") == std::string::npos) continue;
      EXPECT_EQ(m.mText, sentUserAck);
      userAcks++;
    }
    // Each 2xx of another fork gets an ACK of its own; each repeat of the user's after its ACK
    // gets that ACK again (before it, nothing: the user has yet to ACK).
    std::vector<std::string> want, wantByes;
    size_t wantUserAcks = 1;
    for (size_t i = 0; i < c.mAnswers.size(); i++) {
      const int f = c.mAnswers[i];
      if (f != 0) {
        want.push_back(kTags[f]);
        bool first = true;
        for (size_t j = 0; j < i; j++) first = first && c.mAnswers[j] != f;
        if (first) wantByes.push_back(kTags[f]);
      } else if (i >= c.mAckAfter) {
        want.push_back(kTags[0]);
        wantUserAcks++;
      }
      if (i + 1 == c.mAckAfter) want.push_back(kTags[0]);
    }
    EXPECT_EQ(ackTags, want);
    EXPECT_EQ(userAcks, wantUserAcks);
    EXPECT_EQ(byeTags, wantByes);
  }
}

}  // namespace trsletgofork
