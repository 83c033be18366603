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
// The same in milliseconds (the timers run in steps of 100 ms).
Boolean sipCallSetTimerMs(SipCallCtx *pCallCtx, SipCallTimerId id, uint64_t ms);
// A refused call ends this long after its answer (the next steps of the loop, not its own
// stack): the INVITE's transaction absorbs the retransmissions and the ACK, no context waits
// for them.
constexpr uint64_t kSipCallRefusedEndMs = 100;
// How long a call whose INVITE failed waits for the answer to the caller's early BYE, seconds.
constexpr uint32_t kSipCallEarlyByeWaitS = 10;
// How long after its release a call being ended waits for the final answers still owed on its
// dialogs (the far end's to a request sent on, the application's to one received), ms.
constexpr uint64_t kSipCallOwedAnswerWaitMs = 10000;
// Stops timer id, or all six with sipCallTimerId_Max.
void sipCallCancelTimer(SipCallCtx *pCallCtx, SipCallTimerId id);
// The expiry callback of every call timer.
Boolean sipCallHandleTimer(BkTTm *pTTm);
