// The registrar state machine: a table of (binding state, event) rows and the handlers of the
// registration path. A REGISTER is answered only once: the waiting mark (flag bit 6) is set
// when a REGISTER is taken over and cleared by its first final answer.
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "app/QALM/Qalm3rdReg.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmRegBsmInt.h"
#include "app/QALM/QalmRegData.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmHandler.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegStr.h"

namespace {

// REGISTERs refused for overload: one line when it starts, then counts (UOutage).
UOutage sRegOverload(ulog::APP, ulog::MIN, "<qalmRegProcInitialReg> : Overload Control");

// The share each waiting REGISTER spent, by its context, until it is answered: the private
// identity is no secret, so REGISTERs the HSS refuses must not spend the share of the user they
// name. Kept in the process: a context taken over from the mate spent nothing here.
std::unordered_map<uint64_t, CcRegShareSpent> sShareSpent;

constexpr uint32_t kQalmRegBsmCxTimer = qalmRegEvtSpace_Timer | BCSM_TIMER_CxQeury;

unsigned long qalmRegBsmUl(uint64_t v) { return static_cast<unsigned long>(v); }

const char *qalmRegBsmStateName(SipRegBindState s) { return STR_SipRegBindState(s); }

bool qalmRegBsmWaiting(const BcmSRegCTX *pCTX) {
  return (pCTX->mFlags.value & kQalmRegFlagWaitRsp) != 0;
}

// The SIP text of a step held until the step ends (see bcmSldcHold).
struct QalmRegBsmHoldText {
  QalmRegBsmHoldText() { bcmSldcHold(); }
  ~QalmRegBsmHoldText() { bcmSldcRelease(); }
  QalmRegBsmHoldText(const QalmRegBsmHoldText &) = delete;
  QalmRegBsmHoldText &operator=(const QalmRegBsmHoldText &) = delete;
};

bool qalmRegBsmIsRefresh(const BcmSRegCTX *pCTX);

// An initial registration refused after the HSS assigned this server to the user: the HSS is
// told to undo the assignment (assign: why), so that it does not keep the user registered here
// with no binding. Not for a refresh, nor while another binding of the identity is registered
// here: that registration stands at the HSS as it was.
void qalmRegBsmUndoAssign(const char *fn, BcmSRegCTX *pCTX, CscfAssignType assign,
                          const SipRegAssocUriList *irs = nullptr) {
  if (qalmRegBsmIsRefresh(pCTX)) return;
  SipRegAor2Bind found;
  memset(&found, 0, sizeof(found));
  if (pCTX->mPUID[0] != '\0' &&
      sipRegFindBindingByAor(pCTX->mPUID, bcmUtilGetClustId(pCTX->mBcsm.mCtxId), &found) ==
          sipRtn_OK) {
    const uint32_t n = found.mBindCnt < kSipRegMaxBindPerKey ? found.mBindCnt : kSipRegMaxBindPerKey;
    for (uint32_t i = 0; i < n; i++) {
      SipRegBindState st = sipRegBindState_Null;
      if (found.mBindList[i] != 0 && found.mBindList[i] != pCTX->mBindId &&
          sipRegGetBindingState(found.mBindList[i], &st) == sipRtn_OK &&
          st == sipRegBindState_Registered)
        return;
    }
  }
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID(%s) registration refused: assignment undone (%u)",
       fn, qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId), pCTX->mPUID,
       static_cast<unsigned>(assign));
  // The identities the HSS assigned, whether or not this context took them: it ends here.
  if (irs != nullptr) pCTX->mIRS = *irs;
  if (qalmRegSendDeRegNotify(pCTX, assign, uTrue) != uTrue)
    ULOG(APP, MIN, "<%s> : qalmRegSendDeRegNotify() assign-type(%u) fail", fn,
         static_cast<unsigned>(assign));
}

// A registration whose data from the HSS this node cannot hold is refused 403 naming the limit
// (phrase): the client made no fault of this server's, and a 5xx would have it try again for
// the same answer. The HSS, which assigned the user with that profile, is told the data was too
// much; a refresh keeps its registration and its set.
void qalmRegBsmTooMuchData(const char *fn, BcmSRegCTX *pCTX, const char *phrase,
                           const SipRegAssocUriList *irs) {
  qalmRegBsmUndoAssign(fn, pCTX, cscfAssignType_DeregTooMuch, irs);
  // Past the intake: the HSS was asked, the answer is charged as any other.
  qalmRegBsmError(pCTX, 403, phrase);
}

// A registration whose reg-event document no NOTIFY could carry (the identities of irs and the
// contacts together) is refused before its 200, naming the limit: a watcher never misses its
// NOTIFY. true when refused (the context answered).
bool qalmRegBsmStateTooLarge(const char *fn, BcmSRegCTX *pCTX, const SipRegAssocUriList &irs) {
  size_t len = 0;
  if (qalmSubsRegFits(pCTX->mPUID, bcmUtilGetClustId(pCTX->mBcsm.mCtxId), irs, pCTX->mBindId,
                      &len))
    return false;
  static char phrase[64];
  snprintf(phrase, sizeof(phrase), "Registration State Too Large (%u octets at most)",
           kQalmSubsXmlLen - 1);
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID(%s) reg-event document of %zu octets: 403 %s",
       fn, qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId), pCTX->mPUID, len,
       phrase);
  qalmRegBsmTooMuchData(fn, pCTX, phrase, &irs);
  return true;
}

// The steps of the accept on a context; uFalse when the context was ended.
bool qalmRegBsmAccept(BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcAccept";
  if (qalmRegBsmStateTooLarge(fn, pCTX, pCTX->mIRS)) return false;
  // The 200 OK leaves once the binding is registered, its row asked for and its change reported
  // to the sync server: a client answered 200 is never lost with this process.
  QalmRegBsmHoldText hold;
  Boolean replaced = uFalse;
  qalmRegReplace(pCTX, &replaced);
  ULOG(APP, MIN, "<%s> : respond 200 OK ", fn);
  // Only the answer's sending is wanted here: no copy of it is asked for.
  if (qalmRegSendOK(pCTX, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmRegSendOK() fail", fn);
    qalmRegBsmUndoAssign(fn, pCTX, cscfAssignType_UserDereg);
    qalmRegBsmError(pCTX, 503);
    return false;
  }
  pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
  qalmRegShareKeep(pCTX);
  qalmRegBsmSetState(pCTX, sipRegBindState_Registered);
  DidUror *u = DidUror::sInstance;
  if (u != nullptr)
    u->mCtrlLDtbl(sldCtrlTypeInsert, bcmUtilGetClustId(pCTX->mBcsm.mCtxId), &pCTX->mIRS,
                  pCTX->mPUID);
  if (replaced == uTrue || pCTX->mFlags.mReReg == 0) {
    ULOG(APP, DEB0, "<%s> : %s DB backup", fn, pCTX->mPUID);
    if (qalmRegDataInsertBindTbl(pCTX->mBindId) == 0)
      ULOG(APP, MIN, "<%s> : qalmRegDataInsertBindTbl(0x%lx).PUID(%s)", fn,
           qalmRegBsmUl(pCTX->mBindId), pCTX->mPUID);
  }
  qalmRegSync(pCTX);
  return true;
}

// The Call-ID-changed shortcut answers without asking the HSS: what the HSS gave the replaced
// registration (set, charging addresses, realm, servers) is taken over, the set handed to the
// core so that the 200 OK lists it.
void qalmRegBsmTakeOver(BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegBsmTakeOver";
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  if (sipRegGetBindingInfo(pCTX->mBindId, &info) != sipRtn_OK || info.mReplaceBindId == 0) return;
  void *value = nullptr;
  if (sipRegGetUserPtr(info.mReplaceBindId, &value) != sipRtn_OK || value == nullptr) return;
  const BcmSRegCTX *old =
      qalmRegFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)), uTrue, uFalse);
  if (old == nullptr || old == pCTX) return;
  pCTX->mIRS = old->mIRS;
  if (pCTX->mIRS.mAssocUriCnt > kSipRegMaxAssocUri) pCTX->mIRS.mAssocUriCnt = kSipRegMaxAssocUri;
  pCTX->mChrgAddr = old->mChrgAddr;
  memcpy(pCTX->mRealm, old->mRealm, sizeof(pCTX->mRealm));
  pCTX->mRealm[sizeof(pCTX->mRealm) - 1] = '\0';
  memcpy(pCTX->mAsSipUri, old->mAsSipUri, sizeof(pCTX->mAsSipUri));
  pCTX->mOgtAddr = old->mOgtAddr;
  pCTX->mCSeq = old->mCSeq;
  memcpy(pCTX->mPsSipUri, old->mPsSipUri, sizeof(pCTX->mPsSipUri));
  pCTX->mPsAddr = old->mPsAddr;
  pCTX->mPsCSeq = old->mPsCSeq;
  pCTX->mPsFlag = old->mPsFlag;
  const SipRtn rc = sipRegSetAssocUriList(pCTX->mBindId, &pCTX->mIRS);
  if (rc != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) sipRegSetAssocUriList() fail. err(%u:%s)", fn,
         qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId), static_cast<unsigned>(rc),
         STR_SipRtn(rc));
}

void qalmRegBsmBanner(const char *line) {
  ULOG(APP, DEB3, "%s", "=========================================================");
  ULOG(APP, DEB3, "%s", line);
  ULOG(APP, DEB3, "%s", "=========================================================");
}

}  // namespace

bool qalmRegBsmArgs(const char *fn, QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  if (pEVT == nullptr || pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pEVT == nullptr ? "pEVT" : "pCTX");
    return false;
  }
  return true;
}

// S1: a state other than Registered stops a running third-party registration.
void qalmRegBsmSetState(BcmSRegCTX *pCTX, SipRegBindState to) {
  static const char fn[] = "qalmRegBsmSetState";
  const unsigned long regId = qalmRegBsmUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  if (pCTX->mState == to) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) Already (%s)", fn, regId, bindId,
         qalmRegBsmStateName(to));
    return;
  }
  ULOG(APP, INFO, "<%s> : RegID(%lx) BindId(%lx) (%s) Changed to (%s)", fn, regId, bindId,
       qalmRegBsmStateName(pCTX->mState), qalmRegBsmStateName(to));
  pCTX->mState = to;
  if (to != sipRegBindState_Registered && pCTX->m3rdRegID != 0) {
    ULOG(APP, INFO, "<%s> : RegID(%lx) BindId(%lx) 3rdRegID(%lx) Stop", fn, regId, bindId,
         qalmRegBsmUl(pCTX->m3rdRegID));
    const BcmBcsmId run = pCTX->m3rdRegID;
    pCTX->m3rdRegID = 0;
    qalm3rdRegStop(run, to);
  }
}

// S3: the REGISTER is answered with code and the context ends. A refresh is the exception: the
// core still holds its binding registered and takes no rejection of it (the REGISTER would go
// unanswered and the binding be removed with its context), so it is answered 500, or the 4xx of
// the client's mistake, and the registration stays as it was, back in Registered. This holds
// whether the refresh failed before or after its context left Registered.
namespace {

bool qalmRegBsmIsRefresh(const BcmSRegCTX *pCTX) {
  SipRegBindState core = sipRegBindState_Null;
  return sipRegGetBindingState(pCTX->mBindId, &core) == sipRtn_OK &&
         core == sipRegBindState_Registered;
}

// A refresh answered code (final as given) with its registration kept, back in Registered.
void qalmRegBsmKeepRegistration(const char *fn, BcmSRegCTX *pCTX, uint16_t code, const char *reason,
                                bool charged, bool byCount = false) {
  qalmRegCancelTimer(pCTX, BCSM_TIMER_CxQeury);
  const SipMsgId saved = pCTX->mMsgId;
  pCTX->mMsgId = 0;
  if (saved != 0) sipMsgDelete(saved);
  qalmRegBsmSetState(pCTX, sipRegBindState_Registered);
  pCTX->mFlags.value |= kQalmRegFlagWaitRsp;
  qalmRegBsmKeep500(fn, pCTX, code, reason, charged, byCount);
}

}  // namespace

void qalmRegBsmError(BcmSRegCTX *pCTX, uint16_t code, const char *reason, bool charged) {
  static const char fn[] = "qalmRegBsmError";
  if (qalmRegBsmIsRefresh(pCTX)) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) refresh failed (%u). registration kept", fn,
         qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId),
         static_cast<unsigned>(code));
    if (code >= 400 && code < 500)
      qalmRegBsmKeepRegistration(fn, pCTX, code, reason, charged);
    else
      qalmRegBsmKeepRegistration(fn, pCTX, 500, nullptr, charged);
    return;
  }
  pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
  qalmRegProcError(pCTX, code, reason, charged);
}

// The overload control's refusal: 503 with Retry-After, an intake refusal (not charged). A
// refresh keeps its registration. No line here: the caller's outage tells it, and a flood
// would write one a REGISTER.
void qalmRegBsmRefuseOverload(BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegBsmRefuseOverload";
  if (qalmRegBsmIsRefresh(pCTX)) {
    qalmRegBsmKeepRegistration(fn, pCTX, 503, nullptr, false, true);
    return;
  }
  pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
  qalmRegProcError(pCTX, 503, nullptr, false, true);
}

namespace {

// Without a private identity the HSS cannot be asked: the client's mistake, refused with its
// named 403. false when the REGISTER has one.
bool qalmRegBsmPridRefused(const char *fn, BcmSRegCTX *pCTX, SipMsgId msgId) {
  // A client's mistake found for nothing: an intake refusal, not charged.
  uint16_t code = 0;
  const char *reason = nullptr;
  if (!qalmRegPridMistake(msgId, &code, &reason)) return false;
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) no private identity: %u %s", fn,
       qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId), static_cast<unsigned>(code),
       reason);
  qalmRegBsmError(pCTX, code, reason, false);
  return true;
}

}  // namespace

const QalmRegStateTblType g_RegStateTbl[kQalmRegStateNum][kQalmRegRowNum] = {
    // Null
    {{qalmRegSipEvt_Registering, qalmRegProcInitialReg}, {kQalmRegAnyEvt, qalmRegProcOthers}},
    // Registering
    {{qalmRegCxEvt_rsCxRegNotify, qalmRegProcAuth},
     {qalmRegCxEvt_rsCxRegNotifyFail, qalmRegRejectBinding},
     {qalmRegSipEvt_MaxAuthCntReached, qalmRegRejectBinding},
     {kQalmRegBsmCxTimer, qalmRegRejectBinding},
     {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
     {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
     {qalmRegSipEvt_3rdRegSucc, qalmRegProcAccept},
     {qalmRegSipEvt_3rdRegFail, qalmRegRejectBinding},
     {kQalmRegAnyEvt, qalmRegProcOthers}},
    // Challenging
    {{qalmRegSipEvt_Authenticated, qalmRegProcAuth},
     {qalmRegSipEvt_AuthFailed, qalmRegRejectBinding},
     {qalmRegSipEvt_RegisteringCanceled, qalmRegRejectBinding},
     {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
     {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
     {qalmRegSipEvt_3rdRegFail, qalmRegRejectBinding},
     {kQalmRegAnyEvt, qalmRegProcOthers}},
    // Authenticated
    {{kQalmRegBsmCxTimer, qalmRegRejectBinding},
     {qalmRegCxEvt_rsCxRegNotify, qalmRegProcAccept},
     {qalmRegCxEvt_rsCxRegNotifyFail, qalmRegRejectBinding},
     {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
     {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
     {kQalmRegAnyEvt, qalmRegProcOthers}},
    // Registered
    {{qalmRegSipEvt_Refreshed, qalmRegProcRefreshed},
     {qalmRegSipEvt_Deregistered, qalmRegProcDereg},
     {qalmRegCxEvt_rsCxAuthentication, qalmRegProcChallenge},
     {qalmRegCxEvt_rsCxAuthFail, qalmRegProcReRegFail},
     {qalmRegSipEvt_Authenticated, qalmRegProcAuth},
     {qalmRegSipEvt_AuthFailed, qalmRegProcReRegFail},
     {qalmRegCxEvt_rsCxRegNotify, qalmRegProcAuth},
     {qalmRegCxEvt_rsCxRegNotifyFail, qalmRegRejectBinding},
     {kQalmRegBsmCxTimer, qalmRegProcCxTimeout},
     {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
     {qalmRegCxEvt_rqCxUserProfileUpdate, qalmRegProcUpdateProfile},
     {qalmRegCxEvt_rsCxDeRegNotify, qalmRegProcDeregComplete},
     {qalmRegCxEvt_rsCxDeRegNotifyFail, qalmRegProcDeregFail},
     {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
     {qalmRegCxEvt_rsCxRegRestoration, qalmRegRestoraion},
     {qalmRegSipEvt_3rdRegSucc, qalmRegProcAccept},
     {qalmRegCxEvt_rqCxOamReReg, qalmRegProcOamReReg},
     {kQalmRegAnyEvt, qalmRegProcOthers}},
    // Deregistered
    {{qalmRegSipEvt_Registering, qalmRegProcInitialReg},
     {qalmRegCxEvt_rqCxNetworkDereg, qalmRegProcNetworkDereg},
     {qalmRegCxEvt_rqCxUserProfileUpdate, qalmRegProcUpdateProfile},
     {qalmRegCxEvt_rqCxOamDeReg, qalmRegProcOamDeReg},
     {kQalmRegAnyEvt, qalmRegProcOthers}},
};

void qalmRegBSM(BcmSRegCTX *pCTX, QalmRegEvt *pEvt) {
  static const char fn[] = "qalmRegBSM";
  if (pCTX == nullptr || pEvt == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "pEvt");
    return;
  }
  const unsigned long regId = qalmRegBsmUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  // The state may have come from the mate: one outside the table is no row index.
  const uint32_t state = static_cast<uint32_t>(pCTX->mState);
  if (state >= kQalmRegStateNum) {
    ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) invalid state(%u). %s dropped", fn, regId, bindId,
         state, STR_QalmRegEvtID(pEvt->mEvtID));
    return;
  }
  ULOG(APP, DEB0, "%s", "");
  ULOG(APP, DEB0, "%s", "================================================================");
  ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) %s event occured at '%s'", fn, regId, bindId,
       STR_QalmRegEvtID(pEvt->mEvtID), qalmRegBsmStateName(pCTX->mState));
  ULOG(APP, DEB0, "%s", "================================================================");
  for (uint32_t i = 0; i < kQalmRegRowNum; i++) {
    const QalmRegStateTblType &row = g_RegStateTbl[state][i];
    if (row.mEvtID != kQalmRegAnyEvt && row.mEvtID != pEvt->mEvtID) continue;
    if (row.mHandler != nullptr)
      row.mHandler(pEvt, pCTX);
    else
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) %s at '%s' no handler", fn, regId, bindId,
           STR_QalmRegEvtID(pEvt->mEvtID), qalmRegBsmStateName(pCTX->mState));
    return;
  }
}

void qalmRegProcInitialReg(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcInitialReg";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  if (pEVT->mMsgID == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "pEVT->mMsgID");
    return;
  }
  qalmRegBsmBanner("         Initial registration                            ");
  const SipMsgId msgId = pEVT->mMsgID;
  const unsigned long regId = qalmRegBsmUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  pCTX->mFlags.value |= kQalmRegFlagWaitRsp;
  qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
  if (pEVT->mTp != nullptr) pCTX->mTpInfo = *pEVT->mTp;
  // The charging vector is kept for the answer even when something else is missing.
  const char *lack = nullptr;
  const bool saved = qalmRegSaveBindInfo(pCTX, msgId, &lack) == uTrue;
  // The PUID's domain, decoded once for the domain check and the realm ("" until then).
  char domain[sizeof(SipHost::mValue)] = "";
  if (pEVT->mBindEvt == sipRegBindEvt_Registering) {
    if (strncmp(pCTX->mPUID, "tel", 3) == 0) {
      pCTX->mDomainID = bcmUtilGetDefDomainID();
    } else {
      const char *host = qalmUtilGetDomain(pCTX->mPUID);
      // A PUID that does not decode is its own answer: decoded again below, its line again.
      if (host != pCTX->mPUID) qalmCopyText(domain, host);
      CscfDomainID d = 0;
      // Not one of ours whatever else the REGISTER lacks: a client's mistake, told as such
      // (RFC 3261 21.4.5), not this server's failure.
      if (host == nullptr || bcmUtilMatchDomain(host, &d) != uTrue) {
        ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) Not support Domain(%s)", fn, regId, bindId,
             host == nullptr ? "" : host);
        qalmRegBsmError(pCTX, 404, "Domain Not Served", false);
        return;
      }
      pCTX->mDomainID = d;
    }
  }
  if (!saved) {
    ULOG(APP, MIN, "<%s> : SaveBindInfo... fail", fn);
    // A header the client left out is its mistake, named (RFC 3261 21.4.1); a REGISTER straight
    // from a client lacks Authorization as well, and that is named first.
    uint16_t code = 500;
    const char *reason = nullptr;
    if (!qalmRegPridMistake(msgId, &code, &reason) && lack != nullptr) {
      code = 400;
      reason = lack;
    }
    qalmRegBsmError(pCTX, code, reason, false);
    return;
  }
  if (bcmSipMsgGetSdpBody_ZOVEK(msgId, pCTX->mZOVEKSDP, sizeof(pCTX->mZOVEKSDP), pCTX->mZOVEKBOUND,
                                nullptr) == uTrue) {
    ULOG(APP, MIN, "<%s> : GetSdpInfo... Succ %s", fn, pCTX->mZOVEKSDP);
    ULOG(APP, MIN, "<%s> : GetSdp Bound... Succ %s", fn, pCTX->mZOVEKBOUND);
  } else {
    ULOG(APP, MIN, "<%s> : GetSdpInfo... fail", fn);
  }
  SipContTypeValue ct;
  memset(&ct, 0, sizeof(ct));
  pCTX->mContentType[0] = '\0';
  if (sipMsgGetValue(msgId, sipMsgPDU_ContType, &ct, sizeof(ct), 0) == sipRtn_OK)
    qalmCopyText(pCTX->mContentType, ct.mType, sizeof(ct.mType));
  const bool registering = pEVT->mBindEvt == sipRegBindEvt_Registering;
  // A refresh on the binding's own Call-ID asks the HSS and writes its row as much as a new
  // binding does: it passes the same intake and is counted alike.
  if (registering || pEVT->mBindEvt == sipRegBindEvt_Refreshed) {
    const bool takeOver = registering && bcmUtilIsReRegAuth() != uTrue &&
                          qalmRegIsReReg(pCTX) == uTrue && qalmMsgIsInitialReg(msgId) != uTrue;
    // A client's mistake costs nothing: refused before it spends the overload control's budget,
    // which another user's REGISTER needs.
    if (!takeOver && qalmRegBsmPridRefused(fn, pCTX, msgId)) return;
    // Counted before the refresh shortcut too: a binding it makes (a new Call-ID, a new private
    // identity) writes its row and holds its answer's transaction as an initial one does. One
    // user's flood takes only its share of the limit, before the limit is spent: the others
    // keep the rest. A REGISTER only the HSS can tell the user's (none of its bindings named) is
    // counted under the private identity it gives as well: another client naming the user
    // spends none of the user's share.
    char prid[sizeof(SipDigestCredential::mUserName)] = "";
    const bool shown = takeOver || pEVT->mBindEvt == sipRegBindEvt_Refreshed;
    if (!shown) qalmRegMsgPrid(msgId, prid, sizeof(prid));
    CcRegShareSpent spent{0, 0};
    const bool admitted = bcmUtilOvlcAdmits(msgId, [&] {
      const int got =
          ccRegShare_REGISTER(pCTX->mPUID, shown ? nullptr : prid, ccCallGap_REGISTER, &spent);
      if (got >= 0) return got == 1;
      // The first refusal of an overload tells it; the others are counted.
      if (sRegOverload.hit())
        ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) Overload Control", fn, regId, bindId);
      return false;
    });
    if (!admitted) {
      qalmRegBsmRefuseOverload(pCTX);
      return;
    }
    sRegOverload.ok();
    if (spent.mHash != 0) sShareSpent[pCTX->mBcsm.mCtxId] = spent;
    if (takeOver) {
      ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) Refreshed. Call-ID changed case. no ReRegAuth",
           fn, regId, bindId);
      qalmRegBsmTakeOver(pCTX);
      qalmRegBsmAccept(pCTX);
      return;
    }
  }
  qalmRegSaveMsg(pCTX, msgId);
  if (qalmRegSendRegNotify(pCTX, msgId) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmRegSendRegNotify() fail.", fn);
    // Only this server's failure is 503: a client's mistake would be repeated for ever.
    if (!qalmRegBsmPridRefused(fn, pCTX, msgId)) qalmRegBsmError(pCTX, 503);
    return;
  }
  // A lost answer would leave the REGISTER waiting for ever.
  qalmRegSetTimer(pCTX, BCSM_TIMER_CxQeury);
  qalmUtilGetPPAccessNetworkInfo(msgId, pCTX->mPAccessNetworkInfo);
  if (pCTX->mRealm[0] == '\0') {
    const char *host = domain[0] != '\0' ? domain : qalmUtilGetDomain(pCTX->mPUID);
    qalmCopyText(pCTX->mRealm, host == nullptr ? "" : host, 127);
  }
  // A refresh changes its binding only when it is answered (RFC 3261 10.3): until then the
  // binding serves calls as it was.
  if (pCTX->mFlags.mReReg == 0 && pEVT->mBindEvt != sipRegBindEvt_Refreshed)
    qalmRegBsmSetState(pCTX, sipRegBindState_Registering);
}

void qalmRegProcAuth(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcAuth";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  if (pEVT->mEvtID == qalmRegCxEvt_rsCxRegNotify) {
    ULOG(APP, DEB3, "<%s> : server assignment success", fn);
    const CSCF_rsCxRegNotifyStruct *rs = pEVT->Cx.mRsReg;
    if (rs == nullptr) {
      ULOG(APP, MIN, "<%s> : %s is null", fn, "pEVT->Cx.mRsReg");
      return;
    }
    qalmRegCancelTimer(pCTX, BCSM_TIMER_CxQeury);
    pCTX->mChrgAddr = rs->mChrgAddr;
    // The profile is checked before it is taken: a refresh refused keeps the set it had, and
    // its watchers' documents with it.
    static QalmRegProfileSet set;
    if (qalmRegProfileSet(pCTX, &rs->mProfile, &set) != uTrue) {
      // More identities than a binding holds, with the wildcarded ones.
      static char phrase[64];
      snprintf(phrase, sizeof(phrase), "Too Many Identities (%u at most)", kSipRegMaxAssocUri);
      ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID(%s) set not held: 403 %s", fn,
           qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId), pCTX->mPUID, phrase);
      qalmRegBsmTooMuchData(fn, pCTX, phrase, nullptr);
      return;
    }
    if (qalmRegBsmStateTooLarge(fn, pCTX, set.mAll)) return;
    if (qalmRegTakeProfileSet(pCTX, set) != uTrue) {
      ULOG(APP, MIN, "<%s> : qalmRegTakeProfileSet() fail", fn);
      qalmRegBsmUndoAssign(fn, pCTX, cscfAssignType_UserDereg);
      qalmRegBsmError(pCTX, 503);
      return;
    }
    // The count comes from outside: never more than the array.
    const uint32_t n = rs->mGetAssocRegiURICnt();
    for (uint32_t i = 0; i < n; i++) {
      char uri[sizeof(CscfURI)];
      cxCopyText(uri, rs->mAssocRegiURI[i], "mAssocRegiURI");
      ULOG(APP, DEB3, " mAssocRegiURI = %s", uri);
      qalmRegRestorationNotify(pCTX, uri);
    }
  }
  IfcSessType sess = IFC_REGISTER;
  if (pCTX->mFlags.mReReg) {
    pCTX->mFlags.mReReg = 0;
    ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, "ReReg", pCTX->mFlags.value);
    sess = IFC_REREGISTER;
  }
  // Refused before any application server hears of it.
  if (qalmRegBsmStateTooLarge(fn, pCTX, pCTX->mIRS)) return;
  const SipMsgId saved = pCTX->mMsgId;
  pCTX->mMsgId = 0;
  qalmRegCheckIFC(pCTX, sess, saved, 0);
}

void qalmRegProcAccept(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcAccept";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  // A second success report finds the REGISTER answered: accepting again would fail at the core
  // and remove the new binding.
  if (pEVT->mEvtID == qalmRegSipEvt_3rdRegSucc && !qalmRegBsmWaiting(pCTX)) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) BindId(%lx) no REGISTER waiting. %s ignored", fn,
         qalmRegBsmUl(pCTX->mBcsm.mCtxId), qalmRegBsmUl(pCTX->mBindId),
         STR_QalmRegEvtID(pEVT->mEvtID));
    return;
  }
  qalmRegBsmAccept(pCTX);
}

void qalmRegRejectBinding(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegRejectBinding";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  const unsigned long regId = qalmRegBsmUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID[%s] %s event occured at '%s'", fn, regId,
       bindId, pCTX->mPUID, STR_QalmRegEvtID(pEVT->mEvtID), qalmRegBsmStateName(pCTX->mState));
  uint16_t status = 500;
  switch (pEVT->mEvtID) {
    case qalmRegSipEvt_AuthFailed:
    case qalmRegSipEvt_MaxAuthCntReached: {
      if (sipRegCheckMultiAuth(pCTX->mBindId) != sipRtn_OK) {
        status = 403;
        break;
      }
      ULOG(APP, DEB3, "<%s> : Re-send 401 response for challenge", fn);
      SipMsgId rsp = 0;
      SipRtn rc = sipRegMakeRsp(pCTX->mBindId, 401, &rsp);
      if (rc != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : sipRegMakeResp(%lx:%lu) 401 response fail. err(%u:%s)", fn, bindId,
             bindId, static_cast<unsigned>(rc), STR_SipRtn(rc));
        qalmRegBsmError(pCTX, 500);
        return;
      }
      bcmSipMsgSetPChrgVector(rsp, pCTX->mICID, nullptr, pCTX->mOrigIOI, pCTX->mTermIOI, nullptr);
      qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
      qalmRegSipCause(pCTX, 401);
      if (pCTX->mFlags.mReReg) {
        rc = sipRegRespond(pCTX->mBindId, 401, rsp);
        if (rc != sipRtn_OK)
          ULOG(APP, MIN, "<%s> : sipRegRespond(%lx:%lu, %lx:%lu) fail. err(%u:%s)", fn, bindId,
               bindId, qalmRegBsmUl(rsp), qalmRegBsmUl(rsp), static_cast<unsigned>(rc),
               STR_SipRtn(rc));
      } else {
        rc = sipRegReqAuth(pCTX->mBindId, rsp);
        if (rc != sipRtn_OK)
          ULOG(APP, MIN, "<%s> : sipRegReqAuth(%lx:%lu, %lx:%lu) fail. err(%u:%s)", fn, bindId,
               bindId, qalmRegBsmUl(rsp), qalmRegBsmUl(rsp), static_cast<unsigned>(rc),
               STR_SipRtn(rc));
      }
      if (rc != sipRtn_OK) {
        sipMsgDelete(rsp);
        qalmRegBsmError(pCTX, 500);
        return;
      }
      ULOG(APP, DEB0, "<%s> : RegID(%lx:%lu) BindId(%lx:%lu) Request Authenticate OK..", fn, regId,
           regId, bindId, bindId);
      return;
    }
    case qalmRegCxEvt_rsCxRegNotifyFail:
      if (pEVT->Cx.mRsReg != nullptr && pEVT->Cx.mRsReg->mFailCode == cscfFC_blkErr_BLOCK_ERR) {
        ULOG(APP, DEB3, "<%s> : server assign fail. try de-regsitration", fn);
        qalmRegSendDeRegNotify(pCTX, cscfAssignType_DeregTooMuch, uTrue);
      }
      // An identity the HSS does not know is the client's fault, not this server's.
      if (pEVT->Cx.mRsReg != nullptr &&
          pEVT->Cx.mRsReg->mFailCode == cscfFC_DIAMETER_ERROR_USER_UNKNOWN) {
        ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID[%s] unknown to the HSS", fn, regId,
             bindId, pCTX->mPUID);
        status = 403;
      }
      break;
    case qalmRegCxEvt_rsCxAuthFail:
      break;
    case kQalmRegBsmCxTimer:
      status = 503;
      break;
    case qalmRegSipEvt_RegisteringCanceled:
      ULOG(APP, DEB3, "<%s> : %u response", fn, 0u);
      pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
      qalmRegTermCTX(pCTX);
      return;
    default:
      ULOG(APP, MIN, "<%s> : not implemented for %s", fn, STR_QalmRegEvtID(pEVT->mEvtID));
      break;
  }
  ULOG(APP, DEB3, "<%s> : %u response", fn, static_cast<unsigned>(status));
  qalmRegBsmError(pCTX, status);
}

void qalmRegProcChallenge(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcChallenge";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  if (pEVT->mMsgID == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "pEVT->mMsgID");
    return;
  }
  const SipMsgId msgId = pEVT->mMsgID;
  qalmRegSaveMsg(pCTX, msgId);
  qalmRegSaveBindInfo(pCTX, msgId);
  qalmUtilSetCurrTime(&pCTX->mTrTime[0]);
  if (pEVT->mTp != nullptr) pCTX->mTpInfo = *pEVT->mTp;
  ULOG(APP, DEB3, "<%s> : authentication success", fn);
  ULOG(APP, DEB3, "<%s> : server assignment to HSS", fn);
  if (qalmRegSendRegNotify(pCTX, msgId) != uTrue) {
    ULOG(APP, MIN, "<%s> : qalmRegSendRegNotify() fail.", fn);
    qalmRegBsmError(pCTX, 503);
    return;
  }
  qalmRegSetTimer(pCTX, BCSM_TIMER_CxQeury);
  if (pCTX->mFlags.mReReg == 0) qalmRegBsmSetState(pCTX, sipRegBindState_Challenging);
}

void qalmRegRestoraion(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegRestoraion";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  SipRegBindInfo info;
  memset(&info, 0, sizeof(info));
  const SipRtn rc = sipRegGetBindingInfo(pCTX->mBindId, &info);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegGetBindingInfo(0x%lx) fail. err(%u:%s)", fn,
         qalmRegBsmUl(pCTX->mBindId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  qalmRegCancelTimer(pCTX, BCSM_TIMER_CxQeury);
  CSCF_rsCxRegNotifyStruct *rs = pEVT->Cx.mRsReg;
  if (rs == nullptr) return;
  char contact[sizeof(info.mCanContact) + 1] = {0};
  cxCopyText(contact, info.mCanContact, "mCanContact");
  const uint32_t n = rs->mGetRestorInfoCnt();
  for (uint32_t i = 0; i < n && i < BCM_MAX_RESTOR_INFO; i++) {
    CscfRestorInfo &r = rs->mRestorInfo[i];
    ULOG(APP, MIN, "<%s> : PRID(%.*s) Path(%.*s) Contact(%.*s)", fn,
         static_cast<int>(strnlen(r.mPRID, sizeof(r.mPRID))), r.mPRID,
         static_cast<int>(strnlen(r.mPath, sizeof(r.mPath))), r.mPath,
         static_cast<int>(strnlen(r.mContact, sizeof(r.mContact))), r.mContact);
    setSubsInfo(&r.mSubsInfo, sipRegGetClustId(pCTX->mBindId), pCTX->mPUID, contact);
  }
}

void qalmRegProcReRegFail(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcReRegFail";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) PUID[%s] %s event occured at '%s'", fn,
       qalmRegBsmUl(pCTX->mBcsm.mCtxId), bindId, pCTX->mPUID, STR_QalmRegEvtID(pEVT->mEvtID),
       qalmRegBsmStateName(pCTX->mState));
  if (pEVT->mEvtID == kQalmRegBsmCxTimer || pEVT->mEvtID == qalmRegCxEvt_rsCxRegNotifyFail) {
    const SipMsgId saved = pCTX->mMsgId;
    pCTX->mMsgId = 0;
    if (saved != 0) sipMsgDelete(saved);
  }
  qalmRegBsmKeep500(fn, pCTX);
}

// The waiting REGISTER of a registered binding gets 500 (or code); binding and expiry stay.
void qalmRegBsmKeep500(const char *fn, BcmSRegCTX *pCTX, uint16_t code, const char *reason,
                       bool charged, bool byCount) {
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  if (!qalmRegBsmWaiting(pCTX)) {
    ULOG(APP, DEB0, "<%s> : no REGISTER waiting", fn);
    return;
  }
  ULOG(APP, DEB3, "<%s> : respond %u", fn, static_cast<unsigned>(code));
  SipMsgId rsp = 0;
  SipRtn rc = sipRegMakeRsp(pCTX->mBindId, code, &rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegMakeResp(%lx:%lu) %u response fail. err(%u:%s)", fn, bindId,
         bindId, static_cast<unsigned>(code), static_cast<unsigned>(rc), STR_SipRtn(rc));
    rsp = 0;
  }
  if (rsp != 0 && reason != nullptr) qalmRegSetPhrase(rsp, reason);
  if (rsp != 0 && byCount) sipMsgSetCountRefusal(rsp);
  if (rsp != 0 && code == 503 && DidUror::sInstance != nullptr)
    bcmSipMsgSetRetryAfter(rsp, DidUror::sInstance->mRetryAfter);
  pCTX->mFlags.value &= ~kQalmRegFlagWaitRsp;
  pCTX->mFlags.mReReg = 0;
  qalmRegShareGiveBack(pCTX);
  qalmUtilSetCurrTime(&pCTX->mTrTime[1]);
  qalmRegSipCause(pCTX, code);
  if (charged) {
    ULOG(APP, DEB3, "<%s> : send CDR[EVENT]", fn);
    qalmRegSendCDR(pCTX, CallTicketType_EVENT, rsp);
  }
  rc = sipRegRespond(pCTX->mBindId, code, rsp);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipRegRespond(%lx:%lu, %lx:%lu) fail. err(%u:%s)", fn, bindId, bindId,
         qalmRegBsmUl(rsp), qalmRegBsmUl(rsp), static_cast<unsigned>(rc), STR_SipRtn(rc));
    if (rsp != 0) sipMsgDelete(rsp);
  }
}

void qalmRegProcOthers(QalmRegEvt *pEVT, BcmSRegCTX *pCTX) {
  static const char fn[] = "qalmRegProcOthers";
  if (!qalmRegBsmArgs(fn, pEVT, pCTX)) return;
  const unsigned long regId = qalmRegBsmUl(pCTX->mBcsm.mCtxId);
  const unsigned long bindId = qalmRegBsmUl(pCTX->mBindId);
  ULOG(APP, MIN, "<%s> : RegID(%lx:%lu) BindId(%lx:%lu) %s occured", fn, regId, regId, bindId,
       bindId, STR_QalmRegEvtID(pEVT->mEvtID));
}

void qalmRegShareGiveBack(const BcmSRegCTX *pCTX) {
  const auto it = sShareSpent.find(pCTX->mBcsm.mCtxId);
  if (it == sShareSpent.end()) return;
  ccRegShareGiveBack(it->second);
  sShareSpent.erase(it);
}

void qalmRegShareKeep(const BcmSRegCTX *pCTX) { sShareSpent.erase(pCTX->mBcsm.mCtxId); }

bool qalmRegWaitsFor3rdReg(uint64_t regID, uint64_t run) {
  const BcmSRegCTX *pCTX = qalmRegFindCTX(regID, uTrue, uFalse);
  return pCTX != nullptr && run != 0 && pCTX->m3rdRegID == run && qalmRegBsmWaiting(pCTX);
}

// An application server that does not answer in time delays nobody: the REGISTER gets what the
// server's failure would have given it, before the client's own timers give it up.
void qalmRegEvt3rdRegWaitOver(uint64_t regID, uint64_t run, IfcSessType sessType, Boolean cont) {
  static const char fn[] = "qalmRegEvt3rdRegWaitOver";
  BcmSRegCTX *pCTX = qalmRegFindCTX(regID, uTrue, uFalse);
  if (pCTX == nullptr || run == 0 || pCTX->m3rdRegID != run || !qalmRegBsmWaiting(pCTX) ||
      sessType > IFC_REREGISTER) {
    ULOG(APP, DEB0, "<%s> : RegID(%lx) no REGISTER waiting for 3rdRegID(%lx)", fn,
         qalmRegBsmUl(regID), qalmRegBsmUl(run));
    return;
  }
  ULOG(APP, MIN, "<%s> : RegID(%lx) BindId(%lx) 3rd-party registration unanswered. %s", fn,
       qalmRegBsmUl(regID), qalmRegBsmUl(pCTX->mBindId),
       cont == uTrue ? "REGISTER accepted" : "REGISTER rejected");
  QalmRegEvt evt{};
  evt.mEvtID = cont == uTrue ? qalmRegSipEvt_3rdRegSucc : qalmRegSipEvt_3rdRegFail;
  if (cont != uTrue && pCTX->mState == sipRegBindState_Registered)
    qalmRegProcReRegFail(&evt, pCTX);  // a refresh: answered 500, the registration kept
  else
    qalmRegBSM(pCTX, &evt);
  // A context ended by the handler still carries its id: the freed slot is replicated.
  qalmRegSync(pCTX);
  // A registration that ended has nobody left for the server's answer.
  const BcmSRegCTX *again = qalmRegFindCTX(regID, uTrue, uFalse);
  if ((again == nullptr || again->m3rdRegID != run) && qalm3rdRegIsRunning(run) == uTrue)
    qalm3rdRegStop(run, sipRegBindState_Null);
}
