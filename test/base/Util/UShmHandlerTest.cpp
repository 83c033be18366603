/*
 * Checks how a master and its users meet on one System V segment, laid out as a 32-byte UShmHead
 * followed by the user area. The master creates or takes over the segment and stamps mSize in the
 * head; a non-master retries until the segment exists and that stamp is there, waiting between
 * attempts. The tests replace the wait function with a short one that counts its calls and can run
 * a hook, so a late master is played inside the user's own mOpen, on one thread.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Util/UOs.h"
#include "base/Util/UShmHandler.h"
#include "support/ForkChild.h"
#include "support/SysvIpc.h"

namespace {

// Size of the user area alone; the segment itself is 32 bytes longer, 4128 in all.
const size_t kSize = 4096;

// Waits of a few milliseconds instead of seconds; a test may act on the n-th wait.
int g_waits = 0;
// A plain function pointer, so a hook cannot capture anything: what it needs goes through globals
// such as g_lateMaster and g_unstamped.
void (*g_onWait)(int) = nullptr;
void shortWait(unsigned) {
  ++g_waits;
  if (g_onWait != nullptr) g_onWait(g_waits);
  struct timespec ts = {0, 2 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

// The wait function is set on the class, not on a handler, so it holds for every handler in the
// process and TearDown has to take it back.
class UShmHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_waits = 0;
    g_onWait = nullptr;
    UShmHandler::sSetWaitFn(shortWait);
  }
  void TearDown() override { UShmHandler::sSetWaitFn(nullptr); }
  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
  key_t key() const { return mGuard.key(); }
};

// The handler hands out the address of the user area, and the head lies directly in front of it.
// Call this only on an attached handler, because the pointer is null after mClose.
UShmHead *headOf(const UShmHandler &h) {
  return reinterpret_cast<UShmHead *>(h.mGetShmPtr() - sizeof(UShmHead));
}

// mChgMaxRetryCnt refuses while the handler is not open; writing back the present value makes it a
// probe that changes nothing.
bool isOpen(UShmHandler &h) { return h.mChgMaxRetryCnt(h.mGetMaxRetryCnt()) == uTrue; }

TEST_F(UShmHandlerTest, MasterCreatesZeroesAndStampsTheHead) {
  UShmHandler h;
  EXPECT_EQ(h.mGetMaxRetryCnt(), 60u);
  EXPECT_EQ(h.mChgMaxRetryCnt(5), uFalse);  // not open yet
  ASSERT_EQ(h.mOpen(key(), kSize, uTrue), uTrue);
  UShmHead *head = headOf(h);
  EXPECT_EQ(head->mSize, kSize);
  EXPECT_GT(head->mCreateTime.tv_sec, 0);
  EXPECT_EQ(head->mReserved, 0u);
  for (size_t i = 0; i < kSize; ++i) ASSERT_EQ(h.mGetShmPtr()[i], 0) << i;
  struct shmid_ds ds;
  // Size 0 and no flags look up the existing segment without creating one.
  ASSERT_EQ(shmctl(shmget(key(), 0, 0), IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_segsz, kSize + 32);
  EXPECT_EQ(h.mIsSetComplete(), uTrue);
  h.mSetComplete(1);
  EXPECT_EQ(h.mIsSetComplete(), uFalse);
  EXPECT_EQ(h.mChgMaxRetryCnt(5), uTrue);
  EXPECT_EQ(h.mGetMaxRetryCnt(), 5u);

  EXPECT_EQ(h.mOpen(key(), kSize, uTrue), uTrue);       // same again: already open
  EXPECT_EQ(h.mOpen(key(), kSize * 2, uTrue), uFalse);  // other terms: refused
  EXPECT_TRUE(isOpen(h));
  EXPECT_EQ(h.mGetShmSize(), kSize);
  EXPECT_EQ(h.mClose(), uTrue);
  EXPECT_EQ(uShmIsExist(key()), UOS_FAIL);  // the master removes its segment
  EXPECT_EQ(h.mGetShmPtr(), nullptr);
}

TEST_F(UShmHandlerTest, MasterTakesOverASegmentOfTheSameSizeWithItsData) {
  UShmHandler first;
  ASSERT_EQ(first.mOpen(key(), kSize, uTrue), uTrue);
  // The text would be lost if the second master zeroed the area, and the create time would change
  // if it stamped the head anew.
  strcpy(first.mGetShmPtr(), "kept");
  struct timeval created = headOf(first)->mCreateTime;
  UShmHandler second;
  ASSERT_EQ(second.mOpen(key(), kSize, uTrue), uTrue);
  EXPECT_STREQ(second.mGetShmPtr(), "kept");
  EXPECT_EQ(headOf(second)->mCreateTime.tv_usec, created.tv_usec);
}

TEST_F(UShmHandlerTest, MasterRefusesASegmentStampedWithAnotherSize) {
  // Large enough for the request but stamped for a smaller user area: refused, and the segment
  // stays with its head for the process that laid it out.
  void *p = nullptr;
  int id = uShmOpen(key(), kSize * 2 + 32, &p);
  ASSERT_GE(id, 0);
  // The segment has room for 8192 user bytes but its head says 8184, while 4096 are asked for. The
  // refusal thus comes from the stamp, not from a lack of room.
  static_cast<UShmHead *>(p)->mSize = kSize * 2 - 8;
  UShmHandler h;
  EXPECT_EQ(h.mOpen(key(), kSize, uTrue), uFalse);
  EXPECT_NE(uShmIsExist(key()), UOS_FAIL);
  EXPECT_EQ(static_cast<UShmHead *>(p)->mSize, kSize * 2 - 8);
  uShmClose(p);
  // The key must be free again before the smaller segment is made: 100 bytes against the 4128
  // needed.
  qtest::removeShm(key());
  // Smaller than the request: the attach fails and the segment stays.
  ASSERT_GE(uShmCreate(key(), 100), 0);
  EXPECT_EQ(h.mOpen(key(), kSize, uTrue), uFalse);
  EXPECT_NE(uShmIsExist(key()), UOS_FAIL);
}

UShmHandler *g_lateMaster = nullptr;
key_t g_lateKey = 0;

TEST_F(UShmHandlerTest, NonMasterWaitsUntilTheMasterCreates) {
  UShmHandler master;
  g_lateMaster = &master;
  g_lateKey = key();
  // The master opens during the second wait, so the third attempt succeeds and g_waits stops at 2.
  g_onWait = [](int n) {
    if (n == 2) g_lateMaster->mOpen(g_lateKey, kSize, uTrue);
  };
  UShmHandler user(10);
  ASSERT_EQ(user.mOpen(key(), kSize, uFalse), uTrue);
  EXPECT_EQ(g_waits, 2);
  strcpy(master.mGetShmPtr(), "shared");
  EXPECT_STREQ(user.mGetShmPtr(), "shared");
  user.mClose();
  EXPECT_NE(uShmIsExist(key()), UOS_FAIL);  // only the master removes
}

TEST_F(UShmHandlerTest, NonMasterWithoutMasterGivesUpAfterItsWaits) {
  UShmHandler user(3);
  EXPECT_EQ(user.mOpen(key(), kSize, uFalse), uFalse);
  EXPECT_EQ(g_waits, 3);  // four attempts
  UShmHandler zeroed(0);  // an owner that zeroed its handler waits 10 times
  EXPECT_EQ(zeroed.mOpen(key(), kSize, uFalse), uFalse);
  // A limit of 0 is replaced by 10 in the handler itself, not read as "do not wait".
  EXPECT_EQ(zeroed.mGetMaxRetryCnt(), 10u);
}

UShmHead *g_unstamped = nullptr;

TEST_F(UShmHandlerTest, NonMasterWaitsForTheStampedHead) {
  void *p = nullptr;
  // A new segment is filled with zeros, so the user can attach at once but finds mSize 0 and has
  // to go on waiting.
  ASSERT_GE(uShmCreate(key(), kSize + 32), 0);
  ASSERT_GE(uShmAttach(key(), kSize + 32, &p), 0);
  g_unstamped = static_cast<UShmHead *>(p);
  {
    UShmHandler user(4);
    EXPECT_EQ(user.mOpen(key(), kSize, uFalse), uFalse);  // never stamped
    EXPECT_EQ(g_waits, 4);
    EXPECT_NE(user.mGetShmPtr(), nullptr);  // stays attached until closed
    g_waits = 0;
    // The same handler, still attached, is opened again with a fresh set of waits; the stamp set
    // in the third one lets it through.
    g_onWait = [](int n) {
      if (n == 3) g_unstamped->mSize = kSize;
    };
    ASSERT_EQ(user.mOpen(key(), kSize, uFalse), uTrue);
    EXPECT_EQ(g_waits, 3);
  }
  uShmClose(p);
}

// The master runs in another process and comes after the waiting user.
TEST_F(UShmHandlerTest, NonMasterInAnotherProcessMeetsTheMaster) {
  key_t k = key();
  // Exit code 1 means the open failed, 2 that the text never came, so a failure shows which half
  // broke.
  pid_t child = qtest::startChild([k] {
    UShmHandler::sSetWaitFn(shortWait);
    UShmHandler user(2000);
    if (user.mOpen(k, kSize, uFalse) != uTrue) return 1;
    // The head is stamped before the parent copies its text, so a successful open does not mean
    // the text is there yet and the child polls for it.
    for (int i = 0; i < 5000; ++i) {
      if (strcmp(user.mGetShmPtr(), "from master") == 0) return 0;
      shortWait(0);
    }
    return 2;
  });
  // Gives the child 20 ms to start waiting first. The result does not hang on it: a child that
  // comes later simply finds the segment.
  struct timespec ts = {0, 20 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  UShmHandler master;
  ASSERT_EQ(master.mOpen(k, kSize, uTrue), uTrue);
  strcpy(master.mGetShmPtr(), "from master");
  auto r = qtest::waitChild(child, 20000);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

TEST(UShmHead, TextFormInLocalTime) {
  // The text form uses local time, so the zone is fixed first. One day, one hour and 61 seconds
  // after the epoch then read as January 2, 01:01:01.
  setenv("TZ", "UTC", 1);
  tzset();
  UShmHead head = {};
  head.mCreateTime.tv_sec = 86400 + 3600 + 61;
  head.mCreateTime.tv_usec = 42;
  head.mSize = 4096;
  EXPECT_STREQ(STR_UShmHead(&head), "CreatedTime(1970.01.02 01:01:01.000042) Size(4096)");
  EXPECT_STREQ(STR_UShmHead(nullptr), "");
}

}  // namespace
