// The receiving half of the agent manager and the one notify point of the service libraries:
// received packs are taken apart in place and each message goes to its library or to its
// library's registration machine; link changes go to the registration machines of the
// libraries that talk to that destination; the libraries' messages go to their senders and
// every other notification up to the callback the manager was given.
#pragma once

#include "platform/Oal/AlType.h"
#include "platform/Oam/OaMsg.h"

class AlMg;

class AlMgDsb {
 public:
  AlMgDsb(AlMg *pMg, AlNtfyCbInfo *pNtfyCb, OaRtn *pRetCode);
  ~AlMgDsb();
  AlMgDsb(const AlMgDsb &) = delete;
  AlMgDsb &operator=(const AlMgDsb &) = delete;

  // One received pack from destination pDmId, valid only during the call. The only write
  // into it is the data pointer of each request's record.
  OaRtn mRecvMsg(OaBlkPhy *pDmId, unsigned char *pBuff, uint32_t buffLen);
  // One message of a pack; it may sit at any offset.
  OaRtn mDsbMsg(OaBlkPhy *pDmId, OaMsgFmt *pMsg);
  OaRtn mSendMsg2Lib(OalLib libType, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
  OaRtn mRecvConnSt(OaBlkPhy *pDmId, AlConnSt connSt);
  OaRtn mAppNtfy(OalLib libType, AlNtfy ntfyType, AlNtfyParm *pParm);
  static OaRtn sLibNtfyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm *pParm, void *userPtr);

  Boolean mIsValid;
  AlMg *mMg;
  AlNtfyCbInfo mNtfyCb;
};
