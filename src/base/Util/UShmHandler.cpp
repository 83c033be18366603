/*
 * Attaches one keyed segment for a master or a joining process, checks it and lets go of it again.
 * mOpen first gets the segment attached, then polls the head until its size is non-zero, and last
 * compares that size with the requested one; only then does the handler become valid. The creating
 * master writes the size after everything else, which makes that word the ready signal for the
 * others. mClose detaches and, while the handler still has the master role, deletes the segment.
 * The wait function is one pointer shared by all handlers of the process.
 */
#include "base/Util/UShmHandler.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"

static void sleepSeconds(unsigned seconds) { sleep(seconds); }

static UShmWaitFn s_waitFn = sleepSeconds;

void UShmHandler::sSetWaitFn(UShmWaitFn fn) { s_waitFn = fn != nullptr ? fn : sleepSeconds; }

void UShmHandler::sWait(unsigned seconds) { s_waitFn(seconds); }

// The head is written by another process: read and write its words whole.
static uint64_t headSize(const UShmHead *h) { return __atomic_load_n(&h->mSize, __ATOMIC_ACQUIRE); }

UShmHandler::UShmHandler() : UShmHandler(60) {}

// Attaches nothing. mShmID starts as UOS_FAIL because mClose takes any other value as the id of a
// segment that a master may delete.
UShmHandler::UShmHandler(uint32_t maxRetryCnt)
    : mShmHead(nullptr),
      mShmID(UOS_FAIL),
      mShmPtr(nullptr),
      mKey(0),
      mSize(0),
      mMaxRetryCnt(maxRetryCnt),
      mIsMaster(uFalse),
      mIsCreated(uFalse),
      mIsValid(uFalse) {}

UShmHandler::~UShmHandler() { mClose(); }

// The retry limit counts separately for the segment and for its head: with a limit of 60, an
// attaching process can wait 60 times for each, so 120 times in all, before it gives up.
Boolean UShmHandler::mOpen(key_t key, size_t size, Boolean isMaster) {
  if (mMaxRetryCnt == 0) {
    mMaxRetryCnt = 10;
    ULOG(APP, MAJ, "<UShmHandler::mOpen> Initialize MaxRetryCnt(%u)", mMaxRetryCnt);
  }
  if (mIsValid == uTrue) {
    if (key == mKey && size == mSize && isMaster == mIsMaster) {
      ULOG(APP, MIN, "<UShmHandler::mOpen> Object is already opened");
      return uTrue;
    }
    ULOG(APP, MIN, "<UShmHandler::mOpen> Object is already opened by other condiation");
    ULOG(APP, MIN, "<UShmHandler::mOpen> Object Key(0x%08x) Size(%lu) IsMaster(%u)", mKey,
         static_cast<unsigned long>(mSize), static_cast<unsigned>(mIsMaster));
    ULOG(APP, MIN, "<UShmHandler::mOpen> Input Key(0x%08x) Size(%lu) IsMaster(%u)", key,
         static_cast<unsigned long>(size), static_cast<unsigned>(isMaster));
    return uFalse;
  }
  if (mShmHead != nullptr) {
    // Still attached after a failed wait for the head: detach, the segment stays.
    uShmClose(mShmHead);
    mShmHead = nullptr;
    mShmPtr = nullptr;
  }

  // Set before any step that can fail, so after a failed open the getters show the requested key
  // and size, not those of a usable segment.
  mKey = key;
  mSize = size;
  mIsMaster = isMaster;
  mIsCreated = uFalse;
  const size_t realSize = size + sizeof(UShmHead);
  const unsigned long ulSize = static_cast<unsigned long>(size);
  void *addr = nullptr;

  if (isMaster == uTrue) {
    // A segment that is already there is taken over with mIsCreated left uFalse, which keeps its
    // contents from being cleared below.
    if (uShmCreate(key, realSize) != UOS_FAIL) {
      mIsCreated = uTrue;
      ULOG(APP, MAJ, "<UShmHandler::mOpen> uShmCreate(0x%x,%lu) create OK", key, ulSize);
    } else if (uShmIsExist(key) != UOS_FAIL) {
      ULOG(APP, MAJ, "<UShmHandler::mOpen> uShmCreate(0x%x,%lu) already opened", key, ulSize);
    } else {
      ULOG(APP, MIN, "<UShmHandler::mOpen> FAIL uShmCreate(0x%x,%lu)", key, ulSize);
      return uFalse;
    }
    mShmID = uShmAttach(key, realSize, &addr);
    if (mShmID == UOS_FAIL) {
      ULOG(APP, MIN, "<UShmHandler::mOpen> uShmAttach(0x%x,%lu) Fail", key, ulSize);
      mClose();
      return uFalse;
    }
    mShmHead = static_cast<UShmHead *>(addr);
    if (mIsCreated == uTrue) {
      memset(addr, 0, realSize);
      gettimeofday(&mShmHead->mCreateTime, nullptr);
      // Stored last and with release order, so a process that reads a non-zero size through
      // headSize also sees the cleared area and the creation time.
      __atomic_store_n(&mShmHead->mSize, static_cast<uint64_t>(size), __ATOMIC_RELEASE);
    }
    mShmPtr = reinterpret_cast<char *>(mShmHead) + sizeof(UShmHead);
    ULOG(APP, MAJ, "<UShmHandler::mOpen> uShmOpen(0x%x,%lu, addr : %p) OK", key, ulSize,
         static_cast<void *>(mShmPtr));
  } else {
    for (uint32_t waits = 0;; ++waits) {
      mShmID = uShmAttach(key, realSize, &addr);
      if (mShmID != UOS_FAIL) break;
      if (waits >= mMaxRetryCnt) {
        ULOG(APP, MAJ, "<UShmUIdMgr::mOpen> shm open fail.(polling timeout)");
        return uFalse;
      }
      ULOG(APP, MAJ, "<UShmHandler::mOpen> Wait for shmKey(0x%x,%lu) count(%u) max(%u)", key,
           ulSize, waits, mMaxRetryCnt);
      s_waitFn(1);
    }
    mShmHead = static_cast<UShmHead *>(addr);
    mShmPtr = reinterpret_cast<char *>(mShmHead) + sizeof(UShmHead);
    ULOG(APP, MAJ, "<UShmHandler::mOpen> uUShmOpen(0x%x,%lu, addr : %p) OK", key, ulSize,
         static_cast<void *>(mShmPtr));
  }

  ULOG(APP, MAJ, "<UShmHandler::mOpen> Head(%s).....RealSize(%lu) mIsCreated(%u)",
       STR_UShmHead(mShmHead), static_cast<unsigned long>(realSize),
       static_cast<unsigned>(mIsCreated));

  // A timeout here leaves the segment attached with mIsValid still uFalse; the next mOpen or
  // mClose detaches it. A requested size of 0 looks the same as an unstamped head and also ends in
  // the timeout.
  for (uint32_t waits = 0; headSize(mShmHead) == 0; ++waits) {
    if (waits >= mMaxRetryCnt) {
      ULOG(APP, MAJ, "<UShmUIdMgr::mOpen> shmHead initialize fail.(polling timeout)");
      return uFalse;
    }
    ULOG(APP, MAJ, "<UShmHandler::mOpen> Wait for shmKey(0x%x,%lu) count(%u) max(%u)", key, ulSize,
         waits, mMaxRetryCnt);
    s_waitFn(1);
  }

  uint64_t stamped = headSize(mShmHead);
  if (stamped != size) {
    ULOG(APP, CRIT, "<UShmHandler::mOpen> shared memory size(%lu) != requested size(%lu)",
         static_cast<unsigned long>(stamped), ulSize);
    // A segment this open did not create stays for whoever laid it out: detach only.
    if (mIsCreated != uTrue) mIsMaster = uFalse;
    mClose();
    return uFalse;
  }
  mIsValid = uTrue;
  return uTrue;
}

Boolean UShmHandler::mClose() {
  if (mShmHead != nullptr) {
    void *addr = mShmHead;
    uShmClose(addr);
    ULOG(APP, MAJ, "<UShmHandler::mClose> uShmClose(mUShmPtr: %p) OK", addr);
    mShmHead = nullptr;
    mShmPtr = nullptr;
  }
  // Only the role is tested, so a master also deletes a segment it merely took over. mKeepSegment
  // prevents this by clearing the role.
  if (mIsMaster == uTrue && mShmID != UOS_FAIL) {
    ULOG(APP, MAJ, "<UShmHandler::mClose> Shared memory(0x%08x) ID(%u)Try Deleted", mKey,
         static_cast<unsigned>(mShmID));
    uShmDelete(mShmID);
  }
  mShmID = UOS_FAIL;
  mIsValid = uFalse;
  return uTrue;
}

// The new limit has no effect on the present attachment; it counts from the next mOpen, which
// turns a 0 into 10.
Boolean UShmHandler::mChgMaxRetryCnt(uint32_t maxRetryCnt) {
  if (mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : first initialized by mOpen()", "mChgMaxRetryCnt");
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : MaxRetryCnt (%u) => (%u)", "mChgMaxRetryCnt", mMaxRetryCnt, maxRetryCnt);
  mMaxRetryCnt = maxRetryCnt;
  return uTrue;
}

// Does nothing while detached. The release store pairs with the acquire load in mIsSetComplete, so
// data written before this call is visible to a process that reads the new value.
void UShmHandler::mSetComplete(uint64_t value) {
  if (mShmHead != nullptr) __atomic_store_n(&mShmHead->mReserved, value, __ATOMIC_RELEASE);
}

Boolean UShmHandler::mIsSetComplete() const {
  if (mShmHead == nullptr) return uFalse;
  return __atomic_load_n(&mShmHead->mReserved, __ATOMIC_ACQUIRE) == 0 ? uTrue : uFalse;
}

char *STR_UShmHead(const UShmHead *pHead) {
  static char buf[128];
  buf[0] = '\0';
  if (pHead == nullptr) return buf;
  time_t sec = pHead->mCreateTime.tv_sec;
  struct tm tmv;
  if (localtime_r(&sec, &tmv) == nullptr) memset(&tmv, 0, sizeof(tmv));
  snprintf(buf, sizeof(buf), "CreatedTime(%04d.%02d.%02d %02d:%02d:%02d.%06ld) Size(%lu)",
           tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
           static_cast<long>(pHead->mCreateTime.tv_usec), static_cast<unsigned long>(pHead->mSize));
  return buf;
}
