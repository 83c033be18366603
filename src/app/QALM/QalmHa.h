// The application's share of a virtual cluster's switch-over: what leaves the active side, and
// what the standby side takes over from the replicated contexts once the SIP managers have said
// which bindings, call legs and subscriptions they still hold.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "platform/Ha/HaMsg.h"
#include "sip/SipRegCore/SipRegType.h"

// The cluster leaves the active state: calls that cannot survive are released, the timers of
// its contexts cancelled, and the SIP stack's cluster put into standby.
void qalmHaAct2Sby(HaEventStatus *status);
// The cluster becomes active: contexts rebuilt and marked, the SIP stack's cluster made active
// (its managers clear the marks of what they hold), then whatever stayed unconfirmed released.
void qalmHaSby2Act(HaEventStatus *status);
// Ends the calls of one cluster and instance whose legs were not confirmed or not answered;
// uFalse when the store has no call table.
Boolean completeSyncCall(uint8_t clustId, uint8_t instId);
// A binding the registrar core reports while its cluster becomes active: tied to its context
// again, given a new one, or removed. bindEvt is not used.
void qalmHaRegBindRecover(SipRegBindId bindId, SipRegBindEvt bindEvt);

// A cluster whose take-over could not read its bindings from the database serves on with what
// it holds and loads them later, trying again with a growing wait (1 s to 8 s) until the
// database answers; meanwhile a request that may need an unloaded binding is answered 503.
// uTrue while that load is still to come; *retryAfter (when given): the seconds a client is
// told to wait.
Boolean qalmHaBindLoadPending(uint8_t clustId, uint32_t *retryAfter);
// While that load reads the rows again: a binding ended here (de-registered, expired), made at
// made, is noted, and is not brought back from its row, which stays until its delete lands.
void qalmHaBindEnded(SipRegBindId bindId, const struct timeval &made);
bool qalmHaBindEndedHere(uint8_t clustId, SipRegBindId bindId, const struct timeval &made);
// A binding of this slot ended here while the late load is pending: its delete, by slot, may
// still land after a row the mate wrote later into the same slot.
bool qalmHaSlotEndedHere(uint8_t clustId, uint32_t slot);
// The row a reading finds in a slot (its binding's id and creation), noted; true when an earlier
// reading of the same load found another binding's row there: the database only moves forward,
// so the row is the dead host's later binding of that slot, whatever either clock says.
bool qalmHaSlotRowChanged(uint8_t clustId, uint32_t slot, SipRegBindId bindId,
                          const struct timeval &made);
