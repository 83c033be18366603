// The S-CSCF context tables on one cluster of 10^4 and 10^5 elements, half of them in use: a call
// context taken round robin, filled in place and reported, then freed (13 KB records never
// copied); and subscription contexts inserted, looked up and deleted under 128-byte identities.
// The tables lie in private memory laid out as in the segment; no notify function.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BcmCtxBench.h"
#include "base/Gen/GenKey.h"
#include "cscf/Vuv/BcmScscfCTX.h"

namespace {

// Two tables are timed at a steady fill. The call benchmark takes a slot, fills it in place, syncs
// it and frees it, so the number of records in use is the same after each iteration. The
// subscription benchmarks share SubsWorld, which lays out a table and fills it with n/2 identities
// before timing starts. Layout or fill failures end a benchmark with an error instead of a figure.
constexpr uint32_t kClust = 1;

using bcmbench::Area;

// Pads to exactly BCM_SUBS_KEY_LEN bytes, which is why the calls below can pass that constant as
// the key length.
std::string identity(uint32_t i) { return bcmbench::identity(i, BCM_SUBS_KEY_LEN); }

void BM_CallTakeSyncFree(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  Area a(BcmSCallCtxMgr::mGetRequiredSize(1, n));
  BcmSCallCtxMgr t(a.mBase, 0);
  uint32_t ids[1] = {kClust};
  if (a.mBase == nullptr ||
      t.mInit(a.mSize, 1, n, nullptr, nullptr, nullptr, 1, 1, ids, nullptr, uFalse) != uTrue) {
    state.SkipWithError("layout");
    return;
  }
  for (uint32_t i = 0; i < n / 2; ++i) {  // every other slot in use
    BcmSCallCTX *c = nullptr;
    int32_t uid = 0;
    t.mPreSet(kClust, &uid, &c, nullptr);
    // Records with an even uid are given back at once; those with an odd uid stay taken through
    // the timed loop.
    if (uid % 2 == 0) t.mReset(kClust, uid);
  }
  for (auto _ : state) {
    // Starts at 0 for each take; the uid read back afterwards names the record for mSync and
    // mReset.
    int32_t uid = 0;
    BcmSCallCTX *c = nullptr;
    if (t.mPreSet(kClust, &uid, &c, nullptr) != uTrue) {
      state.SkipWithError("take");
      break;
    }
    c->mBcsm.mCtxId = static_cast<uint64_t>(uid);
    // 19 characters and the closing null make 20 bytes.
    memcpy(c->mPUID, "sip:caller@home.net", 20);
    c->mFlags.mIsRegistered = 1;
    // Must come after the fields are written and before mReset gives the record up.
    t.mSync(kClust, uid);
    t.mReset(kClust, uid);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallTakeSyncFree)->Arg(10000)->Arg(100000);

// mArea is declared before mTbl, so the memory exists when the table is constructed on it and is
// unmapped only after the table is destroyed. Keep that order.
struct SubsWorld {
  Area mArea;
  BcmSSubsCtxMgr mTbl;
  std::vector<std::string> mKeys;
  bool mOk = false;

  // Any early return leaves mOk false, which callers must test before use. With n = 10000 there
  // are 2500 buckets and 5000 stored identities, two a bucket on average.
  explicit SubsWorld(uint32_t n)
      : mArea(
            BcmSSubsCtxMgr::mGetRequiredSize(1, BCM_SUBS_KEY_LEN, n / 4, BCM_SUBS_ENT_PER_BUCKET)),
        mTbl(mArea.mBase, 0) {
    uint32_t ids[1] = {kClust};
    if (mArea.mBase == nullptr ||
        mTbl.mInit(mArea.mSize, BCM_SUBS_KEY_LEN, genKeyMethodChoiceDefOver16Byte, n / 4,
                   BCM_SUBS_ENT_PER_BUCKET, nullptr, nullptr, nullptr, 1, 1, ids, nullptr,
                   uFalse) != uTrue) {
      return;
    }
    BcmSSubsCTX zero{};
    for (uint32_t i = 0; i < n / 2; ++i) {
      mKeys.push_back(identity(i));
      if (mTbl.mInsert(kClust, mKeys.back().data(), BCM_SUBS_KEY_LEN, &zero, nullptr, nullptr) ==
          nullptr) {
        return;
      }
    }
    mOk = true;
  }
};

void BM_SubsInsertDelete(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  SubsWorld w(n);
  if (!w.mOk) {
    state.SkipWithError("layout");
    return;
  }
  std::vector<std::string> fresh;
  // Numbers from n upwards cannot clash with the stored ones, which stop below n/2: for n = 10000,
  // 10000 to 11023 against 0 to 4999.
  for (uint32_t i = 0; i < 1024; ++i) fresh.push_back(identity(n + i));
  BcmSSubsCTX zero{};
  size_t k = 0;
  for (auto _ : state) {
    // The mask wraps k over the 1024 keys, so the key count must stay a power of two. A key can
    // come round again because its own iteration deleted it.
    const std::string &key = fresh[k++ & 1023];
    // The delete runs only if the insert succeeded.
    if (w.mTbl.mInsert(kClust, key.data(), BCM_SUBS_KEY_LEN, &zero, nullptr, nullptr) == nullptr ||
        w.mTbl.mDelete(kClust, key.data(), BCM_SUBS_KEY_LEN, nullptr) != uTrue) {
      state.SkipWithError("insert/delete");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubsInsertDelete)->Arg(10000)->Arg(100000);

void BM_SubsLookup(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  SubsWorld w(n);
  if (!w.mOk) {
    state.SkipWithError("layout");
    return;
  }
  size_t k = 0;
  for (auto _ : state) {
    BcmSSubsCTX *c = nullptr;
    // Walks the stored identities in insertion order and starts over at the end, so each lookup
    // asks for a key that was inserted.
    const std::string &key = w.mKeys[k++ % w.mKeys.size()];
    benchmark::DoNotOptimize(
        w.mTbl.mLookup(kClust, key.data(), BCM_SUBS_KEY_LEN, &c, nullptr, nullptr, uFalse));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubsLookup)->Arg(10000)->Arg(100000);

}  // namespace
