// The System V semaphore programs of the three-semaphore lock sets, kept once for the OS
// wrappers and GenSem. Nothing here logs or writes errorData: a failure returns -1 with errno
// kept and names the step that failed, so each caller words it in its own text.
#pragma once

#include <sys/types.h>

#include "base/Gen/GenUtil.h"

// Semaphore 1 of a set counts the processes that have it open, down from this value.
constexpr int IPC_SEM_MAXPROC_NUM = 1000;

// Semaphores of a set: the lock value, the process counter and the creation/close guard.
constexpr int GEN_SYSV_SEM_LOCK = 0;
constexpr int GEN_SYSV_SEM_COUNT = 1;
constexpr int GEN_SYSV_SEM_GUARD = 2;
constexpr int GEN_SYSV_SEM_NUM = 3;

enum GenSysvSemStep : int32_t {
  genSysvSemStepNone = 0,
  genSysvSemStepGet,      // semget
  genSysvSemStepOpen,     // counting this process in
  genSysvSemStepClose,    // guard taken and this process counted out
  genSysvSemStepGetVal,   // reading the counter
  genSysvSemStepInvalid,  // counter above IPC_SEM_MAXPROC_NUM
  genSysvSemStepDelete,   // removing the set after the last close
  genSysvSemStepUnlock,   // releasing the guard
};

// A key that never names a set (IPC_PRIVATE and the -1 that failed ftok calls give).
inline bool genSysvSemKeyIsInvalid(key_t key) { return key == 0 || key == static_cast<key_t>(-1); }

// Opens the existing set of `key` and counts this process in. Returns the set id or -1.
int genSysvSemOpen(key_t key, GenSysvSemStep *pFailStep);

// Counts this process out under the guard. When isRemoveLast is set and no process has the set
// open any more, the set is removed (*pIsRemoved = uTrue). Returns 0 or -1.
int genSysvSemClose(int id, Boolean isRemoveLast, GenSysvSemStep *pFailStep, Boolean *pIsRemoved);

// Adds `value` (-1 takes the lock and waits while it is 0, +1 gives it) with SEM_UNDO, so the
// kernel gives back what a dying process held. Returns 0 or -1.
int genSysvSemOp(int id, int value);
