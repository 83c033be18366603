// The role table, defaults from the provisioned records, switches, timers and home domains.
// Every lookup logs its miss and answers a fixed fallback. Texts of the provisioned records are
// copied within their fields, so a row written without its terminator is still read bounded.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "base/Util/ULog.h"
#include "cscf/CscfCom/CcSysParaShm.h"
#include "cscf/Vuv/BcmUtil.h"
#include "cscf/Vuv/DidUror.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"
#include "sip/SipCom/SipUtil.h"

// Ties each block name to its role and mSLDName. bcmUtilGetSysType searches it by name and
// sysTypeRow by role; both take the first match, so names and roles must stay unique across the
// rows.
const BcmCfgSysType g_BcmSysType[] = {
    {"QULM", SysType_pcscf, "TUDK"},
    {"QOLM", SysType_icscf, "TODK"},
    {"QALM", SysType_scscf, "TADK"},
    {"QELM", SysType_bgcf, "TEDK"},
};
const uint32_t g_BcmSysTypeNum = sizeof(g_BcmSysType) / sizeof(g_BcmSysType[0]);

// Type, interval, minimum and maximum, used when the provisioned record is missing or its interval
// is 0. bcmUtilGetTimerIntv answers in seconds and bcmUtilGetTrsTimerIntv in milliseconds, so the
// t1, t2 and t4 rows are in milliseconds and the others in seconds. The t1, t2 and t4 rows must
// stay, since bcmUtilGetTrsTimerIntv uses their entry without testing for null.
const BcmCfgTimer g_BcmDefaultTimer[] = {
    {timerType_noResponse, 7, 2, 20},
    {timerType_alerting, 30, 10, 240},
    {timerType_MIN_SE, 90, 10, 240},
    {timerType_regiExpire, 1800, 600, 3600},
    {timerType_subsExpire, 1800, 60, 3600},
    {timerType_t1, 500, 0, 0},
    {timerType_t2, 4000, 0, 0},
    {timerType_t4, 5000, 0, 0},
};
const uint32_t g_BcmDefaultTimerNum = sizeof(g_BcmDefaultTimer) / sizeof(g_BcmDefaultTimer[0]);

namespace {

// The enum value is the index, so the names must follow the order of B_TimerType, and a type added
// before timerType_max needs its name here. Values outside the range give an empty string, which
// keeps the log calls valid.
const char *timerTypeName(B_TimerType t) {
  static const char *const kNames[] = {"timerType_none",
                                       "timerType_noResponse",
                                       "timerType_alerting",
                                       "timerType_noAnswer",
                                       "timerType_MIN_SE",
                                       "timerType_regiExpire",
                                       "timerType_subsExpire",
                                       "timerType_longDurationCall",
                                       "timerType_dnsCacheRefresh",
                                       "timerType_longDurationAutoRel",
                                       "timerType_t1",
                                       "timerType_t2",
                                       "timerType_t4",
                                       "timerType_sipEntityKeepAlive",
                                       "timerType_seqForkingIntv"};
  return t >= 0 && t < timerType_max ? kNames[t] : "";
}

// Indexed by the enum value like timerTypeName. The order none, sec, min, hour, msec is also the
// one the multiplier table in bcmUtilGetTrsTimerIntv relies on.
const char *timerUnitName(B_TimerUnit u) {
  static const char *const kNames[] = {"timerUnit_none", "timerUnit_sec", "timerUnit_min",
                                       "timerUnit_hour", "timerUnit_msec"};
  return u >= 0 && u < timerUnit_max ? kNames[u] : "";
}

// Returns null for a type without a row, such as timerType_noAnswer.
const BcmCfgTimer *defaultTimer(B_TimerType t) {
  for (uint32_t i = 0; i < g_BcmDefaultTimerNum; i++)
    if (g_BcmDefaultTimer[i].mType == t) return &g_BcmDefaultTimer[i];
  return nullptr;
}

// A field's text into buf (size bytes), cut within the field.
template <size_t N, size_t M>
const char *bcmUtilCfgCopyField(char (&buf)[M], const char (&field)[N]) {
  // A field without a terminator makes strnlen return N, and the terminator then lands in buf[N].
  // With a 4-byte field holding "ABCD", n is 4 and buf needs 5 bytes.
  static_assert(M > N, "room for the field and its terminator");
  size_t n = strnlen(field, N);
  memcpy(buf, field, n);
  buf[n] = '\0';
  return buf;
}

// Before the DidUror instance exists the role is SysType_none, and the lookups keyed by it run
// with that value.
B_sysType mySysType() {
  return DidUror::sInstance != nullptr ? DidUror::sInstance->mSysType : SysType_none;
}

// Shared by the switches held in the system info records. A missing record means off, the opposite
// of paramSwitch, where a missing parameter means on.
Boolean sysInfoIsYes(const char *fn, B_systemInfoType type, const char *typeName) {
  const R_CSCF_SYSTEM_INFO *row = cscfDHGetSystemInfo(type);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo(%s) is NULL", fn, typeName);
    return uFalse;
  }
  // Sized from the record's own field plus one, so it follows a change of C_VALUE and satisfies
  // the assertion in bcmUtilCfgCopyField.
  char v[sizeof(row->C_VALUE) + 1];
  return bcmUtilIsYes(bcmUtilCfgCopyField(v, row->C_VALUE));
}

// A switch from the system parameters: on unless the text is exactly "NO".
Boolean paramSwitch(const char *fn, const char *name) {
  char value[128] = {};
  // Starts on, so a parameter that cannot be read leaves the switch on. The comparison below is
  // case-sensitive: "no" or "NO " does not turn it off.
  Boolean on = uTrue;
  if (scfgGetSysParamValue(name, value, sizeof(value)) != scfgRtnSucc) {
    ULOG(APP, MIN, "<%s> : %s have no parameter", fn, name);
  } else {
    // Forces an end to the text before it is logged and compared, even if the value filled the
    // whole buffer.
    value[sizeof(value) - 1] = '\0';
    ULOG(APP, MIN, "<%s> : Param[%s] Value[%s]", fn, name, value);
    if (strcmp(value, "NO") == 0) on = uFalse;
  }
  return on;
}

}  // namespace

// ---- role table

B_sysType bcmUtilGetSysType(const char *blkName) {
  // A null name skips the search and ends in the same log line and SysType_none as an unknown one.
  if (blkName != nullptr)
    for (uint32_t i = 0; i < g_BcmSysTypeNum; i++)
      if (strcmp(g_BcmSysType[i].mBlkName, blkName) == 0) return g_BcmSysType[i].mSysType;
  ULOG(APP, MIN, "<%s> : Blk(%s) have no system type", "bcmUtilGetSysType",
       blkName != nullptr ? blkName : "");
  return SysType_none;
}

// Search by role for the two name getters; fn puts the calling getter's name into the log line.
static const BcmCfgSysType *sysTypeRow(const char *fn, B_sysType type) {
  for (uint32_t i = 0; i < g_BcmSysTypeNum; i++)
    if (g_BcmSysType[i].mSysType == type) return &g_BcmSysType[i];
  ULOG(APP, MIN, "<%s> : SysType(%s) have no system type", fn, ccSysType2Str(type));
  return nullptr;
}

const char *bcmUtilGetBlkName(B_sysType sysType) {
  const BcmCfgSysType *row = sysTypeRow("bcmUtilGetBlkName", sysType);
  return row != nullptr ? row->mBlkName : "";
}

const char *bcmUtilGetSLDName(B_sysType sysType) {
  const BcmCfgSysType *row = sysTypeRow("bcmUtilGetSLDName", sysType);
  return row != nullptr ? row->mSLDName : "";
}

// ---- defaults from the provisioned records

CscfDomainID bcmUtilGetDefDomainID() {
  const R_CSCF_HOME_DOMAIN *row = cscfDHGetDefDomain();
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetDefDomain() is NULL", "bcmUtilGetDefDomainID");
    return 0;
  }
  return row->C_DOMAIN_SHM_IDX;
}

// The text lives in a static buffer that the next successful call overwrites, so a caller that
// keeps it must copy it. Without a default domain the answer is a constant empty string and the
// buffer is untouched.
const char *bcmUtilGetDefDomain() {
  static char buf[66];
  const R_CSCF_HOME_DOMAIN *row = cscfDHGetDefDomain();
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetDefDomain() is NULL", "bcmUtilGetDefDomain");
    return "";
  }
  return bcmUtilCfgCopyField(buf, row->C_DOMAIN);
}

const char *bcmUtilGetDefNetID() {
  static char buf[42];
  const R_CSCF_SYSTEM_INFO *row = cscfDHGetSystemInfo(systemInfoType_networkId);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo() is NULL", "bcmUtilGetDefNetID");
    return "";
  }
  return bcmUtilCfgCopyField(buf, row->C_VALUE);
}

// The record is chosen by the role of the running process, so the same call gives different names
// in different roles.
const char *bcmUtilGetDefSysName() {
  static char buf[66];
  B_sysType t = mySysType();
  const R_CSCF_LD_INFO *row = cscfDHGetLDInfo(t);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetLDInfo(%u) is NULL", "bcmUtilGetDefSysName",
         static_cast<unsigned>(t));
    return "";
  }
  return bcmUtilCfgCopyField(buf, row->C_SYSTEM_DOMAIN);
}

// Has its own buffer, so its result and that of bcmUtilGetDefSysName can be held at the same time.
const char *bcmUtilGetDefSysName_V6() {
  static char buf[66];
  B_sysType t = mySysType();
  const R_CSCF_LD_INFO *row = cscfDHGetLDInfo(t);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetLDInfo(%u) is NULL", "bcmUtilGetDefSysName_V6",
         static_cast<unsigned>(t));
    return "";
  }
  return bcmUtilCfgCopyField(buf, row->C_SYSTEM_DOMAIN_V6);
}

// All types share one buffer: fetching type 1 and type 2 within a single print shows the same text
// twice. Copy the first result before asking for the second.
const char *bcmUtilGetDefIOI(BcmIOIType type) {
  static char buf[42];
  const char *fn = "bcmUtilGetDefIOI";
  B_systemInfoType key;
  switch (type) {
    case bcmIOI_Type_1:
      key = systemInfoType_type1Ioi;
      break;
    case bcmIOI_Type_2:
      key = systemInfoType_type2Ioi;
      break;
    case bcmIOI_Type_3:
      key = systemInfoType_type3Ioi;
      break;
    default:
      ULOG(APP, MIN, "<%s> : unknown ioi type(%u)", fn, static_cast<unsigned>(type));
      return "";
  }
  const R_CSCF_SYSTEM_INFO *row = cscfDHGetSystemInfo(key);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetSystemInfo() is NULL", fn);
    return "";
  }
  return bcmUtilCfgCopyField(buf, row->C_VALUE);
}

uint32_t bcmUtilGetDefIPSecPort() {
  // Any other role gets 0 straight away, with no lookup and no log line.
  if (mySysType() != SysType_pcscf) return 0;
  const R_CSCF_LD_INFO *row = cscfDHGetLDInfo(SysType_pcscf);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetLDInfo(%u) is NULL", "bcmUtilGetDefIPSecPort",
         static_cast<unsigned>(SysType_pcscf));
    return 0;
  }
  return row->C_IPSEC_PORT;
}

// ---- switches

Boolean bcmUtilIsYes(const char *dhValue) {
  if (dhValue == nullptr) {
    ULOG(APP, MIN, "<%s> : input is NULL", "bcmUtilIsYes");
    return uFalse;
  }
  // Case is ignored but the whole text must match: "YES" and "Yes" count, "y" and " yes" do not.
  return strcasecmp(dhValue, "yes") == 0 ? uTrue : uFalse;
}

Boolean bcmUtilIsSeqFork(const char *dhValue) {
  if (dhValue == nullptr) {
    ULOG(APP, MIN, "<%s> : input is NULL", "bcmUtilIsSeqFork");
    return uFalse;
  }
  // Only "seq", in any case, selects sequential forking; every other text answers uFalse.
  return strcasecmp(dhValue, "seq") == 0 ? uTrue : uFalse;
}

Boolean bcmUtilIsReRegAuth() {
  return sysInfoIsYes("bcmUtilIsReRegAuth", systemInfoType_authReRegi, "systemInfoType_authReRegi");
}
Boolean bcmUtilIsUseQOS() {
  return sysInfoIsYes("bcmUtilIsUseQOS", systemInfoType_useQos, "systemInfoType_useQos");
}
Boolean bcmUtilIsUseRegQOS() {
  return sysInfoIsYes("bcmUtilIsUseRegQOS", systemInfoType_useRegQos, "systemInfoType_useRegQos");
}
Boolean bcmUtilIsUseRestoration() {
  return sysInfoIsYes("bcmUtilIsUseRestoration", systemInfoType_useRestoration,
                      "systemInfoType_useRestoration");
}
Boolean bcmUtilIsUse100ReINVITE() {
  return sysInfoIsYes("bcmUtilIsUse100ReINVITE", systemInfoType_use100Reinvite,
                      "systemInfoType_use100Reinvite");
}

// A parameter that cannot be read leaves this check on; only the exact text "NO" turns it off.
Boolean bcmUtilCheckOVLC() {
  Boolean on = paramSwitch("bcmUtilCheckOVLC", SCFG_PARAM("CHECK_OVLC").mName);
  ULOG(APP, MIN, "<%s> : CheckOVLC(%u)", "bcmUtilCheckOVLC", static_cast<unsigned>(on));
  return on;
}
Boolean bcmUtilCheckRegQos() {
  Boolean on = paramSwitch("bcmUtilCheckRegQos", SCFG_PARAM("USE_REG_QOS").mName);
  ULOG(APP, MIN, "<%s> : checkRegQos (%u)", "bcmUtilCheckRegQos", static_cast<unsigned>(on));
  return on;
}

// ---- timers

uint32_t bcmUtilGetTrsTimerIntv(SipTrsTimerType type) {
  // The result is in milliseconds. Only T1, T2 and T4 are known here; another type returns 0
  // without a lookup.
  const char *fn = "bcmUtilGetTrsTimerIntv";
  B_TimerType t;
  switch (type) {
    case sipTrsTimerT1:
      t = timerType_t1;
      break;
    case sipTrsTimerT2:
      t = timerType_t2;
      break;
    case sipTrsTimerT4:
      t = timerType_t4;
      break;
    default:
      ULOG(APP, MIN, "<%s> : (%s) fail. ", fn, STR_SipTrsTimerType(type));
      return 0;
  }
  uint32_t v = 0;
  const R_CSCF_TIMER_INFO *row = cscfDHGetTimerInfo(t);
  if (row != nullptr) {
    // Milliseconds per unit, indexed by B_TimerUnit: none and msec count as milliseconds already,
    // so 500 stays 500, while 2 with timerUnit_sec becomes 2000.
    static const uint32_t kMul[] = {1, 1000, 60000, 3600000, 1};
    B_TimerUnit u = row->C_VALUE_TYPE;
    // Must come before the indexing, as the unit is read from a provisioned record and kMul has
    // entries only up to timerUnit_msec. A unit outside the range returns 0, not the default.
    if (u < 0 || u > timerUnit_msec) {
      ULOG(APP, MIN, "<%s> : Not support type %s", fn, timerUnitName(u));
      return 0;
    }
    v = row->C_VALUE * kMul[u];
  } else {
    ULOG(APP, MIN, "<%s>: cscfDHGetTimerInfo(%s) fail", fn, timerTypeName(t));
  }
  // Covers both a missing record and a provisioned value of 0; T1 then becomes 500. The pointer
  // needs no test because t can only be t1, t2 or t4 here, and each has a default row.
  if (v == 0) v = defaultTimer(t)->mIntv;
  ULOG(APP, MIN, "<%s> : %s intv(%u) msec", fn, timerTypeName(t), v);
  return v;
}

// The seconds counterpart of bcmUtilGetTrsTimerIntv, with the bounds returned through pMin and
// pMax. The interval is not forced into those bounds; applying them is left to the caller.
uint32_t bcmUtilGetTimerIntv(B_TimerType type, uint32_t *pMin, uint32_t *pMax) {
  const char *fn = "bcmUtilGetTimerIntv";
  uint32_t intv = 0, lo = 0, hi = 0;
  const R_CSCF_TIMER_INFO *row = cscfDHGetTimerInfo(type);
  if (row != nullptr) {
    uint32_t mul = 0;
    // Converts to seconds, a record without a unit counting as seconds: 30 with timerUnit_min
    // gives 1800. timerUnit_msec has no case here and is rejected as unsupported.
    switch (row->C_VALUE_TYPE) {
      case timerUnit_none:
      case timerUnit_sec:
        mul = 1;
        break;
      case timerUnit_min:
        mul = 60;
        break;
      case timerUnit_hour:
        mul = 3600;
        break;
      default:
        ULOG(APP, MIN, "<%s> : Not support type %s", fn, timerUnitName(row->C_VALUE_TYPE));
        return 0;
    }
    intv = row->C_VALUE * mul;
    lo = row->C_MIN_VALUE * mul;
    hi = row->C_MAX_VALUE * mul;
  } else {
    ULOG(APP, MIN, "<%s>: cscfDHGetTimerInfo(%s) fail", fn, timerTypeName(type));
  }
  const BcmCfgTimer *def = defaultTimer(type);
  // Interval and bounds are replaced together so that they belong to each other: a
  // timerType_regiExpire record with value 0 gives 1800, 600 and 3600 even if it carries its own
  // bounds. With neither a usable record nor a default row, as can happen for timerType_noAnswer,
  // all three stay 0.
  if (intv == 0 && def != nullptr) {
    intv = def->mIntv;
    lo = def->mMin;
    hi = def->mMax;
  }
  // Either pointer may be null when the caller has no use for that bound.
  if (pMin != nullptr) *pMin = lo;
  if (pMax != nullptr) *pMax = hi;
  ULOG(APP, MIN, "<%s> : %s intv(%u) min(%u) max(%u) sec", fn, timerTypeName(type), intv, lo, hi);
  return intv;
}

// ---- home domains

Boolean bcmUtilMatchDomain(const char *domain, CscfDomainID *pDomainID) {
  const char *fn = "bcmUtilMatchDomain";
  if (domain == nullptr || pDomainID == nullptr) {
    ULOG(APP, DEB2, "%s is NULL", domain == nullptr ? "domain" : "pDomainID");
    ULOG(APP, DEB1, "<%s> end", fn);
    return uFalse;
  }
  // The output is written only after a match, so on uFalse the caller's domain ID keeps its
  // earlier value.
  const R_CSCF_HOME_DOMAIN *row = cscfDHMatchDomain(domain);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHMatchDomain(%s) fail", fn, domain);
    return uFalse;
  }
  *pDomainID = row->C_DOMAIN_SHM_IDX;
  ULOG(APP, DEB3, "<%s> : Domain Matching  (%s) to (%u)", fn, domain, *pDomainID);
  return uTrue;
}

SipDigestAlg bcmUtilGetAlg(CscfDomainID domainID) {
  const R_CSCF_HOME_DOMAIN *row = cscfDHGetDomain(domainID);
  if (row == nullptr) {
    ULOG(APP, MIN, "<%s> : cscfDHGetDefDomain(%u) is NULL", "bcmUtilGetAlg", domainID);
    return sipDigestAlg_Unknown;
  }
  // The stored number is cast unchanged, so the values provisioned in C_DEF_AUTH_TYPE must agree
  // with those of SipDigestAlg. sipDigestAlg_Unknown is the answer when the domain has no record.
  return static_cast<SipDigestAlg>(row->C_DEF_AUTH_TYPE);
}
