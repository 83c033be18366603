// The subscription manager's callback for the "reg" package: which SUBSCRIBEs are taken, how
// each step of a subscription is answered, when its NOTIFYs go out, and the charging records
// and restoration store that follow; and the trace of subscription messages. The work on the
// subscription context is the notifier's; this unit only calls it in order.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmSubsInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/BcmUtilMsg.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/ATrc/ATrcApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

using qalmsubs::ul;

namespace {

constexpr const char kSubsEvtLine[] =
    "================================================================";

unsigned subsEvtRc(SipRtn r) { return static_cast<unsigned>(r); }

void subsEvtCdr(const char *fn, BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msgId) {
  ULOG(APP, DEB3, "<%s> : send CDR[EVENT]", fn);
  qalmSubsSendCDR(pCTX, subsId, CallTicketType_EVENT, msgId);
}

// A SUBSCRIBE's refusal (rsp: the response made for it; 0: the manager makes it); false, with
// its line, when it could not go.
bool subsEvtReject(const char *fn, SipSubsId subsId, uint16_t code, SipMsgId rsp = 0) {
  const SipRtn r = sipSubsReject(subsId, code, rsp);
  if (r == sipRtn_OK) return true;
  ULOG(APP, MIN, "<%s> : sipSubsReject(%lx,%u) fail. err(%u:%s)", fn, ul(subsId), code,
       subsEvtRc(r), STR_SipRtn(r));
  if (rsp != 0) sipMsgDelete(rsp);
  return false;
}

// A new SUBSCRIBE's refusal. One that could not go ends the subscription in the manager, where
// nothing would (no timer runs for a subscription before its first answer).
void subsEvtRejectNew(const char *fn, SipSubsId subsId, uint16_t code, SipMsgId rsp = 0) {
  if (!subsEvtReject(fn, subsId, code, rsp)) sipSubsTerm(subsId);
}

// Refused before the subscription reached a context: an intake refusal, not charged.
void subsEvtRefuse(SipSubsId subsId, SipMsgId msgId, uint16_t code) {
  static const char fn[] = "qalmSubsEvtRecvFn";
  ULOG(APP, DEB3, "<%s> : msgId(%lx) refused %u", fn, ul(msgId), static_cast<unsigned>(code));
  subsEvtRejectNew(fn, subsId, code);
}

// A refusal whose cause a retransmission would meet again: its transaction is not kept (a flood
// of them costs no record), a retransmission is refused again. phrase: null for the stack's;
// retryAfter: a Retry-After when not 0. Not charged: a refusal of the intake. A 503 is a limit's
// of the load (a count, the contexts full): its repeat is refused again whatever the load then.
void subsEvtRefuseAgain(SipSubsId subsId, uint16_t code, const char *phrase, uint32_t retryAfter) {
  static const char fn[] = "qalmSubsEvtRecvFn";
  SipMsgId rsp = 0;
  if (sipSubsMakeRsp(subsId, sipMethod_SUBSCRIBE, code, &rsp) != sipRtn_OK) rsp = 0;
  if (rsp != 0) {
    if (phrase != nullptr) qalmRegSetPhrase(rsp, phrase);
    if (retryAfter != 0) bcmSipMsgSetRetryAfter(rsp, retryAfter);
    if (code == 503)
      sipMsgSetCountRefusal(rsp);
    else
      sipMsgSetRefusal(rsp);
  }
  subsEvtRejectNew(fn, subsId, code, rsp);
}

// A user already watched by as many subscriptions as it may hold: the subscriber's own doing,
// which no retry elsewhere or later mends, so 403 naming the limit (RFC 6665 leaves the code to
// the notifier) rather than a 5xx.
void subsEvtRefuseLimit(SipSubsId subsId, SipMsgId msgId) {
  static const char fn[] = "qalmSubsEvtRecvFn";
  constexpr uint16_t kCode = 403;
  ULOG(APP, DEB3, "<%s> : msgId(%lx) refused %u at the limit", fn, ul(msgId),
       static_cast<unsigned>(kCode));
  char phrase[64];
  snprintf(phrase, sizeof(phrase), "Subscription Limit Reached (%u per user)",
           static_cast<unsigned>(BCM_MAX_SUBS_PER_CTX));
  subsEvtRefuseAgain(subsId, kCode, phrase, 0);
}

// New identities refused for full subscription contexts: the first line is the caller's.
UOutage sCtxFull(ulog::APP, ulog::MAJ, "SUBSCRIBEs refused 503: the subscription contexts full");

// No context left for the identity a SUBSCRIBE watches: overload that passes, as the stack's
// own full table, so 503 with the same Retry-After and one line an outage, not 500 for each.
void subsEvtRefuseFull(SipSubsId subsId, uint32_t clustId) {
  if (sCtxFull.hit())
    ULOG(APP, MAJ, "SUBSCRIBE: refused 503, the subscription contexts of cluster(%u) full",
         clustId);
  const DidUror *u = DidUror::sInstance;
  subsEvtRefuseAgain(subsId, 503, nullptr, u == nullptr ? 0 : u->mRetryAfter);
}

// The refusal with a Retry-After when given one (a 503).
void subsEvtRejectAfter(const char *fn, SipSubsId subsId, uint16_t code, uint32_t retryAfter) {
  SipMsgId rsp = 0;
  if (retryAfter == 0 || sipSubsMakeRsp(subsId, sipMethod_SUBSCRIBE, code, &rsp) != sipRtn_OK)
    rsp = 0;
  if (rsp != 0) bcmSipMsgSetRetryAfter(rsp, retryAfter);
  subsEvtRejectNew(fn, subsId, code, rsp);
}

// The end of a subscription the notifier gives up: its terminated NOTIFY, whose answer ends it
// in the manager and then here (as an unsubscription's does); when that NOTIFY cannot go, it
// is ended in both at once.
void subsEvtEnd(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  qalmSubsNotifyEvt(pCTX, subsId, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Deactivated);
  SipSubsState st = sipSubsState_Null;
  const SipRtn r = sipSubsGetState(subsId, &st);
  if (r == sipRtn_OK && st == sipSubsState_Unsubscribing) return;
  if (r == sipRtn_OK) sipSubsTerm(subsId);
  qalmSubsTermSubs(pCTX, subsId);
}

// What the notifier serves (a new subscription, a fetch, a refresh) holds its 200's transaction
// 32 s and a NOTIFY's: bounded as REGISTERs are, so that a flood of them fits the transaction
// table; past that 503 with Retry-After as a refusal, nothing kept, nothing charged. Each
// subscriber of a state has a share of its own (subscriber: the key subsEvtShareKey makes for a
// new subscription or a fetch, the subscription for a refresh): one device's flood refuses no
// other subscriber of the state.
bool subsEvtAdmit(SipMsgId req, const char *aor, const char *subscriber,
                  CcRegShareSpent *spent = nullptr) {
  return bcmUtilOvlcAdmits(req, [aor, subscriber, spent] {
    return ccSubsGap_SUBSCRIBE(aor, BCM_MAX_SUBS_PER_CTX, subscriber, spent) == 1;
  });
}

// The binding of the watched identity a SUBSCRIBE's Contact names (its canonical contact, as the
// registrar keys it); "" when it names none.
std::string subsEvtBoundContact(const BcmSSubsCTX *pCTX, SipMsgId msgId) {
  SipContactValue cv;
  memset(&cv, 0, sizeof(cv));
  if (sipMsgGetValue(msgId, sipMsgPDU_Contact, &cv, sizeof(cv), 0) != sipRtn_OK ||
      cv.mSTAR == uTrue)
    return "";
  char can[sizeof(SipRegBindInfo::mCanContact)] = "";
  unsigned used = 0;
  if (sipMsgEncodeSipUri2Canonical(&cv.mUri, can, sizeof(can), &used, uTrue) != sipRtn_OK ||
      can[0] == '\0')
    return "";
  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  if (sipRegFindBindingByAor(pCTX->mPUID, bcmUtilGetClustId(pCTX->mCtxId), &binds) != sipRtn_OK)
    return "";
  const uint32_t n = binds.mBindCnt < kSipRegMaxBindPerKey ? binds.mBindCnt : kSipRegMaxBindPerKey;
  for (uint32_t i = 0; i < n; i++) {
    SipRegBindInfo info;
    memset(&info, 0, sizeof(info));
    if (binds.mBindList[i] != 0 && sipRegGetBindingInfo(binds.mBindList[i], &info) == sipRtn_OK &&
        strncmp(info.mCanContact, can, sizeof(info.mCanContact)) == 0)
      return can;
  }
  return "";
}

// The share a new subscription or a fetch is counted under: its subscriber's (as the
// authorization knew it), or, when its Contact is one of the watched identity's bound contacts,
// that device's of the subscriber. A device's flood so spends only its own share; one whose
// Contact names no binding (a P-CSCF, a server, a client with made-up contacts) spends the
// subscriber's, so that new contacts get it no new share.
std::string subsEvtShareKey(const BcmSSubsCTX *pCTX, SipMsgId msgId, const char *subscriber) {
  const std::string device = subsEvtBoundContact(pCTX, msgId);
  return device.empty() ? std::string(subscriber) : std::string(subscriber) + '\n' + device;
}

uint32_t subsEvtRetryAfter() {
  return DidUror::sInstance != nullptr ? DidUror::sInstance->mRetryAfter : 0;
}

void procSubscribing(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msgId) {
  static const char fn[] = "procSubscribing";
  ULOG(APP, DEB3, "<%s> : check authorization", fn);
  Boolean isAS = uFalse;
  uint16_t refusal = 404;
  CscfURI subscriber = "";
  if (qalmSubsChkAuth(pCTX, msgId, &isAS, &refusal, &subscriber) != uTrue) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)qalmSubsChkAuth() fail", fn, ul(pCTX->mCtxId),
         pCTX->mPUID);
    // Without a binding: it may be among those still to be loaded from the database.
    uint32_t retryAfter = 0;
    if (refusal == 404 &&
        qalmHaBindLoadPending(bcmUtilGetClustId(pCTX->mCtxId), &retryAfter) == uTrue)
      refusal = 503;
    // Not charged: no limit counts SUBSCRIBEs, so a record for each refusal would run at
    // whatever rate a sender chooses.
    subsEvtRejectAfter(fn, subsId, refusal, retryAfter);
    qalmSubsTermSubs(pCTX, subsId);
    return;
  }
  CcRegShareSpent spent{0, 0};
  if (!subsEvtAdmit(msgId, pCTX->mPUID, subsEvtShareKey(pCTX, msgId, subscriber).c_str(),
                    &spent)) {
    subsEvtRefuseAgain(subsId, 503, nullptr, subsEvtRetryAfter());
    qalmSubsTermSubs(pCTX, subsId);
    return;
  }
  if (qalmSubsAccept(pCTX, subsId, msgId, isAS) != uTrue) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)qalmSubsAccept(%lx) fail", fn, ul(pCTX->mCtxId),
         pCTX->mPUID, ul(subsId));
    // Not served: the share bounds the subscriptions served, as a REGISTER's bounds those
    // accepted; the count of all stays spent.
    ccSubsShareGiveBack(spent);
    subsEvtRejectNew(fn, subsId, 500);
    qalmSubsTermSubs(pCTX, subsId);
    return;
  }
  subsEvtCdr(fn, pCTX, subsId, msgId);
  // The first NOTIFY waits for the manager's Subscribed, after the 200 has left.
  const SipRtn r = sipSubsTimer(subsId, sipSubsTimerId_Notify_await);
  if (r != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsTimer(%lx) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), subsEvtRc(r), STR_SipRtn(r));
  if (bcmUtilIsUseRestoration() == uTrue) {
    ULOG(APP, DEB3, "<%s> : try restoration", fn);
    qalmSubsStore(pCTX, subsId);
  }
}

void procSubsRefreshsed(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msgId) {
  static const char fn[] = "procSubsRefreshsed";
  // Charged once accepted, as a new subscription is: its record tells a 200.
  if (qalmSubsAccept(pCTX, subsId, msgId, uFalse) == uTrue) {
    subsEvtCdr(fn, pCTX, subsId, msgId);
    return;
  }
  ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)qalmSubsAccept(%lx) fail", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, ul(subsId));
  subsEvtReject(fn, subsId, 500);
  // After a refused refresh the watcher holds the subscription for the time it had (RFC 6665
  // 4.1.2.2), so it hears of its end.
  subsEvtEnd(pCTX, subsId);
}

void procUnsubscribing(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msgId, SipSubsUnsubsRsn rsn) {
  static const char fn[] = "procUnsubscribing";
  ULOG(APP, INFO, "<%s> : SubsCtxId(%lx) AoR(%s)SubsId(%lx) Unsubscribed %s", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, ul(subsId), STR_SipSubsUnsubsRsn(rsn));
  // Charged once its 200 went, as a refresh is; one that could not is refused 500.
  const SipRtn r = sipSubsAccept(subsId, 200, 0);
  if (r == sipRtn_OK) {
    subsEvtCdr(fn, pCTX, subsId, msgId);
  } else {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsAccept(%lx) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), subsEvtRc(r), STR_SipRtn(r));
    subsEvtReject(fn, subsId, 500);
  }
  qalmSubsNotifyEvt(pCTX, subsId, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Deactivated);
  qalmSubsStore(pCTX, subsId);
}

void procNotifyAnswered(const char *fn, const char *what, BcmSSubsCTX *pCTX, SipSubsId subsId,
                        SipMsgId msgId) {
  SipStartLineValue line;
  memset(&line, 0, sizeof(line));
  unsigned code = 0;
  if (msgId != 0 &&
      sipMsgGetValue(msgId, sipMsgPDU_StartLine, &line, sizeof(line), 0) == sipRtn_OK &&
      line.choice == SipStartLineValue_mResponse_chosen)
    code = line.u.mResponse.mStatusCode;
  ULOG(APP, DEB0, "<%s> : receive %s %u response", fn, what, code);
  BcmScscfSubs *s = qalmSubsFindSubs(pCTX, subsId);
  if (s != nullptr) qalmUtilSetCurrTime(&s->mTrTime[1]);
  subsEvtCdr(fn, pCTX, subsId, msgId);
}

void procSubsTerminated(BcmSSubsCTX *pCTX, SipSubsId subsId, SipSubsUnsubsRsn rsn) {
  static const char fn[] = "procSubsTerminated";
  ULOG(APP, INFO, "<%s> : SubsCtxId(%lx) AoR(%s)SubsId(%lx) Terminated %s", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, ul(subsId), STR_SipSubsUnsubsRsn(rsn));
  qalmSubsTermSubs(pCTX, subsId);
}

void procSubsNeedSync(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  static const char fn[] = "procSubsNeedSync";
  BcmScscfSubs *s = qalmSubsFindSubs(pCTX, subsId);
  if (s == nullptr) {
    ULOG(APP, DEB0, "<%s> : %s have no SubsId(%lx)", fn, pCTX->mPUID, ul(subsId));
    return;
  }
  s->mFlags.mNeedSyncWithSubsId = 0;
  ULOG(APP, DEB3, "<%s> : %s is cleared. flag(%x)", fn, "NeedSyncWithSubsId", s->mFlags.value);
}

void procSubsExpired(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  static const char fn[] = "procSubsExpired";
  ULOG(APP, INFO, "<%s> : SubsCtxId(%lx) AoR(%s)SubsId(%lx) Expired ", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, ul(subsId));
  qalmSubsNotifyEvt(pCTX, subsId, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
  qalmSubsStore(pCTX, subsId);
}

// The NOTIFY the manager cues: the first of a subscription, or the one NOTIFY of a fetch (a
// SUBSCRIBE with Expires 0, accepted into Unsubscribing), which ends it: its time is up.
void procSubscribed(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  SipSubsState st = sipSubsState_Null;
  if (sipSubsGetState(subsId, &st) == sipRtn_OK && st == sipSubsState_Unsubscribing) {
    qalmSubsNotifyEvt(pCTX, subsId, sipSubsStateVal_Terminated, sipSubsEventRsnVal_Timeout);
    return;
  }
  qalmSubsNotifyEvt(pCTX, subsId, sipSubsStateVal_Active, sipSubsEventRsnVal_Unknown);
}

// A new SUBSCRIBE: its context, found or made, with the subscription saved in it; null when
// the SUBSCRIBE has been refused.
BcmSSubsCTX *subsEvtNewSubs(SipSubsId subsId, const SipSubsEvt &evt, SipMsgId msgId,
                            SipTpInfo *pTpInfo, char *encMsg, uint16_t encMsgLen) {
  static const char fn[] = "qalmSubsEvtRecvFn";
  char pkg[SIP_SUBS_EVT_PKG_LEN + 1];
  qalmsubs::copyField(pkg, sizeof(pkg), evt.evtInfo.subsSubscribing.evtPkg,
                      sizeof(evt.evtInfo.subsSubscribing.evtPkg));
  ULOG(APP, DEB3, "<%s> : event package[%s]", fn, pkg);
  // The manager lets through any package its list contains as a substring.
  if (strcmp(pkg, "reg") != 0) {
    ULOG(APP, MIN, "<%s> : not support event(%s) package", fn, pkg);
    subsEvtRefuse(subsId, msgId, 489);
    return nullptr;
  }
  // The identity watched is the one the request names (RFC 3680 5.1); the subscriber's own,
  // its P-Asserted-Identity, only decides whether it may.
  char aor[sizeof(CscfURI)] = "";
  if (bcmSipMsgGetReqURI(msgId, aor, sizeof(aor), uTrue) != uTrue || aor[0] == '\0') {
    ULOG(APP, MIN, "<%s> : Cannot get AoR for Request-URI", fn);
    subsEvtRefuse(subsId, msgId, 500);
    return nullptr;
  }
  ULOG(APP, DEB3, "<%s> : AoR[%s]", fn, aor);
  const uint32_t clust = pTpInfo == nullptr ? 0 : pTpInfo->mClusterId;
  BcmSSubsCTX *pCTX = qalmSubsFindCTX(aor, clust);
  if (pCTX == nullptr) {
    if (qalmSubsTableFull(clust)) {
      subsEvtRefuseFull(subsId, clust);
      return nullptr;
    }
    sCtxFull.ok();
    pCTX = qalmSubsAssignNew(aor, clust);
  }
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : Cannot assign SubsCTX", fn);
    subsEvtRefuse(subsId, msgId, 500);
    return nullptr;
  }
  if (qalmSubsSaveSubs(pCTX, subsId, msgId) != uTrue) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)qalmSubsSaveSubs(%lx,%lx) fail", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), ul(msgId));
    if (pCTX->mSubsCnt >= BCM_MAX_SUBS_PER_CTX)
      subsEvtRefuseLimit(subsId, msgId);
    else
      subsEvtRefuse(subsId, msgId, 500);
    return nullptr;
  }
  qalmSubsCheckTrace(pCTX, subsId, pTpInfo, msgId, encMsg, encMsgLen);
  return pCTX;
}

// The context of a subscription already known; the subscription is ended in the manager when
// there is none.
BcmSSubsCTX *subsEvtCtxOf(SipSubsId subsId) {
  static const char fn[] = "qalmSubsEvtRecvFn";
  void *value = nullptr;
  const SipRtn r = sipSubsGetUserPtr(subsId, &value);
  BcmSSubsCTX *pCTX = nullptr;
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipSubsGetUserPtr(%lx) fail. err(%u:%s)", fn, ul(subsId), subsEvtRc(r),
         STR_SipRtn(r));
  } else {
    const uint64_t ctxId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    pCTX = ctxId == 0 ? nullptr : qalmSubsFindCTX(ctxId);
    if (pCTX == nullptr)
      ULOG(APP, MIN, "<%s> : qalmSubsFindCTX(%lx) subId(%lx) fail", fn, ul(ctxId), ul(subsId));
  }
  if (pCTX == nullptr) sipSubsTerm(subsId);
  return pCTX;
}

}  // namespace

Boolean qalmSubsRefreshGate(SipSubsId subsId, SipMsgId msgId, uint32_t *pRetryAfter) {
  void *value = nullptr;
  const BcmSSubsCTX *pCTX = nullptr;
  if (sipSubsGetUserPtr(subsId, &value) == sipRtn_OK && value != nullptr)
    pCTX = qalmSubsFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value)));
  // Its dialog's own share: the subscription, which no other subscriber's refreshes name.
  char dialog[32];
  snprintf(dialog, sizeof(dialog), "dialog %lx", ul(subsId));
  if (subsEvtAdmit(msgId, pCTX != nullptr ? pCTX->mPUID : nullptr, dialog)) return uTrue;
  if (pRetryAfter != nullptr) *pRetryAfter = subsEvtRetryAfter();
  return uFalse;
}

void qalmSubsEvtRecvFn(SipSubsId subsId, SipSubsEvt subsEvt, SipMsgId msgId, SipTpInfo *pTpInfo,
                       char *encMsg, uint16_t encMsgLen) {
  static const char fn[] = "qalmSubsEvtRecvFn";
  BcmSSubsCTX *pCTX = nullptr;
  if (subsEvt.evtId == sipSubsEvtId_Subscribing) {
    pCTX = subsEvtNewSubs(subsId, subsEvt, msgId, pTpInfo, encMsg, encMsgLen);
    if (pCTX == nullptr) return;
  } else {
    pCTX = subsEvtCtxOf(subsId);
    if (pCTX == nullptr) return;
    if (subsEvt.evtId == sipSubsEvtId_Refreshed || subsEvt.evtId == sipSubsEvtId_Unsubscribing)
      qalmSubsCheckTrace(pCTX, subsId, pTpInfo, msgId, encMsg, encMsgLen);
  }
  ULOG(APP, DEB0, "%s", kSubsEvtLine);
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)%s event occured", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, STR_SipSubsEvtId(subsEvt.evtId));
  ULOG(APP, DEB0, "%s", kSubsEvtLine);
  switch (subsEvt.evtId) {
    case sipSubsEvtId_Subscribing:
      procSubscribing(pCTX, subsId, msgId);
      break;
    case sipSubsEvtId_Refreshed:
      procSubsRefreshsed(pCTX, subsId, msgId);
      break;
    case sipSubsEvtId_Unsubscribing:
      procUnsubscribing(pCTX, subsId, msgId, subsEvt.evtInfo.subsTerminated.rsn);
      break;
    case sipSubsEvtId_NotifyAccepted:
      procNotifyAnswered("procNotifyAccepted", "success", pCTX, subsId, msgId);
      break;
    case sipSubsEvtId_NotifyRejected:
      procNotifyAnswered("procNotifyRejected", "error", pCTX, subsId, msgId);
      break;
    case sipSubsEvtId_Terminated:
      procSubsTerminated(pCTX, subsId, subsEvt.evtInfo.subsTerminated.rsn);
      break;
    case sipSubsEvtId_NeedSync:
      procSubsNeedSync(pCTX, subsId);
      break;
    case sipSubsEvtId_RefreshSubsExpired:
      procSubsExpired(pCTX, subsId);
      break;
    case sipSubsEvtId_Subscribed:
      procSubscribed(pCTX, subsId);
      break;
    default:
      ULOG(APP, MIN, "<%s> : Not implemented subscribe event(%x:%s) subsId(%lx)", fn,
           static_cast<unsigned>(subsEvt.evtId), STR_SipSubsEvtId(subsEvt.evtId), ul(subsId));
      return;
  }
  if (pCTX->mSubsCnt == 0) qalmSubsTermCTX(pCTX);
}

void qalmSubsTraceFn(SipSubsId subsId, SipTraceInfo trcInfo) {
  if (subsId == 0) {
    ULOG(APP, DEB2, "SipCallId is invalid");
    return;
  }
  if (trcInfo.mEncMsg == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "trcInfo.mEncMsg");
    return;
  }
  bcmUtilTrcLog(&trcInfo, "SUBS");
  DidUror *u = DidUror::sInstance;
  void *value = nullptr;
  if (u == nullptr || sipSubsGetUserPtr(subsId, &value) != sipRtn_OK || value == nullptr) return;
  const uint64_t ctxId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
  BcmSSubsCTX *pCTX = qalmSubsFindCTX(ctxId);
  BcmScscfSubs *s = pCTX == nullptr ? nullptr : qalmSubsFindSubs(pCTX, subsId);
  if (s == nullptr) return;
  // The first line ends at its CRLF, searched within the text's length only.
  const char *end = nullptr;
  for (uint32_t i = 0; i + 1 < trcInfo.mEncMsgLen; i++) {
    if (trcInfo.mEncMsg[i] == '\r' && trcInfo.mEncMsg[i + 1] == '\n') {
      end = trcInfo.mEncMsg + i;
      break;
    }
  }
  if (end == nullptr) return;
  AS_TRC_COND cond;
  memset(&cond, 0, sizeof(cond));
  qalmsubs::copyField(cond.pttId, sizeof(cond.pttId), pCTX->mPUID, sizeof(pCTX->mPUID));
  cond.protocol = 1;
  AS_TRC_CALL_ID tcid;
  memset(&tcid, 0, sizeof(tcid));
  if (trcCond(&cond, ctxId, &tcid) != uTrue) return;
  const size_t lineLen = static_cast<size_t>(end - trcInfo.mEncMsg);
  const size_t n = lineLen < 126 ? lineLen : 126;
  memcpy(u->mBriefBuff, trcInfo.mEncMsg, n);
  u->mBriefBuff[n] = '\0';
  tcid = s->mTrcJobs;
  const BkIPvMode ipMode = u->mMyIPVer == ipVer_v4   ? bkIPvModeV4
                           : u->mMyIPVer == ipVer_v6 ? bkIPvModeV6
                                                     : bkIPvModeAll;
  const SipTpInfo &tp = trcInfo.mTpInfo;
  const bool sent = trcInfo.mIsSend == uTrue;
  const SipAddress &src = sent ? tp.mLocalAddr : tp.mRemoteAddr;
  const SipAddress &dst = sent ? tp.mRemoteAddr : tp.mLocalAddr;
  // The report reads the detail to a terminator the stack's text need not have.
  const std::string detail(trcInfo.mEncMsg, trcInfo.mEncMsgLen);
  if (sipTrcReport(ipMode, ctxId, &tcid, sent ? 2 : 1, 3, src.mHost.mValue, src.mPort,
                   dst.mHost.mValue, dst.mPort, u->mBriefBuff, detail.c_str()) != uTrue)
    ULOG(APP, MIN, "ERROR SEND TRACE DATA");
  ULOG(APP, DEB3, "<%s> : SrcIP(%s) DstIP(%s) Cg(%s) Cd(%s) Brief(%s)", "qalmSubsTraceFn",
       src.mHost.mValue, dst.mHost.mValue, pCTX->mPUID, pCTX->mPUID, u->mBriefBuff);
}
