// The call state machine: runs one event on one call.
#pragma once

#include "sip/SipCallMgr/SipCallType.h"

// Messages and transaction events as the call state machine sees them. The numbering is the
// one the SIP managers share (from PRACK on it differs from SipMethod); it lives in a namespace
// of its own so that the application may include the managers' headers together.
namespace sipCallEv {
enum SipEvt : uint32_t {
  sipEvt_Unknown = 0,
  sipEvt_REGISTER = 1,
  sipEvt_INVITE = 2,
  sipEvt_ACK = 3,
  sipEvt_BYE = 4,
  sipEvt_CANCEL = 5,
  sipEvt_OPTIONS = 6,
  sipEvt_SUBSCRIBE = 7,
  sipEvt_NOTIFY = 8,
  sipEvt_REFER = 9,
  sipEvt_MESSAGE = 10,
  sipEvt_INFO = 11,
  sipEvt_UPDATE = 12,
  sipEvt_PUBLISH = 13,
  sipEvt_PING = 14,
  sipEvt_PRACK = 15,
  sipEvt_Trying = 16,
  sipEvt_Ringing = 17,
  sipEvt_Ok = 18,
  sipEvt_Release = 19,
  sipEvt_TrsTimeOut = 20,
  sipEvt_TrsNoAck = 21,
  sipEvt_TrsTrptErr = 22,
  sipEvt_TrsProvRetransTimeOut = 23,
  sipEvt_TrsServerTimeOut = 24,
  sipEvt_Max = 25,
};
}  // namespace sipCallEv

// The caller has found the call and keeps the event record until this returns.
void sipCallBSM(SipCallBsmEvt *evt, SipCallCtx *pCallCtx);

// Until the state tables are in place the dispatcher only hands each event to this observer
// (null: it logs and drops the event); tests watch what reaches the machine.
typedef void (*SipCallBsmObserverFn)(const SipCallBsmEvt *evt, SipCallCtx *pCallCtx);
void sipCallBsmSetObserverForTest(SipCallBsmObserverFn fn);
