/*
 * Reads a complete topology from environment variables into fixed arrays when the object is built,
 * then answers questions by searching those arrays. The constructor walks one list per kind of
 * record, and each accepted record lies below its table's count, which is what bounds the
 * searches. The small private finders turn an ID into a record, and the public methods build on
 * them and on each other. Roles in a cluster come from position alone: the first server is the
 * active one, and the second of exactly two is the standby. Nothing in the lookups changes the
 * tables, so answers stay the same for the life of the object.
 */
#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Ha/HaEnvRead.h"
#include "platform/Ha/HaText.h"
#include "platform/Ipc/IpcCfg.h"
#include "platform/Ipc/IpcUtil.h"

namespace {

// Handed to the haenv helpers with each call; it carries the log area and the name of this source.
const haenv::Ctx kCtx = {ulog::LIBIPCA, "IpcConfigFromEnv"};

// Copies at most len - 1 characters and always terminates, cutting without notice: \"host12\" into
// 5 bytes becomes \"host\". len must be at least 1, because len - 1 would otherwise wrap to a huge
// value; the callers reject lengths of 0 and below first.
void copyText(char *dst, size_t len, const char *src) {
  size_t n = strnlen(src, len - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Gives null when the memory for this large object cannot be had. It does not look at mIsValid, so
// a non-null result may still be a source that did not find its own host.
IpcConfigFromEnv *IpcConfigFromEnv::create() { return new (std::nothrow) IpcConfigFromEnv(); }

// Fills the tables in a fixed order, as later steps use earlier ones: servers are read against the
// clusters, and the own host is looked up among the hosts. A record that fails to parse is left
// out and does not stop the construction; success is visible only in mIsValid.
IpcConfigFromEnv::IpcConfigFromEnv()
    : mVClustNum(0),
      mVServerNum(0),
      mVIPNum(0),
      mHostNum(0),
      mLinkSetNum(0),
      mBlockNum(0),
      mParamNum(0) {
  using haenv::List;
  mMyHostID = 0;
  mIsValid = uFalse;
  // Each List ties a table's count to the capacity of the same table. The two must stay paired,
  // because the callbacks below use the count as the index of the slot they write.
  const List clusts = {"X_CLUST_L", "X_CLUST_L", "C_", &mVClustNum, IPC_ENV_VCLUST_MAX};
  const List servers = {"X_SERVER_L", "X_SERVER_L", "S_", &mVServerNum, IPC_ENV_VSERVER_MAX};
  const List hosts = {"X_HOST_L", "X_HOST_L", "H_", &mHostNum, IPC_ENV_HOST_MAX};
  const List vips = {"X_VIP_L", "X_VIP_L", "V_", &mVIPNum, IPC_ENV_VIP_MAX};
  const List linkSets = {"X_LINKSET_L", "X_INKSETt_L", "LS_", &mLinkSetNum, IPC_ENV_LINKSET_MAX};
  const List blocks = {"X_BLOCK_L", "X_BLOCK_L", "B_", &mBlockNum, IPC_ENV_BLOCK_MAX};
  const List params = {"X_PARAM_L", "X_PARAM_L", "P_", &mParamNum, IPC_ENV_PARAM_MAX};

  // The callback fills the slot just past the accepted records and returns 1 to keep it or 0 to
  // drop it. It does not advance the count itself; walk has the pointer to it. Clearing the slot
  // first keeps remains of a dropped record out of the next one.
  haenv::walk(kCtx, clusts, [this](const char *name, const char *var, const char *value) {
    IpcCfgVClust &r = mVClust[mVClustNum] = IpcCfgVClust{};
    haenv::copyName(r.mName, name);
    return haenv::readClust(kCtx, var, value, r) ? 1 : 0;
  });
  haenv::walk(kCtx, servers, [this](const char *name, const char *var, const char *value) {
    IpcCfgVServer &r = mVServer[mVServerNum] = IpcCfgVServer{};
    haenv::copyName(r.mName, name);
    // Receives the clusters read so far, so this walk has to come after the one for clusters.
    return haenv::readServer(kCtx, var, value, r, mVClust, mVClustNum) ? 1 : 0;
  });
  haenv::walk(kCtx, hosts, [this](const char *name, const char *var, const char *value) {
    IpcCfgHost &r = mHost[mHostNum] = IpcCfgHost{};
    haenv::copyName(r.mName, name);
    return haenv::readHost(kCtx, var, value, r) ? 1 : 0;
  });
  haenv::walk(kCtx, vips, [this](const char *name, const char *var, const char *value) {
    IpcCfgVIP &r = mVIP[mVIPNum] = IpcCfgVIP{};
    haenv::copyName(r.mName, name);
    return haenv::readVIP(kCtx, var, value, r) ? 1 : 0;
  });
  // The HA client's form, type letters included: one environment serves both readers. A link
  // set with a letter the reader does not know is left out; the reading goes on.
  haenv::walk(kCtx, linkSets, [this](const char *name, const char *var, const char *value) {
    IpcCfgLinkSet &r = mLinkSet[mLinkSetNum] = IpcCfgLinkSet{};
    haenv::copyName(r.mName, name);
    // The result is a number and not a flag, so it is compared with 0: a plain truth test would
    // accept a negative result too.
    return haenv::readLinkSet(kCtx, var, value, r) > 0 ? 1 : 0;
  });
  haenv::walk(kCtx, blocks, [this](const char *name, const char *var, const char *value) {
    IpcCfgBlock &r = mBlock[mBlockNum] = IpcCfgBlock{};
    haenv::copyName(r.mName, name);
    haenv::Tokens t(value);
    long id, port, maxInst;
    // Three numbers are needed, in the order ID, base port, instance count. The values 7, 5000 and
    // 4 describe block 7 with base port 5000 and 4 instances. Reading stops at the first one
    // missing, and the locals are used only when the three were read.
    if (!t.number(&id) || !t.number(&port) || !t.number(&maxInst)) {
      haenv::malformed(kCtx, var, value, "is malformed");
      return 0;
    }
    r.mBlockID = static_cast<xBlockID>(id);
    r.mPort = static_cast<xui16>(port);
    r.mMaxInst = static_cast<xui32>(maxInst);
    ULOG(LIBIPCA, MIN, "Block : ID[%u] Name[%s] Port[%u] MaxInst[%u]", r.mBlockID, r.mName, r.mPort,
         r.mMaxInst);
    return 1;
  });
  haenv::walk(kCtx, params, [this](const char *name, const char *var, const char *value) {
    IpcCfgParam &r = mParam[mParamNum] = IpcCfgParam{};
    haenv::copyName(r.mName, name);
    haenv::Tokens t(value);
    // The size passed is that of the field, so the value has to fit into mValue as GetParamValue()
    // later copies it.
    if (!t.text(r.mValue, sizeof(r.mValue))) {
      haenv::malformed(kCtx, var, value, "is malformed");
      return 0;
    }
    ULOG(LIBIPCA, MIN, "Param : Name[%s] Value[%s]", r.mName, r.mValue);
    return 1;
  });
  // Needs the host table, so it comes after the walks. mIsValid turns true only if the own host is
  // found; the lookups do not test it, so they answer from the tables either way.
  if (haenv::findMyHost(kCtx, mHost, mHostNum, &mMyHostID)) mIsValid = uTrue;
}

// Returns a pointer into the object's own table, or null for an unknown ID. If an ID occurs twice,
// the first record wins.
const IpcCfgVClust *IpcConfigFromEnv::vclust(xVClustID vcid) const {
  for (xui32 k = 0; k < mVClustNum; k++)
    if (mVClust[k].mVCID == vcid) return &mVClust[k];
  return nullptr;
}

// Searches the clusters' server lists instead of the server table, so a server that no cluster
// lists gives null. One listed by several clusters belongs to the first of them.
const IpcCfgVClust *IpcConfigFromEnv::vclustOf(xVServerID vsid) const {
  for (xui32 k = 0; k < mVClustNum; k++)
    for (xui32 s = 0; s < mVClust[k].mVServerNum; s++)
      if (mVClust[k].mVServer[s] == vsid) return &mVClust[k];
  return nullptr;
}

const IpcCfgBlock *IpcConfigFromEnv::block(xBlockID blkid) const {
  for (xui32 k = 0; k < mBlockNum; k++)
    if (mBlock[k].mBlockID == blkid) return &mBlock[k];
  return nullptr;
}

// The IPC type is one bit of mType. Both the address and its IP version come from this choice, so
// the two describe the same link set.
const IpcCfgLinkSet *IpcConfigFromEnv::ipcLinkSet(xHostID hostID) const {
  for (xui32 k = 0; k < mLinkSetNum; k++)
    if (mLinkSet[k].mHostID == hostID && (mLinkSet[k].mType & HA_LINKSET_TYPE_IPC) != 0)
      return &mLinkSet[k];
  return nullptr;
}

// Names are compared exactly, including case. The output is written only on a match.
Boolean IpcConfigFromEnv::BlkName2ID(const xc8 *blkName, xBlockID *blkID) {
  if (blkName == nullptr || blkID == nullptr) return uFalse;
  for (xui32 k = 0; k < mBlockNum; k++) {
    if (strcmp(mBlock[k].mName, blkName) == 0) {
      *blkID = mBlock[k].mBlockID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean IpcConfigFromEnv::BlkID2Name(xBlockID blkID, xc8 *blkName) {
  const IpcCfgBlock *b = block(blkID);
  if (b == nullptr || blkName == nullptr) return uFalse;
  // Copies the whole name field and not just the text, so the caller's buffer must hold
  // HA_CFG_NAME_LEN bytes even for a short name.
  memcpy(blkName, b->mName, sizeof(b->mName));
  return uTrue;
}

// Puts the ID together from the given instance, the block found by name and the own host. A null
// name is caught by BlkName2ID(). The instance is not compared with the block's instance count.
Boolean IpcConfigFromEnv::GetMyIpcID(const char *blkName, xuc8 instNum, IpcID *ipcID) {
  xBlockID blk;
  if (ipcID == nullptr || BlkName2ID(blkName, &blk) != uTrue) return uFalse;
  ipcID->ipcid_s.mInstID = instNum;
  ipcID->ipcid_s.mBlkID = blk;
  ipcID->ipcid_s.mHostID = mMyHostID;
  return uTrue;
}

Boolean IpcConfigFromEnv::HostID2Name(IpcID ipcID, char *hname) {
  return HostID2Name(ipcID.ipcid_s.mHostID, hname);
}

// Like BlkID2Name(), it copies the full name field, so the buffer needs HA_CFG_NAME_LEN bytes.
Boolean IpcConfigFromEnv::HostID2Name(xHostID hostID, char *hname) {
  if (hname == nullptr) return uFalse;
  for (xui32 k = 0; k < mHostNum; k++) {
    if (mHost[k].mHostID == hostID) {
      memcpy(hname, mHost[k].mName, sizeof(mHost[k].mName));
      return uTrue;
    }
  }
  return uFalse;
}

Boolean IpcConfigFromEnv::HostName2ID(const xc8 *hname, xHostID *hostID) {
  if (hname == nullptr || hostID == nullptr) return uFalse;
  for (xui32 k = 0; k < mHostNum; k++) {
    if (strcmp(mHost[k].mName, hname) == 0) {
      *hostID = mHost[k].mHostID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean IpcConfigFromEnv::VirServerName2ID(const xc8 *vsname, xVServerID *vsid) {
  if (vsname == nullptr || vsid == nullptr) return uFalse;
  for (xui32 k = 0; k < mVServerNum; k++) {
    if (strcmp(mVServer[k].mName, vsname) == 0) {
      *vsid = mVServer[k].mVSID;
      return uTrue;
    }
  }
  return uFalse;
}

Boolean IpcConfigFromEnv::VirClustName2ID(const xc8 *vcname, xVClustID *vcid) {
  if (vcname == nullptr || vcid == nullptr) return uFalse;
  for (xui32 k = 0; k < mVClustNum; k++) {
    if (strcmp(mVClust[k].mName, vcname) == 0) {
      *vcid = mVClust[k].mVCID;
      return uTrue;
    }
  }
  return uFalse;
}

// Derives the port from the block's base: base port 5000 and instance 3 give 5003. The instance is
// not checked against mMaxInst, so keeping it in range is up to the caller.
Boolean IpcConfigFromEnv::GetBlkID2Port(xBlockID blkid, xui16 *port, xuc8 inst) {
  const IpcCfgBlock *b = block(blkid);
  if (b == nullptr || port == nullptr) return uFalse;
  *port = static_cast<xui16>(b->mPort + inst);
  return uTrue;
}

Boolean IpcConfigFromEnv::GetParamValue(const xc8 *pname, xc8 *pval) {
  if (pname == nullptr || pval == nullptr) return uFalse;
  for (xui32 k = 0; k < mParamNum; k++) {
    if (strcmp(mParam[k].mName, pname) == 0) {
      // The whole value field is copied, so pval needs HA_CFG_NAME_LEN bytes however short the
      // value is.
      memcpy(pval, mParam[k].mValue, sizeof(mParam[k].mValue));
      return uTrue;
    }
  }
  return uFalse;
}

// Refuses other kinds of address before using the block number, then lets the xBlockID overload do
// the lookup.
Boolean IpcConfigFromEnv::GetInstMaxOfBlk(IpcPhysicalID phid, int *instNum) {
  if (phid.u.mChoice != IpcAddrChoice_Physical) {
    ULOG(LIBIPCA, MIN, "GetInstMaxOfBlk : invalid address choice[%s]",
         ipcUtilAddrChoice2Str(static_cast<EnumIpcAddrChoice>(phid.u.mChoice)));
    return uFalse;
  }
  return GetInstMaxOfBlk(static_cast<xBlockID>(phid.u.mBlkID), instNum);
}

Boolean IpcConfigFromEnv::GetInstMaxOfBlk(xBlockID blkid, int *instNum) {
  const IpcCfgBlock *b = block(blkid);
  if (b == nullptr || instNum == nullptr) return uFalse;
  *instNum = static_cast<int>(b->mMaxInst);
  return uTrue;
}

// A null or unknown name ends at BlkName2ID(); a null instNum is caught by the overload called
// last.
Boolean IpcConfigFromEnv::GetInstMaxOfBlk(const char *blkName, int *instNum) {
  xBlockID blk;
  if (BlkName2ID(blkName, &blk) != uTrue) return uFalse;
  return GetInstMaxOfBlk(blk, instNum);
}

// The array is filled without a size from the caller, so it needs room for IPC_ENV_HOST_MAX
// entries. An empty table gives uTrue and a count of 0.
Boolean IpcConfigFromEnv::GetHostList(xHostID *hostList, xui32 *hostNum) {
  if (hostList == nullptr || hostNum == nullptr) return uFalse;
  for (xui32 k = 0; k < mHostNum; k++) hostList[k] = mHost[k].mHostID;
  *hostNum = mHostNum;
  return uTrue;
}

// Collects the hosts whose block list contains the block. A block that no host lists gives uTrue
// with a count of 0, not a failure.
Boolean IpcConfigFromEnv::GetHostList4BlockID(xBlockID blkid, xHostID *hostList, xui32 *hostNum) {
  if (hostList == nullptr || hostNum == nullptr) return uFalse;
  xui32 n = 0;
  for (xui32 k = 0; k < mHostNum; k++) {
    for (xui32 b = 0; b < mHost[k].mBlockNum; b++) {
      if (mHost[k].mBlockID[b] == blkid) {
        hostList[n++] = mHost[k].mHostID;
        // Leaving the inner loop at the first match keeps a host from appearing twice when its
        // list repeats the block.
        break;
      }
    }
  }
  *hostNum = n;
  return uTrue;
}

// An unknown host gives uFalse, while a known host without blocks gives uTrue and a count of 0.
Boolean IpcConfigFromEnv::GetBlockList4HostID(xHostID hostID, xBlockID *blkList, xui32 *blkNum) {
  if (blkList == nullptr || blkNum == nullptr) return uFalse;
  for (xui32 k = 0; k < mHostNum; k++) {
    if (mHost[k].mHostID != hostID) continue;
    // The number of blocks is used as a length in bytes, which relies on xBlockID being one byte
    // wide.
    memcpy(blkList, mHost[k].mBlockID, mHost[k].mBlockNum);
    *blkNum = mHost[k].mBlockNum;
    return uTrue;
  }
  return uFalse;
}

// Servers appear in table order, each table entry at most once. That order carries over into
// GetVClustList4BlockID().
Boolean IpcConfigFromEnv::GetVServerList4BlockID(xBlockID blkID, xVServerID *vsList, xui32 *vsNum) {
  if (vsList == nullptr || vsNum == nullptr) return uFalse;
  xui32 n = 0;
  for (xui32 k = 0; k < mVServerNum; k++) {
    for (xui32 b = 0; b < mVServer[k].mBlockNum; b++) {
      if (mVServer[k].mBlockID[b] == blkID) {
        vsList[n++] = mVServer[k].mVSID;
        break;
      }
    }
  }
  *vsNum = n;
  return uTrue;
}

// Goes from the block to its servers and from each server to its cluster, dropping repeats. If
// servers 1 and 2 belong to cluster 5 and server 3 to cluster 6, the servers 1, 2, 3 give the
// clusters 5, 6 and a count of 2.
Boolean IpcConfigFromEnv::GetVClustList4BlockID(xBlockID blkID, xVClustID *vcList, xui32 *vcNum) {
  if (vcList == nullptr || vcNum == nullptr) return uFalse;
  // The list can be as long as the server table, so it is kept on the heap and freed before the
  // return. Running out of memory is reported as uFalse.
  xVServerID *vs = new (std::nothrow) xVServerID[IPC_ENV_VSERVER_MAX];
  if (vs == nullptr) return uFalse;
  xui32 nvs = 0, n = 0;
  GetVServerList4BlockID(blkID, vs, &nvs);
  for (xui32 k = 0; k < nvs; k++) {
    const IpcCfgVClust *c = vclustOf(vs[k]);
    // A server outside every cluster adds nothing to the result and is no error.
    if (c == nullptr) continue;
    bool seen = false;
    // Active and standby servers of one cluster would otherwise enter it twice. The search covers
    // only the entries written so far.
    for (xui32 j = 0; j < n && !seen; j++) seen = vcList[j] == c->mVCID;
    if (!seen && n < IPC_ENV_VCLUST_MAX) vcList[n++] = c->mVCID;
  }
  delete[] vs;
  *vcNum = n;
  return uTrue;
}

// The active server is the first in the cluster's list; its host then comes from the server table.
// A null hostID is caught by VirServerID2HostID().
Boolean IpcConfigFromEnv::VirClustID2ActHostID(xVClustID vcid, xHostID *hostID) {
  const IpcCfgVClust *c = vclust(vcid);
  if (c == nullptr) {
    ULOG(LIBIPCA, MIN, "VirClustID2ActHostID : not found virtual clust[%u]", vcid);
    return uFalse;
  }
  if (c->mVServerNum == 0) {
    ULOG(LIBIPCA, MIN, "VirClustID2ActHostID : virtual clust[%u] have no server", vcid);
    return uFalse;
  }
  return VirServerID2HostID(c->mVServer[0], hostID);
}

Boolean IpcConfigFromEnv::VirClustID2SByHostID(xVClustID vcid, xHostID *hostID) {
  const IpcCfgVClust *c = vclust(vcid);
  if (c == nullptr) {
    ULOG(LIBIPCA, MIN, "VirClustID2SByHostID : not found virtual clust[%u]", vcid);
    return uFalse;
  }
  // A standby exists only in a cluster of exactly two servers; another count is treated as having
  // none.
  if (c->mVServerNum != 2) {
    ULOG(LIBIPCA, MIN, "VirClustID2SByHostID : virtual clust[%u] have no standby", vcid);
    return uFalse;
  }
  return VirServerID2HostID(c->mVServer[1], hostID);
}

// Logs the cluster table, one line per cluster, with the server IDs joined by colons: servers 7
// and 9 appear as 7:9.
void IpcConfigFromEnv::DumpVClust() {
  for (xui32 k = 0; k < mVClustNum; k++) {
    const IpcCfgVClust &c = mVClust[k];
    char ids[128];
    hatext::Buf b(ids, sizeof(ids));
    for (xui32 s = 0; s < c.mVServerNum; s++) b.add(s == 0 ? "%u" : ":%u", c.mVServer[s]);
    ULOG(LIBIPCA, MIN, "VCLUST : ID[%u] Name[%s] Type[%s] VSNum[%u][%s]", c.mVCID, c.mName, c.mType,
         c.mVServerNum, ids);
  }
}

// Picks servers by position in the cluster's list. For a cluster with servers 7 and 9, VirClustAct
// gives 7, VirClustSBy gives 9 and VirClustAll gives 7, 9. With server 7 alone, VirClustAll gives
// just 7 and VirClustSBy nothing.
Boolean IpcConfigFromEnv::VirClustID2VirServerID(IpcAddrChoice choice, xVClustID vcid,
                                                 xVServerID *vsid, xui32 *vsnum) {
  if (choice != IpcAddrChoice_VirClustAct && choice != IpcAddrChoice_VirClustSBy &&
      choice != IpcAddrChoice_VirClustAll) {
    ULOG(LIBIPCA, MIN, "VirClustID2VirServerID : not supported choice[%s]",
         ipcUtilAddrChoice2Str(choice));
    return uFalse;
  }
  if (vsid == nullptr || vsnum == nullptr) return uFalse;
  // Writes the full cluster table to the log on each accepted call, before the lookup.
  DumpVClust();
  xui32 n = 0;
  const IpcCfgVClust *c = vclust(vcid);
  if (c != nullptr) {
    if (choice != IpcAddrChoice_VirClustSBy && c->mVServerNum >= 1) {
      vsid[n++] = c->mVServer[0];
      ULOG(LIBIPCA, DEB3, "VirClustID2VirServerID : active virtual server[%u] for cluster[%u]",
           c->mVServer[0], vcid);
    }
    // Appending at n puts the standby in slot 0 when it is asked for alone and in slot 1 behind
    // the active one, so vsid needs two slots only for VirClustAll.
    if (choice != IpcAddrChoice_VirClustAct && c->mVServerNum == 2) {
      vsid[n++] = c->mVServer[1];
      ULOG(LIBIPCA, DEB3, "VirClustID2VirServerID : sby virtual server[%u] for cluster[%u]",
           c->mVServer[1], vcid);
    }
  }
  *vsnum = n;
  // An unknown cluster or a missing side also ends here, with a count of 0, so callers must look
  // at *vsnum and not only at the return value.
  return uTrue;
}

Boolean IpcConfigFromEnv::VirServerID2HostID(xVServerID vsid, xHostID *hostID) {
  if (hostID == nullptr) return uFalse;
  for (xui32 k = 0; k < mVServerNum; k++) {
    if (mVServer[k].mVSID == vsid) {
      *hostID = mVServer[k].mHostID;
      return uTrue;
    }
  }
  return uFalse;
}

// Finds the cluster that lists the server and tests whether the server is its first entry. A
// server in no cluster is logged and counts as not active.
Boolean IpcConfigFromEnv::IsActVirServer(xVServerID vsid) {
  const IpcCfgVClust *listing = vclustOf(vsid);
  if (listing == nullptr) {
    ULOG(LIBIPCA, MIN, "IsActVirServer : get virtual clusterID for virtual server[%u]", vsid);
    return uFalse;
  }
  // Cannot be null, because the record found above carries this ID itself. If several records
  // share the ID, the first one decides the role, as it does in the lookups by cluster ID.
  const IpcCfgVClust *c = vclust(listing->mVCID);
  return c->mVServerNum >= 1 && c->mVServer[0] == vsid ? uTrue : uFalse;
}

// The counterpart for the second position, with the same rule of exactly two servers as in
// VirClustID2SByHostID().
Boolean IpcConfigFromEnv::IsSByVirServer(xVServerID vsid) {
  const IpcCfgVClust *listing = vclustOf(vsid);
  if (listing == nullptr) {
    ULOG(LIBIPCA, MIN, "IsSByVirServer : get virtual clusterID for virtual server[%u]", vsid);
    return uFalse;
  }
  const IpcCfgVClust *c = vclust(listing->mVCID);
  return c->mVServerNum == 2 && c->mVServer[1] == vsid ? uTrue : uFalse;
}

// A host without virtual servers, or an unknown one, gives uTrue and a count of 0.
Boolean IpcConfigFromEnv::GetVServerList4HostID(xHostID hostID, xVServerID *vsList, xui32 *vsNum) {
  if (vsList == nullptr || vsNum == nullptr) return uFalse;
  xui32 n = 0;
  for (xui32 k = 0; k < mVServerNum; k++)
    if (mVServer[k].mHostID == hostID) vsList[n++] = mVServer[k].mVSID;
  *vsNum = n;
  return uTrue;
}

// Needs room for IPC_ENV_VSERVER_MAX entries, since the whole table is copied without a size from
// the caller.
Boolean IpcConfigFromEnv::GetAllVServerList(xVServerID *vsList, xui32 *vsNum) {
  if (vsList == nullptr || vsNum == nullptr) return uFalse;
  for (xui32 k = 0; k < mVServerNum; k++) vsList[k] = mVServer[k].mVSID;
  *vsNum = mVServerNum;
  return uTrue;
}

Boolean IpcConfigFromEnv::GetBlockList4VServerID(xVServerID vsid, xBlockID *blkList,
                                                 xui32 *blkNum) {
  if (blkList == nullptr || blkNum == nullptr) return uFalse;
  for (xui32 k = 0; k < mVServerNum; k++) {
    if (mVServer[k].mVSID != vsid) continue;
    // As in GetBlockList4HostID(), the count serves as the length in bytes, so this too relies on
    // one-byte block IDs.
    memcpy(blkList, mVServer[k].mBlockID, mVServer[k].mBlockNum);
    *blkNum = mVServer[k].mBlockNum;
    return uTrue;
  }
  return uFalse;
}

// The host's inter-block address is its first link set of type I; without one the host's name
// stands for it, as a name the resolver may know.
Boolean IpcConfigFromEnv::HostID2IpcAddr(xHostID hostID, BkIPvMode *ipmode, xc8 *ipcAddr,
                                         xi32 ipcAddrLen) {
  if (ipcAddr == nullptr || ipcAddrLen <= 0) return uFalse;
  // Done before the searches, because the tables are keyed by real host IDs; the name fallback
  // below needs the real ID too.
  if (hostID == IPC_HOST_LOCAL) hostID = mMyHostID;
  const IpcCfgLinkSet *ls = ipcLinkSet(hostID);
  if (ls != nullptr) {
    // The version is optional: a null ipmode skips it. It is settled before the buffer is touched,
    // so a failure here leaves ipcAddr as it was.
    if (ipmode != nullptr && GetIpcIpMode(hostID, ipmode) != uTrue) return uFalse;
    // Clears the whole buffer, so the bytes behind a short address are zero and not left over from
    // earlier use.
    memset(ipcAddr, 0, static_cast<size_t>(ipcAddrLen));
    copyText(ipcAddr, static_cast<size_t>(ipcAddrLen), ls->mHostIP);
    return uTrue;
  }
  ULOG(APP, MIN, "IpcConfigFromEnv::HostName2IpcAddr IpcConfigFromEnv can't support multi-linkset");
  char name[HA_CFG_NAME_LEN];
  if (HostID2Name(hostID, name) != uTrue) return uFalse;
  copyText(ipcAddr, static_cast<size_t>(ipcAddrLen), name);
  return uTrue;
}

// This source keeps no separate address for this question, so the answer is the host's name. The
// IP version argument is unnamed and stays as the caller set it.
Boolean IpcConfigFromEnv::HostID2McLocAddr(xHostID hostID, BkIPvMode *, xc8 *mcLocAddr,
                                           xi32 mcLocAddrLen) {
  ULOG(APP, MIN, "IpcConfigFromEnv::HostID2McLocAddr IpcConfigFromEnv can't support multi-linkset");
  if (mcLocAddr == nullptr || mcLocAddrLen <= 0) return uFalse;
  char name[HA_CFG_NAME_LEN];
  if (HostID2Name(hostID, name) != uTrue) return uFalse;
  copyText(mcLocAddr, static_cast<size_t>(mcLocAddrLen), name);
  return uTrue;
}

// The IP version of the host's inter-block address: the parameter when the environment gives
// it, else the version of the type-I link set's address text.
Boolean IpcConfigFromEnv::GetIpcIpMode(xHostID hostID, BkIPvMode *ipmode) {
  const char *fn = "GetIpcIpMode";
  if (ipmode == nullptr) {
    ULOG(APP, MIN, "%s >> input parameter is NULL. ipmode(%p) ", fn, static_cast<void *>(ipmode));
    return uFalse;
  }
  // The link set is looked up first, so a host without one fails even when the parameter would
  // have given the version.
  const IpcCfgLinkSet *ls = ipcLinkSet(hostID);
  if (ls == nullptr) {
    ULOG(APP, MIN, "%s >> can't find hostID(%u)'s IPC address", fn, hostID);
    return uFalse;
  }
  char value[HA_CFG_NAME_LEN];
  if (GetParamValue(IPC_ENV_IP_VERSION_PARAM, value) == uTrue) {
    // The parameter overrides the address text and is compared without regard to case, so \"ipv6\"
    // is accepted. Another value is an error and does not fall back to the address.
    if (strcasecmp(value, "IPv4") == 0) {
      *ipmode = bkIPvModeV4;
    } else if (strcasecmp(value, "IPv6") == 0) {
      *ipmode = bkIPvModeV6;
    } else {
      ULOG(APP, MIN, "%s >> invalid %s[%s]: IPv4 | IPv6", fn, IPC_ENV_IP_VERSION_PARAM, value);
      return uFalse;
    }
    return uTrue;
  }
  // Sized for an IPv6 address, which also has room for the shorter IPv4 one. The converted bytes
  // are not used; only whether the text parses matters.
  unsigned char addr[sizeof(struct in6_addr)];
  // inet_pton returns 1 only for a valid address of the given family, so trying IPv4 and then IPv6
  // tells the version. A host name in this field matches neither and ends in the error below.
  if (inet_pton(AF_INET, ls->mHostIP, addr) == 1) {
    *ipmode = bkIPvModeV4;
  } else if (inet_pton(AF_INET6, ls->mHostIP, addr) == 1) {
    *ipmode = bkIPvModeV6;
  } else {
    ULOG(APP, MIN, "%s >> hostID(%u)'s IPC address[%s] is no IP address", fn, hostID, ls->mHostIP);
    return uFalse;
  }
  return uTrue;
}

// Lets callers get the cluster of a server, which the base interface does not offer. A server
// listed by no cluster gives uFalse.
Boolean IpcConfigFromEnv::GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID) {
  const IpcCfgVClust *c = vclustOf(vsID);
  if (c == nullptr || vcID == nullptr) return uFalse;
  *vcID = c->mVCID;
  return uTrue;
}
