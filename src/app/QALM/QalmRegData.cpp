// The registration data manager and the mapping between registrar backups and binding rows.
#include "app/QALM/QalmRegData.h"

#include <sys/time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmReg.h"
#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "base/Util/UStart.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Dbm/XdiShadowKeep.h"
#include "platform/Ha/Ha.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Xdi/XdiAltibase.h"
#include "platform/Xdi/XdiConn.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegCtxMgr.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegHa.h"
#include "sip/SipRegCore/SipRegStr.h"

QalmRegDataMgr *QalmRegDataMgr::sInstance = nullptr;

namespace {

const char kTbl[] = "TBL_REG_BINDING";

// A text into a field of another width, always terminated inside it.
template <size_t D, size_t S>
void copyText(char (&dst)[D], const char (&src)[S]) {
  size_t len = strnlen(src, S);
  if (len > D - 1) len = D - 1;
  memcpy(dst, src, len);
  dst[len] = '\0';
}

TBL_REG_BINDING *table() {
  QalmRegDataMgr *m = QalmRegDataMgr::sInstance;
  return m != nullptr ? m->mBindTbl : nullptr;
}

bool withDbrm() { return DidUror::sInstance != nullptr && DidUror::sInstance->mWithDBRM; }

uint8_t myInst() { return DidUror::sInstance != nullptr ? DidUror::sInstance->mInstID : 0; }

}  // namespace

void qalmRegDataBkp2Row(const SipRegBkpBinding *b, uint8_t instId, TBL_REG_BINDING *r) {
  r->mSetZero();
  r->VCID = sipRegGetClustId(b->mBindId);
  r->mRowId = sipRegGetUId(b->mBindId);
  r->instId = instId;
  r->bindId = b->mBindId;
  copyText(r->canContact, b->mCanContact);
  copyText(r->aor, b->mAor);
  copyText(r->contact, b->mContact);
  r->contactInfoFlag = b->mContactInfoFlag;
  copyText(r->fromUri, b->mFromUri);
  copyText(r->sipCallId, b->mSipCallId);
  r->cseq = b->mCseq;
  copyText(r->uaInfo, b->mUaInfo);
  copyText(r->prid, b->mPrid);
  r->defaultRegiExpires = b->mDefaultRegiExpires;
  r->minRegiExpires = b->mMinRegiExpires;
  r->maxRegiExpires = b->mMaxRegiExpires;
  r->timeInfo = b->mTimeInfo;
  r->qval = b->mQval;
  r->expires = b->mExpires;
  r->bindState = static_cast<uint8_t>(b->mBindState);
  r->userPtr = reinterpret_cast<uintptr_t>(b->mUserPtr);
  r->deRegRsn = static_cast<uint8_t>(b->mDeRegRsn);
  r->flags = b->mFlags;
  r->assocUriList = b->mAssocUriList;
  copyText(r->pathList, b->mPathList);
  r->multiAuthInfo = b->mMultiAuthInfo;
  copyText(r->nonce, b->mNonce);
  r->nonceCnt = b->mNonceCnt;
  copyText(r->opaque, b->mOpaque);
}

Boolean qalmRegDataRow2Bkp(const TBL_REG_BINDING *r, SipRegBkpBinding *b) {
  const char *fn = "qalmRegDataRow2Bkp";
  if (r->assocUriList.mAssocUriCnt > kSipRegMaxAssocUri || r->multiAuthInfo.mAuthItemNum < 0 ||
      static_cast<uint32_t>(r->multiAuthInfo.mAuthItemNum) > kSipRegMaxAuthItem ||
      r->bindState >= sipRegBindState_Max) {
    ULOG(APP, MIN,
         "<%s> : bindId(0x%" PRIx64
         ") row refused: mAssocUriCnt(%u) mAuthItemNum(%d) "
         "bindState(%u)",
         fn, r->bindId, r->assocUriList.mAssocUriCnt, r->multiAuthInfo.mAuthItemNum, r->bindState);
    return uFalse;
  }
  memset(b, 0, sizeof(*b));
  b->mBindId = r->bindId;
  copyText(b->mCanContact, r->canContact);
  copyText(b->mAor, r->aor);
  copyText(b->mContact, r->contact);
  b->mContactInfoFlag = r->contactInfoFlag;
  copyText(b->mFromUri, r->fromUri);
  copyText(b->mSipCallId, r->sipCallId);
  b->mCseq = r->cseq;
  copyText(b->mUaInfo, r->uaInfo);
  copyText(b->mPrid, r->prid);
  b->mDefaultRegiExpires = r->defaultRegiExpires;
  b->mMinRegiExpires = r->minRegiExpires;
  b->mMaxRegiExpires = r->maxRegiExpires;
  b->mTimeInfo = r->timeInfo;
  b->mQval = r->qval;
  b->mExpires = r->expires;
  b->mBindState = static_cast<SipRegBindState>(r->bindState);
  b->mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(r->userPtr));
  b->mDeRegRsn = static_cast<SipRegDeRegRsn>(r->deRegRsn);
  b->mFlags = r->flags;
  b->mAssocUriList = r->assocUriList;
  copyText(b->mPathList, r->pathList);
  b->mMultiAuthInfo = r->multiAuthInfo;
  copyText(b->mNonce, r->nonce);
  b->mNonceCnt = r->nonceCnt;
  copyText(b->mOpaque, r->opaque);
  return uTrue;
}

QalmRegDataMgr::QalmRegDataMgr() : mBindTbl(nullptr), mClustNum(0) {
  memset(mClustIDs, 0, sizeof(mClustIDs));
}

QalmRegDataMgr::~QalmRegDataMgr() {
  ULOG(APP, DEB1, "<%s> begin", "~QalmRegDataMgr");
  if (sInstance == this) sInstance = nullptr;
  ULOG(APP, DEB1, "<%s> end", "~QalmRegDataMgr");
}

Boolean QalmRegDataMgr::mInitialize(SipCapaInfo *pCapaInfo) {
  const char *fn = "QalmRegDataMgr::mInitialize";
  if (pCapaInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  if (mBindTbl == nullptr) mBindTbl = new TBL_REG_BINDING();
  uint32_t capaNum = pCapaInfo->mClustNum;
  if (capaNum > 2) {
    ULOG(APP, MIN, "<%s> : mClustNum(%u) over 2: the first two kept", fn, capaNum);
    capaNum = 2;
  }
  for (uint32_t i = 0; i < capaNum; i++) {
    uint32_t id = pCapaInfo->mClustIDs[i];
    char full[64];
    snprintf(full, sizeof(full), "%s_%u", kTbl, id);
    XdiRtn ex = id == 0 ? xdiAltibaseExistTable(full, 0) : xdiAltibaseExistTable(kTbl, id);
    if (ex == xdiRtn_EXIST) continue;
    XdiRtn rtn = mBindTbl->mCreateTable(id);
    if (rtn == xdiRtn_SUCCESS) {
      ULOG(APP, MIN, "OK create table %s#%d(%s) ", kTbl, static_cast<int>(id), "mBindTbl");
    } else if (rtn == xdiRtn_EXIST) {
      ULOG(APP, MIN, "create table %s#%d(%s) rtn(%d)", kTbl, static_cast<int>(id), "mBindTbl", rtn);
    } else {
      ULOG(APP, MIN, "FAIL create table %s#%d(%s) rtn(%d)", kTbl, static_cast<int>(id), "mBindTbl",
           rtn);
      uStartCause(
          "the binding table %s_%u is not on every database host (each answer waited for at most "
          "DB_START_TIMEOUT, %u s; the log's lines before it name the host and why)",
          kTbl, static_cast<unsigned>(id), gXdiConn.mConnScfg.mStartTimeoutS);
      return uFalse;
    }
  }
  mClustNum = 0;
  HaVClust *list = nullptr;
  unsigned n = 0;
  const char *blk = DidUror::sInstance != nullptr ? DidUror::sInstance->mBlkName : "";
  HaRtn hr = haGetVClustByBlkName(blk, &list, &n);
  if (hr != haRtn_SUCCESS || list == nullptr) {
    ULOG(APP, MIN, "<%s> : haGetVClustByBlkName(%s) fail. err(%u)", fn, blk,
         static_cast<unsigned>(hr));
  } else {
    for (unsigned k = 0; k < n; k++) {
      if (k >= QALM_REG_DATA_MAX_CLUST) {
        ULOG(APP, MIN, "<%s> : clustID[%u] past %u clusters not kept", fn, list[k].mID,
             QALM_REG_DATA_MAX_CLUST);
        continue;
      }
      mClustIDs[mClustNum++] = list[k].mID;
      ULOG(APP, INFO, "<%s> : clustID[%u]", fn, list[k].mID);
    }
    ULOG(APP, INFO, "<%s> : ClusterNum[%u]", fn, mClustNum);
  }
  sInstance = this;
  // The rows of duplicates a take-over drops are this manager's to delete.
  sipRegSetGaveWayFn(qalmHaBindGaveWay);
  ULOG(APP, CRIT, "<%s> : QalmRegDataMgr::Inistiazed OK", fn);
  return uTrue;
}

void QalmRegDataMgr::mTerminate() {
  sipRegSetGaveWayFn(nullptr);
  delete mBindTbl;
  mBindTbl = nullptr;
}

namespace {

// changedHere: the write is for a change made here (a refresh), not the row written again as it
// was (the take-over's write from the segments, one the queue gave up).
Boolean insertBindRow(SipRegBindId bindId, bool changedHere) {
  const char *fn = "qalmRegDataInsertBindTbl";
  TBL_REG_BINDING *t = table();
  if (bindId == 0 || t == nullptr) {
    ULOG(APP, DEB2, "%s", "SipRegBindId is invalid");
    return uFalse;
  }
  SipRegBkpBinding bkp;
  SipRtn sr = sipRegGetBkpBinding(bindId, &bkp);
  if (sr != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : qalmRegDataInsertBindTbl(%" PRIx64 ") fail. err(%u)", fn, bindId,
         static_cast<unsigned>(sr));
    return uFalse;
  }
  if (bkp.mBindId == 0) {
    ULOG(APP, DEB2, "%s", "SipRegBindId is invalid");
    return uFalse;
  }
  qalmRegDataBkp2Row(&bkp, myInst(), t);
  ULOG(APP, DEB3, "%s ==> [%d]", "instId", t->instId);
  ULOG(APP, DEB3, "%s ==> [%s]", "canContact", t->canContact);
  ULOG(APP, DEB3, "%s ==> [%s]", "aor", t->aor);
  ULOG(APP, DEB3, "%s ==> [%s]", "contact", t->contact);
  ULOG(APP, DEB3, "%s ==> [%s]", "fromUri", t->fromUri);
  ULOG(APP, DEB3, "%s ==> [%s]", "sipCallId", t->sipCallId);
  ULOG(APP, DEB3, "%s ==> [%d]", "cseq", static_cast<int>(t->cseq));
  ULOG(APP, DEB3, "%s ==> [%s]", "uaInfo", t->uaInfo);
  ULOG(APP, DEB3, "%s ==> [%s]", "prid", t->prid);
  ULOG(APP, DEB3, "%s ==> [0x%" PRIx64 "]", "bindId", t->bindId);
  uint8_t clust = sipRegGetClustId(bindId);
  t->VCID = clust;
  t->mRowId = sipRegGetUId(bindId);
  const bool shadow = withDbrm();
  XdiRtn rtn = shadow ? t->mInsertShadow(clust) : t->mInsert(clust);
  if (rtn != xdiRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "FAIL pRegBinding->mInsert(rtn:%d bindId:0x%" PRIx64 ")", rtn, bindId);
    return uFalse;
  }
  if (shadow && changedHere) qalmHaWroteHere(bindId);
  ULOG(APP, DEB3, "OK pRegBinding->mInsert(bindId:0x%" PRIx64 ")\npuid(%s) prid(%s) contact(%s)",
       bindId, t->aor, t->prid, t->contact);
  return uTrue;
}

}  // namespace

Boolean qalmRegDataInsertBindTbl(SipRegBindId bindId) { return insertBindRow(bindId, true); }

Boolean qalmRegDataDeleteBindTbl(SipRegBindId bindId) {
  TBL_REG_BINDING *t = table();
  if (bindId == 0 || t == nullptr) {
    ULOG(APP, DEB2, "%s", "SipRegBindId is invalid");
    return uFalse;
  }
  uint8_t clust = sipRegGetClustId(bindId);
  // Unknown here: no row of its id comes back while the late load reads again.
  timeval made{std::numeric_limits<time_t>::max(), 0};
  SipRegBindCtx *ended = nullptr;
  if (sipRegFindBindCtx(bindId, &ended) == uTrue && ended != nullptr)
    made = ended->timeInfo.initRegiTime;
  qalmHaBindEnded(bindId, made);
  XdiRtn rtn;
  if (withDbrm()) {
    t->VCID = clust;
    t->mRowId = sipRegGetUId(bindId);
    t->bindId = bindId;  // names the binding should DBRM never confirm the delete
    rtn = t->mDeleteShadow(clust);
  } else {
    rtn = t->mDelete(clust, regBindCondBindId(bindId));
  }
  if (rtn != xdiRtn_SUCCESS && rtn != xdiRtn_NO_DATA) {
    ULOG(APP, MIN, "FAIL REG_BIND_TBL->mDelete(rtn:%d bindId:0x%" PRIx64 ")", rtn, bindId);
    return uFalse;
  }
  ULOG(APP, DEB3, "OK regBinding.mDelete(bindId:0x%" PRIx64 ")", bindId);
  return uTrue;
}

Boolean qalmRegDataDeletePUID(const char *pPUID) {
  QalmRegDataMgr *m = QalmRegDataMgr::sInstance;
  if (pPUID == nullptr || m == nullptr || m->mBindTbl == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pPUID");
    return uTrue;
  }
  for (uint32_t i = 0; i < m->mClustNum; i++) {
    XdiRtn rtn = m->mBindTbl->mDelete(m->mClustIDs[i], regBindCondAor(pPUID));
    if (rtn != xdiRtn_SUCCESS && rtn != xdiRtn_NO_DATA)
      ULOG(APP, MIN, "FAIL REG_BIND_TBL->mDelete(rtn:%d PUID(%s), clustId(%u)", rtn, pPUID,
           m->mClustIDs[i]);
  }
  ULOG(APP, DEB3, "OK PUID(%s) regBinding.mDelete", pPUID);
  return uTrue;
}

Boolean qalmRegDataFetchBindTbl(SipRegBindId bindId, TBL_REG_BINDING **ppRegBinding) {
  if (ppRegBinding == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "ppRegBinding");
    return uFalse;
  }
  TBL_REG_BINDING *t = table();
  if (bindId == 0 || t == nullptr) {
    ULOG(APP, DEB2, "%s", "SipRegBindId is invalid");
    return uFalse;
  }
  RegBindCond c = regBindCondBindId(bindId);
  XdiRtn rtn = t->mSelect(sipRegGetClustId(bindId), c);
  if (rtn != xdiRtn_SUCCESS) {
    ULOG(APP, INFO, "FAIL REG_BINDING->mSelect(rtn:%d whereDef[%s])", rtn, STR_RegBindCond(c));
    return uFalse;
  }
  ULOG(APP, INFO, "OK REG_BINDING->mSelect(whereDef[%s])", STR_RegBindCond(c));
  *ppRegBinding = t;
  return uTrue;
}

Boolean qalmRegDataUpdateBindTbl(TBL_REG_BINDING *pRegBinding) {
  if (pRegBinding == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pRegBinding");
    return uFalse;
  }
  uint64_t id = pRegBinding->bindId;
  if (id == 0) {
    ULOG(APP, DEB2, "%s", "SipRegBindId is invalid");
    return uFalse;
  }
  uint8_t clust = sipRegGetClustId(id);
  RegBindCond c = regBindCondBindId(id);
  XdiRtn rtn;
  const bool shadow = withDbrm();
  if (shadow) {
    pRegBinding->VCID = clust;
    pRegBinding->mRowId = sipRegGetUId(id);
    rtn = pRegBinding->mUpdateShadow(clust);
  } else {
    rtn = pRegBinding->mUpdate(clust, c);
  }
  if (rtn != xdiRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "FAIL pRegBinding->mUpdate(rtn:%d whereDef[%s])", rtn, STR_RegBindCond(c));
    return uFalse;
  }
  if (shadow) qalmHaWroteHere(id);
  ULOG(APP, DEB3, "OK pRegBinding->mUpdate(bindId:0x%" PRIx64 ")", id);
  return uTrue;
}

namespace {

// What the registrar holds for the cluster after a reload, for diagnosis; reads only.
void logLoadedCtx(uint8_t clustId) {
  SipRegCtxMgr *mgr = sipRegCtxMgr();
  if (mgr == nullptr) return;
  if (mgr->mBindShmUId != nullptr && mgr->mBindShmUId->mRewind(clustId) == uTrue) {
    SipRegBindCtx *ctx = nullptr;
    int32_t uid = 0;
    while (mgr->mBindShmUId->mNext(clustId, &ctx, &uid, nullptr) == uTrue)
      ULOG(APP, DEB3, "Load Data : %s", STR_SipRegBindCtx(ctx));
  }
  if (mgr->mAorShmHash == nullptr || mgr->mAorShmHash->mRewind(clustId, nullptr, 0) != uTrue)
    return;
  ULOG(APP, MIN, "*** Total count = %d",
       static_cast<int>(mgr->mAorShmHash->mGetHoldEleNum(clustId)));
  void *key = nullptr;
  uint32_t keySize = 0;
  SipRegAor2Bind *ent = nullptr;
  while (mgr->mAorShmHash->mNext(clustId, &key, &keySize, &ent, nullptr, nullptr) == uTrue) {
    // The key lies in the entry; it need not end with a NUL within its size.
    const char *k = static_cast<const char *>(key);
    int len = static_cast<int>(strnlen(k, keySize));
    if (len == 0) continue;
    ULOG(APP, DEB2, "Load AOR Hash KeyStr = %.*s (%d)", len, k, static_cast<int>(keySize));
    ULOG(APP, DEB2, "Load AOR Hash Data = %s", STR_SipRegAor2Bind(ent));
  }
}

}  // namespace

namespace {

// The row is the binding held in its slot. The creation time tells with the id: a slot given
// again within the same second makes the same id.
bool heldInSlot(const SipRegBkpBinding &row, const SipRegBindCtx &held) {
  return row.mBindId == held.bindId &&
         timercmp(&row.mTimeInfo.initRegiTime, &held.timeInfo.initRegiTime, ==);
}

// Ends the held binding of a slot with its context; the row of the slot is not touched. why:
// what the dead host's row now says.
void dropFromSlot(const char *fn, uint8_t clustId, SipRegBindId held, const char *why) {
  ULOG(APP, DEB0, "<%s> : ClustId(%u) BindId(0x%" PRIx64 ") removed: %s", fn, clustId, held, why);
  void *user = nullptr;
  BcmSRegCTX *ctx = nullptr;
  if (sipRegGetUserPtr(held, &user) == sipRtn_OK && user != nullptr)
    ctx = qalmRegFindCTX(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user)), uTrue, uFalse);
  uint32_t retryAfter = DidUror::sInstance != nullptr ? DidUror::sInstance->mRetryAfter : 0;
  qalmHaBindLoadPending(clustId, &retryAfter);
  if (ctx != nullptr && ctx->mBindId == held)
    qalmRegEndLeavingSlot(ctx, retryAfter);
  else
    sipRegRemoveBinding(held);
  // What this host wrote of the ended binding was held: none of it goes over the later row.
  const size_t dropped = qalmHaDropHeld(clustId, held);
  if (dropped != 0)
    ULOG(APP, DEB0, "<%s> : BindId(0x%" PRIx64 ") %zu held row request dropped", fn, held, dropped);
}

// What tells one image of a binding's row from another besides its id and creation: its
// refreshes and end.
uint64_t rowImage(const SipRegBkpBinding &b) {
  uint64_t h = 1469598103934665603ull;
  auto add = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  add(b.mCseq);
  add(static_cast<uint64_t>(b.mTimeInfo.lastRegiTime.tv_sec));
  add(static_cast<uint64_t>(b.mTimeInfo.lastRegiTime.tv_usec));
  add(static_cast<uint64_t>(b.mTimeInfo.expireTime.tv_sec));
  add(b.mExpires);
  add(static_cast<uint64_t>(b.mBindState));
  for (const char *p = b.mContact; p < b.mContact + sizeof(b.mContact) && *p != '\0'; p++)
    add(static_cast<unsigned char>(*p));
  return h;
}

// The row of the held binding changed since the reading before (the dead host's DBRM applied a
// later refresh of it) and says other than the binding held here, which this host has not
// changed meanwhile (a refresh here, its row request held): the row is the binding's latest
// state.
bool refreshedThere(uint8_t clustId, const QalmHaSlotSeen &was, const SipRegBkpBinding &row,
                    uint64_t image, const SipRegBindCtx &held) {
  if (!was.mSeen || was.mBindId != row.mBindId ||
      !timercmp(&was.mMade, &row.mTimeInfo.initRegiTime, ==) || was.mImage == image)
    return false;
  if (row.mCseq == held.cseq && timercmp(&row.mTimeInfo.lastRegiTime, &held.timeInfo.lastRegiTime, ==) &&
      strncmp(row.mContact, held.contact, sizeof(row.mContact)) == 0)
    return false;
  return !qalmHaChangedHere(clustId, held.bindId);
}

// Its expiry is past (a row without one never expires here).
bool expired(const SipRegTime &t, const timeval &now) {
  return timerisset(&t.expireTime) && !timercmp(&t.expireTime, &now, >);
}

// The longest period a row's binding is taken with: what the registrar grants at most, as the
// row says, within a year.
constexpr uint32_t kRowExpiresCap = 365u * 86400u;
uint32_t expiresBound(const SipRegBkpBinding &b) {
  return b.mMaxRegiExpires >= kSipRegMinExpires && b.mMaxRegiExpires <= kRowExpiresCap
             ? b.mMaxRegiExpires
             : kRowExpiresCap;
}

// The rows of one load it did not take as they are, by cause; said in one line at its end.
struct RowsNotTaken {
  uint32_t mRefused = 0;     // the table refused it (a value too long for its field, ...)
  uint32_t mUnreadable = 0;  // a count or state out of its range
  uint32_t mNoContact = 0;   // registered without a contact, AoR or canonical contact
  uint32_t mExpired = 0;     // registered, its expiry past
  uint32_t mBounded = 0;     // taken, its period or expiry bounded
  void add(const RowsNotTaken &o) {
    mRefused += o.mRefused;
    mUnreadable += o.mUnreadable;
    mNoContact += o.mNoContact;
    mExpired += o.mExpired;
    mBounded += o.mBounded;
  }
  bool same(const RowsNotTaken &o) const {
    return mRefused == o.mRefused && mUnreadable == o.mUnreadable && mNoContact == o.mNoContact &&
           mExpired == o.mExpired && mBounded == o.mBounded;
  }
  void log(const char *fn, uint8_t clustId, uint8_t instId) const {
    ULOG(APP, MAJ,
         "<%s> : (clustId:%u instId:%u) rows not taken: %u expired, %u without a contact, %u "
         "unreadable, %u refused by the table; %u taken with their expiry bounded",
         fn, clustId, instId, mExpired, mNoContact, mUnreadable, mRefused, mBounded);
  }
};

// The last line of the window's readings, by cluster.
struct LateNotTaken {
  bool mSet = false;
  RowsNotTaken mCounts;
  RowsNotTaken mPass;  // of the reading under way, page by page
};
LateNotTaken sLateNotTaken[256];

// A registered row served only when consistent: a contact, AoR and canonical contact, an expiry
// not past (as the row says, whatever load reads it), a period within its bound. False when it
// is not taken (counted).
bool rowTaken(SipRegBkpBinding *b, const timeval &now, RowsNotTaken *n) {
  if (b->mBindState != sipRegBindState_Registered) return true;
  if (b->mContact[0] == '\0' || b->mCanContact[0] == '\0' || b->mAor[0] == '\0') {
    ULOG(APP, MIN, "bindId(0x%" PRIx64 ") row without a contact: not taken", b->mBindId);
    n->mNoContact++;
    return false;
  }
  if (expired(b->mTimeInfo, now)) {
    n->mExpired++;
    return false;
  }
  const uint32_t bound = expiresBound(*b);
  const time_t latest = now.tv_sec + static_cast<time_t>(bound);
  if (b->mExpires > bound || b->mTimeInfo.expireTime.tv_sec > latest) {
    ULOG(APP, MIN, "bindId(0x%" PRIx64 ") row expires(%u) expireTime(%ld) past %u s: bounded",
         b->mBindId, b->mExpires, static_cast<long>(b->mTimeInfo.expireTime.tv_sec), bound);
    if (b->mExpires > bound) b->mExpires = bound;
    if (b->mTimeInfo.expireTime.tv_sec > latest) b->mTimeInfo.expireTime.tv_sec = latest;
    n->mBounded++;
  }
  return true;
}

}  // namespace

Boolean QalmRegDataMgr::mPushRows(const char *fn, uint8_t clustId, uint8_t instId, Push how,
                                  int *pushed, std::vector<SipRegBindId> *rows, Page *page) {
  *pushed = 0;
  // A take-over's own load starts the window's readings, whose line is written when it differs.
  if (how != Push::kLate) sLateNotTaken[clustId].mSet = false;
  if (page != nullptr) {
    page->mRead = 0;
    page->mLast = page->mAfter;
    if (page->mAfter < 0) sLateNotTaken[clustId].mPass = RowsNotTaken();
  }
  if (mBindTbl == nullptr) return uFalse;
  RegBindCond c = regBindCondInstId(instId);
  XdiRtn rtn = page == nullptr ? mBindTbl->mSelect(clustId, c)
                               : mBindTbl->mSelectPage(clustId, instId, page->mAfter, page->mRows);
  if (rtn == xdiRtn_NO_DATA && page == nullptr) {
    ULOG(APP, MIN, "no data in CSM(clustId:%d instId:%d) whereDef(%s)", clustId, instId,
         STR_RegBindCond(c));
    return uTrue;
  }
  if (rtn != xdiRtn_SUCCESS && rtn != xdiRtn_INVALID_VALUE && rtn != xdiRtn_NO_DATA) {
    ULOG(APP, MIN, "FAIL REG_BIND_TBL->mSelect(whereDef:%s rtn:%d)", STR_RegBindCond(c), rtn);
    return uFalse;
  }
  SipRegCtxMgr *mgr = sipRegCtxMgr();
  timeval now;
  bkClockGetTimeOfDay(&now);
  RowsNotTaken notTaken;
  // A row the table refused (its line is written) is skipped; the cursor goes on.
  for (; rtn == xdiRtn_SUCCESS || rtn == xdiRtn_INVALID_VALUE; rtn = mBindTbl->mSelectNext()) {
    if (page != nullptr) {
      page->mRead++;
      if (static_cast<int32_t>(mBindTbl->mRowId) > page->mLast)
        page->mLast = static_cast<int32_t>(mBindTbl->mRowId);
    }
    if (rtn != xdiRtn_SUCCESS) {
      notTaken.mRefused++;
      continue;
    }
    SipRegBkpBinding bkp;
    if (!qalmRegDataRow2Bkp(mBindTbl, &bkp)) {
      notTaken.mUnreadable++;
      continue;
    }
    if (rows != nullptr) rows->push_back(bkp.mBindId);
    const uint32_t slot = sipRegBindIdSlot(bkp.mBindId);
    const uint64_t image = rowImage(bkp);
    // Every row a take-over's reading reads is noted in its slot, taken or not.
    const QalmHaSlotSeen was =
        qalmHaSlotRowSeen(clustId, slot, bkp.mBindId, bkp.mTimeInfo.initRegiTime, image);
    bool checked = false;  // rowTaken() said yes
    if (how != Push::kAll) {
      // The rows only move forward: the dead host gives a slot again only after its binding
      // there ended, and this host writes nothing to the cluster's rows while they are read. So
      // a row in a slot the registrar core holds with another binding is the dead host's later
      // one, whatever either host's clock says; and a row of the held binding that changed
      // since the reading before is its later refresh, unless the binding changed here too
      // (a refresh here is later still).
      SipRegBindCtx *held = nullptr;
      if (mgr == nullptr || mgr->mBindShmUId == nullptr) continue;
      if (mgr->mBindShmUId->mFind(clustId, static_cast<int32_t>(slot), &held, nullptr) == uTrue) {
        if (held == nullptr) continue;
        const bool same = heldInSlot(bkp, *held);
        if (same && !(how == Push::kLate && refreshedThere(clustId, was, bkp, image, *held)))
          continue;
        if (bkp.mBindState != sipRegBindState_Registered || !rowTaken(&bkp, now, &notTaken))
          continue;
        checked = true;
        dropFromSlot(fn, clustId, held->bindId,
                     same ? "its row refreshed by the mate" : "its slot holds another binding");
      }
    }
    if (!checked && !rowTaken(&bkp, now, &notTaken)) continue;
    if (how == Push::kLate) {
      if (bkp.mBindState != sipRegBindState_Registered) continue;  // nothing to serve
      // Gave way to a later duplicate and unchanged since: it would give way again.
      if (qalmHaRowGaveWay(clustId, slot, bkp.mBindId, bkp.mTimeInfo.initRegiTime, image))
        continue;
      // Ended here while the rows are read again (its delete still on its way): a row that is
      // no longer a binding, and not something new.
      if (qalmHaBindEndedHere(clustId, bkp.mBindId, bkp.mTimeInfo.initRegiTime)) continue;
      const SipRtn sr = sipRegRestoreBinding(clustId, &bkp);
      if (sr != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : ClustId(%u) BindId(0x%" PRIx64 ") sipRegRestoreBinding fail. err(%u)",
             fn, clustId, bkp.mBindId, static_cast<unsigned>(sr));
        continue;
      }
      if (qalmRegAssignNew4Recover(bkp.mBindId) == nullptr) {
        ULOG(APP, MIN, "<%s> : qalmRegAssignNew(%" PRIx64 ") fail", fn, bkp.mBindId);
        sipRegRemoveBinding(bkp.mBindId);
        continue;
      }
      // Written again after that delete; held, it keeps the binding should a later reading find
      // the slot empty (that delete may be what emptied it).
      if (qalmHaSlotEndedHere(clustId, sipRegBindIdSlot(bkp.mBindId)))
        qalmRegDataInsertBindTbl(bkp.mBindId);
    } else {
      SipRtn sr = sipRegPushBinding(clustId, &bkp);
      if (sr != sipRtn_OK) {
        ULOG(APP, MIN, "<%s> : ClustId(%u) BindId(0x%" PRIx64 ") sipRegPushBinding fail. err(%u)",
             fn, clustId, bkp.mBindId, static_cast<unsigned>(sr));
        continue;
      }
    }
    (*pushed)++;
    ULOG(LIBPS, DEB2, "<%s> : ClustId(%u) BindId(0x%" PRIx64 ") sipRegPushBinding OK", fn, clustId,
         bkp.mBindId);
  }
  // The window's readings find the same rows again and again: their line only when it changes,
  // once a reading's last page is read.
  LateNotTaken &last = sLateNotTaken[clustId];
  if (how != Push::kLate) {
    notTaken.log(fn, clustId, instId);
  } else {
    last.mPass.add(notTaken);
    if (rtn == xdiRtn_NO_DATA && (page == nullptr || page->mRead < page->mRows)) {
      if (!last.mSet || !last.mCounts.same(last.mPass)) last.mPass.log(fn, clustId, instId);
      last.mSet = true;
      last.mCounts = last.mPass;
      last.mPass = RowsNotTaken();
    }
  }
  // A cursor that broke off is a failed selection: what came before is kept, the rest is
  // read again.
  if (rtn != xdiRtn_NO_DATA) {
    ULOG(APP, MIN, "FAIL REG_BIND_TBL->mSelectNext(whereDef:%s rtn:%d)", STR_RegBindCond(c), rtn);
    return uFalse;
  }
  return uTrue;
}

Boolean QalmRegDataMgr::mLoadBindCtx(uint8_t clustId, uint8_t instId) {
  int loaded = 0;
  if (mPushRows("QalmRegDataMgr::mLoadBindCtx", clustId, instId, Push::kAll, &loaded) != uTrue)
    return uFalse;
  ULOG(APP, MAJ, "(clustId:%d instId:%d) %d binding loaded, ", clustId, instId, loaded);
  logLoadedCtx(clustId);
  return uTrue;
}

Boolean QalmRegDataMgr::mCompleteBindCtx(uint8_t clustId, uint8_t instId, int *pushed,
                                         const std::vector<SipRegBindId> *held,
                                         std::vector<SipRegBindId> *written) {
  int n = 0;
  std::vector<SipRegBindId> rows;
  Boolean ok = mPushRows("QalmRegDataMgr::mCompleteBindCtx", clustId, instId, Push::kMissing, &n,
                         held != nullptr ? &rows : nullptr);
  if (pushed != nullptr) *pushed = n;
  if (written != nullptr) written->clear();
  // Only a whole reading tells which rows are missing.
  if (ok != uTrue || held == nullptr) return ok;
  std::vector<uint32_t> slots;
  slots.reserve(rows.size());
  for (SipRegBindId id : rows) slots.push_back(sipRegBindIdSlot(id));
  std::sort(slots.begin(), slots.end());
  for (SipRegBindId id : *held) {
    // A slot with a row, its own or another binding's, is not written over: the other may be the
    // mate's later binding of the slot, which the segments never had.
    if (std::binary_search(slots.begin(), slots.end(), sipRegBindIdSlot(id))) continue;
    if (insertBindRow(id, false) != uTrue) {
      ULOG(APP, MIN, "<%s> : ClustId(%u) BindId(0x%" PRIx64 ") row not written again",
           "QalmRegDataMgr::mCompleteBindCtx", clustId, id);
      continue;
    }
    if (written != nullptr) written->push_back(id);
  }
  return ok;
}

bool qalmRegDataRewriteRow(uint8_t vcId, uint32_t rowId, uint64_t tag) {
  const char *fn = "qalmRegDataRewriteRow";
  SipRegCtxMgr *mgr = sipRegCtxMgr();
  SipRegBindCtx *ctx = nullptr;
  // The binding that holds the row's slot now, whichever registered it.
  if (mgr == nullptr || mgr->mBindShmUId == nullptr ||
      mgr->mBindShmUId->mFind(vcId, static_cast<int32_t>(rowId), &ctx, nullptr) != uTrue ||
      ctx == nullptr || ctx->bindId == 0) {
    ULOG(APP, DEB0, "<%s> : ClustId(%u) row(%u) bindId(0x%" PRIx64 ") not held: row deleted", fn,
         vcId, rowId, tag);
    return false;
  }
  return insertBindRow(ctx->bindId, false) == uTrue;
}

Boolean QalmRegDataMgr::mRestoreBindCtx(uint8_t clustId, uint8_t instId, int32_t afterRowId,
                                        uint32_t rows, int *restored, int32_t *lastRowId,
                                        bool *end) {
  static const char fn[] = "QalmRegDataMgr::mRestoreBindCtx";
  int n = 0;
  Page page{afterRowId, rows, 0, afterRowId};
  Boolean ok = mPushRows(fn, clustId, instId, Push::kLate, &n, nullptr, &page);
  *lastRowId = page.mLast;
  *end = ok == uTrue && page.mRead < rows;
  // Only a whole reading tells which rows are gone: a held binding whose row an earlier reading
  // found is ended when this one no longer finds it (the dead host ended it), its held writes
  // dropped, unless it changed here meanwhile (a refresh here is later than the delete; the
  // take-over's own write of the row from the segments is not).
  SipRegCtxMgr *mgr = sipRegCtxMgr();
  if (*end && mgr != nullptr && mgr->mBindShmUId != nullptr) {
    for (const auto &g : qalmHaSlotRowsGone(clustId)) {
      SipRegBindCtx *held = nullptr;
      if (mgr->mBindShmUId->mFind(clustId, static_cast<int32_t>(g.first), &held, nullptr) != uTrue ||
          held == nullptr || held->bindId != g.second.mBindId ||
          !timercmp(&held->timeInfo.initRegiTime, &g.second.mMade, ==) ||
          qalmHaChangedHere(clustId, held->bindId))
        continue;
      dropFromSlot(fn, clustId, held->bindId, "its row deleted by the mate");
      n++;
    }
  }
  if (restored != nullptr) *restored = n;
  return ok;
}

void qalmInitShadowFn() {
  const char *fn = "qalmInitShadowFn";
  DidUror *u = DidUror::sInstance;
  TBL_REG_BINDING *t = table();
  if (u == nullptr || t == nullptr) return;
  // The context store's registration capacity; before the store is built, the registrar's
  // binding capacity it is made from.
  const BcmScscfCtxMgr *store = BcmScscfCtxMgr::sInstance;
  uint32_t rows = store != nullptr ? store->mParam.mMaxRegNum : u->mCapaInfo.mMaxBindNum;
  uint32_t n = u->mClustNum < 2 ? u->mClustNum : 2;
  for (uint32_t i = 0; i < n; i++) {
    uint32_t vc = u->mClustInfo[i].mVClustID;
    XdiRtn rtn = t->mCreateShadow(vc, static_cast<int32_t>(rows));
    if (rtn != xdiRtn_SUCCESS)
      ULOG(APP, MAJ, "<%s> : REG_BIND_TBL->CreateShadow(%u,%u) fail. err(%u)", fn, vc, rows,
           static_cast<unsigned>(rtn));
    else
      ULOG(APP, MAJ, "<%s> : REG_BIND_TBL->CreateShadow(%u,%u) OK", fn, vc, rows);
  }
  // The rows DBRM has not confirmed go again, in order, over the new link; the rows given up
  // meanwhile are written again from the bindings held.
  if (xdiShadowKeepStart(g_IpcEntity) != uTrue)
    ULOG(APP, MAJ, "<%s> : xdiShadowKeepStart fail", fn);
  xdiShadowKeepSetRewrite(qalmRegDataRewriteRow);
  xdiShadowKeepResend();
}
