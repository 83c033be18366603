// The transaction layer's hot paths: finding a message's transaction by its matching key among
// many live transactions, the key index itself with the keys the send path enters, and arming
// and stopping a transaction timer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "StackBench.h"
#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipTrsEntity.h"

namespace {

uint64_t gRelayedBytes = 0;

void relayFn(SipEntity *, SipTpId, SipTpInfo, char *, uint32_t length) { gRelayedBytes += length; }

using stackbench::noRecv;

SipTpInfo tuple() { return stackbench::udpTuple("10.0.0.1", 1); }

// A relay-mode stack as the process starts it, with room for trsNum transactions.
struct Stack : stackbench::Stack {
  Stack(uint32_t trsNum, SipTrsRecvMsgFn recv) : stackbench::Stack(capaOf(trsNum), recv) {
    SipTpId relay = 0;
    sipSetRelay(mEntity, relayFn, 1);
    sipMakeRelayTp(mEntity, &relay);
  }
  static SipCapaInfo capaOf(uint32_t trsNum) {
    SipCapaInfo capa = stackbench::stackCapa(trsNum, 1, 1);
    capa.mInitMsgNum = 64;
    return capa;
  }
};

std::string request(const char *method, const std::string &branch) {
  std::string m(method);
  return m + " sip:bob@b.example SIP/2.0\r\n" + "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK" +
         branch +
         "\r\n"
         "Max-Forwards: 70\r\n"
         "To: <sip:bob@b.example>\r\n"
         "From: <sip:alice@a.example>;tag=1928301774\r\n"
         "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
         "CSeq: 314159 " +
         m + "\r\nContent-Length: 0\r\n\r\n";
}

SipMsgId decode(const std::string &text) {
  std::string copy = text;
  SipMsgId id = 0;
  sipMsgDecode(&id, &copy[0], static_cast<unsigned>(copy.size()));
  return id;
}

// n live server transactions, each with its key; then one look-up by a received message's key
// (found, or a branch no transaction holds).
void BM_KeyLookup(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const bool hit = state.range(1) != 0;
  Stack s(n + 1, noRecv);
  SipTrsEntity *te = s.mEntity->mTrsEntity;
  SipTpInfo t = tuple();
  for (uint32_t i = 0; i < n; i++) {
    int32_t id = 0;
    SipTrs *trs = nullptr;
    if (!te->mTrsUID->mPreSet(&id, &trs, nullptr, nullptr)) {
      state.SkipWithError("no transaction slot");
      return;
    }
    trs->mInit(static_cast<uint32_t>(id), te, 1, uFalse, &t, nullptr);
    SipMsgId msg = decode(request("INVITE", std::to_string(i)));
    if (te->mSetPID(static_cast<SipTrsId>(id), msg) != sipRtn_OK) {
      state.SkipWithError("key not registered");
      return;
    }
    sipMsgDelete(msg);
  }
  SipMsgId probe = decode(request("INVITE", hit ? std::to_string(n / 2) : "none"));
  for (auto _ : state) {
    SipTrsId id = 0;
    benchmark::DoNotOptimize(te->mFindTrs(probe, &id, uFalse, uFalse));
    benchmark::DoNotOptimize(id);
  }
  sipMsgDelete(probe);
  state.SetLabel(hit ? "found" : "missing");
}
BENCHMARK(BM_KeyLookup)->ArgsProduct({{1000, 10000, 100000}, {1, 0}})->Unit(benchmark::kNanosecond);

// The key of a client request as the send path enters it: the method as 4 bytes, then the
// relay branch "z9hG4bK" + "v01i03" + a 22-character id (35 characters).
std::string sendKey(uint32_t i) {
  char b[64];
  snprintf(b, sizeof(b), "z9hG4bKv01i03%010uAbCdEfGhIjKl", i);
  uint32_t method = sipMethod_INVITE;
  return std::string(reinterpret_cast<char *>(&method), 4) + b;
}

// A key index sized as the transaction entity sizes it for n transactions, holding n keys.
struct KeyIndex {
  SipTrsPID *mPid = nullptr;
  std::vector<std::string> mKeys;
  std::vector<SipTrsPIDEntry *> mEntries;

  explicit KeyIndex(uint32_t n) {
    g_logLev = 0;
    uint32_t perBucket = 0, buckets = 0;
    int32_t growB = 0;
    sipTrsPIDSize(n, &perBucket, &buckets, &growB);
    mPid = new SipTrsPID(buckets, perBucket, kSipTrsMaxKeySize, "SipTrsClientTrsPID", growB, -1,
                         nullptr, nullptr, genKeyFnDefOver16Byte, nullptr, nullptr);
    mEntries.resize(n);
    for (uint32_t i = 0; i < n; i++) {
      mKeys.push_back(sendKey(i));
      SipTrsId id = i + 1;
      mPid->mSet(&mKeys[i][0], static_cast<uint16_t>(mKeys[i].size()), &id, nullptr, &mEntries[i]);
    }
  }
  ~KeyIndex() { delete mPid; }
};

// The index alone: a key found among n, spread over the buckets.
void BM_TrsKeyFind(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  KeyIndex idx(n);
  uint32_t i = 0;
  for (auto _ : state) {
    const std::string &k = idx.mKeys[i];
    SipTrsId *found = nullptr;
    benchmark::DoNotOptimize(idx.mPid->mFind(k.data(), static_cast<uint16_t>(k.size()), &found));
    benchmark::DoNotOptimize(found);
    i = (i + 7919) % n;
  }
}
BENCHMARK(BM_TrsKeyFind)->Arg(1000)->Arg(10000)->Arg(100000);

// One transaction's key entered and removed through its entry, n - 1 others live.
void BM_TrsKeySetReset(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  KeyIndex idx(n - 1);
  std::string k = sendKey(n + 1);
  SipTrsId id = n;
  for (auto _ : state) {
    SipTrsPIDEntry *entry = nullptr;
    idx.mPid->mSet(&k[0], static_cast<uint16_t>(k.size()), &id, nullptr, &entry);
    idx.mPid->mReset(entry);
  }
}
BENCHMARK(BM_TrsKeySetReset)->Arg(1000)->Arg(10000)->Arg(100000);

// Arming and stopping timer F of one transaction among n live ones.
void BM_TrsTimerSetCancel(benchmark::State &state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  Stack s(n, noRecv);
  g_logLev = 0;
  SipTrsEntity *te = s.mEntity->mTrsEntity;
  SipTrs *trs = nullptr;
  for (uint32_t i = 0; i < n; i++) te->mCreateTrs(tuple(), &trs, uTrue, nullptr);
  for (auto _ : state) {
    trs->mSetTimer(sipTrsTimerF, 0);
    trs->mCancelTimer(sipTrsTimerF);
  }
}
BENCHMARK(BM_TrsTimerSetCancel)->Arg(1000)->Arg(10000);

// A request as a user hands it to its client transaction: the send path adds the Via.
const std::string kBareOptions =
    "OPTIONS sip:bob@b.example SIP/2.0\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:bob@b.example>\r\n"
    "From: <sip:alice@a.example>;tag=1928301774\r\n"
    "Call-ID: a84b4c76e66710@pc33.a.example\r\n"
    "CSeq: 314159 OPTIONS\r\n"
    "Content-Length: 0\r\n\r\n";

// The kept text of a transaction sent again, as every timer and absorbed request does.
void BM_TrsRetransmit(benchmark::State &state) {
  Stack s(16, noRecv);
  g_logLev = 0;
  SipTrsEntity *te = s.mEntity->mTrsEntity;
  SipTrs *trs = nullptr;
  te->mCreateTrs(tuple(), &trs, uTrue, nullptr);
  SipMsgId id = decode(kBareOptions);
  trs->mSend(id, uFalse, nullptr, nullptr, nullptr, uFalse);
  uint64_t before = gRelayedBytes;
  for (auto _ : state) trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
  state.SetBytesProcessed(static_cast<int64_t>(gRelayedBytes - before));
}
BENCHMARK(BM_TrsRetransmit);

// A client request's first sending on a new transaction: decoded from text, Via with a fresh
// branch, encoded, machine, relayed, summary and key, released; then the transaction deleted.
// BM_TrsDecodeOnly is the decode and release alone, to take off.
void BM_TrsFirstSend(benchmark::State &state) {
  Stack s(64, noRecv);
  g_logLev = 0;
  SipTrsEntity *te = s.mEntity->mTrsEntity;
  for (auto _ : state) {
    SipTrs *trs = nullptr;
    te->mCreateTrs(tuple(), &trs, uTrue, nullptr);
    SipMsgId id = decode(kBareOptions);
    if (trs->mSend(id, uFalse, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK) {
      state.SkipWithError("send failed");
      return;
    }
    te->mDeleteTrs(trs, uTrue);
  }
}
BENCHMARK(BM_TrsFirstSend);

void BM_TrsDecodeOnly(benchmark::State &state) {
  Stack s(16, noRecv);
  g_logLev = 0;
  for (auto _ : state) sipMsgDelete(decode(kBareOptions));
}
BENCHMARK(BM_TrsDecodeOnly);

}  // namespace

namespace {

// The user of the push benchmark: a final response through the transaction, then the
// transaction ended, as a user that keeps nothing does.
SipEntity *gPushEntity = nullptr;
uint64_t gAnswered = 0;

void answer200(SipEntity *, uint64_t trsId, uint64_t, SipTpInfo, char *, uint32_t, void *) {
  SipMsgId rsp = 0;
  if (trsId == 0 || sipTrsMakeResponse(gPushEntity, 200, trsId, &rsp, nullptr) != sipRtn_OK) return;
  if (sipTrsSend(gPushEntity, trsId, rsp, nullptr, nullptr, nullptr) != sipRtn_OK) {
    sipMsgDelete(rsp);
    return;
  }
  sipTermTrs(gPushEntity, trsId, uTrue);
  gAnswered++;
}

// This node's Record-Route entries for the routed cases: lr and its host, as the process tells
// its own.
Boolean ownEntry(const SipUri *uri, const SipTpInfo *, uint64_t *) {
  return (uri->bit_mask & SipUri_lr_present) && strcmp(uri->mAddress.mHost.mValue, "10.0.0.1") == 0
             ? uTrue
             : uFalse;
}

// A request pushed in as the load distributor does, through the checks, the key look-up, a new
// server transaction, its machine and the user, to its 200 relayed out. Cases 2 and 3 are an
// OPTIONS with Routes, the stack told this node's entries: 2 as a request of a dialog comes (its
// Request-URI the far end's, this node's entry the top Route), 3 from a strict router (the
// entry the Request-URI, the target the last Route), taken to the loose form.
void BM_PushToFinalResponse(benchmark::State &state) {
  static const char *const kLabels[] = {"OPTIONS", "INVITE", "OPTIONS Route", "OPTIONS strict"};
  const int64_t kind = state.range(0);
  const char *method = kind == 1 ? "INVITE" : "OPTIONS";
  Stack s(1024, answer200);
  gPushEntity = s.mEntity;
  sipCheckMaxForwards(s.mEntity, uTrue);
  sipCheckURIScheme(s.mEntity, uTrue);
  std::string text = request(method, "776asdhds");
  if (kind >= 2) {
    sipTrsSetOwnRecRouteFn(s.mEntity, ownEntry);
    const std::string own = "sip:v01orig0123456789abcdef0123@10.0.0.1:5060;lr";
    const std::string target = "sip:bob@192.0.2.20:5062;transport=udp";
    const size_t line = text.find("\r\n");
    const size_t mf = text.find("Max-Forwards:");
    text = std::string(method) + " " + (kind == 2 ? target : own) + " SIP/2.0" +
           text.substr(line, mf - line) +
           (kind == 2 ? "Route: <" + own + ">\r\nRoute: <sip:edge.example.net:5102;lr>\r\n"
                      : "Route: <sip:edge.example.net:5102;lr>\r\nRoute: <" + target + ">\r\n") +
           text.substr(mf);
  }
  std::string buf = text;
  SipTpInfo t = tuple();
  gAnswered = 0;
  uint64_t bytes = gRelayedBytes;
  for (auto _ : state) {
    memcpy(&buf[0], text.data(), text.size());
    sipTpPushMsg(s.mEntity, t, &buf[0], static_cast<unsigned>(buf.size()));
  }
  if (gAnswered != static_cast<uint64_t>(state.iterations()) || gRelayedBytes == bytes)
    state.SkipWithError("not every request was answered");
  unsigned held = 0;
  sipMsgGetHoldNum(&held, nullptr);
  if (held != 0) state.SkipWithError("messages left behind");
  gPushEntity = nullptr;
  state.SetLabel(kLabels[kind]);
}
BENCHMARK(BM_PushToFinalResponse)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The strict router's test alone, as every request received runs it: 0 a request without Route,
// 1 one of a dialog (Route, the Request-URI the far end's), 2 the same to a contact with
// parameters; the stack told this node's entries.
void BM_LooseOfStrictTest(benchmark::State &state) {
  Stack s(16, noRecv);
  g_logLev = 0;
  sipTrsSetOwnRecRouteFn(s.mEntity, ownEntry);
  std::string text = request("OPTIONS", "776asdhds");
  if (state.range(0) == 2)
    text.replace(text.find("sip:bob@b.example"), strlen("sip:bob@b.example"),
                 "sip:bob@[2001:db8::20]:5062;transport=tcp;ob;gr=urn:uuid:f81d4fae-7dec-11d0-"
                 "a765-00a0c91e6bf6");
  if (state.range(0) >= 1) {
    const size_t mf = text.find("Max-Forwards:");
    text.insert(mf, "Route: <sip:v01orig0123456789abcdef0123@10.0.0.1:5060;lr>\r\n"
                    "Route: <sip:edge.example.net:5102;lr>\r\n");
  }
  SipMsgId msg = decode(text);
  SipTrsEntity *te = s.mEntity->mTrsEntity;
  const SipTpInfo t = tuple();
  for (auto _ : state) benchmark::DoNotOptimize(te->mLooseOfStrict(msg, t));
  sipMsgDelete(msg);
  static const char *const kLabels[] = {"no Route", "Route, Request-URI another's",
                                        "Route, a contact with parameters"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_LooseOfStrictTest)->DenseRange(0, 2)->Unit(benchmark::kNanosecond);

}  // namespace

namespace {

// A malformed request pushed in as the load distributor does and refused: the failed decode,
// the 400 made from the lines that still read and relayed (the truncated text lacks CSeq and
// Call-ID: its 400 carries placeholders; only a text without a Via is dropped), with the log
// lines at a level: 0 none, 1 major and critical to a file opened for each line (the built-in
// format), 2 warnings and minor faults as well, 3 major and critical to a file kept open
// (ONCEOPEN, as the lab's operator level keeps it).
void BM_PushRefused(benchmark::State &state) {
  static const char *const kTexts[] = {"malformed-no-colon", "malformed-truncated"};
  static const uint32_t kLevels[] = {
      0, ulog::FILE | ulog::MAJ | ulog::CRIT,
      ulog::FILE | ulog::WARN | ulog::MIN | ulog::MAJ | ulog::CRIT,
      ulog::FILE | ulog::MAJ | ulog::CRIT | ulog::ONCEOPEN};
  const char *name = kTexts[state.range(0)];
  FILE *in = fopen((std::string(SIPCOM_CORPUS_DIR) + "/" + name + ".sip").c_str(), "rb");
  std::string text;
  for (int c; in != nullptr && (c = fgetc(in)) != EOF;) text += static_cast<char>(c);
  if (in != nullptr) fclose(in);
  if (text.empty()) {
    state.SkipWithError("no test message");
    return;
  }
  Stack s(1024, noRecv);
  char log[64];
  snprintf(log, sizeof(log), "/tmp/SipTrsBench-%d.log", static_cast<int>(getpid()));
  snprintf(g_destFile, sizeof(g_destFile), "%s", log);
  g_procMask = 0x0FFFFFFF;
  g_logLev = kLevels[state.range(1)];
  std::string buf = text;
  SipTpInfo t = tuple();
  uint64_t bytes = gRelayedBytes;
  for (auto _ : state) {
    memcpy(&buf[0], text.data(), text.size());
    if (sipTpPushMsg(s.mEntity, t, &buf[0], static_cast<unsigned>(buf.size())) == sipRtn_OK) {
      state.SkipWithError("a malformed request was taken");
      break;
    }
  }
  uLogResetForTest();  // closes a kept descriptor
  unlink(log);
  const bool answered = gRelayedBytes != bytes;
  if (!answered) state.SkipWithError("not answered");
  unsigned held = 0;
  sipMsgGetHoldNum(&held, nullptr);
  if (held != 0) state.SkipWithError("messages left behind");
  state.SetLabel(std::string(name) + (answered ? " 400" : " dropped"));
}
BENCHMARK(BM_PushRefused)
    ->ArgNames({"text", "log"})
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The transaction that fills the transaction table and grows it by a fifth (400 records of
// ~28 KB on 2,000): 0 the growth makes its records itself, 1 they were made ahead, two with
// each transaction within one growth of full, as the transaction entity does.
void BM_TrsCreateThatGrows(benchmark::State &state) {
  constexpr uint32_t kSize = 2000, kGrow = kSize / 5;
  const bool ahead = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto *t = new SipTrsUID(1, kSize, "SipTrsUID", kGrow);
    int32_t id = 0;
    SipTrs *trs = nullptr;
    for (uint32_t i = 0; i < kSize; i++) {
      t->mPreSet(&id, &trs, nullptr, nullptr);
      if (ahead && t->mGetHoldEntryNum() + t->mGrowNum >= t->mMaxBucketNum)
        t->mPrepareGrowth(kSipTrsGrowAhead);
    }
    state.ResumeTiming();
    bool grown = t->mPreSet(&id, &trs, nullptr, nullptr) == uTrue && t->mMaxBucketNum > kSize;
    state.PauseTiming();
    delete t;
    state.ResumeTiming();
    if (!grown) {
      state.SkipWithError("the table did not grow");
      break;
    }
  }
}
// A fixed count: each iteration makes a table of 56 MB outside the timing.
BENCHMARK(BM_TrsCreateThatGrows)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
