/*
 * Opens the shared memory segment that holds the call table, and sorts the calls in it when an
 * instance takes over or gives up a cluster. SipCallDataMgr owns one SipCallCtxMgr, which in turn
 * owns the segment handle and the table object working inside the segment. mInitialize copies the
 * configuration and opens the table; the process that created the segment lays it out, and the
 * others wait until that is done. mLoadCallCtx and mUnloadCallCtx do nothing before that.
 * mTerminate closes the segment for good, whereas destroying a manager that was not terminated
 * leaves the calls in place.
 */
#include "sip/SipCallMgr/SipCallDataMgr.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Gss/GssApi.h"
#include "sip/SipCallMgr/SipCallCtx.h"
#include "sip/SipCallMgr/SipCallLog.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCallMgr/SipCallTimer.h"

// A null mShmUId is the sign for not opened: mInit and mOpen refuse to run once it is set, and
// mTerm closes the segment only then.
SipCallCtxMgr::SipCallCtxMgr()
    : mShm(),
      mGssEntity(nullptr),
      mShmKey(0),
      mTableSize(0),
      mTableId(0),
      mOffset(0),
      mClstCnt(0),
      mClstIds(nullptr),
      mElementCnt(0),
      mShmUId(nullptr) {}

// The handle's destructor detaches, and removes the segment when this process created it.
SipCallCtxMgr::~SipCallCtxMgr() {
  // The table object works on memory inside the segment, so it goes first; mShm is a member and is
  // destroyed only after this body.
  delete mShmUId;
  mShmUId = nullptr;
  delete[] mClstIds;
  mClstIds = nullptr;
}

// Leaves mShmUId and mShm alone, so it may run only while the table is closed: mInit refuses an
// opened manager and mTerm closes it beforehand.
void SipCallCtxMgr::mReset() {
  mGssEntity = nullptr;
  mShmKey = 0;
  mTableSize = 0;
  mTableId = 0;
  mOffset = 0;
  mClstCnt = 0;
  delete[] mClstIds;
  mClstIds = nullptr;
  mElementCnt = 0;
}

Boolean SipCallCtxMgr::mInit(SipCapaInfo *pCapaInfo) {
  SIPCALL_BEGIN();
  if (pCapaInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  if (mShmUId != nullptr) {
    // Resetting an opened manager would lose its table while the segment stays attached.
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mInit> the segment(0x%08x) is already opened", mShmKey);
    return uFalse;
  }
  // mClstIds has room for sMaxClust ids, and this check is what keeps the copy loop below inside
  // it.
  if (pCapaInfo->mClustNum > sMaxClust) {
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mInit> clustNum(%u) is more than %u", pCapaInfo->mClustNum,
         sMaxClust);
    return uFalse;
  }
  // Comes after the checks, so a refused call leaves the earlier settings as they were.
  mReset();
  mClstCnt = pCapaInfo->mClustNum;
  mShmKey = pCapaInfo->mCallShmKey;
  mTableId = pCapaInfo->mCallTableId[0];
  mElementCnt = pCapaInfo->mMaxCallNum;
  mClstIds = new (std::nothrow) uint32_t[sMaxClust]();
  if (mClstIds == nullptr) {
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mInit> new mClstIds fail");
    return uFalse;
  }
  for (uint32_t i = 0; i < mClstCnt; ++i) mClstIds[i] = pCapaInfo->mClustIDs[i];
  mGssEntity = pCapaInfo->mGssHandler;
  SIPCALL_END();
  return uTrue;
}

// After a failure once the segment is open: detach. Only a segment laid out by this open is
// removed; one found in place holds every instance's calls and stays.
void SipCallCtxMgr::mFail() {
  // The table object goes before the memory it works on, and mKeepSegment has to be called before
  // mClose, which would otherwise decide the segment's fate without it.
  delete mShmUId;
  mShmUId = nullptr;
  if (mShm.mGetIsCreated() != uTrue) mShm.mKeepSegment();
  mShm.mClose();
}

Boolean SipCallCtxMgr::mOpen(Boolean isShmMaster) {
  SIPCALL_BEGIN();
  ULOG(LIBPS, DEB1, "<SipCallCtxMgr::mOpen> Begin.");
  if (mShmUId != nullptr) {
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> the segment(0x%08x) is already opened", mShmKey);
    return uFalse;
  }
  mTableSize = sTableSize(mClstCnt, mElementCnt);
  ULOG(LIBPS, MAJ,
       "<SipCallCtxMgr::mOpen> table size is %lu. (clustCnt:%d elementCnt:%d elementSize:%d)",
       static_cast<unsigned long>(mTableSize), static_cast<int>(mClstCnt),
       static_cast<int>(mElementCnt), static_cast<int>(sizeof(SipCallCtx)));

  if (mShm.mOpen(mShmKey, static_cast<size_t>(mTableSize), isShmMaster) != uTrue) {
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> shm open fail.");
    // No table object exists yet, so only the segment part of mFail is repeated here.
    if (mShm.mGetIsCreated() != uTrue) mShm.mKeepSegment();
    mShm.mClose();
    return uFalse;
  }
  mShmUId = new (std::nothrow) CallShmUId(mShm.mGetShmPtr() + mOffset, 0);
  if (mShmUId == nullptr) {
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> mShmUId init fail. err(%s)", "new");
    mFail();
    return uFalse;
  }
  ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> isShmMaster:%s",
       isShmMaster == uTrue ? "uTrue" : "uFalse");

  GenShmChgdNotifyFn hook = mGssEntity != nullptr ? gssAppSync : nullptr;
  const uint32_t tblId = static_cast<uint32_t>(mTableId);
  // What counts is whether this open created the segment, not isShmMaster: a master that finds one
  // in place must not lay it out anew, or the running calls would be lost.
  if (mShm.mGetIsCreated() == uTrue) {
    if (mShmUId->mInit(static_cast<size_t>(mTableSize), 1, mElementCnt, nullptr, nullptr, hook,
                       tblId, mClstCnt, mClstIds, mGssEntity, uTrue) != uTrue) {
      ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> mShmUId init fail. err(%s)", errorData.string);
      mFail();
      return uFalse;
    }
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> OK mShmUId init");
  } else {
    // Checked at once, then up to ten more times a second apart.
    for (uint32_t tries = 0; mShmUId->mChkInitCompleted(tblId) != uTrue; ++tries) {
      if (tries >= sMaxRetry) {
        ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> polling timeout. err(%s)", errorData.string);
        mFail();
        return uFalse;
      }
      UShmHandler::sWait(1);
    }
    // A table laid out by another process is read only when its planes lie inside it.
    const size_t extent = genShmTableExtent(mShmUId->mHead);
    // An extent of 0 is refused as well as one that is too large: in a region of 4000 bytes a
    // table of 4000 passes and one of 4001 does not. The error text is set here because
    // mChgNtfyUser is then skipped and the log line below would print an older one.
    if (extent == 0 || extent > mTableSize) {
      genErrorSet("table(extent %lu) is not inside its region(size %lu)",
                  static_cast<unsigned long>(extent), static_cast<unsigned long>(mTableSize));
    }
    // The order of the tests matters: mChgNtfyUser works on the table and is reached only once its
    // extent has passed. A function address is good only in its own process, so an attaching
    // process has to register the hook itself.
    if (extent == 0 || extent > mTableSize ||
        mShmUId->mChgNtfyUser(tblId, hook, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue) {
      ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> mShmUId->ChgNtfyUser(%u) fail. err(%s)", tblId,
           errorData.string);
      mFail();
      return uFalse;
    }
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> mShmUId->ChgNtfyUser(%u) OK", tblId);
    // Tested beforehand so that the counts are not fetched when the lines would not be logged.
    if ((g_logLev & ulog::MAJ) != 0) {
      for (uint32_t i = 0; i < mClstCnt; ++i) {
        ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> CALL_CTX_UID->mGetHoldEleNum(clustId:%d)(%u) OK",
             static_cast<int>(mClstIds[i]), mShmUId->mGetHoldEleNum(mClstIds[i]));
      }
    }
  }
  // Comes last, when the table is ready for use. A failure here undoes the whole open, including a
  // segment just created.
  if (mGssEntity != nullptr &&
      gssAppAddTbl(static_cast<GssEntity *>(mGssEntity), mShmKey, static_cast<size_t>(mTableSize),
                   static_cast<ptrdiff_t>(mOffset)) != uTrue) {
    ULOG(LIBPS, MAJ, "<SipCallCtxMgr:mOpen> fail");
    mFail();
    return uFalse;
  }
  ULOG(LIBPS, MAJ, "<SipCallCtxMgr::mOpen> OK!");
  SIPCALL_END();
  return uTrue;
}

// Unlike the destructor of SipCallDataMgr, this does not ask to keep the segment, so the process
// that created it removes it together with its calls. On a manager that was never opened only the
// settings are reset.
void SipCallCtxMgr::mTerm() {
  if (mShmUId != nullptr) {
    delete mShmUId;
    mShmUId = nullptr;
    mShm.mClose();
  }
  mReset();
}

SipCallDataMgr::SipCallDataMgr() : mCallCtxMgr(nullptr) {}

// Asking to keep the segment must come before the delete, because the handle is destroyed along
// with the manager. After mTerminate the pointer is null and there is nothing left to do.
SipCallDataMgr::~SipCallDataMgr() {
  ULOG(LIBPS, DEB1, "<SipCallDataMgr::~SipCallDataMgr>");
  if (mCallCtxMgr != nullptr) {
    // Not terminated: the calls stay in the segment for the next start.
    mCallCtxMgr->mShm.mKeepSegment();
    delete mCallCtxMgr;
    mCallCtxMgr = nullptr;
  }
}

Boolean SipCallDataMgr::mInitialize(SipCapaInfo *pCapaInfo) {
  SIPCALL_BEGIN();
  if (pCapaInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  // A manager left from a failed attempt is used again: mFail has nulled its mShmUId, so mInit
  // accepts it. After a successful start a second call fails in mInit and leaves the open table
  // alone.
  if (mCallCtxMgr == nullptr) mCallCtxMgr = new (std::nothrow) SipCallCtxMgr();
  if (mCallCtxMgr == nullptr || mCallCtxMgr->mInit(pCapaInfo) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL mCallCtxMgr->mInit");
    return uFalse;
  }
  if (mCallCtxMgr->mOpen(pCapaInfo->mCreateShm) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL mCallCtxMgr->mOpen(isShmMaster:%s)",
         pCapaInfo->mCreateShm == uTrue ? "true" : "false");
    return uFalse;
  }
  SIPCALL_END();
  return uTrue;
}

void SipCallDataMgr::mTerminate() {
  if (mCallCtxMgr == nullptr) return;
  mCallCtxMgr->mTerm();
  delete mCallCtxMgr;
  mCallCtxMgr = nullptr;
}

namespace {

// A kept record was written by the mate's process: its counts and texts are brought within
// their fields before anything indexes by them.
void boundRecord(SipCallCtx *c) {
  // A count of 9 becomes 5, and a chosen index of 7 becomes 0, the first dialog. The record is
  // repaired in place and the call goes on, with one log line however many fields were cut.
  bool fixed = false;
  if (c->dlgInfo.mDlgCnt > kSipCallMaxDlg) {
    c->dlgInfo.mDlgCnt = kSipCallMaxDlg;
    fixed = true;
  }
  if (c->dlgInfo.mDetDlgIdx >= kSipCallMaxDlg) {
    c->dlgInfo.mDetDlgIdx = 0;
    fixed = true;
  }
  for (SipCallDlg &d : c->dlgInfo.dlgList) {
    // One unterminated tag cuts both. That does no harm to the other, since a terminated text
    // never uses the last byte for a character.
    if (d.mTag[kSipCallTagLen - 1] != '\0' || d.mServeTag[kSipCallTagLen - 1] != '\0') {
      d.mTag[kSipCallTagLen - 1] = '\0';
      d.mServeTag[kSipCallTagLen - 1] = '\0';
      fixed = true;
    }
  }
  for (char *text : {c->origReqUri, c->fromCanUri, c->toCanUri}) {
    if (text[kSipCallUriLen - 1] != '\0') {
      text[kSipCallUriLen - 1] = '\0';
      fixed = true;
    }
  }
  if (fixed) ULOG(LIBPS, MIN, "callId:0x%lx) record out of bounds: cut", c->callId);
}

}  // namespace

void SipCallDataMgr::mLoadCallCtx(unsigned char clustId, unsigned char instId) {
  SIPCALL_BEGIN();
  CallShmUId *tbl = mCallCtxMgr != nullptr ? mCallCtxMgr->mShmUId : nullptr;
  if (tbl == nullptr) return;
  // Nothing is counted or walked until the rebuild has succeeded; after a failure the records stay
  // untouched.
  if (tbl->mRebuild(clustId) != uTrue) {
    ULOG(LIBPS, MAJ, "FAIL CALL_CTX_UID->mRebuild(clustId:%u)", clustId);
    return;
  }
  if (tbl->mGetHoldEleNum(clustId) == 0) {
    SIPCALL_END();
    return;
  }
  ULOG(LIBPS, MAJ, "@@@ BEFORE :: clusterId(%d) CALL_CTX_UID->mGetHoldEleNum(%u)", clustId,
       tbl->mGetHoldEleNum(clustId));
  uint32_t stable = 0, unstable = 0;
  tbl->mRewind(clustId);
  SipCallCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    // The cluster's plane is shared by several instances, and their calls must be left alone.
    if (c->instId != instId) continue;
    if (c->callId == 0 || sipCallIdClust(c->callId) != clustId ||
        static_cast<int64_t>(sipCallIdSlot(c->callId)) != uid) {
      // Removing by that id would free another slot: this one goes by its own number.
      ULOG(LIBPS, MIN, "callId:0x%lx) does not name clustId:%d uid:%d: slot freed", c->callId,
           clustId, uid);
      // Cleared before the reset for the same reason as in freeSlot: afterwards the slot may
      // belong to another call.
      c->callId = 0;
      tbl->mReset(clustId, uid);
      ++unstable;
      continue;
    }
    // Only confirmed calls are carried over. They are bounded before anything else uses them and
    // marked for a later match with their dialogs; a call still being set up is removed. If this
    // instance holds 10 records, 3 of them unconfirmed and 1 with a wrong id, the log shows 6
    // stable and 4 unstable.
    if (c->callState == sipCallState_Confirmed) {
      boundRecord(c);
      sipCallSetFlag(c, sipCallFlag::needSyncWithDlg);
      ++stable;
    } else {
      // The mate's timer ids mean nothing here: no timer is stopped.
      sipCallRemoveCtx(c, uFalse);
      ++unstable;
    }
  }
  ULOG(LIBPS, MAJ, "@@@ stable call count:%u unstable call count:%u (clusterId:%d instId:%d) ",
       stable, unstable, clustId, instId);
  ULOG(LIBPS, MAJ, "@@@ AFTER :: clusterId(%d) CALL_CTX_UID->mGetHoldEleNum(%u)", clustId,
       tbl->mGetHoldEleNum(clustId));
  SIPCALL_END();
}

// Frees no record: it stops the timers of this instance's calls, confirmed or not, and leaves the
// calls in the table. Which of them live on is decided by mLoadCallCtx when the cluster is loaded
// again. The two counts serve the log only.
void SipCallDataMgr::mUnloadCallCtx(unsigned char clustId, unsigned char instId) {
  SIPCALL_BEGIN();
  CallShmUId *tbl = mCallCtxMgr != nullptr ? mCallCtxMgr->mShmUId : nullptr;
  if (tbl == nullptr || tbl->mGetHoldEleNum(clustId) == 0) return;
  ULOG(LIBPS, MAJ, "@@@ BEFORE :: clusterId(%d) CALL_CTX_UID->mGetHoldEleNum(%u)", clustId,
       tbl->mGetHoldEleNum(clustId));
  uint32_t stable = 0, unstable = 0;
  tbl->mRewind(clustId);
  SipCallCtx *c = nullptr;
  int32_t uid = 0;
  while (tbl->mNext(clustId, &c, &uid, nullptr) == uTrue) {
    if (c->instId != instId) continue;
    sipCallCancelTimer(c, sipCallTimerId_Max);
    if (c->callState == sipCallState_Confirmed) {
      ++stable;
    } else {
      ++unstable;
    }
  }
  ULOG(LIBPS, MAJ, "@@@ stable call count:%u unstable call count:%u (clusterId:%d instId:%d) ",
       stable, unstable, clustId, instId);
  ULOG(LIBPS, MAJ, "@@@ AFTER :: clusterId(%d) CALL_CTX_UID->mGetHoldEleNum(%u)", clustId,
       tbl->mGetHoldEleNum(clustId));
  SIPCALL_END();
}
