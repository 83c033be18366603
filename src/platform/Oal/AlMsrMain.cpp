// Stand-ins of the measurement library's entry points: each refuses with a MIN line.
#include "platform/Oal/AlMsrMain.h"

#include "platform/Oal/AlUtilInt.h"

OaRtn alMsrInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg, int shmKey,
                int semKey, StatTableInfo *pTableInfo, AlMsr **ppNewEntity) {
  (void)pBk;
  (void)ntfyCb;
  (void)userPtr;
  (void)pMsg;
  (void)shmKey;
  (void)semKey;
  (void)pTableInfo;
  (void)ppNewEntity;
  ALLOG(MIN, "alMsrInit: measurement library not built");
  return oaRtnFail;
}

namespace {

OaRtn refuse(const char *fn, const void *pEntity) {
  if (pEntity == nullptr) {
    ALLOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  ALLOG(MIN, "%s: measurement library not built", fn);
  return oaRtnFail;
}

}  // namespace

OaRtn alMsrTerm(AlMsr *pEntity) { return refuse(__func__, pEntity); }

OaRtn alMsrRecvMsg(AlMsr *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg) {
  (void)pDmId;
  (void)pMsg;
  return refuse(__func__, pEntity);
}

OaRtn alMsrReport(AlMsr *pEntity, OalRes *pResInfo, OalPriLvl priLvl) {
  (void)pResInfo;
  (void)priLvl;
  return refuse(__func__, pEntity);
}

OaRtn alMsrPrintShmTable(AlMsr *pEntity) { return refuse(__func__, pEntity); }

OaRtn alMsrSemLock(AlMsr *pEntity) { return refuse(__func__, pEntity); }

OaRtn alMsrSemUnlock(AlMsr *pEntity) { return refuse(__func__, pEntity); }

OaRtn alMsrGetShmStatTable(AlMsr *pEntity, unsigned item, const char *pTableName,
                           unsigned char vClust, char **shm) {
  (void)item;
  (void)pTableName;
  (void)vClust;
  (void)shm;
  return refuse(__func__, pEntity);
}
