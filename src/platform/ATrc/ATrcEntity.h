// The call-trace agent of the process: its job table, the trace record it assembles for the
// trace manager, and what it knows of its registration.
#pragma once

#include <cstdint>

#include "base/Bk/BkPTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUId.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcEntity.h"

// One job in the table.
struct ATrcData {
  uint32_t mIdx;  // the trace job id
  int32_t uid;
  duvoTraceJob mData;
};
static_assert(sizeof(ATrcData) == 152, "a job is 152 bytes");

GEN_UID_DECLARE(ATrcDataUId, ATrcData);

class ATrcEntity {
 public:
  BkWorld *mWorld;
  ATrcDataUId *mJobList;
  uint32_t mJobID[TRC_MAX_JOB_IDX + 1];  // table id of the job with each job index; 0: none
  // The trace record being assembled; aligned so that the record in its body is.
  alignas(8) IpcMsg mTrcMsg;
  MA_nfTrcDataType *mTrcData;  // the body of mTrcMsg
  uint32_t mBrfOffset;
  uint32_t mDetOffset;
  IpcMsgHandleFn mUnknownMsgHandleFn;  // the IPC entity's handler the agent stands in front of
  IpcEntity *mIpcEntity;
  IpcAddrID mDestIpcID;  // the trace manager
  IpcAddrID mMyIpcID;
  uint8_t mBlkId;
  uint8_t mHostId;
  BkPTmEntity *mPTmEntity;
  Boolean mRegStatus;  // the trace manager accepted the registration
  AS_TRC_INTEREST mObj;
  int32_t mTrcIndex;

  // Zeroes the whole record.
  ATrcEntity();
  ~ATrcEntity();
  ATrcEntity(const ATrcEntity &) = delete;
  ATrcEntity &operator=(const ATrcEntity &) = delete;

  Boolean mInit(int num);
  ATrcData *mSet(ATrcData *base);
  // The first job, in table order, whose identity starts the party's and that shares a
  // protocol with the condition.
  Boolean mFind(AS_TRC_COND *cond, ATrcData **base);
  Boolean mFind(int32_t uid, ATrcData **base);
  Boolean mReset(uint32_t jobid);
  Boolean mClean();
  uint32_t mHoldNum() const;
};
