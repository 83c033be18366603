// The subscription manager's interface to the application: start-up and end of the manager
// and its trace callback.
#pragma once

#include "sip/SipCom/SipEntity.h"
#include "sip/SipCom/SipType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// Makes the manager (replacing one that exists) as the dialog layer's Subscription usage with
// the event packages it notifies for ("reg"; cut to 511 characters) and the parameters every
// new subscription copies; opens the store the stack's capacities name.
SipRtn sipSubsMgrInit(SipEntity *pEntity, SipSubsEvtRecvFn subsEvtHandler, const char *evtPkgList,
                      SipSubsParm scParm);
// Ends the manager; the subscriptions in the shared segment stay.
SipRtn sipSubsMgrTerm();
SipRtn sipSubsSetTraceFn(SipSubsTraceFn subsTraceFn);
