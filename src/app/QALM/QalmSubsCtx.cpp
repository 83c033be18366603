// Subscription contexts: one per public identity and virtual cluster in the context store's
// shared hash, holding up to five reg-event subscriptions in the order they were saved; the
// check that a SUBSCRIBE may be accepted and the 200 OK that accepts it. Every SIP subscription
// carries its context's id (a number, not a pointer) as user value.
#include <cstdio>
#include <strings.h>

#include <cstring>
#include <memory>

#include "app/QALM/QalmReg.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmSubsInt.h"
#include "app/QALM/QalmUtil.h"
#include "base/Util/ULog.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmSipMsg.h"
#include "cscf/Vuv/BcmUtil.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

using qalmsubs::subsCnt;
using qalmsubs::ul;

namespace {

// Longest identity text that fits a CscfURI with its terminator. Callers measure with strnlen up
// to one more than this, so a result above it means no terminator was found within sizeof(CscfURI)
// bytes, and the scan never runs further.
constexpr size_t kSubsCtxPuidMax = sizeof(CscfURI) - 1;

unsigned subsCtxRc(SipRtn r) { return static_cast<unsigned>(r); }

// The identity key a context is kept under: every spelling RFC 3261 19.1.4 makes equal (the
// host in any case) is one identity, as the registrar keys its bindings. A text that does not
// read as a URI is its own key.
void subsCtxKey(const char *puid, char (&key)[sizeof(CscfURI)]) {
  // The encoded key is taken only when the encoder succeeds and wrote something. An empty key
  // would put different identities under one entry, so it falls through to the copy of the text,
  // which snprintf cuts to the buffer's size.
  unsigned int used = 0;
  if (sipMsgEncodeSipUri2IdKey(puid, key, sizeof(key), &used) == sipRtn_OK && key[0] != '\0')
    return;
  snprintf(key, sizeof(key), "%s", puid);
}

// The hash key of an identity key: a global number in the local form the registration context
// holds it in (the numbering plan's), so that the registrar's changes find its watchers.
void subsCtxHashKey(const char *key, char (&hkey)[sizeof(CscfURI)]) {
  // The conversion is tried only for a key with a '+' in it. When there is none, or the conversion
  // fails, the identity key itself becomes the hash key, so hkey is filled on either path.
  if (strchr(key, '+') == nullptr || bcmSipMsgLocalNum(key, hkey, sizeof(hkey)) != uTrue)
    snprintf(hkey, sizeof(hkey), "%s", key);
}

// The key a context is stored under: its hash key, or (kept by an earlier release) its mPUID.
bool subsCtxDelete(BcmSSubsCtxMgr *mgr, uint8_t clust, const char *puid) {
  // Takes the identity key, as held in mPUID, and derives the hash key from it again. The second
  // delete runs only when the first found nothing and the two keys differ, since with equal keys
  // it would repeat the same request. False also when there is no store.
  char hkey[sizeof(CscfURI)];
  subsCtxHashKey(puid, hkey);
  return mgr != nullptr &&
         (mgr->mDelete(clust, hkey, static_cast<uint32_t>(strlen(hkey)), nullptr) == uTrue ||
          (strcmp(hkey, puid) != 0 &&
           mgr->mDelete(clust, puid, static_cast<uint32_t>(strlen(puid)), nullptr) == uTrue));
}

// The URI of a P-Asserted-Identity value: inside the angle brackets of a name-addr, else the
// addr-spec without surrounding blanks. False when a bracket is not closed.
bool subsCtxPaiUri(const SipMsgHdrValue &v, const char **pUri, size_t *pLen) {
  // The header value is a pointer and a length without a terminator, so the searches are bounded
  // by n. For "<sip:a@h>", n is 9, the bracket is at index 0, rest is 8, the closing bracket is at
  // index 8, and the URI is the 7 characters between them.
  const char *s = v.mValue;
  size_t n = v.mLength;
  const char *lt = static_cast<const char *>(memchr(s, '<', n));
  if (lt != nullptr) {
    const size_t rest = n - static_cast<size_t>(lt + 1 - s);
    const char *gt = static_cast<const char *>(memchr(lt + 1, '>', rest));
    if (gt == nullptr) return false;
    *pUri = lt + 1;
    *pLen = static_cast<size_t>(gt - (lt + 1));
    return true;
  }
  // A value of blanks alone ends with length 0 and still returns true; it is subsCtxDecodeUri that
  // turns an empty text down later.
  while (n != 0 && (*s == ' ' || *s == '\t')) {
    s++;
    n--;
  }
  while (n != 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  *pUri = s;
  *pLen = n;
  return true;
}

}  // namespace

// Makes the context of an identity that has none; callers look it up with qalmSubsFindCTX first.
// The record is stored under the hash key but keeps the identity key in mPUID, which the
// authorization compares against and from which subsCtxDelete works out the hash key again. Null
// on a null or overlong identity, without a store, or when the insert fails.
BcmSSubsCTX *qalmSubsAssignNew(const char *puid, uint32_t clustId) {
  static const char fn[] = "qalmSubsAssignNew";
  if (puid == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "puid");
    return nullptr;
  }
  // An overlong text is refused before any key is made, because the fallback in subsCtxKey would
  // cut it, and two long identities with the same beginning would then share one context.
  if (strnlen(puid, kSubsCtxPuidMax + 1) > kSubsCtxPuidMax) {
    ULOG(APP, MIN, "<%s> : puid(%.*s...) longer than %u", fn, static_cast<int>(kSubsCtxPuidMax),
         puid, static_cast<unsigned>(kSubsCtxPuidMax));
    return nullptr;
  }
  char key[sizeof(CscfURI)], hkey[sizeof(CscfURI)];
  subsCtxKey(puid, key);
  subsCtxHashKey(key, hkey);
  // From here on puid is the identity key, not the caller's spelling, so both the log lines and
  // mPUID carry the key.
  puid = key;
  const size_t len = strlen(key);
  BcmSSubsCtxMgr *mgr = qalmsubs::subsMgr();
  std::unique_ptr<BcmSSubsCTX> zero(new BcmSSubsCTX());
  memset(static_cast<void *>(zero.get()), 0, sizeof(BcmSSubsCTX));
  uint32_t rIdx = 0;
  BcmSSubsCTX *pCTX = mgr == nullptr
                          ? nullptr
                          : mgr->mInsert(clustId, hkey, static_cast<uint32_t>(strlen(hkey)),
                                         zero.get(), nullptr, &rIdx);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : mInsert(%u,%s) fail. err(%s)", fn, clustId, puid,
         mgr == nullptr ? "no context store" : errorData.string);
    return nullptr;
  }
  memcpy(pCTX->mPUID, puid, len);
  pCTX->mPUID[len] = '\0';
  // The index the store gave the record goes into the id together with type, cluster and instance.
  // The lookup by id takes cluster and index back out of it, so the id must be set before a
  // subscription is saved with it as user value.
  pCTX->mCtxId = bcmUtilMakeBcmBcsmId(BCSM_TYPE_subs, static_cast<uint8_t>(clustId),
                                      qalmsubs::myInstId(), static_cast<int32_t>(rIdx));
  pCTX->mSubsCnt = 0;
  ULOG(APP, INFO, "<%s> : SubsCtxId(%lx) AoR(%s)Assign OK", fn, ul(pCTX->mCtxId), pCTX->mPUID);
  return pCTX;
}

// Lets the caller tell a full store, answered 503, from other failures of qalmSubsAssignNew,
// answered 500. Without a store it says false, so the caller goes on to the assignment, which
// fails and logs the cause.
bool qalmSubsTableFull(uint32_t clustId) {
  BcmSSubsCtxMgr *mgr = qalmsubs::subsMgr();
  return mgr != nullptr && mgr->mGetHoldEleNum(clustId) >= mgr->mGetMaxEleNum();
}

// Finds a context by identity, trying the hash key, then the identity key, then the text as given,
// and stopping at the first hit. A key equal to the one tried before it is skipped.
BcmSSubsCTX *qalmSubsFindCTX(const char *puid, uint32_t clustId) {
  static const char fn[] = "qalmSubsFindCTX";
  if (puid == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "puid");
    return nullptr;
  }
  BcmSSubsCtxMgr *mgr = qalmsubs::subsMgr();
  BcmSSubsCTX *pCTX = nullptr;
  // A hit leaves the record in pCTX, captured by reference, so the condition below only has to
  // know whether some attempt succeeded. The length is bounded here because puid, unlike in
  // qalmSubsAssignNew, has not been measured.
  auto lookup = [&](const char *k) {
    const uint32_t len = static_cast<uint32_t>(strnlen(k, kSubsCtxPuidMax + 1));
    return mgr != nullptr &&
           mgr->mLookup(clustId, k, len, &pCTX, nullptr, nullptr, uFalse) == uTrue &&
           pCTX != nullptr;
  };
  char key[sizeof(CscfURI)], hkey[sizeof(CscfURI)];
  subsCtxKey(puid, key);
  subsCtxHashKey(key, hkey);
  // A context kept under its identity key or the text as written (made by an earlier release)
  // is found too.
  if (!lookup(hkey) && (strcmp(hkey, key) == 0 || !lookup(key)) &&
      (strcmp(key, puid) == 0 || !lookup(puid))) {
    ULOG(APP, DEB0, "<%s> : Lookup(%u,%s) not found", fn, clustId, puid);
    return nullptr;
  }
  ULOG(APP, DEB0, "<%s> : Lookup(%u,%s) OK", fn, clustId, puid);
  qalmsubs::terminated(pCTX);
  return pCTX;
}

// Finds a context by the id a SIP subscription carries. The index in the id picks the slot
// directly, without hashing, but does not prove whose record lies there, so the id stored in the
// record must equal the whole id asked for. An id that no longer matches gives null instead of
// another identity's context.
BcmSSubsCTX *qalmSubsFindCTX(unsigned long long bcsmId) {
  static const char fn[] = "qalmSubsFindCTX";
  const uint8_t clust = bcmUtilGetClustId(bcsmId);
  const uint32_t uid = static_cast<uint32_t>(bcmUtilGetUId(bcsmId));
  BcmSSubsCtxMgr *mgr = qalmsubs::subsMgr();
  BcmSSubsCTX *pCTX = mgr == nullptr ? nullptr : mgr->mGetGenBasePtrByIdx(clust, uid);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : GetGenBasePtrByIdx(%u,%u) fail. err(%s)", fn, clust, uid,
         mgr == nullptr ? "no context store" : errorData.string);
    return nullptr;
  }
  if (pCTX->mCtxId != bcsmId) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) is not input(%lx)", fn, ul(pCTX->mCtxId), ul(bcsmId));
    return nullptr;
  }
  qalmsubs::terminated(pCTX);
  return pCTX;
}

namespace {

// Ends every subscription of the context in the SIP manager, then deletes the context from the
// store. Entries whose id is 0 have nothing to end there and are passed over.
void subsCtxTerm(const char *fn, BcmSSubsCTX *pCTX) {
  const uint32_t n = subsCnt(pCTX);
  for (uint32_t i = 0; i < n; i++) {
    BcmScscfSubs &s = pCTX->mSubs[i];
    if (s.mSubsId != 0) {
      ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)SubsId(%lx) terminated", fn, ul(pCTX->mCtxId),
           pCTX->mPUID, ul(s.mSubsId));
      sipSubsTerm(s.mSubsId);
    }
    s.mSubsId = 0;
  }
  // Id and identity are copied out before the delete, because the record must not be read once the
  // store has released it; the delete itself and the log lines after it use the copies.
  const uint64_t id = pCTX->mCtxId;
  char puid[sizeof(CscfURI)];
  qalmsubs::copyField(puid, sizeof(puid), pCTX->mPUID, sizeof(pCTX->mPUID));
  const uint8_t clust = bcmUtilGetClustId(id);
  if (!subsCtxDelete(qalmsubs::subsMgr(), clust, puid)) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)Delete(%u,%s) fail", fn, ul(id), puid, clust,
         puid);
    return;
  }
  ULOG(APP, INFO, "<%s> : SubsCtxId(%lx) AoR(%s)Term OK", fn, ul(id), puid);
}

}  // namespace

// The caller must not use pCTX after this call, as its record has been deleted. The event callback
// therefore makes it its last step, once mSubsCnt has reached 0.
void qalmSubsTermCTX(BcmSSubsCTX *pCTX) {
  static const char fn[] = "qalmSubsTermCTX";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  subsCtxTerm(fn, pCTX);
}

// Does the same as qalmSubsTermCTX, with trace lines at begin and end; here too pCTX is gone
// afterwards.
void qalmSubsReleaseCTX(BcmSSubsCTX *pCTX) {
  static const char fn[] = "qalmSubsReleaseCTX";
  ULOG(APP, DEB1, "<%s> begin", fn);
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
  } else {
    subsCtxTerm(fn, pCTX);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Has the store synchronise this one record, addressed by the cluster and index in its id. It is
// called after the subscription list has changed. A failure is logged and not reported, so
// qalmSubsSaveSubs still returns uTrue and the change stays in the local record.
void qalmSubsSync(BcmSSubsCTX *pCTX) {
  static const char fn[] = "qalmSubsSync";
  if (pCTX == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCTX");
    return;
  }
  const uint8_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  const uint32_t uid = static_cast<uint32_t>(bcmUtilGetUId(pCTX->mCtxId));
  BcmSSubsCtxMgr *mgr = qalmsubs::subsMgr();
  if (mgr == nullptr || mgr->mSyncByRIdx(clust, uid) != uTrue) {
    ULOG(APP, MIN, "<%s> : SubsCtxMgr->mSync(%u:%u) fail. err(%s)", fn, clust, uid,
         mgr == nullptr ? "no context store" : errorData.string);
    return;
  }
  ULOG(APP, DEB3, "<%s> : SubsCtxMgr->mSync(%u:%u) OK", fn, clust, uid);
}

// Searches the entries in use for the id. The result points into the context's own array, and
// qalmSubsTermSubs moves later entries down, so it must not be kept across a removal: it could
// then name another subscription.
BcmScscfSubs *qalmSubsFindSubs(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  static const char fn[] = "qalmSubsFindSubs";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return nullptr;
  }
  const uint32_t n = subsCnt(pCTX);
  for (uint32_t i = 0; i < n; i++) {
    if (pCTX->mSubs[i].mSubsId == subsId) {
      ULOG(APP, DEB3, "<%s> : SubsCtxId(%lx) AoR(%s)find subscription(%lx) OK. idx(%u)", fn,
           ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), i);
      return &pCTX->mSubs[i];
    }
  }
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)Cannot find subscription(%lx). subsCnt(%u)", fn,
       ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), n);
  return nullptr;
}

// Appends the subscription to the context and ties the two together: the entry holds the
// subscription's id, and the subscription holds the context's id. On uFalse the list and its count
// are unchanged, which the caller relies on when it reads mSubsCnt to tell the limit (403) from
// another failure (500).
Boolean qalmSubsSaveSubs(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId msgId) {
  static const char fn[] = "qalmSubsSaveSubs";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  const uint32_t n = subsCnt(pCTX);
  // The entries in use are 0 to n-1 and the new one goes to n, so n must be below the array's
  // size. With a limit of five and five saved, n is 5 and the sixth is refused.
  if (n >= BCM_MAX_SUBS_PER_CTX) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)Cannot save subscription. max(%u)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, BCM_MAX_SUBS_PER_CTX);
    return uFalse;
  }
  // Done before the list is touched, so that a failure needs nothing undone. Later events read
  // this value back and look the context up by it, which fails cleanly when the context is gone,
  // where a stored pointer would dangle. The cast keeps the whole id only where a pointer is as
  // wide as the id.
  const SipRtn r =
      sipSubsSetUserPtr(subsId, reinterpret_cast<void *>(static_cast<uintptr_t>(pCTX->mCtxId)));
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsSetUserPtr() fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, subsCtxRc(r), STR_SipRtn(r));
    return uFalse;
  }
  BcmScscfSubs &s = pCTX->mSubs[n];
  pCTX->mSubsCnt = n + 1;
  // The entry is cleared before it is filled: the results of the two readers of the message below
  // are not checked, so their fields must start from a known empty state.
  memset(static_cast<void *>(&s), 0, sizeof(s));
  s.mSubsId = subsId;
  bcmSipMsgGetUEIP(msgId, s.mUEIP, sizeof(s.mUEIP));
  bcmSipMsgGetPChrgVector(msgId, s.mICID, nullptr, s.mOrigIOI, nullptr, nullptr);
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)save subscription(%lx) OK.count(%u)", fn,
       ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), pCTX->mSubsCnt);
  qalmSubsSync(pCTX);
  return uTrue;
}

// Takes the subscription out of the context's list only. It does not end it in the SIP manager,
// and it does not delete a context left empty: the event callback does that after its handler has
// returned, so handlers may still use pCTX after this call.
void qalmSubsTermSubs(BcmSSubsCTX *pCTX, SipSubsId subsId) {
  static const char fn[] = "qalmSubsTermSubs";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return;
  }
  const uint32_t n = subsCnt(pCTX);
  uint32_t at = n;
  for (uint32_t i = 0; i < n; i++) {
    if (pCTX->mSubs[i].mSubsId == subsId) {
      at = i;
      break;
    }
  }
  if (at == n) {
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)term subscription(%lx) fail. not found.count(%u)",
         fn, ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), n);
    return;
  }
  // Closes the gap and keeps the order of saving. With n = 3 and at = 0, entry 1 moves to 0 and
  // entry 2 to 1, then entry 2 is cleared and the count becomes 2. When the last entry is removed
  // the loop does nothing. n is at least 1 here, since a match was found.
  for (uint32_t i = at; i + 1 < n; i++) pCTX->mSubs[i] = pCTX->mSubs[i + 1];
  memset(static_cast<void *>(&pCTX->mSubs[n - 1]), 0, sizeof(BcmScscfSubs));
  pCTX->mSubsCnt = n - 1;
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)term subscription(%lx) OK.count(%u)", fn,
       ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), pCTX->mSubsCnt);
  qalmSubsSync(pCTX);
}

namespace {

// A URI text (not terminated) decoded; false when it does not.
bool subsCtxDecodeUri(const char *text, size_t len, SipUri *uri) {
  char buf[sizeof(CscfURI)];
  // An empty text names nothing, and one of sizeof(buf) characters or more would leave no room for
  // the terminator. Both count as not decodable rather than being cut.
  if (len == 0 || len >= sizeof(buf)) return false;
  memcpy(buf, text, len);
  buf[len] = '\0';
  memset(static_cast<void *>(uri), 0, sizeof(*uri));
  return sipMsgDecode2SipUri(buf, static_cast<unsigned>(len), uri) == sipRtn_OK;
}

// The form identities are compared in: the identity key the registrar keys its addresses of
// record under (and the contexts are kept under).
bool subsCtxCanonical(const char *text, size_t len, char *out, size_t size) {
  // An empty key counts as a failure, so that two identities without a usable key can never
  // compare equal.
  SipUri uri;
  unsigned used = 0;
  return subsCtxDecodeUri(text, len, &uri) &&
         sipMsgEncodeSipUri2IdKey(&uri, out, static_cast<unsigned>(size), &used) == sipRtn_OK &&
         out[0] != '\0';
}

// Compares a stored field with an identity that is already in canonical form; only the field is
// converted. Its length is bounded by the array, so it need not be terminated.
bool subsCtxSameUri(const char *field, size_t fieldSize, const char *canon) {
  char c[sizeof(CscfURI)];
  return subsCtxCanonical(field, strnlen(field, fieldSize), c, sizeof(c)) && strcmp(c, canon) == 0;
}

// Compares the host part as text, ignoring case; user part, port and parameters play no role, and
// a host name does not match its numeric address. An empty host matches nothing, so a sender whose
// URI could not be read is never taken for a known server.
bool subsCtxSameHost(const char *text, size_t len, const char *host) {
  SipUri uri;
  return host[0] != '\0' && subsCtxDecodeUri(text, len, &uri) &&
         strcasecmp(uri.mAddress.mHost.mValue, host) == 0;
}

// Whether a URI of the Path list the registration came with names that host: the P-CSCF
// (and the proxies between) put their own addresses there.
bool subsCtxOnPath(const char *path, size_t pathSize, const char *host) {
  const size_t n = strnlen(path, pathSize);
  const char *lt = static_cast<const char *>(memchr(path, '<', n));
  // Without brackets the whole text is tried as one URI. An empty Path ends here too, as a length
  // of 0 does not decode.
  if (lt == nullptr) return subsCtxSameHost(path, n, host);
  while (lt != nullptr) {
    // For "<sip:p1>,<sip:p2>", n is 17: the first pair closes at index 7, leaving 9 characters,
    // where the next bracket is found at index 9 and closes at 16. After that nothing is left and
    // the loop ends. An unclosed bracket ends the search without a match.
    const size_t rest = n - static_cast<size_t>(lt + 1 - path);
    const char *gt = static_cast<const char *>(memchr(lt + 1, '>', rest));
    if (gt == nullptr) return false;
    if (subsCtxSameHost(lt + 1, static_cast<size_t>(gt - lt - 1), host)) return true;
    const size_t left = n - static_cast<size_t>(gt + 1 - path);
    lt = static_cast<const char *>(memchr(gt + 1, '<', left));
  }
  return false;
}

// Both identities of one subscription: the same private identity in the iFC store.
bool subsCtxSamePrid(uint8_t clust, const char *a, const char *b) {
  IfcPUIDdataType *ra = nullptr;
  IfcPUIDdataType *rb = nullptr;
  if (IfcGetPUID(clust, a, &ra) != uTrue || ra == nullptr || IfcGetPUID(clust, b, &rb) != uTrue ||
      rb == nullptr)
    return false;
  const size_t la = strnlen(ra->mPrid, sizeof(ra->mPrid));
  // An empty private identity is no evidence, so two records without one do not match. Comparing
  // the lengths first keeps an identity from matching another that merely begins with it.
  return la != 0 && la == strnlen(rb->mPrid, sizeof(rb->mPrid)) &&
         memcmp(ra->mPrid, rb->mPrid, la) == 0;
}

// Whether host is the application server of one of the identity's iFCs.
bool subsCtxServerOf(uint8_t clust, const char *puid, const char *host) {
  IfcPUIDdataType *rec = nullptr;
  if (host[0] == '\0' || IfcGetPUID(clust, puid, &rec) != uTrue || rec == nullptr) return false;
  // The count comes from a stored record, so it is limited to the array's size before it is used
  // as an index.
  const int cnt = rec->mIfcCnt < IFC_MAX_IFC_PER_PUID ? rec->mIfcCnt : IFC_MAX_IFC_PER_PUID;
  for (int i = 0; i < cnt; i++) {
    const IfcKey k = rec->mIfc.ifcData[i];
    IfcIFCdataType *ifc = nullptr;
    // An iFC that cannot be read is passed over, and the remaining ones can still name the server.
    if (IfcGetIFC(clust, k.priority, k.sharedID, &ifc) != uTrue || ifc == nullptr) continue;
    const char *as = ifc->mApplicationServer;
    if (subsCtxSameHost(as, strnlen(as, sizeof(ifc->mApplicationServer)), host)) return true;
  }
  return false;
}

}  // namespace

// RFC 3680 5.1 and 3GPP TS 24.229 5.4.2.1: the state of an identity is shown to the user, to
// its other identities (same implicit set or same subscription), to the P-CSCF it registered
// through and to the application servers of its iFCs; to no one else.
Boolean qalmSubsChkAuth(BcmSSubsCTX *pCTX, SipMsgId msgId, Boolean *isAS, uint16_t *pRefusal,
                        CscfURI *pSubscriber) {
  static const char fn[] = "qalmSubsChkAuth";
  uint16_t scratch = 0;
  uint16_t &refusal = pRefusal != nullptr ? *pRefusal : scratch;
  // The answer defaults to 403 and becomes 404 only for a known watcher of an identity without
  // bindings. The caller acts on the difference: a 404 may turn into 503 while bindings are still
  // being loaded.
  refusal = 403;
  if (pCTX == nullptr || isAS == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, pCTX == nullptr ? "pCTX" : "isAS");
    return uFalse;
  }
  const char *hdr = "P-Asserted-Identity";
  SipMsgHdrValue v{nullptr, 0};
  SipRtn r = sipMsgGetHdrValue(msgId, hdr, &v, 0);
  const char *uri = nullptr;
  size_t len = 0;
  // A header found but without a value, or with an unclosed bracket, is turned into an error code
  // so that the one branch below handles every unusable header.
  if (r == sipRtn_OK && (v.mValue == nullptr || !subsCtxPaiUri(v, &uri, &len))) r = sipRtn_Unknown;
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)Get %s fail. err(%u:%s)", fn, ul(pCTX->mCtxId),
         pCTX->mPUID, hdr, subsCtxRc(r), STR_SipRtn(r));
    return uFalse;
  }
  const uint8_t clust = bcmUtilGetClustId(pCTX->mCtxId);
  char puid[sizeof(pCTX->mPUID)];
  qalmsubs::copyField(puid, sizeof(puid), pCTX->mPUID, sizeof(pCTX->mPUID));
  char who[sizeof(CscfURI)] = "";
  char host[sizeof(SipHost::mValue)] = "";
  SipUri paiUri;
  if (subsCtxCanonical(uri, len, who, sizeof(who)) && subsCtxDecodeUri(uri, len, &paiUri))
    qalmCopyText(host, paiUri.mAddress.mHost.mValue);
  // These three are settled before the bindings are looked up, because the refusal without a
  // binding depends on them. Each is tried only when the ones before it failed, which spares the
  // iFC store needless lookups.
  const bool self = who[0] != '\0' && strcmp(who, puid) == 0;
  const bool own = !self && who[0] != '\0' && subsCtxSamePrid(clust, who, puid);
  const bool server = !self && !own && subsCtxServerOf(clust, puid, host);

  SipRegAor2Bind binds;
  memset(&binds, 0, sizeof(binds));
  r = sipRegFindBindingByAor(pCTX->mPUID, clust, &binds);
  if (r != sipRtn_OK || binds.mBindCnt == 0) {
    // A successful lookup with no binding would otherwise be logged as OK.
    if (r == sipRtn_OK) r = sipRtn_NotExist;
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)I have no binding.. for(%s). err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, pCTX->mPUID, subsCtxRc(r), STR_SipRtn(r));
    // Whether an identity is registered is itself its state: told only to whom may watch it.
    if (self || own || server) refusal = 404;
    return uFalse;
  }
  // A P-CSCF or server is known by its host, whatever user part it writes.
  if (pSubscriber != nullptr) qalmCopyText(*pSubscriber, self || own ? who : host);
  if (self) {
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)this mesage(%lu) from user(%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(msgId), pCTX->mPUID);
    return uTrue;
  }
  // An identity with the same private identity is already accepted, so the loop is then skipped
  // altogether. Otherwise each binding's registration context is asked for the implicit set and
  // the Path, until one matches.
  bool sameSet = own;
  bool pcscf = false;
  const uint32_t n = binds.mBindCnt < kSipRegMaxBindPerKey ? binds.mBindCnt : kSipRegMaxBindPerKey;
  for (uint32_t i = 0; i < n && !sameSet && !pcscf; i++) {
    void *user = nullptr;
    r = sipRegGetUserPtr(binds.mBindList[i], &user);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipRegGetUserPtr() fail. err(%u:%s)", fn,
           ul(pCTX->mCtxId), pCTX->mPUID, subsCtxRc(r), STR_SipRtn(r));
      // A binding whose registration context cannot be reached proves nothing either way, so the
      // next one is tried.
      continue;
    }
    const uint64_t regId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
    BcmSRegCTX *pReg = qalmRegFindCTX(regId, uFalse, uFalse);
    if (pReg == nullptr) {
      ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)qalmRegFindCTX(%lx) fail", fn, ul(pCTX->mCtxId),
           pCTX->mPUID, ul(regId));
      continue;
    }
    const uint32_t k =
        pReg->mIRS.mAssocUriCnt < kSipRegMaxAssocUri ? pReg->mIRS.mAssocUriCnt : kSipRegMaxAssocUri;
    for (uint32_t j = 0; j < k && !sameSet && who[0] != '\0'; j++)
      sameSet = subsCtxSameUri(pReg->mIRS.mAssocUriList[j], sizeof(pReg->mIRS.mAssocUriList[j]), who);
    // Asked only when the identity did not match, so an identity of the set is reported as such
    // even when its host is also on the Path.
    pcscf = !sameSet && subsCtxOnPath(pReg->mPCSCF, sizeof(pReg->mPCSCF), host);
  }
  if (sameSet) {
    // The subscriber was set to the host before the implicit set was known; it is now replaced by
    // the identity, so that the caller's per-subscriber share is counted by user and not by
    // domain.
    if (pSubscriber != nullptr) qalmCopyText(*pSubscriber, who);
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)this mesage(%lu) from its identity(%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(msgId), who);
    return uTrue;
  }
  if (pcscf) {
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)this mesage(%lu) from P-CSCF(%.*s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(msgId), static_cast<int>(len), uri);
    return uTrue;
  }
  // Last in order, so a host that is both on the Path and an application server passes as P-CSCF
  // and leaves *isAS alone. This is the one place that writes *isAS, so the caller must preset it
  // to uFalse.
  if (server) {
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)this message(%lu) from AS(%.*s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(msgId), static_cast<int>(len), uri);
    *isAS = uTrue;
    return uTrue;
  }
  ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)this message(%lu) from (%.*s) may not watch it", fn,
       ul(pCTX->mCtxId), pCTX->mPUID, ul(msgId), static_cast<int>(len), uri);
  return uFalse;
}

namespace {

// The 200's P-Charging-Vector: the request's own value with this node's term-ioi.
void subsCtxAddPcv(const char *fn, const BcmSSubsCTX *pCTX, SipMsgId reqMsgId, SipMsgId rsp,
                   Boolean toAS) {
  const char *hdr = "P-Charging-Vector";
  SipMsgHdrValue v{nullptr, 0};
  SipRtn r = sipMsgGetHdrValue(reqMsgId, hdr, &v, 0);
  if (r != sipRtn_OK || v.mValue == nullptr) {
    if (r == sipRtn_OK) r = sipRtn_NotExist;
    ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)msgId(%lu) have no %s. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(reqMsgId), hdr, subsCtxRc(r), STR_SipRtn(r));
    return;
  }
  const char *type = toAS == uTrue ? "type 3" : "type 1";
  const char *ioi = bcmUtilGetDefIOI(toAS == uTrue ? bcmIOI_Type_3 : bcmIOI_Type_1);
  char pcv[512];
  // A request value of icid-value=abc becomes icid-value=abc;term-ioi="x" when the ioi is x.
  // snprintf returns the length it needed, so 512 or more means the text was cut; 511 characters
  // still fit.
  const int n = snprintf(pcv, sizeof(pcv), "%.*s;term-ioi=\"%s\"", static_cast<int>(v.mLength),
                         v.mValue, ioi);
  // A vector cut short would end inside its quotes: none rather than a broken one.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(pcv)) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)msgId(%lx) Insert %s term-ioi fail. len(%d)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(rsp), type, n);
    return;
  }
  r = sipMsgAddHdrValue(rsp, hdr, SipMsgHdrValue{pcv, static_cast<uint32_t>(n)}, uFalse);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)msgId(%lx) Insert %s term-ioi fail. err(%u:%s)",
         fn, ul(pCTX->mCtxId), pCTX->mPUID, ul(rsp), type, subsCtxRc(r), STR_SipRtn(r));
  }
}

// Later requests of the subscription go to the watcher's domain, not to the address the
// SUBSCRIBE came from.
void subsCtxNextHop(const char *fn, const BcmSSubsCTX *pCTX, SipSubsId subsId) {
  // Runs after the 200 has been accepted and reports nothing back: when the next hop cannot be
  // read or changed, the subscription stands with the one it had.
  std::unique_ptr<SipSubsInfo> info(new SipSubsInfo());
  memset(static_cast<void *>(info.get()), 0, sizeof(SipSubsInfo));
  if (sipSubsGetInfo(subsId, info.get()) != sipRtn_OK) return;
  char uri[128];
  if ((info->bit_mask & 0x800u) != 0 && info->mRouteSetNum != 0) {
    qalmsubs::copyField(uri, sizeof(uri), info->mRouteSet[0], sizeof(info->mRouteSet[0]));
  } else {
    qalmsubs::copyField(uri, sizeof(uri), info->mRemoteTarget, sizeof(info->mRemoteTarget));
  }
  const char *host = qalmUtilGetDomain(uri);
  // The present next hop is copied and only its remote host replaced, so its other fields, such as
  // the port, stay as they were.
  SipTpInfo tp = info->mNextHop;
  qalmsubs::copyField(tp.mRemoteAddr.mHost.mValue, sizeof(tp.mRemoteAddr.mHost.mValue), host, 64);
  if (sipSubsSetNxHop(subsId, tp) != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)Change next HOP(%s) fail", fn, ul(pCTX->mCtxId),
         pCTX->mPUID, tp.mRemoteAddr.mHost.mValue);
    return;
  }
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)Change next HOP(%s) OK", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, tp.mRemoteAddr.mHost.mValue);
}

bool subsCtxHasChrgAddr(const CscfChrgAddr &a) {
  return a.mPriEvtChrgFnc[0] != '\0' || a.mSecEvtChrgFnc[0] != '\0' ||
         a.mPriChrgCollFnc[0] != '\0' || a.mSecChrgCollFnc[0] != '\0';
}

}  // namespace

// Builds and sends the 200 for a new subscription as well as for a refresh. On uFalse no 200 was
// accepted by the manager, and the caller must refuse the request and clean up the subscription
// itself. Problems with the charging headers are logged and do not stop the 200.
Boolean qalmSubsAccept(BcmSSubsCTX *pCTX, SipSubsId subsId, SipMsgId reqMsgId, Boolean toAS) {
  static const char fn[] = "qalmSubsAccept";
  if (pCTX == nullptr) {
    ULOG(APP, MIN, "<%s> : %s is null", fn, "pCTX");
    return uFalse;
  }
  SipSubsState st = sipSubsState_Null;
  SipRtn r = sipSubsGetState(subsId, &st);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsGetState(%lx) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), subsCtxRc(r), STR_SipRtn(r));
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> : SubsCtxId(%lx) AoR(%s)SubsId(%lx) State(%s)", fn, ul(pCTX->mCtxId),
       pCTX->mPUID, ul(subsId), STR_SipSubsState(st));
  // The local side of the dialog is set up only before the subscription is established. A refresh
  // arrives in state Subscribed and must keep its tag and sequence number, or the watcher could no
  // longer match the dialog. The tag is the context's id in hex: id 0x1a2b gives "1a2b".
  if (st != sipSubsState_Subscribed) {
    SipSubsLocalInfo li;
    memset(&li, 0, sizeof(li));
    li.bit_mask =
        sipSubsLocalInfo_LocalTarget | sipSubsLocalInfo_LocalTag | sipSubsLocalInfo_LocalSeq;
    qalmsubs::ownContact(li.mLocalTarget, sizeof(li.mLocalTarget));
    snprintf(li.mLocalTag, sizeof(li.mLocalTag), "%lx", ul(pCTX->mCtxId));
    li.mLocalSeq = 1;
    r = sipSubsSetLocalInfo(subsId, &li);
    if (r != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsSetLocalInfo(%lx) fail. err(%u:%s)", fn,
           ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), subsCtxRc(r), STR_SipRtn(r));
      return uFalse;
    }
  }
  SipMsgId rsp = 0;
  r = sipSubsMakeRsp(subsId, sipMethod_SUBSCRIBE, 200, &rsp);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsMakeRsp(%lx) %u response fail. err(%u:%s)",
         fn, ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), 200u, subsCtxRc(r), STR_SipRtn(r));
    return uFalse;
  }
  // Cleared first because the lookup's result is not checked: addresses from an earlier SUBSCRIBE
  // must not survive a lookup that finds none. With all four empty the header is left out.
  memset(&pCTX->mChrgAddr, 0, sizeof(pCTX->mChrgAddr));
  IfcGetChargingInfo(bcmUtilGetClustId(pCTX->mCtxId), pCTX->mPUID, &pCTX->mChrgAddr);
  if (subsCtxHasChrgAddr(pCTX->mChrgAddr) &&
      bcmSipMsgSetPChrgFnAddr(rsp, &pCTX->mChrgAddr) != uTrue) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)bcmSipMsgSetPChrgFnAddr(%lu,%s) fail", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(rsp), STR_CscfChrgAddr(&pCTX->mChrgAddr));
  }
  subsCtxAddPcv(fn, pCTX, reqMsgId, rsp, toAS);
  r = sipSubsAccept(subsId, 200, rsp);
  if (r != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : SubsCtxId(%lx) AoR(%s)sipSubsAccept(%lx,%u) fail. err(%u:%s)", fn,
         ul(pCTX->mCtxId), pCTX->mPUID, ul(subsId), 200u, subsCtxRc(r), STR_SipRtn(r));
    // Once the manager has refused it, the response is handed over together with the error code
    // and is not used here again.
    qalmsubs::qalmSubsDropRefused(rsp, r);
    return uFalse;
  }
  subsCtxNextHop(fn, pCTX, subsId);
  return uTrue;
}
