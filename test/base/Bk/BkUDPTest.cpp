/*
 * Runs UDP endpoints over real loopback sockets, one pass of a select world at a time. A test
 * opens endpoints, sends datagrams through bkUDPSend or from a plain socket, and calls step; the
 * read handler then stores what arrived in a global record that the test compares. SetUp replaces
 * that record and builds the world, and TearDown closes the endpoints before the base fixture
 * deletes the world. The step waits with a zero timeout, so datagrams have to be sent before it is
 * called.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "BkTestWorld.h"
#include "base/Bk/BkUDP.h"
#include "base/Util/ULog.h"
#include "support/LogCapture.h"

namespace {

// The terminal log of these tests: the shared capture with this file's levels.
class BkUDPTestLogCapture : public qtest::LogCapture {
 public:
  BkUDPTestLogCapture()
      : qtest::LogCapture(ulog::INFO | ulog::MIN | ulog::MAJ | ulog::CRIT | ulog::DEB3) {}
};

// Holds copies made during the handler call, so a test can check them after the pass, even when
// the handler closed the endpoint.
struct Got {
  std::string data;
  bool zeroAfter;
  uint16_t fromPort;
};

struct BkUDPTestSeen {
  std::vector<Got> got;
  std::vector<BkUDPState> events;
  bool closeInHandler = false;
};
// Shared by all endpoints of a test. Neither list says which endpoint was called, so tests with
// two endpoints go by the order or by the sender's port.
BkUDPTestSeen gBkUDPTestSeen;

void bkUDPTestOnRead(BkUDP *conn, BkUDPRecvInfo *info) {
  // The text is taken by its length, and the byte right after it is looked at separately. With a
  // full 1500-byte read that is index 1500, so the endpoint's buffer needs one byte more than
  // mReadBuffLen.
  gBkUDPTestSeen.got.push_back({std::string(info->mReadBuff, info->mReadLen),
                                info->mReadBuff[info->mReadLen] == '\0',
                                info->mReadRemAddr.mGetPort()});
  // Closing comes last, once everything needed from info has been copied.
  if (gBkUDPTestSeen.closeInHandler) bkUDPClose(conn);
}

void bkUDPTestOnEvent(BkUDP *, BkUDPState st) { gBkUDPTestSeen.events.push_back(st); }

// The address an endpoint is bound to, with the port the kernel chose.
BkAddr boundAddr(BkUDP *conn) {
  BkAddr a;
  memset(&a, 0, sizeof(a));
  // Goes in as the room in the whole BkAddr, enough for either family, and comes back as the
  // length the kernel used.
  socklen_t len = sizeof(a);
  EXPECT_EQ(0, getsockname(conn->mFd, reinterpret_cast<sockaddr *>(&a), &len));
  return a;
}

class BkUDPTest : public bktest::BkWorldTest {
 protected:
  // Endpoints that TearDown closes. A test whose endpoint is closed earlier must take it out, or
  // it would be closed twice.
  std::vector<BkUDP *> open;

  void SetUp() override {
    BkWorldTest::SetUp();
    gBkUDPTestSeen = BkUDPTestSeen();
    makeWorld();
  }
  void TearDown() override {
    for (BkUDP *c : open) bkUDPClose(c);
    BkWorldTest::TearDown();
  }

  // Asks for port 0, so the kernel picks a free one and tests don't collide; boundAddr finds out
  // which. The result is null when establishing fails.
  BkUDP *establish(BkIPvMode mode, const char *host, uint32_t receiveNum = 1,
                   uint32_t buffLen = 1500) {
    BkUDPOpt opt;
    EXPECT_EQ(bkRtn_SUCCESS, bkUDPOptSetDefault(&opt));
    opt.mIpMode = mode;
    opt.mHostName = const_cast<char *>(host);
    opt.mReceiveNum = receiveNum;
    opt.mReadBuffLen = buffLen;
    opt.mHandleEvent = bkUDPTestOnEvent;
    BkUDP *c = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkUDPEstablish(world, 0, bkUDPTestOnRead, &opt, &c));
    if (c) open.push_back(c);
    return c;
  }

  // Sends from a plain socket of the family of `to`; returns the sender's port.
  uint16_t rawSend(const BkAddr &to, const std::vector<std::string> &msgs) {
    int fd = socket(to.mFamily, SOCK_DGRAM, 0);
    EXPECT_GE(fd, 0);
    // One sendto for each message makes one datagram of each, and an empty string becomes a
    // datagram of length zero.
    for (const std::string &m : msgs)
      EXPECT_EQ((ssize_t)m.size(), sendto(fd, m.data(), m.size(), 0,
                                          reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
    BkAddr me;
    socklen_t len = sizeof(me);
    // The kernel gives an unbound socket its port at the first send, so the port is read after the
    // loop. Datagrams already delivered to the receiver survive the close.
    getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len);
    close(fd);
    return me.mGetPort();
  }
};

TEST_F(BkUDPTest, DefaultsBindTheIPv6AnyAddress) {
  BkUDP *c = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkUDPEstablish(world, 0, bkUDPTestOnRead, nullptr, &c));
  open.push_back(c);
  EXPECT_EQ(bkUDPStateLISTEN, c->mState);
  EXPECT_EQ(1500u, c->mReadBuffLen);
  EXPECT_EQ(1u, c->mReceiveNum);
  EXPECT_EQ(nullptr, c->mSensorTimer);  // the retry timer is gone once bound
  // Null options leave the test's event handler out, so reaching LISTEN is not recorded here,
  // unlike with establish.
  EXPECT_TRUE(gBkUDPTestSeen.events.empty());
  BkAddr a = boundAddr(c);
  EXPECT_EQ(AF_INET6, a.mFamily);
  EXPECT_EQ(0, memcmp(&in6addr_any, &a.mIn6.sin6_addr, sizeof(in6addr_any)));
  BkUDPInfo info;
  ASSERT_EQ(bkRtn_SUCCESS, bkUDPGetInfo(c, &info));
  EXPECT_STREQ("ANY", info.mLocHostName);
  EXPECT_EQ(c->mFd, info.mFd);
  EXPECT_EQ(bkUDPStateLISTEN, info.mState);
  EXPECT_EQ(bkIPvModeV6, info.mIpMode);
  EXPECT_EQ(bkRtn_BADARG, bkUDPGetInfo(c, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkUDPGetInfo(nullptr, &info));
}

TEST_F(BkUDPTest, InvalidOptionsCreateNothing) {
  struct Case {
    const char *what;
    void (*set)(BkUDPOpt *);
  } cases[] = {
      {"pri 2", [](BkUDPOpt *o) { o->mPri = 2; }},
      {"buffer 0", [](BkUDPOpt *o) { o->mReadBuffLen = 0; }},
      {"receive 0", [](BkUDPOpt *o) { o->mReceiveNum = 0; }},
      {"retry 2", [](BkUDPOpt *o) { o->mIsRetry = static_cast<Boolean>(2); }},
      {"unresolved host", [](BkUDPOpt *o) { o->mHostName = const_cast<char *>("no such host."); }},
      {"host name too long", [](BkUDPOpt *o) {
         // Static, because the option keeps a bare pointer that is used after this lambda has
         // returned.
         static std::string longName(300, 'h');
         o->mHostName = longName.data();
       }}};
  // Each case starts from the defaults and spoils a single field, so the refusal can be put down
  // to that field.
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    BkUDPOpt opt;
    bkUDPOptSetDefault(&opt);
    opt.mIpMode = bkIPvModeV4;
    k.set(&opt);
    BkUDP *c = nullptr;
    EXPECT_EQ(bkRtn_BADARG, bkUDPEstablish(world, 0, bkUDPTestOnRead, &opt, &c));
    EXPECT_EQ(nullptr, c);
  }
  // An endpoint's read sensor is counted in entry 1, as the next test shows with one endpoint
  // open. Zero in both arrays means the refused calls left no sensor and no retry timer.
  EXPECT_EQ(0u, world->sRdFdArray[1]->mHoldNum);
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
  BkUDP *c = nullptr;
  EXPECT_EQ(bkRtn_BADARG, bkUDPEstablish(nullptr, 0, bkUDPTestOnRead, nullptr, &c));
  EXPECT_EQ(bkRtn_BADARG, bkUDPEstablish(world, 0, bkUDPTestOnRead, nullptr, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkUDPOptSetDefault(nullptr));
}

TEST_F(BkUDPTest, PortInUseIsRefusedAndLeavesNothing) {
  BkUDP *first = establish(bkIPvModeV4, "127.0.0.1");
  ASSERT_NE(nullptr, first);
  BkUDPOpt opt;
  bkUDPOptSetDefault(&opt);
  opt.mIpMode = bkIPvModeV4;
  opt.mHostName = const_cast<char *>("127.0.0.1");
  // Starts as a non-null pointer that is never followed, so finding null afterwards proves the
  // failing call cleared it.
  BkUDP *c = reinterpret_cast<BkUDP *>(&opt);
  BkUDPTestLogCapture log;
  EXPECT_EQ(bkRtn_BADVAL,
            bkUDPEstablish(world, boundAddr(first).mGetPort(), bkUDPTestOnRead, &opt, &c));
  EXPECT_EQ(nullptr, c);
  EXPECT_TRUE(log.has("ERROR bind : [Address already in use] addr[127.0.0.1/")) << log.text();
  // The one sensor left belongs to first; the refused endpoint has removed its own.
  EXPECT_EQ(1u, world->sRdFdArray[1]->mHoldNum);
  EXPECT_EQ(0u, world->sTimerArray->mHoldNum);
}

TEST_F(BkUDPTest, EndpointsSendAndReceiveOnLoopback) {
  struct Case {
    BkIPvMode mode;
    const char *host;
  } cases[] = {{bkIPvModeV4, "127.0.0.1"}, {bkIPvModeV6, "::1"}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.host);
    // SetUp runs once for the whole test, so the second family needs a fresh record for its
    // counts.
    gBkUDPTestSeen = BkUDPTestSeen();
    BkUDP *a = establish(k.mode, k.host);
    BkUDP *b = establish(k.mode, k.host);
    ASSERT_TRUE(a && b);
    // Each endpoint reports LISTEN while it is being established, before any pass has run.
    EXPECT_EQ((std::vector<BkUDPState>{bkUDPStateLISTEN, bkUDPStateLISTEN}), gBkUDPTestSeen.events);
    BkAddr to = boundAddr(b);
    int written = 0;
    ASSERT_EQ(bkRtn_SUCCESS, bkUDPSend(a, "hello", 5, &to, &written));
    EXPECT_EQ(5, written);
    step();
    ASSERT_EQ(1u, gBkUDPTestSeen.got.size());
    EXPECT_EQ("hello", gBkUDPTestSeen.got[0].data);
    EXPECT_TRUE(gBkUDPTestSeen.got[0].zeroAfter);
    EXPECT_EQ(boundAddr(a).mGetPort(), gBkUDPTestSeen.got[0].fromPort);
    BkUDPInfo info;
    ASSERT_EQ(bkRtn_SUCCESS, bkUDPGetInfo(b, &info));
    // The endpoint keeps the address of the last sender, so it can still be asked for after the
    // handler has returned.
    EXPECT_EQ(boundAddr(a).mGetPort(), info.mReadRemAddr.mGetPort());
    EXPECT_STREQ(k.host, info.mLocHostName);
  }
}

TEST_F(BkUDPTest, ReceiveCountBoundsOnePass) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1", 2);
  // With a receive count of 2 the first pass takes "one" and "two"; "three" stays queued in the
  // socket until the next pass.
  rawSend(boundAddr(c), {"one", "two", "three"});
  {
    BkUDPTestLogCapture log;
    step();
    EXPECT_TRUE(log.has("receiveNum[2]")) << log.text();
  }
  ASSERT_EQ(2u, gBkUDPTestSeen.got.size());
  step();
  ASSERT_EQ(3u, gBkUDPTestSeen.got.size());
  EXPECT_EQ("three", gBkUDPTestSeen.got[2].data);
}

TEST_F(BkUDPTest, LongDatagramIsCutToTheBuffer) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1");
  std::string big(2000, 'q');
  // Index 1499 is the last byte that fits, so the marker shows the cut falls exactly after 1500
  // bytes. The remaining 500 are dropped with the datagram and don't arrive as a second one.
  big[1499] = 'E';
  rawSend(boundAddr(c), {big});
  step();
  ASSERT_EQ(1u, gBkUDPTestSeen.got.size());
  EXPECT_EQ(big.substr(0, 1500), gBkUDPTestSeen.got[0].data);
  EXPECT_TRUE(gBkUDPTestSeen.got[0].zeroAfter);
}

TEST_F(BkUDPTest, EmptyDatagramEndsThePass) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1", 5);
  // The count allows five reads, yet the empty datagram ends the pass without a handler call and
  // without being counted. "after" is delivered by the next pass.
  rawSend(boundAddr(c), {"", "after"});
  {
    BkUDPTestLogCapture log;
    step();
    EXPECT_TRUE(log.has("mReadLen = 0"));
    EXPECT_TRUE(log.has("receiveNum[0]"));
  }
  EXPECT_TRUE(gBkUDPTestSeen.got.empty());
  step();
  ASSERT_EQ(1u, gBkUDPTestSeen.got.size());
  EXPECT_EQ("after", gBkUDPTestSeen.got[0].data);
}

TEST_F(BkUDPTest, RefusedSends) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1");
  BkAddr none;
  memset(&none, 0, sizeof(none));
  {
    BkUDPTestLogCapture log;
    EXPECT_EQ(bkRtn_BADARG, bkUDPSend(c, "x", 1, &none, nullptr));
    EXPECT_TRUE(log.has("bkSendTo: unknown family: 0"));
    EXPECT_TRUE(log.has("bkUDPSend : send fail"));
  }
  // A usable address, so that each of the next four calls has just one bad argument.
  BkAddr to = boundAddr(c);
  EXPECT_EQ(bkRtn_BADARG, bkUDPSend(c, "x", 0, &to, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkUDPSend(c, nullptr, 1, &to, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkUDPSend(nullptr, "x", 1, &to, nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkUDPSend(c, "x", 1, nullptr, nullptr));
  EXPECT_EQ(-1, c->mSend("x", 1, &none));
}

TEST_F(BkUDPTest, DataInLogLinesIsReadByItsLength) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1");
  BkAddr to = boundAddr(c);
  // Exactly four bytes on the heap, no zero after them.
  std::vector<char> data = {'a', 'b', 'c', 'd'};
  // Forcing the state makes the send refuse and write the log line under test; it is set back
  // below so that TearDown closes a listening endpoint.
  c->mState = bkUDPStateINIT;
  BkUDPTestLogCapture log;
  EXPECT_EQ(bkRtn_BADARG, bkUDPSend(c, data.data(), data.size(), &to, nullptr));
  EXPECT_TRUE(
      log.has("ERROR : send init addr(127.0.0.1/" + std::to_string(to.mGetPort()) + ") (abcd) ["))
      << log.text();
  c->mState = bkUDPStateLISTEN;
}

TEST_F(BkUDPTest, SendLogsAHexDumpOfTheData) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1");
  BkAddr to = boundAddr(c);
  BkUDPTestLogCapture log;
  // Bytes that don't print, with 0xff to show that a high byte gives two digits, "ff", and is not
  // sign-extended to "ffffffff".
  ASSERT_EQ(bkRtn_SUCCESS, bkUDPSend(c, "\x01\x02\xff", 3, &to, nullptr));
  EXPECT_TRUE(log.has("UDPWRITE writeLen(3) sendLen(3) addr(127.0.0.1/" +
                      std::to_string(to.mGetPort()) + ") data(Hex Len (3)\n0102ff"))
      << log.text();
}

TEST_F(BkUDPTest, CloseFromOwnHandlerEndsThePass) {
  BkUDP *c = establish(bkIPvModeV4, "127.0.0.1", 5);
  open.clear();  // closed by its handler
  // Two datagrams are waiting and the count would allow five, so a single recorded call shows that
  // closing stopped the loop at once.
  rawSend(boundAddr(c), {"one", "two"});
  gBkUDPTestSeen.closeInHandler = true;
  step();
  EXPECT_EQ(1u, gBkUDPTestSeen.got.size());
  EXPECT_EQ(0u, world->sRdFdArray[1]->mHoldNum);
  // "two" was never read; the second pass shows that the closed endpoint's handler is not called
  // for it.
  step();
  EXPECT_EQ(1u, gBkUDPTestSeen.got.size());
  EXPECT_EQ(bkRtn_SUCCESS, bkUDPClose(nullptr));
}

}  // namespace
