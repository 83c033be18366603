// What the state-machine handlers of both roles share: the handlers that both tables list,
// the default handling of an event a state does not list, and the small steps every handler
// takes (reporting, recording a reason, answering a request).
#pragma once

#include <cstdint>

#include "sip/SipCom/SipMsgType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

namespace subsbsm {

// A request of the subscription timed out without final answer: the subscription ends.
void procTrsTimeout(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx);
// A received request was not answered in time: told to the application.
void procServerTrsTimeout(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx);
// Expiries of the refresh-await, termination, challenge and notify timers.
void procSubsTimerEvt(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx);
// Default of Terminated in both tables.
void procEvtTerminated(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx);

}  // namespace subsbsm

// The default handling of a state that takes nothing more: a command gets sipRtn_BadState, a
// request 400; timers and responses are ignored, or logged when timerLogged.
void sipSubsInvalidEvt(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx, bool timerLogged);

// The application's event: cleared, then its id.
void sipSubsSetEvt(SipSubsBsmEvt *evt, SipSubsEvtId id);
// The first reason recorded stays.
void sipSubsRecordRsn(SipSubsCtx *pSubsCtx, SipSubsUnsubsRsn rsn);
// Builds and sends response code to the received request of evt.
void sipSubsAnswer(SipSubsBsmEvt *evt, SipSubsCtx *pSubsCtx, uint16_t code);

// The first Expires value of a message, its leading number held to 32 bits; uFalse when there
// is none that reads.
Boolean sipSubsMsgExpires(SipMsgId msgId, uint32_t *pExpires);
// Allow-Events of a message joined by "," into rmtAllowEvts.
void sipSubsReadAllowEvents(SipSubsCtx *pSubsCtx, SipMsgId msgId);
// Request-URI, and From and To in canonical form, of an initial request.
void sipSubsReadRequestUris(SipSubsCtx *pSubsCtx, SipMsgId msgId);
// The reason parameter of a Subscription-State as told to the application.
SipSubsEventRsnVal sipSubsMapRsn(SipEventReasonValue rsn);
