/*
 * Lays out or attaches one shared memory segment that holds three tables in a row: the bindings,
 * the AOR index and the private-identity index. mInit records the configuration, mOpen derives
 * sizes and offsets from it and opens the tables in that order, and mTerm undoes both. The process
 * that created the segment formats each table, while another one waits in mOpenTable until the
 * formatting is done. Sizes and offsets follow from the cluster and element counts, so processes
 * that share a segment must be configured with the same counts.
 */
#include "sip/SipRegCore/SipRegCtxMgr.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Gss/GssApi.h"

SipRegCtxMgr::SipRegCtxMgr()
    : mShm(0),
      mGssEntity(nullptr),
      mShmKey(0),
      mTableSize(0),
      mTableId{-1, -1, -1},
      mOffset(0),
      mClustCnt(0),
      mClustIds(nullptr),
      mElementCnt(0),
      mShmSize{0, 0, 0},
      mShmOffset{0, 0, 0},
      mBindShmUId(nullptr),
      mAorShmHash(nullptr),
      mPridShmHash(nullptr),
      mIsOpened(false) {}

// The handle's destructor detaches, and removes the segment when this process is its master.
SipRegCtxMgr::~SipRegCtxMgr() {
  // The table objects are built on addresses inside the segment, so they go before the member mShm
  // is destroyed and detaches it.
  mDropTables();
  delete[] mClustIds;
  mClustIds = nullptr;
}

uint64_t SipRegCtxMgr::sBindTblSize(uint32_t c, uint32_t n) {
  return BindShmUId::mGetRequiredSize(c, n);
}
// The bucket helper, key length and entries per bucket must be the same ones that reach the
// table's mInit through mOpen; otherwise the reserved region would not match the table laid out in
// it.
uint64_t SipRegCtxMgr::sAorTblSize(uint32_t c, uint32_t n) {
  return AorShmHash::mGetRequiredSize(c, kSipRegKeyLen, sAorBucketNum(n), sEntPerBucket);
}
uint64_t SipRegCtxMgr::sPridTblSize(uint32_t c, uint32_t n) {
  return PridShmHash::mGetRequiredSize(c, kSipRegKeyLen, sPridBucketNum(n), sEntPerBucket);
}

// Nulling the pointers makes a second call harmless, as deleting null does nothing; mClose, mTerm
// and the destructor may therefore follow one another.
void SipRegCtxMgr::mDropTables() {
  delete mBindShmUId;
  delete mAorShmHash;
  delete mPridShmHash;
  mBindShmUId = nullptr;
  mAorShmHash = nullptr;
  mPridShmHash = nullptr;
}

// Clears the configuration and the layout derived from it. The table objects, the segment and
// mIsOpened are left alone, which is why mTerm deals with those first.
void SipRegCtxMgr::mReset() {
  mGssEntity = nullptr;
  mShmKey = 0;
  mTableSize = 0;
  mTableId[0] = mTableId[1] = mTableId[2] = -1;
  mOffset = 0;
  mClustCnt = 0;
  delete[] mClustIds;
  mClustIds = nullptr;
  mElementCnt = 0;
  for (int i = 0; i < kTblNum; ++i) {
    mShmSize[i] = 0;
    mShmOffset[i] = 0;
  }
}

Boolean SipRegCtxMgr::mInit(SipCapaInfo *pCapaInfo) {
  ULOG(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  if (pCapaInfo == nullptr) {
    ULOG(LIBPS, DEB2, "%s is NULL", "pCapaInfo");
    return uFalse;
  }
  if (mIsOpened) {
    // Resetting an opened manager would drop its tables while the segment stays attached.
    ULOG(APP, MAJ, "<SipRegCtxMgr::mInit> the segment(0x%08x) is already opened", mShmKey);
    return uFalse;
  }
  // This bound protects the copy loop below, because mClustIds is allocated with sMaxClust
  // entries.
  if (pCapaInfo->mClustNum > sMaxClust) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::mInit> clustNum(%u) is more than %u", pCapaInfo->mClustNum,
         sMaxClust);
    return uFalse;
  }
  // Has to precede the assignments below: it wipes the very fields they fill and frees the former
  // mClustIds before a new array is allocated.
  mReset();
  mShm.mClose();
  mClustCnt = pCapaInfo->mClustNum;
  mShmKey = pCapaInfo->mRegShmKey;
  mTableId[kBindTbl] = pCapaInfo->mRegTableId[0];
  mElementCnt = pCapaInfo->mMaxBindNum;
  // Allocated at full size and zeroed, so entries from mClustCnt onward read as 0. The nothrow
  // form returns null on failure, which the next test turns into uFalse.
  mClustIds = new (std::nothrow) uint32_t[sMaxClust]();
  if (mClustIds == nullptr) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::mInit> new mClustIds fail");
    return uFalse;
  }
  for (uint32_t i = 0; i < mClustCnt; ++i) mClustIds[i] = pCapaInfo->mClustIDs[i];
  mGssEntity = pCapaInfo->mGssHandler;
  ULOG(LIBPS, DEB1, "--> END FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  return uTrue;
}

GenShmChgdNotifyFn SipRegCtxMgr::mHookOf(int tbl) const {
  // Only a table with an id is replicated: the indexes (-1) report nothing, whoever opened them.
  return (mGssEntity != nullptr && mTableId[tbl] != -1) ? gssAppSync : nullptr;
}

// A master that finds a segment of another size under its key removes it, so that its next
// start lays the segment out anew; the bindings in it no longer fit this process's tables.
void SipRegCtxMgr::mRemoveOtherSize() {
  int id = uShmIsExist(mShmKey);
  if (id == UOS_FAIL) return;
  struct shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0) return;
  // The segment is larger than the three tables by the handle's own header. Without adding it, a
  // segment of the right size would look foreign and be deleted with its bindings.
  const uint64_t want = mTableSize + sizeof(UShmHead);
  if (static_cast<uint64_t>(ds.shm_segsz) == want) return;
  ULOG(APP, CRIT, "<SipRegCtxMgr::mOpen> segment(0x%08x) size(%lu) != %lu: removed", mShmKey,
       static_cast<unsigned long>(ds.shm_segsz), static_cast<unsigned long>(want));
  uShmDelete(id);
}

// After a failure once the segment is open: detach; only a segment laid out by this open goes.
void SipRegCtxMgr::mClose() {
  mDropTables();
  // mKeepSegment has to come before the close, which for a master would otherwise remove a segment
  // that existed before this open and may hold live bindings.
  if (mShm.mGetIsCreated() != uTrue) mShm.mKeepSegment();
  mShm.mClose();
  mIsOpened = false;
}

// The configuration from mInit survives a failed open, so mOpen can be called again without a new
// mInit. That matters after mRemoveOtherSize, when the next attempt finds the key free.
Boolean SipRegCtxMgr::mOpen(Boolean isShmMaster) {
  ULOG(LIBPS, DEB1, "<-- BEGIN FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  ULOG(LIBPS, DEB1, "<SipRegCtxMgr::mOpen> Begin.");
  if (mIsOpened) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::mOpen> the segment(0x%08x) is already opened", mShmKey);
    return uFalse;
  }
  const uint32_t C = mClustCnt;
  const uint32_t n = mElementCnt;
  mShmSize[kBindTbl] = sBindTblSize(C, n);
  mShmSize[kAorTbl] = sAorTblSize(C, n);
  mShmSize[kPridTbl] = sPridTblSize(C, n);
  // The regions lie back to back in table order. With sizes of 1000, 300 and 200 the offsets are
  // 0, 1000 and 1300, and the total is 1500.
  mShmOffset[kBindTbl] = 0;
  mShmOffset[kAorTbl] = static_cast<int64_t>(mShmSize[kBindTbl]);
  mShmOffset[kPridTbl] = static_cast<int64_t>(mShmSize[kBindTbl] + mShmSize[kAorTbl]);
  mTableSize = mShmSize[kBindTbl] + mShmSize[kAorTbl] + mShmSize[kPridTbl];
  ULOG(APP, MAJ,
       "<SipRegCtxMgr::mOpen> total table size is %lu. (clustCnt:%d elementCnt:%d SipRegBindCtx "
       "size:%d size:%lu/%lu/%lu offset:%lu/%lu/%lu)",
       static_cast<unsigned long>(mTableSize), static_cast<int>(C), static_cast<int>(n),
       static_cast<int>(sizeof(SipRegBindCtx)), static_cast<unsigned long>(mShmSize[0]),
       static_cast<unsigned long>(mShmSize[1]), static_cast<unsigned long>(mShmSize[2]),
       static_cast<unsigned long>(mShmOffset[0]), static_cast<unsigned long>(mShmOffset[1]),
       static_cast<unsigned long>(mShmOffset[2]));

  if (mShm.mOpen(mShmKey, static_cast<size_t>(mTableSize), isShmMaster) != uTrue) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::mOpen> shm open fail.");
    // Still attached after a failed wait: detach; a segment this open did not lay out stays,
    // unless it is of another size (a master removes that one).
    if (mShm.mGetIsCreated() != uTrue) mShm.mKeepSegment();
    mShm.mClose();
    if (isShmMaster == uTrue) mRemoveOtherSize();
    return uFalse;
  }
  // From here on a failure goes through mClose, which also takes down the tables already opened.
  // The chain below stops at the first table that fails.
  mIsOpened = true;
  if (mOpenBindShmUId() != uTrue || mOpenAorShmHash(sAorBucketNum(n), sEntPerBucket) != uTrue ||
      mOpenPridShmHash(sPridBucketNum(n), sEntPerBucket) != uTrue) {
    mClose();
    return uFalse;
  }
  ULOG(LIBPS, DEB1, "--> END FUNC. %s:%d:%s(...)", __FILE_NAME__, __LINE__, __func__);
  return uTrue;
}

// Registers a table with an id for replication (only the binding table has one).
bool SipRegCtxMgr::mRegister(int tbl, const char *fn) {
  // A table that needs no replication counts as a success, so the open goes on; a failed
  // registration, in contrast, makes the whole open fail.
  if (mGssEntity == nullptr || mTableId[tbl] == -1) return true;
  if (gssAppAddTbl(static_cast<GssEntity *>(mGssEntity), mShmKey, static_cast<size_t>(mTableSize),
                   static_cast<ptrdiff_t>(mShmOffset[tbl])) != uTrue) {
    ULOG(APP, MAJ, "<SipRegCtxMgr:%s> fail", fn);
    return false;
  }
  ULOG(APP, MAJ, "<SipRegCtxMgr::%s> OK!", fn);
  return true;
}

// Attaches a table laid out by another process: waits for its completion mark (once, then ten
// more times a second apart), checks that it lies inside its place in the segment, and makes
// this process's plane objects with the hook.
template <class Table>
Boolean SipRegCtxMgr::mOpenTable(int tbl, Table *table, const char *fn, const char *name,
                                 const char *holdText) {
  // An id of -1 becomes 0xFFFFFFFF here. The creator passes the same conversion to the table's
  // mInit, so both sides hand over the same number.
  const uint32_t tblId = static_cast<uint32_t>(mTableId[tbl]);
  // The check comes before the sleep, so a finished table costs no delay, and the limit is tested
  // before sleeping too. With a limit of 10 there are at most 11 checks and 10 sleeps.
  for (uint32_t tries = 0; table->mChkInitCompleted(tblId) != uTrue; ++tries) {
    if (tries >= sMaxRetry) {
      ULOG(APP, MAJ, "<SipRegCtxMgr::%s> polling timeout. err(%s)", fn, errorData.string);
      return uFalse;
    }
    UShmHandler::sWait(1);
  }
  // The extent comes from the table's own head, so it is read only after the completion mark has
  // been seen. A table larger than its region would reach into the next table or past the end of
  // the segment; a smaller one is accepted.
  const size_t extent = genShmTableExtent(table->mHead);
  if (extent == 0 || extent > mShmSize[tbl]) {
    genErrorSet("table(extent %lu) is not inside its region(size %lu)",
                static_cast<unsigned long>(extent), static_cast<unsigned long>(mShmSize[tbl]));
    ULOG(APP, MAJ, "<%s> %s->ChgNtfyUser(%u) fail. err(%s)",
         tbl == kBindTbl ? "SipRegCtxMgr::mOpen" : fn, name, tblId, errorData.string);
    return uFalse;
  }
  // The hook is a function address, which is meaningful only inside one process, so an attaching
  // process has to set its own and cannot use the creator's.
  if (table->mChgNtfyUser(tblId, mHookOf(tbl), mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr) !=
      uTrue) {
    ULOG(APP, MAJ, "<%s> %s->ChgNtfyUser(%u) fail. err(%s)",
         tbl == kBindTbl ? "SipRegCtxMgr::mOpen" : fn, name, tblId, errorData.string);
    return uFalse;
  }
  ULOG(APP, MAJ, "<SipRegCtxMgr::%s> %s->ChgNtfyUser(%u) OK", fn, name, tblId);
  // Testing the level first avoids walking the clusters for counts that would not be logged.
  if ((g_logLev & ulog::MAJ) != 0) {
    for (uint32_t i = 0; i < mClustCnt; ++i) {
      ULOG(APP, MAJ, "<SipRegCtxMgr::%s> %s->mGetHoldEleNum(clustId:%d)(%u) OK", fn, holdText,
           static_cast<int>(mClustIds[i]), table->mGetHoldEleNum(mClustIds[i]));
    }
  }
  return uTrue;
}

// The object is first built over its region and then either formatted or attached. On failure it
// stays in mBindShmUId, and mClose, called by mOpen, deletes it.
Boolean SipRegCtxMgr::mOpenBindShmUId() {
  static const char *fn = "mOpenBindShmUId";
  char *area = mShm.mGetShmPtr();
  mBindShmUId = new (std::nothrow) BindShmUId(area + mShmOffset[kBindTbl], 0);
  if (mBindShmUId == nullptr) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::mOpen> mBindShmUId init fail. err(%s)", "new");
    return uFalse;
  }
  // The choice depends on who created the segment and not on the master role given to mOpen:
  // formatting a segment that already existed would wipe its bindings.
  if (mShm.mGetIsCreated() == uTrue) {
    if (mBindShmUId->mInit(static_cast<size_t>(mShmSize[kBindTbl]), 1, mElementCnt, nullptr,
                           nullptr, mHookOf(kBindTbl), static_cast<uint32_t>(mTableId[kBindTbl]),
                           mClustCnt, mClustIds, mGssEntity) != uTrue) {
      ULOG(APP, MAJ, "<SipRegCtxMgr::mOpen> mBindShmUId init fail. err(%s)", errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "<SipRegCtxMgr::mOpen> OK mBindShmUId init");
  } else if (mOpenTable(kBindTbl, mBindShmUId, fn, "mBindShmUId", "REG_BIND_UID") != uTrue) {
    return uFalse;
  }
  // Registration comes last, so replication learns of the table only once it is formatted or
  // attached.
  return mRegister(kBindTbl, fn) ? uTrue : uFalse;
}

// Follows the steps of the binding table, but with keys of kSipRegKeyLen bytes. The two arguments
// shape the table only when this process formats it; when attaching they are ignored and the head
// found in the segment counts.
Boolean SipRegCtxMgr::mOpenAorShmHash(uint32_t numBucket, uint32_t numEntryPerB) {
  static const char *fn = "mOpenAorShmHash";
  char *area = mShm.mGetShmPtr();
  mAorShmHash = new (std::nothrow) AorShmHash(area + mShmOffset[kAorTbl], 0);
  if (mAorShmHash == nullptr) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::%s> mAorShmHash init fail. err(%s)", fn, "new");
    return uFalse;
  }
  if (mShm.mGetIsCreated() == uTrue) {
    if (mAorShmHash->mInit(static_cast<size_t>(mShmSize[kAorTbl]), kSipRegKeyLen,
                           genKeyMethodChoiceDefOver16Byte, numBucket, numEntryPerB, nullptr,
                           nullptr, mHookOf(kAorTbl), static_cast<uint32_t>(mTableId[kAorTbl]),
                           mClustCnt, mClustIds, mGssEntity) != uTrue) {
      ULOG(APP, MAJ, "<SipRegCtxMgr::%s> mAorShmHash init fail. err(%s)", fn, errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "<SipRegCtxMgr::%s> OK mAorShmHash init", fn);
  } else if (mOpenTable(kAorTbl, mAorShmHash, fn, "mAorShmHash", "mAorShmHash") != uTrue) {
    return uFalse;
  }
  return mRegister(kAorTbl, fn) ? uTrue : uFalse;
}

// This is the last table to open, so a failure here makes mClose drop the two opened before it as
// well.
Boolean SipRegCtxMgr::mOpenPridShmHash(uint32_t numBucket, uint32_t numEntryPerB) {
  static const char *fn = "mOpenPridShmHash";
  char *area = mShm.mGetShmPtr();
  mPridShmHash = new (std::nothrow) PridShmHash(area + mShmOffset[kPridTbl], 0);
  if (mPridShmHash == nullptr) {
    ULOG(APP, MAJ, "<SipRegCtxMgr::%s> mPridShmHash init fail. err(%s)", fn, "new");
    return uFalse;
  }
  if (mShm.mGetIsCreated() == uTrue) {
    if (mPridShmHash->mInit(static_cast<size_t>(mShmSize[kPridTbl]), kSipRegKeyLen,
                            genKeyMethodChoiceDefOver16Byte, numBucket, numEntryPerB, nullptr,
                            nullptr, mHookOf(kPridTbl), static_cast<uint32_t>(mTableId[kPridTbl]),
                            mClustCnt, mClustIds, mGssEntity) != uTrue) {
      ULOG(APP, MAJ, "<SipRegCtxMgr::%s> mPridShmHash init fail. err(%s)", fn, errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "<SipRegCtxMgr::%s> OK mPridShmHash init", fn);
  } else if (mOpenTable(kPridTbl, mPridShmHash, fn, "mPridShmHash", "mPridShmHash") != uTrue) {
    return uFalse;
  }
  return mRegister(kPridTbl, fn) ? uTrue : uFalse;
}

// On a manager that is not open this only clears the configuration. Unlike mClose it does not call
// mKeepSegment, so when a master ends, its segment goes too. A new mInit is needed before the next
// mOpen.
void SipRegCtxMgr::mTerm() {
  if (mIsOpened) {
    mDropTables();
    mShm.mClose();
    mIsOpened = false;
  }
  mReset();
}
