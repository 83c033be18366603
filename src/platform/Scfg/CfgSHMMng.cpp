// The configuration segment: opening in the three access modes, the layout of the regions, the
// library information that creator and readers compare, and the two size queries.
#include "platform/Scfg/CfgSHMMng.h"

#include <cstring>
#include <utility>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"

#define CLOG(lev, ...) ULOG(LIBNCFG, lev, __VA_ARGS__)

// The shared manager of the process; its destructor closes a segment still open at exit.
CfgSHMMng gShmMng;

namespace {

// The build time of this library as "Mmm dd yyyy hh:mm:ss".
const char kCrtTime[] = __DATE__ " " __TIME__;

// Rounds up to a multiple of 8: 13 becomes 16, while 16 stays 16.
constexpr size_t align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Bytes one table needs for n slots: the head, an 8-byte offset per slot, then the records, each
// padded to a multiple of 8. headIsLayout expects the same arrangement.
template <class Tbl>
constexpr size_t regionUsed(uint32_t n) {
  return sizeof(GenShmArrayHead) + 8 * static_cast<size_t>(n) +
         static_cast<size_t>(n) * align8(sizeof(typename Tbl::Ele));
}

// Distance to the next region. A whole CFG_REGION_ALIGN is added even to an exact multiple, so the
// step is larger than used: with alignment A, A - 1 bytes step A, and A bytes step 2A.
constexpr size_t regionStep(size_t used) {
  return used / CFG_REGION_ALIGN * CFG_REGION_ALIGN + CFG_REGION_ALIGN;
}

// The thirteen tables in the order of the layout, with their capacities.
constexpr size_t kDataSize = regionStep(sizeof(LibInfo)) + regionStep(sizeof(PlsmInfo)) +
                             regionStep(regionUsed<HostInfoList>(SCFG_MAX_HOST)) +
                             regionStep(regionUsed<ShmKeyList>(SCFG_MAX_SHMKEY)) +
                             regionStep(regionUsed<SemKeyList>(SCFG_MAX_SEMKEY)) +
                             regionStep(regionUsed<SubsysInfoList>(SCFG_MAX_SUBSYS)) +
                             regionStep(regionUsed<BlkInfoList>(SCFG_MAX_BLOCK)) +
                             regionStep(regionUsed<BFPList>(SCFG_MAX_BFP)) +
                             regionStep(regionUsed<BIIList>(SCFG_MAX_BII)) +
                             regionStep(regionUsed<VClusInfoList>(SCFG_MAX_VCLUST)) +
                             regionStep(regionUsed<VClusIPList>(SCFG_MAX_VCLUST_IP)) +
                             regionStep(regionUsed<LinkSetList>(SCFG_MAX_LINKSET)) +
                             regionStep(regionUsed<SysParamShmHash>(SCFG_MAX_SYSPARAM)) +
                             regionStep(regionUsed<VServInfoList>(SCFG_MAX_VSERV)) +
                             regionStep(regionUsed<BlkStsList>(SCFG_MAX_BLK_INST));

// Readers compare this total with the one stored in the segment, so a changed record or capacity
// must not slip in unnoticed. The build stops here until the number is changed on purpose.
static_assert(kDataSize == 0x9F3000, "data size of the layout");
// The segment is created and attached with CFG_SHM_SIZE bytes; a larger layout would put the last
// tables beyond its end.
static_assert(kDataSize <= CFG_SHM_SIZE, "the layout fits the segment");
// The total alone is rounded per region and could hide small changes, so three regions are also
// pinned to the byte.
static_assert(regionUsed<HostInfoList>(SCFG_MAX_HOST) == 2147496 &&
                  regionUsed<BlkStsList>(SCFG_MAX_BLK_INST) == 5669032 &&
                  regionUsed<VClusIPList>(SCFG_MAX_VCLUST_IP) == 1278120,
              "region sizes");

// Copied into sDefBFP by the constructor and again by each successful opening, so changes to that
// copy do not outlive a reopening.
const BFProc kDefBFP = {
    0, {0, 0, 0}, BFP_SWITCH_OVER, BFP_SYSTEM_DOWN, BFP_SYSTEM_RESTART, BFP_SYSTEM_DOWN};

// Carves one table region at cur: initialises the table in the creating modes, binds it as it
// is otherwise, and moves cur to the next region.
template <class Tbl>
bool placeTable(char *&cur, Tbl *&table, uint32_t cap, bool init, key_t key) {
  // The same formula feeds kDataSize, which is why the walk over the regions must end exactly
  // kDataSize bytes after the base.
  size_t used = regionUsed<Tbl>(cap);
  CLOG(DEB2, "[DUMP][%s]PTR: %p SIZE: 0x%08x", "mBuildCfgShm", static_cast<void *>(cur),
       static_cast<unsigned>(used));
  table = reinterpret_cast<Tbl *>(cur);
  // Only the creating modes write here. A reader takes over the table as found, and mCheckHeads
  // examines it later. On failure cur is not moved.
  if (init && table->mInit(used, cap, static_cast<uint32_t>(key), nullptr) != uTrue) {
    CLOG(CRIT, "[ERR][%s]fail to init shm array!!", "mBuildCfgShm");
    return false;
  }
  cur = plsmGetNextShmPage(cur, used);
  return true;
}

// A table head bound in reader mode must be the one this build lays out: another process
// wrote it, and every slot access follows its offsets.
template <class Tbl>
bool headIsLayout(Tbl *t, uint32_t cap, char *why, size_t whyLen) {
  // The expected offsets follow from the capacity alone: with 4 slots the records start 32 bytes
  // after the offset array.
  const int64_t arrayOff = static_cast<int64_t>(sizeof(GenShmArrayHead));
  const int64_t objOff = arrayOff + 8 * static_cast<int64_t>(cap);
  const int64_t stride = static_cast<int64_t>(align8(sizeof(typename Tbl::Ele)));
  // Compares the payload mObj, not the whole element around it. declval appears only inside
  // sizeof, so no element is ever constructed.
  if (t->mSizeOfGenBase != sizeof(std::declval<typename Tbl::Ele &>().mObj)) {
    snprintf(why, whyLen, "record size(%u)", t->mSizeOfGenBase);
    return false;
  }
  // Must be equal, not merely small enough, since the start of the records depends on the
  // capacity.
  if (t->mMaxEleNum != cap) {
    snprintf(why, whyLen, "element count(%u)", t->mMaxEleNum);
    return false;
  }
  if (t->mArrayOffset != arrayOff || t->mObjOffset != objOff) {
    snprintf(why, whyLen, "array offset(%ld) object offset(%ld)",
             static_cast<long>(t->mArrayOffset), static_cast<long>(t->mObjOffset));
    return false;
  }
  // Accepts only a table whose mutex is marked valid and whose semaphore is not.
  if (t->mMutex.mIsValid != uTrue || t->mSem.mIsValid != uFalse) {
    snprintf(why, whyLen, "lock(%d/%d)", static_cast<int>(t->mMutex.mIsValid),
             static_cast<int>(t->mSem.mIsValid));
    return false;
  }
  const char *offs = reinterpret_cast<const char *>(t) + arrayOff;
  // Checks the offset of every slot, used or not. With a stride of 24, slot 2 must hold objOff +
  // 48; one wrong entry would send an access outside its record.
  for (uint32_t k = 0; k < cap; k++) {
    int64_t off;
    // Copies the bytes rather than reading through a cast pointer, so neither alignment nor
    // aliasing matters.
    memcpy(&off, offs + 8 * static_cast<size_t>(k), sizeof(off));
    if (off != objOff + static_cast<int64_t>(k) * stride) {
      snprintf(why, whyLen, "element(%u) offset(%ld)", k, static_cast<long>(off));
      return false;
    }
  }
  return true;
}

}  // namespace

// Turns the start of a region and its used bytes into the start of the next region. A null base
// yields null instead of a small bogus address.
char *plsmGetNextShmPage(char *base, size_t used) {
  if (base == nullptr) {
    CLOG(CRIT, "[ERR][%s]basePtr is null!!!", "plsmGetNextShmPage");
    return nullptr;
  }
  return base + regionStep(used);
}

// CFGDA_UNKOWN_MODE is the closed state, which mOpenSHM and the destructor test, so it has to be
// set before either can run.
CfgSHMMng::CfgSHMMng() {
  sShmID = 0;
  sIsShmOpen = uFalse;
  sShmMode = CFGDA_UNKOWN_MODE;
  mShmKey = CFG_SHM_KEY;
  sDefBFP = kDefBFP;
  mClearBinding();
}

CfgSHMMng::~CfgSHMMng() {
  // The mode test keeps a manager that is already closed from reaching the error branch of
  // mCloseSHM. In the two creating modes, destruction also deletes the segment.
  if (sShmMode != CFGDA_UNKOWN_MODE) mCloseSHM();
}

// Null pointers here make mHead return null for a closed manager rather than an address in a
// detached segment.
void CfgSHMMng::mClearBinding() {
  sBSPtr = nullptr;
  sLibInfo = nullptr;
  mPlsmInfo = nullptr;
  mBIList = nullptr;
  mBIIList = nullptr;
  mBFPList = nullptr;
  mSIList = nullptr;
  mHIList = nullptr;
  mVCList = nullptr;
  mVSList = nullptr;
  mShmKeyList = nullptr;
  mSemKeyList = nullptr;
  mBSList = nullptr;
  mVCIPList = nullptr;
  mLSList = nullptr;
  mSPList = nullptr;
}

// The size is fixed at compile time and needs no open segment; only a null pointer makes the call
// fail.
Boolean CfgSHMMng::mCalcCfgSize(size_t *size) {
  if (size == nullptr) {
    CLOG(CRIT, "[ERR][%s]PTR IS NULL!! (ptr addr: %p)", __func__, static_cast<void *>(&size));
    return uFalse;
  }
  *size = kDataSize;
  CLOG(CRIT, "[SETUP][%s]SHM CALC SIZE: 0x%08x", __func__, static_cast<unsigned>(kDataSize));
  return uTrue;
}

// Binds every pointer to its region of the attached segment. The mode, the key and the attachment
// must already be set. After a failure some pointers may be bound, so mOpenSHM closes the manager,
// which clears them all.
Boolean CfgSHMMng::mBuildCfgShm(char *base) {
  if (sShmMode == CFGDA_UNKOWN_MODE) {
    CLOG(CRIT, "[ERR][%s]NOT SUPPORTED MODE (%d)", __func__, static_cast<int>(sShmMode));
    return uFalse;
  }
  CLOG(CRIT, "[SETUP][%s]SCFG SHM START ADDR: %p", __func__, static_cast<void *>(base));
  CLOG(CRIT, "[SETUP][%s]TOTAL ALLOCATED SHM SIZE: 0x%08x", __func__,
       static_cast<unsigned>(CFG_SHM_SIZE));
  sLibInfo = reinterpret_cast<LibInfo *>(base);
  // A reader prints this before the segment has been checked, so strnlen limits the text in case
  // it has no terminator.
  CLOG(DEB2, "[DUMP][%s]PLSM LIB VER: %.*s SIZE: 0x%08x", __func__,
       static_cast<int>(strnlen(sLibInfo->mVersionStr, SCFG_NAME_LEN)), sLibInfo->mVersionStr,
       sLibInfo->mRSize);
  mPlsmInfo = reinterpret_cast<PlsmInfo *>(plsmGetNextShmPage(base, sizeof(LibInfo)));
  char *cur = plsmGetNextShmPage(reinterpret_cast<char *>(mPlsmInfo), sizeof(PlsmInfo));
  // Only the modes that create the segment may initialise tables; doing so in CFGDA_APP_MODE would
  // wipe what the owner has stored.
  bool init = sShmMode == CFGDA_PLSM_MODE || sShmMode == CFGDA_TOOL_MODE;
  key_t k = mShmKey;
  // The order of the calls decides the address of each table, so it must be the same in every
  // process that uses the segment. The chain stops at the first failure.
  if (!placeTable(cur, mHIList, SCFG_MAX_HOST, init, k) ||
      !placeTable(cur, mShmKeyList, SCFG_MAX_SHMKEY, init, k) ||
      !placeTable(cur, mSemKeyList, SCFG_MAX_SEMKEY, init, k) ||
      !placeTable(cur, mSIList, SCFG_MAX_SUBSYS, init, k) ||
      !placeTable(cur, mBIList, SCFG_MAX_BLOCK, init, k) ||
      !placeTable(cur, mBFPList, SCFG_MAX_BFP, init, k) ||
      !placeTable(cur, mBIIList, SCFG_MAX_BII, init, k) ||
      !placeTable(cur, mVCList, SCFG_MAX_VCLUST, init, k) ||
      !placeTable(cur, mVCIPList, SCFG_MAX_VCLUST_IP, init, k) ||
      !placeTable(cur, mLSList, SCFG_MAX_LINKSET, init, k) ||
      !placeTable(cur, mSPList, SCFG_MAX_SYSPARAM, init, k) ||
      !placeTable(cur, mVSList, SCFG_MAX_VSERV, init, k) ||
      !placeTable(cur, mBSList, SCFG_MAX_BLK_INST, init, k)) {
    return uFalse;
  }
  size_t calc = 0;
  if (mCalcCfgSize(&calc) != uTrue) {
    CLOG(CRIT, "[ERR][%s]fail mCalcCfgSize", __func__);
    return uFalse;
  }
  // The walk and the compile-time sum list the tables separately. This comparison catches a table
  // added to only one of them, but not two tables swapped.
  size_t usedLen = static_cast<size_t>(cur - base);
  if (usedLen != calc) {
    ULOG(APP, CRIT, "<%s> : UsedLen(%u) != CalcLen(%u)", __func__, static_cast<unsigned>(usedLen),
         static_cast<unsigned>(calc));
    return uFalse;
  }
  return uTrue;
}

// Stamps the segment with this build's version, data size and build time, the values a reader
// later compares in mIsRightScfgLib. sLibInfo must already be bound.
Boolean CfgSHMMng::mSetLibInfo() {
  size_t size = 0;
  mCalcCfgSize(&size);
  sLibInfo->mVersion = CFG_LIB_VERSION;
  snprintf(sLibInfo->mVersionStr, sizeof(sLibInfo->mVersionStr), "%s", CFG_LIB_VERSION_STR);
  sLibInfo->mRSize = static_cast<uint32_t>(size);
  snprintf(sLibInfo->mCrtTimeStr, sizeof(sLibInfo->mCrtTimeStr), "%s", kCrtTime);
  CLOG(CRIT, "[SETUP][%s]SCFG LIB VERSION: %s", __func__, sLibInfo->mVersionStr);
  CLOG(CRIT, "[SETUP][%s]SCFG LIB DATA SIZE: 0x%08x", __func__, sLibInfo->mRSize);
  CLOG(CRIT, "[SETUP][%s]SCFG LIB CREATED DATE: %s", __func__, sLibInfo->mCrtTimeStr);
  return uTrue;
}

// Decides by data size alone. A different version or build time is logged, but does not refuse the
// segment.
Boolean CfgSHMMng::mIsRightScfgLib() {
  size_t own = 0;
  mCalcCfgSize(&own);
  // Works on a local copy, so the values compared and logged cannot change midway if another
  // process writes. scfgBound is applied before the strings are printed with %s.
  LibInfo seg;
  memcpy(&seg, sLibInfo, sizeof(seg));
  scfgBound(&seg);
  if (seg.mRSize != own) {
    CLOG(CRIT, "[ERR][%s][DIFF DATA SIZE][PLSM SCFG DATA SIZE: 0x%08x][APP SCFG DATA SIZE: 0x%08x]",
         __func__, seg.mRSize, static_cast<unsigned>(own));
    CLOG(CRIT, "[ERR][%s][PLSM SCFG VERSION: %s][APP SCFG VERSION: %s]", __func__, seg.mVersionStr,
         CFG_LIB_VERSION_STR);
    CLOG(CRIT, "[ERR][%s][PLSM SCFG CREATE TIME: %s][APP SCFG CREATE TIME: %s]", __func__,
         seg.mCrtTimeStr, kCrtTime);
    return uFalse;
  }
  CLOG(CRIT, "[SETUP][%s][SCFG LIB VERIOSN OK]", __func__);
  CLOG(CRIT, "[SETUP][%s][PLSM SCFG VERSION: %s][APP SCFG VERSION: %s]", __func__, seg.mVersionStr,
       CFG_LIB_VERSION_STR);
  CLOG(CRIT, "[SETUP][%s][PLSM SCFG CREATE TIME: %s][APP SCFG CREATE TIME: %s]", __func__,
       seg.mCrtTimeStr, kCrtTime);
  // Reached only with equal sizes, so a different version merely earns a warning and the result
  // stays uTrue.
  if (seg.mVersion != CFG_LIB_VERSION) {
    CLOG(CRIT, "[SETUP][%s][WARN][DIFF VERISON][PLSM VERSION: %s][SCFG VERSION: %s]", __func__,
         seg.mVersionStr, CFG_LIB_VERSION_STR);
    CLOG(CRIT, "[SETUP][%s][PLSM SCFG CREATE TIME: %s][APP SCFG CREATE TIME: %s]", __func__,
         seg.mCrtTimeStr, kCrtTime);
  }
  return uTrue;
}

// Compares each bound table head with this build's layout. mOpenSHM runs it only in
// CFGDA_APP_MODE, where the heads were written by another process.
Boolean CfgSHMMng::mCheckHeads() {
  char why[128] = "";
  CFGSHM_DATA_TYPE bad = CFGSHM_UNKOWN_TYPE;
  auto check = [&](auto *t, uint32_t cap, CFGSHM_DATA_TYPE type) {
    // After the first mismatch the remaining tables are skipped, so why and bad keep describing
    // the same table.
    if (bad != CFGSHM_UNKOWN_TYPE || headIsLayout(t, cap, why, sizeof(why))) return;
    bad = type;
  };
  check(mHIList, SCFG_MAX_HOST, CFGSHM_HOST_INFO);
  check(mShmKeyList, SCFG_MAX_SHMKEY, CFGSHM_SHMKEY_INFO);
  check(mSemKeyList, SCFG_MAX_SEMKEY, CFGSHM_SEMKEY_INFO);
  check(mSIList, SCFG_MAX_SUBSYS, CFGSHM_SUB_INFO);
  check(mBIList, SCFG_MAX_BLOCK, CFGSHM_BLK_INFO);
  check(mBFPList, SCFG_MAX_BFP, CFGSHM_BFP);
  check(mBIIList, SCFG_MAX_BII, CFGSHM_BII);
  check(mVCList, SCFG_MAX_VCLUST, CFGSHM_VCLUST_INFO);
  check(mVCIPList, SCFG_MAX_VCLUST_IP, CFGSHM_VCLUTIP);
  check(mLSList, SCFG_MAX_LINKSET, CFGSHM_LINKSET);
  check(mSPList, SCFG_MAX_SYSPARAM, CFGSHM_SYSPARAM);
  check(mVSList, SCFG_MAX_VSERV, CFGSHM_VSERV_INFO);
  check(mBSList, SCFG_MAX_BLK_INST, CFGSHM_BLK_STS);
  if (bad != CFGSHM_UNKOWN_TYPE) {
    CLOG(CRIT, "[ERR][%s]table head of type %d is not this layout: %s", "mOpenSHM",
         static_cast<int>(bad), why);
    return uFalse;
  }
  return uTrue;
}

// Takes the manager from closed to open: create if the mode asks for it, attach, bind the layout,
// then stamp or check it. Failures after the mode is set return the manager to the closed state.
Boolean CfgSHMMng::mOpenSHM(CFGDA_ACCESS_MODE mode) {
  if (mode <= CFGDA_UNKOWN_MODE || mode >= CFGDA_MODE_MAX) {
    CLOG(CRIT, "[ERR][%s]invailed scfg access mode (%d)", __func__, static_cast<int>(mode));
    return uFalse;
  }
  // An open manager reports success and keeps its first mode, even when another mode is asked for;
  // changing modes takes a close first.
  if (sShmMode != CFGDA_UNKOWN_MODE) {
    ULOG(APP, MIN, "mOpenSHM : already opened shared memory(%p) mode(%u)",
         static_cast<void *>(this), static_cast<unsigned>(sShmMode));
    return uTrue;
  }
  CLOG(CRIT, "[SETUP][%s]START OPEN SHM WITH MODE %d", __func__, static_cast<int>(mode));
  // Set this early because mBuildCfgShm and mCloseSHM both choose their behaviour by it.
  sShmMode = mode;
  int created = -1;
  // The tool mode has its own key, so its clearing and deleting do not touch the segment under
  // CFG_SHM_KEY.
  key_t key = mode == CFGDA_TOOL_MODE ? CFG_SHM_TOOL_KEY : CFG_SHM_KEY;
  if (mode == CFGDA_PLSM_MODE || mode == CFGDA_TOOL_MODE) {
    created = uShmCreate(key, CFG_SHM_SIZE);
    sShmID = created;
    if (created < 0) {
      CLOG(CRIT, "[ERR][%s]cfg uShmCreate() fail\n", __func__);
      // Only CFGDA_PLSM_MODE gives up here. The tool mode goes on and tries to attach to a segment
      // under its key.
      if (mode == CFGDA_PLSM_MODE) {
        // Nothing is attached or bound yet, so resetting the state by hand is enough and mCloseSHM
        // is not needed.
        sShmMode = CFGDA_UNKOWN_MODE;
        sIsShmOpen = uFalse;
        sShmID = 0;
        return uFalse;
      }
    } else if (mode == CFGDA_PLSM_MODE) {
      CLOG(CRIT, "[SETUP][%s]OK CFGDA_PLSM_MODE SHM CREATRE: id (%d)", __func__, created);
    } else {
      CLOG(CRIT, "[SETUP][%s]OK CFGDA_TOOL_MODE SHM CREATRE: id (%d)", __func__, created);
    }
  }
  mShmKey = key;
  void *addr = nullptr;
  // Overwrites sShmID, which is why created keeps the id of a new segment for the failure path.
  sShmID = uShmAttach(key, CFG_SHM_SIZE, &addr);
  if (sShmID < 0) {
    CLOG(CRIT, "[ERR][%s]fail uShmAttach() \n", __func__);
    // A segment created by this opening goes with it.
    if (created >= 0) uShmDelete(created);
    // With a negative sShmID and no base pointer, this neither deletes nor detaches; it only
    // resets the mode, the id and the bindings.
    mCloseSHM();
    return uFalse;
  }
  // Clears what an earlier use may have left, before the tables are initialised. A reader must
  // skip this, or it would erase the live data.
  if (mode != CFGDA_APP_MODE) memset(addr, 0, CFG_SHM_SIZE);
  sBSPtr = static_cast<char *>(addr);
  if (mBuildCfgShm(sBSPtr) != uTrue) {
    CLOG(CRIT, "[ERR][%s]FAIL BUILD SHM MEMORY !!!!", __func__);
    mCloseSHM();
    return uFalse;
  }
  CLOG(CRIT, "[SETUP][%s]OK BUILD SHM LAYOUT", __func__);
  // The stamp comes after the tables are built. A reader attaching in between finds a size of 0
  // and is refused by mIsRightScfgLib.
  if (mode == CFGDA_PLSM_MODE) {
    mSetLibInfo();
  } else if (mode == CFGDA_APP_MODE) {
    if (mIsRightScfgLib() != uTrue) {
      CLOG(CRIT, "[ERR][%s]This Scfg Lib is not supported version(%s) by the running PLSM!!!!",
           __func__, CFG_LIB_VERSION_STR);
      mCloseSHM();
      return uFalse;
    }
    // Comes after the size check and before the open flag, so the queries never run on a reader's
    // table that failed it.
    if (mCheckHeads() != uTrue) {
      CLOG(CRIT, "[ERR][%s]FAIL BUILD SHM MEMORY !!!!", __func__);
      mCloseSHM();
      return uFalse;
    }
  }
  CLOG(CRIT, "[SETUP][%s]Success Open Cfg Shm Manager", __func__);
  sDefBFP = kDefBFP;
  // Set last, because mGetLibInfo and mBoundHead take this flag as proof that the pointers are
  // bound.
  sIsShmOpen = uTrue;
  return uTrue;
}

// Ends the use of the segment and returns to the closed state. A failed delete or detach changes
// the result only; the state is reset regardless, so the call cannot be repeated to retry.
Boolean CfgSHMMng::mCloseSHM() {
  Boolean rtn = uTrue;
  switch (sShmMode) {
    case CFGDA_PLSM_MODE:
    case CFGDA_TOOL_MODE:
      // The id is negative when attaching failed, and there is nothing to delete under it.
      if (sShmID >= 0 && uShmDelete(sShmID) != 0) {
        CLOG(CRIT, "[ERR][%s]cfg uShmDelete() fail\n", __func__);
        rtn = uFalse;
      }
      CLOG(CRIT, "[SETUP][%s]DELETE SHM MEMORY !!!!!!!!!!!!!!", __func__);
      // The binding goes below, so the attachment could never be used again.
      if (sBSPtr != nullptr) uShmClose(sBSPtr);
      break;
    case CFGDA_APP_MODE:
      // In CFGDA_APP_MODE the segment belongs to another process, so it is detached but not
      // deleted.
      if (sShmID >= 0 && uShmClose(sBSPtr) != 0) {
        CLOG(CRIT, "cfg uShmClose() fail\n");
        rtn = uFalse;
      }
      CLOG(CRIT, "[SETUP][%s]CLOSE SHM MEMORY !!!!!!!!!!!!!!", __func__);
      break;
    default:
      // Reached when the manager is not open, so closing twice returns uFalse the second time.
      CLOG(CRIT, "[ERR][%s]invailed scfg access mode (%d)", __func__, static_cast<int>(sShmMode));
      rtn = uFalse;
      break;
  }
  sShmMode = CFGDA_UNKOWN_MODE;
  sIsShmOpen = uFalse;
  sShmID = 0;
  // Nothing may follow the pointers of a segment this manager no longer holds.
  mClearBinding();
  return rtn;
}

// Hands out a copy, so the caller holds no pointer into the segment and may keep the values after
// a close.
Boolean CfgSHMMng::mGetLibInfo(LibInfo *info) {
  if (sIsShmOpen != uTrue) {
    CLOG(MIN, "[%s]cfg manager is not inited!!!", __func__);
    return uFalse;
  }
  if (info == nullptr) {
    CLOG(CRIT, "[ERR][%s]PTR IS NULL!! (ptr addr: %p)", __func__, static_cast<void *>(&info));
    return uFalse;
  }
  memcpy(info, sLibInfo, sizeof(LibInfo));
  scfgBound(info);
  CLOG(DEB2, "[DUMP][%s]LIB VER: %s, DATA SIZE: 0x%08X (%d)", __func__, info->mVersionStr,
       info->mRSize, static_cast<int>(info->mRSize));
  CLOG(DEB2, "[DUMP][%s]LIB CREATED TIME: %s", __func__, info->mCrtTimeStr);
  return uTrue;
}

// Maps a type to the head of its table. Null means an unknown type or, on a closed manager, a
// cleared binding.
GenShmArrayHead *CfgSHMMng::mHead(CFGSHM_DATA_TYPE type) {
  switch (type) {
    case CFGSHM_BLK_INFO:
      return mBIList;
    case CFGSHM_BII:
      return mBIIList;
    case CFGSHM_BFP:
      return mBFPList;
    case CFGSHM_SUB_INFO:
      return mSIList;
    case CFGSHM_HOST_INFO:
      return mHIList;
    case CFGSHM_SHMKEY_INFO:
      return mShmKeyList;
    case CFGSHM_SEMKEY_INFO:
      return mSemKeyList;
    case CFGSHM_VCLUST_INFO:
      return mVCList;
    case CFGSHM_VSERV_INFO:
      return mVSList;
    case CFGSHM_VCLUTIP:
      return mVCIPList;
    case CFGSHM_LINKSET:
      return mLSList;
    case CFGSHM_SYSPARAM:
      return mSPList;
    case CFGSHM_BLK_STS:
      return mBSList;
    default:
      return nullptr;
  }
}

// Common entry check of the two size queries. It tests out for null but does not write it, and fn
// puts the calling query's name in the log.
GenShmArrayHead *CfgSHMMng::mBoundHead(CFGSHM_DATA_TYPE type, const uint32_t *out, const char *fn) {
  if (sIsShmOpen != uTrue) {
    CLOG(MIN, "[%s]cfg manager is not inited!!!", fn);
    return nullptr;
  }
  if (out == nullptr) {
    CLOG(CRIT, "[ERR][%s]PTR IS NULL!! (ptr addr: %p)", fn, static_cast<const void *>(&out));
    return nullptr;
  }
  GenShmArrayHead *h = mHead(type);
  if (h == nullptr) CLOG(WARN, "[WARN][%s]UNKOWN DATA TYPE: %d", fn, static_cast<int>(type));
  return h;
}

// Gives the highest element id in use as the head records it, cut to the capacity: 120 in a table
// of 100 is returned as 100. On failure out is left untouched.
Boolean CfgSHMMng::mGetMaxEleID(CFGSHM_DATA_TYPE type, uint32_t *out) {
  GenShmArrayHead *h = mBoundHead(type, out, __func__);
  if (h == nullptr) return uFalse;
  // The loader writes the bound; no walk goes past the table.
  *out = h->mMaxEleId < h->mMaxEleNum ? h->mMaxEleId : h->mMaxEleNum;
  CLOG(DEB2, "[DUMP][%s]TYPE: %d, maxEleID: %d", __func__, static_cast<int>(type),
       static_cast<int>(*out));
  return uTrue;
}

// Like mGetMaxEleID, but for the held count, with the same cut to the capacity.
Boolean CfgSHMMng::mGetMaxHoldNum(CFGSHM_DATA_TYPE type, uint32_t *out) {
  GenShmArrayHead *h = mBoundHead(type, out, __func__);
  if (h == nullptr) return uFalse;
  *out = h->mHoldNum < h->mMaxEleNum ? h->mHoldNum : h->mMaxEleNum;
  CLOG(DEB2, "[DUMP][%s]TYPE: %d, holdNum: %d", __func__, static_cast<int>(type),
       static_cast<int>(*out));
  return uTrue;
}
