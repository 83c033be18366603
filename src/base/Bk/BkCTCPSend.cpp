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
#include "base/Util/ULogText.h"

// A queued message's length is 16-bit.
static constexpr uint32_t kMaxMsgLen = 0xFFFF;

ssize_t (*g_bkCTCPSendFn)(int fd, const void *buf, size_t len, int flags) = send;

// A write interrupted by a signal is tried again; a peer that went away gives EPIPE, never
// SIGPIPE.
static ssize_t sendFd(int fd, const char *buf, size_t len) {
  ssize_t n;
  do {
    errno = 0;
    n = g_bkCTCPSendFn(fd, buf, len, MSG_NOSIGNAL);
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

// Held bytes of one connection are written once the next message would take them past this.
static constexpr uint32_t kHoldMax = 65536;

static bool busy(const BkCTCPMsg *m) { return m->mDoingWrite || queued(m) > 0; }

// Puts a message behind those waiting on a busy connection.
static Boolean queueMsg(BkCTCPConn *conn, char *msg, uint32_t msglen) {
  BkCTCPEntity *ent = conn->mEntity;
  BkCTCPMsg *m = conn->mMsg;
  ULOG(LIBBK, DEB0, "INFO: %s wr[%d] pc[%d]", connText(conn, "mWriteMsgToSock", true),
       (int)m->mDoingWrite, (int)queued(m));
  enableWr(conn);
  bool gone = false;
  Boolean ok = appendToQueue(conn, msg, msglen, &gone);
  if (gone) return ok;
  if (ok != uTrue) {
    if (ent->mHandleEvent != nullptr) ent->mHandleEvent(ent, conn, bkCTCPStateOVERFLOW);
    ULOG(APP, MIN, "mWriteMsgToSock() Fail");
    return uFalse;
  }
  return uTrue;
}

static void flushListed(void *obj);

// Appends a message to the bytes held for the pass's end; false when the buffer cannot hold it.
static bool holdMsg(BkCTCPConn *conn, const char *msg, uint32_t msglen) {
  BkCTCPMsg *m = conn->mMsg;
  const uint32_t need = m->mHoldLen + msglen;
  if (need > m->mWriteBuffLen || m->mWriteBuff == nullptr) {
    // Doubling up to the cap: a connection that sends much grows its buffer a few times.
    uint32_t len = m->mWriteBuffLen * 2 < kHoldMax ? m->mWriteBuffLen * 2 : kHoldMax;
    if (len < 4096) len = 4096;
    if (len < need) len = need;
    if (m->mGrowWriteBuff(len, m->mHoldLen) != uTrue) return false;
  }
  memcpy(m->mWriteBuff + m->mHoldLen, msg, msglen);
  m->mHoldLen = need;
  if (!m->mHoldListed && conn->mWorld != nullptr) {
    conn->mWorld->sHoldOut(flushListed, conn,
                           conn->mEntity->mFlushLast == uTrue ? bkWorldOutLast : bkWorldOutFirst);
    m->mHoldListed = true;
  }
  return true;
}

// One write of len bytes, from the caller's buffer or from the write buffer's start (the bytes
// held); what the socket does not take waits in the write buffer for the write sensor, copied
// there when it came from the caller. A failed write aborts the connection (false: released),
// or with quiet (the connection is being closed) drops the bytes without an event. false also
// when the caller's message could not be kept (refused, the connection goes on).
static bool writeOut(BkCTCPConn *conn, const char *data, uint32_t len, bool quiet) {
  BkCTCPMsg *m = conn->mMsg;
  const bool inBuff = data == m->mWriteBuff;
  m->mWriteRestLen = m->mWritePktLen = len;
  m->mDoingWrite = 1;
  ssize_t n = sendFd(conn->mFd, data, len);
  if (n >= 0) {
    ULOG(LIBBK, DEB0, "<mWriteMsgToSock> write:fd(%d) %s", conn->mFd,
         bkUtilGetHexDump(data, (unsigned)n, uTrue));
    const uint32_t rest = len - (uint32_t)n;
    if (rest == 0) {
      m->mWriteRestLen = m->mWritePktLen = 0;
      m->mDoingWrite = 0;
      disableWr(conn);
      return true;
    }
    // Part of the bytes are on the wire: without their tail the stream would be cut.
    if (inBuff)
      m->mWriteRestLen = rest;
    else if (!keepTail(conn, data + n, rest))
      return false;
    enableWr(conn);
    return true;
  }
  const int err = errno;
  if (bkCTCPSendWouldBlock(err)) {
    if (!inBuff) {
      if (m->mGrowWriteBuff(len) != uTrue) {
        m->mDoingWrite = 0;
        m->mWriteRestLen = m->mWritePktLen = 0;
        ULOG(APP, CRIT, "msg->mWriteBuff = new xc8[%d] Fail", (int)len + 1);
        return false;
      }
      memcpy(m->mWriteBuff, data, len);
    }
    enableWr(conn);
    ULOG(LIBBK, DEB0, "INFO: %s errMsg[%s]", connText(conn, "mWriteMsgToSock", true),
         strerror(err));
    return true;
  }
  ULOG(APP, CRIT, "ERROR: %s errMsg[%s]", connText(conn, "mWriteMsgToSock", true), strerror(err));
  if (quiet) {
    m->mDoingWrite = 0;
    m->mWriteRestLen = m->mWritePktLen = 0;
    return true;
  }
  bkCTCPMakeAbort(conn->mEntity, conn, bkCTCPStateABORT);
  return false;
}

// Writes the bytes held in one system call (false: the connection was released).
static bool flushHeld(BkCTCPConn *conn, bool quiet) {
  BkCTCPMsg *m = conn->mMsg;
  if (m == nullptr || m->mHoldLen == 0) return true;
  const uint32_t len = m->mHoldLen;
  m->mHoldLen = 0;
  return writeOut(conn, m->mWriteBuff, len, quiet);
}

// The world's flush of a listed connection at the end of the pass.
static void flushListed(void *obj) {
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(obj);
  if (conn->mMsg == nullptr || conn->mEntity == nullptr) return;
  conn->mMsg->mHoldListed = false;
  flushHeld(conn, false);
}

// The connection's held output, written before it is closed or handed over.
void bkCTCPFlushBeforeClose(BkCTCPConn *conn) {
  if (conn->mEntity != nullptr && conn->mState == bkCTCPStateCONNECTED) flushHeld(conn, true);
}

Boolean BkCTCPConn::mWriteMsgToSock(char *msg, uint32_t msglen) {
  ULOG(LIBBK, DEB0, "<mWriteMsgToSock> msglen(%d)", (int)msglen);
  BkCTCPMsg *m = mMsg;
  if (mEntity == nullptr || m == nullptr) return uFalse;
  if (busy(m)) return queueMsg(this, msg, msglen);
  const bool inPass = mWorld != nullptr && mWorld->sInPass();
  // Bytes held stay ahead of this message, in a pass or after it.
  if (m->mHoldLen > 0 || inPass) {
    if (m->mHoldLen + msglen <= kHoldMax && holdMsg(this, msg, msglen)) return uTrue;
    // Full, or no room could be had: what was held leaves now, then this message.
    if (!flushHeld(this, false)) return uFalse;
    if (busy(m)) return queueMsg(this, msg, msglen);
    if (inPass && msglen <= kHoldMax && holdMsg(this, msg, msglen)) return uTrue;
  }
  // An idle connection outside a pass: one write from the caller's buffer.
  if (writeOut(this, msg, msglen, false)) return uTrue;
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
      // The rest of a message partly written: what went before is its context.
      ULOG(LIBBK, DEB0, "write:fd(%d) %s", fd,
           uLogHexDump(at, (unsigned)n, uTrue, static_cast<size_t>(at - m->mWriteBuff)));
      m->mWriteRestLen -= (uint32_t)n;
      if (m->mWriteRestLen > 0) {
        enableWr(conn);
        return;
      }
      m->mDoingWrite = 0;
      continue;
    }

    // The messages waiting leave together: into the write buffer while it holds less than the
    // cap, then out in one write by the branch above.
    uint32_t len = 0;
    while (queued(m) > 0 && len < kHoldMax) {
      void *payload = nullptr;
      uint16_t plen = 0;
      if (m->mOutgoingMsg->mGetPayload(&payload, &plen, nullptr, nullptr) != uTrue) break;
      if (plen > ent->mMaxWriteHandleBufSize) {
        ULOG(APP, CRIT, "<bkCTCPHandleWrFdFn> ERROR: MsgWrite fd(%d) lenth(%d)", fd, (int)plen);
        bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
        return;
      }
      // The message has left the queue: without a place in the buffer the stream would miss it.
      if (m->mGrowWriteBuff(len + plen, len) != uTrue) {
        ULOG(APP, CRIT, "msg->mWriteBuff = new xc8[%d] Fail", (int)(len + plen) + 1);
        bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
        return;
      }
      memcpy(m->mWriteBuff + len, payload, plen);
      len += plen;
    }
    if (len == 0) {
      disableWr(conn);
      return;
    }
    m->mWritePktLen = m->mWriteRestLen = len;
    m->mDoingWrite = 1;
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
  *isWriting = (m != nullptr && (busy(m) || m->mHoldLen > 0)) ? uTrue : uFalse;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnFlush(BkCTCPConn *pConn) {
  BKCTCP_TRACE("bkCTCPConnFlush");
  if (pConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnFlush : null input");
    return bkRtn_BADARG;
  }
  if (!sendArgsAndState(pConn, "bkCTCPConnFlush")) return bkRtn_BADSTATE;
  if (pConn->mEntity == nullptr || pConn->mMsg == nullptr) return bkRtn_BADSTATE;
  return flushHeld(pConn, false) ? bkRtn_SUCCESS : bkRtn_BADSTATE;
}

BkRtn bkCTCPEntitySetFlushLast(BkCTCPEntity *pEntity, Boolean isLast) {
  if (pEntity == nullptr) {
    ULOG(APP, MIN, "bkCTCPEntitySetFlushLast : null input");
    return bkRtn_BADARG;
  }
  pEntity->mFlushLast = isLast == uTrue ? uTrue : uFalse;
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
