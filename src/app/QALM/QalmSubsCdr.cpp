// Event charging records of reg-event subscriptions to the charging block, and the start of a
// subscription's call trace. A record is built in the process's one outgoing message, starting
// from zero, and sent at once; a refused send is tried once more to any instance of the block.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmSubsInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipSubsMgr/SipSubsApi.h"

using qalmsubs::ul;

namespace {

// The records' sequence number.
uint32_t gSubsCdrSeqCtx = 0;

// The record in the outgoing message with its head, all zero but the head; null without the
// process object or the application's record.
CSCF_ChargingInfo_NF *subsCdrHead(uint32_t *pSeq) {
  DidUror *u = DidUror::sInstance;
  // The head needs both objects: the instance number comes from one, the addresses from the other.
  // A non-null result also serves as the proof that both exist, since qalmSubsSendCDR and
  // subsCdrSend use them afterwards without another check.
  if (u == nullptr || g_QalmVar == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", "qalmSubsSendCDR", u == nullptr ? "DidUror" : "g_QalmVar");
    return nullptr;
  }
  IpcMsg *m = &u->mIpcMsg;
  // The outgoing message holds whatever was sent before: nothing of it may leak into a record.
  memset(static_cast<void *>(m->mBody), 0, sizeof(CSCF_ChargingInfo_NF));
  m->mHead.mMsgID = CSCF_nfChargingInfo;
  m->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  // The first choice is the local VARA instance with this process's own instance number.
  // subsCdrSend falls back to an unspecified instance only when that send is refused.
  IpcPhysicalID to = ipcMakePhID(IPC_HOST_LOCAL, g_QalmVar->mVARA, u->mMyIpcID.ipcid_s.mInstID);
  to.u.mRdmID = IPC_RDM_NOT_SPEC;
  m->mHead.mDestID = IpcAddrID(to.value);
  // Post-increment: the first record carries 0, and the 32-bit counter wraps to 0 after its
  // largest value. The number is used up here, when the head is built, so a record whose sends
  // both fail leaves a gap.
  m->mHead.mSeqNum = (*pSeq)++;
  m->mHead.mUserParm = 0;
  m->mHead.mBodyLen = sizeof(CSCF_ChargingInfo_NF);
  return reinterpret_cast<CSCF_ChargingInfo_NF *>(m->mBody);
}

// Prints and sends the record, then once more to any instance; id names it in the log lines
// (retryId in the last two).
void subsCdrSend(uint64_t id, uint64_t retryId) {
  DidUror *u = DidUror::sInstance;
  IpcMsg *m = &u->mIpcMsg;
  const CSCF_ChargingInfo_NF *rec = reinterpret_cast<const CSCF_ChargingInfo_NF *>(m->mBody);
  rec->mPutMsg(ulog::DEB1);
  char addr[IPC_UTIL_ADDR_STR_LEN];
  int32_t rdm = 0;
  if (ipcSend(m, &rdm, nullptr, nullptr) == ipcRtn_SUCCESS) {
    ULOG(APP, DEB2, "trCtxId:0x%lx) OK send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)", ul(id),
         CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilAddrID2Str(m->mHead.mDestID, addr));
    return;
  }
  ULOG(APP, INFO,
       "trCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)try to "
       "NOT_SPECIFIED INSTANCE ID",
       ul(id), CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilAddrID2Str(m->mHead.mDestID, addr));
  // Only the destination changes for the second attempt. Body and sequence number stay as they
  // were, so the record keeps its identity whichever instance takes it.
  IpcPhysicalID any = ipcMakePhID(IPC_HOST_LOCAL, g_QalmVar->mVARA, IPC_INST_NOT_SPEC);
  any.u.mRdmID = IPC_RDM_NOT_SPEC;
  m->mHead.mDestID = IpcAddrID(any.value);
  if (ipcSend(m, &rdm, nullptr, nullptr) != ipcRtn_SUCCESS) {
    ULOG(APP, MIN, "trCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
         ul(retryId), CSCF_nfChargingInfo, m->mHead.mBodyLen,
         ipcUtilAddrID2Str(m->mHead.mDestID, addr));
    return;
  }
  ULOG(APP, DEB2, "trCtxId:0x%lx) OK send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
       ul(retryId), CSCF_nfChargingInfo, m->mHead.mBodyLen,
       ipcUtilAddrID2Str(m->mHead.mDestID, addr));
}

// True only for a message whose type can be read and that has no response class. A message that
// cannot be read is therefore handled like a response, and the outputs are preset so that the
// caller never reads uninitialised values.
bool subsCdrIsRequest(SipMsgId msgId, SipMethod *pMethod, unsigned short *pCode) {
  SipRspCls cls = sipRspCls_none;
  *pMethod = sipMethod_EXTENSION;
  *pCode = 0;
  if (sipMsgGetType(msgId, pMethod, &cls, pCode) != sipRtn_OK) return false;
  return cls == sipRspCls_none;
}

// The charging vector's texts of the message; the entry's ICID when the message has none.
void subsCdrVector(CSCF_ChargingInfo_NF *rec, SipMsgId msgId, const BcmScscfSubs *pSubs) {
  ChargingVectorInfo &cv = rec->mCvInfo;
  memset(&cv, 0, sizeof(cv));
  bcmSipMsgGetPChrgVector(msgId, cv.mICID, nullptr, cv.mOrigIOI, cv.mTermIOI, nullptr);
  // The fallback covers the ICID alone; the two IOI texts stay empty when the message has none.
  // With no subscription entry the ICID stays empty too.
  if (cv.mICID[0] == '\0' && pSubs != nullptr && pSubs->mICID[0] != '\0') {
    qalmsubs::copyField(cv.mICID, sizeof(cv.mICID), pSubs->mICID, sizeof(pSubs->mICID));
  }
}

// Request-URI, next hop and event package of the subscription; untouched when it is gone.
void subsCdrSubsData(CSCF_ChargingInfo_NF *rec, SipSubsId subsId, bool isSubscribe) {
  // Owned by the pointer, so the early return below releases it as well.
  std::unique_ptr<SipSubsInfo> info(new SipSubsInfo());
  memset(static_cast<void *>(info.get()), 0, sizeof(SipSubsInfo));
  if (sipSubsGetInfo(subsId, info.get()) != sipRtn_OK) return;
  // The Request-URI counts as present only when its mask bit is set; otherwise the record's field
  // is left as it was.
  if ((info->bit_mask & 0x20u) != 0) {
    qalmsubs::copyField(rec->mReqUri, sizeof(rec->mReqUri), info->mOrigReqUri,
                        sizeof(info->mOrigReqUri));
  }
  // The next hop fills one side of the record only: the incoming entity for a SUBSCRIBE request,
  // the outgoing one for anything else, such as a NOTIFY or a response. The other side keeps the
  // zeros the caller wrote, so the caller must clear both before this runs.
  if (info->mNextHop.mRemoteAddr.mHost.mValue[0] != '\0') {
    (isSubscribe ? rec->mIncomingEntIP : rec->mOutgoingEntIP) = info->mNextHop.mRemoteAddr;
  }
  qalmsubs::copyField(rec->mEvent, sizeof(rec->mEvent), info->mEvtPkg, sizeof(info->mEvtPkg));
}

}  // namespace

// The call-log part of a subscription's record.
void qalmSubsFillCDRCallLogInfo(const BcmSSubsCTX *pTrCtx, const BcmScscfSubs *pSubs,
                                CSCF_ChargingInfo_NF *pCharInfo, SipMsgId msgId) {
  pCharInfo->mCallLogType = CallLogType_Sub_Call;
  pCharInfo->mCtxId = pTrCtx == nullptr ? 0 : pTrCtx->mCtxId;
  pCharInfo->mCallDir = BCSM_DIR_originate;
  pCharInfo->mUEType = UEType_RuQT;
  char to[128] = {0};
  char from[128] = {0};
  bcmSipMsgGetToURI(msgId, to, sizeof(to), uFalse);
  bcmSipMsgGetFromURI(msgId, from, sizeof(from), uFalse);
  bcmUtilGetE164Num(from, pCharInfo->mRxCallingPartyNum, sizeof(pCharInfo->mRxCallingPartyNum));
  // The received and sent numbers are the same here, as no number is changed between them. The
  // copy takes the size of the Tx field, so the Rx field must not be smaller; the same holds for
  // the called party below.
  memcpy(pCharInfo->mTxCallingPartyNum, pCharInfo->mRxCallingPartyNum,
         sizeof(pCharInfo->mTxCallingPartyNum));
  bcmUtilGetE164Num(to, pCharInfo->mRxCalledPartyNum, sizeof(pCharInfo->mRxCalledPartyNum));
  memcpy(pCharInfo->mTxCalledPartyNum, pCharInfo->mRxCalledPartyNum,
         sizeof(pCharInfo->mTxCalledPartyNum));
  SipMethod method = sipMethod_EXTENSION;
  unsigned short code = 0;
  SipRspCls cls = sipRspCls_none;
  const bool typed = sipMsgGetType(msgId, &method, &cls, &code) == sipRtn_OK;
  // A NOTIFY takes the two times kept in the subscription's entry. Any other message, or a NOTIFY
  // whose entry is gone, gets the current time in both fields, which makes a duration of zero.
  if (typed && method == sipMethod_NOTIFY && pSubs != nullptr) {
    pCharInfo->mTrsTime[0] = pSubs->mTrTime[0];
    pCharInfo->mTrsTime[1] = pSubs->mTrTime[1];
  } else {
    qalmUtilSetCurrTime(&pCharInfo->mTrsTime[0]);
    pCharInfo->mTrsTime[1] = pCharInfo->mTrsTime[0];
  }
  memset(pCharInfo->mCallTime, 0, sizeof(pCharInfo->mCallTime));
  // A response gives its own code, so a 404 yields 404. A request has none and takes mSIPResponse,
  // which the caller must have set before: qalmSubsSendCDR writes 200 there for a request, so a
  // SUBSCRIBE yields 200.
  const uint32_t status =
      typed && cls != sipRspCls_none ? static_cast<uint32_t>(code) : pCharInfo->mSIPResponse;
  BcmRelCauseInd cause;
  memset(&cause, 0, sizeof(cause));
  bcmSetSipRelCause(pCharInfo->mCtxId, &cause, causeLoc2_unknown,
                    static_cast<B_sipStatusCode>(status));
  pCharInfo->mCauseType = cause.mType;
  pCharInfo->mSipStatusCode = cause.mSipStatusCode;
  pCharInfo->mFailCode = cause.mFailCode;
  pCharInfo->mQ850Cause = cause.mQ850;
  pCharInfo->mDisconnectReason = bcmUtilGetDisconRsn(cause.mLoc1);
}

void qalmSubsSendCDR(BcmSSubsCTX *pTrCtx, unsigned long long subsId,
                     B_CallTicketType callticketType, unsigned long long msgId) {
  if (pTrCtx == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pTrCtx");
    return;
  }
  // This comes before any other write to the record, because it zeroes the body. Without a head
  // nothing is sent.
  CSCF_ChargingInfo_NF *rec = subsCdrHead(&gSubsCdrSeqCtx);
  if (rec == nullptr) return;
  bcmUtilFillCDRSipInfo(rec, callticketType, msgId);
  SipMethod method = sipMethod_EXTENSION;
  unsigned short code = 0;
  const bool isReq = subsCdrIsRequest(msgId, &method, &code);
  // A request is recorded as successful with 200, a response with its own code. This must precede
  // qalmSubsFillCDRCallLogInfo, which derives the release cause from it.
  rec->mSIPResponse = isReq ? 200u : code;
  rec->mCallTicketType = callticketType;
  // May be null when the context no longer holds the subscription. The record is still sent, then
  // without the stored ICID, transaction times, UE address and trace job.
  const BcmScscfSubs *pSubs = qalmSubsFindSubs(pTrCtx, subsId);
  rec->mVClustId = bcmUtilGetClustId(pTrCtx->mCtxId);
  rec->mSystemId = static_cast<uint16_t>(DidUror::sInstance->mSystemID);
  rec->mInstId = bcmUtilGetInstId(pTrCtx->mCtxId);
  rec->mCdrLoc = cdrLoc_S_CSCF;
  memset(&rec->mIncomingEntIP, 0, sizeof(rec->mIncomingEntIP));
  memset(&rec->mOutgoingEntIP, 0, sizeof(rec->mOutgoingEntIP));
  subsCdrVector(rec, msgId, pSubs);
  ChargingFnInfo &fi = rec->mChrgFnInfo;
  memset(&fi, 0, sizeof(fi));
  // The charging addresses come from the context, not from the message: the primary functions
  // become the active ones, the secondary the standby ones.
  const CscfChrgAddr &a = pTrCtx->mChrgAddr;
  qalmsubs::copyField(fi.mActCCF, sizeof(fi.mActCCF), a.mPriChrgCollFnc, sizeof(a.mPriChrgCollFnc));
  qalmsubs::copyField(fi.mStdCCF, sizeof(fi.mStdCCF), a.mSecChrgCollFnc, sizeof(a.mSecChrgCollFnc));
  qalmsubs::copyField(fi.mActECF, sizeof(fi.mActECF), a.mPriEvtChrgFnc, sizeof(a.mPriEvtChrgFnc));
  qalmsubs::copyField(fi.mStdECF, sizeof(fi.mStdECF), a.mSecEvtChrgFnc, sizeof(a.mSecEvtChrgFnc));
  memset(&rec->mScInfo, 0, sizeof(rec->mScInfo));
  rec->mAsInfoNum = 0;
  qalmSubsFillCDRCallLogInfo(pTrCtx, pSubs, rec, msgId);
  // Runs after the entity addresses were cleared above, as it sets at most one of them.
  subsCdrSubsData(rec, subsId, isReq && method == sipMethod_SUBSCRIBE);
  if (pSubs != nullptr) {
    qalmsubs::copyField(rec->mPZQUEIP, sizeof(rec->mPZQUEIP), pSubs->mUEIP, sizeof(pSubs->mUEIP));
    rec->mTrcJob = pSubs->mTrcJobs;
  } else {
    memset(&rec->mTrcJob, 0, sizeof(rec->mTrcJob));
  }
  subsCdrSend(subsId, pTrCtx->mCtxId);
}

void qalmSubsCheckTrace(BcmSSubsCTX *pCTX, SipSubsId subsId, SipTpInfo *pTpInfo, SipMsgId msgId,
                        char *encMsg, uint32_t encMsgLen) {
  static const char fn[] = "qalmSubsCheckTrace";
  (void)msgId;
  // A null context and an unknown subscription end the same way, so the context can be used freely
  // below.
  BcmScscfSubs *s = pCTX == nullptr ? nullptr : qalmSubsFindSubs(pCTX, subsId);
  if (s == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmSubsFindSubs(%lx) fail.", fn, ul(subsId));
    return;
  }
  DidUror *u = DidUror::sInstance;
  if (u == nullptr || pTpInfo == nullptr || encMsg == nullptr) return;
  ULOG(APP, DEB3, "callCtxId:0x%lx) ### TRACE SET ###", ul(pCTX->mCtxId));
  const BkIPvMode ipMode = u->mMyIPVer == ipVer_v4   ? bkIPvModeV4
                           : u->mMyIPVer == ipVer_v6 ? bkIPvModeV6
                                                     : bkIPvModeAll;
  // The first line ends at its CRLF, searched within the text's length only.
  const char *end = nullptr;
  // Written as i + 1 < encMsgLen because encMsgLen - 1 would wrap for an empty text. With length 0
  // or 1 the loop does not run, and no trace is started.
  for (uint32_t i = 0; i + 1 < encMsgLen; i++) {
    if (encMsg[i] == '\r' && encMsg[i + 1] == '\n') {
      end = encMsg + i;
      break;
    }
  }
  if (end == nullptr) return;
  AS_TRC_COND cond;
  memset(&cond, 0, sizeof(cond));
  qalmsubs::copyField(cond.pttId, sizeof(cond.pttId), pCTX->mPUID, sizeof(pCTX->mPUID));
  cond.protocol = 1;
  AS_TRC_CALL_ID tcid;
  memset(&tcid, 0, sizeof(tcid));
  // Only a match with a trace condition goes on; until then neither the entry nor the brief buffer
  // is touched.
  if (trcCond(&cond, subsId, &tcid) != uTrue) return;
  const size_t lineLen = static_cast<size_t>(end - encMsg);
  // At most 126 octets are kept plus the terminator: a first line of 200 octets is cut to 126,
  // with the terminator at index 126. The buffer must hold at least 127.
  const size_t n = lineLen < 126 ? lineLen : 126;
  memcpy(u->mBriefBuff, encMsg, n);
  u->mBriefBuff[n] = '\0';
  // Stored before the report is sent, so it stays even when the report fails. qalmSubsSendCDR
  // copies it into the subscription's later records.
  s->mTrcJobs = tcid;
  // The report reads the detail to a terminator the stack's text need not have.
  const std::string detail(encMsg, encMsgLen);
  if (sipTrcReport(ipMode, pCTX->mCtxId, &tcid, 1, 1, pTpInfo->mRemoteAddr.mHost.mValue,
                   pTpInfo->mRemoteAddr.mPort, pTpInfo->mLocalAddr.mHost.mValue,
                   pTpInfo->mLocalAddr.mPort, u->mBriefBuff, detail.c_str()) != uTrue) {
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
  }
}
