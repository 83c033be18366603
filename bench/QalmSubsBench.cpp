// The reginfo document of one identity, written from the registrar's bindings: two associated
// URIs with three contacts, and ten URIs with five contacts (the most an identity has). Each
// contact is a Contact text decoded and written canonically, as a UE registers it. The
// registrar runs on a segment of this run's own (removed at exit); no iFC store is attached, so
// every URI's barring look-up misses at once. Logging stays off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "StackBench.h"
#include "app/QALM/QalmSubs.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

constexpr uint8_t kQalmSubsBenchClust = 1;
constexpr uint8_t kQalmSubsBenchInst = 3;

// The registrar with two identities: "small" (2 URIs, 3 contacts) and "full" (10 URIs, 5).
struct QalmSubsBenchStore {
  stackbench::Registrar mReg{kQalmSubsBenchClust, kQalmSubsBenchInst, 64, stackbench::runKey(0xC7)};
  bool mOk = false;

  QalmSubsBenchStore() {
    if (!mReg.mOk) return;
    mOk = add("sip:+821012340001@ims.example", 2, 3) && add("sip:+821012340002@ims.example", 10, 5);
  }

  bool add(const std::string &aor, int uris, int contacts) {
    timeval now;
    gettimeofday(&now, nullptr);
    for (int k = 0; k < contacts; k++) {
      SipRegBindCtx *b = nullptr;
      if (sipRegGetBindCtx(kQalmSubsBenchClust, kQalmSubsBenchInst, &b) != uTrue) return false;
      snprintf(b->aor, sizeof(b->aor), "%s", aor.c_str());
      snprintf(b->contact, sizeof(b->contact), "<sip:%s@10.0.%d.1:5060;transport=udp>",
               aor.c_str() + 4, k);
      snprintf(b->canContact, sizeof(b->canContact), "sip:%s@10.0.%d.1:5060", aor.c_str() + 4, k);
      b->bindState = sipRegBindState_Registered;
      b->timeInfo.expireTime.tv_sec = now.tv_sec + 3600;
      b->userPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(0x1000 + k));
      memset(&b->assocUriList, 0, sizeof(b->assocUriList));
      for (int u = 0; u < uris; u++) {
        const std::string uri =
            u == 0 ? aor : "sip:alias" + std::to_string(u) + "." + (aor.c_str() + 4);
        snprintf(b->assocUriList.mAssocUriList[u], sizeof(b->assocUriList.mAssocUriList[u]), "%s",
                 uri.c_str());
      }
      b->assocUriList.mAssocUriCnt = static_cast<uint8_t>(uris);
      if (sipRegInsertAorHash(b->bindId, b->aor, kQalmSubsBenchClust) != uTrue) return false;
    }
    return true;
  }
};

QalmSubsBenchStore *gQalmSubsBenchStore = nullptr;

// The store outlives every benchmark; its registrar removes the segment when it goes at exit.
void qalmSubsBenchRemove() {
  delete gQalmSubsBenchStore;
  gQalmSubsBenchStore = nullptr;
}

QalmSubsBenchStore &qalmSubsBenchStore() {
  if (gQalmSubsBenchStore == nullptr) {
    gQalmSubsBenchStore = new QalmSubsBenchStore();
    atexit(qalmSubsBenchRemove);
  }
  return *gQalmSubsBenchStore;
}

void qalmSubsBenchDoc(benchmark::State &state, const char *aor) {
  QalmSubsBenchStore &s = qalmSubsBenchStore();
  if (!s.mOk) {
    state.SkipWithError("registrar store not made");
    return;
  }
  BcmSSubsCTX ctx;
  memset(static_cast<void *>(&ctx), 0, sizeof(ctx));
  snprintf(ctx.mPUID, sizeof(ctx.mPUID), "%s", aor);
  ctx.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_subs, kQalmSubsBenchClust, kQalmSubsBenchInst, 1);
  size_t len = 0;
  for (auto _ : state) {
    Boolean isTerm = uFalse;
    const char *doc = qalmSubsMakeXML(&ctx, 0x1000, qalmSubsRegEvt_refreshed, &isTerm);
    len = strlen(doc);
    benchmark::DoNotOptimize(doc);
  }
  if (len == 0) state.SkipWithError("empty document");
  state.counters["bytes"] = static_cast<double>(len);
}

void BM_QalmSubsMakeXML_2x3(benchmark::State &state) {
  qalmSubsBenchDoc(state, "sip:+821012340001@ims.example");
}
BENCHMARK(BM_QalmSubsMakeXML_2x3);

void BM_QalmSubsMakeXML_10x5(benchmark::State &state) {
  qalmSubsBenchDoc(state, "sip:+821012340002@ims.example");
}
BENCHMARK(BM_QalmSubsMakeXML_10x5);

}  // namespace
