#include "cscf/CscfCom/CcMutex.h"

#include <cerrno>

#include "base/Util/ULog.h"

T_MtxLock::T_MtxLock() { mInit(); }

T_MtxLock::~T_MtxLock() { pthread_mutex_destroy(&mId); }

int T_MtxLock::mInit() {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return -1;
  if (pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) != 0 ||
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) != 0) {
    pthread_mutexattr_destroy(&attr);
    return -1;
  }
  int rc = pthread_mutex_init(&mId, &attr);
  if (rc == EBUSY) ULOG(APP, MIN, "An attempt was  detected to re-initialize the  object");
  pthread_mutexattr_destroy(&attr);
  // The condition variable is shared the same way, so a waiter and a signaller in two processes
  // meet.
  pthread_condattr_t cattr;
  if (pthread_condattr_init(&cattr) == 0) {
    if (pthread_condattr_setpshared(&cattr, PTHREAD_PROCESS_SHARED) == 0)
      pthread_cond_init(&mCond, &cattr);
    pthread_condattr_destroy(&cattr);
  }
  return rc;
}

namespace {

// A dead holder: the lock is held now; what it guarded may be half changed.
int recover(T_MtxLock *l, int rc) {
  if (rc == EOWNERDEAD) {
    ULOG(APP, CRIT, "The last owner of  this  mutex  died");
    return pthread_mutex_consistent(&l->mId);
  }
  if (rc == ENOTRECOVERABLE) {
    ULOG(APP, CRIT, "LOCK NOT RECOVERABLE");
    ULOG(APP, CRIT, "The last owner of  this  mutex  died");
    pthread_mutex_destroy(&l->mId);
    l->mInit();
  }
  return rc;
}

}  // namespace

int T_MtxLock::mLock() { return recover(this, pthread_mutex_lock(&mId)); }

int T_MtxLock::mTryLock() { return recover(this, pthread_mutex_trylock(&mId)); }

int T_MtxLock::mUnlock() { return pthread_mutex_unlock(&mId); }

int T_MtxLock::mWait() { return recover(this, pthread_cond_wait(&mCond, &mId)); }

int T_MtxLock::mSignal() { return pthread_cond_signal(&mCond); }
