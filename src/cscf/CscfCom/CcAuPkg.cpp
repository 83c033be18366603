#include "cscf/CscfCom/CcAuPkg.h"

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcFailCodeShm.h"

namespace {

// Ids in the segment are read within their 17 bytes: the writer may leave one unterminated.
int idLen(const char *id) { return static_cast<int>(strnlen(id, CC_ANNM_ID_LEN)); }

// The announcement row of a fail code, found by walking the first cluster's plane.
const R_CSCF_ANNM_CODE *ccGetAnn(B_failCode fc) {
  static const char *fn = "ccGetAnn";
  if (gFailCodeShm == nullptr || gFailCodeShm->mR_CSCF_ANNM_CODEHash == nullptr) {
    ULOG(APP, MIN, "\t<%s> : SHM_ANNM_CODE is NULL.. ", fn);
    return nullptr;
  }
  const R_CSCF_FAIL_CODE *fcRow = gFailCodeShm->mGetFailCode(fc);
  if (fcRow == nullptr) {
    ULOG(APP, MIN, "\t<%s> : Not Exist FailCode(%s) in R_CSCF_FAIL_CODE", fn, STR_B_failCode(fc));
    return nullptr;
  }
  if (fcRow->C_ANNM_ID[0] == '\0') {
    ULOG(APP, MIN, "\t<%s> : Not Exist ANNM_ID", fn);
    return nullptr;
  }
  R_CSCF_ANNM_CODEShmHash *tbl = gFailCodeShm->mR_CSCF_ANNM_CODEHash;
  const uint32_t vc = gFailCodeShm->mFirstClust();
  tbl->mRewind(vc, nullptr, 0);
  int i = 0;  // counts the lines written, as the walk's trace always has
  R_CSCF_ANNM_CODE *row = nullptr;
  while (tbl->mNext(vc, nullptr, nullptr, &row, nullptr, nullptr) == uTrue && row != nullptr) {
    ULOG(APP, INFO, "<%s> i=%d, ann=%.*s", fn, i++, idLen(row->C_ANNM_ID), row->C_ANNM_ID);
    if (strncmp(fcRow->C_ANNM_ID, row->C_ANNM_ID, CC_ANNM_ID_LEN) == 0) {
      ULOG(APP, MIN, "tttttttt i=%d, ann=%.*s, %.*s", i, idLen(row->C_ANNM_ID), row->C_ANNM_ID,
           idLen(fcRow->C_ANNM_ID), fcRow->C_ANNM_ID);
      return row;
    }
  }
  return nullptr;
}

}  // namespace

Boolean ccChkMRFAnnmID_byFC(B_failCode fc) {
  const R_CSCF_ANNM_CODE *ann = ccGetAnn(fc);
  if (ann == nullptr) return uFalse;
  if (ann->C_MRF_ANNM_ID[0] != '\0') return uTrue;
  ULOG(APP, DEB1, "\t<%s> Not Exist MRF_ANNM_ID", "ccChkMRFAnnmID_byFC");
  return uFalse;
}

Boolean ccGetAuPkg_byFailCode(B_failCode fc, AuPkgInfo_t *auPkg) {
  if (auPkg == nullptr) return uFalse;
  const R_CSCF_ANNM_CODE *ann = ccGetAnn(fc);
  if (ann == nullptr) return uFalse;
  memset(auPkg, 0, sizeof(*auPkg));
  auPkg->mAppCtx.bits.pkg = AC_AU;
  auPkg->mAppCtx.bits.evt = 10;
  auPkg->mAppCtx.bits.reserved = 0;
  // The row may change under us (no lock): take the values once.
  char *out = auPkg->mAuPkg;
  int len =
      snprintf(out, CC_AUPKG_LEN, "pa(an=%.*s", idLen(ann->C_MRF_ANNM_ID), ann->C_MRF_ANNM_ID);
  const B_annmLangType lang1 = ann->C_LANG_1, lang2 = ann->C_LANG_2;
  if (lang1 == annmLangType_none) {
    ULOG(APP, DEB0, "\t<%s> : ANN(%.*s) Language 1 is Empty", "ccGetAuPkgStr",
         idLen(ann->C_ANNM_ID), ann->C_ANNM_ID);
    return uFalse;
  }
  // One segment per language; nothing supplies their contents, so only the separator shows.
  if (lang2 != annmLangType_none && lang2 != lang1 && len >= 0 &&
      static_cast<uint32_t>(len) < CC_AUPKG_LEN - 1) {
    out[len++] = ',';
    out[len] = '\0';
  }
  if (len >= 0 && static_cast<uint32_t>(len) < CC_AUPKG_LEN - 1) {
    // Ten times the interval in 32 bits, printed signed as it always was (no overflow).
    const uint32_t iv = ann->C_INTERVAL * 10u;
    snprintf(out + len, CC_AUPKG_LEN - static_cast<uint32_t>(len), " it=%d iv=%d)",
             static_cast<int32_t>(ann->C_ITERATION), static_cast<int32_t>(iv));
  }
  return uTrue;
}
