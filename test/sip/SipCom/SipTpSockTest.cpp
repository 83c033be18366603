// Stack-owned UDP and TCP transports on loopback: servers opened through sipOpenServer, requests
// sent from test sockets to the stack and answered back, accepted and requested TCP connections
// with their transports, what connection events do to a transport, and idle termination.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsg.h"
#include "sip/SipCom/SipTpEntity.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestSock.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::addrOf;
using siptest::Family;
using siptest::freePort;
using siptest::kV4;
using siptest::kV6;
using siptest::lenOf;
using siptest::portOf;
using siptest::pump;
using siptest::recvHead;
using siptest::server;
using siptest::SipTestStack;
using siptest::Sock;
using siptest::StackOptions;
using siptest::TcpPeer;

// Turns relay mode off, so the stack opens its own sockets. The default options give a relay
// transport instead, which the last test uses.
StackOptions ownSockets() {
  StackOptions o;
  o.mRelay = false;
  return o;
}

// A request with another branch and a body counted by its Content-Length.
std::string withBody(std::string m, const std::string &branch, const std::string &body) {
  // Both searched texts must be in m, because replace throws when find returns npos. The new
  // branch keeps the request from matching the transaction of another request built from the same
  // template.
  m.replace(m.find("z9hG4bK776asdhds"), strlen("z9hG4bK776asdhds"), branch);
  m.replace(m.find("Content-Length: 0\r\n"), strlen("Content-Length: 0\r\n"),
            "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
  return m + body;
}

// Returns null once the transport is deleted. Tests look it up again by id each time instead of
// keeping the pointer across a step of the stack.
SipTp *tpOf(SipTestStack &st, SipTpId id) { return st.entity()->mTpEntity->mFindTp(id); }

// Tests compare this count before and after an action to show that a refused or ended transport
// gave its place back.
unsigned heldTps(SipTestStack &st) {
  unsigned max = 0, hold = 0;
  sipTpGetTpNum(st.entity(), &max, &hold);
  return hold;
}

// Searches the whole event log of the stack. An id can be given out again after its transport is
// deleted, so the count may span two transports with the same id.
int countEvents(SipTestStack &st, SipTpId id, SipTpState s) {
  int n = 0;
  for (auto &e : st.mTpEvents)
    if (e.mTpId == id && e.mState == s) n++;
  return n;
}

// Carries no state; it exists so that each TEST_P below runs once over IPv4 and once over IPv6.
class SipTpSockTest : public ::testing::TestWithParam<Family> {};

INSTANTIATE_TEST_SUITE_P(Families, SipTpSockTest, ::testing::Values(kV4, kV6),
                         [](const ::testing::TestParamInfo<Family> &i) {
                           return std::string(i.param.mAf == AF_INET ? "IPv4" : "IPv6");
                         });

// Follows one request the whole way: datagram in, transaction created, the callback's 200 sent,
// datagram back at the test socket.
TEST_P(SipTpSockTest, UdpRequestReachesTheTransactionLayerAndTheResponseComesBack) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  SipEntity *e = st.entity();
  SipTpId id = 0;
  // No port is given here, so the one the socket was bound to is read back from its descriptor
  // below.
  ASSERT_EQ(sipOpenServer(e, server(sipProtocol_udp, f.mHost, f.mType), nullptr, &id), sipRtn_OK);
  EXPECT_EQ(countEvents(st, id, sipTpStateConnect), 1);
  BkUDPInfo info;
  ASSERT_EQ(bkUDPGetInfo(tpOf(st, id)->u.mUDPConn, &info), bkRtn_SUCCESS);
  uint16_t port = portOf(info.mFd);
  ASSERT_NE(port, 0);

  // Runs inside pump, while the stack is handing the request up, so the transaction has to accept
  // its response from within the receive callback.
  st.mOnReceive = [&](const siptest::Received &r) {
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(e, 200, r.mTrsId, &rsp, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(e, r.mTrsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
  };
  Sock peer(f.mAf, SOCK_DGRAM);
  sockaddr_storage own = addrOf(f, 0);
  // Bound to port 0 before anything is sent, because the port the system picks has to be written
  // into the Via.
  ASSERT_EQ(bind(peer.fd, reinterpret_cast<sockaddr *>(&own), lenOf(f)), 0);
  sockaddr_storage to = addrOf(f, port);
  // Without rport the response goes to the Via's sent-by: name the test socket there.
  std::string req = siptest::request();
  // An IPv6 literal needs brackets, or its colons could not be told from the one before the port.
  std::string sentBy =
      (f.mAf == AF_INET ? std::string(f.mHost) : "[" + std::string(f.mHost) + "]") + ":" +
      std::to_string(portOf(peer.fd));
  req.replace(req.find("192.0.2.10:5060"), strlen("192.0.2.10:5060"), sentBy);
  ASSERT_EQ(sendto(peer.fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr *>(&to), lenOf(f)),
            static_cast<ssize_t>(req.size()));
  ASSERT_TRUE(pump(st, [&] { return !st.mReceived.empty(); }));
  const siptest::Received &got = st.mReceived[0];
  EXPECT_NE(got.mTrsId, 0u);
  EXPECT_EQ(got.mTpInfo.mProtocol, sipProtocol_udp);
  EXPECT_STREQ(got.mTpInfo.mRemoteAddr.mHost.mValue, f.mHost);
  EXPECT_EQ(got.mTpInfo.mRemoteAddr.mHost.mType, f.mType);
  EXPECT_EQ(got.mTpInfo.mRemoteAddr.mPort, portOf(peer.fd));
  // A decoded message marks the transport as used; the garbage datagram test shows that an
  // undecodable one does not.
  EXPECT_EQ(tpOf(st, id)->mIsUsedTp, uTrue);

  char buf[4096];
  ssize_t n = -1;
  ASSERT_TRUE(pump(st, [&] {
    n = recv(peer.fd, buf, sizeof(buf), 0);
    return n > 0;
  }));
  std::string text(buf, static_cast<size_t>(n));
  EXPECT_EQ(text.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("CSeq: 314159 OPTIONS\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(";received=" + std::string(f.mHost)), std::string::npos) << text;
}

// Walks an accepted connection through its life: listen and connect events, framed reads, a send,
// and deletion when the client closes. The listening transport has to outlast it.
TEST_P(SipTpSockTest, TcpServerAcceptsAConnectionAsATransportAndDeletesItOnClose) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  SipEntity *e = st.entity();
  // The 2 is the cluster id; the accepted connection is expected to report the same value in its
  // tuple.
  TcpPeer c(st, f, 2);
  ASSERT_TRUE(c.ok());
  const SipTpId srv = c.mSrv;
  const uint16_t port = c.mPort;
  Sock &cli = c.mCli;
  EXPECT_EQ(countEvents(st, srv, sipTpStateListen), 1);
  // A copy, not a reference: later events are appended to the vector and may move its elements.
  const siptest::TpEvent ev = st.mTpEvents.back();
  ASSERT_EQ(ev.mState, sipTpStateConnect);
  ASSERT_NE(ev.mTpId, srv);
  SipTpId acc = ev.mTpId;
  EXPECT_EQ(ev.mTpInfo.mProtocol, sipProtocol_tcp);
  EXPECT_STREQ(ev.mTpInfo.mLocalAddr.mHost.mValue, f.mHost);
  EXPECT_EQ(ev.mTpInfo.mLocalAddr.mPort, port);
  EXPECT_STREQ(ev.mTpInfo.mRemoteAddr.mHost.mValue, f.mHost);
  EXPECT_EQ(ev.mTpInfo.mRemoteAddr.mHost.mType, f.mType);
  EXPECT_EQ(ev.mTpInfo.mRemoteAddr.mPort, portOf(cli.fd));
  EXPECT_EQ(ev.mTpInfo.mClusterId, 2);
  SipTpInfo stored;
  ASSERT_EQ(sipGetTpInfo(e, acc, &stored), sipRtn_OK);
  EXPECT_EQ(stored.mRemoteAddr.mPort, portOf(cli.fd));

  // Reads are framed by Content-Length and decoded: a request cut across two reads, then two
  // more behind a keep-alive CRLF in one read, the last with a body, each handed up once.
  std::string req = siptest::request();
  std::string info = withBody(siptest::request("INFO"), "z9hG4bKinfo1", "");
  // The body has a blank line of its own, so a reader that split at blank lines instead of
  // counting 14 octets would cut this message short.
  std::string msg = withBody(siptest::request("MESSAGE"), "z9hG4bKmsg1", "hello\r\n\r\nthere");
  // 40 octets end inside the header part, so no message can be handed up yet.
  ASSERT_EQ(write(cli.fd, req.data(), 40), 40);
  // The condition is never true, so pump runs until it gives up, which leaves the stack time to
  // read the fragment.
  pump(st, [&] { return false; });
  EXPECT_TRUE(st.mReceived.empty());
  std::string rest = req.substr(40) + "\r\n\r\n" + info + msg;
  ASSERT_EQ(write(cli.fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_TRUE(pump(st, [&] { return st.mReceived.size() == 3; }));
  EXPECT_EQ(st.mReceived[0].mText, req);
  EXPECT_EQ(st.mReceived[1].mText, info);
  EXPECT_EQ(st.mReceived[2].mText, msg);
  EXPECT_EQ(st.mReceived[2].mTpInfo.mProtocol, sipProtocol_tcp);
  EXPECT_EQ(st.mReceived[2].mTpInfo.mRemoteAddr.mPort, portOf(cli.fd));
  EXPECT_TRUE(st.mDecodeFails.empty());
  EXPECT_EQ(tpOf(st, acc)->mIsUsedTp, uTrue);
  // The last message ended exactly where the read did, so nothing may stay behind in the buffer.
  EXPECT_EQ(tpOf(st, acc)->mBuffUsedLen, 0u);

  // Text sent on the transport reaches the peer.
  char hello[] = "hello";
  ASSERT_EQ(sipTpSend(e, acc, ev.mTpInfo.mRemoteAddr, hello, 5), sipRtn_OK);
  char buf[16];
  ssize_t n = -1;
  ASSERT_TRUE(pump(st, [&] { return (n = recv(cli.fd, buf, sizeof(buf), 0)) > 0; }));
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");

  cli.reset();
  ASSERT_TRUE(pump(st, [&] { return tpOf(st, acc) == nullptr; }));
  // A peer's close may show up as a close or as an abort, but exactly one of them is reported.
  EXPECT_EQ(countEvents(st, acc, sipTpStateClose) + countEvents(st, acc, sipTpStateAbort), 1);
  EXPECT_NE(tpOf(st, srv), nullptr);
}

// Each refusal is checked against the number of held transports, because an open that fails late
// could otherwise leave a half-made transport behind.
TEST_P(SipTpSockTest, RefusedServersLeaveNoTransport) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  SipEntity *e = st.entity();
  unsigned before = heldTps(st);
  SipTpId id = 0;
  EXPECT_EQ(sipOpenServer(e, server(sipProtocol_tls, f.mHost, f.mType), nullptr, &id),
            sipRtn_NotSupport);
  EXPECT_EQ(sipOpenServer(e, server(sipProtocol_unspec, f.mHost, f.mType), nullptr, &id),
            sipRtn_InvalParam);
  EXPECT_EQ(
      sipOpenServer(e, server(sipProtocol_udp, "localhost", sipHostType_Domain), nullptr, &id),
      sipRtn_BadArg);
  EXPECT_EQ(
      sipOpenServer(e, server(sipProtocol_tcp, "localhost", sipHostType_Domain), nullptr, &id),
      sipRtn_BadArg);
  EXPECT_EQ(sipOpenServer(nullptr, server(sipProtocol_udp, f.mHost, f.mType), nullptr, &id),
            sipRtn_BadArg);
  EXPECT_EQ(sipOpenServer(e, server(sipProtocol_udp, f.mHost, f.mType), nullptr, nullptr),
            sipRtn_BadArg);
  // Still the starting count: none of the refused opens above kept a place.
  EXPECT_EQ(heldTps(st), before);

  // The same address twice: the second is refused and the first stays open.
  uint16_t port = freePort(f, SOCK_DGRAM);
  sockaddr_storage any = addrOf(f, 0);
  SipTpId first = 0, second = 0;
  ASSERT_EQ(sipOpenServer(e, server(sipProtocol_udp, f.mHost, f.mType, port), nullptr, &first),
            sipRtn_OK);
  EXPECT_EQ(sipOpenServer(e, server(sipProtocol_udp, f.mHost, f.mType, port), nullptr, &second),
            sipRtn_Already);
  EXPECT_EQ(heldTps(st), before + 1);
  // A port another socket holds fails in the socket layer and leaves nothing either.
  Sock taken(f.mAf, SOCK_DGRAM);
  ASSERT_EQ(bind(taken.fd, reinterpret_cast<sockaddr *>(&any), lenOf(f)), 0);
  EXPECT_NE(sipOpenServer(e, server(sipProtocol_udp, f.mHost, f.mType, portOf(taken.fd), 3),
                          nullptr, &second),
            sipRtn_OK);
  EXPECT_EQ(heldTps(st), before + 1);
  ASSERT_EQ(sipTermTp(e, first), sipRtn_OK);
  // The count drops as soon as sipTermTp returns; the stack does not have to be pumped first.
  EXPECT_EQ(heldTps(st), before);
}

TEST_P(SipTpSockTest, GarbageDatagramGivesADecodeFailureAndNoMessage) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  SipEntity *e = st.entity();
  SipTpId id = 0;
  ASSERT_EQ(sipOpenServer(e, server(sipProtocol_udp, f.mHost, f.mType), nullptr, &id), sipRtn_OK);
  BkUDPInfo info;
  ASSERT_EQ(bkUDPGetInfo(tpOf(st, id)->u.mUDPConn, &info), bkRtn_SUCCESS);
  auto failsBefore = e->mStatValue.mGeneral.mDecodingFail;
  // Taken before the datagram so that the later comparison shows the failed decode released
  // whatever message it had made.
  unsigned held = SipTestStack::heldMsgs();
  Sock peer(f.mAf, SOCK_DGRAM);
  sockaddr_storage to = addrOf(f, portOf(info.mFd));
  const char junk[] = "\x01\x02 not SIP at all\r\n\r\n";
  // sizeof counts the terminating zero of the literal, so one is taken off to send just the
  // visible text and its blank line.
  ASSERT_GT(sendto(peer.fd, junk, sizeof(junk) - 1, 0, reinterpret_cast<sockaddr *>(&to), lenOf(f)),
            0);
  ASSERT_TRUE(pump(st, [&] { return !st.mDecodeFails.empty(); }));
  EXPECT_EQ(st.mDecodeFails[0].mTpId, id);
  EXPECT_EQ(st.mDecodeFails[0].mText, std::string(junk, sizeof(junk) - 1));
  EXPECT_EQ(e->mStatValue.mGeneral.mDecodingFail, failsBefore + 1);
  EXPECT_TRUE(st.mReceived.empty());
  EXPECT_EQ(SipTestStack::heldMsgs(), held);
  EXPECT_EQ(tpOf(st, id)->mIsUsedTp, uFalse);
  ASSERT_EQ(sipTermTp(e, id), sipRtn_OK);
}

// Calls the framing function directly. Whole gives the length of one message, More asks for
// further octets and Bad means the stream cannot be split. skip counts the keep-alive CRLFs in
// front and is not part of len.
TEST(SipTpFrameTest, AStreamSplitsWhereContentLengthSays) {
  // 31 octets. In the first case "Content-Length: 0" and two CRLFs add 21, so the message is 52
  // octets long and NEXT belongs to what follows.
  const std::string head = "OPTIONS sip:b SIP/2.0\r\nVia: x\r\n";
  // The last two fields are the expected outputs. A keep-alive with nothing behind it still
  // reports skip 4, so its octets can be dropped before a message begins. A count of 65500 is Bad
  // at once, without waiting for the body: with 56 octets of header part it makes 65556.
  // 99999999999 does not fit in 32 bits and must not wrap round to a small length.
  struct Case {
    const char *name;
    std::string text;
    SipTpFrame want;
    uint32_t skip, len;
  } cases[] = {
      {"no body", head + "Content-Length: 0\r\n\r\nNEXT", sipTpFrame_Whole, 0,
       static_cast<uint32_t>(head.size() + 21)},
      {"body, compact name, any case", "\r\n\r\n" + head + "L :3\r\n\r\nabcNEXT", sipTpFrame_Whole,
       4, static_cast<uint32_t>(head.size() + 11)},
      {"content-length in lower case", head + "content-length:  2 \r\n\r\nab", sipTpFrame_Whole, 0,
       static_cast<uint32_t>(head.size() + 25)},
      {"without Content-Length", head + "\r\n", sipTpFrame_Whole, 0,
       static_cast<uint32_t>(head.size() + 2)},
      {"same count twice", head + "l: 1\r\nContent-Length: 1\r\n\r\na", sipTpFrame_Whole, 0,
       static_cast<uint32_t>(head.size() + 28)},
      {"header part unfinished", head + "Content-Len", sipTpFrame_More, 0, 0},
      {"body unfinished", head + "Content-Length: 10\r\n\r\nabc", sipTpFrame_More, 0, 0},
      {"keep-alive only", "\r\n\r\n", sipTpFrame_More, 4, 0},
      {"two counts", head + "l: 1\r\nContent-Length: 2\r\n\r\nab", sipTpFrame_Bad, 0, 0},
      {"no count", head + "Content-Length: -1\r\n\r\n", sipTpFrame_Bad, 0, 0},
      {"count past any message", head + "Content-Length: 99999999999\r\n\r\n", sipTpFrame_Bad, 0,
       0},
      {"message too long", head + "Content-Length: 65500\r\n\r\n", sipTpFrame_Bad, 0, 0},
      {"header part too long", head + "X: " + std::string(65600, 'x'), sipTpFrame_Bad, 0, 0},
  };
  for (const Case &c : cases) {
    // Preset to a value that no case expects, so an output the function forgets to write shows up
    // as a failure.
    uint32_t skip = 99, len = 99;
    EXPECT_EQ(sipTpFrameStream(c.text.data(), static_cast<uint32_t>(c.text.size()), &skip, &len),
              c.want)
        << c.name;
    EXPECT_EQ(skip, c.skip) << c.name;
    EXPECT_EQ(len, c.want == sipTpFrame_Whole ? c.len : 0u) << c.name;
  }
}

// Without a usable Content-Length there is no telling where the next message starts, so the
// connection is given up rather than searched for a new beginning.
TEST_P(SipTpSockTest, AStreamThatCannotBeFramedIsClosed) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  TcpPeer c(st, f);
  ASSERT_TRUE(c.ok());
  std::string bad = siptest::request();
  bad.replace(bad.find("Content-Length: 0"), strlen("Content-Length: 0"), "Content-Length: x");
  ASSERT_EQ(write(c.mCli.fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
  char buf[16];
  // Waits for both sides of the close: one transport left in the stack, which is the listener, and
  // end of stream at the client.
  ASSERT_TRUE(
      pump(st, [&] { return heldTps(st) == 1 && recv(c.mCli.fd, buf, sizeof(buf), 0) == 0; }));
  EXPECT_TRUE(st.mReceived.empty());
  EXPECT_NE(tpOf(st, c.mSrv), nullptr);
}

// Two server transactions share one connection that then goes away. The unanswered one must live
// on and send its answer over a connection to the Via address; the one already refused must end.
TEST_P(SipTpSockTest, AServerTransactionOutlivesItsClosedConnectionAndAnswersOverANewOne) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  SipEntity *e = st.entity();
  TcpPeer c(st, f);
  ASSERT_TRUE(c.ok());
  // The client's own listening socket, named in the Via: where a response goes once the
  // connection the request came on has gone (RFC 3261 18.2.2).
  Sock lsn(f.mAf, SOCK_STREAM);
  ASSERT_TRUE(siptest::listenOn(lsn, f));
  std::string sentBy =
      (f.mAf == AF_INET ? std::string(f.mHost) : "[" + std::string(f.mHost) + "]") + ":" +
      std::to_string(portOf(lsn.fd));
  // An OPTIONS not answered yet (Trying), and an INVITE already refused (Completed).
  std::string req = siptest::request();
  std::string invite = withBody(siptest::request("INVITE"), "z9hG4bKinv1", "");
  std::string both = req + invite;
  const std::string udp = "UDP 192.0.2.10:5060";
  // Rewrites the Via of both requests. The loop ends because the new text starts with TCP, so a
  // replaced spot is not found again.
  for (size_t at = both.find(udp); at != std::string::npos; at = both.find(udp))
    both.replace(at, udp.size(), "TCP " + sentBy);
  ASSERT_EQ(write(c.mCli.fd, both.data(), both.size()), static_cast<ssize_t>(both.size()));
  ASSERT_TRUE(pump(st, [&] { return st.mReceived.size() == 2; }));
  // Messages on one stream are handed up in the order they were written: the OPTIONS first, then
  // the INVITE.
  const uint64_t trsId = st.mReceived[0].mTrsId;
  const uint64_t inviteId = st.mReceived[1].mTrsId;
  SipMsgId busy = 0;
  // A final refusal moves the INVITE transaction to Completed, where it waits for an ACK.
  ASSERT_EQ(sipTrsMakeResponse(e, 486, inviteId, &busy, nullptr), sipRtn_OK);
  ASSERT_EQ(sipTrsSend(e, inviteId, busy, nullptr, nullptr, nullptr), sipRtn_OK);
  SipTrsState state = sipTrsStateIdle;
  ASSERT_EQ(sipTrsGetState(e, inviteId, &state), sipRtn_OK);
  ASSERT_EQ(state, sipTrsStateCompleted);

  c.mCli.reset();
  int fd = -1;
  // The stack connects to the listening socket by itself once the old connection is gone; the test
  // has not sent the OPTIONS response yet.
  ASSERT_TRUE(pump(st, [&] { return (fd = accept(lsn.fd, nullptr, nullptr)) >= 0; }));
  Sock back(fd);
  // The refused INVITE owes nothing more: it ended with the connection.
  ASSERT_EQ(sipTrsGetState(e, inviteId, &state), sipRtn_OK);
  EXPECT_EQ(state, sipTrsStateTerminated);
  ASSERT_EQ(sipTrsGetState(e, trsId, &state), sipRtn_OK);
  // Still waiting for its answer, so the 200 made below can be sent on it.
  EXPECT_EQ(state, sipTrsStateTrying);
  SipMsgId rsp = 0;
  ASSERT_EQ(sipTrsMakeResponse(e, 200, trsId, &rsp, nullptr), sipRtn_OK);
  ASSERT_EQ(sipTrsSend(e, trsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
  // Read from the new connection, which shows that the response took the Via address and not the
  // closed socket.
  std::string got = recvHead(st, back.fd);
  EXPECT_EQ(got.rfind("SIP/2.0 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("CSeq: 314159 OPTIONS\r\n"), std::string::npos) << got;
}

// A request padded by one long header to exactly total octets.
std::string padded(std::string m, size_t total) {
  // The padding goes in front of this line, so the Content-Length header and the blank line behind
  // it stay as they were.
  const std::string at = "Content-Length: 0\r\n";
  std::string pad = "X-Pad: \r\n";
  // Index 7 is just behind "X-Pad: ", and the empty header is 9 octets long. For a 400-octet
  // message and a total of 61440 that makes 61031 fillers. total must be at least m.size() + 9, or
  // the unsigned subtraction wraps.
  pad.insert(7, total - m.size() - pad.size(), 'x');
  return m.insert(m.find(at), pad);
}

// Writes all of text, driving the stack meanwhile so that neither side waits on the other.
bool sendAll(SipTestStack &st, int fd, const std::string &text) {
  size_t at = 0;
  // MSG_DONTWAIT returns at once when the socket buffer is full. A short write advances at by what
  // was taken, and a failed one is tried again after the stack has had a turn to read.
  return pump(st, [&] {
    ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_DONTWAIT);
    if (n > 0) at += static_cast<size_t>(n);
    return at == text.size();
  });
}

// The texts the stream handed up to the packet reader, sorted: a padded message this long is
// framed whole though the decoder refuses it.
std::vector<std::string> handedUp(SipTestStack &st) {
  // Sorted because joining the two lists loses the order of arrival; a caller expecting several
  // texts has to sort its own list too.
  std::vector<std::string> all;
  for (const auto &r : st.mReceived) all.push_back(r.mText);
  for (const auto &d : st.mDecodeFails) all.push_back(d.mText);
  std::sort(all.begin(), all.end());
  return all;
}

// The stack closed the connection: an end of stream, or a reset when it left octets unread.
bool peerClosed(SipTestStack &st, int fd) {
  char buf[4096];
  // Octets still waiting are read and dropped. Having nothing to read yet is not a close, so errno
  // decides between waiting on and a reset.
  return pump(st, [&] {
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  });
}

// A stack on sockets of its own with one TCP connection accepted from a test socket.
struct Accepted {
  // Must be declared before c: members are built in this order and c is built from st. They are
  // destroyed in reverse, so the client goes before the stack.
  SipTestStack st;
  TcpPeer c;
  SipTpId acc = 0;
  explicit Accepted(const Family &f) : st(ownSockets()), c(st, f) {
    // The latest event at this point is the accepted connection's. If the set-up failed, acc stays
    // 0, and that is what ok() tests.
    if (st.ok() && c.ok()) acc = st.mTpEvents.back().mTpId;
  }
  bool ok() const { return acc != 0; }
};

// A peer that sends a 60 KiB message one octet at a time: each read is framed where it added
// text, so the work grows with the message, not with its square.
TEST(SipTpStreamTest, AMessageTrickledOneOctetPerReadIsFramedOnceInLinearWork) {
  // Checks the cost of framing as well as its result, through the running count of octets the
  // framing code has looked at.
  Accepted a(kV4);
  ASSERT_TRUE(a.ok());
  SipTestStack &st = a.st;
  TcpPeer &c = a.c;
  const std::string req = padded(siptest::request(), 61440);
  // The counter covers all streams so far, so the test uses the difference and not the absolute
  // value.
  const uint64_t before = sipTpFrameExamined();
  for (size_t i = 0; i < req.size(); i++) {
    ASSERT_EQ(write(c.mCli.fd, &req[i], 1), 1);
    // Stepping after each octet makes the stack read it by itself. The 0 leaves the clock alone,
    // so the limit on unfinished messages plays no part.
    st.step(0);
  }
  ASSERT_TRUE(pump(st, [&] { return handedUp(st).size() == 1; }));
  EXPECT_EQ(handedUp(st), std::vector<std::string>{req});
  // Searching each read from the message's start costs about size^2/2 (1.9e9 octets here).
  EXPECT_LT(sipTpFrameExamined() - before, 8 * req.size());
}

// The longest message there may be, read with the next message behind it (the buffer fills
// to its last octet), then a header part that passes it and ends the stream.
TEST_P(SipTpSockTest, TheLongestMessageIsFramedAndAHeaderPartPastItClosesTheStream) {
  Accepted a(GetParam());
  ASSERT_TRUE(a.ok());
  SipTestStack &st = a.st;
  TcpPeer &c = a.c;
  const SipTpId acc = a.acc;
  // Padded to the limit exactly; one octet more would no longer be the longest message allowed.
  const std::string longest = padded(siptest::request(), kSipMsgMaxTextLen);
  const std::string next = withBody(siptest::request("INFO"), "z9hG4bKinfo1", "");
  // Sent as one run so that the start of the second message can arrive in the same read as the end
  // of the first.
  ASSERT_TRUE(sendAll(st, c.mCli.fd, longest + next));
  ASSERT_TRUE(pump(st, [&] { return handedUp(st).size() == 2; }));
  std::vector<std::string> want = {longest, next};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(handedUp(st), want);

  // The header part has no end, and the filler alone is as long as the buffer, so waiting for more
  // could never complete it.
  const std::string over = "OPTIONS sip:b SIP/2.0\r\nX-Pad: " + std::string(kSipTpBuffLen, 'x');
  ASSERT_TRUE(sendAll(st, c.mCli.fd, over));
  EXPECT_TRUE(peerClosed(st, c.mCli.fd));
  EXPECT_TRUE(pump(st, [&] { return tpOf(st, acc) == nullptr; }));
  // Unchanged: the oversized text was dropped with the connection and reached neither the receive
  // nor the decode-failure list.
  EXPECT_EQ(handedUp(st), want);
}

// Each message is timed from its own first octet: a connection whose message stays unfinished
// for the time allowed is closed with one line, one that keeps finishing its messages is not.
TEST_P(SipTpSockTest, AConnectionWhoseMessageStaysUnfinishedIsClosed) {
  // Uses the stack's own clock in steps of one second, so the 32 s limit is crossed without real
  // waiting.
  Accepted a(GetParam());
  ASSERT_TRUE(a.ok());
  SipTestStack &st = a.st;
  TcpPeer &c = a.c;
  const SipTpId acc = a.acc;
  const std::string req = siptest::request();
  const std::string info = withBody(siptest::request("INFO"), "z9hG4bKinfo1", "");
  ASSERT_EQ(write(c.mCli.fd, req.data(), 40), 40);
  // Makes sure the first fragment has been read, and so its time has started, before the clock
  // moves.
  ASSERT_TRUE(pump(st, [&] { return tpOf(st, acc)->mBuffUsedLen == 40; }));
  for (int i = 0; i < 20; i++) st.step(1000);
  // The first message ends 20 s after it began; the next one begins and stops.
  std::string rest = req.substr(40) + info.substr(0, 40);
  ASSERT_EQ(write(c.mCli.fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  ASSERT_TRUE(pump(st, [&] { return st.mReceived.size() == 1; }));
  EXPECT_EQ(st.mReceived[0].mText, req);
  // Now 45 s after the connection's first octet but 25 s into the second message. A limit counted
  // from the start of the connection would have closed it already.
  for (int i = 0; i < 25; i++) st.step(1000);
  ASSERT_NE(tpOf(st, acc), nullptr);
  qtest::LogCapture log(ulog::MIN);
  // Brings the second message to 35 s, past the limit of 32 s.
  for (int i = 0; i < 10; i++) st.step(1000);
  EXPECT_EQ(tpOf(st, acc), nullptr);
  EXPECT_TRUE(peerClosed(st, c.mCli.fd));
  EXPECT_EQ(log.count("message unfinished after 32000 ms (40 octets): connection closed"), 1u)
      << log.text();
  // The unfinished second message was not handed up; the first is still the sole one received.
  EXPECT_EQ(st.mReceived.size(), 1u);
}

// A TCP transport the stack asked for, connected to a listening test socket.
struct ClientConn {
  SipTestStack &st;
  Sock lsn;
  // Holds no descriptor until the constructor has accepted the connection.
  Sock peer{-1};
  SipTpId id = 0;
  SipTpInfo tuple;

  // Returns with both ends connected. The checks are EXPECTs because an ASSERT cannot be used in a
  // constructor, so a test that depends on the peer looks at peer.fd itself.
  ClientConn(SipTestStack &s, const Family &f) : st(s), lsn(f.mAf, SOCK_STREAM) {
    EXPECT_TRUE(siptest::listenOn(lsn, f));
    // The local address is left zero; the stack fills it in once the connection is up.
    memset(&tuple, 0, sizeof(tuple));
    tuple.mProtocol = sipProtocol_tcp;
    tuple.mClusterId = 1;
    snprintf(tuple.mRemoteAddr.mHost.mValue, sizeof(tuple.mRemoteAddr.mHost.mValue), "%s", f.mHost);
    tuple.mRemoteAddr.mHost.mType = f.mType;
    tuple.mRemoteAddr.mPort = portOf(lsn.fd);
    // The search starts here because an earlier transport with the same id may have left a connect
    // event in the log.
    size_t base = st.mTpEvents.size();
    // Success means only that the connection was asked for; the connect event that follows says it
    // is up.
    EXPECT_EQ(sipMakeTp(st.entity(), tuple, &id, uFalse), sipRtn_OK);
    EXPECT_TRUE(pump(st, [&] {
      for (size_t i = base; i < st.mTpEvents.size(); i++)
        if (st.mTpEvents[i].mTpId == id && st.mTpEvents[i].mState == sipTpStateConnect) return true;
      return false;
    }));
    int fd = -1;
    EXPECT_TRUE(pump(st, [&] { return (fd = accept(lsn.fd, nullptr, nullptr)) >= 0; }));
    peer.fd = fd;
  }
  // Valid only while the transport exists. After an event that deletes it, tpOf returns null and
  // this must not be called.
  BkCTCPConn *conn() { return tpOf(st, id)->u.mTCPConn; }
  // Calls the handler the way the socket layer would, so states that are hard to provoke on a real
  // socket can be tested.
  void event(BkCTCPState s) {
    sipCTCPHandleEventFn(st.entity()->mTpEntity->mBkCTCPEntity, conn(), s);
  }
};

TEST_P(SipTpSockTest, RequestedTcpConnectionCarriesBothEndsAndReachesThePeer) {
  const Family f = GetParam();
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  ClientConn c(st, f);
  ASSERT_GE(c.peer.fd, 0);
  SipTpInfo stored;
  ASSERT_EQ(sipGetTpInfo(st.entity(), c.id, &stored), sipRtn_OK);
  EXPECT_EQ(stored.mRemoteAddr.mPort, c.tuple.mRemoteAddr.mPort);
  EXPECT_STREQ(stored.mLocalAddr.mHost.mValue, f.mHost);
  EXPECT_EQ(stored.mLocalAddr.mHost.mType, f.mType);
  sockaddr_storage far;
  socklen_t farLen = sizeof(far);
  // The far end as the peer sees it is the stack's own end, so its port must equal the stored
  // local port.
  ASSERT_EQ(getpeername(c.peer.fd, reinterpret_cast<sockaddr *>(&far), &farLen), 0);
  EXPECT_EQ(stored.mLocalAddr.mPort,
            ntohs(far.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&far)->sin_port
                                           : reinterpret_cast<sockaddr_in6 *>(&far)->sin6_port));
  EXPECT_EQ(stored.mClusterId, 1);

  std::string req = siptest::request();
  // Addresses the transport by its tuple, while the accepted-connection test sends by transport
  // id.
  ASSERT_EQ(sipTpSend(st.entity(), stored, &req[0], static_cast<unsigned>(req.size()), nullptr),
            sipRtn_OK);
  std::string got;
  ASSERT_TRUE(pump(st, [&] {
    char buf[4096];
    ssize_t n = recv(c.peer.fd, buf, sizeof(buf), 0);
    // TCP may deliver the request in several pieces, so they are collected until the full length
    // is there.
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    return got.size() >= req.size();
  }));
  EXPECT_EQ(got, req);

  // The peer's abortive close ends the transport.
  linger lg = {1, 0};
  setsockopt(c.peer.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  c.peer.reset();
  ASSERT_TRUE(pump(st, [&] { return tpOf(st, c.id) == nullptr; }));
  EXPECT_EQ(countEvents(st, c.id, sipTpStateClose) + countEvents(st, c.id, sipTpStateAbort), 1);
}

// What each connection event does to the transport: its state, whether it is reported and
// whether the transport is deleted.
TEST(SipTpSockEventTest, ConnectionEventsFollowTheStateTable) {
  struct Row {
    BkCTCPState mEvent;
    SipTpState mState;
    int mReports;
    bool mDeleted;
  };
  // CLOSE, ABORT and CANCEL delete the transport; FDMAX and BADDATA are reported but keep it.
  // OVERFLOW changes the state without a report. The reserved value and the unknown 42 change
  // nothing, so the state stays Connect.
  const Row rows[] = {
      {bkCTCPStateINIT, sipTpStateInit, 1, false},
      {bkCTCPStateLISTEN, sipTpStateListen, 1, false},
      {bkCTCPStateCLOSE, sipTpStateClose, 1, true},
      {bkCTCPStateABORT, sipTpStateAbort, 1, true},
      {bkCTCPStateCANCEL, sipTpStateCancel, 1, true},
      {bkCTCPStateOVERFLOW, sipTpStateOverflow, 0, false},
      {bkCTCPStateFDMAX, sipTpStateFdMax, 1, false},
      {bkCTCPStateBADDATA, sipTpStateBadData, 1, false},
      {bkCTCPStateRSVD, sipTpStateConnect, 0, false},
      {static_cast<BkCTCPState>(42), sipTpStateConnect, 0, false},
  };
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  for (const Row &r : rows) {
    SCOPED_TRACE(static_cast<int>(r.mEvent));
    // A new connection per row, because a state left behind by one event would affect the next.
    ClientConn c(st, kV4);
    size_t before = st.mTpEvents.size();
    c.event(r.mEvent);
    EXPECT_EQ(st.mTpEvents.size() - before, static_cast<size_t>(r.mReports));
    if (r.mReports == 1) {
      EXPECT_EQ(st.mTpEvents.back().mState, r.mState);
    }
    if (r.mDeleted) {
      EXPECT_EQ(tpOf(st, c.id), nullptr);
      // The transport is already gone, so there is no state to read and nothing to terminate.
      continue;
    }
    ASSERT_NE(tpOf(st, c.id), nullptr);
    EXPECT_EQ(tpOf(st, c.id)->mTpState, r.mState);
    // The same event again reports nothing more (a CONNECTED report always repeats).
    before = st.mTpEvents.size();
    c.event(r.mEvent);
    EXPECT_EQ(st.mTpEvents.size(), before);
    // Ends the surviving transport so that the next row starts without it.
    ASSERT_EQ(sipTermTp(st.entity(), c.id), sipRtn_OK);
  }
}

// Late events for a connection whose transport is gone must not reach whichever transport has
// taken over its id.
TEST(SipTpSockEventTest, CancelAfterAbortReportsAndDeletesOnce) {
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  ClientConn c(st, kV4);
  // Fetched now because conn() goes through the transport, which the abort below deletes.
  BkCTCPConn *conn = c.conn();
  BkCTCPEntity *ent = st.entity()->mTpEntity->mBkCTCPEntity;
  size_t before = st.mTpEvents.size();
  sipCTCPHandleEventFn(ent, conn, bkCTCPStateABORT);
  ASSERT_EQ(st.mTpEvents.size(), before + 1);
  EXPECT_EQ(st.mTpEvents.back().mState, sipTpStateAbort);
  EXPECT_EQ(tpOf(st, c.id), nullptr);
  // The connection no longer names a transport: nothing more happens, even once the slot
  // went to another transport.
  ClientConn other(st, kV4);
  // The id really is reused; without that, the late events below would prove nothing about the new
  // transport.
  EXPECT_EQ(other.id, c.id);
  before = st.mTpEvents.size();
  sipCTCPHandleEventFn(ent, conn, bkCTCPStateCANCEL);
  sipCTCPHandleEventFn(ent, conn, bkCTCPStateABORT);
  char text[] = "x";
  sipCTCPHandleRecvFn(ent, conn, text, 1);
  EXPECT_EQ(st.mTpEvents.size(), before);
  ASSERT_NE(tpOf(st, other.id), nullptr);
  EXPECT_EQ(tpOf(st, other.id)->mTpState, sipTpStateConnect);
  EXPECT_EQ(tpOf(st, other.id)->mIsUsedTp, uFalse);
  // The abort was only simulated and no transport refers to this connection any more, so the test
  // has to end it itself.
  bkCTCPRequestDisConn(ent, conn);
  ASSERT_EQ(sipTermTp(st.entity(), other.id), sipRtn_OK);
}

// The close is expected after a 32 s idle check plus the 5 s set here, about 37 s in. The steps
// bracket that moment: 36.9 s after the third advance, 37.3 s after the fourth.
TEST(SipTpSockIdleTest, IdleUdpTransportClosesAtTheFirstIdleCheckPlusTheTimerValue) {
  SipTestStack st(ownSockets());
  ASSERT_TRUE(st.ok());
  SipEntity *e = st.entity();
  ASSERT_EQ(sipTpSetTermTmrValue(e, 5000), sipRtn_OK);
  SipTpId id = 0;
  ASSERT_EQ(sipOpenServer(e, server(sipProtocol_udp, "127.0.0.1", sipHostType_IPv4), nullptr, &id),
            sipRtn_OK);
  st.advanceMs(100);  // the wheel's first tick starts the checks
  st.advanceMs(32000);
  EXPECT_EQ(countEvents(st, id, sipTpStateClose), 0);
  st.advanceMs(4800);
  EXPECT_EQ(countEvents(st, id, sipTpStateClose), 0);
  st.advanceMs(400);
  EXPECT_EQ(countEvents(st, id, sipTpStateClose), 1);
  // An idle close releases the connection but keeps the transport entry, so the test deletes the
  // entry itself.
  ASSERT_NE(tpOf(st, id), nullptr);
  EXPECT_EQ(tpOf(st, id)->u.mUDPConn, nullptr);
  ASSERT_EQ(st.entity()->mTpEntity->mDeleteTp(tpOf(st, id)), sipRtn_OK);
}

TEST(SipTpSockRelayTest, StackOwnedReadInRelayModeIsRefused) {
  // Default options, so the stack is in relay mode here.
  SipTestStack st;
  ASSERT_TRUE(st.ok());
  SipTp *relay = tpOf(st, st.relayTpId());
  ASSERT_NE(relay, nullptr);
  std::string req = siptest::request();
  BkAddr from;
  memset(static_cast<void *>(&from), 0, sizeof(from));
  ASSERT_EQ(bkUtilSetAddrFromHostName(bkIPvModeV4, "127.0.0.1", &from, 5060), bkRtn_SUCCESS);
  // Calls the transport's read entry directly with a well-formed request, so the refusal comes
  // from the mode and not from the text.
  EXPECT_EQ(relay->mReadPkt(&req[0], static_cast<uint32_t>(req.size()), &from, nullptr),
            sipRtn_BadArg);
  EXPECT_TRUE(st.mReceived.empty());
}

}  // namespace
