// The I-CSCF contexts and their store: the segment's golden layout, an owner and a reader in
// another process, the waits and refusals, the transaction table's growth, replication of the
// call table and the printers with caller buffers.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "BcmCtxStoreEnv.h"
#include "GssTestEnv.h"
#include "base/Util/UOs.h"
#include "cscf/Vuv/BcmIcscfCTX.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Tests that need a store fill a parameter block with icscfParam and construct a BcmIcscfCtxMgr on
// the fixture's shared memory key, as the master that creates the segment or as a reader that
// attaches to it. The constructor reports failure only through mIsValid, so that flag is checked
// before mCallMgr or mTrMgr is used. Captured log lines and errorData then show which path a call
// took. The manager also registers itself in the process-wide sInstance, which outlives a single
// check and has to be kept in mind when one test opens several managers.
constexpr uint32_t kClust = 4;

// The defaults describe a store of two calls in one cluster with no table id. Both cluster ids are
// filled in whatever clust says, and mClustNum decides how many count: clust = 2 gives clusters 4
// and 5, clust = 0 gives none.
BcmIcscfParam icscfParam(key_t key, Boolean master, uint32_t calls = 2, int32_t tblId = -1,
                         uint32_t clust = 1) {
  BcmIcscfParam p{};
  p.mMaxCallNum = calls;
  p.mShmKey = static_cast<uint32_t>(key);
  p.mCallTblId = tblId;
  p.mClustNum = clust;
  p.mClustIDs[0] = kClust;
  p.mClustIDs[1] = kClust + 1;
  p.mIsMaster = master;
  return p;
}

class BcmIcscfTest : public bcmctxtest::StoreTest<BcmIcscfCtxMgr> {};

// The sizes fit together: a head of 264 bytes, 184 more for the one cluster, and two entries of
// 8448 bytes (the 8432-byte object plus 16) make 17344. A change to BcmICallCTX or to the table's
// structures moves these numbers, and processes sharing a segment must agree on them.
TEST_F(BcmIcscfTest, OneClusterOfTwoCallsLaysOutTheGoldenSegment) {
  EXPECT_EQ(BcmIcscfCtxMgr::sCallMgrSize(1, 2), 17344u);
  EXPECT_EQ(BcmICallCtxMgr::mGetRequiredSize(1, 2), 17344u);
  EXPECT_EQ(BcmIcscfCtxMgr::sCallMgrSize(0, 2), 264u);
  BcmIcscfParam p = icscfParam(mGuard.key(), uTrue);
  qtest::LogCapture log;
  BcmIcscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  EXPECT_EQ(BcmIcscfCtxMgr::sInstance, &m);
  EXPECT_EQ(m.mCallMgrSize, 17344u);
  int shmId = uShmIsExist(mGuard.key());
  ASSERT_NE(shmId, UOS_FAIL);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(shmId, IPC_STAT, &ds), 0);
  // The segment is 32 bytes larger than the call table's 17344.
  EXPECT_EQ(ds.shm_segsz, 17376u);
  int32_t uid = 0;
  BcmICallCTX *c1 = nullptr, *c2 = nullptr;
  ASSERT_EQ(m.mCallMgr->mPreSet(kClust, &uid, &c1, nullptr), uTrue);
  ASSERT_EQ(m.mCallMgr->mPreSet(kClust, &uid, &c2, nullptr), uTrue);
  char *area = m.mShmHandler->mGetShmPtr();
  // Entries begin at 264 + 184 = 448 and the object sits 8 bytes into its entry, hence 456; the
  // next one follows 8448 bytes later, at 8904.
  EXPECT_EQ(reinterpret_cast<char *>(c1) - area, 456);
  EXPECT_EQ(reinterpret_cast<char *>(c2) - area, 8904);
  ASSERT_NE(m.mTrMgr, nullptr);
  EXPECT_EQ(m.mTrMgr->mMaxBucketNum, 128u);
  EXPECT_TRUE(
      log.has("<mOpenShm> : BcmICallCtxMgr required size(17344) in clustNum(1) "
              "maxEleNum(2) objSize(8432)"));
  EXPECT_TRUE(
      log.has("<mInitCallMgr> : mCallMgr->mInit() OK. CallNum(2)  TableId(4294967295) "
              "ClustNum(1) userNtfyFn(0)"));
  EXPECT_TRUE(log.has("<mInitTrMgr> : TrNum(0) Init OK"));
}

TEST_F(BcmIcscfTest, TheTransactionTableGrowsByAHundred) {
  BcmIcscfParam p = icscfParam(mGuard.key(), uTrue);
  BcmIcscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  BcmITrCtxMgrEntry *e = nullptr;
  ASSERT_EQ(m.mTrMgr->mFindEntry(0, &e), uTrue);
  T_domainAddr zero{};
  EXPECT_EQ(memcmp(&e->mBase.mIncAddr, &zero, sizeof(zero)), 0);
  EXPECT_EQ(memcmp(&e->mBase.mOgtAddr, &zero, sizeof(zero)), 0);
  auto *rec = new BcmITrCTX();
  int32_t uid = 0;
  // Fills all 128 initial buckets, so that the next mSet is the one that has to grow the table.
  for (int i = 0; i < 128; ++i) ASSERT_NE(m.mTrMgr->mSet(&uid, rec, nullptr), nullptr);
  qtest::LogCapture log;
  ASSERT_NE(m.mTrMgr->mSet(&uid, rec, nullptr), nullptr);
  EXPECT_EQ(uid, 129);
  EXPECT_EQ(m.mTrMgr->mMaxBucketNum, 228u);
  // Called directly with a null table, the grow callback must log and return instead of
  // dereferencing it.
  bcmITrCtxGrowNotifyFn(nullptr, 1);
  EXPECT_TRUE(log.has("<bcmITrCtxGrowNotifyFn> 128 --> 228"));
  EXPECT_TRUE(log.has("<bcmITrCtxGrowNotifyFn> pGen is NULL"));
  delete rec;
}

TEST_F(BcmIcscfTest, AReaderInAnotherProcessWaitsAndReadsTheOwnersCalls) {
  int waiting[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(go), 0);
  // The child starts before any segment exists, so its constructor has to wait for the owner. Its
  // checks come back as exit codes 1 to 4, one for each step, because a gtest failure recorded in
  // the child would not reach the parent.
  pid_t child = qtest::startChild([&] {
    qtest::gShmWaitSignalFd = waiting[1];
    BcmIcscfParam p = icscfParam(mGuard.key(), uFalse, 2, -1, 2);
    BcmIcscfCtxMgr m(&p);
    if (m.mIsValid != uTrue) return 1;
    char c;
    if (read(go[0], &c, 1) != 1) return 2;
    BcmICallCTX *ctx = nullptr;
    if (m.mCallMgr->mFind(kClust + 1, 2, &ctx, nullptr) != uTrue) return 3;
    if (strcmp(ctx->mLocalSDP, "v=0") != 0) return 4;
    strcpy(ctx->mCallingURI, "sip:from-reader");  // changed in place
    return 0;
  });
  ASSERT_GT(child, 0);
  char c;
  // Blocks until the child has signalled from inside its wait. Creating the store earlier could
  // let the child attach at once and leave the wait untested.
  ASSERT_EQ(read(waiting[0], &c, 1), 1);
  BcmIcscfParam p = icscfParam(mGuard.key(), uTrue, 2, -1, 2);
  BcmIcscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  auto *rec = new BcmICallCTX();
  strcpy(rec->mLocalSDP, "v=0");
  ASSERT_NE(m.mCallMgr->mSet(kClust + 1, 2, rec, nullptr), nullptr);
  delete rec;
  // The byte is sent only after the record is stored, so the child cannot look up call 2 of
  // cluster 5 too early.
  ASSERT_EQ(write(go[1], "g", 1), 1);
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {waiting[0], waiting[1], go[0], go[1]}) close(fd);
  BcmICallCTX *ctx = nullptr;
  // The child's edit went through the pointer mFind gave it, with no mSet, so seeing it here
  // proves that both processes work on the same memory.
  ASSERT_EQ(m.mCallMgr->mFind(kClust + 1, 2, &ctx, nullptr), uTrue);
  EXPECT_STREQ(ctx->mCallingURI, "sip:from-reader");
}

TEST_F(BcmIcscfTest, RefusalsLeaveNoStoreRegistered) {
  BcmIcscfParam own = icscfParam(mGuard.key(), uTrue, 2, 8);
  BcmIcscfCtxMgr owner(&own);
  ASSERT_EQ(owner.mIsValid, uTrue);
  // The owner registered itself here; clearing the pointer by hand lets the check below show that
  // a refused manager does not register.
  BcmIcscfCtxMgr::sInstance = nullptr;
  {
    // The segment fits but belongs to table 8, so asking for table 9 polls until the count passes
    // its limit (61/60) and then gives up.
    BcmIcscfParam p = icscfParam(mGuard.key(), uFalse, 2, 9);
    qtest::LogCapture log;
    BcmIcscfCtxMgr m(&p);
    EXPECT_EQ(m.mIsValid, uFalse);
    EXPECT_EQ(BcmIcscfCtxMgr::sInstance, nullptr);
    EXPECT_TRUE(log.has("<mInitCallMgr> : Wait for Initialize. count(61/60) "));
    EXPECT_TRUE(log.has("<mInitCallMgr> mCallMgr Initialize fail. (polling timeout)"));
    EXPECT_TRUE(log.has("<mInitShm> : mInitCallMgr(0) fail"));
    EXPECT_STREQ(errorData.string, "<mChkInitCompleted> Inputed tblId(9) is invalid.(MyID:8)");
  }
  {
    BcmIcscfParam p = icscfParam(mGuard.key(), uFalse, 3);  // another size
    qtest::LogCapture log;
    BcmIcscfCtxMgr m(&p);
    EXPECT_EQ(m.mIsValid, uFalse);
    EXPECT_TRUE(log.has("<mOpenShm> : Open shared memory fail. key(0x"));
    EXPECT_TRUE(log.has("<BcmIcscfCtxMgr> : mInit() fail"));
  }
  {
    // Three clusters are over the limit of two, whatever the segment holds.
    BcmIcscfParam p = icscfParam(mGuard.key(), uFalse, 2, -1, 3);
    qtest::LogCapture log;
    BcmIcscfCtxMgr m(&p);
    EXPECT_EQ(m.mIsValid, uFalse);
    EXPECT_TRUE(log.has("<BcmIcscfCtxMgr> : clustNum(3) exceeds 2"));
  }
  // The owner is untouched by the refused attempts.
  int32_t uid = 0;
  // A successful mPreSet shows that destroying the refused managers did not take the segment away
  // from its owner.
  BcmICallCTX *c = nullptr;
  EXPECT_EQ(owner.mCallMgr->mPreSet(kClust, &uid, &c, nullptr), uTrue);
}

// With no clusters there are no entries, so the size is 264 whatever the call count, and a lookup
// fails at the cluster index before any call is searched.
TEST_F(BcmIcscfTest, WithoutClustersTheUserAreaIsTheTableHeadAlone) {
  BcmIcscfParam p = icscfParam(mGuard.key(), uTrue, 2, -1, 0);
  BcmIcscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  EXPECT_EQ(m.mCallMgrSize, 264u);
  // 0xFFFFFFFF is the default table id of -1 seen as unsigned.
  EXPECT_EQ(m.mCallMgr->mChkInitCompleted(0xFFFFFFFF), uTrue);
  BcmICallCTX *c = nullptr;
  EXPECT_EQ(m.mCallMgr->mFind(kClust, 1, &c, nullptr), uFalse);
  EXPECT_STREQ(errorData.string, "mFind> mGetVClusterIdx(4) fail.");
  // An attacher takes the creator's clusters: none.
  BcmIcscfParam q = icscfParam(mGuard.key(), uFalse, 2, -1, 0);
  qtest::LogCapture log;
  BcmIcscfCtxMgr r(&q);
  EXPECT_EQ(r.mIsValid, uTrue);
  EXPECT_TRUE(log.has("<mInitCallMgr> : mCallMgr Initialize Completed. tableId(4294967295)"));
}

// Opening again while sInstance is set reports success and leaves the existing manager in place.
// Deleting that manager resets sInstance and removes the segment, so pointers into the table must
// not be used afterwards.
TEST_F(BcmIcscfTest, ASecondOpenKeepsTheStoreAndTheDestructorClearsIt) {
  BcmIcscfParam p = icscfParam(mGuard.key(), uTrue);
  auto *m = new BcmIcscfCtxMgr(&p);
  ASSERT_EQ(BcmIcscfCtxMgr::sInstance, m);
  {
    qtest::LogCapture log;
    EXPECT_EQ(bcmIcscfCTXOpen(), uTrue);
    EXPECT_TRUE(log.has("<bcmIcscfCTXOpen> :Already BCM_ICSCF_CTX_MGR is Opened"));
  }
  EXPECT_EQ(BcmIcscfCtxMgr::sInstance, m);
  delete m;
  EXPECT_EQ(BcmIcscfCtxMgr::sInstance, nullptr);
  EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
}

// The size passed in counts the terminator: 16 yields 15 characters and a null, and 1 yields just
// the null. The '#' fill exposes a write past the end.
TEST_F(BcmIcscfTest, PrintersKeepToTheCallersBuffer) {
  auto *c = new BcmICallCTX();
  strcpy(c->mPUID, "sip:p@x");
  c->mLegID[0] = 0x11;
  c->mSaveMsg = 0x22;
  std::string t = STR_BcmICallCTX(c, nullptr, 0);
  EXPECT_NE(t.find("\n\tTermLeg(0x11) OrigLeg(0x0))\n\t"), std::string::npos);
  EXPECT_NE(t.find("\tPUID(sip:p@x) OrgReqURI() "), std::string::npos);
  EXPECT_NE(t.find(" SaveMsg(0x22)\n\tTP : "), std::string::npos);

  char buf[40];
  memset(buf, '#', sizeof(buf));
  char *r = STR_BcmICallCTX(c, buf, 16);
  EXPECT_EQ(r, buf);
  EXPECT_EQ(strlen(buf), 15u);
  EXPECT_EQ(buf[16], '#');
  memset(buf, '#', sizeof(buf));
  r = STR_BcmICallCTX(c, buf, 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '#');

  // With no terminator in any text field, the printer must stop at each field's own size; mPUID
  // comes out as exactly 128 characters instead of running into the next field.
  memset(static_cast<void *>(c), 'z', sizeof(*c));  // unterminated texts everywhere
  t = STR_BcmICallCTX(c, nullptr, 0);
  EXPECT_LT(t.size(), 8192u);
  EXPECT_NE(t.find("PUID(" + std::string(128, 'z') + ") OrgReqURI("), std::string::npos);
  delete c;

  auto *tr = new BcmITrCTX();
  strcpy(tr->mSCSCF, "sip:scscf");
  strcpy(tr->mPVistNetID, "vn");
  t = STR_BcmITrCTX(tr, nullptr, 0);
  EXPECT_NE(t.find(" VNID(vn) SCSCF(sip:scscf)  "), std::string::npos);
  char small[64];
  memset(small, '#', sizeof(small));
  EXPECT_EQ(STR_BcmITrCTX(tr, small, 32), small);
  EXPECT_EQ(strlen(small), 31u);
  EXPECT_EQ(small[32], '#');
  delete tr;
}

// ---- replication

class BcmIcscfSyncTest : public bcmctxtest::SyncTest<BcmIcscfCtxMgr> {};

// The table is announced with the user area's size, 17344, and offset 0, not with the full segment
// size of 17376.
TEST_F(BcmIcscfSyncTest, TheCallTableIsRegisteredOnTheUserAreaAndReportsItsChanges) {
  connected();
  BcmIcscfParam p = icscfParam(mGuard.key(), uTrue, 2, 61);
  // Set before construction, since the table is registered with the sync server while the store is
  // being opened.
  p.mGssEntity = e;
  mStore = new BcmIcscfCtxMgr(&p);
  ASSERT_EQ(mStore->mIsValid, uTrue);
  ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  EXPECT_EQ(srv.mTables[0].mShmKey, mGuard.key());
  EXPECT_EQ(srv.mTables[0].mShmSize, 17344u);
  EXPECT_EQ(srv.mTables[0].mTblOffset, 0);
  int32_t uid = 0;
  BcmICallCTX *c = nullptr;
  ASSERT_EQ(mStore->mCallMgr->mPreSet(kClust, &uid, &c, nullptr), uTrue);
  run(200);
  ASSERT_EQ(mStore->mCallMgr->mReset(kClust, uid), uTrue);
  ASSERT_TRUE(until([&] { return srv.mChanges.size() >= 2; }));
  // The extra run gives a surplus change time to arrive, so the exact count of two means one
  // report for mPreSet and one for mReset.
  run(300);
  ASSERT_EQ(srv.mChanges.size(), 2u);
  EXPECT_EQ(srv.mChanges[0].mTblId, 61u);
  EXPECT_EQ(srv.mChanges[0].mClustId, kClust);
  EXPECT_EQ(srv.mChanges[0].mOp, genShmOp_Set);
  EXPECT_EQ(srv.mChanges[1].mOp, genShmOp_Reset);
  EXPECT_EQ(srv.mChanges[1].mIndex, 0u);
}

}  // namespace
