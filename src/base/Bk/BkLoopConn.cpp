/*
 * Delivers messages back to the connection that sent them, using a queue and one timer at a time.
 * A request builds the record and its queue and starts an establishment timer; when that fires,
 * mMakeConnected replaces it with a delivery timer. mSend queues a message and enables that timer,
 * whose callback has mReadMsg pass one message to the read handler and disable the timer once the
 * queue is empty. Since handlers may end the connection they are called for, operations take a
 * hold on the record, and mRelease frees it only when no hold is left. mDestroy must succeed
 * before mRelease, because a timer still registered points at the record.
 */
#include "base/Bk/BkLoopConn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"

namespace {

constexpr const char *kDefaultName = "bkLoopConn";

// Establishment: first try 10 ms after the request, then every 500 ms until it succeeds.
constexpr uint32_t kEstablishInitial = 10;
constexpr uint32_t kEstablishReload = 500;
constexpr uint32_t kEstablishGuardTime = 3000;
constexpr uint32_t kGuardNum = 3;

// Keeps a connection's record allocated until the scope ends, even if a handler called inside
// the scope terminates the connection.
class Hold {
 public:
  explicit Hold(BkLoopConn *conn) : mConn(conn) { mConn->mHold(); }
  ~Hold() { mConn->mUnhold(); }
  // A copy would drop a hold it never took, and the record could be freed while an operation on it
  // still runs.
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  BkLoopConn *mConn;
};

// Sets the defaults first, so options not named here have defined values. `user` is the
// connection, which the callbacks get back through bkSensorTimerGetUserPtr.
BkRtn registerTimer(BkWorld *world, BkSensorHandleTimer fn, uint32_t initial, uint32_t reload,
                    uint32_t minGuardTime, void *user, BkSensorTimer **timer) {
  BkSensorTimerOpt opt;
  bkSensorTimerOptSetDefault(&opt);
  opt.mHandleTimer = fn;
  opt.mInitial = initial;
  opt.mReload = reload;
  opt.mUserPtr = user;
  opt.mRepeatNum = 0;
  opt.mMinGuardTime = minGuardTime;
  opt.mGuardNum = kGuardNum;
  return bkWorldRegister(world, &opt, timer);
}

}  // namespace

// A constructor cannot return mInit's result, so failure shows only as mIsValid not being uTrue;
// sRequestConnection tests it before using the record.
BkLoopConn::BkLoopConn(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent,
                       const char *name, uint32_t queueLen, uint32_t grow)
    : mName{},
      mSensorTimer(nullptr),
      mGenPool(nullptr),
      mState(bkLoopConnState_INIT),
      mHandleRead(nullptr),
      mHandleEvent(nullptr),
      mIsValid(uFalse),
      mUserPtr(nullptr),
      mWorld(nullptr) {
  ULOG(LIBBK, DEB3, "< %s > begin", "BkLoopConn()");
  mInit(handleRead, handleEvent, name, queueLen, grow);
  ULOG(LIBBK, DEB3, "< %s > end", "BkLoopConn()");
}

BkLoopConn::~BkLoopConn() {
  ULOG(LIBBK, DEB3, "< %s > begin", "~BkLoopConn()");
  // Being deleted: nothing reached from here may delete the record again.
  mHoldNum++;
  mIsReleased = uTrue;
  // The hold taken above makes the count 1, the one inside mDestroy 2, and its return brings it
  // back to 1, so mUnhold does not reach zero and delete a second time. The ABORT event is still
  // raised here unless mState is already ABORT.
  mDestroy();
  delete mGenPool;  // left by a destruction that stopped early
  mGenPool = nullptr;
  free(mDeliverBuf);
  ULOG(LIBBK, DEB3, "< %s > end", "~BkLoopConn()");
}

// Out of line on purpose: inlined, the compiler cannot see that an inner release never reaches
// a zero count while an outer hold stands, and reports a use after free that cannot happen.
__attribute__((noinline)) void BkLoopConn::mUnhold() {
  // When a read handler terminates its own connection, the timer callback holds 1, mReadMsg 2 and
  // mTerm 3, so mRelease only marks the record. The holds then unwind to 2, 1 and 0, and the last
  // one deletes it.
  if (--mHoldNum == 0 && mIsReleased == uTrue) delete this;
}

// Without a hold the record is gone when this returns, so a caller that has none must not touch it
// afterwards.
__attribute__((noinline)) void BkLoopConn::mRelease() {
  mIsReleased = uTrue;
  if (mHoldNum == 0) delete this;
}

// The state travels only as an argument and mState is not changed, so an OVERFLOW notice leaves
// the connection in the state it had.
void BkLoopConn::mCallEvent(BkLoopConnState state) {
  if (mHandleEvent != nullptr) mHandleEvent(this, state);
}

// Overwrites mSensorTimer and mGenPool without releasing them, so it may only run on a record that
// owns neither.
BkRtn BkLoopConn::mInit(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent,
                        const char *name, uint32_t queueLen, uint32_t grow) {
  ULOG(LIBBK, DEB3, "< %s > begin", "mInit");
  mIsValid = uFalse;
  if (name == nullptr) name = kDefaultName;
  size_t len = strlen(name);
  if (len >= kNameLen) ULOG(LIBBK, DEB3, "name is too long(%d). so cut[%s]", (int)len, name);
  // Leaves room for the terminating zero: with kNameLen at 32, a 40-character name keeps its first
  // 31.
  size_t keep = len < kNameLen ? len : kNameLen - 1;
  memcpy(mName, name, keep);
  mName[keep] = '\0';
  mSensorTimer = nullptr;
  mState = bkLoopConnState_INIT;
  mHandleRead = handleRead;
  mHandleEvent = handleEvent;
  // A plain FIFO: no time to live, no record ids, no argument space, no size bound.
  mGenPool = new (std::nothrow) GenPool(queueLen, 0, grow, 0, 0, 0, mName, 0, growNotifyFn, 0);
  // The nothrow new may give null, and a pool that was allocated may still report itself invalid.
  // Both end here, and deleting null does nothing.
  if (mGenPool == nullptr || mGenPool->mIsValid != uTrue) {
    ULOG(APP, MIN, "mGenPool = new GenPool(queueLen(%d),grow(%d))", (int)queueLen, (int)grow);
    delete mGenPool;
    mGenPool = nullptr;
    return bkRtn_NOTALLOC;
  }
  mUserPtr = nullptr;
  mWorld = nullptr;
  mIsValid = uTrue;
  ULOG(LIBBK, DEB3, "< %s > end", "mInit");
  return bkRtn_SUCCESS;
}

// Uses opt and ppConn unchecked; bkLoopConnRequestConnection rejects null for them first.
BkRtn BkLoopConn::sRequestConnection(BkWorld *pWorld, BkLoopConnHandleRead handleRead,
                                     BkLoopConnHandleEvent handleEvent, BkLoopConn **ppConn,
                                     BkLoopOpt *opt) {
  ULOG(LIBBK, DEB3, "< %s > begin", "sRequestConnection");
  BkLoopConn *conn = new (std::nothrow)
      BkLoopConn(handleRead, handleEvent, opt->mName, opt->mQueueLen, opt->mGrow);
  *ppConn = conn;
  if (conn == nullptr || conn->mIsValid != uTrue) {
    ULOG(APP, MIN, "new BkLoopConn fail");
    // Never handed out: no event for it, and the caller gets no pointer to a dead record.
    if (conn != nullptr) conn->mState = bkLoopConnState_ABORT;
    delete conn;
    *ppConn = nullptr;
    return bkRtn_BADARG;
  }
  // Set after construction because mInit clears both fields, and before mEstablish, which
  // registers its timer in mWorld. An ABORT handler can then also read the user pointer.
  conn->mUserPtr = opt->userPtr;
  conn->mWorld = pWorld;
  BkRtn rtn = conn->mEstablish();
  if (rtn != bkRtn_SUCCESS) {
    // The event handler learns of the end (ABORT); then the record goes.
    if (conn->mDestroy() == bkRtn_SUCCESS) conn->mRelease();
    ULOG(APP, MIN, "conn->mEstablish fail");
    *ppConn = nullptr;
    return bkRtn_NOTALLOC;
  }
  ULOG(LIBBK, DEB3, "< %s > end", "sRequestConnection");
  return bkRtn_SUCCESS;
}

// mSensorTimer is assigned only after a successful registration, so after a failure mDestroy finds
// no timer to unregister.
BkRtn BkLoopConn::mEstablish() {
  ULOG(LIBBK, DEB3, "< %s > begin", "mEstablish");
  BkSensorTimer *timer = nullptr;
  BkRtn rtn = registerTimer(mWorld, bkLoopConnEstablish, kEstablishInitial, kEstablishReload,
                            kEstablishGuardTime, this, &timer);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "ERROR : mSensorTimer register fail(%d)", (int)rtn);
    return bkRtn_NOTALLOC;
  }
  if (timer == nullptr) {
    ULOG(LIBBK, DEB1, "ERROR : mEstablish mSensorTimer NULL");
    return bkRtn_NOTALLOC;
  }
  mSensorTimer = timer;
  ULOG(LIBBK, DEB1, "INFO : BkLoopConn(%u) establishLoop", timer->mId);
  ULOG(LIBBK, DEB3, "< %s > end", "mEstablish");
  return bkRtn_SUCCESS;
}

// Runs inside the callback of the timer it unregisters. If that fails, mSensorTimer and mState are
// unchanged and the next firing tries again.
BkRtn BkLoopConn::mMakeConnected() {
  Hold hold(this);
  ULOG(LIBBK, DEB3, "< %s > begin", "mMakeConnected");
  if (mIsValid != uTrue || mGenPool == nullptr || mSensorTimer == nullptr) return bkRtn_BADSTATE;
  BkRtn rtn = bkWorldUnregister(mWorld, mSensorTimer);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "%s", "");
    return rtn;
  }
  mSensorTimer = nullptr;
  BkSensorTimer *timer = nullptr;
  rtn = registerTimer(mWorld, bkLoopConnHandleRdFn, 0, 0, 0, this, &timer);
  if (rtn != bkRtn_SUCCESS || timer == nullptr) {
    ULOG(APP, MIN, "ERROR : mSensorTimer register fail(%d)", (int)rtn);
    // The establishment timer is already gone here, so nothing could retry. The connection ends
    // with an ABORT event, and the hold above keeps the record until this method returns.
    if (mDestroy() == bkRtn_SUCCESS) mRelease();
    return bkRtn_NOTALLOC;
  }
  mSensorTimer = timer;
  // Messages sent before establishment are delivered from the next pass on.
  if (mGenPool->mCurPCount == 0) {
    // The delivery timer must not run on an empty queue: mReadMsg reports a missing message as an
    // error, and bkLoopConnHandleRdFn then ends the connection.
    rtn = bkSensorTimerDisable(timer);
    if (rtn != bkRtn_SUCCESS) {
      ULOG(APP, MIN, "BkSensorTimerDisable Fail(%d)", (int)rtn);
      return rtn;
    }
  }
  // Set before the event, so a handler that looks at the connection sees CONNECTED.
  mState = bkLoopConnState_CONNECTED;
  mCallEvent(bkLoopConnState_CONNECTED);
  ULOG(LIBBK, DEB3, "< %s > end", "mMakeConnected");
  return bkRtn_SUCCESS;
}

BkRtn BkLoopConn::mSend(const char *ptr, uint32_t length) {
  Hold hold(this);
  ULOG(LIBBK, DEB3, "< %s > begin", "mSend");
  // The queue is gone already while the ABORT event of a destruction runs.
  if (mIsValid != uTrue || mGenPool == nullptr) {
    ULOG(APP, MIN, "request send for invalid connection");
    return bkRtn_BADSTATE;
  }
  // A length of 65535 passes and 65536 is refused; in the 16-bit length that mReadMsg receives,
  // 65536 would become 0.
  if (length > kMaxMsgLen) {
    ULOG(APP, MIN, "mSend : length(%u) over max(%u)", length, kMaxMsgLen);
    return bkRtn_BADVAL;
  }
  // A queue that cannot take the message raises OVERFLOW and fails this send only; the connection
  // goes on unless the handler ends it.
  if (mGenPool->mSetPayload(ptr, length, nullptr, nullptr, 0) != uTrue) {
    ULOG(APP, MIN, "mSend : mGenPool->mSetPayload(%u) fail[%s]", length, errorData.string);
    mCallEvent(bkLoopConnState_OVERFLOW);
    return bkRtn_NOTALLOC;
  }
  // Enabling an enabled timer would move its next firing: the establishment timer would then
  // wait its 500 ms reload instead of the 10 ms it was started with.
  if (mSensorTimer != nullptr && mSensorTimer->mEnabled == 0) {
    // Reached when an earlier delivery emptied the queue and disabled the timer. Before
    // establishment the timer is already enabled, so the message simply waits in the queue.
    BkRtn rtn = bkSensorTimerEnable(mSensorTimer);
    if (rtn != bkRtn_SUCCESS) {
      ULOG(APP, MIN, "BkSensorTimerEnable Fail(%d)", (int)rtn);
      return rtn;
    }
  }
  ULOG(LIBBK, DEB3, "< %s > end", "mSend");
  return bkRtn_SUCCESS;
}

// Delivers one message per call. The caller treats any result other than bkRtn_SUCCESS as the end
// of the connection.
BkRtn BkLoopConn::mReadMsg() {
  Hold hold(this);
  ULOG(LIBBK, DEB3, "< %s > begin", "mReadMsg");
  if (mGenPool == nullptr) {
    ULOG(APP, MIN, "mReadMsg : invalid conn");
    return bkRtn_BADSTATE;
  }
  void *payload = nullptr;
  uint16_t length = 0;
  if (mGenPool->mGetPayload(&payload, &length, nullptr, nullptr) != uTrue) {
    ULOG(APP, MIN, "mGenPool->mGetPayload fail");
    return bkRtn_BADVAL;
  }
  if (length > mDeliverBufLen) {
    // Rounds up to a multiple of 1024 so that slightly longer messages do not each cause a
    // realloc: 1500 gives 2523 & ~1023 = 2048, and 1024 stays 1024.
    uint32_t want = (length + 1023u) & ~1023u;
    char *buf = static_cast<char *>(realloc(mDeliverBuf, want));
    // A failed realloc leaves the old block allocated, so mDeliverBuf keeps its value and the
    // destructor still frees it.
    if (buf == nullptr) {
      ULOG(APP, MIN, "mReadMsg : realloc(%u) fail", want);
      return bkRtn_NOTALLOC;
    }
    mDeliverBuf = buf;
    mDeliverBufLen = want;
  }
  // If the first message is empty, mDeliverBuf is still null; memcpy is skipped, and the handler
  // receives a null pointer with length 0.
  if (length != 0) memcpy(mDeliverBuf, payload, length);
  if (mHandleRead != nullptr) mHandleRead(this, mDeliverBuf, length);
  // The handler may have ended the connection.
  if (mIsValid != uTrue || mGenPool == nullptr || mSensorTimer == nullptr) return bkRtn_SUCCESS;
  // Checked after the handler, so a message it sent on this connection counts and keeps the timer
  // enabled for the next pass.
  if (mGenPool->mCurPCount != 0) {
    ULOG(LIBBK, DEB3, "this conn have more msg. so sensorTimer is enable");
  } else {
    ULOG(LIBBK, DEB3, "this conn have no more msg. so sensorTimer is disable");
    BkRtn rtn = bkSensorTimerDisable(mSensorTimer);
    if (rtn != bkRtn_SUCCESS) {
      ULOG(APP, MIN, "BkSensorTimerDisable Fail(%d)", (int)rtn);
      return rtn;
    }
  }
  ULOG(LIBBK, DEB3, "< %s > end", "mReadMsg");
  return bkRtn_SUCCESS;
}

BkRtn BkLoopConn::mTerm() {
  Hold hold(this);
  ULOG(LIBBK, DEB3, "< %s > begin", "mTerm");
  if (mIsValid != uTrue) {
    ULOG(APP, MIN, "request termination for invalid connection");
    return bkRtn_BADSTATE;
  }
  mState = bkLoopConnState_ABORT;  // no event for an end the user asked for
  // If this fails, mIsValid is still uTrue, so the caller can ask for termination again.
  BkRtn rtn = mDestroy();
  // A timer that could not be unregistered may still fire: the record must stay.
  if (rtn != bkRtn_SUCCESS) return rtn;
  mRelease();
  ULOG(LIBBK, DEB3, "< %s > end", "mTerm");
  return bkRtn_SUCCESS;
}

// The timer goes first, because its callback would use this record; if it cannot be unregistered,
// nothing else is changed. Running it a second time is harmless: the timer and queue pointers are
// null and mState is ABORT, so no second event is sent.
BkRtn BkLoopConn::mDestroy() {
  Hold hold(this);
  ULOG(LIBBK, DEB3, "< %s > begin", "mDestroy");
  if (mSensorTimer != nullptr) {
    BkRtn rtn = bkWorldUnregister(mWorld, mSensorTimer);
    if (rtn != bkRtn_SUCCESS) {
      ULOG(APP, MIN, "Unregister Fail(%d)", (int)rtn);
      return rtn;
    }
    mSensorTimer = nullptr;
  }
  delete mGenPool;
  mGenPool = nullptr;
  if (mState != bkLoopConnState_ABORT) {
    // Set before the call, so a handler that ends the connection again from inside the event does
    // not cause another ABORT.
    mState = bkLoopConnState_ABORT;
    mCallEvent(bkLoopConnState_ABORT);
  }
  // Cleared only after the event, so the ABORT handler can still fetch its user pointer.
  mUserPtr = nullptr;
  mIsValid = uFalse;
  ULOG(LIBBK, DEB3, "< %s > end", "mDestroy");
  return bkRtn_SUCCESS;
}

// The text lives in one static buffer shared by all connections, and the next call overwrites it.
char *BkLoopConn::mPrintf() {
  static char sBuf[512];
  int n = snprintf(sBuf, sizeof(sBuf),
                   "LoopConn[%s] State[%s] mSensorTimer[0x%p] mHandleRead[0x%p] "
                   "mHandleEvent[0x%p] mUserPtr[0x%p]",
                   mName, bkLoopConnPrintf(mState), static_cast<void *>(mSensorTimer),
                   reinterpret_cast<void *>(mHandleRead), reinterpret_cast<void *>(mHandleEvent),
                   mUserPtr);
  // snprintf returns the length the full text would have had, so the queue figures are appended
  // only when the first part fitted; otherwise sizeof(sBuf) - n would wrap around.
  if (mGenPool != nullptr && n > 0 && (size_t)n < sizeof(sBuf)) {
    snprintf(sBuf + n, sizeof(sBuf) - n, "\nQS(%d) RS(%d) RRS(%d) LRS(%d) RBNU(%d) PC(%d) CPS(%d)",
             (int)mGenPool->mQueueSize, (int)mGenPool->mRemSpace, (int)mGenPool->mRemRightSpace,
             (int)mGenPool->mRemLeftSpace, (int)mGenPool->mRemButNotUsed, (int)mGenPool->mCurPCount,
             (int)mGenPool->mMyPayload.mPayloadHead.mPayloadLength);
  }
  ULOG(LIBBK, DEB3, "%s", sBuf);
  return sBuf;
}

void BkLoopConn::growNotifyFn(void *gen, int32_t oldMaxEleNum) {
  GenPool *pool = static_cast<GenPool *>(gen);
  if (pool == nullptr) return;
  ULOG(LIBBK, INFO, "bkLoopConn[%s] Grow (%d) => (%d)", pool->mLable, (int)oldMaxEleNum,
       (int)pool->mQueueSize);
}

// ---- flat interface ----

BkRtn bkLoopSetDefault(BkLoopOpt *opt) {
  if (opt == nullptr) return bkRtn_BADARG;
  opt->userPtr = nullptr;
  // A null name makes mInit use kDefaultName.
  opt->mName = nullptr;
  opt->mQueueLen = 1;
  opt->mGrow = 1;
  return bkRtn_SUCCESS;
}

BkRtn bkLoopConnRequestConnection(BkWorld *pWorld, BkLoopConnHandleRead handleRead,
                                  BkLoopConnHandleEvent handleEvent, BkLoopConn **ppConn,
                                  BkLoopOpt *opt) {
  BkRtn rtn;
  // The two handlers may be null: mCallEvent and mReadMsg test them before calling.
  if (pWorld == nullptr || ppConn == nullptr || opt == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopConnRequestConnection : null input[%p,%p,%p]",
         static_cast<void *>(pWorld), static_cast<void *>(ppConn), static_cast<void *>(opt));
    rtn = bkRtn_BADARG;
  } else {
    rtn = BkLoopConn::sRequestConnection(pWorld, handleRead, handleEvent, ppConn, opt);
  }
  if (rtn != bkRtn_SUCCESS) ULOG(APP, MIN, "Request BkLoop Connection Fail(%d)", (int)rtn);
  return rtn;
}

void bkLoopConnEstablish(BkWorld *, BkSensorTimer *sensor) {
  void *user = nullptr;
  BkRtn rtn = bkSensorTimerGetUserPtr(sensor, &user);
  if (rtn != bkRtn_SUCCESS || user == nullptr) {
    ULOG(APP, MIN, "Get User Ptr Fail(%d)", (int)rtn);
    return;
  }
  // The result is not needed: a failed unregister leaves the timer to fire again, and a failed
  // delivery timer has already ended the connection. The record may be freed by this call, so it
  // is not used afterwards.
  static_cast<BkLoopConn *>(user)->mMakeConnected();
}

void bkLoopConnHandleRdFn(BkWorld *world, BkSensorTimer *sensor) {
  void *user = nullptr;
  BkRtn rtn = bkSensorTimerGetUserPtr(sensor, &user);
  if (rtn != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "Get User Ptr Fail(%d)", (int)rtn);
    return;
  }
  BkLoopConn *conn = static_cast<BkLoopConn *>(user);
  if (conn == nullptr || conn->mIsValid != uTrue) {
    ULOG(APP, MIN, "bkLoopConnHandleRdFn : conn is invalid or null");
    // Forgets the timer before it is unregistered, so a later mDestroy does not unregister it a
    // second time.
    if (conn != nullptr && conn->mSensorTimer == sensor) conn->mSensorTimer = nullptr;
    rtn = bkWorldUnregister(world, sensor);
    if (rtn != bkRtn_SUCCESS)
      ULOG(APP, MIN, "bkLoopConnHandleRdFn : Unregister Fail(%d)", (int)rtn);
    return;
  }
  // Taken outside mReadMsg, because the connection is still used after it returns, when the
  // handler may already have released the record.
  Hold hold(conn);
  if (conn->mReadMsg() != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "bkLoopConnHandleRdFn : mReadMsg fail");
    // Called for the log line it writes; the returned text is not used.
    conn->mPrintf();
    if (conn->mDestroy() == bkRtn_SUCCESS) conn->mRelease();
  }
}

BkRtn bkLoopConnSend(BkLoopConn *conn, const char *ptr, uint32_t length) {
  BkRtn rtn;
  // An empty message may come with a null pointer; null with a length above 0 is refused.
  if (conn == nullptr || (ptr == nullptr && length != 0)) {
    ULOG(LIBBK, MIN, "bkLoopConnSend : null input[%p,%p]", static_cast<void *>(conn),
         static_cast<const void *>(ptr));
    rtn = bkRtn_BADARG;
  } else {
    rtn = conn->mSend(ptr, length);
  }
  if (rtn != bkRtn_SUCCESS) ULOG(APP, MIN, "Msg Send Fail(%d)", (int)rtn);
  return rtn;
}

BkRtn bkLoopConnTerm(BkLoopConn *conn) {
  BkRtn rtn;
  if (conn == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopConnTerm : null input");
    rtn = bkRtn_BADARG;
  } else {
    rtn = conn->mTerm();
  }
  if (rtn != bkRtn_SUCCESS) ULOG(APP, MIN, "BkLoop Connection Terminate Fail(%d)", (int)rtn);
  return rtn;
}

BkRtn bkLoopConnDestroy(BkLoopConn *conn) {
  BkRtn rtn;
  if (conn == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopConnDestroy : null input");
    rtn = bkRtn_BADARG;
  } else {
    rtn = conn->mDestroy();
  }
  if (rtn != bkRtn_SUCCESS) ULOG(APP, MIN, "bkLoopConnDestroy] Msg Destory Fail(%d)", (int)rtn);
  return rtn;
}

// Each call overwrites the same static buffer, so two results used in one expression show the same
// text. Copy the text to keep it.
char *bkLoopConnPrintf(BkLoopConnState state) {
  static char sBuf[32];
  switch (state) {
    case bkLoopConnState_INIT:
      snprintf(sBuf, sizeof(sBuf), "INIT");
      break;
    case bkLoopConnState_CONNECTED:
      snprintf(sBuf, sizeof(sBuf), "CONNECTED");
      break;
    case bkLoopConnState_ABORT:
      snprintf(sBuf, sizeof(sBuf), "ABORT");
      break;
    case bkLoopConnState_OVERFLOW:
      snprintf(sBuf, sizeof(sBuf), "OVERFLOW");
      break;
    default:
      snprintf(sBuf, sizeof(sBuf), "UNKNOWN[%u]", (unsigned)state);
      break;
  }
  return sBuf;
}

char *bkLoopGetConnName(BkLoopConn *conn) {
  if (conn == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopGetConnName] Invalid Arguments");
    return nullptr;
  }
  // Points into the record itself and is valid only as long as the record is.
  return conn->mName;
}

// After mDestroy this still succeeds but gives null, because the pointer is cleared there.
BkRtn bkLoopConnGetUserPtr(BkLoopConn *conn, void **userPtr) {
  if (conn == nullptr || userPtr == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopConnGetUserPtr : invalid arguments(%p,%p", static_cast<void *>(conn),
         static_cast<void *>(userPtr));
    return bkRtn_BADARG;
  }
  *userPtr = conn->mUserPtr;
  return bkRtn_SUCCESS;
}

// The queue still belongs to the connection, which deletes it in mDestroy; after that, null is
// handed out with a success result.
BkRtn bkLoopConnGetOutgoingQ(BkLoopConn *pConn, GenPool **ppOutgoingQ) {
  if (pConn == nullptr || ppOutgoingQ == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopConnGetOutgoingQ : null input[%p,%p]", static_cast<void *>(pConn),
         static_cast<void *>(ppOutgoingQ));
    return bkRtn_BADARG;
  }
  *ppOutgoingQ = pConn->mGenPool;
  return bkRtn_SUCCESS;
}

BkRtn bkLoopConnSetOutgoingQ(BkLoopConn *pConn, GenPool *pOutgoingQ) {
  if (pConn == nullptr || pOutgoingQ == nullptr) {
    ULOG(LIBBK, MIN, "bkLoopConnSetOutgoingQ : null input[%p,%p]", static_cast<void *>(pConn),
         static_cast<void *>(pOutgoingQ));
    return bkRtn_BADARG;
  }
  // From here on mDestroy deletes this queue, so it must come from new and must not be shared with
  // another connection.
  pConn->mGenPool = pOutgoingQ;
  return bkRtn_SUCCESS;
}
