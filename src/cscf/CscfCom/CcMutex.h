// A mutex with a condition variable that lies in shared memory and serialises the processes
// that map it. Robust: a process that dies holding it does not stall every other process; the
// next locker is told, logs it and makes the lock consistent.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <type_traits>

class T_MtxLock {
 public:
  pthread_mutex_t mId;
  pthread_cond_t mCond;

  T_MtxLock();
  ~T_MtxLock();
  T_MtxLock(const T_MtxLock &) = delete;
  T_MtxLock &operator=(const T_MtxLock &) = delete;

  // Sets the mutex (and the condition variable) up process-shared; the mutex's result code.
  int mInit();
  int mLock();
  int mTryLock();
  int mUnlock();
  int mWait();
  int mSignal();
};

static_assert(sizeof(pthread_mutex_t) == 40 && sizeof(pthread_cond_t) == 48,
              "pthread types of x86-64 Linux");
static_assert(sizeof(T_MtxLock) == 88 && offsetof(T_MtxLock, mCond) == 40,
              "T_MtxLock lies in the overload segment");
static_assert(std::is_standard_layout<T_MtxLock>::value, "T_MtxLock lies in shared memory");
