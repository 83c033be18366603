/*
 * Opens outgoing TCP and Unix-domain connections for an entity and keeps trying until they are up
 * or given up. A request takes a slot, starts a first connect and registers a timer, then returns
 * the connection without reporting an outcome. Each timer run takes one step: it reports a connect
 * that has succeeded, repeats a pending one, or opens a new socket after a failure. The slot's
 * record carries the state between runs, chiefly the descriptor, the last connect result and the
 * retry counters. A step may release the connection, so nothing may touch the record after a step
 * has handed it to the connected or abort routine.
 */
#include "base/Bk/BkCTCPClient.h"

#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/Bk/BkCTCPInt.h"
#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"

// Pauses between polls of a pending TCP connect, in the timer's unit, taken in order. The 19
// entries add up to 16664, which bounds the time a request spends polling after its first pause.
const uint32_t g_BkCTCPInprogressToutList[] = {2,   3,   4,   5,   10,   20,   30,   40,   50,  100,
                                               200, 300, 400, 500, 1000, 2000, 3000, 4000, 5000};
const uint32_t g_BkCTCPInprogressToutListSize =
    sizeof(g_BkCTCPInprogressToutList) / sizeof(g_BkCTCPInprogressToutList[0]);

// ---------------------------------------------------------------- system calls

namespace {

// Shared by the whole process; a null member means the system's own call.
BkCTCPSysCalls sSysCalls = {nullptr, nullptr};

constexpr unsigned int kAllFdOptions = 0xffffffffu;
// Counts the terminating zero, so the longest host text or path that fits is 47 characters. The
// local name field has the same size, so one limit serves both.
constexpr uint32_t kHostLen = sizeof(BkCTCPConn::mHostName);

}  // namespace

// Each member falls back on its own: a table with only mConnect set leaves accept to the system,
// and a null table restores both.
void bkCTCPSetSysCalls(const BkCTCPSysCalls *calls) {
  sSysCalls = calls != nullptr ? *calls : BkCTCPSysCalls{nullptr, nullptr};
}

// A replacement must set errno when it fails, as connect does: the callers read errno straight
// after a nonzero result and choose the next step from it.
int bkCTCPSysConnect(int fd, const sockaddr *addr, socklen_t len) {
  return sSysCalls.mConnect != nullptr ? sSysCalls.mConnect(fd, addr, len) : connect(fd, addr, len);
}

int bkCTCPSysAccept(int fd, sockaddr *addr, socklen_t *len) {
  return sSysCalls.mAccept != nullptr ? sSysCalls.mAccept(fd, addr, len) : accept(fd, addr, len);
}

// ---------------------------------------------------------------- helpers

namespace {

unsigned int sRetryRunNum = 0;  // runs of the retry timer, for the traces

// Every family other than AF_INET gets the IPv6 length, so the address must already hold one of
// the two families.
socklen_t netAddrLen(const BkAddr *a) {
  return a->mFamily == AF_INET ? (socklen_t)sizeof(sockaddr_in) : (socklen_t)sizeof(sockaddr_in6);
}

// The first connect on a socket reports EINPROGRESS while it is pending, and a repeated one
// reports EALREADY; both mean wait and ask again.
bool inProgress(int err) { return err == EINPROGRESS || err == EALREADY; }

// The peer address is a union, so the connection type decides which member may be read.
char *peerText(BkCTCPConn *c, char *buf, size_t len) {
  if (c->mConnType == bkCTCPConnTypeUnTCP)
    return bkUtilGetSockAddrUn(&c->mPeerAddr.mUnAddr, uFalse, buf, len);
  return bkUtilGetSockAddr(&c->mPeerAddr.mBkAddr, uFalse, buf, len);
}

// Re-bases the retry timer; an interval of 0 makes it due on every pass.
void rebase(BkSensorTimer *sensor, uint32_t ms) {
  if (sensor != nullptr) sensor->mChangeReload(ms);
}

// Small values are raised to a floor: 99 gives 1000, the default 100 also gives 1000, and 150
// gives 1500.
uint32_t tcpRetryTout(uint32_t opt) { return opt < 100 ? 1000 : opt * 10; }

// 0 becomes 1 because a zero interval would make the timer due on every pass. The default 20 gives
// 200, 49 gives 490, and values from 50 on give 10.
uint32_t tcpInprogressTout(uint32_t opt) {
  if (opt == 0) return 1;
  return opt < 50 ? opt * 10 : 10;
}

// Counts a failed attempt: a pause before the next one, or the end of the request.
void failedAttempt(BkCTCPConn *c, BkSensorTimer *sensor, const char *tag) {
  // At 1 this was the last attempt allowed. With mRetryNum 3, two failures count down to 1 and the
  // third ends the request with CANCEL. The abort releases the connection, so the function returns
  // without touching it or the timer again.
  if (c->mRetryNum == 1) {
    if (tag != nullptr) ULOG(APP, CRIT, "<%s> conn->mRetryNum=1", tag);
    bkCTCPMakeAbort(c->mEntity, c, bkCTCPStateCANCEL);
    return;
  }
  // 0 means no limit: the counter stays at 0 and the attempts go on.
  if (c->mRetryNum == 0) {
    if (tag != nullptr) ULOG(APP, CRIT, "<%s> conn->mRetryNum=0", tag);
  } else {
    c->mRetryNum--;
    if (tag != nullptr) ULOG(APP, CRIT, "<%s> conn->mRetryNum(%d)", tag, (int)c->mRetryNum);
  }
  bkCTCPMakeClose(c->mFd);
  // A negative descriptor tells the next timer run to open a new socket instead of repeating the
  // connect on this one.
  c->mFd = -1;
  rebase(sensor, c->mRetryTout);
}

// A TCP connect still in progress: the next re-poll pause, or CANCEL once the list is used up.
void tcpInProgress(BkCTCPConn *c, BkSensorTimer *sensor, int err) {
  char peer[128];
  // The count equals the list's size, so this test also keeps the index inside the list: values 0
  // to 18 each pick a pause, and the next pending result cancels the request. The position is not
  // set back after a failed attempt, so all attempts of one request share a single walk through
  // the list.
  if (c->mInprogressRetryVal < c->mInprogressRetryCount) {
    ULOG(LIBBK, DEB0, "EINPROGRESS conn(%x) fd(%d) peer(%s) inprogress(%d:%d) [%s]",
         bkCTCPPtrHex(c), c->mFd, peerText(c, peer, sizeof(peer)), (int)c->mInprogressRetryVal,
         (int)c->mInprogressRetryCount, strerror(err));
    rebase(sensor, g_BkCTCPInprogressToutList[c->mInprogressRetryVal]);
    c->mInprogressRetryVal++;
    return;
  }
  ULOG(APP, MIN, "TCP:CANCEL EINPROGRESS conn(%x) fd(%d) peer(%s) inprogress(%d:%d) [%s]",
       bkCTCPPtrHex(c), c->mFd, peerText(c, peer, sizeof(peer)), (int)c->mInprogressRetryVal,
       (int)c->mInprogressRetryCount, strerror(err));
  // This must come after the trace, which still reads the connection that the abort releases.
  bkCTCPMakeAbort(c->mEntity, c, bkCTCPStateCANCEL);
}

void traceResult(const addrinfo *ai) {
  char text[128];
  ULOG(LIBBK, DEB0, "\nfamily: %d\nsocktype: %d\nprotocol: %d\naddr: %s\naddrlen: %d\n",
       ai->ai_family, ai->ai_socktype, ai->ai_protocol,
       bkUtilGetSockAddr(reinterpret_cast<BkAddr *>(ai->ai_addr), uFalse, text, sizeof(text)),
       (int)ai->ai_addrlen);
}

// A resolver result as a socket address; null when it does not fit one.
bool resultAddr(const addrinfo *ai, BkAddr *out) {
  // An IPv4 result is shorter than the union, so clearing first leaves no stale bytes behind it.
  memset(out, 0, sizeof(*out));
  // The length is checked before the copy because the resolver's length, not the size of the
  // target, decides how much is copied.
  if (ai->ai_addr == nullptr || ai->ai_addrlen > sizeof(*out)) return false;
  memcpy(out, ai->ai_addr, ai->ai_addrlen);
  return out->mFamily == AF_INET || out->mFamily == AF_INET6;
}

// kStands does not mean connected. A pending or refused connect stands as well, and the caller
// judges it by mRtnConnect and the error; further resolver results are then not tried.
enum class Attempt { kNext, kStands };

// Opens, prepares and connects one socket for one resolver result. kNext: the socket is closed
// again and the next result is to be tried. kStands: c->mFd, c->mPeerAddr and c->mRtnConnect
// hold the attempt and *err the connect's error.
Attempt tryResult(BkCTCPConn *c, const addrinfo *ai, bool first, int *err) {
  // The first flag is true for the attempt made inside the request and false for attempts from the
  // timer; among other things it selects the trace texts.
  traceResult(ai);
  BkAddr to;
  if (!resultAddr(ai, &to)) return Attempt::kNext;
  int fd = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
  // A host may lack support for one address family, so a socket that cannot be opened only rules
  // out this result.
  if (fd < 0) {
    if (first) ULOG(APP, MIN, "socket(%d:%s) Fail", errno, strerror(errno));
    return Attempt::kNext;
  }
  BkAddr *loc = &c->mLocAddr.mBkAddr;
  // Binding depends on the local host text alone, so a local port given without a local host has
  // no effect.
  if (c->mLocalHostName[0] != '\0') {
    if (first) ULOG(LIBBK, DEB0, "Having local addr and port");
    if (bind(fd, reinterpret_cast<sockaddr *>(loc), netAddrLen(loc)) < 0) {
      // Saved first, because formatting the address and tracing may change errno.
      int e = errno;
      char text[128];
      if (first)
        ULOG(APP, CRIT, "ERROR : bind fail [%s] local(%s) rtn(%d)", strerror(e),
             bkUtilGetSockAddr(loc, uFalse, text, sizeof(text)), -1);
      else
        ULOG(APP, CRIT, "ERROR : Bind fail err(%d:%s)", e, strerror(e));
      close(fd);
      return Attempt::kNext;
    }
    if (first)
      ULOG(LIBBK, DEB0, "local addr not null. bind success!!");
    else
      ULOG(LIBBK, DEB0, "localHost not null. bind success!!");
  }
  // The mode follows the family of this result and not the one requested, since an unspecified
  // request can bring results of both families.
  BkRtn rtn = bkUtilSetTCPFd(fd, kAllFdOptions, to.mFamily == AF_INET6 ? bkIPvModeV6 : bkIPvModeV4);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "bkUtilSetTCPFd fail: %s", bkUtilRtn2Str(rtn));
    bkCTCPMakeClose(fd);
    return Attempt::kNext;
  }
  if (first && !bkCTCPSetSockBuffLen(c->mEntity, fd)) {
    bkCTCPMakeClose(fd);
    return Attempt::kNext;
  }
  // A link-local IPv6 address is only meaningful together with an interface. The scope comes from
  // the local address when that is a nonzero IPv6 address; otherwise it is looked up from the peer
  // address.
  if (to.mFamily == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&to.mIn6.sin6_addr)) {
    static const in6_addr kZero = IN6ADDR_ANY_INIT;
    if (loc->mFamily != AF_INET6 || memcmp(&loc->mIn6.sin6_addr, &kZero, sizeof(kZero)) == 0)
      to.mIn6.sin6_scope_id = static_cast<uint32_t>(bkUtilGetIfIndexByPeerAddr(&to));
    else
      to.mIn6.sin6_scope_id = loc->mIn6.sin6_scope_id;
    ULOG(LIBBK, DEB0, "scode-id set(%d)", (int)to.mIn6.sin6_scope_id);
  }
  int rc = bkCTCPSysConnect(fd, reinterpret_cast<sockaddr *>(&to), netAddrLen(&to));
  int e = rc == 0 ? 0 : errno;
  // The local host has no usable address for this destination, so another result, perhaps of the
  // other family, may still work. Other errors are left to the caller.
  if (rc != 0 && e == EADDRNOTAVAIL) {
    bkCTCPMakeClose(fd);
    return Attempt::kNext;
  }
  // The record is filled in only now, so a result that was skipped leaves no closed descriptor in
  // it. The peer address is kept because later polls repeat the connect to exactly this address.
  c->mFd = fd;
  c->mRtnConnect = rc;
  c->mPeerAddr.mBkAddr = to;
  *err = e;
  return Attempt::kStands;
}

// A forced Unix-domain client takes over its local path from a stale socket file.
void removeStale(BkCTCPConn *c) {
  // Without the removal, bind fails with EADDRINUSE when the path already exists. Both callers
  // first check that the local path is not empty and bind right afterwards.
  if (c->mForced == uTrue) unlink(c->mLocalHostName);
}

}  // namespace

Boolean bkCTCPSetSockBuffLen(BkCTCPEntity *entity, int fd) {
  // A length of 0 or from 256000 up leaves the system's buffer sizes alone and still counts as
  // success; 255999 would be applied.
  if (entity == nullptr || entity->mSockBuffLen == 0 || entity->mSockBuffLen >= 256000)
    return uTrue;
  int size = (int)entity->mSockBuffLen;
  const struct {
    int opt;
    const char *name;   // in the set failure and the trace
    const char *query;  // in the read-back failure
  } bufs[] = {{SO_SNDBUF, "SO_SNDBUFF", "SO_SNDBUF"}, {SO_RCVBUF, "SO_RCVBUFF", "SO_RCVBUF"}};
  for (const auto &b : bufs) {
    if (setsockopt(fd, SOL_SOCKET, b.opt, &size, sizeof(size)) < 0) {
      ULOG(APP, CRIT, "ERROR: %s [%s]", b.name, strerror(errno));
      return uFalse;
    }
    // The size is read back because the kernel may grant a different one; Linux, for example,
    // reports double the requested value. It is only traced, not compared.
    int granted = 0;
    socklen_t len = sizeof(granted);
    if (getsockopt(fd, SOL_SOCKET, b.opt, &granted, &len) < 0) {
      int e = errno;
      ULOG(APP, CRIT, "getsockopt(fd(%d) %s) fail. err(%d, %s)", fd, b.query, e, strerror(e));
      return uFalse;
    }
    ULOG(LIBBK, DEB0, "fd(%d) %s: (%d)", fd, b.name, granted);
  }
  return uTrue;
}

// ---------------------------------------------------------------- the retry timer

namespace {

// Runs one step of a request. It picks the step by connection type and turns a uFalse result into
// an ABORT for the event handler.
void bkCTCPEstablishClientRetryFn(BkWorld *pWorld, BkSensorTimer *sensor) {
  void *user = nullptr;
  bkSensorTimerGetUserPtr(sensor, &user);
  sRetryRunNum++;
  BkCTCPConn *conn = static_cast<BkCTCPConn *>(user);
  if (conn == nullptr) {
    ULOG(APP, CRIT, "ERROR: bkCTCPEstablishClientRetry conn is null");
    // With no connection there is nothing to drive, so the timer is removed to keep it from coming
    // back here.
    bkWorldUnregister(pWorld, sensor);
    return;
  }
  ULOG(LIBBK, DEB0, "<bkCTCPEstablishClientRetry> Retry(%d) conn(%x) fd(%d)", (int)sRetryRunNum,
       bkCTCPPtrHex(conn), conn->mFd);
  if (conn->mEntity == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPEstablishClientRetry> ERROR: conn(%x) fd(%d) entity is null",
         bkCTCPPtrHex(conn), conn->mFd);
    // Without an entity there is no event handler to tell, so the connection is released without
    // an event.
    conn->mClean();
    return;
  }
  // Kept in a local because the step may release the connection.
  BkCTCPEntity *entity = conn->mEntity;
  Boolean ok = conn->mConnType == bkCTCPConnTypeUnTCP ? bkCTCPConnectRetryUn(sensor, conn)
                                                      : bkCTCPConnectRetryNet(sensor, conn);
  // uFalse comes only before any handler ran: the connection is still this request.
  if (ok != uTrue) bkCTCPMakeAbort(entity, conn, bkCTCPStateABORT);
}

BkRtn registerRetryTimer(BkCTCPConn *c, uint32_t reload) {
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = bkCTCPEstablishClientRetryFn;
  opt.mInitial = 0;
  opt.mReload = reload;
  // The timer holds a bare pointer to the slot's record, so it must be gone before the slot serves
  // another connection.
  opt.mUserPtr = c;
  opt.mRepeatNum = 0;
  BkRtn rtn = bkWorldRegister(c->mEntity->mWorld, &opt, &c->mSensorTimer);
  // On failure the record must not keep a pointer to a timer that was never registered.
  if (rtn != bkRtn_SUCCESS) c->mSensorTimer = nullptr;
  return rtn;
}

}  // namespace

// ---------------------------------------------------------------- requests

BkCTCPConn *bkCTCPEntityRequestConnection(BkCTCPEntity *entity, const char *hostName,
                                          unsigned short portNum, const char *localHostName,
                                          char pri, void *userPtr, unsigned int retryNum,
                                          unsigned int retryTout, unsigned int inprogressRetryTout,
                                          unsigned short localPortNum, Boolean isSoftClose,
                                          unsigned int onePollRcvNum, BkIPvMode IPvMode) {
  // From here on each failure releases the slot with mClean and returns null, so the caller never
  // holds a half-made connection. The entity and host name must not be null;
  // bkCTCPRequestConnection checks both.
  BkCTCPConn *c = entity->mNewConn("mRequestConnection:TCP");
  if (c == nullptr) {
    ULOG(APP, CRIT, "<mRequestConnection:TCP> : new Conn Set mConnArray");
    return nullptr;
  }
  c->mIsSoftClose = isSoftClose;
  // 0 and 1 both select the entity's own number, so the option default of 1 means no special wish.
  c->mOnePollRcvNum = onePollRcvNum >= 2 ? onePollRcvNum : entity->mOnePollRcvNum;
  snprintf(c->mHostName, sizeof(c->mHostName), "%s", hostName);
  snprintf(c->mLocalHostName, sizeof(c->mLocalHostName), "%s",
           localHostName != nullptr ? localHostName : "");
  c->mPri = pri;
  c->mUserPtr = userPtr;
  c->mPortNum = portNum;
  c->mRetryNum = retryNum;
  c->mRetryTout = tcpRetryTout(retryTout);
  c->mInprogressRetryTout = tcpInprogressTout(inprogressRetryTout);
  c->mInprogressRetryVal = 0;
  c->mInprogressRetryCount = g_BkCTCPInprogressToutListSize;
  c->mConnType = bkCTCPConnTypeTCP;
  c->mChoice = bkCTCPChoiceClient;

  memset(&c->mLocAddr, 0, sizeof(c->mLocAddr));
  memset(&c->mPeerAddr, 0, sizeof(c->mPeerAddr));
  c->mIPvMode = IPvMode;
  // A mode other than V4 or V6 leaves the family open, and the resolver may then return addresses
  // of both kinds.
  int family = IPvMode == bkIPvModeV6 ? AF_INET6 : IPvMode == bkIPvModeV4 ? AF_INET : AF_UNSPEC;
  c->mLocAddr.mBkAddr.mFamily = (sa_family_t)family;
  c->mPeerAddr.mBkAddr.mFamily = (sa_family_t)family;
  memset(&c->mHints, 0, sizeof(c->mHints));
  c->mHints.ai_flags = AI_PASSIVE;
  c->mHints.ai_family = family;
  c->mHints.ai_socktype = SOCK_STREAM;
  snprintf(c->mPortStr, sizeof(c->mPortStr), "%u", (unsigned)portNum);
  ULOG(LIBBK, DEB0, "ipmode=%s, family=%d", bkCTCPIPvMode2Str(IPvMode), family);
  ULOG(LIBBK, DEB0, "port=%s", c->mPortStr);

  BkRtn rtn =
      bkUtilSetAddrFromHostName(IPvMode, c->mLocalHostName, &c->mLocAddr.mBkAddr, localPortNum);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "ERROR : host[%s], error[%s]", c->mLocalHostName, bkUtilRtn2Str(rtn));
    c->mClean();
    return nullptr;
  }

  addrinfo *res = nullptr;
  // The resolver call is synchronous: the calling thread waits for the answer.
  int rc = getaddrinfo(c->mHostName, c->mPortStr, &c->mHints, &res);
  if (rc != 0) {
    c->mClean();
    ULOG(APP, CRIT, "ERROR : getaddrinfo() Error [%s]", gai_strerror(rc));
    return nullptr;
  }
  uint32_t interval = 0;
  bool stands = false;
  // Results are tried in the resolver's order, and the first attempt that stands ends the search.
  for (addrinfo *ai = res; ai != nullptr && !stands; ai = ai->ai_next) {
    int err = 0;
    c->mFd = -1;
    if (tryResult(c, ai, true, &err) == Attempt::kStands) {
      stands = true;
      // Only a pending connect gets the short pause. With the default options that is 200, while a
      // connect that succeeded or was refused at once gets 1000.
      interval = c->mRtnConnect != 0 && inProgress(err) ? c->mInprogressRetryTout : c->mRetryTout;
    }
  }
  freeaddrinfo(res);
  if (!stands) {
    c->mClean();
    ULOG(APP, CRIT, "ERROR : socket open fail");
    return nullptr;
  }
  // Even a connect that has already succeeded is reported from the timer, so the caller has the
  // connection pointer before the event handler sees it.
  rtn = registerRetryTimer(c, interval);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, CRIT,
         "<mRequestConnection:TCP> ERROR : tmTiemr bkCTCPEClientRetryFn hostName[%s] portNo[%d]. "
         "err(%s:%u)",
         c->mHostName, (int)c->mPortNum, bkUtilRtn2Str(rtn), (unsigned)rtn);
    c->mClean();
    return nullptr;
  }
  ULOG(LIBBK, DEB0, "<mRequestConnection:TCP> Request conn(%x) fd(%d) ", bkCTCPPtrHex(c), c->mFd);
  return c;
}

BkCTCPConn *bkCTCPEntityRequestConnection(BkCTCPEntity *entity, const char *peerName,
                                          const char *localName, char pri, void *userPtr,
                                          unsigned int retryNum, unsigned int retryTout,
                                          unsigned int inprogressRetryTout, Boolean forced,
                                          unsigned int onePollRcvNum) {
  BkCTCPConn *c = entity->mNewConn("mRequestConnection:UnTCP");
  if (c == nullptr) {
    ULOG(APP, CRIT, "<mRequestConnection:UnTCP> : new Conn Set mConnArray");
    return nullptr;
  }
  c->mForced = forced;
  c->mOnePollRcvNum = onePollRcvNum >= 2 ? onePollRcvNum : entity->mOnePollRcvNum;
  snprintf(c->mLocalHostName, sizeof(c->mLocalHostName), "%s",
           localName != nullptr ? localName : "");
  snprintf(c->mHostName, sizeof(c->mHostName), "%s", peerName != nullptr ? peerName : "");
  c->mRetryNum = retryNum;
  c->mPri = pri;
  c->mUserPtr = userPtr;
  // Unlike TCP there is no floor here: the default 100 gives 1000 and 20 gives 200, but 0 stays 0
  // and makes the timer due on every pass.
  c->mRetryTout = retryTout * 10;
  c->mInprogressRetryTout = inprogressRetryTout * 10;
  c->mConnType = bkCTCPConnTypeUnTCP;
  c->mChoice = bkCTCPChoiceClient;

  memset(&c->mLocAddr, 0, sizeof(c->mLocAddr));
  memset(&c->mPeerAddr, 0, sizeof(c->mPeerAddr));
  c->mLocAddr.mUnAddr.sun_family = AF_UNIX;
  c->mPeerAddr.mUnAddr.sun_family = AF_UNIX;
  // Remembers which of the two names was refused, for the trace only.
  const char *bad = nullptr;
  BkRtn rtn = bkUtilSetAddrUn(localName, &c->mLocAddr.mUnAddr);
  if (rtn != bkRtn_SUCCESS) {
    bad = localName;
  } else {
    rtn = bkUtilSetAddrUn(peerName, &c->mPeerAddr.mUnAddr);
    if (rtn != bkRtn_SUCCESS) bad = peerName;
  }
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "mRequestConnection: invalid hostName[%s] err{%s:%u}", bad ? bad : "(null)",
         bkUtilRtn2Str(rtn), (unsigned)rtn);
    c->mClean();
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    ULOG(APP, CRIT, "<mRequestConnection:UnTCP> ERROR : socket open [%s]", strerror(errno));
    c->mClean();
    return nullptr;
  }
  // Stored at once, so the failure paths below leave the descriptor to mClean and must not close
  // it themselves.
  c->mFd = fd;
  if (c->mLocalHostName[0] != '\0') {
    removeStale(c);
    if (bind(fd, reinterpret_cast<sockaddr *>(&c->mLocAddr.mUnAddr), sizeof(sockaddr_un)) < 0) {
      ULOG(APP, CRIT, "<mRequestConnection:UnTCP> ERROR : socket localbind [%s](%s)",
           strerror(errno), c->mLocalHostName);
      c->mClean();
      return nullptr;
    }
  }
  rtn = bkUtilSetUnTCPFd(fd, kAllFdOptions);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, CRIT, "<mRequestConnection:UnTCP> ERROR : socket option set [%s] err[%s,%u]",
         strerror(errno), bkUtilRtn2Str(rtn), (unsigned)rtn);
    c->mClean();
    return nullptr;
  }
  if (!bkCTCPSetSockBuffLen(entity, fd)) {
    c->mClean();
    return nullptr;
  }
  // Only the result is kept, not the error. 0 lets the timer report the connection; anything else
  // makes it connect again on the same socket and judge the error of that call.
  c->mRtnConnect = bkCTCPSysConnect(fd, reinterpret_cast<sockaddr *>(&c->mPeerAddr.mUnAddr),
                                    sizeof(sockaddr_un));
  rtn = registerRetryTimer(c, c->mInprogressRetryTout);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, CRIT,
         "<mRequestConnection:UnTCP> ERROR : tmTiemr bkCTCPEClientRetryFn peer[%s] local[%s]. "
         "err(%s:%u)",
         c->mHostName, c->mLocalHostName, bkUtilRtn2Str(rtn), (unsigned)rtn);
    c->mClean();
    return nullptr;
  }
  ULOG(LIBBK, DEB0, "<mRequestConnection:UnTCP> Request conn(%x) fd(%d) ", bkCTCPPtrHex(c), c->mFd);
  return c;
}

BkRtn bkCTCPReqConnOptSetDefault(BkCTCPReqConnOpt *opt) {
  if (opt == nullptr) {
    ULOG(APP, MIN, "bkCTCPReqConnOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mPri = 1;
  // No limit on failed attempts. The two pauses below are in tens of timer units: both request
  // kinds turn 100 into 1000 and 20 into 200.
  opt->mRetryNum = 0;
  opt->mRetryTout = 100;
  opt->mInprogressRetryTout = 20;
  opt->mIsSoftClose = uFalse;
  opt->mForced = uFalse;
  opt->mOnePollRcvNum = 1;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPRequestConnection(BkCTCPEntity *pEntity, BkIPvMode ipmode, char *remoteHost,
                              unsigned short rport, char *localHost, unsigned short lport,
                              void *userPtr, BkCTCPReqConnOpt *opt, BkCTCPConn **cliConn) {
  BKCTCP_TRACE("bkCTCPRequestConnection");
  if (pEntity == nullptr || remoteHost == nullptr || cliConn == nullptr || opt == nullptr ||
      rport == 0) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : null input(%p,%p,%u,%p, %p)",
         static_cast<void *>(pEntity), static_cast<void *>(remoteHost), (unsigned)rport,
         static_cast<void *>(opt), static_cast<void *>(cliConn));
    return bkRtn_BADARG;
  }
  // The cast to unsigned makes a negative mode a large number, so one comparison refuses both
  // ends.
  if ((unsigned)ipmode >= bkIPvModeMax) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : invalid ipmode(%d)", (int)ipmode);
    return bkRtn_BADARG;
  }
  // A text that does not fit would be cut and name another host.
  if (strlen(remoteHost) >= kHostLen || (localHost != nullptr && strlen(localHost) >= kHostLen)) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : host text too long(%s)", remoteHost);
    return bkRtn_BADARG;
  }
  BkCTCPConn *c = bkCTCPEntityRequestConnection(
      pEntity, remoteHost, rport, localHost, opt->mPri, userPtr, opt->mRetryNum, opt->mRetryTout,
      opt->mInprogressRetryTout, lport, opt->mIsSoftClose, opt->mOnePollRcvNum, ipmode);
  if (c == nullptr) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : invalid value");
    // Every failure inside the request comes back as this one code, with the cause only in the
    // trace; *cliConn is left unchanged.
    return bkRtn_BADVAL;
  }
  *cliConn = c;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPRequestConnection(BkCTCPEntity *pEntity, char *remoteHost, char *localHost,
                              void *userPtr, BkCTCPReqConnOpt *opt, BkCTCPConn **cliConn) {
  BKCTCP_TRACE("bkCTCPRequestConnection");
  if (pEntity == nullptr || remoteHost == nullptr || localHost == nullptr || cliConn == nullptr ||
      opt == nullptr) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : null input(%p,%p,%p,%p,%p)",
         static_cast<void *>(pEntity), static_cast<void *>(remoteHost),
         static_cast<void *>(localHost), static_cast<void *>(opt), static_cast<void *>(cliConn));
    return bkRtn_BADARG;
  }
  // The limit is the record's 48-byte text field, which is tighter than sun_path on common
  // platforms. A longer path would be cut and name another socket.
  if (strlen(remoteHost) >= kHostLen || strlen(localHost) >= kHostLen) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : path too long(%s)", remoteHost);
    return bkRtn_BADARG;
  }
  BkCTCPConn *c = bkCTCPEntityRequestConnection(
      pEntity, remoteHost, localHost, opt->mPri, userPtr, opt->mRetryNum, opt->mRetryTout,
      opt->mInprogressRetryTout, opt->mForced, opt->mOnePollRcvNum);
  if (c == nullptr) {
    ULOG(APP, MIN, "bkCTCPRequestConnnection : invalid value");
    return bkRtn_BADVAL;
  }
  *cliConn = c;
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- one step of a request

Boolean bkCTCPConnectRetryNet(BkSensorTimer *sensor, BkCTCPConn *conn) {
  // A uTrue result means the step was dealt with, even if it ended in a cancel; uFalse asks the
  // timer callback to abort the connection, which is then still held.
  if (conn == nullptr) {
    ULOG(APP, CRIT, "ERROR: bkCTCPConnectRetryNet conn is null");
    return uFalse;
  }
  ULOG(LIBBK, DEB0, "<bkCTCPConnectRetryNet> conn(%x) fd(%d)", bkCTCPPtrHex(conn), conn->mFd);
  BkCTCPEntity *entity = conn->mEntity;
  if (entity == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPConnectRetryNet> ERROR: conn(%x) fd(%d) entity is null",
         bkCTCPPtrHex(conn), conn->mFd);
    return uFalse;
  }
  char peer[128];
  int rc, err;
  if (conn->mFd >= 0) {
    // The connect made inside the request succeeded at once, and this run only has to report it.
    if (conn->mRtnConnect == 0) {
      bkCTCPMakeConnected(entity, conn);
      return uTrue;
    }
    BkAddr *to = &conn->mPeerAddr.mBkAddr;
    // Repeating connect on the same socket serves as the poll: 0 or EISCONN means it is up,
    // EALREADY means it is still pending, and another error is a failed attempt.
    rc = bkCTCPSysConnect(conn->mFd, reinterpret_cast<sockaddr *>(to), netAddrLen(to));
    err = rc == 0 ? 0 : errno;
    conn->mRtnConnect = rc;
  } else {
    addrinfo *res = nullptr;
    // After a failed attempt the name is resolved again, so a changed address is picked up.
    int grc = getaddrinfo(conn->mHostName, conn->mPortStr, &conn->mHints, &res);
    if (grc != 0) {
      ULOG(APP, CRIT, "ERROR : getaddrinfo() Error [%s]", gai_strerror(grc));
      // A resolver failure here ends the request with ABORT, however many retries are left.
      return uFalse;
    }
    bool stands = false;
    err = 0;
    for (addrinfo *ai = res; ai != nullptr && !stands; ai = ai->ai_next) {
      conn->mFd = -1;
      stands = tryResult(conn, ai, false, &err) == Attempt::kStands;
    }
    freeaddrinfo(res);
    if (!stands) {
      ULOG(APP, CRIT, "ERROR : conn(%x) fd(%d) socket open [%s]", bkCTCPPtrHex(conn), conn->mFd,
           strerror(errno));
      return uFalse;
    }
    rc = conn->mRtnConnect;
    if (rc != 0 && !inProgress(err) && err != EISCONN && conn->mRetryNum == 0)
      ULOG(LIBBK, DEB0, "retryNum is zero, fd(%d)", conn->mFd);
  }
  if (rc == 0) {
    bkCTCPMakeConnected(entity, conn);
  } else if (inProgress(err)) {
    tcpInProgress(conn, sensor, err);
  } else if (err == EISCONN) {
    // The pending connect completed between two runs, so this error stands for success.
    ULOG(LIBBK, DEB0, "EISCONN conn(%x) fd(%d) [%s]", bkCTCPPtrHex(conn), conn->mFd, strerror(err));
    bkCTCPMakeConnected(entity, conn);
  } else {
    ULOG(APP, MIN, "ERROR: conn(%x) fd(%d) mRetryTout(%d) mPeer(%s) connect[%s]",
         bkCTCPPtrHex(conn), conn->mFd, (int)conn->mRetryTout, peerText(conn, peer, sizeof(peer)),
         strerror(err));
    failedAttempt(conn, sensor, nullptr);
  }
  // Must be uTrue after a cancel as well; otherwise the timer callback would abort a connection
  // that is already released.
  return uTrue;
}

Boolean bkCTCPConnectRetryUn(BkSensorTimer *sensor, BkCTCPConn *conn) {
  if (conn == nullptr) {
    ULOG(APP, CRIT, "ERROR: bkCTCPConnectRetryUn conn is null");
    return uFalse;
  }
  ULOG(LIBBK, DEB0, "<bkCTCPConnectRetryUn> conn(%x) fd(%d)", bkCTCPPtrHex(conn), conn->mFd);
  BkCTCPEntity *entity = conn->mEntity;
  if (entity == nullptr) {
    ULOG(APP, CRIT, "<bkCTCPConnectRetryUn> ERROR: conn(%x) fd(%d) entity is null",
         bkCTCPPtrHex(conn), conn->mFd);
    return uFalse;
  }
  if (conn->mFd < 0) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
      ULOG(APP, CRIT, "<bkCTCPConnectRetryUn> ERROR : conn(%x) fd(%d) socket open [%s]",
           bkCTCPPtrHex(conn), conn->mFd, strerror(errno));
      return uFalse;
    }
    conn->mFd = fd;
    // Marks the new socket as not yet connected, so that the test for 0 below goes on to the
    // connect.
    conn->mRtnConnect = -1;
    if (conn->mLocalHostName[0] != '\0') {
      removeStale(conn);
      if (bind(fd, reinterpret_cast<sockaddr *>(&conn->mLocAddr.mUnAddr), sizeof(sockaddr_un)) <
          0) {
        ULOG(APP, CRIT, "<bkCTCPConnectRetryUn> ERROR : conn(%x) fd(%d)socket bind [%s]. %s",
             bkCTCPPtrHex(conn), fd, strerror(errno), conn->mLocalHostName);
        // The descriptor stays in the record, and the abort that follows uFalse disposes of it
        // with the connection. A bind failure thus ends the request without using up a retry.
        return uFalse;
      }
    }
    if (bkUtilSetUnTCPFd(fd, kAllFdOptions) != bkRtn_SUCCESS) {
      ULOG(APP, CRIT, "<bkCTCPConnectRetryUn> ERROR : conn(%x) fd(%d) socket option [%s]",
           bkCTCPPtrHex(conn), fd, strerror(errno));
      return uFalse;
    }
  }
  // Either the request's own connect succeeded, or a new socket has just been marked -1 and falls
  // through to the connect.
  if (conn->mRtnConnect == 0) {
    bkCTCPMakeConnected(entity, conn);
    return uTrue;
  }
  int rc = bkCTCPSysConnect(conn->mFd, reinterpret_cast<sockaddr *>(&conn->mPeerAddr.mUnAddr),
                            sizeof(sockaddr_un));
  int err = rc == 0 ? 0 : errno;
  conn->mRtnConnect = rc;
  char peer[128];
  if (rc == 0) {
    bkCTCPMakeConnected(entity, conn);
  } else if (err == EISCONN) {
    ULOG(LIBBK, DEB0, "EISCONN conn(%x) fd(%d) [%s]", bkCTCPPtrHex(conn), conn->mFd, strerror(err));
    bkCTCPMakeConnected(entity, conn);
  } else if (inProgress(err)) {
    // The pause is the same each time and the polls are not counted, unlike TCP, where the list
    // runs out.
    rebase(sensor, conn->mInprogressRetryTout);
  } else {
    ULOG(LIBBK, DEB0, "ERROR: conn(%x) fd(%d) mRetryTout(%d) mPeer(%s) connect[%s]",
         bkCTCPPtrHex(conn), conn->mFd, (int)conn->mRetryTout, peerText(conn, peer, sizeof(peer)),
         strerror(err));
    // The tag makes the shared routine trace the retry counter; the TCP step passes null and
    // leaves that out.
    failedAttempt(conn, sensor, "bkCTCPConnectRetryUn");
  }
  return uTrue;
}
