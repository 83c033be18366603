// One INVITE admission: the overload lock taken and released around the counters.
#include <benchmark/benchmark.h>

#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcOvlc.h"

namespace {

void BM_CallGapInvite(benchmark::State &state) {
  g_logLev = 0;  // the check's lines are off in production
  T_ovldShm holder(nullptr, nullptr, uFalse);
  T_OVLD_BCM bcm;
  T_OVLD_LOCK lock;
  memset(&bcm, 0, sizeof(bcm));
  memset(&lock, 0, sizeof(lock));
  lock.used = 1;
  lock.lock()->mInit();
  bcm.mCPS = 1000000000;  // a limit, so the per-second path runs
  g_ovldShm = &holder;
  g_BCMOVLD = &bcm;
  g_OVLDLOCK = &lock;
  for (auto _ : state) benchmark::DoNotOptimize(ccCallGap_INVITE());
  g_ovldShm = nullptr;
  g_BCMOVLD = nullptr;
  g_OVLDLOCK = nullptr;
}
BENCHMARK(BM_CallGapInvite);

}  // namespace
