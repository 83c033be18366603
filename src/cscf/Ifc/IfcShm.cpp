/*
 * Keeps the shared-memory store behind the iFC evaluation: a hash table of PUID records, a hash
 * table of iFCs and a change log, laid out one after the other in a single segment. FnShmInit has
 * to succeed first; it determines clusters, capacities and offsets and attaches the segment, whose
 * creator lays out the tables while other processes wait for them. After that, the read functions
 * hand out pointers into the segment or copies of fields, and the writers change a table and can
 * then note the change in the log. The tables are divided by cluster id, and the globals below
 * hold this process's view.
 */
#include "cscf/Ifc/IfcShm.h"

#include <strings.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Gss/GssApi.h"
#include "platform/Ha/Ha.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"

// Created by prepare on the first start and reused by later ones; the three table objects below
// point into its segment.
UShmHandler *mShmHandler = nullptr;
uint32_t gIfcShmKey = 0;
// Objects of this process that describe tables in the segment. They are null until openSegment has
// run, so the functions below test them before use.
PUIDdataHASH *pPUIDShm = nullptr;
IFCdataHASH *pIFCShm = nullptr;
CHGdataUID *pCHGShm = nullptr;
// Working value from which tableIds builds the three ids in turn; afterwards its sequence field
// still holds the last one, 2.
IfcTableId TblId = {0, 0, 0};
// Ids with the sequence numbers 0, 1 and 2, in this order. The creator and the attaching processes
// have to arrive at the same numbers, because the wait for a table compares them.
int32_t puidTblId = 0, ifcTblId = 0, chgTblId = 0;
// Capacities that go into the size calculation and again into the layout of the tables; both uses
// must see the same values.
int32_t mMaxPUID = 0, mMaxIFC = 0, mMaxCHG = 0;
uint32_t shmPuIdSize = 0, shmIfcSize = 0, shmChgSize = 0, totalShmSize = 0;
// The PUID table begins at offset 0 and needs no variable of its own.
uint32_t mIfcShmOffSet = 0, mChgShmOffSet = 0;
// Set by findCommonCluster; stays 0 as long as no PLSM cluster has its active server on this host.
uint32_t mComVCID = 0;
// Decides whether writeChange records anything: switched on by the creator form of FnShmInit and
// off by the reader form.
Boolean bChgUSeFlag = uFalse;
// The counts bound the lists: entries at or behind the count carry no valid id.
uint32_t IfcVeveVcCnt = 0, IfcVeveVcList[IFC_MAX_VC_LIST];
uint32_t IfcPlsmVcCnt = 0, IfcPlsmVcList[IFC_MAX_VC_LIST];

// Computes the three table sizes and refuses a total of 4 GiB or more, because prepare keeps sizes
// and offsets in 32 bits. out is filled on refusal too, so that the total can be logged; after a
// negative capacity it holds zeros.
Boolean ifcShmCalcSizes(uint32_t veveCnt, uint32_t plsmCnt, int32_t maxPuid, int32_t maxIfc,
                        int32_t maxChg, IfcShmSizes *out) {
  IfcShmSizes s = {0, 0, 0, 0};
  bool ok = maxPuid >= 0 && maxIfc >= 0 && maxChg >= 0;
  if (ok) {
    // The hash tables are sized in buckets, a quarter of the capacity rounded down, so a capacity
    // of 10 asks for 2. FnInitPUIDShm and FnInitIFCShm pass the same quarter and the same entries
    // per bucket to mInit; a change here has to be made there as well.
    s.mPuid = PUIDdataHASH::mGetRequiredSize(
        veveCnt, IFC_PUID_KEY_LEN, static_cast<uint32_t>(maxPuid / 4), IFC_HASH_ENT_PER_BUCKET);
    s.mIfc = IFCdataHASH::mGetRequiredSize(
        plsmCnt, IFC_IFC_KEY_LEN, static_cast<uint32_t>(maxIfc / 4), IFC_HASH_ENT_PER_BUCKET);
    s.mChg = CHGdataUID::mGetRequiredSize(plsmCnt, static_cast<uint32_t>(maxChg));
    s.mTotal = s.mPuid + s.mIfc + s.mChg;
    ok = s.mTotal < (1ull << 32);
  }
  if (out != nullptr) *out = s;
  return ok ? uTrue : uFalse;
}

// Packs block id, group -1 and sequence into an IfcTableId and reads its bytes as one number, in
// the same way as tableIds. The id of a table can thus be computed without opening the store.
int32_t ifcShmTableId(uint8_t blkId, int16_t seq) {
  IfcTableId t;
  t.mBlkId = static_cast<int8_t>(blkId);
  t.mGroupId = -1;
  t.mSeq = seq;
  int32_t id;
  // A byte copy, since reading the struct through an integer pointer would break the aliasing
  // rules of the language. It relies on the struct being as large as the id.
  memcpy(&id, &t, sizeof(id));
  return id;
}

// Drops the objects and clears the globals so that FnShmInit can start afresh. The table objects
// go before the handler because they hold addresses in its segment. The cluster lists keep their
// old ids, which the zeroed counts put out of reach.
void ifcShmResetForTest() {
  delete pPUIDShm;
  delete pIFCShm;
  delete pCHGShm;
  pPUIDShm = nullptr;
  pIFCShm = nullptr;
  pCHGShm = nullptr;
  delete mShmHandler;
  mShmHandler = nullptr;
  gIfcShmKey = 0;
  TblId = {0, 0, 0};
  puidTblId = ifcTblId = chgTblId = 0;
  mMaxPUID = mMaxIFC = mMaxCHG = 0;
  shmPuIdSize = shmIfcSize = shmChgSize = totalShmSize = 0;
  mIfcShmOffSet = mChgShmOffSet = 0;
  mComVCID = 0;
  bChgUSeFlag = uFalse;
  IfcVeveVcCnt = IfcPlsmVcCnt = 0;
}

namespace {

// Read from the configuration by prepare before the cluster queries, which ask for the clusters of
// this host and compare hosts with it.
xHostID sMyHostId = 0;

// For the %x of the log lines, which takes an unsigned: a 64-bit address is cut to its low 32
// bits, and a null pointer shows as 0.
unsigned hexOf(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A capacity parameter as a decimal integer (leading blanks and a sign allowed); false when
// the parameter is absent or its text does not fit the 64-byte buffer.
bool readParam(const char *name, long long *value) {
  char buf[64];
  memset(buf, 0, sizeof(buf));
  if (scfgGetSysParamValue(name, buf, sizeof(buf)) != scfgRtnSucc) return false;
  buf[sizeof(buf) - 1] = '\0';
  *value = strtoll(buf, nullptr, 10);  // saturates instead of overflowing
  // A text that does not begin with a number gives 0 and still counts as present, so the caller
  // then works with 0 and not with its default.
  return true;
}

// The ids of the clusters of blk on this host; the HA client's array is reused by its next call.
HaRtn blockClusters(const char *blk, uint32_t *cnt, uint32_t *list) {
  HaVClust *vc = nullptr;
  unsigned n = 0;
  HaRtn r = haGetVClustByHostBlk(sMyHostId, blk, &vc, &n);
  // On failure cnt and list keep their previous content.
  if (r != haRtn_SUCCESS) return r;
  // Bounds the copy to the room of the list; the count handed back is the bounded one, so it
  // matches the ids copied.
  if (n > IFC_MAX_VC_LIST) n = IFC_MAX_VC_LIST;
  for (unsigned i = 0; i < n; ++i) list[i] = vc[i].mID;
  *cnt = n;
  return haRtn_SUCCESS;
}

// The first PLSM cluster whose active server runs on this host becomes the common cluster.
void findCommonCluster(bool creator) {
  // The creator flag changes nothing but the wording of the log lines. A cluster whose active
  // server or host cannot be determined is skipped, and if no cluster fits, mComVCID keeps the
  // value it had.
  for (uint32_t i = 0; i < IfcPlsmVcCnt; ++i) {
    uint32_t c = IfcPlsmVcList[i];
    xVServerID vs = 0;
    if (haGetActVServer(static_cast<xVClustID>(c), &vs) != haRtn_SUCCESS) {
      if (creator) {
        ULOG(APP, DEB3, "VC ID %d Get VS FAIL", static_cast<int>(c));
      } else {
        ULOG(APP, DEB3, "VC %d Get VS FAIL", static_cast<int>(c));
      }
      continue;
    }
    xHostID h = 0;
    if (haGetHostID(vs, &h) != haRtn_SUCCESS) {
      if (creator) {
        ULOG(APP, DEB3, "VS ID %d Get HOST ID FAIL", vs);
      } else {
        ULOG(APP, DEB3, "VS %d Get HOST FAIL", vs);
      }
      continue;
    }
    if (creator) {
      ULOG(APP, DEB3, "VS[%d]=%d, HOSTID %d, IfcMyHostId=%d", static_cast<int>(i), vs, h,
           sMyHostId);
    } else {
      ULOG(APP, DEB3, "VS %d HOST ID %d", vs, h);
    }
    if (h == sMyHostId) {
      ULOG(APP, DEB3, "MY HOST ID %d COM HOST ID %d", sMyHostId, h);
      mComVCID = c;
      ULOG(APP, DEB3, "Get Common VCID %X", mComVCID);
      return;
    }
    if (!creator) ULOG(APP, DEB3, "VS %d HOST ID %d %d DIFFERENT", vs, sMyHostId, h);
  }
}

// Capacities from their parameters. A value that would give a negative capacity (or one past
// 32 bits) is refused: the sizes would wrap.
bool readCapacities() {
  long long v = 0;
  // Stays 0 when the binding parameter is absent, so the log line below then shows the default
  // capacity beside a 0.
  long long shown = 0;
  if (readParam(SCFG_PARAM("CSCF_BINDING_NUM").mName, &v)) {
    long long cap = -1;
    // Three entries for each binding in one cluster's share. The division comes first and rounds
    // down: 100000 bindings over 4 clusters give 75000, and 10 over 4 give 6. The divisor is not
    // zero, because prepare gives up on an empty cluster list before it calls this function.
    if (v >= 0 && v <= static_cast<long long>(UINT32_MAX)) cap = 3 * (v / IfcVeveVcCnt);
    // A parameter outside the range tested above left cap at -1 and is refused here too. With one
    // cluster the highest value accepted is 715827882, which gives 2147483646, just below the
    // limit.
    if (cap < 0 || cap > INT32_MAX) {
      ULOG(APP, MAJ, "ERROR Invalid Capacity %s(%lld)", "CSCF_BINDING_NUM", v);
      return false;
    }
    mMaxPUID = static_cast<int32_t>(cap);
    shown = v;
  } else {
    // A missing parameter does not stop the start, as the default takes its place; a value out of
    // range does.
    ULOG(APP, MIN, "ERROR GET MAX SUBS CSCF_BINDING_NUM");
    mMaxPUID = IFC_DEF_MAX_PUID;
  }
  ULOG(APP, CRIT, "GET MAX BINDING NUM %d/%d", mMaxPUID, static_cast<int>(shown));

  // Ties a parameter to its message, its default and its target, so that one loop handles both.
  // These capacities are taken as they are, without dividing them by the number of clusters.
  struct {
    const char *name;
    const char *absent;
    int32_t def;
    int32_t *cap;
  } rest[] = {{SCFG_PARAM("CSCF_IFC_NUM").mName, "ERROR GET MAX IFC CSCF_IFC_NUM", IFC_DEF_MAX_IFC,
               &mMaxIFC},
              {SCFG_PARAM("CSCF_IFCCHG_NUM").mName, "ERROR GET MAX CHG CSCF_IFCCHG_NUM",
               IFC_DEF_MAX_CHG, &mMaxCHG}};
  for (auto &p : rest) {
    if (readParam(p.name, &v)) {
      if (v < 0 || v > INT32_MAX) {
        ULOG(APP, MAJ, "ERROR Invalid Capacity %s(%lld)", p.name, v);
        return false;
      }
      *p.cap = static_cast<int32_t>(v);
    } else {
      ULOG(APP, MIN, "%s", p.absent);
      *p.cap = p.def;
    }
  }
  ULOG(APP, CRIT, "GET MAX IFC %d", mMaxIFC);
  ULOG(APP, CRIT, "GET MAX CHG NUM %d", mMaxCHG);
  return true;
}

void banner() {
  ULOG(APP, CRIT, "================ IFC SHM ================");
  ULOG(APP, CRIT, "MAX PUID %d MAX IFC %d MAX CHG %d", mMaxPUID, mMaxIFC, mMaxCHG);
  ULOG(APP, CRIT, "VEVE VC COUNT %u PLSM VC COUNT %u", IfcVeveVcCnt, IfcPlsmVcCnt);
  ULOG(APP, CRIT, "PUID SIZE %u IFC SIZE %u CHG SIZE %u", shmPuIdSize, shmIfcSize, shmChgSize);
  ULOG(APP, CRIT, "=========================================");
}

// Steps up to the sizes, shared by both forms.
bool prepare(bool creator) {
  // Depends on the form that was called and not on who created the segment, so an owner that finds
  // an existing segment records its changes as well.
  bChgUSeFlag = creator ? uTrue : uFalse;
  if (mShmHandler == nullptr) {
    // One handler for the life of the process: it keeps the segment attached.
    mShmHandler = new (std::nothrow) UShmHandler(60);
    if (mShmHandler == nullptr) {
      ULOG(APP, MAJ, "ERROR new UShmHandler");
      return false;
    }
  }
  xui32 key = 0;
  if (scfgGetShmKey(SCFG_SHMKEY("CSCF_SSD_SHMKEY").mName, &key) != scfgRtnSucc) {
    ULOG(APP, MAJ, "ERROR Get Shm Key CSCF_SSD_SHMKEY");
    return false;
  }
  gIfcShmKey = key;
  ULOG(APP, CRIT, "GET SHM KEY %x", gIfcShmKey);

  if (scfgGetMyHostID(&sMyHostId) != scfgRtnSucc) {
    ULOG(APP, CRIT, "ERROR scfgGetMyHostID");
    return false;
  }
  ULOG(APP, DEB3, "Get My HOST ID %d", sMyHostId);

  if (blockClusters("VEVE", &IfcVeveVcCnt, IfcVeveVcList) != haRtn_SUCCESS) {
    ULOG(APP, CRIT, "ERROR haGetMyVClust ");
    return false;
  }
  if (IfcVeveVcCnt == 0) {
    ULOG(APP, MAJ, "ERROR Invalid VC Count %d", 0);
    return false;
  }
  ULOG(APP, DEB3, "Get My VC COUNT %d", static_cast<int>(IfcVeveVcCnt));
  if (creator) {
    for (uint32_t i = 0; i < IfcVeveVcCnt; ++i) {
      ULOG(APP, DEB3, "Get My VCID %d", static_cast<int>(IfcVeveVcList[i]));
    }
  }

  if (blockClusters("PLSM", &IfcPlsmVcCnt, IfcPlsmVcList) != haRtn_SUCCESS) {
    ULOG(APP, CRIT, "ERROR haGetVClustByName %s", "PLSM");
    return false;
  }
  ULOG(APP, DEB3, "GET Common VC COUNT %d", static_cast<int>(IfcPlsmVcCnt));
  if (IfcPlsmVcCnt == 0) {
    ULOG(APP, MAJ, "ERROR Invalid Common VC Count %d", 0);
    return false;
  }
  // Reports nothing back: a start without a common cluster on this host goes on.
  findCommonCluster(creator);

  if (!readCapacities()) return false;
  if (creator) banner();

  IfcShmSizes s;
  // Has to come before the narrowing below. With the total under 4 GiB, the three sizes and both
  // offsets fit into 32 bits as well.
  if (ifcShmCalcSizes(IfcVeveVcCnt, IfcPlsmVcCnt, mMaxPUID, mMaxIFC, mMaxCHG, &s) != uTrue) {
    ULOG(APP, MAJ, "ERROR IFC SHM SIZE %llu is 4 GiB or more",
         static_cast<unsigned long long>(s.mTotal));
    return false;
  }
  shmPuIdSize = static_cast<uint32_t>(s.mPuid);
  shmIfcSize = static_cast<uint32_t>(s.mIfc);
  shmChgSize = static_cast<uint32_t>(s.mChg);
  totalShmSize = static_cast<uint32_t>(s.mTotal);
  // With sizes of 1000, 400 and 100 bytes the tables begin at 0, 1000 and 1400 in a segment of
  // 1500. The processes compute this independently, so they must see the same cluster counts and
  // capacities to find the tables in the same places.
  mIfcShmOffSet = shmPuIdSize;
  mChgShmOffSet = shmPuIdSize + shmIfcSize;
  ULOG(APP, CRIT, "PUID SIZE %d IFC SIZE %d CHG SIZE %d", static_cast<int>(shmPuIdSize),
       static_cast<int>(shmIfcSize), static_cast<int>(shmChgSize));
  if (!creator) banner();
  ULOG(APP, MIN, "IFC TOTAL SHM SIZE %u", totalShmSize);
  return true;
}

// Attaches the segment and places the three table objects at their offsets. Laying out the tables,
// or waiting until that is done, is left to the steps that follow in FnShmInit.
bool openSegment(bool master) {
  if (mShmHandler->mOpen(static_cast<key_t>(gIfcShmKey), totalShmSize, master ? uTrue : uFalse) !=
      uTrue) {
    ULOG(APP, MAJ, "ERROR Shm Open");
    return false;
  }
  char *base = mShmHandler->mGetShmPtr();
  if (base == nullptr) {
    ULOG(APP, MAJ, "ERROR Get Shm Ptr");
    return false;
  }
  // Objects of an earlier call go: they only describe planes of this process.
  delete pPUIDShm;
  delete pIFCShm;
  delete pCHGShm;
  pPUIDShm = new (std::nothrow) PUIDdataHASH(base, 0);
  pIFCShm = new (std::nothrow) IFCdataHASH(base + mIfcShmOffSet, 0);
  pCHGShm = new (std::nothrow) CHGdataUID(base + mChgShmOffSet, 0);
  // If one allocation fails, the objects that were created stay set; the functions that use a
  // table test its pointer, so the missing one is noticed there.
  if (pPUIDShm == nullptr || pIFCShm == nullptr || pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR new table object");
    return false;
  }
  return true;
}

// Derives the three table ids from the id of the block. The reader form passes VEVE, so its waits
// can succeed if the creator was started under a block name with the same id.
bool tableIds(const char *blkName, bool creator) {
  xBlockID blk = 0;
  if (scfgGetBlkID(blkName, &blk) != scfgRtnSucc) {
    if (creator) {
      ULOG(APP, MIN, "ERROR Get BlockId %s", blkName);
    } else {
      ULOG(APP, MIN, "ERROR Get BlockId VEVE");
    }
    return false;
  }
  TblId.mBlkId = static_cast<int8_t>(blk);
  TblId.mGroupId = -1;
  int32_t *ids[] = {&puidTblId, &ifcTblId, &chgTblId};
  // The order of the pointers above gives the PUID table sequence 0, the iFC table 1 and the
  // change log 2.
  for (int16_t seq = 0; seq < 3; ++seq) {
    TblId.mSeq = seq;
    memcpy(ids[seq], &TblId, sizeof(int32_t));
  }
  ULOG(APP, CRIT, "PUID TBL ID %d IFC TBL ID %d CHG TBL ID %d", puidTblId, ifcTblId, chgTblId);
  return true;
}

// Polls a table until its creator has laid it out with the expected id: at most L + 1 checks
// with L waits of a second between them.
template <class Tbl>
bool waitForTable(Tbl *tbl, int32_t tblId, const char *name, const char *timeoutText, bool major) {
  // With a limit of 3 the table is checked at once and again after each of three waits; the fourth
  // failed check brings retry to 4 and ends the loop without another wait. The flag major selects
  // the log level and nothing else.
  const uint32_t limit = mShmHandler->mGetMaxRetryCnt();
  for (uint32_t retry = 0;;) {
    if (tbl->mChkInitCompleted(static_cast<uint32_t>(tblId)) == uTrue) return true;
    ++retry;
    if (major) {
      ULOG(APP, MAJ, "mOpenShm() wait for %s Init. retry count[retry(%u) maxRetry(%u)]", name,
           retry, limit);
    } else {
      ULOG(APP, MIN, "mOpenShm() wait for %s Init. retry count[retry(%u) maxRetry(%u)]", name,
           retry, limit);
    }
    if (retry > limit) {
      if (major) {
        ULOG(APP, MAJ, "%s", timeoutText);
      } else {
        ULOG(APP, MIN, "%s", timeoutText);
      }
      return false;
    }
    UShmHandler::sWait(1);
  }
}

// Registers a change function and its argument with a table, for GEN_SHM_ALL_VCLUSTER. A null
// function is passed for tables whose changes need no call in this process.
template <class Tbl>
bool bindTable(Tbl *tbl, int32_t tblId, GenShmChgdNotifyFn fn, void *user, const char *failText) {
  if (tbl->mChgNtfyUser(static_cast<uint32_t>(tblId), fn, user, GEN_SHM_ALL_VCLUSTER, nullptr) !=
      uTrue) {
    ULOG(APP, MAJ, "%s", failText);
    return false;
  }
  return true;
}

}  // namespace

// Attaches to a segment whose tables another process lays out. The waits run one after the other,
// so a start without an owner fails at the PUID table once its retries are used up. The change
// functions are registered after the waits, when the tables carry the expected ids.
Boolean FnShmInit(GssEntity *pGssEntity) {
  if (!prepare(false)) return uFalse;
  if (!openSegment(false)) return uFalse;
  if (!tableIds("VEVE", false)) return uFalse;
  if (!waitForTable(pPUIDShm, puidTblId, "PUID", "mOpenShm() PUIDTable init fail. retry timeout",
                    false) ||
      !waitForTable(pIFCShm, ifcTblId, "IFC", "mOpenShm() IfcTable init fail. retry timeout",
                    false) ||
      !waitForTable(pCHGShm, chgTblId, "CHG", "mOpenShm() CHGSHM init fail. retry timeout",
                    false)) {
    return uFalse;
  }
  ULOG(APP, DEB3, "GssEntity Exist %x", hexOf(pGssEntity));
  // gssAppSync is registered together with pGssEntity as its argument, so without an entity no
  // function is set. The iFC table and the change log get none in either case.
  if (!bindTable(pPUIDShm, puidTblId, pGssEntity != nullptr ? gssAppSync : nullptr, pGssEntity,
                 "ERROR pPUIDShm->mChgNtfyUser") ||
      !bindTable(pCHGShm, chgTblId, nullptr, nullptr, "ERROR pCHGShm->mChgNtfyUser") ||
      !bindTable(pIFCShm, ifcTblId, nullptr, nullptr, "ERROR pIFCShm->mChgNtfyUser")) {
    return uFalse;
  }
  ULOG(APP, MIN, "=========INIT  SHM DONE==========");
  return uTrue;
}

// The start of the owning process. Whether the tables are laid out or joined depends on isCreated
// and not on this function, so an owner that comes back to an existing segment waits for its
// tables and binds to them instead of laying them out again.
Boolean FnShmInit(const char *blkName, GssEntity *mGssEntity, Boolean *mShmExist) {
  if (blkName == nullptr) {
    ULOG(APP, MAJ, "ERROR Invalid blkName");
    return uFalse;
  }
  if (!prepare(true)) return uFalse;
  // Has to be asked before openSegment, which may create the segment itself. mShmExist is written
  // when the segment is found and left alone otherwise, so the caller must set it to uFalse
  // beforehand.
  if (uShmIsExist(static_cast<key_t>(gIfcShmKey)) != UOS_FAIL) {
    ULOG(APP, MIN, "SHM %x EXIST", gIfcShmKey);
    if (mShmExist != nullptr) {
      ULOG(APP, MIN, "mShmExist Flag Exist %x Check %x", hexOf(mShmExist), gIfcShmKey);
      *mShmExist = uTrue;
    }
  }
  if (!openSegment(true)) return uFalse;
  if (!tableIds(blkName, true)) return uFalse;
  const int n = static_cast<int>(IfcPlsmVcCnt);
  // The PUID table is divided among the VEVE clusters, the other two among the PLSM clusters,
  // matching the counts used for the sizes. The entity goes to the PUID table alone, so this start
  // registers neither the iFC table nor the change log for replication.
  if (FnInitPUIDShm(static_cast<int>(IfcVeveVcCnt), IfcVeveVcList, puidTblId, mGssEntity) !=
      uTrue) {
    ULOG(APP, MIN, "ERROR Init PUIDShm");
    return uFalse;
  }
  if (FnInitIFCShm(n, IfcPlsmVcList, ifcTblId, nullptr) != uTrue) {
    ULOG(APP, MIN, "ERROR Init IFCShm");
    return uFalse;
  }
  if (FnInitCHGShm(n, IfcPlsmVcList, chgTblId, nullptr) != uTrue) {
    ULOG(APP, MIN, "ERROR Init CHGShm");
    return uFalse;
  }
  ULOG(APP, MIN, "=========INIT  SHM DONE==========");
  return uTrue;
}

namespace {

// Registers the segment for replication from the table's offset.
bool addForSync(GssEntity *pGssEntity, uint32_t offset, const char *failText) {
  // No entity means that no replication is wanted, which counts as success.
  if (pGssEntity == nullptr) return true;
  if (gssAppAddTbl(pGssEntity, static_cast<key_t>(gIfcShmKey), mShmHandler->mGetShmSize(),
                   static_cast<ptrdiff_t>(offset)) != uTrue) {
    ULOG(APP, MIN, "%s", failText);
    return false;
  }
  return true;
}

// True in the process whose open call created the segment. That process has to lay out the tables;
// others wait for it.
bool isCreated() { return mShmHandler != nullptr && mShmHandler->mGetIsCreated() == uTrue; }

// The three table setup functions have external linkage and can be called without FnShmInit, so
// they check for themselves that the segment was opened.
bool ready() {
  if (mShmHandler == nullptr || pPUIDShm == nullptr || pIFCShm == nullptr || pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR IFC SHM is not open");
    return false;
  }
  return true;
}

}  // namespace

// There are two ways to a usable table: the process that created the segment lays it out with
// mInit, another one waits until it carries the expected id and then registers its change
// function. With an entity the table is registered for replication before either of them, and a
// failure there ends the call.
Boolean FnInitPUIDShm(int IfcvcCnt, const uint32_t *IfcvcList, int tblId, GssEntity *pGssEntity) {
  (void)tblId;  // the table's global id is the one laid out
  if (!ready()) return uFalse;
  GenShmChgdNotifyFn fn = nullptr;
  Boolean report = uFalse;
  if (pGssEntity != nullptr) {
    if (!addForSync(pGssEntity, 0, "ERROR Add PUID Table ")) return uFalse;
    fn = gssAppSync;
    report = uTrue;
  }
  ULOG(APP, CRIT,
       "============== PUID HASH SIZE %d PUID LEN %d VcCnt %d ==========================",
       static_cast<int>(shmPuIdSize), IFC_PUID_KEY_LEN, IfcvcCnt);
  ULOG(APP, MAJ, "mShmHandler.mIsCreated %d PUID TBL ID %d", isCreated() ? 1 : 0, puidTblId);
  if (isCreated()) {
    // Size, key length, bucket count and entries per bucket have to be those of ifcShmCalcSizes,
    // or the layout would not fit the room set aside for this table. A negative cluster count is
    // passed as 0, because the cast alone would make it a huge number.
    if (pPUIDShm->mInit(shmPuIdSize, IFC_PUID_KEY_LEN, genKeyMethodChoiceUnDetermined,
                        static_cast<uint32_t>(mMaxPUID / 4), IFC_HASH_ENT_PER_BUCKET, nullptr,
                        nullptr, fn, static_cast<uint32_t>(puidTblId),
                        static_cast<uint32_t>(IfcvcCnt < 0 ? 0 : IfcvcCnt), IfcvcList, pGssEntity,
                        report) != uTrue) {
      ULOG(APP, MAJ, "ERROR PUID Shm Init %s", errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "PUID SHM INIT");
  } else {
    ULOG(APP, MAJ, "MaxRetryCnt  %d retyrCnt %d", static_cast<int>(mShmHandler->mGetMaxRetryCnt()),
         0);
    if (!waitForTable(pPUIDShm, puidTblId, "PUID", "mOpenShm() PUIDTable init fail. retry timeout",
                      true) ||
        !bindTable(pPUIDShm, puidTblId, gssAppSync, pGssEntity, "ERROR pPUIDShm->mChgNtfyUser")) {
      return uFalse;
    }
  }
  ULOG(APP, MIN, "=======INIT OK PUID SHM==========");
  return uTrue;
}

// The same two ways as in FnInitPUIDShm, but without a change function on either of them. If an
// entity is given, the segment is registered from the offset of the iFC table.
Boolean FnInitIFCShm(int IfcvcCnt, const uint32_t *IfcvcList, int tblId, GssEntity *pGssEntity) {
  (void)tblId;
  if (!ready()) return uFalse;
  if (!addForSync(pGssEntity, mIfcShmOffSet, "ERROR Add IFC Table ")) return uFalse;
  ULOG(APP, CRIT, "============== IFC HASH SIZE %d IFC LEN %d VcCnt %d ==========================",
       static_cast<int>(shmIfcSize), IFC_IFC_KEY_LEN, IfcvcCnt);
  if (isCreated()) {
    if (pIFCShm->mInit(shmIfcSize, IFC_IFC_KEY_LEN, genKeyMethodChoiceUnDetermined,
                       static_cast<uint32_t>(mMaxIFC / 4), IFC_HASH_ENT_PER_BUCKET, nullptr,
                       nullptr, nullptr, static_cast<uint32_t>(ifcTblId),
                       static_cast<uint32_t>(IfcvcCnt < 0 ? 0 : IfcvcCnt), IfcvcList, pGssEntity,
                       uFalse) != uTrue) {
      ULOG(APP, MAJ, "ERROR IFC Shm Init %s", errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "IFC SHM INIT");
  } else if (!waitForTable(pIFCShm, ifcTblId, "IFC", "mOpenShm() IfcTable init fail. retry timeout",
                           false) ||
             !bindTable(pIFCShm, ifcTblId, nullptr, nullptr, "ERROR pIFCShm->mChgNtfyUser")) {
    return uFalse;
  }
  ULOG(APP, MIN, "=======INIT OK IFC SHM============");
  return uTrue;
}

// Follows FnInitIFCShm. The log is addressed by uid and not by a hashed key, so mInit takes the
// full capacity mMaxCHG where the hash tables take a number of buckets.
Boolean FnInitCHGShm(int IfcvcCnt, const uint32_t *IfcvcList, int tblId, GssEntity *pGssEntity) {
  (void)tblId;
  if (!ready()) return uFalse;
  if (!addForSync(pGssEntity, mChgShmOffSet, "ERROR Add CHG Table ")) return uFalse;
  ULOG(APP, CRIT, "============== CHG UID SIZE %d VcCnt %d ==========================",
       static_cast<int>(shmChgSize), IfcvcCnt);
  if (isCreated()) {
    if (pCHGShm->mInit(shmChgSize, 1, static_cast<uint32_t>(mMaxCHG), nullptr, nullptr, nullptr,
                       static_cast<uint32_t>(chgTblId),
                       static_cast<uint32_t>(IfcvcCnt < 0 ? 0 : IfcvcCnt), IfcvcList, pGssEntity,
                       uFalse) != uTrue) {
      ULOG(APP, MAJ, "ERROR CHG Shm Init");
      return uFalse;
    }
    ULOG(APP, MAJ, "CHG SHM INIT");
  } else if (!waitForTable(pCHGShm, chgTblId, "CHG", "mOpenShm() CHGSHM init fail. retry timeout",
                           false) ||
             !bindTable(pCHGShm, chgTblId, nullptr, nullptr, "ERROR pCHGShm->mChgNtfyUser")) {
    return uFalse;
  }
  ULOG(APP, MIN, "=====INIT OK CHG SHM========");
  return uTrue;
}

// ------------------------------------------------------------------------------ reads

namespace {

// A key length handed to the tables, which refuse it above their limit; never narrowed into
// an accepted one.
uint32_t keyLenOf(const char *text) {
  size_t n = strlen(text);
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// The "%d%d" key of an iFC; room for two 11-character numbers, the table refuses above 12.
struct IfcKeyText {
  char mText[24];
  uint32_t mLen;
  // The numbers are joined without a separator, so different pairs can give one key: (1, 23) and
  // (12, 3) both become 123. Code that needs exactly the iFC it asked for has to compare priority
  // and shared id in the record found, as FnIfcIFCTrigger does.
  IfcKeyText(int priority, int sIfcId) {
    int n = snprintf(mText, sizeof(mText), "%d%d", priority, sIfcId);
    mLen = n < 0 ? 0 : static_cast<uint32_t>(n);
  }
};

// A text of the segment, within its field.
int fieldLen(const char *field, size_t size) { return static_cast<int>(strnlen(field, size)); }
#define IFC_FIELD(f) fieldLen((f), sizeof(f)), (f)

// The identity key of a caller's record: its text up to the NUL, measured no further than one
// byte past the key limit (the record goes on after the field, so nothing is overrun).
uint32_t recordKeyLen(const IfcPUIDdataType *rec) {
  // A text longer than the limit comes out as limit plus one. The table refuses that length,
  // whereas a length cut to the limit would store the record under a shortened key.
  return static_cast<uint32_t>(strnlen(rec->mPuid, IFC_PUID_KEY_LEN + 1));
}

// Reads at most srcSize bytes and writes at most dstSize, terminator included; a longer text is
// cut. dstSize must be at least 1, since dstSize - 1 is computed unsigned and would wrap at 0.
void copyText(char *dst, size_t dstSize, const char *src, size_t srcSize) {
  size_t n = strnlen(src, srcSize);
  if (n >= dstSize) n = dstSize - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Stops calls that arrive before FnShmInit has opened the segment.
bool puidTableReady() {
  if (pPUIDShm != nullptr) return true;
  ULOG(APP, MAJ, "ERROR!!! pPUIDShm is NULL");
  return false;
}

bool ifcTableReady() {
  if (pIFCShm != nullptr) return true;
  ULOG(APP, MAJ, "ERROR!!! pIFCShm is NULL");
  return false;
}

// The lookup of FnGetPUIDShm without its checks of the table and the arguments.
bool lookupPuid(uint32_t vc, const char *puid, IfcPUIDdataType **rec) {
  ULOG(APP, DEB3, "FnGetPUIDShm VCID %d PUID %s HASH %s", static_cast<int>(vc), puid, puid);
  // On success rec points at the record in the segment and not at a copy: its content can change
  // while the caller reads it, and what the caller writes through it reaches the other processes.
  if (pPUIDShm->mLookup(vc, puid, keyLenOf(puid), rec, nullptr, nullptr, uTrue) != uTrue) {
    ULOG(APP, DEB0, "Not Found   PUID %s  SHM ==> %s", puid, errorData.string);
    return false;
  }
  ULOG(APP, DEB1, "Get PUID %s ", puid);
  return true;
}

// Looks up the joined key text of IfcKeyText. The record found is not compared with priority and
// sIfcId here; that is left to callers for whom a shared key text matters.
bool lookupIfc(uint32_t vc, int priority, int sIfcId, IfcIFCdataType **rec) {
  IfcKeyText key(priority, sIfcId);
  ULOG(APP, DEB3, "FnGetIFCShm VCID %d PRIORITY %d SifcId %d HASH %s", static_cast<int>(vc),
       priority, sIfcId, key.mText);
  if (pIFCShm->mLookup(vc, key.mText, key.mLen, rec, nullptr, nullptr, uTrue) != uTrue) {
    ULOG(APP, DEB0, "Not Found PRIORITY %d  SHM ==> %s", priority, errorData.string);
    return false;
  }
  ULOG(APP, DEB1, "Get IFC PRIORITY %d", priority);
  return true;
}

// The exchange sort of the store, on n keys: every pair (i, j) with the priority at i below
// the one at j is exchanged. Unstable on equal priorities, as the writing side has it.
void exchangeSort(IfcKey *keys, int n) {
  // j starts at 0 and not at i + 1, which together with the comparison below gives ascending
  // order. From 30, 10, 20 the first pass, which brings the largest to the front, changes nothing;
  // the second gives 10, 30, 20 and the third 10, 20, 30. Changing just the start of j, or just
  // the direction of the comparison, would turn the result into descending order.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (keys[i].priority < keys[j].priority) {
        IfcKey t = keys[i];
        keys[i] = keys[j];
        keys[j] = t;
      }
    }
  }
}

}  // namespace

// The caller's pointer is written on success and keeps its old value on failure, so the return
// value has to be tested before the pointer is used.
Boolean FnGetPUIDShm(uint32_t IfcVCId, const char *puid, IfcPUIDdataType **pPUID) {
  if (!puidTableReady()) return uFalse;
  if (puid == nullptr || pPUID == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid PUID");
    return uFalse;
  }
  IfcPUIDdataType *rec = nullptr;
  if (!lookupPuid(IfcVCId, puid, &rec)) return uFalse;
  *pPUID = rec;
  return uTrue;
}

// Works like FnGetPUIDShm for the iFC table. The iFC handed out is the one stored under the joined
// text of both numbers, and the caller can tell from its fields whether it is the pair asked for.
Boolean FnGetIFCShm(uint32_t IfcVCId, int priority, int sIfcId, IfcIFCdataType **pIFC) {
  if (!ifcTableReady()) return uFalse;
  if (pIFC == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid IFC Address");
    return uFalse;
  }
  IfcIFCdataType *rec = nullptr;
  if (!lookupIfc(IfcVCId, priority, sIfcId, &rec)) return uFalse;
  *pIFC = rec;
  return uTrue;
}

// The result is set to uFalse before the lookup, so a failure leaves the value for "not barred"
// behind. The return value is what separates an identity that is not barred from one that was not
// found.
Boolean FnGetBarringInfoShm(uint32_t IfcVCId, const char *puid, Boolean *barrInd) {
  if (barrInd == nullptr) {
    ULOG(APP, MIN, "ERROR barrInd is NULL");
    return uFalse;
  }
  *barrInd = uFalse;
  if (pPUIDShm == nullptr) {
    ULOG(APP, CRIT, "ERROR Invalid PUIDShm Address %x", 0u);
    return uFalse;
  }
  if (puid == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid PUID");
    return uFalse;
  }
  ULOG(APP, DEB3, "FnGetBarringInfoShm VCID %d PUID %s HASH %s", static_cast<int>(IfcVCId), puid,
       puid);
  IfcPUIDdataType *rec = nullptr;
  if (pPUIDShm->mLookup(IfcVCId, puid, keyLenOf(puid), &rec, nullptr, nullptr, uTrue) != uTrue) {
    ULOG(APP, MIN, "ERROR!!! Get PUID %s VCID %d", puid, static_cast<int>(IfcVCId));
    return uFalse;
  }
  *barrInd = rec->mBarringInd;
  ULOG(APP, DEB2, "PUID %s Get Barring %d", puid, static_cast<int>(rec->mBarringInd));
  return uTrue;
}

// In contrast to FnGetBarringInfoShm, the result is not preset: svcDom keeps its old value when
// the call fails.
Boolean FnGetSvcDomShm(uint32_t IfcVCId, const char *puid, IfcSvcDomType *svcDom) {
  if (!puidTableReady()) return uFalse;
  if (svcDom == nullptr) {
    ULOG(APP, MIN, "ERROR svcDomain is NULL");
    return uFalse;
  }
  if (puid == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid PUID");
    return uFalse;
  }
  ULOG(APP, DEB3, "FnGetSvcDomShm VCID %d PUID %s HASH %s", static_cast<int>(IfcVCId), puid, puid);
  IfcPUIDdataType *rec = nullptr;
  if (pPUIDShm->mLookup(IfcVCId, puid, keyLenOf(puid), &rec, nullptr, nullptr, uTrue) != uTrue) {
    ULOG(APP, MIN, "ERROR Get PUID %s  SHM ==> %s", puid, errorData.string);
    return uFalse;
  }
  *svcDom = rec->mServiceDomain;
  ULOG(APP, DEB2, "PUID %s Get ServiceDomain %d", puid, static_cast<int>(rec->mServiceDomain));
  return uTrue;
}

// A record in which the four address fields are empty counts as a failure and leaves chaInfo
// untouched. One address is enough for success, so some fields of chaInfo can come back empty and
// have to be tested one by one.
Boolean FnGetChargingInfo(uint32_t IfcVCId, const char *puid, CscfChrgAddr *chaInfo) {
  if (!puidTableReady()) return uFalse;
  if (chaInfo == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid ChaInfo Address");
    return uFalse;
  }
  if (puid == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid PUID");
    return uFalse;
  }
  ULOG(APP, DEB3, "FnGetChargingInfo VCID %d PUID %s HASH %s", static_cast<int>(IfcVCId), puid,
       puid);
  IfcPUIDdataType *rec = nullptr;
  if (pPUIDShm->mLookup(IfcVCId, puid, keyLenOf(puid), &rec, nullptr, nullptr, uTrue) != uTrue) {
    ULOG(APP, MIN, "ERROR Get VCID %d PUID %s  SHM ==> %s", static_cast<int>(IfcVCId), puid,
         errorData.string);
    return uFalse;
  }
  if (rec->mPriECFAddr[0] == '\0' && rec->mSecECFAddr[0] == '\0' && rec->mPriCCFAddr[0] == '\0' &&
      rec->mSecCCFAddr[0] == '\0') {
    ULOG(APP, MIN, "ERROR ChargingInfo is Null Data ");
    return uFalse;
  }
  // 64-byte fields of the segment into 128-byte ones: bounded by the source field.
  copyText(chaInfo->mPriEvtChrgFnc, sizeof(chaInfo->mPriEvtChrgFnc), rec->mPriECFAddr,
           sizeof(rec->mPriECFAddr));
  copyText(chaInfo->mSecEvtChrgFnc, sizeof(chaInfo->mSecEvtChrgFnc), rec->mSecECFAddr,
           sizeof(rec->mSecECFAddr));
  copyText(chaInfo->mPriChrgCollFnc, sizeof(chaInfo->mPriChrgCollFnc), rec->mPriCCFAddr,
           sizeof(rec->mPriCCFAddr));
  copyText(chaInfo->mSecChrgCollFnc, sizeof(chaInfo->mSecChrgCollFnc), rec->mSecCCFAddr,
           sizeof(rec->mSecCCFAddr));
  ULOG(APP, DEB3, "GET Charging Function PriEvt %s SecEvt %s PriColl %s SecColl %s",
       chaInfo->mPriEvtChrgFnc, chaInfo->mSecEvtChrgFnc, chaInfo->mPriChrgCollFnc,
       chaInfo->mSecChrgCollFnc);
  return uTrue;
}

// The table is keyed by PUID, so the records with a given PRID are found by walking the whole
// cluster. This makes the call far more expensive than a lookup, and its cost grows with the
// number of records.
Boolean FnGetPUIDByPridShm(uint32_t IfcVCId, const char *prid, GetPUIDType *getPuid) {
  if (!puidTableReady()) return uFalse;
  if (prid == nullptr) {
    ULOG(APP, MIN, "ERROR PRID %x is NULL", 0u);
    return uFalse;
  }
  if (getPuid == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid getPuid Address");
    return uFalse;
  }
  // Cleared before the first step that can fail, so the caller reads 0 after a failed rewind as
  // well as after a search without a hit.
  getPuid->mPuidCnt = 0;
  if (pPUIDShm->mRewind(IfcVCId, nullptr, 0) != uTrue) {
    ULOG(APP, MIN, "ERROR Rewind PUID Data VCID(%d)  %s", static_cast<int>(IfcVCId),
         errorData.string);
    return uFalse;
  }
  const size_t pridLen = strlen(prid);
  int found = 0;
  void *key = nullptr;
  uint32_t keyLen = 0;
  IfcPUIDdataType *rec = nullptr;
  while (pPUIDShm->mNext(IfcVCId, &key, &keyLen, &rec, nullptr, nullptr) == uTrue) {
    size_t n = strnlen(rec->mPrid, sizeof(rec->mPrid));
    // The comparison of the lengths is needed because strncasecmp looks at n bytes alone: a stored
    // PRID of abc would otherwise match a search for abcd, and an empty one would match whatever
    // is searched for.
    if (n != pridLen || strncasecmp(rec->mPrid, prid, n) != 0) continue;
    if (found == IFC_MAX_PUID_PER_PRID) {
      // The caller's record holds five: the ones found stay, the search ends.
      ULOG(APP, MIN, "ERROR!!! TOO MUCH PUID COUNT %d", found + 1);
      // The loop is left before mNext has reported the end of the walk, so the iterator position
      // kept for this cluster is reset here by hand.
      pPUIDShm->mShmVC[pPUIDShm->mHead->mGetVClusterIdx(IfcVCId)]->mIterEntry = -1;
      break;
    }
    ULOG(APP, DEB3, "Find PUID  %.*s PRID %.*s ", IFC_FIELD(rec->mPuid), IFC_FIELD(rec->mPrid));
    copyText(getPuid->mPuid[found], sizeof(getPuid->mPuid[found]), rec->mPuid, sizeof(rec->mPuid));
    ++found;
  }
  getPuid->mPuidCnt = found;
  ULOG(APP, MIN, "Get PUID Count %d", found);
  if (found == 0) {
    ULOG(APP, MIN, "PUID Not Exist %d", found);
    return uFalse;
  }
  ULOG(APP, DEB0, "=====FnGetPUIDByPridShm OK========");
  return uTrue;
}

// Collects the keys of the iFCs in this cluster that carry the shared id, walking the whole table
// since its key begins with the priority. More matches than the list holds make the call fail, in
// contrast to FnGetPUIDByPridShm, which keeps what it has found and succeeds.
Boolean FnGetSharedIFCShm(uint32_t IfcVCId, int sharedIFCId, IfcSharedIfcList *pList) {
  if (pIFCShm == nullptr || pList == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pIFCShm is NULL %x or pList is NULL %x", hexOf(pIFCShm), hexOf(pList));
    return uFalse;
  }
  ULOG(APP, INFO, "<%s> sharedIFCId=%d", "FnGetSharedIFCShm", sharedIFCId);
  pList->count = 0;
  if (pIFCShm->mRewind(IfcVCId, nullptr, 0) != uTrue) {
    ULOG(APP, MIN, "ERROR Rewind IFC Data VCID(%d)  %s", static_cast<int>(IfcVCId),
         errorData.string);
    return uFalse;
  }
  void *key = nullptr;
  uint32_t keyLen = 0;
  IfcIFCdataType *rec = nullptr;
  while (pIFCShm->mNext(IfcVCId, &key, &keyLen, &rec, nullptr, nullptr) == uTrue) {
    if (rec->mSharedIFC != sharedIFCId) continue;
    if (pList->count >= IFC_MAX_IFC_PER_PUID) {
      ULOG(APP, MIN, "ERROR!!! TOO MUCH IFC COUNT %d", pList->count + 1);
      return uFalse;
    }
    ULOG(APP, DEB3, "Find Shared IFC %d Priority %d Hash %.*s keyLen %d", rec->mSharedIFC,
         rec->mPriority, static_cast<int>(keyLen), static_cast<const char *>(key),
         static_cast<int>(keyLen));
    // Just the key pair goes into the list; the iFC itself can then be fetched with FnGetIFCShm.
    pList->List.ifcData[pList->count].priority = rec->mPriority;
    pList->List.ifcData[pList->count].sharedID = rec->mSharedIFC;
    ++pList->count;
  }
  ULOG(APP, DEB0, "Found Shared IFC Count %d", pList->count);
  for (int i = 0; i < pList->count; ++i) {
    ULOG(APP, DEB0, "PRIORITY[%d] = %d,%d", i, pList->List.ifcData[i].priority,
         pList->List.ifcData[i].sharedID);
  }
  if (pList->count == 0) {
    ULOG(APP, DEB0, "Share IFC ID %d Not Exist", sharedIFCId);
    return uFalse;
  }
  // A walk over a hash table follows no priority order, so the ascending order is made here at the
  // end.
  FnSortIfc(pList);
  ULOG(APP, DEB0, "END FIND SHARED IFC %d", sharedIFCId);
  return uTrue;
}

// A store that is not open gives 0, the same as a cluster without records.
int FnGetPUIDCnt(uint32_t IfcVCId) {
  if (!puidTableReady()) return 0;
  ULOG(APP, DEB3, "VCID %d Get PUID Cnt", static_cast<int>(IfcVCId));
  int n = static_cast<int>(pPUIDShm->mGetHoldEleNum(IfcVCId));
  ULOG(APP, DEB2, "PUID HOLD COUNT %d", n);
  return n;
}

int FnGetIFCCnt(uint32_t IfcVCId) {
  if (!ifcTableReady()) return 0;
  int n = static_cast<int>(pIFCShm->mGetHoldEleNum(IfcVCId));
  ULOG(APP, DEB3, "VCID %d Get IFC Cnt %d", static_cast<int>(IfcVCId), n);
  return n;
}

// Sets the starting point for FnGetNextPUIDShm; a null puid is passed on with length 0. The
// position is kept per cluster and is shared with FnGetPUIDByPridShm, so calling that function in
// the middle of a walk over the same cluster loses the place.
Boolean FnRewindPUIDShm(uint32_t IfcVcID, const char *puid) {
  if (!puidTableReady()) return uFalse;
  uint32_t len = puid == nullptr ? 0 : keyLenOf(puid);
  if (pPUIDShm->mRewind(IfcVcID, puid, len) != uTrue) {
    if (puid != nullptr) {
      ULOG(APP, MIN, "ERROR Rewind PUID Data VCID(%d) %d:%s %s", static_cast<int>(IfcVcID),
           static_cast<int>(len), puid, errorData.string);
    } else {
      ULOG(APP, MIN, "ERROR Rewind PUID Data VCID(%d)  %s", static_cast<int>(IfcVcID),
           errorData.string);
    }
    return uFalse;
  }
  return uTrue;
}

// One step of the walk begun by FnRewindPUIDShm. uFalse stands for the end of the walk as well as
// for a failed step; puid and puidlen are then left alone, while mPUIdData still receives the
// record pointer. The three output pointers may be null if the caller does not need them.
Boolean FnGetNextPUIDShm(uint32_t IfcVcID, char **puid, uint32_t *puidlen,
                         IfcPUIDdataType **mPUIdData) {
  if (!puidTableReady()) return uFalse;
  void *key = nullptr;
  uint32_t keyLen = 0;
  // At the end the record becomes null; an entry released under the walk leaves it as it was.
  IfcPUIDdataType *rec = mPUIdData != nullptr ? *mPUIdData : nullptr;
  Boolean ok = pPUIDShm->mNext(IfcVcID, &key, &keyLen, &rec, nullptr, nullptr);
  if (mPUIdData != nullptr) *mPUIdData = rec;
  if (ok != uTrue) {
    ULOG(APP, MIN, "ERROR mGetNext VCID %d PUID Data %s", static_cast<int>(IfcVcID),
         errorData.string);
    return uFalse;
  }
  if (puid != nullptr) *puid = static_cast<char *>(key);
  if (puidlen != nullptr) *puidlen = keyLen;
  return uTrue;
}

// True when the PUID has at least one iFC and each of its keys is found in the iFC table of the
// same cluster; the first missing one ends the check. With three keys of which the second has no
// entry, the result is uFalse and the third is not looked up.
Boolean FnExistIFC(uint32_t vcId, const char *puid) {
  if (puid == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid PUID");
    return uFalse;
  }
  if (!puidTableReady() || !ifcTableReady()) return uFalse;
  IfcPUIDdataType *rec = nullptr;
  if (!lookupPuid(vcId, puid, &rec)) {
    ULOG(APP, DEB0, "NOT Exist PUID %s", puid);
    return uFalse;
  }
  int n = ifcClampCount(rec->mIfcCnt, IFC_MAX_IFC_PER_PUID);
  if (n <= 0) {
    ULOG(APP, DEB0, "IFC NOT EXIST %s", puid);
    return uFalse;
  }
  ULOG(APP, DEB3, "PUID %s  IFC %d", puid, n);
  for (int i = 0; i < n; ++i) {
    IfcIFCdataType *ifc = nullptr;
    const IfcKey &k = rec->mIfc.ifcData[i];
    if (!lookupIfc(vcId, k.priority, k.sharedID, &ifc)) {
      ULOG(APP, DEB0, "Priority %d SIFCID %d Not Exist IFC", k.priority, k.sharedID);
      return uFalse;
    }
  }
  ULOG(APP, DEB3, "PUID %s IFC COUNT %d EXIST", puid, n);
  for (int i = 0; i < n; ++i) {
    ULOG(APP, DEB3, "IFC[%d] = %d,%d", i, rec->mIfc.ifcData[i].priority,
         rec->mIfc.ifcData[i].sharedID);
  }
  return uTrue;
}

// Sorts the keys where they lie and takes no lock itself. For a record in the segment, locking the
// plane is up to the caller, as in FnIfcGetNextIFC; the writers below pass records of their
// callers.
void FnSortPuidIfc(IfcPUIDdataType *pPUID) {
  if (pPUID == nullptr) {
    ULOG(APP, MIN, "SortPUID pPUID is NULL");
    return;
  }
  int n = ifcClampCount(pPUID->mIfcCnt, IFC_MAX_IFC_PER_PUID);
  ULOG(APP, DEB3, "SORT IFC COUNT %d", n);
  exchangeSort(pPUID->mIfc.ifcData, n);
  ULOG(APP, DEB0, "=====FnSortPuidIfc OK========");
}

// The same for a list collected by FnGetSharedIFCShm. The count is clamped, so a wrong one cannot
// lead the sort outside the array.
void FnSortIfc(IfcSharedIfcList *data) {
  if (data == nullptr) {
    ULOG(APP, MIN, "FnSortIfc data is NULL");
    return;
  }
  int n = ifcClampCount(data->count, IFC_MAX_IFC_PER_PUID);
  ULOG(APP, DEB3, "SORT IFC COUNT %d", n);
  exchangeSort(data->List.ifcData, n);
  ULOG(APP, DEB0, "=====FnSortIfc OK========");
}

// ---------------------------------------------------------------- writers and change log

namespace {

// One change entry into a change-log plane; with the flag off nothing is recorded.
bool writeChange(uint32_t plane, const IfcCHGdataType &entry) {
  // Returns true, so a process that keeps no log does not see its writes reported as failed.
  if (bChgUSeFlag != uTrue) {
    ULOG(APP, DEB3, "it's Not Use Change Flag so just Return");
    return true;
  }
  if (pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pCHGShm is NULL");
    return false;
  }
  int32_t uid = 0;
  if (pCHGShm->mSet(plane, &uid, &entry, nullptr) == nullptr) {
    ULOG(APP, MIN, "ERROR Set CHG SHM ==> %s", errorData.string);
    return false;
  }
  int cnt = static_cast<int>(pCHGShm->mGetHoldEleNum(plane));
  ULOG(APP, DEB1, "CHG SHM VCID %d COUNT %d", static_cast<int>(plane), cnt);
  ULOG(APP, DEB0,
       "=====FnSetChgShm VcId %d UId %d  Current Hold Count %d OK========", static_cast<int>(plane),
       uid, cnt);
  return true;
}

// plane is the part of the log that takes the entry, vc the cluster the changed record belongs to,
// so the two can differ. The result of writeChange is dropped: the table has already been changed,
// and that change stands even if the log could not take the entry.
void changePuid(uint32_t plane, IfcChgType op, uint32_t vc, const char *puid, size_t puidSize) {
  IfcCHGdataType e;
  // Clears the fields that have no meaning for a PUID entry, priority and shared id among them, so
  // that no leftover stack bytes are copied into the segment.
  memset(&e, 0, sizeof(e));
  e.mTblType = IFC_PUID_TYPE;
  e.mOpType = op;
  e.mVCID = vc;
  copyText(e.mPuId, sizeof(e.mPuId), puid, puidSize);
  writeChange(plane, e);
}

// Counterpart of changePuid for the iFC table. It stores the two numbers separately and not as
// joined text, so a reader of the log can tell (1, 23) from (12, 3). The PUID text of the entry
// stays empty.
void changeIfc(uint32_t plane, IfcChgType op, uint32_t vc, int priority, int sIfcId) {
  IfcCHGdataType e;
  memset(&e, 0, sizeof(e));
  e.mTblType = IFC_IFC_TYPE;
  e.mOpType = op;
  e.mVCID = vc;
  e.mPriority = priority;
  e.mSIfcId = sIfcId;
  writeChange(plane, e);
}

}  // namespace

// Stores a new record under its own PUID. The key list is sorted in the caller's record before the
// insert, because FnIfcGetNextIFC walks the stored list by position and counts on ascending
// priority. The caller therefore finds its list reordered afterwards, even when the insert fails.
Boolean FnInsertPUIDShm(uint32_t IfcVCId, IfcPUIDdataType *puid, Boolean chgFlag) {
  if (puid == nullptr) {
    ULOG(APP, MIN, "ERROR FnInsertPUIDShm Invalid puid %x", 0u);
    return uFalse;
  }
  const uint32_t len = recordKeyLen(puid);
  ULOG(APP, DEB3, "FnInsertPUIDShm VCID %d PUID %.*s HASH %.*s", static_cast<int>(IfcVCId),
       static_cast<int>(len), puid->mPuid, static_cast<int>(len), puid->mPuid);
  // The limit itself is refused as well: with room for 40 keys, 39 is the highest count accepted.
  if (puid->mIfcCnt >= IFC_MAX_IFC_PER_PUID) {
    ULOG(APP, MIN, "ERROR To Much Ifc Count %d::%d", puid->mIfcCnt, IFC_MAX_IFC_PER_PUID);
    return uFalse;
  }
  if (!puidTableReady()) return uFalse;
  FnSortPuidIfc(puid);
  if (pPUIDShm->mInsert(IfcVCId, puid->mPuid, len, puid, nullptr, nullptr) == nullptr) {
    ULOG(APP, DEB1, "ERROR INSERT PUID %.*s %s", static_cast<int>(len), puid->mPuid,
         errorData.string);
    return uFalse;
  }
  // Comes after the insert, so a record the table has refused does not appear in the log.
  if (chgFlag == uTrue) changePuid(IfcVCId, IFC_INSERT, IfcVCId, puid->mPuid, len);
  ULOG(APP, DEB0, "=====FnInsertPUIDShm OK========");
  return uTrue;
}

// Updates the record that is stored under the PUID in puid, with the key list sorted first for the
// same reason as in FnInsertPUIDShm. An update the table refuses returns before the log is
// reached.
Boolean FnUpdatePUIDShm(uint32_t IfcVCId, IfcPUIDdataType *puid, Boolean ChgFlag) {
  if (puid == nullptr) {
    ULOG(APP, MIN, "ERROR FnUpdatePUIDShm Invalid puid %x", 0u);
    return uFalse;
  }
  const uint32_t len = recordKeyLen(puid);
  ULOG(APP, DEB3, "FnUpdatePUIDShm VCID %d PUID %.*s HASH %.*s", static_cast<int>(IfcVCId),
       static_cast<int>(len), puid->mPuid, static_cast<int>(len), puid->mPuid);
  if (!puidTableReady()) return uFalse;
  FnSortPuidIfc(puid);
  if (pPUIDShm->mUpdate(IfcVCId, puid->mPuid, len, puid, nullptr, nullptr) != uTrue) {
    ULOG(APP, DEB1, "ERROR Update PUID %.*s", static_cast<int>(len), puid->mPuid);
    return uFalse;
  }
  if (ChgFlag == uTrue) changePuid(IfcVCId, IFC_UPDATE, IfcVCId, puid->mPuid, len);
  ULOG(APP, DEB0, "=====FnUpdatePUIDShm OK========");
  return uTrue;
}

// Takes no change flag, unlike insert and update: a successful deletion goes to the log whenever
// logging is switched on in this process.
Boolean FnDelPUIDShm(uint32_t IfcVCId, const char *puid) {
  if (puid == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! puid Sttring is NULL");
    return uFalse;
  }
  if (!puidTableReady()) return uFalse;
  ULOG(APP, DEB3, "FnDelPUIDShm VCID %d PUID %s HASH %s", static_cast<int>(IfcVCId), puid, puid);
  if (pPUIDShm->mDelete(IfcVCId, puid, keyLenOf(puid), nullptr) != uTrue) {
    ULOG(APP, DEB1, "VCID %d Delete PUID FAIL %s", static_cast<int>(IfcVCId), puid);
    return uFalse;
  }
  changePuid(mComVCID, IFC_DELETE, IfcVCId, puid, strlen(puid));
  ULOG(APP, DEB0, "=====FnDelPUIDShm OK VCID %d PUID %s========", static_cast<int>(IfcVCId), puid);
  return uTrue;
}

// The key is built from the priority and shared id in the record itself, so the stored iFC and its
// key agree. FnIfcIFCTrigger relies on this when it compares both numbers with the key from the
// PUID record.
Boolean FnInsertIfcShm(uint32_t IfcVCId, IfcIFCdataType *ifc, Boolean chgFlag) {
  if (ifc == nullptr) {
    ULOG(APP, MIN, "ERROR FnInsertIFCShm Invalid ifc %x", 0u);
    return uFalse;
  }
  // A record with a full trigger array is refused, so one place is still free after an insert;
  // FnAddSPTShm can fill it later.
  if (ifc->mSptCnt > IFC_MAX_SPT_PER_IFC - 1) {
    ULOG(APP, MIN, "ERROR To Much Spt Count %d::%d", ifc->mSptCnt, IFC_MAX_SPT_PER_IFC);
    return uFalse;
  }
  IfcKeyText key(ifc->mPriority, ifc->mSharedIFC);
  ULOG(APP, DEB3, "FnInsertIfcShm VCID %d PRIORITY %d HASH %s", static_cast<int>(IfcVCId),
       ifc->mPriority, key.mText);
  if (!ifcTableReady()) return uFalse;
  if (pIFCShm->mInsert(IfcVCId, key.mText, key.mLen, ifc, nullptr, nullptr) == nullptr) {
    ULOG(APP, DEB1, "ERROR INSERT IFC %s %s", key.mText, errorData.string);
    return uFalse;
  }
  if (chgFlag == uTrue) changeIfc(mComVCID, IFC_INSERT, IfcVCId, ifc->mPriority, ifc->mSharedIFC);
  ULOG(APP, DEB0, "=====FnInsertIfcShm OK========");
  return uTrue;
}

// The key is taken from the new record, so an iFC cannot be moved to another priority or shared id
// this way: a pair with another key text addresses another entry. Such a move takes a delete and
// an insert.
Boolean FnUpdateIfcShm(uint32_t IfcVCId, IfcIFCdataType *ifc, Boolean ChgFlag) {
  if (ifc == nullptr) {
    ULOG(APP, MIN, "ERROR FnUpdateIFCShm Invalid ifc %x", 0u);
    return uFalse;
  }
  IfcKeyText key(ifc->mPriority, ifc->mSharedIFC);
  ULOG(APP, DEB3, "FnUpdateIfcShm VCID %d PRIORITY %d HASH %s", static_cast<int>(IfcVCId),
       ifc->mPriority, key.mText);
  if (!ifcTableReady()) return uFalse;
  if (pIFCShm->mUpdate(IfcVCId, key.mText, key.mLen, ifc, nullptr, nullptr) != uTrue) {
    ULOG(APP, DEB1, "UPDATE IFC FAIL %s", key.mText);
    return uFalse;
  }
  if (ChgFlag == uTrue) changeIfc(IfcVCId, IFC_UPDATE, IfcVCId, ifc->mPriority, ifc->mSharedIFC);
  ULOG(APP, DEB0, "=====FnUpdateIfcShm OK========");
  return uTrue;
}

// PUID records that list this key are not changed. The evaluation steps over a key whose iFC is
// gone, and FnExistIFC reports uFalse for a PUID that still lists it.
Boolean FnDelIfcShm(uint32_t IfcVCId, int priority, int sIfcId) {
  if (!ifcTableReady()) return uFalse;
  IfcKeyText key(priority, sIfcId);
  ULOG(APP, DEB3, "FnDelIfcShm VCID %d PRIORITY %d HASH %s", static_cast<int>(IfcVCId), priority,
       key.mText);
  if (pIFCShm->mDelete(IfcVCId, key.mText, key.mLen, nullptr) != uTrue) {
    ULOG(APP, DEB1, "ERROR Delete it FAIL %s", key.mText);
    return uFalse;
  }
  changeIfc(IfcVCId, IFC_DELETE, IfcVCId, priority, sIfcId);
  ULOG(APP, DEB0, "=====FnDelIfcShm OK========");
  return uTrue;
}

namespace {

// The stored iFC an SPT operation works on; null with its line.
IfcIFCdataType *sptTarget(uint32_t vcId, int priority, int sIfcId) {
  IfcIFCdataType *ifc = nullptr;
  if (!ifcTableReady() || !lookupIfc(vcId, priority, sIfcId, &ifc)) {
    ULOG(APP, MIN, "ERROR Get IFC VCID %d Priority %d sIfcId %d", static_cast<int>(vcId), priority,
         sIfcId);
    return nullptr;
  }
  return ifc;
}

// Position of the first SPT with this index among the stored count (clamped); -1 when none.
int sptPosition(const IfcIFCdataType *ifc, int idx) {
  int n = ifcClampCount(ifc->mSptCnt, IFC_MAX_SPT_PER_IFC);
  for (int i = 0; i < n; ++i) {
    // mIdx is the trigger's own number and not its place in the array. With the numbers 1, 2 and 3
    // stored, idx 3 is found at place 2; after trigger 1 has been deleted it is found at place 1.
    if (ifc->mSptData[i].mIdx == idx) return i;
  }
  return -1;
}

// The SPT edits change the stored record in place: under the iFC plane's lock, since the
// owner's other writers and readers of other processes work on the same plane.
bool lockIfcPlane(uint32_t vcId) {
  if (pIFCShm->mMutexLock(vcId) == uTrue) return true;
  ULOG(APP, MIN, "ERROR Lock IFC SHM VCID %d ==> %s", static_cast<int>(vcId), errorData.string);
  return false;
}

// A failed unlock is logged but not handed back, since the callers have finished their edit or
// given it up by then.
void unlockIfcPlane(uint32_t vcId) {
  if (pIFCShm->mMutexUnlock(vcId) != uTrue) {
    ULOG(APP, MIN, "ERROR Unlock IFC SHM VCID %d ==> %s", static_cast<int>(vcId), errorData.string);
  }
}

}  // namespace

// Appends a trigger to the stored iFC. Its mIdx is stored as given and not compared with the
// numbers already present, so the caller has to keep them distinct: the other SPT functions work
// on the first one they find.
Boolean FnAddSPTShm(uint32_t vcId, int priority, int sIfcId, const IfcSPTdataType *pSpt) {
  IfcIFCdataType *ifc = sptTarget(vcId, priority, sIfcId);
  if (ifc == nullptr) return uFalse;
  if (pSpt == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid SPT data %x", 0u);
    return uFalse;
  }
  if (!lockIfcPlane(vcId)) return uFalse;
  // Read after the lock has been taken, so that another edit under the same lock cannot change the
  // count between this test and the append.
  int n = ifc->mSptCnt;
  if (n >= IFC_MAX_SPT_PER_IFC || n < 0) {
    unlockIfcPlane(vcId);
    if (n < 0) {
      ULOG(APP, MIN, "ERROR Invalid SPT COunt %d", n);
    } else {
      ULOG(APP, MIN, "MAX SPT COUNT OVER %d %d", n, IFC_MAX_SPT_PER_IFC);
    }
    return uFalse;
  }
  ULOG(APP, DEB2, "Insert SPT to Idx %d", n);
  // The trigger is written first and the count that makes it part of the iFC is raised afterwards.
  memcpy(&ifc->mSptData[n], pSpt, sizeof(*pSpt));
  ifc->mSptCnt = n + 1;
  unlockIfcPlane(vcId);
  ULOG(APP, DEB3, "Add SPT Success Count %d", n + 1);
  return uTrue;
}

// Removes the first trigger with the number idx and closes the gap. The remaining triggers keep
// their order and their numbers, so numbers a caller has noted for them stay valid.
Boolean FnDelSPTShm(uint32_t vcId, int priority, int sIfcId, int idx) {
  IfcIFCdataType *ifc = sptTarget(vcId, priority, sIfcId);
  if (ifc == nullptr) return uFalse;
  if (!lockIfcPlane(vcId)) return uFalse;
  int n = ifcClampCount(ifc->mSptCnt, IFC_MAX_SPT_PER_IFC);
  if (ifc->mSptCnt <= 0) {
    unlockIfcPlane(vcId);
    ULOG(APP, MIN, "ERROR Invalid SPT COunt %d", ifc->mSptCnt);
    return uFalse;
  }
  int pos = sptPosition(ifc, idx);
  if (pos < 0) {
    unlockIfcPlane(vcId);
    ULOG(APP, MIN, "ERROR NOT FOUND SPT idx %d", idx);
    return uFalse;
  }
  ULOG(APP, DEB3, "Found SPT Idx %d", pos);
  // With 5 triggers and pos 1, the three behind it move up by one and the count becomes 4; for the
  // last trigger the length is 0 and nothing moves. Source and target overlap, which rules out
  // memcpy. The old last place keeps its bytes but lies outside the new count.
  memmove(&ifc->mSptData[pos], &ifc->mSptData[pos + 1],
          sizeof(IfcSPTdataType) * static_cast<size_t>(n - pos - 1));
  ifc->mSptCnt = n - 1;
  unlockIfcPlane(vcId);
  ULOG(APP, DEB3, "Delete SPT Success SPT Count %d", n - 1);
  return uTrue;
}

// Replaces the whole trigger, its mIdx included. If pSpt carries another number than idx, later
// calls have to use the new one.
Boolean FnChgSPTShm(uint32_t vcId, int priority, int sIfcId, int idx, const IfcSPTdataType *pSpt) {
  IfcIFCdataType *ifc = sptTarget(vcId, priority, sIfcId);
  if (ifc == nullptr) return uFalse;
  if (pSpt == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid SPT data %x", 0u);
    return uFalse;
  }
  if (!lockIfcPlane(vcId)) return uFalse;
  int pos = sptPosition(ifc, idx);
  if (pos < 0) {
    unlockIfcPlane(vcId);
    ULOG(APP, MIN, "ERROR NOT FOUND SPT idx %d", idx);
    return uFalse;
  }
  ULOG(APP, DEB3, "SPT[%d] Found", idx);
  memcpy(&ifc->mSptData[pos], pSpt, sizeof(*pSpt));
  unlockIfcPlane(vcId);
  return uTrue;
}

// Hands out a copy, so changes the caller makes in pSpt do not reach the store; FnChgSPTShm writes
// them back.
Boolean FnGetSPTShm(uint32_t vcId, int priority, int sIfcId, int idx, IfcSPTdataType *pSpt) {
  IfcIFCdataType *ifc = sptTarget(vcId, priority, sIfcId);
  if (ifc == nullptr) return uFalse;
  if (pSpt == nullptr) {
    ULOG(APP, MIN, "ERROR Invalid SPT data %x", 0u);
    return uFalse;
  }
  int pos = sptPosition(ifc, idx);
  if (pos < 0) {
    ULOG(APP, MIN, "ERROR NOT FOUND Priority %d SPT idx %d", priority, idx);
    return uFalse;
  }
  memcpy(pSpt, &ifc->mSptData[pos], sizeof(*pSpt));
  return uTrue;
}

Boolean FnSyncPUIDShm(uint32_t IfcVCId, const void *key, int keylen) {
  if (!puidTableReady()) return uFalse;
  // A negative length becomes the largest unsigned value, which lies above the key limit, so the
  // table refuses it.
  uint32_t len = keylen < 0 ? UINT32_MAX : static_cast<uint32_t>(keylen);
  if (pPUIDShm->mSync(IfcVCId, key, len) != uTrue) {
    ULOG(APP, MIN, "ERROR Sync PUID  SHM ==> %s", errorData.string);
    return uFalse;
  }
  ULOG(APP, DEB0, "=====FnSyncPUIDShm OK========");
  return uTrue;
}

// The iFC table is not synchronised: the arguments are ignored and the call succeeds, even before
// the store has been opened. A uTrue from here therefore says nothing about the table or the key.
Boolean FnSyncIFCShm(uint32_t IfcVCId, const void *key, int keylen) {
  (void)IfcVCId;
  (void)key;
  (void)keylen;
  ULOG(APP, DEB0, "=====FnSyncIFCShm DO NOT SYNC========");
  return uTrue;
}

// Rebuilds the given cluster in the PUID table. The iFC table and the change log must be open for
// the call to go ahead, but they are not rebuilt.
Boolean FnRebuilShm(uint32_t IfcVCId) {
  if (pPUIDShm == nullptr || pIFCShm == nullptr || pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pPUIDShm %x pIFCShm %x  pCHShm %xis NULL", hexOf(pPUIDShm),
         hexOf(pIFCShm), hexOf(pCHGShm));
    return uFalse;
  }
  if (pPUIDShm->mRebuild(IfcVCId) != uTrue) {
    ULOG(APP, MIN, "ERROR Rebuild PUID  SHM VCID %d ==> %s", static_cast<int>(IfcVCId),
         errorData.string);
    return uFalse;
  }
  ULOG(APP, MAJ, "=====FnRebuilShm VCID(%d) OK========", static_cast<int>(IfcVCId));
  return uTrue;
}

// Records an entry the caller has filled in, in the part of the log that belongs to IfcVCId; the
// entry's own mVCID is stored as it is and may name another cluster. In a process with logging off
// the call returns uTrue and records nothing.
Boolean FnSetChgShm(uint32_t IfcVCId, const IfcCHGdataType *mChgData) {
  if (mChgData == nullptr) {
    ULOG(APP, MIN, "ERROR INVALID CHG DATA %x", 0u);
    return uFalse;
  }
  return writeChange(IfcVCId, *mChgData) ? uTrue : uFalse;
}

// A log that is not open gives 0, the same as an empty one.
int FnGetChgShmCnt(uint32_t IfcVCId) {
  if (pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pCHGShm is NULL");
    return 0;
  }
  int n = static_cast<int>(pCHGShm->mGetHoldEleNum(IfcVCId));
  ULOG(APP, DEB1, "CHG SHM VCID %d COUNT %d", static_cast<int>(IfcVCId), n);
  return n;
}

// Positions the walk over the log by uid. A reader calls this first and then FnGetNextChgShm until
// that returns uFalse.
Boolean FnRewindChgShm(uint32_t IfcVcID, int uid) {
  if (pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pCHGShm is NULL");
    return uFalse;
  }
  if (pCHGShm->mRewindKey(IfcVcID, uid) != uTrue) {
    ULOG(APP, MIN, "ERROR Rewind Change Data %d ==> %s", static_cast<int>(IfcVcID),
         errorData.string);
    return uFalse;
  }
  ULOG(APP, DEB0, "=====FnRewindChgShm VcId %d UID %d OK========", static_cast<int>(IfcVcID), uid);
  return uTrue;
}

// One step of the walk over the log. uFalse stands for a walk without a further entry, for a
// failed step and for a null argument alike, so a loop over the log simply stops there.
Boolean FnGetNextChgShm(uint32_t IfcVcID, IfcCHGdataType **mGetData, int *Uid) {
  if (pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pCHGShm is NULL");
    return uFalse;
  }
  // The null tests stand first, so mNext is not reached without a place for both results, and the
  // log line below can read the uid.
  if (mGetData == nullptr || Uid == nullptr ||
      pCHGShm->mNext(IfcVcID, mGetData, Uid, nullptr) != uTrue) {
    ULOG(APP, DEB0, "pCHGShm Get Next %s", errorData.string);
    return uFalse;
  }
  ULOG(APP, DEB0, "=====FnGetNextChgShm VcId %d UID %d OK========", static_cast<int>(IfcVcID),
       *Uid);
  return uTrue;
}

// Acts on the one entry named by uid, whereas FnCleanChgShm below applies to the whole log of the
// cluster.
Boolean FnResetChgShm(uint32_t IfcVCId, int uid) {
  if (pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pCHGShm is NULL");
    return uFalse;
  }
  ULOG(APP, DEB3, "VCID %d Clean Change SHM", static_cast<int>(IfcVCId));
  if (pCHGShm->mReset(IfcVCId, uid) != uTrue) {
    ULOG(APP, MIN, "ERROR ReSet CHG SHM ==> %s", errorData.string);
    return uFalse;
  }
  ULOG(APP, DEB0, "=====FnResetChgShm VcId %d UID %d OK========", static_cast<int>(IfcVCId), uid);
  return uTrue;
}

Boolean FnCleanChgShm(uint32_t IfcVCId) {
  if (pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR!!! pCHGShm is NULL");
    return uFalse;
  }
  if (pCHGShm->mClean(IfcVCId) != uTrue) {
    ULOG(APP, MIN, "ERROR Clean CHG SHM ==> %s", errorData.string);
    return uFalse;
  }
  ULOG(APP, DEB0, "=====FnCleanChgShm VcId %d OK========", static_cast<int>(IfcVCId));
  return uTrue;
}

#undef IFC_FIELD
