// Closing stream connections: the close a user asks for, the soft close (sending side shut,
// abortive close after the entity's interval), the hard close, the release of a slot and the
// report of a connection's end.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPInt.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"

void bkCTCPMakeClose(int fd) {
  ULOG(LIBBK, DEB0, "bkCTCPMakeClose(%d)", fd);
  if (fd < 0) return;
  linger lg;
  lg.l_onoff = 1;
  lg.l_linger = 0;
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(fd);
}

void bkCTCPMakeAbort(BkCTCPEntity *entity, BkCTCPConn *conn, BkCTCPState state) {
  ULOG(LIBBK, DEB1, "bkCTCPMakeAbort] start");
  conn->mState = state;
  bool softRunning =
      conn->mConnType == bkCTCPConnTypeTCP && conn->mIsSoftClose == uTrue && conn->mSoftTmID != 0;
  if (!softRunning && entity != nullptr && entity->mHandleEvent != nullptr) {
    const BkCTCPMagicKey key = conn->mMagicKey;
    entity->mHandleEvent(entity, conn, state);
    if (!bkCTCPConnIsSame(conn, entity, key)) {
      ULOG(LIBBK, DEB1, "bkCTCPMakeAbort] end");
      return;
    }
  }
  conn->mClean();
  ULOG(LIBBK, DEB1, "bkCTCPMakeAbort] end");
}

BkRtn bkCTCPRequestDisConn(BkCTCPEntity *pEntity, BkCTCPConn *pConn) {
  BKCTCP_TRACE("bkCTCPRequestDisConn");
  if (pEntity == nullptr || pConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPRequestDisConn : null input(%p,%p)", (void *)pEntity, (void *)pConn);
    return bkRtn_BADARG;
  }
  if (pConn->mState != bkCTCPStateINIT && pConn->mState != bkCTCPStateCONNECTED &&
      pConn->mState != bkCTCPStateLISTEN) {
    ULOG(APP, MIN, "<%s> : Already disconnected. %s", "bkCTCPRequestDisConn", pConn->mPrintInfo());
    return bkRtn_SUCCESS;
  }
  // The close works on the connection's own entity.
  if (pConn->mEntity != nullptr)
    pConn->mEntity->mRequestDisConn(pConn);
  else
    pEntity->mRequestDisConn(pConn);
  return bkRtn_SUCCESS;
}

void BkCTCPEntity::mRequestDisConn(BkCTCPConn *conn) {
  if (conn == nullptr) {
    ULOG(APP, CRIT, "<mRequestDisConn> ERROR: conn is null");
    return;
  }
  if (conn->mEntity == nullptr)
    ULOG(APP, CRIT, "<mRequestDisConn> ERROR: conn(%x) fd(%d) entity is null", bkCTCPPtrHex(conn),
         conn->mFd);
  else
    bkCTCPFlushBeforeClose(conn);
  conn->mClean();
}

void BkCTCPConn::mClean() {
  if (mEntity == nullptr) {
    ULOG(APP, CRIT, "<BkCTCPConn::mClean> Already cleaned conn");
    return;
  }
  if (mConnType == bkCTCPConnTypeTCP && mIsSoftClose == uTrue && mChoice != bkCTCPChoiceServer &&
      mState == bkCTCPStateCONNECTED && mEntity->mIsSoftClose == uTrue)
    mCleanSoft();
  else
    mCleanHard();
}

// Stops the running soft-close timer; a refusal is logged and the id cleared anyway.
static void cancelSoftTimer(BkCTCPConn *conn) {
  BkRtn rtn = bkMTmCancel(conn->mWorld, conn->mSoftTmID);
  if (rtn != bkRtn_SUCCESS)
    ULOG(APP, CRIT, "<BkCTCPConn> bkMTmCancel(%u) Fail. err(%s:%u)", conn->mSoftTmID,
         bkUtilRtn2Str(rtn), (unsigned)rtn);
  else
    ULOG(LIBBK, DEB0, "<BkCTCPConn> bkMTmCancel(%u) OK", conn->mSoftTmID);
  conn->mSoftTmID = 0;
}

void BkCTCPConn::mCleanHard() {
  if (mSoftTmID != 0) {
    ULOG(APP, MIN, "<BkCTCPConn::mCleanHard> TIMER MUST BE CANCELDED!!!");
    cancelSoftTimer(this);
  }
  if (mFd >= 0) bkCTCPMakeClose(mFd);
  mCleanData();
}

// End of a soft close. The timer carries the key of the connection it was set for: a slot
// that has since been released or taken by another connection is left alone.
static Boolean bkPTmConnCleanSoftFn(BkTTm *ptm) {
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(ptm->mUserPtr);
  if (conn == nullptr) return uTrue;
  ULOG(LIBBK, DEB0, "<bkPTmConnCleanSoftFn> conn->mSoftTmID(%d) mFd(%d)", (int)conn->mSoftTmID,
       conn->mFd);
  BkCTCPMagicKey key = 0;
  if (ptm->mArg != nullptr && ptm->mArgSize == sizeof(key)) memcpy(&key, ptm->mArg, sizeof(key));
  if (conn->mEntity == nullptr || conn->mMagicKey != key || conn->mSoftTmID != ptm->mTmID) {
    ULOG(APP, MIN, "<bkPTmConnCleanSoftFn> stale timer(%u) key(0x%llx) conn key(0x%llx)",
         ptm->mTmID, (unsigned long long)key, (unsigned long long)conn->mMagicKey);
    return uTrue;
  }
  conn->mCleanHard();
  return uTrue;
}

void BkCTCPConn::mCleanSoft() {
  if (mSoftTmID != 0) {
    // Asked again while the soft close runs: close now.
    cancelSoftTimer(this);
    if (mFd >= 0) bkCTCPMakeClose(mFd);
    mCleanData();
    return;
  }
  if (mFd < 0) {
    mCleanData();
    return;
  }
  // Soft-close timers run on the world's 10 ms wheel, made ready by the first soft close so
  // that a world whose entities never close softly carries no 10 ms tick.
  BkRtn rtn = bkMTmInit(mWorld, TTM_10Msec);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, CRIT, "<bkCTCPMakeSoftClose> bkMTmInit(TTM_10Msec) Fail. err(%s:%u) --> cleanHard()",
         bkUtilRtn2Str(rtn), (unsigned)rtn);
    mCleanHard();
    return;
  }
  if (shutdown(mFd, SHUT_WR) != 0) {
    ULOG(APP, CRIT, "<bkCTCPMakeSoftClose> shutdown(%d,1) Fail. err(%s) --> cleanHard()", mFd,
         strerror(errno));
    mCleanHard();
    return;
  }
  BkTTmInfo info;
  info.mTimeMsec = mEntity->mSoftIntv;
  info.mRepeatNum = 1;
  info.mUserPtr = this;
  info.mArg = &mMagicKey;
  info.mArgSize = sizeof(mMagicKey);
  info.mTTmHandle = bkPTmConnCleanSoftFn;
  info.mRes = TTM_10Msec;
  info.mChunkSize = 0;
  unsigned int id = 0;
  rtn = bkMTmSet(mWorld, info, &id);
  if (rtn != bkRtn_SUCCESS || id == 0) {
    ULOG(APP, CRIT, "<bkCTCPMakeSoftClose> bkMTmSet(%u) Fail. err(%s:%u) --> cleanHard()",
         mEntity->mSoftIntv, bkUtilRtn2Str(rtn), (unsigned)rtn);
    mCleanHard();
    return;
  }
  mSoftTmID = id;
  ULOG(LIBBK, DEB0, "<bkCTCPMakeSoftClose> bkMTmSet(%u) OK", mEntity->mSoftIntv);
}

void BkCTCPConn::mCleanData() {
  mFd = -1;
  if (mMsg != nullptr) {
    // Held output of a released connection is dropped like its queue.
    if (mMsg->mHoldListed && mWorld != nullptr) mWorld->sDropHeldOut(this);
    mMsg->mInitMsg();
    mMsg = nullptr;
  }
  if (mEntity != nullptr) {
    BkWorld *world = mEntity->mWorld;
    if (mSensorRdFd != nullptr) bkWorldUnregister(world, mSensorRdFd);
    if (mSensorWrFd != nullptr) bkWorldUnregister(world, mSensorWrFd);
    if (mSensorTimer != nullptr) bkWorldUnregister(world, mSensorTimer);
    mSensorRdFd = nullptr;
    mSensorWrFd = nullptr;
    mSensorTimer = nullptr;
    ULOG(LIBBK, DEB0, "mEntity->mConnArray->mReset(%d), conn(0x%x)", (int)mArrId,
         bkCTCPPtrHex(this));
    if (mEntity->mConnArray != nullptr) mEntity->mConnArray->mReset(mArrId);
  }
  mEntity = nullptr;
  mSoftTmID = 0;
}
