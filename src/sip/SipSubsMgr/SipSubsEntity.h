// The subscription manager as one process-wide object: the stack it belongs to, the
// application's callbacks, the parameters every new context copies, the event packages the
// notifier accepts, and the data manager that owns the store.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

class SipSubsDataMgr;

constexpr size_t SIP_SUBS_EVT_PKG_LIST_LEN = 512;
constexpr uint32_t SIP_SUBS_MAX_CLUST = 2;

struct SipSubsClustInfo {
  uint8_t mId;
};

class SipSubsEntity {
 public:
  SipEntity *mSipEntity;
  SipSubsEvtRecvFn mSubsEvtHandler;
  SipSubsTraceFn mSubsTrcHandler;  // null: no trace
  SipSubsRefreshGateFn mRefreshGate;  // null: every refresh applied
  int32_t mMaxSubsCnt;             // not used: the capacity is the store's
  SipSubsParm mScParm;
  SipSubsDataMgr *mSubsDataMgr;
  char mEvtPkgList[SIP_SUBS_EVT_PKG_LIST_LEN];
  uint8_t mInstId;
  uint8_t mClustCnt;
  SipSubsClustInfo mClustInfo[SIP_SUBS_MAX_CLUST];
  Boolean mIsValid;

  // Null before the manager is made and after it ends.
  static SipSubsEntity *sInstance;

  // Zero-filled; becomes sInstance.
  SipSubsEntity();
  // sInstance goes back to null; nothing else is released.
  ~SipSubsEntity();
  SipSubsEntity(const SipSubsEntity &) = delete;
  SipSubsEntity &operator=(const SipSubsEntity &) = delete;

  // Registers the Subscription usage with the dialog layer, takes the stack's capacities and
  // opens the store; uFalse on the first failure, with nothing rolled back.
  Boolean mInitialize(SipEntity *pEntity, SipSubsEvtRecvFn subsEvtHandler, const char *evtPkgList,
                      SipSubsParm scParm);

  // Switch-over steps of one cluster (SipSubsHa.cpp); uFalse for a cluster not the manager's.
  Boolean mCheckClustId(uint8_t clustId);
  Boolean mLoadSubsData(uint8_t clustId);
  Boolean mSyncWithUser(uint8_t clustId);
  Boolean mClearAllSubs(uint8_t clustId);
};

// Clears the record and fills the defaults: 3600, 90, 7200, off, off, 3.
SipRtn sipSubsGetDefaultParm(SipSubsParm *pScParm);
