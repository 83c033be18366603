// Stream transport: an entity owns a group of TCP or Unix-domain stream connections that share
// one world, one framing (TPKT, user header or raw), one read handler receiving whole messages,
// one event handler and one set of buffer options. Connections live in a growable slot table;
// each slot has a buffer record whose buffers a connection takes as it needs them.
#pragma once

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>

#include "base/Bk/BkNet.h"
#include "base/Bk/BkType.h"
#include "base/Bk/BkWorld.h"
#include "base/Gen/GenArray.h"
#include "base/Gen/GenPool.h"
#include "base/Gen/GenUtil.h"

class BkCTCPEntity;
struct BkCTCPConn;

enum BkCTCPEntityType : uint32_t {
  bkCTCPEntityTPKT = 0,    // 4-byte TPKT header carrying the total length
  bkCTCPEntityNoHead = 1,  // raw byte stream
  bkCTCPEntityHead = 2,    // user header of mHeadLen bytes, body length from mHandleHead
};

enum BkCTCPState : uint32_t {
  bkCTCPStateINIT = 0,
  bkCTCPStateCONNECTED = 1,
  bkCTCPStateLISTEN = 2,
  bkCTCPStateCLOSE = 3,
  bkCTCPStateABORT = 4,
  bkCTCPStateCANCEL = 5,
  bkCTCPStateOVERFLOW = 6,
  bkCTCPStateFDMAX = 7,
  bkCTCPStateRSVD = 8,
  bkCTCPStateBADDATA = 9,
};

enum BkCTCPChoice : uint32_t {
  bkCTCPChoiceServer = 1,   // listening socket
  bkCTCPChoiceGClient = 2,  // accepted by a server
  bkCTCPChoiceClient = 3,   // outgoing
};

enum BkCTCPConnType : uint32_t {
  bkCTCPConnTypeTCP = 1,
  bkCTCPConnTypeUnTCP = 2,
};

// Names one incarnation of one slot: set-up counter in the high 32 bits, slot index in the low.
typedef uint64_t BkCTCPMagicKey;

typedef void (*BkCTCPHandleRead)(BkCTCPEntity *entity, BkCTCPConn *conn, char *msg,
                                 unsigned int len);
typedef void (*BkCTCPHandleEvent)(BkCTCPEntity *entity, BkCTCPConn *conn, BkCTCPState state);
typedef unsigned int (*BkCTCPHandleHead)(char *head);
typedef void (*BkCTCPConnOutBuffGrowNotifyFn)(BkCTCPEntity *entity, BkCTCPConn *conn,
                                              int oldMaxEleNum);

struct BkCTCPInitOpt {
  uint32_t mMaxEleNum;
  uint32_t mGrowNum;
  uint32_t mBuffLen;
  uint32_t mQueueLen;
  BkCTCPHandleHead mHandleHead;
  uint32_t mHeadLen;
  uint32_t mPoolGrowNum;
  uint32_t mMaxReadHandleBufSize;
  uint32_t mSockBuffLen;
  uint32_t mOnePollRcvNum;
  BkCTCPConnOutBuffGrowNotifyFn mOutBuffGorwNotifyFn;
  Boolean mSoftClose;
};

// For an entity whose connections carry a peer's bursts (the load distributor's, the
// inter-block messaging): a read buffer of at least the largest message, so that one read takes
// every message waiting, and as many messages a wake-up as the burst holds, so that they share
// the pass and its writes instead of a pass (and a write to each peer) a message.
constexpr uint32_t kBkCTCPBurstRcvNum = 64;
void bkCTCPInitOptForBursts(BkCTCPInitOpt *opt);

// TPKT header as it lies on the wire; mPayLoadLen is big-endian there and in host order in a
// delivered message.
struct BkCTCPHeadTPKT {
  uint8_t mVrsn;
  uint8_t mResv;
  uint16_t mPayLoadLen;
};
static_assert(sizeof(BkCTCPHeadTPKT) == 4, "TPKT header is 4 bytes on the wire");

struct BkCTCPParamsTPKT {
  BkCTCPHeadTPKT mHead;
  char mBody[65536];
};
static_assert(sizeof(BkCTCPParamsTPKT) == 4 + 65536, "the body follows the header");

union BkCTCPAddr {
  BkAddr mBkAddr;
  sockaddr_un mUnAddr;
};

// Message buffers of one slot. The record lives with the slot; its buffers and queue are made
// when a connection first needs them (a read, a write the socket did not take whole, a message
// that must wait) and returned when the connection is released, so a connection that sends
// nothing costs no buffer. A read buffer grown past the entity's length for one large message is
// returned once that message is delivered and nothing more is held.
class BkCTCPMsg {
 public:
  uint32_t mHeadLen;
  uint32_t mReadBuffLen;   // 0 while no read buffer is held
  uint32_t mWriteBuffLen;  // 0 while no write buffer is held
  BkCTCPHeadTPKT *mReadHeadTPKT;
  char *mReadBuff;  // mReadBuffLen + 1 bytes, or null
  uint32_t mReadPktLen;
  char mDoingRead;
  char mDoingWrite;
  uint16_t mReadRestHeadLen;
  int32_t mReadBodyLen;
  uint32_t mReadRestLen;
  uint32_t mWriteRestLen;
  uint32_t mWritePktLen;
  char *mWriteBuff;       // mWriteBuffLen + 1 bytes, or null
  GenPool *mOutgoingMsg;  // null until a message has had to wait
  // Framed modes: bytes read and not yet delivered, from mReadStart on. While a message is cut
  // it begins at mReadStart; after a delivery the bytes held follow the delivered message
  // (mReadPktLen bytes). They move to the buffer's start only before a read needs the room.
  uint32_t mReadHeld = 0;
  uint32_t mReadStart = 0;
  // While the read handler has a message of this record, a release must not free the buffer
  // under it: the buffer waits here and goes when the handler returns.
  bool mDelivering = false;
  char *mReadBuffAfterDelivery = nullptr;
  // Output of a loop pass held for its end: mHoldLen bytes at the write buffer's start, only
  // while nothing waits to be written (mDoingWrite clear, queue empty). mHoldListed: the
  // connection is on its world's list of owners to flush.
  uint32_t mHoldLen = 0;
  bool mHoldListed = false;
  // What the buffers and the queue are made with: the read length a connection starts with,
  // the queue's capacity (changed by bkCTCPConnSetOutgoingQLen until the queue is made), its
  // time-to-live and growth step.
  uint32_t mBuffLen = 0;
  uint32_t mQueueLen = 0;
  uint32_t mTTL = 0;
  uint32_t mPoolGrowNum = 0;

  BkCTCPMsg(uint32_t headLen, uint32_t buffLen, uint32_t queueLen, uint32_t ttl,
            uint32_t poolGrowNum);
  ~BkCTCPMsg();
  BkCTCPMsg(const BkCTCPMsg &) = delete;
  BkCTCPMsg &operator=(const BkCTCPMsg &) = delete;

  // uTrue once the record is made (buffers come later).
  Boolean mIsValid() const;
  // Clears the read and write state and returns the buffers and the queue.
  void mInitMsg();
  // A read buffer of at least the entity's length; uFalse when none can be had.
  Boolean mNeedReadBuff();
  // Replaces a read buffer shorter than len by one holding its first keep bytes.
  Boolean mGrowReadBuff(uint32_t len, uint32_t keep);
  // Returns a read buffer grown past the entity's length once nothing is held in it.
  void mTrimReadBuff();
  // Replaces a write buffer shorter than len by one holding its first keep bytes.
  Boolean mGrowWriteBuff(uint32_t len, uint32_t keep = 0);
  // The outgoing queue, made on first use with the connection as its user pointer; null when
  // it cannot be made (text in errorData).
  GenPool *mNeedQueue(BkCTCPConn *conn);
};

// One connection. Plain data: the slot table copies it in by value.
struct BkCTCPConn {
  BkCTCPEntity *mEntity;
  int mFd;
  char mHostName[48];
  char mLocalHostName[48];
  uint16_t mPortNum;
  char mPortStr[6];
  addrinfo mHints;
  char mPri;
  char mIsFromDPass;
  uint32_t mRetryNum;
  uint32_t mRetryTout;
  uint32_t mInprogressRetryTout;
  uint32_t mInprogressRetryCount;
  uint32_t mInprogressRetryVal;
  int mRtnConnect;
  uint32_t mArrId;
  BkCTCPConnType mConnType;
  BkCTCPChoice mChoice;
  BkCTCPState mState;
  BkCTCPAddr mLocAddr;
  BkCTCPAddr mPeerAddr;
  BkIPvMode mIPvMode;
  void *mUserPtr;
  uint32_t mOnePollRcvNum;
  void *mCopyPtr;
  Boolean mIsEnable;
  Boolean mIsSoftClose;
  uint32_t mSoftTmID;  // running soft-close timer, 0 when none
  Boolean mForced;
  BkSensorRdFd *mSensorRdFd;
  BkSensorWrFd *mSensorWrFd;
  BkSensorTimer *mSensorTimer;
  BkCTCPMsg *mMsg;
  BkCTCPMagicKey mMagicKey;
  BkWorld *mWorld;

  void mInitConn(BkWorld *world);
  void mSetIndex(uint32_t idx);
  // Description in a static buffer shared by all connections, valid until the next one.
  char *mPrintInfo();

  // Message lengths are taken wide and refused above the limits, never cut to 16 bits.
  Boolean mSend(char *sendBuff, uint32_t sendLen);
  Boolean mSend(BkCTCPParamsTPKT *pkt, uint32_t bodyLen);
  Boolean mWriteMsgToSock(char *msg, uint32_t msglen);

  Boolean mGetMorePkt(uint32_t offset, uint32_t moreLen);
  Boolean mSetBlockingMode(Boolean isBlocking);

  void mClean();
  void mCleanHard();
  void mCleanSoft();
  void mCleanData();
};

GEN_ARRAY_DECLARE(BkCTCPConnArray, BkCTCPConn);

class BkCTCPEntity {
 public:
  BkWorld *mWorld;
  BkCTCPEntityType mEntType;
  BkCTCPHandleRead mHandleRead;
  BkCTCPHandleEvent mHandleEvent;
  void *mUserPtr;
  BkCTCPConnArray *mConnArray;
  uint32_t mBuffLen;
  uint32_t mQueueLen;
  uint32_t mTTL;
  uint32_t mPoolGrowNum;
  uint32_t mMaxReadHandleBufSize;
  uint32_t mMaxWriteHandleBufSize;
  uint32_t mHeadLen;
  BkCTCPHandleHead mHandleHead;
  uint32_t mSoftIntv;
  uint32_t mSockBuffLen;
  uint32_t mOnePollRcvNum;
  Boolean mIsValid;
  BkCTCPConnOutBuffGrowNotifyFn mOutBuffGrowNotifyFn;
  Boolean mIsSoftClose;
  // Output of this entity's connections is written after the other held output of a pass
  // (bkCTCPEntitySetFlushLast).
  Boolean mFlushLast;

  void mPrintConn();
  void mRequestDisConn(BkCTCPConn *conn);
  BkCTCPConn *mPushIn(struct BkCTCPConnSpec *spec);
  // Takes the lowest free slot with a cleared, initialised record and its reset buffers.
  BkCTCPConn *mNewConn(const char *caller);
};

struct BkCTCPConnInfo {
  BkCTCPAddr mLocAddr;
  BkCTCPAddr mPeerAddr;
  BkCTCPChoice mChoice;
  BkCTCPState mState;
  BkCTCPConnType mType;
  void *mUserPtr;
  int mFd;
  char *mHostName;
  char *mLocalHostName;
  uint16_t mPortNum;
  BkIPvMode mIPvMode;
};

// Hand-over record of a connected socket.
struct BkCTCPConnSpec {
  int32_t mFd;
  BkCTCPAddr mLocAddr;
  BkCTCPAddr mPeerAddr;
  BkCTCPChoice mChoice;
  BkCTCPState mState;
  BkCTCPConnType mType;
};

// ---- entity and connections ----

BkRtn bkCTCPInitOptSetDefault(BkCTCPInitOpt *opt);
BkRtn bkCTCPInit(BkWorld *world, BkCTCPEntityType entType, BkCTCPHandleRead handleRead,
                 BkCTCPHandleEvent handleEvent, void *userPtr, BkCTCPInitOpt *opt,
                 BkCTCPEntity **newEntity);
BkRtn bkCTCPDestroy(BkCTCPEntity *pEntity);
BkRtn bkCTCPGetUserPtr(BkCTCPEntity *pEntity, void **ppUserPtr);
BkRtn bkCTCPConnGetUserPtr(BkCTCPConn *pConn, void **ppUserPtr);
BkRtn bkCTCPConnSetUserPtr(BkCTCPConn *pConn, void *pUserPtr);
BkRtn bkCTCPConnGetInfo(BkCTCPConn *pConn, BkCTCPConnInfo *info);
char *bkCTCPConnPrintInfo(BkCTCPConn *pConn, char *buffer, unsigned int buffLen);
// strState must hold 21 bytes, strChoice 8; null gives a constant text.
char *bkCTCPState2Str(BkCTCPState state, char *strState);
char *bkCTCPChoice2Str(BkCTCPChoice choice, char *strChoice);
BkRtn bkCTCPConnGetMagicKey(BkCTCPConn *pConn, uint64_t *key);
BkRtn bkCTCPFindConn(BkCTCPEntity *pEntity, uint64_t key, BkCTCPConn **ppConn);
BkRtn bkCTCPGetHoldConnNum(BkCTCPEntity *pEntity, uint32_t *pHoldNum);
int bkCTCPConnGetSize();

// Slot creation callback of the slot table: makes the slot's message buffers.
void bkCTCPConnArrayNewFn(void *ele, void *entity);

// ---- receiving ----

BkRtn bkCTCPConnGetMorePkt(BkCTCPConn *pConn, uint32_t offset, uint32_t moreLen);
BkRtn bkCTCPConnSetBlock(BkCTCPConn *pConn, Boolean isBlocking);

// ---- sending ----

BkRtn bkCTCPConnSend(BkCTCPConn *pConn, char *sendBuff, uint32_t sendLen, Boolean immediateFlag);
BkRtn bkCTCPConnSendTPKT(BkCTCPConn *pConn, BkCTCPParamsTPKT *pkt, uint32_t bodyLen,
                         Boolean immediateFlag);
// Inside a pass of the world's loop, messages are held and written together when the pass
// ends (BkWorldPass), or sooner when the held bytes would pass 64 KiB; outside a pass a
// message is written at once. Bytes and order on the connection are the same either way.
// Writes what the connection holds now (a message that must not wait for the pass's end).
BkRtn bkCTCPConnFlush(BkCTCPConn *pConn);
// The entity's connections answer clients: at the end of a pass their output is written after
// every other connection's, so that what an answer stands behind has left first.
BkRtn bkCTCPEntitySetFlushLast(BkCTCPEntity *pEntity, Boolean isLast);
// uTrue while output waits: held for the pass's end, partly written or queued.
BkRtn bkCTCPConnIsWriting(BkCTCPConn *pConn, Boolean *isWriting);
// The queue itself; *ppOutgoingQ is null while no message has had to wait on the connection.
BkRtn bkCTCPConnGetOutgoingQ(BkCTCPConn *pConn, GenPool **ppOutgoingQ);
BkRtn bkCTCPConnSetOutgoingQ(BkCTCPConn *pConn, GenPool *pOutgoingQ);
// Capacity of the queue, made or still to be made; the set form only before it is made
// (bkRtn_BADSTATE after: the caller replaces a made queue with bkCTCPConnSetOutgoingQ).
BkRtn bkCTCPConnGetOutgoingQLen(BkCTCPConn *pConn, uint32_t *len);
BkRtn bkCTCPConnSetOutgoingQLen(BkCTCPConn *pConn, uint32_t len);
// A queue not made yet counts as empty: no message, its whole capacity free.
BkRtn bkCTCPConnGetRemSpace(BkCTCPConn *pConn, uint32_t *remSpace);
BkRtn bkCTCPConnGetMsgCount(BkCTCPConn *pConn, uint32_t *curMsgCount);
void bkCTCPOutBuffGrowNotifyFn(void *gen, int oldMaxEleNum);

// ---- closing ----

BkRtn bkCTCPRequestDisConn(BkCTCPEntity *pEntity, BkCTCPConn *pConn);
// Abortive close (linger on, time 0); nothing for a negative descriptor.
void bkCTCPMakeClose(int fd);
// Stores the final state, tells the event handler (not during a soft close) and releases the
// connection; the connection must not be used afterwards.
void bkCTCPMakeAbort(BkCTCPEntity *entity, BkCTCPConn *conn, BkCTCPState state);

// ---- set-up shared by clients, servers and hand-over ----

// Registers the sensors, reads the local address, marks the connection connected and reports
// bkCTCPStateCONNECTED; a registration failure reports bkCTCPStateABORT and releases it.
void bkCTCPMakeConnected(BkCTCPEntity *entity, BkCTCPConn *conn);

// ---- hand-over ----

BkRtn bkCTCPEntityTakeOut(BkCTCPEntity *pEntity, BkCTCPConn *pConn, BkCTCPConnSpec *spec);
BkRtn bkCTCPEntityPushIn(BkCTCPEntity *pEntity, BkCTCPConnSpec *spec, BkCTCPConn **ppConn);
char *bkCTCPConnSpec2Str(BkCTCPConnSpec *spec);
BkRtn bkCTCPEntitySetConn(BkCTCPEntity *pEntity, BkCTCPConn *pConn, int objFd,
                          BkCTCPConn **ppNewConn);
