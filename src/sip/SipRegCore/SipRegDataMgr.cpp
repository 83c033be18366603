/*
 * Creates, opens and releases the manager of the registrar's shared segment. mInitialize hands it
 * the stack's capacities before opening it; sipRegCtxMgr reaches it through the process-wide
 * entity and yields null once mTerminate has run.
 */
#include "sip/SipRegCore/SipRegDataMgr.h"

#include <new>

#include "base/Util/ULog.h"
#include "sip/SipRegCore/SipRegEntity.h"

SipRegDataMgr::SipRegDataMgr() : mRegCtxMgr(nullptr) {}

// Releases nothing itself: mTerminate has to run before the object is deleted.
SipRegDataMgr::~SipRegDataMgr() {}

Boolean SipRegDataMgr::mInitialize(SipCapaInfo *pCapaInfo) {
  if (pCapaInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  // A manager left by an earlier call is used again, not allocated twice.
  if (mRegCtxMgr == nullptr) {
    mRegCtxMgr = new (std::nothrow) SipRegCtxMgr();
    if (mRegCtxMgr == nullptr) {
      ULOG(APP, MAJ, "FAIL mRegCtxMgr->mInit");
      return uFalse;
    }
  }
  if (mRegCtxMgr->mInit(pCapaInfo) != uTrue) {
    ULOG(APP, MAJ, "FAIL mRegCtxMgr->mInit");
    return uFalse;
  }
  if (mRegCtxMgr->mOpen(pCapaInfo->mCreateShm) != uTrue) {
    ULOG(APP, MAJ, "FAIL mRegCtxMgr->mOpen(isShmMaster:%s)",
         pCapaInfo->mCreateShm == uTrue ? "true" : "false");
    return uFalse;
  }
  return uTrue;
}

void SipRegDataMgr::mTerminate() {
  if (mRegCtxMgr == nullptr) return;
  mRegCtxMgr->mTerm();
  delete mRegCtxMgr;
  mRegCtxMgr = nullptr;
}

SipRegCtxMgr *sipRegCtxMgr() {
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr || ent->mRegDataMgr == nullptr) return nullptr;
  return ent->mRegDataMgr->mRegCtxMgr;
}
