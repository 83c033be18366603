// Wrappers over the scheduling calls and the System V shared-memory and semaphore calls: a
// failure returns UOS_FAIL (0 for uSetSchedPri) and writes one log line with the system's text.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "base/Gen/GenUtil.h"

// Result of a failed shared-memory or semaphore wrapper.
constexpr int UOS_FAIL = -1000;

// Permissions of every segment and semaphore set created here: the owner and its group only.
constexpr int UOS_IPC_MODE = 0660;

enum uSchedAlgorithmType : int32_t {
  USCHED_SCHED_FIFO = 1,
  USCHED_SHCED_RR = 2,
  USCHED_SCHED_BATCH = 3,
  USCHED_SCHED_OTHER = 4,
};

// Sets the policy and priority of pid (0: this process); algorithm 0 keeps the current policy.
// priority is 0 (normal) or -20 (high). Returns 1 when set, else 0.
int uSetSchedPri(pid_t pid, int algorithm, int priority);

int uShmIsExist(key_t key);
int uShmCreate(key_t key, size_t size);
int uShmDelete(int id);
int uShmOpen(key_t key, size_t size, void **ptr);
int uShmOpenByAddr(key_t key, size_t size, void **ptr, void *baseAddr);
int uShmOpenBySize(key_t key, size_t size, void **ptr, Boolean *isShmReuse);
int uShmAttach(key_t key, size_t size, void **ptr);
int uShmClose(void *ptr);

int uSemCreate(key_t key, int initval);
int uSemOpen(key_t key);
int uSemDelete(int id);
int uSemClose(int id);
int uSemLock(int id);
int uSemUnlock(int id);
