// Shadow row requests kept until DBRM confirms them: each request sent (or that could not be
// sent) stays queued, in order, until DBRM answers it done (DB_rsExecSql). A request DBRM
// answers failed, or leaves unanswered for kXdiKeepAnswerMs, is sent again together with every
// later one, in their order, each second until confirmed; one that stays unconfirmed for
// kXdiKeepGiveUpMs is given up with one line for its owner (the caller's tag, a binding id),
// together with the owner's later requests. The caller reports every change as before; the
// queue lives on the event loop of the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Dbm/XdiShadow.h"

constexpr int64_t kXdiKeepAnswerMs = 5000;
constexpr int64_t kXdiKeepGiveUpMs = 120000;
constexpr size_t kXdiKeepMax = 5000;  // requests queued at most; the oldest owner goes first

// Sends the row request (insert, update or delete, as xdiInsertShadow and the others) and keeps
// it; the result is that of the send.
XdiRtn xdiShadowKeepRow(XdiCmd cmd, const XdiTblMeta *tbl, uint8_t vcId, uint32_t rowId,
                        const void *dataPtr, uint64_t tag);
// DBRM's answer (the IPC handler of DB_rsExecSql); a body of another size is dropped.
void xdiShadowKeepAnswer(IpcEntity *ipcEntity, IpcConn *ipcConn, IpcMsg *ipcMsg, void *);
// Sends every kept request again, in order (the link to DBRM came up again).
void xdiShadowKeepResend();
// The periodic step at time nowMs (milliseconds of a monotonic clock): resend or give up.
void xdiShadowKeepTick(int64_t nowMs);
// Registers the answer handler with the entity (once) and starts the one-second step.
Boolean xdiShadowKeepStart(IpcEntity *ipcEntity);

size_t xdiShadowKeptCount();
// Test seams: the queue emptied, and the clock the queue reads (null: the monotonic clock).
void xdiShadowKeepResetForTest();
void xdiShadowKeepSetClockForTest(int64_t (*nowMs)());
