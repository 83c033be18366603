#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "BkTestWorld.h"
#include "support/ForkChild.h"

using namespace bktest;

namespace {

// ---- the poll interest list and its hook ----

std::vector<int> gHookEvents;
std::vector<bool> gHookHasEntry;

void recordHook(pollfd *p, BkSensorRW *rw) {
  gHookEvents.push_back(p->events);
  gHookHasEntry.push_back(rw != nullptr);
}

TEST_F(BkWorldTest, PollInterestListFollowsTheSensorsAndTheHookMirrorsIt) {
  type = bkWorld_Poll;
  pollFdEvtFn = recordHook;
  makeWorld();
  gHookEvents.clear();
  gHookHasEntry.clear();
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  Pipe before, after;
  addRd(before.rd, 0, noteRd);
  gHookEvents.clear();
  BkSensorRdFd *rd = addRd(sp[0], 0, noteRd);
  BkSensorWrFd *wr = addWr(sp[0], 1, noteWr);
  addRd(after.rd, 1, noteRd);
  BkSensorPoll *be = world->sSensorPoll;
  ASSERT_EQ(3u, be->mPollIdx);
  EXPECT_EQ(sp[0], be->mPollFds[1].fd);
  EXPECT_EQ(POLLIN | POLLOUT, be->mPollFds[1].events);
  EXPECT_EQ(rd->mSensorRW, wr->mSensorRW);

  bkSensorWrFdDisable(wr);
  EXPECT_EQ(POLLIN, be->mPollFds[1].events);
  EXPECT_EQ(nullptr, wr->mSensorRW);
  bkWorldUnregister(world, wr);  // disabled: nothing left to take out
  bkWorldUnregister(world, rd);
  ASSERT_EQ(2u, be->mPollIdx);
  EXPECT_EQ(before.rd, be->mPollFds[0].fd);
  EXPECT_EQ(after.rd, be->mPollFds[1].fd);  // moved forward, order kept
  EXPECT_EQ(2u, be->mRWArray->mHoldNum);
  // rd, wr, after.rd, the write disable, the read unregistration.
  const std::vector<int> expect = {POLLIN, POLLIN | POLLOUT, POLLIN, POLLIN, 0};
  EXPECT_EQ(expect, gHookEvents);
  close(sp[0]);
  close(sp[1]);
}

// ---- the epoll set, read back from the kernel ----

// Events of every descriptor in an epoll set, from /proc.
std::map<int, unsigned> epollSet(int epfd) {
  std::map<int, unsigned> out;
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(epfd));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key != "tfd:") continue;
    int fd;
    std::string evKey;
    std::string ev;
    ls >> fd >> evKey >> ev;
    out[fd] = (unsigned)std::stoul(ev, nullptr, 16);
  }
  return out;
}

TEST_F(BkWorldTest, EpollSetStaysLevelTriggeredAndDropsDescriptorsWithoutInterest) {
  type = bkWorld_DevPoll;
  makeWorld();
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  const int ep = world->sSensorDevPoll->mFd;
  const unsigned always = EPOLLERR | EPOLLHUP;  // the kernel adds these itself
  BkSensorRdFd *rd = addRd(sp[0], 0, noteRd);
  EXPECT_EQ(EPOLLIN | always, epollSet(ep)[sp[0]]);
  BkSensorWrFd *wr = addWr(sp[0], 0, noteWr);
  EXPECT_EQ(EPOLLIN | EPOLLOUT | always, epollSet(ep)[sp[0]]);
  bkSensorWrFdDisable(wr);
  EXPECT_EQ(EPOLLIN | always, epollSet(ep)[sp[0]]);
  bkSensorWrFdEnable(wr);
  EXPECT_EQ(EPOLLIN | EPOLLOUT | always, epollSet(ep)[sp[0]]);  // no EPOLLET
  bkSensorWrFdDisable(wr);
  bkSensorRdFdDisable(rd);
  EXPECT_EQ(0u, epollSet(ep).count(sp[0]));
  EXPECT_NE(nullptr, world->sSensorDevPoll->mEntry(sp[0]));  // kept for enabling
  bkSensorRdFdEnable(rd);
  EXPECT_EQ(EPOLLIN | always, epollSet(ep)[sp[0]]);
  bkWorldUnregister(world, wr);
  bkWorldUnregister(world, rd);
  EXPECT_EQ(0u, epollSet(ep).count(sp[0]));
  EXPECT_EQ(nullptr, world->sSensorDevPoll->mEntry(sp[0]));
  close(sp[0]);
  close(sp[1]);
}

// ---- behaviour on every back-end ----

struct Reader {
  int calls = 0;
  int eofs = 0;
  bool unregisterAtEof = false;
};

// Reads one byte per wake-up, as message-at-a-time handlers do.
void readOne(BkWorld *w, BkSensorRdFd *s) {
  Reader *r = static_cast<Reader *>(s->mUserPtr);
  r->calls++;
  char c;
  ssize_t n = read(s->mFd, &c, 1);
  if (n == 0) {
    r->eofs++;
    if (r->unregisterAtEof) bkWorldUnregister(w, s);
  }
}

TEST_P(BkAnyWorldTest, DataLeftBehindWakesTheHandlerAgainAfterReEnabling) {
  makeWorld();
  Pipe p;
  Reader r;
  BkSensorRdFd *rd = addRd(p.rd, 0, readOne, &r);
  bkSensorRdFdDisable(rd);
  ASSERT_EQ(3, write(p.wr, "abc", 3));
  step();  // a select world still serves a read sensor disabled in this pass
  r.calls = 0;
  bkSensorRdFdEnable(rd);
  for (int i = 0; i < 2; i++) step();
  EXPECT_EQ(2, r.calls);
  step();
  EXPECT_EQ(3, r.calls);
  EXPECT_EQ(0, step());
  EXPECT_EQ(3, r.calls);
}

// A hang-up alone is served as readable: the reader sees the end and closes; a disabled
// sensor is left alone and finds its data and the end once enabled again.
TEST_P(BkAnyWorldTest, HangUpIsServedAsReadableAndSparesDisabledSensors) {
  makeWorld();
  Pipe active, paused;
  Reader ra, rp;
  ra.unregisterAtEof = true;
  rp.unregisterAtEof = true;
  addRd(active.rd, 0, readOne, &ra);
  BkSensorRdFd *pausedRd = addRd(paused.rd, 0, readOne, &rp);
  bkSensorRdFdDisable(pausedRd);
  step();
  paused.fill();
  close(active.wr);
  active.wr = -1;
  close(paused.wr);
  paused.wr = -1;
  step();
  EXPECT_EQ(1, ra.eofs);
  EXPECT_EQ(0, rp.calls);
  EXPECT_EQ(0, step());  // nothing reported for the paused descriptor: no busy loop
  EXPECT_EQ(0, rp.calls);
  if (type != bkWorld_Select) {
    EXPECT_NE(nullptr, entryOf(paused.rd));
  }

  bkSensorRdFdEnable(pausedRd);
  step();
  step();
  EXPECT_EQ(2, rp.calls);  // its byte, then the end
  EXPECT_EQ(1, rp.eofs);
  EXPECT_EQ(0u, world->sRdFdArray[0]->mHoldNum);
}

struct SigSeen {
  int calls = 0;
};

void noteSig(BkWorld *, BkSensorSig *s) { static_cast<SigSeen *>(s->mUserPtr)->calls++; }

void stopOnSig(BkWorld *w, BkSensorSig *) {
  Boolean *running = nullptr;
  bkWorldGetRunningFlag(w, &running);
  *running = uFalse;
}

BkSensorSig *addSig(BkWorld *w, int sig, BkSensorHandleSig fn, void *user) {
  BkSensorSigOpt opt;
  bkSensorSigOptSetDefault(&opt);
  opt.mHandleSig = fn;
  opt.mSig = (uint8_t)sig;
  opt.mUserPtr = user;
  BkSensorSig *s = nullptr;
  EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(w, &opt, &s));
  return s;
}

// A signal caught just before the wait still ends a wait that has no time limit.
TEST_P(BkAnyWorldTest, SignalWakesAStepWaitWithoutTimeLimit) {
  qtest::ChildResult r = qtest::runInChild(
      [this]() {
        makeWorld(true);
        SigSeen seen;
        addSig(world, SIGUSR1, noteSig, &seen);
        Request req;
        makeRequest(req);
        if (requestTimeoutMs(req) < 1000000000u) return 10;
        raise(SIGUSR1);
        bkWorldWaitForEvents(world, &req.info);
        int32_t got = world->sSensorPoll      ? req.info.mPoll.mEventNum
                      : world->sSensorDevPoll ? req.info.mDevPoll.mEventNum
                                              : req.info.mSelect.mEventNum;
        if (got < 1) return 11;
        bkWorldDispatchSensor(world, &req.info);
        if (seen.calls != 0) return 12;
        makeRequest(req);
        return seen.calls == 1 ? 0 : 13;
      },
      5000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exitCode);
}

// The world's own loop, waiting without a timer, ends through a signal sensor.
TEST_P(BkAnyWorldTest, SignalSensorStopsTheLoopWaitingWithoutTimer) {
  qtest::ChildResult r = qtest::runInChild(
      [this]() {
        makeWorld(true);
        addSig(world, SIGALRM, stopOnSig, nullptr);
        Pipe idle;
        addRd(idle.rd, 0, noteRd);
        alarm(1);
        return bkWorldRun(world) == bkRtn_SUCCESS ? 0 : 1;
      },
      5000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exitCode);
}

// ---- the back-ends' own dispatch rules ----

class BkBackEndTest : public BkAnyWorldTest {};

struct Disabler {
  BkSensorRdFd *victim = nullptr;
};

void disableVictim(BkWorld *, BkSensorRdFd *s) {
  gCalls.push_back("disabler");
  Disabler *d = static_cast<Disabler *>(s->mUserPtr);
  bkSensorRdFdDisable(d->victim);
}

TEST_P(BkBackEndTest, ReadableDescriptorWhoseSensorWentAwayIsDroppedByForce) {
  makeWorld();
  gCalls.clear();
  Pipe a;
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  Disabler d;
  // The poll dispatch walks in registration order, the epoll dispatch from the last event.
  BkSensorRdFd *victim = nullptr;
  if (type == bkWorld_Poll) addRd(a.rd, 0, disableVictim, &d);
  victim = addRd(sp[0], 0, noteRd, (void *)"victim-rd");
  addWr(sp[0], 0, noteWr, (void *)"victim-wr");
  if (type == bkWorld_DevPoll) {
    // Readable first, so that the epoll ready list holds it before the disabler.
    ASSERT_EQ(1, write(sp[1], "m", 1));
    addRd(a.rd, 0, disableVictim, &d);
  } else {
    ASSERT_EQ(1, write(sp[1], "m", 1));
  }
  d.victim = victim;
  a.fill();
  BkLogCapture log;
  step();
  const std::vector<std::string> expect = {"disabler"};
  EXPECT_EQ(expect, gCalls);  // neither side of the victim served
  const std::string who = type == bkWorld_Poll ? "<BkWorld::sDispatchPoll> ERROR:RdF["
                                               : "<BkSensorDevPoll::mDispatchSensors> ERROR:RdF[";
  EXPECT_TRUE(log.has(who)) << log.text();
  EXPECT_EQ(nullptr, entryOf(sp[0]));
  close(sp[0]);
  close(sp[1]);
}

void unregisterOwnWriter(BkWorld *w, BkSensorRdFd *s) {
  gCalls.push_back("rd");
  bkWorldUnregister(w, static_cast<BkSensorWrFd *>(s->mUserPtr));
}

// A read handler that ends its own writing is not followed by a forced removal.
TEST_P(BkBackEndTest, ReadHandlerMayEndItsOwnWriting) {
  makeWorld();
  gCalls.clear();
  int sp[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp));
  BkSensorRdFd *rd = addRd(sp[0], 0, unregisterOwnWriter);
  rd->mUserPtr = addWr(sp[0], 0, noteWr, (void *)"wr");
  ASSERT_EQ(1, write(sp[1], "m", 1));
  BkLogCapture log;
  step();
  const std::vector<std::string> expect = {"rd"};
  EXPECT_EQ(expect, gCalls);
  EXPECT_FALSE(log.has("ERROR:WrF")) << log.text();
  EXPECT_EQ(rd->mSensorRW, entryOf(sp[0]));
  close(sp[0]);
  close(sp[1]);
}

TEST_P(BkBackEndTest, DescriptorBeyondTheCapacityGrowsTheEntriesAndTheBuffer) {
  maxPollFdVal = 4;
  makeWorld();
  gCalls.clear();
  Pipe p;
  const int high = 100;
  ASSERT_EQ(high, dup2(p.rd, high));
  BkLogCapture log;
  addRd(high, 0, noteRd, (void *)"high");
  const char *line = type == bkWorld_Poll ? "BkSensorPoll::mRWArray Grow (5) --> (101). hold(0)"
                                          : "BkSensorDevPoll::mRWArray Grow (5) --> (101). hold(0)";
  EXPECT_TRUE(log.has(line)) << log.text();
  // The operation's trace lines around it, the sensors as they were when it began.
  const std::string op =
      std::string(type == bkWorld_Poll ? "<BkSensorPoll::mAdd>" : "<BkSensorDevPoll::mAdd>") +
      " fd(100) rw(0x";
  EXPECT_EQ(2u, log.count(op)) << log.text();
  const std::string &t = log.text();
  const size_t begin = t.find(op);
  const size_t end = t.find(op, begin + 1);
  EXPECT_EQ(t.substr(begin, t.find('\n', begin) - begin).substr(0, t.find(" end\n", end) - end),
            t.substr(end, t.find(" end\n", end) - end))
      << "both lines name the same sensors";
  EXPECT_EQ(t.compare(t.find('\n', begin) - 6, 6, " begin"), 0) << t;
  EXPECT_EQ(101u, backEndBufferCap());
  p.fill();
  step();
  const std::vector<std::string> expect = {"high"};
  EXPECT_EQ(expect, gCalls);
  close(high);
}

TEST_F(BkWorldTest, EpollDispatchServesTheEventsFromTheLast) {
  type = bkWorld_DevPoll;
  makeWorld();
  gCalls.clear();
  Pipe a, b, c;
  addRd(a.rd, 0, noteRd, (void *)"a");
  addRd(b.rd, 0, noteRd, (void *)"b");
  addRd(c.rd, 0, noteRd, (void *)"c");
  epoll_event evs[4] = {};
  const int fds[] = {a.rd, b.rd, c.rd};
  for (int i = 0; i < 3; i++) {
    evs[i].events = EPOLLIN;
    evs[i].data.fd = fds[i];
  }
  evs[3].events = 0;  // an empty mask is skipped
  evs[3].data.fd = a.rd;
  EXPECT_EQ(3, world->sDispatchDevPoll(evs, 4));
  const std::vector<std::string> expect = {"c", "b", "a"};
  EXPECT_EQ(expect, gCalls);
}

TEST_F(BkWorldTest, PollLoopTimeoutAndTheFullWait) {
  type = bkWorld_Poll;
  makeWorld();
  pollfd req[8];
  unsigned nfds = 2;  // an outside loop's own descriptors come first
  int tout = -5;
  world->sMakePollRequest(req, &nfds, &tout);
  EXPECT_EQ(360000000, tout);  // no timer
  EXPECT_EQ(2u, nfds);
  addTimer(noteTimer, 1, 100);
  advanceUs(600);  // due in 0.4 ms
  Pipe p;
  addRd(p.rd, 0, noteRd);
  world->sMakePollRequest(req, &nfds, &tout);
  EXPECT_EQ(1, tout);
  EXPECT_EQ(3u, nfds);
  EXPECT_EQ(p.rd, req[2].fd);
  EXPECT_EQ(2u, world->sSensorPoll->mBPos);

  // One wait holds 1024 descriptors: the next one is refused at registration.
  for (int i = 1; i < (int)kBkPollWaitFds; i++) addRd(5000 + i, 1, noteRd);
  EXPECT_EQ(kBkPollWaitFds, world->sSensorPoll->mPollIdx);
  BkSensorRdFdOpt opt;
  bkSensorRdFdOptSetDefault(&opt);
  opt.mFd = 7000;
  BkSensorRdFd *s = nullptr;
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldRegister(world, &opt, &s));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(kBkPollWaitFds, world->sRdFdArray[0]->mHoldNum + world->sRdFdArray[1]->mHoldNum);
}

TEST_P(BkBackEndTest, SensorWithoutHandlerIsLoggedAndDropped) {
  makeWorld();
  Pipe p;
  addRd(p.rd, 0, nullptr);
  p.fill();
  BkLogCapture log;
  step();
  EXPECT_TRUE(log.has("ERROR:RdF[")) << log.text();
  EXPECT_EQ(0u, backEndHold());
}

INSTANTIATE_TEST_SUITE_P(Back, BkBackEndTest, ::testing::Values(bkWorld_Poll, bkWorld_DevPoll),
                         worldTypeParamName);

}  // namespace
