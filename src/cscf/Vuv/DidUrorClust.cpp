// Questions about the block's virtual clusters, and the load distributor's routing table and
// wildcard-match information on behalf of the services.
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ha/Ha.h"
#include "platform/Sldc/SldcApp.h"

namespace {

// The last cluster found; id 0 with no entry at start and after a miss.
unsigned int gCacheId = 0;
BcmClustInfo *gCacheEntry = nullptr;

// The one process-wide buffer of the table requests.
SldMsg gCtrlMsg;

// Copies at most cap - 1 characters of src (itself read no further than srcCap) and
// terminates; dst holds cap bytes.
void copyIn(char *dst, size_t cap, const char *src, size_t srcCap) {
  // strnlen keeps the read inside srcCap, so a source field filled to its last byte without a
  // terminator is fine.
  size_t n = strnlen(src, srcCap);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Answers a repeated id from the cache and otherwise searches the entries of the current main
// object. The result points into that object, so it is valid only as long as the object lives;
// state written to the entry later is seen through the cached pointer without a reset.
BcmClustInfo *bcmClustLookup(unsigned int clustID) {
  // Straight after a reset, id 0 matches here and gives null without a search.
  if (clustID == gCacheId) return gCacheEntry;
  DidUror *u = DidUror::sInstance;
  uint32_t num = u != nullptr ? u->mClustNum : 0;
  // Keeps the search inside the array whatever mClustNum says. With no main object num is 0, and
  // sizeof does not evaluate its operand, so the null u is not dereferenced.
  if (num > sizeof(u->mClustInfo) / sizeof(u->mClustInfo[0]))
    num = sizeof(u->mClustInfo) / sizeof(u->mClustInfo[0]);
  for (uint32_t i = 0; i < num; i++) {
    if (u->mClustInfo[i].mVClustID == clustID) {
      gCacheId = clustID;
      gCacheEntry = &u->mClustInfo[i];
      return gCacheEntry;
    }
  }
  gCacheId = 0;
  gCacheEntry = nullptr;
  return nullptr;
}

void bcmClustCacheReset() {
  gCacheId = 0;
  gCacheEntry = nullptr;
}

// Asks the HA client for the active host of each cluster in turn and stops at the first one active
// on this host. A cluster whose host cannot be read is passed over. With no clusters the result is
// 0.
xVClustID DidUror::mGetClustId() {
  const char *fn = "DidUror::mGetClustId";
  ULOG(APP, DEB1, "<%s> begin", fn);
  xVClustID id = 0;
  uint32_t num = mClustNum;
  if (num > sizeof(mClustInfo) / sizeof(mClustInfo[0]))
    num = sizeof(mClustInfo) / sizeof(mClustInfo[0]);
  for (uint32_t i = 0; i < num; i++) {
    id = mClustInfo[i].mVClustID;
    xHostID host = 0;
    if (haGetActHostID(id, &host) != haRtn_SUCCESS) continue;
    if (host == mMyIpcID.ipcid_s.mHostID) break;
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return id;
}

BcmClustInfo *DidUror::mGetClustInfo(unsigned int clustID) { return bcmClustLookup(clustID); }

Boolean DidUror::mIsInService(unsigned int vcID) {
  BcmClustInfo *c = bcmClustLookup(vcID);
  if (c == nullptr) {
    ULOG(APP, MIN, "<%s> : I have no clustID(%u)", "DidUror::mIsInService", vcID);
    return uFalse;
  }
  // The state is zero from mZero, hence out of service, until something such as bcmHaEventHandler
  // records one with bit 0 set.
  return (static_cast<uint32_t>(c->mHaStatus) & 0x1u) != 0 ? uTrue : uFalse;
}

// Compares port and address text with the cluster's two local addresses, originating first, so
// that one wins if both match. A null tpId makes it a plain yes-or-no question.
Boolean DidUror::mFindTp(unsigned int vcID, SldTpAddr addr, SipTpId *tpId) {
  const char *fn = "DidUror::mFindTp";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmClustInfo *c = bcmClustLookup(vcID);
  if (c == nullptr) {
    ULOG(APP, MIN, "<%s> : I have no clustID(%u)", fn, vcID);
    return uFalse;
  }
  // The address text may come without its terminator: compare within its field.
  char ip[SLD_IP_ADDR_LEN + 1];
  copyIn(ip, sizeof(ip), addr.mIPAddr, sizeof(addr.mIPAddr));
  for (int i = 0; i < 2; i++) {
    const SipAddress &local = c->mTpInfo[i].mLocalAddr;
    if (local.mPort == addr.mPort &&
        strncmp(local.mHost.mValue, ip, sizeof(local.mHost.mValue)) == 0) {
      if (tpId != nullptr) *tpId = c->mTpID[i];
      return uTrue;
    }
  }
  ULOG(APP, MIN, "<%s> : Cannot find tpInfo.. vcID(%u) IP(%s) port(%u)", fn, vcID, ip,
       static_cast<unsigned>(addr.mPort));
  return uFalse;
}

// Checks the arguments and both services, builds the request in gCtrlMsg and sends it through the
// load-distributor client. The buffer is shared by the whole process, so two requests must not be
// built at the same time.
Boolean DidUror::mCtrlLDtbl(SldCtrlType type, unsigned char clustId, SipRegAssocUriList *assocList,
                            char *vdn) {
  const char *fn = "DidUror::mCtrlLDtbl";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (assocList == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "assocList");
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  if (mSldcService != uTrue) {
    ULOG(APP, MIN, "<%s> : Cannot use SLD service", fn);
    return uFalse;
  }
  if (mNrcService != uTrue) {
    ULOG(APP, MIN, "<%s> : Cannot use IPC service", fn);
    return uFalse;
  }
  SldMsg *msg = &gCtrlMsg;
  // Only the header is cleared. Key entries of an earlier, longer request stay in the buffer, and
  // mKeyNum is what marks how many count now.
  memset(&msg->mHeader, 0, sizeof(msg->mHeader));
  msg->mHeader.mMsgType = sldMsgTypeCtrlTbl;
  // The whole message at its largest; the client sets the length of the keys it carries.
  msg->mHeader.mLen = static_cast<uint32_t>(sizeof(SldMsgHeader) + sizeof(SldCtrlTbl));
  msg->mHeader.mUserIdx = 0;
  msg->mHeader.mSrc.mVC = clustId;
  msg->mHeader.mSrc.mInst = mInstID;
  msg->mHeader.mDest.mVC = 0;
  msg->mHeader.mDest.mInst = 0;
  // This limit keeps the key loop below inside mKeyInfo. A count of 0 passes, and the request then
  // goes out without keys.
  if (assocList->mAssocUriCnt > SLD_MAX_TBL_KEY_NUM) {
    ULOG(APP, MIN, "<%s> : input assocURI num(%u) over max(%u)", fn,
         static_cast<unsigned>(assocList->mAssocUriCnt), SLD_MAX_TBL_KEY_NUM);
    return uFalse;
  }
  if (type != sldCtrlTypeInsert && type != sldCtrlTypeDelete) {
    ULOG(APP, MIN, "<%s> : not support type(%u)", fn, static_cast<unsigned>(type));
    return uFalse;
  }
  SldCtrlTbl &body = msg->mBody.mCtrlTbl;
  body.mCtrlType = type;
  body.mSIPFS.mVC = clustId;
  body.mSIPFS.mInst = mInstID;
  body.mKeyNum = assocList->mAssocUriCnt;
  for (uint32_t i = 0; i < body.mKeyNum; i++) {
    SldTblKeyInfo &k = body.mKeyInfo[i];
    copyIn(k.mKey, sizeof(k.mKey), assocList->mAssocUriList[i],
           sizeof(assocList->mAssocUriList[i]));
    // The test is made on the copied key, which is terminated and may have been cut, so the flag
    // describes exactly what is sent.
    k.mIsWCard = bcmUtilIsWCard(k.mKey);
    // Each entry gets its VDN written or emptied, otherwise a plain key could carry the VDN left
    // by an earlier request.
    if (k.mIsWCard == uTrue && vdn != nullptr)
      copyIn(k.mVDN, sizeof(k.mVDN), vdn, sizeof(k.mVDN));
    else
      k.mVDN[0] = '\0';
    ULOG(APP, DEB3, "%s : URI(%s) IsWCard(%s) VDN(%s)",
         type == sldCtrlTypeInsert ? "Insert" : "Delete", k.mKey, k.mIsWCard == uTrue ? "T" : "F",
         k.mVDN);
  }
  BkRtn rtn = sldcSend(mSldcEntity, msg);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : sldcSend() fail. err(%u:%s)", fn, static_cast<unsigned>(rtn),
         bkUtilRtn2Str(rtn));
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : sldcSend() OK", fn);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Overwrites both fields each time. A null or empty vdn clears the stored text, so the VDN of the
// previous message cannot be taken for this one's; a longer text is cut to 127 characters.
void DidUror::mSetSldExtInfo(Boolean isWCardMatched, char *vdn) {
  mSldExtInfo.mIsWCardMatched = isWCardMatched;
  if (vdn != nullptr && vdn[0] != '\0')
    copyIn(mSldExtInfo.mVDN, sizeof(mSldExtInfo.mVDN), vdn, sizeof(mSldExtInfo.mVDN));
  else
    mSldExtInfo.mVDN[0] = '\0';
}

// Hands out a copy, so a later mSetSldExtInfo does not change what the caller holds.
void DidUror::mGetSldExtInfo(BcmSldExtInfo *pExtInfo) {
  if (pExtInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pExtInfo");
    ULOG(APP, DEB1, "<%s> end", "DidUror::mGetSldExtInfo");
    return;
  }
  *pExtInfo = mSldExtInfo;
}
