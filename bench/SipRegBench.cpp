// The registrar's binding store at 10^4 and 10^5 bindings in one cluster: finding a binding by
// id, reading an AOR's index record, searching an AOR's bindings by contact (five bindings an
// AOR, the last one asked for, so the search reads all five contexts), and a switch-over to
// active: loading the cluster and reconciling every binding (indexes, refresh timer, report);
// the application's read of a binding's information (every REGISTER reads it several times).
// Also refreshes through the relay stack: a REGISTER pushed over UDP, the Refreshed event, the
// application's accept and the 200 OK relayed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StackBench.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegHa.h"
#include "sip/SipRegCore/SipRegInit.h"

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
using stackbench::noEvent;
using stackbench::noRecv;

// The registrar entity on a stack (world with the 100 ms wheel, HA table) and a segment of its
// own with n registered bindings, n / 5 AORs, each binding with its private identity.
struct Store {
  uint32_t mN;
  stackbench::Registrar mReg;
  SipRegEntity *mEnt = mReg.mEnt;
  std::vector<SipRegBindId> mIds;

  explicit Store(uint32_t n) : mN(n), mReg(kClust, kInst, n, stackbench::runKey(0xB5)) {
    mEnt->mRegEvtHandler = onEvt;
    if (!mReg.mOk) return;
    for (uint32_t i = 0; i < n; ++i) {
      SipRegBindCtx *ctx = nullptr;
      if (sipRegGetBindCtx(kClust, kInst, &ctx) != uTrue) break;
      snprintf(ctx->aor, sizeof(ctx->aor), "%s", aorOf(i / kPerAor).c_str());
      snprintf(ctx->canContact, sizeof(ctx->canContact), "%s",
               contactOf(i / kPerAor, static_cast<int>(i % kPerAor)).c_str());
      snprintf(ctx->prid, sizeof(ctx->prid), "user%u@ims.example", i);
      snprintf(ctx->contact, sizeof(ctx->contact), "<%s;transport=udp>;+sip.instance=\"<urn:%u>\"",
               contactOf(i / kPerAor, static_cast<int>(i % kPerAor)).c_str(), i);
      snprintf(ctx->sipCallId, sizeof(ctx->sipCallId), "%u-a84b4c76e66710@pc33.ims.example", i);
      ctx->flags.usePrid = 1;
      ctx->bindState = sipRegBindState_Registered;
      ctx->expires = 3600;
      ctx->timeInfo.initRegiTime.tv_sec = 1600000000 + i;
      sipRegInsertAorHash(ctx->bindId, ctx->aor, kClust);
      mIds.push_back(ctx->bindId);
    }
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

// The read of a binding's information: over the whole store (the binding's memory cold), and
// over eight bindings in turn (the copy itself, the memory warm).
void BM_BindingInfo(benchmark::State &state) {
  Store &s = storeOf(state);
  const uint32_t n = state.range(1) != 0 ? static_cast<uint32_t>(state.range(1)) : s.mN;
  uint64_t k = 0;
  SipRegBindInfo info;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sipRegGetBindingInfo(s.mIds[spread(k++, n)], &info));
    benchmark::DoNotOptimize(info.mContact[0]);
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
// ---- refreshes through the relay stack ----

uint64_t gRelayed = 0;
uint64_t gAccepted = 0;
void countRelay(SipEntity *, SipTpId, SipTpInfo, char *text, uint32_t) {
  if (strncmp(text, "SIP/2.0 200", 11) == 0) ++gRelayed;
}
SipUserType toRegistrar(SipEntity *, uint64_t, SipTpInfo, uint64_t) { return sipUserType_RegCore; }
SipRegBindId gBindId = 0;
// The application: accept what arrives, refreshes included.
void acceptAll(SipRegBindId id, SipRegBindEvt evt, SipMsgId, SipTpInfo *, char *, uint32_t) {
  if (evt == sipRegBindEvt_Registering || evt == sipRegBindEvt_Refreshed) {
    gBindId = id;
    if (sipRegAcceptBinding(id, 200, 0) == sipRtn_OK) ++gAccepted;
  }
}

SipTpInfo udpTuple() { return stackbench::udpTuple("192.0.2.1", kClust); }

std::string registerText(uint64_t cseq) {
  return "REGISTER sip:ims.example SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKbench" +
         std::to_string(cseq) +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:+821012345678@ims.example>;tag=b1\r\n"
         "To: <sip:+821012345678@ims.example>\r\n"
         "Call-ID: bench-refresh@192.0.2.10\r\n"
         "CSeq: " +
         std::to_string(cseq) +
         " REGISTER\r\n"
         "Contact: <sip:+821012345678@192.0.2.10:5060>;expires=600000\r\n"
         "Path: <sip:pcscf.ims.example;lr>\r\n"
         "Content-Length: 0\r\n\r\n";
}

void BM_RefreshThroughRelay(benchmark::State &state) {
  g_logLev = 0;
  BkWorld *world = stackbench::newWorld();
  SipCapaInfo capa = stackbench::stackCapa(64, kClust, kInst);
  capa.mMaxBindNum = 64;
  capa.mRegShmKey = stackbench::runKey(0xB6);
  capa.mRegTableId[0] = -1;
  capa.mCreateShm = uTrue;
  SipEntity *stack = nullptr;
  SipTpId relayTp = 0;
  SipRegParm parm;
  sipRegGetDefaultParm(&parm);
  parm.mApplyExpiresOfUE = uTrue;
  parm.mMaxRegiExpires = 600000;
  snprintf(parm.mServiceRte, sizeof(parm.mServiceRte), "<sip:orig@scscf.ims.example;lr>");
  if (sipInit(world, noRecv, noEvent, &capa, nullptr, &stack) != sipRtn_OK ||
      sipSetRelay(stack, countRelay, kInst) != sipRtn_OK ||
      sipMakeRelayTp(stack, &relayTp) != sipRtn_OK ||
      sipAdpSetPlugIn(stack, toRegistrar) != sipRtn_OK ||
      sipTrsSetTimeVal(stack, sipTrsTimerJ, 100) != sipRtn_OK ||
      sipRegCoreInit(stack, acceptAll, parm) != sipRtn_OK) {
    state.SkipWithError("registrar not started");
    return;
  }
  const SipTpInfo tuple = udpTuple();
  uint64_t cseq = 1;
  std::string text = registerText(cseq);
  sipTpPushMsg(stack, tuple, &text[0], static_cast<unsigned int>(text.size()));  // Registering
  gRelayed = gAccepted = 0;
  for (auto _ : state) {
    text = registerText(++cseq);
    sipTpPushMsg(stack, tuple, &text[0], static_cast<unsigned int>(text.size()));
    // Answered transactions end at timer J (100 ms here) on the wheel's ticks.
    bkWorldDispatchSensorTimers(world);
  }
  if (gRelayed != static_cast<uint64_t>(state.iterations()) || gAccepted != gRelayed) {
    state.SkipWithError("a refresh was not answered with 200 OK");
  }
  state.counters["refreshes/s"] =
      benchmark::Counter(static_cast<double>(gRelayed), benchmark::Counter::kIsRate);
  sipRegCoreTerm();
  sipTerm(stack);
  stackbench::dropWorld(world);
}

// A binding made from a REGISTER as intake makes it (the contact kept without its expires, the
// From, Call-ID, User-Agent and Path texts, the AOR's index entry) and removed again.
void BM_InitBinding(benchmark::State &state) {
  Store &s = storeOf(state);
  static char text[] =
      "REGISTER sip:ims.example SIP/2.0\r\n"
      "Via: SIP/2.0/UDP 10.9.0.1:5060;branch=z9hG4bK-26813-1-0\r\n"
      "Max-Forwards: 70\r\n"
      "From: <sip:+821099999999@ims.example>;tag=26813SIPpTag001\r\n"
      "To: <sip:+821099999999@ims.example>\r\n"
      "Call-ID: 1-26813@10.9.0.1-a84b4c76e66710\r\n"
      "CSeq: 1 REGISTER\r\n"
      "Contact: <sip:+821099999999@10.9.0.1:5060>;expires=3600;+sip.instance=\"<urn:9>\"\r\n"
      "User-Agent: Bench/1.0\r\n"
      "Path: <sip:term@10.9.0.1:5060;lr>\r\n"
      "Content-Length: 0\r\n"
      "\r\n";
  SipMsgId msg = 0;
  SipContactValue contact;
  memset(&contact, 0, sizeof(contact));
  if (sipMsgDecode(&msg, text, sizeof(text) - 1) != sipRtn_OK ||
      sipMsgGetValue(msg, sipMsgPDU_Contact, &contact, sizeof(contact), 0) != sipRtn_OK) {
    state.SkipWithError("REGISTER not read");
    return;
  }
  // The store is full: a tenth of it makes room (a nearly full one makes the search for a free
  // slot the whole cost), and the store is made again for what follows.
  for (uint32_t i = 0; i < s.mN / 10; i++) {
    sipRegRemoveBindCtx(s.mIds.back(), uFalse);
    s.mIds.pop_back();
  }
  const Boolean path = s.mEnt->mRcParm.mSupportPath;
  s.mEnt->mRcParm.mSupportPath = uTrue;
  for (auto _ : state) {
    SipRegBindCtx *ctx = nullptr;
    if (sipRegGetBindCtx(kClust, kInst, &ctx) != uTrue ||
        sipRegInitBindCtx(ctx, "sip:+821099999999@ims.example", &contact,
                          "sip:+821099999999@10.9.0.1:5060", "user9@ims.example", msg, 0x77,
                          uTrue) != uTrue) {
      state.SkipWithError("binding not made");
      break;
    }
    sipRegRemoveBindCtx(ctx, uFalse);
  }
  s.mEnt->mRcParm.mSupportPath = path;
  sipMsgDelete(msg);
  gStore.reset();
}

BENCHMARK(BM_RefreshThroughRelay);
BENCHMARK(BM_FindById)->Arg(10000);
BENCHMARK(BM_AorRecord)->Arg(10000);
BENCHMARK(BM_ContactInAor)->Arg(10000);
BENCHMARK(BM_BindingInfo)->Args({10000, 0})->Args({10000, 8});
BENCHMARK(BM_LoadAndSync)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindById)->Arg(100000);
BENCHMARK(BM_AorRecord)->Arg(100000);
BENCHMARK(BM_ContactInAor)->Arg(100000);
BENCHMARK(BM_LoadAndSync)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitBinding)->Arg(10000);
