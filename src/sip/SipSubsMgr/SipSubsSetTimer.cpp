/*
 * Starts a subscription's one-shot timers and turns their expiry into events of the state machine.
 * Both setters convert their time to milliseconds and share setTimer, which stores the running
 * timer's id in the context's tmVal slot. The timer carries the subscription's id and not a
 * pointer, so at expiry sipSubsHandleTimer looks the context up again, empties the slot and runs
 * sipSubsBSM. Each SUBS_BEGIN needs its SUBS_END on every way out.
 */
#include "sip/SipSubsMgr/SipSubsSetTimer.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipSubsMgr/SipSubsBsm.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsInt.h"
#include "sip/SipSubsMgr/SipSubsStr.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"

namespace {

unsigned long sipSubsSetTimerUl(uint64_t v) { return static_cast<unsigned long>(v); }

Boolean setTimer(SipSubsCtx *pSubsCtx, SipSubsTimerId id, uint32_t expires, int64_t timeMsec,
                 BkTTmResolution res) {
  if (pSubsCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pSubsCtx");
    return uFalse;
  }
  // Zero seconds starts nothing and counts as a failure, so callers test for it first.
  if (expires == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "expires");
    return uFalse;
  }
  if (id < 0 || id >= sipSubsTimerId_Max) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid SipSubsTimerId(%d)",
         sipSubsSetTimerUl(pSubsCtx->subsId), static_cast<int>(id));
    return uFalse;
  }
  // Success without a timer: a subscription that is not refreshed has nothing to wait for, and the
  // caller should not see an error.
  if ((id == sipSubsTimerId_Subs_refresh || id == sipSubsTimerId_Refresh_await) &&
      (pSubsCtx->flags & sipSubsFlag_dontRefresh) != 0) {
    return uTrue;
  }
  // One timer for each id: the old one is cancelled first, or it would still fire and its id would
  // be lost.
  if (pSubsCtx->timer.tmVal[id] != 0) sipSubsCancelTimer(pSubsCtx, id);

  SipSubsTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  arg.subsId = pSubsCtx->subsId;
  arg.timerId = id;
  BkTTmInfo info;
  info.mTimeMsec = timeMsec;
  info.mRepeatNum = 1;
  info.mUserPtr = nullptr;
  info.mArg = &arg;
  info.mArgSize = sizeof(arg);
  info.mTTmHandle = sipSubsHandleTimer;
  info.mRes = res;
  info.mChunkSize = 0;
  unsigned int tmId = 0;
  if (bkTTmSet(info, &tmId) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "FAIL bkTTmSet(subsId:0x%lx SipSubsTimerId:%s expires:%d)",
         sipSubsSetTimerUl(pSubsCtx->subsId), STR_SipSubsTimerId(id), static_cast<int>(expires));
    return uFalse;
  }
  pSubsCtx->timer.tmVal[id] = tmId;
  ULOG(LIBPS, DEB1, "OK bkTTmSet(subsId:0x%lx SipSubsTimerId:%s expires:%d tmVal:%u)",
       sipSubsSetTimerUl(pSubsCtx->subsId), STR_SipSubsTimerId(id), static_cast<int>(expires),
       tmId);
  return uTrue;
}

}  // namespace

Boolean sipSubsSetTimer(SipSubsCtx *pSubsCtx, SipSubsTimerId id, uint32_t expires) {
  SUBS_BEGIN();
  // Milliseconds in 64 bits, the seconds held to what 32 bits of milliseconds can carry: a
  // longer ask is not cut down to a few milliseconds.
  const uint64_t sec = expires > SIP_SUBS_TIMER_MAX_SEC ? SIP_SUBS_TIMER_MAX_SEC : expires;
  // In 32 bits, 4294968 seconds would wrap to 704 milliseconds. The uncapped value is still passed
  // for the zero test and the log.
  Boolean ok = setTimer(pSubsCtx, id, expires, static_cast<int64_t>(sec * 1000u), TTM_100Msec);
  SUBS_END();
  return ok;
}

Boolean sipSubsSetTimer_MSec(SipSubsCtx *pSubsCtx, SipSubsTimerId id, uint32_t expires) {
  SUBS_BEGIN();
  // Here expires is in milliseconds, and the finer resolution suits waits as short as 10.
  Boolean ok = setTimer(pSubsCtx, id, expires, static_cast<int64_t>(expires), TTM_10Msec);
  SUBS_END();
  return ok;
}

Boolean sipSubsHandleTimer(BkTTm *pTTm) {
  SUBS_BEGIN();
  if (pTTm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pTTm");
    SUBS_END();
    return uFalse;
  }
  if (pTTm->mArg == nullptr || pTTm->mArgSize == 0) {
    ULOG(LIBPS, MIN, "pTTm->mArg is invalid");
    SUBS_END();
    return uFalse;
  }
  SipSubsTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  // Copies no more than either side holds; bytes not supplied stay zero.
  memcpy(&arg, pTTm->mArg, pTTm->mArgSize < sizeof(arg) ? pTTm->mArgSize : sizeof(arg));
  ULOG(LIBPS, DEB2, "timerArg.subsId:0x%lx timerArg.timerId:%s", sipSubsSetTimerUl(arg.subsId),
       STR_SipSubsTimerId(arg.timerId));
  SipSubsCtx *ctx = nullptr;
  // The subscription may have ended since the timer was set.
  if (arg.subsId == 0 || sipSubsFindCtx(arg.subsId, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "no subs context");
    SUBS_END();
    return uFalse;
  }
  if (arg.timerId < 0 || arg.timerId >= sipSubsTimerId_Max) {
    ULOG(LIBPS, MIN, "invalid SipSubsTimerId(%d)", static_cast<int>(arg.timerId));
    SUBS_END();
    return uFalse;
  }
  // Emptied before the state machine runs, so a handler that sets this timer again does not cancel
  // the one that just fired.
  ctx->timer.tmVal[arg.timerId] = 0;
  SipSubsBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  // Needs the timer events numbered consecutively in the order of the timer ids: id 0 gives
  // Subs_refresh, id 1 the event after it.
  evt.evtId =
      static_cast<uint32_t>(sipSubsTimerEvt_Subs_refresh) + static_cast<uint32_t>(arg.timerId);
  sipSubsBSM(&evt, ctx);
  SUBS_END();
  return uTrue;
}
