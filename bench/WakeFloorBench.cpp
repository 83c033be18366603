// What the machine charges a process for one message out and one answer in over loopback TCP
// when it waits for the answer in epoll, as QALM's loop does: the floor under QALM's CPU per
// transaction that no change of its own can lower. Paced at a rate, the waiting process sleeps
// between messages and pays for every wake-up (on a virtual machine much more than on bare
// metal); unpaced (rate 0), the answer is often there before it sleeps. With the answering
// thread polling instead of sleeping (third argument 1), the send wakes nobody: what is left is
// the waiting process's own sleeps, the difference what waking a sleeping peer on another core
// costs the sender. Raw sockets, no QALM code: CPU time is the sending thread's own, the
// answering thread's is not counted.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "BkPairBench.h"

namespace {

constexpr size_t kAnswerLen = 64;

void pair(int *a, int *b) {
  benchpair::loopback(a, b, false, false);
  int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

// The first two cores this may run on (-1 where there are fewer): the sender and the answerer
// each on one of them, so that the answer always crosses cores and a polling answerer never
// takes the sender's core.
void twoCores(int *a, int *b) {
  cpu_set_t set;
  *a = *b = -1;
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return;
  for (int c = 0; c < CPU_SETSIZE && *b < 0; c++)
    if (CPU_ISSET(c, &set)) (*a < 0 ? *a : *b) = c;
}

void pinTo(int core) {
  if (core < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// Answers every msgLen bytes it reads with kAnswerLen bytes, until the other end closes; polls
// (never sleeps) when asked.
void answerer(int fd, size_t msgLen, bool poll, int core) {
  pinTo(core);
  std::vector<char> buf(65536);
  char answer[kAnswerLen] = {};
  int ep = epoll_create1(0);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  size_t held = 0;
  for (;;) {
    epoll_event ev;
    if (epoll_wait(ep, &ev, 1, poll ? 0 : -1) < 1) continue;
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    for (held += static_cast<size_t>(n); held >= msgLen; held -= msgLen)
      if (send(fd, answer, sizeof(answer), MSG_NOSIGNAL) < 0) abort();
  }
  close(ep);
  close(fd);
}

// Args: message bytes, messages a second (0: each as soon as the last answer is in), whether
// the answerer polls.
void BM_PacedRoundTrip(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  const int64_t rate = state.range(1);
  int me, peer;
  pair(&me, &peer);
  int mine, its;
  twoCores(&mine, &its);
  cpu_set_t before;
  const bool had = pthread_getaffinity_np(pthread_self(), sizeof(before), &before) == 0;
  if (its >= 0) pinTo(mine);
  std::thread t(answerer, peer, len, state.range(2) != 0, its);
  int ep = epoll_create1(0);
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = me;
  epoll_ctl(ep, EPOLL_CTL_ADD, me, &e);
  std::vector<char> msg(len, 'x');
  char answer[kAnswerLen];
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  int64_t i = 0;
  for (auto _ : state) {
    if (rate > 0) {
      const auto due = start + std::chrono::microseconds(i * 1000000 / rate);
      for (auto now = clock::now(); now < due; now = clock::now()) {
        epoll_event ev;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        epoll_wait(ep, &ev, 1, static_cast<int>(ms) + 1);
      }
    }
    if (send(me, msg.data(), len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) abort();
    for (size_t got = 0; got < kAnswerLen;) {
      epoll_event ev;
      if (epoll_wait(ep, &ev, 1, -1) < 1) continue;
      ssize_t n = read(me, answer, kAnswerLen - got);
      if (n <= 0) abort();
      got += static_cast<size_t>(n);
    }
    i++;
  }
  close(me);
  t.join();
  close(ep);
  if (had) pthread_setaffinity_np(pthread_self(), sizeof(before), &before);
}
BENCHMARK(BM_PacedRoundTrip)
    ->Args({512, 0, 0})
    ->Args({512, 350, 0})
    ->Args({512, 700, 0})
    ->Args({512, 1400, 0})
    ->Args({12288, 700, 0})
    ->Args({512, 700, 1})
    ->Iterations(3000);

}  // namespace
