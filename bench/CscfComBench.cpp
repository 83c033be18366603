// The provisioned-table lookups the call model makes on every request: a system-information
// key by id, and a home domain by name on a full plane (55 rows, the match walks).
#include <benchmark/benchmark.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>

#include "cscf/CscfCom/CcSysParaShm.h"
#include "sim/sysparawriter/SysParaWriter.h"

namespace {

// An owner's segment on a private key, one plane, every table full enough to walk.
struct Segment {
  SimSysParaWriter w;
  key_t key;
  Segment() : key(static_cast<key_t>(0x7EB00000 | (getpid() & 0xFFFF))) {
    if (!w.create(key, {1})) return;
    for (int k = 0; k < 40; k++) w.setSystemInfo(static_cast<uint32_t>(k), "value");
    for (uint16_t i = 1; i <= 55; i++)
      w.addHomeDomain(("domain" + std::to_string(i) + ".example.net").c_str(), i);
    w.complete();
    gSysParaShm = w.holder();
  }
  ~Segment() { gSysParaShm = nullptr; }
};

Segment &seg() {
  static Segment s;
  return s;
}

void BM_GetSystemInfo(benchmark::State &state) {
  seg();
  for (auto _ : state) benchmark::DoNotOptimize(cscfDHGetSystemInfo(systemInfoType_annm_prefix));
}
BENCHMARK(BM_GetSystemInfo);

// The domain the walk meets last, and one that is not there (the whole plane).
void BM_MatchDomainLast(benchmark::State &state) {
  seg();
  std::string last;
  R_CSCF_HOME_DOMAINShmHash *t = gSysParaShm->mR_HOME_DOMAINHash;
  t->mRewind(1, nullptr, 0);
  R_CSCF_HOME_DOMAIN *row = nullptr;
  while (t->mNext(1, nullptr, nullptr, &row, nullptr, nullptr) == uTrue) last = row->C_DOMAIN;
  for (auto _ : state) benchmark::DoNotOptimize(cscfDHMatchDomain(last.c_str()));
}
BENCHMARK(BM_MatchDomainLast);

void BM_MatchDomainMiss(benchmark::State &state) {
  seg();
  for (auto _ : state) benchmark::DoNotOptimize(cscfDHMatchDomain("unknown.example.net"));
}
BENCHMARK(BM_MatchDomainMiss);

}  // namespace
