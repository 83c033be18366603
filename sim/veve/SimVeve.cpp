#include "sim/veve/SimVeve.h"

#include <cstring>
#include <memory>

#include "platform/Ipc/IpcCfg.h"

namespace {

void simVeveCopy(char *dst, size_t size, const std::string &s) {
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

// The request's public identity and call id, by id; empty and 0 where it has none.
void simVeveKeys(const SimVeve::Msg &rq, std::string *puid, uint64_t *callId) {
  switch (rq.id()) {
    case CSCF_rqCxRegNotify: {
      auto b = rq.as<CSCF_rqCxRegNotifyStruct>();
      *callId = b.mCallID;
      *puid = std::string(b.mPUID, strnlen(b.mPUID, sizeof(b.mPUID)));
      return;
    }
    case CSCF_rqCxDeRegNotify: {
      auto b = rq.as<CSCF_rqCxDeRegNotifyStruct>();
      *callId = b.mCallID;
      *puid = std::string(b.mPUID[0], strnlen(b.mPUID[0], sizeof(b.mPUID[0])));
      return;
    }
    case CSCF_rqCxAuthentication: {
      auto b = rq.as<CSCF_rqCxAuthenticationStruct>();
      *callId = b.mCallID;
      *puid = std::string(b.mPUID, strnlen(b.mPUID, sizeof(b.mPUID)));
      return;
    }
    case CSCF_rqCxUserRegStatus: {
      auto b = rq.as<CSCF_rqCxUserRegStatusStruct>();
      *callId = b.mCallID;
      *puid = std::string(b.mPUID, strnlen(b.mPUID, sizeof(b.mPUID)));
      return;
    }
    case CSCF_rqCxUserLocation: {
      auto b = rq.as<CSCF_rqCxUserLocationStruct>();
      *callId = b.mCallID;
      *puid = std::string(b.mPUID, strnlen(b.mPUID, sizeof(b.mPUID)));
      return;
    }
    default:
      *callId = 0;
      puid->clear();
      return;
  }
}

void simVeveProfile(CscfProfile *p, const SimVeve::Rule &rule) {
  simVeveCopy(p->mPRID, sizeof(p->mPRID), rule.mPrid);
  uint32_t sp = 0;
  for (const auto &list : rule.mProfile) {
    if (sp >= CX_MAX_SERVICE_PROFILE) break;
    CscfServiceProfile &s = p->mServiceProfile[sp++];
    uint32_t n = 0;
    for (const SimVeve::Identity &id : list) {
      if (n >= CX_MAX_PROFILE_PUID) break;
      CscfImsPUID &e = s.mPUIDs[n++];
      simVeveCopy(e.mPUID, sizeof(e.mPUID), id.mPuid);
      e.mBarringInd = id.mBarred ? uTrue : uFalse;
      simVeveCopy(e.mWildIMPU, sizeof(e.mWildIMPU), id.mWildIMPU);
    }
    s.mPUIDCnt = n;
  }
  p->mSPCnt = sp;
}

uint32_t simVeveUris(CscfURI *dst, uint32_t max, const std::vector<std::string> &src) {
  uint32_t n = 0;
  for (const std::string &s : src) {
    if (n >= max) break;
    simVeveCopy(dst[n++], sizeof(CscfURI), s);
  }
  return n;
}

}  // namespace

bool SimVeve::attach(SimIpcPeer *peer, std::vector<uint32_t> live, const char *blkName) {
  detach();
  xBlockID blk = 0;
  if (peer == nullptr || blkName == nullptr || ipcUtilConfig()->BlkName2ID(blkName, &blk) != uTrue)
    return false;
  if (live.empty()) {
    int n = 0;
    ipcUtilConfig()->GetInstMaxOfBlk(blk, &n);
    for (int i = 0; i < n && i < 255; i++) live.push_back(static_cast<uint32_t>(i));
  }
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

void SimVeve::detach() {
  if (mPeer != nullptr) mPeer->mOnRx = mPrev;
  mPeer = nullptr;
  mPrev = nullptr;
}

void SimVeve::onRx(const SimIpcPeer::Rx &r) {
  const IpcMsgHead &h = r.head();
  IpcPhysicalID dest(h.mDestID.value);
  if (ipcIsInternalMsgID(h.mMsgID) || dest.u.mBlkID != mBlk) return;
  const uint32_t size = cxMsgBodySize(h.mMsgID);
  if (size == 0) {
    mOther++;
    return;
  }
  const uint32_t len = static_cast<uint32_t>(r.mBytes.size()) - IPC_MSG_HEAD_LEN;
  if (h.mBodyLen != size || len < size) {
    mBadBodies++;
    return;
  }
  Msg m;
  m.mHead = h;
  m.mBody.assign(r.body(), r.body() + size);
  m.mVia = r.mAs;
  if ((h.mMsgID >> 24) == 2) {
    mAnswers.push_back(m);
    return;
  }
  mRequests.push_back(m);
  const Rule &rule = ruleFor(m);
  if (rule.mAction == Action::kAnswer) answer(m, rule);
}

const SimVeve::Rule &SimVeve::ruleFor(const Msg &rq) const {
  std::string puid;
  uint64_t callId = 0;
  simVeveKeys(rq, &puid, &callId);
  for (const Rule &rule : mRules) {
    if (rule.mMsgID != 0 && rule.mMsgID != rq.id()) continue;
    if (rule.mCallType >= 0 && static_cast<int>((callId >> 60) & 0x7) != rule.mCallType) continue;
    if (puid.compare(0, rule.mPuid.size(), rule.mPuid) != 0) continue;
    return rule;
  }
  return mDefault;
}

bool SimVeve::answer(const Msg &rq, const Rule &rule) {
  const uint32_t rsId = (rq.id() & 0x00FFFFFFu) | 0x02000000u;
  const uint32_t size = cxMsgBodySize(rsId);
  if (size == 0) return false;
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
  memset(m->mBody, 0, size);
  char *body = m->mBody;
  switch (rsId) {
    case CSCF_rsCxRegNotify: {
      auto q = rq.as<CSCF_rqCxRegNotifyStruct>();
      auto *a = reinterpret_cast<CSCF_rsCxRegNotifyStruct *>(body);
      a->mCallID = q.mCallID;
      a->mResult = rule.mResult;
      a->mFailCode = rule.mFailCode;
      simVeveProfile(&a->mProfile, rule);
      a->mChrgAddr = rule.mChrgAddr;
      if (!rule.mPrid.empty()) {
        a->bit_mask |= CX_RSREG_PRID;
        simVeveCopy(a->mPRID, sizeof(a->mPRID), rule.mPrid);
      }
      a->mAssocURICnt = simVeveUris(a->mAssocURI, CX_MAX_ASSOC_URI, rule.mAssocURI);
      uint32_t n = 0;
      for (const CscfRestorInfo &ri : rule.mRestorInfo) {
        if (n >= CX_MAX_RESTOR_INFO) break;
        a->mRestorInfo[n++] = ri;
      }
      a->mRestorInfoCnt = n;
      a->mAssocRegiURICnt = simVeveUris(a->mAssocRegiURI, CX_MAX_ASSOC_URI, rule.mAssocRegiURI);
      a->mTrcJob = q.mTrcJob;
      a->mPridRestoration = q.mPridRestoration;
      break;
    }
    case CSCF_rsCxDeRegNotify: {
      auto q = rq.as<CSCF_rqCxDeRegNotifyStruct>();
      auto *a = reinterpret_cast<CSCF_rsCxDeRegNotifyStruct *>(body);
      a->mCallID = q.mCallID;
      a->mResult = rule.mResult;
      a->mFailCode = rule.mFailCode;
      a->mTrcJob = q.mTrcJob;
      break;
    }
    case CSCF_rsCxAuthentication: {
      auto q = rq.as<CSCF_rqCxAuthenticationStruct>();
      auto *a = reinterpret_cast<CSCF_rsCxAuthenticationStruct *>(body);
      a->mCallID = q.mCallID;
      a->mResult = rule.mResult;
      a->mFailCode = rule.mFailCode;
      memcpy(a->mPUID, q.mPUID, sizeof(a->mPUID));
      memcpy(a->mPRID, q.mPRID, sizeof(a->mPRID));
      a->mTrcJob = q.mTrcJob;
      break;
    }
    case CSCF_rsCxUserRegStatus: {
      auto q = rq.as<CSCF_rqCxUserRegStatusStruct>();
      auto *a = reinterpret_cast<CSCF_rsCxUserRegStatusStruct *>(body);
      a->mCallID = q.mCallID;
      a->mResult = rule.mResult;
      a->mFailCode = rule.mFailCode;
      a->mTrcJob = q.mTrcJob;
      break;
    }
    case CSCF_rsCxUserLocation: {
      auto q = rq.as<CSCF_rqCxUserLocationStruct>();
      auto *a = reinterpret_cast<CSCF_rsCxUserLocationStruct *>(body);
      a->mCallID = q.mCallID;
      a->mResult = rule.mResult;
      a->mFailCode = rule.mFailCode;
      break;
    }
    default:
      // A request VEVE itself would send: no answer from this side.
      return false;
  }
  if (rule.mEdit) rule.mEdit(rsId, body);
  // From the instance the request reached; one left to the relay counts as instance 0.
  IpcPhysicalID dest(rq.mHead.mDestID.value);
  uint32_t inst = dest.u.mInstID < IPC_INST_NOT_SPEC ? dest.u.mInstID : 0;
  m->mHead.mMsgID = rsId;
  m->mHead.mSrcID = IpcAddrID(ipcMakePhID(mPeer->myHost(), mBlk, inst).value);
  IpcPhysicalID to(rq.mHead.mSrcID.value);
  to.u.mRdmID = IPC_RDM_NOT_SPEC;
  m->mHead.mDestID = IpcAddrID(to.value);
  m->mHead.mSeqNum = rq.mHead.mSeqNum;
  m->mHead.mUserParm = rq.mHead.mUserParm;
  m->mHead.mBodyLen = size;
  Msg sent;
  sent.mHead = m->mHead;
  sent.mBody.assign(body, body + size);
  sent.mVia = rq.mVia;
  mSent.push_back(sent);
  return mPeer->sendAs(rq.mVia, m.get());
}

bool SimVeve::inject(uint32_t msgId, const void *body, uint32_t len, IpcPhysicalID to,
                     uint32_t userParm, uint32_t ch) {
  if (mPeer == nullptr || len > IPC_MSG_BODY_LEN || (body == nullptr && len != 0)) return false;
  std::unique_ptr<IpcMsg> m(new IpcMsg());
  memset(static_cast<void *>(&m->mHead), 0, sizeof(m->mHead));
  if (len != 0) memcpy(m->mBody, body, len);
  m->mHead.mMsgID = msgId;
  m->mHead.mSrcID = IpcAddrID(ipcMakePhID(mPeer->myHost(), mBlk, 0).value);
  m->mHead.mDestID = IpcAddrID(to.value);
  m->mHead.mSeqNum = mSeq++;
  m->mHead.mUserParm = userParm;
  m->mHead.mBodyLen = len;
  Msg sent;
  sent.mHead = m->mHead;
  sent.mBody.assign(m->mBody, m->mBody + len);
  sent.mVia = mPeer->rdmID(ch);
  mSent.push_back(sent);
  return mPeer->sendAs(mPeer->rdmID(ch), m.get());
}
