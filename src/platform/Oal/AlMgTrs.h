// The sending side of the agent: one sender per agent-process destination, which sends a
// message at once in a pack of its own or queues it by priority and later gathers queued
// messages into packs, as the destination's bundling rule says. Packs are numbered per
// destination (1 to 65,535, then 0; a refused pack's number is reused), hold messages of one
// priority, and are built in the OAM interface's transmit buffer, whose whole length after the
// pack header is the room for messages.
#pragma once

#include <cstdint>

#include "base/Bk/BkTTm.h"
#include "base/Gen/GenList.h"
#include "base/Gen/GenPool.h"
#include "platform/Oal/AlType.h"
#include "platform/Oam/OaMsg.h"

class AlMg;

struct AlMsgBdlInfo {
  AlMsgBdlType mType;
  union {
    uint32_t mMsec;   // alMsgBdlTypeTime: the send timer
    uint32_t mQSize;  // alMsgBdlTypeQueue: queued bytes that start a drain
  } uOpt;
};

// One agent-process destination and its bundling.
struct AlDmInfo {
  AlDmId mDmId;
  AlMsgBdlInfo mBdlInfo;
};

struct AlDmList {
  uint32_t mDmInfoNum;
  AlDmInfo *mDmInfo;  // mDmInfoNum entries
};

// The OAM interface's transmit buffer.
struct AlAppTxInfo {
  unsigned char *mBuff;
  uint32_t mBuffLen;
};

struct AlTrsTimerInfo {
  uint32_t mId;
  Boolean mEnabled;
};

// Where packs are built: the pack header at the buffer's start, messages behind it.
struct AlTrsMsgPackInfo {
  unsigned char *mHeader;
  uint32_t mHeaderSize;
  unsigned char *mBody;
  uint32_t mBodySize;
};

constexpr uint32_t AL_TRS_QUEUE_SIZE = 32768;
constexpr uint32_t AL_TRS_QUEUE_GROW = 10240;
constexpr uint32_t AL_TRS_QUEUE_NUM = 3;  // one per OalPriLvl
constexpr uint32_t AL_TRS_NONE_MSEC = 2000;
constexpr uint32_t AL_TRS_QUEUE_MSEC = 10000;

// The three priority queues of one sender; a queued message is a copy of its header and
// mBodySize body bytes.
class AlMgTrsMsg {
 public:
  AlMgTrsMsg(uint32_t qSize, uint32_t growSize, OaRtn *pRetCode);
  ~AlMgTrsMsg();
  AlMgTrsMsg(const AlMgTrsMsg &) = delete;
  AlMgTrsMsg &operator=(const AlMgTrsMsg &) = delete;

  OaRtn mAddMsg(const OaMsgFmt *pMsg, OalPriLvl priLvl);
  // The oldest message of the highest-priority queue that is not empty, left queued.
  // *pRetLen gives the room on entry and receives the message's length.
  OaRtn mGetMsg(unsigned char *pRetBuff, uint32_t *pRetLen);
  // The messages of the highest-priority queue that is not empty, from the oldest on, back to
  // back while they fit in *pRetLen bytes; all left queued. *pRetLen and *pRetCnt receive the
  // bytes and messages copied.
  OaRtn mGetMsg(unsigned char *pRetBuff, uint32_t *pRetLen, uint32_t *pRetCnt);
  // Removes the msgCnt oldest messages, High before Middle before Low; the number removed.
  uint32_t mCleanMsg(uint32_t msgCnt);
  // Drops the oldest messages of the highest-priority queue while they are longer than room:
  // no pack could ever carry them. The number dropped.
  uint32_t mDropTooLong(uint32_t room, const char *dmText);
  uint32_t mGetUsedCount();
  uint32_t mGetUsedSize();
  static void sQueueGrowNotifyFn(void *gen, int32_t oldSize);

  Boolean mIsValid;
  GenPool *mMsgQueue[AL_TRS_QUEUE_NUM];

 private:
  int mFirstQueue() const;  // -1 when every queue is empty
};

// The sender of one destination.
class AlMgTrsEntity {
 public:
  AlMgTrsEntity(AlMg *pMg, AlDmInfo *pDmInfo, AlAppTxInfo *pAppTx, OaRtn *pRetCode);
  ~AlMgTrsEntity();
  AlMgTrsEntity(const AlMgTrsEntity &) = delete;
  AlMgTrsEntity &operator=(const AlMgTrsEntity &) = delete;

  // Copies the message before it returns; the caller may reuse its buffer at once.
  OaRtn mSendMsg(OaMsgFmt *pMsg, OalPriLvl priLvl);

  OaRtn mPrcMsgSend(OaMsgFmt *pMsg, OalPriLvl priLvl);  // one message in a pack of its own
  OaRtn mPrcMsgSend();                                  // one pack from the queues
  OaRtn mPrcMsgSendCb(uint32_t msgCnt, uint32_t msgLen);
  OaRtn mPrcMsgSendDo();  // drain
  OaRtn mPrcMsgTimer();   // start the send timer when due
  OaRtn mSetTimer(Boolean enabled, uint32_t msec);
  uint32_t mGetSeqId();
  static Boolean sSndTimerFn(BkTTm *ttm);

  Boolean mIsValid;
  AlMg *mMg;
  AlDmId mDmId;
  AlMgTrsMsg *mMsgMnt;
  AlMsgBdlInfo mBdlInfo;
  uint32_t mMakeSeqId;  // number of the last pack handed over
  AlTrsTimerInfo mSndTimer;
  AlTrsMsgPackInfo mMsgPack;
};

GEN_PLIST_DECLARE(AlTrsEnt, AlMgTrsEntity);

// The senders of every destination and the message in which the agent's parts build what
// they send.
class AlMgTrs {
 public:
  AlMgTrs(AlMg *pMg, AlAppTxInfo *pAppTx, AlDmList *pDmList, OaRtn *pRetCode);
  ~AlMgTrs();
  AlMgTrs(const AlMgTrs &) = delete;
  AlMgTrs &operator=(const AlMgTrs &) = delete;

  // The sender of a destination; when two entries named it, the later one.
  AlMgTrsEntity *mGetTrsEntity(const OaBlkPhy *pDmId);

  Boolean mIsValid;
  AlMg *mMg;
  AlTrsEntList *mTrsList;
  OaMsgFmt mComMsg;
};
