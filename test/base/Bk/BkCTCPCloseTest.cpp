// Closing: hard closes at once, the soft close (FIN, then reset after 2000 ms) stepped on the
// test clock, and the ways a soft close ends early.
#include "BkCTCPTest.h"

using namespace bkstreamtest;

namespace {

class CtcpCloseTest : public CtcpTest {
 protected:
  // Steps the world in 10 ms ticks of the test clock.
  void passMs(long ms) {
    for (long t = 0; t < ms; t += 10) {
      bktest::advanceMs(10);
      step();
    }
  }

  static bool peerSeesReset(int peer) {
    char b;
    for (;;) {
      ssize_t n = read(peer, &b, 1);
      if (n < 0 && errno == ECONNRESET) return true;
      if (n <= 0) return false;
    }
  }

  // The TCP state of the peer's socket (TCP_CLOSE_WAIT after a FIN, TCP_CLOSE after a reset).
  static int peerState(int peer) {
    tcp_info info;
    socklen_t len = sizeof(info);
    memset(&info, 0, sizeof(info));
    if (getsockopt(peer, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    return info.tcpi_state;
  }

  static bool peerSeesEnd(int peer) {
    char b;
    return read(peer, &b, 1) == 0;
  }

  uint32_t held(BkCTCPEntity *e) {
    uint32_t n = 99;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPGetHoldConnNum(e, &n));
    return n;
  }
};

TEST_F(CtcpCloseTest, HardCloseCases) {
  enum Kind { kUnix, kTcpEntitySoftOff, kTcpConnSoftOff };
  for (Kind k : {kUnix, kTcpEntitySoftOff, kTcpConnSoftOff}) {
    SCOPED_TRACE(k);
    BkCTCPInitOpt opt = defaults();
    opt.mSoftClose = k == kTcpEntitySoftOff ? uFalse : uTrue;
    BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
    int peer = -1;
    BkCTCPConn *c = k == kUnix ? pushPair(e, &peer) : pushTcp(e, &peer);
    if (k == kTcpConnSoftOff) c->mIsSoftClose = uFalse;
    // Output still waiting is dropped with the connection.
    BkCTCPMsg *m = c->mMsg;
    m->mNeedQueue(c)->mSetPayload("late", 4, nullptr, nullptr, 0);
    rec.events.clear();
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
    EXPECT_EQ(nullptr, c->mEntity);
    EXPECT_EQ(-1, c->mFd);
    EXPECT_EQ(0u, held(e));
    EXPECT_EQ(nullptr, m->mOutgoingMsg);
    if (k == kUnix)
      EXPECT_TRUE(peerSeesEnd(peer));
    else
      EXPECT_TRUE(peerSeesReset(peer));
    step();
    EXPECT_TRUE(rec.events.empty());
  }
}

TEST_F(CtcpCloseTest, CloseRequestRefusalsAndEndedConnections) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  EXPECT_EQ(bkRtn_BADARG, bkCTCPRequestDisConn(nullptr, c));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPRequestDisConn(e, nullptr));
  EXPECT_EQ(e, c->mEntity);

  // Closing from inside the handler that reports the end: nothing more, released once.
  int calls = 0;
  rec.onEvent = [&](BkCTCPEntity *ent, BkCTCPConn *conn, BkCTCPState st) {
    if (st != bkCTCPStateCLOSE) return;
    calls++;
    EXPECT_EQ(ent, conn->mEntity);  // still whole during the call
    LogCapture log;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(ent, conn));
    EXPECT_TRUE(log.has("<bkCTCPRequestDisConn> : Already disconnected. TY(UnTCP)")) << log.text();
    EXPECT_EQ(ent, conn->mEntity);
  };
  shutdown(peer, SHUT_WR);
  step();
  EXPECT_EQ(1, calls);
  EXPECT_EQ(nullptr, c->mEntity);
  EXPECT_EQ(0u, held(e));
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
}

TEST_F(CtcpCloseTest, SoftCloseSendsFinThenResetsAfter2000Ms) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushTcp(e, &peer);
  rec.events.clear();
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  EXPECT_NE(0u, c->mSoftTmID);
  EXPECT_EQ(e, c->mEntity);
  EXPECT_EQ(bkCTCPStateCONNECTED, c->mState);
  EXPECT_TRUE(peerSeesEnd(peer));  // FIN
  EXPECT_EQ(TCP_CLOSE_WAIT, peerState(peer));
  // The socket is still read and delivered.
  writeAll(peer, "after fin");
  passMs(1000);
  ASSERT_EQ(1u, rec.reads.size());
  EXPECT_EQ("after fin", rec.reads[0].bytes);
  passMs(980);
  EXPECT_EQ(e, c->mEntity);
  EXPECT_EQ(1u, held(e));
  EXPECT_EQ(TCP_CLOSE_WAIT, peerState(peer));
  passMs(40);
  EXPECT_EQ(nullptr, c->mEntity);
  EXPECT_EQ(0u, c->mSoftTmID);
  EXPECT_EQ(0u, held(e));
  EXPECT_EQ(TCP_CLOSE, peerState(peer));  // reset: no orderly end from our side
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(CtcpCloseTest, SoftCloseEndsEarly) {
  enum Kind { kPeerCloses, kSecondRequest, kSendFails, kDestroyed };
  for (Kind k : {kPeerCloses, kSecondRequest, kSendFails, kDestroyed}) {
    SCOPED_TRACE(k);
    BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
    int peer = -1;
    BkCTCPConn *c = pushTcp(e, &peer);
    rec.events.clear();
    ASSERT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
    ASSERT_NE(0u, c->mSoftTmID);
    passMs(100);
    LogCapture log;
    char b[4] = "abc";
    switch (k) {
      case kPeerCloses:
        shutdown(peer, SHUT_WR);
        step();
        EXPECT_TRUE(log.has("<BkCTCPConn::mCleanHard> TIMER MUST BE CANCELDED!!!")) << log.text();
        break;
      case kSecondRequest:
        EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
        break;
      case kSendFails:
        // The sending side is shut: the send is taken to the socket and fails there.
        EXPECT_EQ(bkRtn_BADSTATE, bkCTCPConnSend(c, b, 3, uFalse));
        break;
      case kDestroyed:
        entities.pop_back();
        EXPECT_EQ(bkRtn_SUCCESS, bkCTCPDestroy(e));
        EXPECT_TRUE(log.has("<BkCTCPConn::mCleanHard> TIMER MUST BE CANCELDED!!!")) << log.text();
        break;
    }
    log.text();
    if (k != kDestroyed) {
      EXPECT_EQ(nullptr, c->mEntity);
      EXPECT_EQ(0u, held(e));
    }
    EXPECT_TRUE(rec.events.empty());
    // The timer is gone: nothing happens when its time comes.
    passMs(2100);
    EXPECT_TRUE(rec.events.empty());
  }
}

// A timer left running would close whatever took the slot; hand-over stops it.
TEST_F(CtcpCloseTest, TakeOutDuringSoftCloseStopsTheTimer) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushTcp(e, &peer);
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  ASSERT_NE(0u, c->mSoftTmID);
  BkCTCPConnSpec spec;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntityTakeOut(e, c, &spec));
  fds.push_back(spec.mFd);
  int other = -1;
  BkCTCPConn *n = pushTcp(e, &other);
  ASSERT_EQ(c, n);  // the same slot
  passMs(2500);
  EXPECT_EQ(e, n->mEntity);
  EXPECT_EQ(bkCTCPStateCONNECTED, n->mState);
  char b[3] = "ok";
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(n, b, 2, uFalse));
  EXPECT_EQ("ok", drain(other));
}

}  // namespace
