// The call-trace hook over the real call manager and context store: a message of a call whose
// calling or called party is traced is reported once under the context's job, with the far end
// first for a received message and a brief of at most 126 characters; messages of calls
// without a context or untraced parties, and texts without a line end within their length,
// are not reported.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmPaTestStore.h"
#include "SipCallFlowEnv.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmMain.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace qalmtrctest {

// Stands in for the store's wait function and returns at once, so the tests do not sleep.
void qalmTrcTestNoWait(unsigned) {}
// Fills the call table below. The tests look at trace records and not at what the call logic does
// with events.
void qalmTrcTestPic(BcsmEvent_ *) {}

// Builds a real context store, the call manager and a trace agent, so that the trace hook walks
// the same path as in the program: from the call to its context, from there to the parties and the
// job.
class QalmTrcTest : public sipcalltest::CallFlowEnv {
 protected:
  void SetUp() override {
    sipcalltest::CallFlowEnv::SetUp();
    if (HasFatalFailure()) return;
    UShmHandler::sSetWaitFn(qalmTrcTestNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 2;
    // There is room for two calls only. Tests that need more must release a context before asking
    // for the next.
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 2;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    uror = new DidUror("QALM", sipcalltest::kInst, nullptr);
    uror->mMyIPVer = ipVer_v4;
    // Every entry gets a function, so no event can reach an empty slot of the table.
    for (auto &f : table) f = qalmTrcTestPic;
    ASSERT_EQ(uror->mInitBcsm(BCSM_TYPE_call, table), uTrue);
    tp = sipdlgtest::tuple();

    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    agent = new ATrcEntity();
    ASSERT_EQ(agent->mInit(0), uTrue);
    agent->mBlkId = 5;
    agent->mHostId = 3;
    agent->mTrcIndex = 2;
    g_aTrcEntity = agent;
    g_trcIsSetup = uTrue;
  }
  void TearDown() override {
    trcTermForTest();
    ntraceResetForTest();
    mDir.reset();
    // The DidUror goes before the store, and the wait function is put back only after the store is
    // gone.
    delete uror;
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipcalltest::CallFlowEnv::TearDown();
  }
  void addJob(int32_t jobIdx, const char *pttId) {
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    // Job 7 gets the condition index 1000007, apart from the job index itself.
    d.mIdx = 1000000 + static_cast<uint32_t>(jobIdx);
    d.mData.jobIdx = jobIdx;
    d.mData.method = METHOD_COUNT;
    d.mData.value = 10;
    snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", pttId);
    d.mData.protocol = PROTO_SIP;
    ASSERT_NE(agent->mSet(&d), nullptr);
  }
  // A context with its parties, its job and a SIP call carrying it.
  BcmSCallCTX *newCall(const char *calling, const char *called, SipCallId *callId) {
    BcmLegID none;
    none.value = 0;
    BcmSCallCTX *c = qalmCallAssignNew(none, 0, &tp, BCSM_DIR_terminate);
    if (c == nullptr) return nullptr;
    snprintf(c->mCallingURI, sizeof(c->mCallingURI), "%s", calling);
    snprintf(c->mCalledURI, sizeof(c->mCalledURI), "%s", called);
    // The value 42 differs from the jobs 7 and 8 that the tests add, so a report shows whether its
    // job came from the context or from the matching condition.
    c->mTrcJobs.mask = 42;
    // The counter gives each call a name of its own, as several calls are made within one test.
    static int n = 0;
    SipCallCreateInfo info = createInfo(("qalm-trc-" + std::to_string(++n)).c_str());
    *callId = 0;
    EXPECT_EQ(sipCallCreate(callId, sipdlgtest::tuple(), &info), sipRtn_OK);
    // Saving the leg ties the SIP call to the context. A call created without this step is not
    // reported, as a later test shows.
    qalmCallSaveLeg(c, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0), *callId);
    return c;
  }
  // The result points into the caller's text and does not copy it, so the string must outlive the
  // trace call and must not be changed before it.
  SipTraceInfo info(std::string &text, bool sent) {
    SipTraceInfo t;
    memset(&t, 0, sizeof(t));
    t.mEncMsg = &text[0];
    t.mEncMsgLen = static_cast<uint32_t>(text.size());
    t.mTpInfo = tp;
    snprintf(t.mTpInfo.mLocalAddr.mHost.mValue, sizeof(t.mTpInfo.mLocalAddr.mHost.mValue), "%s",
             "192.0.2.10");
    t.mTpInfo.mLocalAddr.mPort = 5080;
    snprintf(t.mTpInfo.mRemoteAddr.mHost.mValue, sizeof(t.mTpInfo.mRemoteAddr.mHost.mValue), "%s",
             "10.0.0.1");
    t.mTpInfo.mRemoteAddr.mPort = 5070;
    t.mIsSend = sent ? uTrue : uFalse;
    return t;
  }

  // Declared before the store, so that the guard of the shared memory key is destroyed after it.
  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
  DidUror *uror = nullptr;
  BcsmPicFuncTbl table;
  SipTpInfo tp;
  ATrcEntity *agent = nullptr;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

const char *const kAlice = "sip:alice@atlanta.example.com";
const char *const kBob = "sip:bob@biloxi.example.com";
const char *const kCarol = "sip:carol@chicago.example.com";

TEST_F(QalmTrcTest, TracedPartiesAreReportedOnceUnderTheCallsJob) {
  addJob(7, kAlice);
  addJob(8, kBob);
  struct Case {
    const char *calling;
    const char *called;
    bool sent;
    bool reported;
  } const cases[] = {
      {kAlice, kCarol, false, true},  // calling party traced
      {kCarol, kBob, true, true},     // called party only
      {kAlice, kBob, false, true},    // both: one report
      {kCarol, kCarol, false, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.calling) + " -> " + k.called);
    SipCallId call = 0;
    BcmSCallCTX *c = newCall(k.calling, k.called, &call);
    ASSERT_NE(c, nullptr);
    // Cleared after the context is made, so the records below come from the one hook call that
    // follows.
    ntraceResetForTest();
    // The text is the same in all four cases and names Bob even where he is no party to the call.
    // The parties are therefore taken from the context and not from the message.
    std::string text = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n";
    qalmCallTraceFn(call, info(text, k.sent), 0);
    const auto &r = ntraceRecords();
    if (!k.reported) {
      EXPECT_TRUE(r.empty());
    } else {
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].mJob, 42u) << "the context's job, not the condition's";
      // The brief is the start line without its line end, while the detail is the whole text.
      EXPECT_EQ(r[0].mBrief, "INVITE sip:bob@biloxi.example.com SIP/2.0");
      EXPECT_EQ(r[0].mDetail, text);
      EXPECT_EQ(r[0].mDir, k.sent ? DIR_SEND : DIR_RECV);
      // In the order of travel: the far end first for a received message.
      EXPECT_EQ(r[0].mLocal, k.sent ? "192.0.2.10:5080" : "10.0.0.1:5070");
      EXPECT_EQ(r[0].mPeer, k.sent ? "10.0.0.1:5070" : "192.0.2.10:5080");
    }
    // With four cases and room for two calls, the context has to be given back in each round.
    qalmCallReleaseCTX(c);
  }
}

TEST_F(QalmTrcTest, BriefIsCutAndTextsWithoutALineEndOrContextAreNotReported) {
  addJob(7, kAlice);
  SipCallId call = 0;
  BcmSCallCTX *c = newCall(kAlice, kBob, &call);
  ASSERT_NE(c, nullptr);

  // A start line of 200 characters: a brief of its first 126.
  std::string line = "INVITE sip:" + std::string(200 - 19, 'a') + " SIP/2.0";
  ASSERT_EQ(line.size(), 200u);
  std::string text = line + "\r\n\r\n";
  qalmCallTraceFn(call, info(text, false), 0);
  ASSERT_EQ(ntraceRecords().size(), 1u);
  EXPECT_EQ(ntraceRecords()[0].mBrief, line.substr(0, 126));

  // The line end only behind the length given.
  ntraceResetForTest();
  std::string cut = "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n";
  SipTraceInfo t = info(cut, false);
  // The text has 43 characters and the length given is 42, which takes in the CR but not the LF. A
  // search running past the length would find the line end and report the message.
  t.mEncMsgLen = static_cast<uint32_t>(cut.size() - 1);
  qalmCallTraceFn(call, t, 0);
  EXPECT_TRUE(ntraceRecords().empty());

  // A call without a context, a null text and call 0.
  static int n = 0;
  SipCallCreateInfo ci = createInfo(("qalm-trc-none-" + std::to_string(++n)).c_str());
  SipCallId bare = 0;
  // The call exists in the call manager but no leg was saved for it, so it leads to no context.
  ASSERT_EQ(sipCallCreate(&bare, sipdlgtest::tuple(), &ci), sipRtn_OK);
  qalmCallTraceFn(bare, info(text, false), 0);
  SipTraceInfo none = info(text, false);
  // Here the call and its context are good and only the text is missing.
  none.mEncMsg = nullptr;
  qalmCallTraceFn(call, none, 0);
  qalmCallTraceFn(0, info(text, false), 0);
  EXPECT_TRUE(ntraceRecords().empty());
  qalmCallReleaseCTX(c);
}

TEST_F(QalmTrcTest, TheAnnouncementLegReportsUnderTheServedCall) {
  addJob(7, kAlice);
  SipCallId call = 0;
  BcmSCallCTX *c = newCall(kAlice, kBob, &call);
  ASSERT_NE(c, nullptr);
  // The vector is the memory of the announcement store, so it is declared first and outlives the
  // manager made over it.
  std::vector<uint64_t> area;
  std::unique_ptr<BcmPaMgr> pa = bcmpatest::openPaStore(&area, 1, 2);
  ASSERT_NE(pa, nullptr);
  uror->mPaMgr = pa.get();
  // The announcement is assigned with the id of the served call, and that link is what leads the
  // hook from the leg to the call's parties and job.
  BcmPaCTX *ann = bcmPaAssignCTX(c->mBcsm.mCtxId);
  ASSERT_NE(ann, nullptr);
  // The leg toward the media resource function carries the announcement's id.
  SipCallCreateInfo ci = createInfo("qalm-trc-ann");
  SipCallId leg = 0;
  ASSERT_EQ(sipCallCreate(&leg, sipdlgtest::tuple(), &ci), sipRtn_OK);
  // The user pointer carries the context id as a number and not an address.
  ASSERT_EQ(
      sipCallSetUserPtr(leg, reinterpret_cast<void *>(static_cast<uintptr_t>(ann->mBcsm.mCtxId))),
      sipRtn_OK);
  std::string text = "INVITE sip:annc@mrf.home.example.net SIP/2.0\r\nCSeq: 1 INVITE\r\n\r\n";
  qalmCallTraceFn(leg, info(text, true), 0);
  ASSERT_EQ(ntraceRecords().size(), 1u);
  EXPECT_EQ(ntraceRecords()[0].mJob, 42u);
  EXPECT_EQ(ntraceRecords()[0].mBrief, "INVITE sip:annc@mrf.home.example.net SIP/2.0");
  // Once the announcement has ended its leg reports nothing.
  ntraceResetForTest();
  // The leg still carries the announcement's id after this, but the id no longer leads to a live
  // announcement.
  bcmPaTermCTX(ann);
  qalmCallTraceFn(leg, info(text, true), 0);
  EXPECT_TRUE(ntraceRecords().empty());
  // The manager is destroyed at the end of this test while uror lives on until TearDown, so the
  // pointer is cleared first.
  uror->mPaMgr = nullptr;
  qalmCallReleaseCTX(c);
}

}  // namespace qalmtrctest
