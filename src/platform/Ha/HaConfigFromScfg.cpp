/*
 * Answers topology questions from the shared configuration segment, reading it afresh for each
 * call instead of keeping tables. The constructor opens the configuration library and Open()
 * attaches the segment and learns the own host id; both must succeed before the questions can be
 * answered. The list calls share one path: get the upper id bound, walk the ids, skip those
 * without a record, filter, clear the caller's entry and let a Set method convert the record.
 * Conversion cuts texts and lists that exceed the HA fields and logs the cut. A result of 0 can
 * mean either no entries or a failure, which mostly shows only in the log.
 */
#include "platform/Ha/HaConfigFromScfg.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Scfg/Scfg.h"

namespace {

// Cluster, server and host ids are 8-bit: their tables are walked below 256 at most.
constexpr uint32_t kId8Num = 256;

// End of an id walk, exclusive. The limit stops ids from wrapping when they are cast to their
// narrow type: a max of 40 gives 40, while a max of 1000 with limit 256 gives 256, since id 256
// cast to 8 bits would read record 0 again. For addresses, link sets and hosts the limit is also
// the room of the caller's array.
uint32_t haConfigFromScfgWalkEnd(uint32_t max, uint32_t limit) { return max < limit ? max : limit; }

// A text field of the configuration into an HA field, cut with a line when it does not fit.
void copyText(char *dst, size_t dstLen, const char *src, size_t srcLen, const char *what,
              unsigned id) {
  // strnlen keeps the read inside the source field even when it has no NUL.
  size_t n = strnlen(src, srcLen);
  // Equality counts as too long because the NUL needs a byte of its own: a text of 64 characters
  // for a 64-byte field is cut to 63.
  if (n >= dstLen) {
    ULOG(APP, MIN, "HaConfigFromScfg : %s of [%u] longer than %u characters, cut", what, id,
         static_cast<unsigned>(dstLen - 1));
    n = dstLen - 1;
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The kept count is used both as the stored number and as the loop bound, so an HA record never
// claims more entries than its array holds. A cluster listing 3 servers with room for 2 keeps the
// first two.
uint32_t haConfigFromScfgClampCount(uint32_t n, unsigned room, const char *what, unsigned id) {
  if (n <= room) return n;
  ULOG(APP, MIN, "HaConfigFromScfg : %s[%u] lists %u entries, %u kept", what, id, n, room);
  return room;
}

}  // namespace

HaConfigFromScfg::HaConfigFromScfg() : mShm(nullptr) {
  mIsValid = uFalse;
  ScfgRtn rtn = scfgOpen();
  // On failure mShm stays null, and that null is what the later methods test to find out whether
  // the library was opened. A constructor cannot return the failure, so it surfaces when Open()
  // answers uFalse.
  if (rtn != scfgRtnSucc) {
    const char *text = scfgRtn2Str(rtn, nullptr);
    ULOG(APP, MIN, "HaConfigFromShm() : scfgOpen Fail. err[%u:%s]", static_cast<unsigned>(rtn),
         text != nullptr ? text : "");
    return;
  }
  mShm = &gShmMng;
  mIsValid = uTrue;
}

HaConfigFromScfg::~HaConfigFromScfg() {
  // Only a successful scfgOpen() set mShm, so the close is paired with an open that really
  // happened. The manager itself is the global gShmMng and is not deleted here.
  if (mShm != nullptr) scfgClose();
  mShm = nullptr;
  mIsValid = uFalse;
}

HaConfigBase *HaConfigFromScfg::create() {
  HaConfigFromScfg *config = new HaConfigFromScfg();
  // On failure the object is deleted, which also gives back the library opened by its constructor.
  // The caller gets null here, whereas the factory falls back to the dummy.
  if (config->Open() != uTrue) {
    ULOG(APP, MIN, "HaConfigFromScfg::create  config->Open() Fail");
    delete config;
    return nullptr;
  }
  return config;
}

Boolean HaConfigFromScfg::Open() {
  if (mShm == nullptr) {
    ULOG(APP, MIN, "Open() : First create HaConfigFromShm()");
    return uFalse;
  }
  if (mShm->mOpenSHM(CFGDA_APP_MODE) != uTrue) {
    ULOG(APP, MIN, "Open() : ScfgSHMMng->mOpenSHM(%u) Fail", static_cast<unsigned>(CFGDA_APP_MODE));
    return uFalse;
  }
  // The id is kept for GetMyIpcID and GetMyLinkSet, which use mMyHostID directly. It has to follow
  // the attach, because it is read through the manager.
  if (mShm->mGetMyHostID(&mMyHostID) != uTrue) {
    ULOG(APP, MIN, "Open() : ScfgSHMMng->mGetMyHostID() Fail");
    return uFalse;
  }
  ULOG(APP, MIN, "Open() : ScfgShmMng->OpenSHM(APP_MODE) OK~ MyHostID[%u]", mMyHostID);
  return uTrue;
}

Boolean HaConfigFromScfg::Close() {
  if (mShm == nullptr) {
    ULOG(APP, MIN, "Close() : already ScfgSHMMng is closed");
    return uFalse;
  }
  // Detaches the segment only. mShm stays set, so the destructor still closes the library.
  if (mShm->mCloseSHM() != uTrue) {
    ULOG(APP, MIN, "Close() : ScfgSHMMng->mCloseSHM() Fail");
    return uFalse;
  }
  return uTrue;
}

// A true result also proves that mShm is not null. The list methods rely on this and use mShm in
// their loops without testing it again.
bool HaConfigFromScfg::maxEleID(CFGSHM_DATA_TYPE type, uint32_t *max) {
  return mShm != nullptr && mShm->mGetMaxEleID(type, max) == uTrue;
}

// Flattens the blocks of the listed subsystems into one array, in list order, and returns how many
// were written. Repeated block ids are kept, and a subsystem that cannot be read is skipped. The
// caller must already know that mShm is set, and blocks needs room for HA_CFG_BLOCK_MAX ids.
uint32_t HaConfigFromScfg::addSubsysBlocks(const SubsysIDList &list, xBlockID *blocks,
                                           const char *owner, unsigned ownerID) {
  uint32_t n = 0;
  uint32_t subNum = haConfigFromScfgClampCount(
      list.mCnt, sizeof(list.mList) / sizeof(list.mList[0]), owner, ownerID);
  for (uint32_t k = 0; k < subNum; k++) {
    SubsysInfo sub;
    if (mShm->mGetSubsysInfo(list.mList[k], &sub) != uTrue) continue;
    uint32_t cnt = sub.mBlkIDList.mCnt;
    if (cnt > HA_CFG_BLOCK_MAX) cnt = HA_CFG_BLOCK_MAX;
    for (uint32_t b = 0; b < cnt; b++) {
      // Tested before each store, as the total over several subsystems can exceed the room
      // although each one alone fits. With 200 and then 100 blocks, the second subsystem adds 56
      // and its last 44 are left out.
      if (n == HA_CFG_BLOCK_MAX) {
        ULOG(APP, MIN, "HaConfigFromScfg : %s[%u] has more than %u blocks, the rest left out",
             owner, ownerID, HA_CFG_BLOCK_MAX);
        return n;
      }
      blocks[n++] = sub.mBlkIDList.mList[b];
    }
  }
  return n;
}

// Writes only the server slots that are in use, so callers clear the record first; otherwise the
// slots past mVServerNum would keep old ids. The same holds for the other Set methods and their
// arrays.
void HaConfigFromScfg::SetVClust(const VClusInfo &src, HaCfgVClust *dst) {
  dst->mVCID = src.mID;
  copyText(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName), "name", src.mID);
  copyText(dst->mType, sizeof(dst->mType), src.mType, sizeof(src.mType), "type", src.mID);
  dst->mVServerNum = haConfigFromScfgClampCount(src.mVServIDList.mCnt, HA_CFG_VCLUST_VSERVER_MAX,
                                                "vclust", src.mID);
  for (uint32_t k = 0; k < dst->mVServerNum; k++) dst->mVServer[k] = src.mVServIDList.mList[k];
}

void HaConfigFromScfg::SetVServer(const VServInfo &src, HaCfgVServer *dst) {
  dst->mVSID = src.mID;
  copyText(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName), "name", src.mID);
  xVClustID vc;
  // A server record of the segment is not asked for its cluster; the cluster lists are searched
  // instead. When no cluster lists the server, mVCID is left as the caller set it, which is how
  // the HA_VCLUST_NONE put there by GetVServerList survives.
  if (GetVClustIDByVServerID(src.mID, &vc) == uTrue) dst->mVCID = vc;
  dst->mHostID = src.mHostID;
  dst->mBlockNum = addSubsysBlocks(src.mSubsysIDList, dst->mBlockID, "vserver", src.mID);
}

void HaConfigFromScfg::SetHost(const HostInfo &src, HaCfgHost *dst) {
  dst->mHostID = src.mID;
  copyText(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName), "name", src.mID);
  dst->mBlockNum = addSubsysBlocks(src.mSubsysIDList, dst->mBlockID, "host", src.mID);
}

void HaConfigFromScfg::SetVClustIP(const VClusIP &src, HaCfgVIP *dst) {
  dst->mVIPID = src.mID;
  copyText(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName), "name", src.mID);
  copyText(dst->mIP, sizeof(dst->mIP), src.mVCIPAddr, sizeof(src.mVCIPAddr), "address", src.mID);
  copyText(dst->mNetmask, sizeof(dst->mNetmask), src.mVCIPMask, sizeof(src.mVCIPMask), "netmask",
           src.mID);
  dst->mVCID = src.mVClusID;
  dst->mIPvMode = src.mIPvMode;
  // An address carried by more than two link sets keeps the first two, and the cut is logged.
  dst->mLinkSetNum =
      haConfigFromScfgClampCount(src.mLinkSetIDList.mCnt, HA_CFG_VIP_LINKSET_MAX, "vip", src.mID);
  for (uint32_t k = 0; k < dst->mLinkSetNum; k++) dst->mLinkSetID[k] = src.mLinkSetIDList.mList[k];
}

void HaConfigFromScfg::SetLinkSet(const LinkSet &src, HaCfgLinkSet *dst) {
  dst->mLinkSetID = src.mID;
  dst->mHostID = src.mHostID;
  copyText(dst->mName, sizeof(dst->mName), src.mName, sizeof(src.mName), "name", src.mID);
  copyText(dst->mHostIP, sizeof(dst->mHostIP), src.mHostIP, sizeof(src.mHostIP), "address",
           src.mID);
  copyText(dst->mNetmask, sizeof(dst->mNetmask), src.mHostIPMask, sizeof(src.mHostIPMask),
           "netmask", src.mID);
  dst->mType = src.mType;
  dst->mIPvMode = src.mIPvMode;
  dst->mLinkNum =
      haConfigFromScfgClampCount(src.mLinkList.mCnt, HA_CFG_LINK_MAX, "linkset", src.mID);
  // The link texts are cut one by one, so a row that is too long does not spill into the next. The
  // id in the log line is that of the link set, not of the link.
  for (uint32_t k = 0; k < dst->mLinkNum; k++)
    copyText(dst->mLinkList[k], HA_CFG_IP_LEN, src.mLinkList.mList[k],
             sizeof(src.mLinkList.mList[k]), "link", src.mID);
}

Boolean HaConfigFromScfg::GetMyIpcID(const char *blkName, xInstID instID, IpcID *ipcID) {
  if (blkName == nullptr || ipcID == nullptr) {
    ULOG(APP, MIN, "GetMyIpcID : null input(%p,%p)", static_cast<const void *>(blkName),
         static_cast<void *>(ipcID));
    return uFalse;
  }
  BlkInfo blk;
  if (mShm == nullptr || mShm->mGetBlkInfo(blkName, &blk) != uTrue) {
    ULOG(APP, MIN, "GetMyIpcID : get block(%s) information fail", blkName);
    return uFalse;
  }
  // Clears the whole id first, so that any part the three fields do not cover is zero and two ids
  // built from the same values compare equal as integers.
  ipcID->ipcid_i = 0;
  ipcID->ipcid_s.mHostID = mMyHostID;
  ipcID->ipcid_s.mBlkID = blk.mID;
  ipcID->ipcid_s.mInstID = instID;
  return uTrue;
}

unsigned HaConfigFromScfg::GetMyVClustList(HaCfgVClust *list) {
  xHostID host;
  // Asks the segment for the own host again instead of using the mMyHostID stored by Open().
  // GetMyVServerList does the same.
  if (mShm == nullptr || mShm->mGetMyHostID(&host) != uTrue) {
    ULOG(APP, MIN, "GetMyVClustList : get my hostID fail");
    return 0;
  }
  return GetVClustList(host, list);
}

unsigned HaConfigFromScfg::GetMyVServerList(HaCfgVServer *list) {
  xHostID host;
  if (mShm == nullptr || mShm->mGetMyHostID(&host) != uTrue) {
    ULOG(APP, MIN, "GetMyVServerList : get my hostID fail");
    return 0;
  }
  return GetVServerList(host, list);
}

// Joins the address table with the clusters of this host: an address is kept when its cluster is
// among them. The result follows the order of address ids, not of clusters.
unsigned HaConfigFromScfg::GetMyVIPList(HaCfgVIP *list) {
  if (list == nullptr) return 0;
  std::unique_ptr<HaCfgVClust[]> clusts(new (std::nothrow) HaCfgVClust[HA_CFG_VCLUST_LIST_MAX]);
  if (!clusts) return 0;
  // With no cluster on this host nc is 0, the inner loop below never runs and the answer is 0.
  unsigned nc = GetMyVClustList(clusts.get());
  uint32_t max;
  if (!maxEleID(CFGSHM_VCLUTIP, &max)) {
    ULOG(APP, MIN, "GetMyVIPList : get max virtual clustIP. Fail");
    return 0;
  }
  unsigned n = 0;
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, HA_CFG_VIP_LIST_MAX); id++) {
    VClusIP ip;
    if (mShm->mGetVClusIP(static_cast<xVClustIPID>(id), &ip) != uTrue) continue;
    for (unsigned c = 0; c < nc; c++) {
      if (clusts[c].mVCID != ip.mVClusID) continue;
      if (n == HA_CFG_VIP_LIST_MAX) {
        ULOG(APP, MIN, "GetMyVIPList : more than %u addresses. the rest left out",
             HA_CFG_VIP_LIST_MAX);
        return n;
      }
      // Cleared before the conversion, because SetVClustIP fills only the link-set slots in use.
      list[n] = HaCfgVIP{};
      SetVClustIP(ip, &list[n]);
      ULOG(APP, DEB3, "GetMyVIPList : %uth [%s]", n, haCfgVIP2Str(&list[n]));
      n++;
    }
  }
  return n;
}

unsigned HaConfigFromScfg::GetMyLinkSet(HaCfgLinkSet *list) {
  if (list == nullptr) return 0;
  uint32_t max;
  if (!maxEleID(CFGSHM_LINKSET, &max)) {
    ULOG(APP, MIN, "GetMyLinkSet : get max linkset. Fail");
    return 0;
  }
  unsigned n = 0;
  // At most 512 ids are visited and each adds at most one entry, so the list cannot outgrow its
  // room and needs no check inside the loop.
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, HA_CFG_LINKSET_LIST_MAX); id++) {
    LinkSet ls;
    if (mShm->mGetLinkSet(static_cast<xLinkSetID>(id), &ls) != uTrue) continue;
    // Compares with the id stored by Open(), so without a successful Open() no link set is matched
    // to the real own host.
    if (ls.mHostID != mMyHostID) continue;
    list[n] = HaCfgLinkSet{};
    SetLinkSet(ls, &list[n]);
    ULOG(APP, DEB3, "GetMyLinkSet : %uth [%s]", n, haCfgLinkSet2Str(&list[n]));
    n++;
  }
  return n;
}

HaCfgLinkSet *HaConfigFromScfg::GetLinkSet(uint32_t linkSetID) {
  static HaCfgLinkSet sLinkSet;
  LinkSet ls;
  // Ids above 0xFFFF are refused before the cast, which would drop the high bits: 0x10003 cut to
  // 16 bits is 3, and the caller would get a different link set.
  if (mShm == nullptr || linkSetID > 0xFFFF ||
      mShm->mGetLinkSet(static_cast<xLinkSetID>(linkSetID), &ls) != uTrue) {
    ULOG(APP, MIN, "GetLinkSet : get linkset[%u] information Fail", linkSetID);
    return nullptr;
  }
  // The record is static, so the next call changes what an earlier answer points to. A failed call
  // returns before this line and leaves the old contents alone.
  sLinkSet = HaCfgLinkSet{};
  SetLinkSet(ls, &sLinkSet);
  return &sLinkSet;
}

Boolean HaConfigFromScfg::GetHostName2ID(const char *name, xHostID *hostID) {
  HostInfo *host = new (std::nothrow) HostInfo;
  // The allocation comes before the argument checks, so this one branch handles all failures and
  // must free host; deleting a null pointer does nothing. The order of the tests matters, as the
  // manager is called only once all the pointers are known to be set.
  if (host == nullptr || hostID == nullptr || name == nullptr || mShm == nullptr ||
      mShm->mGetHostInfo(name, host) != uTrue) {
    ULOG(APP, MIN, "GetHostName2ID : get host[%s] info. fail", name != nullptr ? name : "(null)");
    delete host;
    return uFalse;
  }
  *hostID = host->mID;
  delete host;
  return uTrue;
}

Boolean HaConfigFromScfg::GetHostID2Name(xHostID hostID, char *name) {
  HostInfo *host = new (std::nothrow) HostInfo;
  if (host == nullptr || name == nullptr || mShm == nullptr ||
      mShm->mGetHostInfo(hostID, host) != uTrue) {
    ULOG(APP, MIN, "GetHostID2Name : get host[%u] info. fail", hostID);
    delete host;
    return uFalse;
  }
  // name must have room for 64 characters. The host name is cut to 63 and always ends in a NUL.
  copyText(name, HA_CFG_NAME_LEN, host->mName, sizeof(host->mName), "name", hostID);
  delete host;
  return uTrue;
}

Boolean HaConfigFromScfg::GetBlockName2ID(const char *name, xBlockID *blockID) {
  BlkInfo blk;
  if (name == nullptr || blockID == nullptr || mShm == nullptr ||
      mShm->mGetBlkInfo(name, &blk) != uTrue) {
    ULOG(APP, MIN, "GetBloockName2ID  : get block[%s] info. fail",
         name != nullptr ? name : "(null)");
    return uFalse;
  }
  *blockID = blk.mID;
  return uTrue;
}

// Finds the cluster that lists a server by walking the clusters from id 0; the first one wins.
// vcID may be null when the caller only wants to know whether such a cluster exists.
Boolean HaConfigFromScfg::GetVClustIDByVServerID(xVServerID vsID, xVClustID *vcID) {
  uint32_t max;
  if (!maxEleID(CFGSHM_VCLUST_INFO, &max)) {
    ULOG(APP, MIN, "GetVClustIDByVServerID : get max element for vclust. Fail");
    return uFalse;
  }
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, kId8Num); id++) {
    VClusInfo vc;
    if (mShm->mGetVClusInfo(static_cast<xVClustID>(id), &vc) != uTrue) continue;
    uint32_t cnt = vc.mVServIDList.mCnt;
    // Only the first two entries are compared, the same two that SetVClust keeps, so a server
    // found here also appears in the converted cluster.
    if (cnt > HA_CFG_VCLUST_VSERVER_MAX) cnt = HA_CFG_VCLUST_VSERVER_MAX;
    for (uint32_t k = 0; k < cnt; k++) {
      if (vc.mVServIDList.mList[k] == vsID) {
        // The answer is the id under which the record was read, not the mID inside it.
        if (vcID != nullptr) *vcID = static_cast<xVClustID>(id);
        return uTrue;
      }
    }
  }
  ULOG(APP, MIN, "GetVClustIDByVServerID : virtual server[%u] have no information", vsID);
  return uFalse;
}

Boolean HaConfigFromScfg::GetParamValue(const char *name, char *value) {
  // The value is written straight into the caller's buffer by the manager, with no cut made here.
  if (name == nullptr || value == nullptr || mShm == nullptr ||
      mShm->mGetSysParam(name, value) != uTrue) {
    ULOG(APP, MIN, "GetParamValue : get parameter[%s] value", name != nullptr ? name : "(null)");
    return uFalse;
  }
  return uTrue;
}

unsigned HaConfigFromScfg::GetHostList(HaCfgHost *list) {
  if (list == nullptr) return 0;
  uint32_t max;
  if (!maxEleID(CFGSHM_HOST_INFO, &max)) {
    ULOG(APP, MIN, "GetHostList : get max host. Fail");
    return 0;
  }
  // One heap record serves the whole walk: each successful read replaces the previous host after
  // SetHost has converted it.
  std::unique_ptr<HostInfo> host(new (std::nothrow) HostInfo);
  if (!host) return 0;
  unsigned n = 0;
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, HA_CFG_HOST_LIST_MAX); id++) {
    if (mShm->mGetHostInfo(static_cast<xHostID>(id), host.get()) != uTrue) continue;
    list[n] = HaCfgHost{};
    SetHost(*host, &list[n]);
    ULOG(APP, DEB3, "GetHostList :%uth [%s]", n, haCfgHost2Str(&list[n]));
    n++;
  }
  return n;
}

unsigned HaConfigFromScfg::GetLinkSetList(xHostID hostID, HaCfgLinkSet *list) {
  if (list == nullptr) return 0;
  uint32_t max;
  if (!maxEleID(CFGSHM_LINKSET, &max)) {
    ULOG(APP, MIN, "GetLinkSetList : get max linkset. Fail");
    return 0;
  }
  unsigned n = 0;
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, HA_CFG_LINKSET_LIST_MAX); id++) {
    LinkSet ls;
    if (mShm->mGetLinkSet(static_cast<xLinkSetID>(id), &ls) != uTrue) continue;
    // The same walk as GetMyLinkSet, but for any host the caller names, so it does not depend on
    // mMyHostID.
    if (ls.mHostID != hostID) continue;
    list[n] = HaCfgLinkSet{};
    SetLinkSet(ls, &list[n]);
    ULOG(APP, DEB3, "GetLinkSetList : %uth [%s]", n, haCfgLinkSet2Str(&list[n]));
    n++;
  }
  return n;
}

// Works from the servers: it collects those on the host and then lists each of their clusters
// once, in the order the servers first mention them. Servers 1 and 2 of cluster 4 and server 3 of
// cluster 7 give the clusters 4 and 7.
unsigned HaConfigFromScfg::GetVClustList(xHostID hostID, HaCfgVClust *list) {
  if (list == nullptr) return 0;
  std::unique_ptr<HaCfgVServer[]> servers(new (std::nothrow) HaCfgVServer[HA_CFG_VSERVER_LIST_MAX]);
  if (!servers) return 0;
  unsigned ns = GetVServerList(hostID, servers.get());
  unsigned n = 0;
  // The body runs only when GetVServerList found something, which it cannot do with a null mShm,
  // so the manager is used below without a test. At most 256 servers come back, so the 512 entries
  // of the caller's list suffice.
  for (unsigned s = 0; s < ns; s++) {
    xVClustID id = servers[s].mVCID;
    bool listed = false;
    // Both servers of a pair can sit on the same host; without this search their cluster would be
    // listed twice.
    for (unsigned k = 0; k < n; k++)
      if (list[k].mVCID == id) listed = true;
    if (listed) continue;
    VClusInfo vc;
    // A server without a cluster arrives here with HA_VCLUST_NONE. If the segment has no record
    // under that id, the server is logged and passed over.
    if (mShm->mGetVClusInfo(id, &vc) != uTrue) {
      ULOG(APP, MIN, "GetVClustList : get vclust[%u] info. fail", id);
      continue;
    }
    list[n] = HaCfgVClust{};
    SetVClust(vc, &list[n]);
    ULOG(APP, DEB3, "GetVClustList : %uth [%s]", n, haCfgVClust2Str(&list[n]));
    n++;
  }
  return n;
}

unsigned HaConfigFromScfg::GetVServerList(xHostID hostID, HaCfgVServer *list) {
  if (list == nullptr) return 0;
  uint32_t max;
  if (!maxEleID(CFGSHM_VSERV_INFO, &max)) {
    ULOG(APP, MIN, "GetVServerList : get max vserver. Fail");
    return 0;
  }
  unsigned n = 0;
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, kId8Num); id++) {
    VServInfo vs;
    if (mShm->mGetVServInfo(static_cast<xVServerID>(id), &vs) != uTrue) continue;
    if (vs.mHostID != hostID) continue;
    list[n] = HaCfgVServer{};
    // Must come before SetVServer, which overwrites it only when a cluster lists the server. Left
    // at the cleared value 0, such a server would seem to belong to cluster 0.
    list[n].mVCID = HA_VCLUST_NONE;
    SetVServer(vs, &list[n]);
    n++;
  }
  return n;
}

unsigned HaConfigFromScfg::GetVIPList(HaCfgVIP *list) {
  if (list == nullptr) return 0;
  uint32_t max;
  if (!maxEleID(CFGSHM_VCLUTIP, &max)) {
    ULOG(APP, MIN, "GetVIPList : get max vclust ip. Fail");
    return 0;
  }
  unsigned n = 0;
  // No filter by host or cluster: every address record that can be read is listed, unlike in
  // GetMyVIPList.
  for (uint32_t id = 0; id < haConfigFromScfgWalkEnd(max, HA_CFG_VIP_LIST_MAX); id++) {
    VClusIP ip;
    if (mShm->mGetVClusIP(static_cast<xVClustIPID>(id), &ip) != uTrue) continue;
    list[n] = HaCfgVIP{};
    SetVClustIP(ip, &list[n]);
    ULOG(APP, DEB3, "GetVIPList : %uth [%s]", n, haCfgVIP2Str(&list[n]));
    n++;
  }
  return n;
}

void HaConfigFromScfg::GetMaxCapa(uint32_t *vclustNum, uint32_t *vserverNum, uint32_t *vipNum) {
  struct {
    uint32_t *out;
    CFGSHM_DATA_TYPE type;
    const char *fail;
  } capas[] = {
      {vclustNum, CFGSHM_VCLUST_INFO, "GetMaxCapa : get max holding clust info num. Fail"},
      {vserverNum, CFGSHM_VSERV_INFO, "GetMaxCapa : get max holding vserver info num. Fail"},
      {vipNum, CFGSHM_VCLUTIP, "GetMaxCapa : get max holding vclust ip num. Fail"},
  };
  for (auto &c : capas) {
    // Outputs are handled independently, so a caller may ask for just one capacity and pass null
    // for the others.
    if (c.out == nullptr) continue;
    uint32_t hold;
    // On success the caller gets one more than the manager reports, through the increment at the
    // end of the loop: 40 reported becomes 41.
    if (mShm != nullptr && mShm->mGetMaxHoldNum(c.type, &hold) == uTrue) {
      *c.out = hold;
    } else {
      ULOG(APP, MIN, "%s", c.fail);
    }
    (*c.out)++;
  }
}

// Converts into a static record that the next successful call overwrites, so a caller needing two
// clusters at once must copy the first.
HaCfgVClust *HaConfigFromScfg::GetVClust(xVClustID vcID) {
  static HaCfgVClust sVClust;
  VClusInfo vc;
  if (mShm == nullptr || mShm->mGetVClusInfo(vcID, &vc) != uTrue) {
    ULOG(APP, MIN, "GetVClust : get vclust[%u] info. fail", vcID);
    return nullptr;
  }
  sVClust = HaCfgVClust{};
  SetVClust(vc, &sVClust);
  return &sVClust;
}
