/*
 * Creates, finds, changes and removes subscription contexts in a shared table, together with the
 * records that group several subscriptions of one dialog. An id carries its cluster, instance,
 * creation second and slot number, so a context lookup goes straight to the slot and then checks
 * the id held there. A group record lists its members' ids and remembers which member sent recent
 * NOTIFYs, so that an answer can be led back by its CSeq. Removal joins the two: a leaving member
 * is struck off its record, the last one frees it, and that outcome decides whether the dialog is
 * unbound.
 */
#include "sip/SipSubsMgr/SipSubsCtxOp.h"

#include <sys/time.h>

#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"
#include "sip/SipSubsMgr/SipSubsDataMgr.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsInt.h"
#include "sip/SipSubsMgr/SipSubsStr.h"
#include "sip/SipSubsMgr/SipSubsTimer.h"

namespace {

// The log formats use %lx, which takes an unsigned long; the cast keeps the argument right on
// platforms where uint64_t is a different type.
unsigned long sipSubsCtxOpUl(uint64_t v) { return static_cast<unsigned long>(v); }

// Argument checks; each logs its refusal.
bool nullArg(const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(LIBPS, DEB2, "%s is NULL", name);
  return true;
}
bool badSubsId(uint64_t id) {
  if (id != 0) return false;
  ULOG(LIBPS, MIN, "SipSubsId is invalid");
  return true;
}

// The manager's store; null (logged) before the manager has opened it.
SipSubsCtxMgr *store() {
  SipSubsEntity *e = SipSubsEntity::sInstance;
  // The chain is tested link by link, since the entity can exist without a data manager and the
  // data manager without a store. A non-null result therefore also has a non-null mSubsShmUId.
  SipSubsCtxMgr *m =
      (e != nullptr && e->mSubsDataMgr != nullptr) ? e->mSubsDataMgr->mSubsCtxMgr : nullptr;
  if (m == nullptr || m->mSubsShmUId == nullptr) {
    ULOG(LIBPS, MIN, "the subscription store is not opened");
    return nullptr;
  }
  return m;
}

SubsShmUId *subsTable() {
  SipSubsCtxMgr *m = store();
  return m == nullptr ? nullptr : m->mSubsShmUId;
}

// The multi-subscription table of a cluster; null without a log of its own when the cluster
// has none.
MultiSubsUId *multiTable(uint8_t clustId, int32_t *pIdx) {
  SipSubsCtxMgr *m = store();
  if (m == nullptr) return nullptr;
  // A negative index means the cluster has no table. pIdx is written before that test but not when
  // the store is closed, so callers start it at -1.
  const int32_t idx = m->mGetMultiSubsIdx(clustId);
  if (pIdx != nullptr) *pIdx = idx;
  if (idx < 0) return nullptr;
  return m->mMultiSubsCtxUId[idx];
}

// Returns whole seconds for use in ids and, when tv is given, leaves the full time there. A failed
// clock read yields time 0, not an uninitialised value.
uint64_t nowSec(struct timeval *tv) {
  struct timeval t;
  if (tv == nullptr) tv = &t;
  if (bkClockGetTimeOfDay(tv) != 0) {
    tv->tv_sec = 0;
    tv->tv_usec = 0;
  }
  return static_cast<uint64_t>(tv->tv_sec);
}

int32_t slotOf(SipSubsId id) { return static_cast<int32_t>(sipSubsIdIdx(id)); }

// Finds by id: the slot must hold this very id.
Boolean findById(SipSubsId subsId, SipSubsCtx **ppSubsCtx) {
  // Goes to the slot named in the id, then compares the stored id. If slot 5 was freed and taken
  // again in a later second, the new id differs and the old one fails. The output pointer is
  // written only on success.
  SubsShmUId *t = subsTable();
  if (t == nullptr) return uFalse;
  SipSubsCtx *ctx = nullptr;
  if (t->mFind(sipSubsIdClust(subsId), slotOf(subsId), &ctx, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL SUBS_SHM_UID->mFind", sipSubsCtxOpUl(subsId));
    return uFalse;
  }
  if (ctx->subsId != subsId) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) the slot holds another subscription(subsId:0x%lx)",
         sipSubsCtxOpUl(subsId), sipSubsCtxOpUl(ctx->subsId));
    return uFalse;
  }
  *ppSubsCtx = ctx;
  return uTrue;
}

// Lookup of a multi-subscription context; also the first step of the finds through it.
Boolean findMulti(SipMultiSubsId multiSubsId, SipMultiSubsCtx **ppMultiSubsCtx) {
  // The output is left as it was on failure. A cluster without a table fails here without a log
  // line, because multiTable logs nothing for it.
  int32_t idx = -1;
  MultiSubsUId *t = multiTable(sipSubsIdClust(multiSubsId), &idx);
  if (t == nullptr) return uFalse;
  SipMultiSubsCtx *m = nullptr;
  if (t->mFind(slotOf(multiSubsId), &m, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL MULTI_SUBS_UID(%d)->mFind",
         sipSubsCtxOpUl(multiSubsId), idx);
    return uFalse;
  }
  *ppMultiSubsCtx = m;
  return uTrue;
}

// The multi-subscription context of a find by Event id or CSeq, with at least one id listed.
SipMultiSubsCtx *multiWithSubs(SipMultiSubsId multiSubsId) {
  SipMultiSubsCtx *m = nullptr;
  if (findMulti(multiSubsId, &m) != uTrue) {
    ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL sipSubsFindMultiSubsCtx",
         sipSubsCtxOpUl(multiSubsId));
    return nullptr;
  }
  // An empty record cannot match, so the finds stop here with a clear reason and do not scan a
  // list of zeros.
  if (m->subsCnt == 0) {
    ULOG(LIBPS, MIN, "multiSubsId:0x%lx) no subscription", sipSubsCtxOpUl(multiSubsId));
    return nullptr;
  }
  return m;
}

bool listed(const SipMultiSubsCtx *m, SipSubsId id) {
  // A member that leaves just zeroes its place, so the array may have gaps and is scanned to its
  // end, not up to subsCnt. The id asked for must not be 0, which would match a free place.
  for (SipSubsId s : m->subsId)
    if (s == id) return true;
  return false;
}

// The member that sent the NOTIFY of this number, among those remembered; 0 when none is.
SipSubsId notifySender(const SipMultiSubsCtx *m, uint32_t cseq) {
  // The remembered entries are asked first, then the range kept from the time when the dialog had
  // one subscription. With soloCSeq 7, a NOTIFY numbered 5 or 7 belongs to soloId, while 8 needs
  // an entry of its own. The range works because CSeq numbers rise within a dialog.
  for (const SipMultiSubsNotify &n : m->notify)
    if (n.subsId != 0 && n.cseq == cseq) return n.subsId;
  if (m->soloId != 0 && cseq != 0 && cseq <= m->soloCSeq) return m->soloId;
  return 0;
}

// A member that leaves is named by none of its NOTIFYs' numbers: one that joins with its id
// (the same slot in the same second) is not reached by their answers.
void forgetSender(SipMultiSubsCtx *m, SipSubsId id) {
  for (SipMultiSubsNotify &n : m->notify) {
    // Emptied entries stay in place: notifySender skips them by their zero subsId, and
    // sipSubsNoteNotify overwrites them when their turn comes round.
    if (n.subsId != id) continue;
    n.subsId = 0;
    n.cseq = 0;
  }
  if (m->soloId == id) {
    m->soloId = 0;
    m->soloCSeq = 0;
  }
}

// The multi-subscription context of a member; null (without a line) for a single subscription.
SipMultiSubsCtx *multiOf(const SipSubsCtx *c) {
  if (c == nullptr || c->multiSubsId == 0) return nullptr;
  SipMultiSubsCtx *m = nullptr;
  return findMulti(c->multiSubsId, &m) == uTrue ? m : nullptr;
}

// Steps 1 to 3 and 5 to 6 of a removal; unbind says whether step 4 runs.
Boolean removeCtx(SipSubsCtx *pSubsCtx, Boolean stopTimer, bool unbind) {
  // The id is copied first, because the list, the slot address and the log lines below need it
  // whatever happens to the context meanwhile.
  const SipSubsId subsId = pSubsCtx->subsId;
  ULOG(LIBPS, DEB1, "subsId:0x%lx) sipSubsRemoveCtx::clustId(%d) instId(%d) uid(%d)",
       sipSubsCtxOpUl(subsId), static_cast<int>(sipSubsIdClust(subsId)),
       static_cast<int>(sipSubsIdInst(subsId)), slotOf(subsId));
  SubsShmUId *t = subsTable();
  if (t == nullptr) return uFalse;
  if (stopTimer == uTrue) sipSubsCancelTimer(pSubsCtx, sipSubsTimerId_Max);
  // A single subscription unbinds as the caller asked. A member shares its dialog, so the dialog
  // is unbound only if this removal freed the record: of three members, the first two to leave
  // keep the binding and the third drops it. When the record cannot be found, the caller's wish
  // stands.
  bool doUnbind = unbind;
  if (pSubsCtx->multiSubsId != 0) {
    SipMultiSubsCtx *m = nullptr;
    if (findMulti(pSubsCtx->multiSubsId, &m) == uTrue) {
      // Preset, because the call below returns without writing it when the record is empty.
      Boolean isRemoved = uFalse;
      sipSubsUpdateMultiSubsCtxDelSubs(m, subsId, unbind ? &isRemoved : nullptr);
      doUnbind = unbind && isRemoved == uTrue;
    } else {
      ULOG(LIBPS, MIN, "subsId:0x%lx) multiSubsId(0x%lx) not existed", sipSubsCtxOpUl(subsId),
           sipSubsCtxOpUl(pSubsCtx->multiSubsId));
    }
  }
  // A failed unbind is logged and the removal goes on, so trouble in the dialog layer does not
  // keep the slot occupied.
  if (doUnbind) {
    const SipRtn rc = sipDlgUnbindUsage(pSubsCtx->dlgId, sipDlgUsage_Subscription);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)",
           sipSubsCtxOpUl(subsId), STR_SipRtn(rc), sipSubsCtxOpUl(pSubsCtx->dlgId));
    } else {
      ULOG(LIBPS, INFO, "subsId:0x%lx) OK sipDlgUnbindUsage(dlgId:0x%lx)", sipSubsCtxOpUl(subsId),
           sipSubsCtxOpUl(pSubsCtx->dlgId));
    }
  }
  // If the slot cannot be freed, the context keeps its id, but the list entry and the binding
  // given up above are not restored.
  if (t->mReset(sipSubsIdClust(subsId), slotOf(subsId)) != uTrue) {
    if (unbind) {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL SUBS_SHM_UID->mReset err(%s)", sipSubsCtxOpUl(subsId),
           errorData.string);
    } else {
      ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL SUBS_SHM_UID->mReset", sipSubsCtxOpUl(subsId));
    }
    return uFalse;
  }
  // The zeroed id tells a holder of this pointer that the context is gone;
  // sipSubsTerminateSingleCtx tests for it after its report.
  pSubsCtx->subsId = 0;
  return uTrue;
}

}  // namespace

Boolean sipSubsTableFull(uint8_t clustId) {
  // A closed store counts as not full, so the caller goes on and fails when it tries to take a
  // slot, and the failure is not mistaken for overload. With mElementCnt 100, 99 held means room
  // and 100 means full.
  SipSubsCtxMgr *m = store();
  if (m == nullptr || m->mSubsShmUId == nullptr) return uFalse;
  return m->mSubsShmUId->mGetHoldEleNum(clustId) >= m->mElementCnt ? uTrue : uFalse;
}

Boolean sipSubsGetCtx(uint8_t clustId, uint8_t instId, SipSubsCtx **ppSubsCtx) {
  SUBS_BEGIN();
  if (nullArg(ppSubsCtx, "ppSubsCtx")) return uFalse;
  SubsShmUId *t = subsTable();
  if (t == nullptr) return uFalse;
  int32_t uid = 0;
  SipSubsCtx *ctx = nullptr;
  // mPreSet picks the slot and returns its number in uid. That number becomes part of the id,
  // which is how findById later reaches the same slot.
  if (t->mPreSet(clustId, &uid, &ctx, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL SUBS_SHM_UID->mPreSet err(%s)", errorData.string);
    return uFalse;
  }
  // A reused slot may still hold its last occupant's data. Clearing it sets multiSubsId to 0,
  // which marks a single subscription, and empties evtId, on which sipSubsInitCtx relies.
  memset(static_cast<void *>(ctx), 0, sizeof(*ctx));
  ctx->clustId = clustId;
  ctx->instId = instId;
  // The second in the id separates successive occupants of one slot; it is 0 when the clock could
  // not be read.
  ctx->subsId = sipSubsMakeId(clustId, instId, nowSec(nullptr), static_cast<uint32_t>(uid));
  ULOG(LIBPS, DEB1, "subsId:0x%lx) new SipSubsCtx created.(clustId:%d instId:%d uid:%d)",
       sipSubsCtxOpUl(ctx->subsId), static_cast<int>(clustId), static_cast<int>(instId), uid);
  // The count is fetched just for the log line, so the level is tested first to spare the call.
  if ((g_logLev & ulog::DEB3) != 0) {
    ULOG(LIBPS, DEB3, "SUBS_SHM_UID->mGetHoldEleNum(%d) = %d", static_cast<int>(clustId),
         static_cast<int>(t->mGetHoldEleNum(clustId)));
  }
  *ppSubsCtx = ctx;
  SUBS_END();
  return uTrue;
}

Boolean sipSubsInitCtx(SipSubsCtx *pSubsCtx, SipSubsType subsType, SipDlgId dlgId,
                       SipSubsState subsState, const char *evtId) {
  SUBS_BEGIN();
  if (nullArg(pSubsCtx, "pSubsCtx") || badSubsId(pSubsCtx->subsId)) return uFalse;
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  // The entity supplies the parameters copied below, so its absence is caught before the first
  // field is written.
  SipSubsEntity *e = SipSubsEntity::sInstance;
  if (nullArg(e, "SipSubsEntity")) return uFalse;
  if (evtId == nullptr) evtId = "null";
  const unsigned long sid = sipSubsCtxOpUl(pSubsCtx->subsId);
  ULOG(LIBPS, INFO,
       "==================== SUBSCRIPTION INIT DATA(subsId:0x%lx) ========================", sid);
  ULOG(LIBPS, INFO, "-subsId(0x%lx)", sid);
  ULOG(LIBPS, INFO, "-instId(%d)", static_cast<int>(pSubsCtx->instId));
  ULOG(LIBPS, INFO, "-clustId(%d)", static_cast<int>(pSubsCtx->clustId));
  ULOG(LIBPS, INFO, "-subsType(%s)", STR_SipSubsType(subsType));
  ULOG(LIBPS, INFO, "-dlgId(0x%lx)", sipSubsCtxOpUl(dlgId));
  ULOG(LIBPS, INFO, "-subsState(%s)", STR_SipSubsState(subsState));
  ULOG(LIBPS, INFO, "-evtId(%s)", evtId);
  pSubsCtx->subsType = subsType;
  pSubsCtx->subsState = subsState;
  pSubsCtx->dlgId = dlgId;
  // An empty id leaves the field alone, which is empty in a context fresh from sipSubsGetCtx. A
  // long one is cut to the field size less one, to leave room for the terminator.
  if (evtId[0] != '\0') {
    const size_t n = strnlen(evtId, sizeof(pSubsCtx->evtId) - 1);
    memcpy(pSubsCtx->evtId, evtId, n);
    pSubsCtx->evtId[n] = '\0';
  }
  struct timeval now;
  nowSec(&now);
  pSubsCtx->timeInfo.initSubsTime = now;
  // The parameters are copied by value, so a later change in the entity does not alter a
  // subscription that already exists.
  pSubsCtx->scParm = e->mScParm;
  // A subscriber starts from the configured default; a notifier's expires is left as it is here.
  if (subsType == sipSubsType_Subscriber) pSubsCtx->expires = pSubsCtx->scParm.mDefaultSubsExpires;
  SUBS_END();
  return uTrue;
}

// Places a context that already has an id. Finds use the cluster and slot inside subsId, not these
// arguments, so clustId and uid must be the ones the id was built from, or the context cannot be
// found again.
Boolean sipSubsSetCtx(uint8_t clustId, int32_t uid, SipSubsCtx *pSubsCtx) {
  SUBS_BEGIN();
  if (nullArg(pSubsCtx, "pSubsCtx") || badSubsId(pSubsCtx->subsId)) return uFalse;
  SubsShmUId *t = subsTable();
  if (t == nullptr) return uFalse;
  if (t->mISet(clustId, uid, pSubsCtx, nullptr, uFalse) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL SUBS_SHM_UID->mISet(clustId:%d uid:%d subsId:0x%lx) err(%s)",
         static_cast<int>(clustId), uid, sipSubsCtxOpUl(pSubsCtx->subsId), errorData.string);
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "subsId:0x%lx) new SipSubsCtx set.(clustId:%d uid:%d)",
       sipSubsCtxOpUl(pSubsCtx->subsId), static_cast<int>(clustId), uid);
  SUBS_END();
  return uTrue;
}

Boolean sipSubsFindCtx(SipSubsId subsId, SipSubsCtx **ppSubsCtx) {
  SUBS_BEGIN();
  if (badSubsId(subsId) || nullArg(ppSubsCtx, "ppSubsCtx")) return uFalse;
  Boolean ok = findById(subsId, ppSubsCtx);
  SUBS_END();
  return ok;
}

Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, const char *evtId, SipSubsCtx **ppSubsCtx) {
  SUBS_BEGIN();
  if (badSubsId(multiSubsId)) return uFalse;
  if (evtId == nullptr || evtId[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "evtId");
    return uFalse;
  }
  if (nullArg(ppSubsCtx, "ppSubsCtx")) return uFalse;
  SipMultiSubsCtx *m = multiWithSubs(multiSubsId);
  if (m == nullptr) return uFalse;
  const size_t want = strlen(evtId);
  // Empty places and ids whose context is gone are skipped, so one stale entry does not hide the
  // members after it.
  for (SipSubsId id : m->subsId) {
    SipSubsCtx *ctx = nullptr;
    if (id == 0 || findById(id, &ctx) != uTrue) continue;
    // Lengths are compared before bytes, so an id "ab" does not match a stored "abc". strnlen
    // keeps the read inside the field.
    if (strnlen(ctx->evtId, sizeof(ctx->evtId)) == want && memcmp(ctx->evtId, evtId, want) == 0) {
      *ppSubsCtx = ctx;
      SUBS_END();
      return uTrue;
    }
  }
  ULOG(LIBPS, MIN, "multiSubsId:0x%lx) NOT FOUND any subscription(evtId:%s)",
       sipSubsCtxOpUl(multiSubsId), evtId);
  return uFalse;
}

Boolean sipSubsFindCtx(SipMultiSubsId multiSubsId, SipMethod method, uint32_t cseq,
                       SipSubsCtx **ppSubsCtx) {
  SUBS_BEGIN();
  if (badSubsId(multiSubsId)) return uFalse;
  if (cseq == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "cseq");
    return uFalse;
  }
  if (nullArg(ppSubsCtx, "ppSubsCtx")) return uFalse;
  SipMultiSubsCtx *m = multiWithSubs(multiSubsId);
  if (m == nullptr) return uFalse;
  // A context holds just its latest NOTIFY number. If a member sent 5 and then 6, the answer to 5
  // is found through the remembered entries and not through ctx->cseq. The sender must still be
  // listed and its slot must still hold its id; otherwise the scan below is tried.
  if (method == sipMethod_NOTIFY) {
    const SipSubsId sender = notifySender(m, cseq);
    SipSubsCtx *ctx = nullptr;
    if (sender != 0 && listed(m, sender) && findById(sender, &ctx) == uTrue) {
      *ppSubsCtx = ctx;
      SUBS_END();
      return uTrue;
    }
  }
  for (SipSubsId id : m->subsId) {
    SipSubsCtx *ctx = nullptr;
    if (id == 0 || findById(id, &ctx) != uTrue) continue;
    bool match;
    if (method == sipMethod_SUBSCRIBE) {
      // subsCSeq is set when a SUBSCRIBE is matched to its context, so this finds the member whose
      // latest SUBSCRIBE bore the number.
      match = cseq == ctx->subsCSeq;
    } else if (method == sipMethod_NOTIFY) {
      match = cseq == ctx->cseq;
    } else {
      ULOG(LIBPS, MIN, "multiSubsId:0x%lx) invalid SIP method(%s)", sipSubsCtxOpUl(multiSubsId),
           STR_SipMethod(method, uFalse));
      return uFalse;
    }
    if (match) {
      *ppSubsCtx = ctx;
      SUBS_END();
      return uTrue;
    }
  }
  ULOG(LIBPS, MIN, "multiSubsId:0x%lx) NOT FOUND any subscription(method:%s cseq:%u)",
       sipSubsCtxOpUl(multiSubsId), STR_SipMethod(method, uFalse), cseq);
  return uFalse;
}

void sipSubsNoteNotify(const SipSubsCtx *pSubsCtx, uint32_t cseq) {
  // Nothing is noted for a single subscription, as the usage value of its dialog names it
  // directly.
  SipMultiSubsCtx *m = multiOf(pSubsCtx);
  if (m == nullptr) return;
  // The entries form a ring. notifyNext is the next place to write and wraps to 0 after
  // kSipSubsNotifiesKept - 1, so the oldest note is lost first. The modulo on the index keeps the
  // access inside the array whatever value notifyNext holds.
  SipMultiSubsNotify &n = m->notify[m->notifyNext % kSipSubsNotifiesKept];
  n.subsId = pSubsCtx->subsId;
  n.cseq = cseq;
  m->notifyNext = static_cast<uint8_t>((m->notifyNext + 1) % kSipSubsNotifiesKept);
}

void sipSubsNoteSoloNotifies(SipMultiSubsCtx *pMultiSubsCtx, const SipSubsCtx *pSubsCtx) {
  if (pMultiSubsCtx == nullptr || pSubsCtx == nullptr) return;
  // One pair of id and highest number covers the first subscription's whole past, so its earlier
  // NOTIFYs need no places in the ring. The call must come while cseq is still the last number
  // sent before the dialog was shared.
  pMultiSubsCtx->soloId = pSubsCtx->subsId;
  pMultiSubsCtx->soloCSeq = pSubsCtx->cseq;
}

void sipSubsForgetNotify(const SipSubsCtx *pSubsCtx, uint32_t cseq) {
  SipMultiSubsCtx *m = multiOf(pSubsCtx);
  if (m == nullptr) return;
  for (SipMultiSubsNotify &n : m->notify) {
    // Both id and number must match, so other notes of the same member stay. notifyNext does not
    // move back; the emptied place waits for its next turn.
    if (n.subsId != pSubsCtx->subsId || n.cseq != cseq) continue;
    n.subsId = 0;
    n.cseq = 0;
  }
}

void sipSubsSetState(SipSubsCtx *pSubsCtx, SipSubsState state) {
  SUBS_BEGIN();
  if (nullArg(pSubsCtx, "pSubsCtx") || badSubsId(pSubsCtx->subsId)) return;
  // Logged before the change, because the line shows the old state as well.
  ULOG(LIBPS, DEB1, "subsId:0x%lx) subscription state changed(%s ---> %s)",
       sipSubsCtxOpUl(pSubsCtx->subsId), STR_SipSubsState(pSubsCtx->subsState),
       STR_SipSubsState(state));
  pSubsCtx->subsState = state;
  // These two states also raise the terminating flag. Nothing here lowers it, so it outlasts a
  // later change to another state.
  if (state == sipSubsState_Unsubscribing || state == sipSubsState_Rejected) {
    pSubsCtx->flags |= sipSubsFlag_isTerminating;
  }
  SUBS_END();
}

Boolean sipSubsSyncCtx(SipSubsCtx *pSubsCtx) {
  SUBS_BEGIN();
  if (nullArg(pSubsCtx, "pSubsCtx") || badSubsId(pSubsCtx->subsId)) return uFalse;
  SubsShmUId *t = subsTable();
  if (t == nullptr) return uFalse;
  // The context is used for its id alone, which names the slot to report. Changes must therefore
  // be made in the slot itself; those in a private copy would not be reported.
  const SipSubsId id = pSubsCtx->subsId;
  if (t->mSync(sipSubsIdClust(id), slotOf(id)) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL SUBS_SHM_UID->mSync(clustId:%d uid:%d) err(%s)",
         sipSubsCtxOpUl(id), static_cast<int>(sipSubsIdClust(id)), slotOf(id), errorData.string);
    return uFalse;
  }
  SUBS_END();
  return uTrue;
}

Boolean sipSubsRemoveCtx(SipSubsCtx *pSubsCtx, Boolean stopTimer) {
  SUBS_BEGIN();
  if (nullArg(pSubsCtx, "pSubsCtx") || badSubsId(pSubsCtx->subsId)) return uFalse;
  Boolean ok = removeCtx(pSubsCtx, stopTimer, true);
  SUBS_END();
  return ok;
}

// Looks the context up first, so an old id whose slot has been retaken fails and the new occupant
// is not removed.
Boolean sipSubsRemoveCtx(SipSubsId subsId, Boolean stopTimer) {
  SUBS_BEGIN();
  if (badSubsId(subsId)) return uFalse;
  SipSubsCtx *ctx = nullptr;
  if (findById(subsId, &ctx) != uTrue) {
    ULOG(LIBPS, MIN, "subsId:0x%lx) FAIL sipSubsFindCtx", sipSubsCtxOpUl(subsId));
    return uFalse;
  }
  Boolean ok = removeCtx(ctx, stopTimer, true);
  SUBS_END();
  return ok;
}

// Meant for a context to which the dialog is not bound, such as one whose set-up failed half way.
// A member is still taken off its record, and the record is freed if that was the last one.
Boolean sipSubsRemoveCtxNoDlgUnbind(SipSubsCtx *pSubsCtx, Boolean stopTimer) {
  SUBS_BEGIN();
  if (nullArg(pSubsCtx, "pSubsCtx") || badSubsId(pSubsCtx->subsId)) return uFalse;
  Boolean ok = removeCtx(pSubsCtx, stopTimer, false);
  SUBS_END();
  return ok;
}

Boolean sipSubsGetMultiSubsCtx(uint8_t clustId, SipMultiSubsCtx **ppMultiSubsCtx) {
  SUBS_BEGIN();
  if (nullArg(ppMultiSubsCtx, "ppMultiSubsCtx")) return uFalse;
  int32_t idx = -1;
  MultiSubsUId *t = multiTable(clustId, &idx);
  if (t == nullptr) return uFalse;
  int32_t uid = 0;
  SipMultiSubsCtx *m = nullptr;
  if (t->mPreSet(&uid, &m, nullptr, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL MULTI_SUBS_UID(%d)->mPreSet", idx);
    return uFalse;
  }
  // Clears member ids, count and NOTIFY notes left by an earlier record; the other methods read 0
  // as an empty place.
  memset(static_cast<void *>(m), 0, sizeof(*m));
  // The reserved instance number marks the id as a group's. The dialog handlers test it to tell
  // which kind of id a dialog's usage value holds.
  m->multiSubsId =
      sipSubsMakeId(clustId, SIP_SUBS_MULTI_INST_ID, nowSec(nullptr), static_cast<uint32_t>(uid));
  ULOG(LIBPS, DEB1, "multiSubsId:0x%lx) new SipMultiSubsCtx created.(clustId:%d instId:%d uid:%d)",
       sipSubsCtxOpUl(m->multiSubsId), static_cast<int>(clustId),
       static_cast<int>(SIP_SUBS_MULTI_INST_ID), uid);
  if ((g_logLev & ulog::DEB3) != 0) {
    ULOG(LIBPS, DEB3, "MULTI_SUBS_UID(%d)->mGetHoldEntryNum() = %d", idx,
         static_cast<int>(t->mGetHoldEntryNum()));
  }
  *ppMultiSubsCtx = m;
  SUBS_END();
  return uTrue;
}

Boolean sipSubsSetMultiSubsCtx(uint8_t clustId, int32_t uid, SipMultiSubsCtx *pMultiSubsCtx) {
  SUBS_BEGIN();
  if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || badSubsId(pMultiSubsCtx->multiSubsId)) {
    return uFalse;
  }
  int32_t idx = -1;
  MultiSubsUId *t = multiTable(clustId, &idx);
  if (t == nullptr) return uFalse;
  // As with sipSubsSetCtx, later finds take cluster and slot from the id, so both arguments have
  // to agree with it.
  if (t->mISet(uid, pMultiSubsCtx, nullptr, nullptr, uFalse) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL MULTI_SUBS_UID(%d)->mISet(uid:%d multiSubsId:0x%lx)", idx, uid,
         sipSubsCtxOpUl(pMultiSubsCtx->multiSubsId));
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "multiSubsId:0x%lx) new SipMultiSubsCtx set.(uid:%d)",
       sipSubsCtxOpUl(pMultiSubsCtx->multiSubsId), uid);
  SUBS_END();
  return uTrue;
}

Boolean sipSubsFindMultiSubsCtx(SipMultiSubsId multiSubsId, SipMultiSubsCtx **ppMultiSubsCtx) {
  SUBS_BEGIN();
  if (badSubsId(multiSubsId) || nullArg(ppMultiSubsCtx, "ppMultiSubsCtx")) return uFalse;
  Boolean ok = findMulti(multiSubsId, ppMultiSubsCtx);
  SUBS_END();
  return ok;
}

// Frees the record alone. Contexts that name it keep their multiSubsId and the dialog keeps its
// binding, so a caller that still has either must settle them itself.
Boolean sipSubsRemoveMultiSubsCtx(SipMultiSubsCtx *pMultiSubsCtx) {
  SUBS_BEGIN();
  if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || badSubsId(pMultiSubsCtx->multiSubsId)) {
    return uFalse;
  }
  const SipMultiSubsId id = pMultiSubsCtx->multiSubsId;
  int32_t idx = -1;
  MultiSubsUId *t = multiTable(sipSubsIdClust(id), &idx);
  if (t == nullptr) return uFalse;
  if (t->mReset(slotOf(id)) != uTrue) {
    ULOG(LIBPS, MIN, "multiSubsId:0x%lx) FAIL MULTI_SUBS_UID(%d)->mReset", sipSubsCtxOpUl(id), idx);
    return uFalse;
  }
  pMultiSubsCtx->multiSubsId = 0;
  SUBS_END();
  return uTrue;
}

Boolean sipSubsUpdateMultiSubsCtxAddSubs(SipMultiSubsCtx *pMultiSubsCtx, SipSubsId subsId) {
  SUBS_BEGIN();
  if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || badSubsId(pMultiSubsCtx->multiSubsId) ||
      badSubsId(subsId)) {
    return uFalse;
  }
  SipMultiSubsCtx *m = pMultiSubsCtx;
  // An empty record needs no duplicate or limit check. Otherwise the duplicate test comes first,
  // so adding a listed id succeeds even when the record is full.
  if (m->subsCnt != 0) {
    for (SipSubsId id : m->subsId) {
      if (id == subsId) {
        SUBS_END();
        return uTrue;
      }
    }
    if (m->subsCnt >= kSipSubsPerDlg) {
      ULOG(LIBPS, MIN, "multiSubsId:0x%lx) no resource for multi-subscription",
           sipSubsCtxOpUl(m->multiSubsId));
      return uFalse;
    }
  }
  // Takes the first gap: with A, 0, C listed, adding D gives A, D, C and a count of 3. The
  // context's own multiSubsId is not set here; the caller does that.
  for (SipSubsId &slot : m->subsId) {
    if (slot != 0) continue;
    slot = subsId;
    m->subsCnt++;
    SUBS_END();
    return uTrue;
  }
  // Reached when the count shows room but no place is free, that is, when count and list disagree.
  ULOG(LIBPS, MIN, "multiSubsId:0x%lx) no resource for multi-subscription",
       sipSubsCtxOpUl(m->multiSubsId));
  return uFalse;
}

// With A and C listed, removing A leaves a count of 1 and the record stays; removing C then frees
// it, after which the pointer must not be used. The argument checks and the empty-record exit
// leave *pIsRemoved unwritten.
Boolean sipSubsUpdateMultiSubsCtxDelSubs(SipMultiSubsCtx *pMultiSubsCtx, SipSubsId subsId,
                                         Boolean *pIsRemoved) {
  SUBS_BEGIN();
  if (nullArg(pMultiSubsCtx, "pMultiSubsCtx") || badSubsId(pMultiSubsCtx->multiSubsId) ||
      badSubsId(subsId)) {
    return uFalse;
  }
  SipMultiSubsCtx *m = pMultiSubsCtx;
  if (m->subsCnt == 0) {
    ULOG(LIBPS, INFO, "multiSubsId:0x%lx) no subscription", sipSubsCtxOpUl(m->multiSubsId));
    return uFalse;
  }
  for (SipSubsId &slot : m->subsId) {
    if (slot != subsId) continue;
    slot = 0;
    forgetSender(m, subsId);
    // The count follows the ids still listed; a record left without any is freed, so that
    // neither it nor the dialog's usage outlives its last subscription.
    uint8_t left = 0;
    for (SipSubsId id : m->subsId) left += id != 0 ? 1 : 0;
    m->subsCnt = left;
    Boolean removed = uFalse;
    // removed takes the result of the release, so a failed release reports uFalse although no
    // member is left.
    if (left == 0) removed = sipSubsRemoveMultiSubsCtx(m);
    if (pIsRemoved != nullptr) *pIsRemoved = removed;
    SUBS_END();
    return uTrue;
  }
  if (pIsRemoved != nullptr) *pIsRemoved = uFalse;
  ULOG(LIBPS, MIN, "multiSubsId:0x%lx) subsId(0x%lx) is not listed", sipSubsCtxOpUl(m->multiSubsId),
       sipSubsCtxOpUl(subsId));
  return uFalse;
}
