#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "sim/syncsrv/SimSyncMate.h"
#include "support/SteppedWorld.h"

namespace {

struct SyncMateRec {
  int32_t a;
  char name[20];
};

}  // namespace

GEN_SHM_UID_DECLARE(SyncMateUId, SyncMateRec);

namespace {

constexpr uint32_t kSyncMateTbl = 41;
constexpr uint32_t kSyncMateClust = 2;

std::vector<GenShmChgInfo> g_syncMateChanges;
Boolean syncMateRecord(void *, void *info) {
  g_syncMateChanges.push_back(*static_cast<GenShmChgInfo *>(info));
  return uTrue;
}

SyncMateRec syncMateRec(int a, const char *name) {
  SyncMateRec r = {};
  r.a = a;
  snprintf(r.name, sizeof(r.name), "%s", name);
  return r;
}

// One host's copy of an id table of two clusters in plain memory, laid out as the process lays
// it out; host A's changes are recorded for its mate.
struct SyncMateHost {
  explicit SyncMateHost(uint32_t n, bool hooked) {
    uint32_t clusters[] = {1, kSyncMateClust};
    mSize = SyncMateUId::mGetRequiredSize(2, n);
    mSeg.assign(mSize / 8 + 1, 0);
    mTbl = std::make_unique<SyncMateUId>(seg(), 0);
    EXPECT_EQ(mTbl->mInit(mSize, 1, n, nullptr, nullptr, hooked ? syncMateRecord : nullptr,
                          kSyncMateTbl, 2, clusters, nullptr),
              uTrue)
        << errorData.string;
    EXPECT_TRUE(mMate.addTable(seg(), mSize, 0));
  }
  char *seg() { return reinterpret_cast<char *>(mSeg.data()); }
  GenShmUId2Head *head() {
    const GenTableInfo *info = reinterpret_cast<const GenTableInfo *>(seg());
    return reinterpret_cast<GenShmUId2Head *>(
        seg() + info->mGetVClusterInfo(info->mGetVClusterIdx(kSyncMateClust))->mOffset);
  }
  std::string nameOf(int32_t uid) {
    SyncMateRec *r = nullptr;
    if (mTbl->mFind(kSyncMateClust, uid, &r, nullptr) != uTrue) return "-";
    return std::to_string(r->a) + ":" + r->name;
  }

  std::vector<uint64_t> mSeg;
  size_t mSize = 0;
  std::unique_ptr<SyncMateUId> mTbl;
  SimSyncMate mMate;
};

class SyncMateTest : public ::testing::Test {
 protected:
  void SetUp() override { g_syncMateChanges.clear(); }
  // A's recorded changes carried over to B as SYNC messages; the pieces B wrote.
  uint32_t carry(SyncMateHost &a, SyncMateHost &b) {
    uint32_t n = 0;
    for (GssMsg *m : a.mMate.pieces(g_syncMateChanges)) {
      EXPECT_EQ(m->u.mHead.mMsgId, GSS_MSG_ID_SYNC);
      n += b.mMate.apply(*m);
      delete m;
    }
    g_syncMateChanges.clear();
    return n;
  }
};

TEST_F(SyncMateTest, ChangedElementsReachTheMateAndItsCountsFollowAtRebuild) {
  SyncMateHost a(4, true), b(4, false);
  SyncMateRec r1 = syncMateRec(7, "alice"), r2 = syncMateRec(9, "bob");
  ASSERT_EQ(a.mTbl->mISet(kSyncMateClust, 2, &r1, nullptr, uFalse), uTrue);
  ASSERT_EQ(a.mTbl->mISet(kSyncMateClust, 4, &r2, nullptr, uFalse), uTrue);
  ASSERT_EQ(carry(a, b), 2u);
  // Written where the table's head places them, the mark raised, the counts not yet.
  EXPECT_EQ(b.head()->mNeedRebuild, uTrue);
  EXPECT_EQ(b.mTbl->mGetHoldEleNum(kSyncMateClust), 0u);
  b.mTbl->mRebuild(kSyncMateClust);
  EXPECT_EQ(b.head()->mNeedRebuild, uFalse);
  EXPECT_EQ(b.mTbl->mGetHoldEleNum(kSyncMateClust), 2u);
  EXPECT_EQ(b.nameOf(2), "7:alice");
  EXPECT_EQ(b.nameOf(4), "9:bob");
  // The other cluster is left alone.
  EXPECT_EQ(b.mTbl->mGetHoldEleNum(1), 0u);

  // A modify and a reset travel the same way.
  SyncMateRec r3 = syncMateRec(8, "carol");
  ASSERT_EQ(a.mTbl->mModify(kSyncMateClust, 2, &r3, nullptr), uTrue);
  ASSERT_EQ(a.mTbl->mReset(kSyncMateClust, 4), uTrue);
  ASSERT_EQ(carry(a, b), 2u);
  b.mTbl->mRebuild(kSyncMateClust);
  EXPECT_EQ(b.nameOf(2), "8:carol");
  EXPECT_EQ(b.nameOf(4), "-");
  EXPECT_EQ(b.mTbl->mGetHoldEleNum(kSyncMateClust), 1u);

  // A change about no element (the region cleaned) sends the whole region.
  ASSERT_EQ(a.mTbl->mClean(kSyncMateClust), uTrue);
  EXPECT_EQ(carry(a, b), 4u);
  b.mTbl->mRebuild(kSyncMateClust);
  EXPECT_EQ(b.mTbl->mGetHoldEleNum(kSyncMateClust), 0u);
  EXPECT_EQ(b.mMate.mBad, 0u);
}

TEST_F(SyncMateTest, PiecesThatDoNotFitTheMatesTableAreRefusedAndNothingWritten) {
  SyncMateHost a(4, true);
  SyncMateRec r = syncMateRec(1, "x");
  ASSERT_EQ(a.mTbl->mISet(kSyncMateClust, 3, &r, nullptr, uFalse), uTrue);
  std::vector<GssMsg *> msgs = a.mMate.pieces(g_syncMateChanges);
  ASSERT_EQ(msgs.size(), 1u);

  struct Case {
    const char *what;
    uint32_t capacity;  // of the mate's table
    void (*spoil)(GssMsg *);
  };
  const Case cases[] = {
      {"other capacity: the element lies elsewhere", 2, nullptr},
      {"unknown table", 4,
       [](GssMsg *m) { reinterpret_cast<GssMsgPieceInfo *>(m->u.value + 24)->mTblId = 99; }},
      {"unknown cluster", 4,
       [](GssMsg *m) { reinterpret_cast<GssMsgPieceInfo *>(m->u.value + 24)->mClustId = 5; }},
      {"index past the region", 4,
       [](GssMsg *m) { reinterpret_cast<GssMsgPieceInfo *>(m->u.value + 24)->mEleId = 4; }},
      {"size not the entry's", 4,
       [](GssMsg *m) { reinterpret_cast<GssMsgPieceInfo *>(m->u.value + 24)->mSize = 8; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SyncMateHost b(c.capacity, false);
    const std::vector<uint64_t> clean = b.mSeg;
    GssMsg spoilt;
    memcpy(spoilt.u.value, msgs[0]->u.value, sizeof(spoilt.u.value));
    if (c.spoil != nullptr) c.spoil(&spoilt);
    EXPECT_EQ(b.mMate.apply(spoilt), 0u);
    EXPECT_EQ(b.mMate.mBad, 1u);
    EXPECT_TRUE(b.mSeg == clean);
  }
  for (GssMsg *m : msgs) delete m;

  // Changes of a table the sender does not know are counted, not sent.
  SyncMateHost c(4, false);
  GenShmChgInfo other{99, kSyncMateClust, genShmOp_Set, 1};
  EXPECT_TRUE(c.mMate.pieces({other}).empty());
  EXPECT_EQ(c.mMate.mBad, 1u);
}

TEST_F(SyncMateTest, TheLinkCarriesPiecesOverTheUnixSocket) {
  BkWorld *world = nullptr;
  qtest::makeSteppedWorld(&world);
  char dir[] = "/tmp/syncmateXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pa = std::string(dir) + "/sync-A.sock", pb = std::string(dir) + "/sync-B.sock";
  {
    SyncMateHost a(4, true), b(4, false);
    std::string err;
    ASSERT_TRUE(a.mMate.link(world, pa, pb, &err)) << err;
    // The mate not there yet: the send fails and nothing is kept half sent.
    SyncMateRec r = syncMateRec(5, "dave");
    ASSERT_EQ(a.mTbl->mISet(kSyncMateClust, 1, &r, nullptr, uFalse), uTrue);
    EXPECT_FALSE(a.mMate.send(g_syncMateChanges));
    ASSERT_TRUE(b.mMate.link(world, pb, pa, &err)) << err;
    EXPECT_TRUE(a.mMate.send(g_syncMateChanges));
    EXPECT_TRUE(qtest::stepUntil(world, [&] { return b.mMate.mApplied == 1; }));
    b.mTbl->mRebuild(kSyncMateClust);
    EXPECT_EQ(b.nameOf(1), "5:dave");

    // A head that cannot be a SYNC message ends that connection; the mate still listens.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", pb.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)), 0);
    GssMsgHead bad{GSS_MSG_ID_CHG_INFO, 24, 0, 1, {}};
    ASSERT_EQ(write(fd, &bad, sizeof(bad)), static_cast<ssize_t>(sizeof(bad)));
    EXPECT_TRUE(qtest::stepUntil(world, [&] { return b.mMate.mBad == 1; }));
    close(fd);
    EXPECT_TRUE(a.mMate.send(g_syncMateChanges));
    EXPECT_TRUE(qtest::stepUntil(world, [&] { return b.mMate.mApplied == 2; }));
    a.mMate.unlink();
    b.mMate.unlink();
  }
  EXPECT_EQ(access(pa.c_str(), F_OK), -1);
  rmdir(dir);
  qtest::deleteSteppedWorld(&world);
}

// The standby's flush: the mate (in a process of its own, as on another host) still holds a
// change its process reported; the flush returns once the mate sent it and said so, the element
// written here without the world stepping. A mate that is gone fails the flush at once.
TEST_F(SyncMateTest, AFlushAppliesEveryChangeTheMateHeldBeforeItReturns) {
  char dir[] = "/tmp/syncmateXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string pa = std::string(dir) + "/sync-A.sock", pb = std::string(dir) + "/sync-B.sock";
  BkWorld *world = nullptr;
  qtest::makeSteppedWorld(&world);
  {
    // B links after the fork: A's process must not hold B's listening socket.
    SyncMateHost b(4, false);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Host A: the change is recorded, sent only when the mate asks.
      close(ready[0]);
      SyncMateHost a(4, true);
      std::string why;
      if (!a.mMate.link(world, pa, pb, &why)) _exit(1);
      SyncMateRec r = syncMateRec(7, "erin");
      if (a.mTbl->mISet(kSyncMateClust, 2, &r, nullptr, uFalse) != uTrue) _exit(1);
      a.mMate.mOnFlush = [&a] {
        a.mMate.send(g_syncMateChanges);
        g_syncMateChanges.clear();
      };
      if (write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) {
        qtest::stepWorld(world);
        usleep(1000);
      }
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    std::string err;
    ASSERT_TRUE(b.mMate.link(world, pb, pa, &err)) << err;
    EXPECT_TRUE(b.mMate.flush(5000));
    EXPECT_EQ(b.mMate.mApplied, 1u);
    b.mTbl->mRebuild(kSyncMateClust);
    EXPECT_EQ(b.nameOf(2), "7:erin");
    // Nothing more held: the next flush brings only the answer.
    EXPECT_TRUE(b.mMate.flush(5000));
    EXPECT_EQ(b.mMate.mApplied, 1u);
    EXPECT_EQ(b.mMate.mBad, 0u);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.mMate.flush(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    b.mMate.unlink();
  }
  unlink(pa.c_str());
  rmdir(dir);
  qtest::deleteSteppedWorld(&world);
}

}  // namespace
