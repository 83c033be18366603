// Records and tables of the call-model utilities: the release cause kept in the contexts, the
// capacity inputs and results, and the rows of the built-in tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cscf/CscfCom/CscfComENUM.h"
#include "cscf/CscfCom/CscfComType.h"

// The release cause of a context; mType 0: none yet (the first cause set wins).
struct BcmRelCauseInd {
  B_causeType mType;
  B_causeLoc1 mLoc1;
  B_causeLoc2 mLoc2;
  B_sipStatusCode mSipStatusCode;
  B_failCode mFailCode;
  B_q850Cause mQ850;
};
static_assert(sizeof(BcmRelCauseInd) == 24 && offsetof(BcmRelCauseInd, mSipStatusCode) == 12 &&
                  offsetof(BcmRelCauseInd, mQ850) == 20,
              "release cause layout");

// Inputs of the capacity formulas.
struct BcmCapaFactor {
  B_sysType mSysType;
  uint32_t mSubs;      // subscribers
  uint32_t mCPS;       // call attempts per second
  uint32_t mAHT;       // average holding time, seconds
  uint32_t mMCC;       // maximum concurrent calls
  uint32_t mClustNum;  // virtual clusters of the block
  uint32_t mInstNum;   // instances of the block
  float mFactor;       // engineering factor
  uint32_t mRegIntv;   // registration interval, seconds
  uint32_t mRegCPS;    // REGISTER transactions a second at the peak (0: refreshes alone)
};

struct BcmCapaInfo {
  uint32_t mMaxBindNum;
  uint32_t mMaxCallNum;
  uint32_t mMaxSubsNum;
  uint32_t mMaxTrsNum;
  uint32_t mMaxMsgNum;
};

// A built-in parameter: name and default text.
struct BcmCfgParm {
  const char *mName;
  const char *mValue;
};

// A role: its block, system type and load-distributor block.
struct BcmCfgSysType {
  const char *mBlkName;
  B_sysType mSysType;
  const char *mSLDName;
};

// A timer's built-in interval and bounds.
struct BcmCfgTimer {
  B_TimerType mType;
  uint32_t mIntv;
  uint32_t mMin;
  uint32_t mMax;
};

// The side of a call a leg is on; indexes the leg ids of a call context.
enum B_legType : int32_t {
  LEG_TYPE_term = 0,
  LEG_TYPE_orig = 1,
};

enum BcmIOIType : int32_t {
  bcmIOI_Type_1 = 1,
  bcmIOI_Type_2 = 2,
  bcmIOI_Type_3 = 3,
};


extern const BcmCfgParm g_BcmDefaultParm[];
extern const uint32_t g_BcmDefaultParmNum;
extern const BcmCfgSysType g_BcmSysType[];
extern const uint32_t g_BcmSysTypeNum;
extern const BcmCfgTimer g_BcmDefaultTimer[];
extern const uint32_t g_BcmDefaultTimerNum;
