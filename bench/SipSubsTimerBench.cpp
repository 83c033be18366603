// The five timers of a subscription on 10,000 contexts: each round arms all five on every
// context (four in seconds on the 100 ms wheel, the notify timer in milliseconds on the 10 ms
// wheel), then cancels them all, each cancel checking that the slot names that very timer.
// Log lines off.
#include <benchmark/benchmark.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsDataMgr.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsSetTimer.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"

namespace {

constexpr uint32_t kCtxs = 10000;
constexpr uint8_t kClust = 1;

BkWorld *gWorld = nullptr;

struct World {
  key_t mKey;
  SipSubsEntity *mEntity = nullptr;
  std::vector<SipSubsCtx *> mCtxs;
  bool mOk = false;

  World() : mKey(static_cast<key_t>(0x7EB30000 | (getpid() & 0xFFFF))) {
    g_logLev = 0;
    if (gWorld == nullptr) {
      BkWorldOpt opt;
      bkWorldOptSetDefault(bkWorld_Select, &opt);
      opt.mIsUseSignalHandler = uFalse;
      char name[] = "bench";
      char *argv[] = {name, nullptr};
      if (bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld) != bkRtn_SUCCESS) return;
      if (bkTTmInit(gWorld, TTM_100Msec) != bkRtn_SUCCESS) return;
      if (bkTTmInit(gWorld, TTM_10Msec) != bkRtn_SUCCESS) return;
    }
    mEntity = new SipSubsEntity();
    sipSubsGetDefaultParm(&mEntity->mScParm);
    mEntity->mSubsDataMgr = new SipSubsDataMgr();
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mMaxSubsNum = kCtxs;
    c.mSubsShmKey = mKey;
    c.mSubsTableId[0] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mCreateShm = uTrue;
    if (mEntity->mSubsDataMgr->mInitialize(&c) != uTrue) return;
    for (uint32_t i = 0; i < kCtxs; ++i) {
      SipSubsCtx *ctx = nullptr;
      if (sipSubsGetCtx(kClust, 0, &ctx) != uTrue ||
          sipSubsInitCtx(ctx, sipSubsType_Notifier, 1 + i, sipSubsState_Subscribed, "reg") !=
              uTrue) {
        return;
      }
      mCtxs.push_back(ctx);
    }
    mOk = true;
  }
  ~World() {
    for (SipSubsCtx *c : mCtxs) sipSubsCancelTimer(c, sipSubsTimerId_Max);
    delete mEntity->mSubsDataMgr;
    delete mEntity;
    int id = shmget(mKey, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};

// One item: five timers armed and cancelled on one context.
void BM_ArmAndCancelFive(benchmark::State &state) {
  World w;
  if (!w.mOk) {
    state.SkipWithError("world");
    return;
  }
  for (auto _ : state) {
    for (SipSubsCtx *c : w.mCtxs) {
      sipSubsSetTimer(c, sipSubsTimerId_Subs_refresh, 3000);
      sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 3600);
      sipSubsSetTimer(c, sipSubsTimerId_Term_await, 10);
      sipSubsSetTimer(c, sipSubsTimerId_Auth_await, 30);
      sipSubsSetTimer_MSec(c, sipSubsTimerId_Notify_await, 10);
    }
    for (SipSubsCtx *c : w.mCtxs) sipSubsCancelTimer(c, sipSubsTimerId_Max);
  }
  state.SetItemsProcessed(state.iterations() * kCtxs);
}

// Re-arming a running timer: the cancel of the old one, then the new one.
void BM_ReArm(benchmark::State &state) {
  World w;
  if (!w.mOk) {
    state.SkipWithError("world");
    return;
  }
  for (SipSubsCtx *c : w.mCtxs) sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 3600);
  for (auto _ : state) {
    for (SipSubsCtx *c : w.mCtxs) sipSubsSetTimer(c, sipSubsTimerId_Refresh_await, 3600);
  }
  state.SetItemsProcessed(state.iterations() * kCtxs);
}

}  // namespace

BENCHMARK(BM_ArmAndCancelFive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReArm)->Unit(benchmark::kMillisecond);
