// Fixtures of the P-CSCF and I-CSCF store tests: the segment handler's wait runs in test time,
// each test has its own segment key, and the store's instance is forgotten after the test.
#pragma once

#include <gtest/gtest.h>

#include "GssTestEnv.h"
#include "base/Util/UShmHandler.h"
#include "support/LogFixture.h"
#include "support/SysvIpc.h"

namespace bcmctxtest {

// A store of class Mgr opened by the test itself, its lines captured.
template <class Mgr>
class StoreTest : public qtest::LogFixture {
 protected:
  void SetUp() override {
    qtest::LogFixture::SetUp();
    qtest::shmTestWaitReset();
    UShmHandler::sSetWaitFn(qtest::shmTestWait);
  }
  void TearDown() override {
    UShmHandler::sSetWaitFn(nullptr);
    Mgr::sInstance = nullptr;
    qtest::LogFixture::TearDown();
  }
  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
};

// A store of class Mgr, mStore, replicating through the sync stand-in.
template <class Mgr>
class SyncTest : public gsstest::GssEnv {
 protected:
  void SetUp() override {
    gsstest::GssEnv::SetUp();
    UShmHandler::sSetWaitFn(qtest::shmTestWait);
  }
  void TearDown() override {
    delete mStore;  // before the client goes
    mStore = nullptr;
    Mgr::sInstance = nullptr;
    UShmHandler::sSetWaitFn(nullptr);
    gsstest::GssEnv::TearDown();
  }
  Mgr *mStore = nullptr;
  qtest::ShmGuard mGuard{qtest::sysvTestKey()};
};

}  // namespace bcmctxtest
