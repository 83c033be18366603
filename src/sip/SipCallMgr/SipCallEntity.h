// The call manager as one process-wide object that every call operation reaches through
// sInstance: the stack it works for, the application's callbacks and mode, the parameters new
// calls copy, the instance and the virtual clusters served, and the data manager that owns the
// call table in shared memory. Start-up, termination and switch-over build on it.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipEntity.h"

class SipCallDataMgr;

struct SipCallClustInfo {
  uint8_t mId;
};

class SipCallEntity {
 public:
  SipEntity *mSipEntity;
  SipCallEvtRecvFn mCallEvtHandler;
  SipCallTraceFn mCallTrcHandler;
  SipCallMgrType mMgrType;
  SipCallParm mCcParm;
  SipCallDataMgr *mCallDataMgr;  // owned
  uint8_t mInstId;
  uint8_t mClustCnt;
  SipCallClustInfo mClustInfo[2];
  Boolean mIsValid;

  // Null while the call manager is not running.
  static SipCallEntity *sInstance;

  SipCallEntity();
  ~SipCallEntity();
  SipCallEntity(const SipCallEntity &) = delete;
  SipCallEntity &operator=(const SipCallEntity &) = delete;

  // Registers the call usage with the dialog layer, reads the capacities and opens the call
  // table; uFalse leaves whatever the failing step left (mIsValid false).
  Boolean mInitialize(SipEntity *pEntity, SipCallEvtRecvFn callEvtHandler, SipCallMgrType mgrType,
                      SipCallParm ccParm);
  void mTerminate();
  Boolean mCheckClustId(unsigned char clustId);
  // Switch-over of one served cluster: load (only while the stack reports it Init or Standby),
  // synchronisation with the application after the dialog layer's, and clearing to standby.
  Boolean mLoadCallData(unsigned char clustId);
  Boolean mSyncWithUser(unsigned char clustId);
  Boolean mClearAllCalls(unsigned char clustId);
};

class SipCallCtxMgr;
// The call table's manager of the running call manager, or null.
SipCallCtxMgr *sipCallCtxMgr();
