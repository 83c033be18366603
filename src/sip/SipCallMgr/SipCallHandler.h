// The handlers of the call state machine and what they share. Library-private: the other SIP
// managers have handlers of the same names.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"

namespace sipcallbsm {

typedef void (*Handler)(SipCallBsmEvt *evt, SipCallCtx *pCallCtx);

constexpr uint32_t kDefaultRow = 0x12340000;
constexpr uint32_t kRows = 15;

struct Row {
  uint32_t mEvtId;
  Handler mHandler;
};

extern const Row g_OrigCallBsmStateTbl[sipCallState_Max][kRows];
extern const Row g_TermCallBsmStateTbl[sipCallState_Max][kRows];

// ---- shared helpers

inline bool isCmd(uint32_t evtId) { return (evtId >> 24) == 0x21; }
inline bool isTimer(uint32_t evtId) { return (evtId >> 24) == 0x22; }
inline bool isSip(uint32_t evtId) { return (evtId >> 24) == 0; }
// A received request: a SIP event without status code.
inline bool isRequest(const SipCallBsmEvt *evt) { return isSip(evt->evtId) && evt->rspCode == 0; }
inline bool isResponse(const SipCallBsmEvt *evt) { return isSip(evt->evtId) && evt->rspCode != 0; }

// The common guards: null event or context, call id 0.
bool guard(SipCallBsmEvt *evt, SipCallCtx *pCallCtx);
// Guards of a received message: message and dialog ids.
bool msgGuard(const SipCallBsmEvt *evt);
SipDlgId detDlgId(const SipCallCtx *c);
// Sends the command's prepared message on dlgId; on failure sets rslt and returns false.
bool sendCmd(SipCallBsmEvt *evt, SipCallCtx *c, SipDlgId dlgId);
// A response the call manager sends by itself on the request's dialog; failures only logged.
void answer(const SipCallBsmEvt *evt, SipCallCtx *c, SipMethod method, uint16_t code);
// The ACK to a final non-2xx response on dlgId; failures only logged.
void ackNon2xx(const SipCallCtx *c, SipDlgId dlgId);
void setEvt(SipCallBsmEvt *evt, SipCallEvtId id);
// Provisional, success or failure response event by class; false for another class (logged).
bool rspEvt(SipCallBsmEvt *evt, const SipCallCtx *c);
bool getCSeq(SipMsgId msgId, uint32_t *pCSeq);
bool getRSeq(SipMsgId msgId, uint32_t *pRSeq);
// A reliable provisional response without its RSeq, as a peer may send every call: its line at
// MAJ once an outage, the others counted.
void logNoRSeq();
uint32_t tagBits(SipMsgId msgId, const char *header);
// The Request-URI, From and To of the initial INVITE and its CSeq into the record.
void keepInitialInvite(SipCallCtx *c, SipMsgId msgId);
const char *evtName(uint32_t evtId);
const char *method(SipMethod m);

// A received PRACK of the terminating leg, in Early or (confirmed) after the answer: true when
// it acknowledges the reliable provisional response its dialog waits for (isNotAckPR cleared);
// otherwise answered 481 (in Early nothing without RAck) and false.
bool takePrack(SipCallBsmEvt *evt, SipCallCtx *c, bool confirmed);

// What an early dialog carries: what a confirmed one does but the INVITE, and the caller's BYE
// (RFC 3261 15: the callee sends none there). fromCaller: the request is the caller's.
bool earlyCarries(SipMethod m, bool fromCaller);
// A request or response received in an early dialog, on either leg.
void earlyReceived(SipCallBsmEvt *evt, SipCallCtx *c);
// The early dialog a request or response command goes on; 0 (rslt set) when it goes on none.
SipDlgId earlyCmdDlg(SipCallBsmEvt *evt, SipCallCtx *c);
// A command sent on an early dialog: the caller's BYE sent on is waited for (waitRsp2BYE), the
// final answer to one received is no longer owed (waitSndRsp2BYE), so that a call whose INVITE
// fails meanwhile ends only once the BYE is answered.
void earlyByeSent(const SipCallBsmEvt *evt, SipCallCtx *c);

// An answer to a request an early dialog carried, after the INVITE's final failure: the far end
// may answer the caller's BYE after its 487 (RFC 3261 15.1.2), and the BYE's transaction still
// waits for it. Relayed as received (true), or sent on the dialog of its tag (true, rslt set on
// a failure); false for what is not such an answer.
bool lateAnswerReceived(SipCallBsmEvt *evt, SipCallCtx *c);
bool lateAnswerSent(SipCallBsmEvt *evt, SipCallCtx *c);

// The INVITE a CANCEL was for got its 2xx after all (sent or received): the call is an answered
// one (RFC 3261 9.1, 16.7), its release steps undone: the completion timer, the wait for the
// CANCEL's answer and the INVITE's final, the release time and cause. The caller sets the state.
void answeredAfterCancel(SipCallCtx *c);

// ---- shared handlers
void procEvtConfirmed(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallReleased(SipCallBsmEvt *evt, SipCallCtx *c);
void procReleaseCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtReleased(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtTerminated(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallTimerEvt(SipCallBsmEvt *evt, SipCallCtx *c);
void procTrsTimeout(SipCallBsmEvt *evt, SipCallCtx *c);
void procServerTrsTimeout(SipCallBsmEvt *evt, SipCallCtx *c);

// ---- originating leg
void procInitiateCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallTrying(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallRinging(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallAnswered(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallRejected(SipCallBsmEvt *evt, SipCallCtx *c);
void procCancelCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallCancelRejected(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtNull_O(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtEarly_O(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtRejected_O(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtCanceled_O(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtChallenging_O(SipCallBsmEvt *evt, SipCallCtx *c);
// The dialog of a message the application prepared, by the leg's own tag: a request carries it
// in From (useFromTag), a response in To, on either leg.
Boolean determineSipDlg(SipCallCtx *c, SipMsgId msgId, SipDlgId *pDlgId, Boolean useFromTag);

// ---- terminating leg
void procCallInitiated(SipCallBsmEvt *evt, SipCallCtx *c);
void procAcceptCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procAnswerCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procRejectCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procChallengeCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procAuthenCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procCallCanceled(SipCallBsmEvt *evt, SipCallCtx *c);
void procRejectCancelCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procAnswerCancelCall(SipCallBsmEvt *evt, SipCallCtx *c);
void procNoPrack(SipCallBsmEvt *evt, SipCallCtx *c);
void procNo2xxACK(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtNull_T(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtEarly_T(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtRejected_T(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtCanceled_T(SipCallBsmEvt *evt, SipCallCtx *c);
void procEvtChallenging_T(SipCallBsmEvt *evt, SipCallCtx *c);

}  // namespace sipcallbsm
