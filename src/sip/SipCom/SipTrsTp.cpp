// The transactions of each transport: one record per transport chaining its transactions, and
// what the transport's state changes do to them.
#include <cstring>
#include <vector>

#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipTpEntity.h"
#include "sip/SipCom/SipTrsEntity.h"
#include "sip/SipCom/SipUtil.h"

namespace {

// Keeps, for each transport, a doubly linked chain of its transactions, linked by id instead of by
// pointer, with 0 as the end mark. Transport events enter at mTpEventFn, which finds or makes the
// transport's record and then either ends the chain or passes on the new state. mLinkInTp and
// mUnlinkInTp keep the record's first id, last id and count in step with the links in the
// transactions, and mChainTpId in a transaction names the chain it sits in. Table keys are
// positive 32-bit numbers, so ids are range-checked before they are narrowed.
bool validId(uint64_t id) { return id != 0 && id <= INT32_MAX; }

}  // namespace

// Returns null for an id out of range as well as for one without a record. The range check must
// come before the cast: 4294967301 would otherwise be narrowed to 5 and find another transport's
// record.
SipTrsTpData *SipTrsEntity::mFindTpData(SipTpId tpId) {
  SipTrsTpData *data = nullptr;
  if (mListInTpUID == nullptr || !validId(tpId) ||
      !mListInTpUID->mFind(static_cast<int32_t>(tpId), &data, nullptr))
    return nullptr;
  return data;
}

// Makes the record for a transport that the transport entity still knows. The caller's pointer is
// set only on success, so it must not be used after any other result.
SipRtn SipTrsEntity::mCreateTpData(SipTpId tpId, SipTrsTpData **ppTpData) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mCreateTpData> begin ");
  SipTrsTpData *data = nullptr;
  if (!validId(tpId)) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTpData] mListInTpUID->mPreISet(%d) fail(%s)",
         static_cast<int>(tpId), "Out of Range");
    return sipRtn_NotAlloc;
  }
  if (mListInTpUID == nullptr ||
      !mListInTpUID->mPreISet(static_cast<int32_t>(tpId), &data, nullptr, nullptr, uFalse)) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTpData] mListInTpUID->mPreISet(%d) fail(%s)",
         static_cast<int>(tpId), errorData.string);
    return sipRtn_NotAlloc;
  }
  // Zeroing gives an empty chain: mLinkInTp takes a first id of 0 to mean that there is no
  // transaction yet.
  memset(static_cast<void *>(data), 0, sizeof(*data));
  data->mTpId = tpId;
  data->mTpState = sipTpStateInit;
  SipTp *tp = mTpEntity != nullptr ? mTpEntity->mFindTp(tpId) : nullptr;
  if (tp == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mCreateTpData] Tp(%d) Object does not exist",
         static_cast<int>(tpId));
    return sipRtn_NotExist;
  }
  // The state is copied from the transport because the record may be made long after the
  // transport, by its first transaction or its first event.
  data->mTpState = tp->mTpState;
  if (ppTpData != nullptr) *ppTpData = data;
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mCreateTpData> end ");
  return sipRtn_OK;
}

// Finds the transport from tpInfo, frees its chain and then drops the record. A pointer to the
// record that a caller still holds must not be used after this.
SipRtn SipTrsEntity::mDeleteTpData(SipTpInfo tpInfo) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mDeleteTpData> begin ");
  SipTpId tpId = 0;
  SipRtn rc = sipFindTp(mEntity, tpInfo, &tpId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTpData] sipFindTp() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // The transactions of a closed transport leave its chain with it: none keeps links into a
  // record that a later transport with the same id starts afresh.
  SipTrsTpData *data = mFindTpData(tpId);
  if (data != nullptr) {
    for (SipTrsId id = data->mStartTrsId; id != 0;) {
      SipTrs *trs = mFindTrsQuiet(id);
      // The walk stops at a transaction that is gone or that names another chain, so the links of
      // a foreign chain are never cleared.
      if (trs == nullptr || trs->mChainTpId != tpId) break;
      // The next id has to be read before the links are zeroed, or the walk would end after one
      // transaction.
      id = trs->mNextTrsId;
      trs->mPreTrsId = trs->mNextTrsId = 0;
      // With no chain named, a later mUnlinkInTp for this transaction returns at once and does not
      // look for the dropped record.
      trs->mChainTpId = 0;
    }
  }
  if (!validId(tpId) || !mListInTpUID->mReset(static_cast<int32_t>(tpId))) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mDeleteTpData] mListInTpUID->mReset(SipTpId=%d) fail(%s)",
         static_cast<int>(tpId), errorData.string);
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mDeleteTpData> end ");
  return sipRtn_OK;
}

// Looks a transaction up by the low 32 bits of its id, without logging a miss: 0x100000007 finds
// slot 7. Slot 0 and slots above INT32_MAX give null.
SipTrs *SipTrsEntity::mFindTrsQuiet(SipTrsId trsId) {
  SipTrs *trs = nullptr;
  uint64_t slot = trsId & 0xFFFFFFFFu;
  if (mTrsUID == nullptr || !validId(slot) ||
      !mTrsUID->mFind(static_cast<int32_t>(slot), &trs, nullptr))
    return nullptr;
  return trs;
}

// Appends at the end of the chain. With 4 and 9 in it, adding 12 sets the next id of 9 to 12, the
// previous id of 12 to 9, the last id to 12 and the count to 3.
SipRtn SipTrsEntity::mLinkInTp(SipTrsTpData *pTpData, SipTrs *pTrs) {
  if (pTpData == nullptr || pTrs == nullptr) return sipRtn_BadArg;
  // A transaction sits in one chain at a time: one it is in already lets it go first.
  if (pTrs->mChainTpId != 0) {
    SipRtn rc = mUnlinkInTp(pTrs);
    if (rc != sipRtn_OK) return rc;
  }
  SipTrsId id = pTrs->mTrsIdx;
  if (pTpData->mStartTrsId == 0) {
    pTpData->mStartTrsId = pTpData->mEndTrsId = id;
    pTpData->mListNum = 1;
    pTrs->mPreTrsId = pTrs->mNextTrsId = 0;
    pTrs->mChainTpId = pTpData->mTpId;
    ULOG(LIBPS, DEB0, "SipTrsEntity::mLinkInTp] StartTrsId=%d,Num=1", static_cast<int>(id));
    return sipRtn_OK;
  }
  SipTrs *last = mFindTrsQuiet(pTpData->mEndTrsId);
  // Nothing has been written to the chain at this point, so the new transaction stays outside it
  // and the count stays right.
  if (last == nullptr) {
    ULOG(LIBPS, MIN,
         "SipTrsEntity::mLinkInTp] TrsUID->mFind(EndTrsId=%d, InTp(SipTpId=%d) fail(%s)",
         static_cast<int>(pTpData->mEndTrsId), static_cast<int>(pTpData->mTpId), errorData.string);
    return sipRtn_NotExist;
  }
  last->mNextTrsId = id;
  pTrs->mPreTrsId = last->mTrsIdx;
  pTrs->mNextTrsId = 0;
  pTrs->mChainTpId = pTpData->mTpId;
  pTpData->mEndTrsId = id;
  pTpData->mListNum++;
  ULOG(LIBPS, DEB0, "SipTrsEntity::mLinkInTp] LastTrsId(%d), AddTrsId(%d) Num=%d",
       static_cast<int>(last->mTrsIdx), static_cast<int>(id), static_cast<int>(pTpData->mListNum));
  return sipRtn_OK;
}

// Takes a transaction out of the given chain. In each case the neighbours are looked up before
// anything is written, so a failed lookup leaves chain, count and transaction as they were. Taking
// 9 out of 4, 9, 12 joins 4 and 12 and leaves a count of 2.
SipRtn SipTrsEntity::mUnlinkInTp(SipTrsTpData *pTpData, SipTrs *pTrs) {
  if (pTpData == nullptr || pTrs == nullptr) return sipRtn_BadArg;
  if (pTpData->mListNum == 0) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mUnlinkInTp] SipTpData(%d)->mListNum(%d)",
         static_cast<int>(pTpData->mTpId), static_cast<int>(pTpData->mListNum));
    return sipRtn_InternalErr;
  }
  // Without this check, a transaction of another chain would lower this record's count and could
  // relink neighbours that belong elsewhere.
  if (pTrs->mChainTpId != pTpData->mTpId) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mUnlinkInTp] SipTrsId(%d) is not in TpId(%d)",
         static_cast<int>(pTrs->mTrsIdx), static_cast<int>(pTpData->mTpId));
    return sipRtn_NotExist;
  }
  SipTrsId id = pTrs->mTrsIdx;
  if (pTpData->mStartTrsId == id) {
    if (pTrs->mNextTrsId != 0) {
      SipTrs *next = mFindTrsQuiet(pTrs->mNextTrsId);
      if (next == nullptr) {
        ULOG(LIBPS, MIN,
             "SipTrsEntity::mUnlinkInTp] TrsUID->mFind(unlinked SipTrsId(%d)->mNextTrsId(%d) "
             "fail(%s)",
             static_cast<int>(id), static_cast<int>(pTrs->mNextTrsId), errorData.string);
        return sipRtn_NotExist;
      }
      next->mPreTrsId = 0;
      pTpData->mStartTrsId = next->mTrsIdx;
      ULOG(LIBPS, DEB0,
           "SipTrsEntity::mUnlinkInTp] unlinked SipTrsId(%d) is stsrtTrs. "
           "SipTpData->mStsrtTrsId(%d) "
           "is changed",
           static_cast<int>(id), static_cast<int>(pTpData->mStartTrsId));
    } else {
      // The only transaction is both first and last, so both ends go back to 0, the empty state
      // mLinkInTp tests for.
      pTpData->mStartTrsId = pTpData->mEndTrsId = 0;
      ULOG(LIBPS, DEB0,
           "SipTrsEntity::mUnlinkInTp] unlinked SipTrsId(%d) is startTrs. there is no TrsId in "
           "TpId(%d)",
           static_cast<int>(id), static_cast<int>(pTpData->mTpId));
    }
  } else if (pTpData->mEndTrsId == id) {
    SipTrs *pre = mFindTrsQuiet(pTrs->mPreTrsId);
    if (pre == nullptr) {
      ULOG(
          LIBPS, MIN,
          "SipTrsEntity::mUnlinkInTp] TrsUID->mFind(unlinked SipTrsId(%d)->mPreTrsId(%d)) fail(%s)",
          static_cast<int>(id), static_cast<int>(pTrs->mPreTrsId), errorData.string);
      return sipRtn_NotExist;
    }
    pre->mNextTrsId = 0;
    pTpData->mEndTrsId = pre->mTrsIdx;
    ULOG(LIBPS, DEB0,
         "SipTrsEntity::mUnlinkInTp] unlink SipTrsId(%d) is endTrs. SipTpData->mEndTrsId(%d) is "
         "changed",
         static_cast<int>(id), static_cast<int>(pTpData->mEndTrsId));
  } else {
    SipTrs *pre = mFindTrsQuiet(pTrs->mPreTrsId);
    SipTrs *next = mFindTrsQuiet(pTrs->mNextTrsId);
    if (pre == nullptr || next == nullptr) {
      ULOG(LIBPS, MIN,
           "SipTrsEntity::mUnlinkInTp] TrsUID->mFind(unlinked SipTrsId(%d)->mPreTrsId(%d)/"
           "mNextTrsId(%d)) fail(%s)",
           static_cast<int>(id), static_cast<int>(pTrs->mPreTrsId),
           static_cast<int>(pTrs->mNextTrsId), errorData.string);
      return sipRtn_NotExist;
    }
    pre->mNextTrsId = next->mTrsIdx;
    next->mPreTrsId = pre->mTrsIdx;
    ULOG(LIBPS, DEB0,
         "SipTrsEntity::mUnlinkInTp] unlinked SipTrsId(%d) -->PreTrsId(%d) -->NextTrsId(%d) ",
         static_cast<int>(id), static_cast<int>(pre->mTrsIdx), static_cast<int>(next->mTrsIdx));
  }
  // Reached only when one of the cases above has relinked the chain; the count therefore drops
  // once for each transaction that really left.
  pTrs->mPreTrsId = pTrs->mNextTrsId = 0;
  pTrs->mChainTpId = 0;
  pTpData->mListNum--;
  return sipRtn_OK;
}

// Finds the record from the transaction's own chain field. A transaction in no chain counts as
// success, so calling this twice does no harm.
SipRtn SipTrsEntity::mUnlinkInTp(SipTrs *pTrs) {
  if (pTrs == nullptr || pTrs->mChainTpId == 0) return sipRtn_OK;
  SipTrsTpData *data = mFindTpData(pTrs->mChainTpId);
  if (data == nullptr) {
    // The record went with its transport: nothing to leave.
    ULOG(LIBPS, DEB0, "SipTrsEntity::mDeleteTrs] mListInTpUID->mFind(SipTpId=%d) fail(%s)",
         static_cast<int>(pTrs->mChainTpId), errorData.string);
    pTrs->mPreTrsId = pTrs->mNextTrsId = 0;
    pTrs->mChainTpId = 0;
    return sipRtn_OK;
  }
  return mUnlinkInTp(data, pTrs);
}

// Entry point for transport state changes. Close, abort and cancel end the chain; other states go
// to mTpStateChanged.
void SipTrsEntity::mTpEventFn(SipEntity *pEntity, SipTpId tpId, SipTpState state,
                              SipTpInfo tpInfo) {
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mTpEventFn> begin ");
  if (pEntity == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpEventFn] Bad argument (SipEntity*=%p)",
         static_cast<void *>(pEntity));
    return;
  }
  SipTrsEntity *te = pEntity->mTrsEntity;
  if (te == nullptr) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpEventFn] pTrsEntity is NULL");
    return;
  }
  SipTrsTpData *data = te->mFindTpData(tpId);
  if (data == nullptr) {
    ULOG(LIBPS, DEB0, "SipTrsEntity::mTpEventFn] SipTrsListInTpUID->mFind(%d)",
         static_cast<int>(tpId));
    // The first event of a transport may arrive before any transaction used it, so the record is
    // made here. If that fails, the event is dropped.
    if (te->mCreateTpData(tpId, &data) != sipRtn_OK) {
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpEventFn] SipTrsEntity->mCreateTpData(SipTpId=%d) fail",
           static_cast<int>(tpId));
      return;
    }
  }
  // mTpTerminated deletes the record, so data must not be read after that branch.
  if (state == sipTpStateClose || state == sipTpStateAbort || state == sipTpStateCancel)
    te->mTpTerminated(data, tpInfo);
  else
    te->mTpStateChanged(data, tpInfo, state);
  ULOG(LIBPS, DEB1, "<SipTrsEntity::mTpEventFn> end ");
}

namespace {

// A server transaction that still owes its final response.
bool owesFinal(const SipTrs *trs) {
  // Trying counts only for methods other than INVITE, since RFC 3261 gives an INVITE server
  // transaction no Trying state. A non-INVITE request in Trying or any request in Proceeding still
  // waits for its final response; a Completed one does not.
  if (trs->mIsClientTrs) return false;
  return trs->mTrsState == sipTrsStateProceeding ||
         (trs->mTrsState == sipTrsStateTrying && trs->mMsgInfo.mMethod != sipMethod_INVITE);
}

}  // namespace

// A failed deletion decides the result; otherwise it is the code of the last failed move, or
// sipRtn_OK. A failed change to Terminated is only logged.
SipRtn SipTrsEntity::mTpTerminated(SipTrsTpData *pTpData, SipTpInfo tpInfo) {
  // Outside relay mode a server transaction that still owes its final response over an ended
  // TCP connection moves to a new connection towards its top Via (RFC 3261 18.2.2) and lives
  // on there; every other transaction of the chain ends with its transport. The chain is read
  // whole first: a move takes the transaction out of it.
  bool reMake = tpInfo.mProtocol == sipProtocol_tcp && mTpEntity != nullptr && !mTpEntity->mIsRelay;
  std::vector<SipTrsId> chain;
  for (SipTrsId id = pTpData->mStartTrsId; id != 0;) {
    SipTrs *trs = mFindTrsQuiet(id);
    if (trs == nullptr) break;
    chain.push_back(id);
    id = trs->mNextTrsId;
  }
  SipRtn failed = sipRtn_OK;
  for (SipTrsId id : chain) {
    // Each id is looked up again because handling an earlier transaction may have released this
    // one; a pointer kept from the first walk could be stale.
    SipTrs *trs = mFindTrsQuiet(id);
    if (trs == nullptr) continue;
    if (reMake && owesFinal(trs)) {
      SipRtn rc = trs->mReMakeTp(tpInfo);
      // A moved transaction must skip the Terminated step below, or it would end in spite of its
      // new connection.
      if (rc == sipRtn_OK) continue;
      // It cannot answer any more: it ends with the others.
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpTerminated] mReMakeTp() Fail(%s)", STR_SipRtn(rc));
      failed = rc;
    }
    SipRtn rc = trs->mSetState(sipTrsStateTerminated, uTrue, uFalse);
    if (rc != sipRtn_OK)
      ULOG(LIBPS, MIN, "SipTrsEntity::mTpTerminated] SipTrs(%ld)->mSetState(Terminated) fai;",
           static_cast<long>(trs->mTrsIdx));
  }
  // The record goes last because mUnlinkInTp needs it when a transaction leaves the chain in the
  // loop. Those still linked are cut loose by mDeleteTpData.
  SipRtn rc = mDeleteTpData(tpInfo);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpTerminated] mDeleteTpData ");
    return rc;
  }
  return failed;
}

// Notes the new state in the record. Only a connect goes further: it walks the chain and sends the
// messages that were held for the connection.
SipRtn SipTrsEntity::mTpStateChanged(SipTrsTpData *pTpData, SipTpInfo tpInfo, SipTpState state) {
  ULOG(LIBPS, DEB0, "SipTrsEntity::mTpStateChanged] %d --> %d", static_cast<int>(pTpData->mTpState),
       static_cast<int>(state));
  pTpData->mTpState = state;
  SipTpId tpId = 0;
  SipRtn rc = sipFindTp(mEntity, tpInfo, &tpId);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpStateChanged] sipFindTp() Fail(%s)", STR_SipRtn(rc));
    return rc;
  }
  // The cast makes the lower bound hold whatever signedness the enum has.
  if (static_cast<int32_t>(state) < 0 || state > sipTpStateBadData) {
    ULOG(LIBPS, MIN, "SipTrsEntity::mTpStateChanged] unknown state(%d)", static_cast<int>(state));
    return sipRtn_InvalParam;
  }
  if (state != sipTpStateConnect) {
    ULOG(LIBPS, DEB0, "SipTrsEntity::mTpStateChanged] SipTpId=%d. State=%d. No action.",
         static_cast<int>(tpId), static_cast<int>(state));
    return sipRtn_OK;
  }
  for (SipTrsId id = pTpData->mStartTrsId; id != 0;) {
    SipTrs *trs = mFindTrsQuiet(id);
    if (trs == nullptr) break;
    // Read before the send, so that the walk does not depend on this transaction's links
    // afterwards.
    id = trs->mNextTrsId;
    // The wait for the connection is over, so the hold timer is stopped whether or not a message
    // is held.
    trs->mCancelTimer(sipTrsTimerHoldMsg);
    if (trs->mIsHold) {
      // A failed send is logged and the walk goes on, so one transaction cannot keep the others
      // from sending.
      if (trs->mSend(0, uTrue, nullptr, nullptr, nullptr, uFalse) != sipRtn_OK)
        ULOG(LIBPS, MIN, "SipTrsEntity::mTpStateChangedConnect. SipTrsId(%d) ->mSend fail",
             static_cast<int>(trs->mTrsIdx));
      trs->mIsHold = uFalse;
    }
    trs->mTpInfo = tpInfo;
  }
  return sipRtn_OK;
}
