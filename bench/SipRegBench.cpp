// The registrar's binding store at 10^4 and 10^5 bindings in one cluster: finding a binding by
// id, reading an AOR's index record, searching an AOR's bindings by contact (five bindings an
// AOR, the last one asked for, so the search reads all five contexts), and a switch-over to
// active: loading the cluster and reconciling every binding (indexes, refresh timer, report).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegHa.h"

namespace {

constexpr uint8_t kClust = 1;
constexpr uint8_t kInst = 3;
constexpr int kPerAor = 5;

std::string aorOf(uint32_t i) { return "sip:+8210" + std::to_string(1000000 + i) + "@ims.example"; }
std::string contactOf(uint32_t i, int k) {
  return "sip:+8210" + std::to_string(1000000 + i) + "@10." + std::to_string(k) + ".0.1:5060";
}

uint64_t gReported = 0;
void onEvt(SipRegBindId, SipRegBindEvt, SipMsgId, SipTpInfo *, char *, uint32_t) { ++gReported; }
void noRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void noEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}

// The registrar entity on a stack (world with the 100 ms wheel, HA table) and a segment of its
// own with n registered bindings, n / 5 AORs, each binding with its private identity.
struct Store {
  uint32_t mN;
  BkWorld *mWorld = nullptr;
  SipEntity *mStack = nullptr;
  SipRegEntity *mEnt;
  std::vector<SipRegBindId> mIds;

  explicit Store(uint32_t n) : mN(n), mEnt(new SipRegEntity()) {
    g_logLev = 0;  // the production level writes nothing on these paths
    g_World = nullptr;
    g_BkTTmWorld = nullptr;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_Select, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    bkWorldInit(bkWorld_Select, 1, argv, wopt, &mWorld);
    SipCapaInfo scapa;
    memset(&scapa, 0, sizeof(scapa));
    scapa.mInitTpNum = 8;
    scapa.mInitTrsNum = 16;
    scapa.mClustNum = 1;
    scapa.mClustIDs[0] = kClust;
    scapa.mInstID = kInst;
    sipInit(mWorld, noRecv, noEvent, &scapa, nullptr, &mStack);
    mEnt->mSipEntity = mStack;
    mEnt->mRegEvtHandler = onEvt;
    mEnt->mInstId = kInst;
    mEnt->mClustCnt = 1;
    mEnt->mClustInfo[0].mId = kClust;
    mEnt->mRegDataMgr = new SipRegDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = n;
    capa.mRegShmKey = static_cast<key_t>(0x7E000000 | (getpid() & 0xFFFF) << 8 | 0xB5);
    capa.mRegTableId[0] = -1;
    capa.mInstID = kInst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = kClust;
    capa.mCreateShm = uTrue;
    if (mEnt->mRegDataMgr->mInitialize(&capa) != uTrue) {
      fprintf(stderr, "segment of %u bindings not opened\n", n);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      SipRegBindCtx *ctx = nullptr;
      if (sipRegGetBindCtx(kClust, kInst, &ctx) != uTrue) break;
      snprintf(ctx->aor, sizeof(ctx->aor), "%s", aorOf(i / kPerAor).c_str());
      snprintf(ctx->canContact, sizeof(ctx->canContact), "%s",
               contactOf(i / kPerAor, static_cast<int>(i % kPerAor)).c_str());
      snprintf(ctx->prid, sizeof(ctx->prid), "user%u@ims.example", i);
      ctx->flags.usePrid = 1;
      ctx->bindState = sipRegBindState_Registered;
      ctx->expires = 3600;
      ctx->timeInfo.initRegiTime.tv_sec = 1600000000 + i;
      sipRegInsertAorHash(ctx->bindId, ctx->aor, kClust);
      mIds.push_back(ctx->bindId);
    }
  }
  ~Store() {
    mEnt->mRegDataMgr->mTerminate();  // the master removes its segment
    delete mEnt->mRegDataMgr;
    delete mEnt;
    sipTerm(mStack);
    delete mWorld;
    g_World = nullptr;
    g_BkTTmWorld = nullptr;
  }
  Store(const Store &) = delete;
  Store &operator=(const Store &) = delete;
};

std::unique_ptr<Store> gStore;

Store &storeOf(benchmark::State &state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  if (!gStore || gStore->mN != n) {
    gStore.reset();
    gStore.reset(new Store(n));
  }
  if (gStore->mIds.size() != n) state.SkipWithError("store not filled");
  return *gStore;
}

// A spread of indexes so that consecutive look-ups touch different slots and buckets.
uint32_t spread(uint64_t k, uint32_t n) { return static_cast<uint32_t>((k * 2654435761u) % n); }

void BM_FindById(benchmark::State &state) {
  Store &s = storeOf(state);
  uint64_t k = 0;
  for (auto _ : state) {
    SipRegBindCtx *ctx = nullptr;
    benchmark::DoNotOptimize(sipRegFindBindCtx(s.mIds[spread(k++, s.mN)], &ctx));
    benchmark::DoNotOptimize(ctx);
  }
}

void BM_AorRecord(benchmark::State &state) {
  Store &s = storeOf(state);
  const uint32_t aors = s.mN / kPerAor;
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < aors; ++i) keys.push_back(aorOf(i));
  uint64_t k = 0;
  for (auto _ : state) {
    SipRegAor2Bind *rec = nullptr;
    benchmark::DoNotOptimize(sipRegGetAor2Bind(keys[spread(k++, aors)].c_str(), kClust, &rec));
    benchmark::DoNotOptimize(rec);
  }
}

void BM_ContactInAor(benchmark::State &state) {
  Store &s = storeOf(state);
  const uint32_t aors = s.mN / kPerAor;
  std::vector<std::string> keys, contacts;
  for (uint32_t i = 0; i < aors; ++i) {
    keys.push_back(aorOf(i));
    contacts.push_back(contactOf(i, kPerAor - 1));
  }
  uint64_t k = 0;
  for (auto _ : state) {
    uint32_t i = spread(k++, aors);
    SipRegBindCtx *ctx = nullptr;
    benchmark::DoNotOptimize(sipRegFindBindCtx(kClust, keys[i].c_str(), contacts[i].c_str(),
                                               sipRegKeyType_CanContact, &ctx));
    benchmark::DoNotOptimize(ctx);
  }
}

// Going active: the load (recount, tidy, this instance's index entries out) and the
// reconciliation (duplicates, AOR and private-identity entries, refresh timer, one report each)
// of every binding. Going standby again between rounds stops the timers (not timed).
void BM_LoadAndSync(benchmark::State &state) {
  Store &s = storeOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    sipRegClearData(kClust);
    gReported = 0;
    state.ResumeTiming();
    sipRegLoadData(kClust);
    sipRegSyncWithUser(kClust);
  }
  if (gReported != s.mN) state.SkipWithError("not every binding was reconciled");
  state.counters["bindings"] = s.mN;
}

}  // namespace

// Grouped by size so that each store is built once.
BENCHMARK(BM_FindById)->Arg(10000);
BENCHMARK(BM_AorRecord)->Arg(10000);
BENCHMARK(BM_ContactInAor)->Arg(10000);
BENCHMARK(BM_LoadAndSync)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindById)->Arg(100000);
BENCHMARK(BM_AorRecord)->Arg(100000);
BENCHMARK(BM_ContactInAor)->Arg(100000);
BENCHMARK(BM_LoadAndSync)->Arg(100000)->Unit(benchmark::kMillisecond);
