// Terminating points in call of the transaction BCSM: the served target's registration (or its
// restoration from the HSS), and delivery to its contact behind the stored Path; a request an
// application server retargeted is routed onward instead.
#include <cstdio>
#include <cstring>

#include "app/QALM/QalmCall.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmTrBcsmInt.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"

namespace {

// Runs a terminating transaction through its points in call, from the received request to the
// request sent toward the user. Each point starts on a basic transition and either moves on at
// once or starts a query with a timer and returns, to be called again with the answer or the
// expiry. The flags mIsRegistered, mIsRestored and mIsDetOrigLeg, with mRegID, steer the later
// points. mSaveMsg holds the request until the send step takes it. Failures write a cause and lead
// to the release step.
void trTermBarring(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX) {
  ULOG(APP, DEB3, "<%s> : check barring", fn);
  if (qalmTrCheckBarring(pCTX) != uFalse) {
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_EvaliFC);
    return;
  }
  qalmTrFail(pEvt, pCTX, 403, FC_called_barring);
}

// The Path of the served user: the restoration item's, else the registration's P-CSCF entry.
bool trTermPath(BcmSTrCTX *pCTX, char *buf, size_t len) {
  // mRegID is a key into two different stores: the restoration items when mIsRestored is set, the
  // registration contexts otherwise. Looking it up in the wrong one would miss the user.
  if (pCTX->mFlags.mIsRestored) {
    const CscfRestorInfo *ri = qalmFindRestoredInfo(pCTX->mRegID);
    if (ri == nullptr) return false;
    qalmTrCopy(buf, len, ri->mPath);
    return true;
  }
  const BcmSRegCTX *reg = qalmRegFindCTX(pCTX->mRegID, uFalse, uFalse);
  if (reg == nullptr) return false;
  qalmTrCopy(buf, len, reg->mPCSCF);
  return true;
}

// A failed change is only logged, and the caller goes on to send the request.
void trTermChgReqUri(const char *fn, const BcmSTrCTX *pCTX, SipMsgId msgId, const char *uri) {
  if (bcmSipMsgChgReqURI(msgId, uri) != uTrue)
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Change ReqURI(%s) fail", uri);
}

}  // namespace

// Takes from the request what the later points need: the served identity, ICID, IOIs, charging
// addresses, binding data and method. An event other than a received request with its data is
// logged and dropped without a state change.
void qalmTermTr_Null(BcsmEvent_ *pEvt) {
  const char *fn = "qalmTermTr_Null";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  BcmBcsm::mIsBasicTransition(pEvt);
  if (pEvt->mEvtId != bcmTrEvtId_RecvReq || pEvt->mEvtInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : Invalid Event(0x%08x:%s)", fn, static_cast<uint32_t>(pEvt->mEvtId),
         STR_BcmEvtId(pEvt->mEvtId));
    return;
  }
  qalmTrTakeRequest(pCTX, pEvt);
  const SipMsgId saved = pCTX->mSaveMsg;
  BcmSldExtInfo ext;
  // Zeroed first, so without a DidUror instance the wildcard test below fails and the identity
  // comes from the request.
  memset(&ext, 0, sizeof(ext));
  if (DidUror::sInstance != nullptr) DidUror::sInstance->mGetSldExtInfo(&ext);
  if (ext.mIsWCardMatched == uTrue) {
    // On a wildcard match the served identity is the matched mVDN, not the one the request would
    // give.
    pCTX->mFlags.mIsWCardMatched = 1;
    qalmTrCopy(pCTX->mPUID, sizeof(pCTX->mPUID), ext.mVDN);
  } else {
    qalmMsgGetPUID(saved, pCTX->mPUID, &pCTX->mBcsm);
  }
  qalmTrSaveICID(pCTX, saved);
  // The ICID and the originating IOI must be read before the header is removed below, as the
  // context then holds the only copy.
  bcmSipMsgGetPChrgVector(saved, nullptr, nullptr, pCTX->mOrigIOI, nullptr, nullptr);
  // With the flag set, qalmTrAddPCFA uses these received addresses instead of looking them up.
  if (bcmSipMsgGetPChrgFnAddr(saved, &pCTX->mChrgAddr) == uTrue) pCTX->mFlags.mIsHavePCFA = 1;
  qalmTrCopy(pCTX->mTermIOI, sizeof(pCTX->mTermIOI), bcmUtilGetDefIOI(bcmIOI_Type_2));
  qalmMsgRemoveHdr(saved, "P-Charging-Vector");
  qalmTrGetBindingInfo(pCTX, saved);
  qalmTrTakeMethod(fn, pCTX, pEvt);
  // The message is rewritten last, so the binding and method steps above still see the request
  // before this change.
  if (pCTX->mFlags.mIsWCardMatched) {
    ULOG(APP, DEB3, "<%s> : change message for PBX", fn);
    qalmMsgChg4PBX(saved, pCTX->mPUID);
  }
  BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_AuthAttempt);
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Decides whether the served user is registered. A registered user goes straight to the barring
// check. For others the profile is requested from the HSS, and the same check runs when the answer
// restores the user.
void qalmTermTr_AuthAttempt(BcsmEvent_ *pEvt) {
  const char *fn = "qalmTermTr_AuthAttempt";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    ULOG(APP, DEB3, "<%s> : check registered or unregistered?", fn);
    if (qalmTrIsRegistered(pCTX) == uTrue) {
      pCTX->mFlags.mIsRegistered = 1;
      trTermBarring(fn, pEvt, pCTX);
      return;
    }
    // Cleared before the query. AnalyzeNumber lets a user through to route selection only if the
    // flag is set by then.
    pCTX->mFlags.mIsRegistered = 0;
    // Its binding may be among those a take-over still reads: never routed as unregistered.
    if (qalmBindingsLoading(pCTX->mBcsm.mCtxId, pCTX->mPUID, sizeof(pCTX->mPUID)) == uTrue) {
      qalmTrFail(pEvt, pCTX, 503, FC_resource_unavailable);
      return;
    }
    // strstr needs a terminated text, and the field may be full.
    pCTX->mEvent[sizeof(pCTX->mEvent) - 1] = '\0';
    // Matches the text anywhere in the event value, so parameters after it make no difference.
    // Such a request is refused with 403 and costs no HSS query.
    if (strstr(pCTX->mEvent, "xcap-diff") != nullptr) {
      ULOG(APP, DEB0, "<%s> : don't Try restoration Event =  %s", fn, pCTX->mEvent);
      qalmTrFail(pEvt, pCTX, 403, FC_called_barring);
      return;
    }
    // Each costs the HSS a request whatever the sender's rate: bounded as REGISTERs are.
    if (!bcmUtilOvlcAdmits(pCTX->mSaveMsg, [] { return ccCxGap_UNREG() == 1; })) {
      qalmTrFail(pEvt, pCTX, 503, FC_overload_st);
      return;
    }
    ULOG(APP, DEB0, "<%s> : Try restoration", fn);
    char key[128] = {0};
    // Stays null unless the wildcard matched, the saved request exists and it yields a profile
    // key. The query is then made with the identity alone.
    const char *wild = nullptr;
    if (pCTX->mFlags.mIsWCardMatched && pCTX->mSaveMsg != 0 &&
        bcmSipMsgGetPProfileKey(pCTX->mSaveMsg, key, sizeof(key)) == uTrue) {
      key[sizeof(key) - 1] = '\0';
      wild = key;
    }
    // uTrue means only that the query is under way. The timer bounds the wait, and this point is
    // entered again with the answer or the timeout.
    if (qalmCxGetProfile(&pCTX->mBcsm, cscfAssignType_UnregUser, pCTX->mPUID, &pCTX->mTrcJobs,
                         wild) == uTrue) {
      qalmTrStartTimer(pCTX, BCSM_TIMER_CxQeury);
      return;
    }
    qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
    return;
  }
  if (pEvt->mEvtId == qalmTrEvt_rsCxRegNotify) {
    const CSCF_rsCxRegNotifyStruct *rs = qalmTrEvtCx(pEvt);
    // An answer without its data is treated as an unexpected event, and returns before the timer
    // is stopped.
    if (rs == nullptr) {
      qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
    }
    // Stopped here as on the originating side: a stale expiry must not reach a later point.
    qalmTrStopTimer(pCTX, BCSM_TIMER_CxQeury);
    if (!qalmTrProfileAccepted(fn, pCTX, rs, true)) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Get Profile fail. reason(%u)",
                   static_cast<unsigned>(rs->mFailCode));
      // The cause is derived from the HSS failure code, so the release can tell one refusal from
      // another, unlike the fixed 500 used on timeout.
      bcmSetFailCause(pCTX, ccCxFailCode2FailCode(rs->mFailCode), causeLoc1_localSys);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    }
    // The restored data must be in the context before barring is checked, as the check works on
    // the context alone.
    qalmTrTakeRestoration(fn, pEvt, pCTX, rs);
    trTermBarring(fn, pEvt, pCTX);
  } else if (pEvt->mEvtId == qalmTrEvt_TimerCx) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cx Query Timeout");
    qalmTrFail(pEvt, pCTX, 500, FC_temp_fail);
  } else {
    qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Chooses how the request is routed. One whose target is already determined is resolved through a
// routing query here, a registered user goes on to SelectRoute, and anyone else is answered with
// 480.
void qalmTermTr_AnalyzeNumber(BcsmEvent_ *pEvt) {
  const char *fn = "qalmTermTr_AnalyzeNumber";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    // Kept now because the send step replaces the Request-URI with the user's contact. This saved
    // value later becomes P-Called-Party-ID.
    bcmSipMsgGetReqURI(pCTX->mSaveMsg, pCTX->mChrgReqURI, sizeof(pCTX->mChrgReqURI), uFalse);
    if (pCTX->mFlags.mIsDetOrigLeg) {
      ULOG(APP, DEB3, "<%s> : alredy detemined target", fn);
      // Uses the originating IOI saved by qalmTermTr_Null, since the header it came from was
      // removed there.
      qalmTrSetPCV(pCTX->mSaveMsg, pCTX, pCTX->mOrigIOI);
      SipMsgHdrValue v{nullptr, 0};
      // The first Route entry decides the next hop when there is one. Without it the routing query
      // works on the Request-URI.
      if (sipMsgGetHdrValue(pCTX->mSaveMsg, "Route", &v, 0) != sipRtn_OK || v.mValue == nullptr) {
        ULOG(APP, DEB3, "<%s> : routing to Request-URI", fn);
        if (qalmNrcRouting(&pCTX->mBcsm, pCTX->mSaveMsg, pCTX->mCallingURI, &pCTX->mTrcJobs) !=
            uFalse) {
          qalmTrStartTimer(pCTX, BCSM_TIMER_NrcQeury);
          return;
        }
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "NRC query fail");
        qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
        return;
      }
      char route[128];
      // The header value is bounded by its length, not by a terminator.
      snprintf(route, sizeof(route), "%.*s", static_cast<int>(v.mLength), v.mValue);
      ULOG(APP, DEB3, "<%s> : routing to top-most Route(%s)", fn, route);
      if (qalmNrcDomainRouting(&pCTX->mBcsm, route, pCTX->mCallingURI, &pCTX->mTrcJobs, 0) ==
          uTrue) {
        qalmTrStartTimer(pCTX, BCSM_TIMER_NrcQeury);
        return;
      }
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Route(%s) Domain Routing request fail", route);
      qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
      return;
    }
    // No routing query is needed here, as SelectRoute takes the next hop from the user's stored
    // Path.
    if (pCTX->mFlags.mIsRegistered) {
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SelectRoute);
      return;
    }
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "unregistered user not support");
    qalmTrFail(pEvt, pCTX, 480, FC_subs_absent);
    return;
  }
  // rs stays null for other events and for a result without data. The latter is not the timer
  // event either, so it ends in the last branch as unexpected.
  const CSCF_Tran_RS *rs = pEvt->mEvtId == qalmTrEvt_rsTran ? qalmTrEvtNrc(pEvt) : nullptr;
  if (rs != nullptr) {
    qalmTrStopTimer(pCTX, BCSM_TIMER_NrcQeury);
    if (rs->mTodoNrc == TodoNrc_fail) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Nrc Fail.(%u: %.*s)", static_cast<unsigned>(rs->mFailCode),
                   static_cast<int>(sizeof(rs->mFailStr)), rs->mFailStr);
      bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    }
    pCTX->mNeedToReport_mOgtAddr = rs->mNeedToReport_mOgtAddr;
    pCTX->mOgtAddr = rs->mOgtAddr;
    // SendTr reads the routing result from this same event again for a determined target, so the
    // event must still carry it when the next point runs.
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
  } else if (pEvt->mEvtId == qalmTrEvt_TimerNrc) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "NRC query TIMEOUT");
    qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
  } else {
    qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Fills mNextHop from the user's stored Path. An IP address is used directly, while a domain name
// needs a routing query whose answer brings this point up a second time.
void qalmTermTr_SelectRoute(BcsmEvent_ *pEvt) {
  const char *fn = "qalmTermTr_SelectRoute";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (BcmBcsm::mIsBasicTransition(pEvt)) {
    ULOG(APP, DEB3, "<%s> : terminated to sbuscriber. isRestored(%u)", fn,
         static_cast<unsigned>(pCTX->mFlags.mIsRestored));
    char path[128] = {0};
    // The record may have gone since the user was identified, so a missing one is an ordinary
    // failure here and is answered with 500.
    if (!trTermPath(pCTX, path, sizeof(path))) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmRegFindCTX(%lx) fail",
                   static_cast<unsigned long>(pCTX->mRegID));
      qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
      return;
    }
    SipUri uri;
    memset(static_cast<void *>(&uri), 0, sizeof(uri));
    SipRtn rc = sipMsgDecode2SipUri(path, static_cast<unsigned>(strlen(path)), &uri);
    if (rc != sipRtn_OK) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Path(%s) decode fail. err(%u:%s)", path,
                   static_cast<unsigned>(rc), STR_SipRtn(rc));
      qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
      return;
    }
    char text[256];
    ULOG(APP, DEB0, "<%s> : next hop %s", fn, STR_SipUri(&uri, text, sizeof(text)));
    switch (uri.mAddress.mHost.mType) {
      case sipHostType_IPv4:
      case sipHostType_IPv6:
        // A literal address needs no resolution, so the request can be sent in the same pass
        // without a timer.
        pCTX->mNextHop = uri.mAddress;
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
        return;
      case sipHostType_Domain:
        ULOG(APP, DEB3, "<%s> : route to(%s)", fn, path);
        if (qalmNrcDomainRouting(&pCTX->mBcsm, path, pCTX->mCallingURI, &pCTX->mTrcJobs, 0) ==
            uTrue) {
          qalmTrStartTimer(pCTX, BCSM_TIMER_NrcQeury);
          return;
        }
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "Route(%s) Domain Routing request fail", path);
        qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
        return;
      default:
        qalmTrLogCtx(ulog::MIN, fn, pCTX, "Invalid host type(%u). Path(%s)",
                     static_cast<unsigned>(uri.mAddress.mHost.mType), path);
        qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
        return;
    }
  }
  const CSCF_Tran_RS *rs = pEvt->mEvtId == qalmTrEvt_rsTran ? qalmTrEvtNrc(pEvt) : nullptr;
  if (rs != nullptr) {
    // Stopped before the result is examined, so neither success nor failure leaves an expiry
    // pending for a later point.
    qalmTrStopTimer(pCTX, BCSM_TIMER_NrcQeury);
    if (rs->mTodoNrc == TodoNrc_fail) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "Nrc Fail.(%u: %.*s)", static_cast<unsigned>(rs->mFailCode),
                   static_cast<int>(sizeof(rs->mFailStr)), rs->mFailStr);
      bcmSetFailCause4Nrc(pCTX, rs->mFailCode);
      BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    }
    // The answer ends in the same field as a literal address, so SendTr need not know which way
    // the hop was found.
    bcmUtilDomAddr2SipAddr(&rs->mOgtAddr, &pCTX->mNextHop);
    char text[128];
    ULOG(APP, DEB3, "<%s> : next hop(%s)", fn, STR_SipAddress(&pCTX->mNextHop, text, sizeof(text)));
    BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_SendCall);
  } else if (pEvt->mEvtId == qalmTrEvt_TimerNrc) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "NRC query TIMEOUT");
    qalmTrFail(pEvt, pCTX, 500, FC_routing_fail);
  } else {
    qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

namespace {

// The request toward the user's contact behind the stored Path; false when it was deleted
// and the cause written.
bool trTermTarget(const char *fn, BcsmEvent_ *pEvt, BcmSTrCTX *pCTX, SipMsgId req) {
  // The record is looked up again instead of being carried over from SelectRoute, because a
  // routing query may have lain between the two and the user may have gone meanwhile. That case
  // gives 480.
  if (pCTX->mFlags.mIsRestored) {
    const CscfRestorInfo *ri = qalmFindRestoredInfo(pCTX->mRegID);
    if (ri == nullptr) {
      qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmFindRestoredInfo(%lx) fail",
                   static_cast<unsigned long>(pCTX->mRegID));
      // The caller has already cleared mSaveMsg, so this is the last holder of the request and
      // must delete it before failing.
      sipMsgDelete(req);
      qalmTrFail(pEvt, pCTX, 480, FC_subs_absent);
      return false;
    }
    // With no stored contact, or none that yields a URI, the Request-URI stays as it was.
    if (ri->mContact[0] != '\0') {
      char cut[sizeof(ri->mContact) + 1];
      qalmUtilContactReqUri(fn, ri->mContact, sizeof(ri->mContact), cut, sizeof(cut));
      if (cut[0] != '\0') trTermChgReqUri(fn, pCTX, req, cut);
    }
    // One byte larger than the field, so a field filled to the end still leaves room for the
    // terminator.
    char path[sizeof(ri->mPath) + 1];
    qalmTrCopy(path, sizeof(path), ri->mPath);
    if (path[0] != '\0') qalmTrAddHdr(fn, pCTX, req, "Route", path);
    return true;
  }
  const BcmSRegCTX *reg = qalmRegFindCTX(pCTX->mRegID, uFalse, uFalse);
  if (reg == nullptr) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "qalmRegFindCTX(%lx) fail",
                 static_cast<unsigned long>(pCTX->mRegID));
    sipMsgDelete(req);
    qalmTrFail(pEvt, pCTX, 480, FC_subs_absent);
    return false;
  }
  SipRegBindInfo bind;
  memset(static_cast<void *>(&bind), 0, sizeof(bind));
  SipRtn rc = sipRegGetBindingInfo(reg->mBindId, &bind);
  if (rc != sipRtn_OK) {
    qalmTrLogCtx(ulog::MIN, fn, pCTX, "Cannot get bindingInfo(%lx) fail. err(%u:%s)",
                 static_cast<unsigned long>(reg->mBindId), static_cast<unsigned>(rc),
                 STR_SipRtn(rc));
    sipMsgDelete(req);
    qalmTrFail(pEvt, pCTX, 500, FC_interworking_unspecified);
    return false;
  }
  // The contact as registered: its URI parameters (ob, push) are what reach the device.
  char contact[sizeof(bind.mContact) + 1];
  qalmUtilContactReqUri(fn, bind.mContact, sizeof(bind.mContact), contact, sizeof(contact));
  // The canonical contact is only a fallback, for when no URI can be taken from the registered
  // one.
  if (contact[0] == '\0') qalmTrCopy(contact, sizeof(contact), bind.mCanContact);
  trTermChgReqUri(fn, pCTX, req, contact);
  // The bit tells whether mPathList was filled in. Without it no Route is added, and the request
  // still goes to mNextHop.
  if (bind.bit_mask & SipRegBindInfo_pathList_present) {
    char path[sizeof(bind.mPathList) + 1];
    qalmTrCopy(path, sizeof(path), bind.mPathList);
    qalmTrAddHdr(fn, pCTX, req, "Route", path);
  }
  return true;
}

}  // namespace

// Sends the request on the basic transition and handles the transaction's events on later calls. A
// determined target goes where the routing result says, a registered user to the contact behind
// mNextHop.
void qalmTermTr_SendTr(BcsmEvent_ *pEvt) {
  const char *fn = "qalmTermTr_SendTr";
  ULOG(APP, DEB1, "<%s> begin", fn);
  BcmSTrCTX *pCTX = qalmTrPicCtx(pEvt, fn);
  if (pCTX == nullptr) return;
  if (!BcmBcsm::mIsBasicTransition(pEvt)) {
    const uint64_t id = pEvt->mEvtId;
    // These three events, and events outside the transaction class, have no handling at this
    // point. The remaining ones are passed to qalmTrSendCallEvent.
    if (id == bcmTrEvtId_NoACK || id == bcmTrEvtId_ProvRetransTimeOut || id == bcmTrEvtId_RecvReq ||
        !qalmTrIsTrClass(id))
      qalmTrPicNotImpl(fn, pCTX, id);
    else
      qalmTrSendCallEvent(fn, pEvt, pCTX);
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  SipTpInfo tp;
  memset(&tp, 0, sizeof(tp));
  if (pCTX->mFlags.mIsDetOrigLeg) {
    const CSCF_Tran_RS *rs = qalmTrEvtNrc(pEvt);
    // Checked before mSaveMsg is cleared, so the context still holds the request when this branch
    // returns.
    if (rs == nullptr) {
      qalmTrPicNotImpl(fn, pCTX, pEvt->mEvtId);
      return;
    }
    const SipMsgId req = pCTX->mSaveMsg;
    // Ownership leaves the context before the send, since qalmTrSendReq deletes the message if the
    // transaction cannot be created or refuses it. A kept id would then be stale.
    pCTX->mSaveMsg = 0;
    qalmUtilMakeTp(&tp, rs, pCTX->mBcsm.mBcsmDir);
    // Read before sending, because afterwards the message may no longer be there to read.
    bcmSipMsgGetFromURI(req, pCTX->mTxCgURI, sizeof(pCTX->mTxCgURI), uTrue);
    bcmSipMsgGetToURI(req, pCTX->mTxCdURI, sizeof(pCTX->mTxCdURI), uTrue);
    ULOG(APP, DEB3, "<%s> : request(%s) send", fn, STR_SipMethod(pCTX->mMethod, uTrue));
    SipTrsId trs = qalmTrSendReq(pCTX, req, &tp);
    if (trs == 0) {
      // No cause here but for a full table: the release step answers 500 with its default.
      if (sipTrsIsFull(qalmTrSipEntity()) == uTrue)
        qalmTrFail(pEvt, pCTX, 503, FC_overload_st);
      else
        BcmBcsm::mProcNext(pEvt, BCSM_PIC_T_Disconnect);
      return;
    }
    qalmTrSaveLeg(pCTX, qalmTrOrigLegID(), trs);
    ULOG(APP, DEB1, "<%s> end", fn);
    return;
  }
  const SipMsgId req = pCTX->mSaveMsg;
  pCTX->mSaveMsg = 0;
  // Any earlier vector is dropped and a new one built from the saved ICID and mCha. No IOI is
  // passed, so none of those held in the context goes toward the user.
  qalmMsgRemoveHdr(req, "P-Charging-Vector");
  bcmSipMsgSetPChrgVector(req, pCTX->mICID, nullptr, nullptr, nullptr, pCTX->mCha);
  // On false the request is already deleted and the failure already reported, so nothing may
  // follow but the return.
  if (!trTermTarget(fn, pEvt, pCTX, req)) return;
  // By now the Request-URI may be the contact, so the address originally called is taken from the
  // value AnalyzeNumber saved.
  qalmTrAddHdr(fn, pCTX, req, "P-Called-Party-ID", pCTX->mChrgReqURI);
  qalmUtilMakeTp(&tp, bcmUtilGetClustId(pCTX->mBcsm.mCtxId), &pCTX->mNextHop, pCTX->mBcsm.mBcsmDir);
  ULOG(APP, DEB3, "<%s> : request(%s) send", fn, STR_SipMethod(pCTX->mMethod, uTrue));
  SipTrsId trs = qalmTrSendReq(pCTX, req, &tp);
  // The request is already deleted at this point, so only the failure remains to be reported.
  if (trs == 0) {
    qalmTrSendFail(pEvt, pCTX, FC_resource_unavailable);
    return;
  }
  // Recorded only once the send has succeeded, so the leg never names a transaction that was
  // forced down.
  qalmTrSaveLeg(pCTX, qalmTrOrigLegID(), trs);
  ULOG(APP, DEB1, "<%s> end", fn);
}
