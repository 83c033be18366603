// The registrar's Cx exchange with the Diameter-interface block: requests to the active side of
// the context's cluster, answers to the HSS's and operator's requests, the profile of a
// server-assignment answer turned into the implicit registration set, and the restoration
// information stored at the HSS. Every message is built in the process's one send buffer.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"

namespace {

// Request and answer sequences are counted apart, each from 0.
uint32_t gQalmRegCxReqSeq = 0;
uint32_t gQalmRegCxRspSeq = 0;

// uint64_t is not unsigned long on every platform, so ids pass through this cast to match the %lx
// and %lu of the log formats.
unsigned long qalmRegCxUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Null until DidUror has its instance, so callers test the result before they touch mBody. Since
// the buffer is shared, a message must be built and sent before the next one is begun: a second
// builder clears the body of the first.
IpcMsg *qalmRegCxBuff() {
  return DidUror::sInstance == nullptr ? nullptr : &DidUror::sInstance->mIpcMsg;
}

// The array size is deduced from the argument, so passing a plain pointer as the destination does
// not compile. A null source gives an empty field.
template <size_t N>
void qalmRegCxSet(char (&dst)[N], const char *src) {
  qalmJoinText(dst, {src == nullptr ? "" : src});
}

// The first value of a header cut to the field, "" when absent.
template <size_t N>
void qalmRegCxHdr(const char *fn, SipMsgId msgId, const char *hdr, char (&out)[N]) {
  // Emptied first, so that a missing or unreadable header leaves "". The callers test the first
  // character to decide whether to set the field's presence bit.
  out[0] = '\0';
  SipMsgHdrValue v{};
  if (bcmSipMsgReadHdr(fn, msgId, hdr, &v) != sipRtn_OK || v.mValue == nullptr) return;
  // The value comes with a length, so the terminator is added here and one byte is kept for it.
  // With N = 128, a value of 200 bytes gives 127 bytes and the terminator at out[127]; a value of
  // 5 gives the terminator at out[5].
  const size_t n = v.mLength < N - 1 ? v.mLength : N - 1;
  memcpy(out, v.mValue, n);
  out[n] = '\0';
}

// Reads the Authorization credentials into dc. The clearing comes first so that presence bits and
// texts the parser does not fill read as absent rather than as stack garbage.
Boolean qalmRegCxAuth(SipMsgId msgId, SipDigestCredential *dc) {
  memset(dc, 0, sizeof(*dc));
  return sipMsgGetValue(msgId, sipMsgPDU_Authorization, dc, sizeof(*dc), 0) == sipRtn_OK ? uTrue
                                                                                         : uFalse;
}

}  // namespace

// The To URI as an identity's key (the registrar's AOR), a global number in local form.
void qalmRegCxPuid(SipMsgId msgId, CscfURI out) {
  // Encoded into a local buffer first, because the local-number conversion needs a separate source
  // and destination. When the header cannot be read or encoded, out stays "", which is the one
  // sign of failure a caller gets.
  char to[sizeof(CscfURI)] = {0};
  out[0] = '\0';
  SipToValue v;
  memset(&v, 0, sizeof(v));
  unsigned int used = 0;
  if (sipMsgGetValue(msgId, sipMsgPDU_To, &v, sizeof(v), 0) != sipRtn_OK ||
      sipMsgEncodeSipUri2IdKey(&v.mUri, to, sizeof(to), &used) != sipRtn_OK)
    return;
  // Ends the text even if the encoder has filled the whole buffer; the steps below read it as a C
  // string.
  to[sizeof(to) - 1] = '\0';
  if (bcmSipMsgLocalNum(to, out, sizeof(CscfURI)) != uTrue)
    qalmJoinText(out, sizeof(CscfURI), {to});
}

namespace {
// Sends toward VEVE that fail: no Cx request, no registration nor profile for an unregistered
// user, so an operator must see it; one line an outage, not one a request.
UOutage sVeveDown(ulog::APP, ulog::MAJ, "send to VEVE fail");
}  // namespace

// Both send overloads report here and share one outage state. hit() decides whether this failure
// is the one to be written; the per-request detail is logged by the callers at a lower level.
void qalmRegVeveSendFail(const char *fn, uint32_t msgId, const char *dest, IpcRtn rc) {
  if (!sVeveDown.hit()) return;
  ULOG(APP, MAJ,
       "<%s> : ipcSend(msgID(%x) to VEVE(%s)) fail. err(%u:%s); the requests that need Cx fail "
       "until VEVE takes them again",
       fn, msgId, dest, static_cast<unsigned>(rc), ipcRtn2Str(rc));
}

// Must follow every successful send, request or answer alike. Without it the outage would stay
// open and a later one would go unreported.
void qalmRegVeveSendOK() { sVeveDown.ok(); }

// Sends a request the caller has already built in pMsg->mBody. This method fills the whole header
// and picks the destination from the context's id, so callers set neither address nor length.
Boolean qalmRegSendToVEVE(BcmSRegCTX *pCTX, uint32_t msgId, IpcMsg *pMsg) {
  static const char fn[] = "qalmRegSendToVEVE";
  if (pCTX == nullptr || pMsg == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "pMsg");
    return uFalse;
  }
  // The source address and the destination block id both come from g_QalmVar, so nothing can be
  // addressed before it exists.
  if (g_QalmVar == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "g_QalmVar");
    return uFalse;
  }
  // The address is put together field by field through the union and read back as one number,
  // dest.value, for the header. Instance and rdm id are left unspecified: the cluster's active
  // side is the target, not a given process.
  IpcVirClustID dest;
  dest.u.mChoice = IpcAddrChoice_VirClustAct;
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  dest.u.mVirClustID = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  dest.u.mBlkID = g_QalmVar->mVEVE;
  dest.u.mInstID = IPC_INST_NOT_SPEC;
  pMsg->mHead.mMsgID = msgId;
  pMsg->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  pMsg->mHead.mDestID = IpcAddrID(dest.value);
  // The number is used up even when the send below fails, so gaps in the sequence seen by the peer
  // are normal. The first request carries 0, and the counter wraps to 0 after 2^32 - 1.
  pMsg->mHead.mSeqNum = gQalmRegCxReqSeq++;
  pMsg->mHead.mUserParm = 0;
  // The length depends on the message id alone, so the structure built in mBody must be the one
  // that belongs to msgId.
  pMsg->mHead.mBodyLen = qalmCxGetMsgLen(msgId);
  // The address text is made only for a line that is written (every Cx request passes here).
  char a[IPC_UTIL_ADDR_STR_LEN];
  int32_t rdmId = -1;
  const IpcRtn rc = ipcSend(pMsg, &rdmId, nullptr, nullptr);
  if (rc != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) msgID(%u) send to VEVE(%s) fail.\n%s", fn,
         qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId), msgId,
         ipcUtilVirClustID2Str(dest, a), STR_CxMsg(msgId, pMsg->mBody));
    qalmRegVeveSendFail(fn, msgId, ipcUtilVirClustID2Str(dest, a), rc);
    return uFalse;
  }
  qalmRegVeveSendOK();
  ULOG(APP, INFO, "<%s> : RegID(%lx) BindId(%lx) CxMsg(%lu) send to VEVE(%s) OK. rdmID(%u)\n%s", fn,
       qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId), qalmRegCxUl(msgId),
       ipcUtilVirClustID2Str(dest, a), static_cast<unsigned>(rdmId), STR_CxMsg(msgId, pMsg->mBody));
  return uTrue;
}

// Sends an answer straight back to the address that asked, instead of to the cluster's active
// side. Source and destination of the request are swapped and its mUserParm is echoed, where a
// request of our own carries 0.
Boolean qalmRegSendToVEVE(const IpcMsgHead *pReq, uint32_t msgId, IpcMsg *pMsg) {
  static const char fn[] = "qalmRegSendToVEVE";
  if (pReq == nullptr || pMsg == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pReq == nullptr ? "pReq" : "pMsg");
    return uFalse;
  }
  pMsg->mHead.mMsgID = msgId;
  pMsg->mHead.mSrcID = pReq->mDestID;
  pMsg->mHead.mDestID = pReq->mSrcID;
  pMsg->mHead.mUserParm = pReq->mUserParm;
  pMsg->mHead.mSeqNum = gQalmRegCxRspSeq++;
  pMsg->mHead.mBodyLen = qalmCxGetMsgLen(msgId);
  // The request's source, read before the send: the request may lie in the buffer sent.
  const IpcPhysicalID to(pReq->mSrcID.value);
  char a[IPC_UTIL_ADDR_STR_LEN];
  int32_t rdmId = -1;
  const IpcRtn rc = ipcSend(pMsg, &rdmId, nullptr, nullptr);
  if (rc != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : msgID(%x) send to VEVE(%s) fail.\n%s", fn, msgId,
         ipcUtilPhAddID2Str(to, a), STR_CxMsg(msgId, pMsg->mBody));
    qalmRegVeveSendFail(fn, msgId, ipcUtilPhAddID2Str(to, a), rc);
    return uFalse;
  }
  qalmRegVeveSendOK();
  ULOG(APP, INFO, "<%s> : CxMsg(%x) send to VEVE(%s) OK. rdmID(%u)\n%s", fn, msgId,
       ipcUtilPhAddID2Str(to, a), static_cast<unsigned>(rdmId), STR_CxMsg(msgId, pMsg->mBody));
  return uTrue;
}

// Fills the dialog data of the subscription that belongs to one contact. The subscriptions of puid
// in the cluster are tried in order and the first whose remote target matches wins. contact must
// already be in canonical form, as it is compared byte for byte. Until a match is found pSubsInfo
// is not written, so uFalse leaves it as the caller had it.
Boolean setSubsInfo(CscfSubsInfo *pSubsInfo, uint32_t clustId, const char *puid,
                    const char *contact) {
  static const char fn[] = "setSubsInfo";
  if (pSubsInfo == nullptr || puid == nullptr || contact == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pSubsInfo == nullptr ? "pSubsInfo" : "puid");
    return uFalse;
  }
  BcmSSubsCTX *pSubs = qalmSubsFindCTX(puid, clustId);
  if (pSubs == nullptr) {
    ULOG(APP, DEB0, "<%s> : I have no subscription for (%s) clustId(%u)", fn, puid, clustId);
    return uFalse;
  }
  // The stored count is cut to the array size, so a count that is too high cannot lead the loop
  // past mSubs.
  const uint32_t cnt =
      pSubs->mSubsCnt < BCM_MAX_SUBS_PER_CTX ? pSubs->mSubsCnt : BCM_MAX_SUBS_PER_CTX;
  for (uint32_t i = 0; i < cnt; i++) {
    SipSubsInfo info;
    memset(&info, 0, sizeof(info));
    // A subscription that cannot be read is skipped rather than ending the search, since a later
    // one may still match.
    const SipRtn rc = sipSubsGetInfo(pSubs->mSubs[i].mSubsId, &info);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipSubsGetInfo(%lx) fail. err(%u:%s)", fn,
           qalmRegCxUl(pSubs->mSubs[i].mSubsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      continue;
    }
    // One byte longer than the source field, which leaves room for a terminator when the text
    // fills that field completely.
    char target[sizeof(info.mRemoteTarget) + 1] = {0};
    cxCopyText(target, info.mRemoteTarget, "mRemoteTarget");
    char canon[128] = {0};
    unsigned int used = 0;
    // The same URI can be written in several ways, so the target is brought to the canonical form
    // before it is compared with contact.
    if (sipMsgEncodeSipUri2Canonical(target, canon, sizeof(canon), &used, uFalse) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : target(%s) canonical form fail", fn, target);
      continue;
    }
    canon[sizeof(canon) - 1] = '\0';
    if (strcmp(canon, contact) != 0) {
      ULOG(APP, DEB3, "<%s> : target(%s) is not contact(%s)", fn, canon, contact);
      continue;
    }
    // From here on a field is written if its bit is present in the answer. The others keep the
    // caller's content, which is zeros when the call comes from qalmRegCxRestor.
    if ((info.bit_mask & sipSubsInfo_SipCallId) != 0)
      cxCopyText(pSubsInfo->mCallID, info.mSipCallId, "mSipCallId");
    // The precision taken from strnlen keeps snprintf inside each source field even when the field
    // has no terminator. A URI of "sip:a@b" and a tag of "77" give "sip:a@b;tag=77".
    if ((info.bit_mask & (sipSubsInfo_LocalUri | sipSubsInfo_LocalTag)) != 0)
      snprintf(pSubsInfo->mFrom, sizeof(pSubsInfo->mFrom), "%.*s;tag=%.*s",
               static_cast<int>(strnlen(info.mLocalUri, sizeof(info.mLocalUri))), info.mLocalUri,
               static_cast<int>(strnlen(info.mLocalTag, sizeof(info.mLocalTag))), info.mLocalTag);
    if ((info.bit_mask & (sipSubsInfo_RemoteUri | sipSubsInfo_RemoteTag)) != 0)
      snprintf(pSubsInfo->mTo, sizeof(pSubsInfo->mTo), "%.*s;tag=%.*s",
               static_cast<int>(strnlen(info.mRemoteUri, sizeof(info.mRemoteUri))), info.mRemoteUri,
               static_cast<int>(strnlen(info.mRemoteTag, sizeof(info.mRemoteTag))),
               info.mRemoteTag);
    if ((info.bit_mask & sipSubsInfo_RouteSet) != 0) {
      // Entries joined by ';', cut to the field.
      size_t at = 0;
      // At most 10 entries are taken, whatever number the subscription reports, and at most 128
      // bytes are read from each.
      const uint32_t n = info.mRouteSetNum < 10 ? info.mRouteSetNum : 10;
      // snprintf returns the length it wanted to write, not what fitted, so at can pass the end of
      // the field. With a field of 256, at = 200 and a second entry of 100 bytes, w is 101 and at
      // becomes 301; the condition then stops the loop before the size minus at would wrap to a
      // huge number.
      for (uint32_t r = 0; r < n && at < sizeof(pSubsInfo->mRecordRoute) - 1; r++) {
        const int w =
            snprintf(pSubsInfo->mRecordRoute + at, sizeof(pSubsInfo->mRecordRoute) - at, "%s%.*s",
                     r == 0 ? "" : ";", static_cast<int>(strnlen(info.mRouteSet[r], 128)),
                     info.mRouteSet[r]);
        // A negative result turned into size_t would throw at far out of range.
        if (w < 0) break;
        at += static_cast<size_t>(w);
      }
    }
    if ((info.bit_mask & sipSubsInfo_RemoteTarget) != 0)
      cxCopyText(pSubsInfo->mContact, info.mRemoteTarget, "mRemoteTarget");
    return uTrue;
  }
  ULOG(APP, DEB3, "<%s> : not found subscription for PUID(%s) Contact(%s)", fn, puid, contact);
  return uFalse;
}

namespace {

// Collects what is needed to restore a binding: path, contact and the matching subscription, plus
// the private identity when withPrid is set. The binding must be readable, or the result is uFalse
// with the structure left zeroed. A missing subscription is no failure: CSCF_RESTOR_SUBS_INFO
// stays unset and uTrue is returned.
Boolean qalmRegCxRestor(const char *fn, CscfRestorInfo *pInfo, const char *puid,
                        SipRegBindId bindId, bool withPrid) {
  memset(pInfo, 0, sizeof(*pInfo));
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  const SipRtn rc = sipRegGetBindingInfo(bindId, &info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegGetBindingInfo(0x%lx) fail. err(%u:%s)", fn, qalmRegCxUl(bindId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  if (withPrid && (info.bit_mask & SipRegBindInfo_prid_present) != 0)
    cxCopyText(pInfo->mPRID, info.mPrid, "mPrid");
  if ((info.bit_mask & SipRegBindInfo_pathList_present) != 0)
    cxCopyText(pInfo->mPath, info.mPathList, "mPathList");
  cxCopyText(pInfo->mContact, info.mContact, "mContact");
  pInfo->bit_mask = 0;
  // The canonical contact is used just for the search in setSubsInfo; the contact stored in pInfo
  // is the plain one copied above.
  char canContact[sizeof(info.mCanContact) + 1] = {0};
  cxCopyText(canContact, info.mCanContact, "mCanContact");
  if (setSubsInfo(&pInfo->mSubsInfo, info.mClustId, puid, canContact) == uTrue)
    pInfo->bit_mask |= CSCF_RESTOR_SUBS_INFO;
  return uTrue;
}

}  // namespace

Boolean setRestorInfo(CscfRestorInfo *pInfo, const char *puid, SipRegBindId bindId) {
  if (pInfo == nullptr) return uFalse;
  return qalmRegCxRestor("setRestorInfo", pInfo, puid, bindId, true);
}

// Same content as setRestorInfo, but mPRID stays empty even when the binding has a private
// identity.
Boolean setRestorInfo_noPRID(CscfRestorInfo *pInfo, const char *puid, SipRegBindId bindId) {
  if (pInfo == nullptr) return uFalse;
  return qalmRegCxRestor("setRestorInfo_noPRID", pInfo, puid, bindId, false);
}

// Builds the registration request from the received message: public identity from To, private
// identity from Authorization. Without readable credentials nothing is sent and uFalse is
// returned.
Boolean qalmRegSendRegNotify(BcmSRegCTX *pCTX, SipMsgId msgId) {
  static const char fn[] = "qalmRegSendRegNotify";
  IpcMsg *m = qalmRegCxBuff();
  if (pCTX == nullptr || m == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "mIpcMsg");
    return uFalse;
  }
  // The presence bits below are added with |=, so the body has to start from zero; the shared
  // buffer still holds the previous message.
  memset(m->mBody, 0, sizeof(CSCF_rqCxRegNotifyStruct));
  auto *rq = reinterpret_cast<CSCF_rqCxRegNotifyStruct *>(m->mBody);
  rq->mDomainID = pCTX->mDomainID;
  rq->mCallID = pCTX->mBcsm.mCtxId;
  // Re-registrations are assigned the same way.
  rq->mAssignType = cscfAssignType_RegAssign;
  rq->mUserDataAvail = uFalse;
  qalmJoinText(rq->mServerName, {"sip:", bcmUtilGetDefSysName()});
  qalmRegCxPuid(msgId, rq->mPUID);
  SipDigestCredential dc;
  if (qalmRegCxAuth(msgId, &dc) != uTrue) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipMsgGetValue(%u) Authorization header fail", fn,
         qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId), static_cast<unsigned>(msgId));
    return uFalse;
  }
  cxCopyText(rq->mPRID, dc.mUserName, "mUserName");
  rq->bit_mask |= CX_RQREG_PRID;
  // Sent once the user's HSS is known to the context; otherwise the bit stays off and the name is
  // left empty.
  if (pCTX->mHSS[0] != '\0') {
    cxCopyText(rq->mHSSName, pCTX->mHSS, "mHSS");
    rq->bit_mask |= CX_RQREG_HSSNAME;
  }
  qalmRegCxHdr(fn, msgId, "P-Profile-Key", rq->mWildIMPU);
  if (rq->mWildIMPU[0] != '\0') rq->bit_mask |= CX_RQREG_WILDIMPU;
  if (pCTX->mFlags.mIsTrc) rq->mTrcJob = pCTX->mTrcJobs;
  // The result is not needed here: if the binding cannot be read, mRestorInfo is all zeros and the
  // request still goes out.
  setRestorInfo(&rq->mRestorInfo, pCTX->mPUID, pCTX->mBindId);
  return qalmRegSendToVEVE(pCTX, CSCF_rqCxRegNotify, m);
}

// True means the message has to be refused with the code and phrase filled in. On false neither is
// written, so callers must not read them then. A header that is absent and one that cannot be
// parsed get different phrases.
bool qalmRegPridMistake(SipMsgId msgId, uint16_t *code, const char **phrase) {
  if (code == nullptr || phrase == nullptr) return false;
  if (qalmMsgHaveHdr(msgId, "Authorization") != uTrue) {
    *code = 403;
    *phrase = "Missing Authorization";
    return true;
  }
  SipDigestCredential dc;
  switch (sipMsgGetValue(msgId, sipMsgPDU_Authorization, &dc, sizeof(dc), 0)) {
    case sipRtn_DecodeErr:
    case sipRtn_NotSupport:
    case sipRtn_Already:
    case sipRtn_BuffOverflow:
      *code = 403;
      *phrase = "Bad Authorization";
      return true;
    // Covers a good read and all other return codes, which are not counted as the sender's mistake
    // here.
    default:
      return false;
  }
}

// Gives the user name from the credentials, cut to len, or "" when there are none. The early
// emptying lets callers use out without a result to check.
void qalmRegMsgPrid(SipMsgId msgId, char *out, size_t len) {
  if (out == nullptr || len == 0) return;
  out[0] = '\0';
  SipDigestCredential dc;
  if (qalmRegCxAuth(msgId, &dc) == uTrue)
    UCutText(out, len).add(dc.mUserName, strnlen(dc.mUserName, sizeof(dc.mUserName) - 1));
}

// Needs no SIP message: the public identity comes from the context. It is a registration request
// that assigns nothing, marked by mPridRestoration, and it carries uri in the private identity
// field.
Boolean qalmRegRestorationNotify(BcmSRegCTX *pCTX, const char *uri) {
  IpcMsg *m = qalmRegCxBuff();
  if (pCTX == nullptr || m == nullptr || uri == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : uri == nullptr ? "uri" : "mIpcMsg");
    return uFalse;
  }
  memset(m->mBody, 0, sizeof(CSCF_rqCxRegNotifyStruct));
  auto *rq = reinterpret_cast<CSCF_rqCxRegNotifyStruct *>(m->mBody);
  rq->mDomainID = pCTX->mDomainID;
  rq->mCallID = pCTX->mBcsm.mCtxId;
  rq->mAssignType = cscfAssignType_NoAssign;
  rq->mUserDataAvail = uFalse;
  qalmJoinText(rq->mServerName, {"sip:", bcmUtilGetDefSysName()});
  cxCopyText(rq->mPUID, pCTX->mPUID, "mPUID");
  if (pCTX->mHSS[0] != '\0') {
    cxCopyText(rq->mHSSName, pCTX->mHSS, "mHSS");
    rq->bit_mask |= CX_RQREG_HSSNAME;
  }
  if (pCTX->mFlags.mIsTrc) rq->mTrcJob = pCTX->mTrcJobs;
  rq->mPridRestoration = 1;
  // The setting decides the bit alone; the request is sent in both cases.
  if (bcmUtilIsUseRestoration() == uTrue)
    rq->bit_mask |= CX_RQREG_RESTORINFO;
  else
    ULOG(APP, DEB3, "Restoration not suppoert");
  qalmRegCxSet(rq->mPRID, uri);
  rq->bit_mask |= CX_RQREG_PRID;
  return qalmRegSendToVEVE(pCTX, CSCF_rqCxRegNotify, m);
}

// Tells the HSS that the context's identities are deregistered. assign goes out unchanged and also
// decides where the private identity is looked up. A private identity that cannot be found does
// not stop the request; its presence bit is then left off.
Boolean qalmRegSendDeRegNotify(BcmSRegCTX *pCTX, CscfAssignType assign, Boolean clearCallID) {
  static const char fn[] = "qalmRegSendDeRegNotify";
  IpcMsg *m = qalmRegCxBuff();
  if (pCTX == nullptr || m == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "mIpcMsg");
    return uFalse;
  }
  memset(m->mBody, 0, sizeof(CSCF_rqCxDeRegNotifyStruct));
  auto *rq = reinterpret_cast<CSCF_rqCxDeRegNotifyStruct *>(m->mBody);
  rq->mDomainID = pCTX->mDomainID;
  // A context with id 0x51 is sent as 0x51, or as 0 when the caller asks for the call id to be
  // cleared.
  rq->mCallID = clearCallID == uTrue ? 0 : pCTX->mBcsm.mCtxId;
  rq->mAssignType = assign;
  // For this type the private identity is read from the message the context holds, for the others
  // from the registrar's binding.
  if (assign == cscfAssignType_UserDeregStore) {
    SipDigestCredential dc;
    // An mMsgId of 0 means the context holds no message, so there is nothing to parse.
    if (pCTX->mMsgId != 0 && qalmRegCxAuth(pCTX->mMsgId, &dc) == uTrue) {
      cxCopyText(rq->mPRID, dc.mUserName, "mUserName");
      rq->bit_mask |= CX_RQDEREG_PRID;
    }
  } else {
    SipRegBindInfo info;
    memset(&info, 0, sizeof(info));
    if (sipRegGetBindingInfo(pCTX->mBindId, &info) == sipRtn_OK &&
        (info.bit_mask & SipRegBindInfo_prid_present) != 0 && info.mPrid[0] != '\0') {
      cxCopyText(rq->mPRID, info.mPrid, "mPrid");
      rq->bit_mask |= CX_RQDEREG_PRID;
    }
  }
  qalmRegCxSet(rq->mServerName, bcmUtilGetDefSysName());
  const uint32_t cnt = pCTX->mIRS.mAssocUriCnt;
  // Reports the excess and carries on; the loop below does the cutting.
  if (cnt > CX_MAX_PUID)
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) Default(%s) AssocUriCnt(%u) over max(%u)", fn,
         qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId), pCTX->mPUID, cnt,
         CX_MAX_PUID);
  // The set holds at most its array, whatever the count says.
  uint32_t n = 0;
  // Three limits hold at once: the count, the size of the request's array and the size of the
  // context's array. As n never runs ahead of i, the writes stay inside mPUID too.
  for (uint32_t i = 0; i < cnt && i < CX_MAX_PUID && i < kSipRegMaxAssocUri; i++) {
    char uri[sizeof(CscfURI)];
    cxCopyText(uri, pCTX->mIRS.mAssocUriList[i], "mAssocUriList");
    // Wildcarded identities are left out, and n moves on just for those kept, so the list has no
    // gaps. From {A, wildcard, B} come mPUID[0] = A, mPUID[1] = B and n = 2.
    if (bcmUtilIsWCard(uri) == uTrue) {
      ULOG(APP, DEB3, "<%s> : IMPU[%s] do not insert PUID set", fn, uri);
      continue;
    }
    memcpy(rq->mPUID[n++], uri, sizeof(uri));
  }
  // An empty set, or one with nothing but wildcards, falls back to the context's own identity, so
  // the request names at least one user.
  if (n == 0) {
    cxCopyText(rq->mPUID[0], pCTX->mPUID, "mPUID");
    n = 1;
  }
  rq->mPUIDCnt = n;
  if (pCTX->mHSS[0] != '\0') {
    cxCopyText(rq->mHSSName, pCTX->mHSS, "mHSS");
    rq->bit_mask |= CX_RQDEREG_HSSNAME;
  }
  if (pCTX->mFlags.mIsTrc) rq->mTrcJob = pCTX->mTrcJobs;
  if (qalmRegSendToVEVE(pCTX, CSCF_rqCxDeRegNotify, m) != uTrue) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) qalmRegSendToVEVE() CSCF_rqCxDeRegNotify fail",
         fn, qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId));
    return uFalse;
  }
  return uTrue;
}

// Asks the HSS for authentication data. It works with or without an Authorization header, as a
// first REGISTER may have none; a header that is present but unreadable ends the attempt with
// nothing sent.
Boolean qalmRegSendAuth(BcmSRegCTX *pCTX, SipMsgId msgId) {
  static const char fn[] = "qalmRegSendAuth";
  IpcMsg *m = qalmRegCxBuff();
  if (pCTX == nullptr || m == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", pCTX == nullptr ? "pCTX" : "mIpcMsg");
    return uFalse;
  }
  memset(m->mBody, 0, sizeof(CSCF_rqCxAuthenticationStruct));
  auto *rq = reinterpret_cast<CSCF_rqCxAuthenticationStruct *>(m->mBody);
  rq->mDomainID = pCTX->mDomainID;
  rq->mCallID = pCTX->mBcsm.mCtxId;
  qalmJoinText(rq->mServerName, {"sip:", bcmUtilGetDefSysName()});
  qalmRegCxPuid(msgId, rq->mPUID);
  // Without credentials the private identity is derived from the public one, so mPUID must already
  // be filled in above, and MD5 is asked for.
  if (qalmMsgHaveHdr(msgId, "Authorization") != uTrue) {
    rq->mAuthData.mDigestAlg = qalmUtilGetSipDigestAlg(digestAlg_MD5);
    qalmRegCxSet(rq->mPRID, bcmUtilGetUserName(rq->mPUID));
  } else {
    SipDigestCredential dc;
    if (qalmRegCxAuth(msgId, &dc) != uTrue) {
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipMsgGetValue(%u) Authorization header fail",
           fn, qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId),
           static_cast<unsigned>(msgId));
      return uFalse;
    }
    // In AKA a client sends auts when its sequence number is out of step with the network's. It is
    // passed on because the HSS needs it to resynchronise.
    if ((dc.bit_mask & SipDigestCredential_auts_present) != 0) {
      cxCopyText(rq->mAuts, dc.mAuts, "mAuts");
      rq->bit_mask |= CX_RQAUTH_AUTS;
    }
    // Credentials that name no algorithm give Unknown, not the MD5 used when the header is missing
    // altogether.
    if ((dc.bit_mask & SipDigestCredential_algorithm_present) == 0) {
      rq->mAuthData.mDigestAlg = sipDigestAlg_Unknown;
    } else {
      const SipDigestAlg alg = qalmUtilGetSipDigestAlg(dc.mAlgorithm);
      const bool aka = alg == sipDigestAlg_AKAv1_MD5 || alg == sipDigestAlg_AKAv1_MD5_sess;
      // An AKA algorithm is kept if the credentials also have the integrity-protected parameter.
      // AKAv1-MD5 without it becomes Unknown, while plain MD5 without it stays MD5.
      rq->mAuthData.mDigestAlg =
          aka && (dc.bit_mask & SipDigestCredential_integrity_protected_present) == 0
              ? sipDigestAlg_Unknown
              : alg;
    }
    cxCopyText(rq->mPRID, dc.mUserName, "mUserName");
  }
  if (pCTX->mHSS[0] != '\0') {
    cxCopyText(rq->mHSSName, pCTX->mHSS, "mHSS");
    rq->bit_mask |= CX_RQAUTH_HSSNAME;
  }
  qalmRegCxSet(rq->mMethod, "REGISTER");
  qalmRegCxHdr(fn, msgId, "P-Profile-Key", rq->mWildIMPU);
  if (rq->mWildIMPU[0] != '\0') rq->bit_mask |= CX_RQAUTH_WILDIMPU;
  if (pCTX->mFlags.mIsTrc) rq->mTrcJob = pCTX->mTrcJobs;
  return qalmRegSendToVEVE(pCTX, CSCF_rqCxAuthentication, m);
}

namespace {

// The three 32-byte operator and profile answers share one layout.
Boolean qalmRegCxSendRs(const char *fn, uint32_t msgId, Boolean result, uint32_t trsId,
                        const IpcMsgHead *pHead, CscfFailCode reason) {
  IpcMsg *m = qalmRegCxBuff();
  if (m == nullptr || pHead == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", m == nullptr ? "mIpcMsg" : "pHead");
    return uFalse;
  }
  // The deregistration answer's structure is used whatever msgId is, so a change to one of the
  // three layouts must be made to all of them.
  memset(m->mBody, 0, sizeof(CSCF_rsCxOamDeRegStruct));
  auto *rs = reinterpret_cast<CSCF_rsCxOamDeRegStruct *>(m->mBody);
  rs->mTrsId = trsId;
  rs->mResult = result;
  // A success carries 0 whatever reason the caller passed, so callers need not clear it.
  rs->mFailCode = result == uTrue ? static_cast<CscfFailCode>(0) : reason;
  if (qalmRegSendToVEVE(pHead, msgId, m) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmRegSendToVEVE() fail", fn);
    return uFalse;
  }
  return uTrue;
}

}  // namespace

// Stops the build when the profile-update answer and the deregistration answer differ in size or
// in the place of mFailCode, since qalmRegCxSendRs writes one through the other.
static_assert(sizeof(CSCF_rsCxUserProfileUpdateStruct) == sizeof(CSCF_rsCxOamDeRegStruct) &&
                  offsetof(CSCF_rsCxUserProfileUpdateStruct, mFailCode) ==
                      offsetof(CSCF_rsCxOamDeRegStruct, mFailCode),
              "the three short answers share one layout");

Boolean qalmRegSendRsUserProfileUpdate(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                                       CscfFailCode reason) {
  return qalmRegCxSendRs("qalmRegSendRsUserProfileUpdate", CSCF_rsCxUserProfileUpdate, result,
                         trsId, pHead, reason);
}

Boolean qalmRegSendRsDeReg(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                           CscfFailCode reason) {
  return qalmRegCxSendRs("qalmRegSendRsDeReg", CSCF_rsCxOamDeReg, result, trsId, pHead, reason);
}

Boolean qalmRegSendRsReReg(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                           CscfFailCode reason) {
  return qalmRegCxSendRs("qalmRegSendRsReReg", CSCF_rsCxOamReReg, result, trsId, pHead, reason);
}

// This answer has a layout of its own, because a success also names the user: the binding's
// private identity, or its AoR when there is none. The identity is read from the binding, so call
// this while the binding still exists.
Boolean qalmRegSendRsNetworkDereg(Boolean result, uint32_t trsId, const IpcMsgHead *pHead,
                                  SipRegBindId bindId, CscfFailCode reason) {
  static const char fn[] = "qalmRegSendRsNetworkDereg";
  IpcMsg *m = qalmRegCxBuff();
  if (m == nullptr || pHead == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", m == nullptr ? "mIpcMsg" : "pHead");
    return uFalse;
  }
  memset(m->mBody, 0, sizeof(CSCF_rsCxNetworkDeregStruct));
  auto *rs = reinterpret_cast<CSCF_rsCxNetworkDeregStruct *>(m->mBody);
  rs->mTrsID = static_cast<int32_t>(trsId);
  rs->mResult = result;
  if (result == uTrue) {
    rs->mFailCode = static_cast<CscfFailCode>(0);
    SipRegBindInfo info;
    memset(&info, 0, sizeof(info));
    const SipRtn rc = sipRegGetBindingInfo(bindId, &info);
    // The answer still goes out as a success, with mAssocURICnt at 0 from the clearing above.
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : RegBindId(%lx) have no info. err(%u:%s)", fn, qalmRegCxUl(bindId),
           static_cast<unsigned>(rc), STR_SipRtn(rc));
    } else if ((info.bit_mask & SipRegBindInfo_prid_present) != 0 && info.mPrid[0] != '\0') {
      cxCopyText(rs->mAssocURI[0], info.mPrid, "mPrid");
      rs->mAssocURICnt = 1;
      ULOG(APP, DEB3, "<%s> : AssocURI[%s] is set prid", fn, rs->mAssocURI[0]);
    } else {
      // The AoR sent is counted too, so the peer reads it.
      cxCopyText(rs->mAssocURI[0], info.mAor, "mAor");
      rs->mAssocURICnt = 1;
      ULOG(APP, DEB3, "<%s> : AssocURI[%s] is set aor", fn, rs->mAssocURI[0]);
    }
  } else {
    rs->mFailCode = reason;
  }
  if (qalmRegSendToVEVE(pHead, CSCF_rsCxNetworkDereg, m) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmRegSendToVEVE() fail", fn);
    return uFalse;
  }
  return uTrue;
}

// Flattens the identities of all service profiles into one list, pIRS, and puts the wildcarded
// identities that go with them into pWild. Profiles {A, B} and {C with wildcard W} give pIRS {A,
// B, C} and pWild {W}. Too many entries in either list give uFalse with the lists partly filled,
// so callers must drop them then.
Boolean qalmRegGetUriList(const CscfProfile *pProfile, const char *defUri,
                          SipRegAssocUriList *pWild, SipRegAssocUriList *pIRS) {
  static const char fn[] = "qalmRegGetUriList";
  if (pProfile == nullptr || pWild == nullptr || pIRS == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pProfile == nullptr ? "pProfile" : "pList");
    return uFalse;
  }
  // Resetting the counts is enough to empty the lists; old texts beyond the count are not read
  // here.
  pIRS->mAssocUriCnt = 0;
  pIRS->mDefaultAorIdx = 0;
  pWild->mAssocUriCnt = 0;
  pWild->mDefaultAorIdx = 0;
  const uint32_t spCnt = pProfile->mGetSPCnt();
  for (uint32_t s = 0; s < spCnt; s++) {
    const CscfServiceProfile &sp = pProfile->mServiceProfile[s];
    const uint32_t n = sp.mGetPUIDCnt();
    for (uint32_t i = 0; i < n; i++) {
      const CscfImsPUID &id = sp.mPUIDs[i];
      // Checked before the store, so a list that is exactly full is accepted and the next identity
      // is what fails.
      if (pIRS->mAssocUriCnt >= kSipRegMaxAssocUri) {
        ULOG(APP, MIN, "<%s> : Too many AssocURI(%u) >= max(%u)", fn,
             static_cast<unsigned>(pIRS->mAssocUriCnt), kSipRegMaxAssocUri);
        return uFalse;
      }
      cxCopyText(pIRS->mAssocUriList[pIRS->mAssocUriCnt++], id.mPUID, "mPUID");
      if (cxTextLen(id.mWildIMPU) != 0) {
        if (pWild->mAssocUriCnt >= kSipRegMaxAssocUri) {
          ULOG(APP, MIN, "<%s> : Too many AssocURI(%u) >= max(%u)", fn,
               static_cast<unsigned>(pWild->mAssocUriCnt), kSipRegMaxAssocUri);
          return uFalse;
        }
        cxCopyText(pWild->mAssocUriList[pWild->mAssocUriCnt++], id.mWildIMPU, "mWildIMPU");
      }
      // A barred identity stays in the set; barring is just logged here.
      if (id.mBarringInd == uTrue)
        ULOG(APP, INFO, "<%s> : PUID(%s) is barring", fn,
             pIRS->mAssocUriList[pIRS->mAssocUriCnt - 1]);
    }
  }
  // With no default to look for, index 0 stands, which makes the first identity the default.
  if (defUri == nullptr) return uTrue;
  for (uint32_t i = 0; i < pIRS->mAssocUriCnt; i++) {
    if (strcmp(pIRS->mAssocUriList[i], defUri) == 0) {
      pIRS->mDefaultAorIdx = static_cast<uint8_t>(i);
      return uTrue;
    }
  }
  // A default missing from the profile is logged but is no failure: the index stays 0 and the
  // first identity takes its place.
  ULOG(APP, MIN, "<%s> : CheckDefaultPUID(%s) fail", fn, defUri);
  return uTrue;
}

// Works out both sets from the profile without changing the context or the registrar, so a profile
// that is refused leaves the registration as it was. qalmRegTakeProfileSet is the step that
// applies the result.
Boolean qalmRegProfileSet(const BcmSRegCTX *pCTX, const CscfProfile *pProfile,
                          QalmRegProfileSet *pSet) {
  static const char fn[] = "qalmRegProfileSet";
  if (pCTX == nullptr || pProfile == nullptr || pSet == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pProfile");
    return uFalse;
  }
  memset(static_cast<void *>(pSet), 0, sizeof(*pSet));
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  char aor[sizeof(info.mAor) + 1] = {0};
  // A binding that cannot be read does not end the work; no default is then looked for and the
  // first identity is used.
  const bool haveAor = sipRegGetBindingInfo(pCTX->mBindId, &info) == sipRtn_OK;
  if (haveAor) cxCopyText(aor, info.mAor, "mAor");
  SipRegAssocUriList wild;
  memset(&wild, 0, sizeof(wild));
  if (qalmRegGetUriList(pProfile, haveAor ? aor : nullptr, &wild, &pSet->mIRS) != uTrue) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) qalmRegGetUriList() fail", fn,
         qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId));
    return uFalse;
  }
  // mAll starts as a copy of mIRS, including its default index. Without wildcards the two stay
  // equal and mWild stays false.
  pSet->mAll = pSet->mIRS;
  if (wild.mAssocUriCnt == 0) return uTrue;
  const uint32_t total = static_cast<uint32_t>(wild.mAssocUriCnt) + pSet->mIRS.mAssocUriCnt;
  // Each list fits on its own, but the two together may not. The sum is tested here, before it is
  // narrowed to uint8_t below.
  if (total > kSipRegMaxAssocUri) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) Too many Info... IMPU(%u) IRS(%u) > MAX(%u)", fn,
         qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId),
         static_cast<unsigned>(wild.mAssocUriCnt), static_cast<unsigned>(pSet->mIRS.mAssocUriCnt),
         kSipRegMaxAssocUri);
    return uFalse;
  }
  // Wildcards go behind the plain identities, which keeps the copied default index valid. With 3
  // plain identities and 1 wildcard, the wildcard lands at index 3 and the count becomes 4.
  for (uint32_t i = 0; i < wild.mAssocUriCnt; i++)
    memcpy(pSet->mAll.mAssocUriList[pSet->mIRS.mAssocUriCnt + i], wild.mAssocUriList[i],
           sizeof(wild.mAssocUriList[i]));
  pSet->mAll.mAssocUriCnt = static_cast<uint8_t>(total);
  pSet->mWild = true;
  return uTrue;
}

// Applies a set that qalmRegProfileSet has completed. pCTX is used without a null test, so the
// caller must have checked it.
Boolean qalmRegTakeProfileSet(BcmSRegCTX *pCTX, const QalmRegProfileSet &set) {
  static const char fn[] = "qalmRegTakeProfileSet";
  // The registrar holds the set without the wildcarded identities; the context with them.
  SipRegAssocUriList held = set.mIRS;
  // The registrar comes first because this step can fail; the context is changed after it has
  // succeeded, so a refusal leaves the context's old set in place.
  const SipRtn rc = sipRegSetAssocUriList(pCTX->mBindId, &held);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegSetAssocUriList(%lx:%lu) fail. err(%u:%s)",
         fn, qalmRegCxUl(pCTX->mBcsm.mCtxId), qalmRegCxUl(pCTX->mBindId),
         qalmRegCxUl(pCTX->mBindId), qalmRegCxUl(pCTX->mBindId), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return uFalse;
  }
  pCTX->mIRS = set.mAll;
  if (set.mWild) {
    pCTX->mFlags.mWIMPU = 1;
    ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, "mWIMPU", pCTX->mFlags.value);
  }
  return uTrue;
}

// Does both steps, working out the set and applying it, for callers with nothing to do in between.
Boolean qalmRegSaveProfile(BcmSRegCTX *pCTX, const CscfProfile *pProfile) {
  static const char fn[] = "qalmRegSaveProfile";
  if (pCTX == nullptr || pProfile == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pProfile");
    return uFalse;
  }
  // Being static, the set takes no stack space but is shared by all calls, so two calls must not
  // overlap. Nothing carries over from one call to the next, as qalmRegProfileSet clears it first.
  static QalmRegProfileSet set;
  if (qalmRegProfileSet(pCTX, pProfile, &set) != uTrue) return uFalse;
  return qalmRegTakeProfileSet(pCTX, set);
}
