// Registration contexts on a plane of 10,000 bindings of one cluster, every binding with its
// context: a context found by its id (type, instance and id checks), a context taken for a
// binding and released again, and the context's one timer set and cancelled. The registrar and
// the context store run on segments of this run's own (removed at exit); logging stays off.
#include <benchmark/benchmark.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StackBench.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

constexpr uint8_t kQalmRegBenchClust = 1;
constexpr uint8_t kQalmRegBenchInst = 3;
constexpr uint32_t kQalmRegBenchN = 10000;

void qalmRegBenchNoWait(unsigned) {}

// The plane lives to the end of the run: its two segments go at exit.
void qalmRegBenchRemove() {
  for (uint32_t tag : {0xC1u, 0xC2u}) {
    const int id = shmget(stackbench::runKey(tag), 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
}

// The at-exit removal is registered before the registrar makes its segment.
bool qalmRegBenchPrepare() {
  atexit(qalmRegBenchRemove);
  UShmHandler::sSetWaitFn(qalmRegBenchNoWait);
  return true;
}

struct QalmRegBenchPlane {
  bool mPrepared = qalmRegBenchPrepare();
  stackbench::Registrar mReg{kQalmRegBenchClust, kQalmRegBenchInst, kQalmRegBenchN,
                             stackbench::runKey(0xC1)};
  SipRegEntity *mEnt = mReg.mEnt;
  std::unique_ptr<BcmScscfCtxMgr> mStore;
  DidUror *mUror = nullptr;
  std::vector<BcmSRegCTX *> mCtx;
  bool mOk = false;

  QalmRegBenchPlane() {
    if (!mReg.mOk) return;
    mEnt->mIsValid = uTrue;
    BcmScscfParam p;
    memset(&p, 0, sizeof(p));
    p.mMaxRegNum = kQalmRegBenchN;
    p.mMaxCallNum = 2;
    p.mMaxSubsNum = 2;
    p.mShmKey = static_cast<uint32_t>(stackbench::runKey(0xC2));
    p.mRegTblId = p.mCallTblId = p.mSubsTblId = -1;
    p.mClustNum = 1;
    p.mClustIDs[0] = kQalmRegBenchClust;
    p.mIsMaster = uTrue;
    mStore.reset(new BcmScscfCtxMgr(&p));
    if (mStore->mIsValid != uTrue) {
      fprintf(stderr, "context store not made\n");
      return;
    }
    mUror = new DidUror("QALM", kQalmRegBenchInst, nullptr);
    for (uint32_t i = 0; i < kQalmRegBenchN; i++) {
      SipRegBindCtx *b = nullptr;
      if (sipRegGetBindCtx(kQalmRegBenchClust, kQalmRegBenchInst, &b) != uTrue) {
        fprintf(stderr, "binding %u not taken\n", i);
        return;
      }
      snprintf(b->aor, sizeof(b->aor), "sip:+8210%08u@ims.example", i);
      snprintf(b->canContact, sizeof(b->canContact), "sip:ue%u@10.0.0.1", i);
      b->bindState = sipRegBindState_Registered;
      if (sipRegInsertAorHash(b->bindId, b->aor, kQalmRegBenchClust) != uTrue) return;
      BcmSRegCTX *c = qalmRegAssignNew4Recover(b->bindId);
      if (c == nullptr) {
        fprintf(stderr, "context %u not taken\n", i);
        return;
      }
      mCtx.push_back(c);
    }
    mOk = true;
  }
  ~QalmRegBenchPlane() {
    delete mUror;
    mStore.reset();
  }
  QalmRegBenchPlane(const QalmRegBenchPlane &) = delete;
  QalmRegBenchPlane &operator=(const QalmRegBenchPlane &) = delete;
};

QalmRegBenchPlane &qalmRegBenchPlane() {
  static QalmRegBenchPlane *s = new QalmRegBenchPlane();
  return *s;
}

void BM_QalmRegFindCTX(benchmark::State &state) {
  QalmRegBenchPlane &s = qalmRegBenchPlane();
  if (!s.mOk) {
    state.SkipWithError("plane not made");
    return;
  }
  std::vector<uint64_t> ids;
  for (BcmSRegCTX *c : s.mCtx) ids.push_back(c->mBcsm.mCtxId);
  size_t i = 0;
  for (auto _ : state) {
    BcmSRegCTX *c = qalmRegFindCTX(ids[i], uTrue, uFalse);
    benchmark::DoNotOptimize(c);
    if (++i == ids.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QalmRegFindCTX);

// The last binding's context taken and released again, its binding kept: the release is told
// the context has no binding, so only the context's slot is freed.
void BM_QalmRegAssignRelease(benchmark::State &state) {
  QalmRegBenchPlane &s = qalmRegBenchPlane();
  if (!s.mOk) {
    state.SkipWithError("plane not made");
    return;
  }
  const SipRegBindId bindId = s.mCtx.back()->mBindId;
  s.mCtx.back()->mBindId = 0;
  qalmRegReleaseCTX(s.mCtx.back());
  for (auto _ : state) {
    BcmSRegCTX *c = qalmRegAssignNew4Recover(bindId);
    if (c == nullptr) {
      state.SkipWithError("assign");
      break;
    }
    c->mBindId = 0;
    qalmRegReleaseCTX(c);
  }
  s.mCtx.back() = qalmRegAssignNew4Recover(bindId);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QalmRegAssignRelease);

void BM_QalmRegTimerSetCancel(benchmark::State &state) {
  QalmRegBenchPlane &s = qalmRegBenchPlane();
  if (!s.mOk || s.mCtx.back() == nullptr) {
    state.SkipWithError("plane not made");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    BcmSRegCTX *c = s.mCtx[i];
    if (qalmRegSetTimer(c, BCSM_TIMER_CxQeury) != uTrue) {
      state.SkipWithError("timer");
      break;
    }
    qalmRegCancelTimer(c, BCSM_TIMER_CxQeury);
    if (++i == s.mCtx.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QalmRegTimerSetCancel);

// A 200 OK to REGISTER as the accept makes it: the UE's Via, the binding's Contact with its
// expiry, the associated identities, the Service-Route and the charging addresses.
const char kQalmRegBench200[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP pcscf.ims.example:5060;branch=z9hG4bKnashds7;received=10.0.0.9\r\n"
    "Via: SIP/2.0/UDP 10.1.1.1:5060;branch=z9hG4bK3a8f;rport=5060\r\n"
    "From: <sip:+821012345678@ims.example>;tag=4fa3\r\n"
    "To: <sip:+821012345678@ims.example>;tag=s1-8a7c\r\n"
    "Call-ID: 1-a84b4c76e66710@10.1.1.1\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:+821012345678@10.1.1.1:5060;transport=udp>;expires=600000;"
    "+sip.instance=\"<urn:gsma:imei:35209900-176148-0>\"\r\n"
    "Path: <sip:term@pcscf.ims.example;lr>\r\n"
    "Service-Route: <sip:orig@scscf.ims.example;lr>\r\n"
    "P-Associated-URI: <sip:+821012345678@ims.example>\r\n"
    "P-Associated-URI: <tel:+821012345678>\r\n"
    "P-Charging-Function-Addresses: ccf=192.0.2.10;ecf=192.0.2.20\r\n"
    "Content-Length: 0\r\n\r\n";

void BM_QalmRegAcceptAnswerCopy(benchmark::State &state) {
  g_logLev = 0;
  std::string text = kQalmRegBench200;
  SipMsgId rsp = 0;
  if (sipMsgDecode(&rsp, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK) {
    state.SkipWithError("200 OK not decoded");
    return;
  }
  for (auto _ : state) {
    SipMsgId copy = 0;
    if (sipMsgCopy(rsp, &copy) != sipRtn_OK) {
      state.SkipWithError("copy");
      break;
    }
    sipMsgDelete(copy);
  }
  sipMsgDelete(rsp);
}
BENCHMARK(BM_QalmRegAcceptAnswerCopy);

// A de-REGISTER as the lab's UE sends it.
const char kQalmRegBenchDereg[] =
    "REGISTER sip:ims.example SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pcscf.ims.example:5060;branch=z9hG4bKnashds8\r\n"
    "Via: SIP/2.0/UDP 10.1.1.1:5060;branch=z9hG4bK3a90;rport\r\n"
    "Max-Forwards: 69\r\n"
    "From: <sip:+821012345678@ims.example>;tag=4fa4\r\n"
    "To: <sip:+821012345678@ims.example>\r\n"
    "Call-ID: 1-a84b4c76e66710@10.1.1.1\r\n"
    "CSeq: 3 REGISTER\r\n"
    "Contact: <sip:+821012345678@10.1.1.1:5060;transport=udp>;expires=0\r\n"
    "Expires: 0\r\n"
    "Path: <sip:term@pcscf.ims.example;lr>\r\n"
    "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";orig-ioi=home1.net\r\n"
    "P-Visited-Network-ID: \"Visited Network Number 1\"\r\n"
    "Content-Length: 0\r\n\r\n";

// What a user's de-registration keeps for the third-party step, from the de-REGISTER to the end
// of the context: /0 a registration no server accepted (the lab's: nothing is copied), /1 one an
// application server accepted (the de-REGISTER and the 200 OK copied and deleted, as every
// de-registration did before).
void BM_QalmRegDeregKeep(benchmark::State &state) {
  g_logLev = 0;
  QalmRegBenchPlane &p = qalmRegBenchPlane();
  if (!p.mOk) {
    state.SkipWithError("plane not made");
    return;
  }
  std::string req = kQalmRegBenchDereg, ok = kQalmRegBench200;
  SipMsgId dereg = 0, rsp = 0;
  if (sipMsgDecode(&dereg, &req[0], static_cast<unsigned>(req.size())) != sipRtn_OK ||
      sipMsgDecode(&rsp, &ok[0], static_cast<unsigned>(ok.size())) != sipRtn_OK) {
    state.SkipWithError("messages not decoded");
    return;
  }
  BcmSRegCTX *c = p.mCtx[0];
  snprintf(c->mOgtAddr.mIP, sizeof(c->mOgtAddr.mIP), "%s", state.range(0) != 0 ? "192.0.2.50" : "");
  for (auto _ : state) {
    qalmRegSaveMsg(c, dereg, qalmRegDeregReadsCopies(c));
    SipMsgId copy = 0;
    if (qalmRegDeregReadsCopies(c) && sipMsgCopy(rsp, &copy) != sipRtn_OK) copy = 0;
    if (c->mMsgId != 0) sipMsgDelete(c->mMsgId);
    c->mMsgId = 0;
    if (copy != 0) sipMsgDelete(copy);
  }
  c->mOgtAddr.mIP[0] = '\0';
  sipMsgDelete(dereg);
  sipMsgDelete(rsp);
}
BENCHMARK(BM_QalmRegDeregKeep)->Arg(0)->Arg(1);

// An initial REGISTER as the lab's UE sends it through the P-CSCF.
const char kQalmRegBenchReg[] =
    "REGISTER sip:ims.example SIP/2.0\r\n"
    "Via: SIP/2.0/UDP pcscf.ims.example:5060;branch=z9hG4bKnashds7\r\n"
    "Via: SIP/2.0/UDP 10.1.1.1:5060;branch=z9hG4bK3a8f;rport\r\n"
    "Max-Forwards: 69\r\n"
    "From: <sip:+821012345678@ims.example>;tag=4fa3\r\n"
    "To: <sip:+821012345678@ims.example>\r\n"
    "Call-ID: 1-a84b4c76e66710@10.1.1.1\r\n"
    "CSeq: 2 REGISTER\r\n"
    "Contact: <sip:+821012345678@10.1.1.1:5060;transport=udp>;expires=600000\r\n"
    "Expires: 600000\r\n"
    "Path: <sip:term@pcscf.ims.example;lr>\r\n"
    "P-Charging-Vector: icid-value=\"AyretyU0dm+6O2IrT5tAFrbHLso=023551024\";orig-ioi=home1.net\r\n"
    "P-Visited-Network-ID: \"Visited Network Number 1\"\r\n"
    "P-Access-Network-Info: 3GPP-UTRAN-TDD; utran-cell-id-3gpp=23456789ABCDE\r\n"
    "Content-Length: 0\r\n\r\n";

// What the initial REGISTER leaves in its context: charging vector, IOIs, Path, visited
// network and the UE's address.
void BM_QalmRegSaveBindInfo(benchmark::State &state) {
  g_logLev = 0;
  QalmRegBenchPlane &p = qalmRegBenchPlane();
  std::string text = kQalmRegBenchReg;
  SipMsgId reg = 0;
  if (!p.mOk || sipMsgDecode(&reg, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK) {
    state.SkipWithError("plane or REGISTER not made");
    return;
  }
  BcmSRegCTX *c = p.mCtx[1];
  for (auto _ : state) {
    if (qalmRegSaveBindInfo(c, reg) != uTrue) {
      state.SkipWithError("save");
      break;
    }
  }
  sipMsgDelete(reg);
}
BENCHMARK(BM_QalmRegSaveBindInfo);

// The charging record of a REGISTER's answer built from the REGISTER and the context (the send
// finds no IPC entity here and fails at once: the record's making is what is measured).
void BM_QalmRegSendCDR(benchmark::State &state) {
  g_logLev = 0;
  QalmRegBenchPlane &p = qalmRegBenchPlane();
  std::string text = kQalmRegBenchReg;
  SipMsgId reg = 0;
  if (!p.mOk || sipMsgDecode(&reg, &text[0], static_cast<unsigned>(text.size())) != sipRtn_OK) {
    state.SkipWithError("plane or REGISTER not made");
    return;
  }
  static QalmVar var{};
  QalmVar *was = g_QalmVar;
  g_QalmVar = &var;
  BcmSRegCTX *c = p.mCtx[2];
  for (auto _ : state) qalmRegSendCDR(c, CallTicketType_EVENT, reg);
  g_QalmVar = was;
  sipMsgDelete(reg);
}
BENCHMARK(BM_QalmRegSendCDR);

// The domain of a PUID as the lab's initial REGISTER asks it (decoded once a REGISTER: it was
// twice, for the domain check and for the realm).
void BM_QalmRegPuidDomain(benchmark::State &state) {
  g_logLev = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qalmUtilGetDomain("sip:+821012345678@ims.example"));
}
BENCHMARK(BM_QalmRegPuidDomain);

}  // namespace
