// The back-to-back relay between the legs of a call: what happens on one leg is repeated on its
// neighbour of the chain, always on a new message, and the small call services beside it
// (answering an in-dialog request, rejecting an INVITE, the announcement decision, the second
// P-Asserted-Identity). A message built or copied here and not taken by the call manager is
// deleted before returning.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcAuPkg.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

unsigned long qalmProxyUl(uint64_t v) { return static_cast<unsigned long>(v); }

bool qalmProxyIsRelEvt(uint32_t evt) {
  return evt == sipCallEvtId_NoRespond || evt == sipCallEvtId_NoAnswer ||
         evt == sipCallEvtId_SessExpired;
}

// A request inside a dialog or an answer to one.
bool qalmProxyIsDlgEvt(uint32_t evt) {
  return evt == sipCallEvtId_SubReq || evt == sipCallEvtId_SubProvRsp ||
         evt == sipCallEvtId_SubSuccRsp || evt == sipCallEvtId_SubFailRsp;
}

// A text of the shared record, cut to its field and ended.
template <size_t N>
void qalmProxyText(char (&dst)[N], const char *src, size_t fieldLen) {
  snprintf(dst, N, "%.*s", static_cast<int>(fieldLen < N ? fieldLen : N - 1), src);
}

// The received message's copy; 0 (logged) on failure.
SipMsgId qalmProxyCopy(BcmSCallCTX *pCTX, SipMsgId msgId, bool crit) {
  const char *fn = "qalmCallProxy";
  SipMsgId copy = 0;
  const SipRtn rc = sipMsgCopy(msgId, &copy);
  if (rc == sipRtn_OK && copy != 0) return copy;
  if (crit)
    QALM_CALL_LOG(CRIT, fn, pCTX, "sipMsgCopy(%lx) fail. err(%u:%s)", qalmProxyUl(msgId),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
  else
    QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgCopy(%lx) fail. err(%u:%s)", qalmProxyUl(msgId),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
  return 0;
}

// The CSeq number of msg; 0 (the oldest pending) when it has none.
uint32_t qalmProxyCSeq(SipMsgId msg) {
  SipCSeqValue v;
  memset(&v, 0, sizeof(v));
  return sipMsgGetValue(msg, sipMsgPDU_CSeq, &v, sizeof(v), 0) == sipRtn_OK ? v.mCount : 0;
}

// Hands msg to the call manager; a refusal deletes it.
bool qalmProxySend(BcmSCallCTX *pCTX, const char *name, SipRtn (*send)(SipCallId, SipMsgId),
                   SipCallId callId, SipMsgId msg, bool crit) {
  const char *fn = "qalmCallProxy";
  const SipRtn rc = send(callId, msg);
  if (rc == sipRtn_OK) return true;
  if (crit)
    QALM_CALL_LOG(CRIT, fn, pCTX, "%s(%lx,%lx) fail. err(%u:%s)", name, qalmProxyUl(callId),
                  qalmProxyUl(msg), static_cast<unsigned>(rc), STR_SipRtn(rc));
  else
    QALM_CALL_LOG(MIN, fn, pCTX, "%s(%lx,%lx) fail. err(%u:%s)", name, qalmProxyUl(callId),
                  qalmProxyUl(msg), static_cast<unsigned>(rc), STR_SipRtn(rc));
  sipMsgDelete(msg);
  return false;
}

// An in-dialog request other than BYE not sent on for want of a client transaction: 503 with
// Retry-After on its own leg, as the stack answers a new request when full, rather than no answer.
// Another failure keeps its handling.
void qalmProxyRefuseFull(BcmSCallCTX *pCTX, BcmLegID legID, SipMsgId msgId) {
  const char *fn = "qalmCallProxy";
  DidUror *u = DidUror::sInstance;
  if (u == nullptr || sipTrsIsFull(u->mSipEntity) != uTrue) return;
  const SipCallId own = qalmCallGetCallId(pCTX, legID);
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls{};
  unsigned short code = 0;
  // The request's own method; an ACK has no answer.
  if (own == 0 || sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK || code != 0 ||
      method == sipMethod_ACK)
    return;
  SipMsgId rsp = 0;
  // The 503 answers this request, not an older one of its method still pending.
  const SipRtn rc = sipCallMakeRsp(own, method, 503, &rsp, qalmProxyCSeq(msgId));
  if (rc != sipRtn_OK || rsp == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallMakeRsp(%lx) 503 response fail. err(%u:%s)",
                  qalmProxyUl(own), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  bcmSipMsgSetRetryAfter(rsp, u->mRetryAfter);
  qalmProxySend(pCTX, "sipCallSubRsp", sipCallSubRsp, own, rsp, false);
}

// The response's P-Charging-Vector rewritten for the leg it goes to.
bool qalmProxyPcv(BcmSCallCTX *pCTX, BcmLegID opp, SipMsgId copy, bool provisional) {
  const char *fn = "qalmCallProxy";
  qalmMsgRemoveHdr(copy, "P-Charging-Vector");
  char orig[sizeof(pCTX->mOrigIOI) + 1], term[sizeof(pCTX->mTermIOI) + 1];
  if (opp.mType == bcmLeg_service) {
    BcmIFCLeg *leg = qalmCallGetIFC(pCTX, opp);
    if (leg == nullptr) {
      QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetIFC(%x) fail", opp.value);
      return false;
    }
    qalmProxyText(orig, leg->mOrigIOI[0], sizeof(leg->mOrigIOI[0]));
    qalmProxyText(term, leg->mTermIOI[0], sizeof(leg->mTermIOI[0]));
  } else {
    if (provisional) {
      // The context keeps the type-1 IOI for later responses and the charging records.
      const char *def = bcmUtilGetDefIOI(bcmIOI_Type_1);
      snprintf(pCTX->mTermIOI, sizeof(pCTX->mTermIOI), "%.127s", def != nullptr ? def : "");
    }
    qalmProxyText(orig, pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI));
    qalmProxyText(term, pCTX->mTermIOI, sizeof(pCTX->mTermIOI));
  }
  char icid[sizeof(pCTX->mICID) + 1], cha[sizeof(pCTX->mCha) + 1];
  qalmProxyText(icid, pCTX->mICID, sizeof(pCTX->mICID));
  qalmProxyText(cha, pCTX->mCha, sizeof(pCTX->mCha));
  if (bcmSipMsgSetPChrgVector(copy, icid, nullptr, orig, term, cha) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmSipMsgSetPChrgVector(%lx) fail", qalmProxyUl(copy));
  return true;
}

// The CANCEL of the INVITE the opposite call sent on, built for its transaction and handed over
// with send.
Boolean qalmProxyCancel(BcmSCallCTX *pCTX, const char *name, SipRtn (*send)(SipCallId, SipMsgId),
                        SipCallId opp) {
  const char *fn = "qalmCallProxy";
  SipMsgId cancel = 0;
  const SipRtn rc = sipCallMakeReq(opp, sipMethod_CANCEL, &cancel);
  if (rc != sipRtn_OK || cancel == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallMakeReq(%lx, CANCEL) fail. err(%u:%s)", qalmProxyUl(opp),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  return qalmProxySend(pCTX, name, send, opp, cancel, false) ? uTrue : uFalse;
}

// 408 for the opposite call's pending request, by that call's state.
Boolean qalmProxyTimeout(BcmSCallCTX *pCTX, SipCallId opp, SipMethod method) {
  const char *fn = "qalmCallProxy";
  if (opp == 0) return uTrue;
  // No 408 to a request other than INVITE (RFC 4320 4.2): its sender's own timeout tells it.
  if (method != sipMethod_INVITE) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "no 408 to %s", STR_SipMethod(method, uTrue));
    return uTrue;
  }
  // Answered already (the other transaction's timeout came first): nothing is owed.
  uint32_t pending = 0;
  if (sipCallCountPendingReq(opp, method, &pending) == sipRtn_OK && pending == 0) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "callid(%lx) owes no %s", qalmProxyUl(opp),
                  STR_SipMethod(method, uTrue));
    return uTrue;
  }
  SipMsgId rsp = 0;
  SipRtn rc = sipCallMakeRsp(opp, method, 408, &rsp);
  if (rc != sipRtn_OK || rsp == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallMakeRsp(%lx) 408 response fail. err(%u:%s)",
                  qalmProxyUl(opp), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  SipCallState st = sipCallState_Null;
  rc = sipCallGetState(opp, &st);
  if (rc != sipRtn_OK) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallGetState(%lx) fail. err(%u:%s)", qalmProxyUl(opp),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(rsp);
    return uFalse;
  }
  QALM_CALL_LOG(DEB0, fn, pCTX, "opp callid(%lx) state(%s)", qalmProxyUl(opp),
                STR_SipCallState(st));
  // A request of an early dialog is answered as one of a confirmed call; the INVITE rejected.
  if (st < sipCallState_Confirmed && method == sipMethod_INVITE) {
    if (!qalmProxySend(pCTX, "sipCallReject", sipCallReject, opp, rsp, false)) return uFalse;
    QALM_CALL_LOG(DEB0, fn, pCTX, "sipCallReject(%lx) OK", qalmProxyUl(opp));
    return uTrue;
  }
  if (st == sipCallState_Confirmed || st == sipCallState_Early) {
    if (!qalmProxySend(pCTX, "sipCallSubRsp", sipCallSubRsp, opp, rsp, false)) return uFalse;
    QALM_CALL_LOG(DEB0, fn, pCTX, "sipCallSubRsp(%lx) OK", qalmProxyUl(opp));
    return uTrue;
  }
  sipMsgDelete(rsp);
  return uTrue;
}

// The event's own leg released first, then the opposite call when there is one.
Boolean qalmProxyRelease(BcmSCallCTX *pCTX, BcmLegID legID, SipCallId opp) {
  const char *fn = "qalmCallProxy";
  const SipCallId own = qalmCallGetCallId(pCTX, legID);
  if (own == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetCallId(%x) fail.", legID.value);
  } else {
    SipCallRelCause cause{};
    SipCallRelLoc loc{};
    sipCallGetRelCause(own, &cause, &loc);
    QALM_CALL_LOG(DEB1, fn, pCTX, "NoRespond cause:%s loc:%s)", STR_SipCallRelCause(cause),
                  STR_SipCallRelLoc(loc));
    const SipRtn rc = sipCallSendRelSignal(own);
    if (rc != sipRtn_OK)
      QALM_CALL_LOG(MIN, fn, pCTX, "sipCallSendRelSignal(%lx) fail. err(%u:%s)", qalmProxyUl(own),
                    static_cast<unsigned>(rc), STR_SipRtn(rc));
  }
  if (opp == 0) return uTrue;
  const SipRtn rc = sipCallSendRelSignal(opp);
  if (rc == sipRtn_OK) return uTrue;
  QALM_CALL_LOG(MIN, fn, pCTX, "sipCallSendRelSignal(%lx) fail. err(%u:%s)", qalmProxyUl(opp),
                static_cast<unsigned>(rc), STR_SipRtn(rc));
  return uFalse;
}

}  // namespace

Boolean qalmCallProxy(BcmSCallCTX *pCTX, uint64_t evtId, BcmLegID legID, SipMsgId msgId,
                      SipMethod method) {
  const char *fn = "qalmCallProxy";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  const uint32_t evt =
      (evtId >> 32) == 0x8 ? static_cast<uint32_t>(evtId) : static_cast<uint32_t>(sipCallEvtId_Max);
  // A request this leg received and the far end has not answered in time: 408 on its own
  // transaction. The timeout of the one sent on, about as long, then finds nothing to answer.
  if (evt == sipCallEvtId_ServerTrsTimeout)
    return qalmProxyTimeout(pCTX, qalmCallGetCallId(pCTX, legID), method);
  const BcmLegID opp = qalmCallGetOppLegID(pCTX, legID);
  if (opp.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetNextLegID(%x) fail", legID.value);
    if (!qalmProxyIsRelEvt(evt)) return uFalse;
  }
  const BcmLegID origLeg = g_QalmVar != nullptr
                               ? g_QalmVar->mOrigLegID
                               : qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
  if (opp.value != 0 && opp == origLeg && !pCTX->mFlags.mIsDetOrigLeg &&
      evt == sipCallEvtId_Canceled) {
    qalmCallCancelFork(pCTX);
    return uTrue;
  }
  SipCallId oppCall = opp.value != 0 ? qalmCallGetCallId(pCTX, opp) : 0;
  // Toward the forks before one answered: the fork whose early dialog the message is on.
  if (opp.value != 0 && opp.mForked && msgId != 0 && qalmProxyIsDlgEvt(evt) &&
      method != sipMethod_CANCEL) {
    oppCall = qalmCallForkOfMsg(pCTX, msgId);
    if (oppCall == 0) {
      // No such dialog (RFC 3261 12.2.2), or only one ended by its INVITE's failure.
      if (evt == sipCallEvtId_SubReq && method != sipMethod_ACK)
        qalmCallSndSubRsp(qalmCallGetCallId(pCTX, legID), method, static_cast<B_sipStatusCode>(481),
                          qalmProxyCSeq(msgId));
      return uFalse;
    }
  }
  // A callee's request relayed to the caller timed out there: the fork that still waits for an
  // answer to one of that method, when only one does; else each fork's own timeout answers.
  if (opp.value != 0 && opp.mForked && evt == sipCallEvtId_ReqTimeout) {
    oppCall = qalmCallForkOfPending(pCTX, method);
    if (oppCall == 0) return uTrue;
  }
  if (oppCall == 0) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "LegID(%x) have no callId", opp.value);
    if (!qalmProxyIsRelEvt(evt)) return uTrue;
  }
  if (msgId != 0 && evt != sipCallEvtId_Canceled &&
      qalmMsgHaveHdr(msgId, "P-Charging-Function-Addresses") != uTrue)
    qalmCallAddPCFA(msgId, pCTX);  // failures are logged there

  switch (evt) {
    case sipCallEvtId_Accepted:
    case sipCallEvtId_Rejected:
    case sipCallEvtId_Answered: {
      const bool crit = evt == sipCallEvtId_Answered;
      const SipMsgId copy = qalmProxyCopy(pCTX, msgId, crit);
      if (copy == 0) return uFalse;
      if (!qalmProxyPcv(pCTX, opp, copy, evt == sipCallEvtId_Accepted)) {
        sipMsgDelete(copy);
        return uFalse;
      }
      if (evt == sipCallEvtId_Accepted)
        return qalmProxySend(pCTX, "sipCallAccept", sipCallAccept, oppCall, copy, false) ? uTrue
                                                                                         : uFalse;
      if (evt == sipCallEvtId_Rejected)
        return qalmProxySend(pCTX, "sipCallReject", sipCallReject, oppCall, copy, false) ? uTrue
                                                                                         : uFalse;
      return qalmProxySend(pCTX, "sipCallAnswer", sipCallAnswer, oppCall, copy, true) ? uTrue
                                                                                      : uFalse;
    }
    case sipCallEvtId_Ack:
    case sipCallEvtId_Released:
    case sipCallEvtId_SubReq: {
      // A cancelled re-INVITE: the CANCEL of the one sent on, built for its transaction.
      if (evt == sipCallEvtId_SubReq && method == sipMethod_CANCEL)
        return qalmProxyCancel(pCTX, "sipCallSubReq", sipCallSubReq, oppCall);
      const bool crit = evt == sipCallEvtId_Ack;
      const SipMsgId copy = qalmProxyCopy(pCTX, msgId, crit);
      if (copy == 0) return uFalse;
      if (evt == sipCallEvtId_Ack)
        return qalmProxySend(pCTX, "sipCallAck", sipCallAck, oppCall, copy, true) ? uTrue : uFalse;
      const bool bye = evt == sipCallEvtId_Released;
      if (qalmProxySend(pCTX, bye ? "sipCallRelease" : "sipCallSubReq",
                        bye ? sipCallRelease : sipCallSubReq, oppCall, copy, false))
        return uTrue;
      // A BYE is never refused: the call ends here instead (qalmCallRelRelayBye).
      if (!bye) qalmProxyRefuseFull(pCTX, legID, msgId);
      return uFalse;
    }
    case sipCallEvtId_Canceled:
      return qalmProxyCancel(pCTX, "sipCallCancel", sipCallCancel, oppCall);
    case sipCallEvtId_SubProvRsp:
    case sipCallEvtId_SubSuccRsp:
    case sipCallEvtId_SubFailRsp: {
      SipMethod m = static_cast<SipMethod>(0);
      SipRspCls cls{};
      unsigned short code = 0;
      const SipRtn rc = sipMsgGetType(msgId, &m, &cls, &code);
      if (rc != sipRtn_OK) {
        QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgGetType(%lx) fail. err(%u:%s)", qalmProxyUl(msgId),
                      static_cast<unsigned>(rc), STR_SipRtn(rc));
        return uFalse;
      }
      if (m == sipMethod_CANCEL) {
        QALM_CALL_LOG(DEB3, fn, pCTX, "don't replay CANCEL response(%u)",
                      static_cast<unsigned>(code));
        return uTrue;
      }
      const SipMsgId copy = qalmProxyCopy(pCTX, msgId, false);
      if (copy == 0) return uFalse;
      if (qalmProxySend(pCTX, "sipCallSubRsp", sipCallSubRsp, oppCall, copy, false)) return uTrue;
      // A final answer that cannot go on (a 2xx the dialog refuses, one without the Contact a
      // target refresh needs) still ends the sender's request: 502, not silence until it times
      // out.
      // The answer relayed carries the number of the request it answers.
      if (code >= 200)
        qalmCallSndSubRsp(oppCall, m, static_cast<B_sipStatusCode>(502), qalmProxyCSeq(msgId));
      return uFalse;
    }
    case sipCallEvtId_ReqTimeout:
    case sipCallEvtId_ServerTrsTimeout:
      return qalmProxyTimeout(pCTX, oppCall, method);
    case sipCallEvtId_No2xxAck:
    case sipCallEvtId_NoRespond:
    case sipCallEvtId_NoAnswer:
    case sipCallEvtId_SessExpired:
      return qalmProxyRelease(pCTX, legID, oppCall);
    default:
      QALM_CALL_LOG(MIN, fn, pCTX, "Not implemented event(%lx)", qalmProxyUl(evtId));
      return uFalse;
  }
}

Boolean qalmCallSndSubRsp(SipCallId callId, SipMethod method, B_sipStatusCode statusCode,
                          uint32_t cseq) {
  const char *fn = "qalmCallSndSubRsp";
  if (callId == 0) {
    ULOG(APP, DEB2, "SipCallId is invalid");
    return uFalse;
  }
  SipMsgId rsp = 0;
  SipRtn rc = sipCallMakeRsp(callId, method, static_cast<unsigned short>(statusCode), &rsp, cseq);
  if (rc != sipRtn_OK || rsp == 0) {
    ULOG(APP, MIN, "FAIL sipCallMakeRsp(callId:0x%lx statusCode:%u) rtn(%s)", qalmProxyUl(callId),
         static_cast<unsigned>(statusCode), STR_SipRtn(rc));
    return uFalse;
  }
  rc = sipCallSubRsp(callId, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipCallSubRsp(%lx,%lx) fail. err(%u:%s)", fn, qalmProxyUl(callId),
         qalmProxyUl(rsp), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipMsgDelete(rsp);
    return uFalse;
  }
  return uTrue;
}

void qalmCallReject(SipCallId callId, uint16_t rspCode) {
  const char *fn = "qalmCallReject";
  SipMsgId rsp = 0;
  SipRtn rc = sipCallMakeRsp(callId, sipMethod_INVITE, rspCode, &rsp);
  if (rc != sipRtn_OK || rsp == 0) {
    ULOG(APP, MIN, "<%s> :sipCallMakeRsp(%lx, %u) fail. err(%u:%s)", fn, qalmProxyUl(callId),
         static_cast<unsigned>(rspCode), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipCallTerm(callId);
    return;
  }
  rc = sipCallReject(callId, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s>: sipCallReject(%lx,%lx) fail. err(%u:%s)", fn, qalmProxyUl(callId),
         qalmProxyUl(rsp), static_cast<unsigned>(rc), STR_SipRtn(rc));
    sipCallTerm(callId);
    sipMsgDelete(rsp);
    return;
  }
  ULOG(APP, DEB3, "<%s> : callId(%lx) is rejected by %u response ", fn, qalmProxyUl(callId),
       static_cast<unsigned>(rspCode));
  sipCallTerm(callId);
}

Boolean qalmCallIsNeedPlayAnnm(BcmSCallCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmCallIsNeedPlayAnnm";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  if (ccChkMRFAnnmID_byFC(pCTX->mRelCauseInd.mFailCode) != uTrue) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "%s have no AnnmID",
                  STR_B_failCode(pCTX->mRelCauseInd.mFailCode));
    return uFalse;
  }
  if (msgId != 0) {
    B_q850Cause cause = CS_NORMAL_RELEASE;
    if (bcmSipMsgGetQ850Cause(msgId, &cause) == 0) cause = pCTX->mRelCauseInd.mQ850;
    if (cause == CS_NORMAL_RELEASE) {
      QALM_CALL_LOG(DEB0, fn, pCTX, "response is %s", "CS_NORMAL_RELEASE");
      return uFalse;
    }
  }
  return uTrue;
}

Boolean qalmCallAddSecondURI(SipMsgId msgId, BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallAddSecondURI";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  if (pCTX->mFlags.mIsWCardMatched) {
    QALM_CALL_LOG(DEB3, fn, pCTX, "WCard matched call.. skip");
    return uTrue;
  }
  const SipRegAssocUriList *list = nullptr;
  if (pCTX->mFlags.mIsRestored) {
    BcmSRestCTX *rest = qalmFindRestoredCTX(pCTX->mRegID);
    if (rest == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmFindRestoredCTX(%lx) fail.", fn, qalmProxyUl(pCTX->mRegID));
      return uFalse;
    }
    list = &rest->mIRSList;
  } else {
    BcmSRegCTX *reg = qalmRegFindCTX(pCTX->mRegID, uFalse, uFalse);
    if (reg == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx) fail.", fn, qalmProxyUl(pCTX->mRegID));
      return uFalse;
    }
    list = &reg->mIRS;
  }
  char puid[sizeof(pCTX->mPUID) + 1];
  qalmProxyText(puid, pCTX->mPUID, sizeof(pCTX->mPUID));
  // The count comes from a shared record: held to the list.
  const uint32_t cnt =
      list->mAssocUriCnt < kSipRegMaxAssocUri ? list->mAssocUriCnt : kSipRegMaxAssocUri;
  if (cnt < 2) {
    QALM_CALL_LOG(DEB3, fn, pCTX, " PUID(%s) have no alias URI. alias count(%u)", puid, cnt);
    return uTrue;
  }
  SipUri uri;
  memset(&uri, 0, sizeof(uri));
  const SipRtn rc = sipMsgDecode2SipUri(puid, static_cast<unsigned>(strlen(puid)), &uri);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgDecode2SipUri(%s) fail. err(%u:%s)", fn, puid,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  char text[256];
  ULOG(APP, DEB3, "<%s> : PUID %s", fn, STR_SipUri(&uri, text, sizeof(text)));
  const char *want = uri.mScheme == sipUriScheme_tel ? "sip" : "tel";
  for (uint32_t i = 0; i < cnt; i++) {
    const char *e = list->mAssocUriList[i];
    if (strncmp(e, want, 3) != 0) continue;
    char alias[sizeof(list->mAssocUriList[0]) + 1];
    qalmProxyText(alias, e, sizeof(list->mAssocUriList[0]));
    if (bcmSipMsgSetAsstURI(msgId, alias) != uTrue)
      QALM_CALL_LOG(MIN, fn, pCTX, "bcmSipMsgSetAsstURI(%lx,%s) fail", qalmProxyUl(msgId), alias);
    break;
  }
  return uTrue;
}

Boolean qalmCallInsertOrigIOI(SipMsgId msgId, const char *ioi) {
  const char *fn = "qalmCallInsertOrigIOI";
  const char *hdr = "P-Charging-Vector";
  if (ioi == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "ioi");
    return uFalse;
  }
  SipMsgHdrValue v{nullptr, 0};
  SipRtn rc = sipMsgGetHdrValue(msgId, hdr, &v, 0);
  if (rc != sipRtn_OK || v.mValue == nullptr) {
    ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%lx) fail. err(%u:%s)", fn, qalmProxyUl(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  char buff[512];
  const int n = snprintf(buff, sizeof(buff), "%.*s;orig-ioi=\"%s\"", static_cast<int>(v.mLength),
                         v.mValue, ioi);
  // A value that does not fit is refused rather than sent cut.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(buff)) {
    ULOG(APP, MIN, "<%s> : %s too long(%d)", fn, hdr, n);
    return uFalse;
  }
  SipMsgHdrValue nv{buff, static_cast<uint32_t>(n)};
  rc = sipMsgChgHdrValue(msgId, hdr, nv, 0);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipMsgChgHdrValue(%lx) fail. err(%u:%s)", fn, qalmProxyUl(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : %s %s OK", fn, hdr, buff);
  return uTrue;
}

Boolean qalmCallRemovePAID(SipMsgId msgId) {
  const char *fn = "qalmCallRemovePAID";
  const char *hdr = "P-Asserted-Identity";
  unsigned int cnt = 0;
  const SipRtn rc = sipMsgGetHdrValueCount(msgId, hdr, &cnt);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s>: sipMsgGetHdrValueCount(%s) fail. err(%u:%s)", fn, hdr,
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return uFalse;
  }
  for (unsigned int i = 0; i < cnt; i++) sipMsgDelHdrValue(msgId, hdr, 0);
  ULOG(APP, DEB3, "<%s> : %s count(%u) removed OK", fn, hdr, cnt);
  return uTrue;
}
