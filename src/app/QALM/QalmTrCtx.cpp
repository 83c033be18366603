// Transaction contexts: creation, look-up and release, the served user's registration, the
// application-server legs, the legs' transactions and the chain that relays between them, the
// saved request and the charging ids.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QALM/FeatPref.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmTrInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

unsigned long trCtxUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Returns true for the bad case, so a caller can log and leave in one line; name is the text shown
// for the missing pointer.
bool trCtxIsNull(const char *fn, const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(APP, MIN, "<%s> : %s is null", fn, name);
  return true;
}

// The slot of a leg id's transaction, null (logged) for a leg that has none: an unknown type,
// a side other than term and orig, or an application-server leg past the five.
SipTrsId *trCtxLegSlot(const char *fn, BcmSTrCTX *pCTX, BcmLegID legID) {
  // The side indexes a two-entry array in both cases below, so it is checked before the type is
  // looked at.
  if (legID.mLeg > LEG_TYPE_orig) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid leg side(%u) legID(%x)", legID.mLeg, legID.value);
    return nullptr;
  }
  switch (legID.mType) {
    case bcmLeg_physical:
      return &pCTX->mLegID[legID.mLeg];
    case bcmLeg_service:
      // The bound is the size of the table, not mLegCnt: a slot past the current count can still
      // be stored or cleared here, while qalmTrGetTrsId refuses such a leg.
      if (legID.mID >= BCM_MAX_IFC_LEG) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid legID(%u) > max(%u)", legID.mID,
                     BCM_MAX_IFC_LEG);
        return nullptr;
      }
      return &pCTX->mIFCSet.mLegs[legID.mID].mLegID[legID.mLeg];
    default:
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Unknown type(%u)", legID.mType);
      return nullptr;
  }
}

// Ends a transaction gently, by force when that is refused.
void trCtxTermTrs(const char *fn, BcmSTrCTX *pCTX, SipTrsId trsId) {
  SipEntity *e = qalmTrSipEntity();
  SipRtn rc = sipTermTrs(e, trsId, uFalse);
  if (rc == sipRtn_OK) return;
  qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipTrsTerm(%lx) fail. err(%u:%s). try again", trCtxUl(trsId),
               static_cast<unsigned>(rc), STR_SipRtn(rc));
  // The result of the forced end is not looked at: qalmTrTermLeg has already emptied the slot, so
  // there is nothing left to try again with.
  sipTermTrs(e, trsId, uTrue);
}

}  // namespace

// Null as long as the context store does not exist; callers test for it and treat it like a failed
// look-up.
BcmSTrCtxMgr *qalmTrCtxMgr() {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  return s == nullptr ? nullptr : s->mTrMgr;
}

BcmSRestCtxMgr *qalmTrRestMgr() {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  return s == nullptr ? nullptr : s->mRestMgr;
}

SipEntity *qalmTrSipEntity() {
  return DidUror::sInstance == nullptr ? nullptr : DidUror::sInstance->mSipEntity;
}

// 0 stands in when the process frame does not exist; the value becomes part of every context id
// made by qalmTrAssignNew.
uint8_t qalmTrMyInstId() { return DidUror::sInstance == nullptr ? 0 : DidUror::sInstance->mInstID; }

void qalmTrLogCtx(unsigned lev, const char *fn, const BcmSTrCTX *pCTX, const char *fmt, ...) {
  // The level is a bit tested against the log mask, and the APP bit must be set as well. Testing
  // both before formatting spares dropped lines the cost of vsnprintf.
  if ((g_logLev & lev) == 0 || (g_procMask & ulog::APP) == 0) {
    uLogDropped();
    return;
  }
  // A longer text is cut to 1023 characters and still terminated.
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  if (pCTX == nullptr) {
    uLogGen(lev, __FILE_NAME__, __LINE__, "<%s> : %s", fn, text);
    return;
  }
  // The file name and line number logged are those of this function, not of the caller, so fn is
  // what tells where a line came from.
  uLogGen(lev, __FILE_NAME__, __LINE__, "<%s> : BcsmId(%lx) O-Leg(%lx) T-Leg(%lx) RegID(%lu) %s",
          fn, trCtxUl(pCTX->mBcsm.mCtxId), trCtxUl(pCTX->mLegID[LEG_TYPE_orig]),
          trCtxUl(pCTX->mLegID[LEG_TYPE_term]), trCtxUl(pCTX->mRegID), text);
}

// ---- context life

BcmSTrCTX *qalmTrAssignNew(B_bcsmType type, uint64_t, SipMsgId msgId, SipTpInfo *pTp,
                           B_bcsmDir dir) {
  const char *fn = "qalmTrAssignNew";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The transport info is needed twice below, for the cluster id and for the copy kept in the
  // context, so nothing is taken from the table without it.
  if (trCtxIsNull(fn, pTp, "pTp")) return nullptr;
  BcmSTrCtxMgr *mgr = qalmTrCtxMgr();
  int32_t uid = 0;
  BcmSTrCTX *pCTX = nullptr;
  if (mgr == nullptr || mgr->mPreSet(&uid, &pCTX, nullptr, nullptr) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : TrCtxMgr->mPreSet(%u) fail. err(%s)", fn, static_cast<unsigned>(uid),
         mgr == nullptr ? "no transaction table" : errorData.string);
    return nullptr;
  }
  // A reused slot can still hold fields of an earlier transaction. Zero is what the other
  // functions read as no leg, no registration and no saved message, so the wipe must come before
  // the first field is set.
  memset(static_cast<void *>(pCTX), 0, sizeof(*pCTX));
  // The id combines type, cluster, instance and table index. qalmTrFindCTX gets the index back out
  // of it and then compares the whole id.
  pCTX->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(type, pTp->mClusterId, qalmTrMyInstId(), uid);
  // Any direction other than originate starts at the terminating null point.
  const B_bcsmPic pic = dir == BCSM_DIR_originate ? BCSM_PIC_O_Null : BCSM_PIC_T_Null;
  if (bcmBcsmInitCtx(&pCTX->mBcsm, dir, pic) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmBcsmInitCtx(%s,%s) fail", fn, STR_B_bcsmDir(dir), STR_B_bcsmPic(pic));
    // The slot is given back directly instead of through qalmTrTermCTX, because at this point the
    // context has no saved message, leg or kept Request-URI to let go.
    mgr->mReset(uid);
    return nullptr;
  }
  // 0 is a valid iFC priority and is what the memset left here, so the field starts at -1 instead.
  pCTX->mIFCSet.mResp.mPriority = -1;
  // Copied by value: the receive handler passes the address of its own parameter, which is gone
  // once the handler returns.
  pCTX->mTpInfo = *pTp;
  // Filed under the context id, so it must follow the making of the id. qalmTrIsSameReqURI
  // compares against it later and qalmTrTermCTX drops it.
  qalmUtilKeepArrivedReqUri(pCTX->mBcsm.mCtxId, msgId);
  qalmTrLogCtx(ulog::INFO, fn, pCTX, "new Assigned OK");
  ULOG(APP, DEB1, "<%s> end", fn);
  return pCTX;
}

// Asked by trCbNewCtx after qalmTrAssignNew failed, to choose 503 with Retry-After over a plain
// 500. A missing table counts as not full.
Boolean qalmTrPoolFull() {
  BcmSTrCtxMgr *mgr = qalmTrCtxMgr();
  return mgr != nullptr && mgr->mGetHoldEntryNum() >= mgr->mMaxBucketNum ? uTrue : uFalse;
}

// Looks the slot up by the index inside the id alone, then checks the id as a whole. The null
// answer is an ordinary result here: events and responses can arrive for a context that has
// already been released.
BcmSTrCTX *qalmTrFindCTX(BcmBcsmId bcsmId) {
  const char *fn = "qalmTrFindCTX";
  BcmSTrCtxMgr *mgr = qalmTrCtxMgr();
  const int32_t uid = bcmUtilGetUId(bcsmId);
  BcmSTrCTX *pCTX = nullptr;
  if (mgr == nullptr || mgr->mFind(uid, &pCTX, nullptr) != uTrue || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : TrCtxMgr->mFind(%u) fail. err(%s)", fn, static_cast<unsigned>(uid),
         mgr == nullptr ? "no transaction table" : errorData.string);
    return nullptr;
  }
  // The index alone would also match an id with another type, cluster or instance in it; such an
  // id names a different context and is refused.
  if (pCTX->mBcsm.mCtxId != bcsmId) {
    ULOG(APP, MIN, "<%s> : BcmBcsmID(%lx:%lu) is not input(%lx:%lu)", fn,
         trCtxUl(pCTX->mBcsm.mCtxId), trCtxUl(pCTX->mBcsm.mCtxId), trCtxUl(bcsmId),
         trCtxUl(bcsmId));
    return nullptr;
  }
  return pCTX;
}

// Gives back what the context holds and then its table slot. The context's own T-Leg and O-Leg are
// not ended here, that is the work of qalmTrTermLeg; server legs that still have a transaction
// are. The pointer must not be used after the call.
void qalmTrTermCTX(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrTermCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (trCtxIsNull(fn, pCTX, "pCTX")) return;
  // Needs the context id, so it runs before the id is cleared at the end.
  qalmUtilForgetArrivedReqUri(pCTX->mBcsm.mCtxId);
  // Timers go before the slot is given back, as the slot may belong to another transaction
  // afterwards.
  bcmBcsmCancelTimer(&pCTX->mBcsm, BCSM_TIMER_Unspecfied);
  // The saved message is a copy made by qalmTrSaveMsg and owned by the context. The id is zeroed
  // even when the delete fails, so the same message is not deleted twice.
  if (pCTX->mSaveMsg != 0) {
    SipRtn rc = sipMsgDelete(pCTX->mSaveMsg);
    if (rc != sipRtn_OK)
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipMsgDelete(%lu) fail. err(%u:%s)",
                   trCtxUl(pCTX->mSaveMsg), static_cast<unsigned>(rc), STR_SipRtn(rc));
    else
      qalmTrLogCtx(ulog::DEB0, fn, pCTX, "saved msg(%lu) is deleted", trCtxUl(pCTX->mSaveMsg));
    pCTX->mSaveMsg = 0;
  }
  SipEntity *e = qalmTrSipEntity();
  // The count is capped at the table size so the loop below cannot run past mLegs.
  const uint32_t cnt =
      pCTX->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? pCTX->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
  for (uint32_t i = 0; i < cnt; i++) {
    BcmIFCLeg4Tr &leg = pCTX->mIFCSet.mLegs[i];
    static const char *const kSide[] = {"LEG_TYPE_term", "LEG_TYPE_orig"};
    // Both sides of a server leg are looked at. A transaction found here was not released earlier,
    // which is why it is logged at MIN and ended by force straight away.
    for (uint32_t side = LEG_TYPE_term; side <= LEG_TYPE_orig; side++) {
      if (leg.mLegID[side] == 0) continue;
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "IFC Leg(%u) %s have callId(%lx)", i, kSide[side],
                   trCtxUl(leg.mLegID[side]));
      sipTermTrs(e, leg.mLegID[side], uTrue);
      leg.mLegID[side] = 0;
    }
  }
  // The registration is given up only when the flag marks it as restored. One that
  // qalmTrGetBindingInfo merely found is not this context's to end, although mRegID names it too.
  if (pCTX->mFlags.mIsRestored) qalmTermRestoredInfo(pCTX->mRegID);
  BcmSTrCtxMgr *mgr = qalmTrCtxMgr();
  const int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  if (mgr == nullptr || mgr->mReset(uid) != uTrue) {
    ULOG(APP, MIN, "<%s> : TrCtxMgr->mReset(%u:%u) fail. err(%s)", fn,
         static_cast<unsigned>(bcmUtilGetClustId(pCTX->mBcsm.mCtxId)), static_cast<unsigned>(uid),
         mgr == nullptr ? "no transaction table" : errorData.string);
    return;
  }
  pCTX->mBcsm.mCtxId = 0;
  ULOG(APP, DEB1, "<%s> end", fn);
}

void qalmTrReleaseCTX(BcmSTrCTX *pCTX) {
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return;
  }
  qalmTrTermCTX(pCTX);
}

// ---- the served user

namespace {

// The registered binding a request to a GRUU reaches, chosen as a call's fork set is (its
// instance's, RFC 5627 8.4.1); 0 when none. Only asked when the Request-URI has a gr parameter.
BcmBcsmId trGruuReg(const char *fn, SipMsgId msg, const BcmBcsmId *ids, uint32_t cnt) {
  // Static, so a call overwrites what the last one left and two calls must not overlap. The caller
  // gets a registration id by value, nothing that points in here.
  static SipRegBindInfo info[BCM_MAX_REG_ID];
  static TargetSet initial, gruu;
  // Both sets keep their content between calls, so the counts must go back to 0 first.
  memset(&initial, 0, sizeof(initial));
  memset(&gruu, 0, sizeof(gruu));
  for (uint32_t i = 0; i < cnt && initial.mCnt < BCM_MAX_REG_ID; i++) {
    const BcmSRegCTX *reg = qalmRegFindCTX(ids[i], uFalse, uFalse);
    // Targets are packed without gaps: with three ids of which the second is not registered, the
    // first lands at index 0, the third at index 1 and mCnt ends at 2.
    if (reg == nullptr || reg->mState != sipRegBindState_Registered) continue;
    // mCnt moves on only after the binding was read, so an entry that cannot be read is
    // overwritten by the next one.
    SipRegBindInfo &b = info[initial.mCnt];
    if (sipRegGetBindingInfo(reg->mBindId, &b) != sipRtn_OK) continue;
    b.mContact[sizeof(b.mContact) - 1] = '\0';
    Target &t = initial.mSets[initial.mCnt++];
    t.mUserPtr = ids[i];
    t.mContact = b.mContact;
    // A contact registered without a q value ranks as 1.0, the highest.
    t.mQ = (b.bit_mask & SipRegBindInfo_qval_present) != 0 ? b.mQval : 1.0f;
  }
  // Passed by address so that qalmGruuTargets can point it at another set; that is why the count
  // and the first target are read through it after the call.
  TargetSet *from = &initial;
  if (!qalmGruuTargets(fn, msg, &initial, &gruu, &from) || from->mCnt == 0) return 0;
  return from->mSets[0].mUserPtr;
}

}  // namespace

// Sets mRegID and mDomainID from a registered binding of the served user in mPUID. On uFalse both
// stay as they were, so a fresh context keeps mRegID at 0 and qalmTrIsRegistered then reports the
// user as unregistered.
Boolean qalmTrGetBindingInfo(BcmSTrCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmTrGetBindingInfo";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  BcmScscfCtxMgr *store = BcmScscfCtxMgr::sInstance;
  BcmRegIDList list;
  memset(&list, 0, sizeof(list));
  char puid[sizeof(pCTX->mPUID)];
  // The precision keeps the read inside the field even when mPUID fills it without a terminator.
  snprintf(puid, sizeof(puid), "%.*s", static_cast<int>(sizeof(puid) - 1), pCTX->mPUID);
  // No store, no entry and an empty list are treated alike, as a user who is not registered.
  if (store == nullptr || store->mFindRegByPUID(puid, &list, 0) != uTrue || list.mRegIDCnt == 0) {
    qalmTrLogCtx(ulog::INFO, fn, pCTX, "This user(%s) is unregistered state", puid);
    return uFalse;
  }
  // Capped so that neither path below reads past the id list.
  const uint32_t cnt = list.mRegIDCnt < BCM_MAX_REG_ID ? list.mRegIDCnt : BCM_MAX_REG_ID;
  char gr[65];
  // The Request-URI names the called user's GRUU: on the terminating side only.
  if (pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate && msgId != 0 &&
      bcmSipMsgStartLineGetEXT(msgId, "gr", sizeof(gr), gr) == uTrue) {
    // There is no fall-back to the loop below: a GRUU names one device of the user, so when that
    // device has no registered contact the answer is uFalse even if others are registered.
    const BcmBcsmId id = trGruuReg(fn, msgId, list.mRegIDList, cnt);
    const BcmSRegCTX *reg = id != 0 ? qalmRegFindCTX(id, uFalse, uFalse) : nullptr;
    if (reg == nullptr) {
      qalmTrLogCtx(ulog::INFO, fn, pCTX, "No contact of the GRUU(%s) is registered", puid);
      return uFalse;
    }
    pCTX->mRegID = id;
    pCTX->mDomainID = reg->mDomainID;
    return uTrue;
  }
  // The first registered binding in list order wins. If the first id has no context, the second is
  // not in the registered state and the third is, the third is taken.
  for (uint32_t i = 0; i < cnt; i++) {
    BcmSRegCTX *reg = qalmRegFindCTX(list.mRegIDList[i], uFalse, uFalse);
    if (reg == nullptr) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "PUID(%s) qalmRegFindCTX(%lu) (%u/%u) fail", puid,
                   trCtxUl(list.mRegIDList[i]), i, cnt);
      // An id without a context is logged and passed over, so one stale entry does not make the
      // user look unregistered.
      continue;
    }
    if (reg->mState != sipRegBindState_Registered) continue;
    pCTX->mRegID = list.mRegIDList[i];
    pCTX->mDomainID = reg->mDomainID;
    return uTrue;
  }
  return uFalse;
}

// Reads the result of an earlier look-up and does not search itself, so mRegID must have been set
// before, for example by qalmTrGetBindingInfo.
Boolean qalmTrIsRegistered(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrIsRegistered";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  if (pCTX->mRegID != 0) return uTrue;
  qalmTrLogCtx(ulog::INFO, fn, pCTX, "This user(%.*s) is unregistered state",
               static_cast<int>(sizeof(pCTX->mPUID) - 1), pCTX->mPUID);
  return uFalse;
}

// REFER counts along with SUBSCRIBE because it sets up an implicit subscription of its own (RFC
// 3515).
bool qalmTrIsSubscribing(const BcmSTrCTX *pCTX) {
  return pCTX != nullptr &&
         (pCTX->mMethod == sipMethod_SUBSCRIBE || pCTX->mMethod == sipMethod_REFER);
}

// uTrue means that the user may go on, not that he is barred. When the barring data cannot be read
// the answer is uFalse too, so the request is treated as barred.
Boolean qalmTrCheckBarring(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrCheckBarring";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  char puid[sizeof(pCTX->mPUID)];
  snprintf(puid, sizeof(puid), "%.*s", static_cast<int>(sizeof(puid) - 1), pCTX->mPUID);
  Boolean barred = uFalse;
  if (IfcGetBarringInfo(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), puid, &barred) != uTrue) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "IfcGetBarringInfo(%s) fail", puid);
    return uFalse;
  }
  if (barred == uTrue) {
    qalmTrLogCtx(ulog::INFO, fn, pCTX, "PUID(%s) is Barring", puid);
    return uFalse;
  }
  qalmTrLogCtx(ulog::DEB2, fn, pCTX, "PUID(%s) is not Barring", puid);
  return uTrue;
}

// ---- application-server legs

BcmLegID qalmTrAssignIFC(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrAssignIFC";
  // A zero value is the answer for no leg; callers test leg.value.
  BcmLegID none;
  none.value = 0;
  if (trCtxIsNull(fn, pCTX, "pCTX")) return none;
  BcmIFCSet4Tr &set = pCTX->mIFCSet;
  if (set.mLegCnt >= BCM_MAX_IFC_LEG) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cannot assign more IFC leg. max(%u)", BCM_MAX_IFC_LEG);
    return none;
  }
  // Legs are handed out in order and the count is the next free index: with two legs in use the
  // new one gets index 2 and the count becomes 3. qalmTrGetOppLegID relies on this order to find
  // neighbours in the chain.
  const uint32_t idx = set.mLegCnt;
  set.mLegs[idx].mFlags.mIsUsed = 1;
  set.mLegs[idx].mID = idx;
  set.mLegCnt++;
  // The orig side is returned because that is the side on which the request goes out to the
  // server; the term side is for the request the server sends back.
  BcmLegID leg = qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_orig, idx);
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "Assign IFC Leg(%x) OK count(%u)", leg.value, set.mLegCnt);
  return leg;
}

// The result points into the context and is good only as long as the context lives. A slot inside
// the table that is not in use gives null as well.
BcmIFCLeg4Tr *qalmTrGetIFC(BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrGetIFC";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return nullptr;
  if (legID.mType != bcmLeg_service) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid type(%u)", legID.mType);
    return nullptr;
  }
  if (legID.mID >= BCM_MAX_IFC_LEG) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid legID(%u) > max(%u)", legID.mID, BCM_MAX_IFC_LEG);
    return nullptr;
  }
  BcmIFCLeg4Tr *leg = &pCTX->mIFCSet.mLegs[legID.mID];
  if (!leg->mFlags.mIsUsed) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "legID(%x) is not used", legID.value);
    return nullptr;
  }
  return leg;
}

// Compares index plus one with the count: with two legs, index 1 is the last (1 + 1 = 2) and index
// 0 is not. Without any legs the answer is uFalse for every index.
Boolean qalmTrIsLastIFC(BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrIsLastIFC";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  if (legID.mType != bcmLeg_service) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid type(%u)", legID.mType);
    return uFalse;
  }
  return static_cast<uint32_t>(legID.mID) + 1u == pCTX->mIFCSet.mLegCnt ? uTrue : uFalse;
}

// Searches from the far end of the chain for a leg that has a transaction: the O-Leg, then the
// servers from last to first, then the T-Leg. A zero value means that none has one.
BcmLegID qalmTrGetLastLegID(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrGetLastLegID";
  BcmLegID leg;
  leg.value = 0;
  if (trCtxIsNull(fn, pCTX, "pCTX")) return leg;
  if (pCTX->mLegID[LEG_TYPE_orig] != 0) {
    leg = qalmTrOrigLegID();
  } else {
    const uint32_t cnt =
        pCTX->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? pCTX->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
    // Counts down on an unsigned index: a count of 2 visits 1 and 0. The test on leg.value ends
    // the loop at the first hit, and within one server the orig side goes before the term side.
    for (uint32_t i = cnt; i-- > 0 && leg.value == 0;) {
      const BcmIFCLeg4Tr &l = pCTX->mIFCSet.mLegs[i];
      if (l.mLegID[LEG_TYPE_orig] != 0)
        leg = qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_orig, i);
      else if (l.mLegID[LEG_TYPE_term] != 0)
        leg = qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_term, i);
    }
    // The T-Leg is taken only when nothing further along the chain has a transaction.
    if (leg.value == 0 && pCTX->mLegID[LEG_TYPE_term] != 0) leg = qalmTrTermLegID();
  }
  ULOG(APP, DEB3, "<%s> : LegID(%x)", fn, leg.value);
  return leg;
}

// Reads the session handling of the iFC that matched last. It has a meaning only while a server is
// being triggered, so outside of that the answer is uFalse, the same as for a session to be
// terminated.
Boolean qalmTrIsSessCont(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrIsSessCont";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  if (!pCTX->mFlags.mIsIfcTriggering) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "This call is not iFC triggering status");
    return uFalse;
  }
  const bool cont = pCTX->mIFCSet.mResp.mSessionInfo == IFC_SESS_CONTINUE;
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "Session %s", cont ? "Continue" : "Terminated");
  return cont ? uTrue : uFalse;
}

Boolean qalmTrIsSameReqURI(BcmSTrCTX *pCTX, SipMsgId msgId, const char *sent) {
  const char *fn = "qalmTrIsSameReqURI";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  const std::string uri = qalmUtilReqUriText(msgId);
  // A Request-URI that cannot be read counts as changed.
  if (uri.empty()) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Request-URI of msgId(%lu) not read", trCtxUl(msgId));
    return uFalse;
  }
  std::string arrived;
  // Either match is enough to count as unchanged. The URI kept by qalmTrAssignNew is found through
  // the context id, and mOrgReqURI is handed over with its size as it is a fixed-length field.
  const bool same = qalmUtilIsSentOrArrivedUri(uri, sent, pCTX->mBcsm.mCtxId, pCTX->mOrgReqURI,
                                               sizeof(pCTX->mOrgReqURI), &arrived);
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "Request-URI(%s:%s) is %s changed", uri.c_str(),
               arrived.c_str(), same ? "not" : "");
  return same ? uTrue : uFalse;
}

void qalmTrTermIFC(BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrTermIFC";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return;
  if (legID.mType != bcmLeg_service || legID.mID >= BCM_MAX_IFC_LEG || legID.mLeg > LEG_TYPE_orig) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid legID(%x)", legID.value);
    return;
  }
  BcmIFCLeg4Tr &leg = pCTX->mIFCSet.mLegs[legID.mID];
  // A side without a transaction is left alone, flag and count included, so a repeated call for
  // the same side changes nothing.
  if (leg.mLegID[legID.mLeg] == 0) return;
  sipTermTrs(qalmTrSipEntity(), leg.mLegID[legID.mLeg], uTrue);
  leg.mLegID[legID.mLeg] = 0;
  leg.mFlags.mIsUsed = 0;
  if (pCTX->mIFCSet.mLegCnt > 0) pCTX->mIFCSet.mLegCnt--;
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "Release legID(%x) cleared. count(%u)", legID.value,
               pCTX->mIFCSet.mLegCnt);
}

// ---- legs and their transactions

void qalmTrSaveLeg(BcmSTrCTX *pCTX, BcmLegID legID, SipTrsId trsId) {
  const char *fn = "qalmTrSaveLeg";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return;
  SipTrsId *slot = trCtxLegSlot(fn, pCTX, legID);
  if (slot == nullptr) return;
  // The user pointer carries the context id as a number, not an address. trCbOwnerOf turns it back
  // into a context through qalmTrFindCTX, so an event that comes after the release finds nothing
  // instead of following a dead pointer.
  SipRtn rc =
      sipTrsSetTrUserPtr(qalmTrSipEntity(), trsId,
                         reinterpret_cast<void *>(static_cast<uintptr_t>(pCTX->mBcsm.mCtxId)));
  if (rc != sipRtn_OK)
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipTrsSetTrUserPtr(%lx) fail. err(%u:%s)", trCtxUl(trsId),
                 static_cast<unsigned>(rc), STR_SipRtn(rc));
  *slot = trsId;
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "legID(%x) trsId(%lx) saved", legID.value, trCtxUl(trsId));
}

void qalmTrTermLeg(BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrTermLeg";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return;
  SipTrsId *slot = trCtxLegSlot(fn, pCTX, legID);
  if (slot == nullptr) return;
  // The slot is emptied before the stack is asked to end the transaction, so the leg counts as
  // gone for qalmTrIsTermAll and qalmTrGetLegID whatever the stack answers.
  const SipTrsId trsId = *slot;
  *slot = 0;
  if (trsId != 0) trCtxTermTrs(fn, pCTX, trsId);
}

SipTrsId qalmTrGetTrsId(BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrGetTrsId";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return 0;
  // Zero is what the leg functions return on failure, so their result can be passed in here
  // unchecked.
  if (legID.value == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "legID.value");
    return 0;
  }
  if (legID.mLeg > LEG_TYPE_orig) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid leg side(%u) legID(%x)", legID.mLeg, legID.value);
    return 0;
  }
  SipTrsId trsId = 0;
  switch (legID.mType) {
    case bcmLeg_physical:
      trsId = pCTX->mLegID[legID.mLeg];
      break;
    case bcmLeg_service:
      // Tested against the legs assigned as well as the table size: with one server in the chain,
      // index 1 is refused although the slot exists.
      if (legID.mID >= pCTX->mIFCSet.mLegCnt || legID.mID >= BCM_MAX_IFC_LEG) {
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid legID(%u) ID(%u) >= max(%u)", legID.value,
                     legID.mID, pCTX->mIFCSet.mLegCnt);
        return 0;
      }
      trsId = pCTX->mIFCSet.mLegs[legID.mID].mLegID[legID.mLeg];
      break;
    default:
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "unknown type(%u)", legID.mType);
      return 0;
  }
  // A valid leg without a transaction gives 0 just like an invalid one; the log line is what tells
  // them apart.
  if (trsId == 0) qalmTrLogCtx(ulog::MIN, fn, pCTX, "BcmLegID(%x) have no trsId", legID.value);
  return trsId;
}

BcmLegID qalmTrGetLegID(BcmSTrCTX *pCTX, SipTrsId trsId) {
  const char *fn = "qalmTrGetLegID";
  BcmLegID leg;
  leg.value = 0;
  if (trCtxIsNull(fn, pCTX, "pCTX")) return leg;
  // Empty slots hold 0, so a search for 0 would match the first leg without a transaction and name
  // it as the owner.
  if (trsId != 0) {
    if (pCTX->mLegID[LEG_TYPE_term] == trsId) return qalmTrTermLegID();
    if (pCTX->mLegID[LEG_TYPE_orig] == trsId) return qalmTrOrigLegID();
    const uint32_t cnt =
        pCTX->mIFCSet.mLegCnt < BCM_MAX_IFC_LEG ? pCTX->mIFCSet.mLegCnt : BCM_MAX_IFC_LEG;
    for (uint32_t i = 0; i < cnt; i++) {
      const BcmIFCLeg4Tr &l = pCTX->mIFCSet.mLegs[i];
      if (l.mLegID[LEG_TYPE_term] == trsId) return qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_term, i);
      if (l.mLegID[LEG_TYPE_orig] == trsId) return qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_orig, i);
    }
  }
  qalmTrLogCtx(ulog::MIN, fn, pCTX, "have no legID. sipTrsId(%lu)", trCtxUl(trsId));
  return leg;
}

// Walks one step along the chain that relays the request. With two servers the pairs are T-Leg and
// server 0 orig, server 0 term and server 1 orig, server 1 term and O-Leg; without servers T-Leg
// and O-Leg face each other. It works on indices alone and does not check that the opposite leg
// has a transaction.
BcmLegID qalmTrGetOppLegID(BcmSTrCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmTrGetOppLegID";
  BcmLegID opp;
  opp.value = 0;
  if (trCtxIsNull(fn, pCTX, "pCTX")) return opp;
  const uint32_t cnt = pCTX->mIFCSet.mLegCnt;
  if (legID.mLeg > LEG_TYPE_orig) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "invalid leg side(%u) legID(%x)", legID.mLeg, legID.value);
    return opp;
  }
  switch (legID.mType) {
    case bcmLeg_physical:
      // The T-Leg faces the first server and the O-Leg the last one; with no server they face each
      // other.
      if (legID.mLeg == LEG_TYPE_term)
        opp = cnt > 0 ? qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_orig, 0) : qalmTrOrigLegID();
      else
        opp = cnt > 0 ? qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_term, cnt - 1) : qalmTrTermLegID();
      break;
    case bcmLeg_service:
      // An orig side faces the leg before it, a term side the leg after it. With a count of 2,
      // orig of index 1 gives term of index 0, and term of index 1 gives the O-Leg since 1 + 1
      // equals the count.
      if (legID.mLeg == LEG_TYPE_orig)
        opp = legID.mID > 0 ? qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_term, legID.mID - 1)
                            : qalmTrTermLegID();
      else
        opp = static_cast<uint32_t>(legID.mID) + 1u == cnt
                  ? qalmTrOrigLegID()
                  : qalmTrMakeLeg(bcmLeg_service, LEG_TYPE_orig, legID.mID + 1);
      break;
    default:
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Unknown type(%u)", legID.mType);
      break;
  }
  return opp;
}

// Goes from transaction to leg, to opposite leg, to its transaction; 0 when a step fails. With one
// server, a response on the O-Leg is matched to the server's term side, and one on the server's
// orig side to the T-Leg.
SipTrsId qalmTrGetOppTrsId(BcmSTrCTX *pCTX, SipTrsId trsId) {
  const char *fn = "qalmTrGetOppTrsId";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return 0;
  BcmLegID leg = qalmTrGetLegID(pCTX, trsId);
  if (leg.value == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmTrGetLegID(%lx) fail", trCtxUl(trsId));
    return 0;
  }
  BcmLegID opp = qalmTrGetOppLegID(pCTX, leg);
  if (opp.value == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmTrGetOppLegID(%x) fail", leg.value);
    return 0;
  }
  SipTrsId oppTrs = qalmTrGetTrsId(pCTX, opp);
  if (oppTrs == 0) qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmTrGetTrsId(%x) fail", opp.value);
  return oppTrs;
}

// Tells whether the two ends of the relay are finished: the T-Leg and the one leg the request last
// went out on. Legs of servers earlier in the chain are not looked at; qalmTrTermCTX ends those
// that are left.
Boolean qalmTrIsTermAll(BcmSTrCTX *pCTX) {
  const char *fn = "qalmTrIsTermAll";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  if (pCTX->mLegID[LEG_TYPE_term] != 0) {
    qalmTrLogCtx(ulog::DEB0, fn, pCTX, "%s have active leg", "LEG_TYPE_term");
    return uFalse;
  }
  // With this flag set the far end is the orig side of the last server and the O-Leg is not asked
  // about.
  if (pCTX->mFlags.mIsTermToAS) {
    const uint32_t cnt = pCTX->mIFCSet.mLegCnt;
    if (cnt > 0 && cnt <= BCM_MAX_IFC_LEG &&
        pCTX->mIFCSet.mLegs[cnt - 1].mLegID[LEG_TYPE_orig] != 0) {
      qalmTrLogCtx(ulog::DEB0, fn, pCTX, "AS(%u) leg have active leg", cnt - 1);
      return uFalse;
    }
  } else if (pCTX->mLegID[LEG_TYPE_orig] != 0) {
    qalmTrLogCtx(ulog::DEB0, fn, pCTX, "%s have active leg", "LEG_TYPE_orig");
    return uFalse;
  }
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "all leg terminated");
  return uTrue;
}

// ---- saved request and charging ids

void qalmTrSaveMsg(BcmSTrCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmTrSaveMsg";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return;
  if (msgId == 0) {
    // Nothing to copy: the copy held stays.
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return;
  }
  // The context owns one copy at a time, so the old one goes first. If the new copy then fails,
  // the context holds none and mSaveMsg stays 0.
  if (pCTX->mSaveMsg != 0) {
    SipRtn rc = sipMsgDelete(pCTX->mSaveMsg);
    if (rc != sipRtn_OK)
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipMsgDelete(%lu) fail. err(%u:%s)",
                   trCtxUl(pCTX->mSaveMsg), static_cast<unsigned>(rc), STR_SipRtn(rc));
    pCTX->mSaveMsg = 0;
  }
  SipMsgId copy = 0;
  SipRtn rc = sipMsgCopy(msgId, &copy);
  if (rc != sipRtn_OK) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "sipMsgCopy(%lu) fail. err(%u:%s)", trCtxUl(msgId),
                 static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  // A retransmission of a request refused and let go stays one in the copy the checks read,
  // with its first answer.
  if (sipMsgIsRepeat(msgId) == uTrue)
    sipMsgSetRepeat(copy, sipMsgRepeatStatus(msgId), sipMsgIsCountRepeat(msgId));
  // From here on the context owns the copy; qalmTrTermCTX or the next call of this function
  // deletes it.
  pCTX->mSaveMsg = copy;
}

Boolean qalmTrSaveICID(BcmSTrCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmTrSaveICID";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  // Fills the icid and the charging addresses straight into the context; the null arguments are
  // parts of the header not wanted here.
  if (bcmSipMsgGetPChrgVector(msgId, pCTX->mICID, nullptr, nullptr, nullptr, pCTX->mCha) != uTrue) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSipMsgGetPChrgVector(%lu) ICID fail", trCtxUl(msgId));
    return uFalse;
  }
  // Both fields are terminated by hand, so a value that fills its field can still be read as text
  // below.
  pCTX->mICID[sizeof(pCTX->mICID) - 1] = '\0';
  pCTX->mCha[sizeof(pCTX->mCha) - 1] = '\0';
  // A request that came without an icid gets a new one, written into the request as well as the
  // context. trCbNewCtx calls this before qalmTrSaveMsg, so the saved copy carries the same icid.
  if (pCTX->mICID[0] == '\0') {
    bcmUtilGenerateICID(pCTX->mICID, pCTX->mBcsm.mCtxId);
    if (bcmSipMsgSetPChrgVector(msgId, pCTX->mICID, nullptr, nullptr, nullptr, nullptr) != uTrue) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "bcmSipMsgSetPChrgVector(%lu,%s) fail", trCtxUl(msgId),
                   pCTX->mICID);
      // The generated icid stays in the context although the request could not take it.
      return uFalse;
    }
  }
  qalmTrLogCtx(ulog::DEB0, fn, pCTX, "save ICID(%s) Cha(%s)OK", pCTX->mICID, pCTX->mCha);
  return uTrue;
}

// Keeps the orig-ioi of a message with the server leg and side it belongs to. A message without
// one is logged and still gives uTrue; uFalse stands for zero arguments or a leg that cannot be
// used.
Boolean qalmTrSaveIOI(BcmSTrCTX *pCTX, BcmLegID legId, SipMsgId msgId) {
  const char *fn = "qalmTrSaveIOI";
  if (trCtxIsNull(fn, pCTX, "pCTX")) return uFalse;
  if (legId.value == 0 || msgId == 0) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "legId(%x) msgId(%lu) is zero", legId.value, trCtxUl(msgId));
    return uFalse;
  }
  // Refuses the T-Leg and O-Leg as well as unused slots, since the orig-ioi is stored per server
  // leg.
  BcmIFCLeg4Tr *leg = qalmTrGetIFC(pCTX, legId);
  if (leg == nullptr || legId.mLeg > LEG_TYPE_orig) return uFalse;
  if (bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, leg->mOrigIOI[legId.mLeg], nullptr,
                              nullptr) != uTrue)
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Get type 3 orig-ioi fail");
  return uTrue;
}
