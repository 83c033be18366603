// Creating transactions on their transport's chain, the key index across a rebuild, and the
// trace upcalls by owner.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "SipTrsFixture.h"

namespace {

using siptest::StackOptions;
using siptest::TrsEnv;

TEST(SipTrsTableTest, CreatedOnTheRelayTransportAndChained) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  int user = 0;
  SipTrs *t[3] = {};
  for (auto &p : t) {
    // Any tuple: in relay mode every transaction runs on the relay transport.
    p = env.make(true, sipMethod_OPTIONS,
                 siptest::tuple(sipProtocol_tcp, "10.9.9.9", 1, "10.8.8.8", 2), &user);
    ASSERT_NE(p, nullptr);
  }
  EXPECT_EQ(t[0]->mTrsIdx + 1, t[1]->mTrsIdx);
  EXPECT_EQ(t[1]->mTrsIdx + 1, t[2]->mTrsIdx);
  for (SipTrs *p : t) {
    EXPECT_EQ(p->mTpId, env.mStack.relayTpId());
    EXPECT_EQ(p->mTrsState, sipTrsStateIdle);
    EXPECT_EQ(p->mUserPtr, &user);
    EXPECT_EQ(p->mUserPtr4Trace, &user);
    EXPECT_STREQ(p->mTpInfo.mRemoteAddr.mHost.mValue, "10.8.8.8");
  }
  SipTrsTpData *d = env.tpData(env.mStack.relayTpId());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mTpState, sipTpStateConnect);
  EXPECT_EQ(d->mStartTrsId, t[0]->mTrsIdx);
  EXPECT_EQ(d->mEndTrsId, t[2]->mTrsIdx);
  EXPECT_EQ(d->mListNum, 3u);
  EXPECT_EQ(t[0]->mPreTrsId, 0u);
  EXPECT_EQ(t[0]->mNextTrsId, t[1]->mTrsIdx);
  EXPECT_EQ(t[2]->mPreTrsId, t[1]->mTrsIdx);
  // Deleting them leaves the chain empty.
  for (SipTrs *p : t) ASSERT_EQ(env.mTe->mDeleteTrs(p, uTrue), sipRtn_OK);
  EXPECT_EQ(d->mStartTrsId, 0u);
  EXPECT_EQ(d->mListNum, 0u);
}

TEST(SipTrsTableTest, CreationFailsWithoutATransport) {
  StackOptions o;
  o.mRelay = false;
  TrsEnv env(o);
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = nullptr;
  EXPECT_NE(env.mTe->mCreateTrs(TrsEnv::udp(), &trs, uTrue, nullptr), sipRtn_OK);
  EXPECT_EQ(trs, nullptr);
  EXPECT_EQ(env.mTe->mTrsUID->mHoldBucket, 0u);
}

// Keys as the send path enters them: the method as 4 bytes, then a 35-character branch.
std::string sendKey(int i) {
  char b[64];
  snprintf(b, sizeof(b), "z9hG4bKv01i03AAAAAAAAAAAAAAAAAA%04d", i);
  uint32_t method = sipMethod_OPTIONS;
  return std::string(reinterpret_cast<char *>(&method), 4) + b;
}

TEST(SipTrsTableTest, KeyEntriesFollowARebuild) {
  TrsEnv env;  // 16 transactions: 2 buckets of 15 keys
  ASSERT_TRUE(env.mStack.ok());
  SipTrsPID *pid = env.mTe->mTrsPID;
  uint32_t capacity = pid->mMaxEntryNum;
  std::vector<SipTrs *> trs;
  for (int i = 0; i < static_cast<int>(capacity) + 10; i++) {
    SipTrs *t = env.make(true, sipMethod_OPTIONS);
    ASSERT_NE(t, nullptr);
    std::string k = sendKey(i);
    SipTrsId id = t->mTrsIdx;
    ASSERT_NE(pid->mSet(&k[0], static_cast<uint16_t>(k.size()), &id, nullptr,
                        reinterpret_cast<SipTrsPIDEntry **>(&t->mTrsPIDEntry)),
              nullptr);
    trs.push_back(t);
  }
  EXPECT_GT(pid->mMaxEntryNum, capacity) << "rebuilt";
  for (size_t i = 0; i < trs.size(); i++) {
    auto *e = static_cast<SipTrsPIDEntry *>(trs[i]->mTrsPIDEntry);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mBase, trs[i]->mTrsIdx);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->mKey), e->mKeySize),
              sendKey(static_cast<int>(i)));
  }
  // Removing every key through its entry frees them all.
  for (SipTrs *t : trs) ASSERT_EQ(env.mTe->mDeleteTrs(t, uTrue), sipRtn_OK);
  EXPECT_EQ(pid->mHoldEntry, 0u);
}

TEST(SipTrsTableTest, TraceRecordsReachTheOwnersHook) {
  struct Case {
    bool mPlugIn;
    SipUserType mOwner;
    SipUserType mGot;  // None: no upcall
  } cases[] = {
      {false, sipUserType_RegCore, sipUserType_App},
      {false, sipUserType_None, sipUserType_App},
      {true, sipUserType_RegCore, sipUserType_RegCore},
      {true, sipUserType_Dialog, sipUserType_Dialog},
      {true, sipUserType_App, sipUserType_App},
      {true, sipUserType_None, sipUserType_None},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.mPlugIn) + "/" + std::to_string(c.mOwner));
    StackOptions o;
    o.mPlugIn = c.mPlugIn;
    TrsEnv env(o);
    ASSERT_TRUE(env.mStack.ok());
    int tracePtr = 0;
    SipTrs *trs = env.make(true, sipMethod_REGISTER, TrsEnv::udp(), &tracePtr);
    trs->mUserType = c.mOwner;
    char text[] = "REGISTER sip:x SIP/2.0\r\n\r\n";
    SipTpInfo t = TrsEnv::tcp();
    EXPECT_EQ(env.mTe->mTraceCallBack(trs->mTrsIdx, t, uTrue, uFalse, text, sizeof(text) - 1, 77),
              sipRtn_OK);
    if (c.mGot == sipUserType_None) {
      EXPECT_TRUE(env.mStack.mTraces.empty());
      continue;
    }
    ASSERT_EQ(env.mStack.mTraces.size(), 1u);
    const siptest::Trace &tr = env.mStack.mTraces[0];
    EXPECT_EQ(tr.mUser, c.mGot);
    EXPECT_EQ(tr.mTrsId, trs->mTrsIdx);
    EXPECT_EQ(tr.mText, text);
    EXPECT_TRUE(tr.mIsSend);
    EXPECT_FALSE(tr.mIsRetrans);
    EXPECT_EQ(tr.mUserPtr, &tracePtr);
    EXPECT_EQ(tr.mMsgId, 77u);
    EXPECT_EQ(tr.mTpInfo.mProtocol, sipProtocol_tcp);
  }
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  char text[] = "x";
  EXPECT_EQ(env.mTe->mTraceCallBack(0, TrsEnv::udp(), uTrue, uFalse, text, 1, 0), sipRtn_BadArg);
  EXPECT_EQ(env.mTe->mTraceCallBack(9999, TrsEnv::udp(), uTrue, uFalse, text, 1, 0),
            sipRtn_NotExist);
}

// Past its sized capacity the table grows without making its records in the transaction that
// fills it: each new transaction makes at most kSipTrsGrowAhead of them once the table is within
// one growth of full, and every transaction is found once, by id and by key, through the growths.
TEST(SipTrsTableTest, GrowthIsMadeAheadAFewRecordsATransaction) {
  TrsEnv env;  // 16 transactions, a growth adds 3
  ASSERT_TRUE(env.mStack.ok());
  SipTrsUID *uid = env.mTe->mTrsUID;
  SipTrsPID *pid = env.mTe->mTrsPID;
  std::vector<SipTrs *> trs;
  std::vector<std::string> keys;
  int growths = 0;
  for (int i = 0; i < 60; i++) {
    const uint32_t size = uid->mMaxBucketNum;
    const uint32_t ready = uid->mGetPreparedNum();
    SipTrs *t = env.make(true, sipMethod_OPTIONS);
    ASSERT_NE(t, nullptr);
    const uint32_t made = uid->mGetPreparedNum() + (uid->mMaxBucketNum - size) - ready;
    EXPECT_LE(made, kSipTrsGrowAhead) << i;
    if (uid->mMaxBucketNum != size) {
      growths++;
      EXPECT_GE(ready, uid->mGrowNum) << "growth at " << i << " made its own records";
    }
    keys.push_back(sendKey(i));
    SipTrsId id = t->mTrsIdx;
    ASSERT_NE(pid->mSet(&keys.back()[0], static_cast<uint16_t>(keys.back().size()), &id, nullptr,
                        reinterpret_cast<SipTrsPIDEntry **>(&t->mTrsPIDEntry)),
              nullptr);
    trs.push_back(t);
    if (i % 7 == 6) {  // some end meanwhile, leaving holes the round robin finds
      ASSERT_EQ(env.mTe->mDeleteTrs(trs[trs.size() - 3], uTrue), sipRtn_OK);
      trs.erase(trs.end() - 3);
      keys.erase(keys.end() - 3);
    }
  }
  EXPECT_GE(growths, 5);
  std::set<SipTrsId> ids;
  for (size_t i = 0; i < trs.size(); i++) {
    EXPECT_TRUE(ids.insert(trs[i]->mTrsIdx).second) << "id handed out twice: " << trs[i]->mTrsIdx;
    EXPECT_EQ(env.mTe->mFindTrs(trs[i]->mTrsIdx), trs[i]);
    SipTrsId *found = nullptr;
    ASSERT_EQ(pid->mFind(&keys[i][0], static_cast<uint16_t>(keys[i].size()), &found), uTrue);
    EXPECT_EQ(*found, trs[i]->mTrsIdx);
  }
  EXPECT_EQ(uid->mGetHoldEntryNum(), trs.size());
  for (SipTrs *t : trs) ASSERT_EQ(env.mTe->mDeleteTrs(t, uTrue), sipRtn_OK);
  EXPECT_EQ(pid->mHoldEntry, 0u);
}

// Under a flood the table grows up to CSCF_SIP_TRS_MAX and no further: neither a growth nor the
// records made ahead for the next one pass the maximum, whatever the step and the maximum; a
// maximum below the sized capacity makes nothing past the start. At the maximum a new
// transaction is refused, and one ending makes room for the next.
TEST(SipTrsTableTest, NoRecordIsMadePastTheMaximum) {
  // The table: 16 transactions, a growth adds 3.
  const uint32_t maxima[] = {4, 16, 17, 18, 19, 20, 24, 31, 40};
  for (uint32_t most : maxima) {
    SCOPED_TRACE("maximum " + std::to_string(most));
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    SipTrsUID *uid = env.mTe->mTrsUID;
    const uint32_t sized = uid->mMaxBucketNum;
    const uint32_t bound = most > sized ? most : sized;
    env.mTe->mTrsMax = most;
    std::vector<SipTrs *> held;
    for (int i = 0; i < 60; i++) {
      SipTrs *t = nullptr;
      const SipRtn rc = env.mTe->mCreateTrs(TrsEnv::udp(), &t, uTrue, nullptr);
      EXPECT_LE(uid->mMaxBucketNum + uid->mGetPreparedNum(), bound) << "at " << i;
      if (rc != sipRtn_OK) {
        EXPECT_EQ(rc, sipRtn_NotAlloc);
        EXPECT_EQ(held.size(), most) << "refused at " << i;
        break;
      }
      held.push_back(t);
    }
    EXPECT_EQ(uid->mGetHoldEntryNum(), most);
    EXPECT_EQ(uid->mMaxBucketNum, bound) << "the table stopped short of its maximum";
    ASSERT_EQ(env.mTe->mDeleteTrs(held.back(), uTrue), sipRtn_OK);
    held.pop_back();
    SipTrs *t = nullptr;
    ASSERT_EQ(env.mTe->mCreateTrs(TrsEnv::udp(), &t, uTrue, nullptr), sipRtn_OK);
    held.push_back(t);
    EXPECT_EQ(uid->mMaxBucketNum + uid->mGetPreparedNum(), bound);
    for (SipTrs *h : held) ASSERT_EQ(env.mTe->mDeleteTrs(h, uTrue), sipRtn_OK);
  }
}

}  // namespace
