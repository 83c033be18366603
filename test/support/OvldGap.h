// The overload segment's call gap, on an anonymous shared mapping, for the calls a test makes
// between install() and off(). The mapping is removed when the object goes.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>

#include "cscf/CscfCom/CcOvlc.h"

namespace qtest {

class OvldGap {
 public:
  OvldGap() = default;
  OvldGap(const OvldGap &) = delete;
  OvldGap &operator=(const OvldGap &) = delete;
  ~OvldGap() {
    // A test that stopped before off() must not leave the process pointing at the mapping.
    if (g_ovldShm == &mHolder) off();
    if (mMem != nullptr) munmap(mMem, sizeof(Shared));
  }

  // The gap at cps INVITEs a second, in force until off().
  void install(uint32_t cps) {
    void *p =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    mMem = static_cast<Shared *>(p);
    memset(static_cast<void *>(mMem), 0, sizeof(*mMem));
    mMem->lock.used = 1;
    ASSERT_EQ(mMem->lock.lock()->mInit(), 0);
    ccOvldShmResetForTest();
    g_ovldShm = &mHolder;
    g_BCMOVLD = &mMem->bcm;
    g_OVLDLOCK = &mMem->lock;
    mMem->bcm.mCPS = cps;
  }
  void off() {
    g_ovldShm = nullptr;
    ccOvldShmResetForTest();
  }
  // The segment's record and its lock, after install().
  T_OVLD_BCM &bcm() { return mMem->bcm; }
  T_OVLD_LOCK &lock() { return mMem->lock; }

 private:
  struct Shared {
    T_OVLD_BCM bcm;
    T_OVLD_LOCK lock;
  };
  Shared *mMem = nullptr;
  T_ovldShm mHolder{nullptr, nullptr, uFalse};
};

}  // namespace qtest
