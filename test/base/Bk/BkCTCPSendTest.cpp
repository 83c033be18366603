// Sending: limits, the TPKT header, partial writes, the outgoing queue, its growth and overflow,
// and a peer that goes away.
#include "BkCTCPTest.h"

using namespace bkstreamtest;

namespace {

// Fixture for output that must wait. fillUntilBusy brings a connection to the point where the
// socket refuses bytes, and drainWhileStepping empties it again. The first returns the bytes given
// and the second the bytes received, so a test that appends its own messages in between can
// compare the two strings for loss, repetition and order.
class CtcpSendTest : public CtcpTest {
 protected:
  // Sends numbered messages until the socket refuses more and the connection becomes busy;
  // returns what was sent.
  std::string fillUntilBusy(BkCTCPConn *c, int peer, size_t msgLen = 1000) {
    // Small buffers on both ends make the socket refuse bytes after a few messages. The peer must
    // not read meanwhile, or the connection might not become busy.
    int small = 4096;
    setsockopt(c->mFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    std::string sent;
    Boolean busy = uFalse;
    // Stops at the first message that is not taken whole, so only that message's tail is waiting
    // and nothing is queued behind it yet. That last message still counts as sent. The bound turns
    // a connection that does not become busy into a failed check, not a hang.
    for (unsigned i = 0; i < 10000 && busy != uTrue; i++) {
      std::string m = pattern(msgLen, i);
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), (uint32_t)m.size(), uFalse));
      sent += m;
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnIsWriting(c, &busy));
    }
    EXPECT_EQ(uTrue, busy);
    return sent;
  }

  // Reads at the peer and steps the world until the connection is idle.
  std::string drainWhileStepping(BkCTCPConn *c, int peer) {
    std::string got;
    Boolean busy = uTrue;
    // Each round needs both halves: reading at the peer frees socket space, and the step lets the
    // world write more into it.
    for (int i = 0; i < 100000 && busy == uTrue; i++) {
      got += drain(peer);
      step();
      if (bkCTCPConnIsWriting(c, &busy) != bkRtn_SUCCESS) break;
    }
    // The last step may have written bytes after the last read, so the peer is read once more.
    got += drain(peer);
    EXPECT_EQ(uFalse, busy);
    return got;
  }
};

// Each length is tried at its limit and just past it. A refused message must leave no byte at the
// peer, not a shortened copy, and the connection must stay usable.
TEST_F(CtcpSendTest, LengthLimitsRefuseAndNeverCut) {
  struct Case {
    uint32_t maxRead;  // the entity's receive and send limit
    uint32_t len;
    BkRtn rtn;
  };
  const Case cases[] = {
      {65000, 65000, bkRtn_SUCCESS},
      {65000, 65001, bkRtn_BADSTATE},
      {65000, 70000, bkRtn_BADSTATE},
      {100000, 65535, bkRtn_SUCCESS},
      // A larger limit does not lift the 16-bit length of a queued message.
      {100000, 65536, bkRtn_BADSTATE},
      {100000, 70000, bkRtn_BADSTATE},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(::testing::Message() << k.maxRead << "/" << k.len);
    BkCTCPInitOpt opt = defaults();
    opt.mMaxReadHandleBufSize = k.maxRead;
    BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
    int peer = -1;
    BkCTCPConn *c = pushPair(e, &peer);
    int big = 1 << 20;
    setsockopt(c->mFd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    std::string m = pattern(k.len);
    EXPECT_EQ(k.rtn, bkCTCPConnSend(c, m.data(), k.len, uFalse));
    std::string got = drainWhileStepping(c, peer);
    if (k.rtn == bkRtn_SUCCESS)
      EXPECT_EQ(m, got);
    else
      EXPECT_EQ("", got);
    EXPECT_EQ(bkCTCPStateCONNECTED, c->mState);
  }
}

TEST_F(CtcpSendTest, ArgumentAndStateRefusals) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  char b[4] = "abc";
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnSend(nullptr, b, 3, uFalse));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnSend(c, nullptr, 3, uFalse));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnSend(c, b, 0, uFalse));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnSendTPKT(c, nullptr, 3, uFalse));
  // Ending the peer's writing side gives the connection an end of stream, which the next step
  // reads and turns into CLOSE. The record can still be read after its release, so the refusal can
  // name the state.
  shutdown(peer, SHUT_WR);
  step();  // CLOSE: released
  ASSERT_EQ(bkCTCPStateCLOSE, c->mState);
  LogCapture log;
  EXPECT_EQ(bkRtn_BADSTATE, bkCTCPConnSend(c, b, 3, uFalse));
  EXPECT_TRUE(log.has("<bkCTCPConnSend> : ")) << log.text();
  EXPECT_TRUE(log.has("is NOT CONNECTED(bkCTCPStateCLOSE)")) << log.text();
}

TEST_F(CtcpSendTest, TpktHeaderIsPutInFront) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  // Static storage starts zeroed, so the body bytes past the ten copied below have a defined value
  // when the large sends read them.
  static BkCTCPParamsTPKT pkt;
  memcpy(pkt.mBody, "0123456789", 10);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSendTPKT(c, &pkt, 10, uTrue));
  // The length field counts the 4 header bytes too: 4 + 10 = 14, or 0x0e. The explicit size 4 is
  // needed because the header holds zero bytes, which would end a plain C string.
  EXPECT_EQ(std::string("\x03\x00\x00\x0e", 4) + "0123456789", drain(peer));
  // The largest body a 16-bit length carries, then one more.
  int big = 1 << 20;
  setsockopt(c->mFd, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  // The header counts towards the limit: 64996 + 4 = 65000 is sent, while 64997 + 4 = 65001 is
  // refused and nothing reaches the peer.
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSendTPKT(c, &pkt, 64996, uFalse));
  EXPECT_EQ(65000u, drainWhileStepping(c, peer).size());
  EXPECT_EQ(bkRtn_BADSTATE, bkCTCPConnSendTPKT(c, &pkt, 64997, uFalse));
  EXPECT_EQ("", drain(peer));
}

TEST_F(CtcpSendTest, PartialWritesAndQueuedMessagesLeaveInOrder) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  std::string sent = fillUntilBusy(c, peer, 777);
  // Behind the partly written one: queued, nothing reordered.
  for (unsigned i = 0; i < 20; i++) {
    std::string m = "msg" + std::to_string(i) + pattern(300, i);
    ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), (uint32_t)m.size(), uFalse));
    sent += m;
  }
  uint32_t queued = 0;
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMsgCount(c, &queued));
  // Exactly the 20 messages sent since the socket filled up. The partly written one lies in the
  // write buffer and is not part of this count.
  EXPECT_EQ(20u, queued);
  EXPECT_EQ(sent, drainWhileStepping(c, peer));
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMsgCount(c, &queued));
  EXPECT_EQ(0u, queued);
  // With nothing left to write, the write sensor must be off. An idle socket is nearly always
  // writable, so a sensor left on would keep waking the world.
  EXPECT_EQ(0, c->mSensorWrFd->mEnabled);
}

// A message the socket takes whole needs no buffer; the write buffer holds only a tail the
// socket did not take, the queue is made for the first message that must wait, with the
// capacity set until then, and both go with the connection.
TEST_F(CtcpSendTest, WriteBufferAndQueueAreMadeOnlyForOutputThatWaits) {
  BkCTCPInitOpt opt = defaults();
  opt.mQueueLen = 0x2000000;
  opt.mPoolGrowNum = 0;
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  // Kept apart from the connection because its buffer pointers are checked again after the
  // connection has been closed.
  BkCTCPMsg *m = c->mMsg;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, const_cast<char *>("hello"), 5, uFalse));
  EXPECT_EQ("hello", drain(peer));
  EXPECT_EQ(nullptr, m->mWriteBuff);
  // Starts as a non-null dummy, so the null seen below must have been stored by the call.
  GenPool *q = reinterpret_cast<GenPool *>(1);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetOutgoingQ(c, &q));
  EXPECT_EQ(nullptr, q);
  uint32_t n = 0;
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetOutgoingQLen(c, &n));
  // With no queue made yet, the length and the remaining space both report the configured
  // capacity, and the message count is 0.
  EXPECT_EQ(0x2000000u, n);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetRemSpace(c, &n));
  EXPECT_EQ(0x2000000u, n);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMsgCount(c, &n));
  EXPECT_EQ(0u, n);
  // Accepted because no queue exists yet. The queue made later takes this 8192 and not the length
  // from the options; once it exists, the same call is refused.
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSetOutgoingQLen(c, 8192));

  std::string sent = fillUntilBusy(c, peer);
  ASSERT_NE(nullptr, m->mWriteBuff);
  // Filling stops at the first unsent tail, which needs the write buffer only. The next message is
  // the first that has to queue.
  EXPECT_EQ(nullptr, m->mOutgoingMsg);
  std::string waits = pattern(1000, 7);
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, waits.data(), 1000, uFalse));
  sent += waits;
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnGetOutgoingQ(c, &q));
  ASSERT_NE(nullptr, q);
  EXPECT_EQ(8192u, q->mQueueSize);
  EXPECT_EQ(c, q->mUserPtr);
  EXPECT_EQ(bkRtn_BADSTATE, bkCTCPConnSetOutgoingQLen(c, 16384));
  EXPECT_EQ(sent, drainWhileStepping(c, peer));

  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  EXPECT_EQ(nullptr, m->mWriteBuff);
  EXPECT_EQ(nullptr, m->mOutgoingMsg);
  EXPECT_EQ(nullptr, m->mReadBuff);
}

TEST_F(CtcpSendTest, FullQueueWithoutGrowthReportsOverflowAndGoesOn) {
  BkCTCPInitOpt opt = defaults();
  opt.mPoolGrowNum = 0;
  opt.mQueueLen = 4096;
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  std::string sent = fillUntilBusy(c, peer);
  // 1000 bytes take 1040 of queue space: three fit, the fourth does not.
  for (unsigned i = 0; i < 3; i++) {
    std::string m = pattern(1000, 100 + i);
    ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), 1000, uFalse));
    sent += m;
  }
  // Three messages use 3 * 1040 = 3120 of the 4096 bytes, leaving 976, too little for another
  // 1040. This one is not added to the expected bytes, so the comparison below also shows that no
  // part of it was sent.
  std::string refused = pattern(1000, 200);
  EXPECT_EQ(bkRtn_BADSTATE, bkCTCPConnSend(c, refused.data(), 1000, uFalse));
  // The first event is the CONNECTED from the set-up. OVERFLOW is only a report: the connection
  // stays up and takes messages again once the queue has drained.
  ASSERT_EQ(2u, rec.events.size());
  EXPECT_EQ(bkCTCPStateOVERFLOW, rec.events[1].state);
  EXPECT_EQ(bkCTCPStateCONNECTED, c->mState);
  EXPECT_EQ(sent, drainWhileStepping(c, peer));
  std::string later = pattern(1000, 300);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, later.data(), 1000, uFalse));
  EXPECT_EQ(later, drainWhileStepping(c, peer));
}

TEST_F(CtcpSendTest, QueueGrowthIsNotified) {
  for (bool withFn : {true, false}) {
    SCOPED_TRACE(withFn);
    BkCTCPInitOpt opt = defaults();
    if (withFn) opt.mOutBuffGorwNotifyFn = recGrowth;
    BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
    rec.growth.clear();
    int peer = -1;
    BkCTCPConn *c = pushPair(e, &peer);
    std::string sent = fillUntilBusy(c, peer);
    LogCapture log;
    // The first message fits in the 65536 bytes of the queue. The second brings the total to at
    // least 130000, so the queue grows to 131072.
    for (unsigned i = 0; i < 2; i++) {
      std::string m = pattern(65000, i);
      ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), 65000, uFalse));
      sent += m;
    }
    GenPool *q = nullptr;
    ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnGetOutgoingQ(c, &q));
    EXPECT_EQ(131072u, q->mQueueSize);
    // Growth is reported in one of two ways: through the callback when one is set, otherwise as a
    // log line with the old and new size.
    if (withFn) {
      EXPECT_EQ(std::vector<int>{65536}, rec.growth);
    } else {
      EXPECT_TRUE(rec.growth.empty());
      EXPECT_TRUE(log.has("OutgoingMsg Grow (65536) => (131072)")) << log.text();
    }
    log.text();
    EXPECT_EQ(sent, drainWhileStepping(c, peer));
  }
}

// The growth notification runs after the message is stored, so it may close the connection.
TEST_F(CtcpSendTest, GrowthNotificationMayCloseTheConnection) {
  BkCTCPInitOpt opt = defaults();
  opt.mOutBuffGorwNotifyFn = [](BkCTCPEntity *ent, BkCTCPConn *conn, int) {
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(ent, conn));
  };
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead, opt);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  fillUntilBusy(c, peer);
  std::string m = pattern(65000);
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), 65000, uFalse));
  // This second message makes the queue grow, and the callback closes the connection inside the
  // send. The result is still success, because the message was stored before the callback ran.
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(c, m.data(), 65000, uFalse));
  EXPECT_EQ(nullptr, c->mEntity);
  // Starts at a value other than 0, so the zero checked below must come from the call.
  uint32_t held = 9;
  bkCTCPGetHoldConnNum(e, &held);
  EXPECT_EQ(0u, held);
}

// Writing to a socket whose peer is gone raises SIGPIPE by default, which would end the test
// process. The transport must turn it into an ABORT event and a released connection.
TEST_F(CtcpSendTest, PeerGoneWhileIdleOrBusyIsAnAbortNeverASignal) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  // Idle: the first write fails.
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  close(peer);
  // The test has closed this descriptor itself, so it leaves the fixture's list. Removing the last
  // entry is right only while no other descriptor has been added since pushPair.
  fds.pop_back();
  char b[8] = "payload";
  EXPECT_EQ(bkRtn_BADSTATE, bkCTCPConnSend(c, b, 7, uFalse));
  ASSERT_EQ(2u, rec.events.size());
  EXPECT_EQ(bkCTCPStateABORT, rec.events[1].state);
  EXPECT_EQ(nullptr, c->mEntity);

  // Busy: the drain fails and the waiting output is dropped with the connection.
  rec.events.clear();
  BkCTCPConn *d = pushPair(e, &peer);
  // Taken while the connection is alive, so that the slot's queue and write flag can be checked
  // after the abort.
  BkCTCPMsg *slotMsg = d->mMsg;
  fillUntilBusy(d, peer);
  // Succeeds because the connection is busy and the message only joins the queue. The failure
  // shows up later, when a step tries to write.
  ASSERT_EQ(bkRtn_SUCCESS, bkCTCPConnSend(d, b, 7, uFalse));
  close(peer);
  fds.pop_back();
  for (int i = 0; i < 5 && d->mEntity != nullptr; i++) step();
  ASSERT_EQ(2u, rec.events.size());
  EXPECT_EQ(bkCTCPStateABORT, rec.events[1].state);
  EXPECT_EQ(nullptr, d->mEntity);
  EXPECT_EQ(nullptr, slotMsg->mOutgoingMsg);
  EXPECT_EQ(0, slotMsg->mDoingWrite);
}

}  // namespace
