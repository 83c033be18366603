/*
 * Builds the HA topology from environment lists and answers questions from the tables filled that
 * way. The constructor does all the reading, in the order clusters, servers, hosts, addresses,
 * link sets, blocks and finally the own host; afterwards the methods here only search or copy the
 * tables. The GetMy list calls are the general ones narrowed to mMyHostID, so they depend on the
 * own host having been found. Searches by id or name are linear and take the first match, so with
 * duplicates the earlier entry wins.
 */
#include "platform/Ha/HaConfigFromEnv.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Ha/HaEnvRead.h"
#include "platform/Ha/HaText.h"

namespace {

const haenv::Ctx kCtx = {ulog::APP, "HaConfigFromEnv"};

}  // namespace

HaConfigFromEnv::HaConfigFromEnv()
    : mVClustNum(0), mVServerNum(0), mVIPNum(0), mHostNum(0), mLinkSetNum(0), mBlockNum(0) {
  using haenv::List;
  // Each List carries the address of its table's counter, which the handlers below use as the
  // index of the record to fill but do not advance themselves.
  const List clusts = {"X_CLUST_L", "X_CLUST_L", "C_", &mVClustNum, HA_ENV_VCLUST_MAX};
  const List servers = {"X_SERVER_L", "X_SERVER_L", "S_", &mVServerNum, HA_ENV_VSERVER_MAX};
  const List hosts = {"X_HOST_L", "X_HOST_L", "H_", &mHostNum, HA_ENV_HOST_MAX};
  const List vips = {"X_VIP_L", "X_VIP_L", "V_", &mVIPNum, HA_ENV_VIP_MAX};
  const List linkSets = {"X_LINKSET_L", "X_INKSET_L", "LS_", &mLinkSetNum, HA_ENV_LINKSET_MAX};
  const List blocks = {"X_BLOCK_L", "X_BLOCK_L", "B_", &mBlockNum, HA_ENV_BLOCK_MAX};

  haenv::walk(kCtx, clusts, [this](const char *name, const char *var, const char *value) {
    // The slot is cleared before it is filled, so nothing from an earlier use of the same slot
    // remains when a value sets only some of the fields.
    HaCfgVClust &r = mVClust[mVClustNum] = HaCfgVClust{};
    haenv::copyName(r.mName, name);
    return haenv::readClust(kCtx, var, value, r) ? 1 : 0;
  });
  haenv::walk(kCtx, servers, [this](const char *name, const char *var, const char *value) {
    HaCfgVServer &r = mVServer[mVServerNum] = HaCfgVServer{};
    haenv::copyName(r.mName, name);
    // Servers are read after the clusters because readServer is given the cluster table and its
    // count; with the order swapped it would be given an empty table.
    return haenv::readServer(kCtx, var, value, r, mVClust, mVClustNum) ? 1 : 0;
  });
  haenv::walk(kCtx, hosts, [this](const char *name, const char *var, const char *value) {
    HaCfgHost &r = mHost[mHostNum] = HaCfgHost{};
    haenv::copyName(r.mName, name);
    return haenv::readHost(kCtx, var, value, r) ? 1 : 0;
  });
  haenv::walk(kCtx, vips, [this](const char *name, const char *var, const char *value) {
    HaCfgVIP &r = mVIP[mVIPNum] = HaCfgVIP{};
    haenv::copyName(r.mName, name);
    return haenv::readVIP(kCtx, var, value, r) ? 1 : 0;
  });
  // A bad type letter ends the whole reading: the blocks and the own host are not read.
  if (!haenv::walk(kCtx, linkSets, [this](const char *name, const char *var, const char *value) {
        HaCfgLinkSet &r = mLinkSet[mLinkSetNum] = HaCfgLinkSet{};
        haenv::copyName(r.mName, name);
        return haenv::readLinkSet(kCtx, var, value, r);
      }))
    return;
  haenv::walk(kCtx, blocks, [this](const char *name, const char *var, const char *value) {
    HaCfgBlock &r = mBlock[mBlockNum] = HaCfgBlock{};
    haenv::copyName(r.mName, name);
    haenv::Tokens t(value);
    long id, port;
    // The first number is the block id and the second the port. Both must be there: a value with
    // only an id is reported and answered with 0.
    if (!t.number(&id) || !t.number(&port)) {
      haenv::malformed(kCtx, var, value, "is malformed");
      return 0;
    }
    r.mBlockID = static_cast<xBlockID>(id);
    r.mPort = static_cast<uint16_t>(port);
    ULOG(APP, MIN, "Block : ID[%u] Name[%s] Port[%u]", r.mBlockID, r.mName, r.mPort);
    return 1;
  });
  // Comes last because it looks through the filled host table. When the link sets ended the
  // reading early, mMyHostID is still HA_HOST_UNKNOWN and mBlockNum is 0, so GetMyIpcID finds no
  // block.
  haenv::findMyHost(kCtx, mHost, mHostNum, &mMyHostID);
}

Boolean HaConfigFromEnv::GetMyIpcID(const char *blkName, xInstID instID, IpcID *ipcID) {
  if (blkName == nullptr || ipcID == nullptr) return uFalse;
  // The host part is stored before the block name is looked up, so an unknown name answers uFalse
  // with that part already changed. Callers must go by the result, not by the contents of ipcID.
  ipcID->ipcid_s.mHostID = mMyHostID;
  xBlockID blk;
  if (GetBlockName2ID(blkName, &blk) != uTrue) return uFalse;
  ipcID->ipcid_s.mBlkID = blk;
  ipcID->ipcid_s.mInstID = instID;
  return uTrue;
}

unsigned HaConfigFromEnv::GetMyVClustList(HaCfgVClust *list) {
  return GetVClustList(mMyHostID, list);
}

unsigned HaConfigFromEnv::GetMyVServerList(HaCfgVServer *list) {
  return GetVServerList(mMyHostID, list);
}

unsigned HaConfigFromEnv::GetMyVIPList(HaCfgVIP *list) {
  if (list == nullptr) return 0;
  // On the heap because of its size: the two 64-byte texts alone make 512 records 64 KB.
  HaCfgVClust *clusts = new (std::nothrow) HaCfgVClust[HA_CFG_VCLUST_LIST_MAX];
  if (clusts == nullptr) {
    ULOG(APP, MIN, "GetMyVIPList : no memory for the cluster list");
    return 0;
  }
  unsigned nc = GetMyVClustList(clusts);
  unsigned n = 0;
  for (unsigned c = 0; c < nc; c++) {
    // Addresses come out grouped by cluster. As GetVClustList gives a cluster once per server on
    // the host, its addresses repeat too: with servers 5 and 6 of cluster 3 both here, one address
    // of cluster 3 is listed twice. These repeats are why the room has to be checked although the
    // address table holds only 512.
    for (uint32_t v = 0; v < mVIPNum; v++) {
      if (mVIP[v].mVCID != clusts[c].mVCID) continue;
      if (n == HA_CFG_VIP_LIST_MAX) {
        ULOG(APP, MIN, "GetMyVIPList : more than %u addresses. the rest left out",
             HA_CFG_VIP_LIST_MAX);
        delete[] clusts;
        return n;
      }
      list[n++] = mVIP[v];
    }
  }
  delete[] clusts;
  return n;
}

unsigned HaConfigFromEnv::GetMyLinkSet(HaCfgLinkSet *list) {
  return GetLinkSetList(mMyHostID, list);
}

HaCfgLinkSet *HaConfigFromEnv::GetLinkSet(uint32_t linkSetID) {
  // The answer points into the object's own table, so it lives as long as the object and later
  // calls do not overwrite it.
  for (uint32_t k = 0; k < mLinkSetNum; k++)
    if (mLinkSet[k].mLinkSetID == linkSetID) return &mLinkSet[k];
  return nullptr;
}

Boolean HaConfigFromEnv::GetHostName2ID(const char *name, xHostID *hostID) {
  if (name == nullptr || hostID == nullptr) return uFalse;
  for (uint32_t k = 0; k < mHostNum; k++) {
    if (strcmp(mHost[k].mName, name) == 0) {
      *hostID = mHost[k].mHostID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaConfigFromEnv::GetHostID2Name(xHostID hostID, char *name) {
  if (name == nullptr) return uFalse;
  for (uint32_t k = 0; k < mHostNum; k++) {
    if (mHost[k].mHostID == hostID) {
      // Copies the whole 64-byte field whatever the length of the name, so a shorter buffer would
      // be overrun.
      memcpy(name, mHost[k].mName, HA_CFG_NAME_LEN);
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaConfigFromEnv::GetBlockName2ID(const char *name, xBlockID *blockID) {
  if (name == nullptr || blockID == nullptr) return uFalse;
  for (uint32_t k = 0; k < mBlockNum; k++) {
    if (strcmp(mBlock[k].mName, name) == 0) {
      *blockID = mBlock[k].mBlockID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaConfigFromEnv::GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID) {
  if (vcID == nullptr) return uFalse;
  // Goes by the server lists of the clusters, not by the mVCID in the server's own record.
  for (uint32_t c = 0; c < mVClustNum; c++) {
    for (uint32_t k = 0; k < mVClust[c].mVServerNum; k++) {
      if (mVClust[c].mVServer[k] == vsID) {
        *vcID = mVClust[c].mVCID;
        return uTrue;
      }
    }
  }
  return uFalse;
}

unsigned HaConfigFromEnv::GetHostList(HaCfgHost *list) {
  if (list == nullptr) return 0;
  // No room check is needed: the host table and the caller's array are both bounded by 128. The
  // server and link-set lists rest on the same equality, 1024 and 512.
  for (uint32_t k = 0; k < mHostNum; k++) list[k] = mHost[k];
  return mHostNum;
}

unsigned HaConfigFromEnv::GetLinkSetList(xHostID hostID, HaCfgLinkSet *list) {
  if (list == nullptr) return 0;
  unsigned n = 0;
  for (uint32_t k = 0; k < mLinkSetNum; k++)
    if (mLinkSet[k].mHostID == hostID) list[n++] = mLinkSet[k];
  return n;
}

unsigned HaConfigFromEnv::GetVClustList(xHostID hostID, HaCfgVClust *list) {
  if (list == nullptr) return 0;
  // One copy of a server's cluster for each server on the host, in server order.
  unsigned n = 0;
  for (uint32_t s = 0; s < mVServerNum; s++) {
    if (mVServer[s].mHostID != hostID) continue;
    HaCfgVClust *vc = GetVClust(mVServer[s].mVCID);
    // A server whose cluster is not in the table adds nothing to the list.
    if (vc == nullptr) continue;
    // The check is needed because up to 1024 servers can each add an entry, while the caller's
    // array has room for 512.
    if (n == HA_CFG_VCLUST_LIST_MAX) {
      ULOG(APP, MIN, "GetVClustList : more than %u clusters. the rest left out",
           HA_CFG_VCLUST_LIST_MAX);
      break;
    }
    list[n++] = *vc;
  }
  return n;
}

unsigned HaConfigFromEnv::GetVServerList(xHostID hostID, HaCfgVServer *list) {
  if (list == nullptr) return 0;
  unsigned n = 0;
  for (uint32_t k = 0; k < mVServerNum; k++)
    if (mVServer[k].mHostID == hostID) list[n++] = mVServer[k];
  return n;
}

unsigned HaConfigFromEnv::GetVIPList(HaCfgVIP *list) {
  if (list == nullptr) return 0;
  for (uint32_t k = 0; k < mVIPNum; k++) list[k] = mVIP[k];
  return mVIPNum;
}

void HaConfigFromEnv::GetMaxCapa(uint32_t *vclustNum, uint32_t *vserverNum, uint32_t *vipNum) {
  // Fixed numbers, independent of how many entries were read. The address capacity, 1024, is twice
  // what the environment table can hold.
  if (vclustNum != nullptr) *vclustNum = 512;
  if (vserverNum != nullptr) *vserverNum = 1024;
  if (vipNum != nullptr) *vipNum = 1024;
}

HaCfgVClust *HaConfigFromEnv::GetVClust(xVClustID vcID) {
  for (uint32_t k = 0; k < mVClustNum; k++)
    if (mVClust[k].mVCID == vcID) return &mVClust[k];
  return nullptr;
}
