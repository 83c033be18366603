// The call service's contexts: one BcmSCallCTX in the shared call table per INVITE session,
// its legs (the SIP calls it ties together, named by 32-bit leg ids), the user's bindings and
// checks, the charging data, the release cause and the charging records sent to VARA.
// Every SIP call a context holds carries the context's BCSM id as its user value.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Msg/MSG_FORMAT_VARA.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmType.h"
#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipCom/SipTpType.h"

// Lines about a context start with its prefix; fmt must be a literal.
#define QALM_CALL_LOG(lev, fn, pCTX, fmt, ...)                                   \
  ULOG(APP, lev, "<%s> : BcsmId(%lx) O-Leg(%lx) T-Leg(%lx) RegID(%lu) " fmt, fn, \
       static_cast<unsigned long>((pCTX)->mBcsm.mCtxId),                         \
       static_cast<unsigned long>((pCTX)->mLegID[LEG_TYPE_orig]),                \
       static_cast<unsigned long>((pCTX)->mLegID[LEG_TYPE_term]),                \
       static_cast<unsigned long>((pCTX)->mRegID) __VA_OPT__(, ) __VA_ARGS__)

// Type, side and index compared; the fork mark is not.
int operator==(BcmLegID a, BcmLegID b);

inline BcmLegID qalmCallMakeLegID(BcmLegType type, B_legType side, uint32_t id,
                                  bool forked = false) {
  BcmLegID l;
  l.value = 0;
  l.mType = static_cast<uint32_t>(type) & 0xFF;
  l.mLeg = static_cast<uint32_t>(side) & 0xFF;
  l.mID = id & 0xFF;
  l.mForked = forked ? 1 : 0;
  return l;
}

// ---- life of a context

// legId is not used; msgId is the initial INVITE.
BcmSCallCTX *qalmCallAssignNew(BcmLegID legId, SipMsgId msgId, const SipTpInfo *pTp, B_bcsmDir dir);
// The context of a BCSM id: the stored id and this process's instance must match.
// Every call context of the cluster is taken: a new call is overload, not a fault.
Boolean qalmCallPoolFull(uint8_t clust);
BcmSCallCTX *qalmCallFindCTX(uint64_t callId);
// Reports the context as changed to the mate.
void qalmCallSync(BcmSCallCTX *pCTX);
void qalmCallReleaseCTX(BcmSCallCTX *pCTX);
// Ends the iFC and fork calls (not the T- and O-leg), the saved copy and a restoration, then
// frees the slot.
void qalmCallTermCTX(BcmSCallCTX *pCTX);
// A copy of msgId replaces the saved message.
void qalmCallSaveMsg(BcmSCallCTX *pCTX, SipMsgId msgId);

// ---- legs

BcmLegID qalmCallGetLegID(BcmSCallCTX *pCTX, SipCallId callId);
void qalmCallSaveLeg(BcmSCallCTX *pCTX, BcmLegID legID, SipCallId callId);
void qalmCallTermLeg(BcmSCallCTX *pCTX, BcmLegID legID, Boolean termCall);
// A service leg whose BYE got its final answer ends with its call, at once; while the call still
// owes a request its final answer (one pending as the BYE came) it stays, to relay it, and ends
// at its call's end.
void qalmCallEndServiceLegAtBye(const char *fn, BcmSCallCTX *pCTX, BcmLegID legID,
                                SipCallId callId);
BcmLegID qalmCallGetOppLegID(BcmSCallCTX *pCTX, BcmLegID legID);
SipCallId qalmCallGetOppCallId(BcmSCallCTX *pCTX, SipCallId callId);
BcmLegID qalmCallGetLastLegID(BcmSCallCTX *pCTX);
Boolean qalmCallIsTermAll(BcmSCallCTX *pCTX);
// The call held in the slot a leg id names; 0 when none.
SipCallId qalmCallGetCallId(BcmSCallCTX *pCTX, BcmLegID legID);

// ---- cancelled INVITEs: each gets one final response (RFC 3261 9.2)

// 487 to the INVITE of leg, with the charging addresses and the cause's Reason; a refused one
// ends the leg's call.
void qalmCallRelSend487(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg);
// After every event of the context: an INVITE that took a CANCEL and waits for its final
// response gets 487 once no branch it went on to can still bring one (the branch's 2xx crossed
// the CANCEL, the branch ended, or the INVITE never left). Until then the branch's own final
// response is relayed.
void qalmCallAnswerCanceled(BcmSCallCTX *pCTX);

// iFC legs: added at the end, only the last one removed.
BcmLegID qalmCallAssignIFC(BcmSCallCTX *pCTX);
BcmIFCLeg *qalmCallGetIFC(BcmSCallCTX *pCTX, BcmLegID legID);
void qalmCallTermIFC(BcmSCallCTX *pCTX, BcmLegID legID);
Boolean qalmCallIsLastIFC(BcmSCallCTX *pCTX, BcmLegID legID);

// Appends a fork leg toward the binding of registration context regID.
Boolean qalmCallAssignForkLeg(BcmSCallCTX *pCTX, uint64_t regID);

// ---- the served user

// msgId is not used.
Boolean qalmCallGetBindingInfo(BcmSCallCTX *pCTX, SipMsgId msgId);
Boolean qalmCallIsRegistered(BcmSCallCTX *pCTX);
// The served user has no binding here while its cluster's bindings are still being loaded after
// a take-over: its binding may be among those to come, so the request is answered 503 (with
// Retry-After), never as to an unregistered user. One line when it starts, then counts.
Boolean qalmCallBindingsLoading(BcmSCallCTX *pCTX);
// The same for any request of the user puid (puidSize: its field) handled by context ctxId.
Boolean qalmBindingsLoading(BcmBcsmId ctxId, const char *puid, uint32_t puidSize);
// The Retry-After of a 503 that context ctxId answers with release cause cause: the take-over
// window's wait for the refusal of a user not yet known (the window lasts seconds), the node's
// configured interval for every other.
uint32_t qalmRetryAfterOf(BcmBcsmId ctxId, const BcmRelCauseInd &cause);
// uTrue: not barred.
Boolean qalmCallCheckBarring(BcmSCallCTX *pCTX);
Boolean qalmCallIsSessCont(BcmSCallCTX *pCTX);
// Whether the Request-URI of msgId still addresses the served user: equal to sent, the
// Request-URI as the request QALM sent on held it (mOrgReqURI when null), or to an associated
// URI. The one of msgId is read as its start line holds it, every parameter kept, so that a tel
// URI's ext or rn added, changed or taken away tells it apart.
Boolean qalmCallIsSameReqURI(BcmSCallCTX *pCTX, SipMsgId msgId, const char *sent = nullptr);

// ---- charging data

Boolean qalmCallSaveICID(BcmSCallCTX *pCTX, SipMsgId msgId);
Boolean qalmCallSaveIOI(BcmSCallCTX *pCTX, BcmLegID legId, SipMsgId msgId);
Boolean qalmCallAddPCFA(SipMsgId msgId, BcmSCallCTX *pCTX);

// Fills CSCF_nfChargingInfo from the context and msgId (0: none; only read) and sends it to
// VARA: ATTEMPT to the own instance, later records where the previous one went.
void qalmCallSendCDR(BcmSCallCTX *pCallCtx, B_CallTicketType callticketType, SipMsgId msgId);

// ---- release cause: the first cause of a call wins unless forced. A row missing from the
// provisioned tables leaves the fields after the key as they were.

void qalmCallCauseSipNFail(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_sipStatusCode status,
                           B_failCode fc, B_causeLoc1 loc1, Boolean forced);
void qalmCallCauseFail4Nrc(uint64_t ctxId, BcmRelCauseInd *p, B_failCode fc);
void qalmCallCauseFail(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_failCode fc,
                       B_causeLoc1 loc1);
void qalmCallCauseQ850(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_q850Cause q850,
                       B_causeLoc1 loc1, Boolean forced);
void qalmCallCauseSipNQ850(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_sipStatusCode status,
                           B_q850Cause q850, B_causeLoc1 loc1, Boolean forced);
// loc1 is given by the caller: by the leg's side, or the service.
void qalmCallCauseSipRel(BcmRelCauseInd *p, B_bcsmDir dir, B_sipStatusCode status,
                         B_causeLoc1 loc1);

template <class CTX>
void bcmSetSipNFailCause(CTX *pCTX, B_sipStatusCode status, B_failCode fc, B_causeLoc1 loc1,
                         Boolean forced) {
  if (pCTX == nullptr) return;
  qalmCallCauseSipNFail(pCTX->mBcsm.mCtxId, &pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir, status, fc,
                        loc1, forced);
}

template <class CTX>
void bcmSetFailCause4Nrc(CTX *pCTX, B_failCode fc) {
  if (pCTX == nullptr) return;
  qalmCallCauseFail4Nrc(pCTX->mBcsm.mCtxId, &pCTX->mRelCauseInd, fc);
}

template <class CTX>
void bcmSetFailCause(CTX *pCTX, B_failCode fc, B_causeLoc1 loc1) {
  if (pCTX == nullptr) return;
  qalmCallCauseFail(pCTX->mBcsm.mCtxId, &pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir, fc, loc1);
}

template <class CTX>
void bcmSetQ850Cause(CTX *pCTX, B_q850Cause q850, B_causeLoc1 loc1, Boolean forced) {
  if (pCTX == nullptr) return;
  qalmCallCauseQ850(pCTX->mBcsm.mCtxId, &pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir, q850, loc1,
                    forced);
}

template <class CTX>
void bcmSetSipNQ850Cause(CTX *pCTX, B_sipStatusCode status, B_q850Cause q850, B_causeLoc1 loc1,
                         Boolean forced) {
  if (pCTX == nullptr) return;
  qalmCallCauseSipNQ850(pCTX->mBcsm.mCtxId, &pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir, status, q850,
                        loc1, forced);
}

// The user of the leg's side released: the caller on the T-side, the callee on the O-side.
template <class CTX>
void bcmSetSipRelCause(CTX *pCTX, B_sipStatusCode status, BcmLegID leg) {
  if (pCTX == nullptr) return;
  const B_causeLoc1 loc1 = leg.mLeg == LEG_TYPE_term   ? causeLoc1_cgUser
                           : leg.mLeg == LEG_TYPE_orig ? causeLoc1_cdUser
                                                       : causeLoc1_unknown;
  qalmCallCauseSipRel(&pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir, status, loc1);
}

template <class CTX>
void bcmSetSipRelCause4Svc(CTX *pCTX, B_sipStatusCode status) {
  if (pCTX == nullptr) return;
  qalmCallCauseSipRel(&pCTX->mRelCauseInd, pCTX->mBcsm.mBcsmDir, status, causeLoc1_svc);
}

// ---- sending INVITEs. Both give the new SIP call (user value = the context's BCSM id), 0 on
// failure; the caller stores it with qalmCallSaveLeg.

struct CSCF_Tran_RS;

// msgId is taken whatever the result. *pTooLong (when given) tells of a failure whether the
// INVITE, with what this node added, grew longer than any message that can leave.
SipCallId qalmCallSendMsg_INVITE(BcmSCallCTX *pCTX, SipMsgId msgId, SipTpInfo *pTpInfo,
                                 bool *pTooLong = nullptr);
// Sends a copy of mSaveMsg (msgId is not used) toward pRS's next hop on iFC leg mLegCnt - 1.
SipCallId qalmCallSendMsg_INVITEtoAS(BcmSCallCTX *pCTX, SipMsgId msgId, const CSCF_Tran_RS *pRS,
                                     bool *pTooLong = nullptr);

// ---- relaying between legs. Relayed messages are copies (or built here); the received one
// stays with its leg.

// The call BCSM's id of a call manager event (class 0x8 in the high word).
constexpr uint64_t qalmCallEvtOf(uint32_t sipCallEvt) { return 0x8ull << 32 | sipCallEvt; }

Boolean qalmCallProxy(BcmSCallCTX *pCTX, uint64_t evtId, BcmLegID legID, SipMsgId msgId,
                      SipMethod method);
// cseq: the number of the request answered; 0 the oldest pending one of the method.
Boolean qalmCallSndSubRsp(SipCallId callId, SipMethod method, B_sipStatusCode statusCode,
                          uint32_t cseq = 0);
// The call is ended whatever happens.
void qalmCallReject(SipCallId callId, uint16_t rspCode);
Boolean qalmCallIsNeedPlayAnnm(BcmSCallCTX *pCTX, SipMsgId msgId);
// A second P-Asserted-Identity with the user's associated URI of the other scheme.
Boolean qalmCallAddSecondURI(SipMsgId msgId, BcmSCallCTX *pCTX);
Boolean qalmCallInsertOrigIOI(SipMsgId msgId, const char *ioi);
Boolean qalmCallRemovePAID(SipMsgId msgId);

// ---- forking to the registered contacts

struct TargetSet;

// Orders the fork set by caller preferences (or q) and rebuilds it; none left clears
// mIsRegistered. A failed step leaves the set as it was.
void qalmCallHndlFeatPref(BcmSCallCTX *pCTX);
void constructTarget(TargetSet *pTarget, BcmForkSet *pFSet);
void constructTarget(TargetSet *pTarget, uint64_t restId);
// The targets a request reaches through the GRUU its Request-URI names (RFC 5627 8.4.1): a
// public GRUU keeps its instance's alone (in gruu, *from set to it); otherwise *from stays the
// set given. False when the GRUU's ordering failed. Logged under fn.
bool qalmGruuTargets(const char *fn, SipMsgId msg, TargetSet *initial, TargetSet *gruu,
                     TargetSet **from);
void qalmCallCheckFork(BcmSCallCTX *pCTX);
// msgId stays with the caller when the result is 0 before the send; a failed send took it.
// *pTaken (when given) says whether the send was reached, so that the caller knows which;
// *pTooLong (when given) is set when the INVITE grew too long to be sent on.
Boolean qalmCallTryConnect(BcmSCallCTX *pCTX, BcmForkLeg *pLeg, SipMsgId msgId,
                           Boolean *pTaken = nullptr, bool *pTooLong = nullptr);
Boolean qalmCallHaveOtherFork(BcmSCallCTX *pCTX, BcmLegID legID);
// The fork whose early dialog a message of the caller's side is on, by the callee's tag (To in a
// request, From in a response); a request goes to no fork given up. 0 when none has it.
SipCallId qalmCallForkOfMsg(BcmSCallCTX *pCTX, SipMsgId msgId);
// The one fork still owing the final answer to a request of method its callee sent; 0 when
// none does or several do.
SipCallId qalmCallForkOfPending(BcmSCallCTX *pCTX, SipMethod method);
Boolean qalmCallDetOrigLeg(BcmSCallCTX *pCTX, BcmLegID legID);
Boolean qalmCallCancelFork(BcmSCallCTX *pCTX);
