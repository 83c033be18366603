// Originating points in call of the transaction BCSM: the served sender's registration (or its
// profile from the HSS), barring, routing of the Request-URI and the send on the O-Leg.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmTrBcsmInt.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The first Event value of a SUBSCRIBE, at most 31 characters; a REFER's is "refer", the
// package of the subscription it makes (RFC 3515), which it names with no Event header.
void trOrigEvent(BcmSTrCTX *pCTX, SipMsgId msgId) {
  SipMsgHdrValue v{nullptr, 0};
  if (sipMsgGetHdrValue(msgId, "Event", &v, 0) != sipRtn_OK || v.mValue == nullptr) {
    if (pCTX->mMethod == sipMethod_REFER) snprintf(pCTX->mEvent, sizeof(pCTX->mEvent), "refer");
    return;
  }
  // The value is taken by length, as it points into the message and need not end in a zero byte;
  // one place is held back for the terminator.
  size_t n = v.mLength < sizeof(pCTX->mEvent) - 1 ? v.mLength : sizeof(pCTX->mEvent) - 1;
  memcpy(pCTX->mEvent, v.mValue, n);
  pCTX->mEvent[n] = '\0';
}

// Common end of the authorisation point for registered and restored senders. The headers are added
// to mSaveMsg before mProcNext, since control passes to the next point there; a barred sender gets
// 403. secondUri is true just for a sender found registered here.
void trOrigBarred(BcsmEvent_ *pEvt, BcmSTrCTX *pCTX, bool secondUri) {
  ULOG(APP, DEB3, "<%s> : check barring", "qalmOrigTr_AuthAttempt");
  if (qalmTrCheckBarring(pCTX) == uTrue) {
    qalmTrAddPCFA(pCTX->mSaveMsg, pCTX);
    if (secondUri) qalmTrAddSecondURI(pCTX->mSaveMsg, pCTX);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_EvaliFC);
    return;
  }
  qalmTrFail(pEvt, pCTX, 403, FC_calling_barring);
}

}  // namespace

// The request of the T-Leg and what the context keeps of it.
void qalmTrTakeRequest(BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt) {
  const SipMsgId msgId = qalmUtilGetMsgId(pEvt);
  qalmTrSaveLeg(pCTX, qalmTrTermLegID(), qalmUtilGetTrsId(pEvt));
  qalmTrSaveMsg(pCTX, msgId);
  const SipMsgId saved = pCTX->mSaveMsg;
  // Read now because qalmOrigTr_AnalyzeNumber may rewrite the Request-URI of the saved message;
  // mOrgReqURI keeps the one that arrived.
  bcmSipMsgGetReqURI(saved, pCTX->mOrgReqURI, sizeof(pCTX->mOrgReqURI), uFalse);
  bcmSipMsgGetToURI(saved, pCTX->mCalledURI, sizeof(pCTX->mCalledURI), uFalse);
  bcmSipMsgGetFromURI(saved, pCTX->mCallingURI, sizeof(pCTX->mCallingURI), uFalse);
  bcmSipMsgGetUEIP(saved, pCTX->mUEIP, sizeof(pCTX->mUEIP));
}

// Call this after qalmTrTakeRequest, since the Event header is read from mSaveMsg. mEvtInfo must
// not be null; qalmOrigTr_Null tests it beforehand.
void qalmTrTakeMethod(const char *fn, BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt) {
  pCTX->mMethod = pEvt->mEvtInfo->u.mSipTr.mMethod;
  ULOG(APP, DEB3, "<%s> : intial request %s", fn, STR_SipMethod(pCTX->mMethod, uTrue));
  if (qalmTrIsSubscribing(pCTX)) trOrigEvent(pCTX, pCTX->mSaveMsg);
  qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
}

void qalmOrigTr_Null(BcsmEvent_ *pEvt) {
  const char *fn = "qalmOrigTr_Null";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  BcmBcsm::mIsBasicTransition(pEvt);
  if (pEvt->mEvtId != bcmTrEvtId_RecvReq || pEvt->mEvtInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : Invalid Event(0x%08x:%s)", fn, static_cast<uint32_t>(pEvt->mEvtId),
         STR_BcmEvtId(pEvt->mEvtId));
    return;
  }
  qalmTrTakeRequest(pCTX, pEvt);
  qalmMsgGetPUID(pCTX->mSaveMsg, pCTX->mPUID, &pCTX->mBcsm);
  // The ICID has to be saved before the next line takes out P-Charging-Vector, the header that
  // carries it. qalmOrigTr_SendTr later calls qalmTrSetPCV on the outgoing request.
  qalmTrSaveICID(pCTX, pCTX->mSaveMsg);
  qalmMsgRemoveHdr(pCTX->mSaveMsg, "P-Charging-Vector");
  qalmTrGetBindingInfo(pCTX, pCTX->mSaveMsg);
  qalmTrTakeMethod(fn, pCTX, pEvt);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_AuthAttempt);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Runs on entry and again for the reply. Entry settles a registered sender at once; for others it
// sends the profile query, starts the Cx timer and returns. The HSS's answer or the timer then
// brings control back to the lower half, past the mIsBasicTransition block.
void qalmOrigTr_AuthAttempt(BcsmEvent_ *pEvt) {
  const char *fn = "qalmOrigTr_AuthAttempt";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    if (!qalmTrIsTrClass(pEvt->mEvtId)) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Invalid event type(%lx)",
                   static_cast<unsigned long>(pEvt->mEvtId));
      return;
    }
    // A repeat of one a load limit refused, here or on the side it was sent on to (this node's
    // terminating side), gets that 503 again: sent on anew under a new branch, it would be
    // counted and served as a new request there.
    if (!bcmUtilOvlcAdmits(pCTX->mSaveMsg, [] { return true; })) {
      // The callable given to this check admits everything, so it turns away just such repeats;
      // the limit on new work comes further down, with the ccCxGap_UNREG test.
      qalmTrFail(pEvt, pCTX, 503, FC_overload_st);
      return;
    }
    ULOG(APP, DEB3, "<%s> : check registered or unregistered?", fn);
    if (qalmTrIsRegistered(pCTX) == uTrue) {
      pCTX->mFlags.mIsRegistered = 1;
      trOrigBarred(pEvt, pCTX, true);
      return;
    }
    pCTX->mFlags.mIsRegistered = 0;
    // Its binding may be among those a take-over still reads: never served as unregistered.
    if (qalmBindingsLoading(pCTX->mBcsm.mCtxId, pCTX->mPUID, sizeof(pCTX->mPUID)) == uTrue) {
      qalmTrFail(pEvt, pCTX, 503, FC_resource_unavailable);
      return;
    }
    // An application server acting for the user asks for assignment as an unregistered user, a
    // terminal asks for none. The same flag goes to qalmTrProfileAccepted when the answer is
    // judged, so it must not change in between.
    CscfAssignType type = cscfAssignType_NoAssign;
    if (pCTX->mFlags.mIsASOrig) {
      type = cscfAssignType_UnregUser;
      ULOG(APP, DEB3, "<%s> : AS Originating case. unregistered user", fn);
    } else {
      ULOG(APP, DEB3, "<%s> : UE Originating case. no assignment", fn);
    }
    // Each costs the HSS a request whatever the sender's rate: bounded as on the terminating
    // side.
    if (!bcmUtilOvlcAdmits(pCTX->mSaveMsg, [] { return ccCxGap_UNREG() == 1; })) {
      qalmTrFail(pEvt, pCTX, 503, FC_overload_st);
      return;
    }
    ULOG(APP, DEB0, "<%s> : Try restoration", fn);
    // Success means the query has been sent, so the timer must run to end the wait if no answer
    // comes. A failed send leaves nothing to wait for and ends in 500 at once.
    if (qalmCxGetProfile(&pCTX->mBcsm, type, pCTX->mPUID, &pCTX->mTrcJobs, nullptr) == uTrue) {
      qalmTrStartTimer(pCTX, BCSM_TIMER_CxQeury);
      return;
    }
    qalmTrFail(pEvt, pCTX, 500, FC_internal_communication_problem);
    return;
  }
  if (pEvt->mEvtId == qalmTrEvt_rsCxRegNotify) {
    const CSCF_rsCxRegNotifyStruct *rs = qalmTrEvtCx(pEvt);
    if (rs == nullptr) {
      qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
    }
    // Stopped before the answer is judged, so that the timer does not fire into a later point on
    // either outcome.
    qalmTrStopTimer(pCTX, BCSM_TIMER_CxQeury);
    if (!qalmTrProfileAccepted(fn, pCTX, rs, pCTX->mFlags.mIsASOrig != 0)) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Get Profile fail. reason(%u)",
                   static_cast<unsigned>(rs->mFailCode));
      bcmSetFailCause(pCTX, ccCxFailCode2FailCode(rs->mFailCode), causeLoc1_localSys);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    // Must come before trOrigBarred, which may already move the transaction on to O_EvaliFC.
    qalmTrTakeRestoration(fn, pEvt, pCTX, rs);
    trOrigBarred(pEvt, pCTX, false);
  } else if (pEvt->mEvtId == qalmTrEvt_TimerCx) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cx Query Timeout");
    qalmTrFail(pEvt, pCTX, 500, FC_temp_fail);
  } else {
    qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Sends the routing query on entry and finishes on its answer. The answer's event is handed on
// through mProcNext to qalmOrigTr_SelectRoute and then qalmOrigTr_SendTr, which both read the
// routing result from it again, so the result must stay attached to the event until the latter has
// used it.
void qalmOrigTr_AnalyzeNumber(BcsmEvent_ *pEvt) {
  const char *fn = "qalmOrigTr_AnalyzeNumber";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    ULOG(APP, DEB3, "<%s> : routing for Request-URI", fn);
    if (qalmNrcRouting(&pCTX->mBcsm, pCTX->mSaveMsg, pCTX->mCallingURI, &pCTX->mTrcJobs) !=
        uFalse) {
      qalmTrStartTimer(pCTX, BCSM_TIMER_NrcQeury);
      return;
    }
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "NRC query fail");
    qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
    return;
  }
  // rs stays null for other events, and also when a routing answer yields no result; that case
  // ends in qalmTrPicNotImpl.
  const CSCF_Tran_RS *rs = pEvt->mEvtId == qalmTrEvt_rsTran ? qalmTrEvtNrc(pEvt) : nullptr;
  if (rs != nullptr) {
    qalmTrStopTimer(pCTX, BCSM_TIMER_NrcQeury);
    if (rs->mTodoNrc == TodoNrc_fail) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Nrc Fail.(%u: %.*s)", static_cast<unsigned>(rs->mFailCode),
                   static_cast<int>(sizeof(rs->mFailStr)), rs->mFailStr);
      bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_Disconnect);
      return;
    }
    pCTX->mFlags.mIsDetOrigLeg = 1;
    BcmIOIType kind = bcmIOI_Type_2;
    // A changed address takes precedence: when mChgFlag and mExistPSI are both set, the
    // Request-URI is rewritten and bcmSipMsgSetRoute4AS is not called. With neither set, the
    // original Request-URI is copied to mChrgReqURI.
    if (rs->mChgFlag == uTrue) {
      char uri[sizeof(pCTX->mChrgReqURI)] = {0};
      bcmUtilAddr2Uri(&rs->mChgCdAddr, uri, uTrue);
      uri[sizeof(uri) - 1] = '\0';
      // A tel number that comes back as a SIP URI is marked with user=phone, which tells that its
      // user part is a telephone number: "tel:100" answered with "sip:100@ims" becomes
      // "sip:100@ims;user=phone". snprintf cuts the text if the buffer is nearly full.
      if (strncmp(pCTX->mOrgReqURI, "tel", 3) == 0 && strncmp(uri, "sip", 3) == 0) {
        ULOG(APP, DEB3, "<%s> : enum translation. set user=phone", fn);
        const size_t n = strlen(uri);
        snprintf(uri + n, sizeof(uri) - n, "%s", ";user=phone");
      }
      qalmTrCopy(pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI), uri);
      bcmSipMsgChgReqURI(pCTX->mSaveMsg, pCTX->mChrgReqURI);
      ULOG(APP, DEB3, "<%s> : change request-URI(%s)", fn, pCTX->mChrgReqURI);
    } else if (rs->mExistPSI == uTrue) {
      // Each buffer is one byte longer than its field and zeroed, so the copies end in a zero byte
      // even when a field is full.
      char as[sizeof(rs->mApplicationServerInfo) + 1] = {0};
      char svc[sizeof(rs->mServiceInfo) + 1] = {0};
      memcpy(as, rs->mApplicationServerInfo, sizeof(rs->mApplicationServerInfo));
      memcpy(svc, rs->mServiceInfo, sizeof(rs->mServiceInfo));
      ULOG(APP, DEB3, "<%s> : routing by PSI. AS(%s:%s)", fn, as, svc);
      bcmSipMsgSetRoute4AS(pCTX->mSaveMsg, &pCTX->mBcsm, as, svc);
      kind = bcmIOI_Type_3;
    } else {
      qalmTrCopy(pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI), pCTX->mOrgReqURI);
    }
    // Type 3 is used for a route to an application server, type 2 otherwise; qalmOrigTr_SendTr
    // passes the result to qalmTrSetPCV.
    qalmTrCopy(pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI), bcmUtilGetDefIOI(kind));
    qalmTrLogCtx(ulog::DEB3, fn, pCTX, "OrgReqURI[%s] ChrgReqURI[%s]", pCTX->mOrgReqURI,
                 pCTX->mChrgReqURI);
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SelectRoute);
  } else if (pEvt->mEvtId == qalmTrEvt_TimerNrc) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "NRC query TIMEOUT");
    qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
  } else {
    qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalmOrigTr_SelectRoute(BcsmEvent_ *pEvt) {
  const char *fn = "qalmOrigTr_SelectRoute";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool entry = BcmBcsm::mIsBasicTransition(pEvt) == uTrue;
  const CSCF_Tran_RS *rs = qalmTrEvtNrc(pEvt);
  if (!entry || rs == nullptr) {
    qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
    return;
  }
  pCTX->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
  pCTX->mOgtAddr = rs->mOgtAddr;
  ULOG(APP, DEB3, "<%s> : ogtAddr(%s)", fn, STR_T_domainAddr(&pCTX->mOgtAddr));
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_O_SendCall);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// A final response or a time-out on the outgoing side of either direction's send-call point.
void qalmTrSendCallEvent(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX) {
  const bool term = pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate;
  const uint64_t id = pEvt->mEvtId;
  switch (id) {
    case bcmTrEvtId_TimeOut:
    case bcmTrEvtId_TransportErr:
    case bcmTrEvtId_ServerTimeOut:
      qalmTrFail(pEvt, pCTX, 408, FC_recovery_on_time_expiry);
      return;
    // A provisional response is passed on without a change of point, so the final one is still
    // awaited here.
    case bcmTrEvtId_RecvProvRsp:
      if (!term) ULOG(APP, DEB3, "<%s> : message proxying", fn);
      qalmTrRelayProv(fn, pCTX, pEvt);
      return;
    case bcmTrEvtId_RecvSuccRsp:
    case bcmTrEvtId_RecvFailRsp: {
      const SipMsgId msgId = qalmUtilGetMsgId(pEvt);
      const uint16_t code = pEvt->mEvtInfo != nullptr ? pEvt->mEvtInfo->u.mSipTr.mRspCode : 0;
      // The transaction id leads to the leg saved when the request was sent. A response that
      // matches none is dropped and the transaction stays where it is.
      BcmLegID leg = qalmTrGetLegID(pCTX, qalmUtilGetTrsId(pEvt));
      if (leg.value == 0) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "no leg of the response. %u dropped", code);
        return;
      }
      if (leg.mType == bcmLeg_physical) {
        // On the terminating side the IOI is taken just when mIsDetOrigLeg is set; on the
        // originating side that flag does not matter.
        if (!term || pCTX->mFlags.mIsDetOrigLeg)
          bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, nullptr, pCTX->mTermIOI, nullptr);
        bcmSetSipRelCause(pCTX, static_cast<B_sipStatusCode>(code), leg);
      } else {
        BcmIFCLeg4Tr *rec = qalmTrGetIFC(pCTX, leg);
        if (rec == nullptr)
          qalmTrLogCtx(ulog::MIN, fn, pCTX, "GetIFCLeg(%08x) fail", leg.value);
        else
          bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, nullptr, rec->mTermIOI[1], nullptr);
        bcmSetSipRelCause4Svc(pCTX, static_cast<B_sipStatusCode>(code));
      }
      // Success and failure both end here: a 200 leads to the point qalmTrDiscPic gives just as a
      // 486 does, with the cause set above telling them apart.
      BcmBcsm::mProcNext(pEvt, qalmTrDiscPic(pCTX));
      return;
    }
    default:
      qalmTrPicNotImpl(fn, pCTX, id);
      return;
  }
}

void qalmOrigTr_SendTr(BcsmEvent_ *pEvt) {
  const char *fn = "qalmOrigTr_SendTr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (!BcmBcsm::mIsBasicTransition(pEvt)) {
    qalmTrSendCallEvent(fn, pEvt, pCTX);
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  const CSCF_Tran_RS *rs = qalmTrEvtNrc(pEvt);
  if (rs == nullptr) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "not implemented event(%lx)",
                 static_cast<unsigned long>(pEvt->mEvtId));
    return;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  qalmUtilMakeTp(&tp, rs, pCTX->mBcsm.mBcsmDir);
  const SipMsgId req = pCTX->mSaveMsg;
  // The request leaves the context before sending: qalmTrSendReq deletes it when it fails, and a
  // kept id would then name a message that is gone.
  pCTX->mSaveMsg = 0;
  qalmTrSetPCV(req, pCTX, pCTX->mOrigIOI);
  bcmSipMsgGetFromURI(req, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue);
  bcmSipMsgGetToURI(req, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue);
  if (pCTX->mMethod == sipMethod_SUBSCRIBE) {
    SipMsgHdrValue v{nullptr, 0};
    SipRtn rc = sipMsgGetHdrValue(req, "Contact", &v, 0);
    if (rc != sipRtn_OK || v.mValue == nullptr) {
      ULOG(APP, MIN, "<%s> : sipMsgGetHdrValue(%lu,%s) fail. err(%u:%s)", fn,
           static_cast<unsigned long>(req), "Contact", static_cast<unsigned>(rc), STR_SipRtn(rc));
    } else {
      // Whole: its header parameters are carried on.
      const std::string contact(v.mValue, v.mLength);
      // The chosen function gets the copy rather than a pointer into the message it is about to
      // change, where the text could move.
      if (IsIphone(req) == uTrue)
        qalmUtilChgContactIphone(req, contact.c_str(), &tp);
      else
        qalmUtilChgContact(req, contact.c_str(), &tp);
    }
  }
  ULOG(APP, DEB3, "<%s> : send %s REQUEST", fn, STR_SipMethod(pCTX->mMethod, uTrue));
  SipTrsId trs = qalmTrSendReq(pCTX, req, &tp);
  if (trs == 0) {
    // The send deleted the request.
    qalmTrSendFail(pEvt, pCTX, FC_resource_unavailable);
    return;
  }
  // The leg is saved once the transaction id is known; qalmTrSendCallEvent finds the leg of a
  // final response by that id.
  qalmTrSaveLeg(pCTX, qalmTrOrigLegID(), trs);
  ULOG(APP, DEB1, "<%s> end", fn);
}
