// Sends of a transaction context captured at the relay: Record-Route by method toward the next
// hop, copies to two application servers carrying service legs 0 and 1, failed sends leaving no
// transaction and no message, and the charging headers of a leg.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QalmTrEnv.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

using qalmtrtest::far;
using qalmtrtest::farRequest;
using qalmtrtest::TrEnv;

// The values of one header in a relayed text, in order.
std::vector<std::string> headerLines(const std::string &text, const std::string &name) {
  std::vector<std::string> out;
  // The key begins with the line break before the name, so "Route" cannot match inside
  // "Record-Route" and the start line is never taken for a header. The name must be followed by a
  // colon and one space, in the same letter case.
  const std::string key = "\r\n" + name + ": ";
  // The search goes on one character after the last match, which leaves the line break ending that
  // value in place; it is also the start of the key when the next line carries the same header.
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t from = at + key.size();
    out.push_back(text.substr(from, text.find("\r\n", from) - from));
  }
  return out;
}

// The helpers here build what a send needs: a context holding its saved request, a copy of that
// request to hand over, the URI expected in Route or Record-Route, and a routing answer naming an
// address.
class QalmTrSendTest : public TrEnv {
 protected:
  // A context of a pushed request with a Record-Route of the far end's proxy.
  BcmSTrCTX *context(const char *method, const char *extra = "") {
    // The branch is the magic cookie plus the method, so contexts of different methods in one test
    // stay separate transactions. A second context of the same method in one test would carry the
    // same branch.
    BcmSTrCTX *c = pushNew(
        farRequest(method, std::string("Record-Route: <sip:p1.atlanta.example.com;lr>\r\n") + extra,
                   std::string("z9hG4bK") + method));
    // Only the first letter decides: S gives SUBSCRIBE, R gives REFER and the rest MESSAGE. A
    // REGISTER passed here would be marked REFER.
    if (c != nullptr)
      c->mMethod = method[0] == 'S'   ? sipMethod_SUBSCRIBE
                   : method[0] == 'R' ? sipMethod_REFER
                                      : sipMethod_MESSAGE;
    return c;
  }
  SipMsgId copyOf(BcmSTrCTX *c) {
    // The context keeps its saved request and the send is given a message of its own. If the copy
    // fails, the expectation is recorded and 0 is returned.
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgCopy(c->mSaveMsg, &id), sipRtn_OK);
    return id;
  }
  std::string myUri(const BcmSTrCTX *c, bool svc, uint8_t leg) {
    // The port follows the side of the context, the originating port for an originating one and
    // the terminating port otherwise, so a request coming back arrives on the side that sent it.
    return "<sip:" + userPart(c, svc, leg) + "@" + qalmtrtest::kMyIP + ":" +
           std::to_string(c->mBcsm.mBcsmDir == BCSM_DIR_originate ? qalmtrtest::kOrigPort
                                                                  : qalmtrtest::kTermPort) +
           ";lr>";
  }
  CSCF_Tran_RS answer(const BcmSTrCTX *c, const char *ip, uint16_t port) {
    CSCF_Tran_RS rs;
    memset(static_cast<void *>(&rs), 0, sizeof(rs));
    // The answer names its context by id, while address and port stand for the next hop found by
    // routing. Fields not set here stay zero from the memset.
    rs.mCallID = c->mBcsm.mCtxId;
    rs.mOgtAddr.mIPVer = ipVer_v4;
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", ip);
    rs.mOgtAddr.mPort = port;
    return rs;
  }
};

TEST_F(QalmTrSendTest, TowardTheNextHopSubscribeLosesRecordRouteAndMessageGetsThisNodes) {
  BcmSTrCTX *sub = context("SUBSCRIBE", "Event: presence\r\n");
  BcmSTrCTX *msg = context("MESSAGE");
  ASSERT_NE(sub, nullptr);
  ASSERT_NE(msg, nullptr);
  SipTpInfo tp = far();
  const SipTrsId ts = qalmTrSendReq(sub, copyOf(sub), &tp);
  ASSERT_NE(ts, 0u);
  // The text is copied at once, because after the next send back() names another entry.
  const std::string subText = mStack->mRelayed.back().mText;
  const SipTrsId tm = qalmTrSendReq(msg, copyOf(msg), &tp);
  ASSERT_NE(tm, 0u);
  const std::string msgText = mStack->mRelayed.back().mText;
  EXPECT_EQ(subText.compare(0, 10, "SUBSCRIBE "), 0) << subText;
  EXPECT_TRUE(headerLines(subText, "Record-Route").empty()) << subText;
  // A REFER makes a subscription as a SUBSCRIBE does: its NOTIFYs go between its ends.
  BcmSTrCTX *refer = context("REFER", "Refer-To: <sip:carol@chicago.example.com>\r\n");
  ASSERT_NE(refer, nullptr);
  ASSERT_NE(qalmTrSendReq(refer, copyOf(refer), &tp), 0u);
  const std::string referText = mStack->mRelayed.back().mText;
  EXPECT_EQ(referText.compare(0, 6, "REFER "), 0) << referText;
  EXPECT_TRUE(headerLines(referText, "Record-Route").empty()) << referText;
  // The far end's Record-Route was in all three requests. In the MESSAGE it stays, with this
  // node's own entry put above it, so the order checked below matters as well as the count.
  const std::vector<std::string> rr = headerLines(msgText, "Record-Route");
  ASSERT_EQ(rr.size(), 2u) << msgText;
  EXPECT_EQ(rr[0], myUri(msg, false, 0));
  EXPECT_EQ(rr[1], "<sip:p1.atlanta.example.com;lr>");
  // The responses and events of both come back to their contexts.
  for (auto [trs, c] : {std::pair{ts, sub}, std::pair{tm, msg}}) {
    void *ptr = nullptr;
    ASSERT_EQ(sipTrsGetTrUserPtr(mStack->entity(), trs, &ptr), sipRtn_OK);
    // The user pointer of the transaction holds the context id as a number, not an address. It
    // must be compared as an integer and never dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ptr), c->mBcsm.mCtxId);
  }
}

TEST_F(QalmTrSendTest, CopiesToTwoServersCarryServiceLegsZeroAndOne) {
  BcmSTrCTX *c = context("MESSAGE");
  ASSERT_NE(c, nullptr);
  const SipMsgId saved = c->mSaveMsg;
  const struct {
    const char *as, *ip;
  } servers[] = {{"sip:as1.biloxi.example.com", "192.0.2.21"},
                 {"sip:as2.biloxi.example.com", "192.0.2.22"}};
  uint8_t n = 0;
  for (const auto &s : servers) {
    SCOPED_TRACE(s.as);
    // The leg has to be assigned before the send. Its mID counts from 0, so the first server gets
    // 0 and the second 1, and that number is what tells the two copies apart when they return.
    const BcmLegID leg = qalmTrAssignIFC(c);
    ASSERT_EQ(leg.mID, n);
    snprintf(c->mIFCSet.mResp.mAsSipUri, sizeof(c->mIFCSet.mResp.mAsSipUri), "%s", s.as);
    CSCF_Tran_RS rs = answer(c, s.ip, 5060);
    const SipTrsId trs = qalmTrSendReqToAS(c, 0, &rs);
    ASSERT_NE(trs, 0u);
    const siptest::Relayed &out = mStack->mRelayed.back();
    // The address sent to comes from the routing answer, while the top Route checked below comes
    // from the server URI written into mIFCSet.
    EXPECT_EQ(std::string(out.mTpInfo.mRemoteAddr.mHost.mValue), s.ip);
    const std::vector<std::string> routes = headerLines(out.mText, "Route");
    ASSERT_EQ(routes.size(), 2u) << out.mText;
    // Only "<" and the URI are compared, so parameters may follow it. The second Route and the top
    // Record-Route both carry this node's URI with the service leg's mark.
    EXPECT_EQ(routes[0].compare(0, 1 + strlen(s.as), std::string("<") + s.as), 0) << routes[0];
    EXPECT_EQ(routes[1], myUri(c, true, n));
    const std::vector<std::string> rr = headerLines(out.mText, "Record-Route");
    ASSERT_FALSE(rr.empty());
    EXPECT_EQ(rr[0], myUri(c, true, n));
    EXPECT_EQ(c->mSaveMsg, saved) << "the saved request stays";
    qalmTrSaveLeg(c, leg, trs);
    n++;
  }
  // The two service-leg marks differ only in the leg number.
  EXPECT_NE(userPart(c, true, 0), userPart(c, true, 1));
}

TEST_F(QalmTrSendTest, AFailedSendLeavesNoTransactionAndNoMessage) {
  BcmSTrCTX *c = context("MESSAGE");
  ASSERT_NE(c, nullptr);
  SipTrsUID *trsTable = mStack->entity()->mTrsEntity->mTrsUID;
  // The three counts are taken with the context already in place, so its own transaction and saved
  // request belong to the baseline and only what a failed send leaves behind can change them.
  const unsigned trs = trsTable->mHoldBucket;
  const unsigned msgs = siptest::SipTestStack::heldMsgs();
  const size_t relayed = mStack->mRelayed.size();
  SipTpInfo tp = far();
  {
    // The stack refuses the send itself: a response on a client transaction.
    SipMsgId rsp = decode(qalmtrtest::answerTo(farRequest("MESSAGE"), 200));
    // The send takes the message over, even when it fails, so the fixture must give up its claim
    // on it. The unchanged message count below shows that the failed send deleted it.
    forget(rsp);
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmTrSendReq(c, rsp, &tp), 0u);
    EXPECT_TRUE(log.has("sipTrInitiate(")) << log.text();
  }
  EXPECT_EQ(trsTable->mHoldBucket, trs);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs);
  {
    // No transaction can be made: without the application's receive hook the stack makes none.
    SipTrsEntity *te = mStack->entity()->mTrsEntity;
    // The hook is kept and put back after the sends. Only non-fatal expectations stand in between,
    // so no early return can leave the stack without it.
    SipTrsRecvMsgFn keep = te->mTrsRecvFn;
    te->mTrsRecvFn = nullptr;
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmTrSendReq(c, copyOf(c), &tp), 0u);
    EXPECT_EQ(qalmTrAssignIFC(c).value, 0x102u);
    CSCF_Tran_RS rs = answer(c, "192.0.2.21", 5060);
    EXPECT_EQ(qalmTrSendReqToAS(c, 0, &rs), 0u);
    te->mTrsRecvFn = keep;
    // One line comes from the send to the next hop and one from the send to the server, so both
    // got as far as making a transaction.
    EXPECT_EQ(log.count("sipCreateTrs("), 2u) << log.text();
  }
  EXPECT_EQ(trsTable->mHoldBucket, trs);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs);
  EXPECT_EQ(mStack->mRelayed.size(), relayed);

  // Without a saved request or an answer nothing is made.
  EXPECT_EQ(qalmTrSendReq(nullptr, 0, &tp), 0u);
  EXPECT_EQ(qalmTrSendReq(c, 0, nullptr), 0u);
  EXPECT_EQ(qalmTrSendReqToAS(c, 0, nullptr), 0u);
  CSCF_Tran_RS rs = answer(c, "192.0.2.21", 5060);
  sipMsgDelete(c->mSaveMsg);
  // The id is cleared together with the delete, so the context does not go on holding a message
  // that no longer exists.
  c->mSaveMsg = 0;
  {
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmTrSendReqToAS(c, 0, &rs), 0u);
    EXPECT_TRUE(log.has("pCTX->mSaveMsg is zero"));
  }
  // One less than the baseline is the saved request deleted above; the refused send added nothing.
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs - 1);
  EXPECT_EQ(mStack->mRelayed.size(), relayed);
}

TEST_F(QalmTrSendTest, ChargingVectorOfALegAndFunctionAddresses) {
  BcmSTrCTX *c = context("MESSAGE");
  ASSERT_NE(c, nullptr);
  snprintf(c->mICID, sizeof(c->mICID), "%s", "1234bc9876e");
  const struct {
    uint32_t leg;
    const char *orig, *term, *want;
  } cases[] = {
      {0x1, "", "", "icid-value=\"1234bc9876e\""},
      {0x101, "home1.net", "", "icid-value=\"1234bc9876e\";orig-ioi=\"home1.net\""},
      {0x102, "as.home1.net", "home2.net",
       "icid-value=\"1234bc9876e\";orig-ioi=\"as.home1.net\";term-ioi=\"home2.net\""},
  };
  // The leg 0x102 must exist before its charging vector can be built; the unassigned leg further
  // down is refused.
  ASSERT_EQ(qalmTrAssignIFC(c).value, 0x102u);
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.leg);
    // Legs 0x1 and 0x101 take their operator identifiers from the context, 0x102 from entry 1 of
    // the first service leg. Both texts are written in each round, so none is left from the round
    // before, and an empty one leaves its parameter out.
    if (k.leg == 0x102) {
      snprintf(c->mIFCSet.mLegs[0].mOrigIOI[1], sizeof(CscfIOI), "%s", k.orig);
      snprintf(c->mIFCSet.mLegs[0].mTermIOI[1], sizeof(CscfIOI), "%s", k.term);
    } else {
      snprintf(c->mOrigIOI, sizeof(c->mOrigIOI), "%s", k.orig);
      snprintf(c->mTermIOI, sizeof(c->mTermIOI), "%s", k.term);
    }
    SipMsgId m = decode(farRequest("MESSAGE"));
    BcmLegID l;
    l.value = k.leg;
    ASSERT_EQ(qalmTrAddPCV(m, c, l), uTrue);
    SipMsgHdrValue v = {nullptr, 0};
    ASSERT_EQ(sipMsgGetHdrValue(m, "P-Charging-Vector", &v, 0), sipRtn_OK);
    // The value is a pointer with a length, so the string is built by length and not up to a
    // terminator.
    EXPECT_EQ(std::string(v.mValue, v.mLength), k.want);
  }
  BcmLegID bad;
  bad.value = 0x10102;  // not assigned
  EXPECT_EQ(qalmTrAddPCV(decode(farRequest("MESSAGE")), c, bad), uFalse);
  EXPECT_EQ(qalmTrAddPCV(decode(farRequest("MESSAGE")), nullptr, bad), uFalse);

  // Known charging functions are not asked for again.
  c->mFlags.mIsHavePCFA = 1;
  snprintf(c->mChrgAddr.mPriEvtChrgFnc, sizeof(CscfURI), "%s", "ecf1.home1.net");
  snprintf(c->mChrgAddr.mPriChrgCollFnc, sizeof(CscfURI), "%s", "ccf1.home1.net");
  SipMsgId m = decode(farRequest("MESSAGE"));
  ASSERT_EQ(qalmTrAddPCFA(m, c), uTrue);
  SipMsgHdrValue v = {nullptr, 0};
  ASSERT_EQ(sipMsgGetHdrValue(m, "P-Charging-Function-Addresses", &v, 0), sipRtn_OK);
  EXPECT_EQ(std::string(v.mValue, v.mLength), "ecf=ecf1.home1.net;ccf=ccf1.home1.net");
  EXPECT_EQ(qalmTrAddPCFA(0, c), uFalse);
  EXPECT_EQ(qalmTrAddSecondURI(m, c), uFalse);
  qalmTrSendCDR(c, CallTicketType_EVENT, m);  // writes nothing
}

TEST_F(QalmTrSendTest, OrigIoiAppendedOnlyAsAQuotableText) {
  // The vector has an unquoted icid-value, which must stay as it came while the appended orig-ioi
  // is quoted.
  SipMsgId m = decode(farRequest("MESSAGE", "P-Charging-Vector: icid-value=1234bc9876e\r\n"));
  EXPECT_EQ(qalmTrInsertOrigIOI(m, "home1.net"), uTrue);
  SipMsgHdrValue v = {nullptr, 0};
  ASSERT_EQ(sipMsgGetHdrValue(m, "P-Charging-Vector", &v, 0), sipRtn_OK);
  EXPECT_EQ(std::string(v.mValue, v.mLength), "icid-value=1234bc9876e;orig-ioi=\"home1.net\"");
  qtest::LogCapture log(ulog::MIN);
  // The quote in this text would end the quoted value and begin a term-ioi parameter, and the line
  // break in the next one would begin a new header. Both are refused.
  EXPECT_EQ(qalmTrInsertOrigIOI(m, "a\";term-ioi=\"x"), uFalse);
  EXPECT_EQ(qalmTrInsertOrigIOI(m, "a\r\nVia: evil"), uFalse);
  // Without a P-Charging-Vector in the message there is nothing to append to, and none is created.
  EXPECT_EQ(qalmTrInsertOrigIOI(decode(farRequest("MESSAGE")), "home1.net"), uFalse);
  ASSERT_EQ(sipMsgGetHdrValue(m, "P-Charging-Vector", &v, 0), sipRtn_OK);
  EXPECT_EQ(std::string(v.mValue, v.mLength), "icid-value=1234bc9876e;orig-ioi=\"home1.net\"");
}

}  // namespace
