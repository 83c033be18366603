// The process-local holder of one System V segment of CSCF data and of its tables (up to 50).
// Each table is a per-cluster table of the shared-memory templates with one region, a plane,
// per virtual cluster of the owning block on this host. One process creates the segment and
// lays the tables out; every other attaches, waits until the creator has cleared the segment's
// initialisation mark, and reads the tables in place.
//
// Order of use: InitEnv, SetKey, chkCluster, AddTable per table, AttachShm, then the derived
// holder sets its tables up one after the other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "base/Bk/BkWorld.h"
#include "base/Gen/GenKey.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"
#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "platform/Gss/GssApi.h"
#include "platform/Gss/GssEntity.h"

constexpr int CC_GEN_SHM_MAX_TBL = 50;
constexpr uint32_t CC_GEN_SHM_MAX_CLUST = 512;
constexpr uint32_t CC_GEN_SHM_RETRY_CNT = 3600;

// One table slot.
struct T_tblShm {
  uint32_t TbId;
  uint32_t TuMax;
  size_t TbSize;
  Boolean NeedSync;
  uint32_t hashKeyLen;
  GenKeyMethodChoice hashKeyMetChoice;
  uint32_t hashNumBucket;
  uint32_t hashMaxEperB;
  size_t OffSet;
  void *objPtr;
};

// How the holder waits: 1,000 ms between looks at the initialisation mark, 1 ms between looks
// at a table. Tests put a short wait here.
typedef void (*CcShmWaitFn)(uint32_t msec);

class T_GenShm {
 public:
  UShmHandler mHandler;
  GssEntity *mGssEntity;
  BkWorld *mWorld;
  uint32_t mGssVcCnt;
  uint32_t mClustCnt;
  uint32_t mClustIds[CC_GEN_SHM_MAX_CLUST];
  key_t shmKey;
  char *shmPtr;
  int *shmIsValid;
  T_tblShm tblShm[CC_GEN_SHM_MAX_TBL];
  size_t sizeall;
  int countall;
  Boolean isMaster;
  Boolean mLocalArea;  // the tables lie in a buffer of this process (tests, benchmarks)

  T_GenShm();
  virtual ~T_GenShm();
  T_GenShm(const T_GenShm &) = delete;
  T_GenShm &operator=(const T_GenShm &) = delete;

  void InitEnv(BkWorld *pWorld, GssEntity *pGssEntity, Boolean ismaster);
  void SetKey(key_t key);
  void AddTable(uint32_t TbId, Boolean doSync, uint32_t TuMax, size_t shmsize);
  void AddTable(uint32_t TbId, Boolean doSync, size_t shmsize, uint32_t hashKeyLen,
                GenKeyMethodChoice choice, uint32_t hashNumBucket, uint32_t hashMaxEperB);
  Boolean chkCluster(const char *myBlkName);
  Boolean AttachShm();
  // Gives every slot its offset (the sum of the sizes before it); the total.
  size_t mPlaceTables();
  // Lays the tables over a buffer of this process of mPlaceTables() bytes instead of a segment:
  // the holder then lays them out as the segment's creator does.
  void mUseArea(char *area);
  // Whether this holder lays the tables out (it created the segment) or joins them.
  Boolean mIsCreator() {
    return mHandler.mGetIsCreated() == uTrue || mLocalArea == uTrue ? uTrue : uFalse;
  }
  Boolean mAppInitShm(uint32_t tbl_id, void **mPtr);
  Boolean mIsInitComplete();
  void mSetInitSts();
  void mSetInitComplete();

  // The first slot of a table id, null when none.
  T_tblShm *mFindSlot(uint32_t tblId);
  // Attacher: waits until the table at the slot is complete and of its id (retry count + 1
  // looks, 1 ms apart), then checks that its regions lie inside the slot. uTrue when the
  // table can be attached.
  Boolean mWaitTable(const T_tblShm *slot);
  // Registers a table set up (or attached) with the sync client when it is to be replicated.
  Boolean mRegSync(const T_tblShm *slot, Boolean setUp);

  // Sets up the table of a slot: makes the table object over its area (into the slot and
  // *mPtr), lays it out in the creator, else waits for it and joins every plane; then registers
  // it for replication. uFalse when no slot has the id or the table cannot be used.
  template <class Tbl>
  Boolean mJoinUId(uint32_t tblId, Tbl **mPtr);
  template <class Tbl>
  Boolean mJoinHash(uint32_t tblId, Tbl **mPtr);

  // The cluster every accessor reads: the first one found for this host.
  uint32_t mFirstClust() const { return mClustCnt > 0 ? mClustIds[0] : 0xFFFFFFFFu; }
  // The table id of a block's table: the block's id x 65,536 + low (block id 0 when the block
  // is not configured).
  static uint32_t sBlkTblId(const char *blkName, uint32_t low);

  static void sSetWaitFn(CcShmWaitFn fn);
  static void sWait(uint32_t msec);
};

template <class Tbl>
Boolean T_GenShm::mJoinUId(uint32_t tblId, Tbl **mPtr) {
  T_tblShm *t = mFindSlot(tblId);
  if (t == nullptr || shmPtr == nullptr) return uFalse;
  delete *mPtr;
  Tbl *obj = new (std::nothrow) Tbl(shmPtr + t->OffSet, 0);
  *mPtr = obj;
  t->objPtr = obj;
  if (obj == nullptr) return uFalse;
  Boolean ok;
  if (mIsCreator() == uTrue) {
    ULOG(APP, MIN,
         "shmPtr(%p) offset(%16lu) tbl->TbSize %16lu tbl->TuMax %08d tbl->TbId %d VcCnt(%d)",
         static_cast<void *>(shmPtr), static_cast<unsigned long>(t->OffSet),
         static_cast<unsigned long>(t->TbSize), static_cast<int>(t->TuMax),
         static_cast<int>(t->TbId), static_cast<int>(mClustCnt));
    ok = obj->mInit(t->TbSize, 0, t->TuMax, this, nullptr, gssAppSync, t->TbId, mClustCnt,
                    mClustIds, mGssEntity);
  } else {
    // A table that is not complete, of another id or whose planes do not lie in its place is
    // not attached: nothing may read a table without planes.
    ok = mWaitTable(t);
    if (ok == uTrue)
      ok = obj->mChgNtfyUser(t->TbId, gssAppSync, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr);
  }
  return mRegSync(t, ok);
}

template <class Tbl>
Boolean T_GenShm::mJoinHash(uint32_t tblId, Tbl **mPtr) {
  T_tblShm *t = mFindSlot(tblId);
  if (t == nullptr || shmPtr == nullptr) return uFalse;
  delete *mPtr;
  Tbl *obj = new (std::nothrow) Tbl(shmPtr + t->OffSet, 0);
  *mPtr = obj;
  t->objPtr = obj;
  if (obj == nullptr) return uFalse;
  Boolean ok;
  if (mIsCreator() == uTrue) {
    ULOG(APP, MIN, "shmPtr(%p) offset(%16lu) tbl->TbSize %16lu tbl->TbId %d VcCnt(%d)",
         static_cast<void *>(shmPtr), static_cast<unsigned long>(t->OffSet),
         static_cast<unsigned long>(t->TbSize), static_cast<int>(t->TbId),
         static_cast<int>(mClustCnt));
    ok =
        obj->mInit(t->TbSize, t->hashKeyLen, t->hashKeyMetChoice, t->hashNumBucket, t->hashMaxEperB,
                   this, nullptr, gssAppSync, t->TbId, mClustCnt, mClustIds, mGssEntity);
  } else {
    ok = mWaitTable(t);
    if (ok == uTrue)
      ok = obj->mChgNtfyUser(t->TbId, gssAppSync, mGssEntity, GEN_SHM_ALL_VCLUSTER, nullptr);
  }
  return mRegSync(t, ok);
}

// Whether the active virtual server of the cluster runs on the host.
Boolean ccIsHaActiveVC(uint8_t VCID, uint8_t hostID);
