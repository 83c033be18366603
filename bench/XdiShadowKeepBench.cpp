// The DBRM row queue's catch-up after an outage (test/support/ShadowKeepWorld.h): 8,000
// bindings registered at 200 a second while DBRM answers nothing for 40 s, then DBRM serving
// 2,000 a second until every row holds its binding. One iteration is the whole story on the
// queue's fake clock: its time is the process's work; the counters are what DBRM received
// after the outage and the rows written again. Logging stays off.
#include <benchmark/benchmark.h>

#include "../test/support/ShadowKeepWorld.h"
#include "base/Util/ULog.h"

namespace {

void BM_ShadowKeepCatchUp40s(benchmark::State &state) {
  g_logLev = 0;
  qtest::ShadowKeepWorld::Figures f;
  for (auto _ : state) {
    qtest::ShadowKeepWorld w;
    f = w.run();
  }
  if (f.mCaughtUpMs < 0 || f.mWrongRows != 0) state.SkipWithError("not caught up");
  state.counters["received_after"] = static_cast<double>(f.mReceivedAfterThaw);
  state.counters["rewritten"] = static_cast<double>(f.mRewrites);
  state.counters["caught_up_ms"] = static_cast<double>(f.mCaughtUpMs);
}
BENCHMARK(BM_ShadowKeepCatchUp40s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
