// The announcement BCSM and its media-server leg on the call layer's fixture (relay test stack,
// dialog layer, call manager on a test key), the announcement table laid over a process buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmPaTestStore.h"
#include "SipCallLayerEnv.h"
#include "cscf/CscfCom/CscfComENUM.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "support/LogCapture.h"

namespace {

// Drives the announcement state machine one event at a time, with neither a media server nor a
// routing block behind it. waitingAt() puts a new context into a chosen PIC, so a test can begin
// in the middle of a play, and run() hands the BCSM one event and has it processed at once. Other
// tests call the helpers directly: creating legs, classifying bodies, looking up call info and
// setting causes. SetUp builds the call layer, then the table, then the BCSM that uses it, and
// TearDown releases them from the top down.
constexpr uint8_t kPaClust = sipdlgtest::kClust;  // the call manager's cluster
constexpr uint32_t kSlots = 8;
// The event class sits in the upper 32 bits and the event number in the lower 32. The shift binds
// tighter than the OR, so no parentheses are needed.
constexpr uint64_t kCancel = bcmEvtClass_Pa << 32 | 0x1950e27u;
constexpr uint64_t kNrcTimer = bcmEvtClass_Timer << 32 | 2u;

class BcmPaBcsmTest : public sipcalltest::CallLayerEnv {
 protected:
  void SetUp() override {
    CallLayerEnv::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // before anything is built on it.
    if (HasFatalFailure()) return;
    bcm = std::make_unique<DidUror>();
    strcpy(bcm->mMyIP, "192.0.2.10");
    bcm->mMyOrigPort = 5070;
    mgr = bcmpatest::openPaStore(&area, kPaClust, kSlots);
    ASSERT_NE(mgr, nullptr);
    bcm->mPaMgr = mgr.get();
    ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_pa, paPICFunc), uTrue);
  }
  void TearDown() override {
    // The manager belongs to mgr and bcm only borrows its address, so the link is cut before
    // either one is destroyed.
    if (bcm != nullptr) bcm->mPaMgr = nullptr;
    bcm.reset();
    mgr.reset();
    CallLayerEnv::TearDown();
  }
  static uint64_t callOf(int32_t uid) {
    // The cluster and uid in this id pick the announcement slot, so two plays for the same uid
    // share one slot.
    return bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, kPaClust, 0, uid);
  }
  // A context waiting at pic, as after its earlier events.
  BcmPaCTX *waitingAt(B_bcsmPic pic, int32_t uid = 3) {
    BcmPaCTX *c = bcmPaAssignCTX(callOf(uid));
    // Overrides the PIC that the assignment left, so the earlier events need not be run.
    if (c != nullptr) bcmBcsmInitCtx(&c->mBcsm, BCSM_DIR_originate, pic);
    return c;
  }
  // The event is stored first and handled by mProcPic before run returns, so callers can check the
  // effects directly. A failed ASSERT leaves only run itself, and the calling test goes on.
  void run(BcmPaCTX *c, uint64_t evtId, BcmEvtInfo_ *info = nullptr) {
    BcmBcsm *e = bcm->mBcsm[BCSM_TYPE_pa];
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->mSetEvent(c, evtId, info), uTrue);
    e->mProcPic();
  }
  static T_domainAddr mrf(B_ipVer ver, const char *ip) {
    T_domainAddr a;
    memset(static_cast<void *>(&a), 0, sizeof(a));
    strcpy(a.mDomain, "mrf.example.net");
    strcpy(a.mIP, ip);
    a.mIPVer = ver;
    a.mPort = 5060;
    return a;
  }

  std::unique_ptr<DidUror> bcm;
  // The table is laid over this buffer, so the buffer must outlive mgr. It is declared first and
  // is therefore destroyed later.
  std::vector<uint64_t> area;
  std::unique_ptr<BcmPaMgr> mgr;
};

TEST_F(BcmPaBcsmTest, LegsOfOneInstantGetDistinctCallIdsAndTheTupleFollowsTheMrf) {
  BcmPaCTX *c = bcmPaAssignCTX(callOf(1));
  ASSERT_NE(c, nullptr);
  char calling[] = "sip:alice@atlanta.example.com";
  T_domainAddr v4 = mrf(ipVer_v4, "198.51.100.7");
  T_domainAddr v6 = mrf(ipVer_v6, "2001:db8::7");
  const SipCallId a = bcmPaCreateCall(&c->mBcsm, calling, &v4);
  const SipCallId b = bcmPaCreateCall(&c->mBcsm, calling, &v6);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  SipCallInfo ia = {}, ib = {};
  ASSERT_EQ(sipCallGetInfo(a, &ia), sipRtn_OK);
  ASSERT_EQ(sipCallGetInfo(b, &ib), sipRtn_OK);
  // Both legs may be created within the same microsecond, so the counter in the Call-ID has to
  // keep them apart.
  EXPECT_STRNE(ia.mSipCallId, ib.mSipCallId);
  // The Call-ID carries the counter before its increment, the From tag after it.
  std::string cid = ia.mSipCallId;
  size_t at = cid.find('@');
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(cid.substr(at), "@192.0.2.10");
  // stoul reads the decimal digits after the last '_' and stops at the '@', so the generous substr
  // length does no harm. The tag is in hex: a counter of 15 expects a tag that starts with "10_".
  unsigned cnt = static_cast<unsigned>(std::stoul(cid.substr(cid.rfind('_', at) + 1, at)));
  char tag[64];
  snprintf(tag, sizeof(tag), "%x_%lx", cnt + 1, static_cast<unsigned long>(c->mBcsm.mCtxId));
  EXPECT_STREQ(ia.mLocalTag, tag);
  EXPECT_STREQ(ia.mRemoteUri, "<sip:mrf.example.net>");

  SipTpInfo t4 = {}, t6 = {};
  ASSERT_EQ(sipCallGetNxHop(a, &t4), sipRtn_OK);
  ASSERT_EQ(sipCallGetNxHop(b, &t6), sipRtn_OK);
  EXPECT_EQ(t4.mProtocol, sipProtocol_udp);
  EXPECT_EQ(t4.mRemoteAddr.mHost.mType, sipHostType_IPv4);
  EXPECT_EQ(t6.mLocalAddr.mHost.mType, sipHostType_IPv6);
  EXPECT_EQ(t6.mRemoteAddr.mHost.mType, sipHostType_IPv6);
  EXPECT_STREQ(t6.mLocalAddr.mHost.mValue, "192.0.2.10");
  EXPECT_STREQ(t6.mRemoteAddr.mHost.mValue, "2001:db8::7");
  EXPECT_EQ(t6.mLocalAddr.mPort, 5070);
  void *user = nullptr;
  ASSERT_EQ(sipCallGetUserPtr(b, &user), sipRtn_OK);
  // The user pointer carries the context id as a number. It is not an address and must not be
  // dereferenced.
  EXPECT_EQ(reinterpret_cast<uint64_t>(user), c->mBcsm.mCtxId);
  sipCallTerm(a);
  sipCallTerm(b);
}

TEST_F(BcmPaBcsmTest, MrfInfoBodiesAreJudgedOnTheirFirstTwoBytes) {
  struct Case {
    const char *mBody;
    Boolean mOk;
    BcmPaBody mKind;
  } cases[] = {
      {"os", uTrue, bcmPaBody_OS},         {"oc", uTrue, bcmPaBody_OC},
      {"oc(rc=100)", uTrue, bcmPaBody_OC}, {"os trailing", uTrue, bcmPaBody_OS},
      {"o", uFalse, bcmPaBody_max},        {"", uFalse, bcmPaBody_max},
      {"OC", uFalse, bcmPaBody_max},       {"xx", uFalse, bcmPaBody_max},
  };
  for (const Case &k : cases) {
    SipMsgId m = 0;
    ASSERT_EQ(sipMsgCreate(&m), sipRtn_OK);
    std::string b = k.mBody;
    SipMsgBody body = {b.empty() ? nullptr : &b[0], static_cast<uint32_t>(b.size())};
    // The empty case sets no body at all, so it covers a message without a body.
    if (!b.empty()) {
      ASSERT_EQ(sipMsgSetBody(m, body), sipRtn_OK);
    }
    // Starting from bcmPaBody_max shows that a refused message leaves the output untouched.
    BcmPaBody kind = bcmPaBody_max;
    EXPECT_EQ(bcmPaGetMsgBody(m, &kind), k.mOk) << k.mBody;
    EXPECT_EQ(kind, k.mKind) << k.mBody;
    sipMsgDelete(m);
  }
  BcmPaBody kind = bcmPaBody_max;
  EXPECT_EQ(bcmPaGetMsgBody(0, &kind), uFalse);
  EXPECT_EQ(bcmPaGetMsgBody(1, nullptr), uFalse);
}

TEST_F(BcmPaBcsmTest, CallInfoRefusesOtherTypesAndStores) {
  BcmCtxInfo info = {};
  EXPECT_EQ(bcmCtxGetInfo(callOf(1), nullptr), uFalse);
  const B_bcsmType others[] = {BCSM_TYPE_reg, BCSM_TYPE_subs, BCSM_TYPE_tr, BCSM_TYPE_opt,
                               BCSM_TYPE_pa};
  for (B_bcsmType t : others)
    EXPECT_EQ(bcmCtxGetInfo(bcmUtilMakeBcmBcsmId(t, kPaClust, 0, 1), &info), uFalse) << t;
  // No store built: refused for every system type.
  const B_sysType types[] = {SysType_scscf, SysType_pcscf, SysType_icscf,
                             static_cast<B_sysType>(0)};
  for (B_sysType s : types) {
    bcm->mSysType = s;
    EXPECT_EQ(bcmCtxGetInfo(callOf(1), &info), uFalse) << s;
  }
}

// Endings that need no SIP: the context ends, its slot is free, and the call hears back only
// when it did not cancel.
TEST_F(BcmPaBcsmTest, EndingsBeforeTheLegRecordTheirCauseAndFreeTheSlot) {
  CSCF_Tran_RS fail;
  memset(static_cast<void *>(&fail), 0, sizeof(fail));
  fail.mTodoNrc = TodoNrc_fail;
  fail.mFailCode = FC_wrong_prefix;
  memset(fail.mFailStr, 'x', sizeof(fail.mFailStr));  // unterminated by the peer
  BcmEvtInfo_ nrc = {};
  nrc.mChosen = bcmEvtInfo_Nrc_Chosen;
  // Only the address is stored, so fail has to live until the last case has run.
  nrc.u.mNrc.mMsg = &fail;

  struct Case {
    const char *mName;
    uint64_t mEvt;
    BcmEvtInfo_ *mInfo;
    B_causeType mType;
    B_failCode mFC;
    bool mNotified;
  } cases[] = {
      {"cancel during the query", kCancel, nullptr, causeType_q850Cause, static_cast<B_failCode>(0),
       false},
      {"routing failure", bcmNrcEvtId_rsTran, &nrc, causeType_failCode, FC_wrong_prefix, true},
      {"routing time-out", kNrcTimer, nullptr, causeType_failCode, FC_routing_fail, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mName);
    BcmPaCTX *c = waitingAt(BCSM_PIC_O_SelectRoute);
    ASSERT_NE(c, nullptr);
    // Read before the event, because the ending clears the id in the context.
    const uint64_t paId = c->mBcsm.mCtxId;
    qtest::LogCapture log;
    run(c, k.mEvt, k.mInfo);
    // The slot is memory inside area, so c can still be read after the ending and the recorded
    // cause is still there.
    EXPECT_EQ(c->mRelCauseInd.mType, k.mType);
    // The fail code is compared only where the cause is of that type; the 0 in the cancel row is
    // just a filler.
    if (k.mType == causeType_failCode) {
      EXPECT_EQ(c->mRelCauseInd.mFailCode, k.mFC);
    }
    if (k.mType == causeType_q850Cause) {
      EXPECT_EQ(c->mRelCauseInd.mQ850, CS_NORMAL_RELEASE);
    }
    EXPECT_EQ(bcmPaFindCTX(paId), nullptr);
    EXPECT_EQ(log.has("bcmPaNotifyOperComp"), k.mNotified);
    // The field holds exactly sizeof(mFailStr) x's, so a run one longer in the log would mean the
    // text was read past its end.
    EXPECT_EQ(log.has(std::string(sizeof(fail.mFailStr) + 1, 'x')), false);
  }
}

TEST_F(BcmPaBcsmTest, TheFirstCauseWinsAndStubsWait) {
  BcmRelCauseInd r = {};
  // This first call sets the cause type. The two setters after it find a cause already recorded
  // and must change nothing.
  bcmSetQ850Cause(1, &r, causeLoc2_oBcc, CS_NORMAL_RELEASE, causeLoc1_cdUser);
  bcmSetSipNFailCause(1, &r, causeLoc2_oBcc, static_cast<B_sipStatusCode>(500),
                      FC_internal_communication_problem, causeLoc1_localSys);
  bcmSetUnknownMsgCause(1, &r, causeLoc2_oBcc);
  EXPECT_EQ(r.mType, causeType_q850Cause);
  EXPECT_EQ(r.mQ850, CS_NORMAL_RELEASE);

  BcmRelCauseInd s = {};
  // 700 lies above the final responses 200 to 699, so the status is recorded but no fail code or
  // Q.850 value is derived from it.
  bcmSetSipRelCause(1, &s, causeLoc2_oBcc, static_cast<B_sipStatusCode>(700));
  EXPECT_EQ(s.mType, causeType_sipStatusCode);
  EXPECT_EQ(s.mFailCode, 0);
  EXPECT_EQ(s.mQ850, 0);

  BcmPaCTX *c = waitingAt(BCSM_PIC_O_Alerting);
  ASSERT_NE(c, nullptr);
  const uint64_t paId = c->mBcsm.mCtxId;
  qtest::LogCapture log;
  run(c, kCancel);
  // The cancel changes neither the PIC nor the slot here, so the context stays findable under its
  // id.
  EXPECT_EQ(c->mBcsm.mBcsmPic, BCSM_PIC_O_Alerting);
  EXPECT_EQ(bcmPaFindCTX(paId), c);
  EXPECT_TRUE(log.has("<bcmPa_Alerting> : Not Implemented event"));
}

// A rejection records the MRF's status as it came, also outside the final range, and the call
// hears a failure.
TEST_F(BcmPaBcsmTest, RejectionsRecordTheirStatusAndTellTheCall) {
  // 100 and 199 lie below the final responses and 700 and 999 above them. 486 is the ordinary
  // rejection, and for it the derived values are not checked.
  for (uint16_t status : {100, 199, 486, 700, 999}) {
    SCOPED_TRACE(status);
    BcmPaCTX *c = waitingAt(BCSM_PIC_O_SendCall);
    ASSERT_NE(c, nullptr);
    const uint64_t paId = c->mBcsm.mCtxId;
    BcmEvtInfo_ info = {};
    info.mChosen = bcmEvtInfo_SipCall_Chosen;
    info.u.mSipCall.mMethod = sipMethod_INVITE;
    info.u.mSipCall.mRspCode = status;
    qtest::LogCapture log;
    run(c, bcmEvtClass_Call << 32 | sipCallEvtId_Rejected, &info);
    EXPECT_EQ(c->mRelCauseInd.mType, causeType_sipStatusCode);
    EXPECT_EQ(static_cast<unsigned>(c->mRelCauseInd.mSipStatusCode), status);
    if (status < 200 || status > 699) {
      EXPECT_EQ(c->mRelCauseInd.mFailCode, 0);
      EXPECT_EQ(c->mRelCauseInd.mQ850, 0);
    }
    EXPECT_TRUE(log.has("bcmPaNotifyOperComp"));
    EXPECT_EQ(bcmPaFindCTX(paId), nullptr);
  }
}

}  // namespace
