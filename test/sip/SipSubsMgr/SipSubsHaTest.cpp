// A take-over of the cluster in one process on one segment: subscriptions made on the stack,
// the cluster cleared as on the way to standby (timers stopped, contexts kept), "mate"
// contexts written into the plane with foreign timer ids and other states, then loaded,
// confirmed by the dialog layer and resynchronised as on the way to active.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "SipSubsFlowEnv.h"
#include "base/Bk/BkClock.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsHa.h"

namespace {

using sipsubstest::gAppEvts;

constexpr uint32_t kForeignTm = 0x7777;  // a timer id of the mate's service

class SipSubsHaTest : public sipsubstest::SubsFlowEnv {
 protected:
  static constexpr uint8_t kClust = sipdlgtest::kClust;

  // A subscriber whose SUBSCRIBE got a 200 with Expires expires.
  SipSubsId subscriber(const std::string &callId, const char *expires) {
    SipSubsCreateInfo i = sipsubstest::regSubscriberInfo(callId.c_str());
    SipSubsId id = 0;
    EXPECT_EQ(sipSubsCreate(&id, sipdlgtest::tuple(), &i), sipRtn_OK);
    EXPECT_EQ(sipSubsSubscribe(id, 0), sipRtn_OK);
    EXPECT_EQ(push(farResponse(mStack->mRelayed.back().mText, 200, "far1", {{"Expires", expires}})),
              sipRtn_OK);
    EXPECT_EQ(ctx(id)->subsState, sipSubsState_Subscribed);
    return id;
  }
  // A notifier context of this instance on dialog dlgId, as the mate would write it.
  static SipSubsCtx *mateCtx(SipDlgId dlgId) {
    SipSubsCtx *c = nullptr;
    if (sipSubsGetCtx(kClust, SipSubsEntity::sInstance->mInstId, &c) != uTrue) return nullptr;
    if (sipSubsInitCtx(c, sipSubsType_Notifier, dlgId, sipSubsState_Null, nullptr) != uTrue) {
      return nullptr;
    }
    return c;
  }
  static void foreignTimers(SipSubsCtx *c) {
    for (uint32_t &t : c->timer.tmVal) t = kForeignTm;
  }
  static bool noTimer(const SipSubsCtx *c) {
    for (uint32_t t : c->timer.tmVal)
      if (t != 0) return false;
    return true;
  }
  static time_t nowSec() {
    struct timeval tv;
    bkClockGetTimeOfDay(&tv);
    return tv.tv_sec;
  }
  std::vector<SipSubsId> needSyncSince(size_t mark) const {
    std::vector<SipSubsId> v;
    for (size_t i = mark; i < gAppEvts.size(); ++i) {
      EXPECT_EQ(gAppEvts[i].mEvt.evtId, sipSubsEvtId_NeedSync);
      EXPECT_EQ(gAppEvts[i].mMsgId, 0u);
      v.push_back(gAppEvts[i].mSubsId);
    }
    return v;
  }
  void toActive() {
    ASSERT_EQ(sipSubsLoadData(kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
    ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
    ASSERT_EQ(sipSubsSyncWithUser(kClust), sipRtn_OK);
  }
};

TEST_F(SipSubsHaTest, ATakeOverKeepsConfirmedSubscriptionsWithTheirTimersArmedAgain) {
  SipSubsCtx *n1 = nullptr, *n2 = nullptr, *gone = nullptr, *zero = nullptr;
  subscribed("ha-n1", &n1);
  subscribed("ha-n2", &n2);
  subscribed("ha-unsub", &gone);
  subscribed("ha-zero", &zero);
  ASSERT_TRUE(n1 && n2 && gone && zero);
  const SipSubsId s = subscriber("ha-s", "100");
  ASSERT_EQ(push(subscribe(1, "reg", "", "ha-subscribing")), sipRtn_OK);  // left Subscribing
  SipSubsCtx *lost = mateCtx(0x4242);                                     // its dialog unknown
  ASSERT_NE(lost, nullptr);
  sipSubsSetState(lost, sipSubsState_Subscribed);
  lost->expires = 600;
  SipSubsCtx *other = mateCtx(0x4343);  // another instance's
  ASSERT_NE(other, nullptr);
  sipSubsSetState(other, sipSubsState_Unsubscribing);
  other->instId = static_cast<uint8_t>(SipSubsEntity::sInstance->mInstId + 1);
  const unsigned total = held();
  ASSERT_EQ(total, 8u);

  // Standby: every timer of this instance stops, every context stays.
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipSubsClearData(kClust), sipRtn_OK);
  EXPECT_EQ(held(), total);
  EXPECT_TRUE(noTimer(n1) && noTimer(ctx(s)));
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Standby), sipRtn_OK);

  // What the mate replicated meanwhile.
  const time_t now = nowSec();
  for (SipSubsCtx *c : {n1, n2, gone, zero, ctx(s), other}) foreignTimers(c);
  n1->timeInfo.expireTime.tv_sec = now + 50;
  n2->timeInfo.expireTime.tv_sec = now - 5;
  sipSubsSetState(gone, sipSubsState_Unsubscribing);
  zero->expires = 0;
  const SipSubsId ids[] = {n1->subsId,   n2->subsId,   gone->subsId,
                           zero->subsId, lost->subsId, other->subsId};

  size_t mark = gAppEvts.size();
  ASSERT_EQ(sipSubsLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  ASSERT_EQ(sipSubsSyncWithUser(kClust), sipRtn_OK);
  // Kept: the three notifiers and the subscriber, one NeedSync each.
  std::vector<SipSubsId> synced = needSyncSince(mark);
  std::sort(synced.begin(), synced.end());
  std::vector<SipSubsId> want = {ids[0], ids[1], s};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(synced, want);
  EXPECT_EQ(ctx(ids[2]), nullptr);  // Unsubscribing at the load
  EXPECT_EQ(ctx(ids[3]), nullptr);  // nothing to run for
  EXPECT_EQ(ctx(ids[4]), nullptr);  // no dialog confirmed it
  ASSERT_NE(ctx(ids[5]), nullptr);  // not this instance's
  EXPECT_EQ(ctx(ids[5])->timer.tmVal[0], kForeignTm);
  EXPECT_EQ(held(), 4u);  // and the Subscribing one is gone too

  const time_t at = nowSec();
  for (SipSubsId id : want) {
    SipSubsCtx *c = ctx(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->flags & sipSubsFlag_needSyncWithDlg, 0u);
    const int armed = c->subsType == sipSubsType_Subscriber ? sipSubsTimerId_Subs_refresh
                                                            : sipSubsTimerId_Refresh_await;
    EXPECT_NE(c->timer.tmVal[armed], 0u);
    EXPECT_NE(c->timer.tmVal[armed], kForeignTm);
  }
  EXPECT_EQ(ctx(ids[0])->timeInfo.expireTime.tv_sec - at, 53);
  EXPECT_EQ(ctx(ids[1])->timeInfo.expireTime.tv_sec - at, static_cast<time_t>(ids[1] % 10 + 3));
  EXPECT_EQ(ctx(s)->timeInfo.expireTime.tv_sec - at, 100);

  // The subscriber's refresh comes floor(2 x 100 / 3) = 66 s later.
  const size_t from = mStack->mRelayed.size();
  int64_t ms = 0;
  for (; ms <= 70000 && relayedSince(from, "SUBSCRIBE").empty(); ms += 100) mStack->step(100);
  EXPECT_GE(ms, 65000);
  EXPECT_LE(ms, 66600);

  // Going active again while active changes nothing.
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Active), sipRtn_OK);
  mark = gAppEvts.size();
  EXPECT_EQ(sipSubsLoadData(kClust), sipRtn_OK);
  EXPECT_EQ(held(), 4u);
}

TEST_F(SipSubsHaTest, MultiSubscriptionDialogsAndTheLocalTable) {
  // Two subscriptions of one dialog (Event ids a and b).
  ASSERT_EQ(push(subscribe(1, "reg;id=a", "", "ha-multi")), sipRtn_OK);
  const SipDlgId dlg = dialogOf("ha-multi");
  ASSERT_NE(dlg, 0u);
  SipSubsCtx *a = ctx(usageOf(dlg));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(acceptSubs(dlg, a->subsId), sipRtn_OK);
  ASSERT_EQ(push(subscribe(2, "reg;id=b", localTag(dlg), "ha-multi")), sipRtn_OK);
  const SipMultiSubsId multi = usageOf(dlg);
  SipMultiSubsCtx *m = nullptr;
  ASSERT_EQ(sipSubsFindMultiSubsCtx(multi, &m), uTrue);
  ASSERT_EQ(m->subsCnt, 2);
  const SipSubsId first = m->subsId[0], second = m->subsId[1];
  ASSERT_EQ(acceptSubs(dlg, second), sipRtn_OK);
  for (int i = 0; i < 3; ++i) mStack->step(10);
  ASSERT_EQ(ctx(first)->multiSubsId, multi);
  ASSERT_EQ(ctx(second)->multiSubsId, multi);

  // The rebuild finds both under the record's own slot once the table is emptied.
  SipSubsCtxMgr *store = sipsubstest::subsStore();
  MultiSubsUId *t = store->mMultiSubsCtxUId[store->mGetMultiSubsIdx(kClust)];
  t->mClean();
  ASSERT_EQ(SipSubsEntity::sInstance->mSubsDataMgr->mRebuildMultiSubsUId(
                kClust, SipSubsEntity::sInstance->mInstId),
            uTrue);
  ASSERT_EQ(sipSubsFindMultiSubsCtx(multi, &m), uTrue);
  EXPECT_EQ(m->subsCnt, 2);
  EXPECT_TRUE((m->subsId[0] == first && m->subsId[1] == second) ||
              (m->subsId[0] == second && m->subsId[1] == first));
  // Rebuilt, the dialog takes a third and refuses a fourth for its limit.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(push(subscribe(3, "reg;id=c", localTag(dlg), "ha-multi")), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 0);
  ASSERT_EQ(sipSubsFindMultiSubsCtx(multi, &m), uTrue);
  ASSERT_EQ(m->subsCnt, 3);
  ASSERT_EQ(acceptSubs(dlg, m->subsId[2]), sipRtn_OK);
  t->mClean();
  ASSERT_EQ(SipSubsEntity::sInstance->mSubsDataMgr->mRebuildMultiSubsUId(
                kClust, SipSubsEntity::sInstance->mInstId),
            uTrue);
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(subscribe(4, "reg;id=d", localTag(dlg), "ha-multi")), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 403);
  ASSERT_EQ(sipSubsFindMultiSubsCtx(multi, &m), uTrue);
  EXPECT_EQ(m->subsCnt, 3);

  // A taking-over process has no local table: the dialog's subscriptions do not survive.
  ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipSubsClearData(kClust), sipRtn_OK);
  t->mClean();
  const size_t mark = gAppEvts.size();
  ASSERT_EQ(sipSubsLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  ASSERT_EQ(sipSubsSyncWithUser(kClust), sipRtn_OK);
  EXPECT_EQ(ctx(first), nullptr);
  EXPECT_EQ(ctx(second), nullptr);
  EXPECT_EQ(gAppEvts.size(), mark);
  EXPECT_EQ(usageOf(dlg), 0u);
}

// A SUBSCRIBE that crosses a take-over, at the host that took over: a refresh or an
// unsubscription of a subscription the mate held Subscribed reaches it as on the mate; one of a
// subscription that was ending there (its terminated NOTIFY gone, or the watcher's
// unsubscription taken and not yet answered) or a member of a dialog of two
// (no multi-subscription dialog is taken over) finds none and is answered 481 (RFC 6665 4.2.1.2,
// RFC 3261 12.2.2), nothing reported. A refresh the mate had not answered at the take-over leaves
// the duration and expiry that were accepted.
TEST_F(SipSubsHaTest, ASubscribeCrossingATakeOverReachesOnlyTheSubscriptionsKept) {
  enum Held { kSubscribed, kEnding, kUnsubscribedThere, kOfTwo, kRefreshUnanswered };
  struct Case {
    const char *mName;
    Held mHeld;
    const char *mExpires;  // of the crossing SUBSCRIBE
    int mStatus;           // its answer here before the application's; 0: none
    std::vector<SipSubsEvtId> mEvts;
  };
  const Case cases[] = {
      {"Subscribed, refreshed", kSubscribed, "600", 0, {sipSubsEvtId_Refreshed}},
      {"Subscribed, unsubscribed", kSubscribed, "0", 0, {sipSubsEvtId_Unsubscribing}},
      {"ending, refreshed", kEnding, "600", 481, {}},
      {"ending, unsubscribed", kEnding, "0", 481, {}},
      {"unsubscribed there, refreshed", kUnsubscribedThere, "600", 481, {}},
      {"unsubscribed there, unsubscribed again", kUnsubscribedThere, "0", 481, {}},
      {"of a dialog of two, refreshed", kOfTwo, "600", 481, {}},
      {"of a dialog of two, unsubscribed", kOfTwo, "0", 481, {}},
      {"its refresh unanswered, refreshed", kRefreshUnanswered, "300", 0, {sipSubsEvtId_Refreshed}},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    const std::string callId = "ha-cross-" + std::to_string(++n);
    uint32_t cseq = 1;
    SipSubsCtx *c = nullptr;
    const SipDlgId dlg = subscribed(callId, &c);
    ASSERT_NE(c, nullptr);
    const std::string tag = localTag(dlg);
    const SipSubsId id = c->subsId;
    if (k.mHeld == kEnding) {
      SipMsgId m = 0;
      ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &m), sipRtn_OK);
      ASSERT_EQ(sipSubsAddSubsStateHdr(id, m, sipSubsStateVal_Terminated,
                                       sipSubsEventRsnVal_Deactivated, 0),
                sipRtn_OK);
      ASSERT_EQ(sipSubsNotify(id, m), sipRtn_OK);
      ASSERT_EQ(c->subsState, sipSubsState_Unsubscribing);
    } else if (k.mHeld == kUnsubscribedThere) {
      ASSERT_EQ(push(farRequest(sipMethod_SUBSCRIBE, ++cseq, "z9hG4bKe" + callId, callId, kAliceTag,
                                tag, {{"Event", "reg"}, {"Expires", "0"}})),
                sipRtn_OK);
      ASSERT_EQ(c->subsState, sipSubsState_Unsubscribing);
    } else if (k.mHeld == kOfTwo) {
      ASSERT_EQ(push(subscribe(++cseq, "reg;id=b", tag, callId)), sipRtn_OK);
      SipMultiSubsCtx *m = nullptr;
      ASSERT_EQ(sipSubsFindMultiSubsCtx(usageOf(dlg), &m), uTrue);
      ASSERT_EQ(acceptSubs(dlg, m->subsId[1]), sipRtn_OK);
    } else if (k.mHeld == kRefreshUnanswered) {
      ASSERT_EQ(push(farRequest(sipMethod_SUBSCRIBE, ++cseq, "z9hG4bKu" + callId, callId, kAliceTag,
                                tag, {{"Event", "reg"}, {"Expires", "300"}})),
                sipRtn_OK);
      ASSERT_EQ(gAppEvts.back().mEvt.evtId, sipSubsEvtId_Refreshed);
    }
    const time_t expiry = c->timeInfo.expireTime.tv_sec;

    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Active), sipRtn_OK);
    ASSERT_EQ(sipSubsClearData(kClust), sipRtn_OK);
    ASSERT_EQ(sipSetHaStatus(mStack->entity(), kClust, sipHaStatus_Standby), sipRtn_OK);
    SipSubsCtxMgr *store = sipsubstest::subsStore();
    store->mMultiSubsCtxUId[store->mGetMultiSubsIdx(kClust)]->mClean();
    toActive();
    if (k.mHeld == kRefreshUnanswered) {
      ASSERT_EQ(ctx(id), c);
      EXPECT_EQ(c->expires, 600u);
      EXPECT_EQ(c->refreshExpires, 0u);
      EXPECT_EQ(c->timeInfo.expireTime.tv_sec, expiry + 3) << "re-armed on the accepted expiry";
    }

    const size_t from = mStack->mRelayed.size();
    const size_t mark = gAppEvts.size();
    ASSERT_EQ(push(farRequest(sipMethod_SUBSCRIBE, ++cseq, "z9hG4bKc" + callId, callId, kAliceTag,
                              tag, {{"Event", "reg"}, {"Expires", k.mExpires}})),
              sipRtn_OK);
    EXPECT_EQ(statusSince(from), k.mStatus);
    std::vector<SipSubsEvtId> evts;
    for (size_t e = mark; e < gAppEvts.size(); ++e) evts.push_back(gAppEvts[e].mEvt.evtId);
    EXPECT_EQ(evts, k.mEvts);
    if (k.mStatus != 0) {
      EXPECT_EQ(ctx(id), nullptr);
      EXPECT_EQ(held(), 0u);
      continue;
    }
    EXPECT_EQ(acceptSubs(dlg, id), sipRtn_OK);
    const std::vector<std::string> ok = relayedSince(from, "SIP/2.0 200");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_NE(ok[0].find("\r\nExpires: " + std::string(k.mExpires) + "\r\n"), std::string::npos)
        << ok[0];
    sipSubsTerm(id);
  }
}

TEST_F(SipSubsHaTest, UnknownClustersAndAMissingManagerTouchNothing) {
  SipSubsCtx *c = nullptr;
  subscribed("ha-bad", &c);
  ASSERT_NE(c, nullptr);
  const uint32_t tm = c->timer.tmVal[sipSubsTimerId_Refresh_await];
  ASSERT_NE(tm, 0u);
  for (SipRtn (*step)(uint8_t) : {sipSubsLoadData, sipSubsSyncWithUser, sipSubsClearData}) {
    EXPECT_EQ(step(99), sipRtn_InternalErr);
  }
  EXPECT_EQ(c->timer.tmVal[sipSubsTimerId_Refresh_await], tm);
  EXPECT_EQ(held(), 1u);
  // A cluster the stack does not know: the load's status query fails.
  SipSubsEntity::sInstance->mClustInfo[0].mId = 98;
  EXPECT_EQ(sipSubsLoadData(98), sipRtn_InternalErr);
  SipSubsEntity::sInstance->mClustInfo[0].mId = kClust;
  EXPECT_EQ(held(), 1u);

  SipSubsEntity *e = SipSubsEntity::sInstance;
  SipSubsEntity::sInstance = nullptr;
  for (SipRtn (*step)(uint8_t) : {sipSubsLoadData, sipSubsSyncWithUser, sipSubsClearData}) {
    EXPECT_EQ(step(kClust), sipRtn_NotExist);
  }
  SipSubsEntity::sInstance = e;
}

}  // namespace
