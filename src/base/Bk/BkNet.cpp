/*
 * Wraps the system calls for sockets, names, interfaces and multicast, logging failures through
 * ULOG. Name resolution fills a BkAddr, and its mFamily then selects the IPv4 or IPv6 branch in
 * the printing, network, interface index and multicast functions. Both socket setters share
 * setFdOpts, and the three network overloads share one start and one finish step. The printing
 * functions and the duration records use static storage without a lock, so callers on several
 * threads must serialise them. For durations, sSet marks the start, sGetDiff adds the elapsed
 * time, and sDoCheck reports it now and then.
 */
#include "base/Bk/BkNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/ULogText.h"

const unsigned char bkBitTab[8] = {0x00, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe};

// Size in bytes asked for both the send and the receive buffer; the system may grant another size,
// which setBufOpt reads back and logs.
static constexpr int kSockBufSize = 256000;

// ---------------------------------------------------------------- socket options

static BkRtn setIntOpt(int fd, int level, int opt, int val, const char *errFmtName) {
  if (setsockopt(fd, level, opt, &val, sizeof(val)) < 0) {
    ULOG(APP, CRIT, "ERROR: %s [%s]", errFmtName, strerror(errno));
    return bkRtn_ESYSTEM;
  }
  return bkRtn_SUCCESS;
}

// Only a failed set is an error. When reading the size back fails, the option has already been
// applied, so that is logged and the result stays bkRtn_SUCCESS.
static BkRtn setBufOpt(int fd, int opt, const char *optName) {
  int val = kSockBufSize;
  if (setsockopt(fd, SOL_SOCKET, opt, &val, sizeof(val)) < 0) {
    ULOG(APP, CRIT, "ERROR: %s [%s]", optName, strerror(errno));
    return bkRtn_ESYSTEM;
  }
  // Linux doubles the requested size for its own bookkeeping and caps the request at a system
  // limit, so the logged value normally differs from kSockBufSize.
  int got = 0;
  socklen_t len = sizeof(got);
  if (getsockopt(fd, SOL_SOCKET, opt, &got, &len) < 0) {
    ULOG(APP, CRIT, "getsockopt(fd(%d) %s) Fail. err(%d,%s)", fd, optName, errno, strerror(errno));
  } else {
    ULOG(LIBBK, INFO, "fd(%d) %s: (%d)", fd, optName, got);
  }
  return bkRtn_SUCCESS;
}

// The options in the order of their bits; the first failure stops the rest.
static BkRtn setFdOpts(int fd, unsigned int flag, bool isTcp) {
  // Options applied before a failing one are not undone, so after bkRtn_ESYSTEM the descriptor may
  // be half configured.
  if (flag & BK_FD_NONBLOCK) {
    if (fcntl(fd, F_SETFL, O_NONBLOCK) < 0) {
      ULOG(APP, CRIT, "ERROR: NonBlocking [%s]", strerror(errno));
      return bkRtn_ESYSTEM;
    }
  }
  if (flag & BK_FD_REUSEADDR) {
    if (setIntOpt(fd, SOL_SOCKET, SO_REUSEADDR, 1, "MakeReusable") != bkRtn_SUCCESS)
      return bkRtn_ESYSTEM;
  }
  if (flag & BK_FD_LINGER) {
    linger lg;
    // Linger switched on with a time of zero makes close() drop unsent data and reset a TCP
    // connection instead of ending it in the normal way.
    lg.l_onoff = 1;
    lg.l_linger = 0;
    if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) < 0) {
      ULOG(APP, CRIT, "ERROR: SO_LINGER [%s]", strerror(errno));
      return bkRtn_ESYSTEM;
    }
  }
  // For a descriptor that is not TCP the bit is ignored without an error, so callers may pass the
  // same flag set to both setters.
  if (isTcp && (flag & BK_FD_NODELAY)) {
    if (setIntOpt(fd, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY") != bkRtn_SUCCESS)
      return bkRtn_ESYSTEM;
  }
  if (flag & BK_FD_CLOEXEC) {
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
      ULOG(APP, CRIT, "ERROR: FD_CLOEXEC [%s]", strerror(errno));
      return bkRtn_ESYSTEM;
    }
  }
  if (flag & BK_FD_SNDBUF) {
    if (setBufOpt(fd, SO_SNDBUF, "SO_SNDBUF") != bkRtn_SUCCESS) return bkRtn_ESYSTEM;
  }
  if (flag & BK_FD_RCVBUF) {
    if (setBufOpt(fd, SO_RCVBUF, "SO_RCVBUF") != bkRtn_SUCCESS) return bkRtn_ESYSTEM;
  }
  return bkRtn_SUCCESS;
}

// Applies the common options first and returns their error unchanged; the IPv6 step runs only
// after all of them succeeded.
BkRtn bkUtilSetTCPFd(int fd, unsigned int flag, BkIPvMode ipmode) {
  BkRtn rtn = setFdOpts(fd, flag, true);
  if (rtn != bkRtn_SUCCESS) return rtn;
  if (ipmode == bkIPvModeV6) {
    int on = 1;
    // Restricts the socket to IPv6 traffic. It has to happen before bind, and a failure is only
    // logged, so the caller still gets bkRtn_SUCCESS. In bkIPvModeAll the option is left alone and
    // the system default applies.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) < 0) {
      ULOG(APP, INFO, "setsockopt(fd(%d) IPV6_V6ONLY) Fail. err(%d,%s)", fd, errno,
           strerror(errno));
    }
  }
  return bkRtn_SUCCESS;
}

BkRtn bkUtilSetUnTCPFd(int fd, unsigned int flag) { return setFdOpts(fd, flag, false); }

// ---------------------------------------------------------------- name resolution

// Index of the local interface that owns exactly this IPv6 address, 0 when none.
static int ifIndexOfV6(const in6_addr &a) {
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) < 0) {
    ULOG(APP, MAJ, "<%s> : getifaddrs() fail. err(%u:%s)", __func__, errno, strerror(errno));
    return 0;
  }
  int idx = 0;
  for (ifaddrs *p = list; p != nullptr; p = p->ifa_next) {
    // Interfaces without an address appear in the list with a null ifa_addr, so the pointer is
    // tested before the family is read.
    if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET6) continue;
    const sockaddr_in6 *s6 = reinterpret_cast<const sockaddr_in6 *>(p->ifa_addr);
    if (memcmp(&s6->sin6_addr, &a, sizeof(a)) != 0) continue;
    // if_nametoindex returns 0 when the name is gone by now, which callers read the same way as no
    // match.
    idx = static_cast<int>(if_nametoindex(p->ifa_name));
    ULOG(APP, DEB0, "interface: name(%s) index(%d)", p->ifa_name, idx);
    break;
  }
  freeifaddrs(list);
  return idx;
}

// A null or empty name gives the wildcard address 0. Only address, family and port are written;
// other bytes of addr keep what the caller left there, unlike in setAddrV6, which clears the whole
// value.
static BkRtn setAddrV4(const char *hName, BkAddr *addr, unsigned short port) {
  in_addr a;
  a.s_addr = 0;
  if (hName != nullptr && hName[0] != '\0') {
    // inet_aton tells 255.255.255.255 from a failure, which inet_addr cannot.
    if (inet_aton(hName, &a) == 0) {
      // gethostbyname reports its errors in h_errno and need not touch errno. Clearing errno first
      // lets the log below pick strerror only when a system call really set it.
      errno = 0;
      hostent *h = gethostbyname(hName);
      if (h == nullptr || h->h_addrtype != AF_INET || h->h_length != sizeof(a) ||
          h->h_addr_list[0] == nullptr) {
        ULOG(APP, CRIT, "ERROR [%s] gethostbyname : [%s]", hName,
             errno != 0 ? strerror(errno) : hstrerror(h_errno));
        return bkRtn_ESYSTEM;
      }
      // The host entry lives in static storage of the library, so the address is copied out at
      // once; the length test above guarantees that exactly four bytes are there.
      memcpy(&a, h->h_addr_list[0], sizeof(a));
    }
  }
  addr->mIn4.sin_addr = a;
  addr->mFamily = AF_INET;
  addr->mIn4.sin_port = htons(port);
  return bkRtn_SUCCESS;
}

static BkRtn setAddrV6(const char *hName, BkAddr *addr, unsigned short port) {
  // Cleared before anything can fail, so a failed lookup leaves an all-zero address and not the
  // previous one.
  memset(addr, 0, sizeof(*addr));
  if (hName == nullptr || hName[0] == '\0') {
    addr->mIn6.sin6_family = AF_INET6;
    addr->mIn6.sin6_addr = in6addr_any;
    addr->mIn6.sin6_scope_id = 0;
    addr->mIn6.sin6_port = htons(port);
    return bkRtn_SUCCESS;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_INET6;
  // Naming one socket type keeps getaddrinfo from returning the same address once per type; only
  // the first entry is used here.
  hints.ai_socktype = SOCK_RAW;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(hName, nullptr, &hints, &res);
  if (rc != 0) {
    ULOG(APP, DEB0, "ERROR : getaddrinfo(for IPv6) Error [%s:%s]", hName, gai_strerror(rc));
    return bkRtn_ESYSTEM;
  }
  if (res == nullptr || res->ai_addr == nullptr) {
    ULOG(APP, CRIT, "ERROR getaddrinfo[%s] Error : Addr None", hName);
    if (res != nullptr) freeaddrinfo(res);
    return bkRtn_ESYSTEM;
  }
  // The result is copied whole, but never beyond the address value.
  size_t len = res->ai_addrlen < sizeof(*addr) ? res->ai_addrlen : sizeof(*addr);
  memcpy(addr, res->ai_addr, len);
  freeaddrinfo(res);
  // Replaces the scope id copied from the result with the index of the local interface that owns
  // this address, or 0 when none does. bkUtilMcIf and mcMember later use this field as the
  // interface index.
  addr->mIn6.sin6_scope_id = static_cast<uint32_t>(ifIndexOfV6(addr->mIn6.sin6_addr));
  ULOG(APP, DEB3, "OK gethostbyname2 or getipnodebyname : hName,ret,port[%s:%d:%d]", hName, 0,
       port);
  addr->mIn6.sin6_port = htons(port);
  return bkRtn_SUCCESS;
}

// In bkIPvModeAll IPv6 is tried first and IPv4 only after it failed. An empty name cannot fail in
// setAddrV6, so it gives the IPv6 wildcard in that mode.
BkRtn bkUtilSetAddrFromHostName(BkIPvMode ipmode, const char *hName, BkAddr *addr,
                                unsigned short port) {
  if (addr == nullptr) {
    ULOG(LIBBK, MIN, "bkUtilSetAddrFromHostName : null input[%p,%p]",
         static_cast<const void *>(hName), static_cast<void *>(addr));
    return bkRtn_BADARG;
  }
  switch (ipmode) {
    case bkIPvModeV4:
      return setAddrV4(hName, addr, port);
    case bkIPvModeV6:
      return setAddrV6(hName, addr, port);
    case bkIPvModeAll:
      if (setAddrV6(hName, addr, port) == bkRtn_SUCCESS) return bkRtn_SUCCESS;
      if (setAddrV4(hName, addr, port) == bkRtn_SUCCESS) return bkRtn_SUCCESS;
      return bkRtn_ESYSTEM;
    default:
      break;
  }
  return bkRtn_BADVAL;
}

// Clears the target first, because an IPv4 socket address is shorter than an IPv6 one and would
// otherwise leave old bytes behind it.
static void copyAddr(BkAddr *dst, const addrinfo *ai) {
  memset(dst, 0, sizeof(*dst));
  size_t len = ai->ai_addrlen < sizeof(*dst) ? ai->ai_addrlen : sizeof(*dst);
  memcpy(dst, ai->ai_addr, len);
}

// Derives the mode from how many addresses the name resolves to: one gives the mode of its family,
// two give bkIPvModeAll, any other count is refused. bkaddr is optional and receives the chosen
// address.
BkRtn bkUtilGetIPvMode(const char *ipstr, BkIPvMode *ipmode, BkAddr *bkaddr) {
  if (ipstr == nullptr || ipmode == nullptr) {
    ULOG(LIBBK, MIN, "bkUtilGetIPvMode : null input[%p,%p]", static_cast<const void *>(ipstr),
         static_cast<void *>(ipmode));
    return bkRtn_BADARG;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_flags = AI_PASSIVE;
  hints.ai_family = AF_UNSPEC;
  // With one socket type each address appears once, so the count below is a count of addresses and
  // not of address and type pairs.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *res = nullptr;
  int rc = getaddrinfo(ipstr, nullptr, &hints, &res);
  if (rc != 0) {
    ULOG(APP, MAJ, "ERROR : fail getaddrinfo() [ip:%s]. err(%d:%s)", ipstr, rc, gai_strerror(rc));
    return bkRtn_BADARG;
  }
  int cnt = 0;
  for (addrinfo *p = res; p != nullptr; p = p->ai_next) cnt++;
  BkRtn rtn = bkRtn_SUCCESS;
  if (cnt == 1) {
    *ipmode = res->ai_family == AF_INET6  ? bkIPvModeV6
              : res->ai_family == AF_INET ? bkIPvModeV4
                                          : bkIPvModeAll;
    if (bkaddr != nullptr) copyAddr(bkaddr, res);
  } else if (cnt == 2) {
    *ipmode = bkIPvModeAll;
    // With two entries the first is taken if it is IPv6, otherwise the second, whatever order the
    // resolver returned them in.
    if (bkaddr != nullptr) copyAddr(bkaddr, res->ai_family == AF_INET6 ? res : res->ai_next);
  } else {
    // ipmode and bkaddr stay untouched here; the list is still freed below.
    rtn = bkRtn_BADARG;
  }
  freeaddrinfo(res);
  return rtn;
}

// Writes only sun_path; sun_family remains the caller's to set before the address is used.
BkRtn bkUtilSetAddrUn(const char *name, sockaddr_un *addr) {
  if (name == nullptr || addr == nullptr) {
    ULOG(LIBBK, MIN, "Invalid NULL Input for bkUtilSetAddrUn()");
    return bkRtn_BADARG;
  }
  size_t len = strlen(name);
  if (len >= sizeof(addr->sun_path)) {
    ULOG(LIBBK, MIN, "<%s> : path len(%zu) does not fit (%zu)", __func__, len,
         sizeof(addr->sun_path));
    return bkRtn_BADARG;
  }
  // The length test above leaves room for the terminator, so len + 1 bytes fit. With a path field
  // of 108 bytes, as on Linux, a name of 107 characters is the longest accepted.
  memset(addr->sun_path, 0, sizeof(addr->sun_path));
  memcpy(addr->sun_path, name, len + 1);
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- interfaces

int bkUtilGetIfIndex(BkAddr *addr) {
  // The system never gives an interface the index 0, so 0 can stand for a null address, a family
  // other than IPv6 and no match alike.
  if (addr == nullptr || addr->mFamily != AF_INET6) return 0;
  return ifIndexOfV6(addr->mIn6.sin6_addr);
}

// Finds the interface whose own network contains the peer, for an address that is not local. The
// first match in list order wins, not the one with the longest mask.
int bkUtilGetIfIndexByPeerAddr(BkAddr *pAddr) {
  if (pAddr == nullptr) {
    ULOG(APP, MIN, "pAddr is NULL");
    return 0;
  }
  if (pAddr->mFamily != AF_INET6) return 0;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) < 0) {
    ULOG(APP, MAJ, "<%s> : getifaddrs() fail. err(%u:%s)", __func__, errno, strerror(errno));
    return 0;
  }
  int idx = 0;
  for (ifaddrs *p = list; p != nullptr; p = p->ifa_next) {
    if (p->ifa_addr == nullptr || p->ifa_netmask == nullptr || p->ifa_addr->sa_family != AF_INET6)
      continue;
    const unsigned char *a = reinterpret_cast<const sockaddr_in6 *>(p->ifa_addr)->sin6_addr.s6_addr;
    const unsigned char *m =
        reinterpret_cast<const sockaddr_in6 *>(p->ifa_netmask)->sin6_addr.s6_addr;
    const unsigned char *peer = pAddr->mIn6.sin6_addr.s6_addr;
    unsigned char loc[16], pnet[16];
    for (int i = 0; i < 16; i++) {
      // Both addresses are cut to the interface's mask and compared whole. With a 64-bit mask,
      // bytes 8 to 15 become 0 on both sides, so only the first eight decide.
      loc[i] = a[i] & m[i];
      pnet[i] = peer[i] & m[i];
    }
    if (memcmp(loc, pnet, sizeof(loc)) == 0) {
      idx = static_cast<int>(if_nametoindex(p->ifa_name));
      ULOG(APP, DEB0, "interface: name(%s) index(%d)", p->ifa_name, idx);
      break;
    }
  }
  freeifaddrs(list);
  return idx;
}

// ---------------------------------------------------------------- printing

static char sSockAddrV4Buf[110];
static char sSockAddrV6Buf[256];
static char sSockAddrUnBuf[128];

namespace {

// The caller's buffer with its size, or the static one when the caller gives none; a buffer
// without room gets nothing and an empty text comes back.
char *outBuf(char *obuff, size_t obuffLen, char *own, size_t ownLen, size_t *len) {
  static char sEmpty[1];
  if (obuff == nullptr) {
    *len = ownLen;
    return own;
  }
  if (obuffLen == 0) {
    // Callers get a writable pointer to this byte, so the terminator is restored on each use; the
    // length of 1 keeps snprintf from writing more than that.
    sEmpty[0] = '\0';
    *len = sizeof(sEmpty);
    return sEmpty;
  }
  *len = obuffLen;
  return obuff;
}

}  // namespace

char *bkUtilGetSockAddr(BkAddr *addr, Boolean isAll, char *obuff, size_t obuffLen) {
  size_t len = 0;
  if (addr != nullptr && addr->mFamily == AF_INET) {
    char *out = outBuf(obuff, obuffLen, sSockAddrV4Buf, sizeof(sSockAddrV4Buf), &len);
    // Host order puts the first address byte in the highest bits, so shifts by 24, 16, 8 and 0
    // yield the dotted parts in reading order on either kind of machine.
    uint32_t h = ntohl(addr->mIn4.sin_addr.s_addr);
    unsigned int port = ntohs(addr->mIn4.sin_port);
    if (isAll == uTrue)
      snprintf(out, len, "%d:(%0x)%d.%d.%d.%d/%d", addr->mFamily, h, (h >> 24) & 0xff,
               (h >> 16) & 0xff, (h >> 8) & 0xff, h & 0xff, port);
    else
      snprintf(out, len, "%d.%d.%d.%d/%d", (h >> 24) & 0xff, (h >> 16) & 0xff, (h >> 8) & 0xff,
               h & 0xff, port);
    return out;
  }
  if (addr != nullptr && addr->mFamily == AF_INET6) {
    char *out = outBuf(obuff, obuffLen, sSockAddrV6Buf, sizeof(sSockAddrV6Buf), &len);
    char text[46];
    if (inet_ntop(AF_INET6, &addr->mIn6.sin6_addr, text, sizeof(text)) == nullptr) text[0] = '\0';
    unsigned int port = ntohs(addr->mIn6.sin6_port);
    if (isAll == uTrue) {
      // The bytes are copied into words because the address need not be read through a uint32_t
      // pointer; ntohl then prints each group in the order of the bytes.
      uint32_t w[4];
      memcpy(w, addr->mIn6.sin6_addr.s6_addr, sizeof(w));
      snprintf(out, len, "INET6:%d/Flw:0x%x/%s(%08x.%08x.%08x.%08x)/P:%d/Scp:%d", addr->mFamily,
               addr->mIn6.sin6_flowinfo, text, ntohl(w[0]), ntohl(w[1]), ntohl(w[2]), ntohl(w[3]),
               port, addr->mIn6.sin6_scope_id);
    } else if (port != 0) {
      // A port of 0 is left out for IPv6, while the IPv4 form prints it as "/0".
      snprintf(out, len, "%s/%d", text, port);
    } else {
      snprintf(out, len, "%s", text);
    }
    return out;
  }
  // A null address or another family gives an empty text. outBuf always returns at least one
  // writable byte, so the terminator fits even with obuffLen 0.
  char *out = outBuf(obuff, obuffLen, sSockAddrV4Buf, sizeof(sSockAddrV4Buf), &len);
  out[0] = '\0';
  return out;
}

char *bkUtilGetSockAddrUn(sockaddr_un *addr, Boolean isAll, char *obuff, size_t obuffLen) {
  size_t len = 0;
  char *out = outBuf(obuff, obuffLen, sSockAddrUnBuf, sizeof(sSockAddrUnBuf), &len);
  if (addr == nullptr) {
    out[0] = '\0';
    return out;
  }
  // The path field need not be terminated: never read past it.
  int pathLen = static_cast<int>(strnlen(addr->sun_path, sizeof(addr->sun_path)));
  // The precision limits the read to pathLen bytes. An abstract Linux name starts with a zero
  // byte, so its length counts as 0 and nothing of it is printed.
  if (isAll == uTrue)
    snprintf(out, len, "%d:%.*s", addr->sun_family, pathLen, addr->sun_path);
  else
    snprintf(out, len, "%.*s", pathLen, addr->sun_path);
  return out;
}

// What a socket carries may be a SIP text: its secrets never reach the dump.
char *bkUtilGetHexDump(const char *buf, unsigned int len, Boolean dispLen) {
  return uLogHexDump(buf, len, dispLen);
}

// ip must be in network byte order and hold 4 or 16 bytes according to ipmode. A buffer of 16
// bytes fits any IPv4 text and 46 any IPv6 text; bkIPvModeAll names no single family and is
// refused.
BkRtn bkUtilInetNtop(BkIPvMode ipmode, unsigned int *ip, char *buf, unsigned int buflen) {
  int af;
  if (ipmode == bkIPvModeV6)
    af = AF_INET6;
  else if (ipmode == bkIPvModeV4)
    af = AF_INET;
  else {
    ULOG(APP, MAJ, "bkUtilInetNtop: ipmode fail");
    return bkRtn_BADVAL;
  }
  if (ip == nullptr || buf == nullptr || inet_ntop(af, ip, buf, buflen) == nullptr) {
    // On failure the caller finds an empty text and no half-written one, provided the buffer has
    // room for the terminator.
    if (buf != nullptr && buflen > 0) buf[0] = '\0';
    ULOG(APP, MAJ, "<%s> : inet_ntop(%d) fail. err(%u:%s)", __func__, af, errno, strerror(errno));
    return bkRtn_BADARG;
  }
  return bkRtn_SUCCESS;
}

// ---------------------------------------------------------------- network addresses

static Boolean startNetwork(BkAddr *addr, BkAddr *nwaddr, const unsigned char **src,
                            unsigned int *len) {
  // Common start of the three overloads: refuses bad input before nwaddr is written, then hands
  // out the address bytes and their count, 4 or 16. The pointer leads into addr itself, so it must
  // be read before finishNetwork runs.
  if (nwaddr == nullptr || addr == nullptr) return uFalse;
  if (addr->mFamily != AF_INET && addr->mFamily != AF_INET6) {
    ULOG(APP, MIN, "Not Support Family(%d)", addr->mFamily);
    return uFalse;
  }
  if (addr->mFamily == AF_INET) {
    *len = 4;
    *src = reinterpret_cast<const unsigned char *>(&addr->mIn4.sin_addr);
  } else {
    *len = 16;
    *src = addr->mIn6.sin6_addr.s6_addr;
  }
  return uTrue;
}

// addr and nwaddr may be the same object: the family is saved before the clearing, and the network
// bytes come from a separate array. Port and scope id end up as 0.
static void finishNetwork(BkAddr *addr, BkAddr *nwaddr, const unsigned char *net) {
  sa_family_t fam = addr->mFamily;
  memset(nwaddr, 0, sizeof(*nwaddr));
  nwaddr->mFamily = fam;
  if (fam == AF_INET)
    memcpy(&nwaddr->mIn4.sin_addr, net, 4);
  else
    memcpy(nwaddr->mIn6.sin6_addr.s6_addr, net, 16);
}

// Accepts prefixes from 0 up to the address length, 32 or 128 bits. A prefix of 0 gives the zero
// address, and the full length copies every byte.
Boolean bkUtilGetNetwork(BkAddr *addr, unsigned int preFixLen, BkAddr *nwaddr) {
  const unsigned char *src = nullptr;
  unsigned int len = 0;
  if (startNetwork(addr, nwaddr, &src, &len) != uTrue) return uFalse;
  if (preFixLen > len * 8) {
    ULOG(APP, MIN, "<%s> : prefix(%u) longer than the address(%u)", __func__, preFixLen, len * 8);
    return uFalse;
  }
  unsigned char net[16] = {};
  unsigned int whole = preFixLen / 8;
  memcpy(net, src, whole);
  // For prefix 20, whole is 2 and the remainder 4, so byte 2 is masked with 0xf0: 0x5b becomes
  // 0x50 and later bytes stay 0. Skipping remainder 0 also avoids reading past the address at full
  // length.
  if (preFixLen % 8 != 0) net[whole] = src[whole] & bkBitTab[preFixLen % 8];
  finishNetwork(addr, nwaddr, net);
  return uTrue;
}

Boolean bkUtilGetNetwork(BkAddr *addr, const char *netMaskStr, BkAddr *nwaddr) {
  const unsigned char *src = nullptr;
  unsigned int len = 0;
  if (startNetwork(addr, nwaddr, &src, &len) != uTrue) return uFalse;
  unsigned char mask[16] = {};
  // The mask text has to be in the family of addr. A null or unreadable one counts as an all-zero
  // mask, so the call still returns uTrue, with the zero address as network.
  if (netMaskStr == nullptr || inet_pton(addr->mFamily, netMaskStr, mask) != 1)
    memset(mask, 0, sizeof(mask));
  unsigned char net[16] = {};
  for (unsigned int i = 0; i < len; i++) net[i] = src[i] & mask[i];
  finishNetwork(addr, nwaddr, net);
  return uTrue;
}

Boolean bkUtilGetNetwork(BkAddr *addr, BkAddr *netmask, BkAddr *nwaddr) {
  const unsigned char *src = nullptr;
  unsigned int len = 0;
  if (startNetwork(addr, nwaddr, &src, &len) != uTrue) return uFalse;
  if (netmask == nullptr) return uFalse;
  // The mask is read in the layout of addr's family; netmask->mFamily is not looked at, so the
  // caller must pass a mask of the same family.
  const unsigned char *mask = addr->mFamily == AF_INET
                                  ? reinterpret_cast<const unsigned char *>(&netmask->mIn4.sin_addr)
                                  : netmask->mIn6.sin6_addr.s6_addr;
  unsigned char net[16] = {};
  for (unsigned int i = 0; i < len; i++) net[i] = src[i] & mask[i];
  finishNetwork(addr, nwaddr, net);
  return uTrue;
}

// ---------------------------------------------------------------- multicast

static bool mcFamilyOk(const BkAddr *ifaddr) {
  if (ifaddr == nullptr) {
    ULOG(APP, MAJ, "not support family(AF_UNSPEC)");
    return false;
  }
  if (ifaddr->mFamily == AF_UNSPEC) {
    ULOG(APP, MAJ, "not support family(AF_UNSPEC)");
    return false;
  }
  if (ifaddr->mFamily != AF_INET && ifaddr->mFamily != AF_INET6) {
    ULOG(APP, MAJ, "unknown family(%d)", ifaddr->mFamily);
    return false;
  }
  return true;
}

// Selects the interface for outgoing multicast. The result is -1 both for a refused address and
// for a failed setsockopt, and only the latter sets errno.
int bkUtilMcIf(int fd, BkAddr *ifaddr) {
  if (!mcFamilyOk(ifaddr)) return -1;
  if (ifaddr->mFamily == AF_INET)
    return setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr->mIn4.sin_addr,
                      sizeof(ifaddr->mIn4.sin_addr));
  // IPv6 names the interface by index and not by address, so sin6_scope_id must be filled before;
  // 0 leaves the choice to the system.
  unsigned int idx = ifaddr->mIn6.sin6_scope_id;
  return setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &idx, sizeof(idx));
}

// The family comes from ifaddr alone and mcaddr is read in the same layout, so both must be of one
// family. Join and drop differ only in the option passed.
static int mcMember(int fd, BkAddr *mcaddr, BkAddr *ifaddr, int opt4, int opt6) {
  if (!mcFamilyOk(ifaddr) || mcaddr == nullptr) return -1;
  if (ifaddr->mFamily == AF_INET) {
    ip_mreq mr;
    mr.imr_multiaddr = mcaddr->mIn4.sin_addr;
    mr.imr_interface = ifaddr->mIn4.sin_addr;
    return setsockopt(fd, IPPROTO_IP, opt4, &mr, sizeof(mr));
  }
  ipv6_mreq mr6;
  mr6.ipv6mr_multiaddr = mcaddr->mIn6.sin6_addr;
  mr6.ipv6mr_interface = ifaddr->mIn6.sin6_scope_id;
  return setsockopt(fd, IPPROTO_IPV6, opt6, &mr6, sizeof(mr6));
}

int bkUtilMcJoin(int fd, BkAddr *mcaddr, BkAddr *ifaddr) {
  if (ifaddr != nullptr && ifaddr->mFamily == AF_INET6)
    ULOG(APP, MIN, "interface:%d", static_cast<int>(ifaddr->mIn6.sin6_scope_id));
  return mcMember(fd, mcaddr, ifaddr, IP_ADD_MEMBERSHIP, IPV6_ADD_MEMBERSHIP);
}

// The system finds a membership by group and interface, so pass the same pair that was given to
// bkUtilMcJoin.
int bkUtilMcDrop(int fd, BkAddr *mcaddr, BkAddr *ifaddr) {
  return mcMember(fd, mcaddr, ifaddr, IP_DROP_MEMBERSHIP, IPV6_DROP_MEMBERSHIP);
}

// ---------------------------------------------------------------- version

static void fillVer(char *rel, char *ver, char *tim) {
  // The copies include the terminator and take no length: rel and ver each need 28 bytes, tim
  // needs 20. A null pointer skips that text.
  static const char kRel[] = "this release is for testing";
  static const char kVer[] = "this version is for testing";
  static const char kTim[] = __DATE__ __TIME__;
  if (rel != nullptr) memcpy(rel, kRel, sizeof(kRel));
  if (ver != nullptr) memcpy(ver, kVer, sizeof(kVer));
  if (tim != nullptr) memcpy(tim, kTim, sizeof(kTim));
}

extern "C" void libBkVer(char *rel, char *ver, char *tim) { fillVer(rel, ver, tim); }
extern "C" void libBk_LDVer(char *rel, char *ver, char *tim) { fillVer(rel, ver, tim); }

// ---------------------------------------------------------------- memory report

// "pmap -x <pid>" run through exec with an argument vector; its "anon" lines go to our
// standard output. No shell and no command text is built.
static void printAnonMap(pid_t pid) {
  int fds[2];
  if (pipe(fds) < 0) {
    ULOG(APP, MIN, "<%s> : pipe() fail. err(%u:%s)", __func__, errno, strerror(errno));
    return;
  }
  // Pending text is written out before the process is copied, so the child does not start with a
  // copy of it in its buffer.
  fflush(stdout);
  pid_t child = fork();
  if (child < 0) {
    ULOG(APP, MIN, "<%s> : fork() fail. err(%u:%s)", __func__, errno, strerror(errno));
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (child == 0) {
    // The child's standard output becomes the pipe; both original ends can then be closed, as the
    // duplicate keeps the pipe open for pmap.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    char pidStr[32];
    snprintf(pidStr, sizeof(pidStr), "%d", static_cast<int>(pid));
    char *const argv[] = {const_cast<char *>("pmap"), const_cast<char *>("-x"), pidStr, nullptr};
    execvp("pmap", argv);
    // Reached only when exec failed. _exit skips the exit handlers and stream flushing that belong
    // to the parent; the parent then simply reads no lines.
    _exit(127);
  }
  // As long as the parent held a write end, the pipe would never report end of file and the fgets
  // loop would not finish.
  close(fds[1]);
  FILE *in = fdopen(fds[0], "r");
  if (in == nullptr) {
    // With the only read end closed, a child still writing gets an error or SIGPIPE, so the wait
    // below does end.
    close(fds[0]);
  } else {
    char line[1024];
    while (fgets(line, sizeof(line), in) != nullptr) {
      if (strstr(line, "anon") != nullptr) fputs(line, stdout);
    }
    fclose(in);
    fflush(stdout);
  }
  int st = 0;
  // A signal can interrupt the wait, so it is repeated until the child is collected; otherwise a
  // finished child would remain as a zombie.
  while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
}

// sbrk(0) reports the end of the heap without moving it. Only the low 32 bits are kept, so
// 0x5581a2b3c000 prints as 0xa2b3c000.
static unsigned int progBreak() {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(sbrk(0)));
}

void bkChkMemoryPrint(const char *fstr, int ln) {
  const char *f = fstr != nullptr ? fstr : "";
  ULOG(APP, DEB0, "\n\n\nFILE(%s) LN(%d) sbrk(0) vale is 0x%x\n", f, ln, progBreak());
  printAnonMap(getpid());
  ULOG(APP, DEB0, "FILE(%s) LN(%d) sbrk(0) vale is 0x%x\n\n\n", f, ln, progBreak());
}

// Only the map listing follows pid; the break values are those of the calling process.
void bkChkMemoryPrint_blk(const char *blk, pid_t pid) {
  const char *b = blk != nullptr ? blk : "";
  ULOG(APP, DEB0, "\n\n\n blk(%s) pid(%d) sbrk(0) vale is 0x%x\n", b, static_cast<int>(pid),
       progBreak());
  printAnonMap(pid);
  ULOG(APP, DEB0, "blk(%s) pid(%d) sbrk(0) vale is 0x%x\n\n\n", b, static_cast<int>(pid),
       progBreak());
}

// ---------------------------------------------------------------- durations

BkUtilDurBase BkUtilDur::sDurArray[BkUtilDur::sDurNum] = {};

// Keeps tv_usec below one second by carrying: 1.700000 plus 0.600000 first gives 1 s and 1300000
// us, then 2.300000.
static void addTv(timeval &a, const timeval &b) {
  a.tv_sec += b.tv_sec;
  a.tv_usec += b.tv_usec;
  if (a.tv_usec >= 1000000) {
    a.tv_sec += a.tv_usec / 1000000;
    a.tv_usec %= 1000000;
  }
}

static bool durIdOk(unsigned int id, const char *fn) {
  if (id >= BkUtilDur::sDurNum) {
    ULOG(APP, MIN, "<%s> : id(%u) out of range(%u)", fn, id, BkUtilDur::sDurNum);
    return false;
  }
  return true;
}

// Clears only mDiffTime after printing, so diffTime covers the span since the last report while
// sumTime keeps growing.
void BkUtilDurBase::mPrint(const char *name) {
  ULOG(APP, CRIT, "===== [%-20s](cnt:%06d) : diffTime(%03d.%06d) sumTime[%03d.%06d]",
       name != nullptr ? name : "", mCount, static_cast<int>(mDiffTime.tv_sec),
       static_cast<int>(mDiffTime.tv_usec), static_cast<int>(mSumTime.tv_sec),
       static_cast<int>(mSumTime.tv_usec));
  mDiffTime.tv_sec = 0;
  mDiffTime.tv_usec = 0;
}

void BkUtilDur::sSet(unsigned int id) {
  if (!durIdOk(id, __func__)) return;
  gettimeofday(&sDurArray[id].mBTime, nullptr);
}

// Needs a preceding sSet on the same id, since a zero start would add the whole time since the
// epoch. The start mark is not moved, so a second call without sSet adds the first span again.
void BkUtilDur::sGetDiff(unsigned int id) {
  if (!durIdOk(id, __func__)) return;
  BkUtilDurBase &d = sDurArray[id];
  timeval now;
  gettimeofday(&now, nullptr);
  timeval diff;
  diff.tv_sec = now.tv_sec - d.mBTime.tv_sec;
  diff.tv_usec = now.tv_usec - d.mBTime.tv_usec;
  // Borrows a second when the microseconds go negative: from 5.900000 to 7.100000 gives 2 s and
  // -800000 us, corrected to 1.200000.
  if (diff.tv_usec < 0) {
    diff.tv_sec -= 1;
    diff.tv_usec += 1000000;
  }
  addTv(d.mDiffTime, diff);
  addTv(d.mSumTime, diff);
}

void BkUtilDur::sDoCheck(unsigned int id, unsigned int cntNum, const char *name) {
  if (!durIdOk(id, __func__)) return;
  if (cntNum == 0) {
    ULOG(APP, MIN, "<%s> : cntNum(0) refused", __func__);
    return;
  }
  BkUtilDurBase &d = sDurArray[id];
  // The count is tested before it grows, so the first call reports; with cntNum 100 the reports
  // come at counts 0, 100, 200.
  if (d.mCount % cntNum == 0) d.mPrint(name);
  d.mCount++;
}
