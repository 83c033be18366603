// The BCSM engine's records: the kinds of context, the points in call, the header that begins
// every context record and the event handed to a point-in-call function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Gen/GenUtil.h"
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
static_assert(sizeof(B_bcsmDir) == 4 && sizeof(B_bcsmPic) == 4 && sizeof(B_picResult) == 4,
              "enumerations of the shared context header are 32-bit");
static_assert(offsetof(BcsmCtx_, mCtxId) == 0 && offsetof(BcsmCtx_, mBcsmDir) == 8 &&
                  offsetof(BcsmCtx_, mBcsmPic) == 12 && offsetof(BcsmCtx_, mTimerId) == 16,
              "context header layout shared with the other instances and the mate");

// A point-in-call function; a table holds one per PIC.
typedef void (*BcsmPicFunc)(BcsmEvent_ *pEvt);
// Every PIC function table has a slot for every PIC; tables of types that never reach
// BCSM_PIC_B_PlayAnn leave that slot null.
typedef BcsmPicFunc BcsmPicFuncTbl[BCSM_PIC_max];

const char *STR_B_bcsmPic(B_bcsmPic pic);
const char *STR_B_bcsmType(B_bcsmType type);

// The runner of one BCSM type: it owns the type's PIC table and the event being dispatched.
// A dispatcher loads an event with mSetEvent and runs it with mProcPic; the PIC functions move
// their context on with mProcNext.
class BcmBcsm {
 public:
  BcmBcsm();
  BcmBcsm(const BcmBcsm &) = delete;
  BcmBcsm &operator=(const BcmBcsm &) = delete;

  // The table is not owned; it must have BCSM_PIC_max slots. A null table changes nothing.
  Boolean mInit(B_bcsmType type, const BcsmPicFunc *table);
  B_bcsmType mGetBcsmType() const { return mBcsmType; }
  Boolean mSetEvent(void *pCTX, uint64_t evtId, BcmEvtInfo_ *pInfo);
  // Runs the loaded event from the PIC stored in the context.
  void mProcPic();
  // Moves the context to dir and pic first; the function of pic is entered as after a
  // transition unless pic is the current PIC.
  void mProcPic(B_bcsmDir dir, B_bcsmPic pic);
  // The bare loop from the PIC already in the event.
  void mHandleEvent();

  // Called by a PIC function to go on to pic; the last call before returning wins.
  static Boolean mProcNext(BcsmEvent_ *pEvt, B_bcsmPic pic);
  // uTrue when the function was entered by a transition; the mark is consumed.
  static Boolean mIsBasicTransition(BcsmEvent_ *pEvt);
  static BkTTmMsec64 sGetInterval(uint32_t timer);

  B_bcsmType mBcsmType;
  const BcsmPicFunc *mBcsmPicFuncTbl;
  BcsmEvent_ mEvent;

 private:
  void mLoop();
};

Boolean bcmBcsmInitCtx(BcsmCtx_ *pCTX, B_bcsmDir dir, B_bcsmPic pic);

// ---- BCSM timers: one per context, its id in mTimerId.

enum B_bcsmTimer : int32_t {
  BCSM_TIMER_Unspecfied = 0,
  BCSM_TIMER_CxQeury = 1,
  BCSM_TIMER_NrcQeury = 2,
  BCSM_TIMER_RxQuery = 3,
  BCSM_TIMER_Terminated = 4,
  BCSM_TIMER_IpscQuery = 5,
  BCSM_TIMER_SeqFork = 6,
  BCSM_TIMER_AlgQeury = 7,
  BCSM_TIMER_max = 8,
};

const char *STR_B_bcsmTimer(uint32_t timer);
// handle null: the engine's own expiry handler. A running timer of the context is replaced.
// intv: the wait in ms, 0 for the timer's own (sGetInterval).
Boolean bcmBcsmSetTimer(BcsmCtx_ *pCTX, B_bcsmTimer timer, BkTTmHandle handle,
                        BkTTmMsec64 intv = 0);
Boolean bcmBcsmCancelTimer(BcsmCtx_ *pCTX, B_bcsmTimer timer);
// Forgets the timer id without asking the timer service (contexts taken over from the mate).
Boolean bcmBcsmInitTimer(BcsmCtx_ *pCTX);
// The engine's expiry handler: the context's BCSM gets the timer event.
Boolean bcmBcsmTimerHandler(BkTTm *pTTm);
