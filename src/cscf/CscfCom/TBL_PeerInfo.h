// The Diameter-peer row (see TBL_SysParam.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComENUM.h"

// Lays out one fixed-size row with a peer's identity, realm, address, protocol and state as plain
// values without pointers, and has the compiler check its size, offsets and copyability, so that a
// changed field stops the build.
struct R_CSCF_DIA_PEER {
  uint8_t VCID;
  B_sysType C_SYS_TYPE;
  char C_IDENTITY[65];
  char C_REALM[65];
  B_diaPeerType C_PEER_TYPE;
  Boolean C_IS_DEFAULT_ROUTING;
  char C_IP[65];
  uint32_t C_PORT;
  B_ipVer C_IP_VER;
  B_diaProtoType C_PROTOCOL;
  B_diaPeerState C_STATUS;
  Boolean C_IS_DACT_BY_USER;
  uint32_t C_DWR_RETRY_NUM;
  uint32_t C_TR_TIME;
  HssAvpType C_AVPSELECT;
  Boolean C_USE_RESTORATION;
  uint32_t C_RESERVE1;
  uint32_t C_RESERVE2;
};

// The two names lie back to back, 8 + 65 = 73, but C_REALM ends at 138 and C_PEER_TYPE is aligned
// up to 140. In the same way C_IP ends at 213 and C_PORT starts at 216.
static_assert(sizeof(R_CSCF_DIA_PEER) == 260 && offsetof(R_CSCF_DIA_PEER, C_SYS_TYPE) == 4 &&
                  offsetof(R_CSCF_DIA_PEER, C_IDENTITY) == 8 &&
                  offsetof(R_CSCF_DIA_PEER, C_REALM) == 73 &&
                  offsetof(R_CSCF_DIA_PEER, C_PEER_TYPE) == 140 &&
                  offsetof(R_CSCF_DIA_PEER, C_IS_DEFAULT_ROUTING) == 144 &&
                  offsetof(R_CSCF_DIA_PEER, C_IP) == 148 &&
                  offsetof(R_CSCF_DIA_PEER, C_PORT) == 216 &&
                  offsetof(R_CSCF_DIA_PEER, C_IP_VER) == 220 &&
                  offsetof(R_CSCF_DIA_PEER, C_PROTOCOL) == 224 &&
                  offsetof(R_CSCF_DIA_PEER, C_STATUS) == 228 &&
                  offsetof(R_CSCF_DIA_PEER, C_IS_DACT_BY_USER) == 232 &&
                  offsetof(R_CSCF_DIA_PEER, C_DWR_RETRY_NUM) == 236 &&
                  offsetof(R_CSCF_DIA_PEER, C_TR_TIME) == 240 &&
                  offsetof(R_CSCF_DIA_PEER, C_AVPSELECT) == 244 &&
                  offsetof(R_CSCF_DIA_PEER, C_USE_RESTORATION) == 248 &&
                  offsetof(R_CSCF_DIA_PEER, C_RESERVE1) == 252 &&
                  offsetof(R_CSCF_DIA_PEER, C_RESERVE2) == 256,
              "R_CSCF_DIA_PEER layout");
// Rows may be copied as raw bytes; a member with its own copy constructor or destructor would
// break that and is refused here.
static_assert(std::is_trivially_copyable<R_CSCF_DIA_PEER>::value, "rows lie in shared memory");
