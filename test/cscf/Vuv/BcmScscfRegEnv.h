// Fixture of the S-CSCF store tests over the registrar core: the store opened in clusters 1 and 2
// on a segment of the test's own beside the registrar's, and registration contexts for bindings.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegTestEnv.h"
#include "support/SysvIpc.h"

namespace bcmscscftest {

inline void scscfRegEnvNoWait(unsigned) {}

class ScscfRegEnv : public sipregtest::RegEnv {
 protected:
  void SetUp() override {
    sipregtest::RegEnv::SetUp();
    start(8, 2);
    UShmHandler::sSetWaitFn(scscfRegEnvNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 8;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 8;
    p.mShmKey = static_cast<uint32_t>(ctxGuard.key());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 2;
    p.mClustIDs[0] = 1;
    p.mClustIDs[1] = 2;
    p.mIsMaster = uTrue;
    store.reset(new BcmScscfCtxMgr(&p));
    ASSERT_EQ(store->mIsValid, uTrue);
  }
  void TearDown() override {
    store.reset();
    UShmHandler::sSetWaitFn(nullptr);
    sipregtest::RegEnv::TearDown();
  }

  // The registration context of binding b of cluster clust at the binding's uid, the binding
  // naming it and its private identity entered (when it has one); null where a step fails.
  BcmSRegCTX *contextOf(SipRegBindCtx *b, uint8_t clust, const char *prid) {
    if (b == nullptr) return nullptr;
    if (prid[0] != '\0' && sipRegInsertPridHash(b->bindId, prid, clust) != uTrue) return nullptr;
    const uint32_t uid = sipRegGetUId(b->bindId);
    BcmSRegCTX *r = nullptr;
    if (store->mRegMgr->mPreISet(clust, static_cast<int32_t>(uid), &r, nullptr, uFalse) != uTrue)
      return nullptr;
    r->mBcsm.mCtxId = (1ull << 60) | (static_cast<uint64_t>(clust) << 49) | uid;
    r->mBindId = b->bindId;
    b->userPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(r->mBcsm.mCtxId));
    return r;
  }

  qtest::ShmGuard ctxGuard{qtest::sysvTestKey()};
  std::unique_ptr<BcmScscfCtxMgr> store;
};

}  // namespace bcmscscftest
