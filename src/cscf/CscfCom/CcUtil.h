// Values the CSCF takes from the platform configuration by name, with a default for a name that
// is not configured: system parameters as text or number, shared-memory and semaphore keys.
#pragma once

#include <cstdint>

#include "cscf/CscfCom/CscfComENUM.h"

constexpr uint32_t CC_SYS_PARAM_VAL_LEN = 64;

// Val must hold 64 bytes; at most 64 bytes are written, the text always terminated.
void ccGetValFromSysParam(const char *spName, char *Val, const char *DefaultVal);
// The leading decimal number of the value (blanks and a sign accepted, none gives 0), reduced
// to 32 bits.
uint32_t ccGetIntFromSysParam(const char *spName, uint32_t DefaultVal);
uint32_t ccGetShmFromSysParam(const char *shmKey, uint32_t DefaultVal);
uint32_t ccGetSemFromSysParam(const char *semKey, uint32_t DefaultVal);
