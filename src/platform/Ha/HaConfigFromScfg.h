// The HA topology read from the configuration segment through the configuration manager. It
// keeps no copy: every answer reads the segment at the time of the call.
#pragma once

#include "platform/Ha/HaConfig.h"
#include "platform/Scfg/CfgSHMMng.h"

class HaConfigFromScfg : public HaConfigBase {
 public:
  // Opens the configuration library; Open() then makes the source ready.
  HaConfigFromScfg();
  ~HaConfigFromScfg() override;
  // A source opened and ready, or null.
  static HaConfigBase *create();

  Boolean Open() override;
  Boolean Close() override;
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
  Boolean GetParamValue(const char *name, char *value) override;
  unsigned GetHostList(HaCfgHost *list) override;
  unsigned GetLinkSetList(xHostID hostID, HaCfgLinkSet *list) override;
  unsigned GetVClustList(xHostID hostID, HaCfgVClust *list) override;
  unsigned GetVServerList(xHostID hostID, HaCfgVServer *list) override;
  unsigned GetVIPList(HaCfgVIP *list) override;
  void GetMaxCapa(uint32_t *vclustNum, uint32_t *vserverNum, uint32_t *vipNum) override;

  // The converted cluster in a record of its own, overwritten by the next call; null when
  // the cluster cannot be fetched.
  HaCfgVClust *GetVClust(xVClustID vcID);

  // Conversions from the configuration records; lists too long for the HA record are cut
  // with a line.
  void SetVClust(const VClusInfo &src, HaCfgVClust *dst);
  void SetVServer(const VServInfo &src, HaCfgVServer *dst);
  void SetHost(const HostInfo &src, HaCfgHost *dst);
  void SetVClustIP(const VClusIP &src, HaCfgVIP *dst);
  void SetLinkSet(const LinkSet &src, HaCfgLinkSet *dst);

  CfgSHMMng *mShm;

 private:
  // Appends the blocks of the subsystems in list to blocks; returns the new count.
  uint32_t addSubsysBlocks(const SubsysIDList &list, xBlockID *blocks, const char *owner,
                           unsigned ownerID);
  bool maxEleID(CFGSHM_DATA_TYPE type, uint32_t *max);
};
