// The feature-parameter codec: one Contact value, or the whole value of one Accept-Contact or
// Reject-Contact header, decoded into records taken from a caller's arena, written back as
// header text and printed as an indented trace, through the codec engine and the roots below.
//
// Records follow the codec conventions: alternatives are told by a 1-based choice, the n-th
// optional member is flagged 0x80 >> n in bit_mask, repetitions are chains of {next, value}
// nodes in text order. Texts are NUL-terminated copies in the arena, except the authorities and
// the string values of feature parameters: those count bytes that point into the decoded text,
// which must therefore outlive the records. Display names and quoted generic values are held
// inline (the bytes between the quotes, quoted pairs as written). A member that no choice or bit
// selects holds nothing of meaning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sip/Ap/ApGlb.h"

// The descriptor; FeatPrefAbnf is what the caller-preference engine hands to apGlbInit.
extern const ApGlbEntry FeatPrefAbnf_FP_Entry;
extern const ApGlbEntry *const FeatPrefAbnf;
extern const ApGlbSrc FeatPrefAbnf_FP_SrcArr[3];
extern const unsigned char FeatPrefAbnf_FP_CutArr[148];

// Root ids: the row index of the root table.
enum : uint16_t {
  FP_ContactValue_PDU = 0,
  FP_AcceptContactValue_PDU = 1,
  FP_RejectContactValue_PDU = 2,
  FeatPrefAbnf_PDUNum = 3,
};

constexpr size_t kFpStrMax = 128;

// ---------------------------------------------------------------------------------------------
// Texts

// Display names and quoted values: the first length bytes of value.
struct FP_TStr {
  uint16_t length;
  char value[kFpStrMax];
};
struct FP_QStr {
  uint16_t length;
  char value[kFpStrMax];
};

// Counted bytes inside the decoded text.
struct FP_Authority {
  uint16_t length;
  const char *value;
};
struct FP_AuthorityNP {
  uint16_t length;
  const char *value;
};
struct FP_StringValue {
  uint16_t length;
  const char *value;
};

typedef char *FP_Segment;
typedef char *FP_SegmentNP;

// ---------------------------------------------------------------------------------------------
// The address

struct FP_AbsPath_ {
  FP_AbsPath_ *next;
  FP_Segment value;
};
struct FP_AbsPathNoSlash_ {
  FP_AbsPathNoSlash_ *next;
  FP_Segment value;
};
struct FP_AbsPathNP_ {
  FP_AbsPathNP_ *next;
  FP_SegmentNP value;
};

struct FP_NetPath {
  uint8_t bit_mask;
  FP_Authority mAuthority;
  FP_AbsPath_ *mAbsPath;
};
enum : uint8_t { FP_NetPath_mAbsPath_present = 0x80 };

struct FP_HierPart {
  uint8_t bit_mask;
  uint16_t choice;
  union {
    FP_NetPath mNetPath;
    FP_AbsPathNoSlash_ *mAbsPathNoSlash;
  } u;
  char *mQuery;
};
enum : uint8_t { FP_HierPart_mQuery_present = 0x80 };
enum : uint16_t { FP_HierPart_mNetPath_chosen = 1, FP_HierPart_mAbsPathNoSlash_chosen = 2 };

struct FP_AbsUri {
  char *mScheme;
  uint16_t choice;
  union {
    FP_HierPart mHierPart;
    char *mOpaquePart;
  } u;
};
enum : uint16_t { FP_AbsUri_mHierPart_chosen = 1, FP_AbsUri_mOpaquePart_chosen = 2 };

struct FP_NetPathNP {
  FP_AuthorityNP mAuthorityNP;
  FP_AbsPathNP_ *mAbsPathNP;  // null when the text has no path
};

struct FP_HierPartNP {
  uint16_t choice;
  union {
    FP_NetPathNP mNetPathNP;
    FP_AbsPathNP_ *mAbsPathNP;
  } u;
};
enum : uint16_t { FP_HierPartNP_mNetPathNP_chosen = 1, FP_HierPartNP_mAbsPathNP_chosen = 2 };

struct FP_AbsUriNP {
  char *mScheme;
  uint16_t choice;
  union {
    FP_HierPartNP mHierPartNP;
    char *mOpaquePartNP;
  } u;
};
enum : uint16_t { FP_AbsUriNP_mHierPartNP_chosen = 1, FP_AbsUriNP_mOpaquePartNP_chosen = 2 };

struct FP_DisplayName {
  uint16_t choice;
  union {
    FP_TStr mTStr;
    FP_QStr mQStr;
  } u;
};
enum : uint16_t { FP_DisplayName_mTStr_chosen = 1, FP_DisplayName_mQStr_chosen = 2 };

struct FP_NameAddr {
  uint8_t bit_mask;
  FP_DisplayName mDisplayName;
  FP_AbsUri mAbsUri;
};
enum : uint8_t { FP_NameAddr_mDisplayName_present = 0x80 };

struct FP_UriAddr {
  uint16_t choice;
  union {
    FP_NameAddr mNameAddr;
    FP_AbsUriNP mAbsUriNP;
  } u;
};
enum : uint16_t { FP_UriAddr_mNameAddr_chosen = 1, FP_UriAddr_mAbsUriNP_chosen = 2 };

// ---------------------------------------------------------------------------------------------
// Parameters

struct FP_TagValue {
  uint8_t bit_mask;
  char mExclamationMark;  // never written: the bits carry the marks
  char mNumericMark;
  char *mTokenNobang;  // after "#": the relation and the number together
};
enum : uint8_t {
  FP_TagValue_mExclamationMark_present = 0x80,
  FP_TagValue_mNumericMark_present = 0x40,
};

struct FP_TagValueList_ {
  FP_TagValueList_ *next;
  FP_TagValue value;
};

struct FP_FeatureValue {
  uint16_t choice;
  union {
    FP_StringValue mStringValue;
    FP_TagValueList_ *mTagValueList;
  } u;
};
enum : uint16_t {
  FP_FeatureValue_mStringValue_chosen = 1,
  FP_FeatureValue_mTagValueList_chosen = 2,
};

struct FP_EncFeatureTag {
  uint16_t choice;
  union {
    char *mBaseTags;   // the base-tag name as written
    char *mOtherTags;  // the name after "+", without it
  } u;
};
enum : uint16_t { FP_EncFeatureTag_mBaseTags_chosen = 1, FP_EncFeatureTag_mOtherTags_chosen = 2 };

// Without a value (bit 0x80 clear) a feature parameter stands for true.
struct FP_FeaturePrm {
  uint8_t bit_mask;
  FP_EncFeatureTag mEncFeatureTag;
  FP_FeatureValue mFeatureValue;
};
enum : uint8_t { FP_FeaturePrm_mFeatureValue_present = 0x80 };

struct FP_HostVal {
  uint16_t choice;
  union {
    char *mIpv4;
    char *mIpv6literal;  // between the brackets, without them
    char *mHostNameVal;
  } u;
};
enum : uint16_t {
  FP_HostVal_mIpv4_chosen = 1,
  FP_HostVal_mIpv6literal_chosen = 2,
  FP_HostVal_mHostNameVal_chosen = 3,
};

struct FP_GenVal {
  uint16_t choice;
  union {
    FP_HostVal mHostVal;
    FP_QStr mQStr;
    char *mToken;
  } u;
};
enum : uint16_t {
  FP_GenVal_mHostVal_chosen = 1,
  FP_GenVal_mQStr_chosen = 2,
  FP_GenVal_mToken_chosen = 3,
};

struct FP_GenPrm {
  uint8_t bit_mask;
  char *mPrmName;
  FP_GenVal mPrmValue;
};
enum : uint8_t { FP_GenPrm_mPrmValue_present = 0x80 };

struct FP_ContactPrms {
  uint16_t choice;
  union {
    float mCpQ;
    uint32_t mCpExpires;
    FP_FeaturePrm mFeaturePrm;
    FP_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  FP_ContactPrms_mCpQ_chosen = 1,
  FP_ContactPrms_mCpExpires_chosen = 2,
  FP_ContactPrms_mFeaturePrm_chosen = 3,
  FP_ContactPrms_mGenPrm_chosen = 4,
};

struct FP_ContactPrmsList_ {
  FP_ContactPrmsList_ *next;
  FP_ContactPrms value;
};

// Root 0.
struct FP_ContactValue {
  uint8_t bit_mask;
  FP_UriAddr mUriAddr;
  FP_ContactPrmsList_ *mPrmsList;
};
enum : uint8_t { FP_ContactValue_mPrmsList_present = 0x80 };

// ---------------------------------------------------------------------------------------------
// Accept-Contact (root 1) and Reject-Contact (root 2): lists of "*" elements

struct FP_AcPrms {
  uint16_t choice;
  union {
    FP_FeaturePrm mFeaturePrm;
    char mReqPrm;       // "require": the choice alone tells
    char mExplicitPrm;  // "explicit"
    FP_GenPrm mGenPrm;
  } u;
};
enum : uint16_t {
  FP_AcPrms_mFeaturePrm_chosen = 1,
  FP_AcPrms_mReqPrm_chosen = 2,
  FP_AcPrms_mExplicitPrm_chosen = 3,
  FP_AcPrms_mGenPrm_chosen = 4,
};

struct FP_AcPrmsList_ {
  FP_AcPrmsList_ *next;
  FP_AcPrms value;
};

struct FP_AcValue {
  uint8_t bit_mask;
  FP_AcPrmsList_ *mAcPrmsList;
};
enum : uint8_t { FP_AcValue_mAcPrmsList_present = 0x80 };

struct FP_AcceptContactValue_ {
  FP_AcceptContactValue_ *next;
  FP_AcValue value;
};
typedef FP_AcceptContactValue_ *FP_AcceptContactValue;

struct FP_RcPrms {
  uint16_t choice;
  union {
    FP_FeaturePrm mFeaturePrm;
    FP_GenPrm mGenPrm;
  } u;
};
enum : uint16_t { FP_RcPrms_mFeaturePrm_chosen = 1, FP_RcPrms_mGenPrm_chosen = 2 };

struct FP_RcPrmsList_ {
  FP_RcPrmsList_ *next;
  FP_RcPrms value;
};

struct FP_RcValue {
  uint8_t bit_mask;
  FP_RcPrmsList_ *mRcPrmsList;
};
enum : uint8_t { FP_RcValue_mRcPrmsList_present = 0x80 };

struct FP_RejectContactValue_ {
  FP_RejectContactValue_ *next;
  FP_RcValue value;
};
typedef FP_RejectContactValue_ *FP_RejectContactValue;

static_assert(sizeof(FP_TStr) == 130 && sizeof(FP_QStr) == 130, "display names held inline");
static_assert(offsetof(FP_ContactPrms, u) == 8, "parameter union after its choice");
