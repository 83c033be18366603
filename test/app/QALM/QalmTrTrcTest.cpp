// Call trace of stand-alone transactions: a new request traced by its calling or called party,
// later messages of the context's transactions reported with their direction, and the messages
// that are not traced.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "QalmTrEnv.h"
#include "platform/ATrc/ATrcEntity.h"
#include "platform/ATrc/NTrace.h"
#include "support/LogFixture.h"

namespace {

using qalmtrtest::far;
using qalmtrtest::farRequest;

class QalmTrTrcTest : public qalmtrtest::TrEnv {
 protected:
  void SetUp() override {
    TrEnv::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here before the trace side is built on top.
    if (HasFatalFailure()) return;
    ntraceResetForTest();
    mDir.reset(new qtest::TempWorkDir());
    mAgent = new ATrcEntity();
    ASSERT_EQ(mAgent->mInit(0), uTrue);
    mAgent->mBlkId = 5;
    mAgent->mHostId = 3;
    mAgent->mTrcIndex = 2;
    g_aTrcEntity = mAgent;
    g_trcIsSetup = uTrue;
  }
  // The trace side is taken down before the stack and contexts below it, the reverse of SetUp.
  void TearDown() override {
    trcTermForTest();
    ntraceResetForTest();
    mDir.reset();
    TrEnv::TearDown();
  }
  void addJob(int32_t jobIdx, const char *pttId) {
    ATrcData d;
    memset(static_cast<void *>(&d), 0, sizeof(d));
    // The condition's index is the job index plus 1000000, so job 7 is stored as 1000007 and the
    // two numbers cannot be mixed up.
    d.mIdx = 1000000 + static_cast<uint32_t>(jobIdx);
    d.mData.jobIdx = jobIdx;
    d.mData.method = METHOD_COUNT;
    d.mData.value = 10;
    snprintf(d.mData.pttId, sizeof(d.mData.pttId), "%s", pttId);
    d.mData.protocol = PROTO_SIP;
    ASSERT_NE(mAgent->mSet(&d), nullptr);
  }

  ATrcEntity *mAgent = nullptr;
  std::unique_ptr<qtest::TempWorkDir> mDir;
};

TEST_F(QalmTrTrcTest, ANewRequestOfATracedCallerAndItsLaterMessagesAreReported) {
  addJob(7, "sip:alice@atlanta.example.com");
  const std::string text = farRequest("MESSAGE");
  BcmSTrCTX *c = pushNew(text);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mFlags.mIsTrc, 1u);
  EXPECT_EQ(c->mTrcJobs.mask, 7u);
  // This is a reference to the live list, so the later size checks see records added after this
  // line.
  const auto &r = ntraceRecords();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mJob, 7u);
  EXPECT_EQ(r[0].mBrief, "MESSAGE sip:bob@biloxi.example.com SIP/2.0");
  EXPECT_EQ(r[0].mDir, DIR_RECV);
  // Handed in the order of travel: the far end's address first for a received message.
  EXPECT_EQ(r[0].mLocal, "192.0.2.10:5080");
  EXPECT_EQ(r[0].mPeer, "10.0.0.1:5070");

  // The 200 the BCSM sends on the received transaction, handed without a terminator.
  const SipTrsId trs = qalmtrtest::gPicEvts.back().mTr.mTrsId;
  BcmLegID term;
  term.value = 0x1;
  // Saving the transaction as leg 0x1 ties it to the context, whose job the later message is then
  // reported under.
  qalmTrSaveLeg(c, term, trs);
  std::string rsp = "SIP/2.0 200 OK\r\nCSeq: 1 MESSAGE\r\n\r\nXXXX";
  SipTraceInfo t;
  memset(&t, 0, sizeof(t));
  t.mEncMsg = &rsp[0];
  // The four X behind the message lie outside the length given. The detail must end before them,
  // which shows that the text is read by length.
  t.mEncMsgLen = static_cast<uint32_t>(rsp.size() - 4);
  t.mTpInfo = far();
  t.mIsSend = uTrue;
  qalmTrsTraceFn(mStack->entity(), trs, t, 0);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].mBrief, "SIP/2.0 200 OK");
  EXPECT_EQ(r[1].mDetail, rsp.substr(0, rsp.size() - 4));
  EXPECT_EQ(r[1].mDir, DIR_SEND);
  // For a sent message this node's address comes first, the reverse of the received request above.
  EXPECT_EQ(r[1].mLocal, "10.0.0.1:5070");

  // Not reported: a text without line end, a transaction of no context.
  std::string flat = "SIP/2.0 200 OK";
  t.mEncMsg = &flat[0];
  t.mEncMsgLen = static_cast<uint32_t>(flat.size());
  qalmTrsTraceFn(mStack->entity(), trs, t, 0);
  t.mEncMsg = &rsp[0];
  t.mEncMsgLen = static_cast<uint32_t>(rsp.size() - 4);
  // The same transaction and text were reported before; with the context ended they no longer are,
  // so the count stays at 2.
  qalmTrTermCTX(c);
  qalmTrsTraceFn(mStack->entity(), trs, t, 0);
  EXPECT_EQ(r.size(), 2u);
  qtest::LogCapture log(ulog::INFO);
  qalmUnusualTrsTraceFn(mStack->entity(), t);
  EXPECT_TRUE(log.has("UNUSUAL")) << log.text();
}

TEST_F(QalmTrTrcTest, TheCalledPartyIsTriedSecondAndOthersAreNotTraced) {
  // Only the called party has a job here, so the request is traced although its caller matches
  // nothing.
  addJob(9, "sip:bob@biloxi.example.com");
  BcmSTrCTX *c = pushNew(farRequest("MESSAGE", "", "z9hG4bKcalled"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->mFlags.mIsTrc, 1u);
  ASSERT_EQ(ntraceRecords().size(), 1u);
  EXPECT_EQ(ntraceRecords()[0].mJob, 9u);

  ntraceResetForTest();
  // Neither carol nor dave has a job, so the context is made as usual but without the trace flag.
  const std::string other =
      "MESSAGE sip:carol@chicago.example.com SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 192.0.2.10:5080;branch=z9hG4bKother\r\nMax-Forwards: 70\r\n"
      "To: <sip:carol@chicago.example.com>\r\nFrom: <sip:dave@chicago.example.com>;tag=5\r\n"
      "Call-ID: other@chicago\r\nCSeq: 1 MESSAGE\r\nContent-Length: 0\r\n\r\n";
  BcmSTrCTX *d = pushNew(other);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mFlags.mIsTrc, 0u);
  EXPECT_EQ(ntraceRecords().size(), 0u);
}

}  // namespace
