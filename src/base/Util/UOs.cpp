/*
 * Wraps System V shared memory, System V semaphores and process scheduling. The shared-memory
 * openers go from key to id to address: shmget() finds or makes the segment, and shmat() maps it,
 * the id being returned and the address going out through ptr. They clear *ptr before the first
 * system call, so a later failure leaves it null. A semaphore set holds the lock itself, a count
 * of the processes that may still open it and a guard that lets one process at a time set it up.
 * uSemCreate() does that setup here, while opening, closing and stepping go through the genSysv
 * helpers.
 */
#include "base/Util/UOs.h"

#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Gen/GenSysv.h"
#include "base/Util/ULog.h"

// Memory locking is best effort: without the privilege the segment is still usable.
static void lockInMemory(int id, const char *what) {
  if (shmctl(id, SHM_LOCK, nullptr) < 0) {
    ULOG(APP, MAJ, "<%s shmctl(SHM_LOCK) error(%s)", what, strerror(errno));
  }
}

// shmat() reports failure as -1 cast to a pointer, which a null test would miss, so it becomes
// nullptr here. The kernel picks the address and it may differ between processes: a pointer stored
// inside the segment need not hold in another process.
static void *attachAnywhere(int id, const char *what) {
  void *addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    ULOG(APP, MAJ, "<%s> shmat() error(%s)", what, strerror(errno));
    return nullptr;
  }
  return addr;
}

int uShmIsExist(key_t key) {
  // Size 0 without IPC_CREAT only looks the key up: nothing is created or attached, and a missing
  // key writes no log line.
  int id = shmget(key, 0, 0);
  return id < 0 ? UOS_FAIL : id;
}

int uShmCreate(key_t key, size_t size) {
  errno = 0;
  // IPC_EXCL makes an existing key a failure, so a returned id is that of a new, zero-filled
  // segment. It is not attached yet.
  int id = shmget(key, size, IPC_CREAT | IPC_EXCL | UOS_IPC_MODE);
  if (id < 0) {
    ULOG(APP, MAJ, "<uShmCreate()> shmget() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  lockInMemory(id, "uShmCreate()");
  return id;
}

int uShmDelete(int id) {
  // IPC_RMID only marks the segment: processes still attached keep using it, and its memory goes
  // when the last one detaches.
  if (shmctl(id, IPC_RMID, nullptr) < 0) {
    ULOG(APP, MAJ, "<uShmDelete()> shmctl() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  return 0;
}

int uShmOpen(key_t key, size_t size, void **ptr) {
  if (ptr == nullptr) return UOS_FAIL;
  *ptr = nullptr;
  errno = 0;
  // Opens the segment of the key or creates it. An existing one may be larger than size, but a
  // smaller one makes shmget() fail with EINVAL.
  int id = shmget(key, size, IPC_CREAT | UOS_IPC_MODE);
  if (id < 0) {
    ULOG(APP, MAJ, "<uShmOpen()> shmget() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  lockInMemory(id, "uShmOpen()");
  *ptr = attachAnywhere(id, "uShmOpen()");
  return *ptr == nullptr ? UOS_FAIL : id;
}

int uShmOpenByAddr(key_t key, size_t size, void **ptr, void *baseAddr) {
  if (ptr == nullptr) return UOS_FAIL;
  *ptr = nullptr;
  errno = 0;
  // With a base address the segment must already exist and size is not used; without one the
  // segment is created when missing and the kernel picks the address.
  if (baseAddr != nullptr) {
    int id = shmget(key, 0, 0);
    if (id < 0) {
      ULOG(APP, MAJ, "<uShmOpen()> shmget() error(%s)", strerror(errno));
      return UOS_FAIL;
    }
    ULOG(APP, MAJ, "<uShmOpenByAddr(id=%d)> Try baseAddr(%p)", id, baseAddr);
    // SHM_REMAP replaces whatever is already mapped in the range, where a plain shmat() would
    // fail. The caller must therefore be able to give up the whole range the segment covers from
    // baseAddr on, and baseAddr must be page-aligned, as SHM_RND is not given.
    void *addr = shmat(id, baseAddr, SHM_REMAP);
    if (addr == reinterpret_cast<void *>(-1)) {
      ULOG(APP, MAJ, "<uShmOpenByAddr()> shmat() error(%s)", strerror(errno));
      return UOS_FAIL;
    }
    ULOG(APP, MAJ, "<uShmOpenByAddr(id=%d key=%x)> attach(%p) <--(%p)", id, key, addr, baseAddr);
    *ptr = addr;
    return id;
  }
  int id = shmget(key, size, IPC_CREAT | UOS_IPC_MODE);
  if (id < 0) {
    ULOG(APP, MAJ, "<uShmOpenByAddr()> shmget() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  lockInMemory(id, "uShmOpen()");
  ULOG(APP, MAJ, "<uShmOpenByAddr(id=%d)>", id);
  void *addr = attachAnywhere(id, "uShmOpenByAddr()");
  if (addr == nullptr) return UOS_FAIL;
  ULOG(APP, MAJ, "<uShmOpenByAddr(id=%d key=%x)> attach(%p)", id, key, addr);
  *ptr = addr;
  return id;
}

int uShmOpenBySize(key_t key, size_t size, void **ptr, Boolean *isShmReuse) {
  if (ptr == nullptr || isShmReuse == nullptr) return UOS_FAIL;
  *ptr = nullptr;
  errno = 0;
  int id = shmget(key, 0, 0);
  if (id < 0) {
    id = shmget(key, size, IPC_CREAT | UOS_IPC_MODE);
    if (id < 0) {
      ULOG(APP, MAJ, "<uShmOpenBySize()> shmget() error(%s)", strerror(errno));
      return UOS_FAIL;
    }
    *isShmReuse = uFalse;
  } else {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) < 0) {
      ULOG(APP, MAJ, "<uShmOpenBySize()> shmctl() error(%s): id(%d) key(%d)", strerror(errno), id,
           key);
      return UOS_FAIL;
    }
    // Sizes must match exactly, which shmget() alone does not ask: a segment made with 8192 bytes
    // would open for a request of 4096, but is refused here. shm_segsz is the size asked for at
    // creation, not rounded up to pages.
    if (ds.shm_segsz != size) {
      ULOG(APP, MAJ, "<uShmOpenBySize()> shm size error: request size(%d) != current size(%d)",
           static_cast<int>(size), static_cast<int>(ds.shm_segsz));
      return UOS_FAIL;
    }
    *isShmReuse = uTrue;
  }
  lockInMemory(id, "uShmOpenBySize()");
  *ptr = attachAnywhere(id, "uShmOpenBySize()");
  return *ptr == nullptr ? UOS_FAIL : id;
}

int uShmAttach(key_t key, size_t size, void **ptr) {
  if (ptr == nullptr) return UOS_FAIL;
  *ptr = nullptr;
  errno = 0;
  // Without IPC_CREAT a missing key is a failure, so this never makes a segment.
  int id = shmget(key, size, UOS_IPC_MODE);
  if (id < 0) {
    ULOG(APP, MAJ, "<uShmAttach(key=%x)> shmget() error(%s)", key, strerror(errno));
    return UOS_FAIL;
  }
  lockInMemory(id, "uShmAttach()");
  *ptr = attachAnywhere(id, "uShmAttach()");
  return *ptr == nullptr ? UOS_FAIL : id;
}

int uShmClose(void *ptr) {
  // Detaches this mapping only; the segment and its contents stay until uShmDelete().
  if (shmdt(ptr) < 0) {
    ULOG(APP, MAJ, "<uShmClose()> shmdt() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  return 0;
}

// Gives the guard back after a failed creation step, so other processes are not kept waiting.
static void releaseGuard(int id) {
  // The semop() below may overwrite errno, so the value of the step that failed is put back for
  // the caller.
  int savedErrno = errno;
  struct sembuf rel = {GEN_SYSV_SEM_GUARD, -1, SEM_UNDO};
  semop(id, &rel, 1);
  errno = savedErrno;
}

int uSemCreate(key_t key, int initval) {
  if (genSysvSemKeyIsInvalid(key)) return UOS_FAIL;
  for (;;) {
    int id = semget(key, GEN_SYSV_SEM_NUM, IPC_CREAT | UOS_IPC_MODE);
    if (id < 0) {
      ULOG(APP, MAJ, "<uSemCreate()>  semget() error(%s)", strerror(errno));
      return UOS_FAIL;
    }
    // Waits for the guard to be 0 and raises it to 1 in one atomic semop(), so two creators cannot
    // both get through. SEM_UNDO lowers it again if this process dies while holding it.
    struct sembuf take[2] = {{GEN_SYSV_SEM_GUARD, 0, 0}, {GEN_SYSV_SEM_GUARD, 1, SEM_UNDO}};
    if (semop(id, take, 2) < 0) {
      if (errno == EINVAL || errno == EIDRM) continue;  // removed in between: make it anew
      ULOG(APP, MAJ, "<uSemCreate()> Can't Lock!! semop() error(%s)", strerror(errno));
      return UOS_FAIL;
    }
    int val = semctl(id, GEN_SYSV_SEM_COUNT, GETVAL);
    if (val < 0) {
      ULOG(APP, MAJ, "<uSemCreate()> Can't Get Value!! semctl() error(%s)", strerror(errno));
      releaseGuard(id);
      return UOS_FAIL;
    }
    // A count of 0 is taken as a set nobody has initialised. The lock value goes in before the
    // count: if setting the count fails, it is still 0 and the next creator does the setup again.
    // On a set already in use initval is ignored.
    if (val == 0) {
      if (semctl(id, GEN_SYSV_SEM_LOCK, SETVAL, initval) < 0) {
        ULOG(APP, MAJ, "<uSemCreate()> Can't Set Value!! semctl(0) error(%s)", strerror(errno));
        releaseGuard(id);
        return UOS_FAIL;
      }
      if (semctl(id, GEN_SYSV_SEM_COUNT, SETVAL, IPC_SEM_MAXPROC_NUM) < 0) {
        ULOG(APP, MAJ, "<uSemCreate()> Can't Set Value!! semctl(1) error(%s)", strerror(errno));
        releaseGuard(id);
        return UOS_FAIL;
      }
    }
    // Takes one place from the count and frees the guard in one step. With IPC_SEM_MAXPROC_NUM as
    // N, the first creator leaves N-1 and the next N-2. SEM_UNDO returns the place when the
    // process exits, and on the guard it cancels the adjustment recorded when it was taken.
    struct sembuf done[2] = {{GEN_SYSV_SEM_COUNT, -1, SEM_UNDO},
                             {GEN_SYSV_SEM_GUARD, -1, SEM_UNDO}};
    if (semop(id, done, 2) < 0) {
      ULOG(APP, MAJ, "<uSemCreate()> Can't End Create!! semop() error(%s)", strerror(errno));
      return UOS_FAIL;
    }
    return id;
  }
}

int uSemOpen(key_t key) {
  if (genSysvSemKeyIsInvalid(key)) return UOS_FAIL;
  // The helper reports in step where it stopped, which only chooses the log text; errno holds the
  // cause.
  GenSysvSemStep step = genSysvSemStepNone;
  int id = genSysvSemOpen(key, &step);
  if (id < 0) {
    if (step == genSysvSemStepGet) {
      ULOG(APP, MAJ, "<uSemOpen()> semget() error(%s)", strerror(errno));
    } else {
      ULOG(APP, MAJ, "<uSemOpen()> Can't Open semop() error(%s)", strerror(errno));
    }
    return UOS_FAIL;
  }
  return id;
}

int uSemDelete(int id) {
  if (semctl(id, 0, IPC_RMID) < 0) {
    ULOG(APP, MAJ, "<uSemDelete()> semctl() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  return 0;
}

int uSemClose(int id) {
  GenSysvSemStep step = genSysvSemStepNone;
  if (genSysvSemClose(id, uTrue, &step, nullptr) == 0) return 0;
  switch (step) {
    case genSysvSemStepClose:
      ULOG(APP, MAJ, "<uSemClose()> semop() error(%s)", strerror(errno));
      break;
    case genSysvSemStepGetVal:
      ULOG(APP, MAJ, "<uSemClose()> Can't GETVAL semctl() error(%s)", strerror(errno));
      break;
    case genSysvSemStepInvalid:
      ULOG(APP, MAJ, "%s", "<uSemClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
      break;
    case genSysvSemStepDelete:
      ULOG(APP, MAJ, "<uSemDelete()> semctl() error(%s)", strerror(errno));
      break;
    default:
      ULOG(APP, MAJ, "<uSemClose()> Can't Unlock semop() error(%s)", strerror(errno));
      break;
  }
  return UOS_FAIL;
}

static int semStep(int id, int value) {
  if (genSysvSemOp(id, value) < 0) {
    ULOG(APP, MAJ, "<sem_op()> semop() error(%s)", strerror(errno));
    return UOS_FAIL;
  }
  return 0;
}

int uSemLock(int id) { return semStep(id, -1); }
int uSemUnlock(int id) { return semStep(id, 1); }

// An unknown value gives -1 and not 0, because SCHED_OTHER is itself 0 on Linux.
static int toLinuxPolicy(int algorithm) {
  switch (algorithm) {
    case USCHED_SCHED_FIFO:
      return SCHED_FIFO;
    case USCHED_SHCED_RR:
      return SCHED_RR;
    case USCHED_SCHED_BATCH:
      return SCHED_BATCH;
    case USCHED_SCHED_OTHER:
      return SCHED_OTHER;
    default:
      return -1;
  }
}

int uSetSchedPri(pid_t pid, int algorithm, int priority) {
  if (pid == 0) pid = getpid();
  if (pid <= 0) return 0;
  if (priority != 0 && priority != -20) {
    ULOG(APP, MIN, "uSetSchedPri] Not Supported Priority(%d)", priority);
    return 0;
  }
  int oldPolicy = sched_getscheduler(pid);
  if (oldPolicy < 0) {
    ULOG(APP, MIN, "%s", "uSetSchedPri] currPolicy is -1");
    return 0;
  }
  // Algorithm 0 means keep the policy, so it must not reach toLinuxPolicy(), which would reject
  // it.
  int newPolicy = algorithm == 0 ? oldPolicy : toLinuxPolicy(algorithm);
  if (newPolicy < 0) {
    ULOG(APP, MIN, "uSetSchedPri] type is invalid(%u)", static_cast<unsigned>(algorithm));
    return 0;
  }
  // The scheduling class flags of a current policy (SCHED_RESET_ON_FORK) are not a policy.
  newPolicy &= ~SCHED_RESET_ON_FORK;
  int maxPri = sched_get_priority_max(newPolicy);
  if (maxPri < 0) {
    ULOG(APP, MIN, "uSetSchedPri] %s() Fail", "sched_get_priority_max");
    return 0;
  }
  int minPri = sched_get_priority_min(newPolicy);
  if (minPri < 0) {
    ULOG(APP, MIN, "uSetSchedPri] %s() Fail", "sched_get_priority_min");
    return 0;
  }
  // Read before the change so that the old priority can be restored if nice() fails.
  struct sched_param oldParam;
  if (sched_getparam(pid, &oldParam) < 0) {
    ULOG(APP, MIN, "%s", "uSetSchedPri] sched_getparam() Fail");
    return 0;
  }
  int newPri = 0;
  int niceInc = priority;
  if (newPolicy == SCHED_FIFO || newPolicy == SCHED_RR) {
    // Only the real-time policies take a static priority; the others need 0. With Linux's FIFO
    // range of 1 to 99, -20 gives 98, one below the top, and 0 gives 1.
    newPri = priority == -20 ? maxPri - 1 : minPri;
  }
  ULOG(APP, DEB0, "uSetSchedPri] PID:%d High Priority:%d, Priority:%d", static_cast<int>(pid),
       maxPri, newPri);
  struct sched_param newParam = {};
  newParam.sched_priority = newPri;
  if (sched_setscheduler(pid, newPolicy, &newParam) < 0) {
    ULOG(APP, MIN, "uSetSchedPri] sched_setscheduler(%d) Fail(%s)", newPri, strerror(errno));
    return 0;
  }
  // nice() may rightly return -1 as the new value; only errno tells a failure.
  errno = 0;
  int niceVal = nice(niceInc);
  if (niceVal == -1 && errno != 0) {
    ULOG(APP, MIN, "uSetSchedPri] nice(%d) Fail(%s)", niceInc, strerror(errno));
    // The policy was already changed, so the old one goes back with its priority rather than
    // leaving half of the request in force.
    sched_setscheduler(pid, oldPolicy & ~SCHED_RESET_ON_FORK, &oldParam);
    return 0;
  }
  ULOG(APP, DEB0, "uSetShedPri] Old Policy(%d:%d) New Policy(%d:%d), Nice:%d", oldPolicy,
       oldParam.sched_priority, newPolicy, newPri, niceVal);
  return 1;
}
