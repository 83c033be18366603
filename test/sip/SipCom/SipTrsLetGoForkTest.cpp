// An initial INVITE let go of before its final answer, forked further on: every 2xx that comes
// back opened a session no one keeps, each with its own dialog (its To tag), and each is ACKed
// and ended with a BYE; a repeat of one 2xx is ACKed again only.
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
  const char *tags[] = {"f0", "f1"};
  const char *contacts[] = {"sip:carol@192.0.2.99:5099", "sip:carol@192.0.2.98:5098"};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    siptest::SipTestStack s;
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(sipTrsSetAutoResend(s.entity(), uTrue, uTrue), sipRtn_OK);
    SipTrsId trs = 0;
    ASSERT_EQ(sipCreateTrs(s.entity(), peer(), nullptr, &trs, sipUserType_App), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(s.entity(), trs, decoded(kInvite), nullptr, nullptr, nullptr), sipRtn_OK);
    ASSERT_FALSE(s.mRelayed.empty());
    const std::string via = header(s.mRelayed[0].mText, "Via");
    ASSERT_EQ(sipTrsLetGo(s.entity(), trs), sipRtn_OK);
    for (int f : c.mAnswers) s.push(ok(via, tags[f], contacts[f]), peer());
    std::vector<std::string> byeTags;
    std::vector<std::string> ackTags;
    for (const auto &m : s.mRelayed) {
      const bool ack = m.mText.compare(0, 4, "ACK ") == 0;
      if (!ack && m.mText.compare(0, 4, "BYE ") != 0) continue;
      const std::string to = header(m.mText, "To");
      const std::string tag = to.substr(to.find("tag=") + 4);
      (ack ? ackTags : byeTags).push_back(tag);
      // Each to the target its own 2xx named.
      const std::string uri = m.mText.substr(4, m.mText.find(' ', 4) - 4);
      EXPECT_EQ(uri, contacts[tag == tags[0] ? 0 : 1]) << m.mText;
    }
    std::vector<std::string> want;
    for (int f : c.mAnswers) want.push_back(tags[f]);
    EXPECT_EQ(ackTags, want);
    EXPECT_EQ(byeTags.size(), c.mByes);
    EXPECT_EQ(byeTags, c.mByeTags);
  }
}

}  // namespace trsletgofork
