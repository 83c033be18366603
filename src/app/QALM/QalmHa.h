// The application's share of a virtual cluster's switch-over: what leaves the active side, and
// what the standby side takes over from the replicated contexts once the SIP managers have said
// which bindings, call legs and subscriptions they still hold.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <utility>
#include <vector>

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

// After a take-over the cluster's rows are read again until they stop changing (the dead host's
// DBRM may still be committing), and a take-over whose read failed loads them later, trying
// again with a growing wait (1 s to 8 s) until the database answers; meanwhile a request that
// may need a binding not yet known is answered 503 and the cluster's row writes are held.
// uTrue while that window is open; *retryAfter (when given): the seconds a client is told to
// wait.
Boolean qalmHaBindLoadPending(uint8_t clustId, uint32_t *retryAfter);
// Each second: a window whose timer could not be set before its rows were loaded gets it set
// again (the window stays open meanwhile).
void qalmHaWindowTick();
// Test seam: every cluster's window closed without a line, its timer cancelled.
void qalmHaWindowResetForTest();
// Test seam: the cluster's window opened as a take-over opens it, no read of the rows to come.
void qalmHaWindowOpenForTest(uint8_t clustId);
// Test seam: the rows a step of a window's read takes (0: the default).
void qalmHaWindowPageRowsForTest(uint32_t rows);
// While that load reads the rows again: a binding ended here (de-registered, expired), made at
// made, is noted, and is not brought back from its row, which stays until its delete lands.
void qalmHaBindEnded(SipRegBindId bindId, const struct timeval &made);
bool qalmHaBindEndedHere(uint8_t clustId, SipRegBindId bindId, const struct timeval &made);
// A binding of this slot ended here while the window is open and its delete, by slot, already
// went to DBRM: it may still land after a row the mate wrote later into the same slot. The held
// requests of the slot's ended bindings are dropped first (they never went).
bool qalmHaSlotEndedHere(uint8_t clustId, uint32_t slot);
// The binding's row requests held in the window and never sent are dropped (it ended in favour
// of a row the dead host wrote); a binding whose row the take-over wrote again is then no longer
// counted as written. Their count.
size_t qalmHaDropHeld(uint8_t clustId, SipRegBindId bindId);
// The registrar wrote the binding's row for a change here (a refresh) while the window is open.
// The take-over's own write of its row from the segments, and a write again of a row the queue
// gave up, are not such changes and do not call it.
void qalmHaWroteHere(SipRegBindId bindId);
// The binding changed here while the window is open (a refresh, its row write held): later than
// anything of the dead host's, whose requests all date from before the take-over. The take-over's
// own write of its row from the segments is not such a change: it is older than the dead host's
// later rows. What became of the write since (given up, dropped) does not matter.
bool qalmHaChangedHere(uint8_t clustId, SipRegBindId bindId);
// What an earlier reading of the same window found in a slot.
struct QalmHaSlotSeen {
  bool mSeen = false;
  SipRegBindId mBindId = 0;
  struct timeval mMade = {0, 0};
  uint64_t mImage = 0;
};
// The row a reading finds in a slot (its binding's id and creation; image: what else of the row
// tells a change, its refreshes), noted for the readings after it; returns what the reading
// before found there. Every reading's rows make the digest that tells whether the rows changed
// since the last reading.
QalmHaSlotSeen qalmHaSlotRowSeen(uint8_t clustId, uint32_t slot, SipRegBindId bindId,
                                 const struct timeval &made, uint64_t image);
// A binding taken over gave way to a later duplicate of its contact (the registrar's report):
// while the window is open, the row a reading found for it in its slot is deleted once the
// window ends (no write goes inside it), and a later reading that finds that row unchanged
// leaves it (it would give way again); outside a window a row's binding has its row deleted at
// once.
void qalmHaBindGaveWay(uint8_t clustId, SipRegBindId bindId, const struct timeval &made,
                       bool fromRows);
bool qalmHaRowGaveWay(uint8_t clustId, uint32_t slot, SipRegBindId bindId,
                      const struct timeval &made, uint64_t image);
// After a whole reading: the rows an earlier reading found that this one did not (the dead
// host's DBRM deleted them since), by slot; forgotten here.
std::vector<std::pair<uint32_t, QalmHaSlotSeen>> qalmHaSlotRowsGone(uint8_t clustId);
