/*
 * Checks the System V shared memory, semaphore and scheduling wrappers against the real kernel,
 * reading results back with raw calls such as semctl and shmctl rather than trusting the wrappers
 * alone. Tests that use IPC take a key from sysvTestKey and hold it in a guard. Work that would
 * alter the test process, or that needs a process to die, runs in a child and reports through its
 * exit code. The log tests redirect global log settings for their duration and search captured
 * stdout for expected text.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "base/Util/UOs.h"
#include "base/Util/UShmHandler.h"
#include "support/ForkChild.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace {

// Gives -1 once the set is gone, which cannot be mistaken for a real semaphore value.
int semVal(int id, int num) { return semctl(id, num, GETVAL); }

// The mask drops the status flags that the kernel keeps in the same mode field, so the result
// compares directly with 0660.
int shmMode(int id) {
  struct shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) < 0 ? -1 : static_cast<int>(ds.shm_perm.mode & 0777);
}

TEST(UOsShm, CreateRefusesAnExistingKeyAndIsExistFindsIt) {
  qtest::ShmGuard guard(qtest::sysvTestKey());
  EXPECT_EQ(uShmIsExist(guard.key()), UOS_FAIL);
  int id = uShmCreate(guard.key(), 4096);
  ASSERT_GE(id, 0);
  EXPECT_EQ(shmMode(id), 0660);
  EXPECT_EQ(uShmCreate(guard.key(), 4096), UOS_FAIL);
  EXPECT_EQ(uShmIsExist(guard.key()), id);
  EXPECT_EQ(uShmDelete(id), 0);
  EXPECT_EQ(uShmIsExist(guard.key()), UOS_FAIL);
  EXPECT_EQ(uShmDelete(id), UOS_FAIL);
}

TEST(UOsShm, AttachNeedsAnExistingSegmentLargeEnough) {
  qtest::ShmGuard guard(qtest::sysvTestKey());
  // Starts non-null so that the nullptr check below proves the failed attach cleared it.
  void *p = reinterpret_cast<void *>(1);
  EXPECT_EQ(uShmAttach(guard.key(), 4096, &p), UOS_FAIL);
  EXPECT_EQ(p, nullptr);
  void *owner = nullptr;
  int id = uShmOpen(guard.key(), 8192, &owner);
  ASSERT_GE(id, 0);
  EXPECT_EQ(shmMode(id), 0660);
  strcpy(static_cast<char *>(owner) + 8000, "seen");
  // One byte over the segment's 8192 is refused; the 100 asked for next is only a minimum, so
  // offset 8000 is still readable.
  EXPECT_EQ(uShmAttach(guard.key(), 8193, &p), UOS_FAIL);
  ASSERT_EQ(uShmAttach(guard.key(), 100, &p), id);
  EXPECT_NE(p, owner);
  EXPECT_STREQ(static_cast<char *>(p) + 8000, "seen");  // the whole segment is there
  EXPECT_EQ(uShmClose(p), 0);
  EXPECT_EQ(uShmClose(owner), 0);
  EXPECT_EQ(uShmClose(owner), UOS_FAIL);
}

TEST(UOsShm, OpenBySizeReusesOnlyTheSameSize) {
  qtest::ShmGuard guard(qtest::sysvTestKey());
  void *p = nullptr;
  // Starts as uTrue so that uFalse after the call must have been written by it.
  Boolean reuse = uTrue;
  int id = uShmOpenBySize(guard.key(), 4096, &p, &reuse);
  ASSERT_GE(id, 0);
  EXPECT_EQ(reuse, uFalse);
  static_cast<char *>(p)[0] = 'x';
  uShmClose(p);
  EXPECT_EQ(uShmOpenBySize(guard.key(), 8192, &p, &reuse), UOS_FAIL);
  EXPECT_EQ(uShmIsExist(guard.key()), id);  // left alone
  ASSERT_EQ(uShmOpenBySize(guard.key(), 4096, &p, &reuse), id);
  EXPECT_EQ(reuse, uTrue);
  EXPECT_EQ(static_cast<char *>(p)[0], 'x');
  uShmClose(p);
}

TEST(UOsShm, OpenByAddrAttachesWhereAsked) {
  qtest::ShmGuard guard(qtest::sysvTestKey());
  void *first = nullptr;
  int id = uShmOpenByAddr(guard.key(), 4096, &first, nullptr);
  ASSERT_GE(id, 0);
  void *second = nullptr;
  ASSERT_EQ(uShmOpenByAddr(guard.key(), 4096, &second, first), id);  // remaps in place
  EXPECT_EQ(second, first);
  uShmClose(second);
  qtest::ShmGuard absent(qtest::sysvTestKey());
  // With an address given, a missing key is an error, whereas the null address above let the
  // segment be created.
  EXPECT_EQ(uShmOpenByAddr(absent.key(), 4096, &second, first), UOS_FAIL);
}

// Semaphore 0 is the lock, 1 counts users downwards and 2 is a guard that rests at 0. One user
// leaves 999 in the count, so the second create gives 998 and the open 997. Three closes are
// therefore needed: two bring it back to 999 and the third removes the set.
TEST(UOsSem, CreateInitialisesOnceAndLastCloseRemoves) {
  qtest::SemGuard guard(qtest::sysvTestKey());
  int id = uSemCreate(guard.key(), 1);
  ASSERT_GE(id, 0);
  EXPECT_EQ(semVal(id, 0), 1);
  EXPECT_EQ(semVal(id, 1), 999);
  EXPECT_EQ(semVal(id, 2), 0);
  struct semid_ds ds;
  // On Linux the caller has to define this union for semctl itself.
  union {
    int val;
    struct semid_ds *buf;
  } arg;
  arg.buf = &ds;
  ASSERT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0660u);

  ASSERT_EQ(uSemLock(id), 0);
  // The lock is held here, so a value of 0 afterwards shows that the 5 was ignored.
  EXPECT_EQ(uSemCreate(guard.key(), 5), id);  // not initialised again
  EXPECT_EQ(semVal(id, 0), 0);
  EXPECT_EQ(semVal(id, 1), 998);
  EXPECT_EQ(uSemUnlock(id), 0);
  EXPECT_EQ(uSemOpen(guard.key()), id);
  EXPECT_EQ(semVal(id, 1), 997);
  EXPECT_EQ(uSemClose(id), 0);
  EXPECT_EQ(uSemClose(id), 0);
  EXPECT_EQ(semVal(id, 1), 999);
  EXPECT_EQ(semVal(id, 2), 0);  // guard released while users remain
  EXPECT_EQ(uSemClose(id), 0);
  // A size of 0 with no flags only looks the key up and cannot create a set.
  EXPECT_EQ(semget(guard.key(), 0, 0), -1);  // the last user removed the set
  EXPECT_EQ(uSemLock(id), UOS_FAIL);
}

TEST(UOsSem, InvalidKeysFailAtOnce) {
  // 0 is IPC_PRIVATE, which would yield a fresh unshared set on each call, and -1 is what ftok
  // returns on failure.
  for (key_t key : {static_cast<key_t>(0), static_cast<key_t>(-1)}) {
    EXPECT_EQ(uSemCreate(key, 1), UOS_FAIL);
    EXPECT_EQ(uSemOpen(key), UOS_FAIL);
  }
  qtest::SemGuard guard(qtest::sysvTestKey());
  EXPECT_EQ(uSemOpen(guard.key()), UOS_FAIL);
}

// The child exits without unlocking or closing, so the kernel's undo on exit must restore both
// values: the lock from 0 to 1 and the user count from 998 to 999. Otherwise the parent's lock
// below would block.
TEST(UOsSem, LockOfADeadHolderIsGivenBack) {
  qtest::SemGuard guard(qtest::sysvTestKey());
  int id = uSemCreate(guard.key(), 1);
  ASSERT_GE(id, 0);
  key_t key = guard.key();
  auto r = qtest::runInChild([key, id] {
    if (uSemOpen(key) != id) return 2;
    return uSemLock(id) == 0 ? 0 : 1;  // ends holding the lock and counted in
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(semVal(id, 0), 1);
  EXPECT_EQ(semVal(id, 1), 999);
  EXPECT_EQ(uSemLock(id), 0);
  EXPECT_EQ(uSemUnlock(id), 0);
}

TEST(UOsSched, RefusesUnknownPriorityAndAlgorithm) {
  // These calls return 1 for success and 0 for refusal, unlike the IPC wrappers with their
  // UOS_FAIL.
  EXPECT_EQ(uSetSchedPri(0, USCHED_SCHED_FIFO, 5), 0);
  EXPECT_EQ(uSetSchedPri(0, 7, 0), 0);
  EXPECT_EQ(uSetSchedPri(-1, USCHED_SCHED_OTHER, 0), 0);
}

// Real-time scheduling changes the whole process, so it is tried only in a child.
TEST(UOsSched, FifoHighRunsAtTheTopPriorityLessOne) {
  auto r = qtest::runInChild([] {
    // Without root a refusal is accepted and ends the child with 0, so the priority checks below
    // count only where the change is permitted.
    if (uSetSchedPri(0, USCHED_SCHED_FIFO, -20) != 1) return geteuid() == 0 ? 1 : 0;
    if (sched_getscheduler(0) != SCHED_FIFO) return 2;
    struct sched_param p;
    sched_getparam(0, &p);
    // Where the FIFO maximum is 99, as on Linux, this expects 98.
    if (p.sched_priority != sched_get_priority_max(SCHED_FIFO) - 1) return 3;
    if (uSetSchedPri(0, USCHED_SCHED_OTHER, 0) != 1) return 4;
    return sched_getscheduler(0) == SCHED_OTHER ? 0 : 5;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

// From nice 19 a raise by 20 gives the nice value -1, which is a success.
TEST(UOsSched, NiceValueMinusOneIsNotAFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "raising the nice value needs root";
  auto r = qtest::runInChild([] {
    if (setpriority(PRIO_PROCESS, 0, 19) != 0) return 1;
    if (uSetSchedPri(0, USCHED_SCHED_OTHER, -20) != 1) return 2;
    // getpriority may return -1 as a valid value, so only errno, cleared beforehand, tells it from
    // an error.
    errno = 0;
    return getpriority(PRIO_PROCESS, 0) == -1 && errno == 0 ? 0 : 3;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace

namespace {

// Failures are logged under APP at MAJ (shared memory, semaphores) or MIN (scheduling, the
// handler's refusals); the terminal destination makes the lines visible.
class UOsLog : public qtest::LogFixture {
 protected:
  // The globals are saved after the base set-up and restored before the base tear-down, so the
  // changes stay nested inside the base fixture's lifetime.
  void SetUp() override {
    LogFixture::SetUp();
    mLev = g_logLev;
    mMask = g_procMask;
    g_logLev = ulog::MIN | ulog::MAJ | ulog::CRIT | ulog::TTY;
    g_procMask = ulog::APP;
  }
  void TearDown() override {
    g_logLev = mLev;
    g_procMask = mMask;
    LogFixture::TearDown();
  }
  // Returns what fn wrote to stdout, flushing first so that buffered lines are included.
  std::string run(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  uint32_t mLev = 0;
  uint32_t mMask = 0;
};

// Stands in for the wait between open retries, so the polling cases finish without delay.
void noWait(unsigned) {}

TEST_F(UOsLog, FailuresAreLoggedWithTheirTexts) {
  qtest::ShmGuard shm(qtest::sysvTestKey());
  // This 64-byte segment makes the repeated create fail and is also too small for the 4096 bytes
  // the handlers request.
  ASSERT_GE(uShmCreate(shm.key(), 64), 0);
  char sized[64];
  snprintf(sized, sizeof(sized), "<UShmHandler::mOpen> Wait for shmKey(0x%x,4096) count(0) max(2)",
           static_cast<unsigned>(shm.key()));
  struct Case {
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {[&] { uShmCreate(shm.key(), 64); }, "<uShmCreate()> shmget() error(File exists)"},
      {[&] { uShmDelete(-5); }, "<uShmDelete()> shmctl() error(Invalid argument)"},
      {[&] { uSemLock(-5); }, "<sem_op()> semop() error(Invalid argument)"},
      {[&] { uSetSchedPri(0, USCHED_SCHED_FIFO, 5); }, "uSetSchedPri] Not Supported Priority(5)"},
      {[&] { uSetSchedPri(0, 7, 0); }, "uSetSchedPri] type is invalid(7)"},
      {[&] {
         UShmHandler h(2);
         h.mOpen(shm.key(), 4096, uFalse);  // the segment is too small: never attaches
       },
       sized},
      {[&] {
         UShmHandler h(2);
         h.mOpen(shm.key(), 4096, uFalse);
       },
       "<UShmUIdMgr::mOpen> shm open fail.(polling timeout)"},
      {[&] {
         UShmHandler h;
         // Refused because this handler has not been through mOpen.
         h.mChgMaxRetryCnt(3);
       },
       "<mChgMaxRetryCnt> : first initialized by mOpen()"},
  };
  // The wait function is static and outlives each handler. Checks in the loop are EXPECTs, which
  // do not return early, so the reset after it is reached.
  UShmHandler::sSetWaitFn(noWait);
  for (const Case &c : cases) {
    std::string out = run(c.call);
    EXPECT_NE(out.find(c.line), std::string::npos) << "want: " << c.line << "\ngot: " << out;
  }
  UShmHandler::sSetWaitFn(nullptr);
  // An invalid key fails without logging anything.
  EXPECT_EQ(run([] { uSemCreate(0, 1); }), "");
}

TEST_F(UOsLog, MasterRefusingAnotherSizeIsCritical) {
  qtest::ShmGuard shm(qtest::sysvTestKey());
  void *p = nullptr;
  ASSERT_GE(uShmOpen(shm.key(), 8192 + 32, &p), 0);
  // Overwrites the size recorded in the head. It persists after the detach, and the message
  // reports this 8000 rather than the segment's real 8224 bytes.
  static_cast<UShmHead *>(p)->mSize = 8000;
  uShmClose(p);
  std::string out = run([&] {
    UShmHandler h;
    h.mOpen(shm.key(), 4096, uTrue);
  });
  EXPECT_NE(out.find("<UShmHandler::mOpen> shared memory size(8000) != requested size(4096)"),
            std::string::npos)
      << out;
  // Laid out by someone else: left in place.
  EXPECT_EQ(out.find("Try Deleted"), std::string::npos) << out;
  EXPECT_NE(uShmIsExist(shm.key()), UOS_FAIL);
}

}  // namespace
