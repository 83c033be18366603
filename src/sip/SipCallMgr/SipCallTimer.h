// The six one-shot timers of a call on the 100 ms wheel. Their ids live in the call record,
// which may come from the mate: a stored id is only cancelled when the running timer it names
// carries this call and this timer. Expiry becomes a timer event of the call state machine.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"

// What every call timer carries.
struct SipCallTimerArg {
  SipCallId callId;
  SipCallTimerId timerId;
};

// Starts timer id for expires seconds, replacing a running one of the same id.
Boolean sipCallSetTimer(SipCallCtx *pCallCtx, SipCallTimerId id, unsigned int expires);
// Stops timer id, or all six with sipCallTimerId_Max.
void sipCallCancelTimer(SipCallCtx *pCallCtx, SipCallTimerId id);
// The expiry callback of every call timer.
Boolean sipCallHandleTimer(BkTTm *pTTm);
