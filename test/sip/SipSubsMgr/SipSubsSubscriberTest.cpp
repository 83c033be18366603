// The subscriber's roads through the relay-mode stack and the dialog layer: a subscription of
// sipSubsCreate subscribes, takes the duration its 2xx grants and refreshes at two thirds of
// it, reports each NOTIFY for the application to answer, and ends by its own unsubscription,
// by the notifier or by a rejection. NOTIFY requests that fail the checks are answered here
// and never reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipSubsFlowEnv.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"

namespace {

using sipdlgtest::Headers;
using sipsubstest::gAppEvts;

typedef std::vector<SipSubsEvtId> Evts;

class SipSubsSubscriberTest : public sipsubstest::SubsFlowEnv {
 protected:
  // A subscriber of package pkg whose SUBSCRIBE (REFER for "refer") went out; mSent holds it.
  SipSubsId subscribe(const char *pkg = "reg") {
    SipSubsCreateInfo i;
    memset(&i, 0, sizeof(i));
    mCallId = "subr-" + std::to_string(++mSubs);
    strcpy(i.mCallId, mCallId.c_str());
    strcpy(i.mFromUri, "sip:scscf.biloxi.example.com");
    strcpy(i.mFromTag, "s1");
    strcpy(i.mToUri, "sip:alice@atlanta.example.com");
    strcpy(i.mContactUri, "sip:scscf.biloxi.example.com");
    strcpy(i.mReqUri, "sip:alice@atlanta.example.com");
    strcpy(i.mEvtPkg, pkg);
    SipSubsId id = 0;
    EXPECT_EQ(sipSubsCreate(&id, sipdlgtest::tuple(), &i), sipRtn_OK);
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(sipSubsSubscribe(id, 0), sipRtn_OK);
    EXPECT_GT(mStack->mRelayed.size(), from);
    if (mStack->mRelayed.size() > from) mSent = mStack->mRelayed.back().mText;
    return id;
  }
  // The far end's answer to the last request sent.
  void answer(int code, const Headers &h = {}) {
    ASSERT_EQ(push(farResponse(mSent, code, "far1", h)), sipRtn_OK);
  }
  std::string notifyText(const std::string &state, const std::string &event = "reg") {
    std::string t =
        "NOTIFY sip:scscf.biloxi.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/UDP client.atlanta.example.com:5060;branch=z9hG4bKnot" +
        std::to_string(++mBranch) +
        "\r\nMax-Forwards: 70\r\n"
        "From: <sip:alice@atlanta.example.com>;tag=far1\r\n"
        "To: <sip:scscf.biloxi.example.com>;tag=s1\r\n"
        "Call-ID: " +
        mCallId + "\r\nCSeq: " + std::to_string(++mNotifyCSeq) +
        " NOTIFY\r\n"
        "Contact: <sip:alice@client.atlanta.example.com>\r\n";
    if (!event.empty()) t += "Event: " + event + "\r\n";
    if (!state.empty()) t += "Subscription-State: " + state + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
  }
  // Pushes a NOTIFY; the status the subscriber itself answered with (0: none).
  int notify(const std::string &state, const std::string &event = "reg") {
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(push(notifyText(state, event)), sipRtn_OK);
    return statusSince(from);
  }
  Evts evtsSince(size_t mark) const {
    Evts v;
    for (size_t i = mark; i < gAppEvts.size(); ++i) v.push_back(gAppEvts[i].mEvt.evtId);
    return v;
  }
  // Steps until a SUBSCRIBE goes out; the milliseconds it took (-1: none within limitMs).
  int64_t msToNextSubscribe(int64_t limitMs) {
    const size_t from = mStack->mRelayed.size();
    for (int64_t t = 0; t <= limitMs; t += 100) {
      if (!relayedSince(from, "SUBSCRIBE").empty()) return t;
      mStack->step(100);
    }
    return -1;
  }

  std::string mSent;
  std::string mCallId;  // of the last subscription made
  int mSubs = 0;
  uint32_t mNotifyCSeq = 0;
};

TEST_F(SipSubsSubscriberTest, SubscribeNotifiedAndRefreshedAtTwoThirdsOfTheGrant) {
  const SipSubsId id = subscribe();
  ASSERT_NE(ctx(id), nullptr);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribing);
  EXPECT_EQ(startOf(mSent).rfind("SUBSCRIBE ", 0), 0u);
  EXPECT_STREQ(ctx(id)->origReqUri, "sip:alice@atlanta.example.com");
  size_t mark = gAppEvts.size();
  answer(100);
  answer(200, {{"Expires", "100"}, {"Allow-Events", "reg"}, {"Allow-Events", "dialog"}});
  ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_SubsAccepted}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsAccepted.expires, 100u);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);
  EXPECT_STREQ(ctx(id)->rmtAllowEvts, "reg,dialog");
  EXPECT_EQ(ctx(id)->timeInfo.expireTime.tv_sec - ctx(id)->timeInfo.lastSubsTime.tv_sec, 100);

  mark = gAppEvts.size();
  EXPECT_EQ(notify("active;expires=100"), 0);  // the application answers it
  ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Notified}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsNotified.state, sipSubsStateVal_Active);
  size_t from = mStack->mRelayed.size();
  EXPECT_EQ(sipSubsAcceptNotify(id, 200, 0), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 200);

  // Bad NOTIFY requests: answered here, not reported, the state kept.
  mark = gAppEvts.size();
  EXPECT_EQ(notify("active", "presence"), 489);
  EXPECT_EQ(notify("bogus;;=", "reg"), 500);
  EXPECT_EQ(notify("", "reg"), 500);
  EXPECT_EQ(evtsSince(mark), Evts{});
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);

  // floor(2 x 100 / 3) = 66 s; the refresh's 2xx arms the next one with the new grant.
  const int64_t ms = msToNextSubscribe(70000);
  EXPECT_GE(ms, 65000);
  EXPECT_LE(ms, 66500);
  mSent = mStack->mRelayed.back().mText;
  mark = gAppEvts.size();
  answer(200, {{"Expires", "30"}});
  EXPECT_EQ(evtsSince(mark), Evts{});
  EXPECT_EQ(ctx(id)->expires, 30u);
  const int64_t next = msToNextSubscribe(25000);
  EXPECT_GE(next, 19000);
  EXPECT_LE(next, 20500);

  // An error answer to a refresh ends the subscription with only Terminated.
  mSent = mStack->mRelayed.back().mText;
  mark = gAppEvts.size();
  answer(403);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn,
            sipSubsUnsubsRsn_Protocol_error_response);
  EXPECT_EQ(ctx(id), nullptr);
}

TEST_F(SipSubsSubscriberTest, GrantedDurationsAreTakenAsTheyStand) {
  struct Case {
    Headers h;
    uint32_t expires;
    bool refresh;
  } cases[] = {
      {{{"Expires", "0"}}, 0, false},
      {{}, 3600, true},  // the default
      {{{"Expires", "6442452"}}, 6442452, true},
      {{{"Expires", "4294967296"}}, 0xffffffffu, true},  // saturates, no unsubscription
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expires);
    const SipSubsId id = subscribe();
    const size_t mark = gAppEvts.size();
    answer(200, c.h);
    ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_SubsAccepted}));
    EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsAccepted.expires, c.expires);
    ASSERT_NE(ctx(id), nullptr);
    EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);
    EXPECT_EQ(ctx(id)->timer.tmVal[sipSubsTimerId_Subs_refresh] != 0, c.refresh);
    // No refresh within a second, even for the durations whose doubling passes 32 bits.
    EXPECT_EQ(msToNextSubscribe(1000), -1);
    EXPECT_EQ(sipSubsTerm(id), sipRtn_OK);
  }
  // "refer": a REFER goes out and no refresh is ever armed.
  const SipSubsId r = subscribe("refer");
  EXPECT_EQ(startOf(mSent).rfind("REFER ", 0), 0u);
  ASSERT_NE(ctx(r), nullptr);
  EXPECT_NE(ctx(r)->flags & sipSubsFlag_dontRefresh, 0u);
  answer(202, {{"Expires", "100"}});
  EXPECT_EQ(ctx(r)->subsState, sipSubsState_Subscribed);
  EXPECT_EQ(ctx(r)->timer.tmVal[sipSubsTimerId_Subs_refresh], 0u);
}

TEST_F(SipSubsSubscriberTest, UnsubscribeEndsOnceTheAnswerAndTheFinalNotifyAreHandled) {
  const SipSubsId id = subscribe();
  answer(200, {{"Expires", "600"}});
  size_t mark = gAppEvts.size();
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsUnsubscribe(id, 0), sipRtn_OK);
  ASSERT_FALSE(relayedSince(from, "SUBSCRIBE").empty());
  mSent = relayedSince(from, "SUBSCRIBE").back();
  EXPECT_NE(mSent.find("Expires: 0"), std::string::npos);
  EXPECT_EQ(ctx(id)->subsState, sipSubsState_Unsubscribing);
  EXPECT_EQ(ctx(id)->timer.tmVal[sipSubsTimerId_Subs_refresh], 0u);
  answer(200);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_UnsubsAccepted}));
  EXPECT_EQ(notify("terminated;reason=deactivated"), 0);
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsNotified.state, sipSubsStateVal_Terminated);
  ASSERT_NE(ctx(id), nullptr);  // the application's answer is awaited
  EXPECT_EQ(sipSubsAcceptNotify(id, 200, 0), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark),
            (Evts{sipSubsEvtId_UnsubsAccepted, sipSubsEvtId_Notified, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Subscriber);
  EXPECT_EQ(ctx(id), nullptr);

  // Rejected with 481: no final NOTIFY is awaited.
  const SipSubsId r = subscribe();
  answer(200);
  mark = gAppEvts.size();
  from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsUnsubscribe(r, 0), sipRtn_OK);
  mSent = relayedSince(from, "SUBSCRIBE").back();
  answer(481);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_UnsubsRejected, sipSubsEvtId_Terminated}));
  EXPECT_EQ(ctx(r), nullptr);

  // Neither answer nor NOTIFY: the end 10 s after the unsubscription.
  const SipSubsId q = subscribe();
  answer(200);
  from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsUnsubscribe(q, 0), sipRtn_OK);
  mark = gAppEvts.size();
  int steps = 0;
  for (; steps < 120 && ctx(q) != nullptr; ++steps) mStack->step(100);
  EXPECT_GE(steps, 99);
  EXPECT_EQ(ctx(q), nullptr);
  EXPECT_EQ(evtsSince(mark).back(), sipSubsEvtId_Terminated);
}

TEST_F(SipSubsSubscriberTest, TheNotifierEndsOrTheSubscriptionIsRejected) {
  // Terminated by the notifier while Subscribed: reason and retry-after kept and reported.
  const SipSubsId id = subscribe();
  answer(200, {{"Expires", "600"}});
  size_t mark = gAppEvts.size();
  EXPECT_EQ(notify("terminated;reason=timeout;retry-after=30"), 0);
  ASSERT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Notified}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsNotified.rsn, sipSubsEventRsnVal_Timeout);
  EXPECT_EQ(ctx(id)->termRsn, sipSubsEventRsnVal_Timeout);
  EXPECT_EQ(ctx(id)->termRetryAfter, 30u);
  EXPECT_EQ(ctx(id)->timer.tmVal[sipSubsTimerId_Subs_refresh], 0u);
  EXPECT_EQ(sipSubsAcceptNotify(id, 200, 0), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Notified, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Notifier);

  // A terminated NOTIFY before the 2xx: the end in the run of the later of 2xx and answer.
  const SipSubsId e = subscribe();
  answer(180);  // its To tag makes the dialog the NOTIFY meets
  mark = gAppEvts.size();
  EXPECT_EQ(notify("terminated"), 0);
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsNotified.rsn, sipSubsEventRsnVal_Unknown);
  EXPECT_EQ(sipSubsAcceptNotify(e, 200, 0), sipRtn_OK);
  ASSERT_NE(ctx(e), nullptr);
  answer(200, {{"Expires", "600"}});
  EXPECT_EQ(evtsSince(mark),
            (Evts{sipSubsEvtId_Notified, sipSubsEvtId_SubsAccepted, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts[gAppEvts.size() - 2].mEvt.evtInfo.subsAccepted.expires, 0u);
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Notifier);

  // Rejected by the notifier.
  const SipSubsId r = subscribe();
  mark = gAppEvts.size();
  answer(403);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_SubsRejected, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_RejectByNotifier);
  EXPECT_EQ(ctx(r), nullptr);

  // RejectNotify while Subscribed.
  const SipSubsId n = subscribe();
  answer(200);
  EXPECT_EQ(notify("active"), 0);
  mark = gAppEvts.size();
  EXPECT_EQ(sipSubsRejectNotify(n, 488, 0), sipRtn_OK);
  EXPECT_EQ(evtsSince(mark), (Evts{sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts.back().mEvt.evtInfo.subsTerminated.rsn,
            sipSubsUnsubsRsn_Protocol_error_response);
}

}  // namespace
