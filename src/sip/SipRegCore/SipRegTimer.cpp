/*
 * Arms, cancels and delivers the timers of a binding. Arming stores the timer service's id in the
 * context and gives the service the binding's id and the timer's kind. At expiry the handler finds
 * the context again by that id, clears the stored timer id and passes a timer event to the state
 * machine. Cancelling first compares the service's own argument with the binding, because a stored
 * id may no longer be its own.
 */
#include "sip/SipRegCore/SipRegTimer.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipRegCore/SipRegBSM.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// Null for sipRegTimerId_all and unknown ids. sipRegSetTimer tests for it; cancelOne does not, so
// it may be called with the two single kinds alone.
uint32_t *fieldOf(SipRegBindCtx *b, SipRegTimerId id) {
  switch (id) {
    case sipRegTimerId_reg_await:
      return &b->reg_await_timer;
    case sipRegTimerId_refresh_await:
      return &b->refresh_await_timer;
    default:
      return nullptr;
  }
}

// Whether timer tmVal of the timer service is timer id of binding bindId. A stored id goes
// stale when its timer has fired and the slot went to another timer, or when the context came
// from the mate: such an id must never cancel somebody else's timer.
Boolean isValidTimerId(SipRegBindId bindId, SipRegTimerId id, uint32_t tmVal) {
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return uFalse;
  }
  if (tmVal == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "tmVal");
    return uFalse;
  }
  BkTTm ttm;
  memset(&ttm, 0, sizeof(ttm));
  if (bkTTmGetUserTTm(tmVal, &ttm) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL bkTTmGetUserTTm", bindId);
    return uFalse;
  }
  if (ttm.mArg == nullptr || ttm.mArgSize == 0) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) bkTTm.mArg is invalid", bindId);
    return uFalse;
  }
  SipRegTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  // Copies no more than either side holds; a shorter argument leaves the remaining fields zero.
  memcpy(&arg, ttm.mArg, ttm.mArgSize < sizeof(arg) ? ttm.mArgSize : sizeof(arg));
  // Both parts must match, since the slot may now belong to the same binding's other timer.
  if (arg.bindId == bindId && arg.timerId == id) return uTrue;
  ULOG(LIBPS, MIN,
       "bindId:0x%lx) invalid SipRegTimerArg(bindId:0x%lx timerId:%s) bindCtx(bindId:0x%lx "
       "timerId:%s)",
       bindId, arg.bindId, STR_SipRegTimerId(arg.timerId), bindId, STR_SipRegTimerId(id));
  return uFalse;
}

void cancelOne(SipRegBindCtx *b, SipRegTimerId id) {
  uint32_t *field = fieldOf(b, id);
  // An id that is not confirmed stays in the field; the next successful arming overwrites it.
  if (*field == 0 || isValidTimerId(b->bindId, id, *field) != uTrue) return;
  bkTTmCancel(*field);
  *field = 0;
  ULOG(LIBPS, DEB1, "bindId:0x%lx) %s canceled", b->bindId, STR_SipRegTimerId(id));
}

}  // namespace

Boolean sipRegSetTimer(SipRegBindCtx *pBinding, SipRegTimerId id, uint32_t expires) {
  if (pBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBinding");
    return uFalse;
  }
  if (expires == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "expires");
    return uFalse;
  }
  uint32_t *field = fieldOf(pBinding, id);
  if (field == nullptr) {
    ULOG(LIBPS, MIN, "invalid timer id(%d)", id);
    return uFalse;
  }
  // Has to come before bkTTmSet, which receives the same field for the new id: the old id would be
  // lost, and its timer would still fire.
  if (*field != 0) sipRegCancelTimer(pBinding, id);
  SipRegTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  // The id travels, not the context's address, so an expiry after the binding's removal ends in a
  // failed lookup and not in a stale pointer.
  arg.bindId = pBinding->bindId;
  arg.timerId = id;
  BkTTmInfo info;
  info.mTimeMsec = static_cast<BkTTmMsec64>(expires) * 1000;  // 64 bits: no wrap past 49 days
  info.mRepeatNum = 1;
  info.mUserPtr = nullptr;
  info.mArg = &arg;
  info.mArgSize = sizeof(arg);
  info.mTTmHandle = sipRegHandleTimer;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  if (bkTTmSet(info, field) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "FAIL bkTTmSet(bindId:0x%lx SipRegTimerId:%s expires:%d)", pBinding->bindId,
         STR_SipRegTimerId(id), static_cast<int>(expires));
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "OK bkTTmSet(bindId:0x%lx SipRegTimerId:%s expires:%d)", pBinding->bindId,
       STR_SipRegTimerId(id), static_cast<int>(expires));
  return uTrue;
}

void sipRegCancelTimer(SipRegBindCtx *pBinding, SipRegTimerId id) {
  if (pBinding == nullptr) return;
  switch (id) {
    case sipRegTimerId_reg_await:
    case sipRegTimerId_refresh_await:
      cancelOne(pBinding, id);
      break;
    case sipRegTimerId_all:
      cancelOne(pBinding, sipRegTimerId_reg_await);
      cancelOne(pBinding, sipRegTimerId_refresh_await);
      break;
    default:
      ULOG(LIBPS, MIN, "invalid timer id(%d)", id);
      break;
  }
}

// Returns uTrue only when an event reached the state machine.
Boolean sipRegHandleTimer(BkTTm *pTTm) {
  if (pTTm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pTTm");
    return uFalse;
  }
  if (pTTm->mArg == nullptr || pTTm->mArgSize == 0) {
    ULOG(LIBPS, MIN, "pTTm->mArg is invalid");
    return uFalse;
  }
  SipRegTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  memcpy(&arg, pTTm->mArg, pTTm->mArgSize < sizeof(arg) ? pTTm->mArgSize : sizeof(arg));
  ULOG(LIBPS, MIN, "bindId:0x%lx) timerArg.timerId(%s)", arg.bindId,
       STR_SipRegTimerId(arg.timerId));
  SipRegBindCtx *binding = nullptr;
  if (sipRegFindBindCtx(arg.bindId, &binding) != uTrue) {
    ULOG(LIBPS, INFO, "no binding context");
    return uFalse;
  }
  SipRegEvt evt;
  memset(&evt, 0, sizeof(evt));
  switch (arg.timerId) {
    case sipRegTimerId_reg_await:
      // Cleared before the state machine runs: the fired timer's id is spent, and the machine may
      // arm a new timer whose id must not be wiped afterwards.
      binding->reg_await_timer = 0;
      evt.evtId = sipRegTimerEvt_Reg_await_expired;
      break;
    case sipRegTimerId_refresh_await:
      binding->refresh_await_timer = 0;
      evt.evtId = sipRegTimerEvt_Refresh_await_expired;
      break;
    default:
      ULOG(LIBPS, MIN, "invalid SipRegTimerId(%d)", arg.timerId);
      return uFalse;
  }
  sipRegBindBSM(&evt, binding);
  return uTrue;
}
