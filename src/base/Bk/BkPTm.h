// Tick-grouped timers: many timers whose durations are whole numbers of one unit, on one
// interval timer sensor of the event world. Every tick value has a group whose pending timers
// wait, in the order they were set, as records of one payload queue; a sensor tick counts down
// the head of each group's queue, so its work does not grow with the number of timers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "base/Gen/GenPool.h"
#include "base/Gen/GenUId.h"
#include "base/Gen/GenUtil.h"

class BkPTmEntity;
struct BkPTmEle;

enum BkPTmUnit : int32_t {
  BkPTmUnit10MSEC = 0,
  BkPTmUnit50MSEC = 1,
  BkPTmUnit100MSEC = 2,
  BkPTmUnitSEC = 3,
  BkPTmUnitMIN = 4,
  BkPTmUnit1MSEC = 5,
};

enum BkPTmCmd : int32_t {
  BkPTmCmdChangeUnit = 0,
  BkPTmCmdCreateTick = 1,
  BkPTmCmdDestroyTick = 2,
  BkPTmCmdGetUnit = 3,
};

struct BkPTmCreateTickPara {
  uint32_t mTick;
  uint32_t mPerTmNum;      // record ids the group's queue starts with
  uint32_t mPerTmArgSize;  // argument size the queue is sized for
  int32_t mPerGrowNum;     // growth of the record ids; negative: mPerTmNum
};

union BkPTmCtrlPara {
  BkPTmUnit mUnit;
  BkPTmCreateTickPara mCrtTickPara;
  uint32_t mDstTickPara;
};

struct BkPTmCtrl {
  BkPTmCmd mCmd;
  BkPTmCtrlPara mPara;
};

// What a timer id holds: its tick value (the group) and its current record in the group.
struct BkPTmID {
  int32_t mTick;
  int32_t mId;
};

// Handed to a handler.
struct BkPTm {
  BkPTmEle *mEle;
  uint32_t mTmID;
  int32_t mRemainRpt;  // expiries still to come after this one; -1 without end
  void *mUserPtr;
  void *mArg;
  uint16_t mArgSize;
};

typedef Boolean (*BkPTmHandle)(BkPTm *);

constexpr uint32_t BKPTM_MAX_ARG = 1088;
constexpr uint32_t BKPTM_DATA_HEAD = 44;

// One timer as queued: the head fields, then the first mArgSize bytes of mArg.
struct BkPTmData {
  BkPTmEntity *mEntity;
  BkPTmEle *mEle;
  uint32_t mUId;
  int32_t mRemainRpt;
  BkPTmHandle mPTmHandle;
  void *mUserPtr;
  uint32_t mArgSize;
  char mArg[BKPTM_MAX_ARG];

  explicit BkPTmData(BkPTmEntity *entity = nullptr);
  uint16_t mGetPTmDataLen() const;
};
static_assert(offsetof(BkPTmData, mArg) == BKPTM_DATA_HEAD, "a queued record has a 44-byte head");

GEN_UID_DECLARE(BkPTmUID, BkPTmID);
GEN_ARRAY_DECLARE(BkPTmTickArray, uint32_t);
GEN_ARRAY_DECLARE(BkPTmElePtrArray, BkPTmEle *);

// One tick group.
struct BkPTmEle {
  BkPTmEntity *mEntity;
  Boolean mIsActive;
  uint32_t mGivenTick;     // delay in sensor ticks, the TTL of the queue
  uint32_t mTickArrayIdx;  // slot in mTickArray
  uint32_t mUnitLoop;
  GenPool *mPool;
  Boolean mIsValid;

  BkPTmEle(BkPTmEntity *entity, uint32_t tick, uint32_t unitMultiple, uint32_t poolLen,
           uint32_t growSize, uint32_t eleNum, int32_t growNum, Boolean isActive);
  ~BkPTmEle();
  BkPTmEle(const BkPTmEle &) = delete;
  BkPTmEle &operator=(const BkPTmEle &) = delete;
};

class BkPTmEntity {
 public:
  static constexpr uint32_t sMaxTick = 7200;  // tick values 1 to 7199

  BkWorld *mWorld = nullptr;
  BkPTmUnit mUnit = BkPTmUnitSEC;
  uint32_t mResolution = 0;
  uint32_t mPerTmNum = 0;
  int32_t mTotalGrowNum = 0;
  int32_t mPerGrowLen = 0;
  int32_t mPerGrowNum = 0;
  uint32_t mUnitMultiple = 0;
  uint32_t mTmPoolLen = 0;
  BkPTmUID *mTmUID = nullptr;
  BkPTmTickArray *mTickArray = nullptr;
  BkPTmElePtrArray *mElePtrArray = nullptr;
  BkPTmData *mTmData = nullptr;
  BkSensorTimer *mSensorTimer = nullptr;
  Boolean mIsValid = uFalse;

  BkPTmEntity(BkWorld *world, BkPTmUnit unit, uint32_t totalTmNum, uint32_t perTmNum,
              uint32_t perTmArgSize, int32_t totalGrowNum, int32_t perGrowNum, int32_t resolution);
  ~BkPTmEntity();
  BkPTmEntity(const BkPTmEntity &) = delete;
  BkPTmEntity &operator=(const BkPTmEntity &) = delete;

  Boolean mChangeUnit(BkPTmUnit unit);
  Boolean mCreateTick(BkPTmCreateTickPara *para);
  Boolean mDestroyTick(uint32_t tick);
  // The group of a tick value, or null.
  BkPTmEle *mFindEle(uint32_t tick);
  // Places a new group in both tables; the group is released on failure.
  Boolean mPlaceEle(BkPTmEle *ele, uint32_t tick, const char *mISetFmtErr);
};

BkPTmEntity *bkPTmOpen(BkWorld *world, BkPTmUnit unit, uint32_t totalTmNum, uint32_t perTmNum,
                       uint32_t perTmArgSize, int32_t totalGrowNum, int32_t perGrowNum,
                       int32_t resolution);
void bkPTmClose(BkPTmEntity *entity);
uint32_t bkPTmSet(BkPTmEntity *entity, uint32_t tick, uint32_t repeatNum, void *userPtr, void *arg,
                  uint16_t argSize, BkPTmHandle pTmHandle, BkPTm *bkPTm);
Boolean bkPTmCancel(BkPTmEntity *entity, uint32_t uid, BkPTm *bkPTm);
Boolean bkPTmControl(BkPTmEntity *entity, BkPTmCtrl *ctrl);

// Pieces of the service, open for the owner's diagnostics and tests.
uint32_t bkPTmInternalSet(BkPTmEntity *entity, uint32_t tick, int32_t repeatNum, void *userPtr,
                          void *arg, uint16_t argSize, BkPTmHandle pTmHandle, BkPTm *bkPTm);
void bkPTmUnitTickHandle(BkWorld *pWorld, BkSensorTimer *sensor);
void bkGenPoolTtlHandle(void *payload, uint16_t plen, GenPool *pool);
void bkPTmPoolGrowNotifyFn(void *gen, int32_t oldSize);
void bkPTmUIDGrowNotifyFn(void *gen, int32_t oldNum);
uint32_t bkPTmGetReladIntv(BkPTmUnit unit, int32_t resolution);
uint32_t bkPTmGetIntvFromUnitNResolution(BkPTmUnit unit, uint32_t period);
uint32_t bkPTmGetIntvFromPTmUnit(BkPTmUnit unit);
uint16_t bkPTmDataLen(uint32_t argSize);
const char *bkPTmBkPTmUnit2Str(BkPTmUnit unit);

extern BkPTmData staticPTmData;
extern BkPTm staticBkPTm;
