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

#include "base/Bk/BkWorld.h"
#include "base/Gen/GenKey.h"
#include "base/Gen/GenTableInfo.h"
#include "base/Gen/GenUtil.h"
#include "base/Util/UShmHandler.h"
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

  static void sSetWaitFn(CcShmWaitFn fn);
  static void sWait(uint32_t msec);
};

// Whether the active virtual server of the cluster runs on the host.
Boolean ccIsHaActiveVC(uint8_t VCID, uint8_t hostID);
