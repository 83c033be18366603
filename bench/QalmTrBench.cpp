// The transaction service's hot paths: the transaction user taking a new MESSAGE (context,
// URIs, charging id written into the request, saved copy, this node's top Route removed, the
// event run on a point-in-call function that releases the context again), and a context found
// by its id with the relay target of a received transaction through two application servers.
// The transaction table lives in the process; the store's segment is not needed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/QALM/QalmTr.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"

namespace {

void trBenchNoWait(unsigned) {}

// The store with its process-local tables only: its segment is never attached (the attempt to
// attach it does not wait).
struct TrBenchWorld {
  BcmScscfCtxMgr *mStore = nullptr;
  DidUror *mUror = nullptr;
  BcsmPicFuncTbl mPics;
  bool mOk = false;

  explicit TrBenchWorld(uint32_t trsNum) {
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mShmKey = 0x7a95ffffu;  // a key nobody lays out: the attach fails and nothing is made
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    UShmHandler::sSetWaitFn(trBenchNoWait);
    mStore = new BcmScscfCtxMgr(&p);
    UShmHandler::sSetWaitFn(nullptr);
    mStore->mParam.mInitTrsNum = trsNum;
    mStore->mParam.mMaxCallNum = trsNum;
    mStore->mParam.mMaxRegNum = 1000;
    if (mStore->mInitLocalMgr() != uTrue) return;
    BcmScscfCtxMgr::sInstance = mStore;
    mUror = new DidUror();
    mUror->mInstID = 3;
    snprintf(mUror->mMyIP, sizeof(mUror->mMyIP), "%s", "10.0.0.1");
    mUror->mMyIPVer = ipVer_v4;
    mUror->mMyOrigPort = 5060;
    mUror->mMyTermPort = 5070;
    mOk = true;
  }
  ~TrBenchWorld() {
    delete mUror;
    if (BcmScscfCtxMgr::sInstance == mStore) BcmScscfCtxMgr::sInstance = nullptr;
    delete mStore;
  }
};

// The BCSM's first step stood in by the release of the context: the table stays as it was.
void trBenchReleasePic(BcsmEvent_ *e) { qalmTrTermCTX(static_cast<BcmSTrCTX *>(e->mCTXp)); }

const char kTrBenchMessage[] =
    "MESSAGE sip:bob@biloxi.example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.0.2.10:5080;branch=z9hG4bK776asdhds\r\n"
    "Max-Forwards: 70\r\n"
    "Route: <sip:10.0.0.1:5060;lr;orig>\r\n"
    "Route: <sip:next.biloxi.example.com;lr>\r\n"
    "To: Bob <sip:bob@biloxi.example.com>\r\n"
    "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
    "CSeq: 1 MESSAGE\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 18\r\n\r\n"
    "Watson, come here.";

void BM_TrRecvNewMessage(benchmark::State &state) {
  TrBenchWorld w(1000);
  if (!w.mOk) {
    state.SkipWithError("tables");
    return;
  }
  for (BcsmPicFunc &f : w.mPics) f = trBenchReleasePic;
  w.mPics[BCSM_PIC_B_PlayAnn] = nullptr;
  w.mUror->mInitBcsm(BCSM_TYPE_tr, w.mPics);
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  tp.mProtocol = sipProtocol_udp;
  tp.mClusterId = 1;
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    text.assign(kTrBenchMessage, sizeof(kTrBenchMessage) - 1);
    SipMsgId id = 0;
    if (sipMsgDecode(&id, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK) {
      state.SkipWithError("decode");
      break;
    }
    state.ResumeTiming();
    qalmTrsRecvHandler(nullptr, 0x1234, id, tp, nullptr, 0, nullptr);
    state.PauseTiming();
    sipMsgDelete(id);
    state.ResumeTiming();
  }
  if (w.mStore->mTrMgr->mHoldBucket != 0) state.SkipWithError("contexts left");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrRecvNewMessage);

void BM_TrFindAndRelayTarget(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  TrBenchWorld w(n);
  if (!w.mOk) {
    state.SkipWithError("tables");
    return;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  tp.mClusterId = 1;
  std::vector<BcmBcsmId> ids;
  std::vector<SipTrsId> received;
  for (uint32_t i = 0; i < n; i++) {
    BcmSTrCTX *c = qalmTrAssignNew(BCSM_TYPE_tr, 0, 0, &tp, BCSM_DIR_originate);
    if (c == nullptr) {
      state.SkipWithError("assign");
      return;
    }
    // term, two servers there and back, orig: the ids written in place as the BCSM records them
    const SipTrsId base = 1000u + i * 8u;
    c->mLegID[LEG_TYPE_term] = base;
    qalmTrAssignIFC(c);
    qalmTrAssignIFC(c);
    c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_orig] = base + 1;
    c->mIFCSet.mLegs[0].mLegID[LEG_TYPE_term] = base + 2;
    c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_orig] = base + 3;
    c->mIFCSet.mLegs[1].mLegID[LEG_TYPE_term] = base + 4;
    c->mLegID[LEG_TYPE_orig] = base + 5;
    ids.push_back(c->mBcsm.mCtxId);
    received.push_back(base + 4);  // back from the second server: relayed to the next hop
  }
  size_t k = 0;
  for (auto _ : state) {
    BcmSTrCTX *c = qalmTrFindCTX(ids[k]);
    SipTrsId to = qalmTrGetOppTrsId(c, received[k]);
    benchmark::DoNotOptimize(to);
    if (++k == ids.size()) k = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrFindAndRelayTarget)->Arg(1000)->Arg(100000);

}  // namespace
