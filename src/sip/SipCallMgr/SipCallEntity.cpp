#include "sip/SipCallMgr/SipCallEntity.h"

#include "sip/SipCallMgr/SipCallDataMgr.h"

SipCallEntity *SipCallEntity::sInstance = nullptr;

SipCallEntity::SipCallEntity()
    : mSipEntity(nullptr),
      mCallEvtHandler(nullptr),
      mCallTrcHandler(nullptr),
      mMgrType(sipCallMgrType_Message),
      mCcParm(),
      mCallDataMgr(nullptr),
      mInstId(0),
      mClustCnt(0),
      mClustInfo(),
      mIsValid(uFalse) {
  sInstance = this;
}

SipCallEntity::~SipCallEntity() {
  if (sInstance == this) sInstance = nullptr;
}

SipCallCtxMgr *sipCallCtxMgr() {
  SipCallEntity *e = SipCallEntity::sInstance;
  if (e == nullptr || e->mCallDataMgr == nullptr) return nullptr;
  SipCallCtxMgr *m = e->mCallDataMgr->mCallCtxMgr;
  return (m != nullptr && m->mShmUId != nullptr) ? m : nullptr;
}
