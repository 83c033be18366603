// Shadow row requests kept until DBRM confirms them: each request stays queued, in order, until
// DBRM answers it done (DB_rsExecSql). DBRM applies the requests in the order they reach it, so
// a row (its table, cluster and row id) ends with the image of the last one of its requests
// applied, even where this process is gone before the rest: a row's requests go in their order,
// a request only after the earlier ones of its row that wait for a sending (once DBRM answered
// the row's insert failed, one at a time until one is done), and never again once a later one of
// its row went (that one stands for it). A confirmed request makes the older ones
// of its row moot (they are dropped). An update or delete answered failed after its row's insert
// that it overtook, unconfirmed, has the row written again whole through the rewrite function;
// where the caller holds nothing of the row (its binding ended), the row's last unconfirmed
// insert goes again and, once DBRM answered it, a delete, so that the delete finds its row.
// A request DBRM answers failed (at most once a kXdiKeepRetryMs), leaves unanswered for
// kXdiKeepAnswerMs, or that could not be handed to the link goes again, in queue order, at most
// kXdiKeepWindow of them awaiting an answer at a time (the next ones as answers come). While the link to DBRM is
// down nothing is tried: the new requests wait, and all go once the link is back. A request
// unconfirmed for kXdiKeepGiveUpMs is given up together with its owner's later ones (the caller's
// tag, a binding id); the rows given up are written again through the rewrite function at the
// next step that finds DBRM's link up (a row whose binding ended before, deleted after its last
// unconfirmed insert, as above; one whose binding ends before that step, written again from the
// binding as its delete is asked, the delete after it), each row DBRM refused at most
// kXdiKeepRewriteMax times
// (then it is named once and held as a binding without a row). An outage is logged with one line when it starts, one when it ends with its
// counts, and at most one summary line each kXdiKeepLineMs in between. The caller reports every
// change as before; the queue lives on the event loop of the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Util/UOutage.h"
#include "platform/Dbm/XdiShadow.h"

constexpr int64_t kXdiKeepAnswerMs = 5000;
constexpr int64_t kXdiKeepRetryMs = 1000;
constexpr int64_t kXdiKeepGiveUpMs = 120000;
constexpr int64_t kXdiKeepLineMs = kUOutageLineMs;
constexpr size_t kXdiKeepMax = 5000;  // requests queued at most; the oldest owner goes first
constexpr size_t kXdiKeepWindow = 64;
// A row given up that DBRM answered failed is written again this many times at most.
constexpr uint32_t kXdiKeepRewriteMax = 2;

// Sends the row request (insert, update or delete, as xdiInsertShadow and the others) and keeps
// it. The result is that of the send; a row that does not fit a message is refused
// (xdiRtn_INVALID_VALUE, one line) and not kept. While the link to DBRM is known to be down the
// request is kept without a try and reports success: it goes once the link is back, and the
// outage's lines tell of it.
XdiRtn xdiShadowKeepRow(XdiCmd cmd, const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId,
                        const void *dataPtr, uint64_t tag);
// DBRM's answer (the IPC handler of DB_rsExecSql); a body of another size is dropped.
void xdiShadowKeepAnswer(IpcEntity *ipcEntity, IpcConn *ipcConn, IpcMsg *ipcMsg, void *);
// The link to DBRM came up again: every kept request goes again, in order, and the rows given up
// are written again.
void xdiShadowKeepResend();
// The periodic step at time nowMs (milliseconds of a monotonic clock): resend or give up.
void xdiShadowKeepTick(int64_t nowMs);
// Registers the answer handler with the entity (once) and starts the one-second step.
Boolean xdiShadowKeepStart(IpcEntity *ipcEntity);

// Writes the row (vcId, rowId) of a table again from what the process holds, through
// xdiShadowKeepRow; tag names the owner whose request was given up. False when the process holds
// nothing for that row: the row is then deleted.
using XdiShadowKeepRewriteFn = bool (*)(uint8_t vcId, uint32_t rowId, uint64_t tag);
// Without one (null), rows given up are only logged.
void xdiShadowKeepSetRewrite(XdiShadowKeepRewriteFn fn);

size_t xdiShadowKeptCount();
// A virtual cluster's requests held (on) or let go (off): while held, new requests of that
// cluster are kept in order and not sent (nothing is lost, none is given up for the hold's sake
// as long as it lasts less than kXdiKeepGiveUpMs); let go, they go as the link takes them.
void xdiShadowKeepHold(uint8_t vcId, bool on);
bool xdiShadowKeepHeld(uint8_t vcId);
// The owner's requests that are held and were never sent are dropped (its binding ended in
// favour of a row written elsewhere); their count.
size_t xdiShadowKeepDropHeld(uint64_t tag);
// A delete of the owner's row (tag, a binding id) is kept: DBRM has not confirmed it yet.
bool xdiShadowKeepDeleteWaits(uint64_t tag);
// Rows given up and not yet written again.
size_t xdiShadowKeepGivenUpCount();
// Rows DBRM refused at each of their writes: not written again until their binding changes.
size_t xdiShadowKeepRowlessCount();
// Test seams: the queue emptied, and the clock the queue reads (null: the monotonic clock).
void xdiShadowKeepResetForTest();
void xdiShadowKeepSetClockForTest(int64_t (*nowMs)());
// Test seam: every sending goes to fn (with the request number it takes), whose result says
// whether the link took it, and the link counts as up; null: the link to DBRM.
using XdiShadowKeepSendFn = bool (*)(XdiCmd cmd, const XdiTblMeta *tbl, uint8_t vcId,
                                     uint32_t rowId, const void *data, int32_t sqlId);
void xdiShadowKeepSetSendForTest(XdiShadowKeepSendFn fn);
