// The topology source of inter-block messaging: every question about hosts, blocks and their
// instances, ports, virtual servers and clusters, active and standby sides and host addresses
// goes to the process's one IpcConfigBase, reached through ipcUtilConfig(). Three sources stand
// behind it: the configuration and HA segments (the normal one), the environment (when
// X_CLUST_L exists) and the empty one that answers nothing.
//
// Every operation answers uTrue, or uFalse when it has no answer (the outputs are then not to
// be used). Callers' buffers: names and parameter values 64 bytes; lists 128 hosts, 256 blocks,
// 1024 virtual servers, 512 virtual clusters; a cluster's server list 2.
#pragma once

#include <cstdint>

#include "base/Bk/BkType.h"
#include "platform/Ha/HaConfig.h"
#include "platform/Ipc/IpcType.h"

class IpcConfigBase {
 public:
  virtual ~IpcConfigBase() = default;

  virtual Boolean Open() = 0;
  virtual Boolean Close() = 0;
  virtual Boolean BlkName2ID(const xc8 *blkName, xBlockID *blkID) = 0;
  virtual Boolean BlkID2Name(xBlockID blkID, xc8 *blkName) = 0;
  virtual Boolean GetMyIpcID(const char *blkName, xuc8 instNum, IpcID *ipcID) = 0;
  virtual Boolean HostID2Name(IpcID ipcID, char *hname) = 0;
  virtual Boolean HostID2Name(xHostID hostID, char *hname) = 0;
  virtual Boolean HostName2ID(const xc8 *hname, xHostID *hostID) = 0;
  virtual Boolean VirServerName2ID(const xc8 *vsname, xVServerID *vsid) = 0;
  virtual Boolean VirClustName2ID(const xc8 *vcname, xVClustID *vcid) = 0;
  virtual Boolean GetBlkID2Port(xBlockID blkid, xui16 *port, xuc8 inst) = 0;
  virtual Boolean GetParamValue(const xc8 *pname, xc8 *pval) = 0;
  // Only a physical address is accepted; its block is asked for.
  virtual Boolean GetInstMaxOfBlk(IpcPhysicalID phid, int *instNum) = 0;
  virtual Boolean GetInstMaxOfBlk(xBlockID blkid, int *instNum) = 0;
  virtual Boolean GetInstMaxOfBlk(const char *blkName, int *instNum) = 0;
  virtual Boolean GetHostList(xHostID *hostList, xui32 *hostNum) = 0;
  virtual Boolean GetHostList4BlockID(xBlockID blkid, xHostID *hostList, xui32 *hostNum) = 0;
  virtual Boolean GetBlockList4HostID(xHostID hostID, xBlockID *blkList, xui32 *blkNum) = 0;
  virtual Boolean GetVServerList4BlockID(xBlockID blkID, xVServerID *vsList, xui32 *vsNum) = 0;
  virtual Boolean GetVClustList4BlockID(xBlockID blkID, xVClustID *vcList, xui32 *vcNum) = 0;
  virtual Boolean VirClustID2ActHostID(xVClustID vcid, xHostID *hostID) = 0;
  virtual Boolean VirClustID2SByHostID(xVClustID vcid, xHostID *hostID) = 0;
  // The active server (VirClustAct), the standby one (VirClustSBy) or both in that order
  // (VirClustAll) into vsid (room for 2); *vsnum counts them.
  virtual Boolean VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID *vsid,
                                         xui32 *vsnum) = 0;
  virtual Boolean VirServerID2HostID(xVServerID vsid, xHostID *hostID) = 0;
  virtual Boolean IsActVirServer(xVServerID vsid) = 0;
  virtual Boolean IsSByVirServer(xVServerID vsid) = 0;
  virtual Boolean GetVServerList4HostID(xHostID hostID, xVServerID *vsList, xui32 *vsNum) = 0;
  virtual Boolean GetAllVServerList(xVServerID *vsList, xui32 *vsNum) = 0;
  virtual Boolean GetBlockList4VServerID(xVServerID vsid, xBlockID *blkList, xui32 *blkNum) = 0;
  // The address (at most 46 characters) on which the host takes inter-block connections, into
  // ipcAddr of ipcAddrLen bytes, with its IP version; host 253 is the own host.
  virtual Boolean HostID2IpcAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *ipcAddr,
                                 xi32 ipcAddrLen) = 0;
  virtual Boolean HostID2McLocAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *mcLocAddr,
                                   xi32 mcLocAddrLen) = 0;
  virtual Boolean GetIpcIpMode(xHostID hostID, BkIPvMode *ipmode) = 0;

  xHostID mMyHostID = 0;  // set by the environment source only
  Boolean mIsValid = uFalse;
};

// Answers from the configuration segment and the HA segment, read at every call.
class IpcConfigFromScfg : public IpcConfigBase {
 public:
  IpcConfigFromScfg() { mIsValid = uTrue; }
  ~IpcConfigFromScfg() override { mIsValid = uFalse; }
  // A new source, opened; null when it cannot be opened.
  static IpcConfigFromScfg *create();

  Boolean Open() override;
  Boolean Close() override;
  Boolean BlkName2ID(const xc8 *blkName, xBlockID *blkID) override;
  Boolean BlkID2Name(xBlockID blkID, xc8 *blkName) override;
  Boolean GetMyIpcID(const char *blkName, xuc8 instNum, IpcID *ipcID) override;
  Boolean HostID2Name(IpcID ipcID, char *hname) override;
  Boolean HostID2Name(xHostID hostID, char *hname) override;
  Boolean HostName2ID(const xc8 *hname, xHostID *hostID) override;
  Boolean VirServerName2ID(const xc8 *vsname, xVServerID *vsid) override;
  Boolean VirClustName2ID(const xc8 *vcname, xVClustID *vcid) override;
  Boolean GetBlkID2Port(xBlockID blkid, xui16 *port, xuc8 inst) override;
  Boolean GetParamValue(const xc8 *pname, xc8 *pval) override;
  Boolean GetInstMaxOfBlk(IpcPhysicalID phid, int *instNum) override;
  Boolean GetInstMaxOfBlk(xBlockID blkid, int *instNum) override;
  Boolean GetInstMaxOfBlk(const char *blkName, int *instNum) override;
  Boolean GetHostList(xHostID *hostList, xui32 *hostNum) override;
  Boolean GetHostList4BlockID(xBlockID blkid, xHostID *hostList, xui32 *hostNum) override;
  Boolean GetBlockList4HostID(xHostID hostID, xBlockID *blkList, xui32 *blkNum) override;
  Boolean GetVServerList4BlockID(xBlockID blkID, xVServerID *vsList, xui32 *vsNum) override;
  Boolean GetVClustList4BlockID(xBlockID blkID, xVClustID *vcList, xui32 *vcNum) override;
  Boolean VirClustID2ActHostID(xVClustID vcid, xHostID *hostID) override;
  Boolean VirClustID2SByHostID(xVClustID vcid, xHostID *hostID) override;
  Boolean VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID *vsid,
                                 xui32 *vsnum) override;
  Boolean VirServerID2HostID(xVServerID vsid, xHostID *hostID) override;
  Boolean IsActVirServer(xVServerID vsid) override;
  Boolean IsSByVirServer(xVServerID vsid) override;
  Boolean GetVServerList4HostID(xHostID hostID, xVServerID *vsList, xui32 *vsNum) override;
  Boolean GetAllVServerList(xVServerID *vsList, xui32 *vsNum) override;
  Boolean GetBlockList4VServerID(xVServerID vsid, xBlockID *blkList, xui32 *blkNum) override;
  Boolean HostID2IpcAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *ipcAddr, xi32 ipcAddrLen) override;
  Boolean HostID2McLocAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *mcLocAddr,
                           xi32 mcLocAddrLen) override;
  Boolean GetIpcIpMode(xHostID hostID, BkIPvMode *ipmode) override;
};

// Stands in when no topology can be had: every operation fails, silently.
class IpcConfigFromDummy : public IpcConfigBase {
 public:
  Boolean Open() override { return uFalse; }
  Boolean Close() override { return uFalse; }
  Boolean BlkName2ID(const xc8 *, xBlockID *) override { return uFalse; }
  Boolean BlkID2Name(xBlockID, xc8 *) override { return uFalse; }
  Boolean GetMyIpcID(const char *, xuc8, IpcID *) override { return uFalse; }
  Boolean HostID2Name(IpcID, char *) override { return uFalse; }
  Boolean HostID2Name(xHostID, char *) override { return uFalse; }
  Boolean HostName2ID(const xc8 *, xHostID *) override { return uFalse; }
  Boolean VirServerName2ID(const xc8 *, xVServerID *) override { return uFalse; }
  Boolean VirClustName2ID(const xc8 *, xVClustID *) override { return uFalse; }
  Boolean GetBlkID2Port(xBlockID, xui16 *, xuc8) override { return uFalse; }
  Boolean GetParamValue(const xc8 *, xc8 *) override { return uFalse; }
  Boolean GetInstMaxOfBlk(IpcPhysicalID, int *) override { return uFalse; }
  Boolean GetInstMaxOfBlk(xBlockID, int *) override { return uFalse; }
  Boolean GetInstMaxOfBlk(const char *, int *) override { return uFalse; }
  Boolean GetHostList(xHostID *, xui32 *) override { return uFalse; }
  Boolean GetHostList4BlockID(xBlockID, xHostID *, xui32 *) override { return uFalse; }
  Boolean GetBlockList4HostID(xHostID, xBlockID *, xui32 *) override { return uFalse; }
  Boolean GetVServerList4BlockID(xBlockID, xVServerID *, xui32 *) override { return uFalse; }
  Boolean GetVClustList4BlockID(xBlockID, xVClustID *, xui32 *) override { return uFalse; }
  Boolean VirClustID2ActHostID(xVClustID, xHostID *) override { return uFalse; }
  Boolean VirClustID2SByHostID(xVClustID, xHostID *) override { return uFalse; }
  Boolean VirClustID2VirServerID(IpcAddrChoice, xVClustID, xVServerID *, xui32 *) override {
    return uFalse;
  }
  Boolean VirServerID2HostID(xVServerID, xHostID *) override { return uFalse; }
  Boolean IsActVirServer(xVServerID) override { return uFalse; }
  Boolean IsSByVirServer(xVServerID) override { return uFalse; }
  Boolean GetVServerList4HostID(xHostID, xVServerID *, xui32 *) override { return uFalse; }
  Boolean GetAllVServerList(xVServerID *, xui32 *) override { return uFalse; }
  Boolean GetBlockList4VServerID(xVServerID, xBlockID *, xui32 *) override { return uFalse; }
  Boolean HostID2IpcAddr(xHostID, BkIPvMode *, xc8 *, xi32) override { return uFalse; }
  Boolean HostID2McLocAddr(xHostID, BkIPvMode *, xc8 *, xi32) override { return uFalse; }
  Boolean GetIpcIpMode(xHostID, BkIPvMode *) override { return uFalse; }
};

// The environment's records: those of the HA client's reader, which reads the same variables
// in the same form, and two of its own.
typedef HaCfgVClust IpcCfgVClust;
typedef HaCfgVServer IpcCfgVServer;
typedef HaCfgVIP IpcCfgVIP;
typedef HaCfgHost IpcCfgHost;
typedef HaCfgLinkSet IpcCfgLinkSet;

// A block: instance i listens on mPort + i.
struct IpcCfgBlock {
  xBlockID mBlockID;
  char mName[HA_CFG_NAME_LEN];
  xui16 mPort;
  xui32 mMaxInst;
};

struct IpcCfgParam {
  char mName[HA_CFG_NAME_LEN];
  char mValue[HA_CFG_NAME_LEN];
};

constexpr unsigned IPC_ENV_VCLUST_MAX = 512;
constexpr unsigned IPC_ENV_VSERVER_MAX = 1024;
constexpr unsigned IPC_ENV_VIP_MAX = 512;
constexpr unsigned IPC_ENV_HOST_MAX = 128;
constexpr unsigned IPC_ENV_LINKSET_MAX = 512;
constexpr unsigned IPC_ENV_BLOCK_MAX = 256;
constexpr unsigned IPC_ENV_PARAM_MAX = 512;

// The parameter that gives the IP version of the hosts' inter-block addresses in the
// environment ("IPv4" or "IPv6", any case); without it the version of the address text.
constexpr const char *IPC_ENV_IP_VERSION_PARAM = "IPC_IP_VERSION";

// A fixed topology read once from the environment. Large: built on the heap.
class IpcConfigFromEnv : public IpcConfigBase {
 public:
  IpcConfigFromEnv();
  ~IpcConfigFromEnv() override { mIsValid = uFalse; }
  static IpcConfigFromEnv *create();

  Boolean Open() override { return uTrue; }
  Boolean Close() override { return uTrue; }
  Boolean BlkName2ID(const xc8 *blkName, xBlockID *blkID) override;
  Boolean BlkID2Name(xBlockID blkID, xc8 *blkName) override;
  Boolean GetMyIpcID(const char *blkName, xuc8 instNum, IpcID *ipcID) override;
  Boolean HostID2Name(IpcID ipcID, char *hname) override;
  Boolean HostID2Name(xHostID hostID, char *hname) override;
  Boolean HostName2ID(const xc8 *hname, xHostID *hostID) override;
  Boolean VirServerName2ID(const xc8 *vsname, xVServerID *vsid) override;
  Boolean VirClustName2ID(const xc8 *vcname, xVClustID *vcid) override;
  Boolean GetBlkID2Port(xBlockID blkid, xui16 *port, xuc8 inst) override;
  Boolean GetParamValue(const xc8 *pname, xc8 *pval) override;
  Boolean GetInstMaxOfBlk(IpcPhysicalID phid, int *instNum) override;
  Boolean GetInstMaxOfBlk(xBlockID blkid, int *instNum) override;
  Boolean GetInstMaxOfBlk(const char *blkName, int *instNum) override;
  Boolean GetHostList(xHostID *hostList, xui32 *hostNum) override;
  Boolean GetHostList4BlockID(xBlockID blkid, xHostID *hostList, xui32 *hostNum) override;
  Boolean GetBlockList4HostID(xHostID hostID, xBlockID *blkList, xui32 *blkNum) override;
  Boolean GetVServerList4BlockID(xBlockID blkID, xVServerID *vsList, xui32 *vsNum) override;
  Boolean GetVClustList4BlockID(xBlockID blkID, xVClustID *vcList, xui32 *vcNum) override;
  Boolean VirClustID2ActHostID(xVClustID vcid, xHostID *hostID) override;
  Boolean VirClustID2SByHostID(xVClustID vcid, xHostID *hostID) override;
  Boolean VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid, xVServerID *vsid,
                                 xui32 *vsnum) override;
  Boolean VirServerID2HostID(xVServerID vsid, xHostID *hostID) override;
  Boolean IsActVirServer(xVServerID vsid) override;
  Boolean IsSByVirServer(xVServerID vsid) override;
  Boolean GetVServerList4HostID(xHostID hostID, xVServerID *vsList, xui32 *vsNum) override;
  Boolean GetAllVServerList(xVServerID *vsList, xui32 *vsNum) override;
  Boolean GetBlockList4VServerID(xVServerID vsid, xBlockID *blkList, xui32 *blkNum) override;
  Boolean HostID2IpcAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *ipcAddr, xi32 ipcAddrLen) override;
  Boolean HostID2McLocAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *mcLocAddr,
                           xi32 mcLocAddrLen) override;
  Boolean GetIpcIpMode(xHostID hostID, BkIPvMode *ipmode) override;

  Boolean GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID);
  void DumpVClust();

  xui32 mVClustNum;
  IpcCfgVClust mVClust[IPC_ENV_VCLUST_MAX];
  xui32 mVServerNum;
  IpcCfgVServer mVServer[IPC_ENV_VSERVER_MAX];
  xui32 mVIPNum;
  IpcCfgVIP mVIP[IPC_ENV_VIP_MAX];
  xui32 mHostNum;
  IpcCfgHost mHost[IPC_ENV_HOST_MAX];
  xui32 mLinkSetNum;
  IpcCfgLinkSet mLinkSet[IPC_ENV_LINKSET_MAX];
  xui32 mBlockNum;
  IpcCfgBlock mBlock[IPC_ENV_BLOCK_MAX];
  xui32 mParamNum;
  IpcCfgParam mParam[IPC_ENV_PARAM_MAX];

 private:
  const IpcCfgVClust *vclust(xVClustID vcid) const;
  const IpcCfgVClust *vclustOf(xVServerID vsid) const;
  const IpcCfgBlock *block(xBlockID blkid) const;
  const IpcCfgLinkSet *ipcLinkSet(xHostID hostID) const;
};

class IpcConfigFactory {
 public:
  // A new source, never null.
  static IpcConfigBase *makeIpcConfigBase();
};

// The process's one source, made by the first call.
IpcConfigBase *ipcUtilConfig();
// Test seam: forgets the source so that the next ipcUtilConfig() chooses again.
void ipcUtilConfigResetForTest();
