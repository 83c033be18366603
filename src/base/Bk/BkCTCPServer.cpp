/*
 * Opens listening sockets for a stream entity and turns accepted peers into further connections of
 * that entity. The public calls check their arguments, the entity functions resolve the address
 * and fill a new connection, and a shared starter either makes one attempt at once or arms a timer
 * that repeats it. An attempt binds, listens, registers the accept sensor and only then announces
 * LISTEN. An event handler may close the server while it runs, so code that needs the connection
 * after an event first compares its magic key.
 */
#include "base/Bk/BkCTCPServer.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPInt.h"
#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"

namespace {

constexpr int kBacklog = 1024;
constexpr uint32_t kTcpRetryTout = 2000;
constexpr uint32_t kUnRetryTout = 200;
constexpr unsigned int kBkCTCPServerAllFdOptions = 0xffffffffu;
// The size counts the terminating zero, so the longest text the public calls accept is one
// character shorter.
constexpr uint32_t kBkCTCPServerHostLen = sizeof(BkCTCPConn::mHostName);

// bind gets the length that belongs to the family, not the size of the whole BkAddr. A family
// other than AF_INET is measured as IPv6.
socklen_t bkCTCPServerNetAddrLen(const BkAddr *a) {
  return a->mFamily == AF_INET ? (socklen_t)sizeof(sockaddr_in) : (socklen_t)sizeof(sockaddr_in6);
}

BkIPvMode modeOf(const BkAddr *a) {
  if (a->mFamily == AF_INET6) return bkIPvModeV6;
  if (a->mFamily == AF_INET) return bkIPvModeV4;
  return bkIPvModeAll;
}

// The timer is unregistered from the entity's world, or from the connection's own when it has no
// entity. Clearing the pointer makes a second call do nothing.
void unregisterRetryTimer(BkCTCPConn *conn) {
  if (conn->mSensorTimer == nullptr) return;
  bkWorldUnregister(conn->mEntity != nullptr ? conn->mEntity->mWorld : conn->mWorld,
                    conn->mSensorTimer);
  conn->mSensorTimer = nullptr;
}

void bkCTCPHandleAcceptFn(BkWorld *pWorld, BkSensorRdFd *sensor);
Boolean bkCTCPInitializeServerFn(BkCTCPConn *conn);

void bkCTCPInitializeServerRetryFn(BkWorld *pWorld, BkSensorTimer *sensor) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(user);
  if (conn == nullptr) {
    ULOG(APP, CRIT, "ERROR: bkCTCPInitializeServerRetryFn conn is null");
    bkWorldUnregister(pWorld, sensor);
    return;
  }
  ULOG(LIBBK, DEB0, "bkCTCPInitializeServerRetryFn : conn[%p]", static_cast<void *>(conn));
  // A failed attempt leaves the timer running for the next one.
  bkCTCPInitializeServerFn(conn);
}

// Listens on a Unix-domain path; the socket stays in mFd on failure.
bool listenUn(BkCTCPConn *conn) {
  // After a failed attempt bkCTCPInitializeServerFn resets mFd to -1, so a retry opens a fresh
  // socket here.
  if (conn->mFd < 0) {
    conn->mFd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (conn->mFd < 0) {
      ULOG(APP, CRIT, "ERROR : UnTCP server socket open [%s]", strerror(errno));
      return false;
    }
  }
  if (bkUtilSetUnTCPFd(conn->mFd, kBkCTCPServerAllFdOptions) != bkRtn_SUCCESS) {
    ULOG(APP, CRIT, "ERROR : UnTCP bkUtilSetUnTCPFd");
    return false;
  }
  if (!bkCTCPSetSockBuffLen(conn->mEntity, conn->mFd)) {
    ULOG(APP, CRIT, "ERROR : UnTCP bkCTCPSetSockBuffLen");
    return false;
  }
  // bind fails when a file already exists at the path, for instance one left by an earlier run.
  // The result of unlink is ignored because a missing file is the normal case.
  if (conn->mForced == uTrue) unlink(conn->mLocalHostName);
  if (bind(conn->mFd, reinterpret_cast<sockaddr *>(&conn->mLocAddr.mUnAddr), sizeof(sockaddr_un)) <
      0) {
    ULOG(APP, CRIT, "ERROR : UnTCP server socket(%s) bind [%s]", conn->mLocalHostName,
         strerror(errno));
    return false;
  }
  if (listen(conn->mFd, kBacklog) < 0) {
    ULOG(APP, CRIT, "ERROR: UnTCP server socket listen [%s]", strerror(errno));
    return false;
  }
  return true;
}

// One attempt to listen: socket, bind, listen, accept sensor, then bkCTCPStateLISTEN.
Boolean bkCTCPInitializeServerFn(BkCTCPConn *conn) {
  BkCTCPEntity *entity = conn->mEntity;
  if (entity == nullptr) {
    ULOG(APP, CRIT, "ERROR: conn(%x) fd(%d) entity is null", bkCTCPPtrHex(conn), conn->mFd);
    conn->mClean();
    return uFalse;
  }
  bool ok;
  if (conn->mConnType == bkCTCPConnTypeUnTCP) {
    ok = listenUn(conn);
  } else {
    ok = bkCTCPListen(conn) == uTrue;
    if (!ok) ULOG(APP, MIN, "TCPListen fail");
  }
  // The sensor is registered only once the socket listens, so the accept handler cannot be woken
  // for a socket that is not ready.
  if (ok) {
    BkSensorRdFdOpt opt;
    bkSensorRdFdOptSetDefault(&opt);
    opt.mHandleRdFd = bkCTCPHandleAcceptFn;
    opt.mFd = conn->mFd;
    opt.mPri = (uint8_t)conn->mPri;
    opt.mUserPtr = conn;
    opt.mHandleCleanRdFd = conn->mConnType == bkCTCPConnTypeUnTCP ? bkCTCPHandleCleanRdFd : nullptr;
    BkRtn rtn = bkWorldRegister(entity->mWorld, &opt, &conn->mSensorRdFd);
    if (rtn != bkRtn_SUCCESS) {
      conn->mSensorRdFd = nullptr;
      ULOG(APP, CRIT, "ERROR : server BkSensorRdFd Register err(%s:%u)", bkUtilRtn2Str(rtn),
           (unsigned)rtn);
      ok = false;
    }
  }
  // Both ways of listening can fail with a socket still in mFd, and a failed sensor registration
  // leaves one too. All of them are closed here, and the -1 tells the next attempt to start anew.
  if (!ok) {
    bkCTCPMakeClose(conn->mFd);
    conn->mFd = -1;
    return uFalse;
  }
  // The timer stops only after full success. The state is set before the event so that the handler
  // sees a listening connection, and nothing touches conn after the handler because it may have
  // closed it.
  unregisterRetryTimer(conn);
  conn->mState = bkCTCPStateLISTEN;
  if (entity->mHandleEvent != nullptr) entity->mHandleEvent(entity, conn, bkCTCPStateLISTEN);
  return uTrue;
}

// Finds the server through the sensor's user pointer, accepts one peer, copies the server's
// settings to a new connection and passes it to bkCTCPMakeConnected. Until the new connection
// holds the descriptor, this function owns it, so each failure path after accept has to close it.
void bkCTCPHandleAcceptFn(BkWorld *pWorld, BkSensorRdFd *sensor) {
  void *user = nullptr;
  int fd = -1;
  bkSensorRdFdGetUserPtr(sensor, &user);
  bkSensorRdFdGetFd(sensor, &fd);
  BkCTCPConn *srv = static_cast<BkCTCPConn *>(user);
  // A sensor left without its server cannot accept for anyone: it goes, the process stays.
  if (srv == nullptr) {
    ULOG(APP, CRIT, "ERROR: serverConn(%d) is null", fd);
    bkWorldUnregister(pWorld, sensor);
    return;
  }
  BkCTCPEntity *entity = srv->mEntity;
  if (entity == nullptr) {
    ULOG(APP, CRIT, "ERROR: entity fd(%d) is null", fd);
    bkWorldUnregister(pWorld, sensor);
    return;
  }
  const bool un = srv->mConnType == bkCTCPConnTypeUnTCP;
  BkCTCPAddr peer;
  memset(&peer, 0, sizeof(peer));
  socklen_t len = un ? (socklen_t)sizeof(sockaddr_un) : (socklen_t)sizeof(BkAddr);
  ULOG(LIBBK, DEB0, "%s", un ? "accept for UNIX TCP" : "accept for network TCP");
  bkWorldHoldSignals(pWorld);
  int nfd = bkCTCPSysAccept(fd, reinterpret_cast<sockaddr *>(&peer), &len);
  // errno is saved at once, because releasing the signals and logging can change it before the
  // switch below reads it.
  int err = errno;
  bkWorldReleaseSignals(pWorld);
  if (nfd < 0) {
    ULOG(APP, CRIT, "ERROR:openFdNum(%d) serverSocket xaccept(%d) err(%d)[%s]",
         entity->mConnArray != nullptr ? (int)entity->mConnArray->mHoldNum : 0, fd, err,
         strerror(err));
    switch (err) {
      // These errors concern this one attempt or a passing shortage, not the listening socket. The
      // server stays registered and tries again at the next wake-up.
      case EINTR:
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case ENOMEM:
      case EFAULT:
      case ECONNABORTED:
        return;
      // The system (ENFILE) or the process (EMFILE) has run out of descriptors. The server keeps
      // listening, and the event gives the owner a chance to close something.
      case ENFILE:
      case EMFILE:
        if (entity->mHandleEvent != nullptr) entity->mHandleEvent(entity, srv, bkCTCPStateFDMAX);
        return;
      default: {
        // The key is copied before the event, because the handler may close the server and srv
        // could then no longer be asked for it. The hard close follows only if the connection is
        // still the same one.
        const BkCTCPMagicKey key = srv->mMagicKey;
        if (entity->mHandleEvent != nullptr) entity->mHandleEvent(entity, srv, bkCTCPStateBADDATA);
        // A listening connection is always closed hard.
        if (bkCTCPConnIsSame(srv, entity, key)) srv->mCleanHard();
        return;
      }
    }
  }
  ULOG(LIBBK, DEB0, "accept success. fd(%d)", nfd);
  // The mode follows the peer's family, not the server's setting: an AF_INET peer gives
  // bkIPvModeV4.
  BkRtn rtn = un ? bkUtilSetUnTCPFd(nfd, kBkCTCPServerAllFdOptions)
                 : bkUtilSetTCPFd(nfd, kBkCTCPServerAllFdOptions, modeOf(&peer.mBkAddr));
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "bkUtilSetTCPFd fail: %s", bkUtilRtn2Str(rtn));
    bkCTCPMakeClose(nfd);
    return;
  }
  if (!bkCTCPSetSockBuffLen(entity, nfd)) {
    bkCTCPMakeClose(nfd);
    return;
  }
  BkCTCPConn *c = entity->mNewConn("bkCTCPHandleAcceptFn");
  if (c == nullptr) {
    ULOG(APP, CRIT, "ERROR : new BkCTCPConn Set");
    bkCTCPMakeClose(nfd);
    return;
  }
  // From here the connection carries the descriptor. Priority, soft close and receive count come
  // from the server, and mUserPtr is the same pointer, so all connections accepted by one server
  // start out sharing one user object.
  c->mFd = nfd;
  c->mChoice = bkCTCPChoiceGClient;
  c->mConnType = srv->mConnType;
  c->mPri = srv->mPri;
  c->mUserPtr = srv->mUserPtr;
  c->mCopyPtr = srv->mCopyPtr;
  c->mIsSoftClose = srv->mIsSoftClose;
  c->mOnePollRcvNum = srv->mOnePollRcvNum;
  // accept may report a length larger than the buffer it was given, so the copy is limited to the
  // size of peer.
  memcpy(&c->mPeerAddr, &peer, len < sizeof(peer) ? len : sizeof(peer));
  bkCTCPMakeConnected(entity, c);
}

// Fills the common fields of a new server connection.
BkCTCPConn *newServer(BkCTCPEntity *entity, char pri, void *userPtr, unsigned int onePollRcvNum) {
  BkCTCPConn *c = entity->mNewConn("mInitializeServer");
  if (c == nullptr) {
    ULOG(APP, CRIT, "ERROR : server Set BkCTCPConn");
    return nullptr;
  }
  c->mPri = pri;
  c->mUserPtr = userPtr;
  c->mChoice = bkCTCPChoiceServer;
  // A count of 0 or 1 means the entity's own value: 8 is kept as 8, while the default option of 1
  // is replaced by entity->mOnePollRcvNum.
  c->mOnePollRcvNum = onePollRcvNum > 1 ? onePollRcvNum : entity->mOnePollRcvNum;
  return c;
}

// With retry: the timer makes the attempts. Without: one attempt now. Null when nothing is left.
BkCTCPConn *startServer(BkCTCPConn *c, Boolean isRetry, uint32_t retryTout) {
  BkCTCPEntity *entity = c->mEntity;
  if (isRetry == uTrue) {
    BkSensorTimerOpt opt;
    bkSensorTimerOptSetDefault(&opt);
    opt.mHandleTimer = bkCTCPInitializeServerRetryFn;
    // The first attempt also waits for retryTout: a TCP server tries after 2000 and then at every
    // further 2000, a Unix-domain one uses 200.
    opt.mInitial = retryTout;
    opt.mReload = retryTout;
    opt.mUserPtr = c;
    opt.mRepeatNum = 0;
    BkRtn rtn = bkWorldRegister(entity->mWorld, &opt, &c->mSensorTimer);
    if (rtn != bkRtn_SUCCESS) {
      c->mSensorTimer = nullptr;
      if (c->mConnType == bkCTCPConnTypeTCP)
        ULOG(APP, CRIT, "ERROR : hName[%s] portNo[%d] retry. err[%s,%u]", c->mHostName,
             (int)c->mPortNum, bkUtilRtn2Str(rtn), (unsigned)rtn);
      else
        ULOG(APP, CRIT, "ERROR : hName[%s] retry. err[%s,%u]", c->mLocalHostName,
             bkUtilRtn2Str(rtn), (unsigned)rtn);
      c->mClean();
      return nullptr;
    }
    // The connection returned here is not listening yet. The caller learns of success from the
    // bkCTCPStateLISTEN event.
    return c;
  }
  // The attempt runs the event handler, so the key has to be taken before it to recognise the
  // connection afterwards.
  const BkCTCPMagicKey key = c->mMagicKey;
  if (bkCTCPInitializeServerFn(c) != uTrue) {
    c->mClean();
    return nullptr;
  }
  // The LISTEN handler may have closed the server already.
  return bkCTCPConnIsSame(c, entity, key) ? c : nullptr;
}

}  // namespace

// With a host name, the name is looked up and each address is tried until one binds. With an empty
// name, the address already in mLocAddr is bound directly. Both ways then share the listen call
// and the reading back of the port.
Boolean bkCTCPListen(BkCTCPConn *conn) {
  BkAddr *loc = &conn->mLocAddr.mBkAddr;
  if (conn->mHostName[0] != '\0') {
    ULOG(LIBBK, DEB0, "host=%s, port=%s", conn->mHostName, conn->mPortStr);
    addrinfo *res = nullptr;
    int rc = getaddrinfo(conn->mHostName, conn->mPortStr, &conn->mHints, &res);
    if (rc != 0) {
      ULOG(APP, CRIT, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
      return uFalse;
    }
    bool bound = false;
    int lastErr = 0;
    // The loop ends at the first address that binds. A candidate that fails closes its own socket
    // before the next is tried, so only the bound one reaches mFd.
    for (addrinfo *ai = res; ai != nullptr && !bound; ai = ai->ai_next) {
      char text[128];
      BkAddr a;
      memset(&a, 0, sizeof(a));
      // An address larger than BkAddr would overrun the copy below, so it is passed over.
      if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(a)) continue;
      memcpy(&a, ai->ai_addr, ai->ai_addrlen);
      ULOG(LIBBK, DEB0, "\nfamily: %d\nsocktype: %d\nprotocol: %d\naddr: %s\naddrlen: %d\n",
           ai->ai_family, ai->ai_socktype, ai->ai_protocol,
           bkUtilGetSockAddr(&a, uFalse, text, sizeof(text)), (int)ai->ai_addrlen);
      int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
      if (fd < 0) {
        lastErr = errno;
        continue;
      }
      if (!bkCTCPSetSockBuffLen(conn->mEntity, fd)) {
        bkCTCPMakeClose(fd);
        continue;
      }
      if (bkUtilSetTCPFd(fd, kBkCTCPServerAllFdOptions, modeOf(&a)) != bkRtn_SUCCESS) {
        ULOG(APP, MIN, "bkUtilSetTCPFd fail");
        bkCTCPMakeClose(fd);
        continue;
      }
      // A link-local IPv6 address is only meaningful together with its interface, so the scope id
      // must be in place before bind.
      if (a.mFamily == AF_INET6) {
        a.mIn6.sin6_scope_id = (uint32_t)bkUtilGetIfIndex(&a);
        ULOG(LIBBK, DEB0, "scode-id set(%d)", (int)a.mIn6.sin6_scope_id);
      }
      if (bind(fd, reinterpret_cast<sockaddr *>(&a), bkCTCPServerNetAddrLen(&a)) < 0) {
        lastErr = errno;
        ULOG(APP, CRIT, "ERROR : Bind fail err(%d:%s)", lastErr, strerror(lastErr));
        bkCTCPMakeClose(fd);
        continue;
      }
      conn->mFd = fd;
      *loc = a;
      bound = true;
      ULOG(LIBBK, DEB0, "bind success");
    }
    // The chosen address has been copied into mLocAddr, so the list can be freed whether or not a
    // bind succeeded.
    freeaddrinfo(res);
    if (!bound) {
      ULOG(APP, CRIT, "ERROR : Could Not open socket err(%d:%s)", lastErr, strerror(lastErr));
      return uFalse;
    }
  } else {
    ULOG(LIBBK, DEB0, "hostName is NULL or empty");
    // The failure returns in this branch leave the socket in mFd, and bkCTCPInitializeServerFn
    // closes it.
    conn->mFd = socket(loc->mFamily, SOCK_STREAM, 0);
    if (conn->mFd < 0) {
      ULOG(APP, CRIT, "ERROR : TCP server socket open [%s]", strerror(errno));
      return uFalse;
    }
    BkRtn rtn = bkUtilSetTCPFd(conn->mFd, kBkCTCPServerAllFdOptions, conn->mIPvMode);
    if (rtn != bkRtn_SUCCESS) {
      ULOG(APP, MIN, "bkUtilSetTCPFd fail: %s", bkUtilRtn2Str(rtn));
      return uFalse;
    }
    if (bind(conn->mFd, reinterpret_cast<sockaddr *>(loc), bkCTCPServerNetAddrLen(loc)) < 0) {
      char text[128];
      ULOG(APP, CRIT, "ERROR : TCP server socket bind [%s]. %s", strerror(errno),
           bkUtilGetSockAddr(loc, uFalse, text, sizeof(text)));
      return uFalse;
    }
  }
  // The requested mode gives way to the family really bound: bkIPvModeAll with an AF_INET address
  // becomes bkIPvModeV4.
  conn->mIPvMode = modeOf(loc);
  ULOG(LIBBK, DEB0, "listen sock IPvMode = %s", bkCTCPIPvMode2Str(conn->mIPvMode));
  if (listen(conn->mFd, kBacklog) < 0) {
    ULOG(APP, CRIT, "ERROR: server socket listen [%s]", strerror(errno));
    return uFalse;
  }
  // With port 0 the system picks the port at bind, and getsockname tells which. If it picked
  // 50000, mPortNum becomes 50000 and mPortStr "50000". If getsockname fails, the server still
  // listens but mPortNum stays 0.
  if (conn->mPortNum == 0) {
    BkAddr a;
    socklen_t len = sizeof(a);
    if (getsockname(conn->mFd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
      *loc = a;
      conn->mPortNum = a.mGetPort();
      snprintf(conn->mPortStr, sizeof(conn->mPortStr), "%u", (unsigned)conn->mPortNum);
    }
  }
  return uTrue;
}

BkCTCPConn *bkCTCPEntityInitializeServer(BkCTCPEntity *entity, const char *hostName,
                                         unsigned short portNum, char pri, void *userPtr,
                                         Boolean isRetry, Boolean isSoftClose,
                                         unsigned int onePollRcvNum, BkIPvMode IPvMode) {
  ULOG(LIBBK, DEB0, "ipmode=%d, host=%s, port=%d", (int)IPvMode, hostName, (int)portNum);
  BkAddr loc;
  memset(&loc, 0, sizeof(loc));
  // The host is resolved before a connection is created, so a bad name returns with nothing to
  // clean up.
  BkRtn rtn = bkUtilSetAddrFromHostName(IPvMode, hostName, &loc, portNum);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "ERROR: host[%s], error[%s]", hostName, bkUtilRtn2Str(rtn));
    return nullptr;
  }
  char text[128];
  ULOG(LIBBK, DEB0, "Bk Local AddrInfo: %s", bkUtilGetSockAddr(&loc, uFalse, text, sizeof(text)));
  BkCTCPConn *c = newServer(entity, pri, userPtr, onePollRcvNum);
  if (c == nullptr) return nullptr;
  snprintf(c->mHostName, sizeof(c->mHostName), "%s", hostName);
  c->mIsSoftClose = isSoftClose;
  c->mPortNum = portNum;
  c->mConnType = bkCTCPConnTypeTCP;
  c->mIPvMode = IPvMode;
  c->mLocAddr.mBkAddr = loc;
  memset(&c->mHints, 0, sizeof(c->mHints));
  c->mHints.ai_flags = AI_PASSIVE;
  // The family found by the first lookup limits the later one in bkCTCPListen: if the host
  // resolved to IPv4 here, only IPv4 addresses are tried there.
  c->mHints.ai_family = loc.mFamily;
  c->mHints.ai_socktype = SOCK_STREAM;
  snprintf(c->mPortStr, sizeof(c->mPortStr), "%u", (unsigned)portNum);
  return startServer(c, isRetry, kTcpRetryTout);
}

BkCTCPConn *bkCTCPEntityInitializeServer(BkCTCPEntity *entity, const char *localName, char pri,
                                         void *userPtr, Boolean isRetry, Boolean forced,
                                         unsigned int onePollRcvNum) {
  sockaddr_un loc;
  memset(&loc, 0, sizeof(loc));
  loc.sun_family = AF_UNIX;
  // The path is checked before newServer runs, so a refused path leaves no connection behind.
  BkRtn rtn = bkUtilSetAddrUn(localName, &loc);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mInitializeServer : invalid hostName[%s] err{%s:%u}",
         localName != nullptr ? localName : "(null)", bkUtilRtn2Str(rtn), (unsigned)rtn);
    return nullptr;
  }
  char text[160];
  ULOG(LIBBK, DEB0, "conn.localaddr[%s]", bkUtilGetSockAddrUn(&loc, uFalse, text, sizeof(text)));
  BkCTCPConn *c = newServer(entity, pri, userPtr, onePollRcvNum);
  if (c == nullptr) return nullptr;
  ULOG(LIBBK, DEB0, "new conn[0x%p] id[%u]", static_cast<void *>(c), c->mArrId);
  snprintf(c->mLocalHostName, sizeof(c->mLocalHostName), "%s", localName);
  c->mConnType = bkCTCPConnTypeUnTCP;
  // The whole address is stored because each attempt, including those made later from the timer,
  // binds from it.
  c->mLocAddr.mUnAddr = loc;
  c->mForced = forced;
  return startServer(c, isRetry, kUnRetryTout);
}

// The defaults ask for a single immediate attempt, leave an existing file at a Unix path alone,
// and with a receive count of 1 let the entity's own number apply.
BkRtn bkCTCPInitServerOptSetDefault(BkCTCPInitServerOpt *opt) {
  if (opt == nullptr) {
    ULOG(APP, MIN, "bkCTCPInitServerOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mPri = 0;
  opt->mIsRetry = uFalse;
  opt->mIsSoftClose = uFalse;
  opt->mForced = uFalse;
  opt->mOnePollRcvNum = 1;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPInitializeServer(BkCTCPEntity *pEntity, BkIPvMode ipmode, char *localHost,
                             unsigned short port, void *userPtr, BkCTCPInitServerOpt *opt,
                             BkCTCPConn **srvConn) {
  BKCTCP_TRACE("bkCTCPInitializeServer");
  // Port 0 is refused here. A caller that wants the system to choose uses
  // bkCTCPEntityInitializeServer directly.
  if (pEntity == nullptr || localHost == nullptr || opt == nullptr || srvConn == nullptr ||
      port == 0) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : invalid null input(%p,%p,%u,%p,%p)",
         static_cast<void *>(pEntity), static_cast<void *>(localHost), (unsigned)port,
         static_cast<void *>(opt), static_cast<void *>(srvConn));
    return bkRtn_BADARG;
  }
  // The cast turns a negative mode into a very large number, so one comparison rejects values on
  // both sides of the range.
  if ((unsigned)ipmode >= bkIPvModeMax) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : invalid ipmode(%d)", (int)ipmode);
    return bkRtn_BADARG;
  }
  // A host text that does not fit would be cut and name another address.
  if (strlen(localHost) >= kBkCTCPServerHostLen) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : host text too long(%s)", localHost);
    return bkRtn_BADARG;
  }
  BkCTCPConn *c =
      bkCTCPEntityInitializeServer(pEntity, localHost, port, opt->mPri, userPtr, opt->mIsRetry,
                                   opt->mIsSoftClose, opt->mOnePollRcvNum, ipmode);
  // *srvConn is written only on success. With retry on, success means that the timer is armed, not
  // that the port is bound.
  if (c == nullptr) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : invalid value");
    return bkRtn_BADVAL;
  }
  *srvConn = c;
  return bkRtn_SUCCESS;
}

// Follows the TCP form without mode and port. mIsSoftClose in the options is not passed on, while
// mForced is.
BkRtn bkCTCPInitializeServer(BkCTCPEntity *pEntity, char *localHost, void *userPtr,
                             BkCTCPInitServerOpt *opt, BkCTCPConn **srvConn) {
  BKCTCP_TRACE("bkCTCPInitializeServer");
  if (pEntity == nullptr || localHost == nullptr || opt == nullptr || srvConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : invalid null input(%p,%p,%p,%p)",
         static_cast<void *>(pEntity), static_cast<void *>(localHost), static_cast<void *>(opt),
         static_cast<void *>(srvConn));
    return bkRtn_BADARG;
  }
  if (strlen(localHost) >= kBkCTCPServerHostLen) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : path too long(%s)", localHost);
    return bkRtn_BADARG;
  }
  BkCTCPConn *c = bkCTCPEntityInitializeServer(pEntity, localHost, opt->mPri, userPtr,
                                               opt->mIsRetry, opt->mForced, opt->mOnePollRcvNum);
  if (c == nullptr) {
    ULOG(APP, MIN, "bkCTCPInitializeServer : invalid value");
    return bkRtn_BADVAL;
  }
  *srvConn = c;
  return bkRtn_SUCCESS;
}
