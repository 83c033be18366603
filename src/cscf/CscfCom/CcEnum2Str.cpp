/*
 * Turns SIP statuses, Q.850 causes, fail codes and release-cause locations into text. The first
 * four functions take their cases from list macros, so an entry added to a list gains its text
 * here with no edit, and an unlisted value gives a fixed "Unknown" text. The last three spell
 * their cases out and show an unlisted value in hex through causeHex. That text sits in one static
 * buffer and lasts only until the next unlisted value is converted, so copy it if it must live
 * longer.
 */
#include <cstdio>

#include "cscf/CscfCom/CscfComType.h"

// #name gives the enumerator's spelling from the list; value goes unused. Two list entries with
// equal numbers would not compile, since a switch cannot hold the same case twice.
#define CC_ENUM_CASE(name, value) \
  case name:                      \
    return #name;

const char *STR_B_sipStatusCode(B_sipStatusCode v) {
  switch (v) {
    CC_SIP_STATUS_LIST(CC_ENUM_CASE)
    default:
      return "Unknown SIP statusCode";
  }
}

const char *STR_B_q850Cause(B_q850Cause v) {
  switch (v) {
    CC_Q850_CAUSE_LIST(CC_ENUM_CASE)
    default:
      return "Unknown Q850 cause";
  }
}

const char *STR_B_failCode(B_failCode v) {
  switch (v) {
    CC_FAIL_CODE_LIST(CC_ENUM_CASE)
    default:
      return "Unknown FailCode";
  }
}

const char *STR_CscfFailCode(CscfFailCode v) {
  switch (v) {
    CC_CSCF_FAIL_CODE_LIST(CC_ENUM_CASE)
    default:
      return "Unknown CscfFailCode";
  }
}

namespace {

// Shared by the three location texts, as callers of the old form expect.
char sCauseBuf[16];

const char *causeHex(int32_t v) {
  // Ten characters and the terminator fit the 16 bytes: 255 becomes 0x000000FF, and -1 becomes
  // 0xFFFFFFFF through the unsigned cast.
  snprintf(sCauseBuf, sizeof(sCauseBuf), "0x%08X", static_cast<unsigned>(v));
  return sCauseBuf;
}

}  // namespace

const char *STR_B_causeType(B_causeType v) {
  switch (v) {
    case causeType_unknown:
      return "causeType_unknown";
    case causeType_failCode:
      return "causeType_failCode";
    case causeType_q850Cause:
      return "causeType_q850Cause";
    case causeType_sipStatusCode:
      return "causeType_sipStatusCode";
    default:
      return causeHex(v);
  }
}

const char *STR_B_causeLoc1(B_causeLoc1 v) {
  switch (v) {
    case causeLoc1_unknown:
      return "causeLoc1_unknown";
    case causeLoc1_cgUser:
      return "causeLoc1_cgUser";
    case causeLoc1_cdUser:
      return "causeLoc1_cdUser";
    case causeLoc1_abnCall:
      return "causeLoc1_abnCall";
    case causeLoc1_oam:
      return "causeLoc1_oam";
    case causeLoc1_localSys:
      return "causeLoc1_localSys";
    case causeLoc1_remoteSys:
      return "causeLoc1_remoteSys";
    case causeLoc1_svc:
      return "causeLoc1_svc";
    case causeLoc1_qos:
      return "causeLoc1_qos";
    default:
      return causeHex(v);
  }
}

const char *STR_B_causeLoc2(B_causeLoc2 v) {
  switch (v) {
    case causeLoc2_unknown:
      return "causeLoc2_unknown";
    case causeLoc2_oBcc:
      return "causeLoc2_oBcc";
    case causeLoc2_tBcc:
      return "causeLoc2_tBcc";
    case causeLoc2_nrc:
      return "causeLoc2_nrc";
    case causeLoc2_svc:
      return "causeLoc2_svc";
    case causeLoc2_other:
      return "causeLoc2_other";
    default:
      return causeHex(v);
  }
}
