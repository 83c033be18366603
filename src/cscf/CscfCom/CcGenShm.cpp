/*
 * Finds the clusters of a block on this host, places a list of tables one behind the other in a
 * shared segment, and opens that segment as creator or attacher. chkCluster fills the plane list
 * and AddTable the slots; AttachShm sums the sizes into offsets and waits, in an attacher, for the
 * creator. The join templates in the header then use mFindSlot, mWaitTable and mRegSync for each
 * table. Offsets are computed in each process rather than read from the segment, so all of them
 * must arrive at the same sizes and order.
 */
#include "cscf/CscfCom/CcGenShm.h"

#include <time.h>

#include <cstring>

#include "base/Util/ULog.h"
#include "platform/Gss/GssApi.h"
#include "platform/Ha/Ha.h"
#include "platform/Scfg/Scfg.h"

namespace {

void sleepMsec(uint32_t msec) {
  // Split because nanosleep wants fewer than 1,000,000,000 nanoseconds: 1500 ms becomes 1 s and
  // 500,000,000 ns. A signal can end the sleep early, which only makes the waiting loops look
  // again sooner.
  timespec ts = {static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

CcShmWaitFn sWaitFn = sleepMsec;

}  // namespace

// One wait function serves all holders of the process; null brings the real sleep back.
void T_GenShm::sSetWaitFn(CcShmWaitFn fn) { sWaitFn = fn != nullptr ? fn : sleepMsec; }
void T_GenShm::sWait(uint32_t msec) { sWaitFn(msec); }

// The handler learns its retry count here: it cannot change it before its first open.
T_GenShm::T_GenShm() : mHandler(CC_GEN_SHM_RETRY_CNT) { InitEnv(nullptr, nullptr, uFalse); }

T_GenShm::~T_GenShm() {}

// Resets everything except mHandler. Run after AttachShm it would forget the area and the slots
// while the handler stayed open, so it belongs before the other steps.
void T_GenShm::InitEnv(BkWorld *pWorld, GssEntity *pGssEntity, Boolean ismaster) {
  mGssEntity = pGssEntity;
  mWorld = pWorld;
  mGssVcCnt = 0;
  mClustCnt = 0;
  memset(mClustIds, 0, sizeof(mClustIds));
  shmKey = 0;
  shmPtr = nullptr;
  shmIsValid = nullptr;
  memset(tblShm, 0, sizeof(tblShm));
  sizeall = 0;
  countall = 0;
  isMaster = ismaster;
  mLocalArea = uFalse;
}

void T_GenShm::SetKey(key_t key) {
  ULOG(APP, DEB0, "GenShm::SetKey key(0x%x)", static_cast<unsigned>(key));
  shmKey = key;
}

void T_GenShm::AddTable(uint32_t TbId, Boolean doSync, uint32_t TuMax, size_t shmsize) {
  // A table beyond the 50 slots is dropped without a sign here. It shows later, when mFindSlot
  // does not find its id and the join gives uFalse.
  if (countall >= CC_GEN_SHM_MAX_TBL) return;
  T_tblShm &t = tblShm[countall++];
  memset(&t, 0, sizeof(t));
  t.TbId = TbId;
  t.NeedSync = doSync;
  t.TuMax = TuMax;
  t.TbSize = shmsize;
}

void T_GenShm::AddTable(uint32_t TbId, Boolean doSync, size_t shmsize, uint32_t hashKeyLen,
                        GenKeyMethodChoice choice, uint32_t hashNumBucket, uint32_t hashMaxEperB) {
  if (countall >= CC_GEN_SHM_MAX_TBL) return;
  T_tblShm &t = tblShm[countall++];
  memset(&t, 0, sizeof(t));
  t.TbId = TbId;
  t.NeedSync = doSync;
  t.TbSize = shmsize;
  t.hashKeyLen = hashKeyLen;
  t.hashKeyMetChoice = choice;
  t.hashNumBucket = hashNumBucket;
  t.hashMaxEperB = hashMaxEperB;
  // For a hash table the row count is derived, for example 100 x 5 = 500; mJoinHash hands on the
  // two factors, not this product.
  t.TuMax = hashNumBucket * hashMaxEperB;
}

// Keeps the clusters that have a virtual server on this host, in the order HA lists them; the
// first becomes the plane that mFirstClust names. uTrue means only that the list was read: it may
// have left no cluster at all. When the list cannot be read, the earlier counts stay as they were.
Boolean T_GenShm::chkCluster(const char *myBlkName) {
  static const char *fn = "chkCluster";
  scfgOpen();
  xHostID myHost = 0;
  scfgGetMyHostID(&myHost);
  HaVClust *list = nullptr;
  unsigned num = 0;
  if (myBlkName == nullptr ||
      haGetVClustByHostBlk(myHost, myBlkName, &list, &num) != haRtn_SUCCESS || list == nullptr) {
    ULOG(APP, MIN, "<%s> : Shm.haGetVClustByBlkName fail blk(%s)", fn,
         myBlkName != nullptr ? myBlkName : "NULL");
    return uFalse;
  }
  // The clusters live in the HA client's buffer until its next call: copy the ids first.
  uint32_t ids[256];
  uint32_t n = num < 256 ? num : 256;
  for (uint32_t i = 0; i < n; i++) ids[i] = list[i].mID;
  mClustCnt = 0;
  mGssVcCnt = 0;
  for (uint32_t i = 0; i < n; i++) {
    ULOG(APP, DEB0, "%s blk(%s) has VCID(%d)", fn, myBlkName, static_cast<int>(ids[i]));
    HaVClust vc;
    memset(&vc, 0, sizeof(vc));
    if (haGetVClust(static_cast<xVClustID>(ids[i]), &vc) != haRtn_SUCCESS) continue;
    uint32_t servers =
        vc.mVServerNum < HA_VCLUST_VSERVER_MAX ? vc.mVServerNum : HA_VCLUST_VSERVER_MAX;
    for (uint32_t s = 0; s < servers; s++) {
      xHostID host = 0xFF;
      // A host that cannot be resolved is passed over like a foreign one.
      if (haGetHostID(vc.mVServerID[s], &host) != haRtn_SUCCESS || host != myHost) continue;
      if (mClustCnt >= CC_GEN_SHM_MAX_CLUST) {
        ULOG(APP, MIN, "<%s> : blk(%s) has more than %u clusters on this host, VCID(%u) left out",
             fn, myBlkName, CC_GEN_SHM_MAX_CLUST, ids[i]);
        return uTrue;
      }
      mClustIds[mClustCnt++] = ids[i];
      // Counts clusters with more than one virtual server. While the count is 0 there is no second
      // server to replicate to, and mRegSync registers nothing.
      if (vc.mVServerNum > 1) mGssVcCnt++;
    }
  }
  return uTrue;
}

size_t T_GenShm::mPlaceTables() {
  sizeall = 0;
  for (int i = 0; i < countall; i++) {
    // Each offset is the sum of the sizes before it: sizes 1000, 500 and 200 give offsets 0, 1000
    // and 1500 and a total of 1700. No padding is added.
    tblShm[i].OffSet = sizeall;
    sizeall += tblShm[i].TbSize;
    ULOG(APP, MIN, "<%s> : tb(%d) size(%lu) offset(%lu)", "AttachShm",
         static_cast<int>(tblShm[i].TbId), static_cast<unsigned long>(tblShm[i].TbSize),
         static_cast<unsigned long>(tblShm[i].OffSet));
  }
  return sizeall;
}

// Call it after the AddTable calls, as it places the tables at once. A null area leaves shmPtr
// null, and the joins then refuse.
void T_GenShm::mUseArea(char *area) {
  mPlaceTables();
  shmPtr = area;
  mLocalArea = area != nullptr ? uTrue : uFalse;
}

Boolean T_GenShm::AttachShm() {
  static const char *fn = "AttachShm";
  mPlaceTables();
  if (mHandler.mOpen(shmKey, sizeall, isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : Shm.Open fail. key(0x%08x) size(%lu)", fn, static_cast<unsigned>(shmKey),
         static_cast<unsigned long>(sizeall));
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : Shm.Open key(0x%08x) size(%lu)", fn, static_cast<unsigned>(shmKey),
       static_cast<unsigned long>(sizeall));
  shmPtr = mHandler.mGetShmPtr();
  // The master must not wait for the mark, since it is the one expected to lay out the tables. An
  // attacher waits without a limit, logging each round.
  if (isMaster == uTrue) return uTrue;
  for (uint32_t waited = 0; mIsInitComplete() != uTrue; waited++) {
    ULOG(APP, MAJ, "<T_GenShm::AttachShm> wait init Complete(%d)", static_cast<int>(waited));
    sWait(1000);
  }
  return uTrue;
}

Boolean T_GenShm::mAppInitShm(uint32_t tbl_id, void **mPtr) {
  T_tblShm *t = mFindSlot(tbl_id);
  if (t == nullptr || shmPtr == nullptr) return uFalse;
  // Stores the bare address of the table's area, whereas the join templates put a table object
  // into the same field.
  t->objPtr = shmPtr + t->OffSet;
  if (mPtr != nullptr) *mPtr = t->objPtr;
  return uTrue;
}

Boolean T_GenShm::mIsInitComplete() { return mHandler.mIsSetComplete(); }

void T_GenShm::mSetInitSts() {
  ULOG(APP, MAJ, "%s", "mSetInitSts");
  // The argument is the mark itself, not a yes or no to completeness: 1 means set-up is under way,
  // and mSetInitComplete clears it with 0.
  mHandler.mSetComplete(1);
}

void T_GenShm::mSetInitComplete() {
  ULOG(APP, MAJ, "%s", "mSetInitComplete");
  mHandler.mSetComplete(0);
}

T_tblShm *T_GenShm::mFindSlot(uint32_t tblId) {
  for (int i = 0; i < countall; i++)
    if (tblShm[i].TbId == tblId) return &tblShm[i];
  return nullptr;
}

Boolean T_GenShm::mWaitTable(const T_tblShm *slot) {
  const GenTableInfo *head = reinterpret_cast<const GenTableInfo *>(shmPtr + slot->OffSet);
  const uint32_t retry = mHandler.mGetMaxRetryCnt();
  // With the retry count of 3600 this gives up after 3601 looks and 3600 waits of 1 ms, at least
  // some 3.6 s.
  for (uint32_t failed = 0; genShmChkInitCompleted(head, slot->TbId) != uTrue;) {
    if (++failed > retry) return uFalse;
    sWait(1);
  }
  // The regions the owner recorded must lie inside the table's place in the segment.
  size_t extent = genShmTableExtent(head);
  if (extent == 0 || extent > slot->TbSize) {
    genErrorSet("<%s> tbl(%u) regions(%lu) outside its place(%lu) or more than %d planes",
                "mChkInitCompleted", slot->TbId, static_cast<unsigned long>(extent),
                static_cast<unsigned long>(slot->TbSize), MAX_VCLUSTER_PER_TBL);
    return uFalse;
  }
  return uTrue;
}

Boolean T_GenShm::mRegSync(const T_tblShm *slot, Boolean setUp) {
  // A failed set-up passes through unchanged, and a table that needs no replication counts as
  // success. Otherwise the registration decides, so its failure makes the whole join fail.
  if (setUp != uTrue || mGssVcCnt == 0 || slot->NeedSync != uTrue || mGssEntity == nullptr)
    return setUp;
  return gssAppAddTbl(mGssEntity, shmKey, sizeall, static_cast<ptrdiff_t>(slot->OffSet));
}

uint32_t T_GenShm::sBlkTblId(const char *blkName, uint32_t low) {
  xBlockID blk = 0;
  if (scfgGetBlkID(blkName, &blk) != scfgRtnSucc) blk = 0;
  // Block id 3 with low id 25345 gives 3 x 65,536 + 25,345 = 221,953. The low id must stay below
  // 65,536, or it would run into the next block's range.
  return static_cast<uint32_t>(blk) * 65536u + low;
}

Boolean ccIsHaActiveVC(uint8_t VCID, uint8_t hostID) {
  xVServerID vs = 0;
  xHostID host = 0;
  // A lookup that fails reads as "not active here"; the caller cannot tell it from a cluster
  // active on another host.
  if (haGetActVServer(VCID, &vs) != haRtn_SUCCESS || haGetHostID(vs, &host) != haRtn_SUCCESS)
    return uFalse;
  return host == hostID ? uTrue : uFalse;
}
