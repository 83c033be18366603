// The trace library: trace jobs asked by the OAM centre, and traced messages reported to it
// unasked.
#include "platform/Oal/AlTrcMain.h"

OaRtn alTrcInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlTrc **ppNewEntity) {
  return alSvcInit(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alTrcTerm(AlTrc *pEntity) { return alSvcTerm(pEntity); }

OaRtn alTrcRecvMsg(AlTrc *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  return alSvcRecvMsg(pEntity, pDmId, pMsg);
}

OaRtn alTrcReport(AlTrc *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  return alSvcReport(pEntity, pResInfo, priLvl);
}
