#include "sip/SipRegCore/SipRegEntity.h"

#include <cstring>

#include "base/Util/ULog.h"

SipRegEntity *SipRegEntity::sInstance = nullptr;

SipRegEntity::SipRegEntity()
    : mSipEntity(nullptr),
      mRegEvtHandler(nullptr),
      mRegTrcHandler(nullptr),
      mMaxBindCnt(0),
      mRcParm(),
      mRegDataMgr(nullptr),
      mInstId(0),
      mClustCnt(0),
      mClustInfo(),
      mIsValid(uFalse),
      mAesKS(),
      mRegCtxRemoveHandler(nullptr) {
  sInstance = this;
}

SipRegEntity::~SipRegEntity() {
  if (sInstance == this) sInstance = nullptr;
}

Boolean SipRegEntity::mCheckClustId(uint8_t clustId) {
  const uint8_t cnt = mClustCnt < 2 ? mClustCnt : 2;
  for (uint8_t i = 0; i < cnt; ++i) {
    if (mClustInfo[i].mId == clustId) return uTrue;
  }
  ULOG(LIBPS, MIN, "unknown cluster ID(clustId:%d)", clustId);
  return uFalse;
}
