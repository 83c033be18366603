/*
 * Gives callers one entry point to the shared-memory store, forwarding to the Fn functions with
 * the arguments unchanged. Calls that read, check, count, rewind or print go straight through.
 * Calls that insert, update, delete, rebuild, sync, clean or reset first pass activeServer, and
 * without an active server they return uFalse and the Fn function is not called. The IfcInit*Data
 * functions stand apart: they touch only the record the caller hands in, not the store.
 */
#include "cscf/Ifc/IfcApp.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcFunc.h"
#include "cscf/Ifc/IfcShm.h"
#include "cscf/Ifc/IfcUtil.h"
#include "platform/Ha/Ha.h"

namespace {

// The store is changed only for a cluster that has an active server somewhere.
bool activeServer(uint32_t vc) {
  // Filled by the lookup but not used afterwards; only the return code decides the answer.
  xVServerID vs = 0;
  // Any code other than haRtn_SUCCESS counts as no active server, so a lookup that fails for
  // another reason blocks the change too.
  if (haGetActVServer(static_cast<xVClustID>(vc), &vs) != haRtn_SUCCESS) {
    ULOG(APP, MIN, "VC ID %d is Not ACTIVE Server it's ERROR", static_cast<int>(vc));
    return false;
  }
  return true;
}

}  // namespace

Boolean IfcInit(GssEntity *pGssEntity) { return FnShmInit(pGssEntity); }

Boolean IfcInit(const char *blkName, GssEntity *mGssEntity, Boolean *mShmExist) {
  return FnShmInit(blkName, mGssEntity, mShmExist);
}

IfcRtn IfcCheck(uint32_t IfcVcId, IFCReqType *reqData, IFCResType *resData) {
  return FnIfcCheck(IfcVcId, reqData, resData);
}

Boolean IfcGetBarringInfo(uint32_t IfcVcId, const char *puid, Boolean *barrInd) {
  return FnGetBarringInfoShm(IfcVcId, puid, barrInd);
}

Boolean IfcGetSvcDomInfo(uint32_t IfcVcId, const char *puid, IfcSvcDomType *svcDom) {
  return FnGetSvcDomShm(IfcVcId, puid, svcDom);
}

Boolean IfcGetChargingInfo(uint32_t IfcVcId, const char *puid, CscfChrgAddr *chaInfo) {
  return FnGetChargingInfo(IfcVcId, puid, chaInfo);
}

Boolean IfcGetPUIDByPrid(uint32_t IfcVcId, const char *prid, GetPUIDType *getPuid) {
  return FnGetPUIDByPridShm(IfcVcId, prid, getPuid);
}

Boolean IfcGetIFCBySharedIfc(uint32_t IfcVcId, int shIfc, IfcSharedIfcList *pIFC) {
  return FnGetSharedIFCShm(IfcVcId, shIfc, pIFC);
}

int IfcGetPUIDCnt(uint32_t IfcVcId) { return FnGetPUIDCnt(IfcVcId); }

int IfcGetIFCCnt(uint32_t IfcVcId) { return FnGetIFCCnt(IfcVcId); }

// The caller's own pointer is passed by address for FnGetPUIDShm to set; this layer makes no copy
// of the record.
Boolean IfcGetPUID(uint32_t IfcVcId, const char *puid, IfcPUIDdataType **retPUID) {
  return FnGetPUIDShm(IfcVcId, puid, retPUID);
}

Boolean IfcGetIFC(uint32_t IfcVcId, int priority, int sIfcId, IfcIFCdataType **retIFC) {
  return FnGetIFCShm(IfcVcId, priority, sIfcId, retIFC);
}

Boolean IfcRewindPUIDShm(uint32_t IfcVcID, const char *puid) {
  return FnRewindPUIDShm(IfcVcID, puid);
}

Boolean IfcGetNextPUIDShm(uint32_t IfcVcID, char **puid, uint32_t *puidlen,
                          IfcPUIDdataType **mPUIdData) {
  return FnGetNextPUIDShm(IfcVcID, puid, puidlen, mPUIdData);
}

Boolean IfcExistIFC(uint32_t vcId, const char *puid) { return FnExistIFC(vcId, puid); }

// A null spt also returns uTrue, so the result does not tell whether a record was prepared.
Boolean IfcInitSPTData(IfcSPTdataType *spt) {
  if (spt == nullptr) return uTrue;
  memset(spt, 0, sizeof(*spt));
  // Has to follow the memset, which would otherwise set the field back to zero.
  spt->mSessionCase = IFC_HSSSESS_MAX;
  return uTrue;
}

Boolean IfcInitIFCData(IfcIFCdataType *ifc) {
  if (ifc == nullptr) return uTrue;
  memset(ifc, 0, sizeof(*ifc));
  // Iterates by reference over every element of mSptData, not just those in use, so an entry
  // filled in later already starts from IFC_HSSSESS_MAX. A loop by value would change only copies.
  for (IfcSPTdataType &s : ifc->mSptData) s.mSessionCase = IFC_HSSSESS_MAX;
  return uTrue;
}

Boolean IfcInitPUIDData(IfcPUIDdataType *puid) {
  if (puid != nullptr) memset(puid, 0, sizeof(*puid));
  return uTrue;
}

Boolean IfcInsertPUIDShm(uint32_t IfcVcId, IfcPUIDdataType *puid, Boolean chgFlag) {
  // uFalse has two sources here: the missing active server, which activeServer logs, or the result
  // of FnInsertPUIDShm itself. The same holds for the other guarded calls below.
  return activeServer(IfcVcId) ? FnInsertPUIDShm(IfcVcId, puid, chgFlag) : uFalse;
}

Boolean IfcInsertIFCShm(uint32_t IfcVcId, IfcIFCdataType *ifc, Boolean chgFlag) {
  if (!activeServer(IfcVcId)) return uFalse;
  Boolean r = FnInsertIfcShm(IfcVcId, ifc, chgFlag);
  // Reached only once the guard has passed, so a blocked insert leaves the activeServer message
  // and not this one.
  ULOG(APP, DEB0, "IFC Insert iFC Shm Result %d", static_cast<int>(r));
  return r;
}

Boolean IfcUpdatePUIDShm(uint32_t IfcVcId, IfcPUIDdataType *puid, Boolean ChgFlag) {
  return activeServer(IfcVcId) ? FnUpdatePUIDShm(IfcVcId, puid, ChgFlag) : uFalse;
}

Boolean IfcUpdateIFCShm(uint32_t IfcVcId, IfcIFCdataType *ifc, Boolean ChgFlag) {
  return activeServer(IfcVcId) ? FnUpdateIfcShm(IfcVcId, ifc, ChgFlag) : uFalse;
}

Boolean IfcDelPUIDShm(uint32_t IfcVcId, const char *puid) {
  return activeServer(IfcVcId) ? FnDelPUIDShm(IfcVcId, puid) : uFalse;
}

Boolean IfcDelIFCShm(uint32_t IfcVcId, int priority, int sIfcId) {
  return activeServer(IfcVcId) ? FnDelIfcShm(IfcVcId, priority, sIfcId) : uFalse;
}

Boolean IfcRebuildSHM(uint32_t IfcVcId) {
  return activeServer(IfcVcId) ? FnRebuilShm(IfcVcId) : uFalse;
}

Boolean IfcSyncPUID(uint32_t IfcVcId, const void *key, int keylen) {
  return activeServer(IfcVcId) ? FnSyncPUIDShm(IfcVcId, key, keylen) : uFalse;
}

Boolean IfcSyncIFCShm(uint32_t IfcVcId, const void *key, int keylen) {
  return activeServer(IfcVcId) ? FnSyncIFCShm(IfcVcId, key, keylen) : uFalse;
}

Boolean IfcCleanChgShm(uint32_t IfcVcId) {
  return activeServer(IfcVcId) ? FnCleanChgShm(IfcVcId) : uFalse;
}

Boolean IfcResetChgShm(uint32_t IfcVcId, int uid) {
  return activeServer(IfcVcId) ? FnResetChgShm(IfcVcId, uid) : uFalse;
}

// Not guarded, unlike IfcResetChgShm, which takes the same arguments: rewinding and reading on
// with IfcGetNextChgShm also go ahead when the cluster has no active server.
Boolean IfcRewindChgShm(uint32_t IfcVcID, int uid) { return FnRewindChgShm(IfcVcID, uid); }

Boolean IfcGetNextChgShm(uint32_t IfcVcID, IfcCHGdataType **mGetData, int *Uid) {
  return FnGetNextChgShm(IfcVcID, mGetData, Uid);
}

int IfcGetChgShmCnt(uint32_t IfcVcId) { return FnGetChgShmCnt(IfcVcId); }

Boolean IfcAddSPT(uint32_t IfcVcId, int priority, int sIfcId, const IfcSPTdataType *pSPT) {
  return activeServer(IfcVcId) ? FnAddSPTShm(IfcVcId, priority, sIfcId, pSPT) : uFalse;
}

// Idx is not range-checked at this level; it reaches FnDelSPTShm as given, together with the
// priority and sIfcId that select the entry.
Boolean IfcDelSPT(uint32_t IfcVcId, int priority, int sIfcId, int Idx) {
  return activeServer(IfcVcId) ? FnDelSPTShm(IfcVcId, priority, sIfcId, Idx) : uFalse;
}

Boolean IfcChgSPT(uint32_t IfcVcId, int priority, int sIfcId, int Idx, const IfcSPTdataType *pSPT) {
  return activeServer(IfcVcId) ? FnChgSPTShm(IfcVcId, priority, sIfcId, Idx, pSPT) : uFalse;
}

Boolean IfcGetSPT(uint32_t vcId, int priority, int sIfcId, int Idx, IfcSPTdataType *pSpt) {
  return FnGetSPTShm(vcId, priority, sIfcId, Idx, pSpt);
}

void IfcPrintPUID(uint32_t vcId, const char *Puid) { FnPrintPUID(vcId, Puid); }

void IfcPrintIFC(uint32_t vcId, int Priority, int sIfcId) { FnPrintIFC(vcId, Priority, sIfcId); }
