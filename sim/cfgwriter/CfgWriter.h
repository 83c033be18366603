// The configuration loader's side of the configuration segment, for tests and the lab's
// provisioning: creates the segment with the manager's own layout code (the loader's mode) and
// fills its rows from code through the manager's setters. Removing the segment is the
// creator's: closing (or destroying) the writer removes it once every process has detached.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <vector>

#include "platform/Scfg/CfgSHMMng.h"

class SimCfgWriter {
 public:
  SimCfgWriter() = default;
  ~SimCfgWriter() { close(); }
  SimCfgWriter(const SimCfgWriter &) = delete;
  SimCfgWriter &operator=(const SimCfgWriter &) = delete;

  // Creates and lays out the segment (key 0x5001; 0x5002 in the tool's mode).
  bool open(CFGDA_ACCESS_MODE mode = CFGDA_PLSM_MODE);
  void close();
  CfgSHMMng &mng() { return mMng; }

  // This machine's host name as the configuration compares it.
  static const char *myHostName();

  // A host row (status normal); a null name is this machine's.
  bool addHost(xHostID id, const char *name);
  // A block row; the port of instance i is basePort + i (0 leaves every port 0).
  bool addBlock(xBlockID id, const char *name, uint32_t maxInst, uint16_t basePort = 0,
                uint32_t maxStamp = 0);
  // A status row of a block instance, named after its block, and its place in the host's block
  // and instance lists. The host and block rows must exist.
  bool addBlkInst(xHostID hid, xBlockID bid, xInstID iid, SCFG_BLK_STS sts = BLK_NORM_STS,
                  pid_t pid = 0, uint16_t port = 0);
  // A subsystem with its blocks; with a host (not 0) the subsystem is also listed there.
  bool addSubsys(xSubID id, const char *name, std::initializer_list<xBlockID> blocks,
                 xHostID host = 0);
  bool addSysParam(const char *name, const char *value);
  bool addShmKey(const char *name, uint32_t key);
  bool addSemKey(const char *name, uint32_t key);
  bool addLinkSet(xLinkSetID id, const char *name, xHostID host, uint32_t type, BkIPvMode mode,
                  const char *ip, const char *mask = "255.255.255.0");
  bool addVClus(xVClustID id, const char *name, const char *type,
                std::initializer_list<xVServerID> servers);
  bool addVServ(xVServerID id, const char *name, xHostID host,
                std::initializer_list<xSubID> subsystems);
  // The same rows from lists built at run time (a lab file).
  bool addSubsys(xSubID id, const char *name, const std::vector<xBlockID> &blocks, xHostID host);
  bool addVClus(xVClustID id, const char *name, const char *type,
                const std::vector<xVServerID> &servers);
  bool addVServ(xVServerID id, const char *name, xHostID host,
                const std::vector<xSubID> &subsystems);
  bool addVClusIP(xVClustIPID id, const char *name, xVClustID clus, const char *addr,
                  const char *mask, BkIPvMode mode, std::initializer_list<xLinkSetID> linkSets);
  bool setLoadingComplete(bool complete);

 private:
  CfgSHMMng mMng;
};
