// The registrar core: one process-wide entity that every registrar operation reaches through
// sInstance. It holds the parameters, the application's callbacks, the instance and the virtual
// clusters served, and the data manager that owns the binding store in shared memory.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "base/Sec/SecAES.h"
#include "sip/SipCom/SipEntity.h"
#include "sip/SipRegCore/SipRegType.h"

class SipRegDataMgr;

struct SipRegClustInfo {
  uint8_t mId;
};

class SipRegEntity {
 public:
  SipEntity *mSipEntity;
  SipRegEvtRecvFn mRegEvtHandler;
  SipRegTraceFn mRegTrcHandler;
  int32_t mMaxBindCnt;
  SipRegParm mRcParm;
  SipRegDataMgr *mRegDataMgr;  // owned
  uint8_t mInstId;
  uint8_t mClustCnt;
  SipRegClustInfo mClustInfo[2];
  Boolean mIsValid;
  AesKS mAesKS;
  SipRegCtxRemoveFn mRegCtxRemoveHandler;
  SipRegOverloadFn mOverloadHandler;

  static SipRegEntity *sInstance;

  SipRegEntity();
  ~SipRegEntity();
  SipRegEntity(const SipRegEntity &) = delete;
  SipRegEntity &operator=(const SipRegEntity &) = delete;

  // Attaches to the stack: reads its capacities, opens the binding store (unless a data
  // manager was handed over by a replaced entity), registers the transaction user and the
  // trace upcall, expands the temporary-GRUU key.
  Boolean mInitialize(SipEntity *pEntity, SipRegEvtRecvFn regEvtHandler, SipRegParm rcParm);
  void mTerminate();
  Boolean mCheckClustId(uint8_t clustId);
  // Switch-over of one cluster: tidy and reload this instance's replicated bindings (going
  // active), index them again with fresh timers and report each, or stop their timers (going
  // standby).
  Boolean mLoadBindData(uint8_t clustId);
  Boolean mSyncWithUser(uint8_t clustId);
  Boolean mClearAllBinds(uint8_t clustId);
};
