/*
 * Creates or attaches the HA shared memory segment and serves lookups and updates on it. The
 * segment holds the mode, the multicast interface index and the cluster, server and VIP tables, at
 * offsets computed from the configured capacities, so processes that share it need the same
 * capacities. construct computes the layout, creates on request, opens, then sets the table
 * pointers; the other calls rely on those pointers, so mIsValid has to be checked first. Record
 * lookups pass through findSlot, which checks the table head before following an offset. The
 * status, mode and index accessors use relaxed atomics, which order nothing else in the segment.
 */
#include "platform/Ha/HaShm.h"

#include <cerrno>
#include <cstring>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Ha/HaText.h"
#include "platform/Ha/HaTrace.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"

namespace {

constexpr key_t kDefaultShmKey = SCFG_SHMKEY("HA_SHMKEY").mDefaultNum();

size_t align8(size_t n) { return GenShmMat::mChkAlign(n); }

// Bytes of one table: the head, an 8-byte offset entry for each slot, then the records. headOk
// expects this same arrangement, so the two must change together.
template <class Table>
size_t regionSize(uint32_t n) {
  return align8(sizeof(GenShmArrayHead) + align8(8 * static_cast<size_t>(n)) +
                static_cast<size_t>(n) * Table::eleSize());
}

// A head laid out for this capacity and record; anything else reads as an empty table, so
// that offsets from the segment are never followed outside the region.
template <class Table>
bool headOk(Table *t, uint32_t cap, size_t recSize) {
  // recSize is the sizeof of the record type, while the spacing of the slots is eleSize(), used by
  // regionSize and findSlot.
  return t->mMaxEleNum == cap && t->mSizeOfGenBase == recSize &&
         t->mArrayOffset == static_cast<int64_t>(sizeof(GenShmArrayHead)) &&
         t->mObjOffset ==
             static_cast<int64_t>(sizeof(GenShmArrayHead) + 8 * static_cast<size_t>(cap));
}

// Gives the exclusive end of a scan over slot ids. mMaxEleId is read from shared memory, so it is
// held down to both limits here: with mMaxEleId 300, cap 200 and idLimit 256 the scan ends at 200.
// A head that does not match gives 0, and the scan then finds nothing.
template <class Table>
uint32_t scanEnd(Table *t, uint32_t cap, size_t recSize, uint32_t idLimit) {
  if (!headOk(t, cap, recSize)) return 0;
  uint32_t end = t->mMaxEleId;
  if (end > cap) end = cap;
  if (end > idLimit) end = idLimit;
  return end;
}

// The record of slot id, after checking the head and the slot's offset entry.
template <class Table, class T>
T *findSlot(Table *t, uint32_t cap, uint32_t id) {
  if (!headOk(t, cap, sizeof(T))) {
    genErrorSet("out of boundary (%d)/(%d)", static_cast<int>(id), 0);
    return nullptr;
  }
  if (id >= cap) {
    genErrorSet("out of boundary (%d)/(%d)", static_cast<int>(id), static_cast<int>(cap));
    return nullptr;
  }
  int64_t off;
  memcpy(&off, reinterpret_cast<char *>(t) + t->mArrayOffset + 8 * static_cast<int64_t>(id),
         sizeof(off));
  // A used slot's entry must point at exactly its own record: with an eleSize of 400, slot 3 has
  // to hold mObjOffset + 1200. Any other value is reported as an unused slot, so mFind is not
  // reached with an offset that leads elsewhere.
  if (off != t->mObjOffset + static_cast<int64_t>(id) * static_cast<int64_t>(Table::eleSize())) {
    genErrorSet("mArray[%d] is not used", static_cast<int>(id));
    return nullptr;
  }
  T *rec = nullptr;
  if (t->mFind(id, &rec, nullptr) != uTrue) return nullptr;
  return rec;
}

// Counts inside the records are read from shared memory and could exceed their arrays, so loops
// over those arrays run to this bounded value: a count of 9 with room for 4 gives 4.
unsigned haShmClampCount(uint32_t n, unsigned max) { return n < max ? n : max; }

bool hasBlock(const HaVServer *vs, xBlockID blk) {
  unsigned n = haShmClampCount(vs->mBlockNum, HA_VSERVER_BLOCK_MAX);
  for (unsigned k = 0; k < n; k++)
    if (vs->mBlockID[k] == blk) return true;
  return false;
}

// Whole-string equality of text against a field of the given width.
bool fieldEquals(const char *field, size_t width, const char *text) {
  // Text that would fill the whole field leaves no room for a NUL and is refused. strncmp stops at
  // the field's width, so a field without a NUL is not read past its end. A prefix does not match:
  // "db" against "db1" differs at the third byte, where the text has its NUL.
  size_t n = strlen(text);
  return n < width && strncmp(field, text, width) == 0;
}

}  // namespace

// Each part begins where the one before it ends, padded to 8 bytes. The mode and the index are 4
// bytes each, so the index lies at 8 and the cluster table at 16. The capacities are the only
// input, so the creator and an attaching process with equal capacities arrive at the same offsets.
HaShmLayout haShmLayout(uint32_t vclustNum, uint32_t vserverNum, uint32_t vipNum) {
  HaShmLayout l{};
  l.mMcIfIdxOffset = static_cast<int64_t>(align8(sizeof(HaMode)));
  l.mVClustArrayOffset = l.mMcIfIdxOffset + static_cast<int64_t>(align8(sizeof(unsigned)));
  l.mVClustArraySize = regionSize<HaShmVClustArray>(vclustNum);
  l.mVServerArrayOffset = l.mVClustArrayOffset + static_cast<int64_t>(l.mVClustArraySize);
  l.mVServerArraySize = regionSize<HaShmVServerArray>(vserverNum);
  l.mVIPArrayOffset = l.mVServerArrayOffset + static_cast<int64_t>(l.mVServerArraySize);
  l.mVIPArraySize = regionSize<HaShmVIPArray>(vipNum);
  l.mShmSize = static_cast<size_t>(l.mVIPArrayOffset) + l.mVIPArraySize;
  return l;
}

void haUtilGetShmKey(key_t *key) {
  if (key == nullptr) return;
  xui32 named = 0;
  // A key named by the configuration wins. Otherwise the built-in default is used and logged, so
  // key is set on both paths.
  if (scfgGetShmKey(SCFG_SHMKEY("HA_SHMKEY").mName, &named) == scfgRtnSucc) {
    *key = static_cast<key_t>(named);
    return;
  }
  *key = kDefaultShmKey;
  ULOG(APP, MIN, "<%s> scfgGetShmKey fail", "haUtilGetShmKey");
}

HaShm::HaShm(Boolean create, key_t shmKey) { construct(create, &shmKey); }

// The attach-only form: the null key makes construct ask haUtilGetShmKey, and with create off the
// destructor detaches the segment without deleting it.
HaShm::HaShm() { construct(uFalse, nullptr); }

// A constructor returns no result, so a failure shows only in mIsValid, which stays uFalse on each
// early return.
void HaShm::construct(Boolean create, const key_t *shmKey) {
  HA_BEGIN("HaShm");
  // The members are given values before the first possible return, because the destructor reads
  // mShm whatever happened here.
  mShmSize = 0;
  mShm = nullptr;
  mShmID = -1;
  mIsCreated = uFalse;
  mMyHostID = 0;
  memset(static_cast<void *>(mVClust), 0, sizeof(mVClust));
  memset(static_cast<void *>(mVServer), 0, sizeof(mVServer));
  mMaxVClustNum = mMaxVServerNum = mMaxVIPNum = 0;
  mMcIfIdxOffset = mVClustArrayOffset = mVServerArrayOffset = mVIPArrayOffset = 0;
  mVClustArraySize = mVServerArraySize = mVIPArraySize = 0;
  mIsValid = uFalse;
  mMode = nullptr;
  mMcIfIdx = nullptr;
  mVClustArray = nullptr;
  mVServerArray = nullptr;
  mVIPArray = nullptr;

  HaConfigBase *cfg = haUtilConfig();
  cfg->GetMaxCapa(&mMaxVClustNum, &mMaxVServerNum, &mMaxVIPNum);
  key_t key;
  if (shmKey != nullptr) {
    key = *shmKey;
  } else {
    haUtilGetShmKey(&key);
  }
  mIsCreated = create;
  // The layout comes first: mCreate and mOpen both pass the mShmSize that it computes.
  mInitShmInfo();
  // The result is not tested, as the mOpen below decides. If the segment already existed, mOpen
  // attaches that one, and mInitShm still runs mInit on its tables because mIsCreated is set.
  if (create == uTrue) mCreate(key);
  if (mOpen(key) != uTrue) {
    ULOG(LIBHA, MIN, "HaShm() : mShmOpen Fail");
    return;
  }
  // On this failure the segment stays attached and mShm stays set, so the destructor still
  // detaches it.
  if (mInitShm() != uTrue) {
    ULOG(LIBHA, MIN, "HaShm() : mInitShm Fail");
    return;
  }
  mIsValid = uTrue;
  mMyHostID = cfg->mMyHostID;
  HA_END("HaShm");
}

HaShm::~HaShm() {
  HA_BEGIN("~HaShm");
  // Only what this object attached is detached, and only a creator that attached removes.
  if (mShm != nullptr) {
    uShmClose(mShm);
    if (mIsCreated == uTrue) uShmDelete(mShmID);
  }
  HA_END("~HaShm");
}

Boolean HaShm::mInitShmInfo() {
  HA_BEGIN("mInitShmInfo");
  HaShmLayout l = haShmLayout(mMaxVClustNum, mMaxVServerNum, mMaxVIPNum);
  mMcIfIdxOffset = l.mMcIfIdxOffset;
  mVClustArrayOffset = l.mVClustArrayOffset;
  mVServerArrayOffset = l.mVServerArrayOffset;
  mVIPArrayOffset = l.mVIPArrayOffset;
  mVClustArraySize = l.mVClustArraySize;
  mVServerArraySize = l.mVServerArraySize;
  mVIPArraySize = l.mVIPArraySize;
  mShmSize = l.mShmSize;
  // total_size is the running end of each part and so the offset of the next: 8 after the mode, 16
  // after the index, and the size of the whole segment after the VIP table.
  ULOG(LIBHA, MIN, "mInitShmInfo() : mMode(%u) size(%u) total_size(%u)", 4u, 8u, 8u);
  ULOG(LIBHA, MIN, "mInitShmInfo() : mmcIfIdx(%u) size(%u) total_size(%u)", 4u, 8u, 16u);
  ULOG(LIBHA, MIN, "mInitShmInfo() : VClustArray(%u) size(%u) total_size(%u)", mMaxVClustNum,
       static_cast<unsigned>(mVClustArraySize), static_cast<unsigned>(mVServerArrayOffset));
  ULOG(LIBHA, MIN, "mInitShmInfo() : VServerArray(%u) size(%u) total_size(%u)", mMaxVServerNum,
       static_cast<unsigned>(mVServerArraySize), static_cast<unsigned>(mVIPArrayOffset));
  ULOG(LIBHA, MIN, "mInitShmInfo() : VIPArray(%u) size(%u) total_size(%u)", mMaxVIPNum,
       static_cast<unsigned>(mVIPArraySize), static_cast<unsigned>(mShmSize));
  HA_END("mInitShmInfo");
  return uTrue;
}

// Returns uTrue even when nothing was created; a failure is only logged, and whether there is a
// segment to use shows in mOpen.
Boolean HaShm::mCreate(key_t key) {
  HA_BEGIN("mCreate");
  int id = uShmCreate(key, mShmSize);
  if (id >= 0) {
    ULOG(LIBHA, MIN, "mCreate : shared memory(%x, %u) is created", static_cast<unsigned>(key),
         static_cast<unsigned>(mShmSize));
  } else {
    // errno is saved at once, because the calls that build and write the log line could change it.
    int err = errno;
    ULOG(LIBHA, MIN, "mCreate : shared memory(%x, %u) has already created. info(%u:%s)",
         static_cast<unsigned>(key), static_cast<unsigned>(mShmSize), static_cast<unsigned>(err),
         strerror(err));
  }
  HA_END("mCreate");
  return uTrue;
}

Boolean HaShm::mOpen(key_t key) {
  HA_BEGIN("mOpen");
  void *ptr = nullptr;
  int id = uShmOpen(key, mShmSize, &ptr);
  // Both the id and the address have to be good. The members are set only after this test, so
  // after a failure mShm is still null and the destructor detaches nothing.
  if (id < 0 || ptr == nullptr) {
    int err = errno;
    ULOG(APP, MAJ, "mInitShm : open shared memory(0x%x, %u) Fail. err(%u:%s)",
         static_cast<unsigned>(key), static_cast<unsigned>(mShmSize), static_cast<unsigned>(err),
         strerror(err));
    return uFalse;
  }
  mShm = ptr;
  mShmID = id;
  ULOG(LIBHA, MIN, "mInitShm : open shared memory(0x%x, %u) ok. shmID(%u) shm(0x%p)",
       static_cast<unsigned>(key), static_cast<unsigned>(mShmSize), static_cast<unsigned>(id), ptr);
  HA_END("mOpen");
  return uTrue;
}

Boolean HaShm::mInitShm() {
  HA_BEGIN("mInitShm");
  char *base = static_cast<char *>(mShm);
  // The pointers are this process's attach address plus the computed offsets, so they mean nothing
  // in another process and end with the detach in the destructor.
  mMode = reinterpret_cast<HaMode *>(base);
  mMcIfIdx = reinterpret_cast<unsigned *>(base + mMcIfIdxOffset);
  mVClustArray = reinterpret_cast<HaShmVClustArray *>(base + mVClustArrayOffset);
  mVServerArray = reinterpret_cast<HaShmVServerArray *>(base + mVServerArrayOffset);
  mVIPArray = reinterpret_cast<HaShmVIPArray *>(base + mVIPArrayOffset);
  // Only a creator goes on to mInit; an attaching process must leave the tables as they are, since
  // they may already hold records. The mode and the index are not written here on either path.
  if (mIsCreated != uTrue) {
    ULOG(LIBHA, MIN, "mInitShm : VirtualClust Array(%u) attach OK!", mVClustArray->mMaxEleNum);
    ULOG(LIBHA, MIN, "mInitShm : VirtualServer Array(%u) attach OK!", mVServerArray->mMaxEleNum);
    HA_END("mInitShm");
    return uTrue;
  }
  // The table is given the same byte size and capacity that went into the layout. Larger values
  // would let it run into the table that follows.
  if (mVClustArray->mInit(mVClustArraySize, mMaxVClustNum, 0, nullptr) != uTrue) {
    ULOG(LIBHA, MIN, "mInitShm : mVClustArray(%p)->mInit(%u,%u) Fail. err(%s)",
         static_cast<void *>(mVClustArray), static_cast<unsigned>(mVClustArraySize), mMaxVClustNum,
         errorData.string);
    return uFalse;
  }
  ULOG(LIBHA, MIN, "mInitShm : VirtualClust Array(%u) init OK!", mMaxVClustNum);
  if (mVServerArray->mInit(mVServerArraySize, mMaxVServerNum, 0, nullptr) != uTrue) {
    ULOG(LIBHA, MIN, "mInitShm : mVServerArray(%p)->mInit(%u,%u) Fail. err(%s)",
         static_cast<void *>(mVServerArray), static_cast<unsigned>(mVServerArraySize),
         mMaxVServerNum, errorData.string);
    return uFalse;
  }
  ULOG(LIBHA, MIN, "mInitShm : VirtualServer Array(%u) init OK!", mMaxVServerNum);
  if (mVIPArray->mInit(mVIPArraySize, mMaxVIPNum, 0, nullptr) != uTrue) {
    ULOG(LIBHA, MIN, "mInitShm : mVIPArray(%p)->mInit(%u,%u) Fail. err(%s)",
         static_cast<void *>(mVIPArray), static_cast<unsigned>(mVIPArraySize), mMaxVIPNum,
         errorData.string);
    return uFalse;
  }
  ULOG(LIBHA, MIN, "mInitShm : VirtualIP Array(%u) init OK!", mMaxVIPNum);
  HA_END("mInitShm");
  return uTrue;
}

// HA_ID8_NUM limits the scans that cast the slot number to an 8-bit id, where 256 would wrap to 0
// and read slot 0 a second time. The server scan has the same limit for the same reason.
uint32_t HaShm::vclustScanEnd() {
  return scanEnd(mVClustArray, mMaxVClustNum, sizeof(HaVClust), HA_ID8_NUM);
}
uint32_t HaShm::vserverScanEnd() {
  return scanEnd(mVServerArray, mMaxVServerNum, sizeof(HaVServer), HA_ID8_NUM);
}
// VIP ids are 32 bits wide and are passed on without a cast, so this limit excludes nothing in
// practice; mMaxEleId and the capacity end the scan.
uint32_t HaShm::vipScanEnd() { return scanEnd(mVIPArray, mMaxVIPNum, sizeof(HaVIP), 0xFFFFFFFFu); }

// With vc null the result points into shared memory, where later writes by other processes show
// through. With vc given the record is copied there and vc is returned. A null result means there
// is no such record, and vc is then untouched.
HaVClust *HaShm::mGetVClust(xVClustID vcid, HaVClust *vc) {
  HA_BEGIN("mGetVClust");
  HaVClust *rec = findSlot<HaShmVClustArray, HaVClust>(mVClustArray, mMaxVClustNum, vcid);
  if (rec == nullptr) {
    ULOG(LIBHA, DEB3, "mGetVClust :  xVClustID[%u] find fail. err(%s)", vcid, errorData.string);
    return nullptr;
  }
  HA_END("mGetVClust");
  if (vc == nullptr) return rec;
  memcpy(static_cast<void *>(vc), rec, sizeof(*vc));
  return vc;
}

// Has the same two forms as mGetVClust. The scans below pass null so that they can test a record
// in place and copy only those that match.
HaVServer *HaShm::mGetVServer(xVServerID vsid, HaVServer *vs) {
  HA_BEGIN("mGetVServer");
  HaVServer *rec = findSlot<HaShmVServerArray, HaVServer>(mVServerArray, mMaxVServerNum, vsid);
  if (rec == nullptr) {
    ULOG(LIBHA, DEB3, "mGetVServer : xVServerID[%u] find fail. err(%s)", vsid, errorData.string);
    return nullptr;
  }
  HA_END("mGetVServer");
  if (vs == nullptr) return rec;
  memcpy(static_cast<void *>(vs), rec, sizeof(*vs));
  return vs;
}

// The id is a full 32-bit number here, so the capacity check in findSlot is what turns away large
// values.
HaVIP *HaShm::mGetVIP(uint32_t id, HaVIP *vip) {
  HA_BEGIN("mGetVIP");
  HaVIP *rec = findSlot<HaShmVIPArray, HaVIP>(mVIPArray, mMaxVIPNum, id);
  if (rec == nullptr) {
    ULOG(LIBHA, DEB3, "mGetVIP : vipID[%u] find fail. err(%s)", id, errorData.string);
    return nullptr;
  }
  HA_END("mGetVIP");
  if (vip == nullptr) return rec;
  memcpy(static_cast<void *>(vip), rec, sizeof(*vip));
  return vip;
}

// Finds the servers on the address's host that list its block; the instance is not compared. No
// size is passed, so vs needs room for every match, at most vserverScanEnd() records. Finding none
// is still uTrue, with a count of 0.
Boolean HaShm::mGetVServerByIpcID(IpcID *ipcID, HaVServer *vs, unsigned *vsNum) {
  HA_BEGIN("mGetVServerByIpcID");
  unsigned n = 0;
  uint32_t end = vserverScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *rec = mGetVServer(static_cast<xVServerID>(id), nullptr);
    // Slot numbers can have gaps, so an empty slot is passed over instead of ending the scan.
    if (rec == nullptr) continue;
    if (rec->mHostID == ipcID->ipcid_s.mHostID && hasBlock(rec, ipcID->ipcid_s.mBlkID))
      memcpy(static_cast<void *>(&vs[n++]), rec, sizeof(*rec));
  }
  *vsNum = n;
  HA_END("mGetVServerByIpcID");
  return uTrue;
}

// The host is not compared, so servers on different hosts that list the block are all returned, in
// slot order.
Boolean HaShm::mGetVServerByBlockID(xBlockID blockID, HaVServer *vs, unsigned *vsNum) {
  HA_BEGIN("mGetVServerByBlockID");
  unsigned n = 0;
  uint32_t end = vserverScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *rec = mGetVServer(static_cast<xVServerID>(id), nullptr);
    if (rec != nullptr && hasBlock(rec, blockID))
      memcpy(static_cast<void *>(&vs[n++]), rec, sizeof(*rec));
  }
  *vsNum = n;
  HA_END("mGetVServerByBlockID");
  return uTrue;
}

Boolean HaShm::mGetVServerIDByBlockID(xBlockID blockID, xVServerID *vs, unsigned *vsNum) {
  HA_BEGIN("mGetVServerIDByBlockID");
  unsigned n = 0;
  uint32_t end = vserverScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *rec = mGetVServer(static_cast<xVServerID>(id), nullptr);
    // The id comes from the record's mID, not from the slot number the loop is at.
    if (rec != nullptr && hasBlock(rec, blockID)) vs[n++] = rec->mID;
  }
  *vsNum = n;
  HA_END("mGetVServerIDByBlockID");
  return uTrue;
}

// Selects by host alone, so servers with an empty block list are included, unlike in the searches
// by block. The room needed in vs is the same as there.
Boolean HaShm::mGetVServerByHostID(xHostID hostID, HaVServer *vs, unsigned *vsNum) {
  HA_BEGIN("mGetVServerByHostID");
  unsigned n = 0;
  uint32_t end = vserverScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *rec = mGetVServer(static_cast<xVServerID>(id), nullptr);
    if (rec != nullptr && rec->mHostID == hostID)
      memcpy(static_cast<void *>(&vs[n++]), rec, sizeof(*rec));
  }
  *vsNum = n;
  HA_END("mGetVServerByHostID");
  return uTrue;
}

Boolean HaShm::mGetVServerIDByHostID(xHostID hostID, xVServerID *vs, unsigned *vsNum) {
  HA_BEGIN("mGetVServerIDByHostID");
  unsigned n = 0;
  uint32_t end = vserverScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *rec = mGetVServer(static_cast<xVServerID>(id), nullptr);
    if (rec != nullptr && rec->mHostID == hostID) vs[n++] = rec->mID;
  }
  *vsNum = n;
  HA_END("mGetVServerIDByHostID");
  return uTrue;
}

// Gives one entry for each matching server and does not remove duplicates: two servers of cluster
// 5 yield cluster 5 twice. The searches by block and by host list a cluster once.
Boolean HaShm::mGetVClustByIpcID(IpcID *ipcID, HaVClust *vc, unsigned *vcNum) {
  HA_BEGIN("mGetVClustByIpcID");
  unsigned vsNum = 0;
  // mVServer is the object's own scratch array, so calls that use it must not overlap on one
  // HaShm, and each replaces what the last one left there.
  mGetVServerByIpcID(ipcID, mVServer, &vsNum);
  unsigned n = 0;
  for (unsigned k = 0; k < vsNum; k++) {
    // The lookup copies straight into vc[n]. n moves on only after a success, so the next server
    // reuses the entry of a cluster that was not found.
    if (mGetVClust(mVServer[k].mVClustID, &vc[n]) == nullptr) {
      ULOG(LIBHA, DEB0,
           "mGetVClustByIpcID : I have no information for virtual clust[%u]. check your virtual "
           "server[%u]",
           mVServer[k].mVClustID, mVServer[k].mID);
      continue;
    }
    n++;
  }
  *vcNum = n;
  HA_END("mGetVClustByIpcID");
  return uTrue;
}

// The clusters of the servers in mVServer[0..vsNum), each once; false at the first missing one.
#define HA_DISTINCT_CLUSTERS(fnName)                                                     \
  unsigned n = 0;                                                                        \
  for (unsigned k = 0; k < vsNum; k++) {                                                 \
    xVClustID c = mVServer[k].mVClustID;                                                 \
    if (haShmIsInList(c, vc, n) == uTrue) continue;                                      \
    if (mGetVClust(c, &vc[n]) == nullptr) {                                              \
      ULOG(LIBHA, MIN, fnName " : get virtual clust[%u] for virtual server[%u] Fail", c, \
           mVServer[k].mID);                                                             \
      return uFalse;                                                                     \
    }                                                                                    \
    n++;                                                                                 \
  }                                                                                      \
  *vcNum = n

Boolean HaShm::mGetVClustByBlockID(xBlockID blockID, HaVClust *vc, unsigned *vcNum) {
  HA_BEGIN("mGetVClustByBlockID");
  unsigned vsNum = 0;
  mGetVServerByBlockID(blockID, mVServer, &vsNum);
  // The macro picks up vsNum, vc and vcNum by name and returns uFalse from this function when a
  // cluster has no record. vcNum is then not written, although vc may be partly filled. Servers in
  // clusters 2, 2 and 5 give 2 and 5.
  HA_DISTINCT_CLUSTERS("mGetVClustByBlockID");
  HA_END("mGetVClustByBlockID");
  return uTrue;
}

Boolean HaShm::mGetVClustByHostID(xHostID hostID, HaVClust *vc, unsigned *vcNum) {
  HA_BEGIN("mGetVClustByHostID");
  unsigned vsNum = 0;
  // Only this scan differs from the search by block; the servers it leaves in mVServer are what
  // the macro goes through.
  mGetVServerByHostID(hostID, mVServer, &vsNum);
  HA_DISTINCT_CLUSTERS("mGetVClustByHostID");
  HA_END("mGetVClustByHostID");
  return uTrue;
}

#undef HA_DISTINCT_CLUSTERS

Boolean HaShm::mGetVClustIDByBlockID(xBlockID blockID, xVClustID *vc, unsigned *vcNum) {
  HA_BEGIN("mGetVClustIDByBlockID");
  unsigned vsNum = 0;
  mGetVServerByBlockID(blockID, mVServer, &vsNum);
  unsigned n = 0;
  for (unsigned k = 0; k < vsNum; k++) {
    // The id is taken from the server's record without looking the cluster up, so it can name a
    // cluster that has no record. mGetVClustByBlockID returns uFalse in that case.
    xVClustID c = mVServer[k].mVClustID;
    if (haShmIsInList(c, vc, n) != uTrue) vc[n++] = c;
  }
  *vcNum = n;
  HA_END("mGetVClustIDByBlockID");
  return uTrue;
}

Boolean HaShm::mGetVClustIDByHostID(xHostID hostID, xVClustID *vc, unsigned *vcNum) {
  HA_BEGIN("mGetVClustIDByHostID");
  // A local array, so mVServer is not disturbed here. The scan that fills it stops at HA_ID8_NUM
  // at the latest, a limit that has to stay within these 1024 entries.
  xVServerID ids[1024];
  unsigned vsNum = 0;
  mGetVServerIDByHostID(hostID, ids, &vsNum);
  unsigned n = 0;
  for (unsigned k = 0; k < vsNum; k++) {
    xVClustID c;
    // This is a second lookup of the same server, and its record may have gone since the scan.
    // Such a server is logged and skipped without failing the call.
    if (mGetVClustIDByVServerID(ids[k], &c) != uTrue) {
      ULOG(LIBHA, MIN, "mGetVClustIDByHostID : get virtual clustID for virtual server[%u]", ids[k]);
      continue;
    }
    if (haShmIsInList(c, vc, n) != uTrue) vc[n++] = c;
  }
  *vcNum = n;
  HA_END("mGetVClustIDByHostID");
  return uTrue;
}

Boolean HaShm::mGetVClustIDByVServerID(xVServerID vsid, xVClustID *vcid) {
  HA_BEGIN("mGetVClustIDByVServerID");
  HaVServer *rec = mGetVServer(vsid, nullptr);
  if (rec == nullptr) {
    ULOG(LIBHA, MIN, "mGetVClustIDByVServerID : virtual server[%u] have no infor", vsid);
    return uFalse;
  }
  *vcid = rec->mVClustID;
  HA_END("mGetVClustIDByVServerID");
  return uTrue;
}

Boolean HaShm::mGetVClustIDByVIP(const char *vip, xVClustID *vcID) {
  HA_BEGIN("mGetVClustIDByVIP");
  uint32_t end = vipScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVIP *rec = mGetVIP(id, nullptr);
    // Addresses are compared as text, so another spelling of the same address does not match. The
    // first match in slot order wins, and vcID is untouched when there is none.
    if (rec != nullptr && fieldEquals(rec->mIP, sizeof(rec->mIP), vip)) {
      *vcID = rec->mVClustID;
      HA_END("mGetVClustIDByVIP");
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaShm::mGetVServerIDByName(const char *name, xVServerID *vsID) {
  HA_BEGIN("mGetVServerIDByName");
  uint32_t end = vserverScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVServer *rec = mGetVServer(static_cast<xVServerID>(id), nullptr);
    // The first match in slot order wins if two servers share a name; without a match vsID keeps
    // its old value.
    if (rec != nullptr && fieldEquals(rec->mName, sizeof(rec->mName), name)) {
      *vsID = rec->mID;
      HA_END("mGetVServerIDByName");
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaShm::mGetVClustIDByName(const char *name, xVClustID *vcID) {
  HA_BEGIN("mGetVClustIDByName");
  uint32_t end = vclustScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVClust *rec = mGetVClust(static_cast<xVClustID>(id), nullptr);
    if (rec != nullptr && fieldEquals(rec->mName, sizeof(rec->mName), name)) {
      *vcID = rec->mID;
      HA_END("mGetVClustIDByName");
      return uTrue;
    }
  }
  return uFalse;
}

Boolean HaShm::mGetVClustIDByType(const char *type, xVClustID *vcID, unsigned *vcNum) {
  HA_BEGIN("mGetVClustIDByType");
  unsigned n = 0;
  uint32_t end = vclustScanEnd();
  for (uint32_t id = 0; id < end; id++) {
    HaVClust *rec = mGetVClust(static_cast<xVClustID>(id), nullptr);
    if (rec != nullptr && fieldEquals(rec->mType, sizeof(rec->mType), type)) vcID[n++] = rec->mID;
  }
  *vcNum = n;
  // Unlike in the searches by block or host, finding nothing is uFalse here, with the count
  // already set to 0.
  if (n == 0) return uFalse;
  HA_END("mGetVClustIDByType");
  return uTrue;
}

Boolean HaShm::mGetVClustNameByID(xVClustID vcID, char *name) {
  HA_BEGIN("mGetVClustNameByID");
  if (name == nullptr) {
    ULOG(APP, MIN, "mGetVClustNameByID : input parameter is NULL(%p)", static_cast<void *>(name));
    return uFalse;
  }
  HaVClust *rec = mGetVClust(vcID, nullptr);
  if (rec == nullptr) {
    ULOG(APP, MIN, "mGetVClustNameByID : can not get VClust by vcID(%d)", vcID);
    return uFalse;
  }
  // The width passed is one less than the field's, so the text and its NUL fit in a buffer of
  // sizeof(mName) bytes, even if the field itself has no NUL.
  int len = hatext::fieldLen(rec->mName, sizeof(rec->mName) - 1);
  memcpy(name, rec->mName, static_cast<size_t>(len));
  name[len] = '\0';
  HA_END("mGetVClustNameByID");
  return uTrue;
}

// Follows the cluster's own server list rather than scanning the server table, and returns the
// first listed server on this host. The order of that list therefore decides when a host has
// several.
Boolean HaShm::mGetMyVServerIDByVClust(xVClustID vcID, xVServerID *vsID) {
  HA_BEGIN("mGetMyVServerIDByVClust");
  HaVClust *vc = mGetVClust(vcID, nullptr);
  if (vc == nullptr) {
    ULOG(LIBHA, DEB0, "mGetMyVSeverByVClust : xVClustID[%u] is not assigned", vcID);
    return uFalse;
  }
  unsigned num = haShmClampCount(vc->mVServerNum, HA_VCLUST_VSERVER_MAX);
  for (unsigned k = 0; k < num; k++) {
    HaVServer *vs = mGetVServer(vc->mVServerID[k], nullptr);
    // A listed server without a record is passed over. mMyHostID is filled in only at the end of a
    // successful construct and is 0 until then.
    if (vs != nullptr && vs->mHostID == mMyHostID) {
      *vsID = vs->mID;
      HA_END("mGetMyVServerIDByVClust");
      return uTrue;
    }
  }
  ULOG(LIBHA, DEB0, "mGetMyVServerIDByVClust : xVClustID[%u] have no vserver in myHost[%u]", vcID,
       mMyHostID);
  return uFalse;
}

// Only the first num entries are read, so a caller can pass the array it is still filling; with
// num 0 the answer is uFalse.
Boolean haShmIsInList(xVClustID vcID, const HaVClust *vc, unsigned num) {
  for (unsigned k = 0; k < num; k++)
    if (vc[k].mID == vcID) return uTrue;
  return uFalse;
}

Boolean haShmIsInList(xVClustID vcID, const xVClustID *vc, unsigned num) {
  for (unsigned k = 0; k < num; k++)
    if (vc[k] == vcID) return uTrue;
  return uFalse;
}

Boolean HaShm::mGetHaStatus(xVServerID vsID, HaStatus *hsts) {
  HA_BEGIN("mGetHaStatus");
  HaVServer *vs = mGetVServer(vsID, nullptr);
  if (vs == nullptr) {
    ULOG(APP, MIN, "mGetHaStatus : not registered vserver(%u)", vsID);
    return uFalse;
  }
  // A null hsts turns the call into a test of whether the server is registered. The relaxed load
  // yields one whole value, old or new, while another process stores, but says nothing about the
  // record's other fields.
  if (hsts != nullptr)
    *hsts = static_cast<HaStatus>(__atomic_load_n(&vs->mStatus, __ATOMIC_RELAXED));
  HA_END("mGetHaStatus");
  return uTrue;
}

Boolean HaShm::mSetHaStatus(xVServerID vsID, HaStatus hsts) {
  HA_BEGIN("mSetHaStatus");
  HaVServer *vs = mGetVServer(vsID, nullptr);
  if (vs == nullptr) {
    ULOG(APP, MIN, "mSetHaStatus : not registered vserver(%u)", vsID);
    return uFalse;
  }
  char oldText[128], newText[128];
  // Logged before the store, while the record still holds the old status. Two buffers keep the two
  // haStatus2Str results apart.
  ULOG(
      APP, MIN, "HA STATUS CHANGED : vcluster(%u) vserver(%u) %s => %s", vs->mVClustID, vsID,
      haStatus2Str(static_cast<HaStatus>(__atomic_load_n(&vs->mStatus, __ATOMIC_RELAXED)), oldText),
      haStatus2Str(hsts, newText));
  __atomic_store_n(&vs->mStatus, hsts, __ATOMIC_RELAXED);
  HA_END("mSetHaStatus");
  return uTrue;
}

// mMode is null until mInitShm has set it, so the mode calls need an object whose mIsValid is
// uTrue.
Boolean HaShm::mSetHaMode(HaMode mode) {
  HA_BEGIN("mSetHaMode");
  HaMode old = static_cast<HaMode>(__atomic_load_n(mMode, __ATOMIC_RELAXED));
  __atomic_store_n(mMode, mode, __ATOMIC_RELAXED);
  char oldText[32];
  // haMode2Str has one static buffer, so the old mode's text is copied out before the call for the
  // new mode overwrites it.
  snprintf(oldText, sizeof(oldText), "%s", haMode2Str(old));
  ULOG(APP, MIN, "<%s> :HA MODE %s Change to %s ", "mSetHaMode", oldText, haMode2Str(mode));
  HA_END("mSetHaMode");
  return uTrue;
}

Boolean HaShm::mGetHaMode(HaMode *pMode) {
  HA_BEGIN("mGetHaMode");
  if (pMode == nullptr) {
    ULOG(APP, MIN, "<%s> : pMode(%p) is null input", "mGetHaMode", static_cast<void *>(pMode));
    return uFalse;
  }
  *pMode = static_cast<HaMode>(__atomic_load_n(mMode, __ATOMIC_RELAXED));
  HA_END("mGetHaMode");
  return uTrue;
}

Boolean HaShm::mSetMcIfIdx(unsigned ifidx) {
  HA_BEGIN("mSetMcIfIdx");
  // The old index is read for the log line before the store below replaces it. There is one index
  // for the whole segment, so the change is seen by the other processes attached to it.
  ULOG(APP, MIN, "<%s> :HA Multicast interface index %d Change to %d ", "mSetMcIfIdx",
       static_cast<int>(__atomic_load_n(mMcIfIdx, __ATOMIC_RELAXED)), static_cast<int>(ifidx));
  __atomic_store_n(mMcIfIdx, ifidx, __ATOMIC_RELAXED);
  HA_END("mSetMcIfIdx");
  return uTrue;
}

Boolean HaShm::mGetMcIfIdx(unsigned *ifidx) {
  HA_BEGIN("mGetMcIfIdx");
  if (ifidx == nullptr) {
    ULOG(APP, MIN, "<%s> : ifidx(%p) is null input", "mGetMcIfIdx", static_cast<void *>(ifidx));
    return uFalse;
  }
  *ifidx = __atomic_load_n(mMcIfIdx, __ATOMIC_RELAXED);
  HA_END("mGetMcIfIdx");
  return uTrue;
}

char *haStatus2Str(HaStatus status, char *buff) {
  static char sBuf[128];
  // A buffer passed in must hold 128 bytes, the size each snprintf below is given. With null the
  // text goes to the static buffer, which the next such call overwrites.
  char *out = buff != nullptr ? buff : sBuf;
  switch (status) {
    case haStatus_UNKNOWN:
      snprintf(out, 128, "UNKNOWN");
      break;
    case haStatus_ACTIVE:
      snprintf(out, 128, "ACTIVE");
      break;
    case haStatus_STANDBY:
      snprintf(out, 128, "STANDBY");
      break;
    case haStatus_ACT_ALONE:
      snprintf(out, 128, "ACT_ALONE");
      break;
    case haStatus_SBY_ALONE:
      snprintf(out, 128, "SBY_ALONE");
      break;
    default:
      snprintf(out, 128, "unknown[%u]", static_cast<unsigned>(status));
      break;
  }
  return out;
}

char *haMode2Str(HaMode mode) {
  static char sBuf[32];
  switch (mode) {
    case haMode_Running:
      snprintf(sBuf, sizeof(sBuf), "haMode_Running");
      break;
    case haMode_LockedRunning:
      snprintf(sBuf, sizeof(sBuf), "haMode_LockedRunning");
      break;
    case haMode_Dormant:
      snprintf(sBuf, sizeof(sBuf), "haMode_Dormant");
      break;
    default:
      snprintf(sBuf, sizeof(sBuf), "unknown(%u)", static_cast<unsigned>(mode));
      break;
  }
  return sBuf;
}

char *haVClust2Str(const HaVClust *vc, char *buff) {
  static char sBuf[512];
  // A caller's buffer must hold 512 bytes, since that size is used whichever buffer is chosen.
  hatext::Buf b(buff != nullptr ? buff : sBuf, 512);
  b.add("VClust[%u:%.*s] type[%.*s] vsnum[%u] [", vc->mID,
        hatext::fieldLen(vc->mName, sizeof(vc->mName)), vc->mName,
        hatext::fieldLen(vc->mType, sizeof(vc->mType)), vc->mType, vc->mVServerNum);
  // The header above prints the count as stored, while this loop runs to the bounded one, so an
  // excessive count is visible in the text without reading past the array.
  for (unsigned k = 0; k < haShmClampCount(vc->mVServerNum, HA_VCLUST_VSERVER_MAX); k++)
    b.add("%u,", vc->mVServerID[k]);
  b.closeList();
  b.add(" vipnum[%u] [", vc->mVIPNum);
  for (unsigned k = 0; k < haShmClampCount(vc->mVIPNum, HA_VCLUST_VIP_MAX); k++)
    b.add("%u,", vc->mVIPID[k]);
  b.closeList();
  return b.text();
}

char *haVServer2Str(const HaVServer *vs, char *buff) {
  static char sBuf[512];
  hatext::Buf b(buff != nullptr ? buff : sBuf, 512);
  // A local buffer, so that haStatus2Str does not overwrite static text that a caller may still be
  // using.
  char status[128];
  b.add("VServer[%u:%.*s] status[%s] vclustID[%u] hostID[%u] blknum[%u] [", vs->mID,
        hatext::fieldLen(vs->mName, sizeof(vs->mName)), vs->mName,
        haStatus2Str(vs->mStatus, status), vs->mVClustID, vs->mHostID, vs->mBlockNum);
  for (unsigned k = 0; k < haShmClampCount(vs->mBlockNum, HA_VSERVER_BLOCK_MAX); k++)
    b.add("%u,", vs->mBlockID[k]);
  b.closeList();
  return b.text();
}

char *haVIP2Str(const HaVIP *vip, char *buff) {
  static char sBuf[1024];
  // This form needs 1024 bytes from the caller, twice as much as the cluster and server forms.
  hatext::Buf b(buff != nullptr ? buff : sBuf, 1024);
  b.add("ID[%u] Name[%.*s] IP[%.*s] Netmask[%.*s] LinkSetNum[%u][", vip->mID,
        hatext::fieldLen(vip->mName, sizeof(vip->mName)), vip->mName,
        hatext::fieldLen(vip->mIP, sizeof(vip->mIP)), vip->mIP,
        hatext::fieldLen(vip->mNetmask, sizeof(vip->mNetmask)), vip->mNetmask, vip->mLinkSetNum);
  // The comma comes before each id but the first, so ids 4 and 9 read "4,9" and the closing
  // bracket can simply be added.
  for (unsigned k = 0; k < haShmClampCount(vip->mLinkSetNum, HA_VIP_LINKSET_MAX); k++)
    b.add(k == 0 ? "%u" : ",%u", vip->mLinkSetID[k]);
  b.add("]");
  return b.text();
}
