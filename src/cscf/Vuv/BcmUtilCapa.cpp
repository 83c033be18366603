// Numeric parameters and shared-memory keys with their built-in defaults, and the capacity
// engineering that sizes the SIP stack's and the context store's tables.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/Vuv/BcmUtil.h"
#include "platform/Ha/Ha.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "sip/SipCom/SipUtil.h"

// Each row's name and default text from the list of the configuration's parameters.
#define BCM_DEFAULT_PARM(row) \
  { (row).mName, (row).mDefault }
const BcmCfgParm g_BcmDefaultParm[] = {
    BCM_DEFAULT_PARM(SCFG_PARAM("CSCF_BINDING_NUM")),
    BCM_DEFAULT_PARM(SCFG_PARAM("CSCF_CALL_CPS")),
    BCM_DEFAULT_PARM(SCFG_PARAM("CSCF_CALL_AHT")),
    BCM_DEFAULT_PARM(SCFG_PARAM("CSCF_REG_CPS")),
    BCM_DEFAULT_PARM(SCFG_PARAM("CSCF_SIP_TRS_MAX")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_FS_BIND_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_FS_CALL_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_FS_SUBS_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_FS_DIALOG_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_QULM_CONTEXT_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_QOLM_CONTEXT_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_QALM_CONTEXT_SHMKEY")),
    BCM_DEFAULT_PARM(SCFG_SHMKEY("CSCF_BCM_PA_CONTEXT_SHMKEY")),
};
#undef BCM_DEFAULT_PARM
const uint32_t g_BcmDefaultParmNum = sizeof(g_BcmDefaultParm) / sizeof(g_BcmDefaultParm[0]);

namespace {

const char *defaultOf(const char *name) {
  for (uint32_t i = 0; i < g_BcmDefaultParmNum; i++)
    if (strcmp(g_BcmDefaultParm[i].mName, name) == 0) return g_BcmDefaultParm[i].mValue;
  return nullptr;
}

// A decimal text (blanks and a sign first; reading stops at the first other character; no
// digits: 0), cut to 32 bits.
uint32_t decimalOf(const char *text) {
  return static_cast<uint32_t>(static_cast<unsigned long long>(strtoll(text, nullptr, 10)));
}

// An unsigned count times the engineering factor in single precision, truncated; a product
// past 32 bits saturates.
uint32_t timesF(uint32_t v, float f) {
  float p = static_cast<float>(v) * f;
  if (!(p >= 0.0f)) return 0;
  if (p >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(p);
}

// The factor of a system type, as both the capacity factor and the SIP capacities take it.
void fillFactor(BcmCapaFactor *pFC, B_sysType sysType) {
  pFC->mSysType = sysType;
  bcmUtilGetParm(SCFG_PARAM("CSCF_BINDING_NUM").mName, &pFC->mSubs);
  bcmUtilGetParm(SCFG_PARAM("CSCF_CALL_CPS").mName, &pFC->mCPS);
  bcmUtilGetParm(SCFG_PARAM("CSCF_CALL_AHT").mName, &pFC->mAHT);
  bcmUtilGetParm(SCFG_PARAM("CSCF_REG_CPS").mName, &pFC->mRegCPS);
  pFC->mMCC = pFC->mCPS * pFC->mAHT;
  // A count that cannot be read keeps its value; the lookups log why.
  const char *blk = bcmUtilGetBlkName(sysType);
  getClustNum(blk, &pFC->mClustNum);
  getInstNum(blk, &pFC->mInstNum);
  pFC->mFactor = 1.2f;
  pFC->mRegIntv = 1800;
}

// R of the formulas: the registration transactions a second that the refreshes of `bind`
// bindings give an instance, 10 when that is 0; 0 without a registration interval.
uint32_t refreshTrs(const BcmCapaFactor &fc, uint32_t bind, uint32_t inst) {
  if (fc.mRegIntv == 0) return 0;
  uint32_t r = 2 * ((bind / inst) / fc.mRegIntv);
  return r == 0 ? 10 : r;
}

}  // namespace

uint32_t bcmUtilGetParm(const char *name, uint32_t *value) {
  const char *fn = "bcmUtilGetParm";
  if (name == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "name");
    return 0;
  }
  char buf[64] = {};
  uint32_t v = 0;
  ScfgRtn r = scfgGetSysParamValue(name, buf, sizeof(buf));
  if (r == scfgRtnSucc) {
    buf[sizeof(buf) - 1] = '\0';
    v = decimalOf(buf);
  } else if (const char *def = defaultOf(name)) {
    v = decimalOf(def);
  } else {
    ULOG(APP, MIN, "<%s> : scfgGetSysParamValue(%s) fail. err(%u)", fn, name,
         static_cast<unsigned>(r));
    return 0;
  }
  if (value != nullptr) *value = v;
  ULOG(APP, DEB0, "<%s> : Parm[%s] = %u", fn, name, v);
  return v;
}

key_t bcmUtilGetShmKey(const char *shmName) {
  const char *fn = "bcmUtilGetShmKey";
  if (shmName == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "shmName");
    return 0;
  }
  xui32 key = 0;
  ScfgRtn r = scfgGetShmKey(shmName, &key);
  if (r != scfgRtnSucc) {
    const char *def = defaultOf(shmName);
    if (def == nullptr) {
      ULOG(APP, MIN, "<%s> : scfgGetShmKey(%s) fail. err(%u)", fn, shmName,
           static_cast<unsigned>(r));
      return 0;
    }
    key = static_cast<xui32>(strtoul(def, nullptr, 16));
  }
  ULOG(APP, DEB0, "<%s> : ShmKey[%s] = (%08x:%u)", fn, shmName, key, key);
  return static_cast<key_t>(key);
}

Boolean getClustNum(const char *blkName, uint32_t *clustNum) {
  HaVClust *list = nullptr;
  unsigned n = 0;
  HaRtn r = haGetVClustByBlkName(blkName != nullptr ? blkName : "", &list, &n);
  if (r != haRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : GetVClustByBlkName(%s) fail. err(%u:%s)", "bcmUtilGetCapaFactor",
         blkName != nullptr ? blkName : "", static_cast<unsigned>(r), haRtn2Str(r));
    return uFalse;
  }
  if (clustNum != nullptr) *clustNum = n;
  return uTrue;
}

Boolean getInstNum(const char *blkName, uint32_t *instNum) {
  ScfgBlkInfo info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  ScfgRtn r = scfgGetBlkInfo(blkName != nullptr ? blkName : "", &info);
  if (r != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : GetBlkInfo(%s) fail. err(%u)", "bcmUtilGetCapaFactor",
         blkName != nullptr ? blkName : "", static_cast<unsigned>(r));
    return uFalse;
  }
  // A signed 8-bit count, widened.
  if (instNum != nullptr)
    *instNum = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(info.mMaxInst)));
  return uTrue;
}

void bcmUtilGetCapaFactor(BcmCapaFactor *pFC, B_sysType sysType) {
  if (pFC == nullptr) {
    ULOG(APP, MIN, "<%s> : pFC is NULL", "bcmUtilGetCapaFactor");
    return;
  }
  fillFactor(pFC, sysType);
}

void bcmUtilCalCapaInfo(BcmCapaFactor fc, BcmCapaInfo *pInfo) {
  const char *fn = "bcmUtilCalCapaInfo";
  if (pInfo == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", "pInfo");
    return;
  }
  if ((g_logLev & ulog::MIN) && (g_procMask & ulog::APP))
    ULOG(APP, MIN, "<%s> BcmCapaInfo.........................\n%s", fn, STR_BcmCapaFactor(&fc));
  memset(pInfo, 0, sizeof(*pInfo));
  // The formulas divide by both counts: a block without either counts as one.
  uint32_t clust = fc.mClustNum, inst = fc.mInstNum;
  if (clust == 0) {
    ULOG(APP, MIN, "<%s> : cluster number is 0. counted as 1", fn);
    clust = 1;
  }
  if (inst == 0) {
    ULOG(APP, MIN, "<%s> : instance number is 0. counted as 1", fn);
    inst = 1;
  }
  uint32_t call = timesF(fc.mMCC / clust, fc.mFactor);
  uint32_t bind = timesF(fc.mSubs / clust, fc.mFactor);
  uint64_t ci = static_cast<uint64_t>(clust) * inst;
  uint32_t t = timesF(2 * static_cast<uint32_t>(fc.mCPS / ci), fc.mFactor);
  if (t == 0) t = 10;
  uint32_t r = refreshTrs(fc, bind, inst);
  switch (fc.mSysType) {
    case SysType_pcscf:
    case SysType_scscf:
      pInfo->mMaxBindNum = bind;
      pInfo->mMaxCallNum = 2 * call;
      pInfo->mMaxSubsNum = bind;
      pInfo->mMaxTrsNum = 96 * t + 96 * r;
      pInfo->mMaxMsgNum = 96 * t + 96 * r;
      break;
    case SysType_icscf:
      pInfo->mMaxCallNum = 2 * call;
      pInfo->mMaxTrsNum = 96 * t + 32 * r;
      pInfo->mMaxMsgNum = 6 * t + 12 * r;
      break;
    case SysType_bgcf:
      pInfo->mMaxCallNum = 2 * call;
      pInfo->mMaxTrsNum = 96 * t;
      pInfo->mMaxMsgNum = 6 * t + 12 * r;
      break;
    default:
      ULOG(APP, MIN, "<%s> : Unknown system type(%u)", fn, static_cast<unsigned>(fc.mSysType));
      return;
  }
  if ((g_logLev & ulog::MIN) && (g_procMask & ulog::APP))
    ULOG(APP, MIN, "<%s> CscfCallInfo...............\n%s", fn, STR_BcmCapaInfo(pInfo));
}

// SIP transactions a REGISTER rate above what the refreshes give (a mass re-registration, a
// load test) holds beyond the transaction count of the capacity formulas, so that the SIP
// transaction table does not grow at its peak: a non-INVITE server transaction lives 32 s
// (64 x T1). Only the SIP stack's tables take it: a REGISTER has no transaction context of
// the store (~8.5 KB of locked memory a slot), and a message lives only while it is handled.
uint32_t bcmUtilRegPeakTrsNum(const BcmCapaFactor &fc) {
  if (fc.mSysType != SysType_pcscf && fc.mSysType != SysType_scscf) return 0;
  const uint32_t clust = fc.mClustNum != 0 ? fc.mClustNum : 1;
  const uint32_t inst = fc.mInstNum != 0 ? fc.mInstNum : 1;
  const uint64_t ci = static_cast<uint64_t>(clust) * inst;
  const uint32_t reg = timesF(static_cast<uint32_t>(fc.mRegCPS / ci), fc.mFactor);
  const uint32_t r = refreshTrs(fc, timesF(fc.mSubs / clust, fc.mFactor), inst);
  return 32 * reg > 96 * r ? 32 * reg - 96 * r : 0;
}

// The table grows past its sized capacity when the traffic is above the engineered one, each
// growth logged; a flood would grow it without end (a 503 alone keeps no record, but what is
// served keeps one for 32 s), every record locked: twice the sized capacity by default.
uint32_t bcmUtilGetSipTrsMax(uint32_t initTrsNum) {
  uint32_t max = 0;
  bcmUtilGetParm(SCFG_PARAM("CSCF_SIP_TRS_MAX").mName, &max);
  if (max != 0) return max;
  return initTrsNum > UINT32_MAX / 2 ? UINT32_MAX : 2 * initTrsNum;
}

void bcmUtilGetSipCapa(B_sysType type, SipCapaInfo *pInfo) {
  const char *fn = "bcmUtilGetSipCapa";
  scfgOpen();
  if (g_HaEntity == nullptr) haOpen();
  BcmCapaFactor fc;
  memset(&fc, 0, sizeof(fc));
  fillFactor(&fc, type);
  BcmCapaInfo ci;
  bcmUtilCalCapaInfo(fc, &ci);
  SipCapaInfo info;
  memset(static_cast<void *>(&info), 0, sizeof(info));
  info.mMaxBindNum = ci.mMaxBindNum;
  if (info.mMaxBindNum != 0) {
    info.mRegShmKey = bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_FS_BIND_SHMKEY").mName);
    info.mRegTableId[0] = -1;
  }
  info.mMaxCallNum = ci.mMaxCallNum * (type == SysType_scscf ? 4 : 2);
  if (info.mMaxCallNum != 0) {
    info.mCallShmKey = bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_FS_CALL_SHMKEY").mName);
    info.mCallTableId[0] = -1;
  }
  info.mMaxSubsNum = ci.mMaxSubsNum;
  if (info.mMaxSubsNum != 0) {
    info.mSubsShmKey = bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_FS_SUBS_SHMKEY").mName);
    info.mSubsTableId[0] = -1;
  }
  if (info.mMaxCallNum != 0 || info.mMaxSubsNum != 0) {
    info.mDlgShmKey = bcmUtilGetShmKey(SCFG_SHMKEY("CSCF_FS_DIALOG_SHMKEY").mName);
    for (int32_t &id : info.mDlgTableId) id = -1;
  }
  // The block's clusters with a server on this host.
  xHostID host = 0;
  scfgGetMyHostID(&host);
  const char *blk = bcmUtilGetBlkName(type);
  HaVClust *list = nullptr;
  unsigned n = 0;
  HaRtn hr = haGetVClustByBlkName(blk, &list, &n);
  if (hr != haRtn_SUCCESS || list == nullptr) {
    ULOG(APP, MIN, "<%s> : haGetVClustByBlkName(%s) fail. err(%u:%s)", fn, blk,
         static_cast<unsigned>(hr), haRtn2Str(hr));
  } else {
    // The list lies in the client's buffer: it is copied before the servers are read.
    static HaVClust clusters[512];
    if (n > 512) n = 512;
    memcpy(static_cast<void *>(clusters), list, n * sizeof(HaVClust));
    for (unsigned i = 0; i < n; i++) {
      uint32_t servers = clusters[i].mVServerNum < HA_VCLUST_VSERVER_MAX ? clusters[i].mVServerNum
                                                                         : HA_VCLUST_VSERVER_MAX;
      for (uint32_t k = 0; k < servers; k++) {
        HaVServer vs;
        HaRtn sr = haGetVServer(clusters[i].mVServerID[k], &vs);
        if (sr != haRtn_SUCCESS) {
          ULOG(APP, MIN, "<%s> : haGetVServer(%u) fail. err(%u:%s)", fn,
               static_cast<unsigned>(clusters[i].mVServerID[k]), static_cast<unsigned>(sr),
               haRtn2Str(sr));
          continue;
        }
        if (vs.mHostID != host) continue;
        if (info.mClustNum < 2) {
          info.mClustIDs[info.mClustNum++] = clusters[i].mID;
        } else {
          ULOG(APP, MIN, "<%s> : cluster(%u) on this host not kept: room for 2", fn,
               static_cast<unsigned>(clusters[i].mID));
        }
        break;
      }
    }
  }
  info.mInitTpNum = 2 * fc.mClustNum;
  info.mInitTrsNum = ci.mMaxTrsNum + bcmUtilRegPeakTrsNum(fc);
  info.mInitMsgNum = ci.mMaxMsgNum;
  info.mCreateShm = uFalse;
  if ((g_logLev & ulog::MIN) && (g_procMask & ulog::APP))
    ULOG(APP, MIN, "<%s> : CapaInfo....\n%s", fn, STR_SipCapaInfo(&info));
  if (pInfo != nullptr) *pInfo = info;
}

const char *STR_BcmCapaFactor(const BcmCapaFactor *pFC) {
  static char buf[1024];
  if (pFC == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  snprintf(buf, sizeof(buf),
           "System Type........................ %8u\n"
           "Subscription User number........... %8u\n"
           "CPS................................ %8u\n"
           "AHT(Average Holding Time).......... %8u\n"
           "MCC(Maximum Concurrent Call)....... %8u\n"
           "FACTOR(Engineering Factor)......... %8f\n"
           "CSCN(Call Server Caluster Number).. %8u\n"
           "CIN(Call Instance Number).......... %8u\n"
           "RI(Registration Interval. [sec])... %8u\n"
           "REG CPS(REGISTERs a second)........ %8u\n",
           static_cast<unsigned>(pFC->mSysType), pFC->mSubs, pFC->mCPS, pFC->mAHT, pFC->mMCC,
           static_cast<double>(pFC->mFactor), pFC->mClustNum, pFC->mInstNum, pFC->mRegIntv,
           pFC->mRegCPS);
  return buf;
}

const char *STR_BcmCapaInfo(const BcmCapaInfo *pInfo) {
  static char buf[1024];
  if (pInfo == nullptr) {
    buf[0] = '\0';
    return buf;
  }
  snprintf(buf, sizeof(buf),
           "Max Binding number................. %8u\n"
           "Max Call Number.................... %8u\n"
           "Max Subscription number............ %8u\n"
           "Max Transaction number............. %8u\n"
           "Max Message number................. %8u\n",
           pInfo->mMaxBindNum, pInfo->mMaxCallNum, pInfo->mMaxSubsNum, pInfo->mMaxTrsNum,
           pInfo->mMaxMsgNum);
  return buf;
}
