// The resource-measurement library.
#include "platform/Oal/AlRscMain.h"

// Each entry point hands its arguments unchanged to the matching AlSvcLib template, which does the
// null checks, creates or deletes the AlRsc, and returns the code.
OaRtn alRscInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlRsc **ppNewEntity) {
  return alSvcInit(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alRscTerm(AlRsc *pEntity) { return alSvcTerm(pEntity); }

OaRtn alRscRecvMsg(AlRsc *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  return alSvcRecvMsg(pEntity, pDmId, pMsg);
}

OaRtn alRscReport(AlRsc *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  return alSvcReport(pEntity, pResInfo, priLvl);
}
