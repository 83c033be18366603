// Call contexts in the shared call table and their legs. The record is shared with the other
// instances and the mate, so counts read from it are held to the arrays before any walk, and
// leg ids are checked before they index a slot.
#include <cstring>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Null both before the singleton exists and while it has no call manager; callers handle the two
// alike, as "no context store".
BcmSCallCtxMgr *qalmCallCtxMgr() {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  return s == nullptr ? nullptr : s->mCallMgr;
}

// Falls back to 0 without a DidUror. Ids are built and checked with the same value, so
// qalmCallAssignNew and qalmCallFindCTX must both take it from here.
uint8_t qalmCallMyInstId() {
  return DidUror::sInstance == nullptr ? 0 : DidUror::sInstance->mInstID;
}

// The count to use for walking or indexing the service legs. A corrupt count above the array size
// is cut to BCM_MAX_IFC_LEG, so a loop over it stays inside mLegs.
uint32_t qalmCallIfcCnt(const BcmSCallCTX *pCTX) {
  return pCTX->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? pCTX->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
}

// The same limit for the fork legs.
uint32_t qalmCallForkCnt(const BcmSCallCTX *pCTX) {
  return pCTX->mForkSet.mLegCnt < BCM_MAX_FORK_LEG ? pCTX->mForkSet.mLegCnt : BCM_MAX_FORK_LEG;
}

const char *qalmCallSideName(uint32_t side) {
  return side == LEG_TYPE_term ? "LEG_TYPE_term" : side == LEG_TYPE_orig ? "LEG_TYPE_orig" : "?";
}

// Side 0 or 1 and an index inside the sets; no caller builds another, a corrupt one is refused.
bool qalmCallLegInRange(const char *fn, BcmSCallCTX *pCTX, BcmLegID legID) {
  if (legID.mLeg <= LEG_TYPE_orig && legID.mID < BCM_MAX_IFC_LEG) return true;
  QALM_CALL_LOG(MIN, fn, pCTX, "invalid legID(%x) side(%u) ID(%u)", legID.value,
                static_cast<unsigned>(legID.mLeg), static_cast<unsigned>(legID.mID));
  return false;
}

// The slot a valid leg id names; null (logged) for another type.
SipCallId *qalmCallSlotOf(const char *fn, BcmSCallCTX *pCTX, BcmLegID legID) {
  if (!qalmCallLegInRange(fn, pCTX, legID)) return nullptr;
  // The forked flag matters only on the originating physical side, where mID picks the fork leg.
  // For the other physical ids mID is ignored, and a service id uses mID for the leg and mLeg for
  // the side.
  if (legID.mType == bcmLeg_physical) {
    if (legID.mLeg == LEG_TYPE_orig && legID.mForked)
      return &pCTX->mForkSet.mLegs[legID.mID].mLegID;
    return &pCTX->mLegID[legID.mLeg];
  }
  if (legID.mType == bcmLeg_service) return &pCTX->mIFCSet.mLegs[legID.mID].mLegID[legID.mLeg];
  QALM_CALL_LOG(MIN, fn, pCTX, "Unknown type(%u)", static_cast<unsigned>(legID.mType));
  return nullptr;
}

// True means the context is null and the caller must return; the failure is already logged under
// the caller's name.
bool qalmCallNullCtx(const char *fn, const BcmSCallCTX *pCTX) {
  if (pCTX != nullptr) return false;
  ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
  return true;
}

// An id that names no context of ours comes from outside (a peer's late answer, a Route an
// application server sends back) or from a call whose context has ended: it is dropped, at debug
// level, the first of an outage and the counts on the operator's level. The id check keeps it
// from a newer call in the slot.
UOutage sCallGone(ulog::APP, ulog::WARN, "<qalmCallFindCTX> : events for no call context dropped");

// The hit is counted for every dropped event and only the log level depends on its result. The
// do-while makes the macro one statement, so it can stand in an if without braces.
#define QALM_CALL_GONE_LOG(...)     \
  do {                              \
    if (sCallGone.hit())            \
      ULOG(APP, WARN, __VA_ARGS__); \
    else                            \
      ULOG(APP, DEB0, __VA_ARGS__); \
  } while (0)

const BcmLegID kQalmCallTermLeg = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_term, 0);
const BcmLegID kQalmCallOrigLeg = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
// Stands for the fork set as a whole while no single originating leg is settled. Read as an
// ordinary leg id it names fork leg 0, which is the call qalmCallGetCallId returns for it.
const BcmLegID kQalmCallForkSet = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0, true);

}  // namespace

// The forked flag is not compared: fork leg 0 and the O-leg count as equal. Code that must tell
// them apart has to look at mForked itself.
int operator==(BcmLegID a, BcmLegID b) {
  return a.mType == b.mType && a.mLeg == b.mLeg && a.mID == b.mID ? 1 : 0;
}

// ---- life of a context

BcmSCallCTX *qalmCallAssignNew(BcmLegID, SipMsgId msgId, const SipTpInfo *pTp, B_bcsmDir dir) {
  const char *fn = "qalmCallAssignNew";
  if (pTp == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pTp");
    return nullptr;
  }
  BcmSCallCtxMgr *mgr = qalmCallCtxMgr();
  const uint8_t clust = pTp->mClusterId;
  int32_t uid = 0;
  BcmSCallCTX *pCTX = nullptr;
  BcmSCallCtxMgr_2_Ele *ele = nullptr;
  // mPreSet reserves a slot and yields the uid that becomes part of the context id. From here on,
  // each failure has to give the slot back.
  if (mgr == nullptr || mgr->mPreSet(clust, &uid, &pCTX, &ele) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : CallCtxMgr->mPreSet(%u) fail. err(%s)", fn, static_cast<unsigned>(clust),
         mgr == nullptr ? "no context store" : errorData.string);
    return nullptr;
  }
  // The slot may hold an earlier call's data; zero means "no call", "no message" and "no legs" to
  // the methods below, so the wipe comes before any field is set.
  memset(static_cast<void *>(pCTX), 0, sizeof(*pCTX));
  // Cluster and uid are packed into the id so that qalmCallFindCTX can take them out again and
  // reach the slot without a search.
  const BcmBcsmId id = bcmUtilMakeBcmBcsmId(BCSM_TYPE_call, clust, qalmCallMyInstId(), uid);
  const B_bcsmPic pic = dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null;
  if (bcmBcsmInitCtx(&pCTX->mBcsm, dir, pic) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, STR_B_bcsmDir(dir), STR_B_bcsmPic(pic));
    // Without this the slot would stay reserved for a call that never came to be.
    mgr->mReset(clust, uid);
    return nullptr;
  }
  // Set after the state machine's own initialisation. Until then the id is zero, which
  // qalmCallSync takes as nothing to share.
  pCTX->mBcsm.mCtxId = id;
  pCTX->mIFCSet.mResp.mPriority = -1;
  pCTX->mTpInfo = *pTp;
  // A URI that cannot be read stays empty.
  if (bcmSipMsgGetReqURI(msgId, pCTX->mOrgReqURI, sizeof(pCTX->mOrgReqURI), uFalse) != uTrue)
    pCTX->mOrgReqURI[0] = '\0';
  // Kept under the context id outside this record; qalmCallTermCTX drops it by the same id, so a
  // context has to end through that method.
  qalmUtilKeepArrivedReqUri(id, msgId);
  if (bcmSipMsgGetToURI(msgId, pCTX->mCalledURI, sizeof(pCTX->mCalledURI), uFalse) != uTrue)
    pCTX->mCalledURI[0] = '\0';
  if (bcmSipMsgGetFromURI(msgId, pCTX->mCallingURI, sizeof(pCTX->mCallingURI), uFalse) != uTrue)
    pCTX->mCallingURI[0] = '\0';
  QALM_CALL_LOG(INFO, fn, pCTX, "new Assigned OK");
  return pCTX;
}

// Compares the slots held in one cluster with the configured maximum, which counts as full when
// reached: at a maximum of 100, the hundredth held slot makes it true. With no store the answer is
// uFalse, and the refusal is left to qalmCallAssignNew.
Boolean qalmCallPoolFull(uint8_t clust) {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  if (s == nullptr || s->mCallMgr == nullptr) return uFalse;
  return s->mCallMgr->mGetHoldEleNum(clust) >= s->mParam.mMaxCallNum ? uTrue : uFalse;
}

// Finds the slot by the cluster and uid inside the id, then accepts it only if the whole stored id
// matches and the instance is ours. A null result is normal for late events, so callers must
// expect it.
BcmSCallCTX *qalmCallFindCTX(uint64_t callId) {
  const char *fn = "qalmCallFindCTX";
  BcmSCallCtxMgr *mgr = qalmCallCtxMgr();
  const uint8_t clust = bcmUtilGetClustId(callId);
  const int32_t uid = bcmUtilGetUId(callId);
  BcmSCallCTX *pCTX = nullptr;
  uint32_t userIdx = 0;
  if (mgr == nullptr || mgr->mFind(clust, uid, &pCTX, &userIdx) != uTrue || pCTX == nullptr) {
    QALM_CALL_GONE_LOG("<%s> : CallCtxMgr->mFind(%u:%u) fail. err(%s)", fn,
                       static_cast<unsigned>(clust), static_cast<unsigned>(uid),
                       mgr == nullptr ? "no context store" : errorData.string);
    return nullptr;
  }
  // The slot may have been reused by another call, or the id may come from another instance.
  if (pCTX->mBcsm.mCtxId != callId) {
    QALM_CALL_GONE_LOG("<%s> : BcmBcsmID(%lx:%lu) is not input(%lx:%lu)", fn,
                       static_cast<unsigned long>(pCTX->mBcsm.mCtxId),
                       static_cast<unsigned long>(pCTX->mBcsm.mCtxId),
                       static_cast<unsigned long>(callId), static_cast<unsigned long>(callId));
    return nullptr;
  }
  const uint8_t inst = bcmUtilGetInstId(callId);
  if (inst != qalmCallMyInstId()) {
    QALM_CALL_GONE_LOG("<%s> : InstID(%u) != MyInstID(%u) BcmBcsmID(%lx) %s", fn,
                       static_cast<unsigned>(inst), static_cast<unsigned>(qalmCallMyInstId()),
                       static_cast<unsigned long>(callId), STR_BcmBcsmId(callId));
    return nullptr;
  }
  // Reported only after all checks have passed, so an event that merely reaches an occupied slot
  // does not end the outage.
  sCallGone.ok();
  return pCTX;
}

// Hands the record to the store for sharing. No method here that changes legs or messages calls
// it; the caller does so once its changes are complete. A failure is logged and the call carries
// on with the local record.
void qalmCallSync(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallSync";
  if (qalmCallNullCtx(fn, pCTX) || pCTX->mBcsm.mCtxId == 0) return;
  BcmSCallCtxMgr *mgr = qalmCallCtxMgr();
  const uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  const int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  if (mgr == nullptr || mgr->mSync(clust, uid) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "CallCtxMgr->mSync(%u:%u) fail. err(%s)",
                  static_cast<unsigned>(clust), static_cast<unsigned>(uid),
                  mgr == nullptr ? "no context store" : errorData.string);
}

// Ends the context at once; the pointer must not be used afterwards.
void qalmCallReleaseCTX(BcmSCallCTX *pCTX) {
  if (qalmCallNullCtx("qalmCallReleaseCTX", pCTX)) return;
  qalmCallTermCTX(pCTX);
}

// Takes down everything the context holds, and the slot last: timers, the kept URI, the calls and
// the restoration data are all reached through fields of the record. Calls still present are ended
// without any BYE or CANCEL being built here, so signalling owed to a peer has to be sent before.
void qalmCallTermCTX(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallTermCTX";
  if (qalmCallNullCtx(fn, pCTX)) return;
  qalmUtilForgetArrivedReqUri(pCTX->mBcsm.mCtxId);
  bcmBcsmCancelTimer(&pCTX->mBcsm, static_cast<B_bcsmTimer>(0));
  // The context owns this copy of the message, and nothing else here would delete it once the slot
  // is gone.
  if (pCTX->mSaveMsg != 0) {
    const SipRtn rc = sipMsgDelete(pCTX->mSaveMsg);
    if (rc != sipRtn_OK)
      QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgDelete(%lu) fail. err(%u:%s)",
                    static_cast<unsigned long>(pCTX->mSaveMsg), static_cast<unsigned>(rc),
                    STR_SipRtn(rc));
    pCTX->mSaveMsg = 0;
  }
  // The iFC calls end but their ids stay in the record.
  const uint32_t ifcCnt = qalmCallIfcCnt(pCTX);
  // Each service leg has two calls, one towards either neighbour in the chain, and they are ended
  // separately because one may be gone already.
  for (uint32_t i = 0; i < ifcCnt; i++) {
    for (uint32_t side :
         {static_cast<uint32_t>(LEG_TYPE_term), static_cast<uint32_t>(LEG_TYPE_orig)}) {
      const SipCallId c = pCTX->mIFCSet.mLegs[i].mLegID[side];
      if (c == 0) continue;
      QALM_CALL_LOG(MIN, fn, pCTX, "IFC Leg(%u) %s have callId(%lx)", i, qalmCallSideName(side),
                    static_cast<unsigned long>(c));
      sipCallTerm(c);
    }
  }
  const uint32_t forkCnt = qalmCallForkCnt(pCTX);
  for (uint32_t i = 0; i < forkCnt; i++) {
    BcmForkLeg &f = pCTX->mForkSet.mLegs[i];
    if (f.mLegID == 0) continue;
    QALM_CALL_LOG(MIN, fn, pCTX, "Fork Leg(%u) have callId(%lx)", i,
                  static_cast<unsigned long>(f.mLegID));
    sipCallTerm(f.mLegID);
    f.mLegID = 0;
  }
  // A physical leg still held ends too: its call names this context, and would report its end
  // (a CANCEL's wait for a final response the callee never sends) to a freed slot or to a newer
  // call's. The BCSM ends these legs itself; one is left when a fork leg became the O-leg after
  // the end timer was set.
  for (uint32_t side :
       {static_cast<uint32_t>(LEG_TYPE_term), static_cast<uint32_t>(LEG_TYPE_orig)}) {
    const SipCallId c = pCTX->mLegID[side];
    if (c == 0) continue;
    QALM_CALL_LOG(MIN, fn, pCTX, "%s have callId(%lx)", side == LEG_TYPE_term ? "T-Leg" : "O-Leg",
                  static_cast<unsigned long>(c));
    sipCallTerm(c);
    pCTX->mLegID[side] = 0;
  }
  // Needs mRegID from the record, so it has to run before the slot is reset.
  if (pCTX->mFlags.mIsRestored) qalmTermRestoredInfo(pCTX->mRegID);
  BcmSCallCtxMgr *mgr = qalmCallCtxMgr();
  const uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  const int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  // On failure the id is left in place, since the slot is still held, and cluster and uid can
  // still be read from it.
  if (mgr == nullptr || mgr->mReset(clust, uid) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "CallCtxMgr->mReset(%u:%u) fail. err(%s)",
                  static_cast<unsigned>(clust), static_cast<unsigned>(uid),
                  mgr == nullptr ? "no context store" : errorData.string);
    return;
  }
  // With the id zero, a late event for the old call no longer matches in qalmCallFindCTX, and
  // qalmCallSync on a leftover pointer does nothing.
  pCTX->mBcsm.mCtxId = 0;
}

// Keeps a private copy, so the caller still owns msgId and may delete it. At most one message is
// kept: the former copy goes first, and if the new copy fails the context has none, so users of
// mSaveMsg must check for zero. Never pass the context's own mSaveMsg, because it would be deleted
// before it is copied.
void qalmCallSaveMsg(BcmSCallCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmCallSaveMsg";
  if (qalmCallNullCtx(fn, pCTX)) return;
  if (pCTX->mSaveMsg != 0) {
    const SipRtn rc = sipMsgDelete(pCTX->mSaveMsg);
    if (rc != sipRtn_OK)
      QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgDelete(%lu) fail. err(%u:%s)",
                    static_cast<unsigned long>(pCTX->mSaveMsg), static_cast<unsigned>(rc),
                    STR_SipRtn(rc));
    pCTX->mSaveMsg = 0;
  }
  SipMsgId copy = 0;
  const SipRtn rc = sipMsgCopy(msgId, &copy);
  if (rc != sipRtn_OK) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgCopy(%lu) fail. err(%u:%s)",
                  static_cast<unsigned long>(msgId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  pCTX->mSaveMsg = copy;
}

// ---- legs

BcmLegID qalmCallGetLegID(BcmSCallCTX *pCTX, SipCallId callId) {
  const char *fn = "qalmCallGetLegID";
  BcmLegID none;
  none.value = 0;
  if (qalmCallNullCtx(fn, pCTX)) return none;
  // Empty slots hold zero, so a zero callId would match the first unused leg and be taken for a
  // real one.
  if (callId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "callId");
    return none;
  }
  // The physical legs are searched before the fork legs: a call held both as O-leg and in a fork
  // slot is reported as the O-leg.
  for (uint32_t side = 0; side < 2; side++)
    if (pCTX->mLegID[side] == callId)
      return qalmCallMakeLegID(bcmLeg_physical, static_cast<B_legType>(side), 0);
  const uint32_t ifcCnt = qalmCallIfcCnt(pCTX);
  for (uint32_t i = 0; i < ifcCnt; i++) {
    if (pCTX->mIFCSet.mLegs[i].mLegID[LEG_TYPE_term] == callId)
      return qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, i);
    if (pCTX->mIFCSet.mLegs[i].mLegID[LEG_TYPE_orig] == callId)
      return qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, i);
  }
  const uint32_t forkCnt = qalmCallForkCnt(pCTX);
  // The result carries the fork index and the forked flag, so that it leads back to this slot and
  // not to the O-leg.
  for (uint32_t i = 0; i < forkCnt; i++)
    if (pCTX->mForkSet.mLegs[i].mLegID == callId)
      return qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, i, true);
  QALM_CALL_LOG(MIN, fn, pCTX, "have no legID. sipCallId(%lu)", static_cast<unsigned long>(callId));
  return none;
}

// Links both ways: the call gets the context id and the slot gets the call. The leg id is checked
// first, so a bad one leaves the call unlinked. A call already in the slot is overwritten without
// being ended, so end it before reusing the leg.
void qalmCallSaveLeg(BcmSCallCTX *pCTX, BcmLegID legID, SipCallId callId) {
  const char *fn = "qalmCallSaveLeg";
  if (qalmCallNullCtx(fn, pCTX)) return;
  SipCallId *slot = qalmCallSlotOf(fn, pCTX, legID);
  if (slot == nullptr) return;
  // The call carries the context's id and not its address. An id can be checked by qalmCallFindCTX
  // after the context has ended, which a stale pointer could not.
  const SipRtn rc = sipCallSetUserPtr(
      callId, reinterpret_cast<void *>(static_cast<uintptr_t>(pCTX->mBcsm.mCtxId)));
  if (rc != sipRtn_OK)
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallSetUserPtr(%lx) fail. err(%u:%s)",
                  static_cast<unsigned long>(callId), static_cast<unsigned>(rc), STR_SipRtn(rc));
  *slot = callId;
}

// Empties the slot in every case and ends the call only when termCall is uTrue; with uFalse the
// call lives on and the caller answers for it. The slot stays empty even if sipCallTerm fails, so
// a failing call cannot keep qalmCallIsTermAll from becoming true.
void qalmCallTermLeg(BcmSCallCTX *pCTX, BcmLegID legID, Boolean termCall) {
  const char *fn = "qalmCallTermLeg";
  if (qalmCallNullCtx(fn, pCTX)) return;
  SipCallId *slot = qalmCallSlotOf(fn, pCTX, legID);
  if (slot == nullptr) return;
  const SipCallId c = *slot;
  *slot = 0;
  if (termCall != uTrue || c == 0) return;
  const SipRtn rc = sipCallTerm(c);
  if (rc != sipRtn_OK)
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallTerm(%lx) fail. err(%u:%s)", static_cast<unsigned long>(c),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
}

// Ends a service leg once nothing sent on its call awaits an answer. With one request pending it
// returns and keeps the leg, so it has to be called again when that answer arrives.
void qalmCallEndServiceLegAtBye(const char *fn, BcmSCallCTX *pCTX, BcmLegID legID,
                                SipCallId callId) {
  uint32_t owed = 0;
  // If the count cannot be read, the leg is ended like one with nothing pending, since waiting for
  // an answer that may never be reported would keep it for good.
  if (callId != 0 && sipCallCountAwaiting(callId, &owed) == sipRtn_OK && owed > 0) {
    QALM_CALL_LOG(DEB3, fn, pCTX, "service leg kept until its %u request(s) pending are answered",
                  owed);
    return;
  }
  QALM_CALL_LOG(DEB3, fn, pCTX, "clear service leg when receives final response for BYE");
  qalmCallTermLeg(pCTX, legID, uTrue);
}

// Walks one step along the chain of legs from the T-leg through the service legs to the O-leg.
// With two service legs the pairs are T-leg and leg 0 orig, leg 0 term and leg 1 orig, leg 1 term
// and O-leg; without any, T-leg and O-leg face each other. It computes ids only: the leg returned
// may have no call yet.
BcmLegID qalmCallGetOppLegID(BcmSCallCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmCallGetOppLegID";
  BcmLegID none;
  none.value = 0;
  if (qalmCallNullCtx(fn, pCTX)) return none;
  const uint32_t L = qalmCallIfcCnt(pCTX);
  // Until mIsDetOrigLeg is set the originating end is the fork set, not a single leg.
  const BcmLegID toOrig = pCTX->mFlags.mIsDetOrigLeg ? kQalmCallOrigLeg : kQalmCallForkSet;
  if (legID.mType == bcmLeg_physical) {
    if (legID.mLeg == LEG_TYPE_orig)
      return L > 0 ? qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, L - 1) : kQalmCallTermLeg;
    return L > 0 ? qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, 0) : toOrig;
  }
  if (legID.mType == bcmLeg_service) {
    const uint32_t n = legID.mID;
    if (legID.mLeg == LEG_TYPE_orig)
      return n > 0 ? qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, n - 1) : kQalmCallTermLeg;
    // For the last leg, such as n = 1 with L = 2, the neighbour is the originating end. An index
    // at or beyond L yields a still higher one, which qalmCallGetCallId refuses.
    return n + 1 != L ? qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, n + 1) : toOrig;
  }
  QALM_CALL_LOG(MIN, fn, pCTX, "Unknown type(%u)", static_cast<unsigned>(legID.mType));
  return none;
}

// Goes from call to leg, to opposite leg, to its call. Zero covers an unknown call as well as an
// opposite leg without one. While the originating end is still the fork set, the result is the
// call of fork leg 0, so the other branches have to be handled by the caller.
SipCallId qalmCallGetOppCallId(BcmSCallCTX *pCTX, SipCallId callId) {
  const char *fn = "qalmCallGetOppCallId";
  if (qalmCallNullCtx(fn, pCTX)) return 0;
  const BcmLegID leg = qalmCallGetLegID(pCTX, callId);
  if (leg.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetLegID(%lx) fail", static_cast<unsigned long>(callId));
    return 0;
  }
  const BcmLegID opp = qalmCallGetOppLegID(pCTX, leg);
  if (opp.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetOppLegID(%x) fail", leg.value);
    return 0;
  }
  const SipCallId c = qalmCallGetCallId(pCTX, opp);
  if (c == 0) QALM_CALL_LOG(MIN, fn, pCTX, "qalmCallGetCallId(%x) fail", opp.value);
  return c;
}

// Looks from the originating end back towards the T-leg and returns the first leg that holds a
// call, which is the furthest point the chain has reached.
BcmLegID qalmCallGetLastLegID(BcmSCallCTX *pCTX) {
  BcmLegID none;
  none.value = 0;
  if (qalmCallNullCtx("qalmCallGetLastLegID", pCTX)) return none;
  if (pCTX->mLegID[LEG_TYPE_orig] != 0) return kQalmCallOrigLeg;
  const uint32_t forkCnt = qalmCallForkCnt(pCTX);
  // Any live branch gives the id of the whole set, not its own index, so the live call is not
  // necessarily the one this id leads to.
  for (uint32_t i = 0; i < forkCnt; i++)
    if (pCTX->mForkSet.mLegs[i].mLegID != 0) return kQalmCallForkSet;
  // Counts down without passing below zero: three legs are visited as 2, 1, 0, and with none the
  // body is skipped. Within a leg the term side comes first because it lies further from the
  // T-leg.
  for (uint32_t i = qalmCallIfcCnt(pCTX); i-- > 0;) {
    if (pCTX->mIFCSet.mLegs[i].mLegID[LEG_TYPE_term] != 0)
      return qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_term, i);
    if (pCTX->mIFCSet.mLegs[i].mLegID[LEG_TYPE_orig] != 0)
      return qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, i);
  }
  if (pCTX->mLegID[LEG_TYPE_term] != 0) return kQalmCallTermLeg;
  return none;
}

// Checks only the two ends of the chain. Fork legs and service legs in between may still hold
// calls when it says uTrue; qalmCallTermCTX ends those.
Boolean qalmCallIsTermAll(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallIsTermAll";
  if (qalmCallNullCtx(fn, pCTX)) return uFalse;
  // For a call that ends at an application server the far end is the orig side of the last service
  // leg, as there is no O-leg to wait for.
  if (pCTX->mFlags.mIsTermToAS) {
    if (pCTX->mLegID[LEG_TYPE_term] != 0) {
      QALM_CALL_LOG(DEB0, fn, pCTX, "%s have active leg", "T-Leg");
      return uFalse;
    }
    const uint32_t L = qalmCallIfcCnt(pCTX);
    if (L > 0 && pCTX->mIFCSet.mLegs[L - 1].mLegID[LEG_TYPE_orig] != 0) {
      QALM_CALL_LOG(DEB0, fn, pCTX, "AS(%u) leg have active leg", L - 1);
      return uFalse;
    }
  } else {
    for (uint32_t side = 0; side < 2; side++) {
      if (pCTX->mLegID[side] == 0) continue;
      QALM_CALL_LOG(DEB0, fn, pCTX, "%s have active leg",
                    side == LEG_TYPE_term ? "T-Leg" : "O-Leg");
      return uFalse;
    }
  }
  QALM_CALL_LOG(DEB0, fn, pCTX, "all leg terminated");
  return uTrue;
}

// Returns zero for an invalid id as well as for an empty slot, so zero cannot tell a leg not yet
// in use from an error.
SipCallId qalmCallGetCallId(BcmSCallCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmCallGetCallId";
  if (qalmCallNullCtx(fn, pCTX)) return 0;
  if (legID.value == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "legID.value");
    return 0;
  }
  if (legID.mType != bcmLeg_physical && legID.mType != bcmLeg_service) {
    QALM_CALL_LOG(MIN, fn, pCTX, "unknown type(%u)", static_cast<unsigned>(legID.mType));
    return 0;
  }
  if (!qalmCallLegInRange(fn, pCTX, legID)) return 0;
  // The array bound alone is not enough: a service leg beyond the count in use could still show
  // the call id an ended leg left behind.
  if (legID.mType == bcmLeg_service && legID.mID >= qalmCallIfcCnt(pCTX)) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid legID(%u) ID(%u) >= max(%u)", legID.value,
                  static_cast<unsigned>(legID.mID), qalmCallIfcCnt(pCTX));
    return 0;
  }
  // The lookup cannot return null here, because type, side and index were checked above.
  const SipCallId c = *qalmCallSlotOf(fn, pCTX, legID);
  if (c == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "BcmLegID(%x) have no callId", legID.value);
    return 0;
  }
  QALM_CALL_LOG(DEB3, fn, pCTX, "BcmLegID(%x) have callId(%lx:%lu)", legID.value,
                static_cast<unsigned long>(c), static_cast<unsigned long>(c));
  return c;
}

// ---- iFC legs

BcmLegID qalmCallAssignIFC(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallAssignIFC";
  BcmLegID none;
  none.value = 0;
  if (qalmCallNullCtx(fn, pCTX)) return none;
  const uint32_t n = pCTX->mIFCSet.mLegCnt;
  // Legs are handed out in order and the count is the next free index. When the array is full the
  // returned id has value 0, which must be checked before use.
  if (n >= BCM_MAX_IFC_LEG) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot assign more IFC leg. max(%u)", BCM_MAX_IFC_LEG);
    return none;
  }
  // Only the used flag and the index are set. The server's data and the calls are for the caller
  // to fill in, the calls through qalmCallSaveLeg.
  pCTX->mIFCSet.mLegs[n].mFlags.mIsUsed = 1;
  pCTX->mIFCSet.mLegs[n].mID = n;
  pCTX->mIFCSet.mLegCnt = n + 1;
  return qalmCallMakeLegID(bcmLeg_service, LEG_TYPE_orig, n);
}

// Unlike qalmCallGetCallId this goes by the leg's used flag and not by the count, and it looks at
// neither side's call, so a leg just assigned is found before it has one.
BcmIFCLeg *qalmCallGetIFC(BcmSCallCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmCallGetIFC";
  if (qalmCallNullCtx(fn, pCTX)) return nullptr;
  if (legID.mType != bcmLeg_service) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid type(%u)", static_cast<unsigned>(legID.mType));
    return nullptr;
  }
  if (legID.mID >= BCM_MAX_IFC_LEG) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid legID(%u) > max(%u)", static_cast<unsigned>(legID.mID),
                  BCM_MAX_IFC_LEG);
    return nullptr;
  }
  BcmIFCLeg *leg = &pCTX->mIFCSet.mLegs[legID.mID];
  if (!leg->mFlags.mIsUsed) {
    QALM_CALL_LOG(MIN, fn, pCTX, "legID(%x) is not used", legID.value);
    return nullptr;
  }
  return leg;
}

// Ends the call of the side named and takes the leg out of use. The leg must be the last one: with
// legs 0 to 2, ending leg 2 lowers the count to 2, and qalmCallAssignIFC hands out index 2 again.
// The chain in qalmCallGetOppLegID relies on indexes without gaps.
void qalmCallTermIFC(BcmSCallCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmCallTermIFC";
  if (qalmCallNullCtx(fn, pCTX)) return;
  if (legID.mType != bcmLeg_service || !qalmCallLegInRange(fn, pCTX, legID)) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid legID(%x)", legID.value);
    return;
  }
  BcmIFCLeg &leg = pCTX->mIFCSet.mLegs[legID.mID];
  const SipCallId c = leg.mLegID[legID.mLeg];
  // A side without a call changes nothing, so a repeated call for the same side does not lower the
  // count twice.
  if (c == 0) return;
  const SipRtn rc = sipCallTerm(c);
  if (rc != sipRtn_OK)
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallTerm(%lx) fail. err(%u:%s)", static_cast<unsigned long>(c),
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
  // The count is unsigned, and going below zero would turn it into a huge one.
  if (pCTX->mIFCSet.mLegCnt > 0) pCTX->mIFCSet.mLegCnt--;
  leg.mLegID[legID.mLeg] = 0;
  leg.mFlags.mIsUsed = 0;
}

// Indexes start at 0, so with three legs the last has mID 2. With no legs the result is uFalse for
// every id.
Boolean qalmCallIsLastIFC(BcmSCallCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmCallIsLastIFC";
  if (qalmCallNullCtx(fn, pCTX)) return uFalse;
  if (legID.mType != bcmLeg_service) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid type(%u)", static_cast<unsigned>(legID.mType));
    return uFalse;
  }
  return static_cast<uint32_t>(legID.mID) + 1 == pCTX->mIFCSet.mLegCnt ? uTrue : uFalse;
}

// ---- fork legs

Boolean qalmCallAssignForkLeg(BcmSCallCTX *pCTX, uint64_t regID) {
  const char *fn = "qalmCallAssignForkLeg";
  if (qalmCallNullCtx(fn, pCTX)) return uFalse;
  // Adds a branch for one registration at the end of the set. It has no call yet, and its zero
  // slot is passed over by the walks until qalmCallSaveLeg fills it under a forked leg id with
  // this index.
  const uint32_t n = pCTX->mForkSet.mLegCnt;
  if (n >= BCM_MAX_FORK_LEG) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Fork set is full. max(%u)", BCM_MAX_FORK_LEG);
    return uFalse;
  }
  pCTX->mForkSet.mLegs[n].mRegID = regID;
  pCTX->mForkSet.mLegs[n].mID = n;
  pCTX->mForkSet.mLegCnt = n + 1;
  QALM_CALL_LOG(DEB3, fn, pCTX, "Assign Fork Leg(%u) OK. regID(%lx)", n,
                static_cast<unsigned long>(regID));
  return uTrue;
}
