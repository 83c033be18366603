// The provisioned release-cause rows that the owner block GCDH writes, per virtual cluster, into
// the fail-code segment: the rendering of each fail code, the meaning of each received Q.850
// cause and SIP status, and each announcement. Their layout is shared with the writer byte for
// byte; texts are NUL-terminated within their 17 bytes when the writer keeps to that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cscf/CscfCom/CscfComType.h"

constexpr uint32_t CC_ANNM_ID_LEN = 17;   // 16 characters and the NUL
constexpr uint32_t CC_ANNM_KEY_LEN = 16;  // the key is the first 16 bytes of the id

enum B_annmLangType : int32_t {
  annmLangType_none = 0,
  annmLangType_kor = 1,
  annmLangType_eng = 2,
  annmLangType_max = 3,
};

struct R_CSCF_FAIL_CODE {
  uint8_t VCID;
  B_failCode C_FAIL_CODE;  // the key
  B_q850Cause C_Q850_CAUSE;
  B_sipStatusCode C_SIP_STATUS_CODE;
  char C_ANNM_ID[CC_ANNM_ID_LEN];  // empty: no announcement
};

struct R_CSCF_Q850_CAUSE {
  uint8_t VCID;
  B_q850Cause C_Q850_CAUSE;  // the key
  B_failCode C_FAIL_CODE;
  B_sipStatusCode C_SIP_STATUS_CODE;
};

struct R_CSCF_SIP_STATUS_CODE {
  uint8_t VCID;
  B_sipStatusCode C_SIP_STATUS_CODE;  // the key
  B_failCode C_FAIL_CODE;
  B_q850Cause C_Q850_CAUSE;
};

struct R_CSCF_ANNM_CODE {
  uint8_t VCID;
  char C_ANNM_ID[CC_ANNM_ID_LEN];  // the key: its first 16 bytes
  B_annmLangType C_LANG_1;
  B_annmLangType C_LANG_2;
  uint32_t C_ITERATION;
  uint32_t C_INTERVAL;
  char C_MRF_ANNM_ID[CC_ANNM_ID_LEN];
  char C_DESC_ANNM[CC_ANNM_ID_LEN];
};

static_assert(std::is_standard_layout<R_CSCF_FAIL_CODE>::value &&
                  std::is_trivially_copyable<R_CSCF_FAIL_CODE>::value &&
                  std::is_standard_layout<R_CSCF_ANNM_CODE>::value &&
                  std::is_trivially_copyable<R_CSCF_ANNM_CODE>::value,
              "fail-code rows lie in shared memory");
static_assert(sizeof(R_CSCF_FAIL_CODE) == 36 && offsetof(R_CSCF_FAIL_CODE, C_FAIL_CODE) == 4 &&
                  offsetof(R_CSCF_FAIL_CODE, C_Q850_CAUSE) == 8 &&
                  offsetof(R_CSCF_FAIL_CODE, C_SIP_STATUS_CODE) == 12 &&
                  offsetof(R_CSCF_FAIL_CODE, C_ANNM_ID) == 16,
              "R_CSCF_FAIL_CODE layout");
static_assert(sizeof(R_CSCF_Q850_CAUSE) == 16 && offsetof(R_CSCF_Q850_CAUSE, C_Q850_CAUSE) == 4 &&
                  offsetof(R_CSCF_Q850_CAUSE, C_FAIL_CODE) == 8 &&
                  offsetof(R_CSCF_Q850_CAUSE, C_SIP_STATUS_CODE) == 12,
              "R_CSCF_Q850_CAUSE layout");
static_assert(sizeof(R_CSCF_SIP_STATUS_CODE) == 16 &&
                  offsetof(R_CSCF_SIP_STATUS_CODE, C_SIP_STATUS_CODE) == 4 &&
                  offsetof(R_CSCF_SIP_STATUS_CODE, C_FAIL_CODE) == 8 &&
                  offsetof(R_CSCF_SIP_STATUS_CODE, C_Q850_CAUSE) == 12,
              "R_CSCF_SIP_STATUS_CODE layout");
static_assert(sizeof(R_CSCF_ANNM_CODE) == 72 && offsetof(R_CSCF_ANNM_CODE, C_ANNM_ID) == 1 &&
                  offsetof(R_CSCF_ANNM_CODE, C_LANG_1) == 20 &&
                  offsetof(R_CSCF_ANNM_CODE, C_LANG_2) == 24 &&
                  offsetof(R_CSCF_ANNM_CODE, C_ITERATION) == 28 &&
                  offsetof(R_CSCF_ANNM_CODE, C_INTERVAL) == 32 &&
                  offsetof(R_CSCF_ANNM_CODE, C_MRF_ANNM_ID) == 36 &&
                  offsetof(R_CSCF_ANNM_CODE, C_DESC_ANNM) == 53,
              "R_CSCF_ANNM_CODE layout");
