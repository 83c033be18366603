// Charging records of a call to VARA. The ATTEMPT record goes to the VARA instance with our own
// instance number; every later record follows the instance and relay channel the previous send
// of the call used, so that all records of a call meet at one instance.
#include <cstring>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// One counter for every record of the process.
uint32_t g_qalmCallCdrSeq = 0;

// Copies up to the first null byte or srcLen, whichever comes first, and cuts the text to leave
// room for the terminator. With a 32-byte dst and srcLen 64 at most 31 characters are read. The
// source may therefore lack its own terminator. Bytes after the terminator are not touched, so
// qalmCallCdrFill zeroes the body first.
template <size_t N>
void qalmCallCdrText(char (&dst)[N], const char *src, size_t srcLen) {
  const size_t n = strnlen(src, srcLen < N - 1 ? srcLen : N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Takes the bound from the source array's own type, so a call on a field cannot pass a wrong
// length.
template <size_t N, size_t M>
void qalmCallCdrText(char (&dst)[N], const char (&src)[M]) {
  qalmCallCdrText(dst, src, M);
}

// The first record of a call has no earlier send to follow, so it goes by instance number alone on
// the local host. A later one is addressed from mVARAInstId and mRdmInstId, which qalmCallSendCDR
// stores after each successful send; the masks keep the low 8 and 4 bits, so a stored 0x12 selects
// channel 2.
IpcPhysicalID qalmCallCdrDest(const BcmSCallCTX *pCTX, B_CallTicketType type, const DidUror *u) {
  if (type == CallTicketType_ATTEMPT)
    return ipcMakePhID(IPC_HOST_LOCAL, g_QalmVar->mVARA, u->mMyIpcID.ipcid_s.mInstID);
  IpcPhysicalID d =
      ipcMakePhID(u->mMyIpcID.ipcid_s.mHostID, g_QalmVar->mVARA, pCTX->mVARAInstId & 0xFF);
  d.u.mRdmID = pCTX->mRdmInstId & 0xF;
  return d;
}

// Builds the whole body from the context as it stands now, so times, cause and charging data must
// be in the context before the record is asked for. Only the SIP details come from msgId, at the
// end.
void qalmCallCdrFill(CSCF_ChargingInfo_NF *b, const BcmSCallCTX *pCTX, B_CallTicketType type,
                     SipMsgId msgId, const DidUror *u) {
  // The shared outgoing buffer holds earlier messages' bytes.
  memset(static_cast<void *>(b), 0, sizeof(*b));
  b->mCallTicketType = type;
  const BcmBcsmId id = pCTX->mBcsm.mCtxId;
  b->mVClustId = bcmUtilGetClustId(id);
  b->mSystemId = static_cast<uint16_t>(u->mSystemID);
  b->mInstId = bcmUtilGetInstId(id);
  b->mCdrLoc = cdrLoc_S_CSCF;
  b->mIncomingEntIP = pCTX->mTpInfo.mRemoteAddr;
  // Without both an IP and a port the outgoing address stays zero. A failed conversion is wiped
  // again, so that no half-written address enters the record.
  if (pCTX->mOgtAddr.mIP[0] != '\0' && pCTX->mOgtAddr.mPort != 0 &&
      bcmUtilDomAddr2SipAddr(&pCTX->mOgtAddr, &b->mOutgoingEntIP) != uTrue)
    memset(static_cast<void *>(&b->mOutgoingEntIP), 0, sizeof(b->mOutgoingEntIP));
  b->mCallLogType = CallLogType_Sub_Call;
  b->mCtxId = id;
  b->mCallDir = pCTX->mBcsm.mBcsmDir;
  b->mUEType = UEType_RuQT;
  bcmUtilGetE164Num(pCTX->mCallingURI, b->mRxCallingPartyNum, sizeof(b->mRxCallingPartyNum));
  bcmUtilGetE164Num(pCTX->mTxCgURI, b->mTxCallingPartyNum, sizeof(b->mTxCallingPartyNum));
  bcmUtilGetE164Num(pCTX->mCalledURI, b->mRxCalledPartyNum, sizeof(b->mRxCalledPartyNum));
  bcmUtilGetE164Num(pCTX->mTxCdURI, b->mTxCalledPartyNum, sizeof(b->mTxCalledPartyNum));
  // The copy below goes by the size of the record's array; the build stops here if either side
  // gains or loses a time.
  static_assert(sizeof(b->mCallTime) == sizeof(pCTX->mCallTime.time), "five call times");
  memcpy(b->mCallTime, pCTX->mCallTime.time, sizeof(b->mCallTime));
  b->mDisconnectReason = bcmUtilGetDisconRsn(pCTX->mRelCauseInd.mLoc1);
  b->mCauseType = pCTX->mRelCauseInd.mType;
  b->mQ850Cause = pCTX->mRelCauseInd.mQ850;
  b->mFailCode = pCTX->mRelCauseInd.mFailCode;
  b->mSipStatusCode = pCTX->mRelCauseInd.mSipStatusCode;
  qalmCallCdrText(b->mCvInfo.mOrigIOI, pCTX->mOrigIOI);
  qalmCallCdrText(b->mCvInfo.mTermIOI, pCTX->mTermIOI);
  qalmCallCdrText(b->mCvInfo.mICID, pCTX->mICID);
  qalmCallCdrText(b->mCvInfo.mCha, pCTX->mCha);
  const CscfChrgAddr &a = pCTX->mChrgAddr;
  qalmCallCdrText(b->mChrgFnInfo.mActCCF, a.mPriChrgCollFnc);
  qalmCallCdrText(b->mChrgFnInfo.mStdCCF, a.mSecChrgCollFnc);
  qalmCallCdrText(b->mChrgFnInfo.mActECF, a.mPriEvtChrgFnc);
  qalmCallCdrText(b->mChrgFnInfo.mStdECF, a.mSecEvtChrgFnc);
  // At most the first four service legs are reported: six legs give four entries, two give two.
  // The limit also bounds the walk when the count in the shared record is corrupt.
  const uint32_t ifcCnt = pCTX->mIFCSet.mLegCnt;
  b->mAsInfoNum = ifcCnt < 4 ? ifcCnt : 4;
  for (uint32_t i = 0; i < b->mAsInfoNum; i++) {
    const BcmIFCLeg &leg = pCTX->mIFCSet.mLegs[i];
    qalmCallCdrText(b->mAsInfo[i].mAsURI, leg.mAsSipUri);
    qalmCallCdrText(b->mAsInfo[i].mASServiceInfo, leg.mServiceInfo);
    b->mAsInfo[i].mAsCalledURINum = 1;
    qalmCallCdrText(b->mAsInfo[i].mAsCalledURI[0], leg.mCalledURI);
  }
  bcmUtilFillCDRSipInfo(b, type, msgId);
  b->mTrcJob = pCTX->mTrcJobs;
}

}  // namespace

// Gates, builds and sends one record, with a second try at any instance. The context changes only
// after a successful send, and the caller learns nothing of a failure except through the log.
void qalmCallSendCDR(BcmSCallCTX *pCallCtx, B_CallTicketType callticketType, SipMsgId msgId) {
  const char *fn = "qalmCallSendCDR";
  if (pCallCtx == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCallCtx");
    return;
  }
  // A call is charged from its ATTEMPT on, written once the overload control admitted it: a call
  // refused before (its attempt time unset) writes no record closing one.
  const timeval &attempt = pCallCtx->mCallTime.time[sipCallTimeId_Attempt];
  if (callticketType != CallTicketType_ATTEMPT && attempt.tv_sec == 0 && attempt.tv_usec == 0) {
    ULOG(APP, DEB3, "<%s> : no ATTEMPT written. no record", fn);
    return;
  }
  DidUror *u = DidUror::sInstance;
  if (u == nullptr || g_QalmVar == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, u == nullptr ? "DidUror" : "g_QalmVar");
    return;
  }
  // The process has one outgoing message, so each header field set here replaces what an earlier
  // send left.
  IpcMsg *m = &u->mIpcMsg;
  IpcPhysicalID dest = qalmCallCdrDest(pCallCtx, callticketType, u);
  m->mHead.mMsgID = CSCF_nfChargingInfo;
  m->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  m->mHead.mDestID = IpcAddrID(dest.value);
  // Taken once per record: the second try below carries the same number, and a record that fails
  // both times has still used one up.
  m->mHead.mSeqNum = g_qalmCallCdrSeq++;
  m->mHead.mUserParm = 0;
  m->mHead.mBodyLen = sizeof(CSCF_ChargingInfo_NF);
  auto *b = reinterpret_cast<CSCF_ChargingInfo_NF *>(m->mBody);
  qalmCallCdrFill(b, pCallCtx, callticketType, msgId, u);
  if ((g_logLev & ulog::DEB1) && (g_procMask & ulog::APP)) b->mPutMsg(ulog::DEB1);
  const unsigned long ctxId = static_cast<unsigned long>(pCallCtx->mBcsm.mCtxId);
  int32_t rdm = 0;
  if (ipcSend(m, &rdm, nullptr, nullptr) != ipcRtn_SUCCESS) {
    ULOG(APP, INFO,
         "callCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)\nTry to "
         "NOT_SPECIFIED INSTANCE ID",
         ctxId, CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilAddrID2Str(m->mHead.mDestID));
    // Only the destination changes for the second try; header and body stay as built. Leaving the
    // instance open lets the record go out when the one addressed first cannot be reached.
    dest = ipcMakePhID(IPC_HOST_LOCAL, g_QalmVar->mVARA, IPC_INST_NOT_SPEC);
    m->mHead.mDestID = IpcAddrID(dest.value);
    rdm = 0;
    if (ipcSend(m, &rdm, nullptr, nullptr) != ipcRtn_SUCCESS) {
      ULOG(APP, MIN, "callCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
           ctxId, CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilAddrID2Str(m->mHead.mDestID));
      return;
    }
  }
  // Reached only after a send went through. When both tries fail, the instance and channel of the
  // last successful record stay in place for the next one.
  pCallCtx->mVARAInstId = dest.u.mInstID;
  pCallCtx->mRdmInstId = static_cast<uint32_t>(rdm);
  ULOG(APP, DEB2,
       "callCtxId:0x%lx) OK send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s) with rdmID(%u)",
       ctxId, CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilAddrID2Str(m->mHead.mDestID),
       static_cast<unsigned>(rdm));
}
