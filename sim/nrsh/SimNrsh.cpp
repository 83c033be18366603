/*
 * Plays instance 0 of a domain-status block in one virtual cluster. Received requests and results
 * go through onRx into separate histories, and a request is answered at once or left for
 * answerLate; request() opens the exchange from this side. Both directions send under the physical
 * address from phID(), so attach must have succeeded before anything is sent.
 */
#include "sim/nrsh/SimNrsh.h"

#include <cstring>

#include "platform/Ipc/IpcCfg.h"

bool SimNrsh::attach(SimIpcPeer *peer, xVClustID vc, const char *blkName) {
  detach();
  xBlockID blk = 0;
  xHostID act = 0;
  if (!simIpcRoleBlk(peer, blkName, &blk) ||
      ipcUtilConfig()->VirClustID2ActHostID(vc, &act) != uTrue || act != peer->myHost())
    return false;
  // The process routes to the cluster's active host only through relay channels that show
  // the instance alive there.
  if (!simIpcRoleMakeLive(peer, blk, 0)) return false;
  mPeer = peer;
  mBlk = blk;
  mVc = vc;
  mHook.attach(peer, [this](const SimIpcPeer::Rx &r) { onRx(r); });
  return true;
}

void SimNrsh::detach() {
  mHook.detach();
  mPeer = nullptr;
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

// Without a peer the host part is 0; the senders here run only with a peer set.
IpcPhysicalID SimNrsh::phID() const {
  return ipcMakePhID(mPeer != nullptr ? mPeer->myHost() : 0, mBlk, 0);
}

void SimNrsh::onRx(const SimIpcPeer::Rx &r) {
  if (!simIpcRoleForBlk(r, mBlk)) return;
  const IpcMsgHead &h = r.head();
  if (h.mMsgID == CSCF_rqDomSts) {
    if (!simIpcRoleBodyIs(r, sizeof(CSCF_TcpDomSts_RQ))) {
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
    // Kept before the answer mode is looked at, so a request met with silence can still be
    // answered by answerLate.
    mRequests.push_back(rq);
    if (mAnswer != Answer::kSilent) answer(rq, mAnswer == Answer::kSuccess);
  } else if (h.mMsgID == CSCF_rsDomSts) {
    if (!simIpcRoleBodyIs(r, sizeof(CSCF_TcpDomSts_RS))) {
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

// The index counts within the requests still kept, and the answer leaves on the relay that request
// came on.
bool SimNrsh::answerLate(size_t i, bool result) {
  if (mPeer == nullptr || i >= mRequests.size()) return false;
  return answer(mRequests[i], result);
}

bool SimNrsh::answer(const Request &rq, bool result) {
  CSCF_TcpDomSts_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  rs.mTR_IDX = rq.mBody.mTR_IDX;
  rs.mIPVer = rq.mBody.mIPVer;
  memcpy(rs.mIP, rq.mBody.mIP, sizeof(rs.mIP));
  rs.mPort = rq.mBody.mPort;
  rs.mSts = rq.mBody.mSts;
  // The outcome goes in mResult alone; mSts is the requester's own value echoed back.
  rs.mResult = result ? uTrue : uFalse;
  rs.mSysIpcAddr = IpcAddrID(phID().value);
  IpcMsgHead head;
  simIpcRoleHead(&head, CSCF_rsDomSts, phID(), rq.mSrc, sizeof(rs));
  mAnswers.push_back(rs);
  return mPeer->sendAs(rq.mVia, head, &rs);
}

bool SimNrsh::request(const CSCF_TcpDomSts_RQ &rq, IpcPhysicalID to, uint32_t ch) {
  if (mPeer == nullptr || ch >= mPeer->relayCount()) return false;
  // A copy, because the sender address is overwritten with this block's own, whatever the caller
  // put there.
  CSCF_TcpDomSts_RQ body = rq;
  body.mSysIpcAddr = IpcAddrID(phID().value);
  IpcMsgHead head;
  simIpcRoleHead(&head, CSCF_rqDomSts, phID(), to, sizeof(body));
  // The entry in mSent stays even when sendAs then fails.
  mSent.push_back(body);
  return mPeer->sendAs(mPeer->rdmID(ch), head, &body);
}
