// Throughput of the digest and cipher on the REGISTER path: MD5 and AES-128-CBC over short
// (nonce-sized) and page-sized inputs.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/Sec/SecAES.h"
#include "base/Sec/SecMD5.h"

// Each benchmark fills its input before the timed loop, so only the digest or cipher call is
// measured, and derives the byte rate from the length argument. The AES benchmark also builds its
// key schedule outside the loop, and its second argument picks the direction.
static void BM_SecMD5(benchmark::State &state) {
  std::vector<unsigned char> data(state.range(0), 0x5A);
  unsigned char md[16];
  for (auto _ : state) {
    secMD5(data.data(), data.size(), md);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SecMD5)->Arg(64)->Arg(4096);

static void BM_SecAESCbc(benchmark::State &state) {
  const unsigned char key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                 0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
  AESKeySchedule ks;
  secAESetKey(key, &ks, AES_KEY128);
  // The inverse schedule is derived in place from the forward one, so secAESetKey has to run
  // first.
  if (state.range(1) == 0) secAESInvKey(&ks);
  std::vector<unsigned char> in(state.range(0), 0xA5), out(state.range(0));
  AesBlock iv = {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(secAES(in.data(), int32_t(in.size()), ks, int32_t(state.range(1)), &iv,
                                    out.data(), AES_CBC_NOT_UPDATE_IV));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Both lengths are whole 16-byte AES blocks (4 and 256).
BENCHMARK(BM_SecAESCbc)
    ->ArgNames({"len", "enc"})
    ->Args({64, 1})
    ->Args({4096, 1})
    ->Args({64, 0})
    ->Args({4096, 0});
