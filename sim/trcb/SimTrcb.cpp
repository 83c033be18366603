/*
 * Plays the far end of the trace protocol on top of a SimIpcPeer. attach puts a handler in front
 * of the peer's mOnRx, and onRx sorts the messages for this block into the histories, answering
 * registrations on the way. The sender and relay of the latest such message are kept in mProc and
 * mVia, and sendRaw addresses everything it sends to them. So setJob, resetJob and askRegister
 * return false until one message has come in, and again after detach.
 */
#include "sim/trcb/SimTrcb.h"

#include <cstring>

#include "platform/Ipc/IpcCfg.h"

bool SimTrcb::attach(SimIpcPeer *peer, const char *blkName) {
  // Without this, a second attach to the same peer would save this object's own handler as mPrev,
  // and the handler would then call itself without end.
  detach();
  xBlockID blk = 0;
  if (peer == nullptr || blkName == nullptr || ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue)
    return false;
  mPeer = peer;
  mId = ipcMakePhID(peer->myHost(), blk, 0);
  // Messages are routed only to blocks the IPC segment shows alive, as the manager would once
  // the block registered.
  xui16 port = 0;
  ipcUtilConfig()->GetBlkID2Port(blk, &port, 0);
  peer->makeReachable(mId, port);
  mPrev = peer->mOnRx;
  peer->mOnRx = [this](const SimIpcPeer::Rx &r) {
    onRx(r);
    if (mPrev) mPrev(r);
  };
  return true;
}

void SimTrcb::detach() {
  if (mPeer != nullptr) mPeer->mOnRx = mPrev;
  mPeer = nullptr;
  mPrev = nullptr;
  mHaveProc = false;
}

void SimTrcb::onRx(const SimIpcPeer::Rx &r) {
  const IpcMsgHead &h = r.head();
  IpcPhysicalID dest(h.mDestID.value);
  // The instance is not compared, so a message for any instance of the block on this host is
  // taken.
  if (ipcIsInternalMsgID(h.mMsgID) || dest.u.mChoice != IpcAddrChoice_Physical ||
      dest.u.mBlkID != mId.u.mBlkID || dest.u.mHostID != mId.u.mHostID)
    return;
  mProc = IpcPhysicalID(h.mSrcID.value);
  mProc.u.mRdmID = IPC_RDM_NOT_SPEC;
  mVia = r.mAs;
  mHaveProc = true;
  // The shorter of what arrived and what the head claims: a head that says 100 over 60 body bytes
  // gives 60.
  uint32_t len = static_cast<uint32_t>(r.mBytes.size()) - IPC_MSG_HEAD_LEN;
  if (len > h.mBodyLen) len = h.mBodyLen;
  switch (h.mMsgID) {
    case MA_rqRegElem: {
      if (len != sizeof(MA_rqRegElemStruct)) break;
      MA_rqRegElemStruct rq;
      memcpy(static_cast<void *>(&rq), r.body(), sizeof(rq));
      mRegs.push_back(rq);
      // The registration is already in mRegs here, so a test can still see it.
      if (mRegAnswer == RegAnswer::kSilent) return;
      MA_rsRegElemStruct rs = {mRegAnswer == RegAnswer::kAccept ? uTrue : uFalse, mTrcIndex};
      sendRaw(MA_rsRegElem, &rs, sizeof(rs), h.mUserParm);
      return;
    }
    case MA_rsSetTrc: {
      if (len != sizeof(MA_rsSetTrcStruct)) break;
      Answer<MA_rsSetTrcStruct> a;
      memcpy(static_cast<void *>(&a.mBody), r.body(), sizeof(a.mBody));
      a.mUserParm = h.mUserParm;
      mSetAnswers.push_back(a);
      return;
    }
    case MA_rsResetTrc: {
      if (len != sizeof(MA_rsResetTrcStruct)) break;
      Answer<MA_rsResetTrcStruct> a;
      memcpy(static_cast<void *>(&a.mBody), r.body(), sizeof(a.mBody));
      a.mUserParm = h.mUserParm;
      mResetAnswers.push_back(a);
      return;
    }
    case MA_nfTrcData: {
      // Trace data varies in length, so only a minimum is asked for, unlike the exact sizes above.
      if (len < TRC_DATA_HEAD_LEN) break;
      TrcData d;
      memcpy(static_cast<void *>(&d.mRec), r.body(), sizeof(d.mRec));
      uint32_t det = d.mRec.msgDetailLen;
      uint32_t at = offsetof(MA_nfTrcDataStruct, msgDetailBegin);
      // A record that announces 100 bytes of detail with 40 present keeps 40.
      if (det > len - at) det = len - at;
      d.mDetail.assign(r.body() + at, det);
      mTrcData.push_back(d);
      return;
    }
    default:
      return;
  }
  // Reached only by a break, that is by a wrong length; messages with other ids return above
  // uncounted.
  mBadBodies++;
}

bool SimTrcb::sendRaw(IpcMsgID id, const void *body, uint32_t len, uint32_t userParm) {
  if (mPeer == nullptr || !mHaveProc || len > IPC_MSG_STREAM_MAX_BODY) return false;
  IpcMsgHead head;
  memset(static_cast<void *>(&head), 0, sizeof(head));
  head.mMsgID = id;
  head.mSrcID = IpcAddrID(mId.value);
  head.mDestID = IpcAddrID(mProc.value);
  head.mUserParm = userParm;
  head.mBodyLen = len;
  return mPeer->sendAs(mVia, head, body);
}

bool SimTrcb::setJob(uint32_t jobId, const duvoTraceJob &job, uint32_t userParm) {
  MA_rqSetTrcStruct rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.jobId = jobId;
  rq.trcCond = job;
  return sendRaw(MA_rqSetTrc, &rq, sizeof(rq), userParm);
}

bool SimTrcb::resetJob(uint32_t jobId, const AS_TRC_COND *cond, uint32_t userParm) {
  MA_rqResetTrcStruct rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.jobId = jobId;
  // Without cond the condition goes out all zero.
  if (cond != nullptr) rq.trcCond = *cond;
  return sendRaw(MA_rqResetTrc, &rq, sizeof(rq), userParm);
}

bool SimTrcb::askRegister() {
  MA_rqRegElemStruct rq;
  memset(static_cast<void *>(&rq), 0, sizeof(rq));
  rq.entId = mId.value;
  return sendRaw(MA_rqRegElem, &rq, sizeof(rq));
}
