// The call segment across processes: another instance waiting for the master's layout, a
// restarted master keeping the calls, refusals that remove nothing they did not create, and the
// load and unload of a cluster at a switch-over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "SipCallTestEnv.h"
#include "base/Util/UOs.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

using sipcalltest::callCapa;
using sipcalltest::CallEnv;
using sipcalltest::gPosted;
using sipcalltest::kClust;
using sipcalltest::kClust2;
using sipcalltest::kInst;

class SipCallShmTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    qtest::shmTestWaitReset();
    UShmHandler::sSetWaitFn(qtest::shmTestWait);
  }
  void TearDown() override {
    UShmHandler::sSetWaitFn(nullptr);
    qtest::LogFixture::TearDown();
  }

  bool open(SipCallCtxMgr &m, uint32_t n, Boolean master, uint32_t c = 2, int32_t tblId = 31) {
    SipCapaInfo k = callCapa(mGuard.key(), n, c, tblId, master);
    return m.mInit(&k) == uTrue && m.mOpen(master) == uTrue;
  }
  // A call put straight into the table, as the record operations leave it.
  static SipCallCtx *put(SipCallCtxMgr &m, uint32_t clust, uint32_t cseq) {
    int32_t uid = 0;
    SipCallCtx *c = nullptr;
    if (m.mShmUId->mPreSet(clust, &uid, &c, nullptr) != uTrue) return nullptr;
    memset(static_cast<void *>(c), 0, sizeof(*c));
    c->clustId = static_cast<uint8_t>(clust);
    c->instId = kInst;
    c->callId = sipCallMakeId(c->clustId, kInst, 0, static_cast<uint32_t>(uid));
    c->invCSeq = cseq;
    return c;
  }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
};

TEST_F(SipCallShmTest, AnotherInstanceWaitsForTheMastersLayoutAndReadsItsCalls) {
  int waiting[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = qtest::startChild([&] {
    qtest::gShmWaitSignalFd = waiting[1];  // tells the parent it waits for the segment
    SipCallCtxMgr m;
    if (!open(m, 8, uFalse)) return 1;
    if (m.mShm.mGetIsCreated() == uTrue) return 2;
    char c;
    if (read(go[0], &c, 1) != 1) return 3;
    SipCallCtx *ctx = nullptr;
    if (m.mShmUId->mFind(kClust2, 1, &ctx, nullptr) != uTrue) return 4;
    if (ctx->invCSeq != 314) return 5;
    if (m.mShmUId->mShmVC[0]->mShmChgNtfyFn != nullptr) return 6;  // no sync client: no hook
    m.mTerm();                                                     // a non-master detaches only
    return 0;
  });
  ASSERT_GT(child, 0);
  char c;
  ASSERT_EQ(read(waiting[0], &c, 1), 1);
  SipCallCtxMgr m;
  ASSERT_TRUE(open(m, 8, uTrue));
  EXPECT_EQ(m.mShm.mGetIsCreated(), uTrue);
  ASSERT_NE(put(m, kClust2, 314), nullptr);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {waiting[0], waiting[1], go[0], go[1]}) close(fd);
  EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
  m.mTerm();  // the master removes it
  EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
}

TEST_F(SipCallShmTest, ARestartedMasterKeepsTheCalls) {
  // The first master dies holding its calls: nothing closes its handle.
  qtest::ChildResult r = qtest::runInChild([&] {
    SipCallCtxMgr *m = new SipCallCtxMgr();
    if (!open(*m, 4, uTrue)) return 1;
    if (put(*m, kClust, 1) == nullptr || put(*m, kClust, 2) == nullptr) return 2;
    _exit(0);
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  SipCallCtxMgr m;
  qtest::LogCapture cap;
  ASSERT_TRUE(open(m, 4, uTrue));
  EXPECT_EQ(m.mShm.mGetIsCreated(), uFalse);
  EXPECT_EQ(m.mShmUId->mGetHoldEleNum(kClust), 2u);
  SipCallCtx *ctx = nullptr;
  ASSERT_EQ(m.mShmUId->mFind(kClust, 2, &ctx, nullptr), uTrue);
  EXPECT_EQ(ctx->invCSeq, 2u);
  EXPECT_TRUE(cap.has("<SipCallCtxMgr::mOpen> mShmUId->ChgNtfyUser(31) OK"));
  EXPECT_TRUE(cap.has("<SipCallCtxMgr::mOpen> CALL_CTX_UID->mGetHoldEleNum(clustId:1)(2) OK"));
  EXPECT_TRUE(cap.has("<SipCallCtxMgr::mOpen> CALL_CTX_UID->mGetHoldEleNum(clustId:2)(0) OK"));
  // A reader without table id attaches whatever id the segment holds.
  SipCallCtxMgr reader;
  ASSERT_TRUE(open(reader, 4, uFalse, 2, -1));
  EXPECT_EQ(reader.mShmUId->mGetHoldEleNum(kClust), 2u);
  reader.mTerm();
  m.mShm.mKeepSegment();
}

// Every refusal leaves the segment that holds the calls in place.
TEST_F(SipCallShmTest, AStartWithAnotherSizeOrTableIdFailsWithItsReasonAndRemovesNothing) {
  {
    SipCallCtxMgr m;
    qtest::LogCapture cap;
    const bool opened = open(m, 4, uFalse);  // nobody lays it out
    cap.text();
    EXPECT_FALSE(opened);
    EXPECT_EQ(qtest::gShmWaits, 60);  // the attach retries of the handler
    EXPECT_TRUE(cap.has("<SipCallCtxMgr::mOpen> shm open fail."));
    EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);  // nothing made
  }
  SipCallCtxMgr master;
  ASSERT_TRUE(open(master, 4, uTrue));
  ASSERT_NE(put(master, kClust, 7), nullptr);
  struct Case {
    const char *name;
    uint32_t n;
    Boolean isMaster;
    int32_t tblId;
    const char *log;
  };
  const Case cases[] = {
      {"a larger non-master", 5, uFalse, 31, "<SipCallCtxMgr::mOpen> shm open fail."},
      {"a smaller non-master", 3, uFalse, 31, "<SipCallCtxMgr::mOpen> shm open fail."},
      {"a master of another size", 3, uTrue, 31, "<SipCallCtxMgr::mOpen> shm open fail."},
      {"a non-master of another table id", 4, uFalse, 32,
       "<SipCallCtxMgr::mOpen> polling timeout. err(<mChkInitCompleted> Inputed tblId(32) is "
       "invalid.(MyID:31))"},
      {"a master of another table id", 4, uTrue, 32,
       "<SipCallCtxMgr::mOpen> polling timeout. err(<mChkInitCompleted> Inputed tblId(32) is "
       "invalid.(MyID:31))"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    qtest::gShmWaits = 0;
    SipCallCtxMgr m;
    qtest::LogCapture cap;
    const bool opened = open(m, k.n, k.isMaster, 2, k.tblId);
    EXPECT_TRUE(cap.has(k.log)) << cap.text();
    EXPECT_FALSE(opened);
    if (k.tblId != 31) {
      EXPECT_EQ(qtest::gShmWaits, 10);  // checked once, then ten more times
    }
    EXPECT_EQ(m.mShmUId, nullptr);
    ASSERT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
    SipCallCtx *ctx = nullptr;
    ASSERT_EQ(master.mShmUId->mFind(kClust, 1, &ctx, nullptr), uTrue);
    EXPECT_EQ(ctx->invCSeq, 7u);
  }
  {
    // More clusters than the capacities carry, or a second start of an open manager.
    SipCallCtxMgr m;
    SipCapaInfo k = callCapa(mGuard.key(), 4, 3);
    EXPECT_EQ(m.mInit(&k), uFalse);
    EXPECT_EQ(m.mInit(nullptr), uFalse);
    k = callCapa(mGuard.key(), 4, 2);
    EXPECT_EQ(master.mInit(&k), uFalse);
    EXPECT_EQ(master.mOpen(uTrue), uFalse);
  }
  EXPECT_EQ(master.mShmUId->mGetHoldEleNum(kClust), 1u);
}

// Only an orderly termination removes the calls; dropping the data manager keeps them.
TEST_F(SipCallShmTest, OnlyTerminationRemovesTheSegment) {
  SipCallDataMgr *d = new SipCallDataMgr();
  SipCapaInfo k = callCapa(mGuard.key(), 4, 2);
  ASSERT_EQ(d->mInitialize(&k), uTrue);
  ASSERT_NE(put(*d->mCallCtxMgr, kClust, 9), nullptr);
  delete d;
  ASSERT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
  d = new SipCallDataMgr();
  ASSERT_EQ(d->mInitialize(&k), uTrue);
  EXPECT_EQ(d->mCallCtxMgr->mShm.mGetIsCreated(), uFalse);
  EXPECT_EQ(d->mCallCtxMgr->mShmUId->mGetHoldEleNum(kClust), 1u);
  d->mTerminate();
  EXPECT_EQ(d->mCallCtxMgr, nullptr);
  delete d;
  EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
}

class SipCallLoadTest : public CallEnv {
 protected:
  // A call of instance inst in cluster 1 in state s.
  SipCallCtx *callOf(uint8_t inst, SipCallState s) {
    SipCallCtx *c = nullptr;
    if (sipCallGetCtx(kClust, inst, &c) != uTrue) return nullptr;
    if (sipCallInitCtx(c, sipCallType_Term, 0x0100000000000055ull, s, nullptr, nullptr) != uTrue) {
      return nullptr;
    }
    return c;
  }
  static bool alive(uint32_t tmId) {
    BkTTm t;
    return tmId != 0 && bkTTmGetUserTTm(tmId, &t) == bkRtn_SUCCESS;
  }
};

TEST_F(SipCallLoadTest, LoadKeepsThisInstancesConfirmedCallsAndUnloadStopsOnlyItsTimers) {
  SipCallCtx *confirmed = callOf(kInst, sipCallState_Confirmed);
  SipCallCtx *early = callOf(kInst, sipCallState_Early);
  SipCallCtx *released = callOf(kInst, sipCallState_Released);
  SipCallCtx *otherConfirmed = callOf(kInst + 1, sipCallState_Confirmed);
  SipCallCtx *otherEarly = callOf(kInst + 1, sipCallState_Early);
  ASSERT_NE(otherEarly, nullptr);
  // The early call stands on a real dialog: its removal lets go of it.
  SipDlgId d = dlg("lt-early");
  early->dlgInfo.dlgList[0].mDlgId = d;
  // A kept record as the mate's process may have written it.
  confirmed->dlgInfo.mDlgCnt = 9;
  confirmed->dlgInfo.mDetDlgIdx = 7;
  memset(confirmed->dlgInfo.dlgList[3].mTag, 'q', kSipCallTagLen);
  const SipCallId keep = confirmed->callId, gone1 = early->callId, gone2 = released->callId;
  const SipCallId other1 = otherConfirmed->callId, other2 = otherEarly->callId;

  {
    qtest::LogCapture cap;
    ent->mCallDataMgr->mLoadCallCtx(kClust2, kInst);  // an empty plane: nothing to say
    EXPECT_FALSE(cap.has("@@@"));
  }
  {
    qtest::LogCapture cap;
    ent->mCallDataMgr->mLoadCallCtx(kClust, kInst);
    EXPECT_TRUE(cap.has("@@@ BEFORE :: clusterId(1) CALL_CTX_UID->mGetHoldEleNum(5)"));
    EXPECT_TRUE(cap.has("@@@ stable call count:1 unstable call count:2 (clusterId:1 instId:3) "));
    EXPECT_TRUE(cap.has("@@@ AFTER :: clusterId(1) CALL_CTX_UID->mGetHoldEleNum(3)"));
    EXPECT_TRUE(cap.has("record out of bounds: cut"));
  }
  SipCallCtx *c = nullptr;
  ASSERT_EQ(sipCallFindCtx(keep, &c), uTrue);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::needSyncWithDlg));
  EXPECT_EQ(c->dlgInfo.mDlgCnt, 5);
  EXPECT_EQ(c->dlgInfo.mDetDlgIdx, 0);
  EXPECT_EQ(strlen(c->dlgInfo.dlgList[3].mTag), 63u);
  EXPECT_EQ(sipCallFindCtx(gone1, &c), uFalse);
  EXPECT_EQ(sipCallFindCtx(gone2, &c), uFalse);
  EXPECT_FALSE(dlgAlive(d));
  for (SipCallId id : {other1, other2}) {
    ASSERT_EQ(sipCallFindCtx(id, &c), uTrue);
    EXPECT_FALSE(sipCallHasFlag(c, sipCallFlag::needSyncWithDlg));
  }

  // Standby: this instance's timers stop, the other's run on; every record stays.
  SipCallCtx *mine = nullptr, *theirs = nullptr;
  ASSERT_EQ(sipCallFindCtx(keep, &mine), uTrue);
  ASSERT_EQ(sipCallFindCtx(other1, &theirs), uTrue);
  ASSERT_EQ(sipCallSetTimer(mine, sipCallTimerId_Sess_expiration_await, 90), uTrue);
  ASSERT_EQ(sipCallSetTimer(mine, sipCallTimerId_Call_complete_await, 10), uTrue);
  ASSERT_EQ(sipCallSetTimer(theirs, sipCallTimerId_Sess_expiration_await, 90), uTrue);
  const uint32_t mineTm = mine->timer.tmVal[sipCallTimerId_Sess_expiration_await];
  const uint32_t theirTm = theirs->timer.tmVal[sipCallTimerId_Sess_expiration_await];
  {
    qtest::LogCapture cap;
    ent->mCallDataMgr->mUnloadCallCtx(kClust, kInst);
    EXPECT_TRUE(cap.has("@@@ stable call count:1 unstable call count:0 (clusterId:1 instId:3) "));
  }
  EXPECT_FALSE(alive(mineTm));
  EXPECT_EQ(mine->timer.tmVal[sipCallTimerId_Sess_expiration_await], 0u);
  EXPECT_EQ(mine->timer.tmVal[sipCallTimerId_Call_complete_await], 0u);
  EXPECT_TRUE(alive(theirTm));
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust), 3u);
  mStack->advanceMs(91000);
  ASSERT_EQ(gPosted.size(), 1u);
  EXPECT_EQ(gPosted[0].callId, other1);
}

// A plane the mate wrote is recounted before the load walks it.
TEST_F(SipCallLoadTest, LoadRecountsAPlaneTheMateWrote) {
  CallShmUId_2_ *plane = tbl()->mShmVC[0];
  // Slots 2 and 5 hold calls of this instance; slot 7 one whose id names slot 3, which must
  // stay free.
  struct Mate {
    uint32_t slot, named;
    SipCallState state;
  };
  for (const Mate &k : {Mate{2, 2, sipCallState_Confirmed}, Mate{5, 5, sipCallState_Trying},
                        Mate{7, 3, sipCallState_Confirmed}}) {
    CallShmUId_2_Ele *e = nullptr;
    ASSERT_EQ(plane->mFindEle(k.slot - 1, &e), uTrue);
    e->mIsUsed = uTrue;
    memset(static_cast<void *>(&e->mBase), 0, sizeof(e->mBase));
    e->mBase.clustId = kClust;
    e->mBase.instId = kInst;
    e->mBase.callId = sipCallMakeId(kClust, kInst, 9, k.named);
    e->mBase.callState = k.state;
  }
  plane->mHead->mNeedRebuild = uTrue;
  {
    qtest::LogCapture cap;
    ent->mCallDataMgr->mLoadCallCtx(kClust, kInst);
    EXPECT_TRUE(cap.has(") does not name clustId:1 uid:7: slot freed"));
    EXPECT_TRUE(cap.has("@@@ stable call count:1 unstable call count:2 (clusterId:1 instId:3) "));
  }
  EXPECT_EQ(plane->mHead->mNeedRebuild, uFalse);
  EXPECT_EQ(tbl()->mGetHoldEleNum(kClust), 1u);
  EXPECT_EQ(tbl()->mIsUsed(kClust, 3), uFalse);
  EXPECT_EQ(tbl()->mIsUsed(kClust, 7), uFalse);
  SipCallCtx *c = nullptr;
  ASSERT_EQ(sipCallFindCtx(sipCallMakeId(kClust, kInst, 9, 2), &c), uTrue);
  EXPECT_TRUE(sipCallHasFlag(c, sipCallFlag::needSyncWithDlg));
  qtest::LogCapture cap;
  ent->mCallDataMgr->mLoadCallCtx(9, kInst);  // a cluster the table does not hold
  EXPECT_TRUE(cap.has("FAIL CALL_CTX_UID->mRebuild(clustId:9)"));
}

}  // namespace
