// The call BCSM: its table of point-in-call functions and what those functions share (the
// context check, the events they test, the CANCEL and failure roads, the answers an event
// carries).
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/QALM/QalmCall.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Msg/MSG_FORMAT_BCM_PA.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Msg/MSG_FORMAT_PDHSS.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"

// Registered for BCSM_TYPE_call; slots of points not built yet stay null.
extern const BcsmPicFunc callPICFunc[BCSM_PIC_max];

constexpr uint64_t bcmTimerEvtId_CxQuery = bcmEvtClass_Timer << 32 | BCSM_TIMER_CxQeury;
constexpr uint64_t bcmTimerEvtId_NrcQuery = bcmEvtClass_Timer << 32 | BCSM_TIMER_NrcQeury;
constexpr uint64_t bcmTimerEvtId_Terminated = bcmEvtClass_Timer << 32 | BCSM_TIMER_Terminated;
// The application's own release of a call (switch-over); no call-manager event has this number.
constexpr uint64_t bcmCallEvtId_ReleaseCall = 0x80000001aull;
// The announcement service's two reports.
constexpr uint64_t bcmPaEvtId_nfSessEstablished = bcmEvtClass_Pa << 32 | CSCF_nfSessEstablished;
constexpr uint64_t bcmPaEvtId_nfOperComplete = bcmEvtClass_Pa << 32 | CSCF_nfOperComplete;

// ---- originating set-up

void qalmOrigCall_Null(BcsmEvent_ *pEvt);
void qalmOrigCall_AuthAttempt(BcsmEvent_ *pEvt);
void qalmOrigCall_EvaliFC(BcsmEvent_ *pEvt);
void qalmOrigCall_AnalyzeNumber(BcsmEvent_ *pEvt);
void qalmOrigCall_SelectRoute(BcsmEvent_ *pEvt);
void qalmOrigCall_SendCall(BcsmEvent_ *pEvt);

// ---- terminating set-up

void qalmTermCall_Null(BcsmEvent_ *pEvt);
void qalmTermCall_AuthAttempt(BcsmEvent_ *pEvt);
void qalmTermCall_EvaliFC(BcsmEvent_ *pEvt);
void qalmTermCall_AnalyzeNumber(BcsmEvent_ *pEvt);

// ---- originating alerting to release, and the announcement before a failed call's answer

void qalmOrigCall_Alerting(BcsmEvent_ *pEvt);
void qalmOrigCall_Active(BcsmEvent_ *pEvt);
void qalmOrigCall_Abandon(BcsmEvent_ *pEvt);
void qalmOrigCall_Disconnect(BcsmEvent_ *pEvt);
void qalmOrigCall_PlayAnnm(BcsmEvent_ *pEvt);

// ---- terminating routing, sending and release

void qalmTermCall_SelectRoute(BcsmEvent_ *pEvt);
void qalmTermCall_SendCall(BcsmEvent_ *pEvt);
void qalmTermCall_Alerting(BcsmEvent_ *pEvt);
void qalmTermCall_Active(BcsmEvent_ *pEvt);
void qalmTermCall_Abandon(BcsmEvent_ *pEvt);
void qalmTermCall_Disconnect(BcsmEvent_ *pEvt);
// A 2xx on a call this node no longer wants: ACK, then BYE; a BYE that cannot be sent ends the
// call here and clears its leg. Failures at CRIT when crit, else at MIN.
void qalmCallTermAckBye(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call, bool crit);
// Whether a branch the INVITE of leg went on to can still bring its final response.
bool qalmCallRelBranchPending(BcmSCallCTX *pCTX, BcmLegID leg);
// Whether the leg a 2xx received on leg goes back to still owes its INVITE a final answer.
bool qalmCallRelAnswerOwed(BcmSCallCTX *pCTX, BcmLegID leg);
// A 2xx on leg's call that crossed a CANCEL (or reached a call being abandoned): true when an
// INVITE still waits for it, to be passed on (RFC 3261 16.7: every 2xx is forwarded); else it
// gets ACK and BYE here (as qalmCallTermAckBye) and the result is false.
bool qalmCallRelTakeLateAnswer(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call,
                               bool crit);
// The caller's cancelled INVITE answered after all: the release time and cause of the CANCEL
// undone, then activePic, whose entry writes the START record and passes the 2xx on.
void qalmCallRelAnsweredAfterCancel(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                                    B_bcsmPic activePic);
// The CANCEL record of a call that ended abandoned, never answered, written as its context
// goes (a 2xx may still come until then); with the caller's CANCEL kept at the abandon point.
void qalmCallRelCancelRecord(const char *fn, BcmSCallCTX *pCTX);
// The final response rsp to the INVITE of leg's call callId; one refused is deleted and the
// call ended here, its leg cleared.
void qalmCallRelReject(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId callId,
                       SipMsgId rsp);

// ---- shared by the point-in-call functions

// The event's context; a null one is logged and the point does nothing.
BcmSCallCTX *qalmCallPicCtx(BcsmEvent_ *pEvt, const char *fn);
void qalmCallPicNotImpl(const char *fn, const BcmSCallCTX *pCTX, uint64_t evtId);
// The release point of the context's direction.
B_bcsmPic qalmCallDiscPic(const BcmSCallCTX *pCTX);
// A failure of this node: cause recorded (first cause wins), then the release point.
void qalmCallPicFail(BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, B_sipStatusCode status, B_failCode fc);
// The final answer rsp (status) marked a refusal when it is this node's congestion refusal of
// the INVITE (the overload control's 503, no transaction left to send it on): its server
// transaction then keeps no record for the ACK, a retransmission being refused anew.
void qalmCallMarkCongestion(const BcmSCallCTX *pCTX, SipMsgId rsp, uint16_t status);
// An INVITE this node could not send on: 513 when it grew past what can leave, else 500.
void qalmCallPicSendFail(BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, bool tooLong);
// The caller's CANCEL: the Q.850 cause of its Reason (normal release without one), then the
// abandon point of the direction.
void qalmCallPicCancel(BcsmEvent_ *pEvt, BcmSCallCTX *pCTX);
// The cause of a failure response or BYE received on a leg.
void qalmCallPicRspCause(BcmSCallCTX *pCTX, BcmLegID leg, SipMsgId msgId, uint16_t status);
// The loop's next step: the wait before a context that never reached an answer goes, once all
// its legs ended, and before the call of a BYE that could not be sent on is ended here.
constexpr BkTTmMsec64 kQalmCallNextStepMs = 100;
void qalmCallPicSetTimer(const char *fn, BcmSCallCTX *pCTX, B_bcsmTimer timer);
void qalmCallPicStopTimer(BcmSCallCTX *pCTX, B_bcsmTimer timer);
// The HSS's restoration items of an answer: a restoration context, the user's binding rows
// deleted and the reg-event NOTIFY, which goes also when keeping failed. No items: nothing.
void qalmCallRestore(const char *fn, BcmSCallCTX *pCTX, CSCF_rsCxRegNotifyStruct *pRs);

// The answers and call data an event carries; null or 0 when it carries none.
const CSCF_Tran_RS *qalmCallPicNrc(const BcsmEvent_ *pEvt);
CSCF_rsCxRegNotifyStruct *qalmCallPicCx(const BcsmEvent_ *pEvt);
const BcmSipCallEvtInfo_ *qalmCallPicSip(const BcsmEvent_ *pEvt);

inline bool qalmCallIsClass(uint64_t evtId, uint64_t cls) { return (evtId >> 32) == cls; }

// ---- release steps shared by both directions

// CANCEL or BYE made and sent on leg's call, the STOP record with a BYE when stopTicket (written
// whether the BYE leaves or not), and sendText (when given) logged just before sending. A CANCEL
// that cannot be made or sent ends the call here and clears the leg, so that the context still
// reaches the end of its legs; a BYE that cannot, on a call still answered, keeps its leg for
// the end timer, on the next step, to try again (qalmCallRelEndOwed).
void qalmCallRelSendReq(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, SipCallId call,
                        SipMethod method, bool stopTicket, const char *sendText);
// A BYE received on leg relayed to the opposite leg. One that cannot be sent on (no memory, no
// transaction record, the transport) ends the call here instead of leaving it up: the sender's
// BYE is answered 200 and the end timer, on the next step, sends this node's own BYE to every
// leg still answered (qalmCallRelEndOwed).
void qalmCallRelRelayBye(const char *fn, BcmSCallCTX *pCTX, uint64_t evtId, BcmLegID leg,
                         const BcmSipCallEvtInfo_ *sip);
// The end timer's first step: every leg whose call is still answered gets this node's BYE. A
// BYE that cannot be sent is tried again a second later, for as long as a transaction lives
// after the release (kQalmCallByeRetryMs), then its leg is dropped. true: the context stays (a
// BYE left, or one is tried again); false: nothing is owed and the context may go.
constexpr int64_t kQalmCallByeRetryMs = 32000;
bool qalmCallRelEndOwed(const char *fn, BcmSCallCTX *pCTX);
// The Q.850 cause of a message's Reason; normal release without one.
B_q850Cause qalmCallRelQ850(SipMsgId msg);
// A BYE received on leg of an answered call: its Q.850 cause, placed at the side that sent it.
void qalmCallRelByeCause(BcmSCallCTX *pCTX, BcmLegID leg, SipMsgId msg);
// The alerting point after its leg is known: on entry the alert time and the relay of the
// event, then relays, the answer to activePic, a rejection or BYE to discPic, the caller's
// CANCEL, and the no-alert and no-answer failures. proxyText is the relay's log text.
void qalmCallRelAlerting(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                         const BcmSipCallEvtInfo_ *sip, bool entry, const char *proxyText,
                         B_bcsmPic activePic, B_bcsmPic discPic);

// ---- set-up steps both directions take

// At most dstLen - 1 characters of a field of srcLen that may lack its terminator.
void qalmCallCopyField(char *dst, size_t dstLen, const char *src, size_t srcLen);
// A routing answer: null when it had no body (dropped) or failed (cause recorded, then discPic).
// Either way its timer is stopped when it had a body.
const CSCF_Tran_RS *qalmCallNrcAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                                      B_bcsmPic discPic);
// An HSS answer with its timer stopped; null (dropped) when it has no body.
CSCF_rsCxRegNotifyStruct *qalmCallCxAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX);
// Whether the answer brings a usable profile; lenient also takes the HSS keeping the user as
// it was, and traces the result. A refusal is logged.
bool qalmCallCxProfileOk(const char *fn, const BcmSCallCTX *pCTX,
                         const CSCF_rsCxRegNotifyStruct *rs, bool lenient);
// The next matching iFC after the last position: its server's route asked for, or analyzePic.
// trf: a caller's TRF-URI marks the route to the server for it.
void qalmCallIfcCheck(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, IfcSessType sess,
                      B_bcsmPic analyzePic, bool trf);
// The server's route came: a new service leg and the saved INVITE sent on it. trf: a route for
// the TRF-URI carries it in Feature-Caps.
void qalmCallIfcRoute(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, B_bcsmPic discPic,
                      const char *legName, bool trf);
