// The play-announcement parameters of a fail code: the text of the "application/AUPkg" body
// that the call model sends towards the media resource function, the play-announcement signal
// of the MGCP Advanced Audio Package (RFC 2897), as in pa(an=1001 it=2 iv=30). The chain: the
// fail code's row names an announcement id, the announcement row gives the media server's id,
// the languages, the repetitions and the interval.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComType.h"

enum PkgID : uint32_t {
  AC_AU = 0,
  AC_CNF = 10,
};

union AppContext {
  uint32_t value;
  struct {
    uint32_t pkg : 8;  // a PkgID
    uint32_t evt : 8;
    uint32_t reserved : 16;
  } bits;
};

constexpr uint32_t CC_AUPKG_LEN = 255;

struct AuPkgInfo_t {
  AppContext mAppCtx;
  char mAuPkg[CC_AUPKG_LEN];  // at most 254 characters and the NUL
};

static_assert(sizeof(AppContext) == 4, "AppContext is one 32-bit word");

// Whether the fail code leads to an announcement whose media-server id is not empty.
Boolean ccChkMRFAnnmID_byFC(B_failCode fc);
// Builds the parameter text of the fail code's announcement into auPkg; uFalse (auPkg untouched)
// when there is no announcement, uFalse with the text begun when its first language is none.
Boolean ccGetAuPkg_byFailCode(B_failCode fc, AuPkgInfo_t *auPkg);
