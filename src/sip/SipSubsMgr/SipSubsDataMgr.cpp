/*
 * Creates and opens the subscription store, and later ends and deletes it.
 */
#include "sip/SipSubsMgr/SipSubsDataMgr.h"

#include <new>

#include "base/Util/ULog.h"

Boolean SipSubsDataMgr::mInitialize(SipCapaInfo *pCapaInfo) {
  if (pCapaInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  // A store left from an earlier call is reused, so a retry after a failure does not leak it.
  if (mSubsCtxMgr == nullptr) mSubsCtxMgr = new (std::nothrow) SipSubsCtxMgr();
  if (mSubsCtxMgr == nullptr || mSubsCtxMgr->mInit(pCapaInfo) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL mSubsCtxMgr->mInit");
    return uFalse;
  }
  if (mSubsCtxMgr->mOpen(pCapaInfo->mCreateShm, uTrue) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL mSubsCtxMgr->mOpen(isShmMaster:%s)",
         pCapaInfo->mCreateShm == uTrue ? "true" : "false");
    return uFalse;
  }
  return uTrue;
}

void SipSubsDataMgr::mTerminate() {
  if (mSubsCtxMgr == nullptr) return;
  mSubsCtxMgr->mTerm();
  delete mSubsCtxMgr;
  // Nulled so that the destructor's call finds nothing left.
  mSubsCtxMgr = nullptr;
}
