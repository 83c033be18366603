/*
 * Fills configuration rows and profile records for the iFC store and hands them to the store's own
 * functions. Store setup goes through FnShmInit. A profile row is first turned into a fixed-size
 * record by toRecord, which starts from the store's own initializer, and then inserted by
 * FnInsertPUIDShm or FnInsertIfcShm. Nothing is kept here between calls, so the result depends on
 * the arguments and on the shared memory the process has open.
 */
#include "sim/ifcstore/SimIfcStore.h"

#include <cstdio>
#include <memory>

#include "cscf/Ifc/IfcApp.h"
#include "cscf/Ifc/IfcShm.h"

bool SimIfcStore::addConfig(SimCfgWriter &w, const Config &cfg) {
  if (cfg.mKey != 0 && !w.addShmKey("CSCF_SSD_SHMKEY", cfg.mKey)) return false;
  const struct {
    const char *name;
    const char *value;
  } params[] = {{"CSCF_BINDING_NUM", cfg.mBindingNum},
                {"CSCF_IFC_NUM", cfg.mIfcNum},
                {"CSCF_IFCCHG_NUM", cfg.mIfcChgNum}};
  // Stops at the first parameter the writer refuses; rows added before it stay in the writer.
  for (const auto &p : params) {
    if (p.value != nullptr && !w.addSysParam(p.name, p.value)) return false;
  }
  return true;
}

// The existed flag is written even when the call fails, so a caller should look at the return
// value first.
bool SimIfcStore::create(const char *blkName, bool *existed, GssEntity *gss) {
  Boolean exist = uFalse;
  Boolean ok = FnShmInit(blkName, gss, &exist);
  if (existed != nullptr) *existed = exist == uTrue;
  return ok == uTrue;
}

namespace {

// N is deduced from the field, so the bound follows the record's layout: a field of 8 bytes given
// "abcdefghij" holds "abcdefg" and the NUL.
template <size_t N>
void put(char (&field)[N], const std::string &text) {
  snprintf(field, N, "%s", text.c_str());
}

}  // namespace

void SimIfcStore::toRecord(const Identity &row, uint32_t vc, IfcPUIDdataType *rec) {
  IfcInitPUIDData(rec);
  rec->mVCID = static_cast<uint8_t>(vc);
  put(rec->mPuid, row.mPuid);
  put(rec->mPrid, row.mPrid);
  rec->mBarringInd = row.mBarred ? uTrue : uFalse;
  rec->mServiceDomain = row.mDomain;
  put(rec->mPriCCFAddr, row.mPriCcf);
  put(rec->mSecCCFAddr, row.mSecCcf);
  put(rec->mPriECFAddr, row.mPriEcf);
  put(rec->mSecECFAddr, row.mSecEcf);
  // The count stored is the count copied: with a limit of 40, a row of 45 keys gives 40 entries
  // and mIfcCnt 40, the last five being left out.
  size_t n = row.mKeys.size() < IFC_MAX_IFC_PER_PUID ? row.mKeys.size() : IFC_MAX_IFC_PER_PUID;
  for (size_t i = 0; i < n; ++i) rec->mIfc.ifcData[i] = row.mKeys[i];
  rec->mIfcCnt = static_cast<int16_t>(n);
}

void SimIfcStore::toRecord(const Trigger &row, IfcSPTdataType *rec) {
  IfcInitSPTData(rec);
  rec->mIsNegated = row.mNegated ? 1 : 0;
  rec->mIdx = row.mIdx;
  rec->mGroup = static_cast<int16_t>(row.mGroup);
  rec->mSptType = row.mType;
  rec->mSessionCase = row.mSessionCase;
  rec->mRegiTypeCnt = static_cast<int8_t>(row.mRegiTypeCnt);
  rec->mRegiType = row.mRegiType;
  // The type decides which record fields take mText and mContent; for types without a case here
  // both texts are ignored and the initializer's values stay.
  switch (row.mType) {
    case IFC_REQUEST_URI:
      put(rec->mRequestUri, row.mText);
      break;
    case IFC_METHOD:
      put(rec->mMethod, row.mText);
      break;
    case IFC_SIP_HEADER:
      put(rec->mSipHeader, row.mText);
      put(rec->mSipContent, row.mContent);
      break;
    case IFC_SDP_LINE:
      put(rec->mSdpLine, row.mText);
      put(rec->mSdpContent, row.mContent);
      break;
    default:
      break;
  }
}

void SimIfcStore::toRecord(const Criteria &row, IfcIFCdataType *rec) {
  IfcInitIFCData(rec);
  rec->mIsCNF = row.mCnf ? 1 : 0;
  rec->mSharedIFC = row.mSharedId;
  rec->mPriority = row.mPriority;
  rec->mProfilePartIndicator = row.mPart;
  put(rec->mApplicationServer, row.mServer);
  put(rec->mServiceInfo, row.mServiceInfo);
  rec->mDefaultHandling = row.mHandling;
  rec->mIncludeRegisterRequest = row.mIncludeRequest ? uTrue : uFalse;
  rec->mIncludeRegisterResponse = row.mIncludeResponse ? uTrue : uFalse;
  size_t n =
      row.mTriggers.size() < IFC_MAX_SPT_PER_IFC ? row.mTriggers.size() : IFC_MAX_SPT_PER_IFC;
  // Each trigger is initialized and filled in place in the record's array, in the row's order.
  for (size_t i = 0; i < n; ++i) toRecord(row.mTriggers[i], &rec->mSptData[i]);
  rec->mSptCnt = static_cast<int32_t>(n);
}

bool SimIfcStore::addIdentity(uint32_t vc, const Identity &row, bool chg) {
  IfcPUIDdataType rec;
  toRecord(row, vc, &rec);
  return FnInsertPUIDShm(vc, &rec, chg ? uTrue : uFalse) == uTrue;
}

bool SimIfcStore::addCriteria(uint32_t vc, const Criteria &row, bool chg) {
  // The record holds a whole array of triggers with their texts, so it is kept on the heap, not on
  // the stack.
  std::unique_ptr<IfcIFCdataType> rec(new IfcIFCdataType);
  toRecord(row, rec.get());
  return FnInsertIfcShm(vc, rec.get(), chg ? uTrue : uFalse) == uTrue;
}
