// The profile query for a user unknown here, and the restoration contexts that keep the
// registrations the HSS answers with for the life of the asking call or transaction.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmTrInt.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

// The instance field a restoration id carries when it names the context, and its first item.
constexpr uint8_t kTrCxOwnInst = 5;

unsigned long trCxUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Copies up to N - 1 characters of src and terminates dst: with N = 4, "abcdef" becomes "abc".
// Bytes past the terminator stay as they were, so a field that must be clear to its end has to be
// cleared first. src must not be null.
template <size_t N>
void trCxCopy(char (&dst)[N], const char *src) {
  size_t n = strnlen(src, N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The entry of the id's slot when it carries the id with its instance field set back.
BcmSRestCTX *trCxFind(const char *fn, BcmBcsmId bcsmId) {
  BcmSRestCtxMgr *mgr = qalmTrRestMgr();
  BcmSRestCTX *pCTX = nullptr;
  const int32_t uid = bcmUtilGetUId(bcsmId);
  if (mgr == nullptr || mgr->mFind(uid, &pCTX, nullptr) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : BcmSRestCtxMgr->mFind(%d) fail. err(%s)", fn, uid,
         mgr == nullptr ? "no restoration table" : errorData.string);
    return nullptr;
  }
  // Callers may pass an id whose instance field selects an item, while the context stores its id
  // with that field at kTrCxOwnInst, so the field is set back before comparing. A slot released by
  // qalmTermRestoredInfo holds 0 and does not match.
  const BcmBcsmId own = bcmUtilChgInstId(bcsmId, kTrCxOwnInst);
  if (pCTX->mCtxId != own) {
    ULOG(APP, MIN, "<%s> : Context ID(%lx) is not equal.. bcsmId(%lx) tempCtxId(%lx)", fn,
         trCxUl(pCTX->mCtxId), trCxUl(bcsmId), trCxUl(own));
    return nullptr;
  }
  return pCTX;
}

}  // namespace

// Fills the IPC message held by the DidUror instance and sends it without waiting for the answer:
// uTrue means the query has left. The originating point then starts its Cx timer and takes the
// profile from a later event; on uFalse there is no answer to wait for.
Boolean qalmCxGetProfile(const BcsmCtx *pCTX, CscfAssignType assignType, const char *puid,
                         const AS_TRC_CALL_ID *pTrcJob, const char *wildIMPU) {
  const char *fn = "qalmCxGetProfile";
  static uint32_t sSeqNum = 0;
  DidUror *u = DidUror::sInstance;
  if (pCTX == nullptr || puid == nullptr || u == nullptr || g_QalmVar == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn,
         pCTX == nullptr ? "pCTX"
                         : (puid == nullptr ? "puid" : (u == nullptr ? "DidUror" : "g_QalmVar")));
    return uFalse;
  }
  IpcMsg *msg = &u->mIpcMsg;
  auto *body = reinterpret_cast<CSCF_rqCxRegNotifyStruct *>(msg->mBody);
  static_assert(sizeof(CSCF_rqCxRegNotifyStruct) == 4544, "server-assignment body");
  // The buffer is reused from call to call, so the body is cleared first: mDomainID stays 0 when
  // no domain matches, and bit_mask stays without CX_RQREG_WILDIMPU when no wildcard is given.
  memset(static_cast<void *>(body), 0, sizeof(*body));

  // A tel URI has no host part to match, so it takes the default domain.
  if (strncmp(puid, "tel", 3) == 0) {
    body->mDomainID = bcmUtilGetDefDomainID();
  } else {
    CscfDomainID id = 0;
    if (bcmUtilMatchDomain(qalmUtilGetDomain(puid), &id) == uTrue) body->mDomainID = id;
  }
  body->mCallID = pCTX->mCtxId;
  body->mAssignType = assignType;
  body->mUserDataAvail = uFalse;
  snprintf(body->mServerName, sizeof(body->mServerName), "sip:%s", bcmUtilGetDefSysName());

  unsigned used = 0;
  if (sipMsgEncodeSipUri2Canonical(puid, body->mPUID, sizeof(body->mPUID), &used, uFalse) !=
      sipRtn_OK) {
    // Not a URI the codec reads: the text as it came, cut to the field.
    memset(body->mPUID, 0, sizeof(body->mPUID));
    trCxCopy(body->mPUID, puid);
  }
  // Terminated here whatever the encoder left, because the steps below read the field as a string.
  body->mPUID[sizeof(body->mPUID) - 1] = '\0';
  char local[sizeof(body->mPUID)];
  if (bcmSipMsgLocalNum(body->mPUID, local, sizeof(local)) == uTrue &&
      strcmp(local, body->mPUID) != 0) {
    // The rest of the field stays clear: the global form was longer.
    memset(body->mPUID, 0, sizeof(body->mPUID));
    trCxCopy(body->mPUID, local);
    ULOG(APP, MIN, "<%s> : mLocalNum = %s", fn, body->mPUID);
  }
  if (wildIMPU != nullptr && wildIMPU[0] != '\0') {
    body->bit_mask |= CX_RQREG_WILDIMPU;
    trCxCopy(body->mWildIMPU, wildIMPU);
  }
  if (pTrcJob != nullptr) body->mTrcJob = *pTrcJob;

  const uint32_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  msg->mHead.mMsgID = CSCF_rqCxRegNotify;
  msg->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  // The cluster goes in the second byte and mVEVE in the third, with 0xff as the last: cluster 3
  // and mVEVE 2 give 0x2f0302ff.
  msg->mHead.mDestID = IpcAddrID(0x2f000000u + (clust & 0xFF) * 0x10000u +
                                 static_cast<uint32_t>(g_QalmVar->mVEVE) * 0x100u + 0xffu);
  // The counter is shared by all calls, and a number is used up even when the send then fails.
  msg->mHead.mSeqNum = sSeqNum++;
  msg->mHead.mUserParm = 0;
  msg->mHead.mBodyLen = qalmCxGetMsgLen(CSCF_rqCxRegNotify);

  char dest[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilAddrID2Str(msg->mHead.mDestID, dest);
  int32_t rdmID = -1;
  const IpcRtn rc = ipcSend(msg, &rdmID, nullptr, nullptr);
  if (rc != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> msgID(%u) send to VEVE(%s) fail.\n%s", fn,
         static_cast<unsigned>(CSCF_rqCxRegNotify), dest, STR_CxMsg(CSCF_rqCxRegNotify, body));
    qalmRegVeveSendFail(fn, CSCF_rqCxRegNotify, dest, rc);
    return uFalse;
  }
  qalmRegVeveSendOK();
  ULOG(APP, INFO, "<%s> CxMsg(%lu) send to VEVE(%s) OK. rdmID(%u)\n%s", fn,
       static_cast<unsigned long>(CSCF_rqCxRegNotify), dest, static_cast<unsigned>(rdmID),
       STR_CxMsg(CSCF_rqCxRegNotify, body));
  return uTrue;
}

// Puts the HSS's answer in a fresh context and returns its id, or 0 on failure, when *ppIRS is
// left untouched. The pointer stored there leads into the context itself, so it must not be used
// after qalmTermRestoredInfo. Without a profile the list stays cleared; a null pInfo is accepted
// when cnt is 0.
BcmBcsmId qalmSaveRestoredInfo(uint8_t clustId, const char *puid, uint32_t cnt,
                               const CscfRestorInfo *pInfo, const CscfProfile *pProfile,
                               SipRegAssocUriList **ppIRS) {
  const char *fn = "qalmSaveRestoredInfo";
  BcmSRestCtxMgr *mgr = qalmTrRestMgr();
  if (cnt != 0 && pInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pInfo");
    return 0;
  }
  int32_t uid = 0;
  BcmSRestCTX *pCTX = nullptr;
  if (mgr == nullptr || mgr->mPreSet(&uid, &pCTX, nullptr, nullptr) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : BcmSRestCtxMgr->mPreSet() fail. err(%s)", fn,
         mgr == nullptr ? "no restoration table" : errorData.string);
    return 0;
  }
  memset(static_cast<void *>(pCTX), 0, sizeof(*pCTX));
  // The record holds five items: a larger count from the HSS would write past it.
  pCTX->mRestorInfoCnt = cxClampCount(fn, "mRestorInfoCnt", cnt, BCM_MAX_RESTOR_INFO);
  for (uint32_t i = 0; i < pCTX->mRestorInfoCnt; i++)
    cxCopyRestorInfo(&pCTX->mRestorInfo[i], pInfo[i]);
  // The instance field is set to 5, one past the last item index 4, so the context's own id
  // differs from ids that select an item. trCxFind compares against this form.
  pCTX->mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_restored, clustId, kTrCxOwnInst, uid);
  if (pProfile != nullptr) {
    // The wildcarded identities the registrar's builder yields beside the set are not kept; a
    // set it refuses keeps what it built.
    char key[sizeof(CscfURI)] = {0};
    if (puid != nullptr) trCxCopy(key, puid);
    SipRegAssocUriList wild;
    qalmRegGetUriList(pProfile, key, &wild, &pCTX->mIRSList);
  }
  ULOG(APP, INFO, "<%s> : save restored information. OK. ctxId(0x%lx)", fn, trCxUl(pCTX->mCtxId));
  if (ppIRS != nullptr) *ppIRS = &pCTX->mIRSList;
  return pCTX->mCtxId;
}

BcmSRestCTX *qalmFindRestoredCTX(BcmBcsmId bcsmId) {
  const char *fn = "qalmFindRestoredCTX";
  BcmSRestCTX *pCTX = trCxFind(fn, bcsmId);
  if (pCTX != nullptr) ULOG(APP, DEB0, "<%s> : Find restored context(%lx)", fn, trCxUl(bcsmId));
  return pCTX;
}

// The id's instance field picks the item. With two items stored, field 1 gives the second and
// field 5 falls back to the first, while field 3 (unused) and field 6 (too large) give null. An
// empty context gives null even for the default. The result points into the context and must not
// outlive it.
CscfRestorInfo *qalmFindRestoredInfo(BcmBcsmId bcsmId) {
  const char *fn = "qalmFindRestoredInfo";
  BcmSRestCTX *pCTX = trCxFind(fn, bcsmId);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmFindRestoredCTX(%lx) fail", fn, trCxUl(bcsmId));
    return nullptr;
  }
  uint32_t pos = bcmUtilGetInstId(bcsmId);
  if (pos == kTrCxOwnInst) {
    ULOG(APP, DEB3, "<%s> : default restored information", fn);
    pos = 0;
  } else if (pos > kTrCxOwnInst) {
    ULOG(APP, MIN, "<%s> : too large position(%u).max(%u) bcsmId(%lx)", fn, pos,
         BCM_MAX_RESTOR_INFO, trCxUl(bcsmId));
    return nullptr;
  }
  // The stored count is capped again at the array size, so pos cannot index past mRestorInfo
  // whatever the count says.
  const uint32_t cnt =
      pCTX->mRestorInfoCnt < BCM_MAX_RESTOR_INFO ? pCTX->mRestorInfoCnt : BCM_MAX_RESTOR_INFO;
  if (pos >= cnt) {
    ULOG(APP, MIN, "<%s> : position(%u) is not used. count(%u) bcsmId(%lx)", fn, pos,
         pCTX->mRestorInfoCnt, trCxUl(bcsmId));
    return nullptr;
  }
  return &pCTX->mRestorInfo[pos];
}

void qalmTermRestoredInfo(BcmBcsmId bcsmId) {
  const char *fn = "qalmTermRestoredInfo";
  BcmSRestCTX *pCTX = trCxFind(fn, bcsmId);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : not exist context(0x%lx)", fn, trCxUl(bcsmId));
    return;
  }
  const BcmBcsmId id = pCTX->mCtxId;
  // The table cannot be null here, as trCxFind has just found the entry through it. If the reset
  // fails, mCtxId is left as it was.
  if (qalmTrRestMgr()->mReset(bcmUtilGetUId(bcsmId)) != uTrue) {
    ULOG(APP, MIN, "<%s> : BcmSRestCtxMgr->mReset(%d) fail. err(%s)", fn, bcmUtilGetUId(bcsmId),
         errorData.string);
    return;
  }
  // A freed slot names no context until it is taken again.
  pCTX->mCtxId = 0;
  ULOG(APP, INFO, "<%s> : terminated context OK. ctxId(0x%lx)", fn, trCxUl(id));
}
