// Records of the iFC store and of the evaluation interface. The store's records lie in a
// segment that the Diameter-interface side writes and this process reads, and the evaluation
// records are kept inside the S-CSCF contexts in shared memory: every size and offset below is
// a format shared with other processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"

enum IfcSptType : int32_t {
  IFC_REQUEST_URI = 1,
  IFC_METHOD = 2,
  IFC_SIP_HEADER = 3,
  IFC_SESSION_CASE = 4,
  IFC_SDP_LINE = 5,
  IFC_SPTTYPE_MAX = 6,
};

enum IfcHSSSessType : int32_t {
  IFC_ORIGIN = 0,
  IFC_TERM_REG = 1,
  IFC_TERM_UNREG = 2,
  IFC_ORIG_UNREG = 3,
  IFC_ORIG_CDIV = 4,
  IFC_HSSSESS_MAX = 5,
};

enum IfcRegisterType : int32_t {
  IFC_INIT_REG = 0,
  IFC_RE_REG = 1,
  IFC_DE_REG = 2,
  IFC_REGTYPE_MAX = 3,
};

enum IfcProfIndType : int32_t {
  IFC_REGI = 0,
  IFC_UNREGI = 1,
  IFC_PROFIND_MAX = 2,
};

enum IfcSvcDomType : int32_t {
  IFC_BCN = 0,
  IFC_WIBRO = 1,
  IFC_Kavit = 2,
  IFC_VOIP = 3,
  IFC_HOMEFMC = 4,
  IFC_MVOIP = 5,
  IFC_SVCDOM_MAX = 6,
};

enum IfcTblType : int32_t {
  IFC_PUID_TYPE = 0,
  IFC_IFC_TYPE = 1,
  IFX_TBLTYPE_MAX = 2,
};

enum IfcChgType : int32_t {
  IFC_INSERT = 0,
  IFC_UPDATE = 1,
  IFC_DELETE = 2,
  IFC_CHGTYPE_MAX = 3,
};

enum IfcSessType : int32_t {
  IFC_REGISTER = 0,
  IFC_REREGISTER = 1,
  IFC_DEREGISTER = 2,
  IFC_ORIG_INV = 3,
  IFC_TERM_REGINV = 4,
  IFC_TERM_UNREGINV = 5,
  IFC_ORIG_UNREGINV = 6,
  IFC_ORIG_CDIVINV = 7,
  IFC_SESS_MAX = 8,
};

enum IfcSessInfoType : int32_t {
  IFC_SESS_CONTINUE = 0,
  IFC_SESS_TERMINATED = 1,
  IFC_SESSINFO_MAX = 2,
};

enum IfcRtn : int32_t {
  IfcRtn_CONTINUE = 0,
  IfcRtn_TRIGGER = 1,
};

// Limits of the records.
constexpr int IFC_MAX_IFC_PER_PUID = 40;  // key slots of an identity
constexpr int IFC_MAX_SPT_PER_IFC = 40;   // trigger slots of an iFC
constexpr int IFC_PUID_LEN = 128;         // identity texts, with their NUL
constexpr int IFC_PUID_KEY_LEN = 128;     // identity-table key limit
constexpr int IFC_IFC_KEY_LEN = 12;       // iFC-table key limit ("%d%d")
constexpr int IFC_MAX_PUID_PER_PRID = 5;  // identities returned for one private identity

struct IfcKey {
  int32_t priority;
  int32_t sharedID;
};

struct T_Ifc {
  IfcKey ifcData[IFC_MAX_IFC_PER_PUID];
};

// A public identity (value of the identity table, keyed by mPuid).
struct IfcPUIDdataType {
  uint8_t mVCID;
  char mPuid[IFC_PUID_LEN];
  char mPrid[IFC_PUID_LEN];
  Boolean mBarringInd;
  char mWildCardedIMPU[128];
  char mWildCardedPSI[128];
  char mPriCCFAddr[64];
  char mSecCCFAddr[64];
  char mPriECFAddr[64];
  char mSecECFAddr[64];
  IfcSvcDomType mServiceDomain;
  int16_t mIfcCnt;  // valid keys at the front of mIfc
  T_Ifc mIfc;
};

// One service point trigger.
struct IfcSPTdataType {
  int8_t mIsNegated;
  int32_t mIdx;  // the trigger's own index, by which it is found
  int16_t mGroup;
  IfcSptType mSptType;
  int8_t mRegiTypeCnt;
  IfcRegisterType mRegiType;
  char mRequestUri[128];
  char mMethod[32];
  char mSipHeader[128];
  char mSipContent[128];
  IfcHSSSessType mSessionCase;
  char mSdpLine[128];
  char mSdpContent[256];
};

// One iFC (value of the iFC table, keyed by "%d%d" of mPriority and mSharedIFC).
struct IfcIFCdataType {
  int8_t mIsCNF;
  int32_t mSharedIFC;
  int32_t mPriority;
  IfcProfIndType mProfilePartIndicator;
  char mApplicationServer[64];
  char mServiceInfo[512];
  IfcSessInfoType mDefaultHandling;
  Boolean mIncludeRegisterRequest;
  Boolean mIncludeRegisterResponse;
  int32_t mSptCnt;  // valid triggers at the front of mSptData
  IfcSPTdataType mSptData[IFC_MAX_SPT_PER_IFC];
};

// One change-log entry.
struct IfcCHGdataType {
  IfcTblType mTblType;
  IfcChgType mOpType;
  uint32_t mVCID;
  char mPuId[128];    // identity entries
  int32_t mPriority;  // iFC entries
  int32_t mSIfcId;    // iFC entries
};

// Read as one little-endian 32-bit word: block id | 0xFF00 | seq << 16.
struct IfcTableId {
  int8_t mBlkId;
  int8_t mGroupId;
  int16_t mSeq;
};

struct GetPUIDType {
  int32_t mPuidCnt;
  char mPuid[IFC_MAX_PUID_PER_PRID][IFC_PUID_LEN];
};

struct IfcSharedIfcList {
  int32_t count;
  T_Ifc List;
};

// The evaluation request.
struct IFCReqType {
  char mPuid[IFC_PUID_LEN];
  int32_t mPriority;  // position in the identity's key list of the last iFC applied; -1 first
  IfcSessType mSessionCase;
  char mRequestUri[128];
  char mMethod[32];
  char mPrid[IFC_PUID_LEN];
  uint64_t mSipMsg;
};

// The evaluation result.
struct IFCResType {
  char mAsSipUri[128];
  char mServiceInfo[512];
  int32_t mPriority;  // position of the triggered iFC
  IfcSessInfoType mSessionInfo;
  IfcSessType mSessionCase;
  Boolean mIncludeRegisterRequest;
  Boolean mIncludeRegisterResponse;
};

// Text tables indexed by value.
extern const char *const IfcSptTypeA[IFC_SPTTYPE_MAX + 1];
extern const char *const IfcHSSSessTypeA[IFC_HSSSESS_MAX + 1];
extern const char *const IfcRegisterTypeA[IFC_REGTYPE_MAX + 1];
extern const char *const IfcProfIndTypeA[IFC_PROFIND_MAX + 1];
extern const char *const IfcSvcDomTypeA[IFC_SVCDOM_MAX + 1];
extern const char *const IfcSessTypeA[IFC_SESS_MAX + 1];
extern const char *const IfcSessInfoTypeA[IFC_SESSINFO_MAX + 1];

// The text of value in a table of n texts; "unknown(%d)" outside it (values come from a segment
// another process wrote). The unknown text lives in one of a few rotating buffers, so that a
// log line may name several values.
const char *ifcTypeText(const char *const *table, int n, int value);
template <size_t N>
const char *ifcTypeText(const char *const (&table)[N], int value) {
  return ifcTypeText(table, static_cast<int>(N), value);
}

// A count read from the segment, kept inside its array.
inline int ifcClampCount(int count, int max) { return count < 0 ? 0 : (count > max ? max : count); }

#define IFC_PLAIN(T)                                                                       \
  static_assert(std::is_standard_layout<T>::value && std::is_trivially_copyable<T>::value, \
                #T " is shared with other processes")
IFC_PLAIN(IfcKey);
IFC_PLAIN(T_Ifc);
IFC_PLAIN(IfcPUIDdataType);
IFC_PLAIN(IfcSPTdataType);
IFC_PLAIN(IfcIFCdataType);
IFC_PLAIN(IfcCHGdataType);
IFC_PLAIN(IfcTableId);
IFC_PLAIN(IFCReqType);
IFC_PLAIN(IFCResType);
#undef IFC_PLAIN

static_assert(sizeof(IfcKey) == 8 && offsetof(IfcKey, sharedID) == 4, "IfcKey layout");
static_assert(sizeof(T_Ifc) == 320, "T_Ifc is 320 bytes");
static_assert(sizeof(IfcPUIDdataType) == 1104, "IfcPUIDdataType is 1104 bytes");
static_assert(offsetof(IfcPUIDdataType, mPuid) == 1 && offsetof(IfcPUIDdataType, mPrid) == 129 &&
                  offsetof(IfcPUIDdataType, mBarringInd) == 260 &&
                  offsetof(IfcPUIDdataType, mWildCardedIMPU) == 264 &&
                  offsetof(IfcPUIDdataType, mWildCardedPSI) == 392 &&
                  offsetof(IfcPUIDdataType, mPriCCFAddr) == 520 &&
                  offsetof(IfcPUIDdataType, mSecCCFAddr) == 584 &&
                  offsetof(IfcPUIDdataType, mPriECFAddr) == 648 &&
                  offsetof(IfcPUIDdataType, mSecECFAddr) == 712 &&
                  offsetof(IfcPUIDdataType, mServiceDomain) == 776 &&
                  offsetof(IfcPUIDdataType, mIfcCnt) == 780 &&
                  offsetof(IfcPUIDdataType, mIfc) == 784,
              "IfcPUIDdataType layout");
static_assert(sizeof(IfcSPTdataType) == 828, "IfcSPTdataType is 828 bytes");
static_assert(
    offsetof(IfcSPTdataType, mIdx) == 4 && offsetof(IfcSPTdataType, mGroup) == 8 &&
        offsetof(IfcSPTdataType, mSptType) == 12 && offsetof(IfcSPTdataType, mRegiTypeCnt) == 16 &&
        offsetof(IfcSPTdataType, mRegiType) == 20 && offsetof(IfcSPTdataType, mRequestUri) == 24 &&
        offsetof(IfcSPTdataType, mMethod) == 152 && offsetof(IfcSPTdataType, mSipHeader) == 184 &&
        offsetof(IfcSPTdataType, mSipContent) == 312 &&
        offsetof(IfcSPTdataType, mSessionCase) == 440 &&
        offsetof(IfcSPTdataType, mSdpLine) == 444 && offsetof(IfcSPTdataType, mSdpContent) == 572,
    "IfcSPTdataType layout");
static_assert(sizeof(IfcIFCdataType) == 33728, "IfcIFCdataType is 33728 bytes");
static_assert(offsetof(IfcIFCdataType, mSharedIFC) == 4 &&
                  offsetof(IfcIFCdataType, mPriority) == 8 &&
                  offsetof(IfcIFCdataType, mProfilePartIndicator) == 12 &&
                  offsetof(IfcIFCdataType, mApplicationServer) == 16 &&
                  offsetof(IfcIFCdataType, mServiceInfo) == 80 &&
                  offsetof(IfcIFCdataType, mDefaultHandling) == 592 &&
                  offsetof(IfcIFCdataType, mIncludeRegisterRequest) == 596 &&
                  offsetof(IfcIFCdataType, mIncludeRegisterResponse) == 600 &&
                  offsetof(IfcIFCdataType, mSptCnt) == 604 &&
                  offsetof(IfcIFCdataType, mSptData) == 608,
              "IfcIFCdataType layout");
static_assert(sizeof(IfcCHGdataType) == 148 && offsetof(IfcCHGdataType, mOpType) == 4 &&
                  offsetof(IfcCHGdataType, mVCID) == 8 && offsetof(IfcCHGdataType, mPuId) == 12 &&
                  offsetof(IfcCHGdataType, mPriority) == 140 &&
                  offsetof(IfcCHGdataType, mSIfcId) == 144,
              "IfcCHGdataType layout");
static_assert(sizeof(IfcTableId) == 4 && offsetof(IfcTableId, mGroupId) == 1 &&
                  offsetof(IfcTableId, mSeq) == 2,
              "IfcTableId layout");
static_assert(sizeof(GetPUIDType) == 4 + 5 * 128 && offsetof(GetPUIDType, mPuid) == 4,
              "GetPUIDType layout");
static_assert(sizeof(IfcSharedIfcList) == 324 && offsetof(IfcSharedIfcList, List) == 4,
              "IfcSharedIfcList layout");
static_assert(sizeof(IFCReqType) == 432 && offsetof(IFCReqType, mPriority) == 128 &&
                  offsetof(IFCReqType, mSessionCase) == 132 &&
                  offsetof(IFCReqType, mRequestUri) == 136 &&
                  offsetof(IFCReqType, mMethod) == 264 && offsetof(IFCReqType, mPrid) == 296 &&
                  offsetof(IFCReqType, mSipMsg) == 424,
              "IFCReqType layout");
static_assert(sizeof(IFCResType) == 660 && offsetof(IFCResType, mServiceInfo) == 128 &&
                  offsetof(IFCResType, mPriority) == 640 &&
                  offsetof(IFCResType, mSessionInfo) == 644 &&
                  offsetof(IFCResType, mSessionCase) == 648 &&
                  offsetof(IFCResType, mIncludeRegisterRequest) == 652 &&
                  offsetof(IFCResType, mIncludeRegisterResponse) == 656,
              "IFCResType layout");
