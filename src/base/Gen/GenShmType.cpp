/*
 * Hands out the bytes of a shared region, locks it between processes and turns its records into
 * text. genShmRegionLockOpen must come first: it picks semaphore or mutex, and genShmRegionLock
 * and genShmRegionUnlock then follow the mutex's mIsValid flag to the same choice. The mutex
 * wrappers report failures through errno, while the semaphore wrappers also set an error text. The
 * mPrint dumps run a GenShmPrinter over the caller's buffer and return the bytes written, or 0 on
 * failure.
 */
#include "base/Gen/GenShmType.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/Gen/GenSlist.h"
#include "base/Gen/GenSysv.h"

// ---- GenShmMat ----

Boolean GenShmMat::mInit(void *pBuff, size_t buffSize) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL buff for mInit()\n");
    return uFalse;
  }
  // A region of exactly 56 bytes is refused too, as the header alone would fill it.
  if (buffSize <= sizeof(GenShmMat)) {
    genErrorSet("Invalid size(%lu/%lu/%lu) for mInit()\n",
                static_cast<unsigned long>(buffSize - sizeof(GenShmMat)),
                static_cast<unsigned long>(buffSize),
                static_cast<unsigned long>(sizeof(GenShmMat)));
    return uFalse;
  }
  mBuffAddr = reinterpret_cast<uintptr_t>(pBuff);
  mBuffSize = buffSize;
  // Positions are offsets from the region start, so a process that maps it elsewhere passes its
  // own address to mNextPtr. With buffSize 1024, 968 bytes are free and allocation starts at
  // offset 56.
  mOffset = sizeof(GenShmMat);
  mTotSize = buffSize - sizeof(GenShmMat);
  mFreeSize = mTotSize;
  mCurOffset = sizeof(GenShmMat);
  mIsFirstNextPtr = uTrue;
  mPad = 0;
  return uTrue;
}

// Returns the address at mCurOffset, then advances by the request rounded up to 8. A failed
// request changes nothing, so a smaller one can follow. A later request of 0 bytes charges nothing
// and returns the address the next chunk will get.
void *GenShmMat::mNextPtr(void *pBuff, size_t dataSize) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL buff for mNextPtr()\n");
    return nullptr;
  }
  size_t charge;
  if (mIsFirstNextPtr == uTrue) {
    // The header is already the first part of the head: charge only the rest. A head smaller
    // than the header cannot be had (the subtraction must not wrap to a tiny charge).
    if (dataSize < sizeof(GenShmMat)) {
      genErrorSet("Invalid size(%lu/%lu/%lu) for gSNextPtr()\n",
                  static_cast<unsigned long>(dataSize),
                  static_cast<unsigned long>(dataSize - sizeof(GenShmMat)),
                  static_cast<unsigned long>(mFreeSize));
      return nullptr;
    }
    // For a head of 100 bytes the charge is 44 rounded up to 48, which moves mCurOffset from 56 to
    // 104, past the whole head. A head of exactly 56 bytes is charged 0.
    charge = mChkAlign(dataSize - sizeof(GenShmMat));
  } else {
    charge = mChkAlign(dataSize);
    if (charge < dataSize) charge = SIZE_MAX;  // wrapped: can never fit
  }
  if (charge > mFreeSize) {
    genErrorSet("Invalid size(%lu/%lu/%lu) for gSNextPtr()\n", static_cast<unsigned long>(dataSize),
                static_cast<unsigned long>(charge), static_cast<unsigned long>(mFreeSize));
    return nullptr;
  }
  mIsFirstNextPtr = uFalse;
  void *chunk = static_cast<char *>(pBuff) + mCurOffset;
  mFreeSize -= charge;
  mCurOffset += static_cast<int64_t>(charge);
  return chunk;
}

// Rewinds the counters only: the bytes stay as they were, and space handed out before is handed
// out again, so nobody may still be using it.
void GenShmMat::mClean(void *pBuff) {
  if (pBuff == nullptr) {
    genErrorSet("Invalid NULL for mClean()\n");
    return;
  }
  mFreeSize = mTotSize;
  mCurOffset = mOffset;
}

// ---- GenMutex ----

Boolean GenMutex::mInit() {
  pthread_mutexattr_t attr;
  int rc = pthread_mutexattr_init(&attr);
  if (rc != 0) {
    errno = rc;
    return uFalse;
  }
  // Both attributes must be set before pthread_mutex_init: without the first, use from another
  // process is undefined, and without the second a dead holder would leave the others blocked.
  rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (rc == 0) rc = pthread_mutex_init(&mMutex, &attr);
  // Runs after a failed step too. Its own result counts only when nothing failed earlier, so the
  // first error is the one reported.
  int rcDestroy = pthread_mutexattr_destroy(&attr);
  if (rc == 0) rc = rcDestroy;
  if (rc != 0) {
    errno = rc;
    return uFalse;
  }
  return uTrue;
}

// A lock taken from a dead holder is made consistent so that it can be released normally.
static Boolean lockResult(pthread_mutex_t *m, int rc, Boolean *pIsOwnerDead) {
  if (pIsOwnerDead != nullptr) *pIsOwnerDead = uFalse;
  // With EOWNERDEAD the caller already holds the mutex, so this path must end with it consistent
  // or unlocked. Unlocking it while still inconsistent makes it unusable for good: later lockers
  // get ENOTRECOVERABLE.
  if (rc == EOWNERDEAD) {
    rc = pthread_mutex_consistent(m);
    if (rc != 0) {
      pthread_mutex_unlock(m);
      errno = rc;
      return uFalse;
    }
    if (pIsOwnerDead != nullptr) *pIsOwnerDead = uTrue;
    return uTrue;
  }
  if (rc != 0) {
    errno = rc;
    return uFalse;
  }
  return uTrue;
}

Boolean GenMutex::mLock(Boolean *pIsOwnerDead) {
  return lockResult(&mMutex, pthread_mutex_lock(&mMutex), pIsOwnerDead);
}

// Does not wait: a mutex held elsewhere gives uFalse with EBUSY in errno, which tells contention
// from other failures.
Boolean GenMutex::mTryLock(Boolean *pIsOwnerDead) {
  return lockResult(&mMutex, pthread_mutex_trylock(&mMutex), pIsOwnerDead);
}

Boolean GenMutex::mUnlock() {
  int rc = pthread_mutex_unlock(&mMutex);
  if (rc != 0) {
    errno = rc;
    return uFalse;
  }
  return uTrue;
}

void GenMutex::mDestroy() { pthread_mutex_destroy(&mMutex); }

// ---- GenSem ----

int GenSem::mOpen(key_t key) {
  if (genSysvSemKeyIsInvalid(key)) return -1;
  GenSysvSemStep step = genSysvSemStepNone;
  int id = genSysvSemOpen(key, &step);
  if (id < 0) {
    if (step == genSysvSemStepGet) {
      genErrorSet("<GenSem::mOpen()> semget() error(%s)", strerror(errno));
    } else {
      genErrorSet("<GenSem::mOpen()> Can't Open semop() error(%s)", strerror(errno));
    }
    return -1;
  }
  return id;
}

int GenSem::mClose(int id) {
  GenSysvSemStep step = genSysvSemStepNone;
  if (genSysvSemClose(id, uFalse, &step, nullptr) == 0) return 0;
  // The stage that failed picks the text. The invalid-count case prints no errno because it
  // reports a bad semaphore value rather than a failed call.
  switch (step) {
    case genSysvSemStepClose:
      genErrorSet("<GenSem::mClose()> semop() error(%s)", strerror(errno));
      break;
    case genSysvSemStepGetVal:
      genErrorSet("<GenSem::mClose()> Can't GETVAL semctl() error(%s)", strerror(errno));
      break;
    case genSysvSemStepInvalid:
      genErrorSet("<GenSem::mClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
      break;
    default:
      genErrorSet("<GenSem::mClose()> Can't Unlock semop() error(%s)", strerror(errno));
      break;
  }
  return -1;
}

// Applies -1 to the set and mUnlock applies +1, so calls must be paired: an extra unlock could let
// two holders in.
int GenSem::mLock(int id) {
  if (genSysvSemOp(id, -1) < 0) {
    genErrorSet("<sem_op()> semop() error(%s)", strerror(errno));
    return -1;
  }
  return 0;
}

int GenSem::mUnlock(int id) {
  if (genSysvSemOp(id, 1) < 0) {
    genErrorSet("<sem_op()> semop() error(%s)", strerror(errno));
    return -1;
  }
  return 0;
}

// ---- printers ----

bool GenShmPrinter::line(int indent, const char *field, const char *fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the length the full text would have had, so a longer line is cut to the 1023
  // characters really stored before n serves as a copy length.
  if (n >= static_cast<int>(sizeof(text))) n = sizeof(text) - 1;
  uint32_t blanks = indent > 0 ? 5u * static_cast<uint32_t>(indent) : 0;
  uint32_t need = blanks + static_cast<uint32_t>(n);
  // The test is >= to keep a byte for the closing NUL: with mLen 10 and mPos 4, a need of 5 ends
  // at 9 and fits, a need of 6 fails. Nothing is written on failure.
  if (mBuff == nullptr || mPos + need >= mLen) {
    if (errorData.string[0] == '\0') {
      genErrorSet("<mPrint> Exceed buffLen(%d) at %s", static_cast<int>(mLen), field);
    }
    return false;
  }
  memset(mBuff + mPos, ' ', blanks);
  memcpy(mBuff + mPos + blanks, text, static_cast<size_t>(n));
  mPos += need;
  mBuff[mPos] = '\0';
  return true;
}

// Both forms show the low 32 bits: -1 prints as 0xFFFFFFFF(-1), and so does an unsigned
// 4294967295.
bool GenShmPrinter::num(int indent, const char *field, long long value) {
  return line(indent, field, "%s = 0x%X(%d)\n", field, static_cast<unsigned>(value),
              static_cast<int>(value));
}

bool GenShmPrinter::ptr(int indent, const char *field, const void *value) {
  return line(indent, field, "%s = %p\n", field, value);
}

// Prints basePtr as an address without following it and leaves baseChar out. After a 0 return, the
// lines that did fit are still in the buffer.
uint32_t GenBaseObj::mPrint(char *buff, uint32_t buffLen, int indent) {
  if (buff == nullptr) {
    genErrorSet("<GenBaseObj::mPrint> buff is NULL");
    return 0;
  }
  GenShmPrinter p(buff, buffLen);
  if (!p.line(indent, "GenBaseObj", "<GenBaseObj::mPrint>\n") ||
      !p.ptr(indent + 1, "basePtr", basePtr) || !p.num(indent + 1, "baseInt", baseInt) ||
      !p.num(indent + 1, "priority", priority)) {
    return 0;
  }
  return p.used();
}

uint32_t GenShmChgdValRbld::mPrint(char *buff, uint32_t buffLen, int indent) {
  if (buff == nullptr) {
    genErrorSet("<GenShmChgdValRbld::mPrint> buff is NULL");
    return 0;
  }
  GenShmPrinter p(buff, buffLen);
  if (!p.line(indent, "GenShmChgdValRbld", "<GenShmChgdValRbld::mPrint>\n") ||
      !p.num(indent + 1, "mIdx", mIdx) || !p.num(indent + 1, "mTag", mTag)) {
    return 0;
  }
  return p.used();
}

uint32_t GenShmChgInfoRbldVC::mPrint(char *buff, uint32_t buffLen, int indent) {
  if (buff == nullptr) {
    genErrorSet("<GenShmChgInfoRbldVC::mPrint> buff is NULL");
    return 0;
  }
  GenShmPrinter p(buff, buffLen);
  if (!p.line(indent, "GenShmChgInfoRbldVC", "<GenShmChgInfoRbldVC::mPrint>\n") ||
      !p.num(indent + 1, "mTblId", mTblId) || !p.num(indent + 1, "mVClusterId", mVClusterId) ||
      !p.num(indent + 1, "mChgdNum", mChgdNum)) {
    return 0;
  }
  // The count comes from another process: never past the array.
  int cnt =
      mChgdNum < 0 ? 0 : (mChgdNum > GEN_SHM_CHGD_RBLD_MAX ? GEN_SHM_CHGD_RBLD_MAX : mChgdNum);
  for (int printLoopIdx = 0; printLoopIdx < cnt; ++printLoopIdx) {
    if (!p.line(indent + 1, "mChgdInfo", "mChgdInfo Index = %4d\n", printLoopIdx)) return 0;
    // The nested dump starts its own printer on this one's closing NUL, and advance then moves
    // past what it wrote. A good dump has at least its title line, so 0 can only mean failure.
    uint32_t n = mChgdInfo[printLoopIdx].mPrint(p.rest(), p.restLen(), indent + 2);
    if (n == 0) {
      genErrorSet("<mChgdInfo[printLoopIdx]::mPrint> Error");
      return 0;
    }
    p.advance(n);
  }
  return p.used();
}

Boolean genShmInit(char *shm, uint32_t shmSize) { return genSlistInit(shm, shmSize, 0); }

static char s_opBuf[32];

const char *genShmOp2Str(GenShmOp op) {
  switch (op) {
    case genShmOp_Set:
      return "genShmOp_Set";
    case genShmOp_Reset:
      return "genShmOp_Reset";
    case genShmOp_Update:
      return "genShmOp_Update";
    case genShmOp_Clean:
      return "genShmOp_Clean";
  }
  // Reached by values outside the enum, which an int32_t field can hold; -1 prints as
  // uknown(4294967295). The next unknown value overwrites the text.
  snprintf(s_opBuf, sizeof(s_opBuf), "uknown(%u)", static_cast<unsigned>(op));
  return s_opBuf;
}

const char *genShmChgInfo2Str(const GenShmChgInfo *info) {
  static char buf[256];
  if (info == nullptr) return "NULL";
  // genShmOp2Str formats into s_opBuf, not buf, so its result can be read while buf is being
  // written.
  snprintf(buf, sizeof(buf), "tblId(%u) clustId(%u) %s index(%u)", info->mTblId, info->mClustId,
           genShmOp2Str(info->mOp), info->mIndex);
  return buf;
}

const char *genShmType2Str(GenShmType type) {
  static char buf[32];
  switch (type) {
    case genShmType_UId:
      return "genShmType_UId";
    case genShmType_Hash:
      return "genShmType_Hash";
    case genShmType_Array:
      return "genShmType_Array";
    case genShmType_Tree:
      return "genShmType_Tree";
  }
  snprintf(buf, sizeof(buf), "uknown(%u)", static_cast<unsigned>(type));
  return buf;
}

const char *genShmVClusterInfo2Str(const VClusterInfo *info) {
  // One buffer serves all calls, so a result must be used or copied before the next call.
  static char buf[256];
  if (info == nullptr) return "NULL";
  snprintf(buf, sizeof(buf), "vclustId(%u) size(%lu) offset(%lu)", info->mVClusterId,
           static_cast<unsigned long>(info->mSize), static_cast<unsigned long>(info->mOffset));
  return buf;
}

Boolean genShmRegionLock(GenMutex *pMutex, GenSem *pSem, Boolean *pNeedRebuild) {
  if (pMutex->mIsValid == uTrue) {
    Boolean isOwnerDead = uFalse;
    if (pMutex->mLock(&isOwnerDead) != uTrue) {
      genErrorSet("mHead->mMutex.mLock() Fail. err(%s)", strerror(errno));
      return uFalse;
    }
    if (isOwnerDead == uTrue && pNeedRebuild != nullptr) {
      // The flag is only raised here, never lowered. The release order lets a reader that loads it
      // with acquire see the writes made before it.
      __atomic_store_n(pNeedRebuild, uTrue, __ATOMIC_RELEASE);
    }
    return uTrue;
  }
  // A semaphore gives no word of a dead holder, so pNeedRebuild stays untouched on this path.
  if (pSem->mLock(pSem->mId) != 0) {
    genErrorSet("mHead->mSem.mLock(%d) Fail. err(%s)", pSem->mId, strerror(errno));
    return uFalse;
  }
  return uTrue;
}

// Chooses by the same mIsValid as genShmRegionLock, so the flag must not change while the lock is
// held, or the wrong lock would be released.
Boolean genShmRegionUnlock(GenMutex *pMutex, GenSem *pSem) {
  if (pMutex->mIsValid == uTrue) {
    if (pMutex->mUnlock() != uTrue) {
      genErrorSet("mHead->mMutex.mUnlock() Fail. err(%s)", strerror(errno));
      return uFalse;
    }
    return uTrue;
  }
  if (pSem->mUnlock(pSem->mId) != 0) {
    genErrorSet("mHead->mSem.mUnlock(%d) Fail. err(%s)", pSem->mId, strerror(errno));
    return uFalse;
  }
  return uTrue;
}

Boolean genShmRegionLockOpen(GenMutex *pMutex, GenSem *pSem, key_t semKey) {
  // This path does not write the mutex's mIsValid: it must already be other than uTrue from the
  // clearing, or genShmRegionLock would use an uninitialised mutex.
  if (semKey != 0) {
    pSem->mKey = semKey;
    int id = pSem->mOpen(semKey);
    if (id < 0) {
      genErrorSet("mSem->mOpen(0x%x) Fail. err(%s)", static_cast<unsigned>(semKey),
                  strerror(errno));
      return uFalse;
    }
    pSem->mId = id;
    pSem->mIsValid = uTrue;
    return uTrue;
  }
  if (pMutex->mInit() != uTrue) {
    genErrorSet("mMutex.mInit() Fail. err(%s)", strerror(errno));
    return uFalse;
  }
  // Set only after mInit succeeds, since genShmRegionLock uses the mutex once it sees this flag.
  pMutex->mIsValid = uTrue;
  return uTrue;
}
