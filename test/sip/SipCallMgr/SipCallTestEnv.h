// A call manager for tests on the dialog layer's fixture (relay test stack on the fake clock,
// dialog data manager on a test key, cluster 1, instance 0): a call-manager entity whose data
// manager owns a call segment on a second test key, with clusters 1 and 2. Dialogs made by
// dlg() are real records of the dialog layer, bound to the call usage.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SipDlgTestEnv.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDataMgr.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCallMgr/SipCallMsg.h"
#include "sip/SipCallMgr/SipCallTimer.h"

namespace sipcalltest {

constexpr unsigned char kClust = sipdlgtest::kClust;  // 1
constexpr unsigned char kClust2 = 2;
constexpr unsigned char kInst = 3;

// What reached the state machine.
struct Posted {
  SipCallBsmEvt evt;
  SipCallId callId;
};
inline std::vector<Posted> gPosted;

inline void observe(const SipCallBsmEvt *evt, SipCallCtx *c) {
  gPosted.push_back({*evt, c->callId});
}

inline SipCapaInfo callCapa(key_t key, uint32_t calls, uint32_t clusters = 2, int32_t tblId = 31,
                            Boolean master = uTrue) {
  SipCapaInfo c;
  memset(&c, 0, sizeof(c));
  c.mMaxCallNum = calls;
  c.mCallShmKey = key;
  c.mCallTableId[0] = tblId;
  c.mInstID = kInst;
  c.mClustNum = clusters;
  c.mClustIDs[0] = kClust;
  c.mClustIDs[1] = kClust2;
  c.mCreateShm = master;
  return c;
}

class CallEnv : public sipdlgtest::DlgEnv {
 protected:
  void SetUp() override {
    sipdlgtest::DlgEnv::SetUp();
    gPosted.clear();
    sipCallBsmSetObserverForTest(observe);
    startCalls(8);
  }
  void TearDown() override {
    stopCalls();
    sipCallBsmSetObserverForTest(nullptr);
    sipCallMsgSetBuildersForTest(nullptr, nullptr);
    sipdlgtest::DlgEnv::TearDown();
  }

  void startCalls(uint32_t calls, uint32_t clusters = 2) {
    stopCalls();
    ent = new SipCallEntity();
    ent->mCcParm = kSipCallDefaultParm;
    ent->mInstId = kInst;
    ent->mCallDataMgr = new SipCallDataMgr();
    SipCapaInfo c = callCapa(mCallGuard.key(), calls, clusters);
    ASSERT_EQ(ent->mCallDataMgr->mInitialize(&c), uTrue);
  }
  void stopCalls() {
    if (ent == nullptr) return;
    ent->mCallDataMgr->mTerminate();
    delete ent->mCallDataMgr;
    delete ent;
    ent = nullptr;
  }
  CallShmUId *tbl() { return ent->mCallDataMgr->mCallCtxMgr->mShmUId; }

  // A new call of this instance in cluster 1, initialised on dialog dlgId.
  SipCallCtx *call(SipDlgId dlgId = 0x0100000000000099ull, SipCallType type = sipCallType_Orig,
                   SipCallState state = sipCallState_Null) {
    SipCallCtx *c = nullptr;
    if (sipCallGetCtx(kClust, kInst, &c) != uTrue) return nullptr;
    if (sipCallInitCtx(c, type, dlgId, state, nullptr, nullptr) != uTrue) return nullptr;
    return c;
  }
  // A dialog of the dialog layer bound to the call usage.
  SipDlgId dlg(const char *localTag) {
    static int n = 0;
    std::string callId = "call-" + std::to_string(++n);
    SipDlgCTX *d = orig(callId.c_str(), localTag);
    return d == nullptr ? 0 : d->mDlgId;
  }
  // Whether the dialog layer still holds the dialog, and whether the call usage is bound.
  bool dlgAlive(SipDlgId id, bool *callBound = nullptr) {
    SipDlgCTX *d = nullptr;
    if (mgr->mFindDlg(id, &d) != sipRtn_OK) return false;
    if (callBound != nullptr) *callBound = d->mCallBind == uTrue;
    return true;
  }

  qtest::ShmGuard mCallGuard{qtest::sysvTestKey()};
  SipCallEntity *ent = nullptr;
};

}  // namespace sipcalltest
