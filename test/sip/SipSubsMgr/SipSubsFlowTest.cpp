// The manager as the dialog layer's Subscription usage on the relay-mode stack: SUBSCRIBE text
// from the far end creates a notifier subscription on its new dialog, refreshes it, adds
// subscriptions of other Event ids (the dialog's usage rebound to a multi-subscription id) up
// to three (a fourth refused 403 naming the limit), and what matches nothing is answered 500
// (requests) or only traced as unusual (responses). Trace copies reach the application's trace callback by subscription; dialog
// and transaction events reach the subscriptions they name. The notifier's table is empty
// here, so a test moves a subscription past Null itself where the notifier would have.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SipSubsFlowEnv.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"
#include "support/LogCapture.h"

namespace {

using sipsubstest::gTraces;
using sipsubstest::Traced;
using sipsubstest::traceFn;

class SipSubsFlowTest : public sipsubstest::SubsFlowEnv {};

TEST_F(SipSubsFlowTest, SubscribeRequestsCreateRefreshAndMultiplySubscriptions) {
  // The first SUBSCRIBE of a dialog, without an Event id.
  ASSERT_EQ(push(subscribe(1, "reg")), sipRtn_OK);
  const SipDlgId dlg = dialogOf("subs-1");
  ASSERT_NE(dlg, 0u);
  const SipSubsId firstId = usageOf(dlg);
  SipSubsCtx *first = ctx(firstId);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->subsType, sipSubsType_Notifier);
  EXPECT_EQ(first->subsState, sipSubsState_Subscribing);
  EXPECT_EQ(first->dlgId, dlg);
  EXPECT_STREQ(first->event, "reg");
  EXPECT_STREQ(first->evtId, "null");
  EXPECT_EQ(first->subsCSeq, 1u);
  ASSERT_EQ(acceptSubs(dlg, firstId), sipRtn_OK);
  first->userPtr = 0x1234;
  const std::string tag = localTag(dlg);

  struct Step {
    const char *mName;
    uint32_t mCSeq;
    std::string mEvent;
    int mStatus;     // what the manager answered; 0 none (the test answers 200)
    unsigned mHeld;  // subscriptions afterwards
    bool mMulti;     // the dialog's usage is a multi-subscription id
  } steps[] = {
      {"refresh without id", 2, "reg", 0, 1, false},
      {"a second Event id", 3, "reg;id=a", 0, 2, true},
      {"a third", 4, "reg;id=b", 0, 3, true},
      {"a fourth: the dialog's limit", 5, "reg;id=c", 403, 3, true},
      {"refresh of a member", 6, "reg;id=a", 0, 3, true},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.mName);
    const size_t from = mStack->mRelayed.size();
    ASSERT_EQ(push(subscribe(s.mCSeq, s.mEvent, tag)), sipRtn_OK);
    EXPECT_EQ(statusSince(from), s.mStatus);
    if (s.mStatus == 0) {
      // The subscription the SUBSCRIBE went to, by its CSeq.
      SipSubsCtx *to = first;
      const SipSubsId usage = usageOf(dlg);
      if (sipSubsIdInst(usage) == SIP_SUBS_MULTI_INST_ID) {
        ASSERT_EQ(sipSubsFindCtx(usage, sipMethod_SUBSCRIBE, s.mCSeq, &to), uTrue);
      }
      EXPECT_EQ(acceptSubs(dlg, to->subsId), sipRtn_OK);
      EXPECT_EQ(to->subsState, sipSubsState_Subscribed);
    }
    EXPECT_EQ(held(), s.mHeld);
    EXPECT_EQ(sipSubsIdInst(usageOf(dlg)) == SIP_SUBS_MULTI_INST_ID, s.mMulti);
  }
  // The first subscription kept its state and joined the multi-subscription context.
  const SipMultiSubsId multi = usageOf(dlg);
  EXPECT_EQ(first->subsId, firstId);
  EXPECT_EQ(first->subsState, sipSubsState_Subscribed);
  EXPECT_EQ(first->multiSubsId, multi);
  EXPECT_EQ(first->subsCSeq, 2u);
  SipSubsCtx *a = nullptr;
  SipSubsCtx *b = nullptr;
  ASSERT_EQ(sipSubsFindCtx(multi, "a", &a), uTrue);
  ASSERT_EQ(sipSubsFindCtx(multi, "b", &b), uTrue);
  EXPECT_EQ(a->subsCSeq, 6u);
  EXPECT_EQ(a->multiSubsId, multi);
  EXPECT_EQ(a->subsState, sipSubsState_Subscribed);
  SipMultiSubsCtx *m = nullptr;
  ASSERT_EQ(sipSubsFindMultiSubsCtx(multi, &m), uTrue);
  EXPECT_EQ(m->subsCnt, 3);
  EXPECT_EQ(m->subsId[0], firstId);
  EXPECT_EQ(m->subsId[1], a->subsId);
  EXPECT_EQ(m->subsId[2], b->subsId);

  // Trace copies: each 200 sent went to its subscription by (SUBSCRIBE, CSeq); the 403 to
  // the fourth matched nobody and went to the unusual-message trace.
  std::vector<std::pair<SipSubsId, std::string>> sent;
  for (const Traced &t : gTraces) {
    if (t.mIsSend) sent.push_back({t.mSubsId, startOf(t.mText)});
  }
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].first, firstId);
  EXPECT_EQ(sent[1].first, firstId);
  EXPECT_EQ(sent[2].first, a->subsId);
  EXPECT_EQ(sent[3].first, b->subsId);
  EXPECT_EQ(sent[4].first, a->subsId);
  for (const auto &s : sent) EXPECT_EQ(s.second, "SIP/2.0 200 OK");
  bool unusual403 = false;
  for (const auto &u : mUnusual) unusual403 |= u.mIsSend && statusOf(u.mText) == 403;
  EXPECT_TRUE(unusual403);
  // Receptions are traced by the message callback with the subscription's user value.
  EXPECT_EQ(gTraces.front().mIsSend, false);
  size_t firstRefresh = 0;
  for (const Traced &t : gTraces) {
    if (!t.mIsSend && t.mText.find("CSeq: 2 SUBSCRIBE") != std::string::npos) {
      EXPECT_EQ(t.mSubsId, firstId);
      EXPECT_EQ(t.mUserPtr, reinterpret_cast<void *>(0x1234));
      ++firstRefresh;
    }
  }
  EXPECT_EQ(firstRefresh, 1u);
}

TEST_F(SipSubsFlowTest, RequestsAndResponsesThatMatchNoSubscription) {
  // A first request without a readable Event header: 500, the context stays in Null.
  size_t from = mStack->mRelayed.size();
  ASSERT_EQ(push(subscribe(1, "", "", "no-event")), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 500);
  const SipDlgId bare = dialogOf("no-event");
  SipSubsCtx *c = ctx(usageOf(bare));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->subsState, sipSubsState_Null);
  EXPECT_STREQ(c->event, "");
  EXPECT_FALSE(mUnusual.empty());

  // The Event header under its lower-case name is read all the same.
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(subscribe(1, "reg;id=lc", "", "lower-case", "event")), sipRtn_OK);
  EXPECT_EQ(statusSince(from), 0);
  c = ctx(usageOf(dialogOf("lower-case")));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->event, "reg");
  EXPECT_STREQ(c->evtId, "lc");

  // A NOTIFY to a notifier past Null: 500, nothing run.
  SipSubsCtx *n = nullptr;
  const SipDlgId dlg = subscribed("notified", &n);
  ASSERT_NE(n, nullptr);
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(farRequest(sipMethod_NOTIFY, 2, "z9hG4bKn1", "notified", kAliceTag, localTag(dlg),
                            {{"Event", "reg"}, {"Subscription-State", "active"}})),
            sipRtn_OK);
  EXPECT_EQ(statusSince(from), 500);
  EXPECT_EQ(n->subsState, sipSubsState_Subscribed);

  // A response to our SUBSCRIBE on a multi-subscription dialog: unusual trace only.
  from = mStack->mRelayed.size();
  ASSERT_EQ(push(subscribe(3, "reg;id=x", localTag(dlg), "notified")), sipRtn_OK);
  ASSERT_EQ(accept(dlg), uTrue);
  ASSERT_EQ(sipSubsIdInst(usageOf(dlg)), SIP_SUBS_MULTI_INST_ID);
  SipMsgId req = 0;
  ASSERT_EQ(sipDlgMakeReq(dlg, sipMethod_SUBSCRIBE, &req), sipRtn_OK);
  const size_t sentAt = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsSendMsg(dlg, req), uTrue);
  ASSERT_GT(mStack->mRelayed.size(), sentAt);
  const std::string ours = mStack->mRelayed.back().mText;
  const size_t unusual = mUnusual.size();
  const size_t answers = mStack->mRelayed.size();
  qtest::LogCapture cap;
  ASSERT_EQ(push(farResponse(ours, 200, kAliceTag)), sipRtn_OK);
  EXPECT_TRUE(cap.has(") unexpected SIP method(sipMethod_SUBSCRIBE)"));
  ASSERT_EQ(mUnusual.size(), unusual + 1);
  EXPECT_EQ(statusOf(mUnusual.back().mText), 200);
  EXPECT_EQ(mStack->mRelayed.size(), answers);  // nothing answered
}

TEST_F(SipSubsFlowTest, DialogAndTransactionEventsReachTheirSubscriptions) {
  SipSubsCtx *single = nullptr;
  const SipDlgId one = subscribed("single", &single);
  ASSERT_NE(single, nullptr);
  const SipSubsId singleId = single->subsId;
  SipSubsCtx *first = nullptr;
  const SipDlgId two = subscribed("multi", &first);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(push(subscribe(2, "reg;id=z", localTag(two), "multi")), sipRtn_OK);
  const SipMultiSubsId multi = usageOf(two);
  ASSERT_EQ(sipSubsIdInst(multi), SIP_SUBS_MULTI_INST_ID);
  SipSubsCtx *second = nullptr;
  ASSERT_EQ(sipSubsFindCtx(multi, "z", &second), uTrue);
  ASSERT_EQ(acceptSubs(two, second->subsId), sipRtn_OK);
  const SipSubsId ids[] = {first->subsId, second->subsId};

  // A switch-over's confirmation clears the flag of each subscription its dialog names.
  single->flags |= sipSubsFlag_needSyncWithDlg;
  first->flags |= sipSubsFlag_needSyncWithDlg;
  second->flags |= sipSubsFlag_needSyncWithDlg;
  const SipTpInfo tp = sipdlgtest::tuple();
  sipSubsHandleDlgEvt(mStack->entity(), one, sipDlgEvent_NeedSync, tp,
                      reinterpret_cast<void *>(singleId), nullptr, nullptr);
  sipSubsHandleDlgEvt(mStack->entity(), two, sipDlgEvent_NeedSync, tp,
                      reinterpret_cast<void *>(multi), nullptr, nullptr);
  EXPECT_EQ(single->flags & sipSubsFlag_needSyncWithDlg, 0u);
  EXPECT_EQ(first->flags & sipSubsFlag_needSyncWithDlg, 0u);
  EXPECT_EQ(second->flags & sipSubsFlag_needSyncWithDlg, 0u);

  // Transaction events: a time-out runs the state machine, a transport error is only logged,
  // an event of another dialog is left alone.
  {
    qtest::LogCapture cap;
    sipSubsHandleTrsEvt(mStack->entity(), one, {sipTrsEventServerTimeOut, sipMethod_SUBSCRIBE, 1},
                        reinterpret_cast<void *>(singleId));
    sipSubsHandleTrsEvt(mStack->entity(), one, {sipTrsEventTransportErr, sipMethod_NOTIFY, 1},
                        reinterpret_cast<void *>(singleId));
    sipSubsHandleTrsEvt(mStack->entity(), two, {sipTrsEventTimeOut, sipMethod_SUBSCRIBE, 1},
                        reinterpret_cast<void *>(singleId));
    sipSubsHandleTrsEvt(mStack->entity(), two, {sipTrsEventServerTimeOut, sipMethod_SUBSCRIBE, 2},
                        reinterpret_cast<void *>(multi));
    EXPECT_EQ(cap.count("@@@ SUBSCRIPTION BSM(sipSubsType_Notifier) BEGIN - sipEvt_Trs"), 2u);
    EXPECT_TRUE(cap.has("BEGIN - sipEvt_TrsServerTimeOut event"));
    EXPECT_TRUE(cap.has("unexptected sipEvt(sipEvt_TrsTrptErr-22)"));
    EXPECT_TRUE(cap.has(") dlgId mismatched(0x"));
  }

  // The end of a dialog: one Terminated per subscription, slot order, the reason recorded.
  sipsubstest::gAppEvts.clear();
  first->unsubsRsn = sipSubsUnsubsRsn_Subscriber;
  sipSubsHandleDlgEvt(mStack->entity(), two, sipDlgEvent_Terminated, tp,
                      reinterpret_cast<void *>(multi), nullptr, nullptr);
  sipSubsHandleDlgEvt(mStack->entity(), one, sipDlgEvent_Terminated, tp,
                      reinterpret_cast<void *>(singleId), nullptr, nullptr);
  ASSERT_EQ(sipsubstest::gAppEvts.size(), 3u);
  const SipSubsId order[] = {ids[0], ids[1], singleId};
  const SipSubsUnsubsRsn rsn[] = {sipSubsUnsubsRsn_Subscriber, sipSubsUnsubsRsn_DialogDestroyed,
                                  sipSubsUnsubsRsn_DialogDestroyed};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sipsubstest::gAppEvts[i].mSubsId, order[i]);
    EXPECT_EQ(sipsubstest::gAppEvts[i].mEvt.evtId, sipSubsEvtId_Terminated);
    EXPECT_EQ(sipsubstest::gAppEvts[i].mEvt.evtInfo.subsTerminated.rsn, rsn[i]);
  }
  EXPECT_EQ(held(), 0u);
  SipMultiSubsCtx *m = nullptr;
  EXPECT_EQ(sipSubsFindMultiSubsCtx(multi, &m), uFalse);
  EXPECT_EQ(usageOf(one), 0u);
  EXPECT_EQ(usageOf(two), 0u);
}

TEST_F(SipSubsFlowTest, TraceCopiesOfAMultiSubscriptionDialogByTheirCSeq) {
  SipSubsCtx *first = nullptr;
  const SipDlgId dlg = subscribed("trace", &first);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(push(subscribe(2, "reg;id=t", localTag(dlg), "trace")), sipRtn_OK);
  const SipMultiSubsId multi = usageOf(dlg);
  SipSubsCtx *t = nullptr;
  ASSERT_EQ(sipSubsFindCtx(multi, "t", &t), uTrue);
  t->cseq = 7;  // its last NOTIFY
  t->userPtr = 0x77;
  struct Case {
    const char *mText;
    SipSubsId mTo;  // 0: not to the application
    size_t mUnusual;
  } cases[] = {
      {"NOTIFY sip:a SIP/2.0\r\nCSeq: 7 NOTIFY\r\n\r\n", t->subsId, 0},
      {"SIP/2.0 200 OK\r\nCSeq:  2\tSUBSCRIBE\r\n\r\n", t->subsId, 0},
      {"SIP/2.0 200 OK\r\nCSeq: 8 NOTIFY\r\n\r\n", 0, 1},                  // no member
      {"SIP/2.0 200 OK\r\nCSeq: 2 SUBSCRIBEANDMORETHAN15\r\n\r\n", 0, 1},  // over-long
      {"SIP/2.0 200 OK\r\nCSeq: 12345678901234567 NOTIFY\r\n\r\n", 0, 1},  // not a number
      {"SIP/2.0 200 OK\r\nCSeq: 2\r\n\r\n", 0, 1},                         // no method
      {"SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n", 0, 0},                      // no CSeq
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mText);
    std::string text = c.mText;
    SipTraceInfo info;
    memset(&info, 0, sizeof(info));
    info.mEncMsg = &text[0];
    info.mEncMsgLen = static_cast<uint32_t>(text.size());
    info.mIsSend = uTrue;
    const size_t traces = gTraces.size();
    const size_t unusual = mUnusual.size();
    sipSubsHandleTrc(mStack->entity(), dlg, info, reinterpret_cast<void *>(multi), 0);
    ASSERT_EQ(gTraces.size(), traces + (c.mTo != 0 ? 1 : 0));
    if (c.mTo != 0) {
      EXPECT_EQ(gTraces.back().mSubsId, c.mTo);
      EXPECT_EQ(gTraces.back().mUserPtr, reinterpret_cast<void *>(0x77));
    }
    EXPECT_EQ(mUnusual.size(), unusual + c.mUnusual);
  }
  // "CSeq:" only within the given length; a first reception is not traced here.
  std::string cut = "SIP/2.0 200 OK\r\nCSeq: 7 NOTIFY\r\n\r\n";
  SipTraceInfo info;
  memset(&info, 0, sizeof(info));
  info.mEncMsg = &cut[0];
  info.mEncMsgLen = 18;
  info.mIsRetrans = uTrue;
  const size_t traces = gTraces.size();
  sipSubsHandleTrc(mStack->entity(), dlg, info, reinterpret_cast<void *>(multi), 0);
  info.mEncMsgLen = static_cast<uint32_t>(cut.size());
  info.mIsRetrans = uFalse;
  sipSubsHandleTrc(mStack->entity(), dlg, info, reinterpret_cast<void *>(multi), 0);
  EXPECT_EQ(gTraces.size(), traces);
}

// The notifier's own NOTIFYs in a dialog holding three subscriptions: each one's send is traced
// to its subscription, its 200 reaches it, and nothing is logged as a failed look-up, whichever
// member sends, in which state, and when another member's NOTIFY went in between.
TEST_F(SipSubsFlowTest, NotifiesOfEachMemberOfAMultiSubscriptionDialogAreTracedToIt) {
  SipSubsCtx *first = nullptr;
  const SipDlgId dlg = subscribed("notifies", &first);
  ASSERT_NE(first, nullptr);
  const std::string tag = localTag(dlg);
  SipSubsCtx *members[3] = {first, nullptr, nullptr};
  const char *ids[] = {"n1", "n2"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(push(subscribe(2 + i, std::string("reg;id=") + ids[i], tag, "notifies")), sipRtn_OK);
    ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), ids[i], &members[i + 1]), uTrue);
    ASSERT_EQ(acceptSubs(dlg, members[i + 1]->subsId), sipRtn_OK);
  }
  const SipMultiSubsId multi = usageOf(dlg);
  ASSERT_EQ(sipSubsIdInst(multi), SIP_SUBS_MULTI_INST_ID);
  for (SipSubsCtx *m : members) m->userPtr = 0x100 + m->subsId % 0x100;
  struct Step {
    const char *mName;
    int mMember;
    SipSubsStateVal mState;
    SipSubsEventRsnVal mRsn;
  } steps[] = {
      {"the first member, active", 0, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown},
      {"the last member, active", 2, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown},
      {"the middle member, pending", 1, sipSubsStateVal_Pending, sipSubsEventRsnVal_Unknown},
      {"the first again, after the others", 0, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown},
      {"the middle member, terminated", 1, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout},
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(st.mName);
    SipSubsCtx *m = members[st.mMember];
    const SipSubsId id = m->subsId;
    SipMsgId msg = 0;
    ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &msg), sipRtn_OK);
    ASSERT_EQ(sipSubsAddSubsStateHdr(id, msg, st.mState, st.mRsn, 0), sipRtn_OK);
    const size_t traces = gTraces.size();
    const size_t unusual = mUnusual.size();
    const size_t from = mStack->mRelayed.size();
    const size_t evts = sipsubstest::gAppEvts.size();
    qtest::LogCapture cap;
    const SipRtn sent = sipSubsNotify(id, msg);
    const size_t sentTraces = gTraces.size();
    const size_t sentUnusual = mUnusual.size();
    SipRtn answered = sipRtn_InternalErr;
    if (mStack->mRelayed.size() == from + 1)
      answered = push(farResponse(mStack->mRelayed.back().mText, 200, kAliceTag));
    const std::string logged = cap.text();
    ASSERT_EQ(sent, sipRtn_OK);
    ASSERT_EQ(answered, sipRtn_OK);
    ASSERT_EQ(sentTraces, traces + 1);
    EXPECT_TRUE(gTraces[traces].mIsSend);
    EXPECT_EQ(gTraces[traces].mSubsId, id);
    EXPECT_EQ(gTraces[traces].mUserPtr, reinterpret_cast<void *>(m->userPtr));
    EXPECT_EQ(sentUnusual, unusual);
    ASSERT_GT(sipsubstest::gAppEvts.size(), evts);
    EXPECT_EQ(sipsubstest::gAppEvts[evts].mSubsId, id);
    EXPECT_EQ(sipsubstest::gAppEvts[evts].mEvt.evtId, sipSubsEvtId_NotifyAccepted);
    EXPECT_EQ(logged.find("FAIL sipSubsFindCtx"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("NOT FOUND any subscription"), std::string::npos) << logged;
  }
  // A NOTIFY that cannot be sent (its dialog gone under it) leaves the number of the last one
  // sent, which its answers and copies still match.
  SipSubsCtx *m = members[2];
  const uint32_t last = m->cseq;
  ASSERT_NE(last, 0u);
  SipMsgId msg = 0;
  ASSERT_EQ(sipSubsMakeReq(m->subsId, sipMethod_NOTIFY, &msg), sipRtn_OK);
  ASSERT_EQ(sipSubsAddSubsStateHdr(m->subsId, msg, sipSubsStateVal_Active,
                                   sipSubsEventRsnVal_Unknown, 0),
            sipRtn_OK);
  SipCSeqValue cs;
  memset(&cs, 0, sizeof(cs));
  ASSERT_EQ(sipMsgGetValue(msg, sipMsgPDU_CSeq, &cs, sizeof(cs), 0), sipRtn_OK);
  const SipDlgId kept = m->dlgId;
  m->dlgId = kept ^ 0x5a5a;
  EXPECT_EQ(sipSubsNotify(m->subsId, msg), sipRtn_TransportFail);
  m->dlgId = kept;
  EXPECT_EQ(m->cseq, last);
  SipSubsCtx *found = nullptr;
  EXPECT_EQ(sipSubsFindCtx(multi, sipMethod_NOTIFY, last, &found), uTrue);
  EXPECT_EQ(found, m);
  // The number of the one that did not go names no member.
  EXPECT_EQ(sipSubsFindCtx(multi, sipMethod_NOTIFY, cs.mCount, &found), uFalse);
}

// Two NOTIFYs of one subscription outstanding at once (a second state change before the first
// one's answer): the first one's answer, or its time-out, reaches the subscription that sent it
// wherever it comes, in a dialog holding one subscription or several.
TEST_F(SipSubsFlowTest, AnEarlierNotifysAnswerReachesItsSubscriptionAfterALaterNotify) {
  struct Case {
    const char *mName;
    bool mMulti;
    int mStatus;  // the far end's answer to the first NOTIFY; 0: its transaction timed out
    SipSubsEvtId mEvt;  // what the subscription reports of an answer
  } cases[] = {
      {"one subscription, 200 to the first", false, 200, sipSubsEvtId_NotifyAccepted},
      {"several, 200 to the first", true, 200, sipSubsEvtId_NotifyAccepted},
      {"one subscription, 481 to the first", false, 481, sipSubsEvtId_NotifyRejected},
      {"several, 481 to the first", true, 481, sipSubsEvtId_NotifyRejected},
      {"one subscription, the first timed out", false, 0, sipSubsEvtId_Unknown},
      {"several, the first timed out", true, 0, sipSubsEvtId_Unknown},
  };
  int n = 0;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.mName);
    const std::string callId = "two-notifies-" + std::to_string(++n);
    SipSubsCtx *m = nullptr;
    const SipDlgId dlg = subscribed(callId, &m);
    ASSERT_NE(m, nullptr);
    if (cs.mMulti) {
      ASSERT_EQ(push(subscribe(2, "reg;id=w", localTag(dlg), callId)), sipRtn_OK);
      ASSERT_EQ(sipSubsIdInst(usageOf(dlg)), SIP_SUBS_MULTI_INST_ID);
      ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "w", &m), uTrue);
      ASSERT_EQ(acceptSubs(dlg, m->subsId), sipRtn_OK);
    }
    const SipSubsId id = m->subsId;
    std::string sent[2];
    for (std::string &text : sent) {
      SipMsgId msg = 0;
      ASSERT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &msg), sipRtn_OK);
      ASSERT_EQ(sipSubsAddSubsStateHdr(id, msg, sipSubsStateVal_Active,
                                       sipSubsEventRsnVal_Unknown, 0),
                sipRtn_OK);
      const size_t from = mStack->mRelayed.size();
      ASSERT_EQ(sipSubsNotify(id, msg), sipRtn_OK);
      ASSERT_EQ(mStack->mRelayed.size(), from + 1);
      text = mStack->mRelayed.back().mText;
    }
    const uint32_t firstCSeq = m->cseq - 1;
    ASSERT_NE(sent[0].find("CSeq: " + std::to_string(firstCSeq) + " NOTIFY"), std::string::npos)
        << sent[0];
    const size_t evts = sipsubstest::gAppEvts.size();
    std::string logged;
    {
      qtest::LogCapture cap;
      if (cs.mStatus != 0) {
        push(farResponse(sent[0], cs.mStatus, kAliceTag));
      } else {
        sipSubsHandleTrsEvt(mStack->entity(), dlg,
                            {sipTrsEventTimeOut, sipMethod_NOTIFY, firstCSeq},
                            reinterpret_cast<void *>(usageOf(dlg)));
      }
      logged = cap.text();
    }
    if (cs.mStatus != 0) {
      EXPECT_GT(sipsubstest::gAppEvts.size(), evts);
      if (sipsubstest::gAppEvts.size() > evts) {
        EXPECT_EQ(sipsubstest::gAppEvts[evts].mSubsId, id);
        EXPECT_EQ(sipsubstest::gAppEvts[evts].mEvt.evtId, cs.mEvt);
      }
    } else {
      EXPECT_NE(logged.find("BEGIN - sipEvt_TrsTimeOut event"), std::string::npos);
    }
    EXPECT_EQ(logged.find("FAIL sipSubsFindCtx"), std::string::npos);
  }
}

// A NOTIFY sent while its dialog held one subscription, still unanswered when a second
// subscription joins the dialog and the first sends another: its answer, or its time-out,
// reaches the first subscription as the answer of any earlier NOTIFY does, whether it was the
// last the first sent before the join or an earlier one.
TEST_F(SipSubsFlowTest, ANotifySentBeforeTheDialogHeldSeveralReachesItsSubscription) {
  struct Case {
    const char *mName;
    int mStatus;  // the far end's answer to the first NOTIFY; 0: its transaction timed out
    SipSubsEvtId mEvt;
    int mBefore;  // the NOTIFYs sent before the join, all unanswered; the first is answered
  } cases[] = {
      {"200 to the only one", 200, sipSubsEvtId_NotifyAccepted, 1},
      {"481 to the only one", 481, sipSubsEvtId_NotifyRejected, 1},
      {"the only one timed out", 0, sipSubsEvtId_Unknown, 1},
      {"200 to the earlier of two", 200, sipSubsEvtId_NotifyAccepted, 2},
      {"481 to the earlier of two", 481, sipSubsEvtId_NotifyRejected, 2},
      {"the earlier of two timed out", 0, sipSubsEvtId_Unknown, 2},
  };
  int n = 0;
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.mName);
    const std::string callId = "joined-" + std::to_string(++n);
    SipSubsCtx *first = nullptr;
    const SipDlgId dlg = subscribed(callId, &first);
    ASSERT_NE(first, nullptr);
    const SipSubsId id = first->subsId;
    auto notify = [&]() {
      SipMsgId msg = 0;
      EXPECT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &msg), sipRtn_OK);
      EXPECT_EQ(sipSubsAddSubsStateHdr(id, msg, sipSubsStateVal_Active,
                                       sipSubsEventRsnVal_Unknown, 0),
                sipRtn_OK);
      const size_t from = mStack->mRelayed.size();
      EXPECT_EQ(sipSubsNotify(id, msg), sipRtn_OK);
      return mStack->mRelayed.size() == from + 1 ? mStack->mRelayed.back().mText : std::string();
    };
    const std::string before = notify();
    ASSERT_FALSE(before.empty());
    SipSubsCtx *c = nullptr;
    ASSERT_EQ(sipSubsFindCtx(id, &c), uTrue);
    const uint32_t firstCSeq = c->cseq;
    for (int i = 1; i < cs.mBefore; ++i) ASSERT_FALSE(notify().empty());
    ASSERT_EQ(push(subscribe(2, "reg;id=j", localTag(dlg), callId)), sipRtn_OK);
    ASSERT_EQ(sipSubsIdInst(usageOf(dlg)), SIP_SUBS_MULTI_INST_ID);
    SipSubsCtx *joined = nullptr;
    ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "j", &joined), uTrue);
    const SipSubsId joinedId = joined->subsId;
    ASSERT_EQ(acceptSubs(dlg, joinedId), sipRtn_OK);
    ASSERT_FALSE(notify().empty());  // the first's later one, sent in a dialog of two
    const size_t evts = sipsubstest::gAppEvts.size();
    std::string logged;
    {
      qtest::LogCapture cap;
      if (cs.mStatus != 0) {
        push(farResponse(before, cs.mStatus, kAliceTag));
      } else {
        sipSubsHandleTrsEvt(mStack->entity(), dlg,
                            {sipTrsEventTimeOut, sipMethod_NOTIFY, firstCSeq},
                            reinterpret_cast<void *>(usageOf(dlg)));
      }
      logged = cap.text();
    }
    if (cs.mStatus != 0) {
      EXPECT_GT(sipsubstest::gAppEvts.size(), evts);
      if (sipsubstest::gAppEvts.size() > evts) {
        EXPECT_EQ(sipsubstest::gAppEvts[evts].mSubsId, id);
        EXPECT_EQ(sipsubstest::gAppEvts[evts].mEvt.evtId, cs.mEvt);
      }
    } else {
      EXPECT_NE(logged.find("BEGIN - sipEvt_TrsTimeOut event"), std::string::npos);
    }
    EXPECT_EQ(logged.find("NOT FOUND any subscription"), std::string::npos);
    // The table's slots back for the next case.
    for (SipSubsId s : {id, joinedId}) {
      SipSubsCtx *left = nullptr;
      if (sipSubsFindCtx(s, &left) == uTrue) sipSubsTerm(s);
    }
  }
}

// A NOTIFY's number names the member that sent it and no other: its retransmitted copy is
// traced to it after later NOTIFYs of its own and of another member went, and its answer once
// that member has left reaches nobody, not the member that took its place in the dialog.
TEST_F(SipSubsFlowTest, ANotifysNumberNamesOnlyTheMemberThatSentIt) {
  SipSubsCtx *first = nullptr;
  const SipDlgId dlg = subscribed("names", &first);
  ASSERT_NE(first, nullptr);
  const std::string tag = localTag(dlg);
  SipSubsCtx *x = nullptr;
  SipSubsCtx *y = nullptr;
  ASSERT_EQ(push(subscribe(2, "reg;id=x", tag, "names")), sipRtn_OK);
  ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "x", &x), uTrue);
  ASSERT_EQ(acceptSubs(dlg, x->subsId), sipRtn_OK);
  ASSERT_EQ(push(subscribe(3, "reg;id=y", tag, "names")), sipRtn_OK);
  ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "y", &y), uTrue);
  ASSERT_EQ(acceptSubs(dlg, y->subsId), sipRtn_OK);
  const SipMultiSubsId multi = usageOf(dlg);
  const SipSubsId xId = x->subsId;
  const SipSubsId yId = y->subsId;
  auto notify = [&](SipSubsId id) {
    SipMsgId msg = 0;
    EXPECT_EQ(sipSubsMakeReq(id, sipMethod_NOTIFY, &msg), sipRtn_OK);
    EXPECT_EQ(sipSubsAddSubsStateHdr(id, msg, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown,
                                     0),
              sipRtn_OK);
    const size_t from = mStack->mRelayed.size();
    EXPECT_EQ(sipSubsNotify(id, msg), sipRtn_OK);
    return mStack->mRelayed.size() == from + 1 ? mStack->mRelayed.back().mText : std::string();
  };
  const std::string ofX = notify(xId);
  ASSERT_FALSE(notify(xId).empty());  // x's later one
  const std::string ofY = notify(yId);
  ASSERT_FALSE(ofX.empty());
  ASSERT_FALSE(ofY.empty());

  std::string copy = ofX;
  SipTraceInfo info;
  memset(&info, 0, sizeof(info));
  info.mEncMsg = &copy[0];
  info.mEncMsgLen = static_cast<uint32_t>(copy.size());
  info.mIsSend = uTrue;
  info.mIsRetrans = uTrue;
  const size_t traces = gTraces.size();
  sipSubsHandleTrc(mStack->entity(), dlg, info, reinterpret_cast<void *>(multi), 0);
  ASSERT_EQ(gTraces.size(), traces + 1);
  EXPECT_EQ(gTraces.back().mSubsId, xId);

  // x leaves; z comes into the dialog in its place.
  ASSERT_EQ(sipSubsTerm(xId), sipRtn_OK);
  SipSubsCtx *z = nullptr;
  ASSERT_EQ(push(subscribe(4, "reg;id=z", tag, "names")), sipRtn_OK);
  ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "z", &z), uTrue);
  ASSERT_EQ(acceptSubs(dlg, z->subsId), sipRtn_OK);
  const size_t evts = sipsubstest::gAppEvts.size();
  push(farResponse(ofX, 200, kAliceTag));
  for (size_t i = evts; i < sipsubstest::gAppEvts.size(); ++i)
    EXPECT_NE(sipsubstest::gAppEvts[i].mSubsId, z->subsId) << "x's answer reached z";
  push(farResponse(ofY, 481, kAliceTag));
  ASSERT_GT(sipsubstest::gAppEvts.size(), evts);
  EXPECT_EQ(sipsubstest::gAppEvts.back().mSubsId, yId);
}

// A member that left is named by none of its NOTIFYs' numbers even when the member that joins
// after it takes its very slot in the same second (the table full but for that slot): x's
// answer reaches nobody, not z.
TEST_F(SipSubsFlowTest, ANotifysNumberNamesNotTheMemberInTheSlotOfTheOneThatLeft) {
  SipSubsCtx *first = nullptr;
  const SipDlgId dlg = subscribed("slot", &first);
  ASSERT_NE(first, nullptr);
  const std::string tag = localTag(dlg);
  SipSubsCtx *x = nullptr;
  ASSERT_EQ(push(subscribe(2, "reg;id=x", tag, "slot")), sipRtn_OK);
  ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "x", &x), uTrue);
  ASSERT_EQ(acceptSubs(dlg, x->subsId), sipRtn_OK);
  const SipSubsId xId = x->subsId;
  // The other slots taken by subscriptions of other dialogs.
  for (int i = 0; i < 8 && !sipSubsTableFull(sipSubsIdClust(xId)); i++) {
    SipSubsCtx *o = nullptr;
    subscribed("slot-fill-" + std::to_string(i), &o);
  }
  ASSERT_EQ(sipSubsTableFull(sipSubsIdClust(xId)), uTrue);
  SipMsgId msg = 0;
  ASSERT_EQ(sipSubsMakeReq(xId, sipMethod_NOTIFY, &msg), sipRtn_OK);
  ASSERT_EQ(sipSubsAddSubsStateHdr(xId, msg, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown,
                                   0),
            sipRtn_OK);
  const size_t from = mStack->mRelayed.size();
  ASSERT_EQ(sipSubsNotify(xId, msg), sipRtn_OK);
  ASSERT_EQ(mStack->mRelayed.size(), from + 1);
  const std::string ofX = mStack->mRelayed.back().mText;
  ASSERT_EQ(sipSubsTerm(xId), sipRtn_OK);
  SipSubsCtx *z = nullptr;
  ASSERT_EQ(push(subscribe(3, "reg;id=z", tag, "slot")), sipRtn_OK);
  ASSERT_EQ(sipSubsFindCtx(usageOf(dlg), "z", &z), uTrue);
  ASSERT_EQ(acceptSubs(dlg, z->subsId), sipRtn_OK);
  const SipSubsId zId = z->subsId;
  EXPECT_EQ(sipSubsIdIdx(zId), sipSubsIdIdx(xId)) << "z did not take x's slot";
  const size_t evts = sipsubstest::gAppEvts.size();
  push(farResponse(ofX, 481, kAliceTag));
  for (size_t i = evts; i < sipsubstest::gAppEvts.size(); ++i)
    EXPECT_NE(sipsubstest::gAppEvts[i].mSubsId, zId) << "x's 481 reached z";
  SipSubsCtx *still = nullptr;
  EXPECT_EQ(sipSubsFindCtx(zId, &still), uTrue) << "z ended by x's 481";
  if (still != nullptr) {
    EXPECT_EQ(still->subsState, sipSubsState_Subscribed);
  }
}

TEST_F(SipSubsFlowTest, BadMessagesGivenToTheMatching) {
  SipSubsCtx *c = nullptr;
  const SipDlgId dlg = subscribed("bad", &c);
  ASSERT_NE(c, nullptr);
  const SipMsgId noCSeq = decodeText(subscribe(2, "reg", localTag(dlg), "bad"));
  ASSERT_EQ(sipMsgDelValue(noCSeq, sipMsgPDU_CSeq, 0), sipRtn_OK);
  SipSubsCtx *out = nullptr;
  qtest::LogCapture cap;
  EXPECT_EQ(sipSubsDetermineSubsCtx(c->subsId, dlg, noCSeq, sipMethod_SUBSCRIBE, 0,
                                    sipdlgtest::kClust, &out),
            uFalse);
  EXPECT_EQ(sipSubsDetermineSubsCtx(0, dlg, noCSeq, sipMethod_SUBSCRIBE, 0, 1, &out), uFalse);
  EXPECT_EQ(sipSubsDetermineSubsCtx(c->subsId, dlg, noCSeq, sipMethod_SUBSCRIBE, 0, 1, nullptr),
            uFalse);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(cap.has("FAIL sipMsgGetValue(msgId:0x"));
  EXPECT_TRUE(cap.has("SipSubsId is invalid"));
  EXPECT_TRUE(cap.has("ppSubsCtx is NULL"));
}

TEST(SipSubsMgrInitTest, RefusalsAndTheEndOfTheManager) {
  SipSubsParm parm;
  sipSubsGetDefaultParm(&parm);
  SipEntity *fake = reinterpret_cast<SipEntity *>(0x10);
  EXPECT_EQ(sipSubsMgrInit(fake, sipsubstest::recordAppEvt, "", parm), sipRtn_BadArg);
  EXPECT_EQ(sipSubsMgrInit(fake, sipsubstest::recordAppEvt, nullptr, parm), sipRtn_BadArg);
  EXPECT_EQ(sipSubsMgrInit(fake, nullptr, "reg", parm), sipRtn_BadArg);
  EXPECT_EQ(sipSubsMgrInit(nullptr, sipsubstest::recordAppEvt, "reg", parm), sipRtn_BadArg);
  EXPECT_EQ(SipSubsEntity::sInstance, nullptr);
  EXPECT_EQ(sipSubsMgrTerm(), sipRtn_NotExist);
  EXPECT_EQ(sipSubsSetTraceFn(nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipSubsSetTraceFn(traceFn), sipRtn_NotInit);
}

TEST_F(SipSubsFlowTest, StartUpTakesTheCapacitiesAndCutsTheList) {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->mIsValid, uTrue);
  EXPECT_STREQ(e->mEvtPkgList, "reg");
  EXPECT_EQ(e->mInstId, mStack->entity()->mCapaInfo.mInstID);
  EXPECT_EQ(e->mClustCnt, 1);
  EXPECT_EQ(e->mClustInfo[0].mId, sipdlgtest::kClust);
  EXPECT_EQ(e->mSubsTrcHandler, traceFn);
  EXPECT_EQ(sipSubsSetTraceFn(nullptr), sipRtn_BadArg);
  EXPECT_EQ(e->mSubsTrcHandler, traceFn);

  // A second start replaces the manager; the old store is handed over to be ended here.
  SipSubsDataMgr *old = e->mSubsDataMgr;
  e->mSubsDataMgr = nullptr;
  old->mTerminate();
  delete old;
  ASSERT_EQ(sipDlgMgrTerm(sipDlgUsage_Subscription), sipRtn_OK);
  SipSubsParm parm;
  sipSubsGetDefaultParm(&parm);
  const std::string list(600, 'r');
  mStack->entity()->mCapaInfo.mClustNum = 5;  // more than the manager's two entries
  mStack->entity()->mCapaInfo.mClustIDs[1] = 2;
  EXPECT_EQ(sipSubsMgrInit(mStack->entity(), sipsubstest::recordAppEvt, list.c_str(), parm),
            sipRtn_OK);
  e = SipSubsEntity::sInstance;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(strlen(e->mEvtPkgList), 511u);
  EXPECT_EQ(e->mClustCnt, 2);
  EXPECT_EQ(e->mSubsTrcHandler, nullptr);
}

}  // namespace
