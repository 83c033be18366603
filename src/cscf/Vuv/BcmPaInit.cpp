// Start-up of the announcement service: its shared context table (laid out by the instance that
// creates the segment, attached by the others once complete), the handler rows of its two
// requests and its BCSM. The segment outlives the process; a restarted instance attaches again.
#include <new>

#include "base/Util/ULog.h"
#include "base/Util/UShmHandler.h"
#include "cscf/Vuv/BcmPa.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Ipc/IpcApp.h"

// The originating points in call the announcement runs through; the others stay empty.
BcsmPicFunc paPICFunc[BCSM_PIC_max] = {
    bcmPa_Null,     bcmPa_AuthAttempt, bcmPa_EvaliFC, bcmPa_AnalyzeNumber, bcmPa_SelectRoute,
    bcmPa_SendCall, bcmPa_Alerting,    bcmPa_Active,  bcmPa_Abandon,       bcmPa_Disconnect,
};

namespace {

// The segment's handler lives as long as the table (its end would detach the segment).
UShmHandler *s_paShm = nullptr;

// The table is shared with the block's other instances: no table id, no replication.
constexpr uint32_t kPaTblId = static_cast<uint32_t>(-1);

}  // namespace

Boolean bcmPaInit() {
  const char *fn = "bcmPaInit";
  DidUror *u = DidUror::sInstance;
  if (u == nullptr) {
    ULOG(APP, MIN, "<%s> : First, initialize BCM_INSTANCE", fn);
    return uFalse;
  }
  if (u->mPaMgr != nullptr) {
    ULOG(APP, MIN, "<%s> : Already PaMgr initialized", fn);
    return uFalse;
  }

  BcmCapaFactor fc = {};
  bcmUtilGetCapaFactor(&fc, u->mSysType);
  BcmCapaInfo capa = {};
  bcmUtilCalCapaInfo(fc, &capa);
  uint32_t maxEle = capa.mMaxCallNum;
  uint32_t clustNum = u->mClustNum;
  // A table without elements could hold no call; the block has at most two clusters.
  if (maxEle == 0 || clustNum > sizeof(u->mClustInfo) / sizeof(u->mClustInfo[0])) {
    ULOG(APP, MIN, "<%s> : invalid mMaxCallNum(%u) or clustNum(%u)", fn, maxEle, clustNum);
    return uFalse;
  }
  size_t size = BcmPaMgr::mGetRequiredSize(clustNum, maxEle);
  ULOG(APP, MAJ, "<%s> : BcmPaMgr required size(%u) in clustNum(%u) maxEleNum(%u)", fn,
       static_cast<uint32_t>(size), clustNum, maxEle);

  UShmHandler *shm = new (std::nothrow) UShmHandler();
  if (shm == nullptr) {
    ULOG(APP, MIN, "<%s> : new UShmHandler() fail", fn);
    return uFalse;
  }
  key_t key = bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_BCM_PA_CONTEXT_SHMKEY").mName);
  Boolean isMaster = u->mInstID == 0 ? uTrue : uFalse;
  if (shm->mOpen(key, size, isMaster) != uTrue) {
    ULOG(APP, MIN, "<%s> : Open shared memory fail. key(0x%08x) size(%u) isMaster(%u)", fn,
         static_cast<uint32_t>(key), static_cast<uint32_t>(size), static_cast<unsigned>(isMaster));
    delete shm;
    return uFalse;
  }
  delete s_paShm;
  s_paShm = shm;

  BcmPaMgr *mgr = new (std::nothrow) BcmPaMgr(shm->mGetShmPtr(), 0);
  if (mgr == nullptr) {
    ULOG(APP, MIN, "<%s> : new BcmPaMgr() fail", fn);
    return uFalse;
  }
  u->mPaMgr = mgr;
  uint32_t clustIds[sizeof(u->mClustInfo) / sizeof(u->mClustInfo[0])] = {};
  for (uint32_t i = 0; i < clustNum; i++) clustIds[i] = u->mClustInfo[i].mVClustID;

  if (shm->mGetIsCreated() == uTrue) {
    if (mgr->mInit(size, 1, maxEle, nullptr, nullptr, nullptr, kPaTblId, clustNum, clustIds,
                   nullptr) != uTrue) {
      ULOG(APP, MIN, "<%s> : BCM_PA_MGR->mInit(%u,%u,%u) fail. err(%s)", fn,
           static_cast<uint32_t>(size), maxEle, clustNum, errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "<%s> : BCM_PA_MGR->mInit() OK. CallNum(%u) ClustNum(%u)", fn, maxEle, clustNum);
  } else {
    uint32_t maxRetry = shm->mGetMaxRetryCnt();
    for (uint32_t count = 1; mgr->mHead->mGetIsComplete() != uTrue; count++) {
      ULOG(APP, MAJ, "<%s> : Wait for Initialize. count(%u/%u) ", fn, count, maxRetry);
      if (count > maxRetry) {
        ULOG(APP, MIN, "<%s> BCM_PA_MGR Initialize fail. (polling timeout)", fn);
        return uFalse;
      }
      UShmHandler::sWait(1);
    }
    ULOG(APP, MAJ, "<%s> : BCM_PA_MGR Initialize Completed. tableId(%u)", fn,
         mgr->mHead->mGetTblId());
    if (mgr->mChgNtfyUser(kPaTblId, nullptr, nullptr, GEN_SHM_ALL_VCLUSTER, nullptr) != uTrue) {
      ULOG(APP, MIN, "<%s> : BCM_PA_MGR->mChgNtfyUser() fail. err(%s0", fn, errorData.string);
      return uFalse;
    }
    ULOG(APP, MAJ, "<%s> : BCM_PA_MGR->mChgNtfyUser()OK. CallNum(%u) ClustNum(%u)", fn, maxEle,
         clustNum);
  }

  for (IpcMsgHandler *row = bcmPaIpc; row->mMsgName != nullptr; row++) {
    if (ipcRegMsgHandler(row, nullptr) != ipcRtn_SUCCESS) {
      ULOG(APP, MIN, "<%s> : ipcRegMsgHandler(%s:%08x) fail", fn, row->mMsgName, row->mMsgID);
      return uFalse;
    }
    ULOG(APP, INFO, "<%s> : ipcRegMsgHandler(%s:%08x) OK", fn, row->mMsgName, row->mMsgID);
  }

  if (u->mInitBcsm(BCSM_TYPE_pa, paPICFunc) != uTrue) {
    ULOG(APP, MIN, "<%s> : BCM_INSTANCE->mInitBcsm(BCSM_TYPE_pa) fail", fn);
    return uFalse;
  }
  return uTrue;
}

void bcmPaResetForTest() {
  DidUror *u = DidUror::sInstance;
  if (u != nullptr) {
    delete u->mPaMgr;
    u->mPaMgr = nullptr;
  }
  delete s_paShm;
  s_paShm = nullptr;
}
