// Operations on subscription contexts (slots of the shared store, handed out as pointers that
// callers change in place and report with sipSubsSyncCtx) and on multi-subscription contexts
// (the process-local record that ties up to three subscriptions to one dialog).
//
// Every operation checks its arguments first and logs and fails with nothing changed when one
// is bad. Removal order is always: timers, multi-subscription list, dialog usage, slot.
#pragma once

#include <cstdint>

#include "base/Gen/GenUtil.h"
#include "sip/SipCom/SipMsgType.h"
#include "sip/SipSubsMgr/SipSubsType.h"

// Takes a slot in the cluster's plane, clears it and gives it a new id.
Boolean sipSubsGetCtx(uint8_t clustId, uint8_t instId, SipSubsCtx **ppSubsCtx);
// The cluster's subscription table holds as many subscriptions as it may: no new one until one
// ends.
Boolean sipSubsTableFull(uint8_t clustId);
// Fills a new context; a null evtId is stored as "null", an empty one as empty.
Boolean sipSubsInitCtx(SipSubsCtx *pSubsCtx, SipSubsType subsType, SipDlgId dlgId,
                       SipSubsState subsState, const char *evtId);
// Copies a whole context into a given free slot.
Boolean sipSubsSetCtx(uint8_t clustId, int32_t uid, SipSubsCtx *pSubsCtx);

// By id: the slot must hold this very id (a retaken slot does not answer for the old one).
Boolean sipSubsFindCtx(SipSubsId subsId, SipSubsCtx **ppSubsCtx);
// The subscription of a multi-subscription context whose Event id matches exactly.
Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, const char *evtId, SipSubsCtx **ppSubsCtx);
// The subscription of a multi-subscription context whose last SUBSCRIBE (sipMethod_SUBSCRIBE)
// carried this CSeq, or that sent the NOTIFY of this CSeq (sipMethod_NOTIFY: one of the last
// the dialog sent, or its own last).
Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, SipMethod method, uint32_t cseq,
                       SipSubsCtx **ppSubsCtx);
// A NOTIFY of a subscription in a dialog holding several, by its number: noted before it goes
// (its own trace copy finds it by it), forgotten when it could not go.
void sipSubsNoteNotify(const SipSubsCtx *pSubsCtx, uint32_t cseq);
void sipSubsForgetNotify(const SipSubsCtx *pSubsCtx, uint32_t cseq);
// At the join of a second subscription: the NOTIFYs the dialog's one subscription sent so far
// (its last number and below) stay its own.
void sipSubsNoteSoloNotifies(SipMultiSubsCtx *pMultiSubsCtx, const SipSubsCtx *pSubsCtx);

void sipSubsSetState(SipSubsCtx *pSubsCtx, SipSubsState state);
// Reports the context as changed to the sync client.
Boolean sipSubsSyncCtx(SipSubsCtx *pSubsCtx);

// Removes a context and unbinds its dialog's Subscription usage (when it was the dialog's
// only or last subscription); the caller's subsId becomes 0.
Boolean sipSubsRemoveCtx(SipSubsCtx *pSubsCtx, Boolean stopTimer);
Boolean sipSubsRemoveCtx(SipSubsId subsId, Boolean stopTimer);
// Removes a context and leaves the dialog usage bound.
Boolean sipSubsRemoveCtxNoDlgUnbind(SipSubsCtx *pSubsCtx, Boolean stopTimer);

Boolean sipSubsGetMultiSubsCtx(uint8_t clustId, SipMultiSubsCtx **ppMultiSubsCtx);
Boolean sipSubsSetMultiSubsCtx(uint8_t clustId, int32_t uid, SipMultiSubsCtx *pMultiSubsCtx);
Boolean sipSubsFindMultiSubsCtx(SipMultiSubsId multiSubsId, SipMultiSubsCtx **ppMultiSubsCtx);
Boolean sipSubsRemoveMultiSubsCtx(SipMultiSubsCtx *pMultiSubsCtx);
// Lists a subscription (an id already listed succeeds unchanged; a fourth fails).
Boolean sipSubsUpdateMultiSubsCtxAddSubs(SipMultiSubsCtx *pMultiSubsCtx, SipSubsId subsId);
// Takes a subscription off the list. When the last one leaves, the record is freed and
// *pIsRemoved (may be null) set to uTrue.
Boolean sipSubsUpdateMultiSubsCtxDelSubs(SipMultiSubsCtx *pMultiSubsCtx, SipSubsId subsId,
                                         Boolean *pIsRemoved);
