// The dispatcher over tables of test handlers: the row of the event or the state's default,
// replication only around Subscribed, the handler's event before Terminated, a subscription
// ended once when a command nests inside the application's callback, and nothing ended or
// reported for a context that a handler or the callback gave up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipSubsAppRec.h"
#include "SipSubsTestEnv.h"
#include "sip/SipRegCore/SipRegType.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/SteppedWorld.h"

namespace {

using sipsubstest::gAppEvts;
using sipsubstest::gAppHook;

int gDefaults = 0;

void report(SipSubsBsmEvt *evt, SipSubsEvtId id) {
  memset(&evt->subsEvt, 0, sizeof(evt->subsEvt));
  evt->subsEvt.evtId = id;
}
void hSubscribe(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  sipSubsSetState(c, sipSubsState_Subscribing);
  report(evt, sipSubsEvtId_Subscribing);
}
void hDefault(SipSubsBsmEvt *, SipSubsCtx *) { ++gDefaults; }
void hAccept(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  sipSubsSetState(c, sipSubsState_Subscribed);
  report(evt, sipSubsEvtId_SubsAccepted);
}
void hExpire(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  c->flags |= sipSubsFlag_isTerminating;
  c->unsubsRsn = sipSubsUnsubsRsn_Protocol_timeout;
  report(evt, sipSubsEvtId_RefreshSubsExpired);
}
void hRemove(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  report(evt, sipSubsEvtId_Unsubscribing);
  sipSubsRemoveCtx(c, uTrue);
}
void hWait(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  c->flags |= sipSubsFlag_isTerminating | sipSubsFlag_waitRsp2NOTIFY4Term;
  c->unsubsRsn = sipSubsUnsubsRsn_Notifier;
  evt->rslt = sipRtn_OK;
}
void hNotified(SipSubsBsmEvt *evt, SipSubsCtx *c) {
  c->flags &= ~sipSubsFlag_waitRsp2NOTIFY4Term;
  report(evt, sipSubsEvtId_NotifyAccepted);
}

constexpr uint32_t M = SIP_SUBS_BSM_END_MARKER;
const SipSubsBsmStateRows kNotifier[sipSubsState_Max] = {
    /* Null */ {{sipEvt_SUBSCRIBE, hSubscribe}, {M, hDefault}},
    /* Subscribing */ {{sipSubsCmdEvt_Accept, hAccept}, {M, nullptr}},
    /* Subscribed */
    {{sipSubsTimerEvt_Refresh_await_expired, hExpire},
     {sipEvt_BYE, hRemove},
     {sipSubsCmdEvt_Notify, hWait},
     {sipEvt_Ok, hNotified},
     {M, hDefault}},
    {{M, nullptr}},
    {{M, nullptr}},
    {{M, nullptr}},
    {{M, nullptr}},
};
const SipSubsBsmStateRows kSubscriber[sipSubsState_Max] = {};

void run(SipSubsCtx *c, uint32_t evtId, SipMsgId msgId = 0, uint32_t len = 0) {
  SipSubsBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = evtId;
  evt.msgId = msgId;
  evt.encMsgLen = len;
  static char text[] = "SUBSCRIBE";
  evt.pEncMsg = text;
  sipSubsBSMWith(kNotifier, kSubscriber, &evt, c);
}

// Replications of a context, by the entry lines of the sync operation.
size_t syncs(qtest::LogCapture &cap) {
  size_t n = 0;
  const std::string &t = cap.text();
  for (size_t at = t.find("BEGIN FUNC."); at != std::string::npos;
       at = t.find("BEGIN FUNC.", at + 1)) {
    const size_t eol = t.find('\n', at);
    if (t.substr(at, eol - at).find(":sipSubsSyncCtx(") != std::string::npos) ++n;
  }
  return n;
}

class SipSubsBsmTest : public sipsubstest::SubsEnv {
 protected:
  void SetUp() override {
    sipsubstest::SubsEnv::SetUp();
    qtest::makeSteppedWorld(&mWorld);
    start(1);
    SipSubsEntity::sInstance->mSubsEvtHandler = sipsubstest::recordAppEvt;
    sipsubstest::resetApp();
    gDefaults = 0;
  }
  void TearDown() override {
    sipsubstest::resetApp();
    qtest::deleteSteppedWorld(&mWorld);
    sipsubstest::SubsEnv::TearDown();
  }
  BkWorld *mWorld = nullptr;
};

TEST_F(SipSubsBsmTest, RowsDefaultsReportsAndReplication) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  const SipSubsId id = c->subsId;
  {
    qtest::LogCapture cap;
    run(c, sipEvt_NOTIFY);  // no row in Null: the default
    run(c, sipEvt_SUBSCRIBE, 0x55, 70000);
    EXPECT_EQ(gDefaults, 1);
    EXPECT_TRUE(
        cap.has("Subscription State changed ('sipSubsState_Null') ---> "
                "('sipSubsState_Subscribing')"));
    EXPECT_TRUE(
        cap.has("@@@ SUBSCRIPTION BSM(sipSubsType_Notifier) BEGIN - sipEvt_SUBSCRIBE "
                "event orrurred at 'sipSubsState_Null'"));
    EXPECT_EQ(syncs(cap), 0u);  // neither run touched Subscribed
  }
  ASSERT_EQ(gAppEvts.size(), 1u);
  EXPECT_EQ(gAppEvts[0].mSubsId, id);
  EXPECT_EQ(gAppEvts[0].mEvt.evtId, sipSubsEvtId_Subscribing);
  EXPECT_EQ(gAppEvts[0].mMsgId, 0x55u);
  EXPECT_EQ(gAppEvts[0].mLen, 65535u);  // held to 16 bits, not wrapped to 4,464
  {
    qtest::LogCapture cap;
    run(c, sipSubsCmdEvt_Accept, 0x66, 9);  // a command reports without message
    run(c, sipSubsTimerEvt_Subs_refresh);   // stays Subscribed: the default
    EXPECT_EQ(syncs(cap), 2u);              // into Subscribed, and staying there
  }
  EXPECT_EQ(c->subsState, sipSubsState_Subscribed);
  ASSERT_EQ(gAppEvts.size(), 2u);
  EXPECT_EQ(gAppEvts[1].mEvt.evtId, sipSubsEvtId_SubsAccepted);
  EXPECT_EQ(gAppEvts[1].mMsgId, 0u);
  EXPECT_EQ(gAppEvts[1].mText, nullptr);
  EXPECT_EQ(gAppEvts[1].mLen, 0u);
  EXPECT_EQ(gDefaults, 2);
}

TEST_F(SipSubsBsmTest, HandlerEventThenTerminatedThenRemoval) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  const SipSubsId id = c->subsId;
  sipSubsSetState(c, sipSubsState_Subscribed);
  run(c, sipSubsTimerEvt_Refresh_await_expired);
  EXPECT_EQ(c->subsId, 0u);
  ASSERT_EQ(gAppEvts.size(), 2u);
  EXPECT_EQ(gAppEvts[0].mEvt.evtId, sipSubsEvtId_RefreshSubsExpired);
  EXPECT_EQ(gAppEvts[1].mSubsId, id);
  EXPECT_EQ(gAppEvts[1].mEvt.evtId, sipSubsEvtId_Terminated);
  EXPECT_EQ(gAppEvts[1].mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Protocol_timeout);
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(sipsubstest::kClust), 0u);
}

TEST_F(SipSubsBsmTest, AWaitingSubscriptionEndsOnTheRunThatClearsTheWait) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  sipSubsSetState(c, sipSubsState_Subscribed);
  run(c, sipSubsCmdEvt_Notify);
  EXPECT_NE(c->subsId, 0u);
  EXPECT_TRUE(gAppEvts.empty());
  run(c, sipEvt_Ok);
  EXPECT_EQ(c->subsId, 0u);
  EXPECT_EQ(sipsubstest::appEvtIds(),
            (std::vector<SipSubsEvtId>{sipSubsEvtId_NotifyAccepted, sipSubsEvtId_Terminated}));
  EXPECT_EQ(gAppEvts[1].mEvt.evtInfo.subsTerminated.rsn, sipSubsUnsubsRsn_Notifier);
}

TEST_F(SipSubsBsmTest, ANestedCommandDoesNotEndTheSubscriptionTwice) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  sipSubsSetState(c, sipSubsState_Subscribed);
  int nested = 0;
  gAppHook = [&](const sipsubstest::AppEvt &e) {
    if (e.mEvt.evtId != sipSubsEvtId_RefreshSubsExpired || nested++ > 0) return;
    run(c, sipSubsTimerEvt_Refresh_await_expired);  // the rule holds again inside
  };
  run(c, sipSubsTimerEvt_Refresh_await_expired);
  EXPECT_EQ(nested, 2);  // the nested run reported its own event, not a second end
  EXPECT_EQ(sipsubstest::appEvtIds(),
            (std::vector<SipSubsEvtId>{sipSubsEvtId_RefreshSubsExpired,
                                       sipSubsEvtId_RefreshSubsExpired, sipSubsEvtId_Terminated}));
  EXPECT_EQ(c->subsId, 0u);
}

TEST_F(SipSubsBsmTest, AContextGoneOrRetakenIsNeitherReportedNorEnded) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  const SipSubsId first = c->subsId;
  sipSubsSetState(c, sipSubsState_Subscribed);
  {
    qtest::LogCapture cap;
    run(c, sipEvt_BYE);  // the handler removes it
    EXPECT_TRUE(cap.has(") subscription context removed"));
  }
  EXPECT_TRUE(gAppEvts.empty());

  // The callback frees the ending subscription's slot and a new subscription takes it (one
  // slot, a second later): the outer run leaves the newcomer alone.
  c = take();
  ASSERT_NE(c, nullptr);
  sipSubsSetState(c, sipSubsState_Subscribed);
  SipSubsCtx *newcomer = nullptr;
  gAppHook = [&](const sipsubstest::AppEvt &e) {
    if (e.mEvt.evtId != sipSubsEvtId_RefreshSubsExpired) return;
    ASSERT_EQ(sipSubsRemoveCtx(c, uTrue), uTrue);
    qtest::advanceMs(1000);
    newcomer = take();
  };
  run(c, sipSubsTimerEvt_Refresh_await_expired);
  ASSERT_NE(newcomer, nullptr);
  EXPECT_EQ(newcomer, c);  // the same slot
  EXPECT_NE(newcomer->subsId, 0u);
  EXPECT_NE(newcomer->subsId, first);
  EXPECT_EQ(newcomer->subsState, sipSubsState_Null);
  EXPECT_EQ(sipsubstest::appEvtIds(), (std::vector<SipSubsEvtId>{sipSubsEvtId_RefreshSubsExpired}));
}

TEST_F(SipSubsBsmTest, ARoleOrStateOutsideTheTablesRunsNothing) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  qtest::LogCapture cap;
  c->subsType = static_cast<SipSubsType>(2);
  run(c, sipEvt_SUBSCRIBE);
  c->subsType = sipSubsType_Notifier;
  c->subsState = static_cast<SipSubsState>(7);  // as a mate might have written it
  run(c, sipEvt_SUBSCRIBE);
  EXPECT_TRUE(cap.has(") invalid subscription type(2)"));
  EXPECT_TRUE(cap.has(") invalid subscription state(7)"));
  EXPECT_EQ(gDefaults, 0);
  EXPECT_TRUE(gAppEvts.empty());
  // The built tables: a subscriber's event reaches no handler yet.
  c->subsState = sipSubsState_Null;
  c->subsType = sipSubsType_Subscriber;
  SipSubsBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipEvt_NOTIFY;
  sipSubsBSM(&evt, c);
  EXPECT_EQ(c->subsState, sipSubsState_Null);
}

}  // namespace
