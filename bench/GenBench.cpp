// Key functions over keys of the sizes the tables use, and the id table's hot operations.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/Gen/GenKey.h"
#include "base/Gen/GenUId.h"

namespace {

// The bytes follow i * 31 + 7 cut to 8 bits: 7, 38, 69, and at i = 9 286 becomes 30. Because 31 is
// odd, no value repeats within 256 bytes, the longest key used here, and every run hashes the same
// key.
std::vector<unsigned char> makeKey(size_t len) {
  std::vector<unsigned char> k(len);
  for (size_t i = 0; i < len; i++) k[i] = static_cast<unsigned char>(i * 31 + 7);
  return k;
}

void BM_LightFold(benchmark::State &state) {
  auto key = makeKey(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(genKeyFnLight(key.data(), static_cast<uint32_t>(key.size()), 251));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_LightFold)->Arg(16)->Arg(64)->Arg(256);

void BM_Lookup2(benchmark::State &state) {
  auto key = makeKey(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(genEvaHash(key.data(), static_cast<uint32_t>(key.size()), 0x12345678));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Lookup2)->Arg(16)->Arg(64)->Arg(256);

void BM_MurmurHash64A(benchmark::State &state) {
  auto key = makeKey(static_cast<size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        MurmurHash64A(key.data(), static_cast<int32_t>(key.size()), 0x12345678));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MurmurHash64A)->Arg(16)->Arg(64)->Arg(256);

// One set, one find and one reset per iteration on a table holding half its capacity.
void BM_UIdSetFindReset(benchmark::State &state) {
  const uint32_t slots = static_cast<uint32_t>(state.range(0));
  GenUIntUId table(0, slots, "bench", 0);
  GenUInt v(1);
  int32_t uid = 0;
  // Each set overwrites uid, which is fine here: these entries only occupy slots and are not
  // looked up again.
  for (uint32_t i = 0; i < slots / 2; i++) table.mSet(&uid, &v, nullptr);
  GenUInt *found;
  for (auto _ : state) {
    table.mSet(&uid, &v, nullptr);
    benchmark::DoNotOptimize(table.mFind(uid, &found, nullptr));
    // Frees the entry set two lines above, so the table is back at slots / 2 entries for the next
    // pass. Without it a table of 1024 would be full after 512 iterations and the sets would no
    // longer measure an insertion.
    table.mReset(uid);
  }
}
BENCHMARK(BM_UIdSetFindReset)->Arg(1024)->Arg(65536);

}  // namespace
