// The subscription store: the size of its segment, the layout by the master, the reader of
// another process that attaches after waiting, a master restart that keeps every context, and
// the refusals (another size, a table of another id).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "SipSubsTestEnv.h"
#include "base/Util/UOs.h"
#include "sip/SipSubsMgr/SipSubsCtxMgr.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"

namespace {

using sipsubstest::capa;
using sipsubstest::gWaits;
using sipsubstest::kClust;
using sipsubstest::kClust2;

int g_signalFd = -1;  // written at the first wait, for a parent that waits for it
int g_readyFd = -1;   // read at the first wait: the parent has laid the segment out

// Stands in for the wait between attach attempts. The first call tells the parent that the reader
// is waiting and then blocks until the parent answers, and later calls only sleep for a
// millisecond. A broken pipe ends the child with 90 or 91, which the parent sees as its exit code.
void signalWait(unsigned) {
  // The counter is raised before the descriptor is tested, so waits are counted even when no
  // handshake is set up.
  if (gWaits++ == 0 && g_signalFd >= 0) {
    char c = 'w';
    if (write(g_signalFd, &c, 1) != 1) _exit(90);
    if (read(g_readyFd, &c, 1) != 1) _exit(91);
  }
  usleep(1000);
}

class SipSubsCtxMgrTest : public sipsubstest::SubsEnv {
 protected:
  // Capacities on this test's own key. The defaults describe a creating process with one cluster
  // and table id 31, the id that later attachments must match.
  SipCapaInfo mine(uint32_t n, uint32_t clusts = 1, Boolean create = uTrue, int32_t tbl = 31) {
    return capa(mGuard.key(), n, clusts, create, tbl);
  }
};

TEST_F(SipSubsCtxMgrTest, TheUserAreaIsTheHeadAndOnePlanePerCluster) {
  // 264 + C x (168 + 1,352 x N): an entry of 1,344 bytes and an 8-byte offset per slot.
  struct Case {
    uint32_t n, c;
    size_t size;
  };
  // For 10,000 slots a plane takes 168 + 13,520,000 = 13,520,168 bytes, and with the head of 264
  // one cluster gives 13,520,432. With no clusters only the head remains.
  const Case cases[] = {
      {10000, 1, 13520432},
      {10000, 2, 27040600},
      {0, 0, 264},
      {8, 1, 264 + 168 + 1352 * 8},
      {8, 2, 264 + 2 * (168 + 1352 * 8)},
  };
  // The cluster count comes first in this call, while the rows of the table hold the slot count
  // first.
  for (const Case &k : cases) {
    EXPECT_EQ(SipSubsCtxMgr::sTableSize(k.c, k.n), k.size) << k.n << "/" << k.c;
  }
  for (const Case &k : cases) {
    // The large rows check the arithmetic only. Segments are really created for the small ones.
    if (k.n > 1000) continue;
    SipSubsCtxMgr m;
    SipCapaInfo c = mine(k.n, k.c);
    ASSERT_EQ(m.mInit(&c), uTrue);
    ASSERT_EQ(m.mOpen(uTrue, uTrue), uTrue) << k.n << "/" << k.c;
    EXPECT_EQ(m.mShm.mGetShmSize(), k.size);
    EXPECT_EQ(m.mShm.mGetIsCreated(), uTrue);
    for (uint32_t i = 0; i < k.c; ++i) {
      SubsShmUId_2_ *plane = m.mSubsShmUId->mShmVC[i];
      ASSERT_NE(plane, nullptr);
      EXPECT_EQ(plane->mHead->mMaxEleNum, k.n);
      // Slots are numbered from 1, which leaves 0 free to mean no slot.
      EXPECT_EQ(plane->mHead->mMinEleIndex, 1);
      EXPECT_EQ(plane->mHead->mClustId, i == 0 ? kClust : kClust2);
      EXPECT_EQ(plane->mHead->mTblId, 31u);
      ASSERT_NE(m.mMultiSubsCtxUId[i], nullptr);
      EXPECT_EQ(m.mMultiSubsCtxUId[i]->mMaxBucketNum, 10u);
    }
    // Each row uses the same key, so the segment has to go before the next row: one of another
    // size left behind would make the next open fail. The key itself survives the end, while the
    // pointers into the segment are cleared.
    m.mTerm();
    EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);  // the master's end removes it
    EXPECT_EQ(m.mSubsShmUId, nullptr);
    EXPECT_EQ(m.mMultiSubsCtxUId[0], nullptr);
    EXPECT_EQ(m.mClustIds, nullptr);
    EXPECT_EQ(m.mShmKey, mGuard.key());
  }
}

TEST_F(SipSubsCtxMgrTest, MultiSubscriptionTablesAndClusterPositions) {
  struct Case {
    uint32_t n, entries;
  };
  // A table gets one entry per thousand slots, and ten when that division gives zero: 25,000 gives
  // 25, 1,000 gives 1, but 999 and 0 both give 10. The growth step follows the same number.
  for (const Case &k : {Case{25000, 25}, Case{999, 10}, Case{1000, 1}, Case{0, 10}}) {
    SipSubsCtxMgr m;
    SipCapaInfo c = mine(k.n, 2);
    ASSERT_EQ(m.mInit(&c), uTrue);
    // The tables are opened without mOpen, which shows that they need no shared segment.
    ASSERT_EQ(m.mOpenMultiSubsUId(), uTrue);
    for (MultiSubsUId *t : m.mMultiSubsCtxUId) {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->mMaxBucketNum, k.entries) << k.n;
      EXPECT_EQ(t->mGrowNum, k.entries) << k.n;
      EXPECT_EQ(t->mMinBucketIndex, 1);
      EXPECT_STREQ(t->mLable, "MULTI-SUBS-LIST");
    }
  }
  SipSubsCtxMgr m;
  SipCapaInfo c = mine(8, 3);  // more clusters than the capacities carry ids for
  qtest::LogCapture cap;
  ASSERT_EQ(m.mInit(&c), uTrue);
  EXPECT_TRUE(cap.has("clustNum(3) is cut to 2"));
  EXPECT_EQ(m.mClustCnt, 2u);
  EXPECT_EQ(m.mGetMultiSubsIdx(kClust), 0);
  EXPECT_EQ(m.mGetMultiSubsIdx(kClust2), 1);
  EXPECT_EQ(m.mGetMultiSubsIdx(4), -1);
  // A second initialisation replaces the cluster list, so an id that was found a moment ago is now
  // unknown. Cluster 0 is not found either, so an unused entry never passes for a match.
  SipCapaInfo none = mine(8, 0);
  ASSERT_EQ(m.mInit(&none), uTrue);
  EXPECT_EQ(m.mGetMultiSubsIdx(kClust), -1);
  EXPECT_EQ(m.mGetMultiSubsIdx(0), -1);
  // A null argument is refused before anything is changed, so the count remains the zero of the
  // previous initialisation.
  EXPECT_EQ(m.mInit(nullptr), uFalse);
  EXPECT_EQ(m.mClustCnt, 0u);  // untouched
}

TEST_F(SipSubsCtxMgrTest, AReaderOfAnotherProcessAttachesAfterWaitingAndReadsContextsInPlace) {
  // Three pipes keep the two processes in step: waiting tells the parent that the reader found no
  // segment, ready tells the reader that the segment is laid out, and go carries the id once the
  // context is complete.
  int waiting[2], ready[2], go[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const SipCapaInfo reader = mine(8, 2, uFalse);
  // The child is started before the segment exists, so it must go through the wait. Each return
  // value names the step that failed.
  pid_t child = qtest::startChild([&] {
    g_signalFd = waiting[1];
    g_readyFd = ready[0];
    gWaits = 0;
    // Installed after the fork, so the parent keeps its own wait function.
    UShmHandler::sSetWaitFn(signalWait);
    SipSubsCtxMgr m;
    SipCapaInfo c = reader;
    if (m.mInit(&c) != uTrue || m.mOpen(uFalse, uFalse) != uTrue) return 1;
    if (m.mShm.mGetIsCreated() == uTrue) return 2;
    // Opened with both arguments uFalse, the reader gets the shared contexts but no
    // multi-subscription tables.
    if (m.mMultiSubsCtxUId[0] != nullptr || m.mMultiSubsCtxUId[1] != nullptr) return 3;
    SipSubsId id = 0;
    // Blocks until the parent has written every field, so that the checks below never see a
    // half-filled context.
    if (read(go[0], &id, sizeof(id)) != sizeof(id)) return 4;
    SipSubsCtx *ctx = nullptr;
    if (m.mSubsShmUId->mFind(sipSubsIdClust(id), static_cast<int32_t>(sipSubsIdIdx(id)), &ctx,
                             nullptr) != uTrue) {
      return 5;
    }
    // The record as bytes, at the offsets every reader relies on.
    const char *raw = reinterpret_cast<const char *>(ctx);
    uint64_t storedId, multi, user;
    uint32_t flags, rsn;
    memcpy(&storedId, raw + 8, 8);
    memcpy(&multi, raw + 512, 8);
    memcpy(&user, raw + 1280, 8);
    memcpy(&flags, raw + 1312, 4);
    memcpy(&rsn, raw + 1324, 4);
    if (storedId != id || raw[0] != kClust2 || raw[1] != 4) return 6;
    if (strcmp(raw + 416, "reg") != 0 || strcmp(raw + 436, "ev-1") != 0) return 7;
    if (multi != 0x0102030405060708ull || user != 0xfeedull) return 8;
    // The parent sets only the authentication flag itself. The terminating flag comes from its
    // change of state to Unsubscribing, and 9 is the stored form of the reason DialogDestroyed.
    if (flags != (sipSubsFlag_isAuthed | sipSubsFlag_isTerminating) || rsn != 9) return 9;
    if (m.mSubsShmUId->mGetHoldEleNum(kClust2) != 1 || m.mSubsShmUId->mGetHoldEleNum(kClust) != 0) {
      return 10;
    }
    return 0;
  });
  ASSERT_GT(child, 0);
  char c;
  // Without this read the parent could lay the segment out first, and the reader would attach
  // without ever waiting.
  ASSERT_EQ(read(waiting[0], &c, 1), 1);  // the reader waits for the segment
  ASSERT_NE(sipsubstest::startManager(mine(8, 2)), nullptr);
  ASSERT_EQ(write(ready[1], "r", 1), 1);
  SipSubsCtx *ctx = nullptr;
  ASSERT_EQ(sipSubsGetCtx(kClust2, 4, &ctx), uTrue);
  ASSERT_EQ(sipSubsInitCtx(ctx, sipSubsType_Notifier, 0x99, sipSubsState_Subscribed, "ev-1"),
            uTrue);
  strcpy(ctx->event, "reg");
  ctx->multiSubsId = 0x0102030405060708ull;
  ctx->userPtr = 0xfeed;
  sipSubsSetState(ctx, sipSubsState_Unsubscribing);
  ctx->flags |= sipSubsFlag_isAuthed;
  ctx->unsubsRsn = sipSubsUnsubsRsn_DialogDestroyed;
  // The id goes out last because it releases the reader, so any field set after this line could be
  // missed.
  ASSERT_EQ(write(go[1], &ctx->subsId, sizeof(ctx->subsId)), 8);
  qtest::ChildResult r = qtest::waitChild(child, 20000);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
  for (int fd : {waiting[0], waiting[1], ready[0], ready[1], go[0], go[1]}) close(fd);
}

TEST_F(SipSubsCtxMgrTest, AMasterRestartKeepsEveryContext) {
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  // The first master takes three contexts and ends without any clean-up, as a crash would.
  qtest::ChildResult r = qtest::runInChild([&] {
    if (sipsubstest::startManager(mine(4, 2)) == nullptr) return 1;
    // The order fixes the slots: a and c take slots 1 and 2 of the first cluster, and b takes slot
    // 1 of the second.
    const struct {
      uint8_t clust;
      const char *evtId;
    } made[] = {{kClust, "a"}, {kClust2, "b"}, {kClust, "c"}};
    for (const auto &k : made) {
      SipSubsCtx *ctx = nullptr;
      if (sipSubsGetCtx(k.clust, 0, &ctx) != uTrue) return 2;
      if (sipSubsInitCtx(ctx, sipSubsType_Notifier, 0x10, sipSubsState_Subscribed, k.evtId) !=
          uTrue) {
        return 3;
      }
      ctx->expires = 600;
      // Three ids of eight bytes fit in the pipe's buffer, so the child can finish before the
      // parent reads them.
      if (write(ids[1], &ctx->subsId, sizeof(ctx->subsId)) != 8) return 4;
    }
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  SipSubsId made[3];
  ASSERT_EQ(read(ids[0], made, sizeof(made)), static_cast<ssize_t>(sizeof(made)));
  close(ids[0]);
  close(ids[1]);

  // The capacities must equal those of the first master, because a segment of another size would
  // be removed instead of kept.
  ASSERT_NE(sipsubstest::startManager(mine(4, 2)), nullptr);
  // The new master attached to the segment it found and did not create one, which is why the old
  // ids still lead to their contexts.
  EXPECT_EQ(store()->mShm.mGetIsCreated(), uFalse);
  const char *evtIds[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    SipSubsCtx *ctx = nullptr;
    ASSERT_EQ(sipSubsFindCtx(made[i], &ctx), uTrue) << i;
    EXPECT_STREQ(ctx->evtId, evtIds[i]);
    EXPECT_EQ(ctx->expires, 600u);
    EXPECT_EQ(ctx->subsState, sipSubsState_Subscribed);
  }
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(kClust), 2u);
  EXPECT_EQ(store()->mSubsShmUId->mGetHoldEleNum(kClust2), 1u);
  // New contexts take the slots after the kept ones.
  SipSubsCtx *next = sipsubstest::takeCtx("d");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(sipSubsIdIdx(next->subsId), 3u);
}

TEST_F(SipSubsCtxMgrTest, ASegmentOfAnotherSizeIsLeftByOthersAndRemovedByTheMaster) {
  SipSubsCtxMgr first;
  SipCapaInfo c = mine(8);
  ASSERT_EQ(first.mInit(&c), uTrue);
  ASSERT_EQ(first.mOpen(uTrue, uTrue), uTrue);
  int32_t uid = 0;
  SipSubsCtx *ctx = nullptr;
  // One slot is held so that the count below can show the refused readers left the segment's
  // content alone.
  ASSERT_EQ(first.mSubsShmUId->mPreSet(kClust, &uid, &ctx, nullptr), uTrue);
  // One slot more and one slot fewer are both refused: the size has to match exactly, not merely
  // be large enough.
  for (uint32_t n : {9u, 7u}) {
    SipSubsCtxMgr reader;
    SipCapaInfo other = mine(n, 1, uFalse);
    ASSERT_EQ(reader.mInit(&other), uTrue);
    EXPECT_EQ(reader.mOpen(uFalse, uFalse), uFalse) << n;
    EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL) << n;
  }
  EXPECT_EQ(first.mSubsShmUId->mGetHoldEleNum(kClust), 1u);

  qtest::LogCapture cap;
  SipSubsCtxMgr master;
  // Two clusters need 264 + 2 x 10,984 = 22,232 bytes, while the segment in place has 11,248.
  SipCapaInfo other = mine(8, 2);
  ASSERT_EQ(master.mInit(&other), uTrue);
  // The open fails even for the master, but by the time it returns the unsuitable segment has been
  // removed.
  EXPECT_EQ(master.mOpen(uTrue, uTrue), uFalse);
  EXPECT_EQ(uShmIsExist(mGuard.key()), UOS_FAIL);
  EXPECT_TRUE(cap.has("<SipSubsCtxMgr::mOpen) shm open fail."));
  EXPECT_TRUE(cap.has("removed"));
}

TEST_F(SipSubsCtxMgrTest, ATableOfAnotherIdIsWaitedForTenTimesAndNothingIsRemoved) {
  SipSubsCtxMgr first;
  SipCapaInfo c = mine(4);
  ASSERT_EQ(first.mInit(&c), uTrue);
  ASSERT_EQ(first.mOpen(uTrue, uTrue), uTrue);
  int32_t uid = 0;
  SipSubsCtx *ctx = nullptr;
  ASSERT_EQ(first.mSubsShmUId->mPreSet(kClust, &uid, &ctx, nullptr), uTrue);
  // A recognisable value, read back at the end to show that the failed opens did not disturb the
  // slot.
  ctx->subsId = 42;
  for (Boolean isMaster : {uFalse, uTrue}) {
    gWaits = 0;
    qtest::LogCapture cap;
    SipSubsCtxMgr other;
    // The same four slots give the same size, so only the table id, 32 against the stored 31,
    // stands in the way.
    SipCapaInfo o = mine(4, 1, isMaster, 32);
    ASSERT_EQ(other.mInit(&o), uTrue);
    EXPECT_EQ(other.mOpen(isMaster, uTrue), uFalse) << isMaster;
    EXPECT_EQ(gWaits, 10) << isMaster;
    EXPECT_TRUE(cap.has("polling timeout. err(<mChkInitCompleted> Inputed tblId(32) is invalid."))
        << isMaster;
    EXPECT_EQ(other.mMultiSubsCtxUId[0], nullptr);
    // Unlike a wrong size, a wrong table id does not make even the master remove the segment.
    EXPECT_NE(uShmIsExist(mGuard.key()), UOS_FAIL) << isMaster;
  }
  // Any stored id is accepted with -1; the context is where it was.
  SipSubsCtxMgr any;
  SipCapaInfo a = mine(4, 1, uFalse, -1);
  ASSERT_EQ(any.mInit(&a), uTrue);
  ASSERT_EQ(any.mOpen(uFalse, uFalse), uTrue);
  SipSubsCtx *found = nullptr;
  ASSERT_EQ(any.mSubsShmUId->mFind(kClust, uid, &found, nullptr), uTrue);
  EXPECT_EQ(found->subsId, 42u);
  EXPECT_EQ(any.mOpen(uFalse, uFalse), uFalse);  // already open
}

}  // namespace
