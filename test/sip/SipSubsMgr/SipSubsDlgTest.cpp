// Removal and the dialog's Subscription usage, on the dialog layer's own records: a removal
// unbinds the usage when it takes the dialog's only or last subscription, and never otherwise.
#include <gtest/gtest.h>

#include <cstring>

#include "SipDlgTestEnv.h"
#include "SipSubsTestEnv.h"
#include "support/LogCapture.h"

namespace {

// Checks how removing a subscription record affects the dialog it names, using real dialog and
// subscription managers on shared memory. Each test creates dialogs with the Subscription usage
// already bound, attaches subscription records to them by dialog id, removes those records and
// then looks the dialog up again. A failed look-up means its last usage went; a dialog that is
// still there is judged by its bind flags. The base environment must be up before the subscription
// manager starts, and tear-down runs in the reverse order.
class SipSubsDlgTest : public sipdlgtest::DlgEnv {
 protected:
  void SetUp() override {
    sipdlgtest::DlgEnv::SetUp();
    UShmHandler::sSetWaitFn(sipsubstest::countWait);
    ASSERT_NE(sipsubstest::startManager(sipsubstest::capa(mSubsGuard.key(), 8)), nullptr);
  }
  void TearDown() override {
    sipsubstest::stopManager();
    UShmHandler::sSetWaitFn(nullptr);
    sipdlgtest::DlgEnv::TearDown();
  }

  // A dialog with the Subscription usage bound (and the Call usage too when asked).
  SipDlgId dialog(const char *callId, bool withCall = false) {
    // Zeroed first, so fields not set below reach the dialog manager as zero or empty strings.
    SipDlgCreateInfo info;
    memset(&info, 0, sizeof(info));
    strcpy(info.mCallID, callId);
    strcpy(info.mLocalTag, "lt");
    strcpy(info.mLocalURI, "sip:scscf@example.net");
    strcpy(info.mRemoteURI, "sip:alice@example.net");
    strcpy(info.mReqURI, "sip:alice@example.net");
    info.mLocalCSeq = 1;
    SipTpInfo t = sipdlgtest::tuple();
    SipDlgCTX *c = nullptr;
    EXPECT_EQ(mgr->mCreateDlg(sipDlgUsage_Subscription, &mUsage, &t, &info, &c), sipRtn_OK);
    // A failed creation gives id 0 rather than ending the test here, since EXPECT does not return.
    if (c == nullptr) return 0;
    if (withCall) {
      EXPECT_EQ(c->mBindUsage(sipDlgUsage_Call, &mUsage, uTrue), sipRtn_OK);
    }
    return c->mDlgId;
  }
  SipDlgCTX *find(SipDlgId id) {
    SipDlgCTX *c = nullptr;
    return mgr->mFindDlg(id, &c) == sipRtn_OK ? c : nullptr;
  }
  static SipSubsCtx *subs(SipDlgId dlgId, const char *evtId) {
    return sipsubstest::takeCtx(evtId, dlgId, sipsubstest::kClust);
  }

  // Built with the fixture, so its key exists by the time SetUp passes it to the manager.
  qtest::ShmGuard mSubsGuard{qtest::sysvTestKey()};
};

TEST_F(SipSubsDlgTest, TheOnlySubscriptionTakesTheDialogUsageWithIt) {
  const SipDlgId only = dialog("only");
  const SipDlgId shared = dialog("shared", true);
  const SipDlgId kept = dialog("kept");
  SipSubsCtx *a = subs(only, "a");
  SipSubsCtx *b = subs(shared, "b");
  SipSubsCtx *c = subs(kept, "c");
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  ASSERT_EQ(sipSubsRemoveCtx(a, uTrue), uTrue);
  EXPECT_EQ(find(only), nullptr);  // no usage left: the dialog went
  // Removed by id where the others go by pointer, so both overloads are run.
  ASSERT_EQ(sipSubsRemoveCtx(b->subsId, uTrue), uTrue);
  SipDlgCTX *d = find(shared);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mSubsBind, uFalse);
  EXPECT_EQ(d->mCallBind, uTrue);
  ASSERT_EQ(sipSubsRemoveCtxNoDlgUnbind(c, uTrue), uTrue);
  d = find(kept);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mSubsBind, uTrue);
  // A dialog that is gone already: logged, and the slot is freed all the same.
  SipSubsCtx *orphan = subs(only, "o");
  ASSERT_NE(orphan, nullptr);
  // Capture starts only now, so the failure text can come only from the orphan's removal.
  qtest::LogCapture cap;
  ASSERT_EQ(sipSubsRemoveCtx(orphan, uTrue), uTrue);
  EXPECT_TRUE(cap.has(") FAIL sipDlgUnbindUsage(rtn:"));
  // Zero also proves that c's slot was freed, though its dialog kept the usage.
  EXPECT_EQ(sipsubstest::subsStore()->mSubsShmUId->mGetHoldEleNum(sipsubstest::kClust), 0u);
}

TEST_F(SipSubsDlgTest, TheLastOfSeveralSubscriptionsUnbindsTheDialog) {
  const SipDlgId id = dialog("multi");
  SipMultiSubsCtx *m = nullptr;
  ASSERT_EQ(sipSubsGetMultiSubsCtx(sipsubstest::kClust, &m), uTrue);
  // Copied out because the context behind m is expected to be gone when the id is looked up at the
  // end.
  const SipMultiSubsId mid = m->multiSubsId;
  SipSubsCtx *list[3];
  const char *evtIds[] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    list[i] = subs(id, evtIds[i]);
    ASSERT_NE(list[i], nullptr);
    // Membership is recorded on both sides: the id in the subscription, and the subscription in
    // the context's list.
    list[i]->multiSubsId = mid;
    ASSERT_EQ(sipSubsUpdateMultiSubsCtxAddSubs(m, list[i]->subsId), uTrue);
  }
  // Middle first, then the first: the count goes from 3 to 1 and the dialog must stay bound.
  ASSERT_EQ(sipSubsRemoveCtx(list[1], uTrue), uTrue);
  ASSERT_EQ(sipSubsRemoveCtx(list[0], uTrue), uTrue);
  SipDlgCTX *d = find(id);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mSubsBind, uTrue);
  SipMultiSubsCtx *f = nullptr;
  ASSERT_EQ(sipSubsFindMultiSubsCtx(mid, &f), uTrue);
  EXPECT_EQ(f->subsCnt, 1);
  // The count would reach 0 here, so the context goes, and the dialog with it, having no other
  // usage.
  ASSERT_EQ(sipSubsRemoveCtx(list[2], uTrue), uTrue);
  EXPECT_EQ(find(id), nullptr);
  EXPECT_EQ(sipSubsFindMultiSubsCtx(mid, &f), uFalse);
}

}  // namespace
