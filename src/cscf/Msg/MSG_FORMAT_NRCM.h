// Records of the routing-block message set that other message formats carry.
#pragma once

#include <cstddef>
#include <cstdint>

// The server capabilities of a user-authorisation answer, for S-CSCF selection. The counts say
// how many entries of each array are in use.
struct T_capaInfo {
  uint32_t mManCapaCnt;
  uint32_t mOptCapaCnt;
  int32_t mManCapa[8];
  int32_t mOptCapa[8];
  uint32_t mServerNameCnt;
  char mServerName[10][128];
};
static_assert(sizeof(T_capaInfo) == 1356 && offsetof(T_capaInfo, mOptCapa) == 40 &&
                  offsetof(T_capaInfo, mServerNameCnt) == 72 &&
                  offsetof(T_capaInfo, mServerName) == 76,
              "capabilities layout");
