// Filling a freshly laid-out HA segment from the configuration source: the creator's work.
#include <cstring>
#include <memory>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Ha/HaShm.h"
#include "platform/Ha/HaTrace.h"

namespace {

// Copies a count and its ids, keeping what fits in the record and logging the rest.
template <class Dst, class Src>
uint32_t copyIds(Dst *dst, unsigned room, const Src *src, uint32_t num, unsigned srcRoom,
                 const char *what, unsigned ownerID) {
  // The two limits guard different arrays: srcRoom stops reads past the source list when its
  // stated count is too high, and room stops writes past the record. With num 5, srcRoom 4 and
  // room 2, n goes from 5 to 4 to 2, and 2 is what the record stores as its count.
  uint32_t n = num;
  if (n > srcRoom) n = srcRoom;
  if (n > room) n = room;
  if (n < num)
    ULOG(LIBHA, MIN, "mInitConfig : %s[%u] lists %u ids, %u kept", what, ownerID, num, n);
  for (uint32_t k = 0; k < n; k++) dst[k] = static_cast<Dst>(src[k]);
  return n;
}

// Bounded on both sides: strnlen never reads beyond srcLen, so a source field without a terminator
// is accepted, and the result is terminated even when cut. A 64-byte destination keeps at most 63
// characters. dstLen must be at least 1.
void haShmLoadCopyText(char *dst, size_t dstLen, const char *src, size_t srcLen, const char *what,
                       unsigned ownerID) {
  size_t n = strnlen(src, srcLen);
  if (n >= dstLen) {
    ULOG(LIBHA, MIN, "mInitConfig : %s of [%u] longer than %u characters, cut", what, ownerID,
         static_cast<unsigned>(dstLen - 1));
    n = dstLen - 1;
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// The nothrow form reports a failed allocation as a null pointer, which the caller has to test
// before using the list.
template <class T>
std::unique_ptr<T[]> makeList(unsigned n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

// Clusters go in before servers because a server is accepted only if its cluster can be found. A
// cluster that fails to register is skipped, while a failed server or address ends the load with
// uFalse and leaves the records already written in the tables.
Boolean HaShm::mInitLoading() {
  HA_BEGIN("mInitLoading");
  // Only the creator of a segment it laid out may fill it.
  if (mIsValid != uTrue || mIsCreated != uTrue) {
    ULOG(LIBHA, MIN, "mInitLoading : not the valid creator of the segment(%d)", mShmID);
    return uFalse;
  }
  HaConfigBase *cfg = haUtilConfig();
  cfg->Open();

  // The cluster and server lists are refilled for each host, so nothing may keep a pointer into
  // them past one pass of the host loop.
  auto hosts = makeList<HaCfgHost>(HA_CFG_HOST_LIST_MAX);
  auto vips = makeList<HaCfgVIP>(HA_CFG_VIP_LIST_MAX);
  auto clusts = makeList<HaCfgVClust>(HA_CFG_VCLUST_LIST_MAX);
  auto servers = makeList<HaCfgVServer>(HA_CFG_VSERVER_LIST_MAX);
  if (!hosts || !vips || !clusts || !servers) {
    ULOG(LIBHA, MIN, "mInitConfig : no memory for the configuration lists");
    return uFalse;
  }
  // The addresses are fetched before the host loop because each cluster record collects the ids of
  // its own addresses from this list.
  unsigned hostNum = cfg->GetHostList(hosts.get());
  unsigned vipNum = cfg->GetVIPList(vips.get());

  for (unsigned h = 0; h < hostNum; h++) {
    unsigned vcNum = cfg->GetVClustList(hosts[h].mHostID, clusts.get());
    unsigned vsNum = cfg->GetVServerList(hosts[h].mHostID, servers.get());
    ULOG(LIBHA, DEB3, "Host[%u] : vclustNum[%u] vserverNum[%u]", hosts[h].mHostID, vcNum, vsNum);
    ULOG(LIBHA, DEB3, "mInitConfig : try registration virtual cluster num[%u]", vcNum);
    for (unsigned c = 0; c < vcNum; c++) {
      const HaCfgVClust &src = clusts[c];
      ULOG(LIBHA, DEB3, "mInitConfig : try %s", haCfgVClust2Str(&src));
      HaVClust rec;
      // Clearing the record also sets mVIPNum to 0, which the address loop below relies on as its
      // starting index, and leaves unused id slots at 0.
      memset(static_cast<void *>(&rec), 0, sizeof(rec));
      rec.mID = src.mVCID;
      haShmLoadCopyText(rec.mName, sizeof(rec.mName), src.mName, sizeof(src.mName), "name",
                        src.mVCID);
      haShmLoadCopyText(rec.mType, sizeof(rec.mType), src.mType, sizeof(src.mType), "type",
                        src.mVCID);
      rec.mVServerNum = copyIds(rec.mVServerID, HA_VCLUST_VSERVER_MAX, src.mVServer,
                                src.mVServerNum, HA_CFG_VCLUST_VSERVER_MAX, "vclust", src.mVCID);
      for (unsigned v = 0; v < vipNum; v++) {
        if (vips[v].mVCID != src.mVCID) continue;
        // With room for four ids, a fifth matching address is logged and left out of the cluster's
        // list. It still gets its own record in the address table, naming this cluster.
        if (rec.mVIPNum == HA_VCLUST_VIP_MAX) {
          ULOG(LIBHA, MIN, "mInitConfig : vclust[%u] has more than %u addresses, vip[%u] left out",
               src.mVCID, HA_VCLUST_VIP_MAX, vips[v].mVIPID);
          continue;
        }
        rec.mVIPID[rec.mVIPNum++] = vips[v].mVIPID;
      }
      if (mVClustArray->mISet(&rec, rec.mID, nullptr, uFalse) == nullptr) {
        ULOG(LIBHA, MIN, "mInitConfig : registration virtual cluter[%u] fail. err(%s)", rec.mID,
             errorData.string);
        continue;
      }
      ULOG(LIBHA, MIN, "mInitConfig : registration virtual cluster OK\n%s", haVClust2Str(&rec));
    }

    ULOG(LIBHA, DEB3, "mInitConfig : try registration virtual server num[%u]", vsNum);
    for (unsigned s = 0; s < vsNum; s++) {
      const HaCfgVServer &src = servers[s];
      ULOG(LIBHA, DEB3, "mInitConfig : try %s", haCfgVServer2Str(&src));
      HaVServer rec;
      memset(static_cast<void *>(&rec), 0, sizeof(rec));
      rec.mID = src.mVSID;
      haShmLoadCopyText(rec.mName, sizeof(rec.mName), src.mName, sizeof(src.mName), "name",
                        src.mVSID);
      // Without a buffer this is a pure lookup in the segment. A server whose cluster is not in
      // the table, for example because its registration failed above, is skipped without a log
      // line and the load goes on.
      if (mGetVClust(src.mVCID, nullptr) == nullptr) continue;
      // The configuration supplies no status here, so every server starts as unknown until a
      // status is set.
      rec.mStatus = haStatus_UNKNOWN;
      rec.mVClustID = src.mVCID;
      rec.mHostID = src.mHostID;
      rec.mBlockNum = copyIds(rec.mBlockID, HA_VSERVER_BLOCK_MAX, src.mBlockID, src.mBlockNum,
                              HA_CFG_BLOCK_MAX, "vserver", src.mVSID);
      if (mVServerArray->mISet(&rec, rec.mID, nullptr, uFalse) == nullptr) {
        ULOG(LIBHA, MIN, "mInitConfig : registration viertuals server[%u] fail. err(%s)", rec.mID,
             errorData.string);
        return uFalse;
      }
      ULOG(LIBHA, MIN, "mInitConifg : registration virtual server OK\n%s", haVServer2Str(&rec));
    }
  }

  ULOG(LIBHA, DEB3, "mInitConfig : try registration virtual ip num[%u]", vipNum);
  for (unsigned v = 0; v < vipNum; v++) {
    const HaCfgVIP &src = vips[v];
    ULOG(LIBHA, DEB3, "mInitConfig : try %s", haCfgVIP2Str(&src));
    HaVIP rec;
    memset(static_cast<void *>(&rec), 0, sizeof(rec));
    rec.mID = src.mVIPID;
    haShmLoadCopyText(rec.mName, sizeof(rec.mName), src.mName, sizeof(src.mName), "name",
                      src.mVIPID);
    haShmLoadCopyText(rec.mIP, sizeof(rec.mIP), src.mIP, sizeof(src.mIP), "address", src.mVIPID);
    haShmLoadCopyText(rec.mNetmask, sizeof(rec.mNetmask), src.mNetmask, sizeof(src.mNetmask),
                      "netmask", src.mVIPID);
    rec.mIPvMode = src.mIPvMode;
    rec.mVClustID = src.mVCID;
    rec.mLinkSetNum = copyIds(rec.mLinkSetID, HA_VIP_LINKSET_MAX, src.mLinkSetID, src.mLinkSetNum,
                              HA_CFG_VIP_LINKSET_MAX, "vip", src.mVIPID);
    if (mVIPArray->mISet(&rec, rec.mID, nullptr, uFalse) == nullptr) {
      ULOG(LIBHA, MIN, "mInitConifg : registration virtual ip[%u] fail. err(%s)", rec.mID,
           errorData.string);
      return uFalse;
    }
    ULOG(LIBHA, MIN, "mInitConfig : registration virtual ip OK\n%s", haVIP2Str(&rec));
  }

  // Set only once all tables are filled; after an early return the member keeps its earlier value.
  mMyHostID = cfg->mMyHostID;
  ULOG(LIBHA, DEB3, "mInitInfo : myHostID[%u]", mMyHostID);
  HA_END("mInitLoading");
  return uTrue;
}
