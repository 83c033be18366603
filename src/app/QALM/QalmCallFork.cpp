// Forking a terminating call to the user's registered contacts: the fork set ordered by the
// caller's preferences (or by q alone), the forking mode, one INVITE per leg, the answering leg
// made the O-leg and the others cancelled. Counts read from the shared record are held to the
// five legs before any walk; contact texts are read within their fields.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/QALM/FeatPref.h"
#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

constexpr uint32_t kQalmForkMax = BCM_MAX_FORK_LEG;
// The constructTarget overloads append to mSets without testing for room: their loops stop at
// kQalmForkMax, so this equality is what keeps mCnt within the target array.
static_assert(kQalmForkMax == kFpTargetMax, "a target per fork leg");

unsigned long qalmForkUl(uint64_t v) { return static_cast<unsigned long>(v); }

// One binding per fork leg, kept for the life of the process; targets point into it.
SipRegBindInfo *g_qalmForkBindCache = nullptr;

// Allocates the cache on first need. After a failed calloc the pointer stays null, so the next
// call tries again, and constructTarget meanwhile hands back an empty set.
bool qalmForkCache() {
  if (g_qalmForkBindCache != nullptr) return true;
  g_qalmForkBindCache = static_cast<SipRegBindInfo *>(calloc(kQalmForkMax, sizeof(SipRegBindInfo)));
  if (g_qalmForkBindCache != nullptr) return true;
  ULOG(APP, CRIT, "<%s> : malloc(%u*%u) fail", "constructTarget",
       static_cast<unsigned>(sizeof(SipRegBindInfo)), kQalmForkMax);
  return false;
}

// The leg count that bounds the walks in the look-up and cancel functions: a stored count of 7
// gives 5, so no index runs past mLegs.
uint32_t qalmForkCnt(const BcmSCallCTX *pCTX) {
  return pCTX->mForkSet.mLegCnt < kQalmForkMax ? pCTX->mForkSet.mLegCnt : kQalmForkMax;
}

// Names the O-leg proper. A fork's own leg id is built with its slot number and a last argument of
// true instead, and qalmCallDetOrigLeg moves a call from the one to the other. Without g_QalmVar
// the id is built on the spot.
const BcmLegID qalmForkOrigLeg() {
  return g_QalmVar != nullptr ? g_QalmVar->mOrigLegID
                              : qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, 0);
}

// flags is the whole flag word as it stands after the change, so callers assign the bit first and
// log second.
void qalmForkFlagLog(const char *fn, const char *name, bool set, uint32_t flags) {
  if (set)
    ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, name, flags);
  else
    ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, name, flags);
}

// The binding's Path list, one Route value an entry: the dialog layer keeps each entry of a
// route set on its own (RFC 3327 5.3).
void qalmForkAddRoute(const char *fn, BcmSCallCTX *pCTX, SipMsgId msgId, const char *path,
                      size_t fieldLen) {
  // The path field may be full with no terminator, so its length is bounded by fieldLen, and both
  // the header call and the log use that length. A failure is logged and the INVITE goes on
  // without these routes.
  const size_t len = strnlen(path, fieldLen);
  const SipRtn rc = sipMsgAddHdrList(msgId, "Route", path, len, uFalse);
  if (rc != sipRtn_OK)
    QALM_CALL_LOG(MIN, fn, pCTX, "Add %s(%.*s) fail. err(%u:%s)", "Route", static_cast<int>(len),
                  path, static_cast<unsigned>(rc), STR_SipRtn(rc));
}

}  // namespace

// Builds one target per fork leg whose registration and binding can both be read. The targets'
// contact pointers lead into the shared cache, so a set built here is good only until the next
// call overwrites it. A leg that fails is skipped, and the others still count.
void constructTarget(TargetSet *pTarget, BcmForkSet *pFSet) {
  const char *fn = "constructTarget";
  if (pTarget == nullptr || pFSet == nullptr) return;
  pTarget->mCnt = 0;
  if (!qalmForkCache()) return;
  // A count above the maximum yields an empty set here rather than a shortened one.
  if (pFSet->mLegCnt > kQalmForkMax) {
    ULOG(APP, MIN, "<%s> : too many Fork set count(%u)", fn, pFSet->mLegCnt);
    return;
  }
  for (uint32_t j = 0; j < pFSet->mLegCnt; j++) {
    const uint64_t regID = pFSet->mLegs[j].mRegID;
    BcmSRegCTX *reg = qalmRegFindCTX(regID, uFalse, uFalse);
    if (reg == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx) fail", fn, qalmForkUl(regID));
      continue;
    }
    // The cache slot follows the leg index j, not the target count. With three legs of which the
    // second fails, targets 0 and 1 point into slots 0 and 2, and no slot is used by two targets.
    SipRegBindInfo &b = g_qalmForkBindCache[j];
    const SipRtn rc = sipRegGetBindingInfo(reg->mBindId, &b);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : Cannot get bindingInfo(%lx) fail. err(%u:%s)", fn,
           qalmForkUl(reg->mBindId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      continue;
    }
    // The target keeps a bare pointer to this text, so it must end inside the field; a contact
    // that fills the field loses its last byte.
    b.mContact[sizeof(b.mContact) - 1] = '\0';
    Target &t = pTarget->mSets[pTarget->mCnt++];
    t.mUserPtr = regID;
    t.mContact = b.mContact;
    // A binding without a q value counts as 1.0, the highest preference: next to a contact with q
    // 0.5 it is the preferred one.
    t.mQ = (b.bit_mask & SipRegBindInfo_qval_present) != 0 ? b.mQval : 1.0f;
  }
}

// The same for a restored user, whose contacts come from the restoration record instead of the
// registrations. The targets point straight into that record, so it must stay in place while the
// set is in use. Entries that are unterminated or cannot be decoded are left out.
void constructTarget(TargetSet *pTarget, uint64_t restId) {
  const char *fn = "constructTarget";
  if (pTarget == nullptr) return;
  pTarget->mCnt = 0;
  BcmSRestCTX *rest = qalmFindRestoredCTX(restId);
  if (rest == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmFindRestoredCTX(%lx) fail", fn, qalmForkUl(restId));
    return;
  }
  const uint32_t cnt = rest->mRestorInfoCnt < kQalmForkMax ? rest->mRestorInfoCnt : kQalmForkMax;
  for (uint32_t d = 0; d < cnt; d++) {
    char *contact = rest->mRestorInfo[d].mContact;
    const size_t len = strnlen(contact, sizeof(rest->mRestorInfo[d].mContact));
    // Targets point at the text itself: one that fills its field unended is not used.
    if (len == sizeof(rest->mRestorInfo[d].mContact)) {
      ULOG(APP, MIN, "<%s> : contact(%u) not terminated", fn, d);
      continue;
    }
    SipContactValue cv;
    memset(&cv, 0, sizeof(cv));
    SipMsgHdrValue v{contact, static_cast<uint32_t>(len)};
    const SipRtn rc = sipMsgDecodePDU(v, sipMsgPDU_Contact, &cv, sizeof(cv));
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgDecodePDU(%s) contact fail, err(%u:%s)", fn, contact,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      continue;
    }
    Target &t = pTarget->mSets[pTarget->mCnt++];
    // The id carries the entry's index d in the record, not its place in the set. If entry 0 is
    // skipped, the first target still carries 1, so the entry can be found again by its id.
    t.mUserPtr = bcmUtilChgInstId(restId, static_cast<uint8_t>(d));
    t.mContact = contact;
    t.mQ = (cv.bit_mask & SipContactValue_q_present) != 0 ? cv.mQ : 1.0f;
  }
}

// Replaces the context's fork set with the same contacts in order of preference. It collects
// targets, narrows them when the request names a GRUU, sorts them, and only then rewrites the
// legs. An early return on failure leaves the old fork set as it was.
void qalmCallHndlFeatPref(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallHndlFeatPref";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  // Static, so the sets are shared by every call: they are cleared on entry, and the function must
  // not be entered again while it runs.
  static TargetSet initial, gruu, result;
  memset(&initial, 0, sizeof(initial));
  memset(&gruu, 0, sizeof(gruu));
  memset(&result, 0, sizeof(result));
  // What the ordering starts from: the GRUU's instance alone when the request names one.
  TargetSet *from = &initial;
  if (pCTX->mFlags.mIsRestored)
    constructTarget(&initial, pCTX->mRegID);
  else
    constructTarget(&initial, &pCTX->mForkSet);
  char text[kFpStrBuffLen];
  ULOG(APP, DEB0, "<%s> : initial set %s", fn, STR_TargetSet(&initial, text, sizeof(text)));
  if (!qalmGruuTargets(fn, pCTX->mSaveMsg, &initial, &gruu, &from)) return;
  const DidUror *u = DidUror::sInstance;
  // Caller preferences are weighed only when the service is switched on; otherwise q alone sets
  // the order. Both paths fill result, which the code below reads.
  if (u != nullptr && u->mSvcFeatPref == uTrue) {
    if (computeFeatPref(from, pCTX->mSaveMsg, &result) != uTrue) {
      ULOG(APP, MIN, "<%s> : compute feature preference. Fail", fn);
      return;
    }
  } else if (sortTargetByQ(from, &result) != uTrue) {
    ULOG(APP, MIN, "<%s> : sorting targset set by Q value. Fail", fn);
    return;
  }
  ULOG(APP, DEB0, "<%s> : result set %s", fn, STR_TargetSet(&result, text, sizeof(text)));
  const uint32_t n = result.mCnt < kQalmForkMax ? result.mCnt : kQalmForkMax;
  // The old legs may be dropped now because result already holds their ids. The count restarts at
  // 0, and legs are assigned in sorted order, so the preferred contact is tried as the first leg.
  pCTX->mForkSet.mLegCnt = 0;
  for (uint32_t i = 0; i < n; i++) qalmCallAssignForkLeg(pCTX, result.mSets[i].mUserPtr);
  // With no leg left there is nobody to ring, so the call is no longer treated as one to a
  // registered user.
  if (pCTX->mForkSet.mLegCnt == 0) {
    pCTX->mFlags.mIsRegistered = 0;
    qalmForkFlagLog(fn, "IsRegistered", false, pCTX->mFlags.value);
  }
}

// Returns false only when a gr parameter is present and its search fails, which makes the caller
// give up the reordering. With the service off or no gr parameter it returns true and the whole
// initial set goes on to be ordered.
bool qalmGruuTargets(const char *fn, SipMsgId msg, TargetSet *initial, TargetSet *gruu,
                     TargetSet **from) {
  const DidUror *u = DidUror::sInstance;
  if (u == nullptr || u->mSvcGruu != uTrue) return true;
  char gr[65] = {0};
  if (bcmSipMsgStartLineGetEXT(msg, "gr", sizeof(gr), gr) != uTrue) return true;
  // A gr parameter with a value is a public GRUU and is matched by that value; one without a value
  // is a temporary GRUU, so the message itself is passed to the search.
  if (gr[0] != '\0') {
    ULOG(APP, DEB3, "<%s> : StartLine has public gr parameter [%s]", fn, gr);
    if (sortTargetByPGruu(gr, initial, gruu) != uTrue) {
      ULOG(APP, MIN, "<%s> : Find Public GRUU. Fail", fn);
      return false;
    }
    *from = gruu;
  } else {
    ULOG(APP, DEB3, "<%s> : StartLine has temp gr parameter", fn);
    if (sortTargetByTGruu(msg, initial, gruu) != uTrue) {
      ULOG(APP, MIN, "<%s> : Find Temp GRUU. Fail", fn);
      return false;
    }
  }
  ULOG(APP, DEB3, "<%s> : StartLine has gr parameter", fn);
  return true;
}

// Turns the request's fork wish, or the configured default when it states none, into the context's
// fork flags. It reads the leg count, so it belongs after the fork set has its final size.
void qalmCallCheckFork(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallCheckFork";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  BcmSCallFlags &f = pCTX->mFlags;
  const QalmForkType type = qalmMsgGetForkType(pCTX->mSaveMsg);
  switch (type) {
    case qalmFork_NotDefined:
      if (DidUror::sInstance != nullptr && DidUror::sInstance->mIsSequentialFork == uTrue) {
        f.mIsSequentialFork = 1;
        qalmForkFlagLog(fn, "IsSequentialFork", true, f.value);
      } else {
        f.mIsParallelFork = 1;
        qalmForkFlagLog(fn, "IsParallelFork", true, f.value);
      }
      break;
    case qalmFork_NoFork:
      f.mIsSequentialFork = 0;
      qalmForkFlagLog(fn, "IsSequentialFork", false, f.value);
      f.mIsParallelFork = 0;
      qalmForkFlagLog(fn, "IsParallelFork", false, f.value);
      break;
    case qalmFork_Sequential:
      f.mIsSequentialFork = 1;
      qalmForkFlagLog(fn, "IsSequentialFork", true, f.value);
      break;
    case qalmFork_Parallel:
      f.mIsParallelFork = 1;
      qalmForkFlagLog(fn, "IsParallelFork", true, f.value);
      break;
    default:
      ULOG(APP, MIN, "<%s> : unknown type[%u", fn, static_cast<unsigned>(type));
      break;
  }
  // Forking needs at least two legs. A request for parallel forking with one registered contact
  // sets the parallel flag above and loses it here, and the call then goes out as a plain one.
  if (pCTX->mForkSet.mLegCnt < 2 && (f.mIsSequentialFork || f.mIsParallelFork)) {
    f.mIsSequentialFork = 0;
    f.mIsParallelFork = 0;
    ULOG(APP, DEB3, "<%s>: no multiple target set[%u]. clear fork flag", fn,
         pCTX->mForkSet.mLegCnt);
  }
}

// Sends the INVITE msgId to one leg and stores the new SIP call in that leg's slot. Each return
// before the send leaves msgId unchanged. pTaken becomes uTrue once the message has been handed to
// the sender, even if sending fails, so the caller can tell the two kinds of uFalse apart.
// pTooLong is only ever raised, so the caller must clear it first.
Boolean qalmCallTryConnect(BcmSCallCTX *pCTX, BcmForkLeg *pLeg, SipMsgId msgId, Boolean *pTaken,
                           bool *pTooLong) {
  const char *fn = "qalmCallTryConnect";
  if (pTaken != nullptr) *pTaken = uFalse;
  if (pCTX == nullptr || pLeg == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pLeg");
    return uFalse;
  }
  // A leg outside the set would be stored in no slot.
  if (pLeg->mID >= kQalmForkMax) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid Leg(%u) >= max(%u)", pLeg->mID, kQalmForkMax);
    return uFalse;
  }
  if (!pLeg->mFlags.mIsDetNextHop) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "Leg(%u) have no next hop", pLeg->mID);
    return uFalse;
  }
  // The contact as registered, whole: a device woken by push or reached through an outbound
  // flow is known by its URI parameters, which the canonical contact does not keep.
  char reqUri[sizeof(SipRegBindInfo::mContact) + 1] = {0};
  if (pCTX->mFlags.mIsRestored) {
    // The leg's id names a single entry of the restoration record, through the index that
    // constructTarget put into it.
    CscfRestorInfo *info = qalmFindRestoredInfo(pLeg->mRegID);
    if (info == nullptr) {
      QALM_CALL_LOG(MIN, fn, pCTX, "qalmFindRestoredInfo(%lx) fail", qalmForkUl(pLeg->mRegID));
      return uFalse;
    }
    if (info->mContact[0] != '\0')
      qalmUtilContactReqUri(fn, info->mContact, sizeof(info->mContact), reqUri, sizeof(reqUri));
    if (info->mPath[0] != '\0') qalmForkAddRoute(fn, pCTX, msgId, info->mPath, sizeof(info->mPath));
  } else {
    BcmSRegCTX *reg = qalmRegFindCTX(pLeg->mRegID, uFalse, uFalse);
    if (reg == nullptr) {
      QALM_CALL_LOG(MIN, fn, pCTX, "qalmRegFindCTX(%lx) fail", qalmForkUl(pLeg->mRegID));
      return uFalse;
    }
    // Shared by all calls, so nothing may keep a pointer into it: the contact is copied to reqUri
    // and the path is added to the message before the function ends.
    static SipRegBindInfo b;
    const SipRtn rc = sipRegGetBindingInfo(reg->mBindId, &b);
    if (rc != sipRtn_OK) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Cannot get bindingInfo(%lx) fail. err(%u:%s)",
                    qalmForkUl(reg->mBindId), static_cast<unsigned>(rc), STR_SipRtn(rc));
      return uFalse;
    }
    qalmUtilContactReqUri(fn, b.mContact, sizeof(b.mContact), reqUri, sizeof(reqUri));
    // A binding without its contact text still has its canonical contact.
    if (reqUri[0] == '\0')
      snprintf(reqUri, sizeof(reqUri), "%.*s", static_cast<int>(sizeof(b.mCanContact)),
               b.mCanContact);
    if ((b.bit_mask & SipRegBindInfo_pathList_present) != 0)
      qalmForkAddRoute(fn, pCTX, msgId, b.mPathList, sizeof(b.mPathList));
  }
  // A failed change is logged and the INVITE still goes out with the Request-URI it had.
  if (reqUri[0] != '\0' && bcmSipMsgChgReqURI(msgId, reqUri) != uTrue)
    QALM_CALL_LOG(MIN, fn, pCTX, "Change ReqURI(%s) fail", reqUri);
  // The Request-URI now names the device's contact, so the URI from mOrgReqURI travels in
  // P-Called-Party-ID. The extra byte and the bounded precision let a field that is full and
  // unterminated be copied whole.
  char called[sizeof(pCTX->mOrgReqURI) + 1];
  snprintf(called, sizeof(called), "%.*s", static_cast<int>(sizeof(pCTX->mOrgReqURI)),
           pCTX->mOrgReqURI);
  SipMsgHdrValue v{called, static_cast<uint32_t>(strlen(called))};
  const SipRtn rc = sipMsgAddHdrValue(msgId, "P-Called-Party-ID", v, uTrue);
  if (rc != sipRtn_OK)
    QALM_CALL_LOG(MIN, fn, pCTX, "Add %s(%s) fail. err(%u:%s)", "P-Called-Party-ID", called,
                  static_cast<unsigned>(rc), STR_SipRtn(rc));
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  qalmUtilMakeTp_Term_Send(&tp, bcmUtilGetClustId(pCTX->mBcsm.mCtxId), &pLeg->mNextHop,
                           pCTX->mBcsm.mBcsmDir);
  bool tooLong = false;
  const SipCallId callId = qalmCallSendMsg_INVITE(pCTX, msgId, &tp, &tooLong);
  if (pTaken != nullptr) *pTaken = uTrue;
  if (tooLong && pTooLong != nullptr) *pTooLong = true;
  if (callId == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "send message fail");
    return uFalse;
  }
  // The last argument marks this as a fork's leg, so the call id goes to slot mID of the fork set
  // and not to the O-leg, which stays undetermined until qalmCallDetOrigLeg.
  qalmCallSaveLeg(pCTX, qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, pLeg->mID, true), callId);
  return uTrue;
}

// Tells whether a fork other than legID still holds a SIP call. Cancelled forks count as long as
// their slot keeps a call id, since the cancel flag is not looked at.
Boolean qalmCallHaveOtherFork(BcmSCallCTX *pCTX, BcmLegID legID) {
  if (pCTX == nullptr) return uFalse;
  const uint32_t n = qalmForkCnt(pCTX);
  for (uint32_t i = 0; i < n; i++) {
    if (i == legID.mID) continue;
    if (pCTX->mForkSet.mLegs[i].mLegID != 0) return uTrue;
  }
  return uFalse;
}

// Finds the fork a message belongs to by the callee's dialog tag, for the time when several forks
// have early dialogs. Returns the fork's SIP call, or 0 when the message has no such tag or no
// fork knows it.
SipCallId qalmCallForkOfMsg(BcmSCallCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmCallForkOfMsg";
  if (pCTX == nullptr || msgId == 0) return 0;
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls{};
  unsigned short code = 0;
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) return 0;
  // A request has no status code. One sent towards the callee carries the callee's tag in To; a
  // response to the callee's own request carries it in From, because there the callee was the
  // sender.
  const bool request = code == 0;
  static SipFromTo ft;  // large; one thread
  memset(&ft, 0, sizeof(ft));
  const SipRtn rc =
      sipMsgGetValue(msgId, request ? sipMsgPDU_To : sipMsgPDU_From, &ft, sizeof(ft), 0);
  if (rc != sipRtn_OK || (ft.bit_mask & SipFromTo_tag_present) == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "msg(%lx) has no callee's tag", qalmForkUl(msgId));
    return 0;
  }
  char tag[sizeof(ft.mTag) + 1];
  snprintf(tag, sizeof(tag), "%.*s", static_cast<int>(strnlen(ft.mTag, sizeof(ft.mTag))), ft.mTag);
  const uint32_t n = qalmForkCnt(pCTX);
  for (uint32_t i = 0; i < n; i++) {
    const BcmForkLeg &leg = pCTX->mForkSet.mLegs[i];
    // A fork given up still takes the answers to its callee's requests, no new request.
    if (leg.mLegID == 0 || (request && leg.mFlags.mIsCanceled)) continue;
    Boolean has = uFalse;
    // A failed look-up counts as no match, and the search goes on with the next fork.
    if (sipCallHasRemoteTag(leg.mLegID, tag, &has) == sipRtn_OK && has == uTrue) return leg.mLegID;
  }
  QALM_CALL_LOG(MIN, fn, pCTX, "no fork has the early dialog of tag(%s)", tag);
  return 0;
}

// Finds the fork that owes the answer to a request of this method when no tag can tell. It answers
// only if exactly one such request is pending over all forks.
SipCallId qalmCallForkOfPending(BcmSCallCTX *pCTX, SipMethod method) {
  const char *fn = "qalmCallForkOfPending";
  if (pCTX == nullptr) return 0;
  SipCallId found = 0;
  uint32_t owing = 0;
  const uint32_t n = qalmForkCnt(pCTX);
  for (uint32_t i = 0; i < n; i++) {
    const SipCallId id = pCTX->mForkSet.mLegs[i].mLegID;
    uint32_t k = 0;
    if (id == 0 || sipCallCountPendingReq(id, method, &k) != sipRtn_OK || k == 0) continue;
    found = id;
    owing += k;
  }
  // The sum counts requests, not forks: one pending on each of two forks gives 2, and so do two on
  // one fork, and both return 0. A sum of 1 means found is the only candidate.
  if (owing == 1) return found;
  QALM_CALL_LOG(DEB0, fn, pCTX, "%u requests %s pending on the forks: their own timeouts answer",
                owing, STR_SipMethod(method, uTrue));
  return 0;
}

// Makes the answering fork the call's O-leg: its SIP call, registration id and next hop move to
// the context. The other forks are not touched; qalmCallCancelFork deals with them.
Boolean qalmCallDetOrigLeg(BcmSCallCTX *pCTX, BcmLegID legID) {
  const char *fn = "qalmCallDetOrigLeg";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  // Only a leg of the fork set; another index names no fork leg.
  if (legID.mType != bcmLeg_physical || legID.mLeg != LEG_TYPE_orig || !legID.mForked ||
      legID.mID >= kQalmForkMax) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Invalid LegID(%x)", legID.value);
    return uFalse;
  }
  // The call id is read before the leg is taken down, as it must be saved again under the O-leg's
  // id below. The slot's mRegID and mNextHop are still read after that, so qalmCallTermLeg has to
  // leave them in place.
  const SipCallId callId = qalmCallGetCallId(pCTX, legID);
  qalmCallTermLeg(pCTX, legID, uFalse);
  if (callId == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Invalid LegID(%lx)", qalmForkUl(legID.value));
    return uFalse;
  }
  BcmForkLeg &leg = pCTX->mForkSet.mLegs[legID.mID];
  pCTX->mRegID = leg.mRegID;
  QALM_CALL_LOG(DEB3, fn, pCTX, "RegID(%lx) OK", qalmForkUl(leg.mRegID));
  bcmUtilSipAddr2DomAddr(&leg.mNextHop, &pCTX->mOgtAddr);
  qalmCallSaveLeg(pCTX, qalmForkOrigLeg(), callId);
  pCTX->mFlags.mIsDetOrigLeg = 1;
  qalmForkFlagLog(fn, "IsDetOrigLeg", true, pCTX->mFlags.value);
  QALM_CALL_LOG(DEB0, fn, pCTX, "Det OrigLeg(%x) callId(%lx) OK", legID.value, qalmForkUl(callId));
  return uTrue;
}

// Cancels each fork that still holds a call and is not marked yet, so a second run sends nothing
// twice. The answering leg must have left its slot before this runs, or it would be cancelled too.
// The result is uTrue in every case; failures are only logged.
Boolean qalmCallCancelFork(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallCancelFork";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uTrue;
  }
  const uint32_t n = qalmForkCnt(pCTX);
  for (uint32_t i = 0; i < n; i++) {
    BcmForkLeg &leg = pCTX->mForkSet.mLegs[i];
    if (leg.mLegID == 0 || leg.mFlags.mIsCanceled) continue;
    const SipCallId callId = leg.mLegID;
    const BcmLegID legID = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, i, true);
    SipMsgId cancel = 0;
    SipRtn rc = sipCallMakeReq(callId, sipMethod_CANCEL, &cancel);
    if (rc != sipRtn_OK || cancel == 0) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Make CANCEL request fail. err(%u:%s)",
                    static_cast<unsigned>(rc), STR_SipRtn(rc));
      // No CANCEL can be made, so the SIP call is ended outright and the slot given up, instead of
      // leaving a fork that nobody stops.
      sipCallTerm(callId);
      qalmCallTermLeg(pCTX, legID, uFalse);
    } else if ((rc = sipCallCancel(callId, cancel)) != sipRtn_OK) {
      QALM_CALL_LOG(MIN, fn, pCTX, "sipCallCancel(%lx,%lx) fail. err(%u:%s)", qalmForkUl(callId),
                    qalmForkUl(cancel), static_cast<unsigned>(rc), STR_SipRtn(rc));
      // A CANCEL that was not accepted is still ours to delete; after a success it is left alone.
      sipMsgDelete(cancel);
      sipCallTerm(callId);
      qalmCallTermLeg(pCTX, legID, uFalse);
    } else {
      // The slot keeps its call id after a successful CANCEL, because the fork's final answer is
      // still to come and must find its leg.
      QALM_CALL_LOG(DEB3, fn, pCTX, "legID(%x) sipCallCancel(%lx,%lx) OK", legID.value,
                    qalmForkUl(callId), qalmForkUl(cancel));
    }
    // Set on the failure paths too. From here qalmCallForkOfMsg sends no new request to this fork.
    leg.mFlags.mIsCanceled = 1;
    qalmForkFlagLog(fn, "IsCanceled", true, leg.mFlags.value);
  }
  return uTrue;
}
