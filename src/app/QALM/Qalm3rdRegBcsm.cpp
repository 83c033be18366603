// The third-party-registration BCSM: one run evaluates the REGISTER iFCs one after another,
// routes each triggered server, sends it a REGISTER and waits for the answer; it tells the
// registrar when a server accepted while a further trigger is served, and when the run ends.
// A report can end or move the registration context, and can reuse the engine: the ids needed
// after a report are taken before it.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Gives null while DidUror has no instance. The answer step takes its entity from here and passes
// it to sipTermTrs unchecked.
SipEntity *bcsm3rdEntity() {
  return DidUror::sInstance == nullptr ? nullptr : DidUror::sInstance->mSipEntity;
}

// A null event and an event without a context give the same null and the same log line. The
// point-in-call functions call this first and return on null, so the steps below them use pCTX
// without a check.
BcmS3rdRegCTX *bcsm3rdCtx(const char *fn, BcsmEvent_ *pEvt) {
  BcmS3rdRegCTX *pCTX = pEvt == nullptr ? nullptr : static_cast<BcmS3rdRegCTX *>(pEvt->mCTXp);
  if (pCTX == nullptr) ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
  return pCTX;
}

const char *bcsm3rdId(const BcmS3rdRegCTX *pCTX) { return STR_BcmBcsmId(pCTX->mBcsm.mCtxId); }

// The upper 32 bits of an event id are its class, the lower 32 its number within the class.
// 0x200000002 >> 32 gives 2, so bcmRegEvtId_Deregistered belongs to class 2.
bool bcsm3rdIsClass(uint64_t evtId, uint64_t cls) { return (evtId >> 32) == cls; }

// The cause for failures on this side: no registration context, a message that could not be built
// or sent, or a routing query that was refused or ran out of time. It has to be set before the
// move to Disconnect.
void bcsm3rdCause500(BcmS3rdRegCTX *pCTX) {
  bcmSetSipNQ850Cause(pCTX, static_cast<B_sipStatusCode>(500), CS_INTERWORKING_UNSPECIFIED,
                      causeLoc1_localSys, uFalse);
}

// The cause for a REGISTER that got no final answer: transaction time-out, server time-out or
// transport error.
void bcsm3rdCause408(BcmS3rdRegCTX *pCTX) {
  bcmSetSipNQ850Cause(pCTX, static_cast<B_sipStatusCode>(408), CS_RECOVERY_ON_TIME_EXPIRY,
                      causeLoc1_localSys, uFalse);
}

// Copies at most N - 1 characters and always terminates. srcLen bounds the read, so a source field
// filled to its last byte without a terminator is not overrun. With N = 4, "abcdef" and srcLen 6
// the limit is 3 and dst becomes "abc"; with srcLen 2 it becomes "ab".
template <size_t N>
void bcsm3rdCopy(char (&dst)[N], const char *src, size_t srcLen) {
  const size_t n = strnlen(src, srcLen < N - 1 ? srcLen : N - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Trigger step: the next REGISTER iFC of the user (or, for a de-registration run, the saved
// servers). second: the trigger follows an accepting server.
void bcsm3rdTrigger(const char *fn, BcsmEvent_ *pEvt, BcmS3rdRegCTX *pCTX, bool second) {
  const unsigned long regId = static_cast<unsigned long>(pCTX->mRegID);
  const uint32_t clustId = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  BcmSRegCTX *reg = qalmRegFindCTX(pCTX->mRegID, uTrue, uFalse);
  const uint64_t evtId = pEvt->mEvtId;
  // Only a de-registration stops here, since its server addresses are in the registration context.
  // Other events go on to the iFC check with reg null, so the later uses of reg need their own
  // null check; the routing step then ends the run if the context is still absent.
  if (reg == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx) fail", fn, regId);
    ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalmRegFindCTX() fail", fn, bcsm3rdId(pCTX), regId);
    if (evtId == bcmRegEvtId_Deregistered) {
      bcsm3rdCause500(pCTX);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
  }
  if (evtId == bcmRegEvtId_Deregistered) {
    // reg cannot be null here, as that case returned above. The routing step fills mOgtAddr and
    // zeroes it when routing fails, so an empty mIP means that no server address is saved.
    if (reg->m3rdRegID == 0 || reg->mOgtAddr.mIP[0] == '\0') return;
    SipMsgId msg = 0;
    if (qalm3rdRegMakeMsg(pCTX, evtId, &msg) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalm3rdRegMakeMsg() fail", fn, bcsm3rdId(pCTX), regId);
      bcsm3rdCause500(pCTX);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    ULOG(APP, DEB3, "<%s>  : send 3'rd REGISTER to %s", fn, reg->mOgtAddr.mGetMsg());
    CSCF_Tran_RS rs;
    // This path has no routing answer to copy from, so the routing record is built by hand: all
    // zero except for the run's id and the saved address.
    memset(static_cast<void *>(&rs), 0, sizeof(rs));
    rs.mCallID = pCTX->mBcsm.mCtxId;
    rs.mOgtAddr = reg->mOgtAddr;
    // Taken by value before the first send, so that reg is not read again once a message is out.
    const T_domainAddr psAddr = reg->mPsAddr;
    // The send takes the message on every path.
    if (qalm3rdRegSendReq(pCTX, msg, &rs) != uTrue) {
      ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalm3rdRegSendReq() fail", fn, bcsm3rdId(pCTX), regId);
      bcsm3rdCause500(pCTX);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    // The second address is present only if a routing answer arrived with mPsFlag set. From here
    // on failures are only logged and the run does not go to Disconnect, because the first
    // de-registration is already sent.
    if (psAddr.mIP[0] != '\0') {
      SipMsgId ps = 0;
      if (qalmPsRegMakeMsg(pCTX, evtId, &ps) != uTrue) {
        ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalm3rdRegMakeMsg() fail", fn, bcsm3rdId(pCTX), regId);
      } else {
        ULOG(APP, DEB3, "<%s>  : send PS REGISTER to %s", fn, psAddr.mGetMsg());
        // The same record serves both sends; only the destination changes.
        rs.mOgtAddr = psAddr;
        if (qalm3rdRegSendReq(pCTX, ps, &rs) != uTrue)
          ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalmPsRegSendReq() fail", fn, bcsm3rdId(pCTX),
               regId);
      }
    }
    qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
    return;
  }
  // Any result but a trigger means that no further server is to be told. AnalyzeNumber then ends
  // the run with success, also when not a single iFC matched.
  if (IfcCheck(clustId, &pCTX->mIfcReq, &pCTX->mIfcResp) != IfcRtn_TRIGGER) {
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_AnalyzeNumber);
    return;
  }
  ULOG(APP, DEB3, "<%s> : matched iFC-trigger", fn);
  // The request outlives this step: writing the matched priority into it lets the next IfcCheck of
  // the run see which iFC was served last.
  pCTX->mIfcReq.mPriority = pCTX->mIfcResp.mPriority;
  // One byte larger than the source field, so bcsm3rdCopy can take the field whole even when it
  // has no terminator, and the URI is not cut by a character.
  char as[sizeof(pCTX->mIfcResp.mAsSipUri) + 1] = {0};
  bcsm3rdCopy(as, pCTX->mIfcResp.mAsSipUri, sizeof(pCTX->mIfcResp.mAsSipUri));
  char svc[sizeof(pCTX->mIfcResp.mServiceInfo) + 1] = {0};
  bcsm3rdCopy(svc, pCTX->mIfcResp.mServiceInfo, sizeof(pCTX->mIfcResp.mServiceInfo));
  char uri[128] = {0};
  qalmUtilMakeURI(uri, as, svc);
  ULOG(APP, DEB3, "<%s> : routing to %s", fn, uri);
  if (reg != nullptr) {
    // The first server goes to mAsSipUri, one triggered after an acceptance to mPsSipUri. mPsFlag
    // must be set before the routing answer arrives, since the routing step picks the address
    // field by it.
    if (!second) {
      bcsm3rdCopy(reg->mAsSipUri, as, sizeof(as));
      ULOG(APP, DEB3, "iFC-trigger mAsSipUri[%s] Copy", reg->mAsSipUri);
    } else {
      bcsm3rdCopy(reg->mPsSipUri, as, sizeof(as));
      reg->mPsFlag = uTrue;
      ULOG(APP, DEB3, "iFC-trigger mPsSipUri[%s] Copy psFlag = %d", reg->mPsSipUri,
           static_cast<int>(reg->mPsFlag));
    }
  }
  // The result comes later as an event of class Nrc, handled by bcsm3rdRouting. The timer is armed
  // only for an accepted request and bounds that wait; if it fires, the run fails with cause 500.
  if (qalmNrcDomainRouting(&pCTX->mBcsm, uri, nullptr, &pCTX->mTrcJobs, 0) == uTrue) {
    bcmBcsmSetTimer(&pCTX->mBcsm, BCSM_TIMER_NrcQeury, nullptr);
    return;
  }
  ULOG(APP, MIN, "<%s> : %s RegID(%lx) AS-URI(%s) Domain Routing request fail", fn, bcsm3rdId(pCTX),
       regId, uri);
  bcsm3rdCause500(pCTX);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
}

// Routing step: the next hop of the triggered server, and its REGISTER.
void bcsm3rdRouting(const char *fn, BcsmEvent_ *pEvt, BcmS3rdRegCTX *pCTX) {
  const unsigned long regId = static_cast<unsigned long>(pCTX->mRegID);
  // Cancelled before anything is checked, so that no outcome of this step leaves the query timer
  // running.
  bcmBcsmCancelTimer(&pCTX->mBcsm, BCSM_TIMER_NrcQeury);
  // rs points into the event and is null when the event has no information. The check below
  // handles that together with a missing registration.
  const CSCF_Tran_RS *rs = pEvt->mEvtInfo == nullptr
                               ? nullptr
                               : static_cast<const CSCF_Tran_RS *>(pEvt->mEvtInfo->u.mNrc.mMsg);
  BcmSRegCTX *reg = qalmRegFindCTX(pCTX->mRegID, uTrue, uFalse);
  if (reg == nullptr || rs == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx) fail", fn, regId);
    // The registration is gone: the run has nobody to serve, in EvaliFC as in Active.
    if (rs != nullptr)
      bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
    else
      bcsm3rdCause500(pCTX);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  // Done ahead of the failure check, so the run holds the identity whether routing succeeded or
  // not.
  bcsm3rdCopy(pCTX->mPUID, reg->mPUID, sizeof(reg->mPUID));
  if (rs->mTodoNrc == TodoNrc_fail) {
    memset(static_cast<void *>(&reg->mOgtAddr), 0, sizeof(reg->mOgtAddr));
    reg->mCSeq = 0;
    memset(reg->mAsSipUri, 0, sizeof(reg->mAsSipUri));
    ULOG(APP, MIN, "<%s> : %s RegID(%lx) Nrc Fail.(%u: %.*s)", fn, bcsm3rdId(pCTX), regId,
         static_cast<unsigned>(rs->mFailCode),
         static_cast<int>(strnlen(rs->mFailStr, sizeof(rs->mFailStr))), rs->mFailStr);
    bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  // The run keeps the hop of the server now being served, while the registration context below
  // keeps the hops a later de-registration run sends to.
  pCTX->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
  pCTX->mOgtAddr = rs->mOgtAddr;
  // mPsFlag was set by the trigger step. Clear, the hop belongs to the first server and goes to
  // mOgtAddr; set, it goes to mPsAddr, which leaves the first address intact.
  if (reg->mPsFlag == uFalse) {
    ULOG(APP, MIN, "MCPTT Trigger 1st Trigger");
    reg->mOgtAddr = rs->mOgtAddr;
  } else {
    ULOG(APP, MIN, "MCPTT Trigger 2nd Trigger");
    reg->mPsAddr = rs->mOgtAddr;
  }
  SipMsgId msg = 0;
  // The event here is the routing answer, not bcmRegEvtId_Deregistered, so the message built is a
  // registration.
  if (qalm3rdRegMakeMsg(pCTX, pEvt->mEvtId, &msg) != uTrue) {
    ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalm3rdRegMakeMsg() fail", fn, bcsm3rdId(pCTX), regId);
    bcsm3rdCause500(pCTX);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
    return;
  }
  ULOG(APP, DEB3, "<%s>  : send 3'rd REGISTER to %s", fn, pCTX->mOgtAddr.mGetMsg());
  // The answer belongs to the event and is read through a const pointer, while the send takes a
  // modifiable record; hence the copy.
  CSCF_Tran_RS copy = *rs;
  // The send takes the message on every path: nothing is deleted here.
  if (qalm3rdRegSendReq(pCTX, msg, &copy) == uTrue) {
    // mTrTime[0] is the time of sending; the answer step puts the time of the final answer in
    // mTrTime[1]. The wait is armed only after a successful send, as a failed one goes straight to
    // Disconnect.
    qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
    qalm3rdRegArmWait(pCTX);
    return;
  }
  ULOG(APP, MIN, "<%s> : %s RegID(%lx) qalm3rdRegSendReq() fail", fn, bcsm3rdId(pCTX), regId);
  bcsm3rdCause500(pCTX);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
}

// Answer step: a transaction event of the REGISTER in flight.
void bcsm3rdAnswer(const char *fn, BcsmEvent_ *pEvt, BcmS3rdRegCTX *pCTX) {
  const unsigned long regId = static_cast<unsigned long>(pCTX->mRegID);
  const SipTrsId t = qalmUtilGetTrsId(pEvt);
  const SipMsgId m = qalmUtilGetMsgId(pEvt);
  SipEntity *ent = bcsm3rdEntity();
  // An event of a transaction other than the current one must not move the run. That transaction
  // is ended and the context stays as it is.
  if (t != pCTX->mTrsId) {
    ULOG(APP, MIN, "<%s> : %s RegID(%lx) trsId mismatch.. context(%lx) != event(%lx)", fn,
         bcsm3rdId(pCTX), regId, static_cast<unsigned long>(pCTX->mTrsId),
         static_cast<unsigned long>(t));
    sipTermTrs(ent, t, uTrue);
    return;
  }
  // A final answer or the transaction's end: the user's REGISTER no longer waits on the bound.
  switch (pEvt->mEvtId) {
    case bcmTrEvtId_TimeOut:
    case bcmTrEvtId_TransportErr:
    case bcmTrEvtId_ServerTimeOut:
    case bcmTrEvtId_RecvSuccRsp:
    case bcmTrEvtId_RecvFailRsp:
      qalm3rdRegCancelWait(pCTX);
      break;
    // A provisional response does not stop the bound: the server still owes its final answer.
    default:
      break;
  }
  // Shared by both kinds of final answer. A failed sipTermTrs is repeated with uTrue. Zeroing
  // mTrsId makes a late event of this transaction fail the match at the top of the step, so one
  // answer is not handled twice.
  auto endOfTrs = [&]() {
    const SipRtn rc = sipTermTrs(ent, t, uFalse);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : %s RegID(%lx) sipTermTrs(%lx) fail. err(%u:%s)", fn, bcsm3rdId(pCTX),
           regId, static_cast<unsigned long>(t), static_cast<unsigned>(rc), STR_SipRtn(rc));
      sipTermTrs(ent, t, uTrue);
    }
    pCTX->mTrsId = 0;
    qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
    ULOG(APP, DEB3, "<%s> : send CDR[EVENT]", fn);
    qalm3rdRegSendCDR(pCTX, CallTicketType_EVENT, m);
  };
  switch (pEvt->mEvtId) {
    // The time-out and transport cases skip endOfTrs: there is no final answer, so no charging
    // record is sent from here. Whether the registration goes on is settled in
    // qalm3rdReg_Disconnect, not at this point.
    case bcmTrEvtId_TimeOut:
      ULOG(APP, DEB3, "<%s> : check session-continue?", fn);
      ULOG(APP, DEB3, "<%s> : do not continue", fn);
      bcsm3rdCause408(pCTX);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case bcmTrEvtId_TransportErr:
    case bcmTrEvtId_ServerTimeOut:
      bcsm3rdCause408(pCTX);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    case bcmTrEvtId_RecvProvRsp:
      ULOG(APP, DEB0, "<%s> : %s RegID(%lx) receive provisional response(%u)", fn, bcsm3rdId(pCTX),
           regId, pEvt->mEvtInfo == nullptr ? 0u : pEvt->mEvtInfo->u.mSipTr.mRspCode);
      return;
    case bcmTrEvtId_RecvSuccRsp:
      endOfTrs();
      // The run stays alive after an acceptance: it moves to Active and looks for the next iFC. If
      // none matches, the trigger step leads to AnalyzeNumber and the run ends with success.
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Active);
      bcsm3rdTrigger(fn, pEvt, pCTX, true);
      return;
    case bcmTrEvtId_RecvFailRsp: {
      endOfTrs();
      // Without event information the answer counts as a 500 of class 5xx, so the release cause
      // below has a value in every case.
      const uint16_t n = pEvt->mEvtInfo == nullptr ? 500 : pEvt->mEvtInfo->u.mSipTr.mRspCode;
      const SipRspCls cls =
          pEvt->mEvtInfo == nullptr ? sipRspCls_5xx : pEvt->mEvtInfo->u.mSipTr.mRspCls;
      // This test only chooses log lines; every failure answer takes the same path below.
      if (n == 408 || cls == sipRspCls_5xx) {
        ULOG(APP, DEB3, "<%s> : check session-continue?", fn);
        ULOG(APP, DEB3, "<%s> : do not continue", fn);
      }
      // The server's own status code, such as 403, becomes the release cause with location
      // causeLoc1_cdUser. Failures on this side carry causeLoc1_localSys instead.
      qalmCallCauseSipRel(&pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir,
                          static_cast<B_sipStatusCode>(n), causeLoc1_cdUser);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    default:
      ULOG(APP, MIN, "<%s> : %s RegID(%lx) Not implemented event(%" PRIx64 ")", fn, bcsm3rdId(pCTX),
           regId, pEvt->mEvtId);
      return;
  }
}

// The end of the run: the report may end the registration and reuse the engine, so the run's
// id is kept and the run stopped through it.
void bcsm3rdEnd(const char *fn, BcmS3rdRegCTX *pCTX, Boolean result) {
  const BcmBcsmId self = pCTX->mBcsm.mCtxId;
  const CscfRegID regId = pCTX->mRegID;
  const IfcSessType sess = pCTX->mIfcReq.mSessionCase;
  ULOG(APP, DEB3, "<%s> : notify to REGISTRAR", fn);
  qalmRegEvt3rdReg(regId, sess, result);
  // Any state other than sipRegBindState_Deregistered ends the run by force, so a transaction
  // still open after a time-out does not hold it.
  qalm3rdRegStop(self, sipRegBindState_Null);
}

// Body of the points in call that this run does not pass through. An event arriving there is
// logged and changes neither the context nor the next point.
void bcsm3rdStub(const char *fn, BcsmEvent_ *pEvt) {
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = bcsm3rdCtx(fn, pEvt);
  if (pCTX == nullptr) return;
  BcmBcsm::mIsBasicTransition(pEvt);
  ULOG(APP, MIN, "<%s> : %s RegID(%lx) Not implemented event(%" PRIx64 ")", fn, bcsm3rdId(pCTX),
       static_cast<unsigned long>(pCTX->mRegID), pEvt->mEvtId);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Entry point of a run. The start events all lead to EvaliFC; de-registration is told apart only
// in the trigger step, by the event id.
void qalm3rdReg_Null(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalm3rdReg_Null";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (bcsm3rdCtx(fn, pEvt) == nullptr) return;
  BcmBcsm::mIsBasicTransition(pEvt);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_EvaliFC);
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalm3rdReg_AuthAttempt(BcsmEvent_ *pEvt) { bcsm3rdStub("qalm3rdReg_AuthAttempt", pEvt); }

// Entry by transition triggers the first server. Later events are sorted by class: routing answer,
// query timer, then transaction events of the REGISTER. The run stays in this point until a server
// accepts, no iFC matches or something fails.
void qalm3rdReg_EvaliFC(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalm3rdReg_EvaliFC";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = bcsm3rdCtx(fn, pEvt);
  if (pCTX == nullptr) return;
  // Read before mIsBasicTransition is given the event; the class tests and log lines below use
  // this copy.
  const uint64_t evtId = pEvt->mEvtId;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    ULOG(APP, DEB3, "<%s> : %s RegID(%lx) BASIC TRANSITION", fn, bcsm3rdId(pCTX),
         static_cast<unsigned long>(pCTX->mRegID));
    ULOG(APP, DEB3, "<%s> : check iFC", fn);
    ULOG(APP, DEB3, "evtId = %s", STR_BcmEvtId(evtId));
    bcsm3rdTrigger(fn, pEvt, pCTX, false);
  } else if (bcsm3rdIsClass(evtId, bcmEvtClass_Nrc)) {
    bcsm3rdRouting(fn, pEvt, pCTX);
  } else if (bcsm3rdIsClass(evtId, bcmEvtClass_Timer)) {
    bcsm3rdCause500(pCTX);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
  } else if (bcsm3rdIsClass(evtId, bcmEvtClass_Tr)) {
    bcsm3rdAnswer(fn, pEvt, pCTX);
  } else {
    ULOG(APP, MIN, "<%s> : %s RegID(%lx) Not implemented event(%" PRIx64 ")", fn, bcsm3rdId(pCTX),
         static_cast<unsigned long>(pCTX->mRegID), evtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Reached when IfcCheck finds no further trigger. It acts on the transition alone and ignores
// other events.
void qalm3rdReg_AnalyzeNumber(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalm3rdReg_AnalyzeNumber";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = bcsm3rdCtx(fn, pEvt);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) bcsm3rdEnd(fn, pCTX, uTrue);
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalm3rdReg_SelectRoute(BcsmEvent_ *pEvt) { bcsm3rdStub("qalm3rdReg_SelectRoute", pEvt); }
void qalm3rdReg_SendCall(BcsmEvent_ *pEvt) { bcsm3rdStub("qalm3rdReg_SendCall", pEvt); }
void qalm3rdReg_Alerting(BcsmEvent_ *pEvt) { bcsm3rdStub("qalm3rdReg_Alerting", pEvt); }

// Entered when a server has accepted. The entry reports that to the registrar; the events after it
// belong to the next triggered server and are handled as in EvaliFC, so a third or later server is
// served from here too.
void qalm3rdReg_Active(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalm3rdReg_Active";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = bcsm3rdCtx(fn, pEvt);
  if (pCTX == nullptr) return;
  const uint64_t evtId = pEvt->mEvtId;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    const Boolean cont = qalm3rdRegIsSessCont(pCTX);
    ULOG(APP, DEB0, "<%s> : %s RegID(%lx) SESS CONTINUE(%u)", fn, bcsm3rdId(pCTX),
         static_cast<unsigned long>(pCTX->mRegID), static_cast<unsigned>(cont));
    ULOG(APP, DEB3, "<%s> : notify to REGISTRAR", fn);
    // The run waits for its routing answer meanwhile; nothing of it is read after the report.
    qalmRegEvt3rdRegOK(pCTX->mRegID, pCTX->mIfcReq.mSessionCase, cont);
  } else if (bcsm3rdIsClass(evtId, bcmEvtClass_Nrc)) {
    bcsm3rdRouting(fn, pEvt, pCTX);
  } else if (bcsm3rdIsClass(evtId, bcmEvtClass_Timer)) {
    // The routing query of a further server ran out of time. The run fails as it would for the
    // first one, although an earlier server has already accepted.
    bcsm3rdCause500(pCTX);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
  } else if (bcsm3rdIsClass(evtId, bcmEvtClass_Tr)) {
    bcsm3rdAnswer(fn, pEvt, pCTX);
  } else {
    ULOG(APP, MIN, "<%s> : %s RegID(%lx) Not implemented event(%" PRIx64 ")", fn, bcsm3rdId(pCTX),
         static_cast<unsigned long>(pCTX->mRegID), evtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalm3rdReg_Abandon(BcsmEvent_ *pEvt) { bcsm3rdStub("qalm3rdReg_Abandon", pEvt); }

// Common end of the failure paths, each of which has set its release cause before coming here. The
// result reported is not a plain failure: it is uTrue when the last triggered iFC lets the
// registration go on without its server.
void qalm3rdReg_Disconnect(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalm3rdReg_Disconnect";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmS3rdRegCTX *pCTX = bcsm3rdCtx(fn, pEvt);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    const Boolean cont = qalm3rdRegIsSessCont(pCTX);
    ULOG(APP, DEB0, "<%s> : %s RegID(%lx) SESS CONTINUE(%u)", fn, bcsm3rdId(pCTX),
         static_cast<unsigned long>(pCTX->mRegID), static_cast<unsigned>(cont));
    bcsm3rdEnd(fn, pCTX, cont);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

}  // namespace

// Indexed by point in call, so the order of the entries must follow the BCSM_PIC numbering:
// EvaliFC in slot 2, Active in slot 7, Disconnect in slot 9. An entry left out at the end would
// compile and leave a null pointer in its slot.
const BcsmPicFunc regPICFunc[BCSM_PIC_max] = {
    qalm3rdReg_Null,        qalm3rdReg_AuthAttempt, qalm3rdReg_EvaliFC,  qalm3rdReg_AnalyzeNumber,
    qalm3rdReg_SelectRoute, qalm3rdReg_SendCall,    qalm3rdReg_Alerting, qalm3rdReg_Active,
    qalm3rdReg_Abandon,     qalm3rdReg_Disconnect};
