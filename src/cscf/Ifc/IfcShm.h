// The iFC store: one System V segment with the identity table (a plane per VEVE cluster), the
// iFC table and the change log (a plane per PLSM cluster), laid out by the Diameter-interface
// side (the creator form) and attached here (the reader form). Both sides compute the key, the
// capacities, the planes, the sizes and the table ids alike; the reader never reads a size from
// the creator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenShmHash.h"
#include "base/Gen/GenShmUId.h"
#include "base/Util/UShmHandler.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Ifc/IfcType.h"
#include "platform/Gss/GssEntity.h"
#include "platform/Scfg/ScfgParamList.h"
#include "sip/SipCom/SipUriUser.h"

GEN_SHM_HASH_DECLARE_KEYS(PUIDdataHASH, IfcPUIDdataType, sipUriKeyHexDump);
GEN_SHM_HASH_DECLARE(IFCdataHASH, IfcIFCdataType);
GEN_SHM_UID_DECLARE(CHGdataUID, IfcCHGdataType);

static_assert(sizeof(PUIDdataHASH_2_Entry) == 1136 && offsetof(PUIDdataHASH_2_Entry, mObj) == 20 &&
                  offsetof(PUIDdataHASH_2_Entry, mID) == 1124 &&
                  offsetof(PUIDdataHASH_2_Entry, mUserIdx) == 1128,
              "identity entry layout");
static_assert(sizeof(IFCdataHASH_2_Entry) == 33760 && offsetof(IFCdataHASH_2_Entry, mObj) == 20 &&
                  offsetof(IFCdataHASH_2_Entry, mID) == 33748 &&
                  offsetof(IFCdataHASH_2_Entry, mUserIdx) == 33752,
              "iFC entry layout");
static_assert(sizeof(CHGdataUID_2_Ele) == 156 && offsetof(CHGdataUID_2_Ele, mBase) == 4 &&
                  offsetof(CHGdataUID_2_Ele, mUserIdx) == 152,
              "change-log element layout");

// Capacities when their parameters are absent.
constexpr int32_t IFC_DEF_MAX_PUID = 10000;
constexpr int32_t IFC_DEF_MAX_IFC = SCFG_PARAM("CSCF_IFC_NUM").mDefaultNum();
constexpr int32_t IFC_DEF_MAX_CHG = SCFG_PARAM("CSCF_IFCCHG_NUM").mDefaultNum();
constexpr uint32_t IFC_HASH_ENT_PER_BUCKET = 4;
// Cluster ids kept of one block's list (the HA client's room).
constexpr uint32_t IFC_MAX_VC_LIST = 512;

// Process globals of the store.
extern UShmHandler *mShmHandler;
extern uint32_t gIfcShmKey;
extern PUIDdataHASH *pPUIDShm;
extern IFCdataHASH *pIFCShm;
extern CHGdataUID *pCHGShm;
extern IfcTableId TblId;
extern int32_t puidTblId, ifcTblId, chgTblId;
extern int32_t mMaxPUID, mMaxIFC, mMaxCHG;
extern uint32_t shmPuIdSize, shmIfcSize, shmChgSize, totalShmSize;
extern uint32_t mIfcShmOffSet, mChgShmOffSet;
extern uint32_t mComVCID;
extern Boolean bChgUSeFlag;
// The planes' clusters, in the HA client's order.
extern uint32_t IfcVeveVcCnt, IfcVeveVcList[IFC_MAX_VC_LIST];
extern uint32_t IfcPlsmVcCnt, IfcPlsmVcList[IFC_MAX_VC_LIST];

// Reader form: attaches the store laid out by its creator; pGssEntity may be null.
Boolean FnShmInit(GssEntity *pGssEntity);
// Creator form (the store's owner): lays the store out, or binds to the one a previous run laid
// out (*mShmExist set when given). blkName names the block whose id the tables carry.
Boolean FnShmInit(const char *blkName, GssEntity *mGssEntity, Boolean *mShmExist);
// The creator's per-table steps, in this order after the segment is open.
Boolean FnInitPUIDShm(int IfcvcCnt, const uint32_t *IfcvcList, int tblId, GssEntity *pGssEntity);
Boolean FnInitIFCShm(int IfcvcCnt, const uint32_t *IfcvcList, int tblId, GssEntity *pGssEntity);
Boolean FnInitCHGShm(int IfcvcCnt, const uint32_t *IfcvcList, int tblId, GssEntity *pGssEntity);

// The three table sizes and their sum for the given cluster counts and capacities, in 64 bits.
struct IfcShmSizes {
  uint64_t mPuid;
  uint64_t mIfc;
  uint64_t mChg;
  uint64_t mTotal;
};
// uFalse for a negative capacity or a user area of 4 GiB or more (the sizes are still written).
Boolean ifcShmCalcSizes(uint32_t veveCnt, uint32_t plsmCnt, int32_t maxPuid, int32_t maxIfc,
                        int32_t maxChg, IfcShmSizes *out);
// The table id of a block and sequence: the IfcTableId bytes read as one word.
int32_t ifcShmTableId(uint8_t blkId, int16_t seq);

// ---- reads: records are handed out as pointers into the segment; nothing takes a lock.
Boolean FnGetPUIDShm(uint32_t IfcVCId, const char *puid, IfcPUIDdataType **pPUID);
Boolean FnGetIFCShm(uint32_t IfcVCId, int priority, int sIfcId, IfcIFCdataType **pIFC);
Boolean FnGetBarringInfoShm(uint32_t IfcVCId, const char *puid, Boolean *barrInd);
Boolean FnGetSvcDomShm(uint32_t IfcVCId, const char *puid, IfcSvcDomType *svcDom);
Boolean FnGetChargingInfo(uint32_t IfcVCId, const char *puid, CscfChrgAddr *chaInfo);
// At most 5 identities: a sixth ends the search with a line, the 5 found kept.
Boolean FnGetPUIDByPridShm(uint32_t IfcVCId, const char *prid, GetPUIDType *getPuid);
Boolean FnGetSharedIFCShm(uint32_t IfcVCId, int sharedIFCId, IfcSharedIfcList *pList);
int FnGetPUIDCnt(uint32_t IfcVCId);
int FnGetIFCCnt(uint32_t IfcVCId);
// Walk of an identity plane (puid: only the bucket of that text); moves the plane's cursor.
Boolean FnRewindPUIDShm(uint32_t IfcVcID, const char *puid);
Boolean FnGetNextPUIDShm(uint32_t IfcVcID, char **puid, uint32_t *puidlen,
                         IfcPUIDdataType **mPUIdData);
Boolean FnExistIFC(uint32_t vcId, const char *puid);
// Exchange sorts by priority (unstable on equal priorities), counts clamped to 40.
void FnSortPuidIfc(IfcPUIDdataType *pPUID);
void FnSortIfc(IfcSharedIfcList *data);

// ---- writers and the change log (the owner's side).
Boolean FnInsertPUIDShm(uint32_t IfcVCId, IfcPUIDdataType *puid, Boolean chgFlag);
Boolean FnUpdatePUIDShm(uint32_t IfcVCId, IfcPUIDdataType *puid, Boolean ChgFlag);
Boolean FnDelPUIDShm(uint32_t IfcVCId, const char *puid);
Boolean FnInsertIfcShm(uint32_t IfcVCId, IfcIFCdataType *ifc, Boolean chgFlag);
Boolean FnUpdateIfcShm(uint32_t IfcVCId, IfcIFCdataType *ifc, Boolean ChgFlag);
Boolean FnDelIfcShm(uint32_t IfcVCId, int priority, int sIfcId);
Boolean FnAddSPTShm(uint32_t vcId, int priority, int sIfcId, const IfcSPTdataType *pSpt);
Boolean FnDelSPTShm(uint32_t vcId, int priority, int sIfcId, int idx);
Boolean FnChgSPTShm(uint32_t vcId, int priority, int sIfcId, int idx, const IfcSPTdataType *pSpt);
Boolean FnGetSPTShm(uint32_t vcId, int priority, int sIfcId, int idx, IfcSPTdataType *pSpt);
Boolean FnSyncPUIDShm(uint32_t IfcVCId, const void *key, int keylen);
Boolean FnSyncIFCShm(uint32_t IfcVCId, const void *key, int keylen);
Boolean FnRebuilShm(uint32_t IfcVCId);
Boolean FnSetChgShm(uint32_t IfcVCId, const IfcCHGdataType *mChgData);
int FnGetChgShmCnt(uint32_t IfcVCId);
Boolean FnRewindChgShm(uint32_t IfcVcID, int uid);
Boolean FnGetNextChgShm(uint32_t IfcVcID, IfcCHGdataType **mGetData, int *Uid);
Boolean FnResetChgShm(uint32_t IfcVCId, int uid);
Boolean FnCleanChgShm(uint32_t IfcVCId);

// Forgets the store of this process (tests): deletes the table objects and the handler.
void ifcShmResetForTest();
