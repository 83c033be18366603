// The OAM agent library's door for the application: start-up (interface file, OAM interface,
// OAM common shared memory, agent manager with the enabled service libraries, library log),
// the callbacks between the OAM interface, the manager and the application, the report,
// parameter and trace-job services, and the call-trace check and report helpers.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "platform/Oal/AlMg.h"
#include "platform/Oal/AlMgTrs.h"
#include "platform/Oal/OalApi.h"
#include "platform/Oam/OaIf.h"
#include "platform/Oam/OaIfIni.h"
#include "platform/Oam/OaLog.h"
#include "platform/Oam/OamShm.h"
#include "platform/Scfg/ScfgParamList.h"

class BkWorld;
class IpcEntity;
struct StatTableInfo;

union OalCbParm {
  OalStatus mStatus;  // oalNotify_StatusChanged
  OalReq *mReqInfo;   // oalNotify_RequestReport; valid during the call
};

typedef OalRtn (*OalCallback)(OalLib lib, OalNotify notify, OalCbParm *parm, void *userPtr);

struct OalCallbackInfo {
  OalCallback mCallback;
  void *mUserPtr;
};

struct OalInitOpt {
  BkWorld *mBk;
  OalBlkInfo mBlkInfo;
  uint32_t mLibMask;  // the libraries wanted, bits of g_LibMask
  OalCallbackInfo mCallbackInfo;
  Boolean mIsIpcInit;  // the IPC transport starts inter-block messaging itself
  StatTableInfo *mStatTableInfo;
};

// The library handle, one per process.
struct OalEntity {
  OaIf *mOaIf;
  OaIfTxBuffer mTxBuffer;
  AlMg *mAlMg;
  OalCallbackInfo mCbInfo;
  OaLog *mOaLog;  // slot 0: the library log
  int32_t mSemId[oalLib_Max];
  char *mShmPtr[oalLib_Max];
  Boolean mIsShmAttach[oalLib_Max];
  void *pShm;  // the OAM common shared memory
  // What start-up made for the interface and the manager, kept for the life of the handle.
  OaIfIniOamcInfoList *mOamcList;
  OaIfConnInfo *mConnInfo;
  AlDmInfo *mDmInfo;
};

extern OalEntity *g_OalEntity;

// The options fixed for this process (Trace and Test, OAM over TCP) and oalInit into
// g_OalEntity; a null callback is ccOalCbFn.
Boolean ccOalInit(BkWorld *world, char *myBlkName, unsigned myInst, OalCallback cbFn,
                  void *userPtr);
Boolean ccOalInit(OalEntity *pEntity);
// The default callback: logs and answers nothing.
OalRtn ccOalCbFn(OalLib libType, OalNotify notify, OalCbParm *pParm, void *userPtr);

OalRtn oalInit(OalInitOpt *pOpt, OalEntity **ppNewEntity);
OalRtn oalInitLog(unsigned idx, char *pFileName, OalEntity *pEntity);
OalRtn oalGetMsgBdlInfo(AlMsgBdlInfo *pInfo);
OalRtn oalTerm(OalEntity *pEntity);
OalRtn oalSetIpcEntity(OalEntity *pEntity, IpcEntity *pIpcEntity);
OalRtn oalGetIpcEntity(OalEntity *pEntity, IpcEntity **ppIpcEntity);
OalRtn oalSemLock(OalEntity *pEntity);
OalRtn oalSemUnlock(OalEntity *pEntity);

// The callbacks oalInit installs; the user pointer is the handle.
OaRtn sOalIfEventCb(OaBlkPhy *pSrcId, OaIfEvent event, void *pUserPtr);
OaRtn sOalIfRecvCb(OaBlkPhy *pSrcId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen,
                   void *pUserPtr);
OaRtn sOalNotifyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm *pParm, void *userPtr);

// ---- report, parameter and trace-job services

constexpr const char *OAMA_OAMC_SHMKEY_NAME = SCFG_SHMKEY("OAMA_OAMC_SHMKEY").mName;
constexpr const char *OAMA_OARM_SHMKEY_NAME = SCFG_SHMKEY("OAMA_OARM_SHMKEY").mName;
constexpr const char *OAMA_OARM_SEMKEY_NAME = SCFG_SEMKEY("OAMA_OARM_SEMKEY").mName;
constexpr uint32_t OAL_TRACE_JOB_SLOT_LEN = 544;
constexpr uint32_t OAL_TRACE_JOB_SHM_SIZE = OAL_TRACE_JOB_SLOT_LEN * OAL_MAX_TRACE_JOB_NUM;
constexpr uint32_t OAL_CPU_LOAD_SHM_SIZE = 1024;
constexpr uint32_t OAL_CPU_LOAD_PC = 0x500;

OalRtn oalReport(OalEntity *pEntity, OalLib libType, OalRes *pRes, OalPriLvl priLvl);
OalRtn oalConfReport(OalEntity *pEntity, OalRes *pRes, OalPriLvl priLvl);
char *oalGetParam(OalParaList *pParaList, const char *pParaName);
OalRtn oalGetShmStatTable(OalEntity *pEntity, unsigned item, char *pTableName, unsigned char vClust,
                          char **shm);
OalRtn oalGetCpuLoad(OalEntity *pEntity, float *pCpuLoad, FltAlarmLevel *pRetLevel,
                     unsigned allowTime);
OalRtn oalAttachTraceJobShm(OalEntity *pEntity);
// jobInfo has room for OAL_MAX_TRACE_JOB_NUM jobs.
OalRtn oalGetTraceJob(OalEntity *pEntity, OalTraceReqRegData *jobInfo, unsigned *jobCnt);
OalRtn oalPrintTraceJob(OalEntity *pEntity);
OalRtn oalGetTraceJob(OalEntity *pEntity, unsigned protocolType, OalTraceItem *pItem,
                      OalTraceJobIdList *pJobIdList);

// ---- call-trace check and report helpers

// The longest detail one trace answer carries: what a pack over TCP holds.
constexpr uint32_t OAL_TRACE_DETAIL_MAX = 64035;

Boolean ccCheckTrace_SIP(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd,
                         CcTrcJobs *jobs);
Boolean ccCheckTrace_DIAMETER(const char *SrcIP, const char *DestIP, const char *PUID,
                              const char *PRID, CcTrcJobs *jobs);
Boolean ccCheckTrace_DNS(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd,
                         CcTrcJobs *jobs);
Boolean ccCheckTrace_SVC(const char *SrcIP, const char *DestIP, const char *Cg, const char *Cd,
                         CcTrcJobs *jobs);
Boolean ccCheckTrace_mVoIP_SIP(const char *CgDn, const char *CdDn, const char *CgSvc,
                               const char *CdSvc, CcTrcJobs *jobs);
Boolean ccCheckTrace_mVoIP_MSCS(const char *CgDn, const char *CdDn, const char *CgSvc,
                                const char *CdSvc, CcTrcJobs *jobs);
Boolean ccCheckTrace_mVoIP_mSS(const char *Dn, const char *Svc, CcTrcJobs *jobs);

Boolean ccReportTrace_SIP(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP, const char *Cg,
                          const char *Cd, const char *brief, const char *detail,
                          const timeval *pTv);
Boolean ccReportTrace_DIAMETER(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP,
                               const char *PUID, const char *PRID, const char *brief,
                               const char *detail, const timeval *pTv);
Boolean ccReportTrace_DNS(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP, const char *Cg,
                          const char *Cd, const char *brief, const char *detail,
                          const timeval *pTv);
Boolean ccReportTrace_SVC(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP, const char *Cg,
                          const char *Cd, const char *brief, const char *detail,
                          const timeval *pTv);
Boolean ccReportTrace_mVoIP_SIP(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP,
                                const char *CgDn, const char *CdDn, const char *CgSvc,
                                const char *CdSvc, Boolean result, const char *resultMsg,
                                const char *brief, const char *detail, const timeval *pTv);
Boolean ccReportTrace_mVoIP_MSCS(CcTrcJobs *jobs, const char *SrcIP, const char *DestIP,
                                 const char *CgDn, const char *CdDn, const char *CgSvc,
                                 const char *CdSvc, Boolean result, const char *resultMsg,
                                 const char *brief, const char *detail, const timeval *pTv);
Boolean ccReportTrace_mVoIP_mSS(CcTrcJobs *jobs, const char *SrcIP, OalTraceIPType SrcIPType,
                                const char *DestIP, OalTraceIPType DestIPType, const char *Dn,
                                const char *Svc, Boolean result, const char *resultMsg,
                                const char *brief, const char *detail, const timeval *pTv);
