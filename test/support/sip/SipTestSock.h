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

}  // namespace siptest
