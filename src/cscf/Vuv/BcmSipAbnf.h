// The IMS extension-header codec: the values of eight headers that the message model keeps as
// raw text, decoded into records taken from a caller's arena, written back as header text and
// printed as an indented dump, through the codec engine and the root ids below.
//
// Records follow the codec conventions: alternatives are told by a 1-based choice, the n-th
// optional member is flagged 0x80 >> n in bit_mask, repetitions are chains of {next, value}
// nodes in text order, tokens and host texts are NUL-terminated copies, quoted strings keep the
// bytes between their quotes (quoted pairs as written, no NUL). Every part of a decoded value
// lives in the arena and stays valid until the arena is cleaned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/Ap/ApGlb.h"

// The descriptor; BcmSipAbnf is what the call model hands to apGlbInit.
extern const ApGlbEntry BcmSipAbnf_BCM_Entry;
extern const void *const BcmSipAbnf;
extern const ApGlbSrc BcmSipAbnf_BCM_SrcArr[8];
extern const unsigned char BcmSipAbnf_BCM_CutArr[279];

// Root ids: the row index of the root table.
enum : uint16_t {
  BCM_PVisitNetIDValue_PDU = 0,
  BCM_PChargingFnAddrValue_PDU = 1,
  BCM_PChargingVectorValue_PDU = 2,
  BCM_SecurityClient_PDU = 3,
  BCM_SecurityServer_PDU = 4,
  BCM_SecurityVerify_PDU = 5,
  BCM_TFeatureCapsValue_PDU = 6,
  BCM_PUEFlowInfoValue_PDU = 7,
  BcmSipAbnf_PDUNum = 8,
};

// ---------------------------------------------------------------------------------------------
// Generic records

constexpr size_t kBcmQStrMax = 128;

// The bytes between the quotes of a quoted string, quoted pairs kept as written.
struct BCM_QStr {
  uint16_t length;
  char value[kBcmQStrMax];
};

struct BCM_HostVal {
  uint16_t choice;
  union {
    char *mIpv4;
    char *mIpv6literal;  // between the brackets, without them
    char *mHostNameVal;
  } u;
};
enum : uint16_t {
  BCM_HostVal_mIpv4_chosen = 1,
  BCM_HostVal_mIpv6literal_chosen = 2,
  BCM_HostVal_mHostNameVal_chosen = 3,
};

struct BCM_GenVal {
  uint16_t choice;
  union {
    BCM_HostVal mHostVal;
    BCM_QStr mQStr;
    char *mToken;
  } u;
};
enum : uint16_t {
  BCM_GenVal_mHostVal_chosen = 1,
  BCM_GenVal_mQStr_chosen = 2,
  BCM_GenVal_mToken_chosen = 3,
};

// The value of each named parameter is a generic value.
typedef BCM_GenVal BCM_CcfPrm;
typedef BCM_GenVal BCM_EcfPrm;
typedef BCM_GenVal BCM_IcidVal;
typedef BCM_GenVal BCM_OrigIoi;
typedef BCM_GenVal BCM_TermIoi;
typedef BCM_GenVal BCM_ChaParm;
typedef BCM_GenVal BCM_loopback;
typedef BCM_GenVal BCM_trf;
typedef BCM_GenVal BCM_visited;
typedef BCM_GenVal BCM_icsi;
typedef BCM_GenVal BCM_src;
typedef BCM_GenVal BCM_msrc;
typedef BCM_GenVal BCM_dst;

struct BCM_GenPrm {
  uint8_t bit_mask;
  char *mPrmName;
  BCM_GenVal mPrmValue;
};
enum : uint8_t { BCM_GenPrm_mPrmValue_present = 0x80 };

struct BCM_GenParmList_ {
  BCM_GenParmList_ *next;
  BCM_GenPrm value;
};

// The host of the icid-generated-at parameter of P-Charging-Vector.
struct BCM_Host {
  uint16_t choice;
  union {
    char *mIpv4;
    char *mIpv6literal;
    char *mHostName;
  } u;
};
enum : uint16_t {
  BCM_Host_mIpv4_chosen = 1,
  BCM_Host_mIpv6literal_chosen = 2,
  BCM_Host_mHostName_chosen = 3,
};

// ---------------------------------------------------------------------------------------------
// P-Visited-Network-ID (root 0, a list)

struct BCM_VNetworkSpec {
  uint8_t bit_mask;
  uint16_t choice;
  union {
    char *mToken;
    BCM_QStr mQStr;
  } u;
  BCM_GenParmList_ *mGenParmList;
};
enum : uint8_t { BCM_VNetworkSpec_mGenParmList_present = 0x80 };
enum : uint16_t { BCM_VNetworkSpec_mToken_chosen = 1, BCM_VNetworkSpec_mQStr_chosen = 2 };

struct BCM_PVisitNetIDValue_ {
  BCM_PVisitNetIDValue_ *next;
  BCM_VNetworkSpec value;
};
typedef BCM_PVisitNetIDValue_ *BCM_PVisitNetIDValue;

// ---------------------------------------------------------------------------------------------
// P-Charging-Function-Addresses (root 1, a list)

struct BCM_ChargeAddrPrm {
  uint16_t choice;
  union {
    BCM_CcfPrm mCcfPrm;
    BCM_EcfPrm mEcfPrm;
    BCM_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  BCM_ChargeAddrPrm_mCcfPrm_chosen = 1,
  BCM_ChargeAddrPrm_mEcfPrm_chosen = 2,
  BCM_ChargeAddrPrm_mGenPrm_chosen = 3,
};

struct BCM_PChargingFnAddrValue_ {
  BCM_PChargingFnAddrValue_ *next;
  BCM_ChargeAddrPrm value;
};
typedef BCM_PChargingFnAddrValue_ *BCM_PChargingFnAddrValue;

// ---------------------------------------------------------------------------------------------
// P-Charging-Vector (root 2, a record)

typedef BCM_Host BCM_IcidGenAddr;

struct BCM_PChgVecPrm {
  uint16_t choice;
  union {
    BCM_IcidGenAddr mIcidGenAddr;
    BCM_OrigIoi mOrigIoi;
    BCM_TermIoi mTermIoi;
    BCM_ChaParm mChaParm;
    BCM_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  BCM_PChgVecPrm_mIcidGenAddr_chosen = 1,
  BCM_PChgVecPrm_mOrigIoi_chosen = 2,
  BCM_PChgVecPrm_mTermIoi_chosen = 3,
  BCM_PChgVecPrm_mChaParm_chosen = 4,
  BCM_PChgVecPrm_mGenPrm_chosen = 5,
};

struct BCM_PChgVecPrmList_ {
  BCM_PChgVecPrmList_ *next;
  BCM_PChgVecPrm value;
};

struct BCM_PChargingVectorValue {
  uint8_t bit_mask;
  BCM_IcidVal mIcidVal;
  BCM_PChgVecPrmList_ *mPChgVecPrmList;  // meaningful only with its bit
};
enum : uint8_t { BCM_PChargingVectorValue_mPChgVecPrmList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// Security-Client, Security-Server, Security-Verify (roots 3, 4, 5: lists of one record family)

enum BCM_SecMechBasicName : uint32_t {
  BCM_SecMechanismName_digest = 0,
  BCM_SecMechanismName_tls = 1,
  BCM_SecMechanismName_ipsec_ike = 2,
  BCM_SecMechanismName_ipsec_man = 3,
  BCM_SecMechanismName_ipsec_3gpp = 4,
};

struct BCM_SecMechanismName {
  uint16_t choice;
  union {
    BCM_SecMechBasicName mBasicSecMechName;
    char *mOtherSecMechName;
  } u;
};
enum : uint16_t {
  BCM_SecMechanismName_mBasicSecMechName_chosen = 1,
  BCM_SecMechanismName_mOtherSecMechName_chosen = 2,
};

constexpr size_t kBcmSecQValueLen = 6;  // at most five characters and the NUL
typedef char BCM_SecQValue[kBcmSecQValueLen];
typedef BCM_SecQValue BCM_SecPreference;

enum BCM_SecAlgorithm : uint32_t {
  BCM_Algorithm_hmac_md5_96 = 0,
  BCM_Algorithm_hmac_sha_1_96 = 1,
};
enum BCM_SecProtocol : uint32_t {
  BCM_Protocol_ah = 0,
  BCM_Protocol_esp = 1,
};
enum BCM_SecMode : uint32_t {
  BCM_Mode_trans = 0,
  BCM_Mode_tun = 1,
};
enum BCM_SecEncryptAlgorithm : uint32_t {
  BCM_EncryptAlgorithm_des_deb3_cbc = 0,
  BCM_EncryptAlgorithm_aes_cbc = 1,
  BCM_EncryptAlgorithm_null = 2,
};

struct BCM_SecMechParm {
  uint16_t bit_mask;
  BCM_SecPreference mPreference;
  BCM_SecAlgorithm mAlgorithm;
  BCM_SecProtocol mProtocol;
  BCM_SecMode mMode;
  BCM_SecEncryptAlgorithm mEncryptAlgorithm;
  uint32_t mSpi_c;
  uint32_t mSpi_s;
  uint32_t mPort_c;
  uint32_t mPort_s;
};
enum : uint16_t {
  BCM_mPreference_present = 0x80,
  BCM_mAlgorithm_present = 0x40,
  BCM_mProtocol_present = 0x20,
  BCM_mMode_present = 0x10,
  BCM_mEncryptAlgorithm_present = 0x08,
  BCM_mSpi_c_present = 0x04,
  BCM_mSpi_s_present = 0x02,
  BCM_mPort_c_present = 0x01,
  BCM_mPort_s_present = 0x8000,
};

struct BCM_SecMechParmList_ {
  BCM_SecMechParmList_ *next;
  BCM_SecMechParm value;
};

struct BCM_SecMechanism {
  uint8_t bit_mask;
  BCM_SecMechanismName mSecMechanismName;
  BCM_SecMechParmList_ *mSecMechParmList;  // meaningful only with its bit
};
enum : uint8_t { BCM_SecMechanism_mSecMechParmList_present = 0x80 };

struct BCM_SecurityClient_ {
  BCM_SecurityClient_ *next;
  BCM_SecMechanism value;
};
typedef BCM_SecurityClient_ *BCM_SecurityClient;
struct BCM_SecurityServer_ {
  BCM_SecurityServer_ *next;
  BCM_SecMechanism value;
};
typedef BCM_SecurityServer_ *BCM_SecurityServer;
struct BCM_SecurityVerify_ {
  BCM_SecurityVerify_ *next;
  BCM_SecMechanism value;
};
typedef BCM_SecurityVerify_ *BCM_SecurityVerify;

// ---------------------------------------------------------------------------------------------
// Feature-Caps (root 6, a record)

struct BCM_TFeaCapsPrm {
  uint16_t choice;
  union {
    BCM_loopback mloopback;
    BCM_trf mtrf;
    BCM_visited mvisited;
    BCM_icsi micsi;
  } u;
};
enum : uint16_t {
  BCM_TFeaCapsPrm_mloopback_chosen = 1,
  BCM_TFeaCapsPrm_mtrf_chosen = 2,
  BCM_TFeaCapsPrm_mvisited_chosen = 3,
  BCM_TFeaCapsPrm_micsi_chosen = 4,
};

struct BCM_TFeaCapsPrmList_ {
  BCM_TFeaCapsPrmList_ *next;
  BCM_TFeaCapsPrm value;
};

struct BCM_TFeatureCapsValue {
  uint8_t bit_mask;
  BCM_TFeaCapsPrmList_ *mTFeaCapsPrmList;
};
enum : uint8_t { BCM_TFeatureCapsValue_mTFeaCapsPrmList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// P-UE-Flow-Info (root 7, a list)

enum BCM_UEValTypePrm : uint32_t {
  BCM_msig = 0,
  BCM_maudio = 1,
  BCM_mvideo = 2,
  BCM_mapplication = 3,
};

struct BCM_UEValVecPrm {
  uint16_t choice;
  union {
    BCM_src msrc;
    BCM_msrc mmsrc;
    BCM_dst mdst;
  } u;
};
enum : uint16_t {
  BCM_UEValVecPrm_msrc_chosen = 1,
  BCM_UEValVecPrm_mmsrc_chosen = 2,
  BCM_UEValVecPrm_mdst_chosen = 3,
};

struct BCM_UEValList_ {
  BCM_UEValList_ *next;
  BCM_UEValVecPrm value;
};

struct BCM_UEValType {
  BCM_UEValTypePrm mUEValTypePrm;
  BCM_UEValList_ *mUEValList;  // null when no parameter follows the word
};

struct BCM_PUEFlowInfoValue_ {
  BCM_PUEFlowInfoValue_ *next;
  BCM_UEValType value;
};
typedef BCM_PUEFlowInfoValue_ *BCM_PUEFlowInfoValue;

static_assert(sizeof(BCM_QStr) == 130, "quoted string held inline");
static_assert(offsetof(BCM_GenVal, u) == 8 && sizeof(BCM_GenVal) == 144, "generic value");
static_assert(offsetof(BCM_VNetworkSpec, mGenParmList) % 8 == 0, "visited-network value record");
