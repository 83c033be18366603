// Receiving on stream connections: cutting the byte stream into messages by the entity's
// framing, delivering each whole message in place, the raw framing's request for more data,
// the socket's blocking mode and the clean-up of Unix-domain socket files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPInt.h"
#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"

ssize_t (*g_bkCTCPReadFn)(int fd, void *buf, size_t len) = read;

// A read interrupted by a signal is tried again; it says nothing about the connection.
static ssize_t readFd(int fd, char *buf, size_t len) {
  ssize_t n;
  do {
    errno = 0;
    n = g_bkCTCPReadFn(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  return n;
}

static bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

enum TurnEnd {
  kTurnDelivered,  // a message went to the read handler; the connection is still ours
  kTurnMore,       // raw framing: requested data still missing, read again
  kTurnStop,       // nothing more in this wake-up
  kTurnGone,       // the connection was released or replaced
};

// Delivers the message at the buffer's start; the read handler may release the connection.
static TurnEnd deliver(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPMsg *msg) {
  const BkCTCPMagicKey key = conn->mMagicKey;
  // Readers lay their records over the message: it starts as aligned as the buffer. A message
  // cut behind another moves back over bytes already delivered; those held after it stay.
  const uint32_t at = msg->mReadStart & ~(uint32_t)(alignof(std::max_align_t) - 1);
  if (at != msg->mReadStart)
    memmove(msg->mReadBuff + at, msg->mReadBuff + msg->mReadStart, msg->mReadPktLen);
  // The handler may release the connection (a send it makes can abort it): the buffer it
  // reads stays until it returns.
  const bool outer = !msg->mDelivering;
  msg->mDelivering = true;
  ent->mHandleRead(ent, conn, msg->mReadBuff + at, msg->mReadPktLen);
  if (outer) {
    msg->mDelivering = false;
    delete[] msg->mReadBuffAfterDelivery;
    msg->mReadBuffAfterDelivery = nullptr;
  }
  return bkCTCPConnIsSame(conn, ent, key) ? kTurnDelivered : kTurnGone;
}

static TurnEnd readRaw(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPMsg *msg, int fd) {
  uint32_t want = msg->mReadRestLen != 0 ? msg->mReadRestLen : msg->mReadBuffLen - msg->mReadPktLen;
  ssize_t n = readFd(fd, msg->mReadBuff + msg->mReadPktLen, want);
  if (n < 0) {
    int err = errno;
    ULOG(APP, CRIT,
         "<bkCTCPHandleRdFdFn> ERROR : fd(%d) socket readLen(%d) errno(%d)(%s) mReadRestLen(%d) "
         "mReadBuffLen(%d)",
         fd, (int)n, err, strerror(err), (int)msg->mReadRestLen, (int)msg->mReadBuffLen);
    if (wouldBlock(err)) {
      if (conn->mSensorRdFd != nullptr) conn->mSensorRdFd->mEnable();
      return kTurnStop;
    }
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return kTurnGone;
  }
  if (n == 0) {
    ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR : fd(%d) socket readLen(%d) errno(%d)(%s)", fd,
         (int)n, errno, strerror(errno));
    bkCTCPMakeAbort(ent, conn, bkCTCPStateCLOSE);
    return kTurnGone;
  }
  // The bytes read before belong to the same message: a secret cut between two reads is
  // masked in both.
  ULOG(LIBBK, DEB0, "readNoHead:fd(%d) %s", fd,
       uLogHexDump(msg->mReadBuff + msg->mReadPktLen, (unsigned)n, uTrue, msg->mReadPktLen));
  msg->mReadPktLen += (uint32_t)n;
  if (msg->mReadRestLen != 0) {
    msg->mReadRestLen -= (uint32_t)n;
    if (msg->mReadRestLen != 0) return kTurnMore;
  }
  msg->mDoingRead = 0;
  if (ent->mHandleRead == nullptr) {
    ULOG(APP, CRIT, "ERROR: fd(%d) mHandleRead is null", fd);
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return kTurnGone;
  }
  return deliver(ent, conn, msg);
}

// Logs a refused body length with the header as received, and aborts.
static TurnEnd refuseBody(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPMsg *msg, int fd,
                          int64_t bodyLen) {
  ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: [read head] fd(%d) socket mReadBodyLen(%d)", fd,
       (int)bodyLen);
  ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> pktLen(%u) headLen(%u) restHeadLen(%u) readLen(%u)",
       msg->mReadPktLen, ent->mHeadLen, (unsigned)msg->mReadRestHeadLen, msg->mReadRestLen);
  ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> header %s",
       bkUtilGetHexDump(msg->mReadBuff + msg->mReadStart, ent->mHeadLen, uTrue));
  bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
  return kTurnGone;
}

// Framed modes read what the socket has, up to the free room of the buffer, and cut the
// messages from the bytes held: a burst of small messages costs one read, not two a message.
// One wake-up reads again only while the last read filled the room: a short read emptied
// the socket, and the next read would find nothing.
struct FramedRead {
  bool drained = false;  // a read of this wake-up came back short, or would have blocked
};

// The bytes held move to the buffer's start, so that all of its room is after them.
static void compactHeld(BkCTCPMsg *msg) {
  if (msg->mReadStart == 0) return;
  if (msg->mReadHeld > 0) memmove(msg->mReadBuff, msg->mReadBuff + msg->mReadStart, msg->mReadHeld);
  msg->mReadStart = 0;
}

// Reads into the room after the bytes held. kTurnDelivered: bytes came; kTurnStop: none
// there; kTurnGone: the connection went with the error or the peer's close.
static TurnEnd fillFramed(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPMsg *msg, int fd, bool head,
                          FramedRead *fr) {
  compactHeld(msg);
  const uint32_t room = msg->mReadBuffLen - msg->mReadHeld;
  char *at = msg->mReadBuff + msg->mReadHeld;
  ssize_t n = readFd(fd, at, room);
  if (n < 0) {
    int err = errno;
    if (wouldBlock(err)) {
      fr->drained = true;
      return kTurnStop;
    }
    if (head)
      ULOG(APP, CRIT,
           "<bkCTCPHandleRdFdFn> ERROR: [read head] fd(%d) mHostName(%s) mLocalHostName(%s)."
           "socket readLen = -1.err(%d:%s)",
           fd, conn->mHostName, conn->mLocalHostName, err, strerror(err));
    else
      ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: [read body] fd(%d) socket readLen = -1. err(%s)",
           fd, strerror(err));
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return kTurnGone;
  }
  if (n == 0) {
    if (head)
      ULOG(APP, CRIT,
           "<bkCTCPHandleRdFdFn> ERROR : [read head] fd(%d) socket readLen(%d) errno(%d)(%s)", fd,
           (int)n, errno, strerror(errno));
    else
      ULOG(APP, CRIT,
           "<bkCTCPHandleRdFdFn> ERROR : [read body] fd(%d) socket readLen(%d) errno(%d)(%s)", fd,
           (int)n, errno, strerror(errno));
    bkCTCPMakeAbort(ent, conn, bkCTCPStateCLOSE);
    return kTurnGone;
  }
  // The bytes held are the start of the message these continue: a secret cut between two
  // reads is masked in both.
  if (head)
    ULOG(LIBBK, DEB0, "<bkCTCPHandleRdFdFn> readHead:fd(%d) %s read(%d)", fd,
         uLogHexDump(at, (unsigned)n, uTrue, msg->mReadHeld), (int)n);
  else
    ULOG(LIBBK, DEB0, "readBody:fd(%d) %s", fd,
         uLogHexDump(at, (unsigned)n, uTrue, msg->mReadHeld));
  msg->mReadHeld += (uint32_t)n;
  if ((uint32_t)n < room) fr->drained = true;
  return kTurnDelivered;
}

// Body length of the header at `head`, without changing it; -1 when no framing applies.
static int64_t frameBodyLen(BkCTCPEntity *ent, char *head) {
  if (ent->mEntType == bkCTCPEntityTPKT) {
    uint16_t wire;
    memcpy(&wire, head + offsetof(BkCTCPHeadTPKT, mPayLoadLen), sizeof(wire));
    return (int64_t)ntohs(wire) - 4;
  }
  if (ent->mEntType == bkCTCPEntityHead && ent->mHandleHead != nullptr)
    return (int32_t)ent->mHandleHead(head);
  return -1;
}

// Whether the bytes held after the delivered message make a whole message (or one the
// transport refuses: that too must be acted on without waiting for the socket).
static bool wholeMessageHeld(BkCTCPEntity *ent, BkCTCPMsg *msg) {
  const uint32_t headLen = ent->mHeadLen;
  if (msg->mDoingRead || msg->mReadHeld < headLen || headLen == 0) return false;
  int64_t bodyLen = frameBodyLen(ent, msg->mReadBuff + msg->mReadStart + msg->mReadPktLen);
  if (bodyLen < 0 || bodyLen > (int64_t)ent->mMaxReadHandleBufSize) return true;
  return (uint64_t)msg->mReadHeld >= (uint64_t)headLen + (uint64_t)bodyLen;
}

static TurnEnd readFramed(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPMsg *msg, int fd,
                          FramedRead *fr) {
  const uint32_t headLen = ent->mHeadLen;
  // A body length below 0 marks a header still being cut.
  if (msg->mReadBodyLen < 0) {
    ULOG(LIBBK, DEB0, "bkCTCPHandleRdFdFn %x", (unsigned)msg->mReadRestHeadLen);
    if (msg->mReadHeld < headLen) {
      if (fr->drained) return kTurnStop;
      TurnEnd end = fillFramed(ent, conn, msg, fd, true, fr);
      if (end == kTurnGone) return end;
      if (end == kTurnStop) {
        if (conn->mSensorRdFd != nullptr) conn->mSensorRdFd->mEnable();
        return kTurnStop;
      }
    }
    msg->mReadRestHeadLen = (uint16_t)(msg->mReadHeld < headLen ? headLen - msg->mReadHeld : 0);
    if (msg->mReadRestHeadLen > 0) {
      if (conn->mSensorRdFd != nullptr) conn->mSensorRdFd->mEnable();
      return kTurnStop;
    }

    // Header complete: the body length.
    int64_t bodyLen;
    char *head = msg->mReadBuff + msg->mReadStart;
    if (ent->mEntType == bkCTCPEntityTPKT) {
      bodyLen = frameBodyLen(ent, head);
      // The delivered header carries the length in host order.
      uint16_t total = (uint16_t)(bodyLen + 4);
      memcpy(head + offsetof(BkCTCPHeadTPKT, mPayLoadLen), &total, sizeof(total));
    } else if (ent->mEntType == bkCTCPEntityHead && ent->mHandleHead != nullptr) {
      // The callback's result is taken as signed: 2^31 and above count as negative.
      const BkCTCPMagicKey key = conn->mMagicKey;
      bodyLen = frameBodyLen(ent, head);
      if (!bkCTCPConnIsSame(conn, ent, key)) return kTurnGone;
    } else {
      ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: unknown entity type");
      bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
      return kTurnGone;
    }
    if (bodyLen < 0 || bodyLen > (int64_t)ent->mMaxReadHandleBufSize)
      return refuseBody(ent, conn, msg, fd, bodyLen);
    msg->mReadBodyLen = (int32_t)bodyLen;
    uint64_t need = (uint64_t)headLen + (uint64_t)bodyLen;
    if (need > msg->mReadBuffLen - msg->mReadStart) compactHeld(msg);
    if (need > msg->mReadBuffLen) {
      if (msg->mGrowReadBuff((uint32_t)need, msg->mReadHeld) != uTrue) {
        ULOG(APP, CRIT, "msg->mReadBuff = new xc8[%d] Fail", (int)(need + 1));
        bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
        return kTurnGone;
      }
    }
  }

  const uint32_t need = headLen + (uint32_t)msg->mReadBodyLen;
  if (msg->mReadHeld < need && !fr->drained) {
    TurnEnd end = fillFramed(ent, conn, msg, fd, false, fr);
    if (end == kTurnGone) return end;
  }
  msg->mReadRestLen = msg->mReadHeld < need ? need - msg->mReadHeld : 0;
  if (msg->mReadRestLen > 0) {
    if (conn->mSensorRdFd != nullptr) conn->mSensorRdFd->mEnable();
    ULOG(LIBBK, DEB0, "fd(%d) msg->mReadRestLen(%d) --> need to read more later", fd,
         (int)msg->mReadRestLen);
    return kTurnStop;
  }

  // The bytes after this message stay held for the next one.
  msg->mReadPktLen = need;
  msg->mReadHeld -= need;
  msg->mDoingRead = 0;
  if (ent->mHandleRead == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: [read body] fd(%d) mHandleRead is null", fd);
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return kTurnGone;
  }
  return deliver(ent, conn, msg);
}

void bkCTCPHandleRdFdFn(BkWorld *, BkSensorRdFd *sensor) {
  if (sensor == nullptr) return;
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(sensor->mUserPtr);
  const int fd = sensor->mFd;
  if (conn == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: fd(%d) conn is null", fd);
    bkCTCPMakeClose(fd);
    bkWorldUnregister(sensor->mWorld, sensor);
    return;
  }
  BkCTCPEntity *ent = conn->mEntity;
  if (ent == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: fd(%d) entity is null", fd);
    conn->mClean();
    return;
  }
  BkCTCPMsg *msg = conn->mMsg;
  if (msg == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPHandleRdFdFn> ERROR: fd(%d) msg is null", fd);
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return;
  }

  // The buffer is made when there is something to read: a connection that sends nothing
  // holds none.
  if (msg->mNeedReadBuff() != uTrue) {
    ULOG(APP, CRIT, "msg->mReadBuff = new xc8[%d] Fail", (int)msg->mBuffLen + 1);
    bkCTCPMakeAbort(ent, conn, bkCTCPStateABORT);
    return;
  }

  const uint32_t turns = conn->mOnePollRcvNum > 0 ? conn->mOnePollRcvNum : 1;
  const bool raw = ent->mEntType == bkCTCPEntityNoHead;
  FramedRead fr;
  int rcount = 0;
  bool stopped = false;
  for (uint32_t t = 0; t < turns; t++) {
    msg = conn->mMsg;
    if (!msg->mDoingRead) {
      // The next message begins behind the last one, where the bytes held are.
      if (!raw) msg->mReadStart = msg->mReadHeld > 0 ? msg->mReadStart + msg->mReadPktLen : 0;
      msg->mReadRestHeadLen = (uint16_t)ent->mHeadLen;
      msg->mReadPktLen = 0;
      msg->mReadRestLen = 0;
      msg->mReadBodyLen = -1;
    }
    msg->mDoingRead = 1;
    TurnEnd end = raw ? readRaw(ent, conn, msg, fd) : readFramed(ent, conn, msg, fd, &fr);
    if (end == kTurnGone) return;
    if (end == kTurnStop) {
      stopped = true;
      break;
    }
    if (end == kTurnDelivered) rcount++;
  }
  if (rcount > 1)
    ULOG(LIBBK, DEB0, "<bkCTCPHandleRdFd> rcount(%d) conn: %s", rcount, conn->mPrintInfo());
  // Whole messages already read do not make the socket readable: have the world call again.
  if (!raw && !stopped && conn->mSensorRdFd != nullptr && wholeMessageHeld(ent, conn->mMsg))
    conn->mSensorRdFd->mWorld->sSetRdPending(conn->mSensorRdFd);
  conn->mMsg->mTrimReadBuff();
}

// ---------------------------------------------------------------- more data in raw framing

Boolean BkCTCPConn::mGetMorePkt(uint32_t offset, uint32_t moreLen) {
  if (mEntity == nullptr || mMsg == nullptr) {
    ULOG(APP, MIN, "mGetMorePkt : conn(%x) is released", bkCTCPPtrHex(this));
    return uFalse;
  }
  if (mEntity->mHeadLen != 0 || mEntity->mEntType != bkCTCPEntityNoHead) {
    ULOG(APP, MIN, "mGetMorePkt : use only bkCTCPEntityNoHead");
    return uFalse;
  }
  BkCTCPMsg *msg = mMsg;
  if (msg->mNeedReadBuff() != uTrue) {
    ULOG(APP, CRIT, "msg->mReadBuff = new xc8[%d] Fail", (int)msg->mBuffLen + 1);
    return uFalse;
  }
  if (offset > msg->mReadPktLen) {
    ULOG(APP, MIN, "mGetMorePkt : too much offset(%u) > pktLen(%u)", offset, msg->mReadPktLen);
    return uFalse;
  }
  const uint32_t kept = msg->mReadPktLen - offset;
  const uint32_t limit = mEntity->mMaxReadHandleBufSize;
  if ((uint64_t)kept + moreLen > limit) {
    ULOG(APP, MIN, "mGetMorePkt : too much readLen(%u) - offset(%u) + moreLen(%u) > pktLen(%u)",
         msg->mReadPktLen, offset, moreLen, limit);
    return uFalse;
  }
  // "Any amount" needs room to read into: a full buffer would ask the socket for nothing.
  if (moreLen == 0 && kept >= msg->mReadBuffLen) {
    ULOG(APP, MIN, "mGetMorePkt : no room for more data. kept(%u) mReadBuffLen(%u)", kept,
         msg->mReadBuffLen);
    return uFalse;
  }
  if (kept > 0 && offset > 0) memmove(msg->mReadBuff, msg->mReadBuff + offset, kept);
  msg->mReadPktLen = kept;
  msg->mReadRestLen = moreLen != 0 ? moreLen : msg->mReadBuffLen - kept;
  msg->mDoingRead = 1;
  uint64_t need = (uint64_t)kept + msg->mReadRestLen;
  if (need > msg->mReadBuffLen) {
    if (msg->mGrowReadBuff((uint32_t)need, kept) != uTrue) {
      ULOG(APP, CRIT, "msg->mReadBuff = new xc8[%d] Fail", (int)(need + 1));
      // Nothing requested: the kept bytes stay as the message held so far.
      msg->mReadRestLen = 0;
      msg->mDoingRead = 0;
      return uFalse;
    }
    ULOG(APP, CRIT, "<mGetMorePkt> mReadBuff new alloc(size:%d)", (int)need);
  }
  ULOG(LIBBK, DEB0, "<mGetMorePkt> mReadPktLen(%d)", (int)msg->mReadPktLen);
  return uTrue;
}

BkRtn bkCTCPConnGetMorePkt(BkCTCPConn *pConn, uint32_t offset, uint32_t moreLen) {
  BKCTCP_TRACE("bkCTCPConnGetMorePkt");
  if (pConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetMorePkt : null input(%p)", (void *)pConn);
    return bkRtn_BADARG;
  }
  if (pConn->mGetMorePkt(offset, moreLen) != uTrue) {
    ULOG(APP, MIN, "bkCTCPConnGetMorePkt : get more-pkt fail");
    return bkRtn_BADVAL;
  }
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- blocking mode

Boolean BkCTCPConn::mSetBlockingMode(Boolean isBlocking) {
  if (mChoice == bkCTCPChoiceServer) {
    ULOG(APP, MIN, "mChoice is bkCTCPChoiceServer");
    return uFalse;
  }
  // Descriptor 0 is a valid socket; only a connection without one is refused.
  if (mFd < 0) {
    ULOG(APP, MIN, "mFd is NULL");
    return uFalse;
  }
  int flags = fcntl(mFd, F_GETFL, 0);
  if (flags < 0) {
    ULOG(APP, MIN, "fcntl : GET Flags Fail");
    return uFalse;
  }
  if (isBlocking == uTrue) {
    if ((flags & O_NONBLOCK) == 0) {
      ULOG(LIBBK, DEB0, "fcntl : Blocking Mode");
      return uTrue;
    }
    flags &= ~O_NONBLOCK;
  } else {
    if ((flags & O_NONBLOCK) != 0) {
      ULOG(LIBBK, DEB0, "fcntl : Non-Blocking Mode");
      return uTrue;
    }
    flags |= O_NONBLOCK;
  }
  if (fcntl(mFd, F_SETFL, flags) < 0) {
    ULOG(APP, MIN, "fcntl : SET Flags Fail");
    return uFalse;
  }
  return uTrue;
}

BkRtn bkCTCPConnSetBlock(BkCTCPConn *pConn, Boolean isBlocking) {
  BKCTCP_TRACE("bkCTCPConnSetBlock");
  if (pConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnSetBlock : null input");
    return bkRtn_BADARG;
  }
  if (pConn->mSetBlockingMode(isBlocking) != uTrue) {
    ULOG(APP, MIN, "bkCTCPConnSetBlock : set blocking mode fail ");
    return bkRtn_BADVAL;
  }
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- Unix-domain clean-up

void bkCTCPHandleCleanRdFd(BkWorld *pWorld, BkSensorRdFd *sensor) {
  if (sensor == nullptr) {
    ULOG(APP, MIN, "Invalid NULL for bkCTCPHandleCleanRdFd()");
    return;
  }
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(sensor->mUserPtr);
  if (conn == nullptr) {
    ULOG(APP, MIN, "Invalid NULL conn for bkCTCPHandleCleanRdFd()");
    bkWorldUnregister(pWorld != nullptr ? pWorld : sensor->mWorld, sensor);
    return;
  }
  sockaddr_un &un = conn->mLocAddr.mUnAddr;
  // An unnamed or abstract socket has no file.
  if (un.sun_family != AF_UNIX || un.sun_path[0] == '\0') return;
  char path[sizeof(un.sun_path) + 1];
  memcpy(path, un.sun_path, sizeof(un.sun_path));
  path[sizeof(un.sun_path)] = '\0';
  unlink(path);
}
