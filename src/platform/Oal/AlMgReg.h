// The registration of one service library with the OAM agent process, over the link to the
// library's destination: a register request on every connect, answered within 10 s or
// reported idle; the service the agent process grants; everything dropped silently when the
// link goes.
#pragma once

#include "base/Bk/BkTTm.h"
#include "platform/Oal/AlType.h"
#include "platform/Oam/OaMsg.h"

class AlMgLib;

constexpr int64_t AL_REG_REPLY_MSEC = 10000;

struct AlRegTimerInfo {
  uint32_t mId;
  Boolean mEnabled;  // uTrue while the reply timer runs
};

class AlMgReg {
 public:
  AlMgReg(AlMgLib *pLibMnt, OaRtn *pRetCode);
  ~AlMgReg();
  AlMgReg(const AlMgReg &) = delete;
  AlMgReg &operator=(const AlMgReg &) = delete;

  OaRtn mRecvConnSt(AlConnSt connSt);
  // A registration reply or service message for the library; it may sit at any offset.
  OaRtn mRecvMsg(OaMsgFmt *pMsg);
  OaRtn mReqRegister();
  OaRtn mReqUnregister();
  OaRtn mDisconnect();
  void mSetProcSt(AlRegProcSt st);
  void mSetRegSt(AlRegSt st);
  void mSetSvcSt(AlSvcSt st);
  OaRtn mSetTimer(Boolean enabled);
  static Boolean sProcTimeoutFn(BkTTm *ttm);

  Boolean mIsValid;
  AlMgLib *mLibMnt;
  AlRegProcSt mProcSt;
  AlRegSt mRegSt;
  AlSvcSt mSvcSt;
  AlRegTimerInfo mTimer;

 private:
  OaRtn mRequest(OaMsgType type, AlRegProcSt procSt);
  OaRtn mReply(OaMsgType type, uint32_t code);
  void mNotify(AlNtfy ntfy);
  const char *mLibText() const;
};
