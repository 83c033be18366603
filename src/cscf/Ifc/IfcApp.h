// The flat Ifc interface: one function per operation of the store, the cluster id first. The
// writing forwards first ask the HA client whether the cluster has an active server.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Ifc/IfcType.h"
#include "platform/Gss/GssEntity.h"

// Attach (the reader form) and the owner's creator form.
Boolean IfcInit(GssEntity *pGssEntity);
Boolean IfcInit(const char *blkName, GssEntity *mGssEntity, Boolean *mShmExist);

// Evaluation: run with mPriority -1, then with the position each trigger returned.
IfcRtn IfcCheck(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData);

// Reads (no active-server check).
Boolean IfcGetBarringInfo(uint32_t IfcVcId, const char *puid, Boolean *barrInd);
Boolean IfcGetSvcDomInfo(uint32_t IfcVcId, const char *puid, IfcSvcDomType *svcDom);
Boolean IfcGetChargingInfo(uint32_t IfcVcId, const char *puid, CscfChrgAddr *chaInfo);
Boolean IfcGetPUIDByPrid(uint32_t IfcVcId, const char *prid, GetPUIDType *getPuid);
Boolean IfcGetIFCBySharedIfc(uint32_t IfcVcId, int shIfc, IfcSharedIfcList *pIFC);
int IfcGetPUIDCnt(uint32_t IfcVcId);
int IfcGetIFCCnt(uint32_t IfcVcId);
Boolean IfcGetPUID(uint32_t IfcVcId, const char *puid, IfcPUIDdataType **retPUID);
Boolean IfcGetIFC(uint32_t IfcVcId, int priority, int sIfcId, IfcIFCdataType **retIFC);
Boolean IfcRewindPUIDShm(uint32_t IfcVcID, const char *puid);
Boolean IfcGetNextPUIDShm(uint32_t IfcVcID, char **puid, uint32_t *puidlen,
                          IfcPUIDdataType **mPUIdData);
Boolean IfcExistIFC(uint32_t vcId, const char *puid);

// Initialisers: a cleared record, every trigger without a session case.
Boolean IfcInitSPTData(IfcSPTdataType *spt);
Boolean IfcInitIFCData(IfcIFCdataType *ifc);
Boolean IfcInitPUIDData(IfcPUIDdataType *puid);

// Writers, change log and trigger edits (active-server check where the store is changed).
Boolean IfcInsertPUIDShm(uint32_t IfcVcId, IfcPUIDdataType *puid, Boolean chgFlag);
Boolean IfcInsertIFCShm(uint32_t IfcVcId, IfcIFCdataType *ifc, Boolean chgFlag);
Boolean IfcUpdatePUIDShm(uint32_t IfcVcId, IfcPUIDdataType *puid, Boolean ChgFlag);
Boolean IfcUpdateIFCShm(uint32_t IfcVcId, IfcIFCdataType *ifc, Boolean ChgFlag);
Boolean IfcDelPUIDShm(uint32_t IfcVcId, const char *puid);
Boolean IfcDelIFCShm(uint32_t IfcVcId, int priority, int sIfcId);
Boolean IfcRebuildSHM(uint32_t IfcVcId);
Boolean IfcSyncPUID(uint32_t IfcVcId, const void *key, int keylen);
Boolean IfcSyncIFCShm(uint32_t IfcVcId, const void *key, int keylen);
Boolean IfcCleanChgShm(uint32_t IfcVcId);
Boolean IfcResetChgShm(uint32_t IfcVcId, int uid);
Boolean IfcRewindChgShm(uint32_t IfcVcID, int uid);
Boolean IfcGetNextChgShm(uint32_t IfcVcID, IfcCHGdataType **mGetData, int *Uid);
int IfcGetChgShmCnt(uint32_t IfcVcId);
Boolean IfcAddSPT(uint32_t IfcVcId, int priority, int sIfcId, const IfcSPTdataType *pSPT);
Boolean IfcDelSPT(uint32_t IfcVcId, int priority, int sIfcId, int Idx);
Boolean IfcChgSPT(uint32_t IfcVcId, int priority, int sIfcId, int Idx, const IfcSPTdataType *pSPT);
Boolean IfcGetSPT(uint32_t vcId, int priority, int sIfcId, int Idx, IfcSPTdataType *pSpt);

// Printers of a stored record (to the log at DEB3).
void IfcPrintPUID(uint32_t vcId, const char *Puid);
void IfcPrintIFC(uint32_t vcId, int Priority, int sIfcId);
