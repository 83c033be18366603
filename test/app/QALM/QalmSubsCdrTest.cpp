// Event charging records of reg-event subscriptions at the charging block's stand-in, and the
// call trace a subscription starts: the record of an accepted SUBSCRIBE, of the watcher's answer to a NOTIFY with its two times, a record filled on a cleared
// body, the retry to any instance and the drop when no instance takes it; a traced identity's
// SUBSCRIBE reported and its trace id carried on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "QalmSubsEnv.h"
#include "app/QALM/QalmSubs.h"
#include "cscf/Vuv/BcmUtil.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "support/LogCapture.h"
#include "support/LogFixture.h"

namespace {

using qalmsubstest::gRelayed;

// Follows a subscription from the SIP stack to the charging records that reach vara. subscribeOnce
// binds the identity and pushes a SUBSCRIBE; the stack's event comes back through gOnSubsEvt to
// onEvent, which walks the context through its steps and sends the record. The handler leaves the
// subscription's id in mSubsId for the tests that go on to send a NOTIFY or call the charging code
// directly. Records arrive later, so records(n) must succeed before vara.mRecords is indexed. A
// test that wants tracing calls startTrace before it subscribes.
constexpr const char *kQalmSubsCdrTestAor = "sip:bob@biloxi.example.com";

class QalmSubsCdrTest : public qalmsubstest::SubsEnv {
 protected:
  void SetUp() override {
    SubsEnv::SetUp();
    // The base may have skipped or failed, which ends only its own function; without this check
    // the hook would be installed on an unfinished environment.
    if (IsSkipped() || HasFatalFailure()) return;
    qalmsubstest::gOnSubsEvt = [this](const qalmsubstest::SubsEvt &e, SipTpInfo *tp, char *text,
                                      uint16_t len) { onEvent(e, tp, text, len); };
  }
  void TearDown() override {
    // Set only by startTrace, so untraced tests skip this. The tracer is stopped before its
    // working directory is removed.
    if (mAgent != nullptr) {
      trcTermForTest();
      ntraceResetForTest();
      mDir.reset();
    }
    SubsEnv::TearDown();
  }

  // The callback's steps: a new SUBSCRIBE saved, trace-checked, checked, accepted and charged;
  // a NOTIFY answer timed and charged.
  void onEvent(const qalmsubstest::SubsEvt &e, SipTpInfo *tp, char *text, uint16_t len) {
    if (e.mEvt.evtId == sipSubsEvtId_Subscribing) {
      BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCdrTestAor, qalmsubstest::kClust);
      // Assigning refuses a second context for the same identity, so an existing one is looked up
      // first.
      if (c == nullptr) c = qalmSubsAssignNew(kQalmSubsCdrTestAor, qalmsubstest::kClust);
      if (c == nullptr || qalmSubsSaveSubs(c, e.mSubsId, e.mMsgId) != uTrue) return;
      // Runs after the save, because the trace check looks the subscription up by its id, and
      // before the charging call, whose record carries the trace job.
      qalmSubsCheckTrace(c, e.mSubsId, tp, e.mMsgId, text, len);
      Boolean isAS = uFalse;
      // The check fills isAS for the accept that follows. The first failure stops the chain, so a
      // refused subscriber is neither accepted nor charged.
      if (qalmSubsChkAuth(c, e.mMsgId, &isAS) != uTrue ||
          qalmSubsAccept(c, e.mSubsId, e.mMsgId, isAS) != uTrue)
        return;
      // The identity's charging functions, as the iFC store would give them.
      snprintf(c->mChrgAddr.mPriChrgCollFnc, 128, "%s", "ccf1.home.net");
      snprintf(c->mChrgAddr.mSecChrgCollFnc, 128, "%s", "ccf2.home.net");
      snprintf(c->mChrgAddr.mPriEvtChrgFnc, 128, "%s", "ecf1.home.net");
      snprintf(c->mChrgAddr.mSecEvtChrgFnc, 128, "%s", "ecf2.home.net");
      // Sent last, once the addresses above are in the context: the primary and secondary
      // collection functions reach the record as mActCCF and mStdCCF, the event functions as
      // mActECF and mStdECF.
      qalmSubsSendCDR(c, e.mSubsId, CallTicketType_EVENT, e.mMsgId);
      mSubsId = e.mSubsId;
    } else if (e.mEvt.evtId == sipSubsEvtId_NotifyAccepted ||
               e.mEvt.evtId == sipSubsEvtId_NotifyRejected) {
      BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCdrTestAor, qalmsubstest::kClust);
      BcmScscfSubs *s = c == nullptr ? nullptr : qalmSubsFindSubs(c, e.mSubsId);
      // Slot 1 takes the time of the answer and must be set before the record is sent; slot 0
      // holds the earlier time and is left alone here.
      if (s != nullptr) qalmUtilSetCurrTime(&s->mTrTime[1]);
      qalmSubsSendCDR(c, e.mSubsId, CallTicketType_EVENT, e.mMsgId);
    }
  }

  // The binding comes first, since the subscriber check refuses an identity that has none. The
  // text in extra is appended as it is, so it must consist of whole header lines, each with its
  // line end.
  void subscribeOnce(const std::string &extra = "") {
    bind(kQalmSubsCdrTestAor, "<sip:bob@192.0.2.4:5060>", "sip:bob@192.0.2.4:5060");
    ASSERT_EQ(push(subscribe(
                  kQalmSubsCdrTestAor, "cdr1", 1,
                  "P-Asserted-Identity: <" + std::string(kQalmSubsCdrTestAor) + ">\r\n" + extra)),
              sipRtn_OK);
  }
  // Satisfied by n or more, so a test that must rule out extra records checks the size itself.
  bool records(size_t n) {
    return until([&] { return vara.mRecords.size() >= n; });
  }
  // The watcher's answer to a NOTIFY the stack relayed.
  static std::string answer(const std::string &notify, int code) {
    std::string t = "SIP/2.0 " + std::to_string(code) + " OK\r\n";
    // SIP ties a response to its request by these headers, so they are copied unchanged from the
    // NOTIFY.
    for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
      t += std::string(h) + ": " + header(notify, h) + "\r\n";
    return t + "Content-Length: 0\r\n\r\n";
  }

  void startTrace(int32_t jobIdx, const char *pttId) {
    ntraceResetForTest();
    // The fresh directory is made before the agent starts.
    mDir.reset(new qtest::TempWorkDir());
    mAgent = new ATrcEntity();
    ASSERT_EQ(mAgent->mInit(0), uTrue);
    mAgent->mBlkId = 5;
    mAgent->mHostId = 3;
    mAgent->mTrcIndex = 2;
    g_aTrcEntity = mAgent;
    g_trcIsSetup = uTrue;
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    // The entry's index is offset from the job number: job 7 is stored under 1000007.
    d.mIdx = 1000000 + static_cast<uint32_t>(jobIdx);
    d.mData.jobIdx = jobIdx;
    d.mData.method = METHOD_COUNT;
    d.mData.value = 10;
    // The identity to trace; a SUBSCRIBE for another one must leave no report.
    snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", pttId);
    d.mData.protocol = PROTO_SIP;
    ASSERT_NE(mAgent->mSet(&d), nullptr);
  }

  SipSubsId mSubsId = 0;
  ATrcEntity *mAgent = nullptr;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

TEST_F(QalmSubsCdrTest, AnAcceptedSubscribeIsChargedWithItsVectorAndFunctions) {
  // Bytes of an earlier message in the shared buffer must not reach the record.
  memset(mUror->mIpcMsg.mBody, 0x5A, sizeof(CSCF_ChargingInfo_NF));
  // The icid contains + and = and stands in quotes; the record must hold it whole but without the
  // quotes.
  subscribeOnce(
      "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";"
      "orig-ioi=visited.net\r\nD-AR-IV-OV: 198.51.100.7\r\n");
  ASSERT_TRUE(records(1));
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCdrTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  const SimVara::Record &r = vara.mRecords[0];
  const CSCF_ChargingInfo_NF &b = r.mBody;
  EXPECT_EQ(r.ticket(), CallTicketType_EVENT);
  EXPECT_EQ(r.sipResponse(), 200u);
  EXPECT_EQ(r.ctxId(), c->mCtxId);
  EXPECT_EQ(r.inst(), qalmsubstest::kInst);
  EXPECT_EQ(b.mVClustId, qalmsubstest::kClust);
  EXPECT_EQ(b.mSystemId, 7);
  EXPECT_EQ(b.mInstId, qalmsubstest::kInst);
  EXPECT_EQ(b.mCdrLoc, cdrLoc_S_CSCF);
  EXPECT_EQ(b.mCallLogType, CallLogType_Sub_Call);
  EXPECT_EQ(b.mCallDir, BCSM_DIR_originate);
  EXPECT_EQ(b.mUEType, UEType_RuQT);
  EXPECT_STREQ(b.mCvInfo.mICID, "AyretyU0dm+6O2IrT5tAFrbHLso=023551024");
  EXPECT_STREQ(b.mCvInfo.mOrigIOI, "visited.net");
  // The request named no term-ioi, so the record's stays empty.
  EXPECT_STREQ(b.mCvInfo.mTermIOI, "");
  EXPECT_STREQ(b.mChrgFnInfo.mActCCF, "ccf1.home.net");
  EXPECT_STREQ(b.mChrgFnInfo.mStdCCF, "ccf2.home.net");
  EXPECT_STREQ(b.mChrgFnInfo.mActECF, "ecf1.home.net");
  EXPECT_STREQ(b.mChrgFnInfo.mStdECF, "ecf2.home.net");
  EXPECT_STREQ(b.mIncomingEntIP.mHost.mValue, "198.51.100.1");
  EXPECT_STREQ(b.mOutgoingEntIP.mHost.mValue, "");
  EXPECT_STREQ(b.mEvent, "reg");
  // Only the user part is kept, and it is the same on both sides because the identity watches
  // itself.
  EXPECT_STREQ(b.mRxCallingPartyNum, "bob");
  EXPECT_STREQ(b.mTxCalledPartyNum, "bob");
  EXPECT_STREQ(b.mPZQUEIP, c->mSubs[0].mUEIP);
  // A SUBSCRIBE is charged with one moment in both slots, compared here by the second.
  EXPECT_EQ(b.mTrsTime[0].tv_sec, b.mTrsTime[1].tv_sec);
  EXPECT_NE(b.mTrsTime[0].tv_sec, 0);
  EXPECT_EQ(b.mSipStatusCode, 200);
  EXPECT_EQ(b.mCauseType, causeType_sipStatusCode);
  // What no step fills is zero, not the buffer's earlier bytes.
  EXPECT_EQ(b.mAsInfoNum, 0u);
  EXPECT_EQ(b.mScInfo.mServerNameNum, 0u);
  EXPECT_EQ(b.mPCRFRejectCode, 0u);
  // Later elements of the arrays are sampled as well, to show that clearing reaches beyond the
  // fields the record fills.
  EXPECT_EQ(b.mCallTime[4].tv_sec, 0);
  EXPECT_EQ(b.mAsInfo[3].mAsURI[0], '\0');
  EXPECT_EQ(b.mTrcJob.mask, 0u);
}

TEST_F(QalmSubsCdrTest, TheAnswerToANotifyCarriesBothTimesAndTheSubscriptionsIcid) {
  // Here the icid has no quotes and must be read just the same.
  subscribeOnce("P-Charging-Vector: icid-value=icid-of-subscribe\r\n");
  ASSERT_TRUE(records(1));
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCdrTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // Marks the end of what was relayed so far, so only the NOTIFY sent next is picked up.
  const size_t from = gRelayed.size();
  qalmSubsNotifyEvt(c, mSubsId, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown);
  const std::vector<std::string> sent = relayedSince(from, "NOTIFY ");
  ASSERT_EQ(sent.size(), 1u);
  // Puts a clear gap between sending and answer, which the strict comparison of the two times
  // relies on.
  run(300);
  ASSERT_EQ(push(answer(sent[0], 200)), sipRtn_OK);
  ASSERT_TRUE(records(2));
  const BcmScscfSubs *s = qalmSubsFindSubs(c, mSubsId);
  ASSERT_NE(s, nullptr);
  const CSCF_ChargingInfo_NF &b = vara.mRecords[1].mBody;
  EXPECT_EQ(b.mSIPResponse, 200u);
  EXPECT_EQ(b.mTrsTime[0].tv_sec, s->mTrTime[0].tv_sec);
  EXPECT_EQ(b.mTrsTime[0].tv_usec, s->mTrTime[0].tv_usec);
  EXPECT_EQ(b.mTrsTime[1].tv_sec, s->mTrTime[1].tv_sec);
  EXPECT_EQ(b.mTrsTime[1].tv_usec, s->mTrTime[1].tv_usec);
  // Both parts are joined into microseconds so that a new second does not upset the order: 5.9 s
  // and 6.2 s compare as 5900000 and 6200000.
  EXPECT_GT(b.mTrsTime[1].tv_sec * 1000000 + b.mTrsTime[1].tv_usec,
            b.mTrsTime[0].tv_sec * 1000000 + b.mTrsTime[0].tv_usec);
  // The pushed answer has no charging vector of its own, so this value can only come from the
  // saved subscription.
  EXPECT_STREQ(b.mCvInfo.mICID, "icid-of-subscribe");
  EXPECT_STREQ(b.mIncomingEntIP.mHost.mValue, "");
  EXPECT_STREQ(b.mOutgoingEntIP.mHost.mValue, "198.51.100.1");
  EXPECT_EQ(vara.mRecords[1].mSeqNum, vara.mRecords[0].mSeqNum + 1);
}

TEST_F(QalmSubsCdrTest, ARefusedSendGoesToAnyInstanceAndIsDroppedWhenNoneTakesIt) {
  // The process's own charging instance is taken away before the SUBSCRIBE, so the first attempt
  // fails and the retry must find another.
  ASSERT_TRUE(vara.setLive(qalmsubstest::kInst, false));
  {
    qtest::LogCapture log;
    subscribeOnce();
    ASSERT_TRUE(records(1));
    EXPECT_TRUE(log.has("try to NOT_SPECIFIED INSTANCE ID"));
  }
  EXPECT_NE(vara.mRecords[0].inst(), qalmsubstest::kInst);
  ASSERT_TRUE(vara.refuseAll());
  qtest::LogCapture log;
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCdrTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // Called directly with message id 0, as no SIP message belongs to this record.
  qalmSubsSendCDR(c, mSubsId, CallTicketType_EVENT, 0);
  run(100);
  // Still the one record from the retry; the pause before gives a stray second one time to show
  // up.
  EXPECT_EQ(vara.mRecords.size(), 1u);
  char line[128];
  // The context id is filled in at run time, but the size is a literal, so the text must be kept
  // in step with the record's body.
  snprintf(line, sizeof(line), "trCtxId:0x%lx) FAIL send CSCF_nfChargingInfo(0x3950e2a size:11848)",
           static_cast<unsigned long>(c->mCtxId));
  EXPECT_TRUE(log.has(line));
}

TEST_F(QalmSubsCdrTest, ATracedIdentitysSubscribeIsReportedAndItsRecordCarriesTheJob) {
  startTrace(7, kQalmSubsCdrTestAor);
  subscribeOnce();
  ASSERT_TRUE(records(1));
  const auto &t = ntraceRecords();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].mJob, 7u);
  EXPECT_EQ(t[0].mBrief, std::string("SUBSCRIBE ") + kQalmSubsCdrTestAor + " SIP/2.0");
  EXPECT_EQ(t[0].mDir, DIR_RECV);
  EXPECT_EQ(t[0].mDetail.compare(0, 10, "SUBSCRIBE "), 0);
  BcmSSubsCTX *c = qalmSubsFindCTX(kQalmSubsCdrTestAor, qalmsubstest::kClust);
  ASSERT_NE(c, nullptr);
  // The job number given to startTrace appears in the subscription's mask and, further down, in
  // the record.
  EXPECT_EQ(c->mSubs[0].mTrcJobs.mask, 7u);
  EXPECT_EQ(c->mSubs[0].mFlags.mIsTrc, 0u);  // set by the registration-change NOTIFY only
  EXPECT_EQ(vara.mRecords[0].mBody.mTrcJob.mask, 7u);
  // A text without a line end, another subscription and no context get no report.
  char flat[] = "SUBSCRIBE sip:bob@biloxi.example.com SIP/2.0";
  SipTpInfo tp = tuple();
  qalmSubsCheckTrace(c, mSubsId, &tp, 0, flat, static_cast<uint32_t>(strlen(flat)));
  qtest::LogCapture log;
  // The id after the real one belongs to no subscription, so the look-up fails and logs; the
  // capture begins only after the flat-text call.
  qalmSubsCheckTrace(c, mSubsId + 1, &tp, 0, flat, static_cast<uint32_t>(strlen(flat)));
  qalmSubsCheckTrace(nullptr, mSubsId, &tp, 0, flat, static_cast<uint32_t>(strlen(flat)));
  EXPECT_EQ(t.size(), 1u);
  EXPECT_TRUE(log.has("qalmSubsFindSubs("));
}

TEST_F(QalmSubsCdrTest, AnotherIdentityIsNotTraced) {
  // The tracer is running but holds another identity, so this shows that the match, not the mere
  // presence of a tracer, causes a report.
  startTrace(7, "sip:alice@atlanta.example.com");
  subscribeOnce();
  ASSERT_TRUE(records(1));
  EXPECT_EQ(ntraceRecords().size(), 0u);
  EXPECT_EQ(vara.mRecords[0].mBody.mTrcJob.mask, 0u);
}

}  // namespace
