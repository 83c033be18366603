// The event library: events and alarms reported to the OAM centre unasked. Until it is built
// its entry points are stand-ins that refuse; this process never starts it.
#pragma once

#include "platform/Oal/AlType.h"
#include "platform/Oam/OaMsg.h"
#include "platform/Oam/OamShm.h"

class BkWorld;
class AlEvt;

// What the agent manager gives the event library at its start.
struct AlMgInfo {
  BkWorld *mBk;
  AlNtfyCbInfo mCbInfo;
  OaMsgFmt *mComMsg;  // the agent's shared message
  OaBlkPhy mBlkInfo;  // this block instance
  BaseTYPE mShmInfo;  // the OAM common shared memory: profile and alarm tables
  AlSvcSt *mSvcSt;    // the service state of the library's registration machine
};

OaRtn alEvtInit(AlMgInfo *pMgInfo, AlEvt **ppNewEntity);
OaRtn alEvtTerm(AlEvt *pEntity);
OaRtn alEvtRecvMsg(AlEvt *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alEvtReport(AlEvt *pEntity, OalRes *pResInfo, OalPriLvl priLvl);
