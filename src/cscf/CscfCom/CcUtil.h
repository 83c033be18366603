// Values the CSCF takes from the platform configuration by name, with a default for a name that
// is not configured: system parameters as text or number, shared-memory and semaphore keys.
#pragma once

#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComENUM.h"

constexpr uint32_t CC_SYS_PARAM_VAL_LEN = 64;

// Val must hold 64 bytes; at most 64 bytes are written, the text always terminated.
void ccGetValFromSysParam(const char *spName, char *Val, const char *DefaultVal);
// The leading decimal number of the value (blanks and a sign accepted, none gives 0), reduced
// to 32 bits.
uint32_t ccGetIntFromSysParam(const char *spName, uint32_t DefaultVal);
uint32_t ccGetShmFromSysParam(const char *shmKey, uint32_t DefaultVal);
uint32_t ccGetSemFromSysParam(const char *semKey, uint32_t DefaultVal);

// ---- the system's IP version and IP stack towards the outside

// Process-wide; kept once a recognised value was read ("IPv4"/"IPv6", "SINGLE_STACK"/
// "DUAL_STACK", any case). Until then the parameter is read again at every call and IPv4
// single stack applies.
extern B_ipVer g_DefaultIPVer;
extern BkIPvMode g_DefaultIPvMode;
extern Boolean g_LoadComplete;
extern Boolean g_IPvDualMode;
extern Boolean g_Load_IPMode_Complete;

B_ipVer ccUtilGetDefaultIPVer();
Boolean ccUtilGetDefaultIPMode();
// Whether the text resolves in the default version.
Boolean ccUtilCheckIPVer(const char *ipStr);
Boolean ccUtilGetIPVer(const char *ipStr, B_ipVer *pResult);
// The numeric address text into buff (16 bytes for IPv4, 46 for IPv6); a buffer too short for
// the text is refused and left unwritten.
Boolean ccUtilSaveIP(const char *ipStr, char *buff, uint32_t buffLen);
Boolean ccUtilSaveIPForDual(const char *ipStr, char *buff, uint32_t buffLen);
B_dhErrCause ccUtilGetIPInfo(const char *inIpStr, B_ipVer *ipVer, char *outIpStr,
                             uint32_t outIpStrLen);
B_dhErrCause ccUtilGetIPInfoForDual(const char *inIpStr, B_ipVer *ipVer, char *outIpStr,
                                    uint32_t outIpStrLen);
BkIPvMode ccUtilCnvtType(B_ipVer ver);
B_ipVer ccUtilCnvtType(BkIPvMode mode);
// A whole text (strtol, base 0) as a signed 32-bit number.
Boolean ccUtilGetInt(const char *strVal, int32_t *intVal);

// Test seam: the IP version and stack back to their load state.
void ccUtilIpResetForTest();

// ---- values of the platform configuration for the CSCF roles

constexpr uint32_t CC_DFSM_IP_LEN = 47;

// The numeric address text of the named parameter into ip (46 bytes), or DefaultVal (copied
// within 46 bytes; null: ip untouched).
void ccGetIPFromSysParam(const char *spName, char *ip, const char *DefaultVal);
void ccGetIP6FromSysParam(const char *spName, char *ip, const char *DefaultVal);
const char *ccGetDFSMBlkName(B_sysType type);
uint32_t ccGetDiameterAppId(B_diaPeerType peerType);
// dfsmIP: 47 bytes.
Boolean ccGetDFSMExtIP(B_sysType sysType, char *dfsmIP);
// Appends the address texts of the HA segment's virtual IPs behind *cnt entries of dfsmIP, an
// array of dfsmCap entries of 47 bytes, stopping at its end.
Boolean ccGetDFSMExtIPs(B_sysType sysType, uint32_t *cnt, char (*dfsmIP)[CC_DFSM_IP_LEN],
                        uint32_t dfsmCap);
B_sysType ccGetSysType();
const char *ccGetPrefixStr(B_sysType type);
