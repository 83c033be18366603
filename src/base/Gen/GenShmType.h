// Building blocks of every shared-memory table: the region allocator, the process-shared lock
// and the semaphore-set lock, the change record handed to the replication hook, and the record
// types with their printers. Everything that lies in a segment is read byte for byte by other
// processes that attach it at other addresses: plain, fixed-size and pointer-free.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/Gen/GenUtil.h"

enum GenShmOp : int32_t {
  genShmOp_Set = 1,
  genShmOp_Reset = 2,
  genShmOp_Update = 3,
  genShmOp_Clean = 4,
};

enum GenShmType : int32_t {
  genShmType_UId = 1,
  genShmType_Hash = 2,
  genShmType_Array = 3,
  genShmType_Tree = 4,
};

// The element operations of the id tables (genSr::GenShmUId, GenShmUId), without lock or
// counter: a record copied into a free element (set) or a used one (modify), and a used element
// freed (reset). Ele keeps mIsUsed and mBase; this base holds no data, so the element's layout
// stays its own.
template <class Ele, class T>
struct GenShmUIdEleOps {
  Boolean mSet(const T *base) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for name2(GenShmUId,Ele)::mSet()");
      return uFalse;
    }
    if (self()->mIsUsed == uTrue) {
      genErrorSet("Already Used");
      return uFalse;
    }
    self()->mIsUsed = uTrue;
    memcpy(static_cast<void *>(&self()->mBase), base, sizeof(T));
    return uTrue;
  }
  Boolean mModify(const T *base) {
    if (base == nullptr) {
      genErrorSet("Invalid NULL Input for name2(GenShmUId,Ele)::mModify()");
      return uFalse;
    }
    if (self()->mIsUsed != uTrue) {
      genErrorSet("Not Used");
      return uFalse;
    }
    memcpy(static_cast<void *>(&self()->mBase), base, sizeof(T));
    return uTrue;
  }
  Boolean mReset() {
    if (self()->mIsUsed != uTrue) {
      genErrorSet("Not Used");
      return uFalse;
    }
    self()->mIsUsed = uFalse;
    return uTrue;
  }

 private:
  Ele *self() { return static_cast<Ele *>(this); }
};

// Bump allocator at the start of a region: hands out 8-aligned chunks in order, frees all at once.
struct GenShmMat {
  uint64_t mBuffAddr;  // the region in the process that laid it out; never followed elsewhere
  uint64_t mBuffSize;
  int64_t mOffset;  // first allocatable byte: sizeof(GenShmMat)
  uint64_t mTotSize;
  uint64_t mFreeSize;
  int64_t mCurOffset;
  Boolean mIsFirstNextPtr;  // the first request is for the region head that starts with us
  uint32_t mPad;

  Boolean mInit(void *pBuff, size_t buffSize);
  void *mNextPtr(void *pBuff, size_t dataSize);
  void mClean(void *pBuff);
  static size_t mChkAlign(size_t dataSize) { return (dataSize + 7) & ~static_cast<size_t>(7); }
};

// Process-shared, robust mutex kept in the segment: a process that dies holding it does not
// hang the others; the next locker is told and the lock is made consistent.
struct GenMutex {
  pthread_mutex_t mMutex;
  Boolean mIsValid;  // set by whoever initialised the mutex
  uint32_t mPad;

  // Failures leave the pthread result in errno for the caller's text.
  Boolean mInit();
  // *pIsOwnerDead (when given) is uTrue when the previous holder died holding the lock: the lock
  // is held and consistent again, but what it guarded may be half changed.
  Boolean mLock(Boolean *pIsOwnerDead = nullptr);
  Boolean mTryLock(Boolean *pIsOwnerDead = nullptr);
  Boolean mUnlock();
  void mDestroy();
};

// Handle on a three-semaphore set used as a table lock instead of the mutex.
struct GenSem {
  key_t mKey;
  int32_t mId;
  Boolean mIsValid;

  int mOpen(key_t key);
  int mClose(int id);
  int mLock(int id);
  int mUnlock(int id);
};

// What a table hands to its change hook after every change.
struct GenShmChgInfo {
  uint32_t mTblId;
  uint32_t mClustId;
  GenShmOp mOp;
  uint32_t mIndex;  // element index in the cluster's region, 0xFFFFFFFF when about no element
};

constexpr uint32_t GEN_SHM_NO_INDEX = 0xFFFFFFFFu;

struct VClusterInfo {
  uint32_t mVClusterId;
  uint32_t mPad;
  uint64_t mSize;   // bytes of the cluster's region
  int64_t mOffset;  // of the region from the table start
};

// Called after every change, after the lock is released: (sync user pointer, GenShmChgInfo*).
typedef Boolean (*GenShmChgdNotifyFn)(void *, void *);
// Registers a table with the replication client.
typedef Boolean (*GenShmAddTblFn)(void *gssEntity, key_t shmKey, size_t shmSize,
                                  ptrdiff_t tblOffset);

enum GenShmChgRbld : int32_t {
  GenShmChgRbldCopy = 0,
  GenShmChgRbldDel = 1,
  GenShmChgRbldDelAllObj = 2,
};

struct GenShmChgdValRbld {
  int32_t mIdx;
  GenShmChgRbld mTag;
  uint32_t mPrint(char *buff, uint32_t buffLen, int indent);
};

constexpr int GEN_SHM_CHGD_RBLD_MAX = 256;

struct GenShmChgInfoRbldVC {
  int32_t mTblId;
  uint32_t mVClusterId;
  int32_t mChgdNum;
  GenShmChgdValRbld mChgdInfo[GEN_SHM_CHGD_RBLD_MAX];
  uint32_t mPrint(char *buff, uint32_t buffLen, int indent);
};

struct GenBaseObj {
  char baseChar[1024];
  char *basePtr;
  int baseInt;
  unsigned priority;
  uint32_t mPrint(char *buff, uint32_t buffLen, int indent);
};

// Lays a region out as an offset-linked arena without pointer places.
Boolean genShmInit(char *shm, uint32_t shmSize);

const char *genShmChgInfo2Str(const GenShmChgInfo *info);
const char *genShmOp2Str(GenShmOp op);
const char *genShmType2Str(GenShmType type);
const char *genShmVClusterInfo2Str(const VClusterInfo *info);

// Writes the dumps of the shared-memory types: one line a field, five blanks per indent level.
// A line that does not fit below buffLen fails the dump with "<mPrint> Exceed buffLen(%d) at "
// and the field's name in errorData (when errorData is empty).
class GenShmPrinter {
 public:
  GenShmPrinter(char *buff, uint32_t buffLen) : mBuff(buff), mLen(buffLen), mPos(0) {}
  bool line(int indent, const char *field, const char *fmt, ...)
      __attribute__((format(printf, 4, 5)));
  bool num(int indent, const char *field, long long value);
  bool ptr(int indent, const char *field, const void *value);
  // The rest of the buffer, for a nested dump; add what it wrote with mAdvance.
  char *rest() { return mBuff + mPos; }
  uint32_t restLen() const { return mLen > mPos ? mLen - mPos : 0; }
  void advance(uint32_t n) { mPos += n; }
  uint32_t used() const { return mPos; }

 private:
  char *mBuff;
  uint32_t mLen;
  uint32_t mPos;
};

static_assert(std::is_standard_layout<GenShmMat>::value &&
                  std::is_trivially_copyable<GenShmMat>::value,
              "GenShmMat lies in shared memory");
static_assert(sizeof(GenShmMat) == 56, "GenShmMat is 56 bytes");
static_assert(offsetof(GenShmMat, mBuffSize) == 8 && offsetof(GenShmMat, mOffset) == 16 &&
                  offsetof(GenShmMat, mTotSize) == 24 && offsetof(GenShmMat, mFreeSize) == 32 &&
                  offsetof(GenShmMat, mCurOffset) == 40 &&
                  offsetof(GenShmMat, mIsFirstNextPtr) == 48,
              "GenShmMat layout");
static_assert(sizeof(pthread_mutex_t) == 40, "pthread_mutex_t of x86-64 Linux");
static_assert(sizeof(GenMutex) == 48 && offsetof(GenMutex, mIsValid) == 40, "GenMutex layout");
static_assert(sizeof(GenSem) == 12 && offsetof(GenSem, mId) == 4 && offsetof(GenSem, mIsValid) == 8,
              "GenSem layout");
static_assert(sizeof(GenShmChgInfo) == 16 && offsetof(GenShmChgInfo, mOp) == 8 &&
                  offsetof(GenShmChgInfo, mIndex) == 12,
              "GenShmChgInfo layout");
static_assert(sizeof(VClusterInfo) == 24 && offsetof(VClusterInfo, mSize) == 8 &&
                  offsetof(VClusterInfo, mOffset) == 16,
              "VClusterInfo layout");
static_assert(std::is_trivially_copyable<GenMutex>::value &&
                  std::is_trivially_copyable<GenSem>::value &&
                  std::is_trivially_copyable<VClusterInfo>::value,
              "shared-memory records are plain");

// The lock of one table region: its mutex when the mutex is valid, else its semaphore set.
// Failures leave the table texts in errorData. When the mutex's previous holder died holding
// it, *pNeedRebuild is set so that the region's counters and chains are recounted by mRebuild.
Boolean genShmRegionLock(GenMutex *pMutex, GenSem *pSem, Boolean *pNeedRebuild);
Boolean genShmRegionUnlock(GenMutex *pMutex, GenSem *pSem);
// Opens the lock of a region just cleared: its semaphore set when semKey is set, else its mutex.
Boolean genShmRegionLockOpen(GenMutex *pMutex, GenSem *pSem, key_t semKey);
