// The flat interface of the shared-memory sync client. Every operation returns uTrue on
// success and logs its failures under LIBGS.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkWorld.h"
#include "base/Gen/GenUtil.h"
#include "platform/Gss/GssEntity.h"

// Creates the process's client and requests its connection; a second call hands back the first.
Boolean gssAppInit(BkWorld *pWorld, GssEntity **ppEntity);
// Registers one replicated table: the key and size of its segment and its offset inside.
Boolean gssAppAddTbl(GssEntity *pEntity, key_t shmKey, size_t shmSize, ptrdiff_t tblOffset);
Boolean gssAppAddTblVoid(void *pEntity, key_t shmKey, size_t shmSize, ptrdiff_t tblOffset);
// Change callback of every replicated table: pInfo is a GenShmChgInfo, queued into the process's
// client whatever pEntity names.
Boolean gssAppSync(void *pEntity, void *pInfo);
// Sends the queued changes at once.
Boolean gssAppCommit(GssEntity *pEntity);
Boolean gssAppChgMaxSyncJob(GssEntity *pEntity, uint32_t maxSyncJob);
// Restarts the commit timer with intv ms (not kept: a new connection starts 100 ms again).
Boolean gssAppChgCommitTimerIntv(GssEntity *pEntity, int64_t intv);
// Stops the timers, closes the connection and frees the client.
Boolean gssAppTerm(GssEntity *pEntity);
