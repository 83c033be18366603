// The application's commands and queries on bindings.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipRegCore/SipRegBSM.h"
#include "sip/SipRegCore/SipRegBind.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipRegCore/SipRegEntity.h"
#include "sip/SipRegCore/SipRegInit.h"
#include "sip/SipRegCore/SipRegRsp.h"
#include "sip/SipRegCore/SipRegStr.h"
#include "sip/SipRegCore/SipRegTimer.h"
#include "sip/SipRegCore/SipRegUtil.h"

namespace {

// The array size is deduced from the field, so a field filled to its last byte without a
// terminator gives N instead of reading on. The int result suits the precision argument of "%.*s".
template <size_t N>
int lenOf(const char (&field)[N]) {
  return static_cast<int>(strnlen(field, N));
}

// A field of the segment into a zeroed field of the caller, cut to leave room for the zero: the
// bytes snprintf("%.*s") wrote, without the formatting (read on every REGISTER).
template <size_t D, size_t S>
void copyField(char (&dst)[D], const char (&src)[S]) {
  // Both ends are bounded: a 12 character text from a 16 byte field into an 8 byte one gives n =
  // 12, cut to 7, with the terminator at dst[7]. Bytes after the terminator are not written, which
  // is why the caller zeroes the field first.
  size_t n = strnlen(src, S);
  if (n > D - 1) n = D - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// True means the argument is unusable, so callers return at once when it holds. The name is only
// for the log.
bool nullArg(const void *p, const char *name) {
  if (p != nullptr) return false;
  ULOG(LIBPS, DEB2, "%s is NULL", name);
  return true;
}

// The null test has to come first, as the second half reads the first character.
bool emptyText(const char *p, const char *name) {
  if (p != nullptr && p[0] != '\0') return false;
  ULOG(LIBPS, DEB2, "%s is NULL or null value", name);
  return true;
}

// The shared checks: a valid id whose binding exists (and, with mine, was made here).
SipRtn findBinding(SipRegBindId bindId, SipRegBindCtx **pp, bool mine) {
  // Without a registrar the caller gets the same code as for an unknown binding, but no log line.
  // The output pointer is written only when all checks have passed.
  if (SipRegEntity::sInstance == nullptr) return sipRtn_NotExist;
  SipRegBindCtx *b = nullptr;
  if (sipRegFindBindCtx(bindId, &b) != uTrue || b == nullptr) {
    ULOG(LIBPS, MIN, "FAIL sipRegFindBindCtx(bindId:0x%lx)", static_cast<unsigned long>(bindId));
    return sipRtn_NotExist;
  }
  // The instance number is part of the id itself. The state machine commands and
  // sipRegSetAssocUriList ask for this check; the other functions pass false and also work on a
  // binding made by another instance.
  if (mine && sipRegBindIdInst(bindId) != SipRegEntity::sInstance->mInstId) {
    ULOG(LIBPS, MAJ, "bindId:0x%lx) INSTANCE ID mismatched(binding:%u VS block:%u)",
         static_cast<unsigned long>(bindId), sipRegBindIdInst(bindId),
         SipRegEntity::sInstance->mInstId);
    return sipRtn_Unexpected;
  }
  *pp = b;
  return sipRtn_OK;
}

// Zero never names a binding: the lists of the key records use it for an empty slot.
bool badId(SipRegBindId bindId) {
  if (bindId != 0) return false;
  ULOG(LIBPS, MIN, "SipRegBindId is invalid");
  return true;
}

// Common path of accept, reject, respond and request for authentication. The event lives on this
// stack frame and the outcome comes back in evt.rslt, so the machine has to fill it before it
// returns. It is preset to sipRtn_OK, which is therefore the answer when the machine leaves it
// alone.
SipRtn runCmd(SipRegBindId bindId, uint32_t evtId, uint16_t rspCode, SipMsgId msgId) {
  if (badId(bindId)) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, true);
  if (rc != sipRtn_OK) return rc;
  SipRegEvt evt;
  memset(&evt, 0, sizeof(evt));
  evt.evtId = evtId;
  evt.msgId = msgId;
  evt.rspCode = rspCode;
  evt.rslt = sipRtn_OK;
  sipRegBindBSM(&evt, b);
  return evt.rslt;
}

// A prepared response to REGISTER whose code passes ok.
template <typename Ok>
bool preparedIs(SipMsgId msgId, Ok ok) {
  SipMethod method;
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  // method is not initialised, so it may be read only after this call has succeeded.
  if (sipMsgGetType(msgId, &method, &cls, &code) != sipRtn_OK) return false;
  return cls != sipRspCls_none && method == sipMethod_REGISTER && ok(code);
}

// The canonical forms of a list's URIs; false when one cannot be made.
// The identity keys of a list's URIs; written, when given, their canonical forms as written
// (the keys a process of an earlier release entered).
bool canonicalList(const SipRegAssocUriList &l, uint32_t cnt, char (*out)[kSipRegKeyLen],
                   char (*written)[kSipRegKeyLen] = nullptr) {
  // The caller must keep cnt within the rows of out and written; sipRegSetAssocUriList checks the
  // new count and clamps the old one for this. One URI that cannot be converted fails the whole
  // list and leaves the output partly filled.
  for (uint32_t i = 0; i < cnt; ++i) {
    out[i][0] = '\0';
    char uri[kSipRegKeyLen];
    // A list entry may fill its field without a terminator, so it is copied into a terminated
    // buffer before the encoder sees it.
    snprintf(uri, sizeof(uri), "%.*s", lenOf(l.mAssocUriList[i]), l.mAssocUriList[i]);
    unsigned int used = 0;
    if (sipMsgEncodeSipUri2IdKey(uri, out[i], kSipRegKeyLen, &used) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "FAIL sipMsgEncodeSipUri2IdKey(uri:%s)", uri);
      return false;
    }
    // Ends the key at the length the encoder reported, or at the last byte of the row when that
    // length reaches kSipRegKeyLen.
    out[i][used < kSipRegKeyLen ? used : kSipRegKeyLen - 1] = '\0';
    if (written != nullptr && sipRegUtilMakeCanonicalUri(uri, written[i], kSipRegKeyLen) != uTrue)
      return false;
  }
  return true;
}

// A plain byte comparison is enough because both sides are already identity keys; raw URIs must
// not be passed. An empty list gives false.
bool inList(const char *key, char (*list)[kSipRegKeyLen], uint32_t cnt) {
  for (uint32_t i = 0; i < cnt; ++i) {
    if (strcmp(key, list[i]) == 0) return true;
  }
  return false;
}

}  // namespace

// The three handler setters share these rules: null is refused, so a handler can be replaced but
// not taken away, and the registrar must exist before one can be set.
SipRtn sipRegSetTraceFn(SipRegTraceFn regTraceFn) {
  if (nullArg(reinterpret_cast<const void *>(regTraceFn), "regTraceFn")) return sipRtn_BadArg;
  if (SipRegEntity::sInstance == nullptr) return sipRtn_NotExist;
  SipRegEntity::sInstance->mRegTrcHandler = regTraceFn;
  return sipRtn_OK;
}

SipRtn sipRegSetCtxRemoveFn(SipRegCtxRemoveFn regCtxRemoveFn) {
  if (nullArg(reinterpret_cast<const void *>(regCtxRemoveFn), "regCtxRemoveFn")) {
    return sipRtn_BadArg;
  }
  if (SipRegEntity::sInstance == nullptr) return sipRtn_NotExist;
  SipRegEntity::sInstance->mRegCtxRemoveHandler = regCtxRemoveFn;
  return sipRtn_OK;
}

SipRtn sipRegSetOverloadFn(SipRegOverloadFn regOverloadFn) {
  if (nullArg(reinterpret_cast<const void *>(regOverloadFn), "regOverloadFn")) {
    return sipRtn_BadArg;
  }
  if (SipRegEntity::sInstance == nullptr) return sipRtn_NotExist;
  SipRegEntity::sInstance->mOverloadHandler = regOverloadFn;
  return sipRtn_OK;
}

// Sends no event to the state machine and so, unlike accepting or rejecting, does not ask that
// this instance made the binding.
SipRtn sipRegMakeRsp(SipRegBindId bindId, uint16_t rspCode, SipMsgId *pMsgId) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pMsgId, "pMsgId")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  return sipRegMakeResponse(b, rspCode, pMsgId) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}

// A msgId of 0 means no prepared response, and rspCode then goes to the machine unchecked here. A
// prepared one must be a 2xx to REGISTER: 200 passes, 302 gives sipRtn_InvalidMsg. This is tested
// before the id, so a bad message hides a bad id.
SipRtn sipRegAcceptBinding(SipRegBindId bindId, uint16_t rspCode, SipMsgId msgId) {
  if (msgId != 0 && !preparedIs(msgId, [](unsigned short c) { return c >= 200 && c < 300; })) {
    return sipRtn_InvalidMsg;
  }
  return runCmd(bindId, sipRegCmdEvt_AcceptBinding, rspCode, msgId);
}

// Counterpart of sipRegAcceptBinding: a prepared response must have a code of 300 or more, so 302,
// 403 and 503 pass while 1xx and 2xx are refused.
SipRtn sipRegRejectBinding(SipRegBindId bindId, uint16_t rspCode, SipMsgId msgId) {
  if (msgId != 0 && !preparedIs(msgId, [](unsigned short c) { return c >= 300; })) {
    return sipRtn_InvalidMsg;
  }
  return runCmd(bindId, sipRegCmdEvt_RejectBinding, rspCode, msgId);
}

// The message is not examined here: its code and method reach the state machine as the caller gave
// them.
SipRtn sipRegRespond(SipRegBindId bindId, uint16_t rspCode, SipMsgId msgId) {
  return runCmd(bindId, sipRegCmdEvt_Respond, rspCode, msgId);
}

// The code is fixed at 401, so the caller supplies only the message.
SipRtn sipRegReqAuth(SipRegBindId bindId, SipMsgId msgId) {
  return runCmd(bindId, sipRegCmdEvt_ReqAuth, 401, msgId);
}

// Works on the record directly without an event, so the state machine has no say and the binding's
// state does not matter here.
SipRtn sipRegRemoveBinding(SipRegBindId bindId) {
  if (badId(bindId)) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  if (sipRegRemoveBindCtx(b, uTrue) != uTrue) {
    ULOG(LIBPS, MIN, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", static_cast<unsigned long>(bindId));
    return sipRtn_DbErr;
  }
  return sipRtn_OK;
}

// Only marks the binding: no removal is asked for, which is left to sipRegRemoveBinding.
// Cancelling all timers keeps a pending one from acting on it later. From then on
// sipRegAdjustExpiresTime and sipRegSetAssocUriList answer sipRtn_BadState.
SipRtn sipRegSetDeregBinding(SipRegBindId bindId) {
  if (badId(bindId)) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  b->bindState = sipRegBindState_Deregistered;
  sipRegCancelTimer(b, sipRegTimerId_all);
  return sipRtn_OK;
}

SipRtn sipRegAdjustExpiresTime(SipRegBindId bindId, uint32_t remainSec) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (remainSec == 0) {
    ULOG(LIBPS, DEB2, "%s is zero", "remainSec");
    return sipRtn_BadArg;
  }
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  // Only a registered binding has a lifetime to move; in other states neither the timer nor the
  // expiry time is touched.
  if (b->bindState != sipRegBindState_Registered) {
    ULOG(LIBPS, MIN, "bindId:0x%lx) invalid binding state(%s)", static_cast<unsigned long>(bindId),
         STR_SipRegBindState(b->bindState));
    return sipRtn_BadState;
  }
  // The old timer goes first, so that the former expiry cannot fire beside the new one.
  sipRegCancelTimer(b, sipRegTimerId_refresh_await);
  timeval now;
  bkClockGetTimeOfDay(&now);
  // The stored time and the timer must describe the same moment: at clock second 1000 with
  // remainSec 600, expireTime becomes 1600 and the timer is set for 600 seconds. The expires field
  // is not updated here, so sipRegGetBindingInfo can show a new mExpireTime beside the earlier
  // mExpires.
  b->timeInfo.expireTime.tv_sec = now.tv_sec + static_cast<time_t>(remainSec);
  b->timeInfo.expireTime.tv_usec = now.tv_usec;
  sipRegSetTimer(b, sipRegTimerId_refresh_await, remainSec);
  return sipRtn_OK;
}

SipRtn sipRegSetAuth(SipRegBindId bindId, SipAuthInfo *pAuthInfo, int32_t nNumItem,
                     int32_t nNumberAuthItem) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pAuthInfo, "pAuthInfo")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  // Checked after the lookup, so an unknown binding is reported before an empty mPrid is.
  if (emptyText(pAuthInfo->mPrid, "pAuthInfo->mPrid")) return sipRtn_InvalParam;
  return sipRegSetAuthBindCtx(b, pAuthInfo, nNumItem, nNumberAuthItem) == uTrue ? sipRtn_OK
                                                                                : sipRtn_InvalParam;
}

// Steps to the next authentication vector of the binding. sipRtn_OK means that another one is now
// current; sipRtn_InternalErr is also the normal answer when none is left. With three vectors and
// index 0, two calls succeed (index 1, then 2) and the third fails.
SipRtn sipRegCheckMultiAuth(SipRegBindId bindId) {
  if (badId(bindId)) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  SipMultiAuthInfo &m = b->multiAuthInfo;
  // A count above the array size is taken as 0, so the index can never be moved past the array on
  // the strength of a bad record.
  const int num = m.mAuthItemNum <= static_cast<int8_t>(kSipRegMaxAuthItem) ? m.mAuthItemNum : 0;
  if (num > 1 && m.mCurrAuthItem >= 0 && m.mCurrAuthItem + 1 < num) {
    ++m.mCurrAuthItem;
    ULOG(LIBPS, DEB3, "<%s> : set authentication vector : num[%d/%d]", __func__,
         m.mCurrAuthItem + 1, num);
    return sipRtn_OK;
  }
  return sipRtn_InternalErr;
}

// sipRtn_OK means that a record was found for prid, not that every binding went: a binding that is
// missing or cannot be removed is logged and the loop goes on.
SipRtn sipRegRemoveBindingByPrid(const char *prid, uint8_t clustId) {
  if (emptyText(prid, "prid")) return sipRtn_BadArg;
  SipRegPrid2Bind *rec = nullptr;
  if (sipRegGetPrid2Bind(prid, clustId, &rec) != uTrue || rec == nullptr) return sipRtn_NotExist;
  SipRegBindId ids[kSipRegMaxBindPerKey];
  // Works from a copy of the ids, because removals change the list in the record while the loop is
  // walking it.
  memcpy(ids, rec->mBindList, sizeof(ids));
  for (SipRegBindId id : ids) {
    // Each removal changes the record: read it again.
    if (sipRegGetPrid2Bind(prid, clustId, &rec) != uTrue || rec == nullptr || rec->mBindCnt == 0)
      break;
    if (id == 0) continue;
    SipRegBindCtx *b = nullptr;
    if (sipRegFindBindCtx(id, &b) != uTrue || b == nullptr) {
      ULOG(LIBPS, MIN, "FAIL sipRegFindBindCtx(bindId:0x%lx)", static_cast<unsigned long>(id));
      continue;
    }
    if (sipRegRemoveBindCtx(b, uTrue) != uTrue) {
      ULOG(LIBPS, MIN, "FAIL sipRegRemoveBindCtx(bindId:0x%lx)", static_cast<unsigned long>(id));
    }
  }
  return sipRtn_OK;
}

SipRtn sipRegSetAssocUriList(SipRegBindId bindId, SipRegAssocUriList *pList) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pList, "pList")) return sipRtn_BadArg;
  // The record holds ten URIs: a larger count or index would be read past them later.
  if (pList->mAssocUriCnt > kSipRegMaxAssocUri || pList->mDefaultAorIdx >= kSipRegMaxAssocUri) {
    ULOG(LIBPS, MIN, "invalid associated URI list(cnt:%u defaultIdx:%u)", pList->mAssocUriCnt,
         pList->mDefaultAorIdx);
    return sipRtn_InvalParam;
  }
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, true);
  if (rc != sipRtn_OK) return rc;
  const unsigned long id = static_cast<unsigned long>(bindId);
  // The state decides how much is done. Before registration completes the list is merely stored;
  // once registered, the keys that lead to this binding have to follow the change as well.
  switch (b->bindState) {
    case sipRegBindState_Registering:
    case sipRegBindState_Authenticated:
      b->assocUriList = *pList;
      return sipRtn_OK;
    case sipRegBindState_Registered:
      break;
    default:
      ULOG(LIBPS, MIN, "bindId:0x%lx) invalid binding state(%s) aor(%.*s)", id,
           STR_SipRegBindState(b->bindState), lenOf(b->aor), b->aor);
      return sipRtn_BadState;
  }
  const SipRegAssocUriList &cur = b->assocUriList;
  const uint32_t newCnt = pList->mAssocUriCnt;
  // The stored count is clamped as well, because it bounds every loop over the old list: with room
  // for ten URIs, a stored 12 is treated as 10.
  const uint32_t curCnt =
      cur.mAssocUriCnt <= kSipRegMaxAssocUri ? cur.mAssocUriCnt : kSipRegMaxAssocUri;
  char newCan[kSipRegMaxAssocUri][kSipRegKeyLen];
  char curCan[kSipRegMaxAssocUri][kSipRegKeyLen], curWritten[kSipRegMaxAssocUri][kSipRegKeyLen];
  // All keys are made before anything is changed, so a URI that cannot be converted leaves both
  // the binding and its keys as they were.
  if (!canonicalList(*pList, newCnt, newCan) ||
      !canonicalList(cur, curCnt, curCan, curWritten)) {
    return sipRtn_InternalErr;
  }
  std::string delText, addText;
  bool del[kSipRegMaxAssocUri] = {};
  int delCnt = 0, addCnt = 0;
  // Finds the old URIs that the new list lacks, comparing keys rather than spelling. With old A, B
  // and new B, C only del[0] is set, so A loses its key while B keeps its own.
  for (uint32_t i = 0; i < curCnt; ++i) {
    if (inList(curCan[i], newCan, newCnt)) continue;
    del[i] = true;
    ++delCnt;
    if (!delText.empty()) delText += ", ";
    delText +=
        std::string(cur.mAssocUriList[i], lenOf(cur.mAssocUriList[i])) + "(" + curCan[i] + ")";
  }
  // This difference serves the log line only; the insert loop further down goes through the whole
  // new list.
  for (uint32_t i = 0; i < newCnt; ++i) {
    if (inList(newCan[i], curCan, curCnt)) continue;
    ++addCnt;
    if (!addText.empty()) addText += ", ";
    addText += std::string(newCan[i]) + "(" +
               std::string(pList->mAssocUriList[i], lenOf(pList->mAssocUriList[i])) + ")";
  }
  if (delCnt > 0) {
    ULOG(LIBPS, INFO, "bindId:0x%lx toDelIdxInOldListCnt(%d) toDelIdxInOldList(%s)", id, delCnt,
         delText.c_str());
  }
  if (addCnt > 0) {
    ULOG(LIBPS, INFO, "bindId:0x%lx toAddIdxInNewListCnt(%d) toAddIdxInNewList(%s)", id, addCnt,
         addText.c_str());
  }
  for (uint32_t i = 0; i < curCnt; ++i) {
    if (!del[i]) continue;
    if (sipRegDeleteAorHash(bindId, curCan[i], b->clustId) != uTrue) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegDeleteAorHash(aor:%s)", id, curCan[i]);
    }
    // The URI may also have been entered in its written form. That key is deleted only when it
    // differs from the identity key, and the result is ignored because it need not exist.
    if (strcmp(curWritten[i], curCan[i]) != 0)
      sipRegDeleteAorHash(bindId, curWritten[i], b->clustId);
  }
  // Every URI of the new list under its key: one entered as written before is found that way.
  for (uint32_t i = 0; i < newCnt; ++i) {
    // A key that cannot be entered is logged and the rest go on; the new list is stored all the
    // same.
    if (sipRegInsertAorHash(bindId, newCan[i], b->clustId, b->replaceBindId) != uTrue) {
      ULOG(LIBPS, MIN, "bindId:0x%lx) FAIL sipRegInsertAorHash(aor:%s clustId:%d)", id, newCan[i],
           b->clustId);
    }
  }
  // Must stay after the loops: cur refers to this same field, and the old URIs would be gone
  // before they were compared.
  b->assocUriList = *pList;
  return sipRtn_OK;
}

// The pointer is opaque here: it is stored and handed back, never followed or freed, so the
// application keeps charge of what it points to.
SipRtn sipRegSetUserPtr(SipRegBindId bindId, void *pUserPtr) {
  if (badId(bindId)) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  b->userPtr = pUserPtr;
  return sipRtn_OK;
}

// On any error the caller's pointer is left as it was, so the return code has to be checked before
// using it.
SipRtn sipRegGetUserPtr(SipRegBindId bindId, void **ppUserPtr) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(ppUserPtr, "ppUserPtr")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  *ppUserPtr = b->userPtr;
  return sipRtn_OK;
}

// The reason is copied whatever state the binding is in, so it means something only together with
// that state.
SipRtn sipRegGetDeRegRsn(SipRegBindId bindId, SipRegDeRegRsn *pReason) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pReason, "pReason")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  *pReason = b->deRegRsn;
  return sipRtn_OK;
}

SipRtn sipRegGetBindingState(SipRegBindId bindId, SipRegBindState *pBindState) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pBindState, "pBindState")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  *pBindState = b->bindState;
  return sipRtn_OK;
}

SipRtn sipRegGetBindingInfo(SipRegBindId bindId, SipRegBindInfo *pBindInfo) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pBindInfo, "pBindInfo")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  SipRegBindInfo &i = *pBindInfo;
  // Needed for more than tidiness: bit_mask is only ever added to, copyField does not clear the
  // rest of a field, and absent optional values are to read as zero.
  memset(&i, 0, sizeof(i));
  i.mClustId = b->clustId;
  copyField(i.mContact, b->contact);
  i.mContactInfoFlag = b->contactInfoFlag;
  copyField(i.mCanContact, b->canContact);
  copyField(i.mAor, b->aor);
  copyField(i.mSipCallId, b->sipCallId);
  i.mBindState = b->bindState;
  i.mInitRegiTime = b->timeInfo.initRegiTime;
  i.mLastRegiTime = b->timeInfo.lastRegiTime;
  i.mExpireTime = b->timeInfo.expireTime;
  i.mExpires = b->expires;
  i.mUserPtr = b->userPtr;
  // From here on the values are optional, and each sets its bit only when present. Callers should
  // test the bit, since a zero or empty field alone does not tell absent from unset.
  if (b->prid[0] != '\0') {
    copyField(i.mPrid, b->prid);
    i.bit_mask |= SipRegBindInfo_prid_present;
  }
  if (b->pathList[0] != '\0') {
    copyField(i.mPathList, b->pathList);
    i.bit_mask |= SipRegBindInfo_pathList_present;
  }
  if (b->uaInfo[0] != '\0') {
    copyField(i.mUaInfo, b->uaInfo);
    i.bit_mask |= SipRegBindInfo_uaInfo_present;
  }
  if (b->replaceBindId != 0) {
    i.mReplaceBindId = b->replaceBindId;
    i.bit_mask |= SipRegBindInfo_replaceBindId_present;
  }
  // Bit 0 of the contact flags tells whether a q value is held. A real q value of 0 therefore
  // still sets the present bit, which testing qval itself would miss.
  if (b->contactInfoFlag & 1) {
    i.mQval = b->qval;
    i.bit_mask |= SipRegBindInfo_qval_present;
  }
  return sipRtn_OK;
}

// The caller gets a copy: editing it changes nothing in the binding until it is passed to
// sipRegSetAssocUriList.
SipRtn sipRegGetAssocUriList(SipRegBindId bindId, SipRegAssocUriList *pList) {
  if (badId(bindId)) return sipRtn_BadArg;
  if (nullArg(pList, "pList")) return sipRtn_BadArg;
  SipRegBindCtx *b = nullptr;
  const SipRtn rc = findBinding(bindId, &b, false);
  if (rc != sipRtn_OK) return rc;
  *pList = b->assocUriList;
  return sipRtn_OK;
}

SipRtn sipRegFindBindingByAor(const char *aor, uint8_t clustId, SipRegAor2Bind *pAor2Bind) {
  if (emptyText(aor, "aor")) return sipRtn_BadArg;
  if (nullArg(pAor2Bind, "pAor2Bind")) return sipRtn_BadArg;
  char can[kSipRegKeyLen];
  unsigned int used = 0;
  // The lookup needs the same identity key that sipRegSetAssocUriList enters, so different
  // spellings that share a key find the same record.
  if (sipMsgEncodeSipUri2IdKey(aor, can, sizeof(can), &used) != sipRtn_OK) {
    return sipRtn_InternalErr;
  }
  SipRegAor2Bind *rec = nullptr;
  if (sipRegGetAor2Bind(can, clustId, &rec) != uTrue || rec == nullptr || rec->mBindCnt == 0) {
    // A key entered as it was written (by a process of an earlier release).
    char asWritten[kSipRegKeyLen];
    // The second lookup is skipped when both forms are equal, since it would only repeat the
    // first. A record without bindings counts as not found in either lookup.
    if (sipMsgEncodeSipUri2Canonical(aor, asWritten, sizeof(asWritten), &used, uFalse) !=
            sipRtn_OK ||
        strcmp(asWritten, can) == 0 || sipRegGetAor2Bind(asWritten, clustId, &rec) != uTrue ||
        rec == nullptr || rec->mBindCnt == 0)
      return sipRtn_NotExist;
  }
  std::string ids;
  // From here the caller's result is being rebuilt; the earlier error returns leave it untouched.
  // Entries beyond the final count are not cleared.
  pAor2Bind->mBindCnt = 0;
  for (SipRegBindId id : rec->mBindList) {
    // Empty slots may lie between used ones, so the whole array is scanned and the ids are packed:
    // slots 5, 0, 7 give the list 5, 7 with a count of 2.
    if (id == 0) continue;
    SipRegBindCtx *b = nullptr;
    if (sipRegFindBindCtx(id, &b) != uTrue || b == nullptr) {
      ULOG(LIBPS, MIN, "FAIL sipRegFindBindCtx(bindId:0x%lx) aor(%s)",
           static_cast<unsigned long>(id), aor);
      continue;
    }
    pAor2Bind->mBindList[pAor2Bind->mBindCnt++] = id;
    // Enough for a 64-bit id: "0x", 16 digits, the space and the terminator make 20 bytes.
    char one[24];
    snprintf(one, sizeof(one), "0x%lx ", static_cast<unsigned long>(id));
    ids += one;
  }
  // A record whose ids all fail to resolve is reported as if there were none.
  if (pAor2Bind->mBindCnt == 0) return sipRtn_NotExist;
  // Returns the address as the caller wrote it, cut to the field, and not the key it was found
  // under.
  snprintf(pAor2Bind->mAor, sizeof(pAor2Bind->mAor), "%s", aor);
  ULOG(LIBPS, DEB0, "aor(%s) bindCnt(%d) bindIds(%s)", aor, pAor2Bind->mBindCnt, ids.c_str());
  return sipRtn_OK;
}

// Same collecting loop as sipRegFindBindingByAor, but prid is itself the key: it is used exactly
// as given, with no conversion and no second lookup.
SipRtn sipRegFindBindingByPrid(const char *prid, uint8_t clustId, SipRegPrid2Bind *pPrid2Bind) {
  if (emptyText(prid, "prid")) return sipRtn_BadArg;
  if (nullArg(pPrid2Bind, "pPrid2Bind")) return sipRtn_BadArg;
  SipRegPrid2Bind *rec = nullptr;
  if (sipRegGetPrid2Bind(prid, clustId, &rec) != uTrue || rec == nullptr || rec->mBindCnt == 0) {
    return sipRtn_NotExist;
  }
  std::string ids;
  pPrid2Bind->mBindCnt = 0;
  for (SipRegBindId id : rec->mBindList) {
    if (id == 0) continue;
    SipRegBindCtx *b = nullptr;
    if (sipRegFindBindCtx(id, &b) != uTrue || b == nullptr) {
      ULOG(LIBPS, MIN, "FAIL sipRegFindBindCtx(bindId:0x%lx) prid(%s)",
           static_cast<unsigned long>(id), prid);
      continue;
    }
    pPrid2Bind->mBindList[pPrid2Bind->mBindCnt++] = id;
    char one[24];
    snprintf(one, sizeof(one), "0x%lx ", static_cast<unsigned long>(id));
    ids += one;
  }
  if (pPrid2Bind->mBindCnt == 0) return sipRtn_NotExist;
  snprintf(pPrid2Bind->mPrid, sizeof(pPrid2Bind->mPrid), "%s", prid);
  ULOG(LIBPS, DEB0, "prid(%s) bindCnt(%d) bindIds(%s)", prid, pPrid2Bind->mBindCnt, ids.c_str());
  return sipRtn_OK;
}

// Here a missing registrar gives sipRtn_BadArg, as an invalid cluster does, and not the
// sipRtn_NotExist of the functions that take a binding id.
SipRtn sipRegGetBindingCnt(uint8_t clustId, uint32_t *pBindCnt) {
  if (nullArg(pBindCnt, "pBindCnt")) return sipRtn_BadArg;
  SipRegEntity *e = SipRegEntity::sInstance;
  if (e == nullptr || e->mCheckClustId(clustId) != uTrue) return sipRtn_BadArg;
  return sipRegGetBindCnt(clustId, pBindCnt) == uTrue ? sipRtn_OK : sipRtn_InternalErr;
}
