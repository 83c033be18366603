// Third-party registration runs: creation and its refusals, look-up of stale ids, the start
// event of each session case, the session-continue decision, sending toward a routing answer's
// next hop (seen at the relay) with every failure taking the message, and the two ways to stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Qalm3rdRegEnv.h"
#include "sip/SipCom/SipApi.h"
#include "support/LogCapture.h"
#include "support/sip/SipTestStack.h"

namespace {

using qalm3rdtest::gPosted;

// Runs the third-party registration operations against a real context store and a relay-mode SIP
// stack, and judges them by what changes around them. A run is assigned from the registration,
// found again by its id, started, given a routing answer to send toward, and stopped. Events
// posted to the registration BCSM land in the shared gPosted list, so tests clear it before they
// count. Leaks show as differences in entry, message and transaction counts taken before and after
// a call, which makes the place of each snapshot matter.
class Qalm3rdRegCtxTest : public qalm3rdtest::RegEnv3rd {
 protected:
  uint32_t held() const { return store->m3rdRegMgr->mGetHoldEntryNum(); }
  // A REGISTER ready to send (built for the run).
  SipMsgId built(BcmS3rdRegCTX *c) {
    // Stays 0 when the build fails, so the caller gets no message id and the failed expectation is
    // already recorded. A built message is normally handed straight to qalm3rdRegSendReq, which
    // takes it whether or not the send succeeds.
    SipMsgId id = 0;
    EXPECT_EQ(qalm3rdRegMakeMsg(c, bcmRegEvtId_Registering, &id), uTrue);
    return id;
  }
  // The stack's list of remaining transactions as one text. Comparing two snapshots as strings
  // catches a transaction left behind without knowing its id.
  std::string liveTrs() {
    char buf[4096] = {0};
    unsigned n = 0;
    EXPECT_EQ(sipGetRemainTrs(mStack->entity(), buf, sizeof(buf), &n), sipRtn_OK);
    return std::string(buf, n);
  }
  // Only the result of the look-up counts: it succeeds while the transaction exists, whatever its
  // state.
  bool trsAlive(SipTrsId trsId) {
    SipTrsState st;
    return sipTrsGetState(mStack->entity(), trsId, &st) == sipRtn_OK;
  }
};

TEST_F(Qalm3rdRegCtxTest, AssignFillsTheRunOrRefusesWithoutTakingAnEntry) {
  IFCReqType rq;
  memset(&rq, 0, sizeof(rq));
  rq.mSessionCase = IFC_REREGISTER;
  snprintf(rq.mPuid, sizeof(rq.mPuid), "%s", "sip:bob@home1.net");
  // Tracing needs both the mask and the call key to be non-zero: {3, 77} sets the flag, while {0,
  // 77} and {3, 0} are accepted as runs but stay untraced. The two refused rows differ only in the
  // argument that is missing.
  const struct {
    const char *name;
    IFCReqType *req;
    uint64_t regID;
    AS_TRC_CALL_ID trc;
    bool ok;
    bool traced;
    const char *line;
  } cases[] = {
      {"null request", nullptr, regID, {1, 2, 0}, false, false, "req is null"},
      {"zero registration", &rq, 0, {1, 2, 0}, false, false, "regID is zero"},
      {"traced", &rq, regID, {3, 77, 0}, true, true, "IsTrc is set"},
      {"no mask", &rq, regID, {0, 77, 0}, true, false, "OK"},
      {"no call key", &rq, regID, {3, 0, 0}, true, false, "OK"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t before = held();
    SipMsgId req = reg("<sip:bob@192.0.2.4>");
    SipMsgId rsp = reg("<sip:bob@192.0.2.4>");
    AS_TRC_CALL_ID trc = c.trc;
    BcmBcsmId id = 0;
    bool line = false;
    {
      // The capture covers the assign call alone, so a matching line can't come from the look-ups
      // or the stop further down.
      qtest::LogCapture log;
      // Refused rows pass 0 for both messages, which leaves them on the fixture's list to be
      // deleted there. Passing them only when a run is expected keeps their ownership clear.
      id = qalm3rdRegAssign(c.regID, c.req, &trc, c.ok ? req : 0, c.ok ? rsp : 0);
      line = log.has(c.line);
    }
    EXPECT_TRUE(line);
    if (!c.ok) {
      EXPECT_EQ(id, 0u);
      EXPECT_EQ(held(), before);
      continue;
    }
    ASSERT_NE(id, 0u);
    EXPECT_EQ(held(), before + 1);
    BcmS3rdRegCTX *r = qalm3rdRegFindCTX(id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bcmUtilGetBcsmType(id), BCSM_TYPE_reg);
    // The run takes its cluster from the registration it belongs to, while its slot number comes
    // from its own table.
    EXPECT_EQ(bcmUtilGetClustId(id), bcmUtilGetClustId(regID));
    EXPECT_EQ(bcmUtilGetInstId(id), sipregtest::kInst);
    EXPECT_EQ(r->mBcsm.mCtxId, id);
    EXPECT_EQ(r->mBcsm.mBcsmDir, BCSM_DIR_originate);
    EXPECT_EQ(r->mBcsm.mBcsmPic, BCSM_PIC_O_Null);
    EXPECT_EQ(r->mRegID, regID);
    EXPECT_EQ(r->mIfcReq.mSessionCase, IFC_REREGISTER);
    EXPECT_STREQ(r->mIfcReq.mPuid, "sip:bob@home1.net");
    EXPECT_EQ(r->mFlags.mIsTrc, c.traced ? 1u : 0u);
    // The call key is copied even when tracing stays off, as in the row without a mask.
    EXPECT_EQ(r->mTrcJobs.callKey, c.trc.callKey);
    EXPECT_EQ(r->mReqMsgId, req);
    EXPECT_EQ(r->mRespMsgId, rsp);
    EXPECT_EQ(r->mTrsId, 0u);
    EXPECT_STREQ(r->mIfcResp.mAsSipUri, "");
    // The run owns the two messages now; the fixture must not delete them again.
    mMsgs.erase(std::remove(mMsgs.begin(), mMsgs.end(), req), mMsgs.end());
    mMsgs.erase(std::remove(mMsgs.begin(), mMsgs.end(), rsp), mMsgs.end());
    // Counted while the run still holds its request and response, so the drop of exactly two after
    // the stop is those messages.
    const unsigned msgsBefore = siptest::SipTestStack::heldMsgs();
    qalm3rdRegStop(id, sipRegBindState_Null);
    EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgsBefore - 2);
    EXPECT_EQ(held(), before);
  }
}

TEST_F(Qalm3rdRegCtxTest, LookUpRefusesZeroFreedAndStaleIds) {
  BcmS3rdRegCTX *c = run();
  ASSERT_NE(c, nullptr);
  const BcmBcsmId id = c->mBcsm.mCtxId;
  // The same slot under another creation time: a run that ended and whose slot was taken again.
  const BcmBcsmId stale = id ^ (1ull << 32);
  // The expected log line tells which check refused the id: zero is turned away first, the stale
  // id finds an occupied slot whose stored id differs, and the last one names the next slot, which
  // holds no run.
  const struct {
    BcmBcsmId id;
    const char *line;
  } refused[] = {
      {0, "bcsmId is zero"},
      {stale, "is not input"},
      {bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, 1, sipregtest::kInst, bcmUtilGetUId(id) + 1),
       "QALM_3rd_CTX_MGR->mFind("},
  };
  for (const auto &r : refused) {
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegFindCTX(r.id), nullptr);
    EXPECT_TRUE(log.has(r.line)) << r.line;
  }
  // A stale id reaches neither start nor stop: the run in the slot goes on.
  EXPECT_EQ(qalm3rdRegStart(stale), uFalse);
  qalm3rdRegStop(stale, sipRegBindState_Null);
  EXPECT_TRUE(gPosted.empty());
  EXPECT_EQ(qalm3rdRegFindCTX(id), c);
  // With the run really stopped its slot is empty, so the same id now fails in mFind rather than
  // in the comparison that refused the stale one.
  qalm3rdRegStop(id, sipRegBindState_Null);
  qtest::LogCapture log;
  EXPECT_EQ(qalm3rdRegFindCTX(id), nullptr);
  EXPECT_TRUE(log.has("QALM_3rd_CTX_MGR->mFind("));
}

TEST_F(Qalm3rdRegCtxTest, StartPostsTheEventOfTheSessionCase) {
  // An event of 0 marks the row where start must refuse. The low half of the event is 1 for
  // registration, 3 for re-registration and 2 for de-registration, so it doesn't follow the order
  // of the rows.
  const struct {
    int sessCase;
    uint64_t evt;
  } cases[] = {{IFC_REGISTER, 0x200000001ull},
               {IFC_REREGISTER, 0x200000003ull},
               {IFC_DEREGISTER, 0x200000002ull},
               {3, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sessCase);
    // The list is global and outlives a turn of the loop; without clearing it the size check of 1
    // would fail from the second row on.
    gPosted.clear();
    BcmS3rdRegCTX *r = run(static_cast<IfcSessType>(c.sessCase));
    ASSERT_NE(r, nullptr);
    const BcmBcsmId id = r->mBcsm.mCtxId;
    if (c.evt == 0) {
      qtest::LogCapture log;
      EXPECT_EQ(qalm3rdRegStart(id), uFalse);
      EXPECT_TRUE(log.has("invalid sessType(3)"));
      EXPECT_TRUE(gPosted.empty());
      EXPECT_EQ(qalm3rdRegFindCTX(id), r);  // freeing it is the caller's business
    } else {
      EXPECT_EQ(qalm3rdRegStart(id), uTrue);
      ASSERT_EQ(gPosted.size(), 1u);
      EXPECT_EQ(gPosted[0].mCtx, r);
      EXPECT_EQ(gPosted[0].mEvtId, c.evt);
      EXPECT_EQ(gPosted[0].mChosen, bcmEvtInfo_SipReg_Chosen);
      EXPECT_EQ(gPosted[0].mPic, BCSM_PIC_O_Null);
    }
    qalm3rdRegStop(id, sipRegBindState_Null);
  }
  // Without the registration BCSM nothing is posted.
  BcmS3rdRegCTX *r = run();
  delete mUror->mBcsm[BCSM_TYPE_reg];
  // The pointer is cleared along with the deletion so that start meets a missing BCSM and not a
  // dangling one.
  mUror->mBcsm[BCSM_TYPE_reg] = nullptr;
  gPosted.clear();
  EXPECT_EQ(qalm3rdRegStart(r->mBcsm.mCtxId), uFalse);
  EXPECT_TRUE(gPosted.empty());
}

TEST_F(Qalm3rdRegCtxTest, SessionGoesOnUnlessTheIfcSaysTerminated) {
  BcmS3rdRegCTX *r = run(IFC_DEREGISTER);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(qalm3rdRegIsSessCont(r), uTrue);  // no iFC evaluated: all zero
  r->mIfcResp.mSessionInfo = IFC_SESS_TERMINATED;
  EXPECT_EQ(qalm3rdRegIsSessCont(r), uFalse);
  r->mIfcResp.mSessionInfo = IFC_SESS_CONTINUE;
  EXPECT_EQ(qalm3rdRegIsSessCont(r), uTrue);
  // A null context answers false, the opposite of a zeroed one, so a caller without a context
  // doesn't go on with the session.
  qtest::LogCapture log;
  EXPECT_EQ(qalm3rdRegIsSessCont(nullptr), uFalse);
  EXPECT_TRUE(log.has("pCTX is null"));
}

TEST_F(Qalm3rdRegCtxTest, SendLeavesTowardTheAnswersNextHopInAClientTransaction) {
  BcmS3rdRegCTX *r = run();
  ASSERT_NE(r, nullptr);
  const CSCF_Tran_RS rs0 = answer(r->mBcsm.mCtxId, "192.0.2.50", 5070);
  CSCF_Tran_RS rs = rs0;
  const size_t relayed = mStack->mRelayed.size();
  ASSERT_EQ(qalm3rdRegSendReq(r, built(r), &rs), uTrue);
  ASSERT_NE(r->mTrsId, 0u);
  ASSERT_EQ(mStack->mRelayed.size(), relayed + 1);
  const siptest::Relayed &out = mStack->mRelayed.back();
  // The request line keeps the server URI of the iFC answer, while the packet goes to the address
  // and port of the routing answer. Searching from position 0 only makes this a starts-with check.
  EXPECT_EQ(out.mText.rfind("REGISTER sip:as1.home1.net SIP/2.0\r\n", 0), 0u) << out.mText;
  EXPECT_EQ(out.mTpInfo.mProtocol, sipProtocol_udp);
  EXPECT_STREQ(out.mTpInfo.mRemoteAddr.mHost.mValue, "192.0.2.50");
  EXPECT_EQ(out.mTpInfo.mRemoteAddr.mPort, 5070);
  EXPECT_STREQ(out.mTpInfo.mLocalAddr.mHost.mValue, qalm3rdtest::kMyIp);
  EXPECT_EQ(out.mTpInfo.mLocalAddr.mPort, 5070);  // the originating port
  EXPECT_EQ(out.mTpInfo.mClusterId, 1);
  void *user = nullptr;
  // The transaction carries the run's id in its user pointer, not the address of the context. The
  // value must therefore be looked up before use and never dereferenced.
  ASSERT_EQ(sipTrsGetTrUserPtr(mStack->entity(), r->mTrsId, &user), sipRtn_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(user), r->mBcsm.mCtxId);
}

TEST_F(Qalm3rdRegCtxTest, AFailedSendTakesTheMessageAndLeavesNoTransaction) {
  BcmS3rdRegCTX *r = run();
  ASSERT_NE(r, nullptr);
  CSCF_Tran_RS rs = answer(r->mBcsm.mCtxId);
  r->mTrsId = 0x77;  // a failed send leaves it as it was
  const size_t relayed = mStack->mRelayed.size();
  // Taken before any message is built. Four are built below: three are consumed by failing sends
  // and one is deleted by the test itself, so the count must return to this value.
  const unsigned msgs = siptest::SipTestStack::heldMsgs();
  const std::string trsBefore = liveTrs();
  // Null context or answer.
  EXPECT_EQ(qalm3rdRegSendReq(nullptr, built(r), &rs), uFalse);
  EXPECT_EQ(qalm3rdRegSendReq(r, built(r), nullptr), uFalse);
  // No transaction: the entity is gone.
  mUror->mSipEntity = nullptr;
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegSendReq(r, built(r), &rs), uFalse);
    EXPECT_TRUE(log.has("sipCreateTrs("));
  }
  // The entity has to be back before the next case, which needs transaction creation to succeed so
  // that the failure falls on the initiate step.
  mUror->mSipEntity = mStack->entity();
  // The transaction made but the message refused: the transaction is ended too.
  SipMsgId gone = built(r);
  // Deleting the message first leaves an id that names nothing, which the stack only notices once
  // the transaction already exists.
  sipMsgDelete(gone);
  {
    qtest::LogCapture log;
    EXPECT_EQ(qalm3rdRegSendReq(r, gone, &rs), uFalse);
    EXPECT_TRUE(log.has("sipTrInitiate("));
  }
  EXPECT_EQ(r->mTrsId, 0x77u);
  EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs);
  EXPECT_EQ(mStack->mRelayed.size(), relayed);
  EXPECT_EQ(liveTrs(), trsBefore);
  // The made-up id is removed so that no later clean-up takes it for a real transaction.
  r->mTrsId = 0;
}

TEST_F(Qalm3rdRegCtxTest, StopEndsTheTransactionUnlessDeregistering) {
  for (SipRegBindState st : {sipRegBindState_Null, sipRegBindState_Registering,
                             sipRegBindState_Challenging, sipRegBindState_Deregistered}) {
    SCOPED_TRACE(st);
    SipMsgId req = reg("<sip:bob@192.0.2.4>");
    mMsgs.pop_back();  // the run's from now on
    BcmS3rdRegCTX *r = run(IFC_REGISTER, "sip:as1.home1.net", req, 0);
    ASSERT_NE(r, nullptr);
    const BcmBcsmId id = r->mBcsm.mCtxId;
    CSCF_Tran_RS rs = answer(id);
    ASSERT_EQ(qalm3rdRegSendReq(r, built(r), &rs), uTrue);
    // Saved because the stop zeroes mTrsId in the context even when the transaction itself lives
    // on.
    const SipTrsId trs = r->mTrsId;
    ASSERT_TRUE(trsAlive(trs));
    // Arms a timer so that the zero mTimerId after the stop proves a cancellation and not merely a
    // field that was never set.
    ASSERT_EQ(bcmBcsmSetTimer(&r->mBcsm, BCSM_TIMER_NrcQeury, nullptr), uTrue);
    const uint32_t before = held();
    const unsigned msgs = siptest::SipTestStack::heldMsgs();
    qalm3rdRegStop(id, st);
    // Of these four states only Deregistered leaves the transaction running; the other three end
    // it together with the run.
    EXPECT_EQ(trsAlive(trs), st == sipRegBindState_Deregistered);
    EXPECT_EQ(held(), before - 1);
    EXPECT_EQ(siptest::SipTestStack::heldMsgs(), msgs - 1);  // the saved request
    // The context is read after its release on purpose: the entry lies in the store's table, and
    // its cleared fields are what the test is after.
    EXPECT_EQ(r->mTrsId, 0u);
    EXPECT_EQ(r->mReqMsgId, 0u);
    EXPECT_EQ(r->mBcsm.mTimerId, 0u);
    EXPECT_EQ(r->mBcsm.mCtxId, 0u);
    // Twice: the miss is logged and nothing changes.
    qtest::LogCapture log;
    qalm3rdRegStop(id, st);
    EXPECT_TRUE(log.has("QALM_3rd_CTX_MGR->mFind("));
    EXPECT_EQ(held(), before - 1);
    // No run refers to the surviving transaction any more, so the test has to end it.
    if (st == sipRegBindState_Deregistered) sipTermTrs(mStack->entity(), trs, uTrue);
  }
}

}  // namespace
