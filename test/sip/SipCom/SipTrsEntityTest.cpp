// The transaction entity: table sizes, finding and deleting transactions, deleting a
// cluster's transactions, the timer values and switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipApi.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;

// A transaction put straight into the table, as the transaction layer's creation will.
SipTrs *newTrs(SipTrsEntity *te, bool client, SipTrsState state, SipMethod method,
               uint8_t cluster = 1, SipTpId tpId = 0) {
  int32_t id = 0;
  SipTrs *trs = nullptr;
  if (!te->mTrsUID->mPreSet(&id, &trs, nullptr, nullptr)) return nullptr;
  SipTpInfo t = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 5060, cluster);
  if (trs->mInit(static_cast<uint32_t>(id), te, tpId, client ? uTrue : uFalse, &t, nullptr) !=
      sipRtn_OK)
    return nullptr;
  trs->mTrsState = state;
  trs->mMsgInfo.mMethod = method;
  return trs;
}

unsigned held(SipTrsEntity *te) { return te->mTrsUID->mHoldBucket; }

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
  EXPECT_EQ(genUtilGetPrimNum(333), 337u);
  EXPECT_EQ(genUtilGetPrimNum(66), 67u);
  EXPECT_EQ(genUtilGetPrimNum(128), 131u);
}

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
    SipTestStack s(o);
    ASSERT_TRUE(s.ok());
    SipTrsEntity *te = s.entity()->mTrsEntity;
    EXPECT_EQ(te->mTrsUID->mMaxBucketNum, c.mSlots);
    EXPECT_EQ(te->mTrsUID->mGrowNum, c.mGrow);
    EXPECT_EQ(te->mTrsPID->mMaxBucketNum, c.mBuckets);
    EXPECT_EQ(te->mTrsPID->mMaxBEntryNum, c.mPerBucket);
    EXPECT_EQ(te->mListInTpUID->mMaxBucketNum, 5u) << "the transport capacity";
    EXPECT_EQ(te->mListInTpUID->mGrowNum, 1u);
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
  qtest::LogCapture log(ulog::MIN);
  for (int i = 0; i < 5; i++)
    ASSERT_NE(newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS), nullptr);
  EXPECT_EQ(te->mTrsUID->mMaxBucketNum, 6u);
  EXPECT_NE(log.text().find("sipTrsUIDGrowNotiFn] 4 --> 6"), std::string::npos) << log.text();
}

TEST(SipTrsEntityTest, FindUsesTheLow32BitsOfAnId) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  SipTrs *t[5] = {};
  for (auto &p : t) ASSERT_NE(p = newTrs(te, false, sipTrsStateTrying, sipMethod_OPTIONS), nullptr);
  EXPECT_EQ(t[0]->mTrsIdx, 1u);
  EXPECT_EQ(te->mFindTrs(0), nullptr);
  EXPECT_EQ(te->mFindTrs((1ull << 32) + 5), t[4]);
  EXPECT_EQ(te->mFindTrs(6), nullptr);
  EXPECT_EQ(t[4]->mTrsState, sipTrsStateTrying);
  EXPECT_EQ(t[4]->mUserType, sipUserType_None);
  int u = 0;
  ASSERT_EQ(sipTrsSetTrUserPtr4Trace(s.entity(), (1ull << 32) + 2, &u), sipRtn_OK);
  EXPECT_EQ(t[1]->mUserPtr4Trace, &u);
}

struct DeleteCase {
  const char *mName;
  bool mClient;
  SipTrsState mState;
  SipMethod mMethod;
  bool mAckTimer;
  SipRtn mRc;
  bool mGone;  // else still there
  bool mMarked;
};

// Without force, the state decides: refused, marked for later, or deleted now.
TEST(SipTrsEntityTest, DeletionFollowsTheState) {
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
      ASSERT_EQ(bkMTmSet(
                    s.world(), 1000, 1,
                    [](BkTTm *t) {
                      *static_cast<bool *>(t->mUserPtr) = true;
                      return uFalse;
                    },
                    &fired, &trs->mAckTmrId, nullptr, 0, TTM_100Msec, 0),
                bkRtn_SUCCESS);
    }
    EXPECT_EQ(te->mDeleteTrs(trs, uFalse), c.mRc);
    EXPECT_EQ(te->mFindTrs(id) == nullptr, c.mGone);
    if (!c.mGone) {
      EXPECT_EQ(trs->mDoDelete, c.mMarked ? uTrue : uFalse);
      // Force always removes it, timers and all.
      ASSERT_EQ(te->mDeleteTrs(trs, uTrue), sipRtn_OK);
      EXPECT_EQ(te->mFindTrs(id), nullptr);
    }
    s.advanceMs(1200);
    EXPECT_FALSE(fired) << "a deleted transaction's timer never fires";
    EXPECT_EQ(te->mDeleteTrs(trs, uTrue), sipRtn_NotExist);
  }
  EXPECT_EQ(held(te), 0u);
}

TEST(SipTrsEntityTest, DeletionRemovesTheKeyAndTheTransportLink) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  SipTrs *a = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  SipTrs *b = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  SipTrs *c = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 3);
  ASSERT_TRUE(a && b && c);
  // The list of transport 3, a-b-c, and b's key.
  SipTrsTpData *data = nullptr;
  ASSERT_TRUE(te->mListInTpUID->mPreISet(3, &data, nullptr, nullptr, uFalse));
  *data = SipTrsTpData{3, a->mTrsIdx, c->mTrsIdx, 3, sipTpStateConnect};
  a->mNextTrsId = b->mTrsIdx;
  b->mPreTrsId = a->mTrsIdx;
  b->mNextTrsId = c->mTrsIdx;
  c->mPreTrsId = b->mTrsIdx;
  const char key[] = "z9hG4bK-key-of-b";
  SipTrsId bid = b->mTrsIdx;
  SipTrsPIDEntry *entry = nullptr;
  ASSERT_NE(te->mTrsPID->mSet(key, sizeof(key), &bid, nullptr, &entry), nullptr);
  b->mTrsPIDEntry = entry;
  EXPECT_EQ(te->mTrsPID->mHoldEntry, 1u);

  ASSERT_EQ(te->mDeleteTrs(b, uFalse), sipRtn_OK);
  EXPECT_EQ(te->mTrsPID->mHoldEntry, 0u);
  SipTrsId *found = nullptr;
  EXPECT_FALSE(te->mTrsPID->mFind(key, sizeof(key), &found));
  EXPECT_EQ(data->mListNum, 2u);
  EXPECT_EQ(a->mNextTrsId, c->mTrsIdx);
  EXPECT_EQ(c->mPreTrsId, a->mTrsIdx);
  ASSERT_EQ(te->mDeleteTrs(a, uFalse), sipRtn_OK);
  EXPECT_EQ(data->mStartTrsId, c->mTrsIdx);
  ASSERT_EQ(te->mDeleteTrs(c, uFalse), sipRtn_OK);
  EXPECT_EQ(data->mListNum, 0u);
  EXPECT_EQ(data->mStartTrsId, 0u);
  EXPECT_EQ(data->mEndTrsId, 0u);

  // A transport without a record is only logged.
  SipTrs *d = newTrs(te, true, sipTrsStateTerminated, sipMethod_OPTIONS, 1, 7);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(te->mDeleteTrs(d, uFalse), sipRtn_OK);
  EXPECT_EQ(held(te), 0u);
}

TEST(SipTrsEntityTest, DeletesEveryTransactionOfACluster) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTrsEntity *te = s.entity()->mTrsEntity;
  EXPECT_EQ(te->mDeleteTrsCID(9), sipRtn_OK) << "none there";
  SipTrs *keep = newTrs(te, false, sipTrsStateTrying, sipMethod_INVITE, 1);
  newTrs(te, false, sipTrsStateTrying, sipMethod_INVITE, 2);
  newTrs(te, true, sipTrsStateCalling, sipMethod_INVITE, 2);
  ASSERT_NE(keep, nullptr);
  ASSERT_EQ(held(te), 3u);
  EXPECT_EQ(te->mDeleteTrsCID(2), sipRtn_OK) << "by force, whatever the state";
  EXPECT_EQ(held(te), 1u);
  EXPECT_EQ(te->mFindTrs(keep->mTrsIdx), keep);
}

TEST(SipTrsEntityTest, TimerValuesAndSwitches) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  const uint32_t defaults[] = {0,     500, 4000,  5000, 500,   32000, 0,     32000, 500,
                               32000, 500, 32000, 5000, 32000, 5000,  32000, 32000, 32000};
  SipTrsCfgTime *cfg = nullptr;
  ASSERT_EQ(sipTrsGetCfgTime(e, &cfg), sipRtn_OK);
  EXPECT_EQ(memcmp(cfg->mValue, defaults, sizeof(defaults)), 0);
  unsigned v = 0;
  for (int t = sipTrsTimerT1; t < sipTrsTimerMax; t++) {
    ASSERT_EQ(sipTrsGetTimeVal(e, static_cast<SipTrsTimerType>(t), &v), sipRtn_OK);
    EXPECT_EQ(v, defaults[t]) << t;
  }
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
  for (uint32_t i = 0; i < sipTrsTimerMax; i++) all.mValue[i] = 100 + i;
  ASSERT_EQ(sipTrsSetCfgTime(e, &all), sipRtn_OK);
  EXPECT_EQ(cfg->mValue[0], 100u) << "word 0 is copied too";
  EXPECT_EQ(sipTrsSetCfgTime(e, nullptr), sipRtn_BadArg);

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
  EXPECT_EQ(sipTrsGetTrsNum(e, &maxNum, nullptr, nullptr), sipRtn_BadArg);
}

}  // namespace
