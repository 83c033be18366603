// A stream entity on a stepped world, peers made from socketpairs or loopback TCP pairs that are
// pushed into the entity, and recorders of what the entity's handlers were given.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "BkTestWorld.h"
#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "support/LogCapture.h"

namespace bkstreamtest {

inline void setNonBlock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// The terminal log of these tests: the shared capture with this file's levels.
class LogCapture : public qtest::LogCapture {
 public:
  LogCapture() : qtest::LogCapture(ulog::INFO | ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT) {}
};

struct Event {
  BkCTCPConn *conn;
  BkCTCPState state;
};

struct Delivery {
  BkCTCPConn *conn;
  std::string bytes;
};

// What the handlers saw; hooks let a test act from inside a handler.
struct Recorder {
  std::vector<Event> events;
  std::vector<Delivery> reads;
  std::function<void(BkCTCPEntity *, BkCTCPConn *, const std::string &)> onRead;
  std::function<void(BkCTCPEntity *, BkCTCPConn *, BkCTCPState)> onEvent;
  std::vector<int> growth;  // previous capacities given to the growth notification
  size_t misaligned = 0;    // messages handed over at an address a record cannot lie on
  const char *raw = nullptr;  // the message being delivered, where the transport holds it
};

inline Recorder *gRec = nullptr;

inline void recRead(BkCTCPEntity *ent, BkCTCPConn *conn, char *msg, unsigned int len) {
  std::string s(msg, len);
  if (reinterpret_cast<uintptr_t>(msg) % alignof(std::max_align_t) != 0) gRec->misaligned++;
  gRec->reads.push_back({conn, s});
  gRec->raw = msg;
  if (gRec->onRead) gRec->onRead(ent, conn, s);
  gRec->raw = nullptr;
}

inline void recEvent(BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState state) {
  gRec->events.push_back({conn, state});
  if (gRec->onEvent) gRec->onEvent(ent, conn, state);
}

inline void recGrowth(BkCTCPEntity *, BkCTCPConn *, int old) { gRec->growth.push_back(old); }

// Body length of the 24-byte user header: a big-endian 32-bit count at offset 20.
inline unsigned int headLen24(char *head) {
  uint32_t v;
  memcpy(&v, head + 20, 4);
  return ntohl(v);
}

inline std::string userHead(uint32_t bodyLen, char tag = 'H') {
  std::string h(20, tag);
  uint32_t v = htonl(bodyLen);
  h.append(reinterpret_cast<const char *>(&v), 4);
  return h;
}

inline std::string tpkt(const std::string &body, uint8_t vrsn = 3) {
  std::string f;
  f += static_cast<char>(vrsn);
  f += '\0';
  uint16_t total = static_cast<uint16_t>(body.size() + 4);
  f += static_cast<char>(total >> 8);
  f += static_cast<char>(total & 0xff);
  return f + body;
}

inline std::string pattern(size_t n, unsigned seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + seed) & 0xff);
  return s;
}

class CtcpTest : public bktest::BkWorldTest {
 protected:
  Recorder rec;
  std::vector<BkCTCPEntity *> entities;
  std::vector<int> fds;  // peer ends, closed at the end

  void SetUp() override {
    BkWorldTest::SetUp();
    gRec = &rec;
    signal(SIGPIPE, SIG_DFL);  // a send without MSG_NOSIGNAL would end the test
    makeWorld();
  }

  void TearDown() override {
    for (BkCTCPEntity *e : entities) bkCTCPDestroy(e);
    for (int fd : fds) close(fd);
    // The soft-close wheels live as long as their world, which goes away here.
    delete world->mMTmEntity;
    world->mMTmEntity = nullptr;
    gRec = nullptr;
    BkWorldTest::TearDown();
  }

  static BkCTCPInitOpt defaults() {
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    return opt;
  }

  BkCTCPEntity *makeEntity(BkCTCPEntityType type, BkCTCPInitOpt opt = defaults()) {
    if (type == bkCTCPEntityHead && opt.mHandleHead == nullptr) {
      opt.mHandleHead = headLen24;
      opt.mHeadLen = 24;
    }
    BkCTCPEntity *e = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPInit(world, type, recRead, recEvent, nullptr, &opt, &e));
    if (e != nullptr) entities.push_back(e);
    return e;
  }

  // Pushes one end of a Unix-domain socketpair into the entity; the other end is the peer.
  BkCTCPConn *pushPair(BkCTCPEntity *e, int *peer, BkCTCPChoice choice = bkCTCPChoiceGClient) {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    setNonBlock(sv[0]);
    setNonBlock(sv[1]);
    fds.push_back(sv[1]);
    *peer = sv[1];
    BkCTCPConnSpec spec;
    memset(&spec, 0, sizeof(spec));
    spec.mFd = sv[0];
    spec.mLocAddr.mUnAddr.sun_family = AF_UNIX;
    spec.mPeerAddr.mUnAddr.sun_family = AF_UNIX;
    spec.mChoice = choice;
    spec.mState = bkCTCPStateCONNECTED;
    spec.mType = bkCTCPConnTypeUnTCP;
    BkCTCPConn *c = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPEntityPushIn(e, &spec, &c));
    return c;
  }

  // A loopback TCP connection: the entity gets the connecting end, the peer the accepted one.
  BkCTCPConn *pushTcp(BkCTCPEntity *e, int *peer) {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    EXPECT_EQ(0, listen(ls, 4));
    socklen_t al = sizeof(a);
    getsockname(ls, reinterpret_cast<sockaddr *>(&a), &al);
    int cs = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(0, connect(cs, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    int as = accept(ls, nullptr, nullptr);
    close(ls);
    setNonBlock(cs);
    setNonBlock(as);
    fds.push_back(as);
    *peer = as;
    BkCTCPConnSpec spec;
    memset(&spec, 0, sizeof(spec));
    spec.mFd = cs;
    socklen_t l = sizeof(spec.mLocAddr.mBkAddr);
    getsockname(cs, reinterpret_cast<sockaddr *>(&spec.mLocAddr.mBkAddr), &l);
    l = sizeof(spec.mPeerAddr.mBkAddr);
    getpeername(cs, reinterpret_cast<sockaddr *>(&spec.mPeerAddr.mBkAddr), &l);
    spec.mChoice = bkCTCPChoiceClient;
    spec.mState = bkCTCPStateCONNECTED;
    spec.mType = bkCTCPConnTypeTCP;
    BkCTCPConn *c = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPEntityPushIn(e, &spec, &c));
    return c;
  }

  static void writeAll(int fd, const std::string &s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = write(fd, s.data() + off, s.size() - off);
      ASSERT_GT(n, 0) << strerror(errno);
      off += static_cast<size_t>(n);
    }
  }

  // Everything the peer can read now.
  static std::string drain(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof(buf));
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  static size_t countState(const Recorder &r, BkCTCPState st) {
    size_t n = 0;
    for (const Event &e : r.events) n += e.state == st ? 1 : 0;
    return n;
  }
};

}  // namespace bkstreamtest
