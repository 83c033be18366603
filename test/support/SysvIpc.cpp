/*
 * Hands out System V keys for tests, removes the objects behind them, and shows one process when
 * another is waiting, by semaphore count or by a byte on a descriptor.
 */
#include "SysvIpc.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>

#include "base/Gen/GenSysv.h"

namespace qtest {

static bool keyInUse(key_t key) {
  // Size 0 without IPC_CREAT only looks the key up; an error other than ENOENT, such as EACCES,
  // counts as in use.
  if (shmget(key, 0, 0) >= 0 || errno != ENOENT) return true;
  if (semget(key, 0, 0) >= 0 || errno != ENOENT) return true;
  return false;
}

key_t sysvTestKey() {
  static unsigned next = 1;
  for (unsigned tries = 0; tries < 256; ++tries) {
    unsigned n = next++ & 0xFF;
    if (n == 0) continue;  // key 0 of a range never used, so IPC_PRIVATE is never produced
    // Process 0x1234 with n = 5 gets 0x7E123405.
    key_t key =
        static_cast<key_t>(0x7E000000u | ((static_cast<unsigned>(getpid()) & 0xFFFFu) << 8) | n);
    if (!keyInUse(key)) return key;
  }
  return static_cast<key_t>(-1);
}

void removeShm(key_t key) {
  int id = shmget(key, 0, 0);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

void removeSem(key_t key) {
  int id = semget(key, 0, 0);
  if (id >= 0) semctl(id, 0, IPC_RMID);
}

ShmGuard::~ShmGuard() { removeShm(mKey); }
SemGuard::~SemGuard() { removeSem(mKey); }

bool waitSemWaiters(int semId, int n, int timeoutMs) {
  for (int waited = 0;; waited++) {
    // GETNCNT counts the processes blocked until the semaphore rises; -1 means the call failed and
    // ends the wait.
    const int now = semctl(semId, GEN_SYSV_SEM_LOCK, GETNCNT);
    if (now >= n) return true;
    if (now < 0 || waited >= timeoutMs) return false;
    usleep(1000);
  }
}

int gShmWaits = 0;
int gShmWaitSignalFd = -1;

void shmTestWait(unsigned) {
  // The counter goes up on every call, so only the first wait after a reset writes the byte.
  if (gShmWaits++ == 0 && gShmWaitSignalFd >= 0) {
    char c = 'w';
    if (write(gShmWaitSignalFd, &c, 1) != 1) _exit(90);
  }
  usleep(gShmWaitSignalFd >= 0 ? 50000 : 1000);
}

void shmTestWaitReset() {
  gShmWaits = 0;
  gShmWaitSignalFd = -1;
}

}  // namespace qtest
