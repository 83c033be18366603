// The transaction user over the real stack: texts pushed as the load distributor hands them
// create contexts by the top Route, come back to their context from an application server,
// answer with 503 and Retry-After when the context pool is full; responses and time-outs of the
// contexts' client transactions become events by class; unknown owners end their transactions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QalmTrEnv.h"
#include "app/QALM/Qalm3rdReg.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

using qalmtrtest::far;
using qalmtrtest::farRequest;
using qalmtrtest::gPicEvts;
using qalmtrtest::TrEnv;

// Shared ground for the cases below: a text is pushed through the real stack, and what the
// callbacks make of it is read from gPicEvts (events delivered), held() (contexts in the
// transaction table) and mRelayed (messages sent out). The two helpers cover the sending side: one
// reads back statuses, the other gives a context a client transaction that responses and time-outs
// can hit.
class QalmTrCbTest : public TrEnv {
 protected:
  // The caller notes mRelayed.size() before its push and passes it here, so messages sent earlier
  // in the same case do not count. An empty result means nothing at all was sent since then.
  std::vector<int> statusesSince(size_t from) const {
    std::vector<int> s;
    for (size_t i = from; i < mStack->mRelayed.size(); i++)
      s.push_back(qalmtrtest::statusOf(mStack->mRelayed[i].mText));
    return s;
  }
  // A request of the context sent toward the next hop; its transaction and relayed text.
  SipTrsId sendOut(BcmSTrCTX *c, std::string *text, const char *callId) {
    // The Call-ID comes from the caller so that two requests sent by one context stay separate
    // calls, as out1 and out2 do in the response case.
    std::string t =
        "MESSAGE sip:bob@biloxi.example.com SIP/2.0\r\nMax-Forwards: 70\r\n"
        "To: <sip:bob@biloxi.example.com>\r\nFrom: <sip:alice@atlanta.example.com>;tag=9\r\n"
        "Call-ID: " +
        std::string(callId) + "\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
    SipMsgId id = decode(t);
    forget(id);
    SipTpInfo tp = far();
    // A context made by qalmTrAssignNew has received no request, so the method is set here before
    // the send instead of being taken for granted.
    c->mMethod = sipMethod_MESSAGE;
    const size_t before = mStack->mRelayed.size();
    SipTrsId trs = qalmTrSendReq(c, id, &tp);
    // EXPECT and not ASSERT, because gtest's fatal checks need a function returning void. The run
    // therefore goes on after a failure, and the next line tests for an empty list before it calls
    // back().
    EXPECT_EQ(mStack->mRelayed.size(), before + 1);
    if (text != nullptr && !mStack->mRelayed.empty()) *text = mStack->mRelayed.back().mText;
    return trs;
  }
};

TEST_F(QalmTrCbTest, EveryMethodHandedOverCreatesATerminatingContextWithoutARoute) {
  const struct {
    const char *method;
    const char *extra;
  } cases[] = {
      {"MESSAGE", ""},
      {"PUBLISH", "Event: presence\r\n"},
      {"PING", ""},
      {"FOOBAR", ""},
      {"SUBSCRIBE", "Event: presence\r\n"},
      {"NOTIFY", "Subscription-State: active\r\n"},
  };
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.method);
    const size_t relayed = mStack->mRelayed.size();
    // Each turn gets its own branch, z9hG4bKm1 to z9hG4bKm6. With a repeated branch the stack
    // would see a retransmission of the earlier request and no new context would come.
    BcmSTrCTX *c = pushNew(farRequest(k.method, k.extra, "z9hG4bKm" + std::to_string(++n)));
    ASSERT_NE(c, nullptr);
    const qalmtrtest::PicEvt &e = gPicEvts.back();
    EXPECT_EQ(e.mEvtId, bcmTrEvtId_RecvReq) << STR_BcmEvtId(e.mEvtId);
    EXPECT_EQ(e.mPic, BCSM_PIC_T_Null);
    EXPECT_EQ(e.mDir, BCSM_DIR_terminate);
    EXPECT_EQ(bcmUtilGetBcsmType(e.mCtxId), BCSM_TYPE_tr);
    EXPECT_NE(e.mTr.mTrsId, 0u);
    EXPECT_NE(e.mTr.mMsgId, 0u);
    EXPECT_EQ(e.mTr.mRspCode, 0);
    EXPECT_EQ(e.mTr.mRspCls, sipRspCls_none);
    EXPECT_EQ(std::string(e.mTp.mRemoteAddr.mHost.mValue), "192.0.2.10");
    EXPECT_EQ(e.mTp.mRemoteAddr.mPort, 5080);
    // Compares the whole structure byte for byte, padding included, so it holds when the context's
    // transport info is a plain copy of the one in the event.
    EXPECT_EQ(memcmp(&c->mTpInfo, &e.mTp, sizeof(SipTpInfo)), 0);
    EXPECT_STREQ(c->mOrgReqURI, "sip:bob@biloxi.example.com");
    EXPECT_STREQ(c->mCalledURI, "sip:bob@biloxi.example.com");
    EXPECT_STREQ(c->mCallingURI, "sip:alice@atlanta.example.com");
    EXPECT_EQ(c->mFlags.mIsASOrig, 0u);
    EXPECT_NE(c->mSaveMsg, 0u);
    // The saved message must be a message of its own: the one in the event is edited later, for
    // example when this node's Route is taken off.
    EXPECT_NE(c->mSaveMsg, e.mTr.mMsgId);
    EXPECT_TRUE(statusesSince(relayed).empty()) << "the BCSM answers, not the callback";
  }
  // One context for each of the six cases: nothing in the loop ends them, so they add up.
  EXPECT_EQ(held(), 6u);
}

TEST_F(QalmTrCbTest, AnOrigRouteWithoutContextStartsAnOriginatingContextForTheServer) {
  // This Route names the node with the orig parameter but has no user part, so it points to no
  // existing context. A Route that leads back to a context carries a user part made from it.
  const std::string route = std::string("Route: <sip:") + qalmtrtest::kMyIP + ":5060;lr;orig>\r\n";
  // Two Routes go in. The event's message is left with one and the saved copy still has both,
  // which shows that the copy is taken first.
  BcmSTrCTX *c = pushNew(farRequest("MESSAGE", route + "Route: <sip:next.example.com;lr>\r\n"));
  ASSERT_NE(c, nullptr);
  const qalmtrtest::PicEvt &e = gPicEvts.back();
  EXPECT_EQ(e.mPic, BCSM_PIC_O_Null);
  EXPECT_EQ(e.mDir, BCSM_DIR_originate);
  EXPECT_EQ(c->mFlags.mIsASOrig, 1u);
  EXPECT_EQ(e.mRoutes, 1u) << "this node's Route removed, the next one kept";
  SipMsgId saved = c->mSaveMsg;
  EXPECT_EQ(qalmtrtest::routesOf(saved), 2u) << "copied before the removal";
}

TEST_F(QalmTrCbTest, ARequestBackFromAServerReachesItsContextAndCreatesNothing) {
  BcmSTrCTX *c = pushNew(farRequest("MESSAGE", "", "z9hG4bKfirst"));
  ASSERT_NE(c, nullptr);
  // Moved by hand to a point that a new context does not start at. If the request wrongly created
  // a context, the event would show T_Null here and not T_EvaliFC.
  c->mBcsm.mBcsmPic = BCSM_PIC_T_EvaliFC;
  const BcmBcsmId id = c->mBcsm.mCtxId;
  const SipMsgId saved = c->mSaveMsg;
  // Built while the context lives, because the user part is derived from it. The same text is used
  // again after the context has ended, when it names something no longer there.
  const std::string back =
      "Route: <sip:" + userPart(c, true, 0) + "@" + qalmtrtest::kMyIP + ":5070;lr>\r\n";
  // The new branch makes this a request of its own rather than a retransmission of the first,
  // which the stack would absorb.
  ASSERT_EQ(push(farRequest("MESSAGE", back, "z9hG4bKback")), sipRtn_OK);
  ASSERT_EQ(gPicEvts.size(), 2u);
  const qalmtrtest::PicEvt &e = gPicEvts.back();
  EXPECT_EQ(e.mCtxId, id);
  EXPECT_EQ(e.mEvtId, bcmTrEvtId_RecvReq);
  EXPECT_EQ(e.mPic, BCSM_PIC_T_EvaliFC) << "run at its current point in call";
  EXPECT_EQ(e.mRoutes, 0u);
  EXPECT_EQ(held(), 1u);
  EXPECT_EQ(c->mSaveMsg, saved) << "the copy of the first request stays";

  // The same way back once the context is gone: ended without an answer.
  qalmTrTermCTX(c);
  const size_t relayed = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(farRequest("MESSAGE", back, "z9hG4bKlate")), sipRtn_OK);
  EXPECT_TRUE(log.has("Cannot find orig call(")) << log.text();
  EXPECT_EQ(gPicEvts.size(), 2u);
  EXPECT_TRUE(statusesSince(relayed).empty());
  // The late request did not fall back to creating a fresh terminating context.
  EXPECT_EQ(held(), 0u);
}

TEST_F(QalmTrCbTest, ResponsesByClassReachTheContext) {
  BcmSTrCTX *c = pushNew(farRequest("MESSAGE"));
  ASSERT_NE(c, nullptr);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  std::string req1, req2;
  const SipTrsId t1 = sendOut(c, &req1, "out1@scscf");
  // A second transaction is needed because 302 is a final response and completes the first; the
  // 603 would have nothing left to match there.
  const SipTrsId t2 = sendOut(c, &req2, "out2@scscf");
  ASSERT_NE(t1, 0u);
  ASSERT_NE(t2, 0u);
  // The rows run in order and share state: 100 and 180 are provisional and leave t1 waiting, so
  // they must come before its 302.
  const struct {
    const std::string *req;
    SipTrsId trs;
    int code;
    uint64_t evt;  // 0: none
    SipRspCls cls;
  } cases[] = {
      {&req1, t1, 100, 0, sipRspCls_1xx},
      {&req1, t1, 180, bcmTrEvtId_RecvProvRsp, sipRspCls_1xx},
      {&req1, t1, 302, bcmTrEvtId_RecvFailRsp, sipRspCls_3xx},
      {&req2, t2, 603, bcmTrEvtId_RecvFailRsp, sipRspCls_6xx},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.code);
    const size_t before = gPicEvts.size();
    qtest::LogCapture log(ulog::DEB3);
    ASSERT_EQ(push(qalmtrtest::answerTo(*k.req, k.code)), sipRtn_OK);
    // A 100 yields no event, but its transaction must stay alive, since the next row's 180 arrives
    // on it.
    if (k.evt == 0) {
      EXPECT_EQ(gPicEvts.size(), before);
      EXPECT_TRUE(log.has("<qalmTrsRecvHandler> : 100 trying.. ignored"));
      EXPECT_TRUE(trsAlive(k.trs));
      continue;
    }
    ASSERT_EQ(gPicEvts.size(), before + 1);
    const qalmtrtest::PicEvt &e = gPicEvts.back();
    EXPECT_EQ(e.mEvtId, k.evt) << STR_BcmEvtId(e.mEvtId);
    EXPECT_EQ(e.mCtxId, id);
    EXPECT_EQ(e.mTr.mTrsId, k.trs);
    EXPECT_EQ(e.mTr.mRspCode, k.code);
    EXPECT_EQ(e.mTr.mRspCls, k.cls);
    EXPECT_EQ(e.mTr.mMethod, sipMethod_MESSAGE);
  }

  // A 2xx for a context released meanwhile ends its transaction and posts nothing.
  std::string req3;
  // Sent before the context is released, because sendOut needs a live context. The transaction
  // outlives it and still carries its id, which is how the response comes to have an unknown
  // owner.
  const SipTrsId t3 = sendOut(c, &req3, "out3@scscf");
  ASSERT_TRUE(trsAlive(t3));
  qalmTrTermCTX(c);
  const size_t before = gPicEvts.size();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(qalmtrtest::answerTo(req3, 200)), sipRtn_OK);
  EXPECT_TRUE(log.has("Cannot find Tr-Context(")) << log.text();
  EXPECT_EQ(gPicEvts.size(), before);
  EXPECT_FALSE(trsAlive(t3));
}

TEST_F(QalmTrCbTest, AResponseToAThirdPartyRegisterGoesToItsRunOnTheRegistrationEngine) {
  ASSERT_EQ(mUror->mInitBcsm(BCSM_TYPE_reg, mPics), uTrue);
  IFCReqType req;
  memset(static_cast<void *>(&req), 0, sizeof(req));
  const BcmBcsmId run = qalm3rdRegAssign(
      bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipregtest::kInst, 1), &req, nullptr, 0, 0);
  ASSERT_NE(run, 0u);
  SipMsgId reg = decode(
      "REGISTER sip:as1.biloxi.example.com SIP/2.0\r\nMax-Forwards: 70\r\n"
      "To: <sip:bob@biloxi.example.com>\r\nFrom: <sip:scscf.biloxi.example.com>;tag=3\r\n"
      "Call-ID: 3rd@scscf\r\nCSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n");
  forget(reg);
  SipTrsId trs = 0;
  // The user pointer is never a real address here: it carries the run's id, widened through
  // uintptr_t, and the response is matched to its owner by that id. The type inside the id, reg,
  // is what leads to the registration engine and not to the transaction table.
  ASSERT_EQ(
      sipCreateTrs(mStack->entity(), far(), reinterpret_cast<void *>(static_cast<uintptr_t>(run)),
                   &trs, sipUserType_App),
      sipRtn_OK);
  ASSERT_EQ(sipTrsSend(mStack->entity(), trs, reg, nullptr, nullptr, nullptr), sipRtn_OK);
  ASSERT_EQ(push(qalmtrtest::answerTo(mStack->mRelayed.back().mText, 200)), sipRtn_OK);
  ASSERT_EQ(gPicEvts.size(), 1u);
  EXPECT_EQ(gPicEvts[0].mCtxId, run);
  EXPECT_EQ(gPicEvts[0].mEvtId, bcmTrEvtId_RecvSuccRsp);
  EXPECT_EQ(gPicEvts[0].mTr.mMethod, sipMethod_REGISTER);
  EXPECT_EQ(held(), 0u) << "no transaction context involved";
}

TEST_F(QalmTrCbTest, AContextOfAnotherTypeIsFoundInTheTransactionTable) {
  // The reg-event NOTIFY of a restored registration runs in a context of type subs.
  SipTpInfo tp = far();
  // Assigned directly, without a pushed request, so no event is recorded at the start and the
  // response's event is the first one.
  BcmSTrCTX *c = qalmTrAssignNew(BCSM_TYPE_subs, 0, 0, &tp, BCSM_DIR_terminate);
  ASSERT_NE(c, nullptr);
  std::string req;
  ASSERT_NE(sendOut(c, &req, "notify@scscf"), 0u);
  ASSERT_EQ(push(qalmtrtest::answerTo(req, 200)), sipRtn_OK);
  ASSERT_EQ(gPicEvts.size(), 1u);
  EXPECT_EQ(gPicEvts[0].mCtxId, c->mBcsm.mCtxId);
  EXPECT_EQ(bcmUtilGetBcsmType(gPicEvts[0].mCtxId), BCSM_TYPE_subs);
  EXPECT_EQ(gPicEvts[0].mEvtId, bcmTrEvtId_RecvSuccRsp);
}

TEST_F(QalmTrCbTest, ATimedOutClientTransactionIsAnEventOfItsContext) {
  BcmSTrCTX *c = pushNew(farRequest("MESSAGE"));
  ASSERT_NE(c, nullptr);
  const SipTrsId t = sendOut(c, nullptr, "slow@scscf");
  ASSERT_NE(t, 0u);
  const size_t before = gPicEvts.size();
  // With the default timers of RFC 3261 a non-INVITE client transaction gives up after 64 * 500 ms
  // = 32 s, so 40 s is past it.
  mStack->advanceMs(40000);
  ASSERT_GT(gPicEvts.size(), before);
  // Takes the first event after the jump in time, as more than one may have been recorded by then.
  const qalmtrtest::PicEvt &e = gPicEvts[before];
  EXPECT_EQ(e.mEvtId, bcmTrEvtId_TimeOut) << STR_BcmEvtId(e.mEvtId);
  EXPECT_EQ(e.mCtxId, c->mBcsm.mCtxId);
  EXPECT_EQ(e.mTr.mTrsId, t);
  // No message arrived, so the event has none to hand over; code handling a time-out must not
  // expect one.
  EXPECT_EQ(e.mTr.mMsgId, 0u);
  EXPECT_EQ(e.mTr.mMethod, sipMethod_MESSAGE);
}

TEST_F(QalmTrCbTest, TheChargingIdIsKeptOrMadeAndWrittenIntoTheRequest) {
  std::string icidSeen;
  // The hook runs while the event is delivered, inside pushNew, so icidSeen already holds the
  // header when pushNew returns. The value is a pointer with a length and is copied by that
  // length.
  qalmtrtest::gOnPic = [&](BcsmEvent_ *e) {
    SipMsgHdrValue v = {nullptr, 0};
    if (sipMsgGetHdrValue(e->mEvtInfo->u.mSipTr.mMsgId, "P-Charging-Vector", &v, 0) == sipRtn_OK)
      icidSeen.assign(v.mValue, v.mLength);
  };
  BcmSTrCTX *made = pushNew(farRequest("MESSAGE", "", "z9hG4bKnone"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(strlen(made->mICID), 40u) << made->mICID;
  // A generated id is written in quotes, while a received header is left untouched, unquoted value
  // and further parameters included. In both cases mICID holds the bare id.
  EXPECT_EQ(icidSeen, std::string("icid-value=\"") + made->mICID + "\"");

  // The example value of the header's definition (RFC 3455).
  const std::string pcv = "icid-value=1234bc9876e; icid-generated-at=192.0.6.8; orig-ioi=home1.net";
  BcmSTrCTX *kept =
      pushNew(farRequest("MESSAGE", "P-Charging-Vector: " + pcv + "\r\n", "z9hG4bKkept"));
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept->mICID, "1234bc9876e");
  EXPECT_EQ(icidSeen, pcv) << "left as received";
}

TEST_F(QalmTrCbTest, AFullTableIsOverloadAnswered503WithRetryAfterAndKeepsNoContext) {
  mUror->mRetryAfter = 120;
  BcmSTrCtxMgr *m = store->mTrMgr;
  // Growth is switched off first, so that the loop below comes to an end with a full table.
  m->mGrowNum = 0;
  int32_t uid = 0;
  BcmSTrCTX *x = nullptr;
  while (m->mPreSet(&uid, &x, nullptr, nullptr) == uTrue) {
    memset(static_cast<void *>(x), 0, sizeof(*x));
  }
  const unsigned full = held();
  const size_t relayed = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(farRequest("MESSAGE")), sipRtn_OK);
  EXPECT_TRUE(log.has("<qalmTrsRecvHandler> : Cannot Assign Call-Context")) << log.text();
  // Must be fatal: the next check indexes mRelayed[relayed], which exists only if an answer was
  // sent.
  ASSERT_EQ(statusesSince(relayed), std::vector<int>{503});
  // The line breaks on both sides make this match the whole header line, so a value such as 1200
  // would not pass.
  EXPECT_NE(mStack->mRelayed[relayed].mText.find("\r\nRetry-After: 120\r\n"), std::string::npos)
      << mStack->mRelayed[relayed].mText;
  EXPECT_TRUE(gPicEvts.empty());
  EXPECT_EQ(held(), full);
}

TEST_F(QalmTrCbTest, BadInputsAreLoggedAndTouchNothing) {
  SipEntity *e = mStack->entity();
  {
    qtest::LogCapture log(ulog::DEB2);
    // One id is zero at a time, so each check is reached by itself; 5 is just a nonzero value, as
    // is the 7 below.
    qalmTrsRecvHandler(e, 0, 5, far(), nullptr, 0, nullptr);
    qalmTrsRecvHandler(e, 5, 0, far(), nullptr, 0, nullptr);
    SipTraceInfo ti;
    memset(&ti, 0, sizeof(ti));
    qalmTrsTraceFn(e, 0, ti, 0);
    qalmTrsTraceFn(e, 7, ti, 0);
    EXPECT_TRUE(log.has("SipTrsId is invalid"));
    EXPECT_TRUE(log.has("SipMsgId is invalid"));
    EXPECT_TRUE(log.has("trcInfo.mEncMsg is NULL"));
  }
  EXPECT_TRUE(gPicEvts.empty());

  // A transaction whose user pointer names no context: its event ends it.
  SipTpInfo tp = far();
  SipTrsId trs = 0;
  // A well-formed id of the right type for which this case never assigned a context, so the lookup
  // itself has to fail.
  const BcmBcsmId ghost = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 1, sipregtest::kInst, 3);
  ASSERT_EQ(sipCreateTrs(e, tp, reinterpret_cast<void *>(static_cast<uintptr_t>(ghost)), &trs,
                         sipUserType_App),
            sipRtn_OK);
  {
    qtest::LogCapture log(ulog::MIN);
    // Calling the event function directly gives the time-out at once, without moving the clock.
    qalmTrsEventFn(e, trs, tp, sipTrsEventTimeOut, sipTrsStateIdle, nullptr);
    EXPECT_TRUE(log.has("Cannot find Tr-Context(")) << log.text();
  }
  EXPECT_FALSE(trsAlive(trs));
  // The same for a third-party-registration owner that is not there.
  ASSERT_EQ(sipCreateTrs(e, tp,
                         reinterpret_cast<void *>(static_cast<uintptr_t>(
                             bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipregtest::kInst, 2))),
                         &trs, sipUserType_App),
            sipRtn_OK);
  {
    qtest::LogCapture log(ulog::MIN);
    qalmTrsEventFn(e, trs, tp, sipTrsEventTransportErr, sipTrsStateIdle, nullptr);
    EXPECT_TRUE(log.has("Cannot find 3rdReg-Context(")) << log.text();
  }
  EXPECT_FALSE(trsAlive(trs));
  EXPECT_TRUE(gPicEvts.empty());
  EXPECT_EQ(held(), 0u);
}

TEST_F(QalmTrCbTest, AnUnreadableTopRouteEndsTheTransactionWithoutAnswer) {
  const size_t relayed = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::MIN);
  // The Route has neither a readable host nor a closing bracket. The failure comes before a
  // context is assigned, and unlike a full table it is not answered with a 503.
  ASSERT_EQ(push(farRequest("MESSAGE", "Route: <sip:@@;lr\r\n")), sipRtn_OK);
  EXPECT_TRUE(log.has("<qalmTrsRecvHandler> : qalmCallProcTopRoute() fail")) << log.text();
  EXPECT_TRUE(gPicEvts.empty());
  EXPECT_EQ(held(), 0u);
  EXPECT_TRUE(statusesSince(relayed).empty());
}

}  // namespace
