// What the points in call of the transaction BCSM share: event ids and classes, the context
// check every point in call starts with, the failure road to the release point and the steps
// both directions run (iFC evaluation with the detour through servers, release, relaying).
#pragma once

#include <cstdint>

#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmTrInt.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"

// Answers and timer expiries that reach a transaction context.
constexpr uint64_t qalmTrEvt_rsTran = bcmEvtClass_Nrc << 32 | 0x2950e2eu;
constexpr uint64_t qalmTrEvt_rsCxRegNotify = bcmEvtClass_Cx << 32 | 0x2950bcau;
constexpr uint64_t qalmTrEvt_TimerCx = bcmEvtClass_Timer << 32 | BCSM_TIMER_CxQeury;
constexpr uint64_t qalmTrEvt_TimerNrc = bcmEvtClass_Timer << 32 | BCSM_TIMER_NrcQeury;

inline bool qalmTrIsTrClass(uint64_t evtId) { return (evtId >> 32 & bcmEvtClass_Tr) != 0; }
inline bool qalmTrIsNrcClass(uint64_t evtId) { return (evtId >> 32 & bcmEvtClass_Nrc) != 0; }
inline bool qalmTrIsTimerClass(uint64_t evtId) { return (evtId >> 32 & bcmEvtClass_Timer) != 0; }

// The context of the event; a null one is logged and the point in call does nothing.
BcmSTrCTX *qalmTrPicCtx(BcsmEvent_ *pEvt, const char *fn);
void qalmTrPicNotImpl(const char *fn, const BcmSTrCTX *pCTX, uint64_t evtId);
// The release point of the context's direction.
B_bcsmPic qalmTrDiscPic(const BcmSTrCTX *pCTX);
// The first cause wins: a failure of this node with its status and fail code, then release.
void qalmTrFail(BcsmEvent_ *pEvt, BcmSTrCTX *pCTX, unsigned status, B_failCode fc);
// A request that could not be sent on: 503 when the transaction table is full (the request
// may be tried again later, as the stack's own refusals say), 500 with the given cause else.
void qalmTrSendFail(BcsmEvent_ *pEvt, BcmSTrCTX *pCTX, B_failCode fc);
void qalmTrStartTimer(BcmSTrCTX *pCTX, B_bcsmTimer timer);
void qalmTrStopTimer(BcmSTrCTX *pCTX, B_bcsmTimer timer);

// The answer an event carries (null when none).
const CSCF_Tran_RS *qalmTrEvtNrc(const BcsmEvent_ *pEvt);
const CSCF_rsCxRegNotifyStruct *qalmTrEvtCx(const BcsmEvent_ *pEvt);

// Every P-Charging-Vector replaced by one of the context's icid, the given orig-ioi and cha.
void qalmTrSetPCV(SipMsgId msgId, const BcmSTrCTX *pCTX, const char *origIoi);
// A header value added; a failure is logged and the request goes on.
void qalmTrAddHdr(const char *fn, const BcmSTrCTX *pCTX, SipMsgId msgId, const char *name,
                  const char *value);
// Texts cut into a 128-character field.
void qalmTrCopy(char *dst, size_t dstLen, const char *src);

// A provisional response passed unchanged to the opposite transaction.
void qalmTrRelayProv(const char *fn, BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt);
// The profile answer accepted: restoration items kept, the user's rows deleted and the
// reg-event NOTIFY sent (also when keeping failed).
void qalmTrTakeRestoration(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX,
                           const CSCF_rsCxRegNotifyStruct *pRs);
// The profile answer logged, whether it is accepted.
bool qalmTrProfileAccepted(const char *fn, const BcmSTrCTX *pCTX,
                           const CSCF_rsCxRegNotifyStruct *pRs, bool allow15007);

// The T-Leg, the saved copy and the URIs of a new request; its method, event and time.
void qalmTrTakeRequest(BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt);
void qalmTrTakeMethod(const char *fn, BcmSTrCTX *pCTX, const BcsmEvent_ *pEvt);
// The events of the send-call point once the request is out (both directions).
void qalmTrSendCallEvent(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX);

// O_EvaliFC and T_EvaliFC.
void qalmTrEvaliFC(const char *fn, BcsmEvent_ *pEvt);
// O_Disconnect and T_Disconnect.
void qalmTrDisconnect(const char *fn, BcsmEvent_ *pEvt);
// Points in call without action.
void qalmTrNoAction(const char *fn, BcsmEvent_ *pEvt);
