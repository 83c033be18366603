// The load distributor's address: the first virtual address of its cluster whose record the HA
// shared memory holds.
#include <cstdio>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Ha/HaShm.h"
#include "platform/Sldc/SldcEntity.h"

namespace {

// The process's view of the HA segment, attached on first use and kept.
HaShm *haView() {
  static HaShm *sView = nullptr;
  if (sView == nullptr) {
    HaShm *v = new (std::nothrow) HaShm();
    if (v == nullptr) return nullptr;
    if (v->mIsValid != uTrue) {
      delete v;
      return nullptr;
    }
    sView = v;
  }
  return sView;
}

}  // namespace

Boolean SldcEntity::mGetLdAddr() {
  HaShm *ha = haView();
  if (ha == nullptr) {
    ULOG(APP, MIN, "mGetSLDInfo] haOpen fail");
    return uFalse;
  }
  const int vcid = mInfo.mSIPLD.mVCID;
  HaVClust vc;
  if (ha->mGetVClust(mInfo.mSIPLD.mVCID, &vc) == nullptr) {
    ULOG(APP, MIN, "mGetSLDInfo] haGetVClust(%d) fail", vcid);
    return uFalse;
  }
  const uint32_t num = vc.mVIPNum < HA_VCLUST_VIP_MAX ? vc.mVIPNum : HA_VCLUST_VIP_MAX;
  for (uint32_t i = 0; i < num; i++) {
    HaVIP vip;
    if (ha->mGetVIP(vc.mVIPID[i], &vip) == nullptr) continue;
    snprintf(mSLD_IP, sizeof(mSLD_IP), "%.*s", (int)sizeof(vip.mIP), vip.mIP);
    mSLD_IPVer = vip.mIPvMode;
    ULOG(APP, DEB0, "mGetSLDInfo] VCID:%d %s:%d", vcid, mSLD_IP, (int)mSLD_IPVer);
    return uTrue;
  }
  ULOG(APP, MIN, "mGetSLDInfo] cannot find LD's virtual IP");
  return uFalse;
}
