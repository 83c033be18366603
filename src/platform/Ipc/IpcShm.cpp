/*
 * Builds one process's view of the IPC segment and answers lookups in its four tables.
 * Construction finds the key, sets the capacities, derives the sizes from them, lets the manager
 * create the segment, attaches it and points at the regions; each step relies on the fields set
 * before it. Only the manager goes on to lay the tables out. Since other processes write the
 * segment, each lookup first compares the table head with the layout this code computes, and only
 * then follows offsets stored there.
 */
#include "platform/Ipc/IpcShm.h"

#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"

namespace {

constexpr const char *kKeyName = SCFG_SHMKEY("IPC_SHMKEY").mName;

// An array region is readable when its head is this build's layout of n records of T; an
// all-zero region (not laid out yet) answers every find "out of boundary".
template <class Arr, class T>
bool arrayReadable(Arr *a, uint32_t n) {
  if (a->mMaxEleNum == 0) return true;
  // The count, the start of the offset table and the record size must all agree, since the finds
  // compute addresses from them.
  if (a->mMaxEleNum != n || a->mArrayOffset != static_cast<int64_t>(sizeof(GenShmArrayHead)) ||
      a->mSizeOfGenBase != sizeof(T)) {
    genErrorSet("unexpected table head max(%u) array(%ld) record(%u)", a->mMaxEleNum,
                static_cast<long>(a->mArrayOffset), a->mSizeOfGenBase);
    return false;
  }
  return true;
}

// A find through the offset table, whose entry must be the one the layout gives: the table was
// written by another process.
template <class Arr, class T>
bool arrayFind(Arr *a, uint32_t n, uint32_t idx, T **out) {
  if (!arrayReadable<Arr, T>(a, n)) return false;
  // An index past the count has no table entry to compare, so it goes straight to mFind for the
  // answer.
  if (idx < a->mMaxEleNum) {
    int64_t got;
    memcpy(&got,
           reinterpret_cast<const char *>(a) + a->mArrayOffset + 8 * static_cast<int64_t>(idx),
           sizeof(got));
    // Elements follow the head and n offsets of 8 bytes. In the host table, with 253 elements of
    // 160 bytes, element 2 must lie 253 * 8 + 2 * 160 = 2344 bytes past the head.
    int64_t want = static_cast<int64_t>(sizeof(GenShmArrayHead)) + 8 * static_cast<int64_t>(n) +
                   static_cast<int64_t>(idx) * static_cast<int64_t>(Arr::eleSize());
    if (got != want) {
      genErrorSet("element(%u) offset(%ld) is not (%ld)", idx, static_cast<long>(got),
                  static_cast<long>(want));
      return false;
    }
  }
  return a->mFind(idx, out, nullptr) == uTrue;
}

// A hash region is readable when laid out as this build does (or still all zero).
template <class Hash>
bool hashReadable(Hash *h, uint32_t cap, uint32_t keyLen, uint64_t size, bool *laidOut) {
  *laidOut = h->mNumBuckets != 0;
  // An all-zero region returns true with laidOut false, so callers must test both before they look
  // anything up.
  if (!*laidOut) return true;
  // For the local table 256 / 4 + 1 = 65 goes in. The result must equal the bucket count that
  // mInit stored, or every lookup is refused.
  uint32_t buckets = genUtilGetPrimNum(cap / 4 + 1);
  uint32_t n = buckets * IPC_SHM_ENT_PER_BUCKET;
  // The region runs in this order: head, n key-list slots of 8 bytes, n key slots of 8 bytes, one
  // 4-byte chain head per bucket padded by mChkAlign, then the entries.
  int64_t keyStr = static_cast<int64_t>(sizeof(genSr::GenShmHashHead)) + 8 * n;
  int64_t bHeads = keyStr + 8 * static_cast<int64_t>(n);
  int64_t entries = bHeads + static_cast<int64_t>(GenShmMat::mChkAlign(4 * buckets));
  // Each stored offset is compared because lookups and the statistics reset add them to the
  // region's address; a wrong one would lead outside the table.
  if (h->mNumBuckets != buckets || h->mMaxEleNum != n || h->mKeyLen != keyLen ||
      h->mKeyAllignLen != 8 || h->mMethodChoice != genKeyMethodChoiceLightKey ||
      h->mUsedSize != size || h->mKeyStr != keyStr || h->mKeyBEntry != bHeads ||
      h->mFirst != bHeads || h->mKeyEntry != entries ||
      h->mKeyList != static_cast<int64_t>(sizeof(genSr::GenShmHashHead))) {
    genErrorSet("unexpected table head buckets(%u) entries(%u) key(%u) size(%lu)", h->mNumBuckets,
                h->mMaxEleNum, h->mKeyLen, static_cast<unsigned long>(h->mUsedSize));
    return false;
  }
  return true;
}

void logArrayInit(bool ok, const char *fn, const char *table, uint64_t size, uint32_t n) {
  if (ok) {
    ULOG(LIBIPCA, CRIT, "<IpcShm::%s> %s->mInit(%d,%d) OK", fn, table, static_cast<int>(size),
         static_cast<int>(n));
  } else {
    ULOG(LIBIPCA, MIN, "<IpcShm::%s> %s->mInit(%d,%d)  Fail. err(%s)", fn, table,
         static_cast<int>(size), static_cast<int>(n), errorData.string);
    ULOG(LIBIPCA, MIN, "<IpcShm::mInit> %s() Fail", fn);
  }
}

}  // namespace

// 0 stands for every failure, so a key registered as 0 cannot be told apart from a missing one.
uint32_t ipcUtilReadShmKey(const char *keyName) {
  if (keyName == nullptr) {
    ULOG(LIBIPCA, MIN, "<ipcUtilReadShmKey> Invalid NULL input");
    return 0;
  }
  xui32 key = 0;
  if (scfgGetShmKey(keyName, &key) != scfgRtnSucc) {
    ULOG(LIBIPCA, MIN, "<ipcUtilReadShmKey> scfgGetShmKey(%s) Fail", keyName);
    return 0;
  }
  return key;
}

IpcShm::IpcShm() { construct(IpcEntityChoice_App, 0, nullptr); }

IpcShm::IpcShm(IpcEntityChoice choice, xHostID myHostID, IpcEntity *entity) {
  construct(choice, myHostID, entity);
}

// Without an entity this gives the same view as the default constructor: kind App, host 0.
IpcShm::IpcShm(IpcEntity *entity) {
  construct(entity != nullptr ? entity->mChoice : IpcEntityChoice_App,
            entity != nullptr ? static_cast<xHostID>(entity->mMyPhID.u.mHostID) : 0, entity);
}

// Every field gets a value before the first step that can fail. A view whose construction stops
// early therefore has null table pointers or an attached segment, both of which the finds and the
// destructor handle, and mIsValid stays uFalse.
void IpcShm::construct(IpcEntityChoice choice, xHostID myHostID, IpcEntity *entity) {
  mEntity = entity;
  mShm = nullptr;
  mShmHostInfoArray = nullptr;
  mShmRdmInfoArray = nullptr;
  mShmLBlkInfoHash = nullptr;
  mShmGBlkInfoHash = nullptr;
  mKey = 0;
  // -1 means no segment id; mDeleteShms refuses to delete while it is set.
  mShmID = -1;
  mMaxENumOfHostInfoArray = mMaxENumOfRdmInfoArray = 0;
  mMaxENumOfLBlkInfoHash = mMaxENumOfGBlkInfoHash = 0;
  mTotalShmSize = mSizeShmHostInfo = mSizeShmRdmInfo = mSizeShmLBlkInfo = mSizeShmGBlkInfo = 0;
  mAllOpenOK = uFalse;
  mRetryTimerID = 0;
  mIsValid = uFalse;
  mChoice = choice;
  mMyHostID = myHostID;

  // The sizes need the capacities, and both creating and attaching need the key and the total
  // size, so this order is fixed.
  mReadShmKeys();
  mGetShmMaxENums();
  mGetShmSizes();
  // The result is not tested, because a segment that already exists is no error here; mOpenShms
  // decides whether there is one to use.
  if (mChoice == IpcEntityChoice_IPCSM) mCreateShms();
  if (mOpenShms() != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcShm::IpcShm> mOpenShms() Fail");
    return;
  }
  if (mInitShms() != uTrue) {
    ULOG(LIBIPCA, MIN, "<IpcShm::IpcShm> mInitShms() Fail");
    return;
  }
  mIsValid = uTrue;
}

// mDeleteShms sets mShm to null after detaching, so the segment is not detached twice.
IpcShm::~IpcShm() {
  if (mShm != nullptr) uShmClose(mShm);
  mShm = nullptr;
}

// Succeeds in every case, since a missing key is replaced by the default one.
Boolean IpcShm::mReadShmKeys() {
  mKey = ipcUtilReadShmKey(kKeyName);
  if (mKey == 0) {
    ULOG(LIBIPCA, MIN, "<IpcShm::mReadShmKeys> ipcUtilReadShmKey(%s) Fail", kKeyName);
    ULOG(LIBIPCA, MIN, "<IpcShm::mReadShmKeys> Using Default SHMKEY(%u)",
         static_cast<unsigned>(IPC_SHM_DEFAULT_KEY));
    mKey = IPC_SHM_DEFAULT_KEY;
  }
  return uTrue;
}

// The finds compare table heads with these same constants. A different capacity here would make
// the manager lay out tables that every find then refuses.
Boolean IpcShm::mGetShmMaxENums() {
  mMaxENumOfHostInfoArray = IPC_SHM_HOST_INFO_NUM;
  mMaxENumOfRdmInfoArray = IPC_SHM_RDM_INFO_NUM;
  mMaxENumOfLBlkInfoHash = IPC_SHM_LBLK_INFO_NUM;
  mMaxENumOfGBlkInfoHash = IPC_SHM_GBLK_INFO_NUM;
  return uTrue;
}

// mInitShms places the regions at the fixed IPC_SHM_..._OFF offsets, not at sums of these sizes,
// so the two must agree. The host region, for example, has to fit in 42672 bytes, where the
// relay-channel region begins.
Boolean IpcShm::mGetShmSizes() {
  mSizeShmHostInfo = IpcHostInfoShmArray::mGetRequiredSize(mMaxENumOfHostInfoArray);
  mSizeShmRdmInfo = IpcRdmInfoShmArray::mGetRequiredSize(mMaxENumOfRdmInfoArray);
  // The hash's size comes with its geometry: work it out on a scratch head.
  alignas(8) char scratch[sizeof(genSr::GenShmHashHead)] = {};
  // The bucket and per-bucket arguments must be the ones mInitLBlkInfoHash passes to mInit,
  // because the size computed here is handed to it as the size of the region.
  mSizeShmLBlkInfo = reinterpret_cast<IpcLBlkInfoShmHash *>(scratch)->mGetRequiredSize(
      IPC_SHM_LBLK_KEY_LEN, mMaxENumOfLBlkInfoHash / 4 + 1, IPC_SHM_ENT_PER_BUCKET);
  mSizeShmGBlkInfo = reinterpret_cast<IpcGBlkInfoShmHash *>(scratch)->mGetRequiredSize(
      IPC_SHM_GBLK_KEY_LEN, mMaxENumOfGBlkInfoHash / 4 + 1, IPC_SHM_ENT_PER_BUCKET);
  mTotalShmSize = mSizeShmHostInfo + mSizeShmRdmInfo + mSizeShmLBlkInfo + mSizeShmGBlkInfo;
  return uTrue;
}

// Returns uTrue even when uShmCreate fails, which is taken to mean that the segment is already
// there.
Boolean IpcShm::mCreateShms() {
  int id = uShmCreate(static_cast<key_t>(mKey), mTotalShmSize);
  if (id == UOS_FAIL) {
    ULOG(LIBIPCA, INFO, "<IpcShm::mCreateShms> mKey has already created, key(0x%x)", mKey);
    return uTrue;
  }
  ULOG(LIBIPCA, CRIT, "<IpcShm::mCreateShms> uShmCreate(mKeyInfo,0x%x,%d)=%d OK", mKey,
       static_cast<int>(mTotalShmSize), id);
  return uTrue;
}

Boolean IpcShm::mOpenShms() {
  // Calling again while attached changes nothing, so the segment is not mapped a second time.
  if (mShm != nullptr) return uTrue;
  void *ptr = nullptr;
  int id = uShmOpen(static_cast<key_t>(mKey), mTotalShmSize, &ptr);
  if (id == UOS_FAIL || ptr == nullptr) {
    ULOG(LIBIPCA, MAJ, "<ipcShmOpenShms> uShmOpen(mKey0x%08x,%d) Fail", mKey,
         static_cast<int>(mTotalShmSize));
    return uFalse;
  }
  // Held as a char pointer so that the region offsets are added in bytes.
  mShm = static_cast<char *>(ptr);
  mShmID = id;
  mAllOpenOK = uTrue;
  ULOG(LIBIPCA, CRIT, "<ipcShmOpenShms> uShmOpen(mKey 0x%08x,%d)=%d OK (0x%p)", mKey,
       static_cast<int>(mTotalShmSize), id, ptr);
  return uTrue;
}

// Setting the pointers is all that an attaching process needs. The manager also runs the four
// table inits, even when mCreateShms found the segment already present.
Boolean IpcShm::mInitShms() {
  if (mShm == nullptr) return uFalse;
  mShmHostInfoArray = reinterpret_cast<IpcHostInfoShmArray *>(mShm + IPC_SHM_HOST_INFO_OFF);
  mShmRdmInfoArray = reinterpret_cast<IpcRdmInfoShmArray *>(mShm + IPC_SHM_RDM_INFO_OFF);
  mShmLBlkInfoHash = reinterpret_cast<IpcLBlkInfoShmHash *>(mShm + IPC_SHM_LBLK_INFO_OFF);
  mShmGBlkInfoHash = reinterpret_cast<IpcGBlkInfoShmHash *>(mShm + IPC_SHM_GBLK_INFO_OFF);
  // Other kinds stop here, because initialising again would overwrite tables that the host's
  // processes are using.
  if (mChoice != IpcEntityChoice_IPCSM) return uTrue;
  // The chain stops at the first failure, leaving the later tables as they were.
  if (mInitHostInfoArray() != uTrue || mInitRdmInfoArray() != uTrue ||
      mInitLBlkInfoHash() != uTrue || mInitGBlkInfoHash() != uTrue)
    return uFalse;
  return uTrue;
}

Boolean IpcShm::mInitHostInfoArray() {
  IpcHostInfoShmArray *a = mShmHostInfoArray;
  bool ok = a->mInit(mSizeShmHostInfo, mMaxENumOfHostInfoArray, 0, nullptr) == uTrue;
  if (ok) {
    // Every element free; the manager's own host INIT, the others NULL.
    a->mClean();
    if (genSr::lock(&a->mMutex, &a->mSem) == uTrue) {
      IpcHostInfoShmArrayEle *e = nullptr;
      // Rewound before the walk so that it starts at the first element, and again after it so that
      // the next walk does too.
      a->mRewind();
      uint32_t idx = 0;
      // The element index is the host id: on host 3, element 3 becomes INIT and the others NULL.
      while (a->mNext(&e, &idx) == uTrue)
        e->mObj.mState = idx == mMyHostID ? IpcHostState_INIT : IpcHostState_NULL;
      a->mRewind();
      genSr::unlock(&a->mMutex, &a->mSem);
    }
  }
  logArrayInit(ok, "mInitHostInfoArray", "mShmHostInfoArray", mSizeShmHostInfo,
               mMaxENumOfHostInfoArray);
  return ok ? uTrue : uFalse;
}

// Only the layout is made here; unlike the host table, no row gets a state.
Boolean IpcShm::mInitRdmInfoArray() {
  bool ok = mShmRdmInfoArray->mInit(mSizeShmRdmInfo, mMaxENumOfRdmInfoArray, 0, nullptr) == uTrue;
  logArrayInit(ok, "mInitRdmInfoArray", "mShmRdmInfoArray", mSizeShmRdmInfo,
               mMaxENumOfRdmInfoArray);
  return ok ? uTrue : uFalse;
}

Boolean IpcShm::mInitLBlkInfoHash() {
  // The same formula as in mGetShmSizes, 256 / 4 + 1 = 65; the size passed below holds only for
  // this bucket count.
  uint32_t buckets = mMaxENumOfLBlkInfoHash / 4 + 1;
  if (mShmLBlkInfoHash->mInit(mSizeShmLBlkInfo, nullptr, IPC_SHM_LBLK_KEY_LEN,
                              genKeyMethodChoiceLightKey, buckets,
                              IPC_SHM_ENT_PER_BUCKET) != uTrue) {
    ULOG(LIBIPCA, MIN,
         "<IpcShm::mInitLBlkInfoHash> mShmLBlkInfoHash->mInit(%d,%d,%d,%d) Fail. err(%s)",
         static_cast<int>(mSizeShmLBlkInfo), static_cast<int>(IPC_SHM_LBLK_KEY_LEN),
         static_cast<int>(buckets), static_cast<int>(IPC_SHM_ENT_PER_BUCKET), errorData.string);
    ULOG(LIBIPCA, MIN, "<IpcShm::mInit> mInitLBlkInfoHash() Fail");
    return uFalse;
  }
  ULOG(LIBIPCA, CRIT, "<IpcShm::mInitLBlkInfoHash> mShmLBlkInfoHash->mInit(%d,%d,%d,%d) 1/2 OK",
       static_cast<int>(mSizeShmLBlkInfo), static_cast<int>(IPC_SHM_LBLK_KEY_LEN),
       static_cast<int>(buckets), static_cast<int>(IPC_SHM_ENT_PER_BUCKET));
  return uTrue;
}

Boolean IpcShm::mInitGBlkInfoHash() {
  // 64768 / 4 + 1 = 16193, again matching the count that the region's size was worked out from.
  uint32_t buckets = mMaxENumOfGBlkInfoHash / 4 + 1;
  if (mShmGBlkInfoHash->mInit(mSizeShmGBlkInfo, nullptr, IPC_SHM_GBLK_KEY_LEN,
                              genKeyMethodChoiceLightKey, buckets,
                              IPC_SHM_ENT_PER_BUCKET) != uTrue) {
    ULOG(LIBIPCA, MIN,
         "<IpcShm::mInitGBlkInfoHash> mShmGBlkInfoHash->mInit(%d,%d,%d,%d) Fail. err(%s)",
         static_cast<int>(mSizeShmGBlkInfo), static_cast<int>(IPC_SHM_GBLK_KEY_LEN),
         static_cast<int>(buckets), static_cast<int>(IPC_SHM_ENT_PER_BUCKET), errorData.string);
    ULOG(LIBIPCA, MIN, "<IpcShm::mInit> mInitGBlkInfoHash() Fail");
    return uFalse;
  }
  ULOG(LIBIPCA, CRIT, "<IpcShm::mInitGBlkInfoHash> mShmGBlkInfoHash->mInit(%d,%d,%d,%d)OK",
       static_cast<int>(mSizeShmGBlkInfo), static_cast<int>(IPC_SHM_GBLK_KEY_LEN),
       static_cast<int>(buckets), static_cast<int>(IPC_SHM_ENT_PER_BUCKET));
  return uTrue;
}

// Detaches this process first, then removes the segment by its id, which stays valid without an
// attachment.
Boolean IpcShm::mDeleteShms() {
  if (mShm != nullptr) {
    uShmClose(mShm);
    mShm = nullptr;
    mAllOpenOK = uFalse;
  }
  // After a successful delete the id is -1, so a second call fails here. A failed delete keeps the
  // id and can be tried again.
  if (mShmID < 0 || uShmDelete(mShmID) == UOS_FAIL) {
    ULOG(LIBIPCA, MIN, "<ipcsmUtilDelShms> uShmDelete(%s,0x%x) ssize(%d) Fail", "IPC_SHM", mKey,
         static_cast<int>(mTotalShmSize));
    return uFalse;
  }
  ULOG(LIBIPCA, MIN, "<ipcsmUtilDelShms> uShmDelete(%s,0x%x) ssize(%d) OK", "IPC_SHM", mKey,
       static_cast<int>(mTotalShmSize));
  mShmID = -1;
  return uTrue;
}

Boolean IpcShm::mFindHostInfo(uint32_t hostID, IpcHostInfo **row) {
  // The table pointer is null until mInitShms has run, which covers a view that could not attach.
  if (row == nullptr || mShmHostInfoArray == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmArray::mFind()");
    return uFalse;
  }
  // Host ids 0 to 252 have an element; higher ones are refused by the find.
  return arrayFind(mShmHostInfoArray, IPC_SHM_HOST_INFO_NUM, hostID, row) ? uTrue : uFalse;
}

Boolean IpcShm::mFindRdmInfo(uint32_t channel, IpcRdmInfo **row) {
  if (row == nullptr || mShmRdmInfoArray == nullptr) {
    genErrorSet("Invalid NULL Input for GenShmArray::mFind()");
    return uFalse;
  }
  // Channels 0 to 14 have a row.
  return arrayFind(mShmRdmInfoArray, IPC_SHM_RDM_INFO_NUM, channel, row) ? uTrue : uFalse;
}

Boolean IpcShm::mLookupLBlkInfo(xBlockID blkID, xInstID instID, IpcLBlkInfo **row,
                                Boolean errNotify) {
  if (row == nullptr || mShmLBlkInfoHash == nullptr) return uFalse;
  bool laidOut;
  // Both conditions are needed: an all-zero region passes hashReadable, yet has no buckets to look
  // in.
  if (!hashReadable(mShmLBlkInfoHash, IPC_SHM_LBLK_INFO_NUM, IPC_SHM_LBLK_KEY_LEN, mSizeShmLBlkInfo,
                    &laidOut) ||
      !laidOut)
    return uFalse;
  // The order of the two bytes is part of the key, block id before instance id, and the struct has
  // no padding, so sizeof(key) is the 2-byte key length.
  IpcLBlkInfoKey key = {blkID, instID};
  return mShmLBlkInfoHash->mLookup(&key, sizeof(key), row, nullptr, nullptr, errNotify);
}

Boolean IpcShm::mLookupGBlkInfo(IpcPhysicalID phID, IpcGBlkInfo **row, Boolean errNotify) {
  if (row == nullptr || mShmGBlkInfoHash == nullptr) return uFalse;
  bool laidOut;
  if (!hashReadable(mShmGBlkInfoHash, IPC_SHM_GBLK_INFO_NUM, IPC_SHM_GBLK_KEY_LEN, mSizeShmGBlkInfo,
                    &laidOut) ||
      !laidOut)
    return uFalse;
  // The stored key is always physical with relay channel 15.
  IpcPhysicalID key = ipcMakePhID(phID.u.mHostID, phID.u.mBlkID, phID.u.mInstID);
  return mShmGBlkInfoHash->mLookup(&key.value, sizeof(key.value), row, nullptr, nullptr, errNotify);
}

// An all-zero table and one with a foreign layout both give uFalse; only the second sets
// errorData.
Boolean IpcShm::mLBlkInfoHashLaidOut() {
  bool laidOut = false;
  if (mShmLBlkInfoHash == nullptr ||
      !hashReadable(mShmLBlkInfoHash, IPC_SHM_LBLK_INFO_NUM, IPC_SHM_LBLK_KEY_LEN, mSizeShmLBlkInfo,
                    &laidOut))
    return uFalse;
  return laidOut ? uTrue : uFalse;
}

// Walks the three tables that hold counters; the global block rows have none. A host or
// relay-channel table with an unexpected head is skipped and the work goes on with the next.
void ipcUtilResetShmStatistics(IpcShm *shm) {
  if (shm == nullptr || shm->mShm == nullptr) return;
  IpcHostInfoShmArray *h = shm->mShmHostInfoArray;
  if (arrayReadable<IpcHostInfoShmArray, IpcHostInfo>(h, IPC_SHM_HOST_INFO_NUM)) {
    // mMaxEleId comes from shared memory, so it is capped at the capacity. In an all-zero region
    // both are 0 and the loop does not run.
    uint32_t top = h->mMaxEleId < h->mMaxEleNum ? h->mMaxEleId : h->mMaxEleNum;
    for (uint32_t k = 0; k < top; k++) {
      IpcHostInfo *row;
      // Going through the find checks the element's offset again; an index it refuses is passed
      // over.
      if (shm->mFindHostInfo(k, &row) != uTrue) continue;
      // Only the counters are cleared; the host's name, address, ports and state stay.
      row->mTxByte = row->mTxPkt = row->mRxByte = row->mRxPkt = 0;
      row->mSumTxByte = row->mSumTxPkt = row->mSumRxByte = row->mSumRxPkt = 0;
    }
  }
  IpcRdmInfoShmArray *r = shm->mShmRdmInfoArray;
  if (arrayReadable<IpcRdmInfoShmArray, IpcRdmInfo>(r, IPC_SHM_RDM_INFO_NUM)) {
    uint32_t top = r->mMaxEleId < r->mMaxEleNum ? r->mMaxEleId : r->mMaxEleNum;
    for (uint32_t k = 0; k < top; k++) {
      IpcRdmInfo *row;
      // Clears the counters for every peer host at once, including the current and maximum queue
      // figures as well as the sums.
      if (shm->mFindRdmInfo(k, &row) == uTrue) memset(row->mStat, 0, sizeof(row->mStat));
    }
  }
  IpcLBlkInfoShmHash *l = shm->mShmLBlkInfoHash;
  // Returning is enough here because this is the last table.
  if (shm->mLBlkInfoHashLaidOut() != uTrue || l->mHoldNum == 0) return;
  // Every chain; an entry whose key slot names its own row gets its counters zeroed.
  char *base = reinterpret_cast<char *>(l);
  // The stored offsets count from the start of the region, and mLBlkInfoHashLaidOut has just
  // compared them with the expected layout.
  const int32_t *heads = reinterpret_cast<const int32_t *>(base + l->mKeyBEntry);
  IpcLBlkInfoShmHashEntry *entries =
      reinterpret_cast<IpcLBlkInfoShmHashEntry *>(base + l->mKeyEntry);
  for (uint32_t b = 0; b < l->mNumBuckets; b++) {
    // A chain head is an entry index, and a negative value ends the chain.
    int32_t e = heads[b];
    // Nothing locks the table, so a chain may change during the walk. An index outside the entries
    // ends it, and the step limit stops a chain that loops back on itself.
    for (uint32_t steps = 0;
         e >= 0 && static_cast<uint32_t>(e) < l->mMaxEleNum && steps < l->mMaxEleNum; steps++) {
      // Key slots are 8 bytes apart although a local key uses only 2, so the key of entry 3 lies
      // 24 bytes into the key area.
      const uint8_t *key = reinterpret_cast<const uint8_t *>(
          base + l->mKeyStr + static_cast<int64_t>(e) * l->mKeyAllignLen);
      IpcLBlkInfo &row = entries[e].mObj;
      if (key[0] == row.mPhID.u.mBlkID && key[1] == row.mPhID.u.mInstID)
        memset(&row.mStat, 0, sizeof(row.mStat));
      // The walk moves on even from an entry whose key did not match, so the rest of the chain is
      // still reached.
      e = entries[e].mCdr;
    }
  }
}
