/*
 * Answers questions about virtual clusters, virtual servers and virtual IPs, and sends switchover
 * and mode requests. Lookups go through the shared-memory manager of one global entity; requests
 * are filled in as a message, queued on that entity and sent over its client connection, which
 * haRegEvent sets up on first need. A haOpen call has to succeed first: while g_HaEntity is null,
 * the calls that need it fail at once. Record lists come back in buffers of the manager, so a
 * later list query overwrites them, while id lists go into the caller's arrays.
 */
#include "platform/Ha/Ha.h"

#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "platform/Ha/HaText.h"
#include "platform/Ha/HaTrace.h"
#include "platform/Scfg/Scfg.h"

// Null means closed. Both haOpen forms store an entity here only after its mIsValid has been
// checked, so code that finds a pointer can rely on a fully built entity.
HaEntity *g_HaEntity = nullptr;

namespace {

// Drops const so that any object pointer can be passed to a %p conversion, which expects a plain
// void pointer.
void *vp(const void *p) { return const_cast<void *>(p); }

// Dereferences g_HaEntity without a test, so each caller has to check it for null first.
HaShm *shm() { return g_HaEntity->mShmManager; }

// "a,b,c" of an id list for the traces.
template <class T>
const char *idText(const T *ids, unsigned n) {
  // Static because the text is returned to the caller. Each id type has its own instance of the
  // buffer, and the next call for that type overwrites it, so one trace statement can hold only
  // one such text per type. Ids 3, 7 and 12 give "3,7,12".
  static char sBuf[1024];
  hatext::Buf b(sBuf, sizeof(sBuf));
  for (unsigned k = 0; k < n; k++) b.add(k == 0 ? "%u" : ",%u", static_cast<unsigned>(ids[k]));
  return b.text();
}

// Tests bit 0 alone, so a status counts as active side whatever its other bits are: values 1 and 3
// pass, 2 and 4 do not. haReqSwitchover is stricter and compares with haStatus_ACTIVE itself.
bool activeSide(HaStatus s) { return (static_cast<uint32_t>(s) & 0x1u) != 0; }
// Tests bit 1 alone: values 2 and 3 pass, 1 and 4 do not. A status with both low bits set is on
// both sides, one with neither is on none.
bool standbySide(HaStatus s) { return (static_cast<uint32_t>(s) & 0x2u) != 0; }

// Caps the count held in the record at the length of mVServerID, so loops over the servers stay
// inside the array even when the stored count is larger.
unsigned clusterServerNum(const HaVClust &vc) {
  return vc.mVServerNum < HA_VCLUST_VSERVER_MAX ? vc.mVServerNum : HA_VCLUST_VSERVER_MAX;
}

// Walk bound of a table: the ids its head says are in use, never beyond the capacity this
// process laid it out with.
template <class Table>
uint32_t walkEnd(Table *t, uint32_t cap, uint32_t idLimit) {
  // The head is read once into a local, so the value that gets capped is the value returned, even
  // if another process changes the table meanwhile. With 40 in the head, a capacity of 32 and a
  // limit of 256 the walk ends before id 32. The result is an exclusive bound.
  uint32_t end = t->mMaxEleId;
  if (end > cap) end = cap;
  if (end > idLimit) end = idLimit;
  return end;
}

// The count goes out at DEB0 and the records at the more detailed DEB3, one line per cluster.
void traceClusters(const char *fn, const HaVClust *list, unsigned n) {
  ULOG(LIBHA, DEB0, "%s : vclust number[%u]", fn, n);
  for (unsigned k = 0; k < n; k++) ULOG(LIBHA, DEB3, "%uth : %s", k, haVClust2Str(&list[k]));
}

// The first server of the cluster on the wanted side.
HaRtn sideServer(const char *fn, xVClustID clustID, xVServerID *serverID, bool (*onSide)(HaStatus),
                 const char *sideText) {
  // Shared body of haGetActVServer and haGetSByVServer; fn and sideText only serve the traces. The
  // output is written on success alone. haRtn_BADVAL means the cluster is unknown, haRtn_BADCFG
  // that it exists but none of its servers is on the wanted side.
  if (g_HaEntity == nullptr || serverID == nullptr) {
    ULOG(APP, MIN, "%s : null input(%p,%p)", fn, vp(g_HaEntity), vp(serverID));
    return haRtn_BADARG;
  }
  // The cluster record is copied out, so the server list stays the same during the loop, while
  // each server's status is read live.
  HaVClust vc;
  if (shm()->mGetVClust(clustID, &vc) == nullptr) {
    ULOG(APP, MIN, "%s : get virtual cluster[%u] information fail", fn, clustID);
    return haRtn_BADVAL;
  }
  for (unsigned k = 0; k < clusterServerNum(vc); k++) {
    // With a null second argument the manager hands back a pointer to the record itself instead of
    // filling a copy, so the status below is the current one.
    HaVServer *vs = shm()->mGetVServer(vc.mVServerID[k], nullptr);
    // A listed server without a record is passed over, so one gap does not hide a later server
    // that matches.
    if (vs == nullptr) continue;
    // The status can change under the reader. One atomic load gives a single value for both the
    // test and the trace; relaxed order is enough because no other data depends on it.
    HaStatus st = static_cast<HaStatus>(__atomic_load_n(&vs->mStatus, __ATOMIC_RELAXED));
    if (!onSide(st)) continue;
    *serverID = vs->mID;
    ULOG(LIBHA, DEB3, "%s : vclusterID[%u] %s vserverID[%u] status[%s]", fn, clustID, sideText,
         vs->mID, haStatus2Str(st));
    // The search stops at the first match, so with two servers on the wanted side the one listed
    // earlier in the cluster wins.
    return haRtn_SUCCESS;
  }
  return haRtn_BADCFG;
}

// Chains two lookups: the given function finds the server on the wanted side, then haGetHostID
// turns that server into its host. The error code of either step goes back to the caller
// unchanged.
HaRtn sideHost(const char *fn, const char *sideText, xVClustID vcid, xHostID *hostID,
               HaRtn (*server)(xVClustID, xVServerID *)) {
  if (g_HaEntity == nullptr || hostID == nullptr) {
    ULOG(APP, MIN, "%s : null input(%p,%p)", fn, vp(g_HaEntity), vp(hostID));
    return haRtn_BADARG;
  }
  xVServerID vs = 0;
  HaRtn r = server(vcid, &vs);
  if (r != haRtn_SUCCESS) {
    ULOG(APP, MIN, "%s : get %s virtual server in virtual cluster[%u] Fail. err[%u:%s]", fn,
         sideText, vcid, static_cast<unsigned>(r), haRtn2Str(r));
    return r;
  }
  // The status is not looked at again here: the answer is the host of the server that was on the
  // wanted side a moment ago, even if a switchover happens in between.
  return haGetHostID(vs, hostID);
}

// Gives a three-way answer: haRtn_SUCCESS for yes, haRtn_OTHER_STATUS for no, and any other code
// for a failed lookup. Callers should not read every code other than success as a no.
HaRtn isOnSide(const char *fn, xVServerID vsid, bool (*onSide)(HaStatus)) {
  HaVServer vs;
  HaRtn r = haGetVServer(vsid, &vs);
  if (r != haRtn_SUCCESS) {
    ULOG(APP, MIN, "%s : get virtual server[%u] Fail. err[%u:%s]", fn, vsid,
         static_cast<unsigned>(r), haRtn2Str(r));
    return r;
  }
  return onSide(vs.mStatus) ? haRtn_SUCCESS : haRtn_OTHER_STATUS;
}

}  // namespace

// ---------------------------------------------------------------- open, close, registration

HaRtn haOpen() {
  HA_BEGIN("haOpen");
  // Opening twice is harmless: the existing entity stays as it is and the call still reports
  // success.
  if (g_HaEntity != nullptr) {
    ULOG(APP, MIN, "haOpen : already open");
    return haRtn_SUCCESS;
  }
  // Entities whose deletion haClose had to put off are dealt with before a new one is built.
  haEntityReapDeferred();
  HaEntity *e = new (std::nothrow) HaEntity();
  // Covers both a failed allocation, which nothrow turns into null, and an entity that was built
  // but did not become valid. Deleting null does nothing, so one branch serves both.
  if (e == nullptr || e->mIsValid != uTrue) {
    ULOG(APP, MIN, "haOpen : new HaEntity() for Shm Fail");
    delete e;
    return haRtn_BADVAL;
  }
  g_HaEntity = e;
  ULOG(APP, INFO, "haOpen() for Shm OK");
  HA_END("haOpen");
  return haRtn_SUCCESS;
}

// Opens for a given block instance. When an entity already exists, it is not rebuilt: it takes
// over the new world and identity, and keeps its manager, its connection and its registered
// handlers.
HaRtn haOpen(BkWorld *pWorld, const char *blockName, xInstID instID) {
  HA_BEGIN("haOpen");
  if (pWorld == nullptr || blockName == nullptr) {
    ULOG(APP, MIN, "haOpen : null input(%p,%p)", vp(pWorld), vp(blockName));
    return haRtn_BADARG;
  }
  if (g_HaEntity != nullptr) {
    g_HaEntity->mWorld = pWorld;
    // The identity is looked up into a local first, so a failed lookup leaves mMyIpcID as it was.
    IpcID id;
    id.ipcid_i = 0;
    if (haUtilConfig()->GetMyIpcID(blockName, instID, &id) != uTrue) {
      ULOG(APP, MIN, "haOpen : get myIpcID(%s:%u) Fail", blockName, instID);
      return haRtn_BADARG;
    }
    // haGetMyVClust and haGetMyVServer search by this id, so after a reopen they answer for the
    // new block instance.
    g_HaEntity->mMyIpcID = id;
    ULOG(APP, MIN, "haOpen : already opened. reOpen(%s:%u) OK", blockName, instID);
    return haRtn_SUCCESS;
  }
  haEntityReapDeferred();
  HaEntity *e = new (std::nothrow) HaEntity(pWorld, blockName, instID);
  if (e == nullptr || e->mIsValid != uTrue) {
    ULOG(APP, MIN, "haOpen : new HaEntity(%p,%s,%u) Fail", vp(pWorld), blockName, instID);
    delete e;
    return haRtn_BADVAL;
  }
  g_HaEntity = e;
  ULOG(APP, INFO, "haOpen(%s:%u) OK. entity(%p)", blockName, instID, vp(e));
  HA_END("haOpen");
  return haRtn_SUCCESS;
}

void haClose() {
  HA_BEGIN("haClose");
  HaEntity *e = g_HaEntity;
  // The global is cleared before the entity goes, so a call made while it is being torn down finds
  // null and is refused instead of using a dying object.
  g_HaEntity = nullptr;
  if (e != nullptr) {
    // The transport is still inside its callback: its entity cannot go now.
    if (e->mInDispatch() == uTrue)
      e->mDeferDestroy();
    else
      delete e;
  }
  // Runs on each close, even when nothing was open, so a repeated haClose also gives deferred
  // entities another chance to go.
  haEntityReapDeferred();
  HA_END("haClose");
}

// Registers a handler and, on the first registration, brings up the stream entity and the client.
// When it returns haRtn_NOTCONN the handler has not been stored, so the caller has to register
// again.
HaRtn haRegEvent(HaEventType type, HaEventHandle eventHandle, void *userPtr) {
  HA_BEGIN("haRegEvent");
  if (g_HaEntity == nullptr || eventHandle == nullptr) {
    ULOG(APP, MIN, "haRegEvent : null input(%p,%p)", vp(g_HaEntity),
         reinterpret_cast<void *>(eventHandle));
    return haRtn_BADARG;
  }
  HaEntity *e = g_HaEntity;
  // The stream entity marks whether the set-up was tried. If it could not be created it stays null
  // and the next registration repeats the whole set-up; once it exists, this block is skipped even
  // if the client never came up.
  if (e->mCTCPEntity == nullptr) {
    e->mInitCTCP();
    if (e->mInitClient() != uTrue) {
      ULOG(APP, MIN, "haRegEvent : Init client fail");
      // With a stream entity in place no later registration asks again: keep trying.
      if (e->mCTCPEntity != nullptr) e->mStartRetry();
      return haRtn_NOTCONN;
    }
  }
  if (e->mRegEvent(type, eventHandle, userPtr) != uTrue) {
    ULOG(APP, MIN, "haRegEvent : event[%s] registration fail", haEventType2Str(type));
    return haRtn_BADVAL;
  }
  // The monitor flag is set before the connection is examined. If the connection is already up,
  // mSendInit is called right here; otherwise the flag alone records the wish.
  if (type == haEventType_MONITOR) {
    e->mMonitor = uTrue;
    BkCTCPConnInfo info;
    // The info structure is read only after the query succeeded, which the order of these
    // conditions ensures.
    if (e->mClient != nullptr && bkCTCPConnGetInfo(e->mClient, &info) == bkRtn_SUCCESS &&
        info.mState == bkCTCPStateCONNECTED)
      e->mSendInit();
  }
  HA_END("haRegEvent");
  return haRtn_SUCCESS;
}

// ---------------------------------------------------------------- records

HaRtn haGetVClustByBlkName(const char *blockName, HaVClust **vcList, unsigned *vcNum) {
  HA_BEGIN("haGetVClustByBlkName");
  if (g_HaEntity == nullptr || blockName == nullptr || vcList == nullptr || vcNum == nullptr) {
    ULOG(APP, MIN, "haGetVClustByBlkName : null input(%p,%p,%p,%p)", vp(g_HaEntity), vp(blockName),
         vp(vcList), vp(vcNum));
    return haRtn_BADARG;
  }
  xBlockID blk = 0;
  if (haUtilConfig()->GetBlockName2ID(blockName, &blk) != uTrue) {
    ULOG(APP, MIN, "haGetVClustByBlkName : translate blockName[%s] to blockID Fail", blockName);
    return haRtn_BADVAL;
  }
  // The result goes straight into the manager's own mVClust array, and the caller gets a pointer
  // to it. The list is good until the next query that fills the same array, so callers who need it
  // longer should copy it.
  if (shm()->mGetVClustByBlockID(blk, shm()->mVClust, vcNum) != uTrue) {
    ULOG(APP, MIN, "haGetVClustByBlkName : get vclust by blockID[%u] Fail", blk);
    return haRtn_BADCFG;
  }
  *vcList = shm()->mVClust;
  ULOG(LIBHA, DEB0, "haGetVClustByBlkName : blkname[%s] vclust number[%u]", blockName, *vcNum);
  for (unsigned k = 0; k < *vcNum; k++)
    ULOG(LIBHA, DEB3, "%uth : %s", k, haVClust2Str(&shm()->mVClust[k]));
  HA_END("haGetVClustByBlkName");
  return haRtn_SUCCESS;
}

// Finds the clusters of a block on a given host by way of the block's IPC id. The list lies in the
// manager's mVClust, as in haGetVClustByBlkName.
HaRtn haGetVClustByHostBlk(xHostID hostID, const char *blkName, HaVClust **vcList,
                           unsigned *vcNum) {
  HA_BEGIN("haGetVClustByHostBlk");
  if (g_HaEntity == nullptr || blkName == nullptr || vcList == nullptr || vcNum == nullptr) {
    ULOG(APP, MIN, "haGetVClustByHostBlk : null input(%p,%p,%p,%p)", vp(g_HaEntity), vp(blkName),
         vp(vcList), vp(vcNum));
    return haRtn_BADARG;
  }
  // The block id itself is not used further on; the translation serves to turn away an unknown
  // block name before the configuration is asked.
  xBlockID blk = 0;
  if (haUtilConfig()->GetBlockName2ID(blkName, &blk) != uTrue) {
    ULOG(APP, MIN, "haGetVClustByHostBlk : translate blockName[%s] to blockID Fail", blkName);
    return haRtn_BADVAL;
  }
  IpcID id;
  // Instance 0 is fixed here, so the answer covers the clusters of the block's instance 0 on that
  // host.
  ScfgRtn sr = scfgGetBlkIpcID(hostID, blkName, 0, &id);
  if (sr != scfgRtnSucc) {
    ULOG(APP, MIN, "haGetVClustByHostBlk : scfgGetBlkIpcID(%u,%s) fail. err(%u)", hostID, blkName,
         static_cast<unsigned>(sr));
    return haRtn_BADVAL;
  }
  if (shm()->mGetVClustByIpcID(&id, shm()->mVClust, vcNum) != uTrue) {
    ULOG(APP, MIN, "haGetVClustByHostBlk : get virtual server by Ipc(%s) Fail", ipcID2Str(&id));
    return haRtn_BADVAL;
  }
  *vcList = shm()->mVClust;
  traceClusters("haGetVClustByHostBlk", shm()->mVClust, *vcNum);
  HA_END("haGetVClustByHostBlk");
  return haRtn_SUCCESS;
}

// Searches by the identity stored in the entity, so the result follows the last successful haOpen
// with a block name. The list shares mVClust with the other cluster queries.
HaRtn haGetMyVClust(HaVClust **myVClust, unsigned *myVClustNum) {
  HA_BEGIN("haGetMyVClust");
  if (g_HaEntity == nullptr || myVClust == nullptr || myVClustNum == nullptr) {
    ULOG(APP, MIN, "haGetMyVClust : null input(%p,%p,%p)", vp(g_HaEntity), vp(myVClust),
         vp(myVClustNum));
    return haRtn_BADARG;
  }
  if (shm()->mGetVClustByIpcID(&g_HaEntity->mMyIpcID, shm()->mVClust, myVClustNum) != uTrue) {
    ULOG(APP, MIN, "haGetMyVClust : get virtual server by Ipc(%s) Fail",
         ipcID2Str(&g_HaEntity->mMyIpcID));
    return haRtn_BADVAL;
  }
  *myVClust = shm()->mVClust;
  traceClusters("haGetMyVClust", shm()->mVClust, *myVClustNum);
  HA_END("haGetMyVClust");
  return haRtn_SUCCESS;
}

// Works like haGetMyVClust but fills the manager's mVServer array, so a cluster query in between
// does not disturb this list.
HaRtn haGetMyVServer(HaVServer **myVServer, unsigned *myVServerNum) {
  HA_BEGIN("haGetMyVServer");
  if (g_HaEntity == nullptr || myVServer == nullptr || myVServerNum == nullptr) {
    ULOG(APP, MIN, "haGetMyVServer : null input(%p,%p,%p)", vp(g_HaEntity), vp(myVServer),
         vp(myVServerNum));
    return haRtn_BADARG;
  }
  if (shm()->mGetVServerByIpcID(&g_HaEntity->mMyIpcID, shm()->mVServer, myVServerNum) != uTrue) {
    ULOG(APP, MIN, "haGetMyVServer : get virtual server by Ipc(%s) Fail",
         ipcID2Str(&g_HaEntity->mMyIpcID));
    return haRtn_BADVAL;
  }
  *myVServer = shm()->mVServer;
  ULOG(LIBHA, DEB0, "haGetMyVServer : vserver number[%u]", *myVServerNum);
  for (unsigned k = 0; k < *myVServerNum; k++)
    ULOG(LIBHA, DEB3, "%uth :%s", k, haVServer2Str(&shm()->mVServer[k]));
  HA_END("haGetMyVServer");
  return haRtn_SUCCESS;
}

HaRtn haGetVClustByType(const char *clust_type, HaVClust **vcList, unsigned *vcNum) {
  HA_BEGIN("haGetVClustByType");
  if (g_HaEntity == nullptr || clust_type == nullptr || vcList == nullptr || vcNum == nullptr) {
    ULOG(APP, MIN, "haGetVClustByType : null input(%p,%p,%p, %p)", vp(g_HaEntity), vp(clust_type),
         vp(vcList), vp(vcNum));
    return haRtn_BADARG;
  }
  // The ids go into a local array first, and the records are then fetched one at a time into
  // mVClust.
  xVClustID ids[HA_ID8_NUM];
  unsigned n = 0;
  if (shm()->mGetVClustIDByType(clust_type, ids, &n) != uTrue) {
    ULOG(APP, MIN, "haGetVClustByType : get virtual clusterID from type[%s]", clust_type);
    return haRtn_BADVAL;
  }
  for (unsigned k = 0; k < n; k++) {
    // A type that yields an id without a record is a configuration error and ends the call. The
    // caller's outputs are untouched then, but the first entries of mVClust have already been
    // overwritten, which changes a list handed out earlier.
    if (shm()->mGetVClust(ids[k], &shm()->mVClust[k]) == nullptr) {
      ULOG(APP, MIN, "haGetVClustByType : get virtual cluster[%u] information fail", ids[k]);
      return haRtn_BADCFG;
    }
    ULOG(LIBHA, DEB3, "haGetVClustByType : %s", haVClust2Str(&shm()->mVClust[k]));
  }
  *vcList = shm()->mVClust;
  *vcNum = n;
  HA_END("haGetVClustByType");
  return haRtn_SUCCESS;
}

// Copies the record into the caller's storage, so unlike the list queries the result is not
// affected by later calls.
HaRtn haGetVClust(xVClustID clustID, HaVClust *vc) {
  HA_BEGIN("haGetVClust");
  if (g_HaEntity == nullptr || vc == nullptr) {
    ULOG(APP, MIN, "haGetVClustByID : null input(%p,%p)", vp(g_HaEntity), vp(vc));
    return haRtn_BADARG;
  }
  if (shm()->mGetVClust(clustID, vc) == nullptr) {
    ULOG(APP, MIN, "haGetVClustByID : get virtual cluster[%u] information Fail", clustID);
    return haRtn_BADVAL;
  }
  ULOG(LIBHA, DEB3, "haGetVClust : %s", haVClust2Str(vc));
  HA_END("haGetVClust");
  return haRtn_SUCCESS;
}

HaRtn haGetVClustByName(const char *clust_name, HaVClust *vc) {
  HA_BEGIN("haGetVClustByName");
  if (g_HaEntity == nullptr || clust_name == nullptr || vc == nullptr) {
    ULOG(APP, MIN, "haGetVClustByName : null input(%p,%p,%p)", vp(g_HaEntity), vp(clust_name),
         vp(vc));
    return haRtn_BADARG;
  }
  xVClustID id = 0;
  // The two steps fail differently: an unknown name gives haRtn_BADVAL, while a name that leads to
  // an id without a record gives haRtn_BADCFG.
  if (shm()->mGetVClustIDByName(clust_name, &id) != uTrue) {
    ULOG(APP, MIN, "haGetVClustByName : get virtual clusterID from name[%s]", clust_name);
    return haRtn_BADVAL;
  }
  if (shm()->mGetVClust(id, vc) == nullptr) {
    ULOG(APP, MIN, "haGetVClustByName : get virtual cluster[%u] information fail", id);
    return haRtn_BADCFG;
  }
  ULOG(LIBHA, DEB3, "haGetVClustByName : %s", haVClust2Str(vc));
  HA_END("haGetVClustByName");
  return haRtn_SUCCESS;
}

// Copies the record, status included, as it is at this moment. Callers that need the current
// status later have to ask again.
HaRtn haGetVServer(xVServerID serverID, HaVServer *pVServer) {
  HA_BEGIN("haGetVServer");
  if (g_HaEntity == nullptr || pVServer == nullptr) {
    ULOG(APP, MIN, "haGetVServerByID : null input(%p,%p)", vp(g_HaEntity), vp(pVServer));
    return haRtn_BADARG;
  }
  if (shm()->mGetVServer(serverID, pVServer) == nullptr) {
    ULOG(APP, MIN, "haGetVServerByID : get virtual server[%u] information fail", serverID);
    return haRtn_BADVAL;
  }
  ULOG(LIBHA, DEB3, "haGetVServer : %s", haVServer2Str(pVServer));
  HA_END("haGetVServer");
  return haRtn_SUCCESS;
}

HaRtn haGetVClustIp(unsigned id, HaVIP *vip) {
  HA_BEGIN("haGetVClustIp");
  if (g_HaEntity == nullptr || vip == nullptr) {
    ULOG(APP, MIN, "haGetVClustIp : null input(%p,%p)", vp(g_HaEntity), vp(vip));
    return haRtn_BADARG;
  }
  if (shm()->mGetVIP(id, vip) == nullptr) {
    ULOG(APP, MIN, "haGetVClustIp : get virtual ip[%u] information Fail", id);
    return haRtn_BADVAL;
  }
  ULOG(LIBHA, DEB3, "haGetVClustIp : %s", haVIP2Str(vip));
  HA_END("haGetVClustIp");
  return haRtn_SUCCESS;
}

// Variant that returns a pointer to one static record in the HaVClustIp layout. Each successful
// call overwrites it, so two results cannot be held at once without copying.
HaRtn haGetVClustIp(unsigned id, HaVClustIp **pVCIP) {
  HA_BEGIN("haGetVClustIp");
  static HaVClustIp sRec;
  if (g_HaEntity == nullptr || pVCIP == nullptr) {
    ULOG(APP, MIN, "haGetVClustIp : null input(%p,%p)", vp(g_HaEntity), vp(pVCIP));
    return haRtn_BADARG;
  }
  HaVIP vip;
  if (shm()->mGetVIP(id, &vip) == nullptr) {
    ULOG(APP, MIN, "haGetVClustIp : invalid id(%u)", id);
    return haRtn_BADVAL;
  }
  // Clearing the whole record first removes the previous answer and supplies the terminating
  // zeros: the copies below are limited to one byte less than each field.
  memset(static_cast<void *>(&sRec), 0, sizeof(sRec));
  sRec.mID = vip.mID;
  sRec.mIPvMode = vip.mIPvMode;
  memcpy(sRec.mName, vip.mName, hatext::fieldLen(vip.mName, sizeof(sRec.mName) - 1));
  memcpy(sRec.mIP, vip.mIP, hatext::fieldLen(vip.mIP, sizeof(sRec.mIP) - 1));
  *pVCIP = &sRec;
  HA_END("haGetVClustIp");
  return haRtn_SUCCESS;
}

// ---------------------------------------------------------------- id lists

HaRtn haGetVServerList(xBlockID blkID, xVServerID *vsList, unsigned *vsnum) {
  if (g_HaEntity == nullptr || vsList == nullptr || vsnum == nullptr) {
    ULOG(APP, MIN, "haGetVServerList : null input(%p,%p)", vp(vsList), vp(vsnum));
    return haRtn_BADARG;
  }
  if (shm()->mGetVServerIDByBlockID(blkID, vsList, vsnum) != uTrue) {
    ULOG(APP, MIN, "haGetVServerList : get virtual server for blockID[%u]", blkID);
    return haRtn_BADVAL;
  }
  ULOG(LIBHA, DEB3, "haGetVServerList : blkID[%u] vsnum[%u] vserver[%s]", blkID, *vsnum,
       idText(vsList, *vsnum));
  return haRtn_SUCCESS;
}

HaRtn haGetVClustList(xBlockID blkID, xVClustID *vcList, unsigned *vcnum) {
  if (g_HaEntity == nullptr || vcList == nullptr || vcnum == nullptr) {
    ULOG(APP, MIN, "haGetVClustList : null input(%p,%p)", vp(vcList), vp(vcnum));
    return haRtn_BADARG;
  }
  if (shm()->mGetVClustIDByBlockID(blkID, vcList, vcnum) != uTrue) {
    ULOG(APP, MIN, "haGetVClustList : get virtual cluster for blockID[%u]", blkID);
    return haRtn_BADVAL;
  }
  ULOG(LIBHA, DEB3, "haGetVClustList : blkID[%u] vcnum[%u] vcluster[%s]", blkID, *vcnum,
       idText(vcList, *vcnum));
  return haRtn_SUCCESS;
}

// Fills the caller's array with ids only; each can be turned into a record with haGetVServer.
HaRtn haGetVServerList4HostID(xHostID hostID, xVServerID *vsList, unsigned *vsNum) {
  if (g_HaEntity == nullptr || vsList == nullptr || vsNum == nullptr) {
    ULOG(APP, MIN, "haGetVServerList4Host : null input(%p,%p)", vp(vsList), vp(vsNum));
    return haRtn_BADARG;
  }
  if (shm()->mGetVServerIDByHostID(hostID, vsList, vsNum) != uTrue) {
    ULOG(APP, MIN, "haGetVServerList4HostID : hostID[%u] Fail", hostID);
    return haRtn_BADVAL;
  }
  ULOG(LIBHA, DEB3, "haGetVServerList4HostID : hostID[%u] vsnum[%u] vserver[%s]", hostID, *vsNum,
       idText(vsList, *vsNum));
  return haRtn_SUCCESS;
}

HaRtn haGetBlockList4VServerID(xVServerID vsid, xBlockID *blkList, unsigned *blkNum) {
  if (g_HaEntity == nullptr || blkList == nullptr || blkNum == nullptr) {
    ULOG(APP, MIN, "haGetBlockList4VServerID : null input(%p,%p)", vp(blkList), vp(blkNum));
    return haRtn_BADARG;
  }
  HaVServer vs;
  if (shm()->mGetVServer(vsid, &vs) == nullptr) {
    ULOG(APP, MIN, "haGetBlockList4VServerID : virtual serverID[%u] Fail", vsid);
    return haRtn_BADVAL;
  }
  // The stored count is capped at the array length before it is used for the copy and handed to
  // the caller.
  unsigned n = vs.mBlockNum < HA_VSERVER_BLOCK_MAX ? vs.mBlockNum : HA_VSERVER_BLOCK_MAX;
  // The count of ids is used as the byte count, which holds only as long as a block id is one byte
  // wide. A wider id type would need the length multiplied by its size.
  memcpy(blkList, vs.mBlockID, n);
  *blkNum = n;
  ULOG(LIBHA, DEB3, "haGetBlockList4VServerID : virtual serverID[%u] blknum[%u] blkList[%s]", vsid,
       n, idText(blkList, n));
  return haRtn_SUCCESS;
}

HaRtn haGetAllVClustList(xVClustID *vcList, unsigned *vcnum) {
  if (g_HaEntity == nullptr || vcList == nullptr || vcnum == nullptr) {
    ULOG(APP, MIN, "haGetAllVClustList : null input(%p,%p)", vp(vcList), vp(vcnum));
    return haRtn_BADARG;
  }
  unsigned n = 0;
  // The limit of HA_ID8_NUM means that at most that many ids are written, so an array of
  // HA_ID8_NUM entries has room for any result.
  uint32_t end = walkEnd(shm()->mVClustArray, shm()->mMaxVClustNum, HA_ID8_NUM);
  for (uint32_t id = 0; id < end; id++) {
    HaVClust *vc = shm()->mGetVClust(static_cast<xVClustID>(id), nullptr);
    // Ids without a record are skipped and the rest packed together: with records at 0, 2 and 5
    // the list has three entries, and a position in it is not an id. An empty table gives a count
    // of 0 and success.
    if (vc != nullptr) vcList[n++] = vc->mID;
  }
  *vcnum = n;
  return haRtn_SUCCESS;
}

HaRtn haGetAllVServerList(xVServerID *vsList, unsigned *vsnum) {
  if (g_HaEntity == nullptr || vsList == nullptr || vsnum == nullptr) {
    ULOG(APP, MIN, "haGetAllVServerList : null input(%p,%p)", vp(vsList), vp(vsnum));
    return haRtn_BADARG;
  }
  unsigned n = 0;
  uint32_t end = walkEnd(shm()->mVServerArray, shm()->mMaxVServerNum, HA_ID8_NUM);
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *vs = shm()->mGetVServer(static_cast<xVServerID>(id), nullptr);
    if (vs != nullptr) vsList[n++] = vs->mID;
  }
  *vsnum = n;
  return haRtn_SUCCESS;
}

HaRtn haGetAllVClustIpList(unsigned *vipList, unsigned *vipNum) {
  if (g_HaEntity == nullptr || vipList == nullptr || vipNum == nullptr) {
    ULOG(APP, MIN, "haGetAllVClustIpList : null input(%p,%p)", vp(vipList), vp(vipNum));
    return haRtn_BADARG;
  }
  unsigned n = 0;
  // Virtual IP ids are not held to HA_ID8_NUM: the last argument never lowers the bound, so the
  // list can reach mMaxVIPNum entries and the caller's array has to be sized for that.
  uint32_t end = walkEnd(shm()->mVIPArray, shm()->mMaxVIPNum, 0xFFFFFFFFu);
  for (uint32_t id = 0; id < end; id++) {
    HaVIP *vip = shm()->mGetVIP(id, nullptr);
    if (vip != nullptr) vipList[n++] = vip->mID;
  }
  *vipNum = n;
  return haRtn_SUCCESS;
}

// ---------------------------------------------------------------- names and ids

HaRtn haGetVServerName2ID(const char *vsname, xVServerID *vsid) {
  if (g_HaEntity == nullptr || vsname == nullptr || vsid == nullptr) {
    ULOG(APP, MIN, "haGetVServerName2ID : null input(%p,%p,%p)", vp(g_HaEntity), vp(vsname),
         vp(vsid));
    return haRtn_BADARG;
  }
  if (shm()->mGetVServerIDByName(vsname, vsid) != uTrue) {
    ULOG(APP, MIN, "haGetVServerName2ID : virtual server name[%s] Fail", vsname);
    return haRtn_BADVAL;
  }
  return haRtn_SUCCESS;
}

HaRtn haGetVClustName2ID(const char *vcname, xVClustID *vcid) {
  if (g_HaEntity == nullptr || vcname == nullptr || vcid == nullptr) {
    ULOG(APP, MIN, "haGetVClust2ID : null input(%p,%p,%p)", vp(g_HaEntity), vp(vcname), vp(vcid));
    return haRtn_BADARG;
  }
  if (shm()->mGetVClustIDByName(vcname, vcid) != uTrue) {
    ULOG(APP, MIN, "haGetVClustName2ID : virtual cluster name[%s] Fail", vcname);
    return haRtn_BADVAL;
  }
  return haRtn_SUCCESS;
}

// No buffer length is passed, so the caller has to provide room for a complete cluster name.
HaRtn haGetVClustID2Name(xVClustID vcid, char *vcname) {
  if (g_HaEntity == nullptr || vcname == nullptr) {
    ULOG(APP, MIN, "haGetVClustID2Name : null input(%p,%p)", vp(g_HaEntity), vp(vcname));
    return haRtn_BADARG;
  }
  if (shm()->mGetVClustNameByID(vcid, vcname) != uTrue) {
    ULOG(APP, MIN, "haGetVClustID2Name : virtual cluster name[%u] Fail", vcid);
    return haRtn_BADVAL;
  }
  return haRtn_SUCCESS;
}

// ---------------------------------------------------------------- active and standby

HaRtn haGetActVServer(xVClustID clustID, xVServerID *serverID) {
  HA_BEGIN("haGetActVServer");
  // The early returns are inside the helper, so the end trace below is reached whatever the
  // outcome.
  HaRtn r = sideServer("haGetActVServer", clustID, serverID, activeSide, "act");
  HA_END("haGetActVServer");
  return r;
}

HaRtn haGetSByVServer(xVClustID clustID, xVServerID *serverID) {
  HA_BEGIN("haGetSByVServer");
  HaRtn r = sideServer("haGetSByVServer", clustID, serverID, standbySide, "sby");
  HA_END("haGetSByVServer");
  return r;
}

HaRtn haGetHostID(xVServerID vsid, xHostID *hostID) {
  HA_BEGIN("haGetHostID");
  if (g_HaEntity == nullptr || hostID == nullptr) {
    ULOG(APP, MIN, "haGetHostID : null input(%p,%p)", vp(g_HaEntity), vp(hostID));
    return haRtn_BADARG;
  }
  HaVServer vs;
  // The error of the lookup is passed on as it is, so haGetActHostID and haGetSByHostID can return
  // it as well.
  HaRtn r = haGetVServer(vsid, &vs);
  if (r != haRtn_SUCCESS) {
    ULOG(APP, MIN, "haGetHostID : get hostID for virtual server[%u] Fail. err[%u:%s]", vsid,
         static_cast<unsigned>(r), haRtn2Str(r));
    return r;
  }
  *hostID = vs.mHostID;
  ULOG(LIBHA, DEB3, "haGetHostID : virtual serverID[%u] => hostID[%u}", vsid, vs.mHostID);
  HA_END("haGetHostID");
  return haRtn_SUCCESS;
}

HaRtn haGetActHostID(xVClustID vcid, xHostID *hostID) {
  HA_BEGIN("haGetActHostID");
  HaRtn r = sideHost("haGetActHostID", "act", vcid, hostID, haGetActVServer);
  HA_END("haGetActHostID");
  return r;
}

HaRtn haGetSByHostID(xVClustID vcid, xHostID *hostID) {
  HA_BEGIN("haGetSByHostID");
  HaRtn r = sideHost("haGetSByHostID", "sby", vcid, hostID, haGetSByVServer);
  HA_END("haGetSByHostID");
  return r;
}

// Asks about the active side, not about haStatus_ACTIVE alone; see isOnSide for how the answer is
// coded.
HaRtn haIsActVirServer(xVServerID vsid) {
  HA_BEGIN("haIsActVirServer");
  HaRtn r = isOnSide("haIsActVirServer", vsid, activeSide);
  HA_END("haIsActVirServer");
  return r;
}

HaRtn haIsSByVirServer(xVServerID vsid) {
  HA_BEGIN("haIsSByVirServer");
  HaRtn r = isOnSide("haIsSByVirServer", vsid, standbySide);
  HA_END("haIsSByVirServer");
  return r;
}

// Finds the partner by going from the server to its cluster and taking the first listed server
// with another id. haRtn_NOTEXIST is the normal answer for a server that stands alone in its
// cluster, not a failure.
HaRtn haGetPairVServer(xVServerID vsID, HaVServer *pVServer) {
  const char *fn = "haGetPairVServer";
  HA_BEGIN(fn);
  if (g_HaEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : first initialize by haOpen()", fn);
    return haRtn_BADARG;
  }
  if (pVServer == nullptr) {
    ULOG(APP, MIN, "<%s> : pVServer is null", fn);
    return haRtn_BADARG;
  }
  HaVServer vs;
  HaRtn r = haGetVServer(vsID, &vs);
  if (r != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : haGetVServer(%u) fail. err(%u:%s)", fn, vsID, static_cast<unsigned>(r),
         haRtn2Str(r));
    return haRtn_BADVAL;
  }
  HaVClust vc;
  r = haGetVClust(vs.mVClustID, &vc);
  if (r != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : haGetVClust(%u) fail. err(%u:%s)", fn, vs.mVClustID,
         static_cast<unsigned>(r), haRtn2Str(r));
    // The server's own record names this cluster, so failing to find it is reported as bad
    // configuration, not as a bad argument.
    return haRtn_BADCFG;
  }
  for (unsigned k = 0; k < clusterServerNum(vc); k++) {
    xVServerID pair = vc.mVServerID[k];
    // The list includes the server that was asked about. In a cluster listing 4 and 9, a call for
    // 4 skips the first entry and returns the record of 9.
    if (pair == vsID) continue;
    r = haGetVServer(pair, pVServer);
    // A partner that is listed but has no record ends the call; servers further down the list are
    // not tried.
    if (r != haRtn_SUCCESS) {
      ULOG(APP, MIN, "<%s> : haGetVServer(%u) for PairVServer(%u) fail. err(%u:%s)", fn, vsID, pair,
           static_cast<unsigned>(r), haRtn2Str(r));
      return haRtn_BADCFG;
    }
    ULOG(APP, DEB3, "<%s> : haGetPairVServer(%u) Pair(%s)", fn, vsID, haVServer2Str(pVServer));
    HA_END(fn);
    return haRtn_SUCCESS;
  }
  ULOG(APP, DEB0, "<%s> : VServer(%u) is ACT_ONLY", fn, vsID);
  return haRtn_NOTEXIST;
}

HaRtn haGetOAMClusterID(xVClustID *clustID) {
  HA_BEGIN("haGetOAMClusterID");
  if (g_HaEntity == nullptr || clustID == nullptr) {
    ULOG(APP, MIN, "haGetOAMClusterID : null input(%p,%p)", vp(g_HaEntity), vp(clustID));
    return haRtn_BADARG;
  }
  const char *type = "OAMS";
  HaVClust *list = nullptr;
  unsigned n = 0;
  // Goes through haGetVClustByType, so this call also overwrites mVClust and any cluster list the
  // caller still holds. No cluster of the type counts as bad configuration, and of several the
  // first is taken.
  if (haGetVClustByType(type, &list, &n) != haRtn_SUCCESS || n == 0) {
    ULOG(APP, MIN, "haGetOAMClusterID : get virtual cluster by type[%s]", type);
    return haRtn_BADCFG;
  }
  *clustID = list[0].mID;
  ULOG(LIBHA, DEB3, "haGetOAMClustID : OAMClustType[%s] virtual clustID[%u]", type, *clustID);
  HA_END("haGetOAMClusterID");
  return haRtn_SUCCESS;
}

Boolean haGetStatus(xVServerID vsID, HaStatus *sts) {
  ULOG(APP, INFO, "<haGetStatus()> Started");
  if (g_HaEntity == nullptr || sts == nullptr) {
    ULOG(APP, MIN, "haGetStatus : null input(%p)", vp(g_HaEntity));
    return uFalse;
  }
  // Reads the live record. An unknown server id still returns uTrue with haStatus_UNKNOWN in the
  // output; uFalse is reserved for null input, so callers have to look at the status too.
  HaVServer *vs = shm()->mGetVServer(vsID, nullptr);
  *sts = vs != nullptr ? static_cast<HaStatus>(__atomic_load_n(&vs->mStatus, __ATOMIC_RELAXED))
                       : haStatus_UNKNOWN;
  ULOG(APP, INFO, "<haGetStatus()> HA Info.....\n\t\thaMode\t\t: 0x%08x\n",
       static_cast<unsigned>(*sts));
  ULOG(APP, INFO, "<haGetStatus()> Finished");
  return uTrue;
}

// ---------------------------------------------------------------- requests and mode

HaRtn haReqSwitchover(xVClustID clustID, Boolean forced) {
  HA_BEGIN("haReqSwitchover");
  if (g_HaEntity == nullptr) {
    ULOG(APP, MIN, "haReqSwitchOver : null input(%p)", vp(g_HaEntity));
    return haRtn_BADARG;
  }
  xVServerID mine = 0;
  // A switchover can only be asked for a cluster in which this side has a server of its own; that
  // server is also the one named in the message.
  if (shm()->mGetMyVServerIDByVClust(clustID, &mine) != uTrue) {
    ULOG(APP, MIN, "haReqSwitchOver : get local vserver for vcluster[%u} fail", clustID);
    return haRtn_BADARG;
  }
  HaStatus st = haStatus_UNKNOWN;
  // The status is set back to unknown if the read fails, so the test below refuses the request
  // whatever the failed call left in the variable.
  if (shm()->mGetHaStatus(mine, &st) != uTrue) st = haStatus_UNKNOWN;
  // Only haStatus_ACTIVE itself is accepted, and this also applies to a forced request: the forced
  // flag changes the message id, not this check.
  if (st != haStatus_ACTIVE) {
    ULOG(APP, MIN, "haReqSwitchOver : vcluster(%u) vserver(%u) is not ACTIVE. %s", clustID, mine,
         haStatus2Str(st));
    return haRtn_OTHER_STATUS;
  }
  HaMsg msg;
  // The whole message is zeroed, padding and unused union bytes included, so that nothing left on
  // the stack is sent.
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = forced == uTrue ? haMsgID_SWITCHOVER_FORCE : haMsgID_SWITCHOVER;
  msg.u.mSwitch.mIsAll = uFalse;
  msg.u.mSwitch.mVClustID = clustID;
  msg.u.mSwitch.mVServerID = mine;
  // Queues the message first; mSend then does the sending. The return value is that of mSend and
  // says nothing about whether the switchover took place.
  g_HaEntity->mPutRequest(msg);
  HaRtn r = g_HaEntity->mSend();
  HA_END("haReqSwitchover");
  return r;
}

// Asks for all clusters in one message. No local server or status is checked here, and the cluster
// and server ids stay 0 because mIsAll makes the request general.
HaRtn haReqSwitchoverAll(Boolean forced) {
  HA_BEGIN("haReqSwitchoverAll");
  if (g_HaEntity == nullptr) {
    ULOG(APP, MIN, "haReqSwitchOverAll : null input(%p)", vp(g_HaEntity));
    return haRtn_BADARG;
  }
  HaMsg msg;
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = forced == uTrue ? haMsgID_SWITCHOVER_FORCE : haMsgID_SWITCHOVER;
  msg.u.mSwitch.mIsAll = uTrue;
  g_HaEntity->mPutRequest(msg);
  HaRtn r = g_HaEntity->mSend();
  HA_END("haReqSwitchoverAll");
  return r;
}

// Failing to read the mode gives the same haRtn_BADARG as a null pointer or a missing haOpen.
HaRtn haGetMyMode(HaMode *pMode) {
  const char *fn = "haGetMyMode";
  if (pMode == nullptr) {
    ULOG(APP, MIN, "<%s> : pMode(%p) null input", fn, vp(pMode));
    return haRtn_BADARG;
  }
  if (g_HaEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : first initialize by haOpen()", fn);
    return haRtn_BADARG;
  }
  if (shm()->mGetHaMode(pMode) != uTrue) {
    ULOG(APP, MIN, "<%s> : get HaMode fail.", fn);
    return haRtn_BADARG;
  }
  return haRtn_SUCCESS;
}

// Decides whether a command fits a mode and which mode it leads to. It works on its arguments
// alone, so it can be used before haOpen, and pNextMode may be null when only the verdict matters.
HaRtn haIsUsefulCmd(HaMode curMode, HaModeCmd cmd, HaMode *pNextMode) {
  const char *fn = "haIsUsefulCmd";
  // A range test that relies on the order of the enumerators: a new command has to lie between
  // Lock and NoShutdown, or this test has to be widened.
  if (cmd < haModeCmd_Lock || cmd > haModeCmd_NoShutdown) {
    ULOG(APP, MIN, "<%s> : %s is not implemented", fn, haModeCmd2Str(cmd));
    return haRtn_BADVAL;
  }
  HaMode next = curMode;
  bool allowed = false;
  switch (curMode) {
    case haMode_Running:
      // The comma joins both assignments into one statement, so the condition governs both.
      // Running with Lock gives LockedRunning; Running with UnLock matches nothing and is refused.
      if (cmd == haModeCmd_Lock) next = haMode_LockedRunning, allowed = true;
      if (cmd == haModeCmd_Shutdown) next = haMode_Dormant, allowed = true;
      break;
    case haMode_LockedRunning:
      if (cmd == haModeCmd_UnLock) next = haMode_Running, allowed = true;
      if (cmd == haModeCmd_Shutdown) next = haMode_Dormant, allowed = true;
      break;
    case haMode_Dormant:
      // NoShutdown leads to Running even if the mode before the shutdown was LockedRunning: the
      // lock is not remembered.
      if (cmd == haModeCmd_NoShutdown) next = haMode_Running, allowed = true;
      break;
    // A mode outside the three cases accepts no command.
    default:
      break;
  }
  if (!allowed) {
    // The command text is copied so that it survives the haMode2Str call in the same trace
    // statement, should the two text functions share storage.
    char cmdText[32];
    snprintf(cmdText, sizeof(cmdText), "%s", haModeCmd2Str(cmd));
    ULOG(APP, MIN, "<%s> : this commnd(%s) only in %s", fn, cmdText, haMode2Str(curMode));
    return haRtn_OTHER_STATUS;
  }
  // Written only for an accepted command; after a refusal the caller's variable keeps its old
  // value.
  if (pNextMode != nullptr) *pNextMode = next;
  return haRtn_SUCCESS;
}

// Checks the command against the current mode before sending, so a command that does not fit is
// refused locally and no message leaves the process.
HaRtn haReqChgMode(HaModeCmd cmd) {
  const char *fn = "haReqChgMode";
  HA_BEGIN(fn);
  if (g_HaEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : first initialize by haOpen()", fn);
    return haRtn_BADARG;
  }
  HaMode mode;
  if (shm()->mGetHaMode(&mode) != uTrue) {
    ULOG(APP, MIN, "<%s> : get HaMode fail.", fn);
    return haRtn_BADARG;
  }
  // Only the verdict is needed, so no next mode is asked for. The message carries the command, not
  // the resulting mode.
  HaRtn r = haIsUsefulCmd(mode, cmd, nullptr);
  if (r != haRtn_SUCCESS) {
    char cmdText[32];
    snprintf(cmdText, sizeof(cmdText), "%s", haModeCmd2Str(cmd));
    ULOG(APP, MIN, "<%s> : %s is invalid in mode(%s)", fn, cmdText, haMode2Str(mode));
    return r;
  }
  HaMsg msg;
  memset(static_cast<void *>(&msg), 0, sizeof(msg));
  msg.mMsgID = haMsgID_CHANGE_MODE;
  msg.u.mModeCmd = cmd;
  g_HaEntity->mPutRequest(msg);
  r = g_HaEntity->mSend();
  HA_END(fn);
  return r;
}

// ---------------------------------------------------------------- other

HaRtn haGetServiceState(Boolean *isAvail) {
  if (g_HaEntity == nullptr || isAvail == nullptr) {
    ULOG(APP, MIN, "haGetServiceState : null input(%p,%p)", vp(g_HaEntity), vp(isAvail));
    return haRtn_BADARG;
  }
  // Filled by the query in the condition below and read only if that query succeeded. No client, a
  // failed query or any state but connected gives uFalse, and the call itself still returns
  // haRtn_SUCCESS.
  BkCTCPConnInfo info;
  *isAvail = g_HaEntity->mClient != nullptr &&
                     bkCTCPConnGetInfo(g_HaEntity->mClient, &info) == bkRtn_SUCCESS &&
                     info.mState == bkCTCPStateCONNECTED
                 ? uTrue
                 : uFalse;
  return haRtn_SUCCESS;
}

HaRtn haSetMcIfIdx(unsigned ifidx) {
  if (g_HaEntity == nullptr) {
    ULOG(APP, MIN, "haSetMcIfIdx : null input(%p)", vp(g_HaEntity));
    return haRtn_BADARG;
  }
  // The index is not checked here; the manager decides whether to take it, and a refusal becomes
  // haRtn_BADVAL.
  if (shm()->mSetMcIfIdx(ifidx) != uTrue) {
    ULOG(APP, MIN, "haSetMcIfIdx : mSetMcIfIdx(%u) fail", ifidx);
    return haRtn_BADVAL;
  }
  ULOG(APP, MIN, "haSetMcIfIdx : set multicast if_index(%u) setsockopt", ifidx);
  return haRtn_SUCCESS;
}

HaRtn haGetMcIfIdx(unsigned *ifidx) {
  if (g_HaEntity == nullptr || ifidx == nullptr) {
    ULOG(APP, MIN, "haGetMcIfIdx : null input(%p,%p)", vp(g_HaEntity), vp(ifidx));
    return haRtn_BADARG;
  }
  if (shm()->mGetMcIfIdx(ifidx) != uTrue) {
    ULOG(APP, MIN, "haGetMcIfIdx : mGetMcIfIdx fail");
    return haRtn_BADVAL;
  }
  ULOG(APP, MIN, "haGetMcIfIdx : get multicast if_index(%u) setsockopt", *ifidx);
  return haRtn_SUCCESS;
}
