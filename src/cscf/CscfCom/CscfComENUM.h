// Enumerations the provisioned CSCF records share with the rest of the CSCF libraries. Every one
// is 32-bit: the records lie in a segment another process writes.
#pragma once

#include <cstdint>

// The CSCF role.
enum B_sysType : int32_t {
  SysType_none = 0,
  SysType_pcscf = 1,
  SysType_icscf = 2,
  SysType_scscf = 3,
  SysType_bgcf = 4,
  SysType_max = 5,  // the count, no role
};

// The numbers are codes and not protocol digits: IPv6 is 1 and IPv4 is 2, so a literal 4 or 6
// names no version here. A zero-filled record reads as ipVer_none, not as IPv4.
enum B_ipVer : int32_t {
  ipVer_none = 0,
  ipVer_v6 = 1,
  ipVer_v4 = 2,
  // A bound, no version: a check for above ipVer_none and below ipVer_max lets exactly 1 and 2
  // through.
  ipVer_max = 3,
};

// SIP transport toward a domain or peer.
enum B_domProtoType : int32_t {
  // No enumerator has the value 0, so a zero-filled record names no transport, and a reader has to
  // handle that case besides UDP and TCP.
  domProtoType_UDP = 1,
  domProtoType_TCP = 2,
  domProtoType_max = 3,
};

// Value 4 has no name, between CDF (3) and PCRF (5). A check against none and max alone lets 4
// through, and a loop from 1 to 6 meets it; compare with the members themselves where only a named
// peer type will do.
enum B_diaPeerType : int32_t {
  diaPeerType_none = 0,
  diaPeerType_HSS = 1,
  diaPeerType_SLF = 2,
  diaPeerType_CDF = 3,
  diaPeerType_PCRF = 5,
  diaPeerType_DRA = 6,
  diaPeerType_max = 7,
};

// Result of the provisioning and address-information functions.
enum B_dhErrCause : int32_t {
  // Success is zero, so a bare truth test of a returned cause is true on failure; compare with
  // dhErrCause_OK instead.
  dhErrCause_OK = 0,
  dhErrCause_INPUT_PARAMETER_ERROR = 1,
  dhErrCause_CSM_EXECUTION_FAIL = 2,
  dhErrCause_CSM_TRANSACTION_ERROR = 3,
  dhErrCause_DB_SELECT_FAIL = 4,
  dhErrCause_DB_UPDATE_FAIL = 5,
  dhErrCause_DB_DELETE_FAIL = 6,
  dhErrCause_DB_INSERT_FAIL = 7,
  dhErrCause_SHM_ERROR = 8,
  // The SHM causes repeat select, update, delete and insert in the order of the DB causes, each
  // five higher: the update failure is 5 for DB and 10 for SHM.
  dhErrCause_SHM_SELECT_FAIL = 9,
  dhErrCause_SHM_UPDATE_FAIL = 10,
  dhErrCause_SHM_DELETE_FAIL = 11,
  dhErrCause_SHM_INSERT_FAIL = 12,
  dhErrCause_NOT_EXIST_DATA = 13,
  dhErrCause_ALREADY_EXIST_DATA = 14,
  dhErrCause_CMD_INTERNAL_ERROR = 15,
  dhErrCause_INVALID_SYSPARAM_VALUE_TYPE = 16,
  dhErrCause_INVALID_TIMER_VALUE_RANGE = 17,
  dhErrCause_INVALID_TIMER_RANGE = 18,
  dhErrCause_NOT_EXIST_DEF_AUTHTYPE = 19,
  dhErrCause_DO_NOT_MATCH_AUTHDATA = 20,
  dhErrCause_NOT_EXIST_ANNM_ID = 21,
  dhErrCause_REQ_OVLD_ERROR = 22,
  dhErrCause_CHARGING_CANCEL_ERROR = 23,
  dhErrCause_SET_CTFINFO_FAIL = 24,
  dhErrCause_REQ_SET_LD_THRES_ERR = 25,
  dhErrCause_RES_SET_LD_THRES_ERR = 26,
  dhErrCause_DEL_PEER_ERR_ACT = 27,
  dhErrCause_DEL_PEER_ERR_PRI_BIND = 28,
  dhErrCause_DEL_PEER_ERR_SEC_BIND = 29,
  dhErrCause_BIND_PEER_ERR_PRI_ALDY_BIND = 30,
  dhErrCause_UNBIND_PEER_DIFFERENT_INFO = 31,
  dhErrCause_SEND_FAIL_TO_DFS = 32,
  dhErrCause_NOT_EXIST_SUBS_DATA = 33,
  dhErrCause_SYSTEM_BLK_ERROR = 34,
  dhErrCause_IPC_SEND_FAIL = 35,
  dhErrCause_TRANSACTION_TIME_OUT = 36,
  dhErrCause_NOT_EXIST_PRID = 37,
  dhErrCause_PRID_TOO_MUCH = 38,
  dhErrCause_INVALID_QUERY_TYPE = 39,
  dhErrCause_DNS_REFRESH_FAIL = 40,
  dhErrCause_NOT_EXIST_DOMAIN_IDX = 41,
  dhErrCause_NOT_EXIST_NNSEQ_IDX = 42,
  dhErrCause_NOT_EXIST_TSEQ_IDX = 43,
  dhErrCause_PFX_RTG_LIST_DOUBLE = 44,
  dhErrCause_RANGE_OVER_MAX_DOMAIN_IDX = 45,
  dhErrCause_RANGE_OVER_MAX_DOMAIN_NAME = 46,
  dhErrCause_EXIST_SAME_DOMAIN_NAME = 47,
  dhErrCause_NOT_EXIST_MCN_IDX = 48,
  dhErrCause_MCN_IS_EQUIPPED_IN_DOMAIN = 49,
  dhErrCause_INVALID_CALL_ALW_CNT = 50,
  dhErrCause_DOMAIN_IS_EQUIPPED_IN_NNSEQ = 51,
  dhErrCause_DOMAIN_IS_EQUIPPED_IN_EMG = 52,
  dhErrCause_DOMAIN_IS_EQUIPPED_IN_PFX = 53,
  dhErrCause_RANGE_OVER_NNSEQ_IDX = 54,
  dhErrCause_ALREADY_EXIST_NNSEQ_MEMB = 55,
  dhErrCause_NNSEQ_IS_EQUIPPED_IN_TSEQ = 56,
  dhErrCause_DOMAIN_IS_INBOUND = 57,
  dhErrCause_RANGE_OVER_TSEQ_IDX = 58,
  dhErrCause_ALREADY_EXIST_TSEQ_MEMB = 59,
  dhErrCause_INVALID_DATE = 60,
  dhErrCause_INVALID_START_TIME_END_TIME = 61,
  dhErrCause_INVALID_CAPA_LIST = 62,
  dhErrCause_INVALID_IP_RANGE = 63,
  dhErrCause_MAX_NMI_CONTROL_NUMBER = 64,
  dhErrCause_RANGE_OVER_ACC_ETR = 65,
  dhErrCause_RANGE_OVER_ARC_RS = 66,
  dhErrCause_INVALID_IP_VERSION = 67,
  // The causes run without a gap from 0 to 67, so 68 is both their count and the first invalid
  // value. An array indexed by cause needs 68 entries, and a cause added at 68 has to raise this
  // one.
  dhErrCause_max = 68,
};

// The kinds the table accessors key their rows by and the values the rows carry; the members
// of the others come with the tables that read them.
enum B_systemInfoType : int32_t {
  // These numbers identify rows, so they have to mean the same to the process that writes the
  // segment and to its readers. Renumbering one on a single side would make a lookup find the row
  // of another kind.
  systemInfoType_none = 0,
  systemInfoType_defHomeDomain = 1,
  systemInfoType_type1Ioi = 2,
  systemInfoType_type2Ioi = 3,
  systemInfoType_type3Ioi = 4,
  systemInfoType_networkId = 5,
  systemInfoType_countryCode = 6,
  systemInfoType_sipOverTcp = 7,
  systemInfoType_udpMaxSize = 8,
  systemInfoType_chkIoi = 9,
  systemInfoType_chkNetworkId = 10,
  systemInfoType_chkRoamingDomain = 11,
  systemInfoType_authReRegi = 12,
  systemInfoType_useQos = 13,
  systemInfoType_chkIncDomain = 14,
  systemInfoType_chkSharedIfc = 15,
  systemInfoType_useSlf = 16,
  systemInfoType_useIcscfEnum = 17,
  systemInfoType_tcpConnKeepTime = 18,
  systemInfoType_useSigComp = 19,
  systemInfoType_annm_prefix = 20,
  systemInfoType_useIpsec = 21,
  systemInfoType_forkingMethod = 22,
  systemInfoType_useFeaturePreference = 23,
  systemInfoType_dscpQosClass = 24,
  systemInfoType_callRelByNeOOS = 25,
  systemInfoType_callRelByLongCall = 26,
  systemInfoType_useRestoration = 27,
  systemInfoType_useIPAssociation = 28,
  systemInfoType_use100Reinvite = 29,
  systemInfoType_sipNumberAuthItems = 30,
  systemInfoType_suppRtcp = 31,
  systemInfoType_rxDraUsed = 32,
  systemInfoType_cxDraUsed = 33,
  systemInfoType_useGruu = 34,
  systemInfoType_useTempGruu = 35,
  systemInfoType_gruuEncryptKey = 36,
  systemInfoType_useAlg = 37,
  systemInfoType_useRegQos = 38,
  // Keeps 39 occupied, so that the kinds stay without a gap from 1 to 39 below the bound of 40.
  systemInfoType_reserved16 = 39,
  systemInfoType_max = 40,
};
enum B_TimerType : int32_t {
  timerType_none = 0,
  timerType_noResponse = 1,
  timerType_alerting = 2,
  timerType_noAnswer = 3,
  timerType_MIN_SE = 4,
  timerType_regiExpire = 5,
  timerType_subsExpire = 6,
  timerType_longDurationCall = 7,
  timerType_dnsCacheRefresh = 8,
  timerType_longDurationAutoRel = 9,
  timerType_t1 = 10,
  timerType_t2 = 11,
  timerType_t4 = 12,
  timerType_sipEntityKeepAlive = 13,
  timerType_seqForkingIntv = 14,
  timerType_max = 15,
};
// The numbers do not grow with the length of the unit: msec is 4, above hour at 3. Convert by
// member, not by comparing units or by stepping from one number to the next.
enum B_TimerUnit : int32_t {
  timerUnit_none = 0,
  timerUnit_sec = 1,
  timerUnit_min = 2,
  timerUnit_hour = 3,
  timerUnit_msec = 4,
  timerUnit_max = 5,
};
// The Diameter peer's transport, connection state and AVP flavour; values outside the lists are
// stored and handed on unchanged.
enum B_diaProtoType : int32_t {
  diaProtoType_none = 0,
  // Not interchangeable with B_domProtoType: TCP is 2 in both, but 1 is SCTP here and UDP there.
  diaProtoType_SCTP = 1,
  diaProtoType_TCP = 2,
  diaProtoType_max = 3,
};
// The numbers do not follow the course of a connection: closing and closed (2 and 3) lie below the
// two waiting states (4 and 5). Test a state for equality; greater or less says nothing about
// progress.
enum B_diaPeerState : int32_t {
  diaPeerState_none = 0,
  diaPeerState_init = 1,
  diaPeerState_closing = 2,
  diaPeerState_closed = 3,
  diaPeerState_waitConnAck = 4,
  // CEA is the Capabilities-Exchange-Answer of the Diameter base protocol, which completes the
  // exchange a new transport connection begins with.
  diaPeerState_waitCEA = 5,
  diaPeerState_open = 6,
  diaPeerState_max = 7,
};
// The enumeration is unscoped and four members carry no type prefix, so COMMON_AVP and its
// neighbours are names of the enclosing namespace; another declaration of the same name there does
// not compile.
enum HssAvpType : int32_t {
  HSSAvpType_none = 0,
  COMMON_AVP = 1,
  ZQ_AVP = 2,
  ZQW_AVP = 3,
  OTHERS_AVP = 4,
  HSSAvpType_max = 5,
};
// Overload-control method of a host.
enum B_ovldMth : int32_t {
  // There is no none member here, so a zero-filled record means the automatic method and cannot be
  // told from one that was set to it.
  ovldMth_AUTO = 0,
  ovldMth_MANUAL = 1,
  ovldMth_Max = 2,
};
enum B_numPlanType : int32_t {
  numPlanType_none = 0,
  numPlanType_localNum = 1,
  numPlanType_max = 2,
};

// The enumerator's name, the empty text for any other value.
const char *ccIpVer2Str(B_ipVer ver);
// As with the function above, a value outside the list yields a text too, so a role read from a
// shared record can be logged without a check beforehand.
const char *ccSysType2Str(B_sysType type);
const char *STR_B_domProtoType(B_domProtoType type);
const char *ccDiaPeerType2Str(B_diaPeerType type);
// The key's name ("systemInfoType_..."), the empty text for a value without one.
const char *ccSystemInfoType2Str(B_systemInfoType type);
