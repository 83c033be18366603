// The call table at 10^4 slots in one cluster: finding a call by id (a direct index into its
// plane plus the id check), refusing a stale id whose slot holds a newer call, and taking a
// slot then freeing it again in a half-full plane and in a plane with one slot free (the take
// then walks the whole plane to the one free slot).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallDataMgr.h"
#include "sip/SipCallMgr/SipCallEntity.h"

namespace {

constexpr uint8_t kClust = 1;
constexpr uint8_t kInst = 3;

// The call-manager entity with a segment of its own of n slots holding fill calls.
struct Table {
  uint32_t mN, mFill;
  SipCallEntity *mEnt;
  std::vector<SipCallId> mIds;

  Table(uint32_t n, uint32_t fill) : mN(n), mFill(fill), mEnt(new SipCallEntity()) {
    g_logLev = 0;  // the production level writes nothing on these paths
    mEnt->mInstId = kInst;
    mEnt->mCallDataMgr = new SipCallDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxCallNum = n;
    capa.mCallShmKey = static_cast<key_t>(0x7E000000 | (getpid() & 0xFFFF) << 8 | 0xC5);
    capa.mCallTableId[0] = -1;
    capa.mInstID = kInst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = kClust;
    capa.mCreateShm = uTrue;
    if (mEnt->mCallDataMgr->mInitialize(&capa) != uTrue) return;
    for (uint32_t i = 0; i < fill; ++i) {
      SipCallCtx *c = nullptr;
      if (sipCallGetCtx(kClust, kInst, &c) != uTrue) return;
      c->callState = sipCallState_Confirmed;
      mIds.push_back(c->callId);
    }
  }
  ~Table() {
    mEnt->mCallDataMgr->mTerminate();  // the master removes its segment
    delete mEnt->mCallDataMgr;
    delete mEnt;
  }
};

std::unique_ptr<Table> gTable;

Table &tableOf(benchmark::State &state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  uint32_t fill = static_cast<uint32_t>(state.range(1));
  if (!gTable || gTable->mN != n || gTable->mFill != fill) {
    gTable.reset();
    gTable.reset(new Table(n, fill));
  }
  if (gTable->mIds.size() != fill) state.SkipWithError("table not filled");
  return *gTable;
}

void BM_FindById(benchmark::State &state) {
  Table &t = tableOf(state);
  size_t i = 0;
  for (auto _ : state) {
    SipCallCtx *c = nullptr;
    benchmark::DoNotOptimize(sipCallFindCtx(t.mIds[i], &c));
    benchmark::DoNotOptimize(c);
    i = (i + 7919) % t.mIds.size();  // a stride across the plane
  }
}

void BM_FindStaleId(benchmark::State &state) {
  Table &t = tableOf(state);
  size_t i = 0;
  for (auto _ : state) {
    SipCallCtx *c = nullptr;
    // The same slot a second earlier: its record holds another id.
    SipCallId stale = t.mIds[i] - (1ull << 32);
    benchmark::DoNotOptimize(sipCallFindCtx(stale, &c));
    i = (i + 7919) % t.mIds.size();
  }
}

void BM_TakeAndRemove(benchmark::State &state) {
  tableOf(state);
  for (auto _ : state) {
    SipCallCtx *c = nullptr;
    if (sipCallGetCtx(kClust, kInst, &c) != uTrue) {
      state.SkipWithError("no free slot");
      break;
    }
    benchmark::DoNotOptimize(sipCallRemoveCtx(c, uTrue));
  }
}

}  // namespace

BENCHMARK(BM_FindById)->Args({10000, 9999});
BENCHMARK(BM_FindStaleId)->Args({10000, 9999});
BENCHMARK(BM_TakeAndRemove)->Args({10000, 9999});
BENCHMARK(BM_TakeAndRemove)->Args({10000, 5000});
