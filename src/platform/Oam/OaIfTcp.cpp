/*
 * Moves OAM packs over TCP in TPKT frames, with one OaIfTcpEntity per connection, held in the
 * mEntityList of OaIfTcp. mInit requests a connection to each configured peer and can also listen.
 * On an outgoing connection this side sends a registration first; an accepted one must deliver a
 * registration with a configured id before a timer closes it. Stream callbacks enter through
 * sTcpReadFn and sTcpEventFn and go on to onRead and onEvent. The entities share the transport's
 * single send buffer mMsg, so packs are built and sent one at a time.
 */
#include "platform/Oam/OaIfTcp.h"

#include <cstring>
#include <new>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Oam/OaUtilInt.h"

// ---- one connection

OaIfTcpEntity::OaIfTcpEntity(BkWorld *pBk, oaIfTcpEntityTermCb termCb, void *pUserPtr,
                             BkCTCPParamsTPKT *pMsg, OaRtn *pRetCode) {
  mIsValid = uFalse;
  const char *missing = pBk == nullptr        ? "pBk"
                        : termCb == nullptr   ? "termCb"
                        : pUserPtr == nullptr ? "pUserPtr"
                        : pMsg == nullptr     ? "pMsg"
                                              : nullptr;
  if (missing != nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", missing);
    if (pRetCode != nullptr) *pRetCode = oaRtnInvalidParm;
    return;
  }
  // Wipes the object before the other fields are set. mConnId starts at 0 as well, and an accepted
  // connection keeps that value until it registers.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  mBk = pBk;
  mCbInfo.mCb = termCb;
  mCbInfo.mUserPtr = pUserPtr;
  mMsg = pMsg;
  mIsValid = uTrue;
  if (pRetCode != nullptr) *pRetCode = oaRtnSuccess;
}

OaIfTcpEntity::~OaIfTcpEntity() {
  // mTerm cancels the timer and requests a disconnect. Code that knows the connection is already
  // gone sets mTcpConn to null before the delete, and then only the timer is cancelled.
  if (mTcpConn != nullptr)
    mTerm();
  else
    mSetTimer(uFalse);
}

bool OaIfTcpEntity::mHolds(BkCTCPConn *conn) const {
  // The pointer alone does not identify a connection: the key saved with it must still match, so
  // an object at the same address with another mMagicKey is not taken for this one.
  return conn != nullptr && conn == mTcpConn && conn->mMagicKey == mTcpKey;
}

OaRtn OaIfTcpEntity::request() {
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  char host[OA_IF_NAME_LEN];
  snprintf(host, sizeof(host), "%s", mDstHostInfo.mName);
  BkCTCPConn *conn = nullptr;
  // Success means only that the request was taken; the outcome comes as an event to
  // OaIfTcp::onEvent.
  BkRtn r = bkCTCPRequestConnection(mTcpEntity, bkIPvModeAll, host, mDstHostInfo.mPort, nullptr, 0,
                                    this, &opt, &conn);
  if (r != bkRtn_SUCCESS || conn == nullptr) {
    OALOG(MIN, "request connection fail(%s)", oaUtilBkRtn2Str(r));
    mTcpConn = nullptr;
    return oaRtnFail;
  }
  mTcpConn = conn;
  // Saved next to the pointer for mHolds. A reconnect replaces both, so an event for the earlier
  // connection no longer finds this entity.
  mTcpKey = conn->mMagicKey;
  return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mInit(BkCTCPEntity *pTcpEntity, OaIfHostInfo *pDstHost, OaIfBlkInfo *pDstBlk,
                           uint8_t hostId, uint32_t dstSysId, OaIfHostInfo *pLocalHost) {
  // mIsInit turns true in mSetConnected, not here, so mSend refuses until the requested connection
  // is up.
  if (mIsInit == uTrue) {
    OALOG(MIN, "invalid state");
    return oaRtnInvalidState;
  }
  if (pTcpEntity == nullptr || pDstHost == nullptr || pDstBlk == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)",
          pTcpEntity == nullptr ? "pTcpEntity" : (pDstHost == nullptr ? "pDstHost" : "pDstBlk"));
    return oaRtnInvalidParm;
  }
  mConnId.mValue = 0;
  oaUtilBlkInfo2BlkPhy(pDstBlk, &mConnId, dstSysId, hostId);
  mConnGetMode = oaIfTcpConnGetInternal;
  mTcpEntity = pTcpEntity;
  if (pLocalHost != nullptr)
    OALOG(DEB2, "local host:%.64s, port:%d", pLocalHost->mName,
          static_cast<int>(pLocalHost->mPort));
  OALOG(DEB2, "dest host:%.64s, port:%d", pDstHost->mName, static_cast<int>(pDstHost->mPort));
  // The name is copied as a whole fixed-size field, so the last byte is forced to NUL in case the
  // source fills it.
  memcpy(mDstHostInfo.mName, pDstHost->mName, sizeof(mDstHostInfo.mName));
  mDstHostInfo.mName[OA_IF_NAME_LEN - 1] = '\0';
  mDstHostInfo.mPort = pDstHost->mPort;
  return request();
}

OaRtn OaIfTcpEntity::mInit(BkCTCPEntity *pTcpEntity, BkCTCPConn *pTcpConn) {
  mTcpEntity = pTcpEntity;
  mConnGetMode = oaIfTcpConnGetExternal;
  mTcpConn = pTcpConn;
  mTcpKey = pTcpConn != nullptr ? pTcpConn->mMagicKey : 0;
  // The peer is not known yet. It has OA_IF_TCP_REG_WAIT_MS to send a registration; otherwise
  // sConnTimeoutFn closes the connection and has the entity dropped.
  mSetTimer(uTrue);
  return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mSetConnected() {
  mSetTimer(uFalse);
  // This version serves outgoing connections, whose mConnId was fixed in mInit; the one with an id
  // serves accepted ones, which learn it from the registration. Each refuses the other kind.
  if (mConnGetMode != oaIfTcpConnGetInternal) {
    OALOG(MIN, "invalid state");
    return oaRtnInvalidState;
  }
  mIsInit = uTrue;
  return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mSetConnected(OaBlkPhy *pConnId) {
  mSetTimer(uFalse);
  if (mConnGetMode != oaIfTcpConnGetExternal || pConnId == nullptr) {
    OALOG(MIN, "invalid state");
    return oaRtnInvalidState;
  }
  mConnId = *pConnId;
  mIsInit = uTrue;
  OALOG(CRIT, "OaIfTcpEntity::mSetConnected> New Conn List(%s)", oaUtilConnId2Str(&mConnId));
  return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mSend(uint8_t *pBuff, uint32_t buffLen) {
  if (mIsInit != uTrue || mTcpConn == nullptr) {
    OALOG(MIN, "invalid state");
    return oaRtnInvalidState;
  }
  // The frame length counts its own 4-byte head: a 100-byte pack gives 104. The field has 16 bits,
  // so buffLen can be at most 65,531; OaIfTcp::mSend applies its limit before calling.
  mMsg->mHead.mPayLoadLen = static_cast<uint16_t>(buffLen + 4);
  // A pack built in place through mGetTxBuffer is already in mBody and needs no copy; memmove
  // covers a source that overlaps it.
  if (pBuff != reinterpret_cast<uint8_t *>(mMsg->mBody)) {
    OALOG(DEB2, "copy buffer(s:%p, d:%p)", static_cast<void *>(pBuff),
          static_cast<void *>(mMsg->mBody));
    memmove(mMsg->mBody, pBuff, buffLen);
  }
  OALOG(DEB2, "sendLen:%d, bodyLen:%d", static_cast<int>(buffLen + 4), static_cast<int>(buffLen));
  BkRtn r = bkCTCPConnSendTPKT(mTcpConn, mMsg, buffLen, uTrue);
  if (r != bkRtn_SUCCESS) {
    OALOG(MIN, "send fail(%s)", oaUtilBkRtn2Str(r));
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mReconnect() {
  BkCTCPConnInfo info;
  if (mTcpConn == nullptr || bkCTCPConnGetInfo(mTcpConn, &info) != bkRtn_SUCCESS) {
    OALOG(MIN, "get connInfo fail");
    return oaRtnFail;
  }
  char st[32];
  OALOG(DEB2, "tcp state:%s", bkCTCPState2Str(info.mState, st));
  if (info.mState == bkCTCPStateCLOSE) bkCTCPRequestDisConn(mTcpEntity, mTcpConn);
  OALOG(DEB2, "dest host:%.64s, port:%d", mDstHostInfo.mName, static_cast<int>(mDstHostInfo.mPort));
  // Uses the host and port stored by mInit. If the request fails, mTcpConn is null and the caller
  // drops the entity.
  return request();
}

OaRtn OaIfTcpEntity::mSetTimer(Boolean enabled) {
  // A running timer is cancelled first, so uTrue restarts the wait, and uFalse with none running
  // changes nothing.
  if (mTimer.mEnabled == uTrue) bkTTmCancel(mTimer.mId);
  mTimer.mEnabled = uFalse;
  mTimer.mId = 0;
  if (enabled != uTrue) return oaRtnSuccess;
  BkTTmInfo ti;
  ti.mTimeMsec = OA_IF_TCP_REG_WAIT_MS;
  ti.mRepeatNum = 1;
  ti.mUserPtr = this;
  ti.mTTmHandle = sConnTimeoutFn;
  ti.mRes = TTM_100Msec;
  unsigned int id = 0;
  if (bkTTmSet(ti, &id) != bkRtn_SUCCESS) {
    OALOG(MIN, "set timer fail");
    return oaRtnFail;
  }
  mTimer.mId = id;
  mTimer.mEnabled = uTrue;
  return oaRtnSuccess;
}

OaRtn OaIfTcpEntity::mTerm() {
  mSetTimer(uFalse);
  // mTcpEntity is null once the transport's mTerm has run, and no disconnect is requested then.
  // Clearing mTcpConn and mIsInit makes later sends fail with oaRtnInvalidState.
  if (mTcpConn != nullptr && mTcpEntity != nullptr) bkCTCPRequestDisConn(mTcpEntity, mTcpConn);
  mTcpConn = nullptr;
  mIsInit = uFalse;
  return oaRtnSuccess;
}

Boolean OaIfTcpEntity::sConnTimeoutFn(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uTrue;
  OaIfTcpEntity *e = static_cast<OaIfTcpEntity *>(tm->mUserPtr);
  // The one-shot timer has fired, so its id is cleared before mTerm could cancel it.
  e->mTimer.mEnabled = uFalse;
  e->mTimer.mId = 0;
  OALOG(MIN, "no registration within %u ms, connection closed", OA_IF_TCP_REG_WAIT_MS);
  e->mTerm();
  // The callback drops this entity from the transport's list, so e must not be touched afterwards;
  // mTerm therefore has to come first.
  e->mCbInfo.mCb(e, e->mCbInfo.mUserPtr);
  return uTrue;
}

// ---- the transport

OaIfTcp::OaIfTcp(BkWorld *pBk, OaIfMgrCbInfo *pCbInfo, OaRtn *pRetCode) {
  mIsValid = uFalse;
  // Set before the argument check, so that the destructor finds null pointers when the constructor
  // returns early.
  mEntityList = nullptr;
  mConfigured = nullptr;
  if (!oaIfArgsOk(pBk, pCbInfo, pRetCode)) return;
  memset(static_cast<void *>(this), 0, sizeof(*this));
  mEntityList = new (std::nothrow) OaIfTcpEntityList();
  if (mEntityList == nullptr) {
    OALOG(MIN, "create mEntityList fail");
    if (pRetCode != nullptr) *pRetCode = oaRtnAllocErr;
    return;
  }
  mCbInfo = *pCbInfo;
  mBk = pBk;
  mIsValid = uTrue;
  if (pRetCode != nullptr) *pRetCode = oaRtnSuccess;
}

OaIfTcp::~OaIfTcp() {
  if (mIsValid == uTrue) mTerm();
  if (mEntityList != nullptr) {
    // Their connections went with the stream entity: only their timers are left.
    for (OaIfTcpEntityCons *c = mEntityList->head; c != nullptr; c = c->cdr)
      if (c->car != nullptr) c->car->mTcpConn = nullptr;
    mEntityList->freePtr();
    delete mEntityList;
  }
  mEntityList = nullptr;
  delete[] mConfigured;
  mConfigured = nullptr;
}

void OaIfTcp::report(OaConnId *id, OaIfEvent event) {
  OALOG(DEB2, "connId(%s) event(%s) callback", oaUtilConnId2Str(id), oaUtilOaIfEvent2Str(event));
  mCbInfo.mEventCb(oaIfTypeTcp, id, event, mCbInfo.mUserPtr);
}

bool OaIfTcp::configured(uint32_t connId) const {
  for (uint32_t k = 0; k < mConfiguredNum; k++)
    if (mConfigured[k] == connId) return true;
  return false;
}

OaRtn OaIfTcp::mInit(OaIfBlkInfo *pBlkInfo, OaIfConnList *pConnList, OaIfTcpInfo *pTcpInfo) {
  OALOG(DEB1, "<BEGIN> %s()", "OaIfTcp::mInit");
  if (pTcpInfo == nullptr || pBlkInfo == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pTcpInfo == nullptr ? "pTcpInfo" : "pBlkInfo");
    return oaRtnInvalidParm;
  }
  oaUtilBlkInfo2BlkPhy(pBlkInfo, &mMyBlkPhy, 255, 0);
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  // this becomes the stream entity's user pointer; sTcpReadFn and sTcpEventFn get it back with
  // bkCTCPGetUserPtr.
  BkRtn r = bkCTCPInit(mBk, bkCTCPEntityTPKT, sTcpReadFn, sTcpEventFn, this, &opt, &mTcpEntity);
  if (r != bkRtn_SUCCESS) {
    mTcpEntity = nullptr;
    OALOG(MIN, "init bkCTCPInit fail(%s)", oaUtilBkRtn2Str(r));
    return oaRtnFail;
  }
  if (pTcpInfo->mIsListen == uTrue) {
    BkCTCPInitServerOpt so;
    bkCTCPInitServerOptSetDefault(&so);
    so.mIsRetry = uTrue;
    char host[OA_IF_NAME_LEN];
    snprintf(host, sizeof(host), "%s", pTcpInfo->mLocalHost.mName);
    r = bkCTCPInitializeServer(mTcpEntity, bkIPvModeAll, host, pTcpInfo->mLocalHost.mPort, this,
                               &so, &mTcpServer);
    if (r != bkRtn_SUCCESS) {
      mTcpServer = nullptr;
      OALOG(MIN, "init bkCTCPInitializeServer fail(%s)", oaUtilBkRtn2Str(r));
      // The stream entity stays in place on this return; mTerm, called at the latest by the
      // destructor, destroys it.
      return oaRtnFail;
    }
  }
  // A missing list means no peers: the transport can still listen, but no id is configured, so no
  // registration passes.
  uint32_t num = pConnList != nullptr && pConnList->mConnInfo != nullptr ? pConnList->mConnNum : 0;
  delete[] mConfigured;
  mConfigured = num > 0 ? new (std::nothrow) uint32_t[num] : nullptr;
  mConfiguredNum = 0;
  for (uint32_t i = 0; i < num; i++) {
    OaIfConnInfo &c = pConnList->mConnInfo[i];
    uint8_t hostId = pConnList->mHostId != nullptr ? pConnList->mHostId[i] : 0;
    if (mConfigured != nullptr) {
      OaBlkPhy id;
      id.mValue = 0;
      oaUtilBlkInfo2BlkPhy(&c.mBlkInfo, &id, c.mSysId, hostId);
      // Recorded before the connection is tried, so a peer whose entity fails below can still
      // connect from its side and register. If the array could not be allocated, outgoing
      // connections go on, but configured() matches nothing.
      mConfigured[mConfiguredNum++] = id.mValue;
    }
    OaRtn er = oaRtnSuccess;
    OaIfTcpEntity *e = new (std::nothrow) OaIfTcpEntity(mBk, sTcpEntityTermFn, this, &mMsg, &er);
    if (e == nullptr || e->mIsValid != uTrue) {
      OALOG(MIN, "create tcp_entity fail(%s)", oaUtilOaRtn2Str(e == nullptr ? oaRtnAllocErr : er));
      delete e;
      continue;
    }
    er = e->mInit(mTcpEntity, &c.mHostInfo, &c.mBlkInfo, hostId, c.mSysId, &pTcpInfo->mLocalHost);
    // One failing peer does not stop the others, and mInit still returns oaRtnSuccess. An entity
    // that did not get into the list has to be deleted here.
    if (er != oaRtnSuccess) {
      OALOG(MIN, "init tcp_entity fail(%s)", oaUtilOaRtn2Str(er));
      delete e;
      continue;
    }
    if (mEntityList->push(&e) != uTrue) {
      OALOG(MIN, "push tcp_entity fail");
      delete e;
      continue;
    }
    OALOG(CRIT, "OaIfTcp::mInitTcpConn> New Conn List(%s)", oaUtilConnId2Str(&e->mConnId));
    // Only Init is reported here; Connected follows from onEvent once the connection is up.
    report(&e->mConnId, oaIfEventInit);
  }
  OALOG(DEB1, "<END> %s()", "OaIfTcp::mInit");
  return oaRtnSuccess;
}

OaRtn OaIfTcp::mGetTxBuffer(OaIfTxBuffer *pRet) {
  if (pRet == nullptr) {
    OALOG(MIN, "invalid parameter(pRet=null)");
    return oaRtnInvalidParm;
  }
  // This is the body of the shared mMsg. mSendRegMsg writes there too, so a pack left unsent can
  // be overwritten when a connection comes up.
  pRet->mBuffLen = OA_IF_TCP_MAX_PACK;
  pRet->mBuff = reinterpret_cast<uint8_t *>(mMsg.mBody);
  return oaRtnSuccess;
}

OaIfTcpEntity *OaIfTcp::mFindEntity(BkCTCPConn *pConn) {
  if (mEntityList == nullptr) return nullptr;
  for (OaIfTcpEntityCons *c = mEntityList->head; c != nullptr; c = c->cdr) {
    if (c->car != nullptr && c->car->mHolds(pConn)) {
      OALOG(DEB2, "found entity:%p", static_cast<void *>(c->car));
      return c->car;
    }
  }
  return nullptr;
}

OaIfTcpEntity *OaIfTcp::mFindEntity(OaBlkPhy *pConnId) {
  if (mEntityList == nullptr || pConnId == nullptr) return nullptr;
  for (OaIfTcpEntityCons *c = mEntityList->head; c != nullptr; c = c->cdr) {
    if (c->car == nullptr) continue;
    OALOG(DEB2, "OaIfTcp::mFindEntity> pConn(%s)", oaUtilConnId2Str(pConnId));
    OALOG(DEB2, "OaIfTcp::mFindEntity> ListConn(%s)", oaUtilConnId2Str(&c->car->mConnId));
    if (c->car->mConnId.mValue == pConnId->mValue) return c->car;
  }
  return nullptr;
}

OaRtn OaIfTcp::mGetMsgId2ConnId(OaMsgId *pMsgId, OaBlkPhy *pConnId) {
  if (pMsgId == nullptr || pConnId == nullptr) return oaRtnInvalidParm;
  *pConnId = pMsgId->mBlk;
  return oaRtnSuccess;
}

OaRtn OaIfTcp::mSendRegMsg(OaIfTcpEntity *pEntity) {
  if (pEntity == nullptr) return oaRtnInvalidParm;
  OaMsgPackHeader pack;
  memset(&pack, 0, sizeof(pack));
  // The pack holds one message without a body: mMsgSize counts just its header, and mBodySize is
  // 0.
  pack.mMsgNum = 1;
  pack.mMsgSize = OA_MSG_HEADER_LEN;
  OaMsgHeader h;
  memset(&h, 0, sizeof(h));
  h.mType = oaMsgTypeIfRegister;
  h.mDstId.mBlk = pEntity->mConnId;
  h.mDstId.mMod = oaModIdIf;
  // onRead takes the connection id from the source block of a registration, so this transport's
  // own id goes there.
  h.mSrcId.mBlk = mMyBlkPhy;
  h.mSrcId.mMod = oaModIdIf;
  h.mBodySize = 0;
  memcpy(mMsg.mBody, &pack, sizeof(pack));
  memcpy(mMsg.mBody + sizeof(pack), &h, sizeof(h));
  return pEntity->mSend(reinterpret_cast<uint8_t *>(mMsg.mBody), OA_IF_TCP_REG_LEN);
}

OaRtn OaIfTcp::mSend(OaBlkPhy *pConnId, uint8_t *pBuff, uint32_t buffLen) {
  if (pConnId == nullptr || pBuff == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pConnId == nullptr ? "pConnId" : "pBuff");
    return oaRtnInvalidParm;
  }
  // A frame the peer's stream transport would refuse is not sent at all.
  if (buffLen > OA_IF_TCP_MAX_PACK) {
    OALOG(MIN, "invalid parameter(buffLen:%u > max:%u)", buffLen, OA_IF_TCP_MAX_PACK);
    return oaRtnInvalidParm;
  }
  // An entity is also found before its first connection is up; its own mSend then returns
  // oaRtnInvalidState.
  OaIfTcpEntity *e = mFindEntity(pConnId);
  if (e == nullptr) {
    OALOG(MIN, "not exist connid");
    return oaRtnNotExist;
  }
  OaRtn r = e->mSend(pBuff, buffLen);
  if (r != oaRtnSuccess) OALOG(MIN, "send fail(%s)", oaUtilOaRtn2Str(r));
  return r;
}

OaRtn OaIfTcp::mDisconnAllGClientConn() {
  char text[512];
  OALOG(CRIT, "OaIfTcp::mDisconnAllGClientConn> Server Disconnect Start");
  if (mTcpServer != nullptr) {
    bkCTCPConnPrintInfo(mTcpServer, text, sizeof(text));
    BkRtn r = bkCTCPRequestDisConn(mTcpEntity, mTcpServer);
    if (r != bkRtn_SUCCESS)
      OALOG(CRIT, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) NOK(%d)", text,
            static_cast<int>(r));
    else
      OALOG(CRIT, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) OK", text);
    mTcpServer = nullptr;
  }
  OALOG(CRIT, "OaIfTcp::mDisconnAllGClientConn> GClient Disconnect Start");
  for (OaIfTcpEntityCons *c = mEntityList->head; c != nullptr; c = c->cdr) {
    OaIfTcpEntity *e = c->car;
    if (e == nullptr || e->mTcpConn == nullptr) continue;
    bkCTCPConnPrintInfo(e->mTcpConn, text, sizeof(text));
    OALOG(INFO, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s)", text);
    // Outgoing connections are only logged; just the accepted ones are closed.
    if (e->mConnGetMode != oaIfTcpConnGetExternal) continue;
    BkRtn r = bkCTCPRequestDisConn(mTcpEntity, e->mTcpConn);
    if (r != bkRtn_SUCCESS)
      OALOG(CRIT, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) NOK(%d)", text,
            static_cast<int>(r));
    else
      OALOG(CRIT, "OaIfTcp::mDisconnAllGClientConn> TcpConn(%s) OK", text);
    // The entity stays in the list, but with a null pointer mHolds no longer matches, so later
    // events for this connection are ignored.
    e->mTcpConn = nullptr;
  }
  return oaRtnSuccess;
}

OaRtn OaIfTcp::mTerm() {
  // The listener is disconnected while the stream entity still exists, since the call needs both.
  if (mTcpServer != nullptr && mTcpEntity != nullptr) bkCTCPRequestDisConn(mTcpEntity, mTcpServer);
  mTcpServer = nullptr;
  if (mTcpEntity != nullptr) bkCTCPDestroy(mTcpEntity);
  mTcpEntity = nullptr;
  if (mEntityList != nullptr)
    for (OaIfTcpEntityCons *c = mEntityList->head; c != nullptr; c = c->cdr)
      if (c->car != nullptr) {
        // The entities forget both pointers; otherwise their destructors would request a
        // disconnect on a destroyed stream entity. They stay in the list until the transport is
        // deleted, and a second mTerm finds nothing to close.
        c->car->mTcpConn = nullptr;
        c->car->mTcpEntity = nullptr;
      }
  return oaRtnSuccess;
}

void OaIfTcp::drop(OaIfTcpEntity *e) {
  // Treat the entity as gone after this: every caller returns without using it again. On the close
  // paths in onEvent mTcpConn is null by then, so its destructor requests no disconnect.
  if (e != nullptr && mEntityList != nullptr) mEntityList->deletePtr(&e);
}

void OaIfTcp::sTcpEntityTermFn(OaIfTcpEntity *pEntity, void *pUserPtr) {
  if (pEntity == nullptr || pUserPtr == nullptr) return;
  static_cast<OaIfTcp *>(pUserPtr)->drop(pEntity);
}

void OaIfTcp::sTcpReadFn(BkCTCPEntity *entity, BkCTCPConn *conn, char *readBuff,
                         unsigned int readPktLen) {
  void *p = nullptr;
  if (bkCTCPGetUserPtr(entity, &p) != bkRtn_SUCCESS || p == nullptr) return;
  static_cast<OaIfTcp *>(p)->onRead(conn, readBuff, readPktLen);
}

void OaIfTcp::sTcpEventFn(BkCTCPEntity *entity, BkCTCPConn *conn, BkCTCPState state) {
  void *p = nullptr;
  if (bkCTCPGetUserPtr(entity, &p) != bkRtn_SUCCESS || p == nullptr) return;
  static_cast<OaIfTcp *>(p)->onEvent(conn, state);
}

void OaIfTcp::onRead(BkCTCPConn *conn, char *readBuff, unsigned int readPktLen) {
  // The first 4 bytes are the TPKT head, so a shorter read holds no pack.
  if (readBuff == nullptr || readPktLen < 4) return;
  OALOG(DEB2, "recvLen:%d, body:%d", static_cast<int>(readPktLen),
        static_cast<int>(readPktLen) - 4);
  OaIfTcpEntity *e = mFindEntity(conn);
  if (e == nullptr) {
    OALOG(MIN, "not exist tcp_conn(%p)", static_cast<void *>(conn));
    return;
  }
  uint8_t *pack = reinterpret_cast<uint8_t *>(readBuff) + 4;
  uint32_t len = readPktLen - 4;
  // Once registered, a connection's payload goes on without a copy. The frame head carries no
  // message id, so OA_IF_DEFAULT_MSG_ID is passed.
  if (e->mIsInit == uTrue) {
    OALOG(DEB2, "connId(%s) recv(%d) callback", oaUtilConnId2Str(&e->mConnId),
          static_cast<int>(len));
    mCbInfo.mRecvCb(oaIfTypeTcp, &e->mConnId, OA_IF_DEFAULT_MSG_ID, pack, len, mCbInfo.mUserPtr);
    return;
  }
  OALOG(DEB2, "check connid");
  // Only what the frame holds is read: a frame too short for a registration is no registration.
  if (len < OA_IF_TCP_REG_LEN) {
    OALOG(MIN, "invalid msgType(%s)", "short frame");
    OALOG(DEB2, "short first frame(%u bytes) dropped", len);
    return;
  }
  OaMsgPackHeader ph;
  OaMsgHeader h;
  // Copied into locals, not cast in place, because the payload may not be aligned for these
  // structs.
  memcpy(&ph, pack, sizeof(ph));
  memcpy(&h, pack + sizeof(ph), sizeof(h));
  if ((g_logLev & ulog::DEB2) && (g_procMask & ulog::LIBOAMA)) oaUtilPrintMsgPack(&ph);
  // A wrong first frame is dropped but the connection stays open; the timer runs on, so a valid
  // registration can still follow in time.
  if (h.mType != oaMsgTypeIfRegister) {
    OALOG(MIN, "invalid msgType(%s)", oaUtilMsgType2Str(h.mType));
    return;
  }
  OaBlkPhy id;
  mGetMsgId2ConnId(&h.mSrcId, &id);
  // An unknown id gets no further than this: mIsInit stays false, the timer runs on, and the
  // peer's packs do not reach mRecvCb.
  if (!configured(id.mValue)) {
    OALOG(MIN, "registration of unconfigured connid(%s) dropped", oaUtilConnId2Str(&id));
    return;
  }
  // Stops the timer and stores the id, so the reports below carry it and the next frame goes
  // straight to mRecvCb.
  e->mSetConnected(&id);
  report(&e->mConnId, oaIfEventInit);
  report(&e->mConnId, oaIfEventConnected);
}

void OaIfTcp::onEvent(BkCTCPConn *conn, BkCTCPState state) {
  BkCTCPConnInfo info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  if (conn == nullptr || bkCTCPConnGetInfo(conn, &info) != bkRtn_SUCCESS) return;
  OALOG(DEB2, "state:%s, choice:%d", oaUtilTCPState2Str(state), static_cast<int>(info.mChoice));
  bool accepted = info.mChoice == bkCTCPChoiceGClient;
  switch (state) {
    case bkCTCPStateCONNECTED: {
      if (accepted) {
        OaRtn er = oaRtnSuccess;
        OaIfTcpEntity *e =
            new (std::nothrow) OaIfTcpEntity(mBk, sTcpEntityTermFn, this, &mMsg, &er);
        if (e == nullptr || e->mIsValid != uTrue) {
          OALOG(MIN, "create tcp_entity fail(%s)",
                oaUtilOaRtn2Str(e == nullptr ? oaRtnAllocErr : er));
          delete e;
          bkCTCPRequestDisConn(mTcpEntity, conn);
          return;
        }
        OALOG(DEB2, "create entity:%p", static_cast<void *>(e));
        // Nothing is reported yet, as the peer has no id until its registration arrives in onRead.
        // mInit starts the timer for that wait; the delete below would cancel it.
        e->mInit(mTcpEntity, conn);
        if (mEntityList->push(&e) != uTrue) {
          OALOG(MIN, "push tcp_entity fail");
          // Cleared so that the destructor does not disconnect; the request after the delete is
          // then the only one.
          e->mTcpConn = nullptr;
          delete e;
          bkCTCPRequestDisConn(mTcpEntity, conn);
        }
        return;
      }
      OaIfTcpEntity *e = mFindEntity(conn);
      if (e == nullptr) return;
      // The order matters: mSetConnected lets mSend through, and the registration must go out
      // before Connected is reported, because the callback may send packs and an accepting side
      // expects a registration first.
      e->mSetConnected();
      mSendRegMsg(e);
      report(&e->mConnId, oaIfEventConnected);
      return;
    }
    case bkCTCPStateCLOSE:
    case bkCTCPStateABORT:
    case bkCTCPStateBADDATA: {
      OALOG(MIN, "state check [%d]", static_cast<int>(state));
      OaIfTcpEntity *e = mFindEntity(conn);
      if (e == nullptr) return;
      // Reported while the entity still exists, as the callback gets a pointer to its id.
      report(&e->mConnId, oaIfEventDisconnected);
      // The user may have ended the transport's entity list in the callback: look again.
      e = mFindEntity(conn);
      if (e == nullptr) return;
      // An accepted peer has to come back by itself, so its entity goes; for an outgoing one this
      // side requests again and keeps entity and id.
      if (e->mConnGetMode == oaIfTcpConnGetExternal) {
        e->mTcpConn = nullptr;
        drop(e);
      } else if (e->mReconnect() != oaRtnSuccess) {
        OALOG(MIN, "reconnect fail");
        // mReconnect can fail before request() has replaced the old pointer, so it is cleared here
        // to keep the destructor from disconnecting it.
        e->mTcpConn = nullptr;
        drop(e);
      }
      return;
    }
    case bkCTCPStateCANCEL: {
      // From here on an outgoing connection is retried as after a close, but without a
      // Disconnected report.
      if (accepted) return;
      OaIfTcpEntity *e = mFindEntity(conn);
      if (e == nullptr) return;
      if (e->mReconnect() != oaRtnSuccess) {
        OALOG(MIN, "reconnect fail");
        e->mTcpConn = nullptr;
        drop(e);
      }
      return;
    }
    default:
      return;
  }
}
