// Enumerations the provisioned CSCF records share with the rest of the CSCF libraries. Every one
// is 32-bit: the records lie in a segment another process writes.
#pragma once

#include <cstdint>

// The CSCF role.
enum B_sysType : int32_t {
  SysType_none = 0,
  SysType_pcscf = 1,
  SysType_icscf = 2,
  SysType_scscf = 3,
  SysType_bgcf = 4,
  SysType_max = 5,  // the count, no role
};

enum B_ipVer : int32_t {
  ipVer_none = 0,
  ipVer_v6 = 1,
  ipVer_v4 = 2,
  ipVer_max = 3,
};

enum B_diaPeerType : int32_t {
  diaPeerType_none = 0,
  diaPeerType_HSS = 1,
  diaPeerType_SLF = 2,
  diaPeerType_CDF = 3,
  diaPeerType_PCRF = 5,
  diaPeerType_DRA = 6,
  diaPeerType_max = 7,
};

// The kinds the table accessors key their rows by and the values the rows carry; their
// members come with the tables that read them.
enum B_systemInfoType : int32_t {};
enum B_TimerType : int32_t {};
enum B_TimerUnit : int32_t {};
enum B_diaProtoType : int32_t {};
enum B_diaPeerState : int32_t {};
enum HssAvpType : int32_t {};
enum B_ovldMth : int32_t {};
enum B_numPlanType : int32_t {};

// The enumerator's name, the empty text for any other value.
const char *ccIpVer2Str(B_ipVer ver);
