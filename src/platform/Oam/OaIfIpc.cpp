/*
 * Carries OAM packs as bodies of inter-block messages and reports reachable peers through the
 * callbacks in mCbInfo. mInit turns the configured peers into connection ids and either starts
 * messaging or waits for mSetIpcEntity; both ways lead to status Connected with a timer armed, and
 * mSend and mAddMsgId refuse to work in any other status. Each timer run checks the peers and arms
 * the next until one pass finds them all. Incoming messages arrive in sIpcMsgHandleFn, which finds
 * the object by its user pointer; outgoing ones are built in the single member mMsg.
 */
#include "platform/Oam/OaIfIpc.h"

#include <cstring>
#include <new>

#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcUtil.h"
#include "platform/Oam/OaUtil.h"
#include "platform/Oam/OaUtilInt.h"

const char *T_OAMAOaIfIpcMsgName(int MsgId) {
  switch (static_cast<uint32_t>(MsgId)) {
    case OAMA_rqRegMsg:
      return "OAMA_rqRegMsg";
    case OAMA_rqGenMsg:
      return "OAMA_rqGenMsg";
    case OAMA_rsRegMsg:
      return "OAMA_rsRegMsg";
    case OAMA_rsGenMsg:
      return "OAMA_rsGenMsg";
    case OAMA_nfRegMsg:
      return "OAMA_nfRegMsg";
    case OAMA_nfGenMsg:
      return "OAMA_nfGenMsg";
    default:
      return nullptr;
  }
}

OaIfIpc::OaIfIpc(BkWorld *pBk, OaIfMgrCbInfo *pCbInfo, Boolean isInit, OaRtn *pRetCode) {
  mIsValid = uFalse;
  if (!oaIfArgsOk(pBk, pCbInfo, pRetCode)) return;
  // This wipes the whole object, so it runs before the other fields are set, and mIsValid is set
  // to true only at the end. The class has no virtual functions; one added later would lose its
  // table pointer here.
  memset(static_cast<void *>(this), 0, sizeof(*this));
  mBk = pBk;
  mCbInfo = *pCbInfo;
  mMakeSeqId = 0;
  // A pack must fit one message of a stream connection, its 24-byte head included.
  mMsgBodyMax = OA_IF_IPC_MAX_PACK;
  mIsInit = isInit;
  mIpcRdmId = static_cast<int32_t>(IPC_RDM_NOT_SPEC);
  mStatus = oaIfStatusDisconnected;
  mIsValid = uTrue;
  if (pRetCode != nullptr) *pRetCode = oaRtnSuccess;
}

OaIfIpc::~OaIfIpc() {
  if (mIsValid == uTrue && mStatus != oaIfStatusDisconnected) mTerm();
  delete[] mConnList.mConnId;
  mConnList.mConnId = nullptr;
}

OaRtn OaIfIpc::mInit(OaIfBlkInfo *pBlkInfo, OaIfConnList *pConnList) {
  OALOG(DEB1, "<BEGIN> %s()", "OaIfIpc::mInit");
  if (pBlkInfo == nullptr || pConnList == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pBlkInfo == nullptr ? "pBlkInfo" : "pConnList");
    return oaRtnInvalidParm;
  }
  oaUtilBlkInfo2BlkPhy(pBlkInfo, &mMyBlkPhy, 255, 0);
  // A repeated mInit replaces the ids. Pointer and count are cleared together, so a failed
  // allocation leaves an empty list, not a count without an array.
  delete[] mConnList.mConnId;
  mConnList.mConnId = nullptr;
  mConnList.mNum = 0;
  if (pConnList->mConnNum > 0 && pConnList->mConnInfo != nullptr) {
    mConnList.mConnId = new (std::nothrow) OaConnId[pConnList->mConnNum];
    if (mConnList.mConnId == nullptr) {
      OALOG(MIN, "alloc connId fail(%u)", pConnList->mConnNum);
      return oaRtnAllocErr;
    }
    mConnList.mNum = pConnList->mConnNum;
    for (uint32_t i = 0; i < mConnList.mNum; i++) {
      OaIfConnInfo &c = pConnList->mConnInfo[i];
      mConnList.mConnId[i].mValue = 0;
      oaUtilBlkInfo2BlkPhy(&c.mBlkInfo, &mConnList.mConnId[i], c.mSysId, 0);
      OALOG(DEB2, "blkinfo[%d](name:%.64s, id:%d, sysId:%d) connid(%s)", static_cast<int>(i),
            c.mBlkInfo.mName, static_cast<int>(c.mBlkInfo.mInstId), static_cast<int>(c.mSysId),
            oaUtilBlkPhy2Str(&mConnList.mConnId[i]));
    }
  }
  if (mIsInit == uTrue) {
    mSetMsgTable(&mMsgTable[0], "OAMA_rqGenMsg", OAMA_rqGenMsg, sIpcMsgHandleFn);
    // ipcInit is given no row count; this row with null name and handler closes the table.
    mSetMsgTable(&mMsgTable[1], nullptr, 0, nullptr);
    IpcRtn r = ipcInit(mBk, pBlkInfo->mName, static_cast<uint8_t>(pBlkInfo->mInstId), mMsgTable,
                       this, IpcEntityChoice_App, &mIpc);
    if (r != ipcRtn_SUCCESS) {
      OALOG(MIN, "Ipc init fail(%s)", ipcRtn2Str(r));
      return oaRtnFail;
    }
    mSetStatus(oaIfStatusConnected);
    mSetTimer(uTrue, OA_IF_IPC_CHECK_FIRST_MS);
  } else {
    // In borrowed mode there is no entity yet, so the handler and the timer are left to
    // mSetIpcEntity.
    mSetStatus(oaIfStatusInit);
  }
  mMakeSeqId = 0;
  OALOG(DEB1, "<END> %s()", "OaIfIpc::mInit");
  return oaRtnSuccess;
}

OaRtn OaIfIpc::mSetIpcEntity(IpcEntity *pEntity) {
  if (pEntity == nullptr) {
    OALOG(MIN, "invalid parameter(pEntity=null)");
    return oaRtnInvalidParm;
  }
  if (mIsInit == uTrue) {
    OALOG(DEB2, "invalid state");
    return oaRtnInvalidState;
  }
  mIpc = pEntity;
  // The status has to change first, because mAddMsgId returns oaRtnInvalidState unless it is
  // Connected. A failed registration is only logged, and the peer check starts all the same.
  mSetStatus(oaIfStatusConnected);
  if (mAddMsgId("OAMA_rqGenMsg", OAMA_rqGenMsg) != oaRtnSuccess)
    OALOG(DEB2, "add msg id(OAMA_rqGenMsg) fail");
  mSetTimer(uTrue, OA_IF_IPC_CHECK_FIRST_MS);
  return oaRtnSuccess;
}

OaRtn OaIfIpc::mGetIpcEntity(IpcEntity **ppEntity) {
  if (ppEntity == nullptr) {
    OALOG(MIN, "invalid parameter(ppEntity=null)");
    return oaRtnInvalidParm;
  }
  if (mStatus != oaIfStatusConnected) {
    OALOG(MIN, "invalid ipc status(%s)", oaUtilOaIfStatus2Str(mStatus));
    return oaRtnInvalidState;
  }
  *ppEntity = mIpc;
  return oaRtnSuccess;
}

OaRtn OaIfIpc::mAddMsgId(const char *pMsgName, uint32_t msgId) {
  if (pMsgName == nullptr) {
    OALOG(MIN, "invalid parameter(pMsgName=null)");
    return oaRtnInvalidParm;
  }
  if (mStatus != oaIfStatusConnected) {
    OALOG(MIN, "invalid ipc status(%s)", oaUtilOaIfStatus2Str(mStatus));
    return oaRtnInvalidState;
  }
  OALOG(DEB2, "msg_name:%s, msg_id:0x%x", pMsgName, msgId);
  // this travels as the row's user pointer; the static sIpcMsgHandleFn needs it to get back to the
  // object.
  IpcMsgHandler row = {pMsgName, msgId, sIpcMsgHandleFn, this};
  IpcRtn r = ipcRegMsgHandler(&row, mIpc);
  if (r != ipcRtn_SUCCESS) {
    OALOG(DEB2, "Ipc reg fail(%s)", ipcRtn2Str(r));
    return oaRtnFail;
  }
  return oaRtnSuccess;
}

uint32_t OaIfIpc::mGetMakeSeqId() {
  // Counts within 16 bits: after 65,534 comes 65,535, then 0. The first message sent after mInit
  // carries 1.
  mMakeSeqId = mMakeSeqId + 1 > 0xFFFF ? 0 : mMakeSeqId + 1;
  return mMakeSeqId;
}

OaRtn OaIfIpc::mSetStatus(OaIfStatus sts) {
  mStatus = sts;
  OALOG(DEB2, "change status:%s", oaUtilOaIfStatus2Str(sts));
  return oaRtnSuccess;
}

void OaIfIpc::mSetMsgTable(IpcMsgHandler *pMsgHandler, const char *pMsgName, uint32_t msgId,
                           IpcMsgHandleFn msgFn) {
  if (pMsgHandler == nullptr) return;
  pMsgHandler->mMsgName = pMsgName;
  pMsgHandler->mMsgID = msgId;
  pMsgHandler->mMsgHandleFn = msgFn;
  pMsgHandler->mUserPtr = this;
  OALOG(DEB2, "msg_table(name:%s, id:%p, fn:%p)", pMsgName != nullptr ? pMsgName : "null",
        reinterpret_cast<void *>(static_cast<uintptr_t>(msgId)),
        reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(msgFn)));
}

OaRtn OaIfIpc::mGetTxBuffer(OaIfTxBuffer *pRet) {
  if (pRet == nullptr) {
    OALOG(MIN, "invalid parameter(pRet=null)");
    return oaRtnInvalidParm;
  }
  // The caller can write its pack straight into the message body; mSend sees the same pointer and
  // saves the copy. There is one body, so the next pack overwrites the last.
  pRet->mBuffLen = mMsgBodyMax;
  pRet->mBuff = reinterpret_cast<uint8_t *>(mMsg.mBody);
  return oaRtnSuccess;
}

OaRtn OaIfIpc::mSend(OaBlkPhy *pConnId, uint32_t msgId, uint8_t *pBuff, uint32_t buffLen) {
  if (mStatus != oaIfStatusConnected) {
    OALOG(MIN, "invalid ipc status(%s)", oaUtilOaIfStatus2Str(mStatus));
    return oaRtnInvalidState;
  }
  if (pBuff == nullptr || pConnId == nullptr) {
    OALOG(MIN, "invalid parameter(%s=null)", pBuff == nullptr ? "pBuff" : "pConnId");
    return oaRtnInvalidParm;
  }
  if (buffLen == 0 || buffLen > mMsgBodyMax) {
    OALOG(DEB2, "invalid parameter(buffLen:%d, mMsgBodyMax:%d)", static_cast<int>(buffLen),
          static_cast<int>(mMsgBodyMax));
    return oaRtnInvalidParm;
  }
  // Kept so that a failed send can give its number back and leave no gap in the sequence.
  uint32_t before = mMakeSeqId;
  IpcPhysicalID dest;
  oaUtilConnId2IpcId(pConnId, &dest);
  IpcMsgHead &h = mMsg.mHead;
  h.mMsgID = msgId == OA_IF_DEFAULT_MSG_ID ? OAMA_rqGenMsg : msgId;
  uint32_t own = mIpc != nullptr ? mIpc->mMyPhID.value : 0;
  // Only the low 24 bits come from the entity's own id; bits 24 to 27 stay as they are and the top
  // four are cleared.
  h.mSrcID.value = (h.mSrcID.value & 0x0F000000u) | (own & 0x00FFFFFFu);
  // The low four bits of mIpcRdmId go to bits 24 to 27, above the peer's 24-bit address: 3 and
  // 0x010203 give 0x03010203. ipcSend gets the address of mIpcRdmId, so the next message uses
  // whatever value it holds then.
  h.mDestID.value = (static_cast<uint32_t>(mIpcRdmId) & 0xFu) << 24 | (dest.value & 0x00FFFFFFu);
  h.mSeqNum = mGetMakeSeqId();
  h.mBodyLen = buffLen;
  if (pBuff != reinterpret_cast<uint8_t *>(mMsg.mBody)) {
    OALOG(DEB2, "copy buffer(s:%p, d:%p)", static_cast<void *>(pBuff),
          static_cast<void *>(mMsg.mBody));
    // memmove, not memcpy, since pBuff may point into mBody at an offset and overlap the target.
    memmove(mMsg.mBody, pBuff, buffLen);
  }
  IpcRtn r = ipcSend(&mMsg, &mIpcRdmId, nullptr, mIpc);
  if (r != ipcRtn_SUCCESS) {
    OALOG(DEB2, "send msg(0x%x) fail(%s)", h.mMsgID, ipcRtn2Str(r));
    mMakeSeqId = before;
    return oaRtnFail;
  }
  OALOG(DEB2, "send msg(0x%x) rdm(%d) success", h.mMsgID, static_cast<int>(mIpcRdmId));
  return oaRtnSuccess;
}

Boolean OaIfIpc::mIsDestOk(OaBlkPhy *pConnId) {
  if (pConnId == nullptr || mIpc == nullptr) return uFalse;
  IpcPhysicalID d;
  oaUtilConnId2IpcId(pConnId, &d);
  return ipcIsDestOK(static_cast<xHostID>(d.u.mHostID), static_cast<xBlockID>(d.u.mBlkID),
                     static_cast<xInstID>(d.u.mInstID), mIpc) == ipcRtn_SUCCESS
             ? uTrue
             : uFalse;
}

// An empty peer list counts as all connected. With report set, a reachable peer gets Init and then
// Connected on each pass, so while one peer is down the others are reported again every 5 s and
// the callback must accept repeats.
bool OaIfIpc::checkPass(bool report) {
  bool all = true;
  for (uint32_t i = 0; i < mConnList.mNum; i++) {
    OaConnId *id = &mConnList.mConnId[i];
    if (mIsDestOk(id) == uTrue) {
      OALOG(DEB2, "conneted connid(%s)", oaUtilConnId2Str(id));
      if (report) {
        mCbInfo.mEventCb(oaIfTypeIpc, id, oaIfEventInit, mCbInfo.mUserPtr);
        mCbInfo.mEventCb(oaIfTypeIpc, id, oaIfEventConnected, mCbInfo.mUserPtr);
      }
    } else {
      OALOG(DEB2, "disconnected connid(%s)", oaUtilConnId2Str(id));
      all = false;
    }
  }
  OALOG(DEB2, "all connected:%d", all ? 1 : 0);
  return all;
}

OaRtn OaIfIpc::mChkConnList() { return checkPass(false) ? oaRtnSuccess : oaRtnFail; }

OaRtn OaIfIpc::mSetTimer(Boolean enabled, uint32_t interval) {
  OALOG(DEB2, "enabled:%d", static_cast<int>(enabled));
  // Cancelling first keeps at most one timer per object, so mTerm has a single id to cancel.
  if (mTimer.mEnabled == uTrue) bkTTmCancel(mTimer.mId);
  mTimer.mEnabled = uFalse;
  mTimer.mId = 0;
  if (enabled != uTrue) return oaRtnSuccess;
  BkTTmInfo ti;
  ti.mTimeMsec = interval;
  ti.mRepeatNum = 1;
  ti.mUserPtr = this;
  ti.mTTmHandle = sChkDestOkFn;
  ti.mRes = TTM_100Msec;
  unsigned int id = 0;
  BkRtn r = bkTTmSet(ti, &id);
  OALOG(DEB2, "timer ret:%s", bkUtilRtn2Str(r));
  if (r != bkRtn_SUCCESS) return oaRtnFail;
  mTimer.mId = id;
  mTimer.mEnabled = uTrue;
  return oaRtnSuccess;
}

OaRtn OaIfIpc::mTerm() {
  // The timer goes first because its callback uses this object. ipcTerm is called only for an
  // entity that mInit started; a borrowed one is just forgotten. With mIpc and the array null, a
  // second call finds nothing to release.
  mSetTimer(uFalse, 0);
  if (mIsInit == uTrue && mIpc != nullptr) ipcTerm(mIpc);
  mIpc = nullptr;
  delete[] mConnList.mConnId;
  mConnList.mConnId = nullptr;
  mConnList.mNum = 0;
  mSetStatus(oaIfStatusDisconnected);
  return oaRtnSuccess;
}

void OaIfIpc::sIpcMsgHandleFn(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *userPtr) {
  if (entity == nullptr || conn == nullptr || msg == nullptr || userPtr == nullptr) {
    OALOG(DEB2, "Invalid NULL input");
    return;
  }
  OALOG(DEB0, "msgHead(%s)", ipcUtilMsgHead2Str(&msg->mHead));
  OaIfIpc *self = static_cast<OaIfIpc *>(userPtr);
  IpcPhysicalID src(msg->mHead.mSrcID.value);
  OaConnId connId;
  connId.mValue = 0;
  oaUtilIpcId2ConnId(&src, &connId, 255);
  // The body is handed over without a copy, under the sender's id converted to a connection id.
  self->mCbInfo.mRecvCb(oaIfTypeIpc, &connId, msg->mHead.mMsgID,
                        reinterpret_cast<uint8_t *>(msg->mBody), msg->mHead.mBodyLen,
                        self->mCbInfo.mUserPtr);
}

Boolean OaIfIpc::sChkDestOkFn(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uTrue;
  OaIfIpc *self = static_cast<OaIfIpc *>(tm->mUserPtr);
  // The one-shot timer has fired: nothing of it is left to cancel.
  self->mTimer.mEnabled = uFalse;
  self->mTimer.mId = 0;
  // One unreachable peer is enough to arm the timer again, now with 5,000 ms. After a full pass no
  // timer is left, so a peer lost later is not noticed by this check.
  if (!self->checkPass(true)) self->mSetTimer(uTrue, OA_IF_IPC_CHECK_MS);
  return uTrue;
}
