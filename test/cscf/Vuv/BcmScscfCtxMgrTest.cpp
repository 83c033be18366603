// The context store: the segment laid out by the master and attached by another instance, the
// waits and refusals at start-up, a restart, the local tables, and the look-ups through bindings
// made by the registrar core.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "BcmScscfRegEnv.h"
#include "SipRegTestEnv.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// The ids differ from their positions 0 and 1 in mClustIDs, so a look-up that confused a cluster's
// id with its index would fail.
constexpr uint32_t kC1 = 3, kC2 = 7;

// Returns at once, so a start that has to poll for a layout runs through its whole count without
// real delay.
void bcmScscfCtxMgrTestNoWait(unsigned) {}

// Without IPC_CREAT a missing key gives -1 instead of a new segment, and size 0 matches a segment
// of whatever size. Nothing is attached, so there is nothing to release.
bool segmentExists(key_t key) { return shmget(key, 0, 0) >= 0; }

// Gives each test one segment key and a wait hook that does not sleep. Stores built from param()
// in the same test meet in the same segment, which lets a master and other instances be played in
// one process or in a child.
class BcmScscfCtxMgrTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    UShmHandler::sSetWaitFn(bcmScscfCtxMgrTestNoWait);
  }
  // The hook is static and outlives the fixture, so it is reset here; otherwise later tests would
  // poll without waiting. The steps run in the reverse order of SetUp, with the base class last.
  void TearDown() override {
    UShmHandler::sSetWaitFn(nullptr);
    qtest::shmTestWaitReset();
    qtest::LogFixture::TearDown();
  }

  // Small capacities keep the segment small. Members not set below are zero, and with clustNum 3
  // the third id stays 0, because just two are filled in. mInitTrsNum is 0 so that a test which
  // wants the transaction table asks for it.
  BcmScscfParam param(Boolean master, uint32_t clustNum = 2) const {
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 4;
    p.mMaxCallNum = 6;
    p.mMaxSubsNum = 8;
    p.mInitTrsNum = 0;
    p.mShmKey = static_cast<uint32_t>(guard.key());
    p.mRegTblId = 31;
    p.mCallTblId = 32;
    p.mSubsTblId = 33;
    p.mClustNum = clustNum;
    p.mClustIDs[0] = kC1;
    p.mClustIDs[1] = kC2;
    p.mIsMaster = master;
    return p;
  }

  qtest::ShmGuard guard{qtest::sysvTestKey()};
};

TEST(BcmScscfCtxSize, TablesFollowEachOtherInTheSegment) {
  struct {
    uint32_t c;
    // The expected sizes show a head of 264 bytes shared by the clusters, with the rest repeated
    // per cluster. For 1000 registrations, one cluster takes 264 + 8304168 = 8304432 and two take
    // 264 + 2 * 8304168 = 16608600, so doubling the first figure would be wrong by 264.
    size_t reg, call, subs;
  } cases[] = {{1, 8304432, 27344432, 1498480}, {2, 16608600, 54688600, 2996696}};
  for (const auto &k : cases) {
    EXPECT_EQ(BcmScscfCtxMgr::sRegMgrSize(k.c, 1000), k.reg);
    EXPECT_EQ(BcmScscfCtxMgr::sCallMgrSize(k.c, 2000), k.call);
    EXPECT_EQ(BcmScscfCtxMgr::sSubsMgrSize(k.c, 400), k.subs);
  }
  EXPECT_EQ(BcmScscfCtxMgr::sRegMgrSize(1, 1000) + BcmScscfCtxMgr::sCallMgrSize(1, 2000) +
                BcmScscfCtxMgr::sSubsMgrSize(1, 400),
            37147344u);
  EXPECT_EQ(BcmScscfCtxMgr::sRegMgrSize(2, 1000) + BcmScscfCtxMgr::sCallMgrSize(2, 2000) +
                BcmScscfCtxMgr::sSubsMgrSize(2, 400),
            74293896u);
  // Full capacities pass 4 GiB: sizes stay whole.
  EXPECT_EQ(BcmScscfCtxMgr::sRegMgrSize(2, 300000), 4982400600ull);
  // The same terms explain the figure for 400 subscriptions above: 264 + 184 + 14832 * 101 =
  // 1498480. A capacity of 0 therefore still yields a usable table and not an empty one.
  EXPECT_EQ(BcmScscfCtxMgr::sSubsMgrSize(1, 0), 264u + 184 + 14832 * 2);  // P is at least 2
}

TEST_F(BcmScscfCtxMgrTest, TheMasterLaysOutAndAnotherInstanceAttachesWithoutTouchingContents) {
  BcmScscfParam p = param(uTrue);
  qtest::LogCapture log(ulog::MIN);
  BcmScscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  EXPECT_EQ(BcmScscfCtxMgr::sInstance, &m);
  EXPECT_EQ(m.mShmHandler->mGetIsCreated(), uTrue);
  // The three tables lie back to back: registrations at the start, calls after them, subscriptions
  // last. The offsets and the segment size have to agree with the size functions, since another
  // process computes its own positions from the same parameters.
  EXPECT_EQ(m.mCallMgrOffset, m.mRegMgrSize);
  EXPECT_EQ(m.mSubsMgrOffset, m.mRegMgrSize + m.mCallMgrSize);
  EXPECT_EQ(m.mShmHandler->mGetShmSize(), m.mRegMgrSize + m.mCallMgrSize + m.mSubsMgrSize);
  EXPECT_EQ(m.mRegMgr->mHead->mTblId, 31u);
  EXPECT_EQ(m.mCallMgr->mHead->mVClusterCnt, 2u);
  EXPECT_EQ(m.mSubsMgr->mHead->mShmType, genShmType_Hash);

  BcmSRegCTX *r = nullptr;
  // mPreISet takes the slot number from the caller, here 3 in cluster 7, whereas mPreSet further
  // down chooses one and returns it. The pointer it gives leads into the shared segment, so the
  // writes below are what the child sees.
  ASSERT_EQ(m.mRegMgr->mPreISet(kC2, 3, &r, nullptr, uFalse), uTrue);
  r->mBcsm.mCtxId = 0x1000000000000003ull;
  snprintf(r->mPUID, sizeof(r->mPUID), "%s", "sip:alice@home.net");
  BcmSSubsCTX zero{};
  // 18 is the length of the identity without its terminator; the child has to look it up with the
  // same length.
  ASSERT_NE(m.mSubsMgr->mInsert(kC1, "sip:alice@home.net", 18, &zero, nullptr, nullptr), nullptr);

  BcmScscfParam other = param(uFalse);
  // The child reports through its exit code, a different number for each failed step, because a
  // gtest failure recorded in the child would not reach the parent.
  qtest::ChildResult res = qtest::runInChild([&] {
    BcmScscfCtxMgr s(&other);
    if (s.mIsValid != uTrue) return 1;
    if (s.mShmHandler->mGetIsCreated() == uTrue) return 2;
    BcmSRegCTX *seen = nullptr;
    if (s.mRegMgr->mFind(kC2, 3, &seen, nullptr) != uTrue) return 3;
    if (seen->mBcsm.mCtxId != 0x1000000000000003ull) return 4;
    if (strcmp(seen->mPUID, "sip:alice@home.net") != 0) return 5;
    BcmSSubsCTX *sub = nullptr;
    if (s.mSubsMgr->mLookup(kC1, "sip:alice@home.net", 18, &sub, nullptr, nullptr, uFalse) !=
        uTrue) {
      return 6;
    }
    if (s.mRegMgr->mShmVC[0]->mShmChgNtfyFn != nullptr) return 7;  // no sync client
    return 0;
  });
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);
  // Read after the child has attached and destroyed its own store: one registration and one
  // subscription remain, so neither its start nor its end cleared the tables.
  EXPECT_EQ(m.mRegMgr->mGetHoldEleNum(kC2), 1u);
  EXPECT_EQ(m.mSubsMgr->mGetHoldEleNum(kC1), 1u);
  EXPECT_EQ(r->mBcsm.mCtxId, 0x1000000000000003ull);
  // 67032 follows from the sizes tested above: 264 + 2 * (168 + 4 * 8304). Each slot takes 8304
  // bytes, 24 more than the object size of 8280 in the same line.
  EXPECT_TRUE(
      log.has("<mOpenShm> : BcmSRegCtxMgr required size(67032) in clustNum(2) "
              "maxEleNum(4) objSize(8280)"));
  EXPECT_TRUE(log.has("<mInitRegMgr> : notifyFn((nil))"));
  EXPECT_TRUE(
      log.has("<mInitSubsMgr> : mSubsMgr->mInit() OK. SubsNum(8)  TableId(33) "
              "ClustNum(2) userNtfyFn(0)"));
  EXPECT_TRUE(log.has("<mInitCallMgr> : 1th ClustID[7]"));
  EXPECT_TRUE(log.has("<mInitLocalMgr> : no new BcmSTrCtxMgr()"));
}

TEST_F(BcmScscfCtxMgrTest, ANonMasterStartedFirstWaitsForTheMaster) {
  // Replaces the hook from SetUp, and does so before the child is started, so that the child
  // inherits it.
  UShmHandler::sSetWaitFn(qtest::shmTestWait);
  // Two pipes order the two processes: on "waiting" the child reports that it has begun to poll,
  // and on "go" the parent reports that its call record is written. Without them the test would
  // depend on which process runs faster.
  int waiting[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(go), 0);
  BcmScscfParam other = param(uFalse);
  pid_t child = qtest::startChild([&] {
    // Has to be set before the store is constructed, because the waiting takes place inside the
    // constructor.
    qtest::gShmWaitSignalFd = waiting[1];  // tells the parent it waits for the layout
    BcmScscfCtxMgr s(&other);
    if (s.mIsValid != uTrue) return 1;
    char ch;
    // Blocks until the parent has filled in the call. A valid layout says nothing about contents,
    // so a look-up straight after the constructor could come too early.
    if (read(go[0], &ch, 1) != 1) return 3;  // the master has written its call
    BcmSCallCTX *c = nullptr;
    return s.mCallMgr->mFind(kC1, 1, &c, nullptr) == uTrue && c->mDomainID == 9 ? 0 : 2;
  });
  ASSERT_GT(child, 0);
  // The master starts once the other waits for its layout (a child that ends first closes the
  // pipe's last writer).
  close(waiting[1]);
  char ch;
  ASSERT_EQ(read(waiting[0], &ch, 1), 1);
  close(waiting[0]);
  BcmScscfParam p = param(uTrue);
  BcmScscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  int32_t uid = 0;
  BcmSCallCTX *c = nullptr;
  // The table picks the slot and returns its number in uid. The child looks for slot 1 without
  // being told, which is why the next check insists on 1.
  ASSERT_EQ(m.mCallMgr->mPreSet(kC1, &uid, &c, nullptr), uTrue);
  EXPECT_EQ(uid, 1);
  c->mDomainID = 9;
  ASSERT_EQ(write(go[1], "g", 1), 1);
  qtest::ChildResult res = qtest::waitChild(child, 20000);
  close(go[0]);
  close(go[1]);
  ASSERT_TRUE(res.exited);
  EXPECT_EQ(res.exitCode, 0);
}

// A segment that nobody lays out: each poll is logged, and the 61st ends the wait.
TEST_F(BcmScscfCtxMgrTest, ANonMasterWithoutLayoutFailsAfterItsPolls) {
  BcmScscfParam p = param(uFalse);
  // Creates a segment of exactly the size the store expects but writes no table heads. The open
  // therefore succeeds and the store gets as far as polling; another size would end the start
  // earlier, with a different line.
  UShmHandler bare;
  ASSERT_EQ(bare.mOpen(guard.key(),
                       BcmScscfCtxMgr::sRegMgrSize(2, 4) + BcmScscfCtxMgr::sCallMgrSize(2, 6) +
                           BcmScscfCtxMgr::sSubsMgrSize(2, 8),
                       uTrue),
            uTrue);
  qtest::LogCapture log(ulog::MIN);
  BcmScscfCtxMgr s(&p);
  EXPECT_EQ(s.mIsValid, uFalse);
  // A store that failed to start must not be left as the shared instance, where other code would
  // pick it up.
  EXPECT_EQ(BcmScscfCtxMgr::sInstance, nullptr);
  // The 61 lines come from the registration table alone: its failure ends the start, and the
  // tables behind it are not polled.
  EXPECT_EQ(log.count("Wait for Initialize."), 61u);
  EXPECT_TRUE(log.has("<mInitRegMgr> : Wait for Initialize. count(1/60) "));
  EXPECT_TRUE(log.has("<mInitRegMgr> : Wait for Initialize. count(61/60) "));
  EXPECT_TRUE(log.has("<mInitRegMgr> mRegMgr Initialize fail. (polling timeout)"));
  EXPECT_TRUE(log.has("<mInitShm> : mInitRegMgr(0) fail"));
  EXPECT_TRUE(log.has("<BcmScscfCtxMgr> : mInit() fail"));
}

// Bad starts end with their line and write nothing into the segment.
TEST_F(BcmScscfCtxMgrTest, ATableOfAnotherIdAnotherSizeOrAThirdClusterIsRefused) {
  // This valid master stays alive while four bad starts run against its segment, so each refusal
  // can be checked against live contents.
  BcmScscfParam p = param(uTrue);
  std::unique_ptr<BcmScscfCtxMgr> m(new BcmScscfCtxMgr(&p));
  ASSERT_EQ(m->mIsValid, uTrue);
  BcmSRegCTX *r = nullptr;
  ASSERT_EQ(m->mRegMgr->mPreISet(kC1, 1, &r, nullptr, uFalse), uTrue);
  r->mDomainID = 5;
  {
    BcmScscfParam other = param(uFalse);
    // Just the call table's id differs, so the registration table is accepted first. The call
    // table then waits for an id that does not appear, and the mismatch shows up as a polling
    // timeout.
    other.mCallTblId = 99;
    qtest::LogCapture log(ulog::MIN);
    BcmScscfCtxMgr s(&other);
    EXPECT_EQ(s.mIsValid, uFalse);
    EXPECT_TRUE(log.has("<mInitCallMgr> mCallMgr Initialize fail. (polling timeout)"));
    EXPECT_TRUE(log.has("<mInitShm> : mInitCallMgr(0) fail"));
  }
  // A refused start also leaves an existing valid instance in place, as shown here after the first
  // one.
  EXPECT_EQ(BcmScscfCtxMgr::sInstance, m.get());
  {
    // A head that records a plane beyond its table is not this store's layout.
    VClusterInfo &vc = m->mCallMgr->mHead->mVClusterInfo[1];
    // The change is made in the master's own shared head, which the next store reads when it
    // attaches, so the right size has to be kept for putting back.
    const auto kept = vc.mSize;
    vc.mSize += m->mSubsMgrSize + 1;
    BcmScscfParam other = param(uFalse);
    qtest::LogCapture log(ulog::MIN);
    BcmScscfCtxMgr s(&other);
    // Restored before the checks, so that the master and the blocks below find an intact head
    // whatever the checks say.
    vc.mSize = kept;
    EXPECT_EQ(s.mIsValid, uFalse);
    EXPECT_TRUE(log.has("is not inside its region(size")) << log.text();
    EXPECT_TRUE(log.has("<mInitShm> : mInitCallMgr(0) fail"));
  }
  {
    // The cluster count is tested in mOpenShm against a maximum of 2, so this start fails before a
    // table is looked at.
    BcmScscfParam three = param(uFalse, 3);
    qtest::LogCapture log(ulog::MIN);
    BcmScscfCtxMgr s(&three);
    EXPECT_EQ(s.mIsValid, uFalse);
    EXPECT_TRUE(log.has("<mOpenShm> : clustNum(3) > max(2)"));
    EXPECT_TRUE(log.has("<mInit> : OpenShm() fail"));
  }
  {
    BcmScscfParam bigger = param(uFalse);
    // One more registration per cluster raises the required size above that of the existing
    // segment, and shmget refuses to open a segment with a larger size than it has.
    bigger.mMaxRegNum = 5;
    qtest::LogCapture log(ulog::MIN);
    BcmScscfCtxMgr s(&bigger);
    EXPECT_EQ(s.mIsValid, uFalse);
    EXPECT_TRUE(log.has("<mOpenShm> : Open shared memory fail. key("));
  }
  // After the four refused starts the master still holds its one registration with its value,
  // which shows that none of them rewrote the tables.
  EXPECT_EQ(m->mRegMgr->mGetHoldEleNum(kC1), 1u);
  EXPECT_EQ(r->mDomainID, 5u);
}

// A master finding the segment of an earlier run keeps its contexts; after a change of
// capacities the store is not valid and the segment is not touched.
TEST_F(BcmScscfCtxMgrTest, ARestartedMasterKeepsItsContextsUnlessTheSizeChanged) {
  BcmScscfParam p = param(uTrue);
  {
    BcmScscfCtxMgr first(&p);
    ASSERT_EQ(first.mIsValid, uTrue);
    BcmSRegCTX *r = nullptr;
    ASSERT_EQ(first.mRegMgr->mPreISet(kC1, 2, &r, nullptr, uFalse), uTrue);
    r->mBindId = 0x42;
    first.mShmHandler->mKeepSegment();  // as if the process had died
  }
  // Leaving the block destroyed the first store, which also cleared the shared instance pointer;
  // the next store starts from a clean state in this process.
  EXPECT_EQ(BcmScscfCtxMgr::sInstance, nullptr);
  {
    BcmScscfCtxMgr again(&p);
    ASSERT_EQ(again.mIsValid, uTrue);
    // Being the master does not mean having created the segment: this one attaches to what it
    // finds, and the look-up below still sees slot 2.
    EXPECT_EQ(again.mShmHandler->mGetIsCreated(), uFalse);
    BcmSRegCTX *r = nullptr;
    ASSERT_EQ(again.mRegMgr->mFind(kC1, 2, &r, nullptr), uTrue);
    EXPECT_EQ(r->mBindId, 0x42u);
    again.mShmHandler->mKeepSegment();
  }
  // Another size, larger or smaller: the store is not valid and the old segment is left to
  // whoever laid it out.
  for (uint32_t calls : {7u, 5u}) {
    BcmScscfParam changed = p;
    changed.mMaxCallNum = calls;
    qtest::LogCapture log(ulog::MIN);
    BcmScscfCtxMgr m(&changed);
    EXPECT_EQ(m.mIsValid, uFalse);
    EXPECT_TRUE(log.has("<mOpenShm> : Open shared memory fail. key("));
  }
  EXPECT_TRUE(segmentExists(guard.key()));
  // With the original capacities the segment is accepted again and the binding id is intact, so
  // the two refused masters neither removed nor cleared it.
  BcmScscfCtxMgr last(&p);
  ASSERT_EQ(last.mIsValid, uTrue);
  BcmSRegCTX *r = nullptr;
  ASSERT_EQ(last.mRegMgr->mFind(kC1, 2, &r, nullptr), uTrue);
  EXPECT_EQ(r->mBindId, 0x42u);
}

TEST_F(BcmScscfCtxMgrTest, LocalTablesAndTheirGrowthLines) {
  BcmScscfParam p = param(uTrue);
  // A value other than zero makes the store create the local transaction table, and it becomes
  // that table's first size.
  p.mInitTrsNum = 10;
  BcmScscfCtxMgr m(&p);
  ASSERT_EQ(m.mIsValid, uTrue);
  ASSERT_NE(m.mTrMgr, nullptr);
  EXPECT_EQ(m.mTrMgr->mMaxBucketNum, 10u);
  EXPECT_EQ(m.mTrMgr->mGrowNum, 100u);
  EXPECT_EQ(m.mTrMgr->mUserPtr, &m);
  EXPECT_EQ(m.m3rdRegMgr->mMaxBucketNum, 1000u);
  EXPECT_EQ(m.m3rdRegMgr->mGrowNum, 100u);
  EXPECT_EQ(m.mRestMgr->mMaxBucketNum, 100u);
  EXPECT_EQ(m.mRestMgr->mGrowNum, 10u);
  qtest::LogCapture log(ulog::MIN);
  // Ten contexts fill the first ten places; the eleventh forces the table to grow by its step of
  // 100, which gives the line "10 --> 110" checked below.
  for (int i = 0; i < 11; ++i) {
    int32_t uid = 0;
    BcmSTrCTX *t = nullptr;
    ASSERT_EQ(m.mTrMgr->mPreSet(&uid, &t, nullptr, nullptr), uTrue);
  }
  // Called directly with a null table, the notify function has to log and return without reading
  // sizes through the pointer.
  bcmSRestCtxGrowNotifyFn(nullptr, 3);
  EXPECT_TRUE(log.has("<bcmSTrCtxGrowNotifyFn> 10 --> 110"));
  EXPECT_TRUE(log.has("<bcmSRestCtxGrowNotifyFn> pGen is NULL"));
}

// ---- look-ups over bindings of the registrar core in clusters 1 and 2

class BcmScscfFindRegTest : public bcmscscftest::ScscfRegEnv {
 protected:
  // A registered binding of an identity with its registration context at the binding's uid.
  BcmSRegCTX *registered(uint8_t clust, const char *aor, const char *contact, const char *prid) {
    // The binding is made first, since its uid selects the context's slot. The call id is the same
    // for each binding, and the contact is what sets two bindings of one identity apart. The
    // result may be null, so callers check it before use.
    return contextOf(bind(clust, aor, contact, sipRegBindState_Registered, "call-1", prid), clust,
                     prid);
  }
};

TEST_F(BcmScscfFindRegTest, ThePrivateIdentitysLastBindingInTheFirstClusterThatHasThem) {
  BcmSRegCTX *first = registered(2, "sip:alice@home.net", "sip:alice@10.0.0.1", "alice@home.net");
  BcmSRegCTX *second = registered(2, "sip:alice@home.net", "sip:alice@10.0.0.2", "alice@home.net");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // This binding comes last under the same public identity but has another private one. That the
  // look-up still returns the second context shows that it filters by private identity before
  // taking the last.
  ASSERT_NE(registered(2, "sip:alice@home.net", "sip:alice@10.0.0.3", "other@home.net"), nullptr);
  BcmSRegCTX *got = nullptr;
  // Cluster 0 means no particular cluster: the search goes through them and finds the bindings in
  // cluster 2. With 1, in the calls below, it is confined to that cluster and fails.
  EXPECT_EQ(store->mFindReg("sip:alice@home.net", "alice@home.net", &got, 0), uTrue);
  EXPECT_EQ(got, second);
  // Reset so that the check after the three refused look-ups can show that none of them handed out
  // a context.
  got = nullptr;
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(store->mFindReg("sip:alice@home.net", "alice@home.net", &got, 1), uFalse);
  EXPECT_EQ(store->mFindReg("sip:alice@home.net", "nobody@home.net", &got, 0), uFalse);
  EXPECT_EQ(store->mFindReg(nullptr, "alice@home.net", &got, 0), uFalse);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(
      log.has("<mFindReg> : PUID(sip:alice@home.net) PRID(alice@home.net) have no "
              "binding information. clustID(1)"));
  EXPECT_TRUE(log.has("<mFindReg> null input puid((nil))"));
}

// A slot reused by another user's context is not handed out for a binding that still names the
// old context.
TEST_F(BcmScscfFindRegTest, AStaleUserPointerGivesNoContext) {
  BcmSRegCTX *r = registered(1, "sip:bob@home.net", "sip:bob@10.0.0.1", "bob@home.net");
  ASSERT_NE(r, nullptr);
  // Adding 1 at bit 32 changes the upper half of the id and leaves the lower 32 bits alone. The
  // binding still leads to this slot, and just the comparison of the whole id reveals the
  // difference.
  r->mBcsm.mCtxId += 1ull << 32;  // same slot, another context
  BcmSRegCTX *got = nullptr;
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(store->mFindReg("sip:bob@home.net", "bob@home.net", &got, 1), uFalse);
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(log.has("is not the binding's"));
}

TEST_F(BcmScscfFindRegTest, RegistrationIdsByPublicAndPrivateIdentity) {
  BcmSRegCTX *a = registered(2, "sip:carol@home.net", "sip:carol@10.0.0.1", "carol@home.net");
  BcmSRegCTX *b = registered(2, "sip:carol@home.net", "sip:carol@10.0.0.2", "carol@home.net");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  BcmRegIDList l;
  // Filled with ones so that a count or id the look-up failed to write would stand out; a zeroed
  // list could pass for an empty result.
  memset(&l, 0xff, sizeof(l));
  ASSERT_EQ(store->mFindRegByPUID("sip:carol@home.net", &l, 0), uTrue);
  ASSERT_EQ(l.mRegIDCnt, 2u);
  // The ids are expected in the order in which the bindings were made, so the comparison goes by
  // position.
  EXPECT_EQ(l.mRegIDList[0], a->mBcsm.mCtxId);
  EXPECT_EQ(l.mRegIDList[1], b->mBcsm.mCtxId);
  ASSERT_EQ(store->mFindRegByPRID("carol@home.net", &l, 2), uTrue);
  EXPECT_EQ(l.mRegIDCnt, 2u);
  qtest::LogCapture log(ulog::MIN);
  EXPECT_EQ(store->mFindRegByPRID("carol@home.net", &l, 1), uFalse);
  // The list still held two ids from the call before. A failed look-up has to set the count to 0,
  // or a caller that ignored the result would go on with old ids.
  EXPECT_EQ(l.mRegIDCnt, 0u);
  // A null list is refused like a null identity, and the line checked below is the one for null
  // input.
  EXPECT_EQ(store->mFindRegByPUID("sip:carol@home.net", nullptr, 0), uFalse);
  EXPECT_TRUE(
      log.has("<mFindRegByPRID> : PRID(carol@home.net) have no binding information. "
              "clustID(1)"));
  EXPECT_TRUE(log.has("<mFindRegByPUID> null input puid("));
}

}  // namespace
