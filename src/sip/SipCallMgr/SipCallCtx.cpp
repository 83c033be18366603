/*
 * Works on call records in place in the shared call table: they are taken, filled, found again,
 * reported to the mate and freed here. sipCallGetCtx builds an id that names cluster, instance and
 * slot, and sipCallInitCtx then turns the empty record into a call with its first dialog. Because
 * the id names the slot, sipCallFindCtx goes straight there and compares the stored id before it
 * hands out the pointer. An id of 0 marks a record that is no call. Removal lets go of the dialogs
 * first and of the slot last, while sipCallReleaseProtocol ends a call by handing one built
 * message to the state machine.
 */
#include "sip/SipCallMgr/SipCallCtx.h"

#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCallMgr/SipCallBSM.h"
#include "sip/SipCallMgr/SipCallDataMgr.h"
#include "sip/SipCallMgr/SipCallEntity.h"
#include "sip/SipCallMgr/SipCallLog.h"
#include "sip/SipCallMgr/SipCallMsg.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCallMgr/SipCallTimer.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgApi.h"

namespace {

// The common refusals: a null record, a record without call id.
bool usable(const SipCallCtx *c) {
  if (c == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCallCtx");
    return false;
  }
  // freeSlot writes 0 here, so a pointer kept after the removal is refused until the slot is taken
  // again.
  if (c->callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return false;
  }
  return true;
}

// A tag into its 64-byte field, cut to 63 characters.
void copyTag(char *field, const char *tag) {
  // A null tag leaves the field as it is, so a reused entry keeps its old tag unless it was
  // cleared. A tag of 70 characters gives n = 63, and the terminator goes into field[63], the last
  // byte.
  if (tag == nullptr) return;
  size_t n = strnlen(tag, kSipCallTagLen - 1);
  memcpy(field, tag, n);
  field[n] = '\0';
}

// Whether a tag field holds exactly text; a field without terminator matches nothing.
bool tagIs(const char *field, const char *text) {
  size_t n = strnlen(field, kSipCallTagLen);
  // n reaches 64 only when the field has no terminator; strcmp is then skipped, as it would read
  // on past the field.
  return n < kSipCallTagLen && strcmp(field, text) == 0;
}

// Null means either no manager, which is logged here, or a manager whose table is not open, whose
// null mShmUId is passed on without a log line. Callers have to test the result.
CallShmUId *table() {
  SipCallCtxMgr *m = sipCallCtxMgr();
  if (m == nullptr) {
    ULOG(LIBPS, MIN, "the call table is not opened");
    return nullptr;
  }
  return m->mShmUId;
}

// The call usage lets go of a dialog; the dialog goes with its last usage.
SipRtn unbindCall(SipDlgId dlgId) { return sipDlgUnbindUsage(dlgId, sipDlgUsage_Call); }

timeval wallClock() {
  timeval tv = {0, 0};
  bkClockGetTimeOfDay(&tv);
  return tv;
}

}  // namespace

// ---- the record

Boolean sipCallInitCtx(SipCallCtx *pCallCtx, SipCallType callType, SipDlgId dlgId,
                       SipCallState callState, char *toTag, char *fromTag) {
  SIPCALL_BEGIN();
  if (!usable(pCallCtx)) return uFalse;
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  ULOG(LIBPS, INFO, "==================== CALL INIT DATA(callId:%lu) ========================",
       pCallCtx->callId);
  ULOG(LIBPS, INFO, "-callType(%s)", STR_SipCallType(callType));
  ULOG(LIBPS, INFO, "-dlgId(%lu)", dlgId);
  ULOG(LIBPS, INFO, "-callState(%s)", STR_SipCallState(callState));
  pCallCtx->callType = callType;
  pCallCtx->callState = callState;
  // sipCallSetDlgInfo fills entry 0 but does not count it, so the count is set here. Without it
  // the loops over the dialog list would pass over the first dialog.
  pCallCtx->dlgInfo.mDlgCnt = 1;
  sipCallSetDlgInfo(pCallCtx, 0, dlgId, toTag, fromTag);
  // Not forced, so an attempt time already in the record survives; a record fresh from
  // sipCallGetCtx is all zero and gets stamped now.
  sipCallSetTime(pCallCtx, sipCallTimeId_Attempt, uFalse);
  // Later changes of the manager's parameters leave running calls alone.
  SipCallEntity *e = SipCallEntity::sInstance;
  pCallCtx->ccParm = e != nullptr ? e->mCcParm : kSipCallDefaultParm;
  SIPCALL_END();
  return uTrue;
}

// Setting the state the call already has does nothing, not even a log line. The terminating flag
// is only ever set here, so it tells that the call once entered an end state, even if the state is
// changed again later. sipCallInitCtx writes callState directly and does not pass through this
// rule.
void sipCallSetState(SipCallCtx *pCallCtx, SipCallState state) {
  if (!usable(pCallCtx) || pCallCtx->callState == state) return;
  ULOG(LIBPS, DEB1, "callId:%lu) call state changed(%s ---> %s)", pCallCtx->callId,
       STR_SipCallState(pCallCtx->callState), STR_SipCallState(state));
  pCallCtx->callState = state;
  if (state == sipCallState_Rejected || state == sipCallState_Canceled ||
      state == sipCallState_Released) {
    sipCallSetFlag(pCallCtx, sipCallFlag::isTerminating);
  }
}

void sipCallSetTime(SipCallCtx *pCallCtx, SipCallTimeId id, Boolean isForced) {
  if (!usable(pCallCtx)) return;
  // id indexes the time array below, so a value outside Attempt to Release must not get past this
  // point.
  if (id < sipCallTimeId_Attempt || id > sipCallTimeId_Release) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid SipCallTime(%s-%d)", pCallCtx->callId,
         STR_SipCallTimeId(id), static_cast<int>(id));
    return;
  }
  timeval &stamp = pCallCtx->callTime.time[id];
  // Seconds of 0 mean that the stamp was never set. Any isForced value other than uTrue counts as
  // not forced, so a repeated event keeps the time of the first one.
  if (stamp.tv_sec != 0 && isForced != uTrue) return;
  stamp = wallClock();
}

// ---- the dialog list

Boolean sipCalllGetDlgTag(SipCallCtx *pCallCtx, SipDlgId dlgId, char **ppDlgTag) {
  if (!usable(pCallCtx)) return uFalse;
  if (ppDlgTag == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "ppDlgTag");
    return uFalse;
  }
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  // The pointer handed out leads into the record itself, not to a copy: it holds only as long as
  // the call keeps its slot and the entry is not rewritten. An entry whose tag has no terminator
  // is passed over, as the caller will read the result as a string. On failure *ppDlgTag is not
  // written.
  const uint32_t cnt = sipCallDlgCount(pCallCtx);
  for (uint32_t i = 0; i < cnt; ++i) {
    SipCallDlg &d = pCallCtx->dlgInfo.dlgList[i];
    if (d.mDlgId == dlgId && strnlen(d.mTag, kSipCallTagLen) < kSipCallTagLen) {
      *ppDlgTag = d.mTag;
      return uTrue;
    }
  }
  return uFalse;
}

// The first pass counts the entries with this toTag, and fromTag is looked at only when there are
// several. With tags a, b, b and serve tags x, y, z, toTag b gives first = 1 and matches = 2;
// fromTag z then picks entry 2, while a null or unknown fromTag falls back to entry 1. With toTag
// a, entry 0 is returned whatever fromTag says, so a uTrue result does not prove that fromTag
// matched.
Boolean sipCallGetDlgId(SipCallCtx *pCallCtx, char *toTag, char *fromTag, SipDlgId *pDlgId) {
  if (!usable(pCallCtx)) return uFalse;
  if (pDlgId == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pDlgId");
    return uFalse;
  }
  if (toTag == nullptr || toTag[0] == '\0') {
    ULOG(LIBPS, DEB2, "%s is NULL or null value", "toTag");
    return uFalse;
  }
  const uint32_t cnt = sipCallDlgCount(pCallCtx);
  const SipCallDlg *list = pCallCtx->dlgInfo.dlgList;
  int first = -1, matches = 0;
  for (uint32_t i = 0; i < cnt; ++i) {
    // sipCallDetermineDlg zeroes only the dialog id and leaves the tags, so an entry that was let
    // go could still match by its tag; the id test keeps it out.
    if (list[i].mDlgId == 0 || !tagIs(list[i].mTag, toTag)) continue;
    if (first < 0) first = static_cast<int>(i);
    ++matches;
  }
  if (matches == 0) {
    ULOG(LIBPS, DEB1, "sipCallGetDlgId don't find");
    return uFalse;
  }
  if (matches == 1) {
    *pDlgId = list[first].mDlgId;
    ULOG(LIBPS, DEB1, "sipCallGetDlgId[%lu] match_cnt 1", *pDlgId);
    return uTrue;
  }
  if (fromTag == nullptr) {
    *pDlgId = list[first].mDlgId;
    ULOG(LIBPS, DEB1,
         "sipCallGetDlgId[%lu] match_cnt > 1, but fromTag is null. So use default matchIdx[%d]",
         *pDlgId, first);
    return uTrue;
  }
  // Entries before first did not match toTag in the first pass, so the search can start there.
  for (uint32_t i = static_cast<uint32_t>(first); i < cnt; ++i) {
    if (list[i].mDlgId != 0 && tagIs(list[i].mTag, toTag) && tagIs(list[i].mServeTag, fromTag)) {
      *pDlgId = list[i].mDlgId;
      ULOG(LIBPS, DEB1, "sipCallGetDlgId[%lu] match_cnt > 1, matchIdx = %d", *pDlgId,
           static_cast<int>(i));
      return uTrue;
    }
  }
  *pDlgId = list[first].mDlgId;
  ULOG(LIBPS, DEB1,
       "sipCallGetDlgId[%lu] match_cnt > 1, but fromTag don't match. So use default matchIdx[%d]",
       *pDlgId, first);
  return uTrue;
}

// Free entries hold dialog id 0, so one loop serves both uses: dlgId 0 finds the first free entry,
// any other value finds that dialog. After sipCallInitCtx the first take gives index 1 and raises
// mDlgCnt from 1 to 2. The entry stays free until sipCallSetDlgInfo writes an id into it, so fill
// it before the next take, or the same index is given out and counted again.
Boolean sipCallGetDlgIdx(SipCallCtx *pCallCtx, unsigned char *pDlgIdx, SipDlgId dlgId) {
  if (!usable(pCallCtx)) return uFalse;
  if (pDlgIdx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pDlgIdx");
    return uFalse;
  }
  SipCallDlgInfo &info = pCallCtx->dlgInfo;
  if (dlgId == 0 && info.mDlgCnt >= kSipCallMaxDlg) return uFalse;  // never past five takes
  for (unsigned char i = 0; i < kSipCallMaxDlg; ++i) {
    if (info.dlgList[i].mDlgId != dlgId) continue;
    *pDlgIdx = i;
    if (dlgId == 0) ++info.mDlgCnt;
    return uTrue;
  }
  return uFalse;
}

// Writes the entry but leaves mDlgCnt alone; the count was raised when sipCallGetDlgIdx gave out
// the index. A null tag keeps what the entry held before.
Boolean sipCallSetDlgInfo(SipCallCtx *pCallCtx, unsigned char dlgIdx, SipDlgId dlgId, char *toTag,
                          char *fromTag) {
  if (!usable(pCallCtx)) return uFalse;
  if (dlgId == 0) {
    ULOG(LIBPS, MIN, "SipDlgId is invalid");
    return uFalse;
  }
  if (dlgIdx >= kSipCallMaxDlg) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgIdx(%u)", pCallCtx->callId, dlgIdx);
    return uFalse;
  }
  SipCallDlg &d = pCallCtx->dlgInfo.dlgList[dlgIdx];
  d.mDlgId = dlgId;
  copyTag(d.mTag, toTag);
  copyTag(d.mServeTag, fromTag);
  return uTrue;
}

// Zeroing the id makes the entry free for sipCallGetDlgIdx. The call usage is not unbound and
// mDlgCnt is not lowered, so the caller must have dealt with the dialog itself beforehand.
Boolean sipCallClrDlgInfo(SipCallCtx *pCallCtx, unsigned char dlgIdx) {
  if (!usable(pCallCtx)) return uFalse;
  if (dlgIdx >= kSipCallMaxDlg) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgIdx(%u)", pCallCtx->callId, dlgIdx);
    return uFalse;
  }
  memset(&pCallCtx->dlgInfo.dlgList[dlgIdx], 0, sizeof(SipCallDlg));
  return uTrue;
}

Boolean sipCallDetermineDlg(SipCallCtx *pCallCtx, unsigned char dlgIdx) {
  SIPCALL_BEGIN();
  if (!usable(pCallCtx)) return uFalse;
  if (dlgIdx >= kSipCallMaxDlg) {
    ULOG(LIBPS, MIN, "callId:0x%lx) invalid dlgIdx(%u)", pCallCtx->callId, dlgIdx);
    return uFalse;
  }
  const uint32_t cnt = sipCallDlgCount(pCallCtx);
  for (uint32_t i = 0; i < cnt; ++i) {
    SipCallDlg &d = pCallCtx->dlgInfo.dlgList[i];
    if (i == dlgIdx || d.mDlgId == 0) continue;
    SipRtn rc = unbindCall(d.mDlgId);
    // A failed unbind is logged and the entry is emptied all the same, so one bad dialog does not
    // keep the others from being let go, and no second attempt follows from this list.
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)", STR_SipRtn(rc), d.mDlgId);
    } else {
      ULOG(LIBPS, INFO, "OK sipDlgUnbindUsage(dlgId:0x%lx)", d.mDlgId);
    }
    d.mDlgId = 0;
  }
  // mDlgCnt stays as it was, because the survivor is not moved: with three dialogs and dlgIdx 2 it
  // remains in entry 2, and a count of 1 would hide it from every loop over the list.
  pCallCtx->dlgInfo.mDetDlgIdx = dlgIdx;
  ULOG(LIBPS, DEB0, "callId:0x%lx) dlgId(0x%lx) is determined", pCallCtx->callId,
       pCallCtx->dlgInfo.dlgList[dlgIdx].mDlgId);
  SIPCALL_END();
  return uTrue;
}

// ---- the release cause

void sipCallSetRelCause(SipCallCtx *pCallCtx, SipCallRelLoc loc, SipCallRelCause cause) {
  if (!usable(pCallCtx)) return;
  // Unknown means nothing recorded yet. Cause and location are written together or not at all, so
  // the pair always comes from the same caller; recording Unknown itself leaves the place open for
  // a later cause.
  if (pCallCtx->relCause != sipCallRelCause_Unknown) {
    ULOG(LIBPS, INFO, "callId:0x%lx) already set(relCause:%s relLoc:%s)", pCallCtx->callId,
         STR_SipCallRelCause(pCallCtx->relCause), STR_SipCallRelLoc(pCallCtx->relLoc));
    return;
  }
  pCallCtx->relLoc = loc;
  pCallCtx->relCause = cause;
  ULOG(LIBPS, INFO, "callId:0x%lx) relCause:%s relLoc:%s", pCallCtx->callId,
       STR_SipCallRelCause(cause), STR_SipCallRelLoc(loc));
}

// ---- slots

Boolean sipCallGetCtx(unsigned char clustId, unsigned char instId, SipCallCtx **ppCallCtx) {
  SIPCALL_BEGIN();
  if (ppCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "ppCallCtx");
    return uFalse;
  }
  CallShmUId *tbl = table();
  if (tbl == nullptr) return uFalse;
  int32_t uid = 0;
  SipCallCtx *c = nullptr;
  if (tbl->mPreSet(clustId, &uid, &c, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL CALL_CTX_UID->mPreSet err(%s)", errorData.string);
    return uFalse;
  }
  ULOG(LIBPS, DEB3, "CALL_CTX_UID->mGetHoldEleNum(%d) = %d", clustId,
       static_cast<int>(tbl->mGetHoldEleNum(clustId)));
  // The slot may still hold the bytes of an earlier call. Wiping has to come before the ids are
  // written, and it also gives the zero stamps, dialog ids and flags that the other operations
  // take as unset.
  memset(static_cast<void *>(c), 0, sizeof(*c));
  c->clustId = clustId;
  c->instId = instId;
  // The uid goes into the id because finding, syncing and freeing take the slot from there and not
  // from the pointer.
  c->callId = sipCallMakeId(clustId, instId, static_cast<uint64_t>(wallClock().tv_sec),
                            static_cast<uint32_t>(uid));
  ULOG(LIBPS, DEB1, "callId:0x%lx) new SipCallCtx created.(clustId:%d instId:%d uid:%d)", c->callId,
       clustId, instId, uid);
  *ppCallCtx = c;
  SIPCALL_END();
  return uTrue;
}

// Takes a complete record from the caller, where sipCallGetCtx makes an empty one. The slot number
// is widened to 64 bits before it is compared, so that uid -1 cannot equal slot 4294967295.
Boolean sipCallSetCtx(unsigned char clustId, int uid, SipCallCtx *pCallCtx) {
  SIPCALL_BEGIN();
  if (!usable(pCallCtx)) return uFalse;
  // A record under another cluster or slot than its id names could never be found, and its
  // removal would free the slot its id names.
  if (sipCallIdClust(pCallCtx->callId) != clustId || pCallCtx->clustId != clustId ||
      static_cast<int64_t>(sipCallIdSlot(pCallCtx->callId)) != uid) {
    ULOG(LIBPS, MIN, "callId:0x%lx) does not name clustId:%d uid:%d", pCallCtx->callId, clustId,
         uid);
    return uFalse;
  }
  CallShmUId *tbl = table();
  if (tbl == nullptr) return uFalse;
  if (tbl->mISet(clustId, uid, pCallCtx, nullptr, uFalse) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL CALL_CTX_UID->mISet(clustId:%d uid:%d callId:0x%lx) err(%s)", clustId,
         uid, pCallCtx->callId, errorData.string);
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "callId:0x%lx) new SipCallCtx set.(clustId:%d uid:%d)", pCallCtx->callId,
       clustId, uid);
  SIPCALL_END();
  return uTrue;
}

Boolean sipCallFindCtx(SipCallId callId, SipCallCtx **ppCallCtx) {
  if (callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return uFalse;
  }
  if (ppCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "ppCallCtx");
    return uFalse;
  }
  // Cluster and slot are read out of the id, so no search through the table is needed.
  const uint8_t clust = sipCallIdClust(callId);
  const uint32_t uid = sipCallIdSlot(callId);
  ULOG(LIBPS, DEB1, "callId:0x%lx) sipCallFindCtx::clustId(%d) instId(%d) uid(%d)", callId, clust,
       sipCallIdInst(callId), static_cast<int>(uid));
  CallShmUId *tbl = table();
  SipCallCtx *c = nullptr;
  if (tbl == nullptr || tbl->mFind(clust, static_cast<int32_t>(uid), &c, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL CALL_CTX_UID->mFind", callId);
    return uFalse;
  }
  // The slot may have been freed and taken by another call since the caller noted the id. Without
  // this comparison an outdated id would lead to the wrong call. *ppCallCtx is written only after
  // it has passed.
  if (c->callId != callId) {
    ULOG(LIBPS, MIN, "callId:0x%lx) differenct callId(0x%lx VS 0x%lx)", callId, callId, c->callId);
    return uFalse;
  }
  *ppCallCtx = c;
  return uTrue;
}

namespace {

// Frees the slot the id names. The id is cleared first: once the slot is free another process
// may take it at once, and its new id must not be overwritten.
bool freeSlot(SipCallCtx *c) {
  CallShmUId *tbl = table();
  // The id is saved before it is cleared, since it names the slot to reset. If the reset fails it
  // is put back, so the record can still be found and removed again.
  const SipCallId id = c->callId;
  if (tbl == nullptr) return false;
  c->callId = 0;
  if (tbl->mReset(sipCallIdClust(id), static_cast<int32_t>(sipCallIdSlot(id))) != uTrue) {
    c->callId = id;
    return false;
  }
  return true;
}

}  // namespace

// Adds up the waiting requests of the dialogs in the list: two dialogs with 1 and 2 waiting give
// 3. Emptied entries and dialogs whose query fails add nothing, so 0 can also mean that no dialog
// could be asked. The second loop bound keeps a count beyond the list's size from reading past it.
uint32_t sipCallCountOwed(const SipCallCtx *pCallCtx) {
  uint32_t owed = 0;
  if (pCallCtx == nullptr) return 0;
  for (uint32_t i = 0; i < pCallCtx->dlgInfo.mDlgCnt && i < kSipCallMaxDlg; ++i) {
    const SipDlgId d = pCallCtx->dlgInfo.dlgList[i].mDlgId;
    uint32_t k = 0;
    if (d != 0 && sipDlgCountAwaiting(d, &k) == sipRtn_OK) owed += k;
  }
  return owed;
}

// Timers and dialogs are dealt with while the record is still ours; after freeSlot another process
// may own it, so nothing may touch it then, and the log lines use the saved id. If freeing the
// slot fails, the timers and dialogs are already gone but the id is restored: a second attempt
// skips the emptied entries and tries the slot again.
Boolean sipCallRemoveCtx(SipCallCtx *pCallCtx, Boolean stopTimer) {
  SIPCALL_BEGIN();
  if (!usable(pCallCtx)) return uFalse;
  const SipCallId id = pCallCtx->callId;
  ULOG(LIBPS, DEB1, "callId:0x%lx) sipCallRemoveCtx::clustId(%d) instId(%d) uid(%d)", id,
       sipCallIdClust(id), sipCallIdInst(id), static_cast<int>(sipCallIdSlot(id)));
  if (stopTimer == uTrue) sipCallCancelTimer(pCallCtx, sipCallTimerId_Max);
  const uint32_t cnt = sipCallDlgCount(pCallCtx);
  for (uint32_t i = 0; i < cnt; ++i) {
    SipCallDlg &d = pCallCtx->dlgInfo.dlgList[i];
    if (d.mDlgId == 0) continue;
    SipRtn rc = unbindCall(d.mDlgId);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipDlgUnbindUsage(rtn:%s dlgId:0x%lx)", id,
           STR_SipRtn(rc), d.mDlgId);
    } else {
      ULOG(LIBPS, INFO, "callId:0x%lx) OK sipDlgUnbindUsage(dlgId:0x%lx)", id, d.mDlgId);
    }
    d.mDlgId = 0;
  }
  if (!freeSlot(pCallCtx)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL CALL_CTX_UID->mReset err(%s)", id, errorData.string);
    return uFalse;
  }
  SIPCALL_END();
  return uTrue;
}

// The lookup also guards the slot: an id whose call is gone ends in uFalse and does not remove the
// call that has taken its place.
Boolean sipCallRemoveCtx(SipCallId callId, Boolean stopTimer) {
  if (callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return uFalse;
  }
  SipCallCtx *c = nullptr;
  if (sipCallFindCtx(callId, &c) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallFindCtx", callId);
    return uFalse;
  }
  return sipCallRemoveCtx(c, stopTimer);
}

// The dialogs keep their call usage, since the list is not even looked at. Use it only where the
// usages are dropped elsewhere or meant to stay.
Boolean sipCallRemoveCtxNoDlgUnbind(SipCallCtx *pCallCtx, Boolean stopTimer) {
  SIPCALL_BEGIN();
  if (!usable(pCallCtx)) return uFalse;
  const SipCallId id = pCallCtx->callId;
  ULOG(LIBPS, DEB1, "callId:0x%lx) sipCallRemoveCtxNoDlgUnbind::clustId(%d) instId(%d) uid(%d)", id,
       sipCallIdClust(id), sipCallIdInst(id), static_cast<int>(sipCallIdSlot(id)));
  if (stopTimer == uTrue) sipCallCancelTimer(pCallCtx, sipCallTimerId_Max);
  if (!freeSlot(pCallCtx)) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL CALL_CTX_UID->mReset", id);
    return uFalse;
  }
  SIPCALL_END();
  return uTrue;
}

// mSync gets only cluster and slot, never the pointer. Changes must therefore be made in the
// table's own record; those in a private copy would not be reported.
Boolean sipCallSyncCtx(SipCallCtx *pCallCtx) {
  if (!usable(pCallCtx)) return uFalse;
  const SipCallId id = pCallCtx->callId;
  CallShmUId *tbl = table();
  if (tbl == nullptr ||
      tbl->mSync(sipCallIdClust(id), static_cast<int32_t>(sipCallIdSlot(id))) != uTrue) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL CALL_CTX_UID->mSync(clustId:%u uid:%u)", id,
         sipCallIdClust(id), sipCallIdSlot(id));
    return uFalse;
  }
  return uTrue;
}

// ---- release

Boolean sipCallReleaseProtocol(SipCallCtx *pCallCtx) {
  SIPCALL_BEGIN();
  if (pCallCtx == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCallCtx");
    return uFalse;
  }
  if (pCallCtx->callId == 0) {
    ULOG(LIBPS, MIN, "SipCallId is invalid");
    return uFalse;
  }
  const SipCallId id = pCallCtx->callId;
  SipMsgId msgId = 0;
  uint32_t evtId = 0;
  // An unanswered INVITE is ended by the side that sent it with CANCEL, by the other side with a
  // final response, here 500; an established call takes BYE from either side. Each case sets the
  // command that goes with its message.
  switch (pCallCtx->callState) {
    case sipCallState_Trying:
    case sipCallState_Proceeding:
    case sipCallState_Early:
      if (pCallCtx->callType == sipCallType_Orig) {
        if (sipCallMsgMakeRequest(pCallCtx, sipMethod_CANCEL, &msgId) != uTrue) {
          ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallMsgMakeRequest(method:%s)", id,
               STR_SipMethod(sipMethod_CANCEL, uFalse));
          return uFalse;
        }
        evtId = sipCallCmdEvt_Cancel;
      } else {
        if (sipCallMsgMakeResponse(pCallCtx, sipMethod_INVITE, 500, &msgId) != uTrue) {
          ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallMsgMakeResponse(method:%s rspCode:%d)", id,
               STR_SipMethod(sipMethod_INVITE, uFalse), 500);
          return uFalse;
        }
        evtId = sipCallCmdEvt_Reject;
      }
      break;
    case sipCallState_Confirmed:
      // A missing ACK is only logged; the BYE is built either way.
      if (!sipCallHasFlag(pCallCtx, sipCallFlag::isAck2InitialINVITE)) {
        ULOG(LIBPS, MIN, "callId:0x0%lx) ACK to the initial INVITE NOT recevied or sent", id);
      }
      if (sipCallMsgMakeRequest(pCallCtx, sipMethod_BYE, &msgId) != uTrue) {
        ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipCallMsgMakeRequest(method:%s)", id,
             STR_SipMethod(sipMethod_BYE, uFalse));
        return uFalse;
      }
      evtId = sipCallCmdEvt_Release;
      break;
    // Rejected, Canceled and Released end up here, so releasing an ended call sends nothing and
    // returns uFalse.
    default:
      ULOG(LIBPS, MIN, "callId:0x%lx) nothing to do that release this call(callState:%s)", id,
           STR_SipCallState(pCallCtx->callState));
      return uFalse;
  }
  SipCallBsmEvt evt;
  memset(&evt, 0, sizeof(evt));
  // Method and response code are read back from the built message, so the event cannot disagree
  // with what it carries.
  if (sipMsgGetType(msgId, &evt.method, &evt.rspCls, &evt.rspCode) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "callId:0x%lx) FAIL sipMsgGetType(msgId:0x%lx)", id, msgId);
    sipMsgDelete(msgId);  // the message is ours until the machine takes it
    return uFalse;
  }
  evt.evtId = evtId;
  evt.msgId = msgId;
  evt.rslt = sipRtn_OK;
  // The event lives on this stack frame, so the machine may use it only during the call. The
  // record is not touched afterwards, as the machine may have changed it. uTrue means that the
  // command was handed over, not that the call has ended.
  sipCallBSM(&evt, pCallCtx);
  SIPCALL_END();
  return uTrue;
}
