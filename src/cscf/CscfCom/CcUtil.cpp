#include "cscf/CscfCom/CcUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Scfg/Scfg.h"

void ccGetValFromSysParam(const char *spName, char *Val, const char *DefaultVal) {
  if (Val == nullptr) return;
  char value[CC_SYS_PARAM_VAL_LEN];
  if (spName != nullptr && scfgGetSysParamValue(spName, value, sizeof(value)) == scfgRtnSucc) {
    snprintf(Val, CC_SYS_PARAM_VAL_LEN, "%s", value);
    return;
  }
  snprintf(Val, CC_SYS_PARAM_VAL_LEN, "%s", DefaultVal != nullptr ? DefaultVal : "");
}

uint32_t ccGetIntFromSysParam(const char *spName, uint32_t DefaultVal) {
  char value[128] = {};
  if (spName == nullptr || scfgGetSysParamValue(spName, value, sizeof(value)) != scfgRtnSucc)
    return DefaultVal;
  return static_cast<uint32_t>(strtoll(value, nullptr, 10));
}

uint32_t ccGetShmFromSysParam(const char *shmKey, uint32_t DefaultVal) {
  xui32 key = 0;
  if (shmKey == nullptr || scfgGetShmKey(shmKey, &key) != scfgRtnSucc) return DefaultVal;
  return key;
}

uint32_t ccGetSemFromSysParam(const char *semKey, uint32_t DefaultVal) {
  xui32 key = 0;
  if (semKey == nullptr || scfgGetSemKey(semKey, &key) != scfgRtnSucc) return DefaultVal;
  return key;
}

const char *ccIpVer2Str(B_ipVer ver) {
  switch (ver) {
    case ipVer_none:
      return "ipVer_none";
    case ipVer_v6:
      return "ipVer_v6";
    case ipVer_v4:
      return "ipVer_v4";
    case ipVer_max:
      return "ipVer_max";
  }
  return "";
}
