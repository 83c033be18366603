// The application's part of the start-up, run by the call model half-way through its own:
// the S-CSCF context store, the peer blocks, the extension headers, the iFC store, caller
// preferences, the physical legs, the CSCF addresses and the call-trace agent.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/QALM/FeatPref.h"
#include "app/QALM/QalmHa.h"
#include "app/QALM/QalmMain.h"
#include "app/QALM/QalmSubs.h"
#include "app/QALM/QalmUtil.h"
#include "base/Bk/BkTTm.h"
#include "base/Util/ULog.h"
#include "base/Util/UOutage.h"
#include "cscf/CscfCom/CcOvlc.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Ifc/IfcApp.h"
#include "cscf/Vuv/BcmScscfCTX.h"
#include "cscf/Vuv/BcmType.h"
#include "cscf/Vuv/BcmUtil.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Ipc/IpcEntity.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "sip/SipCom/SipMsgApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipSubsMgr/SipSubsApi.h"

namespace {

constexpr int kQalmInitTrcMaxJob = 80000;
constexpr uint32_t kQalmInitTrcRelay = 15;

// Clearing the whole id first matters because the three assignments may not cover every byte of
// it. The rest then stays zero, so two ids built for the same leg come out identical.
BcmLegID qalmInitLeg(uint32_t leg) {
  BcmLegID id;
  memset(&id, 0, sizeof(id));
  id.mType = bcmLeg_physical;
  id.mLeg = leg;
  id.mID = 0;
  return id;
}

// Uses exit rather than _exit so that the atexit handler qalmMain registered still runs and leaves
// the start-up failure line on standard error. The status seen by the parent is 255.
[[noreturn]] void qalmInitFail() { exit(-1); }

// Timer callback armed at the end of qalmUserInitFn, once a second. It runs in the event loop, so
// whatever is added here delays request handling.
Boolean qalmInitOutageTick(BkTTm *) {
  uOutageTick();
  qalmHaWindowTick();
  return uTrue;
}

}  // namespace

void qalmHaEventFn(HaEventStatus *) {}

// Registers each extension header with zeroed options. A refused header is logged and the loop
// goes on, so the result is uTrue even when every registration failed.
Boolean qalmSipInit() {
  const char *fn = "qalmSipInit";
  static const char *const headers[] = {
      "D-AR-IV-OV",           "P-Charging-Vector", "P-Charging-Function-Addresses",
      "P-Visited-Network-ID", "P-Profile-Key",     "P-ZQ-Auth",
      "P-ZQ-Trigger-Info"};
  for (const char *h : headers) {
    SipMsgHeaderOpt opt;
    memset(&opt, 0, sizeof(opt));
    SipRtn r = sipMsgRegHeader(h, &opt);
    if (r == sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipMsgRegHeader(%s) OK", fn, h);
    } else {
      ULOG(APP, MIN, "<%s> : sipMsgRegHeader(%s) fail. err(%u:%s)", fn, h, static_cast<unsigned>(r),
           STR_SipRtn(r));
    }
  }
  return uTrue;
}

// Fills up to three address slots in table order, not by type: if the first two matching rows are
// both P-CSCFs, they take slots 0 and 1. Slots left over keep the zeros qalmMain wrote into
// g_QalmVar and are logged as empty strings.
void qalmSetCscfAddr() {
  const char *fn = "qalmSetCscfAddr";
  uint32_t n = 0;
  if (gSysParaShm != nullptr && gSysParaShm->mR_LD_INFOUId != nullptr) {
    R_CSCF_LD_INFOShmUId *t = gSysParaShm->mR_LD_INFOUId;
    // Only the first cluster's rows are read; addresses configured for other clusters are not
    // looked at.
    uint32_t vc = gSysParaShm->mFirstClust();
    if (t->mRewind(vc) == uTrue) {
      R_CSCF_LD_INFO *row = nullptr;
      int32_t uid = 0;
      // The count is tested before the fetch, so no fourth row is read once three slots are
      // filled. Skipped rows do not use up a slot.
      while (n < 3 && t->mNext(vc, &row, &uid, nullptr) == uTrue) {
        if (row == nullptr) continue;
        if (row->C_SYS_TYPE != SysType_pcscf && row->C_SYS_TYPE != SysType_icscf &&
            row->C_SYS_TYPE != SysType_scscf)
          continue;
        // The row's field is one longer than ours: cut, never overrun.
        size_t len = strnlen(row->C_IP, sizeof(row->C_IP));
        // The comparison includes equality because a text exactly as long as the slot would leave
        // no room for the terminator.
        if (len >= sizeof(g_QalmVar->mCscfAddr[n])) len = sizeof(g_QalmVar->mCscfAddr[n]) - 1;
        memcpy(g_QalmVar->mCscfAddr[n], row->C_IP, len);
        g_QalmVar->mCscfAddr[n][len] = '\0';
        n++;
      }
    }
  }
  for (uint32_t k = 0; k < 3; k++)
    ULOG(APP, DEB0, "<%s> : CSCF address %u (%s)", fn, k + 1, g_QalmVar->mCscfAddr[k]);
}

// Registers this process with the trace block for SIP traces. It needs g_IpcEntity, whose address
// serves as the sender. A uFalse is not fatal: qalmUserInitFn logs it and start-up goes on.
Boolean InitTrc() {
  if (g_IpcEntity == nullptr) {
    ULOG(APP, MIN, "<InitTrc> invalid parameter-ipcEntity is null");
    return uFalse;
  }
  AS_TRC_INTEREST interest;
  memset(&interest, 0, sizeof(interest));
  interest.trcKeyFlag = uTrue;
  interest.trcType = AS_TRC_SIP;
  strcpy(interest.dtype[0], "SIP");

  IpcPhysicalID myId = g_IpcEntity->mMyPhID;
  xBlockID trcb = 0;
  if (scfgGetBlkID("TRCB", &trcb) != scfgRtnSucc) {
    // Without the trace block's id there is nobody to register with.
    ULOG(APP, CRIT, "<InitTrc> trcInit fail");
    return uFalse;
  }
  IpcPhysicalID dest(0);
  dest.u.mInstID = 0;
  dest.u.mBlkID = trcb;
  // The trace block is addressed on this process's own host, instance 0.
  dest.u.mHostID = myId.u.mHostID;
  dest.u.mRdmID = kQalmInitTrcRelay;
  dest.u.mChoice = IpcAddrChoice_Physical;

  TrcBlkInfo blk;
  blk.mBlkId = static_cast<uint8_t>(myId.u.mBlkID);
  blk.mHostId = static_cast<uint8_t>(myId.u.mHostID);
  if (trcInit2(&blk, g_IpcEntity->mWorld, g_IpcEntity, &myId, &dest, &interest,
               kQalmInitTrcMaxJob) != uTrue) {
    ULOG(APP, CRIT, "<InitTrc> trcInit fail");
    return uFalse;
  }
  return uTrue;
}

// Reached through the callback list qalmFillCBList builds. It needs g_QalmVar allocated and
// zeroed, which qalmMain does before DidUror::sCreate. The call model is taken from sInstance
// because g_QalmVar->mBCM is set only after sCreate returns. Failures of the store, block ids, iFC
// or preferences end the process; the others are only logged.
void qalmUserInitFn() {
  const char *fn = "qalmUserInitFn";
  DidUror *bcm = DidUror::sInstance;

  BcmCapaFactor fc;
  memset(&fc, 0, sizeof(fc));
  // Limits come in two steps: the factors for this system type, then the capacities calculated
  // from them, which size the context store below.
  bcmUtilGetCapaFactor(&fc, bcm->mSysType);
  BcmCapaInfo capa;
  memset(&capa, 0, sizeof(capa));
  bcmUtilCalCapaInfo(fc, &capa);
  // The overload control's counts kept in this process take its part of the node's limits.
  ccOvldSetInstances(fc.mInstNum);
  // With no subscription capacity the gate is not installed at all; the short-circuit keeps that
  // case from being logged as a failure.
  if (bcm->mCapaInfo.mMaxSubsNum != 0 && sipSubsSetRefreshGate(qalmSubsRefreshGate) != sipRtn_OK)
    ULOG(APP, MIN, "<%s> : sipSubsSetRefreshGate() fail", fn);

  BcmScscfParam param;
  memset(&param, 0, sizeof(param));
  param.mMaxRegNum = capa.mMaxBindNum;
  param.mMaxCallNum = capa.mMaxCallNum;
  param.mMaxSubsNum = capa.mMaxSubsNum;
  param.mInitTrsNum = capa.mMaxTrsNum / 2;
  param.mShmKey =
      static_cast<uint32_t>(bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_QALM_CONTEXT_SHMKEY").mName));
  param.mRegTblId = static_cast<int32_t>(bcm->mAssignTblID());
  param.mCallTblId = static_cast<int32_t>(bcm->mAssignTblID());
  param.mSubsTblId = static_cast<int32_t>(bcm->mAssignTblID());
  param.mClustNum = bcm->mCapaInfo.mClustNum;
  // The clamp must precede the copy, whose loop bound it sets. Clusters past sMaxClust are left
  // out of the store.
  if (param.mClustNum > BcmScscfCtxMgr::sMaxClust) param.mClustNum = BcmScscfCtxMgr::sMaxClust;
  for (uint32_t k = 0; k < param.mClustNum; k++) param.mClustIDs[k] = bcm->mCapaInfo.mClustIDs[k];
  param.mIsMaster = bcm->mInstID == 0 ? uTrue : uFalse;
  param.mGssEntity = bcm->mGssEntity;

  BcmScscfCtxMgr *store = new (std::nothrow) BcmScscfCtxMgr(&param);
  // Two failures are told apart from success here: no memory gives null, while a constructor that
  // could not finish leaves mIsValid other than uTrue.
  if (store == nullptr || store->mIsValid != uTrue) {
    ULOG(APP, MIN, "<%s> : new BcmScscfCtxMgr() fail", fn);
    qalmInitFail();
  }
  ULOG(APP, MIN, "<%s> : new BcmScscfCtxMgr() OK", fn);

  if (g_IpcEntity != nullptr) g_QalmVar->mMyIpcAddr.value = g_IpcEntity->mMyPhID.value;

  if (scfgGetBlkID("VEVE", &g_QalmVar->mVEVE) != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : get VEVE BlockID fail", fn);
    qalmInitFail();
  }
  if (scfgGetBlkID("VARA", &g_QalmVar->mVARA) != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : get VARA BlockID fail", fn);
    qalmInitFail();
  }

  qalmSipInit();

  if (IfcInit(static_cast<GssEntity *>(nullptr)) != uTrue) {
    ULOG(APP, MIN, "<%s> :IfcInit() fail", fn);
    qalmInitFail();
  }
  if (initFeatPref() != uTrue) {
    ULOG(APP, MIN, "<%s> : initFeatPref() fail", fn);
    qalmInitFail();
  }

  g_QalmVar->mTermLegID = qalmInitLeg(LEG_TYPE_term);
  g_QalmVar->mOrigLegID = qalmInitLeg(LEG_TYPE_orig);

  qalmSetCscfAddr();

  if (InitTrc() != uTrue) ULOG(APP, MIN, "<%s> : mInitTrc fail", fn);

  // The outages' summary and end lines come on time even when no request comes, and a
  // take-over window's timer that could not be set is set again.
  static unsigned int outageTimer = 0;
  // A zero handle means no timer is set, so a repeated call does not start a second one. On
  // failure the handle goes back to zero, which lets a later call try again.
  if (outageTimer == 0 &&
      bkTTmSet(1000, 0, qalmInitOutageTick, nullptr, &outageTimer, nullptr, 0, TTM_100Msec, 0) !=
          bkRtn_SUCCESS) {
    outageTimer = 0;
    ULOG(APP, MAJ, "<%s> : bkTTmSet(1000 msec) fail: outage end lines wait for the next failure",
         fn);
  }
}
