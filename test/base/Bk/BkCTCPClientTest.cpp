/*
 * Drives connection requests of the client side through single passes of a stepped world, with a
 * test clock in place of real time. A request starts connecting inside the call itself; later
 * polls, retries and events come out of step(), so a test moves the clock with advanceMs first and
 * then steps to let a pause run out. Errno values queued in gConnectErr decide how the next
 * connects turn out, gConnectCalls shows whether a pass tried one, and gEvents collects what the
 * user would be told. A request ends in CONNECTED, in CANCEL or ABORT with its slot released, or
 * silently when the user closes it.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

#include "BkCTCPServerFixture.h"
#include "base/Bk/BkCTCPClient.h"

namespace {

using bkcsfix::CsTest;
using bkcsfix::gConnectCalls;
using bkcsfix::gConnectErr;
using bkcsfix::gEvents;
using bkcsfix::RefusingPort;
using bkcsfix::TempDir;
using bktest::advanceMs;

class BkCTCPClientTest : public CsTest {};

// The options count in units of 10 ms. For TCP the retry pause has a floor of 1000 ms: 99 would
// give 990 and is raised, 200 gives 2000. The in-progress pause is scaled only below 50: 49 gives
// 490, while 50 and 500 both give 10 ms, and 0 becomes 1 ms rather than no pause.
TEST_F(BkCTCPClientTest, PausesAreStoredInMilliseconds) {
  BkCTCPEntity *e = entity();
  RefusingPort refusing;
  struct Case {
    unsigned retry, inprogress;
    uint32_t wantRetry, wantInprogress;
  } cases[] = {{100, 20, 1000, 200},
               {50, 0, 1000, 1},
               {500, 49, 5000, 490},
               {99, 50, 1000, 10},
               {200, 500, 2000, 10}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.retry);
    BkCTCPConn *c =
        bkCTCPEntityRequestConnection(e, "127.0.0.1", refusing.port, nullptr, 1, nullptr, 0,
                                      k.retry, k.inprogress, 0, uFalse, 1, bkIPvModeV4);
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(k.wantRetry, c->mRetryTout);
    EXPECT_EQ(k.wantInprogress, c->mInprogressRetryTout);
    // The limit on in-progress polls is the same in every TCP case, whatever pauses were asked
    // for; the Unix-domain form below stores 0 instead.
    EXPECT_EQ(19u, c->mInprogressRetryCount);
    EXPECT_EQ(bkCTCPChoiceClient, c->mChoice);
    EXPECT_EQ(bkCTCPStateINIT, c->mState);
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  }
  // The Unix-domain form takes the option times ten, without minimum or cap.
  TempDir dir;
  BkCTCPConn *u =
      bkCTCPEntityRequestConnection(e, (dir / "peer").c_str(), "", 1, nullptr, 0, 50, 0, uFalse, 1);
  ASSERT_NE(nullptr, u);
  EXPECT_EQ(500u, u->mRetryTout);
  EXPECT_EQ(0u, u->mInprogressRetryTout);
  EXPECT_EQ(0u, u->mInprogressRetryCount);
  EXPECT_EQ(bkCTCPConnTypeUnTCP, u->mConnType);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, u));
  EXPECT_TRUE(gEvents.empty());  // a close the user asks for reports nothing
}

TEST_F(BkCTCPClientTest, RefusedConnectRetriesUntilTheCountIsUsedUp) {
  BkCTCPEntity *e = entity();
  RefusingPort refusing;
  BkCTCPConn *c = tcpClient(e, refusing.port, 3);
  ASSERT_NE(nullptr, c);
  // Every failed attempt pauses 1000 ms; the third ends the request.
  int attempts = 0;
  // The bound of 20 passes keeps a request that never gives up from hanging the test.
  for (int pass = 0; pass < 20 && gEvents.empty(); pass++) {
    int before = gConnectCalls;
    step();
    // A connect call in this pass, a closed socket and no event together mean a failed attempt
    // that will be repeated. With a count of 3 this is true twice, since the third failure raises
    // the event instead.
    if (gConnectCalls > before && c->mFd < 0 && gEvents.empty()) {
      attempts++;
      EXPECT_EQ(1000u, reloadOf(c));
    }
    advanceMs(1000);
  }
  ASSERT_EQ(1u, gEvents.size());
  EXPECT_EQ(bkCTCPStateCANCEL, gEvents[0].state);
  EXPECT_EQ(c, gEvents[0].conn);
  EXPECT_EQ(2, attempts);
  EXPECT_EQ(nullptr, c->mEntity);  // released after the event
  int calls = gConnectCalls;
  // The clock passes five more retry pauses, so a timer that outlived the request would show up as
  // another connect call.
  for (int i = 0; i < 5; i++) {
    advanceMs(1000);
    step();
  }
  EXPECT_EQ(calls, gConnectCalls);
}

TEST_F(BkCTCPClientTest, ConnectInProgressFollowsTheRepollList) {
  BkCTCPEntity *e = entity();
  RefusingPort refusing;
  // The 19 pauses need at most 21 connects: one in the request, one per pass and the last one
  // after the loop. 25 queued results keep the real connect, which would be refused, from being
  // reached.
  for (int i = 0; i < 25; i++) gConnectErr.push_back(EINPROGRESS);
  BkCTCPConn *c = tcpClient(e, refusing.port);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(200u, reloadOf(c));  // the request's own pause; the first poll comes at once
  std::vector<uint32_t> seen;
  for (uint32_t i = 0; i < g_BkCTCPInprogressToutListSize; i++) {
    step();
    ASSERT_TRUE(gEvents.empty());
    seen.push_back(reloadOf(c));
    // Not due a millisecond early.
    advanceMs(seen.back() - 1);
    int calls = gConnectCalls;
    step();
    EXPECT_EQ(calls, gConnectCalls);
    advanceMs(1);
  }
  // Compares the whole sequence, so a skipped, repeated or swapped entry of the list fails as well
  // as a wrong value.
  EXPECT_EQ(std::vector<uint32_t>(g_BkCTCPInprogressToutList,
                                  g_BkCTCPInprogressToutList + g_BkCTCPInprogressToutListSize),
            seen);
  step();  // still in progress after the 19th pause: given up, although retries are unlimited
  ASSERT_EQ(1u, gEvents.size());
  EXPECT_EQ(bkCTCPStateCANCEL, gEvents[0].state);
}

TEST_F(BkCTCPClientTest, InterruptedConnectCountsAsFailedAttempt) {
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv = tcpServer(e);
  ASSERT_NE(nullptr, srv);
  // The request itself uses up EINPROGRESS; EINTR meets the poll in the following step. Once the
  // queue is empty, connects reach the real server.
  gConnectErr = {EINPROGRESS, EINTR};
  BkCTCPConn *c = tcpClient(e, srv->mPortNum, 2);
  step();
  EXPECT_EQ(-1, c->mFd);
  EXPECT_EQ(1000u, reloadOf(c));
  // One of the two allowed attempts is spent, so the request survives and connects after the 1000
  // ms pause.
  EXPECT_EQ(1u, c->mRetryNum);
  advanceMs(1000);
  // Client and server live in the same entity, so one connection gives two CONNECTED events: one
  // for the requesting end and one for the accepted end.
  ASSERT_TRUE(runUntil([&] { return eventsOf(bkCTCPStateCONNECTED).size() == 2; }, 50, 10));
  EXPECT_EQ(nullptr, c->mSensorTimer);
}

TEST_F(BkCTCPClientTest, ImmediateConnectIsReportedOnTheNextPass) {
  TempDir dir;
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv =
      bkCTCPEntityInitializeServer(e, (dir / "srv").c_str(), 0, nullptr, uFalse, uFalse, 1);
  ASSERT_NE(nullptr, srv);
  // Drops what starting the server reported, so that the emptiness check below concerns the client
  // alone.
  gEvents.clear();
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  BkCTCPConn *c = nullptr;
  std::string peer = dir / "srv";
  char local[] = "";
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPRequestConnection(e, peer.data(), local, nullptr, &opt, &c));
  EXPECT_EQ(0, c->mRtnConnect);  // a Unix-domain connect to a listener completes at once
  // The connect has already succeeded, yet the event waits for the next pass. The caller therefore
  // holds c before any handler sees it.
  EXPECT_TRUE(gEvents.empty());
  step();
  std::vector<BkCTCPConn *> connected = eventsOf(bkCTCPStateCONNECTED);
  ASSERT_FALSE(connected.empty());
  // The client's own event comes ahead of that of the accepted end.
  EXPECT_EQ(c, connected[0]);
  EXPECT_EQ(bkIPvModeAll, c->mIPvMode);
}

TEST_F(BkCTCPClientTest, ModeAllToAnIPv4HostConnectsInIPv4) {
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv = tcpServer(e);
  ASSERT_NE(nullptr, srv);
  BkCTCPConn *c = tcpClient(e, srv->mPortNum, 0, bkIPvModeAll);
  ASSERT_TRUE(runUntil([&] { return c->mState == bkCTCPStateCONNECTED; }, 50, 10));
  // The mode is narrowed to the family actually used, unlike a Unix-domain connection, which keeps
  // bkIPvModeAll.
  EXPECT_EQ(bkIPvModeV4, c->mIPvMode);
  EXPECT_EQ(AF_INET, c->mPeerAddr.mBkAddr.mFamily);
  EXPECT_EQ(srv->mPortNum, c->mPeerAddr.mBkAddr.mGetPort());
}

TEST_F(BkCTCPClientTest, RequestArgumentsAreChecked) {
  BkCTCPEntity *e = entity();
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  EXPECT_EQ(1, opt.mPri);
  EXPECT_EQ(0u, opt.mRetryNum);
  EXPECT_EQ(100u, opt.mRetryTout);
  EXPECT_EQ(20u, opt.mInprogressRetryTout);
  EXPECT_EQ(bkRtn_BADARG, bkCTCPReqConnOptSetDefault(nullptr));
  BkCTCPConn *c = nullptr;
  char host[] = "127.0.0.1";
  std::string longHost(48, 'h');
  // The requests run while this table is being built, all sharing one c; the loop further down
  // merely compares the stored results. The 48-character name is refused both as a host and as a
  // Unix-domain peer path.
  struct Case {
    const char *what;
    BkRtn rtn;
  } cases[] = {
      {"port 0", bkCTCPRequestConnection(e, bkIPvModeV4, host, 0, nullptr, 0, nullptr, &opt, &c)},
      {"mode 3", bkCTCPRequestConnection(e, (BkIPvMode)3, host, 1, nullptr, 0, nullptr, &opt, &c)},
      {"null host",
       bkCTCPRequestConnection(e, bkIPvModeV4, nullptr, 1, nullptr, 0, nullptr, &opt, &c)},
      {"null opt",
       bkCTCPRequestConnection(e, bkIPvModeV4, host, 1, nullptr, 0, nullptr, nullptr, &c)},
      {"long host",
       bkCTCPRequestConnection(e, bkIPvModeV4, longHost.data(), 1, nullptr, 0, nullptr, &opt, &c)},
      {"un null local", bkCTCPRequestConnection(e, host, nullptr, nullptr, &opt, &c)},
      {"un long path", bkCTCPRequestConnection(e, longHost.data(), host, nullptr, &opt, &c)},
  };
  for (const Case &k : cases) EXPECT_EQ(bkRtn_BADARG, k.rtn) << k.what;
  EXPECT_EQ(nullptr, c);
  // An unresolvable host leaves nothing behind.
  char bad[] = "no-such-host.invalid";
  EXPECT_EQ(bkRtn_BADVAL,
            bkCTCPRequestConnection(e, bkIPvModeV4, bad, 1, nullptr, 0, nullptr, &opt, &c));
  // Starts at a value that cannot be right, so the 0 must have been written by the call.
  uint32_t held = 99;
  bkCTCPGetHoldConnNum(e, &held);
  EXPECT_EQ(0u, held);
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
}

TEST_F(BkCTCPClientTest, UnixLocalPathNeedsForceOverAStaleFile) {
  TempDir dir;
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv =
      bkCTCPEntityInitializeServer(e, (dir / "srv").c_str(), 0, nullptr, uFalse, uFalse, 1);
  ASSERT_NE(nullptr, srv);
  std::string stale = dir / "stale";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, stale.c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)));
  // Closing a bound Unix-domain socket leaves its file in place, which gives a path that exists
  // but has no owner.
  close(fd);
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  std::string peer = dir / "srv";
  BkCTCPConn *c = nullptr;
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPRequestConnection(e, peer.data(), stale.data(), nullptr, &opt, &c));
  // The same request now gets past the leftover file and binds the path.
  opt.mForced = uTrue;
  ASSERT_EQ(bkRtn_SUCCESS,
            bkCTCPRequestConnection(e, peer.data(), stale.data(), nullptr, &opt, &c));
  ASSERT_TRUE(runUntil([&] { return c->mState == bkCTCPStateCONNECTED; }, 50, 10));
  EXPECT_STREQ(stale.c_str(), c->mLocAddr.mUnAddr.sun_path);
}

TEST_F(BkCTCPClientTest, UnixConnectInProgressRepollsEveryPass) {
  TempDir dir;
  BkCTCPEntity *e = entity();
  BkCTCPConn *srv =
      bkCTCPEntityInitializeServer(e, (dir / "srv").c_str(), 0, nullptr, uFalse, uFalse, 1);
  ASSERT_NE(nullptr, srv);
  // The first result is taken by the request, the three EALREADY by the three passes below; the
  // connect after them is real and succeeds.
  gConnectErr = {EINPROGRESS, EALREADY, EALREADY, EALREADY};
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  // Zero stays zero for a Unix-domain request, whereas the TCP form would turn it into 1 ms and
  // need the clock to move.
  opt.mInprogressRetryTout = 0;
  std::string peer = dir / "srv";
  char local[] = "";
  BkCTCPConn *c = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPRequestConnection(e, peer.data(), local, nullptr, &opt, &c));
  for (int i = 0; i < 3; i++) {
    int calls = gConnectCalls;
    step();  // the clock stands still: every pass polls again
    EXPECT_EQ(calls + 1, gConnectCalls);
    EXPECT_EQ(0u, reloadOf(c));
  }
  ASSERT_TRUE(runUntil([&] { return c->mState == bkCTCPStateCONNECTED; }, 3));
}

TEST_F(BkCTCPClientTest, AttemptThatCannotBeSetUpAborts) {
  // The local path stays bound by the first attempt's file: without force the next attempt
  // cannot bind it.
  TempDir dir;
  BkCTCPEntity *e = entity();
  BkCTCPReqConnOpt opt;
  bkCTCPReqConnOptSetDefault(&opt);
  std::string peer = dir / "peer", local = dir / "cli";
  BkCTCPConn *c = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS,
            bkCTCPRequestConnection(e, peer.data(), local.data(), nullptr, &opt, &c));
  step();  // no such peer: a failed attempt, the socket goes
  EXPECT_EQ(-1, c->mFd);
  EXPECT_TRUE(gEvents.empty());
  // The default retry option of 100 is a pause of 1000 ms, so the second attempt is due in the
  // next step.
  advanceMs(1000);
  step();
  ASSERT_EQ(1u, gEvents.size());
  // ABORT ends the request at once, although the default retry number of 0 sets no limit; running
  // out of attempts would give CANCEL.
  EXPECT_EQ(bkCTCPStateABORT, gEvents[0].state);
  EXPECT_EQ(nullptr, c->mEntity);
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
}

TEST_F(BkCTCPClientTest, CloseDuringTheRequestStopsIt) {
  BkCTCPEntity *e = entity();
  RefusingPort refusing;
  BkCTCPConn *c = tcpClient(e, refusing.port);
  step();
  ASSERT_TRUE(gEvents.empty());
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  // Taken after the close, so any later connect for this request would raise the count.
  int calls = gConnectCalls;
  for (int i = 0; i < 5; i++) {
    advanceMs(1000);
    step();
  }
  EXPECT_EQ(calls, gConnectCalls);
  EXPECT_TRUE(gEvents.empty());
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
}

TEST_F(BkCTCPClientTest, SocketBufferSizeOfTheEntity) {
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  BkCTCPEntity *e = nullptr;
  // With 0, 256000 and 300000 the call reports success but leaves the socket's buffer as the
  // kernel set it. Each length needs an entity of its own, because the length is handed over at
  // init.
  for (uint32_t len : {0u, 256000u, 300000u}) {
    opt.mSockBuffLen = len;
    ASSERT_EQ(bkRtn_SUCCESS,
              bkCTCPInit(world, bkCTCPEntityTPKT, nullptr, nullptr, nullptr, &opt, &e));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int before = 0, after = 0;
    socklen_t l = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &before, &l);
    EXPECT_EQ(uTrue, bkCTCPSetSockBuffLen(e, fd));
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &after, &l);
    EXPECT_EQ(before, after) << len;
    close(fd);
    bkCTCPDestroy(e);
  }
  opt.mSockBuffLen = 8192;
  ASSERT_EQ(bkRtn_SUCCESS,
            bkCTCPInit(world, bkCTCPEntityTPKT, nullptr, nullptr, nullptr, &opt, &e));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(uTrue, bkCTCPSetSockBuffLen(e, fd));
  int got = 0;
  socklen_t l = sizeof(got);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got, &l);
  EXPECT_EQ(2 * 8192, got);  // the kernel doubles what it is given
  close(fd);
  bkCTCPDestroy(e);
}

}  // namespace
