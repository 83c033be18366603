// Typed SIP values: the enumerations and fixed-size records through which the stack, the SIP
// managers and the call model read and write start lines, URIs, addresses and the typed headers
// of a message, and the numbering of the typed headers (SipMsgPDU).
//
// Records are plain values owned by the caller; they are kept by value in shared memory and in
// the database, so their natural x86-64 layout is pinned below. Texts are NUL-terminated arrays
// whose capacity counts the NUL; a bit_mask word says which guarded fields are meaningful; a
// choice selects the live member of the union u (1-based). A port of 0 means no port given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Gen/GenUtil.h"

// ---------------------------------------------------------------------------------------------
// Identifiers and raw text

typedef uint64_t SipMsgId;  // 0: none

// One raw header value or a body. A value handed out by the message model points into the
// message and is NUL-terminated; a body is not: mLength is what counts.
struct SipMsgHdrValue {
  char *mValue;
  uint32_t mLength;
};
typedef SipMsgHdrValue SipMsgBody;

// One element of a comma-separated multi-value header (not NUL-terminated).
struct SipMsgMValue {
  uint16_t mLength;
  unsigned char *mValue;
};

// ---------------------------------------------------------------------------------------------
// Enumerations (all 32-bit)

enum SipMsgType : int32_t { sipMsgType_Request = 0, sipMsgType_Response = 1 };

enum SipRspCls : int32_t {
  sipRspCls_none = 0,  // a request
  sipRspCls_1xx = 1,
  sipRspCls_2xx = 2,
  sipRspCls_3xx = 3,
  sipRspCls_4xx = 4,
  sipRspCls_5xx = 5,
  sipRspCls_6xx = 6,
};

enum SipMethod : int32_t {
  sipMethod_REGISTER = 1,
  sipMethod_INVITE = 2,
  sipMethod_ACK = 3,
  sipMethod_BYE = 4,
  sipMethod_CANCEL = 5,
  sipMethod_OPTIONS = 6,
  sipMethod_SUBSCRIBE = 7,
  sipMethod_NOTIFY = 8,
  sipMethod_PRACK = 9,
  sipMethod_REFER = 10,
  sipMethod_MESSAGE = 11,
  sipMethod_INFO = 12,
  sipMethod_UPDATE = 13,
  sipMethod_PUBLISH = 14,
  sipMethod_PING = 15,
  sipMethod_EXTENSION = 16,  // any other method; its text travels beside it where there is room
};

enum SipHostType : int32_t {
  sipHostType_unspec = 1,
  sipHostType_IPv4 = 2,
  sipHostType_IPv6 = 3,  // written without brackets
  sipHostType_Domain = 4,
};

enum SipProtocol : int32_t {
  sipProtocol_unspec = 1,  // not given, or a transport other than the four
  sipProtocol_udp = 2,
  sipProtocol_tcp = 3,
  sipProtocol_tls = 4,
  sipProtocol_sctp = 5,
};

enum SipUriScheme : int32_t {
  sipUriScheme_unspec = 1,
  sipUriScheme_sip = 2,
  sipUriScheme_sips = 3,
  sipUriScheme_tel = 4,
  sipUriScheme_pres = 5,
  sipUriScheme_im = 6,
};

// The algorithm of a digest challenge or credentials. The authentication vectors of the stack
// use SipDigestAlg (SipType.h), a type of its own with one more value.
enum DigestAlg : int32_t {
  digestAlg_MD5 = 1,
  digestAlg_MD5_sess = 2,
  digestAlg_AKAv1_MD5 = 3,
  digestAlg_AKAv1_MD5_sess = 4,
};

enum DigestQop : int32_t { digestQop_auth = 1, digestQop_auth_int = 2 };

enum SipSubStateVal : int32_t {
  sipSubStateVal_active = 0,
  sipSubStateVal_pending = 1,
  sipSubStateVal_terminated = 2,
  sipSubStateVal_nospec = 3,  // any other state token
};

enum SipEventReasonValue : int32_t {
  sipEventReasonValue_deactivated = 0,
  sipEventReasonValue_probation = 1,
  sipEventReasonValue_rejected = 2,
  sipEventReasonValue_timeout = 3,
  sipEventReasonValue_giveup = 4,
  sipEventReasonValue_noresource = 5,
};

enum SipReasonBasicProt : int32_t { sipReasonBasicProt_SIP = 0, sipReasonBasicProt_Q850 = 1 };

enum SipWkdayValue : int32_t {
  sipWkdayValue_Mon = 0,
  sipWkdayValue_Tue = 1,
  sipWkdayValue_Wed = 2,
  sipWkdayValue_Thu = 3,
  sipWkdayValue_Fri = 4,
  sipWkdayValue_Sat = 5,
  sipWkdayValue_Sun = 6,
};

enum SipMonthValue : int32_t {
  sipMonthValue_Jan = 0,
  sipMonthValue_Feb = 1,
  sipMonthValue_Mar = 2,
  sipMonthValue_Apr = 3,
  sipMonthValue_May = 4,
  sipMonthValue_Jun = 5,
  sipMonthValue_Jul = 6,
  sipMonthValue_Aug = 7,
  sipMonthValue_Sep = 8,
  sipMonthValue_Oct = 9,
  sipMonthValue_Nov = 10,
  sipMonthValue_Dec = 11,
};

// The typed headers; every other header is reached by name. The number is also the header's
// index inside a message.
enum SipMsgPDU : int32_t {
  sipMsgPDU_StartLine = 1,
  sipMsgPDU_To = 2,
  sipMsgPDU_From = 3,
  sipMsgPDU_Via = 4,
  sipMsgPDU_CSeq = 5,
  sipMsgPDU_CallId = 6,
  sipMsgPDU_Contact = 7,
  sipMsgPDU_Route = 8,
  sipMsgPDU_RecRoute = 9,
  sipMsgPDU_WwwAuthenticate = 10,
  sipMsgPDU_ProxyAuthenticate = 11,
  sipMsgPDU_Authorization = 12,
  sipMsgPDU_ProxyAuthorization = 13,
  sipMsgPDU_Expires = 14,
  sipMsgPDU_ContLength = 15,
  sipMsgPDU_ContType = 16,
  sipMsgPDU_RAck = 17,
  sipMsgPDU_Event = 18,
  sipMsgPDU_SubState = 19,
  sipMsgPDU_Date = 20,
  sipMsgPDU_Reason = 21,
  sipMsgPDU_event = 22,  // "event", a header of its own beside "Event"
  sipMsgPDU_Max = 23,    // end marker, no header
};

// ---------------------------------------------------------------------------------------------
// Records

struct SipHost {
  SipHostType mType;
  char mValue[65];  // as it stood in the message; IPv6 without brackets
};

struct SipAddress {
  SipHost mHost;
  uint16_t mPort;  // 0: not given
};

enum : uint16_t {
  SipUri_transport_present = 0x1,
  SipUri_user_present = 0x2,
  SipUri_ttl_present = 0x4,
  SipUri_method_present = 0x8,
  SipUri_maddr_present = 0x10,
  SipUri_lr_present = 0x20,
  SipUri_orig_present = 0x40,
  SipUri_phone_present = 0x80,
  SipUri_sigcomp_present = 0x100,
  SipUri_iotl_present = 0x200,
};

// A URI with the display name of the name-addr that carried it.
struct SipUri {
  SipUriScheme mScheme;
  char mDisplayName[129];  // empty when absent; always empty for a request-URI
  char mUserInfo[129];     // with the password after its colon where one was written
  SipAddress mAddress;
  uint16_t bit_mask;  // SipUri_*_present
  SipProtocol mTransport;
  char mUser[129];
  uint32_t mTtl;
  SipMethod mMethod;
  char mMaddr[65];
  char mPhoneContext[129];
  char mIotl[65];
};
typedef SipUri SipRouteValue;
typedef SipUri SipRecRouteValue;

enum : uint16_t { SipFromTo_tag_present = 0x1 };

// RFC 3261 bounds neither a tag nor a Call-ID; these records take long ones (RFC 4475's long
// request among them), and each record that keeps one checks its own, smaller field.
constexpr unsigned kSipTagSize = 256;
constexpr unsigned kSipCallIdSize = 256;

struct SipFromTo {
  SipUri mUri;
  uint16_t bit_mask;
  char mTag[kSipTagSize];
};
typedef SipFromTo SipToValue;
typedef SipFromTo SipFromValue;

enum : uint16_t { SipContactValue_q_present = 0x1, SipContactValue_expires_present = 0x2 };

struct SipContactValue {
  Boolean mSTAR;  // "*": mUri empty and nothing else set
  SipUri mUri;
  uint16_t bit_mask;
  float mQ;
  uint32_t mExpires;
};

enum : uint16_t {
  SipViaValue_branch_present = 0x1,
  SipViaValue_ttl_present = 0x2,
  SipViaValue_maddr_present = 0x4,
  SipViaValue_received_present = 0x8,
  SipViaValue_rport_present = 0x10,
};

struct SipViaValue {
  SipProtocol mSentProtocol;
  SipAddress mSentBy;
  uint16_t bit_mask;
  char mBranch[129];
  uint32_t mTtl;
  char mMaddr[65];
  char mReceived[65];
  uint16_t mRPort;  // 0: rport without a value
};

enum : uint16_t { SipRequestLine_ext_present = 0x1 };

struct SipRequestLine {
  SipMethod mMethod;
  SipUri mUri;
  uint16_t bit_mask;
  char mExt[33];  // the text of an extension method
};

struct SipResponseLine {
  uint16_t mStatusCode;
  char mReason[129];  // empty when absent
};

enum : uint16_t { SipStartLineValue_mRequest_chosen = 1, SipStartLineValue_mResponse_chosen = 2 };

struct SipStartLineValue {
  uint16_t choice;
  union {
    SipRequestLine mRequest;
    SipResponseLine mResponse;
  } u;
};

enum : uint16_t { SipCSeqValue_ext_present = 0x1 };

struct SipCSeqValue {
  uint32_t mCount;
  SipMethod mMethod;
  uint16_t bit_mask;
  char mExt[33];
};

struct SipRAckValue {
  uint32_t mRSeq;
  uint32_t mCSeq;
  SipMethod mMethod;  // an extension method keeps no text
};

struct SipContTypeValue {
  char mType[33];
  char mSubType[33];
};

typedef char SipCallIdValue[kSipCallIdSize];
typedef uint32_t SipExpiresValue;
typedef uint32_t SipContLengthValue;

enum : uint32_t { SipEventValue_id_present = 0x1 };

struct SipEventValue {
  char mType[33];
  uint32_t bit_mask;
  char mID[129];
};

enum : uint32_t {
  SipSubStateValue_reason_present = 0x1,
  SipSubStateValue_expires_present = 0x2,
  SipSubStateValue_retryAfter_present = 0x4,
};

struct SipSubStateValue {
  SipSubStateVal mSubStateVal;
  uint32_t bit_mask;
  SipEventReasonValue mReason;
  uint32_t mExpires;
  uint32_t mRetryAfter;
};

enum : uint16_t {
  SipReasonProtocol_mBasicProtocol_chosen = 1,
  SipReasonProtocol_mOtherProtocol_chosen = 2,
};

struct SipReasonProtocol {
  uint16_t choice;
  union {
    SipReasonBasicProt mBasicProtocol;
    char mOtherProtocol[64];  // at most 63 characters
  } u;
};

enum : uint32_t { SipReasonValue_cause_present = 0x1, SipReasonValue_text_present = 0x2 };

struct SipReasonValue {
  uint32_t bit_mask;
  SipReasonProtocol mReasonProtocol;
  uint32_t mProtocolCause;
  char mReasonText[128];  // at most 127 characters, without its quotes
};

struct SipTimeValue {
  uint32_t mOclock;
  uint32_t mMinute;
  uint32_t mSecond;
};

// The rfc1123-date form, always GMT.
struct SipDateValue {
  uint32_t mDay;
  SipWkdayValue mWkday;
  SipMonthValue mMonth;
  uint32_t mYear;
  SipTimeValue mTime;
};

struct DigestQops {
  uint16_t mNum;  // 0 to 2 entries of mQop used
  DigestQop mQop[2];
};

enum : uint16_t {
  SipDigestChallenge_stale_present = 0x1,
  SipDigestChallenge_domain_present = 0x2,
  SipDigestChallenge_opaque_present = 0x4,
  SipDigestChallenge_algorithm_present = 0x8,
  SipDigestChallenge_qops_present = 0x10,
  SipDigestChallenge_ik_present = 0x20,
  SipDigestChallenge_ck_present = 0x40,
};

struct SipDigestChallenge {
  char mRealm[65];   // mandatory
  char mNonce[129];  // mandatory
  uint16_t bit_mask;
  Boolean mIsStale;
  char mDomain[129];
  char mOpaque[129];
  DigestAlg mAlgorithm;
  DigestQops mQops;
  char mIK[65];
  char mCK[65];
};

enum : uint16_t {
  SipDigestCredential_algorithm_present = 0x1,
  SipDigestCredential_cnonce_present = 0x2,
  SipDigestCredential_opaque_present = 0x4,
  SipDigestCredential_qop_present = 0x8,
  SipDigestCredential_noncecount_present = 0x10,
  SipDigestCredential_integrity_protected_present = 0x20,
  SipDigestCredential_response_present = 0x40,
  SipDigestCredential_nonce_present = 0x80,
  SipDigestCredential_digestUri_present = 0x100,
  SipDigestCredential_auts_present = 0x200,
};

struct SipDigestCredential {
  char mUserName[129];  // mandatory
  char mRealm[65];      // mandatory
  uint16_t bit_mask;
  DigestAlg mAlgorithm;
  char mCnonce[129];
  char mOpaque[129];
  DigestQop mQoP;
  char mNonceCount[9];
  Boolean mIntegrityProtected;
  char mResponse[33];
  char mNonce[129];
  char mDigestUri[129];
  char mAuts[129];
};
typedef SipDigestCredential SipAuthorizationValue;

// Kept by value in shared memory and the database: the layout is a storage format.
static_assert(sizeof(SipHost) == 72, "SipHost");
static_assert(sizeof(SipAddress) == 76 && offsetof(SipAddress, mPort) == 72, "SipAddress");
static_assert(sizeof(SipUri) == 748 && offsetof(SipUri, mAddress) == 264 &&
                  offsetof(SipUri, bit_mask) == 340 && offsetof(SipUri, mTransport) == 344 &&
                  offsetof(SipUri, mTtl) == 480 && offsetof(SipUri, mIotl) == 682,
              "SipUri");
// SipFromTo lives only in callers' and the stack's own memory, never in a segment or a row.
static_assert(sizeof(SipFromTo) == 1008 && offsetof(SipFromTo, mTag) == 750, "SipFromTo");
static_assert(sizeof(SipContactValue) == 764 && offsetof(SipContactValue, mQ) == 756,
              "SipContactValue");
static_assert(sizeof(SipViaValue) == 348 && offsetof(SipViaValue, mBranch) == 82 &&
                  offsetof(SipViaValue, mRPort) == 346,
              "SipViaValue");
static_assert(sizeof(SipStartLineValue) == 792 && offsetof(SipStartLineValue, u) == 4,
              "SipStartLineValue");
static_assert(sizeof(SipDigestChallenge) == 608 && offsetof(SipDigestChallenge, mQops) == 464,
              "SipDigestChallenge");
static_assert(sizeof(SipDigestCredential) == 900 &&
                  offsetof(SipDigestCredential, mResponse) == 480 &&
                  offsetof(SipDigestCredential, mAuts) == 771,
              "SipDigestCredential");
