// The measurement library: statistics tables in a segment of their own, read by the OAM
// centre. Until it is built its entry points are stand-ins that refuse; this process never
// starts it.
#pragma once

#include "platform/Oal/AlType.h"
#include "platform/Oam/OaMsg.h"

class BkWorld;
class AlMsr;
struct StatTableInfo;  // the application's description of its statistics tables

OaRtn alMsrInit(BkWorld *pBk, AlNotifyCb ntfyCb, void *userPtr, OaMsgFmt *pMsg, int shmKey,
                int semKey, StatTableInfo *pTableInfo, AlMsr **ppNewEntity);
OaRtn alMsrTerm(AlMsr *pEntity);
OaRtn alMsrRecvMsg(AlMsr *pEntity, OaBlkPhy *pDmId, OaMsgFmt *pMsg);
OaRtn alMsrReport(AlMsr *pEntity, OalRes *pResInfo, OalPriLvl priLvl);
OaRtn alMsrPrintShmTable(AlMsr *pEntity);
OaRtn alMsrSemLock(AlMsr *pEntity);
OaRtn alMsrSemUnlock(AlMsr *pEntity);
OaRtn alMsrGetShmStatTable(AlMsr *pEntity, unsigned item, const char *pTableName,
                           unsigned char vClust, char **shm);
