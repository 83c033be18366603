// The loop's cost per framed message read: one TPKT connection over loopback TCP, a peer that
// keeps its socket full, the world driven pass by pass until 10,000 messages were delivered.
// One iteration is the 10,000 messages; the item rate is messages per second. The argument is
// the world type (1 select, 3 epoll) and the body length.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BkPairBench.h"
#include "base/Bk/BkCTCP.h"
#include "base/Bk/BkPoll.h"
#include "base/Bk/BkWorld.h"

namespace {

constexpr int kMessages = 10000;

struct Loop {
  BkWorld *world = nullptr;
  BkCTCPEntity *ent = nullptr;
  BkCTCPConn *conn = nullptr;
  int peer = -1;
  std::vector<epoll_event> events;
};

Loop gLoops[4];
unsigned gDelivered = 0;

void onRead(BkCTCPEntity *, BkCTCPConn *, char *, unsigned int) { gDelivered++; }
void onEvent(BkCTCPEntity *, BkCTCPConn *, BkCTCPState) {}

void pass(Loop &l) {
  BkFdsInfo info;
  memset(&info, 0, sizeof(info));
  if (l.world->sSensorDevPoll != nullptr) {
    l.events.resize(l.world->sSensorDevPoll->mRWArray->mMaxEleNum);
    info.mDevPoll.mFds = l.events.data();
    info.mDevPoll.mMaxFdsLen = static_cast<uint32_t>(l.events.size() * sizeof(epoll_event));
    bkWorldMakeRequest(l.world, &info);
    if (info.mDevPoll.mTimeout > 10) info.mDevPoll.mTimeout = 10;
  } else {
    bkWorldMakeRequest(l.world, &info);
    if (info.mSelect.mTimeout.tv_sec > 0 || info.mSelect.mTimeout.tv_usec > 10000)
      info.mSelect.mTimeout = {0, 10000};
  }
  bkWorldWaitForEvents(l.world, &info);
  bkWorldDispatchSensor(l.world, &info);
}

// A connected loopback pair: the entity's end is pushed in, the other end is the peer.
void connectPair(Loop &l) { l.peer = benchpair::pushPair(l.ent, &l.conn, true); }

Loop &loopOf(BkWorldType type) {
  Loop &l = gLoops[type];
  if (l.world != nullptr) return l;
  BkWorldOpt wopt;
  bkWorldOptSetDefault(type, &wopt);
  wopt.mIsUseSignalHandler = uFalse;
  char name[] = "BkFramedReadBench";
  char *argv[] = {name, nullptr};
  if (bkWorldInit(type, 1, argv, wopt, &l.world) != bkRtn_SUCCESS) abort();
  BkCTCPInitOpt opt;
  bkCTCPInitOptSetDefault(&opt);
  opt.mSoftClose = uFalse;
  // The read buffer of the process's messaging connections.
  opt.mBuffLen = 65000;
  if (bkCTCPInit(l.world, bkCTCPEntityTPKT, onRead, onEvent, nullptr, &opt, &l.ent) !=
      bkRtn_SUCCESS)
    abort();
  connectPair(l);
  return l;
}

void BM_FramedRead(benchmark::State &state) {
  Loop &l = loopOf(static_cast<BkWorldType>(state.range(0)));
  const size_t body = static_cast<size_t>(state.range(1));
  std::string frame(4 + body, 'm');
  frame[0] = 3;
  frame[1] = 0;
  frame[2] = static_cast<char>((4 + body) >> 8);
  frame[3] = static_cast<char>((4 + body) & 0xff);
  std::string burst;
  for (int i = 0; i < kMessages; i++) burst += frame;
  for (auto _ : state) {
    const unsigned start = gDelivered;
    size_t sent = 0;
    while (gDelivered - start < static_cast<unsigned>(kMessages)) {
      // The peer writes again once the loop has taken every whole message it wrote, so that
      // the passes measured are the loop's own.
      if (sent < burst.size() && gDelivered - start >= sent / frame.size()) {
        ssize_t n = write(l.peer, burst.data() + sent, burst.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
      }
      pass(l);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMessages);
}
BENCHMARK(BM_FramedRead)->Args({bkWorld_Select, 200})->Args({bkWorld_DevPoll, 200});

}  // namespace
