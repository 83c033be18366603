// The transaction entity: table sizes, finding and deleting transactions, deleting a
// cluster's transactions, the timer values and switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;

// A transaction put straight into the table, as the transaction layer's creation will.
SipTrs *newTrs(SipTrsEntity *te, bool client, SipTrsState state, SipMethod method,
               uint8_t cluster = 1, SipTpId tpId = 0, SipProtocol proto = sipProtocol_udp) {
  // Slot ids are handed out from 1, so the first transaction of a fresh stack gets id 1. Any
  // failure here gives back null, which the callers check with ASSERT_NE or ASSERT_TRUE where they
  // go on to use the pointer.
  int32_t id = 0;
  SipTrs *trs = nullptr;
  if (!te->mTrsUID->mPreSet(&id, &trs, nullptr, nullptr)) return nullptr;
  SipTpInfo t = siptest::tuple(proto, "10.0.0.1", 5060, "198.51.100.1", 5060, cluster);
  // mInit stores tpId but puts the transaction in no transport chain. A test that needs the chain
  // calls mLinkInTp itself.
  if (trs->mInit(static_cast<uint32_t>(id), te, tpId, client ? uTrue : uFalse, &t, nullptr) !=
      sipRtn_OK)
    return nullptr;
  // State and method are written after mInit, because mInit resets the state to Idle and empties
  // the message summary. Writing the fields directly starts no timer, so a test that needs a
  // running timer has to set one.
  trs->mTrsState = state;
  trs->mMsgInfo.mMethod = method;
  return trs;
}

// Number of occupied slots in the transaction table. Tests compare it with 0, or with an earlier
// count, to show that deletion really gave the slots back. A transaction merely marked for
// deletion still counts.
unsigned sipTrsEntityTestHeld(SipTrsEntity *te) { return te->mTrsUID->mHoldBucket; }

// Buckets are the capacity divided by the entries per bucket, and the growth is a fifth of the
// buckets: 1000 / 15 = 66, and 66 / 5 = 13. In the rows from 6000 on the bucket count stays at 333
// and the entries rise instead, 10000 / 333 = 30. A capacity of 0 gives no buckets but still a
// growth of 2.
TEST(SipTrsEntityTest, KeyIndexSizesAsWorkedOut) {
  const struct {
    uint32_t mN, mPerBucket, mBuckets;
    int32_t mGrowB;
  } cases[] = {
      {0, 15, 0, 2},       {1000, 15, 66, 13},   {5999, 15, 399, 79},
      {6000, 18, 333, 66}, {10000, 30, 333, 66}, {20000, 60, 333, 66},
  };
  for (const auto &c : cases) {
    uint32_t e = 0, b = 0;
    int32_t g = 0;
    sipTrsPIDSize(c.mN, &e, &b, &g);
    EXPECT_EQ(e, c.mPerBucket) << c.mN;
    EXPECT_EQ(b, c.mBuckets) << c.mN;
    EXPECT_EQ(g, c.mGrowB) << c.mN;
  }
  // The smallest prime not below the argument: 334, 335 and 336 all divide, so 333 gives 337. The
  // next test meets two of these as real bucket counts, 67 for a capacity of 1000 and 131 for the
  // small ones.
  EXPECT_EQ(genUtilGetPrimNum(333), 337u);
  EXPECT_EQ(genUtilGetPrimNum(66), 67u);
  EXPECT_EQ(genUtilGetPrimNum(128), 131u);
}

// The growth is a fifth of the configured number, and a result of 0 becomes 2: 1000 gives 200, 7
// gives 1, 4 gives 2. A configured 0 is replaced by 128 slots, yet its growth is 2 and not 25,
// because it is worked out from the 0.
TEST(SipTrsEntityTest, TablesSizeFromTheCapacity) {
  const struct {
    uint32_t mN, mSlots, mGrow, mBuckets, mPerBucket;
  } cases[] = {
      {4, 4, 2, 131, 15},
      {7, 7, 1, 131, 15},
      {0, 128, 2, 131, 15},
      {1000, 1000, 200, 67, 15},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mN);
    StackOptions o;
    o.mTrsNum = c.mN;
    o.mTpNum = 5;
    // The sizes are fixed when the stack is built, so each row needs a stack of its own, gone
    // again at the end of the round.
    SipTestStack s(o);
    ASSERT_TRUE(s.ok());
    SipTrsEntity *te = s.entity()->mTrsEntity;
    EXPECT_EQ(te->mTrsUID->mMaxBucketNum, c.mSlots);
    EXPECT_EQ(te->mTrsUID->mGrowNum, c.mGrow);
    EXPECT_EQ(te->mTrsPID->mMaxBucketNum, c.mBuckets);
    EXPECT_EQ(te->mTrsPID->mMaxBEntryNum, c.mPerBucket);
    EXPECT_EQ(te->mListInTpUID->mMaxBucketNum, 5u) << "the transport capacity";
    EXPECT_EQ(te->mListInTpUID->mGrowNum, 1u);
    // The two counters start at 9 so that the zeros checked below must have been written by the
    // call.
    unsigned maxNum = 0, hold = 9, holdP = 9;
    ASSERT_EQ(sipTrsGetTrsNum(s.entity(), &maxNum, &hold, &holdP), sipRtn_OK);
    EXPECT_EQ(maxNum, c.mSlots);
    EXPECT_EQ(hold, 0u);
    EXPECT_EQ(holdP, 0u);
  }
}

TEST(SipTrsEntityTest, TableGrowsWhenFullAndSaysSo) {
  StackOptions o;
  o.mTrsNum = 4;
  SipTestStack s(o);
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  // On the operator's level: a growth past the sized capacity allocates a fifth of it at once
  // (with the memory locked, every page is filled then), which holds the loop for a while.
  qtest::LogCapture log(ulog::MAJ | ulog::CRIT);
  // The first four fill the table. The fifth makes it grow by 2, since 4 / 5 is 0 and the smallest
  // growth is 2, which gives the 6 slots checked next.
  for (int i = 0; i < 5; i++)
    ASSERT_NE(newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS), nullptr);
  EXPECT_EQ(te->mTrsUID->mMaxBucketNum, 6u);
  // The text carries the old and the new size, so a change to the wording of the growth message
  // has to be made here too.
  EXPECT_NE(log.text().find("sipTrsUIDGrowNotiFn] 4 --> 6"), std::string::npos) << log.text();
}

TEST(SipTrsEntityTest, FindUsesTheLow32BitsOfAnId) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  SipTrs *t[5] = {};
  for (auto &p : t) ASSERT_NE(p = newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS), nullptr);
  EXPECT_EQ(t[0]->mTrsIdx, 1u);
  // Id 0 means no transaction. Links, message ids and timer ids use 0 in the same way, which is
  // why slots are numbered from 1.
  EXPECT_EQ(te->mFindTrs(0), nullptr);
  // The upper half of the 64-bit id is dropped: 2^32 + 5 becomes 5, the fifth transaction, t[4].
  // Id 6 below was never given out, so it finds nothing.
  EXPECT_EQ(te->mFindTrs((1ull << 32) + 5), t[4]);
  EXPECT_EQ(te->mFindTrs(6), nullptr);
  EXPECT_EQ(t[4]->mTrsState, sipTrsStateTrying);
  EXPECT_EQ(t[4]->mUserType, sipUserType_None);
  int u = 0;
  // The same cut applies to the public calls: 2^32 + 2 becomes 2, which is t[1].
  ASSERT_EQ(sipTrsSetTrUserPtr4Trace(s.entity(), (1ull << 32) + 2, &u), sipRtn_OK);
  EXPECT_EQ(t[1]->mUserPtr4Trace, &u);
}

// A slot given out again reads as a new transaction, whatever its last one left in it: no
// timers, key, chain or links, an empty summary (Vias and Routes included) and no kept text.
TEST(SipTrsEntityTest, AReusedSlotReadsAsNew) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  SipTrs *trs = newTrs(te, true, sipTrsStateTrying, sipMethod_INVITE);
  ASSERT_NE(trs, nullptr);
  // Fills the whole object with a non-zero pattern, so that a field mInit forgets shows up as a
  // stale value instead of passing by luck on memory that was zero already. A new member of SipTrs
  // therefore needs its reset in mInit and a check below.
  memset(static_cast<void *>(trs), 0xA5, sizeof(*trs));
  SipTpInfo t = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 5060, 1);
  // Id, transport and side differ from those newTrs used, so the checks see the values of this
  // call. The table still holds the slot under its first id.
  ASSERT_EQ(trs->mInit(7, te, 3, uFalse, &t, nullptr), sipRtn_OK);
  EXPECT_EQ(trs->mTrsIdx, 7u);
  EXPECT_EQ(trs->mTpId, 3u);
  EXPECT_EQ(trs->mTrsState, sipTrsStateIdle);
  EXPECT_EQ(trs->mTrsPIDEntry, nullptr);
  for (uint32_t id : trs->mTmrId) EXPECT_EQ(id, 0u);
  EXPECT_EQ(trs->mAckTmrId + trs->m2xxTmrId + trs->mNonAckTmrId + trs->mProvRetransTmrId +
                trs->mProvRetransTmOutTmrId,
            0u);
  EXPECT_EQ(trs->mPreTrsId + trs->mNextTrsId + trs->mOrigReq + trs->mMadeRsp, 0u);
  EXPECT_EQ(trs->mChainTpId, 0u);
  EXPECT_EQ(trs->mEncMsgLen, 0u);
  EXPECT_STREQ(trs->mEncBuffer, "");
  const SipTrsMsgInfo &mi = trs->mMsgInfo;
  EXPECT_EQ(mi.mViaCnt + mi.mRouteCnt, 0u);
  EXPECT_STREQ(mi.mVias, "");
  // The texts are checked besides the count, since a route left behind a count of 0 would come
  // back as soon as the count rises.
  for (const char *route : mi.mRoute) EXPECT_STREQ(route, "");
  EXPECT_STREQ(mi.mPTrcInfo, "");
  // The parts are compared as raw bytes with a zeroed object. That includes any padding, so mInit
  // has to clear them as whole blocks and not member by member.
  SipTrsMsgInfo cleared;
  memset(static_cast<void *>(&cleared), 0, sizeof(cleared));
  EXPECT_EQ(memcmp(&mi.mStartLine, &cleared.mStartLine, sizeof(cleared.mStartLine)), 0);
  EXPECT_EQ(memcmp(&mi.mFrom, &cleared.mFrom, sizeof(cleared.mFrom)), 0);
  EXPECT_EQ(memcmp(&mi.mTo, &cleared.mTo, sizeof(cleared.mTo)), 0);
  EXPECT_EQ(memcmp(&mi.mCallId, &cleared.mCallId, sizeof(cleared.mCallId)), 0);
  EXPECT_EQ(memcmp(&mi.mCSeq, &cleared.mCSeq, sizeof(cleared.mCSeq)), 0);
  EXPECT_FALSE(trs->mIsHold || trs->mIsSetVia || trs->mIsNormTerm || trs->m2XXRcvd ||
               trs->mDoDelete || trs->mIsProcessACK);
}

// One row of the deletion table: the transaction to build, then what an unforced delete must
// return and leave behind. sipRtn_OK covers two outcomes, deleted now and marked for later, which
// is why the row also needs mGone and mMarked.
struct DeleteCase {
  const char *mName;
  bool mClient;
  SipTrsState mState;
  SipMethod mMethod;
  // Starts a timer under mAckTmrId first, which keeps even a terminated transaction from being
  // deleted at once.
  bool mAckTimer;
  SipRtn mRc;
  bool mGone;  // else still there
  // Expected mDoDelete. It is compared only while the transaction is still there, so it has no
  // effect in a row with mGone set.
  bool mMarked;
};

// Without force, the state decides: refused, marked for later, or deleted now.
TEST(SipTrsEntityTest, DeletionFollowsTheState) {
  // A completed server INVITE still waits for its ACK and is refused, and a method of ACK counts
  // the same. A completed server OPTIONS or a completed client is accepted but stays, marked,
  // until its state ends. The last two rows differ in the running ACK timer, which turns deletion
  // at once into a mark.
  const DeleteCase cases[] = {
      {"server INVITE completed", false, sipTrsStateCompleted, sipMethod_INVITE, false,
       sipRtn_Unexpected, false, false},
      {"server ACK completed", false, sipTrsStateCompleted, sipMethod_ACK, false, sipRtn_Unexpected,
       false, false},
      {"server trying", false, sipTrsStateTrying, sipMethod_OPTIONS, false, sipRtn_Unexpected,
       false, false},
      {"server proceeding", false, sipTrsStateProceeding, sipMethod_OPTIONS, false,
       sipRtn_Unexpected, false, false},
      {"client calling", true, sipTrsStateCalling, sipMethod_INVITE, false, sipRtn_Unexpected,
       false, false},
      {"client proceeding", true, sipTrsStateProceeding, sipMethod_INVITE, false, sipRtn_Unexpected,
       false, false},
      {"server non-INVITE completed", false, sipTrsStateCompleted, sipMethod_OPTIONS, false,
       sipRtn_OK, false, true},
      {"client completed", true, sipTrsStateCompleted, sipMethod_INVITE, false, sipRtn_OK, false,
       true},
      {"terminated with ACK timer", true, sipTrsStateTerminated, sipMethod_INVITE, true, sipRtn_OK,
       false, true},
      {"terminated", false, sipTrsStateTerminated, sipMethod_INVITE, false, sipRtn_OK, true, false},
  };
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  for (const DeleteCase &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTrs *trs = newTrs(te, c.mClient, c.mState, c.mMethod);
    ASSERT_NE(trs, nullptr);
    uint32_t id = trs->mTrsIdx;
    bool fired = false;
    if (c.mAckTimer) {
      // The timer id is stored in the transaction itself, because that is where deletion looks for
      // timers to stop. The callback only records that it ran, so a timer left behind shows as
      // fired.
      ASSERT_EQ(bkMTmSet(
                    s.world(), 1000, 1,
                    [](BkTTm *t) {
                      *static_cast<bool *>(t->mUserPtr) = true;
                      return uFalse;
                    },
                    &fired, &trs->mAckTmrId, nullptr, 0, TTM_100Msec, 0),
                bkRtn_SUCCESS);
    }
    // The unforced attempt comes first and must leave a refused transaction untouched, with
    // mDoDelete still false. The forced one afterwards clears up for the next row.
    EXPECT_EQ(te->mDeleteTrs(trs, uFalse), c.mRc);
    EXPECT_EQ(te->mFindTrs(id) == nullptr, c.mGone);
    if (!c.mGone) {
      EXPECT_EQ(trs->mDoDelete, c.mMarked ? uTrue : uFalse);
      // Force always removes it, timers and all.
      ASSERT_EQ(te->mDeleteTrs(trs, uTrue), sipRtn_OK);
      EXPECT_EQ(te->mFindTrs(id), nullptr);
    }
    // Time moves on inside the round because the callback writes to fired, which lives only this
    // long. The advance is long enough for the timer to have run out had the delete not stopped
    // it.
    s.advanceMs(1200);
    EXPECT_FALSE(fired) << "a deleted transaction's timer never fires";
    // By now one of the two deletes above has removed the transaction, so a second one must report
    // that it does not exist, even with force. The slot's memory belongs to the table, which is
    // why the old pointer can still be passed.
    EXPECT_EQ(te->mDeleteTrs(trs, uTrue), sipRtn_NotExist);
  }
  EXPECT_EQ(sipTrsEntityTestHeld(te), 0u);
}

// Over TCP no timer would end these states, so letting go of the transaction deletes it now
// instead of holding it until the collector; where a timer still runs it is only marked.
TEST(SipTrsEntityTest, OverTcpAStateNoTimerEndsIsDeletedAtOnce) {
  // The third and fourth rows are the same client INVITE and differ in timer B alone. With B
  // running something will still end the state, so the transaction is marked; without it nothing
  // would, so it goes at once.
  const struct {
    const char *mName;
    bool mClient;
    SipTrsState mState;
    SipMethod mMethod;
    bool mTimerB;
    bool mGone;
  } cases[] = {
      {"server non-INVITE completed", false, sipTrsStateCompleted, sipMethod_REGISTER, false, true},
      {"client non-INVITE completed", true, sipTrsStateCompleted, sipMethod_OPTIONS, false, true},
      {"client INVITE completed", true, sipTrsStateCompleted, sipMethod_INVITE, false, true},
      {"client INVITE completed, B running", true, sipTrsStateCompleted, sipMethod_INVITE, true,
       false},
      {"server INVITE confirmed", false, sipTrsStateConfirmed, sipMethod_INVITE, false, true},
  };
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mName);
    SipTrs *trs = newTrs(te, c.mClient, c.mState, c.mMethod, 1, 0, sipProtocol_tcp);
    ASSERT_NE(trs, nullptr);
    uint32_t id = trs->mTrsIdx;
    if (c.mTimerB) {
      ASSERT_EQ(trs->mSetTimer(sipTrsTimerB, 32000), sipRtn_OK);
    }
    // The result is sipRtn_OK in both outcomes. Only looking the id up again tells a deleted
    // transaction from a marked one.
    EXPECT_EQ(te->mDeleteTrs(trs, uFalse), sipRtn_OK);
    EXPECT_EQ(te->mFindTrs(id) == nullptr, c.mGone);
    if (!c.mGone) {
      EXPECT_EQ(trs->mDoDelete, uTrue);
      ASSERT_EQ(te->mDeleteTrs(trs, uTrue), sipRtn_OK);
    }
  }
  // Over UDP the same non-INVITE server waits for timer J.
  SipTrs *udp = newTrs(te, false, sipTrsStateCompleted, sipMethod_REGISTER);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(te->mDeleteTrs(udp, uFalse), sipRtn_OK);
  EXPECT_EQ(udp->mDoDelete, uTrue);
  ASSERT_EQ(te->mDeleteTrs(udp, uTrue), sipRtn_OK);
  EXPECT_EQ(sipTrsEntityTestHeld(te), 0u);
}

// Follows what a delete has to undo besides the slot: the entry in the key index and the place in
// the transport's chain. The three are removed middle first, then head, then the last one, so each
// way of repairing the chain is taken once.
TEST(SipTrsEntityTest, DeletionRemovesTheKeyAndTheTransportLink) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  // All three are terminated, so the unforced deletes below take effect at once. The transport id
  // 3 passed here does not link them yet.
  SipTrs *a = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  SipTrs *b = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  SipTrs *c = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  ASSERT_TRUE(a && b && c);
  // The list of transport 3, a-b-c, and b's key.
  SipTrsTpData *data = nullptr;
  // mPreISet takes the slot of a given index, here 3, where mPreSet picks a free one. Transport
  // records are found by transport id, so the index has to be that id.
  ASSERT_TRUE(te->mListInTpUID->mPreISet(3, &data, nullptr, nullptr, uFalse));
  *data = SipTrsTpData{3, 0, 0, 0, sipTpStateConnect};
  for (SipTrs *t : {a, b, c}) ASSERT_EQ(te->mLinkInTp(data, t), sipRtn_OK);
  // An array, so that sizeof counts the closing zero as well. Setting and finding must pass the
  // same length, or the key would not match.
  const char key[] = "z9hG4bK-key-of-b";
  SipTrsId bid = b->mTrsIdx;
  SipTrsPIDEntry *entry = nullptr;
  ASSERT_NE(te->mTrsPID->mSet(key, sizeof(key), &bid, nullptr, &entry), nullptr);
  // The transaction remembers its index entry, and deletion removes the key through it. Without
  // this line the key would outlive b and lead to a slot no longer in use.
  b->mTrsPIDEntry = entry;
  EXPECT_EQ(te->mTrsPID->mHoldEntry, 1u);

  // Taking out the middle one must join its neighbours in both directions: a now points on to c,
  // and c back to a.
  ASSERT_EQ(te->mDeleteTrs(b, uFalse), sipRtn_OK);
  EXPECT_EQ(te->mTrsPID->mHoldEntry, 0u);
  SipTrsId *found = nullptr;
  EXPECT_FALSE(te->mTrsPID->mFind(key, sizeof(key), &found));
  EXPECT_EQ(data->mListNum, 2u);
  EXPECT_EQ(a->mNextTrsId, c->mTrsIdx);
  EXPECT_EQ(c->mPreTrsId, a->mTrsIdx);
  ASSERT_EQ(te->mDeleteTrs(a, uFalse), sipRtn_OK);
  EXPECT_EQ(data->mStartTrsId, c->mTrsIdx);
  // The last one leaves an empty record, count and both ends 0. The record itself stays in the
  // list, as the mReset further down shows by still finding it.
  ASSERT_EQ(te->mDeleteTrs(c, uFalse), sipRtn_OK);
  EXPECT_EQ(data->mListNum, 0u);
  EXPECT_EQ(data->mStartTrsId, 0u);
  EXPECT_EQ(data->mEndTrsId, 0u);

  // A transaction in no chain, or in the chain of a record already gone, is deleted as well.
  SipTrs *d = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 7);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(te->mDeleteTrs(d, uFalse), sipRtn_OK);
  SipTrs *e = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  ASSERT_EQ(te->mLinkInTp(data, e), sipRtn_OK);
  // The record goes while e is still linked, so the delete that follows finds no chain to repair.
  // It must still succeed and free the slot.
  ASSERT_TRUE(te->mListInTpUID->mReset(3));
  EXPECT_EQ(te->mDeleteTrs(e, uFalse), sipRtn_OK);
  EXPECT_EQ(sipTrsEntityTestHeld(te), 0u);
}

TEST(SipTrsEntityTest, DeletesEveryTransactionOfACluster) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  EXPECT_EQ(te->mDeleteTrsCID(9), sipRtn_OK) << "none there";
  SipTrs *keep = newTrs(te, false, sipTrsStateTrying, sipMethod_INVITE, 1);
  // A server in Trying and a client in Calling are both states in which an unforced delete is
  // refused. Their removal below shows that the cluster call uses force.
  newTrs(te, false, sipTrsStateTrying, sipMethod_INVITE, 2);
  newTrs(te, true, sipTrsStateCalling, sipMethod_INVITE, 2);
  ASSERT_NE(keep, nullptr);
  ASSERT_EQ(sipTrsEntityTestHeld(te), 3u);
  EXPECT_EQ(te->mDeleteTrsCID(2), sipRtn_OK) << "by force, whatever the state";
  EXPECT_EQ(sipTrsEntityTestHeld(te), 1u);
  EXPECT_EQ(te->mFindTrs(keep->mTrsIdx), keep);
}

TEST(SipTrsEntityTest, TimerValuesAndSwitches) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  // Indexed by SipTrsTimerType, in the order of the enum. Index 0 is no timer and stays 0, so the
  // real values begin at sipTrsTimerT1. A timer type added to the enum needs its default here, or
  // the loop below reads past the end.
  const uint32_t defaults[] = {0,     500, 4000,  5000, 500,   32000, 181000, 32000, 500,
                               32000, 500, 32000, 5000, 32000, 5000,  32000, 32000, 32000};
  SipTrsCfgTime *cfg = nullptr;
  // Hands out a pointer to the entity's own table, not a copy. The checks below rely on it: a
  // value set by call shows through cfg, and one written through cfg shows in the call.
  ASSERT_EQ(sipTrsGetCfgTime(e, &cfg), sipRtn_OK);
  EXPECT_EQ(memcmp(cfg->mValue, defaults, sizeof(defaults)), 0);
  unsigned v = 0;
  for (int t = sipTrsTimerT1; t < sipTrsTimerMax; t++) {
    ASSERT_EQ(sipTrsGetTimeVal(e, static_cast<SipTrsTimerType>(t), &v), sipRtn_OK);
    EXPECT_EQ(v, defaults[t]) << t;
  }
  // The valid types run from sipTrsTimerT1 up to but not including sipTrsTimerMax. A type outside
  // gives sipRtn_InvalParam, while a missing entity gives sipRtn_BadArg, so callers can tell the
  // two apart.
  EXPECT_EQ(sipTrsGetTimeVal(e, static_cast<SipTrsTimerType>(0), &v), sipRtn_InvalParam);
  EXPECT_EQ(sipTrsGetTimeVal(e, sipTrsTimerMax, &v), sipRtn_InvalParam);
  EXPECT_EQ(sipTrsSetTimeVal(e, sipTrsTimerMax, 1), sipRtn_InvalParam);
  EXPECT_EQ(sipTrsGetTimeVal(nullptr, sipTrsTimerT1, &v), sipRtn_BadArg);
  ASSERT_EQ(sipTrsSetTimeVal(e, sipTrsTimerB, 1234), sipRtn_OK);
  EXPECT_EQ(cfg->mValue[sipTrsTimerB], 1234u);
  cfg->mValue[sipTrsTimerT2] = 8000;  // a change through the pointer is the entity's
  ASSERT_EQ(sipTrsGetTimeVal(e, sipTrsTimerT2, &v), sipRtn_OK);
  EXPECT_EQ(v, 8000u);
  SipTrsCfgTime all;
  // A different value per index, so that a table copied with an offset would be noticed. Index 0
  // gets 100, though the single-value calls refuse that index.
  for (uint32_t i = 0; i < sipTrsTimerMax; i++) all.mValue[i] = 100 + i;
  ASSERT_EQ(sipTrsSetCfgTime(e, &all), sipRtn_OK);
  EXPECT_EQ(cfg->mValue[0], 100u) << "word 0 is copied too";
  EXPECT_EQ(sipTrsSetCfgTime(e, nullptr), sipRtn_BadArg);

  // The starting values are checked before the setters run, and each setter then moves its switch
  // away from that value, so a setter that did nothing would fail.
  SipTrsEntity *te = e->mTrsEntity;
  EXPECT_EQ(te->mDoViaControl, uTrue);
  EXPECT_EQ(te->mProtocolChg, uFalse);
  EXPECT_EQ(te->mUdpMaxMsgLen, 65536u);
  EXPECT_EQ(te->mTTLValue, 600000u);
  EXPECT_EQ(te->mRestCnt, 1u);
  ASSERT_EQ(sipTrsSetViaControl(e, uFalse), sipRtn_OK);
  ASSERT_EQ(sipTrsSetChgProtocol(e, uTrue), sipRtn_OK);
  ASSERT_EQ(sipTrsSetUDPMaxMsgLen(e, 1300), sipRtn_OK);
  EXPECT_EQ(te->mDoViaControl, uFalse);
  EXPECT_EQ(te->mProtocolChg, uTrue);
  EXPECT_EQ(te->mUdpMaxMsgLen, 1300u);
  EXPECT_EQ(sipTrsSetUDPMaxMsgLen(e, 0), sipRtn_BadArg);
  EXPECT_EQ(sipTrsSetViaControl(nullptr, uTrue), sipRtn_BadArg);
  unsigned maxNum = 0;
  // All three counters are required. One valid pointer is not enough, so a caller interested in
  // the capacity alone must still pass the other two.
  EXPECT_EQ(sipTrsGetTrsNum(e, &maxNum, nullptr, nullptr), sipRtn_BadArg);
}

// ---- matching keys ----

// A message decoded from text, deleted with the scope.
struct Msg {
  SipMsgId mId = 0;
  explicit Msg(const std::string &text) {
    // The decoder takes a writable pointer, so it works on a copy and the caller's text stays as
    // it was. A constructor cannot return a result, so a failed decode is reported by EXPECT and
    // the test goes on.
    std::string copy = text;
    EXPECT_EQ(sipMsgDecode(&mId, &copy[0], static_cast<unsigned>(copy.size())), sipRtn_OK) << text;
  }
  ~Msg() {
    if (mId != 0) sipMsgDelete(mId);
  }
  // The destructor deletes the message, so a copy of this object would delete the same id twice.
  Msg(const Msg &) = delete;
  Msg &operator=(const Msg &) = delete;
};

// Builds a request when code is 0 and a response otherwise. In a response the method appears in
// the CSeq line alone. Via, CSeq method and Call-ID are the parts a test varies; the From tag ft1,
// the CSeq number 7 and the untagged To stay fixed, and the fallback key test relies on them.
std::string keyMsg(const char *method, const char *via, const char *cseqMethod = nullptr,
                   int code = 0, const std::string &callId = "k1@a.example") {
  std::string m(method);
  std::string start = code == 0 ? m + " sip:bob@b.example SIP/2.0\r\n"
                                : "SIP/2.0 " + std::to_string(code) + " X\r\n";
  return start + "Via: " + via +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=ft1\r\n"
         "Call-ID: " +
         callId + "\r\nCSeq: 7 " + (cseqMethod ? cseqMethod : method) +
         "\r\nContent-Length: 0\r\n\r\n";
}

// The branch is the 7 characters of the magic cookie followed by 9 more, 16 in all, which is the
// first term of the key size checked below.
const char *kVia = "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds";

TEST(SipTrsKeyTest, MagicCookieKeysMatchAsRfc3261Says) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  SipTrs *inv = newTrs(te, false, sipTrsStateProceeding, sipMethod_INVITE);
  ASSERT_NE(inv, nullptr);
  Msg invite(keyMsg("INVITE", kVia));
  // Registration builds the key from the message and enters it in the index for this transaction.
  // The messages tried below are looked up against this single entry.
  ASSERT_EQ(te->mSetPID(inv->mTrsIdx, invite.mId), sipRtn_OK);
  EXPECT_NE(inv->mTrsPIDEntry, nullptr);
  // mTrsKey is a member of the entity and holds the key just built, so it is read here, before the
  // look-ups.
  EXPECT_EQ(te->mTrsKey.mType, sipTrsKeyTypeMC);
  // branch, method, sent-by host without port, side
  EXPECT_EQ(te->mTrsKey.mKeySize, 16u + 4 + 10 + 4);

  // Each row changes one thing against the registered INVITE. The port is not in the key, so 5999
  // still matches, while another host, method or side does not. A broken cookie is an error in a
  // response, because the fallback key needs the Request-URI and a response has none; a request
  // without a branch falls back and simply finds nothing.
  const struct {
    const char *mName;
    std::string mText;
    Boolean mIsClient;
    // True looks for the INVITE a CANCEL is aimed at, so the key is built with INVITE as its
    // method. False looks for the CANCEL's own transaction, which was never registered here.
    Boolean mIsCancel;
    SipRtn mExpect;
  } cases[] = {
      {"retransmission", keyMsg("INVITE", kVia), uFalse, uFalse, sipRtn_OK},
      {"another port", keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10:5999;branch=z9hG4bK776asdhds"),
       uFalse, uFalse, sipRtn_OK},
      {"another host", keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.11:5060;branch=z9hG4bK776asdhds"),
       uFalse, uFalse, sipRtn_NotExist},
      {"ACK counts as INVITE", keyMsg("ACK", kVia), uFalse, uFalse, sipRtn_OK},
      {"CANCEL keeps its method", keyMsg("CANCEL", kVia), uFalse, uFalse, sipRtn_NotExist},
      {"CANCEL as asked", keyMsg("CANCEL", kVia), uFalse, uTrue, sipRtn_OK},
      {"a response is on the other side", keyMsg("INVITE", kVia, "INVITE", 200), uTrue, uFalse,
       sipRtn_NotExist},
      {"cookie in other case",
       keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10;branch=Z9HG4BK776asdhds", "INVITE", 180), uTrue,
       uFalse, sipRtn_InvalidMsg},
      {"short branch", keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10;branch=z9hG4b", "INVITE", 180),
       uTrue, uFalse, sipRtn_InvalidMsg},
      // RFC 2543: no branch at all is looked up by the fallback key.
      {"no branch", keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10:5060"), uFalse, uFalse,
       sipRtn_NotExist},
  };
  for (const auto &c : cases) {
    Msg m(c.mText);
    SipTrsId id = 0;
    EXPECT_EQ(te->mFindTrs(m.mId, &id, c.mIsCancel, c.mIsClient), c.mExpect) << c.mName;
    if (c.mExpect == sipRtn_OK) {
      EXPECT_EQ(id, inv->mTrsIdx) << c.mName;
    }
  }

  // The user's two look-ups; a CANCEL finds nothing once the INVITE ended with a 2xx.
  Msg cancel(keyMsg("CANCEL", kVia));
  SipTrsId id = 0;
  EXPECT_EQ(sipFindCanceledTrs(stack.entity(), cancel.mId, &id), sipRtn_OK);
  EXPECT_EQ(id, inv->mTrsIdx);
  // The same message, asked for as itself: the key then carries CANCEL as its method, and no such
  // transaction exists.
  EXPECT_EQ(sipFindTrs(stack.entity(), cancel.mId, &id, uFalse), sipRtn_NotExist);
  EXPECT_EQ(sipFindTrs(stack.entity(), invite.mId, &id, uFalse), sipRtn_OK);
  EXPECT_EQ(sipFindTrs(nullptr, invite.mId, &id, uFalse), sipRtn_BadArg);
  EXPECT_EQ(sipFindCanceledTrs(stack.entity(), 0, &id), sipRtn_BadArg);
  // The state and mIsNormTerm are set together to stand for an INVITE ended by a 2xx. Its key is
  // still in the index, so the refusal comes from the transaction and not from a failed look-up.
  inv->mTrsState = sipTrsStateTerminated;
  inv->mIsNormTerm = uTrue;
  EXPECT_EQ(sipFindCanceledTrs(stack.entity(), cancel.mId, &id), sipRtn_NotExist);

  // Registration refuses what it cannot key and a key already held; deletion takes the key.
  SipTrs *other = newTrs(te, false, sipTrsStateTrying, sipMethod_INVITE);
  ASSERT_NE(other, nullptr);
  // inv is terminated but not deleted, so it still owns the key and a second transaction cannot
  // take it.
  EXPECT_EQ(te->mSetPID(other->mTrsIdx, invite.mId), sipRtn_Exist);
  Msg rsp(keyMsg("INVITE", kVia, "INVITE", 200));
  // other is a server transaction, and a response cannot give it a key. None of the four refusals
  // may leave an index entry behind, which the check on mTrsPIDEntry confirms.
  EXPECT_EQ(te->mSetPID(other->mTrsIdx, rsp.mId), sipRtn_InvalidMsg);
  EXPECT_EQ(te->mSetPID(9999, invite.mId), sipRtn_NotExist);
  EXPECT_EQ(te->mSetPID(0, invite.mId), sipRtn_BadArg);
  EXPECT_EQ(other->mTrsPIDEntry, nullptr);
  ASSERT_EQ(te->mDeleteTrs(inv, uTrue), sipRtn_OK);
  Msg again(keyMsg("INVITE", kVia));
  EXPECT_EQ(te->mFindTrs(again.mId, &id, uFalse, uFalse), sipRtn_NotExist);
  // The same call that returned sipRtn_Exist above succeeds now, since deleting inv gave the key
  // back.
  EXPECT_EQ(te->mSetPID(other->mTrsIdx, invite.mId), sipRtn_OK);
}

// FOO and BAR both decode to sipMethod_EXTENSION, and the key holds the 4-byte method number and
// not the name. With the same branch and host the two keys are equal, so the second registration
// is refused and a look-up of BAR finds the transaction of FOO.
TEST(SipTrsKeyTest, ExtensionMethodsShareTheirKey) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  SipTrs *a = newTrs(te, false, sipTrsStateTrying, sipMethod_EXTENSION);
  SipTrs *b = newTrs(te, false, sipTrsStateTrying, sipMethod_EXTENSION);
  Msg foo(keyMsg("FOO", kVia));
  Msg bar(keyMsg("BAR", kVia));
  ASSERT_EQ(te->mSetPID(a->mTrsIdx, foo.mId), sipRtn_OK);
  EXPECT_EQ(te->mSetPID(b->mTrsIdx, bar.mId), sipRtn_Exist);
  SipTrsId id = 0;
  EXPECT_EQ(te->mFindTrs(bar.mId, &id, uFalse, uFalse), sipRtn_OK);
  EXPECT_EQ(id, a->mTrsIdx);
}

TEST(SipTrsKeyTest, FallbackKeyOfARequestWithoutTheCookie) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  // A branch that does not begin with the cookie, which sends registration and look-up to the
  // fallback key.
  const char *oldVia = "SIP/2.0/UDP 192.0.2.10:5060;branch=rfc2543x";
  SipTrs *trs = newTrs(te, false, sipTrsStateProceeding, sipMethod_INVITE);
  Msg invite(keyMsg("INVITE", oldVia));
  ASSERT_EQ(te->mSetPID(trs->mTrsIdx, invite.mId), sipRtn_OK);
  EXPECT_EQ(te->mTrsKey.mType, sipTrsKeyTypeNoMC);
  // Each piece: its tag, its length in two bytes, its text.
  auto piece = [](char tag, const std::string &t) {
    // The length goes high byte first. The text "7 INVITE" has 8 characters, so its piece is S, a
    // byte 0, a byte 8 and then the text, 11 bytes together.
    return std::string(1, tag) + static_cast<char>(t.size() >> 8) +
           static_cast<char>(t.size() & 0xFF) + t;
  };
  // The order of the pieces is part of the key. This INVITE has no To tag, so there is no piece
  // for one. The Via piece includes the port, unlike the cookie key, which is why the row with
  // port 5062 below finds nothing.
  std::string want = piece('R', "sip:bob@b.example") + piece('C', "k1@a.example") +
                     piece('S', "7 INVITE") + piece('V', "192.0.2.10:5060;rfc2543x") +
                     piece('F', "ft1");
  // The key contains zero bytes from the lengths, so it is compared by its size and not as a C
  // string.
  EXPECT_EQ(std::string(te->mTrsKey.mKey, te->mTrsKey.mKeySize), want);

  // RFC 3261 17.2.3: the ACK of a non-2xx belongs to its INVITE, its To tag left out; a CANCEL
  // when asked for.
  const std::string tagged = "To: <sip:bob@b.example>;tag=srv1\r\n";
  auto withTag = [&](std::string t) {
    // 25 is the length of the untagged To line with its line end. If keyMsg changes that line,
    // find fails and replace throws, so both have to change together.
    t.replace(t.find("To: <sip:bob@b.example>\r\n"), 25, tagged);
    return t;
  };
  // The ACK matches although its CSeq line says ACK and its To has a tag: the key is built as for
  // its INVITE, with the method replaced and the tag left out. The CANCEL gets the same treatment
  // only when mIsCancel asks for it.
  const struct {
    const char *mName;
    std::string mText;
    Boolean mIsCancel;
    SipRtn mExpect;
  } cases[] = {
      {"retransmission", keyMsg("INVITE", oldVia), uFalse, sipRtn_OK},
      {"its ACK", withTag(keyMsg("ACK", oldVia)), uFalse, sipRtn_OK},
      {"its CANCEL, asked for", keyMsg("CANCEL", oldVia), uTrue, sipRtn_OK},
      {"a CANCEL is a request of its own", keyMsg("CANCEL", oldVia), uFalse, sipRtn_NotExist},
      {"another Call-ID", keyMsg("INVITE", oldVia, nullptr, 0, "k2@a.example"), uFalse,
       sipRtn_NotExist},
      {"another Via", keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10:5062;branch=rfc2543x"), uFalse,
       sipRtn_NotExist},
      {"no branch", keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10:5060"), uFalse, sipRtn_NotExist},
      {"a response without cookie", keyMsg("INVITE", oldVia, "INVITE", 200), uFalse,
       sipRtn_InvalidMsg},
  };
  for (const auto &c : cases) {
    Msg m(c.mText);
    SipTrsId id = 0;
    // Only the response row expects sipRtn_InvalidMsg, so that result also serves to pick the
    // client side for it.
    Boolean isClient = c.mExpect == sipRtn_InvalidMsg ? uTrue : uFalse;
    EXPECT_EQ(te->mFindTrs(m.mId, &id, c.mIsCancel, isClient), c.mExpect) << c.mName;
  }
  // Texts that join the same way once their pieces are laid end to end keep their own keys.
  SipTrs *other = newTrs(te, false, sipTrsStateProceeding, sipMethod_INVITE);
  std::string a = keyMsg("INVITE", oldVia, nullptr, 0, "xCy");
  std::string b = keyMsg("INVITE", oldVia, nullptr, 0, "x");
  Msg first(a), second(b);
  SipTrsMsgKey ka, kb;
  memset(&ka, 0, sizeof(ka));
  memset(&kb, 0, sizeof(kb));
  ASSERT_EQ(te->mMakeTrsKey4NoMC(first.mId, &ka), sipRtn_OK);
  ASSERT_EQ(te->mMakeTrsKey4NoMC(second.mId, &kb), sipRtn_OK);
  // The length bytes of the Call-ID piece already differ, 3 for xCy against 1 for x, so text that
  // looks like the start of another piece cannot be taken for one.
  EXPECT_NE(std::string(ka.mKey, ka.mKeySize), std::string(kb.mKey, kb.mKeySize));
  EXPECT_EQ(te->mSetPID(other->mTrsIdx, first.mId), sipRtn_OK);
}

TEST(SipTrsKeyTest, AFallbackKeyStaysUnderFiveHundredTwelveBytes) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  // Long pieces everywhere: an extension method (To tag kept), a long sent-by and branch, both
  // tags; the Call-ID's length decides.
  auto text = [](size_t callIdLen) {
    std::string m = "X" + std::string(29, 'M');
    return m + " sip:" + std::string(100, 'u') + "@b.example SIP/2.0\r\n" + "Via: SIP/2.0/UDP " +
           std::string(55, 'h') + ".example;branch=" + std::string(120, 'b') +
           "\r\nTo: <sip:bob@b.example>;tag=" + std::string(60, 't') +
           "\r\nFrom: <sip:alice@a.example>;tag=" + std::string(60, 'f') +
           "\r\nCall-ID: " + std::string(callIdLen, 'c') + "\r\nCSeq: 7 " + m +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  for (size_t callIdLen : {20u, 120u}) {
    Msg m(text(callIdLen));
    SipTrsMsgKey key;
    memset(&key, 0, sizeof(key));
    // A key that is too long is refused as a whole and not cut off. A shortened key could be the
    // same for two different transactions.
    SipRtn want = callIdLen == 20 ? sipRtn_OK : sipRtn_NotSupport;
    EXPECT_EQ(te->mMakeTrsKey4NoMC(m.mId, &key), want) << callIdLen;
    if (want == sipRtn_OK) {
      EXPECT_LT(key.mKeySize, 512u);
    }
    SipTrs *trs = newTrs(te, false, sipTrsStateTrying, sipMethod_EXTENSION);
    // Registration and look-up build the key the same way, so both must give the same answer. In
    // the long case the transaction stays without a key.
    EXPECT_EQ(te->mSetPID(trs->mTrsIdx, m.mId), want);
    SipTrsId id = 0;
    EXPECT_EQ(te->mFindTrs(m.mId, &id, uFalse, uFalse), want);
  }
  SipTrsMsgKey key;
  Msg probe(keyMsg("INVITE", "SIP/2.0/UDP 192.0.2.10;branch=old"));
  EXPECT_EQ(te->mMakeTrsKey4NoMC(0, &key), sipRtn_BadArg);
  EXPECT_EQ(te->mMakeTrsKey4NoMC(probe.mId, nullptr), sipRtn_BadArg);
}

// ---- transactions per transport ----

std::vector<SipTrsId> chainOf(SipTrsEntity *te, SipTrsTpData *d) {
  std::vector<SipTrsId> ids;
  // Follows mNextTrsId from the head until it meets 0. The limit of 100 ends the walk if a damaged
  // chain runs in a circle. An id without a transaction is still added before the walk stops, so a
  // broken link shows in the comparison.
  for (SipTrsId id = d->mStartTrsId; id != 0 && ids.size() < 100;) {
    ids.push_back(id);
    SipTrs *t = te->mFindTrs(id);
    if (t == nullptr) break;
    id = t->mNextTrsId;
  }
  return ids;
}

TEST(SipTrsTpTest, ChainsLinkAndUnlinkAnywhere) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  SipTpId tp = stack.relayTpId();
  // The stack may already have made a record for its own transport, and making one twice is
  // refused, so the test looks before it creates.
  SipTrsTpData *d = te->mFindTpData(tp);
  if (d == nullptr) {
    ASSERT_EQ(te->mCreateTpData(tp, &d), sipRtn_OK);
  }
  SipTrs *t[3];
  for (auto &x : t) {
    x = newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS);
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(te->mLinkInTp(d, x), sipRtn_OK);
  }
  EXPECT_EQ(d->mListNum, 3u);
  EXPECT_EQ(chainOf(te, d), (std::vector<SipTrsId>{t[0]->mTrsIdx, t[1]->mTrsIdx, t[2]->mTrsIdx}));
  // Middle, tail and then the only one left: each unlink repairs a different set of pointers. The
  // one taken out must have both links cleared, or it would still seem to belong to the chain.
  ASSERT_EQ(te->mUnlinkInTp(d, t[1]), sipRtn_OK);
  EXPECT_EQ(t[0]->mNextTrsId, t[2]->mTrsIdx);
  EXPECT_EQ(t[2]->mPreTrsId, t[0]->mTrsIdx);
  EXPECT_EQ(t[1]->mPreTrsId + t[1]->mNextTrsId, 0u);
  ASSERT_EQ(te->mUnlinkInTp(d, t[2]), sipRtn_OK);
  EXPECT_EQ(d->mEndTrsId, t[0]->mTrsIdx);
  EXPECT_EQ(t[0]->mNextTrsId, 0u);
  ASSERT_EQ(te->mUnlinkInTp(d, t[0]), sipRtn_OK);
  EXPECT_EQ(d->mStartTrsId, 0u);
  EXPECT_EQ(d->mEndTrsId, 0u);
  EXPECT_EQ(d->mListNum, 0u);
  // The chain is empty and t[0] is in none, so unlinking it again has to be reported and must not
  // take the count below 0.
  EXPECT_EQ(te->mUnlinkInTp(d, t[0]), sipRtn_InternalErr);
}

TEST(SipTrsTpTest, ATransactionSitsInOneChainAndLeavesItWhenDeleted) {
  StackOptions opt;
  opt.mTpNum = 4;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  SipTpId relay = stack.relayTpId();
  SipTrsTpData *a = te->mFindTpData(relay);
  if (a == nullptr) {
    ASSERT_EQ(te->mCreateTpData(relay, &a), sipRtn_OK);
  }
  // A second record, as for a transport whose object is not there: kept, state Init.
  SipTrsTpData *b = nullptr;
  // There is no transport 3, so the call reports sipRtn_NotExist, yet the record it made stays.
  // The result alone therefore does not say whether a record exists, and the test fetches it with
  // mFindTpData.
  EXPECT_EQ(te->mCreateTpData(3, &b), sipRtn_NotExist);
  b = te->mFindTpData(3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mTpState, sipTpStateInit);
  EXPECT_EQ(te->mCreateTpData(3, &b), sipRtn_NotAlloc) << "a record is made once";

  SipTrs *x = newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS);
  SipTrs *y = newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS);
  ASSERT_EQ(te->mLinkInTp(a, x), sipRtn_OK);
  ASSERT_EQ(te->mLinkInTp(a, y), sipRtn_OK);
  // Moving x to the other chain takes it out of the first.
  ASSERT_EQ(te->mLinkInTp(b, x), sipRtn_OK);
  EXPECT_EQ(chainOf(te, a), std::vector<SipTrsId>{y->mTrsIdx});
  EXPECT_EQ(chainOf(te, b), std::vector<SipTrsId>{x->mTrsIdx});
  // y was second behind x. With x gone it is the head, so its back link has to be 0, or a later
  // unlink would go through a transaction of another chain.
  EXPECT_EQ(y->mPreTrsId, 0u);
  // Deleting y leaves the first chain empty and whole.
  ASSERT_EQ(te->mDeleteTrs(y, uTrue), sipRtn_OK);
  EXPECT_EQ(a->mListNum, 0u);
  EXPECT_EQ(a->mStartTrsId, 0u);
  EXPECT_EQ(b->mListNum, 1u);
}

TEST(SipTrsTpTest, AFarTransportIdGrowsTheListInOneStep) {
  StackOptions opt;
  opt.mTpNum = 128;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  uint32_t before = te->mListInTpUID->mMaxBucketNum;
  SipTrsTpData *d = nullptr;
  // Records are indexed by transport id, so id 300 needs a list of at least 300 slots. The list
  // must reach that size within this one call. The result is again sipRtn_NotExist, with the
  // record kept.
  EXPECT_EQ(te->mCreateTpData(300, &d), sipRtn_NotExist);
  EXPECT_LT(before, 300u);
  EXPECT_EQ(te->mListInTpUID->mMaxBucketNum, 300u);
  EXPECT_NE(te->mFindTpData(300), nullptr);
  // Id 0 means no transport, so no record can be made for it.
  EXPECT_EQ(te->mCreateTpData(0, &d), sipRtn_NotAlloc);
}

TEST(SipTrsTpTest, TransportEventsReachTheTransactionsOfTheirChain) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipEntity *e = stack.entity();
  SipTrsEntity *te = e->mTrsEntity;
  SipTpInfo tcp = siptest::tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.9", 5090);
  ASSERT_EQ(sipTpSetTpState(e, tcp, sipTpStateConnect), sipRtn_OK);
  SipTpId tpId = 0;
  ASSERT_EQ(sipFindTp(e, tcp, &tpId), sipRtn_OK);
  // A transport's first event makes its record.
  EXPECT_EQ(te->mFindTpData(tpId), nullptr);
  // The event handler is static and gets the entity as its first argument. Calling it directly
  // lets the test deliver an event at a chosen moment.
  SipTrsEntity::mTpEventFn(e, tpId, sipTpStateConnect, tcp);
  SipTrsTpData *d = te->mFindTpData(tpId);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mTpState, sipTpStateConnect);

  // Two transactions on it, one holding a text for the connection.
  SipTrs *sipTrsEntityTestHeld = newTrs(te, true, sipTrsStateCalling, sipMethod_OPTIONS, 1, tpId);
  SipTrs *other = newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS, 1, tpId);
  ASSERT_TRUE(sipTrsEntityTestHeld && other);
  ASSERT_EQ(te->mLinkInTp(d, sipTrsEntityTestHeld), sipRtn_OK);
  ASSERT_EQ(te->mLinkInTp(d, other), sipRtn_OK);
  const std::string text = siptest::request("OPTIONS");
  // A held message consists of three things: the text, its length and mIsHold. The handler needs
  // all of them to send it once the connection is up.
  memcpy(sipTrsEntityTestHeld->mEncBuffer, text.data(), text.size());
  sipTrsEntityTestHeld->mEncMsgLen = static_cast<uint32_t>(text.size());
  sipTrsEntityTestHeld->mIsHold = uTrue;
  // Puts the record back to a connection not yet made, so that the Connect below is the change the
  // held text waits for.
  d->mTpState = sipTpStateInit;
  stack.mRelayed.clear();
  SipTrsEntity::mTpEventFn(e, tpId, sipTpStateConnect, tcp);
  EXPECT_EQ(d->mTpState, sipTpStateConnect);
  ASSERT_EQ(stack.mRelayed.size(), 1u) << "the held text goes once";
  EXPECT_EQ(stack.mRelayed[0].mText, text);
  EXPECT_EQ(sipTrsEntityTestHeld->mIsHold, uFalse);
  EXPECT_STREQ(other->mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.9");

  // Other states only change the record.
  SipTrsEntity::mTpEventFn(e, tpId, sipTpStateOverflow, tcp);
  EXPECT_EQ(d->mTpState, sipTpStateOverflow);
  EXPECT_EQ(stack.mRelayed.size(), 1u);

  // A transport that closes ends its transactions, without events, and its record goes.
  stack.mEvents.clear();
  // This time the state is changed through the transport interface, which shows that a close
  // reaches the transactions without the test calling the handler.
  ASSERT_EQ(sipTpSetTpState(e, tcp, sipTpStateClose), sipRtn_OK);
  EXPECT_EQ(te->mFindTpData(tpId), nullptr);
  EXPECT_EQ(sipTrsEntityTestHeld->mTrsState, sipTrsStateTerminated);
  EXPECT_EQ(other->mTrsState, sipTrsStateTerminated);
  EXPECT_EQ(sipTrsEntityTestHeld->mNextTrsId, 0u);
  EXPECT_EQ(other->mPreTrsId, 0u);
  EXPECT_TRUE(stack.mEvents.empty());
  // Unforced deletion works at once because the close has terminated both. Their chain record is
  // gone by then, and the links were cleared with it.
  EXPECT_EQ(te->mDeleteTrs(sipTrsEntityTestHeld, uFalse), sipRtn_OK);
  EXPECT_EQ(te->mDeleteTrs(other, uFalse), sipRtn_OK);

  // An event for a transport without a record makes one; a close releases it at once.
  SipTpInfo tcp2 = siptest::tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.10", 5090);
  SipTpId tp2 = 0;
  ASSERT_EQ(sipMakeTp(e, tcp2, &tp2, uFalse), sipRtn_OK);
  // The record made for this event has no transactions to end, and keeping it would leave a closed
  // transport in the list.
  SipTrsEntity::mTpEventFn(e, tp2, sipTpStateClose, tcp2);
  EXPECT_EQ(te->mFindTpData(tp2), nullptr);
}

// ---- the transaction interface ----

TEST(SipTrsApiTest, PerTransactionDataAndItsRefusals) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipEntity *e = stack.entity();
  SipTrs *t = newTrs(e->mTrsEntity, true, sipTrsStateCalling, sipMethod_INVITE);
  ASSERT_NE(t, nullptr);
  SipTrsId id = t->mTrsIdx;
  int u1 = 0, u2 = 0;
  // Starts as a valid pointer, so that the null read below must have been written by the call.
  void *got = &u1;
  EXPECT_EQ(sipTrsGetTrUserPtr(e, id, &got), sipRtn_OK);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(sipTrsSetTrUserPtr(e, id, nullptr), sipRtn_BadArg) << "a pointer cannot be cleared";
  // The first pointer set is also kept as the trace pointer. The second call replaces the user
  // pointer alone, so afterwards the two differ.
  EXPECT_EQ(sipTrsSetTrUserPtr(e, id, &u1), sipRtn_OK);
  EXPECT_EQ(sipTrsSetTrUserPtr(e, id, &u2), sipRtn_OK);
  EXPECT_EQ(sipTrsGetTrUserPtr(e, id, &got), sipRtn_OK);
  EXPECT_EQ(got, &u2);
  EXPECT_EQ(t->mUserPtr4Trace, &u1) << "the trace pointer keeps the first one";
  // Only the low 32 bits of an id count.
  EXPECT_EQ(sipTrsGetTrUserPtr(e, id | (7ull << 32), &got), sipRtn_OK);

  SipTpInfo tp;
  EXPECT_EQ(sipTrsGetTpInfo(e, id, &tp), sipRtn_OK);
  EXPECT_EQ(memcmp(&tp, &t->mTpInfo, sizeof(tp)), 0);
  SipMethod m;
  EXPECT_EQ(sipTrsGetMethod(e, id, &m), sipRtn_OK);
  EXPECT_EQ(m, sipMethod_INVITE);
  SipTrsState st;
  EXPECT_EQ(sipTrsGetState(e, id, &st), sipRtn_OK);
  EXPECT_EQ(st, sipTrsStateCalling);

  // No transport exists yet for this tuple. The change makes one, gives its id to the transaction
  // and sets mIsChgTp, so tuple and transport id stay in step.
  SipTpInfo other = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.7", 5080);
  EXPECT_EQ(sipTrsChgTpInfo(e, id, other), sipRtn_OK);
  EXPECT_EQ(t->mIsChgTp, uTrue);
  EXPECT_STREQ(t->mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.7");
  SipTpId made = 0;
  EXPECT_EQ(sipFindTp(e, other, &made), sipRtn_OK) << "the tuple's transport is made";
  EXPECT_EQ(t->mTpId, made);

  // A well-formed id that belongs to no transaction gives sipRtn_NotExist. An id of 0, a null
  // entity or a null result pointer gives sipRtn_BadArg.
  const SipTrsId unknown = 9999;
  EXPECT_EQ(sipTrsGetTrUserPtr(e, unknown, &got), sipRtn_NotExist);
  EXPECT_EQ(sipTrsSetTrUserPtr(e, unknown, &u1), sipRtn_NotExist);
  EXPECT_EQ(sipTrsGetTpInfo(e, unknown, &tp), sipRtn_NotExist);
  EXPECT_EQ(sipTrsChgTpInfo(e, unknown, other), sipRtn_NotExist);
  EXPECT_EQ(sipTrsGetMethod(e, unknown, &m), sipRtn_NotExist);
  EXPECT_EQ(sipTrsGetState(e, unknown, &st), sipRtn_NotExist);
  EXPECT_EQ(sipTermTrs(e, unknown, uTrue), sipRtn_NotExist);
  EXPECT_EQ(sipTrsGetTrUserPtr(e, 0, &got), sipRtn_BadArg);
  EXPECT_EQ(sipTrsGetTpInfo(nullptr, id, &tp), sipRtn_BadArg);
  EXPECT_EQ(sipTrsGetMethod(e, id, nullptr), sipRtn_BadArg);
  EXPECT_EQ(sipTrsGetState(e, 0, &st), sipRtn_BadArg);
  EXPECT_EQ(sipTrsChgTpInfo(nullptr, id, other), sipRtn_BadArg);
  EXPECT_EQ(sipTermTrs(e, 0, uTrue), sipRtn_BadArg);

  // 45 characters is the longest text accepted. One more is refused and not shortened.
  std::string uuid(45, 'u');
  EXPECT_EQ(sipSetUUID(e, uuid.c_str()), sipRtn_OK);
  EXPECT_STREQ(e->mTrsEntity->mUUID, uuid.c_str());
  EXPECT_EQ(e->mTrsEntity->mIsSetUUID, uTrue);
  EXPECT_EQ(sipSetUUID(e, std::string(46, 'u').c_str()), sipRtn_BadArg);
  EXPECT_EQ(sipSetUUID(e, nullptr), sipRtn_BadArg);
  // The first switch is for the ACK, the second for the 2xx. They get different values here so
  // that a mix-up of the two would show.
  EXPECT_EQ(sipTrsSetAutoResend(e, uTrue, uFalse), sipRtn_OK);
  EXPECT_EQ(e->mTrsEntity->mAutoAckReSend, uTrue);
  EXPECT_EQ(e->mTrsEntity->mAuto2xxReSend, uFalse);
  EXPECT_EQ(sipTrsSetAutoResend(nullptr, uTrue, uTrue), sipRtn_BadArg);
}

TEST(SipTrsApiTest, EndingTransactions) {
  SipTestStack stack;
  ASSERT_TRUE(stack.ok());
  SipEntity *e = stack.entity();
  SipTrsEntity *te = e->mTrsEntity;
  SipTrs *inv = newTrs(te, true, sipTrsStateProceeding, sipMethod_INVITE);
  ASSERT_NE(inv, nullptr);
  SipTrsId id = inv->mTrsIdx;
  // A client in Proceeding may not be ended without force. The refusal leaves it in place, so the
  // forced call on the next line still finds it.
  EXPECT_EQ(sipTermTrs(e, id, uFalse), sipRtn_Unexpected);
  EXPECT_EQ(sipTermTrs(e, id, uTrue), sipRtn_OK);
  EXPECT_EQ(te->mFindTrs(id), nullptr);
  SipTrs *done = newTrs(te, false, sipTrsStateCompleted, sipMethod_OPTIONS);
  EXPECT_EQ(sipTermTrs(e, done->mTrsIdx, uFalse), sipRtn_OK);
  EXPECT_EQ(done->mDoDelete, uTrue) << "marked, deleted when it terminates";

  newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS, 2);
  newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS, 2);
  // The count includes done, which is only marked and belongs to cluster 1, so ending cluster 2
  // must lower it by exactly two.
  unsigned before = sipTrsEntityTestHeld(te);
  EXPECT_EQ(sipTermTrsCID(e, 2), sipRtn_OK);
  EXPECT_EQ(sipTrsEntityTestHeld(te), before - 2);
  EXPECT_EQ(sipTermTrsCID(nullptr, 2), sipRtn_BadArg);
}

TEST(SipTrsApiTest, EventsGoToTheOwner) {
  StackOptions opt;
  opt.mPlugIn = true;
  SipTestStack stack(opt);
  ASSERT_TRUE(stack.ok());
  SipTrsEntity *te = stack.entity()->mTrsEntity;
  SipTrs *t = newTrs(te, true, sipTrsStateCalling, sipMethod_INVITE);
  ASSERT_NE(t, nullptr);
  // mUserType of the transaction decides who gets the event. A transaction without an owner is
  // refused with sipRtn_InvalParam and nothing is delivered.
  const struct {
    SipUserType mOwner;
    SipRtn mExpect;
  } cases[] = {
      {sipUserType_App, sipRtn_OK},
      {sipUserType_RegCore, sipRtn_OK},
      {sipUserType_Dialog, sipRtn_OK},
      {sipUserType_None, sipRtn_InvalParam},
  };
  for (const auto &c : cases) {
    // Cleared each round, so the single event found afterwards belongs to this owner.
    stack.mEvents.clear();
    t->mUserType = c.mOwner;
    EXPECT_EQ(te->mEventCallBack(t->mTrsIdx, t->mTpInfo, sipTrsEventTimeOut, sipTrsStateCalling, 0),
              c.mExpect);
    if (c.mExpect == sipRtn_OK) {
      ASSERT_EQ(stack.mEvents.size(), 1u);
      EXPECT_EQ(stack.mEvents[0].mUser, c.mOwner);
      EXPECT_EQ(stack.mEvents[0].mTrsId, t->mTrsIdx);
      EXPECT_EQ(stack.mEvents[0].mEvent, sipTrsEventTimeOut);
    } else {
      EXPECT_TRUE(stack.mEvents.empty());
    }
  }
  // With a plug-in the owner is read from the transaction, so an event without one has nobody to
  // go to and is refused. An id that is set but unknown gives sipRtn_NotExist instead.
  EXPECT_EQ(te->mEventCallBack(0, t->mTpInfo, sipTrsEventTimeOut, sipTrsStateCalling, 0),
            sipRtn_NotSupport);
  EXPECT_EQ(te->mEventCallBack(9999, t->mTpInfo, sipTrsEventTimeOut, sipTrsStateCalling, 0),
            sipRtn_NotExist);
  // Without a plug-in the application gets every event, even one without transaction.
  stack.entity()->mPlugInFn = nullptr;
  stack.mEvents.clear();
  // The same id 0 that was refused above is delivered now, because without the plug-in the
  // application is the receiver and no owner has to be looked up.
  EXPECT_EQ(te->mEventCallBack(0, t->mTpInfo, sipTrsEventNoACK, sipTrsStateCompleted, 0),
            sipRtn_OK);
  ASSERT_EQ(stack.mEvents.size(), 1u);
  EXPECT_EQ(stack.mEvents[0].mUser, sipUserType_App);
}

}  // namespace
