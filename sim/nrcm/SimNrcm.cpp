#include "sim/nrcm/SimNrcm.h"

#include <cstring>
#include <memory>

#include "platform/Ipc/IpcCfg.h"

namespace {

void copyText(char *dst, size_t size, const std::string &s) {
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

}  // namespace

bool SimNrcm::attach(SimIpcPeer *peer, std::vector<uint32_t> live, const char *blkName) {
  detach();
  xBlockID blk = 0;
  if (peer == nullptr || blkName == nullptr || ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue)
    return false;
  if (live.empty()) {
    int n = 0;
    ipcUtilConfig()->GetInstMaxOfBlk(blk, &n);
    for (int i = 0; i < n && i < 255; i++) live.push_back(static_cast<uint32_t>(i));
  }
  // Messages are routed only to instances the IPC segment shows alive, as the manager would
  // once they registered.
  for (uint32_t inst : live) {
    xui16 port = 0;
    ipcUtilConfig()->GetBlkID2Port(blk, &port, static_cast<xuc8>(inst));
    peer->makeReachable(ipcMakePhID(peer->myHost(), blk, inst), port);
  }
  mPeer = peer;
  mBlk = blk;
  mPrev = peer->mOnRx;
  peer->mOnRx = [this](const SimIpcPeer::Rx &r) {
    onRx(r);
    if (mPrev) mPrev(r);
  };
  return true;
}

void SimNrcm::detach() {
  if (mPeer != nullptr) mPeer->mOnRx = mPrev;
  mPeer = nullptr;
  mPrev = nullptr;
}

void SimNrcm::onRx(const SimIpcPeer::Rx &r) {
  const IpcMsgHead &h = r.head();
  IpcPhysicalID dest(h.mDestID.value);
  if (ipcIsInternalMsgID(h.mMsgID) || dest.u.mBlkID != mBlk) return;
  if (h.mMsgID != CSCF_rqTran) {
    mOther++;
    return;
  }
  uint32_t len = static_cast<uint32_t>(r.mBytes.size()) - IPC_MSG_HEAD_LEN;
  if (h.mBodyLen != sizeof(CSCF_Tran_RQ) || len < sizeof(CSCF_Tran_RQ)) {
    mBadBodies++;
    return;
  }
  Request rq;
  memcpy(static_cast<void *>(&rq.mBody), r.body(), sizeof(rq.mBody));
  rq.mDest = h.mDestID;
  rq.mSrc = IpcPhysicalID(h.mSrcID.value);
  rq.mVia = r.mAs;
  mRequests.push_back(rq);
  const Rule &rule = ruleFor(rq.mBody);
  if (rule.mAction != Action::kSilent) answer(rq, rule);
}

const SimNrcm::Rule &SimNrcm::ruleFor(const CSCF_Tran_RQ &rq) const {
  for (const Rule &rule : mRules) {
    if (rule.mReq != NrcReq_none && rule.mReq != rq.mNrcReq) continue;
    const char *key =
        rq.mNrcReq == NrcReq_s_tas_routing ? rq.mApplicationServer : rq.mCdAddr.mUserInfo;
    size_t keyLen = strnlen(key, 64);
    if (rule.mPrefix.size() > keyLen || memcmp(key, rule.mPrefix.data(), rule.mPrefix.size()) != 0)
      continue;
    return rule;
  }
  return mDefault;
}

bool SimNrcm::answer(const Request &rq, const Rule &rule) {
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
  CSCF_Tran_RS rs;
  memset(static_cast<void *>(&rs), 0, sizeof(rs));
  const CSCF_Tran_RQ &b = rq.mBody;
  rs.mCallID = b.mCallID;
  rs.mSubID = b.mSubID;
  rs.mSysType = b.mSysType;
  rs.mBcsmDir = b.mBcsmDir;
  rs.mNrcRequested = b.mNrcReq;
  rs.mCdAddr = b.mCdAddr;
  rs.mToAddr = b.mToAddr;
  rs.mCgAddr = b.mCgAddr;
  rs.mTrcJob = b.mTrcJob;
  rs.mIncAddr = b.mIncAddr;
  switch (rule.mAction) {
    case Action::kFail:
      rs.mTodoNrc = TodoNrc_fail;
      rs.mFailCode = rule.mFailCode;
      break;
    case Action::kPsi:
      rs.mTodoNrc = TodoNrc_routeTo;
      rs.mExistPSI = uTrue;
      copyText(rs.mApplicationServerInfo, sizeof(rs.mApplicationServerInfo), rule.mAsInfo);
      copyText(rs.mServiceInfo, sizeof(rs.mServiceInfo), rule.mServiceInfo);
      break;
    default:
      rs.mTodoNrc = TodoNrc_routeTo;
      copyText(rs.mOgtAddr.mIP, sizeof(rs.mOgtAddr.mIP), rule.mIp);
      copyText(rs.mOgtAddr.mDomain, sizeof(rs.mOgtAddr.mDomain), rule.mDomain);
      rs.mOgtAddr.mIPVer = rule.mIpVer;
      rs.mOgtAddr.mPort = rule.mPort;
      rs.mOgtAddr.mProto = rule.mProto;
      break;
  }
  // From the instance the request reached; one left to the relay counts as instance 0.
  IpcPhysicalID dest(rq.mDest.value);
  uint32_t inst = dest.u.mInstID < IPC_INST_NOT_SPEC ? dest.u.mInstID : 0;
  m->mHead.mMsgID = CSCF_rsTran;
  m->mHead.mSrcID = IpcAddrID(ipcMakePhID(mPeer->myHost(), mBlk, inst).value);
  IpcPhysicalID to = rq.mSrc;
  to.u.mRdmID = IPC_RDM_NOT_SPEC;
  m->mHead.mDestID = IpcAddrID(to.value);
  m->mHead.mBodyLen = sizeof(rs);
  memcpy(m->mBody, &rs, sizeof(rs));
  mAnswers.push_back(rs);
  return mPeer->sendAs(rq.mVia, m.get());
}
