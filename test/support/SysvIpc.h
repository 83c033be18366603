// System V keys for tests and the guards that remove what a test created.
#pragma once

#include <sys/types.h>

namespace qtest {

// An unused key: 0x7E000000 | (pid & 0xFFFF) << 8 | n, skipping keys that already name a
// segment or a semaphore set. Production keys are never in this range.
key_t sysvTestKey();

// Removes every segment with this key when it goes out of scope.
class ShmGuard {
 public:
  explicit ShmGuard(key_t key) : mKey(key) {}
  ~ShmGuard();
  ShmGuard(const ShmGuard &) = delete;
  ShmGuard &operator=(const ShmGuard &) = delete;
  key_t key() const { return mKey; }

 private:
  key_t mKey;
};

// Removes the semaphore set with this key when it goes out of scope.
class SemGuard {
 public:
  explicit SemGuard(key_t key) : mKey(key) {}
  ~SemGuard();
  SemGuard(const SemGuard &) = delete;
  SemGuard &operator=(const SemGuard &) = delete;
  key_t key() const { return mKey; }

 private:
  key_t mKey;
};

// Removes a segment or semaphore set by key now (no-op when none exists).
void removeShm(key_t key);
void removeSem(key_t key);

// Waits at most timeoutMs until n processes wait to take the lock semaphore of the set (the
// semaphore GEN_SYSV_SEM_LOCK); false when they do not: orders processes by the wait itself.
bool waitSemWaiters(int semId, int n, int timeoutMs = 10000);

// The segment handler's wait for tests (UShmHandler::sSetWaitFn(shmTestWait)): counts its calls
// and sleeps 1 ms. A child that sets gShmWaitSignalFd writes one byte there at its first wait,
// to tell the parent it waits, and then sleeps 50 ms a time, so the handler's retries outlast a
// parent slowed by a loaded machine.
extern int gShmWaits;
extern int gShmWaitSignalFd;
void shmTestWait(unsigned seconds);
void shmTestWaitReset();

}  // namespace qtest
