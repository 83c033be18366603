// Signals of the process: the default handling, signal sensors, holding and releasing, the
// clean-up on SIGHUP and SIGINT and the crash record on fatal signals.
//
// The handlers themselves only record the signal and wake the loop through a pipe; the
// sensors' handlers, the first-SIGPIPE line and the clean-up then run in the loop, where any
// code may run. Only the crash handler does its work in the handler, since the process cannot
// go on.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Bk/BkCrash.h"
#include "base/Bk/BkWorld.h"
#include "base/Util/ULog.h"

namespace {

static_assert(std::atomic<uint64_t>::is_always_lock_free, "signal masks must be lock-free");

constexpr int kMaxSig = 64;
constexpr const char *kPstack = "/usr/bin/pstack";
constexpr const char *kCrashLog = "/tmp/XCRITLOG";
constexpr long kCrashLogMax = 10000000;
const int kHeldSignals[] = {SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD, SIGIO};

// Signals recorded by the handlers, bit n-1 for signal n, until the loop serves them.
std::atomic<uint64_t> sPendingSensor{0};
std::atomic<uint64_t> sPendingCleanUp{0};
std::atomic<uint64_t> sPendingIgnore{0};
// Signals that have, or had, a sensor; only grows.
uint64_t sSensorSignals = 0;
// The wake-up pipe: the handlers write a byte, the loop waits on the read end.
int sWakeRd = -1;
int sWakeWr = -1;
// Set when a wait reported the read end readable; an empty pipe is not read.
bool sWakeReady = false;

uint64_t sigBit(int sig) { return (uint64_t)1 << (sig - 1); }

unsigned bkSignalPtrHex(const void *p) { return (unsigned)(uintptr_t)p; }

void ensureWakePipe() {
  if (sWakeRd >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) < 0) {
    ULOG(APP, CRIT, "<%s> : pipe2() fail. err(%u:%s)", __func__, errno, strerror(errno));
    return;
  }
  sWakeRd = fds[0];
  sWakeWr = fds[1];
}

// Async-signal-safe: a full pipe already means the loop will wake.
void wakeLoop() {
  if (sWakeWr < 0) return;
  char b = 1;
  ssize_t r = write(sWakeWr, &b, 1);
  (void)r;
}

void drainWakePipe() {
  if (sWakeRd < 0) return;
  char buf[64];
  // A short read emptied the pipe: no read that is bound to find nothing.
  while (read(sWakeRd, buf, sizeof(buf)) == (ssize_t)sizeof(buf)) {
  }
}

void record(std::atomic<uint64_t> &pending, int sig) {
  if (sig >= 1 && sig <= kMaxSig) pending.fetch_or(sigBit(sig));
}

bool installHandler(int sig, void (*fn)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = fn;
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(sig, &sa, nullptr) == 0) return true;
  // SIGKILL and SIGSTOP cannot be caught; the table names them all the same.
  if (sig != SIGKILL && sig != SIGSTOP) {
    ULOG(APP, CRIT, "<%s> : sigaction(%d) fail. err(%u:%s)", __func__, sig, errno, strerror(errno));
  }
  return false;
}

unsigned firstWord(const sigset_t &set) {
  unsigned w = 0;
  memcpy(&w, &set, sizeof(w));
  return w;
}

}  // namespace

char *bkSig2Str(int sig, char *buf) {
  static char sBuf[8];
  static const char *const kNames[] = {
      "UNKNOWN", "HUP",     "INT",    "QUIT", "ILL",     "TRAP", "ABRT", "BUS",
      "FPE",     "KILL",    "USR1",   "SEGV", "USR2",    "PIPE", "ALRM", "TERM",
      "UNKNOWN", "CHLD",    "CONT",   "STOP", "UNKNOWN", "TTIN", "TTOU", "URG",
      "XCPU",    "UNKNOWN", "VTALRM", "PROF", "WINCH",   "IO",   "PWR",  "SYS"};
  char *out = buf ? buf : sBuf;
  const char *name = (sig >= 1 && sig <= 31) ? kNames[sig] : "UNKNOWN";
  size_t n = strlen(name);
  memcpy(out, name, n + 1);
  return out;
}

int BkWorld::sWakeFd() { return sWakeRd; }

void BkWorld::sNoteWakeReady() { sWakeReady = true; }

void BkWorld::sForgetSignals() {
  sPendingSensor.store(0);
  sPendingCleanUp.store(0);
  sPendingIgnore.store(0);
  sSensorSignals = 0;
}

// ---- handlers (signal context) ----

void BkWorld::sHandleSignal(int sig) {
  int saved = errno;
  record(sPendingSensor, sig);
  wakeLoop();
  errno = saved;
}

void BkWorld::sDoCleanUp(int sig) {
  int saved = errno;
  record(sPendingCleanUp, sig);
  wakeLoop();
  errno = saved;
}

void BkWorld::sDoIgnore(int sig) {
  int saved = errno;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_IGN;
  sigaction(sig, &sa, nullptr);
  record(sPendingIgnore, sig);
  wakeLoop();
  errno = saved;
}

void BkWorld::sMakeCore(int sig) {
  char name[8];
  bkSig2Str(sig, name);
  ULOG(APP, CRIT, "BkWorld::sMakeCore Caught Signal %s=%d", name, sig);
  if (g_World) {
    if (access(kPstack, R_OK) != 0) {
      if (errno == ENOENT)
        ULOG(APP, CRIT, "BkWorld::sMakeCore [%s] file not find", kPstack);
      else
        ULOG(APP, CRIT, "BkWorld::sMakeCore [%s] file access error %d", kPstack, errno);
    } else {
      char command[64];
      char listing[2048];
      pid_t pid = getpid();
      snprintf(command, sizeof(command), "%s %d", kPstack, (int)pid);
      if (!bkCrashCollectListing(kPstack, pid, listing, sizeof(listing))) {
        ULOG(APP, CRIT, "BkWorld::sMakeCore not available [%s]", command);
      } else {
        ULOG(APP, CRIT, "BkWorld::sMakeCore available [%s]", command);
        ULOG(APP, CRIT, "\n%s", listing);
        timeval now;
        bkClockGetTimeOfDay(&now);
        time_t secs = now.tv_sec;
        struct tm when;
        memset(&when, 0, sizeof(when));
        localtime_r(&secs, &when);
        char rec[2048 + 64];
        size_t len = bkCrashFormatRecord(rec, sizeof(rec), when, (long)now.tv_usec, listing);
        if (!bkCrashAppendRecord(kCrashLog, rec, len, kCrashLogMax))
          ULOG(APP, CRIT, "BkWorld::sMakeCore file access error [%s]", kCrashLog);
      }
    }
    ULOG(APP, CRIT, "BkWorld::sMakeCore set SIG_DFL for Signal %s=%d", name, sig);
  } else {
    ULOG(APP, CRIT, "BkWorld::sMakeCore Caught Signal %s=%d. no world object", name, sig);
    ULOG(APP, CRIT, "BkWorld::sMakeCore set SIG_DFL for Signal %s=%d", name, sig);
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = SIG_DFL;
  sigaction(sig, &sa, nullptr);
  // Delivered with the default action once this handler returns.
  raise(sig);
}

// ---- set-up ----

void BkWorld::sUseDefaultSignalHandler(int sig) {
  switch (sig) {
    case SIGHUP:
    case SIGINT:
    case SIGKILL:
      installHandler(sig, sDoCleanUp);
      return;
    case SIGQUIT:
    case SIGILL:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
    case SIGSYS:
      installHandler(sig, sMakeCore);
      return;
    case SIGPIPE:
      installHandler(sig, sDoIgnore);
      return;
    case SIGTRAP:
    case SIGALRM:
    case SIGTERM:
    case SIGCHLD:
    case SIGCONT:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGURG:
    case SIGXCPU:
    case SIGXFSZ:
    case SIGVTALRM:
    case SIGWINCH:
    case SIGIO:
    case SIGPWR:
      installHandler(sig, SIG_DFL);
      return;
    default:
      ULOG(LIBBK, DEB0, "BkWorld::useDefaultSignalHandler Unregister signal(%d)", sig);
      return;
  }
}

void BkWorld::sInitSignals() {
  sigset_t full;
  sigfillset(&full);
  ULOG(LIBBK, MIN, "SYSTEM DEF sa.sa_mask=0x%x", firstWord(full));
  struct sigaction cur;
  if (sigaction(SIGSEGV, nullptr, &cur) == 0) {
    ULOG(LIBBK, MIN, "sa.sa_handler()=0x%x sa.sa_sigaction()=0x%x sa.sa_mask=0x%x sa.sa_flags=0x%x",
         bkSignalPtrHex((const void *)cur.sa_handler),
         bkSignalPtrHex((const void *)cur.sa_sigaction), firstWord(cur.sa_mask),
         (unsigned)cur.sa_flags);
  }
  ensureWakePipe();
  for (int sig = 1; sig <= kMaxSig; sig++) sUseDefaultSignalHandler(sig);
  sHoldSignals();
  sReleaseSignals();
}

// ---- the loop's side ----

void BkWorld::sServeSignals() {
  // The pending bits below are what counts; the pipe only ended a wait, and is emptied when
  // the wait said it was readable. A byte written after this stays for the next wait.
  if (sWakeReady) {
    sWakeReady = false;
    drainWakePipe();
  }
  // Every pass comes here: a plain read first, the locked exchange only for a signal caught.
  auto take = [](std::atomic<uint64_t> &pending) {
    return pending.load(std::memory_order_relaxed) != 0 ? pending.exchange(0) : uint64_t{0};
  };
  uint64_t ignored = take(sPendingIgnore);
  for (int sig = 1; sig <= kMaxSig && ignored; sig++) {
    if (!(ignored & sigBit(sig))) continue;
    ignored &= ~sigBit(sig);
    char name[8];
    ULOG(APP, CRIT, "BkWorld::sDoIgnore Caught Signal %s=%d", bkSig2Str(sig, name), sig);
  }

  uint64_t caught = take(sPendingSensor);
  for (int sig = 1; sig <= kMaxSig && caught; sig++) {
    if (!(caught & sigBit(sig))) continue;
    caught &= ~sigBit(sig);
    for (uint32_t i = 0; sSigArray && i < sSigArray->mMaxEleId; i++) {
      BkSensorSigArrayEle *ele = sSigArray->mArray[i];
      if (!ele->mIsUsed || ele->mObj.mSignal != sig) continue;
      BkSensorSig *s = &ele->mObj;
      uint32_t inv = sInvNum++;
      if (s->mHandleSig) {
        ULOG(LIBBK, INFO, "SIG[%x] Inv[%d]", bkSignalPtrHex(s), (int)inv);
        s->mHandleSig(this, s);
      } else {
        ULOG(APP, CRIT, "ERROR:SIG[%x] Inv[%d]", bkSignalPtrHex(s), (int)inv);
      }
    }
    sIsInvokedSig = uTrue;
    sInvokedSigId = sig;
    // Re-arm what caught it.
    sIsInvokedSig = uFalse;
    if (sSignals & sigBit(sig))
      installHandler(sig, sHandleSignal);
    else
      sUseDefaultSignalHandler(sig);
  }

  uint64_t ending = take(sPendingCleanUp);
  for (int sig = 1; sig <= kMaxSig && ending; sig++) {
    if (ending & sigBit(sig)) sRunCleanUp(sig);
  }
}

void BkWorld::sRunCleanUp(int sig) {
  char name[8];
  ULOG(APP, CRIT, "BkWorld::sDoCleanUp Caught Signal %s=%d", bkSig2Str(sig, name), sig);
  for (int p = 0; p < 2; p++) {
    for (uint32_t i = 0; sRdFdArray[p] && i < sRdFdArray[p]->mMaxEleId; i++) {
      BkSensorRdFdArrayEle *ele = sRdFdArray[p]->mArray[i];
      if (ele->mIsUsed && ele->mObj.mHandleCleanRdFd) ele->mObj.mHandleCleanRdFd(this, &ele->mObj);
    }
  }
  for (int p = 0; p < 2; p++) {
    for (uint32_t i = 0; sWrFdArray[p] && i < sWrFdArray[p]->mMaxEleId; i++) {
      BkSensorWrFdArrayEle *ele = sWrFdArray[p]->mArray[i];
      if (ele->mIsUsed && ele->mObj.mHandleCleanWrFd) ele->mObj.mHandleCleanWrFd(this, &ele->mObj);
    }
  }
  exit(0);
}

// ---- holding ----

Boolean BkWorld::sHoldSignals() {
  if (sHoldingSignals) return uFalse;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHeldSignals) sigaddset(&set, sig);
  if (sigprocmask(SIG_BLOCK, &set, &sSigMask) < 0) ULOG(APP, CRIT, "sigblock fail");
  sHoldingSignals = uTrue;
  return uTrue;
}

Boolean BkWorld::sReleaseSignals() {
  if (!sHoldingSignals) return uFalse;
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kHeldSignals) sigaddset(&set, sig);
  if (sigprocmask(SIG_UNBLOCK, &set, nullptr) < 0) ULOG(APP, CRIT, "sigunblock fail");
  if (sigprocmask(SIG_SETMASK, &sSigMask, nullptr) < 0)
    ULOG(APP, CRIT, "sigsetmask old-sigmaks fail");
  sHoldingSignals = uFalse;
  return uTrue;
}

// ---- signal sensors ----

BkSensorSig *BkWorld::sRegister(BkSensorSig *sensor) {
  // Only the global world owns the signals; checked first so no slot is taken for nothing.
  if (this != g_World) {
    ULOG(APP, MIN, "BkSensorSig must register to Main-World");
    return nullptr;
  }
  BkSensorSig copy = *sensor;
  copy.mId = 0;
  uint32_t id = 0;
  BkSensorSig *stored = sSigArray ? sSigArray->mSet(&copy, nullptr, &id) : nullptr;
  if (!stored) {
    ULOG(APP, CRIT, "ERROR:BkSensorSig[%x,%d] sRegister err(%s)", 0u, 0,
         sSigArray ? errorData.string : "no signal array");
    return nullptr;
  }
  stored->mId = id;
  ensureWakePipe();
  for (uint32_t i = 0; i < sSigArray->mMaxEleId; i++) {
    BkSensorSigArrayEle *ele = sSigArray->mArray[i];
    if (!ele->mIsUsed) continue;
    sSensorSignals |= sigBit(ele->mObj.mSignal);
    installHandler(ele->mObj.mSignal, sHandleSignal);
  }
  sSignals = sSensorSignals;
  return stored;
}

void BkWorld::sUnregister(BkSensorSig *sensor) {
  if (this != g_World) {
    ULOG(APP, MIN, "BkSensorSig must register to Main-World");
    return;
  }
  // The signal keeps the world's handler; a signal without sensors is then only recorded.
  if (sSigArray && sSigArray->mReset(sensor->mId)) {
    ULOG(LIBBK, INFO, "BkSensorSig sUnregister %d invoked", 1);
  } else {
    ULOG(APP, CRIT, "ERROR:BkSensorSig sUnregister %d invoked err(%s)", 1,
         sSigArray ? errorData.string : "no signal array");
  }
}

BkRtn bkSensorSigOptSetDefault(BkSensorSigOpt *opt) {
  if (!opt) {
    ULOG(LIBBK, MIN, "bkSensorSigOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mHandleSig = nullptr;
  opt->mSig = 0;
  opt->mUserPtr = nullptr;
  return bkRtn_SUCCESS;
}

BkRtn bkWorldRegister(BkWorld *world, BkSensorSigOpt *opt, BkSensorSig **newSig) {
  if (!world || !opt || !newSig) {
    ULOG(LIBBK, MIN, "bkWorldRegister : invalid input(%p,%p, %p)", (void *)world, (void *)opt,
         (void *)newSig);
    return bkRtn_BADARG;
  }
  if (opt->mSig < 1 || opt->mSig > kMaxSig) {
    ULOG(LIBBK, MIN, "bkWorldRegister : invalid signal(%d)", (int)opt->mSig);
    return bkRtn_BADARG;
  }
  BkSensorSig sensor(opt->mHandleSig, opt->mSig, opt->mUserPtr);
  BkSensorSig *stored = world->sRegister(&sensor);
  if (!stored) {
    ULOG(LIBBK, MIN, "bkWorldRegister : register fail");
    return bkRtn_RLIMIT;
  }
  *newSig = stored;
  return bkRtn_SUCCESS;
}

BkRtn bkWorldUnregister(BkWorld *world, BkSensorSig *sensor) {
  if (!world || !sensor) {
    ULOG(LIBBK, MIN, "bkWorldUnregister : invalid input(%p,%p)", (void *)world, (void *)sensor);
    return bkRtn_BADARG;
  }
  world->sUnregister(sensor);
  return bkRtn_SUCCESS;
}

BkRtn bkSensorSigGetUserPtr(BkSensorSig *sig, void **userPtr) {
  if (!sig || !userPtr) {
    ULOG(LIBBK, MIN, "bkSensorSigGetUserPtr : invalid input(%p,%p)", (void *)sig, (void *)userPtr);
    return bkRtn_BADARG;
  }
  *userPtr = sig->mUserPtr;
  return bkRtn_SUCCESS;
}

BkRtn bkSensorSigGetSigNum(BkSensorSig *sig, unsigned char *sigNum) {
  if (!sig || !sigNum) {
    ULOG(LIBBK, MIN, "bkSensorSigGetSigNum : invalid input(%p,%p)", (void *)sig, (void *)sigNum);
    return bkRtn_BADARG;
  }
  *sigNum = sig->mSignal;
  return bkRtn_SUCCESS;
}

BkRtn bkWorldHoldSignals(BkWorld *world) {
  if (!world) {
    ULOG(LIBBK, MIN, "bkWorldHoldSignals : invalid input (%p)", (void *)world);
    return bkRtn_BADARG;
  }
  if (!world->sHoldSignals()) {
    ULOG(LIBBK, MIN, "bkWorldHoldSignals : already holding signal");
    return bkRtn_BADSTATE;
  }
  return bkRtn_SUCCESS;
}

BkRtn bkWorldReleaseSignals(BkWorld *world) {
  if (!world) {
    ULOG(LIBBK, MIN, "bkWorldReleaseSignals : invalid input (%p)", (void *)world);
    return bkRtn_BADARG;
  }
  if (!world->sReleaseSignals()) {
    ULOG(LIBBK, MIN, "bkWorldReleaseSignals : does not have holdSignal()");
    return bkRtn_BADSTATE;
  }
  return bkRtn_SUCCESS;
}

// ---- releasing the tables ----

void BkWorld::cleanUp() {
  delete sTimerArray;
  sTimerArray = nullptr;
  for (int p = 0; p < 2; p++) {
    delete sRdFdArray[p];
    sRdFdArray[p] = nullptr;
    delete sWrFdArray[p];
    sWrFdArray[p] = nullptr;
    delete sWrFdEnableArray[p];
    sWrFdEnableArray[p] = nullptr;
  }
  delete sSigArray;
  sSigArray = nullptr;
  // A loop still running on this world has nothing left to serve.
  running = uFalse;
}

void BkWorld::cleanUp(int exitCode) {
  // What this pass gave the peers leaves before the process does.
  sFlushOut();
  cleanUp();
  exit(exitCode);
}

BkRtn bkWorldCleanUp(BkWorld *world) {
  if (!world) {
    ULOG(APP, CRIT, "bkWorldCleanUp : invalid input");
    return bkRtn_BADARG;
  }
  world->cleanUp();
  return bkRtn_SUCCESS;
}
