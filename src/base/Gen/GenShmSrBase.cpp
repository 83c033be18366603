/*
 * Guards shared data with either a mutex or a semaphore, and prints labelled hex dumps through a
 * printer. setUpLock picks the primitive and records the choice in the two mIsValid flags, which
 * lock and unlock read on each call, so it must succeed first. The print helpers share no state
 * with the locking.
 */
#include "base/Gen/GenShmSrBase.h"

#include <cerrno>
#include <cstring>

namespace genSr {

Boolean lock(GenMutex *mutex, GenSem *sem) {
  if (mutex->mIsValid == uTrue) {
    if (mutex->mLock() != uTrue) {
      genErrorSet("mMutex.mLock() Fail. err(%s)", strerror(errno));
      return uFalse;
    }
    return uTrue;
  }
  if (sem->mIsValid != uTrue) {
    // No system call has failed here, so errno would be stale; EINVAL is reported instead.
    genErrorSet("mSem.mLock(%d) Fail. err(%s)", sem->mId, strerror(EINVAL));
    return uFalse;
  }
  // Success is 0 here, whereas the mutex calls return uTrue.
  if (sem->mLock(sem->mId) != 0) {
    genErrorSet("mSem.mLock(%d) Fail. err(%s)", sem->mId, strerror(errno));
    return uFalse;
  }
  return uTrue;
}

Boolean unlock(GenMutex *mutex, GenSem *sem) {
  if (mutex->mIsValid == uTrue) {
    if (mutex->mUnlock() != uTrue) {
      genErrorSet("mMutex.mUnlock() Fail. err(%s)", strerror(errno));
      return uFalse;
    }
    return uTrue;
  }
  if (sem->mIsValid != uTrue) {
    genErrorSet("mSem.mUnlock(%d) Fail. err(%s)", sem->mId, strerror(EINVAL));
    return uFalse;
  }
  if (sem->mUnlock(sem->mId) != 0) {
    genErrorSet("mSem.mUnlock(%d) Fail. err(%s)", sem->mId, strerror(errno));
    return uFalse;
  }
  return uTrue;
}

// A null semkey selects the mutex; otherwise the semaphore is opened by key. On failure both
// mIsValid flags keep their earlier values.
Boolean setUpLock(GenMutex *mutex, GenSem *sem, const key_t *semkey, const char *mutexFailText) {
  if (semkey == nullptr) {
    if (mutex->mInit() != uTrue) {
      genErrorSet("%s", mutexFailText);
      return uFalse;
    }
    mutex->mIsValid = uTrue;
    sem->mIsValid = uFalse;
    return uTrue;
  }
  sem->mKey = *semkey;
  int id = sem->mOpen(*semkey);
  if (id < 0) {
    int err = errno;
    genErrorSet("mSem->mOpen(0x%x) Fail. err(%s)", static_cast<unsigned>(*semkey), strerror(err));
    return uFalse;
  }
  sem->mId = id;
  sem->mIsValid = uTrue;
  mutex->mIsValid = uFalse;
  return uTrue;
}

bool printObj(GenShmPrinter &p, int indent, const char *objName, const char *field, const void *obj,
              uint32_t size) {
  // 2047 bytes is the largest object dumped; a bigger one gets just this note, and its result is
  // returned.
  if (size >= 2048) {
    return p.line(indent, field, " Size(%d) is too big(>= 2048)\n", static_cast<int>(size));
  }
  if (!p.line(indent, field, "(%s)%s Hex Dump Size = %4d\n", objName, field,
              static_cast<int>(size))) {
    return false;
  }
  // The dump may pass the printer's line limit: append it in pieces, unindented.
  const char *dump = genUtilGetHexDump(static_cast<const unsigned char *>(obj), size, uFalse);
  size_t len = strlen(dump);
  for (size_t off = 0; off < len; off += 512) {
    // A 1200-character dump goes out as 512, 512 and 176.
    size_t n = len - off < 512 ? len - off : 512;
    if (!p.line(0, field, "%.*s", static_cast<int>(n), dump + off)) return false;
  }
  return p.line(0, field, "\n");
}

bool printHead(GenShmPrinter &p, int indent, const char *name, unsigned long size) {
  return p.line(indent, name, "<%s> Size[%lu]\n", name, size);
}

const char *boolText(Boolean b) { return b == uTrue ? "uTrue" : "uFalse"; }

}  // namespace genSr
