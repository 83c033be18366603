// The call table to the byte, call ids, the default parameters and the event records the
// application compiles against.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipCallTestEnv.h"
#include "sip/SipCallMgr/SipCallStr.h"

namespace {

using sipcalltest::CallEnv;
using sipcalltest::kClust;
using sipcalltest::kClust2;

// Adds nothing to CallEnv: each test starts on the 8-call, two-cluster table that SetUp builds and
// TearDown removes.
class SipCallTypeTest : public CallEnv {};

TEST_F(SipCallTypeTest, GoldenLayoutOfTheCallTable) {
  struct Case {
    uint32_t n, c;
    uint64_t size;
  };
  // The table information (264), then per cluster the plane head (168), n entry offsets and n
  // slots of 1,456 bytes (the 1,440-byte record behind an 8-byte used mark, then mUserIdx).
  const Case cases[] = {{1000, 1, 1464432}, {1000, 2, 2928600}, {8, 2, 24024}, {0, 1, 432}};
  // The sizes are written out as numbers, so a change to the record shows up here. For 8 calls in
  // 2 clusters: 264 + 2 * (168 + 8 * 1464) = 24024, where 1464 is an 8-byte entry offset plus a
  // 1,456-byte slot.
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.n) + "/" + std::to_string(k.c));
    EXPECT_EQ(SipCallCtxMgr::sTableSize(k.c, k.n), k.size);
    // startCalls terminates the previous table before it makes the next one on the same key, and
    // it replaces ent. Pointers into the manager therefore have to be read after this call.
    startCalls(k.n, k.c);
    const SipCallCtxMgr *m = ent->mCallDataMgr->mCallCtxMgr;
    EXPECT_EQ(m->mTableSize, k.size);
    EXPECT_EQ(m->mShm.mGetShmSize(), k.size);
    EXPECT_EQ(m->mOffset, 0);
    const char *area = m->mShm.mGetShmPtr();
    const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(area);
    EXPECT_EQ(info->mTblId, 31u);
    EXPECT_EQ(info->mVClusterCnt, k.c);
    EXPECT_EQ(info->mShmType, genShmType_UId);
    EXPECT_EQ(info->mIsComplete, uTrue);
    for (uint32_t i = 0; i < k.c; ++i) {
      EXPECT_EQ(info->mVClusterInfo[i].mVClusterId, i == 0 ? kClust : kClust2);
      // Plane offsets count from the start of the segment: with 8 calls the second cluster begins
      // at 264 + 168 + 11712 = 12144.
      EXPECT_EQ(info->mVClusterInfo[i].mOffset, static_cast<int64_t>(264 + i * (168 + 1464 * k.n)));
      const GenShmUId2Head *h = m->mShmUId->mShmVC[i]->mHead;
      EXPECT_EQ(reinterpret_cast<const char *>(h) - area, info->mVClusterInfo[i].mOffset);
      EXPECT_EQ(h->mTblId, 31u);
      EXPECT_EQ(h->mMaxEleNum, k.n);
      // Slots are numbered from 1, so a table for no calls has the empty range 1 to 0.
      EXPECT_EQ(h->mMinEleIndex, 1);
      EXPECT_EQ(h->mMaxEleIndex, static_cast<int32_t>(k.n));
      EXPECT_EQ(h->mArrayOffset, 168);
      EXPECT_EQ(h->mObjSize, 1440u);
      EXPECT_EQ(h->mEntrySize, 1456u);
      EXPECT_EQ(h->mHoldNum, 0u);
      // With no entries there is no first offset to read. Otherwise it counts from the plane head,
      // not from the segment, and points just past the offset array: 168 + 8 * 8 = 232 for 8
      // calls.
      if (k.n > 0) {
        int64_t first;
        memcpy(&first, reinterpret_cast<const char *>(h) + 168, sizeof(first));
        EXPECT_EQ(first, 168 + 8 * static_cast<int64_t>(k.n));
      }
    }
  }
}

TEST_F(SipCallTypeTest, AnIdNamesClusterInstanceSecondAndSlot) {
  // 65537 is 0x10001, so the 16 bits that go into the id are 0001.
  qtest::gNow = {65537, 0};
  SipCallCtx *c = nullptr;
  // Nothing is released in between, so the seventh call of the cluster sits in slot 7. Instance 1
  // is not the fixture's own 3, which shows that the id takes the instance from the argument.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(sipCallGetCtx(kClust2, 1, &c), uTrue);
  EXPECT_EQ(c->callId, 0x0201000100000007ull);
  EXPECT_EQ(c->clustId, 2);
  EXPECT_EQ(c->instId, 1);
  EXPECT_EQ(sipCallIdClust(c->callId), 2);
  EXPECT_EQ(sipCallIdInst(c->callId), 1);
  EXPECT_EQ(sipCallIdSlot(c->callId), 7u);
  // Only the low 16 bits of the second: 65,536 seconds later the same slot makes the same id.
  EXPECT_EQ(sipCallMakeId(2, 1, 65537 + 65536, 7), c->callId);
  // With each field at its maximum all 64 bits are set: 8 for the cluster, 8 for the instance, 16
  // for the second and 32 for the slot, with no gap between them.
  EXPECT_EQ(sipCallMakeId(0xff, 0xff, 0xffff, 0xffffffffu), 0xffffffffffffffffull);
}

TEST_F(SipCallTypeTest, DefaultsEventsAndTheirNames) {
  const SipCallParm &p = kSipCallDefaultParm;
  EXPECT_EQ(p.mNoRespondTimer, 5u);
  EXPECT_EQ(p.mNoAnswerTimer, 180u);
  EXPECT_EQ(p.mSendTrying2INVITE, uTrue);
  EXPECT_EQ(p.mSendACK2Non2xx, uTrue);
  EXPECT_EQ(p.mSend2xx2CANCEL, uTrue);
  EXPECT_EQ(p.mMaxAuthCnt, 3);
  EXPECT_EQ(p.mSupportSessTimer, uTrue);
  EXPECT_EQ(p.mActUAOnSessTimer, uFalse);
  EXPECT_EQ(p.mMinSE, 90u);
  EXPECT_STREQ(STR_SipCallParm(&p),
               "mNoRespondTimer(5) mNoAnswerTimer(180) mSendTrying2INVITE(T) mSendACK2Non2xx(T) "
               "mSend2xx2CANCEL(T) mMaxAuthCnt(3) mSupportSessTimer(T) mActUAOnSessTimer(F) "
               "mMinSE(90)");

  // A timer's event is the first timer event plus the timer id, here 0x22000001 + 5, so both
  // enumerations must keep the same order.
  EXPECT_EQ(sipCallTimerEvt_Respond_await_expired + sipCallTimerId_Sess_expiration_await,
            0x22000006u);
  EXPECT_EQ(sipCallTimerEvt_Sess_expiration_await_expired, 0x22000006u);
  EXPECT_EQ(sipCallCmdEvt_ReqAuth, 0x2100000au);
  EXPECT_EQ(sipCallFlag::waitAll, 0x7ff80u);  // bits 7 to 18

  // The union is zero for an event that fills none of it.
  SipCallEvt e;
  memset(&e, 0, sizeof(e));
  e.evtId = sipCallEvtId_NeedSync;
  const unsigned char zero[8] = {};
  EXPECT_EQ(memcmp(&e.evtInfo, zero, sizeof(zero)), 0);
  e.evtId = sipCallEvtId_SessExpired;
  e.evtInfo.sessExpired.reason = sipCallSessExpiredRsn_Trs_timeout;
  e.evtInfo.sessExpired.method = sipMethod_UPDATE;
  // Read as plain words, the record must hold the event id first and the union directly behind it,
  // without padding.
  uint32_t words[3];
  memcpy(words, &e, sizeof(words));
  EXPECT_EQ(words[0], 22u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], static_cast<uint32_t>(sipMethod_UPDATE));

  struct Name {
    const char *got, *want;
  };
  // Values past either end of an enumeration must give the fixed unknown text, hence the cases
  // above the range and the one at -1.
  const Name names[] = {
      {STR_SipCallState(sipCallState_Early), "sipCallState_Early"},
      {STR_SipCallState(static_cast<SipCallState>(11)), "unknown_SipCallState"},
      {STR_SipCallState(static_cast<SipCallState>(-1)), "unknown_SipCallState"},
      {STR_SipCallType(sipCallType_Term), "sipCallType_Term"},
      {STR_SipCallEvtId(sipCallEvtId_ServerTrsTimeout), "sipCallEvtId_ServerTrsTimeout"},
      {STR_SipCallEvtId(static_cast<SipCallEvtId>(26)), "unknown_SipCallEvtId"},
      {STR_SipCallRelCause(sipCallRelCause_MaxAuthCntReached), "sipCallRelCause_MaxAuthCntReached"},
      {STR_SipCallRelLoc(sipCallRelLoc_Remote), "sipCallRelLoc_Remote"},
      {STR_SipCallTimeId(sipCallTimeId_Release), "sipCallTimeId_Release"},
      {STR_SipCallTimeId(static_cast<SipCallTimeId>(6)), "unknown_SipCallTimeId"},
      {STR_SipCallSessExpiredRsn(sipCallSessExpiredRsn_No_refresh),
       "sipCallSessExpiredRsn_No_refresh"},
      {STR_SipCallTimerId(sipCallTimerId_Respond_await), "sipCallTimerId_Respond_await"},
      {STR_SipCallSessRefresher(7), "unknown_SipCallSessRefresher"},
      {STR_SipCallSessRefresherParm(2), "sipCallSessRefresherParm_Uas"},
  };
  for (const Name &n : names) EXPECT_STREQ(n.got, n.want);
}

}  // namespace
