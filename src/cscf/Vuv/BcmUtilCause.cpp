// The release cause of a context: its text and the charging record's disconnect reason.
#include <cstdio>
#include <cstring>

#include "cscf/Vuv/BcmUtil.h"

B_DisconResType bcmUtilGetDisconRsn(B_causeLoc1 loc1) {
  switch (loc1) {
    case causeLoc1_cgUser:
      return DisconResType_Orig_Recovery;
    case causeLoc1_cdUser:
      return DisconResType_Term_Recovery;
    case causeLoc1_abnCall:
      return DisconResType_Unusual_Termintion;
    case causeLoc1_oam:
      return DisconResType_Operator_Recovery;
    case causeLoc1_localSys:
      return DisconResType_Sys_Recovery;
    case causeLoc1_svc:
      return DisconResType_Svc;
    case causeLoc1_qos:
      return DisconResType_QoS;
    default:
      return DisconResType_Unknown;
  }
}

const char *STR_BcmRelCauseInd(const BcmRelCauseInd *pRelCause) {
  static char buf[1024];
  if (pRelCause == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  // The three cause printers share one buffer for values without a name: each text is taken
  // before the next call.
  char type[32], loc1[32], loc2[32];
  snprintf(type, sizeof(type), "%s", STR_B_causeType(pRelCause->mType));
  snprintf(loc1, sizeof(loc1), "%s", STR_B_causeLoc1(pRelCause->mLoc1));
  snprintf(loc2, sizeof(loc2), "%s", STR_B_causeLoc2(pRelCause->mLoc2));
  snprintf(buf, sizeof(buf), "type:%s loc1:%s loc2:%s sipStatusCode:%s failCode:%s q850:%s", type,
           loc1, loc2, STR_B_sipStatusCode(pRelCause->mSipStatusCode),
           STR_B_failCode(pRelCause->mFailCode), STR_B_q850Cause(pRelCause->mQ850));
  return buf;
}
