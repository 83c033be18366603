// Registration of the dialog layer's usages with the entity and, through it, with the stack.
#include "SipDlgLayerEnv.h"

namespace {

using sipdlgtest::LayerEnv;

// Both tests start without any registration and call mInit on the single entity object themselves.
// The first accepted usage ties the entity to a stack; later usages must name the same stack, and
// each holds one table entry until mTerm frees it. An INVITE pushed into the stack then reaches
// the registered usage, or is answered 501 when there is none.
class SipDlgEntityTest : public LayerEnv {
 protected:
  void SetUp() override { LayerEnv::setUpUnregistered(); }
};

TEST_F(SipDlgEntityTest, BothUsagesShareOneStackRegistrationAndEachRegistersOnce) {
  SipDlgEntity *e = SipDlgEntity::sGetInstance();
  ASSERT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Call)), sipRtn_OK);
  EXPECT_EQ(e->mSipEntity, mStack->entity());
  ASSERT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Subscription)), sipRtn_OK);
  EXPECT_NE(e->mUsageOf(sipDlgUsage_Call), nullptr);
  EXPECT_NE(e->mUsageOf(sipDlgUsage_Subscription), nullptr);
  EXPECT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Call)), sipRtn_Already);

  // Another stack is refused and changes nothing.
  int other = 0;
  // The entry is freed first, so that the refusal below is due to the foreign stack and not to a
  // usage already registered.
  e->mTerm(sipDlgUsage_Subscription);
  EXPECT_EQ(e->mInit(reinterpret_cast<SipEntity *>(&other), usage(sipDlgUsage_Subscription)),
            sipRtn_InvalParam);
  EXPECT_EQ(e->mSipEntity, mStack->entity());
  EXPECT_EQ(e->mUsageOf(sipDlgUsage_Subscription), nullptr);
  EXPECT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Subscription)), sipRtn_OK);

  // Entry 0 is never registered: a usage outside the table is refused.
  EXPECT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_None)), sipRtn_InvalParam);
  EXPECT_EQ(e->mUsageOf(sipDlgUsage_None), nullptr);
}

TEST_F(SipDlgEntityTest, TheLayerTakesTheStacksDialogTrafficAndAnUnregisteredUsageGets501) {
  SipDlgEntity *e = SipDlgEntity::sGetInstance();
  ASSERT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Call)), sipRtn_OK);
  ASSERT_EQ(pushInvite(), sipRtn_OK);
  ASSERT_EQ(mCalls.size(), 3u);
  EXPECT_EQ(mCalls[0].mKind, sipdlgtest::UsageCall::Created);
  EXPECT_EQ(mCalls[1].mKind, sipdlgtest::UsageCall::Trace);
  EXPECT_EQ(mCalls[2].mKind, sipdlgtest::UsageCall::Msg);
  EXPECT_EQ(mStack->mReceived.size(), 0u) << "the test stack's own dialog user is replaced";

  e->mTerm(sipDlgUsage_Call);
  mCalls.clear();
  // The dialog of the first INVITE may still be there, so the count is compared with this value
  // and not with 0.
  unsigned before = dialogs();
  // A new branch and Call-ID make this a fresh call and not a retransmission of the first INVITE.
  ASSERT_EQ(pushInvite("z9hG4bKafter", "other-call"), sipRtn_OK);
  EXPECT_TRUE(mCalls.empty());
  ASSERT_FALSE(mStack->mRelayed.empty());
  EXPECT_EQ(statusOf(mStack->mRelayed.back().mText), 501);
  EXPECT_EQ(dialogs(), before) << "no dialog is left behind";
  ASSERT_EQ(e->mInit(mStack->entity(), usage(sipDlgUsage_Call)), sipRtn_OK);
}

}  // namespace
