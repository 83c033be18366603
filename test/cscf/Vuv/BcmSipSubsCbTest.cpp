// The call model's subscription-event hook in front of the real subscription manager on the
// relay-mode stack: a new subscription whose SUBSCRIBE has Max-Forwards 0 is rejected 483, any
// other event reaches the application with Max-Forwards decremented, and nothing is committed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "SipSubsFlowEnv.h"
#include "cscf/Vuv/BcmSipCb.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "support/LogCapture.h"

namespace {

using sipsubstest::gAppEvts;

std::string bcmSipSubsCbTestWithMaxFwd(std::string text, const char *value) {
  const std::string from = "Max-Forwards: 70\r\n";
  text.replace(text.find(from), from.size(), std::string("Max-Forwards: ") + value + "\r\n");
  return text;
}

std::vector<std::string> gBcmSipSubsCbTestMaxFwdHeard;

class BcmSipSubsCbTest : public sipsubstest::SubsFlowEnv {
 protected:
  void SetUp() override {
    SubsFlowEnv::SetUp();
    if (HasFatalFailure()) return;
    // The stack's own check would answer a Max-Forwards of 0 before the manager.
    ASSERT_EQ(sipCheckMaxForwards(mStack->entity(), uFalse), sipRtn_OK);
    // The process starts the subscription manager with the call model's hook.
    SipSubsEntity::sInstance->mSubsEvtHandler = bcmSubsEventHandler;
    bcm = std::make_unique<DidUror>();
    bcm->mSipEntity = mStack->entity();
    bcm->mCBList.mSubsEvtRecvFn = sipsubstest::recordAppEvt;
    gBcmSipSubsCbTestMaxFwdHeard.clear();
    sipsubstest::gAppHook = [](const sipsubstest::AppEvt &e) {
      SipMsgHdrValue v = {nullptr, 0};
      gBcmSipSubsCbTestMaxFwdHeard.push_back(
          e.mMsgId != 0 && sipMsgGetHdrValue(e.mMsgId, "Max-Forwards", &v, 0) == sipRtn_OK
              ? std::string(v.mValue, v.mLength)
              : "-");
    };
  }
  void TearDown() override {
    bcm.reset();
    SubsFlowEnv::TearDown();
  }

  std::unique_ptr<DidUror> bcm;
};

TEST_F(BcmSipSubsCbTest, ANewSubscriptionWithMaxForwardsZeroIsRejected483) {
  const size_t from = mStack->mRelayed.size();
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(bcmSipSubsCbTestWithMaxFwd(subscribe(1, "reg", "", "bcm-subs-0"), "0")),
            sipRtn_OK);
  log.text();
  // Never Subscribing: only the end of the rejected subscription, an event of its own.
  EXPECT_EQ(sipsubstest::appEvtIds(), std::vector<SipSubsEvtId>{sipSubsEvtId_Terminated});
  EXPECT_EQ(statusSince(from), 483);
  EXPECT_FALSE(log.has("FAIL sipSubsReject")) << log.text();
  EXPECT_FALSE(log.has("gssAppCommit")) << log.text();
}

TEST_F(BcmSipSubsCbTest, OtherSubscriptionsSeeTheirMaxForwardsDecremented) {
  qtest::LogCapture log(ulog::MIN);
  ASSERT_EQ(push(bcmSipSubsCbTestWithMaxFwd(subscribe(1, "reg", "", "bcm-subs-5"), "5")),
            sipRtn_OK);
  log.text();
  ASSERT_EQ(gAppEvts.size(), 1u);
  EXPECT_EQ(gAppEvts[0].mEvt.evtId, sipSubsEvtId_Subscribing);
  EXPECT_EQ(gBcmSipSubsCbTestMaxFwdHeard, std::vector<std::string>{"4"});
  EXPECT_FALSE(log.has("gssAppCommit")) << log.text();
}

}  // namespace
