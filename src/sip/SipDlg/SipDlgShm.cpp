/*
 * Sets up one shared memory segment that holds two tables back to back, the dialog records first
 * and the key index behind them. mInit first runs mOpenShm, which works out sizes and offsets from
 * mParam and opens the segment, and then mInitShm, which places the table objects at those
 * offsets. The process that created the segment lays the tables out; one that attached waits until
 * they are complete, checks their extent and registers its own notification settings. The order is
 * fixed, because the second step needs the base address and offsets of the first.
 */
#include "sip/SipDlg/SipDlgShm.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Gss/GssApi.h"
#include "sip/SipCom/SipUtil.h"

// The handler is allocated without exceptions, so it may be null; mOpenShm and mInitShm test for
// that and return an error.
SipDlgShm::SipDlgShm()
    : mShmHandler(new (std::nothrow) UShmHandler()),
      mShmUId(nullptr),
      mShmHash(nullptr),
      mShmUIdSize(0),
      mShmHashSize(0),
      mShmUIdOffset(0),
      mShmHashOffset(0),
      mParam(),
      mIsValid(uFalse) {}

// The table objects hold addresses inside the segment, so they are deleted before the handler
// closes it.
SipDlgShm::~SipDlgShm() {
  delete mShmUId;
  delete mShmHash;
  if (mShmHandler != nullptr) mShmHandler->mClose();
  delete mShmHandler;
  mShmHandler = nullptr;
  mShmUId = nullptr;
  mShmHash = nullptr;
  mShmUIdSize = mShmHashSize = 0;
  mShmUIdOffset = mShmHashOffset = 0;
  memset(&mParam, 0, sizeof(mParam));
}

// Returns the code of the step that failed. If the tables cannot be set up, the segment stays open
// until the destructor closes it.
SipRtn SipDlgShm::mInit(SipDlgShmParam *param, Boolean isMaster) {
  static const char *fn = "SipDlgShm::mInit";
  if (param != nullptr) mParam = *param;
  SipRtn rc = mOpenShm(isMaster);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : open shared memory fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return rc;
  }
  rc = mInitShm(isMaster);
  if (rc != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : InitShm fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
  }
  return rc;
}

SipRtn SipDlgShm::mOpenShm(Boolean isMaster) {
  static const char *fn = "SipDlgShm::mOpenShm";
  const uint32_t C = mParam.mClustNum;
  const uint32_t N = mParam.mMaxEleNum;
  ULOG(LIBPS, MIN, "<%s> : ClustNum(%u) MaxEleNum(%u)", fn, C, N);
  if (C > 2) {
    // Two ids is all the parameters carry.
    ULOG(LIBPS, MIN, "<%s> : open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", fn,
         static_cast<unsigned>(mParam.mShmKey), 0ul, static_cast<unsigned>(isMaster));
    return sipRtn_ResourceLimit;
  }
  // For 1000 dialogs this gives (1000 + 4) / 4 = 251 buckets, and at 4 entries each 1004 places,
  // so there is room for at least one entry per dialog in each cluster.
  const uint32_t B = sBucketNum(N);
  mShmUIdOffset = 0;
  mShmUIdSize = SipDlgShmUId::mGetRequiredSize(C, N);
  // The index begins where the record table ends: with a record table of 4096 bytes its offset
  // would be 4096. Processes sharing the segment need the same cluster and dialog counts, or they
  // would look for the index in different places.
  mShmHashOffset = static_cast<ptrdiff_t>(mShmUIdSize);
  mShmHashSize = SipDlgShmHash::mGetRequiredSize(C, sizeof(SipDlgKey), B, sEntPerBucket);
  const size_t total = mShmUIdSize + mShmHashSize;
  ULOG(LIBPS, MIN,
       "<%s> : SipDlgShmUId required size(%lu) in clustNum(%u) maxEleNum(%u) objSize(%u)", fn,
       static_cast<unsigned long>(mShmUIdSize), C, N, static_cast<unsigned>(sizeof(SipDlgCTX)));
  ULOG(LIBPS, MIN,
       "<%s> : SipDlgShmHash required size(%lu) in clustNum(%u) hashKey(%u) bucketNum(%u) "
       "entryNum(%u)",
       fn, static_cast<unsigned long>(mShmHashSize), C, static_cast<unsigned>(sizeof(SipDlgKey)), B,
       sEntPerBucket);
  ULOG(LIBPS, MIN, "<%s> : Required Shared memory size(%lu)", fn,
       static_cast<unsigned long>(total));
  if (mShmHandler == nullptr || mShmHandler->mOpen(mParam.mShmKey, total, isMaster) != uTrue) {
    ULOG(LIBPS, MIN, "<%s> : open shared memory fail. key(0x%08x) size(%lu) isMaster(%u)", fn,
         static_cast<unsigned>(mParam.mShmKey), static_cast<unsigned long>(total),
         static_cast<unsigned>(isMaster));
    return sipRtn_ResourceLimit;
  }
  ULOG(LIBPS, MIN, "<%s> : Shared memory Open  OK~~~", fn);
  return sipRtn_OK;
}

// Needs an open segment, hence the check for a base address. The argument is ignored; what counts
// is which process really created the segment.
SipRtn SipDlgShm::mInitShm(Boolean) {
  static const char *fn = "SipDlgShm::mInitShm";
  if (mShmHandler == nullptr || mShmHandler->mGetShmPtr() == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : first OpenShm() API", fn);
    return sipRtn_BadState;
  }
  char *base = mShmHandler->mGetShmPtr();
  delete mShmUId;
  delete mShmHash;
  mShmUId = new (std::nothrow) SipDlgShmUId(base + mShmUIdOffset, 0);
  if (mShmUId == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : new SipDlgShmUId fail", fn);
    return sipRtn_NotInit;
  }
  mShmHash = new (std::nothrow) SipDlgShmHash(base + mShmHashOffset, 0);
  if (mShmHash == nullptr) {
    ULOG(LIBPS, MIN, "<%s> : new SipDlgShmHash fail", fn);
    return sipRtn_NotInit;
  }
  // The handler's answer decides between laying the tables out and waiting for them. Going by the
  // master role instead could wipe tables that are already in use when a master attaches to an
  // existing segment.
  const Boolean created = mShmHandler->mGetIsCreated();
  if (mInitShmUId(created) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : CTXShmUId Init fail", fn);
    return sipRtn_InternalErr;
  }
  if (mInitShmHash(created) != sipRtn_OK) {
    ULOG(LIBPS, MIN, "<%s> : CTXShmHash Init fail", fn);
    return sipRtn_InternalErr;
  }
  ULOG(LIBPS, CRIT, "<%s> : Initialize GenShm OK", fn);
  return sipRtn_OK;
}

namespace {

// Polls a table's completion mark once a second, at most retry + 1 times.
template <class Table, class OnFail>
bool waitComplete(Table *table, int32_t tblId, uint32_t retry, OnFail onFail) {
  // With retry 3 the mark is checked four times with three waits between: onFail sees counts 1, 2
  // and 3, each followed by a wait, and count 4 ends the loop without another one. onFail can also
  // stop the polling early by returning false.
  for (uint32_t count = 0;;) {
    if (table->mChkInitCompleted(static_cast<uint32_t>(tblId)) == uTrue) return true;
    ++count;
    if (!onFail(count)) return false;
    if (count > retry) return false;
    UShmHandler::sWait(1);
  }
}

// A table laid out by another process is read only when its planes lie inside its region.
bool insideRegion(const GenTableInfo *head, size_t regionSize) {
  // An extent of 0 is refused as well, so a header that yields no size does not pass as a table
  // that fits.
  size_t extent = genShmTableExtent(head);
  if (extent != 0 && extent <= regionSize) return true;
  genErrorSet("table(extent %lu) is not inside its region(size %lu)",
              static_cast<unsigned long>(extent), static_cast<unsigned long>(regionSize));
  return false;
}

void logClusters(const char *fn, const SipDlgShmParam &p) {
  // The second bound keeps the index inside the two-element id array whatever mClustNum says.
  for (uint32_t i = 0; i < p.mClustNum && i < 2; ++i) {
    ULOG(LIBPS, MIN, "<%s> : %uth ClustID[%u]", fn, i, p.mClustIDs[i]);
  }
}

}  // namespace

// Relies on mInitShm having checked the handler and created the table object, since neither is
// tested here.
SipRtn SipDlgShm::mInitShmUId(Boolean isCreated) {
  static const char *fn = "SipDlgShm::mInitShmUId";
  GenShmChgdNotifyFn notifyFn = nullptr;
  const size_t shmSize = mShmHandler->mGetShmSize();
  // Replication needs both a table id and a sync client. If either is missing, notifyFn stays null
  // and the table works locally. With both, the table is registered under the segment's key and
  // its offset, and a failed registration fails the whole setup.
  if (mParam.mUIdTableId != -1 && mParam.mGssEntity != nullptr) {
    if (gssAppAddTbl(static_cast<GssEntity *>(mParam.mGssEntity), mParam.mShmKey, shmSize,
                     mShmUIdOffset) != uTrue) {
      ULOG(LIBPS, MIN, "<%s> : Register Table fail. key(0x%08x) shmSize(%lu) offset(%lu)", fn,
           static_cast<unsigned>(mParam.mShmKey), static_cast<unsigned long>(shmSize),
           static_cast<unsigned long>(mShmUIdOffset));
      return sipRtn_NotInit;
    }
    ULOG(LIBPS, MIN, "<%s> : Register Dialog UID Table OK. key(0x%08x) shmSize(%lu) offset(%lu)",
         fn, static_cast<unsigned>(mParam.mShmKey), static_cast<unsigned long>(shmSize),
         static_cast<unsigned long>(mShmUIdOffset));
    notifyFn = gssAppSync;
  }
  ULOG(LIBPS, MIN, "<%s> : notyfnFn(%p)", fn, reinterpret_cast<void *>(notifyFn));
  // An id of -1 becomes 4294967295 through this cast and is handed to the table in that form.
  const uint32_t tblId = static_cast<uint32_t>(mParam.mUIdTableId);
  if (isCreated == uTrue) {
    if (mShmUId->mInit(mShmUIdSize, 1, mParam.mMaxEleNum, nullptr, nullptr, notifyFn, tblId,
                       mParam.mClustNum, mParam.mClustIDs, mParam.mGssEntity) != uTrue) {
      ULOG(LIBPS, MIN, "<%s> : mShmUId->mInit(%u,%u,%u) fail. err(%s)", fn,
           static_cast<unsigned>(mShmUIdSize), 1u, mParam.mMaxEleNum, errorData.string);
      return sipRtn_NotInit;
    }
  } else {
    const uint32_t retry = mShmHandler->mGetMaxRetryCnt();
    // The callback logs and returns true each time, so the retry limit alone ends the wait. The
    // extra message appears on the last round, when count has passed retry.
    bool ok = waitComplete(mShmUId, mParam.mUIdTableId, retry, [&](uint32_t count) {
      ULOG(LIBPS, MIN, "<%s> : Wait for Initialize. count(%u/%u) error(%s) ", fn, count, retry,
           errorData.string);
      if (count > retry) ULOG(LIBPS, MIN, "<%s> mShmUId Initialize fail. (polling timeout)", fn);
      return true;
    });
    if (!ok) return sipRtn_NotInit;
    // The extent check comes first and short-circuits, so the table is not used further if its
    // header describes planes beyond the region. The notify function and the client are addresses
    // in this process, which is why an attaching process sets its own and cannot rely on the
    // creator's.
    if (!insideRegion(mShmUId->mHead, mShmUIdSize) ||
        mShmUId->mChgNtfyUser(tblId, notifyFn, mParam.mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr) !=
            uTrue) {
      ULOG(LIBPS, MIN, "<%s> : mShmUId->mChgNtfyUser(%d,%p,%p) fail. err(%s)", fn,
           mParam.mUIdTableId, reinterpret_cast<void *>(notifyFn), mParam.mGssEntity,
           errorData.string);
      return sipRtn_NotInit;
    }
  }
  logClusters(fn, mParam);
  return sipRtn_OK;
}

// Follows the same two paths as mInitShmUId but without registration, and passes a null notify
// function on both, so changes to the index are not sent to the mate.
SipRtn SipDlgShm::mInitShmHash(Boolean isCreated) {
  static const char *fn = "SipDlgShm::mInitShmHash";
  ULOG(LIBPS, MIN, "<%s> : Hash Table do not use GenShmSync", fn);
  const uint32_t tblId = static_cast<uint32_t>(mParam.mHashTableId);
  // This must be the same calculation as in mOpenShm, because mShmHashSize was computed from that
  // bucket count; a larger number here would need more room than was reserved.
  const uint32_t B = sBucketNum(mParam.mMaxEleNum);
  if (isCreated == uTrue) {
    if (mShmHash->mInit(mShmHashSize, sizeof(SipDlgKey), genKeyMethodChoiceDefOver16Byte, B,
                        sEntPerBucket, nullptr, nullptr, nullptr, tblId, mParam.mClustNum,
                        mParam.mClustIDs, mParam.mGssEntity) != uTrue) {
      ULOG(LIBPS, MIN, "<%s> : mShmHash->mInit(%u,%u, %u,%u) fail. err(%s)", fn,
           static_cast<unsigned>(mShmHashSize), static_cast<unsigned>(sizeof(SipDlgKey)), B,
           sEntPerBucket, errorData.string);
      return sipRtn_NotInit;
    }
  } else {
    const uint32_t retry = mShmHandler->mGetMaxRetryCnt();
    bool ok = waitComplete(mShmHash, mParam.mHashTableId, retry, [&](uint32_t count) {
      ULOG(LIBPS, MIN, "<%s> : Wait for Initialize. count(%u/%u) ", fn, count, retry);
      if (count > retry) {
        ULOG(LIBPS, MIN, "<%s> mShmHash Initialize fail. (polling timeout) err(%s)", fn,
             errorData.string);
      }
      return true;
    });
    if (!ok) return sipRtn_NotInit;
    // An attaching process checks the extent against the index's own part of the segment, not
    // against the whole segment, so a table that ran past its share is refused.
    if (!insideRegion(mShmHash->mHead, mShmHashSize) ||
        mShmHash->mChgNtfyUser(tblId, nullptr, mParam.mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr) !=
            uTrue) {
      ULOG(LIBPS, MIN, "<%s> : mShmHash->mChgNtfyUser(%d,%p,%p) fail. err(%s)", fn,
           mParam.mHashTableId, static_cast<void *>(nullptr), mParam.mGssEntity, errorData.string);
      return sipRtn_NotInit;
    }
  }
  logClusters(fn, mParam);
  return sipRtn_OK;
}
