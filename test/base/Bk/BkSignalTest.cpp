/*
 * Checks how a global world takes over process signals, and how it ends the process on some of
 * them. Tests raise real signals against a world built by the fixture, then use handler queries, a
 * counting sensor callback and the wake-up pipe to see what happened. A signal handler only
 * records the signal; the sensor callback runs later, when the loop makes its next request, so a
 * raise has to be followed by a step before the count changes. Cases that could block or kill the
 * test process run in a child, whose exit status or signal is judged instead.
 */
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "BkTestWorld.h"
#include "support/ForkChild.h"

using namespace bktest;

namespace {

// Passing a null new action makes sigaction a pure query, so the disposition under test is not
// disturbed.
void (*currentHandler(int sig))(int) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

// Record filled by the callback. It is reached through the sensor's user pointer, so it has to
// outlive the sensor's use by the loop.
struct BkSignalTestSigSeen {
  int calls = 0;
  BkWorld *world = nullptr;
  BkSensorSig *sensor = nullptr;
};

void bkSignalTestNoteSig(BkWorld *w, BkSensorSig *s) {
  BkSignalTestSigSeen *seen = static_cast<BkSignalTestSigSeen *>(s->mUserPtr);
  seen->calls++;
  seen->world = w;
  seen->sensor = s;
}

class BkSignalTest : public BkWorldTest {
 protected:
  // Dispositions belong to the process, not to the world, so those listed are put back for the
  // next test. The world is torn down first, while its handlers are still installed.
  void TearDown() override {
    BkWorldTest::TearDown();
    for (int sig : {SIGHUP, SIGINT, SIGPIPE, SIGUSR1, SIGUSR2, 40, 44}) signal(sig, SIG_DFL);
  }

  // The number is narrowed to uint8_t, so only 0 to 255 reach the registration unchanged. A
  // refused registration fails the test and yields a null sensor.
  BkSensorSig *addSig(int sig, BkSignalTestSigSeen *seen) {
    BkSensorSigOpt opt;
    EXPECT_EQ(bkRtn_SUCCESS, bkSensorSigOptSetDefault(&opt));
    opt.mHandleSig = bkSignalTestNoteSig;
    opt.mSig = (uint8_t)sig;
    opt.mUserPtr = seen;
    BkSensorSig *s = nullptr;
    EXPECT_EQ(bkRtn_SUCCESS, bkWorldRegister(world, &opt, &s));
    return s;
  }
};

TEST(BkSig2Str, Names) {
  struct Case {
    int sig;
    const char *name;
  };
  // Numbers inside 1 to 31 can be unnamed too (16, 20, 25), just like those outside it (0, 32, 64,
  // -3).
  const Case cases[] = {{1, "HUP"},      {13, "PIPE"},    {16, "UNKNOWN"}, {20, "UNKNOWN"},
                        {25, "UNKNOWN"}, {26, "VTALRM"},  {29, "IO"},      {31, "SYS"},
                        {0, "UNKNOWN"},  {32, "UNKNOWN"}, {64, "UNKNOWN"}, {-3, "UNKNOWN"}};
  for (const Case &c : cases) {
    // Eight bytes hold the longest expected text exactly: "UNKNOWN" is seven characters plus the
    // terminator.
    char buf[8];
    EXPECT_STREQ(c.name, bkSig2Str(c.sig, buf)) << c.sig;
    EXPECT_STREQ(c.name, bkSig2Str(c.sig, nullptr)) << c.sig;
  }
}

TEST_F(BkSignalTest, GlobalWorldInstallsTheDefaultHandling) {
  signal(SIGUSR1, SIG_IGN);  // a signal the world leaves alone keeps what it had
  makeWorld(true);
  struct Case {
    int sig;
    void (*handler)(int);
  };
  const Case cases[] = {
      {SIGHUP, BkWorld::sDoCleanUp},
      {SIGINT, BkWorld::sDoCleanUp},
      {SIGQUIT, BkWorld::sMakeCore},
      {SIGSEGV, BkWorld::sMakeCore},
      {SIGABRT, BkWorld::sMakeCore},
      {SIGSYS, BkWorld::sMakeCore},
      {SIGPIPE, BkWorld::sDoIgnore},
      {SIGTERM, SIG_DFL},
      {SIGCHLD, SIG_DFL},
      {SIGUSR1, SIG_IGN},
  };
  for (const Case &c : cases) EXPECT_EQ(c.handler, currentHandler(c.sig)) << c.sig;
  EXPECT_EQ(uFalse, world->sHoldingSignals);
  sigset_t now;
  // With a null set the first argument is ignored and the call only reads the current mask.
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_FALSE(sigismember(&now, SIGHUP));
}

TEST_F(BkSignalTest, SensorHandlerRunsInTheLoopNotInTheSignalHandler) {
  makeWorld(true);
  BkSignalTestSigSeen seen;
  BkSensorSig *s = addSig(SIGUSR1, &seen);
  // raise returns after the handler has run in this thread, so a count still at zero proves that
  // the handler did not call the sensor itself.
  raise(SIGUSR1);
  EXPECT_EQ(0, seen.calls);
  step();
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(world, seen.world);
  EXPECT_EQ(s, seen.sensor);
  EXPECT_EQ(BkWorld::sHandleSignal, currentHandler(SIGUSR1));

  unsigned char num = 0;
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorSigGetSigNum(s, &num));
  EXPECT_EQ(SIGUSR1, num);
  void *user = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkSensorSigGetUserPtr(s, &user));
  EXPECT_EQ(&seen, user);
  EXPECT_EQ(bkRtn_BADARG, bkSensorSigGetSigNum(nullptr, &num));

  ASSERT_EQ(bkRtn_SUCCESS, bkWorldUnregister(world, s));
  // The default action of SIGUSR1 would end the process, so getting past this line also shows that
  // unregistering did not restore it.
  raise(SIGUSR1);  // no sensor left: recorded and dropped
  step();
  EXPECT_EQ(1, seen.calls);
}

// Signals above 32 have their own bit: a sensor on 44 must not touch SIGUSR2 (44 - 32).
TEST_F(BkSignalTest, SignalsAbove32DoNotAliasLowerOnes) {
  makeWorld(true);
  BkSignalTestSigSeen high;
  addSig(44, &high);
  // Signal n uses bit n - 1, so 44 gives bit 43. The constant must be 64 bits wide; reduced modulo
  // 32, the shift would be 11, the bit of signal 12.
  EXPECT_EQ(uint64_t(1) << 43, world->sSignals);
  EXPECT_NE(BkWorld::sHandleSignal, currentHandler(SIGUSR2));
  raise(44);
  step();
  EXPECT_EQ(1, high.calls);
  EXPECT_NE(BkWorld::sHandleSignal, currentHandler(SIGUSR2));

  BkSensorSigOpt opt;
  bkSensorSigOptSetDefault(&opt);
  opt.mHandleSig = bkSignalTestNoteSig;
  BkSensorSig *s = nullptr;
  // The two values just outside the accepted range of 1 to 64.
  for (int bad : {0, 65}) {
    opt.mSig = (uint8_t)bad;
    EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, &opt, &s)) << bad;
  }
  EXPECT_EQ(nullptr, s);
}

TEST_F(BkSignalTest, OnlyTheGlobalWorldTakesSignalSensors) {
  makeWorld(true);
  BkWorldOpt opt;
  bkWorldOptSetDefault(bkWorld_Select, &opt);
  char name[] = "QALM";
  char *argv[] = {name, nullptr};
  BkWorld *second = nullptr;
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldInit(bkWorld_Select, 1, argv, opt, &second));
  // Takes ownership, so the second world is destroyed at the end of this body, before TearDown
  // removes the global one.
  std::unique_ptr<BkWorld> hold(second);
  BkSensorSigOpt sigOpt;
  bkSensorSigOptSetDefault(&sigOpt);
  sigOpt.mHandleSig = bkSignalTestNoteSig;
  sigOpt.mSig = SIGUSR2;
  BkSensorSig *s = nullptr;
  EXPECT_EQ(bkRtn_RLIMIT, bkWorldRegister(second, &sigOpt, &s));
  EXPECT_EQ(nullptr, s);
  // The refusal comes without side effects: no sensor is held and the handler stays at its
  // default.
  EXPECT_EQ(0u, second->sSigArray->mHoldNum);
  EXPECT_EQ(SIG_DFL, currentHandler(SIGUSR2));
  EXPECT_EQ(bkRtn_BADARG, bkWorldRegister(world, &sigOpt, nullptr));
}

TEST_F(BkSignalTest, HeldSignalsAreDeliveredOnRelease) {
  makeWorld(true);
  BkSignalTestSigSeen seen;
  addSig(SIGUSR1, &seen);
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldHoldSignals(world));
  // Holding does not nest: a second hold, or a second release, is refused rather than counted.
  EXPECT_EQ(bkRtn_BADSTATE, bkWorldHoldSignals(world));
  raise(SIGUSR1);
  step();
  EXPECT_EQ(0, seen.calls);
  ASSERT_EQ(bkRtn_SUCCESS, bkWorldReleaseSignals(world));
  EXPECT_EQ(bkRtn_BADSTATE, bkWorldReleaseSignals(world));
  step();
  EXPECT_EQ(1, seen.calls);
  EXPECT_EQ(bkRtn_BADARG, bkWorldHoldSignals(nullptr));
  EXPECT_EQ(bkRtn_BADARG, bkWorldReleaseSignals(nullptr));
}

// A signal that comes after the request was made still ends a wait without time limit.
TEST_F(BkSignalTest, SignalWakesAWaitWithoutTimeLimit) {
  // Run in a child because a lost wake-up would block here; the time limit turns that into a
  // failure. Codes 10 to 13 tell which step went wrong.
  qtest::ChildResult r = qtest::runInChild(
      [this]() {
        makeWorld(true);
        BkSignalTestSigSeen seen;
        addSig(SIGUSR1, &seen);
        BkFdsInfo info;
        bkWorldMakeRequest(world, &info);
        if (info.mSelect.mTimeout.tv_sec != 1000000) return 10;
        // The select of the wait would otherwise block for the no-timer timeout.
        raise(SIGUSR1);
        // The request was made before the raise, so only the byte in the wake-up pipe can make
        // this wait return with an event.
        bkWorldWaitForEvents(world, &info);
        if (info.mSelect.mEventNum < 1) return 11;
        bkWorldDispatchSensor(world, &info);
        // Dispatching the wake-up does not serve the signal; the next request does, which is why
        // the count changes only after it.
        if (seen.calls != 0) return 12;
        bkWorldMakeRequest(world, &info);
        return seen.calls == 1 ? 0 : 13;
      },
      5000);
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(0, r.exitCode);
}

// The wake-up pipe is read only after a wait found it readable: a pass that was not woken by
// it does not read it (every such read would find nothing), whatever the back-end.
TEST_F(BkSignalTest, WakePipeIsReadOnlyWhenTheWaitFoundItReady) {
  auto pending = [] {
    // Starts at -1 so that a failed query cannot pass for an empty pipe.
    int n = -1;
    EXPECT_EQ(0, ioctl(BkWorld::sWakeFd(), FIONREAD, &n));
    return n;
  };
  for (BkWorldType t : {bkWorld_Select, bkWorld_DevPoll, bkWorld_Poll}) {
    SCOPED_TRACE(t);
    type = t;
    makeWorld(true);
    BkSignalTestSigSeen seen;
    addSig(SIGUSR1, &seen);
    step();
    ASSERT_EQ(0, pending());
    raise(SIGUSR1);
    ASSERT_EQ(1, pending());
    // The signal is served at the top of the pass; its byte is left to the wait, which sees it.
    step();
    EXPECT_EQ(1, seen.calls);
    EXPECT_EQ(1, pending());
    // The next pass empties the pipe, and the one after that has nothing to read.
    step();
    EXPECT_EQ(0, pending());
    EXPECT_EQ(0, step());
    EXPECT_EQ(1, seen.calls);
    // Ends this pass's world before its record goes out of scope and the next back-end starts. The
    // fixture calls the same function again after the last pass, so it must bear repeated calls.
    BkWorldTest::TearDown();
  }
}

TEST_F(BkSignalTest, FirstBrokenPipeIsNotedThenIgnored) {
  makeWorld(true);
  raise(SIGPIPE);
  // Checked before any step: the handler itself switches the signal to ignored, so the second
  // raise no longer enters it.
  EXPECT_EQ(SIG_IGN, currentHandler(SIGPIPE));
  step();
  raise(SIGPIPE);
  step();
  EXPECT_EQ(SIG_IGN, currentHandler(SIGPIPE));
}

// ---- ending the process ----

void cleanRd(BkWorld *, BkSensorRdFd *s) { fputs(static_cast<const char *>(s->mUserPtr), stderr); }
// Writes to stderr because that is the stream a death test matches its pattern against.
void cleanWr(BkWorld *, BkSensorWrFd *s) { fputs(static_cast<const char *>(s->mUserPtr), stderr); }

class BkSignalDeathTest : public BkSignalTest {
 protected:
  Pipe a, b, c, d;
  // Clean-up runs read sensors before write sensors, and lower priorities first within each kind.
  // Registering wr1, wr0, rd1, rd0 must therefore still print rd0, rd1, wr0, wr1.
  void addCleanSensors() {
    // Registered against the expected order of the clean-up.
    addWr(a.wr, 1, nullptr, (void *)"[wr1]", cleanWr);
    addWr(b.wr, 0, nullptr, (void *)"[wr0]", cleanWr);
    addRd(c.rd, 1, nullptr, (void *)"[rd1]", cleanRd);
    addRd(d.rd, 0, nullptr, (void *)"[rd0]", cleanRd);
    addRd(d.rd, 0, nullptr, (void *)"", nullptr);  // no clean-up handler: skipped
  }
};

TEST_F(BkSignalDeathTest, HangUpAndInterruptEndWithStatusZeroAfterTheCleanUp) {
  // This style starts the test binary afresh for each death statement, so the child does not
  // inherit the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGHUP, SIGINT}) {
    // Status 3 appears only if the loop returns, so it cannot be mistaken for the expected 0.
    EXPECT_EXIT(
        {
          makeWorld(true);
          addCleanSensors();
          raise(sig);
          bkWorldRun(world);
          _exit(3);
        },
        ::testing::ExitedWithCode(0), "\\[rd0\\]\\[rd1\\]\\[wr0\\]\\[wr1\\]")
        << sig;
  }
}

TEST_F(BkSignalDeathTest, TerminateTakesTheSystemDefaultWithoutCleanUp) {
  // The child returns 3 only if it survives the raise; death by SIGTERM itself is what the parent
  // checks.
  qtest::ChildResult r = qtest::runInChild([this]() {
    makeWorld(true);
    addCleanSensors();
    raise(SIGTERM);
    return 3;
  });
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(SIGTERM, r.signal);
}

// The crash handler leaves the default action in place and sends the signal again.
TEST_F(BkSignalDeathTest, FatalSignalIsRaisedAgainWithItsDefaultAction) {
  for (int sig : {SIGABRT, SIGQUIT, SIGSEGV}) {
    qtest::ChildResult r = qtest::runInChild([this, sig]() {
      struct rlimit none = {0, 0};
      // These signals dump core by default, so the limit of zero keeps the child from leaving core
      // files behind.
      setrlimit(RLIMIT_CORE, &none);
      makeWorld(true);
      raise(sig);
      return 3;
    });
    // Had the handler merely returned, raise would return as well and the child would exit with 3
    // instead of dying by the signal.
    EXPECT_TRUE(r.signaled) << sig;
    EXPECT_EQ(sig, r.signal);
  }
}

}  // namespace
