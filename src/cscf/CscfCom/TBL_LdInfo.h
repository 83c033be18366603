// The load-distribution row: the addressing of one CSCF role (see TBL_SysParam.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComENUM.h"

// Lays out one fixed-size row of domain names, IP addresses and ports as plain values without
// pointers, and has the compiler check its size and offsets, so that a moved or resized field
// stops the build.
struct R_CSCF_LD_INFO {
  uint8_t VCID;
  B_sysType C_SYS_TYPE;
  B_ipVer C_IP_VER;
  char C_SYSTEM_DOMAIN[65];
  char C_IP[65];
  uint32_t C_PORT;
  uint32_t C_TERM_PORT;
  uint32_t C_SIGCOMP_PORT;
  uint32_t C_IPSEC_PORT;
  char C_IP_V6[65];
  Boolean C_IP_MODE;
  char C_SYSTEM_DOMAIN_V6[65];
};

// Padding is part of the layout: C_IP starts at 12 + 65 = 77 and ends at 142, so C_PORT is aligned
// up to 144; the last text ends at 297 and the row is rounded up to 300.
static_assert(sizeof(R_CSCF_LD_INFO) == 300 && offsetof(R_CSCF_LD_INFO, C_SYS_TYPE) == 4 &&
                  offsetof(R_CSCF_LD_INFO, C_IP_VER) == 8 &&
                  offsetof(R_CSCF_LD_INFO, C_SYSTEM_DOMAIN) == 12 &&
                  offsetof(R_CSCF_LD_INFO, C_IP) == 77 && offsetof(R_CSCF_LD_INFO, C_PORT) == 144 &&
                  offsetof(R_CSCF_LD_INFO, C_TERM_PORT) == 148 &&
                  offsetof(R_CSCF_LD_INFO, C_SIGCOMP_PORT) == 152 &&
                  offsetof(R_CSCF_LD_INFO, C_IPSEC_PORT) == 156 &&
                  offsetof(R_CSCF_LD_INFO, C_IP_V6) == 160 &&
                  offsetof(R_CSCF_LD_INFO, C_IP_MODE) == 228 &&
                  offsetof(R_CSCF_LD_INFO, C_SYSTEM_DOMAIN_V6) == 232,
              "R_CSCF_LD_INFO layout");
static_assert(std::is_trivially_copyable<R_CSCF_LD_INFO>::value, "rows lie in shared memory");
