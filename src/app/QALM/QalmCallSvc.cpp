// The served user of a call (bindings, registration, barring, session continuation, the
// Request-URI check), the charging data of the session, and the release-cause setters.
#include <cstring>
#include <string>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcFailCode.h"
#include "cscf/CscfCom/CcFailCodeShm.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

// Requests (calls and others) refused while the served user's binding may still be loading: one line, then counts.
UOutage sLoading(ulog::APP, ulog::MIN,
                 "<qalmBindingsLoading> : requests of users not yet loaded refused 503");

// Returns true for a null pointer, after logging it, so callers can write the test as an early
// return and need no log line of their own.
bool qalmCallSvcNull(const char *fn, const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(APP, MIN, "<%s> : %s is null", fn, name);
  return true;
}

// A URI text and a text of the shared record, within its 128 bytes, one URI by RFC 3261 19.1.4.
bool qalmCallSameUri(const std::string &a, const char *b) { return qalmUtilIsSameUri(a, b, 128); }

// The bindings of an identity in the block's first cluster that knows it; false when none.
bool qalmCallFindRegs(const char *puid, BcmRegIDList *pList) {
  // Cleared before the first return, so a caller that ignores the result still sees a count of
  // zero rather than stack contents.
  memset(pList, 0, sizeof(*pList));
  BcmScscfCtxMgr *s = BcmScscfCtxMgr::sInstance;
  if (s == nullptr || s->mFindRegByPUID(puid, pList, 0) != uTrue) return false;
  // Callers index mRegIDList up to this count, so it is cut to the size of the array before it
  // leaves here.
  if (pList->mRegIDCnt > BCM_MAX_REG_ID) pList->mRegIDCnt = BCM_MAX_REG_ID;
  return pList->mRegIDCnt > 0;
}

// Every direction other than terminate is reported as the originating side; there is no third
// location for an unset direction.
B_causeLoc2 qalmCallLoc2(B_bcsmDir dir) {
  return dir == BCSM_DIR_terminate ? causeLoc2_tBcc : causeLoc2_oBcc;
}

void qalmCallCauseTrace(uint64_t ctxId, const BcmRelCauseInd *p) {
  ULOG(APP, DEB1, "ctxId:0x%lx) RELEASE CAUSE(%s)", static_cast<unsigned long>(ctxId),
       STR_BcmRelCauseInd(p));
}

}  // namespace

// ---- the served user

Boolean qalmCallGetBindingInfo(BcmSCallCTX *pCTX, SipMsgId) {
  // The two directions use the bindings differently. An originating call takes the first
  // registered binding as mRegID and stops. A terminating call walks the whole list and gives each
  // registered binding a fork leg, so that the INVITE can go to several contacts.
  // qalmCallIsRegistered later reads exactly these results.
  const char *fn = "qalmCallGetBindingInfo";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  const bool term = pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate;
  const char *puid = pCTX->mPUID;
  if (term) {
    // Emptied first so that a number left by an earlier lookup cannot be taken for this one. The
    // bindings are searched under the local form only if the conversion succeeds, otherwise under
    // mPUID as it stands.
    pCTX->mLocalURI[0] = '\0';
    if (bcmSipMsgLocalNum(pCTX->mPUID, pCTX->mLocalURI, sizeof(pCTX->mLocalURI)) == uTrue)
      puid = pCTX->mLocalURI;
  }
  BcmRegIDList list;
  if (!qalmCallFindRegs(puid, &list)) {
    QALM_CALL_LOG(INFO, fn, pCTX, "This user(%s) is unregistered state", puid);
    return uFalse;
  }
  for (uint32_t i = 0; i < list.mRegIDCnt; i++) {
    BcmSRegCTX *reg = qalmRegFindCTX(list.mRegIDList[i], uFalse, uFalse);
    // An id in the list may have no context behind it. That costs only this binding; the others
    // are still tried.
    if (reg == nullptr) {
      QALM_CALL_LOG(MIN, fn, pCTX, "PUID(%s) qalmRegFindCTX(%lu) (%u/%u) fail", puid,
                    static_cast<unsigned long>(list.mRegIDList[i]), i + 1,
                    static_cast<unsigned>(list.mRegIDCnt));
      continue;
    }
    const bool registered = reg->mState == sipRegBindState_Registered;
    if (!term) {
      if (!registered) continue;
      pCTX->mRegID = reg->mBcsm.mCtxId;
      pCTX->mDomainID = reg->mDomainID;
      return uTrue;
    }
    // Set ahead of the registered test, so a wildcard binding marks the call even when it is not
    // in registered state and gets no leg.
    if (reg->mFlags.mWIMPU) pCTX->mFlags.mIsWCardMatched = 1;
    if (!registered) continue;
    qalmCallAssignForkLeg(pCTX, reg->mBcsm.mCtxId);  // a full set is logged there
    // Overwritten on each pass: with several registered bindings the domain of the last one stays
    // in the context.
    pCTX->mDomainID = reg->mDomainID;
  }
  if (!term) return uFalse;
  // Success is judged by the legs in the set, not by the last assignment. With three bindings of
  // which one is registered, the set holds a leg and the result is uTrue.
  return pCTX->mForkSet.mLegCnt != 0 ? uTrue : uFalse;
}

// Makes no lookup of its own: it reads the fork legs or mRegID, so it is meaningful only after
// qalmCallGetBindingInfo has filled them.
Boolean qalmCallIsRegistered(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallIsRegistered";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  const bool reg =
      pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate ? pCTX->mForkSet.mLegCnt != 0 : pCTX->mRegID != 0;
  if (reg) return uTrue;
  QALM_CALL_LOG(INFO, fn, pCTX, "This user(%s) is unregistered state", pCTX->mPUID);
  return uFalse;
}

// uTrue means the request is to be refused for now, because a missing binding proves nothing while
// the cluster is still being read. Once loading is over, ok() is reported to the outage counter
// and the normal lookup may decide.
Boolean qalmBindingsLoading(BcmBcsmId ctxId, const char *puid, uint32_t puidSize) {
  if (qalmHaBindLoadPending(bcmUtilGetClustId(ctxId), nullptr) != uTrue) {
    sLoading.ok();
    return uFalse;
  }
  // The counter decides whether this refusal gets its own line, which keeps a busy loading phase
  // from flooding the log. The identity is printed with a bounded length, so it need not be
  // terminated within puidSize.
  if (sLoading.hit())
    ULOG(APP, MIN,
         "<qalmBindingsLoading> : BcsmId(%lx) PUID(%.*s) not yet loaded: bindings of its cluster "
         "still read from DB. 503",
         static_cast<unsigned long>(ctxId), static_cast<int>(strnlen(puid, puidSize)), puid);
  return uTrue;
}

// Starts from the configured value, or 0 without a DidUror instance. Only a cause matching all
// four fields of the loading refusal asks for the load state, and that call may replace the value
// through its pointer. With 30 configured, a 486 keeps 30, while a local 503 for
// resource_unavailable whose loading has since ended gives 1.
uint32_t qalmRetryAfterOf(BcmBcsmId ctxId, const BcmRelCauseInd &cause) {
  uint32_t after = DidUror::sInstance != nullptr ? DidUror::sInstance->mRetryAfter : 0;
  const bool notYetKnown = cause.mType == causeType_failCode &&
                           cause.mFailCode == FC_resource_unavailable &&
                           cause.mLoc1 == causeLoc1_localSys && cause.mSipStatusCode == 503;
  // A window closed since the refusal serves the user now: come back at once.
  if (notYetKnown && qalmHaBindLoadPending(bcmUtilGetClustId(ctxId), &after) != uTrue) after = 1;
  return after;
}

// A null context counts as not loading, so the caller goes on to its other checks instead of
// answering 503.
Boolean qalmCallBindingsLoading(BcmSCallCTX *pCTX) {
  if (pCTX == nullptr) return uFalse;
  return qalmBindingsLoading(pCTX->mBcsm.mCtxId, pCTX->mPUID, sizeof(pCTX->mPUID));
}

// uTrue means the user may proceed. A failed query gives the same uFalse as a barred user, so a
// call is not let through on unknown barring data; only the log tells the two apart. Unlike the
// binding lookup, the local number is tried for both directions.
Boolean qalmCallCheckBarring(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallCheckBarring";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  const char *puid = pCTX->mPUID;
  pCTX->mLocalURI[0] = '\0';
  if (bcmSipMsgLocalNum(pCTX->mPUID, pCTX->mLocalURI, sizeof(pCTX->mLocalURI)) == uTrue)
    puid = pCTX->mLocalURI;
  Boolean barred = uFalse;
  if (IfcGetBarringInfo(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), puid, &barred) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "IfcGetBarringInfo(%s) fail", puid);
    return uFalse;
  }
  if (barred == uTrue) {
    QALM_CALL_LOG(INFO, fn, pCTX, "PUID(%s) is Barring", puid);
    return uFalse;
  }
  return uTrue;
}

Boolean qalmCallIsSessCont(BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallIsSessCont";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  // mResp is consulted only while iFC triggering is under way. Outside it the answer is uFalse,
  // the same as for a session the application server ended.
  if (!pCTX->mFlags.mIsIfcTriggering) {
    QALM_CALL_LOG(MIN, fn, pCTX, "iFC is not triggering");
    return uFalse;
  }
  const bool cont = pCTX->mIFCSet.mResp.mSessionInfo == IFC_SESS_CONTINUE;
  QALM_CALL_LOG(DEB0, fn, pCTX, "Session %s", cont ? "Continue" : "Terminated");
  return cont ? uTrue : uFalse;
}

// Compares in order of cost: first the URI that was sent or that arrived, then the associated URIs
// of the user, since a change to another identity of the same user is no retargeting. A restored
// user is checked against the restored context alone, with no fallback to a registration if that
// context is gone.
Boolean qalmCallIsSameReqURI(BcmSCallCTX *pCTX, SipMsgId msgId, const char *sent) {
  const char *fn = "qalmCallIsSameReqURI";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  const std::string uri = qalmUtilReqUriText(msgId);
  if (uri.empty()) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Request-URI of msgId(%lu) not read",
                  static_cast<unsigned long>(msgId));
    return uFalse;
  }
  std::string arrived;
  bool same = false;
  if (qalmUtilIsSentOrArrivedUri(uri, sent, pCTX->mBcsm.mCtxId, pCTX->mOrgReqURI,
                                 sizeof(pCTX->mOrgReqURI), &arrived)) {
    same = true;
  } else if (pCTX->mFlags.mIsRestored) {
    BcmSRestCTX *rest = qalmFindRestoredCTX(pCTX->mRegID);
    if (rest == nullptr) {
      QALM_CALL_LOG(MIN, fn, pCTX, "qalmFindRestoredCTX(%lx) fail",
                    static_cast<unsigned long>(pCTX->mRegID));
    } else {
      // The stored count is capped at the array size before it bounds the loop, which also ends at
      // the first match.
      const uint32_t n = rest->mIRSList.mAssocUriCnt < kSipRegMaxAssocUri
                             ? rest->mIRSList.mAssocUriCnt
                             : kSipRegMaxAssocUri;
      for (uint32_t i = 0; i < n && !same; i++)
        same = qalmCallSameUri(uri, rest->mIRSList.mAssocUriList[i]);
    }
  } else if (pCTX->mFlags.mIsRegistered) {
    // The forks of a terminating call belong to one served user, so the first leg's registration
    // stands for all of them. An originating call has its single mRegID. If the registration no
    // longer exists, the URI counts as changed.
    const uint64_t regId =
        pCTX->mBcsm.mBcsmDir == BCSM_DIR_terminate ? pCTX->mForkSet.mLegs[0].mRegID : pCTX->mRegID;
    BcmSRegCTX *reg = qalmRegFindCTX(regId, uFalse, uFalse);
    if (reg != nullptr) {
      SipRegAssocUriList list;
      memset(&list, 0, sizeof(list));
      const SipRtn rc = sipRegGetAssocUriList(reg->mBindId, &list);
      if (rc != sipRtn_OK) {
        QALM_CALL_LOG(MIN, fn, pCTX, "sipRegGetAssocUriList(%lx) fail. err(%u:%s)",
                      static_cast<unsigned long>(reg->mBindId), static_cast<unsigned>(rc),
                      STR_SipRtn(rc));
      } else {
        const uint32_t n =
            list.mAssocUriCnt < kSipRegMaxAssocUri ? list.mAssocUriCnt : kSipRegMaxAssocUri;
        for (uint32_t i = 0; i < n && !same; i++)
          same = qalmCallSameUri(uri, list.mAssocUriList[i]);
      }
    }
  } else {
    QALM_CALL_LOG(DEB3, fn, pCTX, "Not reigstered user");
  }
  QALM_CALL_LOG(DEB0, fn, pCTX, "Request-URI(%s:%s) is %s changed", uri.c_str(), arrived.c_str(),
                same ? "not" : "");
  return same ? uTrue : uFalse;
}

// ---- charging data

Boolean qalmCallSaveICID(BcmSCallCTX *pCTX, SipMsgId msgId) {
  const char *fn = "qalmCallSaveICID";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  if (bcmSipMsgGetPChrgVector(msgId, pCTX->mICID, nullptr, nullptr, nullptr, pCTX->mCha) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmSipMsgGetPChrgVector(%lu) ICID fail",
                  static_cast<unsigned long>(msgId));
    return uFalse;
  }
  // An ICID that came with the message is kept. Otherwise one is generated and written into the
  // message too, so that the context and the request forwarded name the same charging session.
  if (pCTX->mICID[0] != '\0') return uTrue;
  bcmUtilGenerateICID(pCTX->mICID, pCTX->mBcsm.mCtxId);
  if (bcmSipMsgSetPChrgVector(msgId, pCTX->mICID, nullptr, nullptr, nullptr, nullptr) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmSipMsgSetPChrgVector(%lu,%s) fail",
                  static_cast<unsigned long>(msgId), pCTX->mICID);
    return uFalse;
  }
  return uTrue;
}

Boolean qalmCallSaveIOI(BcmSCallCTX *pCTX, BcmLegID legId, SipMsgId msgId) {
  const char *fn = "qalmCallSaveIOI";
  if (qalmCallSvcNull(fn, pCTX, "pCTX") || legId.value == 0 || msgId == 0) return uFalse;
  BcmIFCLeg *leg = qalmCallGetIFC(pCTX, legId);
  if (leg == nullptr) return uFalse;
  // mLeg is used below as an index into mOrigIOI, so a value beyond LEG_TYPE_orig must be turned
  // away before the copy.
  if (legId.mLeg > LEG_TYPE_orig) {
    QALM_CALL_LOG(MIN, fn, pCTX, "invalid legID(%x) side(%u)", legId.value,
                  static_cast<unsigned>(legId.mLeg));
    return uFalse;
  }
  char ioi[128] = {0};
  if (bcmSipMsgGetPChrgVector(msgId, nullptr, nullptr, ioi, nullptr, nullptr) != uTrue ||
      ioi[0] == '\0') {
    // A missing orig-ioi is logged but is no failure: the call goes on, and a value saved earlier
    // for this leg stays.
    QALM_CALL_LOG(MIN, fn, pCTX, "Get type 3 orig-ioi fail");
    return uTrue;
  }
  // The full 128 bytes are copied from a zero-filled buffer, so no tail of a longer earlier value
  // survives. The slot in the leg has to be at least that large.
  memcpy(leg->mOrigIOI[legId.mLeg], ioi, sizeof(ioi));
  return uTrue;
}

Boolean qalmCallAddPCFA(SipMsgId msgId, BcmSCallCTX *pCTX) {
  const char *fn = "qalmCallAddPCFA";
  if (qalmCallSvcNull(fn, pCTX, "pCTX")) return uFalse;
  if (msgId == 0) {
    ULOG(APP, MIN, "<%s> : %s is zero", fn, "msgId");
    return uFalse;
  }
  // The addresses are fetched once per call and then reused from mChrgAddr. The flag is set only
  // after a successful fetch, so a failed one is tried again with the next message.
  if (!pCTX->mFlags.mIsHavePCFA) {
    if (IfcGetChargingInfo(bcmUtilGetClustId(pCTX->mBcsm.mCtxId), pCTX->mPUID, &pCTX->mChrgAddr) !=
        uTrue) {
      QALM_CALL_LOG(MIN, fn, pCTX, "IfcGetChargingInfo(%s) fail", pCTX->mPUID);
      return uFalse;
    }
    pCTX->mFlags.mIsHavePCFA = 1;
  }
  if (bcmSipMsgSetPChrgFnAddr(msgId, &pCTX->mChrgAddr) != uTrue) {
    QALM_CALL_LOG(MIN, fn, pCTX, "bcmSipMsgSetPChrgFnAddr(%lu) fail",
                  static_cast<unsigned long>(msgId));
    return uFalse;
  }
  return uTrue;
}

// ---- release cause. A forced cause clears the recorded type so that the recorder writes.

void qalmCallCauseSipNFail(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_sipStatusCode status,
                           B_failCode fc, B_causeLoc1 loc1, Boolean forced) {
  if (p == nullptr) return;
  if (forced == uTrue) p->mType = causeType_unknown;
  bcmSetSipNFailCause(ctxId, p, qalmCallLoc2(dir), status, fc, loc1);
}

void qalmCallCauseFail4Nrc(uint64_t ctxId, BcmRelCauseInd *p, B_failCode fc) {
  // No direction is given here, so unlike the other setters this one does not choose a location
  // through qalmCallLoc2.
  bcmSetFailCause4Nrc(ctxId, p, fc);
}

void qalmCallCauseFail(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_failCode fc,
                       B_causeLoc1 loc1) {
  if (p == nullptr) return;
  // The first recorded cause wins: a later failure during the same release changes nothing and is
  // only followed by the trace of what already stands. The Q.850 cause and SIP status are both
  // derived from the fail code, which keeps the three consistent.
  if (p->mType == causeType_unknown) {
    p->mType = causeType_failCode;
    p->mFailCode = fc;
    p->mQ850 = ccFailCode2Q850Cause(fc);
    p->mSipStatusCode = ccFailCode2SipCode(fc);
    p->mLoc1 = loc1;
    p->mLoc2 = qalmCallLoc2(dir);
  }
  qalmCallCauseTrace(ctxId, p);
}

void qalmCallCauseQ850(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_q850Cause q850,
                       B_causeLoc1 loc1, Boolean forced) {
  if (p == nullptr) return;
  if (forced == uTrue) p->mType = causeType_unknown;
  bcmSetQ850Cause(ctxId, p, qalmCallLoc2(dir), q850, loc1);
}

void qalmCallCauseSipNQ850(uint64_t ctxId, BcmRelCauseInd *p, B_bcsmDir dir, B_sipStatusCode status,
                           B_q850Cause q850, B_causeLoc1 loc1, Boolean forced) {
  if (p == nullptr) return;
  // Written when nothing is recorded yet or when forced, so an unforced call after another cause
  // leaves that cause in place and only traces it.
  if (p->mType == causeType_unknown || forced == uTrue) {
    p->mType = causeType_sipAndQ850;
    p->mSipStatusCode = status;
    p->mQ850 = q850;
    R_CSCF_Q850_CAUSE *row = cscfDHGetQ850Cause(q850);
    // The fail code comes from the table row of the Q.850 value. Without a row there is none to
    // take, and the function ends before the locations and the trace.
    if (row == nullptr) {
      ccQ850CauseNoRow("bcmSetSipNQ850Cause", q850);
      return;
    }
    p->mFailCode = row->C_FAIL_CODE;
    p->mLoc1 = loc1;
    p->mLoc2 = qalmCallLoc2(dir);
  }
  qalmCallCauseTrace(ctxId, p);
}

void qalmCallCauseSipRel(BcmRelCauseInd *p, B_bcsmDir dir, B_sipStatusCode status,
                         B_causeLoc1 loc1) {
  // There is no forced variant here: a cause already recorded always stays. The status alone
  // supplies both the fail code and the Q.850 cause, and with no context id passed in, nothing is
  // traced.
  if (p == nullptr || p->mType != causeType_unknown) return;
  p->mType = causeType_sipStatusCode;
  p->mSipStatusCode = status;
  ccSipStatusCause(status, &p->mFailCode, &p->mQ850);
  p->mLoc1 = loc1;
  p->mLoc2 = qalmCallLoc2(dir);
}
