// The binding state machine as one table of transitions: each case starts from a binding made
// by an initial REGISTER (its transaction pending), puts it in the state, runs one input and
// checks the command's result, the state after, the event reported and the answer sent.
#include <algorithm>
#include <functional>
#include <iterator>
#include <vector>

#include "SipRegFlowTest.h"
#include "sip/SipRegCore/SipRegBSM.h"
#include "support/LogCapture.h"

namespace sipregtest {
namespace {

constexpr int kRemoved = -1;

struct Case {
  const char *name;
  SipRegBindState from;
  std::function<SipRtn(RegFlow *, SipRegBindId, SipRegBindCtx *, RegFlow::Req &)> input;
  SipRtn rslt;
  int to;  // a state, or kRemoved
  SipRegBindEvt reported;
  const char *answer;  // status line, "" for none
};

class RegBsm : public RegFlow {
 public:
  // Inputs, as the case table names them.
  SipRtn registerAgain(SipRegBindCtx *b, RegFlow::Req &r, const std::string &contact,
                       const std::string &extra = "") {
    b->reqTrsId = 0;  // the first REGISTER counts as answered
    r = next(r, extra);
    r.contact = contact;
    mAnswer = push(r);
    return sipRtn_OK;
  }
  SipRtn event(SipRegBindCtx *b, uint32_t evtId) {
    SipRegEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = evtId;
    sipRegBindBSM(&evt, b);
    return sipRtn_OK;
  }
  template <typename F>
  SipRtn command(F f) {
    SipRtn rc = sipRtn_OK;
    mAnswer = sent([&] { rc = f(); });
    return rc;
  }
  SipRtn withVector(SipRegBindId id) {
    SipAuthInfo v = md5("bob@biloxi.example.com", "biloxi.example.com", "zanzibar", 1);
    return sipRegSetAuth(id, &v, 0, 1);
  }
  std::string mAnswer;
};

#define CMD(expr)                                                    \
  [](RegFlow *t, SipRegBindId id, SipRegBindCtx *, RegFlow::Req &) { \
    (void)id;                                                        \
    return static_cast<RegBsm *>(t)->command([&] { return expr; });  \
  }
#define REG(contact, extra)                                               \
  [](RegFlow *t, SipRegBindId, SipRegBindCtx *b, RegFlow::Req &r) {       \
    return static_cast<RegBsm *>(t)->registerAgain(b, r, contact, extra); \
  }
#define EVT(id)                                                    \
  [](RegFlow *t, SipRegBindId, SipRegBindCtx *b, RegFlow::Req &) { \
    return static_cast<RegBsm *>(t)->event(b, id);                 \
  }

const char *const kBind = "<sip:bob@192.0.2.10>";

TEST_F(RegBsm, EveryTransitionOfTheTable) {
  start();
  const Case cases[] = {
      {"null: a command", sipRegBindState_Null, CMD(sipRegAcceptBinding(id, 200, 0)),
       sipRtn_Unexpected, sipRegBindState_Null, sipRegBindEvt_Unknown, ""},
      {"registering: accept", sipRegBindState_Registering, CMD(sipRegAcceptBinding(id, 200, 0)),
       sipRtn_OK, sipRegBindState_Registered, sipRegBindEvt_Unknown, "SIP/2.0 200 OK"},
      {"registering: accept with 202", sipRegBindState_Registering,
       CMD(sipRegAcceptBinding(id, 202, 0)), sipRtn_InvalParam, sipRegBindState_Registering,
       sipRegBindEvt_Unknown, ""},
      {"registering: challenge without a vector", sipRegBindState_Registering,
       CMD(sipRegReqAuth(id, 0)), sipRtn_InternalErr, sipRegBindState_Registering,
       sipRegBindEvt_Unknown, ""},
      {"registering: challenge", sipRegBindState_Registering,
       CMD((static_cast<RegBsm *>(t)->withVector(id), sipRegReqAuth(id, 0))), sipRtn_OK,
       sipRegBindState_Challenging, sipRegBindEvt_Unknown, "SIP/2.0 401 Unauthorized"},
      {"registering: reject", sipRegBindState_Registering, CMD(sipRegRejectBinding(id, 403, 0)),
       sipRtn_OK, kRemoved, sipRegBindEvt_Unknown, "SIP/2.0 403 Forbidden"},
      {"registering: respond", sipRegBindState_Registering, CMD(sipRegRespond(id, 500, 0)),
       sipRtn_OK, sipRegBindState_Registering, sipRegBindEvt_Unknown,
       "SIP/2.0 500 Server Internal Error"},
      {"registering: respond with code 0", sipRegBindState_Registering,
       CMD(sipRegRespond(id, 0, 0)), sipRtn_BadArg, sipRegBindState_Registering,
       sipRegBindEvt_Unknown, ""},
      {"registering: server transaction time-out", sipRegBindState_Registering,
       EVT(sipEvt_TrsServerTimeOut), sipRtn_OK, sipRegBindState_Registering,
       sipRegBindEvt_ServerTrTimeOut, ""},
      {"registering: REGISTER", sipRegBindState_Registering, REG(kBind, ""), sipRtn_OK,
       sipRegBindState_Registering, sipRegBindEvt_InvalidReg, ""},
      {"registering: reg_await expiry", sipRegBindState_Registering,
       EVT(sipRegTimerEvt_Reg_await_expired), sipRtn_OK, sipRegBindState_Registering,
       sipRegBindEvt_Unknown, ""},
      {"challenging: REGISTER without credentials", sipRegBindState_Challenging, REG(kBind, ""),
       sipRtn_OK, sipRegBindState_Challenging, sipRegBindEvt_AuthFailed, ""},
      {"challenging: reg_await expiry", sipRegBindState_Challenging,
       EVT(sipRegTimerEvt_Reg_await_expired), sipRtn_OK, kRemoved,
       sipRegBindEvt_RegisteringCanceled, ""},
      {"challenging: accept", sipRegBindState_Challenging, CMD(sipRegAcceptBinding(id, 200, 0)),
       sipRtn_Unexpected, sipRegBindState_Challenging, sipRegBindEvt_Unknown, ""},
      {"challenging: reject with code 0", sipRegBindState_Challenging,
       CMD(sipRegRejectBinding(id, 0, 0)), sipRtn_OK, kRemoved, sipRegBindEvt_Unknown, ""},
      {"challenging: respond", sipRegBindState_Challenging, CMD(sipRegRespond(id, 403, 0)),
       sipRtn_OK, sipRegBindState_Challenging, sipRegBindEvt_Unknown, "SIP/2.0 403 Forbidden"},
      {"authenticated: accept", sipRegBindState_Authenticated, CMD(sipRegAcceptBinding(id, 200, 0)),
       sipRtn_OK, sipRegBindState_Registered, sipRegBindEvt_Unknown, "SIP/2.0 200 OK"},
      {"authenticated: challenge", sipRegBindState_Authenticated, CMD(sipRegReqAuth(id, 0)),
       sipRtn_Unexpected, sipRegBindState_Authenticated, sipRegBindEvt_Unknown, ""},
      {"authenticated: REGISTER", sipRegBindState_Authenticated, REG(kBind, ""), sipRtn_OK,
       sipRegBindState_Authenticated, sipRegBindEvt_InvalidReg, ""},
      {"registered: refresh", sipRegBindState_Registered,
       REG("<sip:bob@192.0.2.10>;expires=600", ""), sipRtn_OK, sipRegBindState_Registered,
       sipRegBindEvt_Refreshed, ""},
      {"registered: expires 0", sipRegBindState_Registered,
       REG("<sip:bob@192.0.2.10>;expires=0", ""), sipRtn_OK, sipRegBindState_Deregistered,
       sipRegBindEvt_Deregistered, ""},
      {"registered: non-numeric Expires", sipRegBindState_Registered,
       REG(kBind, "Expires: soon\r\n"), sipRtn_OK, sipRegBindState_Registered,
       sipRegBindEvt_Unknown, "SIP/2.0 400 Bad Request"},
      {"registered: star with Expires 0", sipRegBindState_Registered, REG("*", "Expires: 0\r\n"),
       sipRtn_OK, sipRegBindState_Deregistered, sipRegBindEvt_Deregistered, ""},
      {"registered: star with Expires 30", sipRegBindState_Registered, REG("*", "Expires: 30\r\n"),
       sipRtn_OK, sipRegBindState_Registered, sipRegBindEvt_Unknown, "SIP/2.0 400 Bad Request"},
      {"registered: star without Expires", sipRegBindState_Registered, REG("*", ""), sipRtn_OK,
       sipRegBindState_Registered, sipRegBindEvt_Unknown, "SIP/2.0 400 Bad Request"},
      {"registered: star with a second Contact", sipRegBindState_Registered,
       REG("*", "Contact: <sip:bob@192.0.2.11>\r\nExpires: 0\r\n"), sipRtn_OK,
       sipRegBindState_Registered, sipRegBindEvt_Unknown, "SIP/2.0 400 Bad Request"},
      {"registered: below the minimum", sipRegBindState_Registered,
       REG("<sip:bob@192.0.2.10>;expires=89", ""), sipRtn_OK, sipRegBindState_Registered,
       sipRegBindEvt_Unknown, "SIP/2.0 423 Interval Too Brief"},
      {"registered: refresh_await expiry", sipRegBindState_Registered,
       EVT(sipRegTimerEvt_Refresh_await_expired), sipRtn_OK, sipRegBindState_Deregistered,
       sipRegBindEvt_Deregistered, ""},
      {"registered: reject", sipRegBindState_Registered, CMD(sipRegRejectBinding(id, 403, 0)),
       sipRtn_Unexpected, sipRegBindState_Registered, sipRegBindEvt_Unknown, ""},
      {"deregistered: respond", sipRegBindState_Deregistered, CMD(sipRegRespond(id, 200, 0)),
       sipRtn_OK, sipRegBindState_Deregistered, sipRegBindEvt_Unknown, "SIP/2.0 200 OK"},
      {"deregistered: accept", sipRegBindState_Deregistered, CMD(sipRegAcceptBinding(id, 200, 0)),
       sipRtn_Unexpected, sipRegBindState_Deregistered, sipRegBindEvt_Unknown, ""},
      {"deregistered: REGISTER", sipRegBindState_Deregistered, REG(kBind, ""), sipRtn_OK,
       sipRegBindState_Deregistered, sipRegBindEvt_InvalidReg, ""},
      {"deregistered: server transaction time-out", sipRegBindState_Deregistered,
       EVT(sipEvt_TrsServerTimeOut), sipRtn_OK, sipRegBindState_Deregistered,
       sipRegBindEvt_ServerTrTimeOut, ""},
  };
  int i = 0;
  for (const Case &c : cases) {
    Req r;
    r.callId = "call-" + std::to_string(++i);
    r.branch = "z9hG4bKcase" + std::to_string(i);
    const SipRegBindId id = registering(r);
    ASSERT_NE(id, 0u) << c.name;
    SipRegBindCtx *b = ctx(id);
    b->bindState = c.from;
    const size_t n = gApp.size();
    mAnswer.clear();
    EXPECT_EQ(c.input(this, id, b, r), c.rslt) << c.name;
    EXPECT_EQ(status(mAnswer), c.answer) << c.name;
    SipRegBindState st = sipRegBindState_Max;
    if (c.to == kRemoved) {
      EXPECT_EQ(sipRegGetBindingState(id, &st), sipRtn_NotExist) << c.name;
    } else {
      ASSERT_EQ(sipRegGetBindingState(id, &st), sipRtn_OK) << c.name;
      EXPECT_EQ(st, c.to) << c.name;
    }
    const std::vector<SipRegBindEvt> want = c.reported == sipRegBindEvt_Unknown
                                                ? std::vector<SipRegBindEvt>{}
                                                : std::vector<SipRegBindEvt>{c.reported};
    EXPECT_EQ(evtsSince(n), want) << c.name;
    if (c.to != kRemoved) {
      EXPECT_EQ(sipRegRemoveBinding(id), sipRtn_OK) << c.name;
    }
  }
}

// Expiry rules of the initial REGISTER: none gives the default unchecked, 0 and below the
// minimum are refused and the binding goes, the minimum itself passes; with the UE's value
// applied a value above the maximum (or written negative) is cut to it.
TEST_F(RegBsm, InitialExpiryRules) {
  mParm.mApplyExpiresOfUE = uTrue;
  mParm.mMinRegiExpires = 600;
  start();
  struct E {
    const char *contact;
    const char *extra;
    const char *answer;
    uint32_t granted;
  } cases[] = {
      {"<sip:bob@192.0.2.10>", "", "", 3600},
      {"<sip:bob@192.0.2.10>;expires=600", "", "", 600},
      {"<sip:bob@192.0.2.10>;expires=599", "", "SIP/2.0 423 Interval Too Brief", 0},
      {"<sip:bob@192.0.2.10>", "Expires: 0\r\n", "SIP/2.0 200 OK", 0},  // nothing to remove
      {"<sip:bob@192.0.2.10>", "Expires: soon\r\n", "SIP/2.0 400 Bad Request", 0},
      {"<sip:bob@192.0.2.10>", "Expires: 90000\r\n", "", 7200},
      {"<sip:bob@192.0.2.10>", "Expires: 99999999999\r\n", "", 7200},
      {"*", "Expires: 0\r\n", "SIP/2.0 200 OK", 0},  // intake: nothing to remove
  };
  int i = 0;
  for (const E &c : cases) {
    Req r;
    r.callId = "exp-" + std::to_string(++i);
    r.branch = "z9hG4bKexp" + std::to_string(i);
    r.contact = c.contact;
    r.extra = c.extra;
    const size_t n = gApp.size();
    const std::string answer = push(r);
    EXPECT_EQ(status(answer), c.answer) << c.contact << c.extra;
    if (c.granted == 0) {
      EXPECT_EQ(gApp.size(), n) << c.contact << c.extra;
      continue;
    }
    ASSERT_EQ(gApp.size(), n + 1) << c.contact << c.extra;
    SipRegBindInfo info;
    ASSERT_EQ(sipRegGetBindingInfo(gApp.back().mBindId, &info), sipRtn_OK);
    EXPECT_EQ(info.mExpires, c.granted) << c.contact << c.extra;
    EXPECT_EQ(sipRegRemoveBinding(gApp.back().mBindId), sipRtn_OK);
  }
  // The 423 sent by the machine carries the registrar's minimum.
  Req r;
  r.callId = "exp-min";
  r.branch = "z9hG4bKexpmin";
  r.contact = "<sip:bob@192.0.2.10>;expires=100";
  EXPECT_NE(push(r).find("Min-Expires: 600\r\n"), std::string::npos);
}

// RFC 3261 10.3 on every REGISTER, with or without a binding: "*" stands alone and asks for
// Expires 0, and an Expires header holds delta-seconds; otherwise 400 and nothing changes.
TEST_F(RegBsm, ContactAndExpiresRulesOfRegister) {
  start();
  Req reg;
  const SipRegBindId id = registering(reg);
  ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK);
  const char *const cases[][2] = {
      {"*", "Expires: 60\r\n"},
      {"*", ""},
      {"*, <sip:bob@192.0.2.10>", "Expires: 0\r\n"},
      {"<sip:bob@192.0.2.10>, *", "Expires: 0\r\n"},
      {"*", "Contact: <sip:bob@192.0.2.10>\r\nExpires: 0\r\n"},
      {"<sip:bob@192.0.2.10>", "Expires: -1\r\n"},
      {"<sip:bob@192.0.2.10>;expires=60", "Expires: 1h\r\n"},
      {"<sip:bob@192.0.2.10>", "Expires:\r\n"},
  };
  int i = 0;
  for (const auto &c : cases) {
    const std::string what = std::string(c[0]) + " " + c[1];
    // Without a binding: another Call-ID and contact.
    Req other = reg;
    other.callId = "rules-" + std::to_string(++i);
    other.branch = "z9hG4bKrules" + std::to_string(i);
    other.contact = c[0];
    const size_t at = other.contact.find("192.0.2.10");
    if (at != std::string::npos) other.contact.replace(at, 10, "192.0.2.99");
    other.extra = c[1];
    size_t n = gApp.size();
    EXPECT_EQ(status(push(other)), "SIP/2.0 400 Bad Request") << what;
    EXPECT_EQ(gApp.size(), n) << what;
    reg = next(reg, c[1]);
    reg.contact = c[0];
    n = gApp.size();
    EXPECT_EQ(status(push(reg)), "SIP/2.0 400 Bad Request") << what;
    EXPECT_EQ(gApp.size(), n) << what;
    SipRegBindState st = sipRegBindState_Null;
    ASSERT_EQ(sipRegGetBindingState(id, &st), sipRtn_OK) << what;
    EXPECT_EQ(st, sipRegBindState_Registered) << what;
  }
  // "*" alone with Expires 0 and nothing registered under it: 200, nothing to remove.
  Req none = reg;
  none.user = "carol";
  none.callId = "rules-none";
  none.branch = "z9hG4bKrulesnone";
  none.contact = "*";
  none.extra = "Expires: 0\r\n";
  EXPECT_EQ(status(push(none)), "SIP/2.0 200 OK");
  // And on the registered binding it de-registers.
  reg = next(reg, "Expires: 0\r\n");
  reg.contact = "*";
  const size_t n = gApp.size();
  EXPECT_EQ(push(reg), "");
  EXPECT_EQ(evtsSince(n), std::vector<SipRegBindEvt>{sipRegBindEvt_Deregistered});
}

// Challenge, wrong answer, challenge again: the answer after the fourth 401 gets 403 unchecked
// and the binding goes with MaxAuthCntReached.
TEST_F(RegBsm, TheAnswerAfterTheFourthChallengeIsForbidden) {
  start();
  Req r;
  const SipRegBindId id = registering(r);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(withVector(id), sipRtn_OK);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(status(sent([&] { EXPECT_EQ(sipRegReqAuth(id, 0), sipRtn_OK); })),
              "SIP/2.0 401 Unauthorized");
    r = next(r, "");
    const size_t n = gApp.size();
    const std::string answer = push(r);
    if (k < 4) {
      EXPECT_EQ(answer, "") << k;
      EXPECT_EQ(evtsSince(n), std::vector<SipRegBindEvt>{sipRegBindEvt_AuthFailed}) << k;
    } else {
      EXPECT_EQ(status(answer), "SIP/2.0 403 Forbidden");
      EXPECT_EQ(evtsSince(n), std::vector<SipRegBindEvt>{sipRegBindEvt_MaxAuthCntReached});
    }
  }
  EXPECT_EQ(ctx(id), nullptr);
}

// A respond with 401 while registered sends the next REGISTER to the challenge check, which
// fails without credentials and clears the mark.
TEST_F(RegBsm, AChallengeWhileRegisteredChecksTheNextRegister) {
  start();
  Req r;
  const SipRegBindId id = registering(r);
  ASSERT_EQ(withVector(id), sipRtn_OK);
  ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK);
  r = next(r, "");
  EXPECT_EQ(push(r), "");
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_Refreshed);
  EXPECT_EQ(status(sent([&] { EXPECT_EQ(sipRegRespond(id, 401, 0), sipRtn_OK); })),
            "SIP/2.0 401 Unauthorized");
  EXPECT_EQ(ctx(id)->flags.isChallengingInRegistered, 1u);
  EXPECT_EQ(sipRegRespond(id, 200, 0), sipRtn_BadState);  // nothing pending any more
  r = next(r, "");
  EXPECT_EQ(push(r), "");
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_AuthFailed);
  EXPECT_EQ(ctx(id)->flags.isChallengingInRegistered, 0u);
}

// A new boot cycle of the same UE (other Call-ID, same contact) replaces the registered
// binding: the new one is accepted first, then the old one is reported de-registered and goes.
TEST_F(RegBsm, AReplacingBindingIsReportedBeforeTheReplacedOneEnds) {
  start();
  Req r;
  const SipRegBindId old = registering(r);
  ASSERT_EQ(sipRegAcceptBinding(old, 200, 0), sipRtn_OK);
  Req boot;
  boot.callId = "second-boot";
  boot.branch = "z9hG4bKboot";
  const SipRegBindId fresh = registering(boot);
  ASSERT_NE(fresh, 0u);
  ASSERT_NE(fresh, old);
  const size_t n = gApp.size();
  const std::string ok = sent([&] { EXPECT_EQ(sipRegAcceptBinding(fresh, 200, 0), sipRtn_OK); });
  EXPECT_EQ(status(ok), "SIP/2.0 200 OK");
  // The replaced binding is not listed.
  EXPECT_EQ(ok.find("Contact: <sip:bob@192.0.2.10>;expires=3600\r\n"), ok.find("Contact:")) << ok;
  ASSERT_EQ(gApp.size(), n + 1);
  EXPECT_EQ(gApp[n].mBindId, old);
  EXPECT_EQ(gApp[n].mEvt, sipRegBindEvt_Deregistered);
  EXPECT_EQ(ctx(old), nullptr);
  EXPECT_EQ(ctx(fresh)->replaceBindId, 0u);
}

// A user holding its 5 bindings: a new boot cycle of one of its UEs (another Call-ID, the
// contact of a binding held) replaces that binding and is no binding more, so the limit does not
// refuse it. It takes the replaced binding's place under the address of record while it
// registers; refused, the replaced binding has its place back; accepted, the replaced one goes.
// A sixth contact is still refused.
TEST_F(RegBsm, ANewBootCycleOfAUserAtItsBindingsLimitReplacesItsBinding) {
  start();
  const char *aor = "sip:bob@biloxi.example.com";
  auto listed = [&](SipRegBindId id) {
    SipRegAor2Bind *rec = nullptr;
    if (sipRegGetAor2Bind(aor, 1, &rec) != uTrue) return false;
    return std::find(std::begin(rec->mBindList), std::end(rec->mBindList), id) !=
           std::end(rec->mBindList);
  };
  std::vector<SipRegBindId> held;
  for (int i = 0; i < 5; ++i) {
    Req r;
    r.contact = "<sip:bob@192.0.2." + std::to_string(20 + i) + ">";
    r.callId = "held-" + std::to_string(i);
    r.branch = "z9hG4bKheld" + std::to_string(i);
    const SipRegBindId id = registering(r);
    ASSERT_NE(id, 0u) << i;
    ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK) << i;
    held.push_back(id);
  }
  ASSERT_EQ(countOf(aor), 5);
  for (bool accepted : {false, true}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    Req boot;
    boot.contact = "<sip:bob@192.0.2.20>";
    boot.callId = accepted ? "boot-2" : "boot-1";
    boot.branch = accepted ? "z9hG4bKboot2" : "z9hG4bKboot1";
    const SipRegBindId fresh = registering(boot);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(countOf(aor), 5);
    EXPECT_TRUE(listed(fresh));
    EXPECT_FALSE(listed(held[0]));
    if (accepted) {
      const std::string ok =
          sent([&] { EXPECT_EQ(sipRegAcceptBinding(fresh, 200, 0), sipRtn_OK); });
      EXPECT_EQ(status(ok), "SIP/2.0 200 OK");
      EXPECT_EQ(ctx(held[0]), nullptr);
      EXPECT_TRUE(listed(fresh));
    } else {
      const std::string no =
          sent([&] { EXPECT_EQ(sipRegRejectBinding(fresh, 403, 0), sipRtn_OK); });
      EXPECT_EQ(status(no), "SIP/2.0 403 Forbidden");
      EXPECT_EQ(ctx(fresh), nullptr);
      EXPECT_TRUE(listed(held[0]));
      ASSERT_NE(ctx(held[0]), nullptr);
      EXPECT_EQ(ctx(held[0])->bindState, sipRegBindState_Registered);
    }
    EXPECT_EQ(countOf(aor), 5);
  }
  Req sixth;
  sixth.contact = "<sip:bob@192.0.2.99>";
  sixth.callId = "sixth";
  sixth.branch = "z9hG4bKsixth";
  EXPECT_EQ(status(push(sixth)), "SIP/2.0 403 Too Many Bindings (5 per user)");
  EXPECT_EQ(countOf(aor), 5);
}

// A user holding its 5 bindings, the first of a UE that named its instance (and, where given,
// its flow's reg-id): a new boot cycle of that UE from a new address is the same binding (RFC
// 5626 6, RFC 5627 6: the instance id, with the reg-id, keys it) and replaces it; one without
// an instance is known by its contact as before; another instance, or another flow of the same
// instance, is a binding more and is refused at the limit.
TEST_F(RegBsm, ARebootedUeNamingItsInstanceReplacesItsBindingFromANewAddress) {
  const std::string inst = ";+sip.instance=\"<urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>\"";
  const std::string other = ";+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000000000001>\"";
  const std::string upper = ";+sip.instance=\"<urn:uuid:F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6>\"";
  const struct {
    const char *mName;
    std::string mHeld;  // the first binding's Contact
    std::string mBoot;  // the new boot cycle's
    bool mReplaces;
  } cases[] = {
      {"same instance, new contact", "<sip:bob@192.0.2.20>" + inst,
       "<sip:bob@198.51.100.9:5070>" + inst, true},
      {"same instance in another case, new contact", "<sip:bob@192.0.2.20>" + inst,
       "<sip:bob@198.51.100.9:5070>" + upper, true},
      {"same instance, new contact, its display name and URI parameters",
       "\"Bob; mobile\" <sip:bob@192.0.2.20;transport=udp>" + inst,
       "\"Bob, <again>\" <sip:bob@198.51.100.9;ob>;expires=600" + inst, true},
      {"same contact, no instance", "<sip:bob@192.0.2.20>", "<sip:bob@192.0.2.20>", true},
      {"new instance, new contact", "<sip:bob@192.0.2.20>" + inst,
       "<sip:bob@198.51.100.9>" + other, false},
      {"new contact, no instance", "<sip:bob@192.0.2.20>" + inst, "<sip:bob@198.51.100.9>",
       false},
      {"same instance and reg-id, new contact", "<sip:bob@192.0.2.20>" + inst + ";reg-id=1",
       "<sip:bob@198.51.100.9>;reg-id=1" + inst, true},
      {"same instance, another reg-id (another flow)", "<sip:bob@192.0.2.20>" + inst + ";reg-id=1",
       "<sip:bob@198.51.100.9>" + inst + ";reg-id=2", false},
      {"same instance, a reg-id where the binding has none", "<sip:bob@192.0.2.20>" + inst,
       "<sip:bob@198.51.100.9>" + inst + ";reg-id=1", false},
      {"same instance, no reg-id where the binding has one",
       "<sip:bob@192.0.2.20>" + inst + ";reg-id=1", "<sip:bob@198.51.100.9>" + inst, false},
  };
  start();
  int user = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    // A user of its own each time; the table holds the bindings of two at most.
    const std::string name = "bob" + std::to_string(++user);
    const std::string aorText = "sip:" + name + "@biloxi.example.com";
    const char *aor = aorText.c_str();
    std::vector<SipRegBindId> held;
    for (int i = 0; i < 5; ++i) {
      Req r;
      r.user = name;
      r.contact = i == 0 ? c.mHeld : "<sip:bob@192.0.2." + std::to_string(30 + i) + ">";
      r.callId = "held-" + std::to_string(i);
      r.branch = "z9hG4bKheld" + std::to_string(i) + name;
      const SipRegBindId id = registering(r);
      ASSERT_NE(id, 0u) << i;
      ASSERT_EQ(sipRegAcceptBinding(id, 200, 0), sipRtn_OK) << i;
      held.push_back(id);
    }
    Req boot;
    boot.user = name;
    boot.contact = c.mBoot;
    boot.callId = "boot-after-reboot";
    boot.branch = "z9hG4bKreboot" + name;
    const size_t n = gApp.size();
    const std::string rsp = push(boot);
    if (c.mReplaces) {
      EXPECT_EQ(rsp, "");
      ASSERT_EQ(gApp.size(), n + 1);
      const SipRegBindId fresh = gApp.back().mBindId;
      ASSERT_NE(ctx(fresh), nullptr);
      EXPECT_EQ(ctx(fresh)->replaceBindId, held[0]);
      EXPECT_EQ(status(sent([&] { EXPECT_EQ(sipRegAcceptBinding(fresh, 200, 0), sipRtn_OK); })),
                "SIP/2.0 200 OK");
      EXPECT_EQ(ctx(held[0]), nullptr);
    } else {
      EXPECT_EQ(status(rsp), "SIP/2.0 403 Too Many Bindings (5 per user)");
      EXPECT_EQ(gApp.size(), n);
    }
    EXPECT_EQ(countOf(aor), 5);
    SipRegAor2Bind *rec = nullptr;
    while (sipRegGetAor2Bind(aor, 1, &rec) == uTrue && rec->mBindCnt > 0) {
      const SipRegBindId id = *std::find_if(std::begin(rec->mBindList), std::end(rec->mBindList),
                                            [](SipRegBindId b) { return b != 0; });
      ASSERT_EQ(sipRegRemoveBinding(id), sipRtn_OK);
    }
  }
}

// Two registration cycles of one UE (same contact, a Call-ID each) overlap, as under load when
// the first cycle's de-REGISTER is held up: the second cycle's REGISTER replaces the first
// binding, the late de-REGISTER of the first Call-ID then removes the second binding by its
// contact (RFC 3261 10.3: another Call-ID with expiry 0 removes the binding), and the second
// cycle's own de-REGISTER is pending meanwhile (491, not 500 for a CSeq of the other Call-ID)
// and finds nothing left to remove afterwards: 200, not 400.
TEST_F(RegBsm, ADeRegisterWhoseBindingAnOverlappingCycleRemovedIsDone) {
  start();
  Req first;
  first.callId = "cycle-1";
  const SipRegBindId id1 = registering(first);
  ASSERT_EQ(sipRegAcceptBinding(id1, 200, 0), sipRtn_OK);
  Req second;
  second.callId = "cycle-2";
  second.branch = "z9hG4bKcycle2";
  const SipRegBindId id2 = registering(second);
  ASSERT_NE(id2, 0u);
  ASSERT_EQ(sipRegAcceptBinding(id2, 200, 0), sipRtn_OK);
  EXPECT_EQ(ctx(id1), nullptr);
  // The first cycle's de-REGISTER, late: it de-registers the second binding.
  first = next(first, "Expires: 0\r\n");
  size_t n = gApp.size();
  EXPECT_EQ(push(first), "");
  ASSERT_EQ(gApp.size(), n + 1);
  EXPECT_EQ(gApp.back().mBindId, id2);
  EXPECT_EQ(gApp.back().mEvt, sipRegBindEvt_Deregistered);
  // The second cycle's own de-REGISTER while that one is answered: pending, not out of order.
  second = next(second, "Expires: 0\r\n");
  EXPECT_EQ(status(push(second)), "SIP/2.0 491 Request Pending");
  EXPECT_EQ(status(sent([&] { EXPECT_EQ(sipRegRespond(id2, 200, 0), sipRtn_OK); })),
            "SIP/2.0 200 OK");
  EXPECT_EQ(sipRegRemoveBinding(id2), sipRtn_OK);
  // Sent again once that is done: nothing left, done.
  second = next(second, "Expires: 0\r\n");
  n = gApp.size();
  EXPECT_EQ(status(push(second)), "SIP/2.0 200 OK");
  EXPECT_EQ(gApp.size(), n);
  EXPECT_EQ(countOf("sip:bob@biloxi.example.com"), -1);
}

}  // namespace
}  // namespace sipregtest
