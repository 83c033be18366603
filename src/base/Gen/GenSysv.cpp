/*
 * Joins, leaves and operates existing three-semaphore sets with semop and semctl. Opening lowers
 * the counter and closing raises it, so its value tells whether a process still has the set open.
 * Closing holds the guard from counting out until the set is removed or kept.
 */
#include "base/Gen/GenSysv.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

static void setStep(GenSysvSemStep *pStep, GenSysvSemStep step) {
  if (pStep != nullptr) *pStep = step;
}

int genSysvSemOpen(key_t key, GenSysvSemStep *pFailStep) {
  setStep(pFailStep, genSysvSemStepNone);
  if (genSysvSemKeyIsInvalid(key)) {
    errno = EINVAL;
    setStep(pFailStep, genSysvSemStepGet);
    return -1;
  }
  int id = semget(key, GEN_SYSV_SEM_NUM, 0);
  if (id < 0) {
    setStep(pFailStep, genSysvSemStepGet);
    return -1;
  }
  // Without IPC_NOWAIT, a counter at 0 makes this wait until another process counts out.
  struct sembuf op = {GEN_SYSV_SEM_COUNT, -1, SEM_UNDO};
  if (semop(id, &op, 1) < 0) {
    setStep(pFailStep, genSysvSemStepOpen);
    return -1;
  }
  return id;
}

int genSysvSemClose(int id, Boolean isRemoveLast, GenSysvSemStep *pFailStep, Boolean *pIsRemoved) {
  setStep(pFailStep, genSysvSemStepNone);
  if (pIsRemoved != nullptr) *pIsRemoved = uFalse;
  // semop applies all three or none: wait for guard 0, take it, count out. The +1 with SEM_UNDO
  // cancels the undo left by genSysvSemOpen, so process exit does not count out twice.
  struct sembuf ops[3] = {{GEN_SYSV_SEM_GUARD, 0, 0},
                          {GEN_SYSV_SEM_GUARD, 1, SEM_UNDO},
                          {GEN_SYSV_SEM_COUNT, 1, SEM_UNDO}};
  if (semop(id, ops, 3) < 0) {
    setStep(pFailStep, genSysvSemStepClose);
    return -1;
  }
  int val = semctl(id, GEN_SYSV_SEM_COUNT, GETVAL);
  if (val < 0) {
    setStep(pFailStep, genSysvSemStepGetVal);
    return -1;
  }
  if (val > IPC_SEM_MAXPROC_NUM) {
    // The guard stays taken; SEM_UNDO gives it back when this process ends.
    setStep(pFailStep, genSysvSemStepInvalid);
    return -1;
  }
  // Back at 1000, nobody is counted in. Removal destroys the guard too, so no release follows.
  if (isRemoveLast && val == IPC_SEM_MAXPROC_NUM) {
    if (semctl(id, 0, IPC_RMID) < 0) {
      setStep(pFailStep, genSysvSemStepDelete);
      return -1;
    }
    if (pIsRemoved != nullptr) *pIsRemoved = uTrue;
    return 0;
  }
  struct sembuf rel = {GEN_SYSV_SEM_GUARD, -1, SEM_UNDO};
  if (semop(id, &rel, 1) < 0) {
    setStep(pFailStep, genSysvSemStepUnlock);
    return -1;
  }
  return 0;
}

int genSysvSemOp(int id, int value) {
  struct sembuf op = {GEN_SYSV_SEM_LOCK, static_cast<short>(value), SEM_UNDO};
  return semop(id, &op, 1) < 0 ? -1 : 0;
}
