// The event world: one object per process that owns every sensor (timers, readable, writable
// and St descriptors, signals), waits for the next event and calls the handlers. The process
// has one thread and the world's loop is its main loop.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>
#include <vector>

#include "base/Bk/BkType.h"
#include "base/Gen/GenArray.h"
#include "base/Gen/GenUtil.h"

class BkWorld;
class BkSensorPoll;     // poll back-end
class BkSensorDevPoll;  // epoll back-end
class BkMTmEntity;      // timing wheels of a world
struct BkSensorRdFd;
struct BkSensorWrFd;

enum BkWorldType : uint32_t {
  bkWorld_Select = 1,
  bkWorld_Poll = 2,
  bkWorld_DevPoll = 3,
};

// The read and the write sensor of one descriptor in a poll back-end; either may be null.
struct BkSensorRW {
  BkSensorRdFd *mSensorRd;
  BkSensorWrFd *mSensorWr;
};

typedef void (*BkWorldPollFdEvtFn)(pollfd *pfd, BkSensorRW *rw);

// Output held for the end of the loop pass: an owner (a stream connection) that was given
// messages during a pass writes them together when the pass ends, one system call each.
// Owners of the first rank write before those of the last (the connections that answer
// clients), so that a client never has an answer before the changes it stands behind left.
typedef void (*BkWorldFlushFn)(void *obj);
enum BkWorldOutRank : uint8_t { bkWorldOutFirst = 0, bkWorldOutLast = 1 };
struct BkWorldHeldOut {
  BkWorldFlushFn mFn;
  void *mObj;
};

struct BkWorldOpt {
  Boolean mIsUseSignalHandler;
  uint32_t mMaxEleNum0;
  uint32_t mGrowNum0;
  uint32_t mMaxEleNum1;
  uint32_t mGrowNum1;
  uint32_t mDispatchNum;
  Boolean mIsUseStFdHandler;
  Boolean mIsDisplaySelTime;
  int32_t mMaxPollFdVal;
  BkWorldPollFdEvtFn mPollFdEvtFn;
};

// ---- sensors ----

struct BkSensorTimer;
struct BkSensorStFd;
struct BkSensorSig;

typedef void (*BkSensorHandleTimer)(BkWorld *world, BkSensorTimer *sensor);
typedef void (*BkSensorHandleRdFd)(BkWorld *world, BkSensorRdFd *sensor);
typedef void (*BkSensorHandleCleanRdFd)(BkWorld *world, BkSensorRdFd *sensor);
typedef void (*BkSensorHandleWrFd)(BkWorld *world, BkSensorWrFd *sensor);
typedef void (*BkSensorHandleCleanWrFd)(BkWorld *world, BkSensorWrFd *sensor);
typedef void (*BkSensorHandleStFd)(BkWorld *world, BkSensorStFd *sensor);
typedef void (*BkSensorHandleSig)(BkWorld *world, BkSensorSig *sensor);

constexpr uint32_t kBkSensorNoId = 0xFFFFFFFFu;

struct BkSensorTimer {
  BkWorld *mWorld = nullptr;
  uint32_t mId = kBkSensorNoId;
  BkSensorHandleTimer mHandleTimer = nullptr;
  uint32_t mInitial = 0;
  uint32_t mReload = 0;
  uint32_t mRepeatNum = 0;
  uint32_t mRemainNum = 0;
  void *mUserPtr = nullptr;
  timeval mReloadTimeVal = {0, 0};
  timeval mNextTo = {0, 0};
  uint8_t mIsAdjust = 0;
  uint8_t mEnabled = 1;
  uint32_t mMinGuardTime = 0;
  timeval mGuardTimeVal = {0, 0};
  uint32_t mGuardNum = 0;
  // Number of this registration: tells a reused slot from the timer that was called.
  uint32_t mRegNum = 0;

  BkSensorTimer() = default;
  BkSensorTimer(BkWorld *pWorld, BkSensorHandleTimer handleTimer, uint32_t initial = 100,
                uint32_t reload = 100, void *userPtr = nullptr, uint32_t repeatNum = 0,
                uint32_t minGuardTime = 3000, uint32_t guardNum = 3);

  void mEnable();
  void mDisable();
  void mChangeReload(uint32_t reload);
};

struct BkSensorRdFd {
  BkWorld *mWorld = nullptr;
  uint32_t mId = kBkSensorNoId;
  BkSensorHandleRdFd mHandleRdFd = nullptr;
  BkSensorHandleCleanRdFd mHandleCleanRdFd = nullptr;
  int32_t mFd = -1;
  uint8_t mPri = 1;
  uint8_t mEnabled = 1;
  // The owner holds data already read: the world calls the handler without the descriptor
  // being readable (BkWorld::sSetRdPending).
  uint8_t mPending = 0;
  void *mUserPtr = nullptr;
  BkSensorRW *mSensorRW = nullptr;

  BkSensorRdFd() = default;
  BkSensorRdFd(BkWorld *pWorld, BkSensorHandleRdFd handleRdFd, int fd, uint8_t pri, void *userPtr,
               BkSensorHandleCleanRdFd handleCleanRdFd);

  void mEnable();
  void mDisable();
};

struct BkSensorWrFd {
  BkWorld *mWorld = nullptr;
  uint32_t mId = kBkSensorNoId;
  BkSensorHandleWrFd mHandleWrFd = nullptr;
  BkSensorHandleCleanWrFd mHandleCleanWrFd = nullptr;
  int32_t mFd = -1;
  int32_t mEnableIdx = -1;
  uint8_t mPri = 1;
  uint8_t mEnabled = 1;
  void *mUserPtr = nullptr;
  BkSensorRW *mSensorRW = nullptr;

  BkSensorWrFd() = default;
  BkSensorWrFd(BkWorld *pWorld, BkSensorHandleWrFd handleWrFd, int fd, uint8_t pri, void *userPtr,
               BkSensorHandleCleanWrFd handleCleanWrRd);

  void mEnable();
  void mDisable();
};

struct BkSensorStFd {
  BkWorld *mWorld = nullptr;
  uint32_t mId = kBkSensorNoId;
  BkSensorHandleStFd mHandleStFd = nullptr;
  int32_t mFd = -1;
  uint8_t mPri = 1;
  uint8_t mEnabled = 1;
  Boolean mIsEnable = uFalse;
  void *mUserPtr = nullptr;

  BkSensorStFd() = default;
  BkSensorStFd(BkWorld *pWorld, BkSensorHandleStFd handleStFd, int fd, uint8_t pri, void *userPtr);

  void mEnable();
  void mDisable();
};

struct BkSensorSig {
  uint32_t mId = 0;
  BkSensorHandleSig mHandleSig = nullptr;
  uint8_t mSignal = 0;
  void *mUserPtr = nullptr;

  BkSensorSig() = default;
  BkSensorSig(BkSensorHandleSig handleSig, uint8_t sig, void *userPtr)
      : mHandleSig(handleSig), mSignal(sig), mUserPtr(userPtr) {}
};

struct BkSensorTimerOpt {
  BkSensorHandleTimer mHandleTimer;
  uint32_t mInitial;
  uint32_t mReload;
  void *mUserPtr;
  uint32_t mRepeatNum;
  uint32_t mMinGuardTime;
  uint32_t mGuardNum;
};

struct BkSensorRdFdOpt {
  BkSensorHandleRdFd mHandleRdFd;
  int32_t mFd;
  uint8_t mPri;
  void *mUserPtr;
  BkSensorHandleCleanRdFd mHandleCleanRdFd;
};

struct BkSensorWrFdOpt {
  BkSensorHandleWrFd mHandleWrFd;
  int32_t mFd;
  uint8_t mPri;
  void *mUserPtr;
  BkSensorHandleCleanWrFd mHandleCleanWrFd;
};

struct BkSensorStFdOpt {
  BkSensorHandleStFd mHandleStFd;
  int32_t mFd;
  uint8_t mPri;
  void *mUserPtr;
};

struct BkSensorSigOpt {
  BkSensorHandleSig mHandleSig;
  uint8_t mSig;
  void *mUserPtr;
};

// ---- sensor arrays ----

GEN_ARRAY_DECLARE(BkSensorSigArray, BkSensorSig);
GEN_ARRAY_DECLARE(BkSensorTimerArray, BkSensorTimer);
GEN_ARRAY_DECLARE(BkSensorRdFdArray, BkSensorRdFd);
GEN_ARRAY_DECLARE(BkSensorWrFdArray, BkSensorWrFd);
GEN_ARRAY_DECLARE(BkSensorEnableArray, uint32_t);  // ids of the enabled write sensors
GEN_ARRAY_DECLARE(BkSensorStFdArray, BkSensorStFd);
GEN_ARRAY_DECLARE(BkSensorRWArray, BkSensorRW);

// ---- helpers of the world ----

// Walks the set bits of an fd_set in ascending order, skipping zero words and bytes whole.
class BkFdSetCheck {
 public:
  const uint64_t *mFdMask = nullptr;
  int32_t mFmIdx = -2;
  uint32_t mFcIdx = 0;
  uint32_t mFbIdx = 0;

  void mInit(fd_set *fdSet);
  int mNext();  // next descriptor, or -2 when none is left
};

void makeFdsetBitwiseOR(unsigned char *par, unsigned char *src, int sz);

// Path of the executable, for the crash stack traces.
class BkStackTrace {
 public:
  char mExecutableFileName[256];

  BkStackTrace(int argc, char **argv);
  static BkStackTrace *create(int argc, char **argv);

  // Stacks of this process into the log through a debugger attached to it, or a core file
  // written through gdb (BkStackTrace.cpp).
  BkRtn dumpLogWtGDB();
  BkRtn dumpLogWtDBX();
  BkRtn dumpLogAll();
  BkRtn dumpCoreFile(const char *corefile);
  BkRtn executeGDB(const char *batchcommand);
  Boolean dumpLogFromLogFile(const char *logfile);
  Boolean deleteFile(const char *file);
  Boolean chmodFile(const char *file, unsigned mode);
};

// ---- the world ----

class BkWorld {
 public:
  BkWorldType mType;
  timeval eventTime;
  Boolean running;
  char *progName;
  BkWorld *world;
  Boolean mIsValid;
  BkSensorPoll *sSensorPoll;
  BkWorldPollFdEvtFn sPollFdEvtFn;
  uint32_t sInvNum;
  Boolean sIsDisplaySelTime;
  uint32_t sDispatchNum;
  BkSensorTimerArray *sTimerArray;
  BkSensorRdFdArray *sRdFdArray[2];
  int32_t sRdFdMaxFd;
  fd_set sRdFdBits;
  Boolean sRdFdRedoFds;
  BkSensorWrFdArray *sWrFdArray[2];
  BkSensorEnableArray *sWrFdEnableArray[2];
  int32_t sWrFdMaxFd;
  fd_set sWrFdBits;
  Boolean sWrFdRedoFds;
  BkSensorSigArray *sSigArray;
  uint64_t sSignals;  // bit n-1 for every signal n (1 to 64) that has, or had, a sensor
  Boolean sHoldingSignals;
  Boolean sIsInvokedSig;
  int32_t sInvokedSigId;
  sigset_t sSigMask;
  BkSensorStFdArray *sStEnFdArray[2];
  int32_t sStEnFdMaxFd;
  fd_set sStEnFdBits;
  Boolean sStEnFdRedoFds;
  BkSensorStFdArray *sStDiFdArray[2];
  Boolean sIsUseStFd;
  int32_t *sFd2RdArrayIdxArray[2];
  uint32_t sFd2RdArrayIdxArrayMaxNum;
  uint32_t sFd2RdArrayIdxArrayHoldNum[2];
  BkSensorDevPoll *sSensorDevPoll;
  BkStackTrace *mStackTrace;
  BkMTmEntity *mMTmEntity;
  uint32_t sTimerRegSeq;  // numbers the timer registrations
  // Read sensors whose owners hold data already read; each has mPending set.
  std::vector<BkSensorRdFd *> sRdPending;
  // How many of them this pass's dispatch serves: those asked for before it began.
  size_t sRdPendingDue = 0;
  // Owners holding output until the pass ends, by rank, in the order they first held.
  std::vector<BkWorldHeldOut> sHeldOut[2];
  // Nesting of the dispatch now running (BkWorldPass); 0 outside a pass.
  uint32_t sPassDepth = 0;

  BkWorld(int argc, char **argv);
  ~BkWorld();
  BkWorld(const BkWorld &) = delete;
  BkWorld &operator=(const BkWorld &) = delete;

  Boolean init(Boolean isUseSignalHandler, unsigned maxEleNum0, unsigned growNum0,
               unsigned maxEleNum1, unsigned growNum1, unsigned dispatchNum,
               Boolean isUseStFdHandler, Boolean isDisplaySelTime, int maxPollFdVal);
  void run();

  // pieces of one pass
  void sMakeSelectRequestSigNTime(timeval *tout);
  void sMakeSelectRequestSensorTimers(timeval *tout);
  void sMakeSelectRequestRdFds(fd_set *rd, Boolean isFdSetNoBits);
  void sMakeSelectRequestWrFds(fd_set *wr, Boolean isFdSetNoBits);
  void sMakeSelectRequestStFds(fd_set *rd);
  void makeSelectRequest(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout, Boolean isFdSetNoBits);
  void sMakeSelectRequest(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout, Boolean isFdSetNoBits);
  int sSelect(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout);
  int dispatchSensors(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout, int rcvNum);
  int dispatchReadyFds(fd_set *rd, fd_set *wr, int rcvNum);
  int sDispatchSensors(fd_set *rd, fd_set *wr, fd_set *ex, timeval *tout, int rcvNum);
  void sDispatchSensorTimers();
  int sDispatchSensorWrFds(unsigned char pri, fd_set *wr, int rcvNum);
  int sDispatchSensorRdFdsFromArrayFirst(unsigned char pri, fd_set *rd, int rcvNum);
  int sDispatchSensorRdFdsFromFdFirst(unsigned char pri, fd_set *rd, int rcvNum);
  int sDispatchSensorStFds(unsigned char pri, fd_set *rd, int rcvNum);
  Boolean selectError(fd_set *rd, fd_set *wr, fd_set *ex);
  Boolean sSelectError(fd_set *rd, fd_set *wr, fd_set *ex);
  // A read handler that keeps whole messages it has read but not delivered asks to be called
  // again: the next wait does not block, and the dispatch calls the handler whether or not
  // the descriptor is readable. A call of the handler for any reason clears the request.
  void sSetRdPending(BkSensorRdFd *sensor);
  void sClearRdPending(BkSensorRdFd *sensor);
  // Calls the handlers of the pending read sensors while the pass's count stays within the
  // dispatch cap; returns the handlers called.
  int sDispatchRdPending(int count);
  // At the start of a dispatch: the pending sensors it is to serve.
  void sBeginRdPending() { sRdPendingDue = sRdPending.size(); }
  // Inside a pass, output is held for its end (see BkWorldHeldOut).
  bool sInPass() const { return sPassDepth > 0; }
  // An owner that holds output (it lists itself once until its flush is called): its flush
  // is called when the pass ends or at sFlushOut.
  void sHoldOut(BkWorldFlushFn fn, void *obj, BkWorldOutRank rank);
  // An owner that goes away before the pass ends.
  void sDropHeldOut(void *obj);
  // Writes all output held now, the first rank before the last (firstOnly: the first rank
  // alone, before an answer that cannot be held); output held by the flushes themselves (an
  // event handler that sends) is written too.
  void sFlushOut(bool firstOnly = false);
  // Largest descriptor of the request: the sensors' sets and the signal wake-up pipe.
  int sRequestMaxFd() const;
  // A world that waits with select: it has neither a poll nor an epoll back-end.
  bool sIsSelect() const { return !sSensorPoll && !sSensorDevPoll; }

  // poll and epoll back-ends
  Boolean sInitPoll(Boolean isUseSignalHandler, unsigned maxEleNum0, unsigned growNum0,
                    unsigned maxEleNum1, unsigned growNum1, unsigned dispatchNum,
                    Boolean isUseStFdHandler, Boolean isDisplaySelTime, int maxPollFdVal,
                    BkWorldPollFdEvtFn pollFdEvtFn);
  void sRunPoll();
  void sMakePollRequest(pollfd *pollFds, unsigned *nfdsPtr, int *pollTout);
  int sDispatchPoll(pollfd *pollFds, int rcvNum);
  int sDispatchDevPoll(void *events, int rcvNum);
  Boolean sPollError();
  Boolean sDevPollError();
  // Timeout of a back-end request in ms: signals served when asked, the time taken, the
  // timer step from `start`, and the 1 ms floor when asked.
  int sRequestTimeoutMs(timeval start, Boolean floor, Boolean serveSignals);

  // registration
  BkSensorTimer *sRegister(BkSensorTimer *sensor);
  BkSensorRdFd *sRegister(BkSensorRdFd *sensor);
  BkSensorWrFd *sRegister(BkSensorWrFd *sensor);
  BkSensorStFd *sRegister(BkSensorStFd *sensor);
  BkSensorSig *sRegister(BkSensorSig *sensor);
  void sUnregister(BkSensorTimer *sensor);
  void sUnregister(BkSensorRdFd *sensor);
  void sUnregister(BkSensorWrFd *sensor);
  void sUnregister(BkSensorStFd *sensor);
  void sUnregister(BkSensorSig *sensor);
  BkSensorStFd *sExchange(BkSensorStFd *sensor);
  // The back-end's side of registering, unregistering, enabling and disabling a read or write
  // sensor (one of rd and wr is given); a no-op in a select world.
  bool sRegisterBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwOut,
                        const char *who);
  void sUnregisterBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwIo);
  void sEnableBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwIo);
  void sDisableBackend(int fd, BkSensorRdFd *rd, BkSensorWrFd *wr, BkSensorRW **rwIo);

  // signals
  Boolean sHoldSignals();
  Boolean sReleaseSignals();
  void sUseDefaultSignalHandler(int sig);
  // Installs the default handling of every signal (global world only).
  void sInitSignals();
  // Runs, in the loop, what the signal handlers recorded: signal sensors, the first-SIGPIPE
  // line and the clean-up on SIGHUP and SIGINT.
  void sServeSignals();
  void cleanUp();
  void cleanUp(int exitCode);
  static void sHandleSignal(int sig);
  static void sDoCleanUp(int sig);
  static void sMakeCore(int sig);
  static void sDoIgnore(int sig);
  // Read end of the pipe through which the signal handlers wake the loop, -1 when none.
  static int sWakeFd();
  // The wait found the wake-up pipe readable: the next pass empties it. Only then is it read.
  static void sNoteWakeReady();
  // Drops the signals recorded for, and the sensor mask of, a global world that goes away.
  static void sForgetSignals();

 private:
  void sServeWakeBit(fd_set *rd, int *rcvNum);
  void sRunCleanUp(int sig);
};

extern BkWorld *g_World;

// One pass of a world's dispatch: output held during it is written when the outermost pass
// ends, before the loop waits again.
class BkWorldPass {
 public:
  explicit BkWorldPass(BkWorld *world) : mWorld(world) { mWorld->sPassDepth++; }
  ~BkWorldPass() {
    if (--mWorld->sPassDepth == 0) mWorld->sFlushOut();
  }
  BkWorldPass(const BkWorldPass &) = delete;
  BkWorldPass &operator=(const BkWorldPass &) = delete;

 private:
  BkWorld *mWorld;
};

// ---- flat interface ----

BkRtn bkWorldOptSetDefault(BkWorldType type, BkWorldOpt *opt);
BkRtn bkWorldInit(BkWorldType type, int argc, char **argv, BkWorldOpt opt, BkWorld **newWorld);
BkRtn bkWorldRun(BkWorld *world);
BkRtn bkWorldGetEventTime(BkWorld *world, timeval *eventTime);
BkRtn bkWorldGetRunningFlag(BkWorld *world, Boolean **running);

timeval operator-(const timeval &a, const timeval &b);
timeval operator+(const timeval &a, const timeval &b);
timeval &operator-=(timeval &a, const timeval &b);
timeval &operator+=(timeval &a, const timeval &b);
BkRtn bkUtilGetTimeStr(char *buf, timeval *tVal, Boolean isAll);

BkRtn bkSensorTimerOptSetDefault(BkSensorTimerOpt *opt);
BkRtn bkSensorRdFdOptSetDefault(BkSensorRdFdOpt *opt);
BkRtn bkSensorWrFdOptSetDefault(BkSensorWrFdOpt *opt);
BkRtn bkSensorStFdOptSetDefault(BkSensorStFdOpt *opt);
BkRtn bkSensorSigOptSetDefault(BkSensorSigOpt *opt);

BkRtn bkWorldRegister(BkWorld *world, BkSensorTimerOpt *opt, BkSensorTimer **newTimer);
BkRtn bkWorldRegister(BkWorld *world, BkSensorRdFdOpt *opt, BkSensorRdFd **newRdFd);
BkRtn bkWorldRegister(BkWorld *world, BkSensorWrFdOpt *opt, BkSensorWrFd **newWrFd);
BkRtn bkWorldRegister(BkWorld *world, BkSensorStFdOpt *opt, BkSensorStFd **newStFd);
BkRtn bkWorldRegister(BkWorld *world, BkSensorSigOpt *opt, BkSensorSig **newSig);
BkRtn bkWorldUnregister(BkWorld *world, BkSensorTimer *sensor);
BkRtn bkWorldUnregister(BkWorld *world, BkSensorRdFd *sensor);
BkRtn bkWorldUnregister(BkWorld *world, BkSensorWrFd *sensor);
BkRtn bkWorldUnregister(BkWorld *world, BkSensorStFd *sensor);
BkRtn bkWorldUnregister(BkWorld *world, BkSensorSig *sensor);
BkRtn bkWorldExchange(BkWorld *world, BkSensorStFd *sensor, BkSensorStFd **newSt);

BkRtn bkSensorTimerChangeReload(BkSensorTimer *timer, unsigned reload);
BkRtn bkSensorTimerEnable(BkSensorTimer *timer);
BkRtn bkSensorTimerDisable(BkSensorTimer *timer);
BkRtn bkSensorTimerGetUserPtr(BkSensorTimer *timer, void **userPtr);
BkRtn bkSensorTimerGetReload(BkSensorTimer *timer, unsigned *reload);
BkRtn bkSensorRdFdEnable(BkSensorRdFd *rdfd);
BkRtn bkSensorRdFdDisable(BkSensorRdFd *rdfd);
BkRtn bkSensorRdFdGetUserPtr(BkSensorRdFd *rdfd, void **userPtr);
BkRtn bkSensorRdFdGetFd(BkSensorRdFd *rdfd, int *fd);
BkRtn bkSensorWrFdEnable(BkSensorWrFd *wrfd);
BkRtn bkSensorWrFdDisable(BkSensorWrFd *wrfd);
BkRtn bkSensorWrFdGetUserPtr(BkSensorWrFd *wrfd, void **userPtr);
BkRtn bkSensorWrFdGetFd(BkSensorWrFd *wrfd, int *fd);
BkRtn bkSensorStFdEnable(BkSensorStFd *stFd);
BkRtn bkSensorStFdDisable(BkSensorStFd *stFd);
BkRtn bkSensorStFdGetUserPtr(BkSensorStFd *stfd, void **userPtr);
BkRtn bkSensorStFdGetFd(BkSensorStFd *stfd, int *fd);

BkRtn bkSensorSigGetUserPtr(BkSensorSig *sig, void **userPtr);
BkRtn bkSensorSigGetSigNum(BkSensorSig *sig, unsigned char *sigNum);
BkRtn bkWorldHoldSignals(BkWorld *world);
BkRtn bkWorldReleaseSignals(BkWorld *world);
BkRtn bkWorldCleanUp(BkWorld *world);
// Writes the output held in this pass now: for a step that must not wait for the pass's end
// (before the process blocks, a switch-over step).
BkRtn bkWorldFlushOut(BkWorld *world);
char *bkSig2Str(int sig, char *buf);

// ---- driving a world from an outside loop ----

struct BkFdsSelect {
  fd_set mRdFds;
  fd_set mWrFds;
  fd_set mExFds;
  timeval mTimeout;
  uint32_t mMaxFdId;
  int32_t mEventNum;
};

struct BkFdsPoll {
  pollfd *mFds;
  uint32_t mMaxFdsNum;
  uint32_t mFdNum;
  int32_t mTimeout;
  int32_t mEventNum;
};

struct BkFdsDevPoll {
  void *mFds;
  uint32_t mMaxFdsLen;
  uint32_t mFdNum;
  int32_t mTimeout;
  int32_t mEventNum;
};

union BkFdsInfo {
  BkFdsSelect mSelect;
  BkFdsPoll mPoll;
  BkFdsDevPoll mDevPoll;
};

BkRtn bkWorldMakeRequest(BkWorld *world, BkFdsInfo *info);
BkRtn bkWorldWaitForEvents(BkWorld *world, BkFdsInfo *info);
BkRtn bkWorldDispatchSensor(BkWorld *world, BkFdsInfo *info);
BkRtn bkWorldMakeRequestTime(BkWorld *world, timeval *seltout);
BkRtn bkWorldDispatchSensorTimers(BkWorld *world);
uint32_t bkWorldTimeval2msec(timeval tout);
