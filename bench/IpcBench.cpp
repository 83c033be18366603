// The IPC layer's own work on a received message: its handler found by message id in a table
// of QALM's size (17 rows: its own, then the layer's internal ones), for the first row, the
// last and an id no row has.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/Ipc/IpcEntity.h"

namespace {

void ipcBenchNoop(IpcEntity *, IpcConn *, IpcMsg *, void *) {}

void BM_IpcFindMsgHandler(benchmark::State &state) {
  IpcMsgHandlerArray arr(100, 100);
  constexpr uint32_t kRows = 17;
  constexpr uint32_t kFirst = 0x2950bc0;
  for (uint32_t k = 0; k < kRows; k++) {
    IpcMsgHandler row = {"row", kFirst + k, ipcBenchNoop, nullptr};
    if (arr.mSet(&row, nullptr, nullptr) == nullptr) {
      state.SkipWithError("row not set");
      return;
    }
  }
  IpcMsgHandlerIds ids;
  const uint32_t wanted[] = {kFirst, kFirst + kRows - 1, kFirst + kRows};
  const uint32_t id = wanted[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(ipcFindMsgHandler(&arr, &ids, id));
}
BENCHMARK(BM_IpcFindMsgHandler)->Arg(0)->Arg(1)->Arg(2);

}  // namespace
