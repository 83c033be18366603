// The timer slots of a subscription context and their cancellation. A stored timer id is a
// handle of the timer service of the process that armed it (the context is replicated), so a
// slot is cancelled only after checking that it names this subscription's timer of that id.
#pragma once

#include "base/Gen/GenUtil.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// Cancels timer id of the context, or all five with sipSubsTimerId_Max; uTrue whether or not a
// timer ran, uFalse for a null context or an id outside the slots.
Boolean sipSubsCancelTimer(SipSubsCtx *pSubsCtx, SipSubsTimerId id);

// For the manager's own files: whether tmVal is a running timer of this process whose argument
// names subscription subsId and timer id.
Boolean isValidTimerId(SipSubsId subsId, SipSubsTimerId id, uint32_t tmVal);
