/*
 * Builds and answers the control messages that an entity exchanges with its manager and peers:
 * relay-channel registration, the host-state request, the log command, remote-relay messages and
 * route traces. Registration sends a request under a timer, the timer handler repeats it, and the
 * manager's answer cancels the timer and may complete the entity's start-up. Most senders share
 * one static buffer, so each must clear, fill and send it before another one starts. Traces carry
 * their own state in the message, and each entity they reach advances it. Pending timers hold a
 * plain pointer to the entity, so they have to be cancelled while it still exists.
 */
#include "platform/Ipc/IpcInternal.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "platform/Ipc/IpcApp.h"
#include "platform/Ipc/IpcMsg.h"
#include "platform/Ipc/IpcUtil.h"

using namespace ipcmsgid;

namespace {

// The 16 is the size of IpcInternalReqRdmChnType, which the header asserts; a change to that
// struct has to be carried over here.
constexpr uint32_t kRdmChnLen = IPC_MSG_HEAD_LEN + 16;
// Offset of mTmrID in the request: 4 bytes of address, 2 of channel, 2 of padding and 4 of state
// come before it, so 12 past the head.
constexpr uint32_t kTmrIDOff = IPC_MSG_HEAD_LEN + 12;

// The one send buffer of the messages built here; each send fills all of its fields.
alignas(8) char sSendBuf[128];

// The entry with a null name ends the table, because the registration loop has no count to go by.
// New handlers go above it.
IpcMsgHandler g_AppInternalMsgTable[] = {
    {"IpcInternalResRdmChn", _IPC_MSG_ID_RES_RDM_CHN_, ipcInternalHandleIpcInternalResRdmChn,
     nullptr},
    {nullptr, 0, nullptr, nullptr},
};

// Clears the whole buffer before it writes the head, so the body has to be copied in after this
// call. Body bytes that a caller leaves alone go out as zero.
void ipcInternalFillHead(IpcEntity *entity, IpcMsgID id, uint32_t dest, uint32_t bodyLen) {
  memset(sSendBuf, 0, sizeof(sSendBuf));
  IpcMsgHead *h = reinterpret_cast<IpcMsgHead *>(sSendBuf);
  h->mMsgID = id;
  h->mSrcID.value = entity->mMyPhID.value;
  h->mDestID.value = dest;
  h->mSeqNum = 0;
  h->mUserParm = 0;
  h->mBodyLen = bodyLen;
}

// A registration timer is forgotten only when it is pending for that very channel.
bool forgetRdmChnTimer(IpcEntity *entity, uint32_t id, uint16_t channel) {
  // Both id and channel must match. With {7, channel 2} pending, an answer naming timer 7 and
  // channel 3 finds nothing and leaves the entry in place.
  auto &ids = entity->mRdmChnTmrIDs;
  auto it = std::find_if(ids.begin(), ids.end(), [&](const IpcEntity::RdmChnTmr &t) {
    return t.mTmrID == id && t.mChannel == channel;
  });
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

}  // namespace

// Puts the table's handlers into the entity's handler array. The first failure ends the walk, and
// entries set before it are not taken out again.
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
  // The manager connection must exist and be connected. If it is not, no timer is started either,
  // so nothing repeats the request and the caller has to ask again later.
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
  // The message is built in full, except for its timer id, before the timer is set, since the
  // timer is given this buffer as its argument. The id stays 0 until bkTTmSet has handed one out.
  ipcInternalFillHead(entity, _IPC_MSG_ID_REQ_RDM_CHN_, relayConn->mPhID.value, 16);
  IpcInternalReqRdmChnType body;
  memset(static_cast<void *>(&body), 0, sizeof(body));
  body.mAppPhID = entity->mMyPhID;
  // The relay connection's instance number serves as the channel number, and the answer must bring
  // the same number back to match the pending timer.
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
  // Without a timer the request still goes out, once and with id 0, and no entry is remembered. An
  // answer to it then matches no pending timer and is dropped.
  if (bkTTmSet(ti, &id) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSendIpcInternalReqRdmChn> skPTmSet(%d) Fail",
         static_cast<int>(IPC_INTERNAL_RETRY_MS));
    id = 0;
  } else {
    // Remembered before the send, so that the entry is already there when the answer is handled.
    entity->mRdmChnTmrIDs.push_back({id, body.mRdmChID});
  }
  // The id travels with the request because the answer has to name it: that is how the response
  // handler knows which timer to cancel.
  memcpy(sSendBuf + kTmrIDOff, &id, sizeof(id));
  // A failed send leaves the timer running and remembered, so the request is tried again after
  // 5000 ms even though uFalse is returned here.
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

// Registers the relay connections found in the array. Empty slots are skipped, so an array without
// connections gives uTrue. The first request that fails ends the loop, and the later channels are
// not asked for in this call.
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

// Timer handler that repeats a registration request. Returning uTrue keeps the timer going and
// uFalse stops it, so uFalse is kept for a timer that lacks its entity or message.
Boolean ipcInternalRetransIpcInternalReqRdmChn(BkTTm *tm) {
  if (tm == nullptr || tm->mUserPtr == nullptr || tm->mArg == nullptr) return uFalse;
  IpcEntity *entity = static_cast<IpcEntity *>(tm->mUserPtr);
  char *msg = static_cast<char *>(tm->mArg);
  IpcConn *sm = entity->mSmConn;
  // While the manager is away this round is skipped but the timer lives on, so registration
  // resumes by itself once the connection is back.
  if (sm == nullptr || sm->mState() != IpcConnState_CONNECTED) return uTrue;
  // The timer got its message before its id was known, so the id is written in here, at the same
  // offset the first send uses.
  uint32_t id = tm->mTmID;
  memcpy(msg + kTmrIDOff, &id, sizeof(id));
  uint16_t ch;
  // Channel number at offset 4 of the body, right after the address; it is read for the log line
  // alone.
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
  // A failed send also keeps the timer, and the next round tries again.
  return uTrue;
}

// Takes the manager's answer to a registration. The order matters: sender, length, pending timer,
// verdict, channel range, and only then is the entity's state changed.
void ipcInternalHandleIpcInternalResRdmChn(IpcEntity *entity, IpcConn *conn, IpcMsg *msg, void *) {
  if (entity == nullptr || msg == nullptr) return;
  // Only the manager registers channels: an answer from any other peer is not one.
  if (conn == nullptr || conn != entity->mSmConn) {
    ULOG(LIBIPCA, MIN,
         "<ipcInternalHandleIpcInternalResRdmChn> not from the manager, dropped. conn(%s)",
         conn != nullptr ? conn->mPrintInfo() : "NULL");
    return;
  }
  IpcInternalResRdmChnType res;
  memset(&res, 0, sizeof(res));
  // The 8 bytes of the answer must all be there before they are copied out. A shorter body is
  // dropped and the timer goes on repeating the request.
  if (msg->mHead.mBodyLen < sizeof(res)) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> too short body(%u)",
         msg->mHead.mBodyLen);
    return;
  }
  memcpy(&res, msg->mBody, sizeof(res));
  ULOG(LIBIPCA, DEB0, "<ipcInternalHandleIpcInternalResRdmChn> rmd_ch(%d) tmr(%d)",
       static_cast<int>(res.mRdmChID), static_cast<int>(res.mTmrID));
  // Only a timer of an outstanding request is cancelled: the id comes from the peer.
  if (!forgetRdmChnTimer(entity, res.mTmrID, res.mRdmChID) ||
      bkTTmCancel(res.mTmrID) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> skPTmCancel(%d) Fail",
         static_cast<int>(res.mTmrID));
    return;
  }
  // The timer is already cancelled at this point, so a refused channel is not asked for again by
  // this code until someone sends a new request.
  if (res.mIsOK == 0) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) Fail",
         static_cast<int>(res.mRdmChID));
    return;
  }
  ULOG(LIBIPCA, INFO, "<ipcInternalHandleIpcInternalResRdmChn> Register RDM channel(%d) OK",
       static_cast<int>(res.mRdmChID));
  // The channel is used as an index into mRegRdmInfoOK below, so it has to be under the maximum:
  // with a maximum of 2, channels 0 and 1 pass and 2 is dropped.
  if (res.mRdmChID >= entity->mRdmConnMaxNum) {
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleIpcInternalResRdmChn> Invalid rdm ch_id (%d)",
         static_cast<int>(res.mRdmChID));
    return;
  }
  // The counter stops at 65535 instead of going on past it.
  if (entity->mRdmConnOkNum < 0xFFFF) entity->mRdmConnOkNum++;
  entity->mRegRdmInfoOK[res.mRdmChID] = uTrue;
  if (entity->mIsAllConnOK() == uTrue) {
    // The callback runs on the change from incomplete to complete, not on each further answer. The
    // flag is set before the call, so code run from the callback already sees a complete entity.
    if (entity->mIsComplete != uTrue) {
      entity->mIsComplete = uTrue;
      if (entity->mNotifyInitCompleteFn != nullptr) {
        ULOG(LIBIPCA, DEB3, "<ipcInternalHandleIpcInternalResRdmChn> Call mNotifyInitCompleteFn");
        entity->mNotifyInitCompleteFn(entity);
      }
    }
  } else {
    // Dropping the flag lets the callback run once more when all connections are in order again.
    entity->mIsComplete = uFalse;
  }
}

// ---- host states

Boolean ipcInternalSendCtlRegHostStatNotify(IpcEntity *entity) {
  // Sends the host-state request at once if the manager's TCP connection is up, and otherwise
  // leaves a timer to try later. uTrue therefore means sent or waiting for a retry, not that the
  // manager has the request.
  if (entity == nullptr) return uFalse;
  IpcConn *sm = entity->mSmConn;
  BkCTCPConnInfo info;
  if (sm == nullptr || sm->uc.mTCP == nullptr ||
      bkCTCPConnGetInfo(sm->uc.mTCP, &info) != bkRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN, "ipcInternalSendCtlRegHostStatNotify : get SmConn Info fail");
    return uFalse;
  }
  IpcPhysicalID dest = sm->mPhID;
  // The address is the manager's own, with the relay field set to unspecified.
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  char dtext[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilPhAddID2Str(dest, dtext);
  if (info.mState == bkCTCPStateCONNECTED) {
    // The 4-byte body is a single dummy field, and the zeros left by the buffer clearing already
    // fill it.
    ipcInternalFillHead(entity, _IPC_MSG_ID_CTL_HOST_STATE_NTFY_, dest.value, 4);
    int32_t rdm = -1;
    IpcRtn r = ipcSend(reinterpret_cast<IpcMsg *>(sSendBuf), &rdm, sm, entity);
    if (r != ipcRtn_SUCCESS) {
      ULOG(LIBIPCA, MIN,
           "<ipcInternalSendCtlRegHostStatNotify> ipcAppSend("
           "_IPC_MSG_ID_CTL_HOST_STATE_NTFY_) to (%s) Fail. Err(%u:%s)",
           dtext, static_cast<unsigned>(r), ipcRtn2Str(r));
      // A send that fails on a connected link is reported to the caller and starts no retry; the
      // timer below is for a link that is not up yet.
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
  // One shot: the handler calls the sender again, and the sender sets a new timer if the link is
  // still down.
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
  // The id marks a retry as pending. It blocks a second timer and lets ipcInternalCancelTimers
  // find this one.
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
  // Cleared before the new attempt. With the old id still in place the sender would take a retry
  // to be pending, return uTrue and set no timer, and the retries would end there.
  entity->mHostStateTmrID = 0;
  if (entity->mSmConn == nullptr) return uFalse;
  if (ipcInternalSendCtlRegHostStatNotify(entity) != uTrue)
    ULOG(LIBIPCA, MIN,
         "<ipcInternalPtmHandlFn_SendCtlRegHostStateNtfy> "
         "ipcInternalSendCtlRegHostStatNotify() Fail");
  // This timer is finished whatever the outcome, as a further retry runs on a timer of its own.
  return uFalse;
}

namespace {

void ntfHostStateChange(IpcEntity *entity, IpcMsg *msg) {
  IpcInternalNtfHostStateChangeType n;
  memset(&n, 0, sizeof(n));
  // The notice must hold the full 8 bytes before host and state are copied out. A shorter one is
  // logged and dropped without calling anyone.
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

// Catches three message kinds ahead of the normal dispatch. The answer to a channel registration
// is not one of them: it gets uFalse here and is served through the handler table.
Boolean ipcInternalMsgHandle(IpcEntity *entity, IpcConn *conn, IpcMsg *msg) {
  if (entity == nullptr || msg == nullptr) return uFalse;
  switch (msg->mHead.mMsgID) {
    case _IPC_MSG_ID_REQ_TRACE_RTE_:
      return ipcInternalHandleTraceRoute(entity, conn, msg);
    case _IPC_MSG_ID_REQ_SET_LOG_:
      // An empty log command is turned down with uFalse, so it counts as not handled and gets no
      // answer from here.
      if (msg->mHead.mBodyLen == 0) {
        ULOG(APP, CRIT, "ipcInternalSetLog: invalid bodylen=%d",
             static_cast<int>(msg->mHead.mBodyLen));
        return uFalse;
      }
      ipcInternalSetLog(entity, conn, msg);
      return uTrue;
    case _IPC_MSG_ID_NTF_HOST_STATE_:
      ntfHostStateChange(entity, msg);
      // The notice counts as handled even if it was too short or no callback is set.
      return uTrue;
    default:
      return uFalse;
  }
}

// ---- timers

Boolean ipcInternalStatisticsReportCb(BkTTm *tm) {
  ULOG(LIBIPCA, DEB3, "<ipcInternalStatisticsReportCb> begin");
  // Returning uFalse stops the periodic timer, which is right once there is no entity to report
  // for; uTrue further down keeps it running.
  if (tm == nullptr || tm->mUserPtr == nullptr) {
    ULOG(LIBIPCA, DEB3, "<ipcInternalStatisticsReportCb> Entity NULL, stop timer!!!");
    return uFalse;
  }
  static_cast<IpcEntity *>(tm->mUserPtr)->mStatisticsReportCb();
  return uTrue;
}

// Has to run while the entity still exists, since the timers cancelled here would otherwise call
// their handlers with its old pointer. It covers the registration timers and the host-state retry;
// the statistics timer is not among them.
void ipcInternalCancelTimers(IpcEntity *entity) {
  if (entity == nullptr) return;
  for (const IpcEntity::RdmChnTmr &t : entity->mRdmChnTmrIDs) bkTTmCancel(t.mTmrID);
  entity->mRdmChnTmrIDs.clear();
  if (entity->mHostStateTmrID != 0) bkTTmCancel(entity->mHostStateTmrID);
  entity->mHostStateTmrID = 0;
}

// ---- log command

int ipcInternalSetLog(IpcEntity *entity, IpcConn *conn, IpcMsg *msg) {
  if (entity == nullptr || msg == nullptr) return 0;
  uint32_t bodyLen = msg->mHead.mBodyLen;
  if (bodyLen == 0) {
    ULOG(APP, CRIT, "ipcInternalSetLog: invalid bodylen=%d", static_cast<int>(bodyLen));
    return 0;
  }
  // The stated length is cut to what a message body can hold, so the search for the NUL stays
  // inside it.
  if (bodyLen > IPC_MSG_BODY_LEN) bodyLen = IPC_MSG_BODY_LEN;
  // The command ends at its NUL or at the end of the body, within the command's limit.
  uint32_t room = bodyLen < IPC_SET_LOG_MAX_LEN + 1 ? bodyLen : IPC_SET_LOG_MAX_LEN + 1;
  size_t len = strnlen(msg->mBody, room);
  uint32_t result = 0;
  if (len > IPC_SET_LOG_MAX_LEN) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSetLog> command longer than %u characters, refused",
         IPC_SET_LOG_MAX_LEN);
  } else {
    char cmd[IPC_SET_LOG_MAX_LEN + 1];
    memcpy(cmd, msg->mBody, len);
    // The body need not contain a NUL, so the copy gets its own; with at most 511 characters it
    // fits.
    cmd[len] = '\0';
    result = uLogSet(cmd, static_cast<char *>(nullptr)) == 1 ? 1u : 0u;
  }
  // The request is read again after this clearing, so msg must not lie in the send buffer itself.
  memset(sSendBuf, 0, sizeof(sSendBuf));
  IpcMsgHead *h = reinterpret_cast<IpcMsgHead *>(sSendBuf);
  *h = msg->mHead;
  // The request's head was copied whole, so its sequence number and user parameter go back
  // unchanged, while id, addresses and length are replaced. A refused command is answered too,
  // with result 0.
  h->mMsgID = _IPC_MSG_ID_RES_SET_LOG_;
  h->mSrcID.value = entity->mMyPhID.value;
  h->mDestID = msg->mHead.mSrcID;
  h->mBodyLen = 4;
  memcpy(sSendBuf + IPC_MSG_HEAD_LEN, &result, sizeof(result));
  int32_t rdm = -1;
  IpcRtn r = ipcSend(reinterpret_cast<IpcMsg *>(sSendBuf), &rdm, conn, entity);
  if (r != ipcRtn_SUCCESS)
    ULOG(LIBIPCA, MIN, "<ipcInternalSetLog> ipcAppSend (%s) Fail, Err(%u:%s)",
         ipcUtilMsgHead2Str(&msg->mHead), static_cast<unsigned>(r), ipcRtn2Str(r));
  return static_cast<int>(result);
}

// ---- remote relays

Boolean ipcInternalSendIpcInternalCtlSetRemRdm(IpcEntity *entity, IpcConn *conn, uint32_t hostID,
                                               uint8_t channel) {
  if (entity == nullptr || conn == nullptr || entity->mShm == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcInternalSendIpcInternalCtlSetRemRdm> Invalid NULL Input");
    return uFalse;
  }
  IpcHostInfo *row = nullptr;
  // The lookup serves as a check that the host is known; the row it finds is not used.
  if (entity->mShm->mFindHostInfo(hostID, &row) != uTrue) {
    ULOG(LIBIPCA, MIN,
         "<ipcInternalSendIpcInternalCtlSetRemRdm> mShmHostInfoArray->mFind(%d) Fail. err(%s)",
         static_cast<int>(hostID), errorData.string);
    return uFalse;
  }
  IpcPhysicalID dest = conn->mPhID;
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  ipcInternalFillHead(entity, _IPC_MSG_ID_CTL_SET_REM_RDM_, dest.value,
                      sizeof(IpcInternalCtlSetRemRdmType));
  // The body has one byte for the host, so hostID must be below 256 to arrive unchanged.
  IpcInternalCtlSetRemRdmType body = {static_cast<uint8_t>(hostID), channel};
  memcpy(sSendBuf + IPC_MSG_HEAD_LEN, &body, sizeof(body));
  char d[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilPhAddID2Str(dest, d);
  int32_t rdm = -1;
  IpcRtn r = ipcSend(reinterpret_cast<IpcMsg *>(sSendBuf), &rdm, conn, entity);
  if (r != ipcRtn_SUCCESS) {
    ULOG(
        LIBIPCA, MIN,
        "<ipcInternalSendIpcInternalCtlSetRemRdm> ipcAppSend(_IPC_MSG_ID_CTL_SET_REM_RDM_) to (%s) "
        "Fail. Err(%u:%s)",
        d, static_cast<unsigned>(r), ipcRtn2Str(r));
    return uFalse;
  }
  ULOG(LIBIPCA, DEB0,
       "<ipcInternalSendIpcInternalCtlSetRemRdm> ipcAppSend(_IPC_MSG_ID_CTL_SET_REM_RDM_) to (%s) "
       "OK, sys(%d) ch(%d)",
       d, static_cast<int>(body.mHostID), static_cast<int>(channel));
  return uTrue;
}

Boolean ipcIpcInternalNtfRemRdmState(IpcEntity *entity, IpcConn *conn, IpcPhysicalID phid,
                                     EnumIpcConnState state) {
  if (entity == nullptr || conn == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcIpcInternalNtfRemRdmState> Invalid NULL Input");
    return uFalse;
  }
  IpcPhysicalID dest = conn->mPhID;
  dest.u.mRdmID = IPC_RDM_NOT_SPEC;
  ipcInternalFillHead(entity, _IPC_MSG_ID_NTF_REM_RDM_STATE, dest.value,
                      sizeof(IpcInternalNtfRemRdmStateType));
  IpcInternalNtfRemRdmStateType body;
  // Clears the two padding bytes as well, since the struct is copied into the message as it lies
  // in memory.
  memset(static_cast<void *>(&body), 0, sizeof(body));
  body.mHostID = static_cast<uint8_t>(phid.u.mHostID);
  // The channel reported is the instance number of phid, in the one byte the body has for it.
  body.mChID = static_cast<uint8_t>(phid.u.mInstID);
  body.mConnSt = state;
  memcpy(sSendBuf + IPC_MSG_HEAD_LEN, &body, sizeof(body));
  char d[IPC_UTIL_ADDR_STR_LEN];
  ipcUtilPhAddID2Str(dest, d);
  int32_t rdm = -1;
  if (ipcSend(reinterpret_cast<IpcMsg *>(sSendBuf), &rdm, conn, entity) != ipcRtn_SUCCESS) {
    ULOG(LIBIPCA, MIN,
         "<ipcIpcInternalNtfRemRdmState> ipcAppSend(_IPC_MSG_ID_NTF_REM_RDM_STATE) to (%s) Fail",
         d);
    return uFalse;
  }
  ULOG(LIBIPCA, DEB0,
       "<ipcIpcInternalNtfRemRdmState> ipcAppSend(_IPC_MSG_ID_NTF_REM_RDM_STATE) wt_s(%d) to (%s) "
       "body: sys=%d, ch=%d, st=%sOK",
       static_cast<int>(IPC_MSG_HEAD_LEN + sizeof(body)), d, static_cast<int>(body.mHostID),
       static_cast<int>(body.mChID), ipcUtilConnState2Str(state));
  return uTrue;
}

// ---- route trace

namespace {

// A trace message: the head and the request body, laid out as the message record is.
struct TraceMsg {
  // A trace body takes 2136 bytes and cannot fit the 128-byte send buffer, so a trace is built in
  // this struct instead. Seen through msg(), it is valid for the head and one trace body, no
  // further.
  IpcMsgHead mHead;
  IpcInternalReqTraceRteType mBody;
  IpcMsg *msg() { return reinterpret_cast<IpcMsg *>(this); }
};
static_assert(offsetof(TraceMsg, mBody) == IPC_MSG_HEAD_LEN, "trace body after the head");

// Compares two addresses without bits 24 to 27. 0x12000005 and 0x17000005 count as the same
// instance, while 0x22000005 differs from both in the top four bits.
bool sameInstance(uint32_t a, uint32_t b) {
  return (a & 0x00FFFFFFu) == (b & 0x00FFFFFFu) && (a >> 28) == (b >> 28);
}

char *hex(char *out, size_t len, uint32_t v) {
  snprintf(out, len, "0x%x", v);
  return out;
}

}  // namespace

// Sets every field, padding included, because the caller passes an uninitialised record that is
// then sent out.
void IpcInternalReqTraceHistoryType::setHistory(uint32_t address, uint32_t dest) {
  mBlockID.value = address;
  mPad = 0;
  timeval now;
  bkClockGetTimeOfDay(&now);
  mTimeStamp = now;
  mDest.value = dest;
  mPad2 = 0;
}

Boolean IpcInternalReqTraceRteType::addDest(uint32_t address) {
  if (mMaxDest >= IPC_TRACE_MAX_DEST) return uFalse;
  mDestList[mMaxDest++].mBlockID.value = address;
  return uTrue;
}

Boolean IpcInternalReqTraceRteType::addHistory(const IpcInternalReqTraceHistoryType &record) {
  // A full history refuses the record and keeps the older ones. The header's layout gives room for
  // 64: (2128 - 80) / 32.
  if (mNextHistory >= IPC_TRACE_MAX_HISTORY) return uFalse;
  mHistory[mNextHistory++] = record;
  return uTrue;
}

// Decides whether the trace goes on, and moves mCurDest and the head's addresses to match. With
// two destinations, the first moves mCurDest from 0 to 1 and addresses the second; the second
// moves it to 2 and addresses the requester; there 2 is past the last index 1, and the trace ends.
// An empty list gives a last index of -1 and ends at once.
int IpcInternalReqTraceRteType::getNextDest(IpcMsgHead *head, IpcEntity *entity, int) {
  bool relay = entity->mChoice == IpcEntityChoice_IPCRDM;
  bool requester = sameInstance(entity->mMyPhID.value, head->mSrcID.value);
  // A relay that did not start the trace passes it on with addresses and position untouched.
  if (relay && !requester) return 1;
  // A negative code marks a failure report on its way back, which ends at the first entity that is
  // not a relay.
  if (!relay && mFinalSendResultCode < 0) return 0;
  int cur = mCurDest, last = static_cast<int>(mMaxDest) - 1;
  // mCurDest comes from the message, but inside this branch the index after it is at most the last
  // one, so it stays within the list.
  if (cur < last) {
    ULOG(LIBIPCA, DEB0, "<getNextDest> forward to next dest");
    mCurDest++;
    head->mDestID = mDestList[mCurDest].mBlockID;
    return 1;
  }
  if (cur == last) {
    ULOG(LIBIPCA, DEB0, "<getNextDest> back to requester");
    mCurDest++;
    head->mDestID = head->mSrcID;
    // From here the head names this entity as the source. The requester is then still found in the
    // body's mSrcID.
    head->mSrcID.value = entity->mMyPhID.value;
    return 1;
  }
  return 0;
}

// Sends a trace and returns the channel number that ipcSend leaves in rc. An error code from
// ipcSend is logged but not returned, so callers judge by the sign of rc.
int ipcInternalSendTraceMsg(IpcEntity *entity, IpcMsg *msg, int relayChannel) {
  if (entity == nullptr || msg == nullptr) return -1;
  int32_t rc = relayChannel;
  auto sendOn = [&](IpcConn *conn) {
    // Four bits of the channel go into the address: -1 becomes 15, and 2 stays 2.
    msg->mHead.mDestID.u.mRdmID = static_cast<uint32_t>(rc) & 0xF;
    IpcRtn r = ipcSend(msg, &rc, conn, entity);
    if (r != ipcRtn_SUCCESS)
      ULOG(LIBIPCA, MIN, "<ipcInternalSendTraceMsg> ipcAppSend (%s) Fail, err[%u:%s]",
           ipcUtilMsgHead2Str(&msg->mHead), static_cast<unsigned>(r), ipcRtn2Str(r));
  };
  if (entity->mChoice != IpcEntityChoice_IPCRDM) {
    sendOn(nullptr);
    return rc;
  }
  IpcConn *list[IPC_ROUTE_LIST_NUM];
  uint16_t n = 0;
  if (entity->mCtrlGetConn4Msg(&msg->mHead, list, &n, IpcConnWith_App) != uTrue) {
    ULOG(LIBIPCA, MIN, "ipcrdmConnGetConn4Msg(%s) Fail", ipcUtilMsgHead2Str(&msg->mHead));
    return -1;
  }
  // On a relay the message goes to each connection found, and the last send decides the result. If
  // none is found, relayChannel comes back unchanged, so the -1 passed by the callers here reads
  // as a failure.
  for (uint16_t k = 0; k < n; k++) sendOn(list[k]);
  return rc;
}

int ipcInternalSendProgressMsg(IpcEntity *entity, IpcMsg *request,
                               const IpcInternalReqTraceHistoryType &record, int result) {
  if (entity == nullptr || request == nullptr) return -1;
  // The request's head is read after this clearing, so the request must not lie in the send
  // buffer.
  memset(sSendBuf, 0, sizeof(sSendBuf));
  IpcMsgHead *h = reinterpret_cast<IpcMsgHead *>(sSendBuf);
  *h = request->mHead;
  h->mMsgID = _IPC_MSG_ID_NTF_TRACE_RTE_;
  h->mSrcID.value = entity->mMyPhID.value;
  // The report goes to whoever the request's head names as the source, with this entity as the
  // sender.
  h->mDestID = request->mHead.mSrcID;
  h->mBodyLen = sizeof(IpcInternalReqTraceRteResultType);
  IpcInternalReqTraceRteResultType body;
  memset(static_cast<void *>(&body), 0, sizeof(body));
  body.mRecord = record;
  body.mSendResultCode = result;
  memcpy(sSendBuf + IPC_MSG_HEAD_LEN, &body, sizeof(body));
  return ipcInternalSendTraceMsg(entity, reinterpret_cast<IpcMsg *>(sSendBuf), -1);
}

Boolean ipcInternalHandleTraceRoute(IpcEntity *entity, IpcConn *conn, IpcMsg *msg) {
  if (entity == nullptr || msg == nullptr || msg->mHead.mMsgID != _IPC_MSG_ID_REQ_TRACE_RTE_)
    return uFalse;
  char d[IPC_UTIL_ADDR_STR_LEN], s[IPC_UTIL_ADDR_STR_LEN];
  ULOG(LIBIPCA, DEB0, "<ipcInternalHandleTraceRoute> destID(%s) conn(%08x)",
       ipcUtilAddrID2Str(msg->mHead.mDestID, d),
       static_cast<unsigned>(reinterpret_cast<uintptr_t>(conn)));
  // The body comes from a peer: its length and counts are checked before anything is read.
  IpcInternalReqTraceRteType *rb = reinterpret_cast<IpcInternalReqTraceRteType *>(msg->mBody);
  // The length is tested first, so the counts are not read from a body too short to hold them. The
  // counts must fit the arrays because they are used as indexes later.
  if (msg->mHead.mBodyLen < sizeof(IpcInternalReqTraceRteType) ||
      rb->mMaxDest > IPC_TRACE_MAX_DEST || rb->mNextHistory > IPC_TRACE_MAX_HISTORY) {
    // The two counts lie at offsets 6 and 7, so they can be logged from 8 bytes up; for less, -1
    // stands in.
    ULOG(LIBIPCA, MIN,
         "<ipcInternalHandleTraceRoute> invalid trace body len(%u) maxDest(%d) nextHist(%d), "
         "dropped",
         msg->mHead.mBodyLen, msg->mHead.mBodyLen >= 8 ? static_cast<int>(rb->mMaxDest) : -1,
         msg->mHead.mBodyLen >= 8 ? static_cast<int>(rb->mNextHistory) : -1);
    // Counts as handled, which keeps a malformed trace from the handler table.
    return uTrue;
  }
  ULOG(LIBIPCA, DEB0,
       "<ipcInternalHandleTraceRoute> destID(%s) srcID(%s) myPhID(%08x) curD(%d) mD(%d)",
       ipcUtilAddrID2Str(msg->mHead.mDestID, d), ipcUtilAddrID2Str(msg->mHead.mSrcID, s),
       entity->mMyPhID.value, static_cast<int>(rb->mCurDest), static_cast<int>(rb->mMaxDest));

  TraceMsg n;
  // The work is done on a copy, since getNextDest changes the head and the position, while the
  // original is still needed for the hop record, the progress report and the handler table.
  n.mHead = msg->mHead;
  n.mHead.mBodyLen = sizeof(IpcInternalReqTraceRteType);
  memcpy(static_cast<void *>(&n.mBody), rb, sizeof(n.mBody));
  IpcInternalReqTraceHistoryType hop;
  hop.setHistory(entity->mMyPhID.value, msg->mHead.mDestID.value);

  if (n.mBody.getNextDest(&n.mHead, entity, -1) == 0) {
    ULOG(LIBIPCA, DEB0, "<ipcInternalHandleTraceRoute> user callback");
    // The trace ends here, so the hop goes into the received message itself, which is what the
    // handler table gets to see after uFalse.
    if (rb->addHistory(hop) != uTrue)
      ULOG(LIBIPCA, MIN, "<ipcInternalHandleTraceRoute> history full(%d), no record added",
           static_cast<int>(rb->mNextHistory));
    return uFalse;
  }
  if (n.mBody.addHistory(hop) != uTrue)
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleTraceRoute> history full(%d), no record added",
         static_cast<int>(n.mBody.mNextHistory));
  int result = ipcInternalSendTraceMsg(entity, n.msg(), -1);
  if (result >= 0) {
    if (n.mBody.mNeedProgressReport != 0) {
      ULOG(LIBIPCA, DEB0, "<ipcInternalHandleTraceRoute> send Progress Message");
      ULOG(LIBIPCA, DEB0, "send Progress Message");
      // Built from the original message: the copy's head may already name this entity as the
      // source.
      ipcInternalSendProgressMsg(entity, msg, hop, result);
    }
    return uTrue;
  }
  int finalHist = static_cast<int>(n.mBody.mNextHistory) - 1;
  ULOG(LIBIPCA, DEB0, "<ipcInternalHandleTraceRoute> Fail Dest ret=%d finalHist=%d", result,
       finalHist);
  // A negative result makes the next entity that is not a relay treat the message as a failure
  // report and end it there.
  n.mBody.mFinalSendResultCode = result;
  // The index of the last record written, or 0 if the history is empty.
  n.mBody.mFinalHistory = static_cast<uint8_t>(finalHist < 0 ? 0 : finalHist);
  // mCurDest was already moved on, so this is the destination that could not be reached: 1 if the
  // step from 0 to 1 failed. On the way back to the requester it is one past the list.
  n.mBody.mFinalDest = n.mBody.mCurDest;
  // The requester is taken from the body, as the head's source may have been overwritten.
  n.mHead.mDestID = n.mBody.mSrcID;
  if (ipcInternalSendTraceMsg(entity, n.msg(), -1) < 0)
    ULOG(LIBIPCA, MIN, "<ipcInternalHandleTraceRoute> Trace Fail Message FAIL");
  return uTrue;
}

LogStream &operator<<(LogStream &out, const IpcInternalReqTraceDestType &d) {
  char h[16];
  out << "blkID=" << hex(h, sizeof(h), d.mBlockID.value);
  return out;
}

LogStream &operator<<(LogStream &out, const IpcInternalReqTraceHistoryType &r) {
  char h[16], t[48];
  // Two separate numbers, not a decimal fraction: 5 seconds and 42 microseconds print as 5.42.
  snprintf(t, sizeof(t), "%ld.%ld", static_cast<long>(r.mTimeStamp.tv_sec),
           static_cast<long>(r.mTimeStamp.tv_usec));
  out << "blkID=" << hex(h, sizeof(h), r.mBlockID.value) << " time=" << t;
  // A statement of its own because h is written again; the first address is already out by then.
  out << " destID=" << hex(h, sizeof(h), r.mDest.value);
  return out;
}

LogStream &operator<<(LogStream &out, const IpcInternalReqTraceRteType &r) {
  char h[16];
  out << "finalRpt=" << static_cast<int>(r.mFinalSendResultCode)
      << " finalHist=" << static_cast<int>(r.mFinalHistory)
      << " finalDest=" << static_cast<int>(r.mFinalDest)
      << " srcID=" << hex(h, sizeof(h), r.mSrcID.value)
      << " progress=" << static_cast<int>(r.mNeedProgressReport)
      << "\ncurDest=" << static_cast<int>(r.mCurDest) << " maxDest=" << static_cast<int>(r.mMaxDest)
      << " nextHist=" << static_cast<int>(r.mNextHistory) << " userData=" << r.mUserData << "\n";
  out << "===== destination list =====\n";
  // The counts are cut to the array sizes, so a body whose counts were not checked beforehand can
  // be printed too.
  unsigned dests = r.mMaxDest < IPC_TRACE_MAX_DEST ? r.mMaxDest : IPC_TRACE_MAX_DEST;
  for (unsigned k = 0; k < dests; k++) out << "dest[" << k << "]: " << r.mDestList[k] << "\n";
  out << "===== trace history list =====\n";
  unsigned hists = r.mNextHistory < IPC_TRACE_MAX_HISTORY ? r.mNextHistory : IPC_TRACE_MAX_HISTORY;
  for (unsigned k = 0; k < hists; k++) out << "hist[" << k << "]: " << r.mHistory[k] << "\n";
  return out;
}

LogStream &operator<<(LogStream &out, const IpcInternalReqTraceRteResultType &r) {
  out << "resultcode=" << static_cast<int>(r.mSendResultCode) << " hist(" << r.mRecord << ")";
  return out;
}
