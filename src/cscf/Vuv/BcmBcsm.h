// The BCSM engine's records: the kinds of context, the points in call, the header that begins
// every context record and the event handed to a point-in-call function.
#pragma once

#include <cstdint>

#include "cscf/Msg/CscfNrcENUM.h"

// The 64-bit id of every context of the call model: type in bits 60-62, instance 57-59,
// virtual cluster 49-56, creation time (seconds modulo 2^17) 32-48, table slot 0-31.
typedef uint64_t BcmBcsmId;

enum B_bcsmType : int32_t {
  BCSM_TYPE_call = 0,
  BCSM_TYPE_reg = 1,
  BCSM_TYPE_subs = 2,
  BCSM_TYPE_tr = 3,
  BCSM_TYPE_opt = 4,
  BCSM_TYPE_pa = 5,
  BCSM_TYPE_restored = 6,
  BCSM_TYPE_max = 7,  // the count
};

// Points in call: the originating half 0-9, the terminating half 10-19 in the same order, the
// announcement point shared by both.
enum B_bcsmPic : int32_t {
  BCSM_PIC_O_Null = 0,
  BCSM_PIC_O_AuthAttempt = 1,
  BCSM_PIC_O_EvaliFC = 2,
  BCSM_PIC_O_AnalyzeNumber = 3,
  BCSM_PIC_O_SelectRoute = 4,
  BCSM_PIC_O_SendCall = 5,
  BCSM_PIC_O_Alerting = 6,
  BCSM_PIC_O_Active = 7,
  BCSM_PIC_O_Abandon = 8,
  BCSM_PIC_O_Disconnect = 9,
  BCSM_PIC_T_Null = 10,
  BCSM_PIC_T_AuthAttempt = 11,
  BCSM_PIC_T_EvaliFC = 12,
  BCSM_PIC_T_AnalyzeNumber = 13,
  BCSM_PIC_T_SelectRoute = 14,
  BCSM_PIC_T_SendCall = 15,
  BCSM_PIC_T_Alerting = 16,
  BCSM_PIC_T_Active = 17,
  BCSM_PIC_T_Abandon = 18,
  BCSM_PIC_T_Disconnect = 19,
  BCSM_PIC_B_PlayAnn = 20,
  BCSM_PIC_max = 21,
};

enum B_picResult : int32_t {
  RES_sigWait = 0,          // wait for the next event
  RES_basicTransition = 1,  // a new point in call was entered: run it now
  RES_exception = 2,
};

// The header of every context record.
struct BcsmCtx_ {
  BcmBcsmId mCtxId;
  B_bcsmDir mBcsmDir;
  B_bcsmPic mBcsmPic;
  uint32_t mTimerId;  // the running BCSM timer, 0 when none
};
typedef BcsmCtx_ BcsmCtx;
static_assert(sizeof(BcsmCtx_) == 24, "context header");

struct BcmEvtInfo_;

// The event a point-in-call function is handed.
struct BcsmEvent_ {
  B_bcsmDir mDir;
  B_bcsmPic mPic;
  B_bcsmPic mPicPrev;
  B_picResult mPicResult;
  void *mCTXp;            // the context, its header first
  uint64_t mEvtId;        // class in the upper 32 bits
  BcmEvtInfo_ *mEvtInfo;  // null for timer events
};
typedef BcsmEvent_ BcsmEvent;
