// Hand-over of connected sockets between entities: take a connection out without closing its
// socket, push a socket in from a hand-over record, or place a copy of a connection record.
#include <cstdio>
#include <cstring>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPInt.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"

// A running soft-close timer belongs to the connection that leaves: it must not fire on the
// freed slot or follow the socket.
static void dropSoftTimer(BkCTCPConn *conn) {
  // An id of 0 means no soft close is running; mCleanSoft treats a zero id from bkMTmSet as a
  // failure and never keeps it.
  if (conn->mSoftTmID == 0) return;
  BkRtn rtn = bkMTmCancel(conn->mWorld, conn->mSoftTmID);
  if (rtn != bkRtn_SUCCESS)
    ULOG(APP, CRIT, "<BkCTCPConn> bkMTmCancel(%u) Fail. err(%s:%u)", conn->mSoftTmID,
         bkUtilRtn2Str(rtn), (unsigned)rtn);
  // Cleared even after a refused cancel: bkPTmConnCleanSoftFn compares this id with its own
  // timer's and returns without closing when they differ.
  conn->mSoftTmID = 0;
}

BkRtn bkCTCPEntityTakeOut(BkCTCPEntity *pEntity, BkCTCPConn *pConn, BkCTCPConnSpec *spec) {
  BKCTCP_TRACE("bkCTCPEntityTakeOut");
  if (pEntity == nullptr || pConn == nullptr || spec == nullptr) {
    ULOG(APP, MIN, "bkCTCPEntityTakeOut : null input(%p,%p,%p)", (void *)pEntity, (void *)pConn,
         (void *)spec);
    return bkRtn_BADARG;
  }
  if (pConn->mState != bkCTCPStateCONNECTED || pConn->mEntity == nullptr) {
    ULOG(APP, MIN, "bkCTCPEntityTakeOut : invalid conn state(%s)",
         bkCTCPState2Str(pConn->mState, nullptr));
    return bkRtn_BADVAL;
  }
  // What the connection was given leaves before its socket does.
  bkCTCPFlushBeforeClose(pConn);
  // Copied before mCleanData, which sets mFd to -1 and gives the slot back.
  spec->mFd = pConn->mFd;
  spec->mLocAddr = pConn->mLocAddr;
  spec->mPeerAddr = pConn->mPeerAddr;
  spec->mChoice = pConn->mChoice;
  spec->mState = pConn->mState;
  spec->mType = pConn->mConnType;
  // Has to run before mCleanData, which zeroes mSoftTmID without cancelling the timer.
  dropSoftTimer(pConn);
  // mCleanData releases sensors, buffers and slot but leaves the descriptor open, whereas
  // mCleanHard would close it. From here the holder of spec owns the socket.
  pConn->mCleanData();
  return bkRtn_SUCCESS;
}

// The text lives in one static buffer, so the next call overwrites it; a null spec gives an empty
// string.
char *bkCTCPConnSpec2Str(BkCTCPConnSpec *spec) {
  static char sText[256];
  sText[0] = '\0';
  if (spec == nullptr) return sText;
  char loc[128], peer[128];
  if (spec->mType == bkCTCPConnTypeTCP) {
    bkUtilGetSockAddr(&spec->mLocAddr.mBkAddr, uFalse, loc, sizeof(loc));
    bkUtilGetSockAddr(&spec->mPeerAddr.mBkAddr, uFalse, peer, sizeof(peer));
  } else {
    bkUtilGetSockAddrUn(&spec->mLocAddr.mUnAddr, uFalse, loc, sizeof(loc));
    bkUtilGetSockAddrUn(&spec->mPeerAddr.mUnAddr, uFalse, peer, sizeof(peer));
  }
  // Cut to the buffer, as callers expect.
  char full[512];
  snprintf(full, sizeof(full), "fd(%d) loc(%s) peer(%s) ty(%s) ch(%s) st(%s)", spec->mFd, loc, peer,
           bkCTCPConnType2Str(spec->mType), bkCTCPChoice2Str(spec->mChoice, nullptr),
           bkCTCPState2Str(spec->mState, nullptr));
  // At most 255 characters plus the terminator fit sText: a 300-character description loses its
  // last 45.
  snprintf(sText, sizeof(sText), "%.255s", full);
  return sText;
}

// After bkCTCPMakeConnected: the connection is usable only while it is the same incarnation,
// connected. A failed registration has already reported ABORT and released it.
static bool madeConnected(BkCTCPConn *c, BkCTCPEntity *ent, BkCTCPMagicKey key) {
  return bkCTCPConnIsSame(c, ent, key) && c->mState == bkCTCPStateCONNECTED;
}

// Sets up a connected record around an existing socket and lets bkCTCPMakeConnected register it.
// When the descriptor is negative or no slot is free, null is returned with spec->mFd untouched,
// still the caller's.
BkCTCPConn *BkCTCPEntity::mPushIn(BkCTCPConnSpec *spec) {
  if (spec->mFd < 0) {
    ULOG(APP, MIN, "mPushIn : invalid fd(%d)<0 ", spec->mFd);
    return nullptr;
  }
  BkCTCPConn *c = mNewConn("mPushIn");
  if (c == nullptr) return nullptr;
  c->mIsSoftClose = uTrue;
  c->mOnePollRcvNum = mOnePollRcvNum;
  if (spec->mType == bkCTCPConnTypeTCP) {
    BkAddr loc = spec->mLocAddr.mBkAddr;
    loc.mGetAddrStr(c->mLocalHostName, sizeof(c->mLocalHostName));
    c->mPortNum = loc.mGetPort();
  } else {
    char text[128];
    sockaddr_un loc = spec->mLocAddr.mUnAddr;
    sockaddr_un peer = spec->mPeerAddr.mUnAddr;
    snprintf(c->mLocalHostName, sizeof(c->mLocalHostName), "%.47s",
             bkUtilGetSockAddrUn(&loc, uFalse, text, sizeof(text)));
    snprintf(c->mHostName, sizeof(c->mHostName), "%.47s",
             bkUtilGetSockAddrUn(&peer, uFalse, text, sizeof(text)));
    c->mPortNum = 0;
  }
  c->mPri = 1;
  c->mUserPtr = nullptr;
  // The socket is already connected, so the retry fields get fixed values instead of a request's
  // options.
  c->mRetryNum = 0;
  c->mRetryTout = 1000;
  c->mInprogressRetryTout = 1;
  c->mInprogressRetryCount = 19;
  c->mInprogressRetryVal = 0;
  c->mConnType = spec->mType;
  c->mChoice = spec->mChoice;
  c->mLocAddr = spec->mLocAddr;
  c->mPeerAddr = spec->mPeerAddr;
  c->mFd = spec->mFd;
  // Read before bkCTCPMakeConnected, whose callbacks may release the slot and fill it again; a key
  // read afterwards would be compared with itself and match.
  const BkCTCPMagicKey key = c->mMagicKey;
  bkCTCPMakeConnected(this, c);
  return madeConnected(c, this, key) ? c : nullptr;
}

BkRtn bkCTCPEntityPushIn(BkCTCPEntity *pEntity, BkCTCPConnSpec *spec, BkCTCPConn **ppConn) {
  BKCTCP_TRACE("bkCTCPEntityPushIn");
  if (pEntity == nullptr || spec == nullptr || ppConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPEntitPushIn : null input(%p,%p,%p)", (void *)pEntity, (void *)spec,
         (void *)ppConn);
    return bkRtn_BADARG;
  }
  *ppConn = nullptr;
  BkCTCPConn *c = pEntity->mPushIn(spec);
  if (c == nullptr) {
    ULOG(APP, MIN, "bkCTCPEntityPushIn : push in spec(%s) fail", bkCTCPConnSpec2Str(spec));
    return bkRtn_BADVAL;
  }
  *ppConn = c;
  return bkRtn_SUCCESS;
}

// Places a copy of pConn's record in pEntity under the descriptor objFd. The original is not
// released here and keeps its own slot, sensors and timer.
BkRtn bkCTCPEntitySetConn(BkCTCPEntity *pEntity, BkCTCPConn *pConn, int objFd,
                          BkCTCPConn **ppNewConn) {
  BKCTCP_TRACE("bkCTCPEntitySetConn");
  if (pEntity == nullptr || pConn == nullptr || ppNewConn == nullptr) {
    ULOG(APP, MIN, "Input param NULL");
    return bkRtn_BADARG;
  }
  *ppNewConn = nullptr;
  BkCTCPConn copy = *pConn;
  copy.mEntity = pEntity;
  copy.mFd = objFd;
  // mCleanData unregisters sensors and resets the message buffer it finds, so copied pointers
  // would let the new record's release tear down the original's.
  copy.mSensorRdFd = nullptr;
  copy.mSensorWrFd = nullptr;
  copy.mSensorTimer = nullptr;
  copy.mMsg = nullptr;
  // The original's soft-close timer stays with the original.
  copy.mSoftTmID = 0;
  void *ptr = nullptr;
  uint32_t idx = 0;
  BkCTCPConn *c = pEntity->mConnArray->mSet(&copy, &ptr, &idx);
  if (c == nullptr) {
    ULOG(APP, MIN, "pEntity->mConnArray->mSet() Fail. err(%s)", errorData.string);
    return bkRtn_BADVAL;
  }
  BkCTCPMsg *msg = static_cast<BkCTCPMsg *>(ptr);
  if (msg == nullptr) {
    genErrorSet("mArray[%u] has no buffers", idx);
    ULOG(APP, MIN, "pEntity->mConnArray->mSet() msg Fail. err(%s)", errorData.string);
    // The slot is already taken at this point and has to be given back, or it would stay occupied
    // with no usable connection.
    pEntity->mConnArray->mReset(idx);
    return bkRtn_BADVAL;
  }
  c->mMsg = msg;
  msg->mInitMsg();
  // Messages the original read but has not delivered go with the socket.
  BkCTCPMsg *from = pConn->mMsg;
  // Asks for the larger of the held bytes and the normal buffer length: with mBuffLen 4096, 6000
  // held bytes ask for 6000 and 100 ask for 4096.
  if (from != nullptr && from->mReadHeld > 0 && !from->mDoingRead &&
      msg->mGrowReadBuff(from->mReadHeld > msg->mBuffLen ? from->mReadHeld : msg->mBuffLen, 0) ==
          uTrue) {
    // Held bytes lie behind the current packet: with mReadStart 100 and mReadPktLen 40 they start
    // at offset 140, and move to the front of the new buffer.
    memcpy(msg->mReadBuff, from->mReadBuff + from->mReadStart + from->mReadPktLen, from->mReadHeld);
    msg->mReadHeld = from->mReadHeld;
  }
  // The record was copied with the original's mArrId, by which mCleanData frees a slot, so the new
  // index must be in place before bkCTCPMakeConnected can lead to a release.
  c->mSetIndex(idx);
  const BkCTCPMagicKey key = c->mMagicKey;
  bkCTCPMakeConnected(pEntity, c);
  // On failure c may be released or belong to another connection, so it is not touched and
  // *ppNewConn stays null.
  if (!madeConnected(c, pEntity, key)) return bkRtn_BADVAL;
  *ppNewConn = c;
  return bkRtn_SUCCESS;
}
