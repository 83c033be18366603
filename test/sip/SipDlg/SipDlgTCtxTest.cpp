// Transaction contexts and records: finding a dialog's transactions, sharing the first one
// with fork copies (at most five sharers), letting go of records and ending a context with a
// reliable 1xx pending. Records stand on stack transactions of the relay-mode test stack.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipDlgTestEnv.h"
#include "base/Bk/BkTTm.h"
#include "support/LogCapture.h"

namespace {

using sipdlgtest::DlgEnv;

// Tests the sharer list alone first, then contexts on the DlgEnv stack, where each step is checked
// from three sides: the links between context and record, the hold counts of the manager's tables,
// and whether the stack still has the transaction. Since clientTrs and serverTrs put records on
// real transactions, stackHas can tell a record let go from a transaction ended. Tests move time
// with advanceMs, and those reading g_fired zero it before they arm a timer.
int g_fired = 0;
// Callback of the 1xx timers the tests arm: a timer left running shows as a nonzero g_fired once
// time has moved on.
Boolean countFire(BkTTm *) {
  ++g_fired;
  return uTrue;
}

TEST(SipDlgTCtxListTest, SharersKeepTheirOrderAndStopAtFive) {
  SipDlgTCtx c[6];
  SipDlgTCtxList l;
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(l.mInsert(&c[i]), i + 1);
  EXPECT_EQ(l.mInsert(&c[5]), 5u);  // full: unchanged
  EXPECT_EQ(l.mCount, 5u);
  // mInsert returns the count after the call, so the fifth insert and the refused sixth both give
  // 5. Only this failed delete shows that c[5] was never stored.
  EXPECT_EQ(l.mDelete(&c[5]), uFalse);
  EXPECT_EQ(l.mCount, 5u);
  // Deleting from the middle closes the gap: c[2] to c[4] move down to places 1 to 3, so the
  // places below mCount stay filled and in order.
  EXPECT_EQ(l.mDelete(&c[1]), uTrue);
  ASSERT_EQ(l.mCount, 4u);
  const SipDlgTCtx *want[] = {&c[0], &c[2], &c[3], &c[4]};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(l.mArray[i], want[i]) << i;
}

TEST(SipDlgTCtxListTest, InitWithoutTupleLeavesItZero) {
  SipDlgTCtx t;
  // Filled with nonzero bytes first, so that the compare below proves mInit clears the tuple when
  // it is given none.
  memset(&t.mTpInfo, 0x5a, sizeof(t.mTpInfo));
  t.mTpChgFlag = uTrue;
  t.mInit(4, 0x77, nullptr);
  SipTpInfo zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&t.mTpInfo, &zero, sizeof(zero)), 0);
  EXPECT_EQ(t.mID, 4u);
  EXPECT_EQ(t.mDlgId, 0x77u);
  EXPECT_EQ(t.mTpChgFlag, uFalse);
  EXPECT_EQ(t.mTrsList.mCount, 0u);
  EXPECT_STREQ(STR_SipDlgTCtx(nullptr, nullptr, 0), "invalid null SipDlgTCtx");
  EXPECT_STREQ(STR_SipDlgTrs(nullptr, nullptr, 0), "invalid null SipDlgTrs");
}

class SipDlgTCtxTest : public DlgEnv {};

TEST_F(SipDlgTCtxTest, FindTakesTheOldestOfAMethodAndSideOrTheCSeqAsked) {
  SipDlgCTX *d = orig();
  ASSERT_NE(d, nullptr);
  SipDlgTCtx *t = tctx(d);
  ASSERT_NE(t, nullptr);
  SipDlgTrs *inv1 = serverTrs(t, sipMethod_INVITE, 1);
  SipDlgTrs *inv2 = serverTrs(t, sipMethod_INVITE, 2);
  SipDlgTrs *cli = clientTrs(t, sipMethod_INVITE, 3);
  SipDlgTrs *bye = clientTrs(t, sipMethod_BYE, 4);
  ASSERT_TRUE(inv1 && inv2 && cli && bye);
  EXPECT_EQ(t->mTrsList.mCount, 4u);
  // A CSeq of 0 asks for any number, so the first match in the order of saving is returned: inv1,
  // not inv2.
  EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 0, uFalse), inv1);
  EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 2, uFalse), inv2);
  EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 0, uTrue), cli);
  // CSeq 3 is held, but by the client record; the side asked for must match as well as the number.
  EXPECT_EQ(t->mFindTrs(sipMethod_INVITE, 3, uFalse), nullptr);
  EXPECT_EQ(t->mFindTrs(sipMethod_BYE, 0, uFalse), nullptr);
  // The stack's user pointer leads to the record in one step.
  EXPECT_EQ(t->mFindTrs(inv2->mTrsId), inv2);
  EXPECT_EQ(t->mFindTrs(static_cast<SipTrsId>(999)), nullptr);
  EXPECT_EQ(inv1->mRspCls, sipRspCls_none);
  EXPECT_EQ(inv1->mIsClient, uFalse);
  // The record is the second one taken from a fresh manager, hence ID(2), and its own context is
  // the one sharer, hence dlgListNum(1).
  EXPECT_EQ(std::string(STR_SipDlgTrs(inv2, nullptr, 0)),
            "ID(2) trsID(" + std::to_string(inv2->mTrsId) +
                ") INVITE cseq(2) sipDlgUsage_Call dlgListNum(1) respCode(0:sipRspCls_none)");
}

TEST_F(SipDlgTCtxTest, ASaveOnATransactionTheStackDoesNotKnowGivesItsSlotBack) {
  SipDlgTCtx *t = tctx(orig());
  ASSERT_NE(t, nullptr);
  // The failure comes after a record slot is taken, so both the hold count and the context's list
  // have to be back at 0.
  EXPECT_EQ(t->mSaveTrs(4242, sipDlgUsage_Call, sipMethod_INVITE, 1), nullptr);
  EXPECT_EQ(mgr->mTrsUId->mGetHoldEntryNum(), 0u);
  EXPECT_EQ(t->mTrsList.mCount, 0u);
}

TEST_F(SipDlgTCtxTest, ACopySharesOnlyTheFirstRecordAndTheLastSharerEndsIt) {
  SipDlgCTX *src = orig();
  SipDlgTCtx *ts = tctx(src);
  SipDlgTrs *inv = clientTrs(ts, sipMethod_INVITE, 1);
  SipDlgTrs *prack = clientTrs(ts, sipMethod_PRACK, 2);
  ASSERT_TRUE(inv && prack);
  ASSERT_EQ(mStack->mRelayed.size(), 2u);
  EXPECT_EQ(mStack->mRelayed[0].mText.compare(0, 7, "INVITE "), 0);
  // The ids are kept apart from the records because a freed record's mTrsId reads 0, as checked
  // further down.
  const SipTrsId invId = inv->mTrsId, prackId = prack->mTrsId;
  char tag[] = "fork-b";
  SipDlgCTX *cp = nullptr;
  ASSERT_EQ(mgr->mCopyDlg(src, &cp, tag, uFalse), sipRtn_OK);
  SipDlgTCtx *tc = tctx(cp);
  ASSERT_NE(tc, nullptr);
  ASSERT_EQ(tc->mTrsList.mCount, 1u);
  // The copy's list leads to the very same record, not to a duplicate; that is why the record has
  // to count its sharers.
  EXPECT_EQ(tc->mTrsList.mHead->mTrs, inv);
  EXPECT_EQ(tc->mFindTrs(sipMethod_PRACK, 0, uTrue), nullptr);
  EXPECT_EQ(ts->mFindTrs(sipMethod_PRACK, 0, uTrue), prack);
  ASSERT_EQ(inv->mGetDlgNum(), 2u);
  EXPECT_EQ(inv->mGetDlgId(0), src->mDlgId);
  EXPECT_EQ(inv->mGetDlgId(1), cp->mDlgId);
  EXPECT_EQ(inv->mGetDlgId(2), 0u);

  // The source lets go first: the copy keeps the INVITE transaction running.
  const SipDlgId srcId = src->mDlgId;
  // Source and copy share the INVITE, but the PRACK has the source alone. Deleting the source
  // therefore ends the PRACK transaction and only takes one sharer off the INVITE, leaving one
  // record held.
  ASSERT_EQ(mgr->mDeleteDlg(srcId), sipRtn_OK);
  EXPECT_FALSE(stackHas(prackId));
  EXPECT_TRUE(stackHas(invId));
  EXPECT_EQ(inv->mGetDlgNum(), 1u);
  EXPECT_EQ(inv->mGetDlgId(0), cp->mDlgId);
  EXPECT_EQ(tc->mTrsList.mCount, 1u);
  EXPECT_EQ(mgr->mTrsUId->mGetHoldEntryNum(), 1u);

  // The last sharer gone, the INVITE still unanswered is the stack's, to ACK its final answer;
  // it goes at the end of its own timer.
  ASSERT_EQ(mgr->mDeleteDlg(cp), sipRtn_OK);
  EXPECT_TRUE(stackHas(invId));
  EXPECT_EQ(mgr->mTrsUId->mGetHoldEntryNum(), 0u);
  EXPECT_EQ(inv->mTrsId, 0u);
  EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);
  // By default RFC 3261 gives an unanswered client INVITE 64 times 500 ms, which is 32 s; 33 s is
  // just past it.
  mStack->advanceMs(33000);
  EXPECT_FALSE(stackHas(invId));
}

TEST_F(SipDlgTCtxTest, ACopyOfAContextWithoutRecordsStartsEmpty) {
  SipDlgCTX *src = orig();
  char tag[] = "fork-b";
  SipDlgCTX *cp = nullptr;
  ASSERT_EQ(mgr->mCopyDlg(src, &cp, tag, uTrue), sipRtn_OK);
  // With no first record to share, the copy still succeeds and gets a context of its own.
  EXPECT_EQ(tctx(cp)->mTrsList.mCount, 0u);
}

TEST_F(SipDlgTCtxTest, ASixthForkStaysOutOfTheSharersAndNeverEndsTheTransaction) {
  SipDlgCTX *src = orig();
  SipDlgTrs *inv = clientTrs(tctx(src), sipMethod_INVITE, 1);
  ASSERT_NE(inv, nullptr);
  const SipTrsId invId = inv->mTrsId;
  SipDlgCTX *forks[5] = {};
  // The source is a sharer itself, so it and forks 0 to 3 make up the five. The copy for forks[4]
  // still returns OK, only without the record.
  for (int i = 0; i < 5; ++i) {
    std::string tag = "fork-" + std::to_string(i);
    ASSERT_EQ(mgr->mCopyDlg(src, &forks[i], &tag[0], uFalse), sipRtn_OK) << i;
  }
  EXPECT_EQ(inv->mGetDlgNum(), 5u);
  EXPECT_EQ(inv->mGetDlgId(5), 0u);
  SipDlgTCtx *late = tctx(forks[4]);
  EXPECT_EQ(late->mTrsList.mCount, 0u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_NE(inv->mGetDlgId(i), forks[4]->mDlgId) << i;

  // The late copy letting go of the record changes nothing.
  late->mTermTrs(inv, uTrue);
  EXPECT_EQ(inv->mGetDlgNum(), 5u);
  EXPECT_TRUE(stackHas(invId));
  ASSERT_EQ(mgr->mDeleteDlg(forks[4]), sipRtn_OK);
  EXPECT_TRUE(stackHas(invId));
  // From here the sharers go down from 5: the source leaves 4, forks 0 to 2 leave 1, and forks[3]
  // is the last.
  ASSERT_EQ(mgr->mDeleteDlg(src), sipRtn_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(mgr->mDeleteDlg(forks[i]), sipRtn_OK);
  EXPECT_TRUE(stackHas(invId));
  ASSERT_EQ(mgr->mDeleteDlg(forks[3]), sipRtn_OK);
  EXPECT_TRUE(stackHas(invId)) << "the stack's until its final answer or its timer";
  mStack->advanceMs(33000);
  EXPECT_FALSE(stackHas(invId));
}

TEST_F(SipDlgTCtxTest, EndingAContextDropsItsReliable1xxBeforeItsRecords) {
  SipDlgCTX *d = orig();
  SipDlgTCtx *t = tctx(d);
  SipDlgTrs *inv = serverTrs(t, sipMethod_INVITE, 1);
  ASSERT_NE(inv, nullptr);
  const SipTrsId invId = inv->mTrsId;
  // Counted before the 1xx is decoded, so coming back to this number shows that mTermAll released
  // the message.
  const unsigned before = siptest::SipTestStack::heldMsgs();
  SipMsgId copy = 0;
  std::string text = qtest::readTestData("sip/flows/13-rfc3262-180-reliable.sip");
  ASSERT_EQ(sipMsgDecode(&copy, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  // The context owns the message from here on; the test does not delete it.
  t->m1xxMsg = copy;
  t->m1xxTrs = inv;
  g_fired = 0;
  // Both timers are handed the context and keep their ids in it, so one that outlived mTermAll
  // would fire on a context already reset.
  ASSERT_EQ(bkTTmSet(500, 1, countFire, t, &t->mProvRetransTmrId, nullptr, 0, TTM_100Msec, 0),
            bkRtn_SUCCESS);
  ASSERT_EQ(
      bkTTmSet(32000, 1, countFire, t, &t->mProvRetransTmOutTmrId, nullptr, 0, TTM_100Msec, 0),
      bkRtn_SUCCESS);
  // Saved now because mTermAll sets mID to 0, and the table is asked about this slot afterwards.
  const uint32_t tctxId = t->mID;
  {
    qtest::LogCapture cap;
    t->mTermAll();
    const std::string &log = cap.text();
    // The end state cannot show the order of the steps, so it is read from the log. The 1xx has to
    // go first because m1xxTrs points at a record that the next step frees.
    size_t clear = log.find("clear100rel() OK");
    size_t term = log.find("term trs(");
    ASSERT_NE(clear, std::string::npos);
    ASSERT_NE(term, std::string::npos);
    EXPECT_LT(clear, term);
  }
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), before);
  EXPECT_EQ(t->m1xxMsg, 0u);
  EXPECT_EQ(t->m1xxTrs, nullptr);
  EXPECT_EQ(t->mProvRetransTmrId, 0u);
  EXPECT_EQ(t->mProvRetransTmOutTmrId, 0u);
  EXPECT_EQ(t->mID, 0u);
  EXPECT_EQ(t->mDlgId, 0u);
  EXPECT_FALSE(stackHas(invId));
  EXPECT_EQ(mgr->mTCtxUId->mIsUsed(static_cast<int32_t>(tctxId)), uFalse);
  // 33 s is beyond both the 500 ms and the 32 s timer, so a count of 0 means that both were
  // stopped.
  mStack->advanceMs(33000);
  EXPECT_EQ(g_fired, 0);
}

TEST_F(SipDlgTCtxTest, LettingGoOfTheReliable1xxRecordStopsItsRetransmission) {
  SipDlgTCtx *t = tctx(orig());
  SipDlgTrs *inv = serverTrs(t, sipMethod_INVITE, 1);
  SipDlgTrs *upd = serverTrs(t, sipMethod_UPDATE, 2);
  ASSERT_TRUE(inv && upd);
  g_fired = 0;
  ASSERT_EQ(bkTTmSet(500, 1, countFire, t, &t->mProvRetransTmrId, nullptr, 0, TTM_100Msec, 0),
            bkRtn_SUCCESS);
  t->m1xxTrs = inv;
  t->mTermTrs(upd, uTrue);  // another record: the 1xx goes on
  EXPECT_EQ(t->m1xxTrs, inv);
  EXPECT_NE(t->mProvRetransTmrId, 0u);
  // This record is the one m1xxTrs names, so letting go of it must clear the pointer and stop the
  // timer; the 1000 ms below would be time enough for the 500 ms timer to fire.
  t->mTermTrs(inv, uTrue);
  EXPECT_EQ(t->m1xxTrs, nullptr);
  EXPECT_EQ(t->mProvRetransTmrId, 0u);
  mStack->advanceMs(1000);
  EXPECT_EQ(g_fired, 0);
}

}  // namespace
