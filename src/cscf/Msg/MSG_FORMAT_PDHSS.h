// The Cx message family exchanged with the Diameter-interface block VEVE: one IPC message per
// Cx command, its body a fixed binary record. Bodies travel as raw bytes in host order (x86-64,
// little-endian), natural alignment, no packing; only the IPC head is converted. Every size and
// offset is pinned below because VEVE reads and writes the same bytes.
//
// Bodies from VEVE are outside input: read their counts and texts through the accessors given
// here, which keep every read inside its array and log at MIN what they had to cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Gen/GenUtil.h"
#include "cscf/CscfCom/CscfComType.h"
#include "cscf/Msg/MSG_FORMAT_NRCM.h"
#include "platform/ATrc/ATrcApi.h"
#include "platform/Oal/OalApi.h"
#include "sip/SipCom/SipType.h"

// ---- message ids: the answer to request 0x1950bcN is 0x2950bcN

constexpr uint32_t CSCF_rqCxUserRegStatus = 0x1950bc9;
constexpr uint32_t CSCF_rqCxRegNotify = 0x1950bca;
constexpr uint32_t CSCF_rqCxDeRegNotify = 0x1950bcb;
constexpr uint32_t CSCF_rqCxNetworkDereg = 0x1950bcc;
constexpr uint32_t CSCF_rqCxUserLocation = 0x1950bcd;
constexpr uint32_t CSCF_rqCxUserProfileUpdate = 0x1950bce;
constexpr uint32_t CSCF_rqCxAuthentication = 0x1950bcf;
constexpr uint32_t CSCF_rqCxOamDeReg = 0x1950bd0;
constexpr uint32_t CSCF_rqCxOamReReg = 0x1950bd1;

constexpr uint32_t CSCF_rsCxUserRegStatus = 0x2950bc9;
constexpr uint32_t CSCF_rsCxRegNotify = 0x2950bca;
constexpr uint32_t CSCF_rsCxDeRegNotify = 0x2950bcb;
constexpr uint32_t CSCF_rsCxNetworkDereg = 0x2950bcc;
constexpr uint32_t CSCF_rsCxUserLocation = 0x2950bcd;
constexpr uint32_t CSCF_rsCxUserProfileUpdate = 0x2950bce;
constexpr uint32_t CSCF_rsCxAuthentication = 0x2950bcf;
constexpr uint32_t CSCF_rsCxOamDeReg = 0x2950bd0;
constexpr uint32_t CSCF_rsCxOamReReg = 0x2950bd1;

// ---- enumerations carried in bodies (32-bit)

// Server-Assignment-Type of the server-assignment request.
enum CscfAssignType : uint32_t {
  cscfAssignType_NoAssign = 0,
  cscfAssignType_RegAssign = 1,
  cscfAssignType_ReReg = 2,
  cscfAssignType_UnregUser = 3,
  cscfAssignType_TimeoutDereg = 4,
  cscfAssignType_UserDereg = 5,
  cscfAssignType_TimeoutDeregStore = 6,
  cscfAssignType_UserDeregStore = 7,
  cscfAssignType_AdminDereg = 8,
  cscfAssignType_AuthFail = 9,
  cscfAssignType_AuthTimeout = 10,
  cscfAssignType_DeregTooMuch = 11,
};

enum CscfMultiRegiInd : uint32_t {
  CscfMultiRegiInd_NotMultiRegi = 0,
  CscfMultiRegiInd_MultiRegi = 1,
};

enum CscfDeregReason : uint32_t {
  cscfDR_PermTerm = 0,
  cscfDR_NewServerAssign = 1,
  cscfDR_ServerChange = 2,
  cscfDR_RemoveScscf = 3,
};

enum CscfAuthorType : uint32_t {
  cscfAuthorType_Reg = 0,
  cscfAuthorType_Dereg = 1,
  cscfAuthorType_RegCapa = 2,
};

enum CscfServiceDomain : uint32_t {
  cscfSD_BCN = 0,
  cscfSD_WiBro = 1,
  cscfSD_Kavit = 2,
  cscfSD_VoIP = 3,
  cscfSD_HomeFMC = 4,
  cscfSD_MVoIP = 5,
};

// ---- limits of the arrays in bodies

constexpr uint32_t CX_MAX_SERVICE_PROFILE = 2;
constexpr uint32_t CX_MAX_PROFILE_PUID = 8;
constexpr uint32_t CX_MAX_PUID = 16;
constexpr uint32_t CX_MAX_ASSOC_URI = 16;
constexpr uint32_t CX_MAX_RESTOR_INFO = 5;
constexpr uint32_t CX_MAX_AUTH_ITEM = 5;

// ---- reading outside bodies safely

// The length of a text held in a field of fieldSize bytes, never reading past the field.
size_t cxTextLen(const char *field, size_t fieldSize);
template <size_t N>
size_t cxTextLen(const char (&field)[N]) {
  return cxTextLen(field, N);
}

// Copies the text of a field into dst (dstSize bytes), cut to fit and always terminated, reading
// the field only within its size; a field without its NUL is logged at MIN under the given name.
// Returns the length copied.
size_t cxCopyText(char *dst, size_t dstSize, const char *field, size_t fieldSize, const char *name);
template <size_t M, size_t N>
size_t cxCopyText(char (&dst)[M], const char (&field)[N], const char *name) {
  return cxCopyText(dst, M, field, N, name);
}

// A count from a body clamped to the array it counts; a larger value is logged at MIN as
// "<func> : name(value) over max, clamped".
uint32_t cxClampCount(const char *func, const char *name, uint32_t value, uint32_t max);

// ---- shared sub-records

// One public identity of a service profile.
struct CscfImsPUID {
  CscfURI mPUID;
  Boolean mBarringInd;
  CscfWildPSI mWildCardedPSI;
  CscfWildIMPU mWildIMPU;
};

struct CscfServiceProfile {
  uint32_t mPUIDCnt;  // at most CX_MAX_PROFILE_PUID
  CscfImsPUID mPUIDs[CX_MAX_PROFILE_PUID];

  uint32_t mGetPUIDCnt() const;
};

// A user profile from the HSS.
struct CscfProfile {
  CscfURI mPRID;  // private identity
  CscfServiceDomain mServiceDomain;
  uint32_t mSPCnt;  // service profiles in use, at most CX_MAX_SERVICE_PROFILE
  CscfServiceProfile mServiceProfile[CX_MAX_SERVICE_PROFILE];

  uint32_t mGetSPCnt() const;
};

// The stored dialog of one reg-event subscription.
struct CscfSubsInfo {
  CscfHdrValue mCallID;
  CscfHdrValue mFrom;         // local URI and tag, "%s;tag=%s"
  CscfHdrValue mTo;           // remote URI and tag, "%s;tag=%s"
  CscfHdrValue mRecordRoute;  // the route set, entries joined by ";"
  CscfHdrValue mContact;      // remote target
};

constexpr uint32_t CSCF_RESTOR_SUBS_INFO = 0x1;  // bit_mask: mSubsInfo holds a subscription

// One restoration item: a registration stored at the HSS, restored on another S-CSCF.
struct CscfRestorInfo {
  CscfURI mPRID;  // empty when the registration had none
  CscfHdrValue mPath;
  CscfHdrValue mContact;
  uint32_t bit_mask;  // CSCF_RESTOR_SUBS_INFO; other bits 0
  CscfSubsInfo mSubsInfo;
};

// Copies an item with every text cut within its field and terminated, and only the known bit of
// bit_mask kept; what had to be mended is logged at MIN.
void cxCopyRestorInfo(CscfRestorInfo *dst, const CscfRestorInfo &src);

// ---- bodies

// Presence bits of the bit_mask fields, by body.
constexpr uint32_t CX_RQREG_PRID = 0x1, CX_RQREG_HSSNAME = 0x2, CX_RQREG_WILDPSI = 0x4,
                   CX_RQREG_WILDIMPU = 0x8, CX_RQREG_RESTORINFO = 0x10;
constexpr uint32_t CX_RSREG_PRID = 0x1;
constexpr uint32_t CX_RQDEREG_PRID = 0x1, CX_RQDEREG_HSSNAME = 0x2, CX_RQDEREG_WILDPSI = 0x4,
                   CX_RQDEREG_WILDIMPU = 0x8;
constexpr uint32_t CX_RQPPR_PROFILE = 0x1, CX_RQPPR_CHRGADDR = 0x2;
constexpr uint32_t CX_RQAUTH_HSSNAME = 0x1, CX_RQAUTH_WILDIMPU = 0x2, CX_RQAUTH_AUTS = 0x4;
constexpr uint32_t CX_RSUAR_SERVERCAPA = 0x1, CX_RSUAR_SERVERNAME = 0x2, CX_RSUAR_HSSNAME = 0x4,
                   CX_RSUAR_WILDIMPU = 0x8;
constexpr uint32_t CX_RSLOC_SERVERNAME = 0x1, CX_RSLOC_SERVERCAPA = 0x2, CX_RSLOC_WILDPSI = 0x4,
                   CX_RSLOC_WILDIMPU = 0x8;

// CSCF_rqCxUserRegStatus: user registration status query.
struct CSCF_rqCxUserRegStatusStruct {
  CscfDomainID mDomainID;
  CscfCallID mCallID;
  CscfURI mPUID;
  CscfVNID mVNID;
  CscfURI mPRID;
  CscfAuthorType mAuthorType;
  uint32_t bit_mask;
  CscfURI mUEIP;
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rsCxUserRegStatus.
struct CSCF_rsCxUserRegStatusStruct {
  CscfCallID mCallID;
  Boolean mResult;
  CscfFailCode mFailCode;
  uint32_t bit_mask;  // CX_RSUAR_*
  T_capaInfo mServerCapa;
  CscfName mServerName;
  CscfName mHSSName;
  CscfWildIMPU mWildIMPU;
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rqCxRegNotify: server assignment.
struct CSCF_rqCxRegNotifyStruct {
  CscfDomainID mDomainID;
  CscfCallID mCallID;
  CscfAssignType mAssignType;
  Boolean mUserDataAvail;
  CscfName mServerName;
  CscfURI mPUID;
  uint32_t bit_mask;  // CX_RQREG_*
  CscfURI mPRID;
  CscfName mHSSName;
  CscfWildPSI mWildPSI;
  CscfWildIMPU mWildIMPU;
  CscfRestorInfo mRestorInfo;
  CscfMultiRegiInd mMultiRegiInd;
  AS_TRC_CALL_ID mTrcJob;
  uint32_t mPridRestoration;  // 1: a restoration request
};

// CSCF_rsCxRegNotify: the server-assignment answer.
struct CSCF_rsCxRegNotifyStruct {
  CscfCallID mCallID;
  Boolean mResult;
  CscfFailCode mFailCode;
  CscfProfile mProfile;
  CscfChrgAddr mChrgAddr;
  uint32_t bit_mask;  // CX_RSREG_*
  CscfURI mPRID;
  uint32_t mAssocURICnt;
  CscfURI mAssocURI[CX_MAX_ASSOC_URI];
  uint32_t mRestorInfoCnt;
  CscfRestorInfo mRestorInfo[CX_MAX_RESTOR_INFO];
  uint32_t mAssocRegiURICnt;
  CscfURI mAssocRegiURI[CX_MAX_ASSOC_URI];  // associated registered identities
  AS_TRC_CALL_ID mTrcJob;
  uint32_t mPridRestoration;  // non-zero in the answer to a restoration request

  uint32_t mGetAssocURICnt() const;
  uint32_t mGetRestorInfoCnt() const;
  uint32_t mGetAssocRegiURICnt() const;
};

// CSCF_rqCxDeRegNotify: de-registration.
struct CSCF_rqCxDeRegNotifyStruct {
  CscfDomainID mDomainID;
  CscfCallID mCallID;  // 0: no answer wanted
  CscfAssignType mAssignType;
  CscfName mServerName;
  uint32_t mPUIDCnt;
  CscfURI mPUID[CX_MAX_PUID];
  uint32_t bit_mask;  // CX_RQDEREG_*
  CscfURI mPRID;
  CscfName mHSSName;
  CscfWildPSI mWildPSI;
  CscfWildIMPU mWildIMPU;
  AS_TRC_CALL_ID mTrcJob;

  uint32_t mGetPUIDCnt() const;
};

// CSCF_rsCxDeRegNotify.
struct CSCF_rsCxDeRegNotifyStruct {
  CscfCallID mCallID;
  Boolean mResult;
  CscfFailCode mFailCode;
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rqCxNetworkDereg: de-registration initiated by the HSS.
struct CSCF_rqCxNetworkDeregStruct {
  int32_t mTrsID;  // VEVE's transaction, echoed in the answer
  uint32_t mPUIDCnt;
  CscfURI mPUID[CX_MAX_PUID];
  CscfURI mPRID;
  CscfDeregReason mDeregReason;
  uint32_t mAssocURICnt;
  CscfURI mAssocURI[CX_MAX_ASSOC_URI];
  AS_TRC_CALL_ID mTrcJob;

  uint32_t mGetPUIDCnt() const;
  uint32_t mGetAssocURICnt() const;
};

// CSCF_rsCxNetworkDereg.
struct CSCF_rsCxNetworkDeregStruct {
  int32_t mTrsID;
  Boolean mResult;
  CscfFailCode mFailCode;
  uint32_t mAssocURICnt;
  CscfURI mAssocURI[CX_MAX_ASSOC_URI];
  AS_TRC_CALL_ID mTrcJob;

  uint32_t mGetAssocURICnt() const;
};

// CSCF_rqCxUserLocation: location query.
struct CSCF_rqCxUserLocationStruct {
  CscfDomainID mDomainID;
  CscfCallID mCallID;
  CscfURI mPUID;
  Boolean mIsOriginating;
  CscfAuthorType mAuthorType;
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rsCxUserLocation.
struct CSCF_rsCxUserLocationStruct {
  CscfCallID mCallID;
  Boolean mResult;
  CscfFailCode mFailCode;
  uint32_t bit_mask;  // CX_RSLOC_*
  CscfName mServerName;
  T_capaInfo mServerCapa;
  CscfWildPSI mWildPSI;
  CscfWildIMPU mWildIMPU;
  CcTrcJobs mTrcJob;
};

// CSCF_rqCxUserProfileUpdate: the HSS pushes a changed profile.
struct CSCF_rqCxUserProfileUpdateStruct {
  int32_t mTrsID;
  CscfURI mPRID;
  CscfName mServerName;
  uint32_t bit_mask;  // CX_RQPPR_*
  CscfProfile mProfile;
  CscfChrgAddr mChrgAddr;
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rsCxUserProfileUpdate.
struct CSCF_rsCxUserProfileUpdateStruct {
  int32_t mTrsID;
  Boolean mResult;
  CscfFailCode mFailCode;
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rqCxAuthentication: authentication vectors request.
struct CSCF_rqCxAuthenticationStruct {
  CscfDomainID mDomainID;
  CscfCallID mCallID;
  CscfURI mPUID;
  CscfURI mPRID;
  struct {
    SipDigestAlg mDigestAlg;
  } mAuthData;
  CscfName mServerName;
  CscfMethod mMethod;
  uint32_t bit_mask;  // CX_RQAUTH_*
  CscfName mHSSName;
  CscfWildIMPU mWildIMPU;
  char mAuts[32];
  AS_TRC_CALL_ID mTrcJob;
};

// CSCF_rsCxAuthentication. The vectors hold passwords, HA1, XRES, IK and CK: never log them.
struct CSCF_rsCxAuthenticationStruct {
  CscfCallID mCallID;
  Boolean mResult;
  CscfFailCode mFailCode;
  CscfURI mPUID;
  CscfURI mPRID;
  int32_t mNumberAuthItem;
  SipAuthInfo mAuthData[CX_MAX_AUTH_ITEM];
  AS_TRC_CALL_ID mTrcJob;

  // mNumberAuthItem within 0 .. CX_MAX_AUTH_ITEM.
  uint32_t mGetNumberAuthItem() const;
};

// CSCF_rqCxOamDeReg and CSCF_rqCxOamReReg: operator de- and re-registration.
struct CSCF_rqCxOamDeRegStruct {
  uint32_t mTrsId;
  CscfURI mPUID;
  CscfURI mPRID;
  AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rqCxOamDeRegStruct CSCF_rqCxOamReRegStruct;

// CSCF_rsCxOamDeReg and CSCF_rsCxOamReReg.
struct CSCF_rsCxOamDeRegStruct {
  uint32_t mTrsId;
  Boolean mResult;
  CscfFailCode mFailCode;
  AS_TRC_CALL_ID mTrcJob;
};
typedef CSCF_rsCxOamDeRegStruct CSCF_rsCxOamReRegStruct;

// ---- body lengths

// The body size of every message of the Cx family (the sizeof of its record); 0 for any other
// id. The one table of sizes: the length functions of the callers choose which ids they cover.
uint32_t cxMsgBodySize(uint32_t msgId);

// The body length of the Cx messages this block sends: its requests to VEVE and its answers to
// VEVE's requests. 0, with a MIN line, for any other id.
uint32_t qalmCxGetMsgLen(uint32_t msgId);

// ---- layout

#define CX_BODY_RECORDS(X)                  \
  X(CscfImsPUID, 388)                       \
  X(CscfServiceProfile, 3108)               \
  X(CscfProfile, 6352)                      \
  X(CscfSubsInfo, 2560)                     \
  X(CscfRestorInfo, 3716)                   \
  X(CSCF_rqCxUserRegStatusStruct, 552)      \
  X(CSCF_rsCxUserRegStatusStruct, 1776)     \
  X(CSCF_rqCxRegNotifyStruct, 4544)         \
  X(CSCF_rsCxRegNotifyStruct, 29728)        \
  X(CSCF_rqCxDeRegNotifyStruct, 2736)       \
  X(CSCF_rsCxDeRegNotifyStruct, 32)         \
  X(CSCF_rqCxNetworkDeregStruct, 4256)      \
  X(CSCF_rsCxNetworkDeregStruct, 2080)      \
  X(CSCF_rqCxUserLocationStruct, 168)       \
  X(CSCF_rsCxUserLocationStruct, 1928)      \
  X(CSCF_rqCxUserProfileUpdateStruct, 7144) \
  X(CSCF_rsCxUserProfileUpdateStruct, 32)   \
  X(CSCF_rqCxAuthenticationStruct, 840)     \
  X(CSCF_rsCxAuthenticationStruct, 2472)    \
  X(CSCF_rqCxOamDeRegStruct, 280)           \
  X(CSCF_rsCxOamDeRegStruct, 32)
#define CX_ASSERT_RECORD(T, size)                                           \
  static_assert(sizeof(T) == (size) && std::is_standard_layout<T>::value && \
                    std::is_trivially_copyable<T>::value,                   \
                "layout of " #T);
CX_BODY_RECORDS(CX_ASSERT_RECORD)
#undef CX_ASSERT_RECORD
#undef CX_BODY_RECORDS

static_assert(offsetof(CscfImsPUID, mBarringInd) == 128 &&
                  offsetof(CscfImsPUID, mWildCardedPSI) == 132 &&
                  offsetof(CscfImsPUID, mWildIMPU) == 260,
              "CscfImsPUID");
static_assert(offsetof(CscfServiceProfile, mPUIDs) == 4, "CscfServiceProfile");
static_assert(offsetof(CscfProfile, mServiceDomain) == 128 &&
                  offsetof(CscfProfile, mSPCnt) == 132 &&
                  offsetof(CscfProfile, mServiceProfile) == 136,
              "CscfProfile");
static_assert(offsetof(CscfSubsInfo, mFrom) == 512 && offsetof(CscfSubsInfo, mTo) == 1024 &&
                  offsetof(CscfSubsInfo, mRecordRoute) == 1536 &&
                  offsetof(CscfSubsInfo, mContact) == 2048,
              "CscfSubsInfo");
static_assert(offsetof(CscfRestorInfo, mPath) == 128 && offsetof(CscfRestorInfo, mContact) == 640 &&
                  offsetof(CscfRestorInfo, bit_mask) == 1152 &&
                  offsetof(CscfRestorInfo, mSubsInfo) == 1156,
              "CscfRestorInfo");

static_assert(offsetof(CSCF_rqCxRegNotifyStruct, mCallID) == 8 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mAssignType) == 16 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mUserDataAvail) == 20 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mServerName) == 24 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mPUID) == 152 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, bit_mask) == 280 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mPRID) == 284 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mHSSName) == 412 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mWildPSI) == 540 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mWildIMPU) == 668 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mRestorInfo) == 796 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mMultiRegiInd) == 4512 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mTrcJob) == 4520 &&
                  offsetof(CSCF_rqCxRegNotifyStruct, mPridRestoration) == 4536,
              "CSCF_rqCxRegNotifyStruct");
static_assert(offsetof(CSCF_rsCxRegNotifyStruct, mResult) == 8 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mFailCode) == 12 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mProfile) == 16 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mChrgAddr) == 6368 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, bit_mask) == 6880 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mPRID) == 6884 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mAssocURICnt) == 7012 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mAssocURI) == 7016 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mRestorInfoCnt) == 9064 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mRestorInfo) == 9068 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mAssocRegiURICnt) == 27648 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mAssocRegiURI) == 27652 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mTrcJob) == 29704 &&
                  offsetof(CSCF_rsCxRegNotifyStruct, mPridRestoration) == 29720,
              "CSCF_rsCxRegNotifyStruct");
static_assert(offsetof(CSCF_rqCxDeRegNotifyStruct, mCallID) == 8 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mAssignType) == 16 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mServerName) == 20 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mPUIDCnt) == 148 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mPUID) == 152 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, bit_mask) == 2200 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mPRID) == 2204 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mHSSName) == 2332 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mWildPSI) == 2460 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mWildIMPU) == 2588 &&
                  offsetof(CSCF_rqCxDeRegNotifyStruct, mTrcJob) == 2720,
              "CSCF_rqCxDeRegNotifyStruct");
static_assert(offsetof(CSCF_rsCxDeRegNotifyStruct, mResult) == 8 &&
                  offsetof(CSCF_rsCxDeRegNotifyStruct, mFailCode) == 12 &&
                  offsetof(CSCF_rsCxDeRegNotifyStruct, mTrcJob) == 16,
              "CSCF_rsCxDeRegNotifyStruct");
static_assert(offsetof(CSCF_rqCxNetworkDeregStruct, mPUIDCnt) == 4 &&
                  offsetof(CSCF_rqCxNetworkDeregStruct, mPUID) == 8 &&
                  offsetof(CSCF_rqCxNetworkDeregStruct, mPRID) == 2056 &&
                  offsetof(CSCF_rqCxNetworkDeregStruct, mDeregReason) == 2184 &&
                  offsetof(CSCF_rqCxNetworkDeregStruct, mAssocURICnt) == 2188 &&
                  offsetof(CSCF_rqCxNetworkDeregStruct, mAssocURI) == 2192 &&
                  offsetof(CSCF_rqCxNetworkDeregStruct, mTrcJob) == 4240,
              "CSCF_rqCxNetworkDeregStruct");
static_assert(offsetof(CSCF_rsCxNetworkDeregStruct, mResult) == 4 &&
                  offsetof(CSCF_rsCxNetworkDeregStruct, mFailCode) == 8 &&
                  offsetof(CSCF_rsCxNetworkDeregStruct, mAssocURICnt) == 12 &&
                  offsetof(CSCF_rsCxNetworkDeregStruct, mAssocURI) == 16 &&
                  offsetof(CSCF_rsCxNetworkDeregStruct, mTrcJob) == 2064,
              "CSCF_rsCxNetworkDeregStruct");
static_assert(offsetof(CSCF_rqCxUserProfileUpdateStruct, mPRID) == 4 &&
                  offsetof(CSCF_rqCxUserProfileUpdateStruct, mServerName) == 132 &&
                  offsetof(CSCF_rqCxUserProfileUpdateStruct, bit_mask) == 260 &&
                  offsetof(CSCF_rqCxUserProfileUpdateStruct, mProfile) == 264 &&
                  offsetof(CSCF_rqCxUserProfileUpdateStruct, mChrgAddr) == 6616 &&
                  offsetof(CSCF_rqCxUserProfileUpdateStruct, mTrcJob) == 7128,
              "CSCF_rqCxUserProfileUpdateStruct");
static_assert(offsetof(CSCF_rsCxUserProfileUpdateStruct, mResult) == 4 &&
                  offsetof(CSCF_rsCxUserProfileUpdateStruct, mFailCode) == 8 &&
                  offsetof(CSCF_rsCxUserProfileUpdateStruct, mTrcJob) == 16,
              "CSCF_rsCxUserProfileUpdateStruct");
static_assert(offsetof(CSCF_rqCxOamDeRegStruct, mPUID) == 4 &&
                  offsetof(CSCF_rqCxOamDeRegStruct, mPRID) == 132 &&
                  offsetof(CSCF_rqCxOamDeRegStruct, mTrcJob) == 264,
              "CSCF_rqCxOamDeRegStruct");
static_assert(offsetof(CSCF_rsCxOamDeRegStruct, mResult) == 4 &&
                  offsetof(CSCF_rsCxOamDeRegStruct, mFailCode) == 8 &&
                  offsetof(CSCF_rsCxOamDeRegStruct, mTrcJob) == 16,
              "CSCF_rsCxOamDeRegStruct");
static_assert(offsetof(CSCF_rqCxAuthenticationStruct, mCallID) == 8 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mPUID) == 16 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mPRID) == 144 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mAuthData) == 272 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mServerName) == 276 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mMethod) == 404 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, bit_mask) == 532 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mHSSName) == 536 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mWildIMPU) == 664 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mAuts) == 792 &&
                  offsetof(CSCF_rqCxAuthenticationStruct, mTrcJob) == 824,
              "CSCF_rqCxAuthenticationStruct");
static_assert(offsetof(CSCF_rsCxAuthenticationStruct, mResult) == 8 &&
                  offsetof(CSCF_rsCxAuthenticationStruct, mFailCode) == 12 &&
                  offsetof(CSCF_rsCxAuthenticationStruct, mPUID) == 16 &&
                  offsetof(CSCF_rsCxAuthenticationStruct, mPRID) == 144 &&
                  offsetof(CSCF_rsCxAuthenticationStruct, mNumberAuthItem) == 272 &&
                  offsetof(CSCF_rsCxAuthenticationStruct, mAuthData) == 276 &&
                  offsetof(CSCF_rsCxAuthenticationStruct, mTrcJob) == 2456,
              "CSCF_rsCxAuthenticationStruct");
static_assert(offsetof(CSCF_rqCxUserRegStatusStruct, mCallID) == 8 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, mPUID) == 16 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, mVNID) == 144 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, mPRID) == 272 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, mAuthorType) == 400 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, bit_mask) == 404 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, mUEIP) == 408 &&
                  offsetof(CSCF_rqCxUserRegStatusStruct, mTrcJob) == 536,
              "CSCF_rqCxUserRegStatusStruct");
static_assert(offsetof(CSCF_rsCxUserRegStatusStruct, mResult) == 8 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, mFailCode) == 12 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, bit_mask) == 16 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, mServerCapa) == 20 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, mServerName) == 1376 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, mHSSName) == 1504 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, mWildIMPU) == 1632 &&
                  offsetof(CSCF_rsCxUserRegStatusStruct, mTrcJob) == 1760,
              "CSCF_rsCxUserRegStatusStruct");
static_assert(offsetof(CSCF_rqCxUserLocationStruct, mCallID) == 8 &&
                  offsetof(CSCF_rqCxUserLocationStruct, mPUID) == 16 &&
                  offsetof(CSCF_rqCxUserLocationStruct, mIsOriginating) == 144 &&
                  offsetof(CSCF_rqCxUserLocationStruct, mAuthorType) == 148 &&
                  offsetof(CSCF_rqCxUserLocationStruct, mTrcJob) == 152,
              "CSCF_rqCxUserLocationStruct");
static_assert(offsetof(CSCF_rsCxUserLocationStruct, mResult) == 8 &&
                  offsetof(CSCF_rsCxUserLocationStruct, mFailCode) == 12 &&
                  offsetof(CSCF_rsCxUserLocationStruct, bit_mask) == 16 &&
                  offsetof(CSCF_rsCxUserLocationStruct, mServerName) == 20 &&
                  offsetof(CSCF_rsCxUserLocationStruct, mServerCapa) == 148 &&
                  offsetof(CSCF_rsCxUserLocationStruct, mWildPSI) == 1504 &&
                  offsetof(CSCF_rsCxUserLocationStruct, mWildIMPU) == 1632 &&
                  offsetof(CSCF_rsCxUserLocationStruct, mTrcJob) == 1760,
              "CSCF_rsCxUserLocationStruct");
