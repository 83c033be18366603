// Sockets of a test's own against stack-owned transports on loopback: the two address
// families, a socket closed with the test, addresses and ports, and a pump that drives the
// stack's world until a condition holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/sip/SipTestStack.h"

namespace siptest {

struct Family {
  int mAf;
  const char *mHost;
  SipHostType mType;
};
inline const Family kV4 = {AF_INET, "127.0.0.1", sipHostType_IPv4};
inline const Family kV6 = {AF_INET6, "::1", sipHostType_IPv6};

// A socket of the test's own, closed with the test.
struct Sock {
  int fd = -1;
  explicit Sock(int fd_) : fd(fd_) {}
  Sock(int af, int type) { fd = socket(af, type | SOCK_NONBLOCK, 0); }
  ~Sock() {
    if (fd >= 0) close(fd);
  }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

inline sockaddr_storage addrOf(const Family &f, uint16_t port) {
  sockaddr_storage ss;
  memset(&ss, 0, sizeof(ss));
  if (f.mAf == AF_INET) {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    inet_pton(AF_INET, f.mHost, &a->sin_addr);
  } else {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    inet_pton(AF_INET6, f.mHost, &a->sin6_addr);
  }
  return ss;
}

inline socklen_t lenOf(const Family &f) {
  return f.mAf == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

inline uint16_t portOf(int fd) {
  sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &len);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port);
}

// A port the system chose, free again once the probe is closed.
inline uint16_t freePort(const Family &f, int type) {
  Sock probe(f.mAf, type);
  sockaddr_storage any = addrOf(f, 0);
  if (bind(probe.fd, reinterpret_cast<sockaddr *>(&any), lenOf(f)) != 0) return 0;
  return portOf(probe.fd);
}

// Drives the stack until cond holds (at most about two seconds of passes).
inline bool pump(SipTestStack &st, const std::function<bool()> &cond) {
  for (int i = 0; i < 400; i++) {
    st.step(1);
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

// A socket bound to any port of the family's loopback address and listening.
inline bool listenOn(Sock &s, const Family &f) {
  sockaddr_storage any = addrOf(f, 0);
  return bind(s.fd, reinterpret_cast<sockaddr *>(&any), lenOf(f)) == 0 && listen(s.fd, 4) == 0;
}

inline SipServerInfo server(SipProtocol p, const char *host, SipHostType type, uint16_t port = 0,
                            uint8_t clusterId = 1) {
  SipServerInfo s;
  memset(&s, 0, sizeof(s));
  s.mProtocol = p;
  snprintf(s.mAddr.mHost.mValue, sizeof(s.mAddr.mHost.mValue), "%s", host);
  s.mAddr.mHost.mType = type;
  s.mAddr.mPort = port;
  s.mClusterId = clusterId;
  return s;
}

// A TCP server of the stack on a free port of the family's loopback address, and a client
// socket of the test's own connected to it, its connection accepted as a transport. The server
// is terminated with the object.
struct TcpPeer {
  SipTestStack &mSt;
  uint16_t mPort = 0;
  SipTpId mSrv = 0;
  Sock mCli;
  TcpPeer(SipTestStack &st, const Family &f, uint8_t clusterId = 1)
      : mSt(st), mCli(f.mAf, SOCK_STREAM) {
    // The stream layer listens on a given port only: take one the system hands out.
    mPort = freePort(f, SOCK_STREAM);
    if (mPort == 0 ||
        sipOpenServer(st.entity(), server(sipProtocol_tcp, f.mHost, f.mType, mPort, clusterId),
                      nullptr, &mSrv) != sipRtn_OK) {
      mSrv = 0;
      return;
    }
    sockaddr_storage to = addrOf(f, mPort);
    connect(mCli.fd, reinterpret_cast<sockaddr *>(&to), lenOf(f));
    size_t before = st.mTpEvents.size();
    if (!pump(st, [&] {
          for (size_t i = before; i < st.mTpEvents.size(); i++)
            if (st.mTpEvents[i].mTpId != mSrv && st.mTpEvents[i].mState == sipTpStateConnect)
              return true;
          return false;
        }))
      mCli.reset();
  }
  ~TcpPeer() {
    if (mSrv != 0) sipTermTp(mSt.entity(), mSrv);
  }
  bool ok() const { return mSrv != 0 && mCli.fd >= 0; }
};

// What the socket receives up to the end of the first header part ("" when nothing in time).
inline std::string recvHead(SipTestStack &st, int fd) {
  std::string got;
  pump(st, [&] {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.find("\r\n\r\n") != std::string::npos;
  });
  return got;
}

}  // namespace siptest
