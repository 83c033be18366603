// The SIP managers' parameter records and the reload of provisioned parameters into the SIP
// stack, the managers and the main object, without a restart.
#include <cstdlib>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "sip/SipCallMgr/SipCallApi.h"
#include "sip/SipCallMgr/SipCallStr.h"
#include "sip/SipCom/SipApi.h"
#include "sip/SipCom/SipUtil.h"
#include "sip/SipRegCore/SipRegCore.h"
#include "sip/SipSubsMgr/SipSubsApi.h"
#include "sip/SipSubsMgr/SipSubsEntity.h"
#include "sip/SipSubsMgr/SipSubsStr.h"

namespace {

// The temporary-GRUU key when none is provisioned: the registrar's own default, which the
// setting replaces.
constexpr const char *kGruuKeySetting = SCFG_PARAM("GRUU_ENCRYPT_KEY").mName;
// Counted without the terminator, so buffers for a key need 33 bytes. The setting and the
// provisioned row are both held to this limit.
constexpr size_t kGruuKeyMax = 32;

// A key is never printed.
const char kHidden[] = "****";

// A provisioned text, copied within its field; null when the row is missing.
struct SysInfoText {
  // One byte wider than the column, because C_VALUE may be full to its last byte with no
  // terminator.
  char mText[sizeof(R_CSCF_SYSTEM_INFO::C_VALUE) + 1];
  // Tells a missing row from an empty one: both leave mText empty, so callers have to test this
  // before they use the text.
  bool mFound;
  explicit SysInfoText(B_systemInfoType type) : mText(), mFound(false) {
    const R_CSCF_SYSTEM_INFO *row = cscfDHGetSystemInfo(type);
    if (row == nullptr) return;
    size_t n = strnlen(row->C_VALUE, sizeof(row->C_VALUE));
    memcpy(mText, row->C_VALUE, n);
    mText[n] = '\0';
    mFound = true;
  }
};

// Reads the leading digits only: "1300 bytes" gives 1300, and text that starts with no number
// gives 0, which mUpdateTCPParm takes as no size.
uint32_t number(const char *text) { return static_cast<uint32_t>(atol(text)); }

// The default key, or the setting's when it holds one that fits.
const char *defaultGruuKey() {
  // Static because the caller gets a pointer to it; the next call that finds a usable setting
  // overwrites it.
  static char key[kGruuKeyMax + 1];
  // Much wider than the longest key, so that an overlong setting is seen as such: one of 40
  // characters is measured as 40 and refused, not cut to 32 and accepted.
  char value[128] = {};
  if (scfgGetSysParamValue(kGruuKeySetting, value, sizeof(value)) == scfgRtnSucc) {
    value[sizeof(value) - 1] = '\0';
    if (value[0] != '\0' && strlen(value) <= kGruuKeyMax) {
      strcpy(key, value);
      return key;
    }
    // Reached only when the setting was read but is empty or too long; a setting that can't be
    // read falls through to the built-in key without a log line.
    ULOG(APP, MIN, "<%s> : %s unusable, built-in key taken", "defaultGruuKey", kGruuKeySetting);
  }
  // Returned as the constant itself, not as a copy: mInitSipParm compares pointers to learn that
  // the built-in key is in use.
  return kSipRegDefaultGruuKey;
}

// The same condition under which mInitSip starts the registrar. The two must stay alike, or
// parameters would be prepared for a registrar that was not started.
bool hasRegistrar(const DidUror &d) {
  return d.mCapaInfo.mMaxBindNum != 0 && d.mSysType == SysType_scscf;
}

}  // namespace

// The names are indexed by the enum's value, so their order must follow it; a new type needs its
// name at the matching place.
const char *STR_B_sysParaType(B_sysParaType type) {
  static const char *const kNames[] = {
      "sysParaType_none",     "sysParaType_systemInfo", "sysParaType_timerInfo",
      "sysParaType_authData", "sysParaType_ldInfo",     "sysParaType_homeDomain",
      "sysParaType_diaPeer",  "sysParaType_pcrfList",   "sysParaType_ovldConf",
      "sysParaType_numPlan",  "sysParaType_peerPfx",    "sysParaType_all"};
  // The type can come straight from a message, so it is checked on both sides before it is used as
  // an index.
  if (type < 0 || type > sysParaType_all) return "";
  return kNames[type];
}

// Fills the parameter records and touches no manager itself. At start-up mInitSip hands the
// records to the managers, so they must be filled before it; on a reload mUpdateSipParm passes
// them on. Each record starts from the library's defaults, and the provisioned values are laid
// over them. The first defaults that can't be had end the method, leaving the later records as
// they were.
Boolean DidUror::mInitSipParm() {
  const char *fn = "mInitSipParm";
  ULOG(APP, DEB1, "<%s> begin", fn);
  uint32_t lo = 0, hi = 0;
  if (hasRegistrar(*this)) {
    if (sipRegGetDefaultParm(&mRegParm) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipRegGetDefaultParm() fail", fn);
      return uFalse;
    }
    // The registrar makes its temporary GRUUs with the setting's key when it has one.
    const char *key = defaultGruuKey();
    // The strict comparison keeps a byte for the terminator. Clearing the whole field first
    // removes the tail of a longer key from an earlier run.
    if (strlen(key) < sizeof(mRegParm.mGruuEncryptKey)) {
      memset(mRegParm.mGruuEncryptKey, 0, sizeof(mRegParm.mGruuEncryptKey));
      memcpy(mRegParm.mGruuEncryptKey, key, strlen(key));
    } else {
      ULOG(APP, MIN, "<%s> : %s of %zu characters too long for the registrar, built-in key taken",
           fn, kGruuKeySetting, strlen(key));
      // The record keeps the key that came with the defaults; key is changed only so that the test
      // below reports the built-in one.
      key = kSipRegDefaultGruuKey;
    }
    // Anyone with the source has the built-in key and can read a temporary GRUU back to its
    // address of record: the operator is told, once.
    if (key == kSipRegDefaultGruuKey && !mGruuBuiltInKeySaid) {
      // Kept in the object because this method runs again at each timer change, which would
      // otherwise repeat the alarm.
      mGruuBuiltInKeySaid = uTrue;
      ULOG(APP, MAJ, "<%s> : %s not set: temporary GRUUs use the built-in key", fn,
           kGruuKeySetting);
    }
    // One lookup gives three values: the interval itself as the default, and its bounds through lo
    // and hi. The subscription block below reuses both variables.
    mRegParm.mDefaultRegiExpires = bcmUtilGetTimerIntv(timerType_regiExpire, &lo, &hi);
    mRegParm.mMinRegiExpires = lo;
    mRegParm.mMaxRegiExpires = hi;
    mRegParm.mApplyExpiresOfUE = uTrue;
    ULOG(APP, MIN, "<%s> : mRegParm....\nTODO", fn);
  }
  if (mCapaInfo.mMaxCallNum != 0) {
    if (sipCallGetDefaultParm(&mCallParm) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipCallGetDefaultParm() fail", fn);
      return uFalse;
    }
    mCallParm.mNoAnswerTimer = bcmUtilGetTimerIntv(timerType_alerting, nullptr, nullptr);
    mCallParm.mMinSE = bcmUtilGetTimerIntv(timerType_MIN_SE, nullptr, nullptr);
    ULOG(APP, MIN, "<%s> : mCallParm.....\n%s", fn, STR_SipCallParm(&mCallParm));
  }
  if (mCapaInfo.mMaxSubsNum != 0) {
    if (sipSubsGetDefaultParm(&mSubsParm) != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipSubsGetDefaultParm() fail", fn);
      return uFalse;
    }
    mSubsParm.mDefaultSubsExpires = bcmUtilGetTimerIntv(timerType_subsExpire, &lo, &hi);
    mSubsParm.mMinSubsExpires = lo;
    mSubsParm.mMaxSubsExpires = hi;
    mSubsParm.mApplyExpiresOfMsg = uTrue;
    ULOG(APP, MIN, "<%s> : SubsParam...\n%s", fn, STR_SipSubsParm(&mSubsParm));
  }
  // Belongs to no manager's record, so it is read whatever the role and takes effect in the object
  // at once, without mUpdateSipParm.
  mSeqForkIntv = bcmUtilGetTimerIntv(timerType_seqForkingIntv, nullptr, nullptr);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Entry point of a reload, called when the parameter notice arrives. Only system information and
// timers are reloaded here; other types are just logged.
void DidUror::mHandleChgShmInfo(B_sysParaType type) {
  const char *fn = "mHandleChgShmInfo";
  ULOG(APP, DEB1, "<%s> begin", fn);
  ULOG(APP, INFO, "<%s> : %s", fn, STR_B_sysParaType(type));
  switch (type) {
    case sysParaType_systemInfo:
      // The five updates read different rows and their results are not looked at, so a missing row
      // in one does not hold back the others.
      mUpdateTCPParm();
      mUpdatePA();
      mUpdateCP();
      mUpdateParm();
      mUpdateGRUU();
      break;
    case sysParaType_timerInfo:
      // Must come before mUpdateSipParm, which sends the records this call refreshes; in the other
      // order the managers would get the previous values.
      mInitSipParm();
      mUpdateSipParm();
      mUpdateSipTrsTimer();
      break;
    default:
      break;
  }
  ULOG(APP, DEB1, "<%s> end", fn);
}

// Unlike mInitUdpSize, which leaves the stack alone when the rows don't ask for TCP, this must
// also undo an earlier yes: a "no" sets the size back and switches the protocol change off.
Boolean DidUror::mUpdateTCPParm() {
  const char *fn = "mUpdateTCPParm";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SysInfoText overTcp(systemInfoType_sipOverTcp);
  SysInfoText udpMax(systemInfoType_udpMaxSize);
  // With either row missing, the stack keeps its present setting and the method still reports
  // success.
  if (overTcp.mFound && udpMax.mFound) {
    ULOG(APP, MIN, "<%s> : systemInfoType_sipOverTcp(%s) systemInfoType_udpMaxSize(%s)", fn,
         overTcp.mText, udpMax.mText);
    uint32_t n = number(udpMax.mText);
    bool toTcp = bcmUtilIsYes(overTcp.mText) == uTrue && n != 0;
    // A yes with 1300 gives 1300. A no, or a size of 0, gives 65536, which is more than a UDP
    // datagram can hold, so no message exceeds it.
    uint32_t len = toTcp ? n : 65536;
    SipRtn rc = sipTrsSetUDPMaxMsgLen(mSipEntity, len);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipTrsSetUDPMaxMsgLen(%u) fail. err(%u:%s)", fn, len,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      return uFalse;
    }
    // Comes after the size, so a refused size leaves the protocol switch as it was.
    rc = sipTrsSetChgProtocol(mSipEntity, toTcp ? uTrue : uFalse);
    if (rc != sipRtn_OK) {
      ULOG(APP, MIN, "<%s> : sipTrsSetChgProtocol() fail. err(%u:%s)", fn,
           static_cast<unsigned>(rc), STR_SipRtn(rc));
      return uFalse;
    }
    ULOG(APP, MIN, "<%s> : C_UDP_MAX_SIZE(%u) OK", fn, len);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean DidUror::mUpdatePA() {
  const char *fn = "mUpdatePA";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SysInfoText prefix(systemInfoType_annm_prefix);
  // The prefix in use stays when the row is missing.
  if (!prefix.mFound) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(systemInfoType_annm_prefix) fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : systemInfoType_annm_prefix [%s]", fn, prefix.mText);
  // The media resource expects a prefix of at least eight digits.
  snprintf(mAnnmPrefix, sizeof(mAnnmPrefix), "%s", prefix.mText);
  size_t n = strlen(mAnnmPrefix);
  // Zeros are added at the end: "0701" becomes "07010000", while a prefix of eight or more is left
  // as it is. mAnnmPrefix must have room for at least nine bytes.
  for (; n < 8; n++) mAnnmPrefix[n] = '0';
  // The padding has overwritten the terminator that snprintf put down, so a new one is needed.
  mAnnmPrefix[n] = '\0';
  ULOG(APP, MIN, "<%s> : mAnnmPrefix[%s]", fn, mAnnmPrefix);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean DidUror::mUpdateCP() {
  const char *fn = "mUpdateCP";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SysInfoText fork(systemInfoType_forkingMethod);
  if (!fork.mFound) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(systemInfoType_forkingMethod) fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : systemInfoType_forkingMethod [%s]", fn, fork.mText);
  // Stored before the second row is read, so the forking method takes effect even if the
  // preference row is missing and uFalse is returned.
  mIsSequentialFork = bcmUtilIsSeqFork(fork.mText);
  SysInfoText pref(systemInfoType_useFeaturePreference);
  if (!pref.mFound) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(systemInfoType_useFeaturePreference) fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : systemInfoType_useFeaturePreference [%s]", fn, pref.mText);
  mSvcFeatPref = bcmUtilIsYes(pref.mText);
  ULOG(APP, MIN, "<%s> : mIsSequentialFork[%u] mSvcFeatPref[%u]", fn,
       static_cast<unsigned>(mIsSequentialFork), static_cast<unsigned>(mSvcFeatPref));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean DidUror::mUpdateParm() {
  const char *fn = "mUpdateParm";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SysInfoText dscp(systemInfoType_dscpQosClass);
  if (!dscp.mFound) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(systemInfoType_dscpQosClass) fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : systemInfoType_dscpQosClass [%s]", fn, dscp.mText);
  // The class sits in the upper six bits of the type-of-service byte.
  uint32_t cls = number(dscp.mText);
  // Class 46 becomes 184 (0xb8), with the two lowest bits 0. The cast keeps eight bits, so only
  // classes 0 to 63 come through whole.
  mDSCP = static_cast<uint8_t>(cls << 2);
  ULOG(APP, MIN, "<%s> : DSCP[%u:0x%02x]", fn, cls, static_cast<unsigned>(mDSCP));
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Refreshes the object's own GRUU settings. The key is looked for in the provisioned row first,
// then in the setting, then in the built-in constant. mRegParm has a key field of its own, which
// mInitSipParm fills without this row.
Boolean DidUror::mUpdateGRUU() {
  const char *fn = "mUpdateGRUU";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SysInfoText useGruu(systemInfoType_useGruu);
  // Leaves before anything is stored, so without this row the key and both service flags stay as
  // they were.
  if (!useGruu.mFound) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(systemInfoType_useGruu) fail", fn);
    return uFalse;
  }
  ULOG(APP, MIN, "<%s> : systemInfoType_useGruu [%s]", fn, useGruu.mText);
  mSvcGruu = bcmUtilIsYes(useGruu.mText);
  SysInfoText useTemp(systemInfoType_useTempGruu);
  if (useTemp.mFound) {
    ULOG(APP, MIN, "<%s> : systemInfoType_useTempGruu [%s]", fn, useTemp.mText);
    mSvcTempGruu = bcmUtilIsYes(useTemp.mText);
  } else {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(systemInfoType_useTempGruu) fail, Set Default:[NO]",
         fn);
    mSvcTempGruu = uFalse;
  }
  SysInfoText key(systemInfoType_gruuEncryptKey);
  // Fetched in advance as the fallback; a row whose key fits replaces it below.
  const char *stored = defaultGruuKey();
  if (!key.mFound) {
    ULOG(APP, MIN,
         "<%s> : cscfDHGetSystemInfo(systemInfoType_gruuEncryptKey) fail. Set Default Value:[%s]",
         fn, kHidden);
  } else {
    ULOG(APP, MIN, "<%s> : systemInfoType_gruuEncrpytKey [%s]", fn, kHidden);
    // The limit is inclusive: 32 characters are taken, 33 are refused and the fallback stays.
    if (strlen(key.mText) <= kGruuKeyMax) {
      stored = key.mText;
    } else {
      ULOG(APP, MIN,
           "<%s> : cscfDHGetSystemInfo(systemInfoType_gruuEncryptKey) fail:GRUU Encryption Key "
           "is too long! Set Default Value:[%s]",
           fn, kHidden);
    }
  }
  // Bounds the fallback too, since the built-in key has not been measured here. The member needs
  // 33 bytes for the longest key and its terminator.
  size_t keyLen = strnlen(stored, kGruuKeyMax);
  // Copied because stored may point into the local key, which ends with this method, or into the
  // static buffer of defaultGruuKey.
  memcpy(mGruuEncryptKey, stored, keyLen);
  mGruuEncryptKey[keyLen] = '\0';
  // Both services are on once an update has run, whatever the rows said.
  mSvcGruu = uTrue;
  mSvcTempGruu = uTrue;
  ULOG(APP, MIN, "<%s> : mSvcGruu[%u], mSvcTempGruu[%u] mGruuEncrypt[%s]", fn,
       static_cast<unsigned>(mSvcGruu), static_cast<unsigned>(mSvcTempGruu), kHidden);
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

// Hands the records to the managers this role runs, under the same conditions as mInitSip starts
// them. A refusal is logged and the next manager still gets its record; the result is uTrue either
// way.
Boolean DidUror::mUpdateSipParm() {
  const char *fn = "mUpdateSipParm";
  ULOG(APP, DEB1, "<%s> begin", fn);
  SipRtn rc;
  if (hasRegistrar(*this)) {
    rc = sipRegSetRegParm(&mRegParm);
    if (rc == sipRtn_OK)
      ULOG(APP, MIN, "<%s> : sipRegSetRegParm() OK", fn);
    else
      ULOG(APP, MIN, "<%s> : sipRegSetRegParm() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
           STR_SipRtn(rc));
  }
  if (mCapaInfo.mMaxCallNum != 0) {
    rc = sipCallSetCallParm(&mCallParm);
    if (rc == sipRtn_OK)
      ULOG(APP, MIN, "<%s> : sipCallSetCallParm() OK", fn);
    else
      ULOG(APP, MIN, "<%s> : sipCallSetCallParm() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
           STR_SipRtn(rc));
  }
  if (mCapaInfo.mMaxSubsNum != 0) {
    rc = sipSubsSetSubsParm(&mSubsParm);
    if (rc == sipRtn_OK)
      ULOG(APP, MIN, "<%s> : sipSubsSetSubsParm() OK", fn);
    else
      ULOG(APP, MIN, "<%s> : sipSubsSetSubsParm() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
           STR_SipRtn(rc));
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}

Boolean DidUror::mUpdateSipTrsTimer() {
  const char *fn = "mUpdateSipTrsTimer";
  ULOG(APP, DEB1, "<%s> begin", fn);
  // The entity comes from sipInit, so mInitSip can call this only after that step.
  if (mSipEntity == nullptr) {
    ULOG(APP, MIN, "<%s> : First initialzie mSipEntity", fn);
    return uFalse;
  }
  SipTrsCfgTime *cur = nullptr;
  SipRtn rc = sipTrsGetCfgTime(mSipEntity, &cur);
  if (rc != sipRtn_OK || cur == nullptr) {
    ULOG(APP, MIN, "<%s> : sipTrsGetCfgTime() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
    return uFalse;
  }
  // Starts from the stack's present values, because the whole record is written back: timers other
  // than T1, T2 and T4 then return unchanged.
  mCfgTime = *cur;
  for (SipTrsTimerType t : {sipTrsTimerT1, sipTrsTimerT2, sipTrsTimerT4}) {
    uint32_t ms = bcmUtilGetTrsTimerIntv(t);
    // 0 would make the stack retransmit without pause: the current value stays.
    if (ms == 0) {
      ULOG(APP, MIN, "<%s> : %s of 0 msec refused, keeps (%u msec)", fn, STR_SipTrsTimerType(t),
           mCfgTime.mValue[t]);
      continue;
    }
    // With 500 provisioned for T1 and 0 for T2, T1 becomes 500 and T2 keeps what the stack had.
    mCfgTime.mValue[t] = ms;
  }
  // All timers go in with one call, after the loop has settled the three values.
  rc = sipTrsSetCfgTime(mSipEntity, &mCfgTime);
  if (rc != sipRtn_OK) {
    ULOG(APP, MIN, "<%s> : sipTrsSetCfgTime() fail. err(%u:%s)", fn, static_cast<unsigned>(rc),
         STR_SipRtn(rc));
  } else {
    ULOG(APP, MIN, "<%s> : sipTrsSetCfgTime() OK", fn);
    // Lists the whole record, including the timers not set here; index 0 is shown as "Unknown"
    // instead of being looked up.
    for (int i = 0; i < sipTrsTimerMax; i++)
      ULOG(APP, MIN, "<%s> : Timer(%s).... Value(%u msec)", fn,
           i == 0 ? "Unknown" : STR_SipTrsTimerType(static_cast<SipTrsTimerType>(i)),
           mCfgTime.mValue[i]);
  }
  ULOG(APP, DEB1, "<%s> end", fn);
  return uTrue;
}
