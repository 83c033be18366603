/*
 * Answers the process's Cx requests from a table of rules and sends requests of its own. onRx
 * checks and records a message, ruleFor picks a rule for a request, and answer builds the reply
 * from the request and the rule and sends it back over the same relay. While mHold is set, onRx
 * queues the request with its rule instead, and release sends the queue later. pushProfile fills a
 * record and passes it to inject, which shares the mSent history with answer.
 */
#include "sim/veve/SimVeve.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Cuts the text to fit and always ends it with a zero: 80 characters into a 64-byte field leave
// 63. size must be at least 1, since size - 1 would wrap at 0.
void simVeveCopy(char *dst, size_t size, const std::string &s) {
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(dst, s.data(), n);
  dst[n] = '\0';
}

// The call id and public identity (the first one) of a request of record type T, read where
// they lie in its body; a body too short for T has neither.
template <typename T>
void simVeveKeysOf(const SimVeve::Msg &rq, std::string_view *puid, uint64_t *callId) {
  // The caller has already set both results to empty and 0, so returning is enough.
  if (rq.mBody.size() < sizeof(T)) return;
  const char *body = rq.mBody.data();
  memcpy(callId, body + offsetof(T, mCallID), sizeof(*callId));
  // The view made from this points into rq's body and is good only as long as that body is
  // unchanged.
  const char *p = body + offsetof(T, mPUID);
  *puid = std::string_view(p, strnlen(p, sizeof(CscfURI)));
}

// The request's public identity and call id, by id; empty and 0 where it has none.
void simVeveKeys(const SimVeve::Msg &rq, std::string_view *puid, uint64_t *callId) {
  *callId = 0;
  *puid = std::string_view();
  // For an id not listed, the call id stays 0, so such a request still fits a rule with call type
  // 0 or -1, provided the rule names no identity.
  switch (rq.id()) {
    case CSCF_rqCxRegNotify:
      return simVeveKeysOf<CSCF_rqCxRegNotifyStruct>(rq, puid, callId);
    case CSCF_rqCxDeRegNotify:
      return simVeveKeysOf<CSCF_rqCxDeRegNotifyStruct>(rq, puid, callId);
    case CSCF_rqCxAuthentication:
      return simVeveKeysOf<CSCF_rqCxAuthenticationStruct>(rq, puid, callId);
    case CSCF_rqCxUserRegStatus:
      return simVeveKeysOf<CSCF_rqCxUserRegStatusStruct>(rq, puid, callId);
    case CSCF_rqCxUserLocation:
      return simVeveKeysOf<CSCF_rqCxUserLocationStruct>(rq, puid, callId);
    default:
      return;
  }
}

// Does the rule take a request of this id and call id (its identity aside)?
bool simVeveTakes(const SimVeve::Rule &rule, const SimVeve::Msg &rq, uint64_t callId) {
  // Only a server assignment can match a rule with a private identity, and the whole text must be
  // equal, not just its start.
  if (!rule.mOfPrid.empty()) {
    if (rq.id() != CSCF_rqCxRegNotify) return false;
    const auto q = rq.as<CSCF_rqCxRegNotifyStruct>();
    if (std::string_view(q.mPRID, strnlen(q.mPRID, sizeof(q.mPRID))) != rule.mOfPrid) return false;
  }
  // A call id starting 0x5 gives type 5, and so does one starting 0xD, as the mask drops bit 63.
  return (rule.mMsgID == 0 || rule.mMsgID == rq.id()) &&
         (rule.mCallType < 0 || static_cast<int>((callId >> 60) & 0x7) == rule.mCallType);
}

// The ids that answer has a case for; a new case there needs its id here, or answer returns before
// reaching it.
bool simVeveAnswered(uint32_t rsId) {
  switch (rsId) {
    case CSCF_rsCxRegNotify:
    case CSCF_rsCxDeRegNotify:
    case CSCF_rsCxAuthentication:
    case CSCF_rsCxUserRegStatus:
    case CSCF_rsCxUserLocation:
      return true;
    default:
      return false;
  }
}

// Service profiles and identities beyond the record's limits are left out, and the counts say what
// was written. The callers pass a zeroed record, so unused entries stay zero.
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

// Returns the number written, at most max, which the caller stores as the list's count.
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
  // Comes before the look-up, so a failed attach leaves the block detached from its earlier peer.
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
  // Size 0 marks an id that is not of the Cx family.
  if (size == 0) {
    mOther++;
    return;
  }
  if (!simIpcRoleBodyIs(r, size)) {
    mBadBodies++;
    return;
  }
  // The top byte tells the direction: 0x02000005 is an answer, 0x01000005 a request.
  const bool isAnswer = (h.mMsgID >> 24) == 2;
  // Recorded in the storage of the oldest record kept.
  Msg &m = isAnswer ? mAnswers.next() : mRequests.next();
  m.mHead = h;
  m.mBody.assign(r.body(), r.body() + size);
  m.mVia = r.mAs;
  if (isAnswer) return;
  const Rule &rule = ruleFor(m);
  // Silent rules end here, before the hold, so mHeld contains only requests that are to be
  // answered.
  if (rule.mAction != Action::kAnswer) return;
  if (mHold) {
    // Both are copied, because the history slot may be reused and the rules changed before
    // release.
    mHeld.push_back(Held{m, rule});
    return;
  }
  answer(m, rule);
}

size_t SimVeve::release() {
  mHold = false;
  std::vector<Held> held;
  // The queue is moved aside first, so the loop runs over a list that nothing else can add to.
  held.swap(mHeld);
  for (const Held &h : held) answer(h.mRq, h.mRule);
  return held.size();
}

void SimVeve::addKeyed(Rule rule) {
  mKeyed.push_back(std::move(rule));
  const std::string &puid = mKeyed.back().mPuid;
  // The key is a view of the text inside mKeyed, not of the argument. A deque's push_back leaves
  // its elements in place, so the view stays good; in a vector it could dangle. A keyed rule's
  // mPuid must therefore not change later.
  mByPuid[std::string_view(puid)].push_back(mKeyed.size() - 1);
  auto at = std::lower_bound(mPuidLens.begin(), mPuidLens.end(), puid.size());
  // Kept sorted and without repeats: adding lengths 12, 9 and 12 gives 9, 12.
  if (at == mPuidLens.end() || *at != puid.size()) mPuidLens.insert(at, puid.size());
}

const SimVeve::Rule &SimVeve::ruleFor(const Msg &rq) const {
  std::string_view puid;
  uint64_t callId = 0;
  simVeveKeys(rq, &puid, &callId);
  // mRules goes first, in order, and an identity matches by its start: "sip:10" takes
  // "sip:1001@x". An empty one matches any request, and one longer than the request's matches
  // none.
  for (const Rule &rule : mRules)
    if (simVeveTakes(rule, rq, callId) && puid.substr(0, rule.mPuid.size()) == rule.mPuid)
      return rule;
  // The keyed rules whose identity starts the request's, a look-up a length: the first added.
  size_t first = mKeyed.size();
  for (size_t len : mPuidLens) {
    // The lengths ascend, so those that follow are too long as well.
    if (len > puid.size()) break;
    auto it = mByPuid.find(puid.substr(0, len));
    if (it == mByPuid.end()) continue;
    for (size_t i : it->second) {
      // Indices ascend, so the rest of this list cannot beat the rule already found. If length 6
      // found rule 4 and length 9 lists rules 2 and 7, rule 2 wins for being added earlier, not
      // for being longer.
      if (i >= first) break;
      if (simVeveTakes(mKeyed[i], rq, callId)) {
        first = i;
        break;
      }
    }
  }
  // first still equals the size when no keyed rule matched.
  return first < mKeyed.size() ? mKeyed[first] : mDefault;
}

bool SimVeve::answer(const Msg &rq, const Rule &rule) {
  // Keeps the low three bytes and sets the top one to 2: 0x01000005 becomes 0x02000005.
  const uint32_t rsId = (rq.id() & 0x00FFFFFFu) | 0x02000000u;
  const uint32_t size = cxMsgBodySize(rsId);
  // A request VEVE itself would send: no answer from this side.
  if (size == 0 || !simVeveAnswered(rsId)) return false;
  // Made where it is recorded, in the storage of the oldest answer kept.
  Msg &sent = mSent.next();
  // The slot may hold an older answer, so it is zeroed in full; fields not set below go out as
  // zero.
  sent.mBody.assign(size, 0);
  sent.mVia = rq.mVia;
  char *body = sent.mBody.data();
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
        // The flag is set only together with the text; without a private identity both stay zero.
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
      // The identities are echoed from the request, not taken from the rule.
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
      break;
  }
  // Runs after the fields are filled, so it can override them, but the length sent stays size.
  if (rule.mEdit) rule.mEdit(rsId, body);
  // From the instance the request reached.
  simIpcRoleHead(&sent.mHead, rsId, simIpcRoleReached(mPeer, mBlk, rq.mHead.mDestID),
                 IpcPhysicalID(rq.mHead.mSrcID.value), size);
  // Copied from the request, so the process can pair the answer with it.
  sent.mHead.mSeqNum = rq.mHead.mSeqNum;
  sent.mHead.mUserParm = rq.mHead.mUserParm;
  return mPeer->sendAs(rq.mVia, sent.mHead, body);
}

bool SimVeve::pushProfile(const Rule &rule, int32_t trsId, IpcPhysicalID to, uint32_t userParm) {
  auto rq = std::make_unique<CSCF_rqCxUserProfileUpdateStruct>();
  memset(static_cast<void *>(rq.get()), 0, sizeof(*rq));
  rq->mTrsID = trsId;
  simVeveCopy(rq->mPRID, sizeof(rq->mPRID), rule.mPrid);
  rq->bit_mask = CX_RQPPR_PROFILE;
  simVeveProfile(&rq->mProfile, rule);
  // inject copies the body into mSent, so the record may be freed on return.
  return inject(CSCF_rqCxUserProfileUpdate, rq.get(), sizeof(*rq), to, userParm);
}

bool SimVeve::inject(uint32_t msgId, const void *body, uint32_t len, IpcPhysicalID to,
                     uint32_t userParm, uint32_t ch) {
  // A null body is accepted only with length 0.
  if (mPeer == nullptr || len > IPC_MSG_BODY_LEN || (body == nullptr && len != 0)) return false;
  Msg &sent = mSent.next();
  memset(static_cast<void *>(&sent.mHead), 0, sizeof(sent.mHead));
  sent.mHead.mMsgID = msgId;
  sent.mHead.mSrcID = IpcAddrID(ipcMakePhID(mPeer->myHost(), mBlk, 0).value);
  sent.mHead.mDestID = IpcAddrID(to.value);
  // Injected requests are numbered by this counter; answers take the request's number and do not
  // advance it.
  sent.mHead.mSeqNum = mSeq++;
  sent.mHead.mUserParm = userParm;
  sent.mHead.mBodyLen = len;
  const char *from = static_cast<const char *>(body);
  sent.mBody.assign(from, from + len);
  sent.mVia = mPeer->rdmID(ch);
  return mPeer->sendAs(sent.mVia, sent.mHead, sent.mBody.data());
}
