/*
 * Wraps one process-wide GssEntity, held in g_GssEntity, behind plain functions that check their
 * arguments, log a failure and answer uTrue or uFalse. gssAppInit has to succeed first: it creates
 * and connects the entity, and callers pass the pointer it hands out to the other calls. Tables
 * are then registered by shared memory key, size and offset, changes are handed over with
 * gssAppSync, and gssAppCommit commits. gssAppTerm deletes the entity, after which gssAppInit can
 * build a new one.
 */
#include "platform/Gss/GssApi.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"

Boolean gssAppInit(BkWorld *pWorld, GssEntity **ppEntity) {
  static const char *fn = "gssAppInit";
  if (pWorld == nullptr || ppEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", fn, pWorld == nullptr ? "pWorld" : "ppEntity");
    return uFalse;
  }
  // A repeated call gets the existing entity and its pWorld is not used.
  if (g_GssEntity != nullptr) {
    ULOG(LIBGS, MIN, "<%s> : Already GssEntity is created", fn);
    *ppEntity = g_GssEntity;
    return uTrue;
  }
  GssEntity *e = new (std::nothrow) GssEntity(pWorld);
  // The nothrow new gives null only when memory runs out; a constructor that failed shows in
  // mIsValid. The delete below serves both cases, since deleting null does nothing.
  if (e == nullptr || e->mIsValid != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : new GssEntity() fail", fn);
    delete e;
    return uFalse;
  }
  if (e->mConnect() != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : connectin with DUZI fail", fn);
    delete e;
    return uFalse;
  }
  // Published only once connected, so a failed start leaves the global null and the call can be
  // repeated.
  g_GssEntity = e;
  *ppEntity = e;
  ULOG(LIBGS, DEB2, "<%s> : GssEntity(%p) created", fn, static_cast<void *>(e));
  return uTrue;
}

Boolean gssAppAddTbl(GssEntity *pEntity, key_t shmKey, size_t shmSize, ptrdiff_t tblOffset) {
  static const char *fn = "gssAppAddTbl";
  if (pEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", fn, "pEntity");
    return uFalse;
  }
  // A tblOffset of 0 is accepted; only key and size must be nonzero.
  if (shmKey == 0 || shmSize == 0) {
    ULOG(LIBGS, MIN, "<%s> : %s is zero", fn, shmKey == 0 ? "shmKey" : "shmSize");
    return uFalse;
  }
  return pEntity->mAddTblInfo(shmKey, shmSize, tblOffset);
}

Boolean gssAppAddTblVoid(void *pEntity, key_t shmKey, size_t shmSize, ptrdiff_t tblOffset) {
  return gssAppAddTbl(static_cast<GssEntity *>(pEntity), shmKey, shmSize, tblOffset);
}

Boolean gssAppSync(void *pEntity, void *pInfo) {
  static const char *fn = "gssAppSync";
  if (pEntity == nullptr || pInfo == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", fn, pEntity == nullptr ? "pEntity" : "pInfo");
    return uFalse;
  }
  if (g_GssEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : First gssAppInit()", fn);
    return uFalse;
  }
  // pInfo must point to at least sizeof(GenShmChgInfo) readable bytes; copying them out means it
  // needs no particular alignment.
  GenShmChgInfo info;
  memcpy(&info, pInfo, sizeof(info));
  return g_GssEntity->mSync(&info);
}

Boolean gssAppCommit(GssEntity *pEntity) {
  static const char *fn = "gssAppCommit";
  if (pEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", fn, "pEntity");
    return uFalse;
  }
  if (pEntity->mCommit() != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : Commit fail", fn);
    return uFalse;
  }
  return uTrue;
}

Boolean gssAppChgMaxSyncJob(GssEntity *pEntity, uint32_t maxSyncJob) {
  static const char *fn = "gssAppChgMaxSyncJob";
  if (pEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", fn, "pEntity");
    return uFalse;
  }
  if (pEntity->mSetMaxSyncJob(maxSyncJob) != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : mSetMaxSyncJob fail", fn);
    return uFalse;
  }
  return uTrue;
}

Boolean gssAppChgCommitTimerIntv(GssEntity *pEntity, int64_t intv) {
  static const char *fn = "gssAppChgCommitTimerIntv";
  if (pEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", fn, "pEntity");
    return uFalse;
  }
  if (pEntity->mChgCommitTimerIntv(intv) != uTrue) {
    ULOG(LIBGS, MIN, "<%s> : mChgCommitTimerIntv fail", fn);
    return uFalse;
  }
  return uTrue;
}

Boolean gssAppTerm(GssEntity *pEntity) {
  if (pEntity == nullptr) {
    ULOG(LIBGS, MIN, "<%s> : %s is null", "gssAppTerm", "pEntity");
    return uFalse;
  }
  // Cleared before the delete, so that gssAppSync refuses and gssAppInit creates anew instead of
  // using a freed entity.
  if (g_GssEntity == pEntity) g_GssEntity = nullptr;
  delete pEntity;
  return uTrue;
}
