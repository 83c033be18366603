// The P-CSCF context store: the creator and an instance in another process sharing every table,
// the waits and refusals of an attacher, bad parameters and segments, and replication of the
// five tables through the sync client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BcmCtxStoreEnv.h"
#include "GssTestEnv.h"
#include "base/Util/UOs.h"
#include "cscf/Vuv/BcmPcscfCTX.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Runs the context store over a real System V segment: creation, attachment from another process
// or a second instance, refusals and replication. storeParam describes a small store, and
// constructing a BcmPcscfCtxMgr from it opens the segment, sets up the tables and registers the
// object in sInstance; tests then read mIsValid and the captured log. The two-process test depends
// on order, which two pipes enforce: the child must be waiting before the parent creates the
// segment, and the parent must store its call before the child looks for it. The replication tests
// at the end watch what a sync server receives.
constexpr uint32_t kClustA = 7;
constexpr uint32_t kClustB = 9;

// Two records of a kind per cluster are enough to fill a table within a test. One tblId goes to
// all five tables, and -1 keeps them out of replication. A clust of 3 still fills two ids, since
// the record has room for no more.
BcmPcscfParam_ storeParam(key_t key, Boolean master, int32_t tblId = -1, uint32_t clust = 2) {
  BcmPcscfParam_ p{};
  p.mMaxCallNum = 2;
  p.mMaxBindNum = 2;
  p.mMaxSubsNum = 2;
  p.mShmKey = static_cast<uint32_t>(key);
  for (int32_t &id : p.mTblId) id = tblId;
  p.mClustNum = clust;
  p.mClustIDs[0] = kClustA;
  p.mClustIDs[1] = kClustB;
  p.mIsMaster = master;
  return p;
}

class BcmPcscfStoreTest : public bcmctxtest::StoreTest<BcmPcscfCtxMgr> {};

// What the attaching child writes into each table, and the creator reads back.
int childWrites(BcmPcscfCtxMgr &m) {
  // The child reports through its exit code, so each step that can fail has its own: 10 for the
  // binding, 11 for the identity, 12 for the subscription and 13 for the address.
  BcmPBindCTX_ *b = nullptr;
  int32_t uid = 0;
  if (m.mBindCtxMgr->mPreSet(kClustB, &uid, &b, nullptr) != uTrue || uid != 1) return 10;
  strcpy(b->mAor, "sip:bob@home");
  BcmPPuid2Bind_ pb{};
  pb.mBindCnt = 1;
  pb.mBindIdList[0] = 0x42;
  // The length is passed separately and leaves out the terminator: "sip:bob@home" is 12
  // characters. The parent has to look it up with the same 12.
  if (m.mPuidHashMgr->mInsert(kClustB, "sip:bob@home", 12, &pb, nullptr, nullptr) == nullptr) {
    return 11;
  }
  BcmPSubsCTX_ s{};
  strcpy(s.mEvent, "reg");
  // Passing the uid by value names the slot, here 2 although 1 was never used; passing a pointer,
  // as elsewhere, lets the table pick one.
  if (m.mSubsCtxMgr->mSet(kClustA, 2, &s, nullptr) == nullptr) return 12;
  auto *ip = new BcmPIPAssocInfo_();
  ip->mBindId = 0x42;
  bool ok =
      m.mIPAssocHashMgr->mInsert(kClustA, "10.0.0.1:5060", 13, ip, nullptr, nullptr) != nullptr;
  // Can be freed at once because the insert copied the record into the segment; the parent later
  // reads it from there in its own process.
  delete ip;
  return ok ? 0 : 13;
}

TEST_F(BcmPcscfStoreTest, AnInstanceStartedFirstWaitsAndThenSharesEveryTable) {
  // The first pipe carries the child's signal that it is waiting for the segment, the second the
  // parent's permission to go on.
  int waiting[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = qtest::startChild([&] {
    qtest::gShmWaitSignalFd = waiting[1];  // tells the parent it waits for the segment
    BcmPcscfParam_ p = storeParam(mGuard.key(), uFalse);
    BcmPcscfCtxMgr m(&p);
    if (m.mIsValid != uTrue || BcmPcscfCtxMgr::sInstance != &m) return 1;
    // The child is not a master and started before the segment existed, so it must end up attached
    // and not as the creator.
    if (m.mShmHandler->mGetIsCreated() == uTrue) return 2;
    char c;
    // Blocks until the parent has stored its call. Without this the lookup of uid 1 could run
    // while the table is still empty.
    if (read(go[0], &c, 1) != 1) return 3;
    BcmPCallCTX_ *call = nullptr;
    if (m.mCallCtxMgr->mFind(kClustA, 1, &call, nullptr) != uTrue) return 4;
    if (strcmp(call->mCallingURI, "sip:alice@home") != 0 || call->mUserBindId != 77) return 5;
    return childWrites(m);
  });
  ASSERT_GT(child, 0);
  char c;
  // Returns once the child is inside its wait, which guarantees that the segment is created after
  // the attacher began to look for it.
  ASSERT_EQ(read(waiting[0], &c, 1), 1);
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue);
  qtest::LogCapture log;
  BcmPcscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  EXPECT_EQ(m.mShmHandler->mGetIsCreated(), uTrue);
  EXPECT_EQ(m.mTrCtxMgr->mMaxBucketNum, 128u);
  auto *call = new BcmPCallCTX_();
  strcpy(call->mCallingURI, "sip:alice@home");
  call->mUserBindId = 77;
  int32_t uid = 0;
  // The first uid handed out in a cluster is 1, the number the child searches for.
  ASSERT_NE(m.mCallCtxMgr->mSet(kClustA, &uid, call, nullptr), nullptr);
  delete call;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  // The records read below are written by the child, so it must have finished first; its exit code
  // names the step that failed.
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {waiting[0], waiting[1], go[0], go[1]}) close(fd);

  BcmPBindCTX_ *b = nullptr;
  ASSERT_EQ(m.mBindCtxMgr->mFind(kClustB, 1, &b, nullptr), uTrue);
  EXPECT_STREQ(b->mAor, "sip:bob@home");
  BcmPPuid2Bind_ *pb = nullptr;
  ASSERT_EQ(m.mPuidHashMgr->mLookup(kClustB, "sip:bob@home", 12, &pb, nullptr, nullptr, uFalse),
            uTrue);
  EXPECT_EQ(pb->mBindIdList[0], 0x42u);
  BcmPSubsCTX_ *s = nullptr;
  ASSERT_EQ(m.mSubsCtxMgr->mFind(kClustA, 2, &s, nullptr), uTrue);
  EXPECT_STREQ(s->mEvent, "reg");
  BcmPIPAssocInfo_ *ip = nullptr;
  ASSERT_EQ(m.mIPAssocHashMgr->mLookup(kClustA, "10.0.0.1:5060", 13, &ip, nullptr, nullptr, uFalse),
            uTrue);
  EXPECT_EQ(ip->mBindId, 0x42u);
  // The end of the last table is the size of the whole segment, since the tables lie one behind
  // the other.
  EXPECT_TRUE(log.has("<mOpenShm> : Required Shared memory size(" +
                      std::to_string(m.mShmOffset[4] + m.mShmSize[4]) + ")"));
  EXPECT_TRUE(log.has("<mOpenShm> : Shared memory Open OK~~~ (master)"));
  EXPECT_TRUE(
      log.has("<mInitCallCtxMgr> : mCallCtxMgr->mInit() OK. CallNum(2)  TableId(-1) "
              "ClustNum(2) userNtfyFn(0)"));
  EXPECT_TRUE(
      log.has("<mInitPuidHashMgr> : mPuidHashMgr->mInit(4, 2,4) OK. ClustNum(2) "
              "userNtfyFn(0)"));
  EXPECT_TRUE(log.has("<mInitIPAssocHashMgr> : 1th ClustID[9]"));
  EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
}

TEST_F(BcmPcscfStoreTest, AMasterFindingTheSegmentAttachesAndTheCreatorsDestructorRemovesIt) {
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue);
  // On the heap so that the delete further down decides when the creator goes, well after the
  // second store has been destroyed.
  auto *first = new BcmPcscfCtxMgr(&p);
  ASSERT_EQ(first->mIsValid, uTrue);
  {
    qtest::LogCapture log;
    BcmPcscfCtxMgr second(&p);
    ASSERT_EQ(second.mIsValid, uTrue);
    // Both stores get the same master parameters. Who creates is decided by whether the segment
    // already exists, and the log then calls the second one a slave.
    EXPECT_EQ(second.mShmHandler->mGetIsCreated(), uFalse);
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, &second);
    EXPECT_TRUE(log.has("<mOpenShm> : Shared memory Open OK~~~ (slave)"));
    EXPECT_TRUE(log.has("<mInitBindCtxMgr> : mBindCtxMgr Initialize Completed. tableId(-1)"));
    EXPECT_TRUE(
        log.has("<mInitBindCtxMgr> : mBindCtxMgr->mChgNtfyUser() OK. BindNum(2)  "
                "TableId(-1) ClustNum(2) userNtfyFn(0)"));
  }
  // The second store cleared only its own registration; the first still works on the segment.
  EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
  int32_t uid = 0;
  BcmPSubsCTX_ s{};
  EXPECT_NE(first->mSubsCtxMgr->mSet(kClustA, &uid, &s, nullptr), nullptr);
  EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL);
  delete first;
  // Destroying the attacher left the segment in place, while destroying its creator removes it.
  EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
}

TEST_F(BcmPcscfStoreTest, AnAttacherOfAnotherTableIdTimesOutAndIsNotRegistered) {
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue, 5);
  BcmPcscfCtxMgr creator(&p);
  ASSERT_EQ(creator.mIsValid, uTrue);
  // The creator has registered itself. Clearing the pointer by hand lets the check below show that
  // the failed store did not register.
  BcmPcscfCtxMgr::sInstance = nullptr;
  BcmPcscfParam_ q = storeParam(mGuard.key(), uFalse, 6);
  qtest::LogCapture log;
  qtest::shmTestWaitReset();
  BcmPcscfCtxMgr other(&q);
  EXPECT_EQ(other.mIsValid, uFalse);
  EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
  // Sixty waits are made, and the check after the last one is the 61st, which gives up; hence
  // count(61/60) in the log line below.
  EXPECT_EQ(qtest::gShmWaits, 60);
  EXPECT_TRUE(
      log.has("<mInitCallCtxMgr> : Wait for Initialize. count(61/60) "
              "err(<mChkInitCompleted> Inputed tblId(6) is invalid.(MyID:5))"));
  EXPECT_TRUE(log.has("<mInitCallCtxMgr> mCallCtxMgr Initialize fail. (polling timeout)"));
  // The failure travels outwards through mInitCallCtxMgr, mInitShm, mInit and the constructor, and
  // each level logs its own line. The call table comes first, so the other four are not reached.
  EXPECT_TRUE(log.has("<mInitShm> : mInitCallCtxMgr(0) fail"));
  EXPECT_TRUE(log.has("<mInit> : InitShm() fail"));
  EXPECT_TRUE(log.has("<BcmPcscfCtxMgr> : mInit() fail"));
}

TEST_F(BcmPcscfStoreTest, AHeadNeverCompletedIsWaitedForAndRefused) {
  BcmPcscfParam_ p = storeParam(mGuard.key(), uFalse, -1, 1);
  // The bare segment must have exactly the size the store will ask for. With another size the open
  // itself would fail, and the wait for the tables would never be reached.
  size_t size[bcmPTbl_Max], off[bcmPTbl_Max], total = 0;
  BcmPcscfCtxMgr::sLayout(p, size, off, &total);
  UShmHandler bare;
  ASSERT_EQ(bare.mOpen(mGuard.key(), total, uTrue), uTrue);  // the segment, no tables in it
  qtest::LogCapture log;
  BcmPcscfCtxMgr m(&p);
  EXPECT_EQ(m.mIsValid, uFalse);
  EXPECT_TRUE(
      log.has("<mInitCallCtxMgr> : Wait for Initialize. count(1/60) "
              "err(<mChkInitCompleted> mInit is NOT Completed)"));
  EXPECT_TRUE(log.has("<mInitCallCtxMgr> mCallCtxMgr Initialize fail. (polling timeout)"));
}

TEST_F(BcmPcscfStoreTest, BadSegmentsAndParametersAreRefusedWithTheirLines) {
  {
    // A segment of another size under the key.
    UShmHandler other;
    // 4096 bytes is less than the tables need. The handler lives only in this block, and its
    // segment must be gone afterwards because the next block expects none under the same key.
    ASSERT_EQ(other.mOpen(mGuard.key(), 4096, uTrue), uTrue);
    BcmPcscfParam_ p = storeParam(mGuard.key(), uFalse);
    qtest::LogCapture log;
    BcmPcscfCtxMgr m(&p);
    EXPECT_EQ(m.mIsValid, uFalse);
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
    EXPECT_TRUE(log.has("<mOpenShm> : Open shared memory fail. key(0x"));
    EXPECT_TRUE(log.has("<mInit> : OpenShm() fail"));
  }
  {
    // Three clusters do not fit the record.
    BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue, -1, 3);
    qtest::LogCapture log;
    BcmPcscfCtxMgr m(&p);
    EXPECT_EQ(m.mIsValid, uFalse);
    // The cluster count is checked before a handler is made, so no segment is touched.
    EXPECT_EQ(m.mShmHandler, nullptr);
    EXPECT_TRUE(log.has("<BcmPcscfCtxMgr> : clustNum(3) exceeds 2"));
    EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
  }
  {
    BcmPcscfCtxMgr m(nullptr);  // every parameter 0: the segment key 0 is refused
    EXPECT_EQ(m.mIsValid, uFalse);
    EXPECT_EQ(BcmPcscfCtxMgr::sInstance, nullptr);
  }
}

TEST_F(BcmPcscfStoreTest, FullPlanesAndLongKeysAreRefusedByTheTables) {
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue, -1, 1);
  BcmPcscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  auto *call = new BcmPCallCTX_();
  int32_t uid = 0;
  ASSERT_NE(m.mCallCtxMgr->mSet(kClustA, &uid, call, nullptr), nullptr);
  ASSERT_NE(m.mCallCtxMgr->mSet(kClustA, &uid, call, nullptr), nullptr);
  EXPECT_EQ(m.mCallCtxMgr->mSet(kClustA, &uid, call, nullptr), nullptr);
  // errorData holds the text of the latest failure, so it has to be read before the next refused
  // call replaces it.
  EXPECT_STREQ(errorData.string, "Max Hold Num Over (2)/(2)");
  // The store was opened with one cluster, so kClustB has no plane here even though its id is in
  // the parameters.
  EXPECT_EQ(m.mCallCtxMgr->mSet(kClustB, &uid, call, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "mSet> mGetVClusterIdx(9) fail.");
  delete call;

  char key[130];
  // One buffer of equal characters serves for all the keys: they differ by the length passed, so
  // lengths 1 and 2 are two identities. No terminator is needed.
  memset(key, 'k', sizeof(key));
  BcmPPuid2Bind_ rec{};
  EXPECT_NE(m.mPuidHashMgr->mInsert(kClustA, key, 128, &rec, nullptr, nullptr), nullptr);
  EXPECT_EQ(m.mPuidHashMgr->mInsert(kClustA, key, 129, &rec, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "too long key len(129)/(128)");
  // Two buckets of four: eight identities in all.
  for (int i = 1; i < 8; ++i) {
    // Lengths 1 to 7 join the 128-character key from above, making the eight that fit; the next
    // new length is refused.
    ASSERT_NE(
        m.mPuidHashMgr->mInsert(kClustA, key, static_cast<uint32_t>(i), &rec, nullptr, nullptr),
        nullptr)
        << i;
  }
  EXPECT_EQ(m.mPuidHashMgr->mInsert(kClustA, key, 9, &rec, nullptr, nullptr), nullptr);
  EXPECT_STREQ(errorData.string, "No emptry room (8)/(8)");
}

TEST_F(BcmPcscfStoreTest, ASecondOpenReturnsTrueWithoutOpening) {
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue);
  BcmPcscfCtxMgr m(&p);
  ASSERT_EQ(BcmPcscfCtxMgr::sInstance, &m);
  qtest::LogCapture log;
  // Takes no parameters and goes by sInstance, so the running store must stay registered and
  // unchanged.
  EXPECT_EQ(bcmPcscfCTXOpen(), uTrue);
  EXPECT_EQ(BcmPcscfCtxMgr::sInstance, &m);
  EXPECT_TRUE(log.has("<bcmPcscfCTXOpen> :Already BCM_PCSCF_CTX_MGR is Opened"));
}

// ---- replication

class BcmPcscfSyncTest : public bcmctxtest::SyncTest<BcmPcscfCtxMgr> {};

TEST_F(BcmPcscfSyncTest, EveryTableIsRegisteredAtItsOffsetAndReportsItsChanges) {
  connected();
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue, -1, 1);
  // The ids follow the order of the tables in the segment: 40 calls, 41 bindings, 42 identities,
  // 43 subscriptions, 44 addresses.
  for (int i = 0; i < 5; ++i) p.mTblId[i] = 40 + i;
  p.mGssEntity = e;
  mStore = new BcmPcscfCtxMgr(&p);
  ASSERT_EQ(mStore->mIsValid, uTrue);
  // The client sends its whole list with every registration: the last five are the full list.
  ASSERT_TRUE(until([&] { return srv.mTables.size() >= 5; }));
  // Keeps running after the fifth entry so that later ones arrive too and a surplus would show in
  // the exact count.
  run(300);
  // Five registrations send lists of 1, 2, 3, 4 and 5 tables, 15 entries in all; the final
  // complete list therefore starts at index 10.
  ASSERT_EQ(srv.mTables.size(), 15u);
  const size_t userSize = mStore->mShmOffset[4] + mStore->mShmSize[4];
  for (size_t i = 0; i < 5; ++i) {
    const GssMsgTblInfo &t = srv.mTables[10 + i];
    EXPECT_EQ(t.mShmKey, mGuard.key()) << i;
    EXPECT_EQ(t.mShmSize, userSize) << i;
    EXPECT_EQ(static_cast<size_t>(t.mTblOffset), mStore->mShmOffset[i]) << i;
  }
  BcmPSubsCTX_ s{};
  ASSERT_NE(mStore->mSubsCtxMgr->mSet(kClustA, 2, &s, nullptr), nullptr);
  run(200);
  BcmPPuid2Bind_ pb{};
  ASSERT_NE(mStore->mPuidHashMgr->mInsert(kClustA, "sip:a", 5, &pb, nullptr, nullptr), nullptr);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() >= 2; }));
  run(300);
  ASSERT_EQ(srv.mChanges.size(), 2u);
  EXPECT_EQ(srv.mChanges[0].mTblId, 43u);
  EXPECT_EQ(srv.mChanges[0].mClustId, kClustA);
  EXPECT_EQ(srv.mChanges[0].mOp, genShmOp_Set);
  // The change carries a position counted from 0, so uid 2 is reported as index 1.
  EXPECT_EQ(srv.mChanges[0].mIndex, 1u);
  EXPECT_EQ(srv.mChanges[1].mTblId, 42u);
  EXPECT_EQ(srv.mBad, 0u);
}

TEST_F(BcmPcscfSyncTest, TablesWithoutIdAreNeitherRegisteredNorReplicated) {
  connected();
  BcmPcscfParam_ p = storeParam(mGuard.key(), uTrue, -1, 1);
  p.mTblId[0] = 40;
  p.mGssEntity = nullptr;  // an id without a client replicates nothing either
  mStore = new BcmPcscfCtxMgr(&p);
  ASSERT_EQ(mStore->mIsValid, uTrue);
  BcmPCallCTX_ *c = nullptr;
  int32_t uid = 0;
  ASSERT_EQ(mStore->mCallCtxMgr->mPreSet(kClustA, &uid, &c, nullptr), uTrue);
  // There is no event to wait for when nothing should be sent, so the test runs for a fixed time
  // and then expects both lists to be empty.
  run(500);
  EXPECT_TRUE(srv.mTables.empty());
  EXPECT_TRUE(srv.mChanges.empty());
}

}  // namespace
