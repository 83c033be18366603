// The dialog data manager with 10,000 live dialogs in a cluster: creating (and deleting) a
// dialog, finding one by its key (a hit at the first look-up, and a hit only once the routes
// are dropped) and by its id; and an in-dialog BYE pushed through a relay-mode stack and the
// dialog layer to its usage. Log lines off, as the key index's trace lines are in production.
#include <benchmark/benchmark.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StackBench.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

constexpr uint32_t kLive = 10000;
constexpr unsigned char kClust = 1;

// A manager on a private key with kLive keyed dialogs: the even ones with two Record-Route
// values in their key, the odd ones with none.
struct World {
  key_t mKey;
  SipDlgDataMgr *mMgr = nullptr;
  std::vector<SipDlgId> mIds;
  std::vector<SipDlgKey> mKeys;  // as an in-dialog request from the peer carries it
  bool mOk = false;

  World() : mKey(static_cast<key_t>(0x7EB10000 | (getpid() & 0xFFFF))) {
    g_logLev = 0;
    mMgr = SipDlgDataMgr::sGetInstance();
    SipCapaInfo c;
    memset(&c, 0, sizeof(c));
    c.mInitTrsNum = 1024;
    c.mMaxCallNum = kLive;
    c.mMaxSubsNum = 1000;  // room to create beside the live ones
    c.mDlgShmKey = mKey;
    c.mDlgTableId[0] = c.mDlgTableId[1] = -1;
    c.mClustNum = 1;
    c.mClustIDs[0] = kClust;
    c.mCreateShm = uTrue;
    if (mMgr->mInit(&c) != sipRtn_OK) return;
    for (uint32_t i = 0; i < kLive; ++i) {
      SipDlgCTX *d = create(i);
      if (d == nullptr) return;
      snprintf(d->mRemoteTag, sizeof(d->mRemoteTag), "rt-%u", i);
      SipDlgKey k;
      if (i % 2 == 0) {
        strcpy(d->mRecRouteSet[0], "<sip:p1.example.com;lr>");
        strcpy(d->mRecRouteSet[1], "<sip:p2.example.com;lr>");
        d->mRecRouteNum = 2;
        d->mMakeHashKey(&k);
      } else {
        d->mMakeHashKey(&k);
        strcpy(k.mRoute[0], "<sip:p1.example.com;lr>");
        strcpy(k.mRoute[1], "<sip:p2.example.com;lr>");
        k.mRouteNum = 2;
      }
      if (d->mInsertToHash(kClust) != sipRtn_OK) return;
      mIds.push_back(d->mDlgId);
      mKeys.push_back(k);
    }
    mOk = true;
  }
  ~World() {
    delete mMgr->mShm;
    mMgr->mShm = nullptr;
    delete mMgr;
    int id = shmget(mKey, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }

  SipDlgCTX *create(uint32_t n) {
    SipDlgCreateInfo info;
    memset(&info, 0, sizeof(info));
    snprintf(info.mCallID, sizeof(info.mCallID), "%u-bench@atlanta.example.com", n);
    snprintf(info.mLocalTag, sizeof(info.mLocalTag), "lt-%u", n);
    strcpy(info.mLocalURI, "sip:alice@atlanta.example.com");
    strcpy(info.mRemoteURI, "sip:bob@biloxi.example.com");
    strcpy(info.mReqURI, "sip:bob@biloxi.example.com");
    info.mLocalCSeq = 1;
    SipTpInfo tp;
    memset(&tp, 0, sizeof(tp));
    tp.mClusterId = kClust;
    SipDlgCTX *d = nullptr;
    return mMgr->mCreateDlg(sipDlgUsage_Call, reinterpret_cast<void *>(uintptr_t{n} + 1), &tp,
                            &info, &d) == sipRtn_OK
               ? d
               : nullptr;
  }
};

World &world() {
  static World w;
  return w;
}

constexpr int kBatch = 500;

void BM_DlgCreate(benchmark::State &state) {
  World &w = world();
  if (!w.mOk) return state.SkipWithError("world not built");
  SipDlgCTX *made[kBatch];
  uint32_t n = kLive;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) made[i] = w.create(n++);
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) w.mMgr->mDeleteDlg(made[i]);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DlgCreate);

void BM_DlgDelete(benchmark::State &state) {
  World &w = world();
  if (!w.mOk) return state.SkipWithError("world not built");
  SipDlgId made[kBatch];
  uint32_t n = kLive;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kBatch; ++i) made[i] = w.create(n++)->mDlgId;
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) w.mMgr->mDeleteDlg(made[i]);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DlgDelete);

// parity 0: keys with routes that hit at once; 1: keys whose dialog has none (second look-up).
void BM_DlgFindByKey(benchmark::State &state) {
  World &w = world();
  if (!w.mOk) return state.SkipWithError("world not built");
  const uint32_t parity = static_cast<uint32_t>(state.range(0));
  uint32_t i = parity;
  SipDlgKey key;
  for (auto _ : state) {
    memcpy(&key, &w.mKeys[i], sizeof(key));  // the look-up may clear its routes
    SipDlgCTX *d = nullptr;
    if (w.mMgr->mFindDlg(&key, &d, kClust, uFalse) != sipRtn_OK) {
      return state.SkipWithError("key not found");
    }
    benchmark::DoNotOptimize(d);
    i += 2;
    if (i >= kLive) i = parity;
  }
}
BENCHMARK(BM_DlgFindByKey)->Arg(0)->Arg(1);

void BM_DlgFindById(benchmark::State &state) {
  World &w = world();
  if (!w.mOk) return state.SkipWithError("world not built");
  uint32_t i = 0;
  for (auto _ : state) {
    SipDlgCTX *d = nullptr;
    if (w.mMgr->mFindDlg(w.mIds[i], &d) != sipRtn_OK) return state.SkipWithError("id not found");
    benchmark::DoNotOptimize(d);
    if (++i == kLive) i = 0;
  }
}
BENCHMARK(BM_DlgFindById);

// ---- an in-dialog BYE through the stack and the layer ----

void relayFn(SipEntity *, SipTpId, SipTpInfo, char *, uint32_t) {}
void noRecv(SipEntity *, uint64_t, uint64_t, SipTpInfo, char *, uint32_t, void *) {}
void noEvent(SipEntity *, uint64_t, SipTpInfo, SipTrsEvent, SipTrsState, void *) {}
SipUserType toDialog(SipEntity *, uint64_t, SipTpInfo, uint64_t) { return sipUserType_Dialog; }

uint64_t g_delivered = 0;

// The usage takes the BYE and lets its server transaction go at once, so that every push
// opens a fresh one.
void usageMsg(SipEntity *, SipDlgId dlgId, SipMsgId, SipTpInfo, void *, char *, unsigned) {
  ++g_delivered;
  SipDlgDataMgr *mgr = SipDlgDataMgr::sGetInstance();
  SipDlgCTX *d = nullptr;
  SipDlgTCtx *t = nullptr;
  if (mgr->mFindDlg(dlgId, &d) != sipRtn_OK || mgr->mFindTCTX(d->mTDlgId, &t) != sipRtn_OK) return;
  if (t->mTrsList.mHead != nullptr) t->mTermTrs(t->mTrsList.mHead->mTrs, uTrue);
}
void usageTrsEvent(SipEntity *, SipDlgId, SipDlgTrsEvent, void *) {}
void usageEvent(SipEntity *, SipDlgId, SipDlgEvent, SipTpInfo, void *, char *, char *) {}

// The stack in relay mode on the world's dialog segment, the layer registered with a call
// usage, and a BYE of the peer for each dialog without routes (odd ones), confirmed.
struct ByeWorld {
  BkWorld *mWorld = nullptr;
  SipEntity *mEntity = nullptr;
  std::vector<std::string> mByes;
  SipTpInfo mTuple;
  bool mOk = false;

  explicit ByeWorld(World &w) {
    g_World = nullptr;
    g_BkTTmWorld = nullptr;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_Select, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char name[] = "QALM";
    char *argv[] = {name, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, argv, wopt, &mWorld) != bkRtn_SUCCESS) return;
    SipCapaInfo capa = w.mMgr->mCapa;  // the dialog stores are kept as they are
    capa.mInitTpNum = 8;
    capa.mInitMsgNum = 64;
    if (sipInit(mWorld, noRecv, noEvent, &capa, nullptr, &mEntity) != sipRtn_OK) return;
    SipTpId relay = 0;
    if (sipSetRelay(mEntity, relayFn, 1) != sipRtn_OK ||
        sipMakeRelayTp(mEntity, &relay) != sipRtn_OK ||
        sipAdpSetPlugIn(mEntity, toDialog) != sipRtn_OK) {
      return;
    }
    SipDlgUsageInfo u;
    memset(&u, 0, sizeof(u));
    u.mUsage = sipDlgUsage_Call;
    u.mMsgRecvFn = usageMsg;
    u.mTrsEventFn = usageTrsEvent;
    u.mEventFn = usageEvent;
    if (SipDlgEntity::sGetInstance()->mInit(mEntity, u) != sipRtn_OK) return;
    mTuple = stackbench::udpTuple("10.0.0.1", kClust);
    for (uint32_t i = 1; i < kLive; i += 2) {
      SipDlgCTX *d = nullptr;
      if (w.mMgr->mFindDlg(w.mIds[i], &d) != sipRtn_OK) return;
      d->mDlgState = sipDlgState_Completed;
      d->bit_mask |= SipDlgCTX_confirmed;
      const std::string n = std::to_string(i);
      mByes.push_back(
          "BYE sip:alice@client.atlanta.example.com SIP/2.0\r\n"
          "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKbye" +
          n +
          "\r\n"
          "Max-Forwards: 70\r\n"
          "From: <sip:bob@biloxi.example.com>;tag=rt-" +
          n +
          "\r\n"
          "To: <sip:alice@atlanta.example.com>;tag=lt-" +
          n +
          "\r\n"
          "Call-ID: " +
          n +
          "-bench@atlanta.example.com\r\n"
          "CSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n");
    }
    mOk = true;
  }
};

void BM_DlgByeToUsage(benchmark::State &state) {
  World &w = world();
  if (!w.mOk) return state.SkipWithError("world not built");
  static ByeWorld b(w);
  if (!b.mOk) return state.SkipWithError("stack not built");
  size_t i = 0;
  const uint64_t before = g_delivered;
  for (auto _ : state) {
    std::string &t = b.mByes[i];
    sipTpPushMsg(b.mEntity, b.mTuple, &t[0], static_cast<unsigned>(t.size()));
    if (++i == b.mByes.size()) i = 0;
  }
  if (g_delivered - before != static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("a BYE did not reach the usage");
  }
}
BENCHMARK(BM_DlgByeToUsage);

}  // namespace
