// The reginfo document of an identity and the NOTIFY requests that carry it: to every watcher
// when a registration changes, or on one subscription when the subscription itself changes.
// The document is always a full one, written whole into a fixed buffer or not at all; its version
// counts the NOTIFYs sent on the subscription. The buffer holds what a NOTIFY can carry, and a
// registration whose document could pass it is refused before its 200 (qalmSubsRegFits).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmSubsInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Gen/GenKey.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

using qalmsubs::subsCnt;
using qalmsubs::ul;

namespace {

unsigned subsNtfRc(SipRtn r) { return static_cast<unsigned>(r); }

// Subscription-State of a registration-change NOTIFY, by the document's end of registration
// and the event.
void subsNtfState(Boolean isTerm, QalmSubsRegEvt evt, SipSubsStateVal *pState,
                  SipSubsEventRsnVal *pRsn) {
  // While the document still shows a registration, the watcher's subscription normally goes on:
  // one of two bindings expiring gives Active with no stated reason. The events unregistered and
  // rejected end it regardless, both with the reason Deactivated. This branch also serves a NOTIFY
  // whose document came out empty, because isTerm is then uFalse.
  if (isTerm != uTrue) {
    const bool gone = evt == qalmSubsRegEvt_unregistered || evt == qalmSubsRegEvt_rejected;
    *pState = gone ? sipSubsStateVal_Terminated : sipSubsStateVal_Active;
    *pRsn = gone ? sipSubsEventRsnVal_Deactivated : sipSubsEventRsnVal_Unknown;
    return;
  }
  *pState = sipSubsStateVal_Terminated;
  // The registration has ended, so the subscription ends too and the event picks the reason.
  // Events without a case of their own, such as unregistered and deactivated, fall to Deactivated.
  // Rejected keeps its own reason here, unlike in the branch above.
  switch (evt) {
    case qalmSubsRegEvt_expired:
      *pRsn = sipSubsEventRsnVal_Timeout;
      break;
    case qalmSubsRegEvt_probation:
      *pRsn = sipSubsEventRsnVal_Probation;
      break;
    case qalmSubsRegEvt_rejected:
      *pRsn = sipSubsEventRsnVal_Rejected;
      break;
    default:
      *pRsn = sipSubsEventRsnVal_Deactivated;
      break;
  }
}

bool subsNtfHasChrgAddr(const CscfChrgAddr &a) {
  return a.mPriEvtChrgFnc[0] != '\0' || a.mSecEvtChrgFnc[0] != '\0' ||
         a.mPriChrgCollFnc[0] != '\0' || a.mSecChrgCollFnc[0] != '\0';
}

// The identity's charging function addresses into the context; whether it has any.
bool subsNtfChrgAddr(const char *fn, BcmSSubsCTX *pCTX) {
  // Cleared before the lookup, so that addresses left from an earlier NOTIFY cannot pass for this
  // one's if the lookup writes nothing. The lookup's outcome is judged by the fields alone: one
  // non-empty address out of the four is enough.
  memset(&pCTX->mChrgAddr, 0, sizeof(pCTX->mChrgAddr));
  IfcGetChargingInfo(bcmUtilGetClustId(pCTX->mCtxId), pCTX->mPUID, &pCTX->mChrgAddr);
  if (subsNtfHasChrgAddr(pCTX->mChrgAddr)) {
    ULOG(APP, DEB3, "<%s> : PUID(%s) have chrgAddr[%s] ", fn, pCTX->mPUID,
         STR_CscfChrgAddr(&pCTX->mChrgAddr));
    return true;
  }
  ULOG(APP, DEB3, "<%s> : PUID(%s) have no chrgAddr", fn, pCTX->mPUID);
  return false;
}

// Body, Content-Length and Content-Type of a NOTIFY; false after the failure's log line.
bool subsNtfBody(const char *fn, const BcmSSubsCTX *pCTX, SipMsgId msg, const char *body) {
  // An empty document is no failure here: the NOTIFY then gets no body, a Content-Length of 0 and
  // still its Content-Type. On false the message stays with the caller, which has to delete it.
  const uint32_t len = static_cast<uint32_t>(strlen(body));
  SipRtn r = sipRtn_OK;
  if (len != 0) {
    r = sipMsgSetBody(msg, SipMsgHdrValue{const_cast<char *>(body), len});
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipMsgSetBody(%lx) fail. err(%u:%s)", fn,
           ul(pCTX->mCtxId), pCTX->mPUID, ul(msg), subsNtfRc(r), STR_SipRtn(r));
      return false;
    }
  }
  // Ten digits are the most a 32-bit length can take, so 16 bytes hold it with its terminator.
  char lenText[16];
  snprintf(lenText, sizeof(lenText), "%u", len);
  static char type[] = "application/reginfo+xml";
  const struct {
    const char *name;
    char *value;
  } hdrs[] = {{"Content-Length", lenText}, {"Content-Type", type}};
  for (const auto &h : hdrs) {
    r = sipMsgAddHdrValue(msg, h.name,
                          SipMsgHdrValue{h.value, static_cast<uint32_t>(strlen(h.value))}, uFalse);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipMsgAddHdrValue(%lx) %s fail. err(%u:%s)", fn,
           ul(pCTX->mCtxId), pCTX->mPUID, ul(msg), h.name, subsNtfRc(r), STR_SipRtn(r));
      return false;
    }
  }
  return true;
}

// A charging header that cannot be set is logged and nothing more: the NOTIFY is sent all the
// same, which is why this returns nothing.
void subsNtfCharging(const char *fn, const BcmSSubsCTX *pCTX, SipMsgId msg, const char *icid,
                     bool hasAddr) {
  const char *ioi = bcmUtilGetDefIOI(bcmIOI_Type_3);
  if (bcmSipMsgSetPChrgVector(msg, icid, nullptr, ioi, nullptr, nullptr) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgSetPChrgVector(%lu,%s,%s) fail", fn, ul(msg), icid, ioi);
  }
  if (hasAddr && bcmSipMsgSetPChrgFnAddr(msg, &pCTX->mChrgAddr) != uTrue) {
    ULOG(APP, MIN, "<%s> : bcmSipMsgSetPChrgFnAddr(%lu,%s) fail", fn, ul(msg),
         STR_CscfChrgAddr(&pCTX->mChrgAddr));
  }
}

void subsNtfSend(const char *fn, const BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msg) {
  // Copied before the send, because the lookup afterwards has to start from the id and not from a
  // pointer whose context may have ended meanwhile.
  const uint64_t ctxId = pCTX->mCtxId;
  const SipRtn r = sipSubsNotify(subsId, msg);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsNotify(%lx,%lx) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), ul(msg), subsNtfRc(r), STR_SipRtn(r));
    // A failed send leaves the version as it was: if version 4 was refused, the next document is
    // numbered 4 again and the watcher sees no gap.
    qalmsubs::qalmSubsDropRefused(msg, r);
    return;
  }
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsNotify(%lx,%lx) OK", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, ul(subsId), ul(msg));
  // The document sent carried this version: the next one is newer. The mate learns it at once,
  // so that after a switch-over the watcher gets no version it has seen already. Sending may
  // have ended the subscription: it is found again by id.
  BcmSSubsCTX *c = qalmSubsFindCTX(ctxId);
  BcmScscfSubs *s = c == nullptr ? nullptr : qalmSubsFindSubs(c, subsId);
  if (s == nullptr) return;
  s->mVersion++;
  qalmSubsSync(c);
}

}  // namespace

// The text is more than a log aid: qalmSubsMakeXML writes it as the event attribute of a contact.
// The table is indexed by the enum value, so its order must follow the enum's, and a new event
// needs its text at the same position. A value outside the table is logged and gives the empty
// text.
const char *STR_QalmSubsRegEvt(QalmSubsRegEvt evt) {
  static const char *const kTexts[] = {"none",         "registered", "created",     "refreshed",
                                       "shortened",    "expired",    "deactivated", "probation",
                                       "unregistered", "rejected"};
  if (evt < 0 || static_cast<size_t>(evt) >= sizeof(kTexts) / sizeof(kTexts[0])) {
    ULOG(APP, MIN, "<%s> : unknown evt(%u)", "STR_QalmSubsRegEvt", static_cast<unsigned>(evt));
    return "";
  }
  return kTexts[evt];
}

// These texts become the state attribute of a registration element, so changing one changes what
// watchers parse. A value outside the enum gives the empty text.
const char *STR_QalmSubsRegState(QalmSubsRegState state) {
  switch (state) {
    case qalmSubsRegState_init:
      return "init";
    case qalmSubsRegState_active:
      return "active";
    case qalmSubsRegState_terminate:
      return "terminated";
  }
  return "";
}

// Fills one entry for qalmSubsMakeXML, which ignores the result and reads the entry either way.
// That is why a failed read zeroes the whole entry instead of leaving it half filled.
Boolean getRegInfo(SipRegBindId bindId, uint32_t clustId, RegInfo *pRegInfo) {
  static const char fn[] = "getRegInfo";
  (void)clustId;
  if (pRegInfo == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pRegInfo");
    return uFalse;
  }
  struct timeval now;
  qalmUtilSetCurrTime(&now);
  SipRtn r = sipRegGetBindingInfo(bindId, &pRegInfo->bindInfo);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> sipRegGetBindingInfo(%lx) fail. err(%u:%s)", fn, ul(bindId), subsNtfRc(r),
         STR_SipRtn(r));
    memset(static_cast<void *>(pRegInfo), 0, sizeof(*pRegInfo));
    return uFalse;
  }
  const SipRegBindInfo &b = pRegInfo->bindInfo;
  // The binding holds its Contact whole: so does the document's <uri> (RFC 3680 5.2).
  if (!qalmsubs::contactUri(b.mContact, sizeof(b.mContact), pRegInfo->contact,
                            sizeof(pRegInfo->contact))) {
    ULOG(APP, MIN, "<%s> bind(%lx) Contact(%.*s) holds no URI", fn, ul(bindId),
         static_cast<int>(strnlen(b.mContact, sizeof(b.mContact))), b.mContact);
    // Still uTrue: the binding was read and its state counts, only its Contact yields no URI. The
    // contact text is already empty, and the two derived fields are set so that nothing of an
    // earlier use remains.
    pRegInfo->remainTime = 0;
    pRegInfo->bcsmId = 0;
    return uTrue;
  }
  pRegInfo->remainTime = 0;
  // Whole seconds left, rounded down. With expiry at 100.2 and now at 40.7 the difference is 60,
  // less 1 for the borrowed microseconds, so 59. The comparison comes first because an expiry
  // already past would give a negative difference and wrap to a huge unsigned value; such a
  // binding keeps 0.
  if (timercmp(&b.mExpireTime, &now, >)) {
    pRegInfo->remainTime = static_cast<uint32_t>(b.mExpireTime.tv_sec - now.tv_sec -
                                                 (b.mExpireTime.tv_usec < now.tv_usec ? 1 : 0));
  }
  // The binding's user pointer is used as a plain number here and is not followed. It is what ties
  // a binding to the bcsmId an event is reported for.
  pRegInfo->bcsmId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(b.mUserPtr));
  ULOG(APP, DEB3, "<%s> : bind(%lx) AoR(%s) %s", fn, ul(bindId),
       qalmsubs::fieldText(b.mAor, sizeof(b.mAor)), STR_SipRegBindState(b.mBindState));
  return uTrue;
}

// Returns a static buffer that the next call overwrites, so the text must be used before another
// document is made, and two calls must not overlap. The result is empty when the context is null,
// the identity has no binding, its URI list cannot be read or the document does not fit. The first
// two of these return before *pIsTerm is written, so the caller has to initialise it.
const char *qalmSubsMakeXML(BcmSSubsCTX *pCTX, uint64_t evtBcsmId, QalmSubsRegEvt regEvt,
                            Boolean *pIsTerm, uint32_t version) {
  static const char fn[] = "qalmSubsMakeXML";
  static char sDoc[kQalmSubsXmlLen];
  static RegInfo sInfo[kSipRegMaxBindPerKey];
  sDoc[0] = '\0';
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return sDoc;
  }
  qalmsubs::XmlOut x(sDoc, sizeof(sDoc));
  qalmsubs::putProlog(x, version);
  const uint8_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  SipRtn r = sipRegFindBindingByAor(pCTX->mPUID, clust, &binds);
  if (r != sipRtn_OK || binds.mBindCnt == 0) {
    // A successful lookup with no bindings is turned into an error code, so that the log line does
    // not report a failure with an OK code.
    if (r == sipRtn_OK) r = sipRtn_NotExist;
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)I have no binding.. for(%s). err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, pCTX->mPUID, subsNtfRc(r), STR_SipRtn(r));
    // The prologue is already in the buffer; without this the caller would send a fragment of a
    // document.
    sDoc[0] = '\0';
    return sDoc;
  }
  const uint32_t n = binds.mBindCnt < kSipRegMaxBindPerKey ? binds.mBindCnt : kSipRegMaxBindPerKey;
  memset(static_cast<void *>(sInfo), 0, sizeof(sInfo));
  if (pIsTerm != nullptr) *pIsTerm = uFalse;
  bool anyRegistered = false;
  // All bindings are read before anything is written, because the state in each registration
  // element depends on the whole set: one registered binding keeps the registration active.
  for (uint32_t i = 0; i < n; i++) {
    getRegInfo(binds.mBindList[i], clust, &sInfo[i]);
    anyRegistered = anyRegistered || sInfo[i].bindInfo.mBindState == sipRegBindState_Registered;
  }
  QalmSubsRegState state = qalmSubsRegState_active;
  if (!anyRegistered) {
    // With no registered binding, the event decides. Without one, as in the NOTIFY for a change of
    // the subscription itself, the registration is "init"; with one it has just ended, and
    // *pIsTerm tells the caller to end the subscription as well.
    state = regEvt == qalmSubsRegEvt_none ? qalmSubsRegState_init : qalmSubsRegState_terminate;
    if (state == qalmSubsRegState_terminate && pIsTerm != nullptr) *pIsTerm = uTrue;
  }
  std::unique_ptr<SipRegAssocUriList> list(new SipRegAssocUriList());
  memset(static_cast<void *>(list.get()), 0, sizeof(SipRegAssocUriList));
  // The first binding alone supplies the URI list, and the registrations of the whole document are
  // built from it.
  r = sipRegGetAssocUriList(binds.mBindList[0], list.get());
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipRegGetAssocUriList(%lx) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(binds.mBindList[0]), subsNtfRc(r), STR_SipRtn(r));
    // Takes back a uTrue set above, so that an empty document does not by itself end the
    // subscription.
    if (pIsTerm != nullptr) *pIsTerm = uFalse;
    sDoc[0] = '\0';
    return sDoc;
  }
  const uint32_t uriCnt =
      list->mAssocUriCnt < kSipRegMaxAssocUri ? list->mAssocUriCnt : kSipRegMaxAssocUri;
  for (uint32_t k = 0; k < uriCnt && !x.full(); k++) {
    char uri[sizeof(list->mAssocUriList[0])];
    qalmsubs::copyField(uri, sizeof(uri), list->mAssocUriList[k], sizeof(list->mAssocUriList[k]));
    if (uri[0] == '\0') continue;  // a hole in a list written elsewhere
    Boolean barred = uFalse;
    // A failed barring lookup counts as not barred, so the identity stays in the document.
    if (IfcGetBarringInfo(clust, uri, &barred) != uTrue) barred = uFalse;
    ULOG(APP, DEB3, "<%s> : aor(%s) barring(%u)", fn, uri, static_cast<unsigned>(barred));
    // Barred identities are left out entirely. If that covers the whole list, the document is a
    // reginfo element with no registration in it.
    if (barred == uTrue) continue;
    // Hashing the URI with a fixed seed gives an identity the same id in each document without
    // storing one.
    const uint32_t id = genEvaHash(reinterpret_cast<const unsigned char *>(uri),
                                   static_cast<uint32_t>(strlen(uri)), 0xFFFFFFFFu);
    qalmsubs::putRegistration(x, uri, sizeof(uri), id, STR_QalmSubsRegState(state));
    for (uint32_t i = 0; i < n; i++) {
      const RegInfo &ri = sInfo[i];
      const SipRegBindState bs = ri.bindInfo.mBindState;
      if (bs == sipRegBindState_Registered) {
        const char *event = nullptr;
        if (regEvt == qalmSubsRegEvt_none || regEvt == qalmSubsRegEvt_registered) {
          // The default identity reads "registered" and the others of the set "created". k is the
          // position in the list as stored, and skipped entries still count: with a default index
          // of 2 and entry 0 barred, the entry at k = 2 is still the default.
          event = k == list->mDefaultAorIdx ? "registered" : "created";
        } else {
          // The event belongs to the one binding it happened to. When one of two phones refreshes,
          // its contact says "refreshed" and the other's says "registered".
          event = ri.bcsmId == evtBcsmId ? STR_QalmSubsRegEvt(regEvt) : "registered";
        }
        qalmsubs::putContact(x, binds.mBindList[i], "active", event, ri.remainTime, ri.contact,
                             sizeof(ri.contact));
      } else if (bs == sipRegBindState_Deregistered && ri.bcsmId == evtBcsmId) {
        // A deregistered binding appears once its own event is reported, as terminated with 0
        // seconds left. Others that are deregistered but still listed fall to the branch below and
        // are left out.
        qalmsubs::putContact(x, binds.mBindList[i], "terminated", STR_QalmSubsRegEvt(regEvt), 0,
                             ri.contact, sizeof(ri.contact));
      } else {
        ULOG(APP, DEB3, "<%s> : SubsCtxId(%lx) AoR(%s)bind(%lx) is %s.. igore", fn,
             ul(pCTX->mCtxId), pCTX->mPUID, ul(binds.mBindList[i]), STR_SipRegBindState(bs));
      }
    }
    x.put("</registration>\n");
  }
  x.put("</reginfo>");
  // A document that did not fit is returned as empty text by done(), never cut short. The
  // end-of-registration mark goes with it, so the subscription ends in that case only on the
  // events subsNtfState ends it for anyway.
  if (x.full()) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)document exceeds %u bytes", fn, ul(pCTX->mCtxId),
         pCTX->mPUID, kQalmSubsXmlLen - 1);
    if (pIsTerm != nullptr) *pIsTerm = uFalse;
  }
  return x.done();
}

// Must stay in step with qalmSubsMakeXML: an element or a longer text added there has to be
// counted here too, or a registration could be accepted whose document later fails to fit. Since
// every identity repeats every binding, size grows with the product: 4 identities and 3 bindings
// count 12 contact elements. Static work buffers make it unfit for overlapping calls.
size_t qalmSubsDocBound(const char *puid, const SipRegAssocUriList &irs, const SipRegBindId *binds,
                        uint32_t n) {
  qalmsubs::XmlOut x;
  qalmsubs::putProlog(x, UINT32_MAX);
  // Every identity, barred or not (a profile update may lift the barring), each binding in the
  // longest form a document gives it: state "terminated", event "unregistered", the largest
  // expires.
  std::vector<std::string> contacts;
  static SipRegBindInfo info;
  static char uri[sizeof(info.mContact)];
  for (uint32_t i = 0; i < n; i++) {
    memset(&info, 0, sizeof(info));
    // Emptied each round, so that a binding that cannot be read does not inherit the previous
    // one's URI. An entry is added for it even so, which keeps contacts[i] matched to binds[i].
    uri[0] = '\0';
    if (sipRegGetBindingInfo(binds[i], &info) == sipRtn_OK)
      qalmsubs::contactUri(info.mContact, sizeof(info.mContact), uri, sizeof(uri));
    contacts.emplace_back(uri);
  }
  const uint32_t cnt = irs.mAssocUriCnt < kSipRegMaxAssocUri ? irs.mAssocUriCnt : kSipRegMaxAssocUri;
  // With no URI list yet, one round still runs and counts a registration for puid itself. Holes in
  // a list are skipped, as they are when the document is written.
  for (uint32_t k = 0; k < (cnt == 0 ? 1 : cnt); k++) {
    const char *aor = cnt == 0 ? (puid == nullptr ? "" : puid) : irs.mAssocUriList[k];
    if (cnt != 0 && aor[0] == '\0') continue;
    qalmsubs::putRegistration(x, aor, sizeof(CscfURI), UINT32_MAX, "terminated");
    for (uint32_t i = 0; i < n; i++)
      qalmsubs::putContact(x, binds[i], "terminated", "unregistered", UINT32_MAX,
                           contacts[i].c_str(), contacts[i].size() + 1);
    x.put("</registration>\n");
  }
  x.put("</reginfo>");
  return x.len();
}

bool qalmSubsRegFits(const char *puid, uint8_t clustId, const SipRegAssocUriList &irs,
                     SipRegBindId bindId, size_t *pLen) {
  SipRegBindInfo own;
  memset(&own, 0, sizeof(own));
  // If the binding cannot be read, it is taken to replace none, and so no other binding is dropped
  // from the count.
  if (bindId != 0 && sipRegGetBindingInfo(bindId, &own) != sipRtn_OK) own.mReplaceBindId = 0;
  SipRegAor2Bind found;
  memset(&found, 0, sizeof(found));
  if (puid == nullptr || puid[0] == '\0' ||
      sipRegFindBindingByAor(puid, clustId, &found) != sipRtn_OK)
    found.mBindCnt = 0;
  // The identity's bindings as they will be once this one is answered: the one it replaces
  // gone, itself among them.
  SipRegBindId binds[kSipRegMaxBindPerKey + 1];
  uint32_t n = 0;
  bool self = false;
  const uint32_t cnt =
      found.mBindCnt < kSipRegMaxBindPerKey ? found.mBindCnt : kSipRegMaxBindPerKey;
  for (uint32_t i = 0; i < cnt; i++) {
    const SipRegBindId id = found.mBindList[i];
    // Example: with A and B found, and the new binding C replacing A, the count covers B and C.
    // Zero entries are empty places in the list.
    if (id == 0 || (own.mReplaceBindId != 0 && id == own.mReplaceBindId)) continue;
    self = self || id == bindId;
    binds[n++] = id;
  }
  // The new binding may not be listed under the identity yet. The extra place in binds is for this
  // line: a full list without the new binding needs one more than kSipRegMaxBindPerKey.
  if (!self && bindId != 0) binds[n++] = bindId;
  const size_t len = qalmSubsDocBound(puid, irs, binds, n);
  // Reported even when the answer is false, so the caller can tell how large the document would
  // have been.
  if (pLen != nullptr) *pLen = len;
  // One byte of the buffer goes to the terminator, the same limit XmlOut applies when it writes.
  return len <= kQalmSubsXmlLen - 1;
}

void qalmSubsNotifyEvt(char *puid, QalmSubsRegEvt evt, unsigned long long bcsmId,
                       AS_TRC_CALL_ID *pTrcJob) {
  static const char fn[] = "qalmSubsNotifyEvt";
  const uint8_t clust = bcmUtilGetClustId(bcsmId);
  // The registrar's identity field, read within its size.
  char aor[sizeof(CscfURI)];
  qalmsubs::copyField(aor, sizeof(aor), puid, sizeof(CscfURI));
  BcmSSubsCTX *pCTX = puid == nullptr ? nullptr : qalmSubsFindCTX(aor, clust);
  if (pCTX == nullptr) {
    ULOG(APP, DEB0, "<%s> : I have no subscription for (%s) clustId(%u)", fn, aor, clust);
    return;
  }
  const uint64_t ctxId = pCTX->mCtxId;
  CscfICID icid;
  memset(icid, 0, sizeof(icid));
  // One ICID is made per registration change and goes out in the NOTIFY to each watcher. A
  // subscription stores it only if it has none of its own yet.
  bcmUtilGenerateICID(icid, ctxId);
  const bool hasAddr = subsNtfChrgAddr(fn, pCTX);
  AS_TRC_CALL_ID job;
  memset(&job, 0, sizeof(job));
  if (pTrcJob != nullptr) job = *pTrcJob;
  // Sending may end a subscription and its context on the way: each one is found again by id.
  std::vector<SipSubsId> ids;
  // The ids are copied first because the array may change while the loop sends.
  for (uint32_t i = 0; i < subsCnt(pCTX); i++) ids.push_back(pCTX->mSubs[i].mSubsId);
  for (SipSubsId subsId : ids) {
    pCTX = qalmSubsFindCTX(ctxId);
    if (pCTX == nullptr) break;
    BcmScscfSubs *s = qalmSubsFindSubs(pCTX, subsId);
    if (s == nullptr) continue;
    // An ending subscription (its final NOTIFY gone or owed) hears of no more changes.
    SipSubsState ss = sipSubsState_Null;
    // A state that cannot be read does not exclude the watcher; the request below is still tried.
    if (sipSubsGetState(subsId, &ss) == sipRtn_OK && ss == sipSubsState_Unsubscribing) {
      ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)subsId(%lx) ending, not notified", fn,
           ul(ctxId), pCTX->mPUID, ul(subsId));
      continue;
    }
    if (s->mICID[0] == '\0') qalmsubs::copyField(s->mICID, sizeof(s->mICID), icid, sizeof(icid));
    qalmUtilSetCurrTime(&s->mTrTime[0]);
    SipMsgId msg = 0;
    SipRtn r = sipSubsMakeReq(subsId, sipMethod_NOTIFY, &msg);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN,
           "<%s> : SubsCtxId(%lx) AoR(%s)Make NOTIFY request fail. subsId(%lx) err(%u:%s)", fn,
           ul(ctxId), pCTX->mPUID, ul(subsId), subsNtfRc(r), STR_SipRtn(r));
      // A failure concerns this watcher alone, so the loop goes on with the next one.
      continue;
    }
    // Has to start as uFalse, since qalmSubsMakeXML leaves it untouched when the identity has no
    // binding.
    Boolean isTerm = uFalse;
    // Built anew for each watcher, because the version is counted per subscription. It also has to
    // precede the Subscription-State header, whose value follows from isTerm.
    const char *body = qalmSubsMakeXML(pCTX, bcsmId, evt, &isTerm, s->mVersion);
    if (!subsNtfBody(fn, pCTX, msg, body)) {
      // Up to the send the message belongs to this function, so each early way out deletes it.
      sipMsgDelete(msg);
      continue;
    }
    SipSubsStateVal st;
    SipSubsEventRsnVal rsn;
    subsNtfState(isTerm, evt, &st, &rsn);
    r = sipSubsAddSubsStateHdr(subsId, msg, st, rsn, 0);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN,
           "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsAddSubsStateHdr(%lx,%lx,%s, %s) fail. err(%u:%s)",
           fn, ul(ctxId), pCTX->mPUID, ul(subsId), ul(msg), STR_SipSubsStateVal(st),
           STR_SipSubsEventRsnVal(rsn), subsNtfRc(r), STR_SipRtn(r));
      sipMsgDelete(msg);
      continue;
    }
    subsNtfCharging(fn, pCTX, msg, icid, hasAddr);
    s->mTrcJobs = job;
    // Tracing needs both a mask and a call key. Without a trace job from the caller, job is all
    // zero and this clears the flag. It is set before the send, after which s may no longer be
    // valid.
    s->mFlags.mIsTrc = job.mask != 0 && job.callKey != 0 ? 1 : 0;
    ULOG(APP, DEB3,
         s->mFlags.mIsTrc != 0 ? "<%s> : %s is set. flag(%x)" : "<%s> : %s is cleared. flag(%x)",
         fn, "IsTrc", s->mFlags.value);
    subsNtfSend(fn, pCTX, subsId, msg);
  }
  // Uses the copied aor and ctxId, since the last send may have ended the context.
  ULOG(APP, INFO, "<%s> : SubsCtxId(%lx) AoR(%s)AoR(%s) %s bcsmId(%lx) OK", fn, ul(ctxId), aor, aor,
       STR_QalmSubsRegEvt(evt), ul(bcsmId));
}

// Here the caller decides state and reason, and the document has no say in them: it is made with
// no event and no place to report an end. Its registered contacts therefore read "registered" or
// "created".
void qalmSubsNotifyEvt(BcmSSubsCTX *pCTX, unsigned long long subsId, SipSubsStateVal state,
                       SipSubsEventRsnVal rsn) {
  static const char fn[] = "qalmSubsNotifyEvt";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  BcmScscfSubs *s = qalmSubsFindSubs(pCTX, subsId);
  if (s == nullptr) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)FindSubs(%lx) fail", fn, ul(pCTX->mCtxId),
         pCTX->mPUID, ul(subsId));
    return;
  }
  SipMsgId msg = 0;
  SipRtn r = sipSubsMakeReq(subsId, sipMethod_NOTIFY, &msg);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)Make NOTIFY request fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, subsNtfRc(r), STR_SipRtn(r));
    return;
  }
  r = sipSubsAddSubsStateHdr(subsId, msg, state, rsn, 0);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN,
         "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsAddSubsStateHdr(%lx,%lx,%s) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), ul(msg), STR_SipSubsStateVal(state),
         subsNtfRc(r), STR_SipRtn(r));
    sipMsgDelete(msg);
    return;
  }
  if (!subsNtfBody(fn, pCTX, msg,
                   qalmSubsMakeXML(pCTX, 0, qalmSubsRegEvt_none, nullptr, s->mVersion))) {
    sipMsgDelete(msg);
    return;
  }
  const bool hasAddr = subsNtfChrgAddr(fn, pCTX);
  // Sends the ICID stored with the subscription, where the overload for registration changes sends
  // a newly generated one.
  subsNtfCharging(fn, pCTX, msg, s->mICID, hasAddr);
  // Written before the send, because s may be gone once subsNtfSend returns.
  qalmUtilSetCurrTime(&s->mTrTime[0]);
  subsNtfSend(fn, pCTX, subsId, msg);
}
