#include "sim/nrcm/SimNrcm.h"

#include <cstring>
#include <utility>

namespace {

// Cuts the text to size - 1 characters and always ends it with NUL. The size must be at least 1,
// as size - 1 would wrap at 0.
void copyText(char *dst, size_t size, const std::string &s) {
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

}  // namespace

bool SimNrcm::attach(SimIpcPeer *peer, std::vector<uint32_t> live, const char *blkName) {
  // The old hook goes first, so a failed attach leaves the object detached and not on the former
  // peer.
  detach();
  xBlockID blk = 0;
  if (!simIpcRoleServe(peer, blkName, std::move(live), &blk)) return false;
  mPeer = peer;
  mBlk = blk;
  mHook.attach(peer, [this](const SimIpcPeer::Rx &r) { onRx(r); });
  return true;
}

void SimNrcm::detach() {
  mHook.detach();
  mPeer = nullptr;
}

void SimNrcm::onRx(const SimIpcPeer::Rx &r) {
  if (!simIpcRoleForBlk(r, mBlk)) return;
  const IpcMsgHead &h = r.head();
  if (h.mMsgID != CSCF_rqTran) {
    mOther++;
    return;
  }
  if (!simIpcRoleBodyIs(r, sizeof(CSCF_Tran_RQ))) {
    mBadBodies++;
    return;
  }
  // Made in the slot of the oldest request kept.
  Request &rq = mRequests.next();
  memcpy(static_cast<void *>(&rq.mBody), r.body(), sizeof(rq.mBody));
  rq.mDest = h.mDestID;
  rq.mSrc = IpcPhysicalID(h.mSrcID.value);
  rq.mVia = r.mAs;
  const Rule &rule = ruleFor(rq.mBody);
  // A silent rule still leaves the request in mRequests.
  if (rule.mAction != Action::kSilent) answer(rq, rule);
}

// The reference points into mRules or at mDefault, so it holds only until the rules change.
const SimNrcm::Rule &SimNrcm::ruleFor(const CSCF_Tran_RQ &rq) const {
  for (const Rule &rule : mRules) {
    if (rule.mReq != NrcReq_none && rule.mReq != rq.mNrcReq) continue;
    // A next hop for any kind is no public service identity: a routing block knows a
    // subscriber's identity as no PSI, so a PSI query takes a route only from a rule of its kind.
    if (rule.mReq == NrcReq_none && rule.mAction == Action::kRoute &&
        rq.mNrcReq == NrcReq_s_psi_routing)
      continue;
    const char *key =
        rq.mNrcReq == NrcReq_s_tas_routing ? rq.mApplicationServer : rq.mCdAddr.mUserInfo;
    size_t keyLen = strnlen(key, 64);
    // The length test comes first, so the compare stays inside the key: prefix "123" matches
    // "12345" but not "12", and an empty prefix matches any key.
    if (rule.mPrefix.size() > keyLen || memcmp(key, rule.mPrefix.data(), rule.mPrefix.size()) != 0)
      continue;
    return rule;
  }
  return mDefault;
}

bool SimNrcm::answer(const Request &rq, const Rule &rule) {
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
  // From the instance the request reached.
  IpcMsgHead head;
  simIpcRoleHead(&head, CSCF_rsTran, simIpcRoleReached(mPeer, mBlk, rq.mDest), rq.mSrc, sizeof(rs));
  // Recorded before sending, so an answer is listed even when sendAs returns false.
  mAnswers.push_back(rs);
  return mPeer->sendAs(rq.mVia, head, &rs);
}
