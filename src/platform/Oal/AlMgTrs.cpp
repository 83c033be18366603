// The agent's senders: queues by priority, packs per destination, the send timer.
#include "platform/Oal/AlMgTrs.h"

#include <cstring>
#include <new>

#include "platform/Oal/AlMg.h"
#include "platform/Oal/AlMgDsb.h"
#include "platform/Oal/AlUtil.h"
#include "platform/Oal/AlUtilInt.h"
#include "platform/Oam/OaUtil.h"

namespace {

// A message's length as it travels: its header and the body bytes it announces.
uint32_t msgLenOf(const void *msg) {
  // Copied out because the message may lie at an offset that does not suit the header's alignment.
  OaMsgHeader h;
  memcpy(&h, msg, sizeof(h));
  return OA_MSG_HEADER_LEN + h.mBodySize;
}

}  // namespace

// ---------------------------------------------------------------- queues

AlMgTrsMsg::AlMgTrsMsg(uint32_t qSize, uint32_t growSize, OaRtn *pRetCode)
    : mIsValid(uFalse), mMsgQueue{nullptr, nullptr, nullptr} {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  ALLOG(INFO, "- qSize:%d", static_cast<int>(qSize));
  ALLOG(INFO, "- growSize:%d", static_cast<int>(growSize));
  ALLOG(INFO, "- queue cnt:%d", static_cast<int>(AL_TRS_QUEUE_NUM));
  // One queue per priority, indexed by the priority value itself. If one cannot be made, the later
  // entries stay null and mIsValid stays uFalse; the queues already made are left to the
  // destructor.
  for (uint32_t i = 0; i < AL_TRS_QUEUE_NUM; i++) {
    // No id table and no time to live: messages leave only when sent or dropped.
    GenPool *q = new (std::nothrow)
        GenPool(qSize, 0, growSize, 0, 0, -1, "AlTrsMsg", 0, sQueueGrowNotifyFn, 0);
    if (q == nullptr || q->mIsValid != uTrue) {
      ALLOG(MIN, "create genpool fail");
      delete q;
      if (pRetCode != nullptr) *pRetCode = oaRtnAllocErr;
      return;
    }
    mMsgQueue[i] = q;
  }
  mIsValid = uTrue;
  if (pRetCode != nullptr) *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", __func__);
}

AlMgTrsMsg::~AlMgTrsMsg() {
  for (GenPool *&q : mMsgQueue) {
    delete q;
    q = nullptr;
  }
}

void AlMgTrsMsg::sQueueGrowNotifyFn(void *gen, int32_t oldSize) {
  GenPool *q = static_cast<GenPool *>(gen);
  ALLOG(WARN, "queue grow(old:%d, new:%d)", static_cast<int>(oldSize),
        q != nullptr ? static_cast<int>(q->mQueueSize) : 0);
}

// Gives the lowest-numbered queue that holds a message, or -1 when all are empty. Sending
// therefore follows strict priority: a queue gets its turn only once those before it are empty.
int AlMgTrsMsg::mFirstQueue() const {
  for (uint32_t i = 0; i < AL_TRS_QUEUE_NUM; i++)
    if (mMsgQueue[i] != nullptr && mMsgQueue[i]->mCurPCount != 0) return static_cast<int>(i);
  return -1;
}

// Stores the header and the announced body bytes as one payload, so the whole of that length must
// be readable behind pMsg. The body size is not limited here; mSendMsg does that before it calls.
OaRtn AlMgTrsMsg::mAddMsg(const OaMsgFmt *pMsg, OalPriLvl priLvl) {
  if (pMsg == nullptr || priLvl >= AL_TRS_QUEUE_NUM) {
    ALLOG(MIN, "invalid parameter(priLvl:%d)", static_cast<int>(priLvl));
    return oaRtnInvalidParm;
  }
  if (mMsgQueue[priLvl]->mSetPayload(pMsg, msgLenOf(pMsg), nullptr, nullptr, 0) != uTrue) {
    ALLOG(MIN, "set payload fail");
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

// Copies the next message but leaves it queued; mCleanMsg takes it out once it has been sent.
// pRetLen holds the room on entry and the message length on success.
OaRtn AlMgTrsMsg::mGetMsg(unsigned char *pRetBuff, uint32_t *pRetLen) {
  int q = mFirstQueue();
  if (q < 0) return oaRtnFail;
  void *p = nullptr;
  uint16_t len = 0;
  if (mMsgQueue[q]->mPeekPayload(&p, &len, 0, nullptr, nullptr) != uTrue) {
    ALLOG(MIN, "get msg fail(mPeekPayload)");
    return oaRtnFail;
  }
  if (len > *pRetLen) {
    ALLOG(MIN, "not enought buffer(readLen:%d, retLen:%d)", static_cast<int>(len),
          static_cast<int>(*pRetLen));
    return oaRtnFail;
  }
  memcpy(pRetBuff, p, len);
  *pRetLen = len;
  return oaRtnSuccess;
}

// Packs as many messages as fit, one behind the other, from a single queue, and leaves them
// queued. Staying within the first non-empty queue keeps the count usable for mCleanMsg, which
// removes from that same queue first. This holds only if the queues do not change between the two
// calls.
OaRtn AlMgTrsMsg::mGetMsg(unsigned char *pRetBuff, uint32_t *pRetLen, uint32_t *pRetCnt) {
  int q = mFirstQueue();
  uint32_t cnt = 0, used = 0;
  if (q >= 0 && mMsgQueue[q]->mRewind() == uTrue) {
    void *p = nullptr;
    uint16_t len = 0;
    while (mMsgQueue[q]->mNextPayload(&p, &len, nullptr, nullptr, nullptr) == uTrue) {
      // With room for 100 bytes and messages of 40, 50 and 30, the first two fill 90 and the third
      // does not fit in the remaining 10, so the result is 2 messages and 90 bytes. The loop must
      // stop here and not skip ahead to a shorter message, since mCleanMsg removes a plain count
      // from the front. As used never exceeds *pRetLen, the subtraction cannot wrap.
      if (len > *pRetLen - used) break;
      memcpy(pRetBuff + used, p, len);
      used += len;
      cnt++;
    }
  }
  // Also reached when the first message alone is longer than the room, which mPrcMsgSend prevents
  // by calling mDropTooLong beforehand.
  if (cnt == 0) {
    ALLOG(MIN, "get msg fail(cnt:%d, len:%d)", static_cast<int>(cnt), static_cast<int>(used));
    return oaRtnFail;
  }
  ALLOG(DEB1, "get msg success(cnt:%d, len:%d)", static_cast<int>(cnt), static_cast<int>(used));
  *pRetLen = used;
  *pRetCnt = cnt;
  return oaRtnSuccess;
}

// Removes up to msgCnt messages in the order they are sent, moving to the next queue when one runs
// empty. With 2 messages in the first queue and 4 in the second, a count of 3 takes both from the
// first and one from the second. Returns how many were really removed.
uint32_t AlMgTrsMsg::mCleanMsg(uint32_t msgCnt) {
  uint32_t used = mGetUsedCount();
  if (msgCnt == 0 || used == 0) {
    ALLOG(MIN, "invalid parameter(cnt:%d, usedcnt:%d)", static_cast<int>(msgCnt),
          static_cast<int>(used));
    return 0;
  }
  uint32_t removed = 0;
  for (uint32_t i = 0; i < AL_TRS_QUEUE_NUM && removed < msgCnt; i++) {
    while (removed < msgCnt && mMsgQueue[i]->mCurPCount != 0 &&
           mMsgQueue[i]->mGetPayload(nullptr, nullptr, nullptr, nullptr) == uTrue)
      removed++;
  }
  ALLOG(DEB1, "clean msg count:%d", static_cast<int>(removed));
  return removed;
}

// Looks only at the message that is next to be sent. With a room of 1000 and waiting lengths of
// 1200, 1100 and 300, the first two are dropped and the loop ends at the third. A long message
// behind a fitting one is dropped by a later call, once it has come to the front.
uint32_t AlMgTrsMsg::mDropTooLong(uint32_t room, const char *dmText) {
  uint32_t dropped = 0;
  for (int q = mFirstQueue(); q >= 0; q = mFirstQueue()) {
    void *p = nullptr;
    uint16_t len = 0;
    // A failed peek ends the loop as well, since len would then say nothing about the message.
    if (mMsgQueue[q]->mPeekPayload(&p, &len, 0, nullptr, nullptr) != uTrue || len <= room) break;
    ALLOG(MIN, "dmId(%s): msg too long for a pack(len:%d>room:%d), dropped", dmText,
          static_cast<int>(len), static_cast<int>(room));
    mMsgQueue[q]->mGetPayload(nullptr, nullptr, nullptr, nullptr);
    dropped++;
  }
  return dropped;
}

// Reads each queue without a null test, so it may be called only on an object whose mIsValid is
// uTrue.
uint32_t AlMgTrsMsg::mGetUsedCount() {
  uint32_t n = 0;
  for (GenPool *q : mMsgQueue) n += q->mCurPCount;
  ALLOG(DEB1, "used cnt:%d", static_cast<int>(n));
  return n;
}

// Adds up the occupied space of the queues, their size less what remains. mSendMsg compares it
// with the threshold of queue bundling.
uint32_t AlMgTrsMsg::mGetUsedSize() {
  uint32_t n = 0;
  for (GenPool *q : mMsgQueue) n += q->mQueueSize - q->mRemSpace;
  ALLOG(DEB1, "used size:%d", static_cast<int>(n));
  return n;
}

// ---------------------------------------------------------------- one sender

AlMgTrsEntity::AlMgTrsEntity(AlMg *pMg, AlDmInfo *pDmInfo, AlAppTxInfo *pAppTx, OaRtn *pRetCode)
    : mIsValid(uFalse),
      mMg(nullptr),
      mDmId{0},
      mMsgMnt(nullptr),
      mBdlInfo{alMsgBdlTypeNone, {0}},
      mMakeSeqId(0),
      mSndTimer{0, uFalse},
      mMsgPack{nullptr, 0, nullptr, 0} {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  OaRtn dummy;
  if (pRetCode == nullptr) pRetCode = &dummy;
  *pRetCode = oaRtnInvalidParm;
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return;
  }
  if (pDmInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmInfo=null)");
    return;
  }
  // A buffer without room for one message header behind the pack header could carry nothing.
  if (pAppTx == nullptr || pAppTx->mBuff == nullptr ||
      pAppTx->mBuffLen < OA_MSG_PACK_HEADER_LEN + OA_MSG_HEADER_LEN) {
    ALLOG(MIN, "invalid parameter(pAppTx)");
    return;
  }
  ALLOG(INFO, "- pMg:%p", static_cast<void *>(pMg));
  ALLOG(INFO, "- pDmInfo->mDmId:%d", static_cast<int>(pDmInfo->mDmId.mValue));
  ALLOG(INFO, "- pDmInfo->mBdlType:%s", alUtilMsgBdlType2Str(pDmInfo->mBdlInfo.mType));
  ALLOG(INFO, "- pDmInfo->mBdlType.mOpt:%d", static_cast<int>(pDmInfo->mBdlInfo.uOpt.mMsec));
  mMg = pMg;
  mDmId = pDmInfo->mDmId;
  mBdlInfo = pDmInfo->mBdlInfo;
  // The manager hands the same pAppTx to each of its senders, so they all write into one buffer. A
  // pack has to be filled and handed over in one go, before any other sender builds its own. The
  // length check above keeps the body size from wrapping below zero.
  mMsgPack.mHeader = pAppTx->mBuff;
  mMsgPack.mHeaderSize = OA_MSG_PACK_HEADER_LEN;
  mMsgPack.mBody = pAppTx->mBuff + OA_MSG_PACK_HEADER_LEN;
  mMsgPack.mBodySize = pAppTx->mBuffLen - OA_MSG_PACK_HEADER_LEN;
  OaRtn rtn = oaRtnAllocErr;
  mMsgMnt = new (std::nothrow) AlMgTrsMsg(AL_TRS_QUEUE_SIZE, AL_TRS_QUEUE_GROW, &rtn);
  if (mMsgMnt == nullptr || mMsgMnt->mIsValid != uTrue) {
    ALLOG(MIN, "create MsgMnt fail(%d)", static_cast<int>(rtn));
    delete mMsgMnt;
    mMsgMnt = nullptr;
    *pRetCode = oaRtnAllocErr;
    return;
  }
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", __func__);
}

AlMgTrsEntity::~AlMgTrsEntity() {
  ALLOG(DEB2, "dmId(%s): free", alUtilDmId2Str(&mDmId));
  // The timer holds a plain pointer to this sender, so it must be stopped before the queues go.
  mSetTimer(uFalse, 0);
  delete mMsgMnt;  // what is still queued is dropped
}

// Steps first and then returns, so the first pack carries 1. After 65535 the next value, 65536, is
// over the limit and becomes 0.
uint32_t AlMgTrsEntity::mGetSeqId() {
  uint32_t next = mMakeSeqId + 1;
  mMakeSeqId = next > 65535 ? 0 : next;
  return mMakeSeqId;
}

// Sends at once or queues, as the destination's bundling says. Once a message is queued the result
// is oaRtnSuccess even if sending fails, because the timer tries again. Without bundling and with
// empty queues the send result itself is returned, and a failed message is not kept.
OaRtn AlMgTrsEntity::mSendMsg(OaMsgFmt *pMsg, OalPriLvl priLvl) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  if (pMsg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMsg=null)");
    return oaRtnInvalidParm;
  }
  if (priLvl > oalPriLvlLow) {
    ALLOG(MIN, "invalid parameter(priLvl:%d)", static_cast<int>(priLvl));
    return oaRtnInvalidParm;
  }
  OaMsgHeader h;
  memcpy(&h, pMsg, sizeof(h));
  // The bound also keeps msgLenOf from wrapping in 32 bits on a huge body size. A message that
  // passes may still be too long for this sender's pack, which is checked when the pack is built.
  if (h.mBodySize > OA_MSG_BODY_LEN) {
    ALLOG(MIN, "invalid parameter(mBodySize:%u)", h.mBodySize);
    return oaRtnInvalidParm;
  }
  oaUtilPrintMsgFmt(pMsg, uTrue);
  OaRtn rtn = oaRtnSuccess;
  switch (mBdlInfo.mType) {
    case alMsgBdlTypeNone:
      if (mMsgMnt->mGetUsedCount() == 0) return mPrcMsgSend(pMsg, priLvl);
      ALLOG(MIN, "<%s> : msg count > 0", "mSendMsg");
      // Messages are already waiting, so this one joins them; sending it directly would let it
      // overtake them.
      rtn = mMsgMnt->mAddMsg(pMsg, priLvl);
      if (rtn != oaRtnSuccess) break;
      if (mPrcMsgSendDo() != oaRtnSuccess) mPrcMsgTimer();
      return oaRtnSuccess;
    case alMsgBdlTypeQueue:
      rtn = mMsgMnt->mAddMsg(pMsg, priLvl);
      if (rtn != oaRtnSuccess) break;
      // Reaching the threshold sends at once. If that empties the queues, the timer is stopped and
      // mPrcMsgTimer below starts none, as nothing waits. Below the threshold, or after a failed
      // send, mPrcMsgTimer makes sure a timer is running.
      if (mMsgMnt->mGetUsedSize() >= mBdlInfo.uOpt.mQSize && mPrcMsgSendDo() == oaRtnSuccess)
        mSetTimer(uFalse, 0);
      mPrcMsgTimer();
      return oaRtnSuccess;
    case alMsgBdlTypeTime:
      rtn = mMsgMnt->mAddMsg(pMsg, priLvl);
      if (rtn != oaRtnSuccess) break;
      // Only the first waiting message starts the timer, so later ones do not extend the wait.
      // With mMsec at 500, messages queued at 0 and 300 ms both become due at 500 ms.
      mPrcMsgTimer();
      return oaRtnSuccess;
    default:
      ALLOG(MIN, "dmId(%s): invalid bundling(%d)", alUtilDmId2Str(&mDmId),
            static_cast<int>(mBdlInfo.mType));
      return oaRtnFail;
  }
  ALLOG(MIN, "dmId(%s): add msg fail(%d)", alUtilDmId2Str(&mDmId), static_cast<int>(oaRtnFail));
  return oaRtnFail;
}

// Sends one message as a pack of its own, past the queues. Nothing is kept on failure, so the
// caller alone knows that the message did not go out.
OaRtn AlMgTrsEntity::mPrcMsgSend(OaMsgFmt *pMsg, OalPriLvl priLvl) {
  (void)priLvl;  // a pack of one message has no priority to keep
  uint32_t len = msgLenOf(pMsg);
  if (len > mMsgPack.mBodySize) {
    ALLOG(MIN, "dmId(%s): msg too long for a pack(len:%d>room:%d)", alUtilDmId2Str(&mDmId),
          static_cast<int>(len), static_cast<int>(mMsgPack.mBodySize));
    return oaRtnFail;
  }
  memcpy(mMsgPack.mBody, pMsg, len);
  return mPrcMsgSendCb(1, len);
}

// Completes and hands over a pack whose body is already in mMsgPack.mBody; only the header is
// written here. msgLen counts the body alone, and the pack header's size is added for the length
// given to the callback.
OaRtn AlMgTrsEntity::mPrcMsgSendCb(uint32_t msgCnt, uint32_t msgLen) {
  uint32_t saved = mMakeSeqId;
  OaMsgPackHeader pack;
  memcpy(&pack, mMsgPack.mHeader, sizeof(pack));  // mBsn stays as it is
  pack.mMsgNum = msgCnt;
  pack.mMsgSize = msgLen;
  // If the last number was 7, this pack carries 8. When the callback fails, mMakeSeqId goes back
  // to 7 and the next attempt carries 8 again, so a failed send leaves no gap.
  pack.mSeqId.mFsn = mGetSeqId();
  memcpy(mMsgPack.mHeader, &pack, sizeof(pack));
  oaUtilPrintMsgPack(&pack);
  AlNtfyParm parm;
  memset(&parm, 0, sizeof(parm));
  parm.mSndAppMsg.mDmId = mDmId;
  parm.mSndAppMsg.mBuffLen = mMsgPack.mHeaderSize + msgLen;
  parm.mSndAppMsg.mBuff = mMsgPack.mHeader;
  // oalLib_Max stands in for the library, because a pack belongs to a destination and can hold
  // messages of several libraries.
  OaRtn rtn = mMg->mDsbMnt->mAppNtfy(oalLib_Max, alNtfySndAppMsg, &parm);
  if (rtn != oaRtnSuccess) {
    ALLOG(MIN, "dmId(%s): send msg fail", alUtilDmId2Str(&mDmId));
    mMakeSeqId = saved;  // the next pack carries this number
    return rtn;
  }
  ALLOG(DEB1, "dmId(%s): send msg success(cnt:%d, len:%d, seqid:%d)", alUtilDmId2Str(&mDmId),
        static_cast<int>(msgCnt), static_cast<int>(parm.mSndAppMsg.mBuffLen),
        static_cast<int>(pack.mSeqId.mFsn));
  return rtn;
}

// Sends one pack from the queues. The messages are copied first and removed only after the
// callback accepted them, so a failed send leaves them in place and in order for the next attempt.
OaRtn AlMgTrsEntity::mPrcMsgSend() {
  // A message no pack can hold would block its queue for ever.
  mMsgMnt->mDropTooLong(mMsgPack.mBodySize, alUtilDmId2Str(&mDmId));
  // Dropping may have emptied the queues, which counts as success so that mPrcMsgSendDo ends
  // normally.
  if (mMsgMnt->mGetUsedCount() == 0) return oaRtnSuccess;
  // len goes in as the room and comes back as the bytes used. cnt starts at 1 because the
  // single-message mGetMsg does not report a count.
  uint32_t len = mMsgPack.mBodySize, cnt = 1;
  OaRtn rtn = oaRtnFail;
  switch (mBdlInfo.mType) {
    case alMsgBdlTypeNone:
      rtn = mMsgMnt->mGetMsg(mMsgPack.mBody, &len);
      break;
    case alMsgBdlTypeQueue:
    case alMsgBdlTypeTime:
      rtn = mMsgMnt->mGetMsg(mMsgPack.mBody, &len, &cnt);
      break;
    default:
      break;
  }
  if (rtn != oaRtnSuccess) {
    ALLOG(MIN, "dmId(%s): getmsg fail", alUtilDmId2Str(&mDmId));
    return oaRtnFail;
  }
  rtn = mPrcMsgSendCb(cnt, len);
  if (rtn == oaRtnSuccess) mMsgMnt->mCleanMsg(cnt);
  return rtn;
}

// Sends pack after pack until the queues are empty or one send fails. It ends because each
// successful round removes at least one message. Five messages at two per pack go out as 2, 2 and
// 1; if the second pack fails, three stay queued and the result is oaRtnFail, which tells the
// caller that a timer is needed.
OaRtn AlMgTrsEntity::mPrcMsgSendDo() {
  ALLOG(INFO, "send count(%d)", static_cast<int>(mMsgMnt->mGetUsedCount()));
  while (mMsgMnt->mGetUsedCount() != 0) {
    if (mPrcMsgSend() != oaRtnSuccess) break;
  }
  if (mMsgMnt->mGetUsedCount() != 0) return oaRtnFail;
  ALLOG(DEB1, "dmId(%s) msg_queue empty", alUtilDmId2Str(&mDmId));
  return oaRtnSuccess;
}

// Starts the send timer only if none runs and something is waiting. oaRtnFail for those two cases
// just means that no timer was started, and the callers here ignore it.
OaRtn AlMgTrsEntity::mPrcMsgTimer() {
  if (mSndTimer.mEnabled == uTrue) {
    ALLOG(DEB2, "dmId(%s): already timer enabled", alUtilDmId2Str(&mDmId));
    return oaRtnFail;
  }
  if (mMsgMnt->mGetUsedCount() == 0) {
    ALLOG(DEB2, "dmId(%s): bad condition(msg_count=0)", alUtilDmId2Str(&mDmId));
    return oaRtnFail;
  }
  switch (mBdlInfo.mType) {
    case alMsgBdlTypeNone:
      return mSetTimer(uTrue, AL_TRS_NONE_MSEC);
    case alMsgBdlTypeQueue:
      return mSetTimer(uTrue, AL_TRS_QUEUE_MSEC);
    case alMsgBdlTypeTime:
      return mSetTimer(uTrue, mBdlInfo.uOpt.mMsec);
    default:
      return oaRtnFail;
  }
}

// Cancels a running timer before anything else, so a sender never has two. The timer fires once; a
// further wait has to be started anew.
OaRtn AlMgTrsEntity::mSetTimer(Boolean enabled, uint32_t msec) {
  ALLOG(DEB2, "dmId(%s): mSndTimer.mEnabled(%d), enabled(%d)", alUtilDmId2Str(&mDmId),
        static_cast<int>(mSndTimer.mEnabled), static_cast<int>(enabled));
  if (mSndTimer.mEnabled == uTrue) bkTTmCancel(mSndTimer.mId);
  mSndTimer.mEnabled = uFalse;
  mSndTimer.mId = 0;
  if (enabled != uTrue) return oaRtnSuccess;
  BkTTmInfo info;
  info.mTimeMsec = msec;
  info.mRepeatNum = 1;
  info.mUserPtr = this;
  info.mTTmHandle = sSndTimerFn;
  info.mRes = TTM_100Msec;
  unsigned int id = 0;
  bkTTmSet(info, &id);
  mSndTimer.mId = id;
  mSndTimer.mEnabled = uTrue;
  return oaRtnSuccess;
}

Boolean AlMgTrsEntity::sSndTimerFn(BkTTm *ttm) {
  AlMgTrsEntity *self = static_cast<AlMgTrsEntity *>(ttm->mUserPtr);
  // mEnabled has to be cleared first, or mPrcMsgTimer would take the timer for running and start
  // no new one. After the send attempt it starts one only if messages are left, which is how a
  // failed send is repeated.
  self->mSetTimer(uFalse, 0);
  self->mPrcMsgSendDo();
  self->mPrcMsgTimer();
  return uTrue;
}

// ---------------------------------------------------------------- the senders

AlMgTrs::AlMgTrs(AlMg *pMg, AlAppTxInfo *pAppTx, AlDmList *pDmList, OaRtn *pRetCode)
    : mIsValid(uFalse), mMg(nullptr), mTrsList(nullptr) {
  ALLOG(DEB1, "<BEGIN> %s()", __func__);
  memset(&mComMsg, 0, sizeof(mComMsg));
  OaRtn dummy;
  if (pRetCode == nullptr) pRetCode = &dummy;
  *pRetCode = oaRtnInvalidParm;
  if (pMg == nullptr) {
    ALLOG(MIN, "invalid parameter(pMg=null)");
    return;
  }
  if (pAppTx == nullptr) {
    ALLOG(MIN, "invalid parameter(pAppTx=null)");
    return;
  }
  if (pDmList == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmList=null)");
    return;
  }
  if (pDmList->mDmInfoNum == 0 || pDmList->mDmInfo == nullptr) {
    ALLOG(MIN, "invalid parameter(pDmList->mDmInfoNum:%d)", static_cast<int>(pDmList->mDmInfoNum));
    return;
  }
  ALLOG(INFO, "- pMg:%p", static_cast<void *>(pMg));
  ALLOG(INFO, "- pAppTx->mBuff:%p", static_cast<void *>(pAppTx->mBuff));
  ALLOG(INFO, "- pAppTx->mBuffLen:%d", static_cast<int>(pAppTx->mBuffLen));
  ALLOG(INFO, "- pDmList->mDmInfoNum:%d", static_cast<int>(pDmList->mDmInfoNum));
  mMg = pMg;
  mTrsList = new (std::nothrow) AlTrsEntList();
  if (mTrsList == nullptr) {
    ALLOG(MIN, "create TrsList fail");
    *pRetCode = oaRtnAllocErr;
    return;
  }
  // Makes one sender per destination. On failure the senders already in the list stay there until
  // the destructor deletes the list, and mIsValid stays uFalse.
  for (uint32_t i = 0; i < pDmList->mDmInfoNum; i++) {
    AlDmInfo *dm = &pDmList->mDmInfo[i];
    OaRtn rtn = oaRtnAllocErr;
    AlMgTrsEntity *ent = new (std::nothrow) AlMgTrsEntity(pMg, dm, pAppTx, &rtn);
    if (ent == nullptr || ent->mIsValid != uTrue) {
      ALLOG(MIN, "create TrsEnt fail(dmId:%s, ret:%d)", alUtilDmId2Str(&dm->mDmId),
            static_cast<int>(rtn));
      delete ent;
      *pRetCode = oaRtnAllocErr;
      return;
    }
    if (mTrsList->push(&ent) != uTrue) {
      ALLOG(MIN, "TrsList push fail(dmId:%s)", alUtilDmId2Str(&dm->mDmId));
      // The list did not take this sender over, so it has to be deleted here.
      delete ent;
      *pRetCode = oaRtnFail;
      return;
    }
  }
  mIsValid = uTrue;
  *pRetCode = oaRtnSuccess;
  ALLOG(DEB1, "<END> %s()", __func__);
}

AlMgTrs::~AlMgTrs() {
  delete mTrsList;  // the list deletes its senders
  mTrsList = nullptr;
}

// Searches by the destination's value and gives the first match, so a second entry with the same
// value would never be found. An unknown destination gives null, and the sender returned still
// belongs to the list.
AlMgTrsEntity *AlMgTrs::mGetTrsEntity(const OaBlkPhy *pDmId) {
  if (pDmId == nullptr || mTrsList == nullptr) return nullptr;
  for (AlTrsEntCons *c = mTrsList->head; c != nullptr; c = c->cdr)
    if (c->car != nullptr && c->car->mDmId.mValue == pDmId->mValue) return c->car;
  return nullptr;
}
