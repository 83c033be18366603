// Stream entities on a stepped world, a record of their events and messages, and scripted
// connect/accept results for what loopback never produces.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "BkTestWorld.h"
#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPClient.h"
#include "base/Bk/BkCTCPServer.h"

namespace bkcsfix {

struct Event {
  BkCTCPEntity *entity;
  BkCTCPConn *conn;
  BkCTCPState state;
};

struct Msg {
  BkCTCPEntity *entity;
  BkCTCPConn *conn;
  std::string data;
};

inline std::vector<Event> gEvents;
inline std::vector<Msg> gMsgs;
inline bool gEcho = false;  // read handlers send every message back on its connection
// Scripted results: each entry is taken by one call; 0 means "do the real call".
inline std::deque<int> gConnectErr;
inline std::deque<int> gAcceptErr;
inline int gConnectCalls = 0;
inline int gAcceptCalls = 0;

inline int scriptedConnect(int fd, const sockaddr *a, socklen_t len) {
  gConnectCalls++;
  if (!gConnectErr.empty()) {
    int e = gConnectErr.front();
    gConnectErr.pop_front();
    if (e != 0) {
      errno = e;
      return -1;
    }
  }
  return connect(fd, a, len);
}

inline int scriptedAccept(int fd, sockaddr *a, socklen_t *len) {
  gAcceptCalls++;
  if (!gAcceptErr.empty()) {
    int e = gAcceptErr.front();
    gAcceptErr.pop_front();
    if (e != 0) {
      errno = e;
      return -1;
    }
  }
  return accept(fd, a, len);
}

inline void onEvent(BkCTCPEntity *e, BkCTCPConn *c, BkCTCPState st) {
  gEvents.push_back({e, c, st});
}

inline void onRead(BkCTCPEntity *e, BkCTCPConn *c, char *msg, unsigned int len) {
  gMsgs.push_back({e, c, std::string(msg, len)});
  if (gEcho) {
    if (e->mEntType == bkCTCPEntityTPKT) {
      // The delivered header carries the length in host order: send the body again.
      static BkCTCPParamsTPKT pkt;
      memcpy(pkt.mBody, msg + 4, len - 4);
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSendTPKT(c, &pkt, len - 4, uTrue));
    } else {
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, msg, len, uTrue));
    }
  }
}

// User header of the tests: 8 bytes, the body length in the first 4 (big-endian).
constexpr unsigned int kHeadLen = 8;
inline unsigned int headBodyLen(char *head) {
  const unsigned char *h = reinterpret_cast<const unsigned char *>(head);
  return (unsigned)h[0] << 24 | (unsigned)h[1] << 16 | (unsigned)h[2] << 8 | h[3];
}
inline std::string headFramed(const std::string &body) {
  std::string m(kHeadLen, '\0');
  uint32_t n = (uint32_t)body.size();
  m[0] = (char)(n >> 24);
  m[1] = (char)(n >> 16);
  m[2] = (char)(n >> 8);
  m[3] = (char)n;
  return m + body;
}

// A port of 127.0.0.1 that is bound but does not listen: connects to it are refused.
struct RefusingPort {
  int fd = -1;
  uint16_t port = 0;
  RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~RefusingPort() { close(fd); }
};

// A directory of its own for Unix-domain paths, removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/bkctcpXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd;
    for (const char *f : {"srv", "cli", "stale", "peer"}) unlink((path + "/" + f).c_str());
    rmdir(path.c_str());
  }
  std::string operator/(const char *f) const { return path + "/" + f; }
};

class CsTest : public bktest::BkWorldTest {
 protected:
  std::vector<BkCTCPEntity *> entities;

  void SetUp() override {
    BkWorldTest::SetUp();
    gEvents.clear();
    gMsgs.clear();
    gEcho = false;
    gConnectErr.clear();
    gAcceptErr.clear();
    gConnectCalls = gAcceptCalls = 0;
    BkCTCPSysCalls calls = {scriptedConnect, scriptedAccept};
    bkCTCPSetSysCalls(&calls);
    makeWorld();
  }

  void TearDown() override {
    for (BkCTCPEntity *e : entities) bkCTCPDestroy(e);
    bkCTCPSetSysCalls(nullptr);
    BkWorldTest::TearDown();
  }

  BkCTCPEntity *entity(BkCTCPEntityType type = bkCTCPEntityTPKT, uint32_t slots = 20,
                       uint32_t grow = 20) {
    BkCTCPInitOpt opt;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPInitOptSetDefault(&opt));
    opt.mMaxEleNum = slots;
    opt.mGrowNum = grow;
    opt.mSoftClose = uFalse;
    if (type == bkCTCPEntityHead) {
      opt.mHandleHead = headBodyLen;
      opt.mHeadLen = kHeadLen;
    }
    BkCTCPEntity *e = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPInit(world, type, onRead, onEvent, nullptr, &opt, &e));
    if (e) entities.push_back(e);
    return e;
  }

  // A TCP server on 127.0.0.1 with a port the system chose.
  BkCTCPConn *tcpServer(BkCTCPEntity *e, Boolean soft = uFalse, void *user = nullptr) {
    return bkCTCPEntityInitializeServer(e, "127.0.0.1", 0, 0, user, uFalse, soft, 1, bkIPvModeV4);
  }

  BkCTCPConn *tcpClient(BkCTCPEntity *e, uint16_t port, uint32_t retryNum = 0,
                        BkIPvMode mode = bkIPvModeV4, const char *host = "127.0.0.1") {
    BkCTCPReqConnOpt opt;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPReqConnOptSetDefault(&opt));
    opt.mRetryNum = retryNum;
    BkCTCPConn *c = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestConnection(e, mode, const_cast<char *>(host), port,
                                                     nullptr, 0, nullptr, &opt, &c));
    return c;
  }

  // Events of one state, in order.
  static std::vector<BkCTCPConn *> eventsOf(BkCTCPState st) {
    std::vector<BkCTCPConn *> out;
    for (const Event &ev : gEvents)
      if (ev.state == st) out.push_back(ev.conn);
    return out;
  }

  // Steps until pred holds, moving the clock by stepMs before each pass; false after n passes.
  template <class P>
  bool runUntil(P pred, int n = 50, long stepMs = 0) {
    for (int i = 0; i < n; i++) {
      if (pred()) return true;
      bktest::advanceMs(stepMs);
      step();
    }
    return pred();
  }

  static uint32_t reloadOf(BkCTCPConn *c) {
    unsigned r = 0;
    if (c->mSensorTimer) bkSensorTimerGetReload(c->mSensorTimer, &r);
    return r;
  }
};

}  // namespace bkcsfix
