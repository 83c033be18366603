// The load distributor's address: the first virtual address of its cluster whose record the HA
// client can read.
#include <cstdio>

#include "base/Util/ULog.h"
#include "platform/Ha/Ha.h"
#include "platform/Sldc/SldcEntity.h"

Boolean SldcEntity::mGetLdAddr() {
  if (haOpen() != haRtn_SUCCESS) {
    ULOG(APP, MIN, "mGetSLDInfo] haOpen fail");
    return uFalse;
  }
  const int vcid = mInfo.mSIPLD.mVCID;
  HaVClust vc;
  if (haGetVClust(mInfo.mSIPLD.mVCID, &vc) != haRtn_SUCCESS) {
    ULOG(APP, MIN, "mGetSLDInfo] haGetVClust(%d) fail", vcid);
    return uFalse;
  }
  // The count comes from another process's segment: bounded by the record's list.
  const uint32_t num = vc.mVIPNum < HA_VCLUST_VIP_MAX ? vc.mVIPNum : HA_VCLUST_VIP_MAX;
  for (uint32_t i = 0; i < num; i++) {
    HaVClustIp *vip = nullptr;
    if (haGetVClustIp(vc.mVIPID[i], &vip) != haRtn_SUCCESS || vip == nullptr) continue;
    snprintf(mSLD_IP, sizeof(mSLD_IP), "%.*s", (int)sizeof(vip->mIP), vip->mIP);
    mSLD_IPVer = vip->mIPvMode;
    ULOG(APP, DEB0, "mGetSLDInfo] VCID:%d %s:%d", vcid, mSLD_IP, (int)mSLD_IPVer);
    return uTrue;
  }
  ULOG(APP, MIN, "mGetSLDInfo] cannot find LD's virtual IP");
  return uFalse;
}
