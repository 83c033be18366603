#include "sim/nrsh/SimNrsh.h"

#include <cstring>
#include <memory>

#include "platform/Ipc/IpcCfg.h"

bool SimNrsh::attach(SimIpcPeer *peer, xVClustID vc, const char *blkName) {
  detach();
  xBlockID blk = 0;
  xHostID act = 0;
  IpcConfigBase *cfg = ipcUtilConfig();
  if (peer == nullptr || blkName == nullptr || cfg == nullptr ||
      cfg->BlkName2ID(blkName, &blk) != uTrue || cfg->VirClustID2ActHostID(vc, &act) != uTrue ||
      act != peer->myHost())
    return false;
  // The process routes to the cluster's active host only through relay channels that show
  // the instance alive there.
  xui16 port = 0;
  cfg->GetBlkID2Port(blk, &port, 0);
  if (!peer->makeReachable(ipcMakePhID(peer->myHost(), blk, 0), port)) return false;
  mPeer = peer;
  mBlk = blk;
  mVc = vc;
  mPrev = peer->mOnRx;
  peer->mOnRx = [this](const SimIpcPeer::Rx &r) {
    onRx(r);
    if (mPrev) mPrev(r);
  };
  return true;
}

void SimNrsh::detach() {
  if (mPeer != nullptr) mPeer->mOnRx = mPrev;
  mPeer = nullptr;
  mPrev = nullptr;
}

IpcAddrID SimNrsh::addr() const {
  IpcVirClustID a;
  a.u.mInstID = 0;
  a.u.mBlkID = mBlk;
  a.u.mVirClustID = mVc;
  a.u.mRdmID = IPC_RDM_NOT_SPEC;
  a.u.mChoice = IpcAddrChoice_VirClustAct;
  return IpcAddrID(a.value);
}

IpcPhysicalID SimNrsh::phID() const {
  return ipcMakePhID(mPeer != nullptr ? mPeer->myHost() : 0, mBlk, 0);
}

void SimNrsh::onRx(const SimIpcPeer::Rx &r) {
  const IpcMsgHead &h = r.head();
  IpcVirClustID dest(h.mDestID.value);
  if (ipcIsInternalMsgID(h.mMsgID) || dest.u.mBlkID != mBlk) return;
  uint32_t len = static_cast<uint32_t>(r.mBytes.size()) - IPC_MSG_HEAD_LEN;
  if (h.mMsgID == CSCF_rqDomSts) {
    if (h.mBodyLen != sizeof(CSCF_TcpDomSts_RQ) || len < sizeof(CSCF_TcpDomSts_RQ)) {
      mBadBodies++;
      return;
    }
    Request rq;
    memcpy(static_cast<void *>(&rq.mBody), r.body(), sizeof(rq.mBody));
    rq.mDest = h.mDestID;
    rq.mSrc = IpcPhysicalID(h.mSrcID.value);
    rq.mVia = r.mAs;
    rq.mSeqNum = h.mSeqNum;
    rq.mUserParm = h.mUserParm;
    mRequests.push_back(rq);
    if (mAnswer != Answer::kSilent) answer(rq, mAnswer == Answer::kSuccess);
  } else if (h.mMsgID == CSCF_rsDomSts) {
    if (h.mBodyLen != sizeof(CSCF_TcpDomSts_RS) || len < sizeof(CSCF_TcpDomSts_RS)) {
      mBadBodies++;
      return;
    }
    Result rs;
    memcpy(static_cast<void *>(&rs.mBody), r.body(), sizeof(rs.mBody));
    rs.mDest = h.mDestID;
    rs.mSrc = IpcPhysicalID(h.mSrcID.value);
    rs.mSeqNum = h.mSeqNum;
    rs.mUserParm = h.mUserParm;
    mResults.push_back(rs);
  } else {
    mOther++;
  }
}

bool SimNrsh::answerLate(size_t i, bool result) {
  if (mPeer == nullptr || i >= mRequests.size()) return false;
  return answer(mRequests[i], result);
}

bool SimNrsh::answer(const Request &rq, bool result) {
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
  CSCF_TcpDomSts_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mTR_IDX = rq.mBody.mTR_IDX;
  rs.mIPVer = rq.mBody.mIPVer;
  memcpy(rs.mIP, rq.mBody.mIP, sizeof(rs.mIP));
  rs.mPort = rq.mBody.mPort;
  rs.mSts = rq.mBody.mSts;
  rs.mResult = result ? uTrue : uFalse;
  rs.mSysIpcAddr = IpcAddrID(phID().value);
  m->mHead.mMsgID = CSCF_rsDomSts;
  m->mHead.mSrcID = IpcAddrID(phID().value);
  IpcPhysicalID to = rq.mSrc;
  to.u.mRdmID = IPC_RDM_NOT_SPEC;
  m->mHead.mDestID = IpcAddrID(to.value);
  m->mHead.mBodyLen = sizeof(rs);
  memcpy(m->mBody, &rs, sizeof(rs));
  mAnswers.push_back(rs);
  return mPeer->sendAs(rq.mVia, m.get());
}

bool SimNrsh::request(const CSCF_TcpDomSts_RQ &rq, IpcPhysicalID to, uint32_t ch) {
  if (mPeer == nullptr || ch >= mPeer->relayCount()) return false;
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
  CSCF_TcpDomSts_RQ body = rq;
  body.mSysIpcAddr = IpcAddrID(phID().value);
  m->mHead.mMsgID = CSCF_rqDomSts;
  m->mHead.mSrcID = IpcAddrID(phID().value);
  to.u.mRdmID = IPC_RDM_NOT_SPEC;
  m->mHead.mDestID = IpcAddrID(to.value);
  m->mHead.mBodyLen = sizeof(body);
  memcpy(m->mBody, &body, sizeof(body));
  mSent.push_back(body);
  return mPeer->sendAs(mPeer->rdmID(ch), m.get());
}
