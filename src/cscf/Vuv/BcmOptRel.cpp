// The OPTIONS contexts of a cluster or of a domain-status transaction index ended together, and
// the transport tuple of an outgoing OPTIONS.
#include <cinttypes>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmOpt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Walks the pool to end or count contexts by a property other than their id, and fills the
// transport tuple for an outgoing OPTIONS. The walks look only at elements marked as used and
// leave the actual ending to bcmOptTermCTX, which also takes care of the transaction.
BcmOptMgr *bcmOptRelPool() {
  DidUror *u = DidUror::sInstance;
  return u != nullptr ? u->mOptMgr : nullptr;
}

// Copies a host text into a SIP host field, cut to what the field holds.
void copyHost(char *dst, size_t cap, const char *src, size_t srcCap) {
  // strnlen keeps the read inside the source field even without a terminator. With a cap of 64, a
  // text of 70 characters is cut to 63 and closed at index 63.
  size_t n = strnlen(src, srcCap);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

void bcmOptReleaseCTX(uint8_t clustId) {
  const char *fn = "bcmOptReleaseCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmOptMgr *mgr = bcmOptRelPool();
  // The bound is read again after every element: a release may lower it.
  for (uint32_t i = 0; mgr != nullptr && i < mgr->mMaxEleId && i < mgr->mMaxEleNum; i++) {
    BcmOptMgrEle *e = mgr->mArray[i];
    if (e->mIsUsed != uTrue || bcmUtilGetClustId(e->mObj.mBcsm.mCtxId) != clustId) continue;
    bcmOptTermCTX(&e->mObj);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void bcmOptRelByTrIdx(uint64_t trIdx) {
  const char *fn = "bcmOptRelByTrIdx";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmOptMgr *mgr = bcmOptRelPool();
  // Slots from mMaxEleId on are not visited, and mMaxEleNum bounds the array itself; without a
  // pool the limit is 0 and the loop does not run.
  uint32_t limit = mgr != nullptr ? mgr->mMaxEleId : 0;
  if (mgr != nullptr && limit > mgr->mMaxEleNum) limit = mgr->mMaxEleNum;
  for (uint32_t i = 0; i < limit; i++) {
    BcmOptMgrEle *e = mgr->mArray[i];
    // The direction matters because a terminating context keeps its own id in mTR_IDX, which is
    // not an index given by NRSH.
    if (e->mIsUsed != uTrue || e->mObj.mBcsm.mBcsmDir != BCSM_DIR_originate ||
        e->mObj.mRQ.mTR_IDX != trIdx)
      continue;
    ULOG(APP, DEB3, "<%s> : Have old transaction.. trIdx(%" PRIx64 ")", fn, trIdx);
    bcmOptTermCTX(&e->mObj);
    // Stops at the first match, so the limit taken before the loop is not used again after the
    // release.
    break;
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

uint32_t bcmOptCountTerm() {
  BcmOptMgr *mgr = bcmOptRelPool();
  uint32_t limit = mgr != nullptr ? mgr->mMaxEleId : 0;
  if (mgr != nullptr && limit > mgr->mMaxEleNum) limit = mgr->mMaxEleNum;
  uint32_t n = 0;
  for (uint32_t i = 0; i < limit; i++) {
    const BcmOptMgrEle *e = mgr->mArray[i];
    if (e->mIsUsed == uTrue && e->mObj.mBcsm.mBcsmDir == BCSM_DIR_terminate) n++;
  }
  return n;
}

Boolean bcmOptSetTpInfo(BcmOptCTX *pCTX, SipTpInfo *pTpInfo) {
  const char *fn = "bcmOptSetTpInfo";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pCTX == nullptr || pTpInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "pTpInfo");
    return uFalse;
  }
  DidUror *u = DidUror::sInstance;
  memset(pTpInfo, 0, sizeof(*pTpInfo));
  pTpInfo->mProtocol = sipProtocol_udp;
  SipAddress &l = pTpInfo->mLocalAddr;
  // Without a DidUror instance the local side is IPv4 with an empty host and port 0, left so by
  // the memset.
  l.mHost.mType = u != nullptr && u->mMyIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  if (u != nullptr) {
    copyHost(l.mHost.mValue, sizeof(l.mHost.mValue), u->mMyIP, sizeof(u->mMyIP));
    l.mPort = u->mMyOrigPort;
  }
  SipAddress &r = pTpInfo->mRemoteAddr;
  r.mHost.mType = pCTX->mRQ.mIPVer == ipVer_v6 ? sipHostType_IPv6 : sipHostType_IPv4;
  copyHost(r.mHost.mValue, sizeof(r.mHost.mValue), pCTX->mRQ.mIP, sizeof(pCTX->mRQ.mIP));
  r.mPort = pCTX->mRQ.mPort;
  // The cluster is taken from the context id, where bcmOptAssignNewCTX put it.
  pTpInfo->mClusterId = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  pTpInfo->mIsSigComp = uFalse;
  ULOG(APP, DEB3, "<%s> : TP %s", fn, STR_SipTpInfo(pTpInfo));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}
