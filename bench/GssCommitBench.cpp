// The sync client's commits of one received message's pass: changes queued, committed before
// the pass's SIP text leaves, more changes, committed again at the end of the event; written
// one message a write, or held and written together at the end of the pass. The sync server is
// a thread of this program that reads its socket as the server does (sleeping in a blocking
// read, woken by each write). One iteration is one pass; the argument is 1 for held writes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BkPairBench.h"
#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"
#include "platform/Gss/GssEntity.h"

namespace {

struct Client {
  BkWorld *world = nullptr;
  GssEntity *gss = nullptr;
  int peer = -1;
  std::thread reader;
  std::atomic<bool> stop{false};
};

// The client's end pushed into the sync client's transport as its held connection; the other
// end is read by the stand-in thread.
Client &client() {
  static Client *c = [] {
    g_logLev = 0;
    auto *k = new Client;
    BkWorldOpt wopt;
    bkWorldOptSetDefault(bkWorld_DevPoll, &wopt);
    wopt.mIsUseSignalHandler = uFalse;
    char name[] = "GssCommitBench";
    char *argv[] = {name, nullptr};
    if (bkWorldInit(bkWorld_DevPoll, 1, argv, wopt, &k->world) != bkRtn_SUCCESS) abort();
    // Without a configuration the client stays unregistered; its transport is what counts.
    k->gss = new GssEntity(k->world);
    if (k->gss->mCTCPEntity == nullptr) abort();
    BkCTCPConn *conn = nullptr;
    k->peer = benchpair::pushPair(k->gss->mCTCPEntity, &conn, false);
    k->gss->mConn2DUZI = conn;
    k->gss->mConnKey = conn->mMagicKey;
    k->gss->mDUZIState = bkCTCPStateCONNECTED;
    k->reader = std::thread([k] {
      static char buf[1 << 16];
      while (!k->stop.load() && read(k->peer, buf, sizeof(buf)) > 0) {
      }
    });
    k->reader.detach();
    return k;
  }();
  return *c;
}

void queue(GssEntity *g, uint32_t tbl, uint32_t from, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    GenShmChgInfo c{tbl, 1, genShmOp_Update, from + i};
    g->mSync(&c);
  }
}

void BM_GssPassCommits(benchmark::State &state) {
  Client &c = client();
  GssEntity *g = c.gss;
  const bool held = state.range(0) != 0;
  uint32_t n = 0;
  for (auto _ : state) {
    if (held) g->mHoldOut();
    // Before the pass's text: the transaction and dialog records; after it: what the send
    // and the end of the event changed.
    queue(g, 3, n, 3);
    g->mCommit();
    queue(g, 1, n, 2);
    g->mCommit();
    if (held) g->mReleaseOut();
    n += 8;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GssPassCommits)->Arg(0)->Arg(1);

}  // namespace
