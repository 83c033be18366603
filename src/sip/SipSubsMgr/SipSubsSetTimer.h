// Arming a subscription's timers and their expiry. Each context runs at most one timer per
// timer id; its timer-service id sits in the context's slot, and an expiry becomes the timer's
// event of the subscription's state machine.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// The longest duration in seconds: its milliseconds still fit 32 bits. Longer asks are held
// to it.
constexpr uint32_t SIP_SUBS_TIMER_MAX_SEC = 4294967;

// Arms timer id for expires seconds on the 100 ms wheel, replacing a running one of that id.
// The refresh timers are not armed (and uTrue returned) while the context says dontRefresh.
Boolean sipSubsSetTimer(SipSubsCtx *pSubsCtx, SipSubsTimerId id, uint32_t expires);
// The same in milliseconds, on the 10 ms wheel.
Boolean sipSubsSetTimer_MSec(SipSubsCtx *pSubsCtx, SipSubsTimerId id, uint32_t expires);
// The timer service's callback of every subscription timer: clears the slot and runs the
// timer's event; uFalse when the subscription is gone or the argument is not one of ours.
Boolean sipSubsHandleTimer(BkTTm *pTTm);
