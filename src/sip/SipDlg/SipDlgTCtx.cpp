/*
 * Keeps a dialog's local list of transaction records in step with the stack's transactions. A
 * received request enters through mSaveTrs, which takes a slot in a process-wide table, names the
 * record in the stack transaction's user pointer and links it into the context's list. Later it is
 * found by method and CSeq in that list, or by transaction id through the user pointer. Forked
 * dialogs share a record, so mTermTrs ends the transaction and returns the slot when the last
 * sharer leaves. mInit readies a context slot; mTermAll releases its records, the reliable 1xx and
 * the slot.
 */
#include "sip/SipDlg/SipDlgTCtx.h"

#include <cstdio>
#include <cstring>

#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipMsgStr.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipDlg/SipDlgDataMgr.h"
#include "sip/SipDlg/SipDlgEntity.h"
#include "sip/SipDlg/SipDlgUtil.h"

namespace {

SipEntity *sipDlgTCtxStack() { return SipDlgEntity::sGetInstance()->mSipEntity; }

SipDlgTrsUId *trsTable() { return SipDlgDataMgr::sGetInstance()->mTrsUId; }

const char *sipDlgTCtxMethodName(SipMethod m) { return STR_SipMethod(m, uTrue); }

}  // namespace

// ---- lists ----

void SipDlgTrsList::mInsert(SipDlgTrsNode *pNode) {
  // The node must not be linked anywhere, because its old links are overwritten.
  pNode->mPrev = mTail;
  pNode->mNext = nullptr;
  if (mTail != nullptr) {
    mTail->mNext = pNode;
  } else {
    mHead = pNode;
  }
  mTail = pNode;
  ++mCount;
}

void SipDlgTrsList::mDelete(SipDlgTrsNode *pNode) {
  // A node without a predecessor is either the head or unlinked; comparing it with mHead tells the
  // two apart before the tail or the count is touched.
  if (pNode->mPrev != nullptr) {
    pNode->mPrev->mNext = pNode->mNext;
  } else if (mHead == pNode) {
    mHead = pNode->mNext;
  } else {
    return;  // not in this list
  }
  if (pNode->mNext != nullptr) {
    pNode->mNext->mPrev = pNode->mPrev;
  } else {
    mTail = pNode->mPrev;
  }
  // With both links null, deleting the same node again ends in the early return above and leaves
  // the count right.
  pNode->mPrev = pNode->mNext = nullptr;
  if (mCount > 0) --mCount;
}

uint32_t SipDlgTCtxList::mInsert(SipDlgTCtx *pCtx) {
  // The return value alone does not show a refusal: going from 4 to 5 sharers returns 5, and so
  // does a full list. Callers compare it with the count before the call.
  if (mCount >= kSipDlgMaxSharer) return kSipDlgMaxSharer;
  mArray[mCount++] = pCtx;
  return mCount;
}

Boolean SipDlgTCtxList::mDelete(SipDlgTCtx *pCtx) {
  for (uint32_t i = 0; i < mCount; ++i) {
    if (mArray[i] != pCtx) continue;
    // Shifting keeps the oldest remaining sharer at index 0, which the trace code reads as the
    // record's dialog: removing A from A, B, C leaves B, C.
    for (uint32_t j = i + 1; j < mCount; ++j) mArray[j - 1] = mArray[j];
    mArray[--mCount] = nullptr;
    return uTrue;
  }
  return uFalse;
}

// ---- records ----

void SipDlgTrs::mInit(uint32_t id, SipTrsId trsId, SipDlgTCtx *pTCTX, SipDlgUsage usage,
                      SipMethod method, uint32_t cseq, Boolean isClient) {
  mID = id;
  mTrsId = trsId;
  mMethod = method;
  mCSeq = cseq;
  mUsage = usage;
  mIsClient = isClient;
  mRspCls = sipRspCls_none;
  mRspCode = 0;
  mDlgList.mClean();
  // Each node points back to its record and starts without an owner, which is how mCopyTrs later
  // recognises a free one.
  for (SipDlgTrsNode &n : mNode) n = SipDlgTrsNode{this, nullptr, nullptr, nullptr};
  mDlgList.mInsert(pTCTX);
  // The creator owns node 0 from here on, but the node is in no list until mLinkTrs runs.
  mNode[0].mOwner = pTCTX;
}

SipDlgId SipDlgTrs::mGetDlgId(uint32_t i) const {
  if (i >= mDlgList.mCount || mDlgList.mArray[i] == nullptr) return 0;
  return mDlgList.mArray[i]->mDlgId;
}

SipDlgTrsNode *SipDlgTrs::mNodeOf(const SipDlgTCtx *pCtx) {
  // Passing null searches for a free node, since a free node's owner is null.
  for (SipDlgTrsNode &n : mNode) {
    if (n.mOwner == pCtx) return &n;
  }
  return nullptr;
}

// ---- contexts ----

void SipDlgTCtx::mInit(uint32_t id, SipDlgId dlgId, const SipTpInfo *pTpInfo) {
  mID = id;
  mDlgId = dlgId;
  mTrsList.mClean();
  if (pTpInfo != nullptr) {
    mTpInfo = *pTpInfo;
  } else {
    memset(&mTpInfo, 0, sizeof(mTpInfo));
  }
  mTpChgFlag = uFalse;
  // Timer ids and the message handle are overwritten, not cancelled or deleted, so a context in
  // use has to pass through mClear100rel before it is initialised again.
  mProvRetransTmrId = mProvRetransTmOutTmrId = 0;
  m1xxMsg = 0;
  m1xxTrs = nullptr;
  mPrev = mNext = nullptr;
  // Without this, mUsageOfTrs could answer with a usage left by an earlier dialog in the same
  // slot.
  memset(mGone, 0, sizeof(mGone));
  mGoneNext = 0;
}

void SipDlgTCtx::mCopyTrs(const SipDlgTrsList &trsList) {
  static const char *fn = "SipDlgTCtx::mCopyTrs";
  // The list is emptied without releasing its records, so this suits a new context and not one
  // that already holds transactions.
  mTrsList.mClean();
  if (trsList.mHead == nullptr) return;
  SipDlgTrs *first = trsList.mHead->mTrs;
  // The count is taken first because a full list also returns a number: 2 sharers become 3 and
  // differ, while 5 stay 5 and mean refusal.
  uint32_t before = first->mDlgList.mCount;
  if (first->mDlgList.mInsert(this) == before) {
    // The forks' limit: this copy does not share the record and keeps an empty list, so it
    // never touches the record after the sharers released it.
    ULOG(LIBPS, MIN, "<%s> : dialog(%lu) trs(%u) already has %u dialogs", fn,
         static_cast<unsigned long>(mDlgId), first->mID, before);
    return;
  }
  // There are as many nodes as sharer places, and mTermTrs frees both together, so a successful
  // insert leaves a free node to find.
  SipDlgTrsNode *node = first->mNodeOf(nullptr);
  node->mOwner = this;
  mTrsList.mInsert(node);
}

SipDlgTrs *SipDlgTCtx::mNewTrs(SipTrsId trsId, SipDlgUsage usage, SipMethod method, uint32_t cseq,
                               Boolean isClient) {
  static const char *fn = "SipDlgTCtx::mNewTrs";
  SipDlgTrsUId *table = trsTable();
  int32_t id = 0;
  SipDlgTrs *trs = nullptr;
  if (table == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : TCtxUId->mPreSet() fail. err(%s)", fn, "no transaction table");
    return nullptr;
  }
  // From here the slot is taken: a caller that cannot use the record has to give it back with
  // mReset, as mSaveTrs does.
  if (table->mPreSet(&id, &trs, nullptr, nullptr) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : TCtxUId->mPreSet() fail. err(%s)", fn, errorData.string);
    return nullptr;
  }
  trs->mInit(static_cast<uint32_t>(id), trsId, this, usage, method, cseq, isClient);
  return trs;
}

void SipDlgTCtx::mLinkTrs(SipDlgTrs *pTrs) {
  SipDlgTrsNode *node = pTrs->mNodeOf(this);
  // A context that is not a sharer has no node and nothing happens. Link a record once per
  // context, as a second insert would overwrite the node's links.
  if (node != nullptr) mTrsList.mInsert(node);
}

SipDlgTrs *SipDlgTCtx::mSaveTrs(SipTrsId trsId, SipDlgUsage usage, SipMethod method,
                                uint32_t cseq) {
  static const char *fn = "SipDlgTCtx::mSaveTrs";
  SipDlgTrs *trs = mNewTrs(trsId, usage, method, cseq, uFalse);
  if (trs == nullptr) return nullptr;
  // The user pointer is set before the record is linked, so on failure there is no list to repair
  // and returning the slot is enough.
  SipRtn rc = sipTrsSetTrUserPtr(sipDlgTCtxStack(), trsId, trs);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : trs(%u) set user pointer fail. err(%u:%s)", fn,
         static_cast<unsigned>(trsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    trs->mTrsId = 0;
    trsTable()->mReset(static_cast<int32_t>(trs->mID));
    return nullptr;
  }
  mLinkTrs(trs);
  // The level is tested first so that the text is not built when it would not be logged.
  if (g_logLev & ulog::DEB3) {
    char text[512];
    ULOG(LIBPS, DEB3, "<%s> : save trs OK. %s", fn, STR_SipDlgTrs(trs, text, sizeof(text)));
  }
  return trs;
}

SipDlgTrs *SipDlgTCtx::mFindTrs(SipMethod method, uint32_t cseq, Boolean isClient) {
  static const char *fn = "SipDlgTCtx::mFindTrs";
  ULOG(LIBPS, DEB3, "method = %s cseq = %d isClient = %d", sipDlgTCtxMethodName(method),
       static_cast<int>(cseq), static_cast<int>(isClient));
  for (SipDlgTrsNode *n = mTrsList.mHead; n != nullptr; n = n->mNext) {
    SipDlgTrs *t = n->mTrs;
    if (t->mMethod != method || t->mIsClient != isClient) continue;
    // With server INVITEs of CSeq 101 and 102 in the list, cseq 0 returns the record of 101, 102
    // returns the second and 103 returns null.
    if (cseq != 0 && t->mCSeq != cseq) continue;
    if (g_logLev & ulog::DEB3) {
      char text[512];
      ULOG(LIBPS, DEB3, "<%s> %s cseq(%u) found trs(%s) isClient(%u)", fn,
           sipDlgTCtxMethodName(method), cseq, STR_SipDlgTrs(t, text, sizeof(text)),
           static_cast<unsigned>(isClient));
    }
    return t;
  }
  // A miss logs the wanted key and then each record held, so the log shows which field did not
  // match.
  if (g_logLev & ulog::DEB3) {
    ULOG(LIBPS, DEB3, "<%s> condition %s cseq(%u) isClient(%u)", fn, sipDlgTCtxMethodName(method),
         cseq, static_cast<unsigned>(isClient));
    for (SipDlgTrsNode *n = mTrsList.mHead; n != nullptr; n = n->mNext) {
      ULOG(LIBPS, DEB3, "TrsID(%u) %s cseq(%u) isClient(%u)", n->mTrs->mID,
           sipDlgTCtxMethodName(n->mTrs->mMethod), n->mTrs->mCSeq,
           static_cast<unsigned>(n->mTrs->mIsClient));
    }
  }
  return nullptr;
}

SipDlgTrs *SipDlgTCtx::mFindTrs(SipTrsId trsId) {
  static const char *fn = "SipDlgTCtx::mFindTrs";
  void *ptr = nullptr;
  SipRtn rc = sipTrsGetTrUserPtr(sipDlgTCtxStack(), trsId, &ptr);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> get user information from trs(%u) fail. err(%u:%s)", fn,
         static_cast<unsigned>(trsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
    return nullptr;
  }
  // The cast holds because mSaveTrs stores a SipDlgTrs as the user pointer. A null pointer is
  // passed on, so callers test the result even when the stack call succeeded.
  SipDlgTrs *trs = static_cast<SipDlgTrs *>(ptr);
  if (g_logLev & ulog::DEB3) {
    char text[512];
    ULOG(LIBPS, DEB3, "<%s> found trs(%s)", fn, STR_SipDlgTrs(trs, text, sizeof(text)));
  }
  return trs;
}

void SipDlgTCtx::mTermTrs(SipDlgTrs *pTrs, Boolean isForced) {
  static const char *fn = "SipDlgTCtx::mTermTrs";
  if (pTrs == nullptr) return;
  // The reliable 1xx rides on the record: once this context lets go, it stops.
  if (m1xxTrs == pTrs) mClear100rel();
  // The result is kept because an empty sharer list alone does not tell the last sharer leaving
  // now from a record released earlier.
  Boolean wasSharer = pTrs->mDlgList.mDelete(this);
  SipDlgTrsNode *node = pTrs->mNodeOf(this);
  if (node != nullptr) {
    mTrsList.mDelete(node);
    // Clearing the owner frees the node for another fork; a node never linked passes through
    // mDelete unharmed.
    node->mOwner = nullptr;
  }
  if (pTrs->mDlgList.mCount > 0) {
    ULOG(LIBPS, DEB3, "<%s> : term trs(%lu). but trs have other dialog(%lu)", fn,
         static_cast<unsigned long>(pTrs->mID), static_cast<unsigned long>(pTrs->mDlgList.mCount));
    return;
  }
  if (wasSharer != uTrue) return;  // released before: its slot may already be another record's
  SipEntity *entity = sipDlgTCtxStack();
  // The trace pointer moves from the record to this context before the transaction ends, because
  // the stack may still trace messages on it after the record's slot is returned. A failure is
  // logged and the release goes on.
  SipRtn rc = sipTrsSetTrUserPtr4Trace(entity, pTrs->mTrsId, this);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : transaction(%u) change user pointer for trace fail. err(%u:%s) %s", fn,
         static_cast<unsigned>(pTrs->mTrsId), static_cast<unsigned>(rc), STR_SipRtn(rc),
         sipDlgTCtxMethodName(pTrs->mMethod));
  }
  // The usage is saved for such late traces in a ring of eight: the eighth release fills index 7,
  // mGoneNext wraps to 0, and the ninth overwrites the first.
  mGone[mGoneNext % kSipDlgTrsGoneNum] = SipDlgTrsGone{pTrs->mTrsId, pTrs->mUsage};
  mGoneNext = (mGoneNext + 1) % kSipDlgTrsGoneNum;
  // A forced end leaves an INVITE's failure to its transaction, which absorbs what follows.
  rc = isForced == uTrue ? sipTrsLetGo(entity, pTrs->mTrsId)
                         : sipTermTrs(entity, pTrs->mTrsId, isForced);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : transaction(%u) term fail. err(%u:%s)", fn,
         static_cast<unsigned>(pTrs->mTrsId), static_cast<unsigned>(rc), STR_SipRtn(rc));
  }
  SipDlgTrsUId *table = trsTable();
  if (table != nullptr) table->mReset(static_cast<int32_t>(pTrs->mID));
  ULOG(LIBPS, DEB3, "<%s> : term trs(%lu) OK", fn, static_cast<unsigned long>(pTrs->mID));
  pTrs->mTrsId = 0;
}

namespace {

// A request of the dialog still waiting for its final answer gets 487 (RFC 3261 15.1.2). An
// ACK has none, a CANCEL has had its own.
void answerPending(const SipDlgTrs *pTrs) {
  static const char *fn = "SipDlgTCtx::mAnswerPending";
  if (pTrs->mIsClient == uTrue || pTrs->mTrsId == 0 || pTrs->mMethod == sipMethod_ACK ||
      pTrs->mMethod == sipMethod_CANCEL)
    return;
  SipEntity *entity = sipDlgTCtxStack();
  SipTrsState st = sipTrsStateIdle;
  // Trying and Proceeding are the server states before a final response. In another state, or when
  // the state cannot be read, nothing is sent.
  if (sipTrsGetState(entity, pTrs->mTrsId, &st) != sipRtn_OK ||
      (st != sipTrsStateTrying && st != sipTrsStateProceeding))
    return;
  SipMsgId rsp = 0;
  SipRtn rc = sipTrsMakeResponse(entity, 487, pTrs->mTrsId, &rsp, nullptr);
  if (rc == sipRtn_OK) rc = sipTrsSend(entity, pTrs->mTrsId, rsp, nullptr, nullptr, nullptr);
  if (rc != sipRtn_OK) {
    // A response that was not sent is still held here and has to be deleted; the test on rsp
    // covers a failure before a message existed.
    if (rsp != 0) sipMsgDelete(rsp);
    ULOG(LIBPS, MIN, "<%s> : pending %s of trs(%u) not answered 487. err(%u:%s)", fn,
         sipDlgTCtxMethodName(pTrs->mMethod), static_cast<unsigned>(pTrs->mTrsId),
         static_cast<unsigned>(rc), STR_SipRtn(rc));
    return;
  }
  ULOG(LIBPS, INFO, "<%s> : pending %s of trs(%u) answered 487", fn,
       sipDlgTCtxMethodName(pTrs->mMethod), static_cast<unsigned>(pTrs->mTrsId));
}

}  // namespace

void SipDlgTCtx::mAnswerPending() {
  // Records are answered but stay linked, so this has to run before mTermAll, which empties the
  // list.
  for (SipDlgTrsNode *n = mTrsList.mHead; n != nullptr; n = n->mNext) answerPending(n->mTrs);
}

uint32_t SipDlgTCtx::mCountPending(SipMethod method) const {
  uint32_t count = 0;
  for (const SipDlgTrsNode *n = mTrsList.mHead; n != nullptr; n = n->mNext) {
    const SipDlgTrs *t = n->mTrs;
    // Counts the server side alone; a transaction whose state cannot be read is left out.
    if (t->mIsClient == uTrue || t->mTrsId == 0 || t->mMethod != method) continue;
    SipTrsState st = sipTrsStateIdle;
    if (sipTrsGetState(sipDlgTCtxStack(), t->mTrsId, &st) == sipRtn_OK &&
        (st == sipTrsStateTrying || st == sipTrsStateProceeding))
      count++;
  }
  return count;
}

uint32_t SipDlgTCtx::mCountAwaiting() const {
  uint32_t count = 0;
  for (const SipDlgTrsNode *n = mTrsList.mHead; n != nullptr; n = n->mNext) {
    const SipDlgTrs *t = n->mTrs;
    // Both directions count here, hence the additional Calling state, in which a sent INVITE has
    // no response yet. A received INVITE in Proceeding and a sent BYE in Trying give 2, while
    // mCountPending for INVITE gives 1.
    if (t->mTrsId == 0 || t->mMethod == sipMethod_ACK || t->mMethod == sipMethod_CANCEL) continue;
    SipTrsState st = sipTrsStateIdle;
    if (sipTrsGetState(sipDlgTCtxStack(), t->mTrsId, &st) == sipRtn_OK &&
        (st == sipTrsStateTrying || st == sipTrsStateCalling || st == sipTrsStateProceeding))
      count++;
  }
  return count;
}

void SipDlgTCtx::mTermAll() {
  static const char *fn = "SipDlgTCtx::mTermAll";
  // Done up front so that the timers and the message copy go even when the list is empty.
  mClear100rel();
  for (SipDlgTrsNode *n = mTrsList.mHead; n != nullptr;) {
    // The successor is read first because mTermTrs clears the node's links.
    SipDlgTrsNode *next = n->mNext;
    mTermTrs(n->mTrs, uTrue);
    n = next;
  }
  if (mTrsList.mCount != 0) ULOG(LIBPS, MIN, "<%s> : TCtx(%u) have some transaction", fn, mID);
  if (mPrev != nullptr || mNext != nullptr) {
    ULOG(LIBPS, MIN, "<%s> : TCtx(%u) have some tctx list information", fn, mID);
  }
  SipDlgTCtxUId *table = SipDlgDataMgr::sGetInstance()->mTCtxUId;
  if (table != nullptr && table->mReset(static_cast<int32_t>(mID)) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : TCtx(%u) reset fail. err(%s)", fn, mID, errorData.string);
  }
  mID = 0;
  // Until the slot is taken again, a late trace that still names this context finds dialog 0 and
  // goes to the unusual-message trace.
  mDlgId = 0;
}

SipDlgUsage SipDlgTCtx::mUsageOfTrs(SipTrsId trsId) const {
  // Unused entries of mGone hold id 0, so a lookup of 0 would match one of them by accident.
  if (trsId == 0) return sipDlgUsage_None;
  for (const SipDlgTrsGone &g : mGone) {
    if (g.mTrsId == trsId) return g.mUsage;
  }
  return sipDlgUsage_None;
}

void SipDlgTCtx::mClear100rel() {
  static const char *fn = "SipDlgTCtx::mClear100rel";
  // Each handle is zeroed once released, so repeated calls are harmless; mTermAll relies on that
  // when it clears first and then ends each record.
  m1xxTrs = nullptr;
  if (m1xxMsg != 0) {
    sipMsgDelete(m1xxMsg);
    m1xxMsg = 0;
  }
  if (mProvRetransTmrId != 0) {
    bkTTmCancel(mProvRetransTmrId);
    ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) cancel ProvRetransTmr(%u)", fn,
         static_cast<unsigned long>(mDlgId), mProvRetransTmrId);
    mProvRetransTmrId = 0;
  }
  if (mProvRetransTmOutTmrId != 0) {
    bkTTmCancel(mProvRetransTmOutTmrId);
    ULOG(LIBPS, DEB3, "<%s> : dialog(%lu) cancel ProvMaxRetransTmr(%u)", fn,
         static_cast<unsigned long>(mDlgId), mProvRetransTmOutTmrId);
    mProvRetransTmOutTmrId = 0;
  }
  ULOG(LIBPS, DEB0, "<%s> : dialog(%lu) clear100rel() OK", fn, static_cast<unsigned long>(mDlgId));
}

// ---- tables and printers ----

void sipDlgTCtxUIdGrowFn(void *container, int32_t oldNum) {
  // The table's own capacity is printed as the new size, beside the old one passed in.
  auto *t = static_cast<SipDlgTCtxUId *>(container);
  ULOG(LIBPS, CRIT, "[GROW] SipDlgTCtxUId (%u) -> (%u)", static_cast<unsigned>(oldNum),
       t->mMaxBucketNum);
}

void sipDlgTrsUIdGrowFn(void *container, int32_t oldNum) {
  auto *t = static_cast<SipDlgTrsUId *>(container);
  ULOG(LIBPS, CRIT, "[GROW] SipDlgTrsUId (%u) -> (%u)", static_cast<unsigned>(oldNum),
       t->mMaxBucketNum);
}

const char *STR_SipDlgTrs(const SipDlgTrs *pTrs, char *buff, uint32_t buffLen) {
  static char s[512];
  // Two calls that both fall back to the static buffer within one log statement would print the
  // same text twice; the callers here pass their own arrays.
  if (buff == nullptr || buffLen == 0) {
    buff = s;
    buffLen = sizeof(s);
  }
  if (pTrs == nullptr) {
    snprintf(buff, buffLen, "invalid null SipDlgTrs");
    return buff;
  }
  snprintf(buff, buffLen, "ID(%u) trsID(%lu) %s cseq(%u) %s dlgListNum(%u) respCode(%u:%s)",
           pTrs->mID, static_cast<unsigned long>(pTrs->mTrsId), sipDlgTCtxMethodName(pTrs->mMethod),
           pTrs->mCSeq, STR_SipDlgUsage(pTrs->mUsage), pTrs->mDlgList.mCount,
           static_cast<unsigned>(pTrs->mRspCode), STR_SipRspCls(pTrs->mRspCls));
  return buff;
}

const char *STR_SipDlgTCtx(const SipDlgTCtx *pTCTX, char *buff, uint32_t buffLen) {
  static char s[512];
  if (buff == nullptr || buffLen == 0) {
    buff = s;
    buffLen = sizeof(s);
  }
  if (pTCTX == nullptr) {
    snprintf(buff, buffLen, "invalid null SipDlgTCtx");
    return buff;
  }
  // snprintf cuts what does not fit, so a small buffer shortens the text and is still terminated.
  snprintf(buff, buffLen, "TCtxID(%u) dialogID(%lu) trsListNum(%u) TP(%s)", pTCTX->mID,
           static_cast<unsigned long>(pTCTX->mDlgId), pTCTX->mTrsList.mCount,
           STR_SipTpInfo(&pTCTX->mTpInfo));
  return buff;
}
