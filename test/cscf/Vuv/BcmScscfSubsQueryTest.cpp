// The subscription query over subscriptions and dialogs made by the real managers: each
// subscription id of an identity's context filled as the subscription manager's own
// information query fills it, a slot holding 0 skipped, and at most five entries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "SipSubsFlowEnv.h"
#include "cscf/Vuv/BcmScscfQuery.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "support/SysvIpc.h"

namespace {

// Handed to UShmHandler in SetUp as its wait function, so that opening the store does not pause
// the test.
void bcmScscfSubsQueryTestNoWait(unsigned) {}

// Puts a context store of one cluster beside the dialog and subscription managers that SubsFlowEnv
// runs. The query starts from the identity's context in the store and follows its ids into the
// subscription and dialog stores, which it reaches through two globals that SetUp must fill.
class BcmScscfSubsQueryTest : public sipsubstest::SubsFlowEnv {
 protected:
  void SetUp() override {
    SubsFlowEnv::SetUp();
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 4;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    // With -1 no table is replicated, so the store is opened without a sync entity.
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = sipdlgtest::kClust;
    p.mIsMaster = uTrue;
    UShmHandler::sSetWaitFn(bcmScscfSubsQueryTestNoWait);
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
    // Set last, when the managers behind both globals are running. TearDown clears them before the
    // base class stops those managers.
    g_SubsShmMgr = sipsubstest::subsStore();
    g_DlgShmMgr = SipDlgDataMgr::sGetInstance()->mShm;
  }
  void TearDown() override {
    g_SubsShmMgr = nullptr;
    g_DlgShmMgr = nullptr;
    store.reset();
    SubsFlowEnv::TearDown();
  }
  // Creates a subscription through the real manager. Only the Call-ID varies, which is how the
  // test tells the results apart. A failure is recorded by the EXPECT without stopping, so the
  // caller checks the returned id against 0.
  SipSubsId created(const char *callId) {
    SipSubsCreateInfo i;
    memset(&i, 0, sizeof(i));
    strcpy(i.mCallId, callId);
    strcpy(i.mFromUri, "sip:scscf.biloxi.example.com");
    strcpy(i.mFromTag, "s1");
    strcpy(i.mToUri, "sip:alice@atlanta.example.com");
    strcpy(i.mContactUri, "sip:scscf.biloxi.example.com");
    strcpy(i.mReqUri, "sip:alice@atlanta.example.com");
    strcpy(i.mEvtPkg, "reg");
    SipSubsId id = 0;
    EXPECT_EQ(sipSubsCreate(&id, sipdlgtest::tuple(), &i), sipRtn_OK);
    return id;
  }

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
};

TEST_F(BcmScscfSubsQueryTest, SubscriptionsOfAnIdentity) {
  const SipSubsId a = created("q-1"), b = created("q-2");
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  BcmSSubsCTX zero = {};
  // 29 is the length of the identity without its terminating zero, and the query must find the
  // context under the same text.
  BcmSSubsCTX *c = store->mSubsMgr->mInsert(sipdlgtest::kClust, "sip:alice@atlanta.example.com", 29,
                                            &zero, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  // The count covers slots 0 to 2 including the empty one, so the result has two entries: a from
  // slot 0 and b from slot 2.
  c->mSubsCnt = 3;
  c->mSubs[0].mSubsId = a;
  c->mSubs[2].mSubsId = b;  // slot 1 holds 0
  auto list = std::make_unique<BcmSSubsInfoList>();
  // The non-zero fill makes bytes the query leaves unwritten show up in the comparison with
  // sipSubsGetInfo() below.
  memset(static_cast<void *>(list.get()), 0x5a, sizeof(*list));
  ASSERT_EQ(bcmScscfGetSubsInfo("sip:alice@atlanta.example.com", list.get(), 0), uTrue);
  ASSERT_EQ(list->mSubsCnt, 2u);
  SipSubsInfo want;
  ASSERT_EQ(sipSubsGetInfo(a, &want), sipRtn_OK);
  EXPECT_EQ(memcmp(&list->mSubsInfo[0], &want, sizeof(want)), 0);
  EXPECT_EQ(list->mSubsInfo[0].mSubsId, a);
  EXPECT_STREQ(list->mSubsInfo[0].mSipCallId, "q-1");
  EXPECT_STREQ(list->mSubsInfo[0].mEvtPkg, "reg");
  EXPECT_EQ(list->mSubsInfo[1].mSubsId, b);
  EXPECT_STREQ(list->mSubsInfo[1].mSipCallId, "q-2");

  // Five at most, whatever the context lists.
  c->mSubsCnt = BCM_MAX_SUBS_PER_CTX;
  // The same id in every slot shows that repeated ids are not merged: each takes an entry until
  // the list is full.
  for (auto &s : c->mSubs) s.mSubsId = a;
  ASSERT_EQ(bcmScscfGetSubsInfo("sip:alice@atlanta.example.com", list.get(), sipdlgtest::kClust),
            uTrue);
  EXPECT_EQ(list->mSubsCnt, BCM_MAX_SUBS_INFO);
  // A subscription id that names no subscription adds nothing.
  for (auto &s : c->mSubs) s.mSubsId = a + 1000;
  // The ids are not 0, so they are looked up and not skipped, and each look-up fails. The count
  // must drop to 0 although the previous call left a full list.
  EXPECT_EQ(bcmScscfGetSubsInfo("sip:alice@atlanta.example.com", list.get(), 0), uFalse);
  EXPECT_EQ(list->mSubsCnt, 0u);
}

}  // namespace
