// Commands and accessors beyond the notifier's road: credentials a notifier expects, the
// parameters of one subscription, the 100 the manager may send to a SUBSCRIBE, a response to
// NOTIFY that a command made and refused for its class, a timer the timer service cannot arm,
// and the subscription information built from a dialog's data.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipSubsFlowEnv.h"
#include "base/Bk/BkTTm.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/SteppedWorld.h"

namespace {

using sipdlgtest::Headers;
using sipsubstest::gAppEvts;

class SipSubsCmdFlowTest : public sipsubstest::SubsFlowEnv {
 protected:
  // Pushes a far end's SUBSCRIBE and hands back the id carried by the application event it caused.
  // The result is 0 unless the push added exactly one event, so a test must assert on it before
  // use. The Call-ID also forms the branch, which keeps subscriptions with different Call-IDs in
  // separate transactions.
  SipSubsId subscribing(const std::string &callId, const Headers &extra = {}) {
    Headers h{{"Event", "reg"}, {"Expires", "600"}};
    h.insert(h.end(), extra.begin(), extra.end());
    const size_t before = gAppEvts.size();
    EXPECT_EQ(
        push(farRequest(sipMethod_SUBSCRIBE, 1, "z9hG4bKc" + callId, callId, kAliceTag, "", h)),
        sipRtn_OK);
    return gAppEvts.size() == before + 1 ? gAppEvts.back().mSubsId : 0;
  }
  // Looks the context up afresh for each use and gives nullptr when the id finds nothing. Callers
  // dereference the result at once, so pass an id known to be live.
  static SipSubsCtx *ctx(SipSubsId id) {
    SipSubsCtx *c = nullptr;
    return sipSubsFindCtx(id, &c) == uTrue ? c : nullptr;
  }
};

TEST_F(SipSubsCmdFlowTest, CredentialsAndParametersOfOneSubscription) {
  const SipSubsId id = subscribing("auth");
  ASSERT_NE(id, 0u);
  // The record starts zeroed and is filled one field at a time, so each refusal below stops at the
  // next thing still missing.
  SipAuthInfo a;
  memset(&a, 0, sizeof(a));
  EXPECT_EQ(sipSubsSetAuth(id, nullptr), sipRtn_InvalParam);
  EXPECT_EQ(sipSubsSetAuth(id, &a), sipRtn_InvalParam);  // no private identity
  strcpy(a.mPrid, "alice@atlanta.example.com");
  EXPECT_EQ(sipSubsSetAuth(id, &a), sipRtn_InvalParam);  // no realm
  strcpy(a.mRealm, "biloxi.example.com");
  struct Case {
    SipDigestAlg mAlg;
    SipRtn mWithout;  // without the algorithm's secret
  } cases[] = {{sipDigestAlg_MD5, sipRtn_InvalParam},
               {sipDigestAlg_AKAv1_MD5, sipRtn_InvalParam},
               {sipDigestAlg_MD5_ZQ, sipRtn_InvalParam},
               {sipDigestAlg_Unknown, sipRtn_InvalParam}};
  // The secrets in the record are still zero from the memset, so a complete identity and realm are
  // not enough for any algorithm in the table.
  for (const Case &k : cases) {
    a.mAlg = k.mAlg;
    EXPECT_EQ(sipSubsSetAuth(id, &a), k.mWithout) << k.mAlg;
  }
  // The loop left mAlg at sipDigestAlg_Unknown, its last row, so the algorithm has to be chosen
  // again before the password can count.
  a.mAlg = sipDigestAlg_MD5;
  strcpy(a.u.digestMD5.u.mPasswd, "secret");
  EXPECT_EQ(sipSubsSetAuth(id, &a), sipRtn_OK);

  // One subscription's parameters, while it is still being set up.
  SipSubsParm p;
  // Reading the manager's parameters first fills the whole structure, so the later set changes the
  // minimum alone, from 90 to 300.
  ASSERT_EQ(sipSubsGetSubsParm(&p), sipRtn_OK);
  EXPECT_EQ(p.mDefaultSubsExpires, 3600u);
  p.mMinSubsExpires = 300;
  ASSERT_EQ(sipSubsSetSubsParm(id, &p), sipRtn_OK);
  EXPECT_EQ(ctx(id)->scParm.mMinSubsExpires, 300u);
  SipSubsParm mgr;
  ASSERT_EQ(sipSubsGetSubsParm(&mgr), sipRtn_OK);
  EXPECT_EQ(mgr.mMinSubsExpires, 90u);  // the manager's own stay
  // The state is forced directly instead of accepting the subscription. From Subscribed on, both
  // parameters and local information are refused for their timing, whatever they contain.
  sipSubsSetState(ctx(id), sipSubsState_Subscribed);
  EXPECT_EQ(sipSubsSetSubsParm(id, &p), sipRtn_BadState);
  SipSubsLocalInfo l;
  memset(&l, 0, sizeof(l));
  EXPECT_EQ(sipSubsSetLocalInfo(id, &l), sipRtn_BadState);
}

TEST_F(SipSubsCmdFlowTest, TryingToSubscribeWhenAsked) {
  SipSubsParm p;
  ASSERT_EQ(sipSubsGetSubsParm(&p), sipRtn_OK);
  p.mSendTrying2SUBSCRIBE = uTrue;
  // The manager's setting has to change before the SUBSCRIBE arrives, because a context takes its
  // parameters from the manager when it is initialised.
  ASSERT_EQ(sipSubsSetSubsParm(&p), sipRtn_OK);
  // Messages relayed earlier stay in the list, so this count is the index of the first one the
  // SUBSCRIBE brings out. The 100 must be exactly that one, ahead of anything else sent.
  const size_t from = mStack->mRelayed.size();
  ASSERT_NE(subscribing("trying"), 0u);
  ASSERT_GT(mStack->mRelayed.size(), from);
  EXPECT_EQ(statusOf(mStack->mRelayed[from].mText), 100);
}

TEST_F(SipSubsCmdFlowTest, AResponseMadeAndRefusedForItsClassIsNotLeftBehind) {
  // A subscriber whose SUBSCRIBE the far end answered and then notified.
  SipSubsCreateInfo i = sipsubstest::regSubscriberInfo("subr");
  SipSubsId id = 0;
  ASSERT_EQ(sipSubsCreate(&id, sipdlgtest::tuple(), &i), sipRtn_OK);
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsSubscribe(id, 0), sipRtn_OK);
  ASSERT_GT(mStack->mRelayed.size(), from);
  const std::string sent = mStack->mRelayed.back().mText;
  // The response is built from the request really sent, so that it fits its transaction. The tag
  // far1 given here must be the From tag of the NOTIFY below.
  ASSERT_EQ(push(farResponse(sent, 200, "far1")), sipRtn_OK);
  // An in-dialog request is matched by Call-ID and both tags: subr and s1 belong to the
  // subscriber's side, far1 to the answer above. Changing one of them alone would keep the NOTIFY
  // from reaching this subscription.
  std::string notify =
      "NOTIFY sip:scscf.biloxi.example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP client.atlanta.example.com:5060;branch=z9hG4bKnot1\r\n"
      "Max-Forwards: 70\r\n"
      "From: <sip:alice@atlanta.example.com>;tag=far1\r\n"
      "To: <sip:scscf.biloxi.example.com>;tag=s1\r\n"
      "Call-ID: subr\r\nCSeq: 1 NOTIFY\r\n"
      "Contact: <sip:alice@client.atlanta.example.com>\r\n"
      "Event: reg\r\nSubscription-State: active;expires=600\r\n"
      "Content-Length: 0\r\n\r\n";
  ASSERT_EQ(push(notify), sipRtn_OK);
  ASSERT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);
  // Counted while the NOTIFY still waits for its response. Both refused commands must bring the
  // count back to this value, or a response they built would stay held.
  const unsigned held = siptest::SipTestStack::heldMsgs();
  // 404 is no success and so cannot accept, and 200 is no failure and so cannot reject. Each
  // command takes only its own class of status.
  EXPECT_EQ(sipSubsAcceptNotify(id, 404, 0), sipRtn_InvalidMsg);
  EXPECT_EQ(sipSubsRejectNotify(id, 200, 0), sipRtn_InvalidMsg);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held);
  // The notifier's own commands are not the subscriber's.
  EXPECT_EQ(sipSubsNotify(id, 5), sipRtn_Unexpected);
  // The refusals above left the subscription usable, so ending it still works. An unsubscribe is a
  // SUBSCRIBE with a duration of zero, which the context then shows.
  EXPECT_EQ(sipSubsUnsubscribe(id, 0), sipRtn_OK);
  EXPECT_EQ(ctx(id)->expires, 0u);
}

TEST_F(SipSubsCmdFlowTest, InformationFromTheDialogsData) {
  const SipSubsId id = subscribing("info");
  ASSERT_NE(id, 0u);
  SipDlgInfo d;
  ASSERT_EQ(sipDlgGetInfo(ctx(id)->dlgId, &d), sipRtn_OK);
  d.mRouteSetNum = 50;  // more than the ten entries there are
  for (uint32_t r = 0; r < maxRouteNum; ++r)
    snprintf(d.mRouteSet[r], sizeof(d.mRouteSet[r]), "<sip:p%u>", r);
  d.mNextHop.mProtocol = sipProtocol_unspec;
  SipSubsInfo info;
  // The dialog data is passed in, so the altered copy is used and the dialog itself stays as it
  // was. The count of 50 is cut to 10, which makes p9 the last route copied.
  sipSubsFillInfo(ctx(id), id, &d, &info);
  EXPECT_EQ(info.mRouteSetNum, 10);
  EXPECT_STREQ(info.mRouteSet[9], "<sip:p9>");
  EXPECT_NE(info.bit_mask & sipSubsInfo_RouteSet, 0u);
  // A mask bit is set only for a field that was filled: the unspecified protocol leaves the next
  // hop out, while the routes are reported.
  EXPECT_EQ(info.bit_mask & sipSubsInfo_NextHop, 0u);
  EXPECT_STREQ(info.mSipCallId, "info");
  EXPECT_EQ(info.bit_mask & sipSubsInfo_LocalTag, 0u);  // none yet
}

// A timer service without the 10 ms wheel: sipSubsTimer says the arming failed.
class SipSubsTimerCmdTest : public sipsubstest::SubsEnv {
 protected:
  void SetUp() override {
    sipsubstest::SubsEnv::SetUp();
    qtest::makeSteppedWorld(&mWorld);
    // Only the 100 ms wheel is set up, so a timer that needs the 10 ms one has nowhere to go.
    ASSERT_EQ(bkTTmInit(mWorld, TTM_100Msec), bkRtn_SUCCESS);
    start(2);
  }
  void TearDown() override {
    qtest::deleteSteppedWorld(&mWorld);
    sipsubstest::SubsEnv::TearDown();
  }
  BkWorld *mWorld = nullptr;
};

TEST_F(SipSubsTimerCmdTest, ArmingThatFailsIsReported) {
  SipSubsCtx *c = take();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(sipSubsTimer(c->subsId, sipSubsTimerId_Notify_await), sipRtn_InternalErr);
  // With no wheel to arm on, sipRtn_OK can only mean that no arming was tried: an unknown timer id
  // is passed over, and so is the refresh timer below once the context says not to refresh.
  EXPECT_EQ(sipSubsTimer(c->subsId, static_cast<SipSubsTimerId>(7)), sipRtn_OK);
  c->flags |= sipSubsFlag_dontRefresh;
  EXPECT_EQ(sipSubsTimer(c->subsId, sipSubsTimerId_Subs_refresh), sipRtn_OK);
  // The slot number sits in the low bits of an id, so adding one names slot 2, which exists in
  // this store of two but is free.
  EXPECT_EQ(sipSubsTimer(c->subsId + 1, sipSubsTimerId_Notify_await), sipRtn_NotExist);
  // Adding the missing wheel to the same world is the only change, so the success that follows
  // shows the earlier failure came from the wheel.
  ASSERT_EQ(bkTTmInit(mWorld, TTM_10Msec), bkRtn_SUCCESS);
  EXPECT_EQ(sipSubsTimer(c->subsId, sipSubsTimerId_Notify_await), sipRtn_OK);
  EXPECT_NE(c->timer.tmVal[sipSubsTimerId_Notify_await], 0u);
}

}  // namespace
