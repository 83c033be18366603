// Sending on stream connections: a message is written at once when nothing waits, the unsent
// rest waits in the write buffer and later messages in the outgoing queue, drained in order by
// the write sensor.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPInt.h"
#include "base/Util/ULog.h"

// A queued message's length is 16-bit.
static constexpr uint32_t kMaxMsgLen = 0xFFFF;

// A write interrupted by a signal is tried again; a peer that went away gives EPIPE, never
// SIGPIPE.
static ssize_t sendFd(int fd, const char *buf, size_t len) {
  ssize_t n;
  do {
    errno = 0;
    n = send(fd, buf, len, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

static bool bkCTCPSendWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

static char *connText(BkCTCPConn *c, const char *who, bool withType) {
  static char sText[256];
  if (c->mConnType == bkCTCPConnTypeTCP)
    snprintf(sText, sizeof(sText), "<%s> %sconn(%p) fd(%d) host[%s] port[%d]", who,
             withType ? "TCP " : "", (void *)c, c->mFd, c->mHostName, (int)c->mPortNum);
  else
    snprintf(sText, sizeof(sText), "<%s> %sconn(%p) fd(%d) peer[%s]", who, withType ? "UnTCP " : "",
             (void *)c, c->mFd, c->mHostName);
  return sText;
}

static void enableWr(BkCTCPConn *c) {
  if (c->mSensorWrFd != nullptr) c->mSensorWrFd->mEnable();
}

static void disableWr(BkCTCPConn *c) {
  if (c->mSensorWrFd != nullptr) c->mSensorWrFd->mDisable();
}

// ---------------------------------------------------------------- queue growth

// The queue calls its growth notification from inside the append. The user's notification may
// close or re-open the connection, which empties the queue, so while the transport appends the
// growth steps are only counted and reported once the append is over.
static GenPool *sAppendingPool = nullptr;
static int sGrowFirstOld = 0;
static uint32_t sGrowSteps = 0;

static void reportGrowth(BkCTCPConn *conn, GenPool *pool, int oldSize) {
  BkCTCPEntity *ent = conn->mEntity;
  if (ent != nullptr && ent->mOutBuffGrowNotifyFn != nullptr) {
    ent->mOutBuffGrowNotifyFn(ent, conn, oldSize);
    return;
  }
  ULOG(APP, CRIT, "TCP[%s] OutgoingMsg Grow (%d) => (%d)", conn->mPrintInfo(), oldSize,
       (int)pool->mQueueSize);
}

void bkCTCPOutBuffGrowNotifyFn(void *gen, int oldMaxEleNum) {
  GenPool *pool = static_cast<GenPool *>(gen);
  if (pool == nullptr) return;
  if (pool == sAppendingPool) {
    if (sGrowSteps++ == 0) sGrowFirstOld = oldMaxEleNum;
    return;
  }
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(pool->mUserPtr);
  if (conn == nullptr) {
    ULOG(APP, CRIT, " Unknown TCP OutgoingMsg Grow (%d) = > (%d)", oldMaxEleNum,
         (int)pool->mQueueSize);
    return;
  }
  reportGrowth(conn, pool, oldMaxEleNum);
}

// Appends a copy of the message to the queue; the growth steps are reported afterwards, each
// with the capacity before it. uFalse: refused (text in errorData); gone: the connection was
// released or replaced by a growth notification.
static Boolean appendToQueue(BkCTCPConn *conn, char *msg, uint32_t len, bool *gone) {
  *gone = false;
  GenPool *pool = conn->mMsg->mNeedQueue(conn);
  if (pool == nullptr) {
    ULOG(APP, CRIT, "%s new GenPool(%u) Fail", connText(conn, "mWriteMsgToSock", true),
         conn->mMsg->mQueueLen);
    return uFalse;
  }
  BkCTCPEntity *ent = conn->mEntity;
  const BkCTCPMagicKey key = conn->mMagicKey;
  sAppendingPool = pool;
  sGrowSteps = 0;
  Boolean ok = pool->mSetPayload(msg, len, nullptr, nullptr, 0);
  sAppendingPool = nullptr;
  const uint32_t steps = sGrowSteps;
  const int64_t first = sGrowFirstOld;
  const uint32_t step = pool->mPoolGrowSize;
  for (uint32_t i = 0; i < steps; i++) {
    int64_t old = first + (int64_t)i * step;
    if (pool->mUserPtr == nullptr) {
      ULOG(APP, CRIT, " Unknown TCP OutgoingMsg Grow (%d) = > (%d)", (int)old, (int)(old + step));
      continue;
    }
    reportGrowth(conn, pool, (int)old);
    if (!bkCTCPConnIsSame(conn, ent, key)) {
      *gone = true;
      break;
    }
  }
  return ok;
}

// ---------------------------------------------------------------- sending

// Messages waiting in the queue; a queue not made yet holds none.
static uint32_t queued(const BkCTCPMsg *m) {
  return m->mOutgoingMsg != nullptr ? m->mOutgoingMsg->mCurPCount : 0;
}

// Copies the unsent tail of a message partly written into the write buffer; a tail that cannot
// be kept aborts the connection, whose stream would otherwise miss it.
static bool keepTail(BkCTCPConn *conn, const char *tail, uint32_t len) {
  BkCTCPMsg *m = conn->mMsg;
  if (m->mGrowWriteBuff(len) != uTrue) {
    ULOG(APP, CRIT, "msg->mWriteBuff = new xc8[%d] Fail", (int)len + 1);
    bkCTCPMakeAbort(conn->mEntity, conn, bkCTCPStateABORT);
    return false;
  }
  memcpy(m->mWriteBuff, tail, len);
  m->mWritePktLen = m->mWriteRestLen = len;
  m->mDoingWrite = 1;
  return true;
}

Boolean BkCTCPConn::mWriteMsgToSock(char *msg, uint32_t msglen) {
  ULOG(LIBBK, DEB0, "<mWriteMsgToSock> msglen(%d)", (int)msglen);
  BkCTCPEntity *ent = mEntity;
  BkCTCPMsg *m = mMsg;
  if (ent == nullptr || m == nullptr) return uFalse;
  const uint32_t waiting = queued(m);

  if (m->mDoingWrite || waiting > 0) {
    ULOG(LIBBK, DEB0, "INFO: %s wr[%d] pc[%d]", connText(this, "mWriteMsgToSock", true),
         (int)m->mDoingWrite, (int)waiting);
    enableWr(this);
    bool gone = false;
    Boolean ok = appendToQueue(this, msg, msglen, &gone);
    if (gone) return ok;
    if (ok != uTrue) {
      if (ent->mHandleEvent != nullptr) ent->mHandleEvent(ent, this, bkCTCPStateOVERFLOW);
      ULOG(APP, MIN, "mWriteMsgToSock() Fail");
      return uFalse;
    }
    return uTrue;
  }

  m->mWriteRestLen = m->mWritePktLen = msglen;
  m->mDoingWrite = 1;
  ssize_t n = sendFd(mFd, msg, msglen);
  if (n >= 0) {
    ULOG(LIBBK, DEB0, "<mWriteMsgToSock> write:fd(%d) %s", mFd,
         bkUtilGetHexDump(msg, (unsigned)n, uTrue));
    uint32_t rest = msglen - (uint32_t)n;
    m->mWriteRestLen = m->mWritePktLen = rest;
    if (rest == 0) {
      m->mDoingWrite = 0;
      disableWr(this);
      return uTrue;
    }
    // Part of the message is on the wire: without its tail the stream would be cut.
    if (!keepTail(this, msg + n, rest)) return uFalse;
    enableWr(this);
    return uTrue;
  }
  int err = errno;
  if (bkCTCPSendWouldBlock(err)) {
    if (m->mGrowWriteBuff(msglen) != uTrue) {
      m->mDoingWrite = 0;
      m->mWriteRestLen = m->mWritePktLen = 0;
      ULOG(APP, CRIT, "msg->mWriteBuff = new xc8[%d] Fail", (int)msglen + 1);
      ULOG(APP, MIN, "mWriteMsgToSock() Fail");
      return uFalse;
    }
    memcpy(m->mWriteBuff, msg, msglen);
    enableWr(this);
    ULOG(LIBBK, DEB0, "INFO: %s errMsg[%s]", connText(this, "mWriteMsgToSock", true),
         strerror(err));
    return uTrue;
  }
  ULOG(APP, CRIT, "ERROR: %s errMsg[%s]", connText(this, "mWriteMsgToSock", true), strerror(err));
  bkCTCPMakeAbort(ent, this, bkCTCPStateABORT);
  ULOG(APP, MIN, "mWriteMsgToSock() Fail");
  return uFalse;
}

Boolean BkCTCPConn::mSend(char *sendBuff, uint32_t sendLen) {
  ULOG(LIBBK, DEB0, "mSend->mWriteMsgToSock(%d)", (int)sendLen);
  uint32_t limit = kMaxMsgLen;
  if (mEntity != nullptr && mEntity->mMaxWriteHandleBufSize < limit)
    limit = mEntity->mMaxWriteHandleBufSize;
  if (sendLen == 0 || sendLen > limit) {
    ULOG(APP, CRIT, "ERROR: %s sendLen(%d) ", connText(this, "mSend", false), (int)sendLen);
    return uFalse;
  }
  if (mState != bkCTCPStateCONNECTED) {
    ULOG(APP, CRIT, "ERROR: %s not connected", connText(this, "mSend", false));
    return uFalse;
  }
  if (mEntity == nullptr) {
    ULOG(APP, CRIT, "ERROR: %s entity is null", connText(this, "mSend", false));
    return uFalse;
  }
  if (mMsg == nullptr) {
    ULOG(APP, CRIT, "ERROR: %s msg is null", connText(this, "mSend", false));
    bkCTCPMakeAbort(mEntity, this, bkCTCPStateABORT);
    return uFalse;
  }
  return mWriteMsgToSock(sendBuff, sendLen);
}

Boolean BkCTCPConn::mSend(BkCTCPParamsTPKT *pkt, uint32_t bodyLen) {
  if (bodyLen > kMaxMsgLen - sizeof(BkCTCPHeadTPKT)) {
    ULOG(APP, CRIT, "ERROR: %s sendLen(%d) ", connText(this, "mSend", false),
         (int)(bodyLen + sizeof(BkCTCPHeadTPKT)));
    return uFalse;
  }
  uint32_t total = bodyLen + (uint32_t)sizeof(BkCTCPHeadTPKT);
  pkt->mHead.mVrsn = 3;
  pkt->mHead.mResv = 0;
  pkt->mHead.mPayLoadLen = htons((uint16_t)total);
  return mSend(reinterpret_cast<char *>(pkt), total);
}

static bool sendArgsAndState(BkCTCPConn *pConn, const char *name) {
  if (pConn->mState != bkCTCPStateCONNECTED) {
    ULOG(APP, MIN, "<%s> : %s is NOT CONNECTED(%s)", name, pConn->mPrintInfo(),
         bkCTCPState2Str(pConn->mState, nullptr));
    return false;
  }
  return true;
}

BkRtn bkCTCPConnSend(BkCTCPConn *pConn, char *sendBuff, uint32_t sendLen, Boolean) {
  BKCTCP_TRACE("bkCTCPConnSend");
  if (pConn == nullptr || sendBuff == nullptr || sendLen == 0) {
    ULOG(APP, MIN, "bkCTCPConnSend :  null input(%p, %p, %u)", (void *)pConn, (void *)sendBuff,
         sendLen);
    return bkRtn_BADARG;
  }
  if (!sendArgsAndState(pConn, "bkCTCPConnSend")) return bkRtn_BADSTATE;
  if (pConn->mSend(sendBuff, sendLen) != uTrue) {
    ULOG(APP, MIN, "bkCTCPConnSend : send fail");
    return bkRtn_BADSTATE;
  }
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnSendTPKT(BkCTCPConn *pConn, BkCTCPParamsTPKT *pkt, uint32_t bodyLen, Boolean) {
  BKCTCP_TRACE("bkCTCPConnSendTPKT");
  if (pConn == nullptr || pkt == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnSend : null input(%p,%p)", (void *)pConn, (void *)pkt);
    return bkRtn_BADARG;
  }
  if (!sendArgsAndState(pConn, "bkCTCPConnSendTPKT")) return bkRtn_BADSTATE;
  if (pConn->mSend(pkt, bodyLen) != uTrue) {
    ULOG(APP, MIN, "bkCTCPConnSend : send fail");
    return bkRtn_BADSTATE;
  }
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- draining

void bkCTCPHandleWrFdFn(BkWorld *, BkSensorWrFd *sensor) {
  if (sensor == nullptr) return;
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(sensor->mUserPtr);
  const int fd = sensor->mFd;
  if (conn == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: fd(%d) conn is null", fd);
    bkCTCPMakeClose(fd);
    bkWorldUnregister(sensor->mWorld, sensor);
    return;
  }
  BkCTCPEntity *ent = conn->mEntity;
  if (ent == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: fd(%d) entity is null", fd);
    conn->mClean();
    return;
  }
  BkCTCPMsg *m = conn->mMsg;
  if (m == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: fd(%d) msg is null", fd);
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return;
  }
  if (!m->mDoingWrite && queued(m) == 0) {
    ULOG(LIBBK, DEB0, "<bkCTCPHandleWrFdFn> INFO:fd(%d) cnt(%d) finished write job", fd, 0);
    disableWr(conn);
    return;
  }

  while (m->mDoingWrite || queued(m) > 0) {
    if (m->mDoingWrite) {
      const char *at = m->mWriteBuff + m->mWritePktLen - m->mWriteRestLen;
      ssize_t n = sendFd(fd, at, m->mWriteRestLen);
      if (n < 0) {
        int err = errno;
        if (bkCTCPSendWouldBlock(err)) {
          enableWr(conn);
          return;
        }
        ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) [%s]", fd, strerror(err));
        bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
        return;
      }
      ULOG(LIBBK, DEB0, "write:fd(%d) %s", fd, bkUtilGetHexDump(at, (unsigned)n, uTrue));
      m->mWriteRestLen -= (uint32_t)n;
      if (m->mWriteRestLen > 0) {
        enableWr(conn);
        return;
      }
      m->mDoingWrite = 0;
      continue;
    }

    void *payload = nullptr;
    uint16_t len = 0;
    if (m->mOutgoingMsg->mGetPayload(&payload, &len, nullptr, nullptr) != uTrue) {
      disableWr(conn);
      return;
    }
    if (len > ent->mMaxWriteHandleBufSize) {
      ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) lenth(%d)", fd, (int)len);
      bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
      return;
    }
    // The message has left the queue: what the socket does not take goes to the write buffer.
    const char *data = static_cast<const char *>(payload);
    m->mWritePktLen = len;
    ssize_t n = sendFd(fd, data, len);
    if (n < 0) {
      int err = errno;
      if (bkCTCPSendWouldBlock(err)) {
        if (keepTail(conn, data, len)) enableWr(conn);
        return;
      }
      ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) [%s]", fd, strerror(err));
      bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
      return;
    }
    ULOG(LIBBK, DEB0, "write:fd(%d) %s", fd, bkUtilGetHexDump(data, (unsigned)n, uTrue));
    uint32_t rest = (uint32_t)len - (uint32_t)n;
    m->mWriteRestLen = rest;
    if (rest > 0) {
      if (keepTail(conn, data + n, rest)) enableWr(conn);
      return;
    }
  }
  disableWr(conn);
}

// ---------------------------------------------------------------- queue access

BkRtn bkCTCPConnIsWriting(BkCTCPConn *pConn, Boolean *isWriting) {
  BKCTCP_TRACE("bkCTCPConnIsWriting");
  if (pConn == nullptr || isWriting == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnIsWriting : null input(%p,%p)", (void *)pConn, (void *)isWriting);
    return bkRtn_BADARG;
  }
  BkCTCPMsg *m = pConn->mMsg;
  *isWriting = (m != nullptr && (m->mDoingWrite || queued(m) > 0)) ? uTrue : uFalse;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetOutgoingQ(BkCTCPConn *pConn, GenPool **ppOutgoingQ) {
  BKCTCP_TRACE("bkCTCPConnGetOutgoingQ");
  if (pConn == nullptr || ppOutgoingQ == nullptr || pConn->mMsg == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetOutgoingQ : null input(%p,%p)", (void *)pConn,
         (void *)ppOutgoingQ);
    return bkRtn_BADARG;
  }
  *ppOutgoingQ = pConn->mMsg->mOutgoingMsg;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnSetOutgoingQ(BkCTCPConn *pConn, GenPool *pOutgoingQ) {
  BKCTCP_TRACE("bkCTCPConnSetOutgoingQ");
  if (pConn == nullptr || pOutgoingQ == nullptr || pConn->mMsg == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnSetOutgoingQ : null input(%p,%p)", (void *)pConn, (void *)pOutgoingQ);
    return bkRtn_BADARG;
  }
  pConn->mMsg->mOutgoingMsg = pOutgoingQ;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetOutgoingQLen(BkCTCPConn *pConn, uint32_t *len) {
  BKCTCP_TRACE("bkCTCPConnGetOutgoingQLen");
  if (pConn == nullptr || len == nullptr || pConn->mMsg == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetOutgoingQLen : null input(%p,%p)", (void *)pConn, (void *)len);
    return bkRtn_BADARG;
  }
  const BkCTCPMsg *m = pConn->mMsg;
  *len = m->mOutgoingMsg != nullptr ? m->mOutgoingMsg->mQueueSize : m->mQueueLen;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnSetOutgoingQLen(BkCTCPConn *pConn, uint32_t len) {
  BKCTCP_TRACE("bkCTCPConnSetOutgoingQLen");
  if (pConn == nullptr || len == 0 || pConn->mMsg == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnSetOutgoingQLen : null input(%p,%u)", (void *)pConn, len);
    return bkRtn_BADARG;
  }
  if (pConn->mMsg->mOutgoingMsg != nullptr) {
    ULOG(APP, MIN, "bkCTCPConnSetOutgoingQLen : the queue of %s is made already",
         pConn->mPrintInfo());
    return bkRtn_BADSTATE;
  }
  pConn->mMsg->mQueueLen = len;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetRemSpace(BkCTCPConn *pConn, uint32_t *remSpace) {
  BKCTCP_TRACE("bkCTCPConnGetRemSpace");
  if (pConn == nullptr || remSpace == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetRemSpace : null input(%p,%p)", (void *)pConn, (void *)remSpace);
    return bkRtn_BADARG;
  }
  if (pConn->mMsg == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetRemSpace : invalid conn(%p). mMsg is null", (void *)pConn);
    return bkRtn_BADVAL;
  }
  const BkCTCPMsg *m = pConn->mMsg;
  *remSpace = m->mOutgoingMsg != nullptr ? m->mOutgoingMsg->mRemSpace : m->mQueueLen;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetMsgCount(BkCTCPConn *pConn, uint32_t *curMsgCount) {
  BKCTCP_TRACE("bkCTCPConnGetMsgCount");
  if (pConn == nullptr || curMsgCount == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetMsgCount : null input(%p,%p)", (void *)pConn, (void *)curMsgCount);
    return bkRtn_BADARG;
  }
  if (pConn->mMsg == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetMsgCount : invalid conn(%p). mMsg is null", (void *)pConn);
    return bkRtn_BADVAL;
  }
  *curMsgCount = queued(pConn->mMsg);
  return bkRtn_SUCCESS;
}
