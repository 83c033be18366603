// The binding and subscription queries over a store and registrar segment filled by the real
// managers in two clusters: bindings by public and private identity, the single form with its
// private identity, counts by state and domain, binding times, and the subscription query's
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "BcmScscfRegEnv.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfQuery.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegTestEnv.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

// Each test fills the registrar and the context store through registered(), which ties a binding
// and a registration context together at one uid, and then calls the query functions. They find
// the registrar through the global g_RegShmMgr, so SetUp points it at the test's manager and
// TearDown clears it.
class BcmScscfQueryTest : public bcmscscftest::ScscfRegEnv {
 protected:
  void SetUp() override {
    bcmscscftest::ScscfRegEnv::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the fixture would carry on with a store that did not open.
    if (HasFatalFailure()) return;
    // The queries read the registrar's segment as a reading process sees it.
    g_RegShmMgr = sipRegCtxMgr();
  }
  void TearDown() override {
    // Cleared before the base tears the registrar down, so the global does not outlive what it
    // points to.
    g_RegShmMgr = nullptr;
    bcmscscftest::ScscfRegEnv::TearDown();
  }

  // Makes one binding with bind() and its context with contextOf(), then writes the remaining
  // fields straight into both records. Returns null when either step fails. An empty prid gives a
  // binding without private identity, for which contextOf() enters no hash record.
  BcmSRegCTX *registered(uint8_t clust, const char *aor, const char *contact, const char *prid,
                         SipRegBindState state = sipRegBindState_Registered, uint32_t domain = 1) {
    SipRegBindCtx *b = bind(clust, aor, contact, state, "call-1", prid);
    // contextOf() returns null for a null binding, so this one check covers a failed bind() too,
    // and b is not dereferenced before it.
    BcmSRegCTX *r = contextOf(b, clust, prid);
    if (r == nullptr) return nullptr;
    r->mState = state;
    r->mDomainID = domain;
    // A q-value other than zero is needed here: the test that expects 0 with its mask bit down
    // would prove nothing if the stored value were 0 as well.
    b->qval = 0.5f;
    b->contactInfoFlag = 1;
    snprintf(b->contact, sizeof(b->contact), "<%s>", contact);
    snprintf(b->pathList, sizeof(b->pathList), "%s", "<sip:pcscf.visited.net;lr>");
    mBinds.push_back(b);
    return r;
  }
  // Needs an earlier registered() call that succeeded, since back() on an empty vector is
  // undefined. Tests use the pointer to change the binding's times in place.
  SipRegBindCtx *lastBind() { return mBinds.back(); }

  std::vector<SipRegBindCtx *> mBinds;
};

TEST_F(BcmScscfQueryTest, BindingsAcrossTwoClusters) {
  ASSERT_NE(registered(1, "sip:alice@home.net", "sip:alice@10.0.0.1", "alice@home.net"), nullptr);
  ASSERT_NE(registered(1, "sip:alice@home.net", "sip:alice@10.0.0.2", "alice2@home.net"), nullptr);
  BcmSRegCTX *second = registered(2, "sip:alice@home.net", "sip:alice@10.0.0.3", "alice@home.net");
  ASSERT_NE(second, nullptr);
  auto list = std::make_unique<BcmSRegBindInfoList>();
  // With every byte at 0xff, the count, the zero q-value and the lowered mask bit checked below
  // can only come from the query.
  memset(static_cast<void *>(list.get()), 0xff, sizeof(*list));
  ASSERT_EQ(bcmScscfGetBindInfo("sip:alice@home.net", list.get(), 0), uTrue);
  ASSERT_EQ(list->mBindCnt, 3u);
  // Entries come cluster by cluster, and within cluster 1 in the order the contacts were
  // registered.
  EXPECT_STREQ(list->mBindInfo[0].mInfo.mCanContact, "sip:alice@10.0.0.1");
  EXPECT_STREQ(list->mBindInfo[1].mInfo.mCanContact, "sip:alice@10.0.0.2");
  EXPECT_STREQ(list->mBindInfo[2].mInfo.mCanContact, "sip:alice@10.0.0.3");
  EXPECT_EQ(list->mBindInfo[2].mInfo.mClustId, 2);
  EXPECT_EQ(list->mBindInfo[2].mRegCTX.mBcsm.mCtxId, second->mBcsm.mCtxId);
  for (uint32_t i = 0; i < 3; ++i) {
    const SipRegBindInfo &in = list->mBindInfo[i].mInfo;
    // The q-value is never reported.
    EXPECT_EQ(in.bit_mask & SipRegBindInfo_qval_present, 0u);
    EXPECT_EQ(in.mQval, 0.0f);
    EXPECT_EQ(in.bit_mask & (SipRegBindInfo_prid_present | SipRegBindInfo_pathList_present),
              SipRegBindInfo_prid_present | SipRegBindInfo_pathList_present);
    EXPECT_STREQ(in.mPathList, "<sip:pcscf.visited.net;lr>");
  }
  // The list still holds three entries from the call above, so a count of 1 shows that the query
  // starts over and does not append.
  ASSERT_EQ(bcmScscfGetBindInfo("sip:alice@home.net", list.get(), 2), uTrue);
  EXPECT_EQ(list->mBindCnt, 1u);
  ASSERT_EQ(bcmScscfGetBindInfoByPrid("alice@home.net", list.get(), 0), uTrue);
  ASSERT_EQ(list->mBindCnt, 2u);
  EXPECT_STREQ(list->mBindInfo[1].mInfo.mPrid, "alice@home.net");
  EXPECT_EQ(list->mBindInfo[1].mInfo.mClustId, 2);

  // The single form: a match in the second cluster replaces the first's.
  auto one = std::make_unique<BcmSRegBindInfo>();
  ASSERT_EQ(bcmScscfGetBindInfo("sip:alice@home.net", "alice@home.net", one.get(), 0), uTrue);
  EXPECT_EQ(one->mRegCTX.mBcsm.mCtxId, second->mBcsm.mCtxId);
  ASSERT_EQ(bcmScscfGetBindInfo("sip:alice@home.net", "alice2@home.net", one.get(), 1), uTrue);
  EXPECT_STREQ(one->mInfo.mCanContact, "sip:alice@10.0.0.2");

  qtest::LogCapture log(ulog::MIN | ulog::INFO);
  // An identity without bindings is a failure in the single form and when one cluster is named.
  // The list form over all clusters succeeds with a count of 0 instead, so callers of that form
  // must look at the count.
  EXPECT_EQ(bcmScscfGetBindInfo("sip:alice@home.net", "nobody@home.net", one.get(), 0), uFalse);
  EXPECT_EQ(bcmScscfGetBindInfo("sip:bob@home.net", list.get(), 1), uFalse);
  EXPECT_EQ(bcmScscfGetBindInfo("sip:bob@home.net", list.get(), 0), uTrue);
  EXPECT_EQ(list->mBindCnt, 0u);
  EXPECT_EQ(bcmScscfGetBindInfo(nullptr, list.get(), 0), uFalse);
  EXPECT_TRUE(
      log.has("<bcmScscfGetBindInfo> : PRID(nobody@home.net) PUID(sip:alice@home.net) "
              "have no bindingInfo"));
  EXPECT_TRUE(log.has("<bcmScscfGetBindInfo> : pAorShmHash->mLookup(1,sip:bob@home.net) fail."));
}

// Five contacts fill slots 0 to 4 of the identity's record. With slots 1 and 3 set to 0, the query
// must step over the holes and close up the result: .1, .3 and .5 land in entries 0, 1 and 2.
TEST_F(BcmScscfQueryTest, SlotsHoldingZeroAreSkippedAndTheListStopsAtFive) {
  for (int i = 0; i < 5; ++i) {
    std::string c = "sip:carol@10.0.0." + std::to_string(i + 1);
    ASSERT_NE(registered(1, "sip:carol@home.net", c.c_str(), ""), nullptr);
  }
  SipRegAor2Bind *rec = nullptr;
  ASSERT_EQ(sipRegGetAor2Bind("sip:carol@home.net", 1, &rec), uTrue);
  // rec is the registrar's own record, not a copy, so the query sees these writes.
  rec->mBindList[1] = 0;
  rec->mBindList[3] = 0;
  auto list = std::make_unique<BcmSRegBindInfoList>();
  ASSERT_EQ(bcmScscfGetBindInfo("sip:carol@home.net", list.get(), 1), uTrue);
  ASSERT_EQ(list->mBindCnt, 3u);
  EXPECT_STREQ(list->mBindInfo[0].mInfo.mCanContact, "sip:carol@10.0.0.1");
  EXPECT_STREQ(list->mBindInfo[1].mInfo.mCanContact, "sip:carol@10.0.0.3");
  EXPECT_STREQ(list->mBindInfo[2].mInfo.mCanContact, "sip:carol@10.0.0.5");
  // A binding without private identity never matches the single form.
  auto one = std::make_unique<BcmSRegBindInfo>();
  qtest::LogCapture log(ulog::DEB0 | ulog::MIN);
  EXPECT_EQ(bcmScscfGetBindInfo("sip:carol@home.net", "carol@home.net", one.get(), 1), uFalse);
  // The empty parentheses are the binding's own private identity, which is the empty text.
  EXPECT_TRUE(log.has("<checkBindInfo> : have other prid()"));
}

// Three bindings differ in cluster, state and domain: cluster 1 has a registered one in domain 1
// and one in state 2 in domain 2, and cluster 2 has a registered one in domain 2. A binding in
// state 2 counts towards the total but not towards the registered number.
TEST_F(BcmScscfQueryTest, CountsAndTimes) {
  ASSERT_NE(
      registered(1, "sip:dave@home.net", "sip:dave@10.0.0.1", "", sipRegBindState_Registered, 1),
      nullptr);
  SipRegBindCtx *first = lastBind();
  ASSERT_NE(registered(1, "sip:dave@home.net", "sip:dave@10.0.0.2", "",
                       static_cast<SipRegBindState>(2), 2),
            nullptr);
  SipRegBindCtx *second = lastBind();
  ASSERT_NE(
      registered(2, "sip:erin@home.net", "sip:erin@10.0.0.1", "", sipRegBindState_Registered, 2),
      nullptr);
  // Starting at 9 shows that the zeros expected further down were written by the query.
  unsigned reg = 9, total = 9;
  ASSERT_EQ(bcmScscfGetBindNum(&reg, &total, 0), uTrue);
  EXPECT_EQ(reg, 2u);
  EXPECT_EQ(total, 3u);
  ASSERT_EQ(bcmScscfGetBindNum(&reg, &total, 1), uTrue);
  EXPECT_EQ(reg, 1u);
  EXPECT_EQ(total, 2u);
  // The leading argument picks the domain. Domain 2 over all clusters holds dave's second binding
  // in state 2 and erin's registered one, hence 1 of 2.
  ASSERT_EQ(bcmScscfGetBindNum(2u, &reg, &total, 0), uTrue);
  EXPECT_EQ(reg, 1u);
  EXPECT_EQ(total, 2u);
  // A cluster the store was not opened with is no error: the call succeeds and both counts become
  // 0.
  ASSERT_EQ(bcmScscfGetBindNum(&reg, &total, 9), uTrue);
  EXPECT_EQ(reg, 0u);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(bcmScscfGetBindNum(nullptr, &total, 0), uFalse);

  first->timeInfo.initRegiTime = {1000, 0};
  first->timeInfo.expireTime = {2000, 0};
  second->timeInfo.initRegiTime = {86400 * 365, 123000};
  second->timeInfo.expireTime = {0, 0};
  auto list = std::make_unique<BcmSRegBindInfoList>();
  // The stale 7 must become 0 although the identity has two bindings: this form reports the times
  // through its two text buffers.
  list->mBindCnt = 7;
  char init[kBcmTimeStrLen], expire[kBcmTimeStrLen];
  ASSERT_EQ(bcmScscfGetBindInfo_Time("sip:dave@home.net", list.get(), 1, init, expire), uTrue);
  EXPECT_EQ(list->mBindCnt, 0u);
  char want[64];
  timeval tv = {86400 * 365, 123000};
  // The expected text comes from the same formatter, so the check does not spell out a date. The
  // times reported are the second binding's, and its zero expiry is shown as a dash.
  EXPECT_STREQ(init, bcmUtilGetTimeStr(&tv, want));
  EXPECT_STREQ(expire, "-");
  // A time far in the future still fits the caller's 24 bytes.
  second->timeInfo.initRegiTime = {INT64_MAX / 2, 0};
  ASSERT_EQ(bcmScscfGetBindInfo_Time("sip:dave@home.net", list.get(), 1, init, expire), uTrue);
  // Strictly less, because the terminating zero needs a byte of the buffer too.
  EXPECT_LT(strlen(init), kBcmTimeStrLen);
}

// Each call is refused for a different reason, and the log lines checked at the end tell the
// reasons apart, since the return value is uFalse every time.
TEST_F(BcmScscfQueryTest, SubscriptionQueryRefusals) {
  auto list = std::make_unique<BcmSSubsInfoList>();
  qtest::LogCapture log(ulog::MIN | ulog::DEB2);
  EXPECT_EQ(bcmScscfGetSubsInfo("sip:frank@home.net", list.get(), 0), uFalse);
  EXPECT_EQ(bcmScscfGetSubsInfo("sip:frank@home.net", list.get(), 1), uFalse);
  // A context holding only zero ids, and one whose count is past its array.
  BcmSSubsCTX zero = {};
  // The context goes into cluster 2 after the two look-ups above, which need an identity unknown
  // to the store. 18 is the length of the identity without its terminating zero.
  BcmSSubsCTX *c = store->mSubsMgr->mInsert(2, "sip:frank@home.net", 18, &zero, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  // Three slots are counted but all hold 0, so nothing is left to report, and an empty result is a
  // refusal here.
  c->mSubsCnt = 3;
  EXPECT_EQ(bcmScscfGetSubsInfo("sip:frank@home.net", list.get(), 2), uFalse);
  EXPECT_EQ(list->mSubsCnt, 0u);
  c->mSubsCnt = 1000;
  // A non-zero id takes the query past the skipping of empty slots. The fixture's SetUp sets no
  // g_SubsShmMgr, which is the refusal the log is expected to name.
  c->mSubs[0].mSubsId = 0x0200000000000001ull;
  EXPECT_EQ(bcmScscfGetSubsInfo("sip:frank@home.net", list.get(), 0), uFalse);
  EXPECT_EQ(list->mSubsCnt, 0u);
  EXPECT_EQ(bcmScscfGetSubsInfo(nullptr, list.get(), 0), uFalse);
  // The pointer is put back because the store is still alive and is torn down later. The check in
  // between is an EXPECT, so the test cannot return before restoring it.
  BcmScscfCtxMgr *keep = BcmScscfCtxMgr::sInstance;
  BcmScscfCtxMgr::sInstance = nullptr;
  EXPECT_EQ(bcmScscfGetSubsInfo("sip:frank@home.net", list.get(), 0), uFalse);
  BcmScscfCtxMgr::sInstance = keep;
  const std::string &t = log.text();
  for (const char *line :
       {"<bcmScscfGetSubsInfo> : puid(sip:frank@home.net) clustId(0) find fail",
        "<bcmScscfGetSubsInfo> : pSubsCtxMgr->mLookup(1, sip:frank@home.net) fail.",
        "<bcmScscfGetSubsInfo> : puid(sip:frank@home.net) clustId(2) find fail",
        "g_SubsShmMgr is NULL", "puid is NULL",
        "<bcmScscfGetSubsInfo> : BCM_SCSCF_CTX_MGR->mSubsMgr is NULL"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
}

}  // namespace
