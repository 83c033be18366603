// The P-CSCF context tables on one cluster: a 39 KB call context found by uid, stored by copy
// (mSet) against reserved and filled in place (mPreSet), then freed; and identities looked up in
// a full public-identity plane under 128-byte keys. The tables lie in private memory laid out as
// in the segment; no notify function.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "BcmCtxBench.h"
#include "cscf/Vuv/BcmPcscfCTX.h"

namespace {

constexpr uint32_t kClust = 1;

using bcmbench::Area;

// A call table of n records on one cluster; mLaid tells whether its layout held.
struct CallTbl {
  Area mArea;
  BcmPCallCtxMgr mTbl;
  bool mLaid;
  explicit CallTbl(uint32_t n)
      : mArea(BcmPCallCtxMgr::mGetRequiredSize(1, n)), mTbl(mArea.mBase, 0), mLaid(false) {
    uint32_t ids[1] = {kClust};
    mLaid = mArea.mBase != nullptr && mTbl.mInit(mArea.mSize, 1, n, nullptr, nullptr, nullptr, 1, 1,
                                                 ids, nullptr, uFalse) == uTrue;
  }
};

void BM_PCallFind(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CallTbl tbl(n);
  if (!tbl.mLaid) {
    state.SkipWithError("layout");
    return;
  }
  BcmPCallCtxMgr &t = tbl.mTbl;
  for (uint32_t i = 0; i < n; ++i) {
    BcmPCallCTX_ *c = nullptr;
    int32_t uid = 0;
    t.mPreSet(kClust, &uid, &c, nullptr);
  }
  int32_t uid = 1;
  for (auto _ : state) {
    BcmPCallCTX_ *c = nullptr;
    benchmark::DoNotOptimize(t.mFind(kClust, uid, &c, nullptr));
    benchmark::DoNotOptimize(c);
    uid = uid == static_cast<int32_t>(n) ? 1 : uid + 1;
  }
}
BENCHMARK(BM_PCallFind)->Arg(10000);

// Stores a whole record by copy, then frees it.
void BM_PCallSetCopy(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CallTbl tbl(n);
  if (!tbl.mLaid) {
    state.SkipWithError("layout");
    return;
  }
  BcmPCallCtxMgr &t = tbl.mTbl;
  auto *rec = new BcmPCallCTX_();
  strcpy(rec->mCallingURI, "sip:alice@home.net");
  for (auto _ : state) {
    int32_t uid = 0;
    if (t.mSet(kClust, &uid, rec, nullptr) == nullptr) {
      state.SkipWithError("set");
      break;
    }
    t.mReset(kClust, uid);
  }
  delete rec;
}
BENCHMARK(BM_PCallSetCopy)->Arg(10000);

// Reserves the slot and writes the fields a new call sets, then frees it.
void BM_PCallPreSetInPlace(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CallTbl tbl(n);
  if (!tbl.mLaid) {
    state.SkipWithError("layout");
    return;
  }
  BcmPCallCtxMgr &t = tbl.mTbl;
  for (auto _ : state) {
    int32_t uid = 0;
    BcmPCallCTX_ *c = nullptr;
    if (t.mPreSet(kClust, &uid, &c, nullptr) != uTrue) {
      state.SkipWithError("preset");
      break;
    }
    c->mBcsm.mCtxId = static_cast<uint64_t>(uid);
    c->mUsed = uTrue;
    strcpy(c->mCallingURI, "sip:alice@home.net");
    t.mReset(kClust, uid);
  }
}
BENCHMARK(BM_PCallPreSetInPlace)->Arg(10000);

std::string identity(uint32_t i) { return bcmbench::identity(i, BCM_PCSCF_HASH_KEY_LEN); }

// Every entry of the plane in use; lookups walk chains of four on average.
void BM_PPuidLookupFullPlane(benchmark::State &state) {
  const uint32_t maxBind = static_cast<uint32_t>(state.range(0));
  const uint32_t numBucket = BcmPcscfCtxMgr::sNumBucket(maxBind);
  Area a(BcmPPuidHashMgr::mGetRequiredSize(1, BCM_PCSCF_HASH_KEY_LEN, numBucket, 4));
  BcmPPuidHashMgr t(a.mBase, 0);
  uint32_t ids[1] = {kClust};
  if (a.mBase == nullptr ||
      t.mInit(a.mSize, BCM_PCSCF_HASH_KEY_LEN, genKeyMethodChoiceDefOver16Byte, numBucket, 4,
              nullptr, nullptr, nullptr, 3, 1, ids, nullptr) != uTrue) {
    state.SkipWithError("layout");
    return;
  }
  const uint32_t m = t.mGetMaxEleNum();
  BcmPPuid2Bind_ rec{};
  for (uint32_t i = 0; i < m; ++i) {
    std::string k = identity(i);
    if (t.mInsert(kClust, k.data(), static_cast<uint32_t>(k.size()), &rec, nullptr, nullptr) ==
        nullptr) {
      state.SkipWithError("fill");
      return;
    }
  }
  std::vector<std::string> keys(m);
  for (uint32_t j = 0; j < m; ++j) keys[j] = identity((j * 7919u) % m);
  uint32_t i = 0;
  for (auto _ : state) {
    const std::string &key = keys[i];
    i = i + 1 == m ? 0 : i + 1;
    BcmPPuid2Bind_ *found = nullptr;
    benchmark::DoNotOptimize(t.mLookup(kClust, key.data(), static_cast<uint32_t>(key.size()),
                                       &found, nullptr, nullptr, uFalse));
  }
  state.counters["entries"] = m;
}
BENCHMARK(BM_PPuidLookupFullPlane)->Arg(1000)->Arg(100000);

}  // namespace
