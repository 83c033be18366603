#include "sim/veve/SimVeve.h"

#include <cstring>
#include <memory>
#include <utility>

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

SimVeve::Rule SimVeve::userUnknown() {
  Rule r;
  r.mResult = uFalse;
  r.mFailCode = cscfFC_DIAMETER_ERROR_USER_UNKNOWN;
  return r;
}

bool SimVeve::attach(SimIpcPeer *peer, std::vector<uint32_t> live, const char *blkName) {
  detach();
  xBlockID blk = 0;
  if (!simIpcRoleServe(peer, blkName, std::move(live), &blk)) return false;
  mPeer = peer;
  mBlk = blk;
  mHook.attach(peer, [this](const SimIpcPeer::Rx &r) { onRx(r); });
  return true;
}

void SimVeve::detach() {
  mHook.detach();
  mPeer = nullptr;
}

void SimVeve::onRx(const SimIpcPeer::Rx &r) {
  if (!simIpcRoleForBlk(r, mBlk)) return;
  const IpcMsgHead &h = r.head();
  const uint32_t size = cxMsgBodySize(h.mMsgID);
  if (size == 0) {
    mOther++;
    return;
  }
  if (!simIpcRoleBodyIs(r, size)) {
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
  // From the instance the request reached.
  simIpcRoleHead(&m->mHead, rsId, simIpcRoleReached(mPeer, mBlk, rq.mHead.mDestID),
                 IpcPhysicalID(rq.mHead.mSrcID.value), size);
  m->mHead.mSeqNum = rq.mHead.mSeqNum;
  m->mHead.mUserParm = rq.mHead.mUserParm;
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
