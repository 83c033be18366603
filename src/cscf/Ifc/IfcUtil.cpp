/*
 * Builds minimal test records for the iFC store and dumps stored records to the debug log. The two
 * insert functions fill a zeroed record, log it and hand it to the insert calls of the application
 * interface. The two print functions look a record up in the segment and log it field by field
 * through the returned pointer, without copying it first. Texts and counts read there are bounded
 * by their arrays, because another process writes them.
 */
#include "cscf/Ifc/IfcUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Ifc/IfcShm.h"

namespace {

// A text of the segment, within its field.
#define IFC_FIELD(f) static_cast<int>(strnlen((f), sizeof(f))), (f)

// Copies with truncation and always ends the text with a NUL. A null source leaves the destination
// as it was, which is an empty text here because the callers zero the record first.
void putText(char *dst, size_t size, const char *src) {
  if (src == nullptr) return;
  snprintf(dst, size, "%s", src);
}

}  // namespace

// Logs and inserts an identity that refers to exactly one iFC, the one with the given priority and
// shared id 0. Returns uFalse when the insert does not report uTrue. A null puid or prid becomes
// an empty text.
Boolean FnTestInsertPUID(int mMyVCID, const char *puid, const char *prid, int priority) {
  IfcPUIDdataType rec;
  memset(&rec, 0, sizeof(rec));
  rec.mVCID = static_cast<uint8_t>(mMyVCID);
  putText(rec.mPuid, sizeof(rec.mPuid), puid);
  putText(rec.mPrid, sizeof(rec.mPrid), prid);
  rec.mBarringInd = uFalse;
  putText(rec.mPriCCFAddr, sizeof(rec.mPriCCFAddr), "pccf.ifc-test.invalid");
  putText(rec.mSecCCFAddr, sizeof(rec.mSecCCFAddr), "sccf.ifc-test.invalid");
  putText(rec.mPriECFAddr, sizeof(rec.mPriECFAddr), "pecf.ifc-test.invalid");
  putText(rec.mSecECFAddr, sizeof(rec.mSecECFAddr), "secf.ifc-test.invalid");
  // The shared id of this key stays 0 from the memset. FnTestInsertIFC leaves mSharedIFC at 0 too,
  // so calling both with the same cluster and priority gives an identity whose key names the test
  // iFC.
  rec.mIfc.ifcData[0].priority = priority;
  rec.mServiceDomain = IFC_BCN;
  // Only the first mIfcCnt keys count as valid, so the key in slot 0 would be ignored without
  // this.
  rec.mIfcCnt = 1;
  ULOG(APP, DEB3, "===========INSERT TEST PUID=================");
  ULOG(APP, DEB3, "PUID %s PRID %s BarringInd %d", rec.mPuid, rec.mPrid,
       static_cast<int>(rec.mBarringInd));
  ULOG(APP, DEB3, "PriCCF %s SecCCF %s PriECF %s SecECF %s", rec.mPriCCFAddr, rec.mSecCCFAddr,
       rec.mPriECFAddr, rec.mSecECFAddr);
  ULOG(APP, DEB3, "ServiceDomain %d, IfcCnt %d, Ifc Priority %d",
       static_cast<int>(rec.mServiceDomain), rec.mIfcCnt, rec.mIfc.ifcData[0].priority);
  ULOG(APP, DEB3, "============================================");
  if (IfcInsertPUIDShm(static_cast<uint32_t>(mMyVCID), &rec, uTrue) != uTrue) {
    ULOG(APP, MIN, "ERROR!!! INSERT TEST PUID DATA");
    return uFalse;
  }
  ULOG(APP, DEB3, "INSERT TEST PUID DATA SUCCESS");
  return uTrue;
}

// Inserts an iFC with a single session-case trigger for a terminating registered session. The
// record is over 33 KB, so it comes from the heap, and calloc supplies the zeros for every field
// not set here, including the shared id, the trigger's index and its negation flag.
Boolean FnTestInsertIFC(int MyVCID, int priority, int grpId) {
  IfcIFCdataType *rec = static_cast<IfcIFCdataType *>(calloc(1, sizeof(IfcIFCdataType)));
  if (rec == nullptr) {
    ULOG(APP, MIN, "ERROR!!! INSERT TEST IFC DATA");
    return uFalse;
  }
  rec->mPriority = priority;
  rec->mProfilePartIndicator = IFC_REGI;
  rec->mDefaultHandling = IFC_SESS_CONTINUE;
  rec->mSptCnt = 1;
  ULOG(APP, DEB3, "===========INSERT TEST IFC =================");
  ULOG(APP, DEB3, "IsCNF %d SharedIFC %d Priority %d ", rec->mIsCNF, rec->mSharedIFC,
       rec->mPriority);
  ULOG(APP, DEB3, "mProfilePartIndicator %d DefaultHandling %d",
       static_cast<int>(rec->mProfilePartIndicator), static_cast<int>(rec->mDefaultHandling));
  ULOG(APP, DEB3, "SptCnt %d", rec->mSptCnt);
  ULOG(APP, DEB3, "============================================");
  IfcSPTdataType &spt = rec->mSptData[0];
  spt.mGroup = static_cast<int16_t>(grpId);
  spt.mSptType = IFC_SESSION_CASE;
  spt.mSessionCase = IFC_TERM_REG;
  ULOG(APP, DEB3, "===========INSERT TEST SPT =================");
  ULOG(APP, DEB3, "IsNegated %d Group %d SptType %d ", spt.mIsNegated, spt.mGroup,
       static_cast<int>(spt.mSptType));
  ULOG(APP, DEB3, "SessionCase %d ", static_cast<int>(spt.mSessionCase));
  ULOG(APP, DEB3, "============================================");
  Boolean ok = IfcInsertIFCShm(static_cast<uint32_t>(MyVCID), rec, uTrue);
  // Released before the result is tested, so that both exits below leave nothing allocated.
  free(rec);
  if (ok != uTrue) {
    ULOG(APP, MIN, "ERROR!!! INSERT TEST IFC DATA");
    return uFalse;
  }
  ULOG(APP, DEB3, "INSERT TEST IFC DATA SUCCESS");
  return uTrue;
}

// Logs one identity and the priorities of its keys; an identity that is not found gives one line
// and no dump. The record is read in place and no lock is taken, so a writer may change it between
// two log lines.
void FnPrintPUID(uint32_t vcId, const char *puid) {
  ULOG(APP, DEB3, "=========PRINT PUID=============");
  if (puid == nullptr) {
    ULOG(APP, DEB3, "Invalid PUID %x", 0u);
    return;
  }
  IfcPUIDdataType *r = nullptr;
  if (FnGetPUIDShm(vcId, puid, &r) != uTrue) {
    ULOG(APP, DEB3, "NOT EXIST PUID %s", puid);
    return;
  }
  // The precision given by IFC_FIELD stops each text at its NUL or at the end of its array, so a
  // field without a NUL does not run into the next one.
  ULOG(APP, DEB3, "VCID= %d PUID= %.*s PRID= %.*s BarringInd= %d", static_cast<unsigned>(r->mVCID),
       IFC_FIELD(r->mPuid), IFC_FIELD(r->mPrid), static_cast<int>(r->mBarringInd));
  ULOG(APP, DEB3, "WildCardIMPU= %.*s WildCardPSI= %.*s ", IFC_FIELD(r->mWildCardedIMPU),
       IFC_FIELD(r->mWildCardedPSI));
  ULOG(APP, DEB3, "PrimaryCCF=  %.*s SecondaryCCF= %.*s ", IFC_FIELD(r->mPriCCFAddr),
       IFC_FIELD(r->mSecCCFAddr));
  ULOG(APP, DEB3, "PrimaryECF=  %.*s SecondaryECF=  %.*s ", IFC_FIELD(r->mPriECFAddr),
       IFC_FIELD(r->mSecECFAddr));
  ULOG(APP, DEB3, "ServiceDomain= %d:%s IFCCount= %d", static_cast<int>(r->mServiceDomain),
       ifcTypeText(IfcSvcDomTypeA, r->mServiceDomain), r->mIfcCnt);
  // The line above logs the count as stored, while the loop uses the clamped one: a stored 55 is
  // shown as 55 but lists 40 keys, and a negative count lists none.
  int n = ifcClampCount(r->mIfcCnt, IFC_MAX_IFC_PER_PUID);
  for (int i = 0; i < n; ++i) {
    ULOG(APP, DEB3, "IFC[%d] Priority=%d", i, r->mIfc.ifcData[i].priority);
  }
  ULOG(APP, DEB3, "================================");
}

// Logs one iFC with its triggers, found by priority and shared id together. As in FnPrintPUID, the
// record is read in place without a lock.
void FnPrintIFC(uint32_t vcId, int priority, int sIfcId) {
  ULOG(APP, DEB3, "=========PRINT IFC=============");
  ULOG(APP, DEB3, "INPUT> VCID= %d PRIORITY= %d sIFCID= %d ", static_cast<int>(vcId), priority,
       sIfcId);
  IfcIFCdataType *r = nullptr;
  if (FnGetIFCShm(vcId, priority, sIfcId, &r) != uTrue) {
    ULOG(APP, DEB3, "NOT EXIST IFC %d SIFCID %d", priority, sIfcId);
    return;
  }
  // The shared id here is the caller's; the next line logs the one stored in the record, so the
  // two can be compared.
  ULOG(APP, DEB3, "VCID= %d PRIORITY= %d sIFCID= %d ", static_cast<int>(vcId), r->mPriority,
       sIfcId);
  ULOG(APP, DEB3, "SharedIFC= %d CNF= %d ", r->mSharedIFC, r->mIsCNF);
  ULOG(APP, DEB3, "ProfilePartInd=  %d:%s AppServer= %.*s ",
       static_cast<int>(r->mProfilePartIndicator),
       ifcTypeText(IfcProfIndTypeA, r->mProfilePartIndicator), IFC_FIELD(r->mApplicationServer));
  ULOG(APP, DEB3, "ServiceInfo=  %.*s DefaultHandling=  %d:%s ", IFC_FIELD(r->mServiceInfo),
       static_cast<int>(r->mDefaultHandling), ifcTypeText(IfcSessInfoTypeA, r->mDefaultHandling));
  ULOG(APP, DEB3, "IncludeRegister = Request(%s) Response(%s)",
       r->mIncludeRegisterRequest != uFalse ? "uTrue" : "uFalse",
       r->mIncludeRegisterResponse != uFalse ? "uTrue" : "uFalse");
  ULOG(APP, DEB3, "SPT Count= %d", r->mSptCnt);
  // Keeps the loop within the 40 trigger slots whatever count the segment holds.
  int n = ifcClampCount(r->mSptCnt, IFC_MAX_SPT_PER_IFC);
  for (int i = 0; i < n; ++i) {
    const IfcSPTdataType &s = r->mSptData[i];
    ULOG(APP, DEB3, "SPT[%d]", i);
    ULOG(APP, DEB3, "Negated= %d IDX= %d GROUP= %d", s.mIsNegated, s.mIdx, s.mGroup);
    ULOG(APP, DEB3, "SptType= %d:%s", static_cast<int>(s.mSptType),
         ifcTypeText(IfcSptTypeA, s.mSptType));
    // The type decides which fields of the trigger carry meaning, so only those are logged.
    switch (s.mSptType) {
      case IFC_REQUEST_URI:
        ULOG(APP, DEB3, "REQURI= %.*s ", IFC_FIELD(s.mRequestUri));
        break;
      case IFC_METHOD:
        ULOG(APP, DEB3, "METHOD= %.*s ", IFC_FIELD(s.mMethod));
        break;
      case IFC_SIP_HEADER:
        ULOG(APP, DEB3, "SIPHEAD= %.*s SIPCONTENT= %.*s ", IFC_FIELD(s.mSipHeader),
             IFC_FIELD(s.mSipContent));
        break;
      case IFC_SESSION_CASE:
        ULOG(APP, DEB3, "SESSCASE= %d:%s ", static_cast<int>(s.mSessionCase),
             ifcTypeText(IfcHSSSessTypeA, s.mSessionCase));
        break;
      case IFC_SDP_LINE:
        ULOG(APP, DEB3, "SDPLINE= %.*s SDPCONTENT= %.*s ", IFC_FIELD(s.mSdpLine),
             IFC_FIELD(s.mSdpContent));
        break;
      // Reached by type 0 and by values above IFC_SDP_LINE, for example 9, logged as
      // "9:unknown(9)".
      default:
        ULOG(APP, DEB3, "UNKNOWN SptType= %d:%s", static_cast<int>(s.mSptType),
             ifcTypeText(IfcSptTypeA, s.mSptType));
        break;
    }
    // Logged for every trigger, whatever its type.
    ULOG(APP, DEB3, "RegistrationType Count %d", s.mRegiTypeCnt);
    ULOG(APP, DEB3, "RegistrationType = %d:%s", static_cast<int>(s.mRegiType),
         ifcTypeText(IfcRegisterTypeA, s.mRegiType));
  }
  ULOG(APP, DEB3, "================================");
}

#undef IFC_FIELD
