// Payload queue: a first-in first-out queue of byte payloads copied into one ring buffer, each
// behind a 40-byte head. Every record has a time to live in ticks, kept as the difference to
// the record before it, so a tick touches only the front. An optional uid table finds a queued
// record by id. Single-threaded; failures leave their text in errorData.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUId.h"
#include "base/Gen/GenUtil.h"

class GenPool;

typedef void (*GenPoolTtlHandle)(void *payload, uint16_t length, GenPool *pool);
typedef void (*GenPoolTtlArgHandle)(void *payload, uint16_t length, void *arg, uint16_t argLen,
                                    GenPool *pool);

struct GenPayloadHead {
  uint16_t mPayloadLength;
  uint16_t mPayloadPendingInfo;  // fill behind the payload up to 8 bytes
  uint32_t mTtl;                 // front: ticks left; others: ticks after the previous record
  GenPoolTtlHandle mTtlHandle;
  GenPoolTtlArgHandle mTtlArgHandle;
  int32_t mUId;
  uint16_t mArgLen;
  uint16_t mIsArg;
  uint16_t mArgPendingInfo;
  uint16_t mFill;
  uint32_t mArgPtr;  // offset of the argument from the record start
};
static_assert(sizeof(GenPayloadHead) == 40, "ring record head");
static_assert(offsetof(GenPayloadHead, mTtl) == 4, "ring record head");
static_assert(offsetof(GenPayloadHead, mTtlHandle) == 8, "ring record head");
static_assert(offsetof(GenPayloadHead, mTtlArgHandle) == 16, "ring record head");
static_assert(offsetof(GenPayloadHead, mUId) == 24, "ring record head");
static_assert(offsetof(GenPayloadHead, mArgLen) == 28, "ring record head");
static_assert(offsetof(GenPayloadHead, mIsArg) == 30, "ring record head");
static_assert(offsetof(GenPayloadHead, mArgPendingInfo) == 32, "ring record head");
static_assert(offsetof(GenPayloadHead, mArgPtr) == 36, "ring record head");

// The staging record of a set. Pointers of this type that address the ring reach only the head.
struct GenPayload {
  GenPayloadHead mPayloadHead;
  void *mPayload;  // where the payload bytes come from
  void *mArg;      // where the argument bytes come from
};

GEN_UID_DECLARE(GenID, GenPayload *);

class GenPool {
 public:
  static constexpr uint32_t GENPOOL_HEAD_LEN = 40;
  static constexpr uint32_t GENPOOL_MAX_LEN = 0xFFFF;  // payload and argument lengths are 16-bit
  static constexpr uint32_t GENPOOL_MAX_GROW_SIZE = 65536000;

  char mLable[16];
  uint32_t mRemSpace;
  uint32_t mQueueSize;
  uint32_t mMaxTTL;
  uint32_t mCurPCount;
  uint32_t mCurDelPCount;
  uint32_t mPoolGrowSize;
  void *mUserPtr;
  Boolean mDoHappenSetPayloadInTic;
  uint32_t mNhc;
  char *mLocalBuffer;
  uint32_t mMaxGrowSize;
  GenID *mMyID;
  GenUserGrowNotifyFn mGrowNotifyFn;
  Boolean mIsValid;
  Boolean mIsGrow;
  GenPoolTtlHandle mTtlHandle;
  GenPoolTtlArgHandle mTtlArgHandle;
  void *mQueue;
  GenPayload mMyPayload;
  GenPayload *mFirstPPtr;
  GenPayload *mLastPPtr;
  GenPayload *mNextPPtr;
  GenPayload *mEndPPtr;
  uint32_t mRemRightSpace;
  uint32_t mRemLeftSpace;
  uint32_t mRemButNotUsed;
  uint16_t mMaxHeadArgLen;
  int32_t mMaxProcessingTtlCount;
  Boolean mFirst;
  Boolean mLast;
  Boolean mCthf;
  uint32_t mMaxPayloadSize;

  GenPool(uint32_t size, uint32_t ttl, uint32_t growsize, uint32_t uidsize, int32_t uidGrowNum,
          int32_t maxProcessingTtlCount, const char *lable, uint16_t maxArgLen,
          GenUserGrowNotifyFn growNotifyFn, uint32_t maxPayloadSize);
  ~GenPool();
  GenPool(const GenPool &) = delete;
  GenPool &operator=(const GenPool &) = delete;

  // Lengths are taken wide and refused above 65,535 bytes, never cut.
  Boolean mSetPayload(const void *stkpload, uint32_t plength, int32_t *uid, GenPoolTtlHandle ttlcb,
                      uint32_t ttl);
  Boolean mSetPayload(const void *stkpload, const void *arg, uint32_t plength, uint32_t argLen,
                      int32_t *uid, GenPoolTtlArgHandle ttlcb, uint32_t ttl);
  Boolean mSetPayload(uint32_t addr, int32_t *uid, GenPoolTtlHandle ttlcb);

  Boolean mGetPayload(void **payload, uint16_t *plength, void **arg, uint16_t *length);
  Boolean mGetPayload(uint32_t *addr);
  Boolean mPeekPayload(void **stkpload, uint16_t *length, int32_t uid, void **arg,
                       uint16_t *argLen);
  Boolean mRewind();
  Boolean mNextPayload(void **payload, uint16_t *plength, void **arg, uint16_t *argLength,
                       GenPayloadHead **pHead);
  Boolean mCancelPayload(int32_t uid);
  Boolean mHandleTtl();
  Boolean mClean();
  Boolean mClone(GenPool **clone, uint32_t poolSize);
  Boolean mRebuild(GenPool *clone);
  Boolean mCopyAttr(GenPool *clone);
  Boolean mGetUId(int32_t *uid);
  void mSetTtlHandle(GenPoolTtlHandle ttlcb) { mTtlHandle = ttlcb; }
  void mSetTtlArgHandle(GenPoolTtlArgHandle ttlargcb) { mTtlArgHandle = ttlargcb; }

  // The pool's own steps.
  Boolean mAppendPayload(GenPayload **PIndex);
  Boolean mGrowPool();
  Boolean mIndexReArrange();
  void mCopyPayloadToQueue(GenPayload *tQPtr, GenPayload *tBufferPtr);
  GenPayload *mGetNextPayloadPtr(GenPayload *ptr, GenPayload *lptr, uint32_t *plength);

 private:
  char *ringStart() const { return static_cast<char *>(mQueue); }
  static uint32_t recordSize(const GenPayload *p);
  static GenPayload *behind(GenPayload *p);
  bool isWrapped() const { return mLastPPtr < mFirstPPtr; }
  uint32_t bytesQueued() const;
  Boolean setStaged(int32_t *uid);
  Boolean checkUidInUse(int32_t uid);
  Boolean findRecord(int32_t uid, GenPayload **rec);
  void handOut(GenPayload *rec, void **payload, uint16_t *plength, void **arg, uint16_t *length);
  void releaseFront(GenPayload *f, uint32_t size);
};
