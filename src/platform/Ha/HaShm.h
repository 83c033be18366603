// The HA shared memory: one System V segment per host holding the HA mode, the multicast
// interface index and three tables (virtual clusters, virtual servers, virtual addresses) with
// the active/standby status of every server. The HA daemon creates and fills it; every block
// process on the host attaches it and reads it. No size is stored: creator and readers lay it
// out from the capacities their configuration source reports.
//
// Layout: mode word (8) | index word (8) | cluster table | server table | address table, each
// table a GenShmArray region of 168 + 8n + n * element bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Gen/GenShmArray.h"
#include "platform/Ha/HaConfig.h"

enum HaStatus : uint32_t {
  haStatus_UNKNOWN = 0,
  haStatus_ACTIVE = 1,
  haStatus_STANDBY = 2,
  haStatus_ACT_ALONE = 0x10000001,
  haStatus_SBY_ALONE = 0x10000002,
};

// 0 in a segment whose mode was never set.
enum HaMode : uint32_t {
  haMode_Running = 1,
  haMode_LockedRunning = 2,
  haMode_Dormant = 3,
};

constexpr unsigned HA_VCLUST_VSERVER_MAX = 2;
constexpr unsigned HA_VCLUST_VIP_MAX = 4;
constexpr unsigned HA_VSERVER_BLOCK_MAX = 256;
constexpr unsigned HA_VIP_LINKSET_MAX = 2;
// Cluster and server ids are 8-bit: their tables use ids 0 to 255 whatever their capacity.
constexpr unsigned HA_ID8_NUM = 256;

struct HaVClust {
  xVClustID mID;
  char mName[64];
  char mType[64];
  uint32_t mVServerNum;
  xVServerID mVServerID[HA_VCLUST_VSERVER_MAX];
  uint32_t mVIPNum;
  uint32_t mVIPID[HA_VCLUST_VIP_MAX];
};

struct HaVServer {
  xVServerID mID;
  char mName[64];
  HaStatus mStatus;
  xVClustID mVClustID;
  xHostID mHostID;
  uint32_t mBlockNum;
  xBlockID mBlockID[HA_VSERVER_BLOCK_MAX];
};

struct HaVIP {
  uint32_t mID;
  BkIPvMode mIPvMode;
  char mIP[47];
  char mNetmask[47];
  char mName[64];
  uint32_t mLinkSetNum;
  uint32_t mLinkSetID[HA_VIP_LINKSET_MAX];
  xVClustID mVClustID;
};

static_assert(sizeof(HaVClust) == 160 && offsetof(HaVClust, mType) == 65 &&
                  offsetof(HaVClust, mVServerNum) == 132 && offsetof(HaVClust, mVServerID) == 136 &&
                  offsetof(HaVClust, mVIPNum) == 140 && offsetof(HaVClust, mVIPID) == 144,
              "HaVClust layout");
static_assert(sizeof(HaVServer) == 336 && offsetof(HaVServer, mStatus) == 68 &&
                  offsetof(HaVServer, mVClustID) == 72 && offsetof(HaVServer, mHostID) == 73 &&
                  offsetof(HaVServer, mBlockNum) == 76 && offsetof(HaVServer, mBlockID) == 80,
              "HaVServer layout");
static_assert(sizeof(HaVIP) == 184 && offsetof(HaVIP, mIPvMode) == 4 && offsetof(HaVIP, mIP) == 8 &&
                  offsetof(HaVIP, mNetmask) == 55 && offsetof(HaVIP, mName) == 102 &&
                  offsetof(HaVIP, mLinkSetNum) == 168 && offsetof(HaVIP, mLinkSetID) == 172 &&
                  offsetof(HaVIP, mVClustID) == 180,
              "HaVIP layout");

GEN_SHM_ARRAY_DECLARE(HaShmVClustArray, HaVClust);
GEN_SHM_ARRAY_DECLARE(HaShmVServerArray, HaVServer);
GEN_SHM_ARRAY_DECLARE(HaShmVIPArray, HaVIP);

static_assert(sizeof(HaShmVClustArrayEle) == 168 && sizeof(HaShmVServerArrayEle) == 344 &&
                  sizeof(HaShmVIPArrayEle) == 192,
              "HA table elements");

// Offsets and sizes of a segment laid out for the given capacities.
struct HaShmLayout {
  size_t mVClustArraySize, mVServerArraySize, mVIPArraySize;
  int64_t mMcIfIdxOffset, mVClustArrayOffset, mVServerArrayOffset, mVIPArrayOffset;
  size_t mShmSize;
};
HaShmLayout haShmLayout(uint32_t vclustNum, uint32_t vserverNum, uint32_t vipNum);

class HaShm {
 public:
  // The view of the segment of shmKey; with create true this object is its creator.
  HaShm(Boolean create, key_t shmKey);
  // A reader of the segment whose key the configuration names.
  HaShm();
  ~HaShm();
  HaShm(const HaShm &) = delete;
  HaShm &operator=(const HaShm &) = delete;

  Boolean mCreate(key_t key);
  Boolean mOpen(key_t key);
  Boolean mInitShmInfo();
  Boolean mInitShm();
  // Creator only: fills the tables from the configuration source.
  Boolean mInitLoading();

  // By id: with a buffer the record is copied and the buffer returned, without one the
  // record in the segment is returned; null on a miss.
  HaVClust *mGetVClust(xVClustID vcid, HaVClust *vc);
  HaVServer *mGetVServer(xVServerID vsid, HaVServer *vs);
  HaVIP *mGetVIP(uint32_t id, HaVIP *vip);

  Boolean mGetVServerByIpcID(IpcID *ipcID, HaVServer *vs, unsigned *vsNum);
  Boolean mGetVServerByBlockID(xBlockID blockID, HaVServer *vs, unsigned *vsNum);
  Boolean mGetVServerIDByBlockID(xBlockID blockID, xVServerID *vs, unsigned *vsNum);
  Boolean mGetVServerByHostID(xHostID hostID, HaVServer *vs, unsigned *vsNum);
  Boolean mGetVServerIDByHostID(xHostID hostID, xVServerID *vs, unsigned *vsNum);
  Boolean mGetVClustByIpcID(IpcID *ipcID, HaVClust *vc, unsigned *vcNum);
  Boolean mGetVClustByBlockID(xBlockID blockID, HaVClust *vc, unsigned *vcNum);
  Boolean mGetVClustByHostID(xHostID hostID, HaVClust *vc, unsigned *vcNum);
  Boolean mGetVClustIDByBlockID(xBlockID blockID, xVClustID *vc, unsigned *vcNum);
  Boolean mGetVClustIDByHostID(xHostID hostID, xVClustID *vc, unsigned *vcNum);
  Boolean mGetVClustIDByVServerID(xVServerID vsid, xVClustID *vcid);
  Boolean mGetVClustIDByVIP(const char *vip, xVClustID *vcID);
  Boolean mGetVServerIDByName(const char *name, xVServerID *vsID);
  Boolean mGetVClustIDByName(const char *name, xVClustID *vcID);
  Boolean mGetVClustIDByType(const char *type, xVClustID *vcID, unsigned *vcNum);
  Boolean mGetVClustNameByID(xVClustID vcID, char *name);
  Boolean mGetMyVServerIDByVClust(xVClustID vcID, xVServerID *vsID);

  Boolean mGetHaStatus(xVServerID vsID, HaStatus *hsts);
  Boolean mSetHaStatus(xVServerID vsID, HaStatus hsts);
  Boolean mSetHaMode(HaMode mode);
  Boolean mGetHaMode(HaMode *pMode);
  Boolean mSetMcIfIdx(unsigned ifidx);
  Boolean mGetMcIfIdx(unsigned *ifidx);

  size_t mShmSize;
  void *mShm;
  int mShmID;
  Boolean mIsCreated;
  xHostID mMyHostID;
  HaVClust mVClust[512];
  HaVServer mVServer[1024];
  uint32_t mMaxVClustNum, mMaxVServerNum, mMaxVIPNum;
  int64_t mMcIfIdxOffset, mVClustArrayOffset, mVServerArrayOffset, mVIPArrayOffset;
  size_t mVClustArraySize, mVServerArraySize, mVIPArraySize;
  Boolean mIsValid;
  HaMode *mMode;
  unsigned *mMcIfIdx;
  HaShmVClustArray *mVClustArray;
  HaShmVServerArray *mVServerArray;
  HaShmVIPArray *mVIPArray;

 private:
  void construct(Boolean create, const key_t *shmKey);
  // Ids a scan of each table visits: below the head's bound, the capacity and, for the
  // 8-bit ids, 256. 0 for a table whose head does not match this layout.
  uint32_t vclustScanEnd();
  uint32_t vserverScanEnd();
  uint32_t vipScanEnd();
};

Boolean haShmIsInList(xVClustID vcID, const HaVClust *vc, unsigned num);
Boolean haShmIsInList(xVClustID vcID, const xVClustID *vc, unsigned num);

// The segment key named HA_SHMKEY in the configuration, 0x3001 when it has none.
void haUtilGetShmKey(key_t *key);

// Text forms. Into buff when given (it must hold 128 characters for a status, 512 for a
// cluster or server, 1,024 for an address), else into a static buffer of the printer's own
// that its next call overwrites.
char *haStatus2Str(HaStatus status, char *buff = nullptr);
char *haMode2Str(HaMode mode);
char *haVClust2Str(const HaVClust *vc, char *buff = nullptr);
char *haVServer2Str(const HaVServer *vs, char *buff = nullptr);
char *haVIP2Str(const HaVIP *vip, char *buff = nullptr);
