/*
 * Runs UDP endpoints on the event loop: bkUDPEstablish resolves the local address, creates the
 * BkUDP, binds its socket and registers a read sensor, whose callback hands datagrams to the
 * user's handler. The BkUDP travels as the sensor's user pointer, so it must outlive the sensor;
 * mShut cuts that link before the record is freed. Sending runs from bkUDPSend through mSend to
 * bkSendTo and is refused until the endpoint is bound and watched. A close made inside the receive
 * handler only shuts the endpoint, and bkUDPHandleFn deletes it once the handler returns. Nothing
 * here takes a lock, so calls on one endpoint must not overlap.
 */
#include "base/Bk/BkUDP.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"

namespace {

// The highest priority number bkUDPEstablish accepts.
constexpr uint8_t kDefaultPri = 1;
// recvfrom cuts a datagram longer than the buffer and the rest is lost, so a user who expects
// larger ones must raise mReadBuffLen.
constexpr uint32_t kDefaultReadBuffLen = 1500;

// The data of a datagram as text, never read past its length.
int textLen(unsigned int len) { return len > INT_MAX ? INT_MAX : static_cast<int>(len); }

// Reads one datagram into the endpoint's buffer and its sender into mReadRemAddr. The length
// passed is the room for the sender's address; for bkIPvModeAll it is the larger IPv6 size.
// mReadBuffLen leaves out the spare byte the constructor allocates, so the terminator written
// later still fits.
ssize_t bkRecvFrom(BkUDP *conn) {
  socklen_t alen;
  switch (conn->mIpMode) {
    case bkIPvModeV4:
      alen = sizeof(sockaddr_in);
      break;
    case bkIPvModeV6:
    case bkIPvModeAll:
      alen = sizeof(sockaddr_in6);
      break;
    default:
      ULOG(APP, CRIT, "bkRecvFrom: unknown ipMode: %d", (int)conn->mIpMode);
      return -1;
  }
  return recvfrom(conn->mFd, conn->mReadBuff, conn->mReadBuffLen, 0,
                  reinterpret_cast<sockaddr *>(&conn->mReadRemAddr), &alen);
}

// The address length follows the family of the destination, not the mode of the endpoint. For an
// unknown family no system call is made, so errno is set by hand because mSend reads it after -1.
ssize_t bkSendTo(int fd, const char *buf, unsigned int len, BkAddr *to) {
  socklen_t alen;
  if (to->mFamily == AF_INET) {
    alen = sizeof(sockaddr_in);
  } else if (to->mFamily == AF_INET6) {
    alen = sizeof(sockaddr_in6);
  } else {
    ULOG(APP, CRIT, "bkSendTo: unknown family: %d", (int)to->mFamily);
    errno = EAFNOSUPPORT;
    return -1;
  }
  return sendto(fd, buf, len, 0, reinterpret_cast<sockaddr *>(to), alen);
}

// Setting -1 makes a second call do nothing; otherwise it could close a descriptor that has since
// been given the same number.
void closeFd(BkUDP *conn) {
  if (conn->mFd >= 0) close(conn->mFd);
  conn->mFd = -1;
}

// Sets one socket buffer size and logs what the system granted.
Boolean setSockBuf(int fd, int opt, const char *name) {
  int size = BkUDP::kSockBufSize;
  if (setsockopt(fd, SOL_SOCKET, opt, &size, sizeof(size)) < 0) {
    ULOG(APP, CRIT, "ERROR: %s [%s]", name, strerror(errno));
    return uFalse;
  }
  // The system may grant another size than the one asked for: Linux doubles the request and caps
  // it, so 256000 can read back as 512000. Failing to read it back is only logged.
  int granted = 0;
  socklen_t len = sizeof(granted);
  if (getsockopt(fd, SOL_SOCKET, opt, &granted, &len) < 0) {
    int e = errno;
    ULOG(APP, CRIT, "getsockopt(fd(%d) %s) Fail. err(%d,%s)", fd, name, e, strerror(e));
  } else {
    ULOG(LIBBK, INFO, "fd(%d) %s: (%d)", fd, name, granted);
  }
  return uTrue;
}

Boolean setSockBufs(int fd) {
  if (!setSockBuf(fd, SO_SNDBUF, "SO_SNDBUF")) return uFalse;
  return setSockBuf(fd, SO_RCVBUF, "SO_RCVBUF");
}

void bkUDPHandleFn(BkWorld *pWorld, BkSensorRdFd *sensor);

// Steps 1 to 3 of the set-up: socket, non-blocking, bind, read sensor.
Boolean openAndWatch(BkUDP *conn) {
  // bkUDPEstablish always passes -1 here. A descriptor given to the constructor is bound as it is,
  // without being made non-blocking.
  if (conn->mFd < 0) {
    int fd = socket(conn->mLocAddr.mFamily == AF_INET ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
    if (fd < 0) {
      ULOG(APP, CRIT, "ERROR : socket open [%s]", strerror(errno));
      return uFalse;
    }
    conn->mFd = fd;
    // bkUDPHandleFn may read again after the last waiting datagram; on a blocking socket that read
    // would stop the whole loop.
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
      ULOG(APP, CRIT, "ERROR : makeNonBlocking [%s]", strerror(errno));
      closeFd(conn);
      return uFalse;
    }
  }
  // The length is that of the whole union, 28 bytes, for both families; for IPv4 the system uses
  // only the leading sockaddr_in.
  if (bind(conn->mFd, reinterpret_cast<sockaddr *>(&conn->mLocAddr), sizeof(BkAddr)) < 0) {
    // Saved before the address is formatted, since the calls made for the log may change errno.
    int e = errno;
    char addr[128];
    ULOG(APP, CRIT, "ERROR bind : [%s] addr[%s]", strerror(e),
         bkUtilGetSockAddr(&conn->mLocAddr, uFalse, addr, sizeof(addr)));
    closeFd(conn);
    return uFalse;
  }
  BkSensorRdFdOpt opt;
  bkSensorRdFdOptSetDefault(&opt);
  opt.mHandleRdFd = bkUDPHandleFn;
  opt.mFd = conn->mFd;
  opt.mPri = conn->mPri;
  // Lets bkUDPHandleFn find its endpoint again from the sensor alone.
  opt.mUserPtr = conn;
  if (bkWorldRegister(conn->mBkWorld, &opt, &conn->mSensorRdFd) != bkRtn_SUCCESS) {
    ULOG(APP, CRIT, "ERROR : server BkSensorRdFd Register");
    // Null tells mShut that there is no sensor to unregister, and the closed socket lets a later
    // call start from the beginning.
    conn->mSensorRdFd = nullptr;
    closeFd(conn);
    return uFalse;
  }
  return uTrue;
}

void unregisterTimer(BkUDP *conn) {
  if (conn->mSensorTimer != nullptr) bkWorldUnregister(conn->mBkWorld, conn->mSensorTimer);
  conn->mSensorTimer = nullptr;
}

void bkUDPInitializeServerRetryFn(BkWorld *, BkSensorTimer *sensor) {
  void *user = nullptr;
  if (bkSensorTimerGetUserPtr(sensor, &user) != bkRtn_SUCCESS || user == nullptr) return;
  BkUDP *conn = static_cast<BkUDP *>(user);
  // A failure is logged and closes the socket; the timer stays for the next attempt.
  if (!openAndWatch(conn)) return;
  unregisterTimer(conn);
  conn->mState = bkUDPStateLISTEN;
  if (!setSockBufs(conn->mFd)) return;
  if (conn->mHandleEvent != nullptr) conn->mHandleEvent(conn, bkUDPStateLISTEN);
}

// Called by the world when the socket is readable. It takes at most mReceiveNum datagrams, so one
// busy endpoint cannot hold the loop, and stops early at the first read that brings no data.
void bkUDPHandleFn(BkWorld *, BkSensorRdFd *sensor) {
  int fd = -1;
  if (bkSensorRdFdGetFd(sensor, &fd) != bkRtn_SUCCESS || fd < 0) return;
  void *user = nullptr;
  bkSensorRdFdGetUserPtr(sensor, &user);
  BkUDP *conn = static_cast<BkUDP *>(user);
  if (conn == nullptr) {
    ULOG(APP, CRIT, "ERROR: BkUDP conn is NULL");
    // Without an owner nobody would read the socket, and the sensor would be called again in pass
    // after pass.
    bkWorldUnregister(sensor->mWorld, sensor);
    return;
  }
  uint32_t handed = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < conn->mReceiveNum; i++) {
    ssize_t n = bkRecvFrom(conn);
    conn->mReadLen = n < 0 ? -1 : static_cast<int32_t>(n);
    if (conn->mReadLen > 0) {
      // mReadLen is at most mReadBuffLen, and the buffer has one byte more: a full read of 1500
      // puts the zero at index 1500 of 1501.
      conn->mReadBuff[conn->mReadLen] = '\0';
      handed++;
      if (conn->mHandleRead == nullptr) {
        ULOG(APP, CRIT, "ERROR: BkUDP conn->mHandleRead is NULL");
        // The datagram is already taken from the socket, so without a handler it is dropped.
        continue;
      }
      BkUDPRecvInfo info;
      info.mReadRemAddr = conn->mReadRemAddr;
      info.mReadBuff = conn->mReadBuff;
      info.mReadLen = conn->mReadLen;
      // While this is set, bkUDPClose keeps the record alive, so mInHandler and mIsClosed can
      // still be read after the handler returns.
      conn->mInHandler = uTrue;
      conn->mHandleRead(conn, &info);
      conn->mInHandler = uFalse;
      if (conn->mIsClosed) {
        // Closed by its own handler: the pass ends here.
        delete conn;
        return;
      }
      continue;
    }
    // An empty datagram also ends the pass, just as an empty queue does.
    if (conn->mReadLen == 0) {
      ULOG(LIBBK, DEB3, "mReadLen = 0");
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ULOG(LIBBK, DEB3, "mReadLen<0 (%s)", strerror(errno));
    } else {
      ULOG(APP, CRIT, "ERROR : bkRecvFrom[%s]", strerror(errno));
    }
    stopped = true;
    break;
  }
  if (stopped || handed > 1) ULOG(LIBBK, INFO, "receiveNum[%d]", (int)handed);
}

}  // namespace

// Copies *locAddr, so the pointer must not be null but need not outlive the call. A failed
// allocation shows only as a null mReadBuff, which the creator has to check. A receiveNum of 0
// becomes 1, since otherwise no datagram would be read.
BkUDP::BkUDP(BkWorld *world, int fd, BkAddr *locAddr, BkUDPHandleRead handleRead, uint8_t pri,
             void *userPtr, uint32_t readBuffLen, BkUDPHandleEvent handleEvent, uint32_t receiveNum)
    : mBkWorld(world),
      mFd(fd),
      mPri(pri),
      mState(bkUDPStateINIT),
      mSensorTimer(nullptr),
      mSensorRdFd(nullptr),
      mLocAddr(*locAddr),
      mReadRemAddr(),
      mHandleRead(handleRead),
      mHandleEvent(handleEvent),
      mIpMode(bkIPvModeV6),
      mLocHostName{},
      mLocPort(0),
      mReceiveNum(receiveNum != 0 ? receiveNum : 1),
      mUserPtr(userPtr),
      mReadBuff(nullptr),
      mReadBuffLen(readBuffLen),
      mReadLen(0) {
  memset(&mReadRemAddr, 0, sizeof(mReadRemAddr));
  // Room for the zero byte written after the data.
  mReadBuff = static_cast<char *>(malloc(static_cast<size_t>(readBuffLen) + 1));
}

BkUDP::~BkUDP() {
  // The sensors go first, because they hold a pointer to this record.
  mShut();
  free(mReadBuff);
}

// May run twice, once for a close inside the handler and again in the destructor: each step leaves
// -1 or null behind and the second run finds nothing to do.
void BkUDP::mShut() {
  closeFd(this);
  if (mSensorRdFd != nullptr) bkWorldUnregister(mBkWorld, mSensorRdFd);
  mSensorRdFd = nullptr;
  unregisterTimer(this);
}

// Returns the bytes sent or -1. The descriptor comes from the sensor, so after mShut, when the
// sensor is gone, each send is refused.
int BkUDP::mSend(const char *sendBuff, unsigned int sendLen, BkAddr *remAddr) {
  int fd = mSensorRdFd != nullptr ? mSensorRdFd->mFd : -1;
  char addr[128];
  if (fd < 0) return -1;
  if (mState == bkUDPStateINIT) {
    ULOG(APP, CRIT, "ERROR : send init addr(%s) (%.*s) [%s]",
         bkUtilGetSockAddr(remAddr, uFalse, addr, sizeof(addr)), textLen(sendLen), sendBuff,
         strerror(errno));
    return -1;
  }
  // A datagram is not held: what the pass gave the other peers (SIP stands behind it) leaves
  // first.
  if (mBkWorld != nullptr && mBkWorld->sInPass()) mBkWorld->sFlushOut(true);
  // There is no queue and no second try: when the socket buffer is full the datagram is dropped,
  // -1 is returned and no error is logged here.
  ssize_t n = bkSendTo(fd, sendBuff, sendLen, remAddr);
  if (n == static_cast<ssize_t>(sendLen)) {
    ULOG(LIBBK, INFO, "UDPWRITE writeLen(%d) sendLen(%d) addr(%s) data(%s)", (int)n, (int)sendLen,
         bkUtilGetSockAddr(remAddr, uFalse, addr, sizeof(addr)),
         bkUtilGetHexDump(sendBuff, sendLen, uTrue));
  } else if (n >= 0) {
    ULOG(LIBBK, CRIT, "ERROR:writeLen(%d) sendLen(%d) addr(%s) data(%s)", (int)n, (int)sendLen,
         bkUtilGetSockAddr(remAddr, uFalse, addr, sizeof(addr)),
         bkUtilGetHexDump(sendBuff, sendLen, uTrue));
  } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
    int e = errno;
    ULOG(APP, CRIT, "ERROR:writeLen -1 addr(%s) data(%s) [%s]",
         bkUtilGetSockAddr(remAddr, uFalse, addr, sizeof(addr)),
         bkUtilGetHexDump(sendBuff, sendLen, uTrue), strerror(e));
  }
  return n < 0 ? -1 : static_cast<int>(n);
}

Boolean BkUDP::mSetMCIf() {
  if (bkUtilMcIf(mFd, &mLocAddr) != 0) {
    char addr[128];
    ULOG(LIBBK, MIN, "ERROR : set addr(%s) to default interface for multicast [%s]",
         bkUtilGetSockAddr(&mLocAddr, uFalse, addr, sizeof(addr)), strerror(errno));
    return uFalse;
  }
  return uTrue;
}

// Fills every field, so callers can start from it and change only what they need. The null host
// name stands for any local address.
BkRtn bkUDPOptSetDefault(BkUDPOpt *opt) {
  if (opt == nullptr) return bkRtn_BADARG;
  opt->mPri = kDefaultPri;
  opt->mUserPtr = nullptr;
  opt->mReadBuffLen = kDefaultReadBuffLen;
  opt->mIpMode = bkIPvModeV6;
  opt->mHostName = nullptr;
  opt->mIsRetry = uTrue;
  opt->mHandleEvent = nullptr;
  opt->mReceiveNum = 1;
  return bkRtn_SUCCESS;
}

// Reports LISTEN last, when the socket is bound and watched, so the event handler may already
// send. If the buffer sizes cannot be set, the result is uFalse although socket and sensor are in
// place; the caller must then release the endpoint, as bkUDPEstablish does.
Boolean bkUDPInitializeServerFn(BkUDP *conn) {
  if (conn == nullptr) return uFalse;
  if (!openAndWatch(conn)) return uFalse;
  unregisterTimer(conn);
  conn->mState = bkUDPStateLISTEN;
  if (!setSockBufs(conn->mFd)) return uFalse;
  if (conn->mHandleEvent != nullptr) conn->mHandleEvent(conn, bkUDPStateLISTEN);
  return uTrue;
}

// A refused argument leaves *conn untouched, while a failure after that sets it to null. *conn is
// already set when the LISTEN event is reported. A null handleRead is accepted, but the datagrams
// are then dropped.
BkRtn bkUDPEstablish(BkWorld *world, unsigned short portNo, BkUDPHandleRead handleRead,
                     BkUDPOpt *opt, BkUDP **conn) {
  if (world == nullptr || conn == nullptr) return bkRtn_BADARG;
  BkUDPOpt def;
  if (opt == nullptr) {
    bkUDPOptSetDefault(&def);
    opt = &def;
  } else if (opt->mPri > 1 || opt->mReadBuffLen == 0 ||
             (opt->mIsRetry != uFalse && opt->mIsRetry != uTrue) || opt->mReceiveNum == 0) {
    ULOG(LIBBK, MIN,
         "bkUDPEstablish : invalid option pri(%d) readBuffLen(%u) isRetry(%d) "
         "receiveNum(%u)",
         (int)opt->mPri, opt->mReadBuffLen, (int)opt->mIsRetry, opt->mReceiveNum);
    return bkRtn_BADARG;
  }
  const char *host = opt->mHostName;
  bool any = host == nullptr || host[0] == '\0';
  // Leaves room for the zero in mLocHostName: 255 characters fit, 256 are refused. The strcpy
  // below relies on this.
  if (!any && strlen(host) >= kBkUDPHostNameLen) {
    ULOG(LIBBK, MIN, "bkUDPEstablish : host name too long(%d)", (int)strlen(host));
    return bkRtn_BADARG;
  }
  BkAddr addr;
  memset(&addr, 0, sizeof(addr));
  if (bkUtilSetAddrFromHostName(opt->mIpMode, host, &addr, portNo) != bkRtn_SUCCESS) {
    ULOG(APP, CRIT, "ERROR");
    return bkRtn_BADARG;
  }
  BkUDP *c = new (std::nothrow) BkUDP(world, -1, &addr, handleRead, opt->mPri, opt->mUserPtr,
                                      opt->mReadBuffLen, opt->mHandleEvent, opt->mReceiveNum);
  // The constructor cannot return an error, so its buffer is checked here.
  if (c == nullptr || c->mReadBuff == nullptr) {
    ULOG(APP, CRIT, "ERROR : new BkUDP(readBuffLen(%u)) fail", opt->mReadBuffLen);
    delete c;
    *conn = nullptr;
    return bkRtn_BADVAL;
  }
  *conn = c;
  strcpy(c->mLocHostName, any ? "ANY" : host);
  c->mLocPort = portNo;
  c->mIpMode = opt->mIpMode;
  if (opt->mIsRetry == uTrue) {
    BkSensorTimerOpt topt;
    bkSensorTimerOptSetDefault(&topt);
    topt.mHandleTimer = bkUDPInitializeServerRetryFn;
    topt.mInitial = BkUDP::kRetryMs;
    topt.mReload = BkUDP::kRetryMs;
    topt.mUserPtr = c;
    // The world treats 0 as "repeat without end"; unregisterTimer takes the timer out once the
    // socket is bound and watched.
    topt.mRepeatNum = 0;
    if (bkWorldRegister(world, &topt, &c->mSensorTimer) != bkRtn_SUCCESS) {
      ULOG(APP, CRIT, "ERROR:portNo[%d]  register Timer", (int)portNo);
      c->mSensorTimer = nullptr;
      delete c;
      *conn = nullptr;
      return bkRtn_BADVAL;
    }
  }
  // A failed first attempt is final: the endpoint never reaches the user.
  if (!bkUDPInitializeServerFn(c)) {
    delete c;
    *conn = nullptr;
    return bkRtn_BADVAL;
  }
  return bkRtn_SUCCESS;
}

// Any failure of mSend, a full socket buffer included, comes back as bkRtn_BADARG, and *writeLen
// is then left as it was.
BkRtn bkUDPSend(BkUDP *conn, const char *sendBuff, unsigned int sendLen, BkAddr *remAddr,
                int *writeLen) {
  if (conn == nullptr || sendBuff == nullptr || sendLen == 0) {
    ULOG(LIBBK, MIN, "bkUDPSend :  null input(%p, %p, %u)", static_cast<void *>(conn),
         static_cast<const void *>(sendBuff), sendLen);
    return bkRtn_BADARG;
  }
  if (remAddr == nullptr) {
    ULOG(LIBBK, MIN, "bkUDPSend : null remAddr");
    return bkRtn_BADARG;
  }
  int n = conn->mSend(sendBuff, sendLen, remAddr);
  if (n <= 0) {
    ULOG(LIBBK, MIN, "bkUDPSend : send fail");
    return bkRtn_BADARG;
  }
  if (writeLen != nullptr) *writeLen = n;
  return bkRtn_SUCCESS;
}

// Copies the present state, so later changes do not show in info. The descriptor still belongs to
// the endpoint and must not be closed by the caller.
BkRtn bkUDPGetInfo(BkUDP *conn, BkUDPInfo *info) {
  if (conn == nullptr || info == nullptr) {
    ULOG(LIBBK, MIN, "bkUDPGetInfo :  null input(%p, %p)", static_cast<void *>(conn),
         static_cast<void *>(info));
    return bkRtn_BADARG;
  }
  char addr[128];
  ULOG(LIBBK, DEB3, "bkUDPGetInfo : BkUDPConn(%p) mLocAddr(%s)", static_cast<void *>(conn),
       bkUtilGetSockAddr(&conn->mLocAddr, uFalse, addr, sizeof(addr)));
  info->mFd = conn->mFd;
  info->mState = conn->mState;
  info->mLocAddr = conn->mLocAddr;
  info->mReadRemAddr = conn->mReadRemAddr;
  memcpy(info->mLocHostName, conn->mLocHostName, sizeof(info->mLocHostName));
  info->mIpMode = conn->mIpMode;
  info->mLocPort = conn->mLocPort;
  info->mUserPtr = conn->mUserPtr;
  return bkRtn_SUCCESS;
}

// Outside the receive handler the record is gone when this returns. Inside it the pointer stays
// readable until the handler ends, but sends already fail.
BkRtn bkUDPClose(BkUDP *conn) {
  if (conn == nullptr) return bkRtn_SUCCESS;
  if (conn->mInHandler) {
    // Its own receive handler runs: the record goes once the handler returns.
    conn->mShut();
    conn->mIsClosed = uTrue;
    return bkRtn_SUCCESS;
  }
  delete conn;
  return bkRtn_SUCCESS;
}
