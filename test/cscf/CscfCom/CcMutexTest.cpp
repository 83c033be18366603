// The process-shared lock between a parent and children that map the same segment.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "cscf/CscfCom/CcMutex.h"
#include "support/ForkChild.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

// Tests T_MtxLock across processes, with the lock, a progress mark and a counter placed in one
// System V segment. The parent constructs the object before it starts a child, which then works on
// the same memory. The atomic step is readable without the lock and tells the parent how far the
// child has got; the counter carries the data that the lock protects.
struct Shared {
  T_MtxLock lock;
  std::atomic<int> step;
  int counter;
};

class CcMutexTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    // A private segment, removed once every process has detached.
    int id = shmget(IPC_PRIVATE, sizeof(Shared), IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    void *p = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    ASSERT_NE(p, reinterpret_cast<void *>(-1));
    s = new (p) Shared;
    s->step = 0;
    s->counter = 0;
  }
  void TearDown() override {
    // TearDown runs even after a failed assertion in SetUp, when there may be nothing to destroy
    // or detach.
    if (s != nullptr) {
      s->~Shared();
      shmdt(s);
    }
    qtest::LogFixture::TearDown();
  }
  void waitStep(int n) {
    for (int i = 0; i < 5000 && s->step.load() < n; i++) usleep(1000);
    ASSERT_GE(s->step.load(), n);
  }
  Shared *s = nullptr;
};

TEST_F(CcMutexTest, TwoProcessesAreSerialisedAndATryOnAHeldLockIsBusy) {
  EXPECT_EQ(s->lock.mLock(), 0);
  EXPECT_EQ(s->lock.mUnlock(), 0);
  Shared *sh = s;
  pid_t child = qtest::startChild([sh] {
    sh->lock.mLock();
    // Set with the lock already held, so the parent's try falls within the 100 ms hold. The
    // counter is written after the sleep, so reading 42 shows that the parent waited.
    sh->step = 1;
    usleep(100000);
    sh->counter = 42;
    sh->lock.mUnlock();
    return 0;
  });
  waitStep(1);
  EXPECT_EQ(s->lock.mTryLock(), EBUSY);
  EXPECT_EQ(s->lock.mLock(), 0);  // returns once the child let go
  EXPECT_EQ(s->counter, 42);
  EXPECT_EQ(s->lock.mUnlock(), 0);
  qtest::ChildResult r = qtest::waitChild(child);
  EXPECT_TRUE(r.exited);
}

TEST_F(CcMutexTest, AHolderThatDiesDoesNotStallTheOthers) {
  Shared *sh = s;
  qtest::ChildResult r = qtest::runInChild([sh] {
    sh->lock.mLock();
    return 0;  // ends holding the lock
  });
  ASSERT_TRUE(r.exited);
  qtest::LogCapture cap;
  EXPECT_EQ(s->lock.mLock(), 0);
  EXPECT_TRUE(cap.has("The last owner of  this  mutex  died"));
  EXPECT_EQ(s->lock.mUnlock(), 0);
  // A second round shows that the lock is fully usable after the takeover.
  EXPECT_EQ(s->lock.mTryLock(), 0);
  EXPECT_EQ(s->lock.mUnlock(), 0);
}

TEST_F(CcMutexTest, ASignalReachesAWaiterInAnotherProcess) {
  Shared *sh = s;
  pid_t child = qtest::startChild([sh] {
    sh->lock.mLock();
    // The lock is held from here until mWait gives it up, so the parent cannot change the counter
    // and signal before the child is waiting.
    sh->step = 1;
    while (sh->counter == 0) sh->lock.mWait();
    sh->lock.mUnlock();
    return sh->counter == 7 ? 0 : 1;
  });
  waitStep(1);
  s->lock.mLock();
  s->counter = 7;
  s->lock.mSignal();
  s->lock.mUnlock();
  qtest::ChildResult r = qtest::waitChild(child);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 0);
}

}  // namespace
