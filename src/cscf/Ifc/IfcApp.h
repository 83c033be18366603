// The flat Ifc interface: one function per operation of the store, the cluster id first. The
// writing forwards first ask the HA client whether the cluster has an active server.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/Ifc/IfcType.h"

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
