// The HA topology as the HA client learns it: virtual clusters, virtual servers, hosts,
// virtual addresses and link sets, read through one interface from one of three sources (the
// configuration segment, the environment, or a dummy that knows nothing). A process keeps one
// source for its whole life, reached through haUtilConfig().
#pragma once

#include <cstdint>

#include "base/Bk/BkType.h"
#include "base/Gen/GenUtil.h"
#include "platform/Scfg/ScfgType.h"

constexpr unsigned HA_CFG_NAME_LEN = 64;           // names and type texts, with the NUL
constexpr unsigned HA_CFG_IP_LEN = 47;             // address and netmask texts, with the NUL
constexpr unsigned HA_CFG_VCLUST_VSERVER_MAX = 2;  // servers of one cluster (its pair)
constexpr unsigned HA_CFG_BLOCK_MAX = 256;         // blocks of one server or host
constexpr unsigned HA_CFG_VIP_LINKSET_MAX = 2;     // link sets that carry one address
constexpr unsigned HA_CFG_LINK_MAX = 12;           // links of one link set

// Room every caller's array must have for the list operations; no source writes more.
constexpr unsigned HA_CFG_VCLUST_LIST_MAX = 512;
constexpr unsigned HA_CFG_VSERVER_LIST_MAX = 1024;
constexpr unsigned HA_CFG_HOST_LIST_MAX = 128;
constexpr unsigned HA_CFG_VIP_LIST_MAX = 1024;
constexpr unsigned HA_CFG_LINKSET_LIST_MAX = 512;

// Link-set uses (letters G, M and I in the environment form).
constexpr uint32_t HA_LINKSET_TYPE_G = 0x1;
constexpr uint32_t HA_LINKSET_TYPE_MCAST = 0x2;
constexpr uint32_t HA_LINKSET_TYPE_IPC = 0x4;

struct HaCfgVClust {
  xVClustID mVCID;
  char mName[HA_CFG_NAME_LEN];
  char mType[HA_CFG_NAME_LEN];
  uint32_t mVServerNum;
  xVServerID mVServer[HA_CFG_VCLUST_VSERVER_MAX];
};

struct HaCfgVServer {
  xVServerID mVSID;
  char mName[HA_CFG_NAME_LEN];
  xVClustID mVCID;
  xHostID mHostID;
  uint32_t mBlockNum;
  xBlockID mBlockID[HA_CFG_BLOCK_MAX];
};

struct HaCfgHost {
  xHostID mHostID;
  char mName[HA_CFG_NAME_LEN];
  uint32_t mBlockNum;
  xBlockID mBlockID[HA_CFG_BLOCK_MAX];
};

struct HaCfgVIP {
  uint32_t mVIPID;
  char mName[HA_CFG_NAME_LEN];
  BkIPvMode mIPvMode;
  char mIP[HA_CFG_IP_LEN];
  char mNetmask[HA_CFG_IP_LEN];
  xVClustID mVCID;
  uint32_t mLinkSetNum;
  uint32_t mLinkSetID[HA_CFG_VIP_LINKSET_MAX];
};

struct HaCfgLinkSet {
  uint32_t mLinkSetID;
  uint32_t mType;
  xHostID mHostID;
  BkIPvMode mIPvMode;
  char mName[HA_CFG_NAME_LEN];
  char mHostIP[HA_CFG_IP_LEN];
  char mNetmask[HA_CFG_IP_LEN];
  uint32_t mLinkNum;
  char mLinkList[HA_CFG_LINK_MAX][HA_CFG_IP_LEN];
};

// A host id no configured host has: the own host until a source has found it.
constexpr xHostID HA_HOST_UNKNOWN = 0xFF;
// The cluster of a server that no cluster lists.
constexpr xVClustID HA_VCLUST_NONE = 0xFF;

// The abstract source. Count operations fill the caller's array from index 0 (room as above)
// and return the number of records written.
class HaConfigBase {
 public:
  virtual ~HaConfigBase() = default;
  virtual Boolean Open() = 0;
  virtual Boolean Close() = 0;
  virtual Boolean GetMyIpcID(const char *blkName, xInstID instID, IpcID *ipcID) = 0;
  virtual unsigned GetMyVClustList(HaCfgVClust *list) = 0;
  virtual unsigned GetMyVServerList(HaCfgVServer *list) = 0;
  virtual unsigned GetMyVIPList(HaCfgVIP *list) = 0;
  virtual unsigned GetMyLinkSet(HaCfgLinkSet *list) = 0;
  virtual HaCfgLinkSet *GetLinkSet(uint32_t linkSetID) = 0;
  virtual Boolean GetHostName2ID(const char *name, xHostID *hostID) = 0;
  virtual Boolean GetHostID2Name(xHostID hostID, char *name) = 0;  // name: 64 characters
  virtual Boolean GetBlockName2ID(const char *name, xBlockID *blockID) = 0;
  virtual Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID) = 0;
  virtual Boolean GetParamValue(const char *name, char *value) = 0;  // value: 64 characters
  virtual unsigned GetHostList(HaCfgHost *list) = 0;
  virtual unsigned GetLinkSetList(xHostID hostID, HaCfgLinkSet *list) = 0;
  virtual unsigned GetVClustList(xHostID hostID, HaCfgVClust *list) = 0;
  virtual unsigned GetVServerList(xHostID hostID, HaCfgVServer *list) = 0;
  virtual unsigned GetVIPList(HaCfgVIP *list) = 0;
  // The capacities the HA segment is laid out with; each output may be null.
  virtual void GetMaxCapa(uint32_t *vclustNum, uint32_t *vserverNum, uint32_t *vipNum) = 0;

  xHostID mMyHostID = HA_HOST_UNKNOWN;
  Boolean mIsValid = uFalse;
};

// Stands in when no configuration can be had: every question fails.
class HaConfigFromDummy : public HaConfigBase {
 public:
  Boolean Open() override { return uFalse; }
  Boolean Close() override { return uFalse; }
  Boolean GetMyIpcID(const char *, xInstID, IpcID *) override { return uFalse; }
  unsigned GetMyVClustList(HaCfgVClust *) override { return 0; }
  unsigned GetMyVServerList(HaCfgVServer *) override { return 0; }
  unsigned GetMyVIPList(HaCfgVIP *) override { return 0; }
  unsigned GetMyLinkSet(HaCfgLinkSet *) override { return 0; }
  HaCfgLinkSet *GetLinkSet(uint32_t) override { return nullptr; }
  Boolean GetHostName2ID(const char *, xHostID *) override { return uFalse; }
  Boolean GetHostID2Name(xHostID, char *) override { return uFalse; }
  Boolean GetBlockName2ID(const char *, xBlockID *) override { return uFalse; }
  Boolean GetVClustIDByVServerID(xVServerID, xVClustID *) override { return uFalse; }
  Boolean GetParamValue(const char *, char *) override { return uFalse; }
  unsigned GetHostList(HaCfgHost *) override { return 0; }
  unsigned GetLinkSetList(xHostID, HaCfgLinkSet *) override { return 0; }
  unsigned GetVClustList(xHostID, HaCfgVClust *) override { return 0; }
  unsigned GetVServerList(xHostID, HaCfgVServer *) override { return 0; }
  unsigned GetVIPList(HaCfgVIP *) override { return 0; }
  void GetMaxCapa(uint32_t *, uint32_t *, uint32_t *) override {}
};

class HaConfigFactory {
 public:
  // A new source, never null: the environment's when X_CLUST_L exists, else the
  // configuration segment's, else the dummy.
  static HaConfigBase *makeHaConfigBase();
};

// The process's one source, built by the first call.
HaConfigBase *haUtilConfig();
// Test seam: forgets the process's source so that the next haUtilConfig() chooses again.
void haUtilConfigResetForTest();

// Text forms for the log, each in a static buffer of its own that the next call overwrites.
char *haCfgVClust2Str(const HaCfgVClust *vc);
char *haCfgVServer2Str(const HaCfgVServer *vs);
char *haCfgHost2Str(const HaCfgHost *host);
char *haCfgVIP2Str(const HaCfgVIP *vip);
char *haCfgLinkSet2Str(const HaCfgLinkSet *ls);
