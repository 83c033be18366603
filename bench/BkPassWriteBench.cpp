// Messages a loop pass gives one loopback TCP connection: written together when the pass ends
// against written one by one (outside a pass), the peer reading them all. One iteration is one
// pass of N messages of 600 bytes (a SIP answer's size); "writes" counts the sender's system
// calls a pass.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "BkPairBench.h"
#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkCTCPInt.h"
#include "base/Bk/BkWorld.h"

namespace {

constexpr uint32_t kMsgLen = 600;

uint64_t gWrites = 0;
ssize_t countedSend(int fd, const void *buf, size_t len, int flags) {
  gWrites++;
  return send(fd, buf, len, flags);
}

void noRead(BkCTCPEntity *, BkCTCPConn *, char *, unsigned int) {}
void noEvent(BkCTCPEntity *, BkCTCPConn *, BkCTCPState) {}

struct Pair {
  BkWorld *world = nullptr;
  BkCTCPConn *conn = nullptr;
  int peer = -1;
};

Pair &pair() {
  static Pair p = [] {
    Pair q;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_Select, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char name[] = "BkPassWriteBench";
    char *argv[] = {name, nullptr};
    if (bkWorldInit(bkWorld_Select, 1, argv, wopt, &q.world) != bkRtn_SUCCESS) abort();
    BkCTCPInitOpt opt;
    bkCTCPInitOptSetDefault(&opt);
    opt.mSoftClose = uFalse;
    BkCTCPEntity *ent = nullptr;
    if (bkCTCPInit(q.world, bkCTCPEntityNoHead, noRead, noEvent, nullptr, &opt, &ent) !=
        bkRtn_SUCCESS)
      abort();
    q.peer = benchpair::pushPair(ent, &q.conn, false);
    return q;
  }();
  return p;
}

void readAll(int fd, size_t len) {
  static std::vector<char> buf(1 << 20);
  while (len > 0) {
    ssize_t n = read(fd, buf.data(), len < buf.size() ? len : buf.size());
    if (n <= 0) abort();
    len -= static_cast<size_t>(n);
  }
}

void run(benchmark::State &state, bool inPass) {
  Pair &p = pair();
  const int n = static_cast<int>(state.range(0));
  std::vector<char> msg(kMsgLen, 'x');
  g_bkCTCPSendFn = countedSend;
  gWrites = 0;
  for (auto _ : state) {
    if (inPass) {
      BkWorldPass pass(p.world);
      for (int i = 0; i < n; i++) bkCTCPConnSend(p.conn, msg.data(), kMsgLen, uTrue);
    } else {
      for (int i = 0; i < n; i++) bkCTCPConnSend(p.conn, msg.data(), kMsgLen, uTrue);
    }
    readAll(p.peer, static_cast<size_t>(n) * kMsgLen);
  }
  g_bkCTCPSendFn = send;
  state.counters["writes"] =
      benchmark::Counter(static_cast<double>(gWrites) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_PassWritesHeldMessages(benchmark::State &state) { run(state, true); }
void BM_PassWritesEachMessage(benchmark::State &state) { run(state, false); }

}  // namespace

BENCHMARK(BM_PassWritesHeldMessages)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_PassWritesEachMessage)->Arg(1)->Arg(4)->Arg(16);
