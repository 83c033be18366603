// The configuration library: configuration commands of the OAM centre and their results.
#include "platform/Oal/AlCfgMain.h"

OaRtn alCfgInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg,
                AlCfg **ppNewEntity) {
  return alSvcInit(pBk, ntfyCb, userPtr, pMsg, ppNewEntity);
}

OaRtn alCfgTerm(AlCfg *pEntity) { return alSvcTerm(pEntity); }

OaRtn alCfgRecvMsg(AlCfg *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  return alSvcRecvMsg(pEntity, pDmId, pMsg);
}

OaRtn alCfgReport(AlCfg *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  return alSvcReport(pEntity, pResInfo, priLvl);
}
