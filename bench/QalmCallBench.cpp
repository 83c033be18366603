// Call contexts on a call table of 10^4 elements in a store of its own (a segment on a key of
// this run, removed at exit): a context assigned and terminated with half the table in use, a
// context found by its BCSM id in a full table, and one charging record filled and handed to
// the messaging layer (no messaging entity here: the send and its retry are refused at once,
// so the figure is the fill). Logging stays off.
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/DidUror.h"

namespace {

constexpr uint32_t kQalmCallBenchCalls = 10000;

key_t qalmCallBenchKey() { return static_cast<key_t>(0x7D000000 | (getpid() & 0xFFFF) << 8); }

void qalmCallBenchNoWait(unsigned) {}

// The store, the process object and the application record, made once.
struct QalmCallBenchWorld {
  std::unique_ptr<BcmScscfCtxMgr> mStore;
  std::unique_ptr<DidUror> mUror;
  QalmVar mVar;
  SipTpInfo mTp;
  bool mOk = false;

  QalmCallBenchWorld() {
    g_logLev = 0;
    UShmHandler::sSetWaitFn(qalmCallBenchNoWait);
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = 1;
    p.mMaxCallNum = kQalmCallBenchCalls;
    p.mMaxSubsNum = 4;
    p.mShmKey = static_cast<uint32_t>(qalmCallBenchKey());
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = 1;
    p.mIsMaster = uTrue;
    atexit([] {
      const int id = shmget(qalmCallBenchKey(), 0, 0);
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    });
    mStore.reset(new BcmScscfCtxMgr(&p));
    mUror = std::make_unique<DidUror>();
    mUror->mInstID = 1;
    memset(static_cast<void *>(&mVar), 0, sizeof(mVar));
    mVar.mVARA = 12;
    g_QalmVar = &mVar;
    memset(&mTp, 0, sizeof(mTp));
    mTp.mClusterId = 1;
    mOk = mStore->mIsValid == uTrue;
  }
  // Contexts in use until the table holds n.
  std::vector<BcmSCallCTX *> fill(uint32_t n) {
    std::vector<BcmSCallCTX *> out;
    for (uint32_t i = 0; i < n; ++i) {
      BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, 0, &mTp, BCSM_DIR_terminate);
      if (c == nullptr) break;
      out.push_back(c);
    }
    return out;
  }
  static void empty(const std::vector<BcmSCallCTX *> &ctxs) {
    for (BcmSCallCTX *c : ctxs) qalmCallTermCTX(c);
  }
};

QalmCallBenchWorld &qalmCallBenchWorld() {
  static QalmCallBenchWorld w;
  return w;
}

void BM_QalmCallAssignTerm(benchmark::State &state) {
  QalmCallBenchWorld &w = qalmCallBenchWorld();
  if (!w.mOk) {
    state.SkipWithError("no store");
    return;
  }
  const std::vector<BcmSCallCTX *> half = w.fill(kQalmCallBenchCalls / 2);
  for (auto _ : state) {
    BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, 0, &w.mTp, BCSM_DIR_originate);
    if (c == nullptr) {
      state.SkipWithError("assign");
      break;
    }
    qalmCallTermCTX(c);
  }
  QalmCallBenchWorld::empty(half);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QalmCallAssignTerm);

void BM_QalmCallFind(benchmark::State &state) {
  QalmCallBenchWorld &w = qalmCallBenchWorld();
  if (!w.mOk) {
    state.SkipWithError("no store");
    return;
  }
  const std::vector<BcmSCallCTX *> all = w.fill(kQalmCallBenchCalls);
  std::vector<uint64_t> ids;
  for (BcmSCallCTX *c : all) ids.push_back(c->mBcsm.mCtxId);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qalmCallFindCTX(ids[i]));
    if (++i == ids.size()) i = 0;
  }
  QalmCallBenchWorld::empty(all);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QalmCallFind);

void BM_QalmCallSendCDR(benchmark::State &state) {
  QalmCallBenchWorld &w = qalmCallBenchWorld();
  if (!w.mOk) {
    state.SkipWithError("no store");
    return;
  }
  BcmSCallCTX *c = qalmCallAssignNew(BcmLegID{0}, 0, &w.mTp, BCSM_DIR_originate);
  if (c == nullptr) {
    state.SkipWithError("assign");
    return;
  }
  snprintf(c->mCallingURI, sizeof(c->mCallingURI), "%s", "sip:+15551234@home.net");
  snprintf(c->mCalledURI, sizeof(c->mCalledURI), "%s", "tel:+15559876");
  snprintf(c->mICID, sizeof(c->mICID), "%s", "0000000000_0603f1000000000100000000_0000");
  c->mIFCSet.mLegCnt = 2;
  for (auto _ : state) qalmCallSendCDR(c, CallTicketType_STOP, 0);
  qalmCallTermCTX(c);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QalmCallSendCDR);

}  // namespace
