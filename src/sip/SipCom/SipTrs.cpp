// The transaction record's frame: dispatch of a message to one of the four state machines,
// state changes, events to the user, the transaction timers and the callbacks that no single
// machine owns.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/Bk/BkClock.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// The callback of each timer the transaction arms through mSetTimer; null: not armed there.
const BkTTmHandle kTimerFn[sipTrsTimerMax] = {
    nullptr,
    SipTrs::sT1TimeOut,
    SipTrs::sT2TimeOut,
    SipTrs::sT4TimeOut,
    SipTrs::sATimeOut,
    SipTrs::sBTimeOut,
    SipTrs::sCTimeOut,
    SipTrs::sDTimeOut,
    SipTrs::sETimeOut,
    SipTrs::sFTimeOut,
    SipTrs::sGTimeOut,
    SipTrs::sHTimeOut,
    SipTrs::sITimeOut,
    SipTrs::sJTimeOut,
    SipTrs::sKTimeOut,
    SipTrs::sHoldMsgTimeOut,
    nullptr,  // the provisional-response timers keep their own ids
    SipTrs::sServerTimeOut,
};

}  // namespace

// Looks this record's own id up in the entity's id table. Id 0 and ids above INT32_MAX are ruled
// out first, because the table is keyed by int32_t. The timer callbacks ask this after reporting
// an event, since the user's handler may end the transaction before it returns.
bool SipTrs::mStillThere() const {
  return mTrsEntity != nullptr && mTrsEntity->mTrsUID != nullptr && mTrsIdx != 0 &&
         mTrsIdx <= INT32_MAX && mTrsEntity->mTrsUID->mIsUsed(static_cast<int32_t>(mTrsIdx));
}

// Message id 0 with the second argument true makes mSend repeat what the transaction sent before;
// the timer callbacks do the same, but with the last flag false. doRetrans is set even when the
// send fails, so only the return code tells whether the text went out.
SipRtn SipTrs::mResend(Boolean *doRetrans) {
  SipRtn rc = mSend(0, uTrue, nullptr, nullptr, nullptr, uTrue);
  if (doRetrans != nullptr) *doRetrans = uTrue;
  return rc;
}

// Picks one of the four state machines from the direction and kind of the message. A received 200
// to an INVITE has code 200, so it is a response and goes to the INVITE client; the same 200 when
// sent goes to the INVITE server. On an early error return doRetrans is left unwritten.
SipRtn SipTrs::mCtrlMsg(SipMsgId msgId, Boolean isRecv, Boolean *isPass, Boolean *doRetrans) {
  if (msgId == 0) {
    ULOG(LIBPS, MIN, "SipTrs::mCtrlMsg] Bad argument. SipMsgId=%d)", 0);
    return sipRtn_BadArg;
  }
  SipMethod method = static_cast<SipMethod>(0);
  SipRspCls cls = sipRspCls_none;
  unsigned short code = 0;
  SipRtn rc = sipMsgGetType(msgId, &method, &cls, &code);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mCrtlMsg] sipMsgGetValue() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // A request has no status code, so code 0 is what tells the two kinds apart.
  bool isResp = code != 0;
  // The client side receives responses and sends requests; the server side is the reverse.
  bool client = isRecv ? isResp : !isResp;
  // An ACK has no transaction of its own towards a failed INVITE, so it is fed to the INVITE
  // machines, where it ends the server's wait.
  bool inv = method == sipMethod_INVITE || method == sipMethod_ACK;
  SipMsgType type = isResp ? sipMsgType_Response : sipMsgType_Request;
  Boolean retrans = uFalse;
  // Only the server machines give a result that is checked here. After a client machine rc is
  // still sipRtn_OK from the type lookup and the call goes on to the time stamp.
  if (client) {
    if (inv)
      mCtrlINVCli(msgId, type, method, code, isPass, &retrans);
    else
      mCtrlNonINVCli(msgId, type, method, code, isPass);
  } else {
    rc = inv ? mCtrlINVSer(msgId, type, method, code, isPass, &retrans)
             : mCtrlNonINVSer(msgId, type, method, code, isPass, &retrans);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mCtrlMsg] Ctrl%s(SipMsgId=%d) fail",
           isResp ? "Response" : "Request", static_cast<int>(msgId));
      return rc;
    }
  }
  if (doRetrans != nullptr) *doRetrans = retrans;
  // The time of last use is stamped only after the machine has accepted the message, and mIsUsed
  // is set only if the clock could be read.
  if (bkClockGetTimeOfDay(&mUsedTime) != 0) {
    ULOG(LIBPS, MIN, "SipTrs::mCtrlMsg] gettimeofday() Fail(%s)", strerror(errno));
    return sipRtn_InternalErr;
  }
  mIsUsed = uTrue;
  return sipRtn_OK;
}

// Stores the new state and, when asked, deletes a record that has just terminated. isReport sends
// no event itself: it only adds a check that the record still exists. After a return with
// Terminated the record may be gone, so callers copy its id beforehand if they want to log it.
SipRtn SipTrs::mSetState(SipTrsState state, Boolean isReport, Boolean isDelete) {
  // Setting the current state again does nothing at all, so a second move to Terminated does not
  // reach the deletion below.
  if (state == mTrsState) {
    ULOG(LIBPS, DEB0, "SipTrs::mSetState] same state(%d)", static_cast<int>(state));
    return sipRtn_OK;
  }
  ULOG(LIBPS, DEB0, "SipTrs::mSetState] TrsId=%d %s --> %s", static_cast<int>(mTrsIdx),
       STR_SipTrsState(mTrsState), STR_SipTrsState(state));
  mTrsState = state;
  // The check comes before the deletion, so a record already ended by its user is not deleted
  // twice.
  if (isReport && !mStillThere()) {
    ULOG(LIBPS, MIN, "SipTrs::mSetState] this trObj(%d) is deleted by application",
         static_cast<int>(mTrsIdx));
    return sipRtn_OK;
  }
  // Without mDoDelete a terminated record stays in the table until its user ends it, so that the
  // user can still read its state and data.
  if (isDelete && state == sipTrsStateTerminated && mDoDelete) {
    // The id is copied because the log line below runs after mDeleteTrs, when the record should no
    // longer be read.
    uint32_t id = mTrsIdx;
    SipRtn rc = mTrsEntity->mDeleteTrs(this, uFalse);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::mSetState] SipTrsId=%d is terminated. fail", static_cast<int>(id));
      return rc;
    }
  }
  return sipRtn_OK;
}

// Reports an event with the current state and no message. Once mDoDelete is set the user has
// finished with the transaction, so nothing is reported and the result is still OK. The handler
// may delete the record, so callers test mStillThere before they touch it again.
SipRtn SipTrs::mRptEvent(SipTrsEvent event) {
  if (mDoDelete) {
    ULOG(LIBPS, MIN, "SipTrs:mRptEvent] Already deleted Transaction");
    return sipRtn_OK;
  }
  SipRtn rc = mTrsEntity->mEventCallBack(mTrsIdx, mTpInfo, event, mTrsState, 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::mRptEvent]] mEventCallBack() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  return sipRtn_OK;
}

// Arms a one-shot timer that carries the transaction's id instead of its address. A callback that
// comes after the record was deleted then finds no entry for the id, where a stored address would
// point at a dead record. Periodic work, such as resending, is done by arming again from the
// callback.
BkRtn SipTrs::mArmTimer(uint32_t ms, BkTTmHandle handle, uint32_t *pTmrId) {
  BkTTmInfo info;
  // The argument block is the entity pointer's own value, sizeof(arg) bytes long; sGetTimeInfo
  // copies it back out with the same size.
  SipTrsEntity *arg = mTrsEntity;
  info.mTimeMsec = ms;
  info.mRepeatNum = 1;
  info.mUserPtr = reinterpret_cast<void *>(static_cast<uintptr_t>(mTrsIdx));
  info.mArg = &arg;
  info.mArgSize = sizeof(arg);
  info.mTTmHandle = handle;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  unsigned int id = 0;
  BkRtn brc = bkMTmSet(mTrsEntity->mBkWorld, info, &id);
  // The caller's id is written only on success, so a failed arm does not leave an id that a later
  // cancel would try to stop.
  if (brc == bkRtn_SUCCESS) *pTmrId = id;
  return brc;
}

// Arms one timer of the table, at most once at a time. A timer already running keeps its old
// deadline and the call still returns OK, so restarting one needs its slot cleared first, by
// mCancelTimer or by the callback itself.
SipRtn SipTrs::mSetTimer(SipTrsTimerType timer, uint32_t value) {
  // The range test must come before the table lookup. A null entry means this timer cannot be
  // armed here, because its id is not kept in mTmrId.
  if (timer < sipTrsTimerT1 || timer >= sipTrsTimerMax || kTimerFn[timer] == nullptr) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTimer] unknown timer type(%d)", static_cast<int>(timer));
    return sipRtn_InvalParam;
  }
  if (mTmrId[timer] != 0) {
    ULOG(LIBPS, DEB0, "SipTrs::mSetTimer] Already Set(TmrId=%d, %s)",
         static_cast<int>(mTmrId[timer]), STR_SipTrsTimerType(timer));
    return sipRtn_OK;
  }
  // Value 0 asks for the configured time: sHoldMsgTimeOut passes 0 and gets the entity's value for
  // the hold timer, while timer A passes its own doubled value.
  if (value == 0) value = mTrsEntity->mTrsCfgTime.mValue[timer];
  if (mArmTimer(value, kTimerFn[timer], &mTmrId[timer]) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTrs::mSetTimer] bkTTmSet(timerType=%d, val=%lld) fail",
         static_cast<int>(timer), static_cast<long long>(value));
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB3, "SipTrs::mSetTimer] TrsId=%d %s(%u ms) TmrId=%u", static_cast<int>(mTrsIdx),
       STR_SipTrsTimerType(timer), value, mTmrId[timer]);
  return sipRtn_OK;
}

// Stops a timer and frees its slot for mSetTimer. A slot of 0 means not armed and counts as
// success, so callers may cancel without asking first. If the cancel fails, the id is kept and the
// slot still reads as armed.
SipRtn SipTrs::mCancelTimer(SipTrsTimerType timer) {
  if (timer < sipTrsTimerT1 || timer >= sipTrsTimerMax) {
    ULOG(LIBPS, MIN, "SipTrs::mCancelTimer] invalid timer(%d)", static_cast<int>(timer));
    return sipRtn_InvalParam;
  }
  if (mTmrId[timer] == 0) {
    ULOG(LIBPS, DEB0, "SipTrs::mCancelTimer] timer(%d)'s ID=0", static_cast<int>(timer));
    return sipRtn_OK;
  }
  if (bkMTmCancel(mTrsEntity->mBkWorld, mTmrId[timer]) != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "SipTrs::mCancelTimer] bkTTmCancel (id=%d) fail",
         static_cast<int>(mTmrId[timer]));
    return sipRtn_InternalErr;
  }
  mTmrId[timer] = 0;
  return sipRtn_OK;
}

// Stops all timers of the record. A failure among the table timers is logged and the loop goes on;
// among the timers with ids of their own, the first failure ends the call with its code and the
// ids after it are not tried.
SipRtn SipTrs::mTerm() {
  BkWorld *world = mTrsEntity != nullptr ? mTrsEntity->mBkWorld : nullptr;
  for (int t = sipTrsTimerT1; t < sipTrsTimerMax; t++) {
    // Skipping empty slots here spares the log line that mCancelTimer writes for an id of 0.
    if (mTmrId[t] == 0) continue;
    if (mCancelTimer(static_cast<SipTrsTimerType>(t)) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::mTerm] mCancelTimer(%d) fail", t);
  }
  // 0: the 2xx timer, 1: the non-ACK and ACK timers, 2: the provisional-response timers.
  auto stop = [&](uint32_t &id, int which) -> SipRtn {
    // The id is taken by reference, so a successful cancel clears the field of the record itself
    // and a second call finds nothing to do.
    if (id == 0) return sipRtn_OK;
    BkRtn brc = bkMTmCancel(world, id);
    if (brc != bkRtn_SUCCESS) {
      const char *why = STR_SipRtn(STR_BkRtn2SipRtn(brc));
      if (which == 0)
        ULOG(LIBPS, MIN, "SipTrs::mTerm]Retransmit Timer bkTTmCancel(%d) Fail(%s)",
             static_cast<int>(id), why);
      else if (which == 1)
        ULOG(LIBPS, MIN, "SipTrs::mTerm] NonAck Timer bkTTmCancel(%d) Fail(%s)",
             static_cast<int>(id), why);
      else
        ULOG(LIBPS, MIN, "SipTrsEntity::mTerm] bkTTmCancel(%d) Fail(%s)", static_cast<int>(id),
             why);
      // The provisional-response timers report sipRtn_InternalErr for every failure; the other
      // kinds pass on the translated timer code.
      return which == 2 ? sipRtn_InternalErr : STR_BkRtn2SipRtn(brc);
    }
    id = 0;
    return sipRtn_OK;
  };
  SipRtn rc;
  // Each id is cleared only once its own cancel succeeded, so after an early return the fields
  // still show which timers were not stopped.
  if ((rc = stop(m2xxTmrId, 0)) != sipRtn_OK) return rc;
  if ((rc = stop(mNonAckTmrId, 1)) != sipRtn_OK) return rc;
  if ((rc = stop(mAckTmrId, 1)) != sipRtn_OK) return rc;
  if ((rc = stop(mProvRetransTmrId, 2)) != sipRtn_OK) return rc;
  return stop(mProvRetransTmOutTmrId, 2);
}

// ---- timer callbacks ----

SipRtn SipTrs::sGetTimeInfo(BkTTm *pTTm, SipTrsEntity **ppTrsEntity, SipTrs **ppTrs) {
  // Turns an expired timer back into its entity and record, undoing what mArmTimer packed. The
  // size test comes before the copy, so a shorter argument block is treated as a missing entity.
  // Both outputs are written only on success.
  SipTrsEntity *te = nullptr;
  if (pTTm != nullptr && pTTm->mArg != nullptr && pTTm->mArgSize >= sizeof(te))
    memcpy(&te, pTTm->mArg, sizeof(te));
  if (pTTm == nullptr || ppTrsEntity == nullptr || ppTrs == nullptr || te == nullptr ||
      te->mTrsUID == nullptr) {
    ULOG(LIBPS, MIN,
         "SipTrs::sGetTimeInfo] Bad argument. BkTTm*=%p, SipTrsEntity**=%p, SipTrs**=%p",
         static_cast<void *>(pTTm), static_cast<void *>(ppTrsEntity), static_cast<void *>(ppTrs));
    return sipRtn_BadArg;
  }
  // The id is compared at pointer width before it is narrowed. With 64-bit pointers a value of
  // 0x100000001 is refused here, where a cast to int32_t first would have turned it into 1 and
  // found another transaction.
  uintptr_t id = reinterpret_cast<uintptr_t>(pTTm->mUserPtr);
  SipTrs *trs = nullptr;
  if (id > INT32_MAX || !te->mTrsUID->mFind(static_cast<int32_t>(id), &trs, nullptr)) {
    // The table sets the error text only when it was asked. For an id out of range the lookup is
    // skipped, so the text is set here for the log line below.
    if (id > INT32_MAX) genErrorSet("Out of Range uid(%d)", static_cast<int>(id));
    ULOG(LIBPS, MIN, "SipTrs::sGetTimeInfo] SipTrsUID->mFind(SipTrsId:%d) fail(%s)",
         static_cast<int>(id), errorData.string);
    return sipRtn_NotExist;
  }
  *ppTrsEntity = te;
  *ppTrs = trs;
  return sipRtn_OK;
}

namespace {

// The frame every callback starts with: the transaction of the timer, or null after a line
// naming the callback.
SipTrs *timerTrs(BkTTm *pTTm, const char *name) {
  // The entity is fetched only because sGetTimeInfo requires a place for it; callbacks reach it
  // through the record. A null result is normal when a timer outlives its transaction, and the
  // callbacks answer it with uFalse.
  SipTrsEntity *te = nullptr;
  SipTrs *trs = nullptr;
  if (SipTrs::sGetTimeInfo(pTTm, &te, &trs) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::%s] sGetTimeInfo fail", name);
    return nullptr;
  }
  return trs;
}

// ACK counts as INVITE here just as in mCtrlMsg, so the timer callbacks and the message dispatch
// agree on which machine a record belongs to.
bool isInvite(const SipTrs *trs) {
  return trs->mMsgInfo.mMethod == sipMethod_INVITE || trs->mMsgInfo.mMethod == sipMethod_ACK;
}

// Reads a configured time in milliseconds. The values belong to the entity and are shared by its
// transactions; doubled intervals are kept in the record instead.
uint32_t cfg(const SipTrs *trs, SipTrsTimerType t) {
  return trs->mTrsEntity->mTrsCfgTime.mValue[t];
}

// Handles a timer whose expiry has no effect on the state machine: freeing the slot is enough, so
// that mSetTimer can arm it again. Without that, mSetTimer would take the timer as still running
// and do nothing.
Boolean plainTimeOut(BkTTm *pTTm, SipTrsTimerType t, const char *name) {
  SipTrs *trs = timerTrs(pTTm, name);
  if (trs == nullptr) return uFalse;
  trs->mTmrId[t] = 0;
  return uTrue;
}

}  // namespace

// T1, T2 and T4 matter as configured base times for the other timers, not as deadlines, so their
// own expiry changes no state and reports nothing.
Boolean SipTrs::sT1TimeOut(BkTTm *pTTm) { return plainTimeOut(pTTm, sipTrsTimerT1, "sT1TimeOut"); }
Boolean SipTrs::sT2TimeOut(BkTTm *pTTm) { return plainTimeOut(pTTm, sipTrsTimerT2, "sT2TimeOut"); }
Boolean SipTrs::sT4TimeOut(BkTTm *pTTm) { return plainTimeOut(pTTm, sipTrsTimerT4, "sT4TimeOut"); }
// Timer C of an INVITE client still waiting for its final answer (RFC 3261 16.8): CANCEL it
// once it had a provisional answer, and tell the user it timed out, who answers its own side
// 408; the final answer the CANCEL brings is the stack's to ACK (the user lets go). No answer
// 64 x T1 after the CANCEL, or none at all before, ends the transaction as timer B would.
Boolean SipTrs::sCTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sCTimeOut");
  if (trs == nullptr) return uFalse;
  // The slot is cleared before anything else because this callback arms timer C again below, and
  // mSetTimer would skip an occupied slot while still returning OK.
  trs->mTmrId[sipTrsTimerC] = 0;
  const SipTrsState st = trs->mTrsState;
  // A non-zero mOrigReq marks the transaction of a CANCEL, which mMakeCancelTrs links to its
  // INVITE. The method is compared with INVITE alone, not through isInvite, so a record whose
  // method is ACK is left out.
  if (!trs->mIsClientTrs || trs->mMsgInfo.mMethod != sipMethod_INVITE || trs->mOrigReq != 0 ||
      (st != sipTrsStateCalling && st != sipTrsStateProceeding)) {
    ULOG(LIBPS, DEB0, "SipTrs::sCTimeOut] TrsId=%d 's state(%d:%s) :no action",
         static_cast<int>(trs->mTrsIdx), static_cast<int>(st), STR_SipTrsState(st));
    return uTrue;
  }
  // Kept apart because the record may be deleted by the event handler or by the change to
  // Terminated, and the log lines after them still need the id.
  const uint32_t id = trs->mTrsIdx;
  // Second expiry: the wait after the CANCEL is over as well. The record ends without a further
  // event.
  if (trs->mTimerCFired) {
    ULOG(LIBPS, MIN, "SipTrs::sCTimeOut] TrsId=%d no final answer after its CANCEL",
         static_cast<int>(id));
    if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::sCTimeOut] %d mSetState(StateTerminated) fail",
           static_cast<int>(id));
    return uTrue;
  }
  // Set before the event and the new timer, so that the next expiry takes the branch above and no
  // second CANCEL is sent.
  trs->mTimerCFired = uTrue;
  ULOG(LIBPS, MIN, "SipTrs::sCTimeOut] TrsId=%d no final answer in %u ms (%s)",
       static_cast<int>(id), cfg(trs, sipTrsTimerC), STR_SipTrsState(st));
  // With T1 at 500 ms this is 64 x 500 = 32000 ms, the same span RFC 3261 gives timer B.
  const uint32_t wait = 64 * cfg(trs, sipTrsTimerT1);
  if (st == sipTrsStateProceeding && trs->mCanceled) {
    // Its user cancelled it already and heard nothing since: only the wait is bounded.
    if (trs->mSetTimer(sipTrsTimerC, wait) == sipRtn_OK) return uTrue;
  } else {
    // A CANCEL may only follow a provisional answer, so in Calling none is sent. If sending it
    // fails, that is only logged: the user is still told and the wait still starts, so the
    // transaction ends in either case.
    if (st == sipTrsStateProceeding && trs->mCancelOwn() != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::sCTimeOut] TrsId=%d CANCEL not sent", static_cast<int>(id));
    trs->mRptEvent(sipTrsEventTimeOut);
  }
  // The handler of the time-out event may have ended the transaction, so the table is asked before
  // the record is used again.
  if (!trs->mStillThere()) {
    ULOG(LIBPS, MIN, "SipTrs::sCTimeOut] this trObj(%d) is deleted by application",
         static_cast<int>(id));
    return uFalse;
  }
  // st is the state from before the event. A Proceeding INVITE gets its second wait and stays; a
  // Calling one, or one whose timer could not be armed, falls through and is terminated at once.
  if (st == sipTrsStateProceeding && trs->mSetTimer(sipTrsTimerC, wait) == sipRtn_OK) return uTrue;
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sCTimeOut] %d mSetState(StateTerminated) fail", static_cast<int>(id));
  return uTrue;
}

// Tries to send a message that was held back until its transport connects. If the transport is
// connected the message goes out now; if not, the hold timer is armed again with its configured
// time and the next expiry looks once more.
Boolean SipTrs::sHoldMsgTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sHoldMsgTimeOut");
  if (trs == nullptr) return uFalse;
  SipTrsEntity *te = trs->mTrsEntity;
  // Slot and hold flag are both cleared before the attempt. The flag is set again at the end only
  // if the timer was really armed, so a record marked as held has a timer that will come back to
  // it.
  trs->mTmrId[sipTrsTimerHoldMsg] = 0;
  trs->mIsHold = uFalse;
  SipTrsTpData *data = nullptr;
  // The transport table is keyed by int32_t, so 0 and larger ids are refused before the cast.
  // Without an entry the callback gives up and the hold timer is not armed again.
  if (trs->mTpId == 0 || trs->mTpId > INT32_MAX ||
      !te->mListInTpUID->mFind(static_cast<int32_t>(trs->mTpId), &data, nullptr)) {
    ULOG(LIBPS, MIN, "SipTrs::sHoldMsgTimeOut] mListInTpUID->mFind(TpObjRef=%d) fail(%s)",
         static_cast<int>(trs->mTpId), errorData.string);
    return uFalse;
  }
  // A transport set up on an outside party's word reports nothing: its own state counts too.
  SipTp *tp = te->mTpEntity != nullptr ? te->mTpEntity->mFindTp(trs->mTpId) : nullptr;
  // The connected state is copied into the list entry, so the test below and later readers of the
  // entry see it too.
  if (tp != nullptr && tp->mTpState == sipTpStateConnect) data->mTpState = sipTpStateConnect;
  if (data->mTpState == sipTpStateConnect) {
    SipRtn rc = trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
    if (rc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::sHoldMsgTimeOut] mSend() Fail(%s)", STR_SipRtn(rc));
    // A send can end with the record terminated and its deletion pending, so the deletion is made
    // up for here. mStillThere is asked first because the record may already have gone during the
    // send.
    if (trs->mStillThere() && trs->mTrsState == sipTrsStateTerminated && trs->mDoDelete) {
      rc = te->mDeleteTrs(trs, uFalse);
      if (rc != sipRtn_OK)
        ULOG(LIBPS, MIN, "SipTrs::sHoldMsgTimeOut] mDeleteTrs() Fail(%s)", STR_SipRtn(rc));
    }
    return uTrue;
  }
  ULOG(LIBPS, MIN, "SipTrs::sHoldMsgTimeOut] SipTpObjRef=%d .disconnect",
       static_cast<int>(trs->mTpId));
  // The text is still held: it leaves as soon as the transport connects.
  if (trs->mSetTimer(sipTrsTimerHoldMsg, 0) == sipRtn_OK) trs->mIsHold = uTrue;
  return uTrue;
}

// Ends a server transaction whose user gave no final answer in time. The user gets the event
// first, while the record can still be used, and the record is terminated afterwards.
Boolean SipTrs::sServerTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sServerTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerServerTimeOut] = 0;
  // In any other state a final answer has been given or the transaction has ended, so the expiry
  // is too late to matter.
  if (trs->mTrsState != sipTrsStateTrying && trs->mTrsState != sipTrsStateProceeding) {
    ULOG(LIBPS, MIN, "SipTrs::sServerTimeOut] Invalid TrsState(%s)",
         STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  trs->mRptEvent(sipTrsEventServerTimeOut);
  if (!trs->mStillThere()) {
    // The id is read from the timer, not from the record, because the record was just found to be
    // gone.
    ULOG(LIBPS, MIN, "SipTrs::sServerTimeOut] this trObj(%d) is deleted by application",
         static_cast<int>(reinterpret_cast<uintptr_t>(pTTm->mUserPtr)));
    return uFalse;
  }
  // The slot was cleared on entry, so this stops a timer only if one was armed again while the
  // event was handled.
  trs->mCancelTimer(sipTrsTimerServerTimeOut);
  uint32_t id = trs->mTrsIdx;
  // The record's existence was tested just above, so the same check inside mSetState is switched
  // off. Deletion still depends on mDoDelete.
  if (trs->mSetState(sipTrsStateTerminated, uFalse, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sServerTimeOut] %d mSetState(Terminated)  fail",
         static_cast<int>(id));
  return uTrue;
}

// ---- INVITE client timers ----

Boolean SipTrs::sATimeOut(BkTTm *pTTm) {
  // Resends an unanswered INVITE at doubling intervals. From mT1DoubleNum 1 and T1 500 ms the next
  // waits are 1000, 2000 and 4000 ms. Unlike timers E and G there is no cap at T2; the series
  // stops when the state leaves Calling, which timer B brings about at the latest.
  SipTrs *trs = timerTrs(pTTm, "sATimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerA] = 0;
  if (!isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sATimeOut] %d transaction is non-INVITE",
         static_cast<int>(trs->mTrsIdx));
    return uTrue;
  }
  if (!trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sATimeOut] this transaction isn't client");
    return uTrue;
  }
  // Once a provisional answer has moved the INVITE to Proceeding, resending must stop; returning
  // without a new timer does that.
  if (trs->mTrsState != sipTrsStateCalling) {
    ULOG(LIBPS, DEB0, "SipTrs::sATimeOut] TrsId=%d 's state(%d:%s) :no action",
         static_cast<int>(trs->mTrsIdx), static_cast<int>(trs->mTrsState),
         STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  // The factor grows before the send. If the send fails the timer is not armed again, and the
  // transaction is left to timer B.
  trs->mT1DoubleNum *= 2;
  trs->mT1Value = trs->mT1DoubleNum * cfg(trs, sipTrsTimerT1);
  if (trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::sATimeOut] mSend(SipMsgId=%d) fail", 0);
    return uTrue;
  }
  if (trs->mSetTimer(sipTrsTimerA, trs->mT1Value) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sATimeOut] %d mSetTimer(TimerA, value=%d, (startValue=%d)",
         static_cast<int>(trs->mTrsIdx), static_cast<int>(trs->mT1Value),
         static_cast<int>(cfg(trs, sipTrsTimerA)));
  return uTrue;
}

// Overall limit of an INVITE client: reports the time-out and then terminates the record. If the
// user let go of the transaction, mDoDelete keeps mRptEvent silent and makes mSetState delete the
// record here.
Boolean SipTrs::sBTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sBTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerB] = 0;
  SipTrsState st = trs->mTrsState;
  // In the remaining states the transaction has not started or is already over, so there is
  // nothing to time out.
  if (st != sipTrsStateCalling && st != sipTrsStateProceeding && st != sipTrsStateCompleted) {
    ULOG(LIBPS, MIN, "SipTrs::sBTimeOut] TrsId=%d 's state(%d:%s)", static_cast<int>(trs->mTrsIdx),
         static_cast<int>(st), STR_SipTrsState(st));
    return uTrue;
  }
  uint32_t id = trs->mTrsIdx;
  trs->mRptEvent(sipTrsEventTimeOut);
  // The user may have ended the transaction in its handler. The record must not be read after
  // that, so the log line uses the copied id.
  if (!trs->mStillThere()) {
    ULOG(LIBPS, MIN, "SipTrs::sBTimeOut] this trObj(%d) is deleted by application",
         static_cast<int>(id));
    return uFalse;
  }
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sBTimeOut] %d mSetState(StateTerminated) fail", static_cast<int>(id));
  return uTrue;
}

// Ends the Completed state of an INVITE client. The record stays that long so that repeated final
// failure answers still find it and can be ACKed again; when D expires it is terminated without an
// event to the user.
Boolean SipTrs::sDTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sDTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerD] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (!trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sDTimeOut] %d  transaction isn't client", id);
    return uTrue;
  }
  if (!isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sDTimeOut] %d is Non-INVITE transaction", id);
    return uTrue;
  }
  // D has a meaning only in Completed; a record that moved on in the meantime is left as it is.
  if (trs->mTrsState != sipTrsStateCompleted) {
    ULOG(LIBPS, MIN, "SipTrs::sDTimeOut] %d TrsState(%s) != StateCompleted", id,
         STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sDTimeOut] %d mSetState(StateCompleted) fail", id);
  return uTrue;
}

// Ends the time a record is kept for its ACK. This timer has its own id, mAckTmrId, outside the
// mTmrId table. No state changes and no event is sent; the record is only deleted if its deletion
// was waiting for this moment.
Boolean SipTrs::sAckTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sAckTimeOut");
  if (trs == nullptr) return uFalse;
  ULOG(LIBPS, DEB0, "SipTrs::sAckTimeOut] TrsId=%d ACK timer expired",
       static_cast<int>(trs->mTrsIdx));
  if (trs->mAckTmrId != 0) {
    // The id is cleared only after a successful cancel; on failure the callback stops before the
    // deletion below.
    BkRtn brc = bkMTmCancel(trs->mTrsEntity->mBkWorld, trs->mAckTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "sAckTimeOut] bkTTmCancel() Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return uFalse;
    }
  }
  trs->mAckTmrId = 0;
  // If mDoDelete is not set, the user still owns the record and ends it through sipTermTrs or
  // sipTrsLetGo.
  if (trs->mDoDelete) {
    SipRtn rc = trs->mTrsEntity->mDeleteTrs(trs, uFalse);
    if (rc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::msAckTimeOut] mDeleteTrs() Fail(%s)", STR_SipRtn(rc));
  }
  return uTrue;
}

// ---- non-INVITE client timers ----

Boolean SipTrs::sETimeOut(BkTTm *pTTm) {
  // Resends a request other than INVITE over and over until an answer or timer F ends it. In
  // Trying the wait doubles up to T2; in Proceeding it is T2 each time. Each successful send arms
  // the next round.
  SipTrs *trs = timerTrs(pTTm, "sETimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerE] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sETimeOut] %d is INVITE transaction", id);
    return uTrue;
  }
  if (!trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sETimeOut] %d is server transaction", id);
    return uTrue;
  }
  uint32_t t1 = cfg(trs, sipTrsTimerT1), t2 = cfg(trs, sipTrsTimerT2);
  // From mT1DoubleNum 1, T1 500 and T2 4000 the waits are 1000, 2000, 4000 and then 4000 again.
  // The factor grows only after a successful send; a failed one ends the series.
  if (trs->mTrsState == sipTrsStateTrying) {
    if (trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::sETimeOut] mSend() fail");
      return uTrue;
    }
    trs->mT1DoubleNum *= 2;
    // The product is taken in 64 bits, so a large factor cannot wrap to a small value and slip
    // under the T2 cap.
    uint64_t v = static_cast<uint64_t>(trs->mT1DoubleNum) * t1;
    trs->mT1Value = v < t2 ? static_cast<uint32_t>(v) : t2;
    trs->mSetTimer(sipTrsTimerE, trs->mT1Value);
  } else if (trs->mTrsState == sipTrsStateProceeding) {
    // A provisional answer shows that the request arrived, but over an unreliable transport the
    // final answer can still be lost, so RFC 3261 keeps resending at the slower rate of T2.
    if (trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrs::sETimeOut] mSend(SipMsgId=%d) fail", 0);
      return uTrue;
    }
    if (trs->mSetTimer(sipTrsTimerE, t2) != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrs::sETimeOut] %d mSetTimer(TimerE, value=%d) fail", id,
           static_cast<int>(t2));
  } else {
    // In Completed or later the timer is not armed again, which is what ends the resending.
    ULOG(LIBPS, DEB0, "SipTrs::sETimeOut] TrsId=%d's state(%d:%s)", id,
         static_cast<int>(trs->mTrsState), STR_SipTrsState(trs->mTrsState));
  }
  return uTrue;
}

// Overall limit of a request other than INVITE, the counterpart of timer B. It reports the
// time-out while the record still exists and then terminates it.
Boolean SipTrs::sFTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sFTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerF] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sFTimeOut] %d is INVITE transaction", id);
    return uTrue;
  }
  // A final answer has already moved the record on, so the expiry is ignored without a log line.
  if (trs->mTrsState != sipTrsStateTrying && trs->mTrsState != sipTrsStateProceeding) return uTrue;
  trs->mRptEvent(sipTrsEventTimeOut);
  // From here to the end only the copied id is used for logging, since the user's handler may have
  // deleted the record.
  if (!trs->mStillThere()) {
    ULOG(LIBPS, MIN, "SipTrs::sFTimeOut] this trObj(%d) is deleted by application", id);
    return uFalse;
  }
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sFTimeOut] %d mSetState(Terminated)  fail", id);
  return uTrue;
}

// Ends the Completed state of a client transaction other than INVITE. Until then the record takes
// up repeated final answers, so that they are not passed to the user as new ones. Side, method and
// state must all fit; otherwise the expiry changes nothing.
Boolean SipTrs::sKTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sKTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerK] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (!trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sKTimeOut] %d is server transaction", id);
    return uTrue;
  }
  if (isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sKTimeOut] %d is INVITE transaction", id);
    return uTrue;
  }
  if (trs->mTrsState != sipTrsStateCompleted) {
    ULOG(LIBPS, MIN, "SipTrs::sKTimeOut] TrsId=%d 's state(%d:%s)", id,
         static_cast<int>(trs->mTrsState), STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sKTimeOut] %d mSetState(Terminated) fail", id);
  return uTrue;
}

// Ends the Completed state of a server transaction other than INVITE. While it lasts, a repeated
// request finds the record and can be given the same final answer instead of being handled as new.
// No event is reported, because the user has already answered.
Boolean SipTrs::sJTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sJTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerJ] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sJTimeOut] %d is INVITE transaction", id);
    return uTrue;
  }
  if (trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sJTimeOut] %d is client transaction", id);
    return uTrue;
  }
  if (trs->mTrsState != sipTrsStateCompleted) {
    ULOG(LIBPS, MIN, "SipTrs::sJTimeOut] TrsId=%d 's state(%d:%s) no action", id,
         static_cast<int>(trs->mTrsState), STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sJTimeOut] %d mSetState(Terminated) fail", id);
  return uTrue;
}

// ---- INVITE server timers ----

Boolean SipTrs::sGTimeOut(BkTTm *pTTm) {
  // Resends the final answer of an INVITE server until the ACK arrives, with the same doubling and
  // T2 cap as timer E: 1000, 2000, 4000, 4000 ms from a factor of 1, T1 500 and T2 4000.
  SipTrs *trs = timerTrs(pTTm, "sGTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerG] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (!isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sGTimeOut] %d is non-INVITE transaction", id);
    return uTrue;
  }
  if (trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sGTimeOut] %d is client transaction", id);
    return uTrue;
  }
  // Confirmed means the ACK has come. It is the only state that stops the resending here, so
  // whoever ends the transaction in another way has to cancel timer G, as sHTimeOut does.
  if (trs->mTrsState == sipTrsStateConfirmed) return uTrue;
  if (trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrs::sGTimeOut] %d mSend(SipMsgId=%d) fail", id, 0);
    return uTrue;
  }
  uint32_t t1 = cfg(trs, sipTrsTimerT1), t2 = cfg(trs, sipTrsTimerT2);
  // The factor is raised after the send, so a failed send leaves it unchanged and arms no further
  // round.
  trs->mT1DoubleNum *= 2;
  uint64_t v = static_cast<uint64_t>(trs->mT1DoubleNum) * t1;
  trs->mT1Value = v < t2 ? static_cast<uint32_t>(v) : t2;
  if (trs->mSetTimer(sipTrsTimerG, trs->mT1Value) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sGTimeOut] %d mSetTimer(TimerG) value=%d, startValue=%d", id,
         static_cast<int>(trs->mT1Value), static_cast<int>(cfg(trs, sipTrsTimerG)));
  return uTrue;
}

// Limits how long an INVITE server waits in Completed for the ACK. If none came, the user hears
// sipTrsEventNoACK and the record is terminated.
Boolean SipTrs::sHTimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sHTimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerH] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (!isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sHTimeOut] %d is non-INVITE transaction", id);
    return uTrue;
  }
  if (trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sHTimeOut] %d is client transaction", id);
    return uTrue;
  }
  if (trs->mTrsState != sipTrsStateCompleted) {
    ULOG(LIBPS, MIN, "SipTrs::sHTimeOut] TrsId=%d 's state(%d:%s) no action", id,
         static_cast<int>(trs->mTrsState), STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  // With this flag set the ACK counts as taken, so neither the missing-ACK event nor the change to
  // Terminated follows.
  if (trs->mIsProcessACK) return uTrue;
  trs->mRptEvent(sipTrsEventNoACK);
  if (!trs->mStillThere()) {
    ULOG(LIBPS, MIN, "SipTrs::sHTimeOut] this trObj(%d) is deleted by application", id);
    return uFalse;
  }
  // Timer G stops by itself only in Confirmed. A terminated record that its user still keeps would
  // go on resending the answer if G were not cancelled first.
  if (trs->mCancelTimer(sipTrsTimerG) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sHTimeOut] G Timer mCancelTimer(%d) fail", sipTrsTimerG);
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sHTimeOut] %d mSetState(Terminated)fail", id);
  return uTrue;
}

// Ends the Confirmed state of an INVITE server. The record stays there for a while so that
// repeated ACKs still match it and are swallowed, and then it terminates without an event.
Boolean SipTrs::sITimeOut(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sITimeOut");
  if (trs == nullptr) return uFalse;
  trs->mTmrId[sipTrsTimerI] = 0;
  int id = static_cast<int>(trs->mTrsIdx);
  if (!isInvite(trs)) {
    ULOG(LIBPS, MIN, "SipTrs::sITimeOut] %d is non-INVITE transaction", id);
    return uTrue;
  }
  if (trs->mIsClientTrs) {
    ULOG(LIBPS, MIN, "SipTrs::sITimeOut] %d is client transaction", id);
    return uTrue;
  }
  if (trs->mTrsState != sipTrsStateConfirmed) {
    ULOG(LIBPS, MIN, "SipTrs::sITimeOut] TrsId=%d 's state(%d:%s) no action.", id,
         static_cast<int>(trs->mTrsState), STR_SipTrsState(trs->mTrsState));
    return uTrue;
  }
  if (trs->mSetState(sipTrsStateTerminated, uTrue, uTrue) != sipRtn_OK)
    ULOG(LIBPS, MIN, "SipTrs::sITimeOut] %d mSetState(Terminated) fail", id);
  return uTrue;
}

// Resends a 2xx answer until its ACK arrives or sNonAckHandleFn gives up. The timer's id is
// m2xxTmrId, not a slot of the table, so it is armed through mArmTimer directly.
Boolean SipTrs::s2xxReSendFn(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "s2xxReSendFn");
  if (trs == nullptr) return uFalse;
  if (trs->m2xxTmrId != 0) {
    BkRtn brc = bkMTmCancel(trs->mTrsEntity->mBkWorld, trs->m2xxTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrs::s2xxReSendFn] Retransmist Timer bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(trs->m2xxTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return uFalse;
    }
  }
  trs->m2xxTmrId = 0;
  int64_t t2 = cfg(trs, sipTrsTimerT2);
  // The next wait is twice the one that just ran until T2 is reached. With T2 4000 and a first
  // wait of 500 ms it becomes 1000, 2000 and 4000; then the test fails and it stays at 4000.
  if (t2 > trs->mT1DoubleVal) {
    trs->mT1DoubleVal = 2 * pTTm->mGivenTimeMsec;
  } else {
    ULOG(LIBPS, DEB0, "s2xxReSendFn] Retransmit Timer is reached T2 TimerValue");
    trs->mT1DoubleVal = t2;
  }
  // The next round is armed only after a successful send, so a failed send ends the resending.
  SipRtn rc = trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "s2xxReSendFn] mSend() Fail(%s)", STR_SipRtn(rc));
    return uTrue;
  }
  BkRtn brc =
      trs->mArmTimer(static_cast<uint32_t>(trs->mT1DoubleVal), s2xxReSendFn, &trs->m2xxTmrId);
  if (brc != bkRtn_SUCCESS)
    ULOG(LIBPS, MIN, "2xxReSendFn] bkTTmSet() Fail(%s)", STR_SipRtn(STR_BkRtn2SipRtn(brc)));
  return uTrue;
}

// Gives up waiting for the ACK of a 2xx answer: stops this timer and the 2xx resending, then
// reports sipTrsEventNoACK. The state is left alone, so ending the transaction is up to the user.
Boolean SipTrs::sNonAckHandleFn(BkTTm *pTTm) {
  SipTrs *trs = timerTrs(pTTm, "sNonAckHandleFn");
  if (trs == nullptr) return uFalse;
  BkWorld *world = trs->mTrsEntity->mBkWorld;
  if (trs->mNonAckTmrId != 0) {
    BkRtn brc = bkMTmCancel(world, trs->mNonAckTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrs::sNonAckHandleFn] NonAck Timer bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(trs->mNonAckTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return uFalse;
    }
  }
  // The resending must be stopped before the event: s2xxReSendFn arms itself again without looking
  // at the state, so the 2xx would keep going out after the user was told.
  if (trs->m2xxTmrId != 0) {
    BkRtn brc = bkMTmCancel(world, trs->m2xxTmrId);
    if (brc != bkRtn_SUCCESS) {
      ULOG(LIBPS, MIN, "SipTrs::sNonAckHandleFn]Retransmit Timer bkTTmCancel(%d) Fail(%s)",
           static_cast<int>(trs->m2xxTmrId), STR_SipRtn(STR_BkRtn2SipRtn(brc)));
      return uFalse;
    }
    trs->m2xxTmrId = 0;
  }
  trs->mNonAckTmrId = 0;
  // Copied before the event because the handler may delete the record, and the last log line still
  // prints the id.
  int id = static_cast<int>(trs->mTrsIdx);
  // Reported even while a deletion is pending; the record is not touched afterwards.
  SipRtn rc = trs->mTrsEntity->mEventCallBack(trs->mTrsIdx, trs->mTpInfo, sipTrsEventNoACK,
                                              trs->mTrsState, 0);
  if (rc != sipRtn_OK)
    ULOG(LIBPS, MIN, "sNonAckHandleFn] mEventCallBack() Fail(%s)", STR_SipRtn(rc));
  ULOG(LIBPS, DEB0, "SipTrs::sNonAckHandleFn] TrsId=%d non-ACK timer expired", id);
  return uTrue;
}
