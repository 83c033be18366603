// The context store against the sync-server stand-in: replicated tables are registered at
// their offsets and report their changes; a registration the sync client refuses leaves the
// store not valid.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>

#include "GssTestEnv.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "platform/Gss/GssEntity.h"
#include "support/LogCapture.h"
#include "support/SysvIpc.h"

namespace {

constexpr uint32_t kBcmScscfCtxSyncTestClust = 4;

void bcmScscfCtxSyncTestNoWait(unsigned) {}

class BcmScscfSyncTest : public gsstest::GssEnv {
 protected:
  void SetUp() override {
    gsstest::GssEnv::SetUp();
    UShmHandler::sSetWaitFn(bcmScscfCtxSyncTestNoWait);
    key = qtest::sysvTestKey();
  }
  void TearDown() override {
    store.reset();
    qtest::removeShm(key);
    UShmHandler::sSetWaitFn(nullptr);
    gsstest::GssEnv::TearDown();
  }

  BcmScscfParam param() const {
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 4;
    p.mMaxCallNum = 4;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(key);
    p.mRegTblId = 41;
    p.mCallTblId = 42;
    p.mSubsTblId = -1;  // not replicated
    p.mClustNum = 1;
    p.mClustIDs[0] = kBcmScscfCtxSyncTestClust;
    p.mIsMaster = uTrue;
    p.mGssEntity = e;
    return p;
  }

  key_t key = 0;
  std::unique_ptr<BcmScscfCtxMgr> store;
};

TEST_F(BcmScscfSyncTest, ReplicatedTablesAreRegisteredAndReportTheirChanges) {
  connected();
  BcmScscfParam p = param();
  store.reset(new BcmScscfCtxMgr(&p));
  ASSERT_EQ(store->mIsValid, uTrue);
  // The client sends its list of tables again as it grows: what counts is what was sent.
  ASSERT_TRUE(until([&] { return srv.mTables.size() >= 2; }));
  run(200);
  const size_t whole = store->mShmHandler->mGetShmSize();
  std::set<int64_t> offsets;
  for (const GssMsgTblInfo &t : srv.mTables) {
    EXPECT_EQ(t.mShmKey, key);
    EXPECT_EQ(t.mShmSize, whole);
    offsets.insert(t.mTblOffset);
  }
  EXPECT_EQ(offsets, (std::set<int64_t>{0, static_cast<int64_t>(store->mCallMgrOffset)}));
  EXPECT_EQ(store->mCallMgr->mShmVC[0]->mShmChgNtfyFn, gssAppSync);
  EXPECT_EQ(store->mSubsMgr->mShmVC[0]->mShmChgNtfyFn, nullptr);

  int32_t uid = 0;
  BcmSCallCTX *c = nullptr;
  ASSERT_EQ(store->mCallMgr->mPreSet(kBcmScscfCtxSyncTestClust, &uid, &c, nullptr), uTrue);
  ASSERT_TRUE(until([&] {
    for (const GenShmChgInfo &g : srv.mChanges) {
      if (g.mTblId == 42 && g.mClustId == kBcmScscfCtxSyncTestClust && g.mIndex == 0) return true;
    }
    return false;
  }));
}

TEST_F(BcmScscfSyncTest, ARefusedRegistrationLeavesTheStoreNotValid) {
  connected();
  // The client's list of tables is full and may not grow.
  e->mInfoUId->mChangeGrowNum(0);
  while (e->mAddTblInfo(key, 8, 0) == uTrue) {
  }
  BcmScscfParam p = param();
  qtest::LogCapture log(ulog::MIN);
  store.reset(new BcmScscfCtxMgr(&p));
  EXPECT_EQ(store->mIsValid, uFalse);
  EXPECT_EQ(BcmScscfCtxMgr::sInstance, nullptr);
  EXPECT_TRUE(log.has("<mInitRegMgr> : Register Table fail. key(0x"));
  EXPECT_TRUE(log.has("<mInitShm> : mInitRegMgr(1) fail"));
}

}  // namespace
