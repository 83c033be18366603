// Timing-wheel timers: one-shot and repeating timers kept in wheels that ride on a timer sensor
// of the event world, named by 32-bit ids that are refused once their timer has ended.
// bkMTm* name the world; bkTTm* act on the global timer world (the world of the first
// bkTTmInit).
#pragma once

#include <sys/time.h>
#include <time.h>

#include <cstdint>

#include "base/Bk/BkTTmPool.h"
#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"

// The tick of a resolution's finest wheel, in ms.
enum BkTTmResolution : int32_t {
  TTM_1Msec = 1,
  TTM_2Msec = 2,
  TTM_5Msec = 5,
  TTM_10Msec = 10,
  TTM_100Msec = 100,
};

typedef int64_t BkTTmMsec64;

// The arguments of a timer in one record; a caller must at least set mRes.
struct BkTTmInfo {
  BkTTmMsec64 mTimeMsec = 0;  // delay and period
  uint32_t mRepeatNum = 0;    // 1 one-shot, n at most n expiries, 0 without limit
  void *mUserPtr = nullptr;   // handed back to the callback
  void *mArg = nullptr;       // bytes copied into the timer at set time
  uint16_t mArgSize = 0;      // at most 4096
  BkTTmHandle mTTmHandle = nullptr;
  BkTTmResolution mRes = static_cast<BkTTmResolution>(0);
  uint16_t mChunkSize = 0;  // least argument capacity of the node (pre-allocated class)
};

// The timer as handed to its callback and returned by bkTTmGetUserTTm.
struct BkTTm {
  uint32_t mTmID;
  BkTTmMsec64 mGivenTimeMsec;  // period rounded up to whole ticks
  int32_t mRemainRpt;          // expiries left including this one, 0 without limit
  void *mUserPtr;
  void *mArg;  // the timer's own copy, valid while the timer lives
  uint16_t mArgSize;
  BkWorld *mWorld;
};

class BkTTmEntity;

// One slot of a wheel: a ring whose mList is the newest node and mList->mPrev the oldest.
struct BkTTmTimingWheel {
  BkTTmEntity *mEntity;
  BkTTmNode *mList;
  uint32_t mNodeCnt;

  void mInit(BkTTmEntity *entity);
  void mInsert(BkTTmNode *node);
  void mDelete(BkTTmNode *node);
  BkTTmNode *mDeleteFirst();
};

// One wheel. The root wheel of a resolution rides on a world timer sensor; coarser wheels of a
// cascade are driven by their finer wheel.
class BkTTmEntity {
 public:
  BkWorld *mWorld = nullptr;
  uint32_t mTickMsec = 0;
  int32_t mGrowPercent = 0;
  BkTTmTimingWheel *mTickArray = nullptr;
  uint32_t mTickArrayCnt = 0;
  BkTTmMsec64 mCurrentTick = 0;  // wheel time of the slot due next
  uint32_t mCurrentTickIdx = 0;
  Boolean mIsValid = uFalse;
  BkSensorTimer *mSensorTimer = nullptr;
  BkTTmEntity *mCascadeRoot = nullptr;
  BkTTmEntity *mCascadeParent = nullptr;  // next finer wheel
  BkTTmEntity *mCascadeChild = nullptr;   // next coarser wheel
  BkTTmMemPool *mMemPool = nullptr;
  // Root only: timers waiting in any wheel of the cascade. With none the root's sensor is
  // disabled, so that an idle loop waits for something else instead of ticking.
  uint32_t mLiveCnt = 0;
  // Root only: the ticks the sensor's next expiry stands for (1: every tick), the empty slots
  // before the slot it serves being passed over; and when the slot due next would have ticked.
  uint32_t mSkipTicks = 1;
  timeval mSkipBase = {0, 0};

  BkTTmEntity() = default;
  ~BkTTmEntity();
  BkTTmEntity(const BkTTmEntity &) = delete;
  BkTTmEntity &operator=(const BkTTmEntity &) = delete;

  Boolean mInit(uint32_t tickTimeMsec, BkTTmMsec64 maxTimeMsec, BkTTmEntity *cascade);
  uint32_t mSet(BkTTmMsec64 timeMsec, uint32_t repeatNum, void *userPtr, void *arg,
                uint32_t argSize, BkTTmHandle tTmHandle, uint32_t chunkSize);
  uint32_t mInsert(BkTTmNode *node);
  void mUnitTickHandle();
  // Root only: before a set, the wheel catches up with the clock and ticks every tick again
  // (the sensor, stopped with the cascade empty, starts again).
  void mResume();
  // Root only: after a tick, the sensor's next expiry moves to the next slot with timers (or
  // to slot 0, where the next coarser wheel ticks), over empty slots.
  void mPlanSkip();
  // Root only: the empty slots passed over that the clock says are due, at most cap.
  uint32_t mTicksDue(uint32_t cap, bool dueNowPassed) const;
  void mAdvanceEmpty(uint32_t n);
  static Boolean mCancel(BkTTmMemPool *pool, uint32_t tmID);
  static BkTTmNode *mGetNode(BkTTmMemPool *pool, uint32_t tmID);
  void mPrint(unsigned int lev, const char *pFile, int line, unsigned int detail);

 private:
  void mFire(BkTTmNode *node);
};

// The timers of one world: a node pool shared by all wheels and one wheel set per resolution.
class BkMTmEntity {
 public:
  BkTTmMemPool *mMemPool = nullptr;
  BkTTmEntity *mTTmEnt1Msec = nullptr;
  BkTTmEntity *mTTmEnt2Msec = nullptr;
  BkTTmEntity *mTTmEnt5Msec = nullptr;
  BkTTmEntity *mTTmEnt10Msec = nullptr;
  BkTTmEntity *mTTmEnt100Msec = nullptr;
  BkTTmEntity *mTTmEnt100Msec1 = nullptr;
  BkTTmEntity *mTTmEnt100Msec2 = nullptr;

  BkMTmEntity();
  ~BkMTmEntity();
  BkMTmEntity(const BkMTmEntity &) = delete;
  BkMTmEntity &operator=(const BkMTmEntity &) = delete;
};

extern BkWorld *g_BkTTmWorld;      // the global timer world, null until the first bkTTmInit
extern int64_t g_CacheHighResClk;  // the last clock reading in ns
extern clockid_t clk_id;           // the clock in use, CLOCK_MONOTONIC until it fails

BkRtn bkWorldGetMTmEntity(BkWorld *world, BkMTmEntity **ppEntity);

BkRtn bkTTmInit(BkWorld *world, BkTTmResolution res);
BkRtn bkMTmInit(BkWorld *world, BkTTmResolution res);

BkRtn bkTTmSet(BkTTmInfo info, unsigned int *tmId);
BkRtn bkTTmSet(long long timeMsec, unsigned int repeatNum, BkTTmHandle handle, void *userPtr,
               unsigned int *tmId, void *arg, unsigned short argSize, BkTTmResolution res,
               unsigned short chunkSize);
BkRtn bkMTmSet(BkWorld *world, BkTTmInfo info, unsigned int *tmId);
BkRtn bkMTmSet(BkWorld *world, long long timeMsec, unsigned int repeatNum, BkTTmHandle handle,
               void *userPtr, unsigned int *tmId, void *arg, unsigned short argSize,
               BkTTmResolution res, unsigned short chunkSize);

BkRtn bkTTmCancel(unsigned int tmID);
BkRtn bkMTmCancel(BkWorld *world, unsigned int tmID);

BkRtn bkTTmGetUserTTm(unsigned int tmID, BkTTm *pTTm);
BkRtn bkMTmGetUserTTm(BkWorld *world, unsigned int tmID, BkTTm *ttm);

BkRtn bkTTmPreAllocNode(unsigned int size, unsigned int preAllocCnt);
BkRtn bkMTmPreAllocNode(BkWorld *world, unsigned int size, unsigned int preAllocCnt);

// Clock helpers: CLOCK_MONOTONIC, falling back for good to CLOCK_REALTIME when the system
// refuses it.
int bkTTmGetHighResClk(timeval *tv, Boolean useCache);
int64_t bkTTmGetHighResClk(Boolean useCache);
int bkTTmGetMonotonicLinux(timespec *tp);

// Handler of a root wheel's timer sensor: one tick of the wheel.
void bkTTmUnitTickHandle(BkWorld *pWorld, BkSensorTimer *sensor);
