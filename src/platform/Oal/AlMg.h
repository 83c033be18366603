// The agent manager: the senders with their bundling, one holder and registration machine per
// started service library, and the dispatcher between the OAM interface and the libraries.
#pragma once

#include <cstdint>

#include "platform/Oal/AlMgTrs.h"
#include "platform/Oal/AlType.h"
#include "platform/Oal/OalApi.h"
#include "platform/Oam/OamShm.h"

class AlMgDsb;
class AlMgLib;
class BkWorld;
struct StatTableInfo;

// The destination of one library.
struct AlLibInfo {
  AlDmId mDmId;
};

// The options of alMgInit, filled by the library interface.
struct AlInitOpt {
  BkWorld *mBk;
  BaseTYPE mShmInfo;               // the OAM common shared memory as initShm filled it
  OalBlkInfo mBlkInfo;             // this block
  uint32_t mLibMask;               // the libraries to start, bits of g_LibMask
  AlNtfyCbInfo mNtfyCb;            // where the libraries' notifications go
  AlAppTxInfo mAppTx;              // the transmit buffer in which packs are built
  AlDmList mDmList;                // the destinations with their bundling
  AlLibInfo mLibInfo[oalLib_Max];  // the destination of each library
  StatTableInfo *mStatTableInfo;   // for the measurement library; may be null
};

class AlMg {
 public:
  AlMg(AlInitOpt *pOpt, OaRtn *pRetCode);
  ~AlMg();  // deletes holders, senders and dispatcher; ends no library (alMgTerm does)
  AlMg(const AlMg &) = delete;
  AlMg &operator=(const AlMg &) = delete;

  Boolean mIsValid;
  uint32_t mLibMask;
  OaBlkPhy mMyBlkPhy;  // this block instance
  BkWorld *mBk;
  BaseTYPE mShmInfo;
  AlMgTrs *mTrsMnt;
  AlMgLib *mLibMnt[oalLib_Max];  // null for a library not started
  AlMgDsb *mDsbMnt;
  StatTableInfo *mStatTableInfo;
};

// Creates the manager and starts the libraries of the mask, in OalLib order. A mask without
// library fails with oaRtnFail.
OaRtn alMgInit(AlInitOpt *pOpt, AlMg **ppNewEntity);
OaRtn alMgInitLib(AlMg *pMg, OalLib libType);
OaRtn alMgTermLib(AlMg *pMg, OalLib libType);
// Ends every started library and deletes the manager; sends nothing.
OaRtn alMgTerm(AlMg *pEntity);
OaRtn alMgRecvConnSt(AlMg *pEntity, OaBlkPhy *pDmId, AlConnSt connSt);
OaRtn alMgRecvMsg(AlMg *pEntity, OaBlkPhy *pDmId, unsigned char *pRecvBuff, uint32_t recvLen);
OaRtn alMgReport(AlMg *pEntity, OalLib libType, OalRes *pRes, OalPriLvl priLvl);
