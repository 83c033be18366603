// Routing-block queries against the routing role of the IPC stand-in: the fields each query
// fills from a real request, what is sent for each kind, and what is refused before sending.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "app/QALM/QalmUtil.h"
#include "cscf/Msg/NrcTestEnv.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace {

class QalmNrcTest : public nrctest::NrcEnv {
 protected:
  void SetUp() override {
    // The base environment is set up first and torn down last, so messages are deleted while it
    // still stands.
    NrcEnv::SetUp();
    mCtx.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, 0, 42);
    mCtx.mBcsmDir = BCSM_DIR_terminate;
    mTrc.mask = 3;
    mTrc.callKey = 77;
  }
  void TearDown() override {
    for (SipMsgId id : mIds) sipMsgDelete(id);
    NrcEnv::TearDown();
  }
  SipMsgId msg(const std::string &startLine, const std::string &extra = "") {
    // As the decoder works on this string, it is kept in a list, where later additions do not move
    // it.
    mTexts.push_back(startLine +
                     "\r\n"
                     "Via: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bKnashds8\r\n"
                     "Max-Forwards: 70\r\n"
                     "To: Bob <sip:bob@biloxi.example.com>\r\n"
                     "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                     "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                     "CSeq: 1 MESSAGE\r\n" +
                     extra + "Content-Length: 0\r\n\r\n");
    std::string &t = mTexts.back();
    SipMsgId id = 0;
    EXPECT_EQ(sipMsgDecode(&id, &t[0], static_cast<unsigned>(t.size())), sipRtn_OK);
    mIds.push_back(id);
    return id;
  }
  const CSCF_Tran_RQ &sent(size_t n) {
    // Waits for n + 1 requests because n counts from zero. If they do not come, at() throws
    // instead of reading past the end.
    EXPECT_TRUE(requests(n + 1));
    return nrcm.mRequests.at(n).mBody;
  }
  // Checks what every kind of query shares. Only the domain query passes a sub id of its own, 9;
  // the other kinds are expected to send 0.
  void common(const CSCF_Tran_RQ &rq, B_nrcReq req, uint32_t subId) {
    EXPECT_EQ(rq.mCallID, mCtx.mCtxId);
    EXPECT_EQ(rq.mSubID, subId);
    EXPECT_EQ(rq.mSysType, SysType_scscf);
    EXPECT_EQ(rq.mBcsmDir, BCSM_DIR_terminate);
    EXPECT_EQ(rq.mNrcReq, req);
    EXPECT_EQ(rq.mTrcJob.mask, 3u);
    EXPECT_EQ(rq.mTrcJob.callKey, 77u);
  }

  BcsmCtx mCtx = {};
  AS_TRC_CALL_ID mTrc = {};
  std::list<std::string> mTexts;
  std::vector<SipMsgId> mIds;
};

std::string addr(const T_addrInfo &a) {
  // Joins the three parts so that one comparison covers them: an address left unfilled reads "@|",
  // and one without a phone context ends in the bar.
  return std::string(a.mUserInfo) + "@" + a.mDomain + "|" + a.mPhoneContext;
}

TEST_F(QalmNrcTest, EachQueryFillsItsFields) {
  start();
  // A skip raised inside start() leaves only start(), so the test has to return by itself.
  if (IsSkipped()) return;
  SipMsgId id = msg("MESSAGE sip:bob@biloxi.example.com;rn=5551234 SIP/2.0",
                    "P-Asserted-Service: urn:urn-7:3gpp-service.ims.icsi.mmtel\r\n"
                    "P-Charging-Vector: icid-value=1234bc9876e;orig-ioi=home1.net;"
                    "term-ioi=home2.net\r\n");

  ASSERT_EQ(
      qalmNrcDomainRouting(&mCtx, "sip:as1.home1.net:5070;lr", "sip:alice@atlanta.com", &mTrc, 9),
      uTrue);
  const CSCF_Tran_RQ &d = sent(0);
  common(d, NrcReq_s_tas_routing, 9);
  // Only the host of the server URI is sent, without port or lr. The calling address was passed
  // in, yet the three address fields stay empty for this kind.
  EXPECT_STREQ(d.mApplicationServer, "as1.home1.net");
  EXPECT_EQ(addr(d.mCdAddr), "@|");
  EXPECT_EQ(addr(d.mToAddr), "@|");
  EXPECT_EQ(addr(d.mCgAddr), "@|");

  ASSERT_EQ(qalmNrcRouting(&mCtx, id, "sip:alice@atlanta.example.com", &mTrc), uTrue);
  const CSCF_Tran_RQ &r = sent(1);
  common(r, NrcReq_s_routing, 0);
  EXPECT_EQ(addr(r.mCdAddr), "bob@biloxi.example.com|");
  EXPECT_EQ(addr(r.mToAddr), "bob@biloxi.example.com|");
  EXPECT_EQ(addr(r.mCgAddr), "alice@atlanta.example.com|");
  EXPECT_STREQ(r.mPAssertedService, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
  // The routing number comes from the rn parameter of the Request-URI, which is not part of the
  // called address.
  EXPECT_STREQ(r.mRoutingNum, "5551234");
  EXPECT_STREQ(r.mApplicationServer, "");
  // The request does carry a P-Charging-Vector, but plain routing does not forward its ioi values;
  // the PSI query below does.
  EXPECT_STREQ(r.mTerm_IOI, "");

  ASSERT_EQ(
      qalmNrcTrfRouting(&mCtx, id, "sip:alice@atlanta.example.com", "sip:trf.home1.net", &mTrc),
      uTrue);
  const CSCF_Tran_RQ &t = sent(2);
  common(t, NrcReq_s_routing, 0);
  // The called address is now the given TRF host with no user, while the To address and routing
  // number still come from the request.
  EXPECT_EQ(addr(t.mCdAddr), "@trf.home1.net|");
  EXPECT_EQ(addr(t.mToAddr), "bob@biloxi.example.com|");
  EXPECT_STREQ(t.mRoutingNum, "5551234");

  ASSERT_EQ(qalmNrcCheckIndirectPSI(&mCtx, id, &mTrc), uTrue);
  const CSCF_Tran_RQ &p = sent(3);
  common(p, NrcReq_s_psi_routing, 0);
  EXPECT_EQ(addr(p.mCdAddr), "bob@biloxi.example.com|");
  // No calling URI is passed to this query. The request has no P-Asserted-Identity, so the address
  // can only come from From.
  EXPECT_EQ(addr(p.mCgAddr), "alice@atlanta.example.com|");
  // The peer reads the request's orig-ioi from mTerm_IOI.
  EXPECT_STREQ(p.mTerm_IOI, "home1.net");
  EXPECT_STREQ(p.mOrig_IOI, "");
}

TEST_F(QalmNrcTest, WithoutOptionalHeadersTheFieldsStayEmpty) {
  start();
  if (IsSkipped()) return;
  // Lacks rn, P-Asserted-Service and P-Charging-Vector; none of them is needed for the query to be
  // sent.
  SipMsgId id = msg("MESSAGE sip:bob@biloxi.example.com SIP/2.0");
  ASSERT_EQ(qalmNrcCheckIndirectPSI(&mCtx, id, &mTrc), uTrue);
  const CSCF_Tran_RQ &p = sent(0);
  EXPECT_STREQ(p.mRoutingNum, "");
  EXPECT_STREQ(p.mPAssertedService, "");
  EXPECT_STREQ(p.mTerm_IOI, "");
}

TEST_F(QalmNrcTest, RefusedQueriesSendNothing) {
  start();
  if (IsSkipped()) return;
  SipMsgId rsp = msg("SIP/2.0 200 OK");
  SipMsgId req = msg("MESSAGE sip:bob@biloxi.example.com SIP/2.0");
  qtest::LogCapture log(ulog::MIN);
  // The refusals cover an undecodable server URI, a response in place of a request, an empty
  // calling or TRF URI, a null context and a zero message id.
  EXPECT_EQ(qalmNrcDomainRouting(&mCtx, "<<not a uri", "", &mTrc, 0), uFalse);
  EXPECT_EQ(qalmNrcRouting(&mCtx, rsp, "sip:alice@atlanta.example.com", &mTrc), uFalse);
  EXPECT_EQ(qalmNrcCheckIndirectPSI(&mCtx, rsp, &mTrc), uFalse);
  EXPECT_EQ(qalmNrcRouting(&mCtx, req, "", &mTrc), uFalse);
  EXPECT_EQ(qalmNrcTrfRouting(&mCtx, req, "sip:alice@atlanta.example.com", "", &mTrc), uFalse);
  EXPECT_EQ(qalmNrcRouting(nullptr, req, "sip:alice@atlanta.example.com", &mTrc), uFalse);
  EXPECT_EQ(qalmNrcRouting(&mCtx, 0, "sip:alice@atlanta.example.com", &mTrc), uFalse);
  EXPECT_TRUE(log.has("<qalmNrcDomainRouting> : URI(<<not a uri) decode fail."));
  EXPECT_TRUE(log.has("<qalmNrcRouting> This message("));
  EXPECT_TRUE(log.has("<qalmNrcRouting> CallingURI() to NRC URI fail"));
  // One good query afterwards is the first the routing role sees.
  ASSERT_EQ(qalmNrcRouting(&mCtx, req, "sip:alice@atlanta.example.com", &mTrc), uTrue);
  ASSERT_TRUE(requests(1));
  // Gives a late request from the refused calls time to show up; the count must still be 1.
  run(200);
  EXPECT_EQ(nrcm.mRequests.size(), 1u);
}

TEST_F(QalmNrcTest, IfcRequestOfAMessage) {
  start();
  if (IsSkipped()) return;
  IFCReqType rq;
  // The filler makes a field the call forgets to set visible, such as mPrid, which must come back
  // empty.
  memset(static_cast<void *>(&rq), 0x5a, sizeof(rq));
  SipMsgId id = msg("MESSAGE sip:bob@biloxi.example.com;rn=1 SIP/2.0");
  // Identity, priority and session case are copied from the arguments. Request-URI and method come
  // from the message, with the rn parameter dropped.
  ASSERT_EQ(qalmUtilGetIfcReq(IFC_ORIG_INV, "sip:alice@atlanta.example.com", 3, id, &rq), uTrue);
  EXPECT_STREQ(rq.mPuid, "sip:alice@atlanta.example.com");
  EXPECT_EQ(rq.mPriority, 3);
  EXPECT_EQ(rq.mSessionCase, IFC_ORIG_INV);
  EXPECT_STREQ(rq.mRequestUri, "sip:bob@biloxi.example.com");
  EXPECT_STREQ(rq.mMethod, "MESSAGE");
  EXPECT_STREQ(rq.mPrid, "");
  // The structure keeps the message id itself, so the message must not be deleted while the
  // structure is in use.
  EXPECT_EQ(rq.mSipMsg, id);
  // A method outside the standard set is passed on by the name in the start line.
  SipMsgId ext = msg("FOO sip:bob@biloxi.example.com SIP/2.0");
  ASSERT_EQ(qalmUtilGetIfcReq(IFC_ORIG_INV, "sip:alice@atlanta.example.com", -1, ext, &rq), uTrue);
  EXPECT_STREQ(rq.mMethod, "FOO");
  // A response, a zero id and a null identity are each refused.
  EXPECT_EQ(qalmUtilGetIfcReq(IFC_ORIG_INV, "x", 0, msg("SIP/2.0 180 Ringing"), &rq), uFalse);
  EXPECT_EQ(qalmUtilGetIfcReq(IFC_ORIG_INV, "x", 0, 0, &rq), uFalse);
  EXPECT_EQ(qalmUtilGetIfcReq(IFC_ORIG_INV, nullptr, 0, id, &rq), uFalse);
}

}  // namespace
