#include "cscf/Ifc/IfcShm.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Util/ULog.h"
#include "base/Util/UOs.h"
#include "platform/Gss/GssApi.h"
#include "platform/Ha/Ha.h"
#include "platform/Scfg/Scfg.h"

UShmHandler *mShmHandler = nullptr;
uint32_t gIfcShmKey = 0;
PUIDdataHASH *pPUIDShm = nullptr;
IFCdataHASH *pIFCShm = nullptr;
CHGdataUID *pCHGShm = nullptr;
IfcTableId TblId = {0, 0, 0};
int32_t puidTblId = 0, ifcTblId = 0, chgTblId = 0;
int32_t mMaxPUID = 0, mMaxIFC = 0, mMaxCHG = 0;
uint32_t shmPuIdSize = 0, shmIfcSize = 0, shmChgSize = 0, totalShmSize = 0;
uint32_t mIfcShmOffSet = 0, mChgShmOffSet = 0;
uint32_t mComVCID = 0;
Boolean bChgUSeFlag = uFalse;
uint32_t IfcVeveVcCnt = 0, IfcVeveVcList[IFC_MAX_VC_LIST];
uint32_t IfcPlsmVcCnt = 0, IfcPlsmVcList[IFC_MAX_VC_LIST];

Boolean ifcShmCalcSizes(uint32_t veveCnt, uint32_t plsmCnt, int32_t maxPuid, int32_t maxIfc,
                        int32_t maxChg, IfcShmSizes *out) {
  IfcShmSizes s = {0, 0, 0, 0};
  bool ok = maxPuid >= 0 && maxIfc >= 0 && maxChg >= 0;
  if (ok) {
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

int32_t ifcShmTableId(uint8_t blkId, int16_t seq) {
  IfcTableId t;
  t.mBlkId = static_cast<int8_t>(blkId);
  t.mGroupId = -1;
  t.mSeq = seq;
  int32_t id;
  memcpy(&id, &t, sizeof(id));
  return id;
}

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

xHostID sMyHostId = 0;

unsigned hexOf(const void *p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A capacity parameter as a decimal integer (leading blanks and a sign allowed); false when
// the parameter is absent or its text does not fit the 64-byte buffer.
bool readParam(const char *name, long long *value) {
  char buf[64];
  memset(buf, 0, sizeof(buf));
  if (scfgGetSysParamValue(name, buf, sizeof(buf)) != scfgRtnSucc) return false;
  buf[sizeof(buf) - 1] = '\0';
  *value = strtoll(buf, nullptr, 10);  // saturates instead of overflowing
  return true;
}

// The ids of the clusters of blk on this host; the HA client's array is reused by its next call.
HaRtn blockClusters(const char *blk, uint32_t *cnt, uint32_t *list) {
  HaVClust *vc = nullptr;
  unsigned n = 0;
  HaRtn r = haGetVClustByHostBlk(sMyHostId, blk, &vc, &n);
  if (r != haRtn_SUCCESS) return r;
  if (n > IFC_MAX_VC_LIST) n = IFC_MAX_VC_LIST;
  for (unsigned i = 0; i < n; ++i) list[i] = vc[i].mID;
  *cnt = n;
  return haRtn_SUCCESS;
}

// The first PLSM cluster whose active server runs on this host becomes the common cluster.
void findCommonCluster(bool creator) {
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
  long long shown = 0;
  if (readParam("CSCF_BINDING_NUM", &v)) {
    long long cap = -1;
    if (v >= 0 && v <= static_cast<long long>(UINT32_MAX)) cap = 3 * (v / IfcVeveVcCnt);
    if (cap < 0 || cap > INT32_MAX) {
      ULOG(APP, MAJ, "ERROR Invalid Capacity %s(%lld)", "CSCF_BINDING_NUM", v);
      return false;
    }
    mMaxPUID = static_cast<int32_t>(cap);
    shown = v;
  } else {
    ULOG(APP, MIN, "ERROR GET MAX SUBS CSCF_BINDING_NUM");
    mMaxPUID = IFC_DEF_MAX_PUID;
  }
  ULOG(APP, CRIT, "GET MAX BINDING NUM %d/%d", mMaxPUID, static_cast<int>(shown));

  struct {
    const char *name;
    const char *absent;
    int32_t def;
    int32_t *cap;
  } rest[] = {{"CSCF_IFC_NUM", "ERROR GET MAX IFC CSCF_IFC_NUM", IFC_DEF_MAX_IFC, &mMaxIFC},
              {"CSCF_IFCCHG_NUM", "ERROR GET MAX CHG CSCF_IFCCHG_NUM", IFC_DEF_MAX_CHG, &mMaxCHG}};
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
  if (scfgGetShmKey("CSCF_SSD_SHMKEY", &key) != scfgRtnSucc) {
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
  findCommonCluster(creator);

  if (!readCapacities()) return false;
  if (creator) banner();

  IfcShmSizes s;
  if (ifcShmCalcSizes(IfcVeveVcCnt, IfcPlsmVcCnt, mMaxPUID, mMaxIFC, mMaxCHG, &s) != uTrue) {
    ULOG(APP, MAJ, "ERROR IFC SHM SIZE %llu is 4 GiB or more",
         static_cast<unsigned long long>(s.mTotal));
    return false;
  }
  shmPuIdSize = static_cast<uint32_t>(s.mPuid);
  shmIfcSize = static_cast<uint32_t>(s.mIfc);
  shmChgSize = static_cast<uint32_t>(s.mChg);
  totalShmSize = static_cast<uint32_t>(s.mTotal);
  mIfcShmOffSet = shmPuIdSize;
  mChgShmOffSet = shmPuIdSize + shmIfcSize;
  ULOG(APP, CRIT, "PUID SIZE %d IFC SIZE %d CHG SIZE %d", static_cast<int>(shmPuIdSize),
       static_cast<int>(shmIfcSize), static_cast<int>(shmChgSize));
  if (!creator) banner();
  ULOG(APP, MIN, "IFC TOTAL SHM SIZE %u", totalShmSize);
  return true;
}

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
  if (pPUIDShm == nullptr || pIFCShm == nullptr || pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR new table object");
    return false;
  }
  return true;
}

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
  if (!bindTable(pPUIDShm, puidTblId, pGssEntity != nullptr ? gssAppSync : nullptr, pGssEntity,
                 "ERROR pPUIDShm->mChgNtfyUser") ||
      !bindTable(pCHGShm, chgTblId, nullptr, nullptr, "ERROR pCHGShm->mChgNtfyUser") ||
      !bindTable(pIFCShm, ifcTblId, nullptr, nullptr, "ERROR pIFCShm->mChgNtfyUser")) {
    return uFalse;
  }
  ULOG(APP, MIN, "=========INIT  SHM DONE==========");
  return uTrue;
}

Boolean FnShmInit(const char *blkName, GssEntity *mGssEntity, Boolean *mShmExist) {
  if (blkName == nullptr) {
    ULOG(APP, MAJ, "ERROR Invalid blkName");
    return uFalse;
  }
  if (!prepare(true)) return uFalse;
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
  if (pGssEntity == nullptr) return true;
  if (gssAppAddTbl(pGssEntity, static_cast<key_t>(gIfcShmKey), mShmHandler->mGetShmSize(),
                   static_cast<ptrdiff_t>(offset)) != uTrue) {
    ULOG(APP, MIN, "%s", failText);
    return false;
  }
  return true;
}

bool isCreated() { return mShmHandler != nullptr && mShmHandler->mGetIsCreated() == uTrue; }

bool ready() {
  if (mShmHandler == nullptr || pPUIDShm == nullptr || pIFCShm == nullptr || pCHGShm == nullptr) {
    ULOG(APP, MAJ, "ERROR IFC SHM is not open");
    return false;
  }
  return true;
}

}  // namespace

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
