/*
 * Turns platform configuration and raw text into values the CSCF roles work with: keys, numbers,
 * addresses, names and the role of this host. The IP helpers share cached globals: the IP version
 * is loaded from configuration on first need, and address checks and saves then work in that
 * version, except in the dual variants. ipInfo strings those steps together, testing the version,
 * classifying the address and writing its text. Address parameters take a separate path through
 * ipFromParam, which falls back to a default from the caller. The cached globals are read and
 * written here without a lock.
 */
#include "cscf/CscfCom/CcUtil.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/Bk/BkNet.h"
#include "base/Util/ULog.h"
#include "cscf/CscfCom/CscfComType.h"
#include "platform/Ha/Ha.h"
#include "platform/Scfg/Scfg.h"
#include "platform/Scfg/ScfgParamList.h"

// Val must have room for CC_SYS_PARAM_VAL_LEN bytes, since no length is passed in. A null name or
// a failed read selects the default, and a null default yields an empty text.
void ccGetValFromSysParam(const char *spName, char *Val, const char *DefaultVal) {
  if (Val == nullptr) return;
  char value[CC_SYS_PARAM_VAL_LEN];
  if (spName != nullptr && scfgGetSysParamValue(spName, value, sizeof(value)) == scfgRtnSucc) {
    snprintf(Val, CC_SYS_PARAM_VAL_LEN, "%s", value);
    return;
  }
  snprintf(Val, CC_SYS_PARAM_VAL_LEN, "%s", DefaultVal != nullptr ? DefaultVal : "");
}

uint32_t ccGetIntFromSysParam(const char *spName, uint32_t DefaultVal) {
  char value[128] = {};
  if (spName == nullptr || scfgGetSysParamValue(spName, value, sizeof(value)) != scfgRtnSucc)
    return DefaultVal;
  // Parses leading decimal digits and keeps the low 32 bits: "12abc" gives 12, "-1" gives
  // 4,294,967,295, and text without a leading number gives 0. DefaultVal covers a failed read, not
  // an unparsable value.
  return static_cast<uint32_t>(strtoll(value, nullptr, 10));
}

// The configuration lookup delivers the key already as a number, so no text is parsed here; a null
// name or a failed lookup returns the default.
uint32_t ccGetShmFromSysParam(const char *shmKey, uint32_t DefaultVal) {
  xui32 key = 0;
  if (shmKey == nullptr || scfgGetShmKey(shmKey, &key) != scfgRtnSucc) return DefaultVal;
  return key;
}

uint32_t ccGetSemFromSysParam(const char *semKey, uint32_t DefaultVal) {
  xui32 key = 0;
  if (semKey == nullptr || scfgGetSemKey(semKey, &key) != scfgRtnSucc) return DefaultVal;
  return key;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// out a new one; a value outside the enum ends in the empty text.
const char *ccIpVer2Str(B_ipVer ver) {
  switch (ver) {
    case ipVer_none:
      return "ipVer_none";
    case ipVer_v6:
      return "ipVer_v6";
    case ipVer_v4:
      return "ipVer_v4";
    case ipVer_max:
      return "ipVer_max";
  }
  return "";
}

// ---- the system's IP version and IP stack

// Without EXTERNAL_IP_VERSION and EXTERNAL_IP_MODE: IPv4, single stack, the list's defaults.
static_assert(scfgParamSameName(SCFG_PARAM("EXTERNAL_IP_VERSION").mDefault, "IPv4") &&
                  scfgParamSameName(SCFG_PARAM("EXTERNAL_IP_MODE").mDefault, "SINGLE_STACK"),
              "the defaults the readers start from");
// These start values are also the answers given while the configuration cannot be read. The
// version and its address mode describe the same choice and must change together, as loadIPVer
// does.
B_ipVer g_DefaultIPVer = ipVer_v4;
BkIPvMode g_DefaultIPvMode = bkIPvModeV4;
// The two completion flags are set only after a recognised value was read, so a failed or unknown
// read is tried again on the next call.
Boolean g_LoadComplete = uFalse;
Boolean g_IPvDualMode = uFalse;
Boolean g_Load_IPMode_Complete = uFalse;

// Clears the completion flags along with the values; otherwise the next reader would keep the
// start values and not look at the configuration.
void ccUtilIpResetForTest() {
  g_DefaultIPVer = ipVer_v4;
  g_DefaultIPvMode = bkIPvModeV4;
  g_LoadComplete = uFalse;
  g_IPvDualMode = uFalse;
  g_Load_IPMode_Complete = uFalse;
}

namespace {

constexpr const char *kIpVerParam = SCFG_PARAM("EXTERNAL_IP_VERSION").mName;
constexpr const char *kIpModeParam = SCFG_PARAM("EXTERNAL_IP_MODE").mName;

// The parameter's value, or false with the line.
bool readParam(const char *fn, const char *name, char value[64]) {
  // Zeroing first leaves no stack garbage in the buffer. The length 64 is fixed here and in the
  // read below, so callers must supply at least that many bytes.
  memset(value, 0, 64);
  ScfgRtn r = scfgGetSysParamValue(name, value, 64);
  if (r != scfgRtnSucc) {
    char err[64];
    // The null test is needed because passing a null pointer to %s is undefined.
    ULOG(APP, MIN, "<%s> : scfgGetSysParamValue(%s) fail. err(%u:%s)", fn, name,
         static_cast<unsigned>(r), scfgRtn2Str(r, err) != nullptr ? err : "");
    return false;
  }
  ULOG(APP, MIN, "<%s> : parameter[%s] = [%s]", fn, name, value);
  return true;
}

// Reads the parameter until one attempt succeeds, then returns at once from the cache. The
// comparison ignores case, so "ipv6" selects IPv6 as well.
void loadIPVer() {
  if (g_LoadComplete == uTrue) return;
  char value[64];
  if (!readParam("loadIPVer", kIpVerParam, value)) return;
  if (strcasecmp(value, "IPv4") == 0) {
    g_DefaultIPVer = ipVer_v4;
    g_DefaultIPvMode = bkIPvModeV4;
  } else if (strcasecmp(value, "IPv6") == 0) {
    g_DefaultIPVer = ipVer_v6;
    g_DefaultIPvMode = bkIPvModeV6;
  } else {
    // An unknown value leaves both globals as they were and skips the completion flag, so this
    // line can appear again on later calls.
    ULOG(APP, CRIT, "<%s> : unknown parameter[%s] value[%s]", "loadIPVer", kIpVerParam, value);
    return;
  }
  ULOG(APP, CRIT, "<%s> : parameter[%s] = [%s] OK. (%s)", "loadIPVer", kIpVerParam, value,
       ccIpVer2Str(g_DefaultIPVer));
  g_LoadComplete = uTrue;
}

// The numeric text of a resolved address into buff; false when it does not fit.
bool addrText(const BkAddr &a, char *buff, uint32_t buffLen) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.mFamily == AF_INET)
    inet_ntop(AF_INET, &a.mIn4.sin_addr, text, sizeof(text));
  else if (a.mFamily == AF_INET6)
    inet_ntop(AF_INET6, &a.mIn6.sin6_addr, text, sizeof(text));
  // The added 1 counts the terminator: a 15-character IPv4 text needs a buffer of 16 bytes. The
  // test comes before the copy, so a refused buffer is left unchanged.
  if (strlen(text) + 1 > buffLen) return false;
  memcpy(buff, text, strlen(text) + 1);
  return true;
}

// Stores the numeric text rebuilt from the converted address instead of a copy of the input, so
// the stored form can differ from what was passed in. The mode decides which address families the
// conversion may accept.
Boolean saveIP(const char *fn, const char *ipStr, char *buff, uint32_t buffLen, BkIPvMode mode) {
  if (ipStr == nullptr || buff == nullptr || buffLen == 0) {
    ULOG(APP, MIN, "<%s> : ipStr(%p), buff(%p) or buffLen(%u) is null(0)", fn,
         static_cast<const void *>(ipStr), static_cast<void *>(buff), buffLen);
    return uFalse;
  }
  BkAddr a;
  // The whole structure is cleared because addrText reads the family afterwards to choose the
  // member to print.
  memset(&a, 0, sizeof(a));
  BkRtn r = bkUtilSetAddrFromHostName(mode, ipStr, &a, 0);
  if (r != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : (%s) not form [%s]. err(%u)", fn, ipStr, ccIpVer2Str(g_DefaultIPVer),
         static_cast<unsigned>(r));
    return uFalse;
  }
  // A buffer too short for the text is refused rather than reported written.
  if (!addrText(a, buff, buffLen)) {
    ULOG(APP, MIN, "<%s> : (%s) buffLen(%u) too short for the address", fn, ipStr, buffLen);
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : input(%s:%s). save form[%s]", fn, ipStr, ccIpVer2Str(g_DefaultIPVer),
       buff);
  return uTrue;
}

}  // namespace

// After a failed load this still returns a usable version, namely the value currently held in the
// global.
B_ipVer ccUtilGetDefaultIPVer() {
  loadIPVer();
  return g_DefaultIPVer;
}

// Caches like loadIPVer but treats an unknown value differently: the mode is set to single stack
// before returning, while loadIPVer leaves its globals alone. A failed read returns the current
// value.
Boolean ccUtilGetDefaultIPMode() {
  if (g_Load_IPMode_Complete == uTrue) return g_IPvDualMode;
  char value[64];
  if (!readParam("loadIPMode", kIpModeParam, value)) return g_IPvDualMode;
  if (strcasecmp(value, "SINGLE_STACK") == 0) {
    g_IPvDualMode = uFalse;
  } else if (strcasecmp(value, "DUAL_STACK") == 0) {
    g_IPvDualMode = uTrue;
  } else {
    g_IPvDualMode = uFalse;
    ULOG(APP, CRIT, "<%s> : unknown parameter[%s] value[%s]", "loadIPMode", kIpModeParam, value);
    return g_IPvDualMode;
  }
  ULOG(APP, CRIT, "<%s> : parameter[%s] = [%s] OK. (%s)", "loadIPMode", kIpModeParam, value,
       ccIpVer2Str(g_DefaultIPVer));
  g_Load_IPMode_Complete = uTrue;
  return g_IPvDualMode;
}

Boolean ccUtilCheckIPVer(const char *ipStr) {
  static const char *fn = "ccUtilCheckIPVer";
  if (ipStr == nullptr) {
    ULOG(APP, MIN, "<%s> : ipStr is null", fn);
    return uFalse;
  }
  // The version must be loaded before the conversion below, which uses g_DefaultIPvMode to decide
  // whether the text is acceptable. The converted address itself is dropped.
  loadIPVer();
  BkAddr a;
  memset(&a, 0, sizeof(a));
  BkRtn r = bkUtilSetAddrFromHostName(g_DefaultIPvMode, ipStr, &a, 0);
  if (r != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : (%s) not form [%s]. err(%u)", fn, ipStr, ccIpVer2Str(g_DefaultIPVer),
         static_cast<unsigned>(r));
    return uFalse;
  }
  ULOG(APP, DEB3, "<%s> : (%s) form [%s] OK", fn, ipStr, ccIpVer2Str(g_DefaultIPVer));
  return uTrue;
}

// Finds the version from the text itself, unlike ccUtilCheckIPVer, which tests against the
// configured one. On failure *pResult is not written.
Boolean ccUtilGetIPVer(const char *ipStr, B_ipVer *pResult) {
  static const char *fn = "ccUtilGetIPVer";
  if (ipStr == nullptr || pResult == nullptr) {
    ULOG(APP, MIN, "<%s> : ipStr(%p) or pResult(%p) is null", fn, static_cast<const void *>(ipStr),
         static_cast<void *>(pResult));
    return uFalse;
  }
  // Needed even though the text is classified on its own: if the mode comes back as bkIPvModeAll,
  // ccUtilCnvtType answers with g_DefaultIPVer.
  loadIPVer();
  BkIPvMode mode = bkIPvModeAll;
  BkAddr a;
  memset(&a, 0, sizeof(a));
  BkRtn r = bkUtilGetIPvMode(ipStr, &mode, &a);
  if (r != bkRtn_SUCCESS) {
    ULOG(APP, MIN, "<%s> : (%s) invalid form. err(%u)", fn, ipStr, static_cast<unsigned>(r));
    return uFalse;
  }
  *pResult = ccUtilCnvtType(mode);
  ULOG(APP, DEB3, "<%s> : (%s) form [%s] OK", fn, ipStr, ccIpVer2Str(*pResult));
  return uTrue;
}

Boolean ccUtilSaveIP(const char *ipStr, char *buff, uint32_t buffLen) {
  // Loads the version only when the arguments are usable; bad ones go straight to saveIP, which
  // logs and refuses them. The load has to finish before g_DefaultIPvMode is passed below.
  if (ipStr != nullptr && buff != nullptr && buffLen != 0) loadIPVer();
  return saveIP("ccUtilSaveIP", ipStr, buff, buffLen, g_DefaultIPvMode);
}

// Takes either address family, so the configured version plays no part in the conversion and is
// not loaded; it appears only in log text.
Boolean ccUtilSaveIPForDual(const char *ipStr, char *buff, uint32_t buffLen) {
  return saveIP("ccUtilSaveIPForDual", ipStr, buff, buffLen, bkIPvModeAll);
}

namespace {

// Runs in the order check, classify, save. The dual variant skips the check against the configured
// version, which is the one step that can return dhErrCause_INVALID_IP_VERSION.
B_dhErrCause ipInfo(const char *fn, bool dual, const char *inIpStr, B_ipVer *ipVer, char *outIpStr,
                    uint32_t outIpStrLen) {
  if (inIpStr == nullptr || outIpStr == nullptr || outIpStrLen == 0) {
    ULOG(APP, MIN, "<%s> : inIpStr(%p) or outIpStr(%p) or outIpStrLen(%u) is null", fn,
         static_cast<const void *>(inIpStr), static_cast<void *>(outIpStr), outIpStrLen);
    return dhErrCause_INPUT_PARAMETER_ERROR;
  }
  loadIPVer();
  if (!dual && ccUtilCheckIPVer(inIpStr) != uTrue) return dhErrCause_INVALID_IP_VERSION;
  // The result goes into a local first, so *ipVer stays unchanged when classification fails. A
  // null ipVer is reported as a parameter error, after the version check has had its say.
  B_ipVer v = ipVer_none;
  if (ipVer == nullptr || ccUtilGetIPVer(inIpStr, &v) != uTrue)
    return dhErrCause_INPUT_PARAMETER_ERROR;
  *ipVer = v;
  // By now *ipVer is already set, so a buffer too short for the address returns
  // dhErrCause_INPUT_PARAMETER_ERROR with the version filled in but no address text.
  Boolean saved = dual ? ccUtilSaveIPForDual(inIpStr, outIpStr, outIpStrLen)
                       : ccUtilSaveIP(inIpStr, outIpStr, outIpStrLen);
  return saved == uTrue ? dhErrCause_OK : dhErrCause_INPUT_PARAMETER_ERROR;
}

}  // namespace

B_dhErrCause ccUtilGetIPInfo(const char *inIpStr, B_ipVer *ipVer, char *outIpStr,
                             uint32_t outIpStrLen) {
  return ipInfo("ccUtilGetIPInfo", false, inIpStr, ipVer, outIpStr, outIpStrLen);
}

B_dhErrCause ccUtilGetIPInfoForDual(const char *inIpStr, B_ipVer *ipVer, char *outIpStr,
                                    uint32_t outIpStrLen) {
  return ipInfo("ccUtilGetIPInfoForDual", true, inIpStr, ipVer, outIpStr, outIpStrLen);
}

// The two overloads are not exact inverses: ipVer_none becomes bkIPvModeAll with a log line, and
// bkIPvModeAll turns back into the configured version.
BkIPvMode ccUtilCnvtType(B_ipVer ver) {
  if (ver == ipVer_v4) return bkIPvModeV4;
  if (ver == ipVer_v6) return bkIPvModeV6;
  ULOG(APP, MIN, "<%s> : unknown ipVer[%u]", "ccUtilCnvtType", static_cast<unsigned>(ver));
  return bkIPvModeAll;
}

B_ipVer ccUtilCnvtType(BkIPvMode mode) {
  if (mode == bkIPvModeV6) return ipVer_v6;
  if (mode == bkIPvModeV4) return ipVer_v4;
  // bkIPvModeAll is an expected input and falls back quietly; other unmatched modes are logged
  // before the same fallback.
  if (mode != bkIPvModeAll)
    ULOG(APP, MIN, "<%s> : unknown bkIPvMode[%u]", "ccUtilCnvtType", static_cast<unsigned>(mode));
  return g_DefaultIPVer;
}

Boolean ccUtilGetInt(const char *strVal, int32_t *intVal) {
  static const char *fn = "ccUtilGetInt";
  if (strVal == nullptr || intVal == nullptr) return uFalse;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char *end = nullptr;
  // Base 0 lets the prefix choose the base: "0x1F" gives 31, "010" gives 8 and "10" gives 10.
  long v = strtol(strVal, &end, 0);
  // The whole text must be consumed, so "12a" is refused instead of being read as 12.
  if (end != nullptr && *end != '\0') {
    ULOG(APP, MIN, "<%s> input:%s(strtol:%ld).. starptr:0x%p,failptr:0x%p,errno:%d", fn, strVal, v,
         static_cast<const void *>(strVal), static_cast<void *>(end), errno);
    return uFalse;
  }
  if (errno != 0) {
    ULOG(APP, MIN, "<%s> input:%s(strtol:%ld,errno:%d)... converting fail", fn, strVal, v, errno);
    return uFalse;
  }
  // Where long has 64 bits, 3,000,000,000 passes the errno test yet does not fit in int32_t; this
  // range test catches it before the cast.
  if (v < INT32_MIN || v > INT32_MAX) {
    ULOG(APP, MIN, "<%s> input:%s(strtol:%ld) is too big or low!!", fn, strVal, v);
    return uFalse;
  }
  *intVal = static_cast<int32_t>(v);
  ULOG(APP, DEB0, "<%s> input:%s(strtol:%d) ", fn, strVal, static_cast<int>(v));
  return uTrue;
}

// ---- values of the platform configuration for the CSCF roles

const char *ccSysType2Str(B_sysType type) {
  switch (type) {
    case SysType_none:
      return "SysType_none";
    case SysType_pcscf:
      return "SysType_pcscf";
    case SysType_icscf:
      return "SysType_icscf";
    case SysType_scscf:
      return "SysType_scscf";
    case SysType_bgcf:
      return "SysType_bgcf";
    default:
      return "";
  }
}

const char *STR_B_domProtoType(B_domProtoType type) {
  switch (type) {
    case domProtoType_UDP:
      return "domProtoType_UDP";
    case domProtoType_TCP:
      return "domProtoType_TCP";
    case domProtoType_max:
      return "domProtoType_max";
  }
  return "";
}

// Returns one static buffer that the next call overwrites, so a caller must use or copy the text
// first; two calls in one log statement would show the same text twice.
const char *T_domainAddr::mGetMsg() const {
  static char buf[256];
  // strnlen bounds each precision by the array size, so a domain or address that fills its array
  // without a terminator is not read past its end.
  snprintf(buf, sizeof(buf), "Domain(%.*s)Trust(%d)IP(%.*s)IPVer(%s)Port(%d)Protocol(%s)",
           static_cast<int>(strnlen(mDomain, sizeof(mDomain))), mDomain, static_cast<int>(mIsTrust),
           static_cast<int>(strnlen(mIP, sizeof(mIP))), mIP, ccIpVer2Str(mIPVer),
           static_cast<int>(mPort), STR_B_domProtoType(mProto));
  return buf;
}

const char *ccSystemInfoType2Str(B_systemInfoType type) {
  // Indexed directly by the enum value, so the order of names must follow the enum: value 1 has to
  // find systemInfoType_defHomeDomain. A value inserted in the enum needs its name at the same
  // position.
  static const char *const kNames[] = {"systemInfoType_none",
                                       "systemInfoType_defHomeDomain",
                                       "systemInfoType_type1Ioi",
                                       "systemInfoType_type2Ioi",
                                       "systemInfoType_type3Ioi",
                                       "systemInfoType_networkId",
                                       "systemInfoType_countryCode",
                                       "systemInfoType_sipOverTcp",
                                       "systemInfoType_udpMaxSize",
                                       "systemInfoType_chkIoi",
                                       "systemInfoType_chkNetworkId",
                                       "systemInfoType_chkRoamingDomain",
                                       "systemInfoType_authReRegi",
                                       "systemInfoType_useQos",
                                       "systemInfoType_chkIncDomain",
                                       "systemInfoType_chkSharedIfc",
                                       "systemInfoType_useSlf",
                                       "systemInfoType_useIcscfEnum",
                                       "systemInfoType_tcpConnKeepTime",
                                       "systemInfoType_useSigComp",
                                       "systemInfoType_annm_prefix",
                                       "systemInfoType_useIpsec",
                                       "systemInfoType_forkingMethod",
                                       "systemInfoType_useFeaturePreference",
                                       "systemInfoType_dscpQosClass",
                                       "systemInfoType_callRelByNeOOS",
                                       "systemInfoType_callRelByLongCall",
                                       "systemInfoType_useRestoration",
                                       "systemInfoType_useIPAssociation",
                                       "systemInfoType_use100Reinvite",
                                       "systemInfoType_sipNumberAuthItems",
                                       "systemInfoType_suppRtcp",
                                       "systemInfoType_rxDraUsed",
                                       "systemInfoType_cxDraUsed",
                                       "systemInfoType_useGruu",
                                       "systemInfoType_useTempGruu",
                                       "systemInfoType_gruuEncryptKey",
                                       "systemInfoType_useAlg",
                                       "systemInfoType_useRegQos",
                                       "systemInfoType_reserved16",
                                       "systemInfoType_max"};
  // The cast to int makes both bounds testable; a value outside the table gives the empty text
  // instead of an out-of-range read.
  int v = static_cast<int>(type);
  return v >= 0 && v < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])) ? kNames[v] : "";
}

const char *ccDiaPeerType2Str(B_diaPeerType type) {
  switch (type) {
    case diaPeerType_none:
      return "diaPeerType_none";
    case diaPeerType_HSS:
      return "diaPeerType_HSS";
    case diaPeerType_SLF:
      return "diaPeerType_SLF";
    case diaPeerType_CDF:
      return "diaPeerType_CDF";
    case diaPeerType_PCRF:
      return "diaPeerType_PCRF";
    case diaPeerType_DRA:
      return "diaPeerType_DRA";
    default:
      return "";
  }
}

namespace {

// Holds 45 characters and the terminator, enough for the longest IPv6 text. Callers of ipFromParam
// must supply a buffer of this size, since the writes use it as their limit.
constexpr uint32_t kIpTextLen = 46;

// Writes the configured address if there is a usable one, else the default, which is copied
// without being converted or checked. With neither, ip keeps its old content.
void ipFromParam(const char *fn, const char *spName, char *ip, const char *DefaultVal,
                 BkIPvMode mode, bool v6Line) {
  char value[128] = {};
  BkAddr a;
  memset(&a, 0, sizeof(a));
  if (ip == nullptr) return;
  // A failed conversion is still accepted if it left a non-null address in a, which is why the
  // structure is cleared beforehand.
  if (spName != nullptr && scfgGetSysParamValue(spName, value, sizeof(value)) == scfgRtnSucc &&
      (bkUtilSetAddrFromHostName(mode, value, &a, 0) == bkRtn_SUCCESS ||
       a.mIsNullAddr() != uTrue)) {
    char text[INET6_ADDRSTRLEN] = {};
    a.mGetAddrStr(text, sizeof(text));
    snprintf(ip, kIpTextLen, "%s", text);
    if (v6Line)
      ULOG(APP, DEB0, "<%s> SysParam[%s] --> IP[%s] IPVer V6", fn, spName, ip);
    else
      ULOG(APP, DEB0, "<%s> SysParam[%s] --> IP[%s] IPVer[%s]", fn, spName, ip,
           ccIpVer2Str(g_DefaultIPVer));
    return;
  }
  if (DefaultVal != nullptr) {
    snprintf(ip, kIpTextLen, "%s", DefaultVal);
    ULOG(APP, DEB0, "<%s> SysParam[%s] default IP[%s]", fn, spName != nullptr ? spName : "", ip);
  } else {
    ULOG(APP, DEB0, "<%s> SysParam[%s] no information", fn, spName != nullptr ? spName : "");
  }
}

}  // namespace

// Anything other than ipVer_v6 is handled as IPv4, so the conversion works with one definite
// family.
void ccGetIPFromSysParam(const char *spName, char *ip, const char *DefaultVal) {
  B_ipVer v = ccUtilGetDefaultIPVer();
  ipFromParam("ccGetIPFromSysParam", spName, ip, DefaultVal,
              v == ipVer_v6 ? bkIPvModeV6 : bkIPvModeV4, false);
}

// Uses IPv6 whatever the configured version is, and so does not load it.
void ccGetIP6FromSysParam(const char *spName, char *ip, const char *DefaultVal) {
  ipFromParam("ccGetIP6FromSysParam", spName, ip, DefaultVal, bkIPvModeV6, true);
}

// Roles other than the three listed return null, which callers must test before using the name.
// The names are string literals and are not to be freed.
const char *ccGetDFSMBlkName(B_sysType type) {
  const char *blk = nullptr;
  switch (type) {
    case SysType_scscf:
      blk = "WAGZ";
      break;
    case SysType_icscf:
      blk = "WOGZ";
      break;
    case SysType_pcscf:
      blk = "WUGZ";
      break;
    default:
      ULOG(APP, MIN, "<%s> Unknown sysType(%u)", "ccGetDFSMBlkName", static_cast<unsigned>(type));
      return nullptr;
  }
  ULOG(APP, DEB3, "<%s> SysType(%s) --> DFSM blkName[%s]", "ccGetDFSMBlkName", ccSysType2Str(type),
       blk);
  return blk;
}

// HSS and SLF share one id. Types without a case, such as diaPeerType_DRA, log a line and return
// 0.
uint32_t ccGetDiameterAppId(B_diaPeerType peerType) {
  uint32_t id = 0;
  switch (peerType) {
    case diaPeerType_HSS:
    case diaPeerType_SLF:
      id = 16777216;
      break;
    case diaPeerType_PCRF:
      id = 16777236;
      break;
    case diaPeerType_CDF:
      id = 3;
      break;
    default:
      ULOG(APP, MIN, "<%s> Unknown peerType(%u)", "ccGetDiameterAppId",
           static_cast<unsigned>(peerType));
  }
  ULOG(APP, DEB3, "<%s> peerType[%s] --> AppID(%u)", "ccGetDiameterAppId",
       ccDiaPeerType2Str(peerType), id);
  return id;
}

const char *ccGetPrefixStr(B_sysType type) {
  switch (type) {
    case SysType_pcscf:
      return "PCSCF";
    case SysType_icscf:
      return "ICSCF";
    case SysType_scscf:
      return "SCSCF";
    default:
      ULOG(APP, MIN, "<%s> not supported type[%u]", "ccGetPrefixStr", static_cast<unsigned>(type));
      return "";
  }
}

Boolean ccGetDFSMExtIP(B_sysType sysType, char *dfsmIP) {
  if (dfsmIP == nullptr) return uFalse;
  char name[128];
  // The roles' parameters, each a row of the list.
  static_assert(scfgParamIndex("PCSCF_ADDR", scfgParamKind_value) < g_ScfgParamNum &&
                    scfgParamIndex("ICSCF_ADDR", scfgParamKind_value) < g_ScfgParamNum &&
                    scfgParamIndex("SCSCF_ADDR", scfgParamKind_value) < g_ScfgParamNum,
                "the roles' addresses are parameters of the list");
  // The name is built at run time, for example PCSCF_ADDR for SysType_pcscf, so the compiler
  // cannot check it; the assertion above ties the three possible role names to the parameter list.
  snprintf(name, sizeof(name), "%s_ADDR", ccGetPrefixStr(sysType));
  // With an empty default, an unavailable parameter gives an empty text while the function still
  // returns uTrue, so callers must look at the text to learn whether an address was found.
  ipFromParam("ccGetIPFromSysParam", name, dfsmIP, "",
              ccUtilGetDefaultIPVer() == ipVer_v6 ? bkIPvModeV6 : bkIPvModeV4, false);
  ULOG(APP, DEB0, "<%s>  sysType[%s] --> DFSM IP[%s]", "ccGetDFSMExtIP", ccSysType2Str(sysType),
       dfsmIP);
  return uTrue;
}

// Appends from the caller's *cnt onward, so it must be initialised: with *cnt at 2 and dfsmCap at
// 4, slots 2 and 3 can be filled. sysType serves the log lines and does not filter addresses.
Boolean ccGetDFSMExtIPs(B_sysType sysType, uint32_t *cnt, char (*dfsmIP)[CC_DFSM_IP_LEN],
                        uint32_t dfsmCap) {
  static const char *fn = "ccGetDFSMExtIPs";
  if (cnt == nullptr || dfsmIP == nullptr) return uFalse;
  // The id list has room for every virtual IP the HA segment can hold.
  uint32_t cap = g_HaEntity != nullptr && g_HaEntity->mShmManager != nullptr
                     ? g_HaEntity->mShmManager->mMaxVIPNum
                     : 0;
  // The list call receives no length, so the room must exist beforehand. The extra element keeps
  // the vector non-empty when cap is 0.
  std::vector<unsigned> ids(cap + 1);
  unsigned num = 0;
  if (haGetAllVClustIpList(ids.data(), &num) != haRtn_SUCCESS) {
    ULOG(APP, DEB0, "<%s>  haGetAllVClustIpList fail", fn);
    return uFalse;
  }
  // Limits the loop to the capacity taken from the HA segment, so ids is not read past its end if
  // a larger count is reported.
  if (num > cap) num = cap;
  for (unsigned i = 0; i < num; i++) {
    HaVClustIp *vip = nullptr;
    // An id that cannot be resolved is passed over without using a slot, so the filled entries
    // stay contiguous.
    if (haGetVClustIp(ids[i], &vip) != haRtn_SUCCESS || vip == nullptr) continue;
    if (*cnt >= dfsmCap) {
      ULOG(APP, MIN, "<%s> no room past %u addresses, the rest left out", fn, dfsmCap);
      break;
    }
    // The precision stops at the array's last byte, so the source needs no terminator, and
    // snprintf cuts the text to CC_DFSM_IP_LEN.
    snprintf(dfsmIP[*cnt], CC_DFSM_IP_LEN, "%.*s", static_cast<int>(sizeof(vip->mIP) - 1),
             vip->mIP);
    ULOG(APP, DEB0, "<%s>  sysType[%s] --> DFSM IP[%d][%s]", fn, ccSysType2Str(sysType),
         static_cast<int>(*cnt), dfsmIP[*cnt]);
    (*cnt)++;
  }
  // Tests the running total, so entries counted before the call also make the result uTrue.
  if (*cnt == 0) {
    ULOG(APP, MIN, "<%s> ccGetDFSMExtIPs fail", fn);
    return uFalse;
  }
  ULOG(APP, DEB0, "<%s> ccGetDFSMExtIPs cnt=%d", fn, static_cast<int>(*cnt));
  return uTrue;
}

// Derives the role from the blocks configured on this host; a failed host lookup or no matching
// block gives SysType_none.
B_sysType ccGetSysType() {
  static const char *fn = "ccGetSysType";
  scfgOpen();
  xHostID host = 0;
  if (scfgGetMyHostID(&host) != scfgRtnSucc) {
    ULOG(APP, DEB0, "<%s> scfgGetMyHostID() fail.. sysType(%s)", fn, "SysType_none");
    return SysType_none;
  }
  struct Row {
    const char *a;
    const char *b;
    B_sysType type;
  };
  // Either block of a row is enough, and the first matching row wins: a host with both QULM and
  // RAVN is reported as SysType_pcscf. Reordering the rows changes the answer for such hosts.
  static const Row rows[] = {{"QULM", "RUVN", SysType_pcscf},
                             {"QOLM", "ROVN", SysType_icscf},
                             {"QALM", "RAVN", SysType_scscf}};
  B_sysType t = SysType_none;
  for (const Row &r : rows) {
    if (scfgGetHostBlkName(host, r.a) == scfgRtnSucc ||
        scfgGetHostBlkName(host, r.b) == scfgRtnSucc) {
      t = r.type;
      break;
    }
  }
  ULOG(APP, DEB0, "<%s> HOST(%d) --> SYSTEMTYPE[%s]", fn, static_cast<int>(host), ccSysType2Str(t));
  return t;
}
