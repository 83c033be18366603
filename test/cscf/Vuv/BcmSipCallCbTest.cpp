// The call model's call-event hook in front of the real call manager on the relay-mode stack:
// the 483 of a new call whose Max-Forwards is 0, in-dialog requests passed on whatever their
// Max-Forwards, announcement legs' events reaching the announcement engine only, and the sync
// commit after every event on the application's path.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BcmPaTestStore.h"
#include "SipCallFlowEnv.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "support/LogCapture.h"

namespace {

using sipcalltest::gHeard;

// Without a sync entity each commit leaves this line: it counts the commits.
constexpr const char *kCommit = "<gssAppCommit> : pEntity is null";

std::string withMaxFwd(std::string text, const char *value) {
  const std::string from = "Max-Forwards: 70\r\n";
  text.replace(text.find(from), from.size(), std::string("Max-Forwards: ") + value + "\r\n");
  return text;
}

std::vector<std::string> gMaxFwdHeard;
struct PaEvt {
  uint64_t mEvtId;
  BcmSipCallEvtInfo_ mCall;
};
std::vector<PaEvt> gPa;
void paPic(BcsmEvent_ *e) {
  PaEvt r;
  memset(&r, 0, sizeof(r));
  r.mEvtId = e->mEvtId;
  if (e->mEvtInfo != nullptr) {
    EXPECT_EQ(e->mEvtInfo->mChosen, bcmEvtInfo_SipCall_Chosen);
    r.mCall = e->mEvtInfo->u.mSipCall;
  }
  gPa.push_back(r);
}

class BcmSipCallCbTest : public sipcalltest::CallFlowEnv {
 protected:
  void SetUp() override {
    CallFlowEnv::SetUp();
    if (HasFatalFailure()) return;
    // The stack's own check would answer a Max-Forwards of 0 before the call manager.
    ASSERT_EQ(sipCheckMaxForwards(mStack->entity(), uFalse), sipRtn_OK);
    // The process starts the call manager with the call model's hook.
    SipCallEntity::sInstance->mCallEvtHandler = bcmCallEventHandler;
    bcm = std::make_unique<DidUror>();
    bcm->mSipEntity = mStack->entity();
    bcm->mCBList.mCallEvtRecvFn = sipcalltest::onCallEvt;
    gMaxFwdHeard.clear();
    gPa.clear();
    sipcalltest::gOnHeard = [](const sipcalltest::Heard &h) {
      SipMsgHdrValue v = {nullptr, 0};
      gMaxFwdHeard.push_back(h.mMsgId != 0 &&
                                     sipMsgGetHdrValue(h.mMsgId, "Max-Forwards", &v, 0) == sipRtn_OK
                                 ? std::string(v.mValue, v.mLength)
                                 : "-");
    };
  }
  void TearDown() override {
    if (bcm != nullptr) bcm->mPaMgr = nullptr;
    bcm.reset();
    paMgr.reset();
    CallFlowEnv::TearDown();
  }
  SipCallId confirmed(const std::string &cid) {
    static int n = 0;
    const std::string b = std::to_string(++n);
    const SipCallId id = incoming(cid, {}, "z9hG4bKbcm" + b);
    EXPECT_EQ(cmd(sipCallAnswer, id, prepRsp(id, sipMethod_INVITE, 200)), sipRtn_OK);
    EXPECT_EQ(farReq(sipMethod_ACK, 1, "z9hG4bKbcmack" + b, cid), sipRtn_OK);
    return id;
  }
  // The announcement table over a buffer and an engine recording its events.
  void withPa() {
    paMgr = bcmpatest::openPaStore(&area, 4, 8);
    ASSERT_NE(paMgr, nullptr);
    bcm->mPaMgr = paMgr.get();
    for (BcsmPicFunc &f : pics) f = nullptr;
    pics[BCSM_PIC_O_Null] = paPic;
    pics[BCSM_PIC_T_Null] = paPic;
    pics[BCSM_PIC_B_PlayAnn] = paPic;
    ASSERT_EQ(bcm->mInitBcsm(BCSM_TYPE_pa, pics), uTrue);
  }

  std::unique_ptr<DidUror> bcm;
  std::vector<uint64_t> area;
  std::unique_ptr<BcmPaMgr> paMgr;
  BcsmPicFuncTbl pics;
};

TEST_F(BcmSipCallCbTest, ANewCallWithMaxForwardsZeroIsRejected483) {
  const size_t from = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(withMaxFwd(farRequest(sipMethod_INVITE, 1, "z9hG4bKmf0"), "0")), sipRtn_OK);
  log.text();
  EXPECT_TRUE(gHeard.empty());
  std::vector<int> statuses;
  for (size_t i = from; i < mStack->mRelayed.size(); i++)
    statuses.push_back(statusOf(mStack->mRelayed[i].mText));
  // The call manager's 100, then the rejection.
  EXPECT_EQ(statuses, (std::vector<int>{100, 483}));
  EXPECT_EQ(log.count(kCommit), 0u) << log.text();
}

TEST_F(BcmSipCallCbTest, ANewCallSeesItsMaxForwardsDecrementedAndIsCommitted) {
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(withMaxFwd(farRequest(sipMethod_INVITE, 1, "z9hG4bKmf5"), "5")), sipRtn_OK);
  log.text();
  ASSERT_EQ(gHeard.size(), 1u);
  EXPECT_EQ(gHeard[0].mEvt.evtId, sipCallEvtId_Initiated);
  EXPECT_EQ(gMaxFwdHeard, std::vector<std::string>{"4"});
  EXPECT_EQ(log.count(kCommit), 1u) << log.text();
}

TEST_F(BcmSipCallCbTest, InDialogRequestsWithMaxForwardsZeroArePassedOn) {
  const std::string cid = "bcm-mf-bye";
  const SipCallId id = confirmed(cid);
  ASSERT_NE(id, 0u);
  const size_t before = gHeard.size();
  gMaxFwdHeard.clear();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(
      push(withMaxFwd(farRequest(sipMethod_BYE, 2, "z9hG4bKmfbye", cid, kAliceTag, kBobTag), "0")),
      sipRtn_OK);
  log.text();
  ASSERT_EQ(heard(id, before), std::vector<std::string>{"sipCallEvtId_Released"});
  EXPECT_EQ(gMaxFwdHeard, std::vector<std::string>{"0"});
  EXPECT_EQ(log.count(kCommit), 1u) << log.text();
}

TEST_F(BcmSipCallCbTest, AnAnnouncementLegsEventsReachTheAnnouncementEngineOnly) {
  withPa();
  if (HasFatalFailure()) return;
  const std::string cid = "bcm-pa-leg";
  const SipCallId id = confirmed(cid);
  ASSERT_NE(id, 0u);
  BcmPaCTX *ctx = bcmPaAssignCTX(bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, 4, 0, 5));
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(
      sipCallSetUserPtr(id, reinterpret_cast<void *>(static_cast<uintptr_t>(ctx->mBcsm.mCtxId))),
      sipRtn_OK);
  const size_t before = gHeard.size();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKpabye", cid), sipRtn_OK);
  log.text();
  EXPECT_EQ(gHeard.size(), before);
  ASSERT_EQ(gPa.size(), 1u);
  EXPECT_EQ(gPa[0].mEvtId, bcmEvtClass_Call << 32 | sipCallEvtId_Released)
      << STR_BcmEvtId(gPa[0].mEvtId);
  EXPECT_EQ(gPa[0].mCall.mCallId, id);
  EXPECT_NE(gPa[0].mCall.mMsgId, 0u);
  EXPECT_EQ(gPa[0].mCall.mMethod, sipMethod_BYE);
  EXPECT_EQ(gPa[0].mCall.mRspCls, sipRspCls_none);
  EXPECT_EQ(log.count(kCommit), 0u) << log.text();

  // A context gone by the next event: the event is dropped with a line.
  gPa.clear();
  ctx->mBcsm.mCtxId = 0;
  SipCallEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = sipCallEvtId_Terminated;
  qtest::LogCapture log2(ulog::MIN);
  bcmCallEventHandler(id, evt, 0, nullptr, nullptr, 0);
  EXPECT_TRUE(log2.has("<bcmCallEventHandler> : bcmPaFindCTX(")) << log2.text();
  EXPECT_TRUE(gPa.empty());
  EXPECT_EQ(gHeard.size(), before);
}

}  // namespace
