// The world object, its creation and one pass of the loop: timeout, request sets, wait, timer
// and descriptor dispatch, and recovery from a failed wait.
#include "base/Bk/BkWorld.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkPoll.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"

// The first world bkWorldInit creates while none is set. Signals are served and the wake-up pipe
// is watched only by this one; its destructor sets the pointer back to null, so the next world
// created takes the place.
BkWorld *g_World = nullptr;

namespace {

// Start of every timeout; still this value after the timer step means "no time limit".
constexpr timeval kBkWorldNoTimerTout = {1000000, 999999};
// Entries in each map from descriptor to read sensor slot. The maps are indexed with descriptors
// found in an fd_set, so this must not fall below FD_SETSIZE.
constexpr uint32_t kFd2RdMapNum = 2048;
constexpr uint32_t kTimerForeverTrace = 100000;
constexpr uint32_t kTimerCountedTrace = 10000;

bool tvLess(const timeval &a, const timeval &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_usec < b.tv_usec);
}

bool tvEqual(const timeval &a, const timeval &b) {
  return a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
}

// Milliseconds in 32-bit arithmetic, as the late guard compares them.
uint32_t tvMs32(const timeval &tv) {
  // The product may overflow, but unsigned subtraction of two such values still gives the right
  // distance: times 50 ms apart differ by 50 even when one has wrapped and the other has not.
  return (uint32_t)tv.tv_sec * 1000u + (uint32_t)(tv.tv_usec / 1000);
}

// FD_SET and FD_ISSET reach outside the set for other values, so callers test this first. In the
// select path a sensor whose descriptor is too large is therefore skipped and not watched.
bool fdFits(int fd) { return fd >= 0 && fd < FD_SETSIZE; }

// A descriptor that select refuses because it is not open.
bool fdIsBad(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// Keeps the low 32 bits only, enough to match log lines but not to rebuild the pointer.
unsigned bkWorldPtrHex(const void *p) { return (unsigned)(uintptr_t)p; }

const char *worldTypeName(BkWorldType type) {
  switch (type) {
    case bkWorld_Select:
      return "Select";
    case bkWorld_Poll:
      return "Poll";
    case bkWorld_DevPoll:
      return "DevPoll";
  }
  return "unknown";
}

}  // namespace

// ---- time values ----

timeval operator-(const timeval &a, const timeval &b) {
  timeval r;
  r.tv_sec = a.tv_sec - b.tv_sec;
  r.tv_usec = a.tv_usec - b.tv_usec;
  // Brings tv_usec back into 0 to 999999, which tvLess and select rely on. For 5.100000 - 3.900000
  // the first result is 2 s and -800000 us, which becomes 1.200000.
  while (r.tv_usec < 0) {
    r.tv_usec += 1000000;
    r.tv_sec--;
  }
  while (r.tv_usec >= 1000000) {
    r.tv_usec -= 1000000;
    r.tv_sec++;
  }
  return r;
}

timeval operator+(const timeval &a, const timeval &b) {
  timeval r;
  r.tv_sec = a.tv_sec + b.tv_sec;
  r.tv_usec = a.tv_usec + b.tv_usec;
  while (r.tv_usec >= 1000000) {
    r.tv_usec -= 1000000;
    r.tv_sec++;
  }
  while (r.tv_usec < 0) {
    r.tv_usec += 1000000;
    r.tv_sec--;
  }
  return r;
}

timeval &operator-=(timeval &a, const timeval &b) { return a = a - b; }

timeval &operator+=(timeval &a, const timeval &b) { return a = a + b; }

// Writes the local time as MMDD_HHMMSS_uuuuuu, or without the month and day when isAll is false. A
// null tVal means the present time. The caller must provide 19 or 14 bytes, as no size is passed.
BkRtn bkUtilGetTimeStr(char *buf, timeval *tVal, Boolean isAll) {
  if (!buf) return bkRtn_BADARG;
  timeval now;
  if (!tVal) {
    bkClockGetTimeOfDay(&now);
    tVal = &now;
  }
  time_t secs = tVal->tv_sec;
  struct tm tmv;
  memset(&tmv, 0, sizeof(tmv));
  localtime_r(&secs, &tmv);
  // The caller's buffer holds the stamp and its zero: 19 bytes long form, 14 short form.
  char tmp[96];
  size_t cap;
  if (isAll) {
    snprintf(tmp, sizeof(tmp), "%02d%02d_%02d%02d%02d_%06ld", tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec, (long)tVal->tv_usec);
    cap = 19;
  } else {
    snprintf(tmp, sizeof(tmp), "%02d%02d%02d_%06ld", tmv.tm_hour, tmv.tm_min, tmv.tm_sec,
             (long)tVal->tv_usec);
    cap = 14;
  }
  size_t len = strlen(tmp);
  // Cuts a stamp that came out longer, for example from a tv_usec of more than six digits, so that
  // the write stays within the promised size.
  if (len > cap - 1) len = cap - 1;
  memcpy(buf, tmp, len);
  buf[len] = '\0';
  return bkRtn_SUCCESS;
}

// ---- descriptor-set helpers ----

void BkFdSetCheck::mInit(fd_set *fdSet) {
  // The set is not copied: it must outlive the walk, and bits changed meanwhile are seen. -1 means
  // that nothing has been returned yet.
  mFdMask = reinterpret_cast<const uint64_t *>(fdSet);
  mFmIdx = -1;
  mFcIdx = 0;
  mFbIdx = 0;
}

// Returns the descriptors of the set in rising order, then -2, and keeps returning -2 until the
// next mInit. Descriptor 75 is found in word 1, byte 1, bit 3, since 64 + 8 + 3 = 75; the next
// call goes on at bit 4.
int BkFdSetCheck::mNext() {
  if (mFmIdx == -2 || !mFdMask) return -2;
  // Position of the first candidate: just after the descriptor returned last.
  uint32_t word, byte, bit;
  if (mFmIdx < 0) {
    word = 0;
    byte = 0;
    bit = 0;
  } else {
    word = (uint32_t)mFmIdx;
    byte = mFcIdx;
    bit = mFbIdx + 1;
    // Carries past the end of a byte and then of a word: after descriptor 63 (word 0, byte 7, bit
    // 7) the search goes on at word 1, byte 0, bit 0.
    if (bit == 8) {
      bit = 0;
      byte++;
    }
    if (byte == 8) {
      byte = 0;
      word++;
    }
  }
  // 16 words of 64 bits cover 1024 descriptors. Empty words and bytes are skipped whole, so a
  // sparse set costs little.
  for (; word < 16; word++, byte = 0, bit = 0) {
    uint64_t w = mFdMask[word];
    if (w == 0) continue;
    for (; byte < 8; byte++, bit = 0) {
      unsigned b = (unsigned)((w >> (byte * 8)) & 0xFF);
      if (b == 0) continue;
      for (; bit < 8; bit++) {
        if (b & (1u << bit)) {
          mFmIdx = (int32_t)word;
          mFcIdx = byte;
          mFbIdx = bit;
          return (int)(word * 64 + byte * 8 + bit);
        }
      }
    }
  }
  mFmIdx = -2;
  return -2;
}

void makeFdsetBitwiseOR(unsigned char *par, unsigned char *src, int sz) {
  for (int i = 0; i < sz; i++) par[i] |= src[i];
}

// ---- crash stack tracer (its path only; the tracing itself lives elsewhere) ----

BkStackTrace::BkStackTrace(int argc, char **argv) {
  // An empty name means failure, and create checks for it. A relative argv[0] is joined to the
  // working directory of this moment, so the object has to be made before the program changes
  // directory.
  mExecutableFileName[0] = '\0';
  if (argc <= 0 || !argv || !argv[0] || argv[0][0] == '\0') return;
  size_t cap = sizeof(mExecutableFileName);
  if (argv[0][0] == '/') {
    // A path that does not fit stays empty rather than naming another file.
    if (strlen(argv[0]) < cap) memcpy(mExecutableFileName, argv[0], strlen(argv[0]) + 1);
    return;
  }
  char cwd[256];
  if (!getcwd(cwd, sizeof(cwd))) return;
  int n = snprintf(mExecutableFileName, cap, "%s/%s", cwd, argv[0]);
  // snprintf returns the length it needed; a cut path would name another file, so it is emptied.
  if (n < 0 || (size_t)n >= cap) mExecutableFileName[0] = '\0';
}

// Returns null both when memory runs out and when no path could be formed. The BkWorld constructor
// then stays invalid and bkWorldInit fails.
BkStackTrace *BkStackTrace::create(int argc, char **argv) {
  BkStackTrace *trace = new (std::nothrow) BkStackTrace(argc, argv);
  if (!trace) return nullptr;
  if (trace->mExecutableFileName[0] == '\0') {
    delete trace;
    return nullptr;
  }
  ULOG(APP, CRIT, "BkStackTrace::create: initialize OK! exec[%s]", trace->mExecutableFileName);
  return trace;
}

// ---- creation ----

BkWorld::BkWorld(int argc, char **argv)
    : mType(bkWorld_Select),
      eventTime{0, 0},
      running(uFalse),
      progName(nullptr),
      world(this),
      mIsValid(uFalse),
      sSensorPoll(nullptr),
      sPollFdEvtFn(nullptr),
      sInvNum(0),
      sIsDisplaySelTime(uFalse),
      sDispatchNum(0),
      sTimerArray(nullptr),
      sRdFdArray{nullptr, nullptr},
      sRdFdMaxFd(0),
      sRdFdRedoFds(uFalse),
      sWrFdArray{nullptr, nullptr},
      sWrFdEnableArray{nullptr, nullptr},
      sWrFdMaxFd(0),
      sWrFdRedoFds(uFalse),
      sSigArray(nullptr),
      sSignals(0),
      sHoldingSignals(uFalse),
      sIsInvokedSig(uFalse),
      sInvokedSigId(0),
      sStEnFdArray{nullptr, nullptr},
      sStEnFdMaxFd(0),
      sStEnFdRedoFds(uFalse),
      sStDiFdArray{nullptr, nullptr},
      sIsUseStFd(uFalse),
      sFd2RdArrayIdxArray{nullptr, nullptr},
      sFd2RdArrayIdxArrayMaxNum(0),
      sFd2RdArrayIdxArrayHoldNum{0, 0},
      sSensorDevPoll(nullptr),
      mStackTrace(nullptr),
      mMTmEntity(nullptr),
      sTimerRegSeq(0) {
  FD_ZERO(&sRdFdBits);
  FD_ZERO(&sWrFdBits);
  FD_ZERO(&sStEnFdBits);
  sigemptyset(&sSigMask);
  if (argc > 0 && argv && argv[0]) {
    const char *slash = strrchr(argv[0], '/');
    // strdup allocates with malloc, which is why the destructor uses free and not delete. Only the
    // part after the last slash is kept.
    progName = strdup(slash ? slash + 1 : argv[0]);
  }
  // Leaves mIsValid false, the only sign of failure a constructor can give here; bkWorldInit tests
  // it. The arrays are made later, in init.
  if (!progName) return;
  mStackTrace = BkStackTrace::create(argc, argv);
  if (mStackTrace) {
    running = uFalse;
    mIsValid = uTrue;
  }
}

BkWorld::~BkWorld() {
  // The wheels unregister their timer sensors: they go while the arrays are still there.
  // After a clean-up the sensors are gone with the arrays and the wheels are left alone.
  if (sTimerArray) delete mMTmEntity;
  mMTmEntity = nullptr;
  delete sTimerArray;
  delete sSigArray;
  for (int p = 0; p < 2; p++) {
    delete sRdFdArray[p];
    delete sWrFdArray[p];
    delete sWrFdEnableArray[p];
    delete sStEnFdArray[p];
    delete sStDiFdArray[p];
    delete[] sFd2RdArrayIdxArray[p];
  }
  delete sSensorPoll;
  delete sSensorDevPoll;
  delete mStackTrace;
  free(progName);
  // Only the world that holds the global place gives up the signals; deleting another world leaves
  // them working.
  if (g_World == this) {
    g_World = nullptr;
    sForgetSignals();
  }
}

Boolean BkWorld::init(Boolean isUseSignalHandler, unsigned maxEleNum0, unsigned growNum0,
                      unsigned maxEleNum1, unsigned growNum1, unsigned dispatchNum,
                      Boolean isUseStFdHandler, Boolean isDisplaySelTime, int maxPollFdVal) {
  // On failure, what has been made so far stays in the members for the destructor to free. A world
  // whose init returned uFalse must be deleted, not run.
  running = uTrue;
  bool ok = true;
  // Notes a failure but still returns the array, so that even an invalid one is stored and freed
  // later. The check of ok can then wait until the whole group has been made.
  auto made = [&ok](auto *array) {
    if (!array || !array->mIsValid) ok = false;
    return array;
  };
  sTimerArray = made(new (std::nothrow) BkSensorTimerArray(maxEleNum0, growNum0));
  sRdFdArray[0] = made(new (std::nothrow) BkSensorRdFdArray(maxEleNum0, growNum0));
  sWrFdArray[0] = made(new (std::nothrow) BkSensorWrFdArray(maxEleNum0, growNum0));
  sWrFdEnableArray[0] = made(new (std::nothrow) BkSensorEnableArray(maxEleNum0, growNum0));
  sRdFdArray[1] = made(new (std::nothrow) BkSensorRdFdArray(maxEleNum1, growNum1));
  sWrFdArray[1] = made(new (std::nothrow) BkSensorWrFdArray(maxEleNum1, growNum1));
  sWrFdEnableArray[1] = made(new (std::nothrow) BkSensorEnableArray(maxEleNum1, growNum1));
  sSigArray = made(new (std::nothrow) BkSensorSigArray(65, 10));
  // -1 means no descriptor at all, so that nfds, the highest plus one, becomes 0.
  sRdFdMaxFd = -1;
  sWrFdMaxFd = -1;
  FD_ZERO(&sRdFdBits);
  FD_ZERO(&sWrFdBits);
  sRdFdRedoFds = uFalse;
  sWrFdRedoFds = uFalse;
  if (!ok) {
    ULOG(APP, CRIT, "<%s> : new sensor array fail. err(%u:%s)", __func__, ENOMEM, strerror(ENOMEM));
    return uFalse;
  }

  // g_World must already be set at this point, which is why bkWorldInit assigns it before calling
  // init.
  if (isUseSignalHandler && this == g_World) sInitSignals();

  sDispatchNum = dispatchNum;
  bkClockGetTimeOfDay(&eventTime);
  if ((g_logLev & ulog::DEB3) && (g_procMask & ulog::LIBBK)) {
    char stamp[32];
    bkUtilGetTimeStr(stamp, &eventTime, uFalse);
    ULOG(LIBBK, DEB3, "init eventTime(%s)", stamp);
  }

  if (isUseStFdHandler) {
    sStEnFdArray[0] = made(new (std::nothrow) BkSensorStFdArray(maxEleNum0, growNum0));
    sStDiFdArray[0] = made(new (std::nothrow) BkSensorStFdArray(maxEleNum0, growNum0));
    sStEnFdArray[1] = made(new (std::nothrow) BkSensorStFdArray(maxEleNum1, growNum1));
    sStDiFdArray[1] = made(new (std::nothrow) BkSensorStFdArray(maxEleNum1, growNum1));
    if (!ok) {
      ULOG(APP, CRIT, "<%s> : new St sensor array fail. err(%u:%s)", __func__, ENOMEM,
           strerror(ENOMEM));
      return uFalse;
    }
    sIsUseStFd = uTrue;
  } else {
    sIsUseStFd = uFalse;
  }
  sStEnFdRedoFds = uFalse;
  sIsDisplaySelTime = isDisplaySelTime;

  if (maxPollFdVal >= 1) {
    sSensorDevPoll = new (std::nothrow) BkSensorDevPoll(this, maxPollFdVal);
    if (!sSensorDevPoll) {
      ULOG(APP, CRIT, "sSensorDevPoll = new BkSensorDevPoll(%d) Fail", maxPollFdVal);
      return uFalse;
    }
    // An unusable back-end is no failure: it is dropped and the world goes on with select, as a
    // null sSensorDevPoll steers each later choice. Only running out of memory for the object ends
    // init.
    if (!sSensorDevPoll->mIsValid) {
      ULOG(APP, CRIT, "sSensorDevPoll->mIsValid is uFalse. maxFd(%d)", maxPollFdVal);
      delete sSensorDevPoll;
      sSensorDevPoll = nullptr;
    }
  }
  sFd2RdArrayIdxArrayHoldNum[0] = 0;
  sFd2RdArrayIdxArrayHoldNum[1] = 0;
  if (sSensorDevPoll) {
    sFd2RdArrayIdxArrayMaxNum = 0;
    return uTrue;
  }
  // One map per priority, needed only by the select path. -1 marks a descriptor without a read
  // sensor, so the entries must be filled before the first lookup.
  sFd2RdArrayIdxArrayMaxNum = kFd2RdMapNum;
  for (int p = 0; p < 2; p++) {
    sFd2RdArrayIdxArray[p] = new (std::nothrow) int32_t[kFd2RdMapNum];
    if (!sFd2RdArrayIdxArray[p]) {
      ULOG(APP, CRIT, "<%s> : new fd map fail. err(%u:%s)", __func__, ENOMEM, strerror(ENOMEM));
      return uFalse;
    }
    for (uint32_t i = 0; i < kFd2RdMapNum; i++) sFd2RdArrayIdxArray[p][i] = -1;
    sFd2RdArrayIdxArrayHoldNum[p] = 0;
  }
  return uTrue;
}

BkRtn bkWorldOptSetDefault(BkWorldType type, BkWorldOpt *opt) {
  if (!opt) {
    ULOG(LIBBK, MIN, "bkWorldOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  if (type < bkWorld_Select || type > bkWorld_DevPoll) {
    ULOG(LIBBK, MIN, "bkWorldOptSetDefault : unknown type[%u]", (unsigned)type);
    return bkRtn_BADVAL;
  }
  opt->mIsUseSignalHandler = uTrue;
  opt->mMaxEleNum0 = 256;
  opt->mGrowNum0 = 10;
  opt->mMaxEleNum1 = 256;
  opt->mGrowNum1 = 10;
  opt->mDispatchNum = 100;
  opt->mIsUseStFdHandler = uFalse;
  opt->mIsDisplaySelTime = uFalse;
  // Select has no use for the limit: bkWorldInit passes 0 to init for that type, whatever the
  // options say.
  opt->mMaxPollFdVal = type == bkWorld_Select ? 0 : 256;
  opt->mPollFdEvtFn = nullptr;
  return bkRtn_SUCCESS;
}

// Creates the world, claims g_World if it is free, and sets up the arrays for the type. *newWorld
// is written only on success. A caller who gets an error has nothing to free, since the half-made
// world is deleted here.
BkRtn bkWorldInit(BkWorldType type, int argc, char **argv, BkWorldOpt opt, BkWorld **newWorld) {
  if (argc == 0 || !argv || !newWorld) {
    ULOG(LIBBK, MIN, "bkWorldInit : invalid input (%u, %p, %p)", (unsigned)argc, (void *)argv,
         (void *)newWorld);
    return bkRtn_BADARG;
  }
  BkWorld *w = new (std::nothrow) BkWorld(argc, argv);
  if (!w || !w->mIsValid) {
    ULOG(APP, CRIT, "bkWorldInit : new BkWorld() Fail");
    delete w;
    return bkRtn_BADARG;
  }
  // On a later failure the destructor takes this back, so the global pointer does not outlive the
  // world.
  if (!g_World) g_World = w;
  switch (type) {
    case bkWorld_Select:
    case bkWorld_DevPoll:
      if (!w->init(opt.mIsUseSignalHandler, opt.mMaxEleNum0, opt.mGrowNum0, opt.mMaxEleNum1,
                   opt.mGrowNum1, opt.mDispatchNum, opt.mIsUseStFdHandler, opt.mIsDisplaySelTime,
                   type == bkWorld_DevPoll ? opt.mMaxPollFdVal : 0)) {
        ULOG(APP, CRIT, "bkWorldInit : world->init() Fail");
        delete w;
        return bkRtn_BADVAL;
      }
      break;
    case bkWorld_Poll:
      if (!w->sInitPoll(opt.mIsUseSignalHandler, opt.mMaxEleNum0, opt.mGrowNum0, opt.mMaxEleNum1,
                        opt.mGrowNum1, opt.mDispatchNum, opt.mIsUseStFdHandler,
                        opt.mIsDisplaySelTime, opt.mMaxPollFdVal, opt.mPollFdEvtFn)) {
        ULOG(APP, CRIT, "bkWorldInit : world->sInitPoll() Fail");
        delete w;
        return bkRtn_BADVAL;
      }
      break;
    default:
      ULOG(APP, CRIT, "bkWorldInit : unknown type[%u]", (unsigned)type);
      delete w;
      return bkRtn_BADVAL;
  }
  w->mType = type;
  ULOG(APP, CRIT, "bkWorldInit : type[%s] OK", worldTypeName(type));
  *newWorld = w;
  return bkRtn_SUCCESS;
}

// Blocks the caller until the loop is stopped; bkRtn_SUCCESS then means that it ran and ended.
BkRtn bkWorldRun(BkWorld *world) {
  if (!world) {
    ULOG(APP, CRIT, "bkWorldRun : invalid input");
    return bkRtn_BADARG;
  }
  if (world->mType == bkWorld_Poll) {
    world->sRunPoll();
    return bkRtn_SUCCESS;
  }
  if (world->mType != bkWorld_Select && world->mType != bkWorld_DevPoll) return bkRtn_BADVAL;
  world->run();
  return bkRtn_SUCCESS;
}

BkRtn bkWorldGetEventTime(BkWorld *world, timeval *eventTime) {
  if (!world || !eventTime) {
    ULOG(LIBBK, MIN, "bkWorldGetEventTime : null input[%p,%p]", (void *)world, (void *)eventTime);
    return bkRtn_BADARG;
  }
  *eventTime = world->eventTime;
  return bkRtn_SUCCESS;
}

// Hands out the address of the flag itself, valid only while the world lives. Setting it to uFalse
// ends run at its next check; setting it before run has no effect, because run starts by making it
// uTrue.
BkRtn bkWorldGetRunningFlag(BkWorld *world, Boolean **running) {
  if (!world || !running) {
    ULOG(LIBBK, MIN, "bkWorldGetRunningFlag : null input[%p,%p]", (void *)world, (void *)running);
    return bkRtn_BADARG;
  }
  *running = &world->running;
  return bkRtn_SUCCESS;
}

// ---- one pass ----

void BkWorld::run() {
  running = uTrue;
  while (running == uTrue) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    timeval tout = kBkWorldNoTimerTout;
    sMakeSelectRequest(&rd, &wr, &ex, &tout, uTrue);
    // A signal served at the top of the pass may have stopped the loop.
    if (running != uTrue) break;
    // An untouched start value means that no timer is running, so the wait gets no limit. A zero
    // timeout differs from it and only looks for what is ready.
    timeval *ptout = tvEqual(tout, kBkWorldNoTimerTout) ? nullptr : &tout;
    int rcvNum = sSelect(sRequestMaxFd() + 1, &rd, &wr, &ex, ptout);
    if (rcvNum < 0) {
      // Copied first, because the log call may change errno before the cases below are told apart.
      int err = errno;
      ULOG(LIBBK, DEB3, "select rcvNum -1 (%d,%s)", err, strerror(err));
      // A signal ended the wait. It is served at the top of the next pass, when the request is
      // built.
      if (err == EINTR) continue;
      // With the epoll back-end, any error other than an interrupt goes to recovery; with select
      // only EBADF does, as that is the case where a descriptor can be singled out.
      if (sSensorDevPoll) {
        sSelectError(&rd, &wr, &ex);
      } else if (err == EBADF) {
        sSelectError(&rd, &wr, &ex);
      } else {
        // Nothing to blame on a descriptor: try again in the next pass.
        ULOG(APP, MAJ, "<%s> : select(%d) fail. err(%u:%s)", __func__, sRequestMaxFd() + 1, err,
             strerror(err));
      }
      continue;
    }
    sDispatchSensors(&rd, &wr, &ex, &tout, rcvNum);
  }
}

// Signals come before the timers and the sets, so what a signal handler changes already counts in
// this pass.
void BkWorld::sMakeSelectRequestSigNTime(timeval *tout) {
  if (this == g_World) sServeSignals();
  // Until the first dispatch nothing else refreshes eventTime; after that the timer dispatch does.
  if (sInvNum == 0) bkClockGetTimeOfDay(&eventTime);
  if (sTimerArray && sTimerArray->mHoldNum > 0) sMakeSelectRequestSensorTimers(tout);
  // Raises a wait below one millisecond to a full one: 300 us becomes 1000 us, so such a timer can
  // fire up to 700 us late. Zero stays zero, and overdue timers are not held back.
  if (tout->tv_sec == 0 && tout->tv_usec > 0 && tout->tv_usec < 1000) tout->tv_usec = 1000;
  // Must come last, as it overrides timers and rounding. A pending read sensor needs no readiness
  // from the system, so waiting would only delay its call.
  if (!sRdPending.empty()) *tout = {0, 0};
}

void BkWorld::sMakeSelectRequestSensorTimers(timeval *tout) {
  bkClockGetTimeOfDay(&eventTime);
  if (!sTimerArray) return;
  // Slots below mMaxEleId may be free, hence the mIsUsed test in this and the other walks over the
  // sensor arrays.
  for (uint32_t i = 0; i < sTimerArray->mMaxEleId; i++) {
    BkSensorTimerArrayEle *ele = sTimerArray->mArray[i];
    if (!ele->mIsUsed) continue;
    BkSensorTimer *t = &ele->mObj;
    if (!t->mEnabled) continue;
    // One overdue timer is enough to forbid waiting, so the rest need not be looked at.
    if (tvLess(t->mNextTo, eventTime)) {
      tout->tv_sec = 0;
      tout->tv_usec = 0;
      return;
    }
    timeval diff = t->mNextTo - eventTime;
    // A timer further away than its guard can only come from a clock set back. With a guard of 5 s
    // and mNextTo at 100, a clock that fell to 40 gives a distance of 60, so the timer moves to 40
    // plus its reload time.
    if (sInvNum != 0 && tvLess(t->mGuardTimeVal, diff)) {
      // The clock went back: pull the timer in instead of waiting out the jump.
      timeval pre = t->mNextTo;
      t->mNextTo = eventTime + t->mReloadTimeVal;
      t->mIsAdjust = 1;
      if ((g_logLev & ulog::DEB3) && (g_procMask & ulog::LIBBK)) {
        char preStr[32], posStr[32];
        bkUtilGetTimeStr(preStr, &pre, uFalse);
        bkUtilGetTimeStr(posStr, &t->mNextTo, uFalse);
        ULOG(LIBBK, DEB3, "TimeBack, Pre(%s) Pos(%s)", preStr, posStr);
      }
      diff = t->mNextTo - eventTime;
    }
    // Keeps the smallest distance, so the wait ends when the first timer is due.
    if (tvLess(diff, *tout)) *tout = diff;
  }
}

// The read set is kept in sRdFdBits between passes and rebuilt only when sRdFdRedoFds is set. Code
// that adds, removes or switches a read sensor must set that flag, or the change is not seen.
void BkWorld::sMakeSelectRequestRdFds(fd_set *rd, Boolean isFdSetNoBits) {
  if (sRdFdRedoFds) {
    sRdFdRedoFds = uFalse;
    sRdFdMaxFd = -1;
    FD_ZERO(&sRdFdBits);
    for (int p = 0; p < 2; p++) {
      BkSensorRdFdArray *arr = sRdFdArray[p];
      if (!arr) continue;
      for (uint32_t i = 0; i < arr->mMaxEleId; i++) {
        BkSensorRdFdArrayEle *ele = arr->mArray[i];
        if (!ele->mIsUsed || !ele->mObj.mEnabled || !fdFits(ele->mObj.mFd)) continue;
        FD_SET(ele->mObj.mFd, &sRdFdBits);
        if (ele->mObj.mFd > sRdFdMaxFd) sRdFdMaxFd = ele->mObj.mFd;
      }
    }
    if (sIsUseStFd) {
      // Bring the St set up to date first, so that a disabled St sensor leaves the read set.
      fd_set scratch;
      // The scratch result is thrown away; the call is made for its effect on sStEnFdBits, which
      // is merged next.
      FD_ZERO(&scratch);
      sMakeSelectRequestStFds(&scratch);
      makeFdsetBitwiseOR((unsigned char *)&sRdFdBits, (unsigned char *)&sStEnFdBits,
                         sizeof(fd_set));
    }
  }
  // Either replaces what rd holds or adds to it, for a caller that has already put its own
  // descriptors in.
  if (isFdSetNoBits)
    *rd = sRdFdBits;
  else
    makeFdsetBitwiseOR((unsigned char *)rd, (unsigned char *)&sRdFdBits, sizeof(fd_set));
}

// Works like the read set, but walks the enable array, whose entries are slot numbers in the write
// sensor array. Only sensors listed there are watched for writing.
void BkWorld::sMakeSelectRequestWrFds(fd_set *wr, Boolean isFdSetNoBits) {
  if (sWrFdRedoFds) {
    sWrFdRedoFds = uFalse;
    sWrFdMaxFd = -1;
    FD_ZERO(&sWrFdBits);
    for (int p = 0; p < 2; p++) {
      BkSensorEnableArray *en = sWrFdEnableArray[p];
      BkSensorWrFdArray *arr = sWrFdArray[p];
      if (!en || !arr) continue;
      for (uint32_t i = 0; i < en->mMaxEleId; i++) {
        BkSensorEnableArrayEle *ee = en->mArray[i];
        if (!ee->mIsUsed) continue;
        uint32_t wid = ee->mObj;
        // A listed slot may be out of range or free by now, so it is checked before the sensor is
        // touched.
        if (wid >= arr->mMaxEleNum || !arr->mArray[wid]->mIsUsed) continue;
        BkSensorWrFd *s = &arr->mArray[wid]->mObj;
        if (!s->mEnabled || !fdFits(s->mFd)) continue;
        FD_SET(s->mFd, &sWrFdBits);
        if (s->mFd > sWrFdMaxFd) sWrFdMaxFd = s->mFd;
      }
    }
  }
  if (isFdSetNoBits)
    *wr = sWrFdBits;
  else
    makeFdsetBitwiseOR((unsigned char *)wr, (unsigned char *)&sWrFdBits, sizeof(fd_set));
}

// Always adds to rd and never replaces it, since St sensors share the read set with the read
// sensors. Without St handling it does nothing.
void BkWorld::sMakeSelectRequestStFds(fd_set *rd) {
  if (!sIsUseStFd) return;
  if (sStEnFdRedoFds) {
    sStEnFdRedoFds = uFalse;
    sStEnFdMaxFd = -1;
    FD_ZERO(&sStEnFdBits);
    for (int p = 0; p < 2; p++) {
      BkSensorStFdArray *arr = sStEnFdArray[p];
      if (!arr) continue;
      for (uint32_t i = 0; i < arr->mMaxEleId; i++) {
        BkSensorStFdArrayEle *ele = arr->mArray[i];
        if (!ele->mIsUsed || !ele->mObj.mEnabled || !fdFits(ele->mObj.mFd)) continue;
        FD_SET(ele->mObj.mFd, &sStEnFdBits);
        if (ele->mObj.mFd > sStEnFdMaxFd) sStEnFdMaxFd = ele->mObj.mFd;
      }
    }
  }
  makeFdsetBitwiseOR((unsigned char *)rd, (unsigned char *)&sStEnFdBits, sizeof(fd_set));
}

void BkWorld::makeSelectRequest(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout,
                                Boolean isFdSetNoBits) {
  (void)ex;  // the exception set stays empty
  // Goes first, because a signal handler may change sensors and raise the redo flags that the
  // following calls act on.
  sMakeSelectRequestSigNTime(tout);
  sMakeSelectRequestRdFds(rd, isFdSetNoBits);
  sMakeSelectRequestWrFds(wr, isFdSetNoBits);
  sMakeSelectRequestStFds(rd);
  // The wake-up pipe is put into the request alone and not into the kept bits, so it belongs to no
  // sensor array.
  int wake = this == g_World ? sWakeFd() : -1;
  if (fdFits(wake)) FD_SET(wake, rd);
}

void BkWorld::sMakeSelectRequest(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout,
                                 Boolean isFdSetNoBits) {
  if (sSensorDevPoll) {
    // The epoll set is kept by the back-end: only the signals and the timeout are needed.
    sMakeSelectRequestSigNTime(tout);
    return;
  }
  makeSelectRequest(rd, wr, ex, tout, isFdSetNoBits);
}

// The highest descriptor in the request, or -1 if there is none. The kept maximum of each kind is
// used, so this must run after the request has been built.
int BkWorld::sRequestMaxFd() const {
  int maxFd = sRdFdMaxFd;
  if (sWrFdMaxFd > maxFd) maxFd = sWrFdMaxFd;
  if (sIsUseStFd && sStEnFdMaxFd > maxFd) maxFd = sStEnFdMaxFd;
  int wake = this == g_World ? sWakeFd() : -1;
  if (wake > maxFd) maxFd = wake;
  return maxFd;
}

// Returns the number of ready descriptors, 0 on timeout or -1 with errno set. With the epoll
// back-end the sets are not used.
int BkWorld::sSelect(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout) {
  if (sSensorDevPoll) return sSensorDevPoll->mWaitForEvents(tout);
  return select(nfds, rd, wr, ex, tout);
}

// ---- dispatch ----

void BkWorld::sDispatchSensorTimers() {
  BkWorldPass pass(this);
  if (sInvNum == 0) sInvNum = 1;
  // One clock reading serves the whole walk: a slow handler does not make later timers due until
  // the next pass.
  bkClockGetTimeOfDay(&eventTime);
  if (!sTimerArray || sTimerArray->mHoldNum == 0) return;
  uint32_t fired = 0;
  for (uint32_t i = 0; i < sTimerArray->mMaxEleId; i++) {
    BkSensorTimerArrayEle *ele = sTimerArray->mArray[i];
    if (!ele->mIsUsed) continue;
    BkSensorTimer *t = &ele->mObj;
    if (!t->mEnabled || tvLess(eventTime, t->mNextTo)) continue;

    uint32_t late = tvMs32(eventTime) - tvMs32(t->mNextTo);
    if (t->mRemainNum != 0) {
      ULOG(LIBBK, INFO,
           "<sDispatchSensorTimers> sensorTimer->mReload(%u) sensorTimer->mRemainNum(%u) "
           "sensorTimer->mRepeatNum(%u) sensorTimer->mReloadTimerVal(%u.%u) "
           "sTimerArray->mMaxEleId(%u)diffTimer(%u) sensorTimer->mMinGuardTime(%u)"
           "sensorTimer->mNextTo(%u,%u)eventTime(%u,%u)",
           t->mReload, t->mRemainNum, t->mRepeatNum, (unsigned)t->mReloadTimeVal.tv_sec,
           (unsigned)t->mReloadTimeVal.tv_usec, sTimerArray->mMaxEleId, late, t->mMinGuardTime,
           (unsigned)t->mNextTo.tv_sec, (unsigned)t->mNextTo.tv_usec, (unsigned)eventTime.tv_sec,
           (unsigned)eventTime.tv_usec);
    }
    // The normal step counts from the planned time and so does not drift. With a reload of 1 s, a
    // guard of 500 ms and a planned time of 10.0, firing at 10.2 gives 11.0; firing at 13.4 is
    // 3400 ms late and gives 14.4 instead of several calls in a row.
    if (late > t->mMinGuardTime)
      t->mNextTo = eventTime + t->mReloadTimeVal;  // missed firings are dropped
    else
      t->mNextTo = t->mNextTo + t->mReloadTimeVal;

    // The handler may unregister this timer and a registration may reuse the slot: what
    // follows the call applies only to the registration that was called.
    const uint32_t regNum = t->mRegNum;
    // Next time and remaining count are settled before the call, so the handler sees the new
    // values and a change it makes is kept.
    const bool forever = t->mRepeatNum == 0;
    if (!forever) t->mRemainNum--;
    if (t->mHandleTimer) {
      t->mHandleTimer(this, t);
    } else {
      uint32_t inv = sInvNum++;
      ULOG(APP, CRIT, "ERROR:Tm[%x] Inv[%d] NULL", bkWorldPtrHex(t), (int)inv);
    }
    // Looked up again by index, because the slot may now be free or hold another timer. Free or
    // with another mRegNum means that the old timer is gone and nothing more is done to it.
    ele = sTimerArray->mArray[i];
    const bool same = ele->mIsUsed && ele->mObj.mRegNum == regNum;
    if (same) {
      t = &ele->mObj;
      t->mIsAdjust = 0;
      // That was the last of the counted firings, so the slot is released here; the handler need
      // not unregister the timer.
      if (!forever && t->mRemainNum == 0) {
        if (sTimerArray->mReset(i)) {
          ULOG(LIBBK, INFO, "BkSensorTimer[%x,%d] sUnregister", bkWorldPtrHex(t), (int)i);
        } else {
          ULOG(APP, CRIT, "ERROR:BkSensorTimer[%x,%d] sUnregister err(%s)", bkWorldPtrHex(t),
               (int)i, errorData.string);
        }
      }
    }
    fired++;
    // Only writes a log line after a very large number of firings within one pass, then counts
    // from zero again; it does not end the walk.
    if (fired >= (forever ? kTimerForeverTrace : kTimerCountedTrace)) {
      uint32_t inv = sInvNum++;
      ULOG(LIBBK, INFO, "Tm[%x] Id(%d) Inv[%d]", bkWorldPtrHex(t), (int)i, (int)inv);
      fired = 0;
    }
  }
}

namespace {

// Calls the handler of one ready descriptor sensor, or logs its absence; either counts.
template <typename S, typename H>
void serveFd(BkWorld *w, S *s, H handler, const char *tag) {
  // A sensor that is both ready and pending is called once, not twice. It is cleared before the
  // handler runs, so a new request made by the handler survives.
  if constexpr (std::is_same_v<S, BkSensorRdFd>) w->sClearRdPending(s);
  uint32_t inv = w->sInvNum++;
  if (handler) {
    ULOG(LIBBK, INFO, "%s[%x] Id(%d) fd(%d) Inv[%d]", tag, bkWorldPtrHex(s), (int)s->mId, s->mFd,
         (int)inv);
    // The handler may unregister its own sensor, so s is not used after this call.
    handler(w, s);
  } else {
    ULOG(APP, CRIT, "ERROR:%s[%x] Inv[%d]", tag, bkWorldPtrHex(s), (int)inv);
  }
}

// Ends one group's walk when the cap is passed or as many sensors were served as the wait
// reported. The cap is tested with "greater", so a sDispatchNum of 100 lets 101 calls through, and
// callers recognise a used-up pass by the same test.
bool groupDone(int cnt, uint32_t dispatchNum, int rcvNum) {
  return (uint32_t)cnt > dispatchNum || cnt >= rcvNum;
}

}  // namespace

int BkWorld::sDispatchSensorWrFds(unsigned char pri, fd_set *wr, int rcvNum) {
  BkSensorEnableArray *en = sWrFdEnableArray[pri];
  BkSensorWrFdArray *arr = sWrFdArray[pri];
  if (!en || !arr) return 0;
  int cnt = 0;
  // Fixed before the walk, so entries that handlers add beyond it wait for a later pass.
  const uint32_t bound = en->mMaxEleId;
  for (uint32_t i = 0; i < bound && i < en->mMaxEleNum; i++) {
    BkSensorEnableArrayEle *ee = en->mArray[i];
    if (!ee->mIsUsed) continue;
    uint32_t wid = ee->mObj;
    if (wid >= arr->mMaxEleNum || !arr->mArray[wid]->mIsUsed) continue;
    BkSensorWrFd *s = &arr->mArray[wid]->mObj;
    if (!fdFits(s->mFd) || !FD_ISSET(s->mFd, wr)) continue;
    serveFd(this, s, s->mHandleWrFd, "WrF");
    cnt++;
    if (groupDone(cnt, sDispatchNum, rcvNum)) break;
  }
  return cnt;
}

// Walks the sensor slots and tests each one against the set. The cost follows the number of slots,
// which suits a small table.
int BkWorld::sDispatchSensorRdFdsFromArrayFirst(unsigned char pri, fd_set *rd, int rcvNum) {
  BkSensorRdFdArray *arr = sRdFdArray[pri];
  if (!arr) return 0;
  int cnt = 0;
  for (uint32_t i = 0; i < arr->mMaxEleId; i++) {
    BkSensorRdFdArrayEle *ele = arr->mArray[i];
    if (!ele->mIsUsed) continue;
    BkSensorRdFd *s = &ele->mObj;
    if (!fdFits(s->mFd) || !FD_ISSET(s->mFd, rd)) continue;
    serveFd(this, s, s->mHandleRdFd, "RdF");
    cnt++;
    if (groupDone(cnt, sDispatchNum, rcvNum)) break;
  }
  return cnt;
}

// Walks the set bits and finds each sensor through the map, so the cost follows the ready
// descriptors and not the table size. It suits large tables.
int BkWorld::sDispatchSensorRdFdsFromFdFirst(unsigned char pri, fd_set *rd, int rcvNum) {
  BkSensorRdFdArray *arr = sRdFdArray[pri];
  int32_t *map = sFd2RdArrayIdxArray[pri];
  if (!arr || !map) return 0;
  int cnt = 0;
  BkFdSetCheck it;
  it.mInit(rd);
  for (int fd = it.mNext(); fd >= 0 && fd < FD_SETSIZE; fd = it.mNext()) {
    int32_t idx = map[fd];
    // The set also holds descriptors of the other priority and of St sensors, and an earlier
    // handler may have freed the slot. The entry counts only if the slot is in use and still
    // belongs to this descriptor.
    if (idx < 0 || (uint32_t)idx >= arr->mMaxEleNum) continue;
    BkSensorRdFdArrayEle *ele = arr->mArray[idx];
    if (!ele->mIsUsed || ele->mObj.mFd != fd) continue;
    BkSensorRdFd *s = &ele->mObj;
    serveFd(this, s, s->mHandleRdFd, "RdF");
    cnt++;
    if (groupDone(cnt, sDispatchNum, rcvNum)) break;
  }
  return cnt;
}

// St sensors have no map, so the slots are walked. They are tested against the read set, into
// which their bits were merged when the request was built.
int BkWorld::sDispatchSensorStFds(unsigned char pri, fd_set *rd, int rcvNum) {
  BkSensorStFdArray *arr = sStEnFdArray[pri];
  if (!arr) return 0;
  int cnt = 0;
  for (uint32_t i = 0; i < arr->mMaxEleId; i++) {
    BkSensorStFdArrayEle *ele = arr->mArray[i];
    if (!ele->mIsUsed) continue;
    BkSensorStFd *s = &ele->mObj;
    if (!fdFits(s->mFd) || !FD_ISSET(s->mFd, rd)) continue;
    serveFd(this, s, s->mHandleStFd, "StF");
    cnt++;
    if (groupDone(cnt, sDispatchNum, rcvNum)) break;
  }
  return cnt;
}

void BkWorld::sServeWakeBit(fd_set *rd, int *rcvNum) {
  // The wake-up pipe only ends the wait; the signals it stands for are served at the top of
  // the next pass. It is not a sensor and does not count as one.
  int wake = this == g_World ? sWakeFd() : -1;
  if (fdFits(wake) && FD_ISSET(wake, rd)) {
    FD_CLR(wake, rd);
    (*rcvNum)--;
    sNoteWakeReady();
  }
}

int BkWorld::dispatchSensors(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout, int rcvNum) {
  (void)ex;
  (void)tout;
  BkWorldPass pass(this);
  // Comes before any handler, so that requests made during this pass are told apart from those
  // that were waiting.
  sBeginRdPending();
  sDispatchSensorTimers();
  // A failed wait leaves the request in the sets: nothing in them is ready.
  if (rcvNum < 0) return 0;
  // Must precede the descriptor dispatch: if the pipe was the only thing ready, the count drops to
  // 0 and no table is walked.
  if (rcvNum > 0) sServeWakeBit(rd, &rcvNum);
  int total = rcvNum > 0 ? dispatchReadyFds(rd, wr, rcvNum) : 0;
  // The cap is used up, so pending sensors keep their place; the next wait then has a zero
  // timeout.
  if ((uint32_t)total > sDispatchNum) return total;
  return total + sDispatchRdPending(total);
}

// Priority 0 goes before 1, and within each priority writes come before reads and then St sensors.
// The cap is per group, with the sum checked in between: with 100, a first group of 100 still lets
// the next one run. What is left stays ready in the system and is reported again by the next
// select.
int BkWorld::dispatchReadyFds(fd_set *rd, fd_set *wr, int rcvNum) {
  int total = 0;
  for (unsigned char pri = 0; pri < 2; pri++) {
    total += sDispatchSensorWrFds(pri, wr, rcvNum);
    if ((uint32_t)total > sDispatchNum) return total;
    BkSensorRdFdArray *arr = sRdFdArray[pri];
    // Few slots and few ready descriptors make the plain slot walk cheap; otherwise the set is
    // walked. With 20 slots and 3 ready the first way is taken, with 200 slots the second.
    if (arr && arr->mMaxEleId <= 32 && rcvNum <= 16)
      total += sDispatchSensorRdFdsFromArrayFirst(pri, rd, rcvNum);
    else
      total += sDispatchSensorRdFdsFromFdFirst(pri, rd, rcvNum);
    if ((uint32_t)total > sDispatchNum) return total;
    if (sIsUseStFd) {
      total += sDispatchSensorStFds(pri, rd, rcvNum);
      if ((uint32_t)total > sDispatchNum) return total;
    }
  }
  return total;
}

// Asks for a call of the read handler without waiting for the descriptor, for instance when data
// is already held by its owner. mPending keeps a sensor from being queued twice.
void BkWorld::sSetRdPending(BkSensorRdFd *sensor) {
  if (sensor == nullptr || sensor->mPending) return;
  sensor->mPending = 1;
  sRdPending.push_back(sensor);
}

void BkWorld::sClearRdPending(BkSensorRdFd *sensor) {
  if (sensor == nullptr || !sensor->mPending) return;
  sensor->mPending = 0;
  for (size_t i = 0; i < sRdPending.size(); i++) {
    if (sRdPending[i] != sensor) continue;
    sRdPending.erase(sRdPending.begin() + (long)i);
    // sRdPendingDue counts the entries at the front that are due in this pass, so it shrinks only
    // when one of those goes. With A, B, C and 2 due, removing B leaves 1 due, while removing C
    // leaves 2.
    if (i < sRdPendingDue) sRdPendingDue--;
    break;
  }
}

int BkWorld::sDispatchRdPending(int count) {
  // A handler earlier in the pass may have cleaned up the world; the queued pointers then lead to
  // released tables and must not be followed.
  if (sRdPendingDue == 0 || bkWorldTablesReleased(this)) return 0;
  // Only those asked for before this pass: a handler that asks again, here or in the
  // descriptor dispatch of this pass, is called in the next one.
  std::vector<BkSensorRdFd *> now(sRdPending.begin(), sRdPending.begin() + (long)sRdPendingDue);
  sRdPending.erase(sRdPending.begin(), sRdPending.begin() + (long)sRdPendingDue);
  sRdPendingDue = 0;
  int called = 0;
  size_t i = 0;
  // Calls made for descriptors count against the same cap. With a cap of 100 and 98 already
  // served, three more run, for 98 + 2 is still within it.
  for (; i < now.size() && (uint32_t)(count + called) <= sDispatchNum; i++) {
    BkSensorRdFd *s = now[i];
    // Cleared by a handler called earlier in this pass, or by the sensor's unregistration.
    if (!s->mPending) continue;
    // Cleared before the call, so that a handler asking again is queued anew for the next pass.
    s->mPending = 0;
    serveFd(this, s, s->mHandleRdFd, "RdF");
    called++;
  }
  // Past the cap: the rest wait for the next pass.
  for (; i < now.size(); i++)
    if (now[i]->mPending) sRdPending.push_back(now[i]);
  return called;
}

// Queues an output to be sent later by sFlushOut, in order of arrival within its rank. The object
// is not owned: before it is destroyed, its entries must be dropped with sDropHeldOut.
void BkWorld::sHoldOut(BkWorldFlushFn fn, void *obj, BkWorldOutRank rank) {
  if (fn == nullptr || obj == nullptr) return;
  sHeldOut[rank == bkWorldOutLast ? 1 : 0].push_back(BkWorldHeldOut{fn, obj});
}

// Only disarms the entries and leaves them in the queue, where sFlushOut removes them without a
// call. Both ranks are searched, and an object may have several entries.
void BkWorld::sDropHeldOut(void *obj) {
  for (std::vector<BkWorldHeldOut> &held : sHeldOut)
    for (BkWorldHeldOut &h : held)
      if (h.mObj == obj) h.mFn = nullptr;
}

void BkWorld::sFlushOut(bool firstOnly) {
  // One owner at a time, the oldest of the first rank while there is one: a flush may report
  // an event whose handler sends again, and that output is ordered like any other.
  for (;;) {
    // Chosen anew in each round, so first-rank output added by a flush goes ahead of the waiting
    // second rank. With firstOnly the second rank is left untouched, and the loop ends when the
    // first is empty.
    std::vector<BkWorldHeldOut> &held =
        !sHeldOut[0].empty() || firstOnly ? sHeldOut[0] : sHeldOut[1];
    if (held.empty()) return;
    // Copied and removed before the call, because the flush may add to the same vector and move
    // its storage.
    const BkWorldHeldOut h = held.front();
    held.erase(held.begin());
    if (h.mFn != nullptr) h.mFn(h.mObj);
  }
}

BkRtn bkWorldFlushOut(BkWorld *world) {
  if (!world) {
    ULOG(LIBBK, MIN, "bkWorldFlushOut : invalid input");
    return bkRtn_BADARG;
  }
  world->sFlushOut();
  return bkRtn_SUCCESS;
}

// The back-end keeps its own list of ready descriptors, so only the count is passed to it.
int BkWorld::sDispatchSensors(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout, int rcvNum) {
  if (sSensorDevPoll) return sSensorDevPoll->mDispatchSensors(rcvNum);
  return dispatchSensors(rd, wr, ex, tout, rcvNum);
}

// ---- recovery from a failed wait ----

Boolean BkWorld::selectError(fd_set *rd, fd_set *wr, fd_set *ex) {
  // Only descriptors that are not open are acted on; their owners close what they own.
  const int wake = this == g_World ? sWakeFd() : -1;
  // After a failed select the sets still hold the request, so they show which descriptors were
  // watched. The system is asked about a descriptor only after the cheaper tests. The wake-up pipe
  // is passed over, as no sensor stands behind it.
  for (int fd = 0; fd < FD_SETSIZE; fd++) {
    if (fd == wake || !FD_ISSET(fd, rd) || !fdIsBad(fd)) continue;
    ULOG(APP, MAJ, "ERROR: In selectError rd fd(%d)", fd);
    // Both priorities are searched to the end, since several sensors may share the bad descriptor.
    for (int p = 0; p < 2; p++) {
      BkSensorRdFdArray *arr = sRdFdArray[p];
      for (uint32_t i = 0; arr && i < arr->mMaxEleId; i++) {
        BkSensorRdFdArrayEle *ele = arr->mArray[i];
        if (!ele->mIsUsed || ele->mObj.mFd != fd) continue;
        sUnregister(&ele->mObj);
        ULOG(APP, MAJ, "ERROR:selectError rd fd(%d)", fd);
      }
    }
  }
  for (int fd = 0; fd < FD_SETSIZE; fd++) {
    if (!FD_ISSET(fd, wr) || !fdIsBad(fd)) continue;
    ULOG(APP, MAJ, "ERROR: In selectError wr fd(%d)", fd);
    for (int p = 0; p < 2; p++) {
      // Walks the write sensors themselves and not the enable array, so sensors that are switched
      // off but share the descriptor go too.
      BkSensorWrFdArray *arr = sWrFdArray[p];
      for (uint32_t i = 0; arr && i < arr->mMaxEleId; i++) {
        BkSensorWrFdArrayEle *ele = arr->mArray[i];
        if (!ele->mIsUsed || ele->mObj.mFd != fd) continue;
        sUnregister(&ele->mObj);
        ULOG(APP, MAJ, "selectError wr fd(%d)", fd);
      }
    }
  }
  // St descriptors were requested through the read set, so rd is gone through a second time
  // against the St table.
  if (sIsUseStFd) {
    for (int fd = 0; fd < FD_SETSIZE; fd++) {
      if (fd == wake || !FD_ISSET(fd, rd) || !fdIsBad(fd)) continue;
      ULOG(APP, MAJ, "ERROR: In selectError rd fd(%d)", fd);
      for (int p = 0; p < 2; p++) {
        BkSensorStFdArray *arr = sStEnFdArray[p];
        for (uint32_t i = 0; arr && i < arr->mMaxEleId; i++) {
          BkSensorStFdArrayEle *ele = arr->mArray[i];
          if (!ele->mIsUsed || ele->mObj.mFd != fd) continue;
          sUnregister(&ele->mObj);
          ULOG(APP, MAJ, "ERROR:selectError stRd fd(%d)", fd);
        }
      }
    }
  }
  // The sets still hold the request and not a result; emptied, they cannot be taken for ready
  // descriptors.
  FD_ZERO(rd);
  FD_ZERO(wr);
  FD_ZERO(ex);
  // Lists the sensors that remain, so the log shows what the next wait can still ask for.
  for (int p = 0; p < 2; p++) {
    for (uint32_t i = 0; sRdFdArray[p] && i < sRdFdArray[p]->mMaxEleId; i++)
      if (sRdFdArray[p]->mArray[i]->mIsUsed)
        ULOG(APP, MAJ, "ERROR:In valid  rd fd(%d)", sRdFdArray[p]->mArray[i]->mObj.mFd);
    for (uint32_t i = 0; sWrFdArray[p] && i < sWrFdArray[p]->mMaxEleId; i++)
      if (sWrFdArray[p]->mArray[i]->mIsUsed)
        ULOG(APP, MAJ, "ERROR:In valid  wr fd(%d)", sWrFdArray[p]->mArray[i]->mObj.mFd);
    if (sIsUseStFd) {
      for (uint32_t i = 0; sStEnFdArray[p] && i < sStEnFdArray[p]->mMaxEleId; i++)
        if (sStEnFdArray[p]->mArray[i]->mIsUsed)
          ULOG(APP, MAJ, "ERROR:In valid  stRd fd(%d)", sStEnFdArray[p]->mArray[i]->mObj.mFd);
    }
  }
  // The kept sets still contain the bad descriptors; without a rebuild the next select would fail
  // with EBADF again.
  sRdFdRedoFds = uTrue;
  sWrFdRedoFds = uTrue;
  sStEnFdRedoFds = uTrue;
  return uTrue;
}

// Picks the recovery that fits the wait in use. The epoll back-end does not work with the sets, so
// they are not passed on.
Boolean BkWorld::sSelectError(fd_set *rd, fd_set *wr, fd_set *ex) {
  if (sSensorDevPoll) return sDevPollError();
  return selectError(rd, wr, ex);
}
