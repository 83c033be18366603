// Event accessors, transport tuples toward a next hop or a routing answer, the small leftovers
// and the call-trace registration handler through the trace block's stand-in.
#include <gtest/gtest.h>

#include <cstring>

#include "app/QALM/QalmUtil.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcTestEnv.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

namespace {

// An event id holds its class in the upper 32 bits and the event number in the lower ones. The
// shift binds tighter than the bitwise or, so no brackets are needed.
constexpr uint64_t kTrEvt = bcmEvtClass_Tr << 32 | 3;
constexpr uint64_t kCallEvt = bcmEvtClass_Call << 32 | 7;
constexpr uint64_t kNrcEvt = bcmEvtClass_Nrc << 32 | 0x2950e2e;
constexpr uint64_t kTimerEvt = bcmEvtClass_Timer << 32 | 1;

// The event points to the info beside it, and the info to the tuple. A copy would still point into
// the original, so an Evt is built in place and passed by address.
struct Evt {
  Evt(uint64_t id, uint32_t chosen) {
    memset(static_cast<void *>(&mEvt), 0, sizeof(mEvt));
    memset(static_cast<void *>(&mInfo), 0, sizeof(mInfo));
    mEvt.mEvtId = id;
    mEvt.mEvtInfo = &mInfo;
    // The chosen member is set apart from the contents, which stay the same in every case. What an
    // accessor returns then depends only on the class and this number.
    mInfo.mChosen = chosen;
    // Every SIP member begins with its id, the message id and the tuple.
    mInfo.u.mSipCall.mCallId = 0xC0;
    mInfo.u.mSipCall.mMsgId = 0x55;
    mInfo.u.mSipCall.mTpInfo = &mTp;
  }
  BcsmEvent_ mEvt;
  BcmEvtInfo_ mInfo;
  SipTpInfo mTp = {};
};

TEST(QalmUtilEvtTest, AccessorsGoByClassAndMember) {
  struct Case {
    uint64_t mId;
    uint32_t mChosen;
    SipMsgId mMsg;
    bool mTp;
    SipCallId mCall;
    SipTrsId mTrs;
    // A text expected in the log from at least one of the four accessors, as no case here suits
    // all of them.
    const char *mLine;
  };
  const Case cases[] = {
      {kTrEvt, 1, 0x55, true, 0, 0xC0, "is not CALL_EVT"},
      {kCallEvt, 3, 0x55, true, 0xC0, 0, "is not TR_EVT"},
      // A call event whose info carries another SIP member still gives message and tuple.
      {kCallEvt, 4, 0x55, true, 0, 0, "!= bcmEvtInfo_SipCall_Chosen"},
      {kCallEvt, 5, 0, false, 0, 0, "EvtInfo->mChosen(5) !=SipType_chosen"},
      {kNrcEvt, 5, 0, false, 0, 0, "is not SIP_EVT"},
      {kTimerEvt, 1, 0, false, 0, 0, "is not SIP_EVT"},
  };
  for (const Case &c : cases) {
    Evt e(c.mId, c.mChosen);
    qtest::LogCapture log(ulog::MIN);
    EXPECT_EQ(qalmUtilGetMsgId(&e.mEvt), c.mMsg) << std::hex << c.mId;
    EXPECT_EQ(qalmUtilGetTpInfo(&e.mEvt), c.mTp ? &e.mTp : nullptr) << std::hex << c.mId;
    EXPECT_EQ(qalmUtilGetCallId(&e.mEvt), c.mCall) << std::hex << c.mId;
    EXPECT_EQ(qalmUtilGetTrsId(&e.mEvt), c.mTrs) << std::hex << c.mId;
    EXPECT_TRUE(log.has(c.mLine)) << log.text();
  }
  qtest::LogCapture log(ulog::DEB2);
  Evt e(kTrEvt, 1);
  // The info is taken away while the class still fits, so the accessor passes the class check and
  // has to stop at the missing info.
  e.mEvt.mEvtInfo = nullptr;
  EXPECT_EQ(qalmUtilGetMsgId(nullptr), 0u);
  EXPECT_EQ(qalmUtilGetTrsId(&e.mEvt), 0u);
  EXPECT_TRUE(log.has("pEvt is NULL"));
  EXPECT_TRUE(log.has("pInfo is NULL"));
}

// The functions under test are given no DidUror, yet their tuples carry the addresses and ports
// set here. One must therefore exist for as long as they are called.
class QalmTpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    strcpy(mUror.mMyIP, "192.0.2.10");
    strcpy(mUror.mMyIP6, "2001:db8::10");
    // The two ports differ so that a tuple shows which direction was used: 5070 for originating
    // and 5080 for terminating.
    mUror.mMyOrigPort = 5070;
    mUror.mMyTermPort = 5080;
  }
  DidUror mUror;
};

TEST_F(QalmTpTest, TupleTowardANextHop) {
  SipAddress hop = {};
  hop.mHost.mType = sipHostType_Domain;
  strcpy(hop.mHost.mValue, "ue.example.net");
  hop.mPort = 5062;
  // The cast picks one overload of qalmUtilMakeTp by its signature. The second function must give
  // the same tuple, so both run through the same checks.
  for (auto make : {static_cast<Boolean (*)(SipTpInfo *, uint32_t, const SipAddress *, B_bcsmDir)>(
                        qalmUtilMakeTp),
                    qalmUtilMakeTp_Term_Send}) {
    SipTpInfo tp;
    // The tuple starts out filled with 0x5a, so a field the function leaves unset would show up in
    // the checks, such as the SigComp flag expected to be uFalse.
    memset(static_cast<void *>(&tp), 0x5a, sizeof(tp));
    EXPECT_EQ(make(&tp, 0x1203, &hop, BCSM_DIR_terminate), uTrue);
    EXPECT_EQ(tp.mProtocol, sipProtocol_udp);
    EXPECT_EQ(tp.mRemoteAddr.mHost.mType, sipHostType_Domain);
    EXPECT_STREQ(tp.mRemoteAddr.mHost.mValue, "ue.example.net");
    EXPECT_EQ(tp.mRemoteAddr.mPort, 5062);
    EXPECT_EQ(tp.mLocalAddr.mHost.mType, sipHostType_Domain);
    EXPECT_STREQ(tp.mLocalAddr.mHost.mValue, "192.0.2.10");
    EXPECT_EQ(tp.mLocalAddr.mPort, 5080);
    // Only the low byte of the number passed in is kept: 0x1203 becomes cluster 0x03.
    EXPECT_EQ(tp.mClusterId, 0x03);
    EXPECT_EQ(tp.mIsSigComp, uFalse);
    EXPECT_EQ(make(&tp, 1, &hop, BCSM_DIR_originate), uTrue);
    EXPECT_EQ(tp.mLocalAddr.mPort, 5070);
  }
}

TEST_F(QalmTpTest, TupleTowardARoutingAnswer) {
  CSCF_Tran_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  // The cluster 2 put into the context id here is what the tuple must carry, as a routing answer
  // has no cluster argument of its own.
  rs.mCallID = bcmUtilMakeBcmBcsmId(BCSM_TYPE_tr, 2, 0, 17);
  // An answer text that fills its field without a NUL is read within the field.
  memset(rs.mOgtAddr.mIP, '7', sizeof(rs.mOgtAddr.mIP));
  rs.mOgtAddr.mIPVer = ipVer_v6;
  rs.mOgtAddr.mPort = 5090;
  rs.mOgtAddr.mProto = static_cast<B_domProtoType>(2);
  for (auto make :
       {static_cast<Boolean (*)(SipTpInfo *, const CSCF_Tran_RS *, B_bcsmDir)>(qalmUtilMakeTp),
        qalmUtilMakeTp_Send_Orig}) {
    SipTpInfo tp = {};
    EXPECT_EQ(make(&tp, &rs, BCSM_DIR_originate), uTrue);
    EXPECT_EQ(tp.mProtocol, sipProtocol_udp);
    EXPECT_EQ(tp.mLocalAddr.mHost.mType, sipHostType_IPv6);
    EXPECT_EQ(tp.mRemoteAddr.mHost.mType, sipHostType_IPv6);
    // The local host stays the primary address even toward IPv6.
    EXPECT_STREQ(tp.mLocalAddr.mHost.mValue, "192.0.2.10");
    EXPECT_EQ(tp.mLocalAddr.mPort, 5070);
    // The field holds 64 characters, all filled with 7 and with no terminator. Reading exactly 64
    // shows that the copy stops at the end of the field and is terminated in the tuple.
    EXPECT_EQ(std::string(tp.mRemoteAddr.mHost.mValue), std::string(64, '7'));
    EXPECT_EQ(tp.mRemoteAddr.mPort, 5090);
    EXPECT_EQ(tp.mClusterId, 2);
  }
  // The same answer is used again with a short text, which strcpy terminates, so nothing of the
  // earlier sevens follows it.
  strcpy(rs.mOgtAddr.mIP, "198.51.100.7");
  rs.mOgtAddr.mIPVer = ipVer_v4;
  SipTpInfo tp = {};
  EXPECT_EQ(qalmUtilMakeTp(&tp, &rs, BCSM_DIR_terminate), uTrue);
  EXPECT_EQ(tp.mLocalAddr.mHost.mType, sipHostType_IPv4);
  EXPECT_EQ(tp.mLocalAddr.mPort, 5080);
  EXPECT_STREQ(tp.mRemoteAddr.mHost.mValue, "198.51.100.7");
}

TEST(QalmUtilEvtTest, Leftovers) {
  // Values 1 to 4 each have their algorithm. The neighbours on both sides, 0 and 5, must give the
  // unknown one.
  const struct {
    int32_t mIn;
    SipDigestAlg mOut;
  } algs[] = {{1, sipDigestAlg_MD5},       {2, sipDigestAlg_MD5_sess},
              {3, sipDigestAlg_AKAv1_MD5}, {4, sipDigestAlg_AKAv1_MD5_sess},
              {5, sipDigestAlg_Unknown},   {0, sipDigestAlg_Unknown}};
  for (const auto &a : algs)
    EXPECT_EQ(qalmUtilGetSipDigestAlg(static_cast<DigestAlg>(a.mIn)), a.mOut) << a.mIn;
  uint32_t t = 0;
  qalmUtilGetReRegTime(&t);
  EXPECT_EQ(t, 30u);

  // With the fake clock the time does not move between the two reads, so seconds and microseconds
  // can be compared exactly.
  qtest::installFakeClock();
  qtest::advanceMs(1500);
  timeval tv = {};
  qalmUtilSetCurrTime(&tv);
  timeval want = {};
  bkClockGetTimeOfDay(&want);
  EXPECT_EQ(tv.tv_sec, want.tv_sec);
  EXPECT_EQ(tv.tv_usec, want.tv_usec);
  // A null pointer must be tolerated; there is no result to check beyond coming back from the
  // call.
  qalmUtilSetCurrTime(nullptr);
}

// Each MA_rqRegElem re-registers the SIP interest and empties the trace job table.
using atrctest::job;
// A suite name of its own: CTest runs each suite of every program under that name.
class QalmTrcbEnv : public atrctest::TrcbEnv {};

TEST_F(QalmTrcbEnv, TheTraceSideAsksForTheInterestAgain) {
  IpcMsgHandler row = {"MA_rqRegElem", MA_rqRegElem, RcvIpcTRCB, nullptr};
  interest.trcType = AS_TRC_DIAM;  // what the block started with
  start();
  ASSERT_EQ(ipcRegMsgHandler(&row, entity), ipcRtn_SUCCESS);
  // The first registration has to be complete before a job is set, since the rounds below count
  // from it.
  ASSERT_TRUE(until([&] { return g_aTrcEntity->mRegStatus == uTrue; }));
  ASSERT_TRUE(trcb.setJob(1000001, job(4, "")));
  ASSERT_TRUE(setAnswers(1));
  // One job is held before the first request, so the empty table checked in the loop is the
  // handler's work.
  ASSERT_EQ(g_aTrcEntity->mHoldNum(), 1u);
  // The registration made at the start is entry 0 of mRegs, so the first one asked for brings the
  // size to 2 and is read at index 1.
  for (size_t n = 2; n <= 3; ++n) {
    ASSERT_TRUE(trcb.askRegister());
    ASSERT_TRUE(until([&] { return trcb.mRegs.size() == n; }));
    const AS_TRC_INTEREST &got = trcb.mRegs[n - 1].trcInter;
    EXPECT_EQ(got.trcKeyFlag, uTrue);
    // The block started with the Diameter type, so SIP here can only have been set by the handler.
    // The empty strings after it show that the interest names a single type and no condition.
    EXPECT_EQ(got.trcType, AS_TRC_SIP);
    EXPECT_STREQ(got.dtype[0], "SIP");
    EXPECT_EQ(got.dtype[1][0], '\0');
    EXPECT_EQ(got.scond[0][0], '\0');
    EXPECT_EQ(got.sdesc[0][0], '\0');
    EXPECT_EQ(g_aTrcEntity->mHoldNum(), 0u);
  }
}

}  // namespace
