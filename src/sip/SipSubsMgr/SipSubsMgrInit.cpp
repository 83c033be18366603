/*
 * Starts and stops the subscription manager and stores the application's hooks in it.
 * Initialisation registers the manager with the dialog layer, takes cluster and instance ids from
 * the capability info and then builds the data manager. Termination leaves the dialog layer first
 * and frees the data manager and the entity after that. The two setters write into the current
 * entity, so they must follow sipSubsMgrInit and be repeated after another one.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsDataMgr.h"
#include "sip/SipSubsMgr/SipSubsDlgIf.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsInt.h"

namespace {

// Shared by sipSubsMgrInit, which must check before it deletes anything, and mInitialize, which
// checks again for itself. An empty package list is refused like a null one.
bool badInitArgs(SipEntity *pEntity, SipSubsEvtRecvFn subsEvtHandler, const char *evtPkgList) {
  if (pEntity == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pEntity");
    return true;
  }
  if (subsEvtHandler == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "subsEvtHandler");
    return true;
  }
  if (evtPkgList == nullptr || evtPkgList[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "evtPkgList");
    return true;
  }
  return false;
}

}  // namespace

// The steps run in order and the first failure ends them with uFalse.
Boolean SipSubsEntity::mInitialize(SipEntity *pEntity, SipSubsEvtRecvFn subsEvtHandler,
                                   const char *evtPkgList, SipSubsParm scParm) {
  SUBS_BEGIN();
  if (badInitArgs(pEntity, subsEvtHandler, evtPkgList)) {
    SUBS_END();
    return uFalse;
  }
  mSipEntity = pEntity;
  mSubsEvtHandler = subsEvtHandler;
  // Cut to the field and always terminated; sipSubsMsgAddAllowEventsHdr sends this text as it
  // stands.
  snprintf(mEvtPkgList, sizeof(mEvtPkgList), "%s", evtPkgList);
  mScParm = scParm;

  // From here the dialog layer knows the four handlers for its messages, events, transactions and
  // traces.
  SipRtn rc = sipDlgMgrInit(pEntity, sipDlgUsage_Subscription, sipSubsHandleDlgMsg,
                            sipSubsHandleDlgEvt, sipSubsHandleTrsEvt, sipSubsHandleTrc);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipDlgMgrInit(rtn:%s)", STR_SipRtn(rc));
    SUBS_END();
    return uFalse;
  }
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  rc = sipGetCapaInfo(pEntity, &capa);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipGetCapaInfo(rtn:%s)", STR_SipRtn(rc));
    SUBS_END();
    return uFalse;
  }
  // Two cluster entries: a larger count names no more.
  mClustCnt = static_cast<uint8_t>(capa.mClustNum > SIP_SUBS_MAX_CLUST ? SIP_SUBS_MAX_CLUST
                                                                       : capa.mClustNum);
  // The switch-over walks compare this with a context's instId to find their own.
  mInstId = capa.mInstID;
  for (uint8_t i = 0; i < mClustCnt; ++i)
    mClustInfo[i].mId = static_cast<uint8_t>(capa.mClustIDs[i]);

  // The nothrow form gives null when memory runs out, which the next test catches.
  mSubsDataMgr = new (std::nothrow) SipSubsDataMgr();
  if (mSubsDataMgr == nullptr || mSubsDataMgr->mInitialize(&capa) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL mSubsDataMgr->mInitialize");
    SUBS_END();
    return uFalse;
  }
  // Set last, so a valid entity has passed every step above.
  mIsValid = uTrue;
  SUBS_END();
  return uTrue;
}

SipRtn sipSubsMgrInit(SipEntity *pEntity, SipSubsEvtRecvFn subsEvtHandler, const char *evtPkgList,
                      SipSubsParm scParm) {
  // Checked before the delete below: a call with bad arguments leaves the running manager in
  // place.
  if (badInitArgs(pEntity, subsEvtHandler, evtPkgList)) {
    SUBS_END();
    return sipRtn_BadArg;
  }
  // The old manager goes; its data manager and store stay where they are.
  delete SipSubsEntity::sInstance;
  SipSubsEntity *e = new (std::nothrow) SipSubsEntity();
  if (e == nullptr || e->mInitialize(pEntity, subsEvtHandler, evtPkgList, scParm) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL SUBS_ENTITY->mInitialize");
    return sipRtn_InternalErr;
  }
  return sipRtn_OK;
}

SipRtn sipSubsMgrTerm() {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr || e->mSipEntity == nullptr) return sipRtn_NotExist;
  // First, while everything the handlers use still exists. If the dialog layer refuses, nothing is
  // freed and the manager stays as it was.
  const SipRtn rc = sipDlgMgrTerm(sipDlgUsage_Subscription);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipDlgMgrTerm(rtn:%s)", STR_SipRtn(rc));
    return sipRtn_InternalErr;
  }
  if (e->mSubsDataMgr != nullptr) {
    // The data manager closes down before it is deleted, and the pointer is cleared so that the
    // entity holds no freed one when it goes.
    e->mSubsDataMgr->mTerminate();
    delete e->mSubsDataMgr;
    e->mSubsDataMgr = nullptr;
  }
  e->mIsValid = uFalse;
  delete e;
  return sipRtn_OK;
}

SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn) {
  // Null is refused, so a trace function can be replaced here but not taken away.
  if (subsTraceFn == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "subsTraceFn");
    SUBS_END();
    return sipRtn_BadArg;
  }
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr) {
    ULOG(LIBPS, MIN, "the subscription manager is not initialised");
    return sipRtn_NotInit;
  }
  e->mSubsTrcHandler = subsTraceFn;
  return sipRtn_OK;
}

SipRtn sipSubsSetRefreshGate(SipSubsRefreshGateFn gateFn) {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr) {
    ULOG(LIBPS, MIN, "the subscription manager is not initialised");
    return sipRtn_NotInit;
  }
  // Unlike the trace function a null gate is accepted, which takes an earlier one away.
  e->mRefreshGate = gateFn;
  return sipRtn_OK;
}
