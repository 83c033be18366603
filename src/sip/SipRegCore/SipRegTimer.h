// The two timers of a binding (reg_await while a challenge is unanswered, refresh_await until
// the registration must be refreshed): one-shot timers of the 100 ms wheel whose ids live in the
// binding context. Expiry becomes a timer event of the binding state machine.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipRegCore/SipRegType.h"

// Arms timer id of the binding for expires seconds, replacing a running one of the same kind.
Boolean sipRegSetTimer(SipRegBindCtx *pBinding, SipRegTimerId id, uint32_t expires);
// Stops timer id of the binding, or both with sipRegTimerId_all; an id the timer service does
// not confirm as this binding's is left alone.
void sipRegCancelTimer(SipRegBindCtx *pBinding, SipRegTimerId id);
// The expiry callback handed to the timer service.
Boolean sipRegHandleTimer(BkTTm *pTTm);
