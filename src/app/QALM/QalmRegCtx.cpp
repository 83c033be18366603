// Registration contexts: a context sits in the (cluster, uid) slot of its binding and the
// binding's user value holds the context id (a number, not a pointer).
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "sip/SipRegCore/SipRegDataMgr.h"

namespace {

// Null as long as the singleton or its registration store is missing. Callers test for it and log
// "no context store" rather than errorData, which no store call has filled then.
BcmSRegCtxMgr *qalmRegCtxRegMgr() {
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  return s == nullptr ? nullptr : s->mRegMgr;
}

// Goes into the ids built by qalmRegCtxTakeSlot and is compared again in qalmRegFindCTX; 0 stands
// in while there is no DidUror instance.
uint8_t qalmRegCtxMyInstId() {
  return DidUror::sInstance == nullptr ? 0 : DidUror::sInstance->mInstID;
}

// The pointer-sized user value carries the context id itself, so it is turned back into a number
// and must not be dereferenced.
uint64_t qalmRegCtxUserValue(void *p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// For a binding that has no usable context. It is answered 500; if the core cannot do that, the
// binding is removed outright, so that it does not stay behind without a context.
void qalmRegCtxRejectBinding(SipRegBindId bindId) {
  if (sipRegRejectBinding(bindId, 500, 0) != sipRtn_OK) sipRegRemoveBinding(bindId);
}

// New bindings refused while their cluster's bindings are still to come from the database:
// one line when it starts, then counts (UOutage), however many clients keep trying.
UOutage sUnloaded(ulog::APP, ulog::MIN,
                  "<qalmRegEvtRecvFn> : new bindings refused: bindings not yet loaded from DB");

// A new binding while its cluster's bindings are still to be loaded from the database: 503
// with the wait, no context.
void qalmRegCtxRefuseUnloaded(SipRegBindId bindId, uint32_t retryAfter) {
  static const char fn[] = "qalmRegEvtRecvFn";
  if (sUnloaded.hit())
    ULOG(APP, MIN, "<%s> : bind%lx) refused: bindings not yet loaded from DB, retry after %u s",
         fn, static_cast<unsigned long>(bindId), retryAfter);
  SipMsgId rsp = 0;
  // Without a built response the refusal still goes out: rsp 0 leaves the core with the bare code,
  // as in qalmRegCtxRejectBinding, and just the wait is lost.
  if (sipRegMakeRsp(bindId, 503, &rsp) != sipRtn_OK) rsp = 0;
  if (rsp != 0) bcmSipMsgSetRetryAfter(rsp, retryAfter);
  if (sipRegRejectBinding(bindId, 503, rsp) != sipRtn_OK) {
    // A failed reject leaves the response with this function, which has to delete it. After a
    // successful one it must not be touched again.
    if (rsp != 0) sipMsgDelete(rsp);
    sipRegRemoveBinding(bindId);
  }
}

// Takes the binding's slot, zeroes it and links binding and context; null on failure.
BcmSRegCTX *qalmRegCtxTakeSlot(const char *fn, SipRegBindId bindId, uint8_t clust) {
  // The slot is addressed by the cluster and the binding's own uid, so a binding and its context
  // share one position and either can be found from the other.
  BcmSRegCtxMgr *mgr = qalmRegCtxRegMgr();
  const int32_t uid = static_cast<int32_t>(sipRegGetUId(bindId));
  BcmSRegCTX *pCTX = nullptr;
  if (mgr == nullptr || mgr->mPreISet(clust, uid, &pCTX, nullptr, uFalse) != uTrue ||
      pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : SRegCtxMgr->mPreSet() fail. err(%s)", fn,
         mgr == nullptr ? "no context store" : errorData.string);
    return nullptr;
  }
  // The slot may hold an earlier registration. Zero is what the rest of the code reads as "none"
  // for the timer, the saved message, the third-party run and the binding.
  memset(pCTX, 0, sizeof(*pCTX));
  // The id packs type, cluster, instance and uid. qalmRegFindCTX takes it apart to get back to the
  // slot, and compares it whole to notice a slot that now belongs to another id.
  pCTX->mBcsm.mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_reg, clust, qalmRegCtxMyInstId(), uid);
  pCTX->mBcsm.mBcsmDir = BCSM_DIR_terminate;
  pCTX->mBindId = bindId;
  pCTX->mState = sipRegBindState_Null;
  // The link is made last, when the context is filled in. From here on a core event on the binding
  // can find the context through this value.
  const SipRtn rc = sipRegSetUserPtr(
      bindId, reinterpret_cast<void *>(static_cast<uintptr_t>(pCTX->mBcsm.mCtxId)));
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegSetUserPtr(%lu) fail, err(%u:%s)", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(bindId),
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    // An unlinked context could not be reached by later events of its binding, so the slot is
    // given back at once.
    mgr->mReset(clust, uid);
    return nullptr;
  }
  return pCTX;
}

// For events that come without a SIP message, such as timers and third-party results. The state
// machine may end the context, so callers return without touching pCTX afterwards.
void qalmRegCtxDispatch(BcmSRegCTX *pCTX, QalmRegEvtID id) {
  QalmRegEvt evt{};
  evt.mEvtID = id;
  qalmRegBSM(pCTX, &evt);
}

// ---- registration trace

// End of the first line (its CR), null when the text has no CRLF within len.
const char *qalmRegCtxFirstLineEnd(const char *msg, uint32_t len) {
  // Written as i + 1 < len, not i < len - 1, which would wrap for len 0. In "REGISTER sip:a
  // SIP/2.0" followed by CRLF the CR is at index 22, so msg + 22 is returned and the line length
  // is 22.
  for (uint32_t i = 0; i + 1 < len; i++)
    if (msg[i] == '\r' && msg[i + 1] == '\n') return msg + i;
  return nullptr;
}

// Asks the trace facility whether this identity is traced; on uTrue pJob tells under which jobs to
// report.
Boolean qalmRegCtxRegTrcCond(const BcmSRegCTX *pCTX, SipRegBindId bindId, AS_TRC_CALL_ID *pJob) {
  AS_TRC_COND cond;
  // The zeroed structure also supplies the terminator of pttId, as at most its size less one is
  // copied.
  memset(&cond, 0, sizeof(cond));
  // The party id holds less than a URI may: cut, always terminated.
  const size_t n = strnlen(pCTX->mPUID, sizeof(cond.pttId) - 1);
  memcpy(cond.pttId, pCTX->mPUID, n);
  cond.protocol = 1;
  // Cleared before the check, so a caller that looks at mask and callKey reads zeros, not stack
  // contents, if nothing is filled in.
  memset(pJob, 0, sizeof(*pJob));
  return trcCond(&cond, bindId, pJob);
}

// Reports one REGISTER message of a traced registration; src and dst are the addresses in the
// order the report wants them.
void qalmRegCtxRegTrcReport(SipRegBindId bindId, AS_TRC_CALL_ID *pJobs, int mode, int event,
                            const SipAddress &src, const SipAddress &dst, const char *msg,
                            uint32_t len, const char *end, BcmSRegCTX *pCTX) {
  DidUror *u = DidUror::sInstance;
  if (u == nullptr) return;
  const size_t lineLen = static_cast<size_t>(end - msg);
  // The brief is the first line without its CR, at most 127 bytes plus the terminator: a line of
  // 200 characters is cut to 127, one of 22 is kept whole.
  const size_t n = lineLen < 127 ? lineLen : 127;
  // The brief buffer belongs to the shared DidUror instance and is overwritten by each report, so
  // its text is good just for the call below.
  memcpy(u->mBriefBuff, msg, n);
  u->mBriefBuff[n] = '\0';
  const BkIPvMode ipMode = u->mMyIPVer == ipVer_v4   ? bkIPvModeV4
                           : u->mMyIPVer == ipVer_v6 ? bkIPvModeV6
                                                     : bkIPvModeAll;
  // The report reads the detail to a terminator the stack's text need not have: it gets a copy
  // of the given length.
  const std::string detail(msg, len);
  const Boolean ok = sipTrcReport(ipMode, bindId, pJobs, mode, event, src.mHost.mValue, src.mPort,
                                  dst.mHost.mValue, dst.mPort, u->mBriefBuff, detail.c_str());
  if (ok != uTrue) {
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
    return;
  }
  // The context is marked as traced after a report was accepted, not when the condition matched.
  // qalmRegTraceFn passes null and leaves the mark alone.
  if (pCTX != nullptr) pCTX->mFlags.mIsTrc = 1;
}

}  // namespace

// Names an event id for the logs. The high bits choose the table and the low 24 bits are the
// position in it, so the order of the names must follow the numbering of the ids; a position past
// the end gives an "unknown" text.
const char *STR_QalmRegEvtID(QalmRegEvtID id) {
  static const char *const kSip[] = {
      "qalmRegSipEvt_Unknown",           "qalmRegSipEvt_Registering",
      "qalmRegSipEvt_Deregistered",      "qalmRegSipEvt_Refreshed",
      "qalmRegSipEvt_Authenticated",     "qalmRegSipEvt_AuthFailed",
      "qalmRegSipEvt_InvalidReg",        "qalmRegSipEvt_RegisteringCanceled",
      "qalmRegSipEvt_MaxAuthCntReached", "qalmRegSipEvt_NeedSync",
      "qalmRegSipEvt_ServerTrTimeOut",   "qalmRegSipEvt_3rdRegFail",
      "qalmRegSipEvt_3rdRegSucc"};
  static const char *const kCx[] = {
      "qalmRegCxEvt_rsCxRegNotify",      "qalmRegCxEvt_rsCxRegNotifyFail",
      "qalmRegCxEvt_rsCxDeRegNotify",    "qalmRegCxEvt_rsCxDeRegNotifyFail",
      "qalmRegCxEvt_rqCxNetworkDereg",   "qalmRegCxEvt_rqCxUserProfileUpdate",
      "qalmRegCxEvt_rsCxAuthentication", "qalmRegCxEvt_rsCxAuthFail",
      "qalmRegCxEvt_rqCxOamDeReg",       "qalmRegCxEvt_rqCxOamReReg",
      "qalmRegCxEvt_rsCxRegRestoration"};
  const uint32_t low = id & 0x00FFFFFFu;
  if ((id & qalmRegEvtSpace_Sip) != 0) {
    return low < sizeof(kSip) / sizeof(kSip[0]) ? kSip[low] : "unknown QalmRegSipEvt";
  }
  if ((id & qalmRegEvtSpace_Cx) != 0) {
    return low < sizeof(kCx) / sizeof(kCx[0]) ? kCx[low] : "unknown QalmRegCxEvt";
  }
  // For a timer event the low bits are the timer kind, put there by qalmRegCxQueryTimeout, and the
  // timer's own name function knows them.
  if ((id & qalmRegEvtSpace_Timer) != 0) return STR_B_bcsmTimer(low);
  return "unknown QalmRegEvtID";
}

// Finds a context from its id, or returns null. chkInstID also demands that the id was made by
// this instance; useOnlyUId accepts whatever context sits in the slot, even if its full id
// differs.
BcmSRegCTX *qalmRegFindCTX(uint64_t regID, Boolean chkInstID, Boolean useOnlyUId) {
  static const char fn[] = "qalmRegFindCTX";
  const B_bcsmType type = bcmUtilGetBcsmType(regID);
  // Ids of other state machines have the same layout, so the type is checked before cluster and
  // uid are used as a slot address.
  if (type != BCSM_TYPE_reg) {
    ULOG(APP, MIN, "<%s> : ID(%lx:%lu) %s is BCSM_TYPE_reg", fn, static_cast<unsigned long>(regID),
         static_cast<unsigned long>(regID), STR_B_bcsmType(type));
    return nullptr;
  }
  const uint8_t clust = bcmUtilGetClustId(regID);
  const int32_t uid = bcmUtilGetUId(regID);
  BcmSRegCtxMgr *mgr = qalmRegCtxRegMgr();
  BcmSRegCTX *pCTX = nullptr;
  uint32_t userIdx = 0;
  // A miss is logged at INFO only, unlike the mismatches below: an id can outlive its context, for
  // instance when a third-party result comes late.
  if (mgr == nullptr || mgr->mFind(clust, uid, &pCTX, &userIdx) != uTrue || pCTX == nullptr) {
    ULOG(APP, INFO, "<%s> : RegCTXMgr->mFind(%u:%u) fail. err(%s)", fn, clust,
         static_cast<unsigned>(uid), mgr == nullptr ? "no context store" : errorData.string);
    return nullptr;
  }
  // The slot is found by cluster and uid alone. If the two ids differ elsewhere, as in the
  // instance part, the slot holds another context than the one asked for.
  if (useOnlyUId != uTrue && pCTX->mBcsm.mCtxId != regID) {
    ULOG(APP, MIN, "<%s> : BcmBcsmID(%lx:%lu) is not input(%lx:%lu)", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId),
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(regID),
         static_cast<unsigned long>(regID));
    return nullptr;
  }
  // Event handling passes uTrue here, so an instance does not run the state machine on a context
  // that another one created. The trace passes uFalse, as it just reads.
  if (chkInstID == uTrue && bcmUtilGetInstId(regID) != qalmRegCtxMyInstId()) {
    ULOG(APP, MIN, "<%s> : InstID(%u) != MyInstID(%u) BcmBcsmID(%lx) %s", fn,
         bcmUtilGetInstId(regID), qalmRegCtxMyInstId(), static_cast<unsigned long>(regID),
         STR_BcmBcsmId(regID));
    return nullptr;
  }
  return pCTX;
}

// Creates the context of a new binding, in state Null and with its identity set. Null is returned
// without transport data or a free slot; the caller then has to refuse the binding.
BcmSRegCTX *qalmRegAssignNew(SipRegBindId bindId, SipMsgId msgId, SipTpInfo *pTp) {
  static const char fn[] = "qalmRegAssignNew";
  if (pTp == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pTp");
    return nullptr;
  }
  // The cluster comes from the transport the REGISTER arrived on; a recovered context has no such
  // transport and takes it from the binding.
  BcmSRegCTX *pCTX = qalmRegCtxTakeSlot(fn, bindId, static_cast<uint8_t>(pTp->mClusterId));
  if (pCTX == nullptr) return nullptr;
  // The identity as its binding is keyed (as a recovered context has it), whatever spelling of
  // it the To gives: the notifier, the HSS and the shares know it so.
  qalmRegCxPuid(msgId, pCTX->mPUID);
  ULOG(APP, INFO, "<%s> : RegID(%lx) BindId(%lx) Assign new RegCTX OK", fn,
       static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(bindId));
  return pCTX;
}

// Rebuilds a context for a binding that exists already. There is no REGISTER to read, so state,
// identity, domain and Path come from the core's binding data.
BcmSRegCTX *qalmRegAssignNew4Recover(SipRegBindId bindId) {
  static const char fn[] = "qalmRegAssignNew4Recover";
  BcmSRegCTX *pCTX = qalmRegCtxTakeSlot(fn, bindId, sipRegGetClustId(bindId));
  if (pCTX == nullptr) return nullptr;
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  // Without binding data the context is still returned, linked but in state Null and with empty
  // identity and Path, since the slot was zeroed.
  if (sipRegGetBindingInfo(bindId, &info) == sipRtn_OK) {
    pCTX->mState = info.mBindState;
    // The precision bounds the read to the source field, which need not be terminated, and
    // snprintf cuts the result to mPUID.
    snprintf(pCTX->mPUID, sizeof(pCTX->mPUID), "%.*s", static_cast<int>(sizeof(info.mAor)),
             info.mAor);
    // A tel URI has no host to look up, so it gets the default domain.
    if (strncmp(pCTX->mPUID, "tel", 3) == 0) {
      pCTX->mDomainID = bcmUtilGetDefDomainID();
    } else {
      const char *at = strchr(pCTX->mPUID, '@');
      CscfDomainID d = 0;
      if (at != nullptr && bcmUtilMatchDomain(at + 1, &d) == uTrue) pCTX->mDomainID = d;
    }
    // A longer Path list is cut to the field.
    const size_t n = strnlen(info.mPathList, sizeof(info.mPathList));
    const size_t k = n < sizeof(pCTX->mPCSCF) - 1 ? n : sizeof(pCTX->mPCSCF) - 1;
    memcpy(pCTX->mPCSCF, info.mPathList, k);
    pCTX->mPCSCF[k] = '\0';
  }
  pCTX->mFlags.mCheckAuth = 1;
  ULOG(APP, INFO, "<%s> : RegID(%lx) BindId(%lx) Assign new RegCTX OK", fn,
       static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(bindId));
  return pCTX;
}

// Ends a context together with its binding. A step that fails is logged and the next ones still
// run, so one failure does not hold back the rest; the slot is freed last because the earlier
// steps read from it.
void qalmRegTermCTX(BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegTermCTX";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  // The timer has this context as its user pointer, so it must be stopped before the slot can go
  // to another registration.
  if (pCTX->mTimerId != 0 && bkTTmCancel(pCTX->mTimerId) != bkRtn_SUCCESS)
    ULOG(APP, MIN, "<%s> : RegID(%lx) bkTTmCancel(%u) fail", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), pCTX->mTimerId);
  pCTX->mTimerId = 0;
  // Has to come before the slot is reset, as it works from the context's contents.
  qalmRegShareGiveBack(pCTX);
  if (pCTX->mMsgId != 0 && sipMsgDelete(pCTX->mMsgId) != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : RegID(%lx) sipMsgDelete(%lu) fail", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mMsgId));
  pCTX->mMsgId = 0;
  // A third-party de-registration started just before runs to its end on its own.
  pCTX->m3rdRegID = 0;
  // Zero means the binding is gone already or was never set; clearing the id after the removal
  // keeps a second pass from removing it again.
  if (pCTX->mBindId != 0) {
    const SipRtn rc = sipRegRemoveBinding(pCTX->mBindId);
    if (rc != sipRtn_OK)
      ULOG(APP, MIN, "<%s> : RegID(%lx) sipRegRemoveBinding(%lx) fail, err(%u:%s)", fn,
           static_cast<unsigned long>(pCTX->mBcsm.mCtxId),
           static_cast<unsigned long>(pCTX->mBindId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    pCTX->mBindId = 0;
  }
  // Cluster and uid are taken from the id before mReset frees the slot they address.
  const uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  const int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  BcmSRegCtxMgr *mgr = qalmRegCtxRegMgr();
  if (mgr == nullptr || mgr->mReset(clust, uid) != uTrue)
    ULOG(APP, MIN, "<%s> : SRegCtxMgr->mReset(%u,%u) fail. err(%s)", fn, clust,
         static_cast<unsigned>(uid), mgr == nullptr ? "no context store" : errorData.string);
}

void qalmRegReleaseCTX(BcmSRegCTX *pCTX) { qalmRegTermCTX(pCTX); }

// Replicates the context and the core's binding, which lie under the same cluster and uid in two
// tables.
void qalmRegSync(BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegSync";
  if (pCTX == nullptr) return;
  const uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  const int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  BcmSRegCtxMgr *mgr = qalmRegCtxRegMgr();
  if (mgr == nullptr || mgr->mSync(clust, uid) != uTrue) {
    ULOG(APP, MIN, "<%s> : RegCtxMgr->mSync(%u:%u) fail. err(%s)", fn, clust,
         static_cast<unsigned>(uid), mgr == nullptr ? "no context store" : errorData.string);
    // The binding is not sent on when its context could not be, so the two are not split by this
    // call.
    return;
  }
  SipRegCtxMgr *core = sipRegCtxMgr();
  BindShmUId *pBindUid = core == nullptr ? nullptr : core->mBindShmUId;
  if (pBindUid == nullptr || pBindUid->mSync(clust, uid) != uTrue)
    ULOG(APP, MIN, "<%s> : pBindUid->mSync(%u:%u) fail. err(%s)", fn, clust,
         static_cast<unsigned>(uid), pBindUid == nullptr ? "no binding table" : errorData.string);
}

namespace {

// The first value of a header as text, cut to the field; "" when absent. uFalse only when absent.
Boolean qalmRegCtxCopyHdr(const char *fn, SipMsgId msgId, const char *hdr, char *out,
                          size_t outLen) {
  // Set before the header is read, so an absent header also wipes what an earlier REGISTER left in
  // the field.
  out[0] = '\0';
  SipMsgHdrValue v{};
  if (bcmSipMsgReadHdr(fn, msgId, hdr, &v) != sipRtn_OK || v.mValue == nullptr) return uFalse;
  // outLen must be at least 1, or the subtraction wraps. A value of 200 bytes for a field of 128
  // is cut to 127 and terminated.
  const size_t n = v.mLength < outLen - 1 ? v.mLength : outLen - 1;
  memcpy(out, v.mValue, n);
  out[n] = '\0';
  return uTrue;
}

}  // namespace

// Takes charging data, HSS, Path, visited network and UE address from a REGISTER. On uFalse pLack,
// which may be null, points to a constant text naming the bad or missing header; it stays null if
// the context was null. A missing Path is found after the charging fields were stored, so the
// context is then partly updated.
Boolean qalmRegSaveBindInfo(BcmSRegCTX *pCTX, SipMsgId msgId, const char **pLack) {
  static const char fn[] = "qalmRegSaveBindInfo";
  const char *unused = nullptr;
  // Refers to the caller's pointer or to a local one, so the assignments below need no null check.
  const char *&lack = pLack != nullptr ? *pLack : unused;
  lack = nullptr;
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  char icid[128] = {0};
  char origIOI[128] = {0};
  // An absent vector counts as a failure too: the registration cannot be charged.
  const bool hasVector = qalmMsgHaveHdr(msgId, "P-Charging-Vector") == uTrue;
  // The presence is asked separately so that the reason can tell a missing header from one that
  // cannot be read.
  if (!hasVector ||
      bcmSipMsgGetPChrgVector(msgId, icid, nullptr, origIOI, nullptr, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) bcmSipMsgGetPChrgVector() fail", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId));
    lack = hasVector ? "Bad P-Charging-Vector" : "Missing P-Charging-Vector";
    return uFalse;
  }
  qalmCopyText(pCTX->mICID, icid, 127);
  qalmCopyText(pCTX->mOrigIOI, origIOI, 127);
  const char *termIOI = bcmUtilGetDefIOI(bcmIOI_Type_1);
  qalmCopyText(pCTX->mTermIOI, termIOI == nullptr ? "" : termIOI, 127);
  // The result is ignored on purpose: P-User-Database is optional, and without it mHSS is left
  // empty.
  qalmRegCtxCopyHdr(fn, msgId, "P-User-Database", pCTX->mHSS, sizeof(pCTX->mHSS));
  if (qalmRegCtxCopyHdr(fn, msgId, "Path", pCTX->mPCSCF, sizeof(pCTX->mPCSCF)) != uTrue) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) no Path", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId));
    lack = "Missing Path";
    return uFalse;
  }
  char vnid[kBcmVNIDLen] = {0};
  // Also optional: the zeroed buffer leaves the visited network empty when the header gives
  // nothing.
  bcmSipMsgGetPVisitNetID(msgId, vnid);
  qalmCopyText(pCTX->mPVistNetID, vnid, 127);
  // A missing UE address is logged and does not fail the registration.
  if (bcmSipMsgGetUEIP(msgId, pCTX->mUEIP, sizeof(pCTX->mUEIP)) != uTrue)
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) bcmSipMsgGetUEIP() fail", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId));
  return uTrue;
}

// Puts a copy of the REGISTER in the context, which then owns it until it is replaced or the
// context ends; the caller's message stays the caller's. With copy false the held message is
// dropped and none is stored, yet msgId must still be non-zero.
Boolean qalmRegSaveMsg(BcmSRegCTX *pCTX, SipMsgId msgId, bool copy) {
  static const char fn[] = "qalmRegSaveMsg";
  if (pCTX == nullptr || msgId == 0) return uFalse;
  if (pCTX->mMsgId != 0) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) have already msgID(%lu)", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId),
         static_cast<unsigned long>(pCTX->mMsgId));
    // The context has room for one message. Overwriting the id without deleting the old copy would
    // leak it.
    sipMsgDelete(pCTX->mMsgId);
    pCTX->mMsgId = 0;
  }
  if (!copy) return uTrue;
  SipMsgId kept = 0;
  // When copying fails the earlier message is already gone, so mMsgId is 0 and the context holds
  // no REGISTER.
  if (sipMsgCopy(msgId, &kept) != sipRtn_OK) return uFalse;
  pCTX->mMsgId = kept;
  return uTrue;
}

// A context has one timer at a time: starting one of any kind replaces the one that runs.
Boolean qalmRegSetTimer(BcmSRegCTX *pCTX, B_bcsmTimer kind) {
  static const char fn[] = "qalmRegSetTimer";
  if (pCTX == nullptr) return uFalse;
  if (pCTX->mTimerId != 0) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx)  have timer(%u) %s. try cancel", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId),
         pCTX->mTimerId, STR_B_bcsmTimer(kind));
    bkTTmCancel(pCTX->mTimerId);
    pCTX->mTimerId = 0;
  }
  // The kind travels as the timer's argument in exactly four bytes; qalmRegCxQueryTimeout refuses
  // any other size, so the two must change together.
  uint32_t arg = static_cast<uint32_t>(kind);
  unsigned int tmId = 0;
  const BkRtn rc = bkTTmSet(BcmBcsm::sGetInterval(kind), 1, qalmRegCxQueryTimeout, pCTX, &tmId,
                            &arg, sizeof(arg), TTM_100Msec, 0);
  if (rc != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx)  bkTTmSet(%u) fail. %s. err(%u:%s)", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId),
         static_cast<unsigned>(kind), STR_B_bcsmTimer(kind), static_cast<unsigned>(rc), "bkTTmSet");
    // The previous timer was cancelled above, so after a failure no timer watches this context and
    // the caller must act on uFalse.
    return uFalse;
  }
  pCTX->mTimerId = tmId;
  return uTrue;
}

// The kind does not matter, as there is a single timer. Without a running timer this does nothing
// and still returns uTrue.
Boolean qalmRegCancelTimer(BcmSRegCTX *pCTX, B_bcsmTimer kind) {
  (void)kind;
  if (pCTX == nullptr) return uFalse;
  if (pCTX->mTimerId != 0) bkTTmCancel(pCTX->mTimerId);
  pCTX->mTimerId = 0;
  return uTrue;
}

// Timer callback: turns the expiry into an event of the state machine, once it is sure that the
// tick belongs to the timer the context now waits for.
Boolean qalmRegCxQueryTimeout(BkTTm *pTimer) {
  static const char fn[] = "qalmRegCxQueryTimeout";
  if (pTimer == nullptr) return uFalse;
  if (pTimer->mArgSize != sizeof(uint32_t) || pTimer->mArg == nullptr) {
    ULOG(APP, MIN, "<%s> : timer(%u) Invalid ArgSize(%u)", fn, pTimer->mTmID, pTimer->mArgSize);
    return uFalse;
  }
  BcmSRegCTX *pCTX = static_cast<BcmSRegCTX *>(pTimer->mUserPtr);
  // Drops a late tick. If timer 7 was replaced by timer 8, a tick of 7 finds mTimerId 8 and is
  // ignored; after a cancel it finds 0.
  if (pCTX == nullptr || pCTX->mTimerId != pTimer->mTmID) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) have timer(%u). but expired timer(%u)", fn,
         static_cast<unsigned long>(pCTX == nullptr ? 0 : pCTX->mBcsm.mCtxId),
         static_cast<unsigned long>(pCTX == nullptr ? 0 : pCTX->mBindId),
         pCTX == nullptr ? 0u : pCTX->mTimerId, pTimer->mTmID);
    return uFalse;
  }
  uint32_t kind = 0;
  memcpy(&kind, pTimer->mArg, sizeof(kind));
  // Cleared before the dispatch: the timer is spent, and a handler that starts a new one must not
  // try to cancel it, nor may a later cancel hit its id.
  pCTX->mTimerId = 0;
  ULOG(APP, INFO, "<%s> : RegID(%lx) BindId(%lx) %s timeout(%u) event", fn,
       static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId),
       STR_B_bcsmTimer(kind), pTimer->mTmID);
  // Kind 3 becomes the timer space bit with 3 in the low 24 bits, the form STR_QalmRegEvtID takes
  // apart again.
  qalmRegCtxDispatch(pCTX, qalmRegEvtSpace_Timer | (kind & 0x00FFFFFFu));
  return uTrue;
}

// Being called is itself the success report, so neither the session type nor the result is looked
// at.
void qalmRegEvt3rdRegOK(uint64_t regID, IfcSessType sessType, Boolean result) {
  (void)sessType;
  (void)result;
  // Looked up by id and not by a kept pointer, because the registration may have ended while the
  // third-party exchange was under way.
  BcmSRegCTX *pCTX = qalmRegFindCTX(regID, uTrue, uFalse);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx) have no context", "qalmRegEvt3rdRegOK",
         static_cast<unsigned long>(regID));
    return;
  }
  qalmRegCtxDispatch(pCTX, qalmRegSipEvt_3rdRegSucc);
}

// Takes the end of a third-party registration run and decides whether it settles a waiting
// REGISTER, is passed on as a failure or is ignored.
void qalmRegEvt3rdReg(uint64_t regID, IfcSessType sessType, Boolean result) {
  static const char fn[] = "qalmRegEvt3rdReg";
  BcmSRegCTX *pCTX = qalmRegFindCTX(regID, uTrue, uFalse);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx) have no context", fn,
         static_cast<unsigned long>(regID));
    return;
  }
  // The run is over whatever its result, so its id is dropped first and the handlers called below
  // do not try to stop it.
  pCTX->m3rdRegID = 0;
  if (result != uTrue) {
    // Failures of session types above IFC_REREGISTER change nothing in the registration and end
    // here.
    if (sessType > IFC_REREGISTER) {
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) 3rd-party registration fail. but.. ignore", fn,
           static_cast<unsigned long>(pCTX->mBcsm.mCtxId),
           static_cast<unsigned long>(pCTX->mBindId));
      return;
    }
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) 3rd-party registration fail", fn,
         static_cast<unsigned long>(pCTX->mBcsm.mCtxId), static_cast<unsigned long>(pCTX->mBindId));
  }
  // The end of a run while its REGISTER still waits: no server accepted before (none triggered,
  // or the only one). A good end accepts the REGISTER; a bad one in Registered answers it 500
  // and keeps the registration.
  if ((pCTX->mFlags.value & kQalmRegFlagWaitRsp) != 0) {
    if (result == uTrue) {
      qalmRegCtxDispatch(pCTX, qalmRegSipEvt_3rdRegSucc);
      return;
    }
    if (pCTX->mState == sipRegBindState_Registered) {
      QalmRegEvt evt{};
      evt.mEvtID = qalmRegSipEvt_3rdRegFail;
      // Called directly, not through the state machine, because the failure must answer the
      // refresh and leave the registered state as it is.
      qalmRegProcReRegFail(&evt, pCTX);
      return;
    }
  }
  qalmRegCtxDispatch(pCTX, qalmRegSipEvt_3rdRegFail);
}

// Entry for the core's binding events. A Registering event creates the context, other events find
// it by the binding's user value, and both ways then meet in one event for qalmRegBSM. If no
// context can be had, the binding is refused or removed here, so the state machine gets a valid
// one.
void qalmRegEvtRecvFn(SipRegBindId bindId, SipRegBindEvt bindEvt, SipMsgId msgId,
                      SipTpInfo *pTpInfo, char *encMsg, uint32_t encMsgLen) {
  static const char fn[] = "qalmRegEvtRecvFn";
  if (bindEvt == sipRegBindEvt_NeedSync) {
    // A binding the core took over from the mate: the switch-over ties it to its context.
    qalmHaRegBindRecover(bindId, bindEvt);
    return;
  }
  BcmSRegCTX *pCTX = nullptr;
  if (bindEvt == sipRegBindEvt_Registering) {
    uint32_t retryAfter = 0;
    // Asked before a slot is taken, since taking it would clear whatever is there.
    if (qalmHaBindLoadPending(sipRegGetClustId(bindId), &retryAfter) == uTrue) {
      // A new binding could take the slot of one still to be loaded from the database.
      qalmRegCtxRefuseUnloaded(bindId, retryAfter);
      return;
    }
    pCTX = qalmRegAssignNew(bindId, msgId, pTpInfo);
    if (pCTX == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmRegAssignNew() bind%lx:%lu) msgId(%u) fail", fn,
           static_cast<unsigned long>(bindId), static_cast<unsigned long>(bindId),
           static_cast<unsigned>(msgId));
      qalmRegCtxRejectBinding(bindId);
      return;
    }
    const char *end = nullptr;
    // The trace is optional: without transport data, text or a complete first line it is skipped
    // and the registration goes on.
    if (pTpInfo != nullptr && encMsg != nullptr &&
        (end = qalmRegCtxFirstLineEnd(encMsg, encMsgLen)) != nullptr) {
      AS_TRC_CALL_ID job;
      if (qalmRegCtxRegTrcCond(pCTX, bindId, &job) == uTrue && job.mask > 0 && job.callKey > 0) {
        // Kept in the context, since qalmRegTraceFn reports the later messages of this
        // registration under these jobs.
        pCTX->mTrcJobs = job;
        qalmRegCtxRegTrcReport(bindId, &pCTX->mTrcJobs, 1, 1, pTpInfo->mRemoteAddr,
                               pTpInfo->mLocalAddr, encMsg, encMsgLen, end, pCTX);
      }
    }
  } else {
    void *value = nullptr;
    if (sipRegGetUserPtr(bindId, &value) != sipRtn_OK) {
      qalmRegCtxRejectBinding(bindId);
      return;
    }
    // No context was ever tied to this binding, so it is removed without an answer.
    if (value == nullptr) {
      sipRegRemoveBinding(bindId);
      return;
    }
    // A value whose context is gone, or was made by another instance, gives null, and the binding
    // is then refused with 500.
    pCTX = qalmRegFindCTX(qalmRegCtxUserValue(value), uTrue, uFalse);
    if (pCTX == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx:%lu) fail", fn,
           static_cast<unsigned long>(qalmRegCtxUserValue(value)),
           static_cast<unsigned long>(qalmRegCtxUserValue(value)));
      qalmRegCtxRejectBinding(bindId);
      return;
    }
  }
  QalmRegEvt evt{};
  evt.mEvtID = qalmRegBindEvt2EvtID(bindEvt);
  evt.mBindEvt = bindEvt;
  evt.mMsgID = msgId;
  evt.mTp = pTpInfo;
  // The handlers do the actual work and may end the context in this call, so nothing but the
  // replication follows.
  qalmRegBSM(pCTX, &evt);
  // A context ended by the handler still carries its id: the freed slot is replicated.
  qalmRegSync(pCTX);
}

// Frees the context of a binding that the core is removing. Unlike qalmRegTermCTX it does not
// remove the binding itself.
void qalmRegCtxRemoveFn(SipRegBindId bindId) {
  static const char fn[] = "qalmRegCtxRemoveFn";
  void *value = nullptr;
  const SipRtn rc = sipRegGetUserPtr(bindId, &value);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipRegGetUserPtr(%lx:%lu) fail. err(%u:%s)", fn,
         static_cast<unsigned long>(bindId), static_cast<unsigned long>(bindId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  BcmSRegCTX *pCTX = qalmRegFindCTX(qalmRegCtxUserValue(value), uTrue, uFalse);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : qalmRegFindCTX(%lx:%lu) fail", fn,
         static_cast<unsigned long>(qalmRegCtxUserValue(value)),
         static_cast<unsigned long>(qalmRegCtxUserValue(value)));
    return;
  }
  // The timer and the saved copy go with the slot, so no tick reaches a freed context.
  if (pCTX->mTimerId != 0) bkTTmCancel(pCTX->mTimerId);
  pCTX->mTimerId = 0;
  if (pCTX->mMsgId != 0) sipMsgDelete(pCTX->mMsgId);
  pCTX->mMsgId = 0;
  // Read before the reset, which needs them to address the slot.
  const uint8_t clust = bcmUtilGetClustId(pCTX->mBcsm.mCtxId);
  const int32_t uid = bcmUtilGetUId(pCTX->mBcsm.mCtxId);
  // The store needs no null check here: qalmRegFindCTX above could not have returned a context
  // without it.
  if (qalmRegCtxRegMgr()->mReset(clust, uid) == uTrue)
    ULOG(APP, INFO, "<%s> : SRegCtxMgr->mReset(%u,%u) OK. %s", fn, clust,
         static_cast<unsigned>(uid), STR_BcmBcsmId(pCTX->mBcsm.mCtxId));
  else
    ULOG(APP, MIN, "<%s> : SRegCtxMgr->mReset(%u,%u) fail. err(%s)", fn, clust,
         static_cast<unsigned>(uid), errorData.string);
}

// Trace hook for encoded messages of a binding. The general log is written for each message with
// text; the report to the trace jobs follows only if a context is found and its identity is still
// traced.
void qalmRegTraceFn(SipRegBindId bindId, SipTraceInfo trcInfo) {
  if (bindId == 0) {
    ULOG(APP, DEB2, "SipCallId is invalid");
    return;
  }
  if (trcInfo.mEncMsg == nullptr) return;
  bcmUtilTrcLog(&trcInfo, "CALL");
  void *value = nullptr;
  if (sipRegGetUserPtr(bindId, &value) != sipRtn_OK || value == nullptr) return;
  // The instance is not checked, so a context created by another one is traced too.
  BcmSRegCTX *pCTX = qalmRegFindCTX(qalmRegCtxUserValue(value), uFalse, uFalse);
  if (pCTX == nullptr) return;
  const char *end = qalmRegCtxFirstLineEnd(trcInfo.mEncMsg, trcInfo.mEncMsgLen);
  if (end == nullptr) return;
  AS_TRC_CALL_ID job;
  if (qalmRegCtxRegTrcCond(pCTX, bindId, &job) != uTrue) return;
  // The registration's own jobs are reported, not those of this check.
  const SipTpInfo &tp = trcInfo.mTpInfo;
  // Source comes first in the report: the local address for a sent message, the remote one for a
  // received message. The mode tells the direction, 2 for sent and 1 for received.
  if (trcInfo.mIsSend == uTrue)
    qalmRegCtxRegTrcReport(bindId, &pCTX->mTrcJobs, 2, 3, tp.mLocalAddr, tp.mRemoteAddr,
                           trcInfo.mEncMsg, trcInfo.mEncMsgLen, end, nullptr);
  else
    qalmRegCtxRegTrcReport(bindId, &pCTX->mTrcJobs, 1, 3, tp.mRemoteAddr, tp.mLocalAddr,
                           trcInfo.mEncMsg, trcInfo.mEncMsgLen, end, nullptr);
}

// Gives the index of the home domain row that matches the request URI. On uFalse domainID is left
// unwritten, so the caller must not read it.
Boolean qalmRegGetDomainID(SipMsgId msgId, uint32_t *domainID) {
  static const char fn[] = "qalmRegGetDomainID";
  char uri[128] = {0};
  if (domainID == nullptr || bcmSipMsgGetReqURI(msgId, uri, sizeof(uri), uTrue) != uTrue) {
    ULOG(APP, MIN, "<%s> : I have no domain(%s) info", fn, uri);
    return uFalse;
  }
  // The lookups and the log below read the text up to a terminator, which this guarantees even for
  // a URI that fills the buffer.
  uri[sizeof(uri) - 1] = '\0';
  // Rows hold bare domains: a whole URI never matches one, so its host is asked next.
  const R_CSCF_HOME_DOMAIN *row = cscfDHMatchDomain(uri);
  if (row == nullptr) row = cscfDHMatchDomain(qalmUtilGetDomain(uri));
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : I have no domain(%s) info", fn, uri);
    return uFalse;
  }
  *domainID = row->C_DOMAIN_SHM_IDX;
  return uTrue;
}

// Copies the realm of the Authorization header. After a failed read realm is an empty string,
// except when the arguments themselves were refused.
Boolean qalmRegGetRealm(SipMsgId msgId, char *realm, uint32_t buffLen) {
  static const char fn[] = "qalmRegGetRealm";
  if (realm == nullptr || buffLen == 0) return uFalse;
  realm[0] = '\0';
  SipDigestCredential dc;
  memset(&dc, 0, sizeof(dc));
  if (sipMsgGetValue(msgId, sipMsgPDU_Authorization, &dc, sizeof(dc), 0) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipMsgGetValue(%u) SipWwwAuthenticateValue header fail", fn,
         static_cast<unsigned>(msgId));
    return uFalse;
  }
  const size_t n = strnlen(dc.mRealm, sizeof(dc.mRealm));
  // The check for buffLen 0 above keeps the subtraction from wrapping. A realm of 40 characters
  // for a buffer of 32 is cut to 31 and still returns uTrue.
  const size_t k = n < buffLen - 1 ? n : buffLen - 1;
  memcpy(realm, dc.mRealm, k);
  realm[k] = '\0';
  return uTrue;
}

// Hands a registration event to the subscription side, which gets the public identity to find the
// subscriptions by and the context id to tell which registration it concerns.
void qalmRegNotifyRegEvt(BcmSRegCTX *pCTX, QalmSubsRegEvt evt, AS_TRC_CALL_ID *pTrcJobs) {
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", "qalmRegNotifyRegEvt", "pCTX");
    return;
  }
  qalmSubsNotifyEvt(pCTX->mPUID, evt, pCTX->mBcsm.mCtxId, pTrcJobs);
}
