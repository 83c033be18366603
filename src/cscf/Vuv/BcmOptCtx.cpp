// Taking, finding and ending OPTIONS contexts. The 64-bit id, with its time bits, is what tells
// an ended exchange from a newer one in the same slot.
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"

namespace {

// Manages the life of a context in the pool held by the DidUror instance. A context is taken from
// a free slot, cleared and given an id that contains the slot index; later lookups turn the id
// back into the index and then compare the full id. Ending a context first forces down its SIP
// transaction and then gives the slot back, after which pointers to it must no longer be used.
BcmOptMgr *pool() {
  DidUror *u = DidUror::sInstance;
  return u != nullptr ? u->mOptMgr : nullptr;
}

}  // namespace

BcmOptCTX *bcmOptAssignNewCTX(B_bcsmDir dir, uint8_t clustId) {
  const char *fn = "bcmOptAssignNewCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmOptMgr *mgr = pool();
  if (mgr == nullptr) {
    ULOG(APP, MIN, "<%s> : Cannot assign new context. err(%s)", fn, "no BcmOptMgr");
    return nullptr;
  }
  uint32_t idx = 0;
  BcmOptCTX *ctx = mgr->mPreSet(&idx, nullptr);
  if (ctx == nullptr) {
    ULOG(APP, MIN, "<%s> : Cannot assign new context. err(%s)", fn, errorData.string);
    return nullptr;
  }
  // Clears whatever the slot held, including the default mSysIpcAddr of a new element;
  // bcmOptSendDomReq fills that field in its own copy when sending.
  memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
  BcmBcsmId id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_opt, clustId, DidUror::sInstance->mInstID,
                                      static_cast<int32_t>(idx));
  // The starting PIC must fit the direction, as the two sides begin with different functions and
  // expect different first events.
  bcmBcsmInitCtx(&ctx->mBcsm, dir, dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null);
  ctx->mBcsm.mCtxId = id;
  ULOG(APP, DEB0, "<%s> : assign new context OK. (%s. %s)", fn, STR_BcmBcsmId(id),
       dir == BCSM_DIR_originate ? "BCSM_DIR_originate" : "BCSM_DIR_terminate");
  ULOG(APP, DEB1, "<%s> end", fn);
  return ctx;
}

BcmOptCTX *bcmOptFindCTX(BcmBcsmId bcsmId) {
  const char *fn = "bcmOptFindCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmOptMgr *mgr = pool();
  const uint32_t idx = static_cast<uint32_t>(bcmUtilGetUId(bcsmId));
  BcmOptCTX *ctx = nullptr;
  if (mgr == nullptr || mgr->mFind(idx, &ctx, nullptr) != uTrue || ctx == nullptr) {
    ULOG(APP, MIN, "<%s> : Cannot find context(%s). err(%s)", fn, STR_BcmBcsmId(bcsmId),
         mgr == nullptr ? "no BcmOptMgr" : errorData.string);
    return nullptr;
  }
  // The index alone only finds the slot. A late event may carry the id of an exchange that has
  // ended while the slot already serves another, so the full id has to match.
  if (ctx->mBcsm.mCtxId != bcsmId) {
    ULOG(APP, MIN, "<%s> : Invalid bcsmId. input(%lx) != context(%lx)", fn,
         static_cast<unsigned long>(bcsmId), static_cast<unsigned long>(ctx->mBcsm.mCtxId));
    return nullptr;
  }
  ULOG(APP, DEB0, "<%s> : Find context OK.(%s)", fn, STR_BcmBcsmId(bcsmId));
  ULOG(APP, DEB1, "<%s> end", fn);
  return ctx;
}

void bcmOptTermCTX(BcmOptCTX *pCTX) {
  const char *fn = "bcmOptTermCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return;
  }
  DidUror *u = DidUror::sInstance;
  if (pCTX->mTrsId != 0 && u != nullptr) {
    // Done before the slot is released, since the transaction id is known only from the context;
    // an id of 0 means there is nothing to end.
    sipTermTrs(u->mSipEntity, pCTX->mTrsId, uTrue);
    ULOG(APP, DEB0, "<%s> : %s context.. forced TermTrs(%lx)", fn,
         STR_BcmBcsmId(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mTrsId));
  }
  pCTX->mTrsId = 0;
  const uint32_t idx = static_cast<uint32_t>(bcmUtilGetUId(pCTX->mBcsm.mCtxId));
  BcmOptMgr *mgr = pool();
  if (mgr == nullptr || mgr->mReset(idx) != uTrue) {
    ULOG(APP, MIN, "<%s> : reset context (%u) fail. err(%s)", fn, idx,
         mgr == nullptr ? "no BcmOptMgr" : errorData.string);
  } else {
    ULOG(APP, DEB0, "<%s> : Reset context OK. (%s, %u)", fn, STR_BcmBcsmId(pCTX->mBcsm.mCtxId),
         idx);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}
