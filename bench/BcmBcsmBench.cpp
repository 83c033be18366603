// The BCSM engine's hot path: one event dispatched through a two-PIC transition, and a BCSM
// timer set and cancelled on the 100 ms wheel. Logging stays off, as in service.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmBcsm.h"
#include "cscf/Vuv/BcmEvt.h"
#include "cscf/Vuv/DidUror.h"

namespace {

// One event is carried through two handlers: picNull passes it to BCSM_PIC_O_SendCall with
// mProcNext, and picSend finishes with mIsBasicTransition. Both benchmarks go through uror(),
// which builds the engine on first use, and the timer benchmark also needs a world with a 100 ms
// wheel before it can set anything.
long gCalls = 0;

void picNull(BcsmEvent_ *e) {
  gCalls++;
  BcmBcsm::mProcNext(e, BCSM_PIC_O_SendCall);
}

void picSend(BcsmEvent_ *e) {
  gCalls++;
  BcmBcsm::mIsBasicTransition(e);
}

BcsmPicFuncTbl gTbl = {picNull, nullptr, nullptr, nullptr, nullptr, picSend};

// Built on the first call and kept for the process. Logging is switched off before the constructor
// runs, so set-up is quiet too.
DidUror *uror() {
  static DidUror *u = nullptr;
  if (u == nullptr) {
    g_logLev = 0;
    u = new DidUror("QALM", 0, nullptr);
    u->mInitBcsm(BCSM_TYPE_call, gTbl);
  }
  return u;
}

void BM_DispatchTwoPicTransition(benchmark::State &state) {
  BcmBcsm *eng = uror()->mBcsm[BCSM_TYPE_call];
  BcsmCtx_ ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.mCtxId = 1ull << 49 | 42;
  BcmEvtInfo_ info;
  memset(&info, 0, sizeof(info));
  gCalls = 0;
  for (auto _ : state) {
    // The transition moves the PIC on, so it is put back to start each iteration from the same
    // state.
    ctx.mBcsmPic = BCSM_PIC_O_Null;
    eng->mSetEvent(&ctx, bcmEvtClass_Call << 32 | 1, &info);
    eng->mProcPic();
    benchmark::DoNotOptimize(ctx.mBcsmPic);
  }
  // Comes to 2 when picNull and picSend each run once per event.
  state.counters["calls/iter"] = static_cast<double>(gCalls) / state.iterations();
}
BENCHMARK(BM_DispatchTwoPicTransition);

void BM_TimerSetCancel(benchmark::State &state) {
  uror();
  static BkWorld *world = nullptr;
  // The library may call this function several times while it settles the iteration count, so the
  // world is made only once.
  if (world == nullptr) {
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "BcmBcsmBench";
    char *argv[] = {name, nullptr};
    bkWorldInit(bkWorld_Select, 1, argv, opt, &world);
    bkTTmInit(world, TTM_100Msec);
  }
  BcsmCtx_ ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.mCtxId = 1ull << 49 | 43;
  for (auto _ : state) {
    bcmBcsmSetTimer(&ctx, BCSM_TIMER_CxQeury, nullptr);
    bcmBcsmCancelTimer(&ctx, BCSM_TIMER_CxQeury);
  }
}
BENCHMARK(BM_TimerSetCancel);

}  // namespace
