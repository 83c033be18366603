// The call model's sends on the real transaction layer of a relay-mode test stack: what goes out
// to the load distributor, the transaction's user pointer, and which refusals keep or delete the
// message.
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <string>
#include <vector>

#include "cscf/Vuv/BcmProxy.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

using siptest::SipTestStack;

// Drives the bcmSnd functions against a real transaction layer and inspects the text, the address
// tuple and the transaction that result. Requests are built as text and decoded by the fixture,
// while responses are made from a server transaction that received() obtains by pushing a request
// into the stack. Much of the checking is about ownership: a message belongs to the test until a
// send succeeds or fails late with the delete flag set. Messages that stay with the test go into
// mKept for TearDown, and heldMsgs compared with mBase shows whether any is left over.
SipTpInfo peer() { return siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "192.0.2.10", 5070); }

// Without a line end find gives npos, and substr then returns the whole text.
std::string firstLine(const std::string &t) { return t.substr(0, t.find("\r\n")); }

class BcmProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mStack.ok());
    mUror.mSipEntity = mStack.entity();
    mBase = SipTestStack::heldMsgs();
  }
  void TearDown() override {
    // Only messages the test still owns may be listed here; one that a send has consumed must not
    // be deleted again.
    for (SipMsgId id : mKept) sipMsgDelete(id);
  }
  // A request of our own, as the services build it (no Via: the transaction adds it).
  SipMsgId request(const char *method) {
    std::string m(method);
    std::string text = m +
                       " sip:carol@chicago.example.com SIP/2.0\r\n"
                       "Max-Forwards: 70\r\n"
                       "To: <sip:carol@chicago.example.com>\r\n"
                       "From: <sip:scscf@home.example.com>;tag=88\r\n"
                       "Call-ID: own1@home.example.com\r\n"
                       "CSeq: 1 " +
                       m + "\r\nContent-Length: 0\r\n\r\n";
    return decode(text);
  }
  SipMsgId decode(const std::string &text) {
    // A list keeps its strings at the same address when more are added, so the buffer handed to
    // the decoder stays put as long as the fixture lives.
    mTexts.push_back(text);
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &mTexts.back()[0], static_cast<unsigned>(text.size())), sipRtn_OK);
    return id;
  }
  // A request from the peer; its server transaction as the application user gets it.
  SipTrsId received(const char *method = "OPTIONS", const char *viaHost = "192.0.2.10") {
    size_t before = mStack.mReceived.size();
    EXPECT_EQ(mStack.push(siptest::request(method, viaHost), peer()), sipRtn_OK);
    EXPECT_EQ(mStack.mReceived.size(), before + 1);
    // An ASSERT cannot be used in a function that returns a value, so failure is reported as
    // transaction 0, which the tests check.
    if (mStack.mReceived.size() != before + 1) return 0;
    // The baseline is taken again because the stack may hold messages for the received request;
    // later comparisons should count only what the sends leave behind.
    mBase = SipTestStack::heldMsgs();
    return mStack.mReceived.back().mTrsId;
  }
  // The message still exists.
  static bool alive(SipMsgId id) {
    SipMethod m;
    SipRspCls c;
    unsigned short code;
    // The type, class and code are not used; the lookup succeeds only while the id names an
    // existing message.
    return sipMsgGetType(id, &m, &c, &code) == sipRtn_OK;
  }

  SipTestStack mStack;
  DidUror mUror;
  unsigned mBase = 0;
  std::list<std::string> mTexts;
  std::vector<SipMsgId> mKept;
};

TEST_F(BcmProxyTest, RequestOnANewClientTransaction) {
  SipTpInfo t = peer();
  SipTrsId trs = 0;
  int user = 0;
  SipMsgId id = request("MESSAGE");
  ASSERT_EQ(bcmSndSipReq(mStack.entity(), id, &t, &trs, 0x1207b2c30000002aULL, uTrue, &user),
            uTrue);
  EXPECT_NE(trs, 0u);
  ASSERT_EQ(mStack.mRelayed.size(), 1u);
  EXPECT_EQ(firstLine(mStack.mRelayed[0].mText), "MESSAGE sip:carol@chicago.example.com SIP/2.0");
  // The request was built without a Via. The one found here has the local address of the tuple,
  // and its branch starts with the cookie that RFC 3261 prescribes.
  EXPECT_NE(mStack.mRelayed[0].mText.find("Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK"),
            std::string::npos)
      << mStack.mRelayed[0].mText;
  void *ptr = nullptr;
  ASSERT_EQ(sipTrsGetTrUserPtr(mStack.entity(), trs, &ptr), sipRtn_OK);
  // The context id is stored as the pointer value itself, all 64 bits of it, and replaces the
  // &user passed to the same call.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), 0x1207b2c30000002aULL);

  // A zero context id is refused by the stack and only logged: the request still goes.
  SipTrsId trs2 = 0;
  {
    qtest::LogCapture log(ulog::MIN);
    ASSERT_EQ(bcmSndSipReq(mStack.entity(), request("OPTIONS"), &t, &trs2, 0, uFalse, &user),
              uTrue);
    // The line contains the transaction number, known only after the send, so the expected text is
    // put together here.
    char want[96];
    snprintf(want, sizeof(want), "<bcmSndSipReq> : sipTrsSetTrUserPtr(%lx:%lu) ptr(0) fail. err(6:",
             static_cast<unsigned long>(trs2), static_cast<unsigned long>(trs2));
    EXPECT_TRUE(log.has(want)) << log.text();
  }
  EXPECT_NE(trs2, 0u);
  EXPECT_NE(trs2, trs);
  ASSERT_EQ(mStack.mRelayed.size(), 2u);
  EXPECT_EQ(firstLine(mStack.mRelayed[1].mText), "OPTIONS sip:carol@chicago.example.com SIP/2.0");
  ASSERT_EQ(sipTrsGetTrUserPtr(mStack.entity(), trs2, &ptr), sipRtn_OK);
  // With the zero id refused, the transaction keeps the pointer it was created with.
  EXPECT_EQ(ptr, &user);
}

TEST_F(BcmProxyTest, RequestRefusals) {
  SipTpInfo t = peer();
  SipTrsId trs = 0;
  SipMsgId rsp = decode(siptest::response(200, "OPTIONS"));
  mKept.push_back(rsp);
  {
    qtest::LogCapture log(ulog::MIN);
    // The delete flag is set and the message must survive all the same, because this check comes
    // before the point where the function takes charge of the message.
    EXPECT_EQ(bcmSndSipReq(mStack.entity(), rsp, &t, &trs, 1, uTrue, nullptr), uFalse);
    EXPECT_TRUE(log.has("only SIP request allowed")) << log.text();
  }
  EXPECT_TRUE(alive(rsp)) << "an early refusal leaves the message to its caller";
  SipMsgId req = request("OPTIONS");
  mKept.push_back(req);
  // The next four calls each leave out one argument: message, entity, tuple, and the place for the
  // transaction id. None may consume the request, which is reused throughout.
  EXPECT_EQ(bcmSndSipReq(mStack.entity(), 0, &t, &trs, 1, uTrue, nullptr), uFalse);
  EXPECT_EQ(bcmSndSipReq(nullptr, req, &t, &trs, 1, uTrue, nullptr), uFalse);
  EXPECT_EQ(bcmSndSipReq(mStack.entity(), req, nullptr, &trs, 1, uTrue, nullptr), uFalse);
  EXPECT_EQ(bcmSndSipReq(mStack.entity(), req, &t, nullptr, 1, uTrue, nullptr), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipReq(mStack.entity(), 0x7FFFFFF0, &t, &trs, 1, uTrue, nullptr), uFalse);
    EXPECT_TRUE(log.has("FAIL sipMsgGetType(msgId:0x7ffffff0) rtn(")) << log.text();
  }
  EXPECT_TRUE(alive(req));
  EXPECT_TRUE(mStack.mRelayed.empty());
  EXPECT_EQ(trs, 0u);

  // No transaction can be made: deleted only when asked.
  SipTrsEntity *te = mStack.entity()->mTrsEntity;
  SipTrsRecvMsgFn saved = te->mTrsRecvFn;
  // Without a receive callback the layer creates no transaction, which brings out the sipCreateTrs
  // failure. The callback is put back below so that later sends get past this step.
  te->mTrsRecvFn = nullptr;
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipReq(mStack.entity(), req, &t, &trs, 1, uFalse, nullptr), uFalse);
    EXPECT_TRUE(log.has("FAIL sipCreateTrs() rtn(")) << log.text();
  }
  EXPECT_TRUE(alive(req));
  // Not put into mKept, since the failed send is expected to delete it.
  SipMsgId gone = request("OPTIONS");
  EXPECT_EQ(bcmSndSipReq(mStack.entity(), gone, &t, &trs, 1, uTrue, nullptr), uFalse);
  EXPECT_FALSE(alive(gone));
  te->mTrsRecvFn = saved;

  // The transaction layer refuses the send (a CANCEL without its INVITE): the same.
  SipMsgId cancel = request("CANCEL");
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipReq(mStack.entity(), cancel, &t, &trs, 1, uTrue, nullptr), uFalse);
    EXPECT_TRUE(log.has("FAIL sipTrsSend() rtn(")) << log.text();
  }
  EXPECT_FALSE(alive(cancel));
  SipMsgId kept = request("CANCEL");
  mKept.push_back(kept);
  EXPECT_EQ(bcmSndSipReq(mStack.entity(), kept, &t, &trs, 1, uFalse, nullptr), uFalse);
  EXPECT_TRUE(alive(kept));
  // The caller's transaction id is untouched by all these failures, including those where the send
  // itself was refused.
  EXPECT_EQ(trs, 0u);
  EXPECT_TRUE(mStack.mRelayed.empty());
}

TEST_F(BcmProxyTest, ResponseOnTheServerTransaction) {
  SipTrsId trs = received();
  ASSERT_NE(trs, 0u);
  SipMsgId rsp = 0;
  // The provisional 180 leaves the transaction open, so the final 200 can follow on it further
  // down.
  ASSERT_EQ(sipTrsMakeResponse(mStack.entity(), 180, trs, &rsp, nullptr), sipRtn_OK);
  ASSERT_EQ(bcmSndSipRsp(mStack.entity(), rsp, trs, uTrue, nullptr), uTrue);
  ASSERT_EQ(mStack.mRelayed.size(), 1u);
  EXPECT_EQ(firstLine(mStack.mRelayed[0].mText), "SIP/2.0 180 Ringing");
  EXPECT_STREQ(mStack.mRelayed[0].mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.10")
      << "the transaction's own tuple";
  // With a tuple, on that one.
  SipTpInfo other = siptest::tuple(sipProtocol_udp, "10.0.0.1", 5060, "198.51.100.9", 5090);
  ASSERT_EQ(sipTrsMakeResponse(mStack.entity(), 200, trs, &rsp, nullptr), sipRtn_OK);
  ASSERT_EQ(bcmSndSipRsp(mStack.entity(), rsp, trs, uTrue, &other), uTrue);
  ASSERT_EQ(mStack.mRelayed.size(), 2u);
  EXPECT_EQ(firstLine(mStack.mRelayed[1].mText), "SIP/2.0 200 OK");
  EXPECT_EQ(mStack.mRelayed[1].mTpInfo.mRemoteAddr.mPort, 5090);
  EXPECT_STREQ(mStack.mRelayed[1].mTpInfo.mRemoteAddr.mHost.mValue, "198.51.100.9");
  // Both responses were handed over with the delete flag, so the count must be back at the level
  // noted after the request came in.
  EXPECT_EQ(SipTestStack::heldMsgs(), mBase);
}

TEST_F(BcmProxyTest, ResponseRefusals) {
  SipTrsId trs = received();
  ASSERT_NE(trs, 0u);
  SipMsgId req = request("OPTIONS");
  mKept.push_back(req);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipRsp(mStack.entity(), req, trs, uTrue, nullptr), uFalse);
    EXPECT_TRUE(log.has("only SIP response allowed")) << log.text();
  }
  EXPECT_TRUE(alive(req));
  SipMsgId rsp = 0;
  ASSERT_EQ(sipTrsMakeResponse(mStack.entity(), 200, trs, &rsp, nullptr), sipRtn_OK);
  // Entity, message and transaction are left out in turn. The delete flag is set, yet the same
  // response must still exist afterwards.
  EXPECT_EQ(bcmSndSipRsp(nullptr, rsp, trs, uTrue, nullptr), uFalse);
  EXPECT_EQ(bcmSndSipRsp(mStack.entity(), 0, trs, uTrue, nullptr), uFalse);
  EXPECT_EQ(bcmSndSipRsp(mStack.entity(), rsp, 0, uTrue, nullptr), uFalse);
  EXPECT_TRUE(alive(rsp));
  // An unknown transaction: the send fails, the response goes only when asked.
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipRsp(mStack.entity(), rsp, 9999, uFalse, nullptr), uFalse);
    EXPECT_TRUE(log.has("FAIL sipTrsSend() rtn(")) << log.text();
  }
  EXPECT_TRUE(alive(rsp));
  // The same failure as before with the flag set: now the response is deleted, so it does not
  // belong in mKept.
  EXPECT_EQ(bcmSndSipRsp(mStack.entity(), rsp, 9999, uTrue, nullptr), uFalse);
  EXPECT_FALSE(alive(rsp));
  EXPECT_TRUE(mStack.mRelayed.empty());
}

TEST_F(BcmProxyTest, FinalResponsesMadeAndSent) {
  for (uint16_t code : {483, 500}) {
    // RFC 3261 matches requests to server transactions by the Via sender as well, so a host of its
    // own keeps each round's request from being taken for a repeat of an earlier one.
    SipTrsId trs = received("MESSAGE", code == 483 ? "192.0.2.11" : "192.0.2.12");
    ASSERT_NE(trs, 0u);
    size_t before = mStack.mRelayed.size();
    ASSERT_EQ(bcmSndSipFinalRsp(mStack.entity(), trs, code, nullptr), uTrue);
    ASSERT_EQ(mStack.mRelayed.size(), before + 1);
    EXPECT_EQ(firstLine(mStack.mRelayed.back().mText),
              code == 483 ? "SIP/2.0 483 Too Many Hops" : "SIP/2.0 500 Server Internal Error");
    EXPECT_EQ(SipTestStack::heldMsgs(), mBase);
  }
  SipTrsId trs = received();
  {
    qtest::LogCapture log(ulog::DEB2);
    EXPECT_EQ(bcmSndSipFinalRsp(mStack.entity(), trs, 0, nullptr), uFalse);
    EXPECT_TRUE(log.has("statusCode is zero")) << log.text();
  }
  EXPECT_EQ(bcmSndSipFinalRsp(nullptr, trs, 500, nullptr), uFalse);
  EXPECT_EQ(bcmSndSipFinalRsp(mStack.entity(), 0, 500, nullptr), uFalse);
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipFinalRsp(mStack.entity(), 9999, 500, nullptr), uFalse);
    // 0x270f is 9999 in hexadecimal, the unknown transaction passed in.
    EXPECT_TRUE(log.has("FAIL sipTrsMakeResponse(trsId:0x270f) rtn(")) << log.text();
  }
  EXPECT_EQ(SipTestStack::heldMsgs(), mBase);
  // A response the transaction layer refuses (its record made to name another method): made,
  // refused and deleted.
  SipTrs *t = mStack.entity()->mTrsEntity->mFindTrs(trs);
  ASSERT_NE(t, nullptr);
  // The pushed request was an OPTIONS, so the response made from it no longer agrees with the
  // transaction's record.
  t->mMsgInfo.mMethod = sipMethod_INVITE;
  size_t sent = mStack.mRelayed.size();
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(bcmSndSipFinalRsp(mStack.entity(), trs, 500, nullptr), uFalse);
    EXPECT_TRUE(log.has("FAIL sipTrsSend() rtn(")) << log.text();
  }
  EXPECT_EQ(mStack.mRelayed.size(), sent);
  // The test never sees the id of the response made inside the function, so the number of held
  // messages is what shows that it was deleted.
  EXPECT_EQ(SipTestStack::heldMsgs(), mBase);
}

}  // namespace
