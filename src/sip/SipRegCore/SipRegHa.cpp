#include "sip/SipRegCore/SipRegHa.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegDataMgr.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegTimer.h"

namespace {

constexpr uint32_t kSpreadSec = 90;  // refresh timers of a switch-over spread over 90 s

bool isStable(SipRegBindState s) {
  return s == sipRegBindState_Registered || s == sipRegBindState_Deregistered;
}

template <size_t N>
bool terminate(char (&text)[N]) {
  if (memchr(text, '\0', N) != nullptr) return false;
  text[N - 1] = '\0';
  return true;
}

// A slot written by the mate is read within its arrays: texts without terminator are cut at
// their last byte and counts brought into range, each logged.
void boundReplicated(SipRegBindCtx *c) {
  bool texts = false;
  for (bool cut :
       {terminate(c->canContact), terminate(c->aor), terminate(c->contact), terminate(c->fromUri),
        terminate(c->sipCallId), terminate(c->uaInfo), terminate(c->prid), terminate(c->pathList),
        terminate(c->nonce), terminate(c->opaque)}) {
    texts = texts || cut;
  }
  SipRegAssocUriList &l = c->assocUriList;
  bool counts = false;
  if (l.mAssocUriCnt > kSipRegMaxAssocUri) {
    l.mAssocUriCnt = kSipRegMaxAssocUri;
    counts = true;
  }
  if (l.mDefaultAorIdx >= kSipRegMaxAssocUri) {
    l.mDefaultAorIdx = 0;
    counts = true;
  }
  for (uint32_t i = 0; i < l.mAssocUriCnt; ++i) texts = terminate(l.mAssocUriList[i]) || texts;
  SipMultiAuthInfo &m = c->multiAuthInfo;
  if (m.mAuthItemNum < 0 || m.mAuthItemNum > static_cast<int8_t>(kSipRegMaxAuthItem)) {
    m.mAuthItemNum = 0;
    counts = true;
  }
  if (m.mCurrAuthItem < 0 || (m.mAuthItemNum > 0 && m.mCurrAuthItem >= m.mAuthItemNum) ||
      (m.mAuthItemNum == 0 && m.mCurrAuthItem != 0)) {
    m.mCurrAuthItem = 0;
    counts = true;
  }
  if (texts || counts) {
    ULOG(APP, MIN, "bindId:0x%lx) replicated binding bounded:%s%s", c->bindId,
         texts ? " texts cut at their arrays" : "", counts ? " counts out of range" : "");
  }
}

// An AOR or private-identity record cleaned of this instance's ids; one left empty goes.
template <class Table, class Rec>
void cleanIndex(Table *table, uint8_t clustId, uint8_t instId, const char *tblName,
                const char *word) {
  if (table->mRewind(clustId, nullptr, 0) != uTrue) return;
  void *key = nullptr;
  uint32_t keySize = 0;
  Rec *rec = nullptr;
  // The walk holds the next entry before it hands one out: deleting the one in hand is safe.
  while (table->mNext(clustId, &key, &keySize, &rec, nullptr, nullptr) == uTrue) {
    if (rec->mBindCnt > 0) {
      uint8_t left = 0;
      for (SipRegBindId &id : rec->mBindList) {
        if (id != 0 && sipRegBindIdInst(id) == instId) id = 0;
        if (id != 0) ++left;
      }
      rec->mBindCnt = left;
      if (left > 0) continue;
    }
    char text[kSipRegKeyLen];
    const char *k = reinterpret_cast<const char *>(rec);  // the key text opens the record
    size_t n = strnlen(k, kSipRegKeyLen - 1);
    memcpy(text, k, n);
    text[n] = '\0';
    if (table->mDelete(clustId, text, static_cast<uint32_t>(n), nullptr) != uTrue) {
      ULOG(APP, MIN, "FAIL %s->mDelete(%s:%s clustId:%u err:%s)", tblName, word, text, clustId,
           errorData.string);
    }
  }
}

// The bindings of each cluster taken over since it last went standby, by id: whether from the
// database's rows (pushed at the take-over's load or restored by a later reading; a row is a
// later word of the dead host's than its segments) and what the binding said when it was put into
// service (a refresh here changes it).
struct Taken {
  bool mFromRows = false;
  bool mInService = false;
  uint32_t mCseq = 0;
  struct timeval mLast = {0, 0};
};
std::unordered_map<SipRegBindId, Taken> sTaken[256];

bool fromRows(const SipRegBindCtx *b, uint8_t clustId) {
  const auto it = sTaken[clustId].find(b->bindId);
  return it != sTaken[clustId].end() && it->second.mFromRows;
}

// Made or refreshed on this host since the take-over: later than anything the dead host wrote.
bool changedHere(const SipRegBindCtx *o, const SipRegBindCtx *b, uint8_t clustId) {
  const auto it = sTaken[clustId].find(o->bindId);
  if (it == sTaken[clustId].end() || !it->second.mInService) return o->instId == b->instId;
  return it->second.mCseq != o->cseq || !timercmp(&it->second.mLast, &o->timeInfo.lastRegiTime, ==);
}

// When the binding was last registered or refreshed (a first registration sets only its creation).
const struct timeval &lastWord(const SipRegTime &t) {
  return timerisset(&t.lastRegiTime) ? t.lastRegiTime : t.initRegiTime;
}

// Of two bindings one source gave (one host's clock): >0 when A was registered or refreshed
// later than B, <0 when earlier, 0 when nothing tells. Of one Call-ID the higher CSeq is the
// later request (a registrar takes none that is not higher).
int laterOfOneSource(const SipRegBindCtx *a, const SipRegBindCtx *b) {
  if (strncmp(a->sipCallId, b->sipCallId, sizeof(a->sipCallId)) == 0 && a->cseq != b->cseq)
    return a->cseq > b->cseq ? 1 : -1;
  const struct timeval &ta = lastWord(a->timeInfo), &tb = lastWord(b->timeInfo);
  if (timercmp(&ta, &tb, ==)) return 0;
  return timercmp(&ta, &tb, >) ? 1 : -1;
}

SipRegGaveWayFn sGaveWay = nullptr;

// The loser of two duplicates goes; one of this instance is told of, with where it came from.
void giveWay(SipRegBindCtx *loser, const SipRegBindCtx *b, uint8_t clustId, Boolean timers) {
  const bool rows = fromRows(loser, clustId);
  const bool mine = loser->instId == b->instId;
  const SipRegBindId id = loser->bindId;
  const struct timeval made = loser->timeInfo.initRegiTime;
  sTaken[clustId].erase(id);
  sipRegRemoveBindCtx(loser, timers);
  if (mine && sGaveWay != nullptr) sGaveWay(clustId, id, made, rows);
}

SipRegCtxMgr *haMgr() {
  SipRegCtxMgr *mgr = sipRegCtxMgr();
  if (mgr == nullptr || mgr->mBindShmUId == nullptr) return nullptr;
  return mgr;
}

// Duplicates of B by canonical contact within its AOR; O is the one already in service. O stays
// when made or refreshed here since the take-over. Of one source (both rows, or both this
// instance's segments), the one that source registered or refreshed last stays, O when nothing
// tells. Across sources no clock is compared (the two hosts' clocks need not agree): a row stays
// over the segments, else O. False when B itself went.
bool dropDuplicates(SipRegBindCtx *b, uint8_t clustId) {
  for (uint32_t i = 0; i < kSipRegMaxBindPerKey; ++i) {
    // The record is read again at each step: a removal may end it.
    SipRegAor2Bind *rec = nullptr;
    if (sipRegGetAor2Bind(b->aor, clustId, &rec) != uTrue) return true;
    const SipRegBindId id = rec->mBindList[i];
    if (id == 0 || id == b->bindId) continue;
    SipRegBindCtx *o = nullptr;
    if (sipRegFindBindCtx(id, &o) != uTrue) continue;
    const size_t n = sipRegFieldLen(b->canContact);
    if (sipRegFieldLen(o->canContact) != n || memcmp(o->canContact, b->canContact, n) != 0) {
      continue;
    }
    if ((g_logLev & ulog::MIN) != 0 && (g_procMask & ulog::LIBPS) != 0) {
      std::string first = STR_SipRegBindCtx(b);
      ULOG(LIBPS, MIN, "@@@ FIND a same binding(bindId:0x%lx VS bindId:0x%lx)\n%s\n\n%s\n",
           b->bindId, id, first.c_str(), STR_SipRegBindCtx(o));
    }
    bool bStays;
    if (changedHere(o, b, clustId)) {
      bStays = false;
    } else if (o->instId == b->instId && fromRows(b, clustId) == fromRows(o, clustId)) {
      bStays = laterOfOneSource(b, o) > 0;
    } else {
      bStays = fromRows(b, clustId) && !fromRows(o, clustId);
    }
    if (!bStays) {
      giveWay(b, b, clustId, uFalse);
      return false;
    }
    ULOG(LIBPS, DEB3, "sipRegRemoveBindCtx");
    // Put into service before B, it has its context above, which goes with it (another
    // instance's is that instance's to end).
    SipRegCtxRemoveFn removed = SipRegEntity::sInstance->mRegCtxRemoveHandler;
    if (removed != nullptr && o->instId == b->instId) removed(o->bindId);
    giveWay(o, b, clustId, uTrue);
    return true;
  }
  return true;
}

// A binding taken over (from the mate's segments or the database) put into service: its
// indexes and, registered, its refresh timer from now. False when it went (a later duplicate
// kept, or its indexes refused).
bool bringIntoService(SipRegBindCtx *b, uint8_t clustId, const struct timeval &now) {
  boundReplicated(b);
  if (!dropDuplicates(b, clustId)) return false;
  Taken &t = sTaken[clustId][b->bindId];
  t.mInService = true;
  t.mCseq = b->cseq;
  t.mLast = b->timeInfo.lastRegiTime;
  if (sipRegInsertAorsInHash(b, uTrue) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegInsertAorsInHash(bindId:0x%lx aor:%s)", b->bindId, b->aor);
    sipRegRemoveBindCtx(b, uFalse);
    return false;
  }
  if (b->flags.usePrid != 0 && sipRegInsertPridHash(b->bindId, b->prid, clustId) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegInsertPridHash(bindId:0x%lx prid:%s)", b->bindId, b->prid);
    sipRegRemoveBindCtx(b, uFalse);
    return false;
  }
  if (b->bindState == sipRegBindState_Registered) {
    // No period below the least a registrar grants: 0 and other such values become 90.
    if (b->expires < kSipRegMinExpires) {
      if (b->expires != 0) {
        ULOG(APP, MIN, "bindId:0x%lx) expires(%u) below %u", b->bindId, b->expires,
             kSipRegMinExpires);
      }
      b->expires = kSipRegMinExpires;
    }
    b->refresh_await_timer = 0;
    const uint64_t t64 =
        static_cast<uint64_t>(b->expires) - sipRegBindIdSlot(b->bindId) % kSpreadSec + 3;
    const uint32_t t = t64 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(t64);
    sipRegSetTimer(b, sipRegTimerId_refresh_await, t);
    b->timeInfo.expireTime.tv_sec = now.tv_sec + t;
    b->timeInfo.expireTime.tv_usec = now.tv_usec;
  }
  return true;
}

}  // namespace

// ---- entity ----

Boolean SipRegEntity::mLoadBindData(uint8_t clustId) {
  if (mRegDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  SipHaStatus sts = sipHaStatus_Init;
  if (sipGetHaStatus(mSipEntity, clustId, &sts) != sipRtn_OK) return uFalse;
  if (sts == sipHaStatus_Init || sts == sipHaStatus_Standby) {
    mRegDataMgr->mLoadBindCtx(clustId, mInstId);
    mRegDataMgr->mCleanAorHash(clustId, mInstId);
    mRegDataMgr->mCleanPridHash(clustId, mInstId);
  }
  return uTrue;
}

Boolean SipRegEntity::mClearAllBinds(uint8_t clustId) {
  if (mRegDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  sTaken[clustId].clear();
  mRegDataMgr->mUnloadBindCtx(clustId, mInstId);
  return uTrue;
}

Boolean SipRegEntity::mSyncWithUser(uint8_t clustId) {
  if (mRegDataMgr == nullptr || mCheckClustId(clustId) != uTrue) return uFalse;
  SipRegCtxMgr *mgr = haMgr();
  if (mgr == nullptr) return uFalse;
  BindShmUId *tbl = mgr->mBindShmUId;
  if (tbl->mGetHoldEleNum(clustId) == 0) return uTrue;
  struct timeval now;
  bkClockGetTimeOfDay(&now);
  uint32_t count = 0, expired = 0;
  tbl->mRewind(clustId);
  SipRegBindCtx *b = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &b, &uid, nullptr) == uTrue) {
    if (b->instId != mInstId || b->bindId == 0) continue;
    // Expired before the take-over (the mate went before its timer): not served again for a
    // whole period.
    if (b->bindState == sipRegBindState_Registered && timerisset(&b->timeInfo.expireTime) &&
        !timercmp(&b->timeInfo.expireTime, &now, >)) {
      ULOG(LIBPS, DEB0, "bindId:0x%lx) expired before the take-over: not served", b->bindId);
      sipRegRemoveBindCtx(b, uFalse);
      ++expired;
      continue;
    }
    if (!bringIntoService(b, clustId, now)) continue;
    if (mRegEvtHandler != nullptr) {
      mRegEvtHandler(b->bindId, sipRegBindEvt_NeedSync, 0, nullptr, nullptr, 0);
    }
    ++count;
  }
  ULOG(APP, MAJ, "total sync binding count(%u), not taken: %u expired", count, expired);
  return uTrue;
}

// ---- data manager ----

void SipRegDataMgr::mLoadBindCtx(uint8_t clustId, uint8_t instId) {
  if (mRegCtxMgr == nullptr || mRegCtxMgr->mBindShmUId == nullptr) return;
  BindShmUId *tbl = mRegCtxMgr->mBindShmUId;
  if (tbl->mRebuild(clustId) != uTrue) {
    ULOG(APP, MAJ, "FAIL REG_BIND_UID->mRebuild(clustId:%u)", clustId);
    return;
  }
  const uint32_t before = tbl->mGetHoldEleNum(clustId);
  if (before == 0) return;
  ULOG(APP, MAJ, "@@@ BEFORE :: clusterId(%d) REG_BIND_UID->mGetHoldEleNum(%lu)", clustId,
       static_cast<unsigned long>(before));
  uint32_t stable = 0, dereg = 0, unstable = 0;
  tbl->mRewind(clustId);
  SipRegBindCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    if (c->instId != instId) continue;
    // A slot whose id names another place would make every later step act on that place.
    if (sipRegBindIdClust(c->bindId) != clustId ||
        static_cast<int32_t>(sipRegBindIdSlot(c->bindId)) != uid) {
      ULOG(APP, MIN, "bindId:0x%lx) replicated into slot(%d) of cluster(%u): freed", c->bindId, uid,
           clustId);
      tbl->mReset(clustId, uid);
      ++unstable;
      continue;
    }
    boundReplicated(c);
    if (!isStable(c->bindState)) {
      sipRegRemoveBindCtx(c, uFalse);
      ++unstable;
      continue;
    }
    c->reqTrsId = 0;
    c->flags.isSameUERegistering = 0;
    c->flags.isChallengingInRegistered = 0;
    ++stable;
    if (c->bindState == sipRegBindState_Deregistered) ++dereg;
  }
  ULOG(APP, MAJ,
       "@@@ stable binding cnt:%u(dereg cnt:%u) unstable binding cnt:%u (clusterId:%d instId:%d) ",
       stable, dereg, unstable, clustId, instId);
  ULOG(APP, MAJ, "@@@ AFTER :: clusterId(%d) REG_BIND_UID->mGetHoldEleNum(%lu)", clustId,
       static_cast<unsigned long>(tbl->mGetHoldEleNum(clustId)));
}

void SipRegDataMgr::mUnloadBindCtx(uint8_t clustId, uint8_t instId) {
  if (mRegCtxMgr == nullptr || mRegCtxMgr->mBindShmUId == nullptr) return;
  BindShmUId *tbl = mRegCtxMgr->mBindShmUId;
  const uint32_t before = tbl->mGetHoldEleNum(clustId);
  if (before == 0) return;
  ULOG(APP, MAJ, "@@@ BEFORE :: clusterId(%d) REG_BIND_UID->mGetHoldEleNum(%lu)", clustId,
       static_cast<unsigned long>(before));
  uint32_t stable = 0, dereg = 0, unstable = 0;
  tbl->mRewind(clustId);
  SipRegBindCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    if (c->instId != instId) continue;
    sipRegCancelTimer(c, sipRegTimerId_all);
    if (!isStable(c->bindState)) {
      ++unstable;
    } else {
      ++stable;
      if (c->bindState == sipRegBindState_Deregistered) ++dereg;
    }
  }
  ULOG(APP, MAJ,
       "@@@ stable bind cnt:%u(dereg cnt:%u) unstable bind cnt:%u (clusterId:%d instId:%d) ",
       stable, dereg, unstable, clustId, instId);
  ULOG(APP, MAJ, "@@@ AFTER :: clusterId(%d) REG_BIND_UID->mGetHoldEleNum(%u)", clustId,
       tbl->mGetHoldEleNum(clustId));
}

void SipRegDataMgr::mCleanAorHash(uint8_t clustId, uint8_t instId) {
  if (mRegCtxMgr == nullptr || mRegCtxMgr->mAorShmHash == nullptr) return;
  cleanIndex<AorShmHash, SipRegAor2Bind>(mRegCtxMgr->mAorShmHash, clustId, instId, "REG_AOR_HASH",
                                         "aor");
}

void SipRegDataMgr::mCleanPridHash(uint8_t clustId, uint8_t instId) {
  if (mRegCtxMgr == nullptr || mRegCtxMgr->mPridShmHash == nullptr) return;
  cleanIndex<PridShmHash, SipRegPrid2Bind>(mRegCtxMgr->mPridShmHash, clustId, instId,
                                           "REG_PRID_HASH", "prid");
}

// ---- application interface ----

SipRtn sipRegLoadData(uint8_t clustId) {
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return sipRtn_NotExist;
  return ent->mLoadBindData(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipRegSyncWithUser(uint8_t clustId) {
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return sipRtn_NotExist;
  return ent->mSyncWithUser(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipRegClearData(uint8_t clustId) {
  SipRegEntity *ent = SipRegEntity::sInstance;
  if (ent == nullptr) return sipRtn_NotExist;
  return ent->mClearAllBinds(clustId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipRegGetBkpBinding(SipRegBindId bindId, SipRegBkpBinding *pBkpBinding) {
  if (bindId == 0) {
    ULOG(LIBPS, MIN, "SipRegBindId is invalid");
    return sipRtn_BadArg;
  }
  if (pBkpBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBkpBinding");
    return sipRtn_BadArg;
  }
  SipRegBindCtx *ctx = nullptr;
  if (SipRegEntity::sInstance == nullptr || sipRegFindBindCtx(bindId, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegFindBindCtx(bindId:0x%lx)", bindId);
    return sipRtn_NotExist;
  }
  return sipRegGetBkpCtx(ctx, pBkpBinding) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

SipRtn sipRegPushBinding(uint8_t clustId, SipRegBkpBinding *pBkpBinding) {
  if (pBkpBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBkpBinding");
    return sipRtn_BadArg;
  }
  const int32_t uid = static_cast<int32_t>(sipRegBindIdSlot(pBkpBinding->mBindId));
  if (sipRegSetBkpCtx(clustId, uid, pBkpBinding) != uTrue) return sipRtn_InternalErr;
  sTaken[clustId][pBkpBinding->mBindId] = Taken{true, false, 0, {0, 0}};
  return sipRtn_OK;
}

SipRtn sipRegRestoreBinding(uint8_t clustId, SipRegBkpBinding *pBkpBinding) {
  if (pBkpBinding == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pBkpBinding");
    return sipRtn_BadArg;
  }
  SipRegCtxMgr *mgr = haMgr();
  if (SipRegEntity::sInstance == nullptr || mgr == nullptr) return sipRtn_NotInit;
  if (pBkpBinding->mBindState != sipRegBindState_Registered) return sipRtn_BadState;
  const int32_t uid = static_cast<int32_t>(sipRegBindIdSlot(pBkpBinding->mBindId));
  SipRegBindCtx *c = nullptr;
  if (mgr->mBindShmUId->mFind(clustId, uid, &c, nullptr) == uTrue) return sipRtn_Exist;
  if (sipRegSetBkpCtx(clustId, uid, pBkpBinding) != uTrue ||
      mgr->mBindShmUId->mFind(clustId, uid, &c, nullptr) != uTrue)
    return sipRtn_InternalErr;
  c->reqTrsId = 0;
  c->flags.isSameUERegistering = 0;
  c->flags.isChallengingInRegistered = 0;
  sTaken[clustId][c->bindId] = Taken{true, false, 0, {0, 0}};
  struct timeval now;
  bkClockGetTimeOfDay(&now);
  return bringIntoService(c, clustId, now) ? sipRtn_OK : sipRtn_Exist;
}

void sipRegSetGaveWayFn(SipRegGaveWayFn fn) { sGaveWay = fn; }
