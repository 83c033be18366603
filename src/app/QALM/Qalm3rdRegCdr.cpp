// The charging record of each final answer to a third-party REGISTER, built in the process's one
// outgoing message and sent to the charging block at once. The body starts zeroed: the shared
// buffer still holds whatever the previous sender put there.
#include <cinttypes>
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

// Sequence numbers of these records, their own from 0.
uint32_t gCdr3rdSeq = 0;

// A text into a 128-byte record field, cut, always terminated; src read within srcLen.
void cdr3rdCopy(char (&dst)[128], const char *src, size_t srcLen) {
  // The read limit is the smaller of srcLen and 127, so a source field with no terminator is never
  // read past its end. A 200-character text in a 256-byte source keeps its first 127 characters,
  // and the terminator goes into dst[127].
  const size_t n = strnlen(src, srcLen < sizeof(dst) - 1 ? srcLen : sizeof(dst) - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Cluster and instance are taken back out of the run's id, into which qalm3rdRegAssign packed
// them. DidUror::sInstance is used unchecked here, so the caller must have tested it, as
// qalm3rdRegSendCDR does.
void cdr3rdSystemInfo(CSCF_ChargingInfo_NF *r, const BcmS3rdRegCTX *c, B_CallTicketType type) {
  r->mCallTicketType = type;
  r->mVClustId = bcmUtilGetClustId(c->mBcsm.mCtxId);
  // Only the low 16 bits of the system id are kept: 0x12345 is recorded as 0x2345.
  r->mSystemId = static_cast<uint16_t>(DidUror::sInstance->mSystemID & 0xFFFF);
  r->mInstId = bcmUtilGetInstId(c->mBcsm.mCtxId);
  r->mCdrLoc = cdrLoc_S_CSCF;
}

void cdr3rdNetworkInfo(CSCF_ChargingInfo_NF *r, const BcmS3rdRegCTX *c) {
  bcmUtilDomAddr2SipAddr(&c->mOgtAddr, &r->mOutgoingEntIP);
  memset(static_cast<void *>(&r->mIncomingEntIP), 0, sizeof(r->mIncomingEntIP));
}

// Fills two blocks from two sources: the charging vector from the SIP message itself, and the
// charging function addresses from the iFC store. If either source has nothing, its block stays
// zeroed and the record is still sent.
void cdr3rdCharFuncInfo(CSCF_ChargingInfo_NF *r, const BcmS3rdRegCTX *c, SipMsgId msgId) {
  memset(static_cast<void *>(&r->mCvInfo), 0, sizeof(r->mCvInfo));
  char icid[128] = {0};
  char orig[128] = {0};
  char term[128] = {0};
  if (bcmSipMsgGetPChrgVector(msgId, icid, nullptr, orig, term, nullptr) == uTrue) {
    if (icid[0] != '\0') cdr3rdCopy(r->mCvInfo.mICID, icid, sizeof(icid));
    if (orig[0] != '\0') cdr3rdCopy(r->mCvInfo.mOrigIOI, orig, sizeof(orig));
    if (term[0] != '\0') cdr3rdCopy(r->mCvInfo.mTermIOI, term, sizeof(term));
  }
  memset(static_cast<void *>(&r->mChrgFnInfo), 0, sizeof(r->mChrgFnInfo));
  // One byte longer than the field and zeroed, so an identity that fills mPUID completely still
  // ends in a NUL before it is used as a lookup key.
  char puid[sizeof(c->mPUID) + 1] = {0};
  memcpy(puid, c->mPUID, strnlen(c->mPUID, sizeof(c->mPUID)));
  CscfChrgAddr a;
  memset(&a, 0, sizeof(a));
  // The addresses are looked up by the run's cluster and its public identity. A failed lookup
  // leaves all four record fields empty.
  if (IfcGetChargingInfo(bcmUtilGetClustId(c->mBcsm.mCtxId), puid, &a) == uTrue) {
    // Primary addresses go to the Act fields and secondary ones to the Std fields, for the
    // collection and the event functions alike.
    if (a.mPriChrgCollFnc[0] != '\0')
      cdr3rdCopy(r->mChrgFnInfo.mActCCF, a.mPriChrgCollFnc, sizeof(a.mPriChrgCollFnc));
    if (a.mSecChrgCollFnc[0] != '\0')
      cdr3rdCopy(r->mChrgFnInfo.mStdCCF, a.mSecChrgCollFnc, sizeof(a.mSecChrgCollFnc));
    if (a.mPriEvtChrgFnc[0] != '\0')
      cdr3rdCopy(r->mChrgFnInfo.mActECF, a.mPriEvtChrgFnc, sizeof(a.mPriEvtChrgFnc));
    if (a.mSecEvtChrgFnc[0] != '\0')
      cdr3rdCopy(r->mChrgFnInfo.mStdECF, a.mSecEvtChrgFnc, sizeof(a.mSecEvtChrgFnc));
  }
}

void cdr3rdASInfo(CSCF_ChargingInfo_NF *r, const BcmS3rdRegCTX *c) {
  // A run addresses a single server, so just the first entry of the list is used, and its
  // called-URI count is zero.
  r->mAsInfoNum = 1;
  cdr3rdCopy(r->mAsInfo[0].mAsURI, c->mIfcResp.mAsSipUri, sizeof(c->mIfcResp.mAsSipUri));
  r->mAsInfo[0].mAsCalledURINum = 0;
}

// The number of the From or To URI of the answer into both fields; empty when unreadable.
void cdr3rdNumber(SipMsgId msgId, bool isTo, char (&rx)[128], char (&tx)[128]) {
  // Both early returns below leave rx and tx untouched. They read as empty only because
  // qalm3rdRegSendCDR zeroed the whole record beforehand.
  char uri[256] = {0};
  const Boolean ok = isTo ? bcmSipMsgGetToURI(msgId, uri, sizeof(uri), uFalse)
                          : bcmSipMsgGetFromURI(msgId, uri, sizeof(uri), uFalse);
  if (ok != uTrue) return;
  uri[sizeof(uri) - 1] = '\0';
  char num[128] = {0};
  if (bcmUtilGetE164Num(uri, num, sizeof(num)) != uTrue) return;
  cdr3rdCopy(rx, num, sizeof(num));
  cdr3rdCopy(tx, num, sizeof(num));
}

// Must run after mSIPResponse has its final value, because the release cause is derived from it.
void cdr3rdCallLogInfo(CSCF_ChargingInfo_NF *r, const BcmS3rdRegCTX *c, SipMsgId msgId) {
  r->mCallLogType = CallLogType_Sub_Call;
  r->mCtxId = c->mBcsm.mCtxId;
  r->mCallDir = BCSM_DIR_originate;
  r->mUEType = UEType_RuQT;
  // The flag selects the header: false reads From for the calling party, true reads To for the
  // called party. The Rx and Tx fields of a party get the same number.
  cdr3rdNumber(msgId, false, r->mRxCallingPartyNum, r->mTxCallingPartyNum);
  cdr3rdNumber(msgId, true, r->mRxCalledPartyNum, r->mTxCalledPartyNum);
  r->mTrsTime[0] = c->mTrTime[0];
  r->mTrsTime[1] = c->mTrTime[1];
  memset(static_cast<void *>(r->mCallTime), 0, sizeof(r->mCallTime));

  // The release cause of the status: its row's fail code and Q.850 cause.
  const auto status = static_cast<B_sipStatusCode>(r->mSIPResponse & 0xFFFF);
  BcmRelCauseInd cause;
  memset(&cause, 0, sizeof(cause));
  // Turns the status into a complete cause, from which the five fields below are copied, so that
  // they agree with each other.
  bcmSetSipRelCause(c->mBcsm.mCtxId, &cause, causeLoc2_other, status);
  r->mDisconnectReason = bcmUtilGetDisconRsn(cause.mLoc1);
  r->mCauseType = cause.mType;
  r->mQ850Cause = cause.mQ850;
  r->mFailCode = cause.mFailCode;
  r->mSipStatusCode = cause.mSipStatusCode;

  // The server URI and the service information may fill their fields without a terminator. Both
  // are copied into zeroed buffers one byte longer before qalmUtilMakeURI gets them as strings.
  char as[sizeof(c->mIfcResp.mAsSipUri) + 1] = {0};
  memcpy(as, c->mIfcResp.mAsSipUri, strnlen(c->mIfcResp.mAsSipUri, sizeof(c->mIfcResp.mAsSipUri)));
  char svc[sizeof(c->mIfcResp.mServiceInfo) + 1] = {0};
  memcpy(svc, c->mIfcResp.mServiceInfo,
         strnlen(c->mIfcResp.mServiceInfo, sizeof(c->mIfcResp.mServiceInfo)));
  qalmUtilMakeURI(r->mReqUri, as, svc);
  // Without the trace flag mTrcJob stays zero. qalm3rdRegAssign sets the flag only if both the
  // mask and the call key of the jobs are non-zero.
  if (c->mFlags.mIsTrc) r->mTrcJob = c->mTrcJobs;
}

}  // namespace

void qalm3rdRegSendCDR(BcmS3rdRegCTX *pTrCtx, B_CallTicketType callticketType, SipMsgId msgId) {
  static const char fn[] = "qalm3rdRegSendCDR";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pTrCtx == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pTrCtx");
    return;
  }
  DidUror *u = DidUror::sInstance;
  // Both are needed before anything is written: the first holds the outgoing message and the
  // instance number, the second the addresses of sender and receiver.
  if (u == nullptr || g_QalmVar == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, u == nullptr ? "DidUror" : "g_QalmVar");
    return;
  }
  IpcMsg *msg = &u->mIpcMsg;
  // The first choice is the charging block on this host with the same instance number as this
  // process.
  IpcPhysicalID dest = ipcMakePhID(IPC_HOST_LOCAL, g_QalmVar->mVARA, u->mInstID);
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  msg->mHead.mMsgID = CSCF_nfChargingInfo;
  msg->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  msg->mHead.mDestID = IpcAddrID(dest.value);
  // The number is taken before sending, so the first record carries 0 and the next 1. The second
  // attempt below reuses it, and a record that fails twice leaves a gap in the sequence.
  msg->mHead.mSeqNum = gCdr3rdSeq++;
  msg->mHead.mUserParm = 0;
  msg->mHead.mBodyLen = sizeof(CSCF_ChargingInfo_NF);

  auto *r = reinterpret_cast<CSCF_ChargingInfo_NF *>(msg->mBody);
  memset(static_cast<void *>(r), 0, sizeof(*r));
  bcmUtilFillCDRSipInfo(r, callticketType, msgId);
  // A request (or a message whose type cannot be read) is charged as accepted.
  SipMethod method = sipMethod_EXTENSION;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // Has to stand between bcmUtilFillCDRSipInfo, whose record it corrects, and cdr3rdCallLogInfo,
  // which derives the release cause from mSIPResponse.
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || cls == sipRspCls_none)
    r->mSIPResponse = 200;
  cdr3rdSystemInfo(r, pTrCtx, callticketType);
  cdr3rdNetworkInfo(r, pTrCtx);
  cdr3rdCharFuncInfo(r, pTrCtx, msgId);
  memset(static_cast<void *>(&r->mScInfo), 0, sizeof(r->mScInfo));
  cdr3rdASInfo(r, pTrCtx);
  cdr3rdCallLogInfo(r, pTrCtx, msgId);
  // The record is printed only when both the level and the APP process bit are on.
  if ((g_logLev & ulog::DEB1) && (g_procMask & ulog::APP)) r->mPutMsg(ulog::DEB1);

  const uint64_t id = pTrCtx->mBcsm.mCtxId;
  char to[IPC_UTIL_ADDR_STR_LEN];
  int32_t rdmID = 0;
  if (ipcSend(msg, &rdmID, nullptr, nullptr) == ipcRtn_SUCCESS) {
    ULOG(APP, DEB2, "trCtxId:0x%" PRIx64 ") OK send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
         id, CSCF_nfChargingInfo, msg->mHead.mBodyLen, ipcUtilAddrID2Str(msg->mHead.mDestID, to));
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  ULOG(APP, INFO,
       "trCtxId:0x%" PRIx64
       ") FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)\n"
       "Try to NOT_SPECIFIED INSTANCE ID",
       id, CSCF_nfChargingInfo, msg->mHead.mBodyLen, ipcUtilAddrID2Str(msg->mHead.mDestID, to));
  // Any instance of the block on this host.
  dest.u.mInstID = IPC_INST_NOT_SPEC;
  // The header holds the address value built earlier, so changing dest alone would not redirect
  // the message; it has to be stored again.
  msg->mHead.mDestID = IpcAddrID(dest.value);
  msg->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  // This is the last attempt. If it fails too, the record is only logged as failed: it is not
  // kept, and the caller gets no result.
  if (ipcSend(msg, &rdmID, nullptr, nullptr) == ipcRtn_SUCCESS)
    ULOG(APP, DEB2, "trCtxId:0x%" PRIx64 ") OK send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
         id, CSCF_nfChargingInfo, msg->mHead.mBodyLen, ipcUtilAddrID2Str(msg->mHead.mDestID, to));
  else
    ULOG(APP, MIN, "trCtxId:0x%" PRIx64 ") FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
         id, CSCF_nfChargingInfo, msg->mHead.mBodyLen, ipcUtilAddrID2Str(msg->mHead.mDestID, to));
  ULOG(APP, DEB1, "<%s> end", fn);
}
