// Stream entity, connection records, slot buffers, lookups, printers and the set-up of a
// connected connection.
#include "base/Bk/BkCTCP.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "base/Bk/BkCTCPInt.h"
#include "base/Util/ULog.h"

// Process-wide count of connection set-ups: the high half of every magic key.
static uint32_t sBkCTCPSetupCnt = 0;

// ---------------------------------------------------------------- texts

static const char *const kStateText[] = {
    "bkCTCPStateINIT",  "bkCTCPStateCONNECTED", "bkCTCPStateLISTEN",   "bkCTCPStateCLOSE",
    "bkCTCPStateABORT", "bkCTCPStateCANCEL",    "bkCTCPStateOVERFLOW", "bkCTCPStateFDMAX",
    "Unknown",          "bkCTCPStateBADDATA",
};

// The table is indexed by the enum's value, so its order must follow the enum. A value past its
// end, or a negative one made large by the cast, gives "Unknown".
static const char *stateText(BkCTCPState state) {
  return (uint32_t)state < sizeof(kStateText) / sizeof(kStateText[0]) ? kStateText[state]
                                                                      : "Unknown";
}

static const char *choiceText(BkCTCPChoice choice) {
  switch (choice) {
    case bkCTCPChoiceServer:
      return "Server";
    case bkCTCPChoiceGClient:
      return "GClient";
    case bkCTCPChoiceClient:
      return "Client";
  }
  return "Unknown";
}

const char *bkCTCPConnType2Str(BkCTCPConnType type) {
  return type == bkCTCPConnTypeTCP ? "TCP" : "UnTCP";
}

const char *bkCTCPIPvMode2Str(BkIPvMode mode) {
  switch (mode) {
    case bkIPvModeAll:
      return "MODE_ALL";
    case bkIPvModeV6:
      return "MODE_V6";
    case bkIPvModeV4:
      return "MODE_V4";
    default:
      break;
  }
  return "MODE_UNKNOWN";
}

// With a null strState the result is the constant text itself, which the caller must not write to.
// Otherwise the buffer needs 21 bytes: the 20 characters of bkCTCPStateCONNECTED and the
// terminating zero.
char *bkCTCPState2Str(BkCTCPState state, char *strState) {
  const char *t = stateText(state);
  if (strState == nullptr) return const_cast<char *>(t);
  strcpy(strState, t);
  return strState;
}

// The same contract as bkCTCPState2Str; the longest texts here have 7 characters, so 8 bytes are
// enough.
char *bkCTCPChoice2Str(BkCTCPChoice choice, char *strChoice) {
  const char *t = choiceText(choice);
  if (strChoice == nullptr) return const_cast<char *>(t);
  strcpy(strChoice, t);
  return strChoice;
}

// Short text of one address of a connection.
static char *addrText(BkCTCPConnType type, BkCTCPAddr *addr, char *buf, size_t len) {
  if (type == bkCTCPConnTypeTCP) return bkUtilGetSockAddr(&addr->mBkAddr, uFalse, buf, len);
  return bkUtilGetSockAddrUn(&addr->mUnAddr, uFalse, buf, len);
}

// ---------------------------------------------------------------- slot buffers

BkCTCPMsg::BkCTCPMsg(uint32_t headLen, uint32_t buffLen, uint32_t queueLen, uint32_t ttl,
                     uint32_t poolGrowNum)
    : mHeadLen(headLen),
      mReadBuffLen(0),
      mWriteBuffLen(0),
      mReadHeadTPKT(nullptr),
      mReadBuff(nullptr),
      mReadPktLen(0),
      mDoingRead(0),
      mDoingWrite(0),
      mReadRestHeadLen(0),
      mReadBodyLen(0),
      mReadRestLen(0),
      mWriteRestLen(0),
      mWritePktLen(0),
      mWriteBuff(nullptr),
      mOutgoingMsg(nullptr),
      mBuffLen(buffLen),
      mQueueLen(queueLen),
      mTTL(ttl),
      mPoolGrowNum(poolGrowNum) {
  // A read buffer always holds a whole header and at least one byte, so neither a header read
  // nor a raw read can pass its end or ask for nothing.
  if (mBuffLen < headLen) mBuffLen = headLen;
  if (mBuffLen == 0) mBuffLen = 1;
}

// mDelivering is cleared first so that mInitMsg frees the read buffer instead of parking it. A
// buffer parked earlier is freed here.
BkCTCPMsg::~BkCTCPMsg() {
  mDelivering = false;
  mInitMsg();
  delete[] mReadBuffAfterDelivery;
}

// The constructor allocates neither buffers nor queue, they are made at first need, so there is no
// failure to report here.
Boolean BkCTCPMsg::mIsValid() const { return uTrue; }

// Brings the slot back to empty: positions and counts go to zero, and both buffers and the
// outgoing queue are freed along with whatever was still queued or half read. mNewConn calls it so
// that a connection does not start with the bytes of the slot's previous one.
void BkCTCPMsg::mInitMsg() {
  mReadPktLen = 0;
  mDoingRead = 0;
  mDoingWrite = 0;
  mReadRestHeadLen = 0;
  mReadBodyLen = 0;
  mReadRestLen = 0;
  mWriteRestLen = 0;
  mWritePktLen = 0;
  mHoldLen = 0;
  mHoldListed = false;
  mReadHeld = 0;
  mReadStart = 0;
  // While mDelivering is set, the read buffer is parked instead of freed, so pointers into it stay
  // good across the reset. There is room for one: a second reset with a buffer already parked
  // frees the buffer made since then.
  if (mDelivering && mReadBuffAfterDelivery == nullptr)
    mReadBuffAfterDelivery = mReadBuff;
  else
    delete[] mReadBuff;
  delete[] mWriteBuff;
  delete mOutgoingMsg;
  mReadBuff = mWriteBuff = nullptr;
  mReadHeadTPKT = nullptr;
  mReadBuffLen = mWriteBuffLen = 0;
  mOutgoingMsg = nullptr;
}

// A buffer of len bytes and the spare byte, which stays zero; the rest is not cleared: every
// byte is written before it is read.
static char *newBuff(uint32_t len) {
  char *b = new (std::nothrow) char[(size_t)len + 1];
  if (b != nullptr) b[len] = '\0';
  return b;
}

Boolean BkCTCPMsg::mNeedReadBuff() {
  return mReadBuff != nullptr ? uTrue : mGrowReadBuff(mBuffLen, 0);
}

// Makes room for at least len bytes and does not shrink. The first keep bytes are carried over,
// counted from the buffer's start and not from mReadStart; keep must not exceed the old or the new
// length. On failure the old buffer and its contents stay. After a success, pointers into the old
// buffer may be dead.
Boolean BkCTCPMsg::mGrowReadBuff(uint32_t len, uint32_t keep) {
  if (mReadBuff != nullptr && len <= mReadBuffLen) return uTrue;
  char *nb = newBuff(len);
  if (nb == nullptr) return uFalse;
  if (keep > 0) memcpy(nb, mReadBuff, keep);
  delete[] mReadBuff;
  mReadBuff = nb;
  mReadBuffLen = len;
  // The header view points into the buffer and has to move with it.
  mReadHeadTPKT = reinterpret_cast<BkCTCPHeadTPKT *>(mReadBuff);
  return uTrue;
}

// Gives back a read buffer that had grown for a large packet. With mBuffLen 1024, a buffer of
// 60000 is freed and the next mNeedReadBuff makes one of 1024 again. It is left alone while a read
// is under way or held bytes remain, since those bytes would be lost.
void BkCTCPMsg::mTrimReadBuff() {
  if (mReadBuffLen <= mBuffLen || mDoingRead || mReadHeld > 0) return;
  delete[] mReadBuff;
  mReadBuff = nullptr;
  mReadHeadTPKT = nullptr;
  mReadBuffLen = 0;
  mReadStart = 0;
}

// The write side's counterpart of mGrowReadBuff, with the same rules for keep and for failure.
Boolean BkCTCPMsg::mGrowWriteBuff(uint32_t len, uint32_t keep) {
  if (mWriteBuff != nullptr && len <= mWriteBuffLen) return uTrue;
  char *nb = newBuff(len);
  if (nb == nullptr) return uFalse;
  if (keep > 0) memcpy(nb, mWriteBuff, keep);
  delete[] mWriteBuff;
  mWriteBuff = nb;
  mWriteBuffLen = len;
  return uTrue;
}

// Creates the queue when it is first needed. mOutgoingMsg is set just for a pool that reports
// itself valid, so after a null return the next call tries again. The slot owns the pool, and
// mInitMsg deletes it.
GenPool *BkCTCPMsg::mNeedQueue(BkCTCPConn *conn) {
  if (mOutgoingMsg != nullptr) return mOutgoingMsg;
  GenPool *q = new (std::nothrow)
      GenPool(mQueueLen, mTTL, mPoolGrowNum, 0, 0, 0, "BkCTCP", 0, bkCTCPOutBuffGrowNotifyFn, 0);
  if (q == nullptr) {
    genErrorSet("new GenPool(%u) Fail", mQueueLen);
    return nullptr;
  }
  if (q->mIsValid != uTrue) {
    delete q;
    return nullptr;
  }
  q->mUserPtr = conn;
  mOutgoingMsg = q;
  return q;
}

// Gives a new slot its BkCTCPMsg, sized from the entity. The buffers belong to the slot and pass
// from one connection to the next. The lasting reference is mPtr: mInitConn zeroes the record with
// its mMsg, and mNewConn restores mMsg from mPtr.
void bkCTCPConnArrayNewFn(void *ele, void *entity) {
  BkCTCPConnArrayEle *e = static_cast<BkCTCPConnArrayEle *>(ele);
  BkCTCPEntity *ent = static_cast<BkCTCPEntity *>(entity);
  if (e == nullptr || ent == nullptr) return;
  BkCTCPMsg *msg = new (std::nothrow)
      BkCTCPMsg(ent->mHeadLen, ent->mBuffLen, ent->mQueueLen, ent->mTTL, ent->mPoolGrowNum);
  if (msg != nullptr && msg->mIsValid() != uTrue) {
    delete msg;
    msg = nullptr;
  }
  if (msg == nullptr) {
    // The slot stays without buffers; a set-up in it is refused.
    ULOG(APP, CRIT, "bkCTCPConnArrayNewFn : new BkCTCPMsg(%u) Fail", ent->mBuffLen);
  }
  e->mPtr = msg;
  e->mObj.mMsg = msg;
}

// ---------------------------------------------------------------- connection record

void BkCTCPConn::mInitConn(BkWorld *world) {
  // Wipes the whole record, including mEntity, mMagicKey and mMsg, so this has to run before those
  // are set, as mNewConn does.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  mWorld = world;
  mState = bkCTCPStateINIT;
  // 0 is a real descriptor, so the wiped field cannot serve as "no socket".
  mFd = -1;
  mOnePollRcvNum = 1;
  // Hints in the form getaddrinfo takes: stream sockets of either IP family, where AI_PASSIVE
  // makes a null host name mean the wildcard address for listening.
  mHints.ai_flags = AI_PASSIVE;
  mHints.ai_family = AF_UNSPEC;
  mHints.ai_socktype = SOCK_STREAM;
}

// Builds the key from the set-up count in the high half and the slot id in the low half: count 5
// and slot 3 give 0x0000000500000003. When slot 3 is used again the count has moved on, so
// bkCTCPFindConn can tell an old key from the present one. The first set-up of the process in slot
// 0 gets key 0, so 0 is a real key and cannot mean "none". The count is 32 bits wide and wraps.
void BkCTCPConn::mSetIndex(uint32_t idx) {
  mArrId = idx;
  mMagicKey = ((uint64_t)sBkCTCPSetupCnt << 32) | idx;
  sBkCTCPSetupCnt++;
}

// The text lives in one static buffer shared by the connections: the next call overwrites it, and
// two results used in one log line would show the same text.
char *BkCTCPConn::mPrintInfo() {
  static char sInfo[512];
  char loc[128], peer[128];
  addrText(mConnType, &mLocAddr, loc, sizeof(loc));
  addrText(mConnType, &mPeerAddr, peer, sizeof(peer));
  snprintf(sInfo, sizeof(sInfo),
           "TY(%s) ipmode(%s) choice(%s) state(%s) local(%s) peer(%s) "
           "fd(%d) aidx(%d)",
           bkCTCPConnType2Str(mConnType), bkCTCPIPvMode2Str(mIPvMode), choiceText(mChoice),
           stateText(mState), loc, peer, mFd, (int)mArrId);
  ULOG(LIBBK, DEB0, "BkCTCPConn::mPrintInfo] info(%s)", sInfo);
  return sInfo;
}

// ---------------------------------------------------------------- entity

BkRtn bkCTCPInitOptSetDefault(BkCTCPInitOpt *opt) {
  BKCTCP_TRACE("bkCTCPInitOptSetDefault");
  if (opt == nullptr) {
    ULOG(APP, MIN, "bkCTCPInitOptSetDefault : null input");
    return bkRtn_BADARG;
  }
  opt->mMaxEleNum = 20;
  opt->mGrowNum = 20;
  opt->mBuffLen = 1024;
  opt->mQueueLen = 65536;
  // With no callback and a head length of 0 the defaults suit bkCTCPEntityTPKT and
  // bkCTCPEntityNoHead; for other entity types the caller must set mHandleHead before bkCTCPInit.
  opt->mHandleHead = nullptr;
  opt->mHeadLen = 0;
  opt->mPoolGrowNum = 65536;
  opt->mMaxReadHandleBufSize = 65000;
  opt->mSockBuffLen = 256000;
  opt->mOnePollRcvNum = 1;
  opt->mOutBuffGorwNotifyFn = nullptr;
  opt->mSoftClose = uTrue;
  return bkRtn_SUCCESS;
}

// Call it after bkCTCPInitOptSetDefault, which fills the fields it compares: the default mBuffLen
// of 1024 becomes 65000, the default mMaxReadHandleBufSize.
void bkCTCPInitOptForBursts(BkCTCPInitOpt *opt) {
  if (opt == nullptr) return;
  // A larger buffer the entity asked for (the messaging's configured queue length) stays.
  if (opt->mBuffLen < opt->mMaxReadHandleBufSize) opt->mBuffLen = opt->mMaxReadHandleBufSize;
  opt->mOnePollRcvNum = kBkCTCPBurstRcvNum;
}

// Checks the options, fills the entity and then builds the connection slots from it. *newEntity is
// written on success alone; on a failure after the allocation the partly built entity is destroyed
// here, so the caller has nothing to release. It opens no socket: connections come later through
// mNewConn.
BkRtn bkCTCPInit(BkWorld *world, BkCTCPEntityType entType, BkCTCPHandleRead handleRead,
                 BkCTCPHandleEvent handleEvent, void *userPtr, BkCTCPInitOpt *opt,
                 BkCTCPEntity **newEntity) {
  BKCTCP_TRACE("bkCTCPInit");
  if (world == nullptr || newEntity == nullptr || opt == nullptr) {
    ULOG(APP, MIN, "bkCTCPInit : null input(%p,%p)", (void *)world, (void *)newEntity);
    return bkRtn_BADARG;
  }
  if (entType != bkCTCPEntityTPKT && entType != bkCTCPEntityNoHead) {
    // A user header is read to the buffer's start through a 16-bit count and its body length
    // comes from the callback: both must be there.
    if (opt->mHandleHead == nullptr || opt->mHeadLen > 0xFFFF) {
      ULOG(APP, MIN, "bkCTCPInit : invalid head option(%p,%u)", (void *)opt->mHandleHead,
           opt->mHeadLen);
      return bkRtn_BADARG;
    }
  }
  if (opt->mMaxEleNum == 0) {
    ULOG(APP, MIN, "bkCTCPInit : invalid mMaxEleNum(%u)", opt->mMaxEleNum);
    return bkRtn_BADARG;
  }
  BkCTCPEntity *ent = new (std::nothrow) BkCTCPEntity();
  if (ent == nullptr) {
    ULOG(APP, CRIT, "bkCTCPInit : new BkCTCPEntity Fail");
    return bkRtn_RLIMIT;
  }
  memset(static_cast<void *>(ent), 0, sizeof(*ent));
  ent->mIsValid = uFalse;
  ent->mWorld = world;
  ent->mEntType = entType;
  ent->mHandleRead = handleRead;
  ent->mHandleEvent = handleEvent;
  ent->mUserPtr = userPtr;
  ent->mQueueLen = opt->mQueueLen;
  ent->mTTL = 10;
  ent->mPoolGrowNum = opt->mPoolGrowNum;
  ent->mMaxReadHandleBufSize = opt->mMaxReadHandleBufSize;
  // The options carry a single size limit, and it serves for writing as well.
  ent->mMaxWriteHandleBufSize = opt->mMaxReadHandleBufSize;
  // A TPKT header is 4 bytes long. For this type and for bkCTCPEntityNoHead the head options of
  // the caller are ignored.
  if (entType == bkCTCPEntityTPKT) {
    ent->mHeadLen = 4;
  } else if (entType == bkCTCPEntityNoHead) {
    ent->mHeadLen = 0;
  } else {
    ent->mHandleHead = opt->mHandleHead;
    ent->mHeadLen = opt->mHeadLen;
  }
  // The smaller value wins: 1024 against a limit of 65000 stays 1024, and 100000 would become
  // 65000. BkCTCPMsg may raise the result again to hold a whole header.
  ent->mBuffLen =
      opt->mBuffLen < opt->mMaxReadHandleBufSize ? opt->mBuffLen : opt->mMaxReadHandleBufSize;
  ent->mSockBuffLen = opt->mSockBuffLen;
  ent->mOnePollRcvNum = opt->mOnePollRcvNum;
  ent->mOutBuffGrowNotifyFn = opt->mOutBuffGorwNotifyFn;
  ent->mSoftIntv = 2000;
  ent->mIsSoftClose = opt->mSoftClose;

  // Must come after the sizes are set: building the array runs bkCTCPConnArrayNewFn, which reads
  // mHeadLen, mBuffLen, mQueueLen, mTTL and mPoolGrowNum from the entity.
  ent->mConnArray =
      new (std::nothrow) BkCTCPConnArray(opt->mMaxEleNum, opt->mGrowNum, bkCTCPConnArrayNewFn, ent);
  // bkCTCPConnArrayNewFn returns nothing and can just leave mPtr null when memory runs out, so the
  // first slots are checked one by one here. For slots added later mNewConn makes that check.
  bool complete = ent->mConnArray != nullptr && ent->mConnArray->mIsValid == uTrue;
  for (uint32_t i = 0; complete && i < ent->mConnArray->mMaxEleNum; i++)
    complete = ent->mConnArray->mArray[i]->mPtr != nullptr;
  if (!complete) {
    ULOG(APP, CRIT, "bkCTCPInit : new BkCTCPConnArray(%u) Fail. err(%s)", opt->mMaxEleNum,
         errorData.string);
    bkCTCPDestroy(ent);
    return bkRtn_RLIMIT;
  }

  ent->mIsValid = uTrue;
  *newEntity = ent;
  return bkRtn_SUCCESS;
}

// Closes the connections in use, then frees the slots' buffers, the array and the entity.
// Connection pointers obtained from this entity are dead afterwards. It also accepts the
// half-built entity that bkCTCPInit passes when the array is null or lacks buffers.
BkRtn bkCTCPDestroy(BkCTCPEntity *pEntity) {
  BKCTCP_TRACE("bkCTCPDestroy");
  if (pEntity == nullptr) {
    ULOG(APP, MIN, "bkCTCPDestroy : null input");
    return bkRtn_BADARG;
  }
  BkCTCPConnArray *arr = pEntity->mConnArray;
  if (arr != nullptr && arr->mArray != nullptr) {
    // Close first: the close returns the connection's buffers; the records go afterwards.
    for (uint32_t i = 0; i < arr->mMaxEleNum; i++) {
      BkCTCPConnArrayEle *e = arr->mArray[i];
      if (e == nullptr || e->mIsUsed != uTrue) continue;
      bkCTCPFlushBeforeClose(&e->mObj);
      // Soft close is switched off before mClean because the record and its entity are freed
      // below, leaving nothing to finish a close later.
      e->mObj.mIsSoftClose = uFalse;
      e->mObj.mClean();
    }
    // This pass takes unused slots too, since they own a BkCTCPMsg just as used ones do. mPtr and
    // mMsg refer to the same object, so it is deleted once and both are nulled.
    for (uint32_t i = 0; i < arr->mMaxEleNum; i++) {
      BkCTCPConnArrayEle *e = arr->mArray[i];
      if (e == nullptr) continue;
      delete static_cast<BkCTCPMsg *>(e->mPtr);
      e->mPtr = nullptr;
      e->mObj.mMsg = nullptr;
    }
  }
  delete arr;
  delete pEntity;
  return bkRtn_SUCCESS;
}

// Takes a slot and returns its connection in state bkCTCPStateINIT with no descriptor, the entity
// and key set and empty buffers. The caller adds the descriptor, type and addresses. On null no
// slot is kept; caller is just the name shown in the log lines.
BkCTCPConn *BkCTCPEntity::mNewConn(const char *caller) {
  BkCTCPConn blank;
  memset(static_cast<void *>(&blank), 0, sizeof(blank));
  void *ptr = nullptr;
  uint32_t idx = 0;
  BkCTCPConn *c = mConnArray != nullptr ? mConnArray->mSet(&blank, &ptr, &idx) : nullptr;
  if (c == nullptr) {
    ULOG(APP, CRIT, "<%s> : mConnArray->mSet() Fail. err(%s)", caller, errorData.string);
    return nullptr;
  }
  BkCTCPMsg *msg = static_cast<BkCTCPMsg *>(ptr);
  if (msg == nullptr) {
    ULOG(APP, CRIT, "<%s> : mConnArray->mSet() msg Fail. idx(%u)", caller, idx);
    // A slot whose buffers could not be allocated is given back, so a connection from here has a
    // non-null mMsg.
    mConnArray->mReset(idx);
    return nullptr;
  }
  c->mInitConn(mWorld);
  c->mEntity = this;
  c->mSetIndex(idx);
  // Replaces the 1 that mInitConn has just put there with the entity's setting.
  c->mOnePollRcvNum = mOnePollRcvNum;
  c->mMsg = msg;
  msg->mInitMsg();
  return c;
}

void BkCTCPEntity::mPrintConn() {
  if (mConnArray == nullptr) return;
  // mMaxEleId bounds the scan to the part of the table in use, and mMaxEleNum keeps it inside the
  // table.
  uint32_t limit = mConnArray->mMaxEleId < mConnArray->mMaxEleNum ? mConnArray->mMaxEleId
                                                                  : mConnArray->mMaxEleNum;
  for (uint32_t i = 0; i < limit; i++) {
    BkCTCPConnArrayEle *e = mConnArray->mArray[i];
    if (e->mIsUsed != uTrue) continue;
    BkCTCPConn *c = &e->mObj;
    char peer[128];
    addrText(c->mConnType, &c->mPeerAddr, peer, sizeof(peer));
    ULOG(APP, INFO,
         "idx[%d] ipmode(%s),state(%s),choice(%s),conn(%x),type(%s),H(%s),P(%d),Peer(%s),fd(%d)",
         (int)i, bkCTCPIPvMode2Str(c->mIPvMode), stateText(c->mState), choiceText(c->mChoice),
         bkCTCPPtrHex(c), bkCTCPConnType2Str(c->mConnType), c->mHostName, (int)c->mPortNum, peer,
         c->mFd);
  }
}

BkRtn bkCTCPGetUserPtr(BkCTCPEntity *pEntity, void **ppUserPtr) {
  BKCTCP_TRACE("bkCTCPGetUserPtr");
  if (pEntity == nullptr || ppUserPtr == nullptr) {
    ULOG(APP, MIN, "bkCTCPGetUserPtr : null input(%p,%p)", (void *)pEntity, (void *)ppUserPtr);
    return bkRtn_BADARG;
  }
  *ppUserPtr = pEntity->mUserPtr;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetUserPtr(BkCTCPConn *pConn, void **ppUserPtr) {
  BKCTCP_TRACE("bkCTCPConnGetUserPtr");
  if (pConn == nullptr || ppUserPtr == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetUserPtr : null input(%p,%p)", (void *)pConn, (void *)ppUserPtr);
    return bkRtn_BADARG;
  }
  *ppUserPtr = pConn->mUserPtr;
  return bkRtn_SUCCESS;
}

// A null pUserPtr is refused, so this call can replace the user pointer but not clear it.
BkRtn bkCTCPConnSetUserPtr(BkCTCPConn *pConn, void *pUserPtr) {
  BKCTCP_TRACE("bkCTCPConnSetUserPtr");
  if (pConn == nullptr || pUserPtr == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnSetUserPtr : null input(%p,%p)", (void *)pConn, pUserPtr);
    return bkRtn_BADARG;
  }
  pConn->mUserPtr = pUserPtr;
  return bkRtn_SUCCESS;
}

BkRtn bkCTCPConnGetInfo(BkCTCPConn *pConn, BkCTCPConnInfo *info) {
  BKCTCP_TRACE("bkCTCPConnGetInfo");
  if (pConn == nullptr || info == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetInfo : null input(%p,%p)", (void *)pConn, (void *)info);
    return bkRtn_BADARG;
  }
  // A snapshot: a later change of state or descriptor does not show in info.
  info->mLocAddr = pConn->mLocAddr;
  info->mPeerAddr = pConn->mPeerAddr;
  info->mChoice = pConn->mChoice;
  info->mState = pConn->mState;
  info->mType = pConn->mConnType;
  info->mUserPtr = pConn->mUserPtr;
  info->mFd = pConn->mFd;
  info->mHostName = pConn->mHostName;
  info->mLocalHostName = pConn->mLocalHostName;
  info->mPortNum = pConn->mPortNum;
  info->mIPvMode = pConn->mIPvMode;
  return bkRtn_SUCCESS;
}

// Returns a printable text in each case: an empty string for a null connection, the shared static
// text of mPrintInfo when there is no buffer, and otherwise a copy cut to buffLen. Pass a buffer
// if the text must outlive the next print.
char *bkCTCPConnPrintInfo(BkCTCPConn *pConn, char *buffer, unsigned int buffLen) {
  static char sEmpty[1] = "";
  if (pConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnPrintInfo : null input");
    sEmpty[0] = '\0';
    return sEmpty;
  }
  char *text = pConn->mPrintInfo();
  if (buffer == nullptr || buffLen == 0) return text;
  snprintf(buffer, buffLen, "%s", text);
  return buffer;
}

BkRtn bkCTCPConnGetMagicKey(BkCTCPConn *pConn, uint64_t *key) {
  BKCTCP_TRACE("bkCTCPConnGetMagicKey");
  if (pConn == nullptr || key == nullptr) {
    ULOG(APP, MIN, "bkCTCPConnGetMagicKey : null input(%p,%p)", (void *)pConn, (void *)key);
    return bkRtn_BADARG;
  }
  *key = pConn->mMagicKey;
  return bkRtn_SUCCESS;
}

// Turns a key back into a connection. The low half picks the slot, and the whole key is then
// compared, so a holder of a key can learn that its connection is gone without keeping a pointer.
// Use *ppConn after bkRtn_SUCCESS alone.
BkRtn bkCTCPFindConn(BkCTCPEntity *pEntity, uint64_t key, BkCTCPConn **ppConn) {
  BKCTCP_TRACE("bkCTCPFindConn");
  if (pEntity == nullptr || ppConn == nullptr) {
    ULOG(APP, MIN, "bkCTCPFindConn : null input(%p,%p)", (void *)pEntity, (void *)ppConn);
    return bkRtn_BADARG;
  }
  if (pEntity->mConnArray == nullptr) {
    ULOG(APP, MIN, "bkCTCPFindConn : invalid pEntity(%p). mConnArray is null", (void *)pEntity);
    return bkRtn_BADVAL;
  }
  uint32_t idx = (uint32_t)(key & 0xFFFFFFFFu);
  BkCTCPConn *c = nullptr;
  if (pEntity->mConnArray->mFind(idx, &c, nullptr) != uTrue) {
    ULOG(APP, MIN, "bkCTCPFindConn : invalid key (%u). err(%s)", idx, errorData.string);
    return bkRtn_BADVAL;
  }
  *ppConn = c;
  // The slot is in use again by a later connection: key 0x500000003 finds slot 3, but the record
  // there may now carry 0x900000003.
  if (c->mMagicKey != key) {
    ULOG(APP, MIN, "bkCTCPFindConn :(%s) have different magic key(0x%llx) != (0x%llx)",
         c->mPrintInfo(), (unsigned long long)c->mMagicKey, (unsigned long long)key);
    return bkRtn_BADVAL;
  }
  return bkRtn_SUCCESS;
}

// Counts the slots in use, whatever state their connections are in.
BkRtn bkCTCPGetHoldConnNum(BkCTCPEntity *pEntity, uint32_t *pHoldNum) {
  BKCTCP_TRACE("bkCTCPGetHoldConnNum");
  if (pEntity == nullptr || pHoldNum == nullptr) {
    ULOG(APP, MIN, "bkCTCPGetHoldConnNum : null input(%p,%p)", (void *)pEntity, (void *)pHoldNum);
    return bkRtn_BADARG;
  }
  if (pEntity->mConnArray == nullptr) {
    ULOG(APP, MIN, "bkCTCPGetHoldConnNum] pEntity->mConnArray is NULL");
    return bkRtn_BADVAL;
  }
  *pHoldNum = pEntity->mConnArray->mHoldNum;
  ULOG(LIBBK, DEB3, "bkCTCPGetHoldConnNum] HoldNum : %d", (int)*pHoldNum);
  return bkRtn_SUCCESS;
}

// Size of the record alone; the buffers and the queue hang off mMsg and are not included.
int bkCTCPConnGetSize() { return (int)sizeof(BkCTCPConn); }

// ---------------------------------------------------------------- making a connection connected

void bkCTCPMakeConnected(BkCTCPEntity *entity, BkCTCPConn *conn) {
  // Turns a connection with an open descriptor into a working one: read and write sensors, local
  // address, state, IP mode, then queued output and last the event to the user. If a sensor cannot
  // be registered, the connection goes to bkCTCPMakeAbort and no CONNECTED event follows. Callers
  // must not assume that conn is still the same connection after the return.
  if (entity == nullptr || conn == nullptr) return;
  BkWorld *world = entity->mWorld;
  // The timer served the phase before the connection was up; left registered, it could still fire
  // on a connected one.
  if (conn->mSensorTimer != nullptr) {
    bkWorldUnregister(world, conn->mSensorTimer);
    conn->mSensorTimer = nullptr;
  }

  BkSensorRdFdOpt rdOpt;
  bkSensorRdFdOptSetDefault(&rdOpt);
  rdOpt.mHandleRdFd = bkCTCPHandleRdFdFn;
  rdOpt.mFd = conn->mFd;
  rdOpt.mPri = (uint8_t)conn->mPri;
  rdOpt.mUserPtr = conn;
  // Just Unix domain connections get a clean-up handler on the read sensor.
  rdOpt.mHandleCleanRdFd = conn->mConnType == bkCTCPConnTypeUnTCP ? bkCTCPHandleCleanRdFd : nullptr;
  ULOG(LIBBK, DEB0, "conn->mPri(%d)", (int)conn->mPri);
  BkRtn rtn = bkWorldRegister(world, &rdOpt, &conn->mSensorRdFd);
  if (rtn != bkRtn_SUCCESS) {
    // Nulled before the abort so that no later step takes it for a registered sensor.
    conn->mSensorRdFd = nullptr;
    ULOG(APP, CRIT, "ERROR: fd(%d) BkSensorRdFd Register. err(%s:%u)", conn->mFd,
         bkUtilRtn2Str(rtn), (unsigned)rtn);
    bkCTCPMakeAbort(entity, conn, bkCTCPStateABORT);
    return;
  }

  BkSensorWrFdOpt wrOpt;
  bkSensorWrFdOptSetDefault(&wrOpt);
  wrOpt.mHandleWrFd = bkCTCPHandleWrFdFn;
  wrOpt.mFd = conn->mFd;
  wrOpt.mPri = (uint8_t)conn->mPri;
  wrOpt.mUserPtr = conn;
  wrOpt.mHandleCleanWrFd = nullptr;
  rtn = bkWorldRegister(world, &wrOpt, &conn->mSensorWrFd);
  if (rtn != bkRtn_SUCCESS) {
    conn->mSensorWrFd = nullptr;
    ULOG(APP, CRIT, "ERROR: fd(%d) BkSensorWrFd Register %s %u", conn->mFd, bkUtilRtn2Str(rtn),
         (unsigned)rtn);
    // The read sensor is already registered at this point and still set in the connection when the
    // abort runs.
    bkCTCPMakeAbort(entity, conn, bkCTCPStateABORT);
    return;
  }

  // getsockname needs the room available in len, which depends on the address type. Its result is
  // not tested: if it fails, mLocAddr stays as it was and the set-up goes on.
  socklen_t len = conn->mConnType == bkCTCPConnTypeUnTCP ? (socklen_t)sizeof(sockaddr_un)
                                                         : (socklen_t)sizeof(BkAddr);
  getsockname(conn->mFd, reinterpret_cast<sockaddr *>(&conn->mLocAddr), &len);

  // A connected socket is writable nearly all the time, so an enabled write sensor with nothing to
  // send would fire again and again.
  conn->mSensorWrFd->mDisable();
  conn->mState = bkCTCPStateCONNECTED;
  // The mode now follows the address family of the actual peer, replacing what was set before.
  // Unix domain connections, and TCP peers of another family, get bkIPvModeAll.
  if (conn->mConnType == bkCTCPConnTypeTCP && conn->mPeerAddr.mBkAddr.mFamily == AF_INET6)
    conn->mIPvMode = bkIPvModeV6;
  else if (conn->mConnType == bkCTCPConnTypeTCP && conn->mPeerAddr.mBkAddr.mFamily == AF_INET)
    conn->mIPvMode = bkIPvModeV4;
  else
    conn->mIPvMode = bkIPvModeAll;
  ULOG(LIBBK, DEB0, "connection established: ipmode(%s)", bkCTCPIPvMode2Str(conn->mIPvMode));

  // Copied before the write handler runs: that call may close the connection and its slot may be
  // taken again, and the saved key lets bkCTCPConnIsSame notice it.
  const BkCTCPMagicKey key = conn->mMagicKey;
  BkCTCPMsg *msg = conn->mMsg;
  // Output that was queued or half written before the connection was up is sent now. The write
  // sensor has just been disabled, so this direct call starts it off, ahead of the CONNECTED
  // event.
  if (msg != nullptr &&
      (msg->mDoingWrite || (msg->mOutgoingMsg != nullptr && msg->mOutgoingMsg->mCurPCount > 0))) {
    bkCTCPHandleWrFdFn(world, conn->mSensorWrFd);
    if (!bkCTCPConnIsSame(conn, entity, key)) return;
  }
  // Stays last: the handler finds state, addresses and sensors complete, and as it may close the
  // connection, conn must not be touched after it.
  if (entity->mHandleEvent != nullptr) entity->mHandleEvent(entity, conn, bkCTCPStateCONNECTED);
}
