// Reliable provisional responses: the dialog keeps its own copy of a 1xx that requires
// "100rel" and sends it again at doubling intervals from T1 until the PRACK of its transaction,
// the retransmission limit (reported to the usage as a transaction event) or the end of the
// dialog.
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgEvt.h"
#include "sip/SipDlg/SipDlgTCtx.h"

namespace {

// The ids are 64-bit and the log formats print them with %lu or %u, so each one is cast to exactly
// the type its format reads.
unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }
unsigned u32(uint64_t v) { return static_cast<unsigned>(v); }

SipEntity *stack() { return SipDlgEntity::sGetInstance()->mSipEntity; }

Boolean sipTrsProvRetransFn(BkTTm *bkTTm);
Boolean sipTrsProvRetransTmOutFn(BkTTm *bkTTm);

// The context of a timer, or null (logged).
SipDlgTCtx *timerContext(const char *fn, BkTTm *bkTTm) {
  if (bkTTm == nullptr) {
    ULOG(LIBPS, MIN, "<%s> bkTTm is NULL", fn);
    return nullptr;
  }
  // mSetRetrans arms both timers with its own this as the user pointer, so the cast only holds for
  // timers set with a SipDlgTCtx.
  auto *tctx = static_cast<SipDlgTCtx *>(bkTTm->mUserPtr);
  if (tctx == nullptr) ULOG(LIBPS, MIN, "<%s> : pTCTX is NULL", fn);
  return tctx;
}

// Each timer runs once and this handler arms the next with twice the time the present one was
// given. With a T1 of 500 ms the copies leave 500, 1500 and 3500 ms after mSetRetrans.
Boolean sipTrsProvRetransFn(BkTTm *bkTTm) {
  static const char *fn = "sipTrsProvRetransFn";
  SipDlgTCtx *tctx = timerContext(fn, bkTTm);
  if (tctx == nullptr) return uFalse;
  const SipDlgTrs *trs = tctx->m1xxTrs;
  if (trs != nullptr && trs->mRspCls >= sipRspCls_2xx && trs->mRspCls <= sipRspCls_6xx) {
    // The stack resends the last text of a transaction with its final response: a 1xx sent
    // after it would replace the final response in those repeats. The schedule goes on.
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) trs(%u) has sent response(%u). 1xx not resent", fn,
         ul(tctx->mDlgId), u32(trs->mTrsId), static_cast<unsigned>(trs->mRspCode));
  } else {
    // Each send uses up a message, so a fresh copy goes out and m1xxMsg stays for the next round.
    // A failed send leaves the copy with this function, which deletes it; 0 means that none was
    // made.
    SipMsgId copy = 0;
    SipRtn rc = sipMsgCopy(tctx->m1xxMsg, &copy);
    if (rc == sipRtn_OK) rc = tctx->mSendMsg(tctx->m1xxTrs, copy, uFalse);
    if (rc != sipRtn_OK) {
      ULOG(LIBPS, MIN, "<%s> : send msg(%u) fail. err(%u:%s)", fn, u32(copy),
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      if (copy != 0) sipMsgDelete(copy);
    }
  }
  // Widened before the multiplication, so that the doubling is not done in a narrower type.
  const long long next = 2 * static_cast<long long>(bkTTm->mGivenTimeMsec);
  // Reached after a failed or skipped send too, so one lost copy does not end the schedule. The
  // new timer's id replaces that of the timer now running.
  BkRtn brc = bkTTmSet(next, 1, sipTrsProvRetransFn, tctx, &tctx->mProvRetransTmrId, nullptr, 0,
                       TTM_100Msec, 0);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "<%s> : set provRetrans timer(%u) fail. err(%u,%s)", fn,
         static_cast<unsigned>(next), static_cast<unsigned>(brc), bkUtilRtn2Str(brc));
    tctx->mProvRetransTmrId = 0;  // the timer running now ends with this call
    tctx->mClear100rel();
    return uFalse;
  }
  ULOG(LIBPS, MIN, "<%s> : dialog(%lu) TIMEOUT", fn, ul(tctx->mDlgId));
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) set provRetrans timer(%u) (%u msec) OK", fn,
       ul(tctx->mDlgId), tctx->mProvRetransTmrId, static_cast<unsigned>(next));
  return uTrue;
}

// Ends the wait for the PRACK. The transaction's id is read first, because the event needs it
// after mClear100rel has given up the 1xx state.
Boolean sipTrsProvRetransTmOutFn(BkTTm *bkTTm) {
  static const char *fn = "sipTrsProvRetransTmOutFn";
  SipDlgTCtx *tctx = timerContext(fn, bkTTm);
  if (tctx == nullptr) return uFalse;
  if (tctx->m1xxTrs == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : invalid ProvMaxRetrans timer(%u) . 1xxTrs is NULL", fn, bkTTm->mTmID);
    return uFalse;
  }
  const SipTrsId trsId = tctx->m1xxTrs->mTrsId;
  tctx->mProvRetransTmOutTmrId = 0;  // the timer running now ends with this call
  tctx->mClear100rel();
  ULOG(LIBPS, MIN, "<%s> : dialog(%lu) TIMEOUT", fn, ul(tctx->mDlgId));
  // Reported last, with the 100rel state already cleared. Nothing of tctx is touched after this
  // call, which matters if the usage ends the dialog in its callback.
  SipDlgEntity::sGetInstance()->mProcTrsEvent(trsId, sipTrsEventProvRetransTimeOut,
                                              sipTrsStateProceeding, tctx->mTpInfo);
  return uTrue;
}

}  // namespace

// Stores the transaction, then the copy, then arms the resend timer and the limit timer. An error
// returns at once and keeps what the earlier steps stored; the test of all four fields below finds
// such a partial state on the next call and clears it.
SipRtn SipDlgTCtx::mSetRetrans(SipDlgTrs *pTrs, SipMsgId msgId) {
  static const char *fn = "SipDlgTCtx::mSetRetrans";
  // One reliable 1xx per dialog: a second one replaces the first with its timers.
  if (m1xxMsg != 0 || m1xxTrs != nullptr || mProvRetransTmrId != 0 || mProvRetransTmOutTmrId != 0) {
    mClear100rel();
  }
  m1xxTrs = pTrs;
  SipMsgId copy = 0;
  SipRtn rc = sipMsgCopy(msgId, &copy);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : copy provion message(%u) fail. err(%u:%s)", fn, u32(msgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return rc;
  }
  m1xxMsg = copy;
  unsigned t1 = 0;
  // T1 is asked of the stack, so the first interval follows the stack's own setting.
  rc = sipTrsGetTimeVal(stack(), sipTrsTimerT1, &t1);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get T1 timer fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  BkRtn brc =
      bkTTmSet(t1, 1, sipTrsProvRetransFn, this, &mProvRetransTmrId, nullptr, 0, TTM_100Msec, 0);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "<%s> : set provRetrans timer(%u) fail. err(%u,%s)", fn, t1,
         static_cast<unsigned>(brc), bkUtilRtn2Str(brc));
    // An id of 0 means no timer; the test at the top of this method relies on it.
    mProvRetransTmrId = 0;
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) set provRetrans timer(%u) (%u msec) OK", fn, ul(mDlgId),
       mProvRetransTmrId, t1);
  unsigned limit = 0;
  // The limit runs beside the resends and is not restarted by them. With a T1 of 500 ms and a
  // limit of 32000 ms, copies go out at 500, 1500, 3500, 7500, 15500 and 31500 ms before it ends
  // them.
  rc = sipTrsGetTimeVal(stack(), sipTrsTimerProvRetrans, &limit);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get ProvRetrans timer fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  BkTTmInfo info;
  info.mTimeMsec = limit;
  info.mRepeatNum = 1;
  info.mUserPtr = this;
  info.mTTmHandle = sipTrsProvRetransTmOutFn;
  info.mRes = TTM_100Msec;
  info.mChunkSize = 0;
  brc = bkTTmSet(info, &mProvRetransTmOutTmrId);
  if (brc != bkRtn_SUCCESS) {
    ULOG(LIBPS, MIN, "<%s> : set ProvMaxRetrans timer(%u) fail. err(%u,%s)", fn, limit,
         static_cast<unsigned>(brc), bkUtilRtn2Str(brc));
    mProvRetransTmOutTmrId = 0;
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) set ProvMaxRetrans timer(%u) (%u msec) OK", fn, ul(mDlgId),
       mProvRetransTmOutTmrId, limit);
  ULOG(LIBPS, DEB1, "<%s> : dialog(%lu) set 1xx response(%lu) trs(%u:%u) timer(%u:%u)", fn,
       ul(mDlgId), ul(m1xxMsg), pTrs != nullptr ? pTrs->mID : 0u,
       pTrs != nullptr ? u32(pTrs->mTrsId) : 0u, mProvRetransTmrId, mProvRetransTmOutTmrId);
  return sipRtn_OK;
}

// The RAck header of the PRACK names the acknowledged request by method and CSeq, and mFindTrs
// turns these into a transaction. If m1xxTrs belongs to INVITE 7, a RAck for INVITE 7 stops the
// resends; one that names another transaction is logged and the timers run on.
void SipDlgTCtx::mStopRetrans(SipDlgEvt *pEVT) {
  static const char *fn = "SipDlgTCtx::mStopRetrans";
  // Without a pending 1xx there is nothing to stop. The return also guarantees that m1xxTrs can be
  // read in the last log line.
  if (m1xxTrs == nullptr) {
    ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) have no 1xx trs for 100rel", fn, ul(mDlgId));
    return;
  }
  SipRAckValue rack = {};
  SipRtn rc = sipMsgGetValue(pEVT->mMsgId, sipMsgPDU_RAck, &rack, sizeof(rack), 0);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : get rack from msg(%lu) fail. err(%u:%s)", fn, ul(pEVT->mMsgId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  SipDlgTrs *trs = mFindTrs(rack.mMethod, rack.mCSeq, uFalse);
  if (trs == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : find trs(%s:%u) for provisional transaction fail. ", fn,
         STR_SipMethod(rack.mMethod, uTrue), rack.mCSeq);
    return;
  }
  if (trs == m1xxTrs) {
    mClear100rel();
    return;
  }
  ULOG(LIBPS, MIN, "<%s> : dialog(%lu) RAck(%s:%u) names trs(%u) but 1xx trs(%u)", fn, ul(mDlgId),
       STR_SipMethod(rack.mMethod, uTrue), rack.mCSeq, u32(trs->mTrsId), u32(m1xxTrs->mTrsId));
}
