/*
 * Null-checked entry points through which an application drives one client object. sldcInit builds
 * the object and must come first; its result is passed to sldcConnect, sldcSend and
 * sldcDisconnect. Those three refuse a null argument with bkRtn_BADARG and otherwise return what
 * the entity method returns.
 */
#include "platform/Sldc/SldcApp.h"

#include <new>

#include "base/Util/ULog.h"

SldcEntity *sldcInit(SldcInitInfo *pInfo) {
  if (pInfo == nullptr) {
    ULOG(APP, MIN, "sldcInit] invalid para(SldcInitInfo*=%p)", static_cast<void *>(pInfo));
    return nullptr;
  }
  SldcEntity *e = new (std::nothrow) SldcEntity(pInfo);
  if (e == nullptr) {
    ULOG(APP, MIN, "sldcInit] no memory for the client");
    return nullptr;
  }
  // The constructor reports failure only through mIsValid, so a half-built object is taken apart
  // here and the caller sees null.
  if (e->mIsValid != uTrue) {
    // The transport entity holds no connection yet: it goes with the client.
    if (e->mCTCPEnt != nullptr) bkCTCPDestroy(e->mCTCPEnt);
    delete e;
    return nullptr;
  }
  return e;
}

BkRtn sldcConnect(SldcEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(APP, MIN, "sldcConnect] invalid para (SldcEntity*=%p)", static_cast<void *>(pEntity));
    return bkRtn_BADARG;
  }
  return pEntity->mConnect();
}

BkRtn sldcSend(SldcEntity *pEntity, SldMsg *pMsg) {
  if (pEntity == nullptr || pMsg == nullptr) {
    ULOG(APP, MIN, "sldcSend] invalid para (SldcEntity*=%p, SldMsg*=%p)",
         static_cast<void *>(pEntity), static_cast<void *>(pMsg));
    return bkRtn_BADARG;
  }
  return pEntity->mSend(pMsg);
}

BkRtn sldcDisconnect(SldcEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(APP, MIN, "sldcDisconnect] invalid para (SldcEntity*=%p)", static_cast<void *>(pEntity));
    return bkRtn_BADARG;
  }
  return pEntity->mDisconnect();
}
