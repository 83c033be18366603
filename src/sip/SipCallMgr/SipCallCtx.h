// Operations on one call record, in place in the call table: initialisation, state and time
// stamps, the dialog list, the release cause, taking, finding, writing back and freeing slots,
// and the release protocol that ends a call with the one message its state allows.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCallMgr/SipCallType.h"

// ---- the record

// A freshly taken record becomes a call of callType in callState whose first dialog is dlgId
// with the given tags (null: left as they are); it takes the manager's current parameters.
Boolean sipCallInitCtx(SipCallCtx *pCallCtx, SipCallType callType, SipDlgId dlgId,
                       SipCallState callState, char *toTag, char *fromTag);
// Entering Rejected, Canceled or Released also sets isTerminating, which stays.
void sipCallSetState(SipCallCtx *pCallCtx, SipCallState state);
// Stamps time id with the wall clock; a set stamp stays unless isForced.
void sipCallSetTime(SipCallCtx *pCallCtx, SipCallTimeId id, Boolean isForced);

// ---- the dialog list

Boolean sipCalllGetDlgTag(SipCallCtx *pCallCtx, SipDlgId dlgId, char **ppDlgTag);
// The dialog a message with these tags belongs to: by toTag, then fromTag among several.
Boolean sipCallGetDlgId(SipCallCtx *pCallCtx, char *toTag, char *fromTag, SipDlgId *pDlgId);
// dlgId 0: takes a free entry (counted in mDlgCnt, never past 5); otherwise finds dlgId.
Boolean sipCallGetDlgIdx(SipCallCtx *pCallCtx, unsigned char *pDlgIdx, SipDlgId dlgId);
Boolean sipCallSetDlgInfo(SipCallCtx *pCallCtx, unsigned char dlgIdx, SipDlgId dlgId, char *toTag,
                          char *fromTag);
Boolean sipCallClrDlgInfo(SipCallCtx *pCallCtx, unsigned char dlgIdx);
// Entry dlgIdx survives; the call lets go of every other dialog.
Boolean sipCallDetermineDlg(SipCallCtx *pCallCtx, unsigned char dlgIdx);

// ---- the release cause: the first one recorded stays

void sipCallSetRelCause(SipCallCtx *pCallCtx, SipCallRelLoc loc, SipCallRelCause cause);

// ---- slots of the call table

// A new zeroed record with a fresh id in a free slot of the cluster's plane.
Boolean sipCallGetCtx(unsigned char clustId, unsigned char instId, SipCallCtx **ppCallCtx);
// A whole record into free slot uid of the cluster's plane; its id must name that slot.
Boolean sipCallSetCtx(unsigned char clustId, int uid, SipCallCtx *pCallCtx);
Boolean sipCallFindCtx(SipCallId callId, SipCallCtx **ppCallCtx);
// Optionally stops the timers, unbinds the call from its dialogs and frees the slot.
// Requests the call's dialogs sent or received still waiting for their final answer.
uint32_t sipCallCountOwed(const SipCallCtx *pCallCtx);
Boolean sipCallRemoveCtx(SipCallCtx *pCallCtx, Boolean stopTimer);
Boolean sipCallRemoveCtx(SipCallId callId, Boolean stopTimer);
Boolean sipCallRemoveCtxNoDlgUnbind(SipCallCtx *pCallCtx, Boolean stopTimer);
// Reports the record's current bytes to the mate.
Boolean sipCallSyncCtx(SipCallCtx *pCallCtx);

// ---- release

// CANCEL, 500 to the INVITE or BYE by state and leg, handed to the state machine as the
// matching command; uFalse when the state has nothing to release or building fails.
Boolean sipCallReleaseProtocol(SipCallCtx *pCallCtx);
