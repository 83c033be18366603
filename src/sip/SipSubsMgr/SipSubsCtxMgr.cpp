/*
 * Opens a table of subscription contexts in a System V shared memory segment and, on request, one
 * in-process multi-subscription table per cluster. mInit copies the capacities and touches no
 * segment; mOpen then computes the size, opens the segment, and lays the table out or attaches to
 * one laid out elsewhere. When a sync client is set, the table reports changes through gssAppSync
 * and is registered with that client. A step that fails after the segment is open makes mOpen undo
 * everything through mClose. mTerm or the destructor ends the use, and mInit must run again after
 * mTerm.
 */
#include "sip/SipSubsMgr/SipSubsCtxMgr.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <new>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Gss/GssApi.h"

// The handler starts with no retry count of its own: its open takes 10.
SipSubsCtxMgr::SipSubsCtxMgr()
    : mShm(0),
      mGssEntity(nullptr),
      mShmKey(0),
      mTableSize(0),
      mTableId(0),
      mOffset(0),
      mClustCnt(0),
      mClustIds(nullptr),
      mElementCnt(0),
      mSubsShmUId(nullptr),
      mMultiSubsCtxUId{nullptr, nullptr} {}

// The handler's destructor detaches, and removes the segment when this process is its master.
SipSubsCtxMgr::~SipSubsCtxMgr() {
  // The table object points into the segment, so it goes first; mShm is a member, and its
  // destructor detaches only after this body has run.
  mDropTables();
  delete[] mClustIds;
  mClustIds = nullptr;
}

// Every pointer is set back to null, so the failure paths, mTerm and the destructor can each call
// this, in any sequence, without a double delete.
void SipSubsCtxMgr::mDropTables() {
  delete mSubsShmUId;
  mSubsShmUId = nullptr;
  for (uint32_t i = 0; i < sMaxClust; ++i) {
    delete mMultiSubsCtxUId[i];
    mMultiSubsCtxUId[i] = nullptr;
  }
}

Boolean SipSubsCtxMgr::mInit(SipCapaInfo *pCapaInfo) {
  ULOG(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  if (pCapaInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  if (mSubsShmUId != nullptr || mShm.mGetShmPtr() != nullptr) {
    // Clearing an open manager would drop its table while the segment stays attached.
    ULOG(LIBPS, MAJ, "<SipSubsCtxMgr::mInit> the segment(0x%08x) is already opened",
         static_cast<unsigned>(mShmKey));
    return uFalse;
  }
  // mInit may be repeated as long as nothing is open, so what an earlier call allocated is
  // released first.
  mDropTables();
  delete[] mClustIds;
  mClustIds = nullptr;
  mClustCnt = pCapaInfo->mClustNum;
  if (mClustCnt > sMaxClust) {
    // The capacities carry two cluster ids: a larger count would read past them.
    ULOG(LIBPS, MAJ, "<SipSubsCtxMgr::mInit> clustNum(%u) is cut to %u", mClustCnt, sMaxClust);
    mClustCnt = sMaxClust;
  }
  mShmKey = pCapaInfo->mSubsShmKey;
  mTableSize = 0;
  mTableId = pCapaInfo->mSubsTableId[0];
  mOffset = 0;
  mElementCnt = pCapaInfo->mMaxSubsNum;
  mGssEntity = pCapaInfo->mGssHandler;
  // Always sized for sMaxClust and zero-filled. With one cluster the second entry is filler 0, so
  // loops must stop at mClustCnt, or 0 would pass for a real cluster id.
  mClustIds = new (std::nothrow) uint32_t[sMaxClust]();
  if (mClustIds == nullptr) {
    ULOG(LIBPS, MAJ, "<SipSubsCtxMgr::mInit> new mClustIds fail");
    // Keeps count and array consistent: no loop over mClustCnt may index the null array.
    mClustCnt = 0;
    return uFalse;
  }
  for (uint32_t i = 0; i < mClustCnt; ++i) mClustIds[i] = pCapaInfo->mClustIDs[i];
  ULOG(LIBPS, DEB1, "--> END FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  return uTrue;
}

// A master that finds a segment of another size under its key removes it, so that its next
// start lays the segment out anew: the contexts in it no longer fit this process's table.
void SipSubsCtxMgr::mRemoveOtherSize() {
  // Needs mTableSize from the current mOpen, since the comparison below rests on it.
  int id = uShmIsExist(mShmKey);
  if (id == UOS_FAIL) return;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return;
  // mTableSize covers the user area alone, while the segment also holds a UShmHead; without adding
  // it, a matching segment would look foreign and be removed.
  const uint64_t want = static_cast<uint64_t>(mTableSize) + sizeof(UShmHead);
  if (static_cast<uint64_t>(ds.shm_segsz) == want) return;
  ULOG(LIBPS, CRIT, "<SipSubsCtxMgr::mOpen> segment(0x%08x) size(%lu) != %lu: removed",
       static_cast<unsigned>(mShmKey), static_cast<unsigned long>(ds.shm_segsz),
       static_cast<unsigned long>(want));
  uShmDelete(id);
}

// After a failure once the segment is open: detach; only a segment this open laid out goes.
void SipSubsCtxMgr::mClose() {
  mDropTables();
  // mGetIsCreated and mKeepSegment have to come before the handler's mClose, which acts on the
  // choice made here.
  if (mShm.mGetIsCreated() != uTrue) mShm.mKeepSegment();
  mShm.mClose();
}

Boolean SipSubsCtxMgr::mOpen(Boolean isShmMaster, Boolean openMultiSubsUId) {
  ULOG(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  if (mSubsShmUId != nullptr || mShm.mGetShmPtr() != nullptr) {
    ULOG(LIBPS, MAJ, "<SipSubsCtxMgr::mOpen> the segment(0x%08x) is already opened",
         static_cast<unsigned>(mShmKey));
    return uFalse;
  }
  // By the formula in the header, 2 clusters of 1,000 slots take 264 + 2 x (168 + 1,352,000) =
  // 2,704,600 bytes. Processes sharing the segment need the same counts to arrive at the same
  // size.
  mTableSize = sTableSize(mClustCnt, mElementCnt);
  ULOG(LIBPS, MAJ,
       "<SipSubsCtxMgr::mOpen> total table size is %lu. (clustCnt:%d elementCnt:%d SipSubsCtx "
       "size:%d offset:%d)",
       static_cast<unsigned long>(mTableSize), static_cast<int>(mClustCnt),
       static_cast<int>(mElementCnt), static_cast<int>(sizeof(SipSubsCtx)),
       static_cast<int>(mOffset));
  ULOG(LIBPS, MAJ, "<SipSubsCtxMgr::mOpen> isShmMaster:%s",
       isShmMaster == uTrue ? "uTrue" : "uFalse");
  if (mShm.mOpen(mShmKey, mTableSize, isShmMaster) != uTrue) {
    ULOG(LIBPS, MAJ, "<SipSubsCtxMgr::mOpen) shm open fail.");
    // Still attached after a failed wait: detach; a segment this open did not lay out stays,
    // unless it is of another size (a master removes that one).
    if (mShm.mGetIsCreated() != uTrue) mShm.mKeepSegment();
    mShm.mClose();
    // Runs after the detach and looks the segment up again by key. This open still fails even when
    // the segment is removed; a later one can create it.
    if (isShmMaster == uTrue) mRemoveOtherSize();
    return uFalse;
  }
  // The multi-subscription tables are tried only once the shared table is ready. If the second
  // cluster's table fails, mClose also drops the first one's.
  if (mOpenSubsShmUId() != uTrue || (openMultiSubsUId == uTrue && mOpenMultiSubsUId() != uTrue)) {
    mClose();
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "--> END FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  return uTrue;
}

Boolean SipSubsCtxMgr::mOpenSubsShmUId() {
  static const char *fn = "SipSubsCtxMgr::mOpenSubsShmUId";
  char *area = mShm.mGetShmPtr();
  if (area == nullptr) {
    ULOG(LIBPS, MAJ, "<%s> the segment is not opened", fn);
    return uFalse;
  }
  delete mSubsShmUId;
  mSubsShmUId = new (std::nothrow) SubsShmUId(area + mOffset, 0);
  if (mSubsShmUId == nullptr) {
    ULOG(LIBPS, MAJ, "<%s> mSubsShmUId init fail. err(%s)", fn, "new");
    return uFalse;
  }
  GenShmChgdNotifyFn notifyFn = nullptr;
  if (mGssEntity != nullptr) {
    notifyFn = gssAppSync;
    ULOG(LIBPS, MAJ, "<%s> mGssEntity OK.", fn);
  }
  // A table id of -1 becomes 0xFFFFFFFF here, the value that accepts any stored id when attaching.
  const uint32_t tblId = static_cast<uint32_t>(mTableId);
  // Only the process that created the segment initialises the table; any other must wait for that
  // to finish, or it would read a half-built layout.
  if (mShm.mGetIsCreated() == uTrue) {
    if (mSubsShmUId->mInit(mTableSize, 1, mElementCnt, nullptr, nullptr, notifyFn, tblId, mClustCnt,
                           mClustIds, mGssEntity, notifyFn != nullptr ? uTrue : uFalse) != uTrue) {
      ULOG(LIBPS, MAJ, "<%s> mSubsShmUId init fail. err(%s)", fn, errorData.string);
      return uFalse;
    }
    ULOG(LIBPS, MAJ, "<%s> OK mSubsShmUId init", fn);
  } else {
    // The check comes before the wait, so a finished table costs no delay. Otherwise there are up
    // to 10 one-second waits, and the 11th failed check gives up.
    for (uint32_t polls = 0; mSubsShmUId->mChkInitCompleted(tblId) != uTrue; ++polls) {
      if (polls >= sMaxPoll) {
        ULOG(LIBPS, MAJ, "<%s> polling timeout. err(%s)", fn, errorData.string);
        return uFalse;
      }
      UShmHandler::sWait(1);
    }
    // A table laid out by another process is used only when it lies inside the user area.
    const size_t extent = genShmTableExtent(mSubsShmUId->mHead);
    // An extent of 0 is refused as well; one exactly equal to mTableSize passes.
    if (extent == 0 || extent > mTableSize) {
      genErrorSet("table(extent %lu) is not inside its region(size %lu)",
                  static_cast<unsigned long>(extent), static_cast<unsigned long>(mTableSize));
      ULOG(LIBPS, MAJ, "<%s> mSubsShmUId->ChgNtfyUser(%u) fail. err(%s)", fn, tblId,
           errorData.string);
      return uFalse;
    }
    // The creator hands its notify function and client to mInit; an attaching process sets its own
    // here, both null when it has no sync client.
    if (mSubsShmUId->mChgNtfyUser(tblId, notifyFn, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr) !=
        uTrue) {
      ULOG(LIBPS, MAJ, "<%s> mSubsShmUId->ChgNtfyUser(%u) fail. err(%s)", fn, tblId,
           errorData.string);
      return uFalse;
    }
    ULOG(LIBPS, MAJ, "<%s> mSubsShmUId->ChgNtfyUser(%u) OK", fn, tblId);
    // The counts serve this log alone, so the loop is skipped when the level is off.
    if ((g_logLev & ulog::MAJ) != 0) {
      for (uint32_t i = 0; i < mClustCnt; ++i) {
        ULOG(LIBPS, MAJ, "<%s> mSubsShmUId->mGetHoldEleNum(clustId:%d)(%u) OK", fn,
             static_cast<int>(mClustIds[i]), mSubsShmUId->mGetHoldEleNum(mClustIds[i]));
      }
    }
  }
  // Reached by creator and attacher alike, and only with a usable table. A refused registration
  // fails the whole open.
  if (mGssEntity != nullptr) {
    if (gssAppAddTbl(static_cast<GssEntity *>(mGssEntity), mShm.mGetShmKey(), mShm.mGetShmSize(),
                     mOffset) != uTrue) {
      ULOG(LIBPS, MAJ, "<SipSubsCtxMgr:mOpenSubsShmUId> fail");
      return uFalse;
    }
    ULOG(LIBPS, MAJ, "<%s> OK!", fn);
  }
  return uTrue;
}

Boolean SipSubsCtxMgr::mOpenMultiSubsUId() {
  // Starting size per cluster, as these tables can grow: 25,000 elements give 25, while 999
  // divides to 0 and is raised to 10.
  uint32_t n = mElementCnt / 1000;
  if (n == 0) n = 10;
  for (uint32_t i = 0; i < sMaxClust; ++i) {
    delete mMultiSubsCtxUId[i];
    mMultiSubsCtxUId[i] = nullptr;
  }
  for (uint32_t i = 0; i < mClustCnt && i < sMaxClust; ++i) {
    MultiSubsUId *t = new (std::nothrow) MultiSubsUId(
        1, n, "MULTI-SUBS-LIST", static_cast<int32_t>(n), nullptr, this, sipMultiSubsCtxUIdGrowFn);
    // The object can exist and still be invalid, so both are tested; deleting null is harmless.
    if (t == nullptr || t->mIsValid != uTrue) {
      ULOG(LIBPS, MAJ, "FAIL new MultiSubsUId(%u,%u) err(%s)", 1u, n,
           t == nullptr ? "new" : errorData.string);
      delete t;
      return uFalse;
    }
    mMultiSubsCtxUId[i] = t;
    ULOG(LIBPS, MAJ, "OK new MultiSubsUId(%u,%u) OK objSize(%u)", 1u, n,
         static_cast<unsigned>(sizeof(SipMultiSubsCtx)));
  }
  return uTrue;
}

// With ids 3 and 7, cluster 7 gives 1 and cluster 5 gives -1, as does any id before mInit or after
// mTerm. The position follows mClustIds, not the tables: when mOpen was told not to open them, the
// entry it points to is null.
int32_t SipSubsCtxMgr::mGetMultiSubsIdx(uint8_t clustId) const {
  if (mClustIds == nullptr) return -1;
  for (uint32_t i = 0; i < mClustCnt && i < sMaxClust; ++i) {
    if (mClustIds[i] == clustId) return static_cast<int32_t>(i);
  }
  return -1;
}

// Tables go before the segment they point into. Unlike mClose, this makes no mKeepSegment call, so
// the handler's own rule decides whether the segment stays.
void SipSubsCtxMgr::mTerm() {
  mDropTables();
  mShm.mClose();
  delete[] mClustIds;
  mClustIds = nullptr;
  mTableSize = 0;
  mTableId = 0;
  mOffset = 0;
  mClustCnt = 0;
  mElementCnt = 0;
  mGssEntity = nullptr;
}

// The cast relies on this being registered with MultiSubsUId tables only, as mOpenMultiSubsUId
// does. It just logs the growth.
void sipMultiSubsCtxUIdGrowFn(void *gen, int32_t oldMaxEleNum) {
  auto *t = static_cast<MultiSubsUId *>(gen);
  ULOG(APP, CRIT, "[GROW] MultiSubsUId (%u) -> (%u)", static_cast<unsigned>(oldMaxEleNum),
       t->mMaxBucketNum);
}
