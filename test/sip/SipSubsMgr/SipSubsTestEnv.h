// The subscription manager as start-up leaves it: the entity with the default parameters and
// the data manager with its store opened on a segment of a test key. Segment waits do not
// sleep; each one is counted.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "base/Util/UShmHandler.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsDataMgr.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace sipsubstest {

constexpr uint8_t kClust = 3;
constexpr uint8_t kClust2 = 5;

inline int gWaits = 0;
inline void countWait(unsigned) { ++gWaits; }

// Capacities of a store: n slots per cluster, one or two clusters.
inline SipCapaInfo capa(key_t key, uint32_t n, uint32_t clusts = 1, Boolean create = uTrue,
                        int32_t tblId = 31, uint8_t inst = 0) {
  SipCapaInfo c;
  memset(&c, 0, sizeof(c));
  c.mMaxSubsNum = n;
  c.mSubsShmKey = key;
  c.mSubsTableId[0] = tblId;
  c.mInstID = inst;
  c.mClustNum = clusts;
  c.mClustIDs[0] = kClust;
  c.mClustIDs[1] = kClust2;
  c.mCreateShm = create;
  return c;
}

// Makes the manager with its store; null when the store does not open.
inline SipSubsEntity *startManager(SipCapaInfo c) {
  SipSubsEntity *e = new SipSubsEntity();
  sipSubsGetDefaultParm(&e->mScParm);
  e->mInstId = c.mInstID;
  e->mSubsDataMgr = new SipSubsDataMgr();
  if (e->mSubsDataMgr->mInitialize(&c) != uTrue) return nullptr;
  e->mIsValid = uTrue;
  return e;
}

inline void stopManager() {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (e == nullptr) return;
  delete e->mSubsDataMgr;
  delete e;
}

// A context taken and initialised as the notifier of a dialog.
inline SipSubsCtx *takeCtx(const char *evtId = nullptr, SipDlgId dlgId = 0x77,
                           uint8_t clust = kClust, SipSubsType type = sipSubsType_Notifier) {
  SipSubsCtx *c = nullptr;
  if (sipSubsGetCtx(clust, 0, &c) != uTrue) return nullptr;
  if (sipSubsInitCtx(c, type, dlgId, sipSubsState_Null, evtId) != uTrue) return nullptr;
  return c;
}

inline SipSubsCtxMgr *subsStore() { return SipSubsEntity::sInstance->mSubsDataMgr->mSubsCtxMgr; }

class SubsEnv : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    gWaits = 0;
    UShmHandler::sSetWaitFn(countWait);
  }
  void TearDown() override {
    stopManager();
    UShmHandler::sSetWaitFn(nullptr);
    qtest::LogFixture::TearDown();
  }

  void start(uint32_t n, uint32_t clusts = 1) {
    ASSERT_NE(startManager(capa(mGuard.key(), n, clusts)), nullptr);
  }

  static SipSubsCtx *take(const char *evtId = nullptr, SipDlgId dlgId = 0x77,
                          uint8_t clust = kClust, SipSubsType type = sipSubsType_Notifier) {
    return takeCtx(evtId, dlgId, clust, type);
  }
  static SipSubsCtxMgr *store() { return subsStore(); }

  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
};

}  // namespace sipsubstest
