/*
 * Carries packs between a block and its OAM peers over inter-block messaging, TCP or both, and
 * tells the user about link changes. oaIfInit builds the object and then starts the transports its
 * kind needs; later calls go through that object. Both transports call back into sEntityEventCb
 * and sEntityRecvCb, which look the peer up in the shared entity list before the user's callbacks
 * run on the same stack. A send may also add a peer, and then holds its events back until the
 * transport has been tried.
 */
#include "platform/Oam/OaIf.h"

#include <cstring>
#include <new>

#include "base/Bk/BkTTm.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Oam/OaUtilInt.h"

namespace {

// The event the user hears when one transport's status becomes now, the other's being other;
// false when there is none.
bool eventFor(OaIfStatus now, OaIfStatus other, OaIfEvent *event) {
  // A peer counts as connected while one transport is. If TCP drops while IPC is Connected there
  // is no event; when IPC drops too, the user hears Disconnected. Likewise a second transport that
  // connects raises nothing.
  switch (now) {
    case oaIfStatusInit:
      *event = oaIfEventInit;
      return now != other;
    case oaIfStatusConnected:
      *event = oaIfEventConnected;
      return now != other;
    case oaIfStatusDisconnected:
      *event = oaIfEventDisconnected;
      return other == oaIfStatusDisconnected;
    default:
      return false;
  }
}

bool isTcpFirst(OaIfType t) { return t == oaIfTypeTcp || t == oaIfTypeTcp_Ipc; }

}  // namespace

// Failure shows as mIsValid staying uFalse, so the creator must test it. The pointers are cleared
// before the first return, which lets the destructor run on a half-built object.
OaIf::OaIf(BkWorld *pBk, OaIfType ifType, OaIfCbInfo *pCbInfo, Boolean isIpcComm, OaRtn *pRetCode) {
  mIsValid = uFalse;
  mIpc = nullptr;
  mTcp = nullptr;
  mEntityList = nullptr;
  mPending = nullptr;
  mPendingNum = 0;
  if (!oaIfArgsOk(pBk, pCbInfo, pRetCode)) return;
  mBk = pBk;
  mIfType = ifType;
  mCbInfo = *pCbInfo;
  OaIfMgrCbInfo cb = {sEntityEventCb, sEntityRecvCb, this};
  OaRtn r = oaRtnSuccess;
  // Both transports are built for every kind; mInit starts only those in use. The detailed code r
  // goes to the log, while the caller gets oaRtnAllocErr for any failure from here on.
  mIpc = new (std::nothrow) OaIfIpc(pBk, &cb, isIpcComm, &r);
  if (mIpc == nullptr || mIpc->mIsValid != uTrue) {
    OALOG(MIN, "create mIpc fail(%s)", oaUtilOaRtn2Str(mIpc == nullptr ? oaRtnAllocErr : r));
    if (pRetCode != nullptr) *pRetCode = oaRtnAllocErr;
    return;
  }
  mTcp = new (std::nothrow) OaIfTcp(pBk, &cb, &r);
  if (mTcp == nullptr || mTcp->mIsValid != uTrue) {
    OALOG(MIN, "create mTcp fail(%s)", oaUtilOaRtn2Str(mTcp == nullptr ? oaRtnAllocErr : r));
    if (pRetCode != nullptr) *pRetCode = oaRtnAllocErr;
    return;
  }
  mEntityList = new (std::nothrow) OaIfEntityList(OA_IF_ENTITY_NUM, OA_IF_ENTITY_GROW);
  if (mEntityList == nullptr || mEntityList->mIsValid != uTrue) {
    OALOG(MIN, "create mEntityList fail(%s)", oaUtilOaRtn2Str(oaRtnAllocErr));
    if (pRetCode != nullptr) *pRetCode = oaRtnAllocErr;
    return;
  }
  bkTTmInit(pBk, TTM_100Msec);
  mIsValid = uTrue;
  if (pRetCode != nullptr) *pRetCode = oaRtnSuccess;
}

OaIf::~OaIf() {
  delete mEntityList;
  delete mTcp;
  delete mIpc;
  mEntityList = nullptr;
  mTcp = nullptr;
  mIpc = nullptr;
}

OaRtn OaIf::mInit(OaIfBlkInfo *pBlkInfo, OaIfConnList *pConnList, OaIfTcpInfo *pTcpInfo) {
  if (pBlkInfo == nullptr || pTcpInfo == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pBlkInfo == nullptr ? "pBlkInfo" : "pTcpInfo");
    return oaRtnInvalidParm;
  }
  // A null connection list means no connections: an empty one stands in, so the transports are
  // handed a valid pointer.
  OaIfConnList none = {0, nullptr, nullptr};
  OaIfConnList *list = pConnList != nullptr ? pConnList : &none;
  // IPC starts for every kind but oaIfTypeTcp, and TCP for every kind but oaIfTypeIpc. With both,
  // IPC comes first and is not stopped here if TCP then fails; oaIfInit deletes the whole object
  // in that case.
  if (mIfType != oaIfTypeTcp) {
    OaRtn r = mIpc->mInit(pBlkInfo, list);
    if (r != oaRtnSuccess) {
      OALOG(MIN, "init mIpc fail(%s)", oaUtilOaRtn2Str(r));
      return oaRtnFail;
    }
    if (mIfType == oaIfTypeIpc) return oaRtnSuccess;
  }
  OaRtn r = mTcp->mInit(pBlkInfo, list, pTcpInfo);
  if (r != oaRtnSuccess) {
    OALOG(MIN, "init mTcp fail(%s)", oaUtilOaRtn2Str(r));
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

OaRtn OaIf::mTerm() {
  if (mIpc != nullptr && mIpc->mIsValid == uTrue) mIpc->mTerm();
  if (mTcp != nullptr && mTcp->mIsValid == uTrue) mTcp->mTerm();
  return oaRtnSuccess;
}

OaIfEntity *OaIf::mFindEntity(OaConnId *pConnId) {
  if (mEntityList == nullptr || pConnId == nullptr) return nullptr;
  OALOG(DEB2, "find connid:%s", oaUtilConnId2Str(pConnId));
  // The scan ends at the smaller bound: with mMaxEleId 3 and mMaxEleNum 20 it tries ids 0, 1 and
  // 2. Ids without an entry are skipped.
  uint32_t top = mEntityList->mMaxEleId < mEntityList->mMaxEleNum ? mEntityList->mMaxEleId
                                                                  : mEntityList->mMaxEleNum;
  for (uint32_t i = 0; i < top; i++) {
    OaIfEntity *e = nullptr;
    if (mEntityList->mFind(i, &e, nullptr) != uTrue || e == nullptr) continue;
    OALOG(DEB2, "OaIf::mFindEntity> mConnId(%s,%d)", oaUtilConnId2Str(&e->mConnId),
          static_cast<int>(i));
    OALOG(DEB2, "OaIf::mFindEntity> pConnId(%s,%d)", oaUtilConnId2Str(pConnId),
          static_cast<int>(i));
    if (e->mConnId.mValue == pConnId->mValue) {
      OALOG(DEB2, "exist entity");
      return e;
    }
  }
  OALOG(DEB2, "not exist entity");
  return nullptr;
}

// Does not look for an existing entry, so callers first make sure with mFindEntity that the peer
// is unknown. Both statuses start Disconnected and the given transport's then moves to Init, which
// raises the Init event for a new peer.
OaRtn OaIf::mAddEntity(OaIfType ifType, OaConnId *pConnId) {
  if (pConnId == nullptr) return oaRtnInvalidParm;
  OaIfEntity blank;
  blank.mConnId = *pConnId;
  blank.mStatus.mIpc = oaIfStatusDisconnected;
  blank.mStatus.mTcp = oaIfStatusDisconnected;
  OaIfEntity *e = mEntityList->mSet(&blank, nullptr, nullptr);
  if (e == nullptr) {
    OALOG(MIN, "add entity fail");
    return oaRtnFail;
  }
  mSetStatus(e, ifType, oaIfStatusInit);
  return oaRtnSuccess;
}

// Records one transport's status and derives the user's event from both. Any kind other than
// oaIfTypeIpc counts as TCP. A repeated status yields oaRtnFail and no event, and the callers here
// ignore that code.
OaRtn OaIf::mSetStatus(OaIfEntity *pEntity, OaIfType ifType, OaIfStatus ifStatus) {
  if (pEntity == nullptr) return oaRtnInvalidParm;
  OALOG(DEB0, "status(%s)", oaUtilOaIfStatus2Str(ifStatus));
  bool ipc = ifType == oaIfTypeIpc;
  OaIfStatus &mine = ipc ? pEntity->mStatus.mIpc : pEntity->mStatus.mTcp;
  OaIfStatus other = ipc ? pEntity->mStatus.mTcp : pEntity->mStatus.mIpc;
  if (mine == ifStatus) {
    OALOG(INFO, "same status(%s)", oaUtilOaIfStatus2Str(ifStatus));
    return oaRtnFail;
  }
  // Stored before the callback, so a user who calls back into this object from there meets the new
  // status.
  mine = ifStatus;
  OaIfEvent event;
  if (!eventFor(ifStatus, other, &event)) return oaRtnSuccess;
  // mPending is set only while mSend learns a peer. Two slots are enough, since learn() raises at
  // most Init and Connected.
  if (mPending != nullptr && mPendingNum < 2) {
    mPending[mPendingNum++] = {pEntity, event};
    return oaRtnSuccess;
  }
  OALOG(DEB2, "event callback(connId(%s), ifType(%s), event(%s))",
        oaUtilConnId2Str(&pEntity->mConnId), oaUtilOaIfType2Str(ifType),
        oaUtilOaIfEvent2Str(event));
  mCbInfo.mEventCb(&pEntity->mConnId, event, mCbInfo.mUserPtr);
  return oaRtnSuccess;
}

// Takes a new peer from Disconnected through Init to Connected on the IPC side. TCP is still
// Disconnected, so both steps raise an event. The entry is looked up again because mAddEntity
// returns only a code.
OaIfEntity *OaIf::learn(OaConnId *pConnId) {
  if (mAddEntity(oaIfTypeIpc, pConnId) != oaRtnSuccess) {
    OALOG(MIN, "add entity fail(connid:%s)", oaUtilConnId2Str(pConnId));
    return nullptr;
  }
  OaIfEntity *e = mFindEntity(pConnId);
  if (e != nullptr) mSetStatus(e, oaIfTypeIpc, oaIfStatusConnected);
  return e;
}

OaRtn OaIf::sEntityEventCb(OaIfType ifType, OaConnId *pSrcId, OaIfEvent event, void *pUserPtr) {
  if (pUserPtr == nullptr || pSrcId == nullptr) return oaRtnInvalidParm;
  OaIf *self = static_cast<OaIf *>(pUserPtr);
  OALOG(DEB2, "connId(%s), ifType(%s), event(%s)", oaUtilConnId2Str(pSrcId),
        oaUtilOaIfType2Str(ifType), oaUtilOaIfEvent2Str(event));
  OaIfEntity *e = self->mFindEntity(pSrcId);
  switch (event) {
    case oaIfEventInit:
      // Init is the one event that may introduce a peer. mAddEntity has already set the Init
      // status, so a new entry needs nothing more.
      if (e == nullptr) {
        if (self->mAddEntity(ifType, pSrcId) != oaRtnSuccess) {
          OALOG(MIN, "add entity fail");
          return oaRtnFail;
        }
        return oaRtnSuccess;
      }
      self->mSetStatus(e, ifType, oaIfStatusInit);
      return oaRtnSuccess;
    case oaIfEventConnected:
    case oaIfEventDisconnected:
      if (e == nullptr) {
        OALOG(DEB2, "not exist entity");
        return oaRtnNotExist;
      }
      self->mSetStatus(e, ifType,
                       event == oaIfEventConnected ? oaIfStatusConnected : oaIfStatusDisconnected);
      return oaRtnSuccess;
    default:
      return oaRtnSuccess;
  }
}

OaRtn OaIf::sEntityRecvCb(OaIfType ifType, OaConnId *pSrcId, uint32_t msgId, uint8_t *pBuff,
                          uint32_t buffLen, void *pUserPtr) {
  if (pUserPtr == nullptr || pSrcId == nullptr) return oaRtnInvalidParm;
  OaIf *self = static_cast<OaIf *>(pUserPtr);
  OaIfEntity *e = self->mFindEntity(pSrcId);
  // A TCP peer must have been introduced before, while an unknown IPC sender is learned on the
  // spot. mPending is null here, so the user hears Init and Connected before the pack itself.
  if (e == nullptr) {
    if (ifType == oaIfTypeTcp) {
      OALOG(MIN, "not exist (connid:%s)", oaUtilConnId2Str(pSrcId));
      return oaRtnNotExist;
    }
    e = self->learn(pSrcId);
    if (e == nullptr) {
      OALOG(MIN, "add entity fail");
      return oaRtnFail;
    }
  }
  OALOG(DEB0, "conn status (connid:%s, status:%s)", oaUtilConnId2Str(pSrcId),
        oaUtilOaIfStatus2Str(ifType == oaIfTypeIpc ? e->mStatus.mIpc : e->mStatus.mTcp));
  self->mCbInfo.mRecvCb(pSrcId, msgId, pBuff, buffLen, self->mCbInfo.mUserPtr);
  return oaRtnSuccess;
}

OaRtn OaIf::mSendByIpc(OaBlkPhy *pDstId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen) {
  if (mIpc == nullptr || mIpc->mIsValid != uTrue) {
    OALOG(MIN, "invalid ipc_handle");
    return oaRtnFail;
  }
  return mIpc->mSend(pDstId, msgId, pBuff, buffLen);
}

// The TCP side takes no message id, so the msgId given to mSend is used on the IPC path only.
OaRtn OaIf::mSendByTcp(OaBlkPhy *pDstId, uint8_t *pBuff, uint32_t buffLen) {
  if (mTcp == nullptr || mTcp->mIsValid != uTrue) {
    OALOG(MIN, "invalid tcp_handle");
    return oaRtnFail;
  }
  return mTcp->mSend(pDstId, pBuff, buffLen);
}

OaRtn OaIf::mSend(OaBlkPhy *pDstId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen) {
  if (pDstId == nullptr) {
    OALOG(MIN, "invalid parameter(pDstId=null)");
    return oaRtnInvalidParm;
  }
  Pending held[2];
  bool holding = false;
  if (mFindEntity(pDstId) == nullptr) {
    if (mIfType == oaIfTypeTcp) {
      OALOG(MIN, "not exist (connid:%s)", oaUtilConnId2Str(pDstId));
      return oaRtnNotExist;
    }
    if (mIpc->mIsDestOk(pDstId) != uTrue) {
      OALOG(MIN, "not connected(connid:%s)", oaUtilConnId2Str(pDstId));
      return oaRtnFail;
    }
    // The pack may lie in the transmit buffer a user's send would reuse: its events wait.
    mPending = held;
    mPendingNum = 0;
    holding = true;
    OaIfEntity *e = learn(pDstId);
    // Cleared at once: held is a local array, and events raised during the transmission itself go
    // straight to the user.
    mPending = nullptr;
    if (e == nullptr) {
      OALOG(MIN, "add entity fail");
      return oaRtnFail;
    }
  }
  OaRtn r;
  bool tcpFirst = isTcpFirst(mIfType);
  if (mIfType >= oaIfTypeMax)
    r = oaRtnFail;
  else
    r = tcpFirst ? mSendByTcp(pDstId, pBuff, buffLen) : mSendByIpc(pDstId, msgId, pBuff, buffLen);
  // The code returned is that of the last attempt: for oaIfTypeTcp_Ipc a failed TCP send followed
  // by a good IPC send gives oaRtnSuccess.
  if (r != oaRtnSuccess && (mIfType == oaIfTypeIpc_Tcp || mIfType == oaIfTypeTcp_Ipc))
    r = tcpFirst ? mSendByIpc(pDstId, msgId, pBuff, buffLen) : mSendByTcp(pDstId, pBuff, buffLen);
  if (holding) {
    // The events go out even if the send failed, since the peer is now known. The count is copied
    // and reset first, because a callback may call mSend again, which uses mPendingNum for its own
    // held array.
    uint32_t n = mPendingNum;
    mPendingNum = 0;
    for (uint32_t k = 0; k < n; k++) {
      OALOG(DEB2, "event callback(connId(%s), ifType(%s), event(%s))",
            oaUtilConnId2Str(&held[k].mEntity->mConnId), oaUtilOaIfType2Str(oaIfTypeIpc),
            oaUtilOaIfEvent2Str(held[k].mEvent));
      mCbInfo.mEventCb(&held[k].mEntity->mConnId, held[k].mEvent, mCbInfo.mUserPtr);
    }
  }
  return r;
}

OaRtn OaIf::mGetTxBuffer(OaIfTxBuffer *pRet) {
  if (pRet == nullptr) return oaRtnInvalidParm;
  OaRtn r = isTcpFirst(mIfType) ? mTcp->mGetTxBuffer(pRet) : mIpc->mGetTxBuffer(pRet);
  // With a fallback, a pack must fit both transports.
  if (r == oaRtnSuccess && (mIfType == oaIfTypeIpc_Tcp || mIfType == oaIfTypeTcp_Ipc)) {
    // Only the length of this second buffer matters: with 8000 bytes from the first transport and
    // 4000 from the other, the user gets the first buffer with length 4000. If the other gives
    // none, the length stands.
    OaIfTxBuffer other;
    OaRtn o = isTcpFirst(mIfType) ? mIpc->mGetTxBuffer(&other) : mTcp->mGetTxBuffer(&other);
    if (o == oaRtnSuccess && other.mBuffLen < pRet->mBuffLen) pRet->mBuffLen = other.mBuffLen;
  }
  return r;
}

// ---- flat interface

OaRtn oaIfInit(OaIfInitOpt *pOpt, OaIf **ppNewEntity) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfInit");
  if (pOpt == nullptr) {
    OALOG(MIN, "invalid parameter(pOpt=null)");
    return oaRtnInvalidParm;
  }
  if (ppNewEntity == nullptr) {
    OALOG(MIN, "invalid parameter(ppNewEntity=null)");
    return oaRtnInvalidParm;
  }
  // *ppNewEntity is written only when both construction and mInit succeed. The caller then owns
  // the object and gives it back through oaIfTerm.
  OaRtn r = oaRtnSuccess;
  OaIf *f =
      new (std::nothrow) OaIf(pOpt->mBk, pOpt->mIfType, &pOpt->mCbInfo, pOpt->mIpcInfo.mIsInit, &r);
  if (f == nullptr || f->mIsValid != uTrue) {
    OALOG(MIN, "create OaIf fail(%s)", oaUtilOaRtn2Str(f == nullptr ? oaRtnAllocErr : r));
    delete f;
    return oaRtnAllocErr;
  }
  r = f->mInit(&pOpt->mBlkInfo, &pOpt->mConnList, &pOpt->mTcpInfo);
  if (r != oaRtnSuccess) {
    OALOG(MIN, "init OaIf fail(%s)", oaUtilOaRtn2Str(r));
    delete f;
    return r;
  }
  *ppNewEntity = f;
  OALOG(DEB1, "<END> %s()", "oaIfInit");
  return oaRtnSuccess;
}

OaRtn oaIfTerm(OaIf *pEnt) {
  if (pEnt == nullptr) {
    OALOG(MIN, "invalid parameter(pEnt=null)");
    return oaRtnInvalidParm;
  }
  delete pEnt;
  return oaRtnSuccess;
}

// msgId comes last here but second in mSend; it and buffLen are both uint32_t, so a swap would
// compile unnoticed.
OaRtn oaIfSend(OaIf *pEnt, OaBlkPhy *pDstId, uint8_t *pBuff, uint32_t buffLen, uint32_t msgId) {
  OALOG(DEB1, "<BEGIN> %s()", "oaIfSend");
  if (pEnt == nullptr) {
    OALOG(MIN, "invalid parameter(pEnt=null)");
    return oaRtnInvalidParm;
  }
  OaRtn r = pEnt->mSend(pDstId, msgId, pBuff, buffLen);
  OALOG(DEB1, "<END> %s()", "oaIfSend");
  return r;
}

OaRtn oaIfGetTxBuffer(OaIf *pEnt, OaIfTxBuffer *pRet) {
  if (pEnt == nullptr || pRet == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pEnt == nullptr ? "pEnt" : "pRet");
    return oaRtnInvalidParm;
  }
  return pEnt->mGetTxBuffer(pRet);
}

OaRtn oaIfSetIpcEntity(OaIf *pEnt, IpcEntity *pEntity) {
  if (pEnt == nullptr || pEntity == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pEnt == nullptr ? "pEnt" : "pEntity");
    return oaRtnInvalidParm;
  }
  if (pEnt->mIfType == oaIfTypeIpc) return pEnt->mIpc->mSetIpcEntity(pEntity);
  return oaRtnSuccess;
}

OaRtn oaIfGetIpcEntity(OaIf *pEnt, IpcEntity **ppEntity) {
  if (pEnt == nullptr || ppEntity == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pEnt == nullptr ? "pEnt" : "ppEntity");
    return oaRtnInvalidParm;
  }
  // Only the pure TCP kind is refused: the two mixed kinds start the IPC side as well and pass
  // this test, whatever the log text says.
  if (pEnt->mIfType == oaIfTypeTcp) {
    OALOG(MIN, "invaid state(only ipc mode)");
    return oaRtnInvalidState;
  }
  return pEnt->mIpc->mGetIpcEntity(ppEntity);
}

OaRtn oaIfAddIpcMsgId(OaIf *pEnt, const char *pMsgName, uint32_t msgId) {
  if (pEnt == nullptr || pMsgName == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pEnt == nullptr ? "pEnt" : "pMsgName");
    return oaRtnInvalidParm;
  }
  if (pEnt->mIfType == oaIfTypeTcp) {
    OALOG(MIN, "invaid state(only ipc mode)");
    return oaRtnInvalidState;
  }
  return pEnt->mIpc->mAddMsgId(pMsgName, msgId);
}

OaRtn oaIfChgHostId(OaIf *oaIf, OaBlkPhy *pSrcId, uint32_t hostId) {
  const char *fn = "oaIfChgHostId";
  if (pSrcId == nullptr || oaIf == nullptr || oaIf->mTcp == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)",
          pSrcId == nullptr ? "pSrcId" : (oaIf == nullptr ? "oaIf" : "oaIf->mTcp"));
    return oaRtnInvalidParm;
  }
  // The copy is needed because pSrcId may point into the very entry changed below, and the TCP
  // lookup must still search for the old id.
  OaBlkPhy old = *pSrcId;
  OaIfEntity *e = oaIf->mFindEntity(&old);
  if (e == nullptr) {
    OALOG(MIN, "%s> oaIf->mFindEntity(%s) fail.", fn, oaUtilConnId2Str(&old));
    return oaRtnNotExist;
  }
  OALOG(CRIT, "%s> Before mConnId(%s)", fn, oaUtilConnId2Str(&e->mConnId));
  // Just the low 8 bits are kept: 300 would be stored as 44.
  e->mConnId.mHostId = static_cast<uint8_t>(hostId);
  OALOG(CRIT, "%s> After mConnId(%s)", fn, oaUtilConnId2Str(&e->mConnId));
  // The TCP transport keeps its own entry for the peer, with its own copy of the id, so the host
  // id has to be changed there too.
  OaIfTcpEntity *t = oaIf->mTcp->mFindEntity(&old);
  if (t == nullptr) {
    OALOG(MIN, "%s> oaIf->mTcp->mFindEntity(%s) fail.", fn, oaUtilConnId2Str(&old));
    return oaRtnNotExist;
  }
  OALOG(CRIT, "%s> Before mConnId(%s)", fn, oaUtilConnId2Str(&t->mConnId));
  t->mConnId.mHostId = static_cast<uint8_t>(hostId);
  OALOG(CRIT, "%s> After mConnId(%s)", fn, oaUtilConnId2Str(&t->mConnId));
  return oaRtnSuccess;
}

OaRtn oaIfDisconnGClient(OaIf *oaIf) {
  if (oaIf == nullptr) {
    OALOG(MIN, "invalid parameter(oaIf=null)");
    return oaRtnInvalidParm;
  }
  // mTcp exists whatever the kind, since the constructor builds it each time and oaIfInit hands
  // out no object without it.
  OaRtn r = oaIf->mTcp->mDisconnAllGClientConn();
  if (r != oaRtnSuccess)
    OALOG(MIN, "%s> oaIf->mTcp->mDisconnAllGClientConn(%d) fail.", "oaIfDisconnGClient",
          static_cast<int>(r));
  return r;
}
