// A 2xx to INVITE that matches no transaction and no dialog, as the node runs the stack: acted
// on (ACK and BYE, built as in-dialog requests are) only when its Record-Route holds an entry of
// the form this node writes, with the entries above it as the route set; dropped otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "SipCallLayerEnv.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "support/LogCapture.h"

namespace {

// This node as the test sets it: its SIP ports, instance 0 and the clusters of the layer's
// fixture. The host is the one the 2xx came to.
constexpr uint16_t kOrigPort = 5060;
constexpr uint16_t kTermPort = 5070;
Boolean ourCluster(unsigned c) { return c == sipdlgtest::kClust || c == 2 ? uTrue : uFalse; }
Boolean ownRoute(const SipRecRouteValue *uri, const SipTpInfo *tp, uint64_t *key) {
  const BcmOwnRoute own = {tp->mLocalAddr.mHost.mValue, kOrigPort, kTermPort, 0, ourCluster};
  return bcmSipMsgIsOwnRecRouteOf(uri, &own, key);
}

// The user part this node writes for a context of a cluster and instance.
std::string userPart(uint8_t clust, uint8_t inst, B_bcsmDir dir, Boolean svc = uFalse,
                     int32_t uid = 77) {
  BcmUserInfo info = {};
  info.mBcsmId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, clust, inst, uid);
  info.mDir = dir;
  info.mInstId = inst;
  info.mSvcLeg = svc;
  char buf[kBcmUserInfoLen + 1];
  EXPECT_EQ(bcmSipMsgMakeUserInfo(&info, buf, sizeof(buf)), uTrue);
  return buf;
}

class BcmStray2xxTest : public sipcalltest::CallLayerEnv {
 protected:
  void SetUp() override {
    CallLayerEnv::SetUp();
    sipDlgSetOwnRouteFn(ownRoute);
  }
  void TearDown() override {
    sipDlgSetOwnRouteFn(nullptr);
    CallLayerEnv::TearDown();
  }
  // A 200 to INVITE from the callee with these Record-Route values (none: no header).
  static std::string answer(const std::vector<std::string> &rr, const std::string &callId,
                            const std::string &cseq = "7") {
    std::string t =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKgone" + callId + "\r\n";
    for (const std::string &r : rr) t += "Record-Route: " + r + "\r\n";
    return t +
           "From: <sip:user1@home.test>;tag=caller1\r\n"
           "To: <sip:user2@home.test>;tag=callee2\r\n"
           "Call-ID: " + callId + "\r\n"
           "CSeq: " + cseq + " INVITE\r\n"
           "Contact: <sip:user2@198.51.100.1:5082>\r\n"
           "Content-Length: 0\r\n\r\n";
  }
  // The call a user part names taken over by this node, as the switch-over tells the stack.
  void lose(const std::string &user) {
    BcmUserInfo info = {};
    ASSERT_EQ(bcmSipMsgAnalyzeUserInfo(user.c_str(), &info), uTrue) << user;
    ASSERT_EQ(sipTrsStrayLost(mStack->entity(), info.mBcsmId), sipRtn_OK);
  }
  std::vector<std::string> sentSince(size_t from) const {
    std::vector<std::string> v;
    for (size_t i = from; i < mStack->mRelayed.size(); ++i) v.push_back(mStack->mRelayed[i].mText);
    return v;
  }
  static std::string line(const std::string &m) { return m.substr(0, m.find("\r\n")); }
  static std::vector<std::string> values(const std::string &m, const std::string &name) {
    std::vector<std::string> v;
    for (size_t at = m.find("\r\n" + name + ": "); at != std::string::npos;
         at = m.find("\r\n" + name + ": ", at + 2)) {
      const size_t b = at + 4 + name.size();
      v.push_back(m.substr(b, m.find("\r\n", b) - b));
    }
    return v;
  }
};

TEST_F(BcmStray2xxTest, OnlyAnEntryOfThisNodesFormMakesItAct) {
  const std::string orig = userPart(1, 0, BCSM_DIR_originate);
  const std::string term = userPart(1, 0, BCSM_DIR_terminate, uTrue);
  const std::string above = "<sip:192.0.2.50:5060;lr>";
  const struct {
    const char *mName;
    std::vector<std::string> mRR;
    std::vector<std::string> mRoutes;  // the BYE's; empty with mActs false: nothing sent
    bool mActs;
    const char *mCSeq = "7";
    const char *mHere = "10.0.0.1";  // the address the 2xx came to
  } cases[] = {
      {"this node's entry: the route set is the entries above it",
       {above, "<sip:" + orig + "@10.0.0.1:5060;lr>", "<sip:pcscf.home.test;lr>"}, {above}, true},
      {"this node's on its terminating port, a service leg's, no entry above",
       {"<sip:" + term + "@10.0.0.1:5070;lr>"}, {}, true},
      {"the mate's after a switch-over: the pair's address, which came here with it",
       {"<sip:" + orig + "@10.0.0.7:5060;lr;transport=udp>"}, {}, true, "7", "10.0.0.7"},
      {"the pair's address written another way (IPv6)",
       {"<sip:" + orig + "@[2001:DB8:0::7]:5060;lr>"}, {}, true, "7", "2001:db8::7"},
      {"another node's entry of this form", {"<sip:" + orig + "@192.0.2.9:5060;lr>"}, {}, false},
      {"this host, another user part", {"<sip:scscf@10.0.0.1:5060;lr>"}, {}, false},
      {"this host, no user part", {"<sip:10.0.0.1:5060;lr>"}, {}, false},
      {"this host and form, without lr", {"<sip:" + orig + "@10.0.0.1:5060>"}, {}, false},
      {"this host and form, another port", {"<sip:" + orig + "@10.0.0.1:5099;lr>"}, {}, false},
      {"this host and form, no port", {"<sip:" + orig + "@10.0.0.1;lr>"}, {}, false},
      {"another instance", {"<sip:" + userPart(1, 3, BCSM_DIR_originate) + "@10.0.0.1:5060;lr>"},
       {}, false},
      {"a cluster not of this pair",
       {"<sip:" + userPart(9, 0, BCSM_DIR_originate) + "@10.0.0.1:5060;lr>"}, {}, false},
      {"the form with a password", {"<sip:" + orig + ":pw@10.0.0.1:5060;lr>"}, {}, false},
      {"the form cut short", {"<sip:" + orig.substr(0, 27) + "@10.0.0.1:5060;lr>"}, {}, false},
      {"no Record-Route", {}, {}, false},
      {"a malformed entry", {"<sip:" + orig + "@10.0.0.1:5060;lr"}, {}, false},
      {"sips", {"<sips:" + orig + "@10.0.0.1:5060;lr>"}, {}, false},
      {"the INVITE's CSeq at 2**31-1: the ACK alone",
       {"<sip:" + orig + "@10.0.0.1:5060;lr>"}, {}, true, "2147483647"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string callId = "stray-" + std::to_string(++n);
    for (const std::string &u : {orig, term}) lose(u);
    const size_t from = mStack->mRelayed.size();
    const unsigned held = siptest::SipTestStack::heldMsgs();
    mStack->push(answer(c.mRR, callId, c.mCSeq),
                 siptest::tuple(sipProtocol_udp, c.mHere, 5060, "198.51.100.1", 5060,
                                sipdlgtest::kClust));
    const std::vector<std::string> sent = sentSince(from);
    EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
    if (!c.mActs) {
      EXPECT_TRUE(sent.empty()) << sent.size();
      continue;
    }
    const bool last = std::string(c.mCSeq) == "2147483647";
    ASSERT_EQ(sent.size(), last ? 1u : 2u);
    EXPECT_EQ(line(sent[0]), "ACK sip:user2@198.51.100.1:5082 SIP/2.0");
    EXPECT_EQ(values(sent[0], "CSeq"), std::vector<std::string>{std::string(c.mCSeq) + " ACK"});
    if (last) continue;
    EXPECT_EQ(line(sent[1]), "BYE sip:user2@198.51.100.1:5082 SIP/2.0");
    EXPECT_EQ(values(sent[1], "CSeq"), std::vector<std::string>{"8 BYE"});
    for (const std::string &m : sent) {
      EXPECT_EQ(values(m, "Route"), c.mRoutes);
      EXPECT_EQ(values(m, "From"), std::vector<std::string>{"<sip:user1@home.test>;tag=caller1"});
      EXPECT_EQ(values(m, "To"), std::vector<std::string>{"<sip:user2@home.test>;tag=callee2"});
      EXPECT_EQ(values(m, "Call-ID"), std::vector<std::string>{callId});
    }
  }
}

// The ACK and BYE carry From and To as the callee's 2xx wrote them, octet for octet: display
// names, URI parameters and header parameters kept, an addr-spec as one, in a form this stack's
// own parser reads; the route set is the entries above this node's whole, every parameter in its
// place.
TEST_F(BcmStray2xxTest, TheAckAndByeCarryFromToAndTheRouteSetAsWritten) {
  const std::string edge = "<sip:edge.home.test;lr;ob;ftag=abc>";
  const std::string mid = "<sip:192.0.2.50:5060;transport=tcp;lr;x-unknown>";
  const struct {
    const char *mName;
    std::string mFrom, mTo;  // as the 2xx has them, and the ACK and BYE write them
  } cases[] = {
      {"quoted display names", "\"Alice Smith\" <sip:user1@home.test>;tag=caller1",
       "\"Bob\"<sip:user2@home.test>;tag=callee2"},
      {"token display names", "Alice <sip:user1@home.test>;tag=caller1",
       "Bob Jones <sip:user2@home.test>;tag=callee2"},
      {"none, an addr-spec", "<sip:user1@home.test>;tag=caller1", "sip:user2@home.test;tag=callee2"},
      {"URI parameters and header parameters",
       "\"A\" <sip:+15551234@home.test;user=phone>;tag=caller1;x-h=1",
       "<sip:user2@home.test;x-p=2>;tag=callee2"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    // A call this node took over, one of its own each.
    const std::string user = userPart(1, 0, BCSM_DIR_originate, uFalse, 300 + ++n);
    lose(user);
    const std::string own = "<sip:" + user + "@10.0.0.1:5060;lr>";
    std::string text = answer({edge, mid, own, "<sip:pcscf.home.test;lr>"},
                              "named-" + std::to_string(n));
    text.replace(text.find("<sip:user1@home.test>;tag=caller1"), 33, c.mFrom);
    text.replace(text.find("<sip:user2@home.test>;tag=callee2"), 33, c.mTo);
    const size_t from = mStack->mRelayed.size();
    mStack->push(text, siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 5060,
                                      sipdlgtest::kClust));
    const std::vector<std::string> sent = sentSince(from);
    ASSERT_EQ(sent.size(), 2u);
    for (const std::string &m : sent) {
      EXPECT_EQ(values(m, "From"), std::vector<std::string>{c.mFrom});
      EXPECT_EQ(values(m, "To"), std::vector<std::string>{c.mTo});
      EXPECT_EQ(values(m, "Route"), (std::vector<std::string>{mid, edge}));
      std::string copy = m;
      SipMsgId id = 0;
      ASSERT_EQ(sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK);
      SipFromTo v;
      EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_From, &v, sizeof(v), 0), sipRtn_OK) << m;
      EXPECT_STREQ(v.mTag, "caller1");
      EXPECT_EQ(sipMsgGetValue(id, sipMsgPDU_To, &v, sizeof(v), 0), sipRtn_OK) << m;
      EXPECT_STREQ(v.mTag, "callee2");
      sipMsgDelete(id);
    }
  }
}

// A stray with a value no dialog record holds (past a limit, a display name past its record, a
// From or To that does not read) is ended as one past a limit to an INVITE in hand is: its ACK and BYE built from it as
// written (From, To, Call-ID whole, the route set the entries above this node's), once, when its
// entry names a call taken over; a repeat within its sender's rate gets the ACK again alone. One
// naming no call taken over gets nothing, as any stray.
TEST_F(BcmStray2xxTest, AStrayPastALimitIsEndedFromWhatItHolds) {
  const std::string edge = "<sip:edge.home.test;lr>";
  const std::string from = "<sip:user1@home.test>;tag=caller1";
  const std::string to = "<sip:user2@home.test>;tag=callee2";
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("<sip:p" + std::to_string(i) + ".home.test;lr>");
  const struct {
    const char *mName;
    std::vector<std::string> mAbove;  // the entries above this node's, as written
    std::string mFrom, mTo, mCallId;  // "" : the usual
    bool mLost;                       // its call taken over
  } cases[] = {
      {"a To tag of 64 octets", {edge}, "", "<sip:user2@home.test>;tag=" + std::string(64, 't'),
       "", true},
      {"a To tag of 300 octets", {edge}, "", "<sip:user2@home.test>;tag=" + std::string(300, 't'),
       "", true},
      {"a From tag of 64 octets", {edge}, "<sip:user1@home.test>;tag=" + std::string(64, 'f'), "",
       "", true},
      {"a Call-ID of 128 octets", {edge}, "", "", std::string(128, 'c'), true},
      {"a To display name of 129 octets", {edge}, "",
       "\"" + std::string(129, 'd') + "\" <sip:user2@home.test>;tag=callee2", "", true},
      {"11 Record-Route entries, this node's last", ten, "", "", "", true},
      {"an entry above this node's of 128 octets",
       {"<sip:e.home.test;lr;x=" + std::string(128 - 23, 'x') + ">"}, "", "", "", true},
      {"an entry above this node's with a host of 65 octets",
       {"<sip:" + std::string(65 - 10, 'h') + ".home.test;lr>"}, "", "", "", true},
      // A From or To that does not read, every value in it within its limit.
      {"a From display name of 129 octets", {edge},
       "\"" + std::string(129, 'd') + "\" <sip:user1@home.test>;tag=caller1", "", "", true},
      {"a From whose display name's quote is not closed", {edge},
       "\"Alice <sip:user1@home.test>;tag=caller1", "", "", true},
      {"a From without the > of its URI", {edge}, "<sip:user1@home.test;tag=caller1", "", "",
       true},
      {"a To whose display name's quote is not closed", {edge}, "",
       "\"Bob <sip:user2@home.test>;tag=callee2", "", true},
      {"a To tag of 64 octets, no call taken over", {edge}, "",
       "<sip:user2@home.test>;tag=" + std::string(64, 't'), "", false},
      {"a From that does not read, no call taken over", {edge},
       "\"Alice <sip:user1@home.test>;tag=caller1", "", "", false},
  };
  SipTrsEntity *te = mStack->entity()->mTrsEntity;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    const std::string user = userPart(1, 0, BCSM_DIR_originate, uFalse, 400 + ++n);
    if (c.mLost) lose(user);
    std::vector<std::string> rr = c.mAbove;
    rr.push_back("<sip:" + user + "@10.0.0.1:5060;lr>");
    rr.push_back("<sip:pcscf.home.test;lr>");
    // The Via's branch is made of the Call-ID given: the usual one, and the test's put after.
    const std::string usual = "past-" + std::to_string(n);
    const std::string callId = c.mCallId.empty() ? usual : c.mCallId;
    std::string text = answer(rr, usual);
    text.replace(text.find("Call-ID: " + usual) + 9, usual.size(), callId);
    const std::string f = c.mFrom.empty() ? from : c.mFrom, t = c.mTo.empty() ? to : c.mTo;
    text.replace(text.find(from), from.size(), f);
    text.replace(text.find(to), to.size(), t);
    const size_t at = mStack->mRelayed.size();
    const uint32_t ended = te->mStrayCount[kSipTrsStrayEnded];
    mStack->push(text, sipdlgtest::tuple());
    std::vector<std::string> sent = sentSince(at);
    if (!c.mLost) {
      EXPECT_TRUE(sent.empty()) << sent.size();
      continue;
    }
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(te->mStrayCount[kSipTrsStrayEnded], ended + 1);
    EXPECT_EQ(line(sent[0]), "ACK sip:user2@198.51.100.1:5082 SIP/2.0");
    EXPECT_EQ(line(sent[1]), "BYE sip:user2@198.51.100.1:5082 SIP/2.0");
    EXPECT_EQ(values(sent[0], "CSeq"), std::vector<std::string>{"7 ACK"});
    EXPECT_EQ(values(sent[1], "CSeq"), std::vector<std::string>{"8 BYE"});
    const std::vector<std::string> routes(c.mAbove.rbegin(), c.mAbove.rend());
    for (const std::string &m : sent) {
      EXPECT_EQ(values(m, "From"), std::vector<std::string>{f});
      EXPECT_EQ(values(m, "To"), std::vector<std::string>{t});
      EXPECT_EQ(values(m, "Call-ID"), std::vector<std::string>{callId});
      EXPECT_EQ(values(m, "Route"), routes);
    }
    // Its repeat, a T1 later: the ACK again, no second BYE.
    mStack->advanceMs(static_cast<long>(te->mTrsCfgTime.mValue[sipTrsTimerT1]));
    mStack->push(text, sipdlgtest::tuple());
    sent = sentSince(at);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(line(sent[2]), "ACK sip:user2@198.51.100.1:5082 SIP/2.0");
    // The callee answers the BYE: its record goes, the budget kept for the next.
    EXPECT_EQ(mStack->push(farResponse(sent[1], 200, ""), sipdlgtest::tuple()), sipRtn_OK);
    mStack->advanceMs(6000);
  }
}

// Past the budget of BYEs in flight a stray of this node's own form gets nothing at all.
TEST_F(BcmStray2xxTest, PastTheBudgetNothingIsSent) {
  const size_t from = mStack->mRelayed.size();
  for (uint32_t i = 0; i < kSipTrsStrayByeMax + 5; ++i) {
    const std::string user = userPart(1, 0, BCSM_DIR_originate, uFalse, 100 + i);
    lose(user);
    mStack->push(answer({"<sip:" + user + "@10.0.0.1:5060;lr>"}, "budget-" + std::to_string(i)),
                 sipdlgtest::tuple());
  }
  size_t byes = 0, acks = 0;
  for (const std::string &m : sentSince(from)) {
    byes += line(m).rfind("BYE ", 0) == 0;
    acks += line(m).rfind("ACK ", 0) == 0;
  }
  EXPECT_EQ(byes, kSipTrsStrayByeMax);
  EXPECT_EQ(acks, kSipTrsStrayByeMax);
  EXPECT_EQ(mStack->entity()->mTrsEntity->mStrayCount[kSipTrsStrayOverBudget], 5u);
}


// Anyone who has seen this node's Record-Route entries can write one: only an entry naming a
// call this node took over (its context id in the user part) makes a stray worth an ACK and a
// BYE, and only once. 100 forged 200s of this node's form naming calls it never took over,
// through the same proxy and each from its own source, get nothing, and leave the budget whole
// for the real one.
TEST_F(BcmStray2xxTest, OnlyACallTakenOverIsEndedAndOnlyOnce) {
  const std::string taken = userPart(1, 0, BCSM_DIR_terminate, uFalse, 501);
  lose(taken);
  const size_t from = mStack->mRelayed.size();
  for (int i = 0; i < 100; ++i) {
    // The form copied, the context id made up: a uid of no call taken over.
    const std::string user = i % 2 ? userPart(1, 0, BCSM_DIR_terminate, uFalse, 600 + i)
                                   : userPart(1, 0, BCSM_DIR_originate, uFalse, 700 + i);
    mStack->push(answer({"<sip:" + user + "@10.0.0.1:5070;lr>"}, "forged-" + std::to_string(i)),
                 siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060,
                                ("198.51.100." + std::to_string(i + 2)).c_str(), 5060,
                                sipdlgtest::kClust));
  }
  EXPECT_TRUE(sentSince(from).empty());
  SipTrsEntity *te = mStack->entity()->mTrsEntity;
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayNotLost], 100u);
  EXPECT_EQ(te->mStrayByeHeld, 0u);
  const std::string entry = "<sip:" + taken + "@10.0.0.1:5070;lr>";
  mStack->push(answer({"<sip:192.0.2.50:5060;lr>", entry}, "real"), sipdlgtest::tuple());
  const std::vector<std::string> sent = sentSince(from);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(line(sent[0]), "ACK sip:user2@198.51.100.1:5082 SIP/2.0");
  EXPECT_EQ(line(sent[1]), "BYE sip:user2@198.51.100.1:5082 SIP/2.0");
  // Another 2xx naming it (a copy of the entry under another Call-ID): nothing.
  mStack->push(answer({entry}, "copy"), sipdlgtest::tuple());
  EXPECT_EQ(sentSince(from).size(), 2u);
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayNotLost], 101u);
}

// The messages made while fn runs: the message ids are handed out round robin, so the id a
// probe takes after fn, against the one it took before, tells how many came between.
unsigned msgsMadeBy(const std::function<void()> &fn) {
  auto probe = []() {
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCreate(&id), sipRtn_OK);
    sipMsgDelete(id);
    return id;
  };
  unsigned max = 0, held = 0;
  sipMsgGetHoldNum(&held, &max);
  const SipMsgId before = probe();
  fn();
  const SipMsgId after = probe();
  unsigned maxAfter = 0;
  sipMsgGetHoldNum(&held, &maxAfter);
  EXPECT_EQ(maxAfter, max) << "the message table grew: the ids say nothing";
  return static_cast<unsigned>((after + max - before) % max) - 1;
}

// What is dropped gets nothing built: a forged stray of this node's form naming no call taken
// over, a repeat past the rate its sender resends it and a stray past the budget cost what a
// stray naming no entry of this node costs (its own decoding), no ACK and no BYE made and
// thrown away. A repeat within the rate gets its ACK alone, with no BYE made for it.
TEST_F(BcmStray2xxTest, ADroppedStrayBuildsNothing) {
  auto entry = [](int uid) {
    return "<sip:" + userPart(1, 0, BCSM_DIR_originate, uFalse, uid) + "@10.0.0.1:5060;lr>";
  };
  auto push = [this](const std::string &text) {
    return msgsMadeBy([&]() { mStack->push(text, sipdlgtest::tuple()); });
  };
  // The pools grown once, before anything is counted.
  for (int i = 0; i < 20; ++i) mStack->push(answer({entry(900)}, "warm"), sipdlgtest::tuple());
  const unsigned none = push(answer({"<sip:192.0.2.50:5060;lr>"}, "none-of-ours"));
  EXPECT_EQ(push(answer({entry(901)}, "forged")), none);
  SipTrsEntity *te = mStack->entity()->mTrsEntity;
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayNotLost], 21u);

  // One taken over: ACK and BYE made and sent; its repeat at once is past its sender's rate.
  lose(userPart(1, 0, BCSM_DIR_originate, uFalse, 902));
  const std::string real = answer({entry(902)}, "real");
  const size_t from = mStack->mRelayed.size();
  EXPECT_EQ(push(real), none + 2);
  EXPECT_EQ(sentSince(from).size(), 2u);
  EXPECT_EQ(push(real), none);
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayAckWithheld], 1u);
  // Over half a T1 later (before the BYE is resent) it is a retransmission: its ACK alone.
  mStack->advanceMs(static_cast<long>(te->mTrsCfgTime.mValue[sipTrsTimerT1]) * 3 / 5);
  EXPECT_EQ(push(real), none + 1);
  EXPECT_EQ(sentSince(from).size(), 3u);

  // Past the budget: nothing made for the calls taken over beyond it.
  for (uint32_t i = 1; i < kSipTrsStrayByeMax; ++i) {
    lose(userPart(1, 0, BCSM_DIR_originate, uFalse, 910 + static_cast<int>(i)));
    mStack->push(answer({entry(910 + static_cast<int>(i))}, "fill-" + std::to_string(i)),
                 sipdlgtest::tuple());
  }
  ASSERT_EQ(te->mStrayByeHeld, kSipTrsStrayByeMax);
  lose(userPart(1, 0, BCSM_DIR_originate, uFalse, 930));
  EXPECT_EQ(push(answer({entry(930)}, "over")), none);
  EXPECT_EQ(te->mStrayCount[kSipTrsStrayOverBudget], 1u);
}

// Anyone can forge a 2xx, of this node's form or not: one that cannot be read for an ACK and a
// BYE is dropped and counted in the strays' outage, never a line of its own each, in any layer
// it passes.
TEST_F(BcmStray2xxTest, AForgedStrayThatCannotBeReadWritesNoLineOfItsOwn) {
  const std::string own = "<sip:" + userPart(1, 0, BCSM_DIR_originate) + "@10.0.0.1:5060;lr>";
  const std::string other = "<sip:192.0.2.50:5060;lr>";
  auto forged = [](const std::vector<std::string> &rr, const std::string &to,
                   const std::string &callId, const std::string &contact) {
    std::string t = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.1:5070;branch=z9hG4bKf" +
                    std::to_string(callId.size()) + callId.substr(0, 8) + "\r\n";
    for (const std::string &r : rr) t += "Record-Route: " + r + "\r\n";
    t += "From: <sip:user1@home.test>;tag=caller1\r\nTo: " + to + "\r\nCall-ID: " + callId +
         "\r\nCSeq: 7 INVITE\r\n";
    if (!contact.empty()) t += "Contact: " + contact + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
  };
  const std::string to = "<sip:user2@home.test>;tag=callee2";
  const std::string contact = "<sip:user2@198.51.100.1:5082>";
  std::vector<std::string> eleven(11, other);
  std::vector<std::string> ownFirst = eleven;
  ownFirst[0] = own;
  std::vector<std::string> longEntry = {"<sip:" + std::string(130, 'e') + ".home.test;lr>", own};
  const struct {
    const char *mName;
    std::string mText;
  } cases[] = {
      {"eleven Record-Route entries, none of this node's", forged(eleven, to, "rr11", contact)},
      {"eleven Record-Route entries, this node's first", forged(ownFirst, to, "rr11own", contact)},
      {"this node's entry, no Contact", forged({own}, to, "nocontact", "")},
      {"this node's entry, a To tag longer than a dialog holds",
       forged({own}, "<sip:user2@home.test>;tag=" + std::string(200, 't'), "longtag", contact)},
      {"this node's entry, Contact *", forged({own}, to, "star", "*")},
      {"this node's entry, a tel Contact", forged({own}, to, "tel", "<tel:+15551234567>")},
      {"this node's entry, a Call-ID longer than a dialog holds",
       forged({own}, to, "long" + std::string(200, 'c'), contact)},
      {"this node's entry below one longer than a route set's entry holds",
       forged(longEntry, to, "longentry", contact)},
  };
  // The stack's pools grown once, which they log, before any line is counted.
  mStack->push(forged(eleven, to, "warm", contact), sipdlgtest::tuple());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    qtest::LogCapture log(ulog::MIN | ulog::MAJ | ulog::CRIT);
    for (int i = 0; i < 5; ++i) mStack->push(c.mText, sipdlgtest::tuple());
    // The search for a dialog and the readers for the ACK and the BYE log each failure they
    // meet (the delivery of the 2xx to the dialog layer, the fixture's user, writes its own).
    // Every line it writes counts: the strays' outage writes its first line when the first
    // stray comes and counts the rest (no summary within these few milliseconds).
    const std::string &t = log.text();
    const size_t lines = static_cast<size_t>(std::count(t.begin(), t.end(), '\n'));
    const size_t outage = log.count("SipTrsEntity::mEnd2XX4NoTrs] 2xx without transaction");
    EXPECT_EQ(lines, outage) << t;
    EXPECT_LE(outage, 1u) << t;
  }
}

}  // namespace
