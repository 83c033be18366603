// The HA topology taken from environment variables instead of the configuration segment:
// lists X_CLUST_L, X_SERVER_L, X_HOST_L, X_VIP_L, X_LINKSET_L and X_BLOCK_L name entries whose
// values are read once, by the constructor, into tables held inside the object.
#pragma once

#include "platform/Ha/HaConfig.h"

// One block of X_BLOCK_L; its port is read and logged only.
struct HaCfgBlock {
  xBlockID mBlockID;
  char mName[HA_CFG_NAME_LEN];
  uint16_t mPort;
};

constexpr unsigned HA_ENV_VCLUST_MAX = 512;
constexpr unsigned HA_ENV_VSERVER_MAX = 1024;
constexpr unsigned HA_ENV_VIP_MAX = 512;
constexpr unsigned HA_ENV_HOST_MAX = 128;
constexpr unsigned HA_ENV_LINKSET_MAX = 512;
constexpr unsigned HA_ENV_BLOCK_MAX = 256;

class HaConfigFromEnv : public HaConfigBase {
 public:
  // Reads the whole environment topology. Large: build it on the heap.
  HaConfigFromEnv();
  static HaConfigBase *create() { return new HaConfigFromEnv(); }

  Boolean Open() override { return uTrue; }
  Boolean Close() override { return uTrue; }
  Boolean GetMyIpcID(const char *blkName, xInstID instID, IpcID *ipcID) override;
  unsigned GetMyVClustList(HaCfgVClust *list) override;
  unsigned GetMyVServerList(HaCfgVServer *list) override;
  unsigned GetMyVIPList(HaCfgVIP *list) override;
  unsigned GetMyLinkSet(HaCfgLinkSet *list) override;
  HaCfgLinkSet *GetLinkSet(uint32_t linkSetID) override;
  Boolean GetHostName2ID(const char *name, xHostID *hostID) override;
  Boolean GetHostID2Name(xHostID hostID, char *name) override;
  Boolean GetBlockName2ID(const char *name, xBlockID *blockID) override;
  Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID) override;
  Boolean GetParamValue(const char *, char *) override { return uFalse; }
  unsigned GetHostList(HaCfgHost *list) override;
  unsigned GetLinkSetList(xHostID hostID, HaCfgLinkSet *list) override;
  unsigned GetVClustList(xHostID hostID, HaCfgVClust *list) override;
  unsigned GetVServerList(xHostID hostID, HaCfgVServer *list) override;
  unsigned GetVIPList(HaCfgVIP *list) override;
  void GetMaxCapa(uint32_t *vclustNum, uint32_t *vserverNum, uint32_t *vipNum) override;

  HaCfgVClust *GetVClust(xVClustID vcID);

  uint32_t mVClustNum;
  HaCfgVClust mVClust[HA_ENV_VCLUST_MAX];
  uint32_t mVServerNum;
  HaCfgVServer mVServer[HA_ENV_VSERVER_MAX];
  uint32_t mVIPNum;
  HaCfgVIP mVIP[HA_ENV_VIP_MAX];
  uint32_t mHostNum;
  HaCfgHost mHost[HA_ENV_HOST_MAX];
  uint32_t mLinkSetNum;
  HaCfgLinkSet mLinkSet[HA_ENV_LINKSET_MAX];
  uint32_t mBlockNum;
  HaCfgBlock mBlock[HA_ENV_BLOCK_MAX];
};
