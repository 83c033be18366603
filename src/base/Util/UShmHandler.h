// One keyed System V segment shared by several processes, with a 32-byte head in front of the
// user area. The master creates (or takes over) the segment and stamps the head; the others
// attach, waiting for the segment and for the stamp.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"

// The first 32 bytes of the segment.
struct UShmHead {
  struct timeval mCreateTime;  // when the master created the segment
  uint64_t mSize;              // user area size; 0 until the creating master has stamped it
  uint64_t mReserved;          // status word of the users: 0 when the user area is complete
};

static_assert(std::is_standard_layout<UShmHead>::value &&
                  std::is_trivially_copyable<UShmHead>::value,
              "UShmHead lies in shared memory");
static_assert(sizeof(UShmHead) == 32 && offsetof(UShmHead, mSize) == 16 &&
                  offsetof(UShmHead, mReserved) == 24,
              "UShmHead layout");

// How a handler waits between attempts; tests put a short wait here.
typedef void (*UShmWaitFn)(unsigned seconds);

class UShmHandler {
 public:
  UShmHandler();
  // A handler with another number of 1-second waits while opening.
  explicit UShmHandler(uint32_t maxRetryCnt);
  ~UShmHandler();
  UShmHandler(const UShmHandler &) = delete;
  UShmHandler &operator=(const UShmHandler &) = delete;

  Boolean mOpen(key_t key, size_t size, Boolean isMaster);
  Boolean mClose();
  Boolean mChgMaxRetryCnt(uint32_t maxRetryCnt);

  char *mGetShmPtr() const { return mShmPtr; }
  size_t mGetShmSize() const { return mSize; }
  key_t mGetShmKey() const { return mKey; }
  uint32_t mGetMaxRetryCnt() const { return mMaxRetryCnt; }
  // Whether this open created the segment (not only attached one that existed).
  Boolean mGetIsCreated() const { return mIsCreated; }
  // The segment outlives this handler: a provisioning program leaves it for the readers.
  void mKeepSegment() { mIsMaster = uFalse; }

  void mSetComplete(uint64_t value);
  Boolean mIsSetComplete() const;

  // Replaces the wait between attempts (null: the 1-second sleep).
  static void sSetWaitFn(UShmWaitFn fn);
  // Waits as the handler does between attempts, for users that poll a segment it opened.
  static void sWait(unsigned seconds);

 private:
  UShmHead *mShmHead;
  int32_t mShmID;
  char *mShmPtr;
  key_t mKey;
  size_t mSize;
  uint32_t mMaxRetryCnt;
  Boolean mIsMaster;
  Boolean mIsCreated;
  Boolean mIsValid;
};

// "CreatedTime(...) Size(...)" of a head in local time; a static buffer, "" for a null head.
char *STR_UShmHead(const UShmHead *pHead);
