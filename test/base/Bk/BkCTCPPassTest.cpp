// Output of a loop pass: messages given to a connection during a pass leave together in one
// write when it ends, in order and byte for byte as single writes would have sent them; the
// connections that answer clients write after the others; a flush, a full hold, a close and a
// release act on the held bytes as they must.
#include "BkCTCPTest.h"
#include "base/Bk/BkCTCPInt.h"

using namespace bkstreamtest;

namespace {

// Every write of the transport, by descriptor, in order.
std::vector<std::pair<int, size_t>> gWrites;

ssize_t countedSend(int fd, const void *buf, size_t len, int flags) {
  ssize_t n = send(fd, buf, len, flags);
  gWrites.push_back({fd, n > 0 ? static_cast<size_t>(n) : 0});
  return n;
}

class CtcpPassTest : public CtcpTest {
 protected:
  void SetUp() override {
    CtcpTest::SetUp();
    gWrites.clear();
    g_bkCTCPSendFn = countedSend;
  }
  void TearDown() override {
    g_bkCTCPSendFn = send;
    CtcpTest::TearDown();
  }

  static size_t writesOn(int fd) {
    size_t n = 0;
    for (const auto &w : gWrites) n += w.first == fd ? 1 : 0;
    return n;
  }

  static void sendAll(BkCTCPConn *c, const std::vector<std::string> &msgs) {
    for (const std::string &m : msgs) {
      std::string copy = m;
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, copy.data(), (uint32_t)copy.size(), uTrue));
    }
  }
};

std::string joined(const std::vector<std::string> &msgs) {
  std::string s;
  for (const std::string &m : msgs) s += m;
  return s;
}

// A read handler that answers with several messages: each world type writes them in one system
// call when the pass ends, the same bytes that writes made one by one (outside a pass) carry.
TEST_F(CtcpPassTest, AnswersOfOnePassLeaveInOneWrite) {
  const std::vector<std::string> answers = {userHead(3) + "one", userHead(700, 'A') +
                                                                     pattern(700, 1),
                                            userHead(0), userHead(40, 'B') + pattern(40, 2)};
  for (BkWorldType t : {bkWorld_Select, bkWorld_DevPoll, bkWorld_Poll}) {
    SCOPED_TRACE(::testing::Message() << "type " << t);
    CtcpTest::TearDown();
    entities.clear();
    fds.clear();
    type = t;
    SetUp();
    rec.reads.clear();
    BkCTCPEntity *e = makeEntity(bkCTCPEntityHead);
    int peer = -1;
    BkCTCPConn *c = pushPair(e, &peer);
    rec.onRead = [&](BkCTCPEntity *, BkCTCPConn *conn, const std::string &) {
      sendAll(conn, answers);
      // Held until the pass ends.
      Boolean writing = uFalse;
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnIsWriting(conn, &writing));
      EXPECT_EQ(uTrue, writing);
      EXPECT_EQ(0u, writesOn(conn->mFd));
    };
    writeAll(peer, userHead(2) + "hi");
    step();
    ASSERT_EQ(1u, rec.reads.size());
    EXPECT_EQ(1u, writesOn(c->mFd));
    EXPECT_EQ(joined(answers), drain(peer));
    Boolean writing = uTrue;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnIsWriting(c, &writing));
    EXPECT_EQ(uFalse, writing);

    // Outside a pass each message is written at once: the same bytes.
    rec.onRead = nullptr;
    gWrites.clear();
    sendAll(c, answers);
    EXPECT_EQ(answers.size(), writesOn(c->mFd));
    EXPECT_EQ(joined(answers), drain(peer));
  }
}

// Held output is written the first rank first: whatever order the pass gave the messages in,
// the connections that answer clients write after every other connection with output.
TEST_F(CtcpPassTest, ConnectionsThatAnswerWriteAfterTheOthers) {
  BkCTCPEntity *peers = makeEntity(bkCTCPEntityNoHead);
  BkCTCPEntity *answers = makeEntity(bkCTCPEntityNoHead);
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntitySetFlushLast(answers, uTrue));
  int syncPeer = -1, dbPeer = -1, sipPeer = -1;
  BkCTCPConn *sync = pushPair(peers, &syncPeer);
  BkCTCPConn *db = pushPair(peers, &dbPeer);
  BkCTCPConn *sip = pushPair(answers, &sipPeer);
  {
    BkWorldPass pass(world);
    // Two transactions, each: its row, its change, its answer.
    sendAll(db, {"row1"});
    sendAll(sync, {"chg1"});
    sendAll(sip, {"200-1"});
    sendAll(db, {"row2"});
    sendAll(sync, {"chg2"});
    sendAll(sip, {"200-2"});
    EXPECT_TRUE(gWrites.empty());
  }
  ASSERT_EQ(3u, gWrites.size());
  EXPECT_EQ(db->mFd, gWrites[0].first);
  EXPECT_EQ(sync->mFd, gWrites[1].first);
  EXPECT_EQ(sip->mFd, gWrites[2].first);
  EXPECT_EQ("row1row2", drain(dbPeer));
  EXPECT_EQ("chg1chg2", drain(syncPeer));
  EXPECT_EQ("200-1200-2", drain(sipPeer));
}

// A message that must not wait for the end of the pass: the connection's flush and the world's
// write what is held at once; what follows is held again.
TEST_F(CtcpPassTest, AFlushWritesWhatIsHeldAtOnce) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  BkCTCPEntity *last = makeEntity(bkCTCPEntityNoHead);
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntitySetFlushLast(last, uTrue));
  int peer = -1, lastPeer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  BkCTCPConn *l = pushPair(last, &lastPeer);
  {
    BkWorldPass pass(world);
    sendAll(c, {"switch", "over"});
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnFlush(c));
    EXPECT_EQ(1u, writesOn(c->mFd));
    EXPECT_EQ("switchover", drain(peer));
    sendAll(c, {"after"});
    sendAll(l, {"answer"});
    EXPECT_EQ("", drain(peer));
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldFlushOut(world));
    ASSERT_EQ(3u, gWrites.size());
    EXPECT_EQ(l->mFd, gWrites[2].first);
    EXPECT_EQ("after", drain(peer));
    EXPECT_EQ("answer", drain(lastPeer));
    // Nothing held: a flush writes nothing.
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnFlush(c));
    EXPECT_EQ(3u, gWrites.size());
  }
  EXPECT_EQ(3u, gWrites.size());
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnFlush(nullptr));
}

// Held bytes leave before a message that would take them past 64 KiB; the largest message a
// connection takes is held alone. Bytes and order as written one by one.
TEST_F(CtcpPassTest, AFullHoldIsWrittenBeforeTheNextMessage) {
  struct Case {
    std::vector<size_t> lens;
    size_t writes;
  };
  const Case cases[] = {
      {{30000, 30000, 30000}, 2},  // the third would pass 64 KiB: the first two leave
      {{1000, 65000}, 2},          // the largest message waits alone, behind the small one
      {{65000, 536, 1}, 2},        // exactly 64 KiB held, then one octet more
      {{20000, 20000, 20000}, 1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.lens.size() << " messages, first " << k.lens[0]);
    BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
    int peer = -1;
    BkCTCPConn *c = pushPair(e, &peer);
    int big = 1 << 20;
    setsockopt(c->mFd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    std::vector<std::string> msgs;
    for (size_t i = 0; i < k.lens.size(); i++) msgs.push_back(pattern(k.lens[i], (unsigned)i));
    gWrites.clear();
    {
      BkWorldPass pass(world);
      sendAll(c, msgs);
    }
    EXPECT_EQ(k.writes, writesOn(c->mFd));
    EXPECT_EQ(joined(msgs), drain(peer));
  }
}

// A socket that takes only part of the held bytes: the rest goes out from the write buffer,
// messages given meanwhile queue behind it, and the peer reads every byte in order.
TEST_F(CtcpPassTest, HeldBytesTheSocketDoesNotTakeWaitInOrder) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  int small = 4096;
  setsockopt(c->mFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  std::vector<std::string> msgs;
  for (unsigned i = 0; i < 200; i++) msgs.push_back(pattern(1000, i));
  {
    BkWorldPass pass(world);
    sendAll(c, msgs);
  }
  Boolean busy = uFalse;
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnIsWriting(c, &busy));
  EXPECT_EQ(uTrue, busy);
  std::string got;
  for (int i = 0; i < 100000 && busy == uTrue; i++) {
    got += drain(peer);
    step();
    ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnIsWriting(c, &busy));
  }
  got += drain(peer);
  EXPECT_EQ(joined(msgs), got);
  EXPECT_EQ(bkCTCPStateCONNECTED, c->mState);
}

// A connection closed in the pass that gave it output writes that output first, as do one
// handed over and those of an entity that goes away; one released by a failure drops it. None
// of them is touched when the pass ends.
TEST_F(CtcpPassTest, CloseHandOverAndReleaseInThePass) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int closedPeer = -1, handedPeer = -1, failedPeer = -1;
  BkCTCPConn *closed = pushPair(e, &closedPeer);
  BkCTCPConn *handed = pushPair(e, &handedPeer);
  BkCTCPConn *failed = pushPair(e, &failedPeer);
  BkCTCPEntity *gone = makeEntity(bkCTCPEntityNoHead);
  int gonePeer = -1;
  BkCTCPConn *g = pushPair(gone, &gonePeer);
  BkCTCPConnSpec spec;
  {
    BkWorldPass pass(world);
    sendAll(closed, {"bye"});
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, closed));
    EXPECT_EQ("bye", drain(closedPeer));
    sendAll(handed, {"before", "handover"});
    ASSERT_EQ(bkRtn_SUCCESS, bkCTCPEntityTakeOut(e, handed, &spec));
    EXPECT_EQ("beforehandover", drain(handedPeer));
    sendAll(failed, {"lost"});
    bkCTCPMakeAbort(e, failed, bkCTCPStateABORT);
    sendAll(g, {"kept"});
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPDestroy(gone));
    entities.pop_back();
    EXPECT_EQ("kept", drain(gonePeer));
    gWrites.clear();
  }
  EXPECT_TRUE(gWrites.empty());
  EXPECT_EQ("", drain(failedPeer));
  close(spec.mFd);
}

// A peer gone when the pass ends: the write fails, ABORT is reported and the connection
// released; the other connections of the pass still write.
TEST_F(CtcpPassTest, AFailedWriteAtThePassEndAbortsThatConnectionOnly) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int deadPeer = -1, livePeer = -1;
  BkCTCPConn *dead = pushPair(e, &deadPeer);
  BkCTCPConn *live = pushPair(e, &livePeer);
  close(deadPeer);
  fds.erase(std::find(fds.begin(), fds.end(), deadPeer));
  {
    BkWorldPass pass(world);
    sendAll(dead, {"nobody"});
    sendAll(live, {"somebody"});
  }
  EXPECT_EQ(1u, countState(rec, bkCTCPStateABORT));
  EXPECT_EQ(nullptr, dead->mEntity);
  EXPECT_EQ("somebody", drain(livePeer));
  EXPECT_EQ(bkCTCPStateCONNECTED, live->mState);
}

}  // namespace
