#include "platform/Ipc/IpcInternal.h"

#include <algorithm>
#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcMsg.h"
#include "platform/Ipc/IpcUtil.h"

using namespace ipcmsgid;

namespace {

constexpr uint32_t kRdmChnLen = IPC_MSG_HEAD_LEN + 16;
constexpr uint32_t kTmrIDOff = IPC_MSG_HEAD_LEN + 12;

// The one send buffer of the messages built here; each send fills all of its fields.
alignas(8) char sSendBuf[128];

IpcMsgHandler g_AppInternalMsgTable[] = {
    {"IpcInternalResRdmChn", _IPC_MSG_ID_RES_RDM_CHN_, ipcInternalHandleIpcInternalResRdmChn,
     nullptr},
    {nullptr, 0, nullptr, nullptr},
};

void fillHead(IpcEntity *entity, IpcMsgID id, uint32_t dest, uint32_t bodyLen) {
  memset(sSendBuf, 0, sizeof(sSendBuf));
  IpcMsgHead *h = reinterpret_cast<IpcMsgHead *>(sSendBuf);
  h->mMsgID = id;
  h->mSrcID.value = entity->mMyPhID.value;
  h->mDestID.value = dest;
  h->mSeqNum = 0;
  h->mUserParm = 0;
  h->mBodyLen = bodyLen;
}

bool forgetRdmChnTimer(IpcEntity *entity, uint32_t id) {
  auto &ids = entity->mRdmChnTmrIDs;
  auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

}  // namespace

Boolean ipcInternalAddInternalAppMsgHandler(IpcEntity *entity) {
  if (entity == nullptr || entity->mMsgHandlerArray == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcInternalAddInteranlAppMsgHandler> Invalid NULL Input");
    return uFalse;
  }
  for (IpcMsgHandler *h = g_AppInternalMsgTable; h->mMsgName != nullptr; h++) {
    if (entity->mMsgHandlerArray->mSet(h, nullptr, nullptr) == nullptr) {
      ULOG(LIBIPCA, MIN,
           "<ipcInternalAddInternalAppMsgHandler> entity->mMsgHandlerArray->mSet(0x%x) "
           "name(%s) Fail. err (%s)",
           h->mMsgID, h->mMsgName, errorData.string);
      return uFalse;
    }
    ULOG(LIBIPCA, INFO,
         "<ipcInternalAddInternalAppMsgHandler> mMsgHandlerArray->mSet(0x%x) OK, "
         "msg(%s)",
         h->mMsgID, h->mMsgName);
  }
  return uTrue;
}

// ---- relay-channel registration

Boolean ipcInternalSendIpcInternalReqRdmChn(IpcEntity *entity, IpcConn *relayConn) {
  if (entity == nullptr || relayConn == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSendIpcInternalReqRdmChn> Invalid NULL Input");
    return uFalse;
  }
  IpcConn *sm = entity->mSmConn;
  if (sm == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSendIpcInternalReqRdmChn> mSmConn is NULL");
    return uFalse;
  }
  if (sm->mState() != IpcConnState_CONNECTED) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSendIpcInternalReqRdmChn> mSmConn is Not Active (%s)",
         sm->mPrintInfo());
    return uFalse;
  }
  fillHead(entity, _IPC_MSG_ID_REQ_RDM_CHN_, relayConn->mPhID.value, 16);
  IpcInternalReqRdmChnType body;
  memset(static_cast<void *>(&body), 0, sizeof(body));
  body.mAppPhID = entity->mMyPhID;
  body.mRdmChID = static_cast<uint16_t>(relayConn->mPhID.u.mInstID);
  body.mState = relayConn->mState();
  body.mTmrID = 0;
  memcpy(sSendBuf + IPC_MSG_HEAD_LEN, &body, sizeof(body));

  BkTTmInfo ti;
  ti.mTimeMsec = IPC_INTERNAL_RETRY_MS;
  ti.mRepeatNum = 0;
  ti.mUserPtr = entity;
  ti.mArg = sSendBuf;
  ti.mArgSize = static_cast<uint16_t>(kRdmChnLen);
  ti.mTTmHandle = ipcInternalRetransIpcInternalReqRdmChn;
  ti.mRes = TTM_100Msec;
  unsigned int id = 0;
  if (bkTTmSet(ti, &id) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSendIpcInternalReqRdmChn> skPTmSet(%d) Fail",
         static_cast<int>(IPC_INTERNAL_RETRY_MS));
    id = 0;
  } else {
    entity->mRdmChnTmrIDs.push_back(id);
  }
  memcpy(sSendBuf + kTmrIDOff, &id, sizeof(id));
  if (sm->mSend(sSendBuf, kRdmChnLen) != uTrue) {
    ULOG(LIBIPCA, MIN,
         "<ipcInternalSendIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,%d) "
         "Fail. conn(%s)",
         _IPC_MSG_ID_REQ_RDM_CHN_, static_cast<int>(kRdmChnLen), sm->mPrintInfo());
    return uFalse;
  }
  char app[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, INFO,
       "<ipcInternalSendIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,%d) OK. "
       "app(%s) rch(%d) st(%s)",
       _IPC_MSG_ID_REQ_RDM_CHN_, static_cast<int>(kRdmChnLen),
       ipcUtilPhAddID2Str(entity->mMyPhID, app), static_cast<int>(body.mRdmChID),
       ipcUtilConnState2Str(body.mState));
  return uTrue;
}

Boolean ipcInternalSendMyRdmChnInfo(IpcEntity *entity) {
  if (entity == nullptr || entity->mRdmConnArray == nullptr) return uFalse;
  IpcConnPtrArray *arr = entity->mRdmConnArray;
  for (uint32_t i = 0; i < arr->mMaxEleId && i < arr->mMaxEleNum; i++) {
    IpcConnPtr *pp = nullptr;
    if (arr->mFind(i, &pp, nullptr) != uTrue || pp == nullptr || *pp == nullptr) continue;
    if (ipcInternalSendIpcInternalReqRdmChn(entity, *pp) != uTrue) {
      ULOG(LIBIPCA, MIN,
           "<ipcInternalSendMyRdmChnInfo> ipcInternalSendIpcInternalReqRdmChn() "
           "Fail. idx(%d)",
           static_cast<int>(i));
      return uFalse;
    }
  }
  return uTrue;
}

Boolean ipcInternalRetransIpcInternalReqRdmChn(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr || tm->mArg == nullptr) return uFalse;
  IpcEntity *entity = static_cast<IpcEntity *>(tm->mUserPtr);
  char *msg = static_cast<char *>(tm->mArg);
  IpcConn *sm = entity->mSmConn;
  if (sm == nullptr || sm->mState() != IpcConnState_CONNECTED) return uTrue;
  uint32_t id = tm->mTmID;
  memcpy(msg + kTmrIDOff, &id, sizeof(id));
  uint16_t ch;
  memcpy(&ch, msg + IPC_MSG_HEAD_LEN + 4, sizeof(ch));
  if (sm->mSend(msg, kRdmChnLen) == uTrue)
    ULOG(LIBIPCA, DEB0,
         "<ipcInternalRetransmitIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,"
         "%d) OK. rdmCh(%d)",
         _IPC_MSG_ID_REQ_RDM_CHN_, static_cast<int>(kRdmChnLen), static_cast<int>(ch));
  else
    ULOG(LIBIPCA, MIN,
         "<ipcInternalRetransmitIpcInternalReqRdmChn> entity->mSmConn->mSend(0x%x,"
         "%d) Fail. conn(%s)",
         _IPC_MSG_ID_REQ_RDM_CHN_, static_cast<int>(kRdmChnLen), sm->mPrintInfo());
  return uTrue;
}

void ipcInternalHandleIpcInternalResRdmChn(IpcEntity *entity, IpcConn *, IpcMsg *msg, void *) {
  if (entity == nullptr || msg == nullptr) return;
  IpcInternalResRdmChnType res;
  memset(&res, 0, sizeof(res));
  if (msg->mHead.mBodyLen < sizeof(res)) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> too short body(%u)",
         msg->mHead.mBodyLen);
    return;
  }
  memcpy(&res, msg->mBody, sizeof(res));
  ULOG(LIBIPCA, DEB0, "<ipcInternalHandleIpcInternalResRdmChn> rmd_ch(%d) tmr(%d)",
       static_cast<int>(res.mRdmChID), static_cast<int>(res.mTmrID));
  // Only a timer of an outstanding request is cancelled: the id comes from the peer.
  if (!forgetRdmChnTimer(entity, res.mTmrID) || bkTTmCancel(res.mTmrID) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> skPTmCancel(%d) Fail",
         static_cast<int>(res.mTmrID));
    return;
  }
  if (res.mIsOK == 0) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) Fail",
         static_cast<int>(res.mRdmChID));
    return;
  }
  ULOG(LIBIPCA, INFO, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) OK",
       static_cast<int>(res.mRdmChID));
  if (res.mRdmChID >= entity->mRdmConnMaxNum) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> Invalid rdm ch_id (%d)",
         static_cast<int>(res.mRdmChID));
    return;
  }
  if (entity->mRdmConnOkNum < 0xFFFF) entity->mRdmConnOkNum++;
  entity->mRegRdmInfoOK[res.mRdmChID] = uTrue;
  if (entity->mIsAllConnOK() == uTrue) {
    if (entity->mIsComplete != uTrue) {
      entity->mIsComplete = uTrue;
      if (entity->mNotifyInitCompleteFn != nullptr) {
        ULOG(LIBIPCA, DEB3, "<ipcInternalHandleIpcInternalResRdmChn> Call mNotifyInitCompleteFn");
        entity->mNotifyInitCompleteFn(entity);
      }
    }
  } else {
    entity->mIsComplete = uFalse;
  }
}

// ---- host states

Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity *entity) {
  if (entity == nullptr) return uFalse;
  IpcConn *sm = entity->mSmConn;
  BkCTCPConnInfo info;
  if (sm == nullptr || sm->uc.mTCP == nullptr ||
      bkCTCPConnGetInfo(sm->uc.mTCP, &info) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "ipcInternalSendCtlRegHostStatNotify : get SmConn Info fail");
    return uFalse;
  }
  IpcPhysicalID dest = sm->mPhID;
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  char dtext[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilPhAddID2Str(dest, dtext);
  if (info.mState == bkCTCPStateCONNECTED) {
    fillHead(entity, _IPC_MSG_ID_CTL_HOST_STATE_NTFY_, dest.value, 4);
    int32_t rdm = -1;
    IpcRtn r = ipcSend(reinterpret_cast<IpcMsg *>(sSendBuf), &rdm, sm, entity);
    if (r != ipcRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN,
           "<ipcInternalSendCtlRegHostStatNotify> ipcAppSend("
           "_IPC_MSG_ID_CTL_HOST_STATE_NTFY_) to (%s) Fail. Err(%u:%s)",
           dtext, static_cast<unsigned>(r), ipcRtn2Str(r));
      return uFalse;
    }
    ULOG(LIBIPCA, DEB0,
         "<ipcInternalSendCtlRegHostStatNotify> ipcAppSend("
         "_IPC_MSG_ID_CTL_HOST_STATE_NTFY_) to (%s) OK",
         dtext);
    return uTrue;
  }
  if (entity->mHostStateTmrID != 0) return uTrue;  // one retry pending at a time
  BkTTmInfo ti;
  ti.mTimeMsec = IPC_INTERNAL_RETRY_MS;
  ti.mRepeatNum = 1;
  ti.mUserPtr = entity;
  ti.mTTmHandle = ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy;
  ti.mRes = TTM_100Msec;
  unsigned int id = 0;
  char st[24];
  if (bkTTmSet(ti, &id) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN,
         "<ipcInternalSendCtlRegHostStatNotify> skPTmSet(%d) Fail for smConn state "
         "is (%s)",
         static_cast<int>(IPC_INTERNAL_RETRY_MS), bkCTCPState2Str(info.mState, st));
    return uFalse;
  }
  entity->mHostStateTmrID = id;
  ULOG(LIBIPCA, DEB0,
       "<ipcInternalSendCtlRegHostStatNotify> skPTmSet(%d) OK for smConn state is "
       "(%s)",
       static_cast<int>(IPC_INTERNAL_RETRY_MS), bkCTCPState2Str(info.mState, st));
  return uTrue;
}

Boolean ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr) return uFalse;
  IpcEntity *entity = static_cast<IpcEntity *>(tm->mUserPtr);
  entity->mHostStateTmrID = 0;
  if (entity->mSmConn == nullptr) return uFalse;
  if (ipcInternalSendCtlRegHostStatNotify(entity) != uTrue)
    ULOG(LIBIPCA, MIN,
         "<ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy> "
         "ipcInternalSendCtlRegHostStatNotify() Fail");
  return uFalse;
}

namespace {

void ntfHostStateChange(IpcEntity *entity, IpcMsg *msg) {
  IpcInternalNtfHostStateChangeType n;
  memset(&n, 0, sizeof(n));
  if (msg->mHead.mBodyLen < sizeof(n)) {
    ULOG(LIBIPCA, MIN, "<ipcInternalNtfHostStateChange> too short body(%u)", msg->mHead.mBodyLen);
    return;
  }
  memcpy(&n, msg->mBody, sizeof(n));
  if (entity->mNotifyHostStateFn == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcInternalNtfHostStateChange> host(%d) st(%s) but cbFn is NULL",
         static_cast<int>(n.mHostID), ipcUtilHostState2Str(n.mHostState));
    return;
  }
  ULOG(LIBIPCA, INFO, "<ipcInternalNtfHostStateChange> host(%d) st(%s)",
       static_cast<int>(n.mHostID), ipcUtilHostState2Str(n.mHostState));
  entity->mNotifyHostStateFn(entity, n.mHostID, n.mHostState);
}

}  // namespace

Boolean ipcInternalMsgHandle(IpcEntity *entity, IpcConn *, IpcMsg *msg) {
  if (entity == nullptr || msg == nullptr) return uFalse;
  switch (msg->mHead.mMsgID) {
    case _IPC_MSG_ID_NTF_HOST_STATE_:
      ntfHostStateChange(entity, msg);
      return uTrue;
    default:
      return uFalse;
  }
}

// ---- timers

Boolean ipcInternalStatisticsReportCb(BkTTm *tm) {
  ULOG(LIBIPCA, DEB3, "<ipcInternalStatisticsReportCb> begin");
  if (tm == nullptr || tm->mUserPtr == nullptr) {
    ULOG(LIBIPCA, DEB3, "<ipcInternalStatisticsReportCb> Entity NULL, stop timer!!!");
    return uFalse;
  }
  static_cast<IpcEntity *>(tm->mUserPtr)->mStatisticsReportCb();
  return uTrue;
}

void ipcInternalCancelTimers(IpcEntity *entity) {
  if (entity == nullptr) return;
  for (uint32_t id : entity->mRdmChnTmrIDs) bkTTmCancel(id);
  entity->mRdmChnTmrIDs.clear();
  if (entity->mHostStateTmrID != 0) bkTTmCancel(entity->mHostStateTmrID);
  entity->mHostStateTmrID = 0;
}
