// INVITEs leaving a call context on real outgoing calls: toward the next hop with the
// Record-Route naming the O-leg, to two application servers in a row (iFC legs 0 then 1 in
// Route and Record-Route, the saved INVITE kept), and the failures that must leave no call and
// no message behind (leaks are caught by the sanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "QalmCallRelayEnv.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "support/LogCapture.h"

namespace {

class QalmCallSendTest : public qalmcalltest::RelayEnv {
 protected:
  static void *userOf(SipCallId id) {
    void *p = nullptr;
    return sipCallGetUserPtr(id, &p) == sipRtn_OK ? p : nullptr;
  }
  static void *ptrOf(const BcmSCallCTX *c) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(c->mBcsm.mCtxId));
  }
  CSCF_Tran_RS answer(const BcmSCallCTX *c, const char *ip, uint16_t port) {
    CSCF_Tran_RS rs;
    memset(&rs, 0, sizeof(rs));
    rs.mCallID = c->mBcsm.mCtxId;
    snprintf(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), "%s", ip);
    rs.mOgtAddr.mIPVer = ipVer_v4;
    rs.mOgtAddr.mPort = port;
    return rs;
  }
};

TEST_F(QalmCallSendTest, InviteToTheNextHopCarriesTheContextAndTheOrigRecordRoute) {
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t);
  ASSERT_NE(c, nullptr);
  const uint32_t before = calls();
  const size_t from = mark();
  qtest::LogCapture log;
  const SipCallId o = qalmCallSendMsg_INVITE(c, savedCopy(c), &tp);
  ASSERT_NE(o, 0u);
  EXPECT_EQ(calls(), before + 1);
  EXPECT_EQ(userOf(o), ptrOf(c));
  EXPECT_EQ(state(o), sipCallState_Trying);
  const std::string inv = lastSent(from, "INVITE ");
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(startOf(inv), "INVITE sip:bob@biloxi.example.com SIP/2.0");
  const std::string rr = line(inv, "Record-Route");
  EXPECT_NE(rr.find("10.0.0.1:5080"), std::string::npos) << rr;
  EXPECT_NE(rr.find(";lr"), std::string::npos) << rr;
  EXPECT_TRUE(log.has("send INVITE OK. callId("));
  // The call does not enter the context by itself.
  EXPECT_EQ(c->mLegID[LEG_TYPE_orig], 0u);
  // The saved INVITE is untouched.
  EXPECT_TRUE(hdr(c->mSaveMsg, "Record-Route").empty());
}

TEST_F(QalmCallSendTest, FailuresLeaveNoCallAndNoMessage) {
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t);
  ASSERT_NE(c, nullptr);
  const uint32_t before = calls();
  {
    // A cluster the call manager does not serve: no call is created.
    SipTpInfo other = tp;
    other.mClusterId = 9;
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallSendMsg_INVITE(c, savedCopy(c), &other), 0u);
    EXPECT_TRUE(log.has("sipCallCreate("));
  }
  {
    // A request the call refuses to initiate: the call made for it is removed again.
    std::string bye = farRequest(sipMethod_BYE, 2, "z9hG4bKbye", "qalm-bye");
    SipMsgId msg = 0;
    ASSERT_EQ(sipMsgDecode(&msg, &bye[0], static_cast<unsigned>(bye.size())), sipRtn_OK);
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallSendMsg_INVITE(c, msg, &tp), 0u);
    EXPECT_TRUE(log.has("sipCallInitiate("));
  }
  EXPECT_EQ(calls(), before);
  {
    // Null arguments: the message handed over is still deleted.
    qtest::LogCapture log;
    EXPECT_EQ(qalmCallSendMsg_INVITE(nullptr, savedCopy(c), &tp), 0u);
    EXPECT_EQ(qalmCallSendMsg_INVITE(c, savedCopy(c), nullptr), 0u);
    EXPECT_TRUE(log.has("<qalmCallSendMsg_INVITE> : pTpInfo is null"));
  }
  EXPECT_EQ(calls(), before);
  EXPECT_NE(c->mSaveMsg, 0u);
}

TEST_F(QalmCallSendTest, TwoApplicationServersInARow) {
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t);
  ASSERT_NE(c, nullptr);
  snprintf(c->mIFCSet.mResp.mAsSipUri, sizeof(c->mIFCSet.mResp.mAsSipUri), "%s",
           "sip:as1.home.example.net");
  const SipMsgId saved = c->mSaveMsg;
  for (uint32_t n = 0; n < 2; n++) {
    SCOPED_TRACE(n);
    const BcmLegID leg = qalmCallAssignIFC(c);
    ASSERT_EQ(leg.mID, n);
    const CSCF_Tran_RS rs = answer(c, "192.0.2.50", static_cast<uint16_t>(5060 + n));
    const size_t from = mark();
    qtest::LogCapture log;
    const SipCallId as = qalmCallSendMsg_INVITEtoAS(c, saved, &rs);
    ASSERT_NE(as, 0u);
    EXPECT_EQ(userOf(as), ptrOf(c));
    qalmCallSaveLeg(c, leg, as);
    EXPECT_EQ(qalmCallGetLegID(c, as), leg);
    const std::string inv = lastSent(from, "INVITE ");
    ASSERT_FALSE(inv.empty());
    EXPECT_EQ(mStack->mRelayed.back().mTpInfo.mRemoteAddr.mPort, 5060 + n);
    // The server's Route on top, then this node's naming the context and service leg n, where
    // the server's request comes back.
    const size_t r0 = inv.find("\r\nRoute: ");
    ASSERT_NE(r0, std::string::npos);
    const std::string routes = inv.substr(r0);
    const size_t mine = routes.find("10.0.0.1:5080");
    const size_t server = routes.find("as1.home.example.net");
    EXPECT_NE(mine, std::string::npos) << routes;
    EXPECT_NE(server, std::string::npos) << routes;
    EXPECT_LT(server, mine);
    BcmUserInfo info;
    memset(&info, 0, sizeof(info));
    Boolean isOrig = uFalse;
    SipMsgId back = decoded(inv);
    ASSERT_EQ(sipMsgDelHdrValue(back, "Route", 0), sipRtn_OK);
    ASSERT_EQ(qalmMsgAnaylzeTopRoute(back, &info, &isOrig), uTrue);
    EXPECT_EQ(info.mBcsmId, c->mBcsm.mCtxId);
    EXPECT_EQ(info.mSvcLeg, uTrue);
    EXPECT_EQ(info.mSvcLegId, n);
    const std::string rr = line(inv, "Record-Route");
    EXPECT_NE(rr.find("10.0.0.1:5080"), std::string::npos) << rr;
    EXPECT_TRUE(log.has("send INVITE to AS(sip:as1.home.example.net) OK."));
    // The saved INVITE stays for the next step, unchanged.
    EXPECT_EQ(c->mSaveMsg, saved);
    EXPECT_TRUE(hdr(saved, "Route").empty());
  }
}

TEST_F(QalmCallSendTest, ServerSendRefusals) {
  SipCallId t = 0;
  BcmSCallCTX *c = termCtx(&t);
  ASSERT_NE(c, nullptr);
  CSCF_Tran_RS rs = answer(c, "192.0.2.50", 5060);
  const uint32_t before = calls();
  const struct {
    const char *name;
    std::function<SipCallId()> send;
    const char *line;
  } cases[] = {
      {"no routing answer", [&] { return qalmCallSendMsg_INVITEtoAS(c, 0, nullptr); },
       "<qalmCallSendMsg_INVITEtoAS> : pRS is null"},
      {"no iFC leg", [&] { return qalmCallSendMsg_INVITEtoAS(c, 0, &rs); },
       "invalid IFC leg count(0)"},
      {"unserved cluster",
       [&] {
         qalmCallAssignIFC(c);
         CSCF_Tran_RS other = rs;
         other.mCallID = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 9, sipcalltest::kInst, 1);
         return qalmCallSendMsg_INVITEtoAS(c, 0, &other);
       },
       "sipCallCreate("},
      {"nothing saved",
       [&] {
         sipMsgDelete(c->mSaveMsg);
         c->mSaveMsg = 0;
         return qalmCallSendMsg_INVITEtoAS(c, 0, &rs);
       },
       "<qalmCallSendMsg_INVITEtoAS> : pCTX->mSaveMsg is zero"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    qtest::LogCapture log;
    EXPECT_EQ(k.send(), 0u);
    EXPECT_TRUE(log.has(k.line));
    EXPECT_EQ(calls(), before);
  }
}

}  // namespace
