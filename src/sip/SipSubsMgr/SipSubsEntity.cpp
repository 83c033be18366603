/*
 * Sets up and tears down the process-wide subscription manager object, and fills a parameter
 * record with defaults.
 */
#include "sip/SipSubsMgr/SipSubsEntity.h"

#include <cstring>

#include "base/Util/ULog.h"

SipSubsEntity *SipSubsEntity::sInstance = nullptr;

SipSubsEntity::SipSubsEntity()
    : mSipEntity(nullptr),
      mSubsEvtHandler(nullptr),
      mSubsTrcHandler(nullptr),
      mRefreshGate(nullptr),
      mMaxSubsCnt(0),
      mScParm(),
      mSubsDataMgr(nullptr),
      mEvtPkgList(),
      mInstId(0),
      mClustCnt(0),
      mClustInfo(),
      mIsValid(uFalse) {
  sInstance = this;
}

SipSubsEntity::~SipSubsEntity() {
  // The newest object holds sInstance, so destroying an older one must leave the pointer alone.
  if (sInstance == this) sInstance = nullptr;
}

SipRtn sipSubsGetDefaultParm(SipSubsParm *pScParm) {
  if (pScParm == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pScParm");
    return sipRtn_BadArg;
  }
  // Clearing first leaves any field not assigned below at zero.
  memset(pScParm, 0, sizeof(*pScParm));
  // The default lies within the bounds: 90 <= 3600 <= 7200.
  pScParm->mDefaultSubsExpires = 3600;
  pScParm->mMinSubsExpires = 90;
  pScParm->mMaxSubsExpires = 7200;
  pScParm->mApplyExpiresOfMsg = uFalse;
  pScParm->mSendTrying2SUBSCRIBE = uFalse;
  pScParm->mMaxAuthCnt = 3;
  return sipRtn_OK;
}
