/*
 * Attaches the registrar to the SIP stack and detaches it again. In mInitialize the stack's
 * capacities come first, because they give the binding limit, the instance and the cluster ids and
 * then size the binding store. The transaction handlers are registered only after the store is
 * open. A step that fails returns uFalse at once and leaves the earlier ones in place. The
 * constructor publishes the object through sInstance, which the rest of the registrar reads.
 */
#include "sip/SipRegCore/SipRegEntity.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegTrs.h"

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
      mRegCtxRemoveHandler(nullptr),
      mOverloadHandler(nullptr) {
  sInstance = this;
}

SipRegEntity::~SipRegEntity() {
  // An entity built later has already taken sInstance over, so the old one's end must not clear
  // it.
  if (sInstance == this) sInstance = nullptr;
}

Boolean SipRegEntity::mCheckClustId(uint8_t clustId) {
  // Bounded by the size of mClustInfo, whatever the count says.
  const uint8_t cnt = mClustCnt < 2 ? mClustCnt : 2;
  for (uint8_t i = 0; i < cnt; ++i) {
    if (mClustInfo[i].mId == clustId) return uTrue;
  }
  ULOG(LIBPS, MIN, "unknown cluster ID(clustId:%d)", clustId);
  return uFalse;
}

Boolean SipRegEntity::mInitialize(SipEntity *pEntity, SipRegEvtRecvFn regEvtHandler,
                                  SipRegParm rcParm) {
  if (pEntity == nullptr || regEvtHandler == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", pEntity == nullptr ? "pEntity" : "regEvtHandler");
    return uFalse;
  }
  mSipEntity = pEntity;
  mRegEvtHandler = regEvtHandler;
  mRcParm = rcParm;
  SipCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  SipRtn rc = sipGetCapaInfo(pEntity, &capa);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipGetCapaInfo(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  // Without a single binding slot the registrar could hold nothing, so zero is refused here.
  if (capa.mMaxBindNum == 0) {
    ULOG(LIBPS, MAJ, "invalid mMaxBindNum(%d)", static_cast<int>(capa.mMaxBindNum));
    return uFalse;
  }
  mMaxBindCnt = static_cast<int32_t>(capa.mMaxBindNum);
  mInstId = capa.mInstID;
  // Only the low byte is kept: 0x0102 would count as 2.
  mClustCnt = static_cast<uint8_t>(capa.mClustNum & 0xFF);
  // The stack carries at most two clusters.
  if (mClustCnt > kSipMaxClustNum) mClustCnt = kSipMaxClustNum;
  for (uint8_t i = 0; i < mClustCnt; ++i) {
    mClustInfo[i].mId = static_cast<uint8_t>(capa.mClustIDs[i] & 0xFF);
  }
  if (mRegDataMgr == nullptr) {
    mRegDataMgr = new SipRegDataMgr();
    if (mRegDataMgr->mInitialize(&capa) != uTrue) {
      ULOG(LIBPS, MAJ, "FAIL mRegDataMgr->mInitialize");
      return uFalse;
    }
  }
  rc = sipAdpSetUser(pEntity, sipUserType_RegCore, sipRegTrsRecvFn, sipRegTrsEventFn, sInstance);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipAdpSetUser(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  rc = sipTrsSetTraceFn(pEntity, sipRegTrsTraceFn, sipUserType_RegCore);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MAJ, "FAIL sipTrsSetTraceFn(rtn:%s)", STR_SipRtn(rc));
    return uFalse;
  }
  mIsValid = uTrue;
  unsigned char key[16];
  // AES-128 takes exactly these 16 octets; the expanded key stays in mAesKS for later use.
  memcpy(key, mRcParm.mGruuEncryptKey, sizeof(key));
  if (secAESetKey(key, &mAesKS, AES_KEY128) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL secAESetKey");
    return uFalse;
  }
  return uTrue;
}

void SipRegEntity::mTerminate() {
  // The stack refuses null handlers: its registrar functions stay and do nothing once the
  // entity is gone.
  SipRtn rc = sipAdpSetUser(mSipEntity, sipUserType_RegCore, nullptr, nullptr, nullptr);
  if (rc != sipRtn_OK) ULOG(LIBPS, MIN, "FAIL sipAdpSetUser(rtn:%s)", STR_SipRtn(rc));
  if (mRegDataMgr != nullptr) {
    // Must precede the delete, as the data manager's destructor does not release the segment
    // manager.
    mRegDataMgr->mTerminate();
    delete mRegDataMgr;
    mRegDataMgr = nullptr;
  }
  mIsValid = uFalse;
}
