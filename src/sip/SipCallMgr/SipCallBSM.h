// The call state machine: runs one event on one call.
#pragma once

#include "sip/SipCallMgr/SipCallType.h"
#include "sip/SipCom/SipEvt.h"

// The caller has found the call and keeps the event record until this returns.
void sipCallBSM(SipCallBsmEvt *evt, SipCallCtx *pCallCtx);

// Until the state tables are in place the dispatcher only hands each event to this observer
// (null: it logs and drops the event); tests watch what reaches the machine.
typedef void (*SipCallBsmObserverFn)(const SipCallBsmEvt *evt, SipCallCtx *pCallCtx);
void sipCallBsmSetObserverForTest(SipCallBsmObserverFn fn);
