/*
 * Runs many repeating timers on one sensor of a BkWorld. A set timer becomes a record in the pool
 * of its tick's group, plus an id that maps to tick and record. On each sensor event the groups
 * are walked, and an expired record reaches bkGenPoolTtlHandle, which calls the user's handler and
 * then queues the record again or frees the id. The sensor is enabled when a timer is set and
 * disabled once no group holds a record. Scratch records are shared without a lock, so setting,
 * cancelling and the sensor's events must not run at the same time.
 */
#include "base/Bk/BkPTm.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"

// Working copy of the record that is expiring, shared by all services. Setting a timer fills the
// entity's own mTmData instead, so a handler that sets timers does not overwrite the record being
// processed.
BkPTmData staticPTmData;
// What the user's handler receives. It is refilled at each expiry and its mArg points into
// staticPTmData, so a handler must copy what it wants to keep.
BkPTm staticBkPTm;

static constexpr uint32_t kPoolHead = 40;          // head of a queue record
static constexpr uint32_t kPoolMaxPayload = 1024;  // largest queued record, head included
static constexpr uint32_t kDefaultPoolLen = 1024;

// ---------------------------------------------------------------- units

const char *bkPTmBkPTmUnit2Str(BkPTmUnit unit) {
  switch (unit) {
    case BkPTmUnit10MSEC:
      return "10MSEC";
    case BkPTmUnit50MSEC:
      return "50MSEC";
    case BkPTmUnit100MSEC:
      return "100MSEC";
    case BkPTmUnitSEC:
      return "SEC";
    case BkPTmUnitMIN:
      return "MIN";
    case BkPTmUnit1MSEC:
      return "1MSEC";
  }
  // Reached only for a value outside the enumeration. The text is static and is overwritten by the
  // next such call.
  static char sBuf[128];
  snprintf(sBuf, sizeof(sBuf), "invalid unit=%d", static_cast<int>(unit));
  return sBuf;
}

// Resolution r rounded down to a multiple of step when it lies in [lo, hi], else 0.
static uint32_t roundedIn(int32_t r, int32_t lo, int32_t hi, int32_t step) {
  // Rounds by integer division: 37 with step 10 gives 30. The range test comes first, so 0 is left
  // to mean a refused resolution.
  if (r < lo || r > hi) return 0;
  return static_cast<uint32_t>(r / step * step);
}

// Sensor period in milliseconds for a unit and the wanted resolution; 0 reports failure.
// Resolution 0 picks the unit's default, others are rounded down: BkPTmUnitSEC with 255 gives 250.
// BkPTmUnit1MSEC ignores the resolution.
uint32_t bkPTmGetReladIntv(BkPTmUnit unit, int32_t resolution) {
  switch (unit) {
    case BkPTmUnit10MSEC:
      if (resolution == 0 || resolution == 1) return 2;
      return roundedIn(resolution, 2, 10, 1);
    case BkPTmUnit50MSEC:
      return resolution == 0 ? 10 : roundedIn(resolution, 10, 50, 10);
    case BkPTmUnit100MSEC:
      return resolution == 0 ? 10 : roundedIn(resolution, 10, 100, 10);
    case BkPTmUnitSEC:
      return resolution == 0 ? 100 : roundedIn(resolution, 10, 1000, 10);
    case BkPTmUnitMIN:
      return resolution == 0 ? 100 : roundedIn(resolution, 100, 60000, 100);
    case BkPTmUnit1MSEC:
      return 1;
  }
  ULOG(APP, MIN, "Undefined BkPTmUnit(%d)", static_cast<int>(unit));
  return 0;
}

static uint32_t unitLenMs(BkPTmUnit unit) {
  switch (unit) {
    case BkPTmUnit10MSEC:
      return 10;
    case BkPTmUnit50MSEC:
      return 50;
    case BkPTmUnit100MSEC:
      return 100;
    case BkPTmUnitSEC:
      return 1000;
    case BkPTmUnitMIN:
      return 60000;
    case BkPTmUnit1MSEC:
      return 1;
  }
  return 0;
}

// Number of whole sensor periods in one unit: BkPTmUnitSEC with a period of 100 gives 1000 / 100 =
// 10. The division drops any remainder, and period 0 gives 0 instead of dividing by it.
uint32_t bkPTmGetIntvFromUnitNResolution(BkPTmUnit unit, uint32_t period) {
  if (period == 0) return 0;
  return unitLenMs(unit) / period;
}

// Counts the unit in steps of 10 ms, so BkPTmUnitSEC gives 100. BkPTmUnit1MSEC is shorter than one
// step and ends in the failure path with 0, like an unknown value.
uint32_t bkPTmGetIntvFromPTmUnit(BkPTmUnit unit) {
  switch (unit) {
    case BkPTmUnit10MSEC:
    case BkPTmUnit50MSEC:
    case BkPTmUnit100MSEC:
    case BkPTmUnitSEC:
    case BkPTmUnitMIN:
      return unitLenMs(unit) / 10;
    default:
      break;
  }
  ULOG(APP, MIN, "Undefined BkPTmUnit(%d)", static_cast<int>(unit));
  return 0;
}

// Length of a queued record: the fixed head plus only the argument bytes in use, not the whole
// mArg. The result has 16 bits, so head and argument together must stay below 65536.
uint16_t bkPTmDataLen(uint32_t argSize) { return static_cast<uint16_t>(BKPTM_DATA_HEAD + argSize); }

// ---------------------------------------------------------------- records and groups

BkPTmData::BkPTmData(BkPTmEntity *entity)
    : mEntity(entity),
      mEle(nullptr),
      mUId(0),
      mRemainRpt(0),
      mPTmHandle(nullptr),
      mUserPtr(nullptr),
      mArgSize(0),
      mArg{} {}

uint16_t BkPTmData::mGetPTmDataLen() const { return bkPTmDataLen(mArgSize); }

// A group serves all timers of one tick value. mGivenTick holds its duration in sensor periods:
// tick 5 with a multiple of 10 gives 50. Construction does not throw on lack of memory, so the
// creator must test mIsValid and delete a group that failed.
BkPTmEle::BkPTmEle(BkPTmEntity *entity, uint32_t tick, uint32_t unitMultiple, uint32_t poolLen,
                   uint32_t growSize, uint32_t eleNum, int32_t growNum, Boolean isActive)
    : mEntity(entity),
      mIsActive(isActive),
      mGivenTick(tick * unitMultiple),
      mTickArrayIdx(0),
      mUnitLoop(0),
      mPool(nullptr),
      mIsValid(uFalse) {
  // The label shows the tick in the caller's units, not the multiplied one, and reads
  // entity->mUnit, which must be set before any group is made.
  char label[64];
  snprintf(label, sizeof(label), "BkPTmPool_%s_%u", bkPTmBkPTmUnit2Str(entity->mUnit), tick);
  mPool = new (std::nothrow)
      GenPool(poolLen != 0 ? poolLen : kDefaultPoolLen, mGivenTick, growSize, eleNum, growNum, -1,
              label, 0, bkPTmPoolGrowNotifyFn, kPoolMaxPayload);
  if (mPool != nullptr && mPool->mIsValid == uTrue) mIsValid = uTrue;
}

BkPTmEle::~BkPTmEle() { delete mPool; }

// ---------------------------------------------------------------- the service

BkPTmEntity::BkPTmEntity(BkWorld *world, BkPTmUnit unit, uint32_t totalTmNum, uint32_t perTmNum,
                         uint32_t perTmArgSize, int32_t totalGrowNum, int32_t perGrowNum,
                         int32_t resolution) {
  // mIsValid is set to uTrue only at the very end. Each early return leaves a partly built object,
  // which bkPTmOpen detects and deletes.
  mUnit = unit;
  mResolution = static_cast<uint32_t>(resolution);
  // Zero selects defaults: 1024 timers in all, and as many per group as in all. For the grow
  // counts below, -1 means growing by the starting size.
  uint32_t n = totalTmNum != 0 ? totalTmNum : 1024;
  mPerTmNum = perTmNum != 0 ? perTmNum : n;
  mTotalGrowNum = totalGrowNum == -1 ? static_cast<int32_t>(n) : totalGrowNum;
  mPerGrowNum = perGrowNum == -1 ? static_cast<int32_t>(mPerTmNum) : perGrowNum;
  uint32_t len = bkPTmDataLen(perTmArgSize);
  mPerGrowLen = static_cast<int32_t>(mPerGrowNum < 0 ? len * mPerTmNum : len * mPerGrowNum);
  // Multiplied in 64 bits so that an excess shows: 5000000 timers of 1000 bytes need 5000000000,
  // more than 32 bits hold, and are refused instead of wrapping to a small queue.
  uint64_t poolLen = uint64_t(mPerTmNum) * (len + kPoolHead);
  if (poolLen > UINT32_MAX) {
    ULOG(APP, MIN, "<%s> : perTmNum(%u) too large for one queue", __func__, mPerTmNum);
    return;
  }
  mTmPoolLen = static_cast<uint32_t>(poolLen);

  char label[64];
  snprintf(label, sizeof(label), "BkPTmUID_%s", bkPTmBkPTmUnit2Str(unit));
  // Two tables describe the groups: mElePtrArray is indexed by the tick itself for direct lookup,
  // while mTickArray lists just the ticks in use, so a sensor event need not walk every possible
  // tick.
  mTickArray = new (std::nothrow) BkPTmTickArray(100, 100);
  mElePtrArray = new (std::nothrow) BkPTmElePtrArray(sMaxTick, 0);
  mTmUID =
      new (std::nothrow) BkPTmUID(1, n, label, mTotalGrowNum, nullptr, this, bkPTmUIDGrowNotifyFn);
  // One scratch record for all settings of this service; each new timer is put together here and
  // then handed to the pool.
  mTmData = new (std::nothrow) BkPTmData(this);
  if (mTickArray == nullptr || mTickArray->mIsValid != uTrue || mElePtrArray == nullptr ||
      mElePtrArray->mIsValid != uTrue || mTmUID == nullptr || mTmUID->mIsValid != uTrue ||
      mTmData == nullptr) {
    ULOG(APP, MIN, "<%s> : table creation fail. err(%s)", __func__, errorData.string);
    return;
  }

  uint32_t period = bkPTmGetReladIntv(unit, resolution);
  if (period == 0) {
    ULOG(APP, MIN, "Invalid Resolution for this Unit. u(%d)/r(%d)", static_cast<int>(unit),
         resolution);
    return;
  }
  // Groups multiply their tick by this value to get sensor periods, so it has to be known before
  // the first timer is set.
  mUnitMultiple = bkPTmGetIntvFromUnitNResolution(unit, period);

  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = bkPTmUnitTickHandle;
  opt.mInitial = 100;
  opt.mReload = period;
  // bkPTmUnitTickHandle gets the service back through this pointer, so the object must stay at its
  // address until the sensor is unregistered.
  opt.mUserPtr = this;
  opt.mRepeatNum = 0;
  opt.mMinGuardTime = 3000;
  opt.mGuardNum = 3;
  mWorld = world;
  BkRtn rtn = bkWorldRegister(world, &opt, &mSensorTimer);
  if (rtn != bkRtn_SUCCESS) {
    // No service without its sensor.
    mSensorTimer = nullptr;
    ULOG(APP, MIN, "<%s> : bkWorldRegister() fail. err(%u:%s)", __func__,
         static_cast<unsigned int>(rtn), bkUtilRtn2Str(rtn));
    return;
  }
  // The service starts idle; internalSetBody switches the sensor on with the first timer.
  bkSensorTimerDisable(mSensorTimer);
  mIsValid = uTrue;
}

// Also cleans up after a constructor that stopped halfway, hence the null tests before the table
// walk and the unregistering. The sensor goes last, so the world must not run it while this is in
// progress.
BkPTmEntity::~BkPTmEntity() {
  delete mTickArray;
  if (mElePtrArray != nullptr) {
    for (uint32_t i = 0; i < mElePtrArray->mMaxEleNum; i++) {
      BkPTmEle **pp = nullptr;
      // Only used slots hold a group pointer; the groups are owned here and must be deleted before
      // the table that leads to them.
      if (mElePtrArray->mArray[i]->mIsUsed == uTrue) {
        pp = &mElePtrArray->mArray[i]->mObj;
        delete *pp;
      }
    }
    delete mElePtrArray;
  }
  delete mTmUID;
  delete mTmData;
  if (mSensorTimer != nullptr) bkWorldUnregister(mWorld, mSensorTimer);
}

// The table stores pointers, so the lookup yields the address of a slot and the group is read from
// it. Null means there is no group for this tick.
BkPTmEle *BkPTmEntity::mFindEle(uint32_t tick) {
  BkPTmEle **pp = nullptr;
  if (mElePtrArray->mFind(tick, &pp, nullptr) != uTrue || pp == nullptr) return nullptr;
  return *pp;
}

// Takes ownership of ele: on failure it is already deleted and the caller must not touch it again.
// A group must be in both tables or in neither.
Boolean BkPTmEntity::mPlaceEle(BkPTmEle *ele, uint32_t tick, const char *who) {
  if (mElePtrArray->mISet(&ele, tick, nullptr, uFalse) == nullptr) {
    ULOG(APP, MIN, "entity->mPTmElePtrArray->mISet(%d) Fail. err(%s)", static_cast<int>(tick),
         errorData.string);
    ULOG(APP, MIN, "%s", who);
    delete ele;
    return uFalse;
  }
  uint32_t tickVal = tick;
  uint32_t idx = 0;
  if (mTickArray->mSet(&tickVal, nullptr, &idx) == nullptr) {
    ULOG(APP, MIN, "entity->mTickArray->mSet(%d) Fail. err(%s)", static_cast<int>(tick),
         errorData.string);
    ULOG(APP, MIN, "%s", who);
    // Takes the group out of the first table again; otherwise mFindEle would return a pointer to
    // the group deleted on the next line.
    mElePtrArray->mReset(tick);
    delete ele;
    return uFalse;
  }
  // Remembered so that mDestroyTick can free the slot in mTickArray without searching for it.
  ele->mTickArrayIdx = idx;
  return uTrue;
}

// Existing groups keep the mGivenTick worked out when they were made; only groups created
// afterwards use the new multiple. The sensor's period is not changed.
Boolean BkPTmEntity::mChangeUnit(BkPTmUnit unit) {
  mUnitMultiple = bkPTmGetIntvFromPTmUnit(unit);
  mUnit = unit;
  return uTrue;
}

// Makes a group ahead of its first timer, with its own sizes in place of the service's defaults.
Boolean BkPTmEntity::mCreateTick(BkPTmCreateTickPara *para) {
  if (para->mTick == 0) {
    ULOG(APP, MIN, "Invalid (0) tick for BkPTmEntity::mCreateTicks()");
    ULOG(APP, MIN, "entity->mCreateTick() Fail");
    return uFalse;
  }
  // An existing group counts as success and keeps its sizes; the rest of para is then ignored.
  if (para->mTick < sMaxTick && mFindEle(para->mTick) != nullptr) return uTrue;
  uint32_t rec = bkPTmDataLen(para->mPerTmArgSize) + kPoolHead;
  uint64_t poolLen = uint64_t(para->mPerTmNum) * rec;
  // A negative grow count means growing by the starting number of records. As with the queue size,
  // 64 bits keep the product exact for the test below.
  uint64_t growLen =
      uint64_t(rec) *
      (para->mPerGrowNum < 0 ? para->mPerTmNum : static_cast<uint32_t>(para->mPerGrowNum));
  if (poolLen > UINT32_MAX || growLen > UINT32_MAX) {
    ULOG(APP, MIN, "<%s> : queue size of tick(%u) too large", __func__, para->mTick);
    ULOG(APP, MIN, "entity->mCreateTick() Fail");
    return uFalse;
  }
  BkPTmEle *ele = new (std::nothrow)
      BkPTmEle(this, para->mTick, mUnitMultiple, static_cast<uint32_t>(poolLen),
               static_cast<uint32_t>(growLen), para->mPerTmNum, para->mPerGrowNum, uTrue);
  if (ele == nullptr || ele->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new BkPTmEle(%u) fail. err(%s)", __func__, para->mTick,
         errorData.string);
    ULOG(APP, MIN, "entity->mCreateTick() Fail");
    delete ele;
    return uFalse;
  }
  ULOG(LIBBK, DEB0,
       "new BkPTmEle:tick(%d) maxTTL(%d) poolLen(%d) eleNum(%d)totalTmNum(%d) holdTmNum(%d)",
       static_cast<int>(para->mTick), ele->mPool->mMaxTTL, ele->mPool->mQueueSize, para->mPerTmNum,
       mTmUID->mMaxBucketNum, mTmUID->mHoldBucket);
  return mPlaceEle(ele, para->mTick, "entity->mCreateTick() Fail");
}

// Removes a group together with its pending timers, whose handlers are not called from here. A
// handler must not destroy its own tick, because bkPTmUnitTickHandle still reads that pool once
// the handler has returned.
Boolean BkPTmEntity::mDestroyTick(uint32_t tick) {
  if (tick == 0) {
    ULOG(APP, MIN, "entity->mDestroyTick() Fail");
    return uFalse;
  }
  BkPTmEle **pp = nullptr;
  if (mElePtrArray->mFind(tick, &pp, nullptr) != uTrue || pp == nullptr) {
    ULOG(APP, MIN, "mElePtrArray->mFind(%d) Fail. err(%s)", static_cast<int>(tick),
         errorData.string);
    ULOG(APP, MIN, "entity->mDestroyTick() Fail");
    return uFalse;
  }
  // The pointer is taken out before the reset, since pp leads into the slot that is about to be
  // freed.
  BkPTmEle *ele = *pp;
  mElePtrArray->mReset(tick);
  mTickArray->mReset(ele->mTickArrayIdx);
  delete ele;
  // The group's pending timers are gone with it: free their ids, so that a stale id can never
  // reach a record of a later group of the same tick.
  for (uint32_t i = 0; i < mTmUID->mMaxBucketNum; i++) {
    // Entries are counted from 0 while ids start at mMinBucketIndex, so the offset is added to
    // turn a position back into an id.
    if (mTmUID->mEntry[i]->mIsUsed == uTrue &&
        mTmUID->mEntry[i]->mBase.mTick == static_cast<int32_t>(tick))
      mTmUID->mReset(mTmUID->mMinBucketIndex + static_cast<int32_t>(i));
  }
  return uTrue;
}

BkPTmEntity *bkPTmOpen(BkWorld *world, BkPTmUnit unit, uint32_t totalTmNum, uint32_t perTmNum,
                       uint32_t perTmArgSize, int32_t totalGrowNum, int32_t perGrowNum,
                       int32_t resolution) {
  BkPTmEntity *entity = nullptr;
  if (world != nullptr)
    entity = new (std::nothrow) BkPTmEntity(world, unit, totalTmNum, perTmNum, perTmArgSize,
                                            totalGrowNum, perGrowNum, resolution);
  // Covers a null world, lack of memory and a failed constructor alike; deleting a null pointer
  // does nothing.
  if (entity == nullptr || entity->mIsValid != uTrue) {
    ULOG(APP, MIN, "new BkPTmEntity() Fail");
    delete entity;
    return nullptr;
  }
  return entity;
}

void bkPTmClose(BkPTmEntity *entity) {
  if (entity == nullptr) {
    ULOG(APP, MIN, "Invalid NULL Input for bkPTmClose()");
    return;
  }
  // Must not be reached from a timer handler, because bkGenPoolTtlHandle and the walk over the
  // groups go on using the service after the handler returns.
  delete entity;
}

// ---------------------------------------------------------------- setting

static uint32_t internalSetBody(BkPTmEntity *entity, uint32_t tick, int32_t repeatNum,
                                void *userPtr, void *arg, uint16_t argSize, BkPTmHandle pTmHandle,
                                BkPTm *bkPTm) {
  if (tick == 0) {
    ULOG(APP, MIN, "Invalid tick(%d) or repeatNum(%d) for bkPTmSet()", static_cast<int>(tick),
         repeatNum);
    return 0;
  }
  // The bound is tested before the lookup because the tick serves directly as the table index.
  BkPTmEle *ele = tick < BkPTmEntity::sMaxTick ? entity->mFindEle(tick) : nullptr;
  if (ele == nullptr) {
    ele = new (std::nothrow) BkPTmEle(entity, tick, entity->mUnitMultiple, entity->mTmPoolLen,
                                      static_cast<uint32_t>(entity->mPerGrowLen), entity->mPerTmNum,
                                      entity->mPerGrowNum, uTrue);
    if (ele == nullptr || ele->mIsValid != uTrue) {
      ULOG(APP, MIN, "<%s> : new BkPTmEle(%u) fail. err(%s)", __func__, tick, errorData.string);
      delete ele;
      return 0;
    }
    ULOG(LIBBK, DEB0,
         "new BkPTmEle:tick(%d) maxTTL(%d) poolLen(%d) eleNum(%d)totalTmNum(%d) holdTmNum(%d)",
         static_cast<int>(tick), ele->mPool->mMaxTTL, ele->mPool->mQueueSize, entity->mPerTmNum,
         entity->mTmUID->mMaxBucketNum, entity->mTmUID->mHoldBucket);
    // On failure mPlaceEle has already deleted the group. Once placed, a group stays even if a
    // later step here fails, and the next timer of this tick uses it.
    if (entity->mPlaceEle(ele, tick, "<bkPTmInternalSet> new group fail") != uTrue) return 0;
  }
  // mArg has a fixed size, so this test must come before the argument is copied into the record.
  if (argSize > BKPTM_MAX_ARG) {
    ULOG(APP, MIN, "Too Big argSize (%d)/(%d)", argSize, BKPTM_MAX_ARG);
    return 0;
  }
  BkPTmUID *ids = entity->mTmUID;
  int32_t uid = 0;
  // Only determines the id; its entry is filled by mSet further down, once the record is queued,
  // so the error returns in between have nothing to free.
  if (ids->mGetNextEntryId(&uid) != uTrue) {
    ULOG(APP, MIN,
         "entity->mTmUID->mGetNextEntryId() tick(%d) Fail mMaxBucketNum(%d) mHoldBucket(%d) "
         "mLastBucket(%d) err(%s)mGrowNum(%d)",
         static_cast<int>(tick), ids->mMaxBucketNum, ids->mHoldBucket, ids->mLastBucket,
         errorData.string, ids->mGrowNum);
    return 0;
  }
  // The pool has to keep its own copy of these bytes, as the next timer set on this service
  // overwrites them.
  BkPTmData *d = entity->mTmData;
  d->mEntity = entity;
  d->mEle = ele;
  d->mUId = static_cast<uint32_t>(uid);
  d->mRemainRpt = repeatNum;
  d->mPTmHandle = pTmHandle;
  d->mUserPtr = userPtr;
  d->mArgSize = argSize;
  if (arg != nullptr && argSize != 0) memcpy(d->mArg, arg, argSize);

  // bkPTm is non-null when the timer is set from inside a handler. The flag tells the pool whether
  // the record is added while a group of the same duration is being processed, as happens when a
  // handler sets another timer of its own tick.
  ele->mPool->mDoHappenSetPayloadInTic =
      (bkPTm != nullptr && bkPTm->mEle != nullptr && bkPTm->mEle->mGivenTick == ele->mGivenTick)
          ? uTrue
          : uFalse;
  int32_t rid = 0;
  uint16_t len = bkPTmDataLen(argSize);
  if (ele->mPool->mSetPayload(d, len, &rid, bkGenPoolTtlHandle, 0) != uTrue) {
    ULOG(APP, MIN, "ele->mPool->mSetPayload(%d) Fail", len);
    return 0;
  }
  ULOG(LIBBK, DEB1, "pool->mSetPayload() tmID(%d)", rid);
  // The user's id leads to this pair: the tick finds the group and rid finds the record in its
  // pool. bkPTmCancel needs both.
  BkPTmID pid = {static_cast<int32_t>(tick), rid};
  if (ids->mSet(uid, &pid, nullptr) == nullptr) {
    // The record must not fire for an id nobody holds.
    ULOG(APP, MIN, "<%s> : entity->mTmUID->mSet(%d) fail. err(%s)", __func__, uid,
         errorData.string);
    if (rid != 0) ele->mPool->mCancelPayload(rid);
    return 0;
  }
  // Enable only a sensor that is off: restarting a running one would push every expiry back
  // each time a timer is set.
  if (entity->mSensorTimer->mEnabled == 0) {
    bkSensorTimerEnable(entity->mSensorTimer);
    ULOG(LIBBK, INFO, "<bkPTmInternalSet> entity->mSensorTimer->mEnable()");
  }
  ULOG(LIBBK, DEB1, "<bkPTmInternalSet> entity->mTmUID->mSet(%d) OK. (%d)/(%d)", uid,
       ids->mHoldBucket, ids->mMaxBucketNum);
  return static_cast<uint32_t>(uid);
}

uint32_t bkPTmInternalSet(BkPTmEntity *entity, uint32_t tick, int32_t repeatNum, void *userPtr,
                          void *arg, uint16_t argSize, BkPTmHandle pTmHandle, BkPTm *bkPTm) {
  uint32_t id = internalSetBody(entity, tick, repeatNum, userPtr, arg, argSize, pTmHandle, bkPTm);
  if (id == 0) ULOG(APP, MIN, "bkPTmInternalSet(%d) Fail", static_cast<int>(tick));
  return id;
}

uint32_t bkPTmSet(BkPTmEntity *entity, uint32_t tick, uint32_t repeatNum, void *userPtr, void *arg,
                  uint16_t argSize, BkPTmHandle pTmHandle, BkPTm *bkPTm) {
  if (entity == nullptr) {
    ULOG(APP, MIN, "Invalid NULL Input for bkPTmSet()");
    return 0;
  }
  // Zero repeats means endless and is stored as -1: bkGenPoolTtlHandle counts down only positive
  // values and ends a timer only at 0, so -1 never runs out.
  int32_t rpt = repeatNum == 0 ? -1 : static_cast<int32_t>(repeatNum);
  return bkPTmInternalSet(entity, tick, rpt, userPtr, arg, argSize, pTmHandle, bkPTm);
}

// ---------------------------------------------------------------- ticks and expiry

static bool anyPending(BkPTmEntity *entity) {
  // Looks at inactive groups too, unlike the walk in bkPTmUnitTickHandle, so their waiting records
  // also keep the sensor running.
  for (uint32_t i = 0; i < entity->mTickArray->mMaxEleId; i++) {
    uint32_t *tick = nullptr;
    if (entity->mTickArray->mFind(i, &tick, nullptr) != uTrue) continue;
    BkPTmEle *ele = entity->mFindEle(*tick);
    if (ele != nullptr && ele->mPool->mCurPCount != 0) return true;
  }
  return false;
}

void bkPTmUnitTickHandle(BkWorld *pWorld, BkSensorTimer *sensor) {
  (void)pWorld;
  void *user = nullptr;
  if (sensor == nullptr || bkSensorTimerGetUserPtr(sensor, &user) != bkRtn_SUCCESS ||
      user == nullptr) {
    ULOG(LIBBK, MIN, "<%s> : no service on sensor(%p)", __func__, static_cast<void *>(sensor));
    return;
  }
  BkPTmEntity *entity = static_cast<BkPTmEntity *>(user);
  bool keep = false;
  // The bound is read again after every group: a handler may add groups during the pass.
  for (uint32_t i = 0; i < entity->mTickArray->mMaxEleId; i++) {
    uint32_t *tick = nullptr;
    if (entity->mTickArray->mFind(i, &tick, nullptr) != uTrue) continue;
    BkPTmEle *ele = entity->mFindEle(*tick);
    if (ele == nullptr || ele->mIsActive != uTrue) continue;
    // A failure in one group is only logged, so the remaining groups still get their turn in this
    // event.
    if (ele->mPool->mHandleTtl() != uTrue)
      ULOG(APP, MIN, "ele->mPool->mHandleTtl() tick(%d) mMaxTTL(%d) Fail (%s)", ele->mGivenTick,
           ele->mPool->mMaxTTL, errorData.string);
    // Read after the expiries were handled, so records that were queued again count as pending.
    if (ele->mPool->mCurPCount != 0) keep = true;
  }
  // The second look is needed because a handler may put a timer into a group already passed in
  // this walk, which was empty then. Without it the sensor would stop with that timer waiting.
  if (!keep && !anyPending(entity)) {
    bkSensorTimerDisable(entity->mSensorTimer);
    ULOG(LIBBK, INFO, "bkPTmUnitTickHandle : entity->mSensorTimer->mDisable()");
  }
}

void bkGenPoolTtlHandle(void *payload, uint16_t plen, GenPool *pool) {
  (void)pool;
  // The lower bound ensures that mArgSize can be read from the payload, the upper one that the
  // copy below fits into staticPTmData.
  if (payload == nullptr || plen < BKPTM_DATA_HEAD || plen > sizeof(BkPTmData)) {
    ULOG(APP, MIN, "payload Len is not consistent(%d)/(%d)", plen,
         payload != nullptr && plen >= BKPTM_DATA_HEAD
             ? static_cast<int>(bkPTmDataLen(static_cast<BkPTmData *>(payload)->mArgSize))
             : -1);
    return;
  }
  // Works on a copy because the handler may set or cancel timers and so change the queue that the
  // payload lies in.
  memcpy(static_cast<void *>(&staticPTmData), payload, plen);
  BkPTmData &d = staticPTmData;
  if (plen != bkPTmDataLen(d.mArgSize)) {
    ULOG(APP, MIN, "payload Len is not consistent(%d)/(%d)", plen, bkPTmDataLen(d.mArgSize));
    return;
  }
  // With repeatNum 3 the handler sees 2, 1 and 0 at its three calls; after the third the id is
  // freed. An endless timer keeps -1.
  if (d.mRemainRpt > 0) d.mRemainRpt--;
  memset(&staticBkPTm, 0, sizeof(staticBkPTm));
  staticBkPTm.mEle = d.mEle;
  staticBkPTm.mTmID = d.mUId;
  staticBkPTm.mRemainRpt = d.mRemainRpt;
  staticBkPTm.mUserPtr = d.mUserPtr;
  staticBkPTm.mArg = d.mArg;
  staticBkPTm.mArgSize = static_cast<uint16_t>(d.mArgSize);

  // A timer without a handler counts as finished: uFalse leads to the freeing of its id below.
  Boolean ret = d.mPTmHandle != nullptr ? d.mPTmHandle(&staticBkPTm) : uFalse;

  BkPTmEntity *entity = d.mEntity;
  int32_t uid = static_cast<int32_t>(d.mUId);
  // Goes on only if the handler returned uTrue and repeats remain. The count is read from
  // staticBkPTm and not from d, so that a bkPTmCancel made inside the handler takes effect.
  if (ret == uTrue && staticBkPTm.mRemainRpt != 0) {
    BkPTmID *pid = nullptr;
    // Looked up again after the handler, which may have freed the id, for instance by destroying
    // the tick; the record is then not queued again.
    if (entity->mTmUID->mFind(uid, &pid, nullptr) != uTrue || pid == nullptr) {
      ULOG(APP, MIN, "entity->mTmUID->mFind(%d) Fail holdUID(%d)", uid,
           entity->mTmUID->mHoldBucket);
      return;
    }
    BkPTmEle *ele = d.mEle;
    ele->mPool->mDoHappenSetPayloadInTic = uTrue;
    int32_t rid = 0;
    if (ele->mPool->mSetPayload(&d, plen, &rid, bkGenPoolTtlHandle, 0) != uTrue) {
      ULOG(APP, MIN, "ele->mPool->mSetPayload() Fail");
      // No record stands behind the id any more: free it rather than let it point at a record
      // id that another timer may take.
      entity->mTmUID->mReset(uid);
      return;
    }
    // The user's id stays the same over all repeats, but each queuing gives a new record id, which
    // must be stored for a later cancel to find the record.
    pid->mId = rid;
    return;
  }
  // The handler may have freed the id already, so a failed reset is not reported.
  if (entity->mTmUID->mReset(uid) == uTrue)
    ULOG(LIBBK, DEB1, "entity->mTmUID->mReset(%d) OK hold(%d)", uid, entity->mTmUID->mHoldBucket);
}

// ---------------------------------------------------------------- cancel and control

Boolean bkPTmCancel(BkPTmEntity *entity, uint32_t uid, BkPTm *bkPTm) {
  if (entity == nullptr) {
    ULOG(APP, MIN, "Invalid NULL Input for bkPTmCancel()");
    return uFalse;
  }
  // Done before any lookup: when a handler cancels its own timer, this zero keeps
  // bkGenPoolTtlHandle from queuing it again, even if a later step here returns uFalse.
  if (bkPTm != nullptr) bkPTm->mRemainRpt = 0;
  BkPTmID *pid = nullptr;
  int32_t id = static_cast<int32_t>(uid);
  if (entity->mTmUID->mFind(id, &pid, nullptr) != uTrue || pid == nullptr) {
    ULOG(APP, MIN, "entity->mTmUID->mFind(%d) Fail. err(%s) (%d)/(%d)", id, errorData.string,
         entity->mTmUID->mHoldBucket, entity->mTmUID->mMaxBucketNum);
    return uFalse;
  }
  BkPTmEle *ele = nullptr;
  if (pid->mTick > 0) ele = entity->mFindEle(static_cast<uint32_t>(pid->mTick));
  if (ele == nullptr) {
    ULOG(APP, MIN, "entity->mElePtrArray->mFind(%d) uid(%d) Fail", pid->mTick, id);
    return uFalse;
  }
  // A group made without record ids cannot find its records.
  if (pid->mId == 0 || ele->mPool->mMyID == nullptr) {
    ULOG(APP, MIN, "ele->mPool->mCancelPayload(%d) Fail err(%s)", pid->mId,
         "group without record ids");
    return uFalse;
  }
  // The id is freed only after its record is out of the pool. When this fails the id stays in
  // place, so no queued record is left behind a free id.
  if (ele->mPool->mCancelPayload(pid->mId) != uTrue) {
    ULOG(APP, MIN, "ele->mPool->mCancelPayload(%d) Fail err(%s)", pid->mId, errorData.string);
    return uFalse;
  }
  ULOG(LIBBK, DEB1, "pool->mCancelPayload(%d) OK", pid->mId);
  entity->mTmUID->mReset(id);
  ULOG(LIBBK, DEB1, "<bkPTmCancel> entity->mTmUID->mReset(%d) OK (%d)/(%d)", id,
       entity->mTmUID->mHoldBucket, entity->mTmUID->mMaxBucketNum);
  return uTrue;
}

Boolean bkPTmControl(BkPTmEntity *entity, BkPTmCtrl *ctrl) {
  if (entity == nullptr || ctrl == nullptr) {
    ULOG(APP, MIN, "Invalid NULL Input for bkPTmControl()");
    return uFalse;
  }
  // mPara is read or written according to mCmd: BkPTmCmdGetUnit returns its answer in mPara.mUnit,
  // while the other commands take their input from mPara.
  switch (ctrl->mCmd) {
    case BkPTmCmdChangeUnit:
      return entity->mChangeUnit(ctrl->mPara.mUnit);
    case BkPTmCmdCreateTick:
      return entity->mCreateTick(&ctrl->mPara.mCrtTickPara);
    case BkPTmCmdDestroyTick:
      return entity->mDestroyTick(ctrl->mPara.mDstTickPara);
    case BkPTmCmdGetUnit:
      ctrl->mPara.mUnit = entity->mUnit;
      return uTrue;
  }
  ULOG(APP, MIN, "Undefine cmd(%d) for bkPTmControl()", static_cast<int>(ctrl->mCmd));
  return uFalse;
}

// ---------------------------------------------------------------- grow notices

void bkPTmPoolGrowNotifyFn(void *gen, int32_t oldSize) {
  if (gen == nullptr) {
    ULOG(APP, MIN, "Invalid NULL for bkPTmPoolGrowNotifyFn()");
    return;
  }
  // The argument comes untyped, so this function may be registered only with a GenPool, as
  // BkPTmEle does; the new size is read from the pool and only the old one is passed in.
  GenPool *pool = static_cast<GenPool *>(gen);
  ULOG(APP, CRIT, "GenPool(%s) grow (%d)->(%d) cur_pcount=%d", pool->mLable, oldSize,
       pool->mQueueSize, pool->mCurPCount);
}

void bkPTmUIDGrowNotifyFn(void *gen, int32_t oldNum) {
  if (gen == nullptr) {
    ULOG(APP, MIN, "Invalid NULL for bkPTmUIDGrowNotifyFn()");
    return;
  }
  // Counterpart for the id table; the constructor of BkPTmEntity registers it with a BkPTmUID,
  // which makes this cast valid.
  BkPTmUID *ids = static_cast<BkPTmUID *>(gen);
  ULOG(APP, CRIT, "%s Grow (%d)->(%d)", ids->mLable, oldNum, ids->mMaxBucketNum);
}
