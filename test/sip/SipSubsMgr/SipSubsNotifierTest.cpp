// The notifier's roads through the relay-mode stack and the dialog layer, driven as the
// application drives them: SUBSCRIBE reported, accepted (its 200 with Expires and
// Allow-Events), Subscribed 10 ms later, NOTIFY built with its Subscription-State and sent,
// its answer reported; refresh, unsubscription, fetch, rejection, challenge and failure, with
// the outgoing text checked header by header. Also the durations a SUBSCRIBE gets, the event
// packages it may name, and the commands' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "SipSubsFlowEnv.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsMsg.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::Headers;
using sipsubstest::appEvtIds;
using sipsubstest::gAppEvts;
using sipsubstest::gAppHook;

typedef std::vector<SipSubsEvtId> Evts;

class SipSubsNotifierTest : public sipsubstest::SubsFlowEnv {
 protected:
  // The far end's SUBSCRIBE of callId; Expires as given ("" for none), Event "reg".
  std::string sub(uint32_t cseq, const std::string &expires, const std::string &toTag = "",
                  const std::string &callId = "n-1", const std::string &event = "reg") {
    Headers h{{"Event", event}};
    if (!expires.empty()) h.push_back({"Expires", expires});
    return farRequest(sipMethod_SUBSCRIBE, cseq, "z9hG4bKn" + std::to_string(++mBranch), callId,
                      kAliceTag, toTag, h);
  }
  // A new subscription from the far end's first SUBSCRIBE; 0 when none was reported.
  SipSubsId subscribing(const std::string &expires, const std::string &callId = "n-1") {
    const size_t before = gAppEvts.size();
    EXPECT_EQ(push(sub(1, expires, "", callId)), sipRtn_OK);
    if (gAppEvts.size() != before + 1) return 0;
    const sipsubstest::AppEvt &e = gAppEvts.back();
    EXPECT_EQ(e.mEvt.evtId, sipSubsEvtId_Subscribing);
    EXPECT_STREQ(e.mEvt.evtInfo.subsSubscribing.evtPkg, "reg");
    SipSubsLocalInfo l;
    memset(&l, 0, sizeof(l));
    l.bit_mask = sipSubsLocalInfo_LocalTarget | sipSubsLocalInfo_LocalTag;
    strcpy(l.mLocalTarget, "sip:scscf.biloxi.example.com");
    strcpy(l.mLocalTag, "n1");
    EXPECT_EQ(sipSubsSetLocalInfo(e.mSubsId, &l), sipRtn_OK);
    return e.mSubsId;
  }
  // The texts relayed by the last call, by start line.
  std::string relayed(size_t from, const std::string &start) {
    std::vector<std::string> v = relayedSince(from, start);
    return v.empty() ? std::string() : v.back();
  }
  // The values of a header in a text, in order.
  static std::vector<std::string> values(const std::string &text, const std::string &name) {
    std::vector<std::string> v;
    size_t at = 0;
    while ((at = text.find("\r\n" + name + ":", at)) != std::string::npos) {
      at += 2 + name.size() + 1;
      size_t end = text.find("\r\n", at);
      std::string value = text.substr(at, end - at);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      v.push_back(value);
    }
    return v;
  }
  static std::string value(const std::string &text, const std::string &name) {
    std::vector<std::string> v = values(text, name);
    return v.empty() ? "-" : v[0];
  }
  // Whether name comes before other among the headers of text.
  static bool before(const std::string &text, const std::string &name, const std::string &other) {
    size_t a = text.find("\r\n" + name + ":");
    size_t b = text.find("\r\n" + other + ":");
    return a != std::string::npos && b != std::string::npos && a < b;
  }
  // Accept with the manager's 200; the text sent.
  std::string accept(SipSubsId id, SipRtn want = sipRtn_OK) {
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(sipSubsAccept(id, 200, 0), want);
    return relayed(from, "SIP/2.0 200");
  }
  // The application's NOTIFY of state (reason for terminated), sent; its text.
  std::string notify(SipSubsId id, SipSubsStateVal state,
                     SipSubsEventRsnVal rsn = sipSubsEventRsnVal_Unknown) {
    SipMsgId m = 0;
    EXPECT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_OK);
    EXPECT_EQ(sipSubsAddSubsStateHdr(id, m, state, rsn, 0), sipRtn_OK);
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(sipSubsNotify(id, m), sipRtn_OK);
    return relayed(from, "NOTIFY ");
  }
  SipRtn answer(const std::string &request, int code) {
    return push(farResponse(request, code, ""));
  }
  static SipSubsCtx *ctx(SipSubsId id) {
    SipSubsCtx *c = nullptr;
    return sipSubsFindCtx(id, &c) == uTrue ? c : nullptr;
  }
  Evts evtsSince(size_t from) const {
    Evts v;
    for (size_t i = from; i < gAppEvts.size(); ++i) v.push_back(gAppEvts[i].mEvt.evtId);
    return v;
  }
};

TEST_F(SipSubsNotifierTest, MainRoadRefreshAndUnsubscription) {
  const SipSubsId id = subscribing("600");
  ASSERT_NE(id, 0u);
  SipSubsCtx *c = ctx(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->expires, 600u);
  EXPECT_EQ(c->subsState, sipSubsState_Subscribing);
  EXPECT_STREQ(c->origReqUri, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(c->fromCanUri, "sip:alice@atlanta.example.com");
  EXPECT_STREQ(c->toCanUri, "sip:bob@biloxi.example.com");

  // Accept: a 200 with Expires before Allow-Events; Subscribed 10 ms later.
  std::string ok = accept(id);
  EXPECT_EQ(value(ok, "Expires"), "600");
  EXPECT_EQ(value(ok, "Allow-Events"), "reg");
  EXPECT_TRUE(before(ok, "Expires", "Allow-Events"));
  EXPECT_EQ(value(ok, "Contact"), "sip:scscf.biloxi.example.com");
  EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
  EXPECT_EQ(c->timeInfo.expireTime.tv_sec - c->timeInfo.lastSubsTime.tv_sec, 600);
  size_t mark = gAppEvts.size();
  mStack->step(10);
  mStack->step(10);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Subscribed}));

  // The NOTIFY: Event, Allow-Events, then the application's Subscription-State.
  std::string n = notify(id, sipSubsStateVal_Active);
  EXPECT_EQ(value(n, "Event"), "reg");
  EXPECT_EQ(value(n, "Allow-Events"), "reg");
  EXPECT_EQ(value(n, "Subscription-State"), "active;expires=600");
  // RFC 6665 8.1: every NOTIFY names the notifier's target, the one its 200 gave.
  EXPECT_EQ(value(n, "Contact"), "sip:scscf.biloxi.example.com");
  mark = gAppEvts.size();
  ASSERT_EQ(answer(n, 200), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_NotifyAccepted}));

  // Refresh with 300: Refreshed, accepted with Expires 300, Subscribed again.
  qtest::advanceMs(100000);
  mark = gAppEvts.size();
  ASSERT_EQ(push(sub(2, "300", "n1")), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Refreshed}));
  EXPECT_EQ(c->expires, 600u) << "the accepted duration until the refresh's 200 goes";
  ok = accept(id);
  EXPECT_EQ(value(ok, "Expires"), "300");
  EXPECT_EQ(c->expires, 300u);
  mStack->step(10);
  mStack->step(10);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Refreshed, sipSubsEvtId_Subscribed}));
  n = notify(id, sipSubsStateVal_Active);
  EXPECT_EQ(value(n, "Subscription-State"), "active;expires=300");
  ASSERT_EQ(answer(n, 200), sipRtn_OK);

  // Expires 0: Unsubscribing; the answer and the final NOTIFY in either order end it.
  mark = gAppEvts.size();
  ASSERT_EQ(push(sub(3, "0", "n1")), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Unsubscribing}));
  EXPECT_EQ(c->subsState, sipSubsState_Unsubscribing);
  n = notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
  EXPECT_EQ(value(n, "Subscription-State"), "terminated;reason=timeout");
  EXPECT_EQ(values(n, "Contact"), std::vector<std::string>{"sip:scscf.biloxi.example.com"});
  ok = accept(id);
  EXPECT_EQ(value(ok, "Expires"), "0");
  EXPECT_NE(ctx(id), nullptr);  // the NOTIFY's answer is still awaited
  mark = gAppEvts.size();
  ASSERT_EQ(answer(n, 200), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subscriber);
  EXPECT_EQ(ctx(id), nullptr);
}

TEST_F(SipSubsNotifierTest, FetchRejectAndErrorAnswer) {
  // A fetch: Expires 0, accepted into Unsubscribing; one NOTIFY and its answer end it.
  SipSubsId id = subscribing("0", "fetch");
  ASSERT_NE(id, 0u);
  std::string ok = accept(id);
  EXPECT_EQ(value(ok, "Expires"), "0");
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Unsubscribing);
  EXPECT_EQ(ctx(id)->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
  EXPECT_EQ(ctx(id)->timer.tmVal[sipSubsTimerId_Notify_await], 0u);
  EXPECT_NE(ctx(id)->timer.tmVal[sipSubsTimerId_Term_await], 0u);
  std::string n = notify(id, sipSubsStateVal_Active);
  EXPECT_EQ(value(n, "Subscription-State"), "active");  // no expiry time set
  size_t mark = gAppEvts.size();
  ASSERT_EQ(answer(n, 200), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subscriber);

  // Rejected: Terminated before the command returns, the 403 on the wire.
  id = subscribing("600", "reject");
  ASSERT_NE(id, 0u);
  size_t from = mStack->mRelayed.size();
  mark = gAppEvts.size();
  EXPECT_EQ(sipSubsReject(id, 299, 0), sipRtn_BadArg);
  EXPECT_EQ(sipSubsReject(id, 403, 0), sipRtn_OK);
  EXPECT_EQ(statusOf(relayed(from, "SIP/2.0 4")), 403);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_RejectByNotifier);
  EXPECT_EQ(ctx(id), nullptr);

  // An error answer to a NOTIFY of a running subscription ends it.
  id = subscribing("600", "error");
  ASSERT_NE(id, 0u);
  accept(id);
  n = notify(id, sipSubsStateVal_Pending);
  EXPECT_EQ(value(n, "Subscription-State"), "pending;expires=600");
  mark = gAppEvts.size();
  ASSERT_EQ(answer(n, 481), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_NotifyRejected, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn,
            sipSubsUnsubsRsn_Protocol_error_response);
  EXPECT_EQ(ctx(id), nullptr);
}

// A fetch (RFC 6665 4.4.3) as the application drives it: accepted like any SUBSCRIBE, the
// notify-await timer armed by the application cues its one NOTIFY, which the timer's expiry in
// Unsubscribing reports; that NOTIFY's answer ends it. A cue that outlives the NOTIFY it was for
// (a refresh's, crossed by an unsubscription whose final NOTIFY went at once) cues nothing.
TEST_F(SipSubsNotifierTest, AFetchIsCuedNotifiedOnceAndEnded) {
  const SipSubsId id = subscribing("0", "fetch-cue");
  ASSERT_NE(id, 0u);
  const std::string ok = accept(id);
  ASSERT_EQ(ctx(id)->subsState, sipSubsState_Unsubscribing);
  size_t mark = gAppEvts.size();
  {
    qtest::LogCapture log;
    ASSERT_EQ(sipSubsTimer(id, sipSubsTimerId_Notify_await), sipRtn_OK);
    mStack->step(10);
    mStack->step(10);
    EXPECT_FALSE(log.has("invalid timer event")) << log.text();
  }
  ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Subscribed}));
  EXPECT_STREQ(gAppEvts.back().mEvt.evtInfo.subsSubscribing.evtPkg, "reg");
  ASSERT_NE(ctx(id), nullptr);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Unsubscribing);
  const std::string n = notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
  EXPECT_EQ(value(n, "Subscription-State"), "terminated;reason=timeout");
  EXPECT_EQ(value(n, "Contact"), value(ok, "Contact"));
  EXPECT_EQ(value(n, "Contact"), "sip:scscf.biloxi.example.com");
  mark = gAppEvts.size();
  ASSERT_EQ(answer(n, 200), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subscriber);
  EXPECT_EQ(ctx(id), nullptr);

  // Accepted (the cue armed), then unsubscribed within the 10 ms: the final NOTIFY goes with
  // the unsubscription; the cue then finds nothing owed.
  const SipSubsId late = subscribing("600", "stale-cue");
  ASSERT_NE(late, 0u);
  accept(late);
  ASSERT_NE(ctx(late)->timer.tmVal[sipSubsTimerId_Notify_await], 0u);
  ASSERT_EQ(push(sub(2, "0", "n1", "stale-cue")), sipRtn_OK);
  ASSERT_EQ(ctx(late)->subsState, sipSubsState_Unsubscribing);
  const std::string last = notify(late, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Deactivated);
  mark = gAppEvts.size();
  {
    qtest::LogCapture log;
    mStack->step(10);
    mStack->step(10);
    EXPECT_TRUE(log.has("invalid timer event(sipSubsTimerEvt_Notify_await-0x32000005)"))
        << log.text();
  }
  EXPECT_EQ(evtsSince(mark), Evts{});
  accept(late);
  ASSERT_EQ(answer(last, 200), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated}));
  EXPECT_EQ(ctx(late), nullptr);
}

TEST_F(SipSubsNotifierTest, ChallengesUpToTheLimitThenForbidden) {
  const SipSubsId id = subscribing("600", "auth");
  ASSERT_NE(id, 0u);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsReqAuth(id, uTrue, 0), sipRtn_OK);
  EXPECT_EQ(statusOf(relayed(from, "SIP/2.0 40")), 407);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Challenging);
  EXPECT_NE(ctx(id)->timer.tmVal[sipSubsTimerId_Auth_await], 0u);
  // The repeated request with credentials that do not check, handed to the state machine as
  // the message callback would (the road through the dialog layer is the next test's). With
  // mMaxAuthCnt 3 the failed check after the fourth challenge ends it.
  for (uint8_t challenges = 1; challenges <= 4; ++challenges) {
    SCOPED_TRACE(static_cast<int>(challenges));
    ctx(id)->authCnt = challenges;
    const size_t mark = gAppEvts.size();
    const SipMsgId retry = decodeText(farRequest(
        sipMethod_SUBSCRIBE, 1 + challenges, "z9hG4bKa" + std::to_string(challenges), "auth",
        kAliceTag, "",
        {{"Event", "reg"},
         {"Expires", "600"},
         {"Authorization",
          "Digest username=\"alice\", realm=\"biloxi.example.com\", nonce=\"abc\", "
          "uri=\"sip:bob@biloxi.example.com\", response=\"00000000000000000000000000000000\""}}));
    SipSubsBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = sipEvt_SUBSCRIBE;
    evt.msgId = retry;
    evt.dlgId = ctx(id)->dlgId;
    evt.method = sipMethod_SUBSCRIBE;
    sipSubsBSM(&evt, ctx(id));
    if (challenges < 4) {
      EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_AuthFailed}));
      ASSERT_NE(ctx(id), nullptr);
      EXPECT_EQ(ctx(id)->subsState, sipSubsState_Challenging);
      EXPECT_EQ(ctx(id)->timer.tmVal[sipSubsTimerId_Auth_await], 0u);
    } else {
      EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Terminated}));
      EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn,
                sipSubsUnsubsRsn_MaxAuthCntReached);
      EXPECT_EQ(ctx(id), nullptr);
    }
  }

  // No repeated request within 5 s: the subscription ends.
  const SipSubsId late = subscribing("600", "late");
  ASSERT_NE(late, 0u);
  ASSERT_EQ(sipSubsReqAuth(late, uFalse, 0), sipRtn_OK);
  const size_t mark = gAppEvts.size();
  for (int t = 0; t < 520 && ctx(late) != nullptr; ++t) mStack->step(10);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn,
            sipSubsUnsubsRsn_Auth_await_timer_expired);
}

// The SUBSCRIBE sent again with credentials after a challenge has no To tag, like the first:
// the nonce of the challenge leads the dialog layer back to the challenged dialog, as for an
// INVITE, so the same subscription checks the credentials and no second one is made.
TEST_F(SipSubsNotifierTest, ARetriedSubscribeReachesTheChallengedSubscription) {
  const SipSubsId id = subscribing("600", "auth-retry");
  ASSERT_NE(id, 0u);
  SipAuthInfo a;
  memset(&a, 0, sizeof(a));
  strcpy(a.mPrid, "alice");
  strcpy(a.mRealm, "biloxi.example.com");
  a.mAlg = sipDigestAlg_MD5;
  strcpy(a.u.digestMD5.u.mPasswd, "secret");
  ASSERT_EQ(sipSubsSetAuth(id, &a), sipRtn_OK);
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsReqAuth(id, uFalse, 0), sipRtn_OK);
  const std::string challenge = relayed(from, "SIP/2.0 401");
  ASSERT_FALSE(challenge.empty());
  const std::string www = value(challenge, "WWW-Authenticate");
  const size_t at = www.find("nonce=\"");
  ASSERT_NE(at, std::string::npos) << www;
  const std::string nonce = www.substr(at + 7, www.find('"', at + 7) - (at + 7));
  from = mStack->mRelayed.size();
  const size_t subs = gAppEvts.size();
  std::string retry =
      farRequest(sipMethod_SUBSCRIBE, 2, "z9hG4bKretry1", "auth-retry", kAliceTag, "",
                 {{"Event", "reg"},
                  {"Expires", "600"},
                  {"Authorization",
                   "Digest username=\"alice\", realm=\"biloxi.example.com\", nonce=\"" + nonce +
                       "\", uri=\"sip:bob@biloxi.example.com\", algorithm=MD5, "
                       "response=\"00000000000000000000000000000000\""}});
  ASSERT_EQ(push(retry), sipRtn_OK);
  // The challenged subscription got it (a wrong response: AuthFailed), no new one.
  ASSERT_EQ(gAppEvts.size(), subs + 1);
  EXPECT_EQ(gAppEvts.back().mSubsId, id);
  EXPECT_EQ(gAppEvts.back().mEvt.evtId, sipSubsEvtId_AuthFailed);
  ASSERT_NE(ctx(id), nullptr);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Challenging);
  EXPECT_TRUE(relayed(from, "SIP/2.0 ").empty());
}

TEST_F(SipSubsNotifierTest, DurationsAndPackagesOfTheFirstSubscribe) {
  struct Case {
    const char *mExpires;  // "" for none
    bool mApply;           // mApplyExpiresOfMsg
    int mExpect;           // -1: refused 423
  } cases[] = {
      {"", false, 3600},
      {"120", false, 120},
      {"7200", false, 3600},
      {"7200", true, 7200},
      {"9000", true, 7200},
      {"60", false, -1},
      {"abc", false, 3600},                   // no number: as if absent
      {"-5", false, 3600},                    // a sign: as if absent
      {"99999999999999999999", false, 3600},  // saturated, never wrapped to a small number
      {"99999999999999999999", true, 7200},
      {"4294967296", true, 7200},  // not read as 0
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string("Expires ") + k.mExpires);
    SipSubsParm p;
    sipSubsGetDefaultParm(&p);
    p.mApplyExpiresOfMsg = k.mApply ? uTrue : uFalse;
    ASSERT_EQ(sipSubsSetSubsParm(&p), sipRtn_OK);
    const std::string callId = "dur-" + std::to_string(++n);
    const size_t from = mStack->mRelayed.size();
    const size_t mark = gAppEvts.size();
    ASSERT_EQ(push(sub(1, k.mExpires, "", callId)), sipRtn_OK);
    if (k.mExpect < 0) {
      const std::string r = relayed(from, "SIP/2.0 423");
      EXPECT_EQ(value(r, "Min-Expires"), "90");
      EXPECT_EQ(gAppEvts.size(), mark);
      EXPECT_EQ(dialogOf(callId), 0u);
      continue;
    }
    ASSERT_EQ(gAppEvts.size(), mark + 1);
    SipSubsCtx *c = ctx(gAppEvts.back().mSubsId);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->expires, static_cast<uint32_t>(k.mExpect));
    sipSubsTerm(c->subsId);
  }

  // Packages: one the list does not hold is refused 489 with Allow-Events; a piece of a
  // listed name passes (the application answers it).
  size_t from = mStack->mRelayed.size();
  size_t mark = gAppEvts.size();
  ASSERT_EQ(push(sub(1, "600", "", "pkg-1", "presence")), sipRtn_OK);
  const std::string r = relayed(from, "SIP/2.0 489");
  EXPECT_EQ(value(r, "Allow-Events"), "reg");
  EXPECT_EQ(gAppEvts.size(), mark);
  ASSERT_EQ(push(sub(1, "600", "", "pkg-2", "g")), sipRtn_OK);
  ASSERT_EQ(gAppEvts.size(), mark + 1);
  EXPECT_STREQ(gAppEvts.back().mEvt.evtInfo.subsSubscribing.evtPkg, "g");

  // A refresh that is too brief is refused 423 with Min-Expires, with no event; the
  // subscription stays (ARefusedRefreshLeavesTheDurationExpiryAndTimerAsTheyWere).
  const SipSubsId id = subscribing("600", "brief");
  ASSERT_NE(id, 0u);
  accept(id);
  from = mStack->mRelayed.size();
  mark = gAppEvts.size();
  ASSERT_EQ(push(sub(2, "60", "n1", "brief")), sipRtn_OK);
  EXPECT_EQ(value(relayed(from, "SIP/2.0 423"), "Min-Expires"), "90");
  ASSERT_NE(ctx(id), nullptr);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);
  EXPECT_EQ(gAppEvts.size(), mark);
}

TEST_F(SipSubsNotifierTest, CommandsRefusedAndMessagesChecked) {
  const SipSubsId id = subscribing("600", "cmd");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(sipSubsAccept(id, 201, 0), sipRtn_BadArg);
  EXPECT_EQ(sipSubsSubscribe(id, 0), sipRtn_Unexpected);
  EXPECT_EQ(sipSubsNotify(id, 0), sipRtn_BadArg);
  EXPECT_EQ(sipSubsAccept(0, 200, 0), sipRtn_BadArg);
  EXPECT_EQ(sipSubsAccept(id + 1, 200, 0), sipRtn_NotExist);
  {
    qtest::LogCapture log;
    accept(id);
    // The handler's entry and exit lines name the same place: file, line and handler.
    const std::string &t = log.text();
    const size_t at = t.find("<-- BEGIN FUNC. SipSubsNotifier.cpp:");
    ASSERT_NE(at, std::string::npos) << t;
    const size_t from = at + strlen("<-- BEGIN FUNC. ");
    const std::string place = t.substr(from, t.find('\n', from) - from);
    EXPECT_EQ(place.substr(place.find(':', strlen("SipSubsNotifier.cpp:"))),
              ":procAcceptSubs(...)");
    EXPECT_TRUE(log.has("--> END FUNC. " + place + "\n")) << t;
  }
  // Subscribed with no refresh waiting for its answer: nothing to refuse, nothing sent.
  size_t sentBefore = mStack->mRelayed.size();
  EXPECT_EQ(sipSubsReject(id, 403, 0), sipRtn_InternalErr);
  EXPECT_EQ(mStack->mRelayed.size(), sentBefore);
  EXPECT_EQ(sipSubsTimer(id, static_cast<SipSubsTimerId>(7)), sipRtn_OK);
  SipSubsState st = sipSubsState_Null;
  EXPECT_EQ(sipSubsGetState(id, &st), sipRtn_OK);
  EXPECT_EQ(st, sipSubsState_Subscribed);
  EXPECT_EQ(sipSubsGetState(id, nullptr), sipRtn_BadArg);

  // A NOTIFY without Subscription-State, or without CSeq, is refused and nothing is sent.
  SipMsgId m = 0;
  ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_OK);
  size_t from = mStack->mRelayed.size();
  EXPECT_EQ(sipSubsNotify(id, m), sipRtn_InvalidMsg);
  EXPECT_EQ(
      sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Unknown, 0),
      sipRtn_BadArg);  // terminated needs a reason
  ASSERT_EQ(sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
            sipRtn_OK);
  EXPECT_EQ(sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Pending, sipSubsEventRsnVal_Unknown, 0),
            sipRtn_Already);
  ASSERT_EQ(sipMsgDelValue(m, sipMsgPDU_CSeq, 0), sipRtn_OK);
  EXPECT_EQ(sipSubsNotify(id, m), sipRtn_InvalidMsg);
  EXPECT_EQ(mStack->mRelayed.size(), from);
  sipMsgDelete(m);
  // A response where a NOTIFY request belongs.
  SipMsgId rsp = 0;
  ASSERT_EQ(sipSubsMakeRsp(id, sipMethod_SUBSCRIBE, 202, &rsp), sipRtn_InternalErr);
  ASSERT_EQ(sipSubsMakeRsp(id, sipMethod_NOTIFY, 200, &rsp), sipRtn_BadArg);

  // Subscription-State of a subscription past its expiry: no second left, not 4.29e9.
  SipSubsCtx *c = ctx(id);
  ASSERT_NE(c, nullptr);
  struct timeval now;
  bkClockGetTimeOfDay(&now);
  c->timeInfo.expireTime.tv_sec = now.tv_sec - 10;
  ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_OK);
  ASSERT_EQ(sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown, 0),
            sipRtn_OK);
  SipSubStateValue v;
  memset(&v, 0, sizeof(v));
  ASSERT_EQ(sipMsgGetValue(m, sipMsgPDU_SubState, &v, sizeof(v), 0), sipRtn_OK);
  EXPECT_EQ(v.mExpires, 0u);
  EXPECT_NE(v.bit_mask & SipSubStateValue_expires_present, 0u);
  sipMsgDelete(m);

  // The information of the subscription with its dialog's.
  SipSubsInfo info;
  ASSERT_EQ(sipSubsGetInfo(id, &info), sipRtn_OK);
  EXPECT_EQ(info.mSubsId, id);
  EXPECT_EQ(info.mState, sipSubsState_Subscribed);
  EXPECT_STREQ(info.mEvtPkg, "reg");
  EXPECT_STREQ(info.mSipCallId, "cmd");
  EXPECT_STREQ(info.mLocalTag, "n1");
  EXPECT_STREQ(info.mRemoteTag, kAliceTag);
  EXPECT_STREQ(info.mOrigReqUri, "sip:bob@biloxi.example.com");
  EXPECT_NE(info.bit_mask & sipSubsInfo_NextHop, 0u);
  EXPECT_EQ(info.bit_mask & sipSubsInfo_RouteSet, 0u);
  void *user = nullptr;
  ASSERT_EQ(sipSubsSetUserPtr(id, reinterpret_cast<void *>(0x42)), sipRtn_OK);
  ASSERT_EQ(sipSubsGetUserPtr(id, &user), sipRtn_OK);
  EXPECT_EQ(user, reinterpret_cast<void *>(0x42));
  EXPECT_EQ(sipSubsGetClustId(id), sipdlgtest::kClust);

  // A subscriber context refuses the notifier's commands without a word.
  SipSubsCtx *s = nullptr;
  ASSERT_EQ(sipSubsGetCtx(sipdlgtest::kClust, 0, &s), uTrue);
  ASSERT_EQ(sipSubsInitCtx(s, sipSubsType_Subscriber, c->dlgId, sipSubsState_Subscribing, nullptr),
            uTrue);
  EXPECT_EQ(sipSubsAccept(s->subsId, 200, 0), sipRtn_Unexpected);
  EXPECT_EQ(sipSubsReject(s->subsId, 403, 0), sipRtn_Unexpected);
  sipSubsRemoveCtxNoDlgUnbind(s, uTrue);

  // sipSubsTerm drops it silently.
  const size_t mark = gAppEvts.size();
  EXPECT_EQ(sipSubsTerm(id), sipRtn_OK);
  EXPECT_EQ(ctx(id), nullptr);
  EXPECT_EQ(gAppEvts.size(), mark);
}

// A refresh the application cannot accept gets the application's refusal as its final answer
// (a refresh waits in Subscribed); the subscription is left to the application, in the state
// it has, its later NOTIFYs sent and answered as before.
TEST_F(SipSubsNotifierTest, ARefreshTheApplicationRefusesGetsItsRefusal) {
  const SipSubsId id = subscribing("600");
  ASSERT_NE(id, 0u);
  accept(id);
  SipSubsCtx *c = ctx(id);
  ASSERT_NE(c, nullptr);
  const size_t mark = gAppEvts.size();
  ASSERT_EQ(push(sub(2, "300", "n1")), sipRtn_OK);
  ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Refreshed}));
  size_t from = mStack->mRelayed.size();
  EXPECT_EQ(sipSubsReject(id, 500, 0), sipRtn_OK);
  const std::string refused = relayed(from, "SIP/2.0 500");
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(value(refused, "CSeq"), "2 SUBSCRIBE");
  EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
  // Answered once: a second refusal finds nothing waiting.
  from = mStack->mRelayed.size();
  EXPECT_EQ(sipSubsReject(id, 500, 0), sipRtn_InternalErr);
  EXPECT_EQ(mStack->mRelayed.size(), from);
  const std::string n = notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Deactivated);
  EXPECT_EQ(value(n, "Subscription-State"), "terminated;reason=deactivated");
  ASSERT_EQ(answer(n, 200), sipRtn_OK);
  EXPECT_EQ(gAppEvts.back().mEvt.evtId, sipSubsEvtId_Terminated);
  EXPECT_EQ(ctx(id), nullptr);
}

enum class RefreshRefusal { kAnswered, kAnswerNotSent, k200NotSentThenRefused, kGate, kTooBrief };
RefreshRefusal gRefusal = RefreshRefusal::kAnswered;
bool refreshRefuses(bool sending, SipMethod method, uint16_t code) {
  if (!sending || method != sipMethod_SUBSCRIBE) return false;
  return (gRefusal == RefreshRefusal::kAnswerNotSent && code == 500) ||
         (gRefusal == RefreshRefusal::kAnswerNotSent && code == 200) ||
         (gRefusal == RefreshRefusal::k200NotSentThenRefused && code == 200);
}
Boolean refreshGateShut(SipSubsId, SipMsgId, uint32_t *retryAfter) {
  *retryAfter = 7;
  return uFalse;
}

// A refresh that is refused, by the application (its 500 sent or not, or after its 200 could
// not go), by the application's gate (503) or as too brief (423; neither of these two is
// reported, and after either the watcher still holds its subscription, RFC 6665 4.1.2.2): the
// subscription keeps the duration, the expiry and the running timer the last accepted SUBSCRIBE
// gave it, whether the refresh asked for as long, longer or shorter; a NOTIFY after it names
// what is left of that expiry, and a refresh accepted after it takes its own duration.
TEST_F(SipSubsNotifierTest, ARefusedRefreshLeavesTheDurationExpiryAndTimerAsTheyWere) {
  struct Kind {
    const char *mName;
    const char *mFirst;
    const char *mAsked;
  };
  const Kind kinds[] = {
      {"as long", "600", "600"}, {"longer", "300", "600"}, {"shorter", "600", "300"}};
  struct Refusal {
    const char *mName;
    RefreshRefusal mHow;
    int mAnswer;  // on the wire; 0: none goes
  };
  const Refusal refusals[] = {
      {"refused 500", RefreshRefusal::kAnswered, 500},
      {"its 500 not sent", RefreshRefusal::kAnswerNotSent, 0},
      {"its 200 not sent, then refused", RefreshRefusal::k200NotSentThenRefused, 500},
      {"the gate's 503", RefreshRefusal::kGate, 503},
      {"too brief, 423", RefreshRefusal::kTooBrief, 423}};
  sipSubsMsgSetRefuseForTest(refreshRefuses);
  int n = 0;
  for (const Kind &k : kinds) {
    for (const Refusal &r : refusals) {
      SCOPED_TRACE(std::string(k.mName) + ", " + r.mName);
      const std::string callId = "refused-" + std::to_string(++n);
      const SipSubsId id = subscribing(k.mFirst, callId);
      ASSERT_NE(id, 0u);
      accept(id);
      SipSubsCtx *c = ctx(id);
      ASSERT_NE(c, nullptr);
      const SipSubsCtx before = *c;
      qtest::advanceMs(100000);
      gRefusal = r.mHow;
      SipSubsEntity::sInstance->mRefreshGate =
          r.mHow == RefreshRefusal::kGate ? refreshGateShut : nullptr;
      const size_t from = mStack->mRelayed.size();
      const size_t mark = gAppEvts.size();
      ASSERT_EQ(push(sub(2, r.mHow == RefreshRefusal::kTooBrief ? "60" : k.mAsked, "n1", callId)),
                sipRtn_OK);
      SipSubsEntity::sInstance->mRefreshGate = nullptr;
      if (r.mHow == RefreshRefusal::kGate || r.mHow == RefreshRefusal::kTooBrief) {
        EXPECT_EQ(evtsSince(mark), Evts{});
      } else {
        ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Refreshed}));
        if (r.mHow == RefreshRefusal::k200NotSentThenRefused) {
          EXPECT_EQ(sipSubsAccept(id, 200, 0), sipRtn_TransportFail);
        }
        EXPECT_EQ(sipSubsReject(id, 500, 0),
                  r.mHow == RefreshRefusal::kAnswerNotSent ? sipRtn_TransportFail : sipRtn_OK);
      }
      gRefusal = RefreshRefusal::kAnswered;
      EXPECT_EQ(relayedSince(from, "SIP/2.0 2").size(), 0u);
      EXPECT_EQ(statusSince(from), r.mAnswer);
      ASSERT_EQ(ctx(id), c);
      EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
      EXPECT_EQ(c->expires, before.expires);
      EXPECT_EQ(c->refreshExpires, 0u);
      EXPECT_EQ(c->timeInfo.lastSubsTime.tv_sec, before.timeInfo.lastSubsTime.tv_sec);
      EXPECT_EQ(c->timeInfo.expireTime.tv_sec, before.timeInfo.expireTime.tv_sec);
      EXPECT_EQ(c->timeInfo.expireTime.tv_usec, before.timeInfo.expireTime.tv_usec);
      EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await],
                before.timer.tmVal[sipSubsTimerId_Refresh_await]);
      const std::string note = notify(id, sipSubsStateVal_Active);
      EXPECT_EQ(value(note, "Subscription-State"),
                "active;expires=" + std::to_string(std::stoi(k.mFirst) - 100));
      ASSERT_EQ(answer(note, 200), sipRtn_OK);
      // A refresh accepted after it takes the duration it asks for.
      ASSERT_EQ(push(sub(3, k.mAsked, "n1", callId)), sipRtn_OK);
      EXPECT_EQ(value(accept(id), "Expires"), k.mAsked);
      EXPECT_EQ(c->expires, static_cast<uint32_t>(std::stoi(k.mAsked)));
      EXPECT_EQ(c->timeInfo.expireTime.tv_sec - c->timeInfo.lastSubsTime.tv_sec,
                std::stoi(k.mAsked));
      EXPECT_GT(c->timeInfo.lastSubsTime.tv_sec, before.timeInfo.lastSubsTime.tv_sec);
      sipSubsTerm(id);
    }
  }
  sipSubsMsgSetRefuseForTest(nullptr);
}

// Every event an Unsubscribing subscription can receive, and the one thing each does, by how
// it got there: the application's terminated NOTIFY sent (its answer owed), the watcher's
// unsubscription (its answer and the final NOTIFY owed), a fetch accepted (its one NOTIFY
// owed). A SUBSCRIBE of it, refresh or unsubscription, gets 481 (RFC 6665 4.2.1.2); a NOTIFY
// other than the owed one is refused with one line and nothing sent; the owed NOTIFY's answer,
// whatever it is, ends it, and so does the 10 s wait when no answer comes (before a NOTIFY's own
// 32 s time-out could); the owed answer to the unsubscription goes, 200 or a refusal.
TEST_F(SipSubsNotifierTest, EachEventOfAnUnsubscribingSubscriptionHasItsOneOutcome) {
  enum Entry { kNotified, kUnsubscribed, kFetch };
  enum Event {
    kRefresh, kUnsubscribe, kOtherNotify, kOwedNotify, kOk, k481, k408, kNoAnswer, kTimeOut,
    kServerTimeOut, kAccept, kReject, kCue
  };
  struct Case {
    const char *mName;
    Entry mEntry;
    Event mEvent;
    int mStatus;   // the answer on the wire; 0: none
    SipRtn mRslt;  // of the application's command; sipRtn_OK where none is called
    Evts mEvts;
    bool mHeld;
    const char *mLine;  // the one line it logs; "": none asked
  };
  const Evts kGone{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated};
  const Evts kRefused{sipSubsEvtId_NotifyRejected, sipSubsEvtId_Terminated};
  const char *const kNotifyRefused = "NOTIFY after the final NOTIFY refused";
  const Case cases[] = {
      {"notified, a refresh", kNotified, kRefresh, 481, sipRtn_OK, {}, true,
       "SUBSCRIBE of an ending subscription answered 481"},
      {"notified, an unsubscription", kNotified, kUnsubscribe, 481, sipRtn_OK, {}, true, ""},
      {"unsubscribed, a refresh", kUnsubscribed, kRefresh, 481, sipRtn_OK, {}, true, ""},
      {"unsubscribed, another unsubscription", kUnsubscribed, kUnsubscribe, 481, sipRtn_OK, {},
       true, ""},
      {"fetch, a refresh", kFetch, kRefresh, 481, sipRtn_OK, {}, true, ""},
      {"notified, another NOTIFY", kNotified, kOtherNotify, 0, sipRtn_BadState, {}, true,
       kNotifyRefused},
      {"unsubscribed, its final NOTIFY", kUnsubscribed, kOwedNotify, 0, sipRtn_OK, {}, true, ""},
      {"unsubscribed, a NOTIFY after its final one", kUnsubscribed, kOtherNotify, 0,
       sipRtn_BadState, {}, true, kNotifyRefused},
      {"fetch, its one NOTIFY", kFetch, kOwedNotify, 0, sipRtn_OK, {}, true, ""},
      {"notified, 200", kNotified, kOk, 0, sipRtn_OK, kGone, false, ""},
      {"notified, 481", kNotified, k481, 0, sipRtn_OK, kRefused, false, ""},
      {"notified, 408", kNotified, k408, 0, sipRtn_OK, kRefused, false, ""},
      {"notified, no answer", kNotified, kNoAnswer, 0, sipRtn_OK, {sipSubsEvtId_Terminated}, false,
       ""},
      {"notified, its transaction timed out", kNotified, kTimeOut, 0, sipRtn_OK,
       {sipSubsEvtId_Terminated}, false, ""},
      {"unsubscribed, its SUBSCRIBE's server time-out", kUnsubscribed, kServerTimeOut, 0,
       sipRtn_OK, {sipSubsEvtId_ServerTrsTimeout}, true, "sipEvt_TrsServerTimeOut occurred!"},
      {"unsubscribed, accepted", kUnsubscribed, kAccept, 200, sipRtn_OK, {}, true, ""},
      {"unsubscribed, refused", kUnsubscribed, kReject, 500, sipRtn_OK, {}, true, ""},
      {"notified, nothing to answer, refused", kNotified, kReject, 0, sipRtn_InternalErr, {}, true,
       ""},
      {"notified, a NOTIFY cue", kNotified, kCue, 0, sipRtn_OK, {}, true,
       "invalid timer event(sipSubsTimerEvt_Notify_await-0x32000005)"},
      {"fetch, its NOTIFY cue", kFetch, kCue, 0, sipRtn_OK, {sipSubsEvtId_Subscribed}, true, ""},
  };
  auto inject = [](SipSubsCtx *c, uint32_t evtId, SipMethod method) {
    SipSubsBsmEvt evt;
    memset(&evt, 0, sizeof(evt));
    evt.evtId = evtId;
    evt.dlgId = c->dlgId;
    evt.method = method;
    sipSubsBSM(&evt, c);
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "unsubs-" + std::to_string(++n);
    const SipSubsId id = subscribing(k.mEntry == kFetch ? "0" : "600", callId);
    ASSERT_NE(id, 0u);
    accept(id);
    mStack->step(10);
    mStack->step(10);
    std::string owed;  // the NOTIFY whose answer is owed
    uint32_t cseq = 2;
    if (k.mEntry == kNotified) {
      owed = notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Deactivated);
    } else if (k.mEntry == kUnsubscribed) {
      ASSERT_EQ(push(sub(cseq++, "0", "n1", callId)), sipRtn_OK);
      if (k.mEvent == kOtherNotify)
        notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
    }
    SipSubsCtx *c = ctx(id);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->subsState, sipSubsState_Unsubscribing);
    const size_t from = mStack->mRelayed.size();
    const size_t mark = gAppEvts.size();
    SipRtn rslt = sipRtn_OK;
    std::unique_ptr<qtest::LogCapture> log(new qtest::LogCapture());
    switch (k.mEvent) {
      case kRefresh:
      case kUnsubscribe:
        ASSERT_EQ(push(sub(cseq, k.mEvent == kRefresh ? "600" : "0", "n1", callId)), sipRtn_OK);
        break;
      case kOtherNotify:
      case kOwedNotify: {
        SipMsgId m = 0;
        ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_OK);
        ASSERT_EQ(sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Terminated,
                                         sipSubsEventRsnVal_Timeout, 0),
                  sipRtn_OK);
        rslt = sipSubsNotify(id, m);
        if (rslt != sipRtn_OK) sipMsgDelete(m);
        break;
      }
      case kOk:
      case k481:
      case k408:
        ASSERT_EQ(answer(owed, k.mEvent == kOk ? 200 : k.mEvent == k481 ? 481 : 408), sipRtn_OK);
        break;
      case kTimeOut:
        inject(c, sipEvt_TrsTimeOut, sipMethod_NOTIFY);
        break;
      case kServerTimeOut:
        inject(c, sipEvt_TrsServerTimeOut, sipMethod_SUBSCRIBE);
        break;
      case kAccept:
        rslt = sipSubsAccept(id, 200, 0);
        break;
      case kReject:
        rslt = sipSubsReject(id, 500, 0);
        break;
      case kCue:
        ASSERT_EQ(sipSubsTimer(id, sipSubsTimerId_Notify_await), sipRtn_OK);
        mStack->step(10);
        mStack->step(10);
        break;
      default:
        break;
    }
    const std::string logged = log->text();
    log.reset();
    if (k.mEvent == kTimeOut) {
      EXPECT_EQ(evtsSince(mark), Evts{}) << "nothing before the 10 s wait";
      EXPECT_EQ(ctx(id), c);
    }
    if (k.mEvent == kNoAnswer || k.mEvent == kTimeOut) {
      for (int t = 0; t < 105 && ctx(id) != nullptr; ++t) mStack->step(100);
    }
    EXPECT_EQ(rslt, k.mRslt);
    EXPECT_EQ(statusSince(from), k.mStatus);
    size_t notifies = 0;  // the owed one's retransmissions aside
    for (const std::string &t : relayedSince(from, "NOTIFY "))
      if (owed.empty() || value(t, "CSeq") != value(owed, "CSeq")) ++notifies;
    EXPECT_EQ(notifies, k.mEvent == kOwedNotify ? 1u : 0u);
    EXPECT_EQ(evtsSince(mark), k.mEvts);
    EXPECT_EQ(ctx(id) != nullptr, k.mHeld);
    if (k.mHeld && ctx(id) != nullptr) {
      EXPECT_EQ(ctx(id)->subsState, sipSubsState_Unsubscribing);
    }
    if (k.mLine[0] != '\0') {
      size_t lines = 0;
      for (size_t at = logged.find(k.mLine); at != std::string::npos;
           at = logged.find(k.mLine, at + 1))
        ++lines;
      EXPECT_EQ(lines, 1u) << logged;
    }
    if (ctx(id) != nullptr) sipSubsTerm(id);
  }
}

TEST_F(SipSubsNotifierTest, TimersEndWhatWouldWaitForeverAndTheFirstReasonWins) {
  const SipSubsId id = subscribing("90", "timers");
  ASSERT_NE(id, 0u);
  accept(id);
  size_t mark = gAppEvts.size();
  for (int t = 0; t < 920 && evtsSince(mark).size() < 2; ++t) mStack->step(100);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Subscribed, sipSubsEvtId_RefreshSubsExpired}));
  ASSERT_NE(ctx(id), nullptr);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);

  // A terminated NOTIFY whose answer never comes: the end 10 s later, with the reason first
  // recorded.
  notify(id, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Unsubscribing);
  EXPECT_EQ(ctx(id)->termRsn, sipSubsEventRsnVal_Timeout);
  mark = gAppEvts.size();
  int steps = 0;
  for (; steps < 120 && ctx(id) != nullptr; ++steps) mStack->step(100);
  EXPECT_GE(steps, 99);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subs_refresh_timeout);
}

// A REFER names no Event: the subscription it makes is of the package "refer" (RFC 3515), never
// a 500 for the header it need not carry.
TEST_F(SipSubsNotifierTest, AReferWithoutEventIsOfThePackageRefer) {
  snprintf(SipSubsEntity::sInstance->mEvtPkgList, SIP_SUBS_EVT_PKG_LIST_LEN, "reg,refer");
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(push(farRequest(sipMethod_REFER, 1, "z9hG4bKref0", "refer-0", kAliceTag, "",
                            {{"Refer-To", "<sip:carol@chicago.example.com>"}})),
            sipRtn_OK);
  EXPECT_EQ(mStack->mRelayed.size(), from);  // no refusal
  ASSERT_FALSE(gAppEvts.empty());
  EXPECT_EQ(gAppEvts.back().mEvt.evtId, sipSubsEvtId_Subscribing);
  EXPECT_STREQ(gAppEvts.back().mEvt.evtInfo.subsSubscribing.evtPkg, "refer");
}

TEST_F(SipSubsNotifierTest, AReferSubscriptionIsNeverRefreshed) {
  snprintf(SipSubsEntity::sInstance->mEvtPkgList, SIP_SUBS_EVT_PKG_LIST_LEN, "reg,refer");
  ASSERT_EQ(push(farRequest(sipMethod_REFER, 1, "z9hG4bKref", "refer-1", kAliceTag, "",
                            {{"Event", "refer"},
                             {"Refer-To", "<sip:carol@chicago.example.com>"},
                             {"Expires", "600"}})),
            sipRtn_OK);
  ASSERT_FALSE(gAppEvts.empty());
  EXPECT_EQ(gAppEvts.back().mEvt.evtId, sipSubsEvtId_Subscribing);
  EXPECT_STREQ(gAppEvts.back().mEvt.evtInfo.subsSubscribing.evtPkg, "refer");
  const SipSubsId id = gAppEvts.back().mSubsId;
  SipSubsCtx *c = ctx(id);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->flags & sipSubsFlag_dontRefresh, 0u);
  SipSubsLocalInfo l;
  memset(&l, 0, sizeof(l));
  l.bit_mask = sipSubsLocalInfo_LocalTarget | sipSubsLocalInfo_LocalTag;
  strcpy(l.mLocalTarget, "sip:scscf.biloxi.example.com");
  strcpy(l.mLocalTag, "r1");
  ASSERT_EQ(sipSubsSetLocalInfo(id, &l), sipRtn_OK);
  const size_t from = mStack->mRelayed.size();
  // The application's 202 with its Contact (the dialog layer adds none to an answer to REFER).
  SipMsgId m = 0;
  ASSERT_EQ(sipSubsMakeRsp(id, sipMethod_REFER, 202, &m), sipRtn_OK);
  char contact[] = "<sip:scscf.biloxi.example.com>";
  ASSERT_EQ(sipMsgAddHdrValue(m, "Contact", SipMsgHdrValue{contact, sizeof(contact) - 1}, uTrue),
            sipRtn_OK);
  ASSERT_EQ(sipSubsAccept(id, 202, m), sipRtn_OK);
  const std::string r = relayed(from, "SIP/2.0 202");
  EXPECT_NE(r.find("CSeq: 1 REFER"), std::string::npos);
  EXPECT_EQ(value(r, "Expires"), "-");
  EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
  EXPECT_EQ(sipSubsTimer(id, sipSubsTimerId_Refresh_await), sipRtn_OK);
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await], 0u);
}

TEST(SipSubsCmdTest, CommandsBeforeStartUp) {
  EXPECT_EQ(sipSubsAccept(0x0100000000000001ull, 200, 0), sipRtn_NotInit);
  EXPECT_EQ(sipSubsNotify(0x0100000000000001ull, 5), sipRtn_NotInit);
  EXPECT_EQ(sipSubsTerm(0x0100000000000001ull), sipRtn_NotInit);
  SipSubsParm p;
  EXPECT_EQ(sipSubsGetSubsParm(&p), sipRtn_NotInit);
}

}  // namespace
