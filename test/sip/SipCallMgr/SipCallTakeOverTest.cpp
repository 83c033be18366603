// Calls taken over after another process ran them: a forked child sets up an established call
// and an early one through the commands and exits without ending them; this process, on the
// same segments, then becomes active in the switch-over's order (call load, dialog load, dialog
// synchronisation, call synchronisation).
#include <gtest/gtest.h>

#include <string>

#include "SipCallFlowEnv.h"
#include "support/ForkChild.h"

namespace {

using sipcalltest::CallFlowEnv;
using sipcalltest::gHeard;
using sipcalltest::kClust;

class SipCallTakeOverTest : public CallFlowEnv {};

TEST_F(SipCallTakeOverTest, TheEstablishedCallSurvivesAndTheEarlyOneGoes) {
  qtest::ChildResult r = qtest::runInChild([this] {
    const SipCallId a = incoming("to-confirmed", {}, "z9hG4bKtoa");
    if (a == 0 || cmd(sipCallAnswer, a, prepRsp(a, sipMethod_INVITE, 200)) != sipRtn_OK) return 1;
    if (farReq(sipMethod_ACK, 1, "z9hG4bKtoack", "to-confirmed") != sipRtn_OK) return 2;
    const SipCallId b = incoming("to-early", {}, "z9hG4bKtob");
    if (b == 0 || cmd(sipCallAccept, b, prepRsp(b, sipMethod_INVITE, 180)) != sipRtn_OK) return 3;
    if (state(a) != sipCallState_Confirmed || state(b) != sipCallState_Early) return 4;
    return 0;
  });
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.exitCode, 0);
  ASSERT_EQ(calls(), 2u);
  SipCallId confirmedId = 0, earlyId = 0;
  {
    CallShmUId *t = SipCallEntity::sInstance->mCallDataMgr->mCallCtxMgr->mShmUId;
    t->mRewind(kClust);
    SipCallCtx *c = nullptr;
    int32_t uid = 0;
    while (t->mNext(kClust, &c, &uid, nullptr) == uTrue) {
      (c->callState == sipCallState_Confirmed ? confirmedId : earlyId) = c->callId;
    }
  }
  ASSERT_NE(confirmedId, 0u);
  ASSERT_NE(earlyId, 0u);
  const SipDlgId dlg = find(confirmedId)->dlgInfo.dlgList[0].mDlgId;

  SipEntity *e = mStack->entity();
  gHeard.clear();
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Standby), sipRtn_OK);
  ASSERT_EQ(sipCallLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipDlgLoadData(kClust), sipRtn_OK);
  ASSERT_EQ(sipSetHaStatus(e, kClust, sipHaStatus_Active), sipRtn_OK);
  ASSERT_EQ(sipDlgSyncWithUser(kClust), sipRtn_OK);
  ASSERT_EQ(sipCallSyncWithUser(kClust), sipRtn_OK);

  EXPECT_EQ(find(earlyId), nullptr);
  ASSERT_NE(find(confirmedId), nullptr);
  EXPECT_FALSE(sipCallHasFlag(find(confirmedId), sipCallFlag::needSyncWithDlg));
  EXPECT_EQ(heard(confirmedId), (std::vector<std::string>{"sipCallEvtId_NeedSync"}));
  EXPECT_TRUE(heard(earlyId).empty());
  EXPECT_EQ(dialogs(), 1u);

  // Its in-dialog BYE is matched and the call goes on to its end here.
  ASSERT_EQ(farReq(sipMethod_BYE, 2, "z9hG4bKtobye", "to-confirmed"), sipRtn_OK);
  EXPECT_EQ(heard(confirmedId).back(), "sipCallEvtId_Released");
  EXPECT_EQ(find(confirmedId)->dlgInfo.dlgList[0].mDlgId, dlg);
  ASSERT_EQ(cmd(sipCallSubRsp, confirmedId, prepRsp(confirmedId, sipMethod_BYE, 200)), sipRtn_OK);
  EXPECT_EQ(heard(confirmedId).back(), "sipCallEvtId_Terminated");
  EXPECT_EQ(calls(), 0u);
}

}  // namespace
