// The test library: test calls asked by the OAM centre.
#include "platform/Oal/AlTstMain.h"

// The calls pass straight through to the AlSvcLib templates, which check the pointers, own the
// creation and deletion of the AlTst, and supply the return code.
OaRtn alTstInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlTst **ppNewEntity) {
  return alSvcInit(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alTstTerm(AlTst *pEntity) { return alSvcTerm(pEntity); }

OaRtn alTstRecvMsg(AlTst *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  return alSvcRecvMsg(pEntity, pDmId, pMsg);
}

OaRtn alTstReport(AlTst *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  return alSvcReport(pEntity, pResInfo, priLvl);
}
