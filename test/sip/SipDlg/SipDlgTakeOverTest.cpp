// A cluster's dialogs taken over after another process made them: a forked child creates
// confirmed and early dialogs (of this instance and of another one) and exits without cleaning
// up; this process, master on the same segment, then runs the steps of becoming active and of
// becoming standby, its record table replicated to the sync-server stand-in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "GssTestEnv.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgUtil.h"
#include "support/ForkChild.h"

namespace {

// Runs the take-over as a chain of calls on one cluster: mRebuild takes this instance's keys out
// of the index, mProcData deletes early dialogs and gives confirmed ones new contexts and keys,
// mSyncData tells the usages, and mClearData ends the contexts again. The segment is made by
// start() before the fork, so the child writes to the same tables through its inherited manager,
// while what it holds in its own memory is lost when it exits. The usages' events gather in g_told
// in the order they come, and the changes sent to the mate in srv.mChanges.
constexpr key_t kSipDlgTakeOverTestDlgKey = 0x77883305;  // a namespace of the test's own
constexpr unsigned char kSipDlgTakeOverTestClust = 1;

// The tags are copied into strings so that they can still be compared after the dialog has been
// deleted, which callEvent may do itself.
struct Told {
  SipDlgUsage mUsage;
  SipDlgId mDlgId;
  SipDlgEvent mEvent;
  uint64_t mInfo;
  std::string mLocalTag, mRemoteTag;
};
std::vector<Told> g_told;
SipDlgId g_endOnSync = 0;  // the call usage ends this dialog when told

void callEvent(SipEntity *, SipDlgId id, SipDlgEvent ev, SipTpInfo, void *info, char *lt,
               char *rt) {
  // Stored before the delete below, as the tags handed in may belong to the dialog that is about
  // to go. That delete runs inside mSyncData, which must cope with a dialog vanishing while it is
  // being announced.
  g_told.push_back({sipDlgUsage_Call, id, ev, reinterpret_cast<uintptr_t>(info), lt, rt});
  if (id == g_endOnSync) SipDlgDataMgr::sGetInstance()->mDeleteDlg(id);
}
void subsEvent(SipEntity *, SipDlgId id, SipDlgEvent ev, SipTpInfo, void *info, char *lt,
               char *rt) {
  g_told.push_back({sipDlgUsage_Subscription, id, ev, reinterpret_cast<uintptr_t>(info), lt, rt});
}

class SipDlgTakeOverTest : public gsstest::GssEnv {
 protected:
  void SetUp() override {
    gsstest::GssEnv::SetUp();
    // When the base environment skipped or failed, there is nothing to set up on.
    if (IsSkipped() || HasFatalFailure()) return;
    g_told.clear();
    g_endOnSync = 0;
    SipDlgEntity *ent = SipDlgEntity::sGetInstance();
    ent->mUsage[sipDlgUsage_Call] = {sipDlgUsage_Call, nullptr, nullptr, callEvent,
                                     nullptr,          nullptr, uTrue};
    ent->mUsage[sipDlgUsage_Subscription] = {
        sipDlgUsage_Subscription, nullptr, nullptr, subsEvent, nullptr, nullptr, uTrue};
  }
  void TearDown() override {
    SipDlgEntity *ent = SipDlgEntity::sGetInstance();
    // The entity is a singleton that outlives the test, so callbacks left in its usage table would
    // be seen by whatever runs next in this process.
    memset(static_cast<void *>(ent->mUsage), 0, sizeof(ent->mUsage));
    // Stays null when start() was not reached, as in the test without a segment, which deletes its
    // manager itself.
    if (mgr != nullptr) {
      delete mgr->mShm;  // before the client goes
      mgr->mShm = nullptr;
      delete mgr;
      mgr = nullptr;
    }
    gsstest::GssEnv::TearDown();
  }

  void start() {
    connected();
    // Drops a manager left by an earlier test; the next sGetInstance has to make a new one, so
    // that mInit starts from a clean state.
    delete SipDlgDataMgr::sGetInstance();
    mgr = SipDlgDataMgr::sGetInstance();
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mInitTrsNum = 8;
    c.mMaxCallNum = 6;
    c.mMaxSubsNum = 2;
    c.mDlgShmKey = kSipDlgTakeOverTestDlgKey;
    c.mDlgTableId[0] = 21;
    c.mDlgTableId[1] = 22;
    c.mClustNum = 1;
    c.mClustIDs[0] = kSipDlgTakeOverTestClust;
    c.mGssHandler = e;
    c.mCreateShm = uTrue;
    ASSERT_EQ(mgr->mInit(&c), sipRtn_OK);
    // Waits for the table to be registered, so that the changes made afterwards can be matched to
    // it on the server's side.
    ASSERT_TRUE(until([&] { return srv.mTables.size() == 1; }));
  }

  SipDlgShmUId *table() { return mgr->mShm->mShmUId; }
  SipDlgShmHash *keys() { return mgr->mShm->mShmHash; }

  // Gives null for a slot not in use, which is how the tests see that a dialog was deleted.
  SipDlgCTX *record(uint32_t uid) {
    SipDlgCTX *c = nullptr;
    return table()->mFind(kSipDlgTakeOverTestClust, static_cast<int32_t>(uid), &c, nullptr) == uTrue
               ? c
               : nullptr;
  }
  // True only if the key made from the record is in the index and leads to this dialog's id; an
  // entry of another dialog under the same key does not count. The id is read only after the
  // lookup has succeeded.
  bool keyed(SipDlgCTX *c) {
    SipDlgKey k;
    c->mMakeHashKey(&k);
    SipDlgId *id = nullptr;
    return keys()->mLookup(kSipDlgTakeOverTestClust, &k, sizeof(k), &id, nullptr, nullptr,
                           uFalse) == uTrue &&
           *id == c->mDlgId;
  }

  SipDlgDataMgr *mgr = nullptr;
};

// In the child: one dialog of the given instance, completed with a key, confirmed or early.
int sipDlgTakeOverTestMakeDialog(uint8_t inst, const char *callId, bool confirmed, bool subs) {
  SipDlgDataMgr *m = SipDlgDataMgr::sGetInstance();
  // Changes the child's own copy of the manager after the fork; the parent's stays instance 0.
  m->mCapa.mInstID = inst;
  SipDlgCreateInfo info;
  memset(&info, 0, sizeof(info));
  strcpy(info.mCallID, callId);
  strcpy(info.mLocalTag, "lt");
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  tp.mClusterId = kSipDlgTakeOverTestClust;
  tp.mRemoteAddr.mPort = 5070;
  SipDlgCTX *c = nullptr;
  // The usage's info is a plain number in pointer form. It is never followed, only compared when
  // it comes back in an event, so it means the same in both processes.
  if (m->mCreateDlg(sipDlgUsage_Call, reinterpret_cast<void *>(uintptr_t{100}), &tp, &info, &c) !=
      sipRtn_OK)
    return 1;
  if (subs && c->mBindUsage(sipDlgUsage_Subscription, reinterpret_cast<void *>(uintptr_t{200}),
                            uTrue) != sipRtn_OK)
    return 2;
  strcpy(c->mRemoteTag, "rt");
  // Early dialogs get the state Completed as well; the confirmed flag alone tells the two kinds
  // apart.
  c->mDlgState = sipDlgState_Completed;
  if (confirmed) c->bit_mask |= SipDlgCTX_confirmed;
  // Done last, so that the key is made from a record that already has its remote tag.
  if (c->mInsertToHash(kSipDlgTakeOverTestClust) != sipRtn_OK) return 3;
  return 0;
}

TEST_F(SipDlgTakeOverTest, ConfirmedDialogsSurviveAndEarlyOnesGo) {
  start();
  if (HasFatalFailure()) return;
  // Slots 1..5: confirmed, early, confirmed bound to both usages, and instance 1's confirmed
  // and early ones.
  qtest::ChildResult r = qtest::runInChild([] {
    // Each call runs only if those before it succeeded: a dialog left out would shift the slots
    // that the checks below count on.
    int rc = sipDlgTakeOverTestMakeDialog(0, "c-1", true, false);
    if (rc == 0) rc = sipDlgTakeOverTestMakeDialog(0, "e-2", false, false);
    if (rc == 0) rc = sipDlgTakeOverTestMakeDialog(0, "c-3", true, true);
    if (rc == 0) rc = sipDlgTakeOverTestMakeDialog(1, "o-4", true, false);
    if (rc == 0) rc = sipDlgTakeOverTestMakeDialog(1, "o-5", false, false);
    return rc;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(table()->mGetHoldEleNum(kSipDlgTakeOverTestClust), 5u);
  ASSERT_EQ(keys()->mGetHoldEleNum(kSipDlgTakeOverTestClust), 5u);
  EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);  // the child's contexts stayed there
  // Names a context that was in the child's memory. It is saved to show later that the steps leave
  // the other instance's record alone.
  const uint32_t staleTDlgId = record(4)->mTDlgId;
  unsigned n = 0;
  ASSERT_EQ(mgr->mGetDlgNum(kSipDlgTakeOverTestClust, &n), sipRtn_OK);
  // The table holds five records, but the count takes in only those of this instance: slots 1, 2
  // and 3.
  EXPECT_EQ(n, 3u);
  // Lets changes still under way reach the server, so that after the clear the list holds those of
  // the take-over.
  run(200);
  srv.mChanges.clear();

  ASSERT_EQ(mgr->mRebuild(kSipDlgTakeOverTestClust), sipRtn_OK);
  // Of five keys the three of this instance are gone, those of the confirmed dialogs too. They are
  // found again only after mProcData, so the two steps belong together in this order.
  EXPECT_EQ(keys()->mGetHoldEleNum(kSipDlgTakeOverTestClust), 2u);  // instance 1's keys stay
  ASSERT_EQ(mgr->mProcData(kSipDlgTakeOverTestClust), sipRtn_OK);
  EXPECT_EQ(record(2), nullptr);  // early: deleted
  for (uint32_t uid : {1u, 3u}) {
    SipDlgCTX *c = record(uid);
    ASSERT_NE(c, nullptr) << uid;
    SipDlgTCtx *t = nullptr;
    // The child's contexts are lost, so the id in the record must now lead to a new one in this
    // process. Its remote port, 5070, can only have come from what the child left in the segment.
    ASSERT_EQ(mgr->mFindTCTX(c->mTDlgId, &t), sipRtn_OK) << uid;
    EXPECT_EQ(t->mDlgId, c->mDlgId);
    EXPECT_EQ(t->mTpInfo.mRemoteAddr.mPort, 5070);
    EXPECT_EQ(t->mTrsList.mCount, 0u);
    EXPECT_TRUE(keyed(c)) << uid;
  }
  // Instance 1's records are left as they were.
  ASSERT_NE(record(4), nullptr);
  ASSERT_NE(record(5), nullptr);
  EXPECT_EQ(record(4)->mTDlgId, staleTDlgId);
  EXPECT_TRUE(keyed(record(4)));
  EXPECT_TRUE(keyed(record(5)));

  // The usages hear of each surviving dialog; one that ends its dialog keeps the other usage
  // from hearing of it.
  const SipDlgId c1 = record(1)->mDlgId, c3 = record(3)->mDlgId;
  ASSERT_EQ(mgr->mSyncData(kSipDlgTakeOverTestClust), sipRtn_OK);
  // Dialog 1 gives one event, for the call; dialog 3 gives two, for the call and then the
  // subscription.
  ASSERT_EQ(g_told.size(), 3u);
  EXPECT_EQ(g_told[0].mUsage, sipDlgUsage_Call);
  EXPECT_EQ(g_told[0].mDlgId, c1);
  EXPECT_EQ(g_told[0].mEvent, sipDlgEvent_NeedSync);
  EXPECT_EQ(g_told[0].mInfo, 100u);
  EXPECT_EQ(g_told[0].mLocalTag, "lt");
  EXPECT_EQ(g_told[0].mRemoteTag, "rt");
  EXPECT_EQ(g_told[1].mDlgId, c3);
  EXPECT_EQ(g_told[2].mUsage, sipDlgUsage_Subscription);
  EXPECT_EQ(g_told[2].mInfo, 200u);

  // The early dialog's deletion reached the mate.
  run(300);
  bool resetSeen = false;
  for (const auto &ch : srv.mChanges) {
    EXPECT_EQ(ch.mTblId, 21u);
    // The index counts from 0 and slots from 1, so index 1 is the early dialog of slot 2. Other
    // changes to the table may come along with it.
    if (ch.mOp == genShmOp_Reset && ch.mIndex == 1u) resetSeen = true;  // slot 2
  }
  EXPECT_TRUE(resetSeen);
  EXPECT_EQ(srv.mBad, 0u);

  // Going standby ends the contexts and keeps every record.
  ASSERT_EQ(mgr->mGetDlgNum(kSipDlgTakeOverTestClust, &n), sipRtn_OK);
  EXPECT_EQ(n, 2u);
  ASSERT_EQ(mgr->mClearData(kSipDlgTakeOverTestClust), sipRtn_OK);
  EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);
  unsigned after = 0;
  ASSERT_EQ(mgr->mGetDlgNum(kSipDlgTakeOverTestClust, &after), sipRtn_OK);
  EXPECT_EQ(after, n);
  // Two records of this instance and two of instance 1 are left; only the early dialog of slot 2
  // has gone.
  EXPECT_EQ(table()->mGetHoldEleNum(kSipDlgTakeOverTestClust), 4u);
}

TEST_F(SipDlgTakeOverTest, AUsageEndingItsDialogKeepsTheOtherFromHearing) {
  start();
  if (HasFatalFailure()) return;
  qtest::ChildResult r =
      qtest::runInChild([] { return sipDlgTakeOverTestMakeDialog(0, "c-1", true, true); });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(mgr->mRebuild(kSipDlgTakeOverTestClust), sipRtn_OK);
  ASSERT_EQ(mgr->mProcData(kSipDlgTakeOverTestClust), sipRtn_OK);
  // Set only now, after the dialog has survived mProcData, so that it is the call usage's callback
  // that ends it.
  g_endOnSync = record(1)->mDlgId;
  ASSERT_EQ(mgr->mSyncData(kSipDlgTakeOverTestClust), sipRtn_OK);
  // The dialog is bound to both usages, so without the delete there would be two events.
  ASSERT_EQ(g_told.size(), 1u);
  EXPECT_EQ(g_told[0].mUsage, sipDlgUsage_Call);
  EXPECT_EQ(record(1), nullptr);
  // The delete inside the callback freed the new context as well as the record.
  EXPECT_EQ(mgr->mTCtxUId->mGetHoldEntryNum(), 0u);
}

TEST_F(SipDlgTakeOverTest, WithoutASegmentTheStepsRefuse) {
  delete SipDlgDataMgr::sGetInstance();
  SipDlgDataMgr *m = SipDlgDataMgr::sGetInstance();
  // start() is not called here, so no segment is ever attached and each step has to return before
  // touching a table.
  m->mShm = nullptr;
  EXPECT_EQ(m->mRebuild(kSipDlgTakeOverTestClust), sipRtn_NotInit);
  EXPECT_EQ(m->mProcData(kSipDlgTakeOverTestClust), sipRtn_NotInit);
  EXPECT_EQ(m->mSyncData(kSipDlgTakeOverTestClust), sipRtn_NotInit);
  EXPECT_EQ(m->mClearData(kSipDlgTakeOverTestClust), sipRtn_NotInit);
  // The null count pointer is no trouble, since the refusal comes before anything is written
  // through it.
  EXPECT_EQ(m->mGetDlgNum(kSipDlgTakeOverTestClust, nullptr), sipRtn_NotInit);
  delete m;
}

}  // namespace
