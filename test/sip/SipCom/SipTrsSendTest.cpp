// The send path end to end on the relay test stack: first sendings and retransmissions, the
// branch of requests, the address of responses over UDP, the change to TCP, holding, the ACK to
// a 2xx and the 2xx timers, and the messages the transaction layer builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipTrsFixture.h"
#include "sip/SipCom/SipUtil.h"
#include "support/LogCapture.h"
#include "support/TestData.h"

namespace {

using siptest::StackOptions;
using siptest::TrsEnv;
using V = std::vector<long>;

std::string flow(const char *name) { return qtest::readTestData(std::string("sip/flows/") + name); }

// A server transaction that received text over tuple t, with its summary saved as the receive
// path saves it.
SipTrs *serve(TrsEnv &env, const std::string &text, const SipTpInfo &t = TrsEnv::udp()) {
  // The method and status code are read from the text itself, so one helper serves any request.
  // EXPECT is used instead of ASSERT because gtest's fatal checks need a function that returns
  // void.
  SipMsgId id = env.decode(text);
  SipMethod m = static_cast<SipMethod>(0);
  SipRspCls cls;
  unsigned short code = 0;
  EXPECT_EQ(sipMsgGetType(id, &m, &cls, &code), sipRtn_OK);
  SipTrs *trs = env.make(false, m, t);
  Boolean pass = uFalse;
  EXPECT_EQ(trs->mCtrlMsg(id, uTrue, &pass, nullptr), sipRtn_OK);
  // mCtrlMsg comes first so the state machine has taken the request before a response is asked
  // for. The summary must hold its own copies: the decoded message is deleted just below, and
  // mMakeResponse still has to produce the Vias, To, Call-ID and CSeq later.
  EXPECT_EQ(trs->mSaveMsgInfo(id, uTrue), sipRtn_OK);
  sipMsgDelete(id);
  return trs;
}

// Builds a response from the saved summary and sends it. A successful mSend takes the message
// over, so it is deleted here only when sending fails; deleting it after success would release it
// twice. The first failing code is returned, so a caller can tell a refused build from a refused
// send only by its value.
SipRtn answer(SipTrs *trs, uint16_t code, const char *reason = nullptr) {
  SipMsgId id = 0;
  SipRtn rc = trs->mMakeResponse(code, &id, reason);
  if (rc != sipRtn_OK) return rc;
  rc = trs->mSend(id, uFalse, nullptr, nullptr, nullptr, uFalse);
  if (rc != sipRtn_OK) sipMsgDelete(id);
  return rc;
}

// A client transaction that sent text (its Via added by the send path).
SipTrs *sendRequest(TrsEnv &env, const std::string &text, SipMethod m,
                    const SipTpInfo &t = TrsEnv::udp()) {
  // Each call makes a new client transaction, so two identical texts are two separate requests and
  // not a resend.
  SipTrs *trs = env.make(true, m, t);
  SipMsgId id = env.decode(text);
  // The id is not deleted here, because a successful send takes it over. If the send fails, the
  // message stays held and the fixture's count reports it as well.
  EXPECT_EQ(trs->mSend(id, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  return trs;
}

// A request as the user hands it to the send path: no Via yet.
std::string bare(const char *method, const std::string &extra = "") {
  // The method appears both in the start line and in CSeq, and the two have to agree. Whatever is
  // passed as extra goes before Content-Length and must bring its own CRLF at the end of each
  // line.
  std::string m(method);
  return m + " sip:bob@b.example SIP/2.0\r\n" +
         "Max-Forwards: 70\r\n"
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 " +
         m + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// Collects the values of all headers with this name, in order, joined by "|": two lines "Route: a"
// and "Route: b" give "a|b". An absent header gives an empty string. The leading CRLF in the
// search keeps the start line out and stops a match in the middle of a longer name; the name must
// match in case and be followed by a colon and one space.
std::string sipTrsSendTestHeader(const std::string &text, const std::string &name) {
  std::string out;
  size_t at = 0;
  while ((at = text.find("\r\n" + name + ": ", at)) != std::string::npos) {
    // The 4 is the leading CRLF plus the colon and space, so for "Via" the value starts 7
    // characters after the match.
    size_t from = at + 4 + name.size();
    size_t end = text.find("\r\n", from);
    // A line that starts with a space or tab continues the header above it. The fold stays in the
    // returned value, which is why some expected values below contain "\r\n ".
    while (end != std::string::npos && end + 2 < text.size() &&
           (text[end + 2] == ' ' || text[end + 2] == '\t'))
      end = text.find("\r\n", end + 2);
    if (!out.empty()) out += "|";
    out += text.substr(from, end - from);
    // The search resumes on the CRLF that ended this value, not after it, because the next
    // header's match needs that same CRLF. Skipping it would miss every second of several adjacent
    // headers.
    at = end;
  }
  return out;
}

// Returns what follows "branch=" (7 characters) up to the next semicolon, comma or CR, or to the
// end of the text. "SIP/2.0/UDP h;branch=z9hG4bKa;rport" gives "z9hG4bKa", and a Via without a
// branch gives an empty string.
std::string branchOf(const std::string &via) {
  size_t at = via.find("branch=");
  if (at == std::string::npos) return "";
  size_t end = via.find_first_of(";,\r", at);
  return via.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7);
}

// Compares the number of held messages before and after each test, so a test must delete each
// message it still owns, and must not delete one that a send took over. The TrsEnv is a local of
// the test body and is gone before TearDown runs, so whatever its transactions held should have
// been released by then.
class SipTrsSendTest : public ::testing::Test {
 protected:
  void SetUp() override { mBase = siptest::SipTestStack::heldMsgs(); }
  void TearDown() override { EXPECT_EQ(siptest::SipTestStack::heldMsgs(), mBase) << "a leak"; }
  unsigned mBase = 0;
};

// Follows one server transaction over UDP from its first answer to its end. The 200 must be built
// from the request's headers, kept as encoded text, resent for a repeated request, and given up
// when timer J fires.
TEST_F(SipTrsSendTest, RegisterAnsweredAbsorbedResentAndEndedByJ) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  const std::string reg = flow("02-rfc3665-register.sip");
  SipTrs *trs = serve(env, reg);
  ASSERT_EQ(answer(trs, 200), sipRtn_OK);
  ASSERT_EQ(env.mStack.mRelayed.size(), 1u);
  const std::string ok = env.mStack.mRelayed[0].mText;
  EXPECT_EQ(ok.compare(0, 15, "SIP/2.0 200 OK\r"), 0) << ok;
  EXPECT_EQ(sipTrsSendTestHeader(ok, "Via"), sipTrsSendTestHeader(reg, "Via"));
  EXPECT_NE(sipTrsSendTestHeader(ok, "To").find("<sips:bob@biloxi.example.com>"),
            std::string::npos);
  // RFC 3261 8.2.6.2: a final answer the transaction made gets a To tag of its own.
  EXPECT_NE(sipTrsSendTestHeader(ok, "To").find(">;tag="), std::string::npos) << "tag added";
  EXPECT_EQ(sipTrsSendTestHeader(ok, "Call-ID"), sipTrsSendTestHeader(reg, "Call-ID"));
  EXPECT_EQ(sipTrsSendTestHeader(ok, "CSeq"), "1 REGISTER");
  EXPECT_EQ(sipTrsSendTestHeader(ok, "Content-Length"), "") << "none over UDP";
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  // The transaction keeps the encoded octets, not the message. A resend is that buffer again, so
  // it cannot differ from the first sending, the added To tag included.
  EXPECT_EQ(std::string(trs->mEncBuffer, trs->mEncMsgLen), ok);
  // Sent over UDP to the sent-by port of the top Via at the tuple's host.
  EXPECT_EQ(env.mStack.mRelayed[0].mTpInfo.mRemoteAddr.mPort, 5061);
  EXPECT_STREQ(env.mStack.mRelayed[0].mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.1");
  // Counted and traced once, as a first sending.
  ASSERT_EQ(env.mStack.mTraces.size(), 1u);
  EXPECT_FALSE(env.mStack.mTraces[0].mIsRetrans);
  EXPECT_NE(env.mStack.mTraces[0].mMsgId, 0u);
  // The request again: absorbed, the kept 200 resent.
  Boolean pass = uTrue, retrans = uFalse;
  // The flags start out opposite to what is expected, so the checks fail if the call leaves them
  // unset.
  ASSERT_EQ(env.drive(trs, true, reg, &pass, &retrans), sipRtn_OK);
  EXPECT_FALSE(pass);
  EXPECT_TRUE(retrans);
  ASSERT_EQ(env.mStack.mRelayed.size(), 2u);
  EXPECT_EQ(env.mStack.mRelayed[1].mText, ok);
  SipStatGenValue g;
  ASSERT_EQ(sipGetMsgStatGen(env.mStack.entity(), &g, uFalse), sipRtn_OK);
  // A resend counts in both totals: two messages left, and one of them was a retransmission.
  EXPECT_EQ(g.mSent, 2u);
  EXPECT_EQ(g.mRetransS, 1u);
  env.startClock();
  // Timer J is 64 x T1, which is 64 x 500 = 32000 ms. Stopping at 31900 and then going on by 100
  // shows that the timer fires neither early nor late.
  env.runFor(31900);
  EXPECT_EQ(trs->mTrsState, sipTrsStateCompleted);
  env.runFor(100);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTerminated);
}

// The same INVITE is answered with different codes. The Vias must come back whole for each of
// them, while the Record-Route is copied for 180, 183 and 200, where a dialog can be set up, and
// left out of 100 and 486.
TEST_F(SipTrsSendTest, ResponsesKeepEveryViaAndCopyRecordRouteWhereDue) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  const std::string inv = flow("11-rfc3665-invite-3via-record-route.sip");
  struct Case {
    uint16_t mCode;
    bool mRoutes;
  } cases[] = {{100, false}, {180, true}, {183, true}, {200, true}, {486, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mCode);
    SipTrs *trs = serve(env, inv);
    SipMsgId id = 0;
    ASSERT_EQ(trs->mMakeResponse(c.mCode, &id, nullptr), sipRtn_OK);
    char buf[4096];
    unsigned len = 0;
    ASSERT_EQ(sipMsgEncode(id, buf, sizeof(buf), &len), sipRtn_OK);
    std::string text(buf, len);
    sipMsgDelete(id);
    // Order matters as much as content, because a response finds its way back by taking the Vias
    // from the top. The folds inside the second and third value are expected to survive unchanged.
    EXPECT_EQ(sipTrsSendTestHeader(text, "Via"),
              "SIP/2.0/TCP ss2.biloxi.example.com:5060;branch=z9hG4bK721e4.1|"
              "SIP/2.0/TCP ss1.atlanta.example.com:5060;branch=z9hG4bK2d4790.1\r\n "
              ";received=192.0.2.111|"
              "SIP/2.0/TCP client.atlanta.example.com:5060;branch=z9hG4bK74bf9\r\n "
              ";received=192.0.2.101")
        << text;
    EXPECT_EQ(sipTrsSendTestHeader(text, "Record-Route"),
              c.mRoutes ? "<sip:ss2.biloxi.example.com;lr>|<sip:ss1.atlanta.example.com;lr>" : "");
    EXPECT_EQ(sipTrsSendTestHeader(text, "Content-Length"), "") << "a UDP transaction";
    // The next round serves the same INVITE text again, so this round's transaction is removed
    // first.
    ASSERT_EQ(env.mTe->mDeleteTrs(trs, uTrue), sipRtn_OK);
  }
  // A REGISTER's 200 copies no Record-Route; a TCP transaction's response says its length.
  std::string reg = flow("02-rfc3665-register.sip");
  // The header goes in ahead of Max-Forwards to stay inside the header block. If the flow had no
  // Max-Forwards, insert would throw on npos and the test would stop here.
  reg.insert(reg.find("Max-Forwards"), "Record-Route: <sip:p.example;lr>\r\n");
  // TCP is a byte stream with no message borders, so the receiver needs the length even when the
  // body is empty; a UDP datagram ends by itself.
  SipTrs *r = serve(env, reg, TrsEnv::tcp());
  SipMsgId id = 0;
  ASSERT_EQ(r->mMakeResponse(200, &id, nullptr), sipRtn_OK);
  char buf[4096];
  unsigned len = 0;
  ASSERT_EQ(sipMsgEncode(id, buf, sizeof(buf), &len), sipRtn_OK);
  EXPECT_EQ(sipTrsSendTestHeader(std::string(buf, len), "Record-Route"), "");
  EXPECT_EQ(sipTrsSendTestHeader(std::string(buf, len), "Content-Length"), "0");
  sipMsgDelete(id);
}

// Covers where the reason text comes from: the built-in phrase for the code when the caller gives
// none, and the caller's own text otherwise. Code 199 has no built-in phrase, so it fails with
// NotExist until a reason is passed.
TEST_F(SipTrsSendTest, ReasonPhrases) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = serve(env, siptest::request("MESSAGE"));
  // A null mLine marks a case that must fail. The other lines are compared letter by letter, so a
  // change to a built-in phrase has to be made here too.
  struct Case {
    uint16_t mCode;
    const char *mReason;
    SipRtn mRc;
    const char *mLine;
  } cases[] = {
      {604, nullptr, sipRtn_OK, "SIP/2.0 604 Dose Not Exist Anywhere\r\n"},
      {606, nullptr, sipRtn_OK, "SIP/2.0 606 Not Accetable\r\n"},
      {199, nullptr, sipRtn_NotExist, nullptr},
      {700, nullptr, sipRtn_InvalParam, nullptr},
      {199, "Whatever", sipRtn_OK, "SIP/2.0 199 Whatever\r\n"},
      {0, nullptr, sipRtn_BadArg, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mCode);
    // Taken before the call, so that a message half built by a refused call shows up in this case
    // and not only at the end of the test.
    unsigned held = siptest::SipTestStack::heldMsgs();
    SipMsgId id = 0;
    EXPECT_EQ(trs->mMakeResponse(c.mCode, &id, c.mReason), c.mRc);
    if (c.mLine == nullptr) {
      EXPECT_EQ(siptest::SipTestStack::heldMsgs(), held) << "nothing left behind";
      continue;
    }
    char buf[2048];
    unsigned len = 0;
    ASSERT_EQ(sipMsgEncode(id, buf, sizeof(buf), &len), sipRtn_OK);
    EXPECT_EQ(std::string(buf, len).substr(0, strlen(c.mLine)), c.mLine);
    sipMsgDelete(id);
  }
  // A reason longer than the status line holds is refused, not cut.
  SipMsgId id = 0;
  // The pair fixes the limit at its edge: 129 characters are refused and 128 still fit.
  EXPECT_EQ(trs->mMakeResponse(500, &id, std::string(129, 'r').c_str()), sipRtn_InvalParam);
  EXPECT_EQ(trs->mMakeResponse(500, &id, std::string(128, 'r').c_str()), sipRtn_OK);
  sipMsgDelete(id);
  EXPECT_EQ(trs->mMakeResponse(200, nullptr, nullptr), sipRtn_BadArg);
  // No response to an ACK.
  SipTrs *ack = serve(env, siptest::request("ACK"));
  // An ACK is a request that gets no answer in SIP, so the refusal must come from the
  // transaction's method, although the code 200 is valid.
  EXPECT_EQ(ack->mMakeResponse(200, &id, nullptr), sipRtn_BadArg);
}

// With Via control on, the send path puts its own Via on top of a request that has none. Its
// branch is the key by which answers find the transaction, so it must be well formed, unique, and
// entered in the key table at the time of sending.
TEST_F(SipTrsSendTest, ClientRequestGetsTheRelayBranch) {
  TrsEnv env;  // relay mode, instance 3, tuple cluster 1
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *trs = sendRequest(env, bare("OPTIONS"), sipMethod_OPTIONS);
  ASSERT_EQ(env.mStack.mRelayed.size(), 1u);
  const std::string text = env.mStack.mRelayed[0].mText;
  std::string via = sipTrsSendTestHeader(text, "Via");
  EXPECT_EQ(via.compare(0, 29, "SIP/2.0/UDP 10.0.0.1:5060;bra"), 0) << via;
  std::string br = branchOf(via);
  // 35 characters are the 13 checked next plus 22 more. The first seven, z9hG4bK, are the mark RFC
  // 3261 asks for; v01 and i03 carry the cluster and the instance set up above.
  EXPECT_EQ(br.size(), 35u) << br;
  EXPECT_EQ(br.compare(0, 13, "z9hG4bKv01i03"), 0) << br;
  // The search starts at 13, behind the prefix. The allowed letters, digits, "-" and "_" may all
  // stand in a Via parameter without quotes.
  EXPECT_EQ(
      br.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 13),
      std::string::npos);
  EXPECT_EQ(text.find("zuv_extension"), std::string::npos);
  EXPECT_EQ(trs->mTrsState, sipTrsStateTrying);
  EXPECT_NE(trs->mTrsPIDEntry, nullptr) << "the client key is entered";
  // The summary is taken after the Via was added; the text handed in had none.
  EXPECT_EQ(trs->mMsgInfo.mViaCnt, 1u);
  // A second request gets another branch.
  sendRequest(env, bare("OPTIONS"), sipMethod_OPTIONS);
  // The two texts handed in are identical, so the difference can come only from the branch made
  // for each transaction. With equal branches, an answer could match the wrong one.
  EXPECT_NE(branchOf(sipTrsSendTestHeader(env.mStack.mRelayed[1].mText, "Via")), br);
  // Without Via control the user's Vias go out as they are.
  ASSERT_EQ(sipTrsSetViaControl(env.mStack.entity(), uFalse), sipRtn_OK);
  // This text brings its own Via, unlike bare(). With Via control off nothing is added, so the
  // caller has to supply one.
  sendRequest(env, siptest::request("MESSAGE"), sipMethod_MESSAGE);
  EXPECT_EQ(sipTrsSendTestHeader(env.mStack.mRelayed[2].mText, "Via"),
            "SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK776asdhds");
}

// The comp and sigcomp-id parameters need two things together: a compressed tuple and an instance
// id. The three sendings cover the tuple alone, the id alone, and both, in that order, so the id
// must not be set before the first one.
TEST_F(SipTrsSendTest, ASigCompTupleNamesTheInstanceInTheVia) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTpInfo comp = TrsEnv::udp();
  comp.mIsSigComp = uTrue;
  // Without an instance id the compressed tuple's Via stays plain.
  sendRequest(env, bare("OPTIONS"), sipMethod_OPTIONS, comp);
  ASSERT_EQ(sipSetUUID(env.mStack.entity(), "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6"),
            sipRtn_OK);
  sendRequest(env, bare("OPTIONS"), sipMethod_OPTIONS);  // a plain tuple
  SipTrs *trs = sendRequest(env, bare("OPTIONS"), sipMethod_OPTIONS, comp);
  ASSERT_EQ(env.mStack.mRelayed.size(), 3u);
  EXPECT_EQ(sipTrsSendTestHeader(env.mStack.mRelayed[0].mText, "Via").find("comp"),
            std::string::npos);
  EXPECT_EQ(sipTrsSendTestHeader(env.mStack.mRelayed[1].mText, "Via").find("comp"),
            std::string::npos);
  std::string via = sipTrsSendTestHeader(env.mStack.mRelayed[2].mText, "Via");
  std::string br = branchOf(via);
  // The branch is new for each request, so it is cut out of the sent Via and put back into the
  // expected text. This lets the rest be compared exactly, parameter order included.
  EXPECT_EQ(via, "SIP/2.0/UDP 10.0.0.1:5060;branch=" + br +
                     ";comp=sigcomp;sigcomp-id=\"urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6\"");
  // The relay asks for no quotes; the URN is quoted all the same and the request is sent whole.
  EXPECT_EQ(trs->mTrsState, sipTrsStateTrying);
  // Unquoted when the caller asks for it and the id is a token; a URN stays quoted.
  ASSERT_EQ(sipSetUUID(env.mStack.entity(), "inst-7"), sipRtn_OK);
  SipTrs *t2 = env.make(true, sipMethod_OPTIONS, comp);
  SipMsgId id = env.decode(bare("OPTIONS"));
  // mSetTopVia is called directly to pass a fixed branch and the quoting choice. Nothing is sent,
  // so the message stays with the test and is deleted below.
  ASSERT_EQ(t2->mSetTopVia(id, "z9hG4bKmine", nullptr, nullptr, uFalse), sipRtn_OK);
  SipMsgHdrValue v = {};
  ASSERT_EQ(sipMsgGetHdrValue(id, "Via", &v, 0), sipRtn_OK);
  // "inst-7" has only letters, digits and a hyphen and can stand bare. The URN above contains
  // colons, which a SIP token does not allow.
  EXPECT_EQ(std::string(v.mValue, v.mLength),
            "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKmine;comp=sigcomp;sigcomp-id=inst-7");
  sipMsgDelete(id);
}

// Separates two outcomes that differ in who owns the message afterwards. An error code leaves it
// with the caller; success takes it over, even when the state machine decides that nothing goes
// out.
TEST_F(SipTrsSendTest, FirstSendingRefusalsKeepTheMessage) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *cli = env.make(true, sipMethod_OPTIONS);
  SipMsgId rsp = env.decode(siptest::response(200, "OPTIONS"));
  // Direction is checked first: a client transaction sends no response.
  EXPECT_EQ(cli->mSend(rsp, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_InvalidMsg);
  SipTrs *srv = serve(env, siptest::request("OPTIONS"));
  SipMsgId req = env.decode(bare("OPTIONS"));
  EXPECT_EQ(srv->mSend(req, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_InvalidMsg);
  SipMsgId other = env.decode(siptest::response(200, "MESSAGE"));
  // This one has the right direction but the wrong method: the CSeq says MESSAGE while the
  // transaction belongs to an OPTIONS.
  EXPECT_EQ(srv->mSend(other, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_InvalidMsg);
  EXPECT_NE(cli->mSend(0, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  EXPECT_TRUE(env.mStack.mRelayed.empty());
  // Deleting succeeds only if the refused sends did not release the messages.
  for (SipMsgId id : {rsp, req, other}) EXPECT_EQ(sipMsgDelete(id), sipRtn_OK) << "still there";
  // A response the machine refuses is not sent, the call succeeds and the message is released.
  ASSERT_EQ(answer(srv, 200), sipRtn_OK);
  // The 200 already completed the transaction, so a second final response has no place in it.
  // answer() deletes only on failure and this call succeeds, so the fixture's count shows whether
  // the send path released the 404.
  ASSERT_EQ(answer(srv, 404), sipRtn_OK);
  EXPECT_EQ(env.mStack.mRelayed.size(), 1u);
}

TEST_F(SipTrsSendTest, ResponseAddressFromTheTopViaOverUdp) {
  struct Case {
    const char *mName;
    const char *mVia;
    bool mTcp;
    SipRtn mRc;
    const char *mHost;
    uint16_t mPort;
  } cases[] = {
      {"sent-by port", "SIP/2.0/UDP 192.0.2.10:5080;branch=z9hG4bKa", false, sipRtn_OK,
       "198.51.100.1", 5080},
      {"no port", "SIP/2.0/UDP 192.0.2.10;branch=z9hG4bKa", false, sipRtn_OK, "198.51.100.1", 5060},
      {"rport value", "SIP/2.0/UDP 192.0.2.10:5080;branch=z9hG4bKa;rport=5099", false, sipRtn_OK,
       "198.51.100.1", 5099},
      {"rport empty", "SIP/2.0/UDP 192.0.2.10:5080;branch=z9hG4bKa;rport", false, sipRtn_InvalidMsg,
       nullptr, 0},
      {"maddr", "SIP/2.0/UDP 192.0.2.10:5080;branch=z9hG4bKa;maddr=203.0.113.7", false, sipRtn_OK,
       "203.0.113.7", 5080},
      {"maddr no port", "SIP/2.0/UDP 192.0.2.10;branch=z9hG4bKa;maddr=203.0.113.7;rport=7", false,
       sipRtn_OK, "203.0.113.7", 5060},
      {"tcp", "SIP/2.0/TCP 192.0.2.10:5080;branch=z9hG4bKa;rport=5099", true, sipRtn_OK,
       "198.51.100.1", 5070},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    std::string req = siptest::request("MESSAGE");
    // Moves past "Via: ", which is 5 characters, so that the replace swaps the value of the first
    // Via up to its CRLF and leaves the name in place.
    size_t at = req.find("Via: ") + 5;
    req.replace(at, req.find("\r\n", at) - at, c.mVia);
    SipTrs *trs = serve(env, req, c.mTcp ? TrsEnv::tcp() : TrsEnv::udp());
    SipMsgId id = 0;
    ASSERT_EQ(trs->mMakeResponse(200, &id, nullptr), sipRtn_OK);
    EXPECT_EQ(trs->mSend(id, uFalse, nullptr, nullptr, nullptr, uFalse), c.mRc);
    // The address is worked out before anything is handed to the relay, so a refused Via leaves no
    // sending behind and the message with the caller.
    if (c.mRc != sipRtn_OK) {
      EXPECT_TRUE(env.mStack.mRelayed.empty());
      EXPECT_EQ(sipMsgDelete(id), sipRtn_OK) << "the caller still owns it";
      continue;
    }
    ASSERT_EQ(env.mStack.mRelayed.size(), 1u);
    EXPECT_STREQ(env.mStack.mRelayed[0].mTpInfo.mRemoteAddr.mHost.mValue, c.mHost);
    EXPECT_EQ(env.mStack.mRelayed[0].mTpInfo.mRemoteAddr.mPort, c.mPort);
    // The retransmission goes where the first sending went.
    Boolean pass, retrans;
    // The request must carry the same Via as the one first served, so that it is taken as a
    // repeat. The resend relies on the address already worked out for the first sending.
    ASSERT_EQ(env.drive(trs, true, req, &pass, &retrans), sipRtn_OK);
    ASSERT_EQ(env.mStack.mRelayed.size(), 2u);
    EXPECT_EQ(env.mStack.mRelayed[1].mTpInfo.mRemoteAddr.mPort, c.mPort);
  }
}

// The encoded length of a request with n bytes of padding once the send path has added its Via.
TEST_F(SipTrsSendTest, LongRequestsMoveFromUdpToTcp) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  // Padding changes the length by exactly one octet per character, so a target size can be hit
  // once the size of the rest is known.
  auto padded = [](size_t n) { return bare("MESSAGE", "X-Pad: " + std::string(n, 'p') + "\r\n"); };
  SipTrs *probe = sendRequest(env, padded(100), sipMethod_MESSAGE);
  // The fixed part is measured from a real sending because the send path adds a Via. That Via has
  // the same length each time, as the branch has a fixed size, so padded(1300 - base) encodes to
  // exactly 1300 octets.
  const size_t base = probe->mEncMsgLen - 100;
  ASSERT_EQ(sipTrsSetChgProtocol(env.mStack.entity(), uTrue), sipRtn_OK);
  ASSERT_EQ(sipTrsSetUDPMaxMsgLen(env.mStack.entity(), 1300), sipRtn_OK);
  // The limit itself still fits: 1300 octets stay on UDP, and 1301 below are the first to move.
  SipTrs *stays = sendRequest(env, padded(1300 - base), sipMethod_MESSAGE);
  EXPECT_EQ(stays->mEncMsgLen, 1300u);
  EXPECT_EQ(stays->mTpInfo.mProtocol, sipProtocol_udp);
  // Timer E drives the resending of a request over UDP. After a move to TCP it must be off, while
  // timer F, which ends the wait for an answer, is needed on both.
  EXPECT_NE(stays->mTmrId[sipTrsTimerE], 0u);
  SipTrs *moves = sendRequest(env, padded(1301 - base), sipMethod_MESSAGE);
  EXPECT_EQ(moves->mTpInfo.mProtocol, sipProtocol_tcp);
  const std::string text = env.mStack.mRelayed.back().mText;
  // The change of protocol has to come before the final encoding, since the Via names the
  // transport and TCP needs a Content-Length. A message encoded for UDP and then sent over TCP
  // would be wrong in both.
  EXPECT_EQ(sipTrsSendTestHeader(text, "Via").compare(0, 12, "SIP/2.0/TCP "), 0) << text;
  EXPECT_EQ(sipTrsSendTestHeader(text, "Content-Length"), "0");
  EXPECT_EQ(moves->mTmrId[sipTrsTimerE], 0u) << "no resend over TCP";
  EXPECT_NE(moves->mTmrId[sipTrsTimerF], 0u);
  EXPECT_EQ(env.mStack.mRelayed.back().mTpInfo.mProtocol, sipProtocol_tcp);
  // A response never changes protocol.
  std::string big = siptest::request("MESSAGE");
  big.insert(big.find("Max-Forwards"), "X-Pad: " + std::string(1400, 'p') + "\r\n");
  SipTrs *srv = serve(env, big);
  ASSERT_EQ(answer(srv, 200, std::string(100, 'r').c_str()), sipRtn_OK);
  EXPECT_EQ(srv->mTpInfo.mProtocol, sipProtocol_udp);
}

TEST_F(SipTrsSendTest, TcpGetsAContentLength) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  std::string req = bare("MESSAGE");
  // The header line is 19 characters with its CRLF. The order of these edits matters: the body is
  // appended after the blank line, and only then is Content-Type put in front of that blank line,
  // so both land in the right part.
  req.erase(req.find("Content-Length: 0\r\n"), 19);
  req.insert(req.size(), "hello");
  req.insert(req.find("\r\n\r\n") + 2, "Content-Type: text/plain\r\n");
  sendRequest(env, req, sipMethod_MESSAGE, TrsEnv::tcp());
  ASSERT_EQ(env.mStack.mRelayed.size(), 1u);
  // The length is counted from the body "hello", as the text handed in no longer states one.
  EXPECT_EQ(sipTrsSendTestHeader(env.mStack.mRelayed[0].mText, "Content-Length"), "5");
  sendRequest(env, req, sipMethod_MESSAGE, TrsEnv::udp());
  EXPECT_EQ(sipTrsSendTestHeader(env.mStack.mRelayed[1].mText, "Content-Length"), "")
      << "UDP gets none";
}

// The ACK to a 2xx is sent through the INVITE's transaction but goes to an address of its own, so
// the caller must name the tuple. It is kept for resending, gets no key because nothing answers an
// ACK, and is held for 64 x T1.
TEST_F(SipTrsSendTest, AckToATwoHundred) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  ASSERT_EQ(sipTrsSetAutoResend(env.mStack.entity(), uTrue, uTrue), sipRtn_OK);
  SipTrs *trs = sendRequest(env, bare("INVITE"), sipMethod_INVITE);
  Boolean pass;
  // The 200 must arrive first, since m2XXRcvd is what marks the following ACK as one for a 2xx.
  ASSERT_EQ(env.drive(trs, true, siptest::response(200, "INVITE"), &pass, nullptr), sipRtn_OK);
  ASSERT_EQ(trs->m2XXRcvd, uTrue);
  uint32_t keys = env.mTe->mTrsPID->mHoldEntry;
  SipMsgId ack = env.decode(bare("ACK"));
  // Without a destination the ACK is refused and stays with the caller, which is why the same id
  // can be sent again below.
  EXPECT_EQ(trs->mSend(ack, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_BadArg);
  SipTpInfo to = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "203.0.113.9", 5062);
  char *out = nullptr;
  uint32_t outLen = 0;
  ASSERT_EQ(trs->mSend(ack, uFalse, &out, &outLen, &to, uFalse), sipRtn_OK);
  ASSERT_EQ(env.mStack.mRelayed.size(), 2u);
  // The caller gets back the text as it left, with whatever the send path added.
  EXPECT_EQ(std::string(out, outLen), env.mStack.mRelayed[1].mText);
  EXPECT_STREQ(env.mStack.mRelayed[1].mTpInfo.mRemoteAddr.mHost.mValue, "203.0.113.9");
  EXPECT_EQ(env.mStack.mRelayed[1].mText.compare(0, 4, "ACK "), 0);
  EXPECT_EQ(env.mTe->mTrsPID->mHoldEntry, keys) << "no key for the ACK";
  EXPECT_NE(trs->mAckTmrId, 0u);
  EXPECT_EQ(trs->mIsProcessACK, uTrue);
  // A further 200 is answered with that ACK until 64 x T1.
  Boolean retrans = uFalse;
  ASSERT_EQ(env.drive(trs, true, siptest::response(200, "INVITE"), &pass, &retrans), sipRtn_OK);
  EXPECT_TRUE(retrans);
  // Equal texts show that the kept ACK went out again, and not a newly built one with another
  // branch.
  EXPECT_EQ(env.mStack.mRelayed.back().mText, env.mStack.mRelayed[1].mText);
  env.startClock();
  // The ACK is kept for 64 x 500 = 32000 ms, checked just before and at that time.
  env.runFor(31900);
  EXPECT_NE(trs->mAckTmrId, 0u);
  env.runFor(100);
  EXPECT_EQ(trs->mAckTmrId, 0u);
}

TEST_F(SipTrsSendTest, TwoHundredToInviteStartsItsTimers) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  ASSERT_EQ(sipTrsSetAutoResend(env.mStack.entity(), uTrue, uTrue), sipRtn_OK);
  SipTrs *trs = serve(env, siptest::request("INVITE"));
  ASSERT_EQ(answer(trs, 200), sipRtn_OK);
  // Two timers run side by side: one repeats the 200, the other ends the wait for the ACK.
  EXPECT_NE(trs->m2xxTmrId, 0u);
  EXPECT_NE(trs->mNonAckTmrId, 0u);
  env.startClock();
  // The gap starts at T1 = 500 ms and doubles up to 4000: 500, then +1000 = 1500, +2000 = 3500,
  // +4000 = 7500, and every 4000 after that. The last is 31500, because the next would fall at
  // 35500, past the end of the wait at 32000.
  EXPECT_EQ(env.runFor(31900),
            (V{500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
  env.runFor(100);
  // With no ACK by 32000 ms the user is told once, and the transaction is already terminated when
  // the event arrives.
  ASSERT_EQ(env.mStack.mEvents.size(), 1u);
  EXPECT_EQ(env.mStack.mEvents[0].mEvent, sipTrsEventNoACK);
  EXPECT_EQ(env.mStack.mEvents[0].mState, sipTrsStateTerminated);
}

// A CANCEL has to follow the INVITE hop by hop, so it needs the same top Via, branch included, and
// the same Routes. It is still a transaction of its own with its own CSeq method.
TEST_F(SipTrsSendTest, CancelCarriesTheInvitesTopViaAndRoutes) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  std::string invText = bare(
      "INVITE",
      "Route: <sip:p1.example;lr>\r\nRoute: <sip:p2.example;lr>\r\nRoute: <sip:p3.example;lr>\r\n");
  // Both texts are 16 characters. The unusual 12 makes the later check meaningful: a CANCEL with
  // 70 shows a fresh value and not a copy of the INVITE's.
  invText.replace(invText.find("Max-Forwards: 70"), 16, "Max-Forwards: 12");
  SipTrs *inv = sendRequest(env, invText, sipMethod_INVITE, TrsEnv::tcp());
  ASSERT_EQ(inv->mMsgInfo.mRouteCnt, 3u);
  const std::string invVia = sipTrsSendTestHeader(env.mStack.mRelayed[0].mText, "Via");
  SipMsgId cancel = 0;
  ASSERT_EQ(inv->mMakeCancelMsg(&cancel), sipRtn_OK);
  // The CANCEL's own transaction, as the entity makes it for the INVITE.
  SipTrs *ct = env.make(true, sipMethod_CANCEL, TrsEnv::tcp());
  ct->mMsgInfo = inv->mMsgInfo;
  // The copied summary is stripped of its Via count, and mOrigReq ties the CANCEL to its INVITE.
  // If the send path made a fresh branch here, the comparison with invVia would fail.
  ct->mMsgInfo.mViaCnt = 0;
  ct->mOrigReq = inv->mTrsIdx;
  ASSERT_EQ(ct->mSend(cancel, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  const std::string text = env.mStack.mRelayed.back().mText;
  EXPECT_EQ(text.compare(0, 34, "CANCEL sip:bob@b.example SIP/2.0\r\n"), 0) << text;
  EXPECT_EQ(sipTrsSendTestHeader(text, "Via"), invVia);
  EXPECT_EQ(sipTrsSendTestHeader(text, "Route"),
            "<sip:p1.example;lr>|<sip:p2.example;lr>|<sip:p3.example;lr>");
  EXPECT_EQ(sipTrsSendTestHeader(text, "Max-Forwards"), "70");
  EXPECT_EQ(sipTrsSendTestHeader(text, "CSeq"), "314159 CANCEL");
  EXPECT_EQ(sipTrsSendTestHeader(text, "Call-ID"), "a84b4c76e66710@pc33.a.example");
  EXPECT_EQ(sipTrsSendTestHeader(text, "From"), "<sip:alice@a.example>;tag=1928301774");
  EXPECT_NE(sipTrsSendTestHeader(text, "To").find("sip:bob@b.example"), std::string::npos);
  // The INVITE's To had no tag, and the CANCEL must repeat it as it was sent.
  EXPECT_EQ(sipTrsSendTestHeader(text, "To").find("tag="), std::string::npos);
  EXPECT_EQ(sipTrsSendTestHeader(text, "Content-Length"), "0");
}

TEST_F(SipTrsSendTest, AckToANon2xxCarriesTheResponsesToAndTheSavedVia) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipTrs *inv = sendRequest(env, bare("INVITE"), sipMethod_INVITE);
  const std::string invVia = sipTrsSendTestHeader(env.mStack.mRelayed[0].mText, "Via");
  SipMsgId busy = env.decode(siptest::response(486, "INVITE"));
  Boolean pass;
  ASSERT_EQ(inv->mCtrlMsg(busy, uTrue, &pass, nullptr), sipRtn_OK);
  SipMsgId ack = 0;
  // The response is required because the To tag can come only from it. Id 0 must fail and leave
  // the INVITE's transaction usable for the next call.
  EXPECT_EQ(inv->mMakeNon2xxACK(0, &ack), sipRtn_BadArg);
  ASSERT_EQ(inv->mMakeNon2xxACK(busy, &ack), sipRtn_OK);
  sipMsgDelete(busy);
  // No tuple is passed, unlike for the ACK to a 2xx: this ACK belongs to the INVITE's transaction
  // and takes the same way.
  ASSERT_EQ(inv->mSend(ack, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  const std::string text = env.mStack.mRelayed.back().mText;
  EXPECT_EQ(text.compare(0, 28, "ACK sip:bob@b.example SIP/2."), 0) << text;
  EXPECT_EQ(sipTrsSendTestHeader(text, "To"), "<sip:bob@b.example>;tag=a6c85cf");
  EXPECT_EQ(sipTrsSendTestHeader(text, "CSeq"), "314159 ACK");
  // The next hop matches this ACK to the INVITE by the branch, so a new Via would leave it
  // repeating the 486.
  EXPECT_EQ(sipTrsSendTestHeader(text, "Via"), invVia);
  EXPECT_EQ(inv->mIsProcessACK, uTrue);
  // The 486 again: the ACK is resent.
  Boolean retrans = uFalse;
  ASSERT_EQ(env.drive(inv, true, siptest::response(486, "INVITE"), &pass, &retrans), sipRtn_OK);
  EXPECT_TRUE(retrans);
  EXPECT_EQ(env.mStack.mRelayed.back().mText, text);
  SipMsgId tr = 0;
  // Building the 100 does not send it, so the message belongs to the test and is deleted.
  ASSERT_EQ(inv->mMake100Trying(&tr), sipRtn_OK);
  sipMsgDelete(tr);
}

// RFC 3261 9.1 and 17.1.1.3: the CANCEL and the ACK to a non-2xx name the Request-URI of the
// INVITE as it left, parameters the typed URI has no field for included.
TEST_F(SipTrsSendTest, CancelAndAckNameTheInvitesRequestUriAsSent) {
  const char *uri = "sip:bob@b.example;ob;pn-provider=apns;x=1";
  std::string invText = bare("INVITE");
  // Everything before " SIP/2.0" is replaced, so method and URI are swapped while the version and
  // the headers stay.
  invText.replace(0, invText.find(" SIP/2.0"), std::string("INVITE ") + uri);
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "CANCEL" : "ACK");
    TrsEnv env;
    ASSERT_TRUE(env.mStack.ok());
    SipTrs *inv = sendRequest(env, invText, sipMethod_INVITE);
    ASSERT_EQ(
        env.mStack.mRelayed.back().mText.compare(0, 7 + strlen(uri), "INVITE " + std::string(uri)),
        0);
    SipMsgId req = 0;
    if (cancel) {
      ASSERT_EQ(inv->mMakeCancelMsg(&req), sipRtn_OK);
    } else {
      SipMsgId busy = env.decode(siptest::response(486, "INVITE"));
      Boolean pass;
      ASSERT_EQ(inv->mCtrlMsg(busy, uTrue, &pass, nullptr), sipRtn_OK);
      ASSERT_EQ(inv->mMakeNon2xxACK(busy, &req), sipRtn_OK);
      sipMsgDelete(busy);
    }
    char text[4096];
    unsigned len = 0;
    ASSERT_EQ(sipMsgEncode(req, text, sizeof(text), &len), sipRtn_OK);
    // Compares the whole first line, so that a lost, reordered or rewritten parameter shows.
    EXPECT_EQ(std::string(text, len).substr(0, std::string(text, len).find("\r\n")),
              std::string(cancel ? "CANCEL " : "ACK ") + uri + " SIP/2.0");
    SipMethod m = sipMethod_INVITE;
    SipRspCls cls = sipRspCls_none;
    unsigned short code = 0;
    ASSERT_EQ(sipMsgGetType(req, &m, &cls, &code), sipRtn_OK);
    EXPECT_EQ(m, cancel ? sipMethod_CANCEL : sipMethod_ACK);
    // What the dialog layer's ACK takes: the same text, also once the ACK went out on the
    // transaction and its text is the one kept.
    if (!cancel) {
      // From here the kept text starts with ACK and no longer with INVITE, yet the URI must still
      // be readable from it. That holds for the ACK to a non-2xx, which names the INVITE's URI;
      // the next test has the ACK to a 2xx, which does not.
      ASSERT_EQ(inv->mSend(req, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
    }
    char got[128];
    ASSERT_EQ(sipTrsGetSentReqUri(env.mStack.entity(), inv->mTrsIdx, got, sizeof(got)), sipRtn_OK);
    EXPECT_STREQ(got, uri);
    // The ACK went to the transaction with its send, while the CANCEL was built but never sent and
    // is still the test's.
    if (cancel) sipMsgDelete(req);
  }
}

// The INVITE's Request-URI read back: a buffer one short of it, a transaction of another
// method, one that has sent nothing, one whose 2xx ACK is the kept text, and no transaction.
TEST_F(SipTrsSendTest, TheSentRequestUriIsReadOnlyFromAnInvitesText) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  SipTrs *inv = sendRequest(env, bare("INVITE"), sipMethod_INVITE);
  SipTrs *msg = sendRequest(env, bare("MESSAGE"), sipMethod_MESSAGE);
  SipTrs *idle = env.make(true, sipMethod_INVITE);
  SipTrs *acked = sendRequest(env, bare("INVITE"), sipMethod_INVITE);
  // Sets by hand the state left by an ACK to a 2xx: the flag, the method in the summary, and the
  // ACK as the kept text. Its URI is the contact's, so returning it as the INVITE's would be
  // wrong.
  acked->m2XXRcvd = uTrue;
  acked->mMsgInfo.mMethod = sipMethod_ACK;
  TrsEnv::keep(acked, "ACK sip:bob@contact.b.example SIP/2.0\r\nContent-Length: 0\r\n\r\n");
  char uri[64];
  // The URI has 17 characters and the buffer needs room for the terminating zero too: 18 fits, and
  // 17 gives ResourceLimit. A length of 0 is treated as a bad argument instead.
  const size_t len = strlen("sip:bob@b.example");
  struct Case {
    const char *mName;
    SipTrsId mTrs;
    uint32_t mLen;
    SipRtn mRc;
  } cases[] = {
      {"fits", inv->mTrsIdx, static_cast<uint32_t>(len + 1), sipRtn_OK},
      {"one short", inv->mTrsIdx, static_cast<uint32_t>(len), sipRtn_ResourceLimit},
      {"no room", inv->mTrsIdx, 0, sipRtn_BadArg},
      {"MESSAGE", msg->mTrsIdx, sizeof(uri), sipRtn_NotExist},
      {"nothing sent", idle->mTrsIdx, sizeof(uri), sipRtn_NotExist},
      {"ACK of a 2xx kept", acked->mTrsIdx, sizeof(uri), sipRtn_NotExist},
      {"no transaction", 0x7ffffff0u, sizeof(uri), sipRtn_NotExist},
      {"id 0", 0, sizeof(uri), sipRtn_BadArg},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    // Refilled for each case, so that a failing call which writes part of the URI is noticed.
    strcpy(uri, "untouched");
    EXPECT_EQ(sipTrsGetSentReqUri(e, c.mTrs, uri, c.mLen), c.mRc);
    EXPECT_STREQ(uri, c.mRc == sipRtn_OK ? "sip:bob@b.example" : "untouched");
  }
  EXPECT_EQ(sipTrsGetSentReqUri(nullptr, inv->mTrsIdx, uri, sizeof(uri)), sipRtn_BadArg);
}

// Probes the sizes a request may have and still be summarised. Too many or too large routing
// headers fail the save, because a response built without them would go astray; an overlong
// P-Trc-Info is merely left out.
TEST_F(SipTrsSendTest, SummaryLimits) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  struct Case {
    const char *mName;
    std::string mExtra;
    SipRtn mRc;
  } cases[] = {
      // RFC 4475's long request comes through 34 proxies.
      {"35 Vias",
       [] {
         // These 34 and the one already in the request make 35.
         std::string v;
         for (int i = 0; i < 34; i++)
           v += "Via: SIP/2.0/UDP h" + std::to_string(i) + ".example;branch=z9hG4bK" +
                std::to_string(i) + "\r\n";
         return v;
       }(),
       sipRtn_OK},
      {"a Via of 600",
       "Via: SIP/2.0/UDP h.example;branch=z9hG4bKx;x=" + std::string(560, 'v') + "\r\n", sipRtn_OK},
      {"Vias of 5,200 octets",
       [] {
         // Each value is 40 characters plus 480 of padding, 520 in all, so ten make 5200. One Via
         // of 600 passes above, so it is the total that is too large here, not a single value.
         std::string v;
         for (int i = 0; i < 10; i++)
           v += "Via: SIP/2.0/UDP h.example;branch=z9hG4bK" + std::to_string(i) +
                ";x=" + std::string(480, 'v') + "\r\n";
         return v;
       }(),
       sipRtn_ResourceLimit},
      {"a Record-Route of 130", "Record-Route: <sip:" + std::string(121, 'r') + ";lr>\r\n",
       sipRtn_InternalErr},
      {"a Record-Route of 127", "Record-Route: <sip:" + std::string(118, 'r') + ";lr>\r\n",
       sipRtn_OK},
      {"11 Record-Routes",
       [] {
         // One more than the 10 entries the summary takes.
         std::string v;
         for (int i = 0; i < 11; i++)
           v += "Record-Route: <sip:p" + std::to_string(i) + ".example;lr>\r\n";
         return v;
       }(),
       sipRtn_ResourceLimit},
      {"P-Trc-Info of 200", "P-Trc-Info: " + std::string(200, 't') + "\r\n", sipRtn_OK},
      {"P-Trc-Info of 20", "P-Trc-Info: " + std::string(20, 't') + "\r\n", sipRtn_OK},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mName);
    std::string req = siptest::request("MESSAGE");
    req.insert(req.find("Max-Forwards"), c.mExtra);
    SipMsgId id = env.decode(req);
    SipTrs *trs = env.make(false, sipMethod_MESSAGE);
    EXPECT_EQ(trs->mSaveMsgInfo(id, uTrue), c.mRc);
    // Checked for the refused cases as well: a save that fails must still leave the count within
    // its array.
    EXPECT_LE(trs->mMsgInfo.mRouteCnt, 10u);
    if (c.mRc == sipRtn_OK) {
      // What the summary builds carries every Via, in order.
      SipMsgId made = 0;
      // A message is built back from the summary alone and compared with the original, so a Via
      // that was cut, merged or put out of order shows up here.
      ASSERT_EQ(trs->mMakeMsg(&made, uFalse), sipRtn_OK);
      unsigned want = 0, got = 0;
      ASSERT_EQ(sipMsgGetHdrValueCount(id, "Via", &want), sipRtn_OK);
      ASSERT_EQ(sipMsgGetHdrValueCount(made, "Via", &got), sipRtn_OK);
      EXPECT_EQ(got, want);
      for (unsigned i = 0; i < want && i < got; i++) {
        SipMsgHdrValue a = {nullptr, 0}, b = {nullptr, 0};
        ASSERT_EQ(sipMsgGetHdrValue(id, "Via", &a, i), sipRtn_OK);
        ASSERT_EQ(sipMsgGetHdrValue(made, "Via", &b, i), sipRtn_OK);
        EXPECT_EQ(std::string(a.mValue, a.mLength), std::string(b.mValue, b.mLength)) << i;
      }
      sipMsgDelete(made);
    }
    if (c.mExtra.compare(0, 10, "P-Trc-Info") == 0) {
      // The size tested is that of the whole header line: 214 for the long value and 34 for the
      // short one. The long value must be dropped entirely, not cut, and the save still succeeds.
      EXPECT_EQ(strlen(trs->mMsgInfo.mPTrcInfo), c.mExtra.size() > 100 ? 0u : 20u);
      EXPECT_EQ(trs->mMsgInfo.mViaCnt, 1u) << "the rest is kept";
    }
    sipMsgDelete(id);
  }
  SipTrs *trs = env.make(false, sipMethod_MESSAGE);
  EXPECT_EQ(trs->mSaveMsgInfo(0, uTrue), sipRtn_BadArg);
}

// A transaction moved to a relay TCP tuple whose transport is not up yet: its request waits
// (not counted, not traced, its key entered), the hold timer finds the transport still down and
// waits again; once the outside party sets the connection up (which reports no event) the next
// hold check sends it, counted and traced as a retransmission.
TEST_F(SipTrsSendTest, HeldUntilTheTransportIsSetUp) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  ASSERT_EQ(sipTrsSetTimeVal(env.mStack.entity(), sipTrsTimerHoldMsg, 2000), sipRtn_OK);
  SipTrs *trs = env.make(true, sipMethod_OPTIONS);
  // The transaction is moved before it sends anything, so its first sending already meets a
  // transport that is down.
  env.moveToDownTcp(trs);
  SipMsgId id = env.decode(bare("OPTIONS"));
  // Holding counts as success: the transaction takes the message over, and the caller must neither
  // delete nor resend it.
  ASSERT_EQ(trs->mSend(id, uFalse, nullptr, nullptr, nullptr, uFalse), sipRtn_OK);
  EXPECT_TRUE(env.mStack.mRelayed.empty());
  EXPECT_TRUE(env.mStack.mTraces.empty()) << "traced when it leaves";
  EXPECT_EQ(trs->mIsHold, uTrue);
  EXPECT_NE(trs->mTmrId[sipTrsTimerHoldMsg], 0u);
  EXPECT_NE(trs->mTrsPIDEntry, nullptr) << "its answers will match";
  SipStatGenValue g;
  ASSERT_EQ(sipGetMsgStatGen(env.mStack.entity(), &g, uFalse), sipRtn_OK);
  EXPECT_EQ(g.mSent, 0u);
  env.startClock();
  {
    // The capture lives only in this block, so the log line must come from the first hold check at
    // 2000 ms.
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(env.runFor(2000), V{}) << "still down: held again";
    EXPECT_TRUE(log.has("SipTrs::sHoldMsgTimeOut] SipTpObjRef="));
  }
  ASSERT_EQ(env.setUp(), sipRtn_OK);
  // Times are counted from startClock, not from this call. Setting the transport up sends nothing
  // by itself, so the request leaves at the second hold check, 2000 + 2000 = 4000.
  EXPECT_EQ(env.runFor(2000), V{4000});
  EXPECT_EQ(env.mStack.mRelayed[0].mText.compare(0, 8, "OPTIONS "), 0);
  EXPECT_EQ(
      sipTrsSendTestHeader(env.mStack.mRelayed[0].mText, "Via").compare(0, 12, "SIP/2.0/TCP "), 0);
  // The held request was encoded for the TCP tuple, so Via and Content-Length already fit the
  // transport it leaves on.
  EXPECT_EQ(sipTrsSendTestHeader(env.mStack.mRelayed[0].mText, "Content-Length"), "0");
  EXPECT_EQ(trs->mIsHold, uFalse);
  ASSERT_EQ(env.mStack.mTraces.size(), 1u);
  EXPECT_TRUE(env.mStack.mTraces[0].mIsRetrans);
  EXPECT_EQ(env.mStack.mTraces[0].mText, env.mStack.mRelayed[0].mText);
  ASSERT_EQ(sipGetMsgStatGen(env.mStack.entity(), &g, uFalse), sipRtn_OK);
  EXPECT_EQ(g.mSent, 1u);
  EXPECT_EQ(g.mRetransS, 1u);
}

}  // namespace

namespace {

// The RFC 3665 REGISTER pushed in through the stack and answered by its user: the 200 leaves
// with the request's Via, the same text again is absorbed and the kept 200 resent, and timer J
// ends the transaction over UDP. The RFC 3665 INVITE with three Vias gets its 180 with all
// three and both Record-Routes.
TEST_F(SipTrsSendTest, PushedRequestsAnsweredThroughTheirTransactions) {
  TrsEnv env;
  ASSERT_TRUE(env.mStack.ok());
  SipEntity *e = env.mStack.entity();
  uint16_t code = 200;
  // The handler answers each request as soon as it is delivered. It captures code by reference, so
  // setting the variable later changes the answer to the next request.
  env.mStack.mOnReceive = [e, &code](const siptest::Received &r) {
    SipMsgId rsp = 0;
    ASSERT_EQ(sipTrsMakeResponse(e, code, r.mTrsId, &rsp, nullptr), sipRtn_OK);
    ASSERT_EQ(sipTrsSend(e, r.mTrsId, rsp, nullptr, nullptr, nullptr), sipRtn_OK);
  };
  const std::string reg = flow("02-rfc3665-register.sip");
  // Unlike serve(), this goes in through the transport, so the transaction is made by the stack
  // and known here only by its id.
  ASSERT_EQ(env.mStack.push(reg, TrsEnv::udp()), sipRtn_OK);
  ASSERT_EQ(env.mStack.mReceived.size(), 1u);
  uint32_t trsId = static_cast<uint32_t>(env.mStack.mReceived[0].mTrsId);
  ASSERT_EQ(env.mStack.mRelayed.size(), 1u);
  const std::string ok = env.mStack.mRelayed[0].mText;
  EXPECT_EQ(ok.compare(0, 16, "SIP/2.0 200 OK\r\n"), 0) << ok;
  // The transport noted the address the request came from on its top Via.
  EXPECT_EQ(sipTrsSendTestHeader(ok, "Via"),
            sipTrsSendTestHeader(reg, "Via") + ";received=198.51.100.1");
  EXPECT_EQ(env.mStack.mRelayed[0].mTpInfo.mRemoteAddr.mPort, 5061);
  ASSERT_EQ(env.mStack.push(reg, TrsEnv::udp()), sipRtn_OK);
  // The repeat is answered by the transaction and never reaches the handler; a second delivery
  // would also have built a second response.
  EXPECT_EQ(env.mStack.mReceived.size(), 1u) << "absorbed";
  ASSERT_EQ(env.mStack.mRelayed.size(), 2u);
  EXPECT_EQ(env.mStack.mRelayed[1].mText, ok);
  SipTrsState st = sipTrsStateIdle;
  ASSERT_EQ(sipTrsGetState(e, trsId, &st), sipRtn_OK);
  EXPECT_EQ(st, sipTrsStateCompleted);
  env.startClock();
  env.runFor(32000);
  // The id can still be asked for after timer J has fired, and it reports the terminated state.
  ASSERT_EQ(sipTrsGetState(e, trsId, &st), sipRtn_OK);
  EXPECT_EQ(st, sipTrsStateTerminated);

  // The handler now answers with 180. The INVITE's sending is the third, after the 200 and its
  // resend.
  code = 180;
  const std::string inv = flow("11-rfc3665-invite-3via-record-route.sip");
  ASSERT_EQ(env.mStack.push(inv, TrsEnv::udp()), sipRtn_OK);
  ASSERT_EQ(env.mStack.mRelayed.size(), 3u);
  const std::string ringing = env.mStack.mRelayed[2].mText;
  EXPECT_EQ(ringing.compare(0, 21, "SIP/2.0 180 Ringing\r\n"), 0) << ringing;
  std::string vias = sipTrsSendTestHeader(inv, "Via");
  EXPECT_EQ(sipTrsSendTestHeader(ringing, "Via"),
            vias.insert(vias.find('|'), ";received=198.51.100.1"));
  EXPECT_EQ(sipTrsSendTestHeader(ringing, "Record-Route"),
            "<sip:ss2.biloxi.example.com;lr>|<sip:ss1.atlanta.example.com;lr>");
}

}  // namespace
