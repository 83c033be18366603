// The transport layer in relay mode: pushed text in, relayed text out, the transport table and
// its tuples, and idle termination on the fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;
using siptest::StackOptions;
using siptest::tuple;

// Each test keeps its stack as a local of the test body, so the stack is destroyed before TearDown
// compares the counts. A message still held after that fails the test, so a test that decodes a
// message itself must also delete it.
class SipTpTest : public ::testing::Test {
 protected:
  // The count is taken as a baseline rather than assumed to be zero, so messages held from before
  // do not fail this test.
  void SetUp() override { mHeld = SipTestStack::heldMsgs(); }
  void TearDown() override { EXPECT_EQ(SipTestStack::heldMsgs(), mHeld); }
  unsigned mHeld = 0;
};

TEST_F(SipTpTest, PushedRequestReachesTheApplicationWithReceivedSetToThePushedHost) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  std::string via;
  // The Via is copied to a string inside the hook, while the message id is being delivered, and is
  // checked only after push has returned.
  s.mOnReceive = [&](const siptest::Received &r) { via = siptest::topVia(r.mMsgId); };
  SipTpInfo t = tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.7", 5070, 1);
  std::string text = siptest::request("OPTIONS", "host.example");
  ASSERT_EQ(s.push(text, t), sipRtn_OK);
  ASSERT_EQ(s.mReceived.size(), 1u);
  const siptest::Received &r = s.mReceived[0];
  EXPECT_EQ(r.mUser, sipUserType_App);
  EXPECT_EQ(r.mUserPtr, &s.mAppUser);
  // The received parameter is added to the decoded message only. The text handed up must still
  // equal the pushed text byte for byte.
  EXPECT_EQ(r.mText, text);
  // memcmp covers the whole structure, including padding and the bytes behind the end of a host
  // text, so the tuple has to travel as a full copy and not field by field.
  EXPECT_EQ(memcmp(&r.mTpInfo, &t, sizeof(t)), 0) << "the tuple goes up as pushed";
  EXPECT_NE(via.find("received=198.51.100.7"), std::string::npos) << via;
  EXPECT_NE(via.find("host.example:5060"), std::string::npos) << via;
  SipStatGenValue g;
  ASSERT_EQ(sipGetMsgStatGen(s.entity(), &g, uFalse), sipRtn_OK);
  EXPECT_EQ(g.mReceived, 1u);
}

TEST_F(SipTpTest, PushedRequestReplacesAReceivedParameterAndResponsesStayUnchanged) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  std::vector<std::string> vias;
  s.mOnReceive = [&](const siptest::Received &r) { vias.push_back(siptest::topVia(r.mMsgId)); };
  std::string req = siptest::request();
  // Replacing zero characters is an insertion: the parameter lands just before ";branch" in the
  // Via. The request helper must keep writing a branch, or find returns npos and replace throws.
  req.replace(req.find(";branch"), 0, ";received=203.0.113.1");
  SipTpInfo t = tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.7", 5070);
  ASSERT_EQ(s.push(req, t), sipRtn_OK);
  // A 2xx to INVITE that no transaction holds goes up as it came.
  ASSERT_EQ(s.push(siptest::response(200, "INVITE"), t), sipRtn_OK);
  ASSERT_EQ(vias.size(), 2u);
  // The pushed host wins over the parameter that was already there, and the old value must be gone
  // rather than stand beside the new one.
  EXPECT_NE(vias[0].find("received=198.51.100.7"), std::string::npos) << vias[0];
  EXPECT_EQ(vias[0].find("203.0.113.1"), std::string::npos) << vias[0];
  EXPECT_NE(vias[1].find("received=192.0.2.99"), std::string::npos) << vias[1];
}

TEST_F(SipTpTest, UndecodableTextCallsTheHookCountsAndLeavesNoMessage) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTpInfo t = tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.7", 5070);
  std::string junk = "this is not SIP\r\n\r\n";
  SipRtn rc = s.push(junk, t);
  EXPECT_NE(rc, sipRtn_OK);
  ASSERT_EQ(s.mDecodeFails.size(), 1u);
  // Text that cannot be decoded has no message id, so the hook identifies it by the relay
  // transport id, the raw text and the tuple.
  EXPECT_EQ(s.mDecodeFails[0].mTpId, s.relayTpId());
  EXPECT_EQ(s.mDecodeFails[0].mText, junk);
  EXPECT_EQ(memcmp(&s.mDecodeFails[0].mTpInfo, &t, sizeof(t)), 0);
  EXPECT_TRUE(s.mReceived.empty());
  SipStatGenValue g;
  ASSERT_EQ(sipGetMsgStatGen(s.entity(), &g, uFalse), sipRtn_OK);
  EXPECT_EQ(g.mDecodingFail, 1u);
  // A failed decode counts as a decoding failure only; the received counter stays at zero.
  EXPECT_EQ(g.mReceived, 0u);
}

TEST_F(SipTpTest, BadPushesGetTheirResults) {
  SipTpInfo t = tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.7", 5070);
  std::string text = siptest::request();
  {
    // The two scopes walk through the set-up order. Without sipSetRelay a push gives BadState;
    // with it but without sipMakeRelayTp it gives NotExist. Only after both does a push get as far
    // as its text.
    StackOptions o;
    o.mRelay = false;
    SipTestStack s(o);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.push(text, t), sipRtn_BadState) << "before sipSetRelay";
  }
  {
    StackOptions o;
    o.mRelay = false;
    SipTestStack s(o);
    ASSERT_TRUE(s.ok());
    // The relay function may be empty because nothing is sent here. The lambda captures nothing,
    // which lets it convert to a plain function pointer.
    ASSERT_EQ(sipSetRelay(
                  s.entity(), [](SipEntity *, SipTpId, SipTpInfo, char *, uint32_t) {}, 1),
              sipRtn_OK);
    EXPECT_EQ(s.push(text, t), sipRtn_NotExist) << "before sipMakeRelayTp";
  }
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.push("", t), sipRtn_BadArg);
  EXPECT_EQ(sipTpPushMsg(nullptr, t, &text[0], 10), sipRtn_BadArg);
  // A host text filling its whole field ends nowhere: refused before anything reads it.
  SipTpInfo longHost = t;
  memset(longHost.mRemoteAddr.mHost.mValue, 'a', sizeof(longHost.mRemoteAddr.mHost.mValue));
  EXPECT_EQ(s.push(text, longHost), sipRtn_BadArg);
  SipTpInfo host64 = t;
  // 64 characters with a terminator behind them pass the check that refused the unterminated host,
  // and fail only when the received parameter is written. Hence InternalErr here and BadArg above.
  memset(host64.mRemoteAddr.mHost.mValue, 'b', 64);
  host64.mRemoteAddr.mHost.mValue[64] = '\0';
  EXPECT_EQ(s.push(text, host64), sipRtn_InternalErr) << "no received parameter to write";
  EXPECT_TRUE(s.mReceived.empty());
}

// The received parameter holds an IP address: a longer text is refused before the codec
// sees it, a host name by the codec; the message is left as it was.
TEST_F(SipTpTest, ReceivedParameterRefusesWhatCannotBeWritten) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipMsgId id = 0;
  std::string text = siptest::request();
  // This message belongs to the test, not to the stack, so it needs the sipMsgDelete at the end to
  // bring the held count back.
  ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
  SipTpEntity *te = s.entity()->mTpEntity;
  EXPECT_EQ(te->mSetViaReceived(id, "2001:db8::1"), sipRtn_OK);
  EXPECT_NE(siptest::topVia(id).find("received=2001:db8::1"), std::string::npos);
  // The lengths sit on both sides of the limit: 65 is refused by the length check, 64 passes it
  // and is refused later as no IP address.
  std::string h64(64, 'h'), h65(65, 'h');
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(te->mSetViaReceived(id, h65.c_str()), sipRtn_InternalErr);
    // Both refusals return InternalErr, so the logged length is what shows that the 65 character
    // text was stopped by the length check.
    EXPECT_NE(log.text().find("RemoteAddr String is too long(65)"), std::string::npos);
  }
  EXPECT_EQ(te->mSetViaReceived(id, h64.c_str()), sipRtn_InternalErr);
  // The address written first is still in place after both refusals, so a failed call neither
  // clears nor half writes the parameter.
  EXPECT_NE(siptest::topVia(id).find("received=2001:db8::1"), std::string::npos);
  EXPECT_EQ(te->mSetViaReceived(0, "192.0.2.1"), sipRtn_BadArg);
  sipMsgDelete(id);
}

TEST_F(SipTpTest, SendInRelayModeReachesTheRelayWithTheRelayIdAndTheTuple) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTpInfo t = tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.7", 5070, 2);
  std::string text = "SIP text";
  ASSERT_EQ(sipTpSend(s.entity(), t, &text[0], 8, nullptr), sipRtn_OK);
  ASSERT_EQ(s.mRelayed.size(), 1u);
  EXPECT_EQ(s.mRelayed[0].mTpId, s.relayTpId());
  EXPECT_EQ(s.mRelayed[0].mText, "SIP text");
  EXPECT_EQ(memcmp(&s.mRelayed[0].mTpInfo, &t, sizeof(t)), 0);
  // Address checks: a UDP local domain name, a TCP tuple with an empty local host.
  SipTpInfo dom = tuple(sipProtocol_udp, "lb.example", 5060, "198.51.100.7", 5070);
  EXPECT_EQ(sipTpSend(s.entity(), dom, &text[0], 8, nullptr), sipRtn_BadArg);
  SipTpInfo tcp = tuple(sipProtocol_tcp, "", 0, "198.51.100.7", 5070);
  EXPECT_EQ(sipTpSend(s.entity(), tcp, &text[0], 8, nullptr), sipRtn_OK);
  SipAddress remote = t.mRemoteAddr;
  // The form that takes a transport id and a remote address does not accept the relay transport;
  // relayed text has to be sent with a full tuple.
  EXPECT_EQ(sipTpSend(s.entity(), s.relayTpId(), remote, &text[0], 8), sipRtn_BadArg);
}

TEST_F(SipTpTest, MessageFormAddsContentLengthOverTcpOnly) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  // The text has a body of ten characters and no Content-Length, so any such header in the output
  // was added by the send. TCP is a stream and the receiver needs the length to find the end of
  // the body; a UDP datagram ends it by itself.
  std::string text =
      "MESSAGE sip:bob@b.example SIP/2.0\r\n"
      "Via: SIP/2.0/TCP 192.0.2.10;branch=z9hG4bKx\r\n"
      "To: <sip:bob@b.example>\r\nFrom: <sip:a@a.example>;tag=1\r\n"
      "Call-ID: c1\r\nCSeq: 1 MESSAGE\r\n\r\n0123456789";
  for (SipProtocol p : {sipProtocol_tcp, sipProtocol_udp}) {
    SipMsgId id = 0;
    ASSERT_EQ(sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    SipTpInfo t = tuple(p, "10.0.0.1", 5060, "198.51.100.7", 5070);
    char buff[kSipEncBuffLen];
    unsigned len = 0;
    ASSERT_EQ(sipTpSend(s.entity(), id, t, buff, &len), sipRtn_OK);
    // The string is built from the returned length, so the check does not depend on a terminator
    // in the buffer.
    std::string out(buff, len);
    // Two truth values are compared: for TCP the header must be found, for UDP it must be missing.
    // One line thus checks both rounds of the loop.
    EXPECT_EQ(out.find("Content-Length: 10\r\n") != std::string::npos, p == sipProtocol_tcp) << out;
    EXPECT_EQ(s.mRelayed.back().mText, out);
    sipMsgDelete(id);
  }
}

TEST_F(SipTpTest, RelayTransportIsOneAndStays) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipTpId again = 0, got = 0;
  // The stack already made its relay transport when it was built, so this second call must hand
  // back the same id and not take another slot.
  ASSERT_EQ(sipMakeRelayTp(s.entity(), &again), sipRtn_OK);
  EXPECT_EQ(again, s.relayTpId());
  EXPECT_EQ(s.relayTpId(), 1u);
  ASSERT_EQ(sipGetRelayTp(s.entity(), &got), sipRtn_OK);
  EXPECT_EQ(got, s.relayTpId());
  SipTpInfo info;
  ASSERT_EQ(sipGetTpInfo(s.entity(), got, &info), sipRtn_OK);
  EXPECT_EQ(info.mLocalAddr.mHost.mType, sipHostType_unspec);
  // The relay transport cannot be ended by its id, and the call that ends all TCP transports
  // passes it by as well.
  EXPECT_EQ(sipTermTp(s.entity(), got), sipRtn_BadState);
  EXPECT_EQ(sipTpTermAllTcp(s.entity()), sipRtn_OK);
  EXPECT_EQ(sipGetRelayTp(s.entity(), &got), sipRtn_OK);
}

TEST_F(SipTpTest, IdsTakeTheLowestFreeSlotAndTheTableGrowsByItsStep) {
  StackOptions o;
  // With room for four and the relay transport in slot 1, three TCP transports fit as 2, 3 and 4.
  // The fourth gets id 5 and forces the growth.
  o.mTpNum = 4;
  SipTestStack s(o);
  ASSERT_TRUE(s.ok());
  unsigned maxNum = 0, hold = 0;
  ASSERT_EQ(sipTpGetTpNum(s.entity(), &maxNum, &hold), sipRtn_OK);
  EXPECT_EQ(maxNum, 4u);
  EXPECT_EQ(hold, 1u) << "the relay transport";
  SipTpId ids[4] = {};
  // The remote hosts must differ, because in relay mode a TCP tuple is matched by its remote end
  // and a repeated host would return the existing id.
  const char *remotes[] = {"198.51.100.1", "198.51.100.2", "198.51.100.3", "198.51.100.4"};
  qtest::LogCapture log(ulog::CRIT);
  for (int i = 0; i < 4; i++)
    ASSERT_EQ(
        sipMakeTp(s.entity(), tuple(sipProtocol_tcp, "", 0, remotes[i], 5060), &ids[i], uFalse),
        sipRtn_OK);
  EXPECT_EQ(ids[0], 2u);
  EXPECT_EQ(ids[3], 5u) << "the fifth transport grows the table";
  // The log speaks of 5 growing to 6 while sipTpGetTpNum goes from 4 to 5: the logged size is one
  // above the reported one.
  EXPECT_NE(log.text().find("tpGrowNotifyFn] Grow (5) ->(6)"), std::string::npos) << log.text();
  ASSERT_EQ(sipTpGetTpNum(s.entity(), &maxNum, &hold), sipRtn_OK);
  EXPECT_EQ(maxNum, 5u);
  EXPECT_EQ(hold, 5u);
  ASSERT_EQ(sipTermTp(s.entity(), ids[0]), sipRtn_OK);
  SipTpId next = 0;
  ASSERT_EQ(
      sipMakeTp(s.entity(), tuple(sipProtocol_tcp, "", 0, "198.51.100.9", 5060), &next, uFalse),
      sipRtn_OK);
  // Ids 3, 4 and 5 are still taken, so the freed 2 is the lowest slot. An id kept after its
  // transport has ended can therefore name a different transport later.
  EXPECT_EQ(next, ids[0]) << "a freed id is the next one handed out";
}

TEST_F(SipTpTest, TuplesMatchAsTheirProtocolSays) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  SipTpId a = 0, b = 0;
  // UDP: one local endpoint for every peer; reported to the transaction layer only.
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.1", 1), &a, uFalse),
            sipRtn_OK);
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.2", 2), &b, uFalse),
            sipRtn_OK);
  // Only the remote ends differ between the two calls, so the second finds the first transport
  // instead of making a new one.
  EXPECT_EQ(a, b);
  // TCP in relay mode: the remote end alone.
  SipTpId c = 0, d = 0, x = 0;
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_tcp, "10.0.0.1", 1, "198.51.100.5", 5060), &c, uFalse),
            sipRtn_OK);
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_tcp, "10.0.0.2", 2, "198.51.100.5", 5060), &d, uFalse),
            sipRtn_OK);
  EXPECT_EQ(c, d);
  EXPECT_NE(c, a);
  // TLS finds the TCP transport of the same remote end and cluster; case matters.
  EXPECT_EQ(sipFindTp(e, tuple(sipProtocol_tls, "", 0, "198.51.100.5", 5060), &x), sipRtn_OK);
  EXPECT_EQ(x, c);
  // The same remote end with another cluster number is not a match, though the call before found
  // it without one.
  EXPECT_EQ(sipFindTp(e, tuple(sipProtocol_tcp, "", 0, "198.51.100.5", 5060, 2), &x),
            sipRtn_NotExist);
  // A remote host must be an address for TCP; a domain name is refused.
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_tcp, "", 0, "peer.example", 5060), &x, uFalse),
            sipRtn_BadArg);
  SipTpInfo upper = tuple(sipProtocol_tcp, "", 0, "FE80::1", 5060);
  SipTpInfo lower = tuple(sipProtocol_tcp, "", 0, "fe80::1", 5060);
  ASSERT_EQ(sipMakeTp(e, upper, &x, uFalse), sipRtn_OK);
  // Hosts are compared as text, so two spellings of one IPv6 address are two different ends.
  // Callers have to keep to one spelling.
  EXPECT_EQ(sipFindTp(e, lower, &d), sipRtn_NotExist);
  EXPECT_EQ(sipMakeTp(e, tuple(sipProtocol_udp, "lb.example", 5060, "", 0), &x, uFalse),
            sipRtn_BadArg);
}

TEST_F(SipTpTest, OutsideWordOpensAndClosesTcpTransports) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  SipTpInfo t = tuple(sipProtocol_tcp, "10.0.0.1", 5060, "198.51.100.5", 5062);
  ASSERT_EQ(sipTpSetTpState(e, t, sipTpStateConnect), sipRtn_OK);
  SipTpId id = 0;
  ASSERT_EQ(sipFindTp(e, t, &id), sipRtn_OK);
  SipTpInfo stored;
  ASSERT_EQ(sipGetTpInfo(e, id, &stored), sipRtn_OK);
  // The lookup above passed a tuple with a local address and still matched, since only the remote
  // end counts here.
  EXPECT_EQ(stored.mLocalAddr.mHost.mType, sipHostType_unspec) << "relay drops the local end";
  EXPECT_TRUE(s.mTpEvents.empty()) << "no report on the outside word";
  EXPECT_EQ(sipTpSetTpState(e, t, sipTpStateListen), sipRtn_BadArg);
  SipTpInfo udp = t;
  udp.mProtocol = sipProtocol_udp;
  EXPECT_EQ(sipTpSetTpState(e, udp, sipTpStateClose), sipRtn_BadArg);
  ASSERT_EQ(sipTpSetTpState(e, t, sipTpStateClose), sipRtn_OK);
  // Closing is reported once, unlike connecting, and it also removes the entry, so the second
  // close below finds nothing.
  ASSERT_EQ(s.mTpEvents.size(), 1u);
  EXPECT_EQ(s.mTpEvents[0].mState, sipTpStateClose);
  EXPECT_EQ(s.mTpEvents[0].mTpId, id);
  EXPECT_EQ(sipFindTp(e, t, &id), sipRtn_NotExist);
  EXPECT_EQ(sipTpSetTpState(e, t, sipTpStateClose), sipRtn_NotExist);

  // Every TCP transport goes; the relay transport and UDP stay.
  SipTpId u = 0, c1 = 0, c2 = 0;
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_udp, "10.0.0.1", 5060, "", 0), &u, uFalse), sipRtn_OK);
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_tcp, "", 0, "198.51.100.6", 1), &c1, uFalse), sipRtn_OK);
  ASSERT_EQ(sipMakeTp(e, tuple(sipProtocol_tcp, "", 0, "198.51.100.7", 1), &c2, uFalse), sipRtn_OK);
  // Earlier events are dropped so that the count of two stands for the two TCP transports alone.
  s.mTpEvents.clear();
  ASSERT_EQ(sipTpTermAllTcp(e), sipRtn_OK);
  EXPECT_EQ(s.mTpEvents.size(), 2u);
  unsigned maxNum = 0, hold = 0;
  ASSERT_EQ(sipTpGetTpNum(e, &maxNum, &hold), sipRtn_OK);
  EXPECT_EQ(hold, 2u);
  SipTpInfo info;
  EXPECT_EQ(sipGetTpInfo(e, u, &info), sipRtn_OK);
  EXPECT_EQ(sipGetTpInfo(e, c1, &info), sipRtn_NotExist);
}

TEST_F(SipTpTest, OutsideRelayModeTheRelayOperationsRefuse) {
  StackOptions o;
  o.mRelay = false;
  SipTestStack s(o);
  ASSERT_TRUE(s.ok());
  SipTpInfo t = tuple(sipProtocol_tcp, "", 0, "198.51.100.5", 5062);
  SipTpId id = 0;
  // Without a relay the state calls fail with InternalErr, while making or getting the relay
  // transport answers NotExist.
  EXPECT_EQ(sipTpSetTpState(s.entity(), t, sipTpStateConnect), sipRtn_InternalErr);
  EXPECT_EQ(sipTpTermAllTcp(s.entity()), sipRtn_InternalErr);
  EXPECT_EQ(sipMakeRelayTp(s.entity(), &id), sipRtn_NotExist);
  EXPECT_EQ(sipGetRelayTp(s.entity(), &id), sipRtn_NotExist);
}

TEST_F(SipTpTest, SettersStoreTheirValues) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  ASSERT_EQ(sipTpSetBuffLen(e, 100000, 0), sipRtn_OK);
  // Values out of range are adjusted: 100000 is cut to 65536 and a receive number of 0 becomes 1.
  // A buffer length of 0 is refused instead.
  EXPECT_EQ(e->mTpEntity->mReadBuffLen, 65536u);
  EXPECT_EQ(e->mTpEntity->mReceiveNum, 1u);
  EXPECT_EQ(sipTpSetBuffLen(e, 0, 3), sipRtn_BadArg);
  int u = 0;
  void *p = nullptr;
  EXPECT_EQ(sipTpSetUserPtr(e, s.relayTpId(), nullptr), sipRtn_BadArg);
  ASSERT_EQ(sipTpSetUserPtr(e, s.relayTpId(), &u), sipRtn_OK);
  ASSERT_EQ(sipTpGetUserPtr(e, s.relayTpId(), &p), sipRtn_OK);
  EXPECT_EQ(p, &u);
  EXPECT_EQ(sipTpGetUserPtr(e, 7, &p), sipRtn_NotExist);
  ASSERT_EQ(sipGetTpEntityUserPtr(e, &p), sipRtn_OK);
  EXPECT_EQ(p, e->mTrsEntity) << "the transaction entity sits there";
  // Starting from 1 makes sure that the 0 read back was really written by the getter.
  unsigned v = 1;
  ASSERT_EQ(sipTpSetTermTmrValue(e, 0), sipRtn_OK);
  ASSERT_EQ(sipTpGetTermTmrValue(e, &v), sipRtn_OK);
  EXPECT_EQ(v, 0u);
  // A value of zero does more than store a number: it also switches the terminate timer off.
  EXPECT_EQ(e->mTpEntity->mIsUsedTerminateTimer, uFalse);
}

TEST_F(SipTpTest, IdleTransportEndsOnItsTimerOnTheFakeClock) {
  SipTestStack s;
  ASSERT_TRUE(s.ok());
  SipEntity *e = s.entity();
  ASSERT_EQ(sipTpSetTermTmrValue(e, 60000), sipRtn_OK);
  SipTpInfo t = tuple(sipProtocol_tcp, "", 0, "198.51.100.5", 5062);
  ASSERT_EQ(sipTpSetTpState(e, t, sipTpStateConnect), sipRtn_OK);
  SipTpId id = 0;
  ASSERT_EQ(sipFindTp(e, t, &id), sipRtn_OK);
  // The close is due around 32000 + 60000 = 92000 ms. The clock stops at 91800, where nothing may
  // have happened, and then moves to 92200, where the close must have been reported.
  s.advanceMs(32000 + 60000 - 200);
  EXPECT_TRUE(s.mTpEvents.empty());
  s.advanceMs(400);
  ASSERT_EQ(s.mTpEvents.size(), 1u);
  EXPECT_EQ(s.mTpEvents[0].mTpId, id);
  EXPECT_EQ(s.mTpEvents[0].mState, sipTpStateClose);
  SipTpInfo info;
  // The timer reports the close but leaves the entry and its id in place; the slot is given up
  // only by the sipTermTp that follows.
  EXPECT_EQ(sipGetTpInfo(e, id, &info), sipRtn_OK) << "closed, still in the table";
  // Deleting the transport ends its remaining check: nothing fires on its slot later.
  ASSERT_EQ(sipTermTp(e, id), sipRtn_OK);
  // The list is cleared after the termination, so an event from that call itself does not count.
  // The 200000 ms that follow are more than twice the 92000 of the first close, enough for a
  // leftover timer to show.
  s.mTpEvents.clear();
  s.advanceMs(200000);
  EXPECT_TRUE(s.mTpEvents.empty());
}

}  // namespace
