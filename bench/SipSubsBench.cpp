// The subscription store on a plane of 10,000 slots, at low (100 live) and high (9,990 live)
// occupancy: a take with its initialisation and removal, an initialisation alone, a find by id
// and a find through a multi-subscription context by Event id. Log lines off.
#include <benchmark/benchmark.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "sip/SipSubsMgr/SipSubsCtxOp.h"
#include "sip/SipSubsMgr/SipSubsDataMgr.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"

namespace {

constexpr uint32_t kSlots = 10000;
constexpr uint8_t kClust = 1;

// A manager on a private key with `live` contexts spread evenly over the plane.
struct World {
  key_t mKey;
  SipSubsEntity *mEntity = nullptr;
  std::vector<SipSubsId> mIds;
  bool mOk = false;

  explicit World(uint32_t live) : mKey(static_cast<key_t>(0x7EB20000 | (getpid() & 0xFFFF))) {
    g_logLev = 0;
    mEntity = new SipSubsEntity();
    sipSubsGetDefaultParm(&mEntity->mScParm);
    mEntity->mSubsDataMgr = new SipSubsDataMgr();
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mMaxSubsNum = kSlots;
    c.mSubsShmKey = mKey;
    c.mSubsTableId[0] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mCreateShm = uTrue;
    if (mEntity->mSubsDataMgr->mInitialize(&c) != uTrue) return;
    // Fill the plane, then free all but `live`, evenly, so that free slots are scattered.
    std::vector<SipSubsCtx *> all;
    for (uint32_t i = 0; i < kSlots; ++i) {
      SipSubsCtx *ctx = nullptr;
      if (sipSubsGetCtx(kClust, 0, &ctx) != uTrue ||
          sipSubsInitCtx(ctx, sipSubsType_Notifier, 1 + i, sipSubsState_Subscribed, "reg") !=
              uTrue) {
        return;
      }
      all.push_back(ctx);
    }
    const uint32_t step = kSlots / (kSlots - live);
    uint32_t freed = 0;
    for (uint32_t i = 0; i < kSlots; ++i) {
      if (freed < kSlots - live && i % step == 0) {
        if (sipSubsRemoveCtxNoDlgUnbind(all[i], uFalse) != uTrue) return;
        ++freed;
      } else {
        mIds.push_back(all[i]->subsId);
      }
    }
    mOk = freed == kSlots - live;
  }
  ~World() {
    delete mEntity->mSubsDataMgr;
    delete mEntity;
    int id = shmget(mKey, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
};

void BM_TakeInitRemove(benchmark::State &state) {
  World w(static_cast<uint32_t>(state.range(0)));
  if (!w.mOk) {
    state.SkipWithError("world");
    return;
  }
  for (auto _ : state) {
    SipSubsCtx *ctx = nullptr;
    sipSubsGetCtx(kClust, 0, &ctx);
    sipSubsInitCtx(ctx, sipSubsType_Notifier, 7, sipSubsState_Null, "reg");
    sipSubsRemoveCtxNoDlgUnbind(ctx, uFalse);
  }
}

void BM_Init(benchmark::State &state) {
  World w(static_cast<uint32_t>(state.range(0)));
  SipSubsCtx *ctx = nullptr;
  if (!w.mOk || sipSubsFindCtx(w.mIds[0], &ctx) != uTrue) {
    state.SkipWithError("world");
    return;
  }
  for (auto _ : state) {
    sipSubsInitCtx(ctx, sipSubsType_Notifier, 7, sipSubsState_Null, "reg");
    benchmark::DoNotOptimize(ctx->timeInfo);
  }
}

void BM_FindById(benchmark::State &state) {
  World w(static_cast<uint32_t>(state.range(0)));
  if (!w.mOk) {
    state.SkipWithError("world");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    SipSubsCtx *ctx = nullptr;
    benchmark::DoNotOptimize(sipSubsFindCtx(w.mIds[i], &ctx));
    i = (i + 7919) % w.mIds.size();
  }
}

// The third of three subscriptions on one dialog, by its Event id.
void BM_FindByEvtId(benchmark::State &state) {
  World w(static_cast<uint32_t>(state.range(0)));
  SipMultiSubsCtx *m = nullptr;
  if (!w.mOk || w.mIds.size() < 3 || sipSubsGetMultiSubsCtx(kClust, &m) != uTrue) {
    state.SkipWithError("world");
    return;
  }
  const char *evtIds[] = {"a", "b", "c"};
  for (int k = 0; k < 3; ++k) {
    SipSubsCtx *ctx = nullptr;
    sipSubsFindCtx(w.mIds[k * w.mIds.size() / 3], &ctx);
    strcpy(ctx->evtId, evtIds[k]);
    sipSubsUpdateMultiSubsCtxAddSubs(m, ctx->subsId);
  }
  for (auto _ : state) {
    SipSubsCtx *ctx = nullptr;
    benchmark::DoNotOptimize(sipSubsFindCtx(m->multiSubsId, "c", &ctx));
  }
}

}  // namespace

BENCHMARK(BM_TakeInitRemove)->Arg(100)->Arg(9990);
BENCHMARK(BM_Init)->Arg(100)->Arg(9990);
BENCHMARK(BM_FindById)->Arg(100)->Arg(9990);
BENCHMARK(BM_FindByEvtId)->Arg(100)->Arg(9990);
