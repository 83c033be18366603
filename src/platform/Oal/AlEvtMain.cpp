// Stand-ins of the event library's entry points: each refuses with a MIN line.
#include "platform/Oal/AlEvtMain.h"

#include "platform/Oal/AlUtilInt.h"

OaRtn alEvtInit(AlMgInfo *pMgInfo, AlEvt **ppNewEntity) {
  (void)pMgInfo;
  (void)ppNewEntity;
  ALLOG(MIN, "create AlEvt fail(%s)", "event library not built");
  return oaRtnFail;
}

OaRtn alEvtTerm(AlEvt *pEntity) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  ALLOG(MIN, "alEvtTerm: event library not built");
  return oaRtnFail;
}

OaRtn alEvtRecvMsg(AlEvt *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  (void)pEntity;
  (void)pDmId;
  (void)pMsg;
  ALLOG(MIN, "alEvtRecvMsg: event library not built");
  return oaRtnFail;
}

OaRtn alEvtReport(AlEvt *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  (void)pEntity;
  (void)pResInfo;
  (void)priLvl;
  ALLOG(MIN, "alEvtReport: event library not built");
  return oaRtnFail;
}
