/*
 * Cancels the timers of a subscription context, but only after a stored handle has proved to be
 * its own. One call covers a single slot or walks them all; each nonzero handle is looked up in
 * the timer service, and the argument found there must carry the same subscription and timer id. A
 * match is cancelled and its slot zeroed, while a slot that fails the check keeps its value.
 */
#include "sip/SipSubsMgr/SipSubsTimer.h"

#include <cstring>

#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "sip/SipSubsMgr/SipSubsInt.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

Boolean isValidTimerId(SipSubsId subsId, SipSubsTimerId id, uint32_t tmVal) {
  SUBS_BEGIN();
  // A zeroed argument also holds subscription 0 and timer id 0, so without this refusal it could
  // match.
  if (subsId == 0) {
    ULOG(LIBPS, MIN, "SipSubsId is invalid");
    SUBS_END();
    return uFalse;
  }
  if (tmVal == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "tmVal");
    SUBS_END();
    return uFalse;
  }
  BkTTm ttm;
  memset(&ttm, 0, sizeof(ttm));
  if (bkTTmGetUserTTm(tmVal, &ttm) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL bkTTmGetUserTTm", static_cast<unsigned long>(subsId));
    SUBS_END();
    return uFalse;
  }
  if (ttm.mArg == nullptr || ttm.mArgSize == 0) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) bkTTm.mArg is invalid", static_cast<unsigned long>(subsId));
    SUBS_END();
    return uFalse;
  }
  SipSubsTimerArg arg;
  memset(&arg, 0, sizeof(arg));
  // The smaller size bounds the copy; bytes that a shorter argument lacks stay zero from the
  // memset.
  memcpy(&arg, ttm.mArg, ttm.mArgSize < sizeof(arg) ? ttm.mArgSize : sizeof(arg));
  if (arg.subsId == subsId && arg.timerId == id) {
    SUBS_END();
    return uTrue;
  }
  ULOG(LIBPS, MIN,
       "subsId:0x%lx) invalid SipSubsTimerArg(subsId:0x%lx timerId:%s) subsCtx(subsId:0x%lx "
       "timerId:%s)",
       static_cast<unsigned long>(subsId), static_cast<unsigned long>(arg.subsId),
       STR_SipSubsTimerId(arg.timerId), static_cast<unsigned long>(subsId), STR_SipSubsTimerId(id));
  SUBS_END();
  return uFalse;
}

namespace {

void cancelOne(SipSubsCtx *c, SipSubsTimerId id) {
  // A reference, so the zero below lands in the context itself.
  uint32_t &slot = c->timer.tmVal[id];
  if (slot == 0 || isValidTimerId(c->subsId, id, slot) != uTrue) return;
  bkTTmCancel(slot);
  slot = 0;
  ULOG(LIBPS, DEB1, "bkTTmCancel(subsId:0x%lx id:%s)", static_cast<unsigned long>(c->subsId),
       STR_SipSubsTimerId(id));
}

}  // namespace

Boolean sipSubsCancelTimer(SipSubsCtx *pSubsCtx, SipSubsTimerId id) {
  SUBS_BEGIN();
  if (pSubsCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pSubsCtx");
    SUBS_END();
    return uFalse;
  }
  // Tested before the range check, which would refuse this value.
  if (id == sipSubsTimerId_Max) {
    for (int i = 0; i < sipSubsTimerId_Max; ++i)
      cancelOne(pSubsCtx, static_cast<SipSubsTimerId>(i));
  } else if (id >= 0 && id < sipSubsTimerId_Max) {
    cancelOne(pSubsCtx, id);
  } else {
    // Outside the slots: nothing to cancel, and no slot is read.
    ULOG(LIBPS, MIN, "subsId:0x%lx) invalid timer id(%d)",
         static_cast<unsigned long>(pSubsCtx->subsId), static_cast<int>(id));
    SUBS_END();
    return uFalse;
  }
  SUBS_END();
  return uTrue;
}
