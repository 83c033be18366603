// Cost of the 100 ms timing wheel per timer, against the number of live timers: setting and
// cancelling, and setting and expiring. Both must stay flat from 10^4 to 10^6 live timers.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"

namespace {

BkWorld *gWorld = nullptr;
long gFired = 0;

Boolean countHandle(BkTTm *) {
  gFired++;
  return uFalse;
}

BkTTmEntity *wheel() {
  if (gWorld == nullptr) {
    BkWorldOpt opt;
    bkWorldOptSetDefault(bkWorld_Select, &opt);
    opt.mIsUseSignalHandler = uFalse;
    char name[] = "BkTimerBench";
    char *argv[] = {name, nullptr};
    bkWorldInit(bkWorld_Select, 1, argv, opt, &gWorld);
    bkTTmInit(gWorld, TTM_100Msec);
    bkTTmPreAllocNode(4, 1100000);
  }
  return gWorld->mMTmEntity->mTTmEnt100Msec;
}

unsigned int setOne(long long ms, uint32_t key) {
  unsigned int id = 0;
  bkTTmSet(ms, 1, countHandle, nullptr, &id, &key, sizeof(key), TTM_100Msec, 0);
  return id;
}

// Set one timer and cancel it, with state.range(0) other timers waiting all along.
void BM_SetCancel(benchmark::State &state) {
  wheel();
  const long live = state.range(0);
  std::vector<unsigned int> ids;
  ids.reserve(live);
  for (long i = 0; i < live; i++) ids.push_back(setOne(100 + (i % 400000) * 100, i));
  uint32_t k = 0;
  for (auto _ : state) {
    unsigned int id = setOne(100 + (k % 4000) * 100, k);
    bkTTmCancel(id);
    k++;
  }
  for (unsigned int id : ids) bkTTmCancel(id);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetCancel)->Arg(10000)->Arg(100000)->Arg(1000000);

// Set state.range(0) timers spread over one revolution of the finest wheel, then tick until
// every one has fired: the cost per timer.
void BM_SetExpire(benchmark::State &state) {
  BkTTmEntity *w = wheel();
  const long n = state.range(0);
  for (auto _ : state) {
    gFired = 0;
    for (long i = 0; i < n; i++) setOne(100 + (i % 4000) * 100, i);
    while (gFired < n) bkTTmUnitTickHandle(gWorld, w->mSensorTimer);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SetExpire)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
