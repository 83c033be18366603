// The sync client against the sync-server stand-in on a stepped world: the table list on every
// connection, coalescing, the commit timer, the threshold, batches of 4,030 records, a lost
// connection and its retry.
#include <gtest/gtest.h>

#include <vector>

#include "GssTestEnv.h"
#include "support/LogCapture.h"

namespace gsstest {
namespace {

using GssClientTest = GssEnv;

bool same(const GenShmChgInfo &a, const GenShmChgInfo &b) {
  return a.mTblId == b.mTblId && a.mClustId == b.mClustId && a.mOp == b.mOp && a.mIndex == b.mIndex;
}

TEST_F(GssClientTest, TablesRegisteredBeforeTheConnectionGoOutOnConnectAndAgainOnEachNewOne) {
  ASSERT_TRUE(srv.start(world, kPort));
  ASSERT_EQ(gssAppInit(world, &e), uTrue);
  EXPECT_EQ(g_GssEntity, e);
  ASSERT_EQ(gssAppAddTbl(e, 0x7101, 8192, 0), uTrue);  // offset 0 is a table at the start
  ASSERT_EQ(gssAppAddTbl(e, 0x7102, 4096, 128), uTrue);
  EXPECT_TRUE(srv.mHeads.empty());
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 2; }));
  EXPECT_EQ(srv.mTables[0].mShmKey, 0x7101);
  EXPECT_EQ(srv.mTables[0].mShmSize, 8192u);
  EXPECT_EQ(srv.mTables[1].mTblOffset, 128);
  EXPECT_EQ(srv.count(GSS_MSG_ID_TBL_INFO), 1u);

  // A registration while connected sends the whole list again.
  ASSERT_EQ(gssAppAddTbl(e, 0x7103, 64, 8), uTrue);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 5; }));
  EXPECT_EQ(srv.mTables[4].mShmKey, 0x7103);
  EXPECT_EQ(srv.mHeads.back().mInfoCnt, 3u);

  {
    qtest::LogCapture cap;
    EXPECT_EQ(gssAppAddTbl(e, 0, 64, 8), uFalse);
    EXPECT_EQ(gssAppAddTbl(e, 0x7104, 0, 8), uFalse);
    EXPECT_EQ(gssAppAddTbl(nullptr, 0x7104, 64, 8), uFalse);
    EXPECT_EQ(cap.count("is zero"), 2u);
  }
  // A second creation hands back the first.
  GssEntity *again = nullptr;
  EXPECT_EQ(gssAppInit(world, &again), uTrue);
  EXPECT_EQ(again, e);
}

TEST_F(GssClientTest, ChangesAreCoalescedAgainstTheLastQueuedOne) {
  ASSERT_NO_FATAL_FAILURE(connected());
  // A record all zero is a change like any other, also as the first one.
  const std::vector<GenShmChgInfo> in = {
      chg(0, 0, genShmOp_Set, 0),   chg(5, 1, genShmOp_Set, 7),   chg(5, 1, genShmOp_Update, 7),
      chg(5, 1, genShmOp_Clean, 7), chg(5, 1, genShmOp_Clean, 7), chg(5, 1, genShmOp_Set, 8),
      chg(5, 1, genShmOp_Set, 7),   chg(5, 2, genShmOp_Set, 7),   chg(6, 2, genShmOp_Set, 7),
  };
  for (const GenShmChgInfo &c : in) EXPECT_EQ(sync(c), uTrue);
  EXPECT_EQ(e->mSyncJobCnt, 7u);
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(e->mSyncJobCnt, 0u);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 7; }));
  const std::vector<GenShmChgInfo> want = {in[0], in[1], in[3], in[5], in[6], in[7], in[8]};
  for (size_t i = 0; i < want.size(); i++) EXPECT_TRUE(same(srv.mChanges[i], want[i])) << i;
  EXPECT_EQ(srv.count(GSS_MSG_ID_CHG_INFO), 1u);

  // After a flush the last record is forgotten: the same change is queued again.
  EXPECT_EQ(sync(in[8]), uTrue);
  EXPECT_EQ(e->mSyncJobCnt, 1u);
  EXPECT_EQ(srv.mBad, 0u);
}

TEST_F(GssClientTest, TheCommitTimerSendsQueuedChangesEveryHundredMilliseconds) {
  ASSERT_NO_FATAL_FAILURE(connected());
  run(50);
  sync(chg(1, 1, genShmOp_Set, 1));
  sync(chg(1, 1, genShmOp_Set, 2));
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 2; }, 200));
  EXPECT_EQ(srv.count(GSS_MSG_ID_CHG_INFO), 1u);
  // Nothing queued: nothing sent.
  run(500);
  EXPECT_EQ(srv.count(GSS_MSG_ID_CHG_INFO), 1u);

  // A longer interval holds the changes back until it expires.
  ASSERT_EQ(gssAppChgCommitTimerIntv(e, 1000), uTrue);
  sync(chg(1, 1, genShmOp_Set, 3));
  run(500);
  EXPECT_EQ(srv.mChanges.size(), 2u);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 3; }, 800));
  {
    qtest::LogCapture cap;
    EXPECT_EQ(gssAppChgCommitTimerIntv(e, 0), uFalse);
    EXPECT_EQ(gssAppChgMaxSyncJob(e, 0), uFalse);
    EXPECT_TRUE(cap.has("mChgCommitTimerIntv fail"));
    EXPECT_TRUE(cap.has("mSetMaxSyncJob fail"));
  }
}

TEST_F(GssClientTest, PastTheThresholdTheQueueIsFlushedAtOnceInBatchesOf4030) {
  ASSERT_NO_FATAL_FAILURE(connected());
  ASSERT_EQ(gssAppChgCommitTimerIntv(e, 9000), uTrue);  // no timer flush in this test
  for (uint32_t i = 0; i < 1000; i++) sync(chg(1, 0, genShmOp_Set, i));
  EXPECT_EQ(e->mSyncJobCnt, 1000u);
  sync(chg(1, 0, genShmOp_Set, 1000));  // the 1,001st
  EXPECT_EQ(e->mSyncJobCnt, 0u);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 1001; }));

  ASSERT_EQ(gssAppChgMaxSyncJob(e, 100000), uTrue);
  for (uint32_t i = 0; i < 4031; i++) sync(chg(2, 0, genShmOp_Update, i));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 1001 + 4031; }));
  ASSERT_GE(srv.mHeads.size(), 2u);
  EXPECT_EQ(srv.mHeads[srv.mHeads.size() - 2].mInfoCnt, 4030u);
  EXPECT_EQ(srv.mHeads[srv.mHeads.size() - 2].mSize, 64504u);
  EXPECT_EQ(srv.mHeads.back().mInfoCnt, 1u);
  for (uint32_t i = 0; i < 4031; i++) ASSERT_EQ(srv.mChanges[1001 + i].mIndex, i);
  // Heads are numbered in the order they were sent.
  for (size_t i = 1; i < srv.mHeads.size(); i++)
    EXPECT_GT(srv.mHeads[i].mSeq, srv.mHeads[i - 1].mSeq);
}

// A long run: the stand-in keeps its latest changes and heads, and counts all of them.
TEST_F(GssClientTest, TheStandInKeepsTheLatestChangesAndCountsEveryOne) {
  ASSERT_NO_FATAL_FAILURE(connected());
  ASSERT_EQ(gssAppChgCommitTimerIntv(e, 9000), uTrue);
  ASSERT_EQ(gssAppChgMaxSyncJob(e, 100000), uTrue);
  const uint32_t n = 3 * 4030 + 1;
  ASSERT_GT(n, srv.mChanges.keep());
  for (uint32_t i = 0; i < n; i++) sync(chg(1, 0, genShmOp_Set, i));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  ASSERT_TRUE(until([&] { return srv.mChanges.total() == n; }));
  ASSERT_EQ(srv.mChanges.size(), srv.mChanges.keep());
  for (size_t i = 0; i < srv.mChanges.size(); i++)
    ASSERT_EQ(srv.mChanges[i].mIndex, n - srv.mChanges.keep() + i) << i;
  EXPECT_EQ(srv.count(GSS_MSG_ID_CHG_INFO), 4u);
}

// A commit is in the stand-in's socket when it returns: drained without the world, and still
// after the client ended, the way a standby's mate reads what a killed active sent.
TEST_F(GssClientTest, ACommittedChangeIsReadByTheStandInsDrainEvenAfterTheClientEnded) {
  ASSERT_NO_FATAL_FAILURE(connected());
  sync(chg(1, 1, genShmOp_Set, 1));
  sync(chg(1, 1, genShmOp_Set, 2));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(srv.drain(), 1u);
  ASSERT_EQ(srv.mChanges.size(), 2u);
  EXPECT_TRUE(same(srv.mChanges[1], chg(1, 1, genShmOp_Set, 2)));
  EXPECT_EQ(srv.drain(), 0u);

  sync(chg(2, 1, genShmOp_Reset, 7));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  gssAppTerm(e);
  EXPECT_EQ(srv.drain(), 1u);
  ASSERT_EQ(srv.mChanges.size(), 3u);
  EXPECT_TRUE(same(srv.mChanges[2], chg(2, 1, genShmOp_Reset, 7)));
  EXPECT_EQ(srv.peers(), 0u);
}

// Held sends: the messages commits make wait until the last release and then reach the server
// as single writes would have, each with its own head and sequence number, in order.
TEST_F(GssClientTest, HeldMessagesLeaveAtTheLastReleaseAsSingleWritesWouldHave) {
  ASSERT_NO_FATAL_FAILURE(connected());
  ASSERT_EQ(gssAppChgCommitTimerIntv(e, 9000), uTrue);
  e->mHoldOut();
  e->mHoldOut();
  sync(chg(1, 1, genShmOp_Set, 1));
  sync(chg(1, 1, genShmOp_Set, 2));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(e->mSyncJobCnt, 0u);
  sync(chg(2, 1, genShmOp_Update, 2));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(gssAppCommit(e), uTrue);  // nothing queued: nothing made
  EXPECT_EQ(e->mReleaseOut(), uTrue);
  EXPECT_EQ(srv.drain(), 0u);
  EXPECT_EQ(e->mReleaseOut(), uTrue);
  EXPECT_EQ(srv.drain(), 2u);
  ASSERT_EQ(srv.mHeads.size(), 2u);
  EXPECT_EQ(srv.mHeads[0].mInfoCnt, 2u);
  EXPECT_EQ(srv.mHeads[0].mSize, 24u + 2 * 16u);
  EXPECT_EQ(srv.mHeads[1].mInfoCnt, 1u);
  EXPECT_EQ(srv.mHeads[1].mSeq, srv.mHeads[0].mSeq + 1);
  ASSERT_EQ(srv.mChanges.size(), 3u);
  EXPECT_TRUE(same(srv.mChanges[0], chg(1, 1, genShmOp_Set, 1)));
  EXPECT_TRUE(same(srv.mChanges[2], chg(2, 1, genShmOp_Update, 2)));
  // Released without a hold: commits write at once again.
  EXPECT_EQ(e->mReleaseOut(), uTrue);
  sync(chg(3, 1, genShmOp_Set, 3));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(srv.drain(), 1u);

  // What the transport takes in one write is the bound: a full message held, the next one
  // writes it first.
  ASSERT_EQ(gssAppChgMaxSyncJob(e, 100000), uTrue);
  e->mHoldOut();
  for (uint32_t i = 0; i < 4030; i++) sync(chg(4, 0, genShmOp_Set, i));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(srv.drain(), 0u);
  for (uint32_t i = 0; i < 4030; i++) sync(chg(5, 0, genShmOp_Set, i));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  EXPECT_EQ(srv.drain(), 1u);
  EXPECT_EQ(e->mReleaseOut(), uTrue);
  EXPECT_EQ(srv.drain(), 1u);
  EXPECT_EQ(srv.mChanges.total(), 4u + 2 * 4030u);
  EXPECT_EQ(srv.mBad, 0u);
}

// A held write that fails is reported for each message it held, as their own writes would be.
TEST_F(GssClientTest, AHeldWriteThatFailsReportsEachMessage) {
  ASSERT_NO_FATAL_FAILURE(connected());
  e->mHoldOut();
  sync(chg(1, 1, genShmOp_Set, 1));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  sync(chg(1, 1, genShmOp_Set, 2));
  sync(chg(1, 1, genShmOp_Set, 3));
  ASSERT_EQ(gssAppCommit(e), uTrue);
  e->mDUZIState = bkCTCPStateCLOSE;
  qtest::LogCapture cap;
  EXPECT_EQ(e->mReleaseOut(), uFalse);
  EXPECT_TRUE(cap.has("<mSendMsg> : TCP Send fail. size(40) err("));
  EXPECT_TRUE(cap.has("<mSendMsg> : TCP Send fail. size(56) err("));
  EXPECT_EQ(srv.drain(), 0u);
}

TEST_F(GssClientTest, WithoutAConnectionChangesStayQueued) {
  ASSERT_EQ(gssAppInit(world, &e), uTrue);  // no server yet
  {
    qtest::LogCapture cap;
    for (uint32_t i = 0; i < 1001; i++) ASSERT_EQ(sync(chg(1, 0, genShmOp_Set, i)), uTrue);
    EXPECT_TRUE(cap.has("<mCommit> : Cannot send.."));
  }
  EXPECT_EQ(e->mSyncJobCnt, 1001u);
  EXPECT_EQ(gssAppCommit(e), uFalse);
  // The server comes up: the transport's retry connects, the table list and the queue go out.
  gssAppAddTbl(e, 0x7101, 64, 0);
  ASSERT_TRUE(srv.start(world, kPort));
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 1001; }, 5000));
  EXPECT_EQ(srv.mTables.size(), 1u);
  EXPECT_EQ(srv.mHeads.front().mMsgId, static_cast<uint32_t>(GSS_MSG_ID_TBL_INFO));
}

TEST_F(GssClientTest, ALostConnectionDropsTheQueueAndIsRetriedAfterOneSecond) {
  ASSERT_NO_FATAL_FAILURE(connected());
  gssAppAddTbl(e, 0x7101, 64, 0);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  ASSERT_EQ(gssAppChgCommitTimerIntv(e, 9000), uTrue);
  ASSERT_EQ(gssAppChgMaxSyncJob(e, 100000), uTrue);
  for (uint32_t i = 0; i < 5000; i++) sync(chg(1, 0, genShmOp_Set, i));
  EXPECT_EQ(e->mSyncJobCnt, 5000u);

  srv.drop();
  ASSERT_TRUE(until([&] { return e->mReTryTmId != 0; }));
  EXPECT_EQ(e->mSyncJobCnt, 0u);
  EXPECT_EQ(e->mSyncJob->mCurPCount, 0u);
  EXPECT_EQ(e->mCommitTmId, 0u);
  EXPECT_EQ(e->mIsConnected(), uFalse);
  // The next change is the first of a new queue.
  sync(chg(1, 0, genShmOp_Set, 4999));
  EXPECT_EQ(e->mSyncJobCnt, 1u);

  // About a second later the client is back, sends the table list again, then the queue on the
  // commit timer's default interval.
  const int64_t lost = qtest::nowMs();
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 2; }, 3000));
  EXPECT_GE(qtest::nowMs() - lost, 1000);
  EXPECT_LT(qtest::nowMs() - lost, 1500);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() == 1; }, 300));
  EXPECT_EQ(srv.mChanges[0].mIndex, 4999u);
  EXPECT_EQ(srv.mBad, 0u);
}

TEST_F(GssClientTest, ChangesNeedTheProcessClient) {
  GenShmChgInfo c = chg(1, 1, genShmOp_Set, 1);
  qtest::LogCapture cap;
  int dummy = 0;
  EXPECT_EQ(gssAppSync(&dummy, &c), uFalse);
  EXPECT_TRUE(cap.has("<gssAppSync> : First gssAppInit()"));
  EXPECT_EQ(gssAppSync(nullptr, &c), uFalse);
  EXPECT_EQ(gssAppSync(&dummy, nullptr), uFalse);
  EXPECT_EQ(gssAppInit(nullptr, &e), uFalse);
  // Any user pointer queues into the process's client.
  ASSERT_EQ(gssAppInit(world, &e), uTrue);
  EXPECT_EQ(gssAppSync(&dummy, &c), uTrue);
  EXPECT_EQ(e->mSyncJobCnt, 1u);
}

}  // namespace
}  // namespace gsstest
