// The announcement contexts in their shared table: assign, find, save the request, end. Each
// instance works only on its own calls' slots; assign and free take the plane's lock inside the
// table, lookups read without it.
#include "cscf/Vuv/BcmPa.h"

#include <cinttypes>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"

namespace {

// The table is looked up through DidUror on each call, so nothing here goes stale when start-up
// sets or a test clears mPaMgr. A null result has already been logged under the caller's name. A
// non-null one also proves that sInstance is set, which isMine and bcmPaAssignCTX rely on.
BcmPaMgr *paMgr(const char *fn) {
  DidUror *u = DidUror::sInstance;
  if (u == nullptr || u->mPaMgr == nullptr) {
    ULOG(APP, MIN, "<%s> : PaMgr is not initialized", fn);
    return nullptr;
  }
  return u->mPaMgr;
}

// Steps shared by both finds: the slot of the id must be in use and belong to this instance.
BcmPaCTX *findInSlot(const char *fn, uint64_t id) {
  BcmPaMgr *mgr = paMgr(fn);
  if (mgr == nullptr) return nullptr;
  // Only the cluster and the uid pick the slot, so a call id and the PA id made from it lead to
  // the same element.
  uint8_t clust = bcmUtilGetClustId(id);
  int32_t uid = bcmUtilGetUId(id);
  BcmPaCTX *ctx = nullptr;
  if (mgr->mFind(clust, uid, &ctx, nullptr) != uTrue || ctx == nullptr) {
    // Logged at debug level because a miss is ordinary: bcmPaAssignCTX searches before it takes a
    // slot.
    ULOG(APP, DEB0, "<%s> : BCM_PA_MGR->mFind(%u:%u) fail. err(%s)", fn, clust,
         static_cast<uint32_t>(uid), errorData.string);
    return nullptr;
  }
  return ctx;
}

// Compares the instance held in the id, not anything in the context. It reads sInstance without a
// test, so call it only after findInSlot has succeeded.
bool isMine(const char *fn, uint64_t id) {
  uint8_t inst = bcmUtilGetInstId(id);
  uint8_t mine = DidUror::sInstance->mInstID;
  if (inst != mine) {
    ULOG(APP, MIN, "<%s> : InstID(%u) != MyInstID(%u) BcmBcsmID(%" PRIx64 ") %s", fn, inst, mine,
         id, STR_BcmBcsmId(id));
    return false;
  }
  return true;
}

}  // namespace

BcmPaCTX *bcmPaAssignCTX(uint64_t callId) {
  const char *fn = "bcmPaAssignCTX";
  BcmPaMgr *mgr = paMgr(fn);
  if (mgr == nullptr) return nullptr;
  uint8_t clust = bcmUtilGetClustId(callId);
  int32_t uid = bcmUtilGetUId(callId);

  // An older context is ended through bcmPaTermCTX, not just overwritten, because its leg and its
  // timer would otherwise outlive the data that names them.
  BcmPaCTX *old = bcmPaFindCTXByCallID(callId);
  if (old != nullptr) {
    ULOG(APP, MIN, "<%s> : old %s context exist", fn, STR_BcsmCtx(&old->mBcsm));
    bcmPaTermCTX(old);
  }

  BcmPaCTX *ctx = nullptr;
  if (mgr->mPreISet(clust, uid, &ctx, nullptr, uFalse) != uTrue || ctx == nullptr) {
    ULOG(APP, MIN, "<%s> : BCM_PA_MGR->mISet(%u:%u) fail. err(%s)", fn, clust,
         static_cast<uint32_t>(uid), errorData.string);
    return nullptr;
  }
  // Wipes what the slot's last user left. A stale mIvrLeg would make bcmPaTermCTX terminate a leg
  // that is not this announcement's.
  memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
  if (bcmBcsmInitCtx(&ctx->mBcsm, BCSM_DIR_originate, BCSM_PIC_O_Null) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, "BCSM_DIR_originate",
         "BCSM_PIC_O_Null");
    // The slot is given back directly: bcmPaTermCTX works out the slot from mCtxId, which is
    // filled in only below.
    mgr->mReset(clust, uid);
    return nullptr;
  }
  // Built from the call's own cluster and uid: a call in cluster 1 with uid 25 gets a PA id that
  // also says cluster 1 and uid 25. That is how bcmPaFindCTX and bcmPaTermCTX get back to this
  // slot.
  ctx->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_pa, clust, DidUror::sInstance->mInstID, uid);
  ctx->mCallID = callId;
  ULOG(APP, DEB0, "<%s> : %s context assign OK", fn, STR_BcsmCtx(&ctx->mBcsm));
  return ctx;
}

BcmPaCTX *bcmPaFindCTX(uint64_t paId) {
  const char *fn = "bcmPaFindCTX";
  BcmPaCTX *ctx = findInSlot(fn, paId);
  if (ctx == nullptr) return nullptr;
  // An ended or replaced context has another id (the id holds the second of its making).
  if (ctx->mBcsm.mCtxId != paId) {
    ULOG(APP, MIN, "<%s> :BcmBcsmId(%" PRIx64 ") is not equal. input(%" PRIx64 ")", fn,
         ctx->mBcsm.mCtxId, paId);
    return nullptr;
  }
  if (!isMine(fn, paId)) return nullptr;
  ULOG(APP, DEB0, "<%s> : Find %s context OK", fn, STR_BcsmCtx(&ctx->mBcsm));
  return ctx;
}

BcmPaCTX *bcmPaFindCTXByCallID(uint64_t callId) {
  const char *fn = "bcmPaFindCTXByCallID";
  // The stored mCallID is not compared, so a context left by an earlier call with the same cluster
  // and uid is found too. bcmPaAssignCTX needs this to clear the slot.
  BcmPaCTX *ctx = findInSlot(fn, callId);
  if (ctx == nullptr) return nullptr;
  if (!isMine(fn, callId)) return nullptr;
  ULOG(APP, DEB0, "<%s> : Find %s context OK", fn, STR_BcsmCtx(&ctx->mBcsm));
  return ctx;
}

void bcmPaSaveInfo(BcmPaCTX *pCTX, const CSCF_PA_PlayAnn *pPA) {
  const char *fn = "bcmPaSaveInfo";
  if (pCTX == nullptr || pPA == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pPA");
    return;
  }
  pCTX->mFC = pPA->mFC;
  // Replaces the trace bit alone and takes only bit 0 of mIsTrc: flags 0x6 with mIsTrc 1 become
  // 0x7, and 0x7 with mIsTrc 0 goes back to 0x6.
  pCTX->mFlags = (pCTX->mFlags & ~bcmPaFlag_IsTrc) | (pPA->mIsTrc & bcmPaFlag_IsTrc);
  if ((pCTX->mFlags & bcmPaFlag_IsTrc) != 0) pCTX->mTrcJobs = pPA->mTrcJobs;
  ULOG(APP, DEB3, "<%s> : %s context.. CallId(%" PRIx64 ") FC(%s) IsTrc(%u)", fn,
       STR_BcsmCtx(&pCTX->mBcsm), pCTX->mCallID, STR_B_failCode(pCTX->mFC),
       pCTX->mFlags & bcmPaFlag_IsTrc);
}

void bcmPaTermCTX(BcmPaCTX *pCTX) {
  const char *fn = "bcmPaTermCTX";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  BcmPaMgr *mgr = paMgr(fn);
  if (mgr == nullptr) return;
  // A leg still recorded here has not been reported as ended. When the call manager did report the
  // end, waitRelease has zeroed mIvrLeg first and this step is skipped.
  if (pCTX->mIvrLeg != 0) {
    ULOG(APP, MIN, "<%s> : %s context. IvrLeg(%" PRIx64 ") forced terminate", fn,
         STR_BcsmCtx(&pCTX->mBcsm), pCTX->mIvrLeg);
    sipCallTerm(pCTX->mIvrLeg);
  }
  pCTX->mIvrLeg = 0;
  // Must come before the slot is freed, or the timer could expire for a context that is gone.
  bcmBcsmCancelTimer(&pCTX->mBcsm, BCSM_TIMER_NrcQeury);
  uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  if (mgr->mReset(clust, uid) != uTrue) {
    ULOG(APP, MIN, "<%s> : BCM_PA_MGR->mReset(%u,%u) fail. err(%s)", fn, clust,
         static_cast<uint32_t>(uid), errorData.string);
    return;
  }
  ULOG(APP, DEB0, "<%s> : Term %s context OK", fn, STR_BcsmCtx(&pCTX->mBcsm));
  pCTX->mBcsm.mCtxId = 0;
}
