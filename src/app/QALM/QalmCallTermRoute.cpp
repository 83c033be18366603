// The terminating call BCSM once its target is decided: the next hop of a determined target or
// of every registered contact (the registration's P-CSCF, restoration data or a routing query
// per contact), and the INVITE sent to that target, to one contact, to all contacts at once or
// to one after another, until a contact alerts or answers.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmCallBcsm.h"
#include "app/QALM/QalmEntry.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTr.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipPeerLimit.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"

namespace {

constexpr uint64_t kQalmTermRouteSeqForkEvt = bcmEvtClass_Timer << 32 | BCSM_TIMER_SeqFork;

B_sipStatusCode qalmTermRouteSc(int code) { return static_cast<B_sipStatusCode>(code); }

unsigned long qalmTermRouteUl(uint64_t v) { return static_cast<unsigned long>(v); }

// The fork legs the shared record may hold, whatever its count says.
uint32_t qalmTermRouteLegCnt(const BcmSCallCTX *pCTX) {
  return pCTX->mForkSet.mLegCnt < BCM_MAX_FORK_LEG ? pCTX->mForkSet.mLegCnt : BCM_MAX_FORK_LEG;
}

bool qalmTermRouteForking(const BcmSCallCTX *pCTX) {
  return pCTX->mFlags.mIsSequentialFork || pCTX->mFlags.mIsParallelFork;
}

bool qalmTermRouteAnyNextHop(const BcmSCallCTX *pCTX) {
  const uint32_t n = qalmTermRouteLegCnt(pCTX);
  for (uint32_t i = 0; i < n; i++)
    if (pCTX->mForkSet.mLegs[i].mFlags.mIsDetNextHop) return true;
  return false;
}

// A routing answer's failure, its text read within the field.
void qalmTermRouteNrcFail(const char *fn, BcmSCallCTX *pCTX, const CSCF_Tran_RS *rs) {
  QALM_CALL_LOG(MIN, fn, pCTX, "Nrc Fail.(%u: %.*s)", static_cast<unsigned>(rs->mFailCode),
                static_cast<int>(strnlen(rs->mFailStr, sizeof(rs->mFailStr))), rs->mFailStr);
  bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
}

// ---- determined target

void qalmTermRouteDetEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const SipMsgId msg = pCTX->mSaveMsg;
  SipMsgHdrValue v{nullptr, 0};
  if (msg != 0 && sipMsgGetHdrValue(msg, "Route", &v, 0) == sipRtn_OK && v.mValue != nullptr &&
      v.mLength > 0) {
    char target[sizeof(CscfURI)];
    const size_t n = v.mLength < sizeof(target) - 1 ? v.mLength : sizeof(target) - 1;
    memcpy(target, v.mValue, n);
    target[n] = '\0';
    ULOG(APP, DEB3, "<%s> : routing to top-most Route(%s)", fn, target);
    if (qalmNrcDomainRouting(&pCTX->mBcsm, target, pCTX->mCallingURI, &pCTX->mTrcJobs, 0) !=
        uTrue) {
      QALM_CALL_LOG(MIN, fn, pCTX, "Route(%s) Domain Routing request fail", target);
      qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(500), FC_routing_fail);
      return;
    }
  } else {
    ULOG(APP, DEB3, "<%s> : routing to Request-URI", fn);
    if (qalmNrcRouting(&pCTX->mBcsm, msg, pCTX->mCallingURI, &pCTX->mTrcJobs) != uTrue) {
      QALM_CALL_LOG(MIN, fn, pCTX, "NRC query fail");
      qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(500), FC_routing_fail);
      return;
    }
  }
  qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_NrcQeury);
}

void qalmTermRouteDetEvent(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  switch (pEvt->mEvtId) {
    case bcmNrcEvtId_rsTran: {
      const CSCF_Tran_RS *rs = qalmCallNrcAnswer(fn, pEvt, pCTX, BCSM_PIC_T_Disconnect);
      if (rs == nullptr) return;
      pCTX->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
      pCTX->mOgtAddr = rs->mOgtAddr;
      ULOG(APP, DEB3, "<%s>: ogtAddr(%s)", fn, STR_T_domainAddr(&pCTX->mOgtAddr));
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
      return;
    }
    case bcmTimerEvtId_NrcQuery:
      QALM_CALL_LOG(MIN, fn, pCTX, "NRC query TIMEOUT");
      qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(500), FC_routing_fail);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicStopTimer(pCTX, BCSM_TIMER_NrcQeury);
      qalmCallPicCancel(pEvt, pCTX);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

// ---- registered contacts

// The Path toward the contact of fork leg i (at most 127 characters); false when there is none.
bool qalmTermRoutePath(const char *fn, BcmSCallCTX *pCTX, const BcmForkLeg &leg, char *out,
                       size_t outLen) {
  if (pCTX->mFlags.mIsRestored) {
    const CscfRestorInfo *info = qalmFindRestoredInfo(leg.mRegID);
    if (info == nullptr) {
      ULOG(APP, MIN, "<%s> : qalmFindRestoreInfo(%lx) fail", fn, qalmTermRouteUl(leg.mRegID));
      return false;
    }
    snprintf(out, outLen, "%.*s", static_cast<int>(strnlen(info->mPath, sizeof(info->mPath))),
             info->mPath);
    return true;
  }
  const BcmSRegCTX *reg = qalmRegFindCTX(leg.mRegID, uFalse, uFalse);
  if (reg == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "qalmRegFindCTX(%lx) fail", qalmTermRouteUl(leg.mRegID));
    return false;
  }
  snprintf(out, outLen, "%.*s", static_cast<int>(strnlen(reg->mPCSCF, sizeof(reg->mPCSCF))),
           reg->mPCSCF);
  return true;
}

void qalmTermRouteContactsEntry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  ULOG(APP, DEB3, "<%s> : terminated to subscriber isRestored(%u)", fn,
       static_cast<unsigned>(pCTX->mFlags.mIsRestored));
  const uint32_t n = qalmTermRouteLegCnt(pCTX);
  uint32_t queries = 0;
  bool resolved = false;
  for (uint32_t i = 0; i < n; i++) {
    BcmForkLeg &leg = pCTX->mForkSet.mLegs[i];
    char path[sizeof(CscfURI)] = {0};
    if (!qalmTermRoutePath(fn, pCTX, leg, path, sizeof(path))) continue;
    // The next hop is the Path's first entry, the one nearest this node (RFC 3327 5.3).
    size_t at = 0;
    SipMsgHdrValue first = {nullptr, 0};
    if (sipMsgListValue(path, strlen(path), &at, &first)) {
      memmove(path, first.mValue, first.mLength);
      path[first.mLength] = '\0';
    }
    SipUri uri;
    memset(static_cast<void *>(&uri), 0, sizeof(uri));
    const SipRtn rc = sipMsgDecode2SipUri(path, static_cast<unsigned>(strlen(path)), &uri);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : forkLen(%u) sipMsgDecode2SipUri(%s) fail. err(%u:%s)", fn, i, path,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      continue;
    }
    ULOG(APP, DEB0, "<%s> : forkLeg(%u) Next hop.. %s", fn, i, path);
    switch (uri.mAddress.mHost.mType) {
      case sipHostType_IPv4:
      case sipHostType_IPv6: {
        if (!resolved) bcmUtilSipAddr2DomAddr(&uri.mAddress, &pCTX->mOgtAddr);
        resolved = true;
        leg.mNextHop = uri.mAddress;
        leg.mFlags.mIsDetNextHop = 1;
        char text[256];
        ULOG(APP, DEB3, "<%s> : legID(%u) next hop(%s)", fn, i,
             STR_SipAddress(&leg.mNextHop, text, sizeof(text)));
        break;
      }
      case sipHostType_Domain:
        ULOG(APP, DEB3, "<%s> : route to(%s)", fn, path);
        // The leg's index comes back as the answer's sub-id.
        if (qalmNrcDomainRouting(&pCTX->mBcsm, path, pCTX->mCallingURI, &pCTX->mTrcJobs, i) ==
            uTrue) {
          leg.mFlags.mWait4RoutingRsp = 1;
          queries++;
        } else {
          QALM_CALL_LOG(MIN, fn, pCTX, "Route(%s) Domain Routing request fail", path);
        }
        break;
      default:
        QALM_CALL_LOG(MIN, fn, pCTX, "Invalid host type(%u). Path(%s)",
                      static_cast<unsigned>(uri.mAddress.mHost.mType), path);
        break;
    }
  }
  if (queries > 0) {
    ULOG(APP, DEB3, "<%s> : wait for nrc response", fn);
    qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_NrcQeury);
    return;
  }
  if (resolved) {
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
    return;
  }
  QALM_CALL_LOG(MIN, fn, pCTX, "Cannot select route");
  qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(500), FC_interworking_unspecified);
}

void qalmTermRouteContactAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const CSCF_Tran_RS *rs = qalmCallPicNrc(pEvt);
  if (rs == nullptr) {
    QALM_CALL_LOG(MIN, fn, pCTX, "routing answer without body. dropped");
    return;
  }
  const uint32_t n = qalmTermRouteLegCnt(pCTX);
  if (rs->mSubID >= n) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Invalid Nrc response. SubID(%u). Max(%u)", rs->mSubID, n);
    return;
  }
  BcmForkLeg &leg = pCTX->mForkSet.mLegs[rs->mSubID];
  // A second answer for the same contact would overwrite what the first decided.
  if (!leg.mFlags.mWait4RoutingRsp) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Fork Leg(%u) is not waiting for nrc response. dropped",
                  rs->mSubID);
    return;
  }
  leg.mFlags.mWait4RoutingRsp = 0;
  ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, "Wait4RoutingRsp", leg.mFlags.value);
  if (rs->mTodoNrc != TodoNrc_fail) {
    bcmUtilDomAddr2SipAddr(&rs->mOgtAddr, &leg.mNextHop);
    leg.mFlags.mIsDetNextHop = 1;
    char text[256];
    ULOG(APP, DEB3, "<%s> : legID(%u) next hop(%s)", fn, rs->mSubID,
         STR_SipAddress(&leg.mNextHop, text, sizeof(text)));
  } else {
    qalmTermRouteNrcFail(fn, pCTX, rs);
  }
  for (uint32_t i = 0; i < n; i++) {
    if (!pCTX->mForkSet.mLegs[i].mFlags.mWait4RoutingRsp) continue;
    QALM_CALL_LOG(DEB0, fn, pCTX, "Fork Leg(%u) wait for nrc response", i);
    return;
  }
  qalmCallPicStopTimer(pCTX, BCSM_TIMER_NrcQeury);
  BcmBcsm::mProcNext(pEvt,
                     qalmTermRouteAnyNextHop(pCTX) ? BCSM_PIC_T_SendCall : BCSM_PIC_T_Disconnect);
}

void qalmTermRouteContactsEvent(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  switch (pEvt->mEvtId) {
    case bcmNrcEvtId_rsTran:
      qalmTermRouteContactAnswer(fn, pEvt, pCTX);
      return;
    case bcmTimerEvtId_NrcQuery:
      if (qalmTermRouteAnyNextHop(pCTX)) {
        QALM_CALL_LOG(INFO, fn, pCTX, "NRC query TIMEOUT. But other leg have next hop information");
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
        return;
      }
      QALM_CALL_LOG(MIN, fn, pCTX, "NRC query TIMEOUT");
      qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(500), FC_routing_fail);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicStopTimer(pCTX, BCSM_TIMER_NrcQeury);
      qalmCallPicCancel(pEvt, pCTX);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
  }
}

}  // namespace

void qalmTermCall_SelectRoute(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_SelectRoute";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  const bool entry = BcmBcsm::mIsBasicTransition(pEvt) == uTrue;
  if (pCTX->mFlags.mIsDetOrigLeg) {
    if (entry)
      qalmTermRouteDetEntry(fn, pEvt, pCTX);
    else
      qalmTermRouteDetEvent(fn, pEvt, pCTX);
    return;
  }
  if (entry)
    qalmTermRouteContactsEntry(fn, pEvt, pCTX);
  else
    qalmTermRouteContactsEvent(fn, pEvt, pCTX);
}

namespace {

void qalmTermRouteTxUris(BcmSCallCTX *pCTX, SipMsgId msg) {
  if (bcmSipMsgGetFromURI(msg, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue) != uTrue)
    pCTX->mTxCgURI[0] = '\0';
  if (bcmSipMsgGetToURI(msg, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue) != uTrue)
    pCTX->mTxCdURI[0] = '\0';
}

// P-Charging-Vector of msg replaced by the context's, with orig-ioi of the given type.
void qalmTermRoutePcv(BcmSCallCTX *pCTX, SipMsgId msg, BcmIOIType type) {
  const char *ioi = bcmUtilGetDefIOI(type);
  snprintf(pCTX->mOrigIOI, sizeof(pCTX->mOrigIOI), "%s", ioi != nullptr ? ioi : "");
  char icid[sizeof(pCTX->mICID) + 1], cha[sizeof(pCTX->mCha) + 1];
  snprintf(icid, sizeof(icid), "%.*s", static_cast<int>(sizeof(pCTX->mICID)), pCTX->mICID);
  snprintf(cha, sizeof(cha), "%.*s", static_cast<int>(sizeof(pCTX->mCha)), pCTX->mCha);
  qalmMsgRemoveHdr(msg, "P-Charging-Vector");
  bcmSipMsgSetPChrgVector(msg, icid, nullptr, pCTX->mOrigIOI, nullptr, cha);
}

void qalmTermRouteSendDet(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const CSCF_Tran_RS *rs = qalmCallPicNrc(pEvt);
  if (rs == nullptr || pCTX->mSaveMsg == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "no routing answer(%lx) or INVITE to send",
                  qalmTermRouteUl(pEvt->mEvtId));
    qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(500), FC_resource_unavailable);
    return;
  }
  const SipMsgId msg = pCTX->mSaveMsg;
  pCTX->mSaveMsg = 0;
  BcmIOIType type = bcmIOI_Type_1;
  if (pCTX->mFlags.mIsIndirectPSI) {
    // The server's texts are read within their fields.
    char as[sizeof(rs->mApplicationServerInfo) + 1] = {0};
    char svc[sizeof(rs->mServiceInfo) + 1] = {0};
    memcpy(as, rs->mApplicationServerInfo, sizeof(rs->mApplicationServerInfo));
    memcpy(svc, rs->mServiceInfo, sizeof(rs->mServiceInfo));
    bcmSipMsgSetRoute4AS(msg, &pCTX->mBcsm, as, svc[0] != '\0' ? svc : nullptr);
    type = bcmIOI_Type_3;
  }
  qalmTermRoutePcv(pCTX, msg, type);
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  qalmUtilMakeTp_Send_Orig(&tp, rs, pCTX->mBcsm.mBcsmDir);
  qalmTermRouteTxUris(pCTX, msg);
  ULOG(APP, DEB3, "<%s> : send INVITE", fn);
  // The send takes the message, also when it fails.
  bool tooLong = false;
  const SipCallId callId = qalmCallSendMsg_INVITE(pCTX, msg, &tp, &tooLong);
  if (callId == 0) {
    qalmCallPicSendFail(pEvt, pCTX, tooLong);
    return;
  }
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Setup]);
  qalmCallSaveLeg(pCTX, g_QalmVar->mOrigLegID, callId);
}

// One try toward fork leg i with msg, which is gone afterwards whatever happens; *pTooLong is
// set when the INVITE grew too long to be sent on.
bool qalmTermRouteTry(const char *fn, BcmSCallCTX *pCTX, uint32_t i, SipMsgId msg, bool *pTooLong) {
  Boolean taken = uFalse;
  if (qalmCallTryConnect(pCTX, &pCTX->mForkSet.mLegs[i], msg, &taken, pTooLong) == uTrue)
    return true;
  QALM_CALL_LOG(DEB0, fn, pCTX, "Fail connect to (%u)th branch", i);
  // A failed send already deleted it.
  if (taken != uTrue) sipMsgDelete(msg);
  return false;
}

// A copy of the saved INVITE toward fork leg i.
bool qalmTermRouteTryCopy(const char *fn, BcmSCallCTX *pCTX, uint32_t i, bool *pTooLong) {
  QALM_CALL_LOG(DEB0, fn, pCTX, "connect to (%u)th branceh", i);
  SipMsgId copy = 0;
  const SipRtn rc = sipMsgCopy(pCTX->mSaveMsg, &copy);
  if (rc != sipRtn_OK || copy == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipMsgCopy(%lu) fail. err(%u:%s)",
                  qalmTermRouteUl(pCTX->mSaveMsg), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return false;
  }
  return qalmTermRouteTry(fn, pCTX, i, copy, pTooLong);
}

void qalmTermRouteSendContacts(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const uint32_t n = qalmTermRouteLegCnt(pCTX);
  if (pCTX->mForkSet.mCurPos == 0 && pCTX->mSaveMsg != 0) {
    // 100rel stays when forking: a contact's reliable 1xx is the caller's to PRACK on that
    // contact's early dialog, end to end, as on a single contact.
    qalmTermRoutePcv(pCTX, pCTX->mSaveMsg, bcmIOI_Type_1);
    qalmTermRouteTxUris(pCTX, pCTX->mSaveMsg);
  }
  bool sent = false, tooLong = false;
  if (pCTX->mSaveMsg == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "no INVITE to send");
  } else if (pCTX->mFlags.mIsParallelFork) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "Try parrallel forking");
    for (uint32_t i = 0; i < n; i++)
      if (qalmTermRouteTryCopy(fn, pCTX, i, &tooLong)) sent = true;
  } else if (pCTX->mFlags.mIsSequentialFork) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "Try sequential forking. (%u/%u)", pCTX->mForkSet.mCurPos, n);
    while (!sent && pCTX->mForkSet.mCurPos < n) {
      const uint32_t pos = pCTX->mForkSet.mCurPos;
      sent = qalmTermRouteTryCopy(fn, pCTX, pos, &tooLong);
      if (sent) qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_SeqFork);
      pCTX->mForkSet.mCurPos = pos + 1;
    }
  } else {
    QALM_CALL_LOG(DEB0, fn, pCTX, "connect to single contact");
    const SipMsgId msg = pCTX->mSaveMsg;
    pCTX->mSaveMsg = 0;
    sent = qalmTermRouteTry(fn, pCTX, 0, msg, &tooLong);
  }
  if (!sent) {
    // Too long for the send buffer, or no client transaction left: as a send that failed (513,
    // 503); no contact reached otherwise.
    if (tooLong || (DidUror::sInstance != nullptr &&
                    sipTrsIsFull(DidUror::sInstance->mSipEntity) == uTrue))
      qalmCallPicSendFail(pEvt, pCTX, tooLong);
    else
      qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(480), FC_temp_fail);
    return;
  }
  qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Setup]);
}

// ---- events while sending

void qalmTermRouteFlagSet(const char *fn, const char *name, uint32_t flags) {
  ULOG(APP, DEB3, "<%s> : %s is set. flag(%x)", fn, name, flags);
}

void qalmTermRouteNextTarget(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX,
                             BcmForkLeg *fork) {
  if (fork != nullptr) {
    fork->mFlags.mIsCanceled = 1;
    qalmTermRouteFlagSet(fn, "IsCanceled", fork->mFlags.value);
  }
  qalmCallPicStopTimer(pCTX, BCSM_TIMER_SeqFork);
  ULOG(APP, DEB3, "<%s> : try next target", fn);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
}

// The fork given up; true when another one not given up still holds a call (the PIC waits for
// it). One given up may hold its call a while (its CANCEL's 487 awaited): it is not waited for.
bool qalmTermRouteDropFork(const char *fn, BcmSCallCTX *pCTX, BcmLegID leg, BcmForkLeg *fork) {
  if (fork != nullptr) {
    fork->mFlags.mIsCanceled = 1;
    qalmTermRouteFlagSet(fn, "IsCanceled", fork->mFlags.value);
  }
  bool other = false;
  for (uint32_t i = 0; i < qalmTermRouteLegCnt(pCTX) && !other; i++) {
    const BcmForkLeg &f = pCTX->mForkSet.mLegs[i];
    other = i != leg.mID && f.mLegID != 0 && !f.mFlags.mIsCanceled;
  }
  if (other) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) is discarded", leg.value);
    return true;
  }
  ULOG(APP, DEB3, "<%s> : have no alive leg", fn);
  return false;
}

// The contact did not respond: the HSS is asked again when restoration is on, else 408.
void qalmTermRouteNoRespond(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  if (bcmUtilIsUseRestoration() == uTrue) {
    ULOG(APP, DEB0, "<%s> : Try restoration", fn);
    if (qalmCxGetProfile(&pCTX->mBcsm, cscfAssignType_UnregUser, pCTX->mPUID, &pCTX->mTrcJobs,
                         nullptr) == uTrue) {
      qalmCallPicSetTimer(fn, pCTX, BCSM_TIMER_CxQeury);
      return;
    }
  }
  qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(408), FC_no_alert);
}

// A contact that rang unanswered too long: a sequential fork tries the next, a parallel one
// waits for its other forks; the last gives the caller 408.
void qalmTermRouteGiveUpTry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX, BcmLegID leg,
                            BcmForkLeg *fork) {
  if (pCTX->mFlags.mIsSequentialFork) {
    qalmTermRouteNextTarget(fn, pEvt, pCTX, fork);
    return;
  }
  if (pCTX->mFlags.mIsParallelFork && qalmTermRouteDropFork(fn, pCTX, leg, fork)) return;
  ULOG(APP, DEB3, "<%s> : have no alive leg", fn);
  qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(408), FC_no_answer);
}

void qalmTermRouteCxAnswer(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  CSCF_rsCxRegNotifyStruct *rs = qalmCallCxAnswer(fn, pEvt, pCTX);
  if (rs == nullptr) return;
  if (qalmCallCxProfileOk(fn, pCTX, rs, true)) qalmCallRestore(fn, pCTX, rs);
  qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(408), FC_no_alert);
}

// The expiry of the sequential try: its call is cancelled and the next contact tried.
void qalmTermRouteSeqExpiry(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const uint32_t pos = pCTX->mForkSet.mCurPos;
  if (pos == 0 || pos > qalmTermRouteLegCnt(pCTX)) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
    return;
  }
  BcmForkLeg &fork = pCTX->mForkSet.mLegs[pos - 1];
  const SipCallId call = fork.mLegID;
  ULOG(APP, DEB3, "<%s> : fork post(%u). callId(%lu)", fn, pos - 1, qalmTermRouteUl(call));
  if (call == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
    return;
  }
  const BcmLegID leg = qalmCallMakeLegID(bcmLeg_physical, LEG_TYPE_orig, pos - 1, true);
  SipMsgId cancel = 0;
  SipRtn rc = sipCallMakeReq(call, sipMethod_CANCEL, &cancel);
  if (rc != sipRtn_OK || cancel == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Make CANCEL request fail. err(%u:%s)", static_cast<unsigned>(rc),
                  STR_SipRtn(rc));
    sipCallTerm(call);
    qalmCallTermLeg(pCTX, leg, uFalse);
  } else if ((rc = sipCallCancel(call, cancel)) != sipRtn_OK) {
    QALM_CALL_LOG(MIN, fn, pCTX, "sipCallCancel(%lx,%lx) fail. err(%u:%s)", qalmTermRouteUl(call),
                  qalmTermRouteUl(cancel), static_cast<unsigned>(rc), STR_SipRtn(rc));
    // Not taken by the call manager.
    sipMsgDelete(cancel);
    sipCallTerm(call);
    qalmCallTermLeg(pCTX, leg, uFalse);
  } else {
    QALM_CALL_LOG(DEB3, fn, pCTX, "legID(%x) sipCallCancel(%lx,%lx) OK", leg.value,
                  qalmTermRouteUl(call), qalmTermRouteUl(cancel));
  }
  fork.mFlags.mIsCanceled = 1;
  qalmTermRouteFlagSet(fn, "IsCanceled", fork.mFlags.value);
  ULOG(APP, DEB3, "<%s> : try next target", fn);
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
}

void qalmTermRouteSendEvent(const char *fn, BcsmEvent_ *pEvt, BcmSCallCTX *pCTX) {
  const uint64_t evt = pEvt->mEvtId;
  if (evt == bcmCxEvtId_rsCxRegNotify) {
    qalmTermRouteCxAnswer(fn, pEvt, pCTX);
    return;
  }
  if (evt == bcmTimerEvtId_CxQuery) {
    // The restoration query went unanswered: the call would otherwise wait for ever.
    QALM_CALL_LOG(MIN, fn, pCTX, "Cx Query Timeout");
    qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(408), FC_no_alert);
    return;
  }
  if (evt == kQalmTermRouteSeqForkEvt) {
    qalmTermRouteSeqExpiry(fn, pEvt, pCTX);
    return;
  }
  const BcmSipCallEvtInfo_ *sip = qalmCallPicSip(pEvt);
  BcmLegID leg;
  leg.value = 0;
  if (sip != nullptr && sip->mCallId != 0) leg = qalmCallGetLegID(pCTX, sip->mCallId);
  if (leg.value == 0) {
    QALM_CALL_LOG(MIN, fn, pCTX, "Cannot find leg.. discared");
    return;
  }
  BcmForkLeg *fork = leg.mType == bcmLeg_physical && leg.mForked && leg.mID < BCM_MAX_FORK_LEG
                         ? &pCTX->mForkSet.mLegs[leg.mID]
                         : nullptr;
  const bool canceled = fork != nullptr && fork->mFlags.mIsCanceled;
  const bool physical = leg.mType == bcmLeg_physical;
  const bool seq = pCTX->mFlags.mIsSequentialFork;
  const bool par = !seq && pCTX->mFlags.mIsParallelFork;
  // What a given-up fork still reports changes nothing, but for the answers to requests relayed
  // to it before (the caller's BYE answered after the INVITE's 487, RFC 3261 15.1.2) and the
  // timeout of a request its callee sent before, which is owed its 408.
  const bool isAnswer = evt == bcmCallEvtId_SubProvRsp || evt == bcmCallEvtId_SubSuccRsp ||
                        evt == bcmCallEvtId_SubFailRsp || evt == bcmCallEvtId_ServerTrsTimeout;
  if (canceled && !isAnswer && evt != bcmCallEvtId_Terminated &&
      evt != bcmCallEvtId_GlareAnswered && evt != bcmCallEvtId_Canceled) {
    QALM_CALL_LOG(DEB0, fn, pCTX, "leg(%x) is discarded", leg.value);
    return;
  }
  switch (evt) {
    case bcmCallEvtId_Accepted:
      if (qalmTermRouteForking(pCTX)) {
        qalmUtilSetCurrTime(&pCTX->mCallTime.time[sipCallTimeId_Alert]);
        ULOG(APP, DEB3, "<%s> : message proxying", fn);
        qalmCallProxy(pCTX, evt, leg, sip->mMsgId, sip->mMethod);
        return;
      }
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Alerting);
      return;
    case bcmCallEvtId_Rejected:
      qalmCallPicRspCause(pCTX, leg, sip->mMsgId, sip->mRspCode);
      if (physical && seq) {
        qalmTermRouteNextTarget(fn, pEvt, pCTX, fork);
        return;
      }
      if (physical && par && qalmTermRouteDropFork(fn, pCTX, leg, fork)) return;
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    case bcmCallEvtId_Answered:
      if (seq) qalmCallPicStopTimer(pCTX, BCSM_TIMER_SeqFork);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Active);
      return;
    case bcmCallEvtId_Canceled:
      qalmCallPicCancel(pEvt, pCTX);
      return;
    case bcmCallEvtId_Terminated:
      qalmCallTermLeg(pCTX, leg, uFalse);
      return;
    case bcmCallEvtId_GlareAnswered:
      // A 2xx from a contact given up for the next one (the try's CANCEL crossed it): the
      // caller's INVITE still waits, so it is the answer, passed on as any 2xx; the try under
      // way is cancelled instead.
      if (!qalmCallRelTakeLateAnswer(fn, pCTX, leg, sip->mCallId, false)) return;
      if (seq) qalmCallPicStopTimer(pCTX, BCSM_TIMER_SeqFork);
      qalmCallCancelFork(pCTX);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Active);
      return;
    case bcmCallEvtId_ReqTimeout:
      // A fork's own INVITE unanswered past timer C (RFC 3261 16.8, its CANCEL sent): that try
      // is given up as by its try timer, not the whole call.
      if (fork != nullptr && sip->mMethod == sipMethod_INVITE) {
        qalmTermRouteGiveUpTry(fn, pEvt, pCTX, leg, fork);
        return;
      }
      [[fallthrough]];
    case bcmCallEvtId_SubReq:
    case bcmCallEvtId_SubProvRsp:
    case bcmCallEvtId_SubSuccRsp:
    case bcmCallEvtId_SubFailRsp:
    case bcmCallEvtId_ServerTrsTimeout:
      // The early dialogs of the forks, each way, as of a single contact's.
      ULOG(APP, DEB3, "<%s> : message proxying", fn);
      qalmCallProxy(pCTX, evt, leg, sip->mMsgId, sip->mMethod);
      return;
    case bcmCallEvtId_NoRespond:
      if (physical && seq) {
        qalmTermRouteNextTarget(fn, pEvt, pCTX, fork);
        return;
      }
      if (physical && par && qalmTermRouteDropFork(fn, pCTX, leg, fork)) return;
      qalmTermRouteNoRespond(fn, pEvt, pCTX);
      return;
    case bcmCallEvtId_NoAnswer:
      if (physical) {
        qalmTermRouteGiveUpTry(fn, pEvt, pCTX, leg, fork);
        return;
      }
      qalmCallPicFail(pEvt, pCTX, qalmTermRouteSc(408), FC_no_answer);
      return;
    default:
      qalmCallPicNotImpl(fn, pCTX, evt);
      return;
  }
}

}  // namespace

void qalmTermCall_SendCall(BcsmEvent_ *pEvt) {
  static const char fn[] = "qalmTermCall_SendCall";
  QALM_PIC_TRACE(fn);
  BcmSCallCTX *pCTX = qalmCallPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt) == uTrue) {
    if (pCTX->mFlags.mIsDetOrigLeg)
      qalmTermRouteSendDet(fn, pEvt, pCTX);
    else
      qalmTermRouteSendContacts(fn, pEvt, pCTX);
    return;
  }
  qalmTermRouteSendEvent(fn, pEvt, pCTX);
}
