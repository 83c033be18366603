/*
 * Starts, stops and delivers the timers of a call. A start hands the timer a call id and timer id
 * as its argument and keeps the returned timer id in the call record; a cancel, also the one
 * inside a restart, compares that argument with the record first. On expiry the handler finds the
 * call again by the same argument, clears the stored id and runs the state machine with the
 * matching timer event.
 */
#include "sip/SipCallMgr/SipCallTimer.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallStr.h"

namespace {

// Whether running timer tmVal carries this call and timer. A stored id goes stale when its
// timer fired and the id went to another timer, or when the record came from the mate: such an
// id must never cancel somebody else's timer.
Boolean isValidTimerId(SipCallId callId, SipCallTimerId id, unsigned int tmVal) {
  if (callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return uFalse;
  }
  if (tmVal == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "tmVal");
    return uFalse;
  }
  static BkTTm ttm;  // one thread: a work record of static storage
  memset(&ttm, 0, sizeof(ttm));
  if (bkTTmGetUserTTm(tmVal, &ttm) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL bkTTmGetUserTTm", callId);
    return uFalse;
  }
  if (ttm.mArg == nullptr || ttm.mArgSize == 0) {
    ULOG(LIBPS, MIN, "callId:0x%lx) bkTTm.mArg is invalid", callId);
    return uFalse;
  }
  SipCallTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  // A shorter argument leaves the rest of arg zero; since callId 0 was refused above, a missing
  // call id cannot match.
  memcpy(&arg, ttm.mArg, ttm.mArgSize < sizeof(arg) ? ttm.mArgSize : sizeof(arg));
  if (arg.callId == callId && arg.timerId == id) return uTrue;
  ULOG(LIBPS, MIN,
       "callId:0x%lx) invalid SipCallTimerArg(callId:0x%lx timerId:%s) callCtx(callId:0x%lx "
       "timerId:%s)",
       callId, arg.callId, STR_SipCallTimerId(arg.timerId), callId, STR_SipCallTimerId(id));
  return uFalse;
}

// An id that fails the check stays in its slot, where a later start overwrites it. The reference
// makes the reset below reach the call record.
void cancelOne(SipCallCtx *c, SipCallTimerId id) {
  uint32_t &tm = c->timer.tmVal[id];
  if (tm == 0 || isValidTimerId(c->callId, id, tm) != uTrue) return;
  bkTTmCancel(tm);
  tm = 0;
  ULOG(LIBPS, DEB1, "bkTTmCancel(callId:0x%lx id:%s)", c->callId, STR_SipCallTimerId(id));
}

}  // namespace

Boolean sipCallSetTimer(SipCallCtx *pCallCtx, SipCallTimerId id, unsigned int expires) {
  if (expires == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "expires");
    return uFalse;
  }
  // Widened before the multiplication: in 32 bits, 4294968 seconds would wrap to 704 ms.
  return sipCallSetTimerMs(pCallCtx, id, static_cast<uint64_t>(expires) * 1000);
}

Boolean sipCallSetTimerMs(SipCallCtx *pCallCtx, SipCallTimerId id, uint64_t ms) {
  if (pCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCallCtx");
    return uFalse;
  }
  // Whole seconds for the log lines only, so 100 ms is logged as 0.
  const unsigned int expires = static_cast<unsigned int>(ms / 1000);
  if (id >= sipCallTimerId_Max) return uFalse;
  // The handler matches by call and timer id, not by tmVal: an old timer left running would raise
  // this event early and clear the new timer's slot.
  if (pCallCtx->timer.tmVal[id] != 0) cancelOne(pCallCtx, id);
  SipCallTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  arg.callId = pCallCtx->callId;
  arg.timerId = id;
  BkTTmInfo info;
  info.mTimeMsec = static_cast<BkTTmMsec64>(ms);  // 64 bits: no wrap into a short timer
  info.mRepeatNum = 1;
  info.mUserPtr = nullptr;
  info.mArg = &arg;
  info.mArgSize = sizeof(arg);
  info.mTTmHandle = sipCallHandleTimer;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  unsigned int tmId = 0;
  if (bkTTmSet(info, &tmId) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "FAIL bkTTmSet(callId:0x%lx SipCallTimerId:%s expires:%d)", pCallCtx->callId,
         STR_SipCallTimerId(id), static_cast<int>(expires));
    return uFalse;
  }
  pCallCtx->timer.tmVal[id] = tmId;
  ULOG(LIBPS, DEB1, "OK bkTTmSet(callId:0x%lx SipCallTimerId:%s expires:%d tmVal:%u)",
       pCallCtx->callId, STR_SipCallTimerId(id), static_cast<int>(expires), tmId);
  return uTrue;
}

void sipCallCancelTimer(SipCallCtx *pCallCtx, SipCallTimerId id) {
  if (pCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCallCtx");
    return;
  }
  if (id == sipCallTimerId_Max) {
    for (SipCallTimerId i = 0; i < sipCallTimerId_Max; ++i) cancelOne(pCallCtx, i);
  } else if (id < sipCallTimerId_Max) {
    cancelOne(pCallCtx, id);
  }
}

Boolean sipCallHandleTimer(BkTTm *pTTm) {
  if (pTTm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pTTm");
    return uFalse;
  }
  if (pTTm->mArg == nullptr || pTTm->mArgSize == 0) {
    ULOG(LIBPS, MIN, "pTTm->mArg is invalid");
    return uFalse;
  }
  SipCallTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  memcpy(&arg, pTTm->mArg, pTTm->mArgSize < sizeof(arg) ? pTTm->mArgSize : sizeof(arg));
  if (arg.timerId != sipCallTimerId_Sess_refresh_await) {
    ULOG(APP, MIN, "timerArg.callId:0x%lx timerArg.timerId:%s", arg.callId,
         STR_SipCallTimerId(arg.timerId));
  }
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(arg.callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "no call context");
    return uFalse;
  }
  if (arg.timerId >= sipCallTimerId_Max) {
    ULOG(LIBPS, MIN, "invalid SipCallTimerId(%d)", static_cast<int>(arg.timerId));
    return uFalse;
  }
  // Cleared before the dispatch, because the state machine may start the same timer again;
  // clearing afterwards would lose the new id.
  c->timer.tmVal[arg.timerId] = 0;
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  // Relies on the timer events following the order of the timer ids: id 3, Call_complete_await,
  // gives 0x22000001 + 3 = 0x22000004, its own expiry event.
  evt.evtId = sipCallTimerEvt_Respond_await_expired + arg.timerId;
  sipCallBSM(&evt, c);
  return uTrue;
}
