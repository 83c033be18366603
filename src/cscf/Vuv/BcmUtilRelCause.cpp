// Recorders of a context's release cause: the first cause recorded wins, the others are only
// logged. The provisioned fail-code tables fill in the other views of the cause.
#include <cinttypes>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Vuv/BcmUtil.h"

namespace {

// Called by the recorders after their unknown-type test, so the line shows the cause that is kept,
// which may be an earlier one than the call brought.
void logCause(uint64_t ctxId, const BcmRelCauseInd *p) {
  ULOG(APP, DEB1, "ctxId:0x%lx) RELEASE CAUSE(%s)", static_cast<unsigned long>(ctxId),
       STR_BcmRelCauseInd(p));
}

}  // namespace

// The SIP status comes from the caller, and only the Q.850 cause is taken from the fail-code
// table.
void bcmSetSipNFailCause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2,
                         B_sipStatusCode status, B_failCode fc, B_causeLoc1 loc1) {
  const char *fn = "bcmSetSipNFailCause";
  if (p == nullptr) return;
  if (p->mType == causeType_unknown) {
    // Setting the type closes the record: any later recorder finds it known and changes nothing.
    p->mType = causeType_failCode;
    p->mFailCode = fc;
    R_CSCF_FAIL_CODE *row = cscfDHGetFailCode(fc);
    // Without a row only the type and fail code are recorded; the other members keep their values
    // and no cause line is logged.
    if (row == nullptr) {
      ULOG(APP, MAJ, "<%s> : cscfDHGetFailCode(%u) fail", fn, static_cast<unsigned>(fc));
      return;
    }
    p->mQ850 = row->C_Q850_CAUSE;
    p->mSipStatusCode = status;
    p->mLoc1 = loc1;
    p->mLoc2 = loc2;
  }
  logCause(ctxId, p);
}

// Starts from the Q.850 cause and takes both the fail code and the SIP status from its row.
// Without a row, only the type and the given cause are set.
void bcmSetQ850Cause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2, B_q850Cause q850,
                     B_causeLoc1 loc1) {
  const char *fn = "bcmSetQ850Cause";
  if (p == nullptr) return;
  if (p->mType == causeType_unknown) {
    p->mType = causeType_q850Cause;
    p->mQ850 = q850;
    R_CSCF_Q850_CAUSE *row = cscfDHGetQ850Cause(q850);
    if (row == nullptr) {
      ccQ850CauseNoRow(fn, q850);
      return;
    }
    p->mFailCode = row->C_FAIL_CODE;
    p->mSipStatusCode = row->C_SIP_STATUS_CODE;
    p->mLoc1 = loc1;
    p->mLoc2 = loc2;
  }
  logCause(ctxId, p);
}

void bcmSetSipRelCause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2,
                       B_sipStatusCode status) {
  if (p == nullptr) return;
  if (p->mType == causeType_unknown) {
    p->mType = causeType_sipStatusCode;
    p->mSipStatusCode = status;
    // Fills the fail code and Q.850 cause through pointers into the record; no row is handled
    // here, so the locations are set in any case.
    ccSipStatusCause(status, &p->mFailCode, &p->mQ850);
    p->mLoc1 = causeLoc1_cdUser;
    p->mLoc2 = loc2;
  }
  logCause(ctxId, p);
}

// Unlike bcmSetSipNFailCause, the SIP status also comes from the table row, and both locations are
// fixed.
void bcmSetFailCause4Nrc(uint64_t ctxId, BcmRelCauseInd *p, B_failCode fc) {
  const char *fn = "bcmSetFailCause4Nrc";
  if (p == nullptr) return;
  if (p->mType == causeType_unknown) {
    p->mType = causeType_failCode;
    p->mFailCode = fc;
    R_CSCF_FAIL_CODE *row = cscfDHGetFailCode(fc);
    if (row == nullptr) {
      ULOG(APP, MAJ, "<%s> : cscfDHGetFailCode(%u) fail", fn, static_cast<unsigned>(fc));
      return;
    }
    p->mQ850 = row->C_Q850_CAUSE;
    p->mSipStatusCode = row->C_SIP_STATUS_CODE;
    p->mLoc1 = causeLoc1_localSys;
    p->mLoc2 = causeLoc2_nrc;
  }
  logCause(ctxId, p);
}

// The fail code is fixed, and the two views come from conversion calls instead of a row, so there
// is no early return after the type is set.
void bcmSetUnknownMsgCause(uint64_t ctxId, BcmRelCauseInd *p, B_causeLoc2 loc2) {
  if (p == nullptr) return;
  if (p->mType == causeType_unknown) {
    p->mType = causeType_failCode;
    p->mFailCode = FC_unknown_msg;
    p->mQ850 = ccFailCode2Q850Cause(FC_unknown_msg);
    p->mSipStatusCode = ccFailCode2SipCode(FC_unknown_msg);
    p->mLoc1 = causeLoc1_localSys;
    p->mLoc2 = loc2;
  }
  logCause(ctxId, p);
}
