// Steps of the registrar state machine that its later handlers take too.
#pragma once

#include <cstdint>

#include "app/QALM/QalmReg.h"

// False, logged, when the event or the context is missing.
bool qalmRegBsmArgs(const char *fn, QalmRegEvt *pEVT, BcmSRegCTX *pCTX);
// A state change; a state other than Registered stops a running third-party registration.
void qalmRegBsmSetState(BcmSRegCTX *pCTX, SipRegBindState to);
// The REGISTER is answered with code (and reason phrase, null: the default) and the context
// ends; a failed refresh gets 500, or the 4xx of a client's mistake, and keeps its registration.
// charged false: a refusal of the intake (a client's mistake, the overload control), which
// writes no charging record.
void qalmRegBsmError(BcmSRegCTX *pCTX, uint16_t code, const char *reason = nullptr,
                     bool charged = true);
// The waiting REGISTER of a registered binding is answered 500 (or code, with reason phrase);
// binding and expiry stay. byCount: as qalmRegProcError's.
void qalmRegBsmKeep500(const char *fn, BcmSRegCTX *pCTX, uint16_t code = 500,
                       const char *reason = nullptr, bool charged = true, bool byCount = false);
