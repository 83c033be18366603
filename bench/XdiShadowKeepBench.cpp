// The DBRM row queue's catch-up after an outage (test/support/ShadowKeepWorld.h): bindings
// registered at 200 a second while DBRM answers nothing for 40 s (8,000, more than the queue
// keeps) or 20 s (4,000, none given up), then DBRM serving 2,000 a second until every row holds
// its binding. One iteration is the whole story on the
// queue's fake clock: its time is the process's work; the counters are what DBRM received
// after the outage and the rows written again. Logging stays off.
#include <benchmark/benchmark.h>

#include "../test/support/ShadowKeepWorld.h"
#include "base/Util/ULog.h"

namespace {

void BM_ShadowKeepCatchUp(benchmark::State &state) {
  g_logLev = 0;
  qtest::ShadowKeepWorld::Figures f;
  for (auto _ : state) {
    qtest::ShadowKeepWorld w;
    w.mOutageEndMs = w.mRegisterUntilMs = state.range(0) * 1000;
    f = w.run();
  }
  if (f.mCaughtUpMs < 0 || f.mWrongRows != 0) state.SkipWithError("not caught up");
  state.counters["received_after"] = static_cast<double>(f.mReceivedAfterThaw);
  state.counters["rewritten"] = static_cast<double>(f.mRewrites);
  state.counters["caught_up_ms"] = static_cast<double>(f.mCaughtUpMs);
}
BENCHMARK(BM_ShadowKeepCatchUp)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
