// Final responses to REGISTER and the registration charging record. A response is always asked
// of the registrar core for the binding's pending REGISTER, decorated here and handed back with
// an accept or reject command.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

// Number for the header of the next charging message. It rises by one per record built, not per
// send: a record sent again after a failed first try keeps its number. After 4294967295 it goes on
// with 0.
uint32_t gQalmRegCdrSeq = 0;

unsigned long qalmRegRspUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Adds one value in front of the header's values.
SipRtn qalmRegRspAdd(SipMsgId msgId, const char *hdr, const char *text) {
  char buf[512];
  qalmJoinText(buf, {text});
  SipMsgHdrValue v;
  // The value points into buf, which lives until this function returns; the length leaves out the
  // terminating zero.
  v.mValue = buf;
  v.mLength = static_cast<uint32_t>(strlen(buf));
  return sipMsgAddHdrValue(msgId, hdr, v, uFalse);
}

// An entry of the implicit set as a P-Associated-URI value: in angle brackets once.
void qalmRegRspAddAssoc(const char *fn, SipMsgId msgId, const char *entry) {
  // Room for an entry, two brackets and the terminating zero. For example, sip:a@b becomes
  // <sip:a@b>, while <sip:a@b> is passed on as it stands.
  char value[sizeof(CscfURI) + 3];
  if (entry[0] == '<')
    qalmJoinText(value, {entry});
  else
    qalmJoinText(value, {"<", entry, ">"});
  // A failed add is logged and nothing more: the response goes on without this identity.
  if (qalmRegRspAdd(msgId, "P-Associated-URI", value) != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : sipMsgAddHdrValue(%s,%s)", fn, "P-Associated-URI", value);
}

// A lookup that fails counts as not barred, so the identity is still offered to the user.
bool qalmRegRspBarred(uint8_t clust, const char *puid) {
  Boolean barred = uFalse;
  return IfcGetBarringInfo(clust, puid, &barred) == uTrue && barred == uTrue;
}

}  // namespace

// Builds the 200 for the pending REGISTER, fills its headers from the context, sends the charging
// record and hands the response to the core. On uFalse the binding has not been accepted and the
// context is left in place, so the caller has to decide what becomes of both.
Boolean qalmRegSendOK(BcmSRegCTX *pCTX, SipMsgId *pOut) {
  static const char fn[] = "qalmRegSendOK";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  const unsigned long regId = qalmRegRspUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegRspUl(pCTX->mBindId);
  SipMsgId rsp = 0;
  SipRtn rc = sipRegMakeRsp(pCTX->mBindId, 200, &rsp);
  // Both are checked: a success code without a message would leave nothing to decorate.
  if (rc != sipRtn_OK || rsp == 0) {
    ULOG(APP, MIN,
         "<%s> : RegID(%lx) BindId(%lx) sipRegMakeRsp(%lx:%lu) 200 response fail. err(%u:%s)", fn,
         regId, bindId, bindId, bindId, static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  // The response is ours until the core takes it: every failure below deletes it. An HSS that
  // gives the user no charging function addresses leaves the header out: there is nothing to
  // tell the P-CSCF, and the registration stands without it.
  const CscfChrgAddr &chrg = pCTX->mChrgAddr;
  // One non-empty address of the four is enough to make the header worth sending.
  const bool charged = chrg.mPriEvtChrgFnc[0] != '\0' || chrg.mSecEvtChrgFnc[0] != '\0' ||
                       chrg.mPriChrgCollFnc[0] != '\0' || chrg.mSecChrgCollFnc[0] != '\0';
  if (qalmRegPCSCFIsSameNetwork(pCTX->mPVistNetID) != uTrue) {
    // Another network's P-CSCF is told none.
  } else if (!charged) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) no charging function addresses from the HSS",
         fn, regId, bindId);
  } else {
    // At least one address is known here, so an empty text means it could not be built; that fails
    // the whole 200 instead of sending it without the header.
    const char *pcfa = qalmUtilMakePCFA(&pCTX->mChrgAddr);
    if (pcfa[0] == '\0' ||
        (rc = qalmRegRspAdd(rsp, "P-Charging-Function-Addresses", pcfa)) != sipRtn_OK) {
      ULOG(APP, MIN,
           "<%s> : RegID(%lx) BindId(%lx) sipMsgAddHdrValue(%lu) P-Charging-Function-Addresses(%s) "
           "fail",
           fn, regId, bindId, qalmRegRspUl(rsp), pcfa);
      sipMsgDelete(rsp);
      return uFalse;
    }
  }
  // The direction is changed in a copy, because the route must name the originating side while the
  // context keeps its own direction, which qalmRegSipCause reads further down.
  BcsmCtx orig = pCTX->mBcsm;
  orig.mBcsmDir = BCSM_DIR_originate;
  const char *route = qalmUtilMakeMyURI(&orig, uFalse);
  // The context keeps the route up to the limit of 127; the header below is made from the full
  // text.
  qalmCopyText(pCTX->mServiceRoute, route, 127);
  if (route[0] == '\0' || (rc = qalmRegRspAdd(rsp, "Service-Route", route)) != sipRtn_OK) {
    ULOG(
        APP, MIN,
        "<%s> : RegID(%lx) BindId(%lx) sipMsgAddHdrValue(%lu) Service-Route(%.*s) fail. err(%u:%s)",
        fn, regId, bindId, qalmRegRspUl(rsp), 127, route, static_cast<unsigned>(rc),
        STR_SipRtn(rc));
    sipMsgDelete(rsp);
    return uFalse;
  }
  bcmSipMsgSetPChrgVector(rsp, pCTX->mICID, nullptr, pCTX->mOrigIOI, pCTX->mTermIOI, nullptr);
  // Values already in the response are dropped, so the list holds just what the implicit set gives
  // below.
  qalmMsgRemoveHdr(rsp, "P-Associated-URI");
  const uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  // Counts beyond the array are not read.
  const uint32_t cnt =
      pCTX->mIRS.mAssocUriCnt < kSipRegMaxAssocUri ? pCTX->mIRS.mAssocUriCnt : kSipRegMaxAssocUri;
  // This index may lie outside the list. Then no entry is held back in the loop and none is added
  // after it.
  const uint32_t def = pCTX->mIRS.mDefaultAorIdx;
  char entry[sizeof(CscfURI)];
  // Each value goes in front of those before it, so the list comes out reversed. With entries A,
  // B, C, none barred or wildcarded, and default index 1, the loop adds A and then C, giving C, A;
  // adding B last gives B, C, A.
  for (uint32_t i = 0; i < cnt; i++) {
    cxCopyText(entry, pCTX->mIRS.mAssocUriList[i], "mAssocUriList");
    // For a context with mWIMPU set, a wildcarded entry is carried as the profile key and skips
    // the rest of the loop.
    if (pCTX->mFlags.mWIMPU && bcmUtilIsWCard(entry) == uTrue) {
      bcmSipMsgSetPProfileKey(rsp, entry);
      continue;
    }
    // Held back for the step after the loop; adding it here as well would list it twice.
    if (i == def) continue;
    if (qalmRegRspBarred(clust, entry)) continue;
    qalmRegRspAddAssoc(fn, rsp, entry);
  }
  // Last in front: the default identity leads.
  if (def < cnt) {
    cxCopyText(entry, pCTX->mIRS.mAssocUriList[def], "mAssocUriList");
    if (!qalmRegRspBarred(clust, entry)) qalmRegRspAddAssoc(fn, rsp, entry);
  }
  // The time and the cause are set before the record is sent, because qalmRegSendCDR copies both
  // out of the context.
  qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
  qalmRegSipCause(pCTX, 200);
  // The record and the caller's copy are both taken before the accept: once the core has the
  // response, it may no longer be read here.
  qalmRegSendCDR(pCTX, CallTicketType_EVENT, rsp);
  if (pOut != nullptr) {
    *pOut = 0;
    // A failed copy is logged and does not hold up the accept. A copy that was made belongs to the
    // caller and is not deleted here, even if the accept then fails.
    if (sipMsgCopy(rsp, pOut) != sipRtn_OK)
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipMsgCopy(%lu) fail", fn, regId, bindId,
           qalmRegRspUl(rsp));
  }
  rc = sipRegAcceptBinding(pCTX->mBindId, 200, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN,
         "<%s> : RegID(%lx) BindId(%lx) sipRegAcceptBinding(%lx:%lu) fail msgId(%lu) err(%u:%s)",
         fn, regId, bindId, bindId, bindId, qalmRegRspUl(rsp), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    // A response the core did not send stays ours.
    sipMsgDelete(rsp);
    return uFalse;
  }
  return uTrue;
}

// Reads the start line, replaces the reason text and writes the line back, so the status code
// stays as it was. A zero message or null phrase gives uFalse without a log; the caller keeps the
// message in each case.
Boolean qalmRegSetPhrase(SipMsgId rsp, const char *phrase) {
  static const char fn[] = "qalmRegSetPhrase";
  if (rsp == 0 || phrase == nullptr) return uFalse;
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  SipRtn rc = sipMsgGetValue(rsp, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  // The reason exists in the response arm of the union, so the choice is checked before it is
  // written.
  if (rc == sipRtn_OK && line.choice == SipStartLineValue_mResponse_chosen) {
    qalmJoinText(line.u.mResponse.mReason, {phrase});
    rc = sipMsgChgValue(rsp, sipMsgPDU_StartLine, &line, sizeof(line), 0);
  } else if (rc == sipRtn_OK) {
    // A request that was read correctly is turned into an error, so it shares the log and the
    // uFalse below with real failures.
    rc = sipRtn_InvalidMsg;
  }
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : msgId(%lu) reason phrase(%s) fail. err(%u:%s)", fn, qalmRegRspUl(rsp),
         phrase, static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  return uTrue;
}

// Refuses the pending REGISTER with code and then ends the context, so pCTX must not be used after
// the call. A null reason keeps the default phrase, charged asks for a charging record, and
// byCount marks the response through sipMsgSetCountRefusal. A failing step does not stop the rest.
void qalmRegProcError(BcmSRegCTX *pCTX, uint16_t code, const char *reason, bool charged,
                      bool byCount) {
  static const char fn[] = "qalmRegProcError";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  const unsigned long regId = qalmRegRspUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegRspUl(pCTX->mBindId);
  SipMsgId rsp = 0;
  SipRtn rc = sipRegMakeRsp(pCTX->mBindId, code, &rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegMakeResp(%lu,%u) fail. err(%u:%s)", fn,
         regId, bindId, bindId, static_cast<unsigned>(code), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    // From here on 0 means there is no response: the steps that decorate it are skipped, but the
    // binding is still rejected.
    rsp = 0;
  }
  // A reason phrase that cannot be set leaves the default one: the status still tells.
  if (rsp != 0 && reason != nullptr) qalmRegSetPhrase(rsp, reason);
  if (rsp != 0 && byCount) sipMsgSetCountRefusal(rsp);
  if (rsp != 0)
    bcmSipMsgSetPChrgVector(rsp, pCTX->mICID, nullptr, pCTX->mOrigIOI, pCTX->mTermIOI, nullptr);
  // Must come before the Reason header and the record: it fills mQ850 and the other cause fields
  // they are made from.
  qalmRegSipCause(pCTX, code);
  if (rsp != 0) {
    bcmSipMsgSetReason(rsp, pCTX->mRelCauseInd.mQ850, nullptr);
    // Only a 503 carries a retry time here, taken from the DidUror instance when there is one.
    if (code == 503 && DidUror::sInstance != nullptr)
      bcmSipMsgSetRetryAfter(rsp, DidUror::sInstance->mRetryAfter);
  }
  // Sent before the reject, while the response is still held here and can be read.
  if (charged) qalmRegSendCDR(pCTX, CallTicketType_EVENT, rsp);
  rc = sipRegRejectBinding(pCTX->mBindId, code, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) RejectBind(%u) fail. err(%u:%s)", fn, regId,
         bindId, static_cast<unsigned>(code), static_cast<unsigned>(rc), STR_SipRtn(rc));
    // Not taken by the core: ours to delete.
    if (rsp != 0) sipMsgDelete(rsp);
  }
  // Reached whether or not the core took the rejection, so a refused context does not stay behind.
  qalmRegTermCTX(pCTX);
}

// Ends the context of a binding that leaves its slot. If a REGISTER is still waiting, it is first
// answered with 503 and the given retry time; otherwise nothing is sent and the context just ends.
// pCTX must not be used afterwards.
void qalmRegEndLeavingSlot(BcmSRegCTX *pCTX, uint32_t retryAfter) {
  static const char fn[] = "qalmRegEndLeavingSlot";
  if (pCTX == nullptr) return;
  if ((pCTX->mFlags.value & kQalmRegFlagWaitRsp) != 0) {
    // Cleared before answering, so code that tests this flag, as qalmRegCheckIFC does, will not
    // take the REGISTER as still waiting and answer it again.
    pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
    const unsigned long regId = qalmRegRspUl(pCTX->mBcsm.mCtxId);
    const unsigned long bindId = qalmRegRspUl(pCTX->mBindId);
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID(%s) binding left its slot: REGISTER "
         "answered 503, retry after %u s", fn, regId, bindId, pCTX->mPUID, retryAfter);
    SipMsgId rsp = 0;
    // Without a response the core is still asked to answer 503, with 0 as the message.
    if (sipRegMakeRsp(pCTX->mBindId, 503, &rsp) != sipRtn_OK) rsp = 0;
    if (rsp != 0)
      bcmSipMsgSetPChrgVector(rsp, pCTX->mICID, nullptr, pCTX->mOrigIOI, pCTX->mTermIOI, nullptr);
    // Sets the mQ850 value that the Reason header below is made from, and the cause fields of the
    // record.
    qalmRegSipCause(pCTX, 503);
    if (rsp != 0) {
      bcmSipMsgSetReason(rsp, pCTX->mRelCauseInd.mQ850, nullptr);
      // The time comes from the caller, not from the DidUror setting that qalmRegProcError uses.
      bcmSipMsgSetRetryAfter(rsp, retryAfter);
    }
    qalmRegSendCDR(pCTX, CallTicketType_EVENT, rsp);
    // Whatever its state, the binding goes with the context below: only the answer is asked.
    const SipRtn rc = sipRegRespond(pCTX->mBindId, 503, rsp);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegRespond(503) fail. err(%u:%s)", fn,
           regId, bindId, static_cast<unsigned>(rc), STR_SipRtn(rc));
      // As in qalmRegProcError, a response the core did not take is deleted here.
      if (rsp != 0) sipMsgDelete(rsp);
    }
  }
  qalmRegTermCTX(pCTX);
}

// Fills a charging record from the context and, if msgId is not 0, from that message, then sends
// it over IPC. The message is only read and stays with the caller. Cause and times must already be
// in the context. Failures are logged and not reported back.
void qalmRegSendCDR(BcmSRegCTX *pCTX, B_CallTicketType ticket, SipMsgId msgId) {
  // A retransmission of a REGISTER refused before is refused again, not charged again.
  if (sipMsgIsRepeat(msgId) == uTrue && sipMsgIsRefusal(msgId) == uTrue) return;
  DidUror *u = DidUror::sInstance;
  if (pCTX == nullptr || u == nullptr || g_QalmVar == nullptr) {
    ULOG(APP, DEB2, "%s is NULL",
         pCTX == nullptr ? "pCTX" : (u == nullptr ? "DidUror" : "g_QalmVar"));
    return;
  }
  // The message is built in place in the instance's one buffer, so a record must be complete and
  // sent before the next is begun.
  IpcMsg *m = &u->mIpcMsg;
  IpcPhysicalID dest = ipcMakePhID(IPC_HOST_LOCAL, g_QalmVar->mVARA, u->mInstID);
  m->mHead.mMsgID = CSCF_nfChargingInfo;
  m->mHead.mSrcID = g_QalmVar->mMyIpcAddr;
  m->mHead.mDestID = IpcAddrID(dest.value);
  m->mHead.mSeqNum = gQalmRegCdrSeq++;
  m->mHead.mUserParm = 0;
  m->mHead.mBodyLen = sizeof(CSCF_ChargingInfo_NF);
  // Zeroed first: nothing of an earlier message in the shared buffer reaches the record. The
  // SIP part is left to its filling, which clears it itself.
  auto *r = reinterpret_cast<CSCF_ChargingInfo_NF *>(m->mBody);
  if (msgId != 0) {
    // The clearing leaves out the bytes from mSIPMethod up to mCvInfo and so depends on field
    // order. A field newly placed between the two is not cleared here when there is a message;
    // bcmUtilFillCDRSipInfo has to do it.
    constexpr size_t sipFrom = offsetof(CSCF_ChargingInfo_NF, mSIPMethod);
    constexpr size_t sipEnd = offsetof(CSCF_ChargingInfo_NF, mCvInfo);
    memset(m->mBody, 0, sipFrom);
    memset(m->mBody + sipEnd, 0, sizeof(CSCF_ChargingInfo_NF) - sipEnd);
  } else {
    memset(m->mBody, 0, sizeof(CSCF_ChargingInfo_NF));
  }
  const BcmBcsmId id = pCTX->mBcsm.mCtxId;
  r->mCallTicketType = ticket;
  r->mVClustId = bcmUtilGetClustId(id);
  r->mSystemId = static_cast<uint16_t>(u->mSystemID);
  r->mInstId = bcmUtilGetInstId(id);
  r->mCdrLoc = cdrLoc_S_CSCF;
  r->mIncomingEntIP = pCTX->mTpInfo.mRemoteAddr;
  cxCopyText(r->mCvInfo.mOrigIOI, pCTX->mOrigIOI, "mOrigIOI");
  cxCopyText(r->mCvInfo.mTermIOI, pCTX->mTermIOI, "mTermIOI");
  cxCopyText(r->mCvInfo.mICID, pCTX->mICID, "mICID");
  // Collection functions go to the CCF fields and event functions to the ECF fields; the primary
  // address becomes Act and the secondary Std.
  cxCopyText(r->mChrgFnInfo.mActCCF, pCTX->mChrgAddr.mPriChrgCollFnc, "mPriChrgCollFnc");
  cxCopyText(r->mChrgFnInfo.mStdCCF, pCTX->mChrgAddr.mSecChrgCollFnc, "mSecChrgCollFnc");
  cxCopyText(r->mChrgFnInfo.mActECF, pCTX->mChrgAddr.mPriEvtChrgFnc, "mPriEvtChrgFnc");
  cxCopyText(r->mChrgFnInfo.mStdECF, pCTX->mChrgAddr.mSecEvtChrgFnc, "mSecEvtChrgFnc");
  // From and To are read once for the SIP part and the numbers below.
  BcmSipFromToRead fromTo;
  // fromTo is filled by this call alone, which is why the later uses of it are also guarded by
  // msgId != 0.
  if (msgId != 0) bcmUtilFillCDRSipInfo(r, ticket, msgId, &fromTo);
  r->mCallLogType = CallLogType_Sub_Call;
  r->mCtxId = id;
  r->mCallDir = pCTX->mBcsm.mBcsmDir;
  r->mUEType = UEType_RuQT;
  char num[128] = {0};
  // The number is that of the URI read: its text is not decoded again.
  if (msgId != 0 &&
      bcmSipMsgFromToURIOf(msgId, &fromTo, uFalse, num, sizeof(num), uFalse) == uTrue) {
    char e164[128] = {0};
    num[sizeof(num) - 1] = '\0';
    // Receiving and sending side get the same calling number. If the From URI yields no E.164
    // number, neither field is written here.
    if (bcmUtilGetE164NumOf(num, fromTo.mFrom.mUri, e164, sizeof(e164)) == uTrue) {
      cxCopyText(r->mRxCallingPartyNum, e164, "From");
      cxCopyText(r->mTxCallingPartyNum, e164, "From");
    }
  }
  // Cleared before reuse, so nothing of the From number can be read as part of the To number.
  memset(num, 0, sizeof(num));
  if (msgId != 0 &&
      bcmSipMsgFromToURIOf(msgId, &fromTo, uTrue, num, sizeof(num), uFalse) == uTrue) {
    char e164[128] = {0};
    num[sizeof(num) - 1] = '\0';
    if (bcmUtilGetE164NumOf(num, fromTo.mTo.mUri, e164, sizeof(e164)) == uTrue) {
      cxCopyText(r->mRxCalledPartyNum, e164, "To");
      cxCopyText(r->mTxCalledPartyNum, e164, "To");
    }
  }
  r->mTrsTime[0] = pCTX->mTrTime[0];
  r->mTrsTime[1] = pCTX->mTrTime[1];
  // The fields from here to mSipStatusCode are those qalmRegSipCause sets; a caller that skips it
  // would send the cause of an earlier event.
  r->mDisconnectReason = bcmUtilGetDisconRsn(pCTX->mRelCauseInd.mLoc1);
  r->mCauseType = pCTX->mRelCauseInd.mType;
  r->mQ850Cause = pCTX->mRelCauseInd.mQ850;
  r->mFailCode = pCTX->mRelCauseInd.mFailCode;
  r->mSipStatusCode = pCTX->mRelCauseInd.mSipStatusCode;
  cxCopyText(r->mPZQUEIP, pCTX->mUEIP, "mUEIP");
  // Trace data goes along only for a traced context; otherwise the field stays zero from the
  // clearing.
  if (pCTX->mFlags.mIsTrc) r->mTrcJob = pCTX->mTrcJobs;
  r->mPutMsg(ulog::DEB1);
  char a[IPC_UTIL_ADDR_STR_LEN];
  int32_t rdmId = -1;
  // The first try goes to the instance with the same id as this one. If that fails, the same
  // message is sent once more with the instance left unspecified.
  if (ipcSend(m, &rdmId, nullptr, nullptr) != ipcRtn_SUCCESS) {
    ULOG(APP, MIN,
         "trCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)\nTry to "
         "NOT_SPECIFIED INSTANCE ID",
         qalmRegRspUl(id), CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilPhAddID2Str(dest, a));
    dest.u.mInstID = IPC_INST_NOT_SPEC;
    // The header holds its own copy of the address, so changing dest alone would not redirect the
    // message.
    m->mHead.mDestID = IpcAddrID(dest.value);
    if (ipcSend(m, &rdmId, nullptr, nullptr) != ipcRtn_SUCCESS) {
      ULOG(APP, MIN, "trCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
           qalmRegRspUl(id), CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilPhAddID2Str(dest, a));
      // After the second failure the record is given up: it is not stored or tried again.
      return;
    }
  }
  ULOG(APP, DEB2, "trCtxId:0x%lx) OK send CSCF_nfChargingInfo(0x%x size:%u) to VARA(%s)",
       qalmRegRspUl(id), CSCF_nfChargingInfo, m->mHead.mBodyLen, ipcUtilPhAddID2Str(dest, a));
}

// Tells whether the visited network id equals the configured default one; qalmRegSendOK uses this
// to decide if charging addresses may be sent. A null id counts as another network.
Boolean qalmRegPCSCFIsSameNetwork(const char *vnID) {
  static const char fn[] = "qalmRegPCSCFIsSameNetwork";
  const char *def = bcmUtilGetDefNetID();
  // A miss in the configuration reads as "": that is no network, not a match for an empty id.
  if (def == nullptr || def[0] == '\0') {
    ULOG(APP, MIN, "<%s> : bcmUtilGetDefNetID() is NULL", fn);
    return uFalse;
  }
  // The comparison is exact and case-sensitive: home.net and Home.net are different networks.
  if (vnID != nullptr && strcmp(def, vnID) == 0) {
    ULOG(APP, INFO, "<%s> : VNID(%s) is same network", fn, vnID);
    return uTrue;
  }
  ULOG(APP, INFO, "<%s> : VNID(%s) is not same network(%s)", fn, vnID == nullptr ? "" : vnID, def);
  return uFalse;
}

void qalmRegSipCause(BcmSRegCTX *pCTX, uint16_t code) {
  BcmRelCauseInd &c = pCTX->mRelCauseInd;
  c.mType = causeType_sipStatusCode;
  c.mSipStatusCode = static_cast<B_sipStatusCode>(code);
  ccSipStatusCause(c.mSipStatusCode, &c.mFailCode, &c.mQ850);
  c.mLoc1 = causeLoc1_cdUser;
  // An originating context maps to oBcc; a context with another direction maps to tBcc.
  c.mLoc2 = pCTX->mBcsm.mBcsmDir == BCSM_DIR_originate ? causeLoc2_oBcc : causeLoc2_tBcc;
}
