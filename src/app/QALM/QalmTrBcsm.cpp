// The transaction BCSM's table and what both directions share: the failure road, the iFC
// evaluation with its detour through every triggered application server, the release point
// that answers or relays the final responses leg by leg, and the points in call without action.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmTrBcsmInt.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmProxy.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

// Carries a stand-alone transaction through the points in call that both directions share. The
// evaluation and release steps first tell the entry into the point from a later event, then branch
// on the kind of event. Evaluation is a loop: a match asks for a route, the answer sends the
// request to the server, and the request coming back starts the next check, until nothing matches
// or a failure or final response leads to release. Between events the state lives in the context,
// mainly its saved request, leg transactions and release cause. The table is positional, so its
// order must follow the point-in-call enum.
BcsmPicFunc trPICFunc[BCSM_PIC_max] = {
    qalmOrigTr_Null,          qalmOrigTr_AuthAttempt,   qalmOrigTr_EvaliFC,
    qalmOrigTr_AnalyzeNumber, qalmOrigTr_SelectRoute,   qalmOrigTr_SendTr,
    qalmOrigTr_Alerting,      qalmOrigTr_Active,        qalmOrigTr_Abandon,
    qalmOrigTr_Disconnect,    qalmTermTr_Null,          qalmTermTr_AuthAttempt,
    qalmTermTr_EvaliFC,       qalmTermTr_AnalyzeNumber, qalmTermTr_SelectRoute,
    qalmTermTr_SendTr,        qalmTermTr_Alerting,      qalmTermTr_Active,
    qalmTermTr_Abandon,       qalmTermTr_Disconnect,    nullptr};

namespace {

// Gives the ids the type that %lx expects; used for log arguments only.
unsigned long trBcsmUl(uint64_t v) { return static_cast<unsigned long>(v); }

SipEntity *trBcsmEntity() { return qalmTrSipEntity(); }

// The status this node answers with: a cause whose fail-code row was missing left it 0, and a
// response of status 0 is no answer at all.
uint16_t trBcsmStatus(const BcmSTrCTX *pCTX) {
  const uint32_t s = pCTX->mRelCauseInd.mSipStatusCode;
  // Codes below 300 become 500 as well, so an answer made here is always a final failure: 408
  // stays 408, while 0, 183 or 200 give 500.
  return s >= 300 && s <= 699 ? static_cast<uint16_t>(s) : 500;
}

void trBcsmCdr(const char *fn, BcmSTrCTX *pCTX, SipMsgId msgId) {
  ULOG(APP, DEB3, "<%s> : send CDR[EVENT]", fn);
  qalmTrSendCDR(pCTX, CallTicketType_EVENT, msgId);
}

// Sends msgId on trsId; a failure is logged and the message is gone either way.
void trBcsmSend(const char *fn, BcmSTrCTX *pCTX, SipMsgId msgId, SipTrsId trsId, unsigned code) {
  if (bcmSndSipRsp(trBcsmEntity(), msgId, trsId, uTrue, nullptr) != uTrue)
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSndSipRsp() fail %u response", code);
}

// A response of the context's status made on trsId; 0 when the transaction cannot make one.
SipMsgId trBcsmMake(const char *fn, BcmSTrCTX *pCTX, SipTrsId trsId) {
  // The status comes from the context's release cause, so that cause has to be set before this is
  // called. The caller owns the returned response until it hands it to trBcsmSend.
  SipMsgId rsp = 0;
  const uint16_t code = trBcsmStatus(pCTX);
  SipRtn rc = sipTrsMakeResponse(trBcsmEntity(), code, trsId, &rsp, nullptr);
  if (rc != sipRtn_OK || rsp == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipTrsMakeResponse(%u,%lx) fail. err(%u:%s)", code,
                 trBcsmUl(trsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return 0;
  }
  // This node full, or the user not yet known after a take-over: the client is told when to
  // come back, as by every other 503.
  if (code == 503)
    bcmSipMsgSetRetryAfter(rsp, qalmRetryAfterOf(pCTX->mBcsm.mCtxId, pCTX->mRelCauseInd));
  // This node's load (a count, the table full): its repeat is refused again, where any other
  // answer's meets its cause anew.
  const BcmRelCauseInd &c = pCTX->mRelCauseInd;
  // qalmTrSendFail asks for exactly this cause when the stack's transaction table is full. A 503
  // with another fail code or location gets the Retry-After but not this mark.
  if (code == 503 && c.mType == causeType_failCode && c.mFailCode == FC_overload_st &&
      c.mLoc1 == causeLoc1_localSys)
    sipMsgSetCountRefusal(rsp);
  return rsp;
}

// Meaningful for transaction events only, since it reads the mSipTr member; an event without info
// gives 0.
uint16_t trBcsmCodeOf(const BcsmEvent_ *pEvt) {
  return pEvt->mEvtInfo != nullptr ? pEvt->mEvtInfo->u.mSipTr.mRspCode : 0;
}

// The opposite leg in the chain, past any server that was skipped after it stayed silent (both
// its transactions over): its answer would otherwise have nowhere to go.
BcmLegID trBcsmOppLeg(BcmSTrCTX *pCTX, BcmLegID leg) {
  // Example with the chain term, AS 0 orig, AS 0 term, AS 1 orig, AS 1 term, orig: a response on
  // orig first finds AS 1 term. If AS 1 holds no transaction, the side is flipped to AS 1 orig,
  // whose neighbour is AS 0 term, and the search stops there if AS 0 still has a transaction.
  BcmLegID opp = qalmTrGetOppLegID(pCTX, leg);
  // The mID test keeps the index inside mLegs, and the guard bounds the walk to one pass over the
  // possible servers.
  for (uint32_t guard = 0; guard < BCM_MAX_IFC_LEG && opp.value != 0 &&
                           opp.mType == bcmLeg_service && opp.mID < BCM_MAX_IFC_LEG;
       guard++) {
    const BcmIFCLeg4Tr &hop = pCTX->mIFCSet.mLegs[opp.mID];
    // One live transaction on either side is enough to keep the server in the path; only a server
    // with none is stepped over.
    if (hop.mLegID[LEG_TYPE_term] != 0 || hop.mLegID[LEG_TYPE_orig] != 0) break;
    BcmLegID side = opp;
    side.mLeg = opp.mLeg == LEG_TYPE_term ? LEG_TYPE_orig : LEG_TYPE_term;
    opp = qalmTrGetOppLegID(pCTX, side);
  }
  return opp;
}

// A final response relayed from its leg to the opposite one with the charging headers; both
// legs end. withCdr: the charging hook runs (the first relay of the release step).
void trBcsmRelayFinal(const char *fn, BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt, bool withCdr) {
  const SipMsgId msgId = qalmUtilGetMsgId(pEvt);
  const SipTrsId trsId = qalmUtilGetTrsId(pEvt);
  const uint16_t code = trBcsmCodeOf(pEvt);
  const bool term = pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate;
  BcmLegID leg = qalmTrGetLegID(pCTX, trsId);
  if (leg.value == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "no leg of trsId(%lx). %u response dropped", trBcsmUl(trsId),
                 code);
    return;
  }
  // The opposite leg is looked up before any leg is ended, because the search steps over servers
  // whose transactions are gone.
  BcmLegID opp = trBcsmOppLeg(pCTX, leg);
  SipTrsId oppTrs = opp.value != 0 ? qalmTrGetTrsId(pCTX, opp) : 0;
  if (term) ULOG(APP, DEB3, "<%s> : oppTrsId[0x%lx]", fn, trBcsmUl(oppTrs));
  // On the terminating side a response with no opposite leg has nobody to go to, so its own leg
  // simply ends and the context can still be released.
  if (term && opp.value == 0) {
    if (withCdr) trBcsmCdr(fn, pCTX, msgId);
    qalmTrTermLeg(pCTX, leg);
    return;
  }
  // The cha of a success response has to be read here, as the next step removes the header that
  // carries it.
  if (code >= 200 && code < 300 && withCdr)
    bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, nullptr, nullptr, pCTX->mCha);
  // The received vector belongs to the hop the response came from; it is taken off first so that
  // the one added for the opposite leg is the only one.
  qalmMsgRemoveHdr(msgId, "P-Charging-Vector");
  if (opp.value != 0) qalmTrAddPCV(msgId, pCTX, opp);
  if (qalmMsgHaveHdr(msgId, "P-Charging-Function-Addresses") != uTrue) qalmTrAddPCFA(msgId, pCTX);
  if (withCdr) trBcsmCdr(fn, pCTX, msgId);
  if (term)
    ULOG(APP, DEB3, "<%s> : event proxying. %u respond", fn, code);
  else
    ULOG(APP, DEB3, "<%s> : %s", fn, withCdr ? "message proxying" : "message proxying");
  if (oppTrs == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSndSipRsp() fail %u response", code);
  } else {
    trBcsmSend(fn, pCTX, msgId, oppTrs, code);
  }
  // Both legs end even when nothing could be sent; otherwise qalmTrIsTermAll would never hold and
  // the context would keep its slot.
  qalmTrTermLeg(pCTX, leg);
  if (opp.value != 0) qalmTrTermLeg(pCTX, opp);
}

// A transaction event without a final response (time-out, transport error): this node answers
// on the opposite transaction with its cause.
void trBcsmAnswerOpp(const char *fn, BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt, bool onEntry) {
  // The event's own transaction has nothing to relay, so the response is made on its neighbour.
  // With onEntry false the status is still the one of the cause stored when release began, because
  // later events do not change it; the Reason header and the charging hook are left to the first
  // answer.
  const SipTrsId trsId = qalmUtilGetTrsId(pEvt);
  BcmLegID leg = qalmTrGetLegID(pCTX, trsId);
  if (leg.value == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "no leg of trsId(%lx). %s dropped", trBcsmUl(trsId),
                 STR_BcmEvtId(pEvt->mEvtId));
    return;
  }
  BcmLegID opp = trBcsmOppLeg(pCTX, leg);
  SipTrsId oppTrs = opp.value != 0 ? qalmTrGetTrsId(pCTX, opp) : 0;
  if (oppTrs != 0) {
    SipMsgId rsp = trBcsmMake(fn, pCTX, oppTrs);
    if (rsp != 0) {
      qalmTrAddPCFA(rsp, pCTX);
      qalmTrAddPCV(rsp, pCTX, opp);
      if (onEntry) {
        bcmSipMsgSetReason(rsp, static_cast<B_q850Cause>(pCTX->mRelCauseInd.mQ850), nullptr);
        trBcsmCdr(fn, pCTX, rsp);
        ULOG(APP, DEB3, "<%s> : send final response", fn);
      }
      trBcsmSend(fn, pCTX, rsp, oppTrs, trBcsmStatus(pCTX));
    }
  } else {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "no opposite transaction of leg(%x)", leg.value);
  }
  qalmTrTermLeg(pCTX, leg);
  if (opp.value != 0) qalmTrTermLeg(pCTX, opp);
}

// The request in hand answered by this node on its own transaction.
void trBcsmAnswerReq(const char *fn, BcmSTrCTX *pCTX, SipTrsId trsId, BcmLegID leg) {
  // Used when the event that led to release is itself a request, so the answer goes back on the
  // event's transaction and not on an opposite one. The leg ends even if no response could be
  // made.
  const uint16_t code = trBcsmStatus(pCTX);
  if (pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate)
    ULOG(APP, DEB3, "<%s>  : %u respond", fn, code);
  else
    ULOG(APP, DEB3, "<%s> : %u response", fn, code);
  SipMsgId rsp = trBcsmMake(fn, pCTX, trsId);
  if (rsp != 0) {
    qalmMsgRemoveHdr(rsp, "P-Charging-Vector");
    if (qalmMsgHaveHdr(rsp, "P-Charging-Function-Addresses") != uTrue) qalmTrAddPCFA(rsp, pCTX);
    qalmTrAddPCV(rsp, pCTX, leg);
    trBcsmCdr(fn, pCTX, rsp);
    trBcsmSend(fn, pCTX, rsp, trsId, code);
  }
  qalmTrTermLeg(pCTX, leg);
}

}  // namespace

// ---- shared helpers

BcmSTrCTX *qalmTrPicCtx(BcsmEvent_ *pEvt, const char *fn) {
  // Logs a missing event or context and returns null; the callers then leave without touching
  // either.
  BcmSTrCTX *c = pEvt != nullptr ? static_cast<BcmSTrCTX *>(pEvt->mCTXp) : nullptr;
  if (c == nullptr) ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
  return c;
}

void qalmTrPicNotImpl(const char *fn, const BcmSTrCTX *pCTX, uint64_t evtId) {
  // The cast keeps the low 32 bits, which drops the event class: 0x100000005 is logged as 5.
  qalmTrLogCtx(ulog::MIN, fn, pCTX, "Not implemented event(%x)", static_cast<uint32_t>(evtId));
}

B_bcsmPic qalmTrDiscPic(const BcmSTrCTX *pCTX) {
  return pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate ? BCSM_PIC_T_Disconnect : BCSM_PIC_O_Disconnect;
}

// Stores the cause first, since the release step builds its answer from it, then moves to the
// release point of the context's direction. Release can give the context back, so the callers in
// these steps return at once and do not use pCTX again.
void qalmTrFail(BcsmEvent_ *pEvt, BcmSTrCTX *pCTX, unsigned status, B_failCode fc) {
  bcmSetSipNFailCause(pCTX, static_cast<B_sipStatusCode>(status), fc, causeLoc1_localSys, uFalse);
  BcmBcsm::mProcNext(pEvt, qalmTrDiscPic(pCTX));
}

// Called after a request could not be sent. A full transaction table is reported as overload with
// 503; any other reason becomes 500 with the caller's fail code.
void qalmTrSendFail(BcsmEvent_ *pEvt, BcmSTrCTX *pCTX, B_failCode fc) {
  if (sipTrsIsFull(trBcsmEntity()) == uTrue)
    qalmTrFail(pEvt, pCTX, 503, FC_overload_st);
  else
    qalmTrFail(pEvt, pCTX, 500, fc);
}

void qalmTrStartTimer(BcmSTrCTX *pCTX, B_bcsmTimer timer) {
  bcmBcsmSetTimer(&pCTX->mBcsm, timer, nullptr);
}

void qalmTrStopTimer(BcmSTrCTX *pCTX, B_bcsmTimer timer) {
  // With no timer running this does nothing, so it may be called on every path that ends a wait.
  if (pCTX->mBcsm.mTimerId != 0) bcmBcsmCancelTimer(&pCTX->mBcsm, timer);
}

const CSCF_Tran_RS *qalmTrEvtNrc(const BcsmEvent_ *pEvt) {
  // The class is checked before mNrc is read, because other events fill other members of u.
  // Callers must expect null.
  if (pEvt == nullptr || pEvt->mEvtInfo == nullptr || !qalmTrIsNrcClass(pEvt->mEvtId))
    return nullptr;
  return static_cast<const CSCF_Tran_RS *>(pEvt->mEvtInfo->u.mNrc.mMsg);
}

const CSCF_rsCxRegNotifyStruct *qalmTrEvtCx(const BcsmEvent_ *pEvt) {
  if (pEvt == nullptr || pEvt->mEvtInfo == nullptr || pEvt->mEvtId != qalmTrEvt_rsCxRegNotify)
    return nullptr;
  return static_cast<const CSCF_rsCxRegNotifyStruct *>(pEvt->mEvtInfo->u.mCx.mMsg);
}

// Removes an existing vector before writing the context's ICID and cha, so the message never
// carries two. The terminating IOI is left out, as it is for the answering side to give.
void qalmTrSetPCV(SipMsgId msgId, const BcmSTrCTX *pCTX, const char *origIoi) {
  qalmMsgRemoveHdr(msgId, "P-Charging-Vector");
  bcmSipMsgSetPChrgVector(msgId, pCTX->mICID, nullptr, origIoi, nullptr, pCTX->mCha);
}

void qalmTrAddHdr(const char *fn, const BcmSTrCTX *pCTX, SipMsgId msgId, const char *name,
                  const char *value) {
  char buf[1024];
  // A value longer than 1023 characters is cut, and the length handed on is that of the cut copy.
  snprintf(buf, sizeof(buf), "%s", value);
  SipMsgHdrValue v{buf, static_cast<uint32_t>(strlen(buf))};
  SipRtn rc = sipMsgAddHdrValue(msgId, name, v, uTrue);
  if (rc != sipRtn_OK)
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Add %s(%s) fail. err(%u:%s)", name, buf,
                 static_cast<unsigned>(rc), STR_SipRtn(rc));
}

// The result is terminated whenever dstLen is not 0: a source of 10 characters into 8 bytes leaves
// 7 and the terminator. A null source gives an empty string, and the source needs no terminator
// within the first dstLen - 1 bytes. The two areas must not overlap.
void qalmTrCopy(char *dst, size_t dstLen, const char *src) {
  if (dstLen == 0) return;
  size_t n = src != nullptr ? strnlen(src, dstLen - 1) : 0;
  if (n > 0) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Looks up the neighbour as for a final response, but ends no leg and leaves the charging headers
// alone, because the final response is still to come on the same transactions.
void qalmTrRelayProv(const char *fn, BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt) {
  const SipMsgId msgId = qalmUtilGetMsgId(pEvt);
  const uint16_t code = trBcsmCodeOf(pEvt);
  const BcmLegID leg = qalmTrGetLegID(pCTX, qalmUtilGetTrsId(pEvt));
  const BcmLegID oppLeg = leg.value != 0 ? trBcsmOppLeg(pCTX, leg) : leg;
  const SipTrsId opp = oppLeg.value != 0 ? qalmTrGetTrsId(pCTX, oppLeg) : 0;
  if (opp == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSndSipRsp() fail %u response", code);
    return;
  }
  trBcsmSend(fn, pCTX, msgId, opp, code);
}

// With allow15007 set, an answer refused for the assignment type alone also counts as accepted,
// although its mResult is not uTrue. Every other failure is refused.
bool qalmTrProfileAccepted(const char *fn, const BcmSTrCTX *pCTX,
                           const CSCF_rsCxRegNotifyStruct *pRs, bool allow15007) {
  const char *name = STR_CscfFailCode(pRs->mFailCode);
  ULOG(APP, DEB3, "<%s> : Result(%u) FailCode(%s)", fn, static_cast<unsigned>(pRs->mResult),
       name != nullptr ? name : "Unknown CscfFailCode");
  (void)pCTX;
  return pRs->mResult == uTrue ||
         (allow15007 && pRs->mFailCode == cscfFC_DIAMETER_ERROR_IN_ASSIGNMENT_TYPE);
}

// Turns the HSS's restoration items into a restoration context that stands in for the
// registration, then has the reg-event subscribers notified. An answer without items changes
// nothing.
void qalmTrTakeRestoration(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX,
                           const CSCF_rsCxRegNotifyStruct *pRs) {
  const uint32_t cnt = pRs->mGetRestorInfoCnt();
  if (cnt == 0) return;
  SipRegAssocUriList *irs = nullptr;
  const BcmBcsmId id = qalmSaveRestoredInfo(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), pCTX->mPUID, cnt,
                                            pRs->mRestorInfo, &pRs->mProfile, &irs);
  if (id != 0) {
    // mRegID now names the restoration context instead of a registration. Setting mIsRegistered
    // also makes the following iFC checks use the session types of a registered user.
    pCTX->mRegID = id;
    pCTX->mFlags.mIsRegistered = 1;
    pCTX->mFlags.mIsRestored = 1;
    qalmTrLogCtx(ulog::DEB0, fn, pCTX, "save resotration information OK. regID(0x%lx)",
                 trBcsmUl(id));
    qalmRegDataDeletePUID(pCTX->mPUID);
  } else {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "save restoration information fail");
  }
  // The HSS's copy of the items is the one the NOTIFY describes, kept or not.
  CscfRestorInfo items[CX_MAX_RESTOR_INFO];
  memcpy(static_cast<void *>(items), pRs->mRestorInfo, sizeof(CscfRestorInfo) * cnt);
  ULOG(APP, DEB3, "<%s> : notify reg-event for trigger new registration", fn);
  // The NOTIFYs run their own contexts on this same engine, inside this call: the event in
  // hand is put back afterwards, or this context would go on with theirs.
  const BcsmEvent_ mine = *pEvt;
  qalmSubsNotifyRestore(pCTX->mPUID, &pCTX->mBcsm, cnt, items, irs);
  *pEvt = mine;
}

// ---- iFC evaluation

namespace {

// A: the next iFC after the last position; a trigger sends the routing query for its server.
void trBcsmIfcCheck(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX) {
  // The evaluation position is kept in mIFCSet.mResp of the context: its mPriority goes into the
  // request and IfcCheck writes the new result to the same place. Calling this again therefore
  // goes on behind the last match and does not begin anew.
  const bool term = pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate;
  ULOG(APP, DEB3, "<%s> : construct iFC information", fn);
  IfcSessType sess = term ? (pCTX->mFlags.mIsRegistered ? IFC_TERM_REGINV : IFC_TERM_UNREGINV)
                          : (pCTX->mFlags.mIsRegistered ? IFC_ORIG_INV : IFC_ORIG_UNREGINV);
  IFCReqType req;
  memset(static_cast<void *>(&req), 0, sizeof(req));
  IFCResType &resp = pCTX->mIFCSet.mResp;
  if (qalmUtilGetIfcReq(sess, pCTX->mPUID, resp.mPriority, pCTX->mSaveMsg, &req) != uTrue) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Constrct Ifc Request fail");
    qalmTrFail(pEvt, pCTX, 500, FC_temp_fail);
    return;
  }
  // Every result other than a trigger counts as no further server, so the request goes on to
  // number analysis instead of failing.
  if (IfcCheck(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), &req, &resp) != IfcRtn_TRIGGER) {
    ULOG(APP, DEB3, "<%s> : not matched iFC-trigger", fn);
    BcmBcsm::mProcNext(pEvt, term ? BCSM_PIC_T_AnalyzeNumber : BCSM_PIC_O_AnalyzeNumber);
    return;
  }
  ULOG(APP, DEB3, "<%s> : matched iFC-trigger", fn);
  pCTX->mFlags.mIsIfcTriggering = 1;
  char uri[128] = {0};
  // The two fields are terminated before they are joined as strings, and the joined URI once more
  // afterwards.
  resp.mAsSipUri[sizeof(resp.mAsSipUri) - 1] = '\0';
  resp.mServiceInfo[sizeof(resp.mServiceInfo) - 1] = '\0';
  qalmUtilMakeURI(uri, resp.mAsSipUri, resp.mServiceInfo);
  uri[sizeof(uri) - 1] = '\0';
  ULOG(APP, DEB3, "<%s> ; routing to %s", fn, uri);
  // The answer arrives later as a routing event at this same point in call and is taken up by
  // trBcsmToAS. The timer bounds the wait; when it expires, qalmTrEvaliFC fails the request with
  // 500.
  if (qalmNrcDomainRouting(&pCTX->mBcsm, uri, pCTX->mCallingURI, &pCTX->mTrcJobs, 0) == uTrue) {
    qalmTrStartTimer(pCTX, BCSM_TIMER_NrcQeury);
    return;
  }
  qalmTrLogCtx(ulog::MIN, fn, pCTX, "AS-URI(%s) Domain Routing request fail", uri);
  qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
}

// B: the server's route is known; the request goes to it on a new iFC leg.
void trBcsmToAS(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX) {
  // Stopped before anything is checked, so that no exit below leaves the timer to fire into a
  // context already in release.
  qalmTrStopTimer(pCTX, BCSM_TIMER_NrcQeury);
  const CSCF_Tran_RS *rs = qalmTrEvtNrc(pEvt);
  if (rs == nullptr) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "routing answer without body");
    qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
    return;
  }
  if (rs->mTodoNrc == TodoNrc_fail) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Nrc Fail.(%u: %.*s)", static_cast<unsigned>(rs->mFailCode),
                 static_cast<int>(sizeof(rs->mFailStr)), rs->mFailStr);
    bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
    BcmBcsm::mProcNext(pEvt, qalmTrDiscPic(pCTX));
    return;
  }
  // The leg must be assigned and filled before the send, because qalmTrSendReqToAS addresses the
  // server of the last iFC leg. Legs are not reused, so a request that triggers more than
  // BCM_MAX_IFC_LEG servers ends here with 500.
  BcmLegID leg = qalmTrAssignIFC(pCTX);
  BcmIFCLeg4Tr *rec = leg.value != 0 ? qalmTrGetIFC(pCTX, leg) : nullptr;
  if (rec == nullptr) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cannot assign iFC leg(%s) fail", "LEG_TYPE_orig");
    qalmTrFail(pEvt, pCTX, 500, FC_resource_unavailable);
    return;
  }
  const IFCResType &resp = pCTX->mIFCSet.mResp;
  qalmTrCopy(rec->mAsSipUri, sizeof(rec->mAsSipUri), resp.mAsSipUri);
  qalmTrCopy(rec->mServiceInfo, sizeof(rec->mServiceInfo), resp.mServiceInfo);
  rec->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
  rec->mOgtAddr = rs->mOgtAddr;
  // Index 1 of the IOI pairs is the side on which the request goes out to the server, index 0 the
  // side on which it comes back.
  qalmTrCopy(rec->mOrigIOI[1], sizeof(rec->mOrigIOI[1]), bcmUtilGetDefIOI(bcmIOI_Type_3));
  // Written into the saved request because the send copies that one.
  qalmTrSetPCV(pCTX->mSaveMsg, pCTX, rec->mOrigIOI[1]);
  ULOG(APP, DEB3, "<%s> : send %s to AS(%s)", fn, STR_SipMethod(pCTX->mMethod, uTrue),
       rec->mAsSipUri);
  SipTrsId trs = qalmTrSendReqToAS(pCTX, pCTX->mSaveMsg, const_cast<CSCF_Tran_RS *>(rs));
  if (trs == 0) {
    qalmTrSendFail(pEvt, pCTX, FC_resource_unavailable);
    return;
  }
  // Without this entry later events of the transaction could not be matched to the server, since
  // qalmTrGetLegID searches by transaction id.
  qalmTrSaveLeg(pCTX, leg, trs);
}

// D: an event of a server's transaction.
void trBcsmSvcLeg(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX) {
  const bool term = pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate;
  const B_failCode noLegFc = term ? FC_temp_fail : FC_interworking_unspecified;
  const uint64_t id = pEvt->mEvtId;
  // Neither event is acted on here: they are logged, and the legs stay as they are.
  if (id == bcmTrEvtId_NoACK || id == bcmTrEvtId_ProvRetransTimeOut) {
    qalmTrPicNotImpl(fn, pCTX, id);
    return;
  }
  ULOG(APP, DEB3, "<%s> : service leg event", fn);
  const SipMsgId msgId = qalmUtilGetMsgId(pEvt);
  const SipTrsId trsId = qalmUtilGetTrsId(pEvt);
  BcmLegID leg;
  if (id == bcmTrEvtId_RecvReq) {
    // A request coming back is on a new server transaction that no leg knows yet, so it is taken
    // as the answer of the server asked last. Its leg is switched to the term side and given the
    // transaction; all other events are found by their transaction id.
    leg = qalmTrGetLastLegID(pCTX);
    if (leg.value == 0 || leg.mType != bcmLeg_service) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cannot assign iFC leg(%s) fail", "LEG_TYPE_term");
      qalmTrFail(pEvt, pCTX, 500, noLegFc);
      return;
    }
    leg.mLeg = LEG_TYPE_term;
    qalmTrSaveLeg(pCTX, leg, trsId);
  } else {
    leg = qalmTrGetLegID(pCTX, trsId);
    if (leg.value == 0 || leg.mType != bcmLeg_service) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cannot find IFC leg.. discared");
      qalmTrFail(pEvt, pCTX, 500, noLegFc);
      return;
    }
  }
  switch (id) {
    case bcmTrEvtId_TimeOut:
      // Only the last server may be skipped. If server 0 times out when server 1 is already in the
      // chain, the request has moved on past it, so the transaction ends with 408.
      if (qalmTrIsLastIFC(pCTX, leg) != uTrue) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "event(%s) occurs in middle IFC(%x)", STR_BcmEvtId(id),
                     leg.value);
        bcmSetSipRelCause4Svc(pCTX, static_cast<B_sipStatusCode>(408));
        BcmBcsm::mProcNext(pEvt, qalmTrDiscPic(pCTX));
        return;
      }
      ULOG(APP, DEB3, "<%s> : check iFC session-continue", fn);
      if (qalmTrIsSessCont(pCTX) == uTrue) {
        ULOG(APP, DEB3, "<%s> : continue", fn);
        // The silent server's transaction is over; the chain goes on without it.
        qalmTrTermLeg(pCTX, leg);
        // The check goes on behind the silent server's position with the same saved request;
        // trBcsmOppLeg later steps over that server when responses come back.
        trBcsmIfcCheck(fn, pEvt, pCTX);
      } else {
        ULOG(APP, DEB3, "<%s> : do not continue", fn);
        bcmSetSipRelCause4Svc(pCTX, static_cast<B_sipStatusCode>(408));
        BcmBcsm::mProcNext(pEvt, qalmTrDiscPic(pCTX));
      }
      return;
    case bcmTrEvtId_TransportErr:
    case bcmTrEvtId_ServerTimeOut:
      // Here the session-continue setting is not consulted: a transport error or server time-out
      // ends the transaction even at the last server.
      qalmTrFail(pEvt, pCTX, 408, FC_recovery_on_time_expiry);
      return;
    case bcmTrEvtId_RecvReq: {
      // The request the server got, before the one back takes its place.
      const std::string sent = qalmUtilReqUriText(pCTX->mSaveMsg);
      qalmTrSaveMsg(pCTX, msgId);
      BcmIFCLeg4Tr *rec = qalmTrGetIFC(pCTX, leg);
      if (rec == nullptr) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "GetIFCLeg(%08x) fail", leg.value);
        qalmTrFail(pEvt, pCTX, 500, FC_temp_fail);
        return;
      }
      bcmSipMsgGetReqURI(msgId, rec->mCalledURI, sizeof(rec->mCalledURI), uFalse);
      // The server's originating IOI is read before the header is removed below; the terminating
      // IOI is this node's own default.
      bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, rec->mOrigIOI[0], nullptr, nullptr);
      qalmTrCopy(rec->mTermIOI[0], sizeof(rec->mTermIOI[0]), bcmUtilGetDefIOI(bcmIOI_Type_3));
      qalmTrLogCtx(ulog::DEB3, fn, pCTX, "%s OrigIOI(%s) TermIOI(%s)", "LEG_TYPE_term",
                   rec->mOrigIOI[0], rec->mTermIOI[0]);
      qalmMsgRemoveHdr(msgId, "P-Charging-Vector");
      // The saved copy was made while the header was still in place, so it has to be taken off
      // both. qalmTrSetPCV writes a new one if another server follows.
      if (pCTX->mSaveMsg != 0) qalmMsgRemoveHdr(pCTX->mSaveMsg, "P-Charging-Vector");
      if (term) {
        ULOG(APP, DEB3, "<%s> : check request-uri", fn);
        // On the terminating side a server that changed the Request-URI has retargeted the
        // request, so the served user's remaining iFCs are skipped and the new number is analysed.
        // The comparison is with the URI sent to this server; if that text is empty, null makes it
        // fall back to mOrgReqURI. The originating side goes on with its iFCs in either case.
        if (qalmTrIsSameReqURI(pCTX, msgId, sent.empty() ? nullptr : sent.c_str()) != uTrue) {
          ULOG(APP, DEB3, "<%s> : changed request-uri", fn);
          pCTX->mFlags.mIsDetOrigLeg = 1;
          BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_AnalyzeNumber);
          return;
        }
        ULOG(APP, DEB3, "<%s> : check iFC", fn);
      }
      trBcsmIfcCheck(fn, pEvt, pCTX);
      return;
    }
    case bcmTrEvtId_RecvProvRsp:
      qalmTrRelayProv(fn, pCTX, pEvt);
      return;
    case bcmTrEvtId_RecvSuccRsp:
    case bcmTrEvtId_RecvFailRsp: {
      if (!term) ULOG(APP, DEB3, "<%s> : receive final response", fn);
      pCTX->mFlags.mIsTermToAS = 1;
      bcmSipMsgGetFromURI(msgId, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue);
      bcmSipMsgGetToURI(msgId, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue);
      BcmIFCLeg4Tr *rec = qalmTrGetIFC(pCTX, leg);
      if (rec == nullptr) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "GetIFCLeg(%08x) fail", leg.value);
        qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
        return;
      }
      // Has to be read now, since the relay in the release step removes the vector from this
      // message.
      bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, nullptr, rec->mTermIOI[1], nullptr);
      qalmTrLogCtx(ulog::DEB3, fn, pCTX, "%s OrigIOI(%s) TermIOI(%s)", "LEG_TYPE_orig",
                   rec->mOrigIOI[1], rec->mTermIOI[1]);
      // The response itself is not sent here. The release step is entered with the same event and
      // relays the message by its event id; the cause only records the server's status.
      bcmSetSipRelCause4Svc(pCTX, static_cast<B_sipStatusCode>(trBcsmCodeOf(pEvt)));
      BcmBcsm::mProcNext(pEvt, qalmTrDiscPic(pCTX));
      return;
    }
    default:
      qalmTrPicNotImpl(fn, pCTX, id);
      return;
  }
}

}  // namespace

void qalmTrEvaliFC(const char *fn, BcsmEvent_ *pEvt) {
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  // Must be tested first: on entry the event still has the id that led here, so an entry caused by
  // a routing answer would otherwise be taken for the route of a server.
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    ULOG(APP, DEB3, "<%s> : check iFC", fn);
    trBcsmIfcCheck(fn, pEvt, pCTX);
  } else if (qalmTrIsNrcClass(pEvt->mEvtId)) {
    trBcsmToAS(fn, pEvt, pCTX);
  } else if (qalmTrIsTimerClass(pEvt->mEvtId)) {
    qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
  } else {
    trBcsmSvcLeg(fn, pEvt, pCTX);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// ---- release

void qalmTrDisconnect(const char *fn, BcsmEvent_ *pEvt) {
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool term = pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate;
  const uint64_t id = pEvt->mEvtId;
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    // A cause already stored by the step that failed is kept; only a release without one gets the
    // general 500.
    if (pCTX->mRelCauseInd.mType == causeType_unknown)
      bcmSetSipNFailCause(pCTX, static_cast<B_sipStatusCode>(500), FC_temp_fail, causeLoc1_localSys,
                          uFalse);
    qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
    // On entry the kind of event decides who is answered: a request on its own transaction, a
    // final response by relay, any other transaction event on the opposite transaction.
    if (id == bcmTrEvtId_RecvReq) {
      const SipTrsId trsId = qalmUtilGetTrsId(pEvt);
      trBcsmAnswerReq(fn, pCTX, trsId, qalmTrGetLegID(pCTX, trsId));
    } else if (id == bcmTrEvtId_RecvSuccRsp || id == bcmTrEvtId_RecvFailRsp) {
      if (term)
        ULOG(APP, DEB3, "<%s> : %u respond", fn, trBcsmCodeOf(pEvt));
      else
        ULOG(APP, DEB3, "<%s> : %u response", fn, trBcsmCodeOf(pEvt));
      trBcsmRelayFinal(fn, pCTX, pEvt, true);
    } else if (qalmTrIsTrClass(id)) {
      trBcsmAnswerOpp(fn, pCTX, pEvt, true);
    } else {
      // Routing, timer and profile events carry no transaction of their own, so the answer goes to
      // the transaction of the last leg, where the request is waiting.
      BcmLegID leg = qalmTrGetLastLegID(pCTX);
      SipTrsId trsId = leg.value != 0 ? qalmTrGetTrsId(pCTX, leg) : 0;
      if (trsId != 0) {
        SipMsgId rsp = trBcsmMake(fn, pCTX, trsId);
        if (rsp != 0) {
          qalmTrAddPCFA(rsp, pCTX);
          qalmTrAddPCV(rsp, pCTX, leg);
          trBcsmCdr(fn, pCTX, rsp);
          trBcsmSend(fn, pCTX, rsp, trsId, trBcsmStatus(pCTX));
        }
      } else if (!term) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "no transaction on leg(%x) to answer", leg.value);
      }
      if (leg.value != 0) qalmTrTermLeg(pCTX, leg);
    }
  } else {
    // Events after entry belong to legs that are still open. With one server, its final response
    // ends AS 0 orig and term on entry; AS 0 term and orig stay open, and the final response on
    // orig is relayed here without running the charging hook a second time.
    switch (id) {
      case bcmTrEvtId_TimeOut:
      case bcmTrEvtId_TransportErr:
      case bcmTrEvtId_ServerTimeOut:
        trBcsmAnswerOpp(fn, pCTX, pEvt, false);
        break;
      case bcmTrEvtId_RecvProvRsp:
        qalmTrRelayProv(fn, pCTX, pEvt);
        break;
      case bcmTrEvtId_RecvSuccRsp:
      case bcmTrEvtId_RecvFailRsp:
        trBcsmRelayFinal(fn, pCTX, pEvt, false);
        break;
      default:
        qalmTrPicNotImpl(fn, pCTX, id);
        break;
    }
  }
  // The context lives until its last leg has ended, which may take several events. After this line
  // pCTX may be gone, so nothing below may use it.
  if (qalmTrIsTermAll(pCTX) == uTrue) qalmTrTermCTX(pCTX);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Logs the event, entry included, and does no more: no answer, no ended leg and no move to a
// further point in call.
void qalmTrNoAction(const char *fn, BcsmEvent_ *pEvt) {
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  BcmBcsm::mIsBasicTransition(pEvt);
  qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// The wrappers differ only in the name they log. The shared bodies take the direction from
// mBcsmDir of the context, so a table slot and the context's direction have to agree.
void qalmOrigTr_EvaliFC(BcsmEvent_ *pEvt) { qalmTrEvaliFC("qalmOrigTr_EvaliFC", pEvt); }
void qalmTermTr_EvaliFC(BcsmEvent_ *pEvt) { qalmTrEvaliFC("qalmTermTr_EvaliFC", pEvt); }
void qalmOrigTr_Disconnect(BcsmEvent_ *pEvt) { qalmTrDisconnect("qalmOrigTr_Disconnect", pEvt); }
void qalmTermTr_Disconnect(BcsmEvent_ *pEvt) { qalmTrDisconnect("qalmTermTr_Disconnect", pEvt); }
void qalmOrigTr_Alerting(BcsmEvent_ *pEvt) { qalmTrNoAction("qalmOrigTr_Alerting", pEvt); }
void qalmOrigTr_Active(BcsmEvent_ *pEvt) { qalmTrNoAction("qalmOrigTr_Active", pEvt); }
void qalmOrigTr_Abandon(BcsmEvent_ *pEvt) { qalmTrNoAction("qalmOrigTr_Abandon", pEvt); }
void qalmTermTr_Alerting(BcsmEvent_ *pEvt) { qalmTrNoAction("qalmTermTr_Alerting", pEvt); }
void qalmTermTr_Active(BcsmEvent_ *pEvt) { qalmTrNoAction("qalmTermTr_Active", pEvt); }
void qalmTermTr_Abandon(BcsmEvent_ *pEvt) { qalmTrNoAction("qalmTermTr_Abandon", pEvt); }
