// The reginfo document of one identity, written from the registrar's bindings: two associated
// URIs with three contacts, and ten URIs with five contacts (the most an identity has). Each
// contact is a Contact text decoded and written canonically, as a UE registers it. The
// registrar runs on a segment of this run's own (removed at exit); no iFC store is attached, so
// every URI's barring look-up misses at once. Logging stays off.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/QALM/QalmSubs.h"
#include "base/Bk/BkTTm.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"

namespace {

constexpr uint8_t kQalmSubsBenchClust = 1;
constexpr uint8_t kQalmSubsBenchInst = 3;

void qalmSubsBenchRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void qalmSubsBenchEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}

// The registrar with two identities: "small" (2 URIs, 3 contacts) and "full" (10 URIs, 5).
struct QalmSubsBenchStore {
  BkWorld *mWorld = nullptr;
  SipEntity *mStack = nullptr;
  SipRegEntity *mEnt = new SipRegEntity();
  bool mOk = false;

  QalmSubsBenchStore() {
    g_logLev = 0;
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
    scapa.mClustIDs[0] = kQalmSubsBenchClust;
    scapa.mInstID = kQalmSubsBenchInst;
    sipInit(mWorld, qalmSubsBenchRecv, qalmSubsBenchEvent, &scapa, nullptr, &mStack);
    mEnt->mSipEntity = mStack;
    mEnt->mInstId = kQalmSubsBenchInst;
    mEnt->mClustCnt = 1;
    mEnt->mClustInfo[0].mId = kQalmSubsBenchClust;
    mEnt->mRegDataMgr = new SipRegDataMgr();
    SipCapaInfo capa;
    memset(&capa, 0, sizeof(capa));
    capa.mMaxBindNum = 64;
    capa.mRegShmKey = static_cast<key_t>(0x7E000000 | (getpid() & 0xFFFF) << 8 | 0xC7);
    capa.mRegTableId[0] = -1;
    capa.mInstID = kQalmSubsBenchInst;
    capa.mClustNum = 1;
    capa.mClustIDs[0] = kQalmSubsBenchClust;
    capa.mCreateShm = uTrue;
    if (mEnt->mRegDataMgr->mInitialize(&capa) != uTrue) {
      fprintf(stderr, "registrar segment not opened\n");
      return;
    }
    mOk = add("sip:+821012340001@ims.example", 2, 3) && add("sip:+821012340002@ims.example", 10, 5);
  }
  ~QalmSubsBenchStore() {
    mEnt->mRegDataMgr->mTerminate();
    delete mEnt->mRegDataMgr;
    delete mEnt;
    sipTerm(mStack);
    delete mWorld;
    g_World = nullptr;
    g_BkTTmWorld = nullptr;
  }
  QalmSubsBenchStore(const QalmSubsBenchStore &) = delete;
  QalmSubsBenchStore &operator=(const QalmSubsBenchStore &) = delete;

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

QalmSubsBenchStore &qalmSubsBenchStore() {
  static QalmSubsBenchStore *s = new QalmSubsBenchStore();
  return *s;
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
