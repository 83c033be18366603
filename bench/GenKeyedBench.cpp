// Hot paths of the keyed containers: the payload queue behind every timer and connection, the
// header-name trie of the message model, and the keyed table of the transaction index.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/Gen/GenPId.h"
#include "base/Gen/GenPool.h"
#include "base/Gen/GenTrie.h"

namespace {

void BM_GenPoolPushPop(benchmark::State &state) {
  const uint32_t len = static_cast<uint32_t>(state.range(0));
  GenPool pool(64 * 1024, 0, 64 * 1024, 0, 0, 0, "bench", 0, nullptr, 0);
  std::vector<char> payload(len, 'x');
  void *out = nullptr;
  uint16_t outLen = 0;
  for (auto _ : state) {
    // Each payload is taken out again before the next goes in, so at most one is queued however
    // many iterations run.
    pool.mSetPayload(payload.data(), len, nullptr, nullptr, 0);
    pool.mGetPayload(&out, &outLen, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_GenPoolPushPop)->Arg(64)->Arg(1024);

// A queue kept half full, so that sets and gets wrap around the ring.
void BM_GenPoolPushPopQueued(benchmark::State &state) {
  const uint32_t len = static_cast<uint32_t>(state.range(0));
  GenPool pool(64 * 1024, 0, 64 * 1024, 1024, -1, 0, "bench", 0, nullptr, 0);
  std::vector<char> payload(len, 'x');
  // Queue size less remaining space is the space in use, including whatever the pool adds to each
  // payload. The loop stops once that reaches 32 KB of the 64 KB, and relies on every set up to
  // there being accepted, as a refused one would leave the space unchanged.
  while (pool.mQueueSize - pool.mRemSpace < 32 * 1024)
    pool.mSetPayload(payload.data(), len, nullptr, nullptr, 0);
  void *out = nullptr;
  uint16_t outLen = 0;
  int32_t uid = 0;
  for (auto _ : state) {
    pool.mSetPayload(payload.data(), len, &uid, nullptr, 0);
    // Takes one payload for the one just set, so the fill level reached above holds through the
    // run while the set and get positions move on around the ring.
    pool.mGetPayload(&out, &outLen, nullptr, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}
BENCHMARK(BM_GenPoolPushPopQueued)->Arg(64)->Arg(1024);

// The count 30 is repeated in the length array, both loops and the item count below, so a name
// added or removed means changing them all. A list shorter than 30 would still compile, leaving
// null pointers for strlen.
const char *const kHeaderNames[30] = {"Via",
                                      "From",
                                      "To",
                                      "Call-ID",
                                      "CSeq",
                                      "Contact",
                                      "Max-Forwards",
                                      "Content-Length",
                                      "Content-Type",
                                      "Route",
                                      "Record-Route",
                                      "Expires",
                                      "Allow",
                                      "Supported",
                                      "Require",
                                      "User-Agent",
                                      "Authorization",
                                      "WWW-Authenticate",
                                      "Event",
                                      "Accept",
                                      "Session-Expires",
                                      "Min-SE",
                                      "Path",
                                      "Service-Route",
                                      "P-Asserted-Identity",
                                      "P-Charging-Vector",
                                      "P-Access-Network-Info",
                                      "P-Visited-Network-ID",
                                      "P-Associated-URI",
                                      "Subscription-State"};

void BM_GenTrieHeaderLookup(benchmark::State &state) {
  GenTrie trie(64, 24, 128, 128);
  // All names store the same 24 zero bytes; the lookup's cost is wanted, not the value.
  char entry[24] = {};
  for (const char *name : kHeaderNames)
    trie.mSet(name, static_cast<uint32_t>(strlen(name)), entry, sizeof(entry), nullptr);
  // Lengths are taken ahead of the timed loop so that strlen is not part of the measured lookup.
  uint32_t lens[30];
  for (int i = 0; i < 30; ++i) lens[i] = static_cast<uint32_t>(strlen(kHeaderNames[i]));
  void *val = nullptr;
  uint32_t valLen = 0;
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      trie.mFind(kHeaderNames[i], lens[i], &val, &valLen);
      benchmark::DoNotOptimize(val);
    }
  }
  // One iteration looks up all 30 names, so the reported rate is lookups per second and not passes
  // over the list.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 30);
}
BENCHMARK(BM_GenTrieHeaderLookup);

// Transaction-style keys: branch and method, found among a table of range(0) entries.
void BM_GenPIdFind(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  // The first two arguments multiply to just over n: for 1000 entries 67 * 15 = 1005, for 100000
  // entries 6667 * 15 = 100005.
  GenUIntPId table(n / 15 + 1, 15, 512, "bench", 2, -1, nullptr, nullptr, genKeyFnDefOver16Byte,
                   nullptr, nullptr);
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < n; ++i) {
    // The product wraps at 32 bits, giving 0, 2654435761, 1013904226 and so on. The multiplier is
    // odd, so different i never give the same number and the table receives n distinct keys that
    // do not run in sequence.
    keys.push_back("z9hG4bK-" + std::to_string(i * 2654435761u) + "-INVITE");
    GenUInt v(i);
    table.mSet(keys.back().data(), static_cast<uint16_t>(keys.back().size()), &v, nullptr, nullptr);
  }
  size_t i = 0;
  GenUInt *found = nullptr;
  for (auto _ : state) {
    const std::string &k = keys[i];
    table.mFind(k.data(), static_cast<uint16_t>(k.size()), &found);
    benchmark::DoNotOptimize(found);
    // Keys are searched in the order they were inserted, and a full lap visits every entry before
    // one repeats. The compare and reset avoids a division inside the timed loop.
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GenPIdFind)->Arg(1000)->Arg(100000);

}  // namespace
