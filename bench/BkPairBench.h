// Connected loopback TCP pairs for the transport benchmarks: plain, or with one end pushed into a
// stream entity as a connected client and the other end returned to the benchmark as the peer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkCTCP.h"

namespace benchpair {

// A connected loopback TCP pair: *client the connecting end, *peer the accepted one, each
// non-blocking when asked. Aborts on any failure: a benchmark without its pair measures nothing.
inline void loopback(int *client, int *peer, bool clientNonBlocking, bool peerNonBlocking) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof(a);
  if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al) != 0)
    abort();
  *client = socket(AF_INET, SOCK_STREAM | (clientNonBlocking ? SOCK_NONBLOCK : 0), 0);
  if (connect(*client, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 && errno != EINPROGRESS)
    abort();
  *peer = accept4(ls, nullptr, nullptr, peerNonBlocking ? SOCK_NONBLOCK : 0);
  close(ls);
  if (*peer < 0) abort();
}

// The peer's descriptor (non-blocking when asked); *conn the entity's connection, its end
// non-blocking.
inline int pushPair(BkCTCPEntity *ent, BkCTCPConn **conn, bool peerNonBlocking) {
  int cs, peer;
  loopback(&cs, &peer, true, peerNonBlocking);
  BkCTCPConnSpec spec;
  memset(&spec, 0, sizeof(spec));
  spec.mFd = cs;
  socklen_t sl = sizeof(spec.mLocAddr.mBkAddr);
  getsockname(cs, reinterpret_cast<sockaddr *>(&spec.mLocAddr.mBkAddr), &sl);
  sl = sizeof(spec.mPeerAddr.mBkAddr);
  getpeername(cs, reinterpret_cast<sockaddr *>(&spec.mPeerAddr.mBkAddr), &sl);
  spec.mChoice = bkCTCPChoiceClient;
  spec.mState = bkCTCPStateCONNECTED;
  spec.mType = bkCTCPConnTypeTCP;
  if (bkCTCPEntityPushIn(ent, &spec, conn) != bkRtn_SUCCESS) abort();
  return peer;
}

}  // namespace benchpair
