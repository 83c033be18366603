// A connected loopback TCP pair for the transport benchmarks: one end pushed into a stream
// entity as a connected client, the other end returned to the benchmark as the peer.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkCTCP.h"

namespace benchpair {

// The peer's descriptor (non-blocking when asked); *conn the entity's connection. Aborts on any
// failure: a benchmark without its pair measures nothing.
inline int pushPair(BkCTCPEntity *ent, BkCTCPConn **conn, bool peerNonBlocking) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a;
  memset(&a, 0, sizeof(a));
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof(a);
  if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al) != 0)
    abort();
  int cs = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (connect(cs, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 && errno != EINPROGRESS)
    abort();
  int peer = accept4(ls, nullptr, nullptr, peerNonBlocking ? SOCK_NONBLOCK : 0);
  close(ls);
  if (peer < 0) abort();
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
