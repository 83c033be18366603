// Loop connection: an in-process pseudo connection without a descriptor. A message sent on it
// is copied into the connection's queue and handed back to its own read handler, one message
// per pass of the event loop, from timer sensors of the world.
#pragma once

#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenPool.h"
#include "base/Gen/GenUtil.h"

class BkLoopConn;

enum BkLoopConnState : uint32_t {
  bkLoopConnState_INIT = 0,
  bkLoopConnState_CONNECTED = 1,
  bkLoopConnState_ABORT = 2,
  bkLoopConnState_OVERFLOW = 3,  // only ever given to the event handler
};

typedef void (*BkLoopConnHandleRead)(BkLoopConn *conn, char *msg, uint32_t length);
typedef void (*BkLoopConnHandleEvent)(BkLoopConn *conn, BkLoopConnState state);

struct BkLoopOpt {
  void *userPtr;
  char *mName;
  uint32_t mQueueLen;
  uint32_t mGrow;
};

class BkLoopConn {
 public:
  static constexpr uint32_t kNameLen = 32;
  static constexpr uint32_t kMaxMsgLen = 0xFFFF;  // message lengths are 16-bit in the queue

  char mName[kNameLen];
  BkSensorTimer *mSensorTimer;
  GenPool *mGenPool;
  BkLoopConnState mState;
  BkLoopConnHandleRead mHandleRead;
  BkLoopConnHandleEvent mHandleEvent;
  Boolean mIsValid;
  void *mUserPtr;
  BkWorld *mWorld;

  BkLoopConn(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent, const char *name,
             uint32_t queueLen, uint32_t grow);
  ~BkLoopConn();
  BkLoopConn(const BkLoopConn &) = delete;
  BkLoopConn &operator=(const BkLoopConn &) = delete;

  static BkRtn sRequestConnection(BkWorld *pWorld, BkLoopConnHandleRead handleRead,
                                  BkLoopConnHandleEvent handleEvent, BkLoopConn **ppConn,
                                  BkLoopOpt *opt);
  BkRtn mInit(BkLoopConnHandleRead handleRead, BkLoopConnHandleEvent handleEvent, const char *name,
              uint32_t queueLen, uint32_t grow);
  BkRtn mEstablish();
  BkRtn mMakeConnected();
  BkRtn mSend(const char *ptr, uint32_t length);
  BkRtn mReadMsg();
  BkRtn mTerm();
  BkRtn mDestroy();
  char *mPrintf();
  // Grow notice of the queue.
  static void growNotifyFn(void *gen, int32_t oldMaxEleNum);

  // Entered by every operation that may call the user's handlers; the record is freed only when
  // the outermost of them returns, so a handler may terminate its own connection.
  void mHold() { mHoldNum++; }
  void mUnhold();
  // Frees the record now, or when the outermost operation on it returns.
  void mRelease();

 private:
  uint32_t mHoldNum = 0;
  Boolean mIsReleased = uFalse;
  // The message being delivered, copied out of the queue: the handler may send on this
  // connection and the queue may then reuse the space the message came from.
  char *mDeliverBuf = nullptr;
  uint32_t mDeliverBufLen = 0;

  void mCallEvent(BkLoopConnState state);
};

BkRtn bkLoopSetDefault(BkLoopOpt *opt);
BkRtn bkLoopConnRequestConnection(BkWorld *pWorld, BkLoopConnHandleRead handleRead,
                                  BkLoopConnHandleEvent handleEvent, BkLoopConn **ppConn,
                                  BkLoopOpt *opt);
void bkLoopConnEstablish(BkWorld *world, BkSensorTimer *sensor);
void bkLoopConnHandleRdFn(BkWorld *world, BkSensorTimer *sensor);
BkRtn bkLoopConnSend(BkLoopConn *conn, const char *ptr, uint32_t length);
// Ends the connection without an event and frees its record.
BkRtn bkLoopConnTerm(BkLoopConn *conn);
// Ends the connection with a bkLoopConnState_ABORT event; the record stays allocated and
// invalid, and is the caller's to delete.
BkRtn bkLoopConnDestroy(BkLoopConn *conn);
char *bkLoopConnPrintf(BkLoopConnState state);
char *bkLoopGetConnName(BkLoopConn *conn);
BkRtn bkLoopConnGetUserPtr(BkLoopConn *conn, void **userPtr);
BkRtn bkLoopConnGetOutgoingQ(BkLoopConn *pConn, GenPool **ppOutgoingQ);
// Installs a queue; the previous one is not released and stays the caller's.
BkRtn bkLoopConnSetOutgoingQ(BkLoopConn *pConn, GenPool *pOutgoingQ);
