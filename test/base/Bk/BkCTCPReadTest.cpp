// Receiving and framing: TPKT, user header and raw stream, whole messages through every split.
#include "BkCTCPTest.h"
#include "base/Bk/BkCTCPInt.h"
#include "support/LogCapture.h"

using namespace bkstreamtest;

namespace {

class CtcpReadTest : public CtcpTest {
 protected:
  // Writes the chunks one by one with one step of the world after each; returns the number of
  // deliveries seen before the last chunk.
  size_t feed(int peer, const std::string &wire, const std::vector<size_t> &cuts) {
    size_t early = 0, from = 0;
    for (size_t cut : cuts) {
      writeAll(peer, wire.substr(from, cut - from));
      step();
      from = cut;
      early = rec.reads.size();
    }
    writeAll(peer, wire.substr(from));
    step();
    return early;
  }
};

TEST_F(CtcpReadTest, TpktFrameArrivesWholeThroughEverySplit) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT);
  const std::string body = pattern(10, 3);
  const std::string wire = tpkt(body);
  // Every single cut point, then byte by byte.
  std::vector<std::vector<size_t>> splits;
  for (size_t k = 1; k < wire.size(); k++) splits.push_back({k});
  std::vector<size_t> each;
  for (size_t k = 1; k < wire.size(); k++) each.push_back(k);
  splits.push_back(each);
  for (const auto &cuts : splits) {
    SCOPED_TRACE(::testing::Message() << "first cut " << cuts[0] << " cuts " << cuts.size());
    rec.reads.clear();
    int peer = -1;
    BkCTCPConn *c = pushPair(e, &peer);
    EXPECT_EQ(0u, feed(peer, wire, cuts));
    ASSERT_EQ(1u, rec.reads.size());
    EXPECT_EQ(c, rec.reads[0].conn);
    const std::string &got = rec.reads[0].bytes;
    ASSERT_EQ(14u, got.size());
    // The delivered length field reads in host order.
    uint16_t len;
    memcpy(&len, got.data() + 2, 2);
    EXPECT_EQ(14, len);
    EXPECT_EQ(body, got.substr(4));
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  }
}

TEST_F(CtcpReadTest, TpktLengthBoundaries) {
  struct Case {
    const char *name;
    uint16_t total;
    uint8_t vrsn;
    bool delivered;
  };
  const Case cases[] = {
      {"header only", 4, 3, true},      {"version ignored", 9, 7, true},
      {"largest body", 65004, 3, true}, {"body above the limit", 65005, 3, false},
      {"total below 4", 3, 3, false},   {"total 0", 0, 3, false},
  };
  BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    rec.reads.clear();
    rec.events.clear();
    int peer = -1;
    BkCTCPConn *c = pushPair(e, &peer);
    std::string wire;
    wire += static_cast<char>(k.vrsn);
    wire += '\0';
    wire += static_cast<char>(k.total >> 8);
    wire += static_cast<char>(k.total & 0xff);
    if (k.total > 4) wire += pattern(k.total - 4u, k.total);
    size_t off = 0;
    // Big frames need several passes while the socket buffer fills and drains.
    for (int i = 0; i < 1000 && (off < wire.size() || i == 0); i++) {
      if (off < wire.size()) {
        ssize_t n = write(peer, wire.data() + off, wire.size() - off);
        if (n > 0) off += static_cast<size_t>(n);
      }
      step();
      if (!rec.events.empty() && rec.events.back().state != bkCTCPStateCONNECTED) break;
    }
    step();
    if (k.delivered) {
      ASSERT_EQ(1u, rec.reads.size());
      EXPECT_EQ(k.total, rec.reads[0].bytes.size());
      EXPECT_EQ(static_cast<char>(k.vrsn), rec.reads[0].bytes[0]);
      EXPECT_EQ(wire.substr(4), rec.reads[0].bytes.substr(4));
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
    } else {
      EXPECT_TRUE(rec.reads.empty());
      ASSERT_FALSE(rec.events.empty());
      EXPECT_EQ(bkCTCPStateABORT, rec.events.back().state);
      EXPECT_EQ(nullptr, c->mEntity);
    }
  }
}

TEST_F(CtcpReadTest, UserHeaderThroughSplitsAndBoundaries) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityHead);
  const std::string body = pattern(300, 1);
  const std::string wire = userHead(300) + body;
  // Header byte by byte, then the body in three pieces.
  std::vector<size_t> cuts;
  for (size_t k = 1; k <= 24; k++) cuts.push_back(k);
  cuts.push_back(25);
  cuts.push_back(200);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  EXPECT_EQ(0u, feed(peer, wire, cuts));
  ASSERT_EQ(1u, rec.reads.size());
  EXPECT_EQ(wire, rec.reads[0].bytes);

  // An empty body is delivered right after its header.
  rec.reads.clear();
  writeAll(peer, userHead(0, 'Z'));
  step();
  ASSERT_EQ(1u, rec.reads.size());
  EXPECT_EQ(userHead(0, 'Z'), rec.reads[0].bytes);
  EXPECT_EQ(c, rec.reads[0].conn);

  // Lengths the receiver refuses: above the limit, and 2^31 and up taken as negative.
  for (uint32_t bad : {65001u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    rec.reads.clear();
    rec.events.clear();
    BkCTCPConn *b = pushPair(e, &peer);
    LogCapture log;
    writeAll(peer, userHead(bad));
    step();
    EXPECT_TRUE(rec.reads.empty());
    ASSERT_EQ(2u, rec.events.size());
    EXPECT_EQ(bkCTCPStateABORT, rec.events[1].state);
    EXPECT_EQ(nullptr, b->mEntity);
    EXPECT_TRUE(log.has("socket mReadBodyLen(")) << log.text();
    EXPECT_TRUE(log.has("<bkCTCPHandleRdFdFn> header Hex Len (24)")) << log.text();
  }
}

// The read buffer is made with the first bytes, grows to a large message and is given back
// once that message is delivered; a connection that has read nothing holds none.
TEST_F(CtcpReadTest, ReadBufferIsMadeGrowsForLargeBodiesAndShrinksBack) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  BkCTCPMsg *m = c->mMsg;
  EXPECT_EQ(nullptr, m->mReadBuff);
  writeAll(peer, userHead(300) + pattern(300));
  step();
  EXPECT_EQ(1024u, m->mReadBuffLen);
  // Large, cut in two: the grown buffer holds the first half until the rest comes.
  const std::string big = userHead(5000) + pattern(5000, 9);
  writeAll(peer, big.substr(0, 3000));
  step();
  EXPECT_EQ(5024u, m->mReadBuffLen);
  writeAll(peer, big.substr(3000));
  step();
  ASSERT_EQ(2u, rec.reads.size());
  EXPECT_EQ(big, rec.reads[1].bytes);
  EXPECT_EQ(nullptr, m->mReadBuff);
  EXPECT_EQ(0u, m->mReadBuffLen);
  // Two messages in one read: the second is cut from the bytes held after the first.
  const std::string two = userHead(5000) + pattern(5000, 3) + userHead(10) + pattern(10, 4);
  writeAll(peer, two);
  for (int i = 0; i < 3 && rec.reads.size() < 4; i++) step();
  ASSERT_EQ(4u, rec.reads.size());
  EXPECT_EQ(two.substr(0, 5024), rec.reads[2].bytes);
  EXPECT_EQ(two.substr(5024), rec.reads[3].bytes);
  EXPECT_EQ(1024u, m->mReadBuffLen);
  // The connection's end gives the buffer back; the next one in the slot starts without.
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
  EXPECT_EQ(nullptr, m->mReadBuff);
  BkCTCPConn *again = pushPair(e, &peer);
  EXPECT_EQ(c, again);
  EXPECT_EQ(nullptr, again->mMsg->mReadBuff);
}

TEST_F(CtcpReadTest, MessagesPerWakeUp) {
  for (uint32_t per : {1u, 3u}) {
    SCOPED_TRACE(per);
    BkCTCPInitOpt opt = defaults();
    opt.mOnePollRcvNum = per;
    BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT, opt);
    rec.reads.clear();
    int peer = -1;
    pushPair(e, &peer);
    std::string wire;
    for (int i = 0; i < 5; i++) wire += tpkt(std::string(1, static_cast<char>('a' + i)));
    writeAll(peer, wire);
    std::vector<size_t> perStep;
    for (int i = 0; i < 6 && rec.reads.size() < 5; i++) {
      size_t before = rec.reads.size();
      step();
      perStep.push_back(rec.reads.size() - before);
    }
    if (per == 3)
      EXPECT_EQ((std::vector<size_t>{3, 2}), perStep);
    else
      EXPECT_EQ((std::vector<size_t>{1, 1, 1, 1, 1}), perStep);
    for (int i = 0; i < 5; i++) EXPECT_EQ(static_cast<char>('a' + i), rec.reads[i].bytes[4]);
  }
}

int gCountedFd = -1;
int gReads = 0;
ssize_t countedRead(int fd, void *buf, size_t len) {
  if (fd == gCountedFd) gReads++;
  return read(fd, buf, len);
}

// Framed messages already in the socket are read at once into the connection's buffer and cut
// from it: one read for a burst that fits, a handful for one four times the buffer. The
// messages held still go out one wake-up at a time (no readable socket needed), in order, and a
// close of the peer behind them comes after the last one.
TEST_F(CtcpReadTest, BurstIsReadOnceAndCutFromTheBuffer) {
  struct Case {
    uint32_t perWakeUp;
    int count;
    size_t body;
    int maxReads;
    std::vector<size_t> perStep;  // empty: not checked
  };
  const Case cases[] = {
      {1, 10, 20, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {3, 10, 20, 1, {3, 3, 3, 1}},
      {1, 40, 100, 6, {}},  // 4160 bytes through a buffer of 1024
  };
  g_bkCTCPReadFn = countedRead;
  for (BkWorldType t : {bkWorld_Select, bkWorld_DevPoll, bkWorld_Poll}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "type " << t << " per " << c.perWakeUp << " count " << c.count);
      CtcpTest::TearDown();
      entities.clear();
      fds.clear();
      type = t;
      CtcpTest::SetUp();
      rec.reads.clear();
      rec.events.clear();
      rec.misaligned = 0;
      BkCTCPInitOpt opt = defaults();
      opt.mOnePollRcvNum = c.perWakeUp;
      BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT, opt);
      int peer = -1;
      BkCTCPConn *conn = pushPair(e, &peer);
      gCountedFd = conn->mFd;
      gReads = 0;
      std::string wire;
      for (int i = 0; i < c.count; i++) wire += tpkt(pattern(c.body, (unsigned)i));
      writeAll(peer, wire);
      shutdown(peer, SHUT_WR);
      std::vector<size_t> perStep;
      for (int i = 0; i < 2 * c.count && countState(rec, bkCTCPStateCLOSE) == 0; i++) {
        size_t before = rec.reads.size();
        step();
        if (rec.reads.size() > before) perStep.push_back(rec.reads.size() - before);
      }
      ASSERT_EQ((size_t)c.count, rec.reads.size());
      for (int i = 0; i < c.count; i++)
        EXPECT_EQ(pattern(c.body, (unsigned)i), rec.reads[(size_t)i].bytes.substr(4)) << i;
      if (!c.perStep.empty()) {
        EXPECT_EQ(c.perStep, perStep);
      }
      EXPECT_EQ(1u, countState(rec, bkCTCPStateCLOSE));
      EXPECT_EQ(0u, rec.misaligned);
      // The reads of the messages; the one that found the close is not counted.
      EXPECT_LE(gReads - 1, c.maxReads);
    }
  }
  g_bkCTCPReadFn = read;
  gCountedFd = -1;
}

TEST_F(CtcpReadTest, PeerClosingHalfWayIsReportedAndTheHalfDropped) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  writeAll(peer, userHead(100) + pattern(50));
  step();
  shutdown(peer, SHUT_WR);
  step();
  EXPECT_TRUE(rec.reads.empty());
  ASSERT_EQ(2u, rec.events.size());
  EXPECT_EQ(bkCTCPStateCLOSE, rec.events[1].state);
  EXPECT_EQ(c, rec.events[1].conn);
  EXPECT_EQ(nullptr, c->mEntity);
  EXPECT_EQ(-1, c->mFd);
  uint32_t held = 99;
  EXPECT_EQ(bkRtn_SUCCESS, bkCTCPGetHoldConnNum(e, &held));
  EXPECT_EQ(0u, held);
}

TEST_F(CtcpReadTest, RawDeliversEachReadUpToTheBuffer) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  pushPair(e, &peer);
  writeAll(peer, "abc");
  step();
  writeAll(peer, pattern(3000));
  step();
  step();
  step();
  ASSERT_EQ(4u, rec.reads.size());
  EXPECT_EQ("abc", rec.reads[0].bytes);
  EXPECT_EQ(pattern(3000), rec.reads[1].bytes + rec.reads[2].bytes + rec.reads[3].bytes);
  EXPECT_EQ(1024u, rec.reads[1].bytes.size());
  EXPECT_EQ(1024u, rec.reads[2].bytes.size());
}

TEST_F(CtcpReadTest, RawRequestForMoreKeepsBytesAndCompletesAcrossWakeUps) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  rec.onRead = [](BkCTCPEntity *, BkCTCPConn *conn, const std::string &s) {
    if (s.size() == 100) {
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMorePkt(conn, 90, 50));
    }
  };
  const std::string first = pattern(100, 5);
  writeAll(peer, first);
  step();
  writeAll(peer, std::string(20, 'x'));
  step();
  EXPECT_EQ(1u, rec.reads.size());
  writeAll(peer, std::string(30, 'y') + "tail");
  step();
  step();
  ASSERT_EQ(3u, rec.reads.size());
  EXPECT_EQ(first.substr(90) + std::string(20, 'x') + std::string(30, 'y'), rec.reads[1].bytes);
  EXPECT_EQ("tail", rec.reads[2].bytes);

  // Refusals: past the bytes held, beyond the limit, and any framing but raw.
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPConnGetMorePkt(c, 5, 1));
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPConnGetMorePkt(c, 0, 65000));
  EXPECT_EQ(bkRtn_BADARG, bkCTCPConnGetMorePkt(nullptr, 0, 1));
  BkCTCPEntity *h = makeEntity(bkCTCPEntityHead);
  BkCTCPConn *hc = pushPair(h, &peer);
  EXPECT_EQ(bkRtn_BADVAL, bkCTCPConnGetMorePkt(hc, 0, 10));
}

TEST_F(CtcpReadTest, RawRequestBeyondTheBufferGrowsIt) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityNoHead);
  int peer = -1;
  pushPair(e, &peer);
  rec.onRead = [](BkCTCPEntity *, BkCTCPConn *conn, const std::string &s) {
    if (s == "GO") {
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPConnGetMorePkt(conn, 0, 4000));
    }
  };
  writeAll(peer, "GO");
  step();
  const std::string rest = pattern(4000, 2);
  writeAll(peer, rest);
  for (int i = 0; i < 5; i++) step();
  ASSERT_EQ(2u, rec.reads.size());
  EXPECT_EQ("GO" + rest, rec.reads[1].bytes);
}

// A read handler that closes its connection and sets up another one in the same slot: the
// transport must leave the new connection alone for the rest of the wake-up.
TEST_F(CtcpReadTest, HandlerReusingTheSlotIsNotTouchedAfterwards) {
  BkCTCPInitOpt opt = defaults();
  opt.mOnePollRcvNum = 3;
  BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT, opt);
  int peer = -1;
  BkCTCPConn *c = pushPair(e, &peer);
  BkCTCPConn *fresh = nullptr;
  int freshPeer = -1;
  uint64_t oldKey = c->mMagicKey;
  rec.onRead = [&](BkCTCPEntity *ent, BkCTCPConn *conn, const std::string &) {
    if (fresh != nullptr) return;
    // Made before the close so that the old descriptor number stays unused.
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    setNonBlock(sv[0]);
    fds.push_back(sv[1]);
    freshPeer = sv[1];
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(ent, conn));
    BkCTCPConnSpec spec;
    memset(&spec, 0, sizeof(spec));
    spec.mFd = sv[0];
    spec.mType = bkCTCPConnTypeUnTCP;
    spec.mChoice = bkCTCPChoiceGClient;
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPEntityPushIn(ent, &spec, &fresh));
  };
  writeAll(peer, tpkt("one") + tpkt("two") + tpkt("three"));
  step();
  ASSERT_EQ(c, fresh);  // same slot, same record
  EXPECT_NE(oldKey, fresh->mMagicKey);
  EXPECT_EQ(1u, rec.reads.size());
  EXPECT_EQ(bkCTCPStateCONNECTED, fresh->mState);
  EXPECT_EQ(e, fresh->mEntity);
  for (const bkstreamtest::Event &ev : rec.events) EXPECT_EQ(bkCTCPStateCONNECTED, ev.state);
  writeAll(freshPeer, tpkt("new"));
  step();
  ASSERT_EQ(2u, rec.reads.size());
  EXPECT_EQ("new", rec.reads[1].bytes.substr(4));
}

// A read handler whose connection goes while it still reads the message (a reply it sends
// aborts the connection, or it closes it): the message stays readable until it returns.
TEST_F(CtcpReadTest, MessageOutlivesItsConnectionUntilTheHandlerReturns) {
  BkCTCPEntity *e = makeEntity(bkCTCPEntityTPKT, defaults());
  int peer = -1;
  pushPair(e, &peer);
  std::string after;
  rec.onRead = [&](BkCTCPEntity *ent, BkCTCPConn *conn, const std::string &s) {
    EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(ent, conn));
    after.assign(rec.raw, s.size());
  };
  writeAll(peer, tpkt("gone-while-read"));
  step();
  ASSERT_EQ(1u, rec.reads.size());
  EXPECT_EQ(rec.reads[0].bytes, after);
}

// The bytes of every hex dump in a log text ("Hex Len (n)" and the digits after it).
std::string dumpedBytes(const std::string &log) {
  std::string bytes;
  for (size_t at = log.find("Hex Len ("); at != std::string::npos; at = log.find("Hex Len (", at)) {
    at = log.find(")\n", at) + 2;
    int hi = -1;
    for (; at < log.size(); at++) {
      char c = log[at];
      if (c == ' ' || c == '\n') continue;
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (v < 0) break;
      if (hi < 0) {
        hi = v;
      } else {
        bytes += static_cast<char>(hi << 4 | v);
        hi = -1;
      }
    }
  }
  return bytes;
}

// The dump of each read shows no octet of a secret, wherever the reads cut the message: a
// secret cut between two reads is masked in both, by the bytes read before.
TEST_F(CtcpReadTest, TheDumpOfEachReadMasksTheSecretsCutBetweenReads) {
  const std::string body =
      "REGISTER sip:h SIP/2.0\r\nContact: <sip:u:QQQQQQ@h>\r\n"
      "Authorization: Digest username=\"u\", nonce=\"QQQQQQQQ\", response=QQQQ\r\n\r\n";
  for (BkCTCPEntityType type : {bkCTCPEntityTPKT, bkCTCPEntityHead}) {
    BkCTCPEntity *e = makeEntity(type);
    const std::string wire =
        type == bkCTCPEntityTPKT ? tpkt(body) : userHead(static_cast<uint32_t>(body.size())) + body;
    for (size_t k = 1; k < wire.size(); k++) {
      SCOPED_TRACE(::testing::Message() << "type " << type << " cut " << k);
      rec.reads.clear();
      int peer = -1;
      BkCTCPConn *c = pushPair(e, &peer);
      std::string dumped;
      {
        qtest::LogCapture log(ulog::DEB0);
        feed(peer, wire, {k});
        dumped = dumpedBytes(log.text());
      }
      EXPECT_GE(dumped.size(), wire.size());
      EXPECT_EQ(dumped.find('Q'), std::string::npos) << dumped;
      EXPECT_NE(dumped.find("sip:u:******@h"), std::string::npos) << dumped;
      EXPECT_EQ(bkRtn_SUCCESS, bkCTCPRequestDisConn(e, c));
    }
  }
}

}  // namespace
