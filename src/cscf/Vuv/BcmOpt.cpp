// The OPTIONS context pool: made once at start-up, grown on demand, never shrunk.
#include "cscf/Vuv/BcmOpt.h"

#include <new>

#include "base/Util/ULog.h"

// Builds the context pool with its first size and growth step, and logs a CRIT line when the pool
// reports that it has grown.
void bcmOptMgrGrowNotifyFn(void *gen, int oldMaxEleNum) {
  const auto *mgr = static_cast<const GenArray<BcmOptCTX> *>(gen);
  ULOG(APP, CRIT, "<%s> : BcmOptMgr Grow (%u) => (%u)", "bcmOptMgrGrowNotifyFn",
       static_cast<uint32_t>(oldMaxEleNum), mgr != nullptr ? mgr->mMaxEleNum : 0u);
}

BcmOptMgr *bcmOptMgrCreate(void *userArg) {
  const char *fn = "bcmOptMgrCreate";
  BcmOptMgr *mgr = new (std::nothrow) BcmOptMgr(kBcmOptMgrInitNum, kBcmOptMgrGrowNum, nullptr,
                                                userArg, bcmOptMgrGrowNotifyFn, uFalse);
  // The nothrow new can give null, and a constructed pool can still report itself invalid; delete
  // covers both, since deleting null does nothing.
  if (mgr == nullptr || mgr->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new BcmOptMgr() fail. err(%s)", fn, errorData.string);
    delete mgr;
    return nullptr;
  }
  ULOG(APP, MAJ, "<%s> : new BcmOptMgr(%u) OK", fn, mgr->mMaxEleNum);
  return mgr;
}
