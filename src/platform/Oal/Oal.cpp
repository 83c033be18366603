/*
 * Joins an application to the agent library: it builds an OalEntity, which ties the connection
 * interface, the library manager, the shared memory and the log together. Start-up reads the
 * configured destinations, opens the interface towards them and hands the manager the destinations
 * that the wanted libraries use. From then on the entity is the user pointer of the static
 * callbacks: received packs and connection events go from the interface to the manager, while
 * requests, status changes and outgoing messages come back through sOalNotifyCb. A failed start-up
 * is undone through one clean-up routine. The remaining calls work on a finished entity, so
 * oalInit has to succeed first.
 */
#include "platform/Oal/Oal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Oal/AlMgLib.h"
#include "platform/Oal/AlMsrMain.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Scfg/Scfg.h"

// Set by the two ccOalInit forms; oalInit itself works on the caller's pointer and does not touch
// it.
OalEntity *g_OalEntity = nullptr;

// Returns from the enclosing function, so it belongs before anything that would need releasing.
// The do/while makes it one statement, and #p puts the argument's own text in the log.
#define OAL_NULL_CHECK(p, rtn)                      \
  do {                                              \
    if ((p) == nullptr) {                           \
      ALLOG(MIN, "invalid parameter(%s=null)", #p); \
      return rtn;                                   \
    }                                               \
  } while (0)

// ---------------------------------------------------------------- the application's side

OalRtn ccOalCbFn(OalLib libType, OalNotify notify, OalCbParm *pParm, void *userPtr) {
  (void)libType;
  (void)userPtr;
  if (notify == oalNotify_RequestReport) {
    ALLOG(DEB2, "notify reguest(%s)", oalNotify2Str(notify));
  } else if (notify == oalNotify_StatusChanged && pParm != nullptr) {
    ALLOG(DEB2, "status changed(%s)", oalStatus2Str(pParm->mStatus));
  }
  return oalRtn_Success;
}

Boolean ccOalInit(BkWorld *world, char *myBlkName, unsigned myInst, OalCallback cbFn,
                  void *userPtr) {
  // Fixes the choices for a simple application: the trace and test libraries only, no IPC set-up
  // and no statistics table. What a destination does not serve is dropped later in oalInit.
  OalInitOpt opt;
  memset(&opt, 0, sizeof(opt));
  opt.mBk = world;
  opt.mBlkInfo.mName = myBlkName;
  opt.mBlkInfo.mInstId = myInst;
  opt.mLibMask = g_LibMask[oalLib_Trace] | g_LibMask[oalLib_Test];
  opt.mCallbackInfo.mCallback = cbFn != nullptr ? cbFn : ccOalCbFn;
  opt.mCallbackInfo.mUserPtr = userPtr;
  opt.mIsIpcInit = uFalse;
  opt.mStatTableInfo = nullptr;
  // oalInit writes its output only at full success, so after a failure g_OalEntity keeps the value
  // it had before.
  OalRtn r = oalInit(&opt, &g_OalEntity);
  if (r != oalRtn_Success) {
    ALLOG(DEB2, "%s init oal fail(%s)", "ccOalInit", oalRtn2Str(r));
    return uFalse;
  }
  return uTrue;
}

// Adopts an entity that was made elsewhere instead of building one. A null argument clears the
// global and gives uFalse.
Boolean ccOalInit(OalEntity *pEntity) {
  g_OalEntity = pEntity;
  return pEntity != nullptr ? uTrue : uFalse;
}

// ---------------------------------------------------------------- callbacks

OaRtn sOalIfEventCb(OaBlkPhy *pSrcId, OaIfEvent event, void *pUserPtr) {
  OalEntity *pEntity = static_cast<OalEntity *>(pUserPtr);
  if (pEntity == nullptr) {
    ALLOG(MIN, "sOalIfEventCb> pEntity is NULL");
    return oaRtnInvalidParm;
  }
  // Only these two events change a connection state in the manager; other events are accepted and
  // ignored.
  if (event == oaIfEventConnected)
    alMgRecvConnSt(pEntity->mAlMg, pSrcId, alConnStConnected);
  else if (event == oaIfEventDisconnected)
    alMgRecvConnSt(pEntity->mAlMg, pSrcId, alConnStDisconnected);
  return oaRtnSuccess;
}

OaRtn sOalIfRecvCb(OaBlkPhy *pSrcId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen,
                   void *pUserPtr) {
  (void)msgId;
  OalEntity *pEntity = static_cast<OalEntity *>(pUserPtr);
  if (pEntity == nullptr) {
    ALLOG(MIN, "sOalIfRecvCb> pEntity is NULL");
    return oaRtnInvalidParm;
  }
  // The log record comes first and its result is ignored, so a pack that the log writer refuses
  // still reaches the manager.
  oalRecvMsgLogWrite(pBuff, buffLen, pEntity->mOaLog);
  alMgRecvMsg(pEntity->mAlMg, pSrcId, pBuff, buffLen);
  return oaRtnSuccess;
}

// The manager's single way out: it turns the manager's notifications into application callbacks or
// into a send on the interface. A missing parameter block or an unknown type counts as success.
OaRtn sOalNotifyCb(OalLib libType, AlNtfy ntfyType, AlNtfyParm *pParm, void *userPtr) {
  OalEntity *pEntity = static_cast<OalEntity *>(userPtr);
  if (pEntity == nullptr) {
    ALLOG(MIN, "sOalNotifyCb> pEntity is NULL");
    return oaRtnInvalidParm;
  }
  if (pParm == nullptr) return oaRtnSuccess;
  OalCallback cb = pEntity->mCbInfo.mCallback;
  switch (ntfyType) {
    case alNtfyReqRpt: {
      oalReqLogWrite(libType, pParm->mReqRpt, pEntity->mOaLog);
      // The parameter lives on this stack frame, so the application must not keep its address
      // after the callback returns.
      OalCbParm p;
      p.mReqInfo = pParm->mReqRpt;
      if (cb != nullptr) cb(libType, oalNotify_RequestReport, &p, pEntity->mCbInfo.mUserPtr);
      return oaRtnSuccess;
    }
    case alNtfySvcSt: {
      OalCbParm p;
      // The application sees two states only: anything but alSvcStOut is reported as in service.
      p.mStatus = pParm->mSvcSt != alSvcStOut ? oalStatus_InService : oalStatus_OutOfService;
      if (cb != nullptr) cb(libType, oalNotify_StatusChanged, &p, pEntity->mCbInfo.mUserPtr);
      return oaRtnSuccess;
    }
    case alNtfySndAppMsg:
      // The one case whose result depends on the work done: the manager gets the interface's send
      // result back.
      return oaIfSend(pEntity->mOaIf, &pParm->mSndAppMsg.mDmId, pParm->mSndAppMsg.mBuff,
                      pParm->mSndAppMsg.mBuffLen, 0xffffffffu);
    default:
      return oaRtnSuccess;
  }
}

// ---------------------------------------------------------------- start-up

namespace {

// Takes down what a failed start-up made; the caller never sees the handle.
OalRtn giveUp(OalEntity *e, const BaseTYPE *shm) {
  // Works on a half-built entity, because oalInit zeroes it first and a null field means the part
  // was never made. The manager goes before the shared memory and the interface, since it was
  // given the use of both the memory and the interface's transmit buffer. The fixed oalRtn_Fail
  // lets callers return this call directly.
  if (e->mOaLog != nullptr) delete e->mOaLog;
  if (e->mAlMg != nullptr) alMgTerm(e->mAlMg);
  if (shm != nullptr && shm->pShm != nullptr) closeShm(shm->pShm);
  if (e->mOaIf != nullptr) oaIfTerm(e->mOaIf);
  delete[] e->mDmInfo;
  delete[] e->mConnInfo;
  delete e->mOamcList;
  delete e;
  return oalRtn_Fail;
}

// Gives 0 for a missing key as well as for text without leading digits, so callers treat 0 as not
// configured. For example "20" and "20ms" both give 20, and "abc" gives 0.
uint32_t optionValue(const char *key) {
  char *v = nullptr;
  if (oaIfIniGetGeneralValue(key, &v) != oaRtnSuccess || v == nullptr) return 0;
  return static_cast<uint32_t>(strtoul(v, nullptr, 10));
}

}  // namespace

// Falls back to no bundling unless the type is known and its option is not zero. "Queue" with a
// size of 20 gives alMsgBdlTypeQueue and mQSize 20; with a size of 0, or with the type written
// "queue", the type stays alMsgBdlTypeNone. A bad configuration is not an error: the result is
// still success.
OalRtn oalGetMsgBdlInfo(AlMsgBdlInfo *pInfo) {
  OAL_NULL_CHECK(pInfo, oalRtn_NullPointer);
  pInfo->mType = alMsgBdlTypeNone;
  pInfo->uOpt.mMsec = 0;
  char *type = nullptr;
  if (oaIfIniGetGeneralValue("MSG_BDL_TYPE", &type) == oaRtnSuccess && type != nullptr) {
    if (strcmp(type, "Queue") == 0) {
      uint32_t q = optionValue("MSG_BDL_OPT_QSIZE");
      if (q != 0) {
        pInfo->mType = alMsgBdlTypeQueue;
        pInfo->uOpt.mQSize = q;
      }
    } else if (strcmp(type, "Time") == 0) {
      uint32_t ms = optionValue("MSG_BDL_OPT_MSEC");
      if (ms != 0) {
        pInfo->mType = alMsgBdlTypeTime;
        pInfo->uOpt.mMsec = ms;
      }
    }
  }
  ALLOG(DEB2, "MsgBdl(%d), Opt(%d)", static_cast<int>(pInfo->mType),
        static_cast<int>(pInfo->uOpt.mMsec));
  return oalRtn_Success;
}

OalRtn oalInit(OalInitOpt *pOpt, OalEntity **ppNewEntity) {
  ALLOG(DEB1, "<BEGIN> %s", "oalInit");
  OAL_NULL_CHECK(pOpt, oalRtn_NullPointer);
  OAL_NULL_CHECK(ppNewEntity, oalRtn_NullPointer);
  OalEntity *e = new (std::nothrow) OalEntity;
  if (e == nullptr) {
    ALLOG(MAJ, "oalInit> create OalEntity fail");
    return oalRtn_Fail;
  }
  // giveUp relies on these zeroes to tell which parts exist, so this must stay ahead of the first
  // failure exit.
  memset(static_cast<void *>(e), 0, sizeof(*e));
  // The zero left by the memset could pass for a genuine id, so unused entries are marked with -1.
  for (int &id : e->mSemId) id = -1;

  OaIfInitOpt ifOpt;
  memset(static_cast<void *>(&ifOpt), 0, sizeof(ifOpt));
  ifOpt.mBk = pOpt->mBk;
  ifOpt.mCbInfo.mEventCb = sOalIfEventCb;
  ifOpt.mCbInfo.mRecvCb = sOalIfRecvCb;
  ifOpt.mCbInfo.mUserPtr = e;
  // A null name becomes an empty one, and a name too long for the field is cut with its NUL kept.
  snprintf(ifOpt.mBlkInfo.mName, sizeof(ifOpt.mBlkInfo.mName), "%s",
           pOpt->mBlkInfo.mName != nullptr ? pOpt->mBlkInfo.mName : "");
  ifOpt.mBlkInfo.mInstId = pOpt->mBlkInfo.mInstId;
  if (oaIfIniGetIfType(&ifOpt.mIfType) != oaRtnSuccess) {
    ALLOG(MAJ, "oalInit> get if-type fail");
    return giveUp(e, nullptr);
  }
  e->mOamcList = new (std::nothrow) OaIfIniOamcInfoList();
  if (e->mOamcList == nullptr) {
    ALLOG(MAJ, "oalInit> create OamcList fail");
    return giveUp(e, nullptr);
  }
  if (oaIfIniGetOamcInfo(e->mOamcList) != oaRtnSuccess) {
    ALLOG(MAJ, "oalInit> get oamc-info fail");
    return giveUp(e, nullptr);
  }
  // Both tables are sized by the configured list, one slot per entry; the loops below fill them
  // from the front.
  uint32_t n = static_cast<uint32_t>(e->mOamcList->length);
  e->mConnInfo = new (std::nothrow) OaIfConnInfo[n];
  e->mDmInfo = new (std::nothrow) AlDmInfo[n];
  if (e->mConnInfo == nullptr || e->mDmInfo == nullptr) {
    ALLOG(MAJ, "oalInit> create OamcList fail");
    return giveUp(e, nullptr);
  }
  uint32_t k = 0;
  // The bound on k keeps the copy inside the table even if the list and its length should
  // disagree; k is then the number of entries really filled.
  for (auto *c = e->mOamcList->head; c != nullptr && k < n; c = c->cdr, k++) {
    const OaIfIniOamcInfo *o = c->car;
    OaIfConnInfo *ci = &e->mConnInfo[k];
    ci->mBlkInfo = o->mBlkInfo;
    ci->mHostInfo = o->mHostInfo;
    ci->mSysId = o->mSysId;
    ALLOG(DEB3, "oalInit> Blk(%s) Inst(%d) Host(%s) Port(%d) SysId(%d)", ci->mBlkInfo.mName,
          static_cast<int>(ci->mBlkInfo.mInstId), ci->mHostInfo.mName,
          static_cast<int>(ci->mHostInfo.mPort), static_cast<int>(ci->mSysId));
  }
  ifOpt.mConnList.mConnNum = k;
  // The interface gets a pointer to the entity's own table, which therefore stays with the entity
  // and is not a local array.
  ifOpt.mConnList.mConnInfo = e->mConnInfo;
  ifOpt.mConnList.mHostId = nullptr;
  // This host by name; a failed look-up leaves the name empty.
  xHostID hid = 0;
  if (scfgGetMyHostID(&hid) != scfgRtnSucc ||
      scfgGetHostName(hid, ifOpt.mTcpInfo.mLocalHost.mName,
                      sizeof(ifOpt.mTcpInfo.mLocalHost.mName)) != scfgRtnSucc)
    ifOpt.mTcpInfo.mLocalHost.mName[0] = '\0';
  ifOpt.mTcpInfo.mLocalHost.mPort = 0;
  ifOpt.mTcpInfo.mIsListen = uFalse;
  ifOpt.mIpcInfo.mIsInit = pOpt->mIsIpcInit;
  if (oaIfInit(&ifOpt, &e->mOaIf) != oaRtnSuccess) {
    ALLOG(MIN, "oalInit> oaIfInit() fail");
    // Cleared so that giveUp does not terminate an interface whose start failed.
    e->mOaIf = nullptr;
    return giveUp(e, nullptr);
  }
  if (oaIfGetTxBuffer(e->mOaIf, &e->mTxBuffer) != oaRtnSuccess) {
    ALLOG(MIN, "oalInit> oaIfGetTxBuffer() fail");
    return giveUp(e, nullptr);
  }
  e->mCbInfo = pOpt->mCallbackInfo;

  AlInitOpt alOpt;
  memset(static_cast<void *>(&alOpt), 0, sizeof(alOpt));
  alOpt.mBk = pOpt->mBk;
  alOpt.mBlkInfo = pOpt->mBlkInfo;
  // Starts empty and gathers only libraries that some destination serves, so it can end up smaller
  // than the mask the application asked for.
  alOpt.mLibMask = 0;
  alOpt.mNtfyCb.mCb = sOalNotifyCb;
  alOpt.mNtfyCb.mUserPtr = e;
  // The manager writes its outgoing messages into the interface's own transmit buffer, which is
  // why the interface has to be up before the manager.
  alOpt.mAppTx.mBuff = e->mTxBuffer.mBuff;
  alOpt.mAppTx.mBuffLen = e->mTxBuffer.mBuffLen;
  alOpt.mStatTableInfo = pOpt->mStatTableInfo;
  alOpt.mDmList.mDmInfo = e->mDmInfo;
  alOpt.mDmList.mDmInfoNum = 0;
  for (auto *c = e->mOamcList->head; c != nullptr; c = c->cdr) {
    const OaIfIniOamcInfo *o = c->car;
    AlDmInfo *dm = &e->mDmInfo[alOpt.mDmList.mDmInfoNum];
    // A block that cannot be converted is skipped without advancing the count, so the next entry
    // reuses its slot. With three entries of which the second fails, the third lands in slot 1 and
    // the count is 2.
    if (oaUtilBlkInfo2BlkPhy(&o->mBlkInfo, &dm->mDmId, 255, 0) != oaRtnSuccess) continue;
    oalGetMsgBdlInfo(&dm->mBdlInfo);
    for (uint32_t lib = 0; lib < oalLib_Max; lib++) {
      // A library needs its bit in both masks. If the application asks for trace and test and the
      // entry carries only trace, only trace is bound to this destination.
      if ((pOpt->mLibMask & g_LibMask[lib]) == 0 || (o->mMstMask & g_LibMask[lib]) == 0) continue;
      alOpt.mLibMask |= g_LibMask[lib];
      alOpt.mLibInfo[lib].mDmId = dm->mDmId;  // a later entry wins
    }
    // Counts the destination even when none of the wanted libraries matched it.
    alOpt.mDmList.mDmInfoNum++;
  }
  if (alOpt.mDmList.mDmInfoNum == 0) {
    ALLOG(MIN, "oalInit> dmList is 0");
    return giveUp(e, nullptr);
  }
  if (initShm(&alOpt.mShmInfo) == shmRtn_Fail) {
    ALLOG(MIN, "oalInit> getShmUID Fail");
    return giveUp(e, nullptr);
  }
  e->pShm = alOpt.mShmInfo.pShm;
  ALLOG(DEB3, "pEntity->pShm [%p], alOpt.mShmInfo->pShm [%p]", e->pShm, alOpt.mShmInfo.pShm);
  if (alMgInit(&alOpt, &e->mAlMg) != oaRtnSuccess) {
    ALLOG(MIN, "oalInit> alInit() fail");
    e->mAlMg = nullptr;
    // From here on the shared memory exists, so it is passed along to be closed as well.
    return giveUp(e, &alOpt.mShmInfo);
  }
  char name[32];
  snprintf(name, sizeof(name), "%s_OAL.log", pOpt->mBlkInfo.mName);
  if (oalInitLog(0, name, e) != oalRtn_Success) {
    ALLOG(MIN, "oalInit> oalInitLog() fail");
    return giveUp(e, &alOpt.mShmInfo);
  }
  *ppNewEntity = e;
  ALLOG(DEB1, "<END> %s", "oalInit");
  return oalRtn_Success;
}

// Replaces the entity's log with a new one and opens slot idx in it, so slots opened by an earlier
// call are gone. On failure the new log stays in the entity, where giveUp deletes it during
// start-up.
OalRtn oalInitLog(unsigned idx, char *pFileName, OalEntity *pEntity) {
  ALLOG(DEB1, "<BEGIN> %s", "oalInitLog");
  OAL_NULL_CHECK(pFileName, oalRtn_NullPointer);
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  // Deleting null is harmless on the first call, and the field is overwritten at once, with null
  // if the allocation fails.
  delete pEntity->mOaLog;
  pEntity->mOaLog = new (std::nothrow) OaLog();
  if (pEntity->mOaLog == nullptr || pEntity->mOaLog->mIsValid != uTrue) {
    ALLOG(MIN, "new OaLog(%s) fail.", pEntity->mOaLog == nullptr ? "NULL" : "Invalid");
    return oalRtn_Fail;
  }
  const char *home = getenv("QEL_HOME");
  if (home == nullptr) {
    ALLOG(MIN, "getenv(QEL_HOME) fail.");
    return oalRtn_Fail;
  }
  char path[512];
  // With QEL_HOME set to /home/q and the name cc_OAL.log, the path is
  // /home/q/COMMON/log/cc_OAL.log. The directory is not created here.
  snprintf(path, sizeof(path), "%s/COMMON/log/%s", home, pFileName);
  if (pEntity->mOaLog->mSetLogFileName(idx, path) != uTrue) {
    ALLOG(MIN, "mOaLog->mSetLogFileName() fail.");
    return oalRtn_Fail;
  }
  if (pEntity->mOaLog->mOpenLogFile(idx, uTrue) != uTrue) {
    ALLOG(MIN, "mOaLog->mOpenLogFile() fail.");
    return oalRtn_Fail;
  }
  ALLOG(DEB1, "<END> %s", "oalInitLog");
  return oalRtn_Success;
}

// Takes down shared memory, manager and interface in that order. The first failure returns at once
// and leaves the later parts up; a field is set to null only after its part has ended.
OalRtn oalTerm(OalEntity *pEntity) {
  ALLOG(DEB1, "<BEGIN> %s", "oalTerm");
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  ALLOG(DEB3, "pEntity->pShm [%p]", pEntity->pShm);
  if (closeShm(pEntity->pShm) == shmRtn_Fail) {
    ALLOG(MIN, "oalTerm> remove Shm() fail");
    return oalRtn_Fail;
  }
  pEntity->pShm = nullptr;
  if (alMgTerm(pEntity->mAlMg) != oaRtnSuccess) {
    ALLOG(MIN, "oalTerm> alTerm() fail");
    return oalRtn_Fail;
  }
  pEntity->mAlMg = nullptr;
  if (oaIfTerm(pEntity->mOaIf) != oaRtnSuccess) {
    ALLOG(MIN, "oalTerm> oaIfTerm() fail");
    return oalRtn_Fail;
  }
  pEntity->mOaIf = nullptr;
  ALLOG(DEB1, "<END> %s", "oalTerm");
  return oalRtn_Success;
}

// The IPC entity belongs to the connection interface; this call and oalGetIpcEntity just pass it
// through and reduce the interface's result to success or fail.
OalRtn oalSetIpcEntity(OalEntity *pEntity, IpcEntity *pIpcEntity) {
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(pIpcEntity, oalRtn_NullPointer);
  return oaIfSetIpcEntity(pEntity->mOaIf, pIpcEntity) == oaRtnSuccess ? oalRtn_Success
                                                                      : oalRtn_Fail;
}

OalRtn oalGetIpcEntity(OalEntity *pEntity, IpcEntity **ppIpcEntity) {
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  OAL_NULL_CHECK(ppIpcEntity, oalRtn_NullPointer);
  return oaIfGetIpcEntity(pEntity->mOaIf, ppIpcEntity) == oaRtnSuccess ? oalRtn_Success
                                                                       : oalRtn_Fail;
}

namespace {

// Finds the measurement library's entity through the manager's holder table. The result is null
// when there is no manager or the library has no holder, which is the case if it was left out of
// the library mask.
AlMsr *msrEntity(OalEntity *e) {
  if (e->mAlMg == nullptr || e->mAlMg->mLibMnt[oalLib_Msrmt] == nullptr) return nullptr;
  return static_cast<AlMsr *>(e->mAlMg->mLibMnt[oalLib_Msrmt]->mEntity);
}

}  // namespace

// The semaphore belongs to the measurement library, not to this entity. A successful lock is to be
// paired with oalSemUnlock on the same entity, which finds the semaphore in the same way.
OalRtn oalSemLock(OalEntity *pEntity) {
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  if (alMsrSemLock(msrEntity(pEntity)) != oaRtnSuccess) {
    ALLOG(MIN, "alMsrSemLock() is fail");
    return oalRtn_Fail;
  }
  return oalRtn_Success;
}

OalRtn oalSemUnlock(OalEntity *pEntity) {
  OAL_NULL_CHECK(pEntity, oalRtn_NullPointer);
  if (alMsrSemUnlock(msrEntity(pEntity)) != oaRtnSuccess) {
    ALLOG(MIN, "alMsrSemUnlock() is fail");
    return oalRtn_Fail;
  }
  return oalRtn_Success;
}
