/*
 * Tests the listening side of the stream transport on real loopback and Unix-domain sockets:
 * opening a listener, retrying a taken port, refusing bad arguments, and accepting connections
 * when things go well or fail. A test opens a listener on an entity, connects plain sockets to it,
 * steps the world, and then reads the recorded events and the connection's fields. The kernel
 * completes a client's connect from the listen backlog, so CONNECTED is seen only after a later
 * step. Accept failures are queued in gAcceptErr and used up one per accept call.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "BkCTCPServerFixture.h"
#include "base/Bk/BkCTCPServer.h"
#include "support/ForkChild.h"

namespace {

using bkcsfix::CsTest;
using bkcsfix::gAcceptErr;
using bkcsfix::gEvents;
using bkcsfix::TempDir;
using bktest::advanceMs;

class BkCTCPServerTest : public CsTest {
 protected:
  // A plain client socket connected (or connecting) to a TCP server.
  int rawConnect(uint16_t port) {
    // The socket stays blocking: on loopback connect returns once the kernel has queued the
    // connection, so no step is needed in between.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
    clients.push_back(fd);
    return fd;
  }
  std::vector<int> clients;
  void TearDown() override {
    for (int fd : clients) close(fd);
    CsTest::TearDown();
  }
};

TEST_F(BkCTCPServerTest, RetryingServerListensOnceThePortIsFree) {
  // A socket that holds the port without address reuse keeps every bind out.
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  socklen_t len = sizeof(a);
  // The bind asked for port 0, so the number the kernel chose has to be read back.
  getsockname(blocker, reinterpret_cast<sockaddr *>(&a), &len);
  uint16_t port = ntohs(a.sin_port);

  BkCTCPEntity *e = entity();
  BkCTCPInitServerOpt opt;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPInitServerOptSetDefault(&opt));
  opt.mIsRetry = uTrue;
  BkCTCPConn *srv = nullptr;
  char host[] = "127.0.0.1";
  // With mIsRetry set, a taken port is no error: the call succeeds and hands out a connection in
  // INIT that has no descriptor yet.
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPInitializeServer(e, bkIPvModeV4, host, port, nullptr, &opt, &srv));
  EXPECT_EQ(bkCTCPStateINIT, srv->mState);
  EXPECT_EQ(-1, srv->mFd);
  advanceMs(1999);
  step();
  EXPECT_EQ(-1, srv->mFd);  // no attempt before 2000 ms
  for (int i = 0; i < 2; i++) {
    // The clock stands at 1999 ms, so the steps land on 2000 and 4000 ms, the first two expiries
    // of the timer.
    advanceMs(i == 0 ? 1 : 2000);
    step();  // an attempt that fails and leaves the timer running
    EXPECT_EQ(-1, srv->mFd);
    EXPECT_NE(nullptr, srv->mSensorTimer);
  }
  close(blocker);
  advanceMs(2000);
  step();
  // One event in total also shows that the failed attempts reported nothing.
  ASSERT_EQ(1u, gEvents.size());
  EXPECT_EQ(bkCTCPStateLISTEN, gEvents[0].state);
  EXPECT_EQ(srv, gEvents[0].conn);
  EXPECT_EQ(nullptr, srv->mSensorTimer);
  // Two more retry periods pass; a timer still running would attempt to listen again here.
  advanceMs(4000);
  step();
  EXPECT_EQ(1u, gEvents.size());
  rawConnect(port);
  ASSERT_TRUE(runUntil([] { return eventsOf(bkCTCPStateCONNECTED).size() == 1; }));
}

// The handler is a plain function without captures, so it reaches the output pointer through
// globals. The flag starts true so that the test also fails if LISTEN is never reported.
BkCTCPConn *gSrvOut = nullptr;
bool gSrvOutAtListen = true;
void listenSeesNoOutput(BkCTCPEntity *, BkCTCPConn *, BkCTCPState st) {
  if (st == bkCTCPStateLISTEN) gSrvOutAtListen = gSrvOut != nullptr;
}

TEST_F(BkCTCPServerTest, ListenIsReportedBeforeTheCallReturns) {
  BkCTCPEntity *e = entity();
  e->mHandleEvent = listenSeesNoOutput;
  TempDir dir;
  BkCTCPInitServerOpt opt;
  bkCTCPInitServerOptSetDefault(&opt);
  std::string path = dir / "srv";
  gSrvOut = nullptr;
  // The output is still null while the LISTEN handler runs, so a handler must use the connection
  // it is given, not the caller's variable.
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPInitializeServer(e, path.data(), nullptr, &opt, &gSrvOut));
  EXPECT_FALSE(gSrvOutAtListen);
  EXPECT_EQ(bkCTCPStateLISTEN, gSrvOut->mState);
  EXPECT_EQ(bkCTCPChoiceServer, gSrvOut->mChoice);
}

TEST_F(BkCTCPServerTest, ArgumentsAreChecked) {
  BkCTCPEntity *e = entity();
  BkCTCPInitServerOpt opt;
  bkCTCPInitServerOptSetDefault(&opt);
  EXPECT_EQ(0, opt.mPri);
  EXPECT_EQ(uFalse, opt.mIsRetry);
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInitServerOptSetDefault(nullptr));
  BkCTCPConn *srv = nullptr;
  char host[] = "127.0.0.1";
  std::string longHost(48, 'h');
  // Port 0 is refused by this call, while bkCTCPEntityInitializeServer, used by tcpServer, takes
  // it and lets the system choose.
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInitializeServer(e, bkIPvModeV4, host, 0, nullptr, &opt, &srv));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInitializeServer(e, (BkIPvMode)3, host, 8000, nullptr, &opt, &srv));
  EXPECT_EQ(bkRtn_BADARG,
            bkCTCPInitializeServer(e, bkIPvModeV4, nullptr, 8000, nullptr, &opt, &srv));
  EXPECT_EQ(bkRtn_BADARG,
            bkCTCPInitializeServer(e, bkIPvModeV4, longHost.data(), 8000, nullptr, &opt, &srv));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInitializeServer(e, host, nullptr, nullptr, &srv));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPInitializeServer(e, host, nullptr, &opt, nullptr));
  EXPECT_EQ(nullptr, srv);
  EXPECT_TRUE(gEvents.empty());
}

TEST_F(BkCTCPServerTest, EmptyHostInModeAllBindsIPv6AnyForBothVersions) {
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv =
      bkCTCPEntityInitializeServer(e, "", 0, 0, nullptr, uFalse, uFalse, 1, bkIPvModeAll);
  ASSERT_NE(nullptr, srv);
  EXPECT_EQ(AF_INET6, srv->mLocAddr.mBkAddr.mFamily);
  EXPECT_EQ(bkIPvModeV6, srv->mIPvMode);
  EXPECT_NE(0, srv->mPortNum);
  int only = -1;
  socklen_t len = sizeof(only);
  // With IPV6_V6ONLY at 0 the one IPv6 socket also takes IPv4 clients, as mapped addresses.
  // Starting from -1 shows that the value was really read.
  ASSERT_EQ(0, getsockopt(srv->mFd, IPPROTO_IPV6, IPV6_V6ONLY, &only, &len));
  EXPECT_EQ(0, only);
  rawConnect(srv->mPortNum);  // IPv4 reaches it
  ASSERT_TRUE(runUntil([] { return eventsOf(bkCTCPStateCONNECTED).size() == 1; }));
}

TEST_F(BkCTCPServerTest, StaleUnixSocketFileNeedsForce) {
  TempDir dir;
  std::string path = dir / "srv";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  // Closing a bound Unix-domain socket leaves its file behind, and that file alone makes a later
  // bind to the path fail.
  close(fd);
  BkCTCPEntity *e = entity();
  BkCTCPInitServerOpt opt;
  bkCTCPInitServerOptSetDefault(&opt);
  BkCTCPConn *srv = nullptr;
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPInitializeServer(e, path.data(), nullptr, &opt, &srv));
  // Starts at 9 so that the 0 below must have been written by the call: the failed open left no
  // connection in the entity.
  uint32_t held = 9;
  bkCTCPGetHoldConnNum(e, &held);
  EXPECT_EQ(0u, held);
  opt.mForced = uTrue;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPInitializeServer(e, path.data(), nullptr, &opt, &srv));
  EXPECT_EQ(bkCTCPConnTypeUnTCP, srv->mConnType);
}

TEST_F(BkCTCPServerTest, FullTableClosesTheNewSocketAndKeepsListening) {
  // Two slots and no growth: the listener takes one and the first client the other, so the second
  // client finds the table full.
  BkCTCPEntity *e = entity(bkCTCPEntityTPKT, 2, 0);
  BkCTCPConn *srv = tcpServer(e);
  ASSERT_NE(nullptr, srv);
  int first = rawConnect(srv->mPortNum);
  ASSERT_TRUE(runUntil([] { return eventsOf(bkCTCPStateCONNECTED).size() == 1; }));
  int second = rawConnect(srv->mPortNum);
  step();
  EXPECT_EQ(1u, eventsOf(bkCTCPStateCONNECTED).size());
  char c;
  // MSG_DONTWAIT keeps the test from hanging: a socket left open would give EAGAIN, which fails
  // the check below.
  ssize_t n = recv(second, &c, 1, MSG_DONTWAIT);  // closed by the server
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
  EXPECT_EQ(bkCTCPStateLISTEN, srv->mState);
  // A freed slot takes the next one.
  BkCTCPConn *accepted = eventsOf(bkCTCPStateCONNECTED)[0];
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, accepted));
  close(first);
  rawConnect(srv->mPortNum);
  ASSERT_TRUE(runUntil([] { return eventsOf(bkCTCPStateCONNECTED).size() == 2; }));
}

TEST_F(BkCTCPServerTest, AcceptErrorsByKind) {
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv = tcpServer(e);
  ASSERT_NE(nullptr, srv);
  EXPECT_EQ(srv, eventsOf(bkCTCPStateLISTEN).at(0));
  gEvents.clear();
  rawConnect(srv->mPortNum);
  // One entry is used per step: EINTR, then EMFILE, then ENFILE. The fourth step finds the queue
  // empty and makes the real accept.
  gAcceptErr = {EINTR, EMFILE, ENFILE};
  step();  // interrupted: nothing happens
  EXPECT_TRUE(gEvents.empty());
  step();
  step();
  ASSERT_EQ(2u, gEvents.size());
  EXPECT_EQ(bkCTCPStateFDMAX, gEvents[0].state);
  EXPECT_EQ(bkCTCPStateFDMAX, gEvents[1].state);
  EXPECT_EQ(srv, gEvents[1].conn);
  EXPECT_EQ(bkCTCPStateLISTEN, srv->mState);
  step();  // the pending connection is still there
  ASSERT_EQ(1u, eventsOf(bkCTCPStateCONNECTED).size());
  // A client has to be waiting, or the listener would not be readable and the scripted EINVAL
  // would not be taken.
  rawConnect(srv->mPortNum);
  gAcceptErr = {EINVAL};
  step();
  EXPECT_EQ(srv, eventsOf(bkCTCPStateBADDATA).at(0));
  EXPECT_EQ(nullptr, srv->mEntity);  // closed after the event
  uint32_t held = 0;
  bkCTCPGetHoldConnNum(e, &held);
  EXPECT_EQ(1u, held);  // the accepted connection lives on
}

TEST_F(BkCTCPServerTest, OutOfDescriptorsGivesFdMax) {
  // Runs in a child because the lowered descriptor limit would otherwise stay for the tests that
  // follow. Each return code names the check that failed.
  qtest::ChildResult r = qtest::runInChild([this] {
    BkCTCPEntity *e = entity();
    BkCTCPConn *srv = tcpServer(e);
    if (srv == nullptr) return 2;
    // Must come before the limit is lowered, since the client socket needs a descriptor too.
    rawConnect(srv->mPortNum);
    // The limit is the lowest free descriptor: accept finds none.
    int probe = dup(0);
    close(probe);
    rlimit lim;
    // The limit is one above the highest number allowed: if probe is 9, descriptors up to 8 stay
    // usable and accept cannot get 9.
    lim.rlim_cur = lim.rlim_max = (rlim_t)probe;
    if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return 3;
    step();
    if (eventsOf(bkCTCPStateFDMAX) != std::vector<BkCTCPConn *>{srv}) return 4;
    if (srv->mState != bkCTCPStateLISTEN) return 5;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.exitCode);
}

// A flood of pending connections costs each pass of the loop one accept, so the other
// descriptors are served between them.
TEST_F(BkCTCPServerTest, OneConnectionIsAcceptedPerPass) {
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv = tcpServer(e, uFalse, nullptr);
  ASSERT_NE(nullptr, srv);
  // All four wait in the backlog before the first step, so the count after each pass shows how
  // many that pass accepted.
  for (int i = 0; i < 4; i++) rawConnect(srv->mPortNum);
  for (size_t pass = 1; pass <= 4; pass++) {
    step();
    EXPECT_EQ(pass, eventsOf(bkCTCPStateCONNECTED).size());
  }
  // An accepted connection that sends nothing holds no buffer.
  for (BkCTCPConn *c : eventsOf(bkCTCPStateCONNECTED)) {
    EXPECT_EQ(nullptr, c->mMsg->mReadBuff);
    EXPECT_EQ(nullptr, c->mMsg->mWriteBuff);
    EXPECT_EQ(nullptr, c->mMsg->mOutgoingMsg);
  }
}

TEST_F(BkCTCPServerTest, AcceptedConnectionsInheritFromTheServer) {
  BkCTCPEntity *e = entity();
  int user = 5;
  // The fixture sets the entity's own soft close to uFalse, so uTrue on the accepted connection
  // can only come from the listener.
  BkCTCPConn *srv = tcpServer(e, uTrue, &user);
  ASSERT_NE(nullptr, srv);
  // Set after the listener is open, so the accepted connection must take the value at accept time.
  srv->mCopyPtr = &user;
  rawConnect(srv->mPortNum);
  ASSERT_TRUE(runUntil([] { return eventsOf(bkCTCPStateCONNECTED).size() == 1; }));
  BkCTCPConn *c = eventsOf(bkCTCPStateCONNECTED)[0];
  EXPECT_EQ(bkCTCPChoiceGClient, c->mChoice);
  EXPECT_EQ(uTrue, c->mIsSoftClose);
  EXPECT_EQ(&user, c->mUserPtr);
  EXPECT_EQ(&user, c->mCopyPtr);
  EXPECT_EQ(0, c->mPri);
  EXPECT_EQ(bkIPvModeV4, c->mIPvMode);
  EXPECT_EQ(srv->mPortNum, c->mLocAddr.mBkAddr.mGetPort());
}

}  // namespace
